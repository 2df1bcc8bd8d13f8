/*
 * PTZ presets, preset tours (the PTZ module's cruises), tracks and area
 * zoom. "ptz" owns presets and cruises; this side only maps tokens to its
 * numbers (the first digit run of a token, at most 254).
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/bp/bp.h"
#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_media.h"
#include "src/ons/ons_media_internal.h"
#include "src/ons/ons_ptz.h"
#include "src/ons/ons_ptz_internal.h"
#include "src/ons/ons_req_util.h"
#include "src/vmp_msg/vmp_msg_chl_preset.h"
#include "src/vmp_msg/vmp_msg_ptz.h"

namespace {

using ons_fault::kInvalidArgs;
using ons_fault::kInvalidArgVal;
// Answered by GetPresetTour, ModifyCruise and RemovePresetTour when a tour token gives no number;
// OperatePresetTour answers kNoConfig for the same case.
constexpr uint32_t kPtzConfigModify = 283;
using ons_fault::kNoConfig;
// Covers more than a full preset table: SetPreset answers it for any failure while asking "ptz"
// for a new number.
constexpr uint32_t kTooManyPresets = 310;
constexpr uint32_t kNoToken = 311;
using ons_fault::kNotSupported;
using ons_fault::kAction;
using ons_fault::kInvalidInputToken;
constexpr uint32_t kNoTour = 342;
constexpr uint32_t kTooManyTours = 343;
using ons_fault::kNoPtzConfig;
using ons_fault::kOutOfMemory;
// Last argument of the ONS_MEDIA_Ask calls here, except the track recording ones, which pass 5.
constexpr uint32_t kPresetWait = 3;
// Sizes the callers' arrays that QueryCruises fills. CreatePresetTour writes the same limit as ">
// 3", so the two must change together.
constexpr uint32_t kTourMax = 4;
// Caps the spots both when reading cruises and when writing one. QueryCruises copies this many
// points out of the message record in one memcpy, so it must not exceed the length of the record's
// own array.
constexpr uint32_t kSpotMax = 16;
constexpr uint32_t kStayDefault = 10;
// Longest stay a spot may ask for, and the upper end GetPresetTourOptions offers when the camera
// reports none.
constexpr uint32_t kStayMax = 300;

// Private copy of one enabled cruise, kept so that the data outlives the answer message, which is
// gone once QueryCruises returns. u16Points never exceeds kSpotMax; entries of astPoint from
// u16Points on carry no meaning.
struct CRUISE_S {
    uint8_t u8No;
    uint16_t u16Points;
    VMP_CRUISE_POINT_S astPoint[kSpotMax];
};

// Turns a number into the decimal text used for tokens and names, so 12 becomes "12". The longest
// 32-bit value has ten digits and fits the buffer. The text must be duplicated because sz ends
// with the function; a null result means the copy failed.
char *SoapNum(uint32_t u32)
{
    char sz[16];
    snprintf(sz, sizeof(sz), "%u", u32);
    return ONS_PUB_SoapStrdup(sz);
}

/* A preset request carrying only the number (400, 409): 0 or a code. */
template <class T>
uint32_t PresetMsg(T *pstRaw, uint16_t u16Cmd, const VMP_RES_CODE_S &stCode, uint32_t u32Id, VMP_IE_ONE<VMP_U32_S> T::*pIe)
{
    // The caller hands over a freshly created message; wrapping it first lets every return below
    // leave the cleanup to the wrapper.
    VMP_OBJ_PTR<T> pstObj(pstRaw);
    // The body is written right after this without a null test, so the request must have passed
    // this check before its number is set.
    if (!ONS_PrepareReq(pstObj.get(), stCode))
        return BP_E_GENERAL;
    (pstObj.get()->*pIe).Body()->u32Value = u32Id & 0xFF;
    // Declared after pstObj and therefore destroyed before it, so the guard still finds a live
    // message when it runs. Keep this order wherever the pair appears.
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    return ONS_MEDIA_Ask(pstObj.get(), u16Cmd, "ptz", kPresetWait);
}

// Fetches the channel's cruises and keeps those whose state is 1, packed to the front of astOut.
// The position in astOut is thus not the cruise number: cruises 1, 2, 3 with states 1, 0, 1 give
// two entries, numbers 1 and 3. On failure *pu32Num is 0 and the array holds nothing usable.
uint32_t QueryCruises(const VMP_RES_CODE_S &stCode, CRUISE_S astOut[kTourMax], uint32_t *pu32Num)
{
    *pu32Num = 0;
    VMP_OBJ_PTR<VMP_QUERY_CRUISE_MSG_S> pstObj(VMP_CreateQueryCruiseMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (!ONS_PrepareReq(pstObj.get(), stCode))
        return BP_E_GENERAL;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    const uint32_t u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_QUERY_CRUISE, "ptz", kPresetWait);
    if (u32Ret != 0)
        return u32Ret;
    const uint32_t u32Count = pstObj->stRspCruise.Count();
    // More cruises than astOut can hold would write past the caller's array. The whole answer is
    // refused, not shortened.
    if (u32Count > kTourMax) {
        ONS_LOG(BP_LOG_ERROR, kAction, "CruiseIndex cross the board");
        return kAction;
    }
    for (uint32_t i = 0; i < u32Count; i++) {
        // States come in a separate list matched by index, which may be shorter than the cruise
        // list. A cruise without a state entry is treated like a disabled one and left out.
        const VMP_U32_S *pstState = i < pstObj->stRspCruiseState.Count() ? pstObj->stRspCruiseState.At(i) : nullptr;
        if (pstState == nullptr || pstState->u32Value != 1)
            continue;
        const VMP_CRUISE_S *pst = pstObj->stRspCruise.At(i);
        // The count advances only for kept cruises, which is what closes the gaps left by the
        // skipped ones.
        CRUISE_S &st = astOut[(*pu32Num)++];
        st = CRUISE_S{};
        st.u8No = static_cast<uint8_t>(pst->u16CruiseNo & 0xFF);
        // The count comes from another module; without the cap FillTour would read beyond the 16
        // points stored here.
        st.u16Points = pst->u16PointNum > kSpotMax ? kSpotMax : pst->u16PointNum;
        memcpy(st.astPoint, pst->astPoint, sizeof(st.astPoint));
    }
    return 0;
}

// Builds the SOAP form of one cruise, with the cruise number as both token and name. False means
// memory ran out and the tour is half built; the callers then return before attaching it to the
// answer.
bool FillTour(const CRUISE_S &stCruise, struct tt__PresetTour *pstTour)
{
    pstTour->token = SoapNum(stCruise.u8No);
    pstTour->Name = SoapNum(stCruise.u8No);
    pstTour->Status = ONS_SoapZero<struct tt__PTZPresetTourStatus>();
    pstTour->StartingCondition = ONS_SoapZero<struct tt__PTZPresetTourStartingCondition>();
    pstTour->AutoStart = false_;
    // The allocations above are tested together here, before Status is first dereferenced below.
    if (pstTour->token == nullptr || pstTour->Name == nullptr || pstTour->Status == nullptr ||
        pstTour->StartingCondition == nullptr)
        return false;
    // A constant, since CRUISE_S carries no running state that could be reported.
    pstTour->Status->State = tt__PTZPresetTourState__Idle;
    // A cruise without points is valid, for instance one just created: its spot count and list
    // stay zero and null.
    if (stCruise.u16Points == 0)
        return true;
    pstTour->TourSpot = ONS_SoapZero<struct tt__PTZPresetTourSpot>(stCruise.u16Points);
    if (pstTour->TourSpot == nullptr)
        return false;
    // Set after the allocation is known to have succeeded, so the count never goes with a null
    // list.
    pstTour->__sizeTourSpot = stCruise.u16Points;
    for (uint32_t i = 0; i < stCruise.u16Points; i++) {
        struct tt__PTZPresetTourSpot &st = pstTour->TourSpot[i];
        const VMP_CRUISE_POINT_S &stPt = stCruise.astPoint[i];
        st.PresetDetail = ONS_SoapZero<struct tt__PTZPresetTourPresetDetail>();
        st.Speed = ONS_SoapZero<struct tt__PTZSpeed>();
        if (st.PresetDetail == nullptr || st.Speed == nullptr)
            return false;
        st.PresetDetail->PresetToken = SoapNum(stPt.u8PresetNo);
        st.Speed->PanTilt = ONS_SoapZero<struct tt__Vector2D>();
        if (st.Speed->PanTilt == nullptr)
            return false;
        // A cruise point has a single speed, so both axes get the same number, passed on without
        // scaling.
        st.Speed->PanTilt->x = stPt.u8Speed;
        st.Speed->PanTilt->y = stPt.u8Speed;
        /* Any 16-bit stay fits. */
        char sz[16];
        // The stay is written in seconds alone, never split into minutes: a dwell time of 90 gives
        // "PT90S".
        snprintf(sz, sizeof(sz), "PT%uS", static_cast<unsigned>(stPt.u16DwellTime));
        st.StayTime = ONS_PUB_SoapStrdup(sz);
    }
    return true;
}

// First step of each operation after its null tests: it fills the resource code that addresses the
// channel, and its error goes back to the client unchanged. A bad profile is therefore reported
// ahead of a bad preset, tour or track token.
uint32_t Check(const char *pszProfile, VMP_RES_CODE_S *pstCode)
{
    return ONS_PTZ_ProfileCheck(pszProfile, pstCode);
}

/* ---- Presets ---------------------------------------------------------------------- */

uint32_t GetPresets(const struct _tptz__GetPresets *pstReq, struct _tptz__GetPresetsResponse *pstRsp)
{
    // Lists the presets "ptz" knows for the channel. They arrive as a bitmap without names, so
    // token and name are both the number.
    if (pstReq == nullptr || pstReq->ProfileToken == nullptr || pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgs, "Ons Ptz GetPresets Input param failed.");
        return kInvalidArgs;
    }
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = Check(pstReq->ProfileToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    VMP_OBJ_PTR<VMP_QUERY_PRESET_MSG_S> pstObj(VMP_CreateQueryPresetMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (!ONS_PrepareReq(pstObj.get(), stCode))
        return kAction;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_QUERY_PRESET, "ptz", kPresetWait);
    // A successful answer may still lack the map, so both are tested; the client sees the same
    // action fault for either.
    if (u32Ret != 0 || pstObj->stRspPresetMap.Body() == nullptr) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Ptz GetPreset from VMP profile token[%s] failed :%d", pstReq->ProfileToken,
                static_cast<int>(u32Ret));
        return kAction;
    }
    // Bit i % 8 of byte i / 8, lowest bit first, stands for preset i. With au8Map[1] equal to
    // 0x05, bits 0 and 2 are set and presets 8 and 10 are listed.
    const VMP_PRESET_MAP_S stMap = *pstObj->stRspPresetMap.Body();
    // One slot for each number from 0 to 254, the range a token can name, so the loop cannot
    // overrun the array even when every bit is set.
    uint32_t au32Ids[255];
    uint32_t u32Num = 0;
    for (uint32_t i = 0; i < 255; i++)
        if ((stMap.au8Map[i / 8] >> (i % 8)) & 1)
            au32Ids[u32Num++] = i;
    // Having no presets is a success; the answer is left as it came in.
    if (u32Num == 0)
        return 0;
    auto *pastPreset = ONS_SoapZero<struct tt__PTZPreset>(u32Num);
    if (pastPreset == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Ons Ptz SOPA malloc failed");
        return kOutOfMemory;
    }
    for (uint32_t i = 0; i < u32Num; i++) {
        pastPreset[i].token = SoapNum(au32Ids[i]);
        pastPreset[i].Name = SoapNum(au32Ids[i]);
    }
    // The list is attached after it has been filled, and count and pointer are set together.
    pstRsp->__sizePreset = static_cast<int>(u32Num);
    pstRsp->Preset = pastPreset;
    return 0;
}

// Saves the current position under a number found in one of three ways: from the preset token,
// else from the digits of the name, else by asking "ptz" for a new one. Whichever way it was
// found, the number then goes through the same save request.
uint32_t SetPreset(const struct _tptz__SetPreset *pstReq, struct _tptz__SetPresetResponse *pstRsp)
{
    if (pstReq == nullptr || pstReq->ProfileToken == nullptr || pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgs, "Ons Ptz Input param failed.");
        return kInvalidArgs;
    }
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = Check(pstReq->ProfileToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    uint32_t u32Id = 0;
    // A token takes precedence, and a name sent along with it is not looked at.
    if (pstReq->PresetToken != nullptr) {
        if (ONS_PTZ_TransTokenToPresetId(pstReq->PresetToken, &u32Id) != 0) {
            ONS_LOG(BP_LOG_ERROR, kNoToken, "Ons Ptz Token[%s] set preset failed,over 256", pstReq->PresetToken);
            return kNoToken;
        }
    } else if (pstReq->PresetName != nullptr) {
        // The name serves only as a source for the number and is not stored: "Gate 3" saves preset
        // 3. A name that gives no number is refused instead of falling through to the branch that
        // asks for a new one.
        if (ONS_PTZ_TransTokenToPresetId(pstReq->PresetName, &u32Id) != 0) {
            ONS_LOG(BP_LOG_ERROR, kNoToken, "Ons Ptz Token[%s] set preset failed.over 256", pstReq->PresetName);
            return kNoToken;
        }
    } else {
        // This request merely obtains a number; the position is saved by the request after the
        // branches.
        VMP_OBJ_PTR<VMP_CREATE_PRESET_MSG_S> pstObj(
            VMP_CreateCreatePresetMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
        if (!ONS_PrepareReq(pstObj.get(), stCode))
            return kTooManyPresets;
        const ONS_RSP_GUARD_S stGuard{pstObj.get()};
        u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_CREATE_PRESET, "ptz", kPresetWait);
        // A failed or empty answer is reported as a full table whatever the cause; the real code
        // is found in the log alone.
        if (u32Ret != 0 || pstObj->stPresetId.Body() == nullptr) {
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Preset number is too many");
            return kTooManyPresets;
        }
        u32Id = pstObj->stPresetId.Body()->u32Value & 0xFF;
    }
    // The member pointer tells PresetMsg which element of this message type takes the number, so
    // saving and deleting share one function.
    u32Ret = PresetMsg(VMP_CreateSetPresetMsg(ONS_PUB_GetModuleID(), nullptr, nullptr), VMP_MSG_SET_PRESET, stCode,
                       u32Id, &VMP_SET_PRESET_MSG_S::stPresetIndex);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Ptz Save ptz preset failed : %d", static_cast<int>(u32Ret));
        return kAction;
    }
    // The client gets the plain number back, not its own text: saving with token "Preset12"
    // returns "12". Later calls accept either form, as both lead to 12.
    pstRsp->PresetToken = SoapNum(u32Id);
    return pstRsp->PresetToken != nullptr ? 0 : kOutOfMemory;
}

// Deletes a preset by number without first checking that it exists; an error from "ptz" becomes
// kAction.
uint32_t RemovePreset(const struct _tptz__RemovePreset *pstReq)
{
    // Missing input is answered with kInvalidArgVal here but with kInvalidArgs in the other preset
    // operations, a difference clients can see.
    if (pstReq == nullptr || pstReq->ProfileToken == nullptr || pstReq->PresetToken == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Ons Ptz ONS_PTZ_RemovePreset Input param failed.");
        return kInvalidArgVal;
    }
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = Check(pstReq->ProfileToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    uint32_t u32Id = 0;
    // An unusable token gives kNoConfig, as in GotoPreset, while SetPreset answers kNoToken.
    if (ONS_PTZ_TransTokenToPresetId(pstReq->PresetToken, &u32Id) != 0)
        return kNoConfig;
    u32Ret = PresetMsg(VMP_CreateDelPresetMsg(ONS_PUB_GetModuleID(), nullptr, nullptr), VMP_MSG_DEL_PRESET, stCode,
                       u32Id, &VMP_DEL_PRESET_MSG_S::stPresetId);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Ptz Delete camera[%d]'s ptz preset failed : %d", stCode.u8ChlID,
                static_cast<int>(u32Ret));
        return kAction;
    }
    return 0;
}

// Moves the camera to a stored preset. Unlike saving and deleting, this goes out as a PTZ command
// through ONS_PTZ_SendCommand, with the preset number as its first parameter.
uint32_t GotoPreset(const struct _tptz__GotoPreset *pstReq)
{
    if (pstReq == nullptr || pstReq->ProfileToken == nullptr || pstReq->PresetToken == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgs, "Ons Ptz ONS_PTZ_GotoPreset Input param failed.");
        return kInvalidArgs;
    }
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = Check(pstReq->ProfileToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    uint32_t u32Id = 0;
    if ((u32Ret = ONS_PTZ_TransTokenToPresetId(pstReq->PresetToken, &u32Id)) != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Ptz __ONS_PTZ_TransTokenToPresetId profile token[%s] failed :%d",
                pstReq->ProfileToken, static_cast<int>(u32Ret));
        return kNoConfig;
    }
    // The token conversion yields at most 254, so the cast to 8 bits loses nothing.
    const ONS_PTZ_CMD_S stCmd{0x602, static_cast<uint8_t>(u32Id), 0};
    if ((u32Ret = ONS_PTZ_SendCommand(&stCode, &stCmd)) != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Ptz Camera[%s] goto preset failed : %d", pstReq->ProfileToken,
                static_cast<int>(u32Ret));
        return kAction;
    }
    return 0;
}

/* ---- Tours ------------------------------------------------------------------------ */

uint32_t GetPresetTours(const struct _tptz__GetPresetTours *pstReq, struct _tptz__GetPresetToursResponse *pstRsp)
{
    if (pstReq == nullptr || pstReq->ProfileToken == nullptr || pstRsp == nullptr)
        return kInvalidArgs;
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = Check(pstReq->ProfileToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    // Not initialised: only the first u32Num entries may be read, and only after QueryCruises
    // returned 0.
    CRUISE_S astCruise[kTourMax];
    uint32_t u32Num = 0;
    if ((u32Ret = QueryCruises(stCode, astCruise, &u32Num)) != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Ptz Get preset tours failed. profile token[%s] failed :%d",
                pstReq->ProfileToken, static_cast<int>(u32Ret));
        return kAction;
    }
    if (u32Num == 0)
        return 0;
    auto *pastTour = ONS_SoapZero<struct tt__PresetTour>(u32Num);
    if (pastTour == nullptr)
        return kOutOfMemory;
    // The answer is touched after this loop, so running out of memory at the second tour leaves it
    // empty instead of partly filled.
    for (uint32_t i = 0; i < u32Num; i++)
        if (!FillTour(astCruise[i], &pastTour[i]))
            return kOutOfMemory;
    pstRsp->__sizePresetTour = static_cast<int>(u32Num);
    pstRsp->PresetTour = pastTour;
    return 0;
}

// There is no request for a single cruise here, so the enabled ones are all fetched and searched
// by number. A disabled cruise is therefore reported as not found.
uint32_t GetPresetTour(const struct _tptz__GetPresetTour *pstReq, struct _tptz__GetPresetTourResponse *pstRsp)
{
    if (pstReq == nullptr || pstReq->ProfileToken == nullptr || pstReq->PresetTourToken == nullptr ||
        pstRsp == nullptr)
        return kInvalidArgVal;
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = Check(pstReq->ProfileToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    CRUISE_S astCruise[kTourMax];
    uint32_t u32Num = 0;
    // Runs before the token is parsed, so a channel without enabled tours answers kNoTour even for
    // a malformed token. In that case the logged code is 0.
    if ((u32Ret = QueryCruises(stCode, astCruise, &u32Num)) != 0 || u32Num == 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Ptz Get  ptz __ONS_PTZ_GetPresetTours profile token[%s] failed :%d",
                pstReq->ProfileToken, static_cast<int>(u32Ret));
        return kNoTour;
    }
    uint32_t u32No = 0;
    if (ONS_PTZ_TransTokenToPresetId(pstReq->PresetTourToken, &u32No) != 0)
        return kPtzConfigModify;
    for (uint32_t i = 0; i < u32Num; i++) {
        // Numbers are compared, not texts, so "2" and "Tour2" find the same cruise.
        if (astCruise[i].u8No != u32No)
            continue;
        auto *pstTour = ONS_SoapZero<struct tt__PresetTour>();
        if (pstTour == nullptr || !FillTour(astCruise[i], pstTour))
            return kOutOfMemory;
        pstRsp->PresetTour = pstTour;
        return 0;
    }
    return kNoTour;
}

// Asks "ptz" for a new, empty cruise and returns its number as the token; the spots are set later
// through ModifyCruise. The limit is checked beforehand by counting the enabled cruises.
uint32_t CreatePresetTour(const struct _tptz__CreatePresetTour *pstReq,
                          struct _tptz__CreatePresetTourResponse *pstRsp)
{
    if (pstReq == nullptr || pstRsp == nullptr)
        return kInvalidArgVal;
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = Check(pstReq->ProfileToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    CRUISE_S astCruise[kTourMax];
    uint32_t u32Num = 0;
    // Three enabled tours leave room for one more, four do not. A failed query gives the same
    // fault, so that fault alone does not prove that the table is full.
    if (QueryCruises(stCode, astCruise, &u32Num) != 0 || u32Num > 3)
        return kTooManyTours;
    VMP_OBJ_PTR<VMP_CREATE_CRUISE_MSG_S> pstObj(VMP_CreateCreateCruiseMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (!ONS_PrepareReq(pstObj.get(), stCode))
        return kAction;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_CREATE_CRUISE, "ptz", kPresetWait);
    // The new number comes back in the same message; a missing one or one of 5 and above counts as
    // a failed creation.
    if (u32Ret != 0 || pstObj->stCruise.Body() == nullptr || pstObj->stCruise.Body()->u16CruiseNo >= 5)
        return kAction;
    pstRsp->PresetTourToken = SoapNum(pstObj->stCruise.Body()->u16CruiseNo & 0xFF);
    return pstRsp->PresetTourToken != nullptr ? 0 : kOutOfMemory;
}

/* The stay of a spot: its duration, else its text as a plain number; above
 * 300 s (or absent) 10 s. */
uint32_t SpotStay(const char *pszStay)
{
    // An absent stay is not an error: the spot gets the default.
    if (pszStay == nullptr)
        return kStayDefault;
    uint32_t u32Sec = 0;
    // Two notations are accepted: "PT90S" gives 90 as a duration, and a bare "45" is read by
    // strtoul. Text with no leading number ends up as 0.
    if (ONS_PTZ_DurationToSeconds(pszStay, &u32Sec) != 0)
        u32Sec = static_cast<uint32_t>(strtoul(pszStay, nullptr, 10));
    // Too long a stay drops to the default and is not cut to the limit: 300 stays 300, but 301
    // becomes 10. Zero is kept as it is.
    return u32Sec > kStayMax ? kStayDefault : u32Sec;
}

// Replaces a cruise as a whole. The record is built from the request alone, without reading what
// "ptz" holds, so a client must send every spot it wants to keep. Just the tour's token and its
// spots are used; name, auto start and starting condition are not passed on.
uint32_t ModifyCruise(const struct _tptz__ModifyPresetTour *pstReq)
{
    if (pstReq == nullptr || pstReq->ProfileToken == nullptr || pstReq->PresetTour == nullptr)
        return kInvalidArgVal;
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = Check(pstReq->ProfileToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    const struct tt__PresetTour *pstTour = pstReq->PresetTour;
    if (pstTour->token == nullptr)
        return kInvalidArgs;
    uint32_t u32No = 0;
    if (ONS_PTZ_TransTokenToPresetId(pstTour->token, &u32No) != 0)
        return kPtzConfigModify;
    // The SOAP count is signed, so negatives are caught before the cast, which would make them
    // huge. The result bounds the index into astPoint: -1 gives 0, 20 gives 16, and spots after
    // the sixteenth are dropped without a fault.
    const uint32_t u32Spots =
        pstTour->__sizeTourSpot < 0 ? 0 : (static_cast<uint32_t>(pstTour->__sizeTourSpot) > kSpotMax ? kSpotMax : static_cast<uint32_t>(pstTour->__sizeTourSpot));
    VMP_CRUISE_S stCruise{};
    stCruise.u16CruiseNo = static_cast<uint16_t>(u32No & 0xFF);
    stCruise.u16PointNum = static_cast<uint16_t>(u32Spots);
    for (uint32_t i = 0; i < u32Spots; i++) {
        const struct tt__PTZPresetTourSpot &stSpot = pstTour->TourSpot[i];
        if (stSpot.PresetDetail == nullptr || stSpot.PresetDetail->PresetToken == nullptr)
            continue;
        uint32_t u32Preset = 0;
        // One unusable preset token rejects the whole change. Nothing has been sent at this point,
        // so the stored cruise is untouched.
        if (ONS_PTZ_TransTokenToPresetId(stSpot.PresetDetail->PresetToken, &u32Preset) != 0)
            return kInvalidArgVal;
        stCruise.astPoint[i].u8PresetNo = static_cast<uint8_t>(u32Preset);
        stCruise.astPoint[i].u16DwellTime = static_cast<uint16_t>(SpotStay(stSpot.StayTime));
        // Fixed speed: a speed given in the request's spot is not read.
        stCruise.astPoint[i].u8Speed = 5;
    }
    // Created once the record is complete, so a bad request never reaches "ptz".
    VMP_OBJ_PTR<VMP_SET_CRUISE_MSG_S> pstObj(VMP_CreateSetCruiseMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (!ONS_PrepareReq(pstObj.get(), stCode))
        return kAction;
    *pstObj->stCruise.Body() = stCruise;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    return ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_SET_CRUISE, "ptz", kPresetWait) != 0 ? kAction : 0;
}

// Deletes by number without looking the tour up first; whether an unknown number is an error is
// left to "ptz", whose failures become kAction.
uint32_t RemovePresetTour(const struct _tptz__RemovePresetTour *pstReq)
{
    if (pstReq == nullptr || pstReq->PresetTourToken == nullptr)
        return kInvalidArgVal;
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = Check(pstReq->ProfileToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    uint32_t u32No = 0;
    if (ONS_PTZ_TransTokenToPresetId(pstReq->PresetTourToken, &u32No) != 0)
        return kPtzConfigModify;
    VMP_OBJ_PTR<VMP_DEL_CRUISE_MSG_S> pstObj(VMP_CreateDelCruiseMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (!ONS_PrepareReq(pstObj.get(), stCode))
        return kAction;
    pstObj->stCruiseId.Body()->u32CruiseNo = u32No;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    return ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_DEL_CRUISE, "ptz", kPresetWait) != 0 ? kAction : 0;
}

// Starts or stops a tour through a PTZ command that carries the cruise number, the way GotoPreset
// carries a preset number. The token is converted before the operation is looked at, so a request
// with both wrong gets the token's fault.
uint32_t OperatePresetTour(const struct _tptz__OperatePresetTour *pstReq)
{
    if (pstReq == nullptr || pstReq->ProfileToken == nullptr || pstReq->PresetTourToken == nullptr)
        return kInvalidArgs;
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = Check(pstReq->ProfileToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    uint32_t u32No = 0;
    if (ONS_PTZ_TransTokenToPresetId(pstReq->PresetTourToken, &u32No) != 0)
        return kNoConfig;
    uint16_t u16Cmd = 0;
    switch (pstReq->Operation) {
    case tt__PTZPresetTourOperation__Start:
        u16Cmd = 0x1001;
        break;
    case tt__PTZPresetTourOperation__Stop:
    // Pause sends the same command as Stop; the two have no separate effect here.
    case tt__PTZPresetTourOperation__Pause:
        u16Cmd = 0x1002;
        break;
    // Other operations are refused before any command is sent.
    default:
        return kNotSupported;
    }
    const ONS_PTZ_CMD_S stCmd{u16Cmd, static_cast<uint8_t>(u32No), 0};
    return ONS_PTZ_SendCommand(&stCode, &stCmd) != 0 ? kAction : 0;
}

// Tells the client which preset tokens and stay times a tour spot may use, taken from the camera's
// capability with defaults for missing values. A failed capability query is not a fault here,
// unlike in GetTracks.
uint32_t GetPresetTourOptions(const struct _tptz__GetPresetTourOptions *pstReq,
                              struct _tptz__GetPresetTourOptionsResponse *pstRsp)
{
    if (pstReq == nullptr || pstReq->ProfileToken == nullptr || pstRsp == nullptr)
        return kInvalidArgVal;
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = Check(pstReq->ProfileToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    // Used unchanged when the capability cannot be read: tokens 0 to 255 and a stay of 5 to 300
    // seconds.
    uint32_t u32Presets = 256;
    uint32_t u32Min = 5;
    uint32_t u32Max = kStayMax;
    ONS_PTZ_CAP_S stCap{};
    // Zero limits mean "not reported" for the preset count and the longest stay, but the shortest
    // stay is taken literally. A successful answer without the capability record leaves stCap all
    // zero, giving 256 presets and a stay of 0 to 300.
    if (ONS_PTZ_GetPtzCap(stCode, &stCap) == 0) {
        u32Presets = stCap.u16PresetNum == 0 ? 256 : stCap.u16PresetNum;
        u32Min = stCap.u16MinStay;
        u32Max = stCap.u16MaxStay == 0 ? kStayMax : stCap.u16MaxStay;
        // A shortest stay above the longest is replaced: a reported 20 to 10 becomes 5 to 10.
        if (u32Max < u32Min)
            u32Min = 5;
    }
    auto *pstOpt = ONS_SoapZero<struct tt__PTZPresetTourOptions>();
    // The order inside this condition matters: pstOpt is tested before its members are set, and
    // TourSpot before its StayTime, because evaluation stops at the first null.
    if (pstOpt == nullptr || (pstOpt->AutoStart = ONS_SoapZero<enum xsd__boolean>()) == nullptr ||
        (pstOpt->StartingCondition = ONS_SoapZero<struct tt__PTZPresetTourStartingConditionOptions>()) == nullptr ||
        (pstOpt->TourSpot = ONS_SoapZero<struct tt__PTZPresetTourSpotOptions>()) == nullptr ||
        (pstOpt->TourSpot->StayTime = ONS_SoapZero<struct tt__DurationRange>()) == nullptr)
        return kOutOfMemory;
    /* A spot may name any preset number the head offers, existing or not:
     * "ptz" decides when the tour runs. */
    auto *pstDetail = ONS_SoapZero<struct tt__PTZPresetTourPresetDetailOptions>();
    auto *ppszTokens = ONS_SoapZero<char *>(u32Presets);
    auto *peHome = ONS_SoapZero<enum xsd__boolean>();
    if (pstDetail == nullptr || ppszTokens == nullptr || peHome == nullptr)
        return kOutOfMemory;
    // The tokens count from 0, so 256 presets give "0" to "255". Each is a separate allocation and
    // is tested on its own.
    for (uint32_t i = 0; i < u32Presets; i++)
        if ((ppszTokens[i] = SoapNum(i)) == nullptr)
            return kOutOfMemory;
    *pstOpt->AutoStart = false_;
    *peHome = false_;
    pstDetail->__sizePresetToken = static_cast<int>(u32Presets);
    pstDetail->PresetToken = ppszTokens;
    pstDetail->Home = peHome;
    pstOpt->TourSpot->PresetDetail = pstDetail;
    char sz[32];
    // sz can be reused for the maximum because the minimum has already been duplicated.
    snprintf(sz, sizeof(sz), "PT%uS", u32Min);
    pstOpt->TourSpot->StayTime->Min = ONS_PUB_SoapStrdup(sz);
    snprintf(sz, sizeof(sz), "PT%uS", u32Max);
    pstOpt->TourSpot->StayTime->Max = ONS_PUB_SoapStrdup(sz);
    pstRsp->Options = pstOpt;
    return 0;
}

/* ---- Tracks and area zoom --------------------------------------------------------- */

uint32_t GetTracks(const struct _tpl__GetTracks *pstReq, struct _tpl__GetTracksResponse *pstRsp)
{
    if (pstReq == nullptr || pstReq->ProfileToken == nullptr || pstRsp == nullptr)
        return kInvalidArgs;
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = Check(pstReq->ProfileToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    // The capability is the sole source for the number of tracks, so failing to read it is a fault
    // and no default steps in.
    ONS_PTZ_CAP_S stCap{};
    if (ONS_PTZ_GetPtzCap(stCode, &stCap) != 0)
        return kNoPtzConfig;
    // No tracks is a success with an empty list. An answer without a capability record ends here
    // too, since stCap starts out as zero.
    if (stCap.u8TrackNum == 0) {
        ONS_LOG(BP_LOG_NOTICE, 0, "Profile token[%s] has no track configuration.", pstReq->ProfileToken);
        return 0;
    }
    auto *pastTrack = ONS_SoapZero<struct tplt__Track>(stCap.u8TrackNum);
    if (pastTrack == nullptr)
        return BP_E_NOMEM;
    // Track number 0 is the one OperateTrack and OperateTrackRecord address, whatever valid token
    // they are given.
    pastTrack[0].Name = SoapNum(0);
    pastTrack[0].token = SoapNum(0);
    pstRsp->__sizeTrack = stCap.u8TrackNum;
    pstRsp->Track = pastTrack;
    return 0;
}

// Reports the camera's track count as the maximum. Zero is a regular answer here and still
// produces an options record.
uint32_t GetTrackOptions(const struct _tpl__GetTrackOptions *pstReq, struct _tpl__GetTrackOptionsResponse *pstRsp)
{
    if (pstReq == nullptr || pstReq->ProfileToken == nullptr || pstRsp == nullptr)
        return kInvalidArgVal;
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = Check(pstReq->ProfileToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    ONS_PTZ_CAP_S stCap{};
    if (ONS_PTZ_GetPtzCap(stCode, &stCap) != 0)
        return kNoPtzConfig;
    auto *pstOpt = ONS_SoapZero<struct tplt__TrackOptions>();
    // The SOAP field is a pointer, so the number needs an allocation of its own; a local variable
    // would be gone when the answer is written.
    auto *ps32Num = ONS_SoapZero<int>();
    if (pstOpt == nullptr || ps32Num == nullptr)
        return BP_E_NOMEM;
    *ps32Num = stCap.u8TrackNum;
    pstOpt->MaximumNumberOfTracks = ps32Num;
    pstRsp->Options = pstOpt;
    return 0;
}

// Runs or stops the track by a PTZ command. The token is only checked for validity: its value is
// not sent, and the command always carries 0.
uint32_t OperateTrack(const struct _tpl__OperateTrack *pstReq)
{
    if (pstReq == nullptr || pstReq->ProfileToken == nullptr || pstReq->TrackToken == nullptr)
        return kInvalidArgs;
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = Check(pstReq->ProfileToken, &stCode);
    if (u32Ret != 0) {
        // The two branches differ in the log text alone; the client gets the code from the profile
        // check in both.
        if (u32Ret == ons_fault::kNoProfile)
            ONS_LOG(BP_LOG_ERROR, u32Ret, "ONS_PTZ_OperateTrack get resource code by profile[%s] failed, err is: %u.",
                    pstReq->ProfileToken, u32Ret);
        else
            ONS_LOG(BP_LOG_ERROR, u32Ret, "ONS_PTZ_OperateTrack get profile[%s] ptz config failed, err is: %u.",
                    pstReq->ProfileToken, u32Ret);
        return u32Ret;
    }
    if (!ONS_PTZ_IsValidTrackToken(pstReq->TrackToken)) {
        ONS_LOG(BP_LOG_ERROR, kInvalidInputToken, "Invalid input tracktoken[%s].", pstReq->TrackToken);
        return kInvalidInputToken;
    }
    uint16_t u16Cmd = 0;
    if (pstReq->Operation == 0) {
        u16Cmd = 0xF01;
    } else if (pstReq->Operation == 1 || pstReq->Operation == 2) {
        u16Cmd = 0xF02;
    } else {
        ONS_LOG(BP_LOG_ERROR, kNotSupported, "Invalid input track command[%d].", pstReq->Operation);
        return kNotSupported;
    }
    const ONS_PTZ_CMD_S stCmd{u16Cmd, 0, 0};
    if ((u32Ret = ONS_PTZ_SendCommand(&stCode, &stCmd)) != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Oprtate profile[%s]'s track[%u] failed, err is:%u.", pstReq->ProfileToken, 0u,
                u32Ret);
        return kAction;
    }
    return 0;
}

// Starts (0) or stops (1) recording a track. Both requests use one message structure and differ in
// the function that creates it and in the command number.
uint32_t OperateTrackRecord(const struct _tpl__OperateTrackRecord *pstReq)
{
    if (pstReq == nullptr || pstReq->ProfileToken == nullptr || pstReq->TrackToken == nullptr)
        return kInvalidArgs;
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = Check(pstReq->ProfileToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    if (!ONS_PTZ_IsValidTrackToken(pstReq->TrackToken))
        return kInvalidInputToken;
    // With other values refused here, each "Operation == 0 ? ... : ..." below can take its second
    // part to mean 1.
    if (pstReq->Operation != 0 && pstReq->Operation != 1) {
        ONS_LOG(BP_LOG_ERROR, kNotSupported, "Invalid input track record command[%d].", pstReq->Operation);
        return kNotSupported;
    }
    VMP_OBJ_PTR<VMP_START_RECORD_TRACK_MSG_S> pstObj(
        pstReq->Operation == 0 ? VMP_CreateStartRecordTrackMsg(ONS_PUB_GetModuleID(), nullptr, nullptr)
                               : VMP_CreateStopRecordTrackMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (!ONS_PrepareReq(pstObj.get(), stCode))
        return kAction;
    pstObj->stTrackIndex.Body()->u8TrackIndex = 0;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    // The command number must follow the same test as the creation above, or a start message would
    // go out under the stop command.
    u32Ret = ONS_MEDIA_Ask(pstObj.get(), pstReq->Operation == 0 ? VMP_MSG_START_RECORD_TRACK : VMP_MSG_STOP_RECORD_TRACK,
                           "ptz", 5);
    if (u32Ret != 0) {
        // Both formats take the same three arguments in the same order; a change to one text has
        // to keep that.
        ONS_LOG(BP_LOG_ERROR, u32Ret, pstReq->Operation == 0 ? "Start profile[%s]'s track[%u] failed, err is:%u."
                                                             : "Stop profile[%s]'s track[%u] failed, err is:%u.",
                pstReq->ProfileToken, 0u, u32Ret);
        return kAction;
    }
    return 0;
}

// Zooms to a rectangle drawn by the client. The direction picks the command, ONS_PTZ_TransZoomArea
// turns the corners into pixels and may replace that command, and the result goes to "ptz" in a
// zoom message.
uint32_t OperatePtzArea(const struct _tpl__OperatePTZArea *pstReq)
{
    if (pstReq == nullptr || pstReq->ProfileToken == nullptr || pstReq->Area == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Invalid input param.");
        return kInvalidArgVal;
    }
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = Check(pstReq->ProfileToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    uint16_t u16Cmd = 0;
    if (pstReq->Direction == 0) {
        u16Cmd = 0x1101;
    } else if (pstReq->Direction == 1) {
        u16Cmd = 0x1102;
    } else {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Ons operate ptz area type[%u] error.",
                static_cast<unsigned>(pstReq->Direction));
        return kInvalidArgVal;
    }
    const struct tt__Vector2D *p1 = pstReq->Area->LeftUpPoint;
    const struct tt__Vector2D *p2 = pstReq->Area->RightDownPoint;
    uint16_t au16Area[7] = {};
    // The corner pointers are tested first in the condition, so a missing corner never gets
    // dereferenced. Missing and out-of-range corners share one fault.
    if (p1 == nullptr || p2 == nullptr || ONS_PTZ_TransZoomArea(u16Cmd, p1->x, p1->y, p2->x, p2->y, au16Area) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Ons Ptz Trans ptz zoom cmd failed:%u", BP_E_PARAM);
        return kAction;
    }
    VMP_OBJ_PTR<VMP_PTZ_ZOOM_MSG_S> pstObj(VMP_CreatePtzZoomMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (!ONS_PrepareReq(pstObj.get(), stCode))
        return kAction;
    VMP_PTZ_ZOOM_AREA_S *pstIe = pstObj->stZoomArea.Body();
    // The command must come from the converted array and not from u16Cmd, because a single point
    // changes it.
    pstIe->u16ZoomCmd = au16Area[0];
    // Copies what follows the command: centre x and y, width, height and the frame size. The
    // length is that of the message field, which must not be larger than these six values.
    memcpy(pstIe->au16Area, &au16Area[1], sizeof(pstIe->au16Area));
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    if ((u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_PTZ_ZOOM, "ptz", kPresetWait)) != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Ptz Send ptz zoom cmd failed:%u", u32Ret);
        return kAction;
    }
    return 0;
}

// Converts to 16 bits without leaving the range, since casting a float outside it is undefined in
// C++. Fractions are cut off: 511.9 gives 511.
uint16_t Pixels(float f)
{
    // Written as a negated comparison so that NaN also ends as 0, together with zero and negative
    // values.
    if (!(f > 0.0f))
        return 0;
    return f >= 65535.0f ? 65535 : static_cast<uint16_t>(f);
}

/* The check of a body whose right is PTZ on its profile's channel. */
template <class T>
int VerifyProfile(const T *pstReq)
{
    // A null request is not dereferenced; it is passed on as a null token with bRequest false,
    // which lets ONS_PTZ_VerifyProfile choose the fault.
    return ONS_PTZ_VerifyProfile(pstReq != nullptr ? pstReq->ProfileToken : nullptr, pstReq != nullptr);
}

/* Runs an operation once its check (s32Chk) passed and the answer exists:
 * the check's fault, or the operation's result as SOAP. */
template <class R, class F>
int Serve(int s32Chk, const R *pstRsp, F fnOp)
{
    // The check has already run by now, as its result is an argument, while the operation is still
    // an uncalled function. That is what keeps an operation from starting before its check has
    // passed.
    if (s32Chk != SOAP_OK)
        return s32Chk;
    // Also protects operations that write to the answer, though several test it again themselves.
    if (pstRsp == nullptr)
        return ONS_ProcessResult(kInvalidArgs);
    return ONS_ProcessResult(fnOp());
}

} // namespace

// Maps a rectangle in coordinates from -1 to 1, with y pointing up, to a 1024 by 768 picture with
// y pointing down. The output is command, centre x, centre y, width, height, 1024, 768. Corners
// (-0.5, 0.5) and (0.5, -0.5) give centre 512, 384 and size 512 by 384. On a range error au16Out
// is not written.
uint32_t ONS_PTZ_TransZoomArea(uint16_t u16Cmd, float fX1, float fY1, float fX2, float fY2, uint16_t au16Out[7])
{
    for (const float f : {fX1, fY1, fX2, fY2}) {
        // The negated form also rejects NaN, for which both comparisons are false.
        if (!(f >= -1.0f && f <= 1.0f)) {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Ons Ptz zoom area Cross the border, Input param failed.");
            return BP_E_PARAM;
        }
    }
    const float W = 1024.0f;
    const float H = 768.0f;
    // Two identical corners mean a point, not an area: the caller's command is replaced and the
    // size is zero. The point (0.5, 0.5) becomes x = 1.5 * 512 = 768 and y = 0.5 * 384 = 192.
    if (fX1 == fX2 && fY1 == fY2) {
        au16Out[0] = 0x1103;
        au16Out[1] = Pixels((fX1 + 1.0f) * W / 2.0f);
        au16Out[2] = Pixels((1.0f - fY1) * H / 2.0f);
        au16Out[3] = 0;
        au16Out[4] = 0;
    } else {
        au16Out[0] = u16Cmd;
        au16Out[1] = Pixels(((fX1 + fX2) / 2.0f + 1.0f) * W / 2.0f);
        au16Out[2] = Pixels((1.0f - (fY1 + fY2) / 2.0f) * H / 2.0f);
        // Width and height are positive only when the first corner is left of and above the
        // second. Corners given the other way round produce negative values, which Pixels turns
        // into 0.
        au16Out[3] = Pixels((fX2 - fX1) * W / 2.0f);
        au16Out[4] = Pixels((fY1 - fY2) * H / 2.0f);
    }
    // The frame the values above refer to; it must stay equal to W and H.
    au16Out[5] = 1024;
    au16Out[6] = 768;
    return 0;
}

extern "C" {

// Pattern of the handlers below: store the soap context, run the check, then let Serve call the
// operation. The context must be stored first because the check and the allocation helpers take no
// soap argument. Reading handlers like this one use the general ONS_PUB_Verify; those that change
// something or move the camera use VerifyProfile.
int __tptz__GetPresets(struct soap *pstSoap, struct _tptz__GetPresets *pstReq, struct _tptz__GetPresetsResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    // Capturing by reference is fine because Serve calls the function before it returns.
    return Serve(ONS_PUB_Verify(), pstRsp, [&] { return GetPresets(pstReq, pstRsp); });
}

int __tptz__SetPreset(struct soap *pstSoap, struct _tptz__SetPreset *pstReq, struct _tptz__SetPresetResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    return Serve(VerifyProfile(pstReq), pstRsp, [&] { return SetPreset(pstReq, pstRsp); });
}

// The answer has no content to fill; it is passed only for the null test in Serve.
int __tptz__RemovePreset(struct soap *pstSoap, struct _tptz__RemovePreset *pstReq, struct _tptz__RemovePresetResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    return Serve(VerifyProfile(pstReq), pstRsp, [&] { return RemovePreset(pstReq); });
}

int __tptz__GotoPreset(struct soap *pstSoap, struct _tptz__GotoPreset *pstReq, struct _tptz__GotoPresetResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    return Serve(VerifyProfile(pstReq), pstRsp, [&] { return GotoPreset(pstReq); });
}

int __tptz__GetPresetTours(struct soap *pstSoap, struct _tptz__GetPresetTours *pstReq, struct _tptz__GetPresetToursResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    return Serve(ONS_PUB_Verify(), pstRsp, [&] { return GetPresetTours(pstReq, pstRsp); });
}

int __tptz__GetPresetTour(struct soap *pstSoap, struct _tptz__GetPresetTour *pstReq, struct _tptz__GetPresetTourResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    return Serve(ONS_PUB_Verify(), pstRsp, [&] { return GetPresetTour(pstReq, pstRsp); });
}

int __tptz__CreatePresetTour(struct soap *pstSoap, struct _tptz__CreatePresetTour *pstReq, struct _tptz__CreatePresetTourResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    return Serve(VerifyProfile(pstReq), pstRsp, [&] { return CreatePresetTour(pstReq, pstRsp); });
}

// ModifyCruise does the work and leaves the answer untouched, so success is told by the SOAP
// result alone.
int __tptz__ModifyPresetTour(struct soap *pstSoap, struct _tptz__ModifyPresetTour *pstReq, struct _tptz__ModifyPresetTourResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    return Serve(VerifyProfile(pstReq), pstRsp, [&] { return ModifyCruise(pstReq); });
}

int __tptz__RemovePresetTour(struct soap *pstSoap, struct _tptz__RemovePresetTour *pstReq, struct _tptz__RemovePresetTourResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    return Serve(VerifyProfile(pstReq), pstRsp, [&] { return RemovePresetTour(pstReq); });
}

int __tptz__OperatePresetTour(struct soap *pstSoap, struct _tptz__OperatePresetTour *pstReq, struct _tptz__OperatePresetTourResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    return Serve(VerifyProfile(pstReq), pstRsp, [&] { return OperatePresetTour(pstReq); });
}

int __tptz__GetPresetTourOptions(struct soap *pstSoap, struct _tptz__GetPresetTourOptions *pstReq, struct _tptz__GetPresetTourOptionsResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    return Serve(ONS_PUB_Verify(), pstRsp, [&] { return GetPresetTourOptions(pstReq, pstRsp); });
}

int __tpl__GetTracks(struct soap *pstSoap, struct _tpl__GetTracks *pstReq, struct _tpl__GetTracksResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    return Serve(ONS_PUB_Verify(), pstRsp, [&] { return GetTracks(pstReq, pstRsp); });
}

int __tpl__GetTrackOptions(struct soap *pstSoap, struct _tpl__GetTrackOptions *pstReq, struct _tpl__GetTrackOptionsResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    return Serve(ONS_PUB_Verify(), pstRsp, [&] { return GetTrackOptions(pstReq, pstRsp); });
}

int __tpl__OperateTrack(struct soap *pstSoap, struct _tpl__OperateTrack *pstReq, struct _tpl__OperateTrackResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    return Serve(VerifyProfile(pstReq), pstRsp, [&] { return OperateTrack(pstReq); });
}

int __tpl__OperateTrackRecord(struct soap *pstSoap, struct _tpl__OperateTrackRecord *pstReq, struct _tpl__OperateTrackRecordResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    return Serve(VerifyProfile(pstReq), pstRsp, [&] { return OperateTrackRecord(pstReq); });
}

// Moves the camera, so it needs the PTZ right on the profile's channel like the other commands.
int __tpl__OperatePTZArea(struct soap *pstSoap, struct _tpl__OperatePTZArea *pstReq, struct _tpl__OperatePTZAreaResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    return Serve(VerifyProfile(pstReq), pstRsp, [&] { return OperatePtzArea(pstReq); });
}

// Tracks cannot be created through this service. The right is still checked first, so a client
// failing that check gets its fault and not the "not supported" one.
int __tpl__CreateTrack(struct soap *pstSoap, struct _tpl__CreateTrack *pstReq, struct _tpl__CreateTrackResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    return Serve(VerifyProfile(pstReq), pstRsp, [&] { return kNotSupported; });
}

// Refused in the same way as CreateTrack, after the same check.
int __tpl__DeleteTrack(struct soap *pstSoap, struct _tpl__DeleteTrack *pstReq, struct _tpl__DeleteTrackResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    return Serve(VerifyProfile(pstReq), pstRsp, [&] { return kNotSupported; });
}

} // extern "C"
