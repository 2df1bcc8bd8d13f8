/*
 * Network checks of the login road's weak-password rule. Any thread.
 * Each sets its flag and returns 0, or 102 for a missing argument.
 */
#ifndef NVR_NET_NET_LOGIN_FUNC_H
#define NVR_NET_NET_LOGIN_FUNC_H

#include <cstdint>

#include "platform/bp/bp_types.h"

/* 1 when the address is the local end of an enabled PPPoE or VPN link. */
uint32_t NET_IsPPPNet(const BP_ADDR_S *pstAddr, uint32_t *pu32Flag);
/* 1 (public) unless the address is one of the recorder's own NIC addresses. */
uint32_t NET_JudegServIPIsPubNetwork(const BP_ADDR_S *pstAddr, uint32_t *pu32Flag);
/* 1 when the client address is private (10/8, 172.16/12, 192.168/16,
 * 127/8) or in a subnet of the recorder's NICs. */
uint32_t NET_JudegUserIPIsSameOrPrivateNet(const BP_ADDR_S *pstAddr, uint32_t *pu32Flag);

#endif
