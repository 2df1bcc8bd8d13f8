/*
 * What the camera-side modules share: the platform handles and ids of the
 * router "oag_ctrl" (memory, responses and maintenance output of the RTSP
 * manager and the workers) and of "oag_common" (the RTSP client's timers,
 * session memory and events), set once by their reg, and the camera-access
 * log macro.
 */
#ifndef NVR_OAG_OAG_PUB_H
#define NVR_OAG_OAG_PUB_H

#include <cstdint>

#include "platform/bp/bp_log.h"

#define OAG_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_OAG, __VA_ARGS__)

/* Set by the modules' reg (tests may set them for modules they made). */
void OAG_SetCtrlModule(uint32_t hMod, uint32_t u32ModId);
void OAG_SetCommonModule(uint32_t hMod, uint32_t u32ModId);
uint32_t OAG_Ctrl_GetHandle();
uint32_t OAG_Ctrl_GetModId();
uint32_t OAG_Common_GetHandle();
uint32_t OAG_Common_GetModId();

/* Sampling enumeration of a clock rate: 0 8000, 1 16000, 2 22050, 3 24000,
 * 4 32000, 5 44100, 6 48000, 7 96000. 0, or 112 for another rate. */
uint32_t OAG_PUB_GetSampleEnumByVal(uint32_t u32Rate, uint8_t *pu8Enum);
/* Audio format of an RTP payload type: 8 gives 1 (A-law), 0 gives 2
 * (u-law). 0, or 112 for another type. */
uint32_t OAG_PUB_GetAudioFormatByPType(uint32_t u32PType, uint32_t *pu32Format);
/* The index of the first of u32Num texts equal to pszText (exact compare),
 * else u32NotFound; a null table, null first entry or null text logs and
 * gives u32NotFound. */
uint32_t OAG_Pub_GetEnumByString(const char *const *ppszTable, uint32_t u32Num, const char *pszText,
                                 uint32_t u32NotFound);

#endif
