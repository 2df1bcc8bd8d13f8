/*
 * Interface records and shared interface helpers of the network module.
 */
#include "src/net/net_cfg.h"
#include "src/net/net_port_map.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_nic.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_file.h"
#include "platform/sys/sys_path.h"
#include "src/frame/core_mod.h"
#include "src/net/net_cmd.h"
#include "src/net/net_log.h"

namespace {

constexpr const char *kResolvConf = "/etc/resolv.conf";
constexpr const char *kDhcpFilePrefix = "/etc/dhcp.";
constexpr const char *kSecondIp = "192.168.0.30/24";

const NET_NETWORK_EX_S s_stNetworkExDefault = {
    .u8WorkMode = NET_WORK_MODE_SINGLE,
    .u8DefaultNic = 1,
    .bSecondIpRemoved = 0,
    .u8Reserved = 0,
};

/* No DNS server configured: two empty IPv4 addresses. */
/* Port mapping off, so a recorder never talks SSDP to a LAN unasked;
 * six distinct external ports. */
const CFG_UPNP_S s_stUpnpDefault = {0, 0, 0, 80, 554, 6060, 7070, 443, 82};

const CFG_DNS_S s_stDnsDefault = {
    .stDns1 = {.u16Family = BP_ADDR_FAMILY_IPV4, .au8Reserved = {}, .au8Addr = {}},
    .stDns2 = {.u16Family = BP_ADDR_FAMILY_IPV4, .au8Reserved = {}, .au8Addr = {}},
};

/* The route list: a count and up to 8 routes of 72 bytes each. */
uint32_t RouteListEncode(const void *pRecord, CFG_SINK_S *pstSink)
{
    const auto *pstList = static_cast<const NET_STATIC_ROUTE_LIST_S *>(pRecord);
    // A count over the limit, or a count without an array, is refused before anything reaches the
    // sink; a null array is fine with a count of 0.
    if (pstList->u32Num > NET_STATIC_ROUTE_MAX || (pstList->u32Num != 0 && pstList->pstRoutes == nullptr))
        return BP_E_PARAM;
    uint32_t u32Ret = Cfg_SinkPutU32(pstSink, pstList->u32Num);
    for (uint32_t i = 0; u32Ret == BP_OK && i < pstList->u32Num; i++)
        u32Ret = Cfg_SinkPut(pstSink, &pstList->pstRoutes[i], sizeof(NET_STATIC_ROUTE_S));
    return u32Ret;
}

uint32_t RouteListDecode(CFG_SOURCE_S *pstSrc, void *pRecord)
{
    // pstRoutes is the caller's array and must have room for NET_STATIC_ROUTE_MAX routes, since
    // the count is not known before decoding. An empty source counts as a valid list of 0 routes.
    auto *pstList = static_cast<NET_STATIC_ROUTE_LIST_S *>(pRecord);
    uint32_t u32Num = 0;
    if (Cfg_SourceLeft(pstSrc) == 0) {
        pstList->u32Num = 0;
        return BP_OK;
    }
    uint32_t u32Ret = Cfg_SourceGetU32(pstSrc, &u32Num);
    if (u32Ret != BP_OK || u32Num > NET_STATIC_ROUTE_MAX || (u32Num != 0 && pstList->pstRoutes == nullptr))
        return BP_E_PARAM;
    for (uint32_t i = 0; i < u32Num; i++) {
        u32Ret = Cfg_SourceGet(pstSrc, &pstList->pstRoutes[i], sizeof(NET_STATIC_ROUTE_S));
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    // Set last: when a route is cut short the old count stays, though routes already read have
    // overwritten the array.
    pstList->u32Num = u32Num;
    return BP_OK;
}

// The route record holds a pointer, so storing its plain bytes would save a memory address and
// lose the routes; the codec writes what it points to.
const CFG_CODEC_S s_stRouteCodec = {.pfnEncode = RouteListEncode, .pfnDecode = RouteListDecode};

/* Rows of the address, NIC-info and extended records: keyed by the NIC
 * index (address records also by the family word of the address). */
constexpr CFG_DESC_S IpDesc(uint32_t u32Id, const char *pszName)
{
    // The second key is the two-byte family word inside the address, so one NIC has an IPv4 and an
    // IPv6 record side by side. Code that reads or writes these records must set that word first.
    return {.u32CfgId = u32Id, .u32Size = sizeof(CFG_IP_ADDR_S), .u32KeyOffset = 0, .u32KeyLen = 4,
            .pDefault = nullptr, .pszName = pszName, .pstCodec = nullptr, .u32Flags = 0,
            .u32Key2Offset = offsetof(CFG_IP_ADDR_S, stIp) + offsetof(NET_IP_CFG_S, stAddr), .u32Key2Len = 2};
}

template <class T>
constexpr CFG_DESC_S KeyedDesc(uint32_t u32Id, const char *pszName, uint32_t u32KeyOff, uint32_t u32KeyLen)
{
    return {.u32CfgId = u32Id, .u32Size = sizeof(T), .u32KeyOffset = u32KeyOff, .u32KeyLen = u32KeyLen,
            .pDefault = nullptr, .pszName = pszName, .pstCodec = nullptr, .u32Flags = 0,
            .u32Key2Offset = 0, .u32Key2Len = 0};
}

// Row for a single record without a key. The row keeps the pDefault pointer, not a copy, so the
// default must live as long as the table, as the static constants above do.
template <class T>
constexpr CFG_DESC_S PlainDesc(uint32_t u32Id, const char *pszName, const void *pDefault)
{
    return {.u32CfgId = u32Id, .u32Size = sizeof(T), .u32KeyOffset = 0, .u32KeyLen = 0, .pDefault = pDefault,
            .pszName = pszName, .pstCodec = nullptr, .u32Flags = 0, .u32Key2Offset = 0, .u32Key2Len = 0};
}

// The address, NIC and extended records come in three sets: plain for single NICs, T15 for load
// balancing, T14 for fault tolerance. Writing the settings of one mode thus leaves the others
// alone. __NET_GetNetCfgCmd and __NET_GetIpCmdOfMode choose among the sets and must agree with
// each other.
const CFG_DESC_S s_astNetDescs[] = {
    IpDesc(CFG_IP_ADDR_CMD, "ip_addr"),
    PlainDesc<CFG_PPPOE_S>(CFG_PPPOE_CMD, "pppoe", nullptr),
    KeyedDesc<CFG_NIC_INFO_S>(CFG_NIC_CMD, "nic", 0, 4),
    PlainDesc<CFG_DNS_S>(CFG_DNS_CMD, "dns", &s_stDnsDefault),
    PlainDesc<CFG_UPNP_S>(CFG_UPNP_CMD, "upnp", &s_stUpnpDefault),
    KeyedDesc<CFG_NIC_EX_S>(CFG_NIC_EX_CMD, "nic_ex", 0, 4),
    PlainDesc<NET_NETWORK_EX_S>(CFG_NETWORK_EX_CMD, "network_ex", &s_stNetworkExDefault),
    IpDesc(CFG_IP_ADDR_T15_CMD, "ip_addr_t15"),
    KeyedDesc<CFG_NIC_INFO_S>(CFG_NIC_T15_CMD, "nic_t15", 0, 4),
    KeyedDesc<CFG_NIC_EX_S>(CFG_NIC_EX_T15_CMD, "nic_ex_t15", 0, 4),
    IpDesc(CFG_IP_ADDR_T14_CMD, "ip_addr_t14"),
    KeyedDesc<CFG_NIC_INFO_S>(CFG_NIC_T14_CMD, "nic_t14", 0, 4),
    KeyedDesc<CFG_NIC_EX_S>(CFG_NIC_EX_T14_CMD, "nic_ex_t14", 0, 4),
    PlainDesc<CFG_VPN_S>(CFG_VPN_CMD, "vpn", nullptr),
    KeyedDesc<CFG_8021X_S>(CFG_8021X_CMD, "8021x", 0, sizeof(VMP_RES_CODE_S)),
    KeyedDesc<CFG_ARP_GUARD_S>(CFG_ARP_GUARD_CMD, "arp_guard", 0, sizeof(VMP_RES_CODE_S)),
    KeyedDesc<CFG_NIC_NAME_S>(CFG_NIC_NAME_CMD, "nic_name", offsetof(CFG_NIC_NAME_S, u8NicIdx), 1),
    KeyedDesc<CFG_NIC_NAME_EX_S>(CFG_NIC_NAME_EX_CMD, "nic_name_ex", 0, 3),
    KeyedDesc<CFG_4G_S>(CFG_4G_CMD, "4g", offsetof(CFG_4G_S, u8CardIdx), 1),
    {.u32CfgId = CFG_STATIC_ROUTE_CMD, .u32Size = sizeof(NET_STATIC_ROUTE_LIST_S), .u32KeyOffset = 0,
     .u32KeyLen = 0, .pDefault = nullptr, .pszName = "static_route", .pstCodec = &s_stRouteCodec, .u32Flags = 0,
     .u32Key2Offset = 0, .u32Key2Len = 0},
};

// Plain ASCII ranges, independent of the locale. Slash, blank and quotes are left out because
// accepted names become part of a file path, of ip commands and of configuration text.
bool IsIfChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == ':' || c == '-';
}

uint32_t KindOfMode(uint8_t u8WorkMode)
{
    return u8WorkMode == NET_WORK_MODE_SINGLE ? DRV_ETH_KIND_NIC : DRV_ETH_KIND_BOND;
}

} // namespace

const CFG_DESC_S *NET_CfgDescs(uint32_t *pu32Num)
{
    if (pu32Num != nullptr)
        *pu32Num = sizeof(s_astNetDescs) / sizeof(s_astNetDescs[0]);
    return s_astNetDescs;
}

void __NET_GetNetWorkMode(uint8_t u8ResType, uint8_t *pu8Mode)
{
    switch (u8ResType) {
    case NET_RES_NIC: *pu8Mode = NET_WORK_MODE_SINGLE; break;
    case NET_RES_BOND_LB: *pu8Mode = NET_WORK_MODE_LOAD_BALANCE; break;
    case NET_RES_BOND_FT: *pu8Mode = NET_WORK_MODE_FAULT_TOLERANT; break;
    // *pu8Mode is not written here, so callers preset it; __NET_Drv_SetMTU and __NET_Drv_GetMAC
    // start with the single mode.
    default: NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Get invalid ResType %u", u8ResType); break;
    }
}

// Maps the resource type to its three record ids. Unlike __NET_GetIpCmdOfMode it reports no
// failure: an unknown type is logged and then gets the single-NIC ids through the shared last
// line. A caller for which that is wrong must check the type first, as __NET_DynamicGetIPAddr
// does.
void __NET_GetNetCfgCmd(uint8_t u8ResType, uint32_t *pu32Ip, uint32_t *pu32Nic, uint32_t *pu32Ex)
{
    switch (u8ResType) {
    case NET_RES_BOND_FT:
        *pu32Ip = CFG_IP_ADDR_T14_CMD, *pu32Nic = CFG_NIC_T14_CMD, *pu32Ex = CFG_NIC_EX_T14_CMD;
        return;
    case NET_RES_BOND_LB:
        *pu32Ip = CFG_IP_ADDR_T15_CMD, *pu32Nic = CFG_NIC_T15_CMD, *pu32Ex = CFG_NIC_EX_T15_CMD;
        return;
    case NET_RES_NIC: break;
    default: NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Get invalid ResType %u", u8ResType); break;
    }
    *pu32Ip = CFG_IP_ADDR_CMD, *pu32Nic = CFG_NIC_CMD, *pu32Ex = CFG_NIC_EX_CMD;
}

uint32_t __NET_GetIpCmdOfMode(uint8_t u8WorkMode, uint32_t *pu32Cmd)
{
    switch (u8WorkMode) {
    case NET_WORK_MODE_SINGLE: *pu32Cmd = CFG_IP_ADDR_CMD; return BP_OK;
    case NET_WORK_MODE_LOAD_BALANCE: *pu32Cmd = CFG_IP_ADDR_T15_CMD; return BP_OK;
    case NET_WORK_MODE_FAULT_TOLERANT: *pu32Cmd = CFG_IP_ADDR_T14_CMD; return BP_OK;
    default:
        /* A fixed line: the mode is not printed. */
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "%s", "invalid u8WorkMode (u%).");
        return BP_E_PARAM;
    }
}

uint32_t __NET_GetNicNum(uint8_t u8WorkMode, uint8_t *pu8Count)
{
    switch (u8WorkMode) {
    case NET_WORK_MODE_SINGLE: {
        uint32_t u32Nics = DEV_GET_NIC_NUM();
        // With a switch the last NIC is left out of the count; __NET_GetInnerIPAddr reads the
        // address of that one. 3 NICs and a switch give 2. The test for more than 0 keeps the
        // unsigned count from wrapping.
        if (DEV_GET_SWITCH_NUM() != 0 && u32Nics > 0)
            u32Nics--;
        *pu8Count = static_cast<uint8_t>(u32Nics);
        return BP_OK;
    }
    case NET_WORK_MODE_LOAD_BALANCE:
    case NET_WORK_MODE_FAULT_TOLERANT: *pu8Count = static_cast<uint8_t>(DEV_GET_DEV_BOND_NUM()); return BP_OK;
    default: return BP_E_PARAM;
    }
}

uint32_t NET_ReadIp(uint32_t u32Cmd, uint32_t u32NicIdx, uint16_t u16Family, NET_IP_CFG_S *pstIp)
{
    CFG_IP_ADDR_S stRec{};
    stRec.u32NicIdx = u32NicIdx;
    stRec.stIp.stAddr.u16Family = u16Family;
    uint32_t u32Ret = Cfg_GetLen(u32Cmd, &stRec, sizeof(stRec));
    if (u32Ret == BP_OK)
        *pstIp = stRec.stIp;
    return u32Ret;
}

uint32_t __NET_Cfg_ReadNIC(const VMP_RES_CODE_S *pstRes, NET_NIC_CFG_S *pstCfg, NET_NIC_EX_S *pstEx)
{
    if (pstRes == nullptr || pstCfg == nullptr || pstEx == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ip = 0, u32Nic = 0, u32Ex = 0;
    __NET_GetNetCfgCmd(pstRes->u8ResType, &u32Ip, &u32Nic, &u32Ex);
    // Channel ids count from 1, NIC indexes from 0: channel 2 is index 1. An id of 0 would wrap to
    // 4294967295, so callers must pass 1 or more.
    const uint32_t u32Idx = static_cast<uint32_t>(pstRes->u8ChlID) - 1;
    // The four records are read one after the other and the first failure ends the read. pstCfg
    // may then be partly filled, while pstEx is written last, after all four reads have succeeded.
    uint32_t u32Ret = NET_ReadIp(u32Ip, u32Idx, BP_ADDR_FAMILY_IPV4, &pstCfg->stIpv4);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get ipv4 addr failed enCmd %d", u32Ip);
        return u32Ret;
    }
    if ((u32Ret = NET_ReadIp(u32Ip, u32Idx, BP_ADDR_FAMILY_IPV6, &pstCfg->stIpv6)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get ipv6 addr failed");
        return u32Ret;
    }
    CFG_NIC_INFO_S stInfo{};
    stInfo.u32NicIdx = u32Idx;
    if ((u32Ret = Cfg_GetLen(u32Nic, &stInfo, sizeof(stInfo))) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get nic info failed");
        return u32Ret;
    }
    pstCfg->stInfo = stInfo.stInfo;
    CFG_NIC_EX_S stEx{};
    stEx.u32NicIdx = u32Idx;
    if ((u32Ret = Cfg_GetLen(u32Ex, &stEx, sizeof(stEx))) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get extend nic info failed");
        return u32Ret;
    }
    *pstEx = stEx.stEx;
    return BP_OK;
}

// Writes four records one by one and stops at the first failure. There is no rollback: if the NIC
// info cannot be stored, both new addresses already are. A caller that needs all or nothing must
// write the old values back.
uint32_t __NET_Cfg_WriteNIC(const VMP_RES_CODE_S *pstRes, const NET_NIC_CFG_S *pstCfg, const NET_NIC_EX_S *pstEx)
{
    if (pstRes == nullptr || pstCfg == nullptr || pstEx == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ip = 0, u32Nic = 0, u32Ex = 0;
    __NET_GetNetCfgCmd(pstRes->u8ResType, &u32Ip, &u32Nic, &u32Ex);
    const uint32_t u32Idx = static_cast<uint32_t>(pstRes->u8ChlID) - 1;
    CFG_IP_ADDR_S stIp{.u32NicIdx = u32Idx, .stIp = pstCfg->stIpv4};
    // Forced because the family is part of the key; an unset or swapped family word from the
    // caller would store the record under another key, where NET_ReadIp would not find it.
    stIp.stIp.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    uint32_t u32Ret = Cfg_SetLen(u32Ip, &stIp, sizeof(stIp));
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Set ipv4 addr failed enCmd %d", u32Ip);
        return u32Ret;
    }
    stIp.stIp = pstCfg->stIpv6;
    stIp.stIp.stAddr.u16Family = BP_ADDR_FAMILY_IPV6;
    if ((u32Ret = Cfg_SetLen(u32Ip, &stIp, sizeof(stIp))) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Set ipv6 addr failed");
        return u32Ret;
    }
    CFG_NIC_INFO_S stInfo{.u32NicIdx = u32Idx, .stInfo = pstCfg->stInfo};
    if ((u32Ret = Cfg_SetLen(u32Nic, &stInfo, sizeof(stInfo))) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Set nic info failed");
        return u32Ret;
    }
    CFG_NIC_EX_S stEx{.u32NicIdx = u32Idx, .stEx = *pstEx};
    if ((u32Ret = Cfg_SetLen(u32Ex, &stEx, sizeof(stEx))) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Set extend nic info failed");
    return u32Ret;
}

uint32_t NET_ReadNetworkEx(NET_NETWORK_EX_S *pstEx)
{
    *pstEx = NET_NETWORK_EX_S{};
    return Cfg_GetLen(CFG_NETWORK_EX_CMD, pstEx, sizeof(*pstEx));
}

uint32_t NET_ReadPppoe(CFG_PPPOE_S *pstPppoe)
{
    *pstPppoe = CFG_PPPOE_S{};
    return Cfg_GetLen(CFG_PPPOE_CMD, pstPppoe, sizeof(*pstPppoe));
}

// The order of the tests matters: an unused NIC has no state whatever its settings, and PPPoE
// outranks the assign type but applies to the default NIC alone. With default NIC 1 and PPPoE on,
// channel 1 is PPPOE and channel 2 with assign type 1 is DHCP.
uint32_t __NET_GetNicAddrState(uint8_t u8AssignType, uint8_t u8ChlId, uint8_t u8DefaultNic, uint8_t bPppoe,
                               uint8_t bUsed)
{
    if (bUsed == 0)
        return NET_NIC_STATE_NONE;
    if (u8ChlId == u8DefaultNic && bPppoe == 1)
        return NET_NIC_STATE_PPPOE;
    return u8AssignType != 0 ? NET_NIC_STATE_DHCP : NET_NIC_STATE_STATIC;
}

int32_t __NET_GetRouteMetric(uint8_t u8ChlId, uint8_t u8DefaultNic, uint8_t bPppoe)
{
    if (u8ChlId == u8DefaultNic)
        return bPppoe == 1 ? 0 : 1;
    // Channels 1, 2 and 3 get 4, 6 and 8, so no two share a metric and they stay above the default
    // NIC's 0 or 1. The lowest metric wins in route selection.
    return (static_cast<int32_t>(u8ChlId) + 1) * 2;
}

bool NET_IsValidIfName(const char *pszName)
{
    if (pszName == nullptr)
        return false;
    // Looks at 16 bytes at most, so an unterminated buffer of that size is not overrun. A result
    // of 16 means too long: Linux interface names hold 15 characters and the terminator.
    const size_t ulLen = strnlen(pszName, 16);
    if (ulLen == 0 || ulLen > 15)
        return false;
    for (size_t i = 0; i < ulLen; i++)
        if (!IsIfChar(pszName[i]))
            return false;
    return true;
}

uint32_t NET_COMM_GetNicNameByIndex(uint32_t u32Index, uint32_t u32Len, char *pszDst)
{
    if (pszDst == nullptr || u32Len == 0)
        return BP_E_PARAM;
    CFG_NIC_NAME_S stName{};
    stName.u8NicIdx = static_cast<uint8_t>(u32Index);
    uint32_t u32Ret = Cfg_GetLen(CFG_NIC_NAME_CMD, &stName, sizeof(stName));
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get nic %u name ", u32Index);
        return u32Ret;
    }
    // The stored name may fill the whole field; the forced terminator bounds the later reads, and
    // the name check then refuses an empty or malformed name. pszDst is written after both steps,
    // so it keeps its content on failure.
    stName.szName[sizeof(stName.szName) - 1] = '\0';
    if (!NET_IsValidIfName(stName.szName)) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Refused interface name of nic %u", u32Index);
        return BP_E_PARAM;
    }
    snprintf(pszDst, u32Len, "%s", stName.szName);
    return BP_OK;
}

uint32_t __NET_PackEthName(const VMP_RES_CODE_S *pstRes, char szName[32])
{
    // The mapping index counts from 1: index 1 asks for the name of NIC 0, and 0 stands for no NIC
    // that could be looked up. szName must really have 32 bytes, as that size is passed on.
    if (pstRes == nullptr || pstRes->u8MappingChlIndex == 0)
        return BP_E_PARAM;
    uint32_t u32Ret = NET_COMM_GetNicNameByIndex(pstRes->u8MappingChlIndex - 1u, 32, szName);
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to Nic %u name ", pstRes->u8MappingChlIndex - 1u);
    return u32Ret;
}

uint32_t NET_GetNicNameEx(uint8_t u8Idx, uint8_t u8Kind, char szName[32])
{
    CFG_NIC_NAME_EX_S stName{};
    stName.u8NicIdx = u8Idx;
    stName.u8Kind = u8Kind;
    uint32_t u32Ret = Cfg_GetLen(CFG_NIC_NAME_EX_CMD, &stName, sizeof(stName));
    if (u32Ret != BP_OK)
        return u32Ret;
    stName.szName[sizeof(stName.szName) - 1] = '\0';
    if (!NET_IsValidIfName(stName.szName))
        return BP_E_PARAM;
    snprintf(szName, 32, "%s", stName.szName);
    return BP_OK;
}

namespace {
// Carries the wanted name into the Cfg_ForEach callback and the match back out: the callback gets
// a plain pointer argument and captures nothing.
struct FindName {
    std::string strName;
    bool bFound = false;
    uint8_t u8Idx = 0;
    uint8_t u8Alias = 0;
};
} // namespace

uint32_t __NET_GetNicIndex(const char *pszName, uint8_t *pu8Idx, uint8_t *pu8Alias)
{
    if (pszName == nullptr || pu8Idx == nullptr || pu8Alias == nullptr)
        return BP_E_PARAM;
    FindName stFind;
    stFind.strName = pszName;
    CFG_NIC_NAME_S stRec{};
    uint32_t u32Ret = Cfg_ForEach(
        CFG_NIC_NAME_CMD, &stRec,
        [](const void *pRec, void *pArg) {
            const auto *pst = static_cast<const CFG_NIC_NAME_S *>(pRec);
            auto *pFind = static_cast<FindName *>(pArg);
            // Lengths are compared first: a prefix such as "eth1" then does not match "eth10", and
            // a stored name that fills its field without a terminator is not read past its end.
            if (strnlen(pst->szName, sizeof(pst->szName)) == pFind->strName.size() &&
                memcmp(pst->szName, pFind->strName.data(), pFind->strName.size()) == 0) {
                pFind->bFound = true;
                pFind->u8Idx = pst->u8NicIdx;
                pFind->u8Alias = pst->u8AliasNum;
                return false;
            }
            return true;
        },
        &stFind);
    if (u32Ret == BP_OK && !stFind.bFound)
        u32Ret = BP_E_NOTFOUND;
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get cfg of nic index, nic name %s", pszName);
        return u32Ret;
    }
    *pu8Idx = stFind.u8Idx;
    *pu8Alias = stFind.u8Alias;
    return BP_OK;
}

bool NET_IsIpv4Text(const char *pszText)
{
    struct in_addr st;
    return pszText != nullptr && inet_pton(AF_INET, pszText, &st) == 1;
}

bool NET_IsSafeAccountText(const char *pszText, size_t ulMax, bool bNoBlank)
{
    const size_t ulLen = strnlen(pszText, ulMax);
    for (size_t i = 0; i < ulLen; i++) {
        // Read through unsigned char, as a signed char would turn bytes from 0x80 up negative and
        // the control-character test would refuse them; UTF-8 text passes. Quotes and backslash
        // are refused in both modes, blank and # just with bNoBlank. An empty text passes.
        const auto c = static_cast<unsigned char>(pszText[i]);
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '\\' || (bNoBlank && (c == ' ' || c == '#')))
            return false;
    }
    return true;
}

uint32_t __NET_File_GetRoute(const char *pszName, NET_IP_CFG_S *pstIp)
{
    if (pszName == nullptr || pstIp == nullptr)
        return BP_E_PARAM;
    if (!NET_IsValidIfName(pszName)) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call BP_snprintf, possible string to long.");
        return BP_E_GENERAL;
    }
    // The results are reset before the file is opened, so a missing or cut file gives zeros, not
    // the caller's old values. u8AssignType is left alone. A missing file still returns BP_OK;
    // callers see it in the zero address.
    BP_ADDR_S stZero{};
    stZero.u16Family = BP_ADDR_FAMILY_IPV4;
    pstIp->stAddr = stZero;
    pstIp->stGateway = stZero;
    pstIp->u16Prefix = 0;
    std::string strText;
    if (SYS_ReadFile(SYS_Path((std::string(kDhcpFilePrefix) + pszName).c_str()), &strText) != BP_OK) {
        NET_LOG(BP_LOG_WARN, BP_E_FILE, "fopen NET_DHCP_FILE failed.");
        return BP_OK;
    }
    /* Three lines in this order: ipaddr=, netmask=, gateway= */
    std::istringstream is(strText);
    std::string strLine;
    for (uint32_t u32Line = 0; u32Line < 3 && std::getline(is, strLine); u32Line++) {
        // As long as the line plus a terminator, so %s without a width cannot overrun it.
        std::vector<char> vecVal(strLine.size() + 1, '\0');
        int s32Got = 0;
        if (u32Line == 0)
            s32Got = sscanf(strLine.c_str(), "ipaddr=%s\n", vecVal.data());
        else if (u32Line == 1)
            s32Got = sscanf(strLine.c_str(), "netmask=%s\n", vecVal.data());
        else
            s32Got = sscanf(strLine.c_str(), "gateway=%s\n", vecVal.data());
        // A line with another key or no value ends the reading, so the order of the three lines is
        // binding; what was read before stays.
        if (s32Got != 1)
            break;
        if (u32Line == 1) {
            uint32_t u32Prefix = 0;
            if (BP_GetNetmaskFieldFromIpv4Str(vecVal.data(), &u32Prefix) == BP_OK)
                pstIp->u16Prefix = static_cast<uint16_t>(u32Prefix);
        } else {
            (void)BP_inet_pton(BP_ADDR_FAMILY_IPV4, vecVal.data(), u32Line == 0 ? &pstIp->stAddr : &pstIp->stGateway);
        }
    }
    return BP_OK;
}

uint32_t __NET_DynamicGetIPAddr(const VMP_RES_CODE_S *pstRes, NET_IP_CFG_S *pstIp)
{
    if (pstRes == nullptr || pstIp == nullptr)
        return BP_E_NULL;
    uint32_t u32Ip = 0, u32Nic = 0, u32Ex = 0;
    // Checked here because __NET_GetNetCfgCmd would answer an unknown type with the single-NIC
    // ids, and the wrong record would be read.
    if (pstRes->u8ResType != NET_RES_NIC && pstRes->u8ResType != NET_RES_BOND_FT &&
        pstRes->u8ResType != NET_RES_BOND_LB) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get ip addr cfg cmd.");
        return BP_E_PARAM;
    }
    __NET_GetNetCfgCmd(pstRes->u8ResType, &u32Ip, &u32Nic, &u32Ex);
    uint32_t u32Ret = NET_ReadIp(u32Ip, pstRes->u8ChlID - 1u, BP_ADDR_FAMILY_IPV4, pstIp);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get ip addr info.");
        return u32Ret;
    }
    // Any assign type but 1 is answered from the configuration. For 1 the configured address,
    // gateway and prefix are replaced by those in the DHCP file, found through the interface name.
    if (pstIp->u8AssignType != 1)
        return BP_OK;
    char szName[32] = {};
    if ((u32Ret = __NET_PackEthName(pstRes, szName)) != BP_OK ||
        (u32Ret = __NET_File_GetRoute(szName, pstIp)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get dhcp ip addr.");
    return u32Ret;
}

uint32_t __NET_SetDNS(const char *pszName, uint32_t u32State, const CFG_DNS_S *pstDns)
{
    NET_LOG(BP_LOG_DETAIL, 0, "Set dns u32AssignIPType %u.", u32State);
    // An unused NIC, or a state beyond the known range, leaves the present file as it is. The test
    // relies on NET_NIC_STATE_PPPOE being the highest state.
    if (u32State == NET_NIC_STATE_NONE || u32State > NET_NIC_STATE_PPPOE)
        return BP_OK;
    const char *pszHead = u32State == NET_NIC_STATE_PPPOE ? "ppp0" : pszName;
    if (!NET_IsValidIfName(pszHead) || pstDns == nullptr)
        return BP_E_PARAM;
    std::string strText = "#ifconfig " + std::string(pszHead) + " " + std::to_string(DEV_GET_NIC_NUM()) + "\n";
    // Servers are written for static addresses alone; with DHCP or PPPoE the file is reduced to
    // the header line. An address that cannot be turned into text is skipped and the rest is still
    // written.
    if (u32State == NET_NIC_STATE_STATIC)
        for (const BP_ADDR_S *pstAddr : {&pstDns->stDns1, &pstDns->stDns2}) {
            char szAddr[64] = {};
            if (BP_inet_ntop(pstAddr, szAddr, sizeof(szAddr)) != BP_OK) {
                NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Set dns addr failed.");
                continue;
            }
            strText += "nameserver " + std::string(szAddr) + " \n";
        }
    uint32_t u32Ret = SYS_WriteFileAtomic(SYS_Path(kResolvConf), strText, 0644);
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Set dns header.");
    return u32Ret;
}

uint32_t __NET_File_GetDNS(CFG_DNS_S *pstDns)
{
    BP_ADDR_S stZero{};
    stZero.u16Family = BP_ADDR_FAMILY_IPV4;
    pstDns->stDns1 = stZero;
    pstDns->stDns2 = stZero;
    std::string strText;
    if (SYS_ReadFile(SYS_Path(kResolvConf), &strText) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_FILE, "Failed to open the file of real dns info.");
        return BP_E_FILE;
    }
    std::istringstream is(strText);
    std::string strLine;
    BP_ADDR_S *apstOut[] = {&pstDns->stDns1, &pstDns->stDns2};
    uint32_t u32Found = 0;
    // Looks at three lines at most: the header and two servers, as __NET_SetDNS writes them.
    // Skipped lines use up one of the three, so a server further down is not found. With fewer
    // than two servers the remaining outputs stay zero.
    for (int i = 0; i < 3 && u32Found < 2 && std::getline(is, strLine); i++) {
        if (strLine.size() > 74)
            strLine.resize(74);
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (strLine.empty() || strLine[0] == '#' ||
            sscanf(strLine.c_str(), "nameserver %u.%u.%u.%u", &a, &b, &c, &d) != 4 || a > 255 || b > 255 ||
            c > 255 || d > 255)
            continue;
        BP_ADDR_S *pst = apstOut[u32Found++];
        pst->au8Addr[0] = static_cast<uint8_t>(a);
        pst->au8Addr[1] = static_cast<uint8_t>(b);
        pst->au8Addr[2] = static_cast<uint8_t>(c);
        pst->au8Addr[3] = static_cast<uint8_t>(d);
    }
    return BP_OK;
}

namespace {

/* "ip address add|del" of the factory secondary address on NIC 0's
 * configured name, so it is removed from the interface it was added to. */
uint32_t SecondIp(const char *pszVerb, const char *pszFail)
{
    char szName[32] = {};
    uint32_t u32Ret = NET_GetNicNameEx(0, 0, szName);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to Nic %u name ", 0u);
        return u32Ret;
    }
    NET_CMD_LIST_S stCmds;
    (void)stCmds.Run({"ip", "address", pszVerb, kSecondIp, "dev", szName, "label", std::string(szName) + ":1"});
    if (NET_RunCmds(stCmds) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "%s", pszFail);
        return BP_E_GENERAL;
    }
    return BP_OK;
}

} // namespace

uint32_t __NET_AddSecondlyIpForEth0()
{
    return SecondIp("add", "Failed to add secondly ip address");
}

uint32_t __NET_DelSecondlyIpForEth0()
{
    return SecondIp("del", "Failed to del secondly ip address");
}

uint32_t __NET_Drv_SetMTU(const VMP_RES_CODE_S *pstRes, const NET_NIC_INFO_S *pstInfo)
{
    uint8_t u8Mode = NET_WORK_MODE_SINGLE;
    __NET_GetNetWorkMode(pstRes->u8ResType, &u8Mode);
    DRV_ETH_MODE_S st{};
    st.u8NicIdx = static_cast<uint8_t>(pstRes->u8ChlID - 1);
    // Link mode and MTU travel in one driver call, so a caller changing one must fill in the
    // present value of the other.
    st.u8Mode = pstInfo->u8LinkMode;
    st.u32Mtu = pstInfo->u16Mtu;
    st.u32Kind = KindOfMode(u8Mode);
    uint32_t u32Ret = DRV_PerpCtl(DRV_ETH_SET_MODE_PARAM, &st, sizeof(st));
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "call DRV_PerpCtl set eth mode failed");
    return u32Ret;
}

uint32_t NET_DrvMacOf(uint8_t u8WorkMode, uint32_t u32Idx, uint8_t au8Mac[6])
{
    DRV_ETH_MAC_S st{};
    st.u8NicIdx = static_cast<uint8_t>(u32Idx);
    st.u32Kind = KindOfMode(u8WorkMode);
    uint32_t u32Ret = DRV_PerpCtl(DRV_ETH_GET_MAC_ADDRESS, &st, sizeof(st));
    // au8Mac is written in both cases: the driver's answer, or six zeros after a failure.
    // __NET_Drv_GetMAC returns nothing, so the zeros are its callers' sign of an error.
    memcpy(au8Mac, st.au8Mac, 6);
    if (u32Ret != BP_OK)
        memset(au8Mac, 0, 6);
    return u32Ret;
}

void __NET_Drv_GetMAC(const VMP_RES_CODE_S *pstRes, uint8_t au8Mac[6])
{
    uint8_t u8Mode = NET_WORK_MODE_SINGLE;
    __NET_GetNetWorkMode(pstRes->u8ResType, &u8Mode);
    uint32_t u32Ret = NET_DrvMacOf(u8Mode, pstRes->u8ChlID - 1u, au8Mac);
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get Mac address failed, err:%u", u32Ret);
}

bool NET_UsesHostNics()
{
    return SYS_GetRoot() == "/" || SYS_BoardGetStr("nic_backend", "") == "host";
}

uint32_t __NET_GetInnerIPAddr(NET_IP_CFG_S *pstIp)
{
    // The inner port is the last NIC and is looked up just on boards with a switch: 3 NICs give
    // index 2. The test for 0 NICs also keeps the subtraction from wrapping.
    if (DEV_GET_SWITCH_NUM() == 0 || DEV_GET_NIC_NUM() == 0)
        return BP_E_PARAM;
    uint32_t u32Ret = NET_ReadIp(CFG_IP_ADDR_CMD, DEV_GET_NIC_NUM() - 1, BP_ADDR_FAMILY_IPV4, pstIp);
    if (u32Ret != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to Get ipv4 addr.");
    return u32Ret;
}

uint32_t NET_MaskOf(uint32_t u32Prefix)
{
    // 0 and values from 32 up are handled apart, because shifting a 32-bit value by 32 is
    // undefined. A prefix of 24 shifts by 8 and gives 0xFFFFFF00, which is then put into network
    // order.
    return htonl(u32Prefix == 0 ? 0 : (u32Prefix >= 32 ? 0xFFFFFFFFu : 0xFFFFFFFFu << (32 - u32Prefix)));
}

uint32_t NET_Ip4Of(const BP_ADDR_S &stAddr)
{
    uint32_t u32 = 0;
    // The bytes are copied as they lie, so the result is in network order and can be combined with
    // NET_MaskOf directly. memcpy asks no alignment of the byte array.
    memcpy(&u32, stAddr.au8Addr, 4);
    return u32;
}

void NET_SetIp4(BP_ADDR_S *pstAddr, uint32_t u32NetOrder)
{
    *pstAddr = BP_ADDR_S{};
    pstAddr->u16Family = BP_ADDR_FAMILY_IPV4;
    memcpy(pstAddr->au8Addr, &u32NetOrder, 4);
}

std::string NET_Ip4Text(const BP_ADDR_S &stAddr)
{
    char sz[INET_ADDRSTRLEN] = {};
    // Reads the first four bytes whatever u16Family says, so callers must hand in IPv4 addresses.
    // The buffer holds the longest dotted text with its terminator.
    inet_ntop(AF_INET, stAddr.au8Addr, sz, sizeof(sz));
    return sz;
}
