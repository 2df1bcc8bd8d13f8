/*
 * Module "stor", the recording controller: life cycle, events, the
 * "status" maintenance command and command dispatch. The recording store's
 * start and end events of a channel are raised through this module's
 * handle.
 */
#include "platform/drv/drv_stor.h"
#include "src/frame/core_cmd_table.h"
#include "src/frame/core_modules.h"
#include "src/stor/stor.h"
#include "src/stor/stor_disk.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

// Connects the recording controller to the module framework. The command table pairs each command
// number with its message type, constructor and handler, and the receive function turns an
// incoming message into an object, either from this table or through the hooks of the
// replenishment feature. Module_Stor_Create hands the framework the init and receive functions;
// init only sets the registration function, which later starts the recording half, subscribes to
// events and adds two maintenance commands. That order matters, because the event handlers work on
// state that STOR_Init sets up.
#define STOR_ROW(cmd, T, ctor, proc) CORE_CMD_ROW(cmd, T, ctor, proc)

/* Requests stor serves; rights are checked inside the handlers that need
 * them (most come from other modules, which pass no user). */
const CORE_CMD_ROW_S s_astCmds[] = {
    STOR_ROW(VMP_MSG_RECORD_CTRL, VMP_RECORD_CTRL_MSG_S, VMP_CreateRecordCtrlMsg, STOR_ProcAlarmStor),
    STOR_ROW(VMP_MSG_QRY_RECORD_STATUS, VMP_QRY_RECORD_STATUS_MSG_S, VMP_CreateQryRecordStatusMsg,
             STOR_ProcQueryRecordStatus),
    STOR_ROW(VMP_MSG_QRY_VOD_STATUS, VMP_QRY_VOD_STATUS_MSG_S, VMP_CreateQryVodStatusMsg, STOR_ProcQryVodStatus),
    STOR_ROW(VMP_MSG_QRY_DEV_STATUS, VMP_QRY_DEV_STATUS_MSG_S, VMP_CreateQryDevStatusMsg, STOR_ProcDevStatus),
    STOR_ROW(VMP_MSG_PLAN_REPORT_STORE_INNER, VMP_PLAN_REPORT_STORE_INNER_MSG_S, VMP_CreatePlanReportStoreInnerMsg,
             STOR_ProcStorSchedule),
    STOR_ROW(VMP_MSG_RECORD_ADVANCED, VMP_RECORD_ADVANCED_MSG_S, VMP_CreateRecordAdvancedMsg,
             STOR_ProcRecordAdvanced),
    STOR_ROW(VMP_MSG_SET_STOR_TYPE_INNER, VMP_SET_STOR_TYPE_INNER_MSG_S, VMP_CreateSetStorTypeInnerMsg,
             STOR_ProcSetStorTypeMsg),
    STOR_ROW(VMP_MSG_SET_STREAM_INFO, VMP_SET_STREAM_INFO_MSG_S, VMP_CreateSetStreamInfoMsg, STOR_ProcSetStreamInfo),
    /* Disks, groups, health, quotas: */
    STOR_ROW(621, VMP_QUERY_FULL_STRATEGY_MSG_S, VMP_CreateQueryFullStrategyMsg, STOR_ProcQryFullStgy),
    STOR_ROW(622, VMP_SET_FULL_STRATEGY_MSG_S, VMP_CreateSetFullStrategyMsg, STOR_ProcSetFullStgy),
    STOR_ROW(634, VMP_QRY_PHY_DISK_INFO_MSG_S, VMP_CreateQryPhyDiskInfoMsg, STOR_ProcQryHDDiskInfo),
    STOR_ROW(743, VMP_GET_CHL_QUOTA_MSG_MSG_S, VMP_CreateGetChlQuotaMsgMsg, STOR_ProcGetChlQuotaInfo),
    STOR_ROW(744, VMP_SET_CHL_QUOTA_MSG_MSG_S, VMP_CreateSetChlQuotaMsgMsg, STOR_ProcSetChlQuotaInfo),
    STOR_ROW(745, VMP_GET_ALL_CHL_QUOTA_MSG_MSG_S, VMP_CreateGetAllChlQuotaMsgMsg, STOR_ProcGetAllChlQuotaInfo),
    STOR_ROW(1400, VMP_QUERY_DISK_LIST_MSG_S, VMP_CreateQueryDiskListMsg, STOR_ProcQueryDiskList),
    STOR_ROW(1401, VMP_SET_DISK_PROPERTY_MSG_S, VMP_CreateSetDiskPropertyMsg, STOR_ProcSetDiskProperty),
    STOR_ROW(1402, VMP_INIT_DISK_MSG_S, VMP_CreateInitDiskMsg, STOR_ProcInitDisk),
    STOR_ROW(1403, VMP_QRY_DISK_SMART_INFO_MSG_S, VMP_CreateQryDiskSmartInfoMsg, STOR_ProcQryDiskSmartInfo),
    STOR_ROW(1404, VMP_SET_DISK_SMART_INFO_MSG_S, VMP_CreateSetDiskSmartInfoMsg, STOR_ProcSetDiskSmartInfo),
    STOR_ROW(1405, VMP_QRY_SMART_FAIL_ENABLE_MSG_S, VMP_CreateQrySmartFailEnableMsg, STOR_ProcQrySmartChkEnable),
    STOR_ROW(1406, VMP_SET_SMART_FAIL_ENABLE_MSG_S, VMP_CreateSetSmartFailEnableMsg, STOR_ProcSetSmartChkEnable),
    STOR_ROW(1407, VMP_QRY_DISK_BAD_SECTOR_MSG_S, VMP_CreateQryDiskBadSectorMsg, STOR_ProcQryDiskBadSector),
    STOR_ROW(1408, VMP_SET_DISK_BAD_SECTOR_MSG_S, VMP_CreateSetDiskBadSectorMsg, STOR_ProcSetDiskBadSector),
    STOR_ROW(1409, VMP_QRY_BAD_SECTOR_DISK_NUM_MSG_S, VMP_CreateQryBadSectorDiskNumMsg, STOR_ProcQryBadSectDiskNum),
    STOR_ROW(1410, VMP_QRY_DISKGROUP_STATUS_MSG_S, VMP_CreateQryDiskgroupStatusMsg, STOR_ProcQryDiskGrpStatus),
    STOR_ROW(1411, VMP_CONFIG_DISKGROUP_STATUS_MSG_S, VMP_CreateConfigDiskgroupStatusMsg, STOR_ProcSetDiskGrpStatus),
    STOR_ROW(1412, VMP_GET_INUSE_DISKGROUP_MSG_S, VMP_CreateGetInuseDiskgroupMsg, STOR_ProcGetInuseDiskGrp),
    STOR_ROW(10100, VMP_IPC_ADD_INNER_MSG_S, VMP_CreateIpcAddInnerMsg, STOR_ProcAddIpcMsg),
};

// Builds the message object for a command. Messages other than requests and notifications, such as
// responses, give nullptr.
VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg->u8Type != BP_MSG_TYPE_REQ && pstMsg->u8Type != BP_MSG_TYPE_NOTIFY)
        return nullptr;
    switch (pstMsg->u16Command) {
    // These commands are absent from s_astCmds and reach only the second message hook. With an
    // empty slot the result is nullptr; there is no fallback to the table.
    case 1413:
    case 1414:
    case 1415:
        return g_stStorAnrHook.pfnMsgProc2 != nullptr ? g_stStorAnrHook.pfnMsgProc2(pstMod->u32ModId, pstMsg)
                                                      : nullptr;
    // Served by the first message hook, a different slot from the one above. A new command of that
    // feature needs a case here as well as support in the hook.
    case 11023:
    case 11029:
        return g_stStorAnrHook.pfnMsgProc != nullptr ? g_stStorAnrHook.pfnMsgProc(pstMod->u32ModId, pstMsg)
                                                     : nullptr;
    default:
        return CORE_CreateFromTable(s_astCmds, pstMod->u32ModId, pstMsg);
    }
}

const BP_MT_DESC_S s_stMtStatus = {BP_MT_KIND_CMD, 0, "status", "To Display stor status info", 0, 0};
const BP_MT_DESC_S s_stMtChl = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", "Channel ID (0 - print all)", 0,
                                -1};
const BP_MT_DESC_S s_stMtPlan = {BP_MT_KIND_CMD, 0, "plan", "Report a channel's record plan (tests)", 0, 0};
// The last two values are the accepted range. Channels count from 1, since channel n is element n
// - 1 of the object list; 0 has no special meaning here, unlike in "status".
const BP_MT_DESC_S s_stMtPlanChl = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", "Channel ID", 1, 255};
// The upper end, 255, is STOR_SECTION_NONE, so the command can also report that no section
// applies.
const BP_MT_DESC_S s_stMtPlanType = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", "Section type", 0, 255};
const BP_MT_DESC_S s_stMtPlanOn = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", "1 on, 0 off", 0, 1};

// Subscribes to the three event sources in turn and stops at the first failure. Subscriptions made
// before it are not taken back here; the caller only passes the code on.
uint32_t RegEvents(CORE_MOD_S *pstMod)
{
    // The lambdas capture nothing, which lets them serve as plain function pointers; they adapt
    // handlers that take no second argument. Recording start and end share one entry by joining
    // their mask bits, so STOR_ProcOstraSysEvent receives both.
    const BP_EVENT_REG_S astEv[] = {
        /* A camera channel was deleted: its quotas and streams go. */
        {.u32Major = 1, .u32MinorMask = 0x100,
         .pfnProc = [](const BP_EVENT_S *pstEvent, void *) { STOR_EventChlDeleted(pstEvent); }, .pArg = pstMod},
        {.u32Major = DRV_SR_EV_MAJOR, .u32MinorMask = DRV_SR_EV_REC_BEGIN | DRV_SR_EV_REC_END,
         .pfnProc = STOR_ProcOstraSysEvent, .pArg = pstMod},
        /* The end of alarm 206: a disk is back online. */
        {.u32Major = 0, .u32MinorMask = 16,
         .pfnProc = [](const BP_EVENT_S *pstEvent, void *) { STOR_EventDiskOnline(pstEvent); }, .pArg = pstMod},
    };
    for (const BP_EVENT_REG_S &stEv : astEv) {
        const uint32_t u32Ret = BP_RegEvent(pstMod->hModHandle, &stEv);
        if (u32Ret != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "BP_RegEvent fail.");
            return u32Ret;
        }
    }
    return BP_OK;
}

// Runs the start-up steps in order; the first failing code ends it and is returned, and earlier
// steps are not undone here.
uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    uint32_t u32Ret = Module_DefaultReg(pstMod);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Set before STOR_Init, so that the recording store already has a handle for raising events
    // when the recording half starts.
    DRV_SRSetEventSender(pstMod->hModHandle);
    u32Ret = STOR_Init(pstMod->hModHandle, pstMod->u32ModId);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "STOR_Init failed.");
        return u32Ret;
    }
    // Must follow STOR_Init, which sizes the list of channel objects; an event handled earlier
    // would find no channel.
    u32Ret = RegEvents(pstMod);
    if (u32Ret != BP_OK)
        return u32Ret;
    // The command's descriptor comes first, then its parameters in the order they are typed. The
    // closing nullptr ends the variable argument list and must stay last when a parameter is
    // added.
    u32Ret = BP_MT_RegMtCmd(pstMod->hModHandle, STOR_MtStatus, 1, &s_stMtStatus, &s_stMtChl, nullptr);
    if (u32Ret != BP_OK)
        return u32Ret;
    return BP_MT_RegMtCmd(pstMod->hModHandle, STOR_MtPlan, 1, &s_stMtPlan, &s_stMtPlanChl, &s_stMtPlanType,
                          &s_stMtPlanOn, nullptr);
}

// Prepares the module object only. Nothing of the recording half runs until the framework calls
// pfnReg.
uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    Module_SetInfo(pstMod, pszName, 15);
    pstMod->pfnReg = __mod_reg;
    return BP_OK;
}

} // namespace

// The view refers to a static array and stays valid for the life of the program. Commands served
// through the hooks, such as 1413, are not in it.
std::span<const CORE_CMD_ROW_S> STOR_CmdRows()
{
    return s_astCmds;
}

// The plain CORE_MOD_S size is enough because the module keeps its own state in the context behind
// STOR_GetCtx. Data added behind the module object would need a larger size here.
CORE_MOD_S *Module_Stor_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(CORE_MOD_S), __mod_init, __mod_recv);
}
