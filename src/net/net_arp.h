/*
 * ARP protection: a permanent kernel ARP entry for an interface's gateway,
 * its MAC learned (automatic mode) or given. The kernel table is reached
 * through two seams tests replace: the ARP ioctl and the reader of the
 * kernel's ARP table text.
 */
#ifndef NVR_NET_NET_ARP_H
#define NVR_NET_NET_ARP_H

#include <cstdint>
#include <string>

#include "src/net/net_cfg.h"

/* The kernel request: flags (6 set, 0 delete), interface, address, MAC. */
struct NET_ARP_CMD_S {
    uint32_t u32Flags;
    char szDev[256];
    char szIpAddr[256];
    char szHwAddr[256];
};

/* SIOCSARP (bSet) or SIOCDARP on the converted request: 0 or 50001. */
using NET_ARP_IOCTL_PF = uint32_t (*)(bool bSet, const NET_ARP_CMD_S *pstCmd);
extern NET_ARP_IOCTL_PF g_pfnNetArpIoctl;
/* The kernel's ARP table as "/proc/net/arp" shows it: 0 or 112. */
using NET_ARP_TABLE_PF = uint32_t (*)(std::string *pstrText);
extern NET_ARP_TABLE_PF g_pfnNetArpTable;
/* Makes the kernel resolve the gateway afresh (one echo request). */
using NET_ARP_PING_PF = void (*)(const char *pszAddr);
extern NET_ARP_PING_PF g_pfnNetArpPing;

/* Parses up to six hexadecimal bytes separated by ':' ("" gives zeros). */
bool __NET_in_ether(const char *pszText, uint8_t au8Mac[6]);
/* Applies a record (automatic or manual); the learned MAC goes into it. */
uint32_t __NET_ARP_Anti_Attack_Do(CFG_ARP_GUARD_S *pstRec);
/* The interface's current IPv4 gateway (stored, or the DHCP lease's). */
uint32_t __NET_ARP_GET_GATEWAY(const VMP_RES_CODE_S *pstRes, BP_ADDR_S *pstGateway);

#endif
