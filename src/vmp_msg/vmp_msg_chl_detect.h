/*
 * Detection, mask and abnormal-audio messages: the client queries and sets
 * of video loss (714, 715), tamper detection (718, 719) and abnormal audio
 * (1302, 1303); the inner sets that push motion, tamper, privacy-mask and
 * abnormal-audio settings to a camera (10108, 10109, 10110, 10139) and the
 * camera manager's reports of a camera's own settings (10111, 10112,
 * 10113); the ONVIF server's profile query (11009) and the schedule
 * module's video-loss switch to the live-media module (11015).
 *
 * Motion messages carry their area in one of three forms chosen by the
 * area kind word: 0 up to four rectangles (IE 526), 1 the 2048-cell grid
 * (IE 631), 2 the 8192-cell grid (IE 764). The encoder adds only the form of
 * the kind; the decoder looks for the three in that order and the last one
 * found sets the kind (none: kind 0, no rectangles). The codecs test no
 * value: counts, indexes, kinds and sensitivities are the handlers'.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_CHL_DETECT_H
#define NVR_VMP_MSG_VMP_MSG_CHL_DETECT_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_chl_header.h"
#include "src/vmp_msg/vmp_msg_chl_ptz.h"    /* IE 679 */
#include "src/vmp_msg/vmp_msg_chl_stream.h" /* IE 522, 523, 669, 882 */

inline constexpr uint16_t VMP_MSG_VIDEO_LOSS_QRY = 714;
inline constexpr uint16_t VMP_MSG_VIDEO_LOSS_CFG = 715;
inline constexpr uint16_t VMP_MSG_VIDEO_PROOF_QRY = 718;
inline constexpr uint16_t VMP_MSG_VIDEO_PROOF_CFG = 719;
inline constexpr uint16_t VMP_MSG_SET_ABNOR_AUDIO = 1302;
inline constexpr uint16_t VMP_MSG_QRY_ABNOR_AUDIO = 1303;
inline constexpr uint16_t VMP_MSG_SET_IPC_MOV_DETECTION_INNER = 10108;
inline constexpr uint16_t VMP_MSG_SET_IPC_TAMPER_PROOF_INNER = 10109;
inline constexpr uint16_t VMP_MSG_SET_IPC_PRIVACY_MASK_INNER = 10110;
inline constexpr uint16_t VMP_MSG_PUT_IPC_MOV_DETECT_INNER = 10111;
inline constexpr uint16_t VMP_MSG_PUT_IPC_TAMPER_PROOF_INNER = 10112;
inline constexpr uint16_t VMP_MSG_PUT_IPC_PRIVACY_MASK_INNER = 10113;
inline constexpr uint16_t VMP_MSG_SET_ABNOR_AUDIO_INNER = 10139;
inline constexpr uint16_t VMP_MSG_QRY_PROFILES_INFO_INNER = 11009;
inline constexpr uint16_t VMP_MSG_VIDEOLOSS_ALARM_ENABLE_INNER = 11015;

inline constexpr uint16_t VMP_IE_TAMPER_SENSITIVE = 681;  /* 4 VMP_SENSITIVE_S */
inline constexpr uint16_t VMP_IE_ABNOR_AUDIO_PARAM = 795; /* 12 VMP_ABNOR_AUDIO_PARAM_S */

/* Area kinds of the motion messages. */
enum VMP_AREA_KIND_E : uint16_t {
    VMP_AREA_RECT = 0,    /* IE 526, up to four rectangles */
    VMP_AREA_GRID = 1,    /* IE 631 */
    VMP_AREA_GRID_EX = 2, /* IE 764 */
};

/* IE 795: abnormal-audio detection; the values are the analytics module's
 * and the cameras'. */
struct __attribute__((packed)) VMP_ABNOR_AUDIO_PARAM_S {
    uint8_t u8AbnorType;        /* 0 */
    uint8_t au8Reserved[3];     /* 1 */
    uint32_t u32DiffNum;        /* 4 */
    uint32_t u32ThresholdValue; /* 8 */
};
static_assert(sizeof(VMP_ABNOR_AUDIO_PARAM_S) == 12);

/* 714: request IE 2, IE 5; response IE 6, IE 8, optional IE 9, IE 527 x N,
 * IE 744 x N (N channel blocks). */
struct VMP_VIDEO_LOSS_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_CHL_HEADER_S> stChlHeader;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_OPT<VMP_PLAN_S> stPlan;
    VMP_IE_RUN<VMP_LINKAGE_ACTION_S> stLinkAction;
    VMP_IE_RUN<VMP_LINKAGE_SNAP_CHL_S> stLinkSnap;
};
VMP_MSG_DECL(VMP_CreateVideoLossQryMsg, VMP_VIDEO_LOSS_QRY_MSG_S);

/* 715: request IE 2, IE 5, optional IE 8, IE 7 x k, optional IE 9,
 * IE 527 x N, IE 744 x N. */
struct VMP_VIDEO_LOSS_CFG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_OPT<VMP_U32_S> stEnabled;
    VMP_IE_RUN<VMP_COPY_TO_CHL_S> stCopyTo;
    VMP_IE_OPT<VMP_PLAN_S> stPlan;
    VMP_IE_RUN<VMP_LINKAGE_ACTION_S> stLinkAction;
    VMP_IE_RUN<VMP_LINKAGE_SNAP_CHL_S> stLinkSnap;
};
VMP_MSG_DECL(VMP_CreateVideoLossCfgMsg, VMP_VIDEO_LOSS_CFG_MSG_S);

/* 718: request IE 2, IE 5; response IE 6, IE 8, optional IE 525, IE 526 x m
 * (added only for 1 to 4), optional IE 9, IE 527 x N. */
struct VMP_VIDEO_PROOF_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_CHL_HEADER_S> stChlHeader;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_OPT<VMP_SENSITIVE_S> stSensitive;
    VMP_IE_RUN<VMP_TAMPER_AREA_INFO_S, uint32_t, 4> stArea;
    VMP_IE_OPT<VMP_PLAN_S> stPlan;
    VMP_IE_RUN<VMP_LINKAGE_ACTION_S> stLinkAction;
};
VMP_MSG_DECL(VMP_CreateVideoProofQryMsg, VMP_VIDEO_PROOF_QRY_MSG_S);

/* 719: request IE 2, IE 5, IE 7 x k, optional IE 8 and IE 525 (tamper
 * sensitivity), IE 526 x m (8-bit count), optional IE 9, IE 527 x N. */
struct VMP_VIDEO_PROOF_CFG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_COPY_TO_CHL_S> stCopyTo;
    VMP_IE_OPT<VMP_U32_S> stEnabled;
    VMP_IE_OPT<VMP_SENSITIVE_S> stSensitive;
    VMP_IE_RUN<VMP_TAMPER_AREA_INFO_S, uint8_t> stArea;
    VMP_IE_OPT<VMP_PLAN_S> stPlan;
    VMP_IE_RUN<VMP_LINKAGE_ACTION_S> stLinkAction;
};
VMP_MSG_DECL(VMP_CreateVideoProofCfgMsg, VMP_VIDEO_PROOF_CFG_MSG_S);

/* 1302: request IE 2, IE 5, IE 7 x k, optional IE 8, IE 795 and IE 9,
 * IE 527 x N, IE 744 x N. */
struct VMP_SET_ABNOR_AUDIO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_COPY_TO_CHL_S> stCopyTo;
    VMP_IE_OPT<VMP_U32_S> stEnabled;
    VMP_IE_OPT<VMP_ABNOR_AUDIO_PARAM_S> stParam;
    VMP_IE_OPT<VMP_PLAN_S> stPlan;
    VMP_IE_RUN<VMP_LINKAGE_ACTION_S> stLinkAction;
    VMP_IE_RUN<VMP_LINKAGE_SNAP_CHL_S> stLinkSnap;
};
VMP_MSG_DECL(VMP_CreateSetAbnorAudioMsg, VMP_SET_ABNOR_AUDIO_MSG_S);

/* 1303: request IE 2, IE 5; response IE 6, optional IE 8, IE 795 and IE 9,
 * IE 527 x N, IE 744 x N. */
struct VMP_QRY_ABNOR_AUDIO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_CHL_HEADER_S> stChlHeader;
    VMP_IE_OPT<VMP_U32_S> stEnabled;
    VMP_IE_OPT<VMP_ABNOR_AUDIO_PARAM_S> stParam;
    VMP_IE_OPT<VMP_PLAN_S> stPlan;
    VMP_IE_RUN<VMP_LINKAGE_ACTION_S> stLinkAction;
    VMP_IE_RUN<VMP_LINKAGE_SNAP_CHL_S> stLinkSnap;
};
VMP_MSG_DECL(VMP_CreateQryAbnorAudioMsg, VMP_QRY_ABNOR_AUDIO_MSG_S);

/* 10108: request IE 5 x n, IE 8, IE 525, then the area of u16AreaKind
 * (rectangles only for 1 to 4); response IE 5009 x n, one per channel of
 * the request in its order (the handler sets stResult's count to the
 * request's channel count). */
struct VMP_SET_IPC_MOV_DETECTION_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_RES_CODE_S, uint16_t> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_SENSITIVE_S> stSensitive;
    uint16_t u16AreaKind; /* VMP_AREA_KIND_E */
    VMP_IE_RUN<VMP_TAMPER_AREA_INFO_S, uint16_t, 4> stArea;
    VMP_IE_ONE<VMP_MOTION_AREA_INFO_S> stGrid;
    VMP_IE_ONE<VMP_MOTION_AREA_INFO_EX_S> stGridEx;
    VMP_IE_RUN<VMP_CHL_SET_RESULT_S, uint16_t> stResult;
};
VMP_MSG_DECL(VMP_CreateSetIpcMovDetectionInnerMsg, VMP_SET_IPC_MOV_DETECTION_INNER_MSG_S);

/* 10109: request IE 5 x n, IE 8, IE 525, IE 526 x m ("conf" sends one
 * rectangle, index 0); response IE 5009 x n. */
struct VMP_SET_IPC_TAMPER_PROOF_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_SENSITIVE_S> stSensitive;
    VMP_IE_RUN<VMP_TAMPER_AREA_INFO_S> stArea;
    VMP_IE_RUN<VMP_CHL_SET_RESULT_S> stResult;
};
VMP_MSG_DECL(VMP_CreateSetIpcTamperProofInnerMsg, VMP_SET_IPC_TAMPER_PROOF_INNER_MSG_S);

/* 10110: request IE 5 x n, IE 8, IE 526 x m ("conf" sends four, indexes 0
 * to 3; absent: no mask areas). */
struct VMP_SET_IPC_PRIVACY_MASK_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_RUN<VMP_TAMPER_AREA_INFO_S> stArea;
};
VMP_MSG_DECL(VMP_CreateSetIpcPrivacyMaskInnerMsg, VMP_SET_IPC_PRIVACY_MASK_INNER_MSG_S);

/* 10111: request IE 5, IE 8, IE 525 (both optional to the decoder), then
 * the area of u16AreaKind (rectangles: any number above 0). */
struct VMP_PUT_IPC_MOV_DETECT_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_SENSITIVE_S> stSensitive;
    uint16_t u16AreaKind; /* VMP_AREA_KIND_E */
    VMP_IE_RUN<VMP_TAMPER_AREA_INFO_S, uint16_t> stArea;
    VMP_IE_ONE<VMP_MOTION_AREA_INFO_S> stGrid;
    VMP_IE_ONE<VMP_MOTION_AREA_INFO_EX_S> stGridEx;
};
VMP_MSG_DECL(VMP_CreatePutIPCMovDetectMsg, VMP_PUT_IPC_MOV_DETECT_INNER_MSG_S);

/* 10112: request IE 5, IE 8, IE 525, IE 526 x m (all but IE 5 optional to
 * the decoder). */
struct VMP_PUT_IPC_TAMPER_PROOF_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_SENSITIVE_S> stSensitive;
    VMP_IE_RUN<VMP_TAMPER_AREA_INFO_S> stArea;
};
VMP_MSG_DECL(VMP_CreatePutIPCTamperProofMsg, VMP_PUT_IPC_TAMPER_PROOF_INNER_MSG_S);

/* 10113: request IE 5, IE 8, IE 526 x m (all but IE 5 optional to the
 * decoder). */
struct VMP_PUT_IPC_PRIVACY_MASK_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_RUN<VMP_TAMPER_AREA_INFO_S> stArea;
};
VMP_MSG_DECL(VMP_CreatePutIpcPrivacyMaskInnerMsg, VMP_PUT_IPC_PRIVACY_MASK_INNER_MSG_S);

/* 10139: request IE 5 x n (n at least 1, else 102), IE 8, IE 795; response
 * IE 5009 x n. */
struct VMP_SET_ABNOR_AUDIO_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_ABNOR_AUDIO_PARAM_S> stParam;
    VMP_IE_RUN<VMP_CHL_SET_RESULT_S> stResult;
};
VMP_MSG_DECL(VMP_CreateSetAbnorAudioInnerMsg, VMP_SET_ABNOR_AUDIO_INNER_MSG_S);

/* 11009: request optional IE 2, IE 5; response IE 6, IE 523 x N, IE 669 x N,
 * IE 522 x M, optional IE 679, IE 8 x 2 (entry 0 motion, entry 1 tamper
 * enabled), IE 525, IE 631, IE 681, IE 526 (the tamper rectangle),
 * IE 882 x N. A single IE of the second half that cannot be added fails the
 * encoding with 112. */
struct VMP_QRY_PROFILES_INFO_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_OPT<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_CHL_HEADER_S> stChlHeader;
    VMP_IE_RUN<VMP_VIDEO_INFO_V1_S> stVideoInfoV1;
    VMP_IE_RUN<VMP_VIDEO_INFO_V2_S> stVideoInfoV2;
    VMP_IE_RUN<VMP_STREAM_AUDIO_INFO_S> stAudio;
    VMP_IE_OPT<VMP_PTZ_INFO_S> stPtzInfo;
    VMP_IE_RUN<VMP_U32_S, uint32_t, 2> stEnable;
    VMP_IE_ONE<VMP_SENSITIVE_S> stMotionSensitive;
    VMP_IE_ONE<VMP_MOTION_AREA_INFO_S> stMotionArea;
    VMP_IE_ONE<VMP_SENSITIVE_S> stTamperSensitive;
    VMP_IE_ONE<VMP_TAMPER_AREA_INFO_S> stTamperArea;
    VMP_IE_RUN<VMP_VIDEO_EXTEND_STREAM_S> stExtendStream;
};
VMP_MSG_DECL(VMP_CreateQryProfilesInfoInnerMsg, VMP_QRY_PROFILES_INFO_INNER_MSG_S);

/* 11015: request IE 5 (the video-loss schedule's code), IE 8 (1: on). */
struct VMP_VIDEOLOSS_ALARM_ENABLE_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
};
VMP_MSG_DECL(VMP_CreateVideolossAlarmEnableInnerMsg, VMP_VIDEOLOSS_ALARM_ENABLE_INNER_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_CHL_DETECT(X)                     \
    X(VMP_CreateVideoLossQryMsg)                   \
    X(VMP_CreateVideoLossCfgMsg)                   \
    X(VMP_CreateVideoProofQryMsg)                  \
    X(VMP_CreateVideoProofCfgMsg)                  \
    X(VMP_CreateSetAbnorAudioMsg)                  \
    X(VMP_CreateQryAbnorAudioMsg)                  \
    X(VMP_CreateSetIpcMovDetectionInnerMsg)        \
    X(VMP_CreateSetIpcTamperProofInnerMsg)         \
    X(VMP_CreateSetIpcPrivacyMaskInnerMsg)         \
    X(VMP_CreatePutIPCMovDetectMsg)                \
    X(VMP_CreatePutIPCTamperProofMsg)              \
    X(VMP_CreatePutIpcPrivacyMaskInnerMsg)         \
    X(VMP_CreateSetAbnorAudioInnerMsg)             \
    X(VMP_CreateQryProfilesInfoInnerMsg)           \
    X(VMP_CreateVideolossAlarmEnableInnerMsg)

#endif
