/*
 * Do-nothing forms of the camera manager's hooks that the alarm and the
 * GB/T 28181 parts define. Whoever defines a hook deletes its form here
 * (and this file once it is empty).
 */
#include "src/oag/oag_ctrl.h"
#include "src/frame/onvif_scopes.h"
#include "src/oag/oag_mgr.h"

uint32_t OAG_Alarm_Init()
{
    return BP_OK;
}

void OAG_Mgr_AlarmAbilityReg(uint32_t, void *) {}

void OAG_Mgr_OnDevStateChange(OAG_DEV_LIST_S *, uint8_t, uint8_t) {}

void OAG_Mgr_OnDevOnline(OAG_DEV_LIST_S *) {}

void OAG_Mgr_OnDevOffline(OAG_DEV_LIST_S *) {}

void OAG_Mgr_ProcGBConfMod(const BP_EVENT_S *, void *) {}

uint32_t OAG_Mgr_SGCInit()
{
    return BP_OK;
}

uint32_t OAG_Mgr_GetSGCCamInfo(OAG_DEV_LIST_S *)
{
    return BP_OK;
}

uint32_t OAG_Mgr_SGCDevCallBack(uint32_t, const OAG_MGR_SGC_DEV_INFO_S *)
{
    return BP_OK;
}

void OAG_Mgr_ProcGBChlParamMod(OAG_DEV_LIST_S *, const char *) {}

void OAG_Mgr_ProcGBTransProtocolMod(OAG_DEV_LIST_S *, uint8_t) {}

/* The camera-alarm queue print; empty until the queue runs. */
void OAG_Mgr_Mt_DispAlarmInfo(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "\r\n %-12s%-12u\r\n %-12s%-12u", "ThrID:", 0u, "NodeNum:", 0u);
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s%-12s", "DevCode", "AlarmType", "ChlInd", "ChlTotalNum", "AlarmTime");
}

/* The recorder's device name for the discovery identity (camera-side
 * helpers). */
uint32_t OAG_PUB_GetDevName(uint32_t, char *)
{
    return BP_E_NOTSUPP;
}
