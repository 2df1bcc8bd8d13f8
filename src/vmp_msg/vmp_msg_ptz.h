/*
 * PTZ messages: the PTZ command of a channel (the main road of PTZ
 * control), the area zoom, presets and cruises made and removed, the guard
 * position a camera returns to when idle, and the inner messages that keep
 * the PTZ module and the camera side in step for IP channels.
 *
 * For an IP channel the PTZ module sends a new request of the same command
 * to the camera side and decodes its answer with the same codec; the answer
 * to the inner preset deletion (11066) carries no IE and is taken in with
 * the del_preset codec.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_PTZ_H
#define NVR_VMP_MSG_VMP_MSG_PTZ_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_chl_preset.h" /* IE 555, 559 */

/* ---- Command ids ---------------------------------------------------------- */

inline constexpr uint16_t VMP_MSG_PTZ_COMMAND = 407;
inline constexpr uint16_t VMP_MSG_PTZ_ZOOM = 408;
inline constexpr uint16_t VMP_MSG_DEL_PRESET = 409;
inline constexpr uint16_t VMP_MSG_CREATE_PRESET = 410;
inline constexpr uint16_t VMP_MSG_CREATE_CRUISE = 411;
inline constexpr uint16_t VMP_MSG_DEL_CRUISE = 412;
inline constexpr uint16_t VMP_MSG_PTZ_GUARD_SET = 413;
inline constexpr uint16_t VMP_MSG_PTZ_GUARD_QRY = 414;
inline constexpr uint16_t VMP_MSG_PTZ_GUARD_PUT_INNER = 11053;
inline constexpr uint16_t VMP_MSG_PTZ_GUARD_SET_INNER = 11054;
inline constexpr uint16_t VMP_MSG_PTZ_PRESET_PUT_INNER = 11060;
inline constexpr uint16_t VMP_MSG_PTZ_PRESET_SET_INNER = 11061;
inline constexpr uint16_t VMP_MSG_PTZ_PRESET_DEL_INNER = 11066;

/* ---- IE types --------------------------------------------------------------
 * IE 555 (VMP_U32_S) and IE 559 (VMP_CRUISE_S) are the preset messages'
 * (vmp_msg_chl_preset.h), here under the names the PTZ messages give them.
 * In these messages IE 555 carries the preset number in byte 0 only
 * (bytes 1 to 3 are not read), and the answer to 411 carries the new
 * cruise's number in u16CruiseNo; the rest of it is read by no module. */

inline constexpr uint16_t VMP_IE_PRESET_ID = VMP_IE_PRESET_INDEX; /* 4 VMP_U32_S 555 */
inline constexpr uint16_t VMP_IE_CRUISE_INFO = VMP_IE_CRUISE;     /* 100 VMP_CRUISE_S 559 */
inline constexpr uint16_t VMP_IE_PTZ_CMD = 560;        /* 12 VMP_PTZ_CMD_S */
inline constexpr uint16_t VMP_IE_PTZ_ZOOM_AREA = 639;  /* 16 VMP_PTZ_ZOOM_AREA_S */
inline constexpr uint16_t VMP_IE_CRUISE_ID = 706;      /* 4 VMP_CRUISE_ID_S */
inline constexpr uint16_t VMP_IE_PTZ_GUARD = 883;      /* 12 VMP_PTZ_GUARD_S */
inline constexpr uint16_t VMP_IE_PRESET_TOKEN = 907;   /* 32 VMP_PRESET_TOKEN_S */

/* ---- IE bodies ------------------------------------------------------------- */

/* IE 560: a PTZ command (PTZ_CMD_E). Presets, cruises and tracks take their
 * number in the first parameter; the moving directions their two speeds. */
struct __attribute__((packed)) VMP_PTZ_CMD_S {
    uint16_t u16Cmd;        /* 0 PTZ_CMD_E */
    uint8_t u8Param1;       /* 2 */
    uint8_t u8Param2;       /* 3 */
    uint8_t au8Reserved[8]; /* 4 filled by no sender, read by no receiver */
};
static_assert(sizeof(VMP_PTZ_CMD_S) == 12);

/* IE 639: an area zoom. The six area values belong to the camera and pass
 * through unchanged. */
struct __attribute__((packed)) VMP_PTZ_ZOOM_AREA_S {
    uint16_t u16ZoomCmd;    /*  0 0x1101 zoom in, 0x1102 zoom out (the camera side takes up to 0x1103) */
    uint16_t au16Area[6];   /*  2 */
    uint8_t au8Reserved[2]; /* 14 */
};
static_assert(sizeof(VMP_PTZ_ZOOM_AREA_S) == 16);

/* IE 706. */
struct __attribute__((packed)) VMP_CRUISE_ID_S {
    uint32_t u32CruiseNo; /* 0 */
};
static_assert(sizeof(VMP_CRUISE_ID_S) == 4);

/* IE 883: where an idle camera returns to (with IE 8 the switch). */
struct __attribute__((packed)) VMP_PTZ_GUARD_S {
    uint32_t u32IdleSec;    /* 0 idle time before the return */
    uint32_t u32GuardMode;  /* 4 0 preset, 1 cruise, 2 track */
    uint32_t u32GuardIndex; /* 8 preset 1..256, cruise 1..4 or track 1 */
};
static_assert(sizeof(VMP_PTZ_GUARD_S) == 12);

/* IE 907: a preset token as the camera names it. */
struct __attribute__((packed)) VMP_PRESET_TOKEN_S {
    char szToken[32]; /* 0 byte 31 is 0 */
};
static_assert(sizeof(VMP_PRESET_TOKEN_S) == 32);

/* ---- Messages -------------------------------------------------------------- */

/* 407: IE 2, IE 5, IE 560; answer IE 907 after a preset save on an IP
 * channel, added only when its flag is exactly 1 (its absence is logged
 * at level 1, never a failure). */
struct VMP_PTZ_COMMAND_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_PTZ_CMD_S> stPtzCmd;
    VMP_IE_OPT<VMP_PRESET_TOKEN_S> stPresetToken;
};
VMP_MSG_DECL(VMP_CreatePtzCommandMsg, VMP_PTZ_COMMAND_MSG_S);

/* 408: IE 2, IE 5, IE 639; no answer IE. */
struct VMP_PTZ_ZOOM_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_PTZ_ZOOM_AREA_S> stZoomArea;
};
VMP_MSG_DECL(VMP_CreatePtzZoomMsg, VMP_PTZ_ZOOM_MSG_S);

/* 409 (and the answer to 11066): IE 2, IE 5, IE 555; no answer IE. */
struct VMP_DEL_PRESET_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stPresetId;
};
VMP_MSG_DECL(VMP_CreateDelPresetMsg, VMP_DEL_PRESET_MSG_S);

/* 410: IE 2, IE 5; answer IE 555, the new preset. */
struct VMP_CREATE_PRESET_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stPresetId;
};
VMP_MSG_DECL(VMP_CreateCreatePresetMsg, VMP_CREATE_PRESET_MSG_S);

/* 411: IE 2, IE 5; answer IE 559, the new cruise. */
struct VMP_CREATE_CRUISE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_CRUISE_S> stCruise;
};
VMP_MSG_DECL(VMP_CreateCreateCruiseMsg, VMP_CREATE_CRUISE_MSG_S);

/* 412: IE 2, IE 5, IE 706; no answer IE. */
struct VMP_DEL_CRUISE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_CRUISE_ID_S> stCruiseId;
};
VMP_MSG_DECL(VMP_CreateDelCruiseMsg, VMP_DEL_CRUISE_MSG_S);

/* 413: IE 2, IE 5, IE 8 (guard switch), IE 883; no answer IE. */
struct VMP_PTZ_GUARD_SET_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_PTZ_GUARD_S> stGuard;
};
VMP_MSG_DECL(VMP_CreatePtzGuardSetMsg, VMP_PTZ_GUARD_SET_MSG_S);

/* 414: IE 2, IE 5; answer IE 8, IE 883. */
struct VMP_PTZ_GUARD_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_PTZ_GUARD_S> stGuard;
};
VMP_MSG_DECL(VMP_CreatePtzGuardQryMsg, VMP_PTZ_GUARD_QRY_MSG_S);

/* 11053 (camera manager to PTZ) and 11054 (PTZ to the camera side): IE 5,
 * IE 8, IE 883; no answer IE. */
struct VMP_PTZ_GUARD_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_PTZ_GUARD_S> stGuard;
};
struct VMP_PTZ_GUARD_PUT_INNER_MSG_S : VMP_PTZ_GUARD_INNER_MSG_S {};
struct VMP_PTZ_GUARD_SET_INNER_MSG_S : VMP_PTZ_GUARD_INNER_MSG_S {};
VMP_MSG_DECL(VMP_CreatePtzGuardPutInnerMsg, VMP_PTZ_GUARD_PUT_INNER_MSG_S);
VMP_MSG_DECL(VMP_CreatePtzGuardSetInnerMsg, VMP_PTZ_GUARD_SET_INNER_MSG_S);

/* 11060: IE 5, then one IE 907 per preset of the camera (count 0: IE 5
 * alone). */
struct VMP_PTZ_PRESET_PUT_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_PRESET_TOKEN_S> stPresetToken;
};
VMP_MSG_DECL(VMP_CreatePtzPresetPutInnerMsg, VMP_PTZ_PRESET_PUT_INNER_MSG_S);

/* 11061: IE 5, IE 555; answer IE 907, the camera's token of the preset. */
struct VMP_PTZ_PRESET_SET_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stPresetId;
    VMP_IE_ONE<VMP_PRESET_TOKEN_S> stPresetToken;
};
VMP_MSG_DECL(VMP_CreatePtzPresetSetInnerMsg, VMP_PTZ_PRESET_SET_INNER_MSG_S);

/* 11066: IE 5, IE 555; no answer IE. */
struct VMP_PTZ_PRESET_DEL_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stPresetId;
};
VMP_MSG_DECL(VMP_CreatePtzPresetDelInnerMsg, VMP_PTZ_PRESET_DEL_INNER_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_PTZ(X)                   \
    X(VMP_CreatePtzCommandMsg)            \
    X(VMP_CreatePtzZoomMsg)               \
    X(VMP_CreateDelPresetMsg)             \
    X(VMP_CreateCreatePresetMsg)          \
    X(VMP_CreateCreateCruiseMsg)          \
    X(VMP_CreateDelCruiseMsg)             \
    X(VMP_CreatePtzGuardSetMsg)           \
    X(VMP_CreatePtzGuardQryMsg)           \
    X(VMP_CreatePtzGuardPutInnerMsg)      \
    X(VMP_CreatePtzGuardSetInnerMsg)      \
    X(VMP_CreatePtzPresetPutInnerMsg)     \
    X(VMP_CreatePtzPresetSetInnerMsg)     \
    X(VMP_CreatePtzPresetDelInnerMsg)

#endif
