/*
 * The network module on real interfaces, inside a network namespace this
 * test process makes for itself (nothing of the host is touched): a veth
 * pair whose far end lives in a peer namespace of the namespace lab,
 * removed with it. The root's "ip" is the real one. Skipped when
 * namespaces are not permitted.
 */
#include <sched.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "src/net/net_cmd.h"
#include "src/net/net_feature.h"
#include "src/net/net_login_func.h"
#include "tests/net/net_module_env.h"
#include "tests/support/clock_runner.h"
#include "tests/support/netns_lab.h"

namespace {

/* What the recorder does here is a chain of tool runs ("ip", the DHCP
 * client and its script, with the client's own real-time retries): on a
 * loaded 2-core machine each run can take a second or more, so a wait for
 * their effect takes the suite's process margin. */
constexpr uint32_t kToolsMs = kTestProcessWaitMs;
/* While a request of the test waits for its answer the clock moves only as
 * far as the handler's own waits need (an ARP probe takes 500 ms): the
 * gateway answers a request 24 s of platform time old with a time-out of its
 * own, and a loaded machine keeps a handler from its answer longer in real
 * time than the clock thread takes to move 24 s (a login failed so). */
constexpr uint64_t kAskClockMs = 5000;

/* Made before any thread exists, so every thread of the test lives in it. */
const bool g_bOwnNetns = unshare(CLONE_NEWNET) == 0;

std::string RunTool(const std::vector<std::string> &vecArgv, const std::string &strDir)
{
    TestProcess st(vecArgv, strDir);
    int s32Code = -1;
    EXPECT_TRUE(st.Wait(kTestProcessWaitMs, &s32Code));
    return st.Stdout() + st.Stderr();
}

class NetNs : public NetEnv {
protected:
    void SetUp() override
    {
        if (!g_bOwnNetns || !NetNsLab::Usable())
            GTEST_SKIP() << "network namespaces are not permitted here";
        NetEnv::SetUp();
    }
    void TearDown() override
    {
        if (!g_bOwnNetns || !NetNsLab::Usable())
            return;
        StopClock();
        NetEnv::TearDown();
        m_pLab.reset(); /* writes to a directory of its own: the root is gone */
        if (!m_strLabDir.empty())
            std::filesystem::remove_all(m_strLabDir);
        (void)RunTool({"/usr/sbin/ip", "link", "del", "eth0"}, "/tmp");
    }
    void InstallTools() override
    {
        std::filesystem::create_directories(m_pRoot->Path("/sbin"));
        ASSERT_EQ(0, symlink("/usr/sbin/ip", m_pRoot->Path("/sbin/ip").c_str()));
    }
    void BeforeNet() override
    {
        ForgetSevere();
        SYS_BoardSet("nic_backend", "host");
        SYS_BoardSet("nics", "1");
        g_pfnNetArpProbe = m_pfnOldProbe; /* the real probe */
        g_pfnNetArpIoctl = m_pfnOldIoctl;
        const std::string strDir = m_pRoot->Dir();
        (void)RunTool({"/usr/sbin/ip", "link", "set", "lo", "up"}, strDir);
        (void)RunTool({"/usr/sbin/ip", "link", "del", "eth0"}, strDir);
        char szLabDir[] = "/tmp/nvr_netns_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(szLabDir));
        m_strLabDir = szLabDir;
        m_pLab = std::make_unique<NetNsLab>(m_strLabDir);
        m_strPeerNs = m_pLab->AddNs("peer");
        ASSERT_FALSE(m_strPeerNs.empty());
        ASSERT_EQ("", RunTool({"/usr/sbin/ip", "link", "add", "eth0", "type", "veth", "peer", "name", "peer0"}, strDir));
        ASSERT_EQ("", RunTool({"/usr/sbin/ip", "link", "set", "peer0", "netns", m_strPeerNs}, strDir));
        ASSERT_EQ("", RunTool({"/usr/sbin/ip", "link", "set", "eth0", "up"}, strDir));
        Peer({"ip", "link", "set", "lo", "up"});
        Peer({"ip", "link", "set", "peer0", "up"});
        Peer({"ip", "address", "add", "192.168.1.1/24", "dev", "peer0"});
        StartClock();
    }
    std::string Peer(const std::vector<std::string> &vecCmd)
    {
        std::vector<std::string> vecArgv = vecCmd;
        vecArgv[0] = "/usr/sbin/" + vecArgv[0];
        return RunTool(NetNsLab::ExecArgv(m_strPeerNs, vecArgv), m_pRoot->Dir());
    }
    std::string Ip(const std::vector<std::string> &vecCmd)
    {
        std::vector<std::string> vecArgv = {"/usr/sbin/ip"};
        vecArgv.insert(vecArgv.end(), vecCmd.begin(), vecCmd.end());
        return RunTool(vecArgv, m_pRoot->Dir());
    }
    /* Handlers here run tools before they answer (the first save removes
     * the factory secondary address). */
    uint32_t AnswerWaitMs() const override { return kToolsMs; }
    /* ARP and echo waits run on the virtual platform clock: keep it moving. */
    void StartClock()
    {
        m_clock.Start([this] {
            const uint64_t u64At = m_u64AskedAt.load();
            return u64At != 0 && SYS_ClockMonoMs() >= u64At + kAskClockMs;
        });
    }
    void StopClock() { m_clock.Stop(); }

    std::unique_ptr<NetNsLab> m_pLab;
    std::string m_strPeerNs;
    std::string m_strLabDir;
    ClockRunner m_clock;
};

TEST_F(NetNs, StaticChangePutsAddressRoutesTableAndRuleIntoTheNamespace)
{
    NET_STATIC_ROUTE_S stRoute = NetStore::Route(1, 1, "10.20.0.0", "255.255.0.0", "192.168.1.254");
    ASSERT_EQ(0u, __NET_StaticRouteSetCmd(1, &stRoute));
    EXPECT_EQ(0u, Status(SetNic(1, Static("192.168.1.20", 24, "192.168.1.1"))));
    EXPECT_TRUE(WaitUntil([&] { return Ip({"-4", "address", "show", "dev", "eth0"}).find("192.168.1.20/24") !=
                                       std::string::npos; }, kToolsMs));
    EXPECT_TRUE(WaitUntil([&] {
        const std::string strTable = Ip({"route", "show", "table", "10"});
        return strTable.find("default via 192.168.1.1 dev eth0") != std::string::npos &&
               strTable.find("192.168.1.0/24 dev eth0") != std::string::npos &&
               strTable.find("src 192.168.1.20") != std::string::npos;
    }, kToolsMs)) << Ip({"route", "show", "table", "10"});
    EXPECT_TRUE(WaitUntil([&] { return Ip({"rule"}).find("from 192.168.1.20 lookup 10") != std::string::npos; },
                          kToolsMs))
        << Ip({"rule"});
    /* The handler's own last command, after the address: the table and
     * rule above come from the netlink thread as soon as the address is
     * there, and may be in before it. */
    EXPECT_TRUE(WaitUntil([&] { return Ip({"route"}).find("default via 192.168.1.1 dev eth0 metric 1") !=
                                       std::string::npos; }, kToolsMs))
        << Ip({"route"});
    EXPECT_TRUE(WaitUntil([&] { return Ip({"route"}).find("10.20.0.0/16 via 192.168.1.254 dev eth0") !=
                                       std::string::npos; }, kToolsMs))
        << Ip({"route"});
    /* The factory secondary address went with the first save. */
    EXPECT_EQ(std::string::npos, Ip({"-4", "address", "show", "dev", "eth0"}).find("192.168.0.30"));
}

TEST_F(NetNs, APeerTakingTheAddressRaisesTheConflictOnceAndClearsIt)
{
    /* The detection thread's passes come every 20 s of platform time,
     * which the clock thread moves on; each logs the interface it checks. */
    auto Types = [&] {
        std::vector<uint16_t> vec;
        for (size_t i = 0; i < m_pAlarm->Count(); i++) {
            if (m_pAlarm->Head(i).u16Command != VMP_MSG_ALARM_REPORT)
                continue;
            VMP_ALARM_EVENT_S stEv{};
            memcpy(&stEv, m_pAlarm->Body(i).data() + 4, sizeof(stEv));
            if (stEv.stResCode.u8ChlID == 1)
                vec.push_back(stEv.u16AlarmType);
        }
        return vec;
    };
    auto Passes = [&] { return m_pLog->Count("__NET_IsIpConflict u8WorkMode"); };
    Peer({"ip", "address", "add", "192.168.1.10/24", "dev", "peer0"});
    ASSERT_TRUE(WaitUntil([&] { return !Types().empty(); }, kToolsMs));
    /* Two more whole passes (a third has begun), which raise nothing. */
    const size_t ulPasses = Passes();
    ASSERT_TRUE(WaitUntil([&] { return Passes() >= ulPasses + 3; }, kToolsMs));
    EXPECT_EQ((std::vector<uint16_t>{204}), Types());
    Peer({"ip", "address", "del", "192.168.1.10/24", "dev", "peer0"});
    ASSERT_TRUE(WaitUntil([&] { return Types().size() == 2; }, kToolsMs));
    EXPECT_EQ((std::vector<uint16_t>{204, 1204}), Types());
}

TEST_F(NetNs, AutomaticArpProtectionPinsTheGatewaysMac)
{
    CFG_ARP_GUARD_S stArp{};
    stArp.stResCode = Nic(1);
    stArp.u32Enable = 1;
    stArp.u32Mode = 1;
    stArp.stGateway = NetStore::Ip("192.168.1.1");
    VMP_ARP_GUARD_S stIe{};
    memcpy(&stIe, &stArp, sizeof(stIe));
    EXPECT_EQ(0u, Status(Req(VMP_MSG_SET_ARP).Ie(VMP_IE_ARP_GUARD, stIe)));
    const std::string strPeer = Peer({"ip", "-o", "link", "show", "peer0"});
    const size_t ulAt = strPeer.find("link/ether ");
    ASSERT_NE(std::string::npos, ulAt);
    const std::string strMac = strPeer.substr(ulAt + 11, 17);
    const std::string strNeigh = Ip({"neigh", "show", "192.168.1.1", "dev", "eth0"});
    EXPECT_NE(std::string::npos, strNeigh.find(strMac)) << strNeigh;
    EXPECT_NE(std::string::npos, strNeigh.find("PERMANENT")) << strNeigh;
    ASSERT_EQ(0u, Cfg_GetLen(CFG_ARP_GUARD_CMD, &stArp, sizeof(stArp)));
    char szMac[32];
    snprintf(szMac, sizeof(szMac), "%02x:%02x:%02x:%02x:%02x:%02x", stArp.au8Mac[0], stArp.au8Mac[1],
             stArp.au8Mac[2], stArp.au8Mac[3], stArp.au8Mac[4], stArp.au8Mac[5]);
    EXPECT_EQ(strMac, szMac);
}

/* The DHCP client's script: the lease goes onto the interface and into
 * "/etc/dhcp.NAME" with the "getrightip" marker. */
const char *const kDhcpScript = "#!/bin/sh\n"
                                "case \"$1\" in\n"
                                "bound|renew)\n"
                                "  /usr/sbin/ip -4 address flush dev \"$interface\" label \"$interface\"\n"
                                "  /usr/sbin/ip address add \"$ip/$mask\" dev \"$interface\"\n"
                                "  printf 'ipaddr=%s\\nnetmask=%s\\ngateway=%s\\ngetrightip\\n' \"$ip\" \"$subnet\" "
                                "\"${router%% *}\" >\"$NVR_ROOT/etc/dhcp.$interface\"\n"
                                "  ;;\n"
                                "esac\n"
                                "exit 0\n";

class NetNsDhcp : public NetNs {
protected:
    void InstallTools() override
    {
        NetNs::InstallTools();
        ASSERT_EQ(0, symlink("/usr/bin/busybox", m_pRoot->Path("/sbin/udhcpc").c_str()));
        m_pRoot->WriteFile("/usr/share/udhcpc/default.script", kDhcpScript);
        ASSERT_EQ(0, chmod(m_pRoot->Path("/usr/share/udhcpc/default.script").c_str(), 0755));
    }
    void BeforeNet() override
    {
        NetNs::BeforeNet();
        const std::string strDir = m_pRoot->Dir();
        m_pRoot->WriteFile("/peer/udhcpd.conf", "start 192.168.1.100\nend 192.168.1.110\ninterface peer0\n"
                                                "option subnet 255.255.255.0\noption router 192.168.1.1\n"
                                                "lease_file " + strDir + "/peer/leases\npidfile " + strDir +
                                                "/peer/udhcpd.pid\n");
        m_pRoot->WriteFile("/peer/leases", "");
        m_pServer = std::make_unique<TestProcess>(
            NetNsLab::ExecArgv(m_strPeerNs, {"/usr/bin/busybox", "udhcpd", "-f", strDir + "/peer/udhcpd.conf"}),
            strDir + "/peer");
    }
    void TearDown() override
    {
        if (!g_bOwnNetns || !NetNsLab::Usable())
            return;
        m_pServer.reset();
        (void)NET_StopByPidFile("/var/run/udhcpc.eth0.pid", "udhcpc", SIGKILL);
        NetNs::TearDown();
    }
    std::string Pid() const { return m_pRoot->ReadFile("/var/run/udhcpc.eth0.pid"); }

    std::unique_ptr<TestProcess> m_pServer;
};

TEST_F(NetNsDhcp, DhcpLeaseLandsAndALinkComingBackRestartsTheClient)
{
    VMP_NIC_ADDR_S stDhcp{};
    stDhcp.u8AddrMode = 1;
    EXPECT_EQ(0u, Status(SetNic(1, stDhcp)));
    ASSERT_TRUE(WaitUntil([&] { return m_pRoot->ReadFile("/etc/dhcp.eth0").find("getrightip") != std::string::npos; },
                          kToolsMs))
        << m_pServer->Stderr();
    /* The server picks any address of its pool 192.168.1.100-110. */
    const std::string strLease = m_pRoot->ReadFile("/etc/dhcp.eth0");
    ASSERT_EQ(0u, strLease.find("ipaddr=192.168.1.1"));
    const std::string strAddr = strLease.substr(7, strLease.find('\n') - 7);
    EXPECT_NE(std::string::npos, Ip({"-4", "address", "show", "dev", "eth0"}).find(strAddr + "/24"));
    const std::string strOld = Pid();
    ASSERT_FALSE(strOld.empty());
    /* The address queries now see the lease. */
    BP_ADDR_S stAddr{};
    ASSERT_EQ(0u, NET_GetDefaultGateIP(&stAddr));
    EXPECT_EQ(strAddr, NET_Ip4Text(stAddr));
    CORE_ALARM_REPORT_S stRep{};
    stRep.stResCode = Nic(1);
    stRep.u16AlarmType = 1205;
    ASSERT_EQ(0u, m_pWatch->RaiseEvent(0, 0x400, &stRep, sizeof(stRep)));
    ASSERT_TRUE(WaitUntil([&] { return !Pid().empty() && Pid() != strOld; }, kToolsMs));
    const pid_t pidOld = static_cast<pid_t>(std::stol(strOld));
    EXPECT_TRUE(WaitUntil([&] { return kill(pidOld, 0) != 0; }, kToolsMs));
}

TEST_F(NetNs, TheBoardAnswersFromTheRealInterface)
{
    const std::string strLink = Ip({"-o", "link", "show", "eth0"});
    const size_t ulAt = strLink.find("link/ether ");
    ASSERT_NE(std::string::npos, ulAt);
    const std::string strMac = strLink.substr(ulAt + 11, 17);
    VMP_NIC_LINK_INFO_S stLink{};
    stLink.u32LinkSet = 1400;
    EXPECT_EQ(0u, Status(Req(VMP_MSG_SET_NIC_INFO).Ie(VMP_IE_RES_CODE, Nic(1)).Ie(VMP_IE_NIC_LINK_INFO, stLink)));
    EXPECT_NE(std::string::npos, Ip({"-o", "link", "show", "eth0"}).find("mtu 1400"));
    VmpFrame stRsp = Call(Req(VMP_MSG_QUERY_NIC_INFO).Ie(VMP_IE_RES_CODE, Nic(1)));
    VMP_NIC_LINK_INFO_S stGot{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_NIC_LINK_INFO, &stGot));
    char szMac[32];
    snprintf(szMac, sizeof(szMac), "%02x:%02x:%02x:%02x:%02x:%02x", stGot.au8Mac[0], stGot.au8Mac[1], stGot.au8Mac[2],
             stGot.au8Mac[3], stGot.au8Mac[4], stGot.au8Mac[5]);
    EXPECT_EQ(strMac, szMac);
    /* The link table starts from the carrier. */
    const VMP_RES_CODE_S stNic = Nic(1);
    uint32_t u32Link = 9;
    ASSERT_EQ(0u, __NET_InitNicStatus());
    EXPECT_EQ(0u, NET_GetNicLinkStatus(&stNic, &u32Link));
    EXPECT_EQ(1u, u32Link);
    Peer({"ip", "link", "set", "peer0", "down"});
    ASSERT_TRUE(WaitUntil([&] { return Ip({"-o", "link", "show", "eth0"}).find("NO-CARRIER") != std::string::npos; },
                          kToolsMs));
    ASSERT_EQ(0u, __NET_InitNicStatus());
    EXPECT_EQ(0u, NET_GetNicLinkStatus(&stNic, &u32Link));
    EXPECT_EQ(0u, u32Link);
}

class NetNsVpn : public NetNs {
protected:
    void BeforeNet() override
    {
        NetNs::BeforeNet();
        SYS_BoardSet("features", "4");
        NET_Vpn_Ctor();
    }
};

TEST_F(NetNsVpn, PppAddressFetchesThePlatformLinkRoutesFromThePeer)
{
    const std::string strDir = m_pRoot->Dir();
    m_pRoot->WriteFile("/www/download/Dravoconfig.xml",
                       "<?xml version=\"1.0\"?><Root><ServerDravoConAddr>"
                       "<A><DravoIPV4>10.8.0.0</DravoIPV4><DravoSubnetMask>255.255.0.0</DravoSubnetMask></A>"
                       "<B><DravoIPV4>10.9.0.0;x</DravoIPV4><DravoSubnetMask>255.255.0.0</DravoSubnetMask></B>"
                       "</ServerDravoConAddr></Root>");
    std::filesystem::create_directories(strDir + "/http"); /* its own output files */
    TestProcess stHttp(NetNsLab::ExecArgv(m_strPeerNs, {"/usr/bin/python3", "-m", "http.server", "--bind", "0.0.0.0",
                                                        "--directory", strDir + "/www", "8081"}),
                       strDir + "/http");
    ASSERT_EQ("", RunTool({"/usr/sbin/ip", "link", "add", "ppp0", "type", "veth", "peer", "name", "peerppp"}, strDir));
    ASSERT_EQ("", RunTool({"/usr/sbin/ip", "link", "set", "peerppp", "netns", m_strPeerNs}, strDir));
    Peer({"ip", "link", "set", "peerppp", "up"});
    Peer({"ip", "address", "add", "10.77.0.1", "peer", "10.77.18.5", "dev", "peerppp"});
    ASSERT_TRUE(stHttp.WaitFor([&] { return stHttp.Stderr().find("Serving") != std::string::npos ||
                                            stHttp.Stdout().find("Serving") != std::string::npos; },
                               kToolsMs));
    CFG_VPN_S stVpn{};
    stVpn.bEnable = 1;
    ASSERT_EQ(0u, Cfg_SetLen(CFG_VPN_CMD, &stVpn, sizeof(stVpn)));
    m_pRoot->WriteFile("/etc/ppp/pppoestatus", "P 0 10.77.18.5 255.255.255.255 10.77.0.1\n");
    ASSERT_EQ("", Ip({"link", "set", "ppp0", "up"}));
    ASSERT_EQ("", Ip({"address", "add", "10.77.18.5", "peer", "10.77.0.1", "dev", "ppp0"}));
    EXPECT_TRUE(WaitUntil([&] { return Ip({"route"}).find("10.8.0.0/16 via 10.77.0.1 dev ppp0") != std::string::npos; },
                          kToolsMs))
        << Ip({"route"});
    EXPECT_EQ(std::string::npos, Ip({"route"}).find("10.9.0.0"));
    EXPECT_EQ(std::string::npos, Ip({"route"}).find("/20"));
    /* The peer answers 404: the next address event adds the /20 route. */
    (void)unlink(m_pRoot->Path("/www/download/Dravoconfig.xml").c_str());
    ASSERT_EQ("", Ip({"address", "del", "10.77.18.5", "peer", "10.77.0.1", "dev", "ppp0"}));
    ASSERT_EQ("", Ip({"address", "add", "10.77.18.5", "peer", "10.77.0.1", "dev", "ppp0"}));
    EXPECT_TRUE(WaitUntil([&] { return Ip({"route"}).find("10.77.16.0/20 via 10.77.0.1 dev ppp0") != std::string::npos; },
                          kToolsMs))
        << Ip({"route"});
    (void)RunTool({"/usr/sbin/ip", "link", "del", "ppp0"}, strDir);
}

} // namespace
