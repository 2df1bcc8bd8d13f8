/*
 * The simulated playback engine on the virtual clock, over a recording of
 * the store: frames, their order and their pacing at every kind of speed,
 * pause, steps and positions, the two socket transports, the describe's
 * parameter sets, groups, and the end and failure of a range; pictures
 * of the recording at a time.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <iterator>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/bp/bp_mod.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_av.h"
#include "platform/drv/drv_media.h"
#include "platform/drv/drv_nic.h"
#include "platform/drv/drv_snap.h"
#include "platform/drv/drv_stor.h"
#include "platform/drv/drv_vod.h"
#include "platform/sys/sys_clock.h"
#include "tests/stor/stor_feeder.h"
#include "tests/support/ps_check.h"
#include "tests/support/fake_module.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/vod/vod_drv_grab.h"
#include "tests/vod/vod_reader.h"

namespace {

constexpr int64_t kT0 = 1797000000;
constexpr uint64_t kMixer = 0x5200;
constexpr uint32_t kResCh1 = (5u << 24) | 0;
constexpr uint32_t kTs1s = 90000, kTsFrame = 3600;
static_assert(kTs1s == 25 * kTsFrame);

SR_STREAM_INFO_S RecBlock()
{
    SR_STREAM_INFO_S st{};
    snprintf(st.szCamCode, sizeof(st.szCamCode), "cam1");
    snprintf(st.szResCode, sizeof(st.szResCode), "001");
    st.u8ChanType = DRV_SR_TYPE_CAM_MAIN;
    st.u64RecType = 0x80;
    st.u32Whence = 1;
    return st;
}

/* 20 s of channel 1 recorded once for the suite, from kT0. */
class VodDrv : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pRoot = new TestRoot({"disks=1", "disk0.size_mb=256", "digital_channels=4"});
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        SYS_ClockSetRealTime(kT0);
        DRV_SRSourceSet(1, 1, kMixer);
        {
            StorFeeder stFeed(StorClipGet(s_pRoot->Dir()), kMixer);
            SR_STREAM_INFO_S st = RecBlock();
            DRV_SRCtl(DRV_SR_SETUP_STREAM, &st, sizeof(st));
            DRV_SRCtl(DRV_SR_START_STREAM, &st, sizeof(st));
            /* frames are timed by their arrival: the first comes a moment
             * after kT0, so no key frame falls on a whole second */
            SYS_ClockAdvance(200);
            stFeed.Play(20000);
            DRV_SRCtl(DRV_SR_STOP_STREAM, &st, sizeof(st));
        }
        DRV_SRSourceSet(1, 1, 0);
        /* The first key frame. */
        const auto vecSeg = DRV_SRSegments();
        ASSERT_EQ(1u, vecSeg.size());
        std::ifstream stIdx(vecSeg[0].strPath.substr(0, vecSeg[0].strPath.size() - 3) + ".idx", std::ios::binary);
        uint32_t au32[2] = {};
        stIdx.read(reinterpret_cast<char *>(au32), sizeof(au32));
        s_s64FirstUs = au32[0] * 1000000ll + au32[1] * 1000ll;
        ASSERT_GE(s_s64FirstUs, kT0 * 1000000);
        ASSERT_LT(s_s64FirstUs, kT0 * 1000000 + 1000000);
    }
    /* RTP time of the key frame of second n of the recording, and of the
     * frame k frames after it. */
    static uint32_t KeyTs(int64_t s64N, int64_t s64K = 0)
    {
        return static_cast<uint32_t>(static_cast<uint64_t>(s_s64FirstUs + s64N * 1000000 + s64K * 40000) * 9 / 100);
    }
    static void TearDownTestSuite()
    {
        DRV_SRReset();
        delete s_pRoot;
        s_pRoot = nullptr;
    }
    void TearDown() override
    {
        DRV_VodReset();
        for (int s32 : m_vecFds)
            close(s32);
    }

    /* A stream socket pair; the engine gets [0], the reader [1]. */
    std::pair<int, int> Pair()
    {
        int as32[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, as32));
        m_vecFds.push_back(as32[0]);
        m_vecFds.push_back(as32[1]);
        return {as32[0], as32[1]};
    }
    static DRV_VOD_SETUP_S Setup(uint32_t u32Begin, uint32_t u32End, uint32_t u32Trans, int s32Fd)
    {
        DRV_VOD_SETUP_S st{};
        st.u32ResId = kResCh1;
        st.u32Begin = u32Begin;
        st.u32End = u32End;
        st.u32Net = 1;
        st.s32Ssrc = -1;
        st.s32Ssrc2 = -1;
        st.u32Trans = u32Trans;
        st.s32RtspFd = s32Fd;
        return st;
    }
    /* A task over transport 2 and its reader. */
    uint32_t OpenInterleaved(uint32_t u32Begin, uint32_t u32End, std::unique_ptr<VodReader> *ppReader)
    {
        auto [s32Drv, s32Rd] = Pair();
        DRV_VOD_SETUP_S st = Setup(u32Begin, u32End, DRV_VOD_TRANS_INTERLEAVED, s32Drv);
        EXPECT_EQ(0u, DRV_VodCtl(DRV_VOD_SETUP, &st, sizeof(st)));
        *ppReader = std::make_unique<VodReader>(s32Rd, true);
        return st.u32Task;
    }
    /* An outside file set up for playback as the RTSP server hands one
     * over (its descriptor, a name under a USB mount); the set-up's code. */
    uint32_t SetupExternal(const std::string &strFile, const char *pszName, DRV_VOD_SETUP_S *pst)
    {
        const int s32File = open(strFile.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(s32File, 0);
        m_vecFds.push_back(s32File);
        *pst = DRV_VOD_SETUP_S{};
        pst->u32ResId = kResCh1;
        pst->s32Ssrc = -1;
        pst->s32Ssrc2 = -1;
        pst->s32RtspFd = s32File;
        snprintf(pst->szName, sizeof(pst->szName), "/media/usb0/%s", pszName);
        return DRV_VodCtl(DRV_VOD_SETUP, pst, sizeof(*pst));
    }
    static uint32_t Play(uint32_t u32Task, int32_t s32Speed, uint32_t u32Start = 0)
    {
        DRV_VOD_PLAY_S st{};
        st.u32Task = u32Task;
        st.s32Speed = s32Speed;
        st.u32Start = u32Start;
        return DRV_VodCtl(DRV_VOD_PLAY, &st, sizeof(st));
    }
    static uint32_t Simple(uint32_t u32Cmd, uint32_t u32Task)
    {
        DRV_VOD_TASK_S st{u32Task};
        return DRV_VodCtl(u32Cmd, &st, sizeof(st));
    }
    static uint32_t Pos(uint32_t u32Task)
    {
        DRV_VOD_POS_S st{u32Task, 0};
        EXPECT_EQ(0u, DRV_VodCtl(DRV_VOD_GET_POS, &st, sizeof(st)));
        return st.u32Pos;
    }
    /* Moves the clock in frame steps, letting the tasks catch up each
     * time; the first task's state then. */
    static DRV_VOD_TASK_INFO_S Run(std::vector<uint32_t> vecTasks, uint32_t u32Ms)
    {
        for (size_t i = vecTasks.size(); i-- > 1;)
            (void)DRV_VodSettle(vecTasks[i]);
        DRV_VOD_TASK_INFO_S st = DRV_VodSettle(vecTasks[0]);
        for (uint32_t u32 = 0; u32 < u32Ms; u32 += 40) {
            SYS_ClockAdvance(40);
            for (size_t i = vecTasks.size(); i-- > 1;)
                (void)DRV_VodSettle(vecTasks[i]);
            st = DRV_VodSettle(vecTasks[0]);
        }
        return st;
    }

    static TestRoot *s_pRoot;
    static int64_t s_s64FirstUs;
    std::vector<int> m_vecFds;
};
TestRoot *VodDrv::s_pRoot = nullptr;
int64_t VodDrv::s_s64FirstUs = 0;

struct SpeedCase {
    int32_t s32Speed;
    uint32_t u32Ms;      /* platform time played */
    size_t ulFrames;     /* frames the reader gets */
    int32_t s32Step;     /* RTP time between them */
    bool bKeysOnly;
};

/* Each speed sends the right frames in the right order at the right
 * moments: the count after a stretch of platform time gives the pacing,
 * the timestamps the order and which frames. */
TEST_F(VodDrv, SpeedsPaceFramesOnThePlatformClock)
{
    const SpeedCase astCases[] = {
        {1, 2000, 51, kTsFrame, false},              /* 2 s at 25 frames/s, the first at once */
        {2, 1000, 51, kTsFrame, false},              /* x2: 2 s of media in 1 s */
        {4, 480, 49, kTsFrame, false},               /* x4 */
        {16, 120, 49, kTsFrame, false},              /* x16: 1.92 s of media in 120 ms */
        {12, 2000, 26, kTsFrame, false},             /* x1/2 */
        {18, 2000, 7, kTsFrame, false},              /* x1/8 */
        {2004, 2000, 9, kTs1s, true},                /* fast x4: key frames of 8 s */
        {-1, 3000, 4, -static_cast<int32_t>(kTs1s), true},   /* reverse from the end */
        {-2002, 3000, 7, -static_cast<int32_t>(kTs1s), true}, /* fast reverse x2 */
        {-12, 4000, 3, -static_cast<int32_t>(kTs1s), true},   /* slow reverse x1/2 */
    };
    for (const SpeedCase &c : astCases) {
        SCOPED_TRACE(c.s32Speed);
        std::unique_ptr<VodReader> pRd;
        const uint32_t u32Task = OpenInterleaved(kT0 + 2, kT0 + 12, &pRd);
        ASSERT_EQ(0u, Play(u32Task, c.s32Speed));
        DRV_VOD_TASK_INFO_S stInfo = Run({u32Task}, c.u32Ms);
        EXPECT_EQ(c.ulFrames, stInfo.u64Frames);
        auto vec = pRd->Wait(stInfo.u64Frames);
        ASSERT_EQ(c.ulFrames, vec.size());
        EXPECT_FALSE(pRd->Bad());
        EXPECT_TRUE(vec.front().bKey);
        for (size_t i = 1; i < vec.size(); i++) {
            EXPECT_EQ(c.s32Step, static_cast<int32_t>(vec[i].u32Ts - vec[i - 1].u32Ts)) << i;
            EXPECT_TRUE(vec[i].bKey || !c.bKeysOnly) << i;
        }
        /* Forward plays start at the range's begin, reverse ones at its end. */
        EXPECT_EQ(KeyTs(c.s32Step > 0 ? 2 : 12), vec.front().u32Ts);
        EXPECT_EQ(0u, Simple(DRV_VOD_STOP, u32Task));
    }
}

/* Download runs unpaced: the whole range without the clock moving, then
 * the end of the range. */
TEST_F(VodDrv, DownloadSendsTheRangeUnpacedThenEnds)
{
    std::unique_ptr<VodReader> pRd;
    const uint32_t u32Task = OpenInterleaved(kT0 + 2, kT0 + 12, &pRd);
    ASSERT_EQ(0u, Play(u32Task, 1008));
    DRV_VOD_TASK_INFO_S st = DRV_VodSettle(u32Task);
    EXPECT_TRUE(st.bEnded);
    EXPECT_EQ(DRV_VOD_EV_END, st.u32Event);
    /* From the key frame of second 2 to the last frame of second 12. */
    EXPECT_EQ(static_cast<uint64_t>(((kT0 + 13) * 1000000 - (s_s64FirstUs + 2000000) + 39999) / 40000), st.u64Frames);
    auto vec = pRd->Wait(st.u64Frames);
    ASSERT_EQ(st.u64Frames, vec.size());
    for (size_t i = 1; i < vec.size(); i++)
        ASSERT_EQ(kTsFrame, vec[i].u32Ts - vec[i - 1].u32Ts) << i;
    EXPECT_EQ(kT0 + 12, Pos(u32Task));
}

/* An RTSP play's gate: a gated play sends nothing until it opens, the
 * query names the packet that comes first (the key frame at or before the
 * asked second, its RTP time and recorded time, the next sequence number),
 * and the opening sends exactly that; the end of the range is told with an
 * RTCP BYE. */
TEST_F(VodDrv, GatedPlayStartsWhereItsQuerySays)
{
    std::unique_ptr<VodReader> pRd;
    const uint32_t u32Task = OpenInterleaved(kT0 + 2, kT0 + 12, &pRd);
    ASSERT_EQ(0u, Play(u32Task, 1));
    auto st = Run({u32Task}, 1000);
    ASSERT_EQ(26u, st.u64Frames);
    const std::vector<VodFrame> vecBefore = pRd->Wait(26);
    ASSERT_EQ(26u, vecBefore.size());

    DRV_VOD_PLAY_S stPlay{};
    stPlay.u32Task = u32Task;
    stPlay.u32Start = kT0 + 7;
    stPlay.s32Speed = 1;
    ASSERT_EQ(0u, DRV_VodCtl(DRV_VOD_PLAY_GATED, &stPlay, sizeof(stPlay)));
    st = Run({u32Task}, 2000);
    EXPECT_EQ(26u, st.u64Frames); /* held at the gate */
    DRV_VOD_GATE_S stGate{};
    stGate.u32Task = u32Task;
    ASSERT_EQ(0u, DRV_VodCtl(DRV_VOD_GATE_QUERY, &stGate, sizeof(stGate)));
    EXPECT_EQ(DRV_VOD_GATE_CLOSED, stGate.u32Flags);
    EXPECT_EQ(KeyTs(6), stGate.u32RtpTime);
    EXPECT_EQ(static_cast<uint32_t>(kT0 + 6), stGate.u32Sec);
    EXPECT_EQ(static_cast<uint32_t>(s_s64FirstUs / 1000 % 1000), stGate.u32Ms);
    ASSERT_EQ(0u, Simple(DRV_VOD_GATE_OPEN, u32Task));
    st = Run({u32Task}, 200);
    const std::vector<VodFrame> vec = pRd->Wait(st.u64Frames);
    ASSERT_EQ(st.u64Frames, vec.size());
    ASSERT_GT(vec.size(), 26u);
    EXPECT_TRUE(vec[26].bKey);
    EXPECT_EQ(stGate.u32RtpTime, vec[26].u32Ts);
    EXPECT_EQ(static_cast<uint16_t>(stGate.u32Seq), vec[26].u16FirstSeq);
    EXPECT_FALSE(pRd->Bad()); /* one run of sequence numbers across the seek */

    /* the rest at download speed: the end comes with a BYE */
    ASSERT_EQ(0u, Play(u32Task, 1008));
    st = DRV_VodSettle(u32Task);
    EXPECT_TRUE(st.bEnded);
    (void)pRd->Wait(st.u64Frames);
    ASSERT_TRUE(WaitUntil([&] { return pRd->Byes() == 1; }, 5000));
    stGate = DRV_VOD_GATE_S{u32Task, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(0u, DRV_VodCtl(DRV_VOD_GATE_QUERY, &stGate, sizeof(stGate)));
    EXPECT_EQ(DRV_VOD_GATE_NOTHING, stGate.u32Flags);
}

struct ExternalCase {
    const char *pszName;
    std::vector<std::string> vecMux; /* ffmpeg's output options */
};

/* An outside MPEG-TS file plays whatever its packet size and whatever
 * else its programme carries: every frame of the video stream the
 * programme tables name, from its first key frame, over the file's
 * length. */
TEST_F(VodDrv, ExternalFilesOfEitherPacketSizeAndOtherStreams)
{
    const ExternalCase astCases[] = {
        {"188-byte packets", {"-map", "0:v", "-f", "mpegts"}},
        {"192-byte packets", {"-map", "0:v", "-f", "mpegts", "-mpegts_m2ts_mode", "1"}},
        {"with a sound stream", {"-f", "mpegts", "-map", "0:v", "-map", "1:a", "-c:a", "mp2"}},
    };
    for (const ExternalCase &c : astCases) {
        SCOPED_TRACE(c.pszName);
        const std::string strFile = s_pRoot->Dir() + "/external.ts";
        std::vector<std::string> vecArgv = {TestWhich("ffmpeg"), "-v", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                                            "sine=frequency=440:sample_rate=48000", "-t", "4", "-c:v", "libx264",
                                            "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p"};
        vecArgv.insert(vecArgv.end(), c.vecMux.begin(), c.vecMux.end());
        vecArgv.push_back(strFile);
        TestProcess stMux(vecArgv, s_pRoot->Dir());
        int s32Code = -1;
        ASSERT_TRUE(stMux.Wait(kTestProcessWaitMs, &s32Code));
        ASSERT_EQ(0, s32Code) << stMux.Stderr();

        DRV_VOD_SETUP_S st;
        ASSERT_EQ(0u, SetupExternal(strFile, "external.ts", &st));
        EXPECT_EQ(4u, st.u32FileLen);
        ASSERT_EQ(0u, Play(st.u32Task, 1008)); /* unpaced */
        const DRV_VOD_TASK_INFO_S stInfo = DRV_VodSettle(st.u32Task);
        EXPECT_TRUE(stInfo.bEnded);
        EXPECT_EQ(100u, stInfo.u64Frames); /* 4 s at 25 frames/s, nothing of the sound */
        EXPECT_EQ(3u, Pos(st.u32Task));
        EXPECT_EQ(0u, Simple(DRV_VOD_STOP, st.u32Task));
    }
}

/* Pause holds the position; resume goes on from it at the speed before;
 * steps move one frame; a start position seeks to its key frame. */
TEST_F(VodDrv, PauseResumeStepsAndPositions)
{
    std::unique_ptr<VodReader> pRd;
    const uint32_t u32Task = OpenInterleaved(kT0 + 2, kT0 + 12, &pRd);
    EXPECT_EQ(kT0 + 2, Pos(u32Task));
    ASSERT_EQ(0u, Play(u32Task, 2));
    auto st = Run({u32Task}, 1000);
    EXPECT_EQ(51u, st.u64Frames);
    EXPECT_EQ(kT0 + 4, Pos(u32Task));
    ASSERT_EQ(0u, Simple(DRV_VOD_PAUSE, u32Task));
    st = Run({u32Task}, 2000);
    EXPECT_TRUE(st.bHeld);
    EXPECT_EQ(51u, st.u64Frames);
    ASSERT_EQ(0u, Play(u32Task, DRV_VOD_RESUME));
    st = Run({u32Task}, 400);
    EXPECT_EQ(2, st.s32Speed);
    EXPECT_EQ(51u + 21, st.u64Frames);
    ASSERT_EQ(0u, Play(u32Task, DRV_VOD_HOLD));
    ASSERT_EQ(0u, Play(u32Task, DRV_VOD_STEP_FORWARD));
    st = Run({u32Task}, 1000);
    EXPECT_TRUE(st.bHeld);
    EXPECT_EQ(51u + 21 + 1, st.u64Frames);
    ASSERT_EQ(0u, Play(u32Task, DRV_VOD_STEP_BACK));
    st = Run({u32Task}, 1000);
    EXPECT_EQ(51u + 21 + 2, st.u64Frames);
    auto vec = pRd->Wait(st.u64Frames);
    ASSERT_EQ(st.u64Frames, vec.size());
    /* 72 frames forward from second 2, then the key frame of second 4. */
    EXPECT_EQ(KeyTs(2, 72), vec[72].u32Ts);
    EXPECT_TRUE(vec[73].bKey);
    EXPECT_EQ(KeyTs(4), vec[73].u32Ts);
    EXPECT_EQ(kT0 + 4, Pos(u32Task));
    /* Seek: the newest key frame at or before the asked second (the key
     * frames lie a moment after each whole second). */
    ASSERT_EQ(0u, Play(u32Task, 1, kT0 + 9));
    st = Run({u32Task}, 0);
    vec = pRd->Wait(st.u64Frames);
    EXPECT_EQ(KeyTs(8), vec.back().u32Ts);
}

/* Transport 0: RTP datagrams to the client's port; the answer names the
 * recorder's address and a token. */
TEST_F(VodDrv, UdpTransportSendsToTheClientPort)
{
    uint16_t u16Port = 0;
    const int s32Fd = StorUdpSocket(&u16Port);
    m_vecFds.push_back(s32Fd);
    DRV_VOD_SETUP_S st = Setup(kT0 + 1, kT0 + 5, DRV_VOD_TRANS_UDP, -1);
    st.stClient.u16Family = BP_ADDR_FAMILY_IPV4;
    const uint16_t u16N = htons(u16Port);
    memcpy(st.stClient.au8Reserved, &u16N, 2);
    const uint32_t u32Lo = htonl(INADDR_LOOPBACK);
    memcpy(st.stClient.au8Addr, &u32Lo, 4);
    ASSERT_EQ(0u, DRV_VodCtl(DRV_VOD_SETUP, &st, sizeof(st)));
    EXPECT_EQ(BP_ADDR_FAMILY_IPV4, st.stLocal.u16Family);
    EXPECT_EQ(0, memcmp(st.stLocal.au8Addr, &u32Lo, 4));
    const uint8_t au8Zero[16] = {};
    EXPECT_NE(0, memcmp(st.au8Token, au8Zero, 16));
    VodReader stRd(s32Fd, false);
    ASSERT_EQ(0u, Play(st.u32Task, 1));
    auto stInfo = Run({st.u32Task}, 1000);
    EXPECT_EQ(26u, stInfo.u64Frames);
    auto vec = stRd.Wait(26);
    ASSERT_EQ(26u, vec.size());
    EXPECT_FALSE(stRd.Bad());
    EXPECT_EQ(KeyTs(1), vec.front().u32Ts);
}

/* Everything the socket holds now. */
void PsReadReady(int s32Fd, std::vector<uint8_t> *pvec)
{
    uint8_t au8[65536];
    for (ssize_t n; (n = recv(s32Fd, au8, sizeof(au8), MSG_DONTWAIT)) > 0;)
        pvec->insert(pvec->end(), au8, au8 + n);
}

/* Encapsulation 3 turns a task into GB/T 28181 PS over RTP with the
 * setup's SSRC: UDP to the client, or RFC 4571 TCP on the media-port
 * transport, connecting to the client (link mode 0) or listening on the
 * port returned at 330 (link mode 1). Every frame of the range passes the
 * byte check and ffprobe. */
TEST_F(VodDrv, EncapsulationThreeSendsProgramStream)
{
    struct Case {
        const char *pszName;
        uint32_t u32Trans, u32LinkMode;
    };
    const Case astCases[] = {
        {"udp", DRV_VOD_TRANS_UDP, 0},
        {"tcp active", DRV_VOD_TRANS_MEDIA_PORT, 0},
        {"tcp passive", DRV_VOD_TRANS_MEDIA_PORT, 1},
    };
    const uint32_t u32Lo = htonl(INADDR_LOOPBACK);
    for (const Case &k : astCases) {
        SCOPED_TRACE(k.pszName);
        uint16_t u16Port = 0;
        int s32Peer = -1, s32Listen = -1;
        if (k.u32Trans == DRV_VOD_TRANS_UDP) {
            s32Peer = StorUdpSocket(&u16Port);
        } else if (k.u32LinkMode == 0) {
            s32Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in stA{};
            stA.sin_family = AF_INET;
            stA.sin_addr.s_addr = u32Lo;
            socklen_t ul = sizeof(stA);
            ASSERT_EQ(0, bind(s32Listen, reinterpret_cast<sockaddr *>(&stA), sizeof(stA)));
            ASSERT_EQ(0, listen(s32Listen, 1));
            getsockname(s32Listen, reinterpret_cast<sockaddr *>(&stA), &ul);
            u16Port = ntohs(stA.sin_port);
        } else {
            u16Port = 9;
        }
        DRV_VOD_SETUP_S st = Setup(kT0 + 2, kT0 + 4, k.u32Trans, -1);
        st.u32StreamMode = 3 | 0x40;
        st.s32Ssrc = 100000001;
        st.u32LinkMode = k.u32LinkMode;
        st.stClient.u16Family = BP_ADDR_FAMILY_IPV4;
        const uint16_t u16N = htons(u16Port);
        memcpy(st.stClient.au8Reserved, &u16N, 2);
        memcpy(st.stClient.au8Addr, &u32Lo, 4);
        ASSERT_EQ(0u, DRV_VodCtl(DRV_VOD_SETUP, &st, sizeof(st)));
        if (s32Listen >= 0) {
            s32Peer = accept4(s32Listen, nullptr, nullptr, SOCK_CLOEXEC);
            close(s32Listen);
        } else if (k.u32LinkMode == 1) {
            uint16_t u16Local;
            memcpy(&u16Local, st.stLocal.au8Reserved, 2);
            ASSERT_NE(0, u16Local);
            s32Peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in stA{};
            stA.sin_family = AF_INET;
            stA.sin_addr.s_addr = u32Lo;
            stA.sin_port = u16Local;
            ASSERT_EQ(0, connect(s32Peer, reinterpret_cast<sockaddr *>(&stA), sizeof(stA)));
        }
        ASSERT_GE(s32Peer, 0);
        m_vecFds.push_back(s32Peer);
        ASSERT_EQ(0u, Play(st.u32Task, 1));
        /* Real time on the virtual clock, the socket read at every frame. */
        std::vector<uint8_t> vecWire;
        std::vector<PsRtpPacket> vecPkts;
        DRV_VOD_TASK_INFO_S stInfo = DRV_VodSettle(st.u32Task);
        for (uint32_t u32 = 0; u32 < 4000 && !stInfo.bEnded; u32 += 40) {
            SYS_ClockAdvance(40);
            stInfo = DRV_VodSettle(st.u32Task);
            if (k.u32Trans == DRV_VOD_TRANS_UDP) {
                uint8_t au8[65536];
                for (ssize_t n; (n = recv(s32Peer, au8, sizeof(au8), MSG_DONTWAIT)) > 0;) {
                    PsRtpPacket stPkt;
                    ASSERT_TRUE(PsRtpParse(au8, static_cast<size_t>(n), &stPkt));
                    vecPkts.push_back(std::move(stPkt));
                }
            } else {
                PsReadReady(s32Peer, &vecWire);
            }
        }
        ASSERT_TRUE(stInfo.bEnded);
        if (k.u32Trans != DRV_VOD_TRANS_UDP) {
            pollfd stP = {.fd = s32Peer, .events = POLLIN, .revents = 0};
            while (poll(&stP, 1, 200) > 0 && (stP.revents & POLLIN) != 0) {
                const size_t ulBefore = vecWire.size();
                PsReadReady(s32Peer, &vecWire);
                if (vecWire.size() == ulBefore)
                    break;
            }
            vecPkts = PsRfc4571Split(vecWire);
        }
        EXPECT_EQ(stInfo.u64Packets, vecPkts.size());
        std::vector<uint8_t> vecPs;
        ASSERT_EQ("", PsRtpCheck(vecPkts, 100000001u, &vecPs));
        const PsCheckResult r = PsCheck(vecPs);
        ASSERT_EQ("", r.strError);
        EXPECT_EQ(stInfo.u64Frames, r.ulVideoFrames);
        EXPECT_EQ(3u, r.ulKeyFrames); /* seconds 2, 3 and 4 */
        EXPECT_EQ(KeyTs(2), vecPkts.front().u32Ts);
        const std::string strFile = s_pRoot->Dir() + "/vod.ps";
        {
            std::ofstream ofs(strFile, std::ios::binary);
            ofs.write(reinterpret_cast<const char *>(vecPs.data()), static_cast<std::streamsize>(vecPs.size()));
        }
        TestProcess p({TestWhich("ffprobe"), "-v", "error", "-f", "mpeg", "-i", strFile, "-count_frames",
                       "-show_entries", "stream=codec_name,nb_read_frames", "-of", "csv=p=0"},
                      s_pRoot->Dir());
        int s32Code = -1;
        ASSERT_TRUE(p.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ(0, s32Code) << p.Stderr();
        EXPECT_EQ("h264," + std::to_string(r.ulVideoFrames) + "\n", p.Stdout());
        EXPECT_EQ(0u, Simple(DRV_VOD_STOP, st.u32Task));
    }
}

/* The describe's parameter sets are the ones the camera sent. */
TEST_F(VodDrv, DescribeGivesTheCamerasParameterSets)
{
    std::vector<uint8_t> vecSps, vecPps;
    auto Take = [&](const uint8_t *p, size_t n) {
        if ((p[0] & 0x1f) == 7 && vecSps.empty())
            vecSps.assign(p, p + n);
        if ((p[0] & 0x1f) == 8 && vecPps.empty())
            vecPps.assign(p, p + n);
    };
    for (const auto &v : StorClipGet(s_pRoot->Dir()).vecPkts) {
        if ((v[12] & 0x1f) != 24) {
            Take(v.data() + 12, v.size() - 12);
            continue;
        }
        for (size_t i = 13; i + 2 < v.size();) { /* aggregation packet */
            const size_t n = (static_cast<size_t>(v[i]) << 8) | v[i + 1];
            if (i + 2 + n > v.size())
                break;
            Take(v.data() + i + 2, n);
            i += 2 + n;
        }
    }
    ASSERT_FALSE(vecSps.empty());
    ASSERT_FALSE(vecPps.empty());
    std::vector<uint8_t> vecA(DRV_VOD_PARAM_MAX), vecB(DRV_VOD_PARAM_MAX);
    DRV_VOD_DESCRIBE_S st{};
    st.u32ResId = kResCh1;
    st.u32Mode = 0x44;
    st.u32Begin = kT0 + 3;
    st.u32End = kT0 + 8;
    st.pu8Pps = vecA.data();
    st.pu8Sps = vecB.data();
    ASSERT_EQ(0u, DRV_VodCtl(DRV_VOD_DESCRIBE, &st, sizeof(st)));
    EXPECT_EQ(DRV_VOD_ENC_H264, st.u32VideoEnc);
    EXPECT_EQ(90000u, st.u32VideoClock);
    EXPECT_EQ(25u, st.u8FrameRate);
    EXPECT_EQ(vecSps, std::vector<uint8_t>(vecB.begin(), vecB.begin() + st.u32SpsLen));
    EXPECT_EQ(vecPps, std::vector<uint8_t>(vecA.begin(), vecA.begin() + st.u32PpsLen));
}

/* A group plays its channels together; a leave takes one out; a restore
 * holds them at the start; stopping the group releases every channel. */
TEST_F(VodDrv, GroupsSteerTheirChannels)
{
    DRV_VOD_TASK_S stG{};
    ASSERT_EQ(0u, DRV_VodCtl(DRV_VOD_GROUP_CREATE, &stG, sizeof(stG)));
    std::unique_ptr<VodReader> apRd[2];
    uint32_t au32Chan[2];
    for (int i = 0; i < 2; i++) {
        auto [s32Drv, s32Rd] = Pair();
        DRV_VOD_JOIN_S st{};
        st.u32Group = stG.u32Task;
        st.stSetup = Setup(kT0 + 2, kT0 + 12, DRV_VOD_TRANS_INTERLEAVED, s32Drv);
        ASSERT_EQ(0u, DRV_VodCtl(DRV_VOD_JOIN, &st, sizeof(st)));
        au32Chan[i] = st.stSetup.u32Task;
        apRd[i] = std::make_unique<VodReader>(s32Rd, true);
    }
    EXPECT_EQ(2u, DRV_VodSettle(stG.u32Task).vecMembers.size());
    ASSERT_EQ(0u, Play(stG.u32Task, 2));
    Run({au32Chan[0], au32Chan[1]}, 480);
    for (int i = 0; i < 2; i++) {
        auto st = DRV_VodSettle(au32Chan[i]);
        EXPECT_EQ(25u, st.u64Frames) << i << " event " << st.u32Event;
    }
    ASSERT_EQ(0u, Simple(DRV_VOD_LEAVE, au32Chan[1]));
    EXPECT_FALSE(DRV_VodSettle(au32Chan[1]).bFound);
    EXPECT_EQ(1u, DRV_VodSettle(stG.u32Task).vecMembers.size());
    EXPECT_EQ(kT0 + 3, Pos(stG.u32Task));
    ASSERT_EQ(0u, Simple(DRV_VOD_GROUP_RESTORE, stG.u32Task));
    EXPECT_TRUE(DRV_VodSettle(au32Chan[0]).bHeld);
    EXPECT_EQ(kT0 + 2, Pos(stG.u32Task));
    /* A leave names a channel, not a group or a single task. */
    EXPECT_NE(0u, Simple(DRV_VOD_LEAVE, stG.u32Task));
    ASSERT_EQ(0u, Simple(DRV_VOD_STOP, stG.u32Task));
    EXPECT_FALSE(DRV_VodSettle(au32Chan[0]).bFound);
    EXPECT_FALSE(DRV_VodSettle(stG.u32Task).bFound);
}

/* The playback events a module of the test takes: minor and task. */
class VodEvents {
public:
    VodEvents() : m_stMod("vod_group_watch", FakeModule::Mode::Answer)
    {
        BP_EVENT_REG_S stReg = {.u32Major = DRV_SR_EV_MAJOR,
                                .u32MinorMask = DRV_VOD_EV_END | DRV_VOD_EV_ABEND,
                                .pfnProc = &VodEvents::OnEvent,
                                .pArg = this};
        EXPECT_EQ(0u, BP_RegEvent(m_stMod.Handle(), &stReg));
        DRV_VodSetEventSender(m_stMod.Handle());
    }
    ~VodEvents() { DRV_VodSetEventSender(0); }
    VodEvents(const VodEvents &) = delete;
    VodEvents &operator=(const VodEvents &) = delete;
    /* What was raised up to now: every event a task's thread raised before
     * it settled has been taken. */
    std::vector<std::pair<uint32_t, uint32_t>> Taken()
    {
        EXPECT_TRUE(ModSettled(m_stMod.Handle()));
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_vec;
    }

private:
    static void OnEvent(const BP_EVENT_S *pstEv, void *pArg)
    {
        auto *p = static_cast<VodEvents *>(pArg);
        uint32_t u32Task = 0;
        if (pstEv->pData != nullptr && pstEv->u32DataLen >= 4)
            memcpy(&u32Task, pstEv->pData, 4);
        std::lock_guard<std::mutex> lk(p->m_mtx);
        p->m_vec.emplace_back(pstEv->u32Minor, u32Task);
    }
    FakeModule m_stMod;
    std::mutex m_mtx;
    std::vector<std::pair<uint32_t, uint32_t>> m_vec;
};

/* A group's end is one event with the group's number, as the playback
 * module knows the group: when its last channel reached its end (a
 * channel whose range ends earlier is no end of the group), when the last
 * channel still playing leaves, or at once when a channel's client goes
 * away (the others playing on raise nothing more). Played again, the
 * group ends once again. */
TEST_F(VodDrv, GroupEndsOnceWithItsNumber)
{
    enum class How { LAST_ENDS, LATER_LEAVES, CLIENT_GONE };
    const struct {
        How enHow;
        uint32_t u32Minor;
    } astCases[] = {{How::LAST_ENDS, DRV_VOD_EV_END},
                    {How::LATER_LEAVES, DRV_VOD_EV_END},
                    {How::CLIENT_GONE, DRV_VOD_EV_ABEND}};
    for (const auto &c : astCases) {
        SCOPED_TRACE(static_cast<int>(c.enHow));
        VodEvents stEv;
        DRV_VOD_TASK_S stG{};
        ASSERT_EQ(0u, DRV_VodCtl(DRV_VOD_GROUP_CREATE, &stG, sizeof(stG)));
        const uint32_t u32G = stG.u32Task;
        std::unique_ptr<VodReader> apRd[2];
        int as32Rd[2];
        uint32_t au32Chan[2];
        for (int i = 0; i < 2; i++) {
            auto [s32Drv, s32Rd] = Pair();
            DRV_VOD_JOIN_S st{};
            st.u32Group = u32G;
            st.stSetup = Setup(kT0 + 2, i == 0 ? kT0 + 6 : kT0 + 12, DRV_VOD_TRANS_INTERLEAVED, s32Drv);
            ASSERT_EQ(0u, DRV_VodCtl(DRV_VOD_JOIN, &st, sizeof(st)));
            au32Chan[i] = st.stSetup.u32Task;
            as32Rd[i] = s32Rd;
            apRd[i] = std::make_unique<VodReader>(s32Rd, true);
        }
        ASSERT_EQ(0u, Play(u32G, 2));
        if (c.enHow == How::CLIENT_GONE) {
            (void)Run({au32Chan[0], au32Chan[1]}, 400);
            apRd[0].reset();
            ASSERT_EQ(0, shutdown(as32Rd[0], SHUT_RDWR));
        }
        /* at x2 the first channel's 5 s are over, the second's 11 s not */
        DRV_VOD_TASK_INFO_S st = Run({au32Chan[0], au32Chan[1]}, 3000);
        ASSERT_TRUE(st.bEnded);
        ASSERT_FALSE(DRV_VodSettle(au32Chan[1]).bEnded);
        std::vector<std::pair<uint32_t, uint32_t>> vecWant;
        if (c.enHow == How::CLIENT_GONE)
            vecWant.emplace_back(DRV_VOD_EV_ABEND, u32G);
        EXPECT_EQ(vecWant, stEv.Taken());
        if (c.enHow == How::LATER_LEAVES) {
            ASSERT_EQ(0u, Simple(DRV_VOD_LEAVE, au32Chan[1]));
            vecWant.emplace_back(DRV_VOD_EV_END, u32G);
        } else {
            ASSERT_TRUE(Run({au32Chan[1], au32Chan[0]}, 3200).bEnded);
            if (c.enHow == How::LAST_ENDS)
                vecWant.emplace_back(DRV_VOD_EV_END, u32G);
        }
        EXPECT_EQ(vecWant, stEv.Taken());
        EXPECT_EQ(c.u32Minor, vecWant.back().first);
        if (c.enHow == How::LAST_ENDS) {
            /* Downloaded again from the start, both end at once: one end. */
            ASSERT_EQ(0u, Play(u32G, 1008, kT0 + 2));
            ASSERT_TRUE(DRV_VodSettle(au32Chan[0]).bEnded);
            ASSERT_TRUE(DRV_VodSettle(au32Chan[1]).bEnded);
            vecWant.emplace_back(DRV_VOD_EV_END, u32G);
            EXPECT_EQ(vecWant, stEv.Taken());
        }
        ASSERT_EQ(0u, Simple(DRV_VOD_STOP, u32G));
        EXPECT_EQ(vecWant, stEv.Taken());
    }
}

/* A segment that cannot be read any more ends the task abnormally. */
TEST_F(VodDrv, UnreadableSegmentEndsAbnormally)
{
    std::unique_ptr<VodReader> pRd;
    const uint32_t u32Task = OpenInterleaved(kT0 + 14, kT0 + 18, &pRd);
    std::string strPath;
    for (const auto &s : DRV_SRSegments())
        strPath = s.strPath;
    std::string strKeep;
    {
        std::ifstream stIn(strPath, std::ios::binary);
        strKeep.assign(std::istreambuf_iterator<char>(stIn), {});
    }
    ASSERT_FALSE(strKeep.empty());
    ASSERT_EQ(0, truncate(strPath.c_str(), 0));
    ASSERT_EQ(0u, Play(u32Task, 1008));
    auto st = DRV_VodSettle(u32Task);
    std::ofstream(strPath, std::ios::binary | std::ios::trunc) << strKeep;
    EXPECT_TRUE(st.bEnded);
    EXPECT_EQ(DRV_VOD_EV_ABEND, st.u32Event);
}

TEST_F(VodDrv, RefusedCommands)
{
    auto [s32Drv, s32Rd] = Pair();
    (void)s32Rd;
    struct {
        const char *pszWhat;
        DRV_VOD_SETUP_S st;
        uint32_t u32Want;
    } astSetups[] = {
        {"nothing recorded there", Setup(kT0 + 100, kT0 + 200, DRV_VOD_TRANS_INTERLEAVED, s32Drv), BP_E_NOTFOUND},
        {"no RTSP socket", Setup(kT0 + 1, kT0 + 5, DRV_VOD_TRANS_INTERLEAVED, -1), BP_E_PARAM},
        {"UDP without a port", Setup(kT0 + 1, kT0 + 5, DRV_VOD_TRANS_UDP, -1), BP_E_PARAM},
        {"second track of no task", Setup(kT0 + 1, kT0 + 5, DRV_VOD_TRANS_INTERLEAVED, s32Drv), BP_E_NOTFOUND},
    };
    astSetups[3].st.u32Task = 999;
    for (auto &c : astSetups)
        EXPECT_EQ(c.u32Want, DRV_VodCtl(DRV_VOD_SETUP, &c.st, sizeof(c.st))) << c.pszWhat;
    std::unique_ptr<VodReader> pRd;
    const uint32_t u32Task = OpenInterleaved(kT0 + 2, kT0 + 4, &pRd);
    for (int32_t s32Bad : {0, 3, 5, 20, 1000, 1041, 2000, 2257, 4001, 3004})
        EXPECT_EQ(static_cast<uint32_t>(BP_E_PARAM), Play(u32Task, s32Bad)) << s32Bad;
    EXPECT_TRUE(DRV_VodSettle(u32Task).bHeld);
    EXPECT_EQ(static_cast<uint32_t>(BP_E_NOTFOUND), Play(999, 1));
    EXPECT_EQ(static_cast<uint32_t>(BP_E_NOTFOUND), Simple(DRV_VOD_STOP, 999));
    EXPECT_EQ(static_cast<uint32_t>(BP_E_NOTFOUND), Simple(DRV_VOD_PAUSE, 999));
    EXPECT_EQ(static_cast<uint32_t>(BP_E_PARAM), Simple(DRV_VOD_LEAVE, u32Task));
}

} // namespace

namespace {

/* Cross-thread outcomes on the real clock, within 10 s. */
bool Eventually(const std::function<bool()> &fn)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fn()) {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

/* Transport 1: the client's connection reaches the engine through the
 * media hand-over and is paired by the task's token; a connection with
 * another token is closed. The task's bandwidth follows its speed. */
TEST_F(VodDrv, MediaPortConnectionPairedByToken)
{
    DRV_VOD_SETUP_S st = Setup(kT0 + 2, kT0 + 12, DRV_VOD_TRANS_MEDIA_PORT, -1);
    ASSERT_EQ(0u, DRV_VodCtl(DRV_VOD_SETUP, &st, sizeof(st)));
    const uint32_t u32Task = st.u32Task;

    /* A stranger's token: the driver closes its connection. */
    auto [s32BadDrv, s32BadCli] = Pair();
    uint8_t au8Bad[16];
    memcpy(au8Bad, st.au8Token, 16);
    au8Bad[0] ^= 0xff;
    ASSERT_EQ(16, write(s32BadCli, au8Bad, 16));
    DRV_SD_HANDOVER_S stHand{dup(s32BadDrv)};
    ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_HANDOVER_SOCK, &stHand, sizeof(stHand)));

    auto [s32Drv, s32Cli] = Pair();
    ASSERT_EQ(16, write(s32Cli, st.au8Token, 16));
    stHand.s32Sock = dup(s32Drv);
    ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_HANDOVER_SOCK, &stHand, sizeof(stHand)));
    close(s32Drv); /* the driver holds its own copy */
    close(s32BadDrv);
    char c;
    ASSERT_TRUE(Eventually([&] { return recv(s32BadCli, &c, 1, MSG_DONTWAIT) == 0; }));

    DRV_VOD_BW_STAT_S stBw{};
    stBw.au32Handle[0] = u32Task;
    ASSERT_EQ(0u, DRV_VodCtl(DRV_VOD_GET_BW_STAT, &stBw, sizeof(stBw)));
    const uint32_t u32Held = stBw.u32TotalBw;
    EXPECT_GT(u32Held, 100u); /* the camera's few hundred kbit/s */
    EXPECT_LT(u32Held, 20000u);

    /* Pairing runs on the hand-over's own thread. */
    ASSERT_TRUE(Eventually([&] { return DRV_VodSettle(u32Task).bConnected; }));
    VodReader stRd(s32Cli, true);
    ASSERT_EQ(0u, Play(u32Task, 2));
    DRV_VOD_TASK_INFO_S stInfo = Run({u32Task}, 1000);
    EXPECT_EQ(51u, stInfo.u64Frames);
    auto vec = stRd.Wait(51);
    EXPECT_EQ(51u, vec.size());
    EXPECT_FALSE(stRd.Bad());
    EXPECT_TRUE(!vec.empty() && vec.front().bKey);
    ASSERT_EQ(0u, DRV_VodCtl(DRV_VOD_GET_BW_STAT, &stBw, sizeof(stBw)));
    EXPECT_EQ(u32Held * 2, stBw.u32TotalBw);
    /* Unknown handles keep the board's figure per task. */
    stBw.au32Handle[1] = u32Task + 1000;
    ASSERT_EQ(0u, DRV_VodCtl(DRV_VOD_GET_BW_STAT, &stBw, sizeof(stBw)));
    EXPECT_EQ(u32Held * 2 + 4096, stBw.u32TotalBw);
}

} // namespace

namespace {

/* The picture store's playback cache names live tasks only. */
TEST_F(VodDrv, PictureCacheFollowsTheTask)
{
    std::unique_ptr<VodReader> pRd;
    const uint32_t u32Task = OpenInterleaved(kT0 + 2, kT0 + 12, &pRd);
    DRV_SNAP_CACHE_S stC{.u32Value = u32Task, .u32Handle = 0};
    ASSERT_EQ(0u, DRV_SnapCtl(DRV_SNAP_VOD_CACHE_START, &stC, sizeof(stC)));
    auto pstL = std::make_unique<DRV_SNAP_LIST_S>();
    memset(pstL.get(), 0, sizeof(*pstL));
    pstL->u32Num = 100;
    pstL->u32Handle = stC.u32Handle;
    ASSERT_EQ(0u, DRV_SnapCtl(DRV_SNAP_QUERY_LIST, pstL.get(), sizeof(*pstL)));
    EXPECT_EQ(0u, pstL->stResult.u32Total); /* no pictures were taken */
    ASSERT_EQ(0u, DRV_SnapCtl(DRV_SNAP_VOD_CACHE_END, &stC, sizeof(stC)));
    ASSERT_EQ(0u, Simple(DRV_VOD_STOP, u32Task));
    EXPECT_EQ(108u, DRV_SnapCtl(DRV_SNAP_VOD_CACHE_START, &stC, sizeof(stC)));
}

} // namespace

namespace {

std::mutex g_mtxSink;

/* The picture callback of a module taking pictures of capture kind 0x400
 * (channel and bytes of each picture). */
struct Sunk {
    uint32_t u32Task, u32Chl;
    std::vector<uint8_t> vecJpeg;
};
std::vector<Sunk> g_vecSink;

uint32_t Sink(const BP_GRAB_RESULT_S *p)
{
    std::lock_guard<std::mutex> lk(g_mtxSink);
    g_vecSink.push_back({p->u32TaskId, p->u32ChlNo, {p->pu8Data, p->pu8Data + p->u32Len}});
    return 0;
}

/* A picture resource at a time and a snapshot of type 0x400 on it: the
 * key frame at or before that second becomes a JPEG of the asked size
 * for the sink; a time without a recording raises the failure event with
 * the task id at byte 16; 6403 releases the resource. */
TEST_F(VodDrv, PicturesFromTheRecordingAtATime)
{
    FakeModule stWatch("vod_pic_watch", FakeModule::Mode::Answer);
    stWatch.TakeEvents(DRV_SR_EV_MAJOR, DRV_VOD_EV_SNAP_FAIL);
    DRV_VodSetEventSender(stWatch.Handle());
    static const BP_GRAB_CB_S s_stCb{DRV_SNAP_TYPE_RECORDING, 0, Sink, 0, 0};
    CORE_MOD_INFO_S stInfo{"vod_pic_taker", 1, 0x1F, const_cast<BP_GRAB_CB_S *>(&s_stCb)};
    uint32_t hTaker = 0;
    ASSERT_EQ(0u, BP_ModInit(&stInfo, &hTaker));
    auto Open = [](uint32_t u32ResId, uint32_t u32Time) {
        DRV_VOD_SETUP_S st{};
        st.u32ResId = u32ResId;
        st.u32Begin = u32Time;
        st.u32End = u32Time;
        EXPECT_EQ(0u, DRV_VodCtl(DRV_VOD_PIC_RES, &st, sizeof(st)));
        return st.u32Task;
    };
    auto Grab = [](uint32_t u32Chl, uint32_t u32W, uint32_t u32H, uint32_t *pu32Task) {
        DRV_SNAP_GRAB_PARA_S st = VodRecordingGrab(u32Chl, u32W, u32H);
        const uint32_t u32Ret = DRV_SnapCtl(DRV_SNAP_START_GRAB, &st, sizeof(st));
        *pu32Task = st.u32TaskId;
        return u32Ret;
    };
    auto Done = [](uint32_t u32Task) {
        DRV_VOD_PIC_S stPic;
        EXPECT_TRUE(WaitUntil([&] {
            for (const auto &p : DRV_VodPictures())
                if (p.u32TaskId == u32Task) {
                    stPic = p;
                    return true;
                }
            return false;
        }));
        return stPic;
    };

    struct {
        uint32_t u32Sec; /* seconds after kT0 */
        uint32_t u32W, u32H;
    } astCases[] = {{5, 720, 576}, {9, 352, 288}, {0, 720, 576}};
    for (const auto &c : astCases) {
        SCOPED_TRACE(c.u32Sec);
        const uint32_t u32Res = Open(kResCh1, kT0 + c.u32Sec);
        EXPECT_EQ(DRV_VOD_PIC_RES_BASE, u32Res & 0xF0000000u);
        uint32_t u32Task = 0;
        ASSERT_EQ(0u, Grab(1, c.u32W, c.u32H, &u32Task));
        EXPECT_EQ(DRV_VOD_PIC_TASK_BASE, u32Task & 0xF0000000u);
        const DRV_VOD_PIC_S stPic = Done(u32Task);
        ASSERT_EQ(0u, stPic.u32Code);
        /* The key frame of that second (one a second, from the first). */
        EXPECT_EQ(s_s64FirstUs + int64_t{c.u32Sec} * 1000000, stPic.s64FrameUs);
        {
            std::lock_guard<std::mutex> lk(g_mtxSink);
            ASSERT_FALSE(g_vecSink.empty());
            EXPECT_EQ(u32Task, g_vecSink.back().u32Task);
            EXPECT_EQ(1u, g_vecSink.back().u32Chl);
            EXPECT_EQ(stPic.vecJpeg, g_vecSink.back().vecJpeg);
        }
        const std::string strJpeg = s_pRoot->Dir() + "/rec" + std::to_string(c.u32Sec) + ".jpg";
        std::ofstream(strJpeg, std::ios::binary)
            .write(reinterpret_cast<const char *>(stPic.vecJpeg.data()), static_cast<std::streamsize>(stPic.vecJpeg.size()));
        TestProcess stId({TestWhich("identify"), "-format", "%m %w %h", strJpeg}, s_pRoot->Dir());
        int s32Code = -1;
        ASSERT_TRUE(stId.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ(0, s32Code) << stId.Stderr();
        EXPECT_EQ("JPEG " + std::to_string(c.u32W) + " " + std::to_string(c.u32H), stId.Stdout());
        DRV_VOD_TASK_S stRel{u32Res};
        EXPECT_EQ(0u, DRV_VodCtl(DRV_VOD_STOP, &stRel, sizeof(stRel)));
        EXPECT_EQ(static_cast<uint32_t>(BP_E_NOTFOUND), DRV_VodCtl(DRV_VOD_STOP, &stRel, sizeof(stRel)));
    }

    /* Nothing recorded there (after the recording, before it): the
     * failure event names the task; no picture reaches the sink. */
    size_t ulSunk;
    {
        std::lock_guard<std::mutex> lk(g_mtxSink);
        ulSunk = g_vecSink.size();
    }
    std::vector<uint32_t> vecFailed;
    for (uint32_t u32Time : {static_cast<uint32_t>(kT0 + 100), static_cast<uint32_t>(kT0 - 1)}) {
        const uint32_t u32Res = Open(kResCh1, u32Time);
        uint32_t u32Task = 0;
        ASSERT_EQ(0u, Grab(1, 720, 576, &u32Task));
        EXPECT_EQ(static_cast<uint32_t>(BP_E_NOTFOUND), Done(u32Task).u32Code);
        vecFailed.push_back(u32Task);
        DRV_VOD_TASK_S stRel{u32Res};
        EXPECT_EQ(0u, DRV_VodCtl(DRV_VOD_STOP, &stRel, sizeof(stRel)));
    }
    ASSERT_TRUE(WaitUntil([&] { return stWatch.Events().size() >= 2; }));
    for (size_t i = 0; i < 2; i++) {
        const auto vec = stWatch.Events()[i];
        ASSERT_EQ(sizeof(DRV_VOD_PIC_FAIL_S), vec.size());
        uint32_t u32Task;
        memcpy(&u32Task, vec.data() + 16, 4);
        EXPECT_EQ(vecFailed[i], u32Task);
    }
    {
        std::lock_guard<std::mutex> lk(g_mtxSink);
        EXPECT_EQ(ulSunk, g_vecSink.size());
    }
    /* No resource open on the channel; a resource that is no channel. */
    uint32_t u32Task = 0;
    EXPECT_EQ(static_cast<uint32_t>(BP_E_NOTFOUND), Grab(2, 720, 576, &u32Task));
    DRV_VOD_SETUP_S stBad{};
    stBad.u32ResId = (20u << 24) | 1; /* an alarm input */
    stBad.u32Begin = stBad.u32End = kT0 + 5;
    EXPECT_EQ(static_cast<uint32_t>(BP_E_PARAM), DRV_VodCtl(DRV_VOD_PIC_RES, &stBad, sizeof(stBad)));
    EXPECT_EQ(0u, DRV_VodPictureResources());
    DRV_VodSetEventSender(0);
    EXPECT_EQ(0u, BP_ModDeInit(hTaker));
}

/* Makes DrvAvGet answer as if the libav libraries were missing, until
 * destroyed. */
struct AvMissing {
    AvMissing() { DrvAvFailForTest(true); }
    ~AvMissing() { DrvAvFailForTest(false); }
    AvMissing(const AvMissing &) = delete;
    AvMissing &operator=(const AvMissing &) = delete;
};

/* Without the libav libraries every use of them fails the way a libav
 * error fails it, and leaves nothing behind: an outside file does not
 * open, a backup ends failed with its file removed, a picture of the
 * recording raises its failure. With them, the same uses work. */
TEST_F(VodDrv, LibavUsesFailCleanlyWithoutTheLibraries)
{
    const std::string strFile = s_pRoot->Dir() + "/external-av.ts";
    TestProcess stMux({TestWhich("ffmpeg"), "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
                       "-t", "2", "-c:v", "libx264", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", "-f", "mpegts",
                       strFile},
                      s_pRoot->Dir());
    int s32Code = -1;
    ASSERT_TRUE(stMux.Wait(kTestProcessWaitMs, &s32Code));
    ASSERT_EQ(0, s32Code) << stMux.Stderr();
    const std::string strOut = s_pRoot->Dir() + "/backup-av";
    ASSERT_EQ(0, mkdir(strOut.c_str(), 0755));
    auto Files = [&strOut] {
        std::vector<std::string> vec;
        for (const auto &e : std::filesystem::directory_iterator(strOut))
            vec.push_back(e.path().filename().string());
        return vec;
    };
    bool bLibav = false;

    auto External = [&] {
        DRV_VOD_SETUP_S st;
        const uint32_t u32Ret = SetupExternal(strFile, "external-av.ts", &st);
        if (u32Ret == 0) {
            EXPECT_EQ(0u, Simple(DRV_VOD_STOP, st.u32Task));
        }
        return u32Ret;
    };
    /* The backup's end state (1 done, 2 failed). */
    auto Backup = [&] {
        auto pstB = std::make_unique<DRV_VOD_BACKUP_S>();
        pstB->u32ByRange = 1;
        snprintf(pstB->stSel.szGroup, sizeof(pstB->stSel.szGroup), "001");
        pstB->stSel.u32IdCount = 1;
        pstB->stSel.au32ResId[0] = kResCh1;
        pstB->stSel.u32Begin = kT0 + 2;
        pstB->stSel.u32End = kT0 + 4;
        snprintf(pstB->szPath, sizeof(pstB->szPath), "%s", strOut.c_str());
        const uint32_t u32Ret = DRV_VodCtl(DRV_VOD_BACKUP_START, pstB.get(), sizeof(*pstB));
        EXPECT_EQ(0u, u32Ret);
        if (u32Ret != 0)
            return u32Ret;
        DRV_VOD_BACKUP_PROGRESS_S stP{pstB->u32Handle, 0, 0, 0, 0};
        EXPECT_TRUE(WaitUntil([&] {
            return DRV_VodCtl(DRV_VOD_BACKUP_PROGRESS, &stP, sizeof(stP)) == 0 && stP.u32StatusA != 0;
        }));
        /* the failed backup's part file is gone; the done one's file is there */
        EXPECT_EQ(bLibav ? 1u : 0u, Files().size());
        DRV_VOD_TASK_S stT{pstB->u32Handle};
        EXPECT_EQ(0u, DRV_VodCtl(DRV_VOD_BACKUP_CANCEL, &stT, sizeof(stT)));
        return stP.u32StatusA;
    };
    /* The picture's result code. */
    auto Picture = [] {
        DRV_VOD_SETUP_S stR{};
        stR.u32ResId = kResCh1;
        stR.u32Begin = stR.u32End = kT0 + 5;
        EXPECT_EQ(0u, DRV_VodCtl(DRV_VOD_PIC_RES, &stR, sizeof(stR)));
        DRV_SNAP_GRAB_PARA_S stG = VodRecordingGrab(1, 352, 288);
        EXPECT_EQ(0u, DRV_SnapCtl(DRV_SNAP_START_GRAB, &stG, sizeof(stG)));
        uint32_t u32Code = UINT32_MAX;
        EXPECT_TRUE(WaitUntil([&] {
            for (const auto &p : DRV_VodPictures())
                if (p.u32TaskId == stG.u32TaskId) {
                    u32Code = p.u32Code;
                    return true;
                }
            return false;
        }));
        DRV_VOD_TASK_S stRel{stR.u32Task};
        EXPECT_EQ(0u, DRV_VodCtl(DRV_VOD_STOP, &stRel, sizeof(stRel)));
        return u32Code;
    };

    struct AvCase {
        const char *pszName;
        std::function<uint32_t()> fnRun;
        uint32_t u32With, u32Without;
    };
    const AvCase astCases[] = {
        {"outside file", External, 0, BP_E_NOTFOUND},
        {"backup", Backup, 1, 2},
        {"picture of the recording", Picture, 0, BP_E_NOTSUPP},
    };
    for (const bool b : {false, true}) {
        bLibav = b;
        std::unique_ptr<AvMissing> pMissing = b ? nullptr : std::make_unique<AvMissing>();
        for (const AvCase &c : astCases) {
            SCOPED_TRACE(std::string(c.pszName) + (b ? " with libav" : " without libav"));
            EXPECT_EQ(b ? c.u32With : c.u32Without, c.fnRun());
        }
    }
}

} // namespace
