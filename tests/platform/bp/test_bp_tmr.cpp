/*
 * Timers on the virtual platform clock: due time, periodic ticks, re-arming
 * that restarts the full interval, and no callback once BP_TMR_Unregist has
 * returned, whether the callback was queued or running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "platform/bp/bp_mod.h"
#include "tests/platform/bp/bp_test_util.h"

using namespace bptest;

namespace {

struct Count {
    uint32_t hMod = 0;
    std::atomic<int> nFired{0};
    std::atomic<uint32_t> u32LastId{0};
    std::atomic<bool> bBadCtx{false};

    static void Proc(uint32_t u32Id, void *pArg)
    {
        auto *pThis = static_cast<Count *>(pArg);
        if (!BP_ModInContext(pThis->hMod))
            pThis->bBadCtx = true;
        pThis->u32LastId = u32Id;
        pThis->nFired.fetch_add(1);
    }
};

class BpTmr : public BpFixture {
protected:
    void SetUp() override
    {
        BpFixture::SetUp();
        m_hClock = NewMod("clock");
        m_stCount.hMod = NewMod("owner");
    }
    /* Advance and wait until the owner ran every callback due by then. */
    void Step(uint32_t u32Ms)
    {
        Settle(m_hClock, u32Ms);
        Drain(m_stCount.hMod);
    }
    uint32_t Reg(uint32_t u32Type, uint32_t u32Ms)
    {
        BP_TMR_S stTmr{u32Type, u32Ms, Count::Proc, &m_stCount, 0};
        EXPECT_EQ(BP_TMR_RegTimerProc(m_stCount.hMod, &stTmr), 0u);
        EXPECT_NE(stTmr.u32TimerId, 0u);
        return stTmr.u32TimerId;
    }
    uint32_t m_hClock = 0;
    Count m_stCount;
};

TEST_F(BpTmr, OneShotFiresOnceWhenDue)
{
    uint32_t u32Id = Reg(BP_TMR_ONESHOT, 1000);
    Step(999);
    EXPECT_EQ(m_stCount.nFired.load(), 0);
    Step(1);
    EXPECT_EQ(m_stCount.nFired.load(), 1);
    EXPECT_EQ(m_stCount.u32LastId.load(), u32Id);
    EXPECT_FALSE(m_stCount.bBadCtx);
    Step(5000);
    EXPECT_EQ(m_stCount.nFired.load(), 1);
    /* Spent: it cannot be re-armed, and unregistering it is harmless. */
    BP_TMR_S stTmr{BP_TMR_ONESHOT, 1000, Count::Proc, &m_stCount, u32Id};
    EXPECT_EQ(BP_TMR_ModifyTimerExpr(m_stCount.hMod, &stTmr), 108u);
    EXPECT_EQ(BP_TMR_Unregist(m_stCount.hMod, u32Id), 0u);
    EXPECT_EQ(BP_TMR_Unregist(m_stCount.hMod, 0xFFFFFFF0u), 0u);
}

TEST_F(BpTmr, PeriodicTicksEachInterval)
{
    uint32_t u32Id = Reg(BP_TMR_PERIODIC, 500);
    for (int i = 1; i <= 4; ++i) {
        Step(500);
        EXPECT_EQ(m_stCount.nFired.load(), i);
    }
    Step(250);
    EXPECT_EQ(m_stCount.nFired.load(), 4);
    EXPECT_EQ(BP_TMR_Unregist(m_stCount.hMod, u32Id), 0u);
    Step(2000);
    EXPECT_EQ(m_stCount.nFired.load(), 4);
}

TEST_F(BpTmr, ModifyRestartsFullInterval)
{
    uint32_t u32Id = Reg(BP_TMR_ONESHOT, 1000);
    Step(600);
    BP_TMR_S stTmr{BP_TMR_ONESHOT, 1000, Count::Proc, &m_stCount, u32Id};
    ASSERT_EQ(BP_TMR_ModifyTimerExpr(m_stCount.hMod, &stTmr), 0u);
    Step(600); /* 1200 from the start: the old expiry has passed */
    EXPECT_EQ(m_stCount.nFired.load(), 0);
    Step(399);
    EXPECT_EQ(m_stCount.nFired.load(), 0);
    Step(1);
    EXPECT_EQ(m_stCount.nFired.load(), 1);

    /* A periodic timer re-armed with a new interval ticks at the new pace
     * from the moment of the change. */
    uint32_t u32Per = Reg(BP_TMR_PERIODIC, 300);
    Step(300);
    EXPECT_EQ(m_stCount.nFired.load(), 2);
    Step(100);
    BP_TMR_S stPer{BP_TMR_PERIODIC, 1000, Count::Proc, &m_stCount, u32Per};
    ASSERT_EQ(BP_TMR_ModifyTimerExpr(m_stCount.hMod, &stPer), 0u);
    Step(999);
    EXPECT_EQ(m_stCount.nFired.load(), 2);
    Step(1);
    EXPECT_EQ(m_stCount.nFired.load(), 3);

    BP_TMR_S stBad{BP_TMR_ONESHOT, 1000, Count::Proc, &m_stCount, 0x7FFFFFFF};
    EXPECT_EQ(BP_TMR_ModifyTimerExpr(m_stCount.hMod, &stBad), 108u);
    /* Another module's timer is not this module's to change. */
    stPer.u32TimerId = u32Per;
    EXPECT_EQ(BP_TMR_ModifyTimerExpr(m_hClock, &stPer), 108u);
}

TEST_F(BpTmr, ModifyCancelsAQueuedCallback)
{
    uint32_t u32Id = Reg(BP_TMR_ONESHOT, 100);
    Blocker stBlock(m_stCount.hMod);
    Settle(m_hClock, 100);
    ASSERT_EQ(BP_ModQueueDepth(m_stCount.hMod), 1u);
    /* A one-shot that has fired is spent, even while its callback waits. */
    BP_TMR_S stTmr{BP_TMR_ONESHOT, 100, Count::Proc, &m_stCount, u32Id};
    EXPECT_EQ(BP_TMR_ModifyTimerExpr(m_stCount.hMod, &stTmr), 108u);

    uint32_t u32Per = Reg(BP_TMR_PERIODIC, 100);
    Settle(m_hClock, 100);
    ASSERT_EQ(BP_ModQueueDepth(m_stCount.hMod), 2u);
    BP_TMR_S stPer{BP_TMR_PERIODIC, 1000, Count::Proc, &m_stCount, u32Per};
    ASSERT_EQ(BP_TMR_ModifyTimerExpr(m_stCount.hMod, &stPer), 0u);
    stBlock.Release();
    Drain(m_stCount.hMod);
    /* The spent one-shot ran; the re-armed periodic's old tick did not. */
    EXPECT_EQ(m_stCount.nFired.load(), 1);
    EXPECT_EQ(m_stCount.u32LastId.load(), u32Id);
}

/* The callback is already queued behind a busy dispatcher when another
 * thread unregisters the timer: it must not run. */
TEST_F(BpTmr, UnregistCancelsQueuedCallback)
{
    for (uint32_t u32Type : {BP_TMR_ONESHOT, BP_TMR_PERIODIC}) {
        SCOPED_TRACE(u32Type == BP_TMR_ONESHOT ? "one-shot" : "periodic");
        m_stCount.nFired = 0;
        uint32_t u32Id = Reg(u32Type, 200);
        {
            Blocker stBlock(m_stCount.hMod);
            Settle(m_hClock, 200);
            ASSERT_EQ(BP_ModQueueDepth(m_stCount.hMod), 1u);
            EXPECT_EQ(BP_TMR_Unregist(m_stCount.hMod, u32Id), 0u);
        }
        Step(1000);
        EXPECT_EQ(m_stCount.nFired.load(), 0);
    }
}

/* Unregist from another thread while the callback runs waits for it. */
TEST_F(BpTmr, UnregistWaitsForRunningCallback)
{
    struct Slow {
        std::atomic<bool> bEntered{false};
        std::atomic<bool> bUnregCalled{false};
        std::atomic<bool> bFinished{false};
        std::atomic<int> nRuns{0};
        static void Proc(uint32_t, void *pArg)
        {
            auto *pThis = static_cast<Slow *>(pArg);
            pThis->nRuns.fetch_add(1);
            pThis->bEntered = true;
            /* Still running well after the other thread went into Unregist. */
            WaitFor([pThis] { return pThis->bUnregCalled.load(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            pThis->bFinished = true;
        }
    } stSlow;
    BP_TMR_S stTmr{BP_TMR_PERIODIC, 100, Slow::Proc, &stSlow, 0};
    ASSERT_EQ(BP_TMR_RegTimerProc(m_stCount.hMod, &stTmr), 0u);
    Settle(m_hClock, 100);
    ASSERT_TRUE(WaitFor([&] { return stSlow.bEntered.load(); }));
    /* Another tick comes due while the first one runs. */
    Settle(m_hClock, 100);
    stSlow.bUnregCalled = true;
    EXPECT_EQ(BP_TMR_Unregist(m_stCount.hMod, stTmr.u32TimerId), 0u);
    EXPECT_TRUE(stSlow.bFinished);
    int nRuns = stSlow.nRuns.load();
    Step(1000);
    EXPECT_EQ(stSlow.nRuns.load(), nRuns);
    EXPECT_EQ(nRuns, 1);
}

TEST_F(BpTmr, UnregistFromOwnCallback)
{
    struct Self {
        uint32_t hMod = 0;
        uint32_t u32Id = 0;
        std::atomic<int> nRuns{0};
        static void Proc(uint32_t u32Id, void *pArg)
        {
            auto *pThis = static_cast<Self *>(pArg);
            if (pThis->nRuns.fetch_add(1) + 1 == 3)
                BP_TMR_Unregist(pThis->hMod, u32Id);
        }
    } stSelf;
    stSelf.hMod = m_stCount.hMod;
    BP_TMR_S stTmr{BP_TMR_PERIODIC, 100, Self::Proc, &stSelf, 0};
    ASSERT_EQ(BP_TMR_RegTimerProc(stSelf.hMod, &stTmr), 0u);
    for (int i = 0; i < 6; ++i)
        Step(100);
    EXPECT_EQ(stSelf.nRuns.load(), 3);
}

TEST_F(BpTmr, IdsAreFreshAndBlocksChecked)
{
    std::set<uint32_t> setIds;
    for (int i = 0; i < 200; ++i) {
        uint32_t u32Id = Reg(BP_TMR_ONESHOT, 1000);
        EXPECT_TRUE(setIds.insert(u32Id).second) << u32Id;
        EXPECT_EQ(BP_TMR_Unregist(m_stCount.hMod, u32Id), 0u);
    }
    struct Bad {
        const char *pszWhy;
        BP_TMR_S stTmr;
        uint32_t hMod;
        uint32_t u32Ret;
    };
    const Bad astBad[] = {
        {"no callback", {BP_TMR_ONESHOT, 10, nullptr, nullptr, 0}, m_stCount.hMod, 101},
        {"zero interval", {BP_TMR_ONESHOT, 0, Count::Proc, nullptr, 0}, m_stCount.hMod, 102},
        {"unknown kind", {7, 10, Count::Proc, nullptr, 0}, m_stCount.hMod, 102},
        {"unknown module", {BP_TMR_ONESHOT, 10, Count::Proc, nullptr, 0}, 0xBAD, 102},
    };
    for (const auto &b : astBad) {
        SCOPED_TRACE(b.pszWhy);
        BP_TMR_S stTmr = b.stTmr;
        EXPECT_EQ(BP_TMR_RegTimerProc(b.hMod, &stTmr), b.u32Ret);
    }
    EXPECT_EQ(BP_TMR_RegTimerProc(m_stCount.hMod, nullptr), 101u);
}

TEST_F(BpTmr, DeInitDropsTimers)
{
    Reg(BP_TMR_PERIODIC, 100);
    Reg(BP_TMR_ONESHOT, 150);
    Step(100);
    EXPECT_EQ(m_stCount.nFired.load(), 1);
    ASSERT_EQ(BP_ModDeInit(m_stCount.hMod), 0u);
    Settle(m_hClock, 1000);
    EXPECT_EQ(m_stCount.nFired.load(), 1);
}

} // namespace
