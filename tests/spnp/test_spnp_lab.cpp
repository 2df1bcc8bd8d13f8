/*
 * Plug-and-play end to end with real peers. The test process lives in a
 * network namespace it made before any thread started (the recorder): a
 * bridge "pnp0" is the switch-side NIC, two veth ends on it are the switch
 * ports, and each port leads to a camera namespace where busybox udhcpc
 * takes a lease from the real busybox udhcpd spnp runs, and the ONVIF
 * device simulator answers WS-Discovery on the leased address. The real
 * discovery library and "oag_common" probe; the fake "oag_ctrl" only
 * relays the two probing requests to it and keeps 10122 for the test.
 * udhcpd runs in a mount namespace of its own where the test root's /var
 * covers /var, so its lease and pid files land under the root.
 */
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "src/oag/oag_sm_dis.h"
#include "tests/spnp/spnp_env.h"
#include "tests/support/mt_client.h"
#include "tests/support/netns_lab.h"
#include "tests/support/onvif_sim/onvif_sim_peer.h"

CORE_MOD_S *Module_OagCommon_Create(const char *pszName);

namespace {

/* Before main: a network namespace of the process's own (root only). */
const bool g_bOwnNet = getuid() == 0 && unshare(CLONE_NEWNET) == 0;

const char kIp[] = "/usr/sbin/ip";
/* Real DHCP and WS-Discovery exchanges between processes (udhcpd, udhcpc
 * and its script, the simulator, ip): a loaded machine keeps any of them
 * waiting many seconds, so a wait for their effect takes the process margin. */
constexpr uint32_t kLabMs = kTestProcessWaitMs;

std::string Busybox()
{
    for (const char *psz : {"/usr/bin/busybox", "/bin/busybox"})
        if (access(psz, X_OK) == 0)
            return psz;
    return "";
}

/* busybox udhcpd starts its search of the pool at a hash of the client's
 * MAC: a camera MAC whose search starts at pool entry u32Entry. */
SPNP_MAC MacForPoolEntry(uint32_t u32Entry, uint32_t u32PoolSize = 100)
{
    SPNP_MAC st{0x02, 0x50, 0x4e, 0x50, 0, 0};
    for (uint32_t u32 = 0; u32 <= 0xFFFF; u32++) {
        st[4] = static_cast<uint8_t>(u32 >> 8);
        st[5] = static_cast<uint8_t>(u32);
        uint32_t u32Hash = 0;
        for (uint8_t u8 : st)
            u32Hash = u8 + (u32Hash << 6) + (u32Hash << 16) - u32Hash;
        if (u32Hash % u32PoolSize == u32Entry)
            break;
    }
    return st;
}

std::string MacText(const SPNP_MAC &st)
{
    char sz[32] = {};
    snprintf(sz, sizeof(sz), "%02x:%02x:%02x:%02x:%02x:%02x", st[0], st[1], st[2], st[3], st[4], st[5]);
    return sz;
}

class SpnpLab : public SpnpEnv {
protected:
    struct Camera {
        std::string strNs;
        std::string strPort; /* the recorder's end: switch port */
        SPNP_MAC stMac{};
        std::string strLeaseFile; /* written by udhcpc's script */
        std::unique_ptr<OnvifSimPeer> upSim;
    };

    void SetUp() override
    {
        if (!g_bOwnNet || !NetNsLab::Usable() || Busybox().empty())
            GTEST_SKIP() << "needs root, iproute2 and busybox";
        SpnpEnv::SetUp();
        const std::string strDir = m_pRoot->Dir();
        /* udhcpd: the real one, with the root's /var for its fixed paths. */
        std::filesystem::create_directories(m_pRoot->Path("/var/lib/misc"));
        std::filesystem::create_directories(m_pRoot->Path("/var/run"));
        m_pRoot->WriteFile("/usr/sbin/udhcpd",
                           "#!/bin/sh\nexec /usr/bin/unshare --mount --propagation private /bin/sh -c "
                           "'/bin/mount --bind \"$0\" /var && exec " +
                               Busybox() + " udhcpd \"$@\"' " + m_pRoot->Path("/var") + " \"$@\"\n");
        chmod(m_pRoot->Path("/usr/sbin/udhcpd").c_str(), 0755);

        /* NIC 1 is the switch side: the library probes through its name. */
        CFG_NIC_NAME_S stNic{};
        stNic.u8NicIdx = 0;
        snprintf(stNic.szName, sizeof(stNic.szName), "pnp0");
        ASSERT_EQ(0u, Cfg_SetLen(CFG_NIC_NAME_CMD, &stNic, sizeof(stNic)));
        m_upLab = std::make_unique<NetNsLab>(strDir);
        ASSERT_TRUE(Here({kIp, "link", "set", "lo", "up"}));
        ASSERT_TRUE(Here({kIp, "link", "add", "pnp0", "type", "bridge"}));
        ASSERT_TRUE(Here({kIp, "addr", "add", "10.77.0.1/24", "dev", "pnp0"}));
        ASSERT_TRUE(Here({kIp, "link", "set", "pnp0", "up"}));
        ASSERT_TRUE(Here({kIp, "route", "add", "224.0.0.0/4", "dev", "pnp0"}));
        for (int i = 0; i < 2; i++) {
            Camera &c = m_astCam[i];
            c.strNs = m_upLab->AddNs("cam" + std::to_string(i));
            ASSERT_FALSE(c.strNs.empty());
            c.strPort = "sw" + std::to_string(i);
            /* The port stays down until spnp watches it. */
            ASSERT_TRUE(Here({kIp, "link", "add", c.strPort, "type", "veth", "peer", "name", "eth0", "netns", c.strNs}));
            ASSERT_TRUE(Here({kIp, "link", "set", c.strPort, "master", "pnp0"}));
            /* Camera i leases pool entry i (.100, .101). */
            c.stMac = MacForPoolEntry(static_cast<uint32_t>(i));
            ASSERT_EQ(0, m_upLab->Exec(c.strNs, {kIp, "link", "set", "eth0", "address", MacText(c.stMac)}));
            ASSERT_EQ(0, m_upLab->Exec(c.strNs, {kIp, "link", "set", "eth0", "up"}));
            c.strLeaseFile = strDir + "/lease" + std::to_string(i);
            SYS_BoardSet(("switch" + std::to_string(i) + ".ifname").c_str(), c.strPort.c_str());
        }
        /* The real discovery library at its fixed place, loaded as
         * oag_ctrl's init does, and oag_common answering the probing. */
        const std::string strLib = m_pRoot->Path(OAG_DIS_LIB_PATH);
        std::filesystem::create_directories(std::filesystem::path(strLib).parent_path());
        std::filesystem::copy_file(NVR_DIS_LIB, strLib, std::filesystem::copy_options::overwrite_existing);
        /* Room for the one camera: a family probe then ends with its answer.
         * Its listening window is platform time, and the camera answers in
         * real time, which no pace of the clock can be sure to wait out. */
        OAG_SM_DIS_INIT_S stInit = {1, 0};
        ASSERT_EQ(0u, OAG_SM_Dis_Init(&stInit));
        m_pstCommon = Start(Module_OagCommon_Create("oag_common"));
        m_pCtrl->SetCmdMode(VMP_MSG_PROBE_BY_FAMILY_INNER, FakeModule::Mode::Silent);
        m_pCtrl->SetCmdMode(VMP_MSG_GET_PROBED_IPC_INNER, FakeModule::Mode::Silent);
    }
    void TearDown() override
    {
        DRV_SwitchSetEventSender(0); /* the ports vanish with the lab */
        for (Camera &c : m_astCam)
            c.upSim.reset();
        m_upLab.reset();
        if (m_pRoot != nullptr)
            SpnpEnv::TearDown();
        OAG_SM_Dis_Unload();
    }

    bool Here(const std::vector<std::string> &vecArgv)
    {
        TestProcess stProc(vecArgv, m_pRoot->Dir());
        int s32Code = -1;
        return stProc.Wait(kTestProcessWaitMs, &s32Code) && s32Code == 0;
    }

    /* Port i's link up; its camera asks for a lease (its script only
     * addresses its own interface and notes the address in the test
     * directory) and the simulator answers on the leased address. The
     * client keeps busybox's own pace: one that asks again every second
     * outran a server a loaded machine kept waiting (its first offer also
     * waits out an ARP check of the address), whose answers then went to
     * stale discovers while the client's request timed out, until it gave
     * up without a lease. */
    void PlugIn(int i, const char *pszLease)
    {
        Camera &c = m_astCam[i];
        const std::string strScript = m_pRoot->Dir() + "/udhcpc" + std::to_string(i) + ".sh";
        std::ofstream(strScript) << "#!/bin/sh\ncase \"$1\" in\nbound|renew)\n"
                                 << "  " << kIp << " addr add \"$ip/$subnet\" dev \"$interface\"\n"
                                 << "  " << kIp << " route add 224.0.0.0/4 dev \"$interface\"\n"
                                 << "  echo \"$ip\" > \"" << c.strLeaseFile << ".tmp\" && mv \"" << c.strLeaseFile
                                 << ".tmp\" \"" << c.strLeaseFile << "\"\n;;\nesac\nexit 0\n";
        chmod(strScript.c_str(), 0755);
        ASSERT_TRUE(Here({kIp, "link", "set", c.strPort, "up"}));
        m_upLab->Spawn(c.strNs, {Busybox(), "udhcpc", "-f", "-q", "-i", "eth0", "-s", strScript});
        std::string strLease;
        ASSERT_TRUE(WaitUntil(
            [&] {
                strLease.clear();
                (void)SYS_ReadFile(c.strLeaseFile, &strLease);
                return !strLease.empty();
            },
            kLabMs))
            << "no lease";
        EXPECT_EQ(std::string(pszLease) + "\n", strLease);
        const std::string strSimDir = m_pRoot->Dir() + "/sim" + std::to_string(i);
        std::filesystem::create_directories(strSimDir);
        c.upSim = std::make_unique<OnvifSimPeer>(strSimDir, pszLease, NetNsLab::ExecArgv(c.strNs, {}), pszLease);
        ASSERT_TRUE(c.upSim->Started());
    }

    /* The n-th kept probing request of spnp, handed to oag_common; its
     * answer goes back to spnp as oag_ctrl's. The answer's body. */
    std::vector<uint8_t> Relay(uint16_t u16Cmd, size_t ulKept)
    {
        const size_t i = m_pCtrl->IndexOfCmd(u16Cmd);
        EXPECT_NE(SIZE_MAX, i);
        if (i == SIZE_MAX)
            return {};
        const std::vector<uint8_t> vecBody = Ask(u16Cmd, m_pCtrl->Body(i));
        EXPECT_EQ(0u, m_pCtrl->AnswerKeptWith(ulKept, vecBody));
        return vecBody;
    }
    /* A request with that body to oag_common as the tester; the answer's
     * body (its status must be success). */
    std::vector<uint8_t> Ask(uint16_t u16Cmd, const std::vector<uint8_t> &vecBody)
    {
        BP_MSG_HEAD_S stHead{};
        stHead.u16Command = u16Cmd;
        stHead.u32SeqNum = ++m_u32Seq;
        stHead.u32ContentLength = static_cast<uint32_t>(vecBody.size());
        BP_MSG_HEAD_S *pstMsg = nullptr;
        EXPECT_EQ(0u, BP_CreateLengthMsg(m_pFrom->Id(), BP_MSG_HEAD_LEN + stHead.u32ContentLength, &pstMsg));
        memcpy(pstMsg, &stHead, BP_MSG_HEAD_LEN);
        if (!vecBody.empty())
            memcpy(reinterpret_cast<uint8_t *>(pstMsg) + BP_MSG_HEAD_LEN, vecBody.data(), vecBody.size());
        const size_t ulBefore = m_pFrom->Count();
        EXPECT_EQ(0u, m_pFrom->SendTo(m_pstCommon->u32ModId, pstMsg));
        BP_FreeMsgData(pstMsg);
        const bool bAnswered = WaitUntil([&] { return m_pFrom->Count() > ulBefore; }, kLabMs);
        EXPECT_TRUE(bAnswered) << "command " << u16Cmd << " unanswered";
        if (!bAnswered)
            return {};
        EXPECT_EQ(0, m_pFrom->Head(ulBefore).u16Status) << "command " << u16Cmd;
        return m_pFrom->Body(ulBefore);
    }
    /* Probed records in a 10117 answer body. */
    static std::vector<OAG_PROBED_IPC_S> Probed(const std::vector<uint8_t> &vecBody)
    {
        std::vector<OAG_PROBED_IPC_S> vec;
        for (const VmpIe &stIe : RmParseIes(vecBody))
            if (stIe.u16Type == VMP_IE_PROBED_IPC && stIe.vecBody.size() == sizeof(OAG_PROBED_IPC_S)) {
                vec.emplace_back();
                memcpy(&vec.back(), stIe.vecBody.data(), sizeof(OAG_PROBED_IPC_S));
            }
        return vec;
    }
    static bool LeaseOf(const SPNP_MAC &stMac, const char *pszAddr)
    {
        std::vector<SPNP_LEASE_S> vec;
        (void)SPNP_ReadLeases(&vec);
        for (const SPNP_LEASE_S &st : vec)
            if (memcmp(st.au8Mac, stMac.data(), 6) == 0 && st.u32Ip == SpnpIp(pszAddr))
                return true;
        return false;
    }

    Camera m_astCam[2];
    std::unique_ptr<NetNsLab> m_upLab;
    CORE_MOD_S *m_pstCommon = nullptr;
    uint32_t m_u32Seq = 500;
};

TEST_F(SpnpLab, CameraOnASwitchPortTakesALeaseFromTheRealServer)
{
    StoreCams({SpnpCam(1, "10.77.0.2", 1), SpnpCam(2, "10.77.0.3", 1)});
    StartSpnp(false);
    /* The real server, ours, with its configuration under the root. */
    std::string strPid;
    (void)SYS_ReadFile(m_pRoot->Path(SPNP_DHCP_PID_FILE), &strPid);
    const pid_t pid = static_cast<pid_t>(atol(strPid.c_str()));
    ASSERT_GT(pid, 0);
    /* Its wrapper execs it in a mount namespace of its own. */
    const std::string strWant = std::string("udhcpd") + '\0' + "-f" + '\0' + m_pRoot->Path(SPNP_DHCP_CONF_FILE);
    std::string strCmd;
    EXPECT_TRUE(WaitUntil(
        [&] {
            strCmd.clear();
            (void)SYS_ReadFile("/proc/" + std::to_string(pid) + "/cmdline", &strCmd);
            return strCmd.find(strWant) != std::string::npos;
        },
        kLabMs))
        << strCmd;

    /* The switch starts (its watcher follows the ports) 3000 ms later. */
    Advance(3000);
    Sync();

    /* Link up: the camera leases the pool's first address; its DHCP
     * traffic shows its MAC on the port, which then waits for detection. */
    ASSERT_NO_FATAL_FAILURE(PlugIn(0, "10.77.0.100"));
    ASSERT_TRUE(WaitUntil([] { return gpstSpnpGlobalInfo->undeal_linkport_num == 1; }, kLabMs));

    /* Detection: the probe goes out; udhcpd is told to write its leases. */
    Advance(100);
    ASSERT_TRUE(m_pCtrl->WaitCmd(VMP_MSG_PROBE_BY_FAMILY_INNER, 1, kLabMs));
    (void)Relay(VMP_MSG_PROBE_BY_FAMILY_INNER, 0);
    ASSERT_TRUE(WaitUntil([&] { return LeaseOf(m_astCam[0].stMac, "10.77.0.100"); }, kLabMs))
        << "lease file " << m_pRoot->Path(SPNP_DHCP_LEASE_FILE);
    /* The results 2000 ms after the probe: the camera the library found
     * through the bridge, with its MAC. */
    Advance(2000);
    ASSERT_TRUE(m_pCtrl->WaitCmd(VMP_MSG_GET_PROBED_IPC_INNER, 1, kLabMs));
    const std::vector<OAG_PROBED_IPC_S> vecFound = Probed(Relay(VMP_MSG_GET_PROBED_IPC_INNER, 1));
    ASSERT_EQ(1u, vecFound.size()) << "the family probe through the bridge finds the camera";
    EXPECT_EQ(0, memcmp(vecFound[0].au8Mac, m_astCam[0].stMac.data(), 6));
    /* Settling: the camera takes its channel through rm, the camera
     * manager hears it is ready, the port holds its MAC. */
    /* Settling pauses 1000 ms of platform time; the clock stops at the
     * report, before detection's next round could come due. */
    m_clock.Start([&] { return !DevStatuses().empty(); });
    ASSERT_TRUE(WaitUntil([&] { return DevStatuses() == std::vector<uint32_t>{1}; }, kLabMs));
    m_clock.Stop();
    Sync(); /* the settling goes on after its report: the online MAC, "Over" */
    EXPECT_TRUE(WaitUntil([&] { return Dotted(Stored(1).stAddr) == "10.77.0.100"; }, kLabMs));
    EXPECT_EQ(0, memcmp(Stored(1).au8Mac, m_astCam[0].stMac.data(), 6));
    EXPECT_EQ(m_astCam[0].upSim->Port(), Stored(1).u16Port);
    SPNP_PNP_PASSWD_FLAG_S stFlag{RmCam(1), 0};
    ASSERT_EQ(0u, Cfg_GetLen(CFG_PNP_PASSWD_FLAG_CMD, &stFlag, sizeof(stFlag)));
    EXPECT_EQ(1u, stFlag.u32ValidFlag);
    EXPECT_EQ(0, memcmp(DRV_SwitchPortState(0).au8OnlineMac, m_astCam[0].stMac.data(), 6));
    EXPECT_EQ(static_cast<uint32_t>(SPNP_OVER), gpstSpnpGlobalInfo->chl_cb[0].ProcStatus);

    /* The cable pulled: the switch watcher sees the carrier go, the port
     * is unsettled and the camera manager hears status 0. */
    ASSERT_TRUE(Here({kIp, "link", "set", m_astCam[0].strPort, "down"}));
    EXPECT_TRUE(WaitUntil([&] { return DevStatuses() == std::vector<uint32_t>{1, 0}; }, kLabMs));
}

} // namespace
