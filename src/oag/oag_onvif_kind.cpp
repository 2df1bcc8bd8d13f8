/*
 * The ONVIF camera kind: its creator fills the device object's slots with
 * operations that drive the camera through the ONVIF client, and keeps
 * what the open sequence learned in the kind data.
 */
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/bp/bp.h"
#include "platform/bp/bp_reach.h"
#include "platform/cfg/cfg.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_onvif_kind.h"
#include "src/conf/conf_main.h"
#include "src/oag/oag_mgr_alarm.h"
#include "src/oag/oag_pub.h"
#include "src/ptz/ptz_cfg.h"
#include "src/frame/core_res.h"
#include "platform/drv/drv.h"

namespace {

// The pointer leads into the slot itself, so it lives as long as the kind data and shows new text
// once the capabilities are read again. Presence is not checked here; callers test u32Present
// where it matters.
const char *Addr(const OAG_ONVIF_ADDR_SLOT_S &st) { return st.szAddr; }

/* The topic row of the camera, copied into the kind data (step 2). */
void CopyAlarmRow(OAG_ONVIF_DEV_S *pst, const void *pvTable)
{
    // The match uses the manufacturer and model in stDevInfo, so the device information has to be
    // read first.
    const OAG_ONVIF_ALARM_CFG_S *pstRow =
        OAG_CFG_FindAlarmRow(static_cast<const OAG_ONVIF_ALARM_CFG_S *>(pvTable), OAG_ALARM_CFG_ROWS,
                             pst->stDevInfo.szManufacturer, pst->stDevInfo.szModel);
    // The row is copied by value, so the table need not outlive the call. Without a match the
    // configuration is zeroed, which also drops a row left from an earlier open.
    pst->stAlarmCfg = pstRow != nullptr ? *pstRow : OAG_ONVIF_ALARM_CFG_S{};
}

/* PTZ steps of the open (step 10): each failure only logged. */
void OpenPtz(OAG_ONVIF_DEV_S *pst, OAG_ONVIF_PTZ_CFG_REF_S *pstRef, uint32_t u32ChlNo)
{
    const char *pszPtz = Addr(pst->stService.stPtz);
    // On a multi-channel device the general PTZ reference is replaced by the tokens of this
    // channel's first stream, so the calls below address this channel's PTZ. OAG_Onvif_GetRtspUri
    // must therefore have filled astStream.
    if (pst->u8IpcChlNum > 1) {
        (void)BP_snprintf(pstRef->szPtzCfgToken, sizeof(pstRef->szPtzCfgToken), "%s", pst->astStream[0].szPtzCfgToken);
        (void)BP_snprintf(pstRef->szPtzNodeToken, sizeof(pstRef->szPtzNodeToken), "%s",
                          pst->astStream[0].szPtzNodeToken);
    }
    uint32_t u32Ret = OAG_Onvif_GetPtzConfigurationOptions(pszPtz, pst->szUserName, pst->szPassword, pstRef, &pst->stPtz);
    // Without valid options the remaining PTZ steps are skipped. The same flag later decides
    // whether presets and cruises can be created and whether PTZ is reported in the basic
    // information.
    if (u32Ret != BP_OK || pst->stPtz.u32OptionsValid == 0) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get ptz configuration options, by ptz url:%s.", pszPtz);
        return;
    }
    u32Ret = OAG_Onvif_GetNode(pszPtz, pst->szUserName, pst->szPassword, pstRef, &pst->stPtz);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get ptz node, url:%s.", pszPtz);
    u32Ret = OAG_Onvif_GetPtzConfiguration(pszPtz, pst->szUserName, pst->szPassword, pstRef->szPtzCfgToken, &pst->stPtz);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get ptz configuration, url:%s.", pszPtz);
    pst->stPtz.u32ChlNum = u32ChlNo;
    u32Ret = OAG_PTZ_GetPresetsForOnvif(pszPtz, pst->szUserName, pst->szPassword, &pst->stPtz);
    // Kept apart from u32OptionsValid, because the options can be valid while the preset read
    // failed. OAG_Onvif_BasicIo publishes the preset tokens only when both hold.
    pst->u32PresetsRead = u32Ret == BP_OK ? 1 : 0;
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get ptz Presets, node:%s.", pst->stPtz.szNodeToken);
    OAG_ONVIF_PTZ_TOUR_LIST_S stTours = {};
    u32Ret = OAG_Onvif_GetPresetTours(pszPtz, pst->stPtz.szProfileToken, pst->szUserName, pst->szPassword, &stTours);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get preset tours, url:%s.", pszPtz);
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get cuises token, url:%s.", pszPtz);
    } else {
        // The count is stored as the camera reports it, but at most four tokens are copied. With 6
        // tours u16TourNum is 6 and only entries 0 to 3 are filled, so a reader of aszTourToken
        // needs its own limit.
        pst->stPtz.u16TourNum = stTours.u16TourNum;
        for (uint32_t i = 0; i < stTours.u16TourNum && i < 4; i++)
            (void)BP_snprintf(pst->stPtz.aszTourToken[i], sizeof(pst->stPtz.aszTourToken[i]), "%s",
                              stTours.astTour[i].szToken);
    }
    /* A new tour takes the slot after the cruises the recorder keeps for
     * this channel. */
    char szDevCode[32];
    (void)BP_snprintf(szDevCode, sizeof(szDevCode), "IPC%u", u32ChlNo);
    // The code built above has the form this function parses: it skips three characters and reads
    // the number, so "IPC7" stands for channel 7.
    if (OAG_Onvif_GetCruiseNumOnNVR(szDevCode, &pst->stPtz.u16NextTourSlot) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Get szDevCode[%s]'s NVR exist num failed.", szDevCode);
        // If the stored cruises cannot be read, numbering starts at slot 0 and the open goes on.
        pst->stPtz.u16NextTourSlot = 0;
    }
}

/* Relay outputs (step 8): read, narrowed to the camera channel, switched
 * inactive. */
void OpenRelays(OAG_ONVIF_DEV_S *pst)
{
    // Read into a local first, so a failed read leaves the relay data of an earlier open in place.
    OAG_ONVIF_RELAY_OUTPUTS_S stRelay = {};
    uint32_t u32Ret = OAG_Onvif_Devicemgmt_GetRelayOutputs(Addr(pst->stService.stDevice), pst->szUserName,
                                                           pst->szPassword, &stRelay);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get replay outputs, url:%s.", Addr(pst->stService.stDevice));
        return;
    }
    // Narrowing comes before the copy into the kind data. Later users of stRelay then find this
    // channel's own output at index 0, and the loop below does not switch outputs of other
    // channels.
    OAG_Onvif_RelayOutput2MultiChl(pst->u8IpcChlNum, pst->u8IpcChlIndex, &stRelay);
    pst->stRelay = stRelay;
    // At most two outputs are driven, whatever the camera reports. One that cannot be switched is
    // logged and the next is still tried.
    for (uint32_t i = 0; i < stRelay.u16Num && i < 2; i++) {
        if (OAG_Onvif_SetRelayOutputState(Addr(pst->stService.stDevice), Addr(pst->stService.stDeviceIO),
                                          pst->szUserName, pst->szPassword, stRelay.astOutput[i].szToken, 0) != BP_OK)
            OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to set Relay Output[%u] state.", i);
    }
}

// Runs the open sequence, in which later steps use what earlier ones stored. Device information,
// capabilities, stream URIs and the profile token are required, and a failure there ends the open
// with that error. MAC, relays, PTZ and snapshot URIs are optional. Nothing is undone on an early
// return, so the kind data can be partly refreshed.
uint32_t __Onvif_OpenDev(OAG_DEV_S *pstDev, OAG_DEV_OPEN_PARAM_S *pstOpen)
{
    if (pstDev == nullptr || pstOpen == nullptr || pstOpen->pstParam == nullptr || pstOpen->pvAlarmCfg == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    const char *pszUser = pst->szUserName;
    const char *pszPwd = pst->szPassword;
    // Comes first because the alarm row is chosen by the manufacturer and model it returns.
    uint32_t u32Ret = OAG_Onvif_GetDeviceInfo(pst->szServiceUrl, pszUser, pszPwd, &pst->stDevInfo);
    if (u32Ret != BP_OK)
        return u32Ret;
    CopyAlarmRow(pst, pstOpen->pvAlarmCfg);
    u32Ret = OAG_Onvif_GetMacInfo(pst->szServiceUrl, pszUser, pszPwd, pst->szAddress, pst->szMac);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get mac info, url=%s", pst->szServiceUrl);
    // Supplies the service addresses that every later step uses, so the open cannot go on without
    // it.
    u32Ret = OAG_Onvif_GetCapabilities(pst->szServiceUrl, pszUser, pszPwd, &pst->u32AlarmInNum, &pst->u32RelayNum,
                                       &pst->stService, &pst->stPlusCap);
    if (u32Ret != BP_OK)
        return u32Ret;
    // The camera's own count is not bounded. The limit keeps the fallback loop in
    // __Onvif_GetDevBasicInfo, which runs to this number, inside its local array.
    pst->u32AlarmInNum = std::min<uint32_t>(pst->u32AlarmInNum, OAG_ONVIF_ALARM_IN_MAX);
    pst->u32RelayNum = std::min<uint32_t>(pst->u32RelayNum, 2);
    // Stays all zero if the camera has no PTZ service or the read below gives nothing; the stream
    // read gets it in either case.
    OAG_ONVIF_PTZ_CFG_REF_S stPtzRef = {};
    if (pst->stService.stPtz.u32Present != 0)
        (void)OAG_Onvif_GetPtzConfigurations(Addr(pst->stService.stPtz), pszUser, pszPwd, &stPtzRef);
    // Cleared so that a reopen which finds fewer streams does not keep old URIs or valid flags
    // from the previous one.
    memset(pst->astStream, 0, sizeof(pst->astStream));
    char szToken[64] = {};
    uint8_t u8ChlNum = 0;
    // u8IpcChlIndex selects the camera channel whose streams are read, and u8ChlNum brings back
    // how many channels the device has.
    u32Ret = OAG_Onvif_GetRtspUri(Addr(pst->stService.stMedia), &stPtzRef, pszUser, pszPwd, pst->u8IpcChlIndex,
                                  &u8ChlNum, szToken, pst->astStream, &pst->u32StreamWord);
    OAG_LOG(BP_LOG_DETAIL, u32Ret, "Dev main url:%s, sub url:%s.", pst->astStream[0].szUdpUri, pst->astStream[1].szUdpUri);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Has to be set before OpenRelays and OpenPtz, since both use the channel count to decide
    // whether to narrow the data to one channel.
    pst->u8IpcChlNum = u8ChlNum;
    pstOpen->u8ChlNum = u8ChlNum;
    OpenRelays(pst);
    // Comes before OpenPtz, which works on the same stPtz and uses its profile token to ask for
    // the preset tours.
    u32Ret = OAG_Onvif_SetProfileToken(szToken, &pst->stPtz);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Reset here because OpenPtz may be skipped or may return before the preset read, and a flag
    // from an earlier open would then remain.
    pst->u32PresetsRead = 0;
    if (pst->stService.stPtz.u32Present != 0)
        OpenPtz(pst, &stPtzRef, pstOpen->u32ChlIndex);
    else
        OAG_LOG(BP_LOG_NOTICE, BP_OK, "The device don't supported PTZ operation, by ptz url:%s.",
                Addr(pst->stService.stPtz));
    // A failure here is harmless to the open: __Onvif_GetSnapshot asks again when a stream's URI
    // is empty.
    for (uint8_t i = 0; i < OAG_STREAM_PROFILE_NUM; i++) {
        if (OAG_Onvif_Media_GetSnapshotUri(Addr(pst->stService.stMedia), pszUser, pszPwd, 0, i, pst->astStream) != BP_OK)
            OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to get snapshot uri, by media url:%s.",
                    Addr(pst->stService.stMedia));
    }
    // Set only after the required steps have succeeded. For a camera with u8PnpFlag set, this flag
    // alone is the answer of __Onvif_IsConnected.
    pst->u32Opened = 1;
    return BP_OK;
}

// Closes the channels only. The alarm subscription is not touched here; Dev_DestroyOnvifDev ends
// it.
uint32_t __Onvif_CloseDev(OAG_DEV_S *pstDev)
{
    if (pstDev->pstChlVec == nullptr)
        return BP_E_PARAM;
    OAG_DEV_CloseChannels(pstDev);
    return BP_OK;
}

// The result is a truth value, not a BP code: 0 means not connected. With u8PnpFlag set no probe
// is sent and the opened flag decides; otherwise the address is probed.
uint32_t __Onvif_IsConnected(OAG_DEV_S *pstDev)
{
    if (pstDev->u8PnpFlag != 0)
        return pstDev->u32Opened;
    uint32_t u32Reach = 0;
    // A probe that could not be carried out counts as not connected.
    if (BP_IsNetDevConnected(pstDev->szAddress, 2, 1, 500, &u32Reach) != BP_OK)
        return 0;
    return u32Reach;
}

// The value 1 turns alarms on and returns the client's result. A null argument or another value
// turns them off, which always gives BP_OK.
uint32_t __Onvif_SetAlarm(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    if (pvArg != nullptr && *static_cast<const uint32_t *>(pvArg) == 1) {
        uint32_t u32Ret = OAG_Onvif_SetAlarm(OAG_Onvif_Kind(pstDev));
        // Both branches log the same failure and differ only in the text; the result is the same.
        if (u32Ret != BP_OK && OAG_Onvif_Kind(pstDev)->u8AccessType == OAG_LINEIN_PRIVATE)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set alarm.");
        else if (u32Ret != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Set Alarm Fail.");
        return u32Ret;
    }
    OAG_Onvif_UnsetAlarm(OAG_Onvif_Kind(pstDev));
    return BP_OK;
}

uint32_t __Onvif_ResetAlarm(OAG_DEV_S *pstDev, int32_t lArg, void *pvArg)
{
    // Refused before anything is undone, so a null argument leaves the present alarm setup as it
    // was.
    if (pvArg == nullptr)
        return BP_E_PARAM;
    // The old setup is removed first and then built again according to pvArg. If setting it fails,
    // that is logged inside and BP_OK is still returned, so the camera can be left without alarms.
    OAG_Onvif_UnsetAlarm(OAG_Onvif_Kind(pstDev));
    (void)__Onvif_SetAlarm(pstDev, lArg, pvArg);
    return BP_OK;
}

// Serves as the common body for setting the time. A null argument or the value 0 means there is
// nothing to do and returns BP_OK without contacting the camera; u32Force is handed on to the
// client.
uint32_t SetTime(OAG_DEV_S *pstDev, void *pvArg, uint32_t u32Force)
{
    if (pvArg == nullptr || *static_cast<const uint32_t *>(pvArg) == 0)
        return BP_OK;
    OAG_DST_CFG_S stDst = {}; /* the same 12 bytes as the DST setting */
    // The recorder's DST setting goes out together with the time, so if it cannot be read the
    // camera's clock is left alone.
    if (Cfg_Get(CFG_DST_CMD, &stDst) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_DST_READ, "Failed to get DST info");
        return OAG_E_DST_READ;
    }
    uint32_t u32Ret = OAG_Onvif_SetDateAndTime(pstDev->szServiceUrl, pstDev->szUserName, pstDev->szPassword,
                                               &OAG_Onvif_Kind(pstDev)->stDevInfo, &stDst, u32Force);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "OAG_Onvif_SetDateAndTime fail, url is %s.", pstDev->szServiceUrl);
    return u32Ret;
}
// Fills both the _SetDateAndTime and the _SetDst slot, so a change of either sends time and DST
// together, unforced.
uint32_t __Onvif_SetDateAndTime(OAG_DEV_S *pstDev, int32_t, void *pvArg) { return SetTime(pstDev, pvArg, 0); }

// Forgets every standing alarm and its time, so that __Onvif_GetAlarmInfo reports none until new
// events arrive. Both take mtxKind, so a query sees the state before or after the clearing, not a
// half-cleared one.
void __Onvif_ClearAlarmControl(OAG_DEV_S *pstDev, int32_t, void *)
{
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    std::lock_guard<std::mutex> lock(pst->mtxKind);
    // In this list the arrays decay to pointers, so sizeof cannot give their length. An array
    // added here must have OAG_ONVIF_CHL_MAX entries.
    for (auto *pa : {pst->au32VideoLossActive, pst->au32TamperActive, pst->au32AudioActive, pst->au32LineActive,
                     pst->au32FieldActive, pst->au32FaceActive, pst->au32MotionActive, pst->au32MotionTime,
                     pst->au32LineTime, pst->au32FieldTime, pst->au32FaceTime})
        memset(pa, 0, sizeof(uint32_t) * OAG_ONVIF_CHL_MAX);
    // The alarm inputs have a different length, so they are cleared by their own size outside the
    // loop.
    memset(pst->au32AlarmInActive, 0, sizeof(pst->au32AlarmInActive));
    memset(pst->au32AlarmInStart, 0, sizeof(pst->au32AlarmInStart));
}

// Keeps the slot filled so that a caller can use it without a check; the request is only logged
// and the camera is not contacted.
void __Onvif_RebootIpc(OAG_DEV_S *pstDev, int32_t, void *)
{
    OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to Reboot IPC, onvif ipc not support, device: %s.", pstDev->szDevCode);
}

uint32_t __Onvif_UnInitDev(OAG_DEV_S *) { return BP_OK; }

/* Basic information: device information, streams and PTZ flag, then the
 * alarm inputs through the device I/O service; failures of the optional
 * reads only logged. */
uint32_t __Onvif_GetDevBasicInfo(OAG_DEV_S *pstDev, int32_t, void *pvOut)
{
    auto *pstOut = static_cast<OAG_DEV_PARAM_S *>(pvOut);
    if (pstOut == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    OAG_Onvif_BasicCamInfo(pst, pstOut);
    OAG_ONVIF_DIGITAL_INPUT_S astIn[OAG_ONVIF_ALARM_IN_MAX] = {};
    uint16_t u16In = 0;
    uint32_t u32Ret = OAG_Onvif_DeviceIO_GetDigitalInputs(Addr(pst->stService.stDeviceIO), pst->szUserName,
                                                          pst->szPassword, astIn, &u16In);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_DETAIL, u32Ret, "[err:%lu]Get alarm Input Info Failed", static_cast<unsigned long>(u32Ret));
        // When the read fails, the number from the capabilities is used and tokens are made up.
        // With channel index 3 and two inputs they are "Alarm_Input_3_0" and "Alarm_Input_3_1".
        u16In = static_cast<uint16_t>(pst->u32AlarmInNum);
        for (uint32_t i = 0; i < u16In; i++)
            (void)BP_snprintf(astIn[i].szToken, sizeof(astIn[i].szToken), "Alarm_Input_%u_%u", pstOut->u32ChlIndex, i);
    }
    // All entries are rewritten, not just the first u16In, so inputs from an earlier read do not
    // survive. Both flags start at 1, and OAG_Onvif_BasicIo passes them on as type and enable.
    for (uint32_t i = 0; i < OAG_ONVIF_ALARM_IN_MAX; i++) {
        pst->astAlarmIn[i] = {};
        memcpy(pst->astAlarmIn[i].szToken, astIn[i].szToken, sizeof(astIn[i].szToken));
        pst->astAlarmIn[i].u8Flag1 = 1;
        pst->astAlarmIn[i].u8Flag2 = 1;
    }
    // The inner call moves this channel's input to index 0 and returns the count to report, so it
    // has to run after astAlarmIn is filled and before OAG_Onvif_BasicIo reads it.
    OAG_Onvif_BasicIo(pst, OAG_Onvif_KeepChannelInput(pst, u16In), pstOut);
    OAG_Onvif_BasicOsd(pst, pstOut);
    OAG_Onvif_BasicImage(pst, pstOut);
    return BP_OK;
}

// Picks the alarm row again from the table in pvArg, using the manufacturer and model kept from
// the open. An alarm setup already running is not restarted here.
uint32_t __Onvif_SetAlarmInfo(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    if (pvArg == nullptr)
        return BP_E_PARAM;
    CopyAlarmRow(OAG_Onvif_Kind(pstDev), pvArg);
    return BP_OK;
}

/* The camera manager asks whether an alarm of a kind stands (get code 34):
 * {input number from 1, kind}; the answer alone tells it. */
uint32_t __Onvif_GetAlarmInfo(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    auto *pstReq = static_cast<const OAG_ALARM_STATE_REQ_S *>(pvArg);
    if (pstReq == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    std::lock_guard<std::mutex> lock(pst->mtxKind);
    const uint32_t *pu32 = nullptr;
    // The limit follows the array chosen below, because alarm inputs have a table length of their
    // own. A new kind with another length has to set it too.
    uint32_t u32Max = OAG_ONVIF_CHL_MAX;
    switch (pstReq->u32AlarmType) {
    case 1: pu32 = pst->au32MotionActive; break;
    case 2: pu32 = pst->au32VideoLossActive; break;
    case 3: pu32 = pst->au32TamperActive; break;
    case 4: pu32 = pst->au32AlarmInActive; u32Max = OAG_ONVIF_ALARM_IN_MAX; break;
    default: return OAG_E_ALARM_KIND;
    }
    // Input numbers start at 1, and 0 is taken as the first input: 0 and 1 both give index 0, and
    // 3 gives index 2. An index past the table is answered as not active rather than as a bad
    // parameter.
    uint32_t u32Idx = pstReq->u32Input == 0 ? 0 : pstReq->u32Input - 1;
    return u32Idx < u32Max && pu32[u32Idx] == 1 ? BP_OK : OAG_E_ALARM_NOT_ACTIVE;
}

uint32_t __Onvif_ActAlarmOut(OAG_DEV_S *pstDev, int32_t lIndex, void *pvArg)
{
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    // The index counts from 1 and is used as lIndex - 1 below, so this test also keeps the access
    // inside the two relay entries.
    if (lIndex != 1 && lIndex != 2) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input ChlIndex[%ld].", static_cast<long>(lIndex));
        return BP_E_PARAM;
    }
    // A missing argument means state 0, the same value the open uses to make the outputs inactive.
    uint8_t u8State = pvArg != nullptr ? *static_cast<const uint8_t *>(pvArg) : 0;
    if (OAG_Onvif_SetRelayOutputState(Addr(pst->stService.stDevice), Addr(pst->stService.stDeviceIO), pst->szUserName,
                                      pst->szPassword, pst->stRelay.astOutput[lIndex - 1].szToken, u8State) != BP_OK)
        return OAG_E_SET_FAIL;
    return BP_OK;
}

// Needs the PTZ options read at open; without them the camera is not asked. pvOut has to point to
// a uint8_t, whereas the cruise counterpart expects a uint16_t.
uint32_t __Onvif_CreatePreset(OAG_DEV_S *pstDev, int32_t, void *pvOut)
{
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    if (pst->stPtz.u32OptionsValid == 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Ptz configuration unavailable, DevCode:%s.", pst->szDevCode);
        return BP_E_FAILED;
    }
    return OAG_Onvif_CreatePreset(Addr(pst->stService.stPtz), pst->szUserName, pst->szPassword, &pst->stPtz,
                                  static_cast<uint8_t *>(pvOut));
}

uint32_t __Onvif_CreateCruise(OAG_DEV_S *pstDev, int32_t, void *pvOut)
{
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    // The same condition as for presets: if the options were not valid at open, no tour is
    // requested and pvOut stays untouched.
    if (pst->stPtz.u32OptionsValid == 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Ptz configuration unavailable, DevCode:%s.", pst->szDevCode);
        return BP_E_FAILED;
    }
    return OAG_Onvif_CreatePresetTour(Addr(pst->stService.stPtz), pst->szUserName, pst->szPassword, &pst->stPtz,
                                      static_cast<uint16_t *>(pvOut));
}

// Downloads a picture of one stream to a local file and returns its path. lStream counts from 1,
// and pszOut must have room for 256 characters, because the size is not passed in.
uint32_t __Onvif_GetSnapshot(OAG_DEV_S *pstDev, const char *, int32_t lStream, char *pszOut)
{
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    if (lStream < 1 || lStream > OAG_STREAM_PROFILE_NUM || pszOut == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input StreamIndex[%u].", static_cast<unsigned>(lStream));
        return BP_E_PARAM;
    }
    OAG_ONVIF_STREAM_INFO_S &st = pst->astStream[lStream - 1];
    // A URI that the camera declares invalid after a connect or a reboot is fetched anew for each
    // picture; others are reused once known. The new URI lands in the same astStream entry, so st
    // sees it without being set again.
    if (st.szSnapUri[0] == '\0' || st.u32SnapInvalidAfterConnect != 0 || st.u32SnapInvalidAfterReboot != 0) {
        if (OAG_Onvif_Media_GetSnapshotUri(Addr(pst->stService.stMedia), pst->szUserName, pst->szPassword, 0,
                                           static_cast<uint8_t>(lStream - 1), pst->astStream) != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, OAG_E_SNAP_URI, "Failed to Get StreamIndex[%u]'s Snapshot Uri.",
                    static_cast<unsigned>(lStream));
            return OAG_E_SNAP_URI;
        }
    }
    char szPath[256] = {};
    uint32_t u32Ret = OAG_PUB_CreatFilePath(static_cast<uint32_t>(lStream), sizeof(szPath), szPath);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to creat file path.");
        return u32Ret;
    }
    if (OAG_PUB_DownLoadDataWithUri(st.szSnapUri, szPath) != BP_OK) {
        // Removes whatever the failed download may have left at the path, since the caller never
        // learns that path.
        OAG_PUB_DeleteFileByPath(szPath);
        OAG_LOG(BP_LOG_ERROR, OAG_E_SNAP_DOWNLOAD, "Failed to Get Snapshot with Uri:%s.", st.szSnapUri);
        return OAG_E_SNAP_DOWNLOAD;
    }
    (void)BP_snprintf(pszOut, 256, "%s", OAG_PUB_SnapOwnPath(szPath).c_str());
    return BP_OK;
}

uint32_t __Onvif_GetRecordFiles(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    auto *pstReq = static_cast<OAG_RECORD_REQ_S *>(pvArg);
    if (pstReq == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    // Only the begin and end times come from the request; the other fields of the query are fixed.
    const OAG_ONVIF_EVENT_QUERY_S stQuery = {pstReq->stQuery.u32Begin, pstReq->stQuery.u32End, 0, 60, 0, 0, 0, 0};
    return OAG_Onvif_SearchRecords(pst, Addr(pst->stService.stSearch), Addr(pst->stService.stReplay), stQuery,
                                   pstReq);
}

uint32_t __Onvif_SetMovDetect(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    // For a camera without motion support the setting is dropped and reported as done. The read
    // below has no such test and always asks the camera.
    if (pst->u32MotionSupported == 0)
        return BP_OK;
    return OAG_Onvif_Analytics_SetMotionDetect(Addr(pst->stService.stAnalytics), pst->szUserName, pst->szPassword,
                                               pst->astStream[0].szAnalyticsToken,
                                               static_cast<const OAG_MOV_DETECT_S *>(pvArg));
}

uint32_t __Onvif_GetMovDetect(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    // Motion and tamper settings are addressed through the analytics token of the first stream, so
    // they depend on astStream having been filled at open.
    return OAG_Onvif_Analytics_GetMotionDetect(Addr(pst->stService.stAnalytics), pst->szUserName, pst->szPassword,
                                               pst->astStream[0].szAnalyticsToken,
                                               static_cast<OAG_MOV_DETECT_S *>(pvArg));
}

uint32_t __Onvif_SetTamperProof(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    return OAG_Onvif_Analytics_SetTamperProof(Addr(pst->stService.stAnalytics), pst->szUserName, pst->szPassword,
                                              pst->astStream[0].szAnalyticsToken,
                                              static_cast<const OAG_TAMPER_PROOF_S *>(pvArg));
}

uint32_t __Onvif_GetTamperProof(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    return OAG_Onvif_Analytics_GetTamperProof(Addr(pst->stService.stAnalytics), pst->szUserName, pst->szPassword,
                                              pst->astStream[0].szAnalyticsToken,
                                              static_cast<OAG_TAMPER_PROOF_S *>(pvArg));
}

uint32_t __Onvif_SetPrivacyMask(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    // Masks go through the additional service. If the camera lacks it, the request is ignored with
    // BP_OK, so the caller sees no error.
    if (pst->stService.u32PlusFlag == 0) {
        OAG_LOG(BP_LOG_NOTICE, BP_OK, "The device is not support privacyMask, IP is %s.", pst->szAddress);
        return BP_OK;
    }
    return OAG_Onvif_Mask_SetPrivacyMasksInfo(Addr(pst->stService.stPlus), pst->szUserName, pst->szPassword,
                                              pst->astStream[0].szVideoSrcCfgToken,
                                              static_cast<const OAG_PRIVACY_MASK_S *>(pvArg));
}

uint32_t __Onvif_GetPrivacyMask(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    // BP_OK is returned here with pvArg left unchanged, so a caller should initialise the
    // structure before the call.
    if (pst->stService.u32PlusFlag == 0) {
        OAG_LOG(BP_LOG_NOTICE, BP_OK, "The device is not support privacyMask, IP is %s.", pst->szAddress);
        return BP_OK;
    }
    return OAG_Onvif_Mask_GetPrivacyMasksInfo(Addr(pst->stService.stPlus), pst->szUserName, pst->szPassword,
                                              pst->astStream[0].szVideoSrcCfgToken,
                                              static_cast<OAG_PRIVACY_MASK_S *>(pvArg));
}

uint32_t __Onvif_SetIpcFactoryDefault(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    const uint32_t u32Ret = OAG_Onvif_Devicemgmt_Set_Ipc_Factory_Default(
        pstDev->szServiceUrl, pstDev->szUserName, pstDev->szPassword, static_cast<const uint32_t *>(pvArg));
    // The error is returned in any case; only its logging depends on the access type.
    if (u32Ret != BP_OK && OAG_Onvif_Kind(pstDev)->u8AccessType == OAG_LINEIN_PRIVATE)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to set IPC factory default.", u32Ret);
    return u32Ret;
}

// Fills the slots in three groups: two sets that share a common handler and then the operations
// written for this kind. The image and capability fillers run afterwards in Dev_CreatOnvifDev, so
// a slot they also set takes their value.
void FillOnvifSlots(OAG_ONVIF_DEV_S *pst)
{
    for (OAG_DEV_CFG_PF *pp : {&pst->_SetDevBasicInfo, &pst->_SetAlarmInput, &pst->_SetStreamMode, &pst->_UpgradeIpc,
                               &pst->_UpgradeIpcStat, &pst->_ModifyDevBasicConf, &pst->_SetSgcDevIp,
                               &pst->_SetConnectParam, &pst->_SetDevCamInfo, &pst->_GetConnectParam})
        *pp = OAG_DEV_CfgZero;
    for (OAG_DEV_CFG_PF *pp :
         {&pst->_SetDevIpCfg, &pst->_SetDevImageTemplate, &pst->_GetDevImageTemplate, &pst->_SetDefaultImage,
          &pst->_GetAudioDetect, &pst->_SetAudioDetect, &pst->_SetDisconnectStore, &pst->_GetSmartBasicInfo,
          &pst->_SetSmartBasicInfo, &pst->_GetLineCrossDetect, &pst->_SetLineCrossDetect, &pst->_GetFieldDetect,
          &pst->_SetFieldDetect, &pst->_GetFaceDetect, &pst->_SetFaceDetect, &pst->_GetPeopleCount,
          &pst->_SetPeopleCount})
        *pp = OAG_DEV_CfgNotOffered;
    pst->_OpenDev = __Onvif_OpenDev;
    pst->_CloseDev = __Onvif_CloseDev;
    pst->_IsConnected = __Onvif_IsConnected;
    pst->_SetAlarm = __Onvif_SetAlarm;
    pst->_SetDateAndTime = __Onvif_SetDateAndTime;
    // The same function as the time slot, as the time and the DST rule are sent in one request.
    pst->_SetDst = __Onvif_SetDateAndTime;
    pst->_ResetAlarm = __Onvif_ResetAlarm;
    pst->_ClearAlarmControl = __Onvif_ClearAlarmControl;
    pst->_RebootIpc = __Onvif_RebootIpc;
    pst->_UnInitDev = __Onvif_UnInitDev;
    pst->_GetFirstChlNo = OAG_DEV_FirstChlOne;
    pst->_GetDevBasicInfo = __Onvif_GetDevBasicInfo;
    pst->_SetAlarmInfo = __Onvif_SetAlarmInfo;
    pst->_SetMovDetect = __Onvif_SetMovDetect;
    pst->_GetMovDetect = __Onvif_GetMovDetect;
    pst->_SetTamperProof = __Onvif_SetTamperProof;
    pst->_GetTamperProof = __Onvif_GetTamperProof;
    pst->_SetPrivacyMask = __Onvif_SetPrivacyMask;
    pst->_GetPrivacyMask = __Onvif_GetPrivacyMask;
    pst->_SetIpcFactoryDefault = __Onvif_SetIpcFactoryDefault;
    pst->_GetAlarmInfo = __Onvif_GetAlarmInfo;
    pst->_CreatePreset = __Onvif_CreatePreset;
    pst->_CreateCruise = __Onvif_CreateCruise;
    pst->_ActAlarmOut = __Onvif_ActAlarmOut;
    pst->_GetSnapshot = __Onvif_GetSnapshot;
    pst->_GetRecordFiles = __Onvif_GetRecordFiles;
    pst->_SetAlarmOutput = OAG_Onvif_SetAlarmOutputSlot;
}

} // namespace

// Counts the enabled cruises that the recorder stores for the channel in the code. The first three
// characters are skipped without being compared, and a shorter code or one without a number there
// gives BP_E_PARAM.
uint32_t OAG_Onvif_GetCruiseNumOnNVR(const char *pszDevCode, uint16_t *pu16Num)
{
    unsigned int uChl = 0;
    if (pszDevCode == nullptr || pu16Num == nullptr || strlen(pszDevCode) <= 3 ||
        sscanf(pszDevCode + 3, "%u", &uChl) != 1)
        return BP_E_PARAM;
    CFG_CRUISE_S stRec{};
    // The camera number is shifted by DEV_GET_ACHANN_NUM(): if that returns 4, "IPC7" is looked up
    // as channel 11.
    CORE_GetChlResCode(DEV_GET_ACHANN_NUM() + uChl, &stRec.stResCode);
    const uint32_t u32Ret = Cfg_Get(CFG_CRUISE_QUERYCMD, &stRec);
    // A channel without a record is the normal case before the first cruise, so it counts as zero
    // cruises and not as an error.
    if (u32Ret == CFG_E_NOREC) { /* no cruise ever stored */
        *pu16Num = 0;
        return BP_OK;
    }
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get fail: CFG_CRUISE_QUERYCMD, channel=%u.", uChl);
        return u32Ret;
    }
    uint16_t u16Num = 0;
    // Disabled entries do not count: with three stored and one of them disabled the result is 2.
    // The second bound keeps the loop inside astCruise if the stored number is too large.
    for (uint32_t i = 0; i < stRec.u32Num && i < PTZ_CRUISE_SLOTS; i++)
        u16Num = static_cast<uint16_t>(u16Num + (stRec.astCruise[i].u32Enable == 1 ? 1 : 0));
    *pu16Num = u16Num;
    return BP_OK;
}

void OAG_Onvif_CopyProfile(const OAG_ONVIF_DEV_S *pst, const OAG_ONVIF_STREAM_INFO_S &stIn,
                           OAG_STREAM_PROFILE_S *pstOut)
{
    // Has to come first because it resets the whole output, and a quality level set earlier would
    // be lost.
    OAG_Onvif_StreamToProfile(stIn, pstOut);
    const uint16_t au16Range[2] = {pst->u16QualityMin, pst->u16QualityMax};
    uint32_t u32Level = 0;
    // The converter rejects only null pointers, which cannot occur here; u32Level would stay 0 in
    // that case.
    if (OAG_Onvif_ConverVideoQuality(stIn.fQuality, au16Range, &u32Level) != BP_OK)
        OAG_LOG(BP_LOG_DETAIL, BP_E_PARAM, "Failed to conver video quality.");
    pstOut->u32QualityLevel = u32Level;
}

// Fills names, streams and the audio and PTZ flags from what the open stored, without asking the
// camera. A manufacturer of "NONE" is shown as "-".
void OAG_Onvif_BasicCamInfo(OAG_ONVIF_DEV_S *pst, OAG_DEV_PARAM_S *pstOut)
{
    (void)BP_snprintf(pstOut->szManufacturer, sizeof(pstOut->szManufacturer), "%s",
                      strcmp(pst->stDevInfo.szManufacturer, "NONE") == 0 ? "-" : pst->stDevInfo.szManufacturer);
    (void)BP_snprintf(pstOut->szModel, sizeof(pstOut->szModel), "%s", pst->stDevInfo.szModel);
    (void)BP_snprintf(pstOut->szFirmware, sizeof(pstOut->szFirmware), "%s", pst->stDevInfo.szFirmwareVersion);
    // Marks every output profile invalid first, so the ones not copied below cannot pass as valid.
    for (OAG_STREAM_PROFILE_S &st : pstOut->astProfile)
        st.u32Valid = 0;
    uint32_t u32Num = 0;
    for (const auto &st : pst->astStream)
        u32Num += st.u32Valid == 1 ? 1 : 0;
    pstOut->u32StreamNum = u32Num;
    // Valid streams are counted, and then that many are copied from the start. This relies on the
    // valid entries lying together from index 0.
    for (uint32_t i = 0; i < u32Num; i++)
        OAG_Onvif_CopyProfile(pst, pst->astStream[i], &pstOut->astProfile[i]);
    pstOut->u32AudioFlag = pst->astStream[0].u32AudioPresent == 1 ? 1 : 0;
    pstOut->u32PtzFlag = pst->stPtz.u32OptionsValid != 0 ? 1 : 0;
}

// On a multi-channel device each channel reports only the input with its own index. With 4
// channels, 4 inputs and index 2, entry 2 moves to position 0 and 1 is returned; with only 2
// inputs the result is 0.
uint32_t OAG_Onvif_KeepChannelInput(OAG_ONVIF_DEV_S *pst, uint32_t u32Num)
{
    // A single-channel device keeps all its inputs, and a lone input is reported unchanged for
    // whichever channel asks.
    if (pst->u8IpcChlNum <= 1 || u32Num <= 1)
        return u32Num;
    const uint32_t u32Idx = pst->u8IpcChlIndex;
    if (u32Idx >= OAG_ONVIF_ALARM_IN_MAX || u32Idx >= u32Num)
        return 0;
    pst->astAlarmIn[0] = pst->astAlarmIn[u32Idx];
    return 1;
}

void OAG_Onvif_BasicIo(OAG_ONVIF_DEV_S *pst, uint32_t u32Num, OAG_DEV_PARAM_S *pstOut)
{
    // Bounds both loops of inputs, the source and the output array, whatever count the caller
    // passes.
    u32Num = std::min<uint32_t>(u32Num, OAG_ONVIF_ALARM_IN_MAX);
    pstOut->u32AlarmInNum = u32Num;
    for (uint32_t i = 0; i < u32Num; i++) {
        OAG_DEV_ALARM_IN_S &st = pstOut->astAlarmIn[i];
        (void)BP_snprintf(st.szName, sizeof(st.szName), "%.63s", pst->astAlarmIn[i].szToken);
        st.u8Type = pst->astAlarmIn[i].u8Flag1;
        st.u8Enable = pst->astAlarmIn[i].u8Flag2;
    }
    // The same limit of two as at open, since the count in stRelay is the camera's own number.
    pstOut->u32RelayNum = std::min<uint32_t>(pst->stRelay.u16Num, 2);
    for (uint32_t i = 0; i < pstOut->u32RelayNum; i++) {
        const OAG_ONVIF_RELAY_OUTPUT_S &stIn = pst->stRelay.astOutput[i];
        OAG_DEV_RELAY_S &st = pstOut->astRelay[i];
        (void)BP_snprintf(st.szName, sizeof(st.szName), "%.63s", stIn.szToken);
        st.u8IdleState = stIn.u8IdleState;
        st.u32DelaySec = stIn.u32DelayTime;
    }
    pstOut->u32IoRead = 1;
    const OAG_ONVIF_PTZ_PROFILE_S &stPtz = pst->stPtz;
    // These flags tell the reader which PTZ fields below are filled. Presets need both valid
    // options and a successful preset read.
    pstOut->u32PtzInfoRead = stPtz.u32OptionsValid != 0 ? 1 : 0;
    pstOut->u32PresetRead = stPtz.u32OptionsValid != 0 && pst->u32PresetsRead == 1 ? 1 : 0;
    if (pstOut->u32PtzInfoRead == 1) {
        memcpy(pstOut->au32PtzSpace, stPtz.au32DefSpace, sizeof(pstOut->au32PtzSpace));
        pstOut->u16PtzTimeout = stPtz.u16DefTimeout;
        // The position gives each value its meaning: limits for pan, tilt and zoom, then the three
        // default speeds. A reader of afPtzRange depends on this order.
        const float afRange[9] = {stPtz.fPanMin,  stPtz.fPanMax,      stPtz.fTiltMin,      stPtz.fTiltMax,     stPtz.fZoomMin,
                                  stPtz.fZoomMax, stPtz.fDefPanSpeed, stPtz.fDefTiltSpeed, stPtz.fDefZoomSpeed};
        memcpy(pstOut->afPtzRange, afRange, sizeof(afRange));
    }
    if (pstOut->u32PresetRead == 1) {
        // Stops the build if the two token tables ever differ in size, since the copy below takes
        // the size of the output.
        static_assert(sizeof(pstOut->aszPresetToken) == sizeof(stPtz.aszPresetToken));
        memcpy(pstOut->aszPresetToken, stPtz.aszPresetToken, sizeof(pstOut->aszPresetToken));
    }
}

void OAG_Onvif_StreamToProfile(const OAG_ONVIF_STREAM_INFO_S &stIn, OAG_STREAM_PROFILE_S *pstOut)
{
    OAG_STREAM_PROFILE_S &st = *pstOut;
    // Clears fields that have no source here. u32QualityLevel is one of them, and
    // OAG_Onvif_CopyProfile sets it afterwards.
    st = {};
    // This and the following copies take the size of the output field, so each source field must
    // be at least that long. The end of the text is copied along with it, not added.
    memcpy(st.szProfileToken, stIn.szProfileToken, sizeof(st.szProfileToken));
    memcpy(st.szEncoderToken, stIn.szVideoEncToken, sizeof(st.szEncoderToken));
    memcpy(st.szVideoSourceToken, stIn.szVideoSrcToken, sizeof(st.szVideoSourceToken));
    memcpy(st.szVideoSourceCfgToken, stIn.szVideoSrcCfgToken, sizeof(st.szVideoSourceCfgToken));
    memcpy(st.szAnalyticsToken, stIn.szAnalyticsToken, sizeof(st.szAnalyticsToken));
    memcpy(st.szOtherToken, stIn.szAudioEncToken, sizeof(st.szOtherToken));
    memcpy(st.aszPtzToken[0], stIn.szPtzCfgToken, sizeof(st.aszPtzToken[0]));
    memcpy(st.aszPtzToken[1], stIn.szPtzNodeToken, sizeof(st.aszPtzToken[1]));
    memcpy(st.szUdpUrl, stIn.szUdpUri, sizeof(st.szUdpUrl));
    memcpy(st.szTcpUrl, stIn.szTcpUri, sizeof(st.szTcpUrl));
    st.u8StreamKind = stIn.u8StreamKind;
    st.u32Width = stIn.u32Width;
    st.u32Height = stIn.u32Height;
    st.fQuality = stIn.fQuality;
    st.u32FrameRateLimit = stIn.u8FrameRate;
    st.u32EncodingInterval = stIn.u32EncInterval;
    st.u32BitRateLimit = stIn.u32Bitrate;
    st.u32GovLength = stIn.u32Gov;
    st.u32AudioPresent = stIn.u32AudioPresent;
    st.u32AudioEncoding = stIn.u8AudioEnc;
    st.u32Valid = stIn.u32Valid;
    st.au32PrivEncoder[0] = stIn.u32H265Offered;
    st.au32PrivEncoder[1] = stIn.u8QualityOffered;
    st.u8Encoding = stIn.u8VideoEnc;
    // Only whether a level is set is passed on, not the level itself.
    st.u8PrivEncoderFlag = stIn.u8QualityLevel != 0 ? 1 : 0;
    memcpy(st.szSnapshotUrl, stIn.szSnapUri, sizeof(st.szSnapshotUrl));
    st.u32SnapInvalidAfterConnect = stIn.u32SnapInvalidAfterConnect;
    st.u32SnapInvalidAfterReboot = stIn.u32SnapInvalidAfterReboot;
    st.au8ExtEncodeMode[0] = stIn.u8H264ExtModes;
    st.au8ExtEncodeMode[1] = stIn.u8H265ExtModes;
}

// Scales the camera's quality value by the width of its range and looks up a level. With a range
// of 0 to 100, quality 50 gives 50 * 10 / 100 = 5 and so level 12.
uint32_t OAG_Onvif_ConverVideoQuality(float fQuality, const uint16_t au16Range[2], uint32_t *pu32Level)
{
    if (au16Range == nullptr || pu32Level == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid Param.");
        return BP_E_PARAM;
    }
    /* An empty range reads as the lowest level rather than a division by 0. */
    float fSpan = static_cast<float>(au16Range[1]) - static_cast<float>(au16Range[0]);
    // The fraction is cut off, so with a range of 0 to 100 quality 19 still counts as step 1 and
    // gives 28.
    uint8_t u8Level = fSpan > 0 ? static_cast<uint8_t>(fQuality * 10.0f / fSpan) : 0;
    // The value falls as the quality rises. Steps 0 to 7 use the table and higher ones give 0, so
    // the test below has to follow the table's length.
    static const uint32_t kLevels[] = {31, 28, 20, 20, 12, 12, 4, 4};
    *pu32Level = u8Level < 8 ? kLevels[u8Level] : 0;
    return BP_OK;
}

// Leaves a channel of a multi-channel device only its own relay. With two outputs, channel index 1
// gets output 1 moved to position 0 and a count of 1, while index 2 gets a count of 0.
void OAG_Onvif_RelayOutput2MultiChl(uint8_t u8ChlNum, uint8_t u8ChlIndex, OAG_ONVIF_RELAY_OUTPUTS_S *pstRelay)
{
    if (u8ChlNum < 2 || pstRelay->u16Num == 0)
        return;
    if (u8ChlIndex < 2 && u8ChlIndex < pstRelay->u16Num) {
        pstRelay->astOutput[0] = pstRelay->astOutput[u8ChlIndex];
        pstRelay->u16Num = 1;
    } else {
        pstRelay->u16Num = 0;
    }
}

// Builds the object in steps and returns null if memory or the base setup fails. The caller owns
// the result and gives it back through Dev_DestroyOnvifDev.
OAG_DEV_S *Dev_CreatOnvifDev()
{
    auto *pst = new (std::nothrow) OAG_ONVIF_DEV_S();
    if (pst == nullptr)
        return nullptr;
    if (OAG_DEV_Base_Init(pst) != BP_OK) {
        // The base setup failed, so the object is deleted directly and not through the destroy
        // function, which expects a finished one.
        delete pst;
        return nullptr;
    }
    FillOnvifSlots(pst);
    OAG_Onvif_FillImageSlots(pst);
    OAG_Onvif_FillCapSlots(pst);
    // Points into the same object, so it needs no release of its own, but a bytewise copy of the
    // object would still point to the original.
    pst->pstService = &pst->stService;
    (void)OAG_Onvif_Devicemgmt_InitTimeZoneTable();
    return pst;
}

void Dev_DestroyOnvifDev(OAG_DEV_S *pstDev)
{
    if (pstDev == nullptr)
        return;
    // The alarm has to be ended while the kind data is still there, so this comes before the base
    // teardown. pstDev must not be used after that.
    OAG_Onvif_UnsetAlarm(OAG_Onvif_Kind(pstDev));
    OAG_DEV_Base_Destroy(pstDev);
}

uint32_t OAG_Onvif_SetRelayOutputState(const char *pszDevUrl, const char *pszIoUrl, const char *pszUser,
                                       const char *pszPasswd, const char *pszToken, uint8_t u8State)
{
    // Device management is tried first and the device I/O service only if that fails. The first
    // failure is not logged, and the result of the second attempt is the one returned.
    if (OAG_Onvif_Devicemgmt_SetRelayOutputState(pszDevUrl, pszUser, pszPasswd, pszToken, u8State) == BP_OK)
        return BP_OK;
    uint32_t u32Ret = OAG_Onvif_DeviceIO_SetRelayOutputState(pszIoUrl, pszUser, pszPasswd, pszToken, u8State);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set Relay Output[%s] state.", pszToken);
    return u32Ret;
}
