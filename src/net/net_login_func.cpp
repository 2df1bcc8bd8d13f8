/*
 * Address queries other modules ask the network module (net_login_func.h).
 */
#include "src/net/net_login_func.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/drv/drv.h"
#include "src/frame/core_net.h"
#include "src/frame/core_res.h"
#include "src/net/net_cfg.h"
#include "src/net/net_internal.h"

namespace {

/* Private ranges, in this order. */
bool IsPrivate(uint32_t u32Host)
{
    return (u32Host & 0xFFFF0000u) == 0xC0A80000u || (u32Host & 0xFFF00000u) == 0xAC100000u ||
           (u32Host & 0xFF000000u) == 0x7F000000u || (u32Host & 0xFF000000u) == 0x0A000000u;
}

/* Calls fnVisit with the IPv4 settings in use of every user interface of
 * the work mode in force (interfaces never configured are left out) until
 * it returns true. 0, or the code of a read that failed. */
template <class F>
uint32_t ForEachUserNicAddr(F fnVisit)
{
    NET_NETWORK_EX_S stNet{};
    uint32_t u32Ret = NET_ReadNetworkEx(&stNet);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get extend network failed.");
        return u32Ret;
    }
    uint8_t u8Count = 0;
    // Whatever code the count fails with, callers see BP_E_PARAM, the answer for a work mode that
    // cannot be used.
    if (__NET_GetNicNum(stNet.u8WorkMode, &u8Count) != BP_OK)
        return BP_E_PARAM;
    for (uint8_t i = 1; i <= u8Count; i++) {
        VMP_RES_CODE_S stRes{};
        CORE_GetNetCardRes(i, stNet.u8WorkMode, &stRes);
        NET_IP_CFG_S stIp{};
        if ((u32Ret = __NET_DynamicGetIPAddr(&stRes, &stIp)) == CFG_E_NOREC)
            continue; /* never configured: no address */
        if (u32Ret != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get network info.");
            return u32Ret;
        }
        // Stopping early also returns BP_OK, so a visitor has to report its finding through a
        // variable it captures.
        if (fnVisit(stIp))
            break;
    }
    return BP_OK;
}

} // namespace

// Compares the address with the local end in the PPP result, whichever of the two links is
// enabled. The flag is cleared before the first read, so it is 0 whenever a read fails.
uint32_t NET_IsPPPNet(const BP_ADDR_S *pstAddr, uint32_t *pu32Flag)
{
    if (pstAddr == nullptr || pu32Flag == nullptr)
        return BP_E_PARAM;
    *pu32Flag = 0;
    CFG_PPPOE_S stPppoe{};
    uint32_t u32Ret = NET_ReadPppoe(&stPppoe);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get pppoe info from Cfg.");
        return u32Ret;
    }
    CFG_VPN_S stVpn{};
    if ((u32Ret = Cfg_GetLen(CFG_VPN_CMD, &stVpn, sizeof(stVpn))) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get vpn info from Cfg, err=%u.", u32Ret);
        return u32Ret;
    }
    // The PPP result is consulted only while one of the links is enabled; with both off the answer
    // is 0.
    if (stPppoe.bEnable != 1 && stVpn.bEnable != 1)
        return BP_OK;
    int32_t s32Status = -1;
    char szLocal[CORE_IPV4_TEXT_LEN] = {}, szMask[CORE_IPV4_TEXT_LEN] = {}, szPeer[CORE_IPV4_TEXT_LEN] = {};
    BP_ADDR_S stLocal{};
    // The order of the tests matters: the text is parsed only after a result was read with status
    // 0, and the addresses are compared only once both are known to be IPv4. A link that is not up
    // fails one of these tests and gives flag 0 with BP_OK, not an error.
    if (CORE_GetPPPoEResult(&s32Status, szLocal, szMask, szPeer) == BP_OK && s32Status == 0 &&
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, szLocal, &stLocal) == BP_OK && pstAddr->u16Family == BP_ADDR_FAMILY_IPV4 &&
        NET_Ip4Of(stLocal) == NET_Ip4Of(*pstAddr))
        *pu32Flag = 1;
    return BP_OK;
}

// Starts from 1 and clears the flag on a match, first among the user interfaces, then on the inner
// NIC. A failed read leaves it at 1, so the return code has to be looked at first.
uint32_t NET_JudegServIPIsPubNetwork(const BP_ADDR_S *pstAddr, uint32_t *pu32Flag)
{
    if (pstAddr == nullptr || pu32Flag == nullptr)
        return BP_E_PARAM;
    *pu32Flag = 1;
    uint32_t u32Ret = ForEachUserNicAddr([&](const NET_IP_CFG_S &stIp) {
        NET_LOG(BP_LOG_NOTICE, 0, "conf be32Ipv4Addr %u, set be32Ipv4Addr %u.", NET_Ip4Of(stIp.stAddr),
                NET_Ip4Of(*pstAddr));
        if (NET_Ip4Of(stIp.stAddr) == 0 || NET_Ip4Of(stIp.stAddr) != NET_Ip4Of(*pstAddr))
            return false;
        NET_LOG(BP_LOG_NOTICE, 0, "The login of ServIP is same network.");
        *pu32Flag = 0;
        return true;
    });
    if (u32Ret != BP_OK || *pu32Flag == 0)
        return u32Ret;
    NET_IP_CFG_S stInner{};
    // The inner NIC is looked at only on a board with a switch. If it has no record, the address
    // stays public and the call succeeds.
    if (DEV_GET_SWITCH_NUM() != 0) {
        if ((u32Ret = __NET_GetInnerIPAddr(&stInner)) == CFG_E_NOREC)
            return BP_OK;
        if (u32Ret != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get inner ip addr info, Error.");
            return u32Ret;
        }
        if (NET_Ip4Of(stInner.stAddr) == NET_Ip4Of(*pstAddr))
            *pu32Flag = 0;
    }
    return BP_OK;
}

// Tries the cheapest test first: the private ranges, then the subnets of the user interfaces, then
// the inner NIC's. A client that is not IPv4 gets flag 0 with BP_OK.
uint32_t NET_JudegUserIPIsSameOrPrivateNet(const BP_ADDR_S *pstAddr, uint32_t *pu32Flag)
{
    if (pstAddr == nullptr || pu32Flag == nullptr)
        return BP_E_PARAM;
    *pu32Flag = 0;
    if (pstAddr->u16Family != BP_ADDR_FAMILY_IPV4)
        return BP_OK;
    const uint32_t u32Client = NET_Ip4Of(*pstAddr);
    // A private client is answered before any configuration is read, so a store that fails cannot
    // change that answer.
    if (IsPrivate(ntohl(u32Client))) {
        *pu32Flag = 1;
        return BP_OK;
    }
    /* An interface without an address (DHCP without a lease) has no
     * subnet: 0.0.0.0/0 would make every client local. */
    uint32_t u32Ret = ForEachUserNicAddr([&](const NET_IP_CFG_S &stIp) {
        const uint32_t u32Mask = NET_MaskOf(stIp.u16Prefix);
        if (NET_Ip4Of(stIp.stAddr) != 0 && (NET_Ip4Of(stIp.stAddr) & u32Mask) == (u32Client & u32Mask))
            *pu32Flag = 1;
        return *pu32Flag == 1;
    });
    if (u32Ret != BP_OK || *pu32Flag == 1)
        return u32Ret;
    if (DEV_GET_SWITCH_NUM() != 0) {
        NET_IP_CFG_S stInner{};
        if ((u32Ret = __NET_GetInnerIPAddr(&stInner)) == CFG_E_NOREC)
            return BP_OK;
        if (u32Ret != BP_OK) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to get ip addr info, Error.");
            return u32Ret;
        }
        // The inner NIC is not among the interfaces visited above, so its subnet needs the same
        // test here, again leaving out an address of zero.
        const uint32_t u32Mask = NET_MaskOf(stInner.u16Prefix);
        if (NET_Ip4Of(stInner.stAddr) != 0 && (NET_Ip4Of(stInner.stAddr) & u32Mask) == (u32Client & u32Mask)) {
            *pu32Flag = 1;
            return BP_OK;
        }
    }
    NET_LOG(BP_LOG_DETAIL, 0, "The login of ServIP is public network.");
    return BP_OK;
}

// Hands out the interface's own address; the gateway in the same settings is not used. The output
// is written only on success.
uint32_t NET_GetDefaultGateIP(BP_ADDR_S *pstAddr)
{
    if (pstAddr == nullptr)
        return 111;
    NET_NETWORK_EX_S stNet{};
    uint32_t u32Ret = NET_ReadNetworkEx(&stNet);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get data from config.");
        return u32Ret;
    }
    // The command number itself is not used: the look-up serves to refuse an invalid work mode
    // before the interface is asked for.
    uint32_t u32Cmd = 0;
    if (__NET_GetIpCmdOfMode(stNet.u8WorkMode, &u32Cmd) != BP_OK)
        return BP_E_PARAM;
    VMP_RES_CODE_S stRes{};
    CORE_GetNetCardRes(stNet.u8DefaultNic, stNet.u8WorkMode, &stRes);
    NET_IP_CFG_S stIp{};
    if ((u32Ret = __NET_DynamicGetIPAddr(&stRes, &stIp)) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get ipv4 addr failed");
        return u32Ret;
    }
    *pstAddr = stIp.stAddr;
    return BP_OK;
}

uint32_t NET_GetMAC_ByCardID(uint32_t u32Index, uint8_t au8Mac[6])
{
    if (au8Mac == nullptr)
        return BP_E_PARAM;
    NET_NETWORK_EX_S stNet{};
    uint32_t u32Ret = NET_ReadNetworkEx(&stNet);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get extend network failed.");
        return u32Ret;
    }
    // As in NET_GetDefaultGateIP, the look-up only checks the work mode, so that the driver is not
    // asked with an invalid one.
    uint32_t u32Cmd = 0;
    if (__NET_GetIpCmdOfMode(stNet.u8WorkMode, &u32Cmd) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "get invalid network workmode %u", stNet.u8WorkMode);
        return BP_E_PARAM;
    }
    if ((u32Ret = NET_DrvMacOf(stNet.u8WorkMode, u32Index, au8Mac)) != BP_OK)
        NET_LOG(BP_LOG_ERROR, u32Ret, "Get Mac address failed.");
    return u32Ret;
}

// Finds the local address used towards the peer, then the NIC whose stored IPv4 address equals it,
// and returns that NIC's MAC.
uint32_t NET_GetMacByIP(const char *pszIp, uint8_t au8Mac[6])
{
    if (pszIp == nullptr || au8Mac == nullptr)
        return BP_E_PARAM;
    // The work mode is needed only for the two answers that fall back to index 0, so a failed read
    // does not end the call.
    NET_NETWORK_EX_S stNet{};
    (void)NET_ReadNetworkEx(&stNet);
    if (pszIp[0] == '\0') {
        (void)NET_DrvMacOf(stNet.u8WorkMode, 0, au8Mac);
        return BP_OK;
    }
    BP_ADDR_S stPeer{}, stLocal{};
    if (BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszIp, &stPeer) != BP_OK) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Fail to convert IP addr %s.Err:%d.", pszIp, BP_E_PARAM);
        return BP_E_PARAM;
    }
    uint32_t u32Ret = CORE_GetLocalSockAddrEx(&stPeer, &stLocal);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Fail to get local IP to IP %s.", pszIp);
        return u32Ret;
    }
    if (stLocal.u16Family != BP_ADDR_FAMILY_IPV4) {
        NET_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Not supported domain type %u.", stLocal.u16Family);
        return BP_E_FAILED;
    }
    // The records are per NIC and count from 0, whatever work mode is in force. A NIC without a
    // record is passed over; any other read error ends the search.
    for (uint32_t i = 0; i < DEV_GET_NIC_NUM(); i++) {
        NET_IP_CFG_S stIp{};
        if ((u32Ret = NET_ReadIp(CFG_IP_ADDR_CMD, i, BP_ADDR_FAMILY_IPV4, &stIp)) != BP_OK &&
            u32Ret != CFG_E_NOREC) {
            NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to Get ipv4 addr.");
            return u32Ret;
        }
        // The index found here is that of a single NIC, so the driver is asked in single mode and
        // not in the mode in force, where the same index may mean a bond.
        if (u32Ret == BP_OK && NET_Ip4Of(stIp.stAddr) == NET_Ip4Of(stLocal)) {
            (void)NET_DrvMacOf(NET_WORK_MODE_SINGLE, i, au8Mac);
            return BP_OK;
        }
    }
    // The fallback also returns BP_OK, so a caller cannot tell it from a match.
    NET_LOG(BP_LOG_WARN, 0, "Failed to find nic with matched IP addr %x.", NET_Ip4Of(stLocal));
    (void)NET_DrvMacOf(stNet.u8WorkMode, 0, au8Mac);
    return BP_OK;
}
