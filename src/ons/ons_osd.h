/*
 * On-screen display helpers of the media service, pure and usable from
 * any thread.
 */
#ifndef NVR_ONS_ONS_OSD_H
#define NVR_ONS_ONS_OSD_H

#include <cstdint>

struct tt__OSDPosConfiguration;

/* A requested position on the 0..10000 scale (origin upper left): Pos
 * within -1..1, or without Pos a corner named by the Type's prefix. 0, or
 * 102 for anything else. */
uint32_t ONS_MEDIA_GetOSDPosition(const struct tt__OSDPosConfiguration *pstPos, uint32_t *pu32X, uint32_t *pu32Y);
/* Format texts and their codes (unknown text: date 3, time 2; unknown
 * code: "yyyy-MM-dd", "HH:mm:ss"; no text: 0). */
uint8_t ONS_MEDIA_OsdDateCode(const char *pszText);
uint8_t ONS_MEDIA_OsdTimeCode(const char *pszText);
const char *ONS_MEDIA_OsdDateText(uint8_t u8Code);
const char *ONS_MEDIA_OsdTimeText(uint8_t u8Code);

#endif
