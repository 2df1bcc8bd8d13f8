/*
 * SIP-level message builders (ptm_build.h).
 */
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_sys.h"
#include "platform/sys/sys_clock.h"
#include "src/sip/ptm_build.h"

// Builds SIP-level messages from the header of an existing one. Most builders follow one path:
// NewCopy allocates a message of a fixed size, AddStatus or AddLater append the fields, and Finish
// either hands the message to the caller or frees it. Input that can be missing is read before the
// allocation, so that failure has nothing to release. PTM_FromGB2SG and PTM_KeepaliveXMLEncSG2GB
// differ: they fill memory the caller supplies.
#define PTM_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_SG, __VA_ARGS__)

namespace {

// Size of the message header, the base of the size sums below.
constexpr uint32_t kHead = sizeof(SAI_MSG_HEAD_S);
// Size of a field's own header; it is counted once for each field a message will hold.
constexpr uint32_t kIe = sizeof(SAI_IE_S);

/* A zeroed message of u32Size bytes with the header of pstHead and no
 * fields; nullptr (logged with pszNoMem) when memory is short. */
SAI_MSG_HEAD_S *NewCopy(const SAI_MSG_HEAD_S *pstHead, uint32_t u32Size, const char *pszNoMem)
{
    // u32Size must cover the header at least, since kHead bytes are copied in below.
    auto *pst = static_cast<SAI_MSG_HEAD_S *>(BP_MEM_CallocEx(PTM_MEM_OWNER, 1, u32Size, __FILE__, __LINE__));
    if (pst == nullptr) {
        PTM_LOG(BP_LOG_ERROR, BP_E_NOMEM, "%s", pszNoMem);
        return nullptr;
    }
    memcpy(pst, pstHead, kHead);
    // The copied header still carries the field length of the source, but no fields came with it.
    // Without this reset the new message would claim fields it does not hold.
    pst->u32IELen = 0;
    return pst;
}

// Appends the status line, the first field of each response built here. It returns the code of
// SAI_AddIE unchanged, while AddLater replaces it with SAI_ERR_ADD_IE.
uint32_t AddStatus(uint32_t u32Status, uint32_t u32Size, SAI_MSG_HEAD_S *pst)
{
    const SAI_IE_STATUS_LINE_S st = {.u16Status = static_cast<uint16_t>(u32Status), .au8Res = {}};
    uint32_t u32Ret = SAI_AddIE(SAI_IE_TYPE_STATUS_LINE, &st, sizeof(st), u32Size, pst);
    if (u32Ret != BP_OK)
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add IE(%u) to SAI message", 1u);
    return u32Ret;
}

// Appends one field; u32Size is the full size the message was allocated with, not the space left.
uint32_t AddLater(uint32_t u32Type, const void *pv, uint32_t u32Len, uint32_t u32Size, SAI_MSG_HEAD_S *pst)
{
    if (SAI_AddIE(u32Type, pv, u32Len, u32Size, pst) != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, SAI_ERR_ADD_IE, "Fail to Add IE to SAI message!");
        return SAI_ERR_ADD_IE;
    }
    return BP_OK;
}

/* Hands the message over on success, frees it otherwise. */
uint32_t Finish(uint32_t u32Ret, SAI_MSG_HEAD_S *pst, SAI_MSG_HEAD_S **ppstOut)
{
    // Once NewCopy has succeeded, an error path must come through here or the message leaks.
    // *ppstOut is written on success only.
    if (u32Ret != BP_OK) {
        BP_MEM_FreeEx(&pst, __FILE__, __LINE__);
        return u32Ret;
    }
    *ppstOut = pst;
    return BP_OK;
}

} // namespace

// Answers with a bare status code; u32Status is cut to 16 bits when stored.
uint32_t PTM_RspNoneBodySG2GB(const SAI_MSG_HEAD_S *pstHead, uint32_t u32Status, SAI_MSG_HEAD_S **ppstOut)
{
    if (pstHead == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    constexpr uint32_t kSize = kHead + kIe + sizeof(SAI_IE_STATUS_LINE_S);
    // The asserted sizes pin the layout of the structures: a change to one of them stops the build
    // here rather than altering the message unnoticed.
    static_assert(kSize == 48);
    SAI_MSG_HEAD_S *pst = NewCopy(pstHead, kSize, "No Memory for encode no body rsp msg sg to gb.");
    if (pst == nullptr)
        return BP_E_NOMEM;
    return Finish(AddStatus(u32Status, kSize, pst), pst, ppstOut);
}

// Answers 200 with an Expires field. The second field, header and value together, adds 12 bytes to
// the 48 of a bare response.
uint32_t PTM_RspKeepaliveOKSG2GB(const SAI_MSG_HEAD_S *pstHead, uint32_t u32Expires, SAI_MSG_HEAD_S **ppstOut)
{
    if (pstHead == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    constexpr uint32_t kSize = kHead + 2 * kIe + sizeof(SAI_IE_STATUS_LINE_S) + sizeof(SAI_IE_U32_S);
    static_assert(kSize == 60);
    SAI_MSG_HEAD_S *pst = NewCopy(pstHead, kSize, "No Memory for encode keepalive ok rsp msg sg to gb.");
    if (pst == nullptr)
        return BP_E_NOMEM;
    uint32_t u32Ret = AddStatus(200, kSize, pst);
    const SAI_IE_U32_S stExp = {.u32Value = u32Expires};
    // Skipped when the status line failed, so the first error is the one Finish returns.
    if (u32Ret == BP_OK)
        u32Ret = AddLater(SAI_IE_TYPE_EXPIRES, &stExp, sizeof(stExp), kSize, pst);
    return Finish(u32Ret, pst, ppstOut);
}

// Answers 200 with the local date and an Expires field, added in that order.
uint32_t PTM_RspRegisterOKSG2GB(const SAI_MSG_HEAD_S *pstHead, uint32_t u32Expires, SAI_MSG_HEAD_S **ppstOut)
{
    if (pstHead == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    constexpr uint32_t kSize =
        kHead + 3 * kIe + sizeof(SAI_IE_STATUS_LINE_S) + sizeof(SAI_IE_DATE_S) + sizeof(SAI_IE_U32_S);
    static_assert(kSize == 132);
    SAI_MSG_HEAD_S *pst = NewCopy(pstHead, kSize, "No Memory for encode register ok rsp msg sg to gb.");
    if (pst == nullptr)
        return BP_E_NOMEM;
    // The clock is read once and both parts of the date come from it, so seconds and milliseconds
    // cannot disagree. 1700000000123456 microseconds gives 1700000000 seconds and 123
    // milliseconds.
    const int64_t s64Us = SYS_ClockRealTimeUs();
    const auto tSec = static_cast<time_t>(s64Us / 1000000);
    // struct tm counts years from 1900 and months from 0, hence the additions in the format
    // arguments: 124 and 0 print as 2024-01.
    struct tm stTm = {};
    (void)localtime_r(&tSec, &stTm);
    SAI_IE_DATE_S stDate{};
    (void)BP_snprintf(stDate.szText, sizeof(stDate.szText), "%.04u-%.02u-%.02uT%.02u:%.02u:%.02u.%03u",
                      static_cast<unsigned>(stTm.tm_year + 1900), static_cast<unsigned>(stTm.tm_mon + 1),
                      static_cast<unsigned>(stTm.tm_mday), static_cast<unsigned>(stTm.tm_hour),
                      static_cast<unsigned>(stTm.tm_min), static_cast<unsigned>(stTm.tm_sec),
                      static_cast<unsigned>((s64Us / 1000) % 1000));
    uint32_t u32Ret = AddStatus(200, kSize, pst);
    if (u32Ret == BP_OK)
        u32Ret = AddLater(SAI_IE_TYPE_DATE, &stDate, sizeof(stDate), kSize, pst);
    const SAI_IE_U32_S stExp = {.u32Value = u32Expires};
    if (u32Ret == BP_OK)
        u32Ret = AddLater(SAI_IE_TYPE_EXPIRES, &stExp, sizeof(stExp), kSize, pst);
    return Finish(u32Ret, pst, ppstOut);
}

// Answers 401 and repeats the WWW-Authenticate field found in pstMsg.
uint32_t PTM_RspAuthSG2GB(const SAI_MSG_HEAD_S *pstMsg, SAI_MSG_HEAD_S **ppstOut)
{
    if (pstMsg == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    const SAI_IE_S *pstIe = nullptr;
    // Without the challenge there is no answer to build, so this returns before any memory is
    // taken.
    uint32_t u32Ret = SAI_GetMsgIE(pstMsg, SAI_IE_TYPE_WWW_AUTHENTICATE, &pstIe);
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Fail to Add IE(%u) to SAI message", 16u);
        return u32Ret;
    }
    constexpr uint32_t kSize = kHead + 2 * kIe + sizeof(SAI_IE_STATUS_LINE_S) + sizeof(SAI_IE_WWW_AUTHENTICATE_S);
    static_assert(kSize == 540);
    SAI_MSG_HEAD_S *pst = NewCopy(pstMsg, kSize, "No Memory for encode register ok rsp msg sg to gb.");
    if (pst == nullptr)
        return BP_E_NOMEM;
    u32Ret = AddStatus(401, kSize, pst);
    // The value goes over with the length its own field header states, while the message was sized
    // for one full SAI_IE_WWW_AUTHENTICATE_S.
    if (u32Ret == BP_OK)
        u32Ret = AddLater(SAI_IE_TYPE_WWW_AUTHENTICATE, SAI_IeValue(pstIe), pstIe->u32IELen, kSize, pst);
    return Finish(u32Ret, pst, ppstOut);
}

// Makes a request of the given type from an existing header.
uint32_t PTM_ReqSG2GB(const SAI_MSG_HEAD_S *pstHead, uint32_t u32MsgType, SAI_MSG_HEAD_S **ppstOut)
{
    if (pstHead == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    // The size is the header alone, so the result has no room for fields. Nothing after this can
    // fail, which is why Finish is not needed.
    SAI_MSG_HEAD_S *pst = NewCopy(pstHead, kHead, "No Memory for encode req msg sg to gb.");
    if (pst == nullptr)
        return BP_E_NOMEM;
    pst->u32MsgType = u32MsgType;
    *ppstOut = pst;
    return BP_OK;
}

// Adds the field to the caller's message in place; nothing is allocated and pstMsg stays with the
// caller.
uint32_t PTM_FromGB2SG(const SAI_IE_S *pstFrom, SAI_MSG_HEAD_S *pstMsg)
{
    if (pstFrom == nullptr || pstMsg == nullptr)
        return BP_E_PARAM;
    if (SAI_AddMsgIE(pstFrom, 16384, pstMsg) != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, SAI_ERR_ADD_IE, "Add From IE failed.");
        return SAI_ERR_ADD_IE;
    }
    return BP_OK;
}

// Builds a MediaStatus notification for the device code found in pstMsg. The body structure is
// filled in a separate heap block and then added to the message.
uint32_t PTM_CallMsgSG2GB(const SAI_MSG_HEAD_S *pstMsg, SAI_MSG_HEAD_S **ppstOut)
{
    if (pstMsg == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    char szCode[PTM_CODE_LEN] = {};
    uint32_t u32Ret = SAI_ReadIE(pstMsg, IE_TYPE_DEV_CODE, &szCode);
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Get SAI Msg IE failed, err[%u].", u32Ret);
        return u32Ret;
    }
    // The code comes from a message field and may fill the array, so it is terminated before %s
    // reads it.
    szCode[sizeof(szCode) - 1] = '\0';
    constexpr uint32_t kSize = kHead + kIe + sizeof(SAI_IE_BODY_S);
    static_assert(kSize == 8312);
    SAI_MSG_HEAD_S *pst = NewCopy(pstMsg, kSize, "No Memory for encode call info msg sg to gb.");
    if (pst == nullptr)
        return BP_E_NOMEM;
    auto *pstBody = static_cast<SAI_IE_BODY_S *>(BP_MEM_CallocEx(PTM_MEM_OWNER, 1, sizeof(SAI_IE_BODY_S), __FILE__,
                                                                 __LINE__));
    if (pstBody == nullptr) {
        PTM_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No memory for encoding sdp");
        // The message already exists at this point; Finish frees it and returns the error.
        return Finish(BP_E_NOMEM, pst, ppstOut);
    }
    pstBody->u8HasBodyType = 1;
    pstBody->u16TypeLen = SAI_SetText(pstBody->szType, sizeof(pstBody->szType), "application");
    pstBody->u16SubTypeLen = SAI_SetText(pstBody->szSubType, sizeof(pstBody->szSubType), "MANSCDP+xml");
    const int s32Len = snprintf(pstBody->szBody, sizeof(pstBody->szBody),
                                "<?xml version=\"1.0\"?>\r\n<Notify>\r\n<CmdType>MediaStatus</CmdType>\r\n"
                                "<SN>%u</SN>\r\n<DeviceID>%s</DeviceID>\r\n<NotifyType>121</NotifyType>\r\n"
                                "</Notify>\r\n",
                                8u, szCode);
    // snprintf returns the length the whole text needs, so a result equal to the buffer size
    // already means a cut. Such a text is refused here, while the keepalive builder keeps what
    // fits.
    if (s32Len < 0 || static_cast<size_t>(s32Len) >= sizeof(pstBody->szBody)) {
        PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call BP_snprintf, possible string too long.");
        u32Ret = BP_E_GENERAL;
    } else {
        pstBody->u32BodyLen = static_cast<uint32_t>(s32Len);
        u32Ret = AddLater(SAI_IE_TYPE_BODY, pstBody, sizeof(SAI_IE_BODY_S), kSize, pst);
    }
    // The work block is released on success and on failure, before the message is handed over or
    // freed.
    BP_MEM_FreeEx(&pstBody, __FILE__, __LINE__);
    return Finish(u32Ret, pst, ppstOut);
}

// Fills the caller's field with a keepalive body; on a null argument it returns without touching
// anything.
void PTM_KeepaliveXMLEncSG2GB(uint32_t u32SN, const char *pszCode, uint32_t u32Cap, PTM_BODY_FIELD_S *pstField)
{
    if (pszCode == nullptr || pstField == nullptr)
        return;
    // Zeroing first means that a capacity of 0 leaves an empty body of length 0 with the field
    // header and content type already set.
    memset(pstField, 0, sizeof(*pstField));
    pstField->stHead.u32IEType = SAI_IE_TYPE_BODY;
    pstField->stHead.u32IELen = sizeof(SAI_IE_BODY_S);
    SAI_IE_BODY_S &st = pstField->stBody;
    st.u8HasBodyType = 1;
    st.u16TypeLen = SAI_SetText(st.szType, sizeof(st.szType), "application");
    st.u16SubTypeLen = SAI_SetText(st.szSubType, sizeof(st.szSubType), "MANSCDP+xml");
    // The text is bounded by the smaller of the caller's limit and the body array.
    const uint32_t u32Room = u32Cap < sizeof(st.szBody) ? u32Cap : static_cast<uint32_t>(sizeof(st.szBody));
    if (u32Room == 0)
        return;
    // With a room of 100 and a text that needs 150, 99 bytes and the terminator are stored and the
    // body length becomes 99.
    const int s32Len = snprintf(st.szBody, u32Room,
                                "<?xml version=\"1.0\"?>\n<Notify>\n<CmdType>Keepalive</CmdType>\n<SN>%u</SN>\n"
                                "<DeviceID>%s</DeviceID>\n<Status>OK</Status>\n</Notify>",
                                u32SN, pszCode);
    /* a cut text keeps what fits */
    st.u32BodyLen = s32Len < 0 ? 0 : static_cast<uint32_t>(s32Len) >= u32Room ? u32Room - 1 : static_cast<uint32_t>(s32Len);
}

#undef PTM_LOG
