/*
 * Gathers a message header across as many reads as it takes, then judges it as soon as it is
 * whole.
 */
#include "src/frame/core_frame.h"

#include <cstring>

#include "src/vmp_msg/vmp_types.h"

CORE_FRAME_E CORE_FrameTakeHead(CORE_FRAME_HEAD_S *pstAcc, const uint8_t *pu8Data, uint32_t u32Len,
                                uint32_t u32MaxBody, uint32_t *pu32Used, uint32_t *pu32BodyLen)
{
    if (pu32Used != nullptr)
        *pu32Used = 0;
    // A count above 36 would make the subtraction below wrap and the copy run past au8Head.
    if (pstAcc == nullptr || pu8Data == nullptr || pu32Used == nullptr || pu32BodyLen == nullptr ||
        pstAcc->u32HeadLen >= BP_MSG_HEAD_LEN)
        return CORE_FRAME_MORE;
    uint32_t u32Take = BP_MSG_HEAD_LEN - pstAcc->u32HeadLen;
    // With 30 bytes held and 10 arriving, 6 are taken and 4 stay with the caller.
    if (u32Take > u32Len)
        u32Take = u32Len;
    memcpy(pstAcc->au8Head + pstAcc->u32HeadLen, pu8Data, u32Take);
    pstAcc->u32HeadLen += u32Take;
    *pu32Used = u32Take;
    if (pstAcc->u32HeadLen < BP_MSG_HEAD_LEN)
        return CORE_FRAME_MORE;
    pstAcc->u32HeadLen = 0;
    if (VMP_ParseWireHead(pstAcc->au8Head, pu32BodyLen) != 0)
        return CORE_FRAME_BAD_FLAG;
    return *pu32BodyLen > u32MaxBody ? CORE_FRAME_TOO_LONG : CORE_FRAME_HEAD;
}
