/*
 * Information elements shared by the channel message families: the channel
 * header (IE 6) of query answers, the further target channels (IE 7) of set
 * requests, the schedule (IE 9), the linkage rule blocks (IE 527, IE 744),
 * the detection sensitivity and areas (IE 525, 526, 631, 764), the
 * per-channel result of an inner set (IE 5009) and the record stream type
 * and access protocol words (IE 629, IE 632).
 *
 * Every channel family includes this header; an IE defined here is never
 * defined again in a family header. This family declares no codec of its own.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_CHL_HEADER_H
#define NVR_VMP_MSG_VMP_MSG_CHL_HEADER_H

#include "src/vmp_msg/vmp_msg.h"

/* ---- IE ids ---------------------------------------------------------------
 * IE 6 (VMP_IE_CHL_HEADER), IE 7 (VMP_IE_COPY_TO_CHL) and IE 9 (VMP_IE_PLAN)
 * are in vmp_types.h. */
inline constexpr uint16_t VMP_IE_PLAN_TIME = VMP_IE_PLAN;       /* 256 VMP_PLAN_S */
inline constexpr uint16_t VMP_IE_MOTION_SENSITIVE = 525;        /* 4 VMP_SENSITIVE_S */
inline constexpr uint16_t VMP_IE_TAMPER_AREA_INFO = 526;        /* 20 VMP_TAMPER_AREA_INFO_S */
inline constexpr uint16_t VMP_IE_LINKAGE_ACTION = 527;          /* 116 VMP_LINKAGE_ACTION_S */
inline constexpr uint16_t VMP_IE_STOR_TYPE = 629;               /* 4 VMP_U32_S record stream type */
inline constexpr uint16_t VMP_IE_MOTION_AREA_INFO = 631;        /* 264 VMP_MOTION_AREA_INFO_S */
inline constexpr uint16_t VMP_IE_PROTOCOL = 632;                /* 4 VMP_U32_S access protocol */
inline constexpr uint16_t VMP_IE_LINKAGE_SNAP_CHL = 744;        /* 4 VMP_LINKAGE_SNAP_CHL_S */
inline constexpr uint16_t VMP_IE_SNAP_CHL_MASK = 744;           /* the same IE in the alarm messages */
inline constexpr uint16_t VMP_IE_MOTION_AREA_INFO_EX = 764;     /* 1036 VMP_MOTION_AREA_INFO_EX_S */
inline constexpr uint16_t VMP_IE_CHL_SET_RESULT = 5009;         /* 20 VMP_CHL_SET_RESULT_S */

/* ---- Bodies ---------------------------------------------------------------- */

/* IE 6: the object a query answer describes and its name (the layout of the
 * channel-name record); byte 71 is always 0. Fill it with VMP_FillChlHeader. */
using VMP_CHL_HEADER_S = VMP_RES_NAME_S;
static_assert(sizeof(VMP_CHL_HEADER_S) == 72);

/* IE 7: one further target channel of a set request, in handling order. */
using VMP_COPY_TO_CHL_S = VMP_RES_CODE_S;

/* IE 525 (and IE 681): a detection sensitivity; drivers take its low byte. */
struct __attribute__((packed)) VMP_SENSITIVE_S {
    uint32_t u32Sensitive; /* 0 */
};
static_assert(sizeof(VMP_SENSITIVE_S) == 4);

/* IE 526: one rectangle of a detection area or privacy mask, corners on a
 * 0..10000 scale from the top-left of the picture. */
struct __attribute__((packed)) VMP_TAMPER_AREA_INFO_S {
    uint8_t u8AreaIndex;      /*  0 0..3 (tamper: always 0) */
    uint8_t u8Enable;         /*  1 non-zero: on */
    uint8_t au8Reserved[2];   /*  2 */
    uint32_t u32TopLeftX;     /*  4 */
    uint32_t u32TopLeftY;     /*  8 */
    uint32_t u32BottomRightX; /* 12 */
    uint32_t u32BottomRightY; /* 16 */
};
static_assert(sizeof(VMP_TAMPER_AREA_INFO_S) == 20);

/* IE 631: a motion grid of 2048 cells; the first cell is bit 7 of byte 0. */
struct __attribute__((packed)) VMP_MOTION_AREA_INFO_S {
    uint8_t au8Bitmap[256];   /*   0 active cells */
    uint16_t u16AlarmOnDelay;  /* 256 */
    uint16_t u16AlarmOffDelay; /* 258 */
    uint8_t u8MinCount;        /* 260 minimum number of moving cells */
    uint8_t au8Reserved[3];    /* 261 */
};
static_assert(sizeof(VMP_MOTION_AREA_INFO_S) == 264);

/* IE 764: a motion grid of 8192 cells. */
struct __attribute__((packed)) VMP_MOTION_AREA_INFO_EX_S {
    uint8_t au8Bitmap[1024];   /*    0 active cells */
    uint16_t u16AlarmOnDelay;  /* 1024 */
    uint16_t u16AlarmOffDelay; /* 1026 */
    uint8_t u8MinCount;        /* 1028 */
    uint8_t au8Reserved[7];    /* 1029 */
};
static_assert(sizeof(VMP_MOTION_AREA_INFO_EX_S) == 1036);

/* IE 527: channel block i (channels 32i+1..32i+32) of a linkage rule; bit k
 * of a channel word is channel 32i+k+1. Every element of one rule repeats
 * the alarm type and action bits; readers take them from element 0. */
struct __attribute__((packed)) VMP_LINKAGE_ACTION_S {
    uint16_t u16AlarmType;      /*   0 ALARM_TYPE_E */
    uint16_t u16LinkAction;     /*   2 action bits: 0x01 monitor ... 0x80 pop-up */
    uint32_t u32RecordChl;      /*   4 channels that record (0x08) */
    uint32_t u32MonitorChl;     /*   8 channels shown (0x01) */
    uint32_t u32PtzChl;         /*  12 channels with a PTZ action (0x10) */
    uint8_t au8PtzAction[32];   /*  16 per channel: 1 preset, 2 cruise, 3 track */
    uint8_t au8PtzNo[32];       /*  48 per channel: preset, cruise or track number */
    uint8_t au8IpcAlarmOut[32]; /*  80 per IP channel (mapping index 32i+m+1): bit j output j+1 */
    uint8_t u8LocalAlarmOut;    /* 112 bit j: local output 8i+j+1 */
    uint8_t au8Reserved[3];     /* 113 */
};
static_assert(sizeof(VMP_LINKAGE_ACTION_S) == 116);

/* IE 744: the snapshot channels of block i (action 0x40). */
struct __attribute__((packed)) VMP_LINKAGE_SNAP_CHL_S {
    uint32_t u32SnapChl; /* 0 */
};
static_assert(sizeof(VMP_LINKAGE_SNAP_CHL_S) == 4);

/* IE 5009: the outcome of an inner set request for one channel; an answer
 * carries one per resource code of its request, in the request's order. */
struct __attribute__((packed)) VMP_CHL_SET_RESULT_S {
    uint8_t u8ChlID;          /* 0 u8ChlID of the channel's resource code */
    uint8_t au8Reserved[3];   /* 1 */
    uint32_t u32Result;       /* 4 0: applied */
    uint8_t au8Reserved2[12]; /* 8 */
};
static_assert(sizeof(VMP_CHL_SET_RESULT_S) == 20);

/* ---- Helpers ---------------------------------------------------------------- */

/* Fills a channel header: the resource code, then the name copied with a
 * bound of 63 bytes and the rest of the field zeroed (so byte 71 is 0). A
 * null name leaves the name part zero (camera-side senders fill only the
 * code). Any context may call. */
void VMP_FillChlHeader(VMP_CHL_HEADER_S *pstHeader, const VMP_RES_CODE_S *pstResCode, const char *pszName);

/* Registration order of this family: no codec of its own. */
#define VMP_MSGS_CHL_HEADER(X)

#endif
