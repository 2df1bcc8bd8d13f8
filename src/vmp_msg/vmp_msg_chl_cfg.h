/*
 * Channel configuration messages: a channel's basic settings (name and
 * on-screen display), its motion detection and its privacy masks between
 * clients (and the recorder's own ONVIF and GB/T 28181 services, which send
 * them as inner requests with login id 0xFFFFFFFF) and the configuration
 * module; and the camera-side settings the camera manager reads from a
 * camera and puts to the configuration, registry and analytics modules.
 *
 * Motion areas come in one of three forms chosen by u16AreaKind: kind 0 a
 * run of 1 to 4 rectangles (IE 526, u16 count; more are left out), kind 1
 * one grid (IE 631), kind 2 one larger grid (IE 764). The decoder sets the
 * kind from what it finds (526, then 631, then 764: the last found wins)
 * and does not bound the rectangles.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_CHL_CFG_H
#define NVR_VMP_MSG_VMP_MSG_CHL_CFG_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_chl_detect.h"
#include "src/vmp_msg/vmp_msg_chl_header.h"
#include "src/vmp_msg/vmp_msg_chl_image.h"
#include "src/vmp_msg/vmp_msg_chl_osd.h"
#include "src/vmp_msg/vmp_msg_chl_ptz.h"
#include "src/vmp_msg/vmp_msg_chl_stream.h"
#include "src/vmp_msg/vmp_msg_ipc_probe.h"
#include "src/vmp_msg/vmp_msg_ipc_query.h"

/* ---- Command ids ---------------------------------------------------------- */

inline constexpr uint16_t VMP_MSG_CHANNEL_BASIC_QUERY = 700;
inline constexpr uint16_t VMP_MSG_CHANNEL_BASIC_CFG = 701;
inline constexpr uint16_t VMP_MSG_MOV_DETEC_QRY = 712;
inline constexpr uint16_t VMP_MSG_MOV_DETEC_CFG = 713;
inline constexpr uint16_t VMP_MSG_AREAMGR_PRIVACYMASK_QRY = 716;
inline constexpr uint16_t VMP_MSG_AREAMGR_PRIVACYMASK_SET = 717;
inline constexpr uint16_t VMP_MSG_PUT_IPC_BASE_INFO_INNER = 10105;
inline constexpr uint16_t VMP_MSG_NOTIFY_NTP_ISDONE_INNER = 10128;
inline constexpr uint16_t VMP_MSG_PUT_IPC_IMAGE_INFO_INNER = 10134;
inline constexpr uint16_t VMP_MSG_PUT_IPC_ABNOR_AUDIO_INNER = 10140;

/* ---- IE types --------------------------------------------------------------
 * Every IE of these messages belongs to another family; the names the
 * camera reports give some of them are aliases here:
 * - 6, 7, 8, 9: vmp_types.h; 525, 526, 527, 631, 744, 764:
 *   vmp_msg_chl_header.h;
 * - 518, 519, 520: the overlay IEs of vmp_msg_chl_osd.h (VMP_IE_TIME_DATE_OSD,
 *   VMP_IE_NAME_OSD, VMP_IE_OSD_ATTR and their bodies);
 * - 521, 522, 630, 669, 882: vmp_msg_chl_stream.h; 711 to 716:
 *   vmp_msg_chl_image.h; 795: vmp_msg_chl_detect.h; 849: vmp_msg_chl_ptz.h;
 * - 670: vmp_msg_ipc_probe.h; 850: vmp_msg_ipc_query.h. */

inline constexpr uint16_t VMP_IE_IPC_IMAGE_BASE = VMP_IE_VIDEO_DISPLAY_PARAM;    /* 8 VMP_VIDEO_DISPLAY_PARAM_S 521 */
inline constexpr uint16_t VMP_IE_IPC_AV_ITEM = VMP_IE_STREAM_AUDIO_INFO;         /* 20 VMP_STREAM_AUDIO_INFO_S 522 */
inline constexpr uint16_t VMP_IE_IPC_IMAGE_EXT = VMP_IE_VIDEO_DISPLAY_PARAM_EXT; /* 8 VMP_VIDEO_DISPLAY_PARAM_EXT_S 630 */
inline constexpr uint16_t VMP_IE_IPC_STREAM_INFO = VMP_IE_VIDEO_INFO_V2;         /* 36 VMP_VIDEO_INFO_V2_S 669 */
inline constexpr uint16_t VMP_IE_IPC_IMAGE_PARAM1 = VMP_IE_IMAGE_EXPOSURE;       /* 52 VMP_IMAGE_EXPOSURE_S 711 */
inline constexpr uint16_t VMP_IE_IPC_IMAGE_PARAM2 = VMP_IE_IMAGE_SLOW_SHUTTER;   /* 16 VMP_IMAGE_SLOW_SHUTTER_S 712 */
inline constexpr uint16_t VMP_IE_IPC_IMAGE_PARAM3 = VMP_IE_IMAGE_BACKLIGHT_WDR;  /* 24 VMP_IMAGE_BACKLIGHT_WDR_S 713 */
inline constexpr uint16_t VMP_IE_IPC_IMAGE_PARAM4 = VMP_IE_IMAGE_DAY_NIGHT;      /* 20 VMP_IMAGE_DAY_NIGHT_S 714 */
inline constexpr uint16_t VMP_IE_IPC_IMAGE_PARAM5 = VMP_IE_IMAGE_WHITE_BALANCE;  /* 16 VMP_IMAGE_WHITE_BALANCE_S 715 */
inline constexpr uint16_t VMP_IE_IPC_IMAGE_PARAM6 = VMP_IE_IMAGE_DEFOG;          /* 16 VMP_IMAGE_DEFOG_S 716 */
inline constexpr uint16_t VMP_IE_MOTION_AREA_EXT = VMP_IE_MOTION_AREA_INFO_EX;   /* 1036 VMP_MOTION_AREA_INFO_EX_S 764 */
inline constexpr uint16_t VMP_IE_AUDIO_DETECT_PARAM = VMP_IE_ABNOR_AUDIO_PARAM;  /* 12 VMP_ABNOR_AUDIO_PARAM_S 795 */
inline constexpr uint16_t VMP_IE_IPC_EXTRA_INFO = VMP_IE_FISHEYE_INFO;           /* 64 VMP_FISHEYE_INFO_S 849 */
inline constexpr uint16_t VMP_IE_IPC_STREAM_EXT = VMP_IE_VIDEO_EXTEND_STREAM;    /* 16 VMP_VIDEO_EXTEND_STREAM_S 882 */
inline constexpr uint16_t VMP_IE_IPC_BASE_INFO = 5004;                           /* 128 VMP_IPC_BASE_INFO_S */

/* ---- IE bodies ------------------------------------------------------------- */

/* IE 5004: the camera's basic information. */
struct __attribute__((packed)) VMP_IPC_BASE_INFO_S {
    char szText1[32];       /*   0 */
    char szText2[32];       /*  32 */
    char szText3[32];       /*  64 */
    BP_ADDR_S stAddr;       /*  96 the camera's address */
    uint16_t u16Port;       /* 116 */
    uint8_t u8ProtoKind;    /* 118 */
    uint8_t u8Flag;         /* 119 */
    uint8_t au8Reserved[8]; /* 120 */
};
static_assert(sizeof(VMP_IPC_BASE_INFO_S) == 128);

/* ---- Messages -------------------------------------------------------------- */

/* 700: IE 2, IE 5; answer IE 6 (channel and name), the overlay IEs 518, 519,
 * 520. */
struct VMP_CHANNEL_BASIC_QUERY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_CHL_HEADER_S> stChlHeader;
    VMP_IE_ONE<VMP_TIME_DATE_OSD_S> stTimeDateOsd;
    VMP_IE_ONE<VMP_NAME_OSD_S> stNameOsd;
    VMP_IE_ONE<VMP_OSD_ATTR_S> stOsdAttr;
};
VMP_MSG_DECL(VMP_CreateChannelBasicQryReqMsg, VMP_CHANNEL_BASIC_QUERY_MSG_S);

/* 701: IE 2, IE 6, IE 518, IE 519 and IE 520 when flagged 1, the further
 * channels (IE 7) that take the same settings; no answer IE. */
struct VMP_CHANNEL_BASIC_CFG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_CHL_HEADER_S> stChlHeader;
    VMP_IE_OPT<VMP_TIME_DATE_OSD_S> stTimeDateOsd;
    VMP_IE_OPT<VMP_NAME_OSD_S> stNameOsd;
    VMP_IE_OPT<VMP_OSD_ATTR_S> stOsdAttr;
    VMP_IE_RUN<VMP_COPY_TO_CHL_S> stCopyTo;
};
VMP_MSG_DECL(VMP_CreateChannelBasicCfgReqMsg, VMP_CHANNEL_BASIC_CFG_MSG_S);

/* 712: IE 2, IE 5; answer IE 6, IE 8, IE 525 when flagged 1, the area by
 * u16AreaKind, IE 9 when flagged 1, the linkage blocks (IE 527) and the
 * snapshot-channel masks (IE 744). */
struct VMP_MOV_DETEC_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_CHL_HEADER_S> stChlHeader;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_OPT<VMP_SENSITIVE_S> stSensitive;
    uint16_t u16AreaKind; /* 0 rectangles, 1 grid, 2 larger grid */
    VMP_IE_RUN<VMP_TAMPER_AREA_INFO_S, uint16_t, 4> stArea;
    VMP_IE_ONE<VMP_MOTION_AREA_INFO_S> stAreaGrid;
    VMP_IE_ONE<VMP_MOTION_AREA_INFO_EX_S> stAreaGridEx;
    VMP_IE_OPT<VMP_PLAN_S> stPlan;
    VMP_IE_RUN<VMP_LINKAGE_ACTION_S> stLinkage;
    VMP_IE_RUN<VMP_LINKAGE_SNAP_CHL_S> stSnapChl;
};
VMP_MSG_DECL(VMP_CreateMovDetecQryMsg, VMP_MOV_DETEC_QRY_MSG_S);

/* 713: IE 2, IE 5, IE 8 when flagged 1, the further channels (IE 7),
 * IE 525 when flagged 1, the area by u16AreaKind, IE 9 when flagged 1, the
 * linkage blocks and snapshot-channel masks; no answer IE. */
struct VMP_MOV_DETEC_CFG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_OPT<VMP_U32_S> stEnabled;
    VMP_IE_RUN<VMP_COPY_TO_CHL_S> stCopyTo;
    VMP_IE_OPT<VMP_SENSITIVE_S> stSensitive;
    uint16_t u16AreaKind; /* 0 rectangles, 1 grid, 2 larger grid */
    VMP_IE_RUN<VMP_TAMPER_AREA_INFO_S, uint16_t, 4> stArea;
    VMP_IE_ONE<VMP_MOTION_AREA_INFO_S> stAreaGrid;
    VMP_IE_ONE<VMP_MOTION_AREA_INFO_EX_S> stAreaGridEx;
    VMP_IE_OPT<VMP_PLAN_S> stPlan;
    VMP_IE_RUN<VMP_LINKAGE_ACTION_S> stLinkage;
    VMP_IE_RUN<VMP_LINKAGE_SNAP_CHL_S> stSnapChl;
};
VMP_MSG_DECL(VMP_CreateMovDetecCfgMsg, VMP_MOV_DETEC_CFG_MSG_S);

/* 716: IE 2, IE 5; answer IE 6, IE 8 and the masks (IE 526). The answer's
 * encoder leaves an empty mask list out, but its decoder requires at least
 * one mask: an answer without masks cannot be decoded. */
struct VMP_AREAMGR_PRIVACYMASK_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_CHL_HEADER_S> stChlHeader;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_RUN<VMP_TAMPER_AREA_INFO_S> stMask;
};
VMP_MSG_DECL(VMP_CreateAreamgrPrivacymaskQryMsg, VMP_AREAMGR_PRIVACYMASK_QRY_MSG_S);

/* 717: IE 2, IE 5, the further channels (IE 7), IE 8, the masks (IE 526);
 * no answer IE. */
struct VMP_AREAMGR_PRIVACYMASK_SET_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_COPY_TO_CHL_S> stCopyTo;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_RUN<VMP_TAMPER_AREA_INFO_S> stMask;
};
VMP_MSG_DECL(VMP_CreateAreamgrPrivacymaskSetMsg, VMP_AREAMGR_PRIVACYMASK_SET_MSG_S);

/* 10105 (camera manager to conf and rm): IE 5, the audio and video items
 * (IE 522), IE 5004, the streams (IE 669) and their additions (IE 882) of
 * one count, IE 670 (always added, optional for the decoder), IE 849,
 * IE 850. The decoder requires the IE 669 run and counts the shorter of
 * the two stream runs. */
struct VMP_PUT_IPC_BASE_INFO_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_STREAM_AUDIO_INFO_S> stAvItem;
    VMP_IE_ONE<VMP_IPC_BASE_INFO_S> stBaseInfo;
    VMP_IE_RUN<VMP_VIDEO_INFO_V2_S> stStreamInfo;
    VMP_IE_ONE<VMP_NET_MASK_GW_S> stMaskGw;
    VMP_IE_ONE<VMP_FISHEYE_INFO_S> stExtraInfo;
    VMP_IE_ONE<VMP_IPC_DEV_INFO_S> stDevInfo;
    VMP_IE_RUN<VMP_VIDEO_EXTEND_STREAM_S> stStreamExt;
};
VMP_MSG_DECL(VMP_CreatePutIpcBaseInfoInnerMsg, VMP_PUT_IPC_BASE_INFO_INNER_MSG_S);

/* 10128 (conf to oag_ctrl after a successful NTP update): no IE. */
struct VMP_NOTIFY_NTP_ISDONE_INNER_MSG_S : VMP_MSG_OBJ_S {};
VMP_MSG_DECL(VMP_CreateNotifyNtpIsdoneInnerMsg, VMP_NOTIFY_NTP_ISDONE_INNER_MSG_S);

/* 10134 (camera manager to conf): IE 5, IE 521, IE 630, IE 711 to 716. */
struct VMP_PUT_IPC_IMAGE_INFO_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_VIDEO_DISPLAY_PARAM_S> stImageBase;
    VMP_IE_ONE<VMP_VIDEO_DISPLAY_PARAM_EXT_S> stImageExt;
    VMP_IE_ONE<VMP_IMAGE_EXPOSURE_S> stImageParam1;
    VMP_IE_ONE<VMP_IMAGE_SLOW_SHUTTER_S> stImageParam2;
    VMP_IE_ONE<VMP_IMAGE_BACKLIGHT_WDR_S> stImageParam3;
    VMP_IE_ONE<VMP_IMAGE_DAY_NIGHT_S> stImageParam4;
    VMP_IE_ONE<VMP_IMAGE_WHITE_BALANCE_S> stImageParam5;
    VMP_IE_ONE<VMP_IMAGE_DEFOG_S> stImageParam6;
};
VMP_MSG_DECL(VMP_CreatePutIpcImageInfoInnerMsg, VMP_PUT_IPC_IMAGE_INFO_INNER_MSG_S);

/* 10140 (camera manager to smart): IE 5, IE 8, IE 795. */
struct VMP_PUT_IPC_ABNOR_AUDIO_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_ABNOR_AUDIO_PARAM_S> stDetectParam;
};
VMP_MSG_DECL(VMP_CreatePutIpcAbnorAudioInnerMsg, VMP_PUT_IPC_ABNOR_AUDIO_INNER_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_CHL_CFG(X)                     \
    X(VMP_CreateChannelBasicQryReqMsg)          \
    X(VMP_CreateChannelBasicCfgReqMsg)          \
    X(VMP_CreateMovDetecQryMsg)                 \
    X(VMP_CreateMovDetecCfgMsg)                 \
    X(VMP_CreateAreamgrPrivacymaskQryMsg)       \
    X(VMP_CreateAreamgrPrivacymaskSetMsg)       \
    X(VMP_CreatePutIpcBaseInfoInnerMsg)         \
    X(VMP_CreateNotifyNtpIsdoneInnerMsg)        \
    X(VMP_CreatePutIpcImageInfoInnerMsg)        \
    X(VMP_CreatePutIpcAbnorAudioInnerMsg)

#endif
