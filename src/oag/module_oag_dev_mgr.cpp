/*
 * Module "oag_mgr", the camera manager: its object, reg and maintenance
 * commands; it loads the device list from the camera records at reg. The
 * polling, add, modify and delete handlers are not built yet.
 */
#include "src/frame/core_modules.h"
#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_pub.h"
#include "src/sip/sgc_camera.h"

namespace {

struct OAG_MGR_MOD_S {
    CORE_MOD_S stMod;
    uint32_t u32ReqSeq;
};

const BP_MT_DESC_S g_stMtDevList = {BP_MT_KIND_CMD, 0, "device-list", "To display Device list CB.", 0, 0};
const BP_MT_DESC_S g_stMtDevParam = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>",
                                     "Channel ID (0 - print all device)", 0, -1};
const BP_MT_DESC_S g_stMtHAList = {BP_MT_KIND_CMD, 0, "HA-list", "To display HA list CB.", 0, 0};
const BP_MT_DESC_S g_stMtHAParam = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", "HA ID (0 - print all device)", 0,
                                    -1};
const BP_MT_DESC_S g_stMtAlarmCb = {BP_MT_KIND_CMD, 0, "alarm-cb", "To display alarm list", 0, 0};
const BP_MT_DESC_S g_stMtAlarmCbParam = {BP_MT_KIND_STRPARAM, BP_MT_PARAM_STR, "list", "list", 0, 40};
const BP_MT_DESC_S g_stMtAlarmInfo = {BP_MT_KIND_CMD, 0, "alarm-info", "To display alarm info", 0, 0};
const BP_MT_DESC_S g_stMtAlarmInfoParam = {BP_MT_KIND_STRPARAM, BP_MT_PARAM_STR, "line", "line", 0, 40};
const BP_MT_DESC_S g_stMtSgcList = {BP_MT_KIND_CMD, 0, "sgc-device-list", "To display SGC Device list CB.", 0, 0};

/* The start table of the device layer: no discovery libraries yet. */
OAG_SM_START_TABLE_S g_stStartTable = {};

void MtDevList(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    OAG_Dev_Mt_DispDevList(hMod, pstParams);
}

void MtHAList(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    OAG_Dev_Mt_DispHAList(hMod, pstParams);
}

void MtAlarmCb(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    OAG_ONVIF_Mt_DispAlarmList(hMod, pstParams);
}

void MtAlarmInfo(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    OAG_Mgr_Mt_DispAlarmInfo(hMod, pstParams);
}

void MtSgcList(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    SGC_MtDevList(hMod, pstParams);
}

/* Each command only when the one before it registered. */
void RegMtCmds(uint32_t hMod)
{
    bool bOk = BP_MT_RegMtCmd(hMod, MtDevList, 1, &g_stMtDevList, &g_stMtDevParam, nullptr) == BP_OK;
    bOk = bOk && BP_MT_RegMtCmd(hMod, MtHAList, 1, &g_stMtHAList, &g_stMtHAParam, nullptr) == BP_OK;
    bOk = bOk && BP_MT_RegMtCmd(hMod, MtAlarmCb, 1, &g_stMtAlarmCb, &g_stMtAlarmCbParam, nullptr) == BP_OK;
    bOk = bOk && BP_MT_RegMtCmd(hMod, MtAlarmInfo, 1, &g_stMtAlarmInfo, &g_stMtAlarmInfoParam, nullptr) == BP_OK;
    if (bOk && SGC_HasMtDevList())
        (void)BP_MT_RegMtCmd(hMod, MtSgcList, 1, &g_stMtSgcList, &g_stMtDevParam, nullptr);
}

uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    uint32_t u32Ret = Module_RegProc(pstMod, Module_DefaultMsgProc, pstMod);
    if (u32Ret != BP_OK)
        return u32Ret;
    RegMtCmds(pstMod->hModHandle);
    u32Ret = OAG_Dev_Init();
    if (u32Ret == BP_OK)
        u32Ret = OAG_SM_Init(&g_stStartTable);
    if (u32Ret == BP_OK)
        u32Ret = OAG_Dev_GetDevlistFromCfg();
    return u32Ret;
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    Module_SetInfo(pstMod, pszName, 15);
    reinterpret_cast<OAG_MGR_MOD_S *>(pstMod)->u32ReqSeq = 1;
    pstMod->pfnReg = __mod_reg;
    return BP_OK;
}

VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *, BP_MSG_HEAD_S *)
{
    return nullptr;
}

} // namespace

/* The camera-alarm queue thread and its nodes belong to the alarm part of
 * the manager; until it runs the queue is empty. */
void OAG_Mgr_Mt_DispAlarmInfo(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "\r\n %-12s%-12u\r\n %-12s%-12u", "ThrID:", 0u, "NodeNum:", 0u);
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s%-12s", "DevCode", "AlarmType", "ChlInd", "ChlTotalNum", "AlarmTime");
}

/* The ONVIF kind's alarm subscriptions print; its own definition takes
 * precedence once the ONVIF kinds are linked. */
__attribute__((weak)) void OAG_ONVIF_Mt_DispAlarmList(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "\r\n");
}

CORE_MOD_S *Module_OagMgr_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(OAG_MGR_MOD_S), __mod_init, __mod_recv);
}
