/*
 * Pieces the media, encoder, OSD and receiver files of module "ons" share.
 */
#ifndef NVR_ONS_ONS_MEDIA_INTERNAL_H
#define NVR_ONS_ONS_MEDIA_INTERNAL_H

#include <cstdint>

#include "src/ons/ons_internal.h"
#include "src/vmp_msg/vmp_msg.h"

/* Login id of a request made inside the process (every right check
 * passes it). */
inline constexpr uint32_t ONS_INNER_LOGIN_ID = 0xFFFFFFFF;
/* Wait of a synchronous request, in seconds. */
inline constexpr uint32_t ONS_MEDIA_SYNC_WAIT = 5;

/* Sends a built request to a module and waits up to u32WaitSec for the
 * answer, which the object decodes: 0, or the failing step's code (the
 * answer's status for a refusal). The request is freed; on success the
 * answer stays with the object until an ONS_RSP_GUARD_S ends. */
uint32_t ONS_MEDIA_Ask(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd, const char *pszDst, uint32_t u32WaitSec,
                       ONS_ASK_STEP_E *peStep = nullptr);

/* Stored record update after a successful stream write (server thread):
 * the encoder record of the token from the stream's slot, and the private
 * record's encoding and smoothing. 0 or 292 when no record has the token. */
uint32_t ONS_MEDIA_UpdateVideoEncoder(const char *pszToken, float fQuality, int s32Width, int s32Height,
                                      int s32FrameRate, int s32Bitrate, int s32Gov);
uint32_t ONS_MEDIA_UpdateVideoEncoderPlus(const char *pszToken, bool bH265, float fSmoothing);

/* Image-quality level to ONVIF quality: 0 or 102 (the level is unknown;
 * *pfQuality untouched). */
uint32_t ONS_MEDIA_QualityOfLevel(uint32_t u32Level, float *pfQuality);

#endif
