/*
 * Address-mode transitions: every cell of the IPv4 and IPv6 tables, the
 * PPPoE files, the command budget, and the DNS file written and read.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "src/net/net_cmd.h"
#include "src/net/net_state.h"
#include "tests/net/net_env.h"

namespace {

class StateTest : public ::testing::Test {
protected:
    StateTest() : m_stStore({"nics=2", "bonds=1"})
    {
        NetStore::SetMode(NET_WORK_MODE_SINGLE, 1);
        NetStore::SetNic(CFG_IP_ADDR_CMD, 0, 0, "192.168.7.7", 16, "192.168.0.1");
    }
    std::string R() const { return m_stStore.R(); }
    // The root directory is known only at run time, so this text cannot be a constant like those
    // below. The client's own -p argument carries the root prefix, while the path after "pid" is
    // listed without it.
    std::string S1() const
    {
        return "start udhcpc -f -i eth0 -a -O dns -s " + R() + "/usr/share/udhcpc/default.script -p " + R() +
               "/var/run/udhcpc.eth0.pid pid /var/run/udhcpc.eth0.pid\n";
    }
    std::string P4() const
    {
        return "start pppd file " + R() + "/etc/ppp/options eth0 linkname pppoe pid /var/run/ppp-pppoe.pid\n";
    }

    NetStore m_stStore;
};

// The expected texts are split into pieces so that a table row can join them in order. A line
// begins with its kind: run, start, stop with a signal number, or remove.
const char *const kD1 = "run ip route del default dev eth0\n";
// Flushing by label eth0 leaves addresses with an alias label such as eth0:1 in place.
const char *const kA1 = "run ip -4 address flush dev eth0 label eth0\nrun ip address add 192.168.1.10/24 dev eth0\n";
const char *const kA1Up = "run ip -4 address flush dev eth0 label eth0\nrun ip address add 192.168.1.10/24 dev eth0\n"
                          "run ip link set dev eth0 up\n";
const char *const kA2 = "run ip route add default via 192.168.1.1 dev eth0 metric 3\n";
// Signal 9 cannot be caught, so udhcpc gets no chance to clean up after itself. In the table, the
// rows leaving DHCP delete the default route right after this stop.
const char *const kK1 = "stop 9 udhcpc /var/run/udhcpc.eth0.pid\n";
// Signal 15 can be handled, so pppd may shut its link down in order.
const char *const kP1 = "stop 15 pppd /var/run/ppp-pppoe.pid\n";
const char *const kP2 = "run ip route del default dev ppp0\n";
const char *const kP3 = "remove /etc/ppp/pppoestatus\n";
/* The stored address of NIC 0 (the first digit of "eth0"). */
const char *const kStored = "run ip -4 address flush dev eth0 label eth0\nrun ip address add 192.168.7.7/16 dev eth0\n";

TEST_F(StateTest, EveryIpv4CellGivesItsArgumentVectors)
{
    NET_STATE_ADDR_S stAddr{};
    stAddr.u16Prefix = 24;
    stAddr.stAddr = NetStore::Ip("192.168.1.10");
    stAddr.stGateway = NetStore::Ip("192.168.1.1");
    NET_STATE_PPPOE_S stPpp{};
    snprintf(stPpp.szUserName, sizeof(stPpp.szUserName), "dsl-user");
    snprintf(stPpp.szPassword, sizeof(stPpp.szPassword), "pw");
    const std::string D1 = kD1, A1 = kA1, A2 = kA2, K1 = kK1, P1 = kP1, P2 = kP2, P3 = kP3;
    // States are 0 none, 1 static, 2 DHCP and 3 PPPoE. The old state is torn down before the new
    // one is set up: 2 to 1 stops the client, deletes the default route, sets the address and then
    // adds the new route. Mode 2 also brings the link up. Leaving PPPoE removes the status file,
    // except when the target is none. A current state of 4 adds no commands and still returns 0.
    const struct {
        uint32_t u32Cur, u32Target;
        uint8_t u8Mode;
        std::string strWant;
    } astCases[] = {
        {0, 0, 1, ""},
        {0, 1, 1, D1 + A1 + A2},
        {0, 1, 2, D1 + kA1Up + A2},
        {0, 2, 1, S1()},
        {0, 3, 1, kStored + P1 + P4()},
        {1, 0, 1, D1},
        {1, 1, 1, D1 + A1 + A2},
        {1, 2, 1, D1 + S1()},
        {1, 3, 1, D1 + P1 + P4()},
        {2, 0, 1, K1 + D1},
        {2, 1, 1, K1 + D1 + A1 + A2},
        {2, 2, 1, K1 + D1 + S1()},
        {2, 3, 1, K1 + D1 + P1 + P4()},
        {3, 0, 1, P1 + P2},
        {3, 1, 1, P1 + P2 + P3 + A1 + A2},
        {3, 2, 1, P1 + P2 + P3 + S1()},
        {3, 3, 1, P1 + P2 + P3 + P4()},
        {4, 1, 1, ""},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(std::to_string(st.u32Cur) + " -> " + std::to_string(st.u32Target));
        // The argument is untyped, so its structure must fit the target state: the account for
        // PPPoE, the address record otherwise.
        const void *pArg = st.u32Target == 3 ? static_cast<const void *>(&stPpp) : &stAddr;
        // Steps append to the list they are given, so a row needs a fresh one to be compared
        // exactly.
        NET_CMD_LIST_S stCmds;
        EXPECT_EQ(0u, NET_NIC_ChangeTransferStep(st.u32Cur, st.u32Target, pArg, "eth0", 3, st.u8Mode, &stCmds));
        EXPECT_EQ(st.strWant, stCmds.Text());
        // Receives the same list, so it comes after the text comparison; just its return code is
        // checked.
        EXPECT_EQ(0u, NET_NIC_ChangeTransfer(st.u32Cur, st.u32Target, pArg, "eth0", 3, st.u8Mode, &stCmds));
    }
}

TEST_F(StateTest, StepsRefuseWhatMustNotReachATool)
{
    NET_STATE_ADDR_S stAddr{};
    stAddr.u16Prefix = 24;
    stAddr.stAddr = NetStore::Ip("192.168.1.10");
    stAddr.stGateway = NetStore::Ip("192.168.1.1");
    NET_STATE_PPPOE_S stPpp{};
    snprintf(stPpp.szUserName, sizeof(stPpp.szUserName), "user plugin evil.so");
    NET_CMD_LIST_S stCmds;
    // The names contain a semicolon, nothing, 26 characters where Linux allows 15, and a blank.
    for (const char *pszName : {"eth0;reboot", "", "a-very-long-interface-name", "eth 0"}) {
        SCOPED_TRACE(pszName);
        EXPECT_EQ(102u, NET_NIC_ChangeTransferStep(0, 1, &stAddr, pszName, 1, 1, &stCmds));
    }
    EXPECT_EQ(102u, NET_NIC_ChangeTransferStep(0, 1, nullptr, "eth0", 1, 1, &stCmds));
    // A DHCP target needs the argument too, although no address shows up in its commands.
    EXPECT_EQ(102u, NET_NIC_ChangeTransferStep(0, 2, nullptr, "eth0", 1, 1, &stCmds));
    /* A blank in the user name would add a pppd option: nothing written. */
    EXPECT_EQ(102u, NET_NIC_ChangeTransferStep(1, 3, &stPpp, "eth0", 1, 1, &stCmds));
    // The refusals above added nothing. The last step had already appended the teardown of the
    // static state when the account was refused, so a failed step can leave part of its commands
    // in the list.
    EXPECT_EQ(kD1, stCmds.Text());
    EXPECT_FALSE(m_stStore.Root().ReadFile("/etc/ppp/options").size() > 0);
}

TEST_F(StateTest, AFullBudgetKeepsWhatWasAppended)
{
    NET_STATE_ADDR_S stAddr{};
    stAddr.u16Prefix = 24;
    stAddr.stAddr = NetStore::Ip("192.168.1.10");
    stAddr.stGateway = NetStore::Ip("192.168.1.1");
    NET_CMD_LIST_S stCmds;
    uint32_t u32Ret = 0;
    int s32Steps = 0;
    // The refusal is the loop's one exit, so it ends only because the budget is enforced. A
    // successful pass adds the full set of commands for 2 to 1.
    while ((u32Ret = NET_NIC_ChangeTransferStep(2, 1, &stAddr, "eth0.100", 1, 1, &stCmds)) == 0)
        s32Steps++;
    EXPECT_EQ(102u, u32Ret);
    EXPECT_GT(s32Steps, 2);
    EXPECT_LE(stCmds.u32Bytes, NET_CMD_BUDGET);
    const size_t ulKept = stCmds.vecCmds.size();
    // One argument as long as the whole budget cannot fit whatever room is left, and the refused
    // command must leave the count alone.
    EXPECT_EQ(102u, stCmds.Run({"ip", "route", "show", std::string(NET_CMD_BUDGET, 'x')}));
    EXPECT_EQ(ulKept, stCmds.vecCmds.size());
}

TEST_F(StateTest, PppoeFilesCarryTheAccountAndTheMtuOfTheInterface)
{
    // The whole options file is compared, so an extra, missing or reordered line fails. The mtu
    // and mru lines go between the two halves.
    const std::string strOptHead = "lock\nplugin rp-pppoe.so\nnoipdefault\nnoauth\ndefaultroute\npersist\nnobsdcomp\n"
                                   "nodeflate\nipcp-accept-remote\nipcp-accept-local\nnodetach\nusepeerdns\n";
    const std::string strOptTail = "noaccomp\nnoccp\nnopcomp\nnovj\nnovjccomp\nuser dsl@isp\nlcp-echo-interval 60\n"
                                   "lcp-echo-failure 3\n";
    // 1492 is the Ethernet payload of 1500 less 8 bytes of PPPoE and PPP headers. 1488 is 4 bytes
    // less, the size of a VLAN tag, and is expected for the two eth0 sub-interfaces.
    for (const auto &[pszIf, u32Mtu] : {std::pair{"eth0.10", 1488}, std::pair{"eth0.100", 1488},
                                        std::pair{"eth0", 1492}, std::pair{"eth1.10", 1492}}) {
        SCOPED_TRACE(pszIf);
        ASSERT_EQ(0u, __NET_NIC_ExportPPPoeFile("dsl@isp", "p a$$", pszIf));
        const std::string strMtu = std::to_string(u32Mtu);
        EXPECT_EQ(strOptHead + "mtu " + strMtu + "\nmru " + strMtu + "\n" + strOptTail,
                  m_stStore.Root().ReadFile("/etc/ppp/options"));
        for (const char *pszKind : {"/etc/ppp/pap-secrets.", "/etc/ppp/chap-secrets."}) {
            const std::string strPath = std::string(pszKind) + pszIf;
            // Both fields are quoted so that the blank in the password does not split it into two
            // words.
            EXPECT_EQ("\"dsl@isp\"\t*\t\"p a$$\"", m_stStore.Root().ReadFile(strPath));
            struct stat st {};
            ASSERT_EQ(0, stat(m_stStore.Root().Path(strPath).c_str(), &st));
            // The file holds a password in plain text, so the owner alone may read or write it.
            EXPECT_EQ(0600u, st.st_mode & 0777);
        }
    }
    // A quote, backslash or line break would end or alter the quoted field. A blank is refused in
    // the user name, which stands unquoted in the options file, while the password above may
    // contain one.
    for (const auto &[pszUser, pszPwd] : {std::pair{"a\"b", "x"}, std::pair{"ab", "x\\y"}, std::pair{"ab", "x\ny"},
                                          std::pair{"a b", "x"}}) {
        SCOPED_TRACE(pszUser);
        EXPECT_EQ(102u, __NET_NIC_ExportPPPoeFile(pszUser, pszPwd, "eth0"));
    }
}

TEST_F(StateTest, Ipv6CellsDriveTheDriverAndTheDhcpv6Client)
{
    // Assign types are 0 manual, 1 DHCPv6 and 2 router advertisement; 3 is outside these. The
    // address is 2000::5, whose first byte is looked for in the driver record.
    auto Cfg = [](uint8_t u8Type) {
        NET_IP_CFG_S st{};
        st.u8AssignType = u8Type;
        st.u16Prefix = 64;
        st.stAddr.u16Family = BP_ADDR_FAMILY_IPV6;
        st.stAddr.au8Addr[0] = 0x20;
        st.stAddr.au8Addr[15] = 5;
        return st;
    };
    const NET_IP_CFG_S stManual = Cfg(0), stDhcp = Cfg(1), stRa = Cfg(2), stBad = Cfg(3);
    // A null current setting stands for no known state, so manual and DHCPv6 targets still reset
    // first. An unchanged DHCPv6 setting or an unknown target sends the driver nothing.
    const struct {
        const NET_IP_CFG_S *pstCur;
        const NET_IP_CFG_S *pstTarget;
        std::vector<uint32_t> vecDrv; /* driver commands in order */
        bool bStartsClient;
    } astCases[] = {
        {nullptr, &stManual, {DRV_ETH_RESET_IPV6, DRV_ETH_SET_IPV6}, false},
        {nullptr, &stDhcp, {DRV_ETH_RESET_IPV6}, true},
        {nullptr, &stRa, {}, false},
        {&stManual, &stRa, {DRV_ETH_RESET_IPV6}, false},
        {&stDhcp, &stManual, {DRV_ETH_RESET_IPV6, DRV_ETH_SET_IPV6}, false},
        {&stDhcp, &stDhcp, {}, false},
        {&stRa, &stDhcp, {DRV_ETH_RESET_IPV6}, true},
        {&stBad, &stManual, {DRV_ETH_RESET_IPV6, DRV_ETH_SET_IPV6}, false},
        {&stManual, &stBad, {}, false},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(&st - astCases);
        // The trace accumulates, so the previous row's commands must go before the next change.
        DRV_TraceClear();
        EXPECT_EQ(0u, NET_NIC_ChangeIPv6(st.pstCur, st.pstTarget, "eth1", 7, 1));
        std::vector<uint32_t> vecGot;
        for (const auto &stRec : DRV_TraceGet())
            if (stRec.strFunc == "DRV_PerpCtl") {
                vecGot.push_back(stRec.u32Cmd);
                // Stops the test before the fixed offsets below, up to 44, could read past a short
                // record.
                ASSERT_GE(stRec.vecIn.size(), 60u);
                EXPECT_EQ(1u, stRec.vecIn[1]); /* NIC index */
                EXPECT_EQ(1u, stRec.vecIn[4]);
                if (stRec.u32Cmd == DRV_ETH_SET_IPV6) {
                    EXPECT_EQ(0x20u, stRec.vecIn[8]);
                    // The address starts at offset 8 and takes 16 bytes, so the prefix length
                    // follows at 24.
                    EXPECT_EQ(64u, stRec.vecIn[24]);
                    EXPECT_EQ(7u, stRec.vecIn[44]); /* metric */
                }
            }
        EXPECT_EQ(st.vecDrv, vecGot);
    }
    // The fault is tied to the set command, so the reset before it still succeeds and the driver's
    // 112 reaches the caller unchanged.
    DRV_FaultSet("DRV_PerpCtl", DRV_ETH_SET_IPV6, 112);
    EXPECT_EQ(112u, NET_NIC_ChangeIPv6(nullptr, &stManual, "eth1", 7, 1));
}

TEST_F(StateTest, ResolvConfFollowsTheStateAndOnlyThreeLinesAreRead)
{
    CFG_DNS_S stDns{NetStore::Ip("8.8.8.8"), NetStore::Ip("1.1.1.1")};
    // The rows build on each other: the last one expects the file the PPPoE row has just written,
    // so their order matters.
    const struct {
        uint32_t u32State;
        std::string strWant;
    } astCases[] = {
        {NET_NIC_STATE_STATIC, "#ifconfig eth1 2\nnameserver 8.8.8.8 \nnameserver 1.1.1.1 \n"},
        {NET_NIC_STATE_DHCP, "#ifconfig eth1 2\n"},
        {NET_NIC_STATE_PPPOE, "#ifconfig ppp0 2\n"},
        {NET_NIC_STATE_NONE, "#ifconfig ppp0 2\n"}, /* left as it was */
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.u32State);
        EXPECT_EQ(0u, __NET_SetDNS("eth1", st.u32State, &stDns));
        EXPECT_EQ(st.strWant, m_stStore.Root().ReadFile("/etc/resolv.conf"));
    }
    EXPECT_EQ(102u, __NET_SetDNS("eth1;x", NET_NIC_STATE_STATIC, &stDns));

    const struct {
        std::string strFile;
        const char *pszDns1, *pszDns2;
    } astRead[] = {
        {"#ifconfig eth0 1\nnameserver 8.8.8.8 \nnameserver 1.1.1.1 \n", "8.8.8.8", "1.1.1.1"},
        {"#a\n#b\n#c\nnameserver 8.8.8.8\nnameserver 1.1.1.1\n", "0.0.0.0", "0.0.0.0"},
        {"nameserver 9.9.9.9\nnameserver 300.1.1.1\nnameserver 4.4.4.4\nnameserver 5.5.5.5\n", "9.9.9.9", "4.4.4.4"},
        {"nameserver fe80::1\n", "0.0.0.0", "0.0.0.0"},
    };
    for (const auto &st : astRead) {
        SCOPED_TRACE(st.strFile);
        m_stStore.Root().WriteFile("/etc/resolv.conf", st.strFile);
        CFG_DNS_S stGot{};
        // Finding no server is still a success; the caller can tell by the zero addresses.
        EXPECT_EQ(0u, __NET_File_GetDNS(&stGot));
        EXPECT_EQ(st.pszDns1, NET_Ip4Text(stGot.stDns1));
        EXPECT_EQ(st.pszDns2, NET_Ip4Text(stGot.stDns2));
    }
}

TEST_F(StateTest, StateAndMetricRules)
{
    // A last argument of 0 gives none, whatever the others say here. Otherwise, with the third
    // argument at 1, a second argument of 1 selects PPPoE ahead of DHCP; with 2, the first
    // argument decides between DHCP (1) and static (0).
    EXPECT_EQ(NET_NIC_STATE_NONE, __NET_GetNicAddrState(1, 1, 1, 1, 0));
    EXPECT_EQ(NET_NIC_STATE_PPPOE, __NET_GetNicAddrState(0, 1, 1, 1, 1));
    EXPECT_EQ(NET_NIC_STATE_DHCP, __NET_GetNicAddrState(1, 2, 1, 1, 1));
    EXPECT_EQ(NET_NIC_STATE_STATIC, __NET_GetNicAddrState(0, 2, 1, 1, 1));
    // Linux prefers the route with the lower metric, so these results rank 0 before 1 before 6.
    EXPECT_EQ(0, __NET_GetRouteMetric(1, 1, 1));
    EXPECT_EQ(1, __NET_GetRouteMetric(1, 1, 0));
    EXPECT_EQ(6, __NET_GetRouteMetric(2, 1, 0));
}

} // namespace
