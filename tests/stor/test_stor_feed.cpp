/*
 * Module "stor" with media on the virtual clock: a feeder plays a clip's
 * RTP into the mixer that carries channel 1, the clock moving with the
 * media. Motion with post-record lands in the index as one run with the
 * motion bit; manual recording is refused at a used-up quota; a gap of a
 * continuous run is filled by the replenishment stream; a recording across
 * a daylight-saving change of the recorder's zone stays one run; a disk
 * that fills raises near-full and full through the module's handle.
 */
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/bp/bp_time.h"
#include "src/vmp_msg/vmp_msg_disk.h"
#include "tests/stor/stor_env.h"
#include "tests/stor/stor_feeder.h"

namespace {

constexpr uint64_t kMixer = 0x5200, kMixerAnr = 0x5204;
constexpr uint32_t kRes1 = 5u << 24; /* camera channel 1 */
constexpr uint32_t T0 = static_cast<uint32_t>(kStorT0);

/* Frame times (ms) of a segment's index, in order. */
std::vector<int64_t> FrameTimes(const std::string &strSeg)
{
    std::vector<int64_t> vec;
    std::ifstream ifs(strSeg.substr(0, strSeg.size() - 3) + ".idx", std::ios::binary);
    for (uint8_t au8[16]; ifs.read(reinterpret_cast<char *>(au8), sizeof(au8));) {
        uint32_t au32[2];
        memcpy(au32, au8, 8);
        vec.push_back(int64_t{au32[0]} * 1000 + au32[1]);
    }
    return vec;
}

std::vector<DRV_REC_RESULT_S> Query(uint32_t u32Begin, uint32_t u32End)
{
    auto pst = std::make_unique<DRV_REC_QUERY_S>();
    memset(pst.get(), 0, sizeof(*pst));
    pst->u32IdCount = 1;
    pst->au32ResId[0] = kRes1;
    pst->u32Begin = u32Begin;
    pst->u32End = u32End;
    pst->u32Relation = 1;
    EXPECT_EQ(0u, DRV_DiskCtl(DRV_OSTRA_REC_QUERY, pst.get(), sizeof(*pst)));
    return std::vector<DRV_REC_RESULT_S>(pst->astResult, pst->astResult + pst->u32Count);
}

class StorFeed : public StorEnv {
protected:
    void SetUp() override
    {
        StorEnv::SetUp();
        DRV_SRSourceSet(1, 1, kMixer);
        m_pFeed = std::make_unique<StorFeeder>(StorClipGet(m_pRoot->Dir()), kMixer);
    }
    void TearDown() override
    {
        m_pFeed.reset();
        m_pAnr.reset();
        DRV_SRSourceSet(1, 1, 0);
        DRV_SRSourceSet(1, 4, 0);
        StorEnv::TearDown();
    }
    /* Waits until the store received a command for channel 1 (timers fire
     * in the module's context once the clock passed them). */
    bool WaitCmd(uint32_t u32Cmd)
    {
        return WaitUntil([&] {
            const Cmdz v = SrCmds(1);
            return !v.empty() && v.back() == u32Cmd;
        });
    }
    using Cmdz = std::vector<uint32_t>;
    std::unique_ptr<StorFeeder> m_pFeed, m_pAnr;
};

TEST_F(StorFeed, MotionWithPreAndPostRecordIsOneIndexedRun)
{
    SetStorPara(1, 3, 10);
    StartStor();
    ASSERT_EQ(0, Schedule(1, 1, 1));
    m_pFeed->Play(5000);                    /* T0 .. T0+5: only the pre-record ring */
    ASSERT_EQ(0, Record(1, 1, 1));          /* start at T0+5 with 3 s before it */
    m_pFeed->Play(4000);
    ASSERT_EQ(0, Record(1, 1, 0));          /* end at T0+9: 10 s post-record */
    m_pFeed->Play(5000);
    ASSERT_EQ(0, Record(1, 1, 1));          /* T0+14: inside post-record, keeps going */
    m_pFeed->Play(2000);
    ASSERT_EQ(0, Record(1, 1, 0));          /* T0+16 */
    m_pFeed->Play(9000);
    Settle();
    EXPECT_NE(DRV_SR_STOP_STREAM, SrCmds(1).back()) << "stopped before the post-record ran out";
    m_pFeed->Play(2000);
    ASSERT_TRUE(WaitCmd(DRV_SR_STOP_STREAM));
    m_pFeed->Play(2000);
    const std::vector<DRV_REC_RESULT_S> vec = Query(T0 - 10, T0 + 100);
    ASSERT_EQ(1u, vec.size());
    EXPECT_EQ(0x004u, vec[0].u64Bits);
    EXPECT_NEAR(T0 + 2, vec[0].u32Begin, 1) << "3 s of pre-record";
    EXPECT_NEAR(T0 + 26, vec[0].u32End, 1) << "10 s after the last end";
}

TEST_F(StorFeed, ManualRecordingIsRefusedAtAUsedUpQuota)
{
    BoardSet("disk_count_scale=400000");
    SetStorPara(1, 0, 0, 0, 1); /* 1 GB of video */
    StartStor();
    ASSERT_EQ(0, Schedule(1, 0, 1));
    m_pFeed->Play(6000);
    ASSERT_EQ(0, Schedule(1, 0, 0)); /* the segment is closed and counted */
    EXPECT_EQ(STOR_E_QUOTA_MANUAL, Record(1, 5, 1));
    EXPECT_EQ(0, GetStorPara(1).u8bIsManualStor);
    EXPECT_EQ(DRV_SR_STOP_STREAM, SrCmds(1).back()) << "the refusal sends nothing";
}

TEST_F(StorFeed, ReplenishmentFillsAGapOfAContinuousRun)
{
    StartStor();
    ASSERT_EQ(0, Schedule(1, 0, 1));
    m_pFeed->Play(20000); /* T0 .. T0+20 */
    ASSERT_EQ(0, Schedule(1, 0, 0));
    StorFeeder::Silence(20000); /* the camera was away: a gap [T0+20, T0+40] */
    ASSERT_EQ(0, Schedule(1, 0, 1));
    m_pFeed->Play(20000); /* T0+40 .. T0+60 */
    ASSERT_EQ(0, Schedule(1, 0, 0));
    ASSERT_EQ(2u, Query(T0 - 10, T0 + 100).size()) << "a gap before the replenishment";

    /* "anr" plays the camera's own recording of the gap into the channel's
     * stream-4 mixer and has it recorded from the gap's start. */
    DRV_SRSourceSet(1, 4, kMixerAnr);
    m_pAnr = std::make_unique<StorFeeder>(StorClipGet(m_pRoot->Dir()), kMixerAnr);
    VMP_ANR_STOR_CTRL_S stCtl{T0 + 20, 0, {}};
    ASSERT_EQ(0, Send(Req(11023).Ie(5, StorCam(1)).Ie(5026, stCtl)));
    m_pAnr->Play(20000);
    stCtl.u8Op = 2;
    ASSERT_EQ(0, Send(Req(11023).Ie(5, StorCam(1)).Ie(5026, stCtl)));
    const std::vector<DRV_REC_RESULT_S> vec = Query(T0 - 10, T0 + 100);
    ASSERT_EQ(1u, vec.size()) << "no gap any more";
    EXPECT_NEAR(T0, vec[0].u32Begin, 1);
    EXPECT_NEAR(T0 + 60, vec[0].u32End, 1);
}

TEST_F(StorFeed, RecordingAcrossADaylightSavingChangeIsOneRun)
{
    /* The recorder's zone (UTC-5, daylight time from the second Sunday of
     * March at 02:00) springs forward at 07:00 UTC on 14 March 2027. */
    constexpr uint32_t kSpring = 1805007600;
    m_pRoot->WriteFile(BP_TIME_ZONE_FILE, "<-0500>5<-0400>4,M3.2.0/2,M11.1.0/2\n");
    BP_TimeZoneReload();
    EXPECT_EQ(0u, BP_IsDstAt(kSpring - 1));
    EXPECT_EQ(1u, BP_IsDstAt(kSpring + 1));
    SYS_ClockSetRealTime(kSpring - 10);
    StartStor();
    ASSERT_EQ(0, Schedule(1, 0, 1));
    m_pFeed->Play(20000);
    ASSERT_EQ(0, Schedule(1, 0, 0));
    (void)unlink(m_pRoot->Path(BP_TIME_ZONE_FILE).c_str());
    BP_TimeZoneReload();

    const std::vector<DRV_REC_RESULT_S> vec = Query(kSpring - 3600, kSpring + 3600);
    ASSERT_EQ(1u, vec.size());
    EXPECT_NEAR(kSpring - 10, vec[0].u32Begin, 1);
    EXPECT_NEAR(kSpring + 10, vec[0].u32End, 1);
    const std::vector<DRV_SEGMENT_INFO_S> vecSeg = DRV_SRSegments();
    ASSERT_EQ(1u, vecSeg.size());
    const std::vector<int64_t> vecMs = FrameTimes(vecSeg[0].strPath);
    ASSERT_GT(vecMs.size(), 480u);
    for (size_t i = 1; i < vecMs.size(); i++)
        ASSERT_NEAR(40, vecMs[i] - vecMs[i - 1], 2) << "frame " << i;
}

TEST_F(StorFeed, AFillingDiskRaisesNearFullThenFullThroughTheModule)
{
    /* One 256 MB disk, every byte counted 1000 times: a few seconds fill
     * it. Strategy 1 (stop writing) is set through the module. */
    BoardSet("disk1.size_mb=0");
    BoardSet("disk_count_scale=1000");
    std::mutex mtx;
    std::vector<DRV_ALARM_REPORT_S> vecSeen;
    std::pair<std::mutex *, std::vector<DRV_ALARM_REPORT_S> *> stArg{&mtx, &vecSeen};
    FakeModule &stWatch = AddModule("stor_watch", FakeModule::Mode::Answer);
    const BP_EVENT_REG_S stReg{DRV_ALARM_EV_MAJOR, DRV_ALARM_EV_REPORT,
                               [](const BP_EVENT_S *pstEv, void *pArg) {
                                   auto *p = static_cast<std::pair<std::mutex *, std::vector<DRV_ALARM_REPORT_S> *> *>(pArg);
                                   DRV_ALARM_REPORT_S st{};
                                   memcpy(&st, pstEv->pData, std::min<size_t>(sizeof(st), pstEv->u32DataLen));
                                   std::lock_guard<std::mutex> lk(*p->first);
                                   p->second->push_back(st);
                               },
                               &stArg};
    ASSERT_EQ(0u, BP_RegEvent(stWatch.Handle(), &stReg));
    StartStor();
    ASSERT_EQ(0, Send(Req(VMP_MSG_SET_FULL_STRATEGY).UserLog(VMP_LOGIN_ID_INNER).Ie(754, VMP_FULL_STRATEGY_S{1, {}})));
    ASSERT_EQ(0, Schedule(1, 0, 1));
    m_pFeed->Play(16000);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lk(mtx);
        return vecSeen.size() >= 2;
    }));
    {
        std::lock_guard<std::mutex> lk(mtx);
        ASSERT_EQ(2u, vecSeen.size());
        EXPECT_EQ(410u, vecSeen[0].u16AlarmType) << "95 % first";
        EXPECT_EQ(411u, vecSeen[1].u16AlarmType);
        for (const DRV_ALARM_REPORT_S &st : vecSeen) {
            EXPECT_EQ(17u, st.au8ResCode[0]) << "the recording store";
            EXPECT_EQ(1u, st.au8ResCode[7]) << "disk group 1";
        }
    }
    /* Writing stopped short of the schedule's end: the store says so. */
    ASSERT_EQ(0, Schedule(1, 0, 0));
    const std::vector<DRV_REC_RESULT_S> vec = Query(T0 - 10, T0 + 100);
    ASSERT_FALSE(vec.empty());
    EXPECT_LT(vec.back().u32End, T0 + 14);
    EXPECT_EQ(T0, vec.front().u32Begin);
}

} // namespace
