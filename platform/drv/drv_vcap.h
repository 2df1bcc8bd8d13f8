/*
 * Capture settings of the simulated board: the picture adjustment of each
 * local input (DRV_MediaIf DRV_VCAP_SET_PARAM) kept per channel, and
 * whether the board has the snapshot engine. Thread-safe.
 */
#ifndef NVR_PLATFORM_DRV_DRV_VCAP_H
#define NVR_PLATFORM_DRV_DRV_VCAP_H

#include <cstdint>
#include <string>

#define DRV_VCAP_SET_PARAM 0x1000u /* DRV_MediaIf: picture adjustment, DRV_VCAP_PARAM_S */
#define DRV_VCAP_MAX_CHL 64u

/* DRV_VCAP_SET_PARAM, 12 bytes. */
struct __attribute__((packed)) DRV_VCAP_PARAM_S {
    uint32_t u32ChlIdx;    /*  0 in: capture input from 0 */
    uint8_t u8Zero;        /*  4 in: 0 */
    uint8_t u8Mask;        /*  5 in: 0x80 */
    uint8_t au8Zero[2];    /*  6 in: 0 */
    uint8_t au8Picture[4]; /*  8 in: brightness, contrast, saturation, fourth value */
};
static_assert(sizeof(DRV_VCAP_PARAM_S) == 12);

/* Handler of DRV_VCAP_SET_PARAM (called by DRV_MediaIf with a block of at
 * least 12 bytes): 0, or 102 for an input beyond the board's analog
 * channels (and DRV_VCAP_MAX_CHL). */
uint32_t DRV_VcapSetParam(const uint8_t *pu8Block, uint32_t u32Len);
/* The last block set for an input; false when never set. */
bool DRV_VcapGetParam(uint32_t u32ChlIdx, DRV_VCAP_PARAM_S *pstOut);
/* 1 when the board profile says the board has the snapshot engine
 * ("support_snap=1"), else 0. */
uint32_t DRV_DevSupportSnap();
/* What the "drv" maintenance command prints: the snapshot flag and one
 * line per input that has a picture adjustment. */
std::string DRV_VcapDump();
/* Tests: forget every input's state. */
void DRV_VcapReset();

#endif
