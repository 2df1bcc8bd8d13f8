/*
 * What the files of the network module share: the module object, the
 * common answer, the optional-feature hooks, the handlers of the command
 * table and the services Net_Init starts.
 */
#ifndef NVR_NET_NET_INTERNAL_H
#define NVR_NET_NET_INTERNAL_H

#include <cstdint>

#include "platform/bp/bp.h"
#include "src/frame/core_mod.h"
#include "src/net/net_cfg.h"
#include "src/net/net_log.h"
#include "src/net/net_mod.h"
#include "src/vmp_msg/vmp_msg.h"


/* The module object. Only plain fields: the frame allocates it zeroed. */
struct NET_MOD_S {
    CORE_MOD_S stMod;
    uint32_t u32Seq; /* next request sequence number (atomic access) */
};

/* PPPoE, the L2TP VPN and the 4G link of card 0 exclude each other: the
 * code of the first of the asked links that is on (50715 PPPoE, 50714 VPN,
 * 50722 4G), else 0. A record that cannot be read counts as off. */
uint32_t NET_CheckLinkConflict(bool bPppoe, bool bVpn, bool b4g);
/* Operation-log entry (major 3) of a request. */
void NET_OptLog(const VMP_USER_LOG_INFO_S *pstLog, uint16_t u16Minor);

/* Optional features: entry 0 the L2TP VPN, entry 1 the 4G link. */
struct NET_FEATURE_OPS_S {
    void (*pfnInit)();
    VMP_MSG_OBJ_S *(*pfnMsgProc)(uint32_t u32ModId, BP_MSG_HEAD_S *pstMsg);
    uint32_t u32Unused;
    uint32_t (*pfnSpecialProc)(uint32_t u32Cmd, const void *pData);
};
extern NET_FEATURE_OPS_S gstNetFeatureHook[2];
struct NET_8021X_HOOK_S {
    uint32_t (*pfnInit)(const VMP_RES_CODE_S *pstRes);
    VMP_PROC_PF pfnQueryProc;
    VMP_PROC_PF pfnSetProc;
};
extern NET_8021X_HOOK_S gstNet8021xHook;

/* ARP probe of an address before it is taken (CORE_ArpPing's contract);
 * tests replace it. */
using NET_ARP_PROBE_PF = uint32_t (*)(uint32_t u32TargetIp, const char *pszIfName, const uint8_t *pu8OwnMac);
extern NET_ARP_PROBE_PF g_pfnNetArpProbe;

/* ---- Handlers (command table of module_net.cpp) ---- */
uint32_t NET_ProcQueryOpticalList(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t NET_QueryNetCapacity(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t NET_QueryNIC(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t NET_SetNIC(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t NET_QueryNetworkEx(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t NET_SetNetworkEx(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t Net_QueryPppoE(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t Net_SetPppoE(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t NET_ProcDevLinkStatus(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t NETWORKBW_QueryBandWidth(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t NET_ARP_Anti_Attack_Info_Query(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t NET_ARP_Anti_Attack_Info_Set(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t NET_QryStaticRoute(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t NET_SetStaticRoute(VMP_MSG_OBJ_S *pstObj, void *pvMod);

/* ---- Start-up and events ---- */
/* Interfaces at start: bonding, addresses, 802.1X hook, ARP protection. */
uint32_t __NET_InitIPCfg(const NET_NETWORK_EX_S *pstNet, const CFG_PPPOE_S *pstPppoe);
/* The network-status (netlink) and IP-conflict threads. */
uint32_t __NET_CreateNetStatusThread(uint8_t u8WorkMode);
uint32_t __NET_CreateIPConflictThread();
/* The NIC link table: built from the driver's link states. */
uint32_t __NET_InitNicStatus();
void NET_PeriNetEventProc(const BP_EVENT_S *pstEvent, void *pArg);
void NET_NicResumeEvent(const BP_EVENT_S *pstEvent, void *pArg);
/* Sends alarm 10202 to "alarm" for interface index (from 0). */
uint32_t __NET_SendAlarmMsg(uint8_t u8Index, uint32_t u32WorkMode, uint32_t u32AlarmType);
/* Per-interface policy routing table of a label (index x 10 + alias + 10). */
uint32_t NET_TableOfLabel(const char *pszLabel, uint32_t *pu32Table);
/* Appends the per-interface default route of a gateway change. */
uint32_t __NET_UpdateTableDefaultRoute(const BP_ADDR_S &stGateway, const char *pszName, struct NET_CMD_LIST_S *pstCmds);

/* The inner NIC (net_inner.cpp). Event (1, minor) with the old and new
 * address: minor 2 a user interface, 0x2000 the inner NIC. */
void __NET_IPAddrChangeEvent(uint32_t u32Minor, const BP_ADDR_S &stOld, const BP_ADDR_S &stNew);
/* 1214 with IE 616: the inner NIC takes the address, at once. 0 or the
 * code of the answer. */
uint32_t __NET_SetNICInner(const BP_ADDR_S &stAddr);
/* A new address on another interface: when it lies in the inner NIC's
 * subnet, the inner NIC's move to the next subnet is appended to the list,
 * stored and announced. 0 also when there is nothing to move. */
uint32_t __NET_SameNetSegmentInner(const char *pszInner, uint32_t u32Addr, uint32_t u32Prefix,
                                   struct NET_CMD_LIST_S *pstCmds);

/* Static routes and ARP protection used by the interface settings. */
uint32_t NET_AddRouteCfgByCardIndex(uint32_t u32CardIndex);
uint32_t NET_StaticRouteInitDefaultInfo();
uint32_t NET_ARP_Anti_Attack_Init(uint32_t u32WorkMode, uint32_t u32Count);
uint32_t NET_ARP_GateWayChange_Add_Arp(const VMP_RES_CODE_S *pstRes, const BP_ADDR_S *pstGateway);
uint32_t NET_ARP_DelGatewayArp(const VMP_RES_CODE_S *pstRes, const BP_ADDR_S *pstGateway);
uint32_t NET_ARP_Disabled_ARP(const VMP_RES_CODE_S *pstRes);
uint32_t __NET_Disabled_8021x(const VMP_RES_CODE_S *pstRes);

/* Bandwidth accounts: maxima and lists zeroed. */
uint32_t NETWORKBW_Init();
void NETWORKBW_MtInput(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
void NETWORKBW_MtLive(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
void NETWORKBW_MtPlayback(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);

/* Tests: the named Net_Init service fails ("portmap", "curl", "cloud",
 * "email", "ddns", "ftp"); nullptr: none. */
void NET_FailServiceForTest(const char *pszName);

#endif
