/*
 * Camera add, modify and delete messages: manual and quick add, modify,
 * delete and batch delete from clients to the channel registry "rm"; the
 * registry's notices of a new, changed or removed channel to the camera
 * side, linkage and storage; the plug-and-play module's inner adds, changes
 * and removals; add type, online status and MAC clearing between "rm",
 * "spnp" and "oag_mgr"; and a camera's factory reset.
 *
 * The add, modify and delete messages look their IEs up by type, log a
 * missing required IE at level 4 and log every failed add; the factory
 * reset is decoded by position. A request that fails to decode is answered
 * by the registry with 50101 (the handler's code, not the codec's).
 */
#ifndef NVR_VMP_MSG_VMP_MSG_IPC_ADD_H
#define NVR_VMP_MSG_VMP_MSG_IPC_ADD_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_chl_status.h" /* IE 5003 */

/* ---- Command ids ---------------------------------------------------------- */

inline constexpr uint16_t VMP_MSG_IPC_BATCH_DEL = 648;
inline constexpr uint16_t VMP_MSG_IPC_RECOVERY = 753;
inline constexpr uint16_t VMP_MSG_IPC_ADD = 1700;
inline constexpr uint16_t VMP_MSG_IPC_MOD = 1701;
inline constexpr uint16_t VMP_MSG_IPC_DEL = 1702;
inline constexpr uint16_t VMP_MSG_IPC_ADD_QUICK = 1708;
inline constexpr uint16_t VMP_MSG_IPC_ADD_INNER = 10100;
inline constexpr uint16_t VMP_MSG_IPC_MOD_FOR_OAG = 10101;
inline constexpr uint16_t VMP_MSG_IPC_DEL_FOR_OAG = 10102;
inline constexpr uint16_t VMP_MSG_IPC_SET_STATUS_INNER = 10122;
inline constexpr uint16_t VMP_MSG_IPC_SET_ADD_TYPE_INNER = 10123;
inline constexpr uint16_t VMP_MSG_IPC_MOD_INNER = 10124;
inline constexpr uint16_t VMP_MSG_CLEAN_CHANNEL_MAC = 10125;
inline constexpr uint16_t VMP_MSG_MULTICHL_IPC_ADD_INNER = 10143;
inline constexpr uint16_t VMP_MSG_MULTICHL_IPC_DEL_INNER = 10144;

/* ---- IE types -------------------------------------------------------------- */

inline constexpr uint16_t VMP_IE_IPC_ATTR = 568;        /* 4 VMP_IPC_ATTR_S */
inline constexpr uint16_t VMP_IE_IPC_MAC_INFO = 604;    /* 72 VMP_IPC_MAC_INFO_S */
inline constexpr uint16_t VMP_IE_PROBE_FLAG = 605;      /* 4 VMP_PROBE_FLAG_S */
inline constexpr uint16_t VMP_IE_DISPLAY_SEQ = 645;     /* 4 VMP_DISPLAY_SEQ_S */
inline constexpr uint16_t VMP_IE_CHL_SPECIFIED = 703;   /* 4 VMP_CHL_SPECIFIED_S */
inline constexpr uint16_t VMP_IE_IPC_CHL_NO = 704;      /* 2 VMP_IPC_CHL_NO_S */
inline constexpr uint16_t VMP_IE_IPC_CHL_MAP = 705;     /* 4 VMP_IPC_CHL_MAP_S */
inline constexpr uint16_t VMP_IE_NIC_NUM = 755;         /* 4 VMP_NIC_NUM_S */
inline constexpr uint16_t VMP_IE_PROBE_TEXT = 757;      /* 64 VMP_PROBE_TEXT_S */
inline constexpr uint16_t VMP_IE_PROBE_EXTRA = 760;     /* 12 VMP_PROBE_EXTRA_S */
inline constexpr uint16_t VMP_IE_NIC_INFO = 761;        /* 128 VMP_NIC_INFO_S */
inline constexpr uint16_t VMP_IE_RES_ID = 768;          /* 32 VMP_RES_ID_S */
inline constexpr uint16_t VMP_IE_RES_ID_ATTR = 769;     /* 4 VMP_RES_ID_ATTR_S */
inline constexpr uint16_t VMP_IE_RECOVERY_PARAM = 780;  /* 4 VMP_RECOVERY_PARAM_S */
inline constexpr uint16_t VMP_IE_ADD_TYPE = 5013;       /* 4 VMP_ADD_TYPE_S */
inline constexpr uint16_t VMP_IE_ADD_CHL = 5020;        /* 12 VMP_ADD_CHL_S */

/* ---- IE bodies ------------------------------------------------------------- */

/* IE 568: how the camera is reached and which of its channels this is. */
struct __attribute__((packed)) VMP_IPC_ATTR_S {
    uint8_t u8Protocl;    /* 0 1 ONVIF, 2 private, 3 GB/T 28181; 100 and above user-defined RTSP */
    uint8_t u8IPCIdx;     /* 1 channel number on the camera, from 1 */
    uint8_t u8IsSyncTime; /* 2 time-synchronisation flag */
    uint8_t u8AddType;    /* 3 1 plug-and-play, otherwise by hand */
};
static_assert(sizeof(VMP_IPC_ATTR_S) == 4);

/* IE 604: the identity of a camera found by probing or on the PoE switch. */
struct __attribute__((packed)) VMP_IPC_MAC_INFO_S {
    char szText[64];        /*  0 */
    uint8_t au8Mac[6];      /* 64 */
    uint8_t au8Reserved[2]; /* 70 */
};
static_assert(sizeof(VMP_IPC_MAC_INFO_S) == 72);

/* IE 605: an attribute of the probed camera (its low byte goes into a
 * readdress request). */
struct __attribute__((packed)) VMP_PROBE_FLAG_S {
    uint32_t u32ProbeFlag; /* 0 */
};
static_assert(sizeof(VMP_PROBE_FLAG_S) == 4);

/* IE 645: where a single new channel is shown locally; bytes 2, 3 and 0
 * become u8DevIndex, u8MappingChlIndex and u8Reserved of the resource code
 * (u8DevType 16) of the local video output. */
struct __attribute__((packed)) VMP_DISPLAY_SEQ_S {
    uint8_t u8OutReserved;        /* 0 */
    uint8_t u8DisplayPos;         /* 1 1 .. analog plus digital channels */
    uint8_t u8OutDevIndex;        /* 2 */
    uint8_t u8OutMappingChlIndex; /* 3 */
};
static_assert(sizeof(VMP_DISPLAY_SEQ_S) == 4);

/* IE 703. */
struct __attribute__((packed)) VMP_CHL_SPECIFIED_S {
    uint32_t u32Specified; /* 0 1: local channels from the IE 705 entries, else free ones */
};
static_assert(sizeof(VMP_CHL_SPECIFIED_S) == 4);

/* IE 704: one camera channel to add. */
struct __attribute__((packed)) VMP_IPC_CHL_NO_S {
    uint16_t u16IpcChlIdx; /* 0 */
};
static_assert(sizeof(VMP_IPC_CHL_NO_S) == 2);

/* IE 705: one camera channel to add and the local channel wanted for it. */
struct __attribute__((packed)) VMP_IPC_CHL_MAP_S {
    uint16_t u16IpcChlIdx; /* 0 0 is refused and skipped */
    uint8_t u8LocalChl;    /* 2 used when IE 703 is 1 */
    uint8_t u8Reserved;    /* 3 */
};
static_assert(sizeof(VMP_IPC_CHL_MAP_S) == 4);

/* IE 755. */
struct __attribute__((packed)) VMP_NIC_NUM_S {
    uint8_t u8NicNum;       /* 0 network interfaces of the probed camera */
    uint8_t au8Reserved[3]; /* 1 */
};
static_assert(sizeof(VMP_NIC_NUM_S) == 4);

/* IE 757: a text of the probed camera. */
struct __attribute__((packed)) VMP_PROBE_TEXT_S {
    char szText[64]; /* 0 */
};
static_assert(sizeof(VMP_PROBE_TEXT_S) == 64);

/* IE 760: further data of the probed camera, carried unchanged. */
struct __attribute__((packed)) VMP_PROBE_EXTRA_S {
    uint32_t au32Value[3]; /* 0 */
};
static_assert(sizeof(VMP_PROBE_EXTRA_S) == 12);

/* IE 761: the probed camera's network-interface block as the probe list
 * gave it, carried unchanged. */
struct __attribute__((packed)) VMP_NIC_INFO_S {
    uint8_t au8Info[128]; /* 0 */
};
static_assert(sizeof(VMP_NIC_INFO_S) == 128);

/* IE 768: the channel's resource ID (its GB/T 28181 channel code), unique
 * among channels. */
struct __attribute__((packed)) VMP_RES_ID_S {
    char szResId[32]; /* 0 */
};
static_assert(sizeof(VMP_RES_ID_S) == 32);

/* IE 769. */
struct __attribute__((packed)) VMP_RES_ID_ATTR_S {
    uint8_t u8Attr;         /* 0 stored with the resource ID */
    uint8_t au8Reserved[3]; /* 1 */
};
static_assert(sizeof(VMP_RES_ID_ATTR_S) == 4);

/* IE 780: handed to the camera's factory-default operation. */
struct __attribute__((packed)) VMP_RECOVERY_PARAM_S {
    uint32_t u32Param; /* 0 */
};
static_assert(sizeof(VMP_RECOVERY_PARAM_S) == 4);

/* IE 5013. */
struct __attribute__((packed)) VMP_ADD_TYPE_S {
    uint32_t u32AddType; /* 0 1 plug-and-play */
};
static_assert(sizeof(VMP_ADD_TYPE_S) == 4);

/* IE 5020: one channel created for the camera of 10100. */
struct __attribute__((packed)) VMP_ADD_CHL_S {
    VMP_RES_CODE_S stResCode; /*  0 the new channel */
    uint16_t u16RemoteChlIdx; /*  8 channel number on the camera */
    uint8_t au8Reserved[2];   /* 10 */
};
static_assert(sizeof(VMP_ADD_CHL_S) == 12);

/* ---- Messages -------------------------------------------------------------- */

/* 1700: IE 2, IE 1, IE 0, IE 568, then IE 645, IE 703 when flagged, the
 * IE 705 run (none: camera channel 1 only), IE 769 and IE 768 when flagged;
 * answer one IE 5 per channel added, in the order added (required by the
 * answer's decoder). */
struct VMP_IPC_ADD_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stServerAddr;
    VMP_IE_ONE<VMP_LOGIN_ACCOUNT_S> stAccount;
    VMP_IE_ONE<VMP_IPC_ATTR_S> stIpcAttr;
    VMP_IE_OPT<VMP_DISPLAY_SEQ_S> stDisplaySeq;
    VMP_IE_OPT<VMP_CHL_SPECIFIED_S> stChlSpecified;
    VMP_IE_RUN<VMP_IPC_CHL_MAP_S> stChlMap;
    VMP_IE_OPT<VMP_RES_ID_ATTR_S> stResIdAttr;
    VMP_IE_OPT<VMP_RES_ID_S> stResId;
    VMP_IE_RUN<VMP_RES_CODE_S> stAddedRes;
};
VMP_MSG_DECL(VMP_CreateIpcAddMsg, VMP_IPC_ADD_MSG_S);

/* 1708: the probed camera's data that the quick add uses to give it a free
 * address before adding it; answer as 1700, an absent IE 5 run decoding
 * as count 0. */
struct VMP_IPC_ADD_QUICK_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stServerAddr;
    VMP_IE_ONE<VMP_LOGIN_ACCOUNT_S> stAccount;
    VMP_IE_ONE<VMP_IPC_ATTR_S> stIpcAttr;
    VMP_IE_ONE<VMP_IPC_MAC_INFO_S> stMacInfo;
    VMP_IE_ONE<VMP_PROBE_FLAG_S> stProbeFlag;
    VMP_IE_RUN<VMP_IPC_CHL_NO_S> stChlNo;
    VMP_IE_ONE<VMP_NIC_NUM_S> stNicNum;
    VMP_IE_ONE<VMP_PROBE_TEXT_S> stProbeText;
    VMP_IE_ONE<VMP_PROBE_EXTRA_S> stProbeExtra;
    VMP_IE_ONE<VMP_NIC_INFO_S> stNicInfo;
    VMP_IE_OPT<VMP_RES_ID_ATTR_S> stResIdAttr;
    VMP_IE_OPT<VMP_RES_ID_S> stResId;
    VMP_IE_RUN<VMP_RES_CODE_S> stAddedRes;
};
VMP_MSG_DECL(VMP_CreateIpcAddQuickMsg, VMP_IPC_ADD_QUICK_MSG_S);

/* 10100: the channels created for one camera (at least one: an empty list
 * is refused with 102 when encoding and fails decoding), then the camera
 * once: IE 1, IE 0, IE 568. */
struct VMP_IPC_ADD_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_ADD_CHL_S> stAddChl;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stServerAddr;
    VMP_IE_ONE<VMP_LOGIN_ACCOUNT_S> stAccount;
    VMP_IE_ONE<VMP_IPC_ATTR_S> stIpcAttr;
};
VMP_MSG_DECL(VMP_CreateIpcAddInnerMsg, VMP_IPC_ADD_INNER_MSG_S);

/* 10143: a multi-channel camera on the PoE switch: IE 1, IE 0, IE 568,
 * IE 604, one IE 704 per camera channel. */
struct VMP_MULTICHL_IPC_ADD_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stServerAddr;
    VMP_IE_ONE<VMP_LOGIN_ACCOUNT_S> stAccount;
    VMP_IE_ONE<VMP_IPC_ATTR_S> stIpcAttr;
    VMP_IE_ONE<VMP_IPC_MAC_INFO_S> stMacInfo;
    VMP_IE_RUN<VMP_IPC_CHL_NO_S> stChlNo;
};
VMP_MSG_DECL(VMP_CreateMultichlIpcAddInnerMsg, VMP_MULTICHL_IPC_ADD_INNER_MSG_S);

/* 10144: IE 1, IE 604. */
struct VMP_MULTICHL_IPC_DEL_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stServerAddr;
    VMP_IE_ONE<VMP_IPC_MAC_INFO_S> stMacInfo;
};
VMP_MSG_DECL(VMP_CreateMultichlIpcDelInnerMsg, VMP_MULTICHL_IPC_DEL_INNER_MSG_S);

/* 1701 (client) and 10101 (registry to camera side, without IE 2): IE 2,
 * IE 5, IE 1, IE 0, IE 568, then IE 769, IE 768 and IE 604 when flagged. */
struct VMP_IPC_MOD_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_OPT<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stServerAddr;
    VMP_IE_ONE<VMP_LOGIN_ACCOUNT_S> stAccount;
    VMP_IE_ONE<VMP_IPC_ATTR_S> stIpcAttr;
    VMP_IE_OPT<VMP_RES_ID_ATTR_S> stResIdAttr;
    VMP_IE_OPT<VMP_RES_ID_S> stResId;
    VMP_IE_OPT<VMP_IPC_MAC_INFO_S> stMacInfo;
};
VMP_MSG_DECL(VMP_CreateIpcModMsg, VMP_IPC_MOD_MSG_S);

/* 10124: IE 5, IE 1, IE 0, IE 568, IE 604. */
struct VMP_IPC_MOD_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stServerAddr;
    VMP_IE_ONE<VMP_LOGIN_ACCOUNT_S> stAccount;
    VMP_IE_ONE<VMP_IPC_ATTR_S> stIpcAttr;
    VMP_IE_ONE<VMP_IPC_MAC_INFO_S> stMacInfo;
};
VMP_MSG_DECL(VMP_CreateIpcModInnerMsg, VMP_IPC_MOD_INNER_MSG_S);

/* 1702 (client) and 10102 (registry to camera side, without IE 2): IE 2,
 * IE 5. */
struct VMP_IPC_DEL_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_OPT<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
};
VMP_MSG_DECL(VMP_CreateIpcDelMsg, VMP_IPC_DEL_MSG_S);

/* 648: IE 2 when flagged, one IE 5 per channel (required). */
struct VMP_IPC_BATCH_DEL_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_OPT<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
};
VMP_MSG_DECL(VMP_CreateIpcBatchDelMsg, VMP_IPC_BATCH_DEL_MSG_S);

/* 10123: IE 5, IE 5013, IE 0. */
struct VMP_IPC_SET_ADD_TYPE_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_ADD_TYPE_S> stAddType;
    VMP_IE_ONE<VMP_LOGIN_ACCOUNT_S> stAccount;
};
VMP_MSG_DECL(VMP_CreateIpcSetAddTypeInnerMsg, VMP_IPC_SET_ADD_TYPE_INNER_MSG_S);

/* 10122: IE 5, IE 5003. */
struct VMP_IPC_SET_STATUS_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_CHL_STATUS_S> stChlStatus;
};
VMP_MSG_DECL(VMP_CreateIpcSetStatusInnerMsg, VMP_IPC_SET_STATUS_INNER_MSG_S);

/* 753: IE 2, IE 5, IE 780 in this order and at these positions (any other
 * order fails with 101); encoding stops, with 0, at an add without body. */
struct VMP_IPC_RECOVERY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_RECOVERY_PARAM_S> stParam;
};
VMP_MSG_DECL(VMP_CreateIpcRecoveryMsg, VMP_IPC_RECOVERY_MSG_S);

/* 10125: IE 5, the channel whose MAC another online channel took. */
struct VMP_CLEAN_CHANNEL_MAC_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
};
VMP_MSG_DECL(VMP_CreateCleanChannelMacMsg, VMP_CLEAN_CHANNEL_MAC_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_IPC_ADD(X)                     \
    X(VMP_CreateIpcAddMsg)                      \
    X(VMP_CreateIpcAddQuickMsg)                 \
    X(VMP_CreateIpcAddInnerMsg)                 \
    X(VMP_CreateMultichlIpcAddInnerMsg)         \
    X(VMP_CreateMultichlIpcDelInnerMsg)         \
    X(VMP_CreateIpcModMsg)                      \
    X(VMP_CreateIpcModInnerMsg)                 \
    X(VMP_CreateIpcDelMsg)                      \
    X(VMP_CreateIpcBatchDelMsg)                 \
    X(VMP_CreateIpcSetAddTypeInnerMsg)          \
    X(VMP_CreateIpcSetStatusInnerMsg)           \
    X(VMP_CreateIpcRecoveryMsg)                 \
    X(VMP_CreateCleanChannelMacMsg)

#endif
