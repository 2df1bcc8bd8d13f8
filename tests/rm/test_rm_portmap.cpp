/*
 * Port forwarding towards cameras with a recording iptables stand-in in
 * the test root: our own chains at start, three DNAT rules per outer NIC
 * and three MASQUERADE on the camera's NIC for an own-make camera, nothing
 * twice on repeated online reports, rules gone on an address change and a
 * delete, and a failed add taking back what it added.
 */
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "src/frame/core_net.h"
#include "tests/rm/rm_env.h"

namespace {

class RmPortMap : public RmEnv {
protected:
    void SetUp() override
    {
        RmEnv::SetUp();
        SYS_BoardSet("nics", "2");
        SYS_BoardSet("nic0.ip", "192.0.2.1");
        SYS_BoardSet("nic1.ip", "127.0.0.1");
        for (uint8_t i = 0; i < 2; i++) {
            CFG_NIC_NAME_S st{};
            st.u8NicIdx = i;
            snprintf(st.szName, sizeof(st.szName), "eth%u", i);
            ASSERT_EQ(0u, Cfg_SetLen(CFG_NIC_NAME_CMD, &st, sizeof(st)));
        }
        m_strLog = m_pRoot->Path("/tmp/iptables.log");
        /* Records every call that succeeds; fails adds of the port given in the fail file. */
        m_pRoot->WriteFile("/usr/sbin/iptables",
                           "#!/bin/sh\n"
                           "f='" + m_pRoot->Path("/tmp/iptables.fail") + "'\n"
                           "if [ -f \"$f\" ]; then read p < \"$f\"; case \"$*\" in *\"-A \"*\"--dport $p \"*) exit 1;; esac; fi\n"
                           "echo \"$*\" >> '" + m_strLog + "'\n"
                           "case \"$*\" in *\"-L \"*|*\"-C \"*) exit 1;; esac\n"
                           "exit 0\n");
        m_pRoot->WriteFile("/tmp/.keep", "");
        chmod(m_pRoot->Path("/usr/sbin/iptables").c_str(), 0755);
        m_pOag = &AddModule("oag_ctrl", FakeModule::Mode::Answer);
        m_pMgr = &AddModule("oag_mgr", FakeModule::Mode::Answer);
        AddModule("linkage", FakeModule::Mode::Answer);
        AddModule("stor", FakeModule::Mode::Answer);
    }
    std::vector<std::string> Calls()
    {
        std::ifstream f(m_strLog);
        std::vector<std::string> vec;
        for (std::string str; std::getline(f, str);)
            vec.push_back(str);
        return vec;
    }
    /* The rules the calls leave in place (adds minus deletes). */
    std::vector<std::string> Installed()
    {
        std::vector<std::string> vec;
        for (const std::string &str : Calls()) {
            if (str.rfind("-t nat -A NVR_RM_", 0) == 0) {
                vec.push_back(str.substr(10));
            } else if (str.rfind("-t nat -D NVR_RM_", 0) == 0) {
                auto it = std::find(vec.begin(), vec.end(), str.substr(10));
                if (it != vec.end())
                    vec.erase(it);
            }
        }
        return vec;
    }
    size_t Count(const std::string &strPart)
    {
        const auto vec = Installed();
        return static_cast<size_t>(
            std::count_if(vec.begin(), vec.end(), [&](const std::string &s) { return s.find(strPart) != std::string::npos; }));
    }
    void AddCamera4()
    {
        CFG_IPC_INFO_S st = RmCamRecord(4, "127.0.0.2", 80, 2); /* own make */
        StoreCams({st});
    }
    uint16_t Online(uint8_t m)
    {
        return SendAs(*m_pMgr, VmpRequest(VMP_MSG_PUT_IPC_STATUS_INNER, 60)
                                   .Ie(VMP_IE_RES_CODE, RmCam(m))
                                   .Ie(VMP_IE_CHL_STATUS, VMP_CHL_STATUS_S{1}));
    }

    std::string m_strLog;
    FakeModule *m_pOag = nullptr;
    FakeModule *m_pMgr = nullptr;
};

TEST_F(RmPortMap, OwnMakeCameraBehindNic2)
{
    AddCamera4();
    StartRm();
    const auto vecStart = Calls();
    ASSERT_FALSE(vecStart.empty());
    /* Only our chains are flushed; the system's NAT table stays. */
    for (const std::string &str : vecStart)
        EXPECT_TRUE(str.find("-F") == std::string::npos || str.find("-F NVR_RM_") != std::string::npos) << str;
    EXPECT_NE(vecStart.end(), std::find(vecStart.begin(), vecStart.end(), "-t nat -A PREROUTING -j NVR_RM_DNAT"));

    for (int i = 0; i < 2; i++)
        ASSERT_EQ(0u, Online(4));
    const auto vecRules = Installed();
    EXPECT_EQ(9u, vecRules.size());
    for (const char *psz : {"-i eth0 -p tcp --dport 30030 -j DNAT --to-destination 127.0.0.2:80",
                            "-i eth0 -p tcp --dport 30031 -j DNAT --to-destination 127.0.0.2:81",
                            "-i eth0 -p tcp --dport 30032 -j DNAT --to-destination 127.0.0.2:554",
                            "-i ppp0 -p tcp --dport 30030 -j DNAT --to-destination 127.0.0.2:80",
                            "-d 127.0.0.2 -p tcp --dport 80 -o eth1 -j MASQUERADE",
                            "-d 127.0.0.2 -p tcp --dport 81 -o eth1 -j MASQUERADE",
                            "-d 127.0.0.2 -p tcp --dport 554 -o eth1 -j MASQUERADE"})
        EXPECT_EQ(1u, Count(psz)) << psz;
    EXPECT_EQ(0u, Count("-i eth1"));

    /* The access list: a client on NIC 1 gets the forwarded ports. */
    VMP_SERVER_ADDR_S stNic1{};
    BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.0.2.1", &stNic1.stAddr);
    const VmpFrame stRsp = Call(Req(VMP_MSG_QRY_IPC_ACCESSLIST).Ie(VMP_IE_SERVER_ADDR, stNic1));
    const auto vecAccess = RmIesAs<VMP_IPC_ACCESS_S>(stRsp, VMP_IE_IPC_ACCESS);
    ASSERT_EQ(1u, vecAccess.size());
    EXPECT_STREQ("http://192.0.2.1:30030/?SDKPort=30031&RTSPPort=30032", vecAccess[0].szAccessAddr);

    /* The camera now answers through NIC 1: the rules move. */
    SYS_BoardSet("nic0.ip", "127.0.0.1");
    SYS_BoardSet("nic1.ip", "192.0.2.1");
    ASSERT_EQ(0u, Online(4));
    EXPECT_EQ(9u, Installed().size());
    EXPECT_EQ(3u, Count("-i eth1 -p tcp"));
    EXPECT_EQ(3u, Count("-o eth0 -j MASQUERADE"));
    EXPECT_EQ(0u, Count("-i eth0"));
    EXPECT_EQ(0u, Count("-o eth1"));

    /* An address change drops every rule; a delete leaves nothing. */
    VMP_SERVER_ADDR_S stNew{};
    BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.3", &stNew.stAddr);
    stNew.u16Port = 80;
    ASSERT_EQ(0u, SendAs(*m_pMgr, VmpRequest(VMP_MSG_PUT_IPC_IPADDR_MODIFY_INNER, 61)
                                      .Ie(VMP_IE_RES_CODE, RmCam(4))
                                      .Ie(VMP_IE_SERVER_ADDR, stNew)));
    EXPECT_TRUE(Installed().empty());
    ASSERT_EQ(0u, Online(4));
    EXPECT_EQ(9u, Installed().size());
    ASSERT_EQ(2u, Call(Req(VMP_MSG_IPC_DEL).Ie(VMP_IE_RES_CODE, RmCam(4))).stHead.u8Type);
    EXPECT_TRUE(Installed().empty());
}

TEST_F(RmPortMap, FailedAddTakesBackItsRules)
{
    AddCamera4();
    m_pRoot->WriteFile("/tmp/iptables.fail", "30032");
    StartRm();
    ASSERT_EQ(0u, Online(4));
    /* DNAT failed on both outer NICs and left nothing; MASQUERADE stands. */
    EXPECT_EQ(0u, Count("DNAT"));
    EXPECT_EQ(3u, Count("MASQUERADE"));
    EXPECT_TRUE(m_pLog->Has("Fail to set DNAT port mapping"));
    /* The next report retries. */
    m_pRoot->WriteFile("/tmp/iptables.fail", "1");
    ASSERT_EQ(0u, Online(4));
    EXPECT_EQ(6u, Count("DNAT"));
}

} // namespace
