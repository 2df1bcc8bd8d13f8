/*
 * Module "linkage": turns every alarm the alarm module broadcasts into the
 * actions of its source's rule and undoes them at the alarm's end. Its
 * command table (buzzer status and stop, camera added), its events (the
 * alarm broadcast, channel deleted) and the "rule", "status" and
 * "buzzer_status" maintenance displays.
 */
#include <cstring>

#include "platform/bp/bp_mt.h"
#include "src/frame/core_cmd_table.h"
#include "src/frame/core_modules.h"
#include "src/linkage/linkage_internal.h"
#include "src/vmp_msg/vmp_msg_alarm_link.h"
#include "src/vmp_msg/vmp_msg_ipc_add.h"

// Creates the linkage module and connects its state to the framework. A request goes from
// __mod_recv through the command table to the handler its row names, and alarms and system events
// come in through the callbacks that __mod_reg installs. The displays and handlers here find the
// module through g_pstLink, so __mod_init sets it before registration, and __mod_deinit clears it
// only after the default teardown.
LINK_MOD_S *g_pstLink = nullptr;

namespace {

constexpr uint32_t kEvMajorAlarm = 0;
constexpr uint32_t kEvMajorSys = 1;
constexpr uint32_t kEvChlDeleted = 0x100;

uint32_t LINK_VmpMsgCommonProc(VMP_MSG_OBJ_S *pstObj, void *pvModule);

const CORE_CMD_ROW_S g_astLinkCmds[] = {
    CORE_CMD_ROW(VMP_MSG_BUZZER_STAT_QRY, VMP_BUZZER_STAT_QRY_MSG_S, VMP_CreateBuzzerStatQryMsg, LINK_VmpMsgCommonProc),
    CORE_CMD_ROW(VMP_MSG_BUZZER_OPERATE, VMP_BUZZER_OPERATE_MSG_S, VMP_CreateBuzzerOperateMsg, LINK_VmpMsgCommonProc),
    CORE_CMD_ROW(VMP_MSG_IPC_ADD_INNER, VMP_IPC_ADD_INNER_MSG_S, VMP_CreateIpcAddInnerMsg, LINK_ProcIpcAdd),
};

/* The buzzer requests: the response made, the request decoded, its step
 * run, the response encoded and its step run; one answer for all. */
uint32_t LINK_VmpMsgCommonProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    const uint16_t u16Cmd = pstObj->pstReqMsg->u16Command;
    // A new table row that uses this handler must be let through here too, or it returns before a
    // response exists.
    if (u16Cmd != VMP_MSG_BUZZER_STAT_QRY && u16Cmd != VMP_MSG_BUZZER_OPERATE) {
        LINK_LOG(BP_LOG_ERROR, BP_E_PARAM, "Message type(%u) is not supported.", u16Cmd);
        return BP_E_PARAM;
    }
    // Made before decoding, so that a request that fails to decode still gets an answer.
    uint32_t u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response message.[err:%u]", u32Ret);
        return u32Ret;
    }
    // Each branch is reached only when those before it succeeded. The stop request acts before
    // encoding, so LINK_E_ENCODE can be reported although the buzzer step has run; the status
    // query's step needs the encoded response and comes last.
    if ((u32Ret = VMP_Decode_Req(pstObj)) != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request message.[err:%u]", u32Ret);
        // The decoder's own code goes to the log only; the requester sees 50101.
        u32Ret = LINK_E_DECODE;
    } else if (u16Cmd == VMP_MSG_BUZZER_OPERATE && (u32Ret = LINK_BuzzerOperateReq(pstObj)) != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc request message.[err:%u]", u32Ret);
    } else if (VMP_Encode_Rsp(pstObj) != 0) {
        LINK_LOG(BP_LOG_ERROR, LINK_E_ENCODE, "Failed to encode response message.[err:%u]", LINK_E_ENCODE);
        u32Ret = LINK_E_ENCODE;
    } else if (u16Cmd == VMP_MSG_BUZZER_STAT_QRY && (u32Ret = LINK_BuzzerStatQryRsp(pstObj)) != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc response message.[err:%u]", u32Ret);
    }
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    // The response is detached because this function frees it below, and the object must not keep
    // a pointer to it.
    pstObj->pstRspMsg = nullptr;
    pstRsp->u8Type = u32Ret == 0 ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    // The status field has 16 bits: 50102 fits, a code above 65535 would be cut.
    pstRsp->u16Status = static_cast<uint16_t>(u32Ret);
    if (u32Ret != 0)
        pstRsp->u32ContentLength = 0;
    // A failed send is only logged; the return value stays the result of the request.
    const uint32_t u32Send = BP_SendRespMsg(g_pstLink->stMod.hModHandle, pstRsp);
    if (u32Send != 0)
        LINK_LOG(BP_LOG_ERROR, u32Send, "Failed to send response message[%u].[err:%u]", u16Cmd, u32Send);
    BP_FreeMsgData(pstRsp);
    return u32Ret;
}

/* ---- Maintenance ---- */

const BP_MT_DESC_S g_stMtRule = {BP_MT_KIND_CMD, 0, "rule", "To Display rule list", 0, 0};
const BP_MT_DESC_S g_stMtStatus = {BP_MT_KIND_CMD, 0, "status", "To Display status list", 0, 0};
const BP_MT_DESC_S g_stMtBuzzer = {BP_MT_KIND_CMD, 0, "buzzer_status", "To Display buzzer status", 0, 0};

// Titles and values share a minimum width of 12, which keeps the columns in line.
void PrintHeader(uint32_t hMod, std::initializer_list<const char *> lstCols)
{
    BP_MtPrint(hMod, "\r\n ");
    for (const char *psz : lstCols)
        BP_MtPrint(hMod, "%-12s", psz);
}

/* Rules live in the configuration store: the module holds no rows. */
void MtRule(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    PrintHeader(hMod, {"DevType", "chanelId", "AlarmType", "Action", "AlmStor", "ALmMonitor", "SwOut", "LocalSwOut",
                       "ptz_chl", "PtzCmd", "PtzParm"});
}

void MtStatus(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    PrintHeader(hMod, {"DevType", "chanelId", "ResType", "AlarmType", "StorFlag", "AlarmSeq", "StorChl"});
    // Nodes outlive their alarms, so a row with StorFlag 0 may belong to one that has ended.
    for (const LINK_STATUS_NODE_S &st : LinkCtrl().lstStatus) {
        BP_MtPrint(hMod, "\r\n ");
        // The values must follow the header's order. StorChl is only the first word of the set,
        // channels 1 to 32 as bits: channels 1 and 3 print as 5.
        for (uint32_t u32 : {static_cast<uint32_t>(st.stResCode.u8DevType),
                             static_cast<uint32_t>(st.stResCode.u8MappingChlIndex),
                             static_cast<uint32_t>(st.stResCode.u8ResType), static_cast<uint32_t>(st.u16AlarmType),
                             static_cast<uint32_t>(st.u16StorFlag), st.u32Seq,
                             st.vecStorChl.empty() ? 0u : st.vecStorChl[0]})
            BP_MtPrint(hMod, "%-12u", u32);
    }
}

void MtBuzzer(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "\r\n %-12s", "buzzer_status");
    BP_MtPrint(hMod, "\r\n %-12u", LINK_BuzzerIsActive() ? 1u : 0u);
}

VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg->u8Type != BP_MSG_TYPE_REQ)
        return nullptr;
    return CORE_CreateFromTable(g_astLinkCmds, pstMod->u32ModId, pstMsg);
}

uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    uint32_t u32Ret = Module_RegProc(pstMod, Module_DefaultMsgProc, pstMod);
    if (u32Ret != 0)
        return u32Ret;
    // All minor bits are set, so no alarm type is filtered out here.
    const BP_EVENT_REG_S stAlarm = {.u32Major = kEvMajorAlarm, .u32MinorMask = 0xFFFFFFFFu,
                                    .pfnProc = LINK_AlarmEvent, .pArg = pstMod};
    if ((u32Ret = BP_RegEvent(pstMod->hModHandle, &stAlarm)) != 0)
        return u32Ret;
    const BP_EVENT_REG_S stSys = {.u32Major = kEvMajorSys, .u32MinorMask = kEvChlDeleted,
                                  .pfnProc = LINK_SystemEvent, .pArg = pstMod};
    if ((u32Ret = BP_RegEvent(pstMod->hModHandle, &stSys)) != 0)
        return u32Ret;
    (void)LINK_BuzzerInit(pstMod->hModHandle);
    // A display that cannot be registered is logged and does not stop the module.
    const std::pair<BP_MT_PROC_PF, const BP_MT_DESC_S *> astMt[] = {
        {MtRule, &g_stMtRule}, {MtStatus, &g_stMtStatus}, {MtBuzzer, &g_stMtBuzzer}};
    for (auto [pfn, pstDesc] : astMt)
        if (BP_MT_RegMtCmd(pstMod->hModHandle, pfn, 1, pstDesc, nullptr) != 0)
            LINK_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to reg mt(%s)", pstDesc->pszName);
    // Comes last, so rule changes are posted only once the message handler and both events are in
    // place.
    LINK_SetPostHandle(pstMod->hModHandle);
    return BP_OK;
}

uint32_t __mod_deinit(CORE_MOD_S *pstMod)
{
    auto *pstLink = reinterpret_cast<LINK_MOD_S *>(pstMod);
    // Stops new posts before the dispatcher is taken down.
    LINK_SetPostHandle(0);
    const uint32_t u32Ret = Module_DefaultDeInit(pstMod);
    // Repeated after the teardown to free a change still waiting then.
    LINK_SetPostHandle(0);
    // The buzzer holders live in the control block, so they are dropped while g_pstLink still
    // leads to it and before the delete below.
    if (g_pstLink == pstLink) {
        LINK_BuzzerFini();
        g_pstLink = nullptr;
    }
    delete pstLink->pstCtrl;
    pstLink->pstCtrl = nullptr;
    return u32Ret;
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    // The cast holds because stMod is the first member and Module_Linkage_Create asks for
    // sizeof(LINK_MOD_S) bytes.
    auto *pstLink = reinterpret_cast<LINK_MOD_S *>(pstMod);
    Module_SetInfo(pstMod, pszName, 15);
    // Owned by the module and deleted in __mod_deinit.
    pstLink->pstCtrl = new LINK_CTRL_S();
    g_pstLink = pstLink;
    pstMod->pfnReg = __mod_reg;
    pstMod->pfnDeInit = __mod_deinit;
    return BP_OK;
}

} // namespace

CORE_MOD_S *Module_Linkage_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(LINK_MOD_S), __mod_init, __mod_recv);
}
