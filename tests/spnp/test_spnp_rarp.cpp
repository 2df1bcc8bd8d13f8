/*
 * RARP address learning: the request frame byte for byte (built, and as
 * tcpdump captures it on a link between two test namespaces), which
 * answers mark a camera, the watch list of 10136 and the cycle timing on
 * the virtual clock.
 */
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "src/frame/core_net.h"
#include "tests/spnp/spnp_env.h"
#include "tests/support/netns_lab.h"
#include "tests/support/test_wait.h"

namespace {

const uint8_t kIfMac[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01};
const SPNP_MAC kCamMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

/* The request for kCamMac from an interface with kIfMac at 10.79.0.1. */
std::vector<uint8_t> ExpectedRequest(const uint8_t au8IfMac[6], const uint8_t au8IfIp[4], const uint8_t au8Target[6])
{
    std::vector<uint8_t> vec = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    vec.insert(vec.end(), au8IfMac, au8IfMac + 6);
    for (uint8_t u8 : {0x80, 0x35, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x03})
        vec.push_back(u8);
    vec.insert(vec.end(), au8IfMac, au8IfMac + 6);
    vec.insert(vec.end(), au8IfIp, au8IfIp + 4);
    vec.insert(vec.end(), au8Target, au8Target + 6);
    vec.resize(60, 0); /* target address 0, then zero padding */
    return vec;
}

TEST(SpnpRarpFrame, RequestLayout)
{
    SPNP_RARP_FRAME_S stFrame{};
    SPNP_RARP_BuildFrame(kIfMac, SpnpIp("10.79.0.1"), kCamMac.data(), &stFrame);
    const uint8_t au8Ip[4] = {10, 79, 0, 1};
    const std::vector<uint8_t> vecWant = ExpectedRequest(kIfMac, au8Ip, kCamMac.data());
    const auto *pu8 = reinterpret_cast<const uint8_t *>(&stFrame);
    EXPECT_EQ(vecWant, std::vector<uint8_t>(pu8, pu8 + sizeof(stFrame)));
}

/* A reply as a camera's RARP server sends it. */
std::vector<uint8_t> Reply(const SPNP_MAC &stSrc, const char *pszAddr, uint16_t u16Op = 4, uint16_t u16Type = 0x8035)
{
    std::vector<uint8_t> vec(60, 0);
    memset(vec.data(), 0xff, 6);
    memcpy(&vec[6], stSrc.data(), 6);
    vec[12] = static_cast<uint8_t>(u16Type >> 8);
    vec[13] = static_cast<uint8_t>(u16Type);
    vec[15] = 1;
    vec[16] = 8;
    vec[18] = 6;
    vec[19] = 4;
    vec[20] = static_cast<uint8_t>(u16Op >> 8);
    vec[21] = static_cast<uint8_t>(u16Op);
    memcpy(&vec[22], stSrc.data(), 6);
    const uint32_t u32Ip = SpnpIp(pszAddr);
    memcpy(&vec[28], &u32Ip, 4);
    return vec;
}

TEST(SpnpRarpFrame, WhichAnswersMarkTheCamera)
{
    struct Row {
        const char *pszName;
        std::vector<uint8_t> vecFrame;
        bool bMarked;
    };
    const SPNP_MAC stOther = {0x02, 0, 0, 0, 0, 0x77};
    std::vector<uint8_t> vecShort = Reply(kCamMac, "10.79.0.50");
    vecShort.resize(41);
    const Row astRows[] = {
        {"new address", Reply(kCamMac, "10.79.0.50"), true},
        {"reply without padding", [] { auto v = Reply(kCamMac, "10.79.0.50"); v.resize(42); return v; }(), true},
        {"stored address", Reply(kCamMac, "10.79.0.20"), false},
        {"request, not reply", Reply(kCamMac, "10.79.0.50", 3), false},
        {"unwatched MAC", Reply(stOther, "10.79.0.50"), false},
        {"short frame", vecShort, false},
        {"another EtherType", Reply(kCamMac, "10.79.0.50", 4, 0x0806), false},
    };
    for (const Row &r : astRows) {
        SCOPED_TRACE(r.pszName);
        SPNP_RARP_LIST_S stList{};
        SPNP_SEND_RARP_NODE_S stNode{};
        memcpy(stNode.Mac, kCamMac.data(), 6);
        SPNP_SetIpv4(&stNode.OldIpAddress, SpnpIp("10.79.0.20"));
        stList.lstNodes.push_back(stNode);
        SPNP_RARP_TakeFrame(&stList, r.vecFrame.data(), r.vecFrame.size());
        const SPNP_SEND_RARP_NODE_S &st = stList.lstNodes.front();
        EXPECT_EQ(r.bMarked ? 1u : 0u, st.SendProbe);
        EXPECT_EQ(r.bMarked ? SpnpIp("10.79.0.50") : 0u, SPNP_Ipv4(st.NewIpAddress));
    }
}

/* ---- The watch list and the cycle ---- */

class SpnpRarp : public SpnpEnv {
protected:
    static VMP_IPC_RARP_INFO_S Entry(uint8_t m, const SPNP_MAC &stMac, const char *pszAddr, uint32_t u32Watch)
    {
        VMP_IPC_RARP_INFO_S st{};
        st.stResCode = RmCam(m);
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszAddr, &st.stAddr);
        memcpy(st.au8Mac, stMac.data(), 6);
        st.u32SendRarp = u32Watch;
        return st;
    }
    uint16_t Put(const std::vector<VMP_IPC_RARP_INFO_S> &vecEntries)
    {
        VmpRequest stReq(VMP_MSG_PUT_IPC_SENDRARP_INFO_INNER, m_u32Seq++);
        for (const auto &st : vecEntries)
            stReq.Ie(VMP_IE_IPC_RARP_INFO, st);
        return SendAs(*m_pFrom, stReq, m_pstSpnp);
    }
    static std::vector<std::pair<uint8_t, std::string>> Watched()
    {
        std::vector<std::pair<uint8_t, std::string>> vec;
        for (const SPNP_SEND_RARP_NODE_S &st : gpstSpnpRarpList->lstNodes) {
            char sz[64] = {};
            BP_inet_ntop(&st.OldIpAddress, sz, sizeof(sz));
            vec.emplace_back(st.stResCode.u8MappingChlIndex, std::string(sz) + "/" + std::to_string(st.Mac[5]));
        }
        return vec;
    }
    uint32_t m_u32Seq = 100;
};

TEST_F(SpnpRarp, WatchEntriesAndCycleTiming)
{
    /* No switch: the RARP part runs on every device. The one NIC's name
     * names no interface, so each cycle logs once and waits for nothing. */
    SYS_BoardSet("switch_ports", "0");
    CFG_NIC_NAME_S stName{};
    snprintf(stName.szName, sizeof(stName.szName), "spnpnone0");
    ASSERT_EQ(0u, Cfg_SetLen(CFG_NIC_NAME_CMD, &stName, sizeof(stName)));
    StartSpnp(false);
    const char *pszCycle = "Get device ip addr failed";

    ASSERT_EQ(0u, Put({Entry(1, SpnpMac(1), "10.79.0.11", 1), Entry(2, SpnpMac(2), "10.79.0.12", 1)}));
    EXPECT_EQ((std::vector<std::pair<uint8_t, std::string>>{{1, "10.79.0.11/1"}, {2, "10.79.0.12/2"}}), Watched());
    Advance(10000);
    /* A refresh of channel 1 (no second node), channel 2 stops, channel 3
     * starts; the cycle moves to 15000 ms after this change. */
    gpstSpnpRarpList->lstNodes.front().SendProbe = 1;
    ASSERT_EQ(0u, Put({Entry(1, SpnpMac(9), "10.79.0.21", 1), Entry(2, SpnpMac(2), "10.79.0.12", 0),
                       Entry(3, SpnpMac(3), "10.79.0.13", 1)}));
    EXPECT_EQ((std::vector<std::pair<uint8_t, std::string>>{{1, "10.79.0.21/9"}, {3, "10.79.0.13/3"}}), Watched());
    EXPECT_EQ(0u, gpstSpnpRarpList->lstNodes.front().SendProbe);
    Advance(14000); /* past the first change's 15000 ms */
    Advance(1000);
    ASSERT_TRUE(m_pLog->WaitFor(pszCycle));
    Sync();
    EXPECT_EQ(1u, m_pLog->Count(pszCycle));
    /* Then every 60000 ms. */
    Advance(59999);
    Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return m_pLog->Count(pszCycle) == 2; }, kSpnpMs));
    Sync();
    Advance(60000);
    ASSERT_TRUE(WaitUntil([&] { return m_pLog->Count(pszCycle) == 3; }, kSpnpMs));
    /* The last stop removes the timer. */
    ASSERT_EQ(0u, Put({Entry(1, SpnpMac(9), "10.79.0.21", 0), Entry(3, SpnpMac(3), "10.79.0.13", 2)}));
    EXPECT_TRUE(Watched().empty());
    EXPECT_EQ(0u, gpstSpnpRarpList->u32TimerId);
}

/* ---- On a real link ---- */

class SpnpRarpNetns : public SpnpRarp {
protected:
    void SetUp() override
    {
        SpnpRarp::SetUp();
        if (!NetNsLab::Usable() || access("/usr/bin/tcpdump", X_OK) != 0)
            GTEST_SKIP() << "needs root, iproute2 and tcpdump";
        m_pLab = std::make_unique<NetNsLab>(m_pRoot->Dir());
        m_strRec = m_pLab->AddNs("r");
        m_strCam = m_pLab->AddNs("c");
        ASSERT_FALSE(m_strRec.empty() || m_strCam.empty());
        ASSERT_TRUE(m_pLab->Link(m_strRec, "srp0", "10.79.0.1/24", m_strCam, "src0", "10.79.0.2/24"));
        /* This thread, and the module threads it starts, live in the
         * recorder's namespace. */
        m_s32HostNs = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int s32Ns = open(("/run/netns/" + m_strRec).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(m_s32HostNs, 0);
        ASSERT_GE(s32Ns, 0);
        ASSERT_EQ(0, setns(s32Ns, CLONE_NEWNET));
        close(s32Ns);
        m_bInNs = true;
        SYS_BoardSet("switch_ports", "0");
        CFG_NIC_NAME_S stName{};
        snprintf(stName.szName, sizeof(stName.szName), "srp0");
        ASSERT_EQ(0u, Cfg_SetLen(CFG_NIC_NAME_CMD, &stName, sizeof(stName)));
    }
    void TearDown() override
    {
        m_clock.Stop();
        m_pLab.reset();
        SpnpRarp::TearDown();
        if (m_bInNs) {
            EXPECT_EQ(0, setns(m_s32HostNs, CLONE_NEWNET));
        }
        if (m_s32HostNs >= 0)
            close(m_s32HostNs);
    }
    /* The recorder listens for answers for 200 ms of platform time; the
     * camera's server is a real process that a loaded machine may keep
     * waiting longer than the 40 ms of real time the clock runner makes of
     * that. The clock holds for up to two real seconds once the recorder's
     * RARP socket (seen in its namespace, the clock thread's) opens. The
     * clock only moves after a look, so it sees every such socket: those it
     * saw closed are cycles whose listening is over. */
    void StartClockForRarp()
    {
        m_clock.Start([this, mapSeen = std::map<std::string, std::chrono::steady_clock::time_point>()]() mutable {
            std::ifstream is("/proc/thread-self/net/packet");
            std::string strLine;
            std::getline(is, strLine); /* the column names */
            const auto tNow = std::chrono::steady_clock::now();
            bool bHold = false;
            std::set<std::string> setOpen;
            while (std::getline(is, strLine)) {
                std::istringstream ss(strLine);
                std::string strSk, strRef, strType, strProto, strIface, strR, strRmem, strUser, strInode;
                ss >> strSk >> strRef >> strType >> strProto >> strIface >> strR >> strRmem >> strUser >> strInode;
                if (strProto != "8035")
                    continue;
                setOpen.insert(strInode);
                const auto it = mapSeen.try_emplace(strInode, tNow).first;
                bHold = bHold || tNow - it->second < std::chrono::seconds(2);
            }
            m_u32Listened += static_cast<uint32_t>(
                std::erase_if(mapSeen, [&](const auto &stSeen) { return setOpen.count(stSeen.first) == 0; }));
            return bHold;
        });
    }
    std::unique_ptr<NetNsLab> m_pLab;
    std::string m_strRec, m_strCam;
    int m_s32HostNs = -1;
    bool m_bInNs = false;
    std::atomic<uint32_t> m_u32Listened{0}; /* RARP listenings seen over */
};

TEST_F(SpnpRarpNetns, CapturedRequestEqualsTheFrameTable)
{
    const std::string strPcap = m_pRoot->Dir() + "/rarp.pcap";
    m_pLab->Spawn(m_strCam, {"/usr/bin/tcpdump", "-i", "src0", "-U", "-n", "-w", strPcap, "ether", "proto", "0x8035"});
    std::string strCap;
    ASSERT_TRUE(WaitUntil([&] { return SYS_ReadFile(strPcap, &strCap) == 0 && strCap.size() >= 24; },
                          kTestProcessWaitMs))
        << "tcpdump did not start";
    StartSpnp(false);
    ASSERT_EQ(0u, Put({Entry(1, kCamMac, "10.79.0.2", 1)}));
    m_clock.Start();
    constexpr size_t kPcapHead = 24, kRecHead = 16;
    ASSERT_TRUE(WaitUntil([&] { return SYS_ReadFile(strPcap, &strCap) == 0 && strCap.size() >= kPcapHead + kRecHead + 60; },
                          kTestProcessWaitMs));
    m_clock.Stop();
    uint32_t u32CapLen = 0;
    memcpy(&u32CapLen, strCap.data() + kPcapHead + 8, 4);
    ASSERT_EQ(60u, u32CapLen);
    uint8_t au8IfMac[6] = {};
    {
        const int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq stReq{};
        snprintf(stReq.ifr_name, sizeof(stReq.ifr_name), "srp0");
        ASSERT_EQ(0, ioctl(s32Fd, SIOCGIFHWADDR, &stReq));
        memcpy(au8IfMac, stReq.ifr_hwaddr.sa_data, 6);
        close(s32Fd);
    }
    const uint8_t au8Ip[4] = {10, 79, 0, 1};
    const auto *pu8 = reinterpret_cast<const uint8_t *>(strCap.data()) + kPcapHead + kRecHead;
    EXPECT_EQ(ExpectedRequest(au8IfMac, au8Ip, kCamMac.data()), std::vector<uint8_t>(pu8, pu8 + 60));
}

/* A camera's RARP server answers; the learned address is probed (10137)
 * and, confirmed by MAC and network state, written into the channel
 * (10138 to rm). Rows: what the server answers and what the probe finds. */
struct LearnCase {
    const char *pszName;
    const char *pszAnswer;  /* the address the camera's server answers */
    int s32Opcode;          /* of its answer */
    bool bProbeMacMatches;  /* the probe finds the camera's MAC there */
    uint32_t u32Connected;  /* bNetConnected of the probe record */
    bool bProbed;           /* a 10137 is sent */
    const char *pszStored;  /* channel 1's address at the end */
};

class SpnpRarpLearn : public SpnpRarpNetns, public ::testing::WithParamInterface<LearnCase> {};

TEST_P(SpnpRarpLearn, LearnedAddressReachesTheChannel)
{
    const LearnCase &c = GetParam();
    StoreCams({SpnpCam(1, "10.79.0.2", 0)});
    const std::string strReady = m_pRoot->Dir() + "/rarp.ready";
    m_pLab->Spawn(m_strCam, {"python3", TestSourceDir() + "/tests/spnp/rarp_answer.py", "src0",
                             "02:11:22:33:44:55", c.pszAnswer, strReady, std::to_string(c.s32Opcode)});
    ASSERT_TRUE(WaitUntil([&] { return access(strReady.c_str(), F_OK) == 0; }, kTestProcessWaitMs)) << "no RARP server";
    StartSpnp(false);
    ASSERT_EQ(0u, Put({Entry(1, kCamMac, "10.79.0.2", 1)}));
    auto fnStored = [&] {
        char sz[64] = {};
        const CFG_IPC_INFO_S st = Stored(1);
        BP_inet_ntop(&st.stAddr, sz, sizeof(sz));
        return std::string(sz);
    };
    StartClockForRarp();
    if (!c.bProbed) {
        /* The first cycle (15 s, then 200 ms of answers) passes without a
         * probe: once its listening is over, the clock stops and a sync
         * lets the rest of its round end (a clock stopped at a guess of
         * platform time could stop a cycle that a loaded machine had yet to
         * begin, in the middle of its listening). */
        ASSERT_TRUE(WaitUntil([&] { return m_u32Listened.load() >= 1; }, kTestProcessWaitMs));
        m_clock.Stop();
        Sync();
        EXPECT_EQ(0u, m_pLog->Count("Get device ip addr failed")) << "the link was used";
        EXPECT_EQ(0u, m_pCtrl->CountCmd(VMP_MSG_PROBE_BY_SPECIFY_IP_INNER));
        EXPECT_EQ(0u, gpstSpnpRarpList->lstNodes.front().SendProbe);
        EXPECT_EQ("10.79.0.2", fnStored());
        return;
    }
    ASSERT_TRUE(m_pCtrl->WaitCmd(VMP_MSG_PROBE_BY_SPECIFY_IP_INNER, 1, kTestProcessWaitMs));
    VmpFrame stProbe;
    stProbe.vecIes = RmParseIes(m_pCtrl->Body(m_pCtrl->IndexOfCmd(VMP_MSG_PROBE_BY_SPECIFY_IP_INNER)));
    const auto vecProbe = RmIesAs<VMP_PROBE_ADDR_S>(stProbe, 5024);
    ASSERT_EQ(1u, vecProbe.size());
    EXPECT_EQ(SpnpIp(c.pszAnswer), SPNP_Ipv4(vecProbe[0].stAddr));
    EXPECT_EQ(2u, vecProbe[0].u32Timeout);
    OAG_PROBED_IPC_S stIpc = SpnpProbed(c.pszAnswer, c.bProbeMacMatches ? kCamMac : SpnpMac(0x77), 0);
    stIpc.bNetConnected = c.u32Connected;
    m_clock.Stop();
    Sync(); /* the collection timer is set */
    Advance(2000);
    AnswerProbe(0, {stIpc});
    Sync();
    EXPECT_TRUE(WaitUntil([&] { return fnStored() == c.pszStored; }, kSpnpMs)) << fnStored();
    EXPECT_EQ(std::string(c.pszStored) == c.pszAnswer ? 0u : 1u, gpstSpnpRarpList->lstNodes.front().SendProbe);
}

/* The camera runs the system's rarpd with its own ethers table (seen
 * through a mount namespace): it has moved to .50 and answers from there. */
TEST_F(SpnpRarpNetns, CamerasRarpdAnswerMovesTheChannel)
{
    if (access("/usr/sbin/rarpd", X_OK) != 0)
        GTEST_SKIP() << "needs rarpd";
    StoreCams({SpnpCam(1, "10.79.0.2", 0)});
    ASSERT_EQ(0, m_pLab->Exec(m_strCam, {"/usr/sbin/ip", "link", "set", "src0", "address", "02:11:22:33:44:55"}));
    ASSERT_EQ(0, m_pLab->Exec(m_strCam, {"/usr/sbin/ip", "addr", "del", "10.79.0.2/24", "dev", "src0"}));
    ASSERT_EQ(0, m_pLab->Exec(m_strCam, {"/usr/sbin/ip", "addr", "add", "10.79.0.50/24", "dev", "src0"}));
    const std::string strEtc = m_pRoot->Dir() + "/camera-etc";
    ASSERT_EQ(0, mkdir(strEtc.c_str(), 0755));
    std::ofstream(strEtc + "/ethers") << "02:11:22:33:44:55 10.79.0.50\n";
    TestProcess &stRarpd =
        m_pLab->Spawn(m_strCam, {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                 "mount -t overlay overlay -o lowerdir=" + strEtc +
                                     ":/etc /etc && exec /usr/sbin/rarpd -d -e src0"});
    /* the request must find rarpd listening: its packet socket is the
     * camera namespace's only one */
    ASSERT_TRUE(stRarpd.WaitFor(
        [&] {
            std::string strPackets;
            return m_pLab->Exec(m_strCam, {"/bin/cat", "/proc/net/packet"}, &strPackets) == 0 &&
                   std::count(strPackets.begin(), strPackets.end(), '\n') >= 2;
        },
        kTestProcessWaitMs))
        << stRarpd.Stderr();
    StartSpnp(false);
    ASSERT_EQ(0u, Put({Entry(1, kCamMac, "10.79.0.2", 1)}));
    StartClockForRarp();
    ASSERT_TRUE(m_pCtrl->WaitCmd(VMP_MSG_PROBE_BY_SPECIFY_IP_INNER, 1, kTestProcessWaitMs)) << "no answer from rarpd";
    m_clock.Stop();
    VmpFrame stProbe;
    stProbe.vecIes = RmParseIes(m_pCtrl->Body(m_pCtrl->IndexOfCmd(VMP_MSG_PROBE_BY_SPECIFY_IP_INNER)));
    const auto vecProbe = RmIesAs<VMP_PROBE_ADDR_S>(stProbe, 5024);
    ASSERT_EQ(1u, vecProbe.size());
    EXPECT_EQ(SpnpIp("10.79.0.50"), SPNP_Ipv4(vecProbe[0].stAddr));
    Sync();
    Advance(2000);
    OAG_PROBED_IPC_S stIpc = SpnpProbed("10.79.0.50", kCamMac, 0);
    stIpc.bNetConnected = 1;
    AnswerProbe(0, {stIpc});
    Sync();
    EXPECT_TRUE(WaitUntil([&] { return Dotted(Stored(1).stAddr) == "10.79.0.50"; }, kSpnpMs));
}

const LearnCase kLearnCases[] = {
    {"ConfirmedMoves", "10.79.0.50", 4, true, 1, true, "10.79.0.50"},
    {"OtherMacAtTheAddress", "10.79.0.50", 4, false, 1, true, "10.79.0.2"},
    {"NotConnected", "10.79.0.50", 4, true, 0, true, "10.79.0.2"},
    {"StoredAddressProbesNothing", "10.79.0.2", 4, true, 1, false, "10.79.0.2"},
    {"RequestOpcodeIsNoAnswer", "10.79.0.50", 3, true, 1, false, "10.79.0.2"},
};

INSTANTIATE_TEST_SUITE_P(Table, SpnpRarpLearn, ::testing::ValuesIn(kLearnCases),
                         [](const auto &stInfo) { return std::string(stInfo.param.pszName); });

} // namespace
