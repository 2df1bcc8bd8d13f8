/*
 * Camera query and channel list messages: one camera's settings (1703),
 * the list of IP channels with their state (1704), the camera list of the
 * camera-upgrade tasks (1714), the channel lists and one channel's details
 * for the GB/T 28181 device side (759, 761, 762) and the cameras' serial
 * numbers for the cloud client (10118).
 *
 * A list answer adds a run only when it is not empty, so an empty list is
 * an answer without IEs. The requests of 759, 761 and 762 carry IE 2 only
 * when its flag is set, and their decoders never read it.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_IPC_QUERY_H
#define NVR_VMP_MSG_VMP_MSG_IPC_QUERY_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_chl_status.h" /* IE 5010 */
#include "src/vmp_msg/vmp_msg_ipc_add.h"

/* ---- Command ids ---------------------------------------------------------- */

inline constexpr uint16_t VMP_MSG_GET_VIDEO_CHL_LIST = 759;
inline constexpr uint16_t VMP_MSG_GET_UNUSUAL_IPC_INFO_LIST = 761;
inline constexpr uint16_t VMP_MSG_GET_CHL_DETAIL_INFO = 762;
inline constexpr uint16_t VMP_MSG_IPC_QRY = 1703;
inline constexpr uint16_t VMP_MSG_IPC_QRY_LIST = 1704;
inline constexpr uint16_t VMP_MSG_IPC_BASIC_QRY_LIST = 1714;
inline constexpr uint16_t VMP_MSG_GET_IPC_SERIAL_NUM_INNER = 10118;

/* ---- IE types -------------------------------------------------------------- */

inline constexpr uint16_t VMP_IE_IPC_CHL_INFO = 569;          /* 168 VMP_IPC_CHL_INFO_S */
inline constexpr uint16_t VMP_IE_IPC_DETECT_STATE = 673;      /* 24 VMP_IPC_DETECT_STATE_S */
inline constexpr uint16_t VMP_IE_IPC_BASIC_INFO = 701;        /* 168 VMP_IPC_BASIC_INFO_S */
inline constexpr uint16_t VMP_IE_VIDEO_LOSS_STATE = 720;      /* 24 VMP_VIDEO_LOSS_STATE_S */
inline constexpr uint16_t VMP_IE_VIDEO_CHL_INFO = 723;        /* 160 VMP_CHL_ENTRY_S */
inline constexpr uint16_t VMP_IE_UNUSUAL_CHL_INFO = 732;      /* 160 VMP_CHL_ENTRY_S */
inline constexpr uint16_t VMP_IE_CHL_DETAIL = 733;            /* 160 VMP_CHL_ENTRY_S */
inline constexpr uint16_t VMP_IE_AUDIO_ALARM_STATE = 796;     /* 24 VMP_AUDIO_ALARM_STATE_S */
inline constexpr uint16_t VMP_IE_IPC_DEV_INFO = 850;          /* 20 VMP_IPC_DEV_INFO_S */
inline constexpr uint16_t VMP_IE_IPC_BASIC_INFO_EX = 895;     /* 232 VMP_IPC_BASIC_INFO_EX_S */
inline constexpr uint16_t VMP_IE_SERIAL_LIST_CHANGED = 5011;  /* 4 VMP_SERIAL_LIST_CHANGED_S */

/* ---- IE bodies ------------------------------------------------------------- */

/* IE 569: one IP channel of the 1704 list. */
struct __attribute__((packed)) VMP_IPC_CHL_INFO_S {
    VMP_RES_CODE_S stResCode; /*   0 */
    BP_ADDR_S stAddr;         /*   8 camera address */
    uint16_t u16Port;         /*  28 */
    uint8_t au8Reserved[2];   /*  30 */
    uint8_t u8Protocl;        /*  32 as IE 568 */
    uint8_t u8Online;         /*  33 1 online, else 0 */
    uint8_t u8IPCIdx;         /*  34 */
    uint8_t u8AddType;        /*  35 */
    uint8_t u8IsSyncTime;     /*  36 */
    uint8_t au8Reserved2[3];  /*  37 */
    char szText1[32];         /*  40 the camera's base information */
    char szText2[32];         /*  72 the camera's base information */
    char szChlName[64];       /* 104 all zero without a name record */
};
static_assert(sizeof(VMP_IPC_CHL_INFO_S) == 168);

/* Detection states of IEs 673, 720 and 796: 2 while such an alarm is
 * active, otherwise the channel's enable flag of that detection (0 or 1). */

/* IE 673. */
struct __attribute__((packed)) VMP_IPC_DETECT_STATE_S {
    uint32_t u32Status;      /*  0 1 online */
    uint32_t u32MotionState; /*  4 */
    uint32_t u32Reserved;    /*  8 */
    uint32_t u32TamperState; /* 12 */
    uint8_t au8Reserved[8];  /* 16 */
};
static_assert(sizeof(VMP_IPC_DETECT_STATE_S) == 24);

/* IE 720. */
struct __attribute__((packed)) VMP_VIDEO_LOSS_STATE_S {
    uint32_t u32VideoLossState; /* 0 */
    uint8_t au8Reserved[20];    /* 4 */
};
static_assert(sizeof(VMP_VIDEO_LOSS_STATE_S) == 24);

/* IE 796. */
struct __attribute__((packed)) VMP_AUDIO_ALARM_STATE_S {
    uint32_t u32AudioAlarmState; /* 0 abnormal audio */
    uint8_t au8Reserved[20];     /* 4 */
};
static_assert(sizeof(VMP_AUDIO_ALARM_STATE_S) == 24);

/* IE 850: what the camera's base information reports of the device. */
struct __attribute__((packed)) VMP_IPC_DEV_INFO_S {
    uint32_t u32FisheyeMode; /* 0 1..11 raise the registry's fisheye stream-capability event */
    uint32_t u32SensorNum;   /* 4 cameras (sensors) of the device */
    uint8_t au8Reserved[12]; /* 8 */
};
static_assert(sizeof(VMP_IPC_DEV_INFO_S) == 20);

/* IE 701: one camera of the camera-upgrade tasks. */
struct __attribute__((packed)) VMP_IPC_BASIC_INFO_S {
    VMP_RES_CODE_S stResCode; /*   0 */
    char szText1[32];         /*   8 */
    char szText2[32];         /*  40 */
    char szText3[32];         /*  72 */
    uint8_t au8Reserved[64];  /* 104 */
};
static_assert(sizeof(VMP_IPC_BASIC_INFO_S) == 168);

/* IE 895: more texts of the same task entry. */
struct __attribute__((packed)) VMP_IPC_BASIC_INFO_EX_S {
    VMP_RES_CODE_S stResCode; /*   0 */
    char szText1[32];         /*   8 */
    char szText2[64];         /*  40 */
    char szText3[64];         /* 104 */
    char szText4[64];         /* 168 */
};
static_assert(sizeof(VMP_IPC_BASIC_INFO_EX_S) == 232);

/* IEs 723, 732, 733: one channel for the GB/T 28181 device side. */
struct __attribute__((packed)) VMP_CHL_ENTRY_S {
    VMP_RES_CODE_S stResCode; /*   0 */
    char szChlName[64];       /*   8 byte 71 is 0 */
    uint8_t u8State;          /*  72 723/733: 1 online, 0 offline; 732: 0 offline, 2 online with video loss */
    uint8_t u8Mark;           /*  73 1 */
    uint8_t u8CameraNum;      /*  74 IP channel: cameras of the device; else 1 local (type 16), 0 type 32 */
    uint8_t u8StreamNum;      /*  75 IP channel: streams of the camera; else a kind flag */
    BP_ADDR_S stAddr;         /*  76 camera address, zero for other channels */
    char szText1[32];         /*  96 base information, "NONE" for local channels; byte 127 is 0 */
    char szText2[32];         /* 128 base information, "NONE" for local channels; byte 159 is 0 */
};
static_assert(sizeof(VMP_CHL_ENTRY_S) == 160);

/* IE 5011. */
struct __attribute__((packed)) VMP_SERIAL_LIST_CHANGED_S {
    uint32_t u32Changed; /* 0 1: a channel went or a serial number was stored since the last 10118 */
};
static_assert(sizeof(VMP_SERIAL_LIST_CHANGED_S) == 4);

/* ---- Messages -------------------------------------------------------------- */

/* 1703: IE 2, IE 5; answer IE 1, IE 0, IE 568, IE 769 and IE 768 (for a
 * GB/T 28181 camera, when flagged 1), IE 850. */
struct VMP_IPC_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stServerAddr;
    VMP_IE_ONE<VMP_LOGIN_ACCOUNT_S> stAccount;
    VMP_IE_ONE<VMP_IPC_ATTR_S> stIpcAttr;
    VMP_IE_OPT<VMP_RES_ID_ATTR_S> stResIdAttr;
    VMP_IE_OPT<VMP_RES_ID_S> stResId;
    VMP_IE_ONE<VMP_IPC_DEV_INFO_S> stDevInfo;
};
VMP_MSG_DECL(VMP_CreateIpcQryMsg, VMP_IPC_QRY_MSG_S);

/* 1704: IE 2; answer six runs of one count, entry i of each describing the
 * same IP channel. The decoder's count is the shortest run's (a missing
 * IE 796 run alone leaves it alone); it always succeeds. */
struct VMP_IPC_QRY_LIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_IPC_CHL_INFO_S> stChlInfo;
    VMP_IE_RUN<VMP_IPC_DETECT_STATE_S> stDetectState;
    VMP_IE_RUN<VMP_VIDEO_LOSS_STATE_S> stVideoLoss;
    VMP_IE_RUN<VMP_RES_ID_S> stResId;
    VMP_IE_RUN<VMP_AUDIO_ALARM_STATE_S> stAudioAlarm;
    VMP_IE_RUN<VMP_IPC_DEV_INFO_S> stDevInfo;
};
VMP_MSG_DECL(VMP_CreateIpcQryListMsg, VMP_IPC_QRY_LIST_MSG_S);

/* 1714: IE 2; answer two runs of one count; runs of unequal length decode
 * as an empty list (logged). */
struct VMP_IPC_BASIC_QRY_LIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_IPC_BASIC_INFO_S> stBasicInfo;
    VMP_IE_RUN<VMP_IPC_BASIC_INFO_EX_S> stBasicInfoEx;
};
VMP_MSG_DECL(VMP_CreateIpcBasicQryListMsg, VMP_IPC_BASIC_QRY_LIST_MSG_S);

/* 759: IE 2 when flagged (never read); answer one IE 723 per registered
 * channel, local channels included (u16 count). */
struct VMP_GET_VIDEO_CHL_LIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_OPT<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_CHL_ENTRY_S, uint16_t> stChlList;
};
VMP_MSG_DECL(VMP_CreateGetVideoChlListMsg, VMP_GET_VIDEO_CHL_LIST_MSG_S);

/* 761: IE 2 when flagged (never read); answer one IE 732 per channel that
 * is offline or online with video loss (required by the decoder). */
struct VMP_GET_UNUSUAL_IPC_INFO_LIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_OPT<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_CHL_ENTRY_S> stChlList;
};
VMP_MSG_DECL(VMP_CreateGetUnusualIpcInfoListMsg, VMP_GET_UNUSUAL_IPC_INFO_LIST_MSG_S);

/* 762: IE 2 when flagged (never read), IE 5; answer IE 733. */
struct VMP_GET_CHL_DETAIL_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_OPT<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_CHL_ENTRY_S> stChlDetail;
};
VMP_MSG_DECL(VMP_CreateGetChlDetailInfoMsg, VMP_GET_CHL_DETAIL_INFO_MSG_S);

/* 10118: no request IE; answer one IE 5010 per registered channel and
 * IE 5011 (answering clears the mark). */
struct VMP_GET_IPC_SERIAL_NUM_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_IPC_SERIAL_NUM_S> stSerialNum;
    VMP_IE_ONE<VMP_SERIAL_LIST_CHANGED_S> stChanged;
};
VMP_MSG_DECL(VMP_CreateGetIpcSerialNumMsg, VMP_GET_IPC_SERIAL_NUM_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_IPC_QUERY(X)                   \
    X(VMP_CreateIpcQryMsg)                      \
    X(VMP_CreateIpcQryListMsg)                  \
    X(VMP_CreateIpcBasicQryListMsg)             \
    X(VMP_CreateGetVideoChlListMsg)             \
    X(VMP_CreateGetUnusualIpcInfoListMsg)       \
    X(VMP_CreateGetChlDetailInfoMsg)            \
    X(VMP_CreateGetIpcSerialNumMsg)

#endif
