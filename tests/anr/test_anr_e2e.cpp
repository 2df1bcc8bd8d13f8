/*
 * Replenishment end to end on the virtual clock: the real "anr", "media"
 * and "stor" over the simulated store, a test "oag_ctrl" playing the
 * camera side, and a camera replay fed into the replenishment node. A gap
 * in the store becomes a play task, the camera's recording of it is played
 * and written as the replenishment stream, and afterwards the store shows
 * no gap and a new check finds nothing to do.
 */
#include "src/anr/anr.h"
#include "src/media/media.h"
#include "src/plan/plan.h"
#include "src/stor/stor.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"
#include "src/vmp_msg/vmp_msg_record.h"
#include "tests/media/media_env.h"
#include "tests/stor/stor_feeder.h"
#include "tests/support/clock_runner.h"
#include "tests/support/log_trap.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace {

constexpr uint32_t kGapBeg = 1797000000, kGapEnd = kGapBeg + 30;

class AnrE2e : public MediaEnv {
protected:
    void SetUp() override
    {
        MediaEnv::SetUp();
        MD_Anr_HookCtor();
        MD_Anr_MtHookCtor();
        for (auto [k, v] : std::vector<std::pair<const char *, const char *>>{
                 {"disks", "2"}, {"disk0.size_mb", "256"}, {"disk1.size_mb", "256"}, {"anr_channels", "1"}})
            SYS_BoardSet(k, v);
        SYS_ClockSetRealTime(kGapEnd + 3600);
        DRV_SRReset();
        STOR_AnrHookInstall();
    }
    void TearDown() override
    {
        m_stClock.Stop();
        m_pFeed.reset();
        m_pLive.reset();
        DRV_SRSourceSet(1, 1, 0);
        const uint32_t hAnr = Anr_ModHandle();
        ANR_ResetForTest();
        if (m_pstAnr != nullptr) {
            (void)BP_ModDeInit(hAnr);
            BP_MEM_FreeEx(&m_pstAnr, __FILE__, __LINE__);
        }
        if (m_pstStor != nullptr)
            (void)BP_ModDeInit(m_pstStor->hModHandle);
        STOR_ResetForTest();
        DRV_SRReset();
        MediaEnv::TearDown();
        gstMdAnrHook = MD_ANR_HOOK_S{};
        /* the store's pump thread waits for virtual time that never comes */
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    }
    /* The store's recordings of channel 1 (kind 5 finds kind 30 too). */
    static std::vector<DRV_REC_RESULT_S> Recorded(uint32_t u32Beg, uint32_t u32End)
    {
        auto pstQuery = std::make_unique<DRV_REC_QUERY_S>();
        memset(pstQuery.get(), 0, sizeof(*pstQuery));
        pstQuery->u32IdCount = 1;
        pstQuery->au32ResId[0] = 5u << 24;
        pstQuery->u32Begin = u32Beg;
        pstQuery->u32End = u32End;
        pstQuery->u32Relation = 1;
        EXPECT_EQ(0u, DRV_DiskCtl(DRV_OSTRA_REC_QUERY, pstQuery.get(), sizeof(*pstQuery)));
        return std::vector<DRV_REC_RESULT_S>(pstQuery->astResult, pstQuery->astResult + pstQuery->u32Count);
    }

    /* Camera 1 online in the registry and media, able to replay (video
     * restore), recording all day; then "stor" and "anr" started. */
    void StartContinuousCamera()
    {
        CFG_IPC_INFO_S stCam = RmCamRecord(1, "127.0.0.1", VmpClosedPort(), 2);
        stCam.stResCode = MdCam(1);
        StoreCams({stCam});
        StartRm(false);
        m_pstMedia = Start(Module_Media_Create("media"));
        ReportCamera(1, 1);
        Settle();
        VMP_CHL_HEADER_S stHead{};
        stHead.stResCode = MdCam(1);
        ASSERT_EQ(0u, SendAs(*m_pMgr, VmpRequest(VMP_MSG_UPLOAD_IPCCAP_INNER, 5)
                                          .Ie(VMP_IE_CHL_HEADER, stHead)
                                          .Ie(VMP_IE_VRESTORE_CAP, VMP_VRESTORE_CAP_S{1, {}})));
        CFG_PLAN_S stPlan{};
        stPlan.u32Enable = 1;
        stPlan.stResCode = MdCam(1);
        for (uint32_t d = 0; d < PLAN_DAY_NUM; d++)
            stPlan.au32Section[d][0] = PLAN_Section(0, 1440, 0);
        ASSERT_EQ(0u, Cfg_Set(CFG_RECORD_PLAN_CMD, &stPlan));
        m_pstStor = Start(Module_Stor_Create("stor"));
        m_pstAnr = Module_Anr_Create("anr");
        ASSERT_NE(nullptr, m_pstAnr);
        ASSERT_EQ(0u, Module_Reg(m_pstAnr));
        ASSERT_EQ(0u, Module_Start(m_pstAnr));
    }

    /* The camera side tells "anr" that the camera's recording ended. */
    void AnnounceRecordingEnd(uint32_t u32Seq)
    {
        const std::vector<uint8_t> vecAnn =
            VmpRequest(VMP_MSG_ANNOUNCE_INFO_INNER, u32Seq).Ie(5, MdCam(1)).Ie(5028, uint32_t{0}).Bytes();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        ASSERT_EQ(0u, BP_CreateLengthMsg(m_pOag->Id(), static_cast<uint32_t>(vecAnn.size()), &pstMsg));
        memcpy(pstMsg, vecAnn.data(), vecAnn.size());
        pstMsg->u32ContentLength = static_cast<uint32_t>(vecAnn.size()) - BP_MSG_HEAD_LEN;
        ASSERT_EQ(0u, m_pOag->SendTo(m_pstAnr->u32ModId, pstMsg));
        BP_FreeMsgData(pstMsg);
    }

    ClockRunner m_stClock;
    CORE_MOD_S *m_pstStor = nullptr;
    CORE_MOD_S *m_pstAnr = nullptr;
    std::unique_ptr<StorFeeder> m_pFeed;
    std::unique_ptr<StorFeeder> m_pLive;
};

TEST_F(AnrE2e, GapIsReplenishedFromTheCameraRecording)
{
    StartMedia(4);
    ReportCamera(1, 1);
    Settle();
    m_pstStor = Start(Module_Stor_Create("stor"));
    m_pstAnr = Module_Anr_Create("anr");
    ASSERT_NE(nullptr, m_pstAnr);
    ASSERT_EQ(0u, Module_Reg(m_pstAnr));
    ASSERT_EQ(0u, Module_Start(m_pstAnr));
    ANR_PLAN_S stPlan{};
    stPlan.PlanEnable = 1;
    for (auto &astDay : stPlan.astDay)
        astDay[0] = ANR_PLAN_SECT_S{0, 1440, 0};
    Anr_FillChl(1, MdCam(1), 2, 1, stPlan);
    ASSERT_TRUE(Recorded(kGapBeg - 600, kGapEnd + 600).empty());

    /* query task -> gap search on the store -> play task -> 11025 */
    /* held from the play's start: the query it sends waits 10 platform seconds */
    m_stClock.Start([] { return Anr_GetPlayStat(1) == ANR_PLAY_RUN; });
    ASSERT_EQ(0u, Anr_MakeQryTaskAt(1, kGapBeg, kGapEnd, 2, 0));
    ASSERT_TRUE(WaitCmd(VMP_MSG_ANR_QUERY_REC_INNER, 1));
    m_stClock.Stop();
    VMP_TIME_RANGE_S stAsked{};
    ASSERT_TRUE(MdIeOf(m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_ANR_QUERY_REC_INNER, 0)), 4, &stAsked));
    EXPECT_EQ(kGapBeg, stAsked.u32Begin);
    EXPECT_EQ(kGapEnd, stAsked.u32End);
    VMP_RECORD_FILE_S stRec{};
    stRec.u32BeginTime = kGapBeg;
    stRec.u32EndTime = kGapEnd;
    std::vector<uint8_t> vecRsp = VmpRequest(0, 0).Ie(510, stRec).Bytes();
    vecRsp.erase(vecRsp.begin(), vecRsp.begin() + BP_MSG_HEAD_LEN);
    ASSERT_EQ(0u, m_pOag->AnswerKeptWith(m_pOag->IndexOfCmd(VMP_MSG_ANR_QUERY_REC_INNER, 0), vecRsp));

    /* 11023 to the store, 11024 to media, 10001/10002 with the range */
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, 1));
    VMP_MEDIA_ADDR_S stAddr{};
    ASSERT_TRUE(MdIeOf(m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, 0)), VMP_IE_MEDIA_ADDR, &stAddr));
    AnswerSetup(0, 0, true, 96, {}, {});
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_START_FOR_IPC, 1));
    VMP_TIME_RANGE_S stRange{};
    ASSERT_TRUE(MdIeOf(m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_MEDIA_START_FOR_IPC, 0)), VMP_IE_TIME_RANGE, &stRange));
    EXPECT_EQ(kGapBeg, stRange.u32Begin);
    EXPECT_EQ(kGapEnd, stRange.u32End);
    AnswerCmd(VMP_MSG_MEDIA_START_FOR_IPC, 0);
    ASSERT_TRUE(WaitUntil([] {
        uint32_t u32S = 0;
        return Anr_GetPlayStartTime(1, &u32S) == 0 && u32S == kGapBeg;
    })) << "the play runs once media answered";

    /* the camera replays its recording into the replenishment node */
    MD_SI_CCB_S *pstNode = MD_SI_ArrayGetNodeByEncCode(MD_EncPoint(MdCam(1), 4));
    ASSERT_NE(nullptr, pstNode);
    m_pFeed = std::make_unique<StorFeeder>(StorClipGet(m_pRoot->Dir()), pstNode->u64MixerId,
                                           static_cast<uint16_t>(stAddr.u16Port));
    m_pFeed->Play(31000);
    StorFeeder::Silence(8000);
    /* the camera announces the end of its recording, the node falls silent */
    ASSERT_NO_FATAL_FAILURE(AnnounceRecordingEnd(77));
    ASSERT_TRUE(WaitUntil([] { return Anr_GetPlayStat(1) == 2; }));
    /* Ten seconds after the last packet the driver's notice of the
     * replenishment stream ends the play; the local recordings show it
     * reached the task's end. */
    StorFeeder::Silence(12000);
    m_stClock.Start();
    ASSERT_TRUE(WaitUntil([] { return Anr_GetPlayStat(1) == 0; }));
    EXPECT_TRUE(Anr_PlayListCopy(1).empty()) << "the task is finished";

    const std::vector<DRV_REC_RESULT_S> vecRec = Recorded(kGapBeg - 600, kGapEnd + 600);
    ASSERT_EQ(1u, vecRec.size());
    EXPECT_LE(vecRec[0].u32Begin, kGapBeg + 1);
    EXPECT_GE(vecRec[0].u32End, kGapEnd) << "no gap left";

    /* the next check finds nothing to replenish */
    ASSERT_EQ(0u, Anr_MakeQryTaskAt(1, kGapBeg, kGapEnd, 2, 0));
    ASSERT_TRUE(WaitUntil([] { return Anr_GetQryTotal() == 0 && Anr_GetQryStatus(1) == 0; }));
    EXPECT_TRUE(Anr_PlayListCopy(1).empty());
    EXPECT_EQ(1u, m_pOag->CountCmd(VMP_MSG_ANR_QUERY_REC_INNER));
}

/* The whole road from a camera outage: channel 1 (private protocol, the
 * support word uploaded, a continuous plan) records from T0; the camera
 * is away from T0+20 to T0+40; its online event makes the query task,
 * whose begin the store's last recorded second moves to T0+20; the gap is
 * played from the camera's recording and written as the replenishment
 * stream, after which the store shows no gap. */
TEST_F(AnrE2e, OutageOfAContinuousChannelIsReplenished)
{
    constexpr uint32_t T0 = kGapBeg - 20;
    constexpr uint64_t kMixerLive = 0x6100;
    SYS_ClockSetRealTime(T0);
    ASSERT_NO_FATAL_FAILURE(StartContinuousCamera());

    /* continuous recording from T0; the camera goes away at T0+20 */
    FakeModule &stPlanMod = AddModule("plan", FakeModule::Mode::Answer);
    DRV_SRSourceSet(1, 1, kMixerLive);
    m_pLive = std::make_unique<StorFeeder>(StorClipGet(m_pRoot->Dir()), kMixerLive);
    ASSERT_EQ(0u, SendAs(stPlanMod,
                         VmpRequest(11000, 1).Ie(5, MdCam(1)).Ie(VMP_IE_RECORD_CTRL, VMP_RECORD_CTRL_S{0, 1}),
                         m_pstStor));
    m_pLive->Play(20000);
    StorFeeder::Silence(20000);
    ASSERT_EQ(1u, Recorded(T0 - 10, T0 + 100).size());

    /* back online at T0+40 */
    const VMP_RES_CODE_S stCode = MdCam(1);
    ASSERT_EQ(0u, m_pMgr->RaiseEvent(1, 0x40, &stCode, sizeof(stCode)));
    m_stClock.Start([] { return Anr_GetPlayStat(1) == ANR_PLAY_RUN; });
    ASSERT_TRUE(WaitCmd(VMP_MSG_ANR_QUERY_REC_INNER, 1)) << "query task -> play task -> the camera's recordings";
    m_stClock.Stop();
    VMP_TIME_RANGE_S stAsked{};
    ASSERT_TRUE(MdIeOf(m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_ANR_QUERY_REC_INNER, 0)), 4, &stAsked));
    EXPECT_NEAR(T0 + 20, stAsked.u32Begin, 1) << "from the last recorded second";
    EXPECT_NEAR(T0 + 40, stAsked.u32End, 2) << "to the online time";
    VMP_RECORD_FILE_S stRec{};
    stRec.u32BeginTime = stAsked.u32Begin;
    stRec.u32EndTime = stAsked.u32End;
    std::vector<uint8_t> vecRsp = VmpRequest(0, 0).Ie(510, stRec).Bytes();
    vecRsp.erase(vecRsp.begin(), vecRsp.begin() + BP_MSG_HEAD_LEN);
    ASSERT_EQ(0u, m_pOag->AnswerKeptWith(m_pOag->IndexOfCmd(VMP_MSG_ANR_QUERY_REC_INNER, 0), vecRsp));

    /* the replay's set-up among the live ones the online event started */
    size_t ulSetup = SIZE_MAX;
    ASSERT_TRUE(WaitUntil([&] {
        for (size_t n = 0; n < m_pOag->CountCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC); n++) {
            VMP_U32_S stStream{};
            if (MdIeOf(m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, n)), VMP_IE_STREAM_INDEX,
                       &stStream) &&
                stStream.u32Value == 4) {
                ulSetup = n;
                return true;
            }
        }
        return false;
    }));
    VMP_MEDIA_ADDR_S stAddr{};
    ASSERT_TRUE(
        MdIeOf(m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, ulSetup)), VMP_IE_MEDIA_ADDR, &stAddr));
    const size_t ulStarts = m_pOag->CountCmd(VMP_MSG_MEDIA_START_FOR_IPC);
    AnswerSetup(ulSetup, 0, true, 96, {}, {});
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_START_FOR_IPC, ulStarts + 1));
    VMP_TIME_RANGE_S stRange{};
    ASSERT_TRUE(MdIeOf(m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_MEDIA_START_FOR_IPC, ulStarts)), VMP_IE_TIME_RANGE,
                       &stRange));
    EXPECT_EQ(stAsked.u32Begin, stRange.u32Begin);
    AnswerCmd(VMP_MSG_MEDIA_START_FOR_IPC, ulStarts);
    ASSERT_TRUE(WaitUntil([&] {
        uint32_t u32S = 0;
        return Anr_GetPlayStartTime(1, &u32S) == 0 && u32S == stAsked.u32Begin;
    }));

    MD_SI_CCB_S *pstNode = MD_SI_ArrayGetNodeByEncCode(MD_EncPoint(MdCam(1), 4));
    ASSERT_NE(nullptr, pstNode);
    m_pFeed = std::make_unique<StorFeeder>(StorClipGet(m_pRoot->Dir()), pstNode->u64MixerId,
                                           static_cast<uint16_t>(stAddr.u16Port));
    m_pFeed->Play((stAsked.u32End - stAsked.u32Begin + 1) * 1000);
    StorFeeder::Silence(8000);
    ASSERT_NO_FATAL_FAILURE(AnnounceRecordingEnd(78));
    ASSERT_TRUE(WaitUntil([] { return Anr_GetPlayStat(1) == 2; }));
    StorFeeder::Silence(12000);
    m_stClock.Start();
    ASSERT_TRUE(WaitUntil([] { return Anr_GetPlayStat(1) == 0; }));
    EXPECT_TRUE(Anr_PlayListCopy(1).empty()) << "the task is finished";

    std::vector<DRV_REC_RESULT_S> vecRec = Recorded(T0 - 10, stAsked.u32End);
    ASSERT_FALSE(vecRec.empty());
    std::sort(vecRec.begin(), vecRec.end(),
              [](const DRV_REC_RESULT_S &a, const DRV_REC_RESULT_S &b) { return a.u32Begin < b.u32Begin; });
    EXPECT_NEAR(T0, vecRec.front().u32Begin, 1);
    EXPECT_GE(vecRec.back().u32End, stAsked.u32End) << "recorded up to the online time";
    for (size_t i = 1; i < vecRec.size(); i++)
        EXPECT_LE(vecRec[i].u32Begin, vecRec[i - 1].u32End + 1) << "no gap before run " << i;

    /* a check over the outage finds nothing to do */
    ASSERT_EQ(0u, Anr_MakeQryTaskAt(1, T0, stAsked.u32End, 2, 0));
    ASSERT_TRUE(WaitUntil([] { return Anr_GetQryTotal() == 0 && Anr_GetQryStatus(1) == 0; }));
    EXPECT_TRUE(Anr_PlayListCopy(1).empty());
    EXPECT_EQ(1u, m_pOag->CountCmd(VMP_MSG_ANR_QUERY_REC_INNER));
}

/* The 11023 and 11024 reaching the replenishment hooks of "stor" and
 * "media", in arrival order (the store's 11029 queries are left out). */
std::mutex g_mtxSeen;
std::vector<uint16_t> g_vecSeen;
STOR_HOOK_MSG_PF g_pfnStorMsg = nullptr;
VMP_MSG_OBJ_S *(*g_pfnMdMsg)(uint32_t, BP_MSG_HEAD_S *) = nullptr;

void Seen(const BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg->u16Command != VMP_MSG_ANR_STOR_CTRL_INNER && pstMsg->u16Command != VMP_MSG_ANR_MEDIA_CTRL_INNER)
        return;
    std::lock_guard<std::mutex> lk(g_mtxSeen);
    g_vecSeen.push_back(pstMsg->u16Command);
}
VMP_MSG_OBJ_S *StorMsgSpy(uint32_t u32ModId, BP_MSG_HEAD_S *pstMsg)
{
    Seen(pstMsg);
    return g_pfnStorMsg(u32ModId, pstMsg);
}
VMP_MSG_OBJ_S *MdMsgSpy(uint32_t u32ModId, BP_MSG_HEAD_S *pstMsg)
{
    Seen(pstMsg);
    return g_pfnMdMsg(u32ModId, pstMsg);
}
std::vector<uint16_t> SeenCmds()
{
    std::lock_guard<std::mutex> lk(g_mtxSeen);
    return g_vecSeen;
}

/* 20 s of testsrc at one frame a second, every frame a key frame: an hour
 * of continuous recording costs 3600 frames. */
const StorClip &SlowClip(const std::string &strDir)
{
    static const StorClip s_stClip = [&] {
        StorClip st = StorClipCapture(strDir, "testsrc=size=160x120:rate=1",
                                      {"-t", "20", "-c:v", "libx264", "-preset", "ultrafast", "-g", "1", "-bf", "0"});
        /* the clip loops with one frame's time after its last frame */
        if (!st.vecPkts.empty())
            st.u32DurTs = st.u32DurTs - 3600 + 90000;
        return st;
    }();
    return s_stClip;
}

/* The channel's camera on the platform clock: every step sends one live
 * frame, then up to four frames of a replay (a replay at four times the
 * speed), moves the clock by a second and lets the store write. The
 * thread runs while the code under test needs time to pass; it holds
 * the clock while the hold condition is true, so a request the test is
 * to answer is not timed out by a test thread slow to see it. */
class CameraClock {
public:
    CameraClock(const StorClip &stClip, uint64_t u64Live) : m_stLive(stClip, u64Live) {}
    ~CameraClock() { Stop(); }
    void Step(uint32_t u32Sec)
    {
        for (uint32_t i = 0; i < u32Sec; i++) {
            m_stLive.SendFrame();
            for (uint32_t k = 0; k < 4 && m_u32ReplayLeft > 0; k++, m_u32ReplayLeft--) {
                m_pReplay->SendFrame();
                m_u64ReplayLastMs = SYS_ClockMonoMs();
            }
            const int nProbe = m_nProbes.load();
            if (m_hSettle != 0) {
                BP_TMR_S stTmr{};
                stTmr.u32Type = BP_TMR_ONESHOT;
                stTmr.u32Expire = 1000;
                stTmr.pfnProc = [](uint32_t, void *pArg) { static_cast<std::atomic<int> *>(pArg)->fetch_add(1); };
                stTmr.pArg = &m_nProbes;
                (void)BP_TMR_RegTimerProc(m_hSettle, &stTmr);
            }
            SYS_ClockAdvance(1000);
            DRV_SRPump();
            /* The settled module's timers of this second, its probe last,
             * have run: one that reads the time reads this second, with
             * the store written up to it. */
            if (m_hSettle != 0)
                (void)WaitUntil([&] { return m_nProbes.load() > nProbe; });
        }
    }
    /* Only while stopped: every later step waits until the timers of
     * module hMod due in its second have run (0: none). */
    void Settle(uint32_t hMod) { m_hSettle = hMod; }
    /* u32PaceMs of real time per platform second (0: as fast as it goes);
     * no step while fnHold() is true. */
    void Start(uint32_t u32PaceMs, std::function<bool()> fnHold = {})
    {
        Stop();
        m_bRun = true;
        m_th = std::thread([this, u32PaceMs, fnHold] {
            while (m_bRun) {
                const bool bHeld = fnHold && fnHold();
                if (!bHeld)
                    Step(1);
                if (u32PaceMs != 0 || bHeld)
                    std::this_thread::sleep_for(std::chrono::milliseconds(bHeld ? 1 : u32PaceMs));
            }
        });
    }
    void Stop()
    {
        m_bRun = false;
        if (m_th.joinable())
            m_th.join();
    }
    /* Steps until fnDone holds (no step once it does), then stops: false
     * when it did not within the suite's margin. */
    bool RunUntil(uint32_t u32PaceMs, const std::function<bool()> &fnDone)
    {
        Start(u32PaceMs, fnDone);
        const bool bDone = WaitUntil(fnDone);
        Stop();
        return bDone;
    }
    /* Only while stopped. */
    void Replay(std::unique_ptr<StorFeeder> pFeed, uint32_t u32Frames)
    {
        m_pReplay = std::move(pFeed);
        m_u32ReplayLeft = u32Frames;
    }
    bool ReplaySent() const { return m_u32ReplayLeft == 0; }
    /* Platform time of the replay's last frame (the mixer took it then). */
    uint64_t ReplayLastMs() const { return m_u64ReplayLastMs; }
    /* Until the replay is sent (its length, not a fixed time, sets how
     * long that takes on a loaded machine): false only when it stopped
     * moving for the suite's margin. */
    bool WaitReplayDone() const
    {
        for (uint32_t u32Left = m_u32ReplayLeft; u32Left != 0; u32Left = m_u32ReplayLeft)
            if (!WaitUntil([&] { return m_u32ReplayLeft < u32Left; }))
                return false;
        return true;
    }

private:
    StorFeeder m_stLive;
    std::unique_ptr<StorFeeder> m_pReplay;
    std::atomic<uint32_t> m_u32ReplayLeft{0};
    std::atomic<uint64_t> m_u64ReplayLastMs{0};
    std::atomic<bool> m_bRun{false};
    std::thread m_th;
    uint32_t m_hSettle = 0;
    std::atomic<int> m_nProbes{0};
};

/* The Must-show road on the real channel events: continuous recording
 * from 10:19:40; the camera goes offline at 10:20 and comes back at
 * 10:40 (local time). Then, in order: the query task, the play task (the
 * camera asked for its recordings), 11023 start to "stor", 11024 start to
 * "media", the stream-in of stream 4 and its 10001/10002 with the range;
 * the camera's replay is written as the replenishment stream, the play
 * ends on the announce and the driver's end notice (status 4). The store
 * then shows no gap, and the next hourly check queues nothing. */
TEST_F(AnrE2e, OfflineAndOnlineEventsDriveTheReplenishment)
{
    const uint32_t u32Off = Anr_DayStart(kGapBeg) + 10 * 3600 + 20 * 60;
    const uint32_t u32On = u32Off + 20 * 60;
    const uint32_t T0 = u32Off - 20;
    constexpr uint64_t kMixerLive = 0x6200;
    LogTrap stLog;
    SYS_ClockSetRealTime(T0);
    g_pfnStorMsg = g_stStorAnrHook.pfnMsgProc;
    g_stStorAnrHook.pfnMsgProc = StorMsgSpy;
    g_pfnMdMsg = gstMdAnrHook.pfnMsgProc;
    gstMdAnrHook.pfnMsgProc = MdMsgSpy;
    {
        std::lock_guard<std::mutex> lk(g_mtxSeen);
        g_vecSeen.clear();
    }
    ASSERT_NO_FATAL_FAILURE(StartContinuousCamera());
    const VMP_RES_CODE_S stCode = MdCam(1);
    ASSERT_EQ(0u, m_pMgr->RaiseEvent(1, 0x40, &stCode, sizeof(stCode)));
    ASSERT_TRUE(WaitUntil([] { return Anr_GetChlState(1) == ANR_CHL_ONLINE; }));

    /* continuous recording, the plan's 11000 from a test "plan" */
    FakeModule &stPlanMod = AddModule("plan", FakeModule::Mode::Answer);
    DRV_SRSourceSet(1, 1, kMixerLive);
    CameraClock stCamera(SlowClip(m_pRoot->Dir()), kMixerLive);
    ASSERT_EQ(0u, SendAs(stPlanMod,
                         VmpRequest(11000, 1).Ie(5, MdCam(1)).Ie(VMP_IE_RECORD_CTRL, VMP_RECORD_CTRL_S{0, 1}),
                         m_pstStor));
    stCamera.Step(20);
    ASSERT_EQ(static_cast<int64_t>(u32Off), SYS_ClockRealTimeSec());

    /* 10:20 offline: nothing comes until 10:40 */
    ASSERT_EQ(0u, m_pMgr->RaiseEvent(1, 0x80, &stCode, sizeof(stCode)));
    ASSERT_TRUE(WaitUntil([] { return Anr_GetChlState(1) == ANR_CHL_OFFLINE; }));
    StorFeeder::Silence(20 * 60 * 1000);
    ASSERT_EQ(static_cast<int64_t>(u32On), SYS_ClockRealTimeSec());
    const std::vector<DRV_REC_RESULT_S> vecBefore = Recorded(T0 - 10, u32On);
    ASSERT_EQ(1u, vecBefore.size());
    EXPECT_NEAR(u32Off, vecBefore[0].u32End, 1);

    /* 10:40 online: the camera sends again from this second on */
    ASSERT_EQ(0u, m_pMgr->RaiseEvent(1, 0x40, &stCode, sizeof(stCode)));
    ASSERT_EQ(0u, SendAs(stPlanMod,
                         VmpRequest(11000, 2).Ie(5, MdCam(1)).Ie(VMP_IE_RECORD_CTRL, VMP_RECORD_CTRL_S{0, 1}),
                         m_pstStor));
    stCamera.Start(20, [] { return Anr_GetPlayStat(1) == ANR_PLAY_RUN; });
    ASSERT_TRUE(WaitCmd(VMP_MSG_ANR_QUERY_REC_INNER, 1)) << "query task -> play task -> the camera's recordings";
    stCamera.Stop();
    /* the play thread took the task the query made; nothing started yet */
    EXPECT_EQ(ANR_PLAY_RUN, Anr_GetPlayStat(1));
    EXPECT_TRUE(Anr_PlayListCopy(1).empty());
    EXPECT_TRUE(SeenCmds().empty()) << "no 11023/11024 before the camera's recordings are known";
    VMP_TIME_RANGE_S stAsked{};
    ASSERT_TRUE(MdIeOf(m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_ANR_QUERY_REC_INNER, 0)), 4, &stAsked));
    EXPECT_NEAR(u32Off, stAsked.u32Begin, 1);
    EXPECT_NEAR(u32On, stAsked.u32End, 1);
    VMP_RECORD_FILE_S stRec{};
    stRec.u32BeginTime = stAsked.u32Begin;
    stRec.u32EndTime = stAsked.u32End;
    std::vector<uint8_t> vecRsp = VmpRequest(0, 0).Ie(510, stRec).Bytes();
    vecRsp.erase(vecRsp.begin(), vecRsp.begin() + BP_MSG_HEAD_LEN);
    ASSERT_EQ(0u, m_pOag->AnswerKeptWith(m_pOag->IndexOfCmd(VMP_MSG_ANR_QUERY_REC_INNER, 0), vecRsp));

    /* 11023 start, 11024 start, then the stream-in of stream 4 sets up */
    const auto ReplaySetup = [&]() -> size_t {
        for (size_t n = 0; n < m_pOag->CountCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC); n++) {
            VMP_U32_S stStream{};
            if (MdIeOf(m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, n)), VMP_IE_STREAM_INDEX,
                       &stStream) &&
                stStream.u32Value == 4)
                return n;
        }
        return SIZE_MAX;
    };
    ASSERT_TRUE(stCamera.RunUntil(20, [&] { return ReplaySetup() != SIZE_MAX; }));
    const size_t ulSetup = ReplaySetup();
    EXPECT_EQ((std::vector<uint16_t>{VMP_MSG_ANR_STOR_CTRL_INNER, VMP_MSG_ANR_MEDIA_CTRL_INNER}), SeenCmds());
    MD_SI_CCB_S *pstNode = MD_SI_ArrayGetNodeByEncCode(MD_EncPoint(MdCam(1), 4));
    ASSERT_NE(nullptr, pstNode) << "the stream-in of stream 4";
    VMP_MEDIA_ADDR_S stAddr{};
    ASSERT_TRUE(
        MdIeOf(m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, ulSetup)), VMP_IE_MEDIA_ADDR, &stAddr));
    const size_t ulStarts = m_pOag->CountCmd(VMP_MSG_MEDIA_START_FOR_IPC);
    AnswerSetup(ulSetup, 0, true, 96, {}, {});
    ASSERT_TRUE(stCamera.RunUntil(20, [&] { return m_pOag->CountCmd(VMP_MSG_MEDIA_START_FOR_IPC) > ulStarts; }));
    VMP_TIME_RANGE_S stRange{};
    ASSERT_TRUE(MdIeOf(m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_MEDIA_START_FOR_IPC, ulStarts)), VMP_IE_TIME_RANGE,
                       &stRange));
    EXPECT_EQ(stAsked.u32Begin, stRange.u32Begin);
    EXPECT_EQ(stAsked.u32End, stRange.u32End);
    AnswerCmd(VMP_MSG_MEDIA_START_FOR_IPC, ulStarts);
    ASSERT_TRUE(stCamera.RunUntil(20, [&] {
        uint32_t u32S = 0;
        return Anr_GetPlayStartTime(1, &u32S) == 0 && u32S == stAsked.u32Begin;
    })) << "the play runs once media answered";

    /* the camera replays the outage into the node beside its live stream */
    pstNode = MD_SI_ArrayGetNodeByEncCode(MD_EncPoint(MdCam(1), 4));
    ASSERT_NE(nullptr, pstNode);
    stCamera.Replay(std::make_unique<StorFeeder>(SlowClip(m_pRoot->Dir()), pstNode->u64MixerId,
                                                 static_cast<uint16_t>(stAddr.u16Port)),
                    stAsked.u32End - stAsked.u32Begin + 1);
    stCamera.Start(0, [&] { return stCamera.ReplaySent(); });
    ASSERT_TRUE(stCamera.WaitReplayDone());
    stCamera.Stop();
    /* the camera announces the end of its recording; the node then falls
     * silent and the driver's end notice of the replenishment stream
     * ends the play */
    ASSERT_NO_FATAL_FAILURE(AnnounceRecordingEnd(79));
    ASSERT_TRUE(WaitUntil([] { return Anr_GetPlayStat(1) == ANR_PLAY_ANNOUNCED; }));
    /* The notice comes 10 s after the last frame, the announce's wait ends
     * 10 s after "anr" saw the announce, a second or more later: the clock
     * holds a second past the notice's time until "anr" has taken it. */
    const uint64_t u64NoticeDue = stCamera.ReplayLastMs() + DRV_SD_SILENCE_MS + 1000;
    stCamera.Start(20, [&] {
        return SYS_ClockMonoMs() >= u64NoticeDue && Anr_GetPlayStat(1) == ANR_PLAY_ANNOUNCED;
    });
    ASSERT_TRUE(WaitUntil([&] { return stLog.Has("Anr chl 1 anr play end("); }));
    ASSERT_TRUE(WaitUntil([] { return Anr_GetPlayStat(1) == ANR_PLAY_IDLE; }));
    stCamera.Stop();
    EXPECT_EQ(1u, stLog.Count("Anr chl 1 anr play end(4)")) << "ended by the end notice";
    EXPECT_TRUE(Anr_PlayListCopy(1).empty()) << "the task is finished";
    EXPECT_EQ(1u, m_pOag->CountCmd(VMP_MSG_ANR_QUERY_REC_INNER));

    /* 5384 kind 5: no gap over the outage */
    std::vector<DRV_REC_RESULT_S> vecRec = Recorded(T0 - 10, SYS_ClockRealTimeSec());
    ASSERT_FALSE(vecRec.empty());
    std::sort(vecRec.begin(), vecRec.end(),
              [](const DRV_REC_RESULT_S &a, const DRV_REC_RESULT_S &b) { return a.u32Begin < b.u32Begin; });
    EXPECT_NEAR(T0, vecRec.front().u32Begin, 1);
    uint32_t u32Reach = vecRec.front().u32End;
    for (size_t i = 1; i < vecRec.size(); i++) {
        EXPECT_LE(vecRec[i].u32Begin, u32Reach + 1) << "a gap before run " << i;
        u32Reach = std::max(u32Reach, vecRec[i].u32End);
    }
    EXPECT_GE(u32Reach, u32On);

    /* the hourly check after 11:40 finds nothing to replenish: the clock
     * stops at each second until "anr" has run its timers of that second,
     * so the check's "now" is a second the store has written */
    const uint32_t u32Checked = Anr_GetCheckTime(1);
    stCamera.Settle(Anr_ModHandle());
    stCamera.Start(0);
    ASSERT_TRUE(WaitUntil([&] { return Anr_GetCheckTime(1) > u32Checked; }, 120000))
        << "the periodic check ran";
    ASSERT_TRUE(WaitUntil([] { return Anr_GetQryTotal() == 0 && Anr_GetQryStatus(1) == 0; }));
    stCamera.Stop();
    EXPECT_GE(Anr_GetCheckTime(1), u32On + 3600);
    EXPECT_TRUE(Anr_PlayListCopy(1).empty());
    EXPECT_EQ(0u, Anr_GetPlayTotal());
    EXPECT_EQ(1u, m_pOag->CountCmd(VMP_MSG_ANR_QUERY_REC_INNER));
}

} // namespace
