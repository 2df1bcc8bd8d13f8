/*
 * The private-extension camera kind (access type 2): the ONVIF kind's data
 * and most of its slots, plus the extension service: full-day plans, the
 * disconnect store and UPnP off pushed at every open, motion metadata,
 * camera tracks, and plan switches with the detection settings.
 *
 * Private services record as this kind reads it: flag A tracks offered,
 * flag B privacy masks, flag C a PTZ guard position.
 */
#include <cstring>

#include "platform/bp/bp.h"
#include "src/frame/core_net.h"
#include "src/oag/oag_onvif_kind.h"
#include "src/oag/oag_pub.h"

namespace {

/* Full-day plans of every kind the camera arms itself (step 6). */
void SetFullPlans(OAG_ONVIF_DEV_S *pst)
{
    // Type 3 is left out of this list; digital inputs get their plans one by one in the loop
    // below. A refused plan is only logged, so one unsupported type stops neither the other types
    // nor the open.
    for (uint32_t u32Type : {0u, 1u, 2u, 4u, 5u, 6u, 7u, 8u, 9u}) {
        if (OAG_Onvif_Plus_SetFullPlan(OAG_Onvif_PlusAddr(pst), OAG_Onvif_Token0(pst), pst->szUserName, pst->szPassword,
                                       u32Type, 0, 1) != BP_OK)
            OAG_LOG(BP_LOG_DETAIL, BP_E_FAILED, "Failed to set full alarm plan, type=%d.", static_cast<int>(u32Type));
    }
    // Input numbers start at 1, hence the inclusive bound. __Priv_OpenDev limits the count before
    // it calls this function.
    for (uint32_t i = 1; i <= pst->u32AlarmInNum; i++) {
        if (OAG_Onvif_Plus_SetFullPlan(OAG_Onvif_PlusAddr(pst), OAG_Onvif_Token0(pst), pst->szUserName, pst->szPassword,
                                       OAG_PLUS_PLAN_INPUT, i, 1) != BP_OK)
            OAG_LOG(BP_LOG_DETAIL, BP_E_FAILED, "Failed to set full input alarm plan.");
    }
}

/* A camera that offers tracks keeps at least one (step 12). */
void EnsureTrack(OAG_ONVIF_DEV_S *pst)
{
    // Tracks need both the PTZ address and the extension service. Without either, the function
    // returns with the PTZ state unchanged.
    if (pst->stService.stPtz.szAddr[0] == '\0' || pst->stService.stPlus.u32Present == 0 ||
        OAG_Onvif_PlusAddr(pst)[0] == '\0')
        return;
    (void)BP_snprintf(pst->stPtz.szPtzAddr, sizeof(pst->stPtz.szPtzAddr), "%s", pst->stService.stPtz.szAddr);
    // Flag A is taken as the first answer. Only when it is 0 is the camera asked for its track
    // options, with the same stPtz passed along for the reply.
    pst->stPtz.u32TrackSupported = pst->stPlusCap.u32FlagA;
    uint32_t u32Ret = BP_OK;
    if (pst->stPtz.u32TrackSupported == 0) {
        u32Ret = OAG_Onvif_GetTrackOptions(OAG_Onvif_PlusAddr(pst), pst->szUserName, pst->szPassword, &pst->stPtz);
        if (u32Ret != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "OAG_Onvif_GetTrackOptions get track capability failed, err is:%u.", u32Ret);
    }
    // Only the value 1 counts as support. Any other value after a successful query resets the
    // track count and ends here, so no track is created on such a camera.
    if (u32Ret == BP_OK && pst->stPtz.u32TrackSupported != 1) {
        pst->stPtz.u8TrackNum = 0;
        return;
    }
    if (u32Ret == BP_OK) {
        // A failed read is handled like an empty list: in both cases one track is created.
        if (OAG_Onvif_GetTracks(OAG_Onvif_PlusAddr(pst), pst->szUserName, pst->szPassword, &pst->stPtz) != BP_OK ||
            pst->stPtz.u8TrackNum == 0) {
            u32Ret = OAG_Onvif_CreateTrack(OAG_Onvif_PlusAddr(pst), pst->szUserName, pst->szPassword, &pst->stPtz);
            if (u32Ret != BP_OK)
                OAG_LOG(BP_LOG_ERROR, u32Ret, "OAG_Onvif_CreateTrack failed, err is:%u.", u32Ret);
        }
    }
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_NOTICE, u32Ret, "Get szDevCode[%s]'s IPC exist tracks num failed.", pst->szDevCode);
}

// Opens the camera in steps that build on each other: device info, capabilities, stream addresses,
// then settings pushed to the camera and finally PTZ, relays and snapshots. Only device info,
// capabilities, stream addresses and the profile token can fail the open. The other steps log or
// ignore an error and go on, so a camera without some extension calls still opens.
uint32_t __Priv_OpenDev(OAG_DEV_S *pstDev, OAG_DEV_OPEN_PARAM_S *pstOpen)
{
    if (pstDev == nullptr || pstOpen == nullptr || pstOpen->pstParam == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    const char *pszUser = pst->szUserName;
    const char *pszPwd = pst->szPassword;
    // This first request also serves as the login check: with a wrong address or refused
    // credentials nothing further is tried.
    uint32_t u32Ret = OAG_Onvif_GetDeviceInfo(pst->szServiceUrl, pszUser, pszPwd, &pst->stDevInfo);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_DETAIL, u32Ret, "Failed to Login device:%s.", pst->szAddress);
        return u32Ret;
    }
    // Fills stService, whose media, PTZ and device I/O addresses the later steps and slots send
    // their requests to, so it has to come before them.
    u32Ret = OAG_Onvif_GetCapabilities(pst->szServiceUrl, pszUser, pszPwd, &pst->u32AlarmInNum, &pst->u32RelayNum,
                                       &pst->stService, &pst->stPlusCap);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get services:%s.", pst->szServiceUrl);
        return u32Ret;
    }
    // The count drives the loop in SetFullPlans and is limited to the same bound that guards the
    // per-input alarm flags of the kind.
    pst->u32AlarmInNum = std::min<uint32_t>(pst->u32AlarmInNum, OAG_ONVIF_ALARM_IN_MAX);
    if (OAG_Onvif_Plus_GetServices(OAG_Onvif_PlusAddr(pst), pszUser, pszPwd, &pst->stPlusCap) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to get plus services:%s.", OAG_Onvif_PlusAddr(pst));
    // The flag is only ever raised here; a value other than 1 leaves u32PlusFlag as it was.
    if (pst->stPlusCap.u32FlagB == 1)
        pst->stService.u32PlusFlag = 1;
    // Clears what an earlier open left, so that no old token or address survives in a profile that
    // the camera no longer reports.
    memset(pst->astStream, 0, sizeof(pst->astStream));
    OAG_ONVIF_PTZ_CFG_REF_S stPtzRef = {};
    char szToken[64] = {};
    uint8_t u8ChlNum = 0;
    // The stream records, the profile token in szToken and the PTZ reference are used by the steps
    // below, and slots such as __Priv_SetAlarmInput read astStream[0] later. That is why a failure
    // here ends the open.
    u32Ret = OAG_Onvif_GetRtspUri(pst->stService.stMedia.szAddr, &stPtzRef, pszUser, pszPwd, pst->u8IpcChlIndex,
                                  &u8ChlNum, szToken, pst->astStream, &pst->u32StreamWord);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get rtsp uri by media url:%s.", pst->stService.stMedia.szAddr);
        return u32Ret;
    }
    pst->u8IpcChlNum = u8ChlNum;
    // The channel count goes back to the caller through pstOpen as well as into the kind's data.
    pstOpen->u8ChlNum = u8ChlNum;
    int32_t s32EncCap = 0;
    u32Ret =
        OAG_Onvif_Plus_GetVideoEncoderOptions(OAG_Onvif_PlusAddr(pst), pszUser, pszPwd, pst->astStream, &s32EncCap);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to Get Video Encoder Options, URL:%s.", u32Ret,
                OAG_Onvif_PlusAddr(pst));
    pst->astStream[0].u32H265Offered = UINT32_MAX;
    if (OAG_Onvif_Plus_GetVideoEncoder(OAG_Onvif_PlusAddr(pst), pst->stService.stMedia.szAddr, pszUser, pszPwd,
                                       pst->astStream, &pst->stEventStream) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to plus video encode param:%s.", OAG_Onvif_PlusAddr(pst));
    if (OAG_Onvif_GetMacInfo(pst->szServiceUrl, pszUser, pszPwd, pst->szAddress, pst->szMac) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to get mac info, url=%s", pst->szServiceUrl);
    SetFullPlans(pst);
    pst->u32Opened = 1;
    char szLocal[64] = {};
    // The local address on the route to the camera is remembered in szLocalAddr, because
    // __Priv_SetDisconnectStore later compares against it. When it cannot be found, the disconnect
    // store is not configured at this open.
    if (CORE_GetLocalSockAddr(pst->szAddress, szLocal) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to get local address by ipc addr:%s.", pst->szAddress);
    } else {
        (void)BP_snprintf(pst->szLocalAddr, sizeof(pst->szLocalAddr), "%s", szLocal);
        if (OAG_Onvif_Plus_SetDisconnectStore(OAG_Onvif_PlusAddr(pst), pszUser, pszPwd,
                                              pst->astStream[0].szVideoSrcToken, pst->szLocalAddr,
                                              pst->astStream[0].szVideoEncToken) != BP_OK)
            OAG_LOG(BP_LOG_DETAIL, BP_E_FAILED, "Failed to SetDisconnectStore, url:%s", OAG_Onvif_PlusAddr(pst));
    }
    if (OAG_Onvif_Plus_EnableUPNP(OAG_Onvif_PlusAddr(pst), pszUser, pszPwd, 0) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to set enable upnp, url=%s", OAG_Onvif_PlusAddr(pst));
    (void)OAG_Onvif_Plus_EnableMotionsMetadata(OAG_Onvif_PlusAddr(pst), szToken, pszUser, pszPwd, 1);
    // stPtz receives the profile token before EnsureTrack and the PTZ steps hand stPtz to their
    // requests.
    u32Ret = OAG_Onvif_SetProfileToken(szToken, &pst->stPtz);
    if (u32Ret != BP_OK)
        return u32Ret;
    EnsureTrack(pst);
    // Reset at each open; it becomes 1 again only if the presets are really read below.
    pst->u32PresetsRead = 0;
    if (pst->stService.stPtz.u32Present != 0) {
        (void)OAG_Onvif_GetPtzConfigurations(pst->stService.stPtz.szAddr, pszUser, pszPwd, &stPtzRef);
        // Node, configuration and presets are read only if the options call succeeds and also
        // marks its result valid.
        if (OAG_Onvif_GetPtzConfigurationOptions(pst->stService.stPtz.szAddr, pszUser, pszPwd, &stPtzRef,
                                                 &pst->stPtz) == BP_OK &&
            pst->stPtz.u32OptionsValid != 0) {
            (void)OAG_Onvif_GetNode(pst->stService.stPtz.szAddr, pszUser, pszPwd, &stPtzRef, &pst->stPtz);
            (void)OAG_Onvif_GetPtzConfiguration(pst->stService.stPtz.szAddr, pszUser, pszPwd, stPtzRef.szPtzCfgToken,
                                                &pst->stPtz);
            // Set before the preset read, which is given the same stPtz.
            pst->stPtz.u32ChlNum = pstOpen->u32ChlIndex;
            pst->u32PresetsRead =
                OAG_PTZ_GetPresetsForOnvif(pst->stService.stPtz.szAddr, pszUser, pszPwd, &pst->stPtz) == BP_OK ? 1 : 0;
            if (pst->u32PresetsRead == 0)
                OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to get ptz Presets, url:%s.", pst->stService.stPtz.szAddr);
        }
    } else {
        OAG_LOG(BP_LOG_NOTICE, BP_OK, "The device don't supported PTZ operation, by ptz url:%s.",
                pst->stService.stPtz.szAddr);
    }
    // The reply goes into a local record and is stored only on success, so a failed read keeps the
    // relay list of an earlier open.
    OAG_ONVIF_RELAY_OUTPUTS_S stRelay = {};
    u32Ret = OAG_Onvif_Devicemgmt_GetRelayOutputs(pst->szServiceUrl, pszUser, pszPwd, &stRelay);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to get replay outputs, url:%s.", u32Ret, pst->szServiceUrl);
    } else {
        // Applied to the local copy with the camera's channel count and index, so pst->stRelay
        // only receives the adjusted list.
        OAG_Onvif_RelayOutput2MultiChl(pst->u8IpcChlNum, pst->u8IpcChlIndex, &stRelay);
        pst->stRelay = stRelay;
    }
    // Every profile is tried; a missing snapshot address is logged and does not change the result
    // of the open.
    for (uint8_t i = 0; i < OAG_STREAM_PROFILE_NUM; i++) {
        if (OAG_Onvif_Media_GetSnapshotUri(pst->stService.stMedia.szAddr, pszUser, pszPwd, 0, i, pst->astStream) !=
            BP_OK)
            OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to get snapshot uri, by media url:%s.",
                    pst->stService.stMedia.szAddr);
    }
    return BP_OK;
}

// Replaces the reboot slot of the ONVIF kind with a log line; no request is sent to the camera.
void __Priv_RebootIpc(OAG_DEV_S *pstDev, int32_t, void *)
{
    OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to Reboot IPC, private ipc not support, device: %s.", pstDev->szDevCode);
}

uint32_t __Priv_ActAlarmOut(OAG_DEV_S *pstDev, int32_t lIndex, void *pvArg)
{
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    // lIndex is used directly as an index into astOutput, so only the first two relays can be
    // switched.
    if (lIndex != 0 && lIndex != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input ChlIndex[%ld].", static_cast<long>(lIndex));
        return BP_E_PARAM;
    }
    // The argument is one byte holding the wanted state; without an argument the state is 0.
    uint8_t u8State = pvArg != nullptr ? *static_cast<const uint8_t *>(pvArg) : 0;
    if (OAG_Onvif_SetRelayOutputState(pst->szServiceUrl, pst->stService.stDeviceIO.szAddr, pst->szUserName,
                                      pst->szPassword, pst->stRelay.astOutput[lIndex].szToken, u8State) != BP_OK)
        return OAG_E_SET_FAIL;
    return BP_OK;
}

/* Argument {old local address char[64], new local address char[40]}. */
uint32_t __Priv_SetDisconnectStore(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    if (pvArg == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    const char *pszOld = static_cast<const char *>(pvArg);
    // The new address starts right behind the 64 bytes of the old one. The copy below takes at
    // most 39 of its 40 characters, so it never reads past the field.
    const char *pszNew = pszOld + 64;
    // A camera that was not using the old address has nothing to change and reports success.
    if (strncmp(pszOld, pst->szLocalAddr, sizeof(pst->szLocalAddr)) != 0)
        return BP_OK;
    (void)BP_snprintf(pst->szLocalAddr, sizeof(pst->szLocalAddr), "%.*s", 39, pszNew);
    uint32_t u32Ret = OAG_Onvif_Plus_SetDisconnectStore(OAG_Onvif_PlusAddr(pst), pst->szUserName, pst->szPassword,
                                                        pst->astStream[0].szVideoSrcToken, pst->szLocalAddr,
                                                        pst->astStream[0].szVideoEncToken);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_DETAIL, u32Ret, "Failed to SetDisconnectStore, url:%s", OAG_Onvif_PlusAddr(pst));
    return u32Ret;
}

} // namespace

// Starts from a complete ONVIF device and overwrites single slots, so a slot not set here or in
// the fill functions keeps its ONVIF behaviour. The base must therefore be created first; later
// assignments win over earlier ones.
OAG_DEV_S *Dev_CreatPrivateDev()
{
    OAG_DEV_S *pstDev = Dev_CreatOnvifDev();
    if (pstDev == nullptr)
        return nullptr;
    pstDev->_OpenDev = __Priv_OpenDev;
    OAG_Priv_FillImageSlots(pstDev);
    pstDev->_RebootIpc = __Priv_RebootIpc;
    pstDev->_GetFirstChlNo = OAG_DEV_FirstChlZero;
    pstDev->_CreatePreset = OAG_DEV_CfgNotOffered;
    pstDev->_CreateCruise = OAG_DEV_CfgNotOffered;
    pstDev->_ActAlarmOut = __Priv_ActAlarmOut;
    pstDev->_SetDisconnectStore = __Priv_SetDisconnectStore;
    OAG_Priv_FillExtSlots(pstDev);
    OAG_Priv_FillPlanSlots(pstDev);
    return pstDev;
}
