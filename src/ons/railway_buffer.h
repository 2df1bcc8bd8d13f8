/*
 * Byte queue of an RTSP connection: appended at the write end, consumed at
 * the read end. The storage starts at 512 bytes and doubles up to 2048,
 * which bounds what one connection can hold; it never shrinks.
 */
#ifndef NVR_ONS_RAILWAY_BUFFER_H
#define NVR_ONS_RAILWAY_BUFFER_H

#include <cstdint>

inline constexpr uint32_t RW_BUFFER_INIT_LEN = 512;
inline constexpr uint32_t RW_BUFFER_MAX_LEN = 2048;

/* Invariant: read index <= u32WriterIndex <= u32BufferLen <= 2048. The owner
 * (one connection) creates and destroys it; no pointer into pu8Data survives
 * an append. Not locked: one thread uses it. */
struct RW_BUFFER_S {
    uint8_t *pu8Data;
    uint32_t u32BufferLen;
    uint32_t u32ReaderIndex;
    uint32_t u32WriterIndex;
};

/* A buffer of 512 zeroed bytes from the module's tracked memory, or null. */
RW_BUFFER_S *RW_Buffer_Create();
/* Frees the buffer and clears *ppstBuffer. */
void RW_Buffer_Destory(RW_BUFFER_S **ppstBuffer);
/* The first unread byte (valid until the next append), or null. */
uint8_t *RW_Buffer_Peek(RW_BUFFER_S *pstBuffer);
uint32_t RW_Buffer_ReadableBytes(const RW_BUFFER_S *pstBuffer);
uint32_t RW_Buffer_WritableBytes(const RW_BUFFER_S *pstBuffer);
/* Marks n bytes read; n >= the readable count empties the buffer. */
void RW_Buffer_Retrieve(RW_BUFFER_S *pstBuffer, uint32_t u32Len);
/* Appends behind the unread bytes: 0, 102 (null argument) or 104 (the
 * unread bytes would pass 2048, or no memory; the buffer is unchanged). */
uint32_t RW_Buffer_Append(RW_BUFFER_S *pstBuffer, const void *pvData, uint32_t u32Len);
/* One write() of every unread byte to the descriptor; what was written is
 * retrieved. The write's result, or 0 for a null buffer or fd -1. */
long RW_Buffer_WriteByFD(RW_BUFFER_S *pstBuffer, int s32Fd);

#endif
