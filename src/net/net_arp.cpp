/*
 * ARP protection (net_arp.h): commands 1236 and 1237, start-up and
 * gateway changes.
 */
#include "src/net/net_arp.h"

#include <arpa/inet.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/sys/sys_file.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_res.h"
#include "src/net/net_internal.h"
#include "src/vmp_msg/vmp_msg_net.h"

namespace {

// Pins the gateway of a network interface in the kernel's ARP table and keeps the matching
// CFG_ARP_GUARD_S record in step. Start-up, a gateway change and the set command get a record,
// fill in its gateway and hand it to __NET_ARP_Anti_Attack_Do, which learns the MAC or takes the
// given one. Entries are set and deleted through g_pfnNetArpIoctl, while learning also uses the
// ping and table pointers. The gateway has to be in the record before it is applied, and the two
// paths that save an applied record do so afterwards, because learning writes the MAC into it.
constexpr uint32_t kArpFailed = 50001;
const std::string kProcNetArp = "/proc/net/arp";

// Builds the ioctl argument from the text fields of the command. An empty szHwAddr parses to six
// zero bytes, which is how the delete requests, having no MAC, get through the same conversion.
uint32_t ConvertParam(const NET_ARP_CMD_S *pstCmd, struct arpreq *pstReq)
{
    memset(pstReq, 0, sizeof(*pstReq));
    auto *pstIn = reinterpret_cast<sockaddr_in *>(&pstReq->arp_pa);
    pstIn->sin_family = AF_INET;
    if (strcmp(pstCmd->szIpAddr, "default") != 0 && inet_pton(AF_INET, pstCmd->szIpAddr, &pstIn->sin_addr) != 1) {
        /* Only literal addresses: a name would need a resolver round trip
         * with the table half changed. */
        NET_LOG(BP_LOG_ERROR, kArpFailed, "resolve ip addr(%s) failed.", pstCmd->szIpAddr);
        return kArpFailed;
    }
    uint8_t au8Mac[6] = {};
    if (!__NET_in_ether(pstCmd->szHwAddr, au8Mac)) {
        NET_LOG(BP_LOG_ERROR, kArpFailed, "convert ether addr(%s) failed.", pstCmd->szHwAddr);
        return kArpFailed;
    }
    pstReq->arp_ha.sa_family = ARPHRD_ETHER;
    memcpy(pstReq->arp_ha.sa_data, au8Mac, 6);
    // The flags go to the kernel unchanged. The 6 used for setting is 2 (complete) plus 4
    // (permanent), so the entry neither ages out nor is relearned from traffic.
    pstReq->arp_flags = static_cast<int>(pstCmd->u32Flags);
    auto *pstMask = reinterpret_cast<sockaddr_in *>(&pstReq->arp_netmask);
    pstMask->sin_family = AF_INET;
    pstMask->sin_addr.s_addr = 0xFFFFFFFFu;
    // arp_dev holds 16 bytes, so at most 15 characters of the name are copied and the terminator
    // fits.
    snprintf(pstReq->arp_dev, sizeof(pstReq->arp_dev), "%.15s", pstCmd->szDev);
    return BP_OK;
}

uint32_t KernelArp(bool bSet, const NET_ARP_CMD_S *pstCmd)
{
    struct arpreq stReq;
    if (!NET_UsesHostNics())
        return BP_OK; /* simulated interfaces have no kernel table to pin */
    // Conversion comes before the socket is opened, so a bad address or MAC can return without
    // anything to close.
    if (ConvertParam(pstCmd, &stReq) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, kArpFailed, "Failed to conver param.");
        return kArpFailed;
    }
    // No data is sent on this socket; it only gives the ioctl a descriptor in the IPv4 family.
    int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s32Fd < 0) {
        NET_LOG(BP_LOG_ERROR, kArpFailed, "open socket failed");
        return kArpFailed;
    }
    // The result is kept instead of returned at once, so that close() runs after a failed ioctl
    // too. errno is read for the log before close() can change it.
    uint32_t u32Ret = BP_OK;
    if (ioctl(s32Fd, bSet ? SIOCSARP : SIOCDARP, &stReq) != 0) {
        NET_LOG(BP_LOG_ERROR, kArpFailed, bSet ? "Set arp failed, errno:%d." : "Del arp failed, errno:%d.", errno);
        u32Ret = kArpFailed;
    }
    close(s32Fd);
    return u32Ret;
}

// Reads the whole table in one go and reports any read error as BP_E_GENERAL.
uint32_t KernelTable(std::string *pstrText)
{
    return SYS_ReadFile(kProcNetArp, pstrText) == BP_OK ? BP_OK : BP_E_GENERAL;
}

void PingOnce(const char *pszAddr)
{
    if (!NET_UsesHostNics())
        return;
    // The out parameter is needed for the call but not looked at: what counts is that sending
    // makes the kernel look up the neighbour, and SetAuto judges success from the table.
    uint32_t u32Reached = 0;
    (void)BP_IsNetDevConnected(pszAddr, BP_ADDR_FAMILY_IPV4, 1, 500, &u32Reached);
}

// Writes bytes without leading zeros, so 00:1a:02:03:04:05 becomes "0:1a:2:3:4:5". __NET_in_ether
// accepts one-digit groups, so the text converts back to the same bytes.
std::string MacText(const uint8_t au8Mac[6])
{
    char sz[32];
    snprintf(sz, sizeof(sz), "%x:%x:%x:%x:%x:%x", au8Mac[0], au8Mac[1], au8Mac[2], au8Mac[3], au8Mac[4], au8Mac[5]);
    return sz;
}

NET_ARP_CMD_S MakeCmd(uint32_t u32Flags, const char *pszDev, const std::string &strIp, const std::string &strMac)
{
    // Starts zeroed, and snprintf cuts each text to its field and terminates it, so the conversion
    // can treat all three as C strings.
    NET_ARP_CMD_S st{};
    st.u32Flags = u32Flags;
    snprintf(st.szDev, sizeof(st.szDev), "%s", pszDev);
    snprintf(st.szIpAddr, sizeof(st.szIpAddr), "%s", strIp.c_str());
    snprintf(st.szHwAddr, sizeof(st.szHwAddr), "%s", strMac.c_str());
    return st;
}

uint32_t ArpSet(const NET_ARP_CMD_S &st)
{
    NET_LOG(BP_LOG_WARN, 0, "arp set: flag(%u), IpAddr(%s), HwAddr(%s), Dev(%s).", st.u32Flags, st.szIpAddr,
            st.szHwAddr, st.szDev);
    return g_pfnNetArpIoctl(true, &st);
}

uint32_t ArpDel(const NET_ARP_CMD_S &st)
{
    NET_LOG(BP_LOG_WARN, 0, "arp del: flag(%u), IpAddr(%s), HwAddr(%s), Dev(%s).", st.u32Flags, st.szIpAddr,
            st.szHwAddr, st.szDev);
    return g_pfnNetArpIoctl(false, &st);
}

// Learns the gateway's MAC: drop the old entry, ping, read the table back, pin what was found. If
// no row matches, the record's MAC is zeroed and BP_OK is still returned, so success alone does
// not mean an entry was pinned.
uint32_t SetAuto(CFG_ARP_GUARD_S *pstRec)
{
    char szDev[32] = {};
    uint32_t u32Ret = __NET_PackEthName(&pstRec->stResCode, szDev);
    if (u32Ret != BP_OK)
        return u32Ret;
    // The delete below has to come before the ping, as a permanent entry left in place would keep
    // the kernel from resolving the address again. Its result is ignored because there may be no
    // entry to delete.
    const std::string strGw = NET_Ip4Text(pstRec->stGateway);
    (void)ArpDel(MakeCmd(0, szDev, strGw, ""));
    g_pfnNetArpPing(strGw.c_str());
    std::string strTable;
    if (g_pfnNetArpTable(&strTable) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Open file /proc/net/arp for get arp failed.");
        return BP_E_GENERAL;
    }
    std::istringstream is(strTable);
    std::string strLine;
    (void)std::getline(is, strLine); /* header */
    while (std::getline(is, strLine)) {
        char szIp[64] = {}, szHwType[64] = {}, szHw[64] = {}, szMask[64] = {}, szDevice[64] = {};
        unsigned u32Flags = 0;
        if (strLine.size() > 256 ||
            sscanf(strLine.c_str(), "%63s %63s %x %63s %63s %63s", szIp, szHwType, &u32Flags, szHw, szMask,
                   szDevice) != 6)
            continue;
        NET_LOG(BP_LOG_WARN, 0, "Get net arp table:szDevice %s, szIpAddr %s, szHWAddr %s, u32Flags %x.", szDevice, szIp,
                szHw, u32Flags);
        // Flags of exactly 2 mean resolved but not permanent. An unresolved row (0) has no usable
        // MAC, and a pinned one (6) is not a fresh answer.
        if (strGw != szIp || strcmp(szDevice, szDev) != 0 || u32Flags != 2)
            continue;
        uint8_t au8Mac[6] = {};
        if (!__NET_in_ether(szHw, au8Mac))
            continue;
        // Pinned first and copied into the record afterwards, so if the kernel refuses the entry
        // the caller's MAC stays as it was.
        if ((u32Ret = ArpSet(MakeCmd(6, szDev, strGw, szHw))) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to set arp.");
            return u32Ret;
        }
        memcpy(pstRec->au8Mac, au8Mac, 6);
        for (uint8_t u8Byte : au8Mac)
            NET_LOG(BP_LOG_WARN, 0, "Get net arp mac:szHWAddr %s, au8Mac %x.", szHw, u8Byte);
        return BP_OK;
    }
    // The zeros mark that nothing was learned; NET_ARP_Anti_Attack_Init passes over a record in
    // this state.
    memset(pstRec->au8Mac, 0, 6);
    return BP_OK;
}

uint32_t SetManual(const CFG_ARP_GUARD_S *pstRec)
{
    static const uint8_t s_au8Zero[6] = {};
    // Manual mode has nothing to learn from, so a MAC of zeros is refused before the kernel is
    // touched.
    if (memcmp(pstRec->au8Mac, s_au8Zero, 6) == 0) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "manual of mac is zero.");
        return BP_E_PARAM;
    }
    char szDev[32] = {};
    uint32_t u32Ret = __NET_PackEthName(&pstRec->stResCode, szDev);
    // ArpSet runs only once the interface name is known; a failure to get the name is returned
    // without this log line.
    if (u32Ret == BP_OK && (u32Ret = ArpSet(MakeCmd(6, szDev, NET_Ip4Text(pstRec->stGateway),
                                                    MacText(pstRec->au8Mac)))) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to set arp.");
    return u32Ret;
}

// Loads the record of one interface. A missing record counts as success and comes back disabled
// with a zero gateway, so callers treat "never set" and "switched off" alike.
uint32_t ReadRec(const VMP_RES_CODE_S &stRes, CFG_ARP_GUARD_S *pstRec)
{
    *pstRec = CFG_ARP_GUARD_S{};
    // The resource code goes into the record before the read, since the record itself is the only
    // thing that tells Cfg_GetLen which interface is meant.
    pstRec->stResCode = stRes;
    uint32_t u32Ret = Cfg_GetLen(CFG_ARP_GUARD_CMD, pstRec, sizeof(*pstRec));
    if (u32Ret == CFG_E_NOREC) {
        /* Never set: protection off for this interface. */
        *pstRec = CFG_ARP_GUARD_S{};
        pstRec->stResCode = stRes;
        NET_SetIp4(&pstRec->stGateway, 0);
        return BP_OK;
    }
    return u32Ret;
}

} // namespace

// Callers in this file go through these pointers and not the functions behind them, so replacing
// one redirects every set, delete, table read or ping.
NET_ARP_IOCTL_PF g_pfnNetArpIoctl = KernelArp;
NET_ARP_TABLE_PF g_pfnNetArpTable = KernelTable;
NET_ARP_PING_PF g_pfnNetArpPing = PingOnce;

// Accepts fewer than six groups and leaves the rest zero: "0:1a:2" gives 00 1a 02 00 00 00. On
// false the array may already hold the groups read so far, so it must not be used.
bool __NET_in_ether(const char *pszText, uint8_t au8Mac[6])
{
    memset(au8Mac, 0, 6);
    size_t i = 0;
    for (const char *p = pszText; *p != '\0';) {
        // Reached only with text left after the sixth byte. A single ':' at the very end has
        // already been skipped by then and is accepted.
        if (i == 6) {
            NET_LOG(BP_LOG_ERROR, kArpFailed, "in_ether(%s): trailing junk!\n", pszText);
            return false;
        }
        unsigned u32Val = 0;
        int s32Digits = 0;
        // Takes at most two digits per group, so the value fits a byte. In "1ab" the 'b' is left
        // over, is neither ':' nor the end, and fails the parse.
        while (s32Digits < 2 && isxdigit(static_cast<unsigned char>(*p))) {
            u32Val = u32Val * 16 + static_cast<unsigned>(isdigit(static_cast<unsigned char>(*p))
                                                             ? *p - '0'
                                                             : (tolower(static_cast<unsigned char>(*p)) - 'a' + 10));
            p++;
            s32Digits++;
        }
        // An empty group, as in "a::b" or a leading ':', is an error and not a zero byte.
        if (s32Digits == 0)
            return false;
        au8Mac[i++] = static_cast<uint8_t>(u32Val);
        if (*p == ':')
            p++;
        else if (*p != '\0')
            return false;
    }
    return true;
}

// Mode 1 is automatic and any other value is handled as manual. The record needs its resource code
// and gateway filled in, as both ways build the entry from them.
uint32_t __NET_ARP_Anti_Attack_Do(CFG_ARP_GUARD_S *pstRec)
{
    uint32_t u32Ret = pstRec->u32Mode == 1 ? SetAuto(pstRec) : SetManual(pstRec);
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, pstRec->u32Mode == 1 ? "Failed to set auto arp." : "Failed to set manual arp.");
    return u32Ret;
}

uint32_t __NET_ARP_GET_GATEWAY(const VMP_RES_CODE_S *pstRes, BP_ADDR_S *pstGateway)
{
    uint32_t u32Ip = 0, u32Nic = 0, u32Ex = 0;
    __NET_GetNetCfgCmd(pstRes->u8ResType, &u32Ip, &u32Nic, &u32Ex);
    NET_IP_CFG_S stIp{};
    // Channel numbers start at 1 and the stored index at 0, so channel 1 reads entry 0.
    uint32_t u32Ret = NET_ReadIp(u32Ip, pstRes->u8ChlID - 1u, BP_ADDR_FAMILY_IPV4, &stIp);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get ipv4 addr failed enCmd %d", u32Ip);
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get nic date from config.");
        return u32Ret;
    }
    // Type 0 means the stored gateway is the one in use. For other types it is read from the live
    // route of the named interface.
    if (stIp.u8AssignType == 0) {
        *pstGateway = stIp.stGateway;
        return BP_OK;
    }
    char szName[32] = {};
    (void)__NET_PackEthName(pstRes, szName);
    if ((u32Ret = __NET_File_GetRoute(szName, &stIp)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get dhcp ip addr.");
        return u32Ret;
    }
    *pstGateway = stIp.stGateway;
    return BP_OK;
}

// Re-applies stored protection to interfaces 1 to u32Count. A failure on one is logged and the
// loop goes on, so the result is BP_OK regardless.
uint32_t NET_ARP_Anti_Attack_Init(uint32_t u32WorkMode, uint32_t u32Count)
{
    for (uint32_t n = 1; n <= u32Count; n++) {
        VMP_RES_CODE_S stRes{};
        CORE_GetNetCardRes(n, u32WorkMode, &stRes);
        CFG_ARP_GUARD_S stRec{};
        static const uint8_t s_au8Zero[6] = {};
        if (ReadRec(stRes, &stRec) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get ARP info from Cfg.");
            continue;
        }
        // Needs both the enable flag and a stored MAC, in automatic mode as well as manual.
        if (stRec.u32Enable != 1 || memcmp(stRec.au8Mac, s_au8Zero, 6) == 0)
            continue;
        // Replaces the stored gateway with the current one, which may have changed since the
        // record was saved, for instance through a new lease.
        if (__NET_ARP_GET_GATEWAY(&stRes, &stRec.stGateway) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get gateway.");
            continue;
        }
        if (__NET_ARP_Anti_Attack_Do(&stRec) != BP_OK)
            NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to proc ARP anti attack set msg.");
    }
    return BP_OK;
}

// Pins the new gateway and saves the record. The entry for the previous gateway is not removed
// here; NET_ARP_DelGatewayArp does that for a given address.
uint32_t NET_ARP_GateWayChange_Add_Arp(const VMP_RES_CODE_S *pstRes, const BP_ADDR_S *pstGateway)
{
    if (pstRes == nullptr || pstGateway == nullptr)
        return BP_E_PARAM;
    CFG_ARP_GUARD_S stRec{};
    uint32_t u32Ret = ReadRec(*pstRes, &stRec);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get ARP info from Cfg.");
        return u32Ret;
    }
    if (stRec.u32Enable == 1) {
        stRec.stGateway = *pstGateway;
        if ((u32Ret = __NET_ARP_Anti_Attack_Do(&stRec)) != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc ARP anti attack set msg.");
            return u32Ret;
        }
    }
    // Reached only if applying worked or protection is off. In the second case the record is
    // written back as read, or as the disabled default if there was none.
    if ((u32Ret = Cfg_SetLen(CFG_ARP_GUARD_CMD, &stRec, sizeof(stRec))) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to set ARP anti attack cfg info.");
    return u32Ret;
}

// Removes the kernel entry for the given gateway and leaves the stored record alone, the
// counterpart of NET_ARP_Disabled_ARP.
uint32_t NET_ARP_DelGatewayArp(const VMP_RES_CODE_S *pstRes, const BP_ADDR_S *pstGateway)
{
    if (pstRes == nullptr || pstGateway == nullptr || pstGateway->u16Family != BP_ADDR_FAMILY_IPV4)
        return BP_E_PARAM;
    char szDev[32] = {};
    uint32_t u32Ret = __NET_PackEthName(pstRes, szDev);
    if (u32Ret != BP_OK)
        return u32Ret;
    return ArpDel(MakeCmd(0, szDev, NET_Ip4Text(*pstGateway), ""));
}

uint32_t NET_ARP_Disabled_ARP(const VMP_RES_CODE_S *pstRes)
{
    CFG_ARP_GUARD_S stRec{};
    uint32_t u32Ret = ReadRec(*pstRes, &stRec);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get arp info from Cfg.");
        return u32Ret;
    }
    if (stRec.u32Enable != 1)
        return BP_OK;
    // Only the flag is cleared, so mode, MAC and gateway stay stored. The kernel entry is not
    // touched here.
    stRec.u32Enable = 0;
    if ((u32Ret = Cfg_SetLen(CFG_ARP_GUARD_CMD, &stRec, sizeof(stRec))) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to Set arp info to Cfg.");
    return u32Ret;
}

// Once the response message exists, every path runs down to the send at the end, so a failed
// decode, permission check or apply is reported to the requester.
uint32_t NET_ARP_Anti_Attack_Info_Set(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pst = VMP_As<VMP_SET_ARP_MSG_S>(pstObj);
    if (pst == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = VMP_CreateRspMsg(pst, nullptr);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response message.");
        return u32Ret;
    }
    if ((u32Ret = VMP_Decode_Req(pst)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode message.");
    } else if ((u32Ret = NET_CheckCfgRight(pst->stUserLog.Body())) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to CheckAuth.");
    } else {
        NET_OptLog(pst->stUserLog.Body(), 586);
        CFG_ARP_GUARD_S stRec{};
        // Works on a copy because automatic mode writes the learned MAC into it, and that copy is
        // what gets saved.
        memcpy(&stRec, pst->stArpGuard.Body(), sizeof(stRec));
        char szDev[32] = {};
        // A gateway that is not IPv4 and an interface that cannot be named both end as BP_E_PARAM,
        // whatever code the name lookup gave.
        if (stRec.stGateway.u16Family != BP_ADDR_FAMILY_IPV4 ||
            (u32Ret = __NET_PackEthName(&stRec.stResCode, szDev)) != BP_OK) {
            u32Ret = BP_E_PARAM;
        } else if (stRec.u32Enable == 1) {
            if ((u32Ret = __NET_ARP_Anti_Attack_Do(&stRec)) != BP_OK)
                NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to proc ARP anti attack set msg.");
        } else {
            (void)ArpDel(MakeCmd(0, szDev, NET_Ip4Text(stRec.stGateway), ""));
        }
        // Saved only after the kernel step, so settings that could not be applied are not stored.
        // When switching off, the delete's result is ignored and the record is saved even if there
        // was no entry.
        if (u32Ret == BP_OK && (u32Ret = Cfg_SetLen(CFG_ARP_GUARD_CMD, &stRec, sizeof(stRec))) != BP_OK)
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to set ARP anti attack cfg info.");
    }
    Net_COMM_SendRsp(pst, u32Ret);
    return u32Ret;
}

uint32_t NET_ARP_Anti_Attack_Info_Query(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pst = VMP_As<VMP_QUERY_ARP_MSG_S>(pstObj);
    if (pst == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = VMP_CreateRspMsg(pst, nullptr);
    if (u32Ret != BP_OK)
        return u32Ret;
    CFG_ARP_GUARD_S stRec{};
    VMP_RES_CODE_S stRes{};
    if ((u32Ret = VMP_Decode_Req(pst)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode message.");
    } else {
        memcpy(&stRes, pst->stResName.Body(), sizeof(stRes));
        // Each step runs only if the one before worked, and the record is copied into the response
        // last. Its gateway is first replaced by the interface's current one, so the answer can
        // differ from what is stored.
        if ((u32Ret = ReadRec(stRes, &stRec)) != BP_OK)
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get arp info from Cfg.");
        else if ((u32Ret = VMP_Encode_Rsp(pst)) != BP_OK)
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response message.");
        else if ((u32Ret = __NET_ARP_GET_GATEWAY(&stRes, &stRec.stGateway)) != BP_OK)
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get gateway.");
        else
            memcpy(pst->stArpGuard.Body(), &stRec, sizeof(stRec));
    }
    Net_COMM_SendRsp(pst, u32Ret);
    return u32Ret;
}
