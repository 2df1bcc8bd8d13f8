/*
 * Module "anr": the play side. A play thread claims a channel, narrows its
 * first play task to the camera's first recording, has "stor" record the
 * channel's replenishment stream and "media" play the camera's recording
 * into it, waits for the end, and from the local recordings works out how
 * far the task got.
 */
#include <algorithm>
#include <cstring>

#include "platform/sys/sys_clock.h"
#include "src/anr/anr_internal.h"
#include "src/frame/core_sysval.h"
#include "src/stor/stor_cfg.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"

namespace {

/* Seconds of platform time a play may wait beyond the piece's length at
 * the chosen speed. */
constexpr uint32_t kPlayWaitSlackSec = 60;
// One-second polls granted to an announced play whose final status is still to come.
constexpr uint32_t kAnnounceWaitSec = 10;
constexpr uint32_t kPauseSec = 30;

// Formats into the caller's buffer and returns it, so the text lives as long as that buffer. The
// array reference fixes the size, which keeps sizeof correct here.
const char *PlayText(const ANR_PLAY_NODE_S &st, char (&szBuf)[112])
{
    char szB[32], szE[32];
    snprintf(szBuf, sizeof(szBuf), "play task(%s %s %u)", AnrTimeText(st.u32Begin, szB), AnrTimeText(st.u32End, szE),
             st.u8FailedTimes);
    return szBuf;
}

// Reports a time range the play side is done with, whether replayed or given up. It acts only in
// mode 1 with a hook installed. The range is a local array, valid only during the call.
void HookOper3(uint32_t u32Begin, uint32_t u32End)
{
    if (g_stAnrHook.pfnOper == nullptr || Anr_GetAnrMode() != 1)
        return;
    uint32_t au32Range[2] = {u32Begin, u32End};
    (void)g_stAnrHook.pfnOper(3, au32Range);
}

/* A failed answer of "stor" or "media" to a control request. */
void LogCtrlFailure(uint32_t u32Ret, uint32_t u32Chl, const char *pszMod, uint8_t u8Op)
{
    if (strcmp(pszMod, "stor") == 0)
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u stor ctrl(%u) rsp failed", u32Chl, u8Op);
    else
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u media ctrl(%u) rsp failed", u32Chl, u8Op);
}

/* Encodes a control request for the channel, lets fnFill set its body,
 * sends it synchronously to pszMod and logs a failed answer. */
template <class OBJ, class FILL>
uint32_t SendAnrCtrl(uint32_t u32Chl, OBJ *pstRaw, const char *pszMod, uint16_t u16Cmd, uint32_t u32Sec,
                     const char *pszWhat, uint8_t u8Op, FILL fnFill)
{
    // Takes ownership at once, so every return below releases the message object, including the
    // one after a failed encode.
    VMP_OBJ_PTR<OBJ> pstObj(pstRaw);
    if (pstObj == nullptr) {
        ANR_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Anr chl %u create stor start msg failed!", u32Chl); /* for both */
        return BP_E_NOMEM;
    }
    uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u VMP_Encode_Req failed!", u32Chl);
        BP_FreeMsgData(pstObj->pstReqMsg);
        return u32Ret;
    }
    (void)Anr_GetChlResCode(u32Chl, pstObj->stResCode.Body());
    // The caller's fields are set only after a successful encode and before the send, so one
    // template serves both control messages.
    fnFill(*pstObj);
    BP_MSG_HEAD_S *pstRsp = nullptr;
    u32Ret = AnrSendSync(pszMod, pstObj.get(), u16Cmd, false, u32Sec, &pstRsp);
    BP_FreeMsgData(pstObj->pstReqMsg);
    // Only the result code matters to the callers; the answer itself belongs to this function and
    // ends here.
    if (pstRsp != nullptr)
        BP_FreeMsgData(pstRsp);
    if (u32Ret != BP_OK)
        LogCtrlFailure(u32Ret, u32Chl, pszWhat, u8Op);
    return u32Ret;
}

// The time is the start of the piece for a start request; a delete passes 0. The answer may take
// up to 10 seconds.
uint32_t ProcAnrStor(uint32_t u32Chl, uint32_t u32Time, uint8_t u8Op)
{
    return SendAnrCtrl(u32Chl, VMP_CreateAnrStorCtrlInnerMsg(Anr_ModId(), nullptr, nullptr), "stor",
                       VMP_MSG_ANR_STOR_CTRL_INNER, 10, "stor", u8Op, [&](VMP_ANR_STOR_CTRL_INNER_MSG_S &st) {
                           st.stStorCtrl.Body()->u32StreamParam = u32Time;
                           st.stStorCtrl.Body()->u8Op = u8Op;
                       });
}

// Both times are 0 for a delete. This waits up to 60 seconds for an answer, against 10 for "stor".
uint32_t ProcAnrMedia(uint32_t u32Chl, uint32_t u32Begin, uint32_t u32End, uint8_t u8Op)
{
    return SendAnrCtrl(u32Chl, VMP_CreateAnrMediaCtrlInnerMsg(Anr_ModId(), nullptr, nullptr), "media",
                       VMP_MSG_ANR_MEDIA_CTRL_INNER, 60, "media", u8Op, [&](VMP_ANR_MEDIA_CTRL_INNER_MSG_S &st) {
                           st.stMediaOp.Body()->u8Op = u8Op;
                           *st.stTimeRange.Body() = VMP_TIME_RANGE_S{u32Begin, u32End};
                       });
}

/* Up to 30 s while the channel is not deleted: a failed channel does not
 * take a play thread round after round. */
void Pause(uint32_t u32Chl)
{
    // Sleeping in one-second slices lets a deletion or a module stop end the pause within about a
    // second.
    for (uint32_t i = 0; i < kPauseSec && Anr_GetChlState(u32Chl) != ANR_CHL_INIT && !AnrStopping(); i++)
        AnrSleepMs(1000);
}

/* The wait of a running play. It ends on a status change, a deleted or
 * offline channel, or once the piece's length at the speed sent (normal
 * when none) plus a margin has gone by; a replay that neither ends nor
 * announces must not hold a play thread forever. */
void WaitPlayEnd(uint32_t u32Chl, const ANR_PLAY_NODE_S &stPiece)
{
    const uint64_t u64Start = SYS_ClockMonoMs();
    for (;;) {
        const uint8_t u8Stat = Anr_GetPlayStat(u32Chl);
        const uint8_t u8Chl = Anr_GetChlState(u32Chl);
        if (u8Stat != ANR_PLAY_RUN || u8Chl != ANR_CHL_ONLINE || AnrStopping())
            break;
        // Read again in each round, so a speed change during the play moves the limit. The limit
        // still counts from the start of the wait, not from the change.
        const uint32_t u32Speed = Anr_GetPlaySpeed(u32Chl);
        const uint32_t u32Factor = u32Speed == ANR_SPEED_FOUR ? 4 : u32Speed == ANR_SPEED_DOUBLE ? 2 : 1;
        // A piece of 600 s at ANR_SPEED_FOUR may take 600 / 4 + 60 = 210 s, at normal speed 660 s.
        // The min() keeps the unsigned subtraction from wrapping when the begin lies after the
        // end; such a piece gets just the margin.
        const uint64_t u64Limit =
            (static_cast<uint64_t>(stPiece.u32End - std::min(stPiece.u32Begin, stPiece.u32End)) / u32Factor +
             kPlayWaitSlackSec) * 1000;
        if (SYS_ClockMonoMs() - u64Start >= u64Limit) {
            ANR_LOG(BP_LOG_ERROR, BP_E_TIMEOUT, "Anr chl %u play wait timed out.", u32Chl);
            Anr_UpdatePlayStat(ANR_PLAY_ABNORMAL, u32Chl);
            return;
        }
        AnrSleepMs(1000);
    }
    // The channel state is looked at before the announced statuses, because a channel that is gone
    // needs no further wait. A status other than ANR_PLAY_RUN is kept as it is.
    if (Anr_GetChlState(u32Chl) != ANR_CHL_ONLINE) {
        /* Deleted or offline: the local recordings decide how far it got. */
        if (Anr_GetPlayStat(u32Chl) == ANR_PLAY_RUN)
            Anr_UpdatePlayStat(ANR_PLAY_ABNORMAL, u32Chl);
        return;
    }
    // An announced end, good or bad, is not final. It gets a few more seconds to turn into another
    // status; any other status returns on the first pass.
    for (uint32_t i = 0; i < kAnnounceWaitSec; i++) {
        const uint8_t u8Stat = Anr_GetPlayStat(u32Chl);
        if ((u8Stat != ANR_PLAY_ANNOUNCED && u8Stat != ANR_PLAY_BAD_ANNOUNCE) ||
            Anr_GetChlState(u32Chl) == ANR_CHL_INIT || AnrStopping())
            return;
        AnrSleepMs(1000);
    }
    ANR_CHL_CB_S *p = Anr_FindAnrChl(u32Chl);
    if (p == nullptr)
        return;
    // Test and change happen under one lock, so a final status that arrives after the last poll is
    // not overwritten with ANR_PLAY_ABNORMAL.
    std::lock_guard<std::mutex> lk(p->mtx);
    if (p->PlayStatus == ANR_PLAY_ANNOUNCED || p->PlayStatus == ANR_PLAY_BAD_ANNOUNCE)
        p->PlayStatus = ANR_PLAY_ABNORMAL;
}

// Holds the begin of the piece being played, and 0 again once its wait is over.
void SetPlaySTime(uint32_t u32Chl, uint32_t u32Time)
{
    ANR_CHL_CB_S *p = Anr_FindAnrChl(u32Chl);
    if (p == nullptr)
        return;
    std::lock_guard<std::mutex> lk(p->mtx);
    p->PlaySTime = u32Time;
}

} // namespace

// Position 0 puts the task at the front, 1 at the back. BP_OK does not prove that the task is
// queued: one with too many failures or for a deleted channel is dropped and still returns BP_OK.
uint32_t Anr_PushPlayList(const ANR_PLAY_NODE_S *pstNode, uint32_t u32Chl, uint32_t u32Pos)
{
    if (pstNode == nullptr)
        return BP_E_PARAM;
    // This is where retries end. Callers just raise the count and push again, and the task
    // disappears here once the count reaches ANR_FAIL_MAX.
    if (pstNode->u8FailedTimes >= ANR_FAIL_MAX) {
        ANR_LOG(BP_LOG_NOTICE, 0, "Anr chl %u's play task(%u %u %u) was deleted for %u fail times.", u32Chl,
                pstNode->u32Begin, pstNode->u32End, pstNode->u8FailedTimes, pstNode->u8FailedTimes);
        HookOper3(pstNode->u32Begin, pstNode->u32End);
        return BP_OK;
    }
    if (Anr_GetChlState(u32Chl) == ANR_CHL_INIT) {
        ANR_LOG(BP_LOG_NOTICE, 0, "Anr chl %u is init.", u32Chl);
        return BP_OK;
    }
    ANR_CHL_CB_S *p = Anr_FindAnrChl(u32Chl);
    if (p == nullptr)
        return BP_E_PARAM;
    if (u32Pos > 1) {
        ANR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Anr chl %u invalid insert position.", u32Chl);
        HookOper3(pstNode->u32Begin, pstNode->u32End);
        return BP_E_PARAM;
    }
    /* 0 queued, 1 joined the last task, 2 the list is full; the hook
     * runs outside the list mutex. */
    uint32_t u32Done = 0;
    {
        std::lock_guard<std::mutex> lk(p->mtxPlay);
        // A full list refuses even a task that could have been joined. Joining applies to the back
        // only: with a last task 100-200, a new one 200-300 or 201-300 gives 100-300 if 200 s is
        // within ANR_MERGE_MAX_SEC. Testing the new end against the last begin first keeps the
        // unsigned difference from wrapping.
        if (p->dqPlay.size() >= ANR_PLAY_LIST_MAX) {
            u32Done = 2;
        } else if (u32Pos == 1 && !p->dqPlay.empty() &&
                   (pstNode->u32Begin == p->dqPlay.back().u32End || pstNode->u32Begin == p->dqPlay.back().u32End + 1) &&
                   pstNode->u32End >= p->dqPlay.back().u32Begin &&
                   pstNode->u32End - p->dqPlay.back().u32Begin <= ANR_MERGE_MAX_SEC) {
            // Just the end moves; the last task keeps its own failure count and flag.
            p->dqPlay.back().u32End = pstNode->u32End;
            u32Done = 1;
        } else if (u32Pos == 0) {
            p->dqPlay.push_front(*pstNode);
        } else {
            p->dqPlay.push_back(*pstNode);
        }
    }
    if (u32Done == 2) {
        ANR_LOG(BP_LOG_ERROR, ANR_E_LIST_FULL, "Anr chl %u play list is full!", u32Chl);
        HookOper3(pstNode->u32Begin, pstNode->u32End);
        return ANR_E_LIST_FULL;
    }
    // A joined task adds no node, so the module total must stay unchanged.
    if (u32Done == 1)
        return BP_OK;
    AnrTotalAdd(true, 1);
    char szText[112];
    ANR_LOG(BP_LOG_DETAIL, 0, "Anr chl %u push %s", u32Chl, PlayText(*pstNode, szText));
    return BP_OK;
}

// The copy is made under the list mutex, so the caller can walk it without a lock, though the list
// may have changed by then.
std::vector<ANR_PLAY_NODE_S> Anr_PlayListCopy(uint32_t u32Chl)
{
    ANR_CHL_CB_S *p = Anr_FindAnrChl(u32Chl);
    if (p == nullptr)
        return {};
    std::lock_guard<std::mutex> lk(p->mtxPlay);
    return std::vector<ANR_PLAY_NODE_S>(p->dqPlay.begin(), p->dqPlay.end());
}

namespace {

/* Clearing waits while the query thread works on the channel, so that
 * play tasks its gap search queues are not cleared half-way. */
void WaitQueryIdle(uint32_t u32Chl)
{
    while (Anr_GetQryStatus(u32Chl) == 1 && !AnrStopping())
        AnrSleepMs(200);
}

} // namespace

/* Every task begins at or after time 0. */
void Anr_FreePlayList(uint32_t u32Chl) { Anr_FreePlayListAftTime(u32Chl, 0); }

// Cuts the list at a time. With 500, a task 600-700 is removed, 400-600 becomes 400-500 and
// 100-300 stays.
void Anr_FreePlayListAftTime(uint32_t u32Chl, uint32_t u32Time)
{
    ANR_CHL_CB_S *p = Anr_FindAnrChl(u32Chl);
    if (p == nullptr)
        return;
    // Must come before the list mutex is taken, since the query thread may need that mutex to
    // queue its tasks. A caller that has itself set the channel's query status to 1 would wait
    // here until the module stops.
    WaitQueryIdle(u32Chl);
    size_t ulNum = 0;
    {
        std::lock_guard<std::mutex> lk(p->mtxPlay);
        const size_t ulBefore = p->dqPlay.size();
        std::erase_if(p->dqPlay, [&](const ANR_PLAY_NODE_S &st) { return st.u32Begin >= u32Time; });
        // The tasks left all begin before the given time, so shortening cannot make one empty.
        for (ANR_PLAY_NODE_S &st : p->dqPlay)
            if (st.u32End > u32Time)
                st.u32End = u32Time;
        ulNum = ulBefore - p->dqPlay.size();
    }
    // Shortened tasks still count; only the removed nodes leave the total.
    AnrTotalSub(true, static_cast<uint32_t>(ulNum));
}

void Anr_FlushSR(uint32_t u32Chl, uint8_t u8Kind, uint32_t u32EndOfPlay)
{
    SR_FLUSH_S st{};
    st.au8Chan[0] = u8Kind;
    // Channels count from 1 in this module but from 0 in the flush request, so channel 1 is sent
    // as 0.
    st.au8Chan[3] = static_cast<uint8_t>(u32Chl - 1);
    CFG_STOR_PARAM_S stPara{};
    uint32_t u32Group = 0;
    if (Anr_GetChlResCode(u32Chl, &stPara.stResCode) == BP_OK) {
        const uint32_t u32Ret = Cfg_Get(CFG_STOR_PARAM_CMD, &stPara);
        /* A channel without storage settings records in group 1 (the
         * store's default); naming another group would flush nothing. */
        u32Group = u32Ret == BP_OK ? stPara.u8DiskGroup : u32Ret == CFG_E_NOREC ? 1u : 0u;
    }
    // The group goes out as three-digit text, group 1 as "001". If the resource code or the
    // settings cannot be read for another reason, it is "000".
    snprintf(st.szGroup, sizeof(st.szGroup), "%03u", u32Group);
    st.u32Zero = u32EndOfPlay;
    st.u8HostId = CORE_GetHostId();
    if (AnrStore().pfnFlush(&st) != BP_OK)
        ANR_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to call DRV_SR_FLUSH_RES(%u %u %u)", u32Chl - 1, u8Kind, u32Group);
}

// Stops in the reverse of the start order: first the replay, then the recording it feeds. A
// failure of the first does not skip the second, and this also cleans up after a start that got
// only half-way.
void Anr_DelAnrPlay(uint32_t u32Chl)
{
    if (ProcAnrMedia(u32Chl, 0, 0, ANR_OP_DELETE) != BP_OK)
        ANR_LOG(BP_LOG_ERROR, BP_E_FAILED, "Anr chl %u stop media failed.", u32Chl);
    if (ProcAnrStor(u32Chl, 0, ANR_OP_DELETE) != BP_OK)
        ANR_LOG(BP_LOG_ERROR, BP_E_FAILED, "Anr chl %u stor stor failed.", u32Chl);
}

// Puts the whole task back at the front. A busy camera is not held against the task, so it can be
// retried without limit; other codes bring it closer to ANR_FAIL_MAX, where the push drops it.
void Anr_ProcPlayFail(uint32_t u32Chl, ANR_PLAY_NODE_S stTask, uint32_t u32Code)
{
    if (u32Code != ANR_E_CAM_BUSY)
        stTask.u8FailedTimes++;
    if (Anr_PushPlayList(&stTask, u32Chl, 0) != BP_OK)
        ANR_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Anr chl %u push play list failed.", u32Chl);
}

// Changes the piece only when it returns BP_OK, so on failure the caller still sees the full
// range.
uint32_t Anr_PlayPrepare(uint32_t u32Chl, ANR_PLAY_NODE_S *pstPiece)
{
    std::vector<ANR_REMOTE_REC_S> vecRec;
    const uint32_t u32Ret = Anr_QryRemoteRecList(u32Chl, pstPiece->u32Begin, pstPiece->u32End, &vecRec);
    if (u32Ret != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u get remote rec list failed and time(%u %u).", u32Chl,
                pstPiece->u32Begin, pstPiece->u32End);
        return u32Ret;
    }
    if (vecRec.empty()) {
        ANR_LOG(BP_LOG_NOTICE, ANR_E_NO_VIDEO, "Anr chl %u remote no video.", u32Chl);
        return ANR_E_NO_VIDEO;
    }
    const ANR_REMOTE_REC_S *pstFirst = nullptr;
    // The answer is not assumed to be sorted, and recordings of zero length are passed over.
    for (const ANR_REMOTE_REC_S &st : vecRec)
        if (st.u32Begin != st.u32End && (pstFirst == nullptr || st.u32Begin < pstFirst->u32Begin))
            pstFirst = &st;
    if (pstFirst == nullptr) {
        ANR_LOG(BP_LOG_NOTICE, ANR_E_NO_VIDEO, "Anr has no remote record.");
        ANR_LOG(BP_LOG_NOTICE, ANR_E_NO_VIDEO, "Anr chl %u get first remote rec failed and time(%u %u).", u32Chl,
                pstPiece->u32Begin, pstPiece->u32End);
        return ANR_E_NO_VIDEO;
    }
    // For recordings 300-400 and 150-250 in a task 100-900 the piece becomes 150-250, while in
    // mode 1 it keeps the task's end and becomes 150-900.
    pstPiece->u32Begin = pstFirst->u32Begin;
    if (Anr_GetAnrMode() != 1)
        pstPiece->u32End = pstFirst->u32End;
    return BP_OK;
}

// R is the time up to which the task counts as replayed. A task 100-900 with R = 400 reports
// 100-400 and goes back as 400-900 with its failure count unchanged. With R at 100 or below there
// was no progress, and the count goes up instead.
uint8_t Anr_PlayFinish(uint32_t u32Chl, ANR_PLAY_NODE_S stTask, const ANR_PLAY_NODE_S &stPiece, uint8_t u8Status)
{
    uint32_t R = 0;
    if (u8Status == ANR_PLAY_DONE) {
        R = stPiece.u32End;
    } else {
        auto pstList = std::make_unique<ANR_LOCAL_REC_LIST_S>();
        if (Anr_QryLocalRec(u32Chl, stTask.u32Begin, stTask.u32End, pstList.get()) != BP_OK) {
            ANR_LOG(BP_LOG_ERROR, BP_E_FAILED, "Anr chl %u query REC failed", u32Chl);
            return u8Status;
        }
        // The reported count is capped at the array size before it is used as a loop bound.
        const uint32_t u32Num = std::min(pstList->u32Count, ANR_LOCAL_REC_MAX);
        for (uint32_t k = 0; k < u32Num; k++) {
            const DRV_REC_RESULT_S &st = pstList->astRec[k];
            // A recording that starts at or after the task's end says nothing about its progress
            // and would push R too far.
            if (st.u32Begin >= stTask.u32End)
                continue;
            R = std::max(R, st.u32End);
        }
    }
    if (R < stTask.u32End) {
        if (stTask.u32Begin < R) {
            HookOper3(stTask.u32Begin, R);
            stTask.u32Begin = R;
        } else {
            stTask.u8FailedTimes++;
        }
        if (Anr_PushPlayList(&stTask, u32Chl, 0) != BP_OK)
            ANR_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Anr chl %u push play task(%u,%u,%u) failed.", u32Chl,
                    stTask.u32Begin, stTask.u32End, stTask.u8FailedTimes);
        // A completed piece of a longer task also returns here, still with ANR_PLAY_DONE, so the
        // caller goes on without a pause.
        return u8Status;
    }
    ANR_LOG(BP_LOG_NOTICE, 0, "Anr chl %u finish play task(%u %u), local rec(%u %u)", u32Chl, stTask.u32Begin,
            stTask.u32End, stPiece.u32Begin, R);
    HookOper3(stTask.u32Begin, stTask.u32End);
    Anr_UpdatePlayStat(ANR_PLAY_DONE, u32Chl);
    return ANR_PLAY_DONE;
}

// Moves the channel from idle to running under its mutex, so just one play thread can win it. The
// two mutexes are taken one after the other, never nested; the list may therefore be empty again
// by the time the task is fetched.
bool Anr_ClaimChl(uint32_t u32Chl)
{
    ANR_CHL_CB_S *p = Anr_FindAnrChl(u32Chl);
    if (p == nullptr)
        return false;
    {
        std::lock_guard<std::mutex> lk(p->mtxPlay);
        if (p->dqPlay.empty())
            return false;
    }
    std::lock_guard<std::mutex> lk(p->mtx);
    if (p->ChlStat != ANR_CHL_ONLINE || p->PlayStatus != ANR_PLAY_IDLE)
        return false;
    p->PlayStatus = ANR_PLAY_RUN;
    return true;
}

// Call only after Anr_ClaimChl succeeded. The single-pass loop lets every break reach the last
// line, which gives the claim back.
void Anr_PlayOneChl(uint32_t u32Chl)
{
    ANR_CHL_CB_S *p = Anr_FindAnrChl(u32Chl);
    if (p == nullptr)
        return;
    ANR_PLAY_NODE_S T{};
    bool bGot = false;
    {
        std::lock_guard<std::mutex> lk(p->mtxPlay);
        if (!p->dqPlay.empty()) {
            T = p->dqPlay.front();
            p->dqPlay.pop_front();
            bGot = true;
        }
    }
    char szText[112];
    do {
        if (!bGot) {
            ANR_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Anr chl %u play list is null.", u32Chl);
            ANR_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Anr chl %u failed get play task.", u32Chl);
            break;
        }
        AnrTotalSub(true, 1);
        T.u32Flag = 0;
        // T stays the full task for requeueing, while P is narrowed to what is played now.
        // Requeueing P would lose the rest of the range.
        ANR_PLAY_NODE_S P = T;
        ANR_LOG(BP_LOG_NOTICE, 0, "Anr chl %u prepare anr play and %s.", u32Chl, PlayText(T, szText));
        uint32_t u32Ret = Anr_PlayPrepare(u32Chl, &P);
        // In mode 1 a range without camera recordings is finished and reported. In other modes it
        // counts as a failure and is tried again.
        if (u32Ret == ANR_E_NO_VIDEO && Anr_GetAnrMode() == 1) {
            ANR_LOG(BP_LOG_NOTICE, 0, "Anr chl %u no video and %s.", u32Chl, PlayText(P, szText));
            HookOper3(P.u32Begin, P.u32End);
            break;
        }
        if (u32Ret != BP_OK) {
            ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u prepare anr play failed and %s.", u32Chl, PlayText(T, szText));
            Anr_ProcPlayFail(u32Chl, T, u32Ret);
            Pause(u32Chl);
            break;
        }
        ANR_LOG(BP_LOG_NOTICE, 0, "Anr chl %u start anr play and %s.", u32Chl, PlayText(P, szText));
        // The recording must accept the stream before the replay is started into it, so "media" is
        // not asked if "stor" fails.
        u32Ret = ProcAnrStor(u32Chl, P.u32Begin, ANR_OP_START);
        if (u32Ret != BP_OK) {
            ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u start stor failed.", u32Chl);
        } else {
            u32Ret = ProcAnrMedia(u32Chl, P.u32Begin, P.u32End, ANR_OP_START);
            if (u32Ret != BP_OK)
                ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u start media failed.", u32Chl);
        }
        if (u32Ret != BP_OK) {
            ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u start play failed and %s.", u32Chl, PlayText(P, szText));
            Anr_ProcPlayFail(u32Chl, T, u32Ret);
            Anr_DelAnrPlay(u32Chl);
            Pause(u32Chl);
            break;
        }
        SetPlaySTime(u32Chl, P.u32Begin);
        WaitPlayEnd(u32Chl, P);
        SetPlaySTime(u32Chl, 0);
        if (Anr_GetAnrMode() == 1)
            Anr_ClearSpeedInfo(u32Chl);
        const uint8_t u8Status = Anr_GetPlayStat(u32Chl);
        ANR_LOG(BP_LOG_NOTICE, 0, "Anr chl %u anr play end(%u) and %s.", u32Chl, u8Status, PlayText(P, szText));
        // A deleted channel only has its two sides stopped; its task is not put back.
        if (Anr_GetChlState(u32Chl) == ANR_CHL_INIT) {
            Anr_DelAnrPlay(u32Chl);
            break;
        }
        // Flushing and stopping come before Anr_PlayFinish, which measures progress from the local
        // recordings and may queue the rest.
        Anr_FlushSR(u32Chl, ANR_STREAM_ANR, 1);
        Anr_DelAnrPlay(u32Chl);
        if (Anr_PlayFinish(u32Chl, T, P, u8Status) != ANR_PLAY_DONE)
            Pause(u32Chl);
    } while (false);
    // Without this the channel would stay claimed and no play thread could take it again.
    Anr_UpdatePlayStat(ANR_PLAY_IDLE, u32Chl);
}

void *Anr_PlayThread(void *)
{
    uint32_t i = 1;
    while (!AnrStopping()) {
        // Blocks only while no play task exists in the whole module; a false wait means the module
        // is stopping.
        if (Anr_GetPlayTotal() == 0 && !AnrCtx().semPlay.Wait())
            break;
        // Channels run from 1 to Anr_ChlNum(). The rest after each round keeps the thread from
        // spinning when tasks exist but their channels are offline or already claimed.
        if (i > Anr_ChlNum()) {
            AnrSleepMs(1000);
            i = 1;
        }
        if (Anr_ClaimChl(i))
            Anr_PlayOneChl(i);
        // Moves on after one task, so a channel with a long list does not keep the others waiting.
        i++;
    }
    return nullptr;
}
