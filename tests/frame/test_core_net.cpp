/*
 * Network helpers. Text and address conversions are table tests; NIC
 * look-ups read a temporary root's board profile and configuration store;
 * everything that touches interfaces or sends ARP runs inside a pair of
 * network namespaces made by the test (veth between them), never on the
 * host's interfaces.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_path.h"
#include "platform/sys/sys_run.h"
#include "src/frame/core_net.h"
#include "src/net/net_cfg.h"
#include "tests/support/test_root.h"

namespace {

/* ---- Text and address conversions ---- */

TEST(CoreVerifyIP, AcceptRefuseTable)
{
    struct CASE_S {
        const char *pszIp;
        uint32_t u32Want;
    };
    const CASE_S astCases[] = {
        {"192.168.1.64", 1},
        {"10.0.0.1", 1},
        {"1.2.3.4", 1},
        {"0.0.0.1", 1},
        {"223.255.255.254", 1},
        {"240.0.0.1", 1},       /* reserved range, but not all-ones */
        {"255.255.255.254", 1},
        {"001.002.003.004", 1}, /* three digits per group are allowed */
        {"255.255.255.255", 0},
        {"0.0.0.0", 0},
        {"224.0.0.1", 0},
        {"239.255.255.250", 0},
        {"127.0.0.1", 0},
        {"127.255.0.9", 0},
        {"1.2.3", 0},           /* two dots */
        {"1.2.3.4.5", 0},       /* four dots */
        {"1.2.3.0004", 0},      /* four digits */
        {"1.2.3.256", 0},
        {"1..3.4", 0},
        {".1.2.3", 0},
        {"1.2.3.", 0},
        {"1.2.3.4 ", 0},
        {"1.2.3.-4", 0},
        {"a.b.c.d", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszIp == nullptr ? "(null)" : stCase.pszIp);
        EXPECT_EQ(stCase.u32Want, CORE_VerifyIP(stCase.pszIp));
    }
}

// Characters that are not hex digits are skipped wherever they stand, and case does not matter.
// What decides is the digit count: exactly twelve give a MAC, eleven or thirteen give 112.
TEST(CoreMac, TextToMac)
{
    const uint8_t au8Want[6] = {0x00, 0x1a, 0x2B, 0xc3, 0xD4, 0xe5};
    struct CASE_S {
        const char *pszText;
        uint32_t u32Want;
    };
    const CASE_S astCases[] = {
        {"00:1a:2B:c3:D4:e5", 0},
        {"00-1A-2B-C3-D4-E5", 0},
        {"001a2bc3d4e5", 0},
        {"00 1a.2b/c3_d4 e5", 0},
        {"00:1a:2b:c3:d4:e", 112},   /* eleven digits */
        {"00:1a:2b:c3:d4:e5:f", 112}, /* thirteen */
        {"", 112},
        {"zz:zz", 112},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszText);
        // Preset to 9 so that a refused text can be seen to leave the caller's buffer alone.
        uint8_t au8Mac[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(stCase.u32Want, CORE_TransCharToMac(stCase.pszText, au8Mac));
        if (stCase.u32Want == 0) {
            EXPECT_EQ(0, memcmp(au8Want, au8Mac, 6));
        } else {
            EXPECT_EQ(9, au8Mac[0]) << "left untouched";
        }
    }
    /* Only the first 32 characters count: the twelfth digit lies beyond. */
    std::string strLate = std::string(21, '-') + "001a2bc3d4e5";
    uint8_t au8Mac[6];
    // With 21 dashes in front, the twelve digits take up characters 22 to 33. The last one falls
    // outside the 32 that are read, which leaves eleven digits and therefore 112.
    EXPECT_EQ(112u, CORE_TransCharToMac(strLate.c_str(), au8Mac));
    // Null arguments have a code of their own, 102, apart from the 112 for unusable text.
    EXPECT_EQ(102u, CORE_TransCharToMac(nullptr, au8Mac));
    EXPECT_EQ(102u, CORE_TransCharToMac("001a2bc3d4e5", nullptr));
}

TEST(CoreMac, MacToTextValidityAndColons)
{
    const uint8_t au8Mac[6] = {0x00, 0x1a, 0x2b, 0xC3, 0xd4, 0x05};
    char szText[13];
    // Filled with 'x' so that the string compare also proves the terminator: twelve digits and the
    // NUL use up all 13 bytes.
    memset(szText, 'x', sizeof(szText));
    EXPECT_EQ(0u, CORE_TransMacToChar(au8Mac, szText));
    EXPECT_STREQ("001a2bc3d405", szText);
    // A null MAC is not reported as an error here, unlike in the opposite conversion.
    EXPECT_EQ(0u, CORE_TransMacToChar(nullptr, szText));

    const uint8_t au8Zero[6] = {};
    const uint8_t au8Last[6] = {0, 0, 0, 0, 0, 1};
    // One byte other than zero, even the last, is enough to make a MAC valid; null counts as not
    // valid.
    EXPECT_EQ(0u, CORE_IsMacValid(au8Zero));
    EXPECT_EQ(1u, CORE_IsMacValid(au8Last));
    EXPECT_EQ(0u, CORE_IsMacValid(nullptr));

    char szOut[32];
    EXPECT_EQ(0u, CORE_DelMacColon("00:1a:2b:c3:d4:05", szOut));
    EXPECT_STREQ("001a2bc3d405", szOut);
    std::string strLong(40, 'a');
    // The call takes no buffer size. Forty characters are cut to 31 plus the NUL, which just fits
    // the 32 bytes of szOut, so a smaller buffer must not be passed.
    EXPECT_EQ(0u, CORE_DelMacColon(strLong.c_str(), szOut));
    EXPECT_EQ(31u, strlen(szOut));
    EXPECT_EQ(102u, CORE_DelMacColon(nullptr, szOut));
}

TEST(CoreSockAddr, ConvertToBpAddr)
{
    BP_ADDR_S stAddr;
    struct sockaddr_in stIn{};
    stIn.sin_family = AF_INET;
    inet_pton(AF_INET, "192.168.1.9", &stIn.sin_addr);
    ASSERT_EQ(0u, CORE_ConvertSockAddrToBPAddr(reinterpret_cast<sockaddr *>(&stIn), &stAddr));
    // 2 and 10 in this test are the Linux values of AF_INET and AF_INET6.
    EXPECT_EQ(2u, stAddr.u16Family);
    EXPECT_EQ(0, memcmp(&stIn.sin_addr, stAddr.au8Addr, 4));

    struct {
        const char *pszIp6;
        uint16_t u16Family;
        const char *pszWant;
    } const astCases[] = {
        {"::ffff:10.1.2.3", 2, "10.1.2.3"},
        {"fd00::1", 10, "fd00::1"},
        {"::1", 10, "::1"},
        {"::10.1.2.3", 10, "::10.1.2.3"}, /* IPv4-compatible, not mapped */
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszIp6);
        struct sockaddr_in6 stIn6{};
        stIn6.sin6_family = AF_INET6;
        inet_pton(AF_INET6, stCase.pszIp6, &stIn6.sin6_addr);
        ASSERT_EQ(0u, CORE_ConvertSockAddrToBPAddr(reinterpret_cast<sockaddr *>(&stIn6), &stAddr));
        EXPECT_EQ(stCase.u16Family, stAddr.u16Family);
        char szText[64];
        ASSERT_EQ(0u, BP_inet_ntop(&stAddr, szText, sizeof(szText)));
        EXPECT_STREQ(stCase.pszWant, szText);
    }
    struct sockaddr_storage stOther{};
    stOther.ss_family = AF_UNIX;
    // A family that is neither IPv4 nor IPv6 answers 102, while null pointers answer 101.
    EXPECT_EQ(102u, CORE_ConvertSockAddrToBPAddr(reinterpret_cast<sockaddr *>(&stOther), &stAddr));
    EXPECT_EQ(101u, CORE_ConvertSockAddrToBPAddr(nullptr, &stAddr));
    EXPECT_EQ(101u, CORE_ConvertSockAddrToBPAddr(reinterpret_cast<sockaddr *>(&stIn), nullptr));
}

/* ---- NIC look-ups through the store and the driver ---- */

/* A temporary root with a board profile and an open store holding the
 * network records. */
class NetCfg {
public:
    // The temporary root is built in the initialiser list, so it is in place before the
    // descriptors are registered and the store is opened. The checks are EXPECT because ASSERT
    // cannot be used in a constructor.
    explicit NetCfg(const std::vector<std::string> &vecBoard) : m_stRoot(vecBoard)
    {
        uint32_t u32Num = 0;
        const CFG_DESC_S *pstDescs = NET_CfgDescs(&u32Num);
        EXPECT_EQ(0u, Cfg_RegDescs(pstDescs, u32Num));
        EXPECT_EQ(0u, Cfg_Init(CFG_INIT_NORMAL));
    }
    // The store is closed in the destructor body, before the root member under it is destroyed.
    ~NetCfg() { Cfg_DeInit(); }
    // The default NIC counts from 1, whereas SetName takes an index from 0. In PrimaryNicAddress
    // default NIC 2 therefore means the name stored at index 1. A failing ASSERT in these setters
    // leaves only the setter, not the test that called it.
    void SetMode(uint8_t u8Mode, uint8_t u8DefaultNic)
    {
        NET_NETWORK_EX_S stEx{u8Mode, u8DefaultNic, 0, 0};
        ASSERT_EQ(0u, Cfg_Set(CFG_NETWORK_EX_CMD, &stEx));
    }
    void SetName(uint8_t u8Idx, const char *pszName)
    {
        CFG_NIC_NAME_S stName{};
        stName.u8NicIdx = u8Idx;
        /* A full-length name keeps no NUL (the field is zero-filled). */
        memcpy(stName.szName, pszName, strnlen(pszName, sizeof(stName.szName)));
        ASSERT_EQ(0u, Cfg_Set(CFG_NIC_NAME_CMD, &stName));
    }
    void SetPppoe(bool bOn)
    {
        CFG_PPPOE_S stPppoe{};
        stPppoe.bEnable = bOn ? 1 : 0;
        ASSERT_EQ(0u, Cfg_Set(CFG_PPPOE_CMD, &stPppoe));
    }
    const TestRoot &Root() const { return m_stRoot; }

private:
    TestRoot m_stRoot;
};

// The last MAC byte repeats the NIC index, and the bond ends in b0, so a look-up's result shows
// which entry it came from.
const std::vector<std::string> kThreeNics = {
    "nics=3",
    "bonds=1",
    "nic0.ip=192.168.1.10",
    "nic0.mac=00:11:22:33:44:00",
    "nic1.ip=10.0.0.10",
    "nic1.mac=00:11:22:33:44:01",
    "nic2.ip=172.16.0.10",
    "nic2.mac=00:11:22:33:44:02",
    "bond0.ip=192.168.5.5",
    "bond0.mac=00:11:22:33:44:b0",
};

TEST(CoreNicCfg, WorkModeKindAndCount)
{
    NetCfg stCfg(kThreeNics);
    uint8_t u8Mode = 0;
    ASSERT_EQ(0u, CORE_GetNetWorkMode(&u8Mode));
    EXPECT_EQ(NET_WORK_MODE_SINGLE, u8Mode) << "factory default";
    stCfg.SetMode(NET_WORK_MODE_FAULT_TOLERANT, 1);
    ASSERT_EQ(0u, CORE_GetNetWorkMode(&u8Mode));
    EXPECT_EQ(NET_WORK_MODE_FAULT_TOLERANT, u8Mode);
    EXPECT_EQ(102u, CORE_GetNetWorkMode(nullptr));

    struct {
        uint32_t u32Mode;
        uint32_t u32Kind;
        uint32_t u32Count;
    } const astCases[] = {
        {1, 0, 3}, {2, 1, 1}, {4, 1, 1}, {3, 77, 3}, {0, 77, 3},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.u32Mode);
        // Preset to 77 so that modes 0 and 3 can be seen to leave the output alone; they still
        // count all three NICs. Modes 2 and 4 give kind 1 and count as a single NIC.
        uint32_t u32Kind = 77;
        CORE_GetNicWorkMode(stCase.u32Mode, &u32Kind);
        EXPECT_EQ(stCase.u32Kind, u32Kind);
        EXPECT_EQ(stCase.u32Count, CORE_GetDevNicNum(stCase.u32Mode));
    }
    // There is no result to check; the call only has to return with a null output.
    CORE_GetNicWorkMode(1, nullptr);
}

TEST(CoreNicCfg, NamesByResourceCodeAndIndex)
{
    NetCfg stCfg(kThreeNics);
    stCfg.SetName(0, "eth0");
    stCfg.SetName(2, "eth2");
    VMP_RES_CODE_S stRes{16, 0, 3, 0, 12, 0, 0, 3};
    char szName[CORE_NIC_NAME_LEN] = {};
    ASSERT_EQ(0u, CORE_PackEthName(&stRes, szName));
    EXPECT_STREQ("eth2", szName);
    // This field counts from 1 while the name records count from 0: the value 2 asks for index 1,
    // which was given no name.
    stRes.u8MappingChlIndex = 2;
    EXPECT_EQ(CFG_E_NOREC, CORE_PackEthName(&stRes, szName)) << "no name for NIC index 1";
    EXPECT_EQ(111u, CORE_PackEthName(nullptr, szName));
    EXPECT_EQ(111u, CORE_PackEthName(&stRes, nullptr));

    strcpy(szName, "keep");
    CORE_GetEtnNameByNicNum(0, 1, szName);
    EXPECT_STREQ("keep", szName) << "unchanged on failure";
    // The first argument plays no part in the result here: 12345 still finds the name stored at
    // index 0.
    CORE_GetEtnNameByNicNum(12345, 0, szName);
    EXPECT_STREQ("eth0", szName);
    CORE_GetEtnNameByNicNum(0, 0, nullptr);
}

TEST(CoreNicCfg, DriverAddressAndMacLookups)
{
    NetCfg stCfg(kThreeNics);
    char szIp[16];
    // NIC number 2 reads the profile's nic1 entry, as numbers count from 1 and entries from 0.
    // That is also why number 0 is refused with 102 below.
    ASSERT_EQ(0u, CORE_GetIPByNicNum(2, sizeof(szIp), szIp));
    EXPECT_STREQ("10.0.0.10", szIp);
    ASSERT_EQ(0u, CORE_GetIPByNicNum(9, sizeof(szIp), szIp)) << "a failed driver call still answers 0";
    EXPECT_STREQ("0.0.0.0", szIp);
    EXPECT_EQ(102u, CORE_GetIPByNicNum(0, sizeof(szIp), szIp));
    EXPECT_EQ(102u, CORE_GetIPByNicNum(1, sizeof(szIp), nullptr));

    uint8_t au8Mac[6];
    ASSERT_EQ(0u, CORE_GetMacByIP("172.16.0.10", sizeof(au8Mac), au8Mac));
    const uint8_t au8Nic2[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x02};
    EXPECT_EQ(0, memcmp(au8Nic2, au8Mac, 6));
    // A well-formed address that no NIC holds gives 112. A buffer length of 5, too short for a
    // MAC, and text that is no address give 102.
    EXPECT_EQ(112u, CORE_GetMacByIP("172.16.0.11", sizeof(au8Mac), au8Mac));
    EXPECT_EQ(102u, CORE_GetMacByIP("172.16.0.10", 5, au8Mac));
    EXPECT_EQ(102u, CORE_GetMacByIP("not an address", sizeof(au8Mac), au8Mac));

    uint32_t u32Nic = 0;
    ASSERT_EQ(0u, CORE_GetNicIdByMac(au8Nic2, 6, &u32Nic));
    EXPECT_EQ(3u, u32Nic) << "NIC numbers count from 1";
    const uint8_t au8None[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x99};
    EXPECT_EQ(112u, CORE_GetNicIdByMac(au8None, 6, &u32Nic));
    EXPECT_EQ(102u, CORE_GetNicIdByMac(au8Nic2, 5, &u32Nic));
    EXPECT_EQ(102u, CORE_GetNicIdByMac(nullptr, 6, &u32Nic));

    /* Bond work mode: the bond's address and MAC. */
    stCfg.SetMode(NET_WORK_MODE_LOAD_BALANCE, 1);
    // The same NIC number 1 that would mean nic0 in single mode now yields the bond's address.
    ASSERT_EQ(0u, CORE_GetIPByNicNum(1, sizeof(szIp), szIp));
    EXPECT_STREQ("192.168.5.5", szIp);
    ASSERT_EQ(0u, CORE_GetMacByIP("192.168.5.5", sizeof(au8Mac), au8Mac));
    EXPECT_EQ(0xb0, au8Mac[5]);
    EXPECT_EQ(112u, CORE_GetMacByIP("172.16.0.10", sizeof(au8Mac), au8Mac)) << "NICs do not count in bond mode";
}

TEST(CoreNicCfg, PppoeStatusFile)
{
    NetCfg stCfg({});
    struct {
        const char *pszContent; /* nullptr: no file */
        uint32_t u32Want;
        int32_t s32Status;
        const char *pszAddr;
    } const astCases[] = {
        {"P 0 100.64.1.2 255.255.255.255 100.64.0.1\n", 0, 0, "100.64.1.2"},
        {"P 3 0.0.0.0 0.0.0.0 0.0.0.0\nP 0 1.1.1.1 2.2.2.2 3.3.3.3\n", 0, 3, "0.0.0.0"},
        {"", 100, 0, nullptr},
        {"X 0 1.1.1.1 2.2.2.2 3.3.3.3\n", 100, 0, nullptr},
        {"P 0 1.1.1.1\n", 100, 0, nullptr},
        {"P 0 1.1.1.1 2.2.2.2 333333333333333333333.3.3.3\n", 100, 0, nullptr}, /* no address fits */
        {nullptr, 100, 0, nullptr},
    };
    // Only the first line of the file counts: the second case has status 3 there and 0 in the line
    // below, and 3 is expected. A wrong first letter, missing fields or an address too long for
    // its buffer give 100, the same as no file at all.
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszContent == nullptr ? "(none)" : stCase.pszContent);
        std::string strPath = stCfg.Root().Path(CORE_PPPOE_STATUS_FILE);
        // Removes what the previous case wrote, so that the last case really finds no file.
        unlink(strPath.c_str());
        if (stCase.pszContent != nullptr)
            stCfg.Root().WriteFile(CORE_PPPOE_STATUS_FILE, stCase.pszContent);
        int32_t s32Status = -1;
        char szAddr[CORE_IPV4_TEXT_LEN], szMask[CORE_IPV4_TEXT_LEN], szGw[CORE_IPV4_TEXT_LEN];
        ASSERT_EQ(stCase.u32Want, CORE_GetPPPoEResult(&s32Status, szAddr, szMask, szGw));
        if (stCase.u32Want == 0) {
            EXPECT_EQ(stCase.s32Status, s32Status);
            EXPECT_STREQ(stCase.pszAddr, szAddr);
        }
    }
    int32_t s32Status;
    char sz[CORE_IPV4_TEXT_LEN];
    EXPECT_EQ(101u, CORE_GetPPPoEResult(&s32Status, sz, sz, nullptr));
}

/* ---- Inside network namespaces ---- */

/* Host tools for setting the namespaces up; the root prefix is "/" then. */
bool RunIp(const std::vector<std::string> &vecArgs)
{
    // The arguments go to the tool as a list, not as one command line. True needs both a run that
    // worked within 20 s and exit status 0.
    std::vector<std::string> vecArgv = {"ip"};
    vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
    SYS_RUN_OPT_S stOpt;
    stOpt.bCaptureOutput = true;
    stOpt.u32TimeoutMs = 20000;
    int32_t s32Status = -1;
    return SYS_RunWait(vecArgv, &s32Status, &stOpt) == 0 && s32Status == 0;
}

/* Where "ip netns add" leaves its namespaces (the host's runtime directory,
 * not the recorder's root). */
const char *const kNetnsDir = "/run/netns/";

/* Runs fn on a thread that has joined the namespace. */
void InNs(const std::string &strNs, const std::function<void()> &fn)
{
    // setns() moves only the calling thread, so a thread of its own keeps the test itself in the
    // host's namespace. If joining fails, the ASSERT leaves the lambda and fn is not run, so
    // results that fn sets keep their old values. The join below makes it fine for fn to capture
    // locals by reference.
    std::thread t([&] {
        int s32Fd = open((kNetnsDir + strNs).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(s32Fd, 0) << strNs;
        ASSERT_EQ(0, setns(s32Fd, CLONE_NEWNET)) << strerror(errno);
        close(s32Fd);
        fn();
    });
    t.join();
}

/* The MAC of an interface of the calling thread's namespace. */
std::vector<uint8_t> IfMac(const char *pszIf)
{
    // The socket only serves as a handle for the ioctl, and it belongs to the namespace of the
    // thread that opens it, so callers go through InNs. A failed request gives an empty vector,
    // which SetUp detects by the size.
    int s32Fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq stReq{};
    strncpy(stReq.ifr_name, pszIf, IFNAMSIZ - 1);
    int s32Ret = ioctl(s32Fd, SIOCGIFHWADDR, &stReq);
    close(s32Fd);
    if (s32Ret != 0)
        return {};
    return std::vector<uint8_t>(stReq.ifr_hwaddr.sa_data, stReq.ifr_hwaddr.sa_data + 6);
}

// This and Ip4 both leave the address in network byte order, so their results can be compared
// directly and handed to the CORE_ calls.
uint32_t AddrU32(const BP_ADDR_S &stAddr)
{
    uint32_t u32 = 0;
    memcpy(&u32, stAddr.au8Addr, 4);
    return u32;
}

uint32_t Ip4(const char *psz)
{
    uint32_t u32 = 0;
    inet_pton(AF_INET, psz, &u32);
    return u32;
}

/* Two namespaces joined by a veth pair: "nva0" 10.77.0.1/24 (and
 * fd00:77::1/64) in A, "nvb0" 10.77.0.2/24 in B. */
class NetnsPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root";
        ASSERT_EQ("/", SYS_GetRoot());
        // The process id in the names keeps test processes that run at the same time from
        // colliding.
        std::string strTag = "nvrt" + std::to_string(getpid());
        m_strNsA = strTag + "a";
        m_strNsB = strTag + "b";
        if (!RunIp({"netns", "add", m_strNsA}))
            GTEST_SKIP() << "network namespaces are not available";
        // Each flag is set as soon as its namespace exists. GoogleTest calls TearDown even when
        // SetUp ends early, and the flags tell it what there is to delete.
        m_bNsA = true;
        ASSERT_TRUE(RunIp({"netns", "add", m_strNsB}));
        m_bNsB = true;
        ASSERT_TRUE(RunIp({"-n", m_strNsA, "link", "add", "nva0", "type", "veth", "peer", "name", "nvb0", "netns",
                           m_strNsB}));
        ASSERT_TRUE(RunIp({"-n", m_strNsA, "addr", "add", "10.77.0.1/24", "dev", "nva0"}));
        // "nodad" skips duplicate address detection, so the IPv6 address is usable at once instead
        // of staying tentative for a while.
        ASSERT_TRUE(RunIp({"-n", m_strNsA, "addr", "add", "fd00:77::1/64", "dev", "nva0", "nodad"}));
        ASSERT_TRUE(RunIp({"-n", m_strNsB, "addr", "add", "10.77.0.2/24", "dev", "nvb0"}));
        // Both ends have to be up, because a veth link has no carrier while its peer is down.
        ASSERT_TRUE(RunIp({"-n", m_strNsA, "link", "set", "nva0", "up"}));
        ASSERT_TRUE(RunIp({"-n", m_strNsB, "link", "set", "nvb0", "up"}));
        InNs(m_strNsA, [&] { m_vecMacA = IfMac("nva0"); });
        InNs(m_strNsB, [&] { m_vecMacB = IfMac("nvb0"); });
        ASSERT_EQ(6u, m_vecMacA.size());
        ASSERT_EQ(6u, m_vecMacB.size());
    }
    void TearDown() override
    {
        // The store and its temporary root go first, as the "ip" calls below need the host's root
        // again. Deleting a namespace also removes the veth end inside it, and with that the pair.
        m_optCfg.reset();
        if (m_bNsA)
            RunIp({"netns", "del", m_strNsA});
        if (m_bNsB)
            RunIp({"netns", "del", m_strNsB});
    }
    /* Board and store for the look-ups of CORE_ArpExplore (made after the
     * namespaces, which need the host root). */
    NetCfg &Cfg(const std::vector<std::string> &vecBoard)
    {
        // emplace() destroys an earlier NetCfg before it builds the new one, so a reference from a
        // previous call is dead afterwards.
        m_optCfg.emplace(vecBoard);
        return *m_optCfg;
    }

    std::string m_strNsA;
    std::string m_strNsB;
    bool m_bNsA = false;
    bool m_bNsB = false;
    std::vector<uint8_t> m_vecMacA;
    std::vector<uint8_t> m_vecMacB;
    std::optional<NetCfg> m_optCfg;
};

TEST_F(NetnsPair, ArpPeerHoldingTheAddressAnswers50700)
{
    uint32_t u32Ret = 0;
    uint8_t au8Mac[6] = {};
    const uint8_t au8Expect[6] = {};
    InNs(m_strNsA, [&] {
        // Arguments in order: the address asked for, the own address, the interface, the time-out
        // in ms, the MAC that is allowed to answer, and where to put the MAC that did. The 3000 ms
        // are only an upper limit, since a foreign answer ends the wait.
        u32Ret = CORE_ArpPing(Ip4("10.77.0.2"), Ip4("10.77.0.1"), "nva0", 3000, au8Expect, au8Mac);
    });
    EXPECT_EQ(50700u, u32Ret);
    EXPECT_EQ(m_vecMacB, std::vector<uint8_t>(au8Mac, au8Mac + 6));

    /* The peer's own MAC is the expected one: no conflict. */
    InNs(m_strNsA, [&] {
        // An answer from the expected MAC is ignored and the call waits out its time, so a short
        // time-out keeps the test quick.
        u32Ret = CORE_ArpPing(Ip4("10.77.0.2"), Ip4("10.77.0.1"), "nva0", 200, m_vecMacB.data(), au8Mac);
    });
    EXPECT_EQ(0u, u32Ret);
}

TEST_F(NetnsPair, ArpSilenceGivesZeroAfterTheTimeOut)
{
    // Starts at 99 so that the 0 expected below can only come from the call itself.
    uint32_t u32Ret = 99;
    auto tpStart = std::chrono::steady_clock::now();
    InNs(m_strNsA, [&] {
        u32Ret = CORE_ArpPing(Ip4("10.77.0.9"), Ip4("10.77.0.1"), "nva0", 150, nullptr, nullptr);
    });
    auto llMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tpStart)
                    .count();
    EXPECT_EQ(0u, u32Ret);
    // Only the lower bound is checked: the measured time also covers starting the thread and
    // joining the namespace, and a busy machine can stretch it.
    EXPECT_GE(llMs, 150);
    /* Time-out 0: sent, then done at once. */
    InNs(m_strNsA, [&] { u32Ret = CORE_ArpPing(Ip4("10.77.0.2"), Ip4("10.77.0.1"), "nva0", 0, nullptr, nullptr); });
    EXPECT_EQ(0u, u32Ret);
}

TEST_F(NetnsPair, ArpFailures)
{
    uint32_t u32Ret = 0;
    // An unknown interface, a null name and one of 29 characters, where Linux allows 15, all end
    // in the same 50001.
    InNs(m_strNsA, [&] {
        EXPECT_EQ(50001u, CORE_ArpPing(Ip4("10.77.0.2"), Ip4("10.77.0.1"), "nosuch0", 50, nullptr, nullptr));
        EXPECT_EQ(50001u, CORE_ArpPing(Ip4("10.77.0.2"), Ip4("10.77.0.1"), nullptr, 50, nullptr, nullptr));
        u32Ret = CORE_ArpPing(Ip4("10.77.0.2"), Ip4("10.77.0.1"), "a-name-far-too-long-for-linux", 50, nullptr,
                              nullptr);
    });
    EXPECT_EQ(50001u, u32Ret);
}

/* A peer on B's raw packet socket: reads the request and answers with
 * crafted frames. */
class RawPeer {
public:
    RawPeer(const std::string &strNs, std::vector<std::vector<uint8_t>> vecReplies)
        : m_vecReplies(std::move(vecReplies)), m_thr([this, strNs] { InNs(strNs, [this] { Run(); }); })
    {
        // Waits until the socket is bound, so that a request sent right after construction is not
        // missed. The limit of 10 s keeps a failed setup in the thread from hanging the test.
        auto tpEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_bReady && std::chrono::steady_clock::now() < tpEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Run() works on this object's members, so the thread must have ended before they go;
    // destroying a joinable std::thread would also end the process.
    ~RawPeer()
    {
        if (m_thr.joinable())
            m_thr.join();
    }
    // Joins first, so the request is read only when the thread can no longer write it. If no
    // request came, this lasts until the poll in Run() gives up, and the result is empty.
    std::vector<uint8_t> Request()
    {
        if (m_thr.joinable())
            m_thr.join();
        return m_vecRequest;
    }

private:
    void Run()
    {
        // A raw packet socket delivers whole frames with the Ethernet header, and the protocol
        // value limits it to ARP.
        int s32Fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ARP));
        ASSERT_GE(s32Fd, 0);
        struct sockaddr_ll stLink{};
        stLink.sll_family = AF_PACKET;
        stLink.sll_protocol = htons(ETH_P_ARP);
        stLink.sll_ifindex = static_cast<int>(if_nametoindex("nvb0"));
        ASSERT_EQ(0, bind(s32Fd, reinterpret_cast<sockaddr *>(&stLink), sizeof(stLink)));
        m_bReady = true;
        struct pollfd stPoll = {.fd = s32Fd, .events = POLLIN, .revents = 0};
        while (poll(&stPoll, 1, 10000) > 0) {
            uint8_t au8Buf[1600];
            // 14 bytes of Ethernet header and 28 of ARP make the 42 required below. The operation
            // sits 6 bytes into the ARP part, hence bytes 20 and 21.
            ssize_t sl = recv(s32Fd, au8Buf, sizeof(au8Buf), 0);
            /* The request: ARP operation 1 from A. */
            if (sl >= 42 && au8Buf[20] == 0 && au8Buf[21] == 1) {
                m_vecRequest.assign(au8Buf, au8Buf + sl);
                break;
            }
        }
        // Sent in the order given, which the tests rely on. The link-layer destination is taken
        // from the frame's first six bytes.
        for (const auto &vecFrame : m_vecReplies) {
            stLink.sll_halen = 6;
            memcpy(stLink.sll_addr, vecFrame.data(), 6);
            EXPECT_EQ(static_cast<ssize_t>(vecFrame.size()),
                      sendto(s32Fd, vecFrame.data(), vecFrame.size(), 0, reinterpret_cast<sockaddr *>(&stLink),
                             sizeof(stLink)));
        }
        close(s32Fd);
    }
    std::vector<std::vector<uint8_t>> m_vecReplies;
    std::vector<uint8_t> m_vecRequest;
    // Atomic because the thread sets it while the constructor polls it.
    std::atomic<bool> m_bReady{false};
    // Declared last because members are initialised in this order: the thread starts at once and
    // uses the members above.
    std::thread m_thr;
};

/* An ARP reply frame of 42 bytes (no padding). */
std::vector<uint8_t> ArpReply(const std::vector<uint8_t> &vecDstMac, const uint8_t *pu8SrcMac, const char *pszSndIp,
                              const char *pszTgtIp)
{
    std::vector<uint8_t> vec(42, 0);
    memcpy(&vec[0], vecDstMac.data(), 6);
    memcpy(&vec[6], pu8SrcMac, 6);
    // Ethernet type 0x0806 for ARP, hardware type 1 for Ethernet, protocol 0x0800 for IPv4.
    vec[12] = 0x08, vec[13] = 0x06, vec[14] = 0, vec[15] = 1, vec[16] = 0x08, vec[17] = 0;
    // Address lengths 6 and 4, then operation 2, a reply. Next come the sender's MAC at 22 and
    // address at 28, then the target's at 32 and 38.
    vec[18] = 6, vec[19] = 4, vec[20] = 0, vec[21] = 2;
    memcpy(&vec[22], pu8SrcMac, 6);
    uint32_t u32 = Ip4(pszSndIp);
    memcpy(&vec[28], &u32, 4);
    memcpy(&vec[32], vecDstMac.data(), 6);
    u32 = Ip4(pszTgtIp);
    memcpy(&vec[38], &u32, 4);
    return vec;
}

TEST_F(NetnsPair, ArpRequestFrameOnThePeersRawSocket)
{
    /* 10.77.0.50 is held by nobody: only the raw peer answers. */
    const uint8_t au8Expected[6] = {0x02, 0, 0, 0, 0, 0xee};
    const uint8_t au8Other[6] = {0x02, 0, 0, 0, 0, 0x51};
    RawPeer stPeer(m_strNsB, {ArpReply(m_vecMacA, au8Other, "10.77.0.51", "10.77.0.1"),
                              ArpReply(m_vecMacA, au8Expected, "10.77.0.50", "10.77.0.1")});
    uint32_t u32Ret = 99;
    uint8_t au8Out[6] = {};
    InNs(m_strNsA, [&] {
        u32Ret = CORE_ArpPing(Ip4("10.77.0.50"), Ip4("10.77.0.1"), "nva0", 400, au8Expected, au8Out);
    });
    EXPECT_EQ(0u, u32Ret) << "replies for another address and from the expected MAC are ignored";

    std::vector<uint8_t> vecReq = stPeer.Request();
    // The 42 bytes of header and ARP are padded to 60, the least an Ethernet frame carries before
    // its checksum.
    ASSERT_EQ(60u, vecReq.size());
    // Starting from zeros also checks what is not set below: the target MAC at bytes 32 to 37,
    // still unknown in a request, and the padding from byte 42 on.
    std::vector<uint8_t> vecWant(60, 0);
    // The request goes to the broadcast address, as the holder is not known yet.
    memset(&vecWant[0], 0xFF, 6);
    memcpy(&vecWant[6], m_vecMacA.data(), 6);
    vecWant[12] = 0x08, vecWant[13] = 0x06;
    vecWant[14] = 0x00, vecWant[15] = 0x01;
    vecWant[16] = 0x08, vecWant[17] = 0x00;
    vecWant[18] = 6, vecWant[19] = 4;
    vecWant[20] = 0, vecWant[21] = 1;
    memcpy(&vecWant[22], m_vecMacA.data(), 6);
    uint32_t u32 = Ip4("10.77.0.1");
    memcpy(&vecWant[28], &u32, 4);
    u32 = Ip4("10.77.0.50");
    memcpy(&vecWant[38], &u32, 4);
    EXPECT_EQ(vecWant, vecReq);
}

TEST_F(NetnsPair, ArpForeignReplyAfterIgnoredOnes)
{
    const uint8_t au8Expected[6] = {0x02, 0, 0, 0, 0, 0xee};
    const uint8_t au8Other[6] = {0x02, 0, 0, 0, 0, 0x51};
    const uint8_t au8Thief[6] = {0x02, 0, 0, 0, 0, 0x77};
    RawPeer stPeer(m_strNsB, {ArpReply(m_vecMacA, au8Other, "10.77.0.51", "10.77.0.1"),
                              ArpReply(m_vecMacA, au8Expected, "10.77.0.50", "10.77.0.1"),
                              ArpReply(m_vecMacA, au8Thief, "10.77.0.50", "10.77.0.1")});
    uint32_t u32Ret = 99;
    uint8_t au8Out[6] = {};
    InNs(m_strNsA, [&] {
        u32Ret = CORE_ArpPing(Ip4("10.77.0.50"), Ip4("10.77.0.1"), "nva0", 5000, au8Expected, au8Out);
    });
    EXPECT_EQ(50700u, u32Ret);
    EXPECT_EQ(0, memcmp(au8Thief, au8Out, 6));
}

TEST_F(NetnsPair, ArpExploreFindsTheNicTowardsTheCamera)
{
    // Only nic1 carries the address that A uses towards 10.77.0.2. Its number is 2, and its
    // interface name is the record at index 1.
    NetCfg &stCfg = Cfg({"nics=2", "nic0.ip=192.168.9.9", "nic1.ip=10.77.0.1"});
    stCfg.SetName(1, "nva0");
    BP_ADDR_S stCam{};
    ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "10.77.0.2", &stCam));
    const uint8_t au8NoMac[6] = {};

    // 0 leaves the choice of the NIC to the call, which writes the number it found back here. The
    // next call then passes that 2 in as given.
    uint32_t u32Nic = 0;
    uint32_t u32Ret = 0;
    InNs(m_strNsA, [&] { u32Ret = CORE_ArpExplore(&stCam, au8NoMac, &u32Nic); });
    EXPECT_EQ(50700u, u32Ret);
    EXPECT_EQ(2u, u32Nic) << "NIC number of the local address towards the camera";

    /* Given NIC number; the camera's own MAC expected: no conflict. */
    InNs(m_strNsA, [&] { u32Ret = CORE_ArpExplore(&stCam, m_vecMacB.data(), &u32Nic); });
    EXPECT_EQ(0u, u32Ret);

    /* No NIC of the board holds the local address. */
    u32Nic = 0;
    SYS_BoardSet("nic1.ip", "10.77.0.99");
    InNs(m_strNsA, [&] { u32Ret = CORE_ArpExplore(&stCam, au8NoMac, &u32Nic); });
    EXPECT_EQ(112u, u32Ret);
    EXPECT_EQ(0u, u32Nic);

    /* No route to the camera at all. */
    BP_ADDR_S stFar{};
    // A has routes only for its own subnets, so no local address can be found for 192.0.2.1. The
    // result is the same 112 as for an unmatched NIC.
    ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.0.2.1", &stFar));
    InNs(m_strNsA, [&] { u32Ret = CORE_ArpExplore(&stFar, au8NoMac, &u32Nic); });
    EXPECT_EQ(112u, u32Ret);

    EXPECT_EQ(101u, CORE_ArpExplore(nullptr, au8NoMac, &u32Nic));
    EXPECT_EQ(101u, CORE_ArpExplore(&stCam, au8NoMac, nullptr));
}

TEST_F(NetnsPair, InterfaceAddressLookups)
{
    InNs(m_strNsA, [&] {
        BP_ADDR_S stAddr{};
        // The family is filled in before the call here, whereas CORE_GetPrimaryNicIp sets it by
        // itself in the test further down.
        stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
        ASSERT_EQ(0u, CORE_GetNicIp("nva0", &stAddr));
        EXPECT_EQ(Ip4("10.77.0.1"), AddrU32(stAddr));
        EXPECT_EQ(100u, CORE_GetNicIp("nosuch0", &stAddr));
        EXPECT_EQ(0u, AddrU32(stAddr)) << "cleared first";
        EXPECT_EQ(101u, CORE_GetNicIp(nullptr, &stAddr));

        char szName[CORE_IF_NAME_LEN];
        // Relies on the failed look-up above having cleared the address.
        EXPECT_EQ(108u, CORE_GetNICNameCompatibleIPv6(&stAddr, szName)) << "address 0 is nobody's";
        ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "10.77.0.1", &stAddr));
        ASSERT_EQ(0u, CORE_GetNICNameCompatibleIPv6(&stAddr, szName));
        EXPECT_STREQ("nva0", szName);
        ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV6, "fd00:77::1", &stAddr));
        ASSERT_EQ(0u, CORE_GetNICNameCompatibleIPv6(&stAddr, szName));
        EXPECT_STREQ("nva0", szName);
        ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "10.77.0.2", &stAddr));
        EXPECT_EQ(108u, CORE_GetNICNameCompatibleIPv6(&stAddr, szName)) << "the peer's address is not ours";

        // This look-up takes the bare IPv4 value in network byte order and answers 112 when no
        // interface has it, where the one above answers 108.
        ASSERT_EQ(0u, CORE_GetInterfaceName(Ip4("10.77.0.1"), szName));
        EXPECT_STREQ("nva0", szName);
        EXPECT_EQ(112u, CORE_GetInterfaceName(Ip4("10.77.0.2"), szName));
        EXPECT_EQ(102u, CORE_GetInterfaceName(Ip4("10.77.0.1"), nullptr));

        char szLocal[64];
        // Gives the local address that would be used to reach the peer, not the peer's own. An
        // incomplete address gives the same 112 as a missing route.
        ASSERT_EQ(0u, CORE_GetLocalSockAddr("10.77.0.2", szLocal));
        EXPECT_STREQ("10.77.0.1", szLocal);
        EXPECT_EQ(112u, CORE_GetLocalSockAddr("192.0.2.1", szLocal)) << "no route";
        EXPECT_EQ(112u, CORE_GetLocalSockAddr("10.77.0", szLocal));
    });
    /* An interface that is down. */
    ASSERT_TRUE(RunIp({"-n", m_strNsA, "link", "set", "nva0", "down"}));
    // Linux keeps an interface's IPv4 address when the link goes down, so the 100 comes from the
    // state of the link, not from a missing address.
    InNs(m_strNsA, [&] {
        BP_ADDR_S stAddr{};
        stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
        EXPECT_EQ(100u, CORE_GetNicIp("nva0", &stAddr));
    });
}

TEST_F(NetnsPair, PrimaryNicAddress)
{
    NetCfg &stCfg = Cfg({"nics=2"});
    stCfg.SetName(0, "eth9");
    stCfg.SetName(1, "nva0");
    // Default NIC 2 selects the name at index 1, "nva0". The look-up goes by interface name, so
    // the board profile needs no addresses.
    stCfg.SetMode(NET_WORK_MODE_SINGLE, 2);
    InNs(m_strNsA, [&] {
        BP_ADDR_S stAddr{};
        ASSERT_EQ(0u, CORE_GetPrimaryNicIp(&stAddr));
        EXPECT_EQ(2u, stAddr.u16Family);
        EXPECT_EQ(Ip4("10.77.0.1"), AddrU32(stAddr));
    });
    /* PPPoE on but no "ppp0": falls back to the primary NIC. */
    stCfg.SetPppoe(true);
    // The namespace has no "ppp0", so the same address as before is expected although PPPoE is
    // enabled.
    InNs(m_strNsA, [&] {
        BP_ADDR_S stAddr{};
        ASSERT_EQ(0u, CORE_GetPrimaryNicIp(&stAddr));
        EXPECT_EQ(Ip4("10.77.0.1"), AddrU32(stAddr));
    });
    // Default NIC 1 selects "eth9" at index 0. With no such interface in the namespace the look-up
    // fails, and it does not try the other NIC.
    stCfg.SetMode(NET_WORK_MODE_SINGLE, 1);
    InNs(m_strNsA, [&] {
        BP_ADDR_S stAddr{};
        EXPECT_EQ(100u, CORE_GetPrimaryNicIp(&stAddr)) << "eth9 does not exist here";
        EXPECT_EQ(101u, CORE_GetPrimaryNicIp(nullptr));
    });
}

} // namespace
