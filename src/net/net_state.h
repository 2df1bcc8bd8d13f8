/*
 * Address-mode transitions of an interface. The IPv4 transition appends
 * the commands of the move from the current to the target mode (none,
 * static, DHCP, PPPoE) to a command list the caller runs after it answered;
 * only the PPPoE files are written at once. The IPv6 transition acts at
 * once through the driver and runs its commands itself.
 *
 * Stateless; any thread. Interface names must have passed
 * NET_IsValidIfName (a step refuses others with 102).
 */
#ifndef NVR_NET_NET_STATE_H
#define NVR_NET_NET_STATE_H

#include <cstdint>

#include "src/net/net_cfg.h"
#include "src/net/net_cmd.h"

/* Argument of the static targets. */
struct __attribute__((packed)) NET_STATE_ADDR_S {
    uint16_t u16Prefix;     /*  0 */
    uint8_t au8Unused[2];   /*  2 */
    BP_ADDR_S stAddr;       /*  4 */
    BP_ADDR_S stGateway;    /* 24 */
};
static_assert(sizeof(NET_STATE_ADDR_S) == 44);
/* The static-target argument of an interface's IPv4 settings. */
inline NET_STATE_ADDR_S NET_StateAddrOf(const NET_IP_CFG_S &stIp)
{
    NET_STATE_ADDR_S st{};
    st.u16Prefix = stIp.u16Prefix;
    st.stAddr = stIp.stAddr;
    st.stGateway = stIp.stGateway;
    return st;
}

/* Argument of the PPPoE targets (NUL-terminated texts). */
struct NET_STATE_PPPOE_S {
    char szUserName[64];
    char szPassword[64];
};

#define NET_PPPOE_STATUS_FILE "/etc/ppp/pppoestatus"
#define NET_PPPOE_OPTIONS_FILE "/etc/ppp/options"
#define NET_PPPOE_LINKNAME "pppoe"
#define NET_UDHCPC_SCRIPT "/usr/share/udhcpc/default.script"

/* Appends the cell [current][target] of the IPv4 table to the list.
 * pArg: NET_STATE_ADDR_S for static targets, NET_STATE_PPPOE_S for PPPoE
 * targets, present for DHCP targets. Always 0: a failing step is logged
 * and keeps what it appended. */
uint32_t NET_NIC_ChangeTransfer(uint32_t u32Cur, uint32_t u32Target, const void *pArg, const char *pszName,
                                int32_t s32Metric, uint8_t u8WorkMode, NET_CMD_LIST_S *pstCmds);
/* The step's own result: 0, 102 (missing argument or the list is
 * full), 107 (PPPoE files) or 112 (stored address). */
uint32_t NET_NIC_ChangeTransferStep(uint32_t u32Cur, uint32_t u32Target, const void *pArg, const char *pszName,
                                    int32_t s32Metric, uint8_t u8WorkMode, NET_CMD_LIST_S *pstCmds);
/* IPv6 transition of a work-mode-1 interface, at once. pstCur nullptr: no
 * current settings (start-up). The step's result. */
uint32_t NET_NIC_ChangeIPv6(const NET_IP_CFG_S *pstCur, const NET_IP_CFG_S *pstTarget, const char *pszName,
                            int32_t s32Metric, uint8_t u8NicIdx);
/* Table index of an IPv6 assign type: 0 -> 1, 1 -> 2, 2 -> 4; none or
 * another value 0 (logged "Err type %u"). */
uint32_t __NET_GetIPv6AssignType(const NET_IP_CFG_S *pstIp);
/* Writes "/etc/ppp/options" and the two secrets files of the interface
 * (0600). 102 missing or unsafe argument, 107 a file could not be written
 * (earlier files stay). */
uint32_t __NET_NIC_ExportPPPoeFile(const char *pszUser, const char *pszPassword, const char *pszName);

#endif
