/*
 * The SIP adapter's message: header, field append and the field walk. The
 * operations keep no state and allocate nothing.
 */
#include "src/sip/sadpt_sai.h"

#include <type_traits>

#include "platform/bp/bp_log.h"

// Builds and reads messages that lie in one caller-owned buffer: a 36-byte head, then fields back
// to back, each an 8-byte head with type and length followed by its value. The message head's
// u32IELen counts the field bytes without the 36; an append writes at that end and moves it, and
// the walk stops there. A message therefore starts as a zeroed buffer, gets its head from
// SAI_CreatMsgHeader and is then filled. The asserts pin the record layouts, so a changed size or
// checked offset stops the build.
#define SA_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_SG, __VA_ARGS__)

/* The byte formats: every size and every named offset, and no padding
 * anywhere (a padded record would leak indeterminate bytes into copies). */
#define SAI_LAYOUT(T, size)                                                   \
    static_assert(sizeof(T) == (size), #T " size");                           \
    static_assert(std::is_standard_layout_v<T> && std::is_trivially_copyable_v<T>, #T); \
    static_assert(std::has_unique_object_representations_v<T>, #T " has padding")

SAI_LAYOUT(SAI_MSG_HEAD_S, 36);
static_assert(offsetof(SAI_MSG_HEAD_S, u32CtlId) == 4 && offsetof(SAI_MSG_HEAD_S, rid) == 8 &&
              offsetof(SAI_MSG_HEAD_S, cid) == 12 && offsetof(SAI_MSG_HEAD_S, did) == 16 &&
              offsetof(SAI_MSG_HEAD_S, tid) == 20 && offsetof(SAI_MSG_HEAD_S, u32ReqMsgType) == 24 &&
              offsetof(SAI_MSG_HEAD_S, u32MsgType) == 28 && offsetof(SAI_MSG_HEAD_S, u32IELen) == 32);
// The length in this head counts the value alone: a 4-byte value makes a 12-byte field.
SAI_LAYOUT(SAI_IE_S, 8);

SAI_LAYOUT(SAI_IE_REQ_LINE_S, 148);
static_assert(offsetof(SAI_IE_REQ_LINE_S, u8UserPresent) == 1 && offsetof(SAI_IE_REQ_LINE_S, u16UserLen) == 2 &&
              offsetof(SAI_IE_REQ_LINE_S, u32Ip) == 4 && offsetof(SAI_IE_REQ_LINE_S, u8PortPresent) == 13 &&
              offsetof(SAI_IE_REQ_LINE_S, u16Port) == 14 && offsetof(SAI_IE_REQ_LINE_S, szUser) == 16 &&
              offsetof(SAI_IE_REQ_LINE_S, u16HostType) == 80 && offsetof(SAI_IE_REQ_LINE_S, u16HostLen) == 82 &&
              offsetof(SAI_IE_REQ_LINE_S, szHost) == 84);
SAI_LAYOUT(SAI_IE_STATUS_LINE_S, 4);

SAI_LAYOUT(SAI_VIA_ITEM_S, 144);
static_assert(offsetof(SAI_VIA_ITEM_S, u32Ip) == 4 && offsetof(SAI_VIA_ITEM_S, u8PortPresent) == 8 &&
              offsetof(SAI_VIA_ITEM_S, u16Port) == 10 && offsetof(SAI_VIA_ITEM_S, u8SrcPresent) == 12 &&
              offsetof(SAI_VIA_ITEM_S, u16SrcPort) == 14 && offsetof(SAI_VIA_ITEM_S, u32SrcIp) == 16 &&
              offsetof(SAI_VIA_ITEM_S, u8RcvdPresent) == 20 && offsetof(SAI_VIA_ITEM_S, u8RportPresent) == 21 &&
              offsetof(SAI_VIA_ITEM_S, u16Rport) == 22 && offsetof(SAI_VIA_ITEM_S, u32RcvdIp) == 24 &&
              offsetof(SAI_VIA_ITEM_S, u16HostType) == 56 && offsetof(SAI_VIA_ITEM_S, u16HostLen) == 58 &&
              offsetof(SAI_VIA_ITEM_S, szHost) == 60);
// 1156 is 4 + 8 * 144, a 4-byte lead and eight items; the contact record below follows the same
// plan with 4 + 8 * 160 = 1284.
SAI_LAYOUT(SAI_IE_VIA_S, 1156);
static_assert(offsetof(SAI_IE_VIA_S, astItem) == 4);

SAI_LAYOUT(SAI_IE_CSEQ_S, 8);
static_assert(offsetof(SAI_IE_CSEQ_S, u8Method) == 4);

SAI_LAYOUT(SAI_IE_FROM_S, 168);
static_assert(offsetof(SAI_IE_FROM_S, u16UserLen) == 2 && offsetof(SAI_IE_FROM_S, szUser) == 4 &&
              offsetof(SAI_IE_FROM_S, u32Ip) == 68 && offsetof(SAI_IE_FROM_S, u8PortPresent) == 76 &&
              offsetof(SAI_IE_FROM_S, u16Port) == 80 && offsetof(SAI_IE_FROM_S, u16HostType) == 100 &&
              offsetof(SAI_IE_FROM_S, u16HostLen) == 102 && offsetof(SAI_IE_FROM_S, szHost) == 104);

SAI_LAYOUT(SAI_ROUTE_ITEM_S, 148);
static_assert(offsetof(SAI_ROUTE_ITEM_S, u8UserPresent) == 1 && offsetof(SAI_ROUTE_ITEM_S, szUser) == 4 &&
              offsetof(SAI_ROUTE_ITEM_S, u32Ip) == 68 && offsetof(SAI_ROUTE_ITEM_S, u8PortPresent) == 73 &&
              offsetof(SAI_ROUTE_ITEM_S, u16Port) == 74 && offsetof(SAI_ROUTE_ITEM_S, u8TransGiven) == 78 &&
              offsetof(SAI_ROUTE_ITEM_S, u8Udp) == 79 && offsetof(SAI_ROUTE_ITEM_S, u16HostType) == 80 &&
              offsetof(SAI_ROUTE_ITEM_S, u16HostLen) == 82 && offsetof(SAI_ROUTE_ITEM_S, szHost) == 84);
// The size comes from SAI_RouteLen, so this also proves that its length for a full list matches
// the real record.
SAI_LAYOUT(SAI_IE_ROUTE_S, SAI_RouteLen(SAI_ROUTE_MAX));
static_assert(offsetof(SAI_IE_ROUTE_S, astItem) == 4);

SAI_LAYOUT(SAI_CONTACT_ITEM_S, 160);
static_assert(offsetof(SAI_CONTACT_ITEM_S, u8UserPresent) == 1 && offsetof(SAI_CONTACT_ITEM_S, szUser) == 4 &&
              offsetof(SAI_CONTACT_ITEM_S, u32Ip) == 68 && offsetof(SAI_CONTACT_ITEM_S, u8PortPresent) == 73 &&
              offsetof(SAI_CONTACT_ITEM_S, u16Port) == 74 && offsetof(SAI_CONTACT_ITEM_S, u16HostType) == 92 &&
              offsetof(SAI_CONTACT_ITEM_S, u16HostLen) == 94 && offsetof(SAI_CONTACT_ITEM_S, szHost) == 96);
SAI_LAYOUT(SAI_IE_CONTACT_S, 1284);
static_assert(offsetof(SAI_IE_CONTACT_S, astItem) == 4);

SAI_LAYOUT(SAI_IE_CALL_ID_S, 132);
static_assert(offsetof(SAI_IE_CALL_ID_S, szCallId) == 4);
SAI_LAYOUT(SAI_IE_U32_S, 4);

// The 76 bytes before szBody leave 8192 behind them. Added whole, the record takes 8268 + 8 bytes
// as a field and needs a buffer of at least 8312 with the message head.
SAI_LAYOUT(SAI_IE_BODY_S, 8268);
static_assert(offsetof(SAI_IE_BODY_S, u16TypeLen) == 2 && offsetof(SAI_IE_BODY_S, szType) == 4 &&
              offsetof(SAI_IE_BODY_S, u16SubTypeLen) == 38 && offsetof(SAI_IE_BODY_S, szSubType) == 40 &&
              offsetof(SAI_IE_BODY_S, u32BodyLen) == 72 && offsetof(SAI_IE_BODY_S, szBody) == 76);

/* Authorization groups: present byte, length, text. */
#define SAI_GROUP(T, m, pres, len, text)                                                     \
    static_assert(offsetof(T, m) + 1 == (pres) && offsetof(T, m) + 2 == (len) &&            \
                  offsetof(T, m) + 4 == (text), #T "." #m)
SAI_LAYOUT(SAI_IE_AUTHORIZATION_S, 704);
static_assert(offsetof(SAI_IE_AUTHORIZATION_S, stScheme.szText) == 4);
// The numbers are offsets from the start of the record, and the group itself begins one byte
// before the first: stUserName at 36, its text at 40. stRealm begins at 88, which leaves the name
// at most 48 bytes.
SAI_GROUP(SAI_IE_AUTHORIZATION_S, stUserName, 37, 38, 40);
SAI_GROUP(SAI_IE_AUTHORIZATION_S, stRealm, 89, 90, 92);
SAI_GROUP(SAI_IE_AUTHORIZATION_S, stNonce, 157, 158, 160);
SAI_GROUP(SAI_IE_AUTHORIZATION_S, stUri, 225, 226, 228);
SAI_GROUP(SAI_IE_AUTHORIZATION_S, stResponse, 357, 358, 360);
SAI_GROUP(SAI_IE_AUTHORIZATION_S, stAlgorithm, 425, 426, 428);
SAI_GROUP(SAI_IE_AUTHORIZATION_S, stCNonce, 557, 558, 560);
SAI_GROUP(SAI_IE_AUTHORIZATION_S, stOpaque, 597, 598, 600);
SAI_GROUP(SAI_IE_AUTHORIZATION_S, stQop, 633, 634, 636);
SAI_GROUP(SAI_IE_AUTHORIZATION_S, stNonceCount, 669, 670, 672);

SAI_LAYOUT(SAI_IE_WWW_AUTHENTICATE_S, 484);
SAI_GROUP(SAI_IE_WWW_AUTHENTICATE_S, stRealm, 37, 38, 40);
SAI_GROUP(SAI_IE_WWW_AUTHENTICATE_S, stDomain, 105, 106, 108);
SAI_GROUP(SAI_IE_WWW_AUTHENTICATE_S, stNonce, 173, 174, 176);
SAI_GROUP(SAI_IE_WWW_AUTHENTICATE_S, stOpaque, 241, 242, 244);
SAI_GROUP(SAI_IE_WWW_AUTHENTICATE_S, stAlgorithm, 281, 282, 284);
SAI_GROUP(SAI_IE_WWW_AUTHENTICATE_S, stQop, 413, 414, 416);

SAI_LAYOUT(SAI_IE_USER_AGENT_S, 556);
static_assert(offsetof(SAI_IE_USER_AGENT_S, u16Len) == 40 && offsetof(SAI_IE_USER_AGENT_S, szText) == 44);
SAI_LAYOUT(SAI_IE_EVENT_S, 96);
static_assert(offsetof(SAI_IE_EVENT_S, u32Len) == 60 && offsetof(SAI_IE_EVENT_S, szEvent) == 64);
SAI_LAYOUT(SAI_IE_SUBSCRIPTION_STATE_S, 12);
static_assert(offsetof(SAI_IE_SUBSCRIPTION_STATE_S, u32RetryAfter) == 8);
SAI_LAYOUT(SAI_IE_OUT_USER_INFO_S, 100);
static_assert(offsetof(SAI_IE_OUT_USER_INFO_S, szUserName) == 48 && offsetof(SAI_IE_OUT_USER_INFO_S, u32UserPri) == 96);
SAI_LAYOUT(SAI_IE_SUBJECT_S, 128);
SAI_LAYOUT(SAI_IE_DATE_S, 64);

namespace {

uint8_t *MsgBytes(SAI_MSG_HEAD_S *pstMsg) { return reinterpret_cast<uint8_t *>(pstMsg); }
const uint8_t *MsgBytes(const SAI_MSG_HEAD_S *pstMsg) { return reinterpret_cast<const uint8_t *>(pstMsg); }

/* The walk: fields from offset 36 while a whole head fits; a field whose
 * value runs past u32IELen ends the walk, so nothing behind a broken
 * length is ever handed out. */
uint32_t Walk(const SAI_MSG_HEAD_S *pstMsg, uint32_t u32Type, const uint8_t *pu8After, const SAI_IE_S **ppstIE)
{
    const uint8_t *pu8Base = MsgBytes(pstMsg) + sizeof(SAI_MSG_HEAD_S);
    // The walk knows only the message's own count, not the size of the buffer; the caller must
    // make sure that u32IELen lies within it.
    const uint32_t u32End = pstMsg->u32IELen;
    // A 32-bit position would wrap: a field length of 0xFFFFFFF8 plus the 8-byte head gives 0, and
    // the walk would stand still for ever.
    uint64_t u64Pos = 0;
    while (u64Pos + sizeof(SAI_IE_S) <= u32End) {
        const uint8_t *pu8Field = pu8Base + u64Pos;
        SAI_IE_S stHead;
        // Fields aren't padded, so after a value of odd length the next head is unaligned; it is
        // copied out, not read in place.
        memcpy(&stHead, pu8Field, sizeof(stHead));
        // Moves to the field's end before looking at its type. With u32IELen 24 and two 4-byte
        // values the position goes 12, 24 and the loop ends; with a second length of 5 it reaches
        // 25, and that field is not returned.
        u64Pos += sizeof(SAI_IE_S) + static_cast<uint64_t>(stHead.u32IELen);
        if (u64Pos > u32End)
            break;
        // The field must start behind pu8After, so the one returned last isn't found again.
        // *ppstIE is written only on a match.
        if (stHead.u32IEType == u32Type && (pu8After == nullptr || pu8Field > pu8After)) {
            *ppstIE = reinterpret_cast<const SAI_IE_S *>(pu8Field);
            return 0;
        }
    }
    return SAI_ERR_IE_NOT_FOUND;
}

} // namespace

// Doesn't touch u32IELen: on a fresh buffer the caller must have zeroed it, and on a filled
// message the ids can be rewritten without losing the fields.
void SAI_CreatMsgHeader(uint16_t usHandle, uint32_t u32CtlId, uint32_t rid, uint32_t cid, uint32_t did,
                        uint32_t tid, uint32_t u32ReqMsgType, uint32_t u32MsgType, SAI_MSG_HEAD_S *pstMsg)
{
    if (pstMsg == nullptr) {
        SA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Param is invalid.");
        return;
    }
    pstMsg->usHandle = usHandle;
    pstMsg->u32CtlId = u32CtlId;
    pstMsg->rid = rid;
    pstMsg->cid = cid;
    pstMsg->did = did;
    pstMsg->tid = tid;
    pstMsg->u32ReqMsgType = u32ReqMsgType;
    pstMsg->u32MsgType = u32MsgType;
}

// Appends a finished field, head and value in one block, such as one SAI_GetMsgIE found in another
// message. The value must follow its head directly. On an error the message stays as it was.
uint32_t SAI_AddMsgIE(const SAI_IE_S *pstIE, uint32_t u32MaxLen, SAI_MSG_HEAD_S *pstMsg)
{
    if (pstIE == nullptr || pstMsg == nullptr) {
        SA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Param is invalid.");
        return BP_E_PARAM;
    }
    SAI_IE_S stHead;
    memcpy(&stHead, pstIE, sizeof(stHead));
    /* 64-bit sum: a hostile length must not wrap past the check. */
    const uint64_t u64Total = sizeof(SAI_MSG_HEAD_S) + static_cast<uint64_t>(pstMsg->u32IELen) +
                              sizeof(SAI_IE_S) + stHead.u32IELen;
    // u32MaxLen is the size of the whole buffer, head included, and may be reached exactly: with
    // 100 and 40 bytes of fields already in, 36 + 40 + 8 leaves room for a value of 16 bytes.
    if (u64Total > u32MaxLen) {
        /* the sum as logged: a hostile length beyond 32 bits shows as the largest */
        const uint32_t u32Total = u64Total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(u64Total);
        SA_LOG(BP_LOG_ERROR, SAI_ERR_LENGTH,
               "The length of message is err: SaiMsgLen + SaiIELen = [%u], MaxSaiLen = [%u].", u32Total, u32MaxLen);
        return SAI_ERR_LENGTH;
    }
    memcpy(MsgBytes(pstMsg) + sizeof(SAI_MSG_HEAD_S) + pstMsg->u32IELen, pstIE, sizeof(SAI_IE_S) + stHead.u32IELen);
    pstMsg->u32IELen += static_cast<uint32_t>(sizeof(SAI_IE_S) + stHead.u32IELen);
    return 0;
}

// Builds the field from a bare value, so the caller needs no field head in front of it. pValue may
// not be null even when u32Len is 0.
uint32_t SAI_AddIE(uint32_t u32Type, const void *pValue, uint32_t u32Len, uint32_t u32MaxLen,
                   SAI_MSG_HEAD_S *pstMsg)
{
    if (pValue == nullptr || pstMsg == nullptr) {
        SA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Param is invalid.");
        return BP_E_PARAM;
    }
    const uint64_t u64Total = sizeof(SAI_MSG_HEAD_S) + static_cast<uint64_t>(pstMsg->u32IELen) +
                              sizeof(SAI_IE_S) + u32Len;
    if (u64Total > u32MaxLen) {
        /* the sum as logged: a hostile length beyond 32 bits shows as the largest */
        const uint32_t u32Total = u64Total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(u64Total);
        SA_LOG(BP_LOG_ERROR, SAI_ERR_LENGTH,
               "The length of message is err: SaiMsgLen + SaiIELen = [%u], MaxSaiLen = [%u].", u32Total, u32MaxLen);
        return SAI_ERR_LENGTH;
    }
    uint8_t *pu8Dst = MsgBytes(pstMsg) + sizeof(SAI_MSG_HEAD_S) + pstMsg->u32IELen;
    const SAI_IE_S stHead = {u32Type, u32Len};
    // Copied rather than assigned, as the end of the fields can be an unaligned address.
    memcpy(pu8Dst, &stHead, sizeof(stHead));
    memcpy(pu8Dst + sizeof(stHead), pValue, u32Len);
    pstMsg->u32IELen += static_cast<uint32_t>(sizeof(SAI_IE_S) + u32Len);
    return 0;
}

// Finds the first field of the type. The result points into the message, so an owner in its
// callback must copy what it wants to keep.
uint32_t SAI_GetMsgIE(const SAI_MSG_HEAD_S *pstMsg, uint32_t u32Type, const SAI_IE_S **ppstIE)
{
    if (pstMsg == nullptr || ppstIE == nullptr) {
        SA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Param is invalid.");
        return BP_E_PARAM;
    }
    return Walk(pstMsg, u32Type, nullptr, ppstIE);
}

// Steps through repeated fields: start with SAI_GetMsgIE, then hand in the last result until
// SAI_ERR_IE_NOT_FOUND comes back. pstPos must point into this same message, as the walk starts
// over and compares addresses.
uint32_t SAI_GetNextMsgIE(const SAI_MSG_HEAD_S *pstMsg, uint32_t u32Type, const SAI_IE_S *pstPos,
                          const SAI_IE_S **ppstIE)
{
    if (pstMsg == nullptr || pstPos == nullptr || ppstIE == nullptr) {
        SA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Param is invalid.");
        return BP_E_PARAM;
    }
    return Walk(pstMsg, u32Type, reinterpret_cast<const uint8_t *>(pstPos), ppstIE);
}

// Copies a value into a record of another size if need be: 4 bytes read into a 12-byte record
// leave 8 zeros behind them, and 160 read into 148 lose the last 12. If the field is missing, pRec
// isn't changed.
uint32_t SAI_ReadIE(const SAI_MSG_HEAD_S *pstMsg, uint32_t u32Type, void *pRec, uint32_t u32RecLen)
{
    if (pRec == nullptr)
        return BP_E_PARAM;
    const SAI_IE_S *pstIE = nullptr;
    uint32_t u32Ret = SAI_GetMsgIE(pstMsg, u32Type, &pstIE);
    if (u32Ret != 0)
        return u32Ret;
    SAI_IE_S stHead;
    memcpy(&stHead, pstIE, sizeof(stHead));
    memset(pRec, 0, u32RecLen);
    memcpy(pRec, SAI_IeValue(pstIE), stHead.u32IELen < u32RecLen ? stHead.u32IELen : u32RecLen);
    return 0;
}

// With u32Cap 8, "abcdefghij" is stored as 7 characters and a terminator and gives 7, or with
// bUnterminated as 8 characters without one and gives 8. A null source gives 0 and writes nothing,
// so pszDst keeps its old content.
uint16_t SAI_SetText(char *pszDst, uint32_t u32Cap, const char *pszSrc, bool bUnterminated)
{
    if (pszSrc == nullptr || u32Cap == 0)
        return 0;
    const size_t szLimit = bUnterminated ? u32Cap : u32Cap - 1;
    size_t szLen = strnlen(pszSrc, szLimit);
    memcpy(pszDst, pszSrc, szLen);
    // False only when the unterminated form filled the whole field. Bytes behind the terminator
    // are left as they were.
    if (szLen < u32Cap)
        pszDst[szLen] = '\0';
    return static_cast<uint16_t>(szLen);
}
