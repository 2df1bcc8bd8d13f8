/*
 * Hot-standby messages: the traffic between a recorder that records cameras
 * (the host) and a recorder standing by for it (the backup server). As host,
 * "oag_ctrl" passes 659 to "oag_mgr" and 660 to 663 to "oag_common", which
 * call the backup server; as backup server, the ONVIF server turns the
 * hosts' notices into the same requests for "HA" (another process). "rm"
 * adds a host's cameras in one batch (11040). The client gateway routes none
 * of them; the codecs without a command are built all the same.
 *
 * Every single IE is required by its decoder; runs count in 32 bits.
 * Decoders log a missing IE ("Failed to get IE body[%d].") and return the
 * platform's code; encoders log a failed add ("Failed to add IE body[%u].")
 * and return the platform's code.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_HOT_STANDBY_H
#define NVR_VMP_MSG_VMP_MSG_HOT_STANDBY_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_fwd.h"
#include "src/vmp_msg/vmp_msg_device.h" /* IE 856 */

/* ---- IE types ------------------------------------------------------------ */

inline constexpr uint16_t VMP_IE_HA_BACKUP_SERV_INFO = 857; /* 112 VMP_HA_BACKUP_SERV_INFO_S */
inline constexpr uint16_t VMP_IE_HA_HOST_INFO = 858;        /* 28 VMP_HA_HOST_INFO_S */
inline constexpr uint16_t VMP_IE_HA_LINK_STATUS = 859;      /* 4 VMP_HA_LINK_STATUS_S */
inline constexpr uint16_t VMP_IE_HA_HOST_ID = 860;          /* 8 VMP_HA_HOST_ID_S */
inline constexpr uint16_t VMP_IE_HA_SERV_ID = 861;          /* 8 VMP_HA_SERV_ID_S */
inline constexpr uint16_t VMP_IE_HA_SET_TYPE = 862;         /* 4 VMP_HA_SET_TYPE_S */
inline constexpr uint16_t VMP_IE_HA_LINK_TYPE = 863;        /* 4 VMP_HA_LINK_TYPE_S */
inline constexpr uint16_t VMP_IE_HA_HOST_ADDR = 864;        /* 32 VMP_HA_HOST_ADDR_S */
inline constexpr uint16_t VMP_IE_HA_STOR_STATUS = 865;      /* 4 VMP_HA_STOR_STATUS_S */
inline constexpr uint16_t VMP_IE_HA_IPC_INFO = 866;         /* 232 VMP_HA_IPC_INFO_S */
inline constexpr uint16_t VMP_IE_HA_PLAY_RATE = 867;        /* 8 VMP_HA_PLAY_RATE_S */
inline constexpr uint16_t VMP_IE_HA_PLAY_ITEM = 868;        /* 8 VMP_HA_PLAY_ITEM_S */
inline constexpr uint16_t VMP_IE_HA_CHANGE_TYPE = 869;      /* 4 VMP_HA_CHANGE_TYPE_S */
inline constexpr uint16_t VMP_IE_HA_CHL_VIDEO = 870;        /* 8 VMP_HA_CHL_VIDEO_S */

/* ---- Command ids ---------------------------------------------------------- */

inline constexpr uint16_t VMP_MSG_HA_LINK_CTRL = 659;
inline constexpr uint16_t VMP_MSG_HA_CHL_CHANGE = 660;
inline constexpr uint16_t VMP_MSG_HA_VIDEO_PLAY_RATE = 661;
inline constexpr uint16_t VMP_MSG_HA_DEL_CHL_VIDEO = 662;
inline constexpr uint16_t VMP_MSG_HA_SEND_STOR_STATUS = 663;
inline constexpr uint16_t VMP_MSG_HA_CHL_BATCH_ADD_INNER = 11040;

/* ---- IE bodies ------------------------------------------------------------ */

/* IE 860: a host. */
struct __attribute__((packed)) VMP_HA_HOST_ID_S {
    uint32_t u32HostId;     /* 0 */
    uint8_t au8Reserved[4]; /* 4 not read */
};
static_assert(sizeof(VMP_HA_HOST_ID_S) == 8);

/* IE 861: a backup server. */
struct __attribute__((packed)) VMP_HA_SERV_ID_S {
    uint32_t u32ServId;     /* 0 */
    uint8_t au8Reserved[4]; /* 4 not read */
};
static_assert(sizeof(VMP_HA_SERV_ID_S) == 8);

/* IE 863: the link operation, VMP_HA_LINK_TYPE_E. */
enum VMP_HA_LINK_TYPE_E : uint8_t {
    VMP_HA_LINK_ADD = 0,             /* add the server and connect */
    VMP_HA_LINK_MOD_IP = 1,          /* the host's address changed */
    VMP_HA_LINK_MOD_VMP_PORT = 2,    /* the host's VMP port changed */
    VMP_HA_LINK_MOD_ONVIF_PORT = 3,  /* the host's ONVIF port changed */
    VMP_HA_LINK_DEL = 4,             /* disconnect and remove the server */
};
struct __attribute__((packed)) VMP_HA_LINK_TYPE_S {
    uint8_t u8LinkType;     /* 0 VMP_HA_LINK_TYPE_E */
    uint8_t au8Reserved[3]; /* 1 */
};
static_assert(sizeof(VMP_HA_LINK_TYPE_S) == 4);

/* IE 864: where the host answers. */
struct __attribute__((packed)) VMP_HA_HOST_ADDR_S {
    BP_ADDR_S stHostAddr;   /*  0 */
    uint32_t u32Extra;      /* 20 kept with the server record, not interpreted */
    uint16_t u16VmpPort;    /* 24 */
    uint16_t u16OnvifPort;  /* 26 */
    uint8_t au8Reserved[4]; /* 28 not read */
};
static_assert(sizeof(VMP_HA_HOST_ADDR_S) == 32);

/* IE 865: the host's storage state. */
struct __attribute__((packed)) VMP_HA_STOR_STATUS_S {
    uint32_t u32StorStatus; /* 0 1 normal, 2 abnormal */
};
static_assert(sizeof(VMP_HA_STOR_STATUS_S) == 4);

/* IE 867: progress of moving recordings back from the backup server. */
struct __attribute__((packed)) VMP_HA_PLAY_RATE_S {
    uint32_t u32Progress;   /* 0 */
    uint8_t u8State;        /* 4 1 start, 2 normal, 3 abnormal */
    uint8_t au8Reserved[3]; /* 5 not filled */
};
static_assert(sizeof(VMP_HA_PLAY_RATE_S) == 8);

/* IE 870: a channel whose recordings were moved back. */
struct __attribute__((packed)) VMP_HA_CHL_VIDEO_S {
    uint32_t u32ChlNum;    /* 0 */
    uint32_t u32CheckTime; /* 4 kept by the gap-filling module */
};
static_assert(sizeof(VMP_HA_CHL_VIDEO_S) == 8);

/* IE 866: one camera channel of a host. With u8HaFlag 1 the channel
 * registry ignores the address, port and account and uses the host's. */
struct __attribute__((packed)) VMP_HA_IPC_INFO_S {
    uint8_t au8Reserved[4];  /*   0 not read */
    uint32_t u32ChlNum;      /*   4 its low byte selects the channel */
    uint32_t u32DevSet1;     /*   8 device setting (the channel number with u8HaFlag 1) */
    uint32_t u32DevSet2;     /*  12 device setting */
    BP_ADDR_S stAddr;        /*  16 camera address */
    char szChlName[64];      /*  36 stored as the channel's name */
    char szUserName[20];     /* 100 */
    char szPassword[64];     /* 120 */
    char szDevText[32];      /* 184 */
    uint16_t u16Port;        /* 216 */
    uint8_t u8DevSet3;       /* 218 device setting (1 with u8HaFlag 1) */
    uint8_t u8HaFlag;        /* 219 */
    uint8_t u8DevSet4;       /* 220 device setting */
    uint8_t au8Tail[11];     /* 221 not read */
};
static_assert(sizeof(VMP_HA_IPC_INFO_S) == 232);

/* Bodies this process carries without reading them. */
using VMP_HA_BACKUP_SERV_INFO_S = VMP_BYTES_S<112>; /* IE 857: one backup server */
using VMP_HA_HOST_INFO_S = VMP_BYTES_S<28>;         /* IE 858: one host */
using VMP_HA_LINK_STATUS_S = VMP_BYTES_S<4>;        /* IE 859: paired with entry i of 857 or 858 */
using VMP_HA_SET_TYPE_S = VMP_BYTES_S<4>;           /* IE 862: leads the set requests */
using VMP_HA_PLAY_ITEM_S = VMP_BYTES_S<8>;          /* IE 868: one item of a play request */
using VMP_HA_CHANGE_TYPE_S = VMP_BYTES_S<4>;        /* IE 869 */
using VMP_HA_FWD_INFO_S = FWD_BASIC_INFO_S;       /* IE 855: where a forwarded request goes */

/* ---- Messages -------------------------------------------------------------- */

/* 659: link operation IE 863 on the server of IE 861 (IE 860 the host, IE 0
 * the account the host uses there, IE 864 the host's address). The answer's
 * IE 860 carries the host id stored with the server record. */
struct VMP_HA_LINK_CTRL_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_HA_SERV_ID_S> stServId;
    VMP_IE_ONE<VMP_HA_HOST_ID_S> stHostId;
    VMP_IE_ONE<VMP_HA_LINK_TYPE_S> stLinkType;
    VMP_IE_ONE<VMP_LOGIN_ACCOUNT_S> stAccount;
    VMP_IE_ONE<VMP_HA_HOST_ADDR_S> stHostAddr;
    VMP_IE_ONE<VMP_HA_HOST_ID_S> stRspHostId;
};
VMP_MSG_DECL(VMP_CreateHaLinkCtrlMsg, VMP_HA_LINK_CTRL_MSG_S);

/* 660: the host's channels changed. */
struct VMP_HA_CHL_CHANGE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_HA_SERV_ID_S> stServId;
    VMP_IE_ONE<VMP_HA_HOST_ID_S> stHostId;
};
VMP_MSG_DECL(VMP_CreateHaChlChangeMsg, VMP_HA_CHL_CHANGE_MSG_S);

/* 661: move-back progress. */
struct VMP_HA_VIDEO_PLAY_RATE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_HA_SERV_ID_S> stServId;
    VMP_IE_ONE<VMP_HA_HOST_ID_S> stHostId;
    VMP_IE_ONE<VMP_HA_PLAY_RATE_S> stPlayRate;
};
VMP_MSG_DECL(VMP_CreateHaVideoPlayRateMsg, VMP_HA_VIDEO_PLAY_RATE_MSG_S);

/* 662: the move-back of one channel is complete. */
struct VMP_HA_DEL_CHL_VIDEO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_HA_SERV_ID_S> stServId;
    VMP_IE_ONE<VMP_HA_HOST_ID_S> stHostId;
    VMP_IE_ONE<VMP_HA_CHL_VIDEO_S> stChlVideo;
};
VMP_MSG_DECL(VMP_CreateHADelChlVideoMsg, VMP_HA_DEL_CHL_VIDEO_MSG_S);

/* 663: the host's storage state. */
struct VMP_HA_SEND_STOR_STATUS_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_HA_SERV_ID_S> stServId;
    VMP_IE_ONE<VMP_HA_HOST_ID_S> stHostId;
    VMP_IE_ONE<VMP_HA_STOR_STATUS_S> stStorStatus;
};
VMP_MSG_DECL(VMP_CreateHaSendStorStatusMsg, VMP_HA_SEND_STOR_STATUS_MSG_S);

/* 11040: one channel per IE 866 entry; an empty run is left out and decodes
 * as count 0. */
struct VMP_HA_CHL_BATCH_ADD_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_HA_HOST_ID_S> stHostId;
    VMP_IE_RUN<VMP_HA_IPC_INFO_S> stIpcInfo;
};
VMP_MSG_DECL(VMP_CreateHaChlBatchAddInnerMsg, VMP_HA_CHL_BATCH_ADD_INNER_MSG_S);

/* No command: the answer's runs of IE 857 and IE 859 are parallel and share
 * one count; runs of unequal length fail the decode with 112. */
struct VMP_GET_HA_BACKUP_SERV_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_HA_BACKUP_SERV_INFO_S> stServInfo;
    VMP_IE_RUN<VMP_HA_LINK_STATUS_S> stLinkStatus;
};
VMP_MSG_DECL(VMP_CreateGetHaBackupServInfoMsg, VMP_GET_HA_BACKUP_SERV_INFO_MSG_S);

/* No command: as above with the hosts of IE 858. */
struct VMP_GET_HA_HOST_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_HA_HOST_INFO_S> stHostInfo;
    VMP_IE_RUN<VMP_HA_LINK_STATUS_S> stLinkStatus;
};
VMP_MSG_DECL(VMP_CreateGetHaHostInfoMsg, VMP_GET_HA_HOST_INFO_MSG_S);

/* No command. */
struct VMP_SET_HA_BACKUP_SERV_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_HA_SET_TYPE_S> stSetType;
    VMP_IE_RUN<VMP_HA_BACKUP_SERV_INFO_S> stServInfo;
};
VMP_MSG_DECL(VMP_CreateSetHaBackupServInfoMsg, VMP_SET_HA_BACKUP_SERV_INFO_MSG_S);

/* No command. */
struct VMP_SET_HA_HOST_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_HA_SET_TYPE_S> stSetType;
    VMP_IE_ONE<VMP_HA_HOST_INFO_S> stHostInfo;
};
VMP_MSG_DECL(VMP_CreateSetHaHostInfoMsg, VMP_SET_HA_HOST_INFO_MSG_S);

/* No command. */
struct VMP_SET_HA_WORK_MODE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_HA_WORK_MODE_S> stWorkMode;
};
VMP_MSG_DECL(VMP_CreateSetHaWorkModeMsg, VMP_SET_HA_WORK_MODE_MSG_S);

/* No command. */
struct VMP_HA_BACKUP_SERV_INFO_CHANGE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_HA_FWD_INFO_S> stFwdInfo;
    VMP_IE_ONE<VMP_HA_SERV_ID_S> stServId;
    VMP_IE_ONE<VMP_HA_CHANGE_TYPE_S> stChangeType;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stServerAddr;
};
VMP_MSG_DECL(VMP_CreateHaBackupServInfoChangeMsg, VMP_HA_BACKUP_SERV_INFO_CHANGE_MSG_S);

/* No command: the answer's run of IE 866 is left out when empty and decodes
 * as count 0. */
struct VMP_HA_QRY_IPC_LIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_HA_FWD_INFO_S> stFwdInfo;
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_HA_SERV_ID_S> stServId;
    VMP_IE_RUN<VMP_HA_IPC_INFO_S> stIpcInfo;
};
VMP_MSG_DECL(VMP_CreateHaQryIpcListMsg, VMP_HA_QRY_IPC_LIST_MSG_S);

/* No command. */
struct VMP_HA_STOP_VIDEO_PLAY_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_HA_SERV_ID_S> stServId;
};
VMP_MSG_DECL(VMP_CreateHaStopVideoPlayInnerMsg, VMP_HA_STOP_VIDEO_PLAY_INNER_MSG_S);

/* No command: the run of IE 868 is left out when empty, yet the decoder
 * requires it (count failure logged and returned). */
struct VMP_HA_VIDEO_PLAY_REQ_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_HA_FWD_INFO_S> stFwdInfo;
    VMP_IE_ONE<VMP_HA_SERV_ID_S> stServId;
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_HA_PLAY_ITEM_S> stPlayItem;
};
VMP_MSG_DECL(VMP_CreateHaVideoPlayReqMsg, VMP_HA_VIDEO_PLAY_REQ_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_HOT_STANDBY(X)               \
    X(VMP_CreateHaLinkCtrlMsg)                \
    X(VMP_CreateHaChlChangeMsg)               \
    X(VMP_CreateHaVideoPlayRateMsg)           \
    X(VMP_CreateHADelChlVideoMsg)             \
    X(VMP_CreateHaSendStorStatusMsg)          \
    X(VMP_CreateHaChlBatchAddInnerMsg)        \
    X(VMP_CreateGetHaBackupServInfoMsg)       \
    X(VMP_CreateGetHaHostInfoMsg)             \
    X(VMP_CreateSetHaBackupServInfoMsg)       \
    X(VMP_CreateSetHaHostInfoMsg)             \
    X(VMP_CreateSetHaWorkModeMsg)             \
    X(VMP_CreateHaBackupServInfoChangeMsg)    \
    X(VMP_CreateHaQryIpcListMsg)              \
    X(VMP_CreateHaStopVideoPlayInnerMsg)      \
    X(VMP_CreateHaVideoPlayReqMsg)

#endif
