/*
 * PTZ settings of a channel (708, 709), the two channel lists (500, 501),
 * the alarm inputs and outputs (10107) and PTZ information (11010) that the
 * camera manager reports for a camera, and the four fisheye messages (756,
 * 757, 758, 10142). The configuration module receives all of them.
 *
 * The decoders of 708 and 709 walk the IEs by position: an IE of another
 * type at a position is refused with 102, and so is a message that ends
 * before its channel IE (IE 5 of the requests, IE 6 of the 708 answer); a
 * message that ends after it is accepted, the IEs past its end left empty.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_CHL_PTZ_H
#define NVR_VMP_MSG_VMP_MSG_CHL_PTZ_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_chl_header.h"
#include "src/vmp_msg/vmp_msg_device.h" /* IE 578 */
#include "src/vmp_msg/vmp_msg_time.h"   /* IE 562 */

inline constexpr uint16_t VMP_MSG_QUERY_VIDEO_CHL_LIST = 500;
inline constexpr uint16_t VMP_MSG_QUERY_VIDEO_CHL_DETAIL_LIST = 501;
inline constexpr uint16_t VMP_MSG_QUERY_PTZ = 708;
inline constexpr uint16_t VMP_MSG_SET_PTZ = 709;
inline constexpr uint16_t VMP_MSG_SET_FISHEYE_INFO = 756;
inline constexpr uint16_t VMP_MSG_QRY_FISHEYE_INFO = 757;
inline constexpr uint16_t VMP_MSG_QRY_FISHEYE_LIST = 758;
inline constexpr uint16_t VMP_MSG_PUT_IPC_SWITCH_INFO_INNER = 10107;
inline constexpr uint16_t VMP_MSG_SET_FISHEYE_INFO_INNER = 10142;
inline constexpr uint16_t VMP_MSG_PUT_ONS_PTZ_OPTION_INNER = 11010;

inline constexpr uint16_t VMP_IE_PTZ_CFG = 561;                           /* 12 VMP_PTZ_CFG_S */
inline constexpr uint16_t VMP_IE_SERIAL_CFG = VMP_IE_SERIAL_PARAM;        /* 20 VMP_SERIAL_PARAM_S 562 */
inline constexpr uint16_t VMP_IE_VIDEO_CHL = 574;                         /* 76 VMP_VIDEO_CHL_S */
inline constexpr uint16_t VMP_IE_VIDEO_CHL_DETAIL = 575;                  /* 96 VMP_VIDEO_CHL_DETAIL_S */
inline constexpr uint16_t VMP_IE_SWITCH_IN_INFO = VMP_IE_DEV_STATUS_ENTRY; /* 76 VMP_DEV_STATUS_ENTRY_S 578 */
inline constexpr uint16_t VMP_IE_SWITCH_OUT_INFO = 579;                   /* 84 VMP_SWITCH_OUT_INFO_S */
inline constexpr uint16_t VMP_IE_PTZ_INFO = 679;                          /* 64 VMP_PTZ_INFO_S */
inline constexpr uint16_t VMP_IE_FISHEYE_INFO = 849;                      /* 64 VMP_FISHEYE_INFO_S */

/* IE 578: one camera alarm input, {17, ., mapping index, ., 7, ., ., input}
 * (the layout the device status answer uses too; u8AlarmType is the
 * input's RunMode). */
using VMP_SWITCH_IN_INFO_S = VMP_DEV_STATUS_ENTRY_S;

/* IE 562: the serial port of the channel's PTZ (port type 3 RS-485, 4 any
 * other; the line words are bytes 4-11 of the port's record 57). */
using VMP_SERIAL_CFG_S = VMP_SERIAL_PARAM_S;

/* IE 561: the PTZ settings of a channel (record 56). */
struct __attribute__((packed)) VMP_PTZ_CFG_S {
    uint8_t u8Enable;            /* 0 1: driven over its serial port */
    uint8_t u8PtzAddr;           /* 1 */
    uint8_t u8Protocol;          /* 2 index of the protocol template */
    uint8_t u8Reserved;          /* 3 */
    VMP_RES_CODE_S stSerialCode; /* 4 {16, 0, 0, 0, 9, 0, 0, port}; a set uses only u8ChlID */
};
static_assert(sizeof(VMP_PTZ_CFG_S) == 12);

/* IE 574: one channel of the channel list. */
struct __attribute__((packed)) VMP_VIDEO_CHL_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    char szName[64];          /*  8 all zero when the name cannot be read */
    uint8_t u8State;          /* 72 0 offline, 1 online, 2 online with video loss */
    uint8_t u8Registered;     /* 73 0: a free IP channel */
    uint16_t u16RegValue;     /* 74 of the channel's registry record, unchanged */
};
static_assert(sizeof(VMP_VIDEO_CHL_S) == 76);

/* IE 575: one registered channel. */
struct __attribute__((packed)) VMP_VIDEO_CHL_DETAIL_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    uint8_t u8State;          /*  8 */
    uint8_t u8StreamNum;      /*  9 local 1; online IP channels the camera's stream count */
    uint8_t u8Ptz;            /* 10 */
    uint8_t u8Reserved;       /* 11 */
    char szName[64];          /* 12 at most 63 bytes, whole UTF-8 sequences */
    BP_ADDR_S stIpcAddr;      /* 76 IP channels: the camera's address */
};
static_assert(sizeof(VMP_VIDEO_CHL_DETAIL_S) == 96);

/* IE 579: one camera alarm output, {17, ., mapping index, ., 8, ., ., output}. */
struct __attribute__((packed)) VMP_SWITCH_OUT_INFO_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    char szName[64];          /*  8 */
    uint8_t u8DefaultStatus;  /* 72 */
    uint8_t au8Reserved[7];   /* 73 */
    uint32_t u32DurationSec;  /* 80 delay before an automatic close */
};
static_assert(sizeof(VMP_SWITCH_OUT_INFO_S) == 84);

/* IE 679: a camera's PTZ capabilities as the camera side reads them. */
struct __attribute__((packed)) VMP_PTZ_INFO_S {
    uint32_t au32Value[6];   /*  0 */
    uint16_t u16Value;       /* 24 only its low 8 bits are stored */
    uint8_t au8Reserved[2];  /* 26 */
    uint32_t au32Value2[9];  /* 28 */
};
static_assert(sizeof(VMP_PTZ_INFO_S) == 64);

/* IE 849: fisheye settings of a channel; the three values are the fisheye
 * provider's. */
struct __attribute__((packed)) VMP_FISHEYE_INFO_S {
    uint32_t u32Value1;      /*  0 */
    uint32_t u32Value2;      /*  4 the only value of kind 3 */
    uint32_t u32Value3;      /*  8 */
    uint32_t u32FisheyeKind; /* 12 2 fisheye, 3 the second kind */
    uint8_t au8Reserved[48]; /* 16 */
};
static_assert(sizeof(VMP_FISHEYE_INFO_S) == 64);

/* 708: request IE 2, IE 5; response IE 6, IE 561, IE 562; by position. */
struct VMP_QUERY_PTZ_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_CHL_HEADER_S> stChlHeader;
    VMP_IE_ONE<VMP_PTZ_CFG_S> stPtzCfg;
    VMP_IE_ONE<VMP_SERIAL_CFG_S> stSerialCfg;
};
VMP_MSG_DECL(VMP_CreateQueryPtzMsg, VMP_QUERY_PTZ_MSG_S);

/* 709: request IE 2, IE 5, IE 561; by position. */
struct VMP_SET_PTZ_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_PTZ_CFG_S> stPtzCfg;
};
VMP_MSG_DECL(VMP_CreateSetPtzMsg, VMP_SET_PTZ_MSG_S);

/* 500: request optional IE 2; response IE 574 x n (may be empty). */
struct VMP_QUERY_VIDEO_CHL_LIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_OPT<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_VIDEO_CHL_S> stList;
};
VMP_MSG_DECL(VMP_CreateQueryVideoChlListMsg, VMP_QUERY_VIDEO_CHL_LIST_MSG_S);

/* 501: request IE 2; response IE 575 x n (may be empty). */
struct VMP_QUERY_VIDEO_CHL_DETAIL_LIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_VIDEO_CHL_DETAIL_S> stList;
};
VMP_MSG_DECL(VMP_CreateQueryVideoChlDetailListMsg, VMP_QUERY_VIDEO_CHL_DETAIL_LIST_MSG_S);

/* 10107: request IE 5, IE 578 x n, IE 579 x m (each may be empty). */
struct VMP_PUT_IPC_SWITCH_INFO_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_SWITCH_IN_INFO_S> stSwitchIn;
    VMP_IE_RUN<VMP_SWITCH_OUT_INFO_S> stSwitchOut;
};
VMP_MSG_DECL(VMP_CreatePutIpcSwitchInfoInnerMsg, VMP_PUT_IPC_SWITCH_INFO_INNER_MSG_S);

/* 11010: request IE 5, IE 679. */
struct VMP_PUT_ONS_PTZ_OPTION_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_PTZ_INFO_S> stPtzInfo;
};
VMP_MSG_DECL(VMP_CreatePutOnsPtzOptionInnerMsg, VMP_PUT_ONS_PTZ_OPTION_INNER_MSG_S);

/* 756: request IE 2, IE 5, IE 849. */
struct VMP_SET_FISHEYE_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_FISHEYE_INFO_S> stFisheye;
};
VMP_MSG_DECL(VMP_CreateSetFisheyeInfoMsg, VMP_SET_FISHEYE_INFO_MSG_S);

/* 757: request IE 2, IE 5; response IE 849. */
struct VMP_QRY_FISHEYE_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_FISHEYE_INFO_S> stFisheye;
};
VMP_MSG_DECL(VMP_CreateQryFisheyeInfoMsg, VMP_QRY_FISHEYE_INFO_MSG_S);

/* 758: request IE 2; response IE 5 x n and IE 849 x n, entry i of IE 5
 * naming the channel of entry i of IE 849. Unequal runs decode as an empty
 * list. */
struct VMP_QRY_FISHEYE_LIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_FISHEYE_INFO_S> stFisheye;
};
VMP_MSG_DECL(VMP_CreateQryFisheyeListMsg, VMP_QRY_FISHEYE_LIST_MSG_S);

/* 10142: request IE 5, IE 849 ("conf" to "oag_ctrl"). */
struct VMP_SET_FISHEYE_INFO_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_FISHEYE_INFO_S> stFisheye;
};
VMP_MSG_DECL(VMP_CreateSetFisheyeInfoInnerMsg, VMP_SET_FISHEYE_INFO_INNER_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_CHL_PTZ(X)                      \
    X(VMP_CreateQueryPtzMsg)                     \
    X(VMP_CreateSetPtzMsg)                       \
    X(VMP_CreateQueryVideoChlListMsg)            \
    X(VMP_CreateQueryVideoChlDetailListMsg)      \
    X(VMP_CreatePutIpcSwitchInfoInnerMsg)        \
    X(VMP_CreatePutOnsPtzOptionInnerMsg)         \
    X(VMP_CreateSetFisheyeInfoMsg)               \
    X(VMP_CreateQryFisheyeInfoMsg)               \
    X(VMP_CreateQryFisheyeListMsg)               \
    X(VMP_CreateSetFisheyeInfoInnerMsg)

#endif
