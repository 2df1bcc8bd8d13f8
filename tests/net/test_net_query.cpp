/*
 * Address queries, the NIC link table, the netlink reactions with the
 * per-interface tables and static routes, and the IP-conflict pass, with
 * stand-in tools that record their argument vectors.
 */
#include <arpa/inet.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "src/frame/core_res.h"
#include "src/net/net_internal.h"
#include "src/net/net_login_func.h"
#include "src/net/net_static_route.h"
#include "src/net/net_status.h"
#include "tests/net/net_env.h"
#include "tests/support/fake_module.h"

namespace {

class QueryTest : public ::testing::Test {
protected:
    QueryTest() : m_stStore({"nics=2", "bonds=1", "nic0.mac=02:00:00:00:00:01", "nic1.mac=02:00:00:00:00:02"})
    {
        NetStore::SetMode(NET_WORK_MODE_SINGLE, 1);
        NetStore::SetName(0, "eth0");
        NetStore::SetName(1, "eth1");
        NetStore::SetNic(CFG_IP_ADDR_CMD, 0, 0, "192.168.1.10", 24, "192.168.1.1");
        NetStore::SetNic(CFG_IP_ADDR_CMD, 1, 1, "0.0.0.0", 0, "0.0.0.0");
        for (const char *pszTool : {"ip", "udhcpc"}) {
            const std::string strPath = std::string("/sbin/") + pszTool;
            std::ifstream is(TestSourceDir() + "/tools/stand-ins/tool-standin");
            std::stringstream ss;
            ss << is.rdbuf();
            Root().WriteFile(strPath, ss.str());
            // The copy must be executable, or starting it as a tool would fail and leave no line
            // in the log.
            chmod(Root().Path(strPath).c_str(), 0755);
        }
        Root().WriteFile("/var/log/tools.log", "");
    }
    const TestRoot &Root() const { return m_stStore.Root(); }
    std::string Tools() const { return Root().ReadFile("/var/log/tools.log"); }
    // Returns the flag and hands the return code back separately. The flag starts at 77, which no
    // case expects, so a query that leaves its output untouched fails the comparison.
    static uint32_t Flag(uint32_t (*pfn)(const BP_ADDR_S *, uint32_t *), const char *pszAddr, uint32_t *pu32Ret)
    {
        uint32_t u32Flag = 77;
        const BP_ADDR_S st = NetStore::Ip(pszAddr);
        *pu32Ret = pfn(&st, &u32Flag);
        return u32Flag;
    }

    NetStore m_stStore;
};

TEST_F(QueryTest, ClientAddressesArePrivateOrInALocalSubnet)
{
    const struct {
        const char *pszAddr;
        uint32_t u32Want;
    } astCases[] = {
        {"172.31.255.1", 1}, {"172.16.0.1", 1}, {"172.32.0.1", 0}, {"10.200.1.1", 1},
        {"127.0.0.9", 1},    {"192.169.0.1", 0}, {"8.8.8.8", 0},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszAddr);
        uint32_t u32Ret = 9;
        EXPECT_EQ(st.u32Want, Flag(NET_JudegUserIPIsSameOrPrivateNet, st.pszAddr, &u32Ret));
        EXPECT_EQ(0u, u32Ret);
    }
    /* A public address inside a local interface's subnet is "same". */
    NetStore::SetNic(CFG_IP_ADDR_CMD, 0, 0, "172.32.0.10", 16, "172.32.0.1");
    uint32_t u32Ret = 9;
    EXPECT_EQ(1u, Flag(NET_JudegUserIPIsSameOrPrivateNet, "172.32.200.1", &u32Ret));
    EXPECT_EQ(102u, NET_JudegUserIPIsSameOrPrivateNet(nullptr, &u32Ret));
}

TEST_F(QueryTest, ServerAddressIsOwnOnlyWhenAnInterfaceUsesIt)
{
    uint32_t u32Ret = 9;
    EXPECT_EQ(0u, Flag(NET_JudegServIPIsPubNetwork, "192.168.1.10", &u32Ret));
    // A neighbour in eth0's own /24 still gives 1: the whole address has to match here, not the
    // subnet.
    EXPECT_EQ(1u, Flag(NET_JudegServIPIsPubNetwork, "192.168.1.11", &u32Ret));
    /* eth1 takes DHCP: its address comes from the lease file only. */
    EXPECT_EQ(1u, Flag(NET_JudegServIPIsPubNetwork, "10.1.2.3", &u32Ret));
    Root().WriteFile("/etc/dhcp.eth1", "ipaddr=10.1.2.3\nnetmask=255.255.0.0\ngateway=10.1.0.1\n");
    // The same query gave 1 before the lease file existed. Nothing else has changed, so the file
    // is read when the query is made.
    EXPECT_EQ(0u, Flag(NET_JudegServIPIsPubNetwork, "10.1.2.3", &u32Ret));
    EXPECT_EQ(0u, u32Ret);
    BP_ADDR_S stDefault{};
    EXPECT_EQ(0u, NET_GetDefaultGateIP(&stDefault));
    EXPECT_EQ("192.168.1.10", NET_Ip4Text(stDefault)); /* its own address, not the gateway */
    // The second argument counts NICs from 1: 1 selected eth0 above, 2 selects eth1, whose address
    // then comes from the lease file.
    NetStore::SetMode(NET_WORK_MODE_SINGLE, 2);
    EXPECT_EQ(0u, NET_GetDefaultGateIP(&stDefault));
    EXPECT_EQ("10.1.2.3", NET_Ip4Text(stDefault));
    EXPECT_EQ(111u, NET_GetDefaultGateIP(nullptr));
}

TEST_F(QueryTest, PppFlagNeedsALinkThatIsUpWithThatAddress)
{
    // Flag 1 needs all of these together: PPPoE switched on, a status file, 0 as the number after
    // "P", and an equal address. Each later row breaks one condition of the first.
    const struct {
        bool bPppoe;
        const char *pszStatus; /* nullptr: no file */
        const char *pszAddr;
        uint32_t u32Want;
    } astCases[] = {
        {true, "P 0 10.0.0.5 255.255.255.0 10.0.0.1\n", "10.0.0.5", 1},
        {true, "P 0 10.0.0.5 255.255.255.0 10.0.0.1\n", "10.0.0.6", 0},
        {true, "P 1 10.0.0.5 255.255.255.0 10.0.0.1\n", "10.0.0.5", 0},
        {true, nullptr, "10.0.0.5", 0},
        {false, "P 0 10.0.0.5 255.255.255.0 10.0.0.1\n", "10.0.0.5", 0},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(&st - astCases);
        NetStore::SetPppoe(st.bPppoe);
        // The rows share one root, so the file of the row before would still be there. The nullptr
        // row has to delete it to test the missing-file case.
        if (st.pszStatus != nullptr)
            Root().WriteFile("/etc/ppp/pppoestatus", st.pszStatus);
        else
            (void)unlink(Root().Path("/etc/ppp/pppoestatus").c_str());
        uint32_t u32Ret = 9;
        EXPECT_EQ(st.u32Want, Flag(NET_IsPPPNet, st.pszAddr, &u32Ret));
        EXPECT_EQ(0u, u32Ret);
    }
    uint8_t au8Mac[6] = {};
    EXPECT_EQ(0u, NET_GetMacByIP("", au8Mac));
    EXPECT_EQ(1u, au8Mac[5]);
    // The card ID counts from 0: ID 1 is the second NIC, whose MAC was given to the store as
    // nic1.mac and ends in 02.
    EXPECT_EQ(0u, NET_GetMAC_ByCardID(1, au8Mac));
    EXPECT_EQ(2u, au8Mac[5]);
}

TEST_F(QueryTest, LinkTableFollowsTheDriverReports)
{
    // The second NIC's link is taken down before the table is built, so the initial read has one
    // link up and one down to tell apart.
    DRV_NicSetLinkForTest(1, DRV_ETH_KIND_NIC, 0);
    ASSERT_EQ(0u, __NET_InitNicStatus());
    VMP_RES_CODE_S stNic1{}, stNic2{}, stBond1{};
    // Card numbers count from 1 here, so stNic1 is eth0 and stNic2 is eth1. The bond belongs to
    // another work mode than the one set, which is why its lookup below gives 102.
    CORE_GetNetCardRes(1, NET_WORK_MODE_SINGLE, &stNic1);
    CORE_GetNetCardRes(2, NET_WORK_MODE_SINGLE, &stNic2);
    CORE_GetNetCardRes(1, NET_WORK_MODE_FAULT_TOLERANT, &stBond1);
    uint32_t u32Link = 9, u32Any = 9;
    EXPECT_EQ(0u, NET_GetNicLinkStatus(&stNic1, &u32Link));
    EXPECT_EQ(1u, u32Link);
    EXPECT_EQ(0u, NET_GetNicLinkStatus(&stNic2, &u32Link));
    EXPECT_EQ(0u, u32Link);
    EXPECT_EQ(102u, NET_GetNicLinkStatus(&stBond1, &u32Link));
    EXPECT_EQ(101u, NET_GetNicLinkStatus(nullptr, &u32Link));
    // Wraps an alarm as an event and calls the handler directly. The event points at a local
    // record, so the payload is valid only until the lambda returns.
    auto Report = [](const VMP_RES_CODE_S &stRes, uint16_t u16Code) {
        CORE_ALARM_REPORT_S st{};
        st.stResCode = stRes;
        st.u16AlarmType = u16Code;
        BP_EVENT_S stEv{2, 0x80, sizeof(st), &st};
        NET_PeriNetEventProc(&stEv, nullptr);
    };
    // Code 205 marks the link down and 1205 marks it up. After this report both NICs are down; had
    // either of the next two reports counted, u32Any would come out as 1.
    Report(stNic1, 205);
    Report(stNic2, 1206); /* another code: ignored */
    Report(stBond1, 1205); /* another work mode: no entry */
    EXPECT_EQ(0u, NET_IsAnyNicLinkUp(&u32Any));
    EXPECT_EQ(0u, u32Any);
    Report(stNic2, 1205);
    EXPECT_EQ(0u, NET_IsAnyNicLinkUp(&u32Any));
    EXPECT_EQ(1u, u32Any);
    EXPECT_EQ(0u, NET_IsAnyNicLinkUp(nullptr));
    /* A link coming back restarts DHCP on a DHCP interface only. */
    CORE_ALARM_REPORT_S st{};
    st.stResCode = stNic1;
    st.u16AlarmType = 1205;
    BP_EVENT_S stEv{0, 0x400, sizeof(st), &st};
    // eth0 has a fixed address, so this call must run no tool. The exact log comparison below
    // would show its commands ahead of those for eth1.
    NET_NicResumeEvent(&stEv, nullptr);
    st.stResCode = stNic2;
    NET_NicResumeEvent(&stEv, nullptr);
    const std::string strStart = "udhcpc -f -i eth1 -a -O dns -s " + Root().Dir() +
                                 "/usr/share/udhcpc/default.script -p " + Root().Dir() +
                                 "/var/run/udhcpc.eth1.pid\n";
    // The client's log line may arrive after the handler has returned, so the test waits for it
    // before comparing the whole log.
    ASSERT_TRUE(WaitUntil([&] { return Tools().find(strStart) != std::string::npos; }));
    EXPECT_EQ("ip route del default dev eth1\n" + strStart, Tools());
    // The link table is not a member of the fixture, so its entries are dropped here instead of
    // being left for a later test.
    NET_LinkTableReset();
}

TEST_F(QueryTest, NewAddressPutsTheTableRuleAndStoredRoutesIn)
{
    NET_STATIC_ROUTE_S stRoute = NetStore::Route(1, 1, "10.20.0.0", "255.255.0.0", "192.168.1.254", 5);
    ASSERT_EQ(0u, __NET_StaticRouteSetCmd(1, &stRoute));
    NET_STATIC_ROUTE_S stOther = stRoute;
    stOther.u16ID = 2;
    stOther.u16CardIndex = 2;
    // A disabled route is stored without running a command, so the log below holds the first route
    // alone.
    stOther.u16Enabled = 0;
    stOther.stNetIpAddr = NetStore::Ip("10.30.0.0");
    ASSERT_EQ(0u, __NET_StaticRouteSetCmd(1, &stOther));
    EXPECT_EQ("ip route add 10.20.0.0/16 via 192.168.1.254 dev eth0 metric 5\n", Tools());
    Root().WriteFile("/var/log/tools.log", "");
    NetStore::SetName(0, "eth0:1", 1); /* the alias label of NIC 0 */
    NetStore::SetName(0, "eth0");
    in_addr stIn{};
    inet_pton(AF_INET, "192.168.1.10", &stIn);
    NET_NetlinkNewAddr("eth0", stIn.s_addr, 24);
    EXPECT_EQ("ip route add to 0.0.0.0/0 via 192.168.1.1 dev eth0 table 10\n"
              "ip route add 192.168.1.0/24 dev eth0 src 192.168.1.10 table 10\n"
              "ip rule add from 192.168.1.10/32 table 10\n"
              "ip route add 10.20.0.0/16 via 192.168.1.254 dev eth0 metric 5\n",
              Tools());
    NET_STATIC_ROUTE_S astAll[NET_STATIC_ROUTE_MAX] = {};
    uint32_t u32Num = 0;
    ASSERT_EQ(0u, NET_StaticRouteGetAll(astAll, &u32Num));
    EXPECT_EQ(2u, u32Num); /* re-adding stored nothing again */
    Root().WriteFile("/var/log/tools.log", "");
    NET_NetlinkNewAddr("ppp9", stIn.s_addr, 24); /* not an interface of the store */
    NET_NetlinkNewAddr("eth0;x", stIn.s_addr, 24);
    EXPECT_EQ("", Tools());
    NET_NetlinkDelAddr("eth1", stIn.s_addr, 24);
    EXPECT_EQ("ip route del to 0.0.0.0/0 dev eth1 table 20\n"
              "ip route del 192.168.1.0/24 dev eth1 src 192.168.1.10 table 20\n"
              "ip rule del from 192.168.1.10/32 table 20\n",
              Tools());
}

TEST_F(QueryTest, StaticRouteOperations)
{
    const NET_STATIC_ROUTE_S st = NetStore::Route(3, 1, "10.40.0.0", "255.255.0.0", "192.168.1.254");
    ASSERT_EQ(0u, __NET_StaticRouteSetCmd(1, &st));
    NET_STATIC_ROUTE_S stSame = st;
    stSame.u16ID = 4;
    stSame.stGatWay = NetStore::Ip("192.168.1.253");
    // Destination, mask and card equal those of route 3, so the add is refused as a duplicate
    // although ID and gateway differ. Route 4 is therefore never stored, and deleting it below
    // gives 112.
    EXPECT_EQ(51319u, __NET_StaticRouteSetCmd(1, &stSame)); /* only the gateway differs */
    EXPECT_EQ(0u, __NET_StaticRouteSetCmd(2, &st));         /* modified to itself */
    EXPECT_EQ(112u, __NET_StaticRouteSetCmd(3, &stSame));   /* no route 4 */
    EXPECT_EQ(0u, __NET_StaticRouteSetCmd(4, &st));         /* unknown operation */
    NET_STATIC_ROUTE_S stBadMask = st;
    stBadMask.u16ID = 5;
    stBadMask.stNetMask = NetStore::Ip("255.0.255.0");
    EXPECT_EQ(102u, __NET_StaticRouteSetCmd(1, &stBadMask));
    Root().WriteFile("/var/run/standin/ip.exit", "2\n");
    Root().WriteFile("/var/log/tools.log", "");
    EXPECT_EQ(0u, __NET_StaticRouteSetCmd(3, &st)); /* a failed del still deletes */
    EXPECT_EQ("ip route del 10.40.0.0/16 via 192.168.1.254 dev eth0\n", Tools());
    NET_STATIC_ROUTE_S astAll[NET_STATIC_ROUTE_MAX] = {};
    uint32_t u32Num = 9;
    ASSERT_EQ(0u, NET_StaticRouteGetAll(astAll, &u32Num));
    EXPECT_EQ(0u, u32Num);
}

} // namespace
