/*
 * Address queries of other modules (login and password policy, ONVIF and
 * RTSP logins, camera registry). Any thread; each reads the store, the
 * DHCP and PPP result files and the driver without a lock of its own.
 * The flag functions return 0 or 102 for a missing argument, or the code
 * of a read that failed.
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
/* The IPv4 address of the default interface (its record, or its DHCP
 * lease). 0; 111 missing argument; 102 invalid work mode; store codes. */
uint32_t NET_GetDefaultGateIP(BP_ADDR_S *pstAddr);
/* MAC of NIC or bond index (from 0) of the work mode in force. 0; 102;
 * store and driver codes. */
uint32_t NET_GetMAC_ByCardID(uint32_t u32Index, uint8_t au8Mac[6]);
/* MAC of the interface whose configured address is the local address
 * towards the dotted peer; NIC 0's for an empty text or when none matches.
 * 0; 102 missing argument or not an IPv4 text; the look-up's code; 100 a
 * local address of another family. */
uint32_t NET_GetMacByIP(const char *pszIp, uint8_t au8Mac[6]);

#endif
