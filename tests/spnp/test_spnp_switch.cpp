/*
 * The simulated switch on a real link: switch port 0 is one end of a veth
 * pair between two test namespaces. Frames from the camera's side report
 * its MAC (type 2), its cable out and in reports link down and up (types
 * 0 and 1), and 5657 takes the port's interface down and up.
 */
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "tests/spnp/spnp_env.h"
#include "tests/support/netns_lab.h"

namespace {

struct PortEvent {
    uint32_t u32Port, u32Type;
    std::vector<SPNP_MAC> vecMacs;
};

class SpnpSwitch : public SpnpEnv {
protected:
    void SetUp() override
    {
        SpnpEnv::SetUp();
        if (!NetNsLab::Usable())
            GTEST_SKIP() << "needs root and iproute2";
        m_pLab = std::make_unique<NetNsLab>(m_pRoot->Dir());
        m_strRec = m_pLab->AddNs("r");
        m_strCam = m_pLab->AddNs("c");
        ASSERT_FALSE(m_strRec.empty() || m_strCam.empty());
        ASSERT_TRUE(m_pLab->Link(m_strRec, "ssw0", "10.81.0.1/24", m_strCam, "scam0", "10.81.0.2/24"));
        m_s32HostNs = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int s32Ns = open(("/run/netns/" + m_strRec).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(m_s32HostNs, 0);
        ASSERT_GE(s32Ns, 0);
        ASSERT_EQ(0, setns(s32Ns, CLONE_NEWNET)); /* the watcher thread starts from here */
        close(s32Ns);
        m_bInNs = true;
        SYS_BoardSet("switch_ports", "1");
        SYS_BoardSet("switch0.ifname", "ssw0");
        m_pFrom->TakeEvents(1, 0x1000);
        DRV_SwitchSetEventSender(m_pFrom->Handle());
    }
    void TearDown() override
    {
        DRV_SwitchReset();
        m_pLab.reset();
        SpnpEnv::TearDown();
        if (m_bInNs) {
            EXPECT_EQ(0, setns(m_s32HostNs, CLONE_NEWNET));
        }
        if (m_s32HostNs >= 0)
            close(m_s32HostNs);
    }
    std::vector<PortEvent> Events()
    {
        std::vector<PortEvent> vec;
        for (const auto &v : m_pFrom->Events()) {
            if (v.size() < 12)
                continue;
            PortEvent st{};
            uint32_t u32Num = 0;
            memcpy(&st.u32Port, v.data(), 4);
            memcpy(&st.u32Type, v.data() + 4, 4);
            memcpy(&u32Num, v.data() + 8, 4);
            for (uint32_t i = 0; i < u32Num && 12 + 6 * (i + 1) <= v.size(); i++) {
                SPNP_MAC stMac;
                memcpy(stMac.data(), v.data() + 12 + 6 * i, 6);
                st.vecMacs.push_back(stMac);
            }
            vec.push_back(st);
        }
        return vec;
    }
    bool HasEvent(uint32_t u32Type, const SPNP_MAC *pstMac = nullptr)
    {
        for (const PortEvent &st : Events())
            if (st.u32Port == 0 && st.u32Type == u32Type &&
                (pstMac == nullptr || std::find(st.vecMacs.begin(), st.vecMacs.end(), *pstMac) != st.vecMacs.end()))
                return true;
        return false;
    }
    std::unique_ptr<NetNsLab> m_pLab;
    std::string m_strRec, m_strCam;
    int m_s32HostNs = -1;
    bool m_bInNs = false;
};

TEST_F(SpnpSwitch, LinkAndMacReportsFromTheWire)
{
    std::string strMac;
    ASSERT_EQ(0, m_pLab->Exec(m_strCam, {"cat", "/sys/class/net/scam0/address"}, &strMac));
    SPNP_MAC stCam{};
    ASSERT_EQ(6, sscanf(strMac.c_str(), "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &stCam[0], &stCam[1], &stCam[2], &stCam[3],
                        &stCam[4], &stCam[5]));
    DRV_SWITCH_START_S stStart{1};
    ASSERT_EQ(0u, DRV_PerpCtl(DRV_SWITCH_START, &stStart, sizeof(stStart)));
    EXPECT_TRUE(DRV_SwitchStarted());

    /* The camera talks: its MAC is seen on the port. */
    (void)m_pLab->Exec(m_strCam, {"ping", "-c", "2", "-i", "0.2", "-W", "1", "10.81.0.1"});
    EXPECT_TRUE(WaitUntil([&] { return HasEvent(2, &stCam); }, kSpnpMs));

    /* Its cable out and in. */
    ASSERT_EQ(0, m_pLab->Exec(m_strCam, {"ip", "link", "set", "scam0", "down"}));
    EXPECT_TRUE(WaitUntil([&] { return HasEvent(0); }, kSpnpMs));
    ASSERT_EQ(0, m_pLab->Exec(m_strCam, {"ip", "link", "set", "scam0", "up"}));
    EXPECT_TRUE(WaitUntil([&] { return HasEvent(1); }, kSpnpMs));

    /* 5657 restarts the port's own interface: down, then up. */
    const size_t ulBefore = Events().size();
    for (uint8_t u8Up : {0, 1}) {
        DRV_SWITCH_PORT_S st{0, 0, 0, u8Up};
        ASSERT_EQ(0u, DRV_PerpCtl(DRV_SWITCH_PORT_UPDOWN, &st, sizeof(st)));
    }
    EXPECT_EQ(1u, DRV_SwitchPortState(0).u32Restarts);
    /* A link-down report, then a link-up one. */
    auto fnDownThenUp = [&] {
        const std::vector<PortEvent> vec = Events();
        size_t i = ulBefore;
        while (i < vec.size() && vec[i].u32Type != 0)
            i++;
        while (i < vec.size() && vec[i].u32Type != 1)
            i++;
        return i < vec.size();
    };
    EXPECT_TRUE(WaitUntil(fnDownThenUp, kSpnpMs));
}

TEST_F(SpnpSwitch, ThePortIsFollowedFromTheMomentTheStartReturns)
{
    /* The port taken down the moment the start returns is reported, and
     * so is its coming back: the watcher thread may not have run yet. */
    DRV_SWITCH_START_S stStart{1};
    ASSERT_EQ(0u, DRV_PerpCtl(DRV_SWITCH_START, &stStart, sizeof(stStart)));
    DRV_SWITCH_PORT_S stPort{0, 0, 0, 0};
    ASSERT_EQ(0u, DRV_PerpCtl(DRV_SWITCH_PORT_UPDOWN, &stPort, sizeof(stPort)));
    EXPECT_TRUE(WaitUntil([&] { return HasEvent(0); }, kSpnpMs));
    stPort.u8Up = 1;
    ASSERT_EQ(0u, DRV_PerpCtl(DRV_SWITCH_PORT_UPDOWN, &stPort, sizeof(stPort)));
    EXPECT_TRUE(WaitUntil([&] { return HasEvent(1); }, kSpnpMs));
}

} // namespace
