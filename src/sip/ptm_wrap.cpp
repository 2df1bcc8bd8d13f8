/*
 * MANSCDP message wrappers (ptm_wrap.h).
 */
#include <arpa/inet.h>
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_sys.h"
#include "src/sip/ptm.h"
#include "src/sip/ptm_build.h"
#include "src/sip/ptm_parse.h"
#include "src/sip/ptm_wrap.h"

// Converts finished UTF-8 XML bodies to GBK and packs them into newly allocated SAI messages. Each
// of the three encoders checks its arguments, collects its fields from the request, the address
// pair or the settings, and only then allocates a message sized for exactly those fields. It
// writes the header first, adds the fields and puts the body last; the body passes through
// AddBody, PTM_MakeBodyField and the iconv loop. Done then hands the message to the caller or
// frees it. The two name lookups stand apart and read constant tables only.
#define PTM_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_SG, __VA_ARGS__)

namespace {

/* Bytes of the UTF-8 character starting at pc (at most ulLeft); 0 when
 * the bytes are not one. */
size_t Utf8Len(const unsigned char *pc, size_t ulLeft)
{
    // The high bits of the first byte give the length: 0xE4 >> 4 is 14, so three bytes. A
    // continuation byte (0x80 to 0xBF) matches no case and gives 0. pc[0] is read unconditionally,
    // so ulLeft must be at least 1; the conversion loop ensures that with ulSrc > 0.
    size_t ulLen = pc[0] < 0x80 ? 1 : (pc[0] >> 5) == 6 ? 2 : (pc[0] >> 4) == 14 ? 3 : (pc[0] >> 3) == 30 ? 4 : 0;
    // Must come before the loop, which would otherwise read past the end of a character cut off by
    // the end of the text.
    if (ulLen == 0 || ulLen > ulLeft)
        return 0;
    for (size_t i = 1; i < ulLen; i++) {
        // Each following byte must look like 10xxxxxx.
        if ((pc[i] & 0xC0) != 0x80)
            return 0;
    }
    return ulLen;
}

// Lets a unique_ptr own the iconv descriptor, so that each return after the opening closes it.
struct IconvClose {
    void operator()(void *p) const { iconv_close(static_cast<iconv_t>(p)); }
};

// Allocates the message of an encoder. The encoder owns it until Done; on failure *ppst is null
// and there is nothing to free.
uint32_t NewMsg(uint32_t u32Size, SAI_MSG_HEAD_S **ppst)
{
    *ppst = static_cast<SAI_MSG_HEAD_S *>(BP_MEM_CallocEx(PTM_MEM_OWNER, 1, u32Size, __FILE__, __LINE__));
    if (*ppst == nullptr) {
        PTM_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No memory!");
        return BP_E_NOMEM;
    }
    return BP_OK;
}

/* The body field of a converted body (0 or 112). */
uint32_t AddBody(const char *pcBody, uint32_t u32Len, uint32_t u32Max, SAI_MSG_HEAD_S *pst)
{
    auto upBody = std::make_unique<SAI_IE_BODY_S>();
    uint32_t u32Ret = PTM_MakeBodyField(pcBody, u32Len, upBody.get());
    // Whatever went wrong in the conversion, the caller gets BP_E_GENERAL; the precise code
    // appears only in the log.
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to decode_req. err is %u.", u32Ret);
        return BP_E_GENERAL;
    }
    if (SAI_AddIE(SAI_IE_TYPE_BODY, upBody.get(), sizeof(SAI_IE_BODY_S), u32Max, pst) != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to Add body IE to SAI message, err(%u)", SAI_ERR_ADD_IE);
        return BP_E_GENERAL;
    }
    return BP_OK;
}

/* A From/To record of the pair (its value, after the 8-byte head). */
SAI_IE_FROM_S Record(const uint8_t au8[176])
{
    SAI_IE_FROM_S st{};
    // Copied rather than cast, since a byte array need not be aligned for the record. The array
    // must hold the head and a whole SAI_IE_FROM_S.
    memcpy(&st, au8 + sizeof(SAI_IE_S), sizeof(st));
    // The texts are later read as C strings, so the last byte is forced to zero even when the
    // record fills its array.
    st.szUser[sizeof(st.szUser) - 1] = '\0';
    st.szHost[sizeof(st.szHost) - 1] = '\0';
    return st;
}

// Makes a contact list of one entry out of a From record. It takes the port as it stands, so any
// change to the record's port has to be made before this call.
SAI_IE_CONTACT_S ContactOf(const SAI_IE_FROM_S &stFrom)
{
    SAI_IE_CONTACT_S st{};
    st.u16Num = 1;
    SAI_CONTACT_ITEM_S &stItem = st.astItem[0];
    stItem.u8UserPresent = 1;
    stItem.u16UserLen = SAI_SetText(stItem.szUser, sizeof(stItem.szUser), stFrom.szUser);
    stItem.u32Ip = stFrom.u32Ip;
    stItem.u8PortPresent = 1;
    stItem.u16Port = stFrom.u16Port;
    stItem.u16HostType = stFrom.u16HostType;
    return st;
}

uint32_t AddIeOrFail(uint32_t u32Type, const void *pv, uint32_t u32Len, uint32_t u32Max, SAI_MSG_HEAD_S *pst,
                     const char *pszFail)
{
    // pszFail is used as a printf format and gets one uint32_t, so it may hold at most one %u.
    // Texts without a conversion are fine too, as printf ignores surplus arguments.
    uint32_t u32Ret = SAI_AddIE(u32Type, pv, u32Len, u32Max, pst);
    if (u32Ret != BP_OK) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, pszFail, u32Ret); /* the field's own line; its format may take the error */
#pragma GCC diagnostic pop
        return BP_E_GENERAL;
    }
    return BP_OK;
}

// What one field takes up in a message: its head plus its record. The encoders add these up for
// their size limit. A body counts with its whole record, however short the text is, because
// AddBody adds sizeof(SAI_IE_BODY_S).
constexpr uint32_t kField = sizeof(SAI_IE_S);
constexpr uint32_t kBodyField = kField + sizeof(SAI_IE_BODY_S);

// Ends the ownership of the encoder: on success the message goes to the caller, on failure it is
// freed and *ppstOut stays untouched.
uint32_t Done(uint32_t u32Ret, SAI_MSG_HEAD_S *pst, SAI_MSG_HEAD_S **ppstOut)
{
    if (u32Ret != BP_OK) {
        BP_MEM_FreeEx(&pst, __FILE__, __LINE__);
        return u32Ret;
    }
    *ppstOut = pst;
    return BP_OK;
}

} // namespace

uint32_t PTM_XML_UTF8_2_GB2312(const char *pcIn, uint32_t u32InLen, char *pcOut, uint32_t *pu32Len)
{
    // A capacity of 0 is refused because the subtraction for the terminator below would wrap
    // around to a huge size.
    if (pcIn == nullptr || pcOut == nullptr || pu32Len == nullptr || *pu32Len == 0)
        return BP_E_PARAM;
    // The text ends at its first zero byte or at u32InLen, whichever comes first, so a length that
    // counts the terminator does no harm.
    const size_t ulIn = strnlen(pcIn, u32InLen);
    if (ulIn == 0) {
        PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Code UTF8 to GB2312 failed.");
        return BP_E_GENERAL;
    }
    // The target is GBK, a superset of GB2312, so characters outside GB2312 can be kept as well.
    iconv_t cd = iconv_open("GBK", "UTF-8");
    // iconv_open reports failure as -1, not null. The test has to precede the unique_ptr, which
    // would otherwise pass -1 to iconv_close.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Code UTF8 to GB2312 failed.");
        return BP_E_GENERAL;
    }
    std::unique_ptr<void, IconvClose> upCd(cd);
    char *pcSrc = const_cast<char *>(pcIn);
    size_t ulSrc = ulIn;
    char *pcDst = pcOut;
    size_t ulDst = *pu32Len - 1; /* room for the terminator */
    while (ulSrc > 0) {
        // iconv moves both pointers and both counters past what it has converted, even when it
        // stops with an error, so the next round goes on from there. Any result but -1 means that
        // the input is used up.
        if (iconv(cd, &pcSrc, &ulSrc, &pcDst, &ulDst) != static_cast<size_t>(-1))
            break;
        // EILSEQ may mean broken input or a valid character that GBK lacks; Utf8Len tells them
        // apart. The bytes F0 9F 98 80 form a valid character of length 4, so one "?" replaces all
        // four. Other errors, such as a full output or a cut character, give 0 and end the
        // conversion.
        const size_t ulChar = errno == EILSEQ ? Utf8Len(reinterpret_cast<unsigned char *>(pcSrc), ulSrc) : 0;
        if (ulChar == 0 || ulDst == 0) {
            /* not UTF-8, a cut character or no room: nothing is sent */
            PTM_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Code UTF8 to GB2312 failed.");
            return BP_E_GENERAL;
        }
        *pcDst++ = '?'; /* a character GBK lacks */
        // Pointers and counters have to move together, or the next iconv call would start at the
        // wrong byte or overrun the output. If the replaced character was the last one, ulSrc
        // reaches 0 and the loop ends.
        ulDst--;
        pcSrc += ulChar;
        ulSrc -= ulChar;
    }
    *pcDst = '\0';
    *pu32Len = static_cast<uint32_t>(pcDst - pcOut);
    // The reported length leaves out the terminator. On the failure paths *pu32Len keeps its old
    // value, though pcOut may already hold part of the text.
    return BP_OK;
}

uint32_t PTM_MakeBodyField(const char *pcBody, uint32_t u32Len, SAI_IE_BODY_S *pstOut)
{
    if (pcBody == nullptr || pstOut == nullptr)
        return BP_E_PARAM;
    // The nothrow form turns a failed allocation into a return code instead of an exception.
    std::unique_ptr<char[]> upGb(new (std::nothrow) char[PTM_GB_BODY_MAX]());
    if (upGb == nullptr) {
        PTM_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to alloc memory of size %u.", PTM_GB_BODY_MAX);
        return BP_E_NOMEM;
    }
    // Capacity going in, converted length coming out: at most 4095, as one byte is kept for the
    // terminator.
    uint32_t u32GbLen = PTM_GB_BODY_MAX;
    uint32_t u32Ret = PTM_XML_UTF8_2_GB2312(pcBody, u32Len, upGb.get(), &u32GbLen);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Cleared only after the conversion has succeeded, so a failure leaves the caller's record as
    // it was.
    memset(pstOut, 0, sizeof(*pstOut));
    pstOut->u8HasBodyType = 1;
    (void)SAI_SetText(pstOut->szType, sizeof(pstOut->szType), "application");
    (void)SAI_SetText(pstOut->szSubType, sizeof(pstOut->szSubType), "MANSCDP+xml");
    // "application" and "MANSCDP+xml" both have 11 characters, hence 11 + 1 = 12. The numbers are
    // fixed and must change along with the texts.
    pstOut->u16TypeLen = 12; /* the text and its terminator */
    pstOut->u16SubTypeLen = 12;
    pstOut->u32BodyLen = u32GbLen;
    // szBody must have room for the longest conversion, 4095 bytes. The terminator is not copied.
    memcpy(pstOut->szBody, upGb.get(), u32GbLen);
    return BP_OK;
}

uint32_t PTM_GetStringCmdType(uint32_t u32Type, char szOut[64])
{
    // The type is unsigned, so this one upper bound keeps the table index in range.
    if (szOut == nullptr || u32Type > PTM_CMD_DEVICE_CONFIG)
        return BP_E_PARAM;
    // Indexed by the command type, so the order is fixed: a new type needs its name at the
    // position of its number, and the bound above has to follow.
    static const char *const s_apsz[] = {
        "Catalog",   "PTZCmd",      "RecordInfo",  "RecordCmd", "GuardCmd", "DeviceInfo", "DeviceStatus",
        "TeleBoot",  "DragZoomIn",  "DragZoomOut", "PresetQuery", "Keepalive", "Alarm",   "Response",
        "Notify",    "AlarmCmd",    "IFameCmd",    "ConfigDownload", "DeviceConfig"};
    const char *psz = u32Type == PTM_CMD_RECORD_CMD || u32Type == PTM_CMD_GUARD_CMD ? "DeviceControl" : s_apsz[u32Type];
    (void)BP_snprintf(szOut, 64, "%s", psz);
    return BP_OK;
}

uint32_t PTM_GetStringCmdMod(uint32_t u32GbCode, const char **ppszName)
{
    if (ppszName == nullptr)
        return BP_E_PARAM;
    // The codes that travel as PTZCmd. The list has gaps, so a range test would not do: 0x02 and
    // 0x04 are in it, 0x03 is not and ends in BP_E_FAILED.
    static const uint8_t s_au8Ptz[] = {0x00, 0x01, 0x02, 0x04, 0x05, 0x06, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12,
                                       0x14, 0x15, 0x16, 0x18, 0x19, 0x1A, 0x20, 0x21, 0x22, 0x24, 0x25, 0x26,
                                       0x28, 0x29, 0x2A, 0x41, 0x42, 0x44, 0x48, 0x81, 0x82, 0x83, 0x8C, 0x8D};
    for (uint8_t u8 : s_au8Ptz) {
        if (u8 == u32GbCode) {
            *ppszName = "PTZCmd";
            // The name is a string literal: it stays valid for good and must not be freed.
            return BP_OK;
        }
    }
    if (u32GbCode == 0xE0 || u32GbCode == 0xE1) {
        *ppszName = u32GbCode == 0xE0 ? "DragZoomIn" : "DragZoomOut";
        return BP_OK;
    }
    // Reached with *ppszName unchanged, so the caller may use the name only after BP_OK.
    PTM_LOG(BP_LOG_ERROR, BP_E_FAILED, "Can not get Xml Cmdtype(%u) Err.", u32GbCode);
    return BP_E_FAILED;
}

uint32_t PTM_SAI_EncodeMessageMsg(const char *pcBody, uint32_t u32Len, const SAI_MSG_HEAD_S *pstReq,
                                  const PTM_SIP_ADDR_S *pstPair, uint16_t u16LocalPort, SAI_MSG_HEAD_S **ppstOut)
{
    if (pcBody == nullptr || pstReq == nullptr || pstPair == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    CFG_GB_DOMAIN_S stGb{};
    // Read before anything is allocated, so that a failure can return at once. The settings supply
    // the address and port of the request line.
    uint32_t u32Ret = PTM_CONF_GetGBBasicInfo(&stGb);
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Failed to load config of domain info.");
        return u32Ret;
    }
    // The pair is used crosswise here, unlike in PTM_SAI_EncodeNotifyMsg, which takes au8From as
    // From.
    SAI_IE_FROM_S stFrom = Record(pstPair->au8To);
    const SAI_IE_FROM_S stTo = Record(pstPair->au8From);
    // Has to stay ahead of ContactOf, so that From and Contact carry the same port. With another
    // host type the record keeps its own port.
    if (stFrom.u16HostType == SAI_HOST_IPV4) {
        stFrom.u16Port = u16LocalPort;
        stFrom.u8PortPresent = 1;
    }
    const SAI_IE_CONTACT_S stContact = ContactOf(stFrom);
    SAI_IE_REQ_LINE_S stLine{};
    stLine.u8Method = SA_APP_METHOD_MESSAGE;
    stLine.u8UserPresent = 1;
    stLine.u16UserLen = SAI_SetText(stLine.szUser, sizeof(stLine.szUser), stTo.szUser);
    uint32_t u32Net = 0;
    memcpy(&u32Net, stGb.stServerAddr.au8Addr, sizeof(u32Net));
    stLine.u32Ip = ntohl(u32Net);
    stLine.u8PortPresent = 1;
    stLine.u16Port = stGb.u16ServerPort;
    stLine.u16HostType = SAI_HOST_IPV4;
    stLine.u16HostLen = SAI_SetText(stLine.szHost, sizeof(stLine.szHost), stTo.szHost);
    // Serves both as the size of the allocation and as the limit for SAI_AddIE. It covers the
    // header and five fields: From, To, Contact, request line and body. Another field needs its
    // share added here.
    const uint32_t u32Max = sizeof(SAI_MSG_HEAD_S) + 2 * (kField + sizeof(SAI_IE_FROM_S)) + kField +
                            sizeof(SAI_IE_CONTACT_S) + kField + sizeof(SAI_IE_REQ_LINE_S) + kBodyField;
    SAI_MSG_HEAD_S *pst = nullptr;
    if ((u32Ret = NewMsg(u32Max, &pst)) != BP_OK)
        return u32Ret;
    // The dialog and transaction ids stay 0, as this message belongs to no dialog.
    SAI_CreatMsgHeader(pstReq->usHandle, pstReq->u32CtlId, 0, 0, 0, 0, 0, SAI_MSG_MESSAGE, pst);
    // From here on each step runs only if the one before succeeded, so u32Ret keeps the first
    // error and Done frees the unfinished message.
    u32Ret = AddIeOrFail(SAI_IE_TYPE_FROM, &stFrom, sizeof(stFrom), u32Max, pst, "Fail to Add From IE to SAI message, err(%u)");
    if (u32Ret == BP_OK)
        u32Ret = AddIeOrFail(SAI_IE_TYPE_TO, &stTo, sizeof(stTo), u32Max, pst, "Fail to Add To IE to SAI message, err(%u)");
    if (u32Ret == BP_OK)
        u32Ret = AddIeOrFail(SAI_IE_TYPE_CONTACT, &stContact, sizeof(stContact), u32Max, pst,
                             "Fail to Add Contact IE to SAI message, err(%u)");
    if (u32Ret == BP_OK)
        u32Ret = AddIeOrFail(SAI_IE_TYPE_REQUEST_LINE, &stLine, sizeof(stLine), u32Max, pst,
                             "Fail to Add REQUEST_LINE IE to SAI message, err(%u)");
    if (u32Ret == BP_OK)
        u32Ret = AddBody(pcBody, u32Len, u32Max, pst);
    return Done(u32Ret, pst, ppstOut);
}

uint32_t PTM_SAI_EncodeNotifyMsg(const char *pcBody, uint32_t u32Len, const SAI_MSG_HEAD_S *pstReq,
                                 const PTM_SIP_ADDR_S *pstPair, SAI_MSG_HEAD_S **ppstOut)
{
    if (pcBody == nullptr || pstReq == nullptr || pstPair == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    SAI_IE_EVENT_S stEvent{};
    // Read before the allocation, so a request without an Event field returns with nothing to
    // clean up.
    uint32_t u32Ret = SAI_ReadIE(pstReq, SAI_IE_TYPE_EVENT, &stEvent);
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Get SAI Msg IE failed, err[%u].", u32Ret);
        return u32Ret;
    }
    stEvent.szEvent[sizeof(stEvent.szEvent) - 1] = '\0';
    // Built afresh with just the name and its length, so whatever else the request's event field
    // held is not echoed.
    SAI_IE_EVENT_S stOutEvent{};
    stOutEvent.u32Len = SAI_SetText(stOutEvent.szEvent, sizeof(stOutEvent.szEvent), stEvent.szEvent);
    const SAI_IE_FROM_S stFrom = Record(pstPair->au8From);
    const SAI_IE_FROM_S stTo = Record(pstPair->au8To);
    const SAI_IE_CONTACT_S stContact = ContactOf(stFrom);
    SAI_IE_REQ_LINE_S stLine{};
    stLine.u8Method = SA_APP_METHOD_NOTIFY;
    stLine.u8UserPresent = 1;
    stLine.u16UserLen = SAI_SetText(stLine.szUser, sizeof(stLine.szUser), stTo.szUser);
    // The target is the To record's own address and port; the domain settings play no part here.
    stLine.u32Ip = stTo.u32Ip;
    stLine.u8PortPresent = 1;
    stLine.u16Port = stTo.u16Port;
    stLine.u16HostType = stTo.u16HostType;
    stLine.u16HostLen = SAI_SetText(stLine.szHost, sizeof(stLine.szHost), stTo.szHost);
    // The same constant state goes out with each notification; nothing of it is taken from the
    // request.
    const SAI_IE_SUBSCRIPTION_STATE_S stState = {.u32State = 1, .u32Res = 10, .u32RetryAfter = 0};
    // Seven fields this time: the five of a MESSAGE plus the event and the subscription state.
    const uint32_t u32Max = sizeof(SAI_MSG_HEAD_S) + 2 * (kField + sizeof(SAI_IE_FROM_S)) + kField +
                            sizeof(SAI_IE_CONTACT_S) + kField + sizeof(SAI_IE_REQ_LINE_S) + kField +
                            sizeof(SAI_IE_EVENT_S) + kField + sizeof(SAI_IE_SUBSCRIPTION_STATE_S) + kBodyField;
    SAI_MSG_HEAD_S *pst = nullptr;
    if ((u32Ret = NewMsg(u32Max, &pst)) != BP_OK)
        return u32Ret;
    // pstReq->did ties the notification to the dialog of the subscription; the other ids stay 0.
    SAI_CreatMsgHeader(pstReq->usHandle, pstReq->u32CtlId, 0, 0, pstReq->did, 0, 0, SAI_MSG_INSUB_NOTIFY, pst);
    u32Ret = AddIeOrFail(SAI_IE_TYPE_FROM, &stFrom, sizeof(stFrom), u32Max, pst, "Fail to Add From IE to SAI message!");
    if (u32Ret == BP_OK)
        u32Ret = AddIeOrFail(SAI_IE_TYPE_TO, &stTo, sizeof(stTo), u32Max, pst, "Fail to Add To IE to SAI message!");
    if (u32Ret == BP_OK)
        u32Ret = AddIeOrFail(SAI_IE_TYPE_CONTACT, &stContact, sizeof(stContact), u32Max, pst,
                             "Fail to Add Contact IE to SAI message!");
    if (u32Ret == BP_OK)
        u32Ret = AddIeOrFail(SAI_IE_TYPE_REQUEST_LINE, &stLine, sizeof(stLine), u32Max, pst,
                             "Fail to Add REQUEST_LINE IE to SAI message!");
    if (u32Ret == BP_OK)
        u32Ret = AddIeOrFail(SAI_IE_TYPE_EVENT, &stOutEvent, sizeof(stOutEvent), u32Max, pst,
                             "Fail to Add Event IE to SAI message!");
    if (u32Ret == BP_OK)
        u32Ret = AddIeOrFail(SAI_IE_TYPE_SUBSCRIPTION_STATE, &stState, sizeof(stState), u32Max, pst,
                             "Fail to Add Subscription IE to SAI message!");
    if (u32Ret == BP_OK)
        u32Ret = AddBody(pcBody, u32Len, u32Max, pst);
    return Done(u32Ret, pst, ppstOut);
}

uint32_t PTM_SAI_EncodeRespMsg(const char *pcBody, uint32_t u32Len, const SAI_MSG_HEAD_S *pstReq, uint16_t usHandle,
                               SAI_MSG_HEAD_S **ppstOut)
{
    if (pcBody == nullptr || pstReq == nullptr || ppstOut == nullptr)
        return BP_E_PARAM;
    SAI_IE_STATUS_LINE_S stStatus{};
    // The status line is read from pstReq and passed on as it is, so the caller must have put the
    // wanted status there beforehand.
    uint32_t u32Ret = SAI_ReadIE(pstReq, SAI_IE_TYPE_STATUS_LINE, &stStatus);
    if (u32Ret != BP_OK) {
        PTM_LOG(BP_LOG_ERROR, u32Ret, "Get SAI Msg IE failed, err[%u].", u32Ret);
        return u32Ret;
    }
    // Only two fields are needed, the status line and the body; an answer built here carries no
    // address fields.
    const uint32_t u32Max = sizeof(SAI_MSG_HEAD_S) + kField + sizeof(SAI_IE_STATUS_LINE_S) + kBodyField;
    SAI_MSG_HEAD_S *pst = nullptr;
    if ((u32Ret = NewMsg(u32Max, &pst)) != BP_OK)
        return u32Ret;
    // All four ids and the request type are copied from pstReq, which links the answer to its
    // transaction. The stack handle comes from the argument, not from pstReq.
    SAI_CreatMsgHeader(usHandle, 0, pstReq->rid, pstReq->cid, pstReq->did, pstReq->tid, pstReq->u32ReqMsgType,
                       SAI_MSG_RSP_SUCCESS, pst);
    if (SAI_AddIE(SAI_IE_TYPE_STATUS_LINE, &stStatus, sizeof(stStatus), u32Max, pst) != BP_OK)
        PTM_LOG(BP_LOG_ERROR, SAI_ERR_ADD_IE, "Fail to Add IE to SAI message!");
    return Done(AddBody(pcBody, u32Len, u32Max, pst), pst, ppstOut);
}

#undef PTM_LOG
