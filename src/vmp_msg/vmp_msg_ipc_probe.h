/*
 * Camera probing and address messages: a probe by camera family or over an
 * address range, the list of probed cameras and the change of a probed
 * camera's address (clients, through "oag_ctrl" to "oag_common"); the inner
 * variants of the plug-and-play module and the channel registry; the change
 * of a registered camera's address over its own connection; a channel's new
 * address recorded by the registry; and the network settings of a
 * registered camera read and changed by clients.
 *
 * The camera identity carried by IEs 604, 605, 755, 757, 8, 758, 759 and
 * 761 is copied from the probe list entry (IE 572) into the discovery
 * library's readdress request; the codecs do not interpret it.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_IPC_PROBE_H
#define NVR_VMP_MSG_VMP_MSG_IPC_PROBE_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_ipc_add.h"
#include "src/vmp_msg/vmp_msg_net.h"

/* ---- Command ids ---------------------------------------------------------- */

inline constexpr uint16_t VMP_MSG_IPCADDR_MOD = 746;
inline constexpr uint16_t VMP_MSG_IPC_NET_QRY = 1221;
inline constexpr uint16_t VMP_MSG_PROBE_BY_FAMILY = 1705;
inline constexpr uint16_t VMP_MSG_PROBE_BY_IP = 1706;
inline constexpr uint16_t VMP_MSG_GET_PROBED_IPC = 1707;
inline constexpr uint16_t VMP_MSG_IPC_NET_MOD = 1709;
inline constexpr uint16_t VMP_MSG_PROBE_BY_FAMILY_INNER = 10116;
inline constexpr uint16_t VMP_MSG_GET_PROBED_IPC_INNER = 10117;
inline constexpr uint16_t VMP_MSG_IPCADDR_MODBYBCAST_INNER = 10120;
inline constexpr uint16_t VMP_MSG_IPCADDR_MODBYUCAST_INNER = 10121;
inline constexpr uint16_t VMP_MSG_PROBE_BY_SPECIFY_IP_INNER = 10137;
inline constexpr uint16_t VMP_MSG_MOD_CHANNEL_IP_INNER = 10138;

/* ---- IE types --------------------------------------------------------------
 * IE 577 (VMP_IP_ADDR_INFO_S) is in vmp_msg_net.h; 0, 1, 604, 605, 755,
 * 757 and 761 in vmp_msg_ipc_add.h. */

inline constexpr uint16_t VMP_IE_PROBE_FAMILY = 570;       /* 4 VMP_PROBE_FAMILY_S */
inline constexpr uint16_t VMP_IE_PROBE_IP_RANGE = 571;     /* 44 VMP_PROBE_IP_RANGE_S */
inline constexpr uint16_t VMP_IE_PROBED_IPC = 572;         /* 492 OAG_PROBED_IPC_S */
inline constexpr uint16_t VMP_IE_NET_MASK_GW = 670;        /* 24 VMP_NET_MASK_GW_S */
inline constexpr uint16_t VMP_IE_ADDR_MOD_RESULT = 756;    /* 4 VMP_ADDR_MOD_RESULT_S */
inline constexpr uint16_t VMP_IE_PROBE_WORD = 758;         /* 4 VMP_PROBE_WORD_S */
inline constexpr uint16_t VMP_IE_IPC_PORT = 759;           /* 4 VMP_IPC_PORT_S */
inline constexpr uint16_t VMP_IE_PROBE_MATCH = 871;        /* 8 VMP_PROBE_MATCH_S */
inline constexpr uint16_t VMP_IE_PROBE_FAMILY_ITEM = 880;  /* 8 VMP_PROBE_FAMILY_ITEM_S */
inline constexpr uint16_t VMP_IE_PROBE_ADDR = 5024;        /* 24 VMP_PROBE_ADDR_S */

/* ---- IE bodies ------------------------------------------------------------- */

/* IE 570: family selectors handed to the discovery library. */
struct __attribute__((packed)) VMP_PROBE_FAMILY_S {
    uint8_t au8Family[2];   /* 0 */
    uint8_t au8Reserved[2]; /* 2 */
};
static_assert(sizeof(VMP_PROBE_FAMILY_S) == 4);

/* IE 571: the address range of a probe. */
struct __attribute__((packed)) VMP_PROBE_IP_RANGE_S {
    BP_ADDR_S stBegin;      /*  0 first address */
    BP_ADDR_S stEnd;        /* 20 last address */
    uint8_t u8Selector;     /* 40 handed to the discovery library */
    uint8_t au8Reserved[3]; /* 41 */
};
static_assert(sizeof(VMP_PROBE_IP_RANGE_S) == 44);

/* IE 572: one probed camera as the discovery library found it. */
struct __attribute__((packed)) OAG_PROBED_IPC_S {
    BP_ADDR_S stAddr;         /*   0 camera address */
    BP_ADDR_S stAddr2;        /*  20 second address */
    uint32_t bModIPCAddr;     /*  40 1: to be moved to its channel's address */
    uint32_t u32LeaseMatch;   /*  44 1: matched to a switch port by the DHCP leases */
    uint32_t bNetConnected;   /*  48 1: reachable */
    uint8_t u8ProbeType;      /*  52 how the camera was found; 7 GB/T 28181 */
    uint8_t u8ChlNum;         /*  53 video channels of the camera */
    uint8_t u8Protocol;       /*  54 OAG_LINEIN_TYPE_E */
    uint8_t u8NicNum;         /*  55 */
    uint16_t u16Port;         /*  56 */
    uint8_t au8Mac[6];        /*  58 */
    uint32_t u32Word0;        /*  64 carried, IE 758 of an address change */
    uint32_t u32Word1;        /*  68 carried */
    char szManufacturer[64];  /*  72 */
    char szText2[64];         /* 136 carried, IE 757 of an address change */
    char szSeqNum[64];        /* 200 identity text, IE 604 */
    char szText4[64];         /* 264 */
    uint8_t au8Block[128];    /* 328 carried, IE 761 of an address change */
    char szDevId[32];         /* 456 GB/T 28181 code */
    uint32_t u32CameraKind;   /* 488 2: multi-channel camera */
};
static_assert(sizeof(OAG_PROBED_IPC_S) == 492);

/* IE 670: a network mask and gateway. */
struct __attribute__((packed)) VMP_NET_MASK_GW_S {
    uint32_t u32Netmask;  /* 0 */
    BP_ADDR_S stGateway;  /* 4 */
};
static_assert(sizeof(VMP_NET_MASK_GW_S) == 24);

/* IE 756: the result of an address change. */
struct __attribute__((packed)) VMP_ADDR_MOD_RESULT_S {
    uint32_t u32Result; /* 0 255 success, 1 time-out, 0 address in use, 2 any other failure */
};
static_assert(sizeof(VMP_ADDR_MOD_RESULT_S) == 4);

/* IE 758: a value of the probed camera handed to the readdress request. */
struct __attribute__((packed)) VMP_PROBE_WORD_S {
    uint32_t u32Value; /* 0 */
};
static_assert(sizeof(VMP_PROBE_WORD_S) == 4);

/* IE 759. */
struct __attribute__((packed)) VMP_IPC_PORT_S {
    uint16_t u16Port;       /* 0 of the probed camera */
    uint8_t au8Reserved[2]; /* 2 */
};
static_assert(sizeof(VMP_IPC_PORT_S) == 4);

/* IE 871: match flags for the discovery library's list (0x146 when the IE
 * is absent). */
struct __attribute__((packed)) VMP_PROBE_MATCH_S {
    uint32_t u32MatchFlags; /* 0 */
    uint8_t au8Reserved[4]; /* 4 */
};
static_assert(sizeof(VMP_PROBE_MATCH_S) == 8);

/* IE 880: one item of a family probe, handed to the discovery library in
 * the order of the run. */
struct __attribute__((packed)) VMP_PROBE_FAMILY_ITEM_S {
    uint8_t au8Item[8]; /* 0 */
};
static_assert(sizeof(VMP_PROBE_FAMILY_ITEM_S) == 8);

/* IE 5024: one address to probe; the first entry's time-out serves the
 * whole probe and may be at most 256 (larger is refused with 102). */
struct __attribute__((packed)) VMP_PROBE_ADDR_S {
    BP_ADDR_S stAddr;    /*  0 */
    uint32_t u32Timeout; /* 20 */
};
static_assert(sizeof(VMP_PROBE_ADDR_S) == 24);

/* ---- Messages -------------------------------------------------------------- */

/* 1705, in this order: IE 2, IE 570 (any other order fails with 102). */
struct VMP_PROBE_BY_FAMILY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_PROBE_FAMILY_S> stFamily;
};
VMP_MSG_DECL(VMP_CreateProbeByFamilyMsg, VMP_PROBE_BY_FAMILY_MSG_S);

/* 10116: IE 570, then the items of the probe (IE 880, the run optional). */
struct VMP_PROBE_BY_FAMILY_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_PROBE_FAMILY_S> stFamily;
    VMP_IE_RUN<VMP_PROBE_FAMILY_ITEM_S> stItem;
};
VMP_MSG_DECL(VMP_CreateProbeByFamilyInnerMsg, VMP_PROBE_BY_FAMILY_INNER_MSG_S);

/* 1706, in this order: IE 2, IE 571 (any other order fails with 102). */
struct VMP_PROBE_BY_IP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_PROBE_IP_RANGE_S> stRange;
};
VMP_MSG_DECL(VMP_CreateProbeByIpMsg, VMP_PROBE_BY_IP_MSG_S);

/* 10137: the addresses to probe (IE 5024, required). */
struct VMP_PROBE_BY_SPECIFY_IP_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_PROBE_ADDR_S> stAddr;
};
VMP_MSG_DECL(VMP_CreateProbeBySpecifyIpInnerMsg, VMP_PROBE_BY_SPECIFY_IP_INNER_MSG_S);

/* 1707: IE 2 first (else the decode fails with 100), IE 871 when flagged
 * 1; answer the probed cameras (IE 572) and their logins (IE 0), entry i of
 * each for the same camera (u16 count). */
struct VMP_GET_PROBED_IPC_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_OPT<VMP_PROBE_MATCH_S> stMatch;
    VMP_IE_RUN<OAG_PROBED_IPC_S, uint16_t> stProbedIpc;
    VMP_IE_RUN<VMP_LOGIN_ACCOUNT_S, uint16_t> stAccount;
};
VMP_MSG_DECL(VMP_CreateGetProbedIpcMsg, VMP_GET_PROBED_IPC_MSG_S);

/* 10117: no request IE; answer as 1707. */
struct VMP_GET_PROBED_IPC_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<OAG_PROBED_IPC_S, uint16_t> stProbedIpc;
    VMP_IE_RUN<VMP_LOGIN_ACCOUNT_S, uint16_t> stAccount;
};
VMP_MSG_DECL(VMP_CreateGetProbedIpcInnerMsg, VMP_GET_PROBED_IPC_INNER_MSG_S);

/* 746: IE 2, the new address (IE 577), the probed camera's identity
 * (604, 605), its login (0) and data (755, 757, 8, 758, 759, 761); answer
 * IE 756. */
struct VMP_IPCADDR_MOD_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_IP_ADDR_INFO_S> stIpAddr;
    VMP_IE_ONE<VMP_IPC_MAC_INFO_S> stMacInfo;
    VMP_IE_ONE<VMP_PROBE_FLAG_S> stProbeFlag;
    VMP_IE_ONE<VMP_LOGIN_ACCOUNT_S> stAccount;
    VMP_IE_ONE<VMP_NIC_NUM_S> stNicNum;
    VMP_IE_ONE<VMP_PROBE_TEXT_S> stProbeText;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_PROBE_WORD_S> stProbeWord;
    VMP_IE_ONE<VMP_IPC_PORT_S> stIpcPort;
    VMP_IE_ONE<VMP_NIC_INFO_S> stNicInfo;
    VMP_IE_ONE<VMP_ADDR_MOD_RESULT_S> stResult;
};
VMP_MSG_DECL(VMP_CreateIpcaddrModMsg, VMP_IPCADDR_MOD_MSG_S);

/* 10120: as 746 from inside the process, the new address in IE 1 and
 * without IE 2 and IE 759; no answer IE. */
struct VMP_IPCADDR_MODBYBCAST_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stServerAddr;
    VMP_IE_ONE<VMP_IPC_MAC_INFO_S> stMacInfo;
    VMP_IE_ONE<VMP_PROBE_FLAG_S> stProbeFlag;
    VMP_IE_ONE<VMP_LOGIN_ACCOUNT_S> stAccount;
    VMP_IE_ONE<VMP_NIC_NUM_S> stNicNum;
    VMP_IE_ONE<VMP_PROBE_TEXT_S> stProbeText;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_PROBE_WORD_S> stProbeWord;
    VMP_IE_ONE<VMP_NIC_INFO_S> stNicInfo;
};
VMP_MSG_DECL(VMP_CreateIpcaddrModbybcastInnerMsg, VMP_IPCADDR_MODBYBCAST_INNER_MSG_S);

/* 10121: IE 5, the new address and port (IE 1), mask and gateway (IE 670). */
struct VMP_IPCADDR_MODBYUCAST_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stServerAddr;
    VMP_IE_ONE<VMP_NET_MASK_GW_S> stMaskGw;
};
VMP_MSG_DECL(VMP_CreateIpcaddrModbyucastInnerMsg, VMP_IPCADDR_MODBYUCAST_INNER_MSG_S);

/* 1709: IE 2, IE 5, IE 1, IE 670 when flagged 1; no answer IE. */
struct VMP_IPC_NET_MOD_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stServerAddr;
    VMP_IE_OPT<VMP_NET_MASK_GW_S> stMaskGw;
};
VMP_MSG_DECL(VMP_CreateIpcNetModMsg, VMP_IPC_NET_MOD_MSG_S);

/* 1221: IE 2, IE 5; answer IE 1, IE 670. */
struct VMP_IPC_NET_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stServerAddr;
    VMP_IE_ONE<VMP_NET_MASK_GW_S> stMaskGw;
};
VMP_MSG_DECL(VMP_CreateIpcNetQryMsg, VMP_IPC_NET_QRY_MSG_S);

/* 10138: IE 5, the channel's new address (IE 1). */
struct VMP_MOD_CHANNEL_IP_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stServerAddr;
};
VMP_MSG_DECL(VMP_CreateModChannelIpInnerMsg, VMP_MOD_CHANNEL_IP_INNER_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_IPC_PROBE(X)                   \
    X(VMP_CreateProbeByFamilyMsg)               \
    X(VMP_CreateProbeByFamilyInnerMsg)          \
    X(VMP_CreateProbeByIpMsg)                   \
    X(VMP_CreateProbeBySpecifyIpInnerMsg)       \
    X(VMP_CreateGetProbedIpcMsg)                \
    X(VMP_CreateGetProbedIpcInnerMsg)           \
    X(VMP_CreateIpcaddrModMsg)                  \
    X(VMP_CreateIpcaddrModbybcastInnerMsg)      \
    X(VMP_CreateIpcaddrModbyucastInnerMsg)      \
    X(VMP_CreateIpcNetModMsg)                   \
    X(VMP_CreateIpcNetQryMsg)                   \
    X(VMP_CreateModChannelIpInnerMsg)

#endif
