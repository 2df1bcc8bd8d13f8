/*
 * The cloud device library on one host: a scripted STUN and cloud service
 * answers the recorder's Binding Requests and sends TryStun from the same
 * socket; the test plays the remote client (probes, then a tunnel context
 * with listen rules) and fetches a page through the tunnel; the session
 * closes 60 to 90 s after the last echo on the virtual clock.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/sys/sys_clock.h"
#include "src/cloud/cloud_devlib.h"
#include "src/t2u/t2u.h"
#include "tests/cloud/cloud_peers.h"
#include "tests/t2u/t2u_test_env.h"

namespace {

std::atomic<int> g_s32StunReports{0};
uint16_t g_u16WebPort = 0;

int32_t OnStun(CloudDevice *)
{
    ++g_s32StunReports;
    return 0;
}

int32_t OnTunnel(CloudDevice *pstDev, const char *pszId)
{
    return Libcloud_AddT2URule(Libcloud_DeviceHandle(pstDev), pszId, T2U_MODE_CONNECT, "HttpPort", "127.0.0.1",
                               g_u16WebPort);
}

TEST(CloudDevLib, RemoteClientReachesTheWebServerThroughTheTunnel)
{
    T2uWebServer &stWeb = T2uWeb();
    g_u16WebPort = stWeb.u16Port;
    ScriptedCloud stCloud;
    const std::string strStun = "127.0.0.1:" + std::to_string(stCloud.Port());

    CloudDevice *pstDev = Libcloud_CreateDevice("0123456789012345678901234567890123456789012345678901234567890123456789");
    Libcloud_DeviceSetStunInfoChangedCallBack(pstDev, nullptr, OnStun);
    ASSERT_EQ(Libcloud_SetDDNSURL("http://cloud.example", pstDev), 0);
    EXPECT_STREQ(Libcloud_GetUrl(6), "http://cloud.example/rs");
    Libcloud_DeviceSetTunnelConnectedCallBack(pstDev, nullptr, OnTunnel);
    g_s32StunReports = 0;
    ASSERT_EQ(Libcloud_DeviceStartCloud(pstDev, strStun.c_str()), 0);
    EXPECT_EQ(Libcloud_DeviceStartCloud(pstDev, strStun.c_str()), -1);
    CloudHandle *h = Libcloud_DeviceHandle(pstDev);
    ASSERT_NE(h, nullptr);

    /* Both mappings reported. */
    uint16_t u16First = 0;
    uint16_t u16Second = 0;
    ASSERT_TRUE(T2uWaitUntil(
        [&] {
            StunInfo st = Libcloud_DeviceStunInfo(pstDev);
            Libcloud_StunPorts(h, &u16First, &u16Second);
            return st.u32MappedPort1 != 0 && st.u32MappedPort2 != 0;
        },
        10000))
        << "requests at the server " << stCloud.Requests() << ", ports " << u16First << " " << u16Second;
    StunInfo stInfo = Libcloud_DeviceStunInfo(pstDev);
    EXPECT_EQ(stInfo.u32NatType, uint32_t(2)); /* open: the scripted server answers every test */
    EXPECT_EQ(stInfo.u32MappedPort1, u16First);
    EXPECT_EQ(stInfo.u32MappedPort2, u16Second);
    EXPECT_GE(u16First, CLOUD_STUN_FIRST_PORT);
    EXPECT_GT(u16Second, u16First);
    EXPECT_STREQ(stInfo.szMappedAddr1, "127.0.0.1");
    EXPECT_GE(g_s32StunReports.load(), 2);

    int s32Client = T2uUdpSocket();
    const std::string strTryStun = CloudTryStun("sess-1", "127.0.0.1", T2uLocalPort(s32Client));
    /* A TryStun from any other address changes nothing. */
    {
        int s32Rogue = T2uUdpSocket();
        sockaddr_in st = T2uLoopbackAddr(u16First);
        sendto(s32Rogue, strTryStun.data(), strTryStun.size(), 0, reinterpret_cast<sockaddr *>(&st), sizeof(st));
        pollfd stP{s32Client, POLLIN, 0};
        EXPECT_EQ(poll(&stP, 1, 500), 0);
        close(s32Rogue);
    }
    stCloud.SendTo(u16First, strTryStun);

    /* The first probe comes from the second socket's port with no address
     * seen yet; the client answers with where it saw the recorder. */
    char szBuf[512];
    sockaddr_in stFrom{};
    socklen_t len = sizeof(stFrom);
    pollfd stP{s32Client, POLLIN, 0};
    ASSERT_GT(poll(&stP, 1, 5000), 0);
    ssize_t n = recvfrom(s32Client, szBuf, sizeof(szBuf), 0, reinterpret_cast<sockaddr *>(&stFrom), &len);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(szBuf, size_t(n)), CloudProbe("sess-1", "", 0));
    EXPECT_EQ(ntohs(stFrom.sin_port), u16Second);
    std::string strAnswer = CloudProbe("sess-1", "127.0.0.1", u16Second);
    sendto(s32Client, strAnswer.data(), strAnswer.size(), 0, reinterpret_cast<sockaddr *>(&stFrom), len);
    ASSERT_GT(poll(&stP, 1, 5000), 0);
    n = recv(s32Client, szBuf, sizeof(szBuf), 0);
    EXPECT_EQ(std::string(szBuf, size_t(n)), CloudProbe("sess-1", "127.0.0.1", T2uLocalPort(s32Client)));
    ASSERT_TRUE(T2uWaitUntil([&] { return Libcloud_EchoPort(h, "sess-1") != 0; }, 5000));
    EXPECT_GE(Libcloud_SessionIndex(h, "sess-1"), 0);

    /* The remote client's tunnel end. */
    T2uConnectUdp(s32Client, u16Second);
    t2u_context *pstRemote = create_forward(s32Client);
    ASSERT_NE(pstRemote, nullptr);
    set_context_option(pstRemote, T2U_OPT_TIMEOUT_MS, 2500);
    set_context_option(pstRemote, T2U_OPT_CONNECT_RETRIES, 16);
    set_context_option(pstRemote, T2U_OPT_WINDOW, 64);
    t2u_rule *pstHttp = t2u_add_rule(pstRemote, T2U_MODE_LISTEN, "HttpPort", nullptr, 0);
    t2u_rule *pstEcho = t2u_add_rule(pstRemote, T2U_MODE_LISTEN, "MyCloudKeepAlive", nullptr, 0);
    ASSERT_NE(pstHttp, nullptr);
    ASSERT_NE(pstEcho, nullptr);

    std::string strOut = stWeb.strDir + "/curl_cloud.out";
    TestProcess stCurl({"curl", "-sS", "--max-time", "60", "-o", strOut,
                        "http://127.0.0.1:" + std::to_string(t2u_rule_port(pstHttp)) + "/big.bin"},
                       stWeb.strDir);
    int s32Code = -1;
    auto tCurl = std::chrono::steady_clock::now();
    ASSERT_TRUE(stCurl.Wait(90000, &s32Code));
    /* The echo server's first tick must still lie ahead for the 60 s check. */
    ASSERT_LT(std::chrono::steady_clock::now() - tCurl, std::chrono::seconds(25));
    EXPECT_EQ(s32Code, 0) << stCurl.Stderr();
    EXPECT_TRUE(T2uFilesEqual(strOut, stWeb.strFile));
    unlink(strOut.c_str());

    /* Echo, then the virtual clock: open 59 s after it, closed by 91 s. */
    int s32Echo = T2uTcpConnect(t2u_rule_port(pstEcho));
    ASSERT_GE(s32Echo, 0);
    std::string strEcho;
    for (;;) {
        ssize_t r = recv(s32Echo, szBuf, sizeof(szBuf), 0);
        if (r <= 0) {
            break;
        }
        strEcho.append(szBuf, size_t(r));
    }
    close(s32Echo);
    EXPECT_EQ(strEcho.rfind("ECHO from 127.0.0.1 - sess-1(", 0), 0u) << strEcho;
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    SYS_ClockAdvance(59000);
    EXPECT_GE(Libcloud_SessionIndex(h, "sess-1"), 0);
    SYS_ClockAdvance(32000);
    EXPECT_TRUE(T2uWaitUntil([&] { return Libcloud_SessionIndex(h, "sess-1") < 0; }, 5000));
    SYS_ClockSetMode(SYS_CLOCK_REAL);

    destroy_forward(pstRemote);
    close(s32Client);
    Libcloud_DeleteDeviceWait(pstDev);
    EXPECT_GT(stCloud.Requests(), 4u);
}

/* The start's log line after it launches the keep-alive is held until the
 * keep-alive has learnt its first mapping: what it learns while the start
 * has not yet returned still reaches the device. */
std::mutex g_mtxHold;
std::condition_variable g_cvHold;
bool g_bLearnt = false;

void HoldingSink(int, const char *pszText)
{
    std::unique_lock<std::mutex> lk(g_mtxHold);
    if (strstr(pszText, "My Stun Info:") != nullptr) {
        g_bLearnt = true;
        g_cvHold.notify_all();
    } else if (strstr(pszText, "StunKeepAliveThread created") != nullptr) {
        (void)g_cvHold.wait_for(lk, std::chrono::seconds(20), [] { return g_bLearnt; });
    }
}

TEST(CloudDevLib, MappingLearntBeforeTheStartReturnsReachesTheDevice)
{
    ScriptedCloud stCloud;
    const std::string strStun = "127.0.0.1:" + std::to_string(stCloud.Port());
    CloudDevice *pstDev = Libcloud_CreateDevice("early");
    Libcloud_DeviceSetStunInfoChangedCallBack(pstDev, nullptr, OnStun);
    g_bLearnt = false;
    Libcloud_SetLogSink(HoldingSink);
    ASSERT_EQ(Libcloud_DeviceStartCloud(pstDev, strStun.c_str()), 0);
    Libcloud_SetLogSink(nullptr);
    EXPECT_TRUE(g_bLearnt);
    EXPECT_TRUE(T2uWaitUntil(
        [&] {
            const StunInfo st = Libcloud_DeviceStunInfo(pstDev);
            return st.u32MappedPort1 != 0 && st.u32MappedPort2 != 0;
        },
        10000));
    Libcloud_DeleteDeviceWait(pstDev);
}

TEST(CloudDevLib, TablesRefuseUnknownAndEmptySessions)
{
    CloudDevice *pstDev = Libcloud_CreateDevice("dev");
    int s32Mute = T2uUdpSocket(); /* a STUN server that never answers */
    const std::string strStun = "127.0.0.1:" + std::to_string(T2uLocalPort(s32Mute));
    ASSERT_EQ(Libcloud_DeviceStartCloud(pstDev, strStun.c_str()), 0);
    CloudHandle *h = Libcloud_DeviceHandle(pstDev);
    EXPECT_EQ(Libcloud_AddT2URule(h, "nobody", 1, "HttpPort", "127.0.0.1", 80), -2);
    EXPECT_EQ(Libcloud_AddT2URule(h, "", 1, "HttpPort", "127.0.0.1", 80), -3);
    EXPECT_EQ(Libcloud_CloseT2USession(h, "nobody"), -1);
    EXPECT_EQ(Libcloud_CloseT2USession(h, ""), -1);
    EXPECT_EQ(Libcloud_DeviceStunInfo(pstDev).u32MappedPort1, 0u);
    auto tStart = std::chrono::steady_clock::now();
    Libcloud_DeleteDeviceWait(pstDev); /* the quit flag wakes the 30 s waits */
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(5));
    close(s32Mute);
}

} // namespace
