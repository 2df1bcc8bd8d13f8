/*
 * Module "anr": the query side. A range to replenish becomes one query
 * task per local day; the query thread cuts each task by the day's record
 * plan (continuous sections whole, event sections to the windows around
 * the store's events) and queues a play task for every stretch of it that
 * the store holds no recording of.
 */
#include <algorithm>
#include <cstring>

#include "platform/sys/sys_clock.h"
#include "src/anr/anr_internal.h"
#include "src/stor/stor_cfg.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"
#include "src/vmp_msg/vmp_msg_vod_query.h"

namespace {

// The plan's days count from Monday while tm_wday counts from Sunday: (0 + 6) % 7 puts Sunday at
// 6, (1 + 6) % 7 puts Monday at 0.
uint32_t WeekdayIndex(uint32_t u32Time)
{
    struct tm stTm = {};
    (void)BP_LocalTime(u32Time, &stTm);
    return static_cast<uint32_t>((stTm.tm_wday + 6) % 7); /* Monday 0 */
}

// Asks module "stor" over a synchronous message, so the caller blocks until the answer or a
// failure. *pu32Alm is written only when the answer decodes; on an error it keeps the caller's
// value. The request and the response belong to this function and have to be freed on every way
// out.
uint32_t QryAlarmBeginTime(const VMP_RES_CODE_S &stCode, uint32_t *pu32Alm)
{
    VMP_OBJ_PTR<VMP_QRY_ALARM_BEGIN_TIME_INNER_MSG_S> pstObj(
        VMP_CreateQryAlarmBeginTimeInnerMsg(Anr_ModId(), nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_E_NOMEM;
    // The body is filled after the encoding, as in Anr_QryRemoteRecList; keep that order.
    uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != BP_OK) {
        BP_FreeMsgData(pstObj->pstReqMsg);
        return u32Ret;
    }
    *pstObj->stResCode.Body() = stCode;
    BP_MSG_HEAD_S *pstRsp = nullptr;
    u32Ret = AnrSendSync("stor", pstObj.get(), VMP_MSG_QRY_ALARM_BEGIN_TIME_INNER, true, 3, &pstRsp);
    BP_FreeMsgData(pstObj->pstReqMsg);
    if (u32Ret == BP_OK) {
        (void)VMP_CreateRspMsg(pstObj.get(), pstRsp);
        u32Ret = VMP_Decode_Rsp(pstObj.get());
        if (u32Ret == BP_OK)
            *pu32Alm = pstObj->stRspBeginTime.Body()->u32Value;
        // The object still points at the response that is freed just below; clearing the pointer
        // keeps it from holding a dead message when it is destroyed.
        pstObj->pstRspMsg = nullptr;
    }
    if (pstRsp != nullptr)
        BP_FreeMsgData(pstRsp);
    if (u32Ret != BP_OK)
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u query alarm begin time failed!", stCode.u8ChlID);
    return u32Ret;
}

// The buffer is taken as a reference to an array so that sizeof gives 160 and not the size of a
// pointer. The three times need a buffer each because they are all read by the one snprintf call.
const char *QryText(const ANR_QRY_NODE_S &st, char (&szBuf)[160])
{
    char szB[32], szE[32], szA[32];
    snprintf(szBuf, sizeof(szBuf), "query task(%u %s %s %s %u)", st.u8QryType, AnrTimeText(st.u32BeginTime, szB),
             AnrTimeText(st.u32EndTime, szE), AnrTimeText(st.u32AlmBegTime, szA), st.u8FailedTimes);
    return szBuf;
}

} // namespace

// A new query starts at the later of two points: the time up to which the channel was already
// checked, and now less ANR_LOOKBACK_SEC. A channel with check time 0 therefore gets the look-back
// bound.
uint32_t Anr_GetQryStartTime(uint32_t u32Chl, uint32_t u32Now, uint32_t *pu32Out)
{
    if (pu32Out == nullptr || Anr_FindAnrChl(u32Chl) == nullptr)
        return BP_E_PARAM;
    // The comparison guards the unsigned subtraction: with a clock that still reads less than the
    // look-back, the bound is 0 instead of a value wrapped far into the future.
    const uint32_t u32Week = u32Now > ANR_LOOKBACK_SEC ? u32Now - ANR_LOOKBACK_SEC : 0;
    *pu32Out = std::max(Anr_GetCheckTime(u32Chl), u32Week);
    return BP_OK;
}

// In mode 0 the store is asked first since when an alarm has been running; the answer goes into
// the tasks and Anr_EvWindows uses it later. If that question fails no task is made and the check
// time stays, so a later call covers the same range again. In other modes the alarm time is 0,
// which means no running alarm.
uint32_t Anr_MakeQryTask(const VMP_RES_CODE_S *pstCode, uint32_t u32Begin, uint32_t u32End, uint8_t u8Type)
{
    if (pstCode == nullptr)
        return BP_E_NULL;
    uint32_t u32Alm = 0;
    if (Anr_GetAnrMode() == 0) {
        const uint32_t u32Ret = QryAlarmBeginTime(*pstCode, &u32Alm);
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    return Anr_MakeQryTaskAt(pstCode->u8ChlID, u32Begin, u32End, u8Type, u32Alm);
}

// Cuts the range at local midnights and appends one task per day, since a node carries the plan of
// a single weekday. From 22:00 on Monday to 06:00 on Wednesday it makes three tasks: Monday 22:00
// to 23:59:59, the whole of Tuesday, and Wednesday up to 06:00.
uint32_t Anr_MakeQryTaskAt(uint32_t u32Chl, uint32_t u32Begin, uint32_t u32End, uint8_t u8Type, uint32_t u32Alm)
{
    ANR_CHL_CB_S *p = Anr_FindAnrChl(u32Chl);
    if (p == nullptr) {
        ANR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Anr chl %u fill query node failed.", u32Chl);
        return BP_E_PARAM;
    }
    /* The last second of a local day: the next midnight less one (a day
     * with a daylight-saving change is 23 or 25 hours long). */
    auto DayEnd = [](uint32_t u32Midnight) { return Anr_DayStart(u32Midnight + 93600) - 1; };
    // The 93600 seconds are 26 hours: from one midnight they reach one to three hours into the
    // next day, whether this day has 25, 24 or 23 hours, and Anr_DayStart goes back from there to
    // the midnight between.
    uint32_t u32DayEnd = DayEnd(Anr_DayStart(u32Begin));
    char szB[32], szE[32], szD[32], szA[32];
    ANR_LOG(BP_LOG_DETAIL, 0, "u32BeginTime %s u32EndTime %s u32DayEndTime %s u32AlmBegTime %s QryType %u",
            AnrTimeText(u32Begin, szB), AnrTimeText(u32End, szE), AnrTimeText(u32DayEnd, szD),
            AnrTimeText(u32Alm, szA), u8Type);
    for (;;) {
        // An end that falls exactly on the day's last second still counts as the last piece, so no
        // empty task follows for the next day.
        const bool bLast = u32DayEnd >= u32End;
        ANR_QRY_NODE_S stNode{};
        stNode.u32BeginTime = u32Begin;
        stNode.u32EndTime = bLast ? u32End : u32DayEnd;
        stNode.u32AlmBegTime = u32Alm;
        stNode.u8QryType = u8Type;
        {
            // The node gets its own copy of the day's plan, taken under the channel lock because a
            // plan change replaces stPlan from another path. Tasks already queued keep the plan
            // that was in force when they were made; DiffPlanChan depends on this.
            std::lock_guard<std::mutex> lk(p->mtx);
            memcpy(stNode.astPlan, p->stPlan.astDay[WeekdayIndex(u32Begin)], sizeof(stNode.astPlan));
        }
        const uint32_t u32Ret = Anr_PushQryList(&stNode, u32Chl, 1);
        if (u32Ret != BP_OK) {
            ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u push query node failed!", u32Chl);
            return u32Ret;
        }
        // The check time moves on after each queued day, not once at the end. If the list fills up
        // on the third day, the first two stay queued and the next query starts where they end.
        Anr_UpdateCheckTime(stNode.u32EndTime, u32Chl);
        if (bLast)
            return BP_OK;
        u32Begin = u32DayEnd + 1;
        u32DayEnd = DayEnd(u32Begin);
    }
}

// Puts a task at the front (u32Pos 0) or the back (1) of the channel's list. BP_OK does not prove
// that the task was queued: one that failed too often, or one for a channel in state ANR_CHL_INIT,
// is dropped with BP_OK too.
uint32_t Anr_PushQryList(const ANR_QRY_NODE_S *pstNode, uint32_t u32Chl, uint32_t u32Pos)
{
    if (pstNode == nullptr)
        return BP_E_PARAM;
    // This is where retries end: Anr_ProcQryTask raises u8FailedTimes and pushes the task back,
    // and the push that reaches ANR_FAIL_MAX throws it away.
    if (pstNode->u8FailedTimes >= ANR_FAIL_MAX) {
        ANR_LOG(BP_LOG_NOTICE, 0, "Anr chl %u's query task was deleted for (%u) fail times.", u32Chl,
                pstNode->u8FailedTimes);
        return BP_OK;
    }
    ANR_CHL_CB_S *p = Anr_FindAnrChl(u32Chl);
    if (p == nullptr)
        return BP_E_PARAM;
    // ProcIpcDel and Anr_StopALLPlay set this state before they clear a channel; a task that the
    // query thread hands back meanwhile must not enter the list again.
    if (Anr_GetChlState(u32Chl) == ANR_CHL_INIT)
        return BP_OK;
    if (u32Pos > 1) {
        ANR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Anr chl %u invalid insert position.", u32Chl);
        return BP_E_PARAM;
    }
    {
        std::lock_guard<std::mutex> lk(p->mtxQry);
        // A task that begins where the last one ends only lengthens that one: 10:00 to 11:00
        // followed by 11:00 to 12:00 becomes 10:00 to 12:00. The old node keeps its type, plan and
        // alarm time. The joined end may not pass 86400 seconds after the last node's midnight,
        // because the plan inside covers one day.
        if (!p->dqQry.empty()) {
            ANR_QRY_NODE_S &stLast = p->dqQry.back();
            if (stLast.u32EndTime == pstNode->u32BeginTime &&
                pstNode->u32EndTime <= Anr_DayStart(stLast.u32BeginTime) + 86400) {
                stLast.u32EndTime = pstNode->u32EndTime;
                return BP_OK;
            }
        }
        // Checked after the merge, so a full list can still take in a task that adds no node.
        if (p->dqQry.size() >= ANR_QRY_LIST_MAX) {
            ANR_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Anr chl %u query list is full!", u32Chl);
            return BP_E_GENERAL;
        }
        if (u32Pos == 0)
            p->dqQry.push_front(*pstNode);
        else
            p->dqQry.push_back(*pstNode);
    }
    // The total counts nodes. A merged task has returned above without being counted, and whoever
    // takes a node off a list subtracts it once; if the two drift apart, the query thread sleeps
    // on waiting tasks or runs with none.
    AnrTotalAdd(false, 1);
    char szText[160];
    ANR_LOG(BP_LOG_DETAIL, 0, "Anr chl %u push %s success!", u32Chl, QryText(*pstNode, szText));
    return BP_OK;
}

// A snapshot under the list lock, so the caller can walk the tasks while the query thread goes on
// taking them. An unknown channel gives an empty vector.
std::vector<ANR_QRY_NODE_S> Anr_QryListCopy(uint32_t u32Chl)
{
    ANR_CHL_CB_S *p = Anr_FindAnrChl(u32Chl);
    if (p == nullptr)
        return {};
    std::lock_guard<std::mutex> lk(p->mtxQry);
    return std::vector<ANR_QRY_NODE_S>(p->dqQry.begin(), p->dqQry.end());
}

// The number removed is read under the same lock as the clearing, so a task pushed in between
// cannot be cleared without being subtracted from the total.
void Anr_FreeQryList(uint32_t u32Chl)
{
    ANR_CHL_CB_S *p = Anr_FindAnrChl(u32Chl);
    if (p == nullptr)
        return;
    size_t ulNum = 0;
    {
        std::lock_guard<std::mutex> lk(p->mtxQry);
        ulNum = p->dqQry.size();
        p->dqQry.clear();
    }
    AnrTotalSub(false, static_cast<uint32_t>(ulNum));
}

// Used when the clock is set back. With u32Time 100, a task (50, 80) stays, (80, 120) is cut to
// (80, 100) and (100, 130) goes. A cut task is still a node, so only the erased ones leave the
// total.
void Anr_FreeQryListAftTime(uint32_t u32Chl, uint32_t u32Time)
{
    ANR_CHL_CB_S *p = Anr_FindAnrChl(u32Chl);
    if (p == nullptr)
        return;
    size_t ulNum = 0;
    {
        std::lock_guard<std::mutex> lk(p->mtxQry);
        const size_t ulBefore = p->dqQry.size();
        std::erase_if(p->dqQry, [&](const ANR_QRY_NODE_S &st) { return st.u32BeginTime >= u32Time; });
        for (ANR_QRY_NODE_S &st : p->dqQry)
            if (st.u32EndTime > u32Time)
                st.u32EndTime = u32Time;
        ulNum = ulBefore - p->dqQry.size();
    }
    AnrTotalSub(false, static_cast<uint32_t>(ulNum));
}

/* ---- Store queries ---- */

void Anr_ReadLocalRecList(const DRV_REC_QUERY_S &stBlock, ANR_LOCAL_REC_LIST_S *pstList)
{
    // The list is the tail of the driver's query block, starting at u32Count, and is copied as raw
    // bytes. The assertion compares sizes only: a change to the fields of one structure has to be
    // made in the other as well.
    static_assert(sizeof(DRV_REC_QUERY_S) - offsetof(DRV_REC_QUERY_S, u32Count) == sizeof(ANR_LOCAL_REC_LIST_S));
    memcpy(pstList, reinterpret_cast<const uint8_t *>(&stBlock) + offsetof(DRV_REC_QUERY_S, u32Count),
           sizeof(*pstList));
    // The count comes from the store and later bounds loops over astRec, so it is held to the
    // array's length.
    if (pstList->u32Count > ANR_LOCAL_REC_MAX) {
        ANR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Anr local rec count(%u) above %u.", pstList->u32Count, ANR_LOCAL_REC_MAX);
        pstList->u32Count = ANR_LOCAL_REC_MAX;
    }
}

// The number of entries that may be read from a page: the store's count, but no more than one page
// holds.
uint32_t Anr_EvPageCount(const DRV_STREAM_EVENTS_S &stPage)
{
    return std::min(stPage.u32Count, ANR_EV_PAGE_MAX);
}

// Fetches the channel's recordings of stream ANR_STREAM_NORMAL within the range. On a failure
// *pstList is left as it was, so the caller must look at the return code before the list.
uint32_t Anr_QryLocalRec(uint32_t u32Chl, uint32_t u32Begin, uint32_t u32End, ANR_LOCAL_REC_LIST_S *pstList)
{
    // Both streams are flushed and given 50 ms before the question is put; a recording that has
    // not reached the store's index yet would look like a gap and be fetched a second time.
    Anr_FlushSR(u32Chl, ANR_STREAM_NORMAL, 0);
    Anr_FlushSR(u32Chl, ANR_STREAM_ANR, 0);
    AnrSleepMs(50);
    auto pstBlock = std::make_unique<DRV_REC_QUERY_S>();
    memset(pstBlock.get(), 0, sizeof(*pstBlock));
    snprintf(pstBlock->szGroup, sizeof(pstBlock->szGroup), "001");
    pstBlock->u32IdCount = 1;
    pstBlock->au32ResId[0] = AnrStreamId(u32Chl, ANR_STREAM_NORMAL);
    pstBlock->u32Begin = u32Begin;
    pstBlock->u32End = u32End;
    const uint32_t u32Ret = AnrStore().pfnLocalRec(pstBlock.get());
    if (u32Ret != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u query local rec failed", u32Chl);
        return u32Ret;
    }
    Anr_ReadLocalRecList(*pstBlock, pstList);
    for (uint32_t k = 0; k < pstList->u32Count; k++)
        ANR_LOG(BP_LOG_DETAIL, 0, "Anr chl %u local rec(%u %u)", u32Chl, pstList->astRec[k].u32Begin,
                pstList->astRec[k].u32End);
    return BP_OK;
}

// Queues a play task for each hole between the records. For 100 to 200 with records (90, 120) and
// (150, 160) it pushes (120, 150) and (160, 200). An empty list makes the whole range one task; a
// record that spans the range makes none.
uint32_t Anr_GapSearch(uint32_t u32Chl, uint32_t u32Begin, uint32_t u32End, const ANR_LOCAL_REC_LIST_S &stList)
{
    // The point up to which the range is covered, by a record or by a task already pushed.
    uint32_t b = u32Begin;
    // Pushes the stretch from b to u32To and then moves the channel's play time to its end.
    // Anr_ProcQryTask resumes from that mark after a failure, so it may move only once the push
    // has succeeded.
    auto Push = [&](uint32_t u32To) {
        ANR_PLAY_NODE_S stNode{b, u32To, 0, 1};
        const uint32_t u32Ret = Anr_PushPlayList(&stNode, u32Chl, 1);
        if (u32Ret != BP_OK) {
            ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u push play node(%u %u) failed.", u32Chl, b, u32To);
            return u32Ret;
        }
        Anr_UpdatePlayTime(u32To, u32Chl);
        return static_cast<uint32_t>(BP_OK);
    };
    const uint32_t u32Num = std::min(stList.u32Count, ANR_LOCAL_REC_MAX);
    for (uint32_t k = 0; k < u32Num; k++) {
        const uint32_t u32RecBeg = stList.astRec[k].u32Begin;
        if (b < u32RecBeg) {
            // A record that starts beyond the range closes the hole at the range's end, not at its
            // own begin.
            const uint32_t u32Ret = Push(std::min(u32RecBeg, u32End));
            if (u32Ret != BP_OK)
                return u32Ret;
        }
        /* A record may end before the point already reached (records
         * overlap or come out of order): the search never moves back. */
        b = std::max(b, std::min(stList.astRec[k].u32End, u32End));
    }
    // What lies behind the last record is a hole as well, unless the records already reach the
    // end.
    return b < u32End ? Push(u32End) : BP_OK;
}

// The error code is passed on unchanged, because Anr_ProcQryTask treats a full play list
// differently from other failures. Tasks pushed before the failure remain queued.
uint32_t Anr_QryRecToMakePlayTask(uint32_t u32Chl, uint32_t u32Begin, uint32_t u32End)
{
    auto pstList = std::make_unique<ANR_LOCAL_REC_LIST_S>();
    const uint32_t u32Ret = Anr_QryLocalRec(u32Chl, u32Begin, u32End, pstList.get());
    if (u32Ret != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u query local rec failed", u32Chl);
        return u32Ret;
    }
    return Anr_GapSearch(u32Chl, u32Begin, u32End, *pstList);
}

/* ---- Event windows ---- */

void Anr_AddAllEvNode(std::list<std::pair<uint32_t, uint32_t>> &lst, uint32_t u, uint32_t v)
{
    /* Windows that end before u are passed unchanged by the walk below;
     * the store gives events in time order, so starting after them from
     * the back keeps a day of events linear instead of quadratic. */
    auto it = lst.end();
    // Steps back over the windows that end at u or later and stops behind the first one that ends
    // earlier. With (10, 20) and (30, 40), a new (15, 35) starts the walk at (10, 20), a new (25,
    // 35) at (30, 40).
    while (it != lst.begin() && std::prev(it)->second >= u)
        --it;
    // Takes (15, 35) into (10, 20) and (30, 40): 35 lies beyond 20, so the first window stays (10,
    // 20) and u becomes 20; 35 lies inside the second, which becomes (20, 40). The list stays in
    // time order, but neighbours may touch; Anr_CombEvList joins them afterwards.
    for (; it != lst.end(); ++it) {
        if (v < it->first) {
            lst.insert(it, {u, v});
            return;
        }
        if (v == it->first) {
            it->first = std::min(it->first, u);
            return;
        }
        if (v <= it->second) {
            it->first = std::min(it->first, u);
            return;
        }
        /* v lies beyond this window: it takes in what of [u, v] comes
         * before its end, the rest goes on. */
        if (u <= it->second) {
            it->first = std::min(it->first, u);
            u = it->second;
        }
    }
    // The walk ran off the end: whatever is left of [u, v] lies behind the last window.
    lst.emplace_back(u, v);
}

// Turns the collected windows into separate stretches within s and t, in one pass. It needs the
// list in time order, as Anr_AddAllEvNode keeps it, because it compares direct neighbours only.
void Anr_CombEvList(std::list<std::pair<uint32_t, uint32_t>> &lst, uint32_t s, uint32_t t)
{
    for (auto it = lst.begin(); it != lst.end();) {
        if (it->first > t || it->second < s) {
            ANR_LOG(BP_LOG_DETAIL, 0, "Anr invalid ev info(%u %u) del.", it->first, it->second);
            it = lst.erase(it);
            continue;
        }
        auto itNext = std::next(it);
        // Windows one second apart count as joined too: (10, 20) and (21, 30) become (10, 30). The
        // union is written into the later node and the earlier one is erased, so the next round
        // compares the union with what follows and a chain of windows folds into one.
        if (itNext != lst.end() && (it->second == itNext->first || it->second + 1 == itNext->first ||
                                    it->second >= itNext->first)) {
            ANR_LOG(BP_LOG_DETAIL, 0, "Anr combine and delete event node(%u %u).", it->first, it->second);
            itNext->first = std::min(it->first, itNext->first);
            itNext->second = std::max(it->second, itNext->second);
            it = lst.erase(it);
            continue;
        }
        ++it;
    }
    // After the joining the windows are apart from each other and each touches the range, so just
    // the first can begin before s and just the last can end after t.
    if (!lst.empty()) {
        if (lst.front().first <= s)
            lst.front().first = s;
        if (lst.back().second >= t)
            lst.back().second = t;
    }
}

namespace {

// Reads how many seconds before and after an event are to be recorded. If the channel's code or
// the configuration can't be read both stay 0, and the windows then cover the bare events.
void AlarmTimes(uint32_t u32Chl, uint32_t *pu32Bef, uint32_t *pu32Aft)
{
    CFG_STOR_PARAM_S st{};
    *pu32Bef = 0;
    *pu32Aft = 0;
    // The channel's code is the key of the configuration read, so it has to be filled in first;
    // the || keeps that order and skips the read without a key.
    if (Anr_GetChlResCode(u32Chl, &st.stResCode) != BP_OK || Cfg_Get(CFG_STOR_PARAM_CMD, &st) != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, BP_E_FAILED, "Anr chl %u get alarm time failed, bef(%u) aft(%u).", u32Chl, 0u, 0u);
        return;
    }
    *pu32Bef = st.u16AlmBefTime;
    *pu32Aft = st.u16AlmAftTime;
}

// Keeps empty and reversed windows out of the list, for instance that of an alarm which began
// after the end of the section.
void AddOneEvNode(std::list<std::pair<uint32_t, uint32_t>> &lst, uint32_t u, uint32_t v)
{
    if (u >= v) {
        ANR_LOG(BP_LOG_DETAIL, 0, "Anr time(%u %u) is invalid.", u, v);
        return;
    }
    Anr_AddAllEvNode(lst, u, v);
}

} // namespace

// Collects the stretches of an event section that should have been recorded: from a running alarm
// up to t, and around each event of the store. On an error *plstWin may hold a part of the
// windows, so it must not be used then.
uint32_t Anr_EvWindows(uint32_t u32Chl, uint32_t s, uint32_t t, uint32_t u32Alm,
                       std::list<std::pair<uint32_t, uint32_t>> *plstWin)
{
    std::list<std::pair<uint32_t, uint32_t>> &lst = *plstWin;
    lst.clear();
    uint32_t w = 0;
    // For s 1000 and t 2000, an alarm since 1500 gives the window (1500, 2000) and the events are
    // still read for the time before it. An alarm since 800 gives w = s and the window (1000,
    // 2000), which covers everything, so the events aren't asked for.
    if (u32Alm != 0) {
        w = std::max(s, u32Alm);
        ANR_LOG(BP_LOG_DETAIL, 0, "Anr alarm time %u start time %u", u32Alm, s);
        AddOneEvNode(lst, w, t);
    }
    if (w != s) {
        Anr_FlushSR(u32Chl, ANR_STREAM_NORMAL, 0);
        auto pstPage = std::make_unique<DRV_STREAM_EVENTS_S>();
        uint32_t u32Bef = 0, u32Aft = 0;
        bool bTimes = false;
        // u32First and u32Last are both inclusive positions, so one page ends at u32First +
        // ANR_EV_PAGE_MAX - 1 and the next begins right behind it.
        for (uint32_t u32First = 0;; u32First += ANR_EV_PAGE_MAX) {
            // The same block carries the question and the answer; it is cleared for each page so
            // that nothing of the previous answer is read as part of this one.
            memset(pstPage.get(), 0, sizeof(*pstPage));
            pstPage->u32ResId = AnrStreamId(u32Chl, ANR_STREAM_NORMAL);
            pstPage->u32Begin = s;
            pstPage->u32End = t;
            pstPage->u32First = u32First;
            pstPage->u32Last = u32First + ANR_EV_PAGE_MAX - 1;
            const uint32_t u32Ret = AnrStore().pfnEventPage(pstPage.get());
            if (u32Ret != BP_OK) {
                ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u query event page failed.", u32Chl);
                return u32Ret;
            }
            if (pstPage->u32Total == 0) {
                ANR_LOG(BP_LOG_DETAIL, 0, "Anr chl %u no event info time(%u %u)", u32Chl, s, t);
                break;
            }
            // The times before and after are read once per call, and not at all when the store has
            // no event.
            if (!bTimes) {
                AlarmTimes(u32Chl, &u32Bef, &u32Aft);
                bTimes = true;
            }
            const uint32_t u32Num = Anr_EvPageCount(*pstPage);
            for (uint32_t k = 0; k < u32Num; k++) {
                const DRV_REC_EVENT_S &stEv = pstPage->astEvent[k];
                // With 10 seconds before and 30 after, an event from 1000 to 1060 gives the window
                // (990, 1090). An event that begins at or before u32Bef starts at 0 instead of
                // wrapping around.
                const uint32_t u = stEv.u32Begin > u32Bef ? stEv.u32Begin - u32Bef : 0;
                AddOneEvNode(lst, u, stEv.u32End + u32Aft);
            }
            /* A page that gave nothing ends the reading whatever total it
             * claims: no endless loop on a store that counts wrong. */
            if (u32Num == 0 || u32First + ANR_EV_PAGE_MAX - 1 >= pstPage->u32Total)
                break;
        }
    }
    Anr_CombEvList(lst, s, t);
    return BP_OK;
}

/* ---- Remote records ---- */

uint32_t Anr_QryRemoteRecList(uint32_t u32Chl, uint32_t u32Begin, uint32_t u32End,
                              std::vector<ANR_REMOTE_REC_S> *pvecRec)
{
    // Emptied first, so the caller finds no old records after a failure. BP_OK with an empty
    // vector means that the remote side answered and has nothing in this range.
    pvecRec->clear();
    VMP_OBJ_PTR<VMP_ANR_QUERY_REC_INNER_MSG_S> pstObj(VMP_CreateAnrQueryRecInnerMsg(Anr_ModId(), nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_E_NOMEM;
    uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != BP_OK) {
        BP_FreeMsgData(pstObj->pstReqMsg);
        return u32Ret;
    }
    // The channel's code is written straight into the encoded request; if it can't be had, the
    // request is freed here because it is never sent.
    if (Anr_GetChlResCode(u32Chl, pstObj->stResCode.Body()) != BP_OK) {
        BP_FreeMsgData(pstObj->pstReqMsg);
        return BP_E_PARAM;
    }
    *pstObj->stTimeRange.Body() = VMP_TIME_RANGE_S{u32Begin, u32End};
    BP_MSG_HEAD_S *pstRsp = nullptr;
    u32Ret = AnrSendSync("oag_ctrl", pstObj.get(), VMP_MSG_ANR_QUERY_REC_INNER, true, 10, &pstRsp);
    BP_FreeMsgData(pstObj->pstReqMsg);
    if (u32Ret == BP_OK) {
        (void)VMP_CreateRspMsg(pstObj.get(), pstRsp);
        u32Ret = VMP_Decode_Rsp(pstObj.get());
        if (u32Ret == BP_OK) {
            const uint32_t u32Num = pstObj->stRecord.Count();
            if (u32Num == 0)
                ANR_LOG(BP_LOG_NOTICE, 0, "Anr chl %u has no remote rec(%u %u).", u32Chl, u32Begin, u32End);
            for (uint32_t i = 0; i < u32Num; i++) {
                const VMP_RECORD_FILE_S *pst = pstObj->stRecord.At(i);
                ANR_REMOTE_REC_S st{};
                // One byte less than the field is copied into a zeroed structure, so the name is
                // terminated even when it fills the field.
                memcpy(st.szName, pst->szFileName, sizeof(st.szName) - 1);
                st.u32Word = pst->u32RecordType;
                st.u32Begin = pst->u32BeginTime;
                st.u32End = pst->u32EndTime;
                pvecRec->push_back(st);
            }
        }
        // Cleared before the response is freed, for the same reason as in QryAlarmBeginTime; the
        // records have been copied out by then.
        pstObj->pstRspMsg = nullptr;
    }
    if (pstRsp != nullptr)
        BP_FreeMsgData(pstRsp);
    return u32Ret;
}

/* ---- The query thread ---- */

namespace {

/* The online task starts where the store's recording of the channel
 * stopped; a channel that never recorded has nothing to fill. */
void UpdateQryBegTime(uint32_t u32Chl, ANR_QRY_NODE_S &st)
{
    DRV_STREAM_FIRST_S stFirst{AnrStreamId(u32Chl, ANR_STREAM_NORMAL), 0};
    // A failed question is treated like a channel that never recorded: begin is set to end, and
    // Anr_ProcQryTask drops the task.
    if (AnrStore().pfnFirstTime(&stFirst) != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, BP_E_FAILED, "Anr chl %u get first rec time failed.", u32Chl);
        stFirst.u32Time = 0;
    }
    if (stFirst.u32Time == 0) {
        st.u32BeginTime = st.u32EndTime;
        return;
    }
    DRV_STREAM_LAST_S stLast{AnrStreamId(u32Chl, ANR_STREAM_NORMAL), 1, 0};
    if (AnrStore().pfnLastTime(&stLast) != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, BP_E_FAILED, "Anr chl %u get last rec time failed.", u32Chl);
        stLast.u32Time = 0;
    }
    const auto u32Now = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    // Nothing before the store's first recording is asked for, however far the look-back reaches.
    st.u32BeginTime = std::max(st.u32BeginTime, stFirst.u32Time);
    /* A last time at or after the task's end, or after the channel last
     * went offline, belongs to the recording that resumed when the camera
     * came back, not to the one that stopped (the online may be handled
     * seconds after the store took the camera's first frames again): the
     * begin stays and the gap search finds the hole. */
    const uint32_t u32Offline = Anr_GetOfflineTime(u32Chl);
    // With a begin of 1000, an end of 6000, the offline at 5000 and a last time of 4998, the begin
    // moves to 4998. With a last time of 5990 it stays at 1000. An offline time of 0 means that
    // none is noted, and the last time is then taken as it is.
    if (stLast.u32Time < u32Now && stLast.u32Time < st.u32EndTime && st.u32BeginTime < stLast.u32Time &&
        (u32Offline == 0 || stLast.u32Time <= u32Offline))
        st.u32BeginTime = stLast.u32Time;
    ANR_LOG(BP_LOG_DETAIL, 0, "Anr chl %u time msg (%u %u %u %u %u)", u32Chl, stFirst.u32Time, stLast.u32Time,
            st.u32BeginTime, st.u32EndTime, u32Now);
}

// Works through the plan of the task's day. A section is cut to the task: 08:00 to 12:00 in a task
// from 10:00 to 20:00 leaves 10:00 to 12:00. The section minutes count from the midnight of the
// begin, which holds because a task does not span two days.
uint32_t StartQueryTask(uint32_t u32Chl, const ANR_QRY_NODE_S &st)
{
    const uint32_t u32Day0 = Anr_DayStart(st.u32BeginTime);
    uint32_t u32Cur = st.u32BeginTime;
    for (const ANR_PLAN_SECT_S &stSect : st.astPlan) {
        // A section from 0 to 0 is an unused slot.
        if (stSect.u16BegMin == 0 && stSect.u16EndMin == 0)
            continue;
        const uint32_t s = std::max(Anr_DayMinute(u32Day0, stSect.u16BegMin), u32Cur);
        const uint32_t t = std::min(Anr_DayMinute(u32Day0, stSect.u16EndMin), st.u32EndTime);
        if (s >= t)
            continue;
        ANR_LOG(BP_LOG_DETAIL, 0, "Anr chl %u event %u time(%u %u).", u32Chl, stSect.u32Type, s, t);
        uint32_t u32Ret = BP_OK;
        if (stSect.u32Type == 0) {
            u32Ret = Anr_QryRecToMakePlayTask(u32Chl, s, t);
        } else {
            std::list<std::pair<uint32_t, uint32_t>> lstWin;
            u32Ret = Anr_EvWindows(u32Chl, s, t, st.u32AlmBegTime, &lstWin);
            // Stops at the first window that fails. The rest is not lost: the task goes back into
            // the list and resumes from the play time.
            for (auto it = lstWin.begin(); u32Ret == BP_OK && it != lstWin.end(); ++it) {
                ANR_LOG(BP_LOG_DETAIL, 0, "Anr chl %u EvInfo(%u %u).", u32Chl, it->first, it->second);
                u32Ret = Anr_QryRecToMakePlayTask(u32Chl, it->first, it->second);
                if (u32Ret != BP_OK)
                    ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u qry lost normal REC failed", u32Chl);
            }
        }
        // The next section can't start before this one's end, so overlapping sections don't queue
        // the same stretch twice.
        u32Cur = t;
        if (u32Ret != BP_OK) {
            ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u failed deal query task and plan type %u.", u32Chl,
                    stSect.u32Type);
            return u32Ret;
        }
    }
    return BP_OK;
}

} // namespace

// Runs one task that is already off the list. A failed task is pushed back with its remaining
// part, so dropping it for good is left to Anr_PushQryList or to the checks for an empty rest.
void Anr_ProcQryTask(uint32_t u32Chl, ANR_QRY_NODE_S stNode)
{
    // Type 1 is the task that ProcIpcOnline makes; its range starts at the check time or the
    // look-back bound and is narrowed here by what the store holds.
    if (stNode.u8QryType == 1 || stNode.u8QryType == 5)
        UpdateQryBegTime(u32Chl, stNode);
    if (stNode.u32BeginTime >= stNode.u32EndTime) {
        ANR_LOG(BP_LOG_NOTICE, 0, "Anr chl %u invalid query task(%u %u), delete!", u32Chl, stNode.u32BeginTime,
                stNode.u32EndTime);
        return;
    }
    char szText[160];
    ANR_LOG(BP_LOG_DETAIL, 0, "Anr chl %u start %s", u32Chl, QryText(stNode, szText));
    // Mode 1 does not look at the plan: every hole in the range is fetched.
    const uint32_t u32Ret = Anr_GetAnrMode() == 1
                                ? Anr_QryRecToMakePlayTask(u32Chl, stNode.u32BeginTime, stNode.u32EndTime)
                                : StartQueryTask(u32Chl, stNode);
    if (u32Ret == BP_OK)
        return;
    ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u failed start query task and task(%u %u %u %u).", u32Chl,
            stNode.u8QryType, stNode.u32BeginTime, stNode.u32EndTime, stNode.u8FailedTimes);
    // The play time marks the end of the last hole that was queued. A task from 100 to 500 that
    // fails after a play task up to 300 goes back as 300 to 500, so the earlier holes are not
    // queued again; if the mark has reached the end, nothing is left to do.
    const uint32_t g = Anr_GetPlayTime(u32Chl);
    if (g >= stNode.u32EndTime)
        return;
    stNode.u32BeginTime = std::max(stNode.u32BeginTime, g);
    // A full play list is no fault of the task: it waits a second and keeps its count, however
    // often this happens. Other errors use up one of its ANR_FAIL_MAX tries.
    if (u32Ret == ANR_E_LIST_FULL)
        AnrSleepMs(1000);
    else
        stNode.u8FailedTimes++;
    // Pushed to the front, so the remainder is the channel's next task and the order in time is
    // kept.
    if (Anr_PushQryList(&stNode, u32Chl, 0) != BP_OK)
        ANR_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Anr chl %u push query list failed.", u32Chl);
}

// Takes one task of the channel and runs it to the end. The tasks of a channel that is not online
// stay in the list until it is.
uint32_t Anr_QryOneChl(uint32_t u32Chl)
{
    ANR_CHL_CB_S *p = Anr_FindAnrChl(u32Chl);
    if (p == nullptr || Anr_GetChlState(u32Chl) != ANR_CHL_ONLINE)
        return BP_OK;
    {
        std::lock_guard<std::mutex> lk(p->mtxQry);
        if (p->dqQry.empty())
            return BP_OK;
    }
    // The status is raised before the task leaves the list. ProcIpcDel waits for it to become 0
    // before clearing the channel; raised later, it would read 0 while a task is already in hand.
    Anr_UpdateQryStatus(1, u32Chl);
    ANR_QRY_NODE_S stNode{};
    bool bGot = false;
    {
        // The lock was released in between, so the list may have been emptied since the first look
        // and has to be checked again.
        std::lock_guard<std::mutex> lk(p->mtxQry);
        if (!p->dqQry.empty()) {
            stNode = p->dqQry.front();
            p->dqQry.pop_front();
            bGot = true;
        }
    }
    uint32_t u32Ret = BP_OK;
    if (bGot) {
        AnrTotalSub(false, 1);
        Anr_ProcQryTask(u32Chl, stNode);
    } else {
        ANR_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Anr chl %u query list is null.", u32Chl);
        u32Ret = BP_E_GENERAL;
    }
    // Lowered only after the task has run and a remainder has been pushed back, because the
    // channel may be cleared from here on.
    Anr_UpdateQryStatus(0, u32Chl);
    return u32Ret;
}

// Goes round the channels from 1 and takes one task from each, so a long list on one channel
// doesn't hold up the others.
void *Anr_QueryThread(void *)
{
    uint32_t i = 1;
    while (!AnrStopping()) {
        // Waits only while no task exists at all; a wait that returns false ends the thread.
        if (Anr_GetQryTotal() == 0 && !AnrCtx().semQry.Wait())
            break;
        // The pause after each round also keeps the thread from spinning when the only tasks left
        // belong to offline channels, since the total is then above 0 and the semaphore is not
        // waited on.
        if (i > Anr_ChlNum()) {
            AnrSleepMs(1000);
            i = 1;
        }
        (void)Anr_QryOneChl(i);
        i++;
    }
    return nullptr;
}
