/*
 * Platform messages: one buffer per message, bookkeeping in front of the
 * header, IEs after it. Every reader is bounded by the buffer that is really
 * there, whatever the header claims.
 */
#include "platform/bp/bp_msg.h"

#include <endian.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "platform/bp/bp_msg_internal.h"
#include "platform/bp/bp_sys.h"

namespace {

constexpr uint32_t kMsgMagic = 0x4D534731u; /* live message */
constexpr uint32_t kMsgDead = 0x44454144u;  /* freed: catches a second free */

/* Lies in front of the header. 16 bytes so the header keeps the allocator's
 * alignment; an address that is not 16-aligned is never a message. */
struct alignas(16) MsgBook {
    uint32_t u32Magic;
    uint32_t u32Cap; /* bytes of the buffer from the header on */
    uint32_t u32Owner;
    /* Offset of the IE last handed out by a walk: lets BP_GetNextMsgIE accept
     * it without walking from the start again. Only a hint, never trusted for
     * bounds. */
    std::atomic<uint32_t> u32Hint;
};
static_assert(sizeof(MsgBook) == 16);

enum class Step { Ok, End, Bad };

inline MsgBook *BookOf(const BP_MSG_HEAD_S *pstMsg)
{
    return reinterpret_cast<MsgBook *>(const_cast<BP_MSG_HEAD_S *>(pstMsg)) - 1;
}

inline const uint8_t *BytesOf(const BP_MSG_HEAD_S *pstMsg) { return reinterpret_cast<const uint8_t *>(pstMsg); }

inline uint16_t Rd16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, sizeof(v));
    return le16toh(v);
}

void SetContentLen(BP_MSG_HEAD_S *pstMsg, uint32_t u32Len)
{
    pstMsg->u32ContentLength = pstMsg->u8ByteOrder != 0 ? htobe32(u32Len) : htole32(u32Len);
}

/* The IE at u32Off: Ok when its header and body lie whole inside the first
 * u32Valid bytes, End when u32Off is the end of the message. */
inline Step IeAt(const uint8_t *pu8Base, uint32_t u32Valid, uint32_t u32Off, uint32_t *pu32Next)
{
    if (u32Off == u32Valid)
        return Step::End;
    if (u32Off > u32Valid || u32Valid - u32Off < sizeof(BP_MSG_IE_S))
        return Step::Bad;
    uint32_t u32Next = u32Off + sizeof(BP_MSG_IE_S) + Rd16(pu8Base + u32Off + 2);
    if (u32Next > u32Valid)
        return Step::Bad;
    *pu32Next = u32Next;
    return Step::Ok;
}

/* Whether u32Target is the start of an IE of the message (walk from the
 * first IE unless it is the last one handed out). */
bool IsIeBoundary(const BP_MSG_HEAD_S *pstMsg, uint32_t u32Valid, uint32_t u32Target)
{
    if (BookOf(pstMsg)->u32Hint.load(std::memory_order_relaxed) == u32Target)
        return true;
    const uint8_t *pu8Base = BytesOf(pstMsg);
    uint32_t u32Off = BP_MSG_HEAD_LEN;
    while (u32Off < u32Target) {
        uint32_t u32Next = 0;
        if (IeAt(pu8Base, u32Valid, u32Off, &u32Next) != Step::Ok)
            return false;
        u32Off = u32Next;
    }
    return u32Off == u32Target;
}

/* First IE of u16Type at or after u32From: 0, 108 or 102. */
uint32_t FindFrom(const BP_MSG_HEAD_S *pstMsg, uint32_t u32Valid, uint32_t u32From, uint16_t u16Type,
                  uint32_t *pu32Found)
{
    const uint8_t *pu8Base = BytesOf(pstMsg);
    uint32_t u32Off = u32From;
    for (;;) {
        uint32_t u32Next = 0;
        Step enStep = IeAt(pu8Base, u32Valid, u32Off, &u32Next);
        if (enStep == Step::End)
            return BP_E_NOTFOUND;
        if (enStep == Step::Bad)
            return BP_E_PARAM;
        if (Rd16(pu8Base + u32Off) == u16Type) {
            *pu32Found = u32Off;
            return BP_OK;
        }
        u32Off = u32Next;
    }
}

BP_MSG_IE_S *IeAtOff(BP_MSG_HEAD_S *pstMsg, uint32_t u32Off)
{
    return reinterpret_cast<BP_MSG_IE_S *>(reinterpret_cast<uint8_t *>(pstMsg) + u32Off);
}

/* A message of u32Cap bytes (>= 36) with a zeroed header. */
BP_MSG_HEAD_S *NewMsg(uint32_t u32Owner, uint32_t u32Cap)
{
    void *pvRaw = BP_MEM_MallocEx(u32Owner, sizeof(MsgBook) + static_cast<size_t>(u32Cap), __FILE__, __LINE__);
    if (pvRaw == nullptr)
        return nullptr;
    auto *pstBook = new (pvRaw) MsgBook;
    pstBook->u32Magic = kMsgMagic;
    pstBook->u32Cap = u32Cap;
    pstBook->u32Owner = u32Owner;
    pstBook->u32Hint.store(0, std::memory_order_relaxed);
    auto *pstMsg = reinterpret_cast<BP_MSG_HEAD_S *>(pstBook + 1);
    memset(pstMsg, 0, sizeof(*pstMsg));
    return pstMsg;
}

uint32_t CopyWithCap(uint32_t u32Owner, const BP_MSG_HEAD_S *pstSrc, bool bExact, BP_MSG_HEAD_S **ppstDst)
{
    if (pstSrc == nullptr || ppstDst == nullptr)
        return BP_E_NULL;
    *ppstDst = nullptr;
    if (!BP_MsgIsOurs(pstSrc))
        return BP_E_PARAM;
    uint32_t u32Valid = BP_MsgValidLen(pstSrc);
    uint32_t u32Cap = bExact ? u32Valid : std::max(u32Valid, BP_MSG_DEFAULT_CAP);
    BP_MSG_HEAD_S *pstDst = NewMsg(u32Owner, u32Cap);
    if (pstDst == nullptr)
        return BP_E_NOMEM;
    memcpy(pstDst, pstSrc, u32Valid);
    /* A header that claims more than was there is cut to what was copied,
     * so the copy is consistent on its own. */
    if (BP_MsgContentLen(pstDst) != u32Valid - BP_MSG_HEAD_LEN)
        SetContentLen(pstDst, u32Valid - BP_MSG_HEAD_LEN);
    *ppstDst = pstDst;
    return BP_OK;
}

} // namespace

bool BP_MsgIsOurs(const BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg == nullptr || reinterpret_cast<uintptr_t>(pstMsg) % alignof(MsgBook) != 0)
        return false;
    return BookOf(pstMsg)->u32Magic == kMsgMagic;
}

uint32_t BP_MsgContentLen(const BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg == nullptr)
        return 0;
    uint32_t u32Raw = pstMsg->u32ContentLength;
    return pstMsg->u8ByteOrder != 0 ? be32toh(u32Raw) : le32toh(u32Raw);
}

uint32_t BP_MsgValidLen(const BP_MSG_HEAD_S *pstMsg)
{
    if (!BP_MsgIsOurs(pstMsg))
        return 0;
    uint64_t u64Claimed = static_cast<uint64_t>(BP_MSG_HEAD_LEN) + BP_MsgContentLen(pstMsg);
    return static_cast<uint32_t>(std::min<uint64_t>(u64Claimed, BookOf(pstMsg)->u32Cap));
}

uint32_t BP_AllocMsgData(uint32_t u32Owner, BP_MSG_HEAD_S **ppstMsg)
{
    if (ppstMsg == nullptr)
        return BP_E_NULL;
    BP_MSG_HEAD_S *pstMsg = NewMsg(u32Owner, BP_MSG_DEFAULT_CAP);
    *ppstMsg = pstMsg;
    if (pstMsg == nullptr)
        return BP_E_NOMEM;
    pstMsg->u16MessageFlag = htole16(BP_MSG_FLAG);
    pstMsg->u8Version = BP_MSG_VERSION;
    return BP_OK;
}

uint32_t BP_CreateLengthMsg(uint32_t u32Owner, uint32_t u32TotalLen, BP_MSG_HEAD_S **ppstMsg)
{
    if (ppstMsg == nullptr)
        return BP_E_NULL;
    *ppstMsg = nullptr;
    if (u32TotalLen < BP_MSG_HEAD_LEN || u32TotalLen > UINT32_MAX - sizeof(MsgBook))
        return BP_E_PARAM;
    BP_MSG_HEAD_S *pstMsg = NewMsg(u32Owner, u32TotalLen);
    if (pstMsg == nullptr)
        return BP_E_NOMEM;
    memset(pstMsg, 0, u32TotalLen);
    SetContentLen(pstMsg, u32TotalLen - BP_MSG_HEAD_LEN);
    *ppstMsg = pstMsg;
    return BP_OK;
}

uint32_t BP_CreateRespMsg(const BP_MSG_HEAD_S *pstReq, BP_MSG_HEAD_S **ppstRsp)
{
    if (pstReq == nullptr || ppstRsp == nullptr)
        return BP_E_NULL;
    *ppstRsp = nullptr;
    /* The responder is the request's destination: it owns the answer. */
    BP_MSG_HEAD_S *pstRsp = NewMsg(pstReq->u32DstModId, BP_MSG_DEFAULT_CAP);
    if (pstRsp == nullptr)
        return BP_E_NOMEM;
    memcpy(pstRsp, pstReq, sizeof(*pstRsp));
    pstRsp->u8ByteOrder = 0;
    pstRsp->u32ContentLength = 0;
    *ppstRsp = pstRsp;
    return BP_OK;
}

uint32_t BP_CopyVmpMsg(uint32_t u32Owner, const BP_MSG_HEAD_S *pstSrc, BP_MSG_HEAD_S **ppstDst)
{
    return CopyWithCap(u32Owner, pstSrc, false, ppstDst);
}

uint32_t BP_MsgCopyExact(uint32_t u32Owner, const BP_MSG_HEAD_S *pstSrc, BP_MSG_HEAD_S **ppstDst)
{
    return CopyWithCap(u32Owner, pstSrc, true, ppstDst);
}

void BP_FreeMsgData(BP_MSG_HEAD_S *pstMsg)
{
    if (!BP_MsgIsOurs(pstMsg))
        return;
    MsgBook *pstBook = BookOf(pstMsg);
    pstBook->u32Magic = kMsgDead;
    pstBook->~MsgBook();
    void *pvRaw = pstBook;
    BP_MEM_FreeEx(&pvRaw, __FILE__, __LINE__);
}

uint32_t BP_AddMsgIEMulti(BP_MSG_HEAD_S *pstMsg, uint16_t u16Type, uint16_t u16Len, uint32_t u32Count,
                          BP_MSG_IE_S **ppstFirst)
{
    if (pstMsg == nullptr)
        return BP_E_NULL;
    if (ppstFirst != nullptr)
        *ppstFirst = nullptr;
    if (!BP_MsgIsOurs(pstMsg))
        return BP_E_PARAM;
    if (u32Count == 0)
        return BP_OK;
    uint64_t u64End = static_cast<uint64_t>(BP_MSG_HEAD_LEN) + BP_MsgContentLen(pstMsg);
    uint32_t u32Cap = BookOf(pstMsg)->u32Cap;
    if (u64End > u32Cap)
        return BP_E_PARAM; /* the header already claims more than the buffer */
    uint64_t u64One = sizeof(BP_MSG_IE_S) + static_cast<uint64_t>(u16Len);
    uint64_t u64Need = u64One * u32Count;
    if (u64Need > u32Cap - u64End)
        return BP_E_NOMEM;
    uint8_t *pu8At = reinterpret_cast<uint8_t *>(pstMsg) + u64End;
    memset(pu8At, 0, u64Need);
    for (uint32_t i = 0; i < u32Count; ++i) {
        auto *pstIe = reinterpret_cast<BP_MSG_IE_S *>(pu8At + i * u64One);
        pstIe->u16Type = htole16(u16Type);
        pstIe->u16Len = htole16(u16Len);
    }
    /* The length is written in the byte order the header announces, so a
     * message that came big-endian stays consistent. */
    SetContentLen(pstMsg, static_cast<uint32_t>(u64End + u64Need - BP_MSG_HEAD_LEN));
    if (ppstFirst != nullptr)
        *ppstFirst = reinterpret_cast<BP_MSG_IE_S *>(pu8At);
    return BP_OK;
}

uint32_t BP_AddMsgIEOne(BP_MSG_HEAD_S *pstMsg, uint16_t u16Type, uint16_t u16Len, BP_MSG_IE_S **ppstIe)
{
    return BP_AddMsgIEMulti(pstMsg, u16Type, u16Len, 1, ppstIe);
}

uint32_t BP_FindMsgIE(BP_MSG_HEAD_S *pstMsg, uint16_t u16Type, BP_MSG_IE_S **ppstIe)
{
    if (pstMsg == nullptr || ppstIe == nullptr)
        return BP_E_NULL;
    *ppstIe = nullptr;
    if (!BP_MsgIsOurs(pstMsg))
        return BP_E_PARAM;
    uint32_t u32Off = 0;
    uint32_t u32Ret = FindFrom(pstMsg, BP_MsgValidLen(pstMsg), BP_MSG_HEAD_LEN, u16Type, &u32Off);
    if (u32Ret != BP_OK)
        return u32Ret;
    BookOf(pstMsg)->u32Hint.store(u32Off, std::memory_order_relaxed);
    *ppstIe = IeAtOff(pstMsg, u32Off);
    return BP_OK;
}

uint32_t BP_QueryMsgIENum(BP_MSG_HEAD_S *pstMsg, uint16_t u16Type, BP_MSG_IE_S **ppstFirst, uint16_t *pu16Num)
{
    if (pstMsg == nullptr || ppstFirst == nullptr || pu16Num == nullptr)
        return BP_E_NULL;
    *ppstFirst = nullptr;
    *pu16Num = 0;
    if (!BP_MsgIsOurs(pstMsg))
        return BP_E_PARAM;
    uint32_t u32Valid = BP_MsgValidLen(pstMsg);
    uint32_t u32Off = 0;
    if (FindFrom(pstMsg, u32Valid, BP_MSG_HEAD_LEN, u16Type, &u32Off) != BP_OK)
        return BP_E_PARAM;
    const uint8_t *pu8Base = BytesOf(pstMsg);
    uint32_t u32Num = 0;
    uint32_t u32At = u32Off;
    uint32_t u32Next = 0;
    while (u32Num < UINT16_MAX && IeAt(pu8Base, u32Valid, u32At, &u32Next) == Step::Ok &&
           Rd16(pu8Base + u32At) == u16Type) {
        ++u32Num;
        u32At = u32Next;
    }
    BookOf(pstMsg)->u32Hint.store(u32Off, std::memory_order_relaxed);
    *ppstFirst = IeAtOff(pstMsg, u32Off);
    *pu16Num = static_cast<uint16_t>(u32Num);
    return BP_OK;
}

uint32_t BP_GetNextMsgIE(BP_MSG_HEAD_S *pstMsg, BP_MSG_IE_S *pstCur, BP_MSG_IE_S **ppstNext)
{
    if (pstMsg == nullptr || ppstNext == nullptr)
        return BP_E_NULL;
    *ppstNext = nullptr;
    if (!BP_MsgIsOurs(pstMsg))
        return BP_E_PARAM;
    const uint8_t *pu8Base = BytesOf(pstMsg);
    uint32_t u32Valid = BP_MsgValidLen(pstMsg);
    uint32_t u32Off = BP_MSG_HEAD_LEN;
    if (pstCur != nullptr) {
        auto *pu8Cur = reinterpret_cast<const uint8_t *>(pstCur);
        if (pu8Cur < pu8Base + BP_MSG_HEAD_LEN || pu8Cur >= pu8Base + u32Valid)
            return BP_E_PARAM;
        uint32_t u32Cur = static_cast<uint32_t>(pu8Cur - pu8Base);
        if (!IsIeBoundary(pstMsg, u32Valid, u32Cur))
            return BP_E_PARAM;
        if (IeAt(pu8Base, u32Valid, u32Cur, &u32Off) != Step::Ok)
            return BP_E_PARAM;
    }
    uint32_t u32Next = 0;
    Step enStep = IeAt(pu8Base, u32Valid, u32Off, &u32Next);
    if (enStep == Step::End)
        return BP_E_NOTFOUND;
    if (enStep == Step::Bad)
        return BP_E_PARAM;
    BookOf(pstMsg)->u32Hint.store(u32Off, std::memory_order_relaxed);
    *ppstNext = IeAtOff(pstMsg, u32Off);
    return BP_OK;
}
