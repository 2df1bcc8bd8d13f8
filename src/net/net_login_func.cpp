/*
 * The least the login road needs from the network module until that module
 * keeps PPPoE, VPN and NIC settings: this box has no PPP link, the address a
 * client reached is one of its own (not public), and a client address is
 * judged by the private ranges alone. The network module replaces these.
 */
#include "src/net/net_login_func.h"

uint32_t NET_IsPPPNet(const BP_ADDR_S *pstAddr, uint32_t *pu32Flag)
{
    if (pstAddr == nullptr || pu32Flag == nullptr)
        return BP_E_PARAM;
    *pu32Flag = 0;
    return BP_OK;
}

uint32_t NET_JudegServIPIsPubNetwork(const BP_ADDR_S *pstAddr, uint32_t *pu32Flag)
{
    if (pstAddr == nullptr || pu32Flag == nullptr)
        return BP_E_PARAM;
    *pu32Flag = 0;
    return BP_OK;
}

uint32_t NET_JudegUserIPIsSameOrPrivateNet(const BP_ADDR_S *pstAddr, uint32_t *pu32Flag)
{
    if (pstAddr == nullptr || pu32Flag == nullptr)
        return BP_E_PARAM;
    *pu32Flag = 0;
    if (pstAddr->u16Family != BP_ADDR_FAMILY_IPV4)
        return BP_OK;
    const uint8_t *a = pstAddr->au8Addr;
    if (a[0] == 10 || a[0] == 127 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168))
        *pu32Flag = 1;
    return BP_OK;
}
