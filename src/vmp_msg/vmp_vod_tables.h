/*
 * Pure tables of the playback messages, shared by the playback module, the
 * RTSP server and the GB/T 28181 device side: play command codes and the
 * speed values the playback engine takes, the record type filter of a
 * search, the RTSP replay URL, and the paging of the tag and event queries.
 *
 * Nothing here logs, allocates or calls the platform; any context may call.
 */
#ifndef NVR_VMP_MSG_VMP_VOD_TABLES_H
#define NVR_VMP_MSG_VMP_VOD_TABLES_H

#include <cstddef>
#include <cstdint>

#include "src/vmp_msg/vmp_types.h"

/* ---- Play commands (IE 511 offset 4) ---------------------------------------------
 * Engine speed values: 2000 + N forward at N times, -(2000 + N) backward, 1
 * normal forward, 12 / 14 / 18 forward at 1/2, 1/4, 1/8 (negative:
 * backward), 1000 + N a download at N times. */

enum VMP_PLAY_KIND_E : uint8_t {
    VMP_PLAY_KIND_SPEED = 0,  /* play at s32Speed */
    VMP_PLAY_KIND_PAUSE = 1,  /* pause control instead of a speed */
    VMP_PLAY_KIND_RESUME = 2, /* resume at the speed in force before the pause */
    VMP_PLAY_KIND_FRAME = 3,  /* frame control, s32Speed its engine value */
};

struct VMP_PLAY_CMD_INFO_S {
    uint32_t u32Cmd;
    int32_t s32Speed;    /* engine speed value (pause and resume: 0) */
    uint8_t u8Kind;      /* VMP_PLAY_KIND_E */
    uint8_t u8Weight;    /* sessions this play counts against the playback capacity */
    uint8_t u8KeepSpeed; /* 1: the session's last speed stays as it was */
    uint8_t u8KeepCmd;   /* 1: the session's current command code stays as it was */
};

/* The row of a play command code; nullptr for a code "vod_play" refuses
 * with 102 (3029, the initial code, among them). */
const VMP_PLAY_CMD_INFO_S *VMP_VodPlayCmdInfo(uint32_t u32Cmd);

/* A session's play state: the command code "vod_get_playstatus" reports and
 * the last speed, which code 101 resumes. Sessions of the local GUI and
 * group sessions start at VMP_VOD_PLAY_CMD_INIT / VMP_VOD_PLAY_SPEED_INIT. */
#define VMP_VOD_PLAY_CMD_INIT 3029u
#define VMP_VOD_PLAY_SPEED_INIT 3003
struct VMP_VOD_PLAY_STATE_S {
    uint32_t u32CurCmd;
    int32_t s32LastSpeed;
};

/* What one play command asks of the playback engine. */
struct VMP_VOD_PLAY_STEP_S {
    uint8_t u8Kind;   /* VMP_PLAY_KIND_E */
    uint8_t u8Weight; /* capacity weight of the play */
    int32_t s32Speed; /* speed or frame value to hand over (resume: the last speed); pause: 0 */
};

/* Applies a play command to a session's state and gives the step for the
 * engine: 0; 101 for a missing argument; 102 for a code outside the table,
 * leaving the state as it was. */
uint32_t VMP_VodPlayCmdApply(VMP_VOD_PLAY_STATE_S *pstState, uint32_t u32Cmd, VMP_VOD_PLAY_STEP_S *pstStep);

/* The play command of a GB/T 28181 "Scale": 16, 8, 4, 2, 1, 0.5, 0.25,
 * -0.25, -0.5, -1, -2, -4, -8, -16 give 13 down to 0, another scale 9; for a
 * download 8, 4, 2 give 54, 53, 52, another 51. */
uint32_t VMP_VodScaleToPlayCmd(double dScale, bool bDownload);

/* ---- Record type filter of a search (IE 507, IE 884) ------------------------------
 * The codes and the mask bits are those of vmp_sched.h (VMP_RecTypeToMask,
 * VMP_RecMaskToType). */

#define VMP_REC_RELATION_ALL 0u /* "and": all the types */
#define VMP_REC_RELATION_ANY 1u /* "or": any of the types */

struct VMP_VOD_REC_FILTER_S {
    uint64_t u64Mask;     /* recording store's record-type bits; 0: no type filter */
    uint32_t u32Relation; /* VMP_REC_RELATION_ALL or VMP_REC_RELATION_ANY */
};

/* The type filter of a record search from its IE 507 codes and its IE 884
 * (nullptr when absent): the union of the codes' bits and the relation.
 * IE 884 is read by its low byte, every value but 1 being "and" (the caller
 * logs values from 6 up); without it the relation is "or" when the first
 * code is 4, 10 or 15. 0; 101 for a missing argument; 102 for a code above
 * 254, or for a mixed code (3, 4, 10, 11, 15) together with IE 884. */
uint32_t VMP_VodSearchRecType(const uint32_t *pu32Code, uint32_t u32Num, const uint32_t *pu32Relation,
                              VMP_VOD_REC_FILTER_S *pstOut);

/* ---- Replay URL (IE 846) ---------------------------------------------------------- */

#define VMP_REPLAY_URL_MAX 128u /* bytes of IE 846, the terminating 0 included */

/* Builds the RTSP URL of a replay into pszUrl (VMP_REPLAY_URL_MAX bytes):
 *   "rtsp://%s:%u/c%u/replay/"                     without span and mask
 *   "rtsp://%s:%u/c%u/b%u/e%u/replay/"             with the span (IE 4)
 *   "rtsp://%s:%u/c%u/replay/type%llu/%s/"         with the mask (IE 885)
 *   "rtsp://%s:%u/c%u/b%u/e%u/replay/type%llu/%s/" with both
 * from the address text of IE 1, the RTSP port, the channel's
 * u8MappingChlIndex, the span (pstSpan, nullptr: none), the mask (nullptr:
 * none) in decimal and "and" or "or" by
 * pu32Relation (IE 884; nullptr: "and"). 0; 101 for a missing argument; 102
 * for a relation other than 0 and 1; 112 when the URL does not fit (the
 * caller logs "The Url exceed the max len."), pszUrl then empty. */
uint32_t VMP_VodBuildReplayUrl(char *pszUrl, const char *pszAddr, uint16_t u16RtspPort, uint8_t u8ChlIndex,
                               const VMP_TIME_RANGE_S *pstSpan, const uint64_t *pu64Mask,
                               const uint32_t *pu32Relation);

/* ---- Paging of the tag and event queries (IE 661) ---------------------------------- */

/* The entries of page u32PageNo of u32PageSize: *pu32First to *pu32Last.
 * 0; 101 for a missing output; 102 when the last entry would not lie above
 * the first (page size 0 or 1; the caller logs "Invalid PageInfo, To Less
 * Than From!") or the page lies beyond 32-bit entry numbers. */
uint32_t VMP_VodPageSpan(uint32_t u32PageSize, uint32_t u32PageNo, uint32_t *pu32First, uint32_t *pu32Last);

#endif
