/*
 * Interface records of the network module and the helpers every network
 * Part shares: reading and writing an interface's records, its address
 * state and route metric, interface names, the DHCP result files, the DNS
 * file, the factory secondary address and the driver's MTU and MAC calls.
 *
 * Every function may be called from any thread; none keeps state of its
 * own (the store, the files and the driver hold it).
 */
#ifndef NVR_NET_NET_CFG_H
#define NVR_NET_NET_CFG_H

#include <cstdint>
#include <string>

#include "platform/cfg/cfg.h"
#include "src/frame/core_net.h"
#include "src/vmp_msg/vmp_types.h"

/* ---- Configuration ids ---- */
#define CFG_IP_ADDR_CMD 1u
#define CFG_IP_ADDR_T15_CMD 106u
#define CFG_IP_ADDR_T14_CMD 109u
#define CFG_NIC_CMD 22u
#define CFG_NIC_T15_CMD 107u
#define CFG_NIC_T14_CMD 110u
#define CFG_NIC_EX_CMD 94u
#define CFG_NIC_EX_T15_CMD 108u
#define CFG_NIC_EX_T14_CMD 111u
#define CFG_DNS_CMD 23u
#define CFG_VPN_CMD 147u
#define CFG_8021X_CMD 158u
#define CFG_ARP_GUARD_CMD 159u
#define CFG_NIC_NAME_EX_CMD 165u
#define CFG_4G_CMD 180u
#define CFG_STATIC_ROUTE_CMD 210u /* the stored route list (NET_STATIC_ROUTE_LIST_S) */

/* Resource types of interfaces. */
#define NET_RES_NIC 12u
#define NET_RES_BOND_FT 14u /* fault-tolerant bond, work mode 4 */
#define NET_RES_BOND_LB 15u /* load-balancing bond, work mode 2 */

/* Result codes of the network Parts. */
#define NET_E_ADDR_ARP 50700u
#define NET_E_VPN_ON 50714u
#define NET_E_PPPOE_ON 50715u
#define NET_E_BAD_ADDR 50716u
#define NET_E_4G_ON 50722u

/* Address states of an interface (the transitions' modes). */
enum NET_NIC_STATE_E : uint32_t {
    NET_NIC_STATE_NONE = 0,
    NET_NIC_STATE_STATIC = 1,
    NET_NIC_STATE_DHCP = 2,
    NET_NIC_STATE_PPPOE = 3,
};

/* 44 bytes: an interface's IPv4 or IPv6 settings. */
struct __attribute__((packed)) NET_IP_CFG_S {
    uint8_t u8AssignType; /*  0 IPv4: 0 static, 1 DHCP; IPv6: 0 static, 1 DHCPv6, 2 automatic */
    uint8_t u8Reserved;   /*  1 */
    uint16_t u16Prefix;   /*  2 prefix length */
    BP_ADDR_S stAddr;     /*  4 its family word is part of the record's key */
    BP_ADDR_S stGateway;  /* 24 */
};
static_assert(sizeof(NET_IP_CFG_S) == 44);

/* Address record (ids 1, 106, 109), keyed by NIC index and address family. */
struct __attribute__((packed)) CFG_IP_ADDR_S {
    uint32_t u32NicIdx; /* 0 from 0 */
    NET_IP_CFG_S stIp;  /* 4 */
};
static_assert(sizeof(CFG_IP_ADDR_S) == 48);

/* 4 bytes: link settings. */
struct __attribute__((packed)) NET_NIC_INFO_S {
    uint16_t u16Mtu;    /* 0 */
    uint8_t u8LinkMode; /* 2 driver code */
    uint8_t u8Reserved; /* 3 */
};
static_assert(sizeof(NET_NIC_INFO_S) == 4);

/* NIC info record (ids 22, 107, 110), keyed by NIC index. */
struct __attribute__((packed)) CFG_NIC_INFO_S {
    uint32_t u32NicIdx;    /* 0 */
    NET_NIC_INFO_S stInfo; /* 4 */
};
static_assert(sizeof(CFG_NIC_INFO_S) == 8);

/* 32 bytes: extended interface settings. */
struct __attribute__((packed)) NET_NIC_EX_S {
    BP_ADDR_S stInnerAddr;    /*  0 from IE 616 of the last set */
    uint8_t au8Reserved0[4];  /* 20 */
    uint16_t u16InnerPrefix;  /* 24 */
    uint8_t u8Reserved1;      /* 26 */
    uint8_t bUsed;            /* 27 0: the interface carries no address */
    uint8_t u8AssocNic;       /* 28 associated physical NIC number */
    uint8_t au8Reserved2[3];  /* 29 */
};
static_assert(sizeof(NET_NIC_EX_S) == 32);

/* Extended NIC record (ids 94, 108, 111), keyed by NIC index. */
struct __attribute__((packed)) CFG_NIC_EX_S {
    uint32_t u32NicIdx; /* 0 */
    NET_NIC_EX_S stEx;  /* 4 */
};
static_assert(sizeof(CFG_NIC_EX_S) == 36);

/* DNS servers (id 23). */
struct __attribute__((packed)) CFG_DNS_S {
    BP_ADDR_S stDns1; /*  0 */
    BP_ADDR_S stDns2; /* 20 */
};
static_assert(sizeof(CFG_DNS_S) == 40);

/* Interface names by kind (id 165), keyed by index and kind. */
struct __attribute__((packed)) CFG_NIC_NAME_EX_S {
    uint8_t u8NicIdx;    /* 0 */
    uint8_t u8Zero0;     /* 1 */
    uint8_t u8Kind;      /* 2 0 physical NIC, 2 bond */
    uint8_t u8Zero1;     /* 3 */
    char szName[32];     /* 4 */
};
static_assert(sizeof(CFG_NIC_NAME_EX_S) == 36);

/* 802.1X settings of an interface (id 158), keyed by its resource code. */
struct __attribute__((packed)) CFG_8021X_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    uint32_t u32Enable;       /*  8 */
    uint8_t au8Rest[92];      /* 12 */
};
static_assert(sizeof(CFG_8021X_S) == 104);

/* ARP protection of an interface (id 159), keyed by its resource code;
 * the same bytes travel as IE 817. */
struct __attribute__((packed)) CFG_ARP_GUARD_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    uint32_t u32Enable;       /*  8 1 on */
    BP_ADDR_S stGateway;      /* 12 */
    uint32_t u32Mode;         /* 32 1 automatic */
    uint8_t au8Mac[6];        /* 36 */
    uint8_t au8Reserved[2];   /* 42 */
};
static_assert(sizeof(CFG_ARP_GUARD_S) == 44);

/* L2TP VPN client (id 147). */
struct __attribute__((packed)) CFG_VPN_S {
    uint8_t bEnable;       /*  0 */
    uint8_t bAuth;         /*  1 */
    uint16_t u16Port;      /*  2 */
    uint32_t u32Option;    /*  4 */
    char szUserName[20];   /*  8 */
    char szPassword[64];   /* 28 */
    BP_ADDR_S stServer;    /* 92 */
};
static_assert(sizeof(CFG_VPN_S) == 112);

/* 4G card settings (id 180), keyed by the card index byte. */
struct __attribute__((packed)) CFG_4G_S {
    uint8_t bEnable;       /*  0 */
    uint8_t u8CardIdx;     /*  1 */
    uint8_t au8Reserved[2];/*  2 */
    uint32_t u32ApnType;   /*  4 */
    char szUserName[32];   /*  8 */
    char szPassword[32];   /* 40 */
    char szCmd[32];        /* 72 */
};
static_assert(sizeof(CFG_4G_S) == 104);

/* One stored static route (72 bytes). */
struct __attribute__((packed)) NET_STATIC_ROUTE_S {
    uint16_t u16ID;        /*  0 */
    uint16_t u16Used;      /*  2 non-zero in records from the store */
    uint16_t u16Enabled;   /*  4 1: in the routing table */
    uint16_t u16CardIndex; /*  6 from 1 */
    BP_ADDR_S stNetIpAddr; /*  8 */
    BP_ADDR_S stNetMask;   /* 28 */
    BP_ADDR_S stGatWay;    /* 48 */
    uint32_t u32Metric;    /* 68 0: none */
};
static_assert(sizeof(NET_STATIC_ROUTE_S) == 72);

#define NET_STATIC_ROUTE_MAX 8u
/* The route list record (id 210, stored through a codec): the caller gives
 * room for NET_STATIC_ROUTE_MAX routes. */
struct NET_STATIC_ROUTE_LIST_S {
    uint32_t u32Num;
    NET_STATIC_ROUTE_S *pstRoutes;
};

/* An interface's settings as the handlers keep them. */
struct NET_NIC_CFG_S {
    NET_IP_CFG_S stIpv4;
    NET_IP_CFG_S stIpv6;
    NET_NIC_INFO_S stInfo;
};

/* Every record of the network module, for the central record list. */
const CFG_DESC_S *NET_CfgDescs(uint32_t *pu32Num);

/* ---- Records of an interface ---- */

/* Work mode of a resource type (12 -> 1, 15 -> 2, 14 -> 4); another type is
 * logged and leaves *pu8Mode unchanged. */
void __NET_GetNetWorkMode(uint8_t u8ResType, uint8_t *pu8Mode);
/* Address, NIC-info and extended record ids of a resource type (another
 * type: logged, the NIC row). */
void __NET_GetNetCfgCmd(uint8_t u8ResType, uint32_t *pu32Ip, uint32_t *pu32Nic, uint32_t *pu32Ex);
/* Address record id of a work mode (1, 2, 4); 102 for another mode. */
uint32_t __NET_GetIpCmdOfMode(uint8_t u8WorkMode, uint32_t *pu32Cmd);
/* User interfaces of a work mode: mode 1 the NICs without the inner switch
 * port, modes 2 and 4 the bonds; 102 for another mode. */
uint32_t __NET_GetNicNum(uint8_t u8WorkMode, uint8_t *pu8Count);
/* Reads one address record (family 2 or 10). 0 or the store's code. */
uint32_t NET_ReadIp(uint32_t u32Cmd, uint32_t u32NicIdx, uint16_t u16Family, NET_IP_CFG_S *pstIp);
/* All records of the interface of a resource code / writes them back. 102
 * for a missing argument, else the store's code (the failing step logged). */
uint32_t __NET_Cfg_ReadNIC(const VMP_RES_CODE_S *pstRes, NET_NIC_CFG_S *pstCfg, NET_NIC_EX_S *pstEx);
uint32_t __NET_Cfg_WriteNIC(const VMP_RES_CODE_S *pstRes, const NET_NIC_CFG_S *pstCfg, const NET_NIC_EX_S *pstEx);
uint32_t NET_ReadNetworkEx(NET_NETWORK_EX_S *pstEx);
uint32_t NET_ReadPppoe(CFG_PPPOE_S *pstPppoe);

/* Address state: none unless the use flag is set; PPPoE on the default
 * interface with PPPoE on; DHCP; static. */
uint32_t __NET_GetNicAddrState(uint8_t u8AssignType, uint8_t u8ChlId, uint8_t u8DefaultNic, uint8_t bPppoe,
                               uint8_t bUsed);
/* Route metric: default interface 0 (PPPoE on) or 1; others (number + 1) x 2. */
int32_t __NET_GetRouteMetric(uint8_t u8ChlId, uint8_t u8DefaultNic, uint8_t bPppoe);

/* ---- Names ---- */

/* Whether a name may reach a tool: [A-Za-z0-9._:-]{1,15}. */
bool NET_IsValidIfName(const char *pszName);
/* Name of NIC index (from 0) from CFG_NIC_NAME_CMD into pszDst (u32Len
 * bytes). 102 missing destination or a name that fails the check above;
 * the store's code. */
uint32_t NET_COMM_GetNicNameByIndex(uint32_t u32Index, uint32_t u32Len, char *pszDst);
/* Name of the interface of a resource code (NIC index u8MappingChlIndex - 1). */
uint32_t __NET_PackEthName(const VMP_RES_CODE_S *pstRes, char szName[32]);
/* Name by index and kind from CFG_NIC_NAME_EX_CMD (checked as above). */
uint32_t NET_GetNicNameEx(uint8_t u8Idx, uint8_t u8Kind, char szName[32]);
/* NIC index and alias of an interface label from CFG_NIC_NAME_CMD; the
 * store's code or 108 when no record names it. */
uint32_t __NET_GetNicIndex(const char *pszName, uint8_t *pu8Idx, uint8_t *pu8Alias);
/* Whether a text is a dotted IPv4 address (inet_pton). */
bool NET_IsIpv4Text(const char *pszText);
/* A PPPoE or VPN account field that may go into a file: no control
 * character, quote or backslash (the PPPoE user name also no blank). */
bool NET_IsSafeAccountText(const char *pszText, size_t ulMax, bool bNoBlank);

/* ---- Files ---- */

/* "/etc/dhcp." + name: address, prefix and gateway of the DHCP lease; a
 * missing file reads as 0.0.0.0 (family 2) and 0. 112 for a name that
 * fails the check. */
uint32_t __NET_File_GetRoute(const char *pszName, NET_IP_CFG_S *pstIp);
/* IPv4 settings in use of the interface: its record, the lease for DHCP. */
uint32_t __NET_DynamicGetIPAddr(const VMP_RES_CODE_S *pstRes, NET_IP_CFG_S *pstIp);
/* Rewrites "/etc/resolv.conf" for an interface's address state: header
 * "#ifconfig NAME COUNT"; static adds "nameserver A " lines; state 0
 * leaves the file alone. 0, 102 bad name, 107 write failure. */
uint32_t __NET_SetDNS(const char *pszName, uint32_t u32State, const CFG_DNS_S *pstDns);
/* The DNS servers in use: the first two "nameserver" lines among the
 * file's first three lines; 0.0.0.0 when absent. 107 without the file. */
uint32_t __NET_File_GetDNS(CFG_DNS_S *pstDns);

/* ---- Factory secondary address and driver calls ---- */

uint32_t __NET_AddSecondlyIpForEth0();
uint32_t __NET_DelSecondlyIpForEth0();
uint32_t __NET_Drv_SetMTU(const VMP_RES_CODE_S *pstRes, const NET_NIC_INFO_S *pstInfo);
/* MAC of the interface; all zero (and logged) when the driver fails. */
void __NET_Drv_GetMAC(const VMP_RES_CODE_S *pstRes, uint8_t au8Mac[6]);
/* MAC of NIC / bond u32Idx in the given work mode; 0 or the driver's code. */
uint32_t NET_DrvMacOf(uint8_t u8WorkMode, uint32_t u32Idx, uint8_t au8Mac[6]);

/* Whether the interfaces named in the store are real ones this process may
 * probe and change (root "/", or board key nic_backend=host, as in
 * namespace tests); otherwise the board is simulated and nothing is sent
 * on or set in a host interface. */
bool NET_UsesHostNics();

/* Address of the inner switch port (its record), 102 when there is none. */
uint32_t __NET_GetInnerIPAddr(NET_IP_CFG_S *pstIp);
/* Mask of a prefix length in network order. */
uint32_t NET_MaskOf(uint32_t u32Prefix);
/* IPv4 address in network order from a BP_ADDR_S (0 for another family). */
uint32_t NET_Ip4Of(const BP_ADDR_S &stAddr);
void NET_SetIp4(BP_ADDR_S *pstAddr, uint32_t u32NetOrder);
std::string NET_Ip4Text(const BP_ADDR_S &stAddr);

#endif
