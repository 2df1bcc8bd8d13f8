/*
 * Recording and storage-setting messages: starting and stopping a channel's
 * recording (the alarm road: linkage, the GB/T 28181 device side and the
 * ONVIF server ask stor), which channels record and how, a channel's record
 * plan and alarm record times, and the inner messages with which the
 * schedule and configuration modules pass recording settings on to stor and
 * to the picture module.
 *
 * Every decoder looks its IEs up by type and logs a missing required IE;
 * every encoder stops at the first failed add with the platform's code and
 * logs the IE type. Runs that share one count never count past the
 * shortest of them.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_RECORD_H
#define NVR_VMP_MSG_VMP_MSG_RECORD_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_chl_header.h" /* IE 629 */

/* ---- Command ids ---------------------------------------------------------- */

inline constexpr uint16_t VMP_MSG_RECORD_CTRL = 300;
inline constexpr uint16_t VMP_MSG_QRY_RECORD_STATUS = 301;
inline constexpr uint16_t VMP_MSG_QRY_VOD_STATUS = 302;
inline constexpr uint16_t VMP_MSG_VIDEO_STORE_QRY = 710;
inline constexpr uint16_t VMP_MSG_VIDEO_STORE_CFG = 711;
inline constexpr uint16_t VMP_MSG_PLAN_REPORT_STORE_INNER = 11000;
inline constexpr uint16_t VMP_MSG_RECORD_ADVANCED = 11002;
inline constexpr uint16_t VMP_MSG_SET_STOR_TYPE_INNER = 11006;
inline constexpr uint16_t VMP_MSG_REDUNDANCY_STOR = 11022;

/* ---- IE types -------------------------------------------------------------- */

inline constexpr uint16_t VMP_IE_SRC_RES_CODE = 12;                /* 8 VMP_RES_CODE_S, the alarm source */
inline constexpr uint16_t VMP_IE_RECORD_CTRL = 508;                /* 4 VMP_RECORD_CTRL_S */
inline constexpr uint16_t VMP_IE_CHL_RECORD_FLAG = 509;            /* 32 VMP_CHL_RECORD_FLAG_S */
inline constexpr uint16_t VMP_IE_ALARM_RECORD_TIME = 524;          /* 8 VMP_ALARM_RECORD_TIME_S */
inline constexpr uint16_t VMP_IE_STOR_STREAM = VMP_IE_STOR_TYPE;   /* 4 VMP_STOR_STREAM_S (629) */
inline constexpr uint16_t VMP_IE_RECORD_STREAM_STATUS = 675;       /* 92 VMP_RECORD_STREAM_STATUS_S */
inline constexpr uint16_t VMP_IE_CHL_RECORD_TYPE = 687;            /* 32 VMP_CHL_RECORD_TYPE_S */

/* ---- IE bodies ------------------------------------------------------------- */

/* IE 508. In a record request: the trigger (1 motion, 2 alarm, 5 manual,
 * 8 video loss, 9 abnormal audio, 12 face, 13 line crossing, 14 intrusion,
 * 16 point of sale) and 1 start / 0 stop. In a plan report: the section
 * type in force (255 none) and 1 while a section applies. */
struct __attribute__((packed)) VMP_RECORD_CTRL_S {
    uint16_t u16AlarmType;      /* 0 */
    uint16_t u16StorEnableFlag; /* 2 */
};
static_assert(sizeof(VMP_RECORD_CTRL_S) == 4);

/* IE 687: entry k covers channels 32k+1..32k+32, byte j channel 32k+j+1:
 * 0 plan, 1 motion, 2 alarm, 3 motion and alarm, 5 manual, 255 none. */
struct __attribute__((packed)) VMP_CHL_RECORD_TYPE_S {
    uint8_t au8RecType[32]; /* 0 */
};
static_assert(sizeof(VMP_CHL_RECORD_TYPE_S) == 32);

/* IE 509: indexed as IE 687; 1 when the channel's stream records. */
struct __attribute__((packed)) VMP_CHL_RECORD_FLAG_S {
    uint8_t au8Flag[32]; /* 0 */
};
static_assert(sizeof(VMP_CHL_RECORD_FLAG_S) == 32);

/* IE 675: one channel whose record object is in use; entry i belongs to
 * IE 5 entry i of the same response. */
struct __attribute__((packed)) VMP_RECORD_STREAM_STATUS_S {
    uint8_t u8Detail;       /*  0 stream detail of the driver */
    uint8_t u8Recording;    /*  1 1 while recording */
    uint8_t u8Reason;       /*  2 255 while recording, else 0, 1 or 2 */
    uint8_t u8Reserved;     /*  3 */
    uint32_t u32Stream1;    /*  4 the record object's two stream words */
    uint32_t u32Stream2;    /*  8 */
    uint32_t u32Counter1;   /* 12 driver counters, only while recording */
    uint32_t u32KBytes;     /* 16 driver byte count / 1024 */
    uint16_t u16Counter3;   /* 20 */
    uint16_t u16Counter4;   /* 22 */
    char szChlName[64];     /* 24 last byte 0 */
    uint8_t au8Reserved[4]; /* 88 not filled */
};
static_assert(sizeof(VMP_RECORD_STREAM_STATUS_S) == 92);

/* IE 524 (seconds). */
struct __attribute__((packed)) VMP_ALARM_RECORD_TIME_S {
    uint16_t u16AlmBefTime; /* 0 pre-alarm */
    uint16_t u16AlmAftTime; /* 2 post-alarm */
    uint8_t au8Reserved[4]; /* 4 not read */
};
static_assert(sizeof(VMP_ALARM_RECORD_TIME_S) == 8);

/* IE 629 as the stream-type notice reads it. */
struct __attribute__((packed)) VMP_STOR_STREAM_S {
    uint8_t u8Stream;       /* 0 the recorded stream, 0 or 1 */
    uint8_t au8Reserved[3]; /* 1 not read */
};
static_assert(sizeof(VMP_STOR_STREAM_S) == 4);

/* ---- Messages ---------------------------------------------------------------- */

/* 300: IE 2 (added for any non-zero flag), 5, 508, 12 (added for flag 1),
 * 5037 (added for any non-zero flag). The decoder sets the three flags from
 * what it finds and requires 5 and 508. The senders inside the process
 * leave IE 2 out. */
struct VMP_RECORD_CTRL_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_OPT<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_RECORD_CTRL_S> stCtrl;
    VMP_IE_OPT<VMP_RES_CODE_S> stSrcResCode;
    VMP_IE_OPT<VMP_POS_DATA_S> stPosData;
};
VMP_MSG_DECL(VMP_CreateRecordCtrlMsg, VMP_RECORD_CTRL_MSG_S);

/* 301: IE 2 optional (the decoder never fails) -> IE 687 and IE 509 as two
 * required runs of one count, one entry per group of 32 channels. */
struct VMP_QRY_RECORD_STATUS_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_OPT<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_CHL_RECORD_TYPE_S> stRecType;
    VMP_IE_RUN<VMP_CHL_RECORD_FLAG_S> stRecFlag;
};
VMP_MSG_DECL(VMP_CreateQryRecordStatusMsg, VMP_QRY_RECORD_STATUS_MSG_S);

/* 302: IE 2 -> IE 5 and IE 675 as two runs of one count (nothing when 0);
 * the decoder never fails. */
struct VMP_QRY_VOD_STATUS_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_RECORD_STREAM_STATUS_S> stStatus;
};
VMP_MSG_DECL(VMP_CreateQryVodStatusMsg, VMP_QRY_VOD_STATUS_MSG_S);

/* 710: IE 2, 5 -> IE 6, 8, 812, then 9 and 524 optional. */
struct VMP_VIDEO_STORE_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_RES_NAME_S> stChlName;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_REDUNDANCY_STOR_S> stRedundancy;
    VMP_IE_OPT<VMP_PLAN_S> stPlan;
    VMP_IE_OPT<VMP_ALARM_RECORD_TIME_S> stAlarmTime;
};
VMP_MSG_DECL(VMP_CreateVideoStoreQryMsg, VMP_VIDEO_STORE_QRY_MSG_S);

/* 711: IE 2, 5, 8, 812 (its absence is logged, not refused), the further
 * channels as an IE 7 run, then 9 and 524 optional. */
struct VMP_VIDEO_STORE_CFG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_REDUNDANCY_STOR_S> stRedundancy;
    VMP_IE_RUN<VMP_RES_CODE_S> stExtraRes;
    VMP_IE_OPT<VMP_PLAN_S> stPlan;
    VMP_IE_OPT<VMP_ALARM_RECORD_TIME_S> stAlarmTime;
};
VMP_MSG_DECL(VMP_CreateVideoStoreCfgMsg, VMP_VIDEO_STORE_CFG_MSG_S);

/* 11000 (plan to stor): IE 5, 508. */
struct VMP_PLAN_REPORT_STORE_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_RECORD_CTRL_S> stCtrl;
};
VMP_MSG_DECL(VMP_CreatePlanReportStoreInnerMsg, VMP_PLAN_REPORT_STORE_INNER_MSG_S);

/* 11002 (conf to stor): IE 5, the IE 7 run, 524, 812 optional. The decoder
 * keeps a found IE 812's address but never sets its flag (its absence is
 * logged): receivers test the address. */
struct VMP_RECORD_ADVANCED_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_RES_CODE_S> stExtraRes;
    VMP_IE_ONE<VMP_ALARM_RECORD_TIME_S> stAlarmTime;
    VMP_IE_OPT<VMP_REDUNDANCY_STOR_S> stRedundancy;
};
VMP_MSG_DECL(VMP_CreateRecordAdvancedMsg, VMP_RECORD_ADVANCED_MSG_S);

/* 11006 (conf to stor): IE 629, then the channels as a required IE 5 run
 * with a 16-bit count (the configured channel first). */
struct VMP_SET_STOR_TYPE_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_STOR_STREAM_S> stStream;
    VMP_IE_RUN<VMP_RES_CODE_S, uint16_t> stChannels;
};
VMP_MSG_DECL(VMP_CreateSetStorTypeInnerMsg, VMP_SET_STOR_TYPE_INNER_MSG_S);

/* 11022 (conf to snap): IE 5, the IE 7 run, 812 (the picture redundancy
 * flag). */
struct VMP_REDUNDANCY_STOR_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_RES_CODE_S> stExtraRes;
    VMP_IE_ONE<VMP_REDUNDANCY_STOR_S> stRedundancy;
};
VMP_MSG_DECL(VMP_CreateRedundancyStorMsg, VMP_REDUNDANCY_STOR_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_RECORD(X)                    \
    X(VMP_CreateRecordCtrlMsg)                \
    X(VMP_CreateQryRecordStatusMsg)           \
    X(VMP_CreateQryVodStatusMsg)              \
    X(VMP_CreateVideoStoreQryMsg)             \
    X(VMP_CreateVideoStoreCfgMsg)             \
    X(VMP_CreatePlanReportStoreInnerMsg)      \
    X(VMP_CreateRecordAdvancedMsg)            \
    X(VMP_CreateSetStorTypeInnerMsg)          \
    X(VMP_CreateRedundancyStorMsg)

#endif
