/*
 * The real binary's RTSP server as a strict client reads its live streams
 * and its refusals: a camera with a key frame every second online on
 * channel 1, one that never answers on channel 2, channels 3 and 4 empty.
 * A raw client over UDP and ffmpeg over UDP count the RTP sequence numbers
 * from the first packet after PLAY on (the raw client tells the numbers its
 * own socket dropped from numbers never sent); DESCRIBE of a stream or
 * channel that does not exist, and the snapshot address of such a channel,
 * are answered 404 without an error in the log. The camera and the binary
 * start once for every case. A second suite records a camera at real bit
 * rates (2.5 and 5 Mbit/s) and starts clients over UDP that keep their
 * default receive buffer, raw and ffmpeg, alone and beside another viewer.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/e2e/nvr_camera_road.h"
#include "tests/media/media_udp.h"
#include "tests/ons/ons_e2e_client.h"
#include "tests/support/rtsp_wire.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/fake_module.h"
#include "tests/support/vmp_client.h"

namespace {

constexpr uint32_t kWaitMs = 5000;
/* an add asks the camera first, which on a busy host answers seconds late */
constexpr uint32_t kAddWaitMs = 30000;
constexpr uint32_t kProtocol = 120;

struct RtspLiveEnv : NvrRecorderEnv {
    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(MakeRoot());
        /* 25 frames a second, a key frame every 25: what a client that
         * starts between two key frames would miss is a second */
        ASSERT_NO_FATAL_FAILURE(NvrCameraStart(*pRoot, "320x240", 25, &pCamera, &u16CamPort, 8, true));
        ASSERT_NO_FATAL_FAILURE(StartLoggedIn(kWaitMs));
        ASSERT_TRUE(OnsE2eServed(*pProc, pRoot->Dir(), u16Http, u16Onvif));
        VMP_RES_CODE_S stCode{};
        /* the camera's main stream only */
        ASSERT_NO_FATAL_FAILURE(
            NvrCameraAdd(stClient, u32LoginId, kAddWaitMs, kProtocol, u16CamPort, &stCode, 80, "127.0.0.1", false));
        ASSERT_EQ(1, stCode.u8ChlID);
        /* channel 2: a camera that never answers */
        ASSERT_NO_FATAL_FAILURE(
            NvrCameraAdd(stClient, u32LoginId, kAddWaitMs, kProtocol + 1, VmpClosedPort(), &stCode, 80, "127.0.0.1", false));
        ASSERT_EQ(2, stCode.u8ChlID);
        std::string strLast;
        bReady = WaitUntil(
            [&] {
                RtspWire stWire(u16Rtsp);
                std::vector<RtspWire::Item> vecBefore;
                strLast = stWire.Ask("DESCRIBE", Live(1, 0), "Accept: application/sdp\r\n", &vecBefore).strData;
                return strLast.find("H264/90000") != std::string::npos;
            },
            90000);
        ASSERT_TRUE(bReady) << strLast;
    }
    std::string Live(uint32_t u32Chl, uint32_t u32Stream) const
    {
        return "rtsp://127.0.0.1:" + std::to_string(u16Rtsp) + "/unicast/c" + std::to_string(u32Chl) + "/s" +
               std::to_string(u32Stream) + "/live";
    }
};

class RtspLiveBinary : public NvrSuite<RtspLiveEnv> {
public:
    using Env = RtspLiveEnv;

protected:
    /* The logs the request path writes to: the servers' ("ons" writes to
     * the camera-access log), "media"'s and the registry's. */
    static std::vector<std::string> Logs()
    {
        std::vector<std::string> vec;
        for (const char *psz : {"/var/log/core.log", "/var/log/oag.log", "/var/log/media.log"})
            vec.push_back(s_pEnv->pRoot->ReadFile(psz));
        return vec;
    }
    /* The error lines of the servers, "media" and the registry the logs
     * gained since vecFrom. */
    static std::string ErrorsSince(const std::vector<std::string> &vecFrom)
    {
        const std::vector<std::string> vecNow = Logs();
        std::string strOut;
        for (size_t i = 0; i < vecNow.size(); i++) {
            const size_t ulFrom = i < vecFrom.size() ? vecFrom[i].size() : 0;
            std::istringstream iss(vecNow[i].size() > ulFrom ? vecNow[i].substr(ulFrom) : "");
            for (std::string strLine; std::getline(iss, strLine);) {
                const bool bOurs = strLine.find("[ons_") != std::string::npos ||
                                   strLine.find("[media_") != std::string::npos ||
                                   strLine.find("[rm_") != std::string::npos;
                if (bOurs && strLine.find(" ERROR ") != std::string::npos)
                    strOut += strLine + "\n";
            }
        }
        return strOut;
    }
};

/* How often the recorder of stRoot opened its camera's stream sessions:
 * one more during a client's start means the camera's stream broke off
 * and came back meanwhile (on a busy host the camera may fall silent),
 * and the camera's numbers ran on without the recorder. */
size_t CameraSessions(const TestRoot &stRoot)
{
    const std::string strLog = stRoot.ReadFile("/var/log/oag.log");
    size_t ulCount = 0;
    for (size_t ulAt = strLog.find("create rtsp conn suc"); ulAt != std::string::npos;
         ulAt = strLog.find("create rtsp conn suc", ulAt + 1))
        ulCount++;
    return ulCount;
}

/* The host's time of day in nanoseconds, the clock of the kernel's
 * receive stamps. */
int64_t HostNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/* What a UDP client received from the first packet after PLAY on: each
 * packet's sequence number, when the kernel queued it, and how many its
 * socket had dropped by then (a full buffer drops what comes: a reader
 * that fell behind loses them, whatever the sender did). */
struct UdpRun {
    std::vector<uint16_t> vecSeq;
    std::vector<int64_t> vecNs;
    std::vector<uint32_t> vecDrops;
    uint32_t u32Keys = 0;       /* key frames begun */
    bool bFirstIsKey = false;
    double dFirstMs = 0;        /* from sending PLAY to the first packet's arrival */
    /* numbers never received */
    uint32_t Missing() const
    {
        uint32_t u32Missing = 0;
        for (size_t i = 1; i < vecSeq.size(); i++)
            u32Missing += static_cast<uint16_t>(vecSeq[i] - vecSeq[i - 1] - 1);
        return u32Missing;
    }
    /* of them, what the client's own socket dropped */
    uint32_t Dropped() const { return vecDrops.empty() ? 0 : vecDrops.back() - vecDrops.front(); }
    /* Where numbers are missing that the socket did not drop: numbers the
     * sender skipped (empty: none). */
    std::string SenderGaps() const
    {
        std::string str;
        for (size_t i = 1; i < vecSeq.size(); i++) {
            const uint16_t u16Missing = static_cast<uint16_t>(vecSeq[i] - vecSeq[i - 1] - 1);
            const uint32_t u32Dropped = vecDrops[i] - vecDrops[i - 1];
            if (u16Missing != u32Dropped)
                str += "packet " + std::to_string(i) + ": " + std::to_string(vecSeq[i - 1]) + " then " +
                       std::to_string(vecSeq[i]) + ", the socket dropped " + std::to_string(u32Dropped) + "\n";
        }
        return str;
    }
};

/* One live session over UDP by a raw client: DESCRIBE, SETUP of the video
 * track to its own port pair, PLAY, then the RTP packets until the
 * u32Keys-th key frame after the first packet has begun (or, with
 * u32MaxMs, that long after the first packet at most), and TEARDOWN.
 * s32RcvBuf: the receive buffer it asks for (0: the host's default, as
 * most clients keep). The recorder of stRoot tells its stream counters
 * when nothing comes. */
void PlayOverUdp(const TestRoot &stRoot, uint16_t u16Rtsp, const std::string &strUrl, UdpRun *pstRun, int s32RcvBuf,
                 uint32_t u32Keys, uint32_t u32MaxMs = 0)
{
    uint16_t u16Rtp = 0;
    const int s32Rtp = MdUdpBound(&u16Rtp);
    ASSERT_GE(s32Rtp, 0);
    ASSERT_EQ(0, u16Rtp % 2);
    if (s32RcvBuf != 0)
        (void)setsockopt(s32Rtp, SOL_SOCKET, SO_RCVBUF, &s32RcvBuf, sizeof(s32RcvBuf));
    const int s32On = 1;
    ASSERT_EQ(0, setsockopt(s32Rtp, SOL_SOCKET, SO_RXQ_OVFL, &s32On, sizeof(s32On)));
    ASSERT_EQ(0, setsockopt(s32Rtp, SOL_SOCKET, SO_TIMESTAMPNS, &s32On, sizeof(s32On)));
    RtspWire stWire(u16Rtsp);
    std::vector<RtspWire::Item> vecBefore;
    RtspWire::Item st = stWire.Ask("DESCRIBE", strUrl, "Accept: application/sdp\r\n", &vecBefore);
    ASSERT_EQ(200, st.s32Status) << st.strData;
    ASSERT_NE(std::string::npos, st.strData.find("a=control:video")) << st.strData;
    st = stWire.Ask("SETUP", strUrl + "/video",
                    "Transport: RTP/AVP;unicast;client_port=" + std::to_string(u16Rtp) + "-" +
                        std::to_string(u16Rtp + 1) + "\r\n",
                    &vecBefore);
    ASSERT_EQ(200, st.s32Status) << st.strData;
    const std::string strSession = st.Header("Session").substr(0, st.Header("Session").find(';'));
    const int64_t s64PlayNs = HostNs();
    st = stWire.Ask("PLAY", strUrl, "Session: " + strSession + "\r\nRange: npt=0.000-\r\n", &vecBefore);
    ASSERT_EQ(200, st.s32Status) << st.strData;
    uint8_t au8[2048];
    uint32_t u32KeyTs = 0;
    std::chrono::steady_clock::time_point tFirst;
    while (pstRun->u32Keys < u32Keys &&
           (u32MaxMs == 0 || pstRun->vecSeq.empty() ||
            std::chrono::steady_clock::now() - tFirst < std::chrono::milliseconds(u32MaxMs))) {
        /* a start with nobody watching waits for the camera's next key
         * frame, which a loaded host's camera may send seconds late */
        pollfd stPfd{s32Rtp, POLLIN, 0};
        if (poll(&stPfd, 1, 30000) != 1) {
            const std::string strNow = NvrBinaryMt(stRoot, "oag_ctrl sdstreams", kWaitMs);
            std::this_thread::sleep_for(std::chrono::seconds(1)); /* (a failure's report: what moves) */
            FAIL() << "nothing for 30 s after " << pstRun->vecSeq.size() << " packets; the recorder's streams:" << strNow
                   << "a second later:" << NvrBinaryMt(stRoot, "oag_ctrl sdstreams", kWaitMs);
        }
        int64_t s64Ns = 0;
        uint32_t u32Drops = pstRun->vecDrops.empty() ? 0 : pstRun->vecDrops.back();
        const ssize_t lLen = MdRecvStamped(s32Rtp, au8, sizeof(au8), 0, &s64Ns, &u32Drops);
        ASSERT_GE(lLen, 14);
        const RtspWire::Rtp stRtp = RtspWire::RtpOf(std::string(reinterpret_cast<char *>(au8), static_cast<size_t>(lLen)));
        if (pstRun->vecSeq.empty()) {
            /* (a full socket drops what comes, never what it holds: the
             * first packet received is the first sent) */
            pstRun->bFirstIsKey = stRtp.bKey;
            tFirst = std::chrono::steady_clock::now();
            pstRun->dFirstMs = static_cast<double>(s64Ns - s64PlayNs) / 1e6;
        }
        /* one count a key frame, whatever its packets */
        if (stRtp.bKey && (pstRun->u32Keys == 0 || stRtp.u32Ts != u32KeyTs))
            pstRun->u32Keys++;
        if (stRtp.bKey)
            u32KeyTs = stRtp.u32Ts;
        pstRun->vecSeq.push_back(stRtp.u16Seq);
        pstRun->vecNs.push_back(s64Ns);
        pstRun->vecDrops.push_back(u32Drops);
    }
    st = stWire.Ask("TEARDOWN", strUrl, "Session: " + strSession + "\r\n", &vecBefore);
    EXPECT_EQ(200, st.s32Status) << st.strData;
    close(s32Rtp);
}

/* A live start over UDP loses nothing: from the first packet after PLAY
 * (the key frame the picture starts from) the recorder sends the sequence
 * numbers on without a gap, on every start (what the client's own socket
 * dropped on a busy host is told apart and counted). */
TEST_F(RtspLiveBinary, UdpLiveRunsWithoutAGapFromItsFirstPacket)
{
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE("start " + std::to_string(i + 1));
        UdpRun stRun;
        const size_t ulSessions = CameraSessions(*s_pEnv->pRoot);
        /* room for a slow reader under load */
        ASSERT_NO_FATAL_FAILURE(PlayOverUdp(*s_pEnv->pRoot, s_pEnv->u16Rtsp, s_pEnv->Live(1, 0), &stRun, 1 << 20, 3));
        EXPECT_TRUE(stRun.bFirstIsKey);
        if (CameraSessions(*s_pEnv->pRoot) == ulSessions)
            EXPECT_EQ("", stRun.SenderGaps()) << stRun.Missing() << " packets missing in " << stRun.vecSeq.size();
        else
            printf("UDP live start %d: the camera's stream came back meanwhile\n%s", i + 1, stRun.SenderGaps().c_str());
        printf("UDP live start %d: %zu packets, %u missing, %u of them dropped by its socket\n", i + 1,
               stRun.vecSeq.size(), stRun.Missing(), stRun.Dropped());
    }
}

/* ffmpeg's RTSP client over UDP reports each sequence gap it finds as
 * missed packets; over three seconds of the stream it reports none. */
TEST_F(RtspLiveBinary, FfmpegOverUdpMissesNoPacket)
{
    const std::string strUrl = "rtsp://admin:123456@127.0.0.1:" + std::to_string(s_pEnv->u16Rtsp) + "/unicast/c1/s0/live";
    TestProcess stFf({TestWhich("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "warning", "-rtsp_transport", "udp",
                      "-i", strUrl, "-t", "3", "-c", "copy", "-f", "null", "-"},
                     s_pEnv->pRoot->Dir());
    int s32Code = -1;
    ASSERT_TRUE(stFf.Wait(60000, &s32Code));
    EXPECT_EQ(0, s32Code) << stFf.Stderr();
    EXPECT_EQ(std::string::npos, stFf.Stderr().find("missed")) << stFf.Stderr();
}

/* Live starts over UDP at a camera's real rates, with clients that keep
 * their socket's default receive buffer (about 90 full packets on a stock
 * host): a recorder of its own records channel 1 from a camera whose main
 * stream runs at about 2.5 Mbit/s with a key frame every 2 s and whose sub
 * stream at about 5 Mbit/s with one every 4 s (a test picture under
 * noise, so that it does not compress away; elementary streams made once
 * for the suite, played in a loop). */
class RtspLiveRateBinary : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pRoot = NvrBinaryRoot({"analog_channels=0", "digital_channels=1", "nics=1"}, &s_u16Sdk);
        ASSERT_NE(0, s_u16Sdk);
        uint16_t u16Http = 0, u16Onvif = 0;
        ASSERT_NO_FATAL_FAILURE(NvrBinaryServicePorts(*s_pRoot, s_u16Sdk, &u16Http, &s_u16Rtsp, &u16Onvif));
        std::vector<std::string> vecLaunch;
        for (const auto &[strName, strRate, u32Gop, u32Sec] :
             {std::tuple<std::string, std::string, uint32_t, uint32_t>{"main", "2500k", 50, 4}, {"sub", "5000k", 100, 8}}) {
            const std::string strClip = s_pRoot->Dir() + "/" + strName + ".h264";
            TestProcess stMake({TestWhich("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                                "-i", "testsrc2=size=640x360:rate=25", "-t", std::to_string(u32Sec), "-vf",
                                "noise=alls=30:allf=t+u", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
                                "-g", std::to_string(u32Gop), "-bf", "0", "-b:v", strRate, "-minrate", strRate,
                                "-maxrate", strRate, "-bufsize", strRate, "-x264-params", "nal-hrd=cbr", "-bsf:v",
                                "h264_mp4toannexb", "-f", "h264", strClip},
                               s_pRoot->Dir());
            int s32Code = -1;
            ASSERT_TRUE(stMake.Wait(120000, &s32Code));
            ASSERT_EQ(0, s32Code) << stMake.Stderr();
            vecLaunch.push_back(strName == "main" ? "/cam" : "/hi");
            vecLaunch.push_back("( multifilesrc location=" + strClip +
                                " loop=true caps=\"video/x-h264,stream-format=byte-stream,framerate=25/1\""
                                " ! h264parse ! identity name=stamp ! rtph264pay name=pay0 pt=96 config-interval=-1 )");
        }
        std::vector<std::string> vecCam = {TestBinary("tests/support/nvr_gst_rtsp_camera"), "--shared"};
        vecCam.insert(vecCam.end(), vecLaunch.begin(), vecLaunch.end());
        s_pCamera = std::make_unique<TestProcess>(vecCam, s_pRoot->Dir());
        ASSERT_TRUE(s_pCamera->WaitFor([] { return s_pCamera->Stdout().find("READY ") != std::string::npos; }, 30000))
            << s_pCamera->Stderr();
        const std::string strOut = s_pCamera->Stdout();
        const uint16_t u16CamPort = static_cast<uint16_t>(std::stoul(strOut.substr(strOut.find("READY ") + 6)));
        ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*s_pRoot, {}, &s_pProc));
        ASSERT_TRUE(OnsE2eServed(*s_pProc, s_pRoot->Dir(), u16Http, u16Onvif));
        ASSERT_TRUE(s_stClient.Connect(s_u16Sdk));
        uint32_t u32LoginId = 0;
        ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(s_stClient, kWaitMs, &u32LoginId));
        VMP_RES_CODE_S stCode{};
        ASSERT_NO_FATAL_FAILURE(
            NvrCameraAdd(s_stClient, u32LoginId, kAddWaitMs, kProtocol, u16CamPort, &stCode, 80, "127.0.0.1", true, "hi"));
        ASSERT_EQ(1, stCode.u8ChlID);
        for (uint32_t u32Stream : {0u, 1u}) {
            std::string strLast;
            s_bReady = WaitUntil(
                [&] {
                    RtspWire stWire(s_u16Rtsp);
                    std::vector<RtspWire::Item> vecBefore;
                    strLast = stWire.Ask("DESCRIBE", Live(u32Stream), "Accept: application/sdp\r\n", &vecBefore).strData;
                    return strLast.find("H264/90000") != std::string::npos;
                },
                90000);
            ASSERT_TRUE(s_bReady) << strLast;
        }
    }
    static void TearDownTestSuite()
    {
        s_pProc.reset();
        s_pCamera.reset();
        s_pRoot.reset();
    }
    void SetUp() override
    {
        if (!s_bReady)
            GTEST_SKIP() << "the recorder or its camera did not start";
    }
    static std::string Live(uint32_t u32Stream)
    {
        return "rtsp://127.0.0.1:" + std::to_string(s_u16Rtsp) + "/unicast/c1/s" + std::to_string(u32Stream) + "/live";
    }
    /* ffmpeg's RTSP client over UDP copying the stream to nothing for at
     * most u32Sec; it reports each sequence gap it finds as missed
     * packets. Its progress in *pstrProgress. */
    static std::unique_ptr<TestProcess> Ffmpeg(uint32_t u32Stream, uint32_t u32Sec, std::string *pstrProgress)
    {
        static uint32_t s_u32Run = 0;
        *pstrProgress = s_pRoot->Dir() + "/ffmpeg" + std::to_string(++s_u32Run) + ".progress";
        const std::string strUrl = "rtsp://admin:123456@127.0.0.1:" + std::to_string(s_u16Rtsp) + "/unicast/c1/s" +
                                   std::to_string(u32Stream) + "/live";
        return std::make_unique<TestProcess>(
            std::vector<std::string>{TestWhich("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "warning", "-progress",
                                     *pstrProgress, "-stats_period", "0.2", "-rtsp_transport", "udp", "-i", strUrl, "-t",
                                     std::to_string(u32Sec), "-c", "copy", "-f", "null", "-"},
            s_pRoot->Dir());
    }
    /* ffmpeg's reports of missed packets, one line each (none: empty). */
    static std::string Missed(const std::string &strErr)
    {
        std::istringstream iss(strErr);
        std::string strOut;
        for (std::string strLine; std::getline(iss, strLine);)
            if (strLine.find("missed") != std::string::npos)
                strOut += strLine + "\n";
        return strOut;
    }
    static std::unique_ptr<TestRoot> s_pRoot;
    static std::unique_ptr<TestProcess> s_pCamera;
    static std::unique_ptr<TestProcess> s_pProc;
    static VmpClient s_stClient;
    static uint16_t s_u16Sdk;
    static uint16_t s_u16Rtsp;
    static bool s_bReady;
};
std::unique_ptr<TestRoot> RtspLiveRateBinary::s_pRoot;
std::unique_ptr<TestProcess> RtspLiveRateBinary::s_pCamera;
std::unique_ptr<TestProcess> RtspLiveRateBinary::s_pProc;
VmpClient RtspLiveRateBinary::s_stClient;
uint16_t RtspLiveRateBinary::s_u16Sdk = 0;
uint16_t RtspLiveRateBinary::s_u16Rtsp = 0;
bool RtspLiveRateBinary::s_bReady = false;

/* Every start of a raw client that keeps its default receive buffer gets
 * its first packet at once, a key frame's, and the recorder sends every
 * sequence number from there on: a start with nobody else watching (the
 * key frame the recorder keeps, then the next one and on, numbered to
 * follow on; or the group, while the session before is still let go), and
 * a start while another viewer watches the stream (the group of pictures
 * so far, paced, then live; for a second and a half, past its catch-up).
 * ffmpeg, the first to watch the 2.5 Mbit/s stream, and one more that
 * starts while it does, play it through. What a reader on a busy host
 * loses when its socket's buffer fills is its own (the raw client's socket
 * counts what it dropped, and its numbers missing elsewhere would be the
 * recorder's): those losses are figures, printed, as are ffmpeg's reports
 * of missed packets, not checks; so are the numbers of a camera whose
 * stream broke off and came back during a start (its own numbers ran on
 * meanwhile).
 * NVR_LIVE_RATE_STARTS=N makes it N starts of each kind, ffmpeg's joining
 * ones too (a measurement, not CI's run). */
TEST_F(RtspLiveRateBinary, UdpStartsAtDefaultBufferAreSentWithoutAGap)
{
    /* starts alone wait for the next key frame (up to a group): fewer of
     * the long groups */
    const struct {
        uint32_t u32Stream;
        const char *pszWhat;
        int s32Alone;
        int s32Watched;
    } astCases[] = {{0, "2.5 Mbit/s, 2 s groups", 3, 3}, {1, "5 Mbit/s, 4 s groups", 1, 2}};
    const int s32More = getenv("NVR_LIVE_RATE_STARTS") != nullptr ? atoi(getenv("NVR_LIVE_RATE_STARTS")) : 0;
    for (const auto &stCase : astCases) {
        for (const bool bWatched : {false, true}) {
            SCOPED_TRACE(std::string(stCase.pszWhat) + (bWatched ? ", watched" : ", alone"));
            std::string strProgress;
            std::unique_ptr<TestProcess> pWatch;
            /* the higher rate's viewer in CI's run: a session whose socket
             * nobody reads (what it loses is its own); ffmpeg watching
             * 5 Mbit/s for ten seconds beside a loaded CI's other tests
             * would measure the host's scheduling */
            std::unique_ptr<RtspWire> pSilent;
            std::string strSilent;
            int s32Silent = -1;
            if (bWatched && stCase.u32Stream != 0 && s32More == 0) {
                uint16_t u16Port = 0;
                s32Silent = MdUdpBound(&u16Port);
                pSilent = std::make_unique<RtspWire>(s_u16Rtsp);
                std::vector<RtspWire::Item> vecBefore;
                const std::string strUrl = Live(stCase.u32Stream);
                RtspWire::Item st = pSilent->Ask("DESCRIBE", strUrl, "Accept: application/sdp\r\n", &vecBefore);
                ASSERT_EQ(200, st.s32Status) << st.strData;
                st = pSilent->Ask("SETUP", strUrl + "/video",
                                                 "Transport: RTP/AVP;unicast;client_port=" + std::to_string(u16Port) +
                                                     "-" + std::to_string(u16Port + 1) + "\r\n",
                                                 &vecBefore);
                ASSERT_EQ(200, st.s32Status) << st.strData;
                strSilent = st.Header("Session").substr(0, st.Header("Session").find(';'));
                st = pSilent->Ask("PLAY", strUrl, "Session: " + strSilent + "\r\n", &vecBefore);
                ASSERT_EQ(200, st.s32Status) << st.strData;
                pollfd stPfd{s32Silent, POLLIN, 0};
                ASSERT_EQ(1, poll(&stPfd, 1, 10000)) << "the silent viewer got nothing";
            } else if (bWatched) {
                pWatch = Ffmpeg(stCase.u32Stream, 30, &strProgress);
                /* playing once it wrote a frame */
                ASSERT_TRUE(pWatch->WaitFor(
                    [&] {
                        std::ifstream ifs(strProgress);
                        const std::string str((std::istreambuf_iterator<char>(ifs)), std::istreambuf_iterator<char>());
                        const size_t ulAt = str.rfind("frame=");
                        return ulAt != std::string::npos && strtoul(str.c_str() + ulAt + 6, nullptr, 10) > 0;
                    },
                    60000))
                    << pWatch->Stderr();
            }
            for (int i = 0; i < std::max(bWatched ? stCase.s32Watched : stCase.s32Alone, s32More); i++) {
                UdpRun stRun;
                const size_t ulSessions = CameraSessions(*s_pRoot);
                ASSERT_NO_FATAL_FAILURE(PlayOverUdp(*s_pRoot, s_u16Rtsp, Live(stCase.u32Stream), &stRun, 0, 2, bWatched ? 1500 : 0));
                const bool bCameraBack = CameraSessions(*s_pRoot) != ulSessions;
                printf("UDP start (%s, %s) %d: first packet after %.1f ms, %zu packets, %u missing, %u of them dropped "
                       "by its socket\n",
                       stCase.pszWhat, bWatched ? "watched" : "alone", i + 1, stRun.dFirstMs, stRun.vecSeq.size(),
                       stRun.Missing(), stRun.Dropped());
                EXPECT_TRUE(stRun.bFirstIsKey) << i;
                EXPECT_LT(stRun.dFirstMs, 1000) << i;
                if (!bCameraBack)
                    EXPECT_EQ("", stRun.SenderGaps()) << i << ": " << stRun.Missing() << " packets missing in "
                                                       << stRun.vecSeq.size();
                else
                    printf("  the camera's stream came back meanwhile: what it sent then never reached the recorder\n%s",
                           stRun.SenderGaps().c_str());
            }
            for (int i = 0; bWatched && i < std::max(stCase.u32Stream == 0 ? 1 : 0, s32More); i++) {
                std::string strJoin;
                const std::unique_ptr<TestProcess> pJoin = Ffmpeg(stCase.u32Stream, 2, &strJoin);
                int s32Code = -1;
                ASSERT_TRUE(pJoin->Wait(60000, &s32Code));
                EXPECT_EQ(0, s32Code) << pJoin->Stderr();
                printf("ffmpeg joining (%s) %d: %s\n", stCase.pszWhat, i + 1,
                       Missed(pJoin->Stderr()).empty() ? "missed none" : Missed(pJoin->Stderr()).c_str());
            }
            if (pSilent) {
                std::vector<RtspWire::Item> vecBefore;
                EXPECT_EQ(200, pSilent->Ask("TEARDOWN", Live(stCase.u32Stream), "Session: " + strSilent + "\r\n", &vecBefore)
                                   .s32Status);
                close(s32Silent);
            }
            if (pWatch) {
                kill(pWatch->Pid(), SIGINT);
                int s32Code = -1;
                ASSERT_TRUE(pWatch->Wait(60000, &s32Code));
                printf("ffmpeg watching (%s): %s\n", stCase.pszWhat,
                       Missed(pWatch->Stderr()).empty() ? "missed none" : Missed(pWatch->Stderr()).c_str());
            }
        }
    }
}

/* DESCRIBE of a live address that names no stream of the recorder is
 * answered 404 Not Found, not 500, and logs no error: a stream the
 * channel's camera does not have, a channel without a camera, a channel
 * beyond the recorder's, and numbers beyond what any address names. */
TEST_F(RtspLiveBinary, DescribeOfNoStreamIsNotFound)
{
    struct {
        uint32_t u32Chl;
        uint32_t u32Stream;
        int s32Status;
    } const astCases[] = {
        {1, 0, 200},   /* the camera's main stream */
        {1, 1, 404},   /* the camera has no sub stream */
        {1, 2, 404},   /* nor a third */
        {3, 0, 404},   /* no camera on channel 3 */
        {4, 1, 404},   /* nor on channel 4 */
        {5, 0, 404},   /* the recorder has four channels */
        {99, 0, 404},
        {256, 0, 404}, /* beyond any channel number */
        {1, 3, 404},   /* beyond any stream index */
        {1, 9, 404},
    };
    for (const auto &stCase : astCases) {
        const std::string strUrl = s_pEnv->Live(stCase.u32Chl, stCase.u32Stream);
        SCOPED_TRACE(strUrl);
        const std::vector<std::string> vecLog = Logs();
        RtspWire stWire(s_pEnv->u16Rtsp);
        std::vector<RtspWire::Item> vecBefore;
        const RtspWire::Item st = stWire.Ask("DESCRIBE", strUrl, "Accept: application/sdp\r\n", &vecBefore);
        EXPECT_EQ(stCase.s32Status, st.s32Status) << st.strData;
        if (stCase.s32Status == 404) {
            /* and a SETUP without a DESCRIBE alike */
            const RtspWire::Item stSetup = stWire.Ask("SETUP", strUrl + "/video",
                                                      "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n", &vecBefore);
            EXPECT_EQ(404, stSetup.s32Status) << stSetup.strData;
            EXPECT_EQ("", ErrorsSince(vecLog));
        }
    }
}

/* The snapshot address of a channel without a camera, of one beyond the
 * recorder's and of a stream beyond any is answered 404 without an error
 * in the log; the channel whose camera is offline keeps its 503, the
 * online one gives its picture. curl logs in with Digest as its users do. */
TEST_F(RtspLiveBinary, SnapshotOfNoChannelIsNotFound)
{
    struct {
        const char *pszUrl; /* channel (3 digits), stream (2) */
        int s32Status;
    } const astCases[] = {
        {"00100", 200}, {"00200", 503}, {"00300", 404}, {"00400", 404},
        {"00500", 404}, {"09900", 404}, {"00103", 404}, {"00199", 404},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszUrl);
        const std::string strUrl = "http://127.0.0.1:" + std::to_string(s_pEnv->u16Http) +
                                   "/cgi-bin/main-cgi?json=%7B%22cmd%22:827,%22url%22:%22" + stCase.pszUrl + "%22%7D";
        const std::vector<std::string> vecLog = Logs();
        TestProcess stCurl({TestWhich("curl"), "-s", "--digest", "-u", "admin:123456", "-o", "/dev/null", "-w",
                            "%{http_code}", strUrl},
                           s_pEnv->pRoot->Dir());
        int s32Code = -1;
        ASSERT_TRUE(stCurl.Wait(30000, &s32Code));
        EXPECT_EQ(0, s32Code) << stCurl.Stderr();
        EXPECT_EQ(std::to_string(stCase.s32Status), stCurl.Stdout());
        if (stCase.s32Status == 404) {
            EXPECT_EQ("", ErrorsSince(vecLog));
        }
    }
}

} // namespace
