/*
 * Quick add with readdressing on a real link. The test's main thread joins
 * a namespace it made before rm, the gateway and "oag_ctrl" start, so their
 * threads (and rm's ARP probes) live there; NIC 1 is the veth end "rqa0"
 * (nic_backend=host), 10.203.0.1/29: candidates .2 to .6. A second
 * namespace holds the far end (its own address outside that subnet); the
 * addresses the test gives it answer ARP with that end's MAC, never the
 * camera's. The real "oag_ctrl" routes 10120 to a test module playing
 * "oag_common".
 */
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "src/frame/core_net.h"
#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_dev.h"
#include "src/vmp_msg/vmp_msg_ipc_probe.h"
#include "tests/rm/rm_env.h"
#include "tests/support/clock_runner.h"
#include "tests/support/netns_lab.h"

namespace {

constexpr uint8_t kCamMac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};

/* The first IE of the type in a message body, or empty. */
std::vector<uint8_t> BodyIe(const std::vector<uint8_t> &vecBody, uint16_t u16Want)
{
    for (VmpIe &stIe : RmParseIes(vecBody))
        if (stIe.u16Type == u16Want)
            return std::move(stIe.vecBody);
    return {};
}

std::string AddrText(const BP_ADDR_S &stAddr)
{
    char sz[64] = {};
    BP_inet_ntop(&stAddr, sz, sizeof(sz));
    return sz;
}

class RmReaddr : public RmEnv {
protected:
    void SetUp() override
    {
        RmEnv::SetUp();
        if (!NetNsLab::Usable())
            GTEST_SKIP() << "needs root and iproute2";
        m_pLab = std::make_unique<NetNsLab>(m_pRoot->Dir());
        m_strRec = m_pLab->AddNs("r");
        m_strPeer = m_pLab->AddNs("p");
        if (m_strRec.empty() || m_strPeer.empty())
            GTEST_SKIP() << "network namespaces are not permitted here";
        ASSERT_TRUE(m_pLab->Link(m_strRec, "rqa0", "10.203.0.1/29", m_strPeer, "rqp0", "10.203.9.2/24"));
        m_s32HostNs = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int s32Ns = open(("/run/netns/" + m_strRec).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(m_s32HostNs, 0);
        ASSERT_GE(s32Ns, 0);
        ASSERT_EQ(0, setns(s32Ns, CLONE_NEWNET));
        close(s32Ns);
        m_bInNs = true;

        SYS_BoardSet("nic_backend", "host");
        SYS_BoardSet("nic0.ifname", "rqa0");
        SYS_BoardSet("nic0.ip", "10.203.0.1");
        SYS_BoardSet("nic0.mask", "255.255.255.248");
        SYS_BoardSet("nic0.gw", "10.203.0.1");
        CFG_NIC_NAME_S stName{};
        snprintf(stName.szName, sizeof(stName.szName), "rqa0");
        ASSERT_EQ(0u, Cfg_SetLen(CFG_NIC_NAME_CMD, &stName, sizeof(stName)));
        m_pCommon = &AddModule("oag_common", FakeModule::Mode::Answer);
        AddModule("oag_mgr", FakeModule::Mode::Answer);
        AddModule("linkage", FakeModule::Mode::Answer);
        AddModule("stor", FakeModule::Mode::Answer);
        m_pstCtrl = Module_OagCtrl_Create("oag_ctrl");
        ASSERT_NE(nullptr, m_pstCtrl);
        ASSERT_EQ(0u, Module_Reg(m_pstCtrl));
        ASSERT_EQ(0u, Module_Start(m_pstCtrl));
    }
    void TearDown() override
    {
        m_clock.Stop();
        OAG_Dev_DelAllDev();
        m_pLab.reset(); /* its output lies in the root; held namespaces live on until the threads go */
        RmEnv::TearDown();
        OAG_Ctrl_FreeSubMods();
        if (m_pstCtrl != nullptr)
            BP_MEM_FreeEx(&m_pstCtrl, __FILE__, __LINE__);
        if (m_bInNs) {
            EXPECT_EQ(0, setns(m_s32HostNs, CLONE_NEWNET));
        }
        if (m_s32HostNs >= 0)
            close(m_s32HostNs);
    }

    /* Addresses the peer holds, each answering ARP from its own MAC. */
    void PeerHolds(const std::vector<std::string> &vecAddr)
    {
        for (const std::string &str : vecAddr)
            ASSERT_EQ(0, m_pLab->Exec(m_strPeer, {"/usr/sbin/ip", "addr", "add", str + "/29", "dev", "rqp0"}));
    }

    /* 1708 of a probed camera at 10.203.0.2 behind NIC 1. */
    VmpFrame QuickAdd()
    {
        VMP_SERVER_ADDR_S stSrv{};
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "10.203.0.2", &stSrv.stAddr);
        stSrv.u16Port = 80;
        VMP_LOGIN_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "admin");
        snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "cam-pass");
        VMP_IPC_MAC_INFO_S stMac{};
        snprintf(stMac.szText, sizeof(stMac.szText), "SN-RQA-1");
        memcpy(stMac.au8Mac, kCamMac, sizeof(kCamMac));
        m_clock.Start(); /* the ARP waits run on the virtual clock */
        VmpFrame stRsp = Call(Req(VMP_MSG_IPC_ADD_QUICK)
                                  .Ie(VMP_IE_SERVER_ADDR, stSrv)
                                  .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                                  .Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{1, 1, 0, 0})
                                  .Ie(VMP_IE_IPC_MAC_INFO, stMac)
                                  .Ie(VMP_IE_PROBE_FLAG, VMP_PROBE_FLAG_S{1})
                                  .Ie(VMP_IE_IPC_CHL_NO, VMP_IPC_CHL_NO_S{1})
                                  .Ie(VMP_IE_NIC_NUM, VMP_NIC_NUM_S{1, {}})
                                  .Ie(VMP_IE_PROBE_TEXT, VMP_PROBE_TEXT_S{})
                                  .Ie(VMP_IE_PROBE_EXTRA, VMP_PROBE_EXTRA_S{{1, 0, 7}})
                                  .Ie(VMP_IE_NIC_INFO, VMP_NIC_INFO_S{}));
        m_clock.Stop();
        return stRsp;
    }
    /* The address of channel mapping m as rm keeps it. */
    static std::string ChlAddr(uint8_t m)
    {
        CFG_IPC_INFO_S st{};
        const VMP_RES_CODE_S stCode = RmCam(m);
        if (RM_GetIpcInfo(&stCode, &st) != BP_OK)
            return "none";
        return AddrText(st.stAddr);
    }

    std::unique_ptr<NetNsLab> m_pLab;
    std::string m_strRec, m_strPeer;
    int m_s32HostNs = -1;
    bool m_bInNs = false;
    CORE_MOD_S *m_pstCtrl = nullptr;
    FakeModule *m_pCommon = nullptr;
    ClockRunner m_clock;
};

/* The camera's address answers from another MAC: rm asks "oag_common" to
 * move the camera to the next address nobody holds (a peer holds .3, a
 * registered camera .4) and adds the channel there. */
TEST_F(RmReaddr, ConflictMovesTheCameraToTheNextFreeAddress)
{
    PeerHolds({"10.203.0.2", "10.203.0.3"});
    StoreCams({RmCamRecord(2, "10.203.0.4")});
    StartRm();
    const VmpFrame stRsp = QuickAdd();
    ASSERT_EQ(2u, stRsp.stHead.u8Type) << "status " << stRsp.stHead.u16Status;

    ASSERT_TRUE(m_pCommon->WaitCmd(VMP_MSG_IPCADDR_MODBYBCAST_INNER));
    const std::vector<uint8_t> vecBody = m_pCommon->Body(m_pCommon->IndexOfCmd(VMP_MSG_IPCADDR_MODBYBCAST_INNER));
    const std::vector<uint8_t> vecSrv = BodyIe(vecBody, VMP_IE_SERVER_ADDR);
    ASSERT_EQ(sizeof(VMP_SERVER_ADDR_S), vecSrv.size());
    VMP_SERVER_ADDR_S stNew{};
    memcpy(&stNew, vecSrv.data(), sizeof(stNew));
    EXPECT_EQ("10.203.0.5", AddrText(stNew.stAddr));
    EXPECT_EQ(80, stNew.u16Port);
    const std::vector<uint8_t> vecMac = BodyIe(vecBody, VMP_IE_IPC_MAC_INFO);
    ASSERT_EQ(sizeof(VMP_IPC_MAC_INFO_S), vecMac.size());
    EXPECT_EQ(0, memcmp(vecMac.data() + 64, kCamMac, sizeof(kCamMac)));
    EXPECT_EQ("10.203.0.5", ChlAddr(1));
    EXPECT_EQ("10.203.0.4", ChlAddr(2));
    EXPECT_FALSE(m_pLog->Has("cam-pass"));
}

/* Every candidate of the subnet answers: no move is asked for, 50603 is
 * logged and the camera is added at the address it was probed at. */
TEST_F(RmReaddr, EveryCandidateTakenKeepsTheOldAddress)
{
    PeerHolds({"10.203.0.2", "10.203.0.3", "10.203.0.4", "10.203.0.5", "10.203.0.6"});
    StartRm();
    const VmpFrame stRsp = QuickAdd();
    ASSERT_EQ(2u, stRsp.stHead.u8Type) << "status " << stRsp.stHead.u16Status;
    EXPECT_EQ(0u, m_pCommon->CountCmd(VMP_MSG_IPCADDR_MODBYBCAST_INNER));
    EXPECT_EQ(1u, m_pLog->Count("Failed To Get Unused IP."));
    bool bCode = false;
    for (const std::string &str : m_pLog->Errors())
        bCode = bCode || (str.find("Failed To Get Unused IP.") != std::string::npos &&
                          str.find("50603") != std::string::npos);
    EXPECT_TRUE(bCode);
    EXPECT_EQ("10.203.0.2", ChlAddr(1));
}

/* The subnet's highest usable address is a candidate too, also when the
 * NIC's own address lies below the range. */
TEST_F(RmReaddr, HighestUsableAddressIsOffered)
{
    PeerHolds({"10.203.0.2", "10.203.0.3", "10.203.0.4", "10.203.0.5"});
    StartRm();
    const VmpFrame stRsp = QuickAdd();
    ASSERT_EQ(2u, stRsp.stHead.u8Type) << "status " << stRsp.stHead.u16Status;
    EXPECT_FALSE(m_pLog->Has("Failed To Get Unused IP."));
    EXPECT_EQ(1u, m_pCommon->CountCmd(VMP_MSG_IPCADDR_MODBYBCAST_INNER));
    EXPECT_EQ("10.203.0.6", ChlAddr(1));
}

} // namespace
