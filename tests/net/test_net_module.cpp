/*
 * Module "net" behind the gateway: the interface settings (1212 to 1216),
 * PPPoE (1202, 1203), the commands nobody serves, start-up with a failing
 * service, conflict alarms, the VPN and 4G features.
 */
#include <arpa/inet.h>

#include <algorithm>

#include "src/vmp_msg/vmp_msg_poe.h"
#include "tests/net/net_module_env.h"

namespace {

TEST_F(NetEnv, StaticAddressCodesOf1214)
{
    ForgetSevere();
    const struct {
        const char *pszAddr;
        uint32_t u32Prefix;
        const char *pszGw;
        uint32_t u32Probe;
        uint16_t u16Want;
    } astCases[] = {
        {"192.168.5.10", 31, "192.168.5.11", 0, 50716},
        {"192.168.5.10", 32, "192.168.5.10", 0, 50716},
        {"127.0.0.5", 8, "127.0.0.1", 0, 50716},
        {"0.1.2.3", 8, "0.1.2.1", 0, 50716},
        {"192.168.5.10", 24, "192.168.6.1", 0, 50716},
        {"192.168.5.0", 24, "192.168.5.1", 0, 50716},
        {"192.168.5.10", 24, "192.168.5.255", 0, 50716},
        {"224.0.0.5", 24, "224.0.0.1", 0, 50716},
        {"192.168.2.10", 24, "192.168.2.1", 0, 112}, /* eth1's static address */
        {"172.20.0.5", 16, "172.20.0.1", 0, 112},    /* eth2's DHCP lease */
        {"192.168.5.10", 24, "192.168.5.1", 50700, 50700},
        {"192.168.5.10", 24, "192.168.5.0", 0, 0},   /* a gateway with host part 0 passes */
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszAddr + std::string("/") + std::to_string(st.u32Prefix) + " via " + st.pszGw);
        g_u32ProbeAnswer = st.u32Probe;
        EXPECT_EQ(st.u16Want, Status(SetNic(1, Static(st.pszAddr, st.u32Prefix, st.pszGw))));
    }
    g_u32ProbeAnswer = 0;
    /* DHCP is not checked against the stored static values. */
    VMP_NIC_ADDR_S stDhcp{};
    stDhcp.u8AddrMode = 1;
    EXPECT_EQ(0u, Status(SetNic(2, stDhcp)));
}

// Follows one address change of eth0 through the live commands, the stored records and the event,
// then repeats it to show that equal settings run no tool.
TEST_F(NetEnv, StaticChangeRunsItsCommandsAfterTheAnswer)
{
    ClearTools();
    EXPECT_EQ(0u, Status(SetNic(1, Static("192.168.1.20", 24, "192.168.1.2"))));
    Settle();
    EXPECT_EQ("ip address del 192.168.0.30/24 dev eth0 label eth0:1\n"
              "ip route del default dev eth0\n"
              "ip -4 address flush dev eth0 label eth0\n"
              "ip address add 192.168.1.20/24 dev eth0\n"
              "ip route add default via 192.168.1.2 dev eth0 metric 1\n"
              "ip route del to 0.0.0.0/0 dev eth0 table 10\n"
              "ip route add to 0.0.0.0/0 via 192.168.1.2 dev eth0 table 10\n",
              Tools());
    NET_IP_CFG_S stIp{};
    // Requests count cards from 1 and the store counts interfaces from 0, so card 1 of the request
    // is index 0 here.
    ASSERT_EQ(0u, NET_ReadIp(CFG_IP_ADDR_CMD, 0, BP_ADDR_FAMILY_IPV4, &stIp));
    EXPECT_EQ("192.168.1.20", NET_Ip4Text(stIp.stAddr));
    NET_NETWORK_EX_S stNet{};
    ASSERT_EQ(0u, NET_ReadNetworkEx(&stNet));
    EXPECT_EQ(1u, stNet.bSecondIpRemoved);
    // The event is delivered apart from the answer, so it is waited for. The count must be exactly
    // one.
    ASSERT_TRUE(WaitUntil([&] { return m_pWatch->Events().size() == 1; }));
    /* The same settings again change nothing live. */
    ClearTools();
    EXPECT_EQ(0u, Status(SetNic(1, Static("192.168.1.20", 24, "192.168.1.2"))));
    Settle();
    EXPECT_EQ("", Tools());
    EXPECT_EQ("#ifconfig", m_pRoot->ReadFile("/etc/resolv.conf").substr(0, 9));
}

// The box runs with single NICs while the request addresses the bond. The address must reach the
// bond's own record, and the 802.1X, ARP guard and route settings seeded first must be gone, all
// without a single tool call.
TEST_F(NetEnv, BondSetInWorkModeOneIsSavedAndClearsItsLiveSettings)
{
    const VMP_RES_CODE_S stBond = Nic(1, NET_WORK_MODE_FAULT_TOLERANT);
    CFG_8021X_S st8021x{};
    st8021x.stResCode = stBond;
    st8021x.u32Enable = 1;
    ASSERT_EQ(0u, Cfg_SetLen(CFG_8021X_CMD, &st8021x, sizeof(st8021x)));
    CFG_ARP_GUARD_S stArp{};
    stArp.stResCode = stBond;
    stArp.u32Enable = 1;
    ASSERT_EQ(0u, Cfg_SetLen(CFG_ARP_GUARD_CMD, &stArp, sizeof(stArp)));
    // The last argument stores the route as disabled; the request must drop it all the same.
    NET_STATIC_ROUTE_S stRoute = NetStore::Route(1, 1, "10.9.0.0", "255.255.0.0", "192.168.1.1", 0, 0);
    ASSERT_EQ(0u, __NET_StaticRouteSetCmd(1, &stRoute));
    // Marks the second address as already removed, so its deletion is no part of what this request
    // could have to do.
    NetStore::SetMode(NET_WORK_MODE_SINGLE, 1, 1);
    ClearTools();
    EXPECT_EQ(0u, Status(SetNic(1, Static("10.0.0.20", 24, "10.0.0.1"), NET_WORK_MODE_FAULT_TOLERANT)));
    Settle();
    EXPECT_EQ("", Tools());
    NET_IP_CFG_S stIp{};
    ASSERT_EQ(0u, NET_ReadIp(CFG_IP_ADDR_T14_CMD, 0, BP_ADDR_FAMILY_IPV4, &stIp));
    EXPECT_EQ("10.0.0.20", NET_Ip4Text(stIp.stAddr));
    ASSERT_EQ(0u, Cfg_GetLen(CFG_8021X_CMD, &st8021x, sizeof(st8021x)));
    EXPECT_EQ(0u, st8021x.u32Enable);
    ASSERT_EQ(0u, Cfg_GetLen(CFG_ARP_GUARD_CMD, &stArp, sizeof(stArp)));
    EXPECT_EQ(0u, stArp.u32Enable);
    NET_STATIC_ROUTE_S astAll[NET_STATIC_ROUTE_MAX] = {};
    // Starts at 9 so that the 0 below must have been written by the call. The same trick guards
    // other output values in these tests.
    uint32_t u32Num = 9;
    ASSERT_EQ(0u, NET_StaticRouteGetAll(astAll, &u32Num));
    EXPECT_EQ(0u, u32Num);
}

// Covers the refusals first, while nothing is stored yet, then a successful dial-up, and last the
// two meanings of an empty password.
TEST_F(NetEnv, PppoeIsExclusiveAndItsPasswordNeverAnswered)
{
    ForgetSevere();
    // Sends a complete PPPoE setting and returns the answer's status. The plain login account goes
    // along empty; the credentials travel in the PPPoE account element.
    auto SetPppoe = [&](uint32_t u32On, const char *pszUser, const char *pszPwd) {
        VMP_PPPOE_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", pszUser);
        snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "%s", pszPwd);
        return Status(Req(VMP_MSG_SET_PPPOE)
                          .Ie(VMP_IE_ENABLED, IE_ENABLED_S{u32On})
                          .Ie(VMP_IE_LOGIN_ACCOUNT, VMP_LOGIN_ACCOUNT_S{})
                          .Ie(VMP_IE_PPPOE_ACCOUNT, stAcc));
    };
    CFG_VPN_S stVpn{};
    stVpn.bEnable = 1;
    ASSERT_EQ(0u, Cfg_SetLen(CFG_VPN_CMD, &stVpn, sizeof(stVpn)));
    EXPECT_EQ(50714u, SetPppoe(1, "dsl", "pw"));
    // Each competing feature is switched off again before the next is tried, so that each status
    // belongs to one cause: 50714 to the VPN, 50722 to 4G.
    stVpn.bEnable = 0;
    ASSERT_EQ(0u, Cfg_SetLen(CFG_VPN_CMD, &stVpn, sizeof(stVpn)));
    CFG_4G_S st4g{};
    st4g.bEnable = 1;
    ASSERT_EQ(0u, Cfg_SetLen(CFG_4G_CMD, &st4g, sizeof(st4g)));
    EXPECT_EQ(50722u, SetPppoe(1, "dsl", "pw"));
    st4g.bEnable = 0;
    ASSERT_EQ(0u, Cfg_SetLen(CFG_4G_CMD, &st4g, sizeof(st4g)));
    CFG_PPPOE_S stStored{};
    ASSERT_EQ(0u, NET_ReadPppoe(&stStored));
    EXPECT_EQ(0u, stStored.bEnable);
    // A double quote or a backslash in a name or password is refused, because both are written
    // between double quotes into the secrets file and would break its line.
    EXPECT_EQ(102u, SetPppoe(1, "dsl\"x", "pw"));
    EXPECT_EQ(102u, SetPppoe(1, "dsl", "p\\w"));
    // None of the four refusals may have written the options file.
    EXPECT_EQ("", m_pRoot->ReadFile("/etc/ppp/options"));

    ClearTools();
    EXPECT_EQ(0u, SetPppoe(1, "dsl", "pw"));
    Settle();
    // Name, server wildcard and password are separated by tabs, and the file name carries the
    // interface pppd dials on.
    EXPECT_EQ("\"dsl\"\t*\t\"pw\"", m_pRoot->ReadFile("/etc/ppp/pap-secrets.eth0"));
    // The default route of eth0 has to go so that the dial-up link can carry the traffic; the
    // resolver file likewise names ppp0 afterwards.
    EXPECT_NE(std::string::npos, Tools().find("ip route del default dev eth0\n"));
    // Settle only proves that the handler is done. The daemon may start later, so its command line
    // is waited for.
    ASSERT_TRUE(WaitUntil([&] { return Tools().find("pppd file ") != std::string::npos; }));
    EXPECT_EQ("#ifconfig ppp0 3\n", m_pRoot->ReadFile("/etc/resolv.conf"));
    /* Repeating the query's answer (empty password, same user) changes
     * nothing. */
    VmpFrame stRsp = Call(Req(VMP_MSG_QUERY_PPPOE));
    VMP_PPPOE_ACCOUNT_S stAcc{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_PPPOE_ACCOUNT, &stAcc));
    EXPECT_STREQ("dsl", stAcc.szUserName);
    EXPECT_STREQ("", stAcc.szPassword);
    ClearTools();
    // An empty password with an unchanged user means keep the stored one. A client can thus send
    // back what it queried without wiping the password it was never shown.
    EXPECT_EQ(0u, SetPppoe(1, "dsl", ""));
    Settle();
    EXPECT_EQ("", Tools());
    ASSERT_EQ(0u, NET_ReadPppoe(&stStored));
    EXPECT_STREQ("pw", stStored.szPassword);
    /* Another user without a password stores an empty one. */
    EXPECT_EQ(0u, SetPppoe(1, "other", ""));
    ASSERT_EQ(0u, NET_ReadPppoe(&stStored));
    EXPECT_STREQ("", stStored.szPassword);
}

// Both commands get no answer from a handler. What the client finally reads comes only once the
// platform clock has moved on.
TEST_F(NetEnv, EightOTwoOneXCommandsAreNeverAnswered)
{
    for (uint16_t u16Cmd : {VMP_MSG_QUERY_802_1X, VMP_MSG_SET_802_1X}) {
        SCOPED_TRACE(u16Cmd);
        VmpFrame stRsp;
        // Uses Send and not Call, because Call would wait for an answer that is not due before the
        // clock is advanced.
        ASSERT_TRUE(m_stClient.Send(Req(u16Cmd)));
        EXPECT_TRUE(m_stClient.Silent(300));
        // Moves the platform clock instead of waiting in real time; the pending request is then
        // ended with status 114.
        Advance(25000);
        ASSERT_TRUE(m_stClient.ReadFrame(&stRsp, kWaitMs));
        EXPECT_EQ(114u, stRsp.stHead.u16Status);
    }
}

TEST_F(NetEnv, CapacityAndNetworkQueries)
{
    SYS_BoardSet("work_modes", "5");
    VmpFrame stRsp = Call(Req(VMP_MSG_QUERY_NET_CAPACITY));
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    size_t ulNics = 0;
    for (const auto &stIe : stRsp.vecIes)
        ulNics += stIe.u16Type == VMP_IE_RES_CODE ? 1 : 0;
    EXPECT_EQ(4u, ulNics); /* three NICs and one fault-tolerant bond */
    // One name server with a trailing blank: the blank must not spoil the address, and the absent
    // second server is answered as 0.0.0.0.
    m_pRoot->WriteFile("/etc/resolv.conf", "#ifconfig eth0 3\nnameserver 9.9.9.9 \n");
    stRsp = Call(Req(VMP_MSG_QUERY_DEV_NETWORK));
    VMP_DNS_S stActive{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_DNS_ACTIVE, &stActive));
    EXPECT_EQ("9.9.9.9", NET_Ip4Text(stActive.stPreferred));
    EXPECT_EQ("0.0.0.0", NET_Ip4Text(stActive.stAlternate));

    /* NIC 1 on DHCPv6: 1213 answers the lease file's address; eth2 on
     * DHCP answers its IPv4 lease. */
    CFG_IP_ADDR_S stIp6{};
    // The interface index stays 0, so this replaces the IPv6 record of eth0 and leaves its IPv4
    // record alone.
    stIp6.stIp.u8AssignType = 1;
    stIp6.stIp.stAddr.u16Family = BP_ADDR_FAMILY_IPV6;
    ASSERT_EQ(0u, Cfg_SetLen(CFG_IP_ADDR_CMD, &stIp6, sizeof(stIp6)));
    m_pRoot->WriteFile("/etc/dhcpv6.eth0", "ipv6addr=2001:db8::7\nprefixLen=64\n");
    stRsp = Call(Req(VMP_MSG_QUERY_NIC_INFO).Ie(VMP_IE_RES_CODE, Nic(1)));
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    VMP_NIC_ADDR_S stV6{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_NIC_IPV6, &stV6));
    EXPECT_EQ(64u, stV6.u32Mask);
    // The address is held in network order: 2001:db8::7 begins with byte 0x20 and ends with byte
    // 7.
    EXPECT_EQ(0x20u, stV6.stAddr.au8Addr[0]);
    EXPECT_EQ(7u, stV6.stAddr.au8Addr[15]);
    stRsp = Call(Req(VMP_MSG_QUERY_NIC_INFO).Ie(VMP_IE_RES_CODE, Nic(3)));
    VMP_NIC_ADDR_S stV4{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_NIC_IPV4, &stV4));
    EXPECT_EQ("172.20.0.5", NET_Ip4Text(stV4.stAddr));
    EXPECT_EQ(16u, stV4.u32Mask);
    EXPECT_EQ(1u, stV4.u8AddrMode);
}

class NetFailingStart : public NetEnv {
protected:
    // Runs before the module is created, so the named service fails during start-up. TearDown
    // clears the setting, otherwise it would reach the next test.
    void BeforeNet() override { NET_FailServiceForTest("portmap"); }
};

// SetUp has already asserted that the module started in spite of the failed service. The test adds
// that bandwidth admission and link status, which do not depend on it, work.
TEST_F(NetFailingStart, LaterServicesStillStartAndStreamsAreAdmitted)
{
    ForgetSevere();
    NETWORKBW_LIVE_OUTPUT_BW_S st{};
    st.u32TaskNo = 1;
    st.u32LiveOutPutBW = 4096;
    EXPECT_EQ(0u, NETWORKBW_StartLiveJudge(&st));
    uint32_t u32Link = 9;
    const VMP_RES_CODE_S stNic = Nic(1);
    EXPECT_EQ(0u, NET_GetNicLinkStatus(&stNic, &u32Link));
    EXPECT_EQ(1u, u32Link);
}

TEST_F(NetEnv, ConflictAlarmIsRaisedOnceAndClearedOnce)
{
    // Static because the probe hook is a plain function pointer, and a lambda that captures a
    // local variable does not convert to one. TearDown puts the old hook back.
    static uint32_t s_u32Answer = 0;
    g_pfnNetArpProbe = [](uint32_t, const char *pszIf, const uint8_t *) {
        return strcmp(pszIf, "eth1") == 0 ? s_u32Answer : 0u;
    };
    ForgetSevere();
    NET_CONFLICT_STATE_S stState;
    // The state object carries the alarm from pass to pass. The first 50700 raises it and its
    // repeat adds nothing; 50001 neither clears nor raises, so the 50700 after it is no new alarm;
    // the first 0 then clears it and the last 0 is silent. Seven passes give two reports.
    for (uint32_t u32Answer : {0u, 50700u, 50700u, 50001u, 50700u, 0u, 0u}) {
        s_u32Answer = u32Answer;
        EXPECT_EQ(0u, NET_IPConflictPass(&stState));
    }
    ASSERT_TRUE(m_pAlarm->WaitCmd(VMP_MSG_ALARM_REPORT, 2));
    std::vector<uint16_t> vecTypes;
    for (size_t i = 0; i < m_pAlarm->Count(); i++) {
        if (m_pAlarm->Head(i).u16Command != VMP_MSG_ALARM_REPORT)
            continue;
        // The alarm event follows a 4-byte element header, hence the offset 4 in the size check
        // and in the copy.
        const std::vector<uint8_t> vecBody = m_pAlarm->Body(i);
        ASSERT_GE(vecBody.size(), 4u + sizeof(VMP_ALARM_EVENT_S));
        VMP_ALARM_EVENT_S stEv{};
        memcpy(&stEv, vecBody.data() + 4, sizeof(stEv));
        // Only the probe on eth1 reports a conflict, and eth1 is card 2 when counted from 1.
        EXPECT_EQ(2u, stEv.stResCode.u8ChlID);
        EXPECT_EQ(NET_RES_NIC, stEv.stResCode.u8ResType);
        vecTypes.push_back(stEv.u16AlarmType);
    }
    // 204 is the raised alarm and 1204 the cleared one, in that order.
    EXPECT_EQ((std::vector<uint16_t>{204, 1204}), vecTypes);
}


class NetFeatures : public NetEnv {
protected:
    // The feature list has to be in the board profile before the two constructors run, and both
    // before module net is created. TearDown resets the VPN, the 4G and the ability state.
    void BeforeNet() override
    {
        SYS_BoardSet("features", "4,19");
        NET_Vpn_Ctor();
        NET_4g_Ctor();
    }
    // Builds the request without sending it. With u32Auth 1 the user and password go into the
    // options file, with 0 they are left out.
    VmpRequest SetVpn(uint32_t u32On, uint32_t u32Auth, const char *pszUser, const char *pszPwd, const char *pszServer,
                      uint16_t u16Port)
    {
        VMP_LOGIN_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", pszUser);
        snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "%s", pszPwd);
        VMP_SERVER_ADDR_S stServer{};
        stServer.stAddr = NetStore::Ip(pszServer);
        stServer.u16Port = u16Port;
        return Req(VMP_MSG_SET_VPN)
            .Ie(VMP_IE_ENABLED, IE_ENABLED_S{u32On})
            .Ie(VMP_IE_VPN_TYPE, VMP_VPN_TYPE_S{u32Auth})
            .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
            .Ie(VMP_IE_SERVER_ADDR, stServer);
    }
};

// Walks one VPN setting through its files and its daemon, then through the rules for an empty
// password, the characters that are refused and the exclusion by PPPoE.
TEST_F(NetFeatures, VpnWritesItsFilesStartsTheDaemonAndKeepsItsPassword)
{
    ForgetSevere();
    ClearTools();
    EXPECT_EQ(0u, Status(SetVpn(1, 1, "vpnuser", "vpnpw", "203.0.113.9", 1701)));
    // The options path is written with the root's real directory in front, because the daemon
    // opens it as an ordinary process that knows nothing of the temporary root.
    EXPECT_EQ("[lac l2tp]\r\nlns = 203.0.113.9:1701\r\nredial = yes \r\nredial timeout = 180\r\npppoptfile = " +
                  m_pRoot->Dir() + "/etc/ppp/options.l2tpd \r\n",
              m_pRoot->ReadFile("/etc/xl2tpd/xl2tpd.conf"));
    EXPECT_EQ("noccp\ncrtscts\nidle 0\nmtu 1410\nmru 1410\nnoipdefault\nnodefaultroute\nlock\nproxyarp\n"
              "connect-delay 5000\nuser \"vpnuser\"\npassword \"vpnpw\"\n",
              m_pRoot->ReadFile("/etc/ppp/options.l2tpd"));
    struct stat st {};
    ASSERT_EQ(0, stat(m_pRoot->Path("/etc/ppp/options.l2tpd").c_str(), &st));
    // The file holds the password in plain text, so only its owner may read it.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_TRUE(WaitUntil([&] { return Tools().find("xl2tpd -D -c ") != std::string::npos; }));
    /* The query never carries the password; sending it back keeps it. */
    VmpFrame stRsp = Call(Req(VMP_MSG_QUERY_VPN));
    VMP_LOGIN_ACCOUNT_S stAcc{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_LOGIN_ACCOUNT, &stAcc));
    EXPECT_STREQ("vpnuser", stAcc.szUserName);
    EXPECT_STREQ("", stAcc.szPassword);
    ClearTools();
    // Equal settings apart from the empty password: the stored password stays and the daemon is
    // left running.
    EXPECT_EQ(0u, Status(SetVpn(1, 1, "vpnuser", "", "203.0.113.9", 1701)));
    CFG_VPN_S stVpn{};
    ASSERT_EQ(0u, Cfg_GetLen(CFG_VPN_CMD, &stVpn, sizeof(stVpn)));
    EXPECT_STREQ("vpnpw", stVpn.szPassword);
    EXPECT_EQ("", Tools()); /* nothing changed: no restart */
    /* Another server with an empty password stores it empty. */
    EXPECT_EQ(0u, Status(SetVpn(1, 0, "vpnuser", "", "203.0.113.10", 1701)));
    ASSERT_EQ(0u, Cfg_GetLen(CFG_VPN_CMD, &stVpn, sizeof(stVpn)));
    EXPECT_STREQ("", stVpn.szPassword);
    // Authentication type 0 leaves out the user line as well as the password line.
    EXPECT_EQ(std::string::npos, m_pRoot->ReadFile("/etc/ppp/options.l2tpd").find("user"));
    EXPECT_EQ(102u, Status(SetVpn(1, 1, "vpn\"user", "x", "203.0.113.9", 1701)));
    NetStore::SetPppoe(true);
    // PPPoE was enabled directly in the store, so the refusal rests on the stored record and not
    // on a running dial-up.
    EXPECT_EQ(50715u, Status(SetVpn(1, 1, "vpnuser", "x", "203.0.113.9", 1701)));
    EXPECT_EQ(0u, Status(SetVpn(0, 1, "vpnuser", "x", "203.0.113.9", 1701))); /* off is never refused */
}

// The reaction fetches a route list from the VPN peer by HTTP and adds its routes. A local web
// server plays the peer, and three runs show the list, the fallback and the change of the
// fallback.
TEST_F(NetFeatures, VpnReactionAddsTheListedRoutesOrTheSlash20)
{
    ForgetSevere();
    /* The reaction's own tool runs: the module's other work runs tools of
     * its own meanwhile (a late link report restarts eth2's DHCP client,
     * dropping eth2's default route first). */
    auto fnRoutes = [&] {
        // Lines are dropped for naming an eth device rather than kept for naming ppp0, because the
        // command that removes an old route names no device and would be lost.
        std::istringstream iss(Tools());
        std::string str;
        for (std::string strLine; std::getline(iss, strLine);)
            if (strLine.rfind("ip route ", 0) == 0 && strLine.find(" dev eth") == std::string::npos)
                str += strLine + "\n";
        return str;
    };
    const std::string strWww = m_pRoot->Dir() + "/www";
    m_pRoot->WriteFile("/www/download/Dravoconfig.xml",
                       "<?xml version=\"1.0\"?><Root><ServerDravoConAddr>"
                       "<A><DravoIPV4>10.8.0.0</DravoIPV4><DravoSubnetMask>255.255.0.0</DravoSubnetMask></A>"
                       "<B><DravoIPV4>10.9.0.0;x</DravoIPV4><DravoSubnetMask>255.255.0.0</DravoSubnetMask></B>"
                       "<C><DravoIPV4>10.10.0.0</DravoIPV4><DravoSubnetMask>255.0.255.0</DravoSubnetMask></C>"
                       "<D><X><DravoIPV4>172.30.0.0</DravoIPV4></X><DravoSubnetMask>255.255.255.0</DravoSubnetMask></D>"
                       "</ServerDravoConAddr></Root>");
    const uint16_t u16Port = VmpFreePort();
    SYS_BoardSet("vpn_cfg_port", std::to_string(u16Port));
    TestProcess stHttp({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", strWww,
                        std::to_string(u16Port)},
                       m_pRoot->Dir());
    // The server must be listening before the first reaction runs. Its start message is accepted
    // on either output stream.
    ASSERT_TRUE(stHttp.WaitFor([&] { return stHttp.Stderr().find("Serving") != std::string::npos ||
                                            stHttp.Stdout().find("Serving") != std::string::npos; },
                               10000));
    // Enabled directly in the store, because a request would also write the files and start the
    // daemon.
    CFG_VPN_S stVpn{};
    stVpn.bEnable = 1;
    ASSERT_EQ(0u, Cfg_SetLen(CFG_VPN_CMD, &stVpn, sizeof(stVpn)));
    m_pRoot->WriteFile("/etc/ppp/pppoestatus", "P 0 10.77.18.5 255.255.255.255 127.0.0.1\n");
    ClearTools();
    NET_VpnRunReaction();
    EXPECT_EQ("ip route add 10.8.0.0/16 via 127.0.0.1 dev ppp0\n"
              "ip route add 172.30.0.0/24 via 127.0.0.1 dev ppp0\n",
              fnRoutes());
    /* The peer answers 404: one route to the local /20 network. */
    (void)unlink(m_pRoot->Path("/www/download/Dravoconfig.xml").c_str());
    ClearTools();
    NET_VpnRunReaction();
    EXPECT_EQ("ip route add 10.77.16.0/20 via 127.0.0.1 dev ppp0\n", fnRoutes());
    /* A new local network first removes the old route. */
    m_pRoot->WriteFile("/etc/ppp/pppoestatus", "P 0 10.77.40.5 255.255.255.255 127.0.0.1\n");
    ClearTools();
    NET_VpnRunReaction();
    // 40 & 240 = 32 gives a different network from the one added in the run before. The reaction
    // remembers that route and removes it ahead of adding the new one.
    EXPECT_EQ("ip route del 10.77.16.0/20 via 127.0.0.1\nip route add 10.77.32.0/20 via 127.0.0.1 dev ppp0\n",
              fnRoutes());
}

/* The peer's document adds at most NET_VPN_MAX_ROUTES routes, and a
 * malformed one none. */
TEST(NetVpnRoutes, AtMostTheBoundAndNoneFromAMalformedDocument)
{
    std::string strDoc = "<Root><ServerDravoConAddr>";
    // Splitting the index over two bytes keeps the networks distinct beyond 256 entries: index 300
    // becomes 10.1.44.0. The 44 entries past the bound must be cut off without failing the
    // document.
    for (uint32_t i = 0; i < NET_VPN_MAX_ROUTES + 44; ++i)
        strDoc += "<R><DravoIPV4>10." + std::to_string(i / 256) + "." + std::to_string(i % 256) +
                  ".0</DravoIPV4><DravoSubnetMask>255.255.255.0</DravoSubnetMask></R>";
    strDoc += "</ServerDravoConAddr></Root>";
    std::vector<NET_VPN_ROUTE_S> vec;
    ASSERT_TRUE(NET_VpnRoutesOf(strDoc, &vec));
    ASSERT_EQ(NET_VPN_MAX_ROUTES, vec.size());
    EXPECT_EQ(24u, vec.back().u32Prefix);
    // The three documents have an attribute whose quote is never closed, an end tag before any
    // start tag, and a root without the address list.
    for (const char *pszBad : {"<Root><ServerDravoConAddr><R a='1><DravoIPV4>10.0.0.0</DravoIPV4></R>",
                               "</Root><ServerDravoConAddr><R/></ServerDravoConAddr>", "<Root/>"}) {
        SCOPED_TRACE(pszBad);
        EXPECT_FALSE(NET_VpnRoutesOf(pszBad, &vec));
        // The vector still holds the routes of the good document when the first bad one is parsed,
        // so this also shows that a failure empties the output.
        EXPECT_TRUE(vec.empty());
    }
}

// The card is configured before it is present. Arrival, change, refusal and removal are then
// followed by counting the switch commands the driver receives.
TEST_F(NetFeatures, FourGCardsFollowDriverEventsAndSettings)
{
    ForgetSevere();
    const VMP_RES_CODE_S stCard{17, 0, 1, 0, 22, 0, 0, 1};
    // Sends a 4G setting for the one card and returns the status. The two dial fields carry user
    // and password.
    auto Set = [&](uint32_t u32On, uint32_t u32Apn, const char *pszUser, const char *pszPwd) {
        VMP_4G_INFO_S st{};
        st.u32Value1 = u32On;
        st.u32Value2 = u32Apn;
        snprintf(st.szDial1, sizeof(st.szDial1), "%s", pszUser);
        snprintf(st.szDial2, sizeof(st.szDial2), "%s", pszPwd);
        return Status(Req(VMP_MSG_SET_4G_INFO).Ie(VMP_IE_RES_CODE, stCard).Ie(VMP_IE_4G_INFO, st));
    };
    // Picks the card switch commands out of the driver trace; the second input byte is 1 for on
    // and 0 for off.
    auto Switches = [] {
        std::vector<uint8_t> vec;
        for (const auto &st : DRV_TraceGet())
            if (st.strFunc == "DRV_PerpCtl" && st.u32Cmd == DRV_4G_SET_CARD)
                vec.push_back(st.vecIn[1]);
        return vec;
    };
    DRV_TraceClear();
    EXPECT_EQ(0u, Set(1, 2, "apnuser", "apnpw")); /* not present yet: stored only */
    EXPECT_TRUE(Switches().empty());
    CORE_ALARM_REPORT_S stRep{};
    stRep.stResCode = stCard;
    ASSERT_TRUE(WaitUntil([&] { return true; }));
    // The arrival event applies the setting stored earlier, which gives the first switch command.
    // Event and request travel separately, so the trace is polled.
    m_pWatch->RaiseEvent(2, 0x1000, &stRep, sizeof(stRep));
    ASSERT_TRUE(WaitUntil([&] { return Switches().size() == 1; }));
    m_pWatch->RaiseEvent(2, 0x1000, &stRep, sizeof(stRep)); /* a second arrival is ignored */
    // The empty password stands for the stored one, so nothing differs and the card is not
    // switched again.
    EXPECT_EQ(0u, Set(1, 2, "apnuser", "")); /* the same settings: no switch */
    EXPECT_EQ(0u, Set(0, 2, "apnuser", ""));
    ASSERT_TRUE(WaitUntil([&] { return Switches().size() == 2; }));
    EXPECT_EQ((std::vector<uint8_t>{1, 0}), Switches());
    CFG_4G_S st4g{};
    ASSERT_EQ(0u, Cfg_GetLen(CFG_4G_CMD, &st4g, sizeof(st4g)));
    // The password from the first request has survived two requests that sent it empty.
    EXPECT_STREQ("apnpw", st4g.szPassword);
    VmpFrame stRsp = Call(Req(VMP_MSG_QRY_4G_INFO));
    VMP_4G_INFO_S stInfo{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_4G_INFO, &stInfo));
    EXPECT_STREQ("apnuser", stInfo.szDial1);
    EXPECT_STREQ("", stInfo.szDial2);
    NetStore::SetPppoe(true);
    EXPECT_EQ(50715u, Set(1, 2, "apnuser", ""));
    // Removal of the card is minor type 0x8000, and it causes a third switch command.
    m_pWatch->RaiseEvent(2, 0x8000, &stRep, sizeof(stRep));
    ASSERT_TRUE(WaitUntil([&] { return Switches().size() == 3; }));
    /* The card's arrivals and its removal, as the driver log shows them. */
    ASSERT_TRUE(WaitUntil([&] { return m_pLog->HasText("successfully remove 4G card index[0]."); }));
    // The logged minor types are the two events in decimal: 4096 is 0x1000 and 32768 is 0x8000.
    // Card index 0 in the texts is channel 1 of the resource code.
    for (const char *pszText :
         {"Driver: event type Major[2] Minor[4096].", "Driver: event type Major[2] Minor[32768].",
          "Driver: u8DevType:17 u8DevIndex:0. u8MappingChlIndex:1 u8Reserved:0 u8ResType:22 u8SlotID:0 u8PortID:0 "
          "u8ChlID:1 ",
          "4G card already exists, index[0].", "Driver: enable[1]Before __Ctrl4GCard"})
        EXPECT_TRUE(m_pLog->HasText(pszText)) << pszText;
}

/* A module asks 1222 (clients ask through the gateway, with a login). */
TEST_F(NetEnv, LinkStatusMapsTheDriversModesAndFailsOnlyOnTheLastUnknown)
{
    ForgetSevere();
    // Sends the query from the watcher module straight to module net and returns the index of its
    // answer, so that the caller can look at head and body.
    auto Ask = [&]() {
        VMP_OBJ_PTR<VMP_QRY_LINK_STATUS_MSG_S> pstObj(VMP_CreateQryLinkStatusMsg(m_pWatch->Id(), nullptr, nullptr));
        EXPECT_NE(nullptr, pstObj);
        VMP_SetReqMsgHead(VMP_MSG_QRY_LINK_STATUS, 1, m_pWatch->Id(), m_pstNet->u32ModId, m_pWatch->Handle(),
                          pstObj.get());
        EXPECT_EQ(0u, VMP_Encode_Req(pstObj.get()));
        // Cleared after encoding, since a module asks without a login and the body should carry no
        // leftover bytes.
        memset(pstObj->stUserLog.Body(), 0, sizeof(VMP_USER_LOG_INFO_S));
        // Counted before sending, so that the wait and the lookup below pick the new answer and
        // not that of an earlier round.
        const size_t ulBefore = m_pWatch->CountCmd(VMP_MSG_QRY_LINK_STATUS);
        EXPECT_EQ(0u, m_pWatch->SendTo(m_pstNet->u32ModId, pstObj->pstReqMsg));
        BP_FreeMsgData(pstObj->pstReqMsg);
        // The message has been freed just above; clearing the pointer keeps the owning object from
        // holding on to it when it is released.
        pstObj->pstReqMsg = nullptr;
        EXPECT_TRUE(m_pWatch->WaitCmd(VMP_MSG_QRY_LINK_STATUS, ulBefore + 1));
        return m_pWatch->IndexOfCmd(VMP_MSG_QRY_LINK_STATUS, ulBefore);
    };
    DRV_NicReset(); /* forget the modes and MTUs start-up set: the profile's stand */
    SYS_BoardSet("nic0.mode", "4");
    SYS_BoardSet("nic1.mode", "99");
    SYS_BoardSet("nic2.mode", "11");
    SYS_BoardSet("nic2.mtu", "9000");
    // Index 1 is eth1: its link is down, while the other two report 1.
    DRV_NicSetLinkForTest(1, DRV_ETH_KIND_NIC, 0);
    size_t i = Ask();
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, m_pWatch->Head(i).u8Type);
    const std::vector<uint8_t> vecBody = m_pWatch->Body(i);
    // Each of the three elements has a 4-byte header in front of its status; the copies below step
    // and skip by the same 4.
    ASSERT_EQ(3 * (4 + sizeof(VMP_LINK_STATUS_S)), vecBody.size());
    std::vector<VMP_LINK_STATUS_S> vecSt(3);
    for (size_t n = 0; n < 3; n++)
        memcpy(&vecSt[n], vecBody.data() + n * (4 + sizeof(VMP_LINK_STATUS_S)) + 4, sizeof(VMP_LINK_STATUS_S));
    // The driver's modes are mapped, not passed on: 4 becomes 1 and 11 becomes 6, while the
    // unknown 99 becomes 0.
    EXPECT_EQ(1u, vecSt[0].u32LinkMode);
    EXPECT_EQ(0u, vecSt[1].u32LinkMode); /* unknown, not the last */
    EXPECT_EQ(6u, vecSt[2].u32LinkMode);
    EXPECT_EQ(1u, vecSt[0].u32LinkValue1);
    EXPECT_EQ(0u, vecSt[1].u32LinkValue1);
    EXPECT_EQ(9000u, vecSt[2].u32LinkValue2);
    EXPECT_EQ(1u, vecSt[0].au8Mac[5]);
    EXPECT_EQ(3u, vecSt[2].stResCode.u8ChlID);
    SYS_BoardSet("nic2.mode", "3");
    i = Ask();
    // Mode 3 is unknown too, but now on the last NIC, and there it fails the whole query with 112
    // instead of giving a 0.
    EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, m_pWatch->Head(i).u8Type);
    EXPECT_EQ(112u, m_pWatch->Head(i).u16Status);
    DRV_FaultSet("DRV_PerpCtl", DRV_ETH_GET_MTU, 113);
    i = Ask();
    // The last mode is still unknown, yet the answer carries the driver's own code 113 from the
    // failed MTU read and not 112.
    EXPECT_EQ(113u, m_pWatch->Head(i).u16Status);
}

/* A box with a built-in switch: eth2 is the inner NIC, 10.10.1.5/24. */
class InnerNicEnv : public NetEnv {
protected:
    // Replaces the DHCP record the base fixture gave eth2 by a static one whose gateway is its own
    // address. The second address is marked removed, so its deletion does not turn up in the
    // expected commands.
    void BeforeNet() override
    {
        SYS_BoardSet("switch_ports", "4");
        NetStore::SetNic(CFG_IP_ADDR_CMD, 2, 0, "10.10.1.5", 24, "10.10.1.5");
        NetStore::SetMode(NET_WORK_MODE_SINGLE, 1, 1);
        m_pInner = &AddModule("innerwatch", FakeModule::Mode::Echo);
        // A watcher of its own for the inner NIC's event type, so the tests can tell it from the
        // event of a user interface.
        m_pInner->TakeEvents(1, 0x2000);
    }
    static NET_IP_CFG_S Inner()
    {
        NET_IP_CFG_S st{};
        EXPECT_EQ(0u, NET_ReadIp(CFG_IP_ADDR_CMD, 2, BP_ADDR_FAMILY_IPV4, &st));
        return st;
    }
    /* The inner-NIC events so far as "old>new" texts. */
    std::vector<std::string> InnerEvents()
    {
        std::vector<std::string> vec;
        for (const auto &vecData : m_pInner->Events()) {
            BP_ADDR_S ast[2] = {};
            // The payload is the old address followed by the new one. A wrong size fails here, and
            // the bounded copy below never runs over the array.
            EXPECT_EQ(sizeof(ast), vecData.size());
            memcpy(ast, vecData.data(), std::min(sizeof(ast), vecData.size()));
            vec.push_back(NET_Ip4Text(ast[0]) + ">" + NET_Ip4Text(ast[1]));
        }
        return vec;
    }
    FakeModule *m_pInner = nullptr;
};

/* The inner NIC's move as argument vectors (the static-to-static step). */
std::string InnerMove(const std::string &strAddr)
{
    // The gateway is the NIC's own address. Metric 8 ranks this default route behind that of eth0,
    // which is added with metric 1.
    return "ip route del default dev eth2\n"
           "ip -4 address flush dev eth2 label eth2\n"
           "ip address add " + strAddr + "/24 dev eth2\n"
           "ip route add default via " + strAddr + " dev eth2 metric 8\n";
}

// The request repeats the stored address of card 1, so only the switch NIC element can cause
// commands.
TEST_F(InnerNicEnv, InnerNicIsSetThrough1214)
{
    ForgetSevere();
    const struct {
        const char *pszInner;
        uint32_t u32Probe;
        uint16_t u16Want;
        const char *pszStored;
        bool bMoved;
    } astCases[] = {
        {"10.10.1.5", 0, 0, "10.10.1.5", false},      /* its own address: nothing to do */
        {"192.168.2.50", 0, 112, "10.10.1.5", false}, /* eth1's subnet */
        {"10.10.7.5", 50700, 50700, "10.10.1.5", false},
        {"10.10.7.5", 0, 0, "10.10.7.5", true},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszInner);
        g_u32ProbeAnswer = st.u32Probe;
        ClearTools();
        VMP_NIC_ADDR_S stInner{};
        stInner.stAddr = NetStore::Ip(st.pszInner);
        stInner.u32Mask = 16; /* the stored prefix stays */
        EXPECT_EQ(st.u16Want, Status(SetNic(1, Static("192.168.1.10", 24, "192.168.1.1"))
                                         .Ie(VMP_IE_SWITCH_NIC_ADDR, stInner)));
        Settle();
        EXPECT_EQ(st.bMoved ? InnerMove(st.pszInner) : "", Tools());
        const NET_IP_CFG_S stIp = Inner();
        EXPECT_EQ(st.pszStored, NET_Ip4Text(stIp.stAddr));
        // The gateway follows the address, also when the NIC moves.
        EXPECT_EQ(st.pszStored, NET_Ip4Text(stIp.stGateway));
        EXPECT_EQ(24u, stIp.u16Prefix);
    }
    g_u32ProbeAnswer = 0;
    // One event for four requests: the unchanged and the refused ones raise none.
    ASSERT_TRUE(WaitUntil([&] { return InnerEvents().size() == 1; }));
    EXPECT_EQ("10.10.1.5>10.10.7.5", InnerEvents()[0]);
    EXPECT_TRUE(m_pWatch->Events().empty()); /* not a user interface's event */
}

// Address notices are handed to the module directly. The inner NIC gives way only when another
// interface gets an address in its subnet, and the notified interface gets its own routing table
// either way.
TEST_F(InnerNicEnv, InnerNicMovesOnlyForAnAddressInItsSubnetOnAnotherNic)
{
    const struct {
        const char *pszLabel;
        const char *pszAddr;
        const char *pszMovedTo; /* nullptr: stays */
        const char *pszRoutes;  /* the notified interface's own table */
    } astCases[] = {
        {"eth0", "10.10.1.7", "10.10.2.5",
         "ip route add to 0.0.0.0/0 via 192.168.1.1 dev eth0 table 10\n"
         "ip route add 10.10.1.0/24 dev eth0 src 10.10.1.7 table 10\n"
         "ip rule add from 10.10.1.7/32 table 10\n"},
        {"eth1", "10.10.3.7", nullptr,
         "ip route add to 0.0.0.0/0 via 192.168.2.1 dev eth1 table 20\n"
         "ip route add 10.10.3.0/24 dev eth1 src 10.10.3.7 table 20\n"
         "ip rule add from 10.10.3.7/32 table 20\n"},
        {"eth2", "10.10.1.9", nullptr, ""}, /* the inner NIC itself */
    };
    size_t ulEvents = 0;
    for (const auto &st : astCases) {
        SCOPED_TRACE(std::string(st.pszLabel) + " " + st.pszAddr);
        // Puts the inner NIC back for each row, since the first row moves it.
        NetStore::SetNic(CFG_IP_ADDR_CMD, 2, 0, "10.10.1.5", 24, "10.10.1.5");
        ClearTools();
        in_addr stIn{};
        ASSERT_EQ(1, inet_pton(AF_INET, st.pszAddr, &stIn));
        // The address is passed in network byte order, as inet_pton leaves it. The commands have
        // run when the call returns, so no Settle is needed.
        NET_NetlinkNewAddr(st.pszLabel, stIn.s_addr, 24);
        // The inner NIC has to leave the subnet first; the routes of the notified interface
        // follow.
        EXPECT_EQ((st.pszMovedTo != nullptr ? InnerMove(st.pszMovedTo) : "") + st.pszRoutes, Tools());
        const char *pszWant = st.pszMovedTo != nullptr ? st.pszMovedTo : "10.10.1.5";
        const NET_IP_CFG_S stIp = Inner();
        EXPECT_EQ(pszWant, NET_Ip4Text(stIp.stAddr));
        EXPECT_EQ(pszWant, NET_Ip4Text(stIp.stGateway));
        EXPECT_EQ(24u, stIp.u16Prefix);
        if (st.pszMovedTo != nullptr) {
            ulEvents++;
            ASSERT_TRUE(WaitUntil([&] { return InnerEvents().size() == ulEvents; }));
            EXPECT_EQ(std::string("10.10.1.5>") + st.pszMovedTo, InnerEvents().back());
        }
    }
    // Checked once more at the end, so that an event from a row that expects no move is noticed.
    EXPECT_EQ(ulEvents, InnerEvents().size());
}

} // namespace

namespace {

/* 1229 answers the accounts' figures (none in use here: the board's
 * maxima) and logs them at detail level in the query's words. */
TEST_F(NetEnv, BandwidthQueryAnswersAndLogsTheFigures)
{
    const VmpFrame stRsp = Call(Req(VMP_MSG_QUERY_BANDWIDTH));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    VMP_BANDWIDTH_S stBw{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_BANDWIDTH, &stBw));
    EXPECT_EQ(0u, stBw.u32OutputLiveBW);
    char szLine[192];
    // The expected line is built from the answer itself, so log and answer must agree whatever
    // maxima the board has. Five numbers of ten digits make about 150 characters, which fits the
    // buffer.
    snprintf(szLine, sizeof(szLine),
             "Get bw info: u32InputBW %u, u32InputMaxBW %u, u32OutputLiveBW %u, u32OutputPlayBackBW %u, "
             "u32OutputMaxBW %u.",
             stBw.u32InputBW, stBw.u32InputMaxBW, stBw.u32OutputLiveBW, stBw.u32OutputPlayBackBW, stBw.u32OutputMaxBW);
    EXPECT_TRUE(m_pLog->HasText(szLine)) << szLine;
}

} // namespace
