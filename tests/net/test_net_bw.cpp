/*
 * Bandwidth accounts: admission on the total before the flow, the output
 * announcement at 10 % moves, playback totals asked of the driver in
 * batches of 32.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "src/frame/core_modules.h"
#include "src/net/net_bw.h"
#include "tests/net/net_env.h"
#include "tests/support/fake_module.h"

namespace {

// Checks the input and output bandwidth accounts by calling the NETWORKBW functions directly, with
// no gateway or client in between. The fixture gives the accounts round maxima from a board
// profile, registers module net without starting it, and has a fake module collect the
// announcements. This packed struct is the layout in which an announcement's bytes are read back.
// The accounts are global and outlive a fixture, so they are reset before and after each test.
// Admission looks at the total before the new flow, which is why many steps need one more call to
// show their effect.
struct __attribute__((packed)) BwEvent {
    uint32_t u32Threshold;
    int32_t s32Rate;
    uint32_t u32Total;
    uint32_t u32Remaining;
};

// The store is the first member, so it is built before the watcher and the module and destroyed
// after them. The destructor body takes the module down while both still exist.
class BwTest : public ::testing::Test {
protected:
    BwTest() : m_stStore({"nics=1", "netbw_input=1000", "netbw_output=100000", "vod_task_bw=1000"})
    {
        NetStore::SetMode(NET_WORK_MODE_SINGLE, 1);
        m_pWatch = std::make_unique<FakeModule>("bw_watch", FakeModule::Mode::Echo);
        // The watcher subscribes before module net is created, so no announcement can come too
        // early for it.
        m_pWatch->TakeEvents(1, 0x800000);
        m_pstNet = Module_Net_Create("net");
        EXPECT_NE(nullptr, m_pstNet);
        EXPECT_EQ(0u, Module_Reg(m_pstNet));
        NETWORKBW_InputBwReset();
        NETWORKBW_OutputReset();
    }
    ~BwTest() override
    {
        NETWORKBW_InputBwReset();
        NETWORKBW_OutputReset();
        (void)Module_DeInit(m_pstNet);
        BP_MEM_FreeEx(&m_pstNet, __FILE__, __LINE__);
    }
    // The login handle is fixed, so two results of this helper differ only in task number and
    // bandwidth. Using a task number again therefore addresses the same stream.
    static NETWORKBW_LIVE_OUTPUT_BW_S Live(uint32_t u32Task, uint32_t u32Bw)
    {
        NETWORKBW_LIVE_OUTPUT_BW_S st{};
        st.u32UserLoginHandle = 7;
        st.u32TaskNo = u32Task;
        st.u32LiveOutPutBW = u32Bw;
        return st;
    }
    std::vector<BwEvent> Events()
    {
        std::vector<BwEvent> vec;
        for (const auto &v : m_pWatch->Events()) {
            BwEvent st{};
            // A payload that is too short still yields an entry, all zero, so the number of events
            // stays right and the field checks fail instead of the copy reading past the end.
            if (v.size() >= sizeof(st))
                memcpy(&st, v.data(), sizeof(st));
            vec.push_back(st);
        }
        return vec;
    }
    // More than a read of stored sums: the playback figure is asked of the driver on each call,
    // and the playback test counts those driver calls.
    static NETWORKBW_TOTALS_S Totals()
    {
        NETWORKBW_TOTALS_S st{};
        NETWORKBW_GetTotals(&st);
        return st;
    }

    NetStore m_stStore;
    std::unique_ptr<FakeModule> m_pWatch;
    CORE_MOD_S *m_pstNet = nullptr;
};

TEST_F(BwTest, InputIsJudgedOnTheTotalBeforeTheCamera)
{
    // The two cameras differ in mapping index and channel, so they hold separate records in the
    // input account.
    VMP_RES_CODE_S stA{17, 0, 1, 0, 1, 0, 0, 1}, stB{17, 0, 2, 0, 1, 0, 0, 2};
    uint32_t u32Admitted = 9;
    /* One camera may carry the total past the maximum ... */
    NETWORKBW_INPUT_BW_S stBig{stA, 900, 200, 0};
    // The total is still 0 when the camera is judged, so its 900 + 200 = 1100 is admitted against
    // a maximum of 1000.
    EXPECT_EQ(0u, NETWORKBW_InputBwJudge(&stBig, 1, &u32Admitted));
    EXPECT_EQ(1u, u32Admitted);
    /* ... then every judge with the check is refused, an update too, and
     * the old record stays. */
    NETWORKBW_INPUT_BW_S stSmall{stB, 1, 0, 0};
    EXPECT_EQ(0u, NETWORKBW_InputBwJudge(&stSmall, 1, &u32Admitted));
    EXPECT_EQ(0u, u32Admitted);
    NETWORKBW_INPUT_BW_S stLess{stA, 10, 0, 0};
    EXPECT_EQ(0u, NETWORKBW_InputBwJudge(&stLess, 1, &u32Admitted));
    EXPECT_EQ(0u, u32Admitted);
    EXPECT_EQ(1100u, Totals().u32InputBW);
    /* Without the check, and as a rollback, it is stored. */
    EXPECT_EQ(0u, NETWORKBW_InputBwJudge(&stSmall, 0, &u32Admitted));
    EXPECT_EQ(1u, u32Admitted);
    // The rollback replaces camera A's 1100 by 10 without a check; with the 1 stored for camera B
    // the total is 11.
    EXPECT_EQ(0u, NETWORKBW_InputBwRollback(&stLess));
    EXPECT_EQ(11u, Totals().u32InputBW);
    EXPECT_EQ(0u, NET_IPCOffLineInputBwRelease(&stA));
    // Releasing a camera that has no record any more succeeds and takes nothing off: 11 - 10 = 1
    // after both calls.
    EXPECT_EQ(0u, NET_IPCOffLineInputBwRelease(&stA));
    EXPECT_EQ(1u, Totals().u32InputBW);
    EXPECT_EQ(102u, NET_IPCOffLineInputBwRelease(nullptr));
    EXPECT_EQ(102u, NETWORKBW_InputBwJudge(nullptr, 1, &u32Admitted));
    /* Exactly at the maximum is refused. */
    NETWORKBW_INPUT_BW_S stExact{stA, 999, 0, 0};
    // 999 for camera A and the 1 of camera B make exactly 1000.
    EXPECT_EQ(0u, NETWORKBW_InputBwRollback(&stExact));
    EXPECT_EQ(0u, NETWORKBW_InputBwJudge(&stSmall, 1, &u32Admitted));
    EXPECT_EQ(0u, u32Admitted);
    /* Input maximum 0: refused with the check, stored without. */
    SYS_BoardSet("netbw_input", "0");
    // The reset empties the account as well, so the refusal that follows comes from the maximum of
    // 0 and not from an old total.
    NETWORKBW_InputBwReset();
    EXPECT_EQ(0u, NETWORKBW_InputBwJudge(&stSmall, 1, &u32Admitted));
    EXPECT_EQ(0u, u32Admitted);
    EXPECT_EQ(0u, NETWORKBW_InputBwJudge(&stSmall, 0, &u32Admitted));
    EXPECT_EQ(1u, u32Admitted);
}

TEST_F(BwTest, NineAndThenOnePercentAnnouncesOnce)
{
    auto st1 = Live(1, 9000), st2 = Live(2, 1000);
    EXPECT_EQ(0u, NETWORKBW_StartLiveJudge(&st1));
    EXPECT_EQ(0u, NETWORKBW_StartLiveJudge(&st2));
    EXPECT_TRUE(Events().empty()); /* 9 % before stream 2 counted */
    auto st3 = Live(3, 1);
    // This call sees 9000 + 1000 = 10000, which is 10 % of 100000, and announces that. Its own 1
    // is counted afterwards, so the event says 90000 remaining while the total reads 10001.
    EXPECT_EQ(0u, NETWORKBW_StartLiveJudge(&st3));
    ASSERT_TRUE(WaitUntil([&] { return Events().size() == 1; }));
    BwEvent stEv = Events()[0];
    EXPECT_EQ(10u, stEv.u32Threshold);
    EXPECT_EQ(10, stEv.s32Rate);
    EXPECT_EQ(100000u, stEv.u32Total);
    EXPECT_EQ(90000u, stEv.u32Remaining);
    EXPECT_EQ(10001u, Totals().u32OutputLiveBW);
    /* The same task again corrects the total without an announcement. */
    auto stAgain = Live(1, 4000);
    // The new figure replaces the old one of task 1: 10001 - 9000 + 4000 = 5001.
    EXPECT_EQ(0u, NETWORKBW_StartLiveJudge(&stAgain));
    EXPECT_EQ(5001u, Totals().u32OutputLiveBW);
    /* Stopping an unknown task changes nothing. */
    auto stUnknown = Live(99, 0);
    EXPECT_EQ(0u, NETWORKBW_StopLiveOutputBw(&stUnknown));
    EXPECT_EQ(5001u, Totals().u32OutputLiveBW);
    auto stHuge = Live(4, 0);
    EXPECT_EQ(0u, NETWORKBW_StartLiveJudge(&stHuge));
    for (uint32_t u32Task : {1u, 2u, 3u}) {
        auto st = Live(u32Task, 0);
        EXPECT_EQ(0u, NETWORKBW_StopLiveOutputBw(&st));
    }
    EXPECT_EQ(0u, Totals().u32OutputLiveBW);
    EXPECT_EQ(1u, Events().size()); /* each step moved less than 10 % */
    /* The next admission sees 0 against the 10000 announced: -10 %. */
    auto st5 = Live(5, 20000);
    EXPECT_EQ(0u, NETWORKBW_StartLiveJudge(&st5));
    ASSERT_TRUE(WaitUntil([&] { return Events().size() == 2; }));
    EXPECT_EQ(-10, Events()[1].s32Rate);
    EXPECT_EQ(100000u, Events()[1].u32Remaining);
    EXPECT_EQ(102u, NETWORKBW_StartLiveJudge(nullptr));
}

TEST_F(BwTest, LiveIsRefusedOnlyOnceTheTotalReachesTheMaximum)
{
    auto stBig = Live(1, 150000); /* alone above the maximum: admitted */
    EXPECT_EQ(0u, NETWORKBW_StartLiveJudge(&stBig));
    auto stNext = Live(2, 1);
    // Live and playback share one output maximum but report a refusal differently: live returns
    // 50712, playback returns 0 and clears the admitted flag.
    EXPECT_EQ(50712u, NETWORKBW_StartLiveJudge(&stNext));
    uint32_t u32Admitted = 9;
    EXPECT_EQ(0u, NETWORKBW_StartPlayBackOutputBw(7, 100, &u32Admitted));
    EXPECT_EQ(0u, u32Admitted);
    EXPECT_EQ(102u, NETWORKBW_StartPlayBackOutputBw(7, 100, nullptr));
}

TEST_F(BwTest, ThirtyThreePlaybackTasksTakeTwoDriverCalls)
{
    // A maximum far above 33 tasks of 1000 each keeps admission out of this test's way.
    SYS_BoardSet("netbw_output", "1000000000");
    // Handles start at 1 because the count below takes 0 as an unused slot of the driver's block.
    for (uint32_t u32H = 1; u32H <= 33; u32H++) {
        uint32_t u32Admitted = 0;
        ASSERT_EQ(0u, NETWORKBW_StartPlayBackOutputBw(7, u32H, &u32Admitted));
        ASSERT_EQ(1u, u32Admitted);
    }
    uint32_t u32Again = 0;
    // Starting handle 5 a second time is admitted but adds no second task, so the total below is
    // 33000 and not 34000.
    EXPECT_EQ(0u, NETWORKBW_StartPlayBackOutputBw(7, 5, &u32Again));
    EXPECT_EQ(1u, u32Again);
    DRV_TraceClear();
    EXPECT_EQ(33000u, Totals().u32OutputPlayBackBW);
    std::vector<size_t> vecHandles;
    for (const auto &st : DRV_TraceGet())
        if (st.strFunc == "DRV_VodCtl" && st.u32Cmd == DRV_VOD_GET_BW_STAT) {
            DRV_VOD_BW_STAT_S stBlock{};
            memcpy(&stBlock, st.vecIn.data(), sizeof(stBlock));
            size_t n = 0;
            for (uint32_t i = 0; i < DRV_VOD_BW_HANDLES; i++)
                n += stBlock.au32Handle[i] != 0 ? 1 : 0;
            vecHandles.push_back(n);
        }
    EXPECT_EQ((std::vector<size_t>{32, 1}), vecHandles);
    /* A failing driver counts 4096 per task: 131072 for the full batch. */
    DRV_FaultSet("DRV_VodCtl", DRV_VOD_GET_BW_STAT, 112);
    EXPECT_EQ(131072u + 4096u, Totals().u32OutputPlayBackBW);
    DRV_FaultClearAll();
    // The tasks were started with 7 as first argument; a stop with 0 there still ends the task of
    // handle 33, leaving 32 x 1000.
    NETWORKBW_StopPlayBackOutputBw(0, 33);
    EXPECT_EQ(32000u, Totals().u32OutputPlayBackBW);
}

TEST_F(BwTest, OutputMaximumZeroAnnouncesNothing)
{
    SYS_BoardSet("netbw_output", "0");
    uint32_t u32Admitted = 0;
    EXPECT_EQ(0u, NETWORKBW_StartPlayBackOutputBw(7, 1, &u32Admitted));
    EXPECT_EQ(0u, u32Admitted);
    SYS_BoardSet("netbw_output", "100000");
    EXPECT_EQ(0u, NETWORKBW_StartPlayBackOutputBw(7, 1, &u32Admitted));
    EXPECT_EQ(1u, u32Admitted);
    // The task was admitted under a maximum of 100000 and is stopped under 0, so the stop has to
    // cope with a maximum of which no percentage can be taken.
    SYS_BoardSet("netbw_output", "0");
    NETWORKBW_StopPlayBackOutputBw(7, 1);
    EXPECT_TRUE(Events().empty());
}

} // namespace
