/*
 * Plug-and-play on the virtual clock with scripted probe records: the
 * address assignment range, the DHCP server's file and its restart at a
 * switch-side address change, a leased camera settling into its channel
 * through rm, and the reports that are refused or unsettle a port.
 */
#include <fcntl.h>
#include <unistd.h>

#include "tests/spnp/spnp_env.h"

namespace {

std::string ReadRooted(TestRoot &stRoot, const char *pszPath)
{
    std::string str;
    (void)SYS_ReadFile(stRoot.Path(pszPath), &str);
    return str;
}

pid_t PidOf(TestRoot &stRoot)
{
    return static_cast<pid_t>(atol(ReadRooted(stRoot, SPNP_DHCP_PID_FILE).c_str()));
}

/* Ended: gone, or a zombie nobody reaped (a server that outlived its stop
 * grace is left to end on its own). */
bool Ended(pid_t pid)
{
    if (kill(pid, 0) != 0)
        return true;
    std::string strStat;
    (void)SYS_ReadFile("/proc/" + std::to_string(pid) + "/stat", &strStat);
    const size_t ulParen = strStat.rfind(')');
    return ulParen != std::string::npos && ulParen + 2 < strStat.size() && strStat[ulParen + 2] == 'Z';
}

/* ---- Address assignment: .2 to .99 of the switch-side segment ---- */

struct AssignCase {
    const char *pszName;
    CFG_IPC_INFO_S stPort2;       /* the camera of switch port 2 */
    uint32_t u32Busy;             /* further cameras holding .2 upwards */
    const char *pszExpect;        /* channel 1's address after 10123; nullptr: unchanged */
};

class SpnpAssign : public SpnpEnv, public ::testing::WithParamInterface<AssignCase> {};

TEST_P(SpnpAssign, ChannelGetsTheNextFreeAddress)
{
    const AssignCase &c = GetParam();
    std::vector<CFG_IPC_INFO_S> vecCams = {SpnpCam(1, "10.99.0.5", 0), c.stPort2};
    for (uint32_t i = 0; i < c.u32Busy; i++)
        vecCams.push_back(SpnpCam(static_cast<uint8_t>(3 + i), ("10.77.0." + std::to_string(2 + i)).c_str(), 0));
    StoreCams(vecCams);
    StartSpnp(false);
    ASSERT_EQ(0u, SetAddType(1, 1));
    if (c.pszExpect == nullptr) {
        EXPECT_TRUE(m_pLog->WaitFor("Failed to set channel(1) ip addr."));
        EXPECT_EQ("10.99.0.5", Dotted(Stored(1).stAddr));
        return;
    }
    EXPECT_TRUE(WaitUntil([&] { return Dotted(Stored(1).stAddr) == c.pszExpect; }, kSpnpMs))
        << Dotted(Stored(1).stAddr);
    /* Credentials from the camera-credential settings, port 81. */
    EXPECT_STREQ("wepsu", Stored(1).szUserName);
    EXPECT_STREQ("907185", Stored(1).szPassword);
    EXPECT_EQ(81, Stored(1).u16Port);
    EXPECT_EQ(1, Stored(1).u8AddType);
}

const AssignCase kAssignCases[] = {
    {"FirstIsDot2", SpnpCam(2, "10.99.0.6", 0), 0, "10.77.0.2"},
    {"LoadedPrivateCameraAt57", SpnpCam(2, "10.77.0.57", 1, 2), 0, "10.77.0.58"},
    {"Dot99WrapsToDot2", SpnpCam(2, "10.77.0.99", 1, 2), 0, "10.77.0.2"},
    {"AllNinetyEightInUse", SpnpCam(2, "10.99.0.6", 0), 98, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, SpnpAssign, ::testing::ValuesIn(kAssignCases),
                         [](const auto &stInfo) { return std::string(stInfo.param.pszName); });

/* ---- DHCP server ---- */

TEST_F(SpnpEnv, DhcpServerFileAndRestartAtSwitchSideAddressChange)
{
    StoreCams({SpnpCam(1, "10.77.0.30", 1), SpnpCam(2, "10.77.0.31", 1)});
    StartSpnp(false);
    EXPECT_EQ("start           10.77.0.100\nend             10.77.0.199\ninterface       pnp0\nmax_leases      100\n"
              "auto_time       7200\noption  subnet  255.255.255.0\nopt     router  10.77.0.1\n"
              "option  domain  local\noption  lease   864000\n",
              ReadRooted(*m_pRoot, SPNP_DHCP_CONF_FILE));
    const pid_t pidOld = PidOf(*m_pRoot);
    ASSERT_GT(pidOld, 0);
    ASSERT_EQ(0, kill(pidOld, 0));

    SetInnerAddr("10.78.5.1", 24);
    BP_ADDR_S astAddr[2] = {};
    BP_inet_pton(BP_ADDR_FAMILY_IPV4, "10.77.0.1", &astAddr[0]);
    BP_inet_pton(BP_ADDR_FAMILY_IPV4, "10.78.5.1", &astAddr[1]);
    ASSERT_EQ(0u, m_pFrom->RaiseEvent(1, 0x2000, astAddr, sizeof(astAddr)));
    /* The change stops one process and starts another before it moves the
     * channels: on a loaded machine whose disk stalls, a process's start or
     * end alone can outlast the stop's grace, so only a hang waits out the
     * process margin. */
    ASSERT_TRUE(WaitUntil([&] { return Dotted(Stored(2).stAddr) == "10.78.5.3"; }, kTestProcessWaitMs))
        << Dotted(Stored(2).stAddr);
    EXPECT_EQ("10.78.5.2", Dotted(Stored(1).stAddr));
    EXPECT_NE(std::string::npos, ReadRooted(*m_pRoot, SPNP_DHCP_CONF_FILE)
                                     .find("start           10.78.5.100\nend             10.78.5.199\n"));
    EXPECT_TRUE(WaitUntil([&] { return Ended(pidOld); }, kTestProcessWaitMs)) << "the old server still runs";
    const pid_t pidNew = PidOf(*m_pRoot);
    EXPECT_NE(pidOld, pidNew);
    EXPECT_EQ(0, kill(pidNew, 0));

    /* 3000 ms later every port goes down and up again. */
    Sync();
    EXPECT_EQ(0u, DRV_SwitchPortState(0).u32Restarts);
    Advance(3000);
    EXPECT_TRUE(WaitUntil([] { return DRV_SwitchPortState(1).u32Restarts == 1; }, kSpnpMs));
    EXPECT_EQ(1u, DRV_SwitchPortState(0).u32Restarts);
}

TEST_F(SpnpEnv, PrefixLongerThan24KeepsAddressingOff)
{
    SetInnerAddr("10.77.0.1", 25);
    StoreCams({SpnpCam(1, "10.99.0.5", 0), SpnpCam(2, "10.99.0.6", 0)});
    StartSpnp(false);
    EXPECT_TRUE(m_pLog->Has("longer than 24"));
    EXPECT_NE(0, access(m_pRoot->Path(SPNP_DHCP_CONF_FILE).c_str(), F_OK)) << "no DHCP server without addressing";
    EXPECT_NE(0, access(m_pRoot->Path(SPNP_DHCP_PID_FILE).c_str(), F_OK));
    ASSERT_EQ(0u, SetAddType(1, 1, "", ""));
    /* A report after it arrives after its effects: no address was given. */
    Report(1, 2, {SpnpMac(9)});
    ASSERT_TRUE(m_pLog->WaitFor("channel=1, port=1, 021122334409"));
    EXPECT_EQ("10.99.0.5", Dotted(Stored(1).stAddr));
    EXPECT_EQ(0u, m_pCtrl->CountCmd(VMP_MSG_IPC_MOD_INNER));
}

/* ---- A camera that takes a lease settles into its channel ---- */

class SpnpLease : public SpnpEnv {
protected:
    void SetUp() override
    {
        SpnpEnv::SetUp();
        /* Header, one whole record, then a record cut short. */
        std::string strLeases(SPNP_LEASE_HEAD_LEN, '\0');
        SPNP_LEASE_S stLease{};
        stLease.u32Expiry = 864000;
        stLease.u32Ip = SpnpIp("10.77.0.100");
        memcpy(stLease.au8Mac, SpnpMac(1).data(), 6);
        snprintf(stLease.szHostName, sizeof(stLease.szHostName), "cam1");
        strLeases.append(reinterpret_cast<const char *>(&stLease), sizeof(stLease));
        strLeases.append(20, '\x5a');
        m_pRoot->WriteFile(SPNP_DHCP_LEASE_FILE, strLeases);
        StoreCams({SpnpCam(1, "10.77.0.2", 1), SpnpCam(2, "10.77.0.3", 1)});
        StartSpnp(false);
    }
    /* Link up with the camera's MAC, detection, the probe answered with
     * the leased camera, settling. */
    void Settle()
    {
        Report(0, 2, {SpnpMac(1)});
        ASSERT_TRUE(WaitUntil([] { return gpstSpnpGlobalInfo->undeal_linkport_num == 1; }, kSpnpMs));
        Advance(100);
        ASSERT_TRUE(m_pCtrl->WaitCmd(VMP_MSG_PROBE_BY_FAMILY_INNER));
        Sync();
        Advance(2000);
        AnswerProbe(0, {SpnpProbed("10.77.0.100", SpnpMac(1), 1)});
        m_clock.Start(); /* settling pauses 1000 ms of platform time */
        ASSERT_TRUE(WaitUntil([&] { return DevStatuses() == std::vector<uint32_t>{1}; }, kSpnpMs));
        /* The ready status goes out before the port is marked settled. */
        ASSERT_TRUE(WaitUntil([] { return gpstSpnpGlobalInfo->undeal_linkport_num == 0; }, kSpnpMs));
        m_clock.Stop();
    }
};

TEST_F(SpnpLease, LeasedCameraIsWrittenReadyAndOnline)
{
    Settle();
    EXPECT_TRUE(WaitUntil([&] { return Dotted(Stored(1).stAddr) == "10.77.0.100"; }, kSpnpMs));
    EXPECT_EQ(0, memcmp(Stored(1).au8Mac, SpnpMac(1).data(), 6));
    EXPECT_EQ(1, Stored(1).u8Protocol);
    EXPECT_EQ(8080, Stored(1).u16Port);
    EXPECT_STREQ("probe-user", Stored(1).szUserName);
    SPNP_PNP_PASSWD_FLAG_S stFlag{RmCam(1), 0};
    ASSERT_EQ(0u, Cfg_GetLen(CFG_PNP_PASSWD_FLAG_CMD, &stFlag, sizeof(stFlag)));
    EXPECT_EQ(1u, stFlag.u32ValidFlag);
    const DRV_SWITCH_PORT_STATE_S stPort = DRV_SwitchPortState(0);
    EXPECT_EQ(0, memcmp(stPort.au8OnlineMac, SpnpMac(1).data(), 6));
    EXPECT_EQ(static_cast<uint32_t>(SPNP_OVER), gpstSpnpGlobalInfo->chl_cb[0].ProcStatus);
    EXPECT_EQ(0u, gpstSpnpGlobalInfo->undeal_linkport_num);

    /* Re-reported with its MAC: still settled. Link down without it:
     * unsettled, status 0 to the camera manager. */
    Report(0, 2, {SpnpMac(1)});
    Report(0, 0, {});
    EXPECT_TRUE(WaitUntil([&] { return DevStatuses() == std::vector<uint32_t>{1, 0}; }, kSpnpMs));
}

TEST_F(SpnpLease, ChannelOfflineClearsTheOnlineMac)
{
    Settle();
    const VMP_RES_CODE_S stCode = RmCam(1);
    ASSERT_EQ(0u, m_pFrom->RaiseEvent(1, 0x80, &stCode, sizeof(stCode)));
    EXPECT_TRUE(WaitUntil([] { return !SPNP_MacValid(DRV_SwitchPortState(0).au8OnlineMac); }, kSpnpMs));
}

TEST_F(SpnpLease, LoginChangeOfSettledPortKicksOffAndRestartsIt)
{
    Settle();
    ASSERT_EQ(0u, SetAddType(1, 1, "probe-user", "new-pass"));
    EXPECT_TRUE(m_pCtrl->WaitCmd(VMP_MSG_MEDIA_KICKOFF_FOR_IPC));
    EXPECT_EQ(1u, DRV_SwitchPortState(0).u32Restarts);
    EXPECT_EQ((std::vector<uint32_t>{1, 0}), DevStatuses());
}

TEST_F(SpnpLease, ReportShorterThanItsMacCountIsIgnored)
{
    uint8_t au8Data[12 + 6] = {};
    const uint32_t au32Head[3] = {0, 2, 3};
    memcpy(au8Data, au32Head, sizeof(au32Head));
    memcpy(au8Data + 12, SpnpMac(1).data(), 6);
    ASSERT_EQ(0u, m_pFrom->RaiseEvent(1, 0x1000, au8Data, sizeof(au8Data)));
    /* A whole report for the other port is handled after it. */
    Report(1, 2, {SpnpMac(2)});
    ASSERT_TRUE(m_pLog->WaitFor("channel=1, port=1, 021122334402"));
    EXPECT_TRUE(m_pLog->Has("shorter than its 3 MACs, ignored"));
    EXPECT_FALSE(m_pLog->Has("channel=0, port=0"));
    EXPECT_TRUE(WaitUntil([] { return gpstSpnpGlobalInfo->undeal_linkport_num == 2; }, kSpnpMs));
}

TEST_F(SpnpLease, ReportForUnknownPortAndLinkUpWithoutMacs)
{
    Report(7, 2, {SpnpMac(3)});
    ASSERT_TRUE(m_pLog->WaitFor("Failed to get channel by portindex 7."));
    /* Link up without MACs only arms detection 3000 ms ahead. */
    Report(0, 1, {});
    ASSERT_TRUE(WaitUntil([] { return gpstSpnpGlobalInfo->detect_timer != 0; }, kSpnpMs));
    Advance(2999);
    Advance(1);
    EXPECT_TRUE(m_pCtrl->WaitCmd(VMP_MSG_PROBE_BY_FAMILY_INNER));
    EXPECT_EQ(0u, gpstSpnpGlobalInfo->undeal_linkport_num);
}

} // namespace

namespace {

/* ---- A camera with a static address elsewhere, and a multi-channel one ---- */

class SpnpMove : public SpnpEnv {
protected:
    void SetUp() override
    {
        SpnpEnv::SetUp();
        /* The address checks probe by ARP on loopback: nobody answers. */
        CFG_NIC_NAME_EX_S stName{};
        snprintf(stName.szName, sizeof(stName.szName), "lo");
        ASSERT_EQ(0u, Cfg_SetLen(CFG_NIC_NAME_EX_CMD, &stName, sizeof(stName)));
        StoreCams({SpnpCam(1, "10.77.0.2", 1), SpnpCam(2, "10.77.0.3", 1)});
    }
    /* Link up with the camera's MAC, detection, the probe answered. */
    void Detect(const OAG_PROBED_IPC_S &stIpc)
    {
        Report(0, 2, {SpnpMac(1)});
        ASSERT_TRUE(WaitUntil([] { return gpstSpnpGlobalInfo->undeal_linkport_num == 1; }, kSpnpMs));
        Advance(100);
        ASSERT_TRUE(m_pCtrl->WaitCmd(VMP_MSG_PROBE_BY_FAMILY_INNER));
        Sync();
        Advance(2000);
        AnswerProbe(0, {stIpc});
        m_clock.Start(); /* ARP checks and settling wait on platform time */
    }
    /* The 10120 request's IEs. */
    std::vector<VmpIe> MoveRequest()
    {
        const size_t i = m_pCtrl->IndexOfCmd(VMP_MSG_IPCADDR_MODBYBCAST_INNER);
        return i == static_cast<size_t>(-1) ? std::vector<VmpIe>{} : RmParseIes(m_pCtrl->Body(i));
    }
};

TEST_F(SpnpMove, CameraElsewhereIsMovedToItsChannelAddress)
{
    StartSpnp(false);
    Detect(SpnpProbed("10.50.0.9", SpnpMac(1), 0, 1));
    ASSERT_TRUE(WaitUntil([&] { return m_pCtrl->KeptCount() >= 2; }, kSpnpMs)) << "no 10120";
    const std::vector<VmpIe> vecIes = MoveRequest();
    VmpFrame stReq;
    stReq.vecIes = vecIes;
    VMP_SERVER_ADDR_S stAddr{};
    VMP_IPC_MAC_INFO_S stMac{};
    VMP_LOGIN_ACCOUNT_S stAcc{};
    ASSERT_TRUE(stReq.IeAs(1, &stAddr));
    ASSERT_TRUE(stReq.IeAs(604, &stMac));
    ASSERT_TRUE(stReq.IeAs(0, &stAcc));
    EXPECT_EQ(SpnpIp("10.77.0.2"), SPNP_Ipv4(stAddr.stAddr));
    EXPECT_EQ(8080, stAddr.u16Port);
    EXPECT_STREQ("CAM-SN-1", stMac.szText);
    EXPECT_EQ(0, memcmp(stMac.au8Mac, SpnpMac(1).data(), 6));
    EXPECT_STREQ("probe-user", stAcc.szUserName);
    ASSERT_EQ(0u, m_pCtrl->AnswerKept(1));
    ASSERT_TRUE(WaitUntil([&] { return DevStatuses() == std::vector<uint32_t>{1}; }, kSpnpMs));
    m_clock.Stop();
    EXPECT_TRUE(WaitUntil([&] { return memcmp(Stored(1).au8Mac, SpnpMac(1).data(), 6) == 0; }, kSpnpMs));
    EXPECT_EQ("10.77.0.2", Dotted(Stored(1).stAddr));
    EXPECT_TRUE(WaitUntil([] { return gpstSpnpGlobalInfo->chl_cb[0].ProcStatus == SPNP_OVER; }, kSpnpMs));
}

TEST_F(SpnpMove, FailedMoveLeavesThePortAtModIpFailed)
{
    StartSpnp(false);
    Detect(SpnpProbed("10.50.0.9", SpnpMac(1), 0, 1));
    ASSERT_TRUE(WaitUntil([&] { return m_pCtrl->KeptCount() >= 2; }, kSpnpMs)) << "no 10120";
    ASSERT_EQ(0u, m_pCtrl->AnswerKept(1, 114));
    ASSERT_TRUE(m_pLog->WaitFor("Failed to mod ipc ip addr."));
    m_clock.Stop();
    Sync();
    EXPECT_EQ(static_cast<uint32_t>(SPNP_OAG_MOD_IP_FAILED), gpstSpnpGlobalInfo->chl_cb[0].ProcStatus);
    EXPECT_TRUE(DevStatuses().empty());
    EXPECT_EQ("10.77.0.2", Dotted(Stored(1).stAddr));
    EXPECT_FALSE(SPNP_MacValid(Stored(1).au8Mac));
}

TEST_F(SpnpMove, CameraAtAnotherAddressWithoutMoveFlagIsLeft)
{
    StartSpnp(false);
    Detect(SpnpProbed("10.50.0.9", SpnpMac(1), 0, 0));
    m_clock.Stop();
    Sync();
    EXPECT_EQ(1u, m_pCtrl->KeptCount()) << "no move asked";
    EXPECT_TRUE(DevStatuses().empty());
    EXPECT_EQ(static_cast<uint32_t>(SPNP_OAG_PROBE_UNFINISHED), gpstSpnpGlobalInfo->chl_cb[0].ProcStatus);
}

TEST_F(SpnpMove, FourChannelCameraAddsSubChannels)
{
    SYS_BoardSet("features", "16");
    ASSERT_EQ(0u, BP_Ability_Set(16));
    StartSpnp(false);
    OAG_PROBED_IPC_S stIpc = SpnpProbed("10.77.0.2", SpnpMac(1), 0, 0);
    auto *pu8 = reinterpret_cast<uint8_t *>(&stIpc);
    pu8[53] = 4;                     /* channels of the camera */
    const uint32_t u32Kind = 2;      /* multi-channel camera */
    memcpy(pu8 + 488, &u32Kind, 4);
    Detect(stIpc);
    ASSERT_TRUE(WaitUntil([&] { return DevStatuses() == std::vector<uint32_t>{1}; }, kSpnpMs));
    m_clock.Stop();
    /* rm made channels for the camera's channels 2, 3 and 4. */
    auto fnIdx = [] {
        std::vector<uint8_t> vec;
        RM_CHL_DETAIL_S *pstList = nullptr;
        uint16_t u16Count = 0;
        if (RM_GetVideoChannelDetailList(&pstList, &u16Count) != 0)
            return vec;
        for (uint16_t i = 0; i < u16Count; i++) {
            CFG_IPC_INFO_S st{};
            if (SPNP_Ipv4(pstList[i].stAddr) == SpnpIp("10.77.0.2") && RM_GetIpcInfo(&pstList[i].stResCode, &st) == 0)
                vec.push_back(st.u8IpcIdx);
        }
        BP_MEM_FreeEx(&pstList, __FILE__, __LINE__);
        std::sort(vec.begin(), vec.end());
        return vec;
    };
    EXPECT_TRUE(WaitUntil([&] { return fnIdx() == std::vector<uint8_t>{1, 2, 3, 4}; }, kSpnpMs))
        << ::testing::PrintToString(fnIdx());
    BP_Ability_ResetAll();
}

} // namespace

namespace {

TEST_F(SpnpEnv, WithoutDhcpServerProgramAddressingStaysOffAndStartUpGoesOn)
{
    ASSERT_EQ(0, unlink(m_pRoot->Path("/usr/sbin/udhcpd").c_str()));
    StoreCams({SpnpCam(1, "10.99.0.5", 0), SpnpCam(2, "10.99.0.6", 0)});
    StartSpnp(false); /* registration succeeds */
    EXPECT_TRUE(m_pLog->Has("Failed to set dhcp server."));
    ASSERT_EQ(0u, SetAddType(1, 1, "", ""));
    EXPECT_FALSE(gpstSpnpGlobalInfo->bPnpAddressing);
    EXPECT_EQ("10.99.0.5", Dotted(Stored(1).stAddr));
}

} // namespace
