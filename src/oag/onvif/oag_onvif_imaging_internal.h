/*
 * What the imaging files share: the value conversions between the camera
 * side's records and the ONVIF (or private) elements.
 */
#ifndef NVR_OAG_ONVIF_OAG_ONVIF_IMAGING_INTERNAL_H
#define NVR_OAG_ONVIF_OAG_ONVIF_IMAGING_INTERNAL_H

#include <cmath>
#include <cstdint>

#include "src/oag/onvif/oag_onvif_internal.h"

/* Truncation toward zero into an unsigned field: negative (and NaN) give 0,
 * values past the type saturate. */
inline uint32_t OAG_Img_TruncU(double d)
{
    if (!(d > 0.0))
        return 0;
    if (d >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(d);
}
inline int32_t OAG_Img_TruncS(double d)
{
    if (std::isnan(d))
        return 0;
    if (d <= -2147483648.0)
        return INT32_MIN;
    if (d >= 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(d);
}
inline bool OAG_Img_Empty(const OAG_F32_RANGE_S &st) { return st.fMax == st.fMin; }
inline bool OAG_Img_Text(const char *psz) { return psz && psz[0] != '\0'; }

/* Display byte <-> element over its range (f32 arithmetic). */
inline float OAG_Img_ByteToValue(uint8_t u8, const OAG_F32_RANGE_S &st)
{
    return st.fMin + static_cast<float>(u8) * (st.fMax - st.fMin) / 255.0f;
}
/* False (field kept) for an empty range. */
inline bool OAG_Img_ValueToByte(float f, const OAG_F32_RANGE_S &st, uint8_t *pu8)
{
    if (OAG_Img_Empty(st))
        return false;
    *pu8 = static_cast<uint8_t>(OAG_Img_TruncU((f - st.fMin) * 255.0f / (st.fMax - st.fMin)) & 0xFF);
    return true;
}

/* A float in the context; null when memory runs out. */
inline float *OAG_Img_Float(OAG_SOAP_CTX_S *pstSoap, float f)
{
    auto *pf = static_cast<float *>(soap_malloc(pstSoap, sizeof(float)));
    if (pf)
        *pf = f;
    return pf;
}
template <typename T>
T *OAG_Img_New(OAG_SOAP_CTX_S *pstSoap)
{
    auto *p = static_cast<T *>(soap_malloc(pstSoap, sizeof(T)));
    if (p)
        memset(static_cast<void *>(p), 0, sizeof(T));
    return p;
}

/* DayNightSense <-> BoundaryOffset. */
bool OAG_Img_SenseToOffset(uint32_t u32Sense, float *pfOffset);

#endif
