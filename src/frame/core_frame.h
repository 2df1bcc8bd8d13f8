/*
 * Framing of VMP messages read from a byte stream: bytes are kept until the
 * 36-byte header is whole, then the header, read like a client's (flag
 * 0xBC 0xBC, u32ContentLength in the byte order u8ByteOrder announces),
 * tells how many body bytes follow. Every reader of a VMP stream (client
 * connections, answers of remote devices) frames through here, so all of
 * them keep and refuse the same headers and none sizes a buffer from a
 * length it did not check.
 *
 * The accumulator is plain data owned by its reader: no lock, no memory.
 */
#ifndef NVR_FRAME_CORE_FRAME_H
#define NVR_FRAME_CORE_FRAME_H

#include <cstdint>

#include "platform/bp/bp_msg.h"

/* Longest body a VMP message may announce. */
#define CORE_FRAME_MAX_BODY 102399u

/* Header bytes of the message being framed. */
struct CORE_FRAME_HEAD_S {
    uint8_t au8Head[BP_MSG_HEAD_LEN];
    uint32_t u32HeadLen; /* bytes gathered so far */
};

enum CORE_FRAME_E : uint32_t {
    CORE_FRAME_MORE = 0,     /* every byte taken; the header is not whole yet */
    CORE_FRAME_HEAD = 1,     /* the header is whole and acceptable: *pu32BodyLen is set */
    CORE_FRAME_BAD_FLAG = 2, /* the header does not open with 0xBC 0xBC */
    CORE_FRAME_TOO_LONG = 3, /* the header announces more than u32MaxBody (*pu32BodyLen is set) */
};

/* Takes header bytes from u32Len bytes at pu8Data; *pu32Used tells how many
 * were taken (with a whole header, those after it are left to the caller:
 * the body). Once the header is whole (results 1 to 3) the accumulator
 * starts over for the next message and the header stays readable in
 * au8Head until then. A reader that got 2 or 3 cannot go on framing that
 * stream. Null arguments give CORE_FRAME_MORE with nothing taken. */
CORE_FRAME_E CORE_FrameTakeHead(CORE_FRAME_HEAD_S *pstAcc, const uint8_t *pu8Data, uint32_t u32Len,
                                uint32_t u32MaxBody, uint32_t *pu32Used, uint32_t *pu32BodyLen);

#endif
