/*
 * Module "net" in-process behind the real gateway and user module, on a
 * temporary root whose system tools are stand-ins that record their argv
 * (or, in namespace tests, the real tools). ARP probes and kernel ARP calls
 * go to stubs unless a test puts the real ones back.
 */
#ifndef NVR_TESTS_NET_NET_MODULE_ENV_H
#define NVR_TESTS_NET_NET_MODULE_ENV_H

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

#include "platform/sys/sys_clock.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_res.h"
#include "src/frame/core_sysval.h"
#include "src/frame/user_func.h"
#include "src/net/net_arp.h"
#include "src/net/net_bw.h"
#include "src/net/net_feature.h"
#include "src/net/net_internal.h"
#include "src/net/net_static_route.h"
#include "src/net/net_status.h"
#include "src/vmp_msg/vmp_msg_alarm_link.h"
#include "src/vmp_msg/vmp_msg_net.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/net/admin_login.h"
#include "tests/net/net_env.h"
#include "tests/support/test_process.h"
#include "src/vmp_msg/vmp_msg_net_service.h"



inline constexpr uint32_t kWaitMs = kTestWaitMs;

inline uint32_t g_u32ProbeAnswer = 0;
inline uint32_t ProbeStub(uint32_t, const char *, const uint8_t *)
{
    return g_u32ProbeAnswer;
}
inline uint32_t ArpIoctlStub(bool, const NET_ARP_CMD_S *)
{
    return 0;
}

class NetEnv : public AdapterEnv {
protected:
    void SetUp() override
    {
        uint32_t u32Num = 0;
        for (auto pfnDescs : {USER_CfgDescs, CORE_SysValCfgDescs, NET_CfgDescs}) {
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        AdapterEnv::SetUp();
        SYS_BoardSet("nics", "3");
        SYS_BoardSet("bonds", "1");
        SYS_BoardSet("nic0.mac", "02:00:00:00:00:01");
        DRV_NicReset();
        m_pfnOldProbe = g_pfnNetArpProbe;
        g_pfnNetArpProbe = ProbeStub;
        g_u32ProbeAnswer = 0;
        m_pfnOldIoctl = g_pfnNetArpIoctl;
        g_pfnNetArpIoctl = ArpIoctlStub;
        InstallTools();
        m_pRoot->WriteFile("/var/log/tools.log", "");
        m_pAlarm = &AddModule("alarm", FakeModule::Mode::Answer);
        m_pWatch = &AddModule("watcher", FakeModule::Mode::Echo);
        m_pWatch->TakeEvents(1, 0x2);
        NetStore::SetMode(NET_WORK_MODE_SINGLE, 1, 0);
        NetStore::SetName(0, "eth0");
        NetStore::SetName(1, "eth1");
        NetStore::SetName(2, "eth2");
        NetStore::SetNic(CFG_IP_ADDR_CMD, 0, 0, "192.168.1.10", 24, "192.168.1.1");
        NetStore::SetNic(CFG_IP_ADDR_CMD, 1, 0, "192.168.2.10", 24, "192.168.2.1");
        NetStore::SetNic(CFG_IP_ADDR_CMD, 2, 1, "0.0.0.0", 0, "0.0.0.0");
        NetStore::SetNic(CFG_IP_ADDR_T14_CMD, 0, 0, "10.0.0.10", 24, "10.0.0.1");
        m_pRoot->WriteFile("/etc/dhcp.eth2", "ipaddr=172.20.0.5\nnetmask=255.255.0.0\ngateway=172.20.0.1\n");
        BeforeNet();
        m_pstUser = Module_User_Create("user");
        ASSERT_NE(nullptr, m_pstUser);
        ASSERT_EQ(0u, Module_Reg(m_pstUser));
        ASSERT_EQ(0u, Module_Start(m_pstUser));
        m_pstNet = Module_Net_Create("net");
        ASSERT_NE(nullptr, m_pstNet);
        ASSERT_EQ(0u, Module_Reg(m_pstNet));
        ASSERT_EQ(0u, Module_Start(m_pstNet));
        StartGateway();
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        m_u32Login = AdminLogin();
        ASSERT_NE(0u, m_u32Login);
    }
    void TearDown() override
    {
        m_stClient.Close();
        BP_MT_ResetAll();
        (void)Module_DeInit(m_pstNet);
        AdapterEnv::TearDown();
        USER_ResetForTest();
        NET_VpnResetForTest();
        NET_4gResetForTest();
        BP_Ability_ResetAll();
        NET_FailServiceForTest(nullptr);
        NET_LinkTableReset();
        NETWORKBW_OutputReset();
        g_pfnNetArpProbe = m_pfnOldProbe;
        g_pfnNetArpIoctl = m_pfnOldIoctl;
        DRV_FaultClearAll();
        BP_MEM_FreeEx(&m_pstUser, __FILE__, __LINE__);
        BP_MEM_FreeEx(&m_pstNet, __FILE__, __LINE__);
    }
    virtual void BeforeNet() {}
    /* Stand-ins that record their argv. */
    virtual void InstallTools()
    {
        std::ifstream is(TestSourceDir() + "/tools/stand-ins/tool-standin");
        std::stringstream ss;
        ss << is.rdbuf();
        for (const char *pszTool : {"/sbin/ip", "/sbin/udhcpc", "/usr/sbin/pppd", "/usr/sbin/xl2tpd"}) {
            m_pRoot->WriteFile(pszTool, ss.str());
            ASSERT_EQ(0, chmod(m_pRoot->Path(pszTool).c_str(), 0755));
        }
    }

    /* How long a request of the test waits for its answer. */
    virtual uint32_t AnswerWaitMs() const { return kWaitMs; }
    /* Runs a request of the test and its wait, with the platform time it
     * was asked at in m_u64AskedAt meanwhile (for a fixture whose clock
     * thread must not outrun the answer). */
    template <class F>
    auto Asking(F fnAsk)
    {
        m_u64AskedAt = std::max<uint64_t>(SYS_ClockMonoMs(), 1);
        auto result = fnAsk();
        m_u64AskedAt = 0;
        return result;
    }
    uint32_t AdminLogin()
    {
        return Asking([&] { return TestAdminLogin(&m_stClient, AnswerWaitMs()); });
    }
    /* Virtual minutes end the client's session, and the gateway may then
     * close the connection as idle without a login: a fresh one. */
    void Relogin()
    {
        m_stClient.Close();
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        m_u32Login = AdminLogin();
        ASSERT_NE(0u, m_u32Login);
    }
    VmpRequest Req(uint16_t u16Cmd) { return VmpRequest(u16Cmd, m_stClient.NextSeq()).UserLog(m_u32Login); }
    VmpFrame Call(const VmpRequest &stReq)
    {
        return Asking([&] {
            VmpFrame stRsp;
            EXPECT_TRUE(m_stClient.Call(stReq, &stRsp, AnswerWaitMs())) << stReq.Command();
            return stRsp;
        });
    }
    uint16_t Status(const VmpRequest &stReq) { return Call(stReq).stHead.u16Status; }
    std::string Tools() const { return m_pRoot->ReadFile("/var/log/tools.log"); }
    void ClearTools() { m_pRoot->WriteFile("/var/log/tools.log", ""); }
    /* The tools a handler runs after its answer have run once the module
     * answers the next request. */
    void Settle() { (void)Call(Req(VMP_MSG_QUERY_DEV_NETWORK)); }
    void ForgetSevere()
    {
        m_pLog.reset();
        m_pLog = std::make_unique<AdptLogTrap>();
    }
    static VMP_RES_CODE_S Nic(uint32_t n, uint8_t u8Mode = NET_WORK_MODE_SINGLE)
    {
        VMP_RES_CODE_S st{};
        CORE_GetNetCardRes(n, u8Mode, &st);
        return st;
    }
    static VMP_NIC_ADDR_S Static(const char *pszAddr, uint32_t u32Prefix, const char *pszGw)
    {
        VMP_NIC_ADDR_S st{};
        st.stAddr = NetStore::Ip(pszAddr);
        st.u32Mask = u32Prefix;
        st.stGateway = NetStore::Ip(pszGw);
        return st;
    }
    VmpRequest SetNic(uint32_t n, const VMP_NIC_ADDR_S &stIpv4, uint8_t u8Mode = NET_WORK_MODE_SINGLE)
    {
        return Req(VMP_MSG_SET_NIC_INFO).Ie(VMP_IE_RES_CODE, Nic(n, u8Mode)).Ie(VMP_IE_NIC_IPV4, stIpv4);
    }

    FakeModule *m_pAlarm = nullptr;
    FakeModule *m_pWatch = nullptr;
    CORE_MOD_S *m_pstUser = nullptr;
    CORE_MOD_S *m_pstNet = nullptr;
    VmpClient m_stClient;
    uint32_t m_u32Login = 0;
    NET_ARP_PROBE_PF m_pfnOldProbe = nullptr;
    NET_ARP_IOCTL_PF m_pfnOldIoctl = nullptr;
    std::atomic<uint64_t> m_u64AskedAt{0}; /* 0: no request of the test waits */
};

#endif
