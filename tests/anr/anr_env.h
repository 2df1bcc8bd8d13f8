/*
 * Replenishment tests: the platform in a temporary root on the virtual
 * clock (kept moving, the query side sleeps on it), the recorder at UTC+8,
 * and the store calls of "anr" answered from tables the test fills.
 */
#ifndef NVR_TESTS_ANR_ANR_ENV_H
#define NVR_TESTS_ANR_ANR_ENV_H

#include <ctime>
#include <mutex>
#include <vector>

#include "platform/bp/bp_time.h"
#include "platform/drv/drv.h"
#include "platform/sys/sys_board.h"
#include "src/anr/anr.h"
#include "src/main/core_main.h"
#include "src/stor/stor_cfg.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/support/clock_runner.h"

/* What the fake store answers. */
struct AnrStoreTable {
    /* The callbacks below that use the table hold this for their whole run, so a test that changes
       or reads a field while the recorder may be querying has to hold it too. */
    std::mutex mtx;
    std::vector<DRV_REC_RESULT_S> vecLocal;   /* 5384: those touching the range asked */
    bool bLocalCoversAsked = false;           /* 5384: one record of the whole range */
    uint32_t u32LocalCountClaim = 0;          /* non-zero: the count the block claims */
    uint32_t u32LocalFail = 0;                /* 5384 result */
    std::vector<DRV_REC_EVENT_S> vecEvents;   /* 5414, overlapping the range asked */
    uint32_t u32EvTotalClaim = 0;             /* non-zero: the total and count pages claim */
    uint32_t u32First = 0;                    /* 5416 */
    uint32_t u32Last = 0;                     /* 5415 */
    uint32_t u32LocalQueries = 0;
    uint32_t u32EvPages = 0;
};

/* One table for the whole process, built on first use. It outlives a test, which is why SetUp
   empties it. */
inline AnrStoreTable &AnrFakeStore()
{
    static AnrStoreTable s;
    return s;
}

inline const ANR_STORE_OPS_S kAnrTestOps = {
    .pfnFirstTime =
        [](DRV_STREAM_FIRST_S *p) {
            std::lock_guard<std::mutex> lk(AnrFakeStore().mtx);
            p->u32Time = AnrFakeStore().u32First;
            return 0u;
        },
    .pfnLastTime =
        [](DRV_STREAM_LAST_S *p) {
            std::lock_guard<std::mutex> lk(AnrFakeStore().mtx);
            p->u32Time = AnrFakeStore().u32Last;
            return 0u;
        },
    .pfnEventPage =
        [](DRV_STREAM_EVENTS_S *p) {
            AnrStoreTable &s = AnrFakeStore();
            std::lock_guard<std::mutex> lk(s.mtx);
            s.u32EvPages++;
            std::vector<DRV_REC_EVENT_S> vec;
            /* Both ends are inclusive: for a range of 100 to 200, an event of 50 to 100 is kept
               and one beginning at 201 is not. */
            for (const DRV_REC_EVENT_S &st : s.vecEvents)
                if (st.u32End >= p->u32Begin && st.u32Begin <= p->u32End)
                    vec.push_back(st);
            p->u32Total = s.u32EvTotalClaim != 0 ? s.u32EvTotalClaim : static_cast<uint32_t>(vec.size());
            p->u32Count = 0;
            /* The indexes count within the filtered list, last one included. With three matching
               events and indexes 0 to 1, two are copied, the count is 2 and the total 3; a first
               index past the end gives an empty page. */
            for (uint32_t i = p->u32First; i < vec.size() && i <= p->u32Last; i++)
                p->astEvent[p->u32Count++] = vec[i];
            /* Set after the copy, so the count can exceed the entries written: a claim of 5000
               with two matching events still fills two. */
            if (s.u32EvTotalClaim != 0)
                p->u32Count = s.u32EvTotalClaim;
            return 0u;
        },
    .pfnLocalRec =
        [](DRV_REC_QUERY_S *p) {
            AnrStoreTable &s = AnrFakeStore();
            std::lock_guard<std::mutex> lk(s.mtx);
            /* Counted ahead of the failure check, so failed queries are included. */
            s.u32LocalQueries++;
            /* Leaves before the block is touched; the caller's count stays as it was. */
            if (s.u32LocalFail != 0)
                return s.u32LocalFail;
            p->u32Count = 0;
            /* The record takes its bounds from the query, so whatever range is asked has no gap.
               Matches from vecLocal still follow it. */
            if (s.bLocalCoversAsked)
                p->astResult[p->u32Count++] = DRV_REC_RESULT_S{p->u32Begin, p->u32End, 1};
            /* Matches keep the order of vecLocal; those beyond the result array's size are dropped
               without an error. */
            for (const DRV_REC_RESULT_S &st : s.vecLocal)
                if (st.u32End >= p->u32Begin && st.u32Begin <= p->u32End && p->u32Count < DRV_REC_RESULTS_MAX)
                    p->astResult[p->u32Count++] = st;
            if (s.u32LocalCountClaim != 0)
                p->u32Count = s.u32LocalCountClaim;
            return 0u;
        },
    .pfnFlush = [](SR_FLUSH_S *) { return 0u; },
};

/* A camera channel m. */
inline VMP_RES_CODE_S AnrCam(uint8_t m)
{
    return VMP_RES_CODE_S{17, 0, m, 0, 1, 0, 0, m};
}

/* Monday 2026-12-07 00:00:00 at UTC+8. */
constexpr uint32_t kAnrMonday = 1796572800u;
/* Local time of a day (0 = that Monday) at UTC+8. */
constexpr uint32_t AnrAt(uint32_t u32Day, uint32_t h, uint32_t m = 0, uint32_t s = 0)
{
    /* AnrAt(2, 12) is 1796572800 + 172800 + 43200 = 1796788800, Wednesday noon. Hours are not
       limited, so AnrAt(0, 24) equals AnrAt(1, 0). */
    return kAnrMonday + u32Day * 86400 + h * 3600 + m * 60 + s;
}

/* Every day continuous recording, all day. */
inline ANR_PLAN_S AnrAllDayPlan(uint32_t u32Type = 0)
{
    ANR_PLAN_S st{};
    st.PlanEnable = 1;
    /* The section runs over minutes 0 to 1440 (24 * 60); the day's other sections stay zero. */
    for (auto &astDay : st.astDay)
        astDay[0] = ANR_PLAN_SECT_S{0, 1440, u32Type};
    return st;
}

class AnrEnv : public AdapterEnv {
protected:
    void SetUp() override
    {
        /* A failed ASSERT leaves SetUp at once and the test body is skipped, but gtest still calls
           TearDown. */
        ASSERT_EQ(0u, CORE_RegCfgRecords());
        AdapterEnv::SetUp();
        BP_TIME_ZONE_S stZone{480, 0, 0, 0};
        BP_DST_RULE_S stDst{};
        ASSERT_EQ(0u, BP_SetTimeWithZone(0, &stZone, nullptr, &stDst));
        BP_TimeZoneReload();
        SYS_ClockSetRealTime(AnrAt(2, 12));
        {
            /* The inner block releases the mutex before the callbacks are installed; they lock it
               themselves and it is not recursive. */
            AnrStoreTable &s = AnrFakeStore();
            std::lock_guard<std::mutex> lk(s.mtx);
            s.vecLocal.clear();
            s.bLocalCoversAsked = false;
            s.u32LocalCountClaim = 0;
            s.u32LocalFail = 0;
            s.vecEvents.clear();
            s.u32EvTotalClaim = 0;
            s.u32First = 0;
            s.u32Last = 0;
            s.u32LocalQueries = 0;
            s.u32EvPages = 0;
        }
        Anr_SetStoreOps(&kAnrTestOps);
        m_stClock.Start();
    }
    void TearDown() override
    {
        /* Undoes SetUp from the end: the clock stops first, and the reset runs while the fake
           store is still installed. */
        m_stClock.Stop();
        ANR_ResetForTest();
        Anr_SetStoreOps(nullptr);
        BP_TIME_ZONE_S stZone{0, 0, 0, 0};
        BP_DST_RULE_S stDst{};
        (void)BP_SetTimeWithZone(0, &stZone, nullptr, &stDst);
        BP_TimeZoneReload();
        AdapterEnv::TearDown();
    }
    /* Channel m online with a camera that supports replenishment. */
    static void Online(uint32_t m, const ANR_PLAN_S &stPlan = AnrAllDayPlan())
    {
        /* The cast keeps the low eight bits, so m has to stay below 256 for the code to match the
           channel. */
        Anr_FillChl(m, AnrCam(static_cast<uint8_t>(m)), 2, 1, stPlan);
    }
    static void SetStorPara(uint8_t m, uint16_t u16Bef, uint16_t u16Aft)
    {
        CFG_STOR_PARAM_S st{};
        st.stResCode = AnrCam(m);
        st.u16AlmBefTime = u16Bef;
        st.u16AlmAftTime = u16Aft;
        st.u8DiskGroup = 1;
        /* A failure here ends just this helper; the calling test is marked failed but runs on. */
        ASSERT_EQ(0u, Cfg_Set(CFG_STOR_PARAM_CMD, &st));
    }
    using Spans = std::vector<std::pair<uint32_t, uint32_t>>;
    /* Keeps the list's order, so a comparison with expected spans checks order as well as bounds. */
    static Spans PlaySpans(uint32_t m)
    {
        Spans vec;
        for (const ANR_PLAY_NODE_S &st : Anr_PlayListCopy(m))
            vec.emplace_back(st.u32Begin, st.u32End);
        return vec;
    }
    static Spans QrySpans(uint32_t m)
    {
        Spans vec;
        for (const ANR_QRY_NODE_S &st : Anr_QryListCopy(m))
            vec.emplace_back(st.u32BeginTime, st.u32EndTime);
        return vec;
    }

    ClockRunner m_stClock;
};

#endif
