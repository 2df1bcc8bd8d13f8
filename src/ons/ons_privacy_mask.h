/*
 * Privacy-mask readers shared with the fuzz harness (no state).
 */
#ifndef NVR_ONS_ONS_PRIVACY_MASK_H
#define NVR_ONS_ONS_PRIVACY_MASK_H

#include <cstdint>

struct tplt__MaskPolygon;

/* One slot in picture units 0..10000 (y down). */
struct ONS_PRIVACY_MASK_AREA_S {
    uint32_t u32Enable;
    uint32_t u32TopLeftX;
    uint32_t u32TopLeftY;
    uint32_t u32BottomRightX;
    uint32_t u32BottomRightY;
};

/* Four distinct corners of an axis-parallel rectangle in -1..1, any
 * order: 0 and the slot (enable 1), else 321. */
uint32_t ONS_PRIVACY_MASK_ConvertAreaFromSoap(const struct tplt__MaskPolygon *pstPoly, ONS_PRIVACY_MASK_AREA_S *pstOut);
/* "privacy_mask_token_<channel index>_<1..4>" of that channel: 0 and the
 * slot 0..3, else 102. */
uint32_t ONS_PRIVACY_MASK_ParseToken(const char *pszToken, uint32_t u32Chl, uint32_t *pu32Slot);

#endif
