/*
 * PTZ preset tours (tptz): options, reading, creating, writing a cruise,
 * running and removing. Tour tokens live in the caller's profile record.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "src/oag/onvif/oag_onvif_internal.h"
#include "src/oag/onvif/oag_onvif_ptz_internal.h"

namespace {

// Slots run from 0 to 3 in the profile record, while the tour numbers in OAG_ONVIF_PTZ_TOUR_S run
// from 1 to 4.
constexpr uint32_t kMaxTours = 4;
// Limits spots in both directions: those kept from a camera's tour and those sent from a cruise.
// OAG_Onvif_SetPresetTour checks preset slots up to this same limit.
constexpr uint32_t kMaxSpots = 16;
// This space and the zoom one below are named in a spot's speed only when the tour has just been
// created; a modified tour is sent without them.
const char *const kPanTiltGeneric = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace";
const char *const kZoomGeneric = "http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace";
/* The open content after a spot's preset token. */
const char *const kSpotDetailTail = "<tt:Home>false</tt:Home><tt:PTZPosition/><tt:TAG_TT_TypeExtension/>";

/* One stay bound: a plain number, or a whole ISO 8601 duration. */
uint32_t ReadStayBound(const char *pszText, uint16_t *pu16Sec)
{
    // The text "PT" decides the form, so "30" is read as a number and "PT30S" goes to the duration
    // parser.
    if (!strstr(pszText, "PT")) {
        // Clamped before the cast to 16 bits: "-5" gives 0 and "70000" gives 65535. Text that does
        // not start with a number gives 0, and this branch never reports an error.
        long lVal = strtol(pszText, nullptr, 10);
        *pu16Sec = uint16_t(lVal < 0 ? 0 : (lVal > 0xFFFF ? 0xFFFF : lVal));
        return 0;
    }
    // A non-zero result means the duration was not understood; each caller then puts in a default
    // of its own.
    return __OAG_ONVIF_TransStayTime(pszText, pu16Sec);
}

/* The camera's spots into the tour record (at most 16 kept). */
void AddTourInfoToResponse(const struct tt__PresetTour &stTour, OAG_ONVIF_PTZ_TOUR_S *pstOut)
{
    // gSOAP counts are signed, so a negative count or a missing array is turned into 0 before the
    // unsigned loop.
    uint32_t u32Num = stTour.TourSpot && stTour.__sizeTourSpot > 0 ? uint32_t(stTour.__sizeTourSpot) : 0;
    for (uint32_t i = 0; i < u32Num && i < kMaxSpots; i++) {
        const struct tt__PTZPresetTourSpot &stSpot = stTour.TourSpot[i];
        /* A Home or position spot names no preset: skipped. */
        if (!stSpot.PresetDetail || !stSpot.PresetDetail->PresetToken) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "pstTourSpot, presetDetail is null.");
            continue;
        }
        // The record keeps the camera's positions instead of closing up gaps. With three spots of
        // which the second is a Home spot, astSpot[0] and astSpot[2] are filled with numbers 1 and
        // 3, and astSpot[1] is left untouched.
        OAG_ONVIF_PTZ_TOUR_SPOT_S &stOut = pstOut->astSpot[i];
        stOut.u16SpotNo = uint16_t(i + 1);
        // A stay time that is present but unreadable becomes 5 seconds; with no stay time in the
        // reply, u16StaySec is not written.
        OAG_Onvif_CopyText(stOut.szPresetToken, sizeof(stOut.szPresetToken), stSpot.PresetDetail->PresetToken);
        if (stSpot.StayTime && ReadStayBound(stSpot.StayTime, &stOut.u16StaySec) != 0)
            stOut.u16StaySec = 5;
    }
}

// Writes only what the camera sent, so a missing token leaves szToken as the caller had it.
// OAG_Onvif_GetPresetTour relies on this and clears its list first.
void FillTourRecord(const struct tt__PresetTour &stTour, uint32_t u32TourNo, OAG_ONVIF_PTZ_TOUR_S *pstOut)
{
    pstOut->u32TourNo = u32TourNo;
    if (stTour.token)
        OAG_Onvif_CopyText(pstOut->szToken, sizeof(pstOut->szToken), stTour.token);
    int s32Num = stTour.TourSpot ? stTour.__sizeTourSpot : 0;
    // This is the camera's own count, not the number of records stored: a tour of 20 spots gives
    // 20 here, while at most 16 entries of astSpot are written. Code walking astSpot must apply
    // both limits.
    pstOut->u16SpotNum = uint16_t(s32Num <= 0 ? 0 : (s32Num > 0xFFFF ? 0xFFFF : s32Num));
    if (pstOut->u16SpotNum > 0)
        AddTourInfoToResponse(stTour, pstOut);
}

// Tour calls that take a profile record send to its szPtzAddr, so an empty address is refused.
// User and password may be empty but not null.
bool TourArgsBad(const OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd)
{
    return !pstPtz || pstPtz->szPtzAddr[0] == '\0' || !pszUser || !pszPasswd;
}

/* GetPresetTour for a token; the camera's tour or null (logged). */
struct tt__PresetTour *CallGetTour(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, const char *pszProfile,
                                   const char *pszToken, int *ps32Err)
{
    // The two outcomes without a tour differ: a failed call sets *ps32Err, while a reply that
    // holds no tour returns null with *ps32Err at 0. Callers test the error first.
    struct _tptz__GetPresetTour stReq = {soap_strdup(pstSoap, pszProfile), soap_strdup(pstSoap, pszToken)};
    struct _tptz__GetPresetTourResponse stRsp = {};
    *ps32Err = OAG_Onvif_Call(pstSoap, [&] { return soap_call___tptz__GetPresetTour(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    if (*ps32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get profile token[%s]'s presettour.", pszProfile);
        return nullptr;
    }
    // stRsp ends here, but the tour it points to is memory gSOAP manages in the context, so it can
    // be used and changed for as long as pstSoap stays open.
    return stRsp.PresetTour;
}

/* The cruise's points as the tour's spots; generic velocity spaces when
 * the tour is new. 0 or 104. */
uint32_t FillCruiseTour(OAG_SOAP_CTX_S *pstSoap, const OAG_ONVIF_PTZ_PROFILE_S *pstPtz,
                        const OAG_ONVIF_PTZ_CRUISE_S *pstCruise, bool bCreate, struct tt__PresetTour *pstTour)
{
    auto *pstStatus = static_cast<struct tt__PTZPresetTourStatus *>(soap_malloc(pstSoap, sizeof(struct tt__PTZPresetTourStatus)));
    auto *pstCond = static_cast<struct tt__PTZPresetTourStartingCondition *>(
        soap_malloc(pstSoap, sizeof(struct tt__PTZPresetTourStartingCondition)));
    // Points beyond the sixteenth are dropped without an error.
    uint32_t u32Num = pstCruise->u32PointNum > kMaxSpots ? kMaxSpots : pstCruise->u32PointNum;
    // At least one element is requested, so an empty cruise does not ask for zero bytes, where a
    // null result could be mistaken for lack of memory.
    auto *pstSpots = static_cast<struct tt__PTZPresetTourSpot *>(
        soap_malloc(pstSoap, sizeof(struct tt__PTZPresetTourSpot) * (u32Num ? u32Num : 1)));
    if (!pstStatus || !pstCond || !pstSpots) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Soap malloc failed.");
        return BP_E_NOMEM;
    }
    *pstStatus = {tt__PTZPresetTourState__Idle};
    // soap_malloc does not clear memory. Zeroing leaves each optional condition unset.
    memset(pstCond, 0, sizeof(*pstCond));
    for (uint32_t i = 0; i < u32Num; i++) {
        const OAG_ONVIF_PTZ_CRUISE_POINT_S &stPoint = pstCruise->astPoint[i];
        auto *pstDetail = static_cast<struct tt__PTZPresetTourPresetDetail *>(
            soap_malloc(pstSoap, sizeof(struct tt__PTZPresetTourPresetDetail)));
        char szStay[24];
        // Milliseconds are cut down to whole seconds: 5999 is sent as PT5S and 999 as PT0S.
        snprintf(szStay, sizeof(szStay), "PT%uS", stPoint.u32StayMs / 1000);
        char szToken[32] = {0};
        // u32PresetSlot is used as an index with no check here; OAG_Onvif_SetPresetTour has
        // already turned down slots of 256 and above. A slot without a preset yields an empty
        // token.
        OAG_Onvif_CopyText(szToken, sizeof(szToken), pstPtz->aszPresetToken[stPoint.u32PresetSlot]);
        // Scales the cruise speed so that 9 gives full speed, 1.0, and 3 gives about 0.33. The
        // same value serves pan, tilt and zoom.
        float fSpeed = float(stPoint.u32Speed) / 9.0f;
        struct tt__PTZSpeed *pstSpeed = OAG_Onvif_PtzMakeSpeed(pstSoap, fSpeed, fSpeed, fSpeed,
                                                               bCreate ? kPanTiltGeneric : nullptr,
                                                               bCreate ? kZoomGeneric : nullptr);
        // One test covers both allocations, and it must come before pstDetail is written. The
        // spots made so far stay with the context.
        if (!pstDetail || !pstSpeed) {
            OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Soap malloc failed.");
            OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to set Preset Cruise Speed.");
            return BP_E_NOMEM;
        }
        *pstDetail = {soap_strdup(pstSoap, szToken), soap_strdup(pstSoap, kSpotDetailTail)};
        // Sets the whole element, which soap_malloc left uninitialised.
        pstSpots[i] = {pstDetail, pstSpeed, soap_strdup(pstSoap, szStay)};
    }
    // Only these members are replaced. The others, such as the tour's token, go back to the camera
    // as CallGetTour read them, which is why the tour is read before it is written.
    pstTour->Status = pstStatus;
    pstTour->AutoStart = true_;
    pstTour->StartingCondition = pstCond;
    pstTour->__sizeTourSpot = int(u32Num);
    // Count and pointer agree for an empty cruise too: 0 goes with null, and the old spots are
    // gone from the tour.
    pstTour->TourSpot = u32Num ? pstSpots : nullptr;
    return 0;
}

/* Reads the tour of pszToken, fills it with the cruise and writes it back. */
uint32_t FillAndModify(OAG_SOAP_CTX_S *pstSoap, const OAG_ONVIF_PTZ_PROFILE_S *pstPtz,
                       const OAG_ONVIF_PTZ_CRUISE_S *pstCruise, const char *pszToken, bool bCreate)
{
    // Set to 0 and filled by CallGetTour, which has already logged a failed call, so the return
    // below adds no message.
    int s32Err = 0;
    struct tt__PresetTour *pstTour = CallGetTour(pstSoap, pstPtz->szPtzAddr, pstPtz->szProfileToken, pszToken, &s32Err);
    if (s32Err)
        return BP_E_FAILED;
    if (pstTour) {
        // Changes the tour in place inside the context; the camera sees nothing of it until the
        // modify request below. When memory runs out, the tour on the camera is thus left as it
        // was.
        uint32_t u32Ret = FillCruiseTour(pstSoap, pstPtz, pstCruise, bCreate, pstTour);
        if (u32Ret)
            return u32Ret;
    }
    struct _tptz__ModifyPresetTour stReq = {soap_strdup(pstSoap, pstPtz->szProfileToken), pstTour};
    struct _tptz__ModifyPresetTourResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tptz__ModifyPresetTour(pstSoap, pstPtz->szPtzAddr, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to modify profile token[%s]'s preset tour.",
                pstPtz->szProfileToken);
        return BP_E_FAILED;
    }
    return 0;
}

// Shared by start and stop, which differ in eOp and in the wording of the failure message.
uint32_t OperateTour(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd, uint32_t u32Slot,
                     enum tt__PTZPresetTourOperation eOp)
{
    // The slot is checked here because it indexes aszTourToken when the request is built.
    if (TourArgsBad(pstPtz, pszUser, pszPasswd) || u32Slot >= kMaxTours) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, OAG_ONVIF_PTZ_INIT_FAIL);
    if (!pstSoap)
        return BP_E_FAILED;
    /* An empty slot still sends its (empty) token: the camera decides. */
    struct _tptz__OperatePresetTour stReq = {soap_strdup(pstSoap, pstPtz->szProfileToken),
                                             soap_strdup(pstSoap, pstPtz->aszTourToken[u32Slot]), eOp};
    struct _tptz__OperatePresetTourResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tptz__OperatePresetTour(pstSoap, pstPtz->szPtzAddr, nullptr, &stReq, &stRsp); })) {
        if (eOp == tt__PTZPresetTourOperation__Start)
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to start preset tour, url:%s, cruiseID:%lu.", pstPtz->szPtzAddr,
                    (unsigned long)u32Slot);
        else
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to stop preset tour, url:%s, cruiseID:%lu.", pstPtz->szPtzAddr,
                    (unsigned long)u32Slot);
        return BP_E_FAILED;
    }
    return 0;
}

} // namespace

uint32_t OAG_Onvif_GetPresetTourOptions(const char *pszUrl, const char *pszProfileToken, const char *pszUser,
                                        const char *pszPasswd, OAG_ONVIF_PTZ_CAP_S *pstCap)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszProfileToken || pszProfileToken[0] == '\0' || !pstCap) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, OAG_ONVIF_PTZ_INIT_FAIL);
    if (!pstSoap)
        return BP_E_FAILED;
    // The tour token is left null, so the question is about the profile and not about one existing
    // tour.
    struct _tptz__GetPresetTourOptions stReq = {soap_strdup(pstSoap, pszProfileToken), nullptr};
    struct _tptz__GetPresetTourOptionsResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tptz__GetPresetTourOptions(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get profile token[%s]'s preset tour options.", pszProfileToken);
        return BP_E_FAILED;
    }
    // Each level of the reply is optional. If one is missing, pstStay is null and the default
    // range of 1 to 30 seconds is used.
    const struct tt__DurationRange *pstStay =
        stRsp.Options && stRsp.Options->TourSpot ? stRsp.Options->TourSpot->StayTime : nullptr;
    if (!pstStay || !pstStay->Min || !pstStay->Max) {
        pstCap->u16MinStay = 1;
        pstCap->u16MaxStay = 30;
    } else {
        // Each end falls back separately, and the minimum must be settled first because the
        // maximum's fallback builds on it: a minimum of 10 with an unreadable maximum gives 40.
        if (ReadStayBound(pstStay->Min, &pstCap->u16MinStay) != 0)
            pstCap->u16MinStay = 1;
        if (ReadStayBound(pstStay->Max, &pstCap->u16MaxStay) != 0)
            pstCap->u16MaxStay = uint16_t(pstCap->u16MinStay + 30);
    }
    // Reaching this point is the whole test for tour support: the camera answered the options
    // request, whatever the reply contained.
    pstCap->u8TourSupport = 1;
    // The slot counts are this library's own limits, not the camera's. 256 does not fit into 8
    // bits, so this one needs the 16-bit field.
    pstCap->u16PresetSlots = uint16_t(OAG_ONVIF_PTZ_MAX_PRESETS);
    pstCap->u8TourSlots = uint8_t(kMaxTours);
    pstCap->u8Fixed8 = 8;
    pstCap->u8TrackNum = 0;
    pstCap->u8Fixed0 = 0;
    return 0;
}

uint32_t OAG_Onvif_GetPresetTours(const char *pszUrl, const char *pszProfileToken, const char *pszUser,
                                  const char *pszPasswd, OAG_ONVIF_PTZ_TOUR_LIST_S *pstList)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszProfileToken || pszProfileToken[0] == '\0' || !pstList) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, OAG_ONVIF_PTZ_INIT_FAIL);
    if (!pstSoap)
        return BP_E_FAILED;
    struct _tptz__GetPresetTours stReq = {soap_strdup(pstSoap, pszProfileToken)};
    struct _tptz__GetPresetToursResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tptz__GetPresetTours(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get profile token[%s]'s presettour.", pszProfileToken);
        return BP_E_FAILED;
    }
    int s32Num = stRsp.__sizePresetTour;
    // The camera's count is limited to the four records of the list: 6 tours give 4, and a
    // negative count gives 0. The test for a negative value comes before the conversion to
    // unsigned.
    pstList->u16TourNum = uint16_t(s32Num <= 0 ? 0 : (uint32_t(s32Num) > kMaxTours ? kMaxTours : uint32_t(s32Num)));
    // Tours are numbered by their place in the reply, from 1. Records past the reported tours are
    // not cleared, so a caller that looks at them must clear the list beforehand.
    if (stRsp.PresetTour)
        for (uint32_t i = 0; i < pstList->u16TourNum; i++)
            FillTourRecord(stRsp.PresetTour[i], i + 1, &pstList->astTour[i]);
    return 0;
}

uint32_t OAG_Onvif_GetPresetTour(const char *pszUrl, const char *pszProfileToken, uint32_t u32TourNo,
                                 const char *pszUser, const char *pszPasswd, OAG_ONVIF_PTZ_TOUR_S *pstTour)
{
    // The password is not tested because null is allowed here: OAG_Onvif_PtzUser turns it into an
    // empty string before it reaches OAG_Onvif_GetPresetTours, which would refuse null.
    if (!pszUrl || pszUrl[0] == '\0' || !pszProfileToken || pszProfileToken[0] == '\0' || !pszUser || !pstTour ||
        u32TourNo == 0 || u32TourNo > kMaxTours) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    auto pList = std::make_unique<OAG_ONVIF_PTZ_TOUR_LIST_S>();
    // The list must be zero before the read, since the token test below takes an empty szToken to
    // mean that the camera has no tour with this number.
    memset(pList.get(), 0, sizeof(*pList));
    uint32_t u32Ret = OAG_Onvif_GetPresetTours(pszUrl, pszProfileToken, pszUser, OAG_Onvif_PtzUser(pszPasswd), pList.get());
    if (u32Ret) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get preset tours failed.");
        return u32Ret;
    }
    // Points into pList, which therefore has to live until the request below has been made. Number
    // 1 is record 0.
    const char *pszToken = pList->astTour[u32TourNo - 1].szToken;
    if (pszToken[0] == '\0') {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The route[%u] has no token.", u32TourNo);
        return BP_E_FAILED;
    }
    // The list was read in a context of its own inside OAG_Onvif_GetPresetTours, so a second one
    // is opened for the single tour.
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, OAG_Onvif_PtzUser(pszPasswd), OAG_ONVIF_PTZ_INIT_FAIL);
    if (!pstSoap)
        return BP_E_FAILED;
    int s32Err = 0;
    struct tt__PresetTour *pstGot = CallGetTour(pstSoap, pszUrl, pszProfileToken, pszToken, &s32Err);
    if (s32Err)
        return BP_E_FAILED;
    // The number is passed in because it comes from the place in the list; the camera's tour
    // itself carries only a token.
    if (pstGot)
        FillTourRecord(*pstGot, u32TourNo, pstTour);
    return 0;
}

uint32_t OAG_Onvif_CreatePresetTour(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                    OAG_ONVIF_PTZ_PROFILE_S *pstPtz, uint16_t *pu16Slot)
{
    if (!pszUrl || pszUrl[0] == '\0' || !pstPtz || pstPtz->szProfileToken[0] == '\0' || !pszUser || !pu16Slot) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    // The next free slot doubles as the "full" mark: 3 is the last usable slot, and 4 means that
    // no more tours are made. The test also keeps the token write below inside the table.
    if (pstPtz->u16NextTourSlot > 3) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The profile[%s]'s presettours reached the max.", pstPtz->szProfileToken);
        return BP_E_FAILED;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, OAG_Onvif_PtzUser(pszPasswd), OAG_ONVIF_PTZ_INIT_FAIL);
    if (!pstSoap)
        return BP_E_PARAM;
    struct _tptz__CreatePresetTour stReq = {soap_strdup(pstSoap, pstPtz->szProfileToken)};
    struct _tptz__CreatePresetTourResponse stRsp = {};
    /* A tour without a token could never be named again: not made. */
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tptz__CreatePresetTour(pstSoap, pszUrl, nullptr, &stReq, &stRsp); }) ||
        !stRsp.PresetTourToken) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Create profile token[%s]'s preset tour.",
                pstPtz->szProfileToken);
        return BP_E_FAILED;
    }
    // The slot is taken before the counter moves: with the counter at 0, the new tour gets slot 0
    // and the counter becomes 1. None of this is reached unless the camera has returned a token.
    uint16_t u16Slot = pstPtz->u16NextTourSlot;
    pstPtz->u16NextTourSlot++;
    pstPtz->u16TourNum++;
    OAG_Onvif_CopyText(pstPtz->aszTourToken[u16Slot], sizeof(pstPtz->aszTourToken[u16Slot]), stRsp.PresetTourToken);
    *pu16Slot = u16Slot;
    return 0;
}

// Checks none of its arguments; OAG_Onvif_SetPresetTour does that first, including the range of
// u32TourSlot. The create request carries only the profile token, so the points follow in a second
// step through FillAndModify.
uint32_t __OAG_Onvif_CreateCruise(const char *pszUser, const char *pszPasswd, const OAG_ONVIF_PTZ_CRUISE_S *pstCruise,
                                  OAG_ONVIF_PTZ_PROFILE_S *pstPtz)
{
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, OAG_ONVIF_PTZ_INIT_FAIL);
    if (!pstSoap)
        return BP_E_FAILED;
    struct _tptz__CreatePresetTour stReq = {soap_strdup(pstSoap, pstPtz->szProfileToken)};
    struct _tptz__CreatePresetTourResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tptz__CreatePresetTour(pstSoap, pstPtz->szPtzAddr, nullptr, &stReq, &stRsp); }) ||
        !stRsp.PresetTourToken) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Create profile token[%s]'s preset tour.",
                pstPtz->szProfileToken);
        return BP_E_FAILED;
    }
    pstPtz->u16NextTourSlot++;
    pstPtz->u16TourNum++;
    // The token is stored in the slot the cruise asks for, not in the one u16NextTourSlot points
    // to.
    char *pszSlot = pstPtz->aszTourToken[pstCruise->u32TourSlot];
    OAG_Onvif_CopyText(pszSlot, sizeof(pstPtz->aszTourToken[0]), stRsp.PresetTourToken);
    // Runs in the context that is already open. If it fails, the tour exists on the camera and its
    // token stays in the record, so the next OAG_Onvif_SetPresetTour for this slot modifies that
    // tour instead of creating another.
    return FillAndModify(pstSoap, pstPtz, pstCruise, pszSlot, true);
}

// Leaves the counters and tokens of the profile alone, since the tour already exists. As in
// __OAG_Onvif_CreateCruise, the arguments must have been checked by the caller.
uint32_t __OAG_Onvif_ModifyCruise(const char *pszToken, OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser,
                                  const char *pszPasswd, const OAG_ONVIF_PTZ_CRUISE_S *pstCruise)
{
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, OAG_ONVIF_PTZ_INIT_FAIL);
    if (!pstSoap)
        return BP_E_FAILED;
    return FillAndModify(pstSoap, pstPtz, pstCruise, pszToken, false);
}

uint32_t OAG_Onvif_SetPresetTour(const char *pszUser, const char *pszPasswd, const OAG_ONVIF_PTZ_CRUISE_S *pstCruise,
                                 OAG_ONVIF_PTZ_PROFILE_S *pstPtz)
{
    if (TourArgsBad(pstPtz, pszUser, pszPasswd) || !pstCruise || pstCruise->u32TourSlot >= kMaxTours) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    // Uses the same limit as FillCruiseTour, so exactly the points that will be sent are checked.
    // A bad preset slot in point 17 does not matter.
    uint32_t u32Num = pstCruise->u32PointNum > kMaxSpots ? kMaxSpots : pstCruise->u32PointNum;
    for (uint32_t i = 0; i < u32Num; i++)
        if (pstCruise->astPoint[i].u32PresetSlot >= OAG_ONVIF_PTZ_MAX_PRESETS) {
            // Refused before a request is sent, because FillCruiseTour uses this slot directly as
            // an index into aszPresetToken.
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
            return BP_E_PARAM;
        }
    const char *pszToken = pstPtz->aszTourToken[pstCruise->u32TourSlot];
    uint32_t u32Ret;
    // Both conditions are needed to modify: a non-zero tour count and a token in this slot.
    // Otherwise a new tour is created and its token is put into the slot.
    if (pstPtz->u16TourNum != 0 && pszToken[0] != '\0') {
        OAG_LOG(BP_LOG_NOTICE, BP_E_GENERAL, "The PresetTour[%s] is already exist, modified it!", pszToken);
        u32Ret = __OAG_Onvif_ModifyCruise(pszToken, pstPtz, pszUser, pszPasswd, pstCruise);
    } else {
        u32Ret = __OAG_Onvif_CreateCruise(pszUser, pszPasswd, pstCruise, pstPtz);
    }
    // The inner code is not passed on: running out of memory and a refusal by the camera both come
    // back as BP_E_FAILED, and the log tells them apart.
    if (u32Ret) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Set profile[%s] preset tour cruise failed.", pstPtz->szProfileToken);
        return BP_E_FAILED;
    }
    return 0;
}

// u32Slot is the slot in the profile record, 0 to 3, not the tour number from 1 that
// OAG_Onvif_GetPresetTour takes.
uint32_t OAG_Onvif_StartPresetTour(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd,
                                   uint32_t u32Slot)
{
    return OperateTour(pstPtz, pszUser, pszPasswd, u32Slot, tt__PTZPresetTourOperation__Start);
}

// Addresses the tour by the token in its slot, as the start does, so the slot must still hold the
// token with which the tour was started.
uint32_t OAG_Onvif_StopPresetTour(OAG_ONVIF_PTZ_PROFILE_S *pstPtz, const char *pszUser, const char *pszPasswd,
                                  uint32_t u32Slot)
{
    return OperateTour(pstPtz, pszUser, pszPasswd, u32Slot, tt__PTZPresetTourOperation__Stop);
}

uint32_t OAG_Onvif_RemovePresetTour(const char *pszUser, const char *pszPasswd, uint32_t u32Slot,
                                    OAG_ONVIF_PTZ_PROFILE_S *pstPtz)
{
    if (TourArgsBad(pstPtz, pszUser, pszPasswd) || u32Slot >= kMaxTours) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(OAG_Onvif_Ptz_Soap_Init, OAG_Onvif_Ptz_Soap_Deinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, OAG_ONVIF_PTZ_INIT_FAIL);
    if (!pstSoap)
        return BP_E_FAILED;
    // Points into the profile record itself, so clearing it at the end empties the slot.
    char *pszToken = pstPtz->aszTourToken[u32Slot];
    if (pszToken[0] == '\0') {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The cruise[%u] does not exist.", u32Slot);
        return BP_E_FAILED;
    }
    struct _tptz__RemovePresetTour stReq = {soap_strdup(pstSoap, pstPtz->szProfileToken), soap_strdup(pstSoap, pszToken)};
    struct _tptz__RemovePresetTourResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tptz__RemovePresetTour(pstSoap, pstPtz->szPtzAddr, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to remove profile token[%s]'s preset tour, cruiseID:%u.",
                pstPtz->szProfileToken, u32Slot);
        return BP_E_FAILED;
    }
    // The counters are unsigned 16-bit values, so the tests for 0 keep them from wrapping to
    // 65535, which OAG_Onvif_CreatePresetTour would take as "full".
    if (pstPtz->u16TourNum != 0)
        pstPtz->u16TourNum--;
    if (pstPtz->u16NextTourSlot != 0)
        pstPtz->u16NextTourSlot--;
    // Cleared only after the camera has confirmed the removal, so a failed attempt can be repeated
    // with the same token. The size is taken from the table row, as sizeof(pszToken) would be that
    // of a pointer. With the slot empty, OAG_Onvif_SetPresetTour creates a new tour there.
    memset(pszToken, 0, sizeof(pstPtz->aszTourToken[u32Slot]));
    return 0;
}
