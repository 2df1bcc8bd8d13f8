/*
 * The STUN client and the cloud device library behind a real NAT. The test
 * process moves into a network namespace of its own (the recorder's LAN,
 * 10.77.1.2); a gateway namespace forwards it to an outer namespace (the
 * internet, 198.51.100.0/24) with nftables masquerading; coturn, the fake
 * cloud service and the remote client live outside. The outer namespace
 * has no route back to the LAN: every answer passes the NAT or is lost.
 * The cloud client's STUN server is always on port 3478: in the test's own
 * namespace coturn can have it on loopback.
 * Nothing of the host is touched; skipped where namespaces cannot be made.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/sys_clock.h"
#include "src/cloud/cloud_devlib.h"
#include "src/cloud/cloud_stun.h"
#include "src/t2u/t2u.h"
#include "tests/cloud/cloud_env.h"
#include "tests/cloud/cloud_peers.h"
#include "tests/support/netns_lab.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/t2u/t2u_test_env.h"

namespace {

/* Made before any thread exists, so every thread of the test lives in it. */
const bool g_bOwnNetns = unshare(CLONE_NEWNET) == 0;

constexpr const char *kLanIp = "10.77.1.2";
constexpr const char *kWanIp = "198.51.100.1";  /* the gateway's public side */
constexpr const char *kStunIp = "198.51.100.2"; /* coturn and the fake cloud */
constexpr const char *kAltIp = "198.51.100.3";  /* coturn's second address */
constexpr const char *kClientIp = "198.51.100.4";
/* The namespaces are the test's own: the standard port cannot collide. */
constexpr uint16_t kStunPort = 3478;

sockaddr_in Addr(const char *pszIp, uint16_t u16Port)
{
    sockaddr_in st{};
    st.sin_family = AF_INET;
    st.sin_port = htons(u16Port);
    inet_pton(AF_INET, pszIp, &st.sin_addr);
    return st;
}

bool OnPath(const char *pszTool)
{
    return TestWhich(pszTool).find('/') != std::string::npos;
}

/* Test 1 until a Binding Response comes (coturn is up and the NAT passes). */
bool StunAnswers(const std::string &strServer, uint32_t u32Ms)
{
    int s32Sock = stunOpenPort(0);
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(u32Ms);
    bool bOk = false;
    while (!bOk && std::chrono::steady_clock::now() < tEnd) {
        stunSendBindingRequest(s32Sock, strServer.c_str());
        pollfd st{s32Sock, POLLIN, 0};
        if (poll(&st, 1, 200) > 0) {
            char szBuf[STUN_MAX_MESSAGE];
            char szIp[16];
            uint32_t u32Port = 0;
            bOk = stunRecvFrom(s32Sock, szBuf, szIp, &u32Port) > 0;
        }
    }
    close(s32Sock);
    return bOk;
}

enum class Gate { Masquerade, MasqueradeRandom, UdpDropped };

/* LAN - gateway - outside, once per binary; coturn outside. */
class CloudNat : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!g_bOwnNetns) {
            s_strSkip = "cannot make a network namespace here (unshare refused)";
        } else if (!NetNsLab::Usable()) {
            s_strSkip = "network namespaces need root and iproute2";
        } else {
            for (const char *pszTool : {"nft", "turnserver", "python3", "curl", "sysctl"}) {
                if (!OnPath(pszTool)) {
                    s_strSkip = std::string(pszTool) + " is not installed";
                }
            }
        }
        if (!s_strSkip.empty()) {
            return;
        }
        s_pRoot = std::make_unique<TestRoot>();
        s_pLab = std::make_unique<NetNsLab>(s_pRoot->Dir());
        /* A host that cannot make the namespaces, links or NAT rules is
         * skipped; a coturn that does not answer through them fails. */
        s_strSkip = BuildLab();
        if (s_strSkip.empty() && !SetGate(Gate::Masquerade)) {
            s_strSkip = "nftables masquerading is not available in a network namespace here";
        }
        std::string strErr;
        if (s_strSkip.empty()) {
            const std::string strDir = s_pRoot->Dir();
            s_pLab->Spawn(s_strOut, {TestWhich("turnserver"), "-n", "--stun-only", "--listening-ip", kStunIp,
                                     "--listening-ip", kAltIp, "--listening-port", std::to_string(kStunPort),
                                     "--userdb", strDir + "/turndb", "--pidfile", strDir + "/turnserver.pid",
                                     "--log-file", strDir + "/turnserver.log", "--no-cli", "--no-tls", "--no-dtls",
                                     "--no-tcp"});
            if (!StunAnswers(Server(), 20000)) {
                strErr = "coturn did not answer through the NAT";
            }
        }
        s_strLabError = strErr;
    }
    static void TearDownTestSuite()
    {
        s_pLab.reset();
        s_pRoot.reset();
    }
    void SetUp() override
    {
        if (!s_strSkip.empty()) {
            GTEST_SKIP() << s_strSkip;
        }
        ASSERT_EQ(s_strLabError, "");
    }

    /* The three namespaces and their links; an error text or "". */
    static std::string BuildLab()
    {
        NetNsLab &lab = *s_pLab;
        const std::string strIp = TestWhich("ip");
        const std::string strDir = s_pRoot->Dir();
        auto Own = [&](const std::vector<std::string> &vec) {
            std::vector<std::string> vecArgv{strIp};
            vecArgv.insert(vecArgv.end(), vec.begin(), vec.end());
            TestProcess st(vecArgv, strDir);
            int s32Code = -1;
            return st.Wait(kTestProcessWaitMs, &s32Code) && s32Code == 0;
        };
        s_strGw = lab.AddNs("gw");
        s_strOut = lab.AddNs("out");
        if (s_strGw.empty() || s_strOut.empty()) {
            return "namespaces could not be made";
        }
        const bool bLan = Own({"link", "set", "lo", "up"}) &&
                          Own({"link", "add", "lan0", "type", "veth", "peer", "name", "gwlan"}) &&
                          Own({"link", "set", "gwlan", "netns", s_strGw}) &&
                          Own({"addr", "add", std::string(kLanIp) + "/24", "dev", "lan0"}) &&
                          Own({"link", "set", "lan0", "up"}) &&
                          lab.Exec(s_strGw, {strIp, "addr", "add", "10.77.1.1/24", "dev", "gwlan"}) == 0 &&
                          lab.Exec(s_strGw, {strIp, "link", "set", "gwlan", "up"}) == 0 &&
                          Own({"route", "add", "default", "via", "10.77.1.1"});
        if (!bLan) {
            return "the LAN link could not be made";
        }
        if (!lab.Link(s_strGw, "gwwan", std::string(kWanIp) + "/24", s_strOut, "wan0", std::string(kStunIp) + "/24")) {
            return "the outer link could not be made";
        }
        for (const char *pszIp : {kAltIp, kClientIp}) {
            if (lab.Exec(s_strOut, {strIp, "addr", "add", std::string(pszIp) + "/24", "dev", "wan0"}) != 0) {
                return "outer addresses could not be added";
            }
        }
        if (lab.Exec(s_strGw, {TestWhich("sysctl"), "-q", "-w", "net.ipv4.ip_forward=1"}) != 0) {
            return "the gateway namespace does not forward";
        }
        return "";
    }

    /* The gateway's nftables rules: masquerading on its public side, with
     * random ports, or with every forwarded UDP datagram dropped. */
    static bool SetGate(Gate enGate)
    {
        std::string strRules = "flush ruleset\n"
                               "table ip nat {\n"
                               "  chain post {\n"
                               "    type nat hook postrouting priority 100; policy accept;\n"
                               "    oifname \"gwwan\" masquerade";
        strRules += enGate == Gate::MasqueradeRandom ? " random\n" : "\n";
        strRules += "  }\n}\n";
        if (enGate == Gate::UdpDropped) {
            strRules += "table ip filter {\n"
                        "  chain gate {\n"
                        "    type filter hook forward priority 0; policy accept;\n"
                        "    meta l4proto udp drop\n"
                        "  }\n}\n";
        }
        const std::string strFile = s_pRoot->Dir() + "/gate.nft";
        std::ofstream(strFile) << strRules;
        return s_pLab->Exec(s_strGw, {TestWhich("nft"), "-f", strFile}) == 0;
    }
    static std::string Server() { return std::string(kStunIp) + ":" + std::to_string(kStunPort); }

    static std::string s_strSkip;
    static std::string s_strLabError;
    static std::unique_ptr<TestRoot> s_pRoot;
    static std::unique_ptr<NetNsLab> s_pLab;
    static std::string s_strGw;
    static std::string s_strOut;
};
std::string CloudNat::s_strSkip;
std::string CloudNat::s_strLabError;
std::unique_ptr<TestRoot> CloudNat::s_pRoot;
std::unique_ptr<NetNsLab> CloudNat::s_pLab;
std::string CloudNat::s_strGw;
std::string CloudNat::s_strOut;

TEST_F(CloudNat, NatTypeBehindTheGateway)
{
    struct Row {
        const char *pszName;
        Gate enGate;
        StunNatType enType;
        bool bPreserved;
    } astRows[] = {
        /* tests 2 and 3 come from addresses the mapping never sent to */
        {"masquerade", Gate::Masquerade, StunTypePortRestrictedNat, true},
        /* test 10 to coturn's second address gets another mapping */
        {"masquerade random", Gate::MasqueradeRandom, StunTypeSymNat, false},
        {"udp dropped", Gate::UdpDropped, StunTypeBlocked, false},
    };
    StunAddr4 stServer{};
    ASSERT_EQ(stunParseServerName(Server().c_str(), &stServer), 1);
    for (const Row &stRow : astRows) {
        SCOPED_TRACE(stRow.pszName);
        ASSERT_TRUE(SetGate(stRow.enGate));
        bool bPreserved = true;
        bool bHairpin = true;
        auto tStart = std::chrono::steady_clock::now();
        EXPECT_EQ(stunNatType(stServer, &bPreserved, &bHairpin, 0, nullptr), stRow.enType);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
        if (stRow.enGate == Gate::Masquerade) {
            EXPECT_EQ(bPreserved, stRow.bPreserved);
        }
        EXPECT_FALSE(bHairpin); /* the gateway does not loop back */
        if (stRow.enType == StunTypeBlocked) {
            EXPECT_GE(ms, 6 * 150); /* seven time-outs, the first without a wait */
        }
    }
    ASSERT_TRUE(SetGate(Gate::Masquerade));
    EXPECT_EQ(stunGetNatType(Server().c_str()), StunTypePortRestrictedNat);
}

std::atomic<uint16_t> g_u16WebPort{0};

int32_t OnTunnel(CloudDevice *pstDev, const char *pszId)
{
    return Libcloud_AddT2URule(Libcloud_DeviceHandle(pstDev), pszId, T2U_MODE_CONNECT, "HttpPort", "127.0.0.1",
                               g_u16WebPort);
}

/* Through the port-restricted NAT: the fake cloud answers the recorder's
 * Binding Requests and sends TryStun from that socket to the first
 * mapping (nothing else would pass); the remote client outside answers
 * the probes and runs the tunnel's listen side; curl outside fetches a
 * page from the recorder's web server; the session ends 60 to 90 s after
 * the last echo on the virtual clock. */
TEST_F(CloudNat, RemoteClientThroughTheNat)
{
    ASSERT_TRUE(SetGate(Gate::Masquerade));
    T2uWebServer &stWeb = T2uWeb();
    g_u16WebPort = stWeb.u16Port;
    std::string strPage;
    for (int i = 0; strPage.size() < 300000; ++i) {
        strPage += "line " + std::to_string(i) + " of the recorder's page\n";
    }
    std::ofstream(stWeb.strDir + "/nat.html") << strPage;

    int s32CloudSock = NetNsLab::Socket(s_strOut, SOCK_DGRAM);
    ASSERT_GE(s32CloudSock, 0);
    sockaddr_in stBind = Addr(kStunIp, 0);
    ASSERT_EQ(bind(s32CloudSock, reinterpret_cast<sockaddr *>(&stBind), sizeof(stBind)), 0);
    ScriptedCloud stCloud(s32CloudSock);
    const std::string strStun = std::string(kStunIp) + ":" + std::to_string(stCloud.Port());

    const std::string strDir = s_pRoot->Dir();
    TestProcess &stClient = s_pLab->Spawn(
        s_strOut, {TestWhich("python3"), TestSourceDir() + "/tests/support/cloud_remote_client.py", "--bind",
                   kClientIp, "--session", "sess-nat", "--service", "HttpPort", "--service", "MyCloudKeepAlive",
                   "--interval-ms", "2500", "--retries", "16", "--window", "64"});
    unsigned uClientPort = 0;
    ASSERT_TRUE(stClient.WaitFor([&] { return sscanf(stClient.Stdout().c_str(), "PORT %u", &uClientPort) == 1; },
                                 20000))
        << stClient.Stderr();

    CloudDevice *pstDev = Libcloud_CreateDevice("nat-recorder-0123456789");
    ASSERT_NE(pstDev, nullptr);
    Libcloud_DeviceSetTunnelConnectedCallBack(pstDev, nullptr, OnTunnel);
    ASSERT_EQ(Libcloud_DeviceStartCloud(pstDev, strStun.c_str()), 0);
    CloudHandle *h = Libcloud_DeviceHandle(pstDev);
    uint16_t u16First = 0;
    uint16_t u16Second = 0;
    ASSERT_TRUE(T2uWaitUntil(
        [&] {
            StunInfo st = Libcloud_DeviceStunInfo(pstDev);
            return st.u32MappedPort1 != 0 && st.u32MappedPort2 != 0;
        },
        15000));
    Libcloud_StunPorts(h, &u16First, &u16Second);
    /* Both mappings are the gateway's public address, ports preserved. */
    const StunInfo stInfo = Libcloud_DeviceStunInfo(pstDev);
    EXPECT_STREQ(stInfo.szMappedAddr1, kWanIp);
    EXPECT_STREQ(stInfo.szMappedAddr2, kWanIp);
    EXPECT_EQ(stInfo.u32MappedPort1, u16First);
    EXPECT_EQ(stInfo.u32MappedPort2, u16Second);

    const std::string strTryStun = CloudTryStun("sess-nat", kClientIp, uint16_t(uClientPort));
    /* A TryStun from any other address changes nothing: from outside the
     * NAT drops it, from the LAN the recorder ignores it. */
    {
        int s32Outside = NetNsLab::Socket(s_strOut, SOCK_DGRAM);
        ASSERT_GE(s32Outside, 0);
        sockaddr_in stFrom = Addr(kClientIp, 0);
        ASSERT_EQ(bind(s32Outside, reinterpret_cast<sockaddr *>(&stFrom), sizeof(stFrom)), 0);
        sockaddr_in stTo = Addr(kWanIp, uint16_t(stInfo.u32MappedPort1));
        sendto(s32Outside, strTryStun.data(), strTryStun.size(), 0, reinterpret_cast<sockaddr *>(&stTo), sizeof(stTo));
        close(s32Outside);
        int s32Inside = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        stTo = Addr(kLanIp, u16First);
        sendto(s32Inside, strTryStun.data(), strTryStun.size(), 0, reinterpret_cast<sockaddr *>(&stTo), sizeof(stTo));
        close(s32Inside);
        /* Probes would go out at once. */
        EXPECT_FALSE(stClient.WaitFor([&] { return stClient.Stdout().find("PROBE") != std::string::npos; }, 1500))
            << stClient.Stdout();
        EXPECT_LT(Libcloud_SessionIndex(h, "sess-nat"), 0);
    }
    stCloud.SendTo(Addr(kWanIp, uint16_t(stInfo.u32MappedPort1)), strTryStun);

    unsigned uUdp = 0;
    unsigned uHttp = 0;
    unsigned uEcho = 0;
    ASSERT_TRUE(stClient.WaitFor(
        [&] {
            const std::string str = stClient.Stdout();
            const size_t pos = str.find("READY ");
            return pos != std::string::npos && sscanf(str.c_str() + pos, "READY %u %u %u", &uUdp, &uHttp, &uEcho) == 3;
        },
        20000))
        << stClient.Stdout() << stClient.Stderr();
    /* The probes came from the second mapping through the gateway. */
    EXPECT_NE(stClient.Stdout().find("PROBE " + std::string(kWanIp) + ":" + std::to_string(stInfo.u32MappedPort2) +
                                     " " + CloudProbe("sess-nat", "", 0)),
              std::string::npos)
        << stClient.Stdout();
    ASSERT_TRUE(T2uWaitUntil([&] { return Libcloud_EchoPort(h, "sess-nat") != 0; }, 10000));

    const std::string strOut = strDir + "/nat.out";
    TestProcess stCurl(NetNsLab::ExecArgv(s_strOut, {TestWhich("curl"), "-sS", "--max-time", "60", "-o", strOut,
                                                     "http://127.0.0.1:" + std::to_string(uHttp) + "/nat.html"}),
                       strDir);
    int s32Code = -1;
    auto tCurl = std::chrono::steady_clock::now();
    ASSERT_TRUE(stCurl.Wait(70000, &s32Code));
    EXPECT_EQ(s32Code, 0) << stCurl.Stderr();
    EXPECT_TRUE(T2uFilesEqual(strOut, stWeb.strDir + "/nat.html"));
    /* The echo server's first tick must still lie ahead for the 60 s check. */
    ASSERT_LT(std::chrono::steady_clock::now() - tCurl, std::chrono::seconds(25));

    TestProcess stEcho(
        NetNsLab::ExecArgv(s_strOut, {TestWhich("python3"), "-c",
                                      "import socket,sys\n"
                                      "s=socket.create_connection(('127.0.0.1'," + std::to_string(uEcho) + "))\n"
                                      "b=b''\n"
                                      "while True:\n"
                                      "  d=s.recv(4096)\n"
                                      "  if not d: break\n"
                                      "  b+=d\n"
                                      "sys.stdout.write(b.decode('latin-1'))\n"}),
        strDir);
    ASSERT_TRUE(stEcho.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(stEcho.Stdout().rfind("ECHO from ", 0), 0u) << stEcho.Stdout() << stEcho.Stderr();
    EXPECT_NE(stEcho.Stdout().find("sess-nat("), std::string::npos) << stEcho.Stdout();

    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    auto Advance = [](int s32Sec) {
        for (int i = 0; i < s32Sec; ++i) {
            SYS_ClockAdvance(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    Advance(59);
    EXPECT_GE(Libcloud_SessionIndex(h, "sess-nat"), 0);
    Advance(32);
    EXPECT_TRUE(T2uWaitUntil([&] { return Libcloud_SessionIndex(h, "sess-nat") < 0; }, 5000));
    SYS_ClockSetMode(SYS_CLOCK_REAL);
    Libcloud_DeleteDeviceWait(pstDev);
}

/* The whole cloud client in the test's own namespace, with coturn on
 * 127.0.0.1:3478, the STUN server its registration answer names. */
class CloudNatClient : public CloudEnv {
protected:
    void SetUp() override
    {
        if (!g_bOwnNetns) {
            GTEST_SKIP() << "cannot make a network namespace here (unshare refused)";
        }
        if (!OnPath("turnserver")) {
            GTEST_SKIP() << "turnserver is not installed";
        }
        char szDir[] = "/tmp/nvr_turn_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(szDir));
        m_strTurnDir = szDir;
        const std::string strDir = m_strTurnDir;
        /* Loopback, and the primary NIC the client reads its address from. */
        for (const std::vector<std::string> &vecCmd :
             {std::vector<std::string>{"link", "set", "lo", "up"}, {"link", "add", "eth0", "type", "veth", "peer", "name", "eth0peer"},
              {"addr", "add", "192.168.1.10/24", "dev", "eth0"}, {"link", "set", "eth0peer", "up"},
              {"link", "set", "eth0", "up"}}) {
            std::vector<std::string> vecArgv{TestWhich("ip")};
            vecArgv.insert(vecArgv.end(), vecCmd.begin(), vecCmd.end());
            TestProcess stIp(vecArgv, strDir);
            int s32Code = -1;
            ASSERT_TRUE(stIp.Wait(kTestProcessWaitMs, &s32Code) && s32Code == 0) << vecCmd[0] << " " << vecCmd[1];
        }
        /* Started while the clock is still real: the client's sends pause
         * on the platform clock. */
        m_pTurn = std::make_unique<TestProcess>(
            std::vector<std::string>{TestWhich("turnserver"), "-n", "--stun-only", "--listening-ip", "127.0.0.1",
                                     "--listening-ip", "127.0.0.2", "--listening-port", std::to_string(kStunPort),
                                     "--userdb", strDir + "/turndb", "--pidfile", strDir + "/turnserver.pid",
                                     "--log-file", strDir + "/turnserver.log", "--no-cli", "--no-tls", "--no-dtls",
                                     "--no-tcp"},
            strDir);
        ASSERT_TRUE(StunAnswers("127.0.0.1:" + std::to_string(kStunPort), 20000)) << "coturn did not start";
        m_bUp = true;
        CloudEnv::SetUp();
    }
    void TearDown() override
    {
        if (m_bUp) {
            CloudEnv::TearDown();
        }
        m_pTurn.reset();
        if (!m_strTurnDir.empty()) {
            std::filesystem::remove_all(m_strTurnDir);
        }
    }
    bool m_bUp = false;
    std::string m_strTurnDir;
    std::unique_ptr<TestProcess> m_pTurn;
};

/* "si" of the registration answer starts the device library against
 * coturn; its first mappings make the client send a keep-alive at once,
 * long before "kt" (30 s) has passed, carrying the NAT type, the mapped
 * address and both mapped ports. */
TEST_F(CloudNatClient, StunServerOfTheServiceStartsTheLibrary)
{
    auto KeepAliveWithMapping = [this](std::string *pstrPost) {
        for (const std::string &str : Posts()) {
            if (El(str, "dt") != "<none>" && El(str, "si") == "StunTypeOpen;16777343;16777343" &&
                std::regex_match(El(str, "np"), std::regex("0;0;0;0;0;0;0;[1-9][0-9]*;[1-9][0-9]*;0"))) {
                *pstrPost = str;
                return true;
            }
        }
        return false;
    };
    /* The library's waits run on the platform clock: move it in small
     * steps, never near the 30 s of the cycle timer. */
    std::string strPost;
    uint64_t u64VirtualMs = 0;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!KeepAliveWithMapping(&strPost) && std::chrono::steady_clock::now() < tEnd) {
        if (u64VirtualMs < 20000) {
            Advance(50);
            u64VirtualMs += 50;
        }
        poll(nullptr, 0, 10);
    }
    ASSERT_FALSE(strPost.empty()) << Posts().size() << " posts";
    EXPECT_LT(u64VirtualMs, 30000u);
    const CLOUD_STATE_S st = CLOUD_GetState();
    EXPECT_STREQ("127.0.0.1", st.StunServerIP);
    EXPECT_EQ(1u, st.bIsStartStun);
    const CLOUD_STUN_INFO_S stStun = CLOUD_GetStunInfo();
    EXPECT_EQ(2u, stStun.u32NatType);
    EXPECT_GE(stStun.u32MappedPort1, CLOUD_STUN_FIRST_PORT);
    EXPECT_GT(stStun.u32MappedPort2, stStun.u32MappedPort1);
    EXPECT_EQ("0;0;0;0;0;0;0;" + std::to_string(stStun.u32MappedPort1) + ";" +
                  std::to_string(stStun.u32MappedPort2) + ";0",
              El(strPost, "np"));
}

} // namespace
