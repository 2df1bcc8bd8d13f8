/*
 * Module "oag_mgr", the camera manager: its object, reg, events, maintenance
 * commands and command dispatch. The start-up after reg, the poll, the
 * online state, the pushes and the handlers live in the oag_mgr_*.cpp files.
 */
#include <new>

#include "src/frame/core_cmd_table.h"
#include "src/frame/core_modules.h"
#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_mgr_alarm.h"
#include "src/oag/oag_mgr_ha.h"
#include "src/oag/oag_pub.h"
#include "src/sip/sgc_camera.h"
#include "src/vmp_msg/vmp_msg_all.h"

// Gives the camera manager its place in the module frame and hands its messages, events and
// maintenance commands to functions defined elsewhere. Module_OagMgr_Create builds the object and
// publishes it in g_pstMgr, __mod_reg then hooks up events and commands and ends in
// OAG_Mgr_ProcAfterReg, and from there __mod_recv turns requests into objects by way of s_astCmds.
// Other code reaches the shared state through OAG_Mgr_Ctx, OAG_Mgr_NextSeq and ghOagMgrModHdl.
uint32_t OAG_Mgr_ProcAfterReg(CORE_MOD_S *pstMod);

namespace {
namespace oag_mgr_module {

#define MGR_ROW(cmd, T, ctor, proc) CORE_CMD_ROW(cmd, T, ctor, proc)

/* Requests the router forwards to the manager. The alarm, hot-standby,
 * GB/T 28181, time and stream-mode rows are added by their parts. */
const CORE_CMD_ROW_S s_astCmds[] = {
    MGR_ROW(10100, VMP_IPC_ADD_INNER_MSG_S, VMP_CreateIpcAddInnerMsg, OAG_Mgr_ProcAddIpcMsg),
    MGR_ROW(10101, VMP_IPC_MOD_MSG_S, VMP_CreateIpcModMsg, OAG_Mgr_ProcModIpcMsg),
    MGR_ROW(10102, VMP_IPC_DEL_MSG_S, VMP_CreateIpcDelMsg, OAG_Mgr_ProcDelIpcMsg),
    MGR_ROW(10103, VMP_MEDIA_KICKOFF_FOR_IPC_MSG_S, VMP_CreateMediaKickoffForIpcMsg, OAG_Mgr_ProcKickOffMsg),
    MGR_ROW(10201, VMP_ALARM_GUARD_MSG_S, VMP_CreateAlarmGuardMsg, OAG_Mgr_ProcAlarmGuardMsg),
    MGR_ROW(659, VMP_HA_LINK_CTRL_MSG_S, VMP_CreateHaLinkCtrlMsg, OAG_Mgr_ProcHALinkCtrl),
    MGR_ROW(11017, VMP_GB_PARAM_NOTIFY_MSG_S, VMP_CreateGbParamNotifyMsg, OAG_Mgr_ProcGBPortMod),
    MGR_ROW(603, VMP_TIME_CFG_MSG_S, VMP_CreateTimeCfgMsg, OAG_Mgr_ProcSetTimeMsg),
    MGR_ROW(649, VMP_SET_SYNC_IPC_TIME_FLAG_MSG_S, VMP_CreateSetSyncIpcTimeFlagMsg, OAG_Mgr_ProcSetSyncTimeSwitch),
    MGR_ROW(10128, VMP_NOTIFY_NTP_ISDONE_INNER_MSG_S, VMP_CreateNotifyNtpIsdoneInnerMsg, OAG_Mgr_ProcNTPIsDoneMsg),
    MGR_ROW(11007, VMP_MAINSTREAM_CHANGE_INNER_MSG_S, VMP_CreateMainstreamChangeInnerMsg, OAG_Mgr_ProcSetStreamMode),
    MGR_ROW(10122, VMP_IPC_SET_STATUS_INNER_MSG_S, VMP_CreateIpcSetStatusInnerMsg, OAG_Mgr_ProcSetIPCStatusMsg),
};

const BP_MT_DESC_S g_stMtDevList = {BP_MT_KIND_CMD, 0, "device-list", "To display Device list CB.", 0, 0};
// Used by two commands, device-list and sgc-device-list, so a change to the text or range shows in
// both.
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

// Set when the object is created, not when it is registered, so OAG_Mgr_Ctx already works during
// registration.
OAG_MGR_MOD_S *g_pstMgr = nullptr;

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
    // bOk carries the chain: if alarm-cb fails, device-list and HA-list stay registered, while
    // alarm-info and sgc-device-list are not tried. The caller isn't told, so a failure here
    // doesn't stop the module.
    bool bOk = BP_MT_RegMtCmd(hMod, MtDevList, 1, &g_stMtDevList, &g_stMtDevParam, nullptr) == BP_OK;
    bOk = bOk && BP_MT_RegMtCmd(hMod, MtHAList, 1, &g_stMtHAList, &g_stMtHAParam, nullptr) == BP_OK;
    bOk = bOk && BP_MT_RegMtCmd(hMod, MtAlarmCb, 1, &g_stMtAlarmCb, &g_stMtAlarmCbParam, nullptr) == BP_OK;
    bOk = bOk && BP_MT_RegMtCmd(hMod, MtAlarmInfo, 1, &g_stMtAlarmInfo, &g_stMtAlarmInfoParam, nullptr) == BP_OK;
    /* the camera side starts after registration: the print asks it then */
    if (bOk)
        (void)BP_MT_RegMtCmd(hMod, MtSgcList, 1, &g_stMtSgcList, &g_stMtDevParam, nullptr);
}

// Runs in a fixed order: message handler, module handle, the two event registrations, commands,
// then the start-up. A failed handler or event registration returns at once, so
// OAG_Mgr_ProcAfterReg runs only with both events in place.
uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    uint32_t u32Ret = Module_RegProc(pstMod, Module_DefaultMsgProc, pstMod);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Published before the events are registered, so their handlers and the start-up code find the
    // handle set.
    ghOagMgrModHdl = pstMod->hModHandle;
    // The mask 0x420013 has bits 0, 1, 4, 17 and 22 set.
    BP_EVENT_REG_S stSys = {.u32Major = 1, .u32MinorMask = 0x420013, .pfnProc = OAG_Mgr_ProcIpChanged,
                            .pArg = nullptr};
    u32Ret = BP_RegEvent(pstMod->hModHandle, &stSys);
    if (u32Ret != BP_OK)
        return u32Ret;
    // The mask 0x202 has bits 1 and 9 set. This handler is given the module as its argument, while
    // the one above gets null.
    BP_EVENT_REG_S stGb = {.u32Major = 6, .u32MinorMask = 0x202, .pfnProc = OAG_Mgr_ProcGBConfMod, .pArg = pstMod};
    u32Ret = BP_RegEvent(pstMod->hModHandle, &stGb);
    if (u32Ret != BP_OK)
        return u32Ret;
    RegMtCmds(pstMod->hModHandle);
    return OAG_Mgr_ProcAfterReg(pstMod);
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    Module_SetInfo(pstMod, pszName, 15);
    pstMod->pfnReg = __mod_reg;
    return BP_OK;
}

/* Requests of the table; answers to the manager's own asynchronous
 * requests carry nothing it waits for. */
VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    // Types other than 0 and 1 are dropped without a log, unknown ones included.
    if (pstMsg->u8Type != 0 && pstMsg->u8Type != 1)
        return nullptr;
    return CORE_CreateFromTable(s_astCmds, pstMod->u32ModId, pstMsg);
}

} // namespace oag_mgr_module
} // namespace

// Stays 0 until __mod_reg has registered the message handler.
uint32_t ghOagMgrModHdl = 0;

OAG_MGR_MOD_S *OAG_Mgr_Ctx()
{
    return oag_mgr_module::g_pstMgr;
}

// Hands out the current number and steps the counter in one atomic operation, so callers on
// different threads get different numbers: the first call gives 1, the next 2. Without a manager
// object the result is 1 each time.
uint32_t OAG_Mgr_NextSeq()
{
    return oag_mgr_module::g_pstMgr != nullptr ? oag_mgr_module::g_pstMgr->u32ReqSeq.fetch_add(1) : 1;
}

CORE_MOD_S *Module_OagMgr_Create(const char *pszName)
{
    CORE_MOD_S *pstMod = Module_CreateObj(pszName, sizeof(OAG_MGR_MOD_S), oag_mgr_module::__mod_init,
                                          oag_mgr_module::__mod_recv);
    if (pstMod != nullptr) {
        /* The object is zeroed memory: give its C++ members their life. */
        auto *pstMgr = reinterpret_cast<OAG_MGR_MOD_S *>(pstMod);
        // Placement new starts the lifetime of these members in memory that is already there. An
        // atomic or mutex added to OAG_MGR_MOD_S needs a line here too, since no constructor of
        // the struct runs.
        new (&pstMgr->u32ReqSeq) std::atomic<uint32_t>(1);
        new (&pstMgr->s64LastClockPushSec) std::atomic<int64_t>(0);
        new (&pstMgr->u32SyncIpcTime) std::atomic<uint32_t>(0);
        new (&pstMgr->mtxStreamMode) std::mutex();
        new (&pstMgr->mtxGuardPlan) std::mutex();
        // Published last, so whoever gets the pointer from OAG_Mgr_Ctx finds the atomics and
        // mutexes constructed. When creation fails the pointer is left as it was.
        oag_mgr_module::g_pstMgr = pstMgr;
    }
    return pstMod;
}
