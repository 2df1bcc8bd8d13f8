/*
 * Answers questions about the device's network links, such as which NIC holds an address or MAC,
 * which local address reaches a peer, and whether another host already uses an IPv4 address. Facts
 * come from two sides: the configuration store and driver, addressed by a zero-based index and a
 * NIC or bond kind, and the Linux kernel, addressed by interface name. The work mode is read from
 * the store on each call that needs it and selects the kind and the number of entries to search.
 * CORE_ArpExplore joins both sides, going from NIC index to interface name to an ARP exchange in
 * CORE_ArpPing. No state is kept between calls, and the remaining functions convert or check
 * address text.
 */
#include "src/frame/core_net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_path.h"
#include "src/frame/core_mod.h"

namespace {

/* A socket closed when it goes out of scope. */
class Fd {
public:
    // Takes ownership of the descriptor, so callers must not close it themselves. A failed
    // socket() may be passed in directly, since Ok() then reports false and the destructor skips
    // the close.
    explicit Fd(int s32Fd) : m_s32Fd(s32Fd) {}
    ~Fd()
    {
        if (m_s32Fd >= 0)
            close(m_s32Fd);
    }
    // A copy would make two objects close the same number, and the second close could hit a
    // descriptor that was opened in between.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int Get() const { return m_s32Fd; }
    bool Ok() const { return m_s32Fd >= 0; }

private:
    int m_s32Fd;
};

/* Copies at most ulSize - 1 characters and terminates. */
void NetCopyText(char *pszDst, size_t ulSize, const char *pszSrc, size_t ulSrcMax)
{
    // The source may lack a terminator within ulSrcMax, so strnlen bounds the read. ulSize must be
    // at least 1, because ulSize - 1 would wrap for 0. With ulSize 4, the text "eth10" becomes
    // "eth".
    size_t ulLen = strnlen(pszSrc, ulSrcMax);
    ulLen = std::min(ulLen, ulSize - 1);
    memcpy(pszDst, pszSrc, ulLen);
    pszDst[ulLen] = '\0';
}

// Treats every mode other than single as a bond and logs nothing, unlike CORE_GetNicWorkMode,
// which refuses unknown modes.
uint32_t KindOfMode(uint32_t u32Mode)
{
    return u32Mode == NET_WORK_MODE_SINGLE ? DRV_ETH_KIND_NIC : DRV_ETH_KIND_BOND;
}

/* IPv4 address (network order, 4 bytes) of NIC index u8Idx as the driver
 * reports it. The driver's code. */
uint32_t DrvNicIp(uint8_t u8Idx, uint32_t u32Kind, uint8_t *pu8Addr)
{
    DRV_ETH_IP_S stIp{};
    stIp.u8NicIdx = u8Idx;
    stIp.u32Kind = u32Kind;
    uint32_t u32Ret = DRV_PerpCtl(DRV_ETH_GET_IP_ADDRESS, &stIp, sizeof(stIp));
    // The bytes are copied whatever the driver returned, so callers must look at the result before
    // they rely on the address. CORE_GetIPByNicNum clears it again on failure.
    memcpy(pu8Addr, stIp.au8Addr, 4);
    return u32Ret;
}

// MAC of NIC index u8Idx as the driver reports it. Unlike DrvNicIp, it leaves the output untouched
// when the driver fails.
uint32_t DrvNicMac(uint8_t u8Idx, uint32_t u32Kind, uint8_t *pu8Mac)
{
    DRV_ETH_MAC_S stMac{};
    stMac.u8NicIdx = u8Idx;
    stMac.u32Kind = u32Kind;
    uint32_t u32Ret = DRV_PerpCtl(DRV_ETH_GET_MAC_ADDRESS, &stMac, sizeof(stMac));
    if (u32Ret == BP_OK)
        memcpy(pu8Mac, stMac.au8Mac, CORE_MAC_LEN);
    return u32Ret;
}

// The structure goes to the store with the index filled in and comes back with the name. pszName
// must hold CORE_NIC_NAME_LEN bytes and is written only on success. The index is cut to 8 bits, so
// callers keep it within 0 to 255.
uint32_t NicName(uint32_t u32Idx, char *pszName)
{
    CFG_NIC_NAME_S stName{};
    stName.u8NicIdx = static_cast<uint8_t>(u32Idx);
    uint32_t u32Ret = Cfg_GetLen(CFG_NIC_NAME_CMD, &stName, sizeof(stName));
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to Nic %u name ", u32Idx);
        return u32Ret;
    }
    NetCopyText(pszName, CORE_NIC_NAME_LEN, stName.szName, sizeof(stName.szName));
    return BP_OK;
}

// Clears the structure before the read, so no field is left uninitialised if the store fails.
uint32_t ReadNetworkEx(NET_NETWORK_EX_S *pstEx)
{
    *pstEx = NET_NETWORK_EX_S{};
    return Cfg_GetLen(CFG_NETWORK_EX_CMD, pstEx, sizeof(*pstEx));
}

// Value 0 to 15 of a hex digit in either case, or -1 for any other character, which lets
// CORE_TransCharToMac tell separators from digits.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* ARP frame as it travels on Ethernet; the request is padded to 60 bytes. */
constexpr size_t kArpFrameLen = 60;
// 14 bytes of Ethernet header plus 28 bytes of ARP for IPv4. With the 18 bytes of au8Pad this
// gives the 60 of kArpFrameLen.
constexpr size_t kArpMinLen = 42; /* a reply without padding */
// Laid over the raw bytes of a frame, so order and sizes must match the wire; the numbers on the
// right are byte offsets. The 16-bit fields hold network order. The IPv4 addresses are byte arrays
// because offsets 28 and 38 are not aligned for a 32-bit integer.
struct __attribute__((packed)) ARP_FRAME_S {
    uint8_t au8Dst[6];     /*  0 */
    uint8_t au8Src[6];     /*  6 */
    uint16_t u16EthType;   /* 12 0x0806, network order */
    uint16_t u16HwType;    /* 14 1 */
    uint16_t u16ProtoType; /* 16 0x0800 */
    uint8_t u8HwLen;       /* 18 6 */
    uint8_t u8ProtoLen;    /* 19 4 */
    uint16_t u16Op;        /* 20 1 request, 2 reply */
    uint8_t au8SndMac[6];  /* 22 */
    uint8_t au8SndIp[4];   /* 28 */
    uint8_t au8TgtMac[6];  /* 32 */
    uint8_t au8TgtIp[4];   /* 38 */
    uint8_t au8Pad[18];    /* 42 */
};
// Stops the build if a change to the fields shifts the frame away from its wire size.
static_assert(sizeof(ARP_FRAME_S) == kArpFrameLen);

/* Real milliseconds to wait for u64LeftMs of platform time: scaled time
 * runs faster; virtual time moves only when advanced, so look again soon. */
int PollSliceMs(uint64_t u64LeftMs)
{
    uint64_t u64Real = u64LeftMs;
    if (SYS_ClockGetMode() == SYS_CLOCK_VIRTUAL) {
        u64Real = std::min<uint64_t>(u64LeftMs, 10);
    } else {
        // A scale of 0 is raised to 1 to keep the division valid. The division rounds up so that a
        // short rest does not become 0: 50 ms left at scale 4 gives (50 + 3) / 4 = 13 real
        // milliseconds.
        uint64_t u64Scale = std::max<uint32_t>(SYS_ClockGetScale(), 1);
        u64Real = (u64LeftMs + u64Scale - 1) / u64Scale;
    }
    // The lower bound of 1 keeps the caller from spinning on a zero wait. The upper bound of 1000
    // makes a long wait return to the caller's loop, which then looks at the clock again.
    return static_cast<int>(std::clamp<uint64_t>(u64Real, 1, 1000));
}

} // namespace

// Reads the mode from the extended network configuration each time, so a changed setting takes
// effect on the next call. *pu8Mode is written only on success.
uint32_t CORE_GetNetWorkMode(uint8_t *pu8Mode)
{
    if (pu8Mode == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalied param");
        return BP_E_PARAM;
    }
    NET_NETWORK_EX_S stEx;
    uint32_t u32Ret = ReadNetworkEx(&stEx);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Get extend network cfg failed");
        return u32Ret;
    }
    *pu8Mode = stEx.u8WorkMode;
    return BP_OK;
}

// Maps a work mode to the kind the driver expects. An unknown mode is logged and leaves *pu32Kind
// as it was; since nothing is returned, a caller that must notice this has to preset the value.
void CORE_GetNicWorkMode(uint32_t u32Mode, uint32_t *pu32Kind)
{
    if (pu32Kind == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_PARAM, "Parameters of illegal.");
        return;
    }
    switch (u32Mode) {
    case NET_WORK_MODE_SINGLE:
        *pu32Kind = DRV_ETH_KIND_NIC;
        break;
    case NET_WORK_MODE_LOAD_BALANCE:
    case NET_WORK_MODE_FAULT_TOLERANT:
        *pu32Kind = DRV_ETH_KIND_BOND;
        break;
    default:
        CORE_LOG(BP_LOG_ERROR, BP_E_PARAM, "get invalid network workmode %u.", u32Mode);
        break;
    }
}

// Number of entries to search for a work mode: physical NICs in single mode, bonds in the two
// bonding modes. An unknown mode is logged and falls back to the NIC count.
uint32_t CORE_GetDevNicNum(uint32_t u32Mode)
{
    switch (u32Mode) {
    case NET_WORK_MODE_SINGLE:
        return DEV_GET_NIC_NUM();
    case NET_WORK_MODE_LOAD_BALANCE:
    case NET_WORK_MODE_FAULT_TOLERANT:
        return DEV_GET_DEV_BOND_NUM();
    default:
        CORE_LOG(BP_LOG_ERROR, BP_E_PARAM, "get invalid network workmode %u.", u32Mode);
        return DEV_GET_NIC_NUM();
    }
}

// Name of the NIC a resource code refers to. u8MappingChlIndex counts from 1 while the store
// counts from 0, so 1 asks for index 0.
uint32_t CORE_PackEthName(const VMP_RES_CODE_S *pstRes, char *pszName)
{
    if (pstRes == nullptr || pszName == nullptr)
        return CORE_E_NAME_ARG;
    /* Index 0 minus 1 wraps to 255, which names no NIC: the store says so. */
    return NicName(static_cast<uint8_t>(pstRes->u8MappingChlIndex - 1), pszName);
}

// Takes a zero-based index, unlike CORE_PackEthName, whose index starts at 1.
void CORE_GetEtnNameByNicNum(uint32_t u32Unused, uint32_t u32NicIdx, char *pszName)
{
    (void)u32Unused;
    if (pszName == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_PARAM, "Parameters of illegal.");
        return;
    }
    // The name is fetched into a local buffer first, so a failed lookup leaves the caller's text
    // alone. On success all CORE_NIC_NAME_LEN bytes are copied, and pszName must have room for
    // them.
    char szName[CORE_NIC_NAME_LEN];
    if (NicName(u32NicIdx, szName) == BP_OK)
        memcpy(pszName, szName, sizeof(szName));
}

// Address text of a NIC numbered from 1; 0 is refused because it would wrap when turned into an
// index. A driver failure is logged but not returned: the address is zeroed and formatted like a
// normal one, so callers see BP_OK with an all-zero address.
uint32_t CORE_GetIPByNicNum(uint32_t u32NicNum, uint32_t u32Size, char *pszIp)
{
    if (u32NicNum == 0 || pszIp == nullptr || u32Size == 0)
        return BP_E_PARAM;
    uint8_t u8Mode = 0;
    uint32_t u32Ret = CORE_GetNetWorkMode(&u8Mode);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to get net work mode.");
        return u32Ret;
    }
    BP_ADDR_S stAddr{};
    stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    u32Ret = DrvNicIp(static_cast<uint8_t>(u32NicNum - 1), KindOfMode(u8Mode), stAddr.au8Addr);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to get ip info.");
        memset(stAddr.au8Addr, 0, sizeof(stAddr.au8Addr));
    }
    // Leaves an empty string when the text cannot be produced, for instance when u32Size is too
    // small, so the caller never reads an unset buffer.
    if (BP_inet_ntop(&stAddr, pszIp, u32Size) != BP_OK)
        pszIp[0] = '\0';
    return BP_OK;
}

// Finds the NIC or bond that holds pszIp by asking the driver for the address of one index after
// another, then returns the MAC of the first match. u32Size is the room at pu8Mac and must be at
// least CORE_MAC_LEN.
uint32_t CORE_GetMacByIP(const char *pszIp, uint32_t u32Size, uint8_t *pu8Mac)
{
    BP_ADDR_S stWant{};
    if (pszIp == nullptr || pu8Mac == nullptr || u32Size < CORE_MAC_LEN ||
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszIp, &stWant) != BP_OK)
        return BP_E_PARAM;
    uint8_t u8Mode = 0;
    uint32_t u32Ret = CORE_GetNetWorkMode(&u8Mode);
    if (u32Ret != BP_OK)
        return u32Ret;
    uint32_t u32Kind = KindOfMode(u8Mode);
    uint32_t u32Num = CORE_GetDevNicNum(u8Mode);
    // The bound at UINT8_MAX matters because the driver index has 8 bits: index 256 would be cut
    // to 0 and the first NIC searched again. An index whose address cannot be read is skipped and
    // does not end the search.
    for (uint32_t u32Ind = 0; u32Ind < u32Num && u32Ind <= UINT8_MAX; u32Ind++) {
        uint8_t au8Addr[4];
        if (DrvNicIp(static_cast<uint8_t>(u32Ind), u32Kind, au8Addr) != BP_OK ||
            memcmp(au8Addr, stWant.au8Addr, 4) != 0)
            continue;
        return DrvNicMac(static_cast<uint8_t>(u32Ind), u32Kind, pu8Mac);
    }
    CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to find Nic,u8Ind is %u.", u32Num);
    return BP_E_GENERAL;
}

// The reverse lookup: the first NIC or bond whose driver MAC equals pu8Mac. The id counts from 1,
// so a match at index 0 gives 1, the numbering CORE_GetIPByNicNum takes. Without a match
// *pu32NicId is not written.
uint32_t CORE_GetNicIdByMac(const uint8_t *pu8Mac, uint32_t u32Size, uint32_t *pu32NicId)
{
    if (pu8Mac == nullptr || pu32NicId == nullptr || u32Size < CORE_MAC_LEN) {
        CORE_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalied param");
        return BP_E_PARAM;
    }
    uint8_t u8Mode = 0;
    uint32_t u32Ret = CORE_GetNetWorkMode(&u8Mode);
    if (u32Ret != BP_OK)
        return u32Ret;
    uint32_t u32Kind = KindOfMode(u8Mode);
    uint32_t u32Num = CORE_GetDevNicNum(u8Mode);
    for (uint32_t u32Ind = 0; u32Ind < u32Num && u32Ind <= UINT8_MAX; u32Ind++) {
        uint8_t au8Mac[CORE_MAC_LEN];
        if (DrvNicMac(static_cast<uint8_t>(u32Ind), u32Kind, au8Mac) == BP_OK &&
            memcmp(au8Mac, pu8Mac, CORE_MAC_LEN) == 0) {
            *pu32NicId = u32Ind + 1;
            return BP_OK;
        }
    }
    return BP_E_GENERAL;
}

// Address of an interface by its kernel name. The caller sets pstAddr->u16Family beforehand, since
// it selects the socket type and decides whether an answer is accepted.
uint32_t CORE_GetNicIp(const char *pszIfName, BP_ADDR_S *pstAddr)
{
    if (pszIfName == nullptr || pstAddr == nullptr)
        return BP_E_NULL;
    // Cleared before the checks that follow, so a later failure leaves zeros and not an address
    // from an earlier call.
    memset(pstAddr->au8Addr, 0, sizeof(pstAddr->au8Addr));
    Fd stSock(socket(pstAddr->u16Family == BP_ADDR_FAMILY_IPV6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!stSock.Ok()) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to create socket.err is %d", errno);
        return BP_E_FAILED;
    }
    struct ifreq stReq{};
    NetCopyText(stReq.ifr_name, sizeof(stReq.ifr_name), pszIfName, IFNAMSIZ);
    if (ioctl(stSock.Get(), SIOCGIFFLAGS, &stReq) != 0) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to call ioctl.type is %d", static_cast<int>(SIOCGIFFLAGS));
        return BP_E_FAILED;
    }
    // The flags must be tested before the next ioctl: ifr_flags and ifr_addr share a union in
    // struct ifreq, so fetching the address overwrites them. ifr_name lies outside the union and
    // stays valid for both requests.
    if ((stReq.ifr_flags & IFF_UP) == 0) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "NIC %s down.", stReq.ifr_name);
        return BP_E_FAILED;
    }
    if (ioctl(stSock.Get(), SIOCGIFADDR, &stReq) != 0) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to call ioctl.type is %d", static_cast<int>(SIOCGIFADDR));
        return BP_E_FAILED;
    }
    // The bytes are filled only when IPv4 was asked for and the kernel answered with IPv4.
    if (stReq.ifr_addr.sa_family == AF_INET && pstAddr->u16Family == BP_ADDR_FAMILY_IPV4) {
        struct sockaddr_in stIn;
        memcpy(&stIn, &stReq.ifr_addr, sizeof(stIn));
        memcpy(pstAddr->au8Addr, &stIn.sin_addr, 4);
    }
    return BP_OK;
}

// The device's main IPv4 address. An enabled PPPoE link comes first; if ppp0 has no address yet,
// the failure is logged and the default NIC is used. Both configurations must be readable,
// otherwise the call fails before it asks the kernel.
uint32_t CORE_GetPrimaryNicIp(BP_ADDR_S *pstAddr)
{
    if (pstAddr == nullptr)
        return BP_E_NULL;
    NET_NETWORK_EX_S stEx;
    uint32_t u32Ret = ReadNetworkEx(&stEx);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to get extend nic info.err is %d", static_cast<int>(u32Ret));
        return u32Ret;
    }
    CFG_PPPOE_S stPppoe{};
    u32Ret = Cfg_GetLen(CFG_PPPOE_CMD, &stPppoe, sizeof(stPppoe));
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to get pppoe cfg.err is %d", static_cast<int>(u32Ret));
        return u32Ret;
    }
    pstAddr->u16Family = BP_ADDR_FAMILY_IPV4;
    if (stPppoe.bEnable == 1) {
        if (CORE_GetNicIp("ppp0", pstAddr) == BP_OK)
            return BP_OK;
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "PPPOE failed to get ip");
    }
    char szName[CORE_NIC_NAME_LEN];
    // u8DefaultNic counts from 1, so 2 selects index 1. The cast wraps 0 to 255, as in
    // CORE_PackEthName.
    u32Ret = NicName(static_cast<uint8_t>(stEx.u8DefaultNic - 1), szName);
    if (u32Ret != BP_OK)
        return u32Ret;
    u32Ret = CORE_GetNicIp(szName, pstAddr);
    if (u32Ret != BP_OK)
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to get NIC Ip.err is %d", static_cast<int>(u32Ret));
    return u32Ret;
}

uint32_t CORE_GetPPPoEResult(int32_t *ps32Status, char *pszAddr, char *pszMask, char *pszGateway)
{
    if (ps32Status == nullptr || pszAddr == nullptr || pszMask == nullptr || pszGateway == nullptr)
        return BP_E_NULL;
    std::string strPath = SYS_Path(CORE_PPPOE_STATUS_FILE);
    FILE *pFile = strPath.empty() ? nullptr : fopen(strPath.c_str(), "re");
    if (pFile == nullptr) {
        /* No status file: PPPoE is not in use (always so on a PC). */
        const int s32Err = errno;
        CORE_LOG(s32Err == ENOENT ? BP_LOG_DETAIL : BP_LOG_ERROR, BP_E_FAILED, "Open pppoe file %s failed, strerror is %s",
                 CORE_PPPOE_STATUS_FILE, strerror(s32Err));
        return BP_E_FAILED;
    }
    char szLine[257] = {};
    bool bRead = fgets(szLine, sizeof(szLine), pFile) != nullptr;
    fclose(pFile);
    if (!bRead || szLine[0] == '\0') {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Get pppoe result failed, pppoe result string is %s", szLine);
        return BP_E_FAILED;
    }
    if (szLine[0] != 'P') {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Get pppoe result failed, pppoe result file flag wrong, %c", szLine[0]);
        return BP_E_FAILED;
    }
    /* Each text is bounded by its output: a longer field is no address. */
    int32_t s32Status = 0;
    // One byte larger than the output, which leaves room to see that a field is too long. %16s
    // cuts longer input at 16 characters, and the length check then rejects it where a silent cut
    // would pass as an address.
    char aszText[3][CORE_IPV4_TEXT_LEN + 1] = {};
    if (sscanf(szLine, "P %d %16s %16s %16s", &s32Status, aszText[0], aszText[1], aszText[2]) != 4 ||
        strlen(aszText[0]) >= CORE_IPV4_TEXT_LEN || strlen(aszText[1]) >= CORE_IPV4_TEXT_LEN ||
        strlen(aszText[2]) >= CORE_IPV4_TEXT_LEN) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Get pppoe result failed, pppoe result string is %s", szLine);
        return BP_E_FAILED;
    }
    *ps32Status = s32Status;
    memcpy(pszAddr, aszText[0], CORE_IPV4_TEXT_LEN);
    memcpy(pszMask, aszText[1], CORE_IPV4_TEXT_LEN);
    memcpy(pszGateway, aszText[2], CORE_IPV4_TEXT_LEN);
    return BP_OK;
}

// Name of the interface that is up and holds the given IPv4 or IPv6 address; pszName needs
// CORE_IF_NAME_LEN bytes. BP_E_NOTFOUND means the list was read but had no match, while
// BP_E_FAILED means it could not be read.
uint32_t CORE_GetNICNameCompatibleIPv6(const BP_ADDR_S *pstAddr, char *pszName)
{
    if (pstAddr == nullptr || pszName == nullptr)
        return BP_E_NULL;
    struct ifaddrs *pstList = nullptr;
    if (getifaddrs(&pstList) != 0) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "getifaddrs err %s", strerror(errno));
        return BP_E_FAILED;
    }
    uint32_t u32Ret = BP_E_NOTFOUND;
    for (struct ifaddrs *p = pstList; p != nullptr; p = p->ifa_next) {
        // getifaddrs reports a null ifa_addr for an interface without an address, so this test
        // must come before sa_family is read.
        if (p->ifa_addr == nullptr || (p->ifa_flags & IFF_UP) == 0)
            continue;
        bool bSame = false;
        if (pstAddr->u16Family == BP_ADDR_FAMILY_IPV4 && p->ifa_addr->sa_family == AF_INET) {
            struct sockaddr_in stIn;
            memcpy(&stIn, p->ifa_addr, sizeof(stIn));
            bSame = memcmp(&stIn.sin_addr, pstAddr->au8Addr, 4) == 0;
        } else if (pstAddr->u16Family == BP_ADDR_FAMILY_IPV6 && p->ifa_addr->sa_family == AF_INET6) {
            struct sockaddr_in6 stIn6;
            memcpy(&stIn6, p->ifa_addr, sizeof(stIn6));
            bSame = memcmp(&stIn6.sin6_addr, pstAddr->au8Addr, 16) == 0;
        }
        if (bSame) {
            // ifa_name belongs to the list, so it has to be copied before freeifaddrs. Leaving by
            // break and not by return makes sure the list is freed.
            NetCopyText(pszName, CORE_IF_NAME_LEN, p->ifa_name, IFNAMSIZ);
            u32Ret = BP_OK;
            break;
        }
    }
    freeifaddrs(pstList);
    return u32Ret;
}

// Finds an interface name by IPv4 address through ioctls. u32Ip is in network order, since it is
// compared directly with s_addr. BP_E_GENERAL is also the answer when no interface matches.
uint32_t CORE_GetInterfaceName(uint32_t u32Ip, char *pszName)
{
    if (pszName == nullptr)
        return BP_E_PARAM;
    Fd stSock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!stSock.Ok()) {
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to socket.");
        return BP_E_GENERAL;
    }
    struct ifreq astReq[8];
    struct ifconf stConf{};
    // ifc_len carries the buffer size in and the used size out. With 40-byte entries, 120 bytes
    // returned mean 3 interfaces. At most 8 entries fit, so interfaces after those are not looked
    // at.
    stConf.ifc_len = sizeof(astReq);
    stConf.ifc_req = astReq;
    if (ioctl(stSock.Get(), SIOCGIFCONF, &stConf) != 0) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to call ioctl.type is %d", static_cast<int>(SIOCGIFCONF));
        return BP_E_FAILED;
    }
    size_t ulNum = static_cast<size_t>(stConf.ifc_len) / sizeof(struct ifreq);
    for (size_t i = 0; i < ulNum && i < 8; i++) {
        struct ifreq stReq{};
        NetCopyText(stReq.ifr_name, sizeof(stReq.ifr_name), astReq[i].ifr_name, IFNAMSIZ);
        if (ioctl(stSock.Get(), SIOCGIFADDR, &stReq) != 0) {
            CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to call ioctl.type is %d", static_cast<int>(SIOCGIFADDR));
            return BP_E_FAILED;
        }
        struct sockaddr_in stIn;
        memcpy(&stIn, &stReq.ifr_addr, sizeof(stIn));
        if (stIn.sin_addr.s_addr == u32Ip) {
            NetCopyText(pszName, CORE_IF_NAME_LEN, stReq.ifr_name, IFNAMSIZ);
            return BP_OK;
        }
    }
    return BP_E_GENERAL;
}

// Finds the local IPv4 address the kernel would use to reach a peer. *pstLocal is written only on
// success.
uint32_t CORE_GetLocalSockAddrEx(const BP_ADDR_S *pstPeer, BP_ADDR_S *pstLocal)
{
    if (pstPeer == nullptr || pstLocal == nullptr)
        return BP_E_NULL;
    if (pstPeer->u16Family != BP_ADDR_FAMILY_IPV4)
        return BP_E_GENERAL;
    Fd stSock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!stSock.Ok())
        return BP_E_GENERAL;
    struct sockaddr_in stPeer{};
    stPeer.sin_family = AF_INET;
    memcpy(&stPeer.sin_addr, pstPeer->au8Addr, 4);
    // Connecting a UDP socket sends no packet. It makes the kernel look up the route and fix a
    // source address, which getsockname then reads. A peer without a route fails here.
    if (connect(stSock.Get(), reinterpret_cast<struct sockaddr *>(&stPeer), sizeof(stPeer)) != 0)
        return BP_E_GENERAL;
    struct sockaddr_in stLocal{};
    socklen_t ulLen = sizeof(stLocal);
    if (getsockname(stSock.Get(), reinterpret_cast<struct sockaddr *>(&stLocal), &ulLen) != 0 ||
        stLocal.sin_addr.s_addr == 0)
        return BP_E_GENERAL;
    *pstLocal = BP_ADDR_S{};
    pstLocal->u16Family = BP_ADDR_FAMILY_IPV4;
    memcpy(pstLocal->au8Addr, &stLocal.sin_addr, 4);
    return BP_OK;
}

// Text form of CORE_GetLocalSockAddrEx. pszLocal has no size parameter and must have room for 64
// bytes, the size passed to the conversion.
uint32_t CORE_GetLocalSockAddr(const char *pszPeer, char *pszLocal)
{
    if (pszPeer == nullptr || pszLocal == nullptr)
        return BP_E_NULL;
    BP_ADDR_S stPeer{};
    if (BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszPeer, &stPeer) != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to transform IP: %s", pszPeer);
        return BP_E_GENERAL;
    }
    BP_ADDR_S stLocal{};
    if (CORE_GetLocalSockAddrEx(&stPeer, &stLocal) != BP_OK || BP_inet_ntop(&stLocal, pszLocal, 64) != BP_OK)
        return BP_E_GENERAL;
    return BP_OK;
}

// Converts a socket address and drops the port. pstSa must point to a structure as large as its
// sa_family implies, since that many bytes are read. Other families are refused and leave *pstAddr
// unchanged.
uint32_t CORE_ConvertSockAddrToBPAddr(const struct sockaddr *pstSa, BP_ADDR_S *pstAddr)
{
    if (pstSa == nullptr || pstAddr == nullptr)
        return BP_E_NULL;
    if (pstSa->sa_family == AF_INET) {
        struct sockaddr_in stIn;
        memcpy(&stIn, pstSa, sizeof(stIn));
        *pstAddr = BP_ADDR_S{};
        pstAddr->u16Family = BP_ADDR_FAMILY_IPV4;
        memcpy(pstAddr->au8Addr, &stIn.sin_addr, 4);
        return BP_OK;
    }
    if (pstSa->sa_family == AF_INET6) {
        struct sockaddr_in6 stIn6;
        memcpy(&stIn6, pstSa, sizeof(stIn6));
        *pstAddr = BP_ADDR_S{};
        const uint8_t *pu8 = stIn6.sin6_addr.s6_addr;
        static const uint8_t s_au8Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (memcmp(pu8, s_au8Mapped, sizeof(s_au8Mapped)) == 0) {
            pstAddr->u16Family = BP_ADDR_FAMILY_IPV4;
            memcpy(pstAddr->au8Addr, pu8 + 12, 4);
        } else {
            pstAddr->u16Family = BP_ADDR_FAMILY_IPV6;
            memcpy(pstAddr->au8Addr, pu8, 16);
        }
        return BP_OK;
    }
    CORE_LOG(BP_LOG_ERROR, BP_E_PARAM, "sock type %d", static_cast<int>(pstSa->sa_family));
    return BP_E_PARAM;
}

// Returns 1 if at least one byte is non-zero and 0 otherwise, also for null. Broadcast and
// multicast addresses count as valid here.
uint32_t CORE_IsMacValid(const uint8_t *pu8Mac)
{
    if (pu8Mac == nullptr)
        return 0;
    for (uint32_t i = 0; i < CORE_MAC_LEN; i++) {
        if (pu8Mac[i] != 0)
            return 1;
    }
    return 0;
}

// Writes lower-case hex without separators, high digit first, so byte 0x1A becomes "1a". pszText
// needs 2 * CORE_MAC_LEN + 1 bytes.
uint32_t CORE_TransMacToChar(const uint8_t *pu8Mac, char *pszText)
{
    if (pu8Mac == nullptr || pszText == nullptr)
        return BP_OK;
    static const char s_acHex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < CORE_MAC_LEN; i++) {
        pszText[2 * i] = s_acHex[pu8Mac[i] >> 4];
        pszText[2 * i + 1] = s_acHex[pu8Mac[i] & 0x0F];
    }
    pszText[2 * CORE_MAC_LEN] = '\0';
    return BP_OK;
}

// Accepts a MAC with or without separators by skipping characters that are not hex digits within
// the first 32. There must be exactly 2 * CORE_MAC_LEN digits; more or fewer fail, and pu8Mac is
// then left untouched.
uint32_t CORE_TransCharToMac(const char *pszText, uint8_t *pu8Mac)
{
    if (pszText == nullptr || pu8Mac == nullptr)
        return BP_E_PARAM;
    uint8_t au8Mac[CORE_MAC_LEN] = {};
    uint32_t u32Digits = 0;
    for (uint32_t i = 0; i < 32 && pszText[i] != '\0'; i++) {
        int s32 = HexDigit(pszText[i]);
        if (s32 < 0)
            continue;
        if (u32Digits >= 2 * CORE_MAC_LEN)
            return BP_E_GENERAL;
        // Two digits share one byte, the first moving up as the second arrives: for "1a" the byte
        // is 0x01, then (0x01 << 4) | 0x0A = 0x1A.
        au8Mac[u32Digits / 2] = static_cast<uint8_t>((au8Mac[u32Digits / 2] << 4) | s32);
        u32Digits++;
    }
    if (u32Digits != 2 * CORE_MAC_LEN)
        return BP_E_GENERAL;
    memcpy(pu8Mac, au8Mac, CORE_MAC_LEN);
    return BP_OK;
}

// Copies the text without its colons and keeps the case; nothing checks that the rest is hex. It
// reads at most 32 characters and writes at most 31 plus the terminator, so a 32-byte pszOut is
// enough.
uint32_t CORE_DelMacColon(const char *pszText, char *pszOut)
{
    if (pszText == nullptr || pszOut == nullptr)
        return BP_E_PARAM;
    uint32_t u32Out = 0;
    for (uint32_t i = 0; i < 32 && pszText[i] != '\0' && u32Out < 31; i++) {
        if (pszText[i] != ':')
            pszOut[u32Out++] = pszText[i];
    }
    pszOut[u32Out] = '\0';
    return BP_OK;
}

uint32_t CORE_VerifyIP(const char *pszIp)
{
    if (pszIp == nullptr)
        return 0;
    uint32_t au32Group[4] = {};
    uint32_t u32Group = 0;
    uint32_t u32Digits = 0;
    for (const char *p = pszIp;; p++) {
        if (*p >= '0' && *p <= '9') {
            // The limit of three digits keeps a group at 999 or below, so the sum cannot overflow
            // before the test against 255.
            if (++u32Digits > 3)
                return 0;
            au32Group[u32Group] = au32Group[u32Group] * 10 + static_cast<uint32_t>(*p - '0');
            continue;
        }
        if (*p != '.' && *p != '\0')
            return 0;
        if (u32Digits == 0 || au32Group[u32Group] > 255)
            return 0;
        if (*p == '\0')
            break;
        // A fourth dot is refused here, before the index could pass the end of au32Group.
        if (++u32Group > 3)
            return 0;
        u32Digits = 0;
    }
    if (u32Group != 3)
        return 0;
    uint32_t u32Addr = (au32Group[0] << 24) | (au32Group[1] << 16) | (au32Group[2] << 8) | au32Group[3];
    if (u32Addr == 0 || u32Addr == 0xFFFFFFFFu)
        return 0;
    // Refuses multicast, whose top four bits are 1110 (224.x to 239.x), and loopback 127.x.
    if ((u32Addr & 0xF0000000u) == 0xE0000000u || (u32Addr & 0xFF000000u) == 0x7F000000u)
        return 0;
    return 1;
}

// Makes the slice rule of CORE_ArpPing available to callers outside this unit.
int CORE_PollSliceMs(uint64_t u64LeftMs) { return PollSliceMs(u64LeftMs); }

// Broadcasts one ARP request and listens for a host that claims u32TargetIp with a MAC other than
// pu8ExpectMac. Both addresses are in network order. BP_OK means no such reply came in time,
// CORE_E_ARP_CONFLICT that one did, with its MAC in pu8OutMac if given, and CORE_E_ARP_FAILED that
// the exchange itself broke down. The packet socket needs CAP_NET_RAW on Linux.
uint32_t CORE_ArpPing(uint32_t u32TargetIp, uint32_t u32SenderIp, const char *pszIfName, uint32_t u32TimeoutMs,
                      const uint8_t *pu8ExpectMac, uint8_t *pu8OutMac)
{
    if (pszIfName == nullptr || strnlen(pszIfName, IFNAMSIZ) >= IFNAMSIZ) {
        CORE_LOG(BP_LOG_ERROR, CORE_E_ARP_FAILED, "Invalid interface name.");
        return CORE_E_ARP_FAILED;
    }
    uint8_t au8OwnMac[CORE_MAC_LEN];
    {
        // An ordinary datagram socket is enough for this ioctl; the block closes it before the
        // packet socket is opened.
        Fd stSock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!stSock.Ok()) {
            CORE_LOG(BP_LOG_ERROR, CORE_E_ARP_FAILED, "open socket failed");
            return CORE_E_ARP_FAILED;
        }
        struct ifreq stReq{};
        NetCopyText(stReq.ifr_name, sizeof(stReq.ifr_name), pszIfName, IFNAMSIZ);
        if (ioctl(stSock.Get(), SIOCGIFHWADDR, &stReq) != 0) {
            CORE_LOG(BP_LOG_ERROR, CORE_E_ARP_FAILED, "Get device mac addr failed");
            return CORE_E_ARP_FAILED;
        }
        memcpy(au8OwnMac, stReq.ifr_hwaddr.sa_data, CORE_MAC_LEN);
    }

    Fd stRaw(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ARP)));
    if (!stRaw.Ok()) {
        CORE_LOG(BP_LOG_ERROR, CORE_E_ARP_FAILED, "Could not open raw socket for arping");
        return CORE_E_ARP_FAILED;
    }
    int s32On = 1;
    if (setsockopt(stRaw.Get(), SOL_SOCKET, SO_BROADCAST, &s32On, sizeof(s32On)) != 0) {
        CORE_LOG(BP_LOG_ERROR, CORE_E_ARP_FAILED, "Could not setsocketopt on raw socket for arping");
        return CORE_E_ARP_FAILED;
    }
    /* Bound to the interface: replies that come in on another one are no
     * answer from this link. */
    struct sockaddr_ll stLink{};
    stLink.sll_family = AF_PACKET;
    stLink.sll_protocol = htons(ETH_P_ARP);
    stLink.sll_ifindex = static_cast<int>(if_nametoindex(pszIfName));
    stLink.sll_halen = CORE_MAC_LEN;
    memset(stLink.sll_addr, 0xFF, CORE_MAC_LEN);
    // if_nametoindex gives 0 for an unknown name. That must not reach bind, where index 0 stands
    // for every interface.
    if (stLink.sll_ifindex == 0 ||
        bind(stRaw.Get(), reinterpret_cast<struct sockaddr *>(&stLink), sizeof(stLink)) != 0) {
        CORE_LOG(BP_LOG_ERROR, CORE_E_ARP_FAILED, "Could not send packet for arping");
        return CORE_E_ARP_FAILED;
    }

    // Starting from zero leaves au8TgtMac empty, as it is the value being asked for, and fills the
    // padding with zeros.
    ARP_FRAME_S stReq{};
    memset(stReq.au8Dst, 0xFF, sizeof(stReq.au8Dst));
    memcpy(stReq.au8Src, au8OwnMac, CORE_MAC_LEN);
    stReq.u16EthType = htons(ETH_P_ARP);
    stReq.u16HwType = htons(ARPHRD_ETHER);
    stReq.u16ProtoType = htons(ETH_P_IP);
    stReq.u8HwLen = CORE_MAC_LEN;
    stReq.u8ProtoLen = 4;
    stReq.u16Op = htons(ARPOP_REQUEST);
    memcpy(stReq.au8SndMac, au8OwnMac, CORE_MAC_LEN);
    // Both addresses are already in network order, so the bytes are copied without htonl.
    memcpy(stReq.au8SndIp, &u32SenderIp, 4);
    memcpy(stReq.au8TgtIp, &u32TargetIp, 4);
    if (sendto(stRaw.Get(), &stReq, sizeof(stReq), 0, reinterpret_cast<struct sockaddr *>(&stLink),
               sizeof(stLink)) != static_cast<ssize_t>(sizeof(stReq))) {
        CORE_LOG(BP_LOG_ERROR, CORE_E_ARP_FAILED, "Could not send packet for arping");
        return CORE_E_ARP_FAILED;
    }
    // A timeout of 0 sends the request and does not listen, so BP_OK then says nothing about a
    // conflict.
    if (u32TimeoutMs < 1)
        return BP_OK;

    // Signed because a slice may overrun the rest: with 5 ms left and 8 ms elapsed it becomes -3
    // and ends the loop, where an unsigned value would wrap to a huge wait.
    int64_t s64LeftMs = u32TimeoutMs;
    /* poll, not select: the process may hold descriptors above FD_SETSIZE. */
    while (s64LeftMs > 0) {
        uint64_t u64Start = SYS_ClockMonoMs();
        struct pollfd stPoll = {.fd = stRaw.Get(), .events = POLLIN, .revents = 0};
        int s32Ready = poll(&stPoll, 1, PollSliceMs(static_cast<uint64_t>(s64LeftMs)));
        // A signal only cuts the slice short. The loop goes on with the elapsed time deducted.
        if (s32Ready < 0 && errno != EINTR) {
            CORE_LOG(BP_LOG_ERROR, CORE_E_ARP_FAILED, "Select error");
            return CORE_E_ARP_FAILED;
        }
        if (s32Ready > 0) {
            uint8_t au8Rsp[kArpFrameLen] = {};
            ssize_t slLen = recv(stRaw.Get(), au8Rsp, sizeof(au8Rsp), 0);
            if (slLen < 0 && errno != EINTR && errno != EAGAIN) {
                CORE_LOG(BP_LOG_ERROR, CORE_E_ARP_FAILED, "Receive arp socket data error");
                return CORE_E_ARP_FAILED;
            }
            if (slLen > 0 &&
                CORE_ArpIsConflictReply(au8Rsp, static_cast<size_t>(slLen), u32TargetIp, pu8ExpectMac, pu8OutMac))
                return CORE_E_ARP_CONFLICT;
        }
        // Elapsed time is taken from the platform clock, the same time the timeout is given in.
        // Unrelated ARP traffic also uses up the budget, so a busy link cannot prolong the wait.
        s64LeftMs -= static_cast<int64_t>(SYS_ClockMonoMs() - u64Start);
    }
    return BP_OK;
}

// Decides whether a received frame is an ARP reply for u32TargetIp from an unexpected MAC. It
// compares the source in the Ethernet header, not the sender MAC inside the ARP part. Without
// pu8ExpectMac the comparison uses an all-zero MAC, so a reply from any real host counts.
bool CORE_ArpIsConflictReply(const uint8_t *pu8Frame, size_t ulLen, uint32_t u32TargetIp,
                             const uint8_t *pu8ExpectMac, uint8_t *pu8OutMac)
{
    if (pu8Frame == nullptr || ulLen < kArpMinLen)
        return false;
    ARP_FRAME_S stRsp{};
    // Frames from 42 to 60 bytes are accepted; a shorter one leaves the padding zero, and the
    // minimum keeps a longer one from overrunning the structure.
    memcpy(&stRsp, pu8Frame, std::min(ulLen, sizeof(stRsp)));
    static const uint8_t s_au8NoMac[CORE_MAC_LEN] = {};
    const uint8_t *pu8Expect = pu8ExpectMac != nullptr ? pu8ExpectMac : s_au8NoMac;
    if (stRsp.u16Op != htons(ARPOP_REPLY) || memcmp(stRsp.au8SndIp, &u32TargetIp, 4) != 0 ||
        memcmp(stRsp.au8Src, pu8Expect, CORE_MAC_LEN) == 0)
        return false;
    if (pu8OutMac != nullptr)
        memcpy(pu8OutMac, stRsp.au8Src, CORE_MAC_LEN);
    return true;
}

// Checks whether a camera's IPv4 address is answered by a MAC other than the expected one.
// *pu32NicNum goes both ways: a non-zero value names the NIC to use, counted from 1, and 0 asks
// for the NIC to be found by route and written back. The result is that of CORE_ArpPing unless an
// earlier step fails.
uint32_t CORE_ArpExplore(const BP_ADDR_S *pstCamAddr, const uint8_t *pu8ExpectMac, uint32_t *pu32NicNum)
{
    if (pstCamAddr == nullptr || pu32NicNum == nullptr)
        return BP_E_NULL;
    if (pstCamAddr->u16Family != BP_ADDR_FAMILY_IPV4)
        return BP_E_PARAM;
    NET_NETWORK_EX_S stEx;
    uint32_t u32Ret = ReadNetworkEx(&stEx);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Get extend network failed.");
        // An unreadable configuration does not end the call; it goes on with work mode 0.
        stEx.u8WorkMode = 0;
    }
    uint32_t u32Kind = KindOfMode(stEx.u8WorkMode);
    uint8_t au8NicIp[4] = {};
    uint32_t u32Idx = 0;
    if (*pu32NicNum != 0) {
        u32Idx = *pu32NicNum - 1;
        u32Ret = DrvNicIp(static_cast<uint8_t>(u32Idx), u32Kind, au8NicIp);
        if (u32Ret != BP_OK)
            BP_LOG(BP_LOG_WARN, u32Ret, BP_LOG_CHL_CORE, "[err:%lu]Get dev ip[%d] fail.",
                   static_cast<unsigned long>(u32Ret), static_cast<int>(u32Idx));
    } else {
        BP_ADDR_S stLocal{};
        // The route to the camera yields a local address, and the loop below looks for the NIC
        // index that holds it. If the driver reports that address for index 1, *pu32NicNum becomes
        // 2.
        u32Ret = CORE_GetLocalSockAddrEx(pstCamAddr, &stLocal);
        if (u32Ret != BP_OK) {
            uint32_t u32Cam = 0;
            memcpy(&u32Cam, pstCamAddr->au8Addr, 4);
            CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to get local address by ipc addr:%d.", static_cast<int>(u32Cam));
            return u32Ret;
        }
        uint32_t u32Mode = stEx.u8WorkMode;
        if (u32Mode == NET_WORK_MODE_SINGLE || u32Mode == NET_WORK_MODE_LOAD_BALANCE ||
            u32Mode == NET_WORK_MODE_FAULT_TOLERANT) {
            uint32_t u32Num = CORE_GetDevNicNum(u32Mode);
            bool bFound = false;
            for (u32Idx = 0; u32Idx < u32Num && u32Idx <= UINT8_MAX; u32Idx++) {
                if (DrvNicIp(static_cast<uint8_t>(u32Idx), u32Kind, au8NicIp) == BP_OK &&
                    memcmp(au8NicIp, stLocal.au8Addr, 4) == 0) {
                    bFound = true;
                    break;
                }
            }
            if (!bFound) {
                BP_LOG(BP_LOG_WARN, BP_E_GENERAL, BP_LOG_CHL_CORE, "Failed to get local ip info.");
                return BP_E_GENERAL;
            }
            *pu32NicNum = u32Idx + 1;
        } else {
            CORE_LOG(BP_LOG_ERROR, BP_E_PARAM, "get invalid network workmode %d", static_cast<int>(u32Mode));
            u32Idx = 0;
            memcpy(au8NicIp, stLocal.au8Addr, 4);
        }
    }
    char szName[CORE_NIC_NAME_LEN];
    u32Ret = NicName(u32Idx, szName);
    if (u32Ret != BP_OK)
        return u32Ret;
    uint32_t u32Target = 0;
    uint32_t u32Sender = 0;
    memcpy(&u32Target, pstCamAddr->au8Addr, 4);
    memcpy(&u32Sender, au8NicIp, 4);
    uint8_t au8Replier[CORE_MAC_LEN];
    // Waits up to 50 ms of platform time. The replier's MAC is needed only as an output buffer
    // here; callers learn of a conflict from the return code.
    return CORE_ArpPing(u32Target, u32Sender, szName, 50, pu8ExpectMac, au8Replier);
}

// Accepts an IPv4 or IPv6 literal, or a host name of 1 to 127 characters whose labels follow the
// usual rules: 1 to 63 letters, digits or hyphens, with no hyphen at either end. The name is not
// resolved.
bool CORE_IsValidNtpServer(const char *pszServer)
{
    if (pszServer == nullptr)
        return false;
    // Reading stops at 128 characters, so an overlong or unterminated text shows up as 128 and is
    // refused.
    const size_t ulLen = strnlen(pszServer, 128);
    if (ulLen == 0 || ulLen > 127)
        return false;
    unsigned char au8Addr[16];
    if (inet_pton(AF_INET, pszServer, au8Addr) == 1 || inet_pton(AF_INET6, pszServer, au8Addr) == 1)
        return true;
    size_t ulLabel = 0;
    // The loop includes the terminator so that the last label is checked like the others; a
    // trailing dot therefore fails as an empty label.
    for (size_t i = 0; i <= ulLen; ++i) {
        const char c = pszServer[i];
        if (c == '.' || c == '\0') {
            // The order of the tests matters: an empty label returns first, so i - 1 is not
            // evaluated for a dot at position 0.
            if (ulLabel == 0 || ulLabel > 63 || pszServer[i - 1] == '-')
                return false;
            ulLabel = 0;
            continue;
        }
        const bool bAlnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // A hyphen is allowed only after the label has begun, so "-ntp" fails here and "ntp-"
        // fails at the end-of-label test.
        if (!bAlnum && !(c == '-' && ulLabel > 0))
            return false;
        ++ulLabel;
    }
    return true;
}
