/*
 * The query and play-list logic of "anr", driven directly: day splits,
 * merges, event windows, gap search, failure counting, how far a play got,
 * CPU averages and the readers of the store's blocks. The store answers
 * from the test's tables; no thread of the module runs.
 */
#include "tests/anr/anr_env.h"

namespace {

class AnrQuery : public AnrEnv {
protected:
    void SetUp() override
    {
        AnrEnv::SetUp();
        ASSERT_EQ(0u, Anr_TableInit(4));
    }
};

/* A range becomes one task per local day, split at 23:59:59 / 00:00:00 of
 * the recorder's zone (UTC+8 here), each with its weekday's plan. */
TEST_F(AnrQuery, RangesSplitAtLocalDayEnds)
{
    struct Case {
        const char *pszName;
        uint32_t u32Begin, u32End;
        Spans vecWant;
    };
    const Case astCases[] = {
        {"within a day", AnrAt(0, 10), AnrAt(0, 11), {{AnrAt(0, 10), AnrAt(0, 11)}}},
        {"ends on the last second", AnrAt(0, 10), AnrAt(0, 23, 59, 59), {{AnrAt(0, 10), AnrAt(0, 23, 59, 59)}}},
        {"one second into the next day",
         AnrAt(0, 10),
         AnrAt(1, 0),
         {{AnrAt(0, 10), AnrAt(0, 23, 59, 59)}, {AnrAt(1, 0), AnrAt(1, 0)}}},
        {"three days",
         AnrAt(0, 10),
         AnrAt(2, 5),
         {{AnrAt(0, 10), AnrAt(0, 23, 59, 59)}, {AnrAt(1, 0), AnrAt(1, 23, 59, 59)}, {AnrAt(2, 0), AnrAt(2, 5)}}},
    };
    ANR_PLAN_S stPlan = AnrAllDayPlan();
    for (uint32_t d = 0; d < 7; d++)
        stPlan.astDay[d][1] = ANR_PLAN_SECT_S{0, 0, 100 + d}; /* marks the weekday */
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        Online(1, stPlan);
        Anr_FreeQryList(1);
        Anr_UpdateCheckTime(0, 1);
        ASSERT_EQ(0u, Anr_MakeQryTaskAt(1, c.u32Begin, c.u32End, 2, 0));
        EXPECT_EQ(c.vecWant, QrySpans(1));
        const std::vector<ANR_QRY_NODE_S> vec = Anr_QryListCopy(1);
        for (const ANR_QRY_NODE_S &st : vec) {
            EXPECT_EQ(100 + (st.u32BeginTime - kAnrMonday) / 86400, st.astPlan[1].u32Type) << "plan of its weekday";
            EXPECT_EQ(2u, st.u8QryType);
        }
        EXPECT_EQ(c.u32End, Anr_GetCheckTime(1));
        EXPECT_EQ(c.vecWant.size(), Anr_GetQryTotal());
    }
}

/* Across a daylight-saving change the pieces still end at local
 * 23:59:59 (a 23-hour day). Central European rule: +1 h, +2 h from the
 * last Sunday of March 02:00 to the last Sunday of October 03:00. */
TEST_F(AnrQuery, DaySplitsFollowDaylightSaving)
{
    BP_TIME_ZONE_S stZone{60, 0, 0, 1};
    BP_DST_RULE_S stDst{1, 0, 60, {2, 5, 0, 2}, {9, 5, 0, 3}};
    ASSERT_EQ(0u, BP_SetTimeWithZone(0, &stZone, nullptr, &stDst));
    BP_TimeZoneReload();
    const uint32_t u32Mar28 = 1774656000u; /* 2026-03-28 00:00 UTC */
    Online(1);
    /* 2026-03-28 10:00 local (09:00 UTC) to 2026-03-30 05:00 local (03:00 UTC) */
    ASSERT_EQ(0u, Anr_MakeQryTaskAt(1, u32Mar28 + 9 * 3600, u32Mar28 + 51 * 3600, 2, 0));
    const Spans vecWant{{u32Mar28 + 9 * 3600, u32Mar28 + 23 * 3600 - 1},
                        {u32Mar28 + 23 * 3600, u32Mar28 + 46 * 3600 - 1},
                        {u32Mar28 + 46 * 3600, u32Mar28 + 51 * 3600}};
    EXPECT_EQ(vecWant, QrySpans(1));
    const std::vector<ANR_QRY_NODE_S> vec = Anr_QryListCopy(1);
    ASSERT_EQ(3u, vec.size());
}

/* Plan sections are wall-clock minutes of the local day, also on the
 * days the clock moves (the same Central European rule); a continuous
 * section on the spring day becomes the play task of its local hour. */
TEST_F(AnrQuery, PlanSectionsOnDaylightSavingDays)
{
    BP_TIME_ZONE_S stZone{60, 0, 0, 1};
    BP_DST_RULE_S stDst{1, 0, 60, {2, 5, 0, 2}, {9, 5, 0, 3}};
    ASSERT_EQ(0u, BP_SetTimeWithZone(0, &stZone, nullptr, &stDst));
    BP_TimeZoneReload();
    constexpr uint32_t kMar28 = 1774656000u; /* 2026-03-28 00:00 UTC */
    constexpr uint32_t kOct24 = 1792800000u; /* 2026-10-24 00:00 UTC */
    constexpr uint32_t H = 3600;
    struct Case {
        const char *pszWhat;
        uint32_t u32Midnight; /* local midnight, UTC seconds */
        uint32_t u32Min;
        uint32_t u32Want;
    };
    const Case aCase[] = {
        {"ordinary day 10:00 (+1 h)", kMar28 - H, 600, kMar28 + 9 * H},
        {"spring day 01:00, before the change", kMar28 + 23 * H, 60, kMar28 + 24 * H},
        {"spring day 10:00 (+2 h)", kMar28 + 23 * H, 600, kMar28 + 32 * H},
        {"spring day 24:00, a 23-hour day", kMar28 + 23 * H, 1440, kMar28 + 46 * H},
        {"autumn day 01:00 (+2 h)", kOct24 + 22 * H, 60, kOct24 + 23 * H},
        {"autumn day 10:00 (+1 h)", kOct24 + 22 * H, 600, kOct24 + 33 * H},
        {"autumn day 24:00, a 25-hour day", kOct24 + 22 * H, 1440, kOct24 + 47 * H},
    };
    for (const Case &c : aCase) {
        ASSERT_EQ(c.u32Midnight, Anr_DayStart(c.u32Midnight + 5 * H)) << c.pszWhat;
        EXPECT_EQ(c.u32Want, Anr_DayMinute(c.u32Midnight, c.u32Min)) << c.pszWhat;
    }

    SYS_ClockSetRealTime(kMar28 + 72 * H);
    SetStorPara(1, 0, 0);
    ANR_PLAN_S stPlan{};
    stPlan.PlanEnable = 1;
    for (auto &astDay : stPlan.astDay)
        astDay[0] = ANR_PLAN_SECT_S{600, 660, 0};
    Online(1, stPlan);
    {
        std::lock_guard<std::mutex> lk(AnrFakeStore().mtx);
        AnrFakeStore().u32First = kMar28 - 24 * H;
        AnrFakeStore().u32Last = kMar28 + 72 * H;
    }
    ASSERT_EQ(0u, Anr_MakeQryTaskAt(1, kMar28 + 30 * H, kMar28 + 36 * H, 2, 0));
    ASSERT_EQ(0u, Anr_QryOneChl(1));
    EXPECT_EQ((Spans{{kMar28 + 32 * H, kMar28 + 33 * H}}), PlaySpans(1)) << "10:00-11:00 summer time";
}

/* A query task that begins where the last one ends joins it while the
 * result stays within the last one's local day. */
TEST_F(AnrQuery, QueryTasksOfOneDayJoin)
{
    Online(1);
    ANR_QRY_NODE_S st{};
    auto Push = [&](uint32_t b, uint32_t e, uint32_t u32Pos = 1) {
        st.u32BeginTime = b;
        st.u32EndTime = e;
        return Anr_PushQryList(&st, 1, u32Pos);
    };
    ASSERT_EQ(0u, Push(AnrAt(0, 10), AnrAt(0, 11)));
    ASSERT_EQ(0u, Push(AnrAt(0, 11), AnrAt(0, 12)));
    EXPECT_EQ((Spans{{AnrAt(0, 10), AnrAt(0, 12)}}), QrySpans(1)) << "two hourly checks, one task";
    ASSERT_EQ(0u, Push(AnrAt(0, 12), AnrAt(1, 0)));
    EXPECT_EQ((Spans{{AnrAt(0, 10), AnrAt(1, 0)}}), QrySpans(1)) << "up to the next midnight";
    ASSERT_EQ(0u, Push(AnrAt(1, 0), AnrAt(1, 0, 0, 1)));
    EXPECT_EQ((Spans{{AnrAt(0, 10), AnrAt(1, 0)}, {AnrAt(1, 0), AnrAt(1, 0, 0, 1)}}), QrySpans(1))
        << "not past it";
    EXPECT_EQ(2u, Anr_GetQryTotal());
}

/* Play tasks pushed at the tail join while the result is at most 7200 s
 * long; the head never joins. */
TEST_F(AnrQuery, PlayTasksJoinUpToTwoHours)
{
    Online(1);
    for (auto [b, e] : Spans{{AnrAt(0, 10), AnrAt(0, 10, 30)},
                             {AnrAt(0, 10, 30), AnrAt(0, 10, 45)},
                             {AnrAt(0, 10, 45, 1), AnrAt(0, 11)},
                             {AnrAt(0, 11), AnrAt(0, 12, 30)}}) {
        ANR_PLAY_NODE_S st{b, e, 0, 1};
        ASSERT_EQ(0u, Anr_PushPlayList(&st, 1, 1));
    }
    EXPECT_EQ((Spans{{AnrAt(0, 10), AnrAt(0, 11)}, {AnrAt(0, 11), AnrAt(0, 12, 30)}}), PlaySpans(1));
    ANR_PLAY_NODE_S stHead{AnrAt(0, 9), AnrAt(0, 10), 0, 0};
    ASSERT_EQ(0u, Anr_PushPlayList(&stHead, 1, 0));
    EXPECT_EQ(3u, PlaySpans(1).size());
    EXPECT_EQ(AnrAt(0, 9), PlaySpans(1).front().first);
    EXPECT_EQ(3u, Anr_GetPlayTotal());
}

/* A task with four failures is dropped by either list; a deleted channel
 * (state 0) takes nothing; full lists refuse with their codes. */
TEST_F(AnrQuery, FailedTasksDeletedChannelsAndFullLists)
{
    struct Case {
        uint8_t u8Failed;
        uint8_t u8ChlStat;
        size_t ulWant;
    };
    for (const Case &c : {Case{3, 1, 1}, Case{4, 1, 0}, Case{200, 1, 0}, Case{0, 0, 0}, Case{0, 2, 1}}) {
        SCOPED_TRACE(testing::Message() << "failed " << +c.u8Failed << " state " << +c.u8ChlStat);
        Online(2);
        Anr_FreeQryList(2);
        Anr_FreePlayList(2);
        Anr_UpdateChlState(c.u8ChlStat, 2);
        ANR_QRY_NODE_S stQ{};
        stQ.u32BeginTime = AnrAt(0, 1);
        stQ.u32EndTime = AnrAt(0, 2);
        stQ.u8FailedTimes = c.u8Failed;
        ANR_PLAY_NODE_S stP{AnrAt(0, 1), AnrAt(0, 2), c.u8Failed, 0};
        EXPECT_EQ(0u, Anr_PushQryList(&stQ, 2, 0));
        EXPECT_EQ(0u, Anr_PushPlayList(&stP, 2, 0));
        EXPECT_EQ(c.ulWant, QrySpans(2).size());
        EXPECT_EQ(c.ulWant, PlaySpans(2).size());
    }
    Online(3);
    for (uint32_t i = 0; i < ANR_QRY_LIST_MAX; i++) {
        ANR_QRY_NODE_S st{};
        st.u32BeginTime = AnrAt(0, 0, 0, 2 * i);
        st.u32EndTime = st.u32BeginTime + 1;
        ASSERT_EQ(0u, Anr_PushQryList(&st, 3, 1));
        ANR_PLAY_NODE_S stP{AnrAt(0, 0, 0, 3 * i), AnrAt(0, 0, 0, 3 * i + 1), 0, 0};
        ASSERT_EQ(0u, Anr_PushPlayList(&stP, 3, 1));
    }
    ANR_QRY_NODE_S st{};
    EXPECT_EQ(112u, Anr_PushQryList(&st, 3, 1));
    for (uint32_t i = ANR_QRY_LIST_MAX; i < ANR_PLAY_LIST_MAX; i++) {
        ANR_PLAY_NODE_S stP{AnrAt(0, 0, 0, 3 * i), AnrAt(0, 0, 0, 3 * i + 1), 0, 0};
        ASSERT_EQ(0u, Anr_PushPlayList(&stP, 3, 1));
    }
    ANR_PLAY_NODE_S stP{AnrAt(0, 5), AnrAt(0, 6), 0, 0};
    EXPECT_EQ(ANR_E_LIST_FULL, Anr_PushPlayList(&stP, 3, 1));
    EXPECT_EQ(102u, Anr_PushPlayList(&stP, 9, 1)) << "outside the table";
}

/* The gap search queues what the local recordings leave open. */
TEST_F(AnrQuery, GapSearchQueuesWhatTheStoreLacks)
{
    struct Case {
        const char *pszName;
        std::vector<std::pair<uint32_t, uint32_t>> vecRec;
        Spans vecWant;
    };
    const Case astCases[] = {
        {"a hole in the middle",
         {{AnrAt(0, 10), AnrAt(0, 10, 20)}, {AnrAt(0, 10, 40), AnrAt(0, 11)}},
         {{AnrAt(0, 10, 20), AnrAt(0, 10, 40)}}},
        {"nothing recorded", {}, {{AnrAt(0, 10), AnrAt(0, 11)}}},
        {"all recorded", {{AnrAt(0, 9), AnrAt(0, 12)}}, {}},
        {"open at both ends", {{AnrAt(0, 10, 10), AnrAt(0, 10, 50)}},
         {{AnrAt(0, 10), AnrAt(0, 10, 10)}, {AnrAt(0, 10, 50), AnrAt(0, 11)}}},
        /* A record inside one seen before never moves the search back. */
        {"overlapping records",
         {{AnrAt(0, 10), AnrAt(0, 10, 30)}, {AnrAt(0, 10, 5), AnrAt(0, 10, 10)}, {AnrAt(0, 10, 40), AnrAt(0, 11)}},
         {{AnrAt(0, 10, 30), AnrAt(0, 10, 40)}}},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        Online(1);
        Anr_FreePlayList(1);
        auto pstList = std::make_unique<ANR_LOCAL_REC_LIST_S>();
        memset(pstList.get(), 0, sizeof(*pstList));
        for (auto [b, e] : c.vecRec)
            pstList->astRec[pstList->u32Count++] = DRV_REC_RESULT_S{b, e, 1};
        ASSERT_EQ(0u, Anr_GapSearch(1, AnrAt(0, 10), AnrAt(0, 11), *pstList));
        /* Gaps of one search are pushed at the tail and may join; what
         * counts is the time they cover. */
        EXPECT_EQ(c.vecWant, PlaySpans(1));
        if (!c.vecWant.empty()) {
            EXPECT_EQ(c.vecWant.back().second, Anr_GetPlayTime(1));
        }
    }
}

/* Event sections: windows around the store's events (pre/post recording
 * time), joined, clipped to the section; the running alarm counts from its
 * begin. */
TEST_F(AnrQuery, EventWindowsWithPreAndPostTime)
{
    SetStorPara(1, 5, 10);
    struct Case {
        const char *pszName;
        std::vector<std::pair<uint32_t, uint32_t>> vecEv;
        uint32_t u32Alm;
        Spans vecWant;
    };
    const uint32_t s = AnrAt(0, 10), t = AnrAt(0, 11);
    const Case astCases[] = {
        {"two touching events", {{AnrAt(0, 10, 5), AnrAt(0, 10, 6)}, {AnrAt(0, 10, 6), AnrAt(0, 10, 10)}}, 0,
         {{AnrAt(0, 10, 4, 55), AnrAt(0, 10, 10, 10)}}},
        {"no alarm, no event", {}, 0, {}},
        {"clipped at the section", {{AnrAt(0, 9, 59, 58), AnrAt(0, 10, 1)}, {AnrAt(0, 10, 59, 55), AnrAt(0, 11, 5)}},
         0, {{s, AnrAt(0, 10, 1, 10)}, {AnrAt(0, 10, 59, 50), t}}},
        {"separate events", {{AnrAt(0, 10, 20), AnrAt(0, 10, 21)}, {AnrAt(0, 10, 30), AnrAt(0, 10, 31)}}, 0,
         {{AnrAt(0, 10, 19, 55), AnrAt(0, 10, 21, 10)}, {AnrAt(0, 10, 29, 55), AnrAt(0, 10, 31, 10)}}},
        {"a later event inside a long one", {{AnrAt(0, 10, 20), AnrAt(0, 10, 40)}, {AnrAt(0, 10, 25), AnrAt(0, 10, 26)}},
         0, {{AnrAt(0, 10, 19, 55), AnrAt(0, 10, 40, 10)}}},
        {"events out of time order", {{AnrAt(0, 10, 30), AnrAt(0, 10, 31)}, {AnrAt(0, 10, 10), AnrAt(0, 10, 11)}}, 0,
         {{AnrAt(0, 10, 9, 55), AnrAt(0, 10, 11, 10)}, {AnrAt(0, 10, 29, 55), AnrAt(0, 10, 31, 10)}}},
        {"a late event spanning two windows",
         {{AnrAt(0, 10, 10), AnrAt(0, 10, 11)}, {AnrAt(0, 10, 20), AnrAt(0, 10, 21)}, {AnrAt(0, 10, 5), AnrAt(0, 10, 25)}},
         0, {{AnrAt(0, 10, 4, 55), AnrAt(0, 10, 25, 10)}}},
        {"alarm running since before the section", {{AnrAt(0, 10, 20), AnrAt(0, 10, 21)}}, AnrAt(0, 9), {{s, t}}},
        {"alarm since 10:50, an event before it", {{AnrAt(0, 10, 20), AnrAt(0, 10, 21)}}, AnrAt(0, 10, 50),
         {{AnrAt(0, 10, 19, 55), AnrAt(0, 10, 21, 10)}, {AnrAt(0, 10, 50), t}}},
    };
    Online(1, AnrAllDayPlan(1));
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        {
            std::lock_guard<std::mutex> lk(AnrFakeStore().mtx);
            AnrFakeStore().vecEvents.clear();
            for (auto [b, e] : c.vecEv)
                AnrFakeStore().vecEvents.push_back(DRV_REC_EVENT_S{0, 1, b, e});
        }
        std::list<std::pair<uint32_t, uint32_t>> lst;
        ASSERT_EQ(0u, Anr_EvWindows(1, s, t, c.u32Alm, &lst));
        EXPECT_EQ(c.vecWant, Spans(lst.begin(), lst.end()));
    }
}

/* A whole query task through the plan: a continuous morning, an event
 * afternoon; what the store holds is left alone. */
TEST_F(AnrQuery, QueryTaskFollowsThePlanSections)
{
    SetStorPara(1, 0, 0);
    ANR_PLAN_S stPlan{};
    stPlan.PlanEnable = 1;
    for (auto &astDay : stPlan.astDay) {
        astDay[0] = ANR_PLAN_SECT_S{600, 660, 0};  /* 10:00-11:00 continuous */
        astDay[1] = ANR_PLAN_SECT_S{660, 720, 1};  /* 11:00-12:00 events */
    }
    Online(1, stPlan);
    {
        std::lock_guard<std::mutex> lk(AnrFakeStore().mtx);
        AnrFakeStore().vecLocal = {{AnrAt(0, 10, 30), AnrAt(0, 11, 30), 1}};
        AnrFakeStore().vecEvents = {{0, 1, AnrAt(0, 11, 40), AnrAt(0, 11, 45)}};
        AnrFakeStore().u32First = AnrAt(0, 0);
        AnrFakeStore().u32Last = AnrAt(0, 0, 0, 1);
    }
    ASSERT_EQ(0u, Anr_MakeQryTaskAt(1, AnrAt(0, 8), AnrAt(0, 13), 2, 0));
    ASSERT_EQ(0u, Anr_QryOneChl(1));
    EXPECT_EQ((Spans{{AnrAt(0, 10), AnrAt(0, 10, 30)}, {AnrAt(0, 11, 40), AnrAt(0, 11, 45)}}), PlaySpans(1));
    EXPECT_TRUE(QrySpans(1).empty());
    EXPECT_EQ(0u, Anr_GetQryStatus(1));
}

/* The online task's begin: a channel that never recorded drops it; one
 * whose recording stopped in the past starts there. When the online is
 * handled after the camera's resumed recording reached the store, the
 * store's last second belongs to that recording: a last second after the
 * channel went offline leaves the begin, and the gap search finds the
 * outage. */
TEST_F(AnrQuery, OnlineTaskBeginsWhereRecordingStopped)
{
    struct Case {
        const char *pszName;
        uint32_t u32First, u32Last;
        Spans vecWant;
        uint32_t u32Offline = 0; /* when the channel went offline (0: not since it was added) */
        std::vector<DRV_REC_RESULT_S> vecLocal = {};
    };
    const std::vector<DRV_REC_RESULT_S> vecBefore = {{AnrAt(0, 9), AnrAt(0, 10, 20), 1}};
    const Case astCases[] = {
        {"never recorded", 0, 0, {}},
        {"stopped at 10:20", AnrAt(0, 1), AnrAt(0, 10, 20), {{AnrAt(0, 10, 20), AnrAt(0, 11)}}},
        {"first record after the begin", AnrAt(0, 10, 40), AnrAt(0, 10, 40), {{AnrAt(0, 10, 40), AnrAt(0, 11)}}},
        {"last record before the begin", AnrAt(0, 1), AnrAt(0, 9), {{AnrAt(0, 10), AnrAt(0, 11)}}},
        {"resumed before the online was handled", AnrAt(0, 1), AnrAt(0, 10, 59, 59),
         {{AnrAt(0, 10, 20), AnrAt(0, 11)}}, AnrAt(0, 10, 20),
         {vecBefore[0], {AnrAt(0, 10, 59, 58), AnrAt(0, 10, 59, 59), 1}}},
        {"stopped at the offline", AnrAt(0, 1), AnrAt(0, 10, 20), {{AnrAt(0, 10, 20), AnrAt(0, 11)}},
         AnrAt(0, 10, 20), vecBefore},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        Online(1);
        Anr_FreePlayList(1);
        Anr_UpdateOfflineTime(c.u32Offline, 1);
        {
            std::lock_guard<std::mutex> lk(AnrFakeStore().mtx);
            AnrFakeStore().u32First = c.u32First;
            AnrFakeStore().u32Last = c.u32Last;
            AnrFakeStore().vecLocal = c.vecLocal;
        }
        ANR_QRY_NODE_S st{};
        st.astPlan[0] = ANR_PLAN_SECT_S{0, 1440, 0};
        st.u32BeginTime = AnrAt(0, 10);
        st.u32EndTime = AnrAt(0, 11);
        st.u8QryType = 1;
        Anr_ProcQryTask(1, st);
        EXPECT_EQ(c.vecWant, PlaySpans(1));
    }
}

/* A failed query comes back at the head with one more failure, its begin
 * moved to the last play task queued; a full play list (51300) is no
 * failure; the fourth failure drops it. */
TEST_F(AnrQuery, QueryFailuresAreCountedButAFullPlayListIsNot)
{
    Online(1);
    ANR_QRY_NODE_S st{};
    st.astPlan[0] = ANR_PLAN_SECT_S{0, 1440, 0};
    st.u32BeginTime = AnrAt(0, 10);
    st.u32EndTime = AnrAt(0, 11);
    st.u8QryType = 2;
    {
        std::lock_guard<std::mutex> lk(AnrFakeStore().mtx);
        AnrFakeStore().u32LocalFail = 100;
    }
    Anr_UpdatePlayTime(AnrAt(0, 10, 15), 1);
    for (uint8_t u8Want = 1; u8Want <= 3; u8Want++) {
        Anr_ProcQryTask(1, st);
        std::vector<ANR_QRY_NODE_S> vec = Anr_QryListCopy(1);
        ASSERT_EQ(1u, vec.size());
        EXPECT_EQ(u8Want, vec[0].u8FailedTimes);
        EXPECT_EQ(AnrAt(0, 10, 15), vec[0].u32BeginTime);
        st = vec[0];
        Anr_FreeQryList(1);
    }
    Anr_ProcQryTask(1, st);
    EXPECT_TRUE(QrySpans(1).empty()) << "dropped at four";

    /* Play list full: the gap search fails with 51300. */
    {
        std::lock_guard<std::mutex> lk(AnrFakeStore().mtx);
        AnrFakeStore().u32LocalFail = 0;
    }
    for (uint32_t i = 0; i < ANR_PLAY_LIST_MAX; i++) {
        ANR_PLAY_NODE_S stP{AnrAt(1, 0, 0, 3 * i), AnrAt(1, 0, 0, 3 * i + 1), 0, 0};
        ASSERT_EQ(0u, Anr_PushPlayList(&stP, 1, 1));
    }
    Anr_UpdatePlayTime(0, 1);
    st.u8FailedTimes = 2;
    Anr_ProcQryTask(1, st);
    std::vector<ANR_QRY_NODE_S> vec = Anr_QryListCopy(1);
    ASSERT_EQ(1u, vec.size());
    EXPECT_EQ(2u, vec[0].u8FailedTimes);

    /* A range the play side already covers is not put back. */
    Anr_FreeQryList(1);
    {
        std::lock_guard<std::mutex> lk(AnrFakeStore().mtx);
        AnrFakeStore().u32LocalFail = 100;
    }
    Anr_UpdatePlayTime(AnrAt(0, 11), 1);
    Anr_ProcQryTask(1, st);
    EXPECT_TRUE(QrySpans(1).empty());
}

/* A play that failed: the camera being busy (50404) is not counted. */
TEST_F(AnrQuery, PlayFailuresButBusyAreCounted)
{
    struct Case {
        uint32_t u32Code;
        uint8_t u8Failed;
        size_t ulQueued;
        uint8_t u8Want;
    };
    for (const Case &c : {Case{ANR_E_CAM_BUSY, 3, 1, 3}, Case{ANR_E_NO_VIDEO, 2, 1, 3}, Case{112, 3, 0, 0}}) {
        SCOPED_TRACE(c.u32Code);
        Online(1);
        Anr_FreePlayList(1);
        Anr_ProcPlayFail(1, ANR_PLAY_NODE_S{AnrAt(0, 10), AnrAt(0, 11), c.u8Failed, 0}, c.u32Code);
        std::vector<ANR_PLAY_NODE_S> vec = Anr_PlayListCopy(1);
        ASSERT_EQ(c.ulQueued, vec.size());
        if (!vec.empty()) {
            EXPECT_EQ(c.u8Want, vec[0].u8FailedTimes);
        }
    }
}

/* How far a play got decides what becomes of its task. */
TEST_F(AnrQuery, ReachedEndDecidesTheTask)
{
    struct Case {
        const char *pszName;
        uint8_t u8Status;
        ANR_PLAY_NODE_S stTask, stPiece;
        std::vector<DRV_REC_RESULT_S> vecLocal;
        uint8_t u8WantStatus;
        std::vector<ANR_PLAY_NODE_S> vecWant;
    };
    const Case astCases[] = {
        {"normal end of a wider recording", 4, {AnrAt(0, 10), AnrAt(0, 10, 30), 1, 0},
         {AnrAt(0, 9), AnrAt(0, 12), 1, 0}, {}, 4, {}},
        {"normal end short of the task", 4, {AnrAt(0, 10), AnrAt(0, 11), 1, 0},
         {AnrAt(0, 10), AnrAt(0, 10, 20), 1, 0}, {}, 4, {{AnrAt(0, 10, 20), AnrAt(0, 11), 1, 0}}},
        {"local recordings reach 10:20", 5, {AnrAt(0, 10), AnrAt(0, 11), 2, 0}, {AnrAt(0, 10), AnrAt(0, 11), 2, 0},
         {{AnrAt(0, 9), AnrAt(0, 10, 20), 1}}, 5, {{AnrAt(0, 10, 20), AnrAt(0, 11), 2, 0}}},
        {"nothing reached", 5, {AnrAt(0, 10), AnrAt(0, 11), 2, 0}, {AnrAt(0, 10), AnrAt(0, 11), 2, 0}, {}, 5,
         {{AnrAt(0, 10), AnrAt(0, 11), 3, 0}}},
        {"nothing reached the fourth time", 5, {AnrAt(0, 10), AnrAt(0, 11), 3, 0},
         {AnrAt(0, 10), AnrAt(0, 11), 3, 0}, {}, 5, {}},
        {"local recordings cover the task", 5, {AnrAt(0, 10), AnrAt(0, 11), 0, 0},
         {AnrAt(0, 10), AnrAt(0, 11), 0, 0}, {{AnrAt(0, 10), AnrAt(0, 11, 5), 1}}, 4, {}},
        {"a record at the task's end counts as empty", 5, {AnrAt(0, 10), AnrAt(0, 11), 0, 0},
         {AnrAt(0, 10), AnrAt(0, 11), 0, 0}, {{AnrAt(0, 10), AnrAt(0, 10, 30), 1}, {AnrAt(0, 11), AnrAt(0, 12), 1}},
         5, {{AnrAt(0, 10, 30), AnrAt(0, 11), 0, 0}}},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        Online(1);
        Anr_FreePlayList(1);
        {
            std::lock_guard<std::mutex> lk(AnrFakeStore().mtx);
            AnrFakeStore().vecLocal = c.vecLocal;
        }
        EXPECT_EQ(c.u8WantStatus, Anr_PlayFinish(1, c.stTask, c.stPiece, c.u8Status));
        std::vector<ANR_PLAY_NODE_S> vec = Anr_PlayListCopy(1);
        ASSERT_EQ(c.vecWant.size(), vec.size());
        for (size_t i = 0; i < vec.size(); i++) {
            EXPECT_EQ(c.vecWant[i].u32Begin, vec[i].u32Begin);
            EXPECT_EQ(c.vecWant[i].u32End, vec[i].u32End);
            EXPECT_EQ(c.vecWant[i].u8FailedTimes, vec[i].u8FailedTimes);
        }
    }
}

/* A clock moved back cuts the queued tasks at the new time. */
TEST_F(AnrQuery, TasksAreCutAtAnEarlierTime)
{
    Online(1);
    for (auto [b, e] : Spans{{AnrAt(0, 8), AnrAt(0, 9)}, {AnrAt(0, 9, 30), AnrAt(0, 10, 30)}, {AnrAt(0, 11), AnrAt(0, 12)}}) {
        ANR_QRY_NODE_S stQ{};
        stQ.u32BeginTime = b;
        stQ.u32EndTime = e;
        ASSERT_EQ(0u, Anr_PushQryList(&stQ, 1, 1));
        ANR_PLAY_NODE_S stP{b, e, 0, 0};
        ASSERT_EQ(0u, Anr_PushPlayList(&stP, 1, 1));
    }
    Anr_FreeQryListAftTime(1, AnrAt(0, 10));
    Anr_FreePlayListAftTime(1, AnrAt(0, 10));
    const Spans vecWant{{AnrAt(0, 8), AnrAt(0, 9)}, {AnrAt(0, 9, 30), AnrAt(0, 10)}};
    EXPECT_EQ(vecWant, QrySpans(1));
    EXPECT_EQ(vecWant, PlaySpans(1));
    EXPECT_EQ(2u, Anr_GetQryTotal());
    EXPECT_EQ(2u, Anr_GetPlayTotal());
}

/* CPU samples: the average over the samples present (10 once the ring is
 * full or the counter wrapped) gives the speed 23, 22 or 9. */
TEST_F(AnrQuery, CpuAveragesGiveThePlaySpeed)
{
    struct Case {
        const char *pszName;
        std::vector<uint32_t> vecSamples;
        uint32_t u32Avg;
        uint32_t u32Speed;
    };
    const Case astCases[] = {
        {"three samples of 40", {40, 40, 40}, 40, 23},
        {"ten of 55", std::vector<uint32_t>(10, 55), 55, 22},
        {"ten of 70", std::vector<uint32_t>(10, 70), 70, 9},
        {"49 and 50", {49, 50}, 49, 23},
        {"twelve: the ring holds the last ten", {100, 100, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60}, 60, 22},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        Anr_ResetCPUSamples();
        for (uint32_t u32V : c.vecSamples)
            Anr_AddCPUSample(u32V);
        EXPECT_EQ(c.u32Avg, Anr_CPUAverage());
        EXPECT_EQ(c.u32Speed, Anr_SpeedOfLoad(Anr_CPUAverage()));
    }
    Anr_ResetCPUSamples();
    for (uint32_t i = 0; i < 100; i++)
        Anr_AddCPUSample(i < 90 ? 0 : 80);
    EXPECT_EQ(0u, Anr_GetCPUCount()) << "the counter wraps at 100";
    EXPECT_EQ(80u, Anr_CPUAverage()) << "over all ten slots";
}

/* The driver's blocks are read with their counts clamped: a 5384 block
 * claiming 65535 records gives 2000, a 5414 page claiming 65535 events
 * gives 100 (and the reading stops). */
TEST_F(AnrQuery, DriverCountsAreClamped)
{
    auto pstBlock = std::make_unique<DRV_REC_QUERY_S>();
    memset(pstBlock.get(), 0, sizeof(*pstBlock));
    pstBlock->u32Count = 65535;
    for (uint32_t k = 0; k < DRV_REC_RESULTS_MAX; k++)
        pstBlock->astResult[k] = DRV_REC_RESULT_S{AnrAt(0, 0, 0, 2 * k), AnrAt(0, 0, 0, 2 * k + 1), 1};
    auto pstList = std::make_unique<ANR_LOCAL_REC_LIST_S>();
    Anr_ReadLocalRecList(*pstBlock, pstList.get());
    EXPECT_EQ(ANR_LOCAL_REC_MAX, pstList->u32Count);
    EXPECT_EQ(AnrAt(0, 0, 0, 2 * 1999), pstList->astRec[1999].u32Begin);

    DRV_STREAM_EVENTS_S stPage{};
    stPage.u32Count = 65535;
    EXPECT_EQ(ANR_EV_PAGE_MAX, Anr_EvPageCount(stPage));

    /* Through the store calls: nothing reads past the block. */
    Online(1, AnrAllDayPlan(1));
    SetStorPara(1, 0, 0);
    {
        std::lock_guard<std::mutex> lk(AnrFakeStore().mtx);
        AnrFakeStore().u32LocalCountClaim = 65535;
        AnrFakeStore().u32EvTotalClaim = 65535;
        AnrFakeStore().vecEvents = {{0, 1, AnrAt(0, 10, 10), AnrAt(0, 10, 20)}};
    }
    ASSERT_EQ(0u, Anr_QryLocalRec(1, AnrAt(0, 10), AnrAt(0, 11), pstList.get()));
    EXPECT_EQ(ANR_LOCAL_REC_MAX, pstList->u32Count);
    std::list<std::pair<uint32_t, uint32_t>> lst;
    ASSERT_EQ(0u, Anr_EvWindows(1, AnrAt(0, 10), AnrAt(0, 11), 0, &lst));
    EXPECT_LE(AnrFakeStore().u32EvPages, 1000u);
}

/* A channel number outside the table is refused everywhere. */
TEST_F(AnrQuery, ChannelsOutsideTheTable)
{
    for (uint32_t u32Chl : {0u, 5u, 255u}) {
        SCOPED_TRACE(u32Chl);
        EXPECT_EQ(255u, Anr_GetChlState(u32Chl));
        EXPECT_EQ(102u, Anr_MakeQryTaskAt(u32Chl, AnrAt(0, 1), AnrAt(0, 2), 1, 0));
        uint32_t u32Out = 7;
        EXPECT_EQ(102u, Anr_GetQryStartTime(u32Chl, AnrAt(0, 3), &u32Out));
        EXPECT_EQ(7u, u32Out);
        EXPECT_FALSE(Anr_ClaimChl(u32Chl));
    }
    uint32_t u32Out = 0;
    Online(1);
    Anr_UpdateCheckTime(AnrAt(0, 1), 1);
    ASSERT_EQ(0u, Anr_GetQryStartTime(1, AnrAt(20, 0), &u32Out));
    EXPECT_EQ(AnrAt(13, 0), u32Out) << "ten days offline: the last seven only";
}

} // namespace
