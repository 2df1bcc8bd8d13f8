/*
 * The ONVIF and private-extension device channels: PTZ, lens, auxiliary and
 * I-frame operations of one camera channel as ONVIF client calls on the
 * data of the camera's device object. The private kind adds area zoom,
 * tracks and the private iris path.
 */
#include <cstdio>
#include <cstring>

#include "platform/bp/bp.h"
#include "src/oag/oag_dev_base.h"
#include "src/oag/oag_dev_chl_onvif.h"
#include "src/oag/oag_onvif_kind.h"
#include "src/oag/oag_pub.h"
#include "src/oag/onvif/oag_onvif.h"

namespace {

// Bound for the preset number that indexes aszPresetToken in __Onvif_setPos: numbers 0 to 255 have
// their token copied back, 256 and above do not.
constexpr uint32_t kPresetSlots = 256;

/* The ONVIF kind's data as the channels read them. */
void KindData(OAG_ONVIF_DEV_S *pstOnvif, OAG_ONVIF_CHL_DATA_S *pst)
{
    // Everything here is borrowed: the pointers lead into the device object itself, so they hold
    // only while that object lives, and a client call that writes through pstPtz changes the
    // device's own data. Only u32PtzCfgAvailable is a copy, taken at this moment.
    pst->pszDevCode = pstOnvif->szDevCode;
    pst->pszUser = pstOnvif->szUserName;
    pst->pszPasswd = pstOnvif->szPassword;
    pst->u32PtzCfgAvailable = pstOnvif->stPtz.u32OptionsValid;
    pst->pstPtz = &pstOnvif->stPtz;
    pst->pszImagingUrl = pstOnvif->stService.stImaging.szAddr;
    pst->pszMediaUrl = pstOnvif->stService.stMedia.szAddr;
    pst->pszPlusUrl = pstOnvif->stService.stPlus.szAddr;
    pst->pstImaging = &pstOnvif->stImgRange;
    for (uint32_t i = 0; i < OAG_STREAM_PROFILE_NUM; i++)
        pst->apszProfileToken[i] = pstOnvif->astStream[i].szProfileToken;
    // Stream 0 is the main stream: its video source token serves the imaging calls, and its two
    // addresses are the ones given out for talk.
    pst->pszVideoSourceToken = pstOnvif->astStream[0].szVideoSrcToken;
    pst->pszMainUdpUrl = pstOnvif->astStream[0].szUdpUri;
    pst->pszMainTcpUrl = pstOnvif->astStream[0].szTcpUri;
    pst->pszReplayUrl = pstOnvif->szReplayUrl;
}

/* The device's channel data; false for no device (or a device of no ONVIF kind). */
bool Data(OAG_DEV_S *pstDev, OAG_ONVIF_CHL_DATA_S *pst)
{
    *pst = OAG_ONVIF_CHL_DATA_S{};
    // The cast gives null for a null device as well as for another kind, so no separate null test
    // is needed. The ONVIF kind is tried first; a device that instead implements
    // OAG_ONVIF_CHL_SRC_S fills in the data itself.
    if (auto *pstOnvif = dynamic_cast<OAG_ONVIF_DEV_S *>(pstDev); pstOnvif != nullptr)
        KindData(pstOnvif, pst);
    else if (auto *pstSrc = dynamic_cast<OAG_ONVIF_CHL_SRC_S *>(pstDev); pstSrc != nullptr)
        pstSrc->GetChlData(pst);
    // pstPtz doubles as the "found" mark: *pst was cleared at the top, so it is non-null only if
    // one of the two branches set it. Callers may therefore pass an uninitialised structure, but
    // must not use its pointers after false, except to test them for null.
    return pst->pstPtz != nullptr;
}

} // namespace

// Gives a pointer into the device's data, not a copy: the caller must not free it or keep it
// longer than the device. The result is null for no device or one of no ONVIF kind.
char *OAG_Onvif_GetReplayUrl(OAG_DEV_S *pstDev)
{
    // The result of Data can be ignored, as a failed lookup leaves the cleared structure and so a
    // null address.
    OAG_ONVIF_CHL_DATA_S st = {};
    (void)Data(pstDev, &st);
    return st.pszReplayUrl;
}

// Copies the main stream's address for the transport: 0 picks UDP, any other value TCP. False
// means that there is no address pointer or no room to write to; the output is then untouched.
bool OAG_Onvif_GetTalkUrl(OAG_DEV_S *pstDev, uint32_t u32Transport, char *pszOut, uint32_t u32Len)
{
    OAG_ONVIF_CHL_DATA_S st = {};
    (void)Data(pstDev, &st);
    const char *pszUrl = u32Transport == 0 ? st.pszMainUdpUrl : st.pszMainTcpUrl;
    // Only a missing pointer is refused. An address that is present but empty is copied as an
    // empty string and still answers true.
    if (pszUrl == nullptr || pszOut == nullptr || u32Len == 0)
        return false;
    (void)BP_snprintf(pszOut, u32Len, "%s", pszUrl);
    return true;
}

// Fills the UDP and TCP addresses per stream. For the ONVIF kind pstOut must have room for
// OAG_STREAM_PROFILE_NUM entries, since all of them are written.
bool OAG_Onvif_GetStreamUrls(OAG_DEV_S *pstDev, OAG_STREAM_PROFILE_S *pstOut)
{
    if (pstOut == nullptr)
        return false;
    if (auto *pstOnvif = dynamic_cast<OAG_ONVIF_DEV_S *>(pstDev); pstOnvif != nullptr) {
        for (uint32_t i = 0; i < OAG_STREAM_PROFILE_NUM; i++) {
            (void)BP_snprintf(pstOut[i].szUdpUrl, sizeof(pstOut[i].szUdpUrl), "%s", pstOnvif->astStream[i].szUdpUri);
            (void)BP_snprintf(pstOut[i].szTcpUrl, sizeof(pstOut[i].szTcpUrl), "%s", pstOnvif->astStream[i].szTcpUri);
        }
        return true;
    }
    // Other kinds supply only the main stream's addresses through their channel data, so just
    // entry 0 is written and the caller's further entries keep what they held. Both addresses must
    // be there, otherwise nothing is written.
    OAG_ONVIF_CHL_DATA_S st = {};
    if (!Data(pstDev, &st) || st.pszMainUdpUrl == nullptr || st.pszMainTcpUrl == nullptr)
        return false;
    (void)BP_snprintf(pstOut[0].szUdpUrl, sizeof(pstOut[0].szUdpUrl), "%s", st.pszMainUdpUrl);
    (void)BP_snprintf(pstOut[0].szTcpUrl, sizeof(pstOut[0].szTcpUrl), "%s", st.pszMainTcpUrl);
    return true;
}

namespace {

/* The device and PTZ-configuration tests every PTZ operation makes first;
 * 0 lets it go on. */
uint32_t PtzReady(OAG_DEV_S *pstDev, OAG_ONVIF_CHL_DATA_S *pst)
{
    // The order of the two tests decides the error: BP_E_PARAM when there is no usable device,
    // BP_E_FAILED when the device is there but its PTZ options were not marked valid.
    if (!Data(pstDev, pst))
        return BP_E_PARAM;
    if (pst->u32PtzCfgAvailable == 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Ptz configuration unavailable, DevCode:%s.", pst->pszDevCode);
        return BP_E_FAILED;
    }
    return BP_OK;
}

/* A PTZ operation: fn runs with the device's data once PtzReady passed. */
template <typename Fn>
uint32_t OnPtz(OAG_DEV_S *pstDev, Fn fn)
{
    OAG_ONVIF_CHL_DATA_S st;
    uint32_t u32Ret = PtzReady(pstDev, &st);
    // fn is not called when a test failed; the caller gets the test's error. Otherwise fn's own
    // result is passed on unchanged.
    return u32Ret != BP_OK ? u32Ret : fn(st);
}

// Turns a missing token into an empty string, so that callers can hand it on or read its first
// character without a null test.
const char *VideoSource(const OAG_ONVIF_CHL_DATA_S &st)
{
    return st.pszVideoSourceToken != nullptr ? st.pszVideoSourceToken : "";
}

// Same rule as VideoSource for a stream's profile token. u32Idx is not checked and must be below
// OAG_STREAM_PROFILE_NUM.
const char *ProfileToken(const OAG_ONVIF_CHL_DATA_S &st, uint32_t u32Idx)
{
    return st.apszProfileToken[u32Idx] != nullptr ? st.apszProfileToken[u32Idx] : "";
}

using MovePf = uint32_t (*)(OAG_ONVIF_PTZ_PROFILE_S *, const char *, const char *, uint32_t);

// The client call is a template argument, so each direction becomes a function of its own with the
// plain signature that the channel's table needs. One body then serves all of them.
template <MovePf Move>
uint32_t __Onvif_Move(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t u32Speed, uint32_t u32Stop)
{
    OAG_ONVIF_CHL_DATA_S st;
    uint32_t u32Ret = PtzReady(pstDev, &st);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Any non-zero stop flag ends the movement. The stop call takes no direction or speed, so it
    // is the same whichever direction's entry was called.
    if (u32Stop != 0)
        return OAG_Onvif_PtzMoveStop(st.pstPtz, st.pszUser, st.pszPasswd);
    return Move(st.pstPtz, st.pszUser, st.pszPasswd, u32Speed);
}

/* The diagonals move at the pan speed. */
template <MovePf Move>
uint32_t __Onvif_Move2(OAG_CHL_S *pstChl, OAG_DEV_S *pstDev, uint32_t u32Pan, uint32_t, uint32_t u32Stop)
{
    // Passes on only the pan speed; the argument after it is dropped. With a pan speed of 5 and 9
    // after it, the client is asked to move at 5.
    return __Onvif_Move<Move>(pstChl, pstDev, u32Pan, u32Stop);
}

uint32_t __Onvif_zoom(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t u32Speed, uint32_t u32Dir, uint32_t u32Stop)
{
    OAG_ONVIF_CHL_DATA_S st;
    uint32_t u32Ret = PtzReady(pstDev, &st);
    if (u32Ret != BP_OK)
        return u32Ret;
    if (u32Stop != 0)
        return OAG_Onvif_PtzMoveStop(st.pstPtz, st.pszUser, st.pszPasswd);
    // Direction 1 zooms in and every other value zooms out. The stop flag was dealt with above, so
    // the direction is not looked at for a stop.
    return (u32Dir == 1 ? OAG_Onvif_PtzZoomIn : OAG_Onvif_PtzZoomOut)(st.pstPtz, st.pszUser, st.pszPasswd, u32Speed);
}

// Shared by the standard and the private focus entry, which differ only in the tests they make
// before it. It makes no tests itself: st must come from a successful Data or PtzReady. The
// direction goes to the client unchanged, unlike the iris direction.
uint32_t FocusCall(const OAG_ONVIF_CHL_DATA_S &st, uint32_t u32Dir, uint32_t u32Stop)
{
    if (u32Stop != 0)
        return OAG_Onvif_Imaging_Stop(st.pszImagingUrl, st.pstImaging, VideoSource(st), st.pszUser, st.pszPasswd);
    return OAG_Onvif_Imaging_Move(st.pszImagingUrl, st.pstImaging, VideoSource(st), st.pszUser, st.pszPasswd, u32Dir);
}

// Focus goes through the imaging service, yet it still makes the PTZ tests first, so it is refused
// with BP_E_FAILED while the PTZ configuration is unavailable. The argument before the direction
// is not used.
uint32_t __Onvif_focus(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t, uint32_t u32Dir, uint32_t u32Stop)
{
    OAG_ONVIF_CHL_DATA_S st;
    uint32_t u32Ret = PtzReady(pstDev, &st);
    return u32Ret != BP_OK ? u32Ret : FocusCall(st, u32Dir, u32Stop);
}

/* Direction 0 opens the iris (the client's 1). */
uint32_t IrisOpen(uint32_t u32Dir) { return u32Dir == 0 ? 1 : 0; }

/* The iris needs no PTZ configuration: it is an imaging operation. */
uint32_t __Onvif_iris(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t, uint32_t u32Dir, uint32_t u32Stop)
{
    OAG_ONVIF_CHL_DATA_S st;
    if (!Data(pstDev, &st))
        return BP_E_PARAM;
    // An iris command sets a value and does not start a movement, so there is nothing to end: a
    // stop is answered with success and no call to the camera. Only the value 1 counts as stop
    // here.
    if (u32Stop == 1)
        return BP_OK;
    return OAG_Onvif_Imaging_SetIris(st.pszImagingUrl, VideoSource(st), st.pszUser, st.pszPasswd, IrisOpen(u32Dir),
                                     st.pstImaging);
}

// Sends one auxiliary command by name. The last argument is an "off" flag: 1 switches off, any
// other value switches on. For kWiper, 0 gives "tt:Wiper|On" and 1 gives "tt:Wiper|Off".
template <const char *Name>
uint32_t __Onvif_Aux(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t, uint32_t u32Off)
{
    OAG_ONVIF_CHL_DATA_S st;
    uint32_t u32Ret = PtzReady(pstDev, &st);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Ample for the names below: the longest command, "tt:SnowRemoving|Off", takes 20 bytes with
    // its terminator.
    char szCmd[128];
    (void)BP_snprintf(szCmd, sizeof(szCmd), "tt:%s|%s", Name, u32Off == 1 ? "Off" : "On");
    return OAG_Onvif_SendAuxiliaryCommand(st.pstPtz, st.pszUser, st.pszPasswd, szCmd);
}
// The names are arrays and not literals at the point of use because a string literal cannot be a
// template argument. Their text is sent to the camera as part of the command, so it must match the
// command names the camera knows.
constexpr char kWiper[] = "Wiper";
constexpr char kLamp[] = "Lamp";
constexpr char kHeater[] = "Heater";
constexpr char kIRLamp[] = "IRLamp";
constexpr char kSnow[] = "SnowRemoving";

// A general stop for pan, tilt and zoom movement; it makes the same client call as the move and
// zoom entries do when their stop flag is set.
uint32_t __Onvif_stop(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t)
{
    OAG_ONVIF_CHL_DATA_S st;
    uint32_t u32Ret = PtzReady(pstDev, &st);
    return u32Ret != BP_OK ? u32Ret : OAG_Onvif_PtzMoveStop(st.pstPtz, st.pszUser, st.pszPasswd);
}

/* Preset record: u32 preset number, then the preset's 32-byte token. */
uint32_t __Onvif_setPos(OAG_CHL_S *, OAG_DEV_S *pstDev, void *pvRec)
{
    OAG_ONVIF_CHL_DATA_S st;
    uint32_t u32Ret = PtzReady(pstDev, &st);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Tested after PtzReady, so a missing device or PTZ configuration is reported ahead of a
    // missing record.
    if (pvRec == nullptr)
        return BP_E_PARAM;
    uint32_t u32Preset = 0;
    // The record arrives as an untyped pointer; copying the bytes avoids relying on its alignment.
    memcpy(&u32Preset, pvRec, sizeof(u32Preset));
    // The client call must come before the copy below, which reads the token from the slot of this
    // preset in the device's PTZ data.
    u32Ret = OAG_Onvif_SetPreset(st.pszUser, st.pszPasswd, u32Preset, st.pstPtz);
    // Writes the token back into the caller's record just behind the number, so the record must be
    // writable and have room for both. After a failure, or for a number of 256 or more, the token
    // part stays as the caller left it while the client's result is still returned.
    if (u32Ret == BP_OK && u32Preset < kPresetSlots)
        memcpy(static_cast<uint8_t *>(pvRec) + sizeof(u32Preset), st.pstPtz->aszPresetToken[u32Preset],
               sizeof(st.pstPtz->aszPresetToken[u32Preset]));
    return u32Ret;
}

// Removes by preset number. The client also gets the device's PTZ data, in which the tokens are
// kept by that number.
uint32_t __Onvif_clearPos(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t u32Preset)
{
    return OnPtz(pstDev, [&](const OAG_ONVIF_CHL_DATA_S &st) {
        return OAG_Onvif_RemovePreset(st.pszUser, st.pszPasswd, u32Preset, st.pstPtz);
    });
}

uint32_t __Onvif_gotoPos(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t u32Preset)
{
    return OnPtz(pstDev, [&](const OAG_ONVIF_CHL_DATA_S &st) {
        return OAG_Onvif_GotoPreset(st.pstPtz, st.pszUser, st.pszPasswd, u32Preset);
    });
}

/* Cruise record: number, point count, 16 points of four words; word 1 of a
 * point stays 0 in the copy. More than 16 points do not fit: refused. */
uint32_t __Onvif_cruiseSet(OAG_CHL_S *, OAG_DEV_S *pstDev, void *pvRec)
{
    OAG_ONVIF_CHL_DATA_S st;
    uint32_t u32Ret = PtzReady(pstDev, &st);
    if (u32Ret != BP_OK)
        return u32Ret;
    if (pvRec == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_PTZ_CRUISE_S stIn;
    // Reads the full fixed size whatever the point count says, so the caller's record must be a
    // complete OAG_ONVIF_PTZ_CRUISE_S even for a tour of two points.
    memcpy(&stIn, pvRec, sizeof(stIn));
    // The count comes from the caller and bounds the loop below, so it must be tested before it:
    // 16 points pass, 17 are refused before anything is sent to the camera.
    if (stIn.u32PointNum > sizeof(stIn.astPoint) / sizeof(stIn.astPoint[0])) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Too many cruise points:%u, DevCode:%s.", stIn.u32PointNum, st.pszDevCode);
        return BP_E_PARAM;
    }
    // Cleared first, so that the points beyond the count and the word that is not copied reach the
    // client as 0 and not as whatever the caller's record held.
    OAG_ONVIF_PTZ_CRUISE_S stCopy = {};
    stCopy.u32TourSlot = stIn.u32TourSlot;
    stCopy.u32PointNum = stIn.u32PointNum;
    for (uint32_t i = 0; i < stIn.u32PointNum; i++) {
        stCopy.astPoint[i].u32PresetSlot = stIn.astPoint[i].u32PresetSlot;
        stCopy.astPoint[i].u32StayMs = stIn.astPoint[i].u32StayMs;
        stCopy.astPoint[i].u32Speed = stIn.astPoint[i].u32Speed;
    }
    return OAG_Onvif_SetPresetTour(st.pszUser, st.pszPasswd, &stCopy, st.pstPtz);
}

uint32_t __Onvif_cruiseDel(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t u32No)
{
    return OnPtz(pstDev, [&](const OAG_ONVIF_CHL_DATA_S &st) {
        return OAG_Onvif_RemovePresetTour(st.pszUser, st.pszPasswd, u32No, st.pstPtz);
    });
}

uint32_t __Onvif_runCruise(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t u32No)
{
    return OnPtz(pstDev, [&](const OAG_ONVIF_CHL_DATA_S &st) {
        return OAG_Onvif_StartPresetTour(st.pstPtz, st.pszUser, st.pszPasswd, u32No);
    });
}

uint32_t __Onvif_stopCruise(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t u32No)
{
    return OnPtz(pstDev, [&](const OAG_ONVIF_CHL_DATA_S &st) {
        return OAG_Onvif_StopPresetTour(st.pstPtz, st.pszUser, st.pszPasswd, u32No);
    });
}

/* I-frame request: stream type (2 sub, 3 third, else main), all-streams flag.
 * bAnyOk: the private kind answers 0 for all streams whatever happened. */
uint32_t SyncPoint(OAG_DEV_S *pstDev, void *pvReq, bool bAllAlwaysOk)
{
    OAG_ONVIF_CHL_DATA_S st;
    // Only the device itself is required, not the PTZ configuration: an I-frame request goes to
    // the media service and works for a camera without PTZ.
    if (!Data(pstDev, &st) || pvReq == nullptr)
        return BP_E_PARAM;
    OAG_IFRAME_REQ_S stReq;
    memcpy(&stReq, pvReq, sizeof(stReq));
    const char *pszUrl = st.pszMediaUrl != nullptr ? st.pszMediaUrl : "";
    // All streams are asked in turn and a failure does not end the loop, so one refusing stream
    // does not keep the others from getting their I-frame.
    if (stReq.u32AllStreams == 1) {
        uint32_t u32Ret = BP_OK;
        bool bOne = false;
        for (uint32_t i = 0; i < OAG_STREAM_PROFILE_NUM; i++) {
            u32Ret = OAG_Onvif_Media_SetSynchronizationPoint(pszUrl, ProfileToken(st, i), st.pszUser, st.pszPasswd);
            if (u32Ret != BP_OK)
                OAG_LOG(BP_LOG_DETAIL, u32Ret, "Failed to SetSynchronizationPoint of stream index %d by media url:%s.",
                        static_cast<int>(i), pszUrl);
            bOne |= u32Ret == BP_OK;
        }
        // One success is enough for the request to count as done. With results fail, success, fail
        // the answer is BP_OK; if every stream fails, the standard kind returns the error of the
        // last one.
        if (bOne || bAllAlwaysOk)
            return BP_OK;
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to SetSynchronizationPoint by media url:%s.", u32Ret, pszUrl);
        return u32Ret;
    }
    // Maps the stream type to the index of the profile: 2 gives 1, 3 gives 2, and everything else,
    // 0 and 1 included, gives 0, the main stream.
    uint32_t u32Idx = stReq.u32StreamType == 2 ? 1 : (stReq.u32StreamType == 3 ? 2 : 0);
    uint32_t u32Ret = OAG_Onvif_Media_SetSynchronizationPoint(pszUrl, ProfileToken(st, u32Idx), st.pszUser,
                                                              st.pszPasswd);
    // For a single stream the flag changes only the wording of the log; both kinds return the
    // client's real result.
    if (u32Ret != BP_OK && bAllAlwaysOk)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to SetSynchronizationPoint by media url:%s.", pszUrl);
    else if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to SetSynchronizationPoint by media url:%s.", u32Ret, pszUrl);
    return u32Ret;
}

uint32_t __Onvif_synChlIFrame(OAG_CHL_S *, OAG_DEV_S *pstDev, void *pvReq) { return SyncPoint(pstDev, pvReq, false); }
uint32_t __Priv_synChlIFrame(OAG_CHL_S *, OAG_DEV_S *pstDev, void *pvReq) { return SyncPoint(pstDev, pvReq, true); }

/* ---- Private extension ---- */

bool HasImaging(const OAG_ONVIF_CHL_DATA_S &st)
{
    // Reading the first character of the token needs no null test, as VideoSource never returns
    // null; the address can be null and is tested before it is read.
    return VideoSource(st)[0] != '\0' && st.pszImagingUrl != nullptr && st.pszImagingUrl[0] != '\0';
}

uint32_t __Priv_focus(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t, uint32_t u32Dir, uint32_t u32Stop)
{
    OAG_ONVIF_CHL_DATA_S st;
    uint32_t u32Ret = PtzReady(pstDev, &st);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Beyond the standard focus, the private kind refuses without a call to the camera when either
    // the video source token or the imaging address is empty. The two cases share one log text,
    // which names only the token.
    if (!HasImaging(st)) {
        if (u32Stop != 0)
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The szVideoSourceToken is NULL, no way can stop imaging.");
        else
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The szVideoSourceToken is NULL, no way can move imaging.");
        return BP_E_GENERAL;
    }
    return FocusCall(st, u32Dir, u32Stop);
}

/* The iris control kind of the camera's settings picks the path: 2 the
 * standard imaging service, 16 the private one. */
uint32_t __Priv_iris(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t, uint32_t u32Dir, uint32_t u32Stop)
{
    OAG_ONVIF_CHL_DATA_S st;
    if (!Data(pstDev, &st))
        return BP_E_PARAM;
    if (u32Stop == 1)
        return BP_OK;
    // The settings are read from the camera on each iris command, so a change of its exposure mode
    // takes effect at once, at the price of one more request before the command itself.
    OAG_IMAGE_ADVANCED_S stAdv = {};
    uint32_t u32Ret = OAG_Onvif_Imaging_GetSettings(st.pszImagingUrl, st.pszPlusUrl, VideoSource(st), st.pszUser,
                                                    st.pszPasswd, st.pstImaging, nullptr, &stAdv);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get image info, error code:%u.", u32Ret);
        // Whatever went wrong in reading the settings, the caller sees BP_E_GENERAL; the client's
        // own code is found only in the log.
        return BP_E_GENERAL;
    }
    if (stAdv.u32ExpMode == OAG_IMAGE_EXP_MANUAL)
        return OAG_Onvif_Imaging_SetIris(st.pszImagingUrl, VideoSource(st), st.pszUser, st.pszPasswd,
                                         IrisOpen(u32Dir), st.pstImaging);
    if (stAdv.u32ExpMode == OAG_IMAGE_EXP_PLUS4)
        return OAG_Onvif_Imaging_SetIrisPlus(st.pszPlusUrl, VideoSource(st), st.pszUser, st.pszPasswd,
                                             IrisOpen(u32Dir), st.pstImaging);
    // In any other exposure mode no iris command is sent, and the caller still gets success.
    return BP_OK;
}

/* Area record: centre x, centre y, box width, box height, window width and
 * height (u16 each). */
template <uint32_t ZoomOut, uint32_t Locate>
uint32_t __Priv_Area(OAG_CHL_S *, OAG_DEV_S *pstDev, void *pvRec)
{
    OAG_ONVIF_CHL_DATA_S st;
    uint32_t u32Ret = PtzReady(pstDev, &st);
    if (u32Ret != BP_OK)
        return u32Ret;
    if (pvRec == nullptr)
        return BP_E_PARAM;
    // Copied from the untyped record, which must hold a complete OAG_ONVIF_PTZ_AREA_S. The values
    // are passed on without a range test; the two template arguments alone tell the client which
    // area operation is meant.
    OAG_ONVIF_PTZ_AREA_S stArea;
    memcpy(&stArea, pvRec, sizeof(stArea));
    return OAG_Onvif_OperatePtzArea(st.pstPtz, st.pszUser, st.pszPasswd, ZoomOut, Locate, &stArea);
}

// Cmd is the client's track command: the table below uses 1 for starting and 2 for stopping a
// track. The call takes the private service's address along with the PTZ data.
template <uint32_t Cmd>
uint32_t __Priv_Track(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t u32No)
{
    return OnPtz(pstDev, [&](const OAG_ONVIF_CHL_DATA_S &st) {
        return OAG_Onvif_OperateTrack(st.pszPlusUrl, st.pstPtz, Cmd, st.pszUser, st.pszPasswd, u32No);
    });
}

/* Recording a track starts from a still head. */
uint32_t __Priv_startTrackRecord(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t u32No)
{
    OAG_ONVIF_CHL_DATA_S st;
    uint32_t u32Ret = PtzReady(pstDev, &st);
    if (u32Ret != BP_OK)
        return u32Ret;
    u32Ret = OAG_Onvif_PtzMoveStop(st.pstPtz, st.pszUser, st.pszPasswd);
    // If the head cannot be stopped, recording is not started and the stop's error is returned.
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to stop dev[%s]'s PTZ operation, err is [%u].", st.pszDevCode, u32Ret);
        return u32Ret;
    }
    return OAG_Onvif_TrackRecord(st.pszPlusUrl, st.pstPtz, 1, st.pszUser, st.pszPasswd, u32No);
}

uint32_t __Priv_stopTrackRecord(OAG_CHL_S *, OAG_DEV_S *pstDev, uint32_t u32No)
{
    return OnPtz(pstDev, [&](const OAG_ONVIF_CHL_DATA_S &st) {
        // The 2 ends the recording that __Priv_startTrackRecord began with 1. No movement stop is
        // sent here.
        return OAG_Onvif_TrackRecord(st.pszPlusUrl, st.pstPtz, 2, st.pszUser, st.pszPasswd, u32No);
    });
}

// Builds the function table shared by both kinds. Null means the channel could not be created;
// otherwise the caller receives a new channel on each call.
OAG_CHL_S *NewOnvifChl()
{
    OAG_CHL_S *pst = OAG_CHL_New<OAG_CHL_S>();
    if (pst == nullptr)
        return nullptr;
    /* stubs first: combined moves, zoom areas and tracks stay stubs here */
    OAG_CHL_FillDataStubs(pst);
    // Clearing and destroying use the common device-channel functions, and the private kind keeps
    // these two entries as well.
    pst->_clearChl = OAG_CHL_DevClear;
    pst->_destroyChl = OAG_CHL_DevDestroy;
    pst->_up = __Onvif_Move<OAG_Onvif_PtzMoveUp>;
    pst->_down = __Onvif_Move<OAG_Onvif_PtzMoveDown>;
    pst->_right = __Onvif_Move<OAG_Onvif_PtzMoveRight>;
    pst->_left = __Onvif_Move<OAG_Onvif_PtzMoveLeft>;
    pst->_upleft = __Onvif_Move2<OAG_Onvif_PtzMoveUpLeft>;
    pst->_downleft = __Onvif_Move2<OAG_Onvif_PtzMoveDownLeft>;
    pst->_upright = __Onvif_Move2<OAG_Onvif_PtzMoveUpRight>;
    pst->_downright = __Onvif_Move2<OAG_Onvif_PtzMoveDownRight>;
    pst->_zoom = __Onvif_zoom;
    pst->_focus = __Onvif_focus;
    pst->_iris = __Onvif_iris;
    pst->_brush = __Onvif_Aux<kWiper>;
    pst->_light = __Onvif_Aux<kLamp>;
    pst->_heat = __Onvif_Aux<kHeater>;
    pst->_infrared = __Onvif_Aux<kIRLamp>;
    pst->_snowRemoval = __Onvif_Aux<kSnow>;
    pst->_stop = __Onvif_stop;
    pst->_setPos = __Onvif_setPos;
    pst->_clearPos = __Onvif_clearPos;
    pst->_gotoPos = __Onvif_gotoPos;
    pst->_cruiseSet = __Onvif_cruiseSet;
    pst->_cruiseDel = __Onvif_cruiseDel;
    pst->_runCruise = __Onvif_runCruise;
    pst->_stopCruise = __Onvif_stopCruise;
    pst->_synChlIFrame = __Onvif_synChlIFrame;
    return pst;
}

} // namespace

OAG_CHL_S *Chl_CreatDevOnvifChl() { return NewOnvifChl(); }

// Starts from the complete ONVIF table and replaces entries in it, so moves, zoom, presets,
// cruises and auxiliary commands are the same functions in both kinds. A change to one of those
// affects both.
OAG_CHL_S *Chl_CreatDevPrivateChl()
{
    OAG_CHL_S *pst = NewOnvifChl();
    if (pst == nullptr)
        return nullptr;
    pst->_focus = __Priv_focus;
    pst->_iris = __Priv_iris;
    // The arguments are zoom-out and locate: 0,0 enlarges the area, 1,0 shrinks it, and 1,1 is the
    // locate operation, which has the zoom-out flag set too.
    pst->_zoomAmplify = __Priv_Area<0, 0>;
    pst->_zoomNarrow = __Priv_Area<1, 0>;
    pst->_zoomLocation = __Priv_Area<1, 1>;
    pst->_startTrack = __Priv_Track<1>;
    pst->_stopTrack = __Priv_Track<2>;
    pst->_startTrackRecord = __Priv_startTrackRecord;
    pst->_stopTrackRecord = __Priv_stopTrackRecord;
    pst->_synChlIFrame = __Priv_synChlIFrame;
    return pst;
}
