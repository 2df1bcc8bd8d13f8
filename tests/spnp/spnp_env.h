/*
 * Module "spnp" in-process on the real platform with the real channel
 * registry, user module and gateway, on a temporary root with the virtual
 * clock: a board with a built-in switch whose ports are the first entries
 * of the camera list, the switch-side NIC "pnp0" at 10.77.0.1/24, and a
 * stand-in udhcpd (it only waits to be stopped). "oag_ctrl" is a fake that
 * keeps probe-list requests (10117) for the test to answer with scripted
 * camera records.
 */
#ifndef NVR_TESTS_SPNP_SPNP_ENV_H
#define NVR_TESTS_SPNP_SPNP_ENV_H

#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <string>

#include "platform/drv/drv_switch.h"
#include "platform/sys/sys_file.h"
#include "src/net/net_cfg.h"
#include "src/spnp/spnp.h"
#include "tests/rm/rm_env.h"
#include "tests/support/clock_runner.h"
#include "tests/support/test_wait.h"

/* A wait for what the module must do: the suite's margin, which a loaded
 * 2-core machine needs (a report took more than 5 s to be handled). */
constexpr uint32_t kSpnpMs = kTestWaitMs;

inline SPNP_MAC SpnpMac(uint8_t u8Last) { return SPNP_MAC{0x02, 0x11, 0x22, 0x33, 0x44, u8Last}; }

inline uint32_t SpnpIp(const char *pszText)
{
    BP_ADDR_S st{};
    BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszText, &st);
    return SPNP_Ipv4(st);
}

/* A camera record of the list, channel m, with add type and protocol. */
inline CFG_IPC_INFO_S SpnpCam(uint8_t m, const char *pszAddr, uint8_t u8AddType, uint8_t u8Protocol = 1)
{
    CFG_IPC_INFO_S st = RmCamRecord(m, pszAddr, 80, u8Protocol);
    st.u8AddType = u8AddType;
    snprintf(st.szUserName, sizeof(st.szUserName), "admin");
    snprintf(st.szPassword, sizeof(st.szPassword), "cam-pass");
    return st;
}

/* A probed camera as the discovery library reports it. */
inline OAG_PROBED_IPC_S SpnpProbed(const char *pszAddr, const SPNP_MAC &stMac, uint32_t u32Lease,
                                   uint32_t u32ModAddr = 0, uint8_t u8Protocol = 1, const char *pszId = "CAM-SN-1")
{
    OAG_PROBED_IPC_S st{};
    BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszAddr, &st.stAddr);
    st.bModIPCAddr = u32ModAddr;
    st.bNetConnected = 1;
    st.u16Port = 8080;
    memcpy(st.au8Mac, stMac.data(), 6);
    auto *pu8 = reinterpret_cast<uint8_t *>(&st);
    memcpy(pu8 + 44, &u32Lease, 4);
    pu8[54] = u8Protocol;
    snprintf(reinterpret_cast<char *>(pu8 + 200), 64, "%s", pszId);
    return st;
}

/* An address as text. */
inline std::string Dotted(const BP_ADDR_S &st)
{
    char sz[64] = {};
    BP_inet_ntop(&st, sz, sizeof(sz));
    return sz;
}

class SpnpEnv : public RmEnv {
protected:
    void SetUp() override
    {
        RmEnv::SetUp();
        SYS_BoardSet("digital_channels", "128");
        SYS_BoardSet("switch_ports", "2");
        SYS_BoardSet("poe_ports", "2");
        SYS_BoardSet("nics", "1");
        m_pRoot->WriteFile("/usr/sbin/udhcpd", "#!/bin/sh\ntrap '' USR1\nexec /bin/sleep 600\n");
        chmod(m_pRoot->Path("/usr/sbin/udhcpd").c_str(), 0755);
        SetInnerAddr("10.77.0.1", 24);
        CFG_NIC_NAME_EX_S stName{};
        snprintf(stName.szName, sizeof(stName.szName), "pnp0");
        ASSERT_EQ(0u, Cfg_SetLen(CFG_NIC_NAME_EX_CMD, &stName, sizeof(stName)));
        m_pCtrl = &AddModule("oag_ctrl", FakeModule::Mode::Answer);
        m_pCtrl->SetCmdMode(VMP_MSG_GET_PROBED_IPC_INNER, FakeModule::Mode::Silent);
        m_pCtrl->SetCmdMode(VMP_MSG_IPCADDR_MODBYBCAST_INNER, FakeModule::Mode::Silent);
        for (const char *psz : {"oag_mgr", "linkage", "stor", "media", "net"})
            AddModule(psz, FakeModule::Mode::Answer);
        m_pFrom = &AddModule("tester", FakeModule::Mode::Answer);
    }
    void TearDown() override
    {
        /* A module asleep on the platform clock (a settling pause) wakes
         * to end its work before it can be taken down. */
        m_clock.Start();
        if (m_pstSpnp != nullptr)
            (void)BP_ModDeInit(m_pstSpnp->hModHandle); /* no callback runs while the state goes */
        if (m_pstRm != nullptr)
            (void)BP_ModDeInit(m_pstRm->hModHandle); /* nor a request spnp sent to rm */
        m_clock.Stop();
        SPNP_ResetForTest();
        DRV_SwitchSetEventSender(0);
        RmEnv::TearDown();
    }

    static void SetInnerAddr(const char *pszAddr, uint16_t u16Prefix)
    {
        CFG_IP_ADDR_S st{};
        st.stIp.u16Prefix = u16Prefix;
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszAddr, &st.stIp.stAddr);
        ASSERT_EQ(0u, Cfg_SetLen(CFG_IP_ADDR_CMD, &st, sizeof(st)));
    }

    /* rm (loading the stored cameras) and the gateway, then spnp. */
    void StartSpnp(bool bGateway = true)
    {
        StartRm(bGateway);
        m_pstSpnp = Start(Module_Spnp_Create("spnp"));
    }

    /* A request spnp answers without side effects: once answered, every
     * callback spnp had queued before it has run. */
    void Sync()
    {
        ASSERT_EQ(0u, SendAs(*m_pFrom, VmpRequest(VMP_MSG_QUERY_POE_STATUS, 9000).UserLog(0xFFFFFFFFu), m_pstSpnp));
    }

    /* 10123 as rm sends it: channel m's add type and login. The answer's status. */
    uint16_t SetAddType(uint8_t m, uint32_t u32AddType, const char *pszUser = "admin",
                        const char *pszPasswd = "cam-pass")
    {
        VMP_LOGIN_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", pszUser);
        snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "%s", pszPasswd);
        return SendAs(*m_pFrom, VmpRequest(VMP_MSG_IPC_SET_ADD_TYPE_INNER, 7)
                                    .Ie(VMP_IE_RES_CODE, RmCam(m))
                                    .Ie(VMP_IE_ADD_TYPE, VMP_ADD_TYPE_S{u32AddType})
                                    .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc),
                      m_pstSpnp);
    }

    /* Raises a port report of the switch as the driver does. */
    static void Report(uint32_t u32Port, uint32_t u32Type, const std::vector<SPNP_MAC> &vecMacs)
    {
        ASSERT_EQ(0u, DRV_SwitchRaise(u32Port, u32Type, vecMacs));
    }

    /* Answers the n-th probe-list request with the records and logins. */
    void AnswerProbe(size_t n, const std::vector<OAG_PROBED_IPC_S> &vecIpc)
    {
        ASSERT_TRUE(WaitUntil([&] { return m_pCtrl->KeptCount() > n; }, kSpnpMs)) << "no 10117";
        VmpRequest stBody(0, 0);
        for (const auto &st : vecIpc)
            stBody.Ie(VMP_IE_PROBED_IPC, st);
        for (size_t i = 0; i < vecIpc.size(); i++) {
            VMP_LOGIN_ACCOUNT_S stAcc{};
            snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "probe-user");
            snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "probe-pass");
            stBody.Ie(VMP_IE_LOGIN_ACCOUNT, stAcc);
        }
        const std::vector<uint8_t> vecAll = stBody.Bytes();
        ASSERT_EQ(0u, m_pCtrl->AnswerKeptWith(n, std::vector<uint8_t>(vecAll.begin() + BP_MSG_HEAD_LEN, vecAll.end())));
    }

    /* The stored camera record of channel m (as rm keeps it). */
    static CFG_IPC_INFO_S Stored(uint8_t m)
    {
        CFG_IPC_INFO_S st{};
        const VMP_RES_CODE_S stCode = RmCam(m);
        EXPECT_EQ(0u, RM_GetIpcInfo(&stCode, &st));
        return st;
    }

    /* Status bytes (IE 5003) of the 10122 requests seen so far, in order. */
    std::vector<uint32_t> DevStatuses()
    {
        std::vector<uint32_t> vec;
        for (size_t i = 0; i < m_pCtrl->Count(); i++) {
            if (m_pCtrl->Head(i).u16Command != VMP_MSG_IPC_SET_STATUS_INNER)
                continue;
            for (const VmpIe &stIe : RmParseIes(m_pCtrl->Body(i)))
                if (stIe.u16Type == 5003 && stIe.vecBody.size() >= 4)
                    vec.push_back(stIe.vecBody[0]);
        }
        return vec;
    }

    FakeModule *m_pCtrl = nullptr;
    FakeModule *m_pFrom = nullptr;
    CORE_MOD_S *m_pstSpnp = nullptr;
    ClockRunner m_clock;
};

#endif
