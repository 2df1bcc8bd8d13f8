/*
 * Hostile peers against the real binary.
 *
 * Cameras. A camera (the Python peer
 * tests/support/hostile_rtsp_camera.py on 127.0.0.2) that turns hostile
 * after PLAY, either (a) flooding refused requests without reading the
 * answers or (b) sending one unit that never ends as interleaved RTP, must
 * not stall the RTSP manager nor grow the recorder: a well-behaved camera
 * (the gst-rtsp-server test camera, started once for the suite) added
 * while it goes on plays within 2 s of its client's start (beyond the
 * camera's own time over its answers) and records, and
 * the recorder's resident size stays bounded.
 *
 * Clients. One address that holds as many of the RTSP server's connections
 * as it can, reopening each one closed, must not keep another client's
 * live view from starting within 2 s, nor grow the recorder.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/drv/drv_rtp_depack.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/e2e/nvr_camera_road.h"
#include "tests/stor/stor_binary.h"
#include "tests/support/fake_module.h"
#include "tests/support/rtsp_wire.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

constexpr uint32_t kWaitMs = 5000;
constexpr uint32_t kGoodProtocol = 120;
constexpr uint32_t kHostileProtocol = 121;
constexpr const char *kHostileAddr = "127.0.0.2";
/* What the recorder may grow by while a camera is hostile: the bounds of
 * its queues and of one unit (8 MiB) with room for the allocator. */
constexpr uint64_t kRssGrowthMaxKb = 64 * 1024;

std::string Tail(const std::string &str) { return str.size() > 6000 ? str.substr(str.size() - 6000) : str; }

uint64_t VmRssKb(pid_t pid)
{
    std::ifstream ifs("/proc/" + std::to_string(pid) + "/status");
    std::string strLine;
    while (std::getline(ifs, strLine))
        if (strLine.rfind("VmRSS:", 0) == 0)
            return std::stoull(strLine.substr(6));
    return 0;
}

/* One line of "rtspclient": a client of the recorder. */
class RtspHostileBinary : public ::testing::Test {
protected:
    /* The well-behaved camera and its clip, once for the suite. */
    static void SetUpTestSuite()
    {
        s_pCamRoot = std::make_unique<TestRoot>(std::vector<std::string>{});
        NvrCameraStart(*s_pCamRoot, "320x240", 25, &s_pCamera, &s_u16CamPort, 30);
    }
    static void TearDownTestSuite()
    {
        s_pCamera.reset();
        s_pCamRoot.reset();
    }
    void SetUp() override
    {
        ASSERT_NE(nullptr, s_pCamera) << "the test camera did not start";
        m_pRoot = NvrBinaryRtspRoot(
            {"analog_channels=0", "digital_channels=4", "nics=1", "disks=1", "disk0.size_mb=256"}, &m_u16Port, &m_u16Rtsp);
        ASSERT_NE(0, m_u16Rtsp);
        /* The sanitizer's quarantine keeps freed memory resident (256 MB by
         * default): kept small, the resident size shows what the recorder
         * holds. */
        const char *pszAsan = getenv("ASAN_OPTIONS");
        const std::string strAsan = std::string("ASAN_OPTIONS=") + (pszAsan != nullptr ? pszAsan : "") +
                                    (pszAsan != nullptr && *pszAsan != '\0' ? ":" : "") + "quarantine_size_mb=8";
        ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*m_pRoot, {strAsan}, &m_pProc));
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(m_stClient, kWaitMs, &m_u32LoginId));
    }
    void TearDown() override
    {
        m_stClient.Close();
        m_pProc.reset();
        m_pHostile.reset();
        m_pRoot.reset();
    }
    std::string Mt(const std::string &strCmd) { return NvrBinaryMt(*m_pRoot, strCmd, kWaitMs); }
    VmpFrame Ask(VmpRequest stReq)
    {
        VmpFrame stRsp;
        EXPECT_TRUE(m_stClient.Call(stReq.UserLog(m_u32LoginId), &stRsp, kWaitMs));
        return stRsp;
    }
    /* The hostile camera, added on its own address with its main stream
     * only (one connection of it at a time); call under
     * ASSERT_NO_FATAL_FAILURE. */
    void AddHostile(const std::vector<std::string> &vecMode)
    {
        std::vector<std::string> vecArgv = {TestWhich("python3"),
                                            TestSourceDir() + "/tests/support/hostile_rtsp_camera.py", "--address",
                                            kHostileAddr};
        vecArgv.insert(vecArgv.end(), vecMode.begin(), vecMode.end());
        m_pHostile = std::make_unique<TestProcess>(vecArgv, m_pRoot->Dir());
        ASSERT_TRUE(m_pHostile->WaitFor([&] { return m_pHostile->Stdout().find("READY ") != std::string::npos; }, 30000))
            << m_pHostile->Stderr();
        const std::string strOut = m_pHostile->Stdout();
        const uint16_t u16Port = static_cast<uint16_t>(std::stoul(strOut.substr(strOut.find("READY ") + 6)));
        ASSERT_NO_FATAL_FAILURE(
            NvrCameraAdd(m_stClient, m_u32LoginId, kWaitMs, kHostileProtocol, u16Port, &m_stHostile, 80, kHostileAddr,
                         false));
    }
    /* The camera side's log. */
    std::string OagLog() const
    {
        std::ifstream ifs(m_pRoot->Dir() + "/var/log/oag.log");
        std::stringstream ss;
        ss << ifs.rdbuf();
        return ss.str();
    }
    bool HostileSays(const std::string &strText) const
    {
        return m_pHostile->Stdout().find(strText) != std::string::npos;
    }
    static size_t CountOf(const std::string &strText, const std::string &strWord)
    {
        size_t ulNum = 0;
        for (size_t ul = 0; (ul = strText.find(strWord, ul)) != std::string::npos; ul++)
            ulNum++;
        return ulNum;
    }
    /* The store has set the channel's stream up ("bSetup" of "stor status"). */
    bool StoreSetUp(const std::string &strChl)
    {
        std::istringstream iss(Mt("stor status " + strChl));
        std::string strLine;
        while (std::getline(iss, strLine)) {
            std::istringstream issLine(strLine);
            std::vector<std::string> vec;
            for (std::string str; issLine >> str;)
                vec.push_back(str);
            /* ChlValid DevType ChanelID (n)Section bManualStor bEnable bSetup RecvType StreamIndex */
            if (vec.size() == 9 && vec[3].rfind('(', 0) == 0)
                return vec[6] == "1";
        }
        return false;
    }
    /* The channel's recording summary says it records normally. */
    bool Recording(uint8_t u8Chl) { return StorBinRecording(m_stClient, m_u32LoginId, u8Chl); }
    /* Adds the well-behaved camera while the hostile one goes on: every
     * client of it plays within 2 s of its start, beyond the time the camera
     * took over its answers, and its channel records.
     * The time from the add to the last PLAY answer in *pu64AddToPlayMs.
     * Call under ASSERT_NO_FATAL_FAILURE. */
    void AddGoodCameraAndRecord(uint64_t *pu64AddToPlayMs)
    {
        const auto tpAdd = std::chrono::steady_clock::now();
        const size_t ulCamOut = s_pCamera->Stdout().size();
        VMP_RES_CODE_S stGood{};
        ASSERT_NO_FATAL_FAILURE(NvrCameraAdd(m_stClient, m_u32LoginId, kWaitMs, kGoodProtocol, s_u16CamPort, &stGood));
        std::vector<NvrRtspClient> vecGood;
        auto Played = [&] {
            vecGood.clear();
            for (const NvrRtspClient &st : NvrRtspClients(Mt("oag_ctrl rtspclient")))
                if (st.strAddr == "127.0.0.1" && st.u32Port == s_u16CamPort)
                    vecGood.push_back(st);
            if (vecGood.empty())
                return false;
            for (const NvrRtspClient &st : vecGood)
                if (st.u32State != 4 || st.u64PlayMs == 0)
                    return false;
            return true;
        };
        ASSERT_TRUE(WaitUntil(Played, 30000)) << Mt("oag_ctrl rtspclient") << Tail(OagLog());
        *pu64AddToPlayMs = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tpAdd).count());
        /* the recorder's part: a loaded machine's camera may be slow itself
         * (it prepares its media for each DESCRIBE); the answers of both
         * clients count, an upper bound of either one's wait */
        const uint64_t u64CamMs = NvrCameraAnswerMs(*s_pCamera, ulCamOut);
        for (const NvrRtspClient &st : vecGood) {
            EXPECT_LE(st.u64PlayMs, 2000u + u64CamMs)
                << "from the client's start to its PLAY answer; the camera took " << u64CamMs << " ms";
            RecordProperty("good_client_play_ms", std::to_string(st.u64PlayMs));
            printf("[ good camera ] client start to PLAY answer: %llu ms (the camera's answers: %llu ms)\n",
                   static_cast<unsigned long long>(st.u64PlayMs), static_cast<unsigned long long>(u64CamMs));
        }
        const std::string strChl = std::to_string(stGood.u8ChlID);
        EXPECT_NE(std::string::npos, Mt("stor plan " + strChl + " 0 1").find(": 0"));
        ASSERT_TRUE(WaitUntil([&] { return Recording(stGood.u8ChlID); }, 30000))
            << Mt("stor status " + strChl) << Tail(m_pProc->Stdout());
    }
    /* u64AddToPlayMs 0: no camera was added meanwhile */
    void ReportRss(const char *pszCase, uint64_t u64BeforeKb, uint64_t u64PeakKb, uint64_t u64AddToPlayMs)
    {
        printf("[ %s ] VmRSS before %llu kB, peak %llu kB (+%lld kB)", pszCase,
               static_cast<unsigned long long>(u64BeforeKb), static_cast<unsigned long long>(u64PeakKb),
               static_cast<long long>(u64PeakKb) - static_cast<long long>(u64BeforeKb));
        if (u64AddToPlayMs != 0)
            printf("; good camera added to playing in %llu ms", static_cast<unsigned long long>(u64AddToPlayMs));
        printf("\n");
        RecordProperty("rss_before_kb", std::to_string(u64BeforeKb));
        RecordProperty("rss_peak_kb", std::to_string(u64PeakKb));
        if (u64AddToPlayMs != 0)
            RecordProperty("add_to_play_ms", std::to_string(u64AddToPlayMs));
    }

    static std::unique_ptr<TestRoot> s_pCamRoot;
    static std::unique_ptr<TestProcess> s_pCamera;
    static uint16_t s_u16CamPort;

    std::unique_ptr<TestRoot> m_pRoot;
    std::unique_ptr<TestProcess> m_pProc;
    std::unique_ptr<TestProcess> m_pHostile;
    VmpClient m_stClient;
    uint16_t m_u16Port = 0;
    uint16_t m_u16Rtsp = 0; /* the recorder's RTSP server */
    uint32_t m_u32LoginId = 0;
    VMP_RES_CODE_S m_stHostile{};
};

std::unique_ptr<TestRoot> RtspHostileBinary::s_pCamRoot;
std::unique_ptr<TestProcess> RtspHostileBinary::s_pCamera;
uint16_t RtspHostileBinary::s_u16CamPort = 0;

/* (a) After PLAY the camera sends 200 000 "BOGUS" requests and reads none
 * of the answers: the recorder drops the connection instead of waiting on
 * its socket, and the camera added meanwhile plays and records. The
 * dropped camera comes back as after any drop (the driver's silence
 * notice ends its stream, the stream is set up again) and is dropped
 * again. */
TEST_F(RtspHostileBinary, FloodOfRefusedRequestsStallsNoOtherCamera)
{
    auto Drops = [&] {
        const std::string strLog = OagLog();
        return CountOf(strLog, "too many refused requests of the camera") +
               CountOf(strLog, "comes faster than it is handled");
    };
    ASSERT_NO_FATAL_FAILURE(AddHostile({"--mode", "flood", "--count", "200000"}));
    ASSERT_TRUE(m_pHostile->WaitFor([&] { return HostileSays("PLAYING "); }, 60000))
        << m_pHostile->Stdout() << Tail(OagLog());
    /* the flood has reached the recorder: all of it taken in, or cut */
    ASSERT_TRUE(WaitUntil([&] { return HostileSays("SENT ") || Drops() >= 1; }, 30000)) << m_pHostile->Stdout();
    const uint64_t u64BeforeKb = VmRssKb(m_pProc->Pid());
    uint64_t u64AddToPlayMs = 0;
    ASSERT_NO_FATAL_FAILURE(AddGoodCameraAndRecord(&u64AddToPlayMs));
    uint64_t u64PeakKb = std::max(u64BeforeKb, VmRssKb(m_pProc->Pid()));
    EXPECT_GE(Drops(), 1u) << Tail(OagLog());
    EXPECT_FALSE(HostileSays("SENT ")) << "every request taken in: " << m_pHostile->Stdout();
    ASSERT_TRUE(m_pHostile->WaitFor(
        [&] {
            u64PeakKb = std::max(u64PeakKb, VmRssKb(m_pProc->Pid()));
            return CountOf(m_pHostile->Stdout(), "PLAYING ") >= 2;
        },
        60000))
        << m_pHostile->Stdout() << Tail(OagLog());
    /* the second drop as the camera sees it: the recorder's line for it
     * is the first one again when the connection got the same socket
     * number, and the log writes a line repeated from one place within
     * 30 s only once the place writes another */
    ASSERT_TRUE(WaitUntil([&] { return CountOf(m_pHostile->Stdout(), "CUT ") >= 2; }, 30000))
        << m_pHostile->Stdout() << Tail(OagLog());
    u64PeakKb = std::max(u64PeakKb, VmRssKb(m_pProc->Pid()));
    ReportRss("flood", u64BeforeKb, u64PeakKb, u64AddToPlayMs);
    EXPECT_LT(u64PeakKb, u64BeforeKb + kRssGrowthMaxKb);
    /* the camera added meanwhile still plays */
    EXPECT_GE(NvrRtspPlaying(Mt("oag_ctrl rtspclient"), s_u16CamPort), 1u);
}

/* (b) After PLAY the camera sends 128 MiB of one H.264 unit that never
 * ends (FU-A without its end bit) on a channel that records: the store's
 * depacketiser drops it at its cap instead of growing with it. The camera
 * starts once the store has set the channel's stream up (until then it
 * plays small whole units, so it is never silent however long that takes)
 * and sends at a pace the store mostly keeps up with (it takes the driver's
 * queue every 200 ms), so many caps' worth reach the depacketiser: 20 MiB/s,
 * which a store sharing a loaded machine's CPUs still keeps up with. */
TEST_F(RtspHostileBinary, NeverEndingUnitGrowsNothing)
{
    constexpr uint64_t u64Bytes = 128ull << 20;
    const std::string strGo = m_pRoot->Dir() + "/go";
    ASSERT_NO_FATAL_FAILURE(AddHostile({"--mode", "endless", "--unit", "fu", "--bytes", std::to_string(u64Bytes),
                                        "--rate", std::to_string(20u << 20), "--go", strGo}));
    const std::string strHostileChl = std::to_string(m_stHostile.u8ChlID);
    EXPECT_NE(std::string::npos, Mt("stor plan " + strHostileChl + " 0 1").find(": 0"));
    ASSERT_TRUE(m_pHostile->WaitFor([&] { return HostileSays("PLAYING "); }, 60000))
        << m_pHostile->Stdout() << Tail(OagLog());
    ASSERT_TRUE(WaitUntil([&] { return StoreSetUp(strHostileChl); }, 30000)) << Mt("stor status " + strHostileChl);
    m_pRoot->WriteFile("/go", "");
    const uint64_t u64BeforeKb = VmRssKb(m_pProc->Pid());
    uint64_t u64PeakKb = u64BeforeKb;
    uint64_t u64AddToPlayMs = 0;
    ASSERT_NO_FATAL_FAILURE(AddGoodCameraAndRecord(&u64AddToPlayMs));
    /* every playing connection of the camera has sent its unit (one the
     * recorder ended before the go, as when it restarts the stream, is
     * gone and never sends) */
    auto Count = [&](const std::string &strWord) { return CountOf(m_pHostile->Stdout(), strWord); };
    ASSERT_TRUE(m_pHostile->WaitFor(
        [&] {
            u64PeakKb = std::max(u64PeakKb, VmRssKb(m_pProc->Pid()));
            return Count("SENT ") + Count("CUT ") + Count("GONE ") >= Count("PLAYING ");
        },
        60000))
        << m_pHostile->Stdout() << m_pHostile->Stderr() << Mt("oag_ctrl rtspclient") << Mt("oag_ctrl sdstreams")
        << OagLog();
    EXPECT_EQ(Count("CUT "), 0u) << m_pHostile->Stdout();
    /* the recorder took all of it, and the store (what the driver's queue
     * did not drop while the store was busy) many caps' worth */
    bool bTaken = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto &au64 : NvrSdStreams(Mt("oag_ctrl sdstreams"))) {
                if (au64[4] >= u64Bytes) {
                    const uint64_t u64Packet = au64[4] / std::max<uint64_t>(au64[3], 1);
                    EXPECT_GE((au64[3] - std::min(au64[3], au64[10])) * u64Packet, 4ull * DRV_RTP_UNIT_MAX)
                        << au64[0];
                    printf("[ endless unit ] recorder took %llu bytes in %llu packets, %llu dropped before the store\n",
                           static_cast<unsigned long long>(au64[4]), static_cast<unsigned long long>(au64[3]),
                           static_cast<unsigned long long>(au64[10]));
                    bTaken = true;
                }
            }
            u64PeakKb = std::max(u64PeakKb, VmRssKb(m_pProc->Pid()));
            return bTaken;
        },
        30000))
        << Mt("oag_ctrl sdstreams");
    u64PeakKb = std::max(u64PeakKb, VmRssKb(m_pProc->Pid()));
    ReportRss("endless unit", u64BeforeKb, u64PeakKb, u64AddToPlayMs);
    EXPECT_LT(u64PeakKb, u64BeforeKb + kRssGrowthMaxKb);
}

/* (c) A camera that plays and then sends nothing: the driver's silence
 * notice ends its stream and the stream is set up again. The recorder ends
 * the old connection when it restarts the session, so the camera never
 * holds a second session beside one nobody reads. */
TEST_F(RtspHostileBinary, RestartAfterSilenceEndsTheOldConnection)
{
    ASSERT_NO_FATAL_FAILURE(
        AddHostile({"--mode", "endless", "--bytes", "60000", "--go", m_pRoot->Dir() + "/never", "--silent"}));
    EXPECT_NE(std::string::npos, Mt("stor plan " + std::to_string(m_stHostile.u8ChlID) + " 0 1").find(": 0"));
    /* The connection numbers that played, in order. */
    auto Played = [&] {
        std::vector<std::string> vec;
        const std::string strOut = m_pHostile->Stdout();
        for (size_t ul = 0; (ul = strOut.find("PLAYING ", ul)) != std::string::npos; ul++)
            vec.push_back(strOut.substr(ul + 8, strOut.find('\n', ul) - ul - 8));
        return vec;
    };
    ASSERT_TRUE(m_pHostile->WaitFor([&] { return Played().size() >= 2; }, 60000))
        << m_pHostile->Stdout() << Tail(OagLog());
    const std::string strFirst = Played().at(0);
    EXPECT_TRUE(m_pHostile->WaitFor([&] { return HostileSays("GONE " + strFirst + "\n"); }, 10000))
        << "the first session's connection is still open: " << m_pHostile->Stdout() << Mt("oag_ctrl rtspclient")
        << Tail(OagLog());
    /* the manager knows one session of the camera at most */
    size_t ulClients = 0;
    for (const NvrRtspClient &st : NvrRtspClients(Mt("oag_ctrl rtspclient")))
        ulClients += st.strAddr == kHostileAddr ? 1 : 0;
    EXPECT_LE(ulClients, 1u) << Mt("oag_ctrl rtspclient");
}

/* One address that takes every RTSP connection it can and reopens each
 * one the server closes; a quarter of them send an OPTIONS without
 * credentials (a refused login), the rest nothing. */
class SlotHog {
public:
    SlotHog(uint16_t u16Port, const char *pszFrom, const std::string &strUrl)
    {
        m_th = std::thread([this, u16Port, strFrom = std::string(pszFrom), strUrl] { Run(u16Port, strFrom, strUrl); });
    }
    ~SlotHog()
    {
        m_bStop = true;
        m_th.join();
    }
    SlotHog(const SlotHog &) = delete;
    SlotHog &operator=(const SlotHog &) = delete;
    uint64_t Opened() const { return m_u64Opened; }
    uint64_t Closed() const { return m_u64Closed; }

private:
    void Run(uint16_t u16Port, const std::string &strFrom, const std::string &strUrl)
    {
        std::vector<pollfd> vec;
        const std::string strAsk = "OPTIONS " + strUrl + " RTSP/1.0\r\nCSeq: 1\r\n\r\n";
        while (!m_bStop) {
            while (vec.size() < 300) {
                const int s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                sockaddr_in stFrom{};
                stFrom.sin_family = AF_INET;
                stFrom.sin_addr.s_addr = inet_addr(strFrom.c_str());
                sockaddr_in stTo{};
                stTo.sin_family = AF_INET;
                stTo.sin_port = htons(u16Port);
                stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (s32Fd < 0 || bind(s32Fd, reinterpret_cast<sockaddr *>(&stFrom), sizeof(stFrom)) != 0 ||
                    (connect(s32Fd, reinterpret_cast<sockaddr *>(&stTo), sizeof(stTo)) != 0 && errno != EINPROGRESS)) {
                    if (s32Fd >= 0)
                        close(s32Fd);
                    break;
                }
                if (m_u64Opened++ % 4 == 0)
                    (void)!send(s32Fd, strAsk.data(), strAsk.size(), MSG_NOSIGNAL);
                vec.push_back({s32Fd, POLLIN, 0});
            }
            if (poll(vec.data(), vec.size(), 20) <= 0)
                continue;
            for (size_t i = 0; i < vec.size();) {
                char ac[512];
                if ((vec[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && recv(vec[i].fd, ac, sizeof(ac), 0) <= 0 &&
                    errno != EAGAIN) {
                    close(vec[i].fd);
                    vec[i] = vec.back();
                    vec.pop_back();
                    m_u64Closed++;
                    continue;
                }
                i++;
            }
        }
        for (const pollfd &st : vec)
            close(st.fd);
    }
    std::atomic<bool> m_bStop{false};
    std::atomic<uint64_t> m_u64Opened{0};
    std::atomic<uint64_t> m_u64Closed{0};
    std::thread m_th;
};

/* One address holds as many RTSP connections as the server lets it (it
 * keeps 300 open, reopening each one closed): the server keeps half its
 * slots for other addresses and closes connections that only hold a slot
 * after 5 s, so another client's live view (from its connect to the first
 * RTP packet: OPTIONS, Digest DESCRIBE, SETUP, PLAY) starts within 2 s
 * each time, and the recorder's resident size stays bounded. */
TEST_F(RtspHostileBinary, OneSourceHoldsNoMoreThanItsShareOfTheRtspSlots)
{
    VMP_RES_CODE_S stGood{};
    ASSERT_NO_FATAL_FAILURE(NvrCameraAdd(m_stClient, m_u32LoginId, kWaitMs, kGoodProtocol, s_u16CamPort, &stGood));
    const std::string strUrl = "rtsp://127.0.0.1:" + std::to_string(m_u16Rtsp) + "/unicast/c" +
                               std::to_string(stGood.u8ChlID) + "/s0/live";
    RtspWire::Item stDescribe;
    ASSERT_TRUE(WaitUntil(
        [&] {
            RtspWire stWire(m_u16Rtsp);
            std::vector<RtspWire::Item> vecBefore;
            stDescribe = stWire.Ask("DESCRIBE", strUrl, "", &vecBefore);
            return stDescribe.strData.find("H264/90000") != std::string::npos;
        },
        90000))
        << stDescribe.strData;
    const uint64_t u64BeforeKb = VmRssKb(m_pProc->Pid());
    uint64_t u64PeakKb = u64BeforeKb;
    SlotHog stHog(m_u16Rtsp, "127.0.0.2", strUrl);
    /* the server refuses and closes what is beyond the address's share */
    ASSERT_TRUE(WaitUntil([&] { return stHog.Closed() >= 200; }, 30000)) << stHog.Opened();
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const auto tpStart = std::chrono::steady_clock::now();
        RtspWire stWire(m_u16Rtsp);
        std::vector<RtspWire::Item> vecBefore;
        RtspWire::Item st = stWire.Ask("OPTIONS", strUrl, "", &vecBefore);
        ASSERT_EQ(200, st.s32Status) << st.strData;
        st = stWire.Ask("DESCRIBE", strUrl, "Accept: application/sdp\r\n", &vecBefore);
        ASSERT_EQ(200, st.s32Status) << st.strData;
        st = stWire.Ask("SETUP", strUrl + "/video", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n", &vecBefore);
        ASSERT_EQ(200, st.s32Status) << st.strData;
        const std::string strSession = "Session: " + st.Header("Session").substr(0, st.Header("Session").find(';')) + "\r\n";
        st = stWire.Ask("PLAY", strUrl, strSession, &vecBefore);
        ASSERT_EQ(200, st.s32Status) << st.strData;
        RtspWire::Rtp stRtp{};
        ASSERT_TRUE(stWire.NextRtp(&stRtp));
        const auto u64Ms = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tpStart).count());
        printf("[ slot hog ] live view from connect to first packet: %llu ms (hog opened %llu, closed %llu)\n",
               static_cast<unsigned long long>(u64Ms), static_cast<unsigned long long>(stHog.Opened()),
               static_cast<unsigned long long>(stHog.Closed()));
        RecordProperty("live_start_ms_" + std::to_string(i), std::to_string(u64Ms));
        EXPECT_LE(u64Ms, 2000u);
        (void)stWire.Ask("TEARDOWN", strUrl, strSession, &vecBefore);
        u64PeakKb = std::max(u64PeakKb, VmRssKb(m_pProc->Pid()));
        /* the hog reopens what the idle limit closed meanwhile */
        const uint64_t u64Closed = stHog.Closed();
        ASSERT_TRUE(WaitUntil([&] { return stHog.Closed() >= u64Closed + 100; }, 30000));
    }
    u64PeakKb = std::max(u64PeakKb, VmRssKb(m_pProc->Pid()));
    ReportRss("slot hog", u64BeforeKb, u64PeakKb, 0);
    EXPECT_LT(u64PeakKb, u64BeforeKb + kRssGrowthMaxKb);
}

} // namespace
