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
#include "tests/e2e/nvr_offline_road.h"
#include "tests/media/media_udp.h"
#include "tests/support/fake_module.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kWaitMs = kTestWaitMs; /* only a hang waits this long */
constexpr uint32_t kProtocol = 123;
constexpr uint16_t kNotReady = 50301;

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

class MediaOfflineLive : public ::testing::TestWithParam<OfflineLiveCase>, protected NvrOfflineRoad {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartRecorder(kProtocol)); }
    void TearDown() override { StopRecorder(); }
    void AddCamera() { ASSERT_NO_FATAL_FAILURE(NvrOfflineRoad::AddCamera(GetParam().bOnvif)); }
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
        const auto vecBefore = NvrLogFiles(*m_pRoot);
        const auto tStart = Clock::now();
        const VmpFrame stRsp = Live(u16Recv);
        const double dMs = std::chrono::duration<double, std::milli>(Clock::now() - tStart).count();
        const auto vecGained = Gained(vecBefore, NvrLogFiles(*m_pRoot));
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
};

TEST_P(MediaOfflineLive, NotReadyWithoutErrorUntilOnline)
{
    ASSERT_NO_FATAL_FAILURE(AddCamera());
    ASSERT_TRUE(AdvanceUntil(60, [&] { return NvrCountIn(All(), "is offline (err ") == 1; }))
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
    ASSERT_NO_FATAL_FAILURE(StartCamera("160x120", 5));
    ASSERT_TRUE(AdvanceUntil(60, [&] { return NvrCountIn(All(), "is back online.") == 1; }))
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
    ASSERT_TRUE(AdvanceUntil(60, [&] { return NvrCountIn(All(), "is offline (err ") == 2; }))
        << m_pRoot->ReadFile("/var/log/oag.log");
    for (int s = 0; s < 7; s++)
        ASSERT_TRUE(Advance(5000));
    ASSERT_NO_FATAL_FAILURE(AskOffline("lost", MdFreeUdpPort()));
}

INSTANTIATE_TEST_SUITE_P(Kinds, MediaOfflineLive,
                         ::testing::Values(OfflineLiveCase{"rtsp", false}, OfflineLiveCase{"onvif", true}),
                         [](const auto &stInfo) { return std::string(stInfo.param.pszName); });

} // namespace
