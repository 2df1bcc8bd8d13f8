/*
 * Slots of the private-extension kind that switch the camera's own arming
 * plans with the detection settings (motion, tamper), the stream mode of
 * the event stream, the clock with its zone, the PTZ guard position,
 * fisheye (never offered here), and the basic-information read.
 */
#include <cstring>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "src/conf/conf_main.h"
#include "src/oag/oag_onvif_kind.h"
#include "src/oag/oag_pub.h"

namespace {

constexpr uint32_t kStreamModeFail = 51034;
constexpr uint32_t kModeEvent = 2; /* second word of the stream-mode request */

const char *Analytics(const OAG_ONVIF_DEV_S *pst) { return pst->stService.stAnalytics.szAddr; }

uint32_t EnablePlan(OAG_ONVIF_DEV_S *pst, uint32_t u32Type, uint32_t u32Enable)
{
    return OAG_Onvif_Plus_EnablePlan(OAG_Onvif_PlusAddr(pst), OAG_Onvif_Token0(pst), pst->szUserName, pst->szPassword,
                                     u32Type, 0, u32Enable);
}

/* The detector settings, then the camera's motion plan with their switch. */
uint32_t __Priv_SetMovDetect(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    auto *pstMotion = static_cast<const OAG_MOV_DETECT_S *>(pvArg);
    if (pstMotion == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    uint32_t u32Ret = OAG_Onvif_Analytics_SetMotionDetect(Analytics(pst), pst->szUserName, pst->szPassword,
                                                          pst->astStream[0].szAnalyticsToken, pstMotion);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set motion detect, url=%s", Analytics(pst));
        return OAG_E_SET_FAIL;
    }
    u32Ret = EnablePlan(pst, OAG_PLUS_PLAN_MOTION, pstMotion->u32Enable);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to enable motion plan, url=%s", OAG_Onvif_PlusAddr(pst));
        return OAG_E_SET_FAIL;
    }
    return BP_OK;
}

uint32_t __Priv_GetMovDetect(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    auto *pstMotion = static_cast<OAG_MOV_DETECT_S *>(pvArg);
    if (pstMotion == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    uint32_t u32Ret = OAG_Onvif_Analytics_GetMotionDetect(Analytics(pst), pst->szUserName, pst->szPassword,
                                                          pst->astStream[0].szAnalyticsToken, pstMotion);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get motion detect, url=%s", Analytics(pst));
        return OAG_E_DST_READ;
    }
    return BP_OK;
}

/* The detector settings, the camera's tamper switch, then its plan. */
uint32_t __Priv_SetTamperProof(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    auto *pstTamper = static_cast<const OAG_TAMPER_PROOF_S *>(pvArg);
    if (pstTamper == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    uint32_t u32Ret = OAG_Onvif_Analytics_SetTamperProof(Analytics(pst), pst->szUserName, pst->szPassword,
                                                         pst->astStream[0].szAnalyticsToken, pstTamper);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set tamper proof, url=%s", Analytics(pst));
        return OAG_E_SET_FAIL;
    }
    u32Ret = OAG_Onvif_Plus_EnableTamperProof(OAG_Onvif_PlusAddr(pst), OAG_Onvif_Token0(pst), pst->szUserName,
                                              pst->szPassword, pstTamper->u32Enable);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to enable tamper proof, url=%s", OAG_Onvif_PlusAddr(pst));
        return OAG_E_SET_FAIL;
    }
    u32Ret = EnablePlan(pst, OAG_PLUS_PLAN_TAMPER, pstTamper->u32Enable);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to enable tamper proof plan, url=%s", OAG_Onvif_PlusAddr(pst));
        return OAG_E_SET_FAIL;
    }
    return BP_OK;
}

uint32_t __Priv_GetTamperProof(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    auto *pstTamper = static_cast<OAG_TAMPER_PROOF_S *>(pvArg);
    if (pstTamper == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    uint32_t u32Ret = OAG_Onvif_Analytics_GetTamperProof(Analytics(pst), pst->szUserName, pst->szPassword,
                                                         pst->astStream[0].szAnalyticsToken, pstTamper);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get tamper proof, url=%s", Analytics(pst));
        return OAG_E_DST_READ;
    }
    return BP_OK;
}

/* Argument {stream, mode}: only a camera with an event stream switches;
 * stream 2 is profile 1's, stream 3 profile 2's, any other profile 0's. */
uint32_t __Priv_SetStreamMode(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    auto *pu32Arg = static_cast<const uint32_t *>(pvArg);
    if (pu32Arg == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    if (pst->stEventStream.u32Valid != 1)
        return BP_OK;
    const uint32_t u32Profile = pu32Arg[0] == 2 ? 1 : pu32Arg[0] == 3 ? 2 : 0;
    const char *pszToken = pst->astStream[u32Profile].szProfileToken;
    uint32_t u32Ret = OAG_Onvif_Plus_ChangeStreamMode(OAG_Onvif_PlusAddr(pst), pszToken, pst->szUserName,
                                                      pst->szPassword, pu32Arg[1] == kModeEvent ? 1 : 0);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to change stream mode, token=%s, url=%s, ", pszToken,
                OAG_Onvif_PlusAddr(pst));
        return kStreamModeFail;
    }
    return BP_OK;
}

/* The clock with the zone always set (the private camera keeps its own
 * daylight-saving rule). */
uint32_t __Priv_SetDateAndTime(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    if (pvArg == nullptr || *static_cast<const uint32_t *>(pvArg) == 0)
        return BP_OK;
    OAG_DST_CFG_S stDst = {};
    if (Cfg_Get(CFG_DST_CMD, &stDst) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_DST_READ, "Failed to get DST info");
        return OAG_E_DST_READ;
    }
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    uint32_t u32Ret =
        OAG_Onvif_SetDateAndTime(pst->szServiceUrl, pst->szUserName, pst->szPassword, &pst->stDevInfo, &stDst, 1);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set system time, url=%s", pst->szServiceUrl);
        return OAG_E_SET_FAIL;
    }
    return BP_OK;
}

uint32_t __Priv_SetPtzGuard(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    auto *pstGuard = static_cast<const OAG_ONVIF_PTZ_GUARD_S *>(pvArg);
    if (pstGuard == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    if (pst->stPlusCap.u32FlagC != 1) {
        OAG_LOG(BP_LOG_NOTICE, BP_OK, "Unsupport Ptz Guard, DevCode:%s.", pst->szDevCode);
        return BP_OK;
    }
    return OAG_Onvif_SetPtzGuardInfo(OAG_Onvif_PlusAddr(pst), pst->szUserName, pst->szPassword, OAG_Onvif_Token0(pst),
                                     &pst->stPtz, pstGuard);
}

/* Through the fisheye hook, which this build never registers (113). */
uint32_t __Priv_SetFishEyeConfig(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    return OAG_FISHEYE_IF_SetFishEyeIpcConfig(pstDev, pvArg);
}

/* The alarm inputs as the extension names them, kept for the alarm
 * subscription: a multi-channel camera keeps only its channel's input. */
void ReadAlarmInputs(OAG_ONVIF_DEV_S *pst)
{
    OAG_ALARM_IN_INFO_S astIn[OAG_ONVIF_ALARM_IN_MAX] = {};
    uint32_t u32Ret = OAG_Onvif_Plus_GetDigitalInputs(OAG_Onvif_PlusAddr(pst), pst->szUserName, pst->szPassword, astIn,
                                                      OAG_ONVIF_ALARM_IN_MAX);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get digital inputs, url=%s", OAG_Onvif_PlusAddr(pst));
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Get alarm in Info Failed", u32Ret);
        return;
    }
    for (uint32_t i = 0; i < OAG_ONVIF_ALARM_IN_MAX; i++) {
        pst->astAlarmIn[i] = {};
        (void)BP_snprintf(pst->astAlarmIn[i].szToken, sizeof(pst->astAlarmIn[i].szToken), "%.63s", astIn[i].szName);
        pst->astAlarmIn[i].u8Flag1 = astIn[i].u8Type;
        pst->astAlarmIn[i].u8Flag2 = astIn[i].u8Enable;
    }
    pst->u32AlarmInNum = OAG_Onvif_KeepChannelInput(pst, pst->u32AlarmInNum);
}

/* The camera's own netmask and gateway for the registry's record. */
void ReadNetwork(OAG_ONVIF_DEV_S *pst, OAG_DEV_PARAM_S *pstOut)
{
    constexpr uint32_t kNetReadFailed = 51035;
    OAG_ONVIF_NET_CFG_S stNet = {};
    (void)BP_snprintf(stNet.szIPv4, sizeof(stNet.szIPv4), "%s", pst->szAddress);
    uint32_t u32Ret = OAG_Onvif_Devicemgmt_GetNetworkInterfaces(pst->szServiceUrl, pst->szUserName, pst->szPassword,
                                                                &stNet);
    if (u32Ret == BP_OK)
        u32Ret = BP_GetIpv4NetmaskFromDigit(stNet.u32PrefixLen, pstOut->szNetmask, sizeof(pstOut->szNetmask));
    if (u32Ret != BP_OK) {
        pstOut->szNetmask[0] = '\0';
        OAG_LOG(BP_LOG_ERROR, kNetReadFailed, "[err:%u]Get GetIpc Network Cfg Info Failed", u32Ret);
        return;
    }
    (void)BP_snprintf(pstOut->szGateway, sizeof(pstOut->szGateway), "%.39s", stNet.szGateway);
}

/* Basic information: the video-input mode, the camera information of the
 * ONVIF kind (the main stream carries the mode) with the event stream as
 * the last profile where the camera has one, the alarm inputs through
 * the extension, relays and PTZ, the image settings and overlays, the
 * current image template, the camera's netmask and gateway and the PTZ
 * guard position; failures of the steps only logged. */
uint32_t __Priv_GetDevBasicInfo(OAG_DEV_S *pstDev, int32_t, void *pvOut)
{
    auto *pstOut = static_cast<OAG_DEV_PARAM_S *>(pvOut);
    if (pstOut == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    OAG_ONVIF_VIN_MODE_S stMode = {};
    uint32_t u32Mode = OAG_Onvif_Media_GetVinMode(OAG_Onvif_MediaAddr(pst), pst->astStream[0].szVideoSrcToken,
                                                  pst->szUserName, pst->szPassword, &stMode);
    if (u32Mode != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Mode, "Failed to get vinmode, url=%s", OAG_Onvif_MediaAddr(pst));
        OAG_LOG(BP_LOG_ERROR, u32Mode, "[err:%u]Get VInMode Info Failed", u32Mode);
    }
    if (OAG_FISHEYE_IF_GetFishEyeIpcConfig(pstDev, nullptr) != BP_OK)
        OAG_LOG(BP_LOG_DETAIL, BP_OK, "Get FishEye'IPC Config Failed.");
    /* the PTZ flag is the PTZ block's configuration-available flag */
    OAG_Onvif_BasicCamInfo(pst, pstOut);
    /* the camera's event stream is a stream of the channel too (stream
     * type 2): the modules and clients see it beside the others */
    if (pst->stEventStream.u32Valid == 1) {
        OAG_Onvif_CopyProfile(pst, pst->stEventStream, &pstOut->astProfile[OAG_DEV_PROFILE_EVENT]);
        pstOut->u32StreamNum++;
    }
    static_assert(sizeof(stMode) == sizeof(pstOut->astProfile[0].au8VideoInputMode));
    if (u32Mode == BP_OK && pstOut->u32StreamNum > 0)
        memcpy(pstOut->astProfile[0].au8VideoInputMode, &stMode, sizeof(stMode));
    ReadAlarmInputs(pst);
    /* the inputs are kept in the kind data already: a camera with several
     * channels kept only its own there */
    OAG_Onvif_BasicIo(pst, pst->u32AlarmInNum, pstOut);
    OAG_Onvif_BasicImage(pst, pstOut);
    OAG_Onvif_BasicOsd(pst, pstOut);
    pstOut->u32SceneRead = 0;
    uint32_t u32Scene = OAG_Onvif_Imaging_GetScene(OAG_Onvif_PlusAddr(pst), pst->astStream[0].szVideoSrcToken,
                                                   pst->szUserName, pst->szPassword, &pstOut->u32Scene);
    if (u32Scene != BP_OK)
        OAG_LOG(BP_LOG_NOTICE, u32Scene, "[err:%u]Get Image Template Info Failed", u32Scene);
    else
        pstOut->u32SceneRead = 1;
    ReadNetwork(pst, pstOut);
    if (pst->stPlusCap.u32FlagC == 1) {
        OAG_ONVIF_PTZ_GUARD_S stGuard = {};
        uint32_t u32Ret = OAG_Onvif_GetPtzGuardInfo(OAG_Onvif_PlusAddr(pst), pst->szUserName, pst->szPassword,
                                                    OAG_Onvif_Token0(pst), &pst->stPtz, &stGuard);
        if (u32Ret != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to Get Ptz Guard Info, url=%s", OAG_Onvif_PlusAddr(pst));
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to Get Ptz Guard Info.");
        } else {
            const uint32_t au32Guard[4] = {stGuard.u32Enable, stGuard.u32GuardTime, stGuard.u32Mode,
                                           stGuard.u32Index};
            memcpy(pstOut->au32PtzGuard, au32Guard, sizeof(au32Guard));
        }
    }
    return BP_OK;
}

} // namespace

void OAG_Priv_FillPlanSlots(OAG_DEV_S *pstDev)
{
    pstDev->_SetMovDetect = __Priv_SetMovDetect;
    pstDev->_GetMovDetect = __Priv_GetMovDetect;
    pstDev->_SetTamperProof = __Priv_SetTamperProof;
    pstDev->_GetTamperProof = __Priv_GetTamperProof;
    pstDev->_SetStreamMode = __Priv_SetStreamMode;
    pstDev->_SetDateAndTime = __Priv_SetDateAndTime;
    pstDev->_SetDst = __Priv_SetDateAndTime;
    pstDev->_SetPtzGuard = __Priv_SetPtzGuard;
    pstDev->_SetFishEyeConfig = __Priv_SetFishEyeConfig;
    pstDev->_GetDevBasicInfo = __Priv_GetDevBasicInfo;
}
