/*
 * Module "stor": the replenishment hooks. "anr" plays a camera's own
 * recording of a gap and asks for it to be recorded as the channel's
 * replenishment stream (11023), and asks when the channel's current alarm
 * recording began (11029). The module core reaches these only through the
 * hook table.
 */
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/drv/drv.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_sysval.h"
#include "src/stor/stor.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"
#include "src/vmp_msg/vmp_msg_vod_query.h"

namespace {

// Drives the replenishment stream of each channel through DRV_SRCtl and remembers, per channel,
// whether the driver stream is set up and under which host id. STOR_AnrHookInstall fills the hook
// table; the init hook then sizes the channel table, and until it has run every channel lookup
// fails. A control message is decoded and handed to AnrStart, AnrStop or AnrDel, which all send
// their commands through SrAnrCtl. Start adds the setup step when it is due, stop leaves the setup
// in place, and delete releases it. The alarm time query only reads the channel objects of the
// module core.
struct STOR_ANR_CCB_S {
    uint32_t IsSetup;
    uint32_t u32HostId;
};

// Index is the channel number minus one; empty until AnrInit runs.
std::vector<STOR_ANR_CCB_S> g_vecAnrCcb;

enum : uint8_t { ANR_OP_START = 0, ANR_OP_STOP = 1, ANR_OP_DELETE = 2 };

// Channel numbers count from 1, so 0 is refused along with numbers past the table. With 16
// entries, channel 16 gives index 15 and channel 17 gives null. The pointer refers into the vector
// and is valid only until AnrInit assigns it again.
STOR_ANR_CCB_S *FindChl(uint32_t u32Chl)
{
    if (u32Chl == 0 || u32Chl > g_vecAnrCcb.size()) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Stor anr chl %u invalid.", u32Chl);
        return nullptr;
    }
    return &g_vecAnrCcb[u32Chl - 1];
}

void AnrInit()
{
    // Replaces the whole table, so every channel starts as not set up with host id 0. The size
    // matches the channel objects, which STOR_Init also takes from STOR_ChlNum.
    g_vecAnrCcb.assign(STOR_ChlNum(), STOR_ANR_CCB_S{});
}

// Builds the driver block from the stored channel name and storage parameters, then sends u32Cmd
// with it. u8Group matters only when u32DiskCmd is 1: it then goes into szResCode, and the stored
// group goes into szNewGroup. With u8Group 2 and stored group 5 the driver gets "002" and "005";
// with u32DiskCmd 0 it gets "005" alone.
uint32_t SrAnrCtl(const VMP_RES_CODE_S *r, uint32_t u32Cmd, uint32_t u32Start, uint32_t u32DiskCmd, uint8_t u8Group)
{
    if (r == nullptr)
        return BP_E_PARAM;
    STOR_ANR_CCB_S *pstCcb = FindChl(r->u8ChlID);
    if (pstCcb == nullptr) {
        STOR_LOG(BP_LOG_ERROR, BP_E_NULL, "Stor anr chl %u failed to get chl info.", r->u8ChlID);
        return BP_E_NULL;
    }
    CFG_CHL_NAME_S stName{};
    stName.stResCode = *r;
    uint32_t u32Ret = Cfg_Get(CFG_CHL_NAME_CMD, &stName);
    // A channel without a name record is accepted; any other error ends the call before the driver
    // is reached.
    if (u32Ret != BP_OK && u32Ret != CFG_E_NOREC) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Stor anr chl %u failed to get chl cfg name, cmd=%u", r->u8ChlID, u32Cmd);
        return u32Ret;
    }
    // STOR_GetStorPara answers a missing record with disk group 1 and zero quotas, so an error
    // here is a real read failure.
    CFG_STOR_PARAM_S stPara{};
    u32Ret = STOR_GetStorPara(*r, &stPara);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Stor anr chl %u failed to get stor cfg param, cmd=%u", r->u8ChlID, u32Cmd);
        return u32Ret;
    }
    SR_STREAM_INFO_S st{};
    snprintf(st.szCamCode, sizeof(st.szCamCode), "%.63s", stName.szName);
    snprintf(st.szResCode, sizeof(st.szResCode), "%03u", u32DiskCmd == 1 ? u8Group : stPara.u8DiskGroup);
    st.u8ChanType = DRV_SR_TYPE_ANR;
    st.u8SlotId = r->u8SlotID;
    st.u8PortId = r->u8PortID;
    // The driver counts channels from 0. FindChl has already refused channel 0, so the subtraction
    // cannot wrap.
    st.u8ChanId = static_cast<uint8_t>(r->u8ChlID - 1);
    st.u64RecType = STOR_REASON_NORMAL;
    st.u32Cap = stPara.u32VideoQuota;
    st.u32Whence = 1;
    st.u32DiskCmd = u32DiskCmd;
    if (u32DiskCmd == 1)
        snprintf(st.szNewGroup, sizeof(st.szNewGroup), "%03u", stPara.u8DiskGroup);
    st.u32StartTime = u32Start;
    // AnrStart stores this id; after AnrDel it is 0 until the next start.
    st.u8HostId = static_cast<uint8_t>(pstCcb->u32HostId);
    u32Ret = DRV_SRCtl(u32Cmd, &st, sizeof(st));
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Stor anr chl %u DRV_SRCtl failed. enCmdStream=%u", r->u8ChlID, u32Cmd);
    return u32Ret;
}

// Stops and then releases the driver stream. A failed stop is only logged, so the release is still
// tried and its result is returned. The record is cleared even if the release fails, which makes
// the next start send a setup again. Without a setup the call succeeds and sends nothing.
uint32_t AnrDel(const VMP_RES_CODE_S &r, uint32_t u32Start)
{
    STOR_ANR_CCB_S *pstCcb = FindChl(r.u8ChlID);
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    if (pstCcb->IsSetup == 0)
        return BP_OK;
    if (SrAnrCtl(&r, DRV_SR_STOP_STREAM, u32Start, 0, 0) != BP_OK)
        STOR_LOG(BP_LOG_ERROR, 0, "Stor anr chl %u failed to STOR_SRCtl.", r.u8ChlID);
    const uint32_t u32Ret = SrAnrCtl(&r, DRV_SR_RELEASE_STREAM, u32Start, 0, 0);
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Stor anr chl %u failed to STOR_SRCtl.", r.u8ChlID);
    pstCcb->IsSetup = 0;
    pstCcb->u32HostId = 0;
    return u32Ret;
}

// Sets the stream up once and sends a start on every call, so a start after AnrStop goes out
// without a new setup. If the start fails, AnrDel undoes the setup and the next attempt begins
// from scratch.
uint32_t AnrStart(const VMP_RES_CODE_S &r, uint32_t u32Start)
{
    STOR_ANR_CCB_S *pstCcb = FindChl(r.u8ChlID);
    if (pstCcb == nullptr) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Stor anr chl %u failed to get chl info.", r.u8ChlID);
        return BP_E_PARAM;
    }
    // Must be stored before SrAnrCtl runs, which copies it from the record into the driver block.
    pstCcb->u32HostId = CORE_GetHostId();
    uint32_t u32Ret = BP_OK;
    if (pstCcb->IsSetup == 0) {
        u32Ret = SrAnrCtl(&r, DRV_SR_SETUP_STREAM, u32Start, 0, 0);
        if (u32Ret != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "Stor anr chl %u  failed to STOR_SRCtl.", r.u8ChlID);
            (void)AnrDel(r, u32Start);
            return u32Ret;
        }
        // Marked only after the driver accepted the setup, because AnrStop and AnrDel decide by
        // this flag whether to send anything.
        pstCcb->IsSetup = 1;
    }
    u32Ret = SrAnrCtl(&r, DRV_SR_START_STREAM, u32Start, 0, 0);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Stor anr chl %u  failed to STOR_SRCtl.", r.u8ChlID);
        (void)AnrDel(r, u32Start);
    }
    return u32Ret;
}

uint32_t AnrStop(const VMP_RES_CODE_S &r, uint32_t u32Start)
{
    STOR_ANR_CCB_S *pstCcb = FindChl(r.u8ChlID);
    if (pstCcb == nullptr)
        return BP_E_PARAM;
    // Nothing to stop counts as success. The flag is left at 1 after a stop, so the setup can be
    // used again.
    if (pstCcb->IsSetup != 1)
        return BP_OK;
    const uint32_t u32Ret = SrAnrCtl(&r, DRV_SR_STOP_STREAM, u32Start, 0, 0);
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Stor anr chl %u failed to STOR_SRCtl.", r.u8ChlID);
    return u32Ret;
}

/* 11023. */
uint32_t ProcAnrStorCtrl(VMP_MSG_OBJ_S *pstObj, void *)
{
    // The handler returns BP_OK on every path; the requester learns the outcome from the status in
    // the response. When no response can be created at this point, none is sent.
    auto *pstMsg = VMP_As<VMP_ANR_STOR_CTRL_INNER_MSG_S>(pstObj);
    if (VMP_CreateRspMsg(pstMsg, nullptr) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, 0, "Stor anr failed to CreateRspMsg.");
        return BP_OK;
    }
    if (VMP_Decode_Req(pstMsg) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, STOR_E_DECODE, "Stor anr failed to Decode_Req.");
        STOR_SendRsp(pstMsg, STOR_E_DECODE);
        return BP_OK;
    }
    const VMP_RES_CODE_S r = *pstMsg->stResCode.Body();
    const VMP_ANR_STOR_CTRL_S stCtrl = *pstMsg->stStorCtrl.Body();
    uint32_t u32Ret = BP_OK;
    switch (stCtrl.u8Op) {
    case ANR_OP_START:
        // u32StreamParam ends up as u32StartTime in the driver block, for stop and delete as well.
        u32Ret = AnrStart(r, stCtrl.u32StreamParam);
        break;
    case ANR_OP_STOP:
        u32Ret = AnrStop(r, stCtrl.u32StreamParam);
        break;
    case ANR_OP_DELETE:
        u32Ret = AnrDel(r, stCtrl.u32StreamParam);
        break;
    default:
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Stor anr invalid stor ctrl param.");
        u32Ret = BP_E_PARAM;
        break;
    }
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Stor anr chl %u failed anr stor ctrl and oper type(%u).", r.u8ChlID,
                 stCtrl.u8Op);
    STOR_SendRsp(pstMsg, u32Ret);
    return BP_OK;
}

/* The earliest start among the alarm kinds the channel records for now;
 * schedule and manual reasons do not count. */
uint32_t AlarmBegTime(const STOR_CHL_OBJ_S &o)
{
    // Zero stands for "none found yet" and is also the result when no kind qualifies.
    uint32_t u32Min = 0;
    for (uint32_t i = 0; i < STOR_ALARM_KIND_NUM; i++) {
        const uint32_t u32T = o.astAlarm[i].u32StartTime;
        // A kind counts if its reason bit is set in RecvType and its start time is not zero.
        // Qualifying starts of 500 and 300 give 300; a kind with start 0 is passed over and cannot
        // become the minimum.
        if ((o.RecvType & g_astStorKinds[i].u64Reason) != 0 && u32T != 0 && (u32Min == 0 || u32T < u32Min))
            u32Min = u32T;
    }
    return u32Min;
}

/* 11029. */
uint32_t ProcQryAlarmBegTime(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QRY_ALARM_BEGIN_TIME_INNER_MSG_S>(pstObj);
    if (VMP_CreateRspMsg(pstMsg, nullptr) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, 0, "Stor anr failed to CreateRspMsg");
        return BP_OK;
    }
    if (VMP_Decode_Req(pstMsg) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, STOR_E_DECODE, "Stor anr failed to Decode_Req");
        STOR_SendRsp(pstMsg, STOR_E_DECODE);
        return BP_OK;
    }
    const VMP_RES_CODE_S r = *pstMsg->stResCode.Body();
    const STOR_CHL_OBJ_S *o = STOR_FindStorChlObj(&r, 0);
    if (o == nullptr) {
        STOR_LOG(BP_LOG_NOTICE, BP_E_GENERAL, "Stor anr chl %u find stor obj failed", r.u8ChlID);
        STOR_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Stor anr failed to get alarm begin time.");
        STOR_SendRsp(pstMsg, BP_E_GENERAL);
        return BP_OK;
    }
    if (VMP_Encode_Rsp(pstMsg) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, STOR_E_ENCODE, "Stor anr failed to Encode_Rsp");
        STOR_SendRsp(pstMsg, STOR_E_ENCODE);
        return BP_OK;
    }
    // The body is filled in only after the encode has succeeded; on the failure path above,
    // STOR_SendRsp drops it and answers with the status alone.
    pstMsg->stRspBeginTime.Body()->u32Value = AlarmBegTime(*o);
    STOR_SendRsp(pstMsg, BP_OK);
    return BP_OK;
}

// Picks the handler and wraps the message in an object bound to it. A null message or another
// command gives null.
VMP_MSG_OBJ_S *AnrMsgProc(uint32_t u32ModId, BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg == nullptr)
        return nullptr;
    if (pstMsg->u16Command == 11023)
        return VMP_CreateAnrStorCtrlInnerMsg(u32ModId, pstMsg, ProcAnrStorCtrl);
    if (pstMsg->u16Command == 11029)
        return VMP_CreateQryAlarmBeginTimeInnerMsg(u32ModId, pstMsg, ProcQryAlarmBegTime);
    return nullptr;
}

// The layout behind pvArg depends on u32Code, so the caller must pass the buffer that the chosen
// case expects.
uint32_t AnrSpecialFunc(uint32_t u32Code, void *pvArg)
{
    if (pvArg == nullptr)
        return BP_E_PARAM;
    switch (u32Code) {
    // Two 32-bit words: the channel number, from 1, goes in through the first and the setup flag
    // comes back in the second. An invalid channel reads as 0 and still returns BP_OK.
    case 0: {
        auto *pu32 = static_cast<uint32_t *>(pvArg);
        const STOR_ANR_CCB_S *pstCcb = FindChl(pu32[0]);
        if (pstCcb == nullptr)
            STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Stor anr chl %u failed to get chl info.", pu32[0]);
        pu32[1] = pstCcb != nullptr ? pstCcb->IsSetup : 0;
        return BP_OK;
    }
    // A resource code with one more byte directly behind it, the group handed to SrAnrCtl as
    // u8Group. The copy spares the caller any alignment rule.
    case 1: {
        VMP_RES_CODE_S r;
        memcpy(&r, pvArg, sizeof(r));
        const uint8_t u8Group = static_cast<const uint8_t *>(pvArg)[sizeof(r)];
        const uint32_t u32Ret = SrAnrCtl(&r, DRV_SR_UPDATE_STREAM, 0, 1, u8Group);
        if (u32Ret != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "Stor anr chl %u  failed to STOR_SRCtl.", r.u8ChlID);
            STOR_LOG(BP_LOG_ERROR, u32Ret, "__Stor_Anr_SpecialFunc action failed.");
        }
        return u32Ret;
    }
    // Prints one status row. The index counts from 0 here, unlike case 0: index 3 is shown as
    // channel 4, and an index past the table shows 0.
    case 2: {
        const uint32_t u32Index = *static_cast<uint32_t *>(pvArg);
        const uint32_t hMod = STOR_GetCtx()->hMod;
        BP_MtPrint(hMod, "\r\n %-12s%-12s", "ChlID", "IsSetup");
        BP_MtPrint(hMod, "\r\n %-12u", u32Index + 1);
        BP_MtPrint(hMod, "%-12u", u32Index < g_vecAnrCcb.size() ? g_vecAnrCcb[u32Index].IsSetup : 0u);
        return BP_OK;
    }
    default:
        STOR_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid Cmd(%u)", u32Code);
        return BP_E_GENERAL;
    }
}

} // namespace

// Has to run before STOR_Init, whose HookInit skips an empty pfnInit and would leave the channel
// table without entries.
void STOR_AnrHookInstall()
{
    g_stStorAnrHook.pfnInit = AnrInit;
    g_stStorAnrHook.pfnMsgProc = AnrMsgProc;
    g_stStorAnrHook.pvUnused2 = nullptr;
    g_stStorAnrHook.pfnSpecial = AnrSpecialFunc;
}
