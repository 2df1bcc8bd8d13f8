/*
 * Module "snap": still pictures per channel (grab nodes and their tasks in
 * the driver) and client access to the stored pictures. Its command table,
 * the user-offline and channel-deleted events and the "GrabStatus"
 * maintenance display.
 */
#include <cstring>

#include "platform/bp/bp_mt.h"
#include "platform/drv/drv.h"
#include "src/frame/core_cmd_table.h"
#include "src/frame/core_modules.h"
#include "src/snap/snap_internal.h"
#include "src/vmp_msg/vmp_msg_chl_snap.h"
#include "src/vmp_msg/vmp_msg_record.h"
#include "src/vmp_msg/vmp_msg_snap_vod.h"

namespace {

// Each row ties a command number to its message type, creator and handler, and these must agree.
// Handler names do not always follow the message: 739, the grab control message, goes to
// SNAP_ProcAlarmLinkGrab, and 11018, the grab report, to SNAP_ProcGrabPlan.
const CORE_CMD_ROW_S g_astSnapCmds[] = {
    CORE_CMD_ROW(615, VMP_QRY_SNAP_GRAB_CAP_MSG_S, VMP_CreateQrySnapGrabCapMsg, SNAP_ProcSnapGrabCapQry),
    CORE_CMD_ROW(739, VMP_PIC_GRAB_CTRL_MSG_S, VMP_CreatePicGrabCtrlMsg, SNAP_ProcAlarmLinkGrab),
    CORE_CMD_ROW(740, VMP_QRY_PIC_GRAB_STATUS_MSG_S, VMP_CreateQryPicGrabStatusMsg, SNAP_ProcQryGrabStatus),
    CORE_CMD_ROW(741, VMP_QRY_RESOLUTION_CAP_MSG_S, VMP_CreateQryResolutionCapMsg, SNAP_ProcGrabQryResCap),
    CORE_CMD_ROW(742, VMP_GET_PIC_DATA_MSG_S, VMP_CreateGetPicDataMsg, SNAP_ProcSnapGetPicInfo),
    CORE_CMD_ROW(754, VMP_GET_SNAPSHOT_MSG_S, VMP_CreateGetSnapshotMsg, SNAP_ProcGetSnapshot),
    CORE_CMD_ROW(1800, VMP_SET_SNAP_PARAMETER_MSG_S, VMP_CreateSetSnapParameterMsg, SNAP_ProcSetSnapParameter),
    CORE_CMD_ROW(1801, VMP_QUERY_SNAP_PARAMETER_MSG_S, VMP_CreateQuerySnapParameterMsg, SNAP_ProcQuerySnapParameter),
    CORE_CMD_ROW(1802, VMP_VOD_SNAP_CACHE_START_MSG_S, VMP_CreateVodSnapCacheStartMsg, SNAP_ProcVodCacheStart),
    CORE_CMD_ROW(1803, VMP_QUERY_VOD_SNAP_LIST_MSG_S, VMP_CreateQueryVodSnapListMsg, SNAP_ProcVodQueryList),
    CORE_CMD_ROW(1804, VMP_VOD_SNAP_CACHE_END_MSG_S, VMP_CreateVodSnapCacheEndMsg, SNAP_ProcVodCacheEnd),
    CORE_CMD_ROW(1805, VMP_QUERY_SNAP_INFO_MSG_S, VMP_CreateQuerySnapInfoMsg, SNAP_ProcQuerySnapInfo),
    CORE_CMD_ROW(1806, VMP_SNAP_INFO_BACKUP_MSG_S, VMP_CreateSnapInfoBackupMsg, SNAP_ProcSnapInfoBackup),
    CORE_CMD_ROW(1807, VMP_QUERY_SNAP_BACKUP_PROGRESS_MSG_S, VMP_CreateQuerySnapBackupProgressMsg,
                 SNAP_ProcQueryBackupProcess),
    CORE_CMD_ROW(1808, VMP_SNAP_BACKUP_CANCEL_MSG_S, VMP_CreateSnapBackupCancelMsg, SNAP_ProcBackupCancel),
    CORE_CMD_ROW(1809, VMP_SETUP_SNAP_WHOLEBACKUP_MSG_S, VMP_CreateSetupSnapWholebackupMsg, SNAP_ProcSetupWholeBackup),
    CORE_CMD_ROW(1810, VMP_SNAP_WHOLEBACKUP_MSG_S, VMP_CreateSnapWholebackupMsg, SNAP_ProcWholeBackup),
    CORE_CMD_ROW(1811, VMP_SNAP_PREVIEW_SETUP_MSG_S, VMP_CreateSnapPreviewSetupMsg, SNAP_ProcSnapPreviewSetup),
    CORE_CMD_ROW(1812, VMP_SNAP_PREVIEW_PLAY_MSG_S, VMP_CreateSnapPreviewPlayMsg, SNAP_ProcSnapPreviewPlay),
    CORE_CMD_ROW(1813, VMP_SNAP_PREVIEW_STOP_MSG_S, VMP_CreateSnapPreviewStopMsg, SNAP_ProcSnapPreviewStop),
    CORE_CMD_ROW(1817, VMP_GET_ALARM_PIC_MSG_S, VMP_CreateGetAlarmPicMsg, SNAP_ProcGetAlarmPic),
    CORE_CMD_ROW(11018, VMP_PIC_GRAB_REPORT_INNER_MSG_S, VMP_CreatePicGrabReportInnerMsg, SNAP_ProcGrabPlan),
    CORE_CMD_ROW(11022, VMP_REDUNDANCY_STOR_MSG_S, VMP_CreateRedundancyStorMsg, SNAP_ProcRedundancyStor),
};

// Single bits, because __mod_reg combines both into one mask, 0x20 | 0x100 = 0x120. The event
// handler compares the minor for equality, so it expects one bit per event.
constexpr uint32_t kEvUserOffline = 0x20;
constexpr uint32_t kEvChlDeleted = 0x100;

// Handles both registered events, not just the user one: a login ID goes to SNAP_ProcUserGone, a
// resource code to SNAP_ProcDevOffline. Other majors are dropped without a log entry, while a
// missing payload is logged.
void __SNAP_ProcUserOffline(const BP_EVENT_S *pstEv, void *)
{
    if (pstEv == nullptr || pstEv->u32Major != 1)
        return;
    if (pstEv->pData == nullptr) {
        SNAP_LOG(BP_LOG_ERROR, BP_E_PARAM, "Parameter is invalid");
        return;
    }
    // The length is checked before the payload is read. One that is too short is ignored silently,
    // since the second branch needs a different minor. Longer ones are accepted and just the
    // leading bytes used.
    if (pstEv->u32Minor == kEvUserOffline && pstEv->u32DataLen >= sizeof(uint32_t)) {
        uint32_t u32Login = 0;
        // Copied instead of read through a cast pointer, so the payload needs no particular
        // alignment.
        memcpy(&u32Login, pstEv->pData, sizeof(u32Login));
        SNAP_ProcUserGone(u32Login);
    } else if (pstEv->u32Minor == kEvChlDeleted && pstEv->u32DataLen >= sizeof(VMP_RES_CODE_S)) {
        VMP_RES_CODE_S stRes;
        memcpy(&stRes, pstEv->pData, sizeof(stRes));
        SNAP_ProcDevOffline(stRes);
    }
}

const BP_MT_DESC_S g_stMtGrab = {BP_MT_KIND_CMD, 0, "GrabStatus", "To Display GrabStatus", 0, 0};

// Prints the totals first and then one block per grab node. An empty node list is taken as a
// device without snap support and ends the display early.
void MtGrabStatus(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    const SNAP_CTRL_S &c = SnapCtrl();
    if (c.vecNode.empty()) {
        BP_MtPrint(hMod, "\r\n %-12s", "Not support snap");
        return;
    }
    BP_MtPrint(hMod, "\r\n");
    BP_MtPrint(hMod, "\r\n %-24s", "Snap Running Info");
    BP_MtPrint(hMod, "\r\n %-24s:%-12u", "Snap Drv Ability", c.u32DrvAbility);
    BP_MtPrint(hMod, "\r\n %-24s:%-12u", "Snap Cfg Enable Cnt", SNAP_CfgIsGrabChlCnt(nullptr, nullptr));
    BP_MtPrint(hMod, "\r\n %-24s:%-12u", "Snap Status Enable Cnt", SNAP_StatusIsGrabChlCnt());
    BP_MtPrint(hMod, "\r\n %-24s:%-12u", "Snap Drv Min Gap", c.u32MinGap);
    BP_MtPrint(hMod, "\r\n %-24s:%u, %u", "Dig & Swtich Num", DEV_GET_DCHANN_NUM(), DEV_GET_SWITCH_NUM());
    BP_MtPrint(hMod, "\r\n");
    // The names stand in the order in which the values are printed below: DevType on its own, then
    // the ten in the loop. A new column needs an entry in both places.
    static const char *const s_apszCols[] = {"DevType", "ChanelID", "GrabSec", "IOAlmTms", "MVTms",   "VLTimes",
                                             "bIsManual", "bIsGrab", "GrabType", "TaskID", "IsUsed"};
    // The width in "%-12s" is a minimum, so all 117 stars are printed.
    const std::string strStars(117, '*');
    for (const SNAP_GRAB_NODE_S &st : c.vecNode) {
        for (const char *psz : s_apszCols)
            BP_MtPrint(hMod, "\r\n %-12s", psz);
        BP_MtPrint(hMod, "\r\n %-12u", st.stResCode.u8DevType);
        for (uint32_t u32 : {static_cast<uint32_t>(st.stResCode.u8ChlID), st.GrabSec, st.IOAlmTms, st.MVTms,
                             st.VLTimes, st.bIsManual, st.bIsGrab, st.GrabType, st.TaskID, st.IsUsed})
            BP_MtPrint(hMod, "%-12u", u32);
        BP_MtPrint(hMod, "\r\n %-12s", strStars.c_str());
    }
}

// Turns requests into message objects through the table. Any other message type gives null, so no
// handler of the table is reached by it.
VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg->u8Type != BP_MSG_TYPE_REQ)
        return nullptr;
    return CORE_CreateFromTable(g_astSnapCmds, pstMod->u32ModId, pstMsg);
}

// Connects the module step by step: message processing, events, snap data, maintenance command.
// The first three are required and their error is returned at once, leaving the later steps
// undone.
uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    uint32_t u32Ret = Module_RegProc(pstMod, Module_DefaultMsgProc, pstMod);
    if (u32Ret != 0)
        return u32Ret;
    const BP_EVENT_REG_S stEv = {.u32Major = 1, .u32MinorMask = kEvUserOffline | kEvChlDeleted,
                                 .pfnProc = __SNAP_ProcUserOffline, .pArg = pstMod};
    if ((u32Ret = BP_RegEvent(pstMod->hModHandle, &stEv)) != 0)
        return u32Ret;
    if ((u32Ret = SNAP_Init()) != 0)
        return u32Ret;
    // A failure here is only logged, and the module still starts; it merely lacks the GrabStatus
    // display.
    if (BP_MT_RegMtCmd(pstMod->hModHandle, MtGrabStatus, 1, &g_stMtGrab, nullptr) != 0)
        SNAP_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to reg mt(GrabStatus)");
    return BP_OK;
}

// The default shutdown runs first, so code still active during it finds the control data in place.
// pstSnap is used afterwards, so the object must outlive Module_DefaultDeInit.
uint32_t __mod_deinit(CORE_MOD_S *pstMod)
{
    auto *pstSnap = reinterpret_cast<SNAP_MOD_S *>(pstMod);
    const uint32_t u32Ret = Module_DefaultDeInit(pstMod);
    // Cleared before the delete, so the global does not lead to freed control data, and only if it
    // still refers to this instance.
    if (g_pstSnap == pstSnap)
        g_pstSnap = nullptr;
    delete pstSnap->pstCtrl;
    pstSnap->pstCtrl = nullptr;
    return u32Ret;
}

// Creates the control data and publishes the module before setting pfnReg, so both are there when
// __mod_reg runs. The cast relies on CORE_MOD_S being at the start of SNAP_MOD_S.
uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    auto *pstSnap = reinterpret_cast<SNAP_MOD_S *>(pstMod);
    Module_SetInfo(pstMod, pszName, 15);
    pstSnap->pstCtrl = new SNAP_CTRL_S();
    g_pstSnap = pstSnap;
    pstMod->pfnReg = __mod_reg;
    pstMod->pfnDeInit = __mod_deinit;
    return BP_OK;
}

} // namespace

// The span takes its length from the array, so a new row needs no count to be updated. The table
// has static lifetime, so the span stays valid.
std::span<const CORE_CMD_ROW_S> Module_Snap_CmdRows()
{
    return g_astSnapCmds;
}

// Passes the size of SNAP_MOD_S, not CORE_MOD_S, because __mod_init casts the object to the larger
// type and writes its extra member.
CORE_MOD_S *Module_Snap_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(SNAP_MOD_S), __mod_init, __mod_recv);
}
