/*
 * Byte sink and bounded source handed to record codecs.
 */
#include <cstdlib>
#include <cstring>

#include "platform/bp/bp_types.h"
#include "platform/cfg/cfg.h"

// Appends bytes to a growable sink and reads them back from a bounded source, with 32-bit values
// stored low byte first so encoded records do not depend on the host. A failed growth or a length
// past 32 bits is latched in the sink, and later puts return that error without writing. A source
// latches nothing: a refused read leaves its position where it was. The sink buffer comes from
// realloc, so its owner must release it with free.
uint32_t Cfg_SinkPut(CFG_SINK_S *pstSink, const void *pData, uint32_t u32Len)
{
    if (pstSink == nullptr || (pData == nullptr && u32Len != 0))
        return BP_E_NULL;
    if (pstSink->u32Err != 0)
        return pstSink->u32Err;
    if (u32Len > UINT32_MAX - pstSink->u32Len) {
        pstSink->u32Err = BP_E_NOMEM;
        return pstSink->u32Err;
    }
    uint32_t u32Need = pstSink->u32Len + u32Len;
    if (u32Need > pstSink->u32Cap) {
        uint32_t u32Cap = pstSink->u32Cap < 64 ? 64 : pstSink->u32Cap;
        // Doubling keeps repeated small puts cheap: a need of 160 bytes with 64 held goes 64, 128,
        // 256. Near the 32-bit limit it takes the exact need instead of wrapping.
        while (u32Cap < u32Need)
            u32Cap = u32Cap > UINT32_MAX / 2 ? u32Need : u32Cap * 2;
        auto *pu8New = static_cast<uint8_t *>(realloc(pstSink->pu8Buf, u32Cap));
        if (pu8New == nullptr) {
            pstSink->u32Err = BP_E_NOMEM;
            return pstSink->u32Err;
        }
        pstSink->pu8Buf = pu8New;
        pstSink->u32Cap = u32Cap;
    }
    if (u32Len != 0)
        memcpy(pstSink->pu8Buf + pstSink->u32Len, pData, u32Len);
    pstSink->u32Len = u32Need;
    return BP_OK;
}

uint32_t Cfg_SinkPutU32(CFG_SINK_S *pstSink, uint32_t u32Val)
{
    uint8_t au8Le[4] = {static_cast<uint8_t>(u32Val), static_cast<uint8_t>(u32Val >> 8),
                        static_cast<uint8_t>(u32Val >> 16), static_cast<uint8_t>(u32Val >> 24)};
    return Cfg_SinkPut(pstSink, au8Le, sizeof(au8Le));
}

uint32_t Cfg_SourceGet(CFG_SOURCE_S *pstSrc, void *pOut, uint32_t u32Len)
{
    if (pstSrc == nullptr || (pOut == nullptr && u32Len != 0))
        return BP_E_NULL;
    if (u32Len > Cfg_SourceLeft(pstSrc))
        return BP_E_PARAM;
    if (u32Len != 0)
        memcpy(pOut, pstSrc->pu8Data + pstSrc->u32Pos, u32Len);
    pstSrc->u32Pos += u32Len;
    return BP_OK;
}

uint32_t Cfg_SourceGetU32(CFG_SOURCE_S *pstSrc, uint32_t *pu32Val)
{
    if (pu32Val == nullptr)
        return BP_E_NULL;
    // Reading into a local first leaves the caller's value untouched when fewer than four bytes
    // remain.
    uint8_t au8Le[4];
    uint32_t u32Ret = Cfg_SourceGet(pstSrc, au8Le, sizeof(au8Le));
    if (u32Ret != BP_OK)
        return u32Ret;
    *pu32Val = static_cast<uint32_t>(au8Le[0]) | static_cast<uint32_t>(au8Le[1]) << 8 |
               static_cast<uint32_t>(au8Le[2]) << 16 | static_cast<uint32_t>(au8Le[3]) << 24;
    return BP_OK;
}

uint32_t Cfg_SourceLeft(const CFG_SOURCE_S *pstSrc)
{
    // A position past the end counts as nothing left; the subtraction would otherwise wrap to a
    // huge length.
    if (pstSrc == nullptr || pstSrc->u32Pos > pstSrc->u32Len)
        return 0;
    return pstSrc->u32Len - pstSrc->u32Pos;
}
