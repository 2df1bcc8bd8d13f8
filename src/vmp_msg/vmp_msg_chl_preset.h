/*
 * PTZ preset, cruise and track messages: set a preset, read which presets
 * are set, read and define cruises, start, stop and read the recording of a
 * track. All go to "ptz", which passes the operation on to "oag_ctrl" for an
 * IP-camera channel (the received request itself with a new header).
 *
 * Two decoding styles. Positional (requests of 400, 401, 405, 406 and the
 * answer of 401): the IEs are walked from the first one; a message without
 * IEs decodes with every IE absent, an IE of another type at a place is
 * refused with 102, and a message that ends early leaves the rest absent and
 * succeeds; no log. Look-up (402, 403, 404): each IE by type, a miss logged
 * and returned with the platform's code; their failed adds are logged.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_CHL_PRESET_H
#define NVR_VMP_MSG_VMP_MSG_CHL_PRESET_H

#include "src/vmp_msg/vmp_msg.h"

/* ---- Command ids ------------------------------------------------------------ */

inline constexpr uint16_t VMP_MSG_SET_PRESET = 400;
inline constexpr uint16_t VMP_MSG_QUERY_PRESET = 401;
inline constexpr uint16_t VMP_MSG_QUERY_TRACK = 402;
inline constexpr uint16_t VMP_MSG_START_RECORD_TRACK = 403;
inline constexpr uint16_t VMP_MSG_STOP_RECORD_TRACK = 404;
inline constexpr uint16_t VMP_MSG_QUERY_CRUISE = 405;
inline constexpr uint16_t VMP_MSG_SET_CRUISE = 406;

/* ---- IE types ------------------------------------------------------------------ */

inline constexpr uint16_t VMP_IE_PRESET_INDEX = 555; /* 4 VMP_U32_S preset number from 0 (0..255) */
inline constexpr uint16_t VMP_IE_PRESET_MAP = 556;   /* 32 VMP_PRESET_MAP_S */
inline constexpr uint16_t VMP_IE_TRACK_INDEX = 557;  /* 4 VMP_TRACK_INDEX_S */
inline constexpr uint16_t VMP_IE_TRACK_STATUS = 558; /* 4 VMP_TRACK_STATUS_S */
inline constexpr uint16_t VMP_IE_CRUISE = 559;       /* 100 VMP_CRUISE_S */
inline constexpr uint16_t VMP_IE_CRUISE_STATE = 707; /* 4 VMP_U32_S 1: the cruise is defined */

#define VMP_PRESET_NUM 256u   /* presets 0..255 */
#define VMP_CRUISE_POINT_MAX 16u

/* ---- Bodies ---------------------------------------------------------------------- */

/* IE 556: preset n is bit n % 8 (least significant first) of byte n / 8. */
struct __attribute__((packed)) VMP_PRESET_MAP_S {
    uint8_t au8Map[VMP_PRESET_NUM / 8]; /* 0 */
};
static_assert(sizeof(VMP_PRESET_MAP_S) == 32);

/* IE 557: only track 0 is accepted. */
struct __attribute__((packed)) VMP_TRACK_INDEX_S {
    uint8_t u8TrackIndex;   /* 0 from 0 */
    uint8_t au8Reserved[3]; /* 1 not read */
};
static_assert(sizeof(VMP_TRACK_INDEX_S) == 4);

/* IE 558: tracks being recorded; track n is bit n % 8 of byte n / 8. */
struct __attribute__((packed)) VMP_TRACK_STATUS_S {
    uint8_t au8TrackMap[4]; /* 0 only bit 0 is ever set */
};
static_assert(sizeof(VMP_TRACK_STATUS_S) == 4);

/* One point of a cruise. */
struct __attribute__((packed)) VMP_CRUISE_POINT_S {
    uint8_t u8PresetNo;    /* 0 from 0 */
    uint8_t u8Reserved;    /* 1 */
    uint16_t u16DwellTime; /* 2 seconds */
    uint8_t u8Speed;       /* 4 */
    uint8_t u8Reserved2;   /* 5 */
};
static_assert(sizeof(VMP_CRUISE_POINT_S) == 6);

/* IE 559: one cruise; "ptz" accepts cruise numbers 0..3 and 0..8 points. */
struct __attribute__((packed)) VMP_CRUISE_S {
    uint16_t u16CruiseNo;                               /* 0 from 0 */
    uint16_t u16PointNum;                               /* 2 points in use */
    VMP_CRUISE_POINT_S astPoint[VMP_CRUISE_POINT_MAX];  /* 4 */
};
static_assert(sizeof(VMP_CRUISE_S) == 100);

/* ---- Messages ------------------------------------------------------------------ */

/* 400: request 2, 5, 555 (positional). */
struct VMP_SET_PRESET_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stPresetIndex;
};
VMP_MSG_DECL(VMP_CreateSetPresetMsg, VMP_SET_PRESET_MSG_S);

/* 401: request 2, 5 (positional). Response 556 (positional). */
struct VMP_QUERY_PRESET_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_PRESET_MAP_S> stRspPresetMap;
};
VMP_MSG_DECL(VMP_CreateQueryPresetMsg, VMP_QUERY_PRESET_MSG_S);

/* 402: request 2, 5. Response 558. */
struct VMP_QUERY_TRACK_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_TRACK_STATUS_S> stRspTrackStatus;
};
VMP_MSG_DECL(VMP_CreateQueryTrackMsg, VMP_QUERY_TRACK_MSG_S);

/* 403: request 2, 5, 557. */
struct VMP_START_RECORD_TRACK_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_TRACK_INDEX_S> stTrackIndex;
};
VMP_MSG_DECL(VMP_CreateStartRecordTrackMsg, VMP_START_RECORD_TRACK_MSG_S);

/* 404: as 403. */
struct VMP_STOP_RECORD_TRACK_MSG_S : VMP_START_RECORD_TRACK_MSG_S {};
VMP_MSG_DECL(VMP_CreateStopRecordTrackMsg, VMP_STOP_RECORD_TRACK_MSG_S);

/* 405: request 2, 5 (positional). Response 559 ×n then 707 ×n of one count
 * (the handler always sends four): the decoder counts 559 and takes the 707
 * entries with it (an absent 707 leaves the count); it always succeeds. */
struct VMP_QUERY_CRUISE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_CRUISE_S> stRspCruise;
    VMP_IE_RUN<VMP_U32_S> stRspCruiseState;
};
VMP_MSG_DECL(VMP_CreateQueryCruiseMsg, VMP_QUERY_CRUISE_MSG_S);

/* 406: request 2, 5, 559 (positional). */
struct VMP_SET_CRUISE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_CRUISE_S> stCruise;
};
VMP_MSG_DECL(VMP_CreateSetCruiseMsg, VMP_SET_CRUISE_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_CHL_PRESET(X)          \
    X(VMP_CreateSetPresetMsg)           \
    X(VMP_CreateQueryPresetMsg)         \
    X(VMP_CreateQueryTrackMsg)          \
    X(VMP_CreateStartRecordTrackMsg)    \
    X(VMP_CreateStopRecordTrackMsg)     \
    X(VMP_CreateQueryCruiseMsg)         \
    X(VMP_CreateSetCruiseMsg)

#endif
