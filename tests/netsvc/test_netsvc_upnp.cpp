/*
 * Port mapping end to end against a real UPnP gateway: miniupnpd (nftables
 * back end), or a scripted gateway offering only a PPP connection, in a
 * gateway namespace whose bridge joins this test process's
 * own namespace (the recorder, 192.168.1.10) and a second host
 * (192.168.1.20) that runs upnpc. The check timer runs on the virtual
 * clock. Skipped when namespaces or the peers are missing.
 */
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <regex>

#include "src/net/net_port_map.h"
#include "src/net/net_upnp.h"
#include "tests/net/net_module_env.h"
#include "tests/support/mt_client.h"
#include "tests/support/netns_lab.h"

namespace {

namespace fs = std::filesystem;

/* Made before any thread exists, so every thread of the test lives in it. */
const bool g_bOwnNetns = unshare(CLONE_NEWNET) == 0;

// The description that the recorder's mappings carry on the gateway. OwnListed tells them from
// other hosts' entries by it.
constexpr const char *kSerial = "NVRTEST0001";

// Returns the first executable match in the order listed, or an empty string, which SetUp takes to
// mean that the tool is missing.
std::string Which(const std::string &strName)
{
    for (const char *pszDir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        if (access((pszDir + strName).c_str(), X_OK) == 0)
            return pszDir + strName;
    return "";
}

// Runs a tool in the test process's own namespace and returns its standard output followed by its
// error output. The exit code is handed out only when asked for and stays -1 if the wait runs out.
// The ip calls below are checked by an empty result instead, since ip prints nothing when it
// succeeds, and a failure then shows its message.
std::string RunTool(const std::vector<std::string> &vecArgv, const std::string &strDir, int *ps32Code = nullptr)
{
    TestProcess st(vecArgv, strDir);
    int s32Code = -1;
    EXPECT_TRUE(st.Wait(kTestProcessWaitMs, &s32Code)) << vecArgv[0];
    if (ps32Code != nullptr)
        *ps32Code = s32Code;
    return st.Stdout() + st.Stderr();
}

/* One mapping as upnpc -l lists it. */
struct Listed {
    std::string strProto;
    uint16_t u16Ext;
    std::string strClient;
    uint16_t u16In;
    std::string strDesc;
};

// BeforeNet lays the links, and each test then starts the gateway it wants. The tests compare two
// views: Mapped is what the recorder believes, List and OwnListed are what the gateway tells the
// second host.
class UpnpLab : public NetEnv {
protected:
    void SetUp() override
    {
        // Checked before the base SetUp, so that a machine without namespaces or peers skips
        // without building anything.
        if (!g_bOwnNetns || !NetNsLab::Usable() || Which("miniupnpd").empty() || Which("upnpc").empty() ||
            Which("nft").empty())
            GTEST_SKIP() << "namespaces or the UPnP peers are missing";
        NetEnv::SetUp();
    }
    void TearDown() override
    {
        if (!g_bOwnNetns || !NetNsLab::Usable() || Which("miniupnpd").empty())
            return;
        // The base goes down first, while the links it used still exist. The lab was given the
        // directory, so it is destroyed before the directory is removed.
        NetEnv::TearDown();
        m_pLab.reset();
        // Empty when no directory was made, and then there is nothing to remove.
        if (!m_strLabDir.empty())
            fs::remove_all(m_strLabDir);
        (void)RunTool({Which("ip"), "link", "del", "eth0"}, "/tmp");
    }
    void BeforeNet() override
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char szLabDir[] = "/tmp/nvr_upnp_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(szLabDir));
        m_strLabDir = szLabDir;
        m_pLab = std::make_unique<NetNsLab>(m_strLabDir);
        m_strGw = m_pLab->AddNs("gw");
        m_strHost = m_pLab->AddNs("host");
        const std::string strIp = Which("ip");
        (void)RunTool({strIp, "link", "set", "lo", "up"}, m_strLabDir);
        (void)RunTool({strIp, "link", "del", "eth0"}, m_strLabDir);
        // One veth pair joins the recorder to the gateway: eth0 stays here and rec0 moves to the
        // gateway namespace, where the bridge takes it in.
        ASSERT_EQ("", RunTool({strIp, "link", "add", "eth0", "type", "veth", "peer", "name", "rec0"}, m_strLabDir));
        ASSERT_EQ("", RunTool({strIp, "link", "set", "rec0", "netns", m_strGw}, m_strLabDir));
        ASSERT_EQ("", RunTool({strIp, "address", "add", "192.168.1.10/24", "dev", "eth0"}, m_strLabDir));
        ASSERT_EQ("", RunTool({strIp, "link", "set", "eth0", "up"}, m_strLabDir));
        ASSERT_EQ("", RunTool({strIp, "route", "add", "default", "via", "192.168.1.1"}, m_strLabDir));
        ASSERT_TRUE(m_pLab->Link(m_strHost, "eth0", "192.168.1.20/24", m_strGw, "host0", "10.99.0.1/30"));
        // The order matters: br0 must exist before the two links can join it, and wan0 before it
        // gets its address. wan1 has no address and is only brought up because a veth end has no
        // carrier while its peer is down.
        for (const auto &vec : std::vector<std::vector<std::string>>{
                 {"ip", "link", "add", "br0", "type", "bridge"},
                 {"ip", "address", "flush", "dev", "host0"},
                 {"ip", "link", "set", "host0", "master", "br0"},
                 {"ip", "link", "set", "rec0", "master", "br0"},
                 {"ip", "link", "set", "rec0", "up"},
                 {"ip", "address", "add", "192.168.1.1/24", "dev", "br0"},
                 {"ip", "link", "set", "br0", "up"},
                 {"ip", "link", "add", "wan0", "type", "veth", "peer", "name", "wan1"},
                 {"ip", "link", "set", "wan1", "up"},
                 {"ip", "address", "add", "80.80.80.1/24", "dev", "wan0"},
                 {"ip", "link", "set", "wan0", "up"}})
            ASSERT_EQ(0, m_pLab->Exec(m_strGw, vec)) << vec[1] << " " << vec[2] << " " << vec[3];
        ASSERT_EQ(0, m_pLab->Exec(m_strHost, {"ip", "route", "add", "default", "via", "192.168.1.1"}));
        // The three miniupnpd chains start empty and are reached by jumps from the hooked chains,
        // so the rules the daemon adds take effect. Forwarding drops by default, which leaves only
        // what the daemon's chain accepts. The NAT chains sit in the same table as the filter
        // chains.
        WriteLabFile("tables.nft", "table inet filter {\n"
                                   " chain miniupnpd {\n }\n chain prerouting_miniupnpd {\n }\n"
                                   " chain postrouting_miniupnpd {\n }\n"
                                   " chain forward {\n  type filter hook forward priority 0; policy drop;\n"
                                   "  jump miniupnpd\n }\n"
                                   " chain prerouting {\n  type nat hook prerouting priority -100; policy accept;\n"
                                   "  jump prerouting_miniupnpd\n }\n"
                                   " chain postrouting {\n  type nat hook postrouting priority 100; policy accept;\n"
                                   "  jump postrouting_miniupnpd\n }\n}\n");
    }
    // Replaces a file of the same name. The stream closes on return, so a tool started next reads
    // the whole text.
    void WriteLabFile(const std::string &strName, const std::string &strText)
    {
        std::ofstream os(m_strLabDir + "/" + strName);
        os << strText;
    }
    /* miniupnpd on the bridge; v1 forces the IGD:1 description. */
    void StartGateway(bool bV1)
    {
        // The table and chain names must match tables.nft; both table settings say "filter"
        // because one table holds everything. The allow line stands before the deny line because
        // the first rule that matches decides.
        WriteLabFile("miniupnpd.conf", std::string("ext_ifname=wan0\next_ip=80.80.80.1\nlistening_ip=br0\n"
                                                   "http_port=5000\nenable_natpmp=no\nenable_upnp=yes\n"
                                                   "secure_mode=no\nsystem_uptime=yes\nnotify_interval=30\n"
                                                   "uuid=3ffa7a1e-1f3c-4b3a-9e6f-d1b2c3d4e5f6\n"
                                                   "upnp_table_name=filter\nupnp_nat_table_name=filter\n"
                                                   "upnp_forward_chain=miniupnpd\n"
                                                   "upnp_nat_chain=prerouting_miniupnpd\n"
                                                   "upnp_nat_postrouting_chain=postrouting_miniupnpd\n"
                                                   "allow 1-65535 192.168.1.0/24 1-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n") +
                                           (bV1 ? "force_igd_desc_v1=yes\n" : ""));
        // Loaded before the daemon starts, since its configuration refers to these chains.
        ASSERT_EQ(0, m_pLab->Exec(m_strGw, {"nft", "-f", m_strLabDir + "/tables.nft"}));
        // With -d the daemon stays in the foreground and logs to its error output, which the wait
        // below searches.
        TestProcess &stGw = m_pLab->Spawn(
            m_strGw, {Which("miniupnpd"), "-d", "-f", m_strLabDir + "/miniupnpd.conf", "-P", m_strLabDir + "/gw.pid"});
        m_pGw = &stGw;
        // A failed ASSERT leaves only this function, so callers test HasFatalFailure before they
        // go on.
        ASSERT_TRUE(stGw.WaitFor([&] { return stGw.Stderr().find("HTTP listening on port") != std::string::npos; },
                                 10000))
            << stGw.Stderr();
    }
    // Asks from the second host, so the answer comes from the gateway and not from the recorder's
    // own records.
    std::vector<Listed> List()
    {
        std::string strOut;
        (void)m_pLab->Exec(m_strHost, {"upnpc", "-l"}, &strOut);
        std::vector<Listed> vec;
        /* " 0 TCP  8080->192.168.1.10:80    'NVRTEST0001' '' 0" */
        const std::regex re(R"(^\s*\d+\s+(TCP|UDP)\s+(\d+)->([\d.]+):(\d+)\s+'([^']*)')");
        std::istringstream iss(strOut);
        for (std::string strLine; std::getline(iss, strLine);) {
            std::smatch m;
            if (std::regex_search(strLine, m, re))
                vec.push_back({m[1], static_cast<uint16_t>(std::stoi(m[2])), m[3], static_cast<uint16_t>(std::stoi(m[4])),
                               m[5]});
        }
        return vec;
    }
    size_t OwnListed()
    {
        size_t n = 0;
        for (const auto &st : List())
            n += st.strClient == "192.168.1.10" && st.strDesc == kSerial ? 1 : 0;
        return n;
    }
    // Unlike a request that falls back on a stored port, this one sends just what it is given, so
    // callers name at least one port.
    VmpRequest SetReq(uint32_t u32Enable, uint32_t u32Mode, const std::vector<VMP_U32_S> &vecExt)
    {
        VmpRequest stReq = Req(VMP_MSG_SET_PORT_MAP);
        stReq.Ie(VMP_IE_ENABLED, IE_ENABLED_S{u32Enable}).Ie(VMP_IE_MAPPING_MODE, IE_MAPPING_MODE_S{u32Mode});
        for (const auto &st : vecExt)
            stReq.Ie(VMP_IE_DYNAMIC_PORT_MAPPING, st);
        return stReq;
    }
    static NET_PORT_STATUS_S StatusNow()
    {
        NET_PORT_STATUS_S st{};
        NET_GetPortStatus(&st);
        return st;
    }
    static uint32_t Mapped()
    {
        const NET_PORT_STATUS_S st = StatusNow();
        return st.bHTTPPortStatus + st.bRTSPPortStatus + st.bMEDIAPortStatus + st.bSDKPortStatus +
               st.bHTTPSPortStatus + st.bOnvifPortStatus;
    }
    /* Once the gateway answered the search, one 120 s check maps. */
    void CheckOnce()
    {
        char szUrl[256] = {};
        // Waits in real time for a return of 1, which means a control address is known. Advance
        // moves the clock without such a wait, so the check could otherwise run before the gateway
        // has answered.
        ASSERT_TRUE(WaitUntil([&] { return Upnp_GetControlUrl(szUrl) == 1; }, 15000)) << "gateway found";
        Advance(120000);
        // A new login follows each 120 s jump, so later requests do not depend on a session
        // outliving it.
        Relogin();
    }

    std::unique_ptr<NetNsLab> m_pLab;
    // Not owned: the process belongs to m_pLab and is valid only as long as the lab. It stays null
    // until StartGateway runs.
    TestProcess *m_pGw = nullptr;
    std::string m_strLabDir, m_strGw, m_strHost;
};

// Kind in the low bits, port in the upper 16: Ext(1, 9554) is 0x25520001.
VMP_U32_S Ext(uint32_t u32Kind, uint16_t u16Port)
{
    return VMP_U32_S{u32Kind | (static_cast<uint32_t>(u16Port) << 16)};
}

TEST_F(UpnpLab, TakenPortsAreReplacedOrLeftAndMappingsAreKeptAlive)
{
    // Each round ends with the daemon killed and its table deleted, so the second description type
    // starts from an empty gateway.
    for (bool bV1 : {false, true}) {
        SCOPED_TRACE(bV1 ? "IGD:1 description" : "IGD:2 description");
        StartGateway(bV1);
        if (HasFatalFailure())
            return;
        /* The other host holds external 554 first. */
        ASSERT_EQ(0, m_pLab->Exec(m_strHost, {"upnpc", "-a", "192.168.1.20", "9554", "554", "TCP"}));
        ASSERT_EQ(0u, Status(SetReq(1, NET_PORTMAP_UPNP_AUTO, {Ext(0, 80)})));
        CheckOnce();
        // Six in spite of the taken 554: in automatic mode the RTSP mapping moves to another
        // external port.
        ASSERT_TRUE(WaitUntil([] { return Mapped() == 6; }, 20000)) << Mapped();
        EXPECT_EQ(6u, OwnListed());
        const NET_PORT_STATUS_S st = StatusNow();
        // The replacement comes from 50000 to 60000, both ends included.
        EXPECT_GE(st.u16RtspMappingport, 50000);
        EXPECT_LE(st.u16RtspMappingport, 60000);
        CFG_UPNP_S stCfg{};
        ASSERT_EQ(0u, Cfg_GetLen(CFG_UPNP_CMD, &stCfg, sizeof(stCfg)));
        EXPECT_EQ(st.u16RtspMappingport, stCfg.u16RtspMappingport) << "the chosen port is stored";
        EXPECT_STREQ("80.80.80.1", st.szExternalIpAddr);

        /* Deleted behind the recorder's back: back after one check. */
        (void)RunTool({Which("upnpc"), "-d", std::to_string(st.u16HttpMappingPort), "TCP"}, m_strLabDir);
        EXPECT_EQ(5u, OwnListed());
        // No wait for the gateway here, unlike CheckOnce, because its address is already known.
        Advance(120000);
        Relogin();
        // Asks the gateway and not Mapped(), which could still count six from before the deletion.
        EXPECT_TRUE(WaitUntil([&] { return OwnListed() == 6; }, 20000));

        /* Switched off: every mapping goes. */
        ASSERT_EQ(0u, Status(SetReq(0, NET_PORTMAP_UPNP_AUTO, {Ext(1, 554)})));
        EXPECT_TRUE(WaitUntil([] { return Mapped() == 0; }, 20000));
        EXPECT_TRUE(WaitUntil([&] { return OwnListed() == 0; }, 20000));
        ASSERT_EQ(0, m_pLab->Exec(m_strHost, {"upnpc", "-d", "554", "TCP"}));
        // The daemon stops before its table is removed, and the next StartGateway loads the table
        // again.
        m_pGw->Kill();
        (void)m_pLab->Exec(m_strGw, {"nft", "delete", "table", "inet", "filter"});
    }

    /* The user's ports: a port the other host holds stays unmapped. */
    StartGateway(false);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(0, m_pLab->Exec(m_strHost, {"upnpc", "-a", "192.168.1.20", "9554", "9554", "TCP"}));
    // All six kinds are named, and only 9554 is taken. In user mode no substitute is tried, so
    // five is the final count.
    ASSERT_EQ(0u, Status(SetReq(1, NET_PORTMAP_UPNP_USER,
                                {Ext(0, 9080), Ext(1, 9554), Ext(2, 9070), Ext(3, 9060), Ext(4, 9443), Ext(5, 9082)})));
    CheckOnce();
    ASSERT_TRUE(WaitUntil([] { return Mapped() == 5; }, 20000)) << Mapped();
    EXPECT_EQ(0u, StatusNow().bRTSPPortStatus);
    CFG_UPNP_S stCfg{};
    ASSERT_EQ(0u, Cfg_GetLen(CFG_UPNP_CMD, &stCfg, sizeof(stCfg)));
    EXPECT_EQ(9554, stCfg.u16RtspMappingport) << "the user's port stays";
    EXPECT_EQ(5u, OwnListed());

    /* The maintenance view of the gateway: its table, one probe, one
     * test mapping. */
    const std::string strTable = TestRunMt("run net portmapinfo");
    EXPECT_NE(std::string::npos, strTable.find("Router Map Information")) << strTable;
    EXPECT_NE(std::string::npos, strTable.find("9080")) << strTable;
    EXPECT_NE(std::string::npos, strTable.find("End Router Map Information")) << strTable;
    // 9080 was mapped above, so the gateway's answer must report success and include the internal
    // port.
    const std::string strProbe = TestRunMt("run net probe_port_status 9080");
    EXPECT_NE(std::string::npos, strProbe.find("GetSpecificPortMappingEntry")) << strProbe;
    EXPECT_NE(std::string::npos, strProbe.find("ret:0")) << strProbe;
    EXPECT_NE(std::string::npos, strProbe.find("NewInternalPort")) << strProbe;
    // 70000 is above 65535, so the command must stop before it sends the gateway anything.
    EXPECT_EQ(std::string::npos, TestRunMt("run net probe_port_status 70000").find("Send Message"));
    const std::string strAdd = TestRunMt("run net add_port_map 9999");
    EXPECT_NE(std::string::npos, strAdd.find("ret:0")) << strAdd;
    // The test mapping is recognised in the gateway's table by its description, TEST.
    EXPECT_TRUE(WaitUntil([&] { return TestRunMt("run net portmapinfo").find("TEST") != std::string::npos; }, 5000));
}

/* A gateway whose only WAN service is a PPP connection, stuck on the first
 * mapping: the library's time-out (-207, after its own 30 s) restarts the
 * UPnP client, which searches again, and the next check maps every port
 * through the PPP connection's control address. */
TEST_F(UpnpLab, TimeOutOfAPppOnlyGatewayRestartsTheClientAndTheNextCheckMaps)
{
    TestProcess &stGw = m_pLab->Spawn(
        m_strGw, {"python3", TestSourceDir() + "/tests/netsvc/igd_ppp_gateway.py", "192.168.1.1", "5000", "1"});
    ASSERT_TRUE(stGw.WaitFor([&] { return stGw.Stdout().find("READY") != std::string::npos; }, 2 * kTestWaitMs))
        << stGw.Stderr();
    /* The UPnP library binds every address of the link: wait until the
     * new link's IPv6 address has passed duplicate detection. */
    ASSERT_TRUE(WaitUntil([&] { return RunTool({Which("ip"), "-6", "addr", "show", "dev", "eth0", "tentative"},
                                               m_strLabDir).empty(); },
                          5000));
    // Counts how often a text occurs in everything the gateway has printed so far. The figure
    // therefore only grows, and later steps compare it with an earlier reading.
    auto Count = [&](const std::string &strWhat) {
        const std::string strOut = stGw.Stdout();
        size_t n = 0;
        for (size_t ul = strOut.find(strWhat); ul != std::string::npos; ul = strOut.find(strWhat, ul + 1))
            n++;
        return n;
    };
    /* The user's ports: a failed port is not tried at another, so the
     * time-out ends the pass. */
    ASSERT_EQ(0u, Status(SetReq(1, NET_PORTMAP_UPNP_USER,
                                {Ext(0, 9080), Ext(1, 9554), Ext(2, 9070), Ext(3, 9060), Ext(4, 9443), Ext(5, 9082)})));
    CheckOnce();
    char szUrl[256] = {};
    ASSERT_EQ(1u, Upnp_GetControlUrl(szUrl));
    // The path shows that the PPP service was chosen.
    EXPECT_STREQ("http://192.168.1.1:5000/ctl/PPP", szUrl);
    // HTTP is the first port tried, so it is the one the gateway holds.
    ASSERT_TRUE(stGw.WaitFor([&] { return Count("HELD 9080") == 1; }, 20000)) << stGw.Stdout();
    // Read while the first mapping is still held, so a higher count later means a search made
    // after the time-out.
    const size_t ulSearches = Count("SEARCH");
    /* the client gives up on its own clock, then starts again */
    ASSERT_TRUE(WaitUntil([&] { return Count("SEARCH") > ulSearches; }, 60000)) << stGw.Stdout();
    // Up to three checks, as the first may come too early for the restarted client. The loop ends
    // as soon as all six are mapped, and the result is judged after it.
    for (int i = 0; i < 3 && Mapped() != 6; i++) {
        CheckOnce();
        (void)WaitUntil([] { return Mapped() == 6; }, 10000);
    }
    EXPECT_EQ(6u, Mapped()) << stGw.Stdout();
    // Exactly one each: repeated checks must not add a port again, and 9080 must succeed once
    // after having been held.
    for (const char *psz : {"ADD 9080", "ADD 9554", "ADD 9070", "ADD 9060", "ADD 9443", "ADD 9082"})
        EXPECT_EQ(1u, Count(psz)) << psz << stGw.Stdout();
    EXPECT_EQ(1u, Count("HELD ")) << stGw.Stdout();
    /* asked once the pass is over */
    EXPECT_TRUE(WaitUntil([] { return strcmp(StatusNow().szExternalIpAddr, "80.80.80.1") == 0; }, 5000))
        << StatusNow().szExternalIpAddr;
}

} // namespace
