/*
 * Reachability of a network device by ICMP echo. The wait runs on the
 * platform clock, so a virtual clock in tests ends an unanswered check only
 * when time is advanced.
 */
#ifndef NVR_PLATFORM_BP_REACH_H
#define NVR_PLATFORM_BP_REACH_H

#include "platform/bp/bp_types.h"

/* Sends up to u32Count echo requests to the IPv4 address text (family 2
 * only), waiting u32WaitMs for each answer. *pu32Result 1 when one was
 * answered, else 0. 0; 101 (none); 102 (bad family or address); 100 (no
 * ICMP socket could be opened). Blocks the calling thread. */
uint32_t BP_IsNetDevConnected(const char *pszAddr, uint32_t u32Family, uint32_t u32Count, uint32_t u32WaitMs,
                              uint32_t *pu32Result);

/* One datagram the ICMP socket received (any bytes a host sent): whether
 * it is an echo reply with sequence number u16Seq. bRaw: a raw socket,
 * whose datagrams begin with the IP header. */
bool BP_ReachIsEchoReply(const uint8_t *pu8Buf, size_t ulLen, bool bRaw, uint16_t u16Seq);

/* Called with the check's result (1 reachable, 0 not) and the context. */
typedef void (*BP_NET_REACH_PF)(uint32_t u32Result, void *pvContext);

/* The same check on a thread of its own; the callback then runs in the
 * dispatcher context of module hMod (the caller's), never in the calling
 * thread. u32Flags is kept for the platform's interface and not used.
 * 0, 101, 102, 100 (no thread). */
uint32_t BP_IsNetDevConnectedAsyn(uint32_t hMod, const char *pszAddr, uint32_t u32Family, uint32_t u32Count,
                                  uint32_t u32WaitMs, uint32_t u32Flags, BP_NET_REACH_PF pfnCallback,
                                  void *pvContext);

#endif
