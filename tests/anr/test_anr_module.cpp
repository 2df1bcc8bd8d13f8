/*
 * Module "anr" in-process with its threads: test modules play "stor",
 * "media" and "oag_ctrl" (answers by command, the media side raising the
 * driver's stream notice), the store calls answer from the test's tables.
 */
#include <atomic>
#include <functional>
#include <map>
#include <set>

#include "platform/drv/drv_media.h"
#include "src/frame/core_modules.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"
#include "tests/anr/anr_env.h"
#include "tests/anr/anr_peer.h"
#include "tests/support/mt_client.h"

namespace {

/* The media side's view of the replenishment plays. */
struct MediaPlays {
    std::mutex mtx;
    std::set<uint32_t> setPlaying;
    uint32_t u32Starts = 0;
    uint32_t u32Twice = 0;   /* a start for a channel already playing */
    uint32_t u32MaxAtOnce = 0;
    bool bEndAtOnce = true;  /* raise the end notice right after a start */
    bool bHoldFirst = false; /* keep the first play running until a second one starts */
    uint32_t u32HeldChl = 0;
    std::vector<std::pair<uint32_t, uint64_t>> vecDeletes; /* channel, platform ms */
    std::vector<uint32_t> vecSpeeds;
    uint16_t u16SpeedStatus = 0;
};

class AnrModule : public AnrEnv {
protected:
    void SetUp() override
    {
        AnrEnv::SetUp();
        SYS_BoardSet("digital_channels", "4");
        SYS_BoardSet("anr_channels", "2");
        m_pStor = std::make_unique<AnrPeer>("stor");
        m_pMedia = std::make_unique<AnrPeer>("media");
        m_pOag = std::make_unique<AnrPeer>("oag_ctrl");
        m_pStor->On(11029, [](const BP_MSG_HEAD_S &, const std::vector<uint8_t> &, std::vector<uint8_t> *pv) {
            AnrPeer::AddIe(pv, 5031, uint32_t{0});
            return uint16_t{0};
        });
        /* The camera holds exactly the range asked. */
        m_pOag->On(11025, [](const BP_MSG_HEAD_S &, const std::vector<uint8_t> &v, std::vector<uint8_t> *pv) {
            const auto stRange = AnrPeer::IeAs<VMP_TIME_RANGE_S>(v, 4);
            VMP_RECORD_FILE_S st{};
            st.u32BeginTime = stRange.u32Begin;
            st.u32EndTime = stRange.u32End;
            AnrPeer::AddIe(pv, 510, st);
            return uint16_t{0};
        });
        m_pMedia->On(11024, [this](const BP_MSG_HEAD_S &, const std::vector<uint8_t> &v, std::vector<uint8_t> *) {
            return OnMedia(v);
        });
        m_pMedia->On(11043, [this](const BP_MSG_HEAD_S &, const std::vector<uint8_t> &v, std::vector<uint8_t> *) {
            std::lock_guard<std::mutex> lk(m_stPlays.mtx);
            m_stPlays.vecSpeeds.push_back(AnrPeer::IeAs<VMP_PLAY_SPEED_S>(v, 5035).u32Speed);
            return m_stPlays.u16SpeedStatus;
        });
        {
            std::lock_guard<std::mutex> lk(AnrFakeStore().mtx);
            AnrFakeStore().bLocalCoversAsked = true;
        }
        m_pSender = &AddModule("anrpeer", FakeModule::Mode::Answer);
        m_pstAnr = Module_Anr_Create("anr");
        ASSERT_NE(nullptr, m_pstAnr);
        ASSERT_EQ(0u, Module_Reg(m_pstAnr));
        ASSERT_EQ(0u, Module_Start(m_pstAnr));
    }
    void TearDown() override
    {
        m_stClock.Stop();
        const uint32_t hAnr = Anr_ModHandle();
        ANR_ResetForTest();
        if (m_pstAnr != nullptr) {
            (void)BP_ModDeInit(hAnr);
            BP_MEM_FreeEx(&m_pstAnr, __FILE__, __LINE__);
        }
        m_pStor.reset();
        m_pMedia.reset();
        m_pOag.reset();
        BP_MT_ResetAll();
        AnrEnv::TearDown();
    }

    uint16_t OnMedia(const std::vector<uint8_t> &v)
    {
        const uint32_t u32Chl = AnrPeer::IeAs<VMP_RES_CODE_S>(v, 5).u8ChlID;
        const uint8_t u8Op = AnrPeer::IeAs<VMP_ANR_MEDIA_OP_S>(v, 5027).u8Op;
        bool bEnd = false;
        uint32_t u32EndHeld = 0;
        {
            std::lock_guard<std::mutex> lk(m_stPlays.mtx);
            if (u8Op == 0) {
                m_stPlays.u32Starts++;
                if (!m_stPlays.setPlaying.insert(u32Chl).second)
                    m_stPlays.u32Twice++;
                m_stPlays.u32MaxAtOnce =
                    std::max(m_stPlays.u32MaxAtOnce, static_cast<uint32_t>(m_stPlays.setPlaying.size()));
                bEnd = m_stPlays.bEndAtOnce;
                if (bEnd && m_stPlays.bHoldFirst) {
                    m_stPlays.bHoldFirst = false;
                    m_stPlays.u32HeldChl = u32Chl;
                    bEnd = false;
                } else if (m_stPlays.u32HeldChl != 0 && m_stPlays.u32HeldChl != u32Chl) {
                    u32EndHeld = m_stPlays.u32HeldChl;
                    m_stPlays.u32HeldChl = 0;
                }
            } else if (u8Op == 2) {
                m_stPlays.setPlaying.erase(u32Chl);
                m_stPlays.vecDeletes.emplace_back(u32Chl, SYS_ClockMonoMs());
            }
        }
        if (u32EndHeld != 0)
            RaiseInform(u32EndHeld, ANR_STREAM_ANR, 0);
        if (bEnd)
            RaiseInform(u32Chl, ANR_STREAM_ANR, 0);
        return 0;
    }
    void RaiseInform(uint32_t u32Chl, uint32_t u32Kind, uint32_t u32Code)
    {
        DRV_SD_INFORM_S st{};
        st.u32Code = u32Code;
        st.u32LocalCode = (u32Kind << 24) | (u32Chl - 1);
        BP_EVENT_S stEv{EV_MEDIA_SD_INFORM_MAJOR, EV_MEDIA_SD_INFORM, sizeof(st), &st};
        ASSERT_EQ(0u, BP_SendEvent(m_pMedia->Handle(), &stEv));
    }
    void RaiseChl(uint32_t u32Minor, uint8_t m)
    {
        VMP_RES_CODE_S st = AnrCam(m);
        ASSERT_EQ(0u, m_pSender->RaiseEvent(1, u32Minor, &st, sizeof(st)));
    }
    /* Sends a request to anr; the answer's status, 0xFFFF for none. */
    uint16_t Send(const VmpRequest &stReq)
    {
        const std::vector<uint8_t> vecBytes = stReq.Bytes();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        EXPECT_EQ(0u, BP_CreateLengthMsg(m_pSender->Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
        memcpy(pstMsg, vecBytes.data(), vecBytes.size());
        pstMsg->u32ContentLength = static_cast<uint32_t>(vecBytes.size()) - BP_MSG_HEAD_LEN;
        const size_t ulBefore = m_pSender->Count();
        EXPECT_EQ(0u, m_pSender->SendTo(m_pstAnr->u32ModId, pstMsg));
        BP_FreeMsgData(pstMsg);
        if (!m_pSender->WaitCount(ulBefore + 1))
            return 0xFFFF;
        return m_pSender->Head(ulBefore).u16Status;
    }
    void Settle() { ASSERT_TRUE(ModSettled(Anr_ModHandle())); }
    static void PushPlay(uint32_t m, uint32_t b, uint32_t e)
    {
        ANR_PLAY_NODE_S st{b, e, 0, 0};
        ASSERT_EQ(0u, Anr_PushPlayList(&st, m, 1));
    }
    static bool Idle(uint32_t m) { return Anr_PlayListCopy(m).empty() && Anr_GetPlayStat(m) == 0; }

    std::unique_ptr<AnrPeer> m_pStor, m_pMedia, m_pOag;
    FakeModule *m_pSender = nullptr;
    CORE_MOD_S *m_pstAnr = nullptr;
    MediaPlays m_stPlays;
    uint32_t m_u32Seq = 1;
};

/* Two play threads, three channels with tasks: never two plays of one
 * channel at once, never more than two plays, and every task played. */
TEST_F(AnrModule, TwoPlayThreadsNeverPlayAChannelTwice)
{
    {
        /* The first play runs until the other thread has started one, so
         * both threads are seen playing whatever the scheduling. */
        std::lock_guard<std::mutex> lk(m_stPlays.mtx);
        m_stPlays.bHoldFirst = true;
    }
    for (uint32_t u32Round = 0; u32Round < 4; u32Round++) {
        SCOPED_TRACE(u32Round);
        for (uint32_t m = 1; m <= 3; m++) {
            Online(m);
            for (uint32_t k = 0; k < 3; k++)
                PushPlay(m, AnrAt(0, 1 + 2 * k + u32Round * 6), AnrAt(0, 2 + 2 * k + u32Round * 6));
        }
        ASSERT_TRUE(WaitUntil([&] { return Idle(1) && Idle(2) && Idle(3); })) << "every task played";
        std::lock_guard<std::mutex> lk(m_stPlays.mtx);
        EXPECT_EQ(9u * (u32Round + 1), m_stPlays.u32Starts);
        EXPECT_EQ(0u, m_stPlays.u32Twice);
        EXPECT_LE(m_stPlays.u32MaxAtOnce, 2u);
    }
    std::lock_guard<std::mutex> lk(m_stPlays.mtx);
    EXPECT_EQ(2u, m_stPlays.u32MaxAtOnce) << "both threads played";
    EXPECT_EQ(0u, Anr_GetPlayTotal());
}

/* A channel deleted while it plays leaves the wait within one second of
 * platform time; the play is deleted and the block reset. */
TEST_F(AnrModule, DeleteDuringAPlayReleasesWithinOneSecond)
{
    {
        std::lock_guard<std::mutex> lk(m_stPlays.mtx);
        m_stPlays.bEndAtOnce = false;
    }
    Online(1);
    PushPlay(1, AnrAt(0, 10), AnrAt(0, 11));
    PushPlay(1, AnrAt(0, 12), AnrAt(0, 13));
    ASSERT_TRUE(WaitUntil([&] {
        uint32_t u32S = 0;
        return Anr_GetPlayStartTime(1, &u32S) == 0 && u32S == AnrAt(0, 10);
    }));
    /* From here the test moves the clock: one second at most. */
    m_stClock.Stop();
    const uint64_t u64T0 = SYS_ClockMonoMs();
    RaiseChl(256, 1);
    ASSERT_TRUE(WaitUntil([&] { return Anr_GetChlState(1) == 0; }));
    for (uint32_t i = 0; i < 100; i++)
        SYS_ClockAdvance(10);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lk(m_stPlays.mtx);
        return !m_stPlays.vecDeletes.empty();
    })) << "the play is deleted without more time passing";
    {
        std::lock_guard<std::mutex> lk(m_stPlays.mtx);
        EXPECT_EQ(1u, m_stPlays.vecDeletes[0].first);
        EXPECT_LE(m_stPlays.vecDeletes[0].second - u64T0, 1000u);
    }
    m_stClock.Start();
    ASSERT_TRUE(WaitUntil([&] { return Anr_GetChlState(1) == 0 && Anr_GetPlayStat(1) == 0; }));
    Settle();
    EXPECT_TRUE(Anr_PlayListCopy(1).empty()) << "the task is dropped";
    VMP_RES_CODE_S stCode{};
    ASSERT_EQ(0u, Anr_GetChlResCode(1, &stCode));
    EXPECT_EQ(0u, stCode.u8ChlID) << "block reset";
    EXPECT_GE(m_pStor->Count(11023), 2u) << "store stream started and deleted";
    std::lock_guard<std::mutex> lk(m_stPlays.mtx);
    EXPECT_EQ(1u, m_stPlays.u32Starts);
}

/* The play speed follows the CPU load: a speed equal to the last one is
 * not sent again; a failed send is tried again at the next sample. */
TEST_F(AnrModule, PlaySpeedFollowsTheCpuLoad)
{
    {
        std::lock_guard<std::mutex> lk(m_stPlays.mtx);
        m_stPlays.bEndAtOnce = false;
    }
    Online(1);
    PushPlay(1, AnrAt(0, 10), AnrAt(0, 11));
    ASSERT_TRUE(WaitUntil([&] {
        uint32_t u32S = 0;
        return Anr_GetPlayStartTime(1, &u32S) == 0 && u32S != 0;
    }));
    auto Sample = [&](uint32_t u32Load, size_t ulWantSent) {
        DRV_SysMontSetCpuLoad(u32Load);
        const uint32_t u32Done = Anr_GetWorkDone();
        ASSERT_EQ(0u, Anr_MakeCommTask(1, 0));
        /* The sample and the speed task it queues. */
        ASSERT_TRUE(WaitUntil([&] { return Anr_GetWorkDone() == u32Done + 2; }));
        EXPECT_EQ(ulWantSent, m_pMedia->Count(11043));
    };
    Sample(40, 1);
    Sample(40, 1);
    {
        std::lock_guard<std::mutex> lk(m_stPlays.mtx);
        m_stPlays.u16SpeedStatus = 112;
    }
    Sample(95, 2); /* 40, 40, 95: 58 -> double speed, refused */
    ASSERT_TRUE(WaitUntil([&] { return Anr_GetPlaySpeed(1) == 0; }));
    {
        std::lock_guard<std::mutex> lk(m_stPlays.mtx);
        m_stPlays.u16SpeedStatus = 0;
    }
    Sample(95, 3); /* 67 -> double speed again */
    ASSERT_TRUE(WaitUntil([&] { return Anr_GetPlaySpeed(1) == 22; }));
    std::lock_guard<std::mutex> lk(m_stPlays.mtx);
    EXPECT_EQ((std::vector<uint32_t>{23, 22, 22}), m_stPlays.vecSpeeds);
    EXPECT_EQ(4u, Anr_GetCPUCount());
}

/* Undecodable requests are answered 50101. */
TEST_F(AnrModule, UndecodableRequestsAre50101)
{
    const std::vector<uint8_t> vecCut{5, 0, 8, 0, 1, 2, 3};
    for (uint16_t u16Cmd : {uint16_t{11026}, uint16_t{11027}, uint16_t{11028}}) {
        SCOPED_TRACE(u16Cmd);
        EXPECT_EQ(50101u, Send(VmpRequest(u16Cmd, m_u32Seq++)));
        EXPECT_EQ(50101u, Send(VmpRequest(u16Cmd, m_u32Seq++).Raw(vecCut)));
    }
    EXPECT_EQ(50101u, Send(VmpRequest(11026, m_u32Seq++).Ie(5, AnrCam(1))));
    EXPECT_EQ(50101u, Send(VmpRequest(11028, m_u32Seq++).Ie(5030, uint32_t{5})));
}

/* The replay announce and the driver's stream notice move the play
 * status as the table says, and touch nothing else. */
TEST_F(AnrModule, AnnounceAndStreamNoticeMoveThePlayStatus)
{
    Online(1);
    struct Announce {
        uint8_t u8Before;
        uint32_t u32State;
        uint8_t u8After;
    };
    for (const Announce &c : {Announce{1, 0, 2}, Announce{1, 112, 3}, Announce{0, 0, 0}, Announce{4, 0, 4},
                              Announce{5, 112, 5}}) {
        SCOPED_TRACE(testing::Message() << +c.u8Before << " " << c.u32State);
        Anr_UpdatePlayStat(c.u8Before, 1);
        EXPECT_EQ(0u, Send(VmpRequest(11026, m_u32Seq++).Ie(5, AnrCam(1)).Ie(5028, c.u32State)));
        EXPECT_EQ(c.u8After, Anr_GetPlayStat(1));
    }
    struct Notice {
        uint32_t u32Kind, u32Code;
        uint8_t u8Before, u8After;
    };
    for (const Notice &c : {Notice{30, 0, 1, 5}, Notice{30, 1, 3, 5}, Notice{30, 0, 2, 4}, Notice{30, 1, 0, 0},
                            Notice{5, 0, 1, 1}, Notice{30, 2, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << c.u32Kind << " " << c.u32Code << " " << +c.u8Before);
        Anr_UpdatePlayStat(c.u8Before, 1);
        RaiseInform(1, c.u32Kind, c.u32Code);
        Settle();
        EXPECT_EQ(c.u8After, Anr_GetPlayStat(1));
    }
    Anr_UpdatePlayStat(0, 1);
}

/* A clock moved back cuts the queued tasks and sets the check time; equal
 * times change nothing. */
TEST_F(AnrModule, ClockMovedBackCutsTasks)
{
    Online(1);
    Anr_UpdateChlState(2, 1); /* offline: the threads leave its lists alone */
    Anr_UpdateCheckTime(AnrAt(0, 12), 1);
    for (auto [b, e] : Spans{{AnrAt(0, 8), AnrAt(0, 9)}, {AnrAt(0, 9, 30), AnrAt(0, 10, 30)}, {AnrAt(0, 11), AnrAt(0, 12)}}) {
        ANR_QRY_NODE_S stQ{};
        stQ.u32BeginTime = b;
        stQ.u32EndTime = e;
        ASSERT_EQ(0u, Anr_PushQryList(&stQ, 1, 1));
        PushPlay(1, b, e);
    }
    EXPECT_EQ(0u, Send(VmpRequest(11028, m_u32Seq++).Ie(5030, AnrAt(0, 12)).Ie(517, AnrAt(0, 12))));
    EXPECT_EQ(3u, QrySpans(1).size());
    EXPECT_EQ(AnrAt(0, 12), Anr_GetCheckTime(1));
    EXPECT_EQ(0u, Send(VmpRequest(11028, m_u32Seq++).Ie(5030, AnrAt(0, 12)).Ie(517, AnrAt(0, 10))));
    const Spans vecWant{{AnrAt(0, 8), AnrAt(0, 9)}, {AnrAt(0, 9, 30), AnrAt(0, 10)}};
    EXPECT_EQ(vecWant, QrySpans(1));
    EXPECT_EQ(vecWant, PlaySpans(1));
    EXPECT_EQ(AnrAt(0, 10), Anr_GetCheckTime(1));
}

/* The maintenance commands print the tables and push a play task. */
TEST_F(AnrModule, MaintenanceCommands)
{
    Online(2);
    Anr_UpdateChlState(2, 2); /* offline: the threads leave its lists alone */
    ANR_QRY_NODE_S stQ{};
    stQ.u32BeginTime = AnrAt(0, 8);
    stQ.u32EndTime = AnrAt(0, 9);
    stQ.u8QryType = 3;
    ASSERT_EQ(0u, Anr_PushQryList(&stQ, 2, 1));
    char acCmd[96];
    snprintf(acCmd, sizeof(acCmd), "run anr playtask 2 %u %u 2", AnrAt(0, 10), AnrAt(0, 11));
    (void)TestRunMt(acCmd);
    const std::vector<ANR_PLAY_NODE_S> vec = Anr_PlayListCopy(2);
    ASSERT_EQ(1u, vec.size());
    EXPECT_EQ(AnrAt(0, 10), vec[0].u32Begin);
    EXPECT_EQ(2u, vec[0].u8FailedTimes);

    std::string str = TestRunMt("run anr task 2");
    EXPECT_NE(std::string::npos, str.find("QryTotalNum")) << str;
    EXPECT_NE(std::string::npos, str.find("Query Task Num: 1")) << str;
    EXPECT_NE(std::string::npos, str.find("Play Task Num: 1")) << str;
    EXPECT_NE(std::string::npos, str.find("2026-12-07 08:00:00")) << "local time" << str;
    EXPECT_NE(std::string::npos, str.find("2026-12-07 10:00:00")) << str;

    str = TestRunMt("run anr status 0");
    EXPECT_NE(std::string::npos, str.find("ChlStat")) << str;
    EXPECT_NE(std::string::npos, str.find("\r\n 4           ")) << "every channel" << str;
    str = TestRunMt("run anr status 9");
    EXPECT_EQ(std::string::npos, str.find("\r\n 1           ")) << "none above the count" << str;

    Anr_AddCPUSample(33);
    str = TestRunMt("run anr BasicInfo");
    EXPECT_NE(std::string::npos, str.find("CPURate     33")) << str;
}

/* A channel that goes offline during a play: the wait ends (status 5),
 * the local recordings say how far it got, the rest waits for the channel
 * and is played from there once it is back. */
TEST_F(AnrModule, OfflineDuringAPlayKeepsTheRest)
{
    {
        std::lock_guard<std::mutex> lk(m_stPlays.mtx);
        m_stPlays.bEndAtOnce = false;
    }
    {
        std::lock_guard<std::mutex> lk(AnrFakeStore().mtx);
        AnrFakeStore().bLocalCoversAsked = false;
        AnrFakeStore().vecLocal = {{AnrAt(0, 9), AnrAt(0, 10, 20), 1}};
    }
    Online(1);
    PushPlay(1, AnrAt(0, 10), AnrAt(0, 11));
    ASSERT_TRUE(WaitUntil([&] {
        uint32_t u32S = 0;
        return Anr_GetPlayStartTime(1, &u32S) == 0 && u32S == AnrAt(0, 10);
    }));
    const uint32_t u32OfflineAt = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    RaiseChl(128, 1);
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<ANR_PLAY_NODE_S> vec = Anr_PlayListCopy(1);
        return vec.size() == 1 && vec[0].u32Begin == AnrAt(0, 10, 20);
    })) << "the rest is back at the head";
    /* the next online task's begin is weighed against it */
    EXPECT_GE(Anr_GetOfflineTime(1), u32OfflineAt);
    EXPECT_EQ(0u, Anr_PlayListCopy(1)[0].u8FailedTimes);
    EXPECT_EQ(2u, Anr_GetChlState(1));
    Online(1);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lk(m_stPlays.mtx);
        return m_stPlays.u32Starts == 2;
    }, 30000)) << "played again once online (after the pause)";
    uint32_t u32S = 0;
    ASSERT_TRUE(WaitUntil([&] { return Anr_GetPlayStartTime(1, &u32S) == 0 && u32S != 0; }));
    EXPECT_EQ(AnrAt(0, 10, 20), u32S);
}

/* A replay that neither ends nor announces holds the play only for the
 * piece's length plus 60 s of platform time. */
TEST_F(AnrModule, SilentReplayEndsAfterItsLengthAndAMinute)
{
    {
        std::lock_guard<std::mutex> lk(m_stPlays.mtx);
        m_stPlays.bEndAtOnce = false;
    }
    Online(1);
    /* Platform time stands still from here on unless the test moves it:
     * the play starts on the answers of its peers alone, so the wait
     * takes its start at T0. */
    m_stClock.Stop();
    const uint64_t u64T0 = SYS_ClockMonoMs();
    PushPlay(1, AnrAt(0, 10), AnrAt(0, 10, 1));
    ASSERT_TRUE(WaitUntil([&] {
        uint32_t u32S = 0;
        return Anr_GetPlayStartTime(1, &u32S) == 0 && u32S == AnrAt(0, 10);
    }));
    ASSERT_EQ(ANR_PLAY_RUN, Anr_GetPlayStat(1));
    /* The play thread is the fixture's only sleeper on the clock. */
    ASSERT_TRUE(WaitUntil([] { return SYS_ClockWaiterCount() == 1; })) << "the play's wait is under way";
    auto fnDeleted = [&] {
        std::lock_guard<std::mutex> lk(m_stPlays.mtx);
        return !m_stPlays.vecDeletes.empty();
    };
    /* Steps of 100 ms, each once the thread it woke has gone back to its
     * wait or given the play up: the module's lag on a loaded machine must
     * not count as platform time. The hold ends where the wait gives the
     * play up; the replay is then deleted at its server. */
    uint64_t u64Ended = 0;
    for (uint32_t i = 0; i < 1500; i++) {
        if (u64Ended == 0 && Anr_GetPlayStat(1) != ANR_PLAY_RUN)
            u64Ended = SYS_ClockMonoMs();
        if (fnDeleted())
            break;
        SYS_ClockAdvance(100);
        (void)WaitUntil([&] {
            return SYS_ClockDueCount() == 0 &&
                   (SYS_ClockWaiterCount() == 1 || Anr_GetPlayStat(1) != ANR_PLAY_RUN || fnDeleted());
        });
    }
    ASSERT_TRUE(WaitUntil(fnDeleted));
    /* the delete may go out before the state leaves "run": the clock has
     * not moved since that step */
    ASSERT_TRUE(WaitUntil([] { return Anr_GetPlayStat(1) != ANR_PLAY_RUN; }));
    if (u64Ended == 0)
        u64Ended = SYS_ClockMonoMs();
    m_stClock.Start();
    EXPECT_GE(u64Ended - u64T0, 118000u) << "not before the piece's minute plus 60 s";
    EXPECT_LE(u64Ended - u64T0, 121000u);
}

/* Stopping all replenishment empties every list and resets every block,
 * after the running play has let its channel go. */
TEST_F(AnrModule, StopAllResetsEveryChannel)
{
    {
        std::lock_guard<std::mutex> lk(m_stPlays.mtx);
        m_stPlays.bEndAtOnce = false;
    }
    for (uint32_t m = 1; m <= 3; m++)
        Online(m);
    PushPlay(1, AnrAt(0, 10), AnrAt(0, 11));
    ASSERT_TRUE(WaitUntil([&] {
        uint32_t u32S = 0;
        return Anr_GetPlayStartTime(1, &u32S) == 0 && u32S != 0;
    }));
    Anr_UpdateChlState(2, 3);
    PushPlay(3, AnrAt(0, 12), AnrAt(0, 13));
    Anr_StopALLPlay();
    for (uint32_t m = 1; m <= 4; m++) {
        SCOPED_TRACE(m);
        EXPECT_EQ(0u, Anr_GetChlState(m));
        EXPECT_EQ(0u, Anr_GetPlayStat(m));
        EXPECT_TRUE(Anr_PlayListCopy(m).empty());
        VMP_RES_CODE_S st{};
        ASSERT_EQ(0u, Anr_GetChlResCode(m, &st));
        EXPECT_EQ(0u, st.u8ChlID);
    }
    EXPECT_EQ(0u, Anr_GetPlayTotal());
    EXPECT_EQ(0u, Anr_StartIPCPlay()) << "mode 0: nothing to restart";
    EXPECT_EQ(0u, Anr_GetChlState(1));
}

} // namespace
