/*
 * Multiplies pixels per second by a bit cost per pixel, takes a third off for a non-zero extended
 * encode type and keeps the result between 64 and the largest 32-bit value. The output is written
 * only when the arguments pass.
 */
#include "platform/bp/bp_bitrate.h"

#include "platform/bp/bp_types.h"

namespace {

/* Bits per pixel and frame of a well-lit scene at usual quality: H.264
 * needs about 0.1, H.265 about half of that. */
constexpr uint64_t kH264MilliBpp = 100;
constexpr uint64_t kH265MilliBpp = 50;
constexpr uint32_t kMaxFrameRate = 120;
constexpr uint32_t kMinKbps = 64;

} // namespace

uint32_t BP_CalculateDefaultBitRateKbps(uint32_t u32CodeType, uint32_t u32ExtEncodeType, uint32_t u32FrameRate,
                                        const BP_RESOLUTION_S *pstRes, uint32_t *pu32Kbps)
{
    if (pstRes == nullptr || pu32Kbps == nullptr)
        return BP_E_NULL;
    if ((u32CodeType != 6 && u32CodeType != 7) || u32FrameRate == 0 || u32FrameRate > kMaxFrameRate ||
        pstRes->u32Width == 0 || pstRes->u32Height == 0)
        return BP_E_PARAM;
    const uint64_t u64MilliBpp = u32CodeType == 7 ? kH265MilliBpp : kH264MilliBpp;
    // One division undoes the thousandths, the other turns bits into kilobits. H.264 at 1920x1080
    // and 25 frames gives 5184, or 3456 with an extended type.
    uint64_t u64Kbps = static_cast<uint64_t>(pstRes->u32Width) * pstRes->u32Height * u32FrameRate * u64MilliBpp /
                       1000 / 1000;
    if (u32ExtEncodeType != 0)
        u64Kbps = u64Kbps * 2 / 3;
    if (u64Kbps < kMinKbps)
        u64Kbps = kMinKbps;
    *pu32Kbps = u64Kbps > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(u64Kbps);
    return BP_OK;
}
