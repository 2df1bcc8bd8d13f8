/*
 * Module "anr": the module shell. It is linked in by its constructor when
 * the board has the replenishment feature (ability 5), reacts to channel
 * events, the replay announce (11026), record-plan changes (11027) and
 * clock changes (11028), runs one hourly check timer per channel and
 * offers its tables as maintenance commands.
 */
#include <algorithm>
#include <cstring>

#include "platform/drv/drv_media.h"
#include "platform/sys/sys_clock.h"
#include "src/anr/anr_internal.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_sysval.h"
#include "src/plan/plan.h"
#include "src/rm/rm_func.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"
#include "src/vmp_msg/vmp_msg_plan.h"
#include "src/vmp_msg/vmp_msg_time.h"

namespace {

// stMod has to stay the first member: the frame hands out a CORE_MOD_S pointer, and __mod_init
// casts it to this type.
struct ANR_MOD_S {
    CORE_MOD_S stMod;
    uint32_t u32MsgCounter; /* drawn from atomically (several threads) */
};

// Both are empty until the module exists: the pointer is set by __mod_init, the handle at the end
// of __mod_reg. AnrModForget clears them again, and the functions that read them answer 0 then.
ANR_MOD_S *g_pstAnrMod = nullptr;
std::atomic<uint32_t> g_hAnrMod{0};

CORE_MOD_DESC_S gstDesc = {nullptr, nullptr, Module_Anr_Create, 0, "anr"};

/* Channel events of major 1 and the driver's stream notice. */
constexpr uint32_t kEvOnline = 64;
// Each event is a single bit, so __mod_reg can join the three into one mask, while ProcEvent
// compares the whole value.
constexpr uint32_t kEvOffline = 128;
constexpr uint32_t kEvDelete = 256;

// Takes the response out of the object before sending, so a second call for the same message sends
// nothing. The message is freed here whether or not the sending worked. The status travels in 16
// bits.
void SendRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Status)
{
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    pstObj->pstRspMsg = nullptr;
    if (pstRsp == nullptr)
        return;
    pstRsp->u8Type = u32Status == BP_OK ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    pstRsp->u16Status = static_cast<uint16_t>(u32Status);
    const uint32_t u32Ret = BP_SendRespMsg(Anr_ModHandle(), pstRsp);
    if (u32Ret != BP_OK)
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr failed to send response.");
    BP_FreeMsgData(pstRsp);
}

/* Create the response and decode: false when nothing more is to be done
 * (no response could be made, or 50101 was answered). */
bool BeginRsp(VMP_MSG_OBJ_S *pstObj)
{
    // The response is made before the request is decoded, because a request that can't be decoded
    // still has to be answered. After true, the handler owes the sender a call of SendRsp.
    if (VMP_CreateRspMsg(pstObj, nullptr) != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to CreateRspMsg");
        return false;
    }
    if (VMP_Decode_Req(pstObj) != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, ANR_E_DECODE, "Failed to Decode_Req");
        SendRsp(pstObj, ANR_E_DECODE);
        return false;
    }
    return true;
}

uint32_t Now()
{
    return static_cast<uint32_t>(SYS_ClockRealTimeSec());
}

// The channel's code in the structure is the key of the read. *pstPlan is written on success only,
// so a caller keeps its plan when the configuration can't be read.
uint32_t GetRecordPlan(const VMP_RES_CODE_S &stCode, ANR_PLAN_S *pstPlan)
{
    CFG_PLAN_S st{};
    st.stResCode = stCode;
    const uint32_t u32Ret = Cfg_Get(CFG_RECORD_PLAN_CMD, &st);
    if (u32Ret != BP_OK)
        return u32Ret;
    *pstPlan = Anr_ConvertPlan(&st);
    return BP_OK;
}

/* ---- Channel events ---- */

uint32_t FillChlBasicInfo(uint32_t u32Chl, const VMP_RES_CODE_S &stCode)
{
    // Ability, agent type and plan are gathered in locals first; if one of them can't be had, the
    // channel table keeps its old content instead of a mixture.
    RM_IPC_ABILITY_S stAbility{};
    uint32_t u32Ret = RM_GetIPCAbility(&stCode, &stAbility);
    if (u32Ret != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u get ipc ability failed.", u32Chl);
        return u32Ret;
    }
    uint8_t u8Type = 0;
    if ((u32Ret = RM_GetIPCAgentType(&stCode, &u8Type)) != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u get ipc agent type failed.", u32Chl);
        return u32Ret;
    }
    ANR_PLAN_S stPlan{};
    if ((u32Ret = GetRecordPlan(stCode, &stPlan)) != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u get stor plan cfg failed.", u32Chl);
        return u32Ret;
    }
    Anr_FillChl(u32Chl, stCode, u8Type, stAbility.u32VideoRestore, stPlan);
    return BP_OK;
}

// Brings a channel into service: fills its table entry, makes a task for the time it missed and
// starts its check timer. The steps in between each end the work early, and the order matters
// because the later checks read what FillChlBasicInfo has stored.
void ProcIpcOnline(const VMP_RES_CODE_S &stCode)
{
    const uint32_t u32Chl = stCode.u8ChlID;
    ANR_LOG(BP_LOG_NOTICE, 0, "Anr chl %u online.", u32Chl);
    if (Anr_GetAnrMode() == 1) {
        ANR_LOG(BP_LOG_NOTICE, 0, "Anr is in HA(%u) mode.", 1u);
        return;
    }
    if (Anr_GetChlState(u32Chl) != 0 && Anr_GetChlState(u32Chl) != ANR_CHL_OFFLINE)
        return; /* already online, or outside the table (255) */
    uint32_t u32Ret = FillChlBasicInfo(u32Chl, stCode);
    if (u32Ret != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u fill ipc online info failed!", u32Chl);
        return;
    }
    if (Anr_IsSupportAnr(u32Chl) == 0) {
        ANR_LOG(BP_LOG_NOTICE, 0, "Anr chl %u don't support ANR.", u32Chl);
        Anr_StopChl(u32Chl);
        return;
    }
    // The entry stays filled although there is no task and no timer: when the plan is enabled
    // later, DiffPlanChan finds the channel there and starts the timer if it is online.
    if (Anr_IsStorPlanEnable(u32Chl) == 0) {
        ANR_LOG(BP_LOG_NOTICE, 0, "Anr chl %u stor plan is not enable.", u32Chl);
        return;
    }
    const uint32_t u32Now = Now();
    // 0xFF stands for a work mode that could not be read; it is set again after a failure, as the
    // call may have written to the structure. The channel then goes on as in any mode other than
    // 1.
    CORE_CFG_HA_WORK_MODE_S stMode{0xFF};
    if (Cfg_GetLen(CFG_HA_WORK_MODE_CMD, &stMode, sizeof(stMode)) != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, BP_E_FAILED, "Anr chl %u get ha work mode failed.", u32Chl);
        stMode.u8WorkMode = 0xFF;
    }
    // In work mode 1, a channel that was never checked begins its account now: the mark is set and
    // nothing older is asked for. With a check time already noted, it continues below like the
    // others.
    if (stMode.u8WorkMode == 1 && Anr_GetCheckTime(u32Chl) == 0) {
        ANR_LOG(BP_LOG_NOTICE, 0, "Anr chl %u work mode(%u).", u32Chl, stMode.u8WorkMode);
        Anr_UpdateCheckTime(u32Now, u32Chl);
        return;
    }
    uint32_t u32Beg = 0;
    (void)Anr_GetQryStartTime(u32Chl, u32Now, &u32Beg);
    // The query is made up to now and not up to the last offline; which part was really missed is
    // worked out by UpdateQryBegTime and the gap search when the task runs.
    u32Ret = Anr_MakeQryTask(&stCode, u32Beg, u32Now, 1);
    if (u32Ret != BP_OK)
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u make query task failed!", u32Chl);
    // The timer starts even if the task could not be made: the check time has moved only as far as
    // tasks were queued, so the open stretch is still to be found later.
    Anr_StartTimer(u32Chl);
}

// Tasks in the list are kept; the query thread passes over the channel until it is online again.
// The noted time lets UpdateQryBegTime tell the recording that stopped from one that has already
// resumed.
void ProcIpcOffline(uint32_t u32Chl)
{
    if (Anr_GetAnrMode() == 1) {
        ANR_LOG(BP_LOG_NOTICE, 0, "Anr is in HA(%u) mode.", 1u);
        return;
    }
    ANR_LOG(BP_LOG_NOTICE, 0, "Anr chl %u offline.", u32Chl);
    if (Anr_FindAnrChl(u32Chl) == nullptr)
        return;
    Anr_UpdateChlState(ANR_CHL_OFFLINE, u32Chl);
    Anr_UpdateOfflineTime(Now(), u32Chl);
    Anr_StopTimer(u32Chl);
}

// Resets the channel's entry to that of an unused one, except for the lists, the query status and
// some values of the play side. It expects both worker threads to be done with the channel.
// TimerId is just zeroed here, no timer is stopped.
void CleanChlInfoPart(uint32_t u32Chl)
{
    ANR_CHL_CB_S *p = Anr_FindAnrChl(u32Chl);
    if (p == nullptr) {
        ANR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Anr chl %u clean channel part info failed.", u32Chl);
        return;
    }
    std::lock_guard<std::mutex> lk(p->mtx);
    p->stResCode = {};
    p->ChlStat = 0;
    p->IPCSupport = 0;
    p->stPlan = {};
    p->CheckTime = 0;
    p->PlayTime = 0;
    p->AddType = 0;
    p->TimerId = 0;
    p->PlayStatus = 0;
    p->OfflineTime = 0;
}

// The order is the point: state ANR_CHL_INIT makes Anr_PushQryList refuse tasks, Anr_StopChl comes
// next, then the wait for the work in hand, and the entry is cleared last. Cleared earlier, a
// running task could still write its play time into the fresh entry.
void ProcIpcDel(uint32_t u32Chl)
{
    if (Anr_GetAnrMode() == 1) {
        ANR_LOG(BP_LOG_NOTICE, 0, "Anr is in HA(%u) mode.", 1u);
        return;
    }
    ANR_LOG(BP_LOG_NOTICE, 0, "Anr chl %u delete.", u32Chl);
    if (Anr_FindAnrChl(u32Chl) == nullptr)
        return;
    Anr_UpdateChlState(ANR_CHL_INIT, u32Chl);
    Anr_StopChl(u32Chl);
    // The caller is held here, looking every 500 ms, until the threads have let go of the channel;
    // a shutdown ends the wait as well.
    while (Anr_GetQryStatus(u32Chl) != 0 && !AnrStopping())
        AnrSleepMs(500);
    while (Anr_GetPlayStat(u32Chl) != 0 && !AnrStopping())
        AnrSleepMs(500);
    CleanChlInfoPart(u32Chl);
}

void ProcSdInform(const BP_EVENT_S *pstEv)
{
    if (pstEv->u32DataLen < sizeof(DRV_SD_INFORM_S))
        return;
    DRV_SD_INFORM_S st{};
    memcpy(&st, pstEv->pData, sizeof(st));
    // The top byte of the local code is the kind of stream, the low byte the channel counted from
    // 0: a low byte of 4 is channel 5. Notices for other streams, or with a code above 1, don't
    // concern the replay.
    if ((st.u32LocalCode >> 24) != ANR_STREAM_ANR || st.u32Code > 1)
        return;
    const uint32_t u32Chl = (st.u32LocalCode & 0xFFu) + 1;
    ANR_LOG(BP_LOG_NOTICE, 0, "Anr chl %u has recved EV_MEDIA_SD_INFORM!", u32Chl);
    ANR_CHL_CB_S *p = Anr_FindAnrChl(u32Chl);
    if (p == nullptr)
        return;
    // What the notice means depends on the announce before it: after a good one the replay is
    // done, while during a run without one, or after a bad one, it ended abnormally. Other states
    // are left alone.
    std::lock_guard<std::mutex> lk(p->mtx);
    if (p->PlayStatus == ANR_PLAY_RUN || p->PlayStatus == ANR_PLAY_BAD_ANNOUNCE)
        p->PlayStatus = ANR_PLAY_ABNORMAL;
    else if (p->PlayStatus == ANR_PLAY_ANNOUNCED)
        p->PlayStatus = ANR_PLAY_DONE;
}

// Serves both registrations of __mod_reg. The media notice is told apart by major and minor
// together and handled first, since its data is not a channel code as with the other three.
void ProcEvent(const BP_EVENT_S *pstEv, void *)
{
    if (pstEv == nullptr) {
        ANR_LOG(BP_LOG_ERROR, BP_E_NULL, "Anr invalid event info.");
        return;
    }
    if (pstEv->u32Minor == EV_MEDIA_SD_INFORM && pstEv->u32Major == EV_MEDIA_SD_INFORM_MAJOR) {
        ProcSdInform(pstEv);
        return;
    }
    if (pstEv->u32Minor != kEvOnline && pstEv->u32Minor != kEvOffline && pstEv->u32Minor != kEvDelete) {
        ANR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Anr invalid event(%u)", pstEv->u32Minor);
        return;
    }
    // The length is checked before the copy; a longer block is accepted and its rest ignored.
    if (pstEv->pData == nullptr || pstEv->u32DataLen < sizeof(VMP_RES_CODE_S)) {
        ANR_LOG(BP_LOG_ERROR, BP_E_NULL, "Anr invalid event info.");
        return;
    }
    VMP_RES_CODE_S stCode{};
    memcpy(&stCode, pstEv->pData, sizeof(stCode));
    if (pstEv->u32Minor == kEvOnline)
        ProcIpcOnline(stCode);
    else if (pstEv->u32Minor == kEvOffline)
        ProcIpcOffline(stCode.u8ChlID);
    else
        ProcIpcDel(stCode.u8ChlID);
}

/* ---- Messages ---- */

uint32_t ProcMsgAnnounce(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_ANNOUNCE_INFO_INNER_MSG_S>(pstObj);
    if (pstMsg == nullptr || !BeginRsp(pstMsg))
        return BP_OK;
    const uint32_t u32Chl = pstMsg->stResCode.Body()->u8ChlID;
    const uint32_t u32State = pstMsg->stAnnounce.Body()->u32State;
    ANR_LOG(BP_LOG_NOTICE, 0, "Anr chl %u get announce msg and stat %u", u32Chl, u32State);
    ANR_CHL_CB_S *p = Anr_FindAnrChl(u32Chl);
    if (p != nullptr) {
        // The announce counts only while a replay is running, so a late one can't overwrite a
        // state that is already final. State 0 is the good announce that ProcSdInform needs to see
        // before it reports the replay as done.
        std::lock_guard<std::mutex> lk(p->mtx);
        if (p->PlayStatus == ANR_PLAY_RUN)
            p->PlayStatus = u32State == 0 ? ANR_PLAY_ANNOUNCED : ANR_PLAY_BAD_ANNOUNCE;
    }
    SendRsp(pstMsg, BP_OK);
    return BP_OK;
}

// Handles the plan change of one channel. What counts is whether the old plan was enabled: if so,
// the time up to now is still checked by it; if not, there is nothing behind to check and the
// account starts with the new plan.
uint32_t DiffPlanChan(const VMP_RES_CODE_S &stCode)
{
    const uint32_t u32Chl = stCode.u8ChlID;
    const uint32_t u32Old = Anr_IsStorPlanEnable(u32Chl);
    ANR_PLAN_S stNew{};
    uint32_t u32Ret = GetRecordPlan(stCode, &stNew);
    if (u32Ret != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u get stor plan cfg failed.", u32Chl);
        return u32Ret;
    }
    ANR_CHL_CB_S *p = Anr_FindAnrChl(u32Chl);
    if (p == nullptr)
        return BP_E_PARAM;
    const uint32_t u32Now = Now();
    if (u32Old == 1) {
        if (stNew.PlanEnable == 0)
            Anr_StopTimer(u32Chl);
        uint32_t u32Beg = 0;
        (void)Anr_GetQryStartTime(u32Chl, u32Now, &u32Beg);
        // The task must be made before the new plan is stored, because Anr_MakeQryTaskAt copies
        // the plan from the table. If a plan changes at 15:00 and the last check was at 14:20,
        // those 40 minutes are judged by the old one.
        u32Ret = Anr_MakeQryTask(&stCode, u32Beg, u32Now, 3);
        {
            // Stored even if the task failed: later checks have to go by the plan that is now in
            // force.
            std::lock_guard<std::mutex> lk(p->mtx);
            p->stPlan = stNew;
        }
        if (u32Ret != BP_OK)
            ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u process plan change failed.", u32Chl);
        return u32Ret;
    }
    if (stNew.PlanEnable == 1) {
        bool bOnline = false;
        {
            std::lock_guard<std::mutex> lk(p->mtx);
            p->stPlan = stNew;
            // While no plan was enabled nothing was due, so the check time jumps to now and the
            // time before is not fetched.
            p->CheckTime = u32Now;
            bOnline = p->ChlStat == ANR_CHL_ONLINE;
        }
        // Whether the channel is online is read together with the change under the lock; the timer
        // is started after the lock has been released. An offline channel gets its timer from
        // ProcIpcOnline.
        if (bOnline)
            Anr_StartTimer(u32Chl);
    }
    return BP_OK;
}

uint32_t ProcMsgPlanChange(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QUERY_PLAN_CHANGE_INFO_INNER_MSG_S>(pstObj);
    if (pstMsg == nullptr)
        return BP_OK;
    if (Anr_GetAnrMode() == 1) {
        ANR_LOG(BP_LOG_NOTICE, 0, "Anr is in HA(%u) mode.", 1u);
        return BP_OK;
    }
    if (!BeginRsp(pstMsg))
        return BP_OK;
    // Each channel is handled on its own: one that fails is logged and the others still get their
    // new plan. The sender is answered BP_OK in either case.
    for (uint32_t i = 0; i < pstMsg->stChannels.Count(); i++) {
        const VMP_RES_CODE_S stCode = *pstMsg->stChannels.At(i);
        if (Anr_IsSupportAnr(stCode.u8ChlID) == 0)
            continue;
        if (DiffPlanChan(stCode) != BP_OK)
            ANR_LOG(BP_LOG_ERROR, BP_E_FAILED, "Anr chl %u copy process plan change failed.", stCode.u8ChlID);
    }
    SendRsp(pstMsg, BP_OK);
    return BP_OK;
}

// The clock jumped ahead. With a last check at 09:00 and a jump from 10:00 to 14:00, a task for
// 09:00 to 10:00 is made and the check time set to 14:00; the four hours between never took place
// and must not be seen as a gap.
uint32_t ProcTimeForward(uint32_t u32Before, uint32_t u32After)
{
    if (Anr_GetAnrMode() == 1) {
        ANR_LOG(BP_LOG_NOTICE, 0, "Anr is in HA(%u) mode.", 1u);
        return BP_OK;
    }
    uint32_t u32Ret = BP_OK;
    for (uint32_t i = 1; i <= Anr_ChlNum(); i++) {
        if (Anr_IsSupportAnr(i) == 0)
            continue;
        if (Anr_IsStorPlanEnable(i) != 0) {
            VMP_RES_CODE_S stCode{};
            (void)Anr_GetChlResCode(i, &stCode);
            uint32_t u32Beg = 0;
            (void)Anr_GetQryStartTime(i, Now(), &u32Beg);
            u32Ret = Anr_MakeQryTask(&stCode, u32Beg, u32Before, 4);
        }
        // Has to follow the task, which itself moves the check time to the end of its range, the
        // old clock. It is also done without an enabled plan.
        Anr_UpdateCheckTime(u32After, i);
    }
    if (u32Ret != BP_OK)
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr process time forward failed.");
    return u32Ret;
}

// The clock went back, so times after u32After are still to come again. With a step from 14:00 to
// 10:00, a queued query for 09:00 to 13:00 is cut to 10:00, one from 11:00 is removed, and the
// next check starts at 10:00.
void ProcTimeBackward(uint32_t u32After)
{
    for (uint32_t i = 1; i <= Anr_ChlNum(); i++) {
        if (Anr_IsSupportAnr(i) == 0)
            continue;
        Anr_UpdateCheckTime(u32After, i);
        Anr_FreeQryListAftTime(i, u32After);
        Anr_FreePlayListAftTime(i, u32After);
    }
}

uint32_t ProcMsgTimeChange(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_TIME_CHANGE_INNER_MSG_S>(pstObj);
    if (pstMsg == nullptr || !BeginRsp(pstMsg))
        return BP_OK;
    const uint32_t u32Before = pstMsg->stTimeBefore.Body()->u32Value;
    const uint32_t u32After = pstMsg->stTimeAfter.Body()->u32Value;
    uint32_t u32Ret = BP_OK;
    // Equal times need no work, but are answered like the rest.
    if (u32Before < u32After) {
        u32Ret = ProcTimeForward(u32Before, u32After);
        if (u32Ret != BP_OK)
            ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl process time change(%u, %u) failed.", u32Before, u32After);
    } else if (u32Before > u32After) {
        ProcTimeBackward(u32After);
    }
    SendRsp(pstMsg, u32Ret);
    return BP_OK;
}

/* ---- Maintenance ---- */

constexpr uint32_t kMtChl = 0x1000013u;

// On false the output is not touched. MtStatus and MtTask rely on this: their 0 stays and means
// all channels, while MtPlayTask insists on a number.
bool ChlParam(const BP_MT_PARAMS_S *pstParams, uint32_t *pu32Chl)
{
    int64_t s64 = 0;
    if (BP_MT_GetIntParam(pstParams, 0, &s64) != BP_OK || s64 < 0)
        return false;
    *pu32Chl = static_cast<uint32_t>(s64);
    return true;
}

void MtStatus(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    uint32_t u32Chl = 0;
    (void)ChlParam(pstParams, &u32Chl);
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s%-24s%-24s%-12s%-12s%-12s%-12s%-12s%-12s%-12s", "ChlID", "ChlStat",
               "IPCSupport", "PlanEnable", "CheckTime", "PlayTime", "AddType", "TimerId", "QueryStatus", "PlayStatus",
               "PlaySTime", "IsDelRec", "PlaySpeed");
    // The heading has already been printed, so a number beyond the table gives an empty table.
    if (u32Chl > Anr_ChlNum())
        return;
    const uint32_t u32From = u32Chl == 0 ? 1 : u32Chl;
    const uint32_t u32To = u32Chl == 0 ? Anr_ChlNum() : u32Chl;
    for (uint32_t i = u32From; i <= u32To; i++) {
        ANR_CHL_CB_S *p = Anr_FindAnrChl(i);
        if (p == nullptr)
            continue;
        // The lock is held for the whole row so that its values belong together, and released
        // between the channels.
        std::lock_guard<std::mutex> lk(p->mtx);
        char szC[32], szP[32];
        BP_MtPrint(hMod, "\r\n %-12u%-12u%-12u%-12u%-24s%-24s%-12u%-12u%-12u%-12u%-12u%-12u%-12u", i, p->ChlStat,
                   p->IPCSupport, p->stPlan.PlanEnable, AnrTimeText(p->CheckTime, szC), AnrTimeText(p->PlayTime, szP),
                   p->AddType, p->TimerId, p->QueryStatus, p->PlayStatus, p->PlaySTime, p->IsDelRec, p->PlaySpeed);
    }
}

void MtTask(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    uint32_t u32Chl = 0;
    (void)ChlParam(pstParams, &u32Chl);
    // The totals are kept apart from the lists and changed outside the list locks, so for a moment
    // they may differ from the numbers printed per channel.
    BP_MtPrint(hMod, "\r\n %-12s%-12u%-12s%-12u", "QryTotalNum", Anr_GetQryTotal(), "PlayTotalNum",
               Anr_GetPlayTotal());
    if (u32Chl > Anr_ChlNum())
        return;
    const uint32_t u32From = u32Chl == 0 ? 1 : u32Chl;
    const uint32_t u32To = u32Chl == 0 ? Anr_ChlNum() : u32Chl;
    char szB[32], szE[32], szA[32];
    for (uint32_t i = u32From; i <= u32To; i++) {
        ANR_CHL_CB_S *p = Anr_FindAnrChl(i);
        if (p == nullptr)
            continue;
        {
            // The block ends the query lock before the play lock is taken below; the two are not
            // held together here.
            std::lock_guard<std::mutex> lk(p->mtxQry);
            BP_MtPrint(hMod, "\r\n ChlID %u Query Task Num: %u", i, static_cast<uint32_t>(p->dqQry.size()));
            for (const ANR_QRY_NODE_S &st : p->dqQry) {
                BP_MtPrint(hMod, "\r\n %-12s%-24s%-12s%-24s%-12s%-24s%-12s%-12u%-12s%-12u", "BeginTime",
                           AnrTimeText(st.u32BeginTime, szB), "EndTime", AnrTimeText(st.u32EndTime, szE), "AlarmTime",
                           AnrTimeText(st.u32AlmBegTime, szA), "QueryType", st.u8QryType, "FailedTimes",
                           st.u8FailedTimes);
                for (const ANR_PLAN_SECT_S &stSect : st.astPlan)
                    BP_MtPrint(hMod, "\r\n %-12s%-12u%-12s%-12u%-12s%-12u", "PlanBegTime", stSect.u16BegMin,
                               "PlanEndTime", stSect.u16EndMin, "PlanEvID", stSect.u32Type);
            }
        }
        std::lock_guard<std::mutex> lk(p->mtxPlay);
        BP_MtPrint(hMod, "\r\n ChlID %u Play Task Num: %u", i, static_cast<uint32_t>(p->dqPlay.size()));
        for (const ANR_PLAY_NODE_S &st : p->dqPlay)
            BP_MtPrint(hMod, "\r\n %-12s%-24s%-12s%-24s%-12s%-12u", "BeginTime", AnrTimeText(st.u32Begin, szB),
                       "EndTime", AnrTimeText(st.u32End, szE), "FailedTimes", st.u8FailedTimes);
    }
}

void MtPlayTask(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    uint32_t u32Chl = 0;
    if (!ChlParam(pstParams, &u32Chl)) {
        BP_MtPrint(hMod, "\r\n Get channelid failed");
        return;
    }
    if (u32Chl == 0 || u32Chl > Anr_ChlNum()) {
        ANR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Anr chl %u invailed.", u32Chl);
        return;
    }
    // The three values follow the channel at positions 1 to 3, in the order in which RegMt lists
    // the parameters. The registration limits the failed times to 255, which is what fits into the
    // node's 8 bits.
    int64_t s64Beg = 0, s64End = 0, s64Fail = 0;
    if (BP_MT_GetIntParam(pstParams, 1, &s64Beg) != BP_OK) {
        BP_MtPrint(hMod, "\r\n Get BeginTime failed");
        return;
    }
    if (BP_MT_GetIntParam(pstParams, 2, &s64End) != BP_OK) {
        BP_MtPrint(hMod, "\r\n Get EndTime failed");
        return;
    }
    if (BP_MT_GetIntParam(pstParams, 3, &s64Fail) != BP_OK) {
        BP_MtPrint(hMod, "\r\n Get FailedTimes failed");
        return;
    }
    ANR_PLAY_NODE_S st{static_cast<uint32_t>(s64Beg), static_cast<uint32_t>(s64End), static_cast<uint8_t>(s64Fail),
                       0};
    if (Anr_PushPlayList(&st, u32Chl, 0) != BP_OK)
        ANR_LOG(BP_LOG_ERROR, BP_E_FAILED, "Anr chl %u push play list failed.", u32Chl);
}

void MtBasicInfo(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    ANR_CTX_S &c = AnrCtx();
    std::lock_guard<std::mutex> lk(c.mtx);
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s", "AnrMode", "CPUTimerId", "CPUCount");
    BP_MtPrint(hMod, "\r\n %-12u%-12u%-12u", c.u8Mode, c.u32CPUTimerId, c.u8CPUCount);
    BP_MtPrint(hMod, "\r\n %-12s", "CPURate");
    for (uint32_t u32V : c.au32CPURate)
        BP_MtPrint(hMod, "%-12u", u32V);
}

void MtHaStatus(uint32_t, const BP_MT_PARAMS_S *)
{
    if (g_stAnrHook.pfnMtShow != nullptr)
        g_stAnrHook.pfnMtShow();
}

// Registers the commands one after the other; the first failure skips the rest and is returned.
// Without the hook, "HAstatus" is left out and the result stays BP_OK. A nullptr closes the
// argument list of each registration.
uint32_t RegMt(uint32_t hMod)
{
    const BP_MT_DESC_S stChl{BP_MT_KIND_PARAM, kMtChl, "<Integer>", "Channel ID (0 - print all)", 0, -1};
    const BP_MT_DESC_S stStatus{BP_MT_KIND_CMD, 0, "status", "To Display anr status info", 0, 0};
    const BP_MT_DESC_S stTask{BP_MT_KIND_CMD, 0, "task", "To Display anr task info", 0, 0};
    const BP_MT_DESC_S stPlay{BP_MT_KIND_CMD, 0, "playtask", "To push play task into list", 0, 0};
    // The same parameter number as stChl but a help text of its own, because "playtask" does not
    // accept 0 for all channels.
    const BP_MT_DESC_S stPChl{BP_MT_KIND_PARAM, kMtChl, "<Integer>", "Channel ID", 0, -1};
    const BP_MT_DESC_S stPBeg{BP_MT_KIND_PARAM, 0x1000014u, "<Integer>", "Play task begin time(UTC)", 0, -1};
    const BP_MT_DESC_S stPEnd{BP_MT_KIND_PARAM, 0x1000015u, "<Integer>", "Play task end time(UTC)", 0, -1};
    const BP_MT_DESC_S stPFail{BP_MT_KIND_PARAM, 0x1000005u, "<Integer>", "Play task failed times", 0, 255};
    const BP_MT_DESC_S stHa{BP_MT_KIND_CMD, 0, "HAstatus", "To Display Anr HA status info", 0, 0};
    const BP_MT_DESC_S stBasic{BP_MT_KIND_CMD, 0, "BasicInfo", "To Display Anr basic info", 0, 0};
    uint32_t u32Ret = BP_MT_RegMtCmd(hMod, MtStatus, 1, &stStatus, &stChl, nullptr);
    if (u32Ret == BP_OK)
        u32Ret = BP_MT_RegMtCmd(hMod, MtTask, 1, &stTask, &stChl, nullptr);
    if (u32Ret == BP_OK)
        u32Ret = BP_MT_RegMtCmd(hMod, MtPlayTask, 1, &stPlay, &stPChl, &stPBeg, &stPEnd, &stPFail, nullptr);
    if (u32Ret == BP_OK && g_stAnrHook.pfnMtShow != nullptr)
        u32Ret = BP_MT_RegMtCmd(hMod, MtHaStatus, 1, &stHa, nullptr);
    if (u32Ret == BP_OK)
        u32Ret = BP_MT_RegMtCmd(hMod, MtBasicInfo, 1, &stBasic, nullptr);
    return u32Ret;
}

/* ---- Module operations ---- */

uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    // Module_RegProc reports through enStep how far it came, so the log can name the step that
    // failed.
    MODULE_REG_STEP_E enStep = MODULE_REG_INIT;
    uint32_t u32Ret = Module_RegProc(pstMod, Module_DefaultMsgProc, pstMod, &enStep);
    if (u32Ret != BP_OK) {
        if (enStep == MODULE_REG_INIT)
            ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr module init failed.");
        else if (enStep == MODULE_REG_MODULE_ID)
            ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr get module ID failed.");
        else
            ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr reg msg proc failed.");
        return u32Ret;
    }
    // One registration covers the three channel events, its second field being the mask of their
    // bits.
    BP_EVENT_REG_S stSys{1, kEvOnline | kEvOffline | kEvDelete, ProcEvent, nullptr};
    if ((u32Ret = BP_RegEvent(pstMod->hModHandle, &stSys)) != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr reg system event failed.");
        return u32Ret;
    }
    BP_EVENT_REG_S stMedia{EV_MEDIA_SD_INFORM_MAJOR, EV_MEDIA_SD_INFORM, ProcEvent, nullptr};
    if ((u32Ret = BP_RegEvent(pstMod->hModHandle, &stMedia)) != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr reg media event failed.");
        return u32Ret;
    }
    if ((u32Ret = RegMt(pstMod->hModHandle)) != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr reg mt failed.");
        return u32Ret;
    }
    // Published last: Anr_ModHandle answers 0 until the messages, events and commands are
    // registered.
    g_hAnrMod = pstMod->hModHandle;
    return BP_OK;
}

// Anr_Init has to succeed before the module is started; if it fails, BP_ModStart is not called.
uint32_t __mod_start(CORE_MOD_S *pstMod)
{
    const uint32_t u32Ret = Anr_Init();
    if (u32Ret != BP_OK) {
        ANR_LOG(BP_LOG_SEVERE, u32Ret, "Anr init failed.");
        return u32Ret;
    }
    return BP_ModStart(pstMod->hModHandle);
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    Module_SetInfo(pstMod, pszName, 15);
    pstMod->pfnReg = __mod_reg;
    pstMod->pfnStart = __mod_start;
    // Allowed because Module_Anr_Create asks for an object of sizeof(ANR_MOD_S) and stMod is its
    // first member.
    auto *pstAnr = reinterpret_cast<ANR_MOD_S *>(pstMod);
    pstAnr->u32MsgCounter = 1;
    g_pstAnrMod = pstAnr;
    return BP_OK;
}

// Chooses the message object and its handler by the command number. A nullptr tells the frame that
// there is no object for this message.
VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg == nullptr)
        return nullptr;
    switch (pstMsg->u16Command) {
    case VMP_MSG_ANNOUNCE_INFO_INNER:
        return VMP_CreateAnnounceInfoInnerMsg(pstMod->u32ModId, pstMsg, ProcMsgAnnounce);
    case VMP_MSG_QUERY_PLAN_CHANGE_INFO_INNER:
        return VMP_CreateQueryPlanChangeInfoInnerMsg(pstMod->u32ModId, pstMsg, ProcMsgPlanChange);
    case VMP_MSG_TIME_CHANGE_INNER:
        return VMP_CreateTimeChangeInnerMsg(pstMod->u32ModId, pstMsg, ProcMsgTimeChange);
    // Both commands belong to the hook, which gets the number as well so that it can tell them
    // apart. Without a hook they are treated like unknown ones.
    case 665:
    case 11042:
        if (g_stAnrHook.pfnMsgProc != nullptr)
            return static_cast<VMP_MSG_OBJ_S *>(
                g_stAnrHook.pfnMsgProc(pstMod->u32ModId, pstMsg, pstMsg->u16Command));
        return nullptr;
    default:
        return nullptr;
    }
}

} // namespace

// Works in two passes: first all channels are closed to new tasks and stopped, then each is waited
// for and cleared. In a single pass the later channels would go on taking tasks while an earlier
// one is waited for.
void Anr_StopALLPlay()
{
    for (uint32_t i = 1; i <= Anr_ChlNum(); i++) {
        Anr_UpdateChlState(ANR_CHL_INIT, i);
        Anr_StopChl(i);
    }
    for (uint32_t i = 1; i <= Anr_ChlNum(); i++) {
        while ((Anr_GetQryStatus(i) != 0 || Anr_GetPlayStat(i) != 0) && !AnrStopping())
            AnrSleepMs(500);
        CleanChlInfoPart(i);
    }
}

// Leaves the other mode and treats the channels of the list as if they had just come online. The
// mode must be set to 0 first, because ProcIpcOnline does nothing in mode 1.
uint32_t Anr_StartIPCPlay()
{
    if (Anr_GetAnrMode() == 0) {
        ANR_LOG(BP_LOG_NOTICE, 0, "Anr paly mode(%u)", 0u);
        return BP_OK;
    }
    (void)Anr_SetAnrMode(0);
    RM_CHL_DETAIL_S *pstList = nullptr;
    uint16_t u16Count = 0;
    const uint32_t u32Ret = RM_GetVideoChannelDetailList(&pstList, &u16Count);
    if (u32Ret != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr get chnnel list failed");
        return u32Ret;
    }
    for (uint16_t k = 0; k < u16Count; k++) {
        // Entries with state 0 are passed over; they keep their check time.
        if (pstList[k].u8State == 0)
            continue;
        /* The record's own channel: the list holds the registered channels
         * only, so its position need not be the channel number. */
        Anr_UpdateCheckTime(0, pstList[k].stResCode.u8ChlID);
        // With the check time put back to 0, the query reaches as far as the look-back allows, or
        // starts from now if the work mode is 1.
        ProcIpcOnline(pstList[k].stResCode);
    }
    // The list was handed over by RM_GetVideoChannelDetailList and is freed here; u16Count belongs
    // to it and is useless afterwards.
    BP_MEM_FreeEx(&pstList, __FILE__, __LINE__);
    return BP_OK;
}

// Afterwards Anr_ModHandle, Anr_ModId and Anr_NextSeq answer 0, so no caller reaches the module
// object through them any more.
void AnrModForget()
{
    g_hAnrMod = 0;
    g_pstAnrMod = nullptr;
}

uint32_t Anr_ModHandle()
{
    return g_hAnrMod.load();
}

uint32_t Anr_ModId()
{
    return g_pstAnrMod != nullptr ? g_pstAnrMod->stMod.u32ModId : 0;
}

// Several threads draw from the counter, hence the atomic access to a plain field. It starts at 1
// and the raised value is returned, so the first number given out is 2; 0 means that there is no
// module.
uint32_t Anr_NextSeq()
{
    if (g_pstAnrMod == nullptr)
        return 0;
    return std::atomic_ref<uint32_t>(g_pstAnrMod->u32MsgCounter).fetch_add(1) + 1;
}

CORE_MOD_S *Module_Anr_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(ANR_MOD_S), __mod_init, __mod_recv);
}

void Module_Anr_Ctor()
{
    uint32_t u32Ret = Module_LinkDescIfAble(&gstDesc, 5);
    /* A board without the feature is no fault. */
    if (u32Ret != 0)
        CORE_LOG(u32Ret == BP_E_NOTSUPP ? BP_LOG_DETAIL : BP_LOG_ERROR, u32Ret, "Anr set ability failed.");
}
