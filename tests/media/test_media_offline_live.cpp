/*
 * A client's live (100) of a channel whose camera is offline, through the
 * real binary: a camera on a closed loopback port (RTSP-only or ONVIF) is
 * found unreachable, then a client asks its channel's live ten times, the
 * recorder's clock (virtual, moved by the test) moving past the log's
 * repeat window (30 s) between asks, so that a repeated line is written
 * again and not folded. Each ask is answered "not ready" (50301) with at
 * most one line in the media and core logs, none of them ERROR, and no
 * ERROR line in any log. An RTSP camera that then starts on its port is
 * served once online (RTP reaches the client), and after it goes away
 * again a live of its channel is answered "not ready" the same way.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/nvr_binary.h"
#include "tests/e2e/nvr_camera_road.h"
#include "tests/media/media_udp.h"
#include "tests/support/fake_module.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kWaitMs = kTestWaitMs; /* only a hang waits this long */
constexpr uint32_t kProtocol = 123;
constexpr uint16_t kNotReady = 50301;

size_t CountIn(const std::string &strText, const std::string &strNeedle)
{
    size_t n = 0;
    for (size_t ul = strText.find(strNeedle); ul != std::string::npos; ul = strText.find(strNeedle, ul + 1))
        n++;
    return n;
}

/* The lines of a log text. */
std::vector<std::string> Lines(const std::string &strText)
{
    std::vector<std::string> vec;
    std::istringstream iss(strText);
    for (std::string strLine; std::getline(iss, strLine);)
        vec.push_back(strLine);
    return vec;
}

bool Severe(const std::string &strLine)
{
    return strLine.find(" ERROR [") != std::string::npos || strLine.find(" SEVERE [") != std::string::npos;
}

/* Every log file of the root, by name, as it is now (a file that grows is
 * compared by its length: nothing here fills one up to its cap). */
std::vector<std::pair<std::string, std::string>> Logs(const TestRoot &stRoot)
{
    std::vector<std::pair<std::string, std::string>> vec;
    std::error_code ec;
    for (const auto &stEntry : std::filesystem::directory_iterator(stRoot.Dir() + "/var/log", ec)) {
        if (!stEntry.is_regular_file())
            continue;
        std::ifstream ifs(stEntry.path());
        std::ostringstream oss;
        oss << ifs.rdbuf();
        vec.emplace_back(stEntry.path().filename().string(), oss.str());
    }
    return vec;
}

/* What the logs gained since vecBefore: per file, the new lines. */
std::vector<std::pair<std::string, std::vector<std::string>>>
Gained(const std::vector<std::pair<std::string, std::string>> &vecBefore,
       const std::vector<std::pair<std::string, std::string>> &vecAfter)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> vec;
    for (const auto &[strName, strNow] : vecAfter) {
        size_t ulFrom = 0;
        for (const auto &[strOld, strText] : vecBefore)
            if (strOld == strName)
                ulFrom = strText.size();
        if (strNow.size() > ulFrom)
            vec.emplace_back(strName, Lines(strNow.substr(ulFrom)));
    }
    return vec;
}

struct OfflineLiveCase {
    const char *pszName;
    bool bOnvif;
};

class MediaOfflineLive : public ::testing::TestWithParam<OfflineLiveCase> {
protected:
    void SetUp() override
    {
        /* detail lines on: a refusal's own line is still written */
        m_pRoot = NvrBinaryRoot({"analog_channels=0", "digital_channels=4", "nics=1", "features=1", "log_level=1"},
                                &m_u16Port);
        ASSERT_NE(0, m_u16Port);
        /* every service on a port of its own: another recorder may hold the defaults */
        std::string strConf = "port.6.u16=" + std::to_string(m_u16Port) + "\n";
        for (const char *psz : {"port.0.u16", "port.2.u16", "port.10.u16"}) {
            const uint16_t u16 = VmpFreePort();
            ASSERT_NE(0, u16);
            strConf += std::string(psz) + "=" + std::to_string(u16) + "\n";
        }
        m_pRoot->WriteFactory(strConf);
        m_u16CamPort = VmpFreePort(); /* nothing listens there until a test starts a camera */
        ASSERT_NE(0, m_u16CamPort);
        ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*m_pRoot, {"NVR_CLOCK=virtual"}, &m_pProc));
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(m_stClient, kWaitMs, &m_u32LoginId));
    }
    void TearDown() override
    {
        m_stClient.Close();
        m_pCamera.reset();
        m_pProc.reset();
        m_pRoot.reset();
    }
    /* The case's camera at 127.0.0.1:m_u16CamPort on channel 1. */
    void AddCamera()
    {
        if (!GetParam().bOnvif) {
            ASSERT_NO_FATAL_FAILURE(NvrCameraAdd(m_stClient, m_u32LoginId, kWaitMs, kProtocol, m_u16CamPort, &m_stCode,
                                                 m_u16CamPort, "127.0.0.1", false));
            return;
        }
        VMP_SERVER_ADDR_S stAddr{};
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr);
        stAddr.u16Port = m_u16CamPort;
        VMP_LOGIN_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", "admin");
        VmpFrame stRsp;
        ASSERT_TRUE(m_stClient.Call(VmpRequest(VMP_MSG_IPC_ADD, m_stClient.NextSeq())
                                        .UserLog(m_u32LoginId)
                                        .Ie(VMP_IE_SERVER_ADDR, stAddr)
                                        .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                                        .Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{1, 0, 1, 0})
                                        .Ie(VMP_IE_IPC_CHL_MAP, VMP_IPC_CHL_MAP_S{1, 0, 0}),
                                    &stRsp, kWaitMs));
        ASSERT_EQ(0u, stRsp.stHead.u16Status);
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_RES_CODE, &m_stCode));
    }
    /* Moves the clock; the client's keep-alive after each step keeps its
     * login (90 s without one) through any number of steps. */
    bool Advance(uint32_t u32Ms)
    {
        if (NvrBinaryMt(*m_pRoot, "coresys clock advance " + std::to_string(u32Ms), kWaitMs).find("virtual") ==
            std::string::npos)
            return false;
        VmpFrame stRsp;
        return m_stClient.Call(VmpRequest(VMP_MSG_USER_KEEP_ALIVE, m_stClient.NextSeq()).UserLog(m_u32LoginId), &stRsp,
                               kWaitMs) &&
               stRsp.stHead.u16Status == 0;
    }
    /* Moves the clock a second at a time, at most u32Sec seconds, until
     * fnDone holds. */
    bool AdvanceUntil(uint32_t u32Sec, const std::function<bool()> &fnDone)
    {
        for (uint32_t i = 0; i < u32Sec; i++)
            if (!Advance(1000) || fnDone())
                return fnDone();
        return false;
    }
    std::string All()
    {
        std::string str = m_pProc->Stdout() + m_pProc->Stderr();
        for (const auto &[strName, strText] : Logs(*m_pRoot))
            str += strText;
        return str;
    }
    /* A client's live of stream 1 of the camera's channel to u16Recv. */
    VmpFrame Live(uint16_t u16Recv)
    {
        VMP_MEDIA_ADDR_S stTo{};
        stTo.u8Kind = 1;
        stTo.u16Port = u16Recv;
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stTo.stAddr);
        VmpFrame stRsp;
        EXPECT_TRUE(m_stClient.Call(VmpRequest(VMP_MSG_MEDIA_START_LIVE, m_stClient.NextSeq())
                                        .UserLog(m_u32LoginId)
                                        .Ie(VMP_IE_RES_CODE, m_stCode)
                                        .Ie(VMP_IE_MEDIA_ADDR, stTo)
                                        .Ie(502, VMP_U32_S{0})
                                        .Ie(VMP_IE_STREAM_INDEX, VMP_U32_S{1}),
                                    &stRsp, kWaitMs));
        return stRsp;
    }
    /* One ask of an offline channel's live: answered "not ready", the media
     * and core logs gain at most one line and no log an ERROR line. The
     * clock stands still meanwhile: what the logs gain is the ask's. */
    void AskOffline(const char *pszWhen, uint16_t u16Recv)
    {
        const auto vecBefore = Logs(*m_pRoot);
        const auto tStart = Clock::now();
        const VmpFrame stRsp = Live(u16Recv);
        const double dMs = std::chrono::duration<double, std::milli>(Clock::now() - tStart).count();
        const auto vecGained = Gained(vecBefore, Logs(*m_pRoot));
        size_t ulErrors = 0;
        size_t ulOwn = 0;
        std::string strText, strOwn;
        for (const auto &[strName, vecLines] : vecGained) {
            for (const std::string &strLine : vecLines) {
                ulErrors += Severe(strLine) ? 1 : 0;
                if (strName == "media.log" || strName == "core.log") {
                    ulOwn++;
                    strOwn = strLine;
                }
                strText += strName + ": " + strLine + "\n";
            }
        }
        printf("[ offline live ] %s, %s: status %u in %.0f ms, %zu ERROR lines, %zu media/core lines\n",
               GetParam().pszName, pszWhen, stRsp.stHead.u16Status, dMs, ulErrors, ulOwn);
        EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, stRsp.stHead.u8Type) << pszWhen;
        EXPECT_EQ(kNotReady, stRsp.stHead.u16Status) << pszWhen;
        EXPECT_EQ(0u, ulErrors) << pszWhen << "\n" << strText;
        EXPECT_LE(ulOwn, 1u) << pszWhen << "\n" << strText;
        /* detail lines are on: the refusal's line is there, at that level */
        EXPECT_NE(std::string::npos, strOwn.find(" DETAIL [")) << pszWhen << "\n" << strText;
        EXPECT_NE(std::string::npos, strOwn.find("Fail to start live 17.1, Stream  index 1, Errno 50301."))
            << pszWhen << "\n" << strText;
    }

    std::unique_ptr<TestRoot> m_pRoot;
    std::unique_ptr<TestProcess> m_pProc;
    std::unique_ptr<TestProcess> m_pCamera;
    VmpClient m_stClient;
    uint16_t m_u16Port = 0;
    uint16_t m_u16CamPort = 0;
    uint32_t m_u32LoginId = 0;
    VMP_RES_CODE_S m_stCode{};
};

TEST_P(MediaOfflineLive, NotReadyWithoutErrorUntilOnline)
{
    ASSERT_NO_FATAL_FAILURE(AddCamera());
    ASSERT_TRUE(AdvanceUntil(60, [&] { return CountIn(All(), "is offline (err ") == 1; }))
        << m_pRoot->ReadFile("/var/log/oag.log");
    /* a client asking in a loop, from one endpoint */
    const uint16_t u16Loop = MdFreeUdpPort();
    for (int i = 0; i < 10; i++) {
        ASSERT_NO_FATAL_FAILURE(AskOffline(("ask " + std::to_string(i + 1)).c_str(), u16Loop));
        for (int s = 0; s < 7; s++) /* past the log's repeat window */
            ASSERT_TRUE(Advance(5000));
    }
    if (GetParam().bOnvif)
        return;

    /* the camera starts on its port: once online its channel is served */
    const std::string strClip = m_pRoot->Dir() + "/clip.h264";
    TestProcess stMake({TestWhich("ffmpeg"), "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=160x120:rate=25", "-t", "2", "-pix_fmt", "yuv420p", "-g", "5", "-bf", "0",
                        "-c:v", "libx264", "-bsf:v", "h264_mp4toannexb", "-f", "h264", strClip},
                       m_pRoot->Dir());
    int s32Code = -1;
    ASSERT_TRUE(stMake.Wait(kTestProcessWaitMs, &s32Code));
    ASSERT_EQ(0, s32Code) << stMake.Stderr();
    m_pCamera = std::make_unique<TestProcess>(
        std::vector<std::string>{TestBinary("tests/support/nvr_gst_rtsp_camera"), "--port",
                                 std::to_string(m_u16CamPort), "/cam",
                                 "( multifilesrc location=" + strClip +
                                     " loop=true caps=\"video/x-h264,stream-format=byte-stream,framerate=25/1\" ! "
                                     "h264parse ! identity name=stamp ! rtph264pay name=pay0 pt=96 "
                                     "config-interval=-1 )"},
        m_pRoot->Dir());
    ASSERT_TRUE(m_pCamera->WaitFor([&] { return m_pCamera->Stdout().find("READY ") != std::string::npos; }, 30000))
        << m_pCamera->Stderr();
    ASSERT_TRUE(AdvanceUntil(60, [&] { return CountIn(All(), "is back online.") == 1; }))
        << m_pRoot->ReadFile("/var/log/oag.log");
    uint16_t u16Recv = 0;
    const int s32Recv = MdUdpBound(&u16Recv);
    VmpFrame stRsp;
    /* the online event reaches media right after the line: one ask a
     * quarter second until it is taken */
    auto tNext = Clock::now();
    EXPECT_TRUE(WaitUntil(
        [&] {
            if (Clock::now() < tNext)
                return false;
            tNext += std::chrono::milliseconds(250);
            stRsp = Live(u16Recv);
            return stRsp.stHead.u8Type == BP_MSG_TYPE_RSP_OK;
        },
        20000))
        << "last refusal " << stRsp.stHead.u16Status;
    size_t ulPackets = 0;
    for (pollfd stPfd{s32Recv, POLLIN, 0}; ulPackets < 20 && poll(&stPfd, 1, 5000) == 1; ulPackets++) {
        uint8_t au8[2048];
        (void)recv(s32Recv, au8, sizeof(au8), 0);
    }
    close(s32Recv);
    EXPECT_EQ(20u, ulPackets) << "RTP to the client once the camera is online"
                              << NvrBinaryMt(*m_pRoot, "media media in", kWaitMs);

    /* the camera goes away: its channel is not ready again */
    m_pCamera.reset();
    ASSERT_TRUE(AdvanceUntil(60, [&] { return CountIn(All(), "is offline (err ") == 2; }))
        << m_pRoot->ReadFile("/var/log/oag.log");
    for (int s = 0; s < 7; s++)
        ASSERT_TRUE(Advance(5000));
    ASSERT_NO_FATAL_FAILURE(AskOffline("lost", MdFreeUdpPort()));
}

INSTANTIATE_TEST_SUITE_P(Kinds, MediaOfflineLive,
                         ::testing::Values(OfflineLiveCase{"rtsp", false}, OfflineLiveCase{"onvif", true}),
                         [](const auto &stInfo) { return std::string(stInfo.param.pszName); });

} // namespace
