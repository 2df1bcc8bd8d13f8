/*
 * Port forwarding on real links: a client, the recorder with two NICs and
 * a camera (python3 http.server on port 80) in network namespaces; the test
 * root's "iptables" runs the real one in the recorder's namespace. A client
 * reaches channel 4's camera through the recorder's port 30030; a NAT rule
 * another program made before start-up survives; after the delete nothing
 * of ours forwards any more.
 */
#include <sys/stat.h>

#include "src/frame/core_net.h"
#include "tests/rm/rm_env.h"
#include "tests/support/netns_lab.h"

namespace {

class RmNetns : public RmEnv {
protected:
    void SetUp() override
    {
        RmEnv::SetUp();
        if (!NetNsLab::Usable() || access("/usr/sbin/iptables", X_OK) != 0)
            GTEST_SKIP() << "needs root, iproute2 and iptables";
        m_pLab = std::make_unique<NetNsLab>(m_pRoot->Dir());
        m_strCli = m_pLab->AddNs("c");
        m_strRec = m_pLab->AddNs("r");
        m_strCam = m_pLab->AddNs("k");
        ASSERT_FALSE(m_strCli.empty() || m_strRec.empty() || m_strCam.empty());
        ASSERT_TRUE(m_pLab->Link(m_strRec, "rmn0", "10.201.1.1/24", m_strCli, "cli0", "10.201.1.2/24"));
        ASSERT_TRUE(m_pLab->Link(m_strRec, "rmn1", "10.201.2.1/24", m_strCam, "cam0", "10.201.2.2/24"));
        ASSERT_EQ(0, m_pLab->Exec(m_strRec, {"/usr/sbin/sysctl", "-qw", "net.ipv4.ip_forward=1"}));
        /* Another program's rule, there before the recorder starts. */
        ASSERT_EQ(0, m_pLab->Exec(m_strRec, {"/usr/sbin/iptables", "-t", "nat", "-A", "POSTROUTING", "-o", "rmn0",
                                             "-d", "10.201.1.99", "-j", "MASQUERADE"}));
        m_pRoot->WriteFile("/usr/sbin/iptables", "#!/bin/sh\nexec /usr/sbin/ip netns exec " + m_strRec +
                                                     " /usr/sbin/iptables \"$@\"\n");
        chmod(m_pRoot->Path("/usr/sbin/iptables").c_str(), 0755);
        m_pLab->Spawn(m_strCam, {"python3", "-m", "http.server", "80", "--bind", "10.201.2.2", "--directory",
                                 m_pRoot->Dir()});
        m_pRoot->WriteFile("/camera-page.txt", "camera four\n");

        /* The recorder's own address towards the camera as this process's
         * routes see it stands for NIC 2; NIC 1 is the client side. */
        BP_ADDR_S stCam{}, stLocal{};
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "10.201.2.2", &stCam);
        ASSERT_EQ(0u, CORE_GetLocalSockAddrEx(&stCam, &stLocal));
        char szLocal[64] = {};
        BP_inet_ntop(&stLocal, szLocal, sizeof(szLocal));
        SYS_BoardSet("nics", "2");
        SYS_BoardSet("nic0.ip", "10.201.1.1");
        SYS_BoardSet("nic1.ip", szLocal);
        for (uint8_t i = 0; i < 2; i++) {
            CFG_NIC_NAME_S st{};
            st.u8NicIdx = i;
            snprintf(st.szName, sizeof(st.szName), "rmn%u", i);
            ASSERT_EQ(0u, Cfg_SetLen(CFG_NIC_NAME_CMD, &st, sizeof(st)));
        }
        m_pMgr = &AddModule("oag_mgr", FakeModule::Mode::Answer);
        AddModule("oag_ctrl", FakeModule::Mode::Answer);
        StoreCams({RmCamRecord(4, "10.201.2.2", 80, 1)});
        StartRm();
    }
    void TearDown() override
    {
        m_pLab.reset();
        RmEnv::TearDown();
    }
    std::string Nat()
    {
        std::string str;
        EXPECT_EQ(0, m_pLab->Exec(m_strRec, {"/usr/sbin/iptables-save", "-t", "nat"}, &str));
        return str;
    }
    bool Fetch(std::string *pstrBody)
    {
        return m_pLab->Exec(m_strCli, {"/usr/bin/curl", "-s", "-m", "5", "http://10.201.1.1:30030/camera-page.txt"},
                            pstrBody) == 0;
    }

    std::unique_ptr<NetNsLab> m_pLab;
    std::string m_strCli, m_strRec, m_strCam;
    FakeModule *m_pMgr = nullptr;
};

TEST_F(RmNetns, ClientReachesTheCameraThroughTheRecorder)
{
    ASSERT_EQ(0u, SendAs(*m_pMgr, VmpRequest(VMP_MSG_PUT_IPC_STATUS_INNER, 70)
                                      .Ie(VMP_IE_RES_CODE, RmCam(4))
                                      .Ie(VMP_IE_CHL_STATUS, VMP_CHL_STATUS_S{1})));
    const std::string strNat = Nat();
    EXPECT_NE(std::string::npos, strNat.find("-d 10.201.1.99/32 -o rmn0 -j MASQUERADE")) << strNat;
    EXPECT_NE(std::string::npos, strNat.find("-i rmn0 -p tcp -m tcp --dport 30030 -j DNAT --to-destination 10.201.2.2:80"))
        << strNat;
    EXPECT_NE(std::string::npos, strNat.find("-i ppp0 -p tcp -m tcp --dport 30030")) << strNat;
    EXPECT_NE(std::string::npos, strNat.find("-d 10.201.2.2/32 -o rmn1 -p tcp -m tcp --dport 80 -j MASQUERADE")) << strNat;
    std::string strBody;
    bool bOk = false;
    for (int i = 0; i < 50 && !bOk; i++) /* the camera's server may still be starting */
        bOk = Fetch(&strBody) && strBody == "camera four\n";
    EXPECT_TRUE(bOk) << strBody;

    ASSERT_EQ(2u, Call(Req(VMP_MSG_IPC_DEL).Ie(VMP_IE_RES_CODE, RmCam(4))).stHead.u8Type);
    const std::string strAfter = Nat();
    EXPECT_EQ(std::string::npos, strAfter.find("10.201.2.2")) << strAfter;
    EXPECT_NE(std::string::npos, strAfter.find("-d 10.201.1.99/32 -o rmn0 -j MASQUERADE")) << strAfter;
    EXPECT_FALSE(Fetch(&strBody) && strBody == "camera four\n");
}

} // namespace
