/*
 * Live start, one command: a live H.264 camera (gst-rtsp-server, one shared
 * pipeline, 25 frames a second, a key frame a second) pulled by the real
 * recorder; a client that has seen the channel come online (the online
 * notification, command 5) asks for live (command 100) to a UDP port of
 * its own, again and again, and each time the wait from sending the
 * request to the first RTP datagram at its port is timed. Next to it, in
 * the same run and alternating with it, a bare RTSP client of the same
 * camera: DESCRIBE -> first interleaved packet. The first request goes out
 * the moment the online notification arrives.
 *
 * Printed: both waits (median, 90th percentile, most), the ratio of the
 * medians, and the requests the recorder refused. Fails when one is
 * refused or gets no RTP, or a bare client gets no packet; the ratio is a
 * figure, not a check (the machine decides it).
 *
 *   bench_live [rounds (22)]     NVR_BENCH_SMOKE: 3 rounds
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_rtsp_player.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/e2e/nvr_camera_road.h"
#include "tests/media/media_udp.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

using benchrtsp::RtspPlayer;
using Clock = std::chrono::steady_clock;
constexpr uint32_t kWaitMs = 15000;
/* A packet at all, not a figure: on a loaded machine the camera's pipeline
 * can take over 3 s from the recorder's PLAY to its first packet, the
 * recorder's stream playing long before; the printed waits say how long. */
constexpr uint32_t kRtpWaitMs = kWaitMs;
const bool kSmoke = getenv("NVR_BENCH_SMOKE") != nullptr;
uint32_t g_u32Rounds = 22;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

/* Kernel receive time of the first datagram at a socket, on the steady
 * clock: the wait does not include the reader's own wake-up. */
bool FirstDatagram(int s32Fd, uint32_t u32WaitMs, Clock::time_point *ptAt)
{
    pollfd stPfd{s32Fd, POLLIN, 0};
    if (poll(&stPfd, 1, static_cast<int>(u32WaitMs)) != 1)
        return false;
    uint8_t au8[2048];
    int64_t s64KernelNs = 0;
    if (MdRecvStamped(s32Fd, au8, sizeof(au8), 0, &s64KernelNs, nullptr) < 12)
        return false;
    *ptAt = Clock::now();
    if (s64KernelNs != 0) {
        const int64_t s64NowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        *ptAt -= std::chrono::nanoseconds(std::max<int64_t>(s64NowNs - s64KernelNs, 0));
    }
    return true;
}

struct Stats {
    double dP50 = 0, dP90 = 0, dMax = 0;
};

Stats StatsOf(std::vector<double> vec)
{
    Stats st;
    if (vec.empty())
        return st;
    std::sort(vec.begin(), vec.end());
    st.dP50 = vec[vec.size() / 2];
    st.dP90 = vec[std::min(vec.size() - 1, vec.size() * 9 / 10)];
    st.dMax = vec.back();
    return st;
}

TEST(LiveBench, LiveStartNextToABareRtspClient)
{
    const uint32_t u32Rounds = kSmoke ? 3 : g_u32Rounds;
    uint16_t u16Port = 0;
    std::unique_ptr<TestRoot> pRoot = NvrBinaryRoot({"analog_channels=0", "digital_channels=4", "nics=1"}, &u16Port);
    ASSERT_NE(0, u16Port);
    /* a live camera: one pipeline for every client, as a camera has */
    auto pCam = std::make_unique<TestProcess>(
        std::vector<std::string>{TestBinary("tests/support/nvr_gst_rtsp_camera"), "--shared", "/cam",
                                 "( videotestsrc is-live=true pattern=ball ! video/x-raw,width=1280,height=720,"
                                 "framerate=25/1 ! openh264enc bitrate=2000000 gop-size=25 ! h264parse ! "
                                 "rtph264pay name=pay0 pt=96 config-interval=-1 mtu=1400 )"},
        pRoot->Dir());
    ASSERT_TRUE(pCam->WaitFor([&] { return pCam->Stdout().find("READY ") != std::string::npos; }, 30000))
        << pCam->Stderr();
    const uint16_t u16Cam = static_cast<uint16_t>(std::stoul(pCam->Stdout().substr(pCam->Stdout().find("READY ") + 6)));
    const std::string strCamUrl = "rtsp://127.0.0.1:" + std::to_string(u16Cam) + "/cam";
    {
        RtspPlayer stWarm; /* the shared pipeline runs from its first client on */
        ASSERT_TRUE(stWarm.Start(u16Cam, strCamUrl, nullptr, nullptr));
    }

    std::unique_ptr<TestProcess> pNvr;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*pRoot, {}, &pNvr));
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(u16Port));
    uint32_t u32Login = 0;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stClient, kWaitMs, &u32Login));
    VmpFrame stRsp;
    ASSERT_TRUE(stClient.Bind(u32Login, &stRsp));
    VMP_RES_CODE_S stCode{};
    ASSERT_NO_FATAL_FAILURE(NvrCameraAdd(stClient, u32Login, kWaitMs, 120, u16Cam, &stCode, 80, "127.0.0.1", false));
    /* the channel's online notification */
    bool bOnline = false;
    const auto tAdd = Clock::now();
    for (VmpFrame stNote; !bOnline && stClient.WaitNotify(5, &stNote, 30000);) {
        VMP_RES_CODE_S stWhich{};
        VMP_DEV_STATUS_S stStatus{};
        bOnline = stNote.IeAs(VMP_IE_RES_CODE, &stWhich) && stNote.IeAs(VMP_IE_DEV_STATUS, &stStatus) &&
                  stWhich.u8ChlID == stCode.u8ChlID && stStatus.u32Status == 100;
    }
    ASSERT_TRUE(bOnline) << "no online notification for the channel";
    printf("\nchannel %u online %.0f ms after its add\n", stCode.u8ChlID, Ms(Clock::now() - tAdd));

    std::vector<double> vecRec, vecBare;
    std::vector<uint16_t> vecRefused;
    for (uint32_t r = 0; r < u32Rounds; r++) {
        /* the recorder: command 100 -> first RTP at the client's port */
        uint16_t u16Recv = 0;
        const int s32Recv = MdUdpBound(&u16Recv);
        const int s32On = 1;
        setsockopt(s32Recv, SOL_SOCKET, SO_TIMESTAMPNS, &s32On, sizeof(s32On));
        VMP_MEDIA_ADDR_S stTo{};
        stTo.u8Kind = 1;
        stTo.u16Port = u16Recv;
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stTo.stAddr);
        const VmpRequest stReq = VmpRequest(VMP_MSG_MEDIA_START_LIVE, stClient.NextSeq())
                                     .Ie(VMP_IE_RES_CODE, stCode)
                                     .Ie(VMP_IE_MEDIA_ADDR, stTo)
                                     .Ie(502, VMP_U32_S{0})
                                     .Ie(VMP_IE_STREAM_INDEX, VMP_U32_S{1})
                                     .UserLog(u32Login);
        const auto t0 = Clock::now();
        ASSERT_TRUE(stClient.Call(stReq, &stRsp, kWaitMs));
        if (stRsp.stHead.u8Type != BP_MSG_TYPE_RSP_OK) {
            vecRefused.push_back(stRsp.stHead.u16Status);
        } else {
            Clock::time_point tFirst;
            EXPECT_TRUE(FirstDatagram(s32Recv, kRtpWaitMs, &tFirst)) << "no RTP after live start " << r;
            if (tFirst != Clock::time_point{})
                vecRec.push_back(Ms(tFirst - t0));
            VMP_U32_S stTask{};
            ASSERT_TRUE(stRsp.IeAs(VMP_IE_HANDLE, &stTask));
            VmpFrame stStop;
            EXPECT_TRUE(stClient.Call(
                VmpRequest(VMP_MSG_MEDIA_STOP_LIVE, stClient.NextSeq()).Ie(VMP_IE_HANDLE, stTask).UserLog(u32Login),
                &stStop, kWaitMs));
        }
        close(s32Recv);
        /* the bare client of the same camera */
        {
            RtspPlayer stBare;
            ASSERT_TRUE(stBare.Start(u16Cam, strCamUrl, nullptr, nullptr)) << stBare.Step() << " " << stBare.Status();
            ASSERT_TRUE(stBare.WaitFirstFrame(Clock::now() + std::chrono::milliseconds(kRtpWaitMs)));
            vecBare.push_back(Ms(stBare.FirstFrame() - stBare.DescribeSent()));
        }
        /* the next round starts somewhere else in the camera's frame time */
        std::this_thread::sleep_for(std::chrono::milliseconds(97 + 13 * (r % 3)));
    }

    const Stats stRec = StatsOf(vecRec), stBare = StatsOf(vecBare);
    printf("%-34s %8s %8s %8s %6s\n", "path", "p50 ms", "p90 ms", "max ms", "n");
    printf("%-34s %8.2f %8.2f %8.2f %6zu\n", "recorder: request -> first RTP", stRec.dP50, stRec.dP90, stRec.dMax,
           vecRec.size());
    printf("%-34s %8.2f %8.2f %8.2f %6zu\n", "bare: DESCRIBE -> first packet", stBare.dP50, stBare.dP90, stBare.dMax,
           vecBare.size());
    printf("recorder / bare, medians: %.2f; refused: %zu of %u", stBare.dP50 > 0 ? stRec.dP50 / stBare.dP50 : 0.0,
           vecRefused.size(), u32Rounds);
    for (uint16_t u16 : vecRefused)
        printf(" %u", u16);
    printf("\n");
    fflush(stdout);
    EXPECT_TRUE(vecRefused.empty()) << "live refused while the channel was online";
    EXPECT_EQ(vecRec.size(), u32Rounds - vecRefused.size());

    stClient.Close();
    pNvr.reset();
    pCam.reset();
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        g_u32Rounds = static_cast<uint32_t>(std::max(1, atoi(argv[1])));
    return RUN_ALL_TESTS();
}
