/*
 * Byte queue of an RTSP connection.
 */
#include "src/ons/railway_buffer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/bp/bp_sys.h"
#include "src/ons/ons.h"

namespace {

// Zeroed memory charged to the ONS module. RW_Buffer_Create relies on the zeroing: it never sets
// the two indexes.
void *OnsRwAlloc(size_t ulSize)
{
    return BP_MEM_CallocEx(ONS_PUB_GetModuleID(), 1, ulSize, __FILE__, __LINE__);
}

/* Moves the unread bytes to the start of the storage. */
void OnsRwCompact(RW_BUFFER_S *pstBuffer)
{
    // Taken before the indexes change, as it is computed from them. With read index 100 and write
    // index 400, 300 bytes move to the front and the indexes become 0 and 300; source and target
    // overlap, hence memmove.
    const uint32_t u32Readable = RW_Buffer_ReadableBytes(pstBuffer);
    if (pstBuffer->u32ReaderIndex != 0 && u32Readable != 0)
        memmove(pstBuffer->pu8Data, pstBuffer->pu8Data + pstBuffer->u32ReaderIndex, u32Readable);
    pstBuffer->u32ReaderIndex = 0;
    pstBuffer->u32WriterIndex = u32Readable;
}

/* Room for u32Len more bytes directly behind the unread ones: 0 or 104. */
uint32_t OnsRwEnsureWritable(RW_BUFFER_S *pstBuffer, uint32_t u32Len)
{
    const uint32_t u32Writable = RW_Buffer_WritableBytes(pstBuffer);
    if (u32Len <= u32Writable)
        return 0;
    // The bytes already read count as room too. With 512 bytes, read index 200 and write index
    // 500, only 12 are free at the end, but 100 more fit once the unread 300 move to the front.
    if (u32Len <= u32Writable + pstBuffer->u32ReaderIndex) {
        OnsRwCompact(pstBuffer);
        return 0;
    }
    // Summed in 64 bits so that a huge u32Len cannot wrap round to a small need.
    const uint64_t u64Need = static_cast<uint64_t>(RW_Buffer_ReadableBytes(pstBuffer)) + u32Len;
    uint64_t u64Len = pstBuffer->u32BufferLen;
    // 500 unread bytes plus 600 new ones need 1100, so 512 doubles to 2048. A need of 3000 drives
    // the length to 4096, which is refused below.
    while (u64Len < u64Need && u64Len <= RW_BUFFER_MAX_LEN)
        u64Len *= 2;
    if (u64Len > RW_BUFFER_MAX_LEN || u64Len < u64Need) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Expandlen(%u) is out of limit.", static_cast<unsigned>(u64Len));
        return BP_E_NOMEM;
    }
    // The new block is obtained before the old one is touched, so a failed allocation leaves the
    // queue as it was.
    auto *pu8New = static_cast<uint8_t *>(OnsRwAlloc(static_cast<size_t>(u64Len)));
    if (pu8New == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to realloc memory.");
        return BP_E_NOMEM;
    }
    const uint32_t u32Readable = RW_Buffer_ReadableBytes(pstBuffer);
    // Only unread bytes are copied, to the front, so growing compacts as well and the indexes
    // restart from 0.
    memcpy(pu8New, pstBuffer->pu8Data + pstBuffer->u32ReaderIndex, u32Readable);
    BP_MEM_FreeEx(&pstBuffer->pu8Data, __FILE__, __LINE__);
    pstBuffer->pu8Data = pu8New;
    pstBuffer->u32BufferLen = static_cast<uint32_t>(u64Len);
    pstBuffer->u32ReaderIndex = 0;
    pstBuffer->u32WriterIndex = u32Readable;
    return 0;
}

} // namespace

RW_BUFFER_S *RW_Buffer_Create()
{
    auto *pstBuffer = static_cast<RW_BUFFER_S *>(OnsRwAlloc(sizeof(RW_BUFFER_S)));
    if (pstBuffer == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failled to alloc memory.");
        return nullptr;
    }
    pstBuffer->pu8Data = static_cast<uint8_t *>(OnsRwAlloc(RW_BUFFER_INIT_LEN));
    // Gives the structure back when its storage cannot be had: the caller receives a complete
    // buffer or nullptr.
    if (pstBuffer->pu8Data == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failled to alloc memory.");
        BP_MEM_FreeEx(&pstBuffer, __FILE__, __LINE__);
        return nullptr;
    }
    pstBuffer->u32BufferLen = RW_BUFFER_INIT_LEN;
    return pstBuffer;
}

void RW_Buffer_Destory(RW_BUFFER_S **ppstBuffer)
{
    if (ppstBuffer == nullptr || *ppstBuffer == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param, buffer is null.");
        return;
    }
    // Storage first, because its only pointer lives in the structure freed next.
    BP_MEM_FreeEx(&(*ppstBuffer)->pu8Data, __FILE__, __LINE__);
    BP_MEM_FreeEx(ppstBuffer, __FILE__, __LINE__);
}

// Also returns a pointer when nothing is unread, so check RW_Buffer_ReadableBytes before reading
// through it.
uint8_t *RW_Buffer_Peek(RW_BUFFER_S *pstBuffer)
{
    if (pstBuffer == nullptr || pstBuffer->pu8Data == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return nullptr;
    }
    return pstBuffer->pu8Data + pstBuffer->u32ReaderIndex;
}

uint32_t RW_Buffer_ReadableBytes(const RW_BUFFER_S *pstBuffer)
{
    if (pstBuffer == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param, buffer is null.");
        return 0;
    }
    // Crossed indexes count as empty; the unsigned subtraction would otherwise give a huge length.
    if (pstBuffer->u32WriterIndex < pstBuffer->u32ReaderIndex) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid data, writeIdx(%u) < readerIdx(%u).",
                pstBuffer->u32WriterIndex, pstBuffer->u32ReaderIndex);
        return 0;
    }
    return pstBuffer->u32WriterIndex - pstBuffer->u32ReaderIndex;
}

// Counts only the room behind the write index, not the bytes already read in front, which an
// append can reclaim.
uint32_t RW_Buffer_WritableBytes(const RW_BUFFER_S *pstBuffer)
{
    if (pstBuffer == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param, buffer is null.");
        return 0;
    }
    if (pstBuffer->u32BufferLen < pstBuffer->u32WriterIndex) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid data, u32BufferLen(%u) < u32WriterIndex(%u).",
                pstBuffer->u32BufferLen, pstBuffer->u32WriterIndex);
        return 0;
    }
    return pstBuffer->u32BufferLen - pstBuffer->u32WriterIndex;
}

void RW_Buffer_Retrieve(RW_BUFFER_S *pstBuffer, uint32_t u32Len)
{
    if (pstBuffer == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param, buffer is null.");
        return;
    }
    // Consuming everything, or more than there is, takes the else branch and rewinds both indexes,
    // making the whole storage writable again without moving a byte.
    if (u32Len < RW_Buffer_ReadableBytes(pstBuffer)) {
        pstBuffer->u32ReaderIndex += u32Len;
    } else {
        pstBuffer->u32ReaderIndex = 0;
        pstBuffer->u32WriterIndex = 0;
    }
}

uint32_t RW_Buffer_Append(RW_BUFFER_S *pstBuffer, const void *pvData, uint32_t u32Len)
{
    if (pstBuffer == nullptr || pvData == nullptr || pstBuffer->pu8Data == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    // This may move the unread bytes or replace the storage, so the write position is worked out
    // only afterwards, and pvData must not point into this same buffer.
    if (OnsRwEnsureWritable(pstBuffer, u32Len) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to make space buffer, len=%u.", u32Len);
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to ensure writable bytes, len=%u.", u32Len);
        return BP_E_NOMEM;
    }
    if (u32Len != 0)
        memcpy(pstBuffer->pu8Data + pstBuffer->u32WriterIndex, pvData, u32Len);
    pstBuffer->u32WriterIndex += u32Len;
    return 0;
}

// Makes one attempt and does not loop: after a short write the rest stays queued for the next
// call. 0 is also returned when nothing is unread.
long RW_Buffer_WriteByFD(RW_BUFFER_S *pstBuffer, int s32Fd)
{
    if (pstBuffer == nullptr || s32Fd == -1) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return 0;
    }
    const uint32_t u32Readable = RW_Buffer_ReadableBytes(pstBuffer);
    if (u32Readable == 0)
        return 0;
    const ssize_t lRet = write(s32Fd, RW_Buffer_Peek(pstBuffer), u32Readable);
    // Nothing is retrieved on an error, a full non-blocking socket included, so the same bytes can
    // be sent again later.
    if (lRet < 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to write socket, err=%s.", strerror(errno));
        return lRet;
    }
    RW_Buffer_Retrieve(pstBuffer, static_cast<uint32_t>(lRet));
    return lRet;
}
