/*
 * SAI to SIP: requests built from an owner's SAI fields and answers sent on
 * the transaction the owner names, each under the stack's lock.
 */
#include <arpa/inet.h>
#include <osipparser2/headers/osip_authorization.h>
#include <osipparser2/headers/osip_www_authenticate.h>
#include <osipparser2/osip_parser.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "src/sip/sadpt_internal.h"

namespace {

// Stands in only when a REGISTER or SUBSCRIBE carries no Expires field; a field that is present
// with the value 0 is kept as 0.
constexpr uint32_t kDefaultExpires = 60;
// Used for the request URI alone, which spells out its port in each case. From, To and Contact
// show a port only when their record marks one present.
constexpr uint32_t kDefaultSipPort = 5060;

// Takes the stack's lock for the life of a block and gives it back in the destructor, so the many
// early error returns below cannot leave it held. Senders first read and check the owner's fields,
// then create this object, so a bad field costs no time under the lock. Building, filling and
// sending a message stay under one hold.
class StackLock {
public:
    explicit StackLock(SA_UA_S *pstUa) : m_pstUa(pstUa) { UA_Lock(pstUa); }
    ~StackLock() { UA_Unlock(m_pstUa); }
    // A copy would run UA_Unlock a second time for a single UA_Lock, so copying is ruled out.
    StackLock(const StackLock &) = delete;
    StackLock &operator=(const StackLock &) = delete;

private:
    SA_UA_S *m_pstUa;
};

/* A text headed for a header: a CR, LF or NUL inside its stated length
 * would split or cut the header, so it is refused. */
bool SafeText(const char *psz, size_t szLen, size_t szCap)
{
    // This test has to come before the loop: the length comes from the owner's record, and a
    // stated length of 500 for a 64-byte array would otherwise read past it. Callers pass a cap no
    // larger than the array, mostly one less.
    if (szLen > szCap)
        return false;
    for (size_t i = 0; i < szLen; i++)
        if (psz[i] == '\r' || psz[i] == '\n' || psz[i] == '\0')
            return false;
    return true;
}

// Same check for a text that ends at its NUL. The length found can be neither above szCap nor span
// a NUL, so what is refused in practice is a CR or LF among the first szCap characters. A longer
// text is not refused for its length, so a caller that needs a limit has to cut the text itself.
bool SafeCString(const char *psz, size_t szCap)
{
    size_t szLen = strnlen(psz, szCap);
    return SafeText(psz, szLen, szCap);
}

std::string Dotted(uint32_t u32Ip)
{
    in_addr stA = {htonl(u32Ip)};
    char sz[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &stA, sz, sizeof(sz));
    return sz;
}

/* "sip:user@host[:port]" from a From-like record. */
uint32_t AddrText(uint8_t u8UserPresent, uint16_t u16UserLen, const char *pszUser, uint16_t u16HostType,
                  uint32_t u32Ip, uint16_t u16HostLen, const char *pszHost, uint8_t u8PortPresent, uint16_t u16Port,
                  std::string *pstr)
{
    // Builds the text in steps and writes *pstr only at the very end, so on BP_E_PARAM the
    // caller's string keeps its old content. The parts come in as separate arguments because the
    // From and Contact records lay out the same fields at different offsets.
    std::string strUser;
    if (u8UserPresent != 0) {
        // The limit is 63 for a 64-byte array. The length field is trusted only after this check,
        // and the assign below then copies exactly that many characters without needing a
        // terminator.
        if (!SafeText(pszUser, u16UserLen, 63))
            return BP_E_PARAM;
        strUser.assign(pszUser, u16UserLen);
    }
    std::string strHost;
    // The host type decides which member counts: for an IPv4 host the name and its length are not
    // looked at, and for a name u32Ip is not. A zeroed record has type 0, which is neither, and
    // ends as BP_E_PARAM.
    if (u16HostType == SAI_HOST_IPV4) {
        strHost = Dotted(u32Ip);
    } else if (u16HostType == SAI_HOST_NAME) {
        if (!SafeText(pszHost, u16HostLen, 63))
            return BP_E_PARAM;
        strHost.assign(pszHost, u16HostLen);
    } else {
        SA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid addr type %u.", static_cast<uint32_t>(u16HostType));
        return BP_E_PARAM;
    }
    // Large enough for the longest result: 4 for "sip:", 63 for the user, 1 for "@", 63 for the
    // host and 6 for ":65535" make 137 characters plus the NUL. Raising the 63 limits means
    // checking this size again, since snprintf would cut silently.
    char sz[256];
    if (u8PortPresent != 0)
        snprintf(sz, sizeof(sz), "sip:%s@%s:%u", strUser.c_str(), strHost.c_str(), static_cast<uint32_t>(u16Port));
    else
        snprintf(sz, sizeof(sz), "sip:%s@%s", strUser.c_str(), strHost.c_str());
    *pstr = sz;
    return 0;
}

// Header texts lifted out of the owner's fields before the lock is taken. They are owned strings,
// so the c_str() pointers given to the stack stay valid until the sender returns. strSubject is
// filled only for an INVITE, and strContact stays empty when the Contact field lists no entry.
struct BaseHdr {
    std::string strFrom, strTo, strContact, strReqUri, strSubject;
};

// Collects what a request outside a dialog needs. From, To, Request-Line and Contact must all be
// present, and Subject too when bInvite is set; a missing one gives SAI_ERR_IE_NOT_FOUND. This
// holds for Contact even though RegSend alone uses its text. On failure *pstHdr may be partly
// filled, and callers then drop it.
uint32_t __SA_SAITOSIP_GetBaseMessageHdrFromSaiIE(const SAI_MSG_HEAD_S *pstMsg, bool bInvite, BaseHdr *pstHdr)
{
    SAI_IE_FROM_S stFrom, stTo;
    if (SAI_ReadIE(pstMsg, SAI_IE_TYPE_FROM, &stFrom) != 0) {
        SA_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Get SAI_IE_TYPE_FROM IE failed!");
        return SAI_ERR_IE_NOT_FOUND;
    }
    if (SAI_ReadIE(pstMsg, SAI_IE_TYPE_TO, &stTo) != 0) {
        SA_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Get SAI_IE_TYPE_TO IE failed!");
        return SAI_ERR_IE_NOT_FOUND;
    }
    if (bInvite) {
        SAI_IE_SUBJECT_S stSubj;
        if (SAI_ReadIE(pstMsg, SAI_IE_TYPE_SUBJECT, &stSubj) != 0) {
            SA_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Get SAI_IE_TYPE_SUBJECT IE failed!");
            return SAI_ERR_IE_NOT_FOUND;
        }
        // SAI_ReadIE zeroes the record first, so a field shorter than 128 bytes still ends in a
        // NUL. A full one is cut to 127 characters, and the check covers the same 127 that are
        // copied.
        if (!SafeCString(stSubj.szText, 127))
            return BP_E_PARAM;
        pstHdr->strSubject.assign(stSubj.szText, strnlen(stSubj.szText, 127));
    }
    SAI_IE_REQ_LINE_S stReq;
    if (SAI_ReadIE(pstMsg, SAI_IE_TYPE_REQUEST_LINE, &stReq) != 0) {
        SA_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Get SAI_IE_TYPE_REQUEST_LINE IE failed!");
        return SAI_ERR_IE_NOT_FOUND;
    }
    SAI_IE_CONTACT_S stContact;
    if (SAI_ReadIE(pstMsg, SAI_IE_TYPE_CONTACT, &stContact) != 0) {
        SA_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Get SAI_IE_TYPE_CONTACT IE failed!");
        return SAI_ERR_IE_NOT_FOUND;
    }
    uint32_t u32Ret = AddrText(stFrom.u8UserPresent, stFrom.u16UserLen, stFrom.szUser, stFrom.u16HostType, stFrom.u32Ip,
                               stFrom.u16HostLen, stFrom.szHost, stFrom.u8PortPresent, stFrom.u16Port, &pstHdr->strFrom);
    if (u32Ret == 0)
        u32Ret = AddrText(stTo.u8UserPresent, stTo.u16UserLen, stTo.szUser, stTo.u16HostType, stTo.u32Ip, stTo.u16HostLen,
                          stTo.szHost, stTo.u8PortPresent, stTo.u16Port, &pstHdr->strTo);
    // Only the first Contact entry is used. A field with u16Num 0 is accepted, which is why
    // strContact can be empty after success.
    if (u32Ret == 0 && stContact.u16Num > 0) {
        const SAI_CONTACT_ITEM_S &c = stContact.astItem[0];
        u32Ret = AddrText(c.u8UserPresent, c.u16UserLen, c.szUser, c.u16HostType, c.u32Ip, c.u16HostLen, c.szHost,
                          c.u8PortPresent, c.u16Port, &pstHdr->strContact);
    }
    if (u32Ret != 0)
        return u32Ret;
    // For example, host name "example.com" without a port gives "sip:example.com:5060".
    uint32_t u32Port = stReq.u8PortPresent != 0 ? stReq.u16Port : kDefaultSipPort;
    char sz[256];
    if (stReq.u16HostType == SAI_HOST_IPV4) {
        if (stReq.u8UserPresent != 0) {
            if (!SafeText(stReq.szUser, stReq.u16UserLen, 63))
                return BP_E_PARAM;
            // The precision limits the print to the stated length, because szUser need not be
            // NUL-terminated. The cast is harmless as SafeText has already held the length to 63.
            snprintf(sz, sizeof(sz), "sip:%.*s@%s:%u", static_cast<int>(stReq.u16UserLen), stReq.szUser,
                     Dotted(stReq.u32Ip).c_str(), u32Port);
        } else {
            snprintf(sz, sizeof(sz), "sip:%s:%u", Dotted(stReq.u32Ip).c_str(), u32Port);
        }
    } else if (stReq.u16HostType == SAI_HOST_NAME) {
        if (!SafeText(stReq.szHost, stReq.u16HostLen, 63))
            return BP_E_PARAM;
        snprintf(sz, sizeof(sz), "sip:%.*s:%u", static_cast<int>(stReq.u16HostLen), stReq.szHost, u32Port);
    } else {
        SA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid addr type %u.", static_cast<uint32_t>(stReq.u16HostType));
        return BP_E_PARAM;
    }
    pstHdr->strReqUri = sz;
    return 0;
}

/* Event, Date and body; a failure ends the step, not the send. A text
 * unfit for a header is left out. */
void __SA_SAITOSIP_AddPrivateHeadrtoSIP(SAI_MSG_HEAD_S *pstMsg, osip_message_t *pstSip)
{
    // Runs on a message the stack has built but not yet sent, for requests and answers alike. The
    // order matters on failure: a refused Event also leaves out Date and body, and a refused Date
    // leaves out the body, while the caller still sends the message.
    SAI_IE_EVENT_S stEv;
    // For a SUBSCRIBE the event was already given to UA_SubscribeBuildInitial, and
    // osip_message_set_header adds a header instead of replacing one, so setting it here too would
    // send it twice. The order of the tests matters as well: stEv holds no value until SAI_ReadIE
    // has run.
    if (pstMsg->u32MsgType != SAI_MSG_SUBSCRIBE && SAI_ReadIE(pstMsg, SAI_IE_TYPE_EVENT, &stEv) == 0 && stEv.u32Len != 0) {
        std::string str(stEv.szEvent, strnlen(stEv.szEvent, sizeof(stEv.szEvent)));
        if (!SafeCString(str.c_str(), 31) || osip_message_set_header(pstSip, "Event", str.c_str()) != 0) {
            SA_LOG(BP_LOG_ERROR, BP_E_FAILED, "osip_message_set_header fail, errno[%d].", -1);
            return;
        }
    }
    SAI_IE_DATE_S stDate;
    if (SAI_ReadIE(pstMsg, SAI_IE_TYPE_DATE, &stDate) == 0) {
        std::string str(stDate.szText, strnlen(stDate.szText, 63));
        if (!SafeCString(str.c_str(), 63) || osip_message_set_header(pstSip, "Date", str.c_str()) != 0) {
            SA_LOG(BP_LOG_ERROR, BP_E_FAILED, "osip_message_set_header fail, errno[%d].", -1);
            return;
        }
    }
    const SAI_IE_S *pstIE = nullptr;
    if (SAI_GetMsgIE(pstMsg, SAI_IE_TYPE_BODY, &pstIE) != 0)
        return;
    /* The body record is large: read in place, its texts bounded here. */
    SAI_IE_S stHead;
    memcpy(&stHead, pstIE, sizeof(stHead));
    // Everything before szBody, 76 bytes, must be there before it is copied out. SAI_GetMsgIE only
    // promises that the field lies inside the message, not that it is as long as its record.
    if (stHead.u32IELen < offsetof(SAI_IE_BODY_S, szBody))
        return;
    const uint8_t *pu8 = SAI_IeValue(pstIE);
    SAI_IE_BODY_S stHdr;
    // Only the front of stHdr is filled; its szBody stays uninitialised and must not be read. The
    // body text is taken from the message itself through pu8.
    memcpy(&stHdr, pu8, offsetof(SAI_IE_BODY_S, szBody));
    // Without a body type the whole body is dropped, not only its Content-Type, whatever
    // u32BodyLen says.
    if (stHdr.u8HasBodyType == 0) {
        SA_LOG(BP_LOG_DETAIL, 0, "pstBody->u8HasBodyType is 0.");
        return;
    }
    /* A length may count the text's terminator: the text ends at its NUL. */
    std::string strType(stHdr.szType, strnlen(stHdr.szType, std::min<size_t>(stHdr.u16TypeLen, 31)));
    std::string strSub(stHdr.szSubType, strnlen(stHdr.szSubType, std::min<size_t>(stHdr.u16SubTypeLen, 31)));
    // At most 31 + 1 + 31 = 63 characters, so the limit of 64 below cuts nothing and the check
    // looks at the whole text.
    std::string strCt = strType + "/" + strSub;
    if (!SafeCString(strCt.c_str(), 64) || osip_message_set_content_type(pstSip, strCt.c_str()) != 0) {
        SA_LOG(BP_LOG_ERROR, BP_E_FAILED, "osip_message_set_content_type fail.");
        return;
    }
    // Cannot wrap below zero, because a field shorter than 76 bytes has already returned above.
    uint32_t u32Avail = stHead.u32IELen - static_cast<uint32_t>(offsetof(SAI_IE_BODY_S, szBody));
    // The stated length is held to both the record's limit and the bytes that really arrived. With
    // u32IELen 100 and u32BodyLen 500, u32Avail is 24 and 24 bytes are sent. Owners may therefore
    // send a short field that ends with the text instead of the full 8268 bytes.
    uint32_t u32Len = std::min(std::min(stHdr.u32BodyLen, SAI_BODY_MAX), u32Avail);
    if (u32Len > 0 && osip_message_set_body(pstSip, reinterpret_cast<const char *>(pu8 + offsetof(SAI_IE_BODY_S, szBody)),
                                            u32Len) != 0)
        SA_LOG(BP_LOG_ERROR, BP_E_FAILED, "osip_message_set_body fail, errno[%d].", -1);
}

// Sends a request that belongs to no call or subscription, so all addresses come from the owner's
// fields. The method is settled first, and an unsupported type returns before any field is read or
// the lock taken.
uint32_t NoInviteReqSend(SAI_MSG_HEAD_S *pstMsg, SA_STACK_CB_S *pstStack)
{
    const char *pszMethod = nullptr;
    switch (pstMsg->u32MsgType) {
    case SAI_MSG_OPTIONS: pszMethod = "OPTIONS"; break;
    case SAI_MSG_INFO: pszMethod = "INFO"; break;
    case SAI_MSG_NOTIFY: pszMethod = "NOTIFY"; break;
    case SAI_MSG_MESSAGE: pszMethod = "MESSAGE"; break;
    default:
        SA_LOG(BP_LOG_ERROR, BP_E_PARAM, "SAI msg type[%u] is invalid.", pstMsg->u32MsgType);
        return BP_E_PARAM;
    }
    BaseHdr stHdr;
    uint32_t u32Ret = __SA_SAITOSIP_GetBaseMessageHdrFromSaiIE(pstMsg, false, &stHdr);
    if (u32Ret != 0) {
        SA_LOG(BP_LOG_ERROR, u32Ret, "__SA_SAITOSIP_GetBaseMessageHdrFromSaiIE Failed.");
        return u32Ret;
    }
    StackLock lk(pstStack->pstUa);
    osip_message_t *pstSip = nullptr;
    int s32Ret = UA_MessageBuildRequest(pstStack->pstUa, &pstSip, pszMethod, stHdr.strTo.c_str(), stHdr.strFrom.c_str(),
                                        stHdr.strReqUri.c_str());
    if (s32Ret != 0) {
        SA_LOG(BP_LOG_ERROR, SA_ERR_STACK_CALL, "eXosip_message_build_request[Method %s] fail, errno[%d].", pszMethod,
               s32Ret);
        return SA_ERR_STACK_CALL;
    }
    __SA_SAITOSIP_AddPrivateHeadrtoSIP(pstMsg, pstSip);
    s32Ret = UA_MessageSendRequest(pstStack->pstUa, pstSip, pstMsg->u32CtlId);
    // The two stack calls report differently: building succeeds with 0, while sending succeeds
    // with a positive number, so 0 is a failure here. That number is not handed back to the owner.
    if (s32Ret <= 0) {
        SA_LOG(BP_LOG_ERROR, SA_ERR_STACK_CALL, "eXosip_message_send_request fail, errno[%d].", s32Ret);
        return SA_ERR_STACK_CALL;
    }
    return 0;
}

// Copies one optional parameter into a parsed osip header. An absent one leaves *ppszDst as osip's
// init set it and counts as success. The copy is allocated with osip_strdup because the osip free
// call of the header releases it. The text goes in as given; no quotes are added here.
template <unsigned N>
bool AuthParam(const SAI_AUTH_TEXT_S<N> &stG, char **ppszDst)
{
    if (stG.u8Present == 0)
        return true;
    size_t szLen = std::min<size_t>(stG.u16Len, N);
    // The text ends at the stated length, the array's end or the first NUL, whichever comes first.
    // Nonce and response may fill their arrays with no terminator, so a plain C string read could
    // run into the next group. The std::string below supplies the NUL that osip_strdup needs.
    size_t szReal = strnlen(stG.szText, szLen);
    if (!SafeText(stG.szText, szReal, N))
        return false;
    *ppszDst = osip_strdup(std::string(stG.szText, szReal).c_str());
    return true;
}

// Sends a first registration, a refresh or an unregister, told apart by rid and Expires. With rid
// 0xFFFFFFFF and no Expires field, a new registration for 60 seconds is built. With rid 7 and
// Expires 3600, registration 7 is refreshed; with rid 7 and Expires 0, it is ended.
uint32_t RegSend(SAI_MSG_HEAD_S *pstMsg, SA_STACK_CB_S *pstStack)
{
    SAI_IE_U32_S stExp;
    bool bHasExp = SAI_ReadIE(pstMsg, SAI_IE_TYPE_EXPIRES, &stExp) == 0;
    uint32_t u32Expires = bHasExp ? stExp.u32Value : kDefaultExpires;
    // Only an Expires field that is really there and holds 0 means unregister. stExp is read only
    // behind bHasExp for the same reason: a missing field takes the default.
    bool bUnregister = bHasExp && u32Expires == 0;
    BaseHdr stHdr;
    uint32_t u32Ret = __SA_SAITOSIP_GetBaseMessageHdrFromSaiIE(pstMsg, false, &stHdr);
    if (u32Ret != 0) {
        SA_LOG(BP_LOG_ERROR, u32Ret, "SA_GetBaseMessageHdrFromSaiIE Failed.");
        return u32Ret;
    }
    // The Authorization text is finished before the lock is taken, and kept as a plain string so
    // that the osip structure can be freed at once on both the good and the bad path.
    std::string strAuth;
    SAI_IE_AUTHORIZATION_S stAuth;
    if (SAI_ReadIE(pstMsg, SAI_IE_TYPE_AUTHORIZATION, &stAuth) == 0) {
        osip_authorization_t *pstA = nullptr;
        if (osip_authorization_init(&pstA) != 0) {
            SA_LOG(BP_LOG_ERROR, SA_ERR_OSIP_INIT, "osip_authorization_init fail, errno[%d].", -1);
            return SA_ERR_OSIP_INIT;
        }
        std::string strScheme(stAuth.stScheme.szText, strnlen(stAuth.stScheme.szText, 31));
        bool bOk = SafeCString(strScheme.c_str(), 31);
        pstA->auth_type = osip_strdup(strScheme.c_str());
        // The chain stops at the first unfit text, but the code still falls through to the two
        // frees below before it returns BP_E_PARAM. A return placed in between would leak pstA and
        // the texts already copied into it.
        bOk = bOk && AuthParam(stAuth.stUserName, &pstA->username) && AuthParam(stAuth.stRealm, &pstA->realm) &&
              AuthParam(stAuth.stNonce, &pstA->nonce) && AuthParam(stAuth.stUri, &pstA->uri) &&
              AuthParam(stAuth.stResponse, &pstA->response) && AuthParam(stAuth.stAlgorithm, &pstA->algorithm);
        char *pszText = nullptr;
        if (bOk && osip_authorization_to_str(pstA, &pszText) == 0 && pszText != nullptr)
            strAuth = pszText;
        osip_free(pszText);
        osip_authorization_free(pstA);
        if (!bOk) {
            SA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Authorization text unfit for a header.");
            return BP_E_PARAM;
        }
    }
    StackLock lk(pstStack->pstUa);
    osip_message_t *pstSip = nullptr;
    int rid = static_cast<int>(pstMsg->rid);
    // 0xFFFFFFFF in rid marks an owner that has no registration yet. In this branch the stack
    // returns the new id, so 0 or less is the failure, whereas UA_RegisterBuild in the other
    // branch returns 0 for success.
    if (!bUnregister && pstMsg->rid == 0xFFFFFFFFu) {
        rid = UA_RegisterBuildInitial(pstStack->pstUa, stHdr.strFrom.c_str(), stHdr.strReqUri.c_str(),
                                      stHdr.strContact.empty() ? nullptr : stHdr.strContact.c_str(),
                                      static_cast<int>(u32Expires), &pstSip);
        if (rid <= 0) {
            SA_LOG(BP_LOG_ERROR, SA_ERR_STACK_CALL, "eXosip_register_build_initial_register fail, errno[%d].", rid);
            return SA_ERR_STACK_CALL;
        }
    } else {
        int s32Ret = UA_RegisterBuild(pstStack->pstUa, rid, static_cast<int>(u32Expires), &pstSip);
        if (s32Ret != 0) {
            SA_LOG(BP_LOG_ERROR, SA_ERR_STACK_CALL, "eXosip_register_build_register Failed, errno[%d].", s32Ret);
            return SA_ERR_STACK_CALL;
        }
    }
    if (!strAuth.empty() && osip_message_set_authorization(pstSip, strAuth.c_str()) != 0) {
        // The message has not been handed to a send call yet, so it is still ours to free.
        osip_message_free(pstSip);
        SA_LOG(BP_LOG_ERROR, SA_ERR_STACK_CALL, "osip_message_set_authorization Failed, errno[%d].", -1);
        return SA_ERR_STACK_CALL;
    }
    __SA_SAITOSIP_AddPrivateHeadrtoSIP(pstMsg, pstSip);
    int s32Ret = UA_RegisterSend(pstStack->pstUa, rid, pstSip, pstMsg->u32CtlId);
    if (s32Ret != 0) {
        SA_LOG(BP_LOG_ERROR, SA_ERR_STACK_CALL, "eXosip_register_send_register fail, errno[%d].", s32Ret);
        return SA_ERR_STACK_CALL;
    }
    // Written back only after the send succeeded, so a failed first attempt leaves 0xFFFFFFFF in
    // place and the next try builds an initial registration again. The owner has to keep this id
    // for refreshes, for unregistering and for SAI_MSG_REG_REMOVE.
    pstMsg->rid = static_cast<uint32_t>(rid);
    return 0;
}

// Starts a call. This is the one sender that asks for a Subject field, and it fails without it. On
// success the new call id is left in pstMsg->cid for the owner; on failure cid is unchanged.
uint32_t InviteSend(SAI_MSG_HEAD_S *pstMsg, SA_STACK_CB_S *pstStack)
{
    BaseHdr stHdr;
    uint32_t u32Ret = __SA_SAITOSIP_GetBaseMessageHdrFromSaiIE(pstMsg, true, &stHdr);
    if (u32Ret != 0) {
        SA_LOG(BP_LOG_ERROR, u32Ret, "SA_GetBaseMessageHdrFromSaiIE Failed.");
        return u32Ret;
    }
    StackLock lk(pstStack->pstUa);
    osip_message_t *pstSip = nullptr;
    int s32Ret = UA_CallBuildInitialInvite(pstStack->pstUa, &pstSip, stHdr.strTo.c_str(), stHdr.strFrom.c_str(),
                                           stHdr.strReqUri.c_str(), stHdr.strSubject.c_str());
    if (s32Ret != 0) {
        SA_LOG(BP_LOG_ERROR, SAI_ERR_MAKE, "eXosip_call_build_initial_invite fail, errno[%d].", s32Ret);
        return SAI_ERR_MAKE;
    }
    __SA_SAITOSIP_AddPrivateHeadrtoSIP(pstMsg, pstSip);
    int cid = UA_CallSendInitialInvite(pstStack->pstUa, pstSip, pstMsg->u32CtlId);
    if (cid <= 0) {
        SA_LOG(BP_LOG_ERROR, SA_ERR_STACK_CALL, "eXosip_call_send_initial_invite fail, errno[%d].", cid);
        return SA_ERR_STACK_CALL;
    }
    pstMsg->cid = static_cast<uint32_t>(cid);
    return 0;
}

// Works inside an existing dialog, so did replaces the address fields and no Event, Date or body
// is added. The owner's u32CtlId is attached to the dialog before the ACK goes out.
uint32_t AckSend(SAI_MSG_HEAD_S *pstMsg, SA_STACK_CB_S *pstStack)
{
    StackLock lk(pstStack->pstUa);
    int did = static_cast<int>(pstMsg->did);
    osip_message_t *pstSip = nullptr;
    int s32Ret = UA_CallBuildAck(pstStack->pstUa, did, &pstSip);
    if (s32Ret != 0) {
        SA_LOG(BP_LOG_ERROR, SAI_ERR_MAKE, "eXosip_call_build_ack fail, errno[%d].", s32Ret);
        return SAI_ERR_MAKE;
    }
    if (UA_CallSetReference(pstStack->pstUa, did, pstMsg->u32CtlId) != 0) {
        // The ACK will not be sent, so it is freed here, and the call is then terminated instead
        // of being left up without the owner's reference.
        osip_message_free(pstSip);
        SA_LOG(BP_LOG_ERROR, SAI_ERR_MAKE, "eXosip_call_set_reference fail, errno[%d].", -1);
        UA_CallTerminate(pstStack->pstUa, static_cast<int>(pstMsg->cid), did);
        return SAI_ERR_MAKE;
    }
    s32Ret = UA_CallSendAck(pstStack->pstUa, did, pstSip);
    if (s32Ret != 0) {
        SA_LOG(BP_LOG_ERROR, SA_ERR_STACK_CALL, "eXosip_call_send_ack fail, errno[%d].", s32Ret);
        return SA_ERR_STACK_CALL;
    }
    return 0;
}

// Serves BYE and CANCEL with the same stack call and does not look at u32MsgType, so the owner
// must fill in both cid and did.
uint32_t TerminateSend(SAI_MSG_HEAD_S *pstMsg, SA_STACK_CB_S *pstStack)
{
    StackLock lk(pstStack->pstUa);
    int s32Ret = UA_CallTerminate(pstStack->pstUa, static_cast<int>(pstMsg->cid), static_cast<int>(pstMsg->did));
    if (s32Ret != 0) {
        SA_LOG(BP_LOG_ERROR, SA_ERR_STACK_CALL, "eXosip_call_terminate fail, errno[%d].", s32Ret);
        return SA_ERR_STACK_CALL;
    }
    return 0;
}

// Starts a subscription. Unlike the other requests it cannot go without an event: a missing field
// gives SAI_ERR_IE_NOT_FOUND and an empty text BP_E_PARAM. On success the id returned by the send
// is left in pstMsg->did, which SAI_MSG_SUBSCRIBE_REMOVE later needs.
uint32_t SubscribeReqSend(SAI_MSG_HEAD_S *pstMsg, SA_STACK_CB_S *pstStack)
{
    BaseHdr stHdr;
    uint32_t u32Ret = __SA_SAITOSIP_GetBaseMessageHdrFromSaiIE(pstMsg, false, &stHdr);
    if (u32Ret != 0) {
        SA_LOG(BP_LOG_ERROR, u32Ret, "__SA_SAITOSIP_GetBaseMessageHdrFromSaiIE Failed.");
        return u32Ret;
    }
    SAI_IE_EVENT_S stEv;
    if (SAI_ReadIE(pstMsg, SAI_IE_TYPE_EVENT, &stEv) != 0) {
        SA_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Fail to get SAI event ie.");
        return SAI_ERR_IE_NOT_FOUND;
    }
    std::string strEvent(stEv.szEvent, strnlen(stEv.szEvent, sizeof(stEv.szEvent)));
    if (strEvent.empty()) {
        SA_LOG(BP_LOG_ERROR, BP_E_PARAM, "No info in the SAI event ie.");
        return BP_E_PARAM;
    }
    if (!SafeCString(strEvent.c_str(), 31))
        return BP_E_PARAM;
    SAI_IE_U32_S stExp;
    uint32_t u32Expires = SAI_ReadIE(pstMsg, SAI_IE_TYPE_EXPIRES, &stExp) == 0 ? stExp.u32Value : kDefaultExpires;
    StackLock lk(pstStack->pstUa);
    osip_message_t *pstSip = nullptr;
    int s32Ret = UA_SubscribeBuildInitial(pstStack->pstUa, &pstSip, stHdr.strTo.c_str(), stHdr.strFrom.c_str(),
                                          stHdr.strReqUri.c_str(), strEvent.c_str(), static_cast<int>(u32Expires));
    if (s32Ret != 0) {
        SA_LOG(BP_LOG_ERROR, SA_ERR_STACK_CALL, "eXosip_subscribe_build_initial_request fail, errno[%d].", s32Ret);
        return SA_ERR_STACK_CALL;
    }
    __SA_SAITOSIP_AddPrivateHeadrtoSIP(pstMsg, pstSip);
    int did = UA_SubscribeSendInitial(pstStack->pstUa, pstSip, pstMsg->u32CtlId);
    if (did <= 0) {
        SA_LOG(BP_LOG_ERROR, SA_ERR_STACK_CALL, "eXosip_subscribe_send_initial_request fail, errno[%d].", did);
        return SA_ERR_STACK_CALL;
    }
    pstMsg->did = static_cast<uint32_t>(did);
    return 0;
}

uint32_t CallNoInviteSend(SAI_MSG_HEAD_S *pstMsg, SA_STACK_CB_S *pstStack)
{
    // MESSAGE is the fallback, not a checked case. That is sound because the dispatcher calls this
    // function for the three call types alone; a new type added there needs its own branch here.
    const char *pszMethod = pstMsg->u32MsgType == SAI_MSG_CALL_INFO      ? "INFO"
                            : pstMsg->u32MsgType == SAI_MSG_CALL_OPTIONS ? "OPTIONS"
                                                                         : "MESSAGE";
    StackLock lk(pstStack->pstUa);
    int did = static_cast<int>(pstMsg->did);
    osip_message_t *pstSip = nullptr;
    int s32Ret = UA_CallBuildRequest(pstStack->pstUa, did, pszMethod, &pstSip);
    if (s32Ret != 0) {
        SA_LOG(BP_LOG_ERROR, SA_ERR_STACK_CALL, "eXosip_call_build_info fail, errno[%d].", s32Ret);
        return SA_ERR_STACK_CALL;
    }
    __SA_SAITOSIP_AddPrivateHeadrtoSIP(pstMsg, pstSip);
    // The result is not checked: unlike in AckSend, a failure here neither stops the request nor
    // ends the call.
    UA_CallSetReference(pstStack->pstUa, did, pstMsg->u32CtlId);
    s32Ret = UA_CallSendRequest(pstStack->pstUa, did, pstSip, pstMsg->u32CtlId);
    if (s32Ret != 0) {
        SA_LOG(BP_LOG_ERROR, SA_ERR_STACK_CALL, "eXosip_call_send_request fail, errno[%d].", s32Ret);
        return SA_ERR_STACK_CALL;
    }
    return 0;
}

// Sends a NOTIFY within a subscription that a peer holds with us. did 0xFFFFFFFF means no such
// dialog is known and is refused. The subscription state is mandatory, and the header text is
// complete before the lock is taken.
uint32_t InSubscribeNotifySend(SAI_MSG_HEAD_S *pstMsg, SA_STACK_CB_S *pstStack)
{
    if (pstMsg->u32MsgType != SAI_MSG_INSUB_NOTIFY || pstMsg->did == 0xFFFFFFFFu) {
        SA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Param is invalid");
        return BP_E_PARAM;
    }
    SAI_IE_SUBSCRIPTION_STATE_S stState;
    if (SAI_ReadIE(pstMsg, SAI_IE_TYPE_SUBSCRIPTION_STATE, &stState) != 0) {
        SA_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "get SAI_IE_TYPE_SUBSCRIPTION_STATE IE fail.");
        return SAI_ERR_IE_NOT_FOUND;
    }
    /* the header value of each state, as it is sent */
    static const char *const s_apszState[] = {"active;retry-after=%u", "pending;retry-after=%u",
                                              "terminated;retry-after=%u", "other;retry-after=%u"};
    // Must stay ahead of the table lookup, which uses the state less one as its index: state 0
    // would wrap round and state 5 would read past the four entries.
    if (stState.u32State < 1 || stState.u32State > 4) {
        SA_LOG(BP_LOG_ERROR, SA_ERR_STACK_CALL, "The sub state type[%u] is err.", stState.u32State);
        SA_LOG(BP_LOG_ERROR, SA_ERR_STACK_CALL, "Failed to get subscription state.");
        return SA_ERR_STACK_CALL;
    }
    // The longest value, "terminated;retry-after=4294967295", has 33 characters, so nothing is
    // cut. State 2 with a retry of 30 gives "pending;retry-after=30".
    char szState[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(szState, sizeof(szState), s_apszState[stState.u32State - 1], stState.u32RetryAfter);
#pragma GCC diagnostic pop
    StackLock lk(pstStack->pstUa);
    int did = static_cast<int>(pstMsg->did);
    osip_message_t *pstSip = nullptr;
    int s32Ret = UA_InSubscriptionBuildRequest(pstStack->pstUa, did, "NOTIFY", &pstSip);
    if (s32Ret != 0 || pstSip == nullptr) {
        SA_LOG(BP_LOG_ERROR, SA_ERR_STACK_CALL, "eXosip_insubscription_build_request[Method NOTIFY] fail, errno[%d].",
               s32Ret);
        return SA_ERR_STACK_CALL;
    }
    if (osip_message_set_header(pstSip, "Subscription-State", szState) != 0) {
        osip_message_free(pstSip);
        SA_LOG(BP_LOG_ERROR, SA_ERR_STACK_CALL, "osip_message_set_header fail, errno[%d].", -1);
        return SA_ERR_STACK_CALL;
    }
    __SA_SAITOSIP_AddPrivateHeadrtoSIP(pstMsg, pstSip);
    s32Ret = UA_InSubscriptionSendRequest(pstStack->pstUa, did, pstSip, pstMsg->u32CtlId);
    if (s32Ret != 0) {
        SA_LOG(BP_LOG_ERROR, SA_ERR_STACK_CALL, "eXosip_insubscription_send_request fail, errno[%d].", s32Ret);
        return SA_ERR_STACK_CALL;
    }
    return 0;
}

/* Event and Date go into headers of any message: a CR, LF or NUL inside
 * their stated length refuses the whole send. */
uint32_t CheckExtraTexts(const SAI_MSG_HEAD_S *pstMsg)
{
    // Both entry points run this first, before any other field is read and before the lock is
    // taken. It is stricter than the header step, which just leaves an unfit text out and sends
    // the rest.
    SAI_IE_EVENT_S stEv;
    // The stated length must not count a terminator: "presence" with u32Len 8 passes, but with 9
    // the NUL falls inside the length and the send is refused. More than 31 is refused too, while
    // 0 passes and means no event.
    if (SAI_ReadIE(pstMsg, SAI_IE_TYPE_EVENT, &stEv) == 0 && !SafeText(stEv.szEvent, stEv.u32Len, 31)) {
        SA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Event text unfit for a header.");
        return BP_E_PARAM;
    }
    SAI_IE_DATE_S stDate;
    if (SAI_ReadIE(pstMsg, SAI_IE_TYPE_DATE, &stDate) == 0 && !SafeCString(stDate.szText, 63)) {
        SA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Date text unfit for a header.");
        return BP_E_PARAM;
    }
    return 0;
}

} // namespace

// Picks the sender by u32MsgType. Each sender logs its own cause and this level adds a line naming
// the kind of request. The message is also the way back: after a 0 the new rid, cid or did can be
// read from its header, depending on the type.
uint32_t SA_SAITOSIP_SAIProcGeneralReq(SAI_MSG_HEAD_S *pstMsg, SA_STACK_CB_S *pstStack)
{
    uint32_t u32Ret = CheckExtraTexts(pstMsg);
    if (u32Ret != 0)
        return u32Ret;
    switch (pstMsg->u32MsgType) {
    case SAI_MSG_REG_REMOVE: {
        // The two remove cases call the stack directly and so take the lock themselves. The other
        // cases must not, because their senders do; the braces end the hold with the case.
        StackLock lk(pstStack->pstUa);
        if (UA_RegisterRemove(pstStack->pstUa, static_cast<int>(pstMsg->rid)) != 0) {
            SA_LOG(BP_LOG_ERROR, SA_ERR_REG_REMOVE, "eXosip_register_remove fail, erron[%d], RegId(%u)", -1, pstMsg->rid);
            SA_LOG(BP_LOG_ERROR, SA_ERR_REG_REMOVE, "Fail to free the Register CCB");
            return SA_ERR_REG_REMOVE;
        }
        return 0;
    }
    case SAI_MSG_OPTIONS:
    case SAI_MSG_INFO:
    case SAI_MSG_NOTIFY:
    case SAI_MSG_MESSAGE:
        u32Ret = NoInviteReqSend(pstMsg, pstStack);
        if (u32Ret != 0)
            SA_LOG(BP_LOG_ERROR, u32Ret, "Fail to send the NoInvite request message, MsgType[%u].", pstMsg->u32MsgType);
        return u32Ret;
    case SAI_MSG_REGISTER:
        u32Ret = RegSend(pstMsg, pstStack);
        if (u32Ret != 0)
            SA_LOG(BP_LOG_ERROR, u32Ret, "Fail to send the Register message");
        return u32Ret;
    case SAI_MSG_INVITE:
        u32Ret = InviteSend(pstMsg, pstStack);
        if (u32Ret != 0)
            SA_LOG(BP_LOG_ERROR, u32Ret, "Fail to send the Invite message");
        return u32Ret;
    case SAI_MSG_ACK:
        u32Ret = AckSend(pstMsg, pstStack);
        if (u32Ret != 0)
            SA_LOG(BP_LOG_ERROR, u32Ret, "Fail to send the ACK message");
        return u32Ret;
    case SAI_MSG_BYE:
    case SAI_MSG_CANCEL:
        u32Ret = TerminateSend(pstMsg, pstStack);
        if (u32Ret != 0)
            SA_LOG(BP_LOG_ERROR, u32Ret, "Fail to send the terminate message");
        return u32Ret;
    case SAI_MSG_SUBSCRIBE:
        u32Ret = SubscribeReqSend(pstMsg, pstStack);
        if (u32Ret != 0)
            SA_LOG(BP_LOG_ERROR, u32Ret, "Fail to send the Subscribe message");
        return u32Ret;
    case SAI_MSG_CALL_INFO:
    case SAI_MSG_CALL_OPTIONS:
    case SAI_MSG_CALL_MESSAGE:
        u32Ret = CallNoInviteSend(pstMsg, pstStack);
        if (u32Ret != 0)
            SA_LOG(BP_LOG_ERROR, u32Ret, "Fail to send the NoInviteCall message, MsgType[%u].", pstMsg->u32MsgType);
        return u32Ret;
    case SAI_MSG_INSUB_NOTIFY:
        u32Ret = InSubscribeNotifySend(pstMsg, pstStack);
        if (u32Ret != 0)
            SA_LOG(BP_LOG_ERROR, u32Ret, "Fail to send the InSubscribe notify message");
        return u32Ret;
    case SAI_MSG_SUBSCRIBE_REMOVE: {
        StackLock lk(pstStack->pstUa);
        if (UA_SubscribeRemove(pstStack->pstUa, static_cast<int>(pstMsg->did)) != 0) {
            SA_LOG(BP_LOG_ERROR, SA_ERR_SUB_REMOVE, "eXosip_subscribe_remove fail(%d), DialId(%u)", -1, pstMsg->did);
            SA_LOG(BP_LOG_ERROR, SA_ERR_SUB_REMOVE, "Fail to send the Subscribe remove message.");
            return SA_ERR_SUB_REMOVE;
        }
        return 0;
    }
    default:
        SA_LOG(BP_LOG_ERROR, SAI_ERR_MSG_TYPE, "The message type[%u] is err", pstMsg->u32MsgType);
        return SAI_ERR_MSG_TYPE;
    }
}

namespace {

/* A failed stack call of an answer, logged with the call's name by
 * request type. */
void LogBuildFail(uint32_t u32ReqType, uint32_t u32Code, int s32Err)
{
    // The numbers are SAI_MSG_TYPE_E values of the request being answered. They choose only the
    // wording of the log, since all answers are built by the same UA_BuildAnswer call.
    switch (u32ReqType) {
    case 13:
    case 16:
    case 17:
    case 35:
    case 36:
    case 37: SA_LOG(BP_LOG_ERROR, u32Code, "eXosip_call_build_answer fail, errno[%d].", s32Err); break;
    case 32: SA_LOG(BP_LOG_ERROR, u32Code, "eXosip_insubscription_build_answer fail, errno[%d].", s32Err); break;
    default: SA_LOG(BP_LOG_ERROR, u32Code, "eXosip_message_build_answer fail, errno[%d].", s32Err); break;
    }
}

void LogSendFail(uint32_t u32ReqType, uint32_t u32Code, int s32Err)
{
    switch (u32ReqType) {
    case 13:
    case 16:
    case 17: SA_LOG(BP_LOG_ERROR, u32Code, "eXosip_call_send_answer fail, errno[%d].", s32Err); break;
    case 32: SA_LOG(BP_LOG_ERROR, u32Code, "eXosip_insubscription_send_answer fail, errno[%d].", s32Err); break;
    default: SA_LOG(BP_LOG_ERROR, u32Code, "eXosip_message_send_answer fail, errno[%d].", s32Err); break;
    }
}

uint32_t GeneralRsp(SAI_MSG_HEAD_S *pstMsg, SA_STACK_CB_S *pstStack);

} // namespace

uint32_t SA_SAITOSIP_SAIProcGeneralRsp(SAI_MSG_HEAD_S *pstMsg, SA_STACK_CB_S *pstStack)
{
    // The answer is made in GeneralRsp, which logs the exact cause; what follows only adds a line
    // naming the kind of request. An unknown request type is returned at once because it has
    // already been logged there with its number.
    const uint32_t u32Ret = GeneralRsp(pstMsg, pstStack);
    if (u32Ret == 0 || u32Ret == SAI_ERR_MSG_TYPE || u32Ret == 102)
        return u32Ret;
    const uint32_t r = pstMsg->u32ReqMsgType;
    switch (r) {
    case 10: SA_LOG(BP_LOG_ERROR, u32Ret, "Fail to send the Reg response message, u32ReqMsgType[%u]", r); break;
    case 13:
    case 16:
    case 17: SA_LOG(BP_LOG_ERROR, u32Ret, "Fail to send the invite/bye/cancel response message, MsgType[%u]", r); break;
    case 32: SA_LOG(BP_LOG_ERROR, u32Ret, "Fail to send the subscribe response message"); break;
    case 35:
    case 36:
    case 37:
        SA_LOG(BP_LOG_ERROR, u32Ret, "Fail to send the call-no-invite response message, u32ReqMsgType[%u]", r);
        break;
    default: SA_LOG(BP_LOG_ERROR, u32Ret, "Fail to send the no-invite response message, u32ReqMsgType[%u]", r); break;
    }
    return u32Ret;
}

namespace {

uint32_t GeneralRsp(SAI_MSG_HEAD_S *pstMsg, SA_STACK_CB_S *pstStack)
{
    if (CheckExtraTexts(pstMsg) != 0)
        return BP_E_PARAM;
    uint32_t r = pstMsg->u32ReqMsgType;
    // The request types that can be answered, among them the three sent within a call (35 to 37).
    // ACK, 15, is absent because SIP has no answer to an ACK. Testing this early keeps an unknown
    // type from reaching the stack.
    bool bKnown = r == 9 || r == 18 || r == 31 || r == 33 || r == 10 || r == 13 || r == 16 || r == 17 || r == 32 ||
                  r == 35 || r == 36 || r == 37;
    if (!bKnown) {
        SA_LOG(BP_LOG_ERROR, SAI_ERR_MSG_TYPE, "The message request type[%u] is err", r);
        return SAI_ERR_MSG_TYPE;
    }
    SAI_IE_STATUS_LINE_S stSl;
    if (SAI_ReadIE(pstMsg, SAI_IE_TYPE_STATUS_LINE, &stSl) != 0) {
        SA_LOG(BP_LOG_ERROR, SAI_ERR_IE_NOT_FOUND, "Get SAI_IE_TYPE_STATUS_LINE IE fail.");
        return SAI_ERR_IE_NOT_FOUND;
    }
    std::string strWww;
    // Only the answer to a REGISTER carries a challenge, and the field is optional, so a plain 200
    // goes out without one. As in RegSend, the text is made and the osip structure freed before
    // the lock is taken.
    if (r == 10) {
        SAI_IE_WWW_AUTHENTICATE_S stW;
        if (SAI_ReadIE(pstMsg, SAI_IE_TYPE_WWW_AUTHENTICATE, &stW) == 0) {
            osip_www_authenticate_t *pstW = nullptr;
            if (osip_www_authenticate_init(&pstW) != 0) {
                SA_LOG(BP_LOG_ERROR, SA_ERR_OSIP_INIT, "osip_www_authenticate_init fail, errno[%d].", -1);
                return SA_ERR_OSIP_INIT;
            }
            std::string strScheme(stW.stScheme.szText, strnlen(stW.stScheme.szText, 31));
            bool bOk = SafeCString(strScheme.c_str(), 31);
            pstW->auth_type = osip_strdup(strScheme.c_str());
            bOk = bOk && AuthParam(stW.stRealm, &pstW->realm) && AuthParam(stW.stNonce, &pstW->nonce) &&
                  AuthParam(stW.stAlgorithm, &pstW->algorithm);
            char *pszText = nullptr;
            if (bOk && osip_www_authenticate_to_str(pstW, &pszText) == 0 && pszText != nullptr)
                strWww = pszText;
            osip_free(pszText);
            osip_www_authenticate_free(pstW);
            // Checked only after both frees, so that an unfit text does not leak the structure.
            if (!bOk) {
                SA_LOG(BP_LOG_ERROR, BP_E_PARAM, "WWW-Authenticate text unfit for a header.");
                return BP_E_PARAM;
            }
        }
    }
    StackLock lk(pstStack->pstUa);
    int tid = static_cast<int>(pstMsg->tid);
    osip_message_t *pstSip = nullptr;
    // The answer is tied to its request by tid alone, so no From, To or Request-Line field is
    // needed. The status goes on to the stack as the owner gave it.
    int s32Ret = UA_BuildAnswer(pstStack->pstUa, tid, stSl.u16Status, &pstSip);
    // INVITE, BYE and CANCEL differ in three ways below: a build failure is reported as
    // SAI_ERR_MAKE, the owner's reference is attached to the dialog, and a failed send ends the
    // call.
    bool bCall = r == 13 || r == 16 || r == 17;
    if (s32Ret != 0) {
        LogBuildFail(r, bCall ? SAI_ERR_MAKE : SA_ERR_STACK_CALL, s32Ret);
        return bCall ? SAI_ERR_MAKE : SA_ERR_STACK_CALL;
    }
    if (!strWww.empty() && osip_message_set_www_authenticate(pstSip, strWww.c_str()) != 0) {
        // Freed here because the answer has not been passed to UA_SendAnswer yet.
        osip_message_free(pstSip);
        SA_LOG(BP_LOG_ERROR, SA_ERR_STACK_CALL, "osip_message_set_www_authenticate Failed, errno[%d].", -1);
        return SA_ERR_STACK_CALL;
    }
    // Answers to requests of a call take no Expires, even if the owner supplied the field. For the
    // others, a 200 with the value 3600 gets "Expires: 3600" and a 503 with 30 gets "Retry-After:
    // 30". The result of setting it is ignored, so the answer goes out either way.
    SAI_IE_U32_S stExp;
    /* An Expires field of a 503 says when to come back: Retry-After. */
    if ((r == 9 || r == 18 || r == 31 || r == 33 || r == 10 || r == 32) &&
        SAI_ReadIE(pstMsg, SAI_IE_TYPE_EXPIRES, &stExp) == 0)
        osip_message_set_header(pstSip, stSl.u16Status == 503 ? "Retry-After" : "Expires",
                                std::to_string(stExp.u32Value).c_str());
    // Comes after the challenge and Expires so that the message is complete before it is sent; an
    // Event, Date or body that cannot be added does not stop the answer.
    __SA_SAITOSIP_AddPrivateHeadrtoSIP(pstMsg, pstSip);
    if (bCall && pstMsg->did != 0xFFFFFFFFu)
        UA_CallSetReference(pstStack->pstUa, static_cast<int>(pstMsg->did), pstMsg->u32CtlId);
    // The same status that built the answer is passed again, so the two calls must stay in step if
    // it is ever adjusted in between.
    s32Ret = UA_SendAnswer(pstStack->pstUa, tid, stSl.u16Status, pstSip);
    if (s32Ret != 0) {
        // Here call answers also report SA_ERR_STACK_CALL, so an owner can tell a failed send from
        // a failed build, which gave them SAI_ERR_MAKE.
        LogSendFail(r, SA_ERR_STACK_CALL, s32Ret);
        if (bCall)
            UA_CallTerminate(pstStack->pstUa, static_cast<int>(pstMsg->cid), static_cast<int>(pstMsg->did));
        return SA_ERR_STACK_CALL;
    }
    return 0;
}

} // namespace
