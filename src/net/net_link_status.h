/*
 * Link state of the recorder's NICs as other modules ask for it. The
 * board profile answers: key nic<N>.link (N from 0), "1" up (the default)
 * or "0" down. Thread-safe.
 */
#ifndef NVR_NET_NET_LINK_STATUS_H
#define NVR_NET_NET_LINK_STATUS_H

#include <cstdint>

#include "src/vmp_msg/vmp_types.h"

/* NIC by its resource code (resource type 12, u8ChlID the NIC number from
 * 1): *pu32Up 1 link up, 0 down. 0; 101 for a missing argument; 102 for a
 * code of no NIC of the board. */
uint32_t NET_GetNicLinkStatus(const VMP_RES_CODE_S *pstNicCode, uint32_t *pu32Up);
/* *pu32Up 1 when any NIC has link. 0 or 101. */
uint32_t NET_IsAnyNicLinkUp(uint32_t *pu32Up);

#endif
