/*
 * Network interface, address and port messages: the NIC address settings,
 * work mode and DNS, PPPoE, 802.1X, ARP protection, static routes, the six
 * service ports, port mapping and the link-status lists. "net" receives all
 * of them; the ONVIF device server also sends 1212 to 1216 and 1206, and the
 * camera-access code sends 1214. No module answers 1234 and 1235, and the
 * gateway does not route 1222; their codecs are built all the same.
 *
 * Optional IEs are added for any non-zero present flag, except IE 822 (flag
 * exactly 1). Runs are added only when their count is not 0.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_NET_H
#define NVR_VMP_MSG_VMP_MSG_NET_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_device.h" /* IE 619 */

/* ---- IE types ------------------------------------------------------------ */

inline constexpr uint16_t VMP_IE_NIC_IPV4 = 537;             /* 48 VMP_NIC_ADDR_S */
inline constexpr uint16_t VMP_IE_NIC_IPV6 = 538;             /* 48 VMP_NIC_ADDR_S */
inline constexpr uint16_t VMP_IE_NIC_LINK_INFO = 539;        /* 12 VMP_NIC_LINK_INFO_S */
inline constexpr uint16_t VMP_IE_DNS = 540;                  /* 40 VMP_DNS_S */
inline constexpr uint16_t VMP_IE_DYNAMIC_PORT_MAPPING = 545; /* 4 VMP_U32_S */
inline constexpr uint16_t VMP_IE_PORT_MAPPING = 546;         /* 52 VMP_PORT_MAPPING_S */
inline constexpr uint16_t VMP_IE_MAPPING_MODE = 564;         /* 4 IE_MAPPING_MODE_S */
inline constexpr uint16_t VMP_IE_IP_ADDR_INFO = 577;         /* 44 VMP_IP_ADDR_INFO_S */
inline constexpr uint16_t VMP_IE_NET_MODE = 591;             /* 4 VMP_NET_MODE_S */
inline constexpr uint16_t VMP_IE_SWITCH_NIC_ADDR = 616;      /* 48 VMP_NIC_ADDR_S */
inline constexpr uint16_t VMP_IE_LINK_STATUS = 674;          /* 28 VMP_LINK_STATUS_S */
inline constexpr uint16_t VMP_IE_DNS_ACTIVE = 688;           /* 40 VMP_DNS_S */
inline constexpr uint16_t VMP_IE_PORT_INFO = 710;            /* 12 VMP_PORT_INFO_S */
inline constexpr uint16_t VMP_IE_OPTICAL_PORT = 805;         /* 12 VMP_OPTICAL_PORT_S */
inline constexpr uint16_t VMP_IE_8021X = 816;                /* 104 VMP_8021X_S */
inline constexpr uint16_t VMP_IE_ARP_GUARD = 817;            /* 44 VMP_ARP_GUARD_S */
inline constexpr uint16_t VMP_IE_PPPOE_ACCOUNT = 822;        /* 128 VMP_PPPOE_ACCOUNT_S */
inline constexpr uint16_t VMP_IE_NIC_IPV6_ACTIVE = 824;      /* 48 VMP_NIC_ADDR_S */
inline constexpr uint16_t VMP_IE_NIC_NAME = 878;             /* 32 VMP_NIC_NAME_S */
inline constexpr uint16_t VMP_IE_STATIC_ROUTE = 904;         /* 72 VMP_STATIC_ROUTE_S */
inline constexpr uint16_t VMP_IE_STATIC_ROUTE_OP = 905;      /* 4 VMP_STATIC_ROUTE_OP_S */

/* ---- Command ids ---------------------------------------------------------- */

inline constexpr uint16_t VMP_MSG_QRY_OPTICAL_LIST = 647;
inline constexpr uint16_t VMP_MSG_QUERY_PPPOE = 1202;
inline constexpr uint16_t VMP_MSG_SET_PPPOE = 1203;
inline constexpr uint16_t VMP_MSG_QUERY_PORT_MAP = 1206;
inline constexpr uint16_t VMP_MSG_SET_PORT_MAP = 1207;
inline constexpr uint16_t VMP_MSG_QUERY_PORT_INFO = 1210;
inline constexpr uint16_t VMP_MSG_SET_PORT_INFO = 1211;
inline constexpr uint16_t VMP_MSG_QUERY_NET_CAPACITY = 1212;
inline constexpr uint16_t VMP_MSG_QUERY_NIC_INFO = 1213;
inline constexpr uint16_t VMP_MSG_SET_NIC_INFO = 1214;
inline constexpr uint16_t VMP_MSG_QUERY_DEV_NETWORK = 1215;
inline constexpr uint16_t VMP_MSG_SET_DEV_NETWORK = 1216;
inline constexpr uint16_t VMP_MSG_QRY_LINK_STATUS = 1222;
inline constexpr uint16_t VMP_MSG_QUERY_802_1X = 1234;
inline constexpr uint16_t VMP_MSG_SET_802_1X = 1235;
inline constexpr uint16_t VMP_MSG_QUERY_ARP = 1236;
inline constexpr uint16_t VMP_MSG_SET_ARP = 1237;
inline constexpr uint16_t VMP_MSG_QRY_STATIC_ROUTE_INFO = 1240;
inline constexpr uint16_t VMP_MSG_SET_STATIC_ROUTE_INFO = 1241;

/* ---- IE bodies (also used by the network service and PoE families) -------- */

/* IE 8 in the network families: an enable flag. */
struct __attribute__((packed)) IE_ENABLED_S {
    uint32_t u32Enable; /* 0 */
};
static_assert(sizeof(IE_ENABLED_S) == 4);

/* IE 537, 538, 616, 824: address settings of an interface. */
struct __attribute__((packed)) VMP_NIC_ADDR_S {
    uint8_t u8AddrMode;     /*  0 the first byte of the NIC's address record */
    uint8_t au8Reserved[3]; /*  1 */
    BP_ADDR_S stAddr;       /*  4 */
    uint32_t u32Mask;       /* 24 mask value (the record's u16) */
    BP_ADDR_S stGateway;    /* 28 */
};
static_assert(sizeof(VMP_NIC_ADDR_S) == 48);

/* IE 539: link settings and MAC address of a NIC. */
struct __attribute__((packed)) VMP_NIC_LINK_INFO_S {
    uint8_t u8LinkSet;   /* 0 */
    uint8_t u8Reserved;  /* 1 */
    uint8_t au8Mac[6];   /* 2 */
    uint32_t u32LinkSet; /* 8 from a u16 of the NIC record */
};
static_assert(sizeof(VMP_NIC_LINK_INFO_S) == 12);

/* IE 540 (configured) and IE 688 (in use, 0.0.0.0 when absent): DNS servers. */
struct __attribute__((packed)) VMP_DNS_S {
    BP_ADDR_S stPreferred; /*  0 */
    BP_ADDR_S stAlternate; /* 20 */
};
static_assert(sizeof(VMP_DNS_S) == 40);

/* IE 546: one service port's mapping; the answer has one per service port. */
struct __attribute__((packed)) VMP_PORT_MAPPING_S {
    uint32_t u32Enable;  /*  0 */
    uint32_t u32Index;   /*  4 from 0 */
    uint16_t u16InPort;  /*  8 */
    uint16_t u16ExPort;  /* 10 */
    BP_ADDR_S stInAddr;  /* 12 */
    BP_ADDR_S stExAddr;  /* 32 */
};
static_assert(sizeof(VMP_PORT_MAPPING_S) == 52);

/* IE 564: the port-mapping mode. */
struct __attribute__((packed)) IE_MAPPING_MODE_S {
    uint32_t u32MappingMode; /* 0 */
};
static_assert(sizeof(IE_MAPPING_MODE_S) == 4);

/* IE 577: the address in use on a link (PPPoE, VPN tunnel, 4G card); all
 * zero while the link is down. */
struct __attribute__((packed)) VMP_IP_ADDR_INFO_S {
    BP_ADDR_S stAddr;    /*  0 */
    uint32_t u32Netmask; /* 20 */
    BP_ADDR_S stGateway; /* 24 */
};
static_assert(sizeof(VMP_IP_ADDR_INFO_S) == 44);

/* IE 591: network work mode (1 single NIC, 2 and 4 bonded); in the capacity
 * answer the modes the device supports. */
struct __attribute__((packed)) VMP_NET_MODE_S {
    uint32_t u32NetMode; /* 0 */
};
static_assert(sizeof(VMP_NET_MODE_S) == 4);

/* IE 619 in the NIC answer: the NIC's name in its extended form. */
struct __attribute__((packed)) VMP_NIC_EXT_NAME_S {
    char szName[32]; /* 0 */
};
static_assert(sizeof(VMP_NIC_EXT_NAME_S) == 32);

/* IE 674: link state of one NIC. */
struct __attribute__((packed)) VMP_LINK_STATUS_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    uint32_t u32LinkValue1;   /*  8 */
    uint8_t au8Mac[6];        /* 12 */
    uint8_t au8Reserved[2];   /* 18 */
    uint32_t u32LinkValue2;   /* 20 */
    uint32_t u32LinkMode;     /* 24 0 to 6 */
};
static_assert(sizeof(VMP_LINK_STATUS_S) == 28);

/* IE 710: the six service ports, in the order of the port settings. */
struct __attribute__((packed)) VMP_PORT_INFO_S {
    uint16_t u16HttpPort;  /*  0 */
    uint16_t u16RtspPort;  /*  2 */
    uint16_t u16MediaPort; /*  4 */
    uint16_t u16MsgPort;   /*  6 client message port */
    uint16_t u16HttpsPort; /*  8 */
    uint16_t u16OnvifPort; /* 10 */
};
static_assert(sizeof(VMP_PORT_INFO_S) == 12);

/* IE 805: one optical port. */
struct __attribute__((packed)) VMP_OPTICAL_PORT_S {
    uint32_t u32PortIndex;  /* 0 */
    uint8_t au8Reserved[8]; /* 4 zero */
};
static_assert(sizeof(VMP_OPTICAL_PORT_S) == 12);

/* IE 816: 802.1X settings of a NIC; no handler reads them. */
using VMP_8021X_S = VMP_BYTES_S<104>;

/* IE 817: ARP protection of a NIC. */
struct __attribute__((packed)) VMP_ARP_GUARD_S {
    VMP_RES_CODE_S stResCode; /*  0 the NIC */
    uint32_t u32Value1;       /*  8 */
    BP_ADDR_S stAddr;         /* 12 */
    uint32_t u32Value2;       /* 32 */
    uint8_t au8Mac[6];        /* 36 */
    uint8_t au8Reserved[2];   /* 42 */
};
static_assert(sizeof(VMP_ARP_GUARD_S) == 44);

/* IE 822: the PPPoE account in full (IE 0 of the query cuts the name). */
struct __attribute__((packed)) VMP_PPPOE_ACCOUNT_S {
    char szUserName[64]; /*  0 */
    char szPassword[64]; /* 64 */
};
static_assert(sizeof(VMP_PPPOE_ACCOUNT_S) == 128);

/* IE 878: name of a NIC. */
struct __attribute__((packed)) VMP_NIC_NAME_S {
    char szName[32]; /* 0 */
};
static_assert(sizeof(VMP_NIC_NAME_S) == 32);

/* IE 904: one static route. */
struct __attribute__((packed)) VMP_STATIC_ROUTE_S {
    uint16_t u16ID;         /*  0 */
    uint16_t u16Used;       /*  2 */
    uint16_t u16Enabled;    /*  4 */
    uint16_t u16CardIndex;  /*  6 */
    BP_ADDR_S stNetIpAddr;  /*  8 */
    BP_ADDR_S stNetMask;    /* 28 */
    BP_ADDR_S stGatWay;     /* 48 */
    uint32_t u32Metric;     /* 68 */
};
static_assert(sizeof(VMP_STATIC_ROUTE_S) == 72);

/* IE 905: what to do with the route of IE 904. */
struct __attribute__((packed)) VMP_STATIC_ROUTE_OP_S {
    uint32_t u32Op; /* 0 1 add, 2 modify, 3 delete */
};
static_assert(sizeof(VMP_STATIC_ROUTE_OP_S) == 4);

/* ---- Messages -------------------------------------------------------------- */

/* 1213: the NIC of IE 5. Answer: the NIC, then what it has. The second IE 5
 * (the same NIC in the single-NIC work mode) is read only as the IE right
 * after IE 539; IE 616 and IE 878 are one pair under stSwitchAddr's flag
 * (devices with a PoE switch), IE 878 optional for the decoder. */
struct VMP_QUERY_NIC_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_RES_CODE_S> stNic;
    VMP_IE_OPT<VMP_NIC_LINK_INFO_S> stLinkInfo;
    VMP_IE_OPT<VMP_RES_CODE_S> stSingleNic;
    VMP_IE_OPT<VMP_NIC_ADDR_S> stIpv4;
    VMP_IE_OPT<VMP_NIC_ADDR_S> stIpv6;
    VMP_IE_OPT<VMP_NIC_ADDR_S> stSwitchAddr;
    VMP_IE_ONE<VMP_NIC_NAME_S> stNicName;
    VMP_IE_OPT<VMP_NIC_ADDR_S> stIpv6Active;
    VMP_IE_OPT<VMP_NIC_EXT_NAME_S> stExtName;
};
VMP_MSG_DECL(VMP_CreateQueryNicInfoMsg, VMP_QUERY_NIC_INFO_MSG_S);

/* 1214: new settings of the NIC of IE 5; the second IE 5 is read only as
 * the IE right after the first (the handler reads its channel id). */
struct VMP_SET_NIC_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_OPT<VMP_RES_CODE_S> stSingleNic;
    VMP_IE_OPT<VMP_NIC_LINK_INFO_S> stLinkInfo;
    VMP_IE_OPT<VMP_NIC_ADDR_S> stIpv4;
    VMP_IE_OPT<VMP_NIC_ADDR_S> stIpv6;
    VMP_IE_OPT<VMP_NIC_ADDR_S> stSwitchAddr;
};
VMP_MSG_DECL(VMP_CreateSetNicInfoMsg, VMP_SET_NIC_INFO_MSG_S);

/* 1212: the supported work modes and one IE 5 per NIC; the decoder fails
 * when it finds no NIC. */
struct VMP_QUERY_NET_CAPACITY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_NET_MODE_S> stNetMode;
    VMP_IE_RUN<VMP_RES_CODE_S> stNics;
};
VMP_MSG_DECL(VMP_CreateQueryNetCapacityMsg, VMP_QUERY_NET_CAPACITY_MSG_S);

/* 1215: work mode and DNS servers. */
struct VMP_QUERY_DEV_NETWORK_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_OPT<VMP_DNS_S> stDns;
    VMP_IE_OPT<VMP_NET_MODE_S> stNetMode;
    VMP_IE_OPT<VMP_DNS_S> stDnsActive;
};
VMP_MSG_DECL(VMP_CreateQueryDevNetworkMsg, VMP_QUERY_DEV_NETWORK_MSG_S);

/* 1216. */
struct VMP_SET_DEV_NETWORK_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_OPT<VMP_DNS_S> stDns;
    VMP_IE_OPT<VMP_NET_MODE_S> stNetMode;
};
VMP_MSG_DECL(VMP_CreateSetDevNetworkMsg, VMP_SET_DEV_NETWORK_MSG_S);

/* 1202: IE 0 carries the user name cut to 19 characters, IE 822 in full. */
struct VMP_QUERY_PPPOE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<IE_ENABLED_S> stEnabled;
    VMP_IE_ONE<VMP_LOGIN_ACCOUNT_S> stAccount;
    VMP_IE_ONE<VMP_IP_ADDR_INFO_S> stIpAddr;
    VMP_IE_OPT<VMP_PPPOE_ACCOUNT_S> stPppoeAccount;
};
VMP_MSG_DECL(VMP_CreateQueryPppoeMsg, VMP_QUERY_PPPOE_MSG_S);

/* 1203. */
struct VMP_SET_PPPOE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<IE_ENABLED_S> stEnabled;
    VMP_IE_ONE<VMP_LOGIN_ACCOUNT_S> stAccount;
    VMP_IE_OPT<VMP_PPPOE_ACCOUNT_S> stPppoeAccount;
};
VMP_MSG_DECL(VMP_CreateSetPppoeMsg, VMP_SET_PPPOE_MSG_S);

/* 1234: no module answers it. */
struct VMP_QUERY_8021X_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_NAME_S> stResName;
    VMP_IE_ONE<VMP_8021X_S> st8021x;
};
VMP_MSG_DECL(VMP_CreateQuery8021xMsg, VMP_QUERY_8021X_MSG_S);

/* 1235: no module answers it. */
struct VMP_SET_8021X_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_8021X_S> st8021x;
};
VMP_MSG_DECL(VMP_CreateSet8021xMsg, VMP_SET_8021X_MSG_S);

/* 1236: only the resource code of IE 6 (the NIC) is read. */
struct VMP_QUERY_ARP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_NAME_S> stResName;
    VMP_IE_ONE<VMP_ARP_GUARD_S> stArpGuard;
};
VMP_MSG_DECL(VMP_CreateQueryArpMsg, VMP_QUERY_ARP_MSG_S);

/* 1237. */
struct VMP_SET_ARP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_ARP_GUARD_S> stArpGuard;
};
VMP_MSG_DECL(VMP_CreateSetArpMsg, VMP_SET_ARP_MSG_S);

/* 1240: one IE 904 per route; none when there is no route. */
struct VMP_QRY_STATIC_ROUTE_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_STATIC_ROUTE_S> stRoutes;
};
VMP_MSG_DECL(VMP_CreateQryStaticRouteInfoMsg, VMP_QRY_STATIC_ROUTE_INFO_MSG_S);

/* 1241: operation IE 905 on the route of IE 904. */
struct VMP_SET_STATIC_ROUTE_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_STATIC_ROUTE_OP_S> stRouteOp;
    VMP_IE_ONE<VMP_STATIC_ROUTE_S> stRoute;
};
VMP_MSG_DECL(VMP_CreateSetStaticRouteInfoMsg, VMP_SET_STATIC_ROUTE_INFO_MSG_S);

/* 1210. */
struct VMP_QUERY_PORT_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_PORT_INFO_S> stPortInfo;
};
VMP_MSG_DECL(VMP_CreateQueryPortInfoMsg, VMP_QUERY_PORT_INFO_MSG_S);

/* 1211: each port that differs from the stored settings is applied. */
struct VMP_SET_PORT_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_PORT_INFO_S> stPortInfo;
};
VMP_MSG_DECL(VMP_CreateSetPortInfoMsg, VMP_SET_PORT_INFO_MSG_S);

/* 1206: the mapping run counts in one byte; encoders answer 112 for an IE
 * they cannot add, decoders 112 for a run they cannot count. */
struct VMP_QUERY_PORT_MAP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<IE_ENABLED_S> stEnabled;
    VMP_IE_ONE<IE_MAPPING_MODE_S> stMappingMode;
    VMP_IE_ONE<IE_ENABLED_S> stRspEnabled;
    VMP_IE_ONE<IE_MAPPING_MODE_S> stRspMappingMode;
    VMP_IE_RUN<VMP_PORT_MAPPING_S, uint8_t> stMappings;
};
VMP_MSG_DECL(VMP_CreateQueryPortMapMsg, VMP_QUERY_PORT_MAP_MSG_S);

/* 1207: as 1206. */
struct VMP_SET_PORT_MAP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<IE_ENABLED_S> stEnabled;
    VMP_IE_ONE<IE_MAPPING_MODE_S> stMappingMode;
    VMP_IE_RUN<VMP_U32_S, uint8_t> stDynMappings;
};
VMP_MSG_DECL(VMP_CreateSetPortMapMsg, VMP_SET_PORT_MAP_MSG_S);

/* 1222: one IE 674 per NIC; a run that cannot be counted fails the decode. */
struct VMP_QRY_LINK_STATUS_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_LINK_STATUS_S> stLinkStatus;
};
VMP_MSG_DECL(VMP_CreateQryLinkStatusMsg, VMP_QRY_LINK_STATUS_MSG_S);

/* 647: one IE 805 per optical port; none decodes as count 0. */
struct VMP_QRY_OPTICAL_LIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_OPTICAL_PORT_S> stOpticalPorts;
};
VMP_MSG_DECL(VMP_CreateQryOpticalListMsg, VMP_QRY_OPTICAL_LIST_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_NET(X)                       \
    X(VMP_CreateQueryNicInfoMsg)              \
    X(VMP_CreateSetNicInfoMsg)                \
    X(VMP_CreateQueryNetCapacityMsg)          \
    X(VMP_CreateQueryDevNetworkMsg)           \
    X(VMP_CreateSetDevNetworkMsg)             \
    X(VMP_CreateQueryPppoeMsg)                \
    X(VMP_CreateSetPppoeMsg)                  \
    X(VMP_CreateQuery8021xMsg)                \
    X(VMP_CreateSet8021xMsg)                  \
    X(VMP_CreateQueryArpMsg)                  \
    X(VMP_CreateSetArpMsg)                    \
    X(VMP_CreateQryStaticRouteInfoMsg)        \
    X(VMP_CreateSetStaticRouteInfoMsg)        \
    X(VMP_CreateQueryPortInfoMsg)             \
    X(VMP_CreateSetPortInfoMsg)               \
    X(VMP_CreateQueryPortMapMsg)              \
    X(VMP_CreateSetPortMapMsg)                \
    X(VMP_CreateQryLinkStatusMsg)             \
    X(VMP_CreateQryOpticalListMsg)

#endif
