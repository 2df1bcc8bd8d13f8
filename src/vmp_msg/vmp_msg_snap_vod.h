/*
 * Snapshot, picture and playback messages: picture grabbing started and
 * stopped for an alarm (linkage) or a schedule section (plan), the grab and
 * upload schedules of a channel kept by the configuration module, the
 * look-up of stored pictures, a camera's snapshot address, and three
 * requests of the playback module (backup cancel, backup progress, the
 * number of free playback sessions).
 */
#ifndef NVR_VMP_MSG_VMP_MSG_SNAP_VOD_H
#define NVR_VMP_MSG_VMP_MSG_SNAP_VOD_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_chl_snap.h" /* IE 602, 649, 651 */

/* ---- Command ids ---------------------------------------------------------- */

inline constexpr uint16_t VMP_MSG_BACKUP_CANCEL = 216;
inline constexpr uint16_t VMP_MSG_GET_BACKUP_PROGRESS = 217;
inline constexpr uint16_t VMP_MSG_PIC_GRAB_PLAN_CFG = 735;
inline constexpr uint16_t VMP_MSG_PIC_GRAB_PLAN_QRY = 736;
inline constexpr uint16_t VMP_MSG_PIC_UPLOAD_PLAN_SET = 737;
inline constexpr uint16_t VMP_MSG_PIC_UPLOAD_PLAN_QRY = 738;
inline constexpr uint16_t VMP_MSG_PIC_GRAB_CTRL = 739;
inline constexpr uint16_t VMP_MSG_GET_PIC_DATA = 742;
inline constexpr uint16_t VMP_MSG_GET_SNAPSHOT = 754;
inline constexpr uint16_t VMP_MSG_GET_ALARM_PIC = 1817;
inline constexpr uint16_t VMP_MSG_PIC_GRAB_REPORT_INNER = 11018;
inline constexpr uint16_t VMP_MSG_GET_PLAYBACK_ABILITY_INNER = 11041;

/* ---- IE types --------------------------------------------------------------
 * IEs 602 (VMP_BACKUP_PROGRESS_S), 649 (VMP_PIC_INFO_S) and 651 (VMP_U32_S)
 * are the picture messages' (vmp_msg_chl_snap.h). In 742 "snap" answers
 * with at most one IE 649 and does not read IE 651. */

inline constexpr uint16_t VMP_IE_PIC_UPLOAD_PLAN = 741;    /* 768 VMP_PIC_UPLOAD_PLAN_S */
inline constexpr uint16_t VMP_IE_GRAB_CTRL = 743;          /* 4 VMP_GRAB_CTRL_S */
inline constexpr uint16_t VMP_IE_SNAPSHOT_TOKEN = 798;     /* 256 VMP_SNAPSHOT_TOKEN_S */
inline constexpr uint16_t VMP_IE_SNAPSHOT_URI_INFO = 799;  /* 16 reserved by the encoder, never filled */
inline constexpr uint16_t VMP_IE_SNAPSHOT_URI = 800;       /* 256 VMP_SNAPSHOT_URI_S */
inline constexpr uint16_t VMP_IE_ALARM_PIC = 847;          /* 76 VMP_ALARM_PIC_S */
inline constexpr uint16_t VMP_IE_PLAYBACK_ABILITY = 5033;  /* 4 VMP_PLAYBACK_ABILITY_S */

/* ---- IE bodies ------------------------------------------------------------- */

/* One section of the picture-upload schedule: start <= minute of day < end. */
struct __attribute__((packed)) VMP_PIC_UPLOAD_SECTION_S {
    uint32_t u32StartMin; /* 0 */
    uint32_t u32EndMin;   /* 4 */
    uint32_t u32Upload;   /* 8 non-zero: upload in this section (the picture type) */
};
static_assert(sizeof(VMP_PIC_UPLOAD_SECTION_S) == 12);

/* IE 741: the channel's upload schedule, the record of configuration 116
 * without its leading resource code: 8 days (Monday to Sunday, then one the
 * upload does not use) of 8 sections. */
struct __attribute__((packed)) VMP_PIC_UPLOAD_PLAN_S {
    VMP_PIC_UPLOAD_SECTION_S astSection[8][8]; /* 0 */
};
static_assert(sizeof(VMP_PIC_UPLOAD_PLAN_S) == 768);

/* IE 743: start or stop grabbing pictures of one kind. */
struct __attribute__((packed)) VMP_GRAB_CTRL_S {
    uint16_t u16AlarmType; /* 0 the grab kind (linkage: 1 motion, 2 alarm input, 5 video loss, 9 audio) */
    uint16_t u16Start;     /* 2 1 start grabbing, 0 stop */
};
static_assert(sizeof(VMP_GRAB_CTRL_S) == 4);

/* IE 798: characters 0 to 2 the decimal channel number, 3 and 4 the decimal
 * stream index; the rest is not read. */
struct __attribute__((packed)) VMP_SNAPSHOT_TOKEN_S {
    char szToken[256]; /* 0 NUL-terminated */
};
static_assert(sizeof(VMP_SNAPSHOT_TOKEN_S) == 256);

/* IE 800: the camera's snapshot address. */
struct __attribute__((packed)) VMP_SNAPSHOT_URI_S {
    char szUri[256]; /* 0 byte 255 is 0 */
};
static_assert(sizeof(VMP_SNAPSHOT_URI_S) == 256);

/* IE 847: one alarm picture. */
struct __attribute__((packed)) VMP_ALARM_PIC_S {
    VMP_RES_CODE_S stResCode; /*  0 the channel */
    char szFileName[64];      /*  8 */
    uint32_t u32PicSize;      /* 72 bytes */
};
static_assert(sizeof(VMP_ALARM_PIC_S) == 76);

/* IE 5033: playback sessions still free (the maximum minus those in use). */
struct __attribute__((packed)) VMP_PLAYBACK_ABILITY_S {
    uint32_t u32FreeNum; /* 0 */
};
static_assert(sizeof(VMP_PLAYBACK_ABILITY_S) == 4);

/* ---- Messages -------------------------------------------------------------- */

/* 739 (linkage to snap) and 11018 (plan to snap and ga): IE 2 only when its
 * flag is set (module senders leave it out), IE 5, IE 743; no answer IE. */
struct VMP_PIC_GRAB_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_OPT<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_GRAB_CTRL_S> stGrabCtrl;
};
struct VMP_PIC_GRAB_CTRL_MSG_S : VMP_PIC_GRAB_MSG_S {};
struct VMP_PIC_GRAB_REPORT_INNER_MSG_S : VMP_PIC_GRAB_MSG_S {};
VMP_MSG_DECL(VMP_CreatePicGrabCtrlMsg, VMP_PIC_GRAB_CTRL_MSG_S);
VMP_MSG_DECL(VMP_CreatePicGrabReportInnerMsg, VMP_PIC_GRAB_REPORT_INNER_MSG_S);

/* 735: IE 2, IE 5, IE 8 (schedule switch), IE 812 when flagged 1, the
 * further channels (IE 7, a one-byte count), IE 9 when flagged 1. A run of
 * more than 255 IE 7 decodes to the low 8 bits of its length. */
struct VMP_PIC_GRAB_PLAN_CFG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_OPT<VMP_REDUNDANCY_STOR_S> stRedundancy;
    VMP_IE_RUN<VMP_RES_CODE_S, uint8_t, 255> stExtraRes;
    VMP_IE_OPT<VMP_PLAN_S> stPlan;
};
VMP_MSG_DECL(VMP_CreatePicGrabPlanCfgMsg, VMP_PIC_GRAB_PLAN_CFG_MSG_S);

/* 736: IE 5; answer IE 6 (channel name), IE 8, IE 812, IE 9 when flagged 1. */
struct VMP_PIC_GRAB_PLAN_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_RES_NAME_S> stResName;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_REDUNDANCY_STOR_S> stRedundancy;
    VMP_IE_OPT<VMP_PLAN_S> stPlan;
};
VMP_MSG_DECL(VMP_CreatePicGrabPlanQryMsg, VMP_PIC_GRAB_PLAN_QRY_MSG_S);

/* 737: IE 2, IE 5, the further channels (IE 7, a u16 count), IE 741. A
 * missing single IE fails with 101. */
struct VMP_PIC_UPLOAD_PLAN_SET_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_RES_CODE_S, uint16_t> stExtraRes;
    VMP_IE_ONE<VMP_PIC_UPLOAD_PLAN_S> stUploadPlan;
};
VMP_MSG_DECL(VMP_CreatePicUploadPlanSetMsg, VMP_PIC_UPLOAD_PLAN_SET_MSG_S);

/* 738: IE 5; answer IE 741. A missing IE fails with 101. */
struct VMP_PIC_UPLOAD_PLAN_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_PIC_UPLOAD_PLAN_S> stUploadPlan;
};
VMP_MSG_DECL(VMP_CreatePicUploadPlanQryMsg, VMP_PIC_UPLOAD_PLAN_QRY_MSG_S);

/* 742: IE 2, IE 5, IE 4 (from the begin time up to 5 s later), IE 651;
 * answer the pictures found (IE 649, a u16 count; at most one in practice). */
struct VMP_GET_PIC_DATA_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_ONE<VMP_U32_S> stPicType;
    VMP_IE_RUN<VMP_PIC_INFO_S, uint16_t> stPicInfo;
};
VMP_MSG_DECL(VMP_CreateGetPicDataMsg, VMP_GET_PIC_DATA_MSG_S);

/* 1817: IE 2, IE 5, IE 644 (the alarm and its time); answer the alarm's
 * pictures (IE 847) and IE 1 (the recorder's address with its HTTP port). */
struct VMP_GET_ALARM_PIC_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_ALARM_TYPE_TIME_S> stAlarm;
    VMP_IE_RUN<VMP_ALARM_PIC_S> stAlarmPic;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stServerAddr;
};
VMP_MSG_DECL(VMP_CreateGetAlarmPicMsg, VMP_GET_ALARM_PIC_MSG_S);

/* 754: IE 2, IE 798 (the token), IE 5, IE 503; answer IE 799, IE 800. The
 * picture module rewrites IE 5 and IE 503 from the token and passes a copy
 * on to the camera side. */
struct VMP_GET_SNAPSHOT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_SNAPSHOT_TOKEN_S> stToken;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stStreamIndex;
    VMP_IE_ONE<VMP_BYTES_S<16>> stUriInfo;
    VMP_IE_ONE<VMP_SNAPSHOT_URI_S> stUri;
};
VMP_MSG_DECL(VMP_CreateGetSnapshotMsg, VMP_GET_SNAPSHOT_MSG_S);

/* 216: IE 2, IE 3 (the backup task); no answer IE. */
struct VMP_BACKUP_CANCEL_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
};
VMP_MSG_DECL(VMP_CreateBackupCancelMsg, VMP_BACKUP_CANCEL_MSG_S);

/* 217: IE 2, IE 3; answer IE 602. */
struct VMP_GET_BACKUP_PROGRESS_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_ONE<VMP_BACKUP_PROGRESS_S> stProgress;
};
VMP_MSG_DECL(VMP_CreateGetBackupProgressMsg, VMP_GET_BACKUP_PROGRESS_MSG_S);

/* 11041: no request IE; answer IE 5033. */
struct VMP_GET_PLAYBACK_ABILITY_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_PLAYBACK_ABILITY_S> stAbility;
};
VMP_MSG_DECL(VMP_CreateGetPlaybackAbilityInnerMsg, VMP_GET_PLAYBACK_ABILITY_INNER_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_SNAP_VOD(X)                    \
    X(VMP_CreatePicGrabCtrlMsg)                 \
    X(VMP_CreatePicGrabReportInnerMsg)          \
    X(VMP_CreatePicGrabPlanCfgMsg)              \
    X(VMP_CreatePicGrabPlanQryMsg)              \
    X(VMP_CreatePicUploadPlanSetMsg)            \
    X(VMP_CreatePicUploadPlanQryMsg)            \
    X(VMP_CreateGetPicDataMsg)                  \
    X(VMP_CreateGetAlarmPicMsg)                 \
    X(VMP_CreateGetSnapshotMsg)                 \
    X(VMP_CreateBackupCancelMsg)                \
    X(VMP_CreateGetBackupProgressMsg)           \
    X(VMP_CreateGetPlaybackAbilityInnerMsg)

#endif
