/*
 * The recorder's own PTZ service (tptz and the private track and area
 * operations): the PTZ command sender that the imaging service shares, the
 * per-channel move timers and the text readers of durations and tokens.
 */
#ifndef NVR_ONS_ONS_PTZ_H
#define NVR_ONS_ONS_PTZ_H

#include <cstdint>

#include "src/vmp_msg/vmp_types.h"

/* One PTZ command as IE 560 carries it in its first four bytes. */
struct ONS_PTZ_CMD_S {
    uint16_t u16Cmd; /* PTZ_CMD_E */
    uint8_t u8Param1;
    uint8_t u8Param2;
};

inline constexpr uint16_t ONS_PTZ_CMD_ALL_STOP = 0x901;

/* The move-timer table, one slot per channel (server start): 0 or 256.
 * Deinit cancels every armed timer and frees the table. */
uint32_t ONS_PTZ_Init(uint32_t hMod);
void ONS_PTZ_Deinit();

/* Sends one command for a channel to "ptz" (407) and waits up to 3 s:
 * 0, the send error or the answer's non-zero status. Any thread; no lock
 * of the service is held meanwhile. */
uint32_t ONS_PTZ_SendCommand(const VMP_RES_CODE_S *pstCode, const ONS_PTZ_CMD_S *pstCmd);

/* An xs:duration text in whole seconds (a month counts 30 days, a year
 * 360): 0, or 320 for a text that is not one. */
uint32_t ONS_PTZ_DurationToSeconds(const char *pszText, uint32_t *pu32Sec);
/* The number in a preset or tour token: the first run of digits, at most
 * 254; none gives 0. 0, 112 (above 254) or 320 (no text). */
uint32_t ONS_PTZ_TransTokenToPresetId(const char *pszText, uint32_t *pu32Id);
/* A track token: only "0" is one. */
bool ONS_PTZ_IsValidTrackToken(const char *pszText);

/* The area-zoom record of two points in -1..1 (x right, y up) on the
 * 1024 x 768 reference frame; equal points centre on the point. 0, or 102
 * for a point outside the range. */
uint32_t ONS_PTZ_TransZoomArea(uint16_t u16Cmd, float fX1, float fY1, float fX2, float fY2, uint16_t au16Out[7]);

/* A channel's move timer. Arm: the one-shot all-stop after u32Sec (a
 * registration that fails sends all-stop at once and gives 326; 256 without
 * memory). Cancel: true when one was armed; its timer is unregistered and
 * its argument freed. Any thread. */
uint32_t ONS_PTZ_ArmMoveTimer(const VMP_RES_CODE_S &stCode, uint32_t u32Sec);
bool ONS_PTZ_CancelMoveTimer(const VMP_RES_CODE_S &stCode);

/* Tests: whether a channel's move timer is armed. */
bool ONS_PTZ_TimerArmed(const VMP_RES_CODE_S *pstCode);

#endif
