/*
 * Network status as other modules and tests see it: the NIC link table
 * (built at start, kept by the driver's link reports; read under its read
 * lock from any thread), the netlink reactions and one pass of the
 * IP-conflict detection.
 */
#ifndef NVR_NET_NET_STATUS_H
#define NVR_NET_NET_STATUS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/bp/bp_mt.h"
#include "src/vmp_msg/vmp_types.h"

/* Link flag (1 up) of the interface with these 8 bytes: 0; 101 missing
 * argument; 102 no such interface in the table. */
uint32_t NET_GetNicLinkStatus(const VMP_RES_CODE_S *pstRes, uint32_t *pu32Link);
/* *pu32Flag 1 when any interface's link is up. Always 0 (nothing written
 * for a missing out pointer). */
uint32_t NET_IsAnyNicLinkUp(uint32_t *pu32Flag);
/* Maintenance display of the table: index, resource, link up or down. */
void NET_MtNicLink(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
/* Tests: an empty table. */
void NET_LinkTableReset();

/* What the netlink thread does with an IPv4 address added to or removed
 * from an interface label (address in network order). */
void NET_NetlinkNewAddr(const char *pszLabel, uint32_t u32Addr, uint32_t u32Prefix);
void NET_NetlinkDelAddr(const char *pszLabel, uint32_t u32Addr, uint32_t u32Prefix);
/* One datagram of the route socket (messages walked with their bounds). */
void NET_NetlinkDatagram(const uint8_t *pu8Buf, size_t ulLen);

/* Conflict state per interface index (1: another host answers). */
struct NET_CONFLICT_STATE_S {
    std::vector<uint8_t> vecPrev;
};
/* One pass over every interface: 204 to "alarm" when an address starts to
 * be answered by another host, 1204 when that ends. */
uint32_t NET_IPConflictPass(NET_CONFLICT_STATE_S *pstState);

#endif
