/*
 * The default bit rate of a video stream for its encoding, frame rate and
 * picture size: what the recorder sets when it switches a new camera's
 * streams to another encoding.
 */
#ifndef NVR_PLATFORM_BP_BP_BITRATE_H
#define NVR_PLATFORM_BP_BP_BITRATE_H

#include <cstdint>

struct BP_RESOLUTION_S {
    uint32_t u32Width;
    uint32_t u32Height;
};

/* Code type 6 (H.264) or 7 (H.265); extended encode type 0 none, else a
 * smart-encoding mode (which saves a third more). 0 with *pu32Kbps set;
 * 101 for a missing argument; 102 for another code type, a frame rate of 0
 * or above 120, or an empty picture. */
uint32_t BP_CalculateDefaultBitRateKbps(uint32_t u32CodeType, uint32_t u32ExtEncodeType, uint32_t u32FrameRate,
                                        const BP_RESOLUTION_S *pstRes, uint32_t *pu32Kbps);

#endif
