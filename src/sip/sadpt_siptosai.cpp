/*
 * SIP to SAI: the fields of a parsed SIP message copied into SAI records,
 * per message type in a fixed order, and the typing of stack events.
 * Conversion is best-effort per field: a missing header gives no field, an
 * unreadable one is logged and left out.
 */
#include <arpa/inet.h>
#include <osipparser2/osip_parser.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "src/sip/sadpt_internal.h"

namespace {

// Marks the end of a row. It is compared with field kinds in SA_SIPTOSAI_SaiMake, so it has to
// stay different from every SAI_IE_TYPE value used in a row.
constexpr uint32_t kEnd = 255;

/* Field kinds per message type, in the order they are added. */
struct Row {
    // The longest row at present is the one for type 8, with 17 kinds and the end mark, so 23
    // slots leave some room. Slots a row does not name are filled with 0 by the language, not with
    // kEnd. A row without its closing E would therefore hand those zeros to ReadKind as if they
    // were kinds.
    uint32_t au32Kind[23];
};

// Short forms that keep the rows readable. ReadKind uses the same names as case labels, so each
// has to remain an integer constant and no two of those labels may share a value.
#define R_RL SAI_IE_TYPE_REQUEST_LINE
#define R_SL SAI_IE_TYPE_STATUS_LINE
#define R_VIA SAI_IE_TYPE_VIA
#define R_CSEQ SAI_IE_TYPE_CSEQ
#define R_FROM SAI_IE_TYPE_FROM
#define R_TO SAI_IE_TYPE_TO
#define R_RT SAI_IE_TYPE_ROUTE
#define R_RR SAI_IE_TYPE_RECORD_ROUTE
#define R_CT SAI_IE_TYPE_CONTACT
#define R_CID SAI_IE_TYPE_CALL_ID
#define R_EXP SAI_IE_TYPE_EXPIRES
#define R_MF SAI_IE_TYPE_MAX_FORWARDS
#define R_BODY SAI_IE_TYPE_BODY
#define R_AUTH SAI_IE_TYPE_AUTHORIZATION
#define R_PAUTHN SAI_IE_TYPE_PROXY_AUTHENTICATE
#define R_PAUTH SAI_IE_TYPE_PROXY_AUTHORIZATION
#define R_WWW SAI_IE_TYPE_WWW_AUTHENTICATE
#define R_UA SAI_IE_TYPE_USER_AGENT
#define R_EV SAI_IE_TYPE_EVENT
#define R_SS SAI_IE_TYPE_SUBSCRIPTION_STATE
#define R_OUI SAI_IE_TYPE_OUT_USER_INFO
#define R_SUBJ SAI_IE_TYPE_SUBJECT
#define R_DATE SAI_IE_TYPE_DATE
#define E kEnd

// The three rows at this level serve several message types each, see RowOf, so a change made for
// one type reaches the others. kRow16 covers 16, 18, 35, 36 and 37; kRow17 covers 17 and 19 and
// has no Contact; kRow15 covers 15 and 27.
const Row kRow16 = {{R_RL, R_VIA, R_MF, R_FROM, R_TO, R_CID, R_CSEQ, R_CT, R_BODY, R_RR, R_RT, R_AUTH, R_PAUTH, R_OUI, E}};
const Row kRow17 = {{R_RL, R_VIA, R_MF, R_FROM, R_TO, R_CID, R_CSEQ, R_BODY, R_AUTH, R_RR, R_RT, R_PAUTH, R_OUI, E}};
const Row kRow15 = {{R_RL, R_VIA, R_MF, R_FROM, R_TO, R_CID, R_CSEQ, R_CT, R_BODY, R_RT, R_OUI, E}};
// The end mark stands first, so the loop in SA_SIPTOSAI_SaiMake stops before reading anything.
const Row kEmpty = {{E}};

// Gives the list of fields to read for a message type, never null. Rows that begin with R_SL
// describe responses and rows that begin with R_RL describe requests; mixing them up costs the
// first line, because StatusLine refuses a message with a method and ReqLine one without. A type
// with no case gets kEmpty, so its message is made without fields and without an error. The order
// within a row is the order in which the fields are offered to SAI_AddIE.
const Row *RowOf(uint32_t u32Type)
{
    static const Row s_row3 = {{R_SL, R_VIA, R_FROM, R_TO, R_CID, R_CT, R_CSEQ, R_BODY, R_RR, R_OUI, E}};
    static const Row s_row6 = {{R_SL, R_VIA, R_FROM, R_TO, R_CID, R_CT, R_CSEQ, R_BODY, R_OUI, E}};
    static const Row s_row7 = {{R_SL, R_VIA, R_FROM, R_TO, R_CID, R_CSEQ, R_PAUTHN, R_BODY, R_WWW, R_OUI, R_AUTH, E}};
    static const Row s_row8 = {{R_SL, R_FROM, R_VIA, R_TO, R_CID, R_CT, R_CSEQ, R_BODY, R_RR, R_EXP, R_EV, R_OUI, R_AUTH,
                                R_WWW, R_PAUTHN, R_UA, R_DATE, E}};
    static const Row s_row9 = {{R_RL, R_VIA, R_FROM, R_TO, R_CID, R_CSEQ, R_CT, R_BODY, R_MF, R_UA, R_RR, R_RT, R_AUTH,
                                R_PAUTH, R_OUI, R_EV, E}};
    static const Row s_row10 = {{R_RL, R_VIA, R_FROM, R_TO, R_CID, R_CSEQ, R_EXP, R_AUTH, R_MF, R_UA, R_OUI, R_WWW,
                                 R_PAUTHN, R_CT, E}};
    static const Row s_row13 = {{R_RL, R_VIA, R_MF, R_FROM, R_TO, R_CID, R_CSEQ, R_CT, R_BODY, R_RR, R_RT, R_AUTH,
                                 R_PAUTH, R_UA, R_OUI, R_SUBJ, E}};
    static const Row s_row14 = {{R_RL, R_VIA, R_MF, R_FROM, R_TO, R_CID, R_CSEQ, R_CT, R_BODY, R_RR, R_RT, R_AUTH,
                                 R_PAUTH, R_OUI, E}};
    static const Row s_row26 = {{R_SL, R_FROM, R_VIA, R_TO, R_CID, R_CT, R_CSEQ, R_BODY, R_RR, R_OUI, E}};
    static const Row s_row28 = {{R_SL, R_VIA, R_FROM, R_TO, R_CID, R_CSEQ, R_PAUTHN, R_BODY, R_WWW, R_OUI, E}};
    static const Row s_row30 = {{R_RL, R_VIA, R_MF, R_FROM, R_TO, R_CID, R_CSEQ, R_CT, R_BODY, R_RR, R_RT, R_OUI, E}};
    static const Row s_row31 = {{R_RL, R_VIA, R_MF, R_FROM, R_TO, R_CID, R_CSEQ, R_CT, R_BODY, R_RT, R_EV, R_SS, R_UA,
                                 R_OUI, R_EXP, E}};
    static const Row s_row32 = {{R_RL, R_VIA, R_MF, R_FROM, R_TO, R_CID, R_CSEQ, R_CT, R_BODY, R_RT, R_EV, R_UA, R_EXP,
                                 R_OUI, E}};
    static const Row s_row33 = {{R_RL, R_VIA, R_FROM, R_TO, R_CID, R_CSEQ, R_CT, R_BODY, R_MF, R_UA, R_RR, R_RT, R_AUTH,
                                 R_PAUTH, R_OUI, E}};
    static const Row s_row34 = {{R_RL, R_VIA, R_MF, R_FROM, R_TO, R_CID, R_CSEQ, R_BODY, E}};
    switch (u32Type) {
    case 3: return &s_row3;
    case 6: return &s_row6;
    case 7: return &s_row7;
    case 8: return &s_row8;
    case 9: return &s_row9;
    case 10: return &s_row10;
    case 13: return &s_row13;
    case 14: return &s_row14;
    case 15: case 27: return &kRow15;
    case 16: case 18: case 35: case 36: case 37: return &kRow16;
    case 17: case 19: return &kRow17;
    case 26: return &s_row26;
    case 28: return &s_row28;
    case 30: return &s_row30;
    case 31: return &s_row31;
    case 32: return &s_row32;
    case 33: return &s_row33;
    case 34: return &s_row34;
    default: return &kEmpty;
    }
}

// What a reader needs for one conversion: the parsed message it reads and the SAI message it
// appends to. Both pointers are borrowed from the caller and nothing here frees them. A source
// address of 0 means that none is known, and Via then leaves the source fields out.
struct Ctx {
    osip_message_t *pstSip;
    SAI_MSG_HEAD_S *pstMsg;
    uint32_t u32Max;
    uint32_t u32SrcIp;
    uint16_t u16SrcPort;
};

/* pszFail: the reader's own line for a full message. */
uint32_t Add(Ctx &c, uint32_t u32Type, const void *pValue, uint32_t u32Len,
             const char *pszFail = "Fail to Add IE to SAI message")
{
    // The size limit u32Max travels with every call, so the check for a full message is left to
    // SAI_AddIE. Whatever code it gives, readers see only SAI_ERR_ADD_IE.
    if (SAI_AddIE(u32Type, pValue, u32Len, c.u32Max, c.pstMsg) != 0) {
        SA_LOG(BP_LOG_DETAIL, SAI_ERR_ADD_IE, "%s", pszFail);
        return SAI_ERR_ADD_IE;
    }
    return 0;
}

/* Exactly four dotted decimals, none above 255, nothing after them. */
bool __SA_SIPTOSAI_IsIpv4Str(const char *pszHost)
{
    int a, b, cc, d;
    char ch;
    if (sscanf(pszHost, "%d.%d.%d.%d%c", &a, &b, &cc, &d, &ch) != 4)
        return false;
    return a >= 0 && a <= 255 && b >= 0 && b <= 255 && cc >= 0 && cc <= 255 && d >= 0 && d <= 255;
}

/* Host into a record: type, address or name. 0; 102 for a bad host. */
uint32_t PutHost(const char *pszHost, uint16_t *pu16Type, uint32_t *pu32Ip, uint16_t *pu16Len, char *pszName,
                 bool *pbIpv4)
{
    if (pszHost == nullptr) {
        SA_LOG(BP_LOG_DETAIL, BP_E_PARAM, "Failed to judge whether the host is Ipv4 or not.");
        return BP_E_PARAM;
    }
    *pbIpv4 = __SA_SIPTOSAI_IsIpv4Str(pszHost);
    if (*pbIpv4) {
        in_addr stA;
        if (inet_aton(pszHost, &stA) == 0) {
            SA_LOG(BP_LOG_DETAIL, BP_E_PARAM, "Invalid IPV4 host %s.", pszHost);
            return BP_E_PARAM;
        }
        *pu16Type = SAI_HOST_IPV4;
        *pu32Ip = ntohl(stA.s_addr);
        return 0;
    }
    *pu16Type = SAI_HOST_NAME;
    *pu16Len = SAI_SetText(pszName, 64, pszHost);
    return 0;
}

// The flag is what tells a missing port from a port with the value 0. A null or empty text leaves
// both outputs as they were, so callers must start from a zeroed record.
void PutPort(const char *pszPort, uint8_t *pu8Present, uint16_t *pu16Port)
{
    if (pszPort == nullptr || pszPort[0] == '\0')
        return;
    *pu8Present = 1;
    *pu16Port = static_cast<uint16_t>(strtoul(pszPort, nullptr, 10));
}

// Unlike PutPort, this marks an empty text as present; only a null pointer counts as no user. The
// 64 is the size of the user buffer in every record passed here, so such a buffer must not be
// smaller.
void PutUser(const char *pszUser, uint8_t *pu8Present, uint16_t *pu16Len, char *pszUserText)
{
    if (pszUser == nullptr)
        return;
    *pu8Present = 1;
    *pu16Len = SAI_SetText(pszUserText, 64, pszUser);
}

// Turns a method name into the code stored in the request line and CSeq records, ignoring case.
// These codes are a different numbering from the message types in the MethodType tables further
// down: INVITE is 2 here, while its response event uses 13. The answer is -1 for a null or
// unlisted name, so callers must test the sign before narrowing it to a byte.
int StackMethodToApp(const char *pszMethod)
{
    static const struct {
        const char *psz;
        int s32Code;
    } s_a[] = {{"INVITE", 2}, {"CANCEL", 6}, {"BYE", 5},     {"ACK", 3},       {"REGISTER", 7},
               {"INFO", 8},   {"NOTIFY", 12}, {"MESSAGE", 14}, {"SUBSCRIBE", 11}, {"OPTIONS", 4}};
    if (pszMethod == nullptr)
        return -1;
    for (const auto &m : s_a)
        if (strcasecmp(pszMethod, m.psz) == 0)
            return m.s32Code;
    SA_LOG(BP_LOG_DETAIL, BP_E_PARAM, "pcSipMethod[%s] is unsupported.", pszMethod);
    return -1;
}

// Looks a header up in oSIP's list of generic headers and gives the first one of that name;
// repeated headers after it are not seen. Missing and empty headers both give null, so callers
// treat them alike. The text belongs to the parsed message and must be copied, not freed.
const char *HeaderValue(osip_message_t *pstSip, const char *pszName)
{
    osip_header_t *pstH = nullptr;
    if (osip_message_header_get_byname(pstSip, pszName, 0, &pstH) < 0 || pstH == nullptr || pstH->hvalue == nullptr ||
        pstH->hvalue[0] == '\0')
        return nullptr;
    return pstH->hvalue;
}

/* ---- readers ---- */

uint32_t ReqLine(Ctx &c)
{
    SAI_IE_REQ_LINE_S st = {};
    int s32M = StackMethodToApp(c.pstSip->sip_method);
    if (s32M < 0) {
        SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, "Fail to get method [%s].",
               c.pstSip->sip_method != nullptr ? c.pstSip->sip_method : "");
        return SA_ERR_SIP_FIELD;
    }
    st.u8Method = static_cast<uint8_t>(s32M);
    osip_uri_t *pstUri = c.pstSip->req_uri;
    if (pstUri == nullptr) {
        SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, "Get null pointer of pstSipUri");
        return SA_ERR_SIP_FIELD;
    }
    if (pstUri->scheme == nullptr || strcasecmp(pstUri->scheme, "sip") != 0) {
        SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, "pstSipUri scheme error.");
        return SA_ERR_SIP_FIELD;
    }
    if (pstUri->host == nullptr) {
        SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, "pstSipUri->host is NULL");
        return SA_ERR_SIP_FIELD;
    }
    PutUser(pstUri->username, &st.u8UserPresent, &st.u16UserLen, st.szUser);
    in_addr stA;
    if (inet_aton(pstUri->host, &stA) != 0) {
        st.u16HostType = SAI_HOST_IPV4;
        st.u32Ip = ntohl(stA.s_addr);
        PutPort(pstUri->port, &st.u8PortPresent, &st.u16Port);
    } else {
        st.u16HostType = SAI_HOST_NAME;
        st.u16HostLen = SAI_SetText(st.szHost, sizeof(st.szHost), pstUri->host);
    }
    return Add(c, SAI_IE_TYPE_REQUEST_LINE, &st, sizeof(st));
}

uint32_t StatusLine(Ctx &c)
{
    // oSIP leaves sip_method null in a response, and that is how requests and responses are told
    // apart here and in Via.
    if (c.pstSip->sip_method != nullptr) {
        SA_LOG(BP_LOG_DETAIL, BP_E_PARAM, "pstSipMsg->sip_method is not null.");
        return BP_E_PARAM;
    }
    // Keeps the code within the SIP classes 1xx to 6xx, which also makes the narrowing to 16 bits
    // lossless.
    if (c.pstSip->status_code < 100 || c.pstSip->status_code > 699) {
        SA_LOG(BP_LOG_DETAIL, BP_E_PARAM, "SIPStatusCode is error");
        return BP_E_PARAM;
    }
    SAI_IE_STATUS_LINE_S st = {};
    st.u16Status = static_cast<uint16_t>(c.pstSip->status_code);
    return Add(c, SAI_IE_TYPE_STATUS_LINE, &st, sizeof(st));
}

// Copies the Via headers in message order, topmost first, up to SAI_VIA_MAX; later ones are
// dropped without a log line. One entry with a bad transport or host makes the function return
// before Add, so the message then gets no Via field at all instead of a list with a gap.
uint32_t Via(Ctx &c)
{
    auto up = std::make_unique<SAI_IE_VIA_S>();
    SAI_IE_VIA_S &st = *up;
    memset(&st, 0, sizeof(st));
    int s32N = osip_list_size(&c.pstSip->vias);
    for (int i = 0; i < s32N && st.u16Num < SAI_VIA_MAX; i++) {
        osip_via_t *pstVia = static_cast<osip_via_t *>(osip_list_get(&c.pstSip->vias, i));
        SAI_VIA_ITEM_S &it = st.astItem[st.u16Num];
        // Only UDP and TCP can be expressed in u8Udp, as 1 and 0. Any other transport, such as
        // TLS, has to be refused here or it would be stored as TCP.
        if (pstVia == nullptr || pstVia->protocol == nullptr ||
            (strcasecmp(pstVia->protocol, "UDP") != 0 && strcasecmp(pstVia->protocol, "TCP") != 0)) {
            SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, "Fail to get Transport");
            return SA_ERR_SIP_FIELD;
        }
        it.u8Udp = strcasecmp(pstVia->protocol, "UDP") == 0 ? 1 : 0;
        bool bIpv4 = false;
        uint32_t u32Ret = PutHost(pstVia->host, &it.u16HostType, &it.u32Ip, &it.u16HostLen, it.szHost, &bIpv4);
        if (u32Ret != 0)
            return u32Ret;
        if (bIpv4)
            PutPort(pstVia->port, &it.u8PortPresent, &it.u16Port);
        // Only the topmost entry describes the last hop. In a response that entry is the one this
        // side wrote into its own request, which is why the peer's view of us can be read from it.
        if (i == 0) {
            /* Where the datagram really came from, and (responses) what
             * the peer saw of us. */
            if (c.u32SrcIp != 0) {
                it.u8SrcPresent = 1;
                it.u32SrcIp = c.u32SrcIp;
                it.u16SrcPort = c.u16SrcPort;
            }
            if (c.pstSip->sip_method == nullptr) {
                osip_generic_param_t *pstP = nullptr;
                in_addr stA;
                // The address must parse, otherwise the parameter is treated as absent and the
                // rest of the entry is still used. The cast is needed because oSIP takes the name
                // as a non-const pointer.
                if (osip_via_param_get_byname(pstVia, const_cast<char *>("received"), &pstP) >= 0 && pstP != nullptr &&
                    pstP->gvalue != nullptr && inet_aton(pstP->gvalue, &stA) != 0) {
                    it.u8RcvdPresent = 1;
                    it.u32RcvdIp = ntohl(stA.s_addr);
                }
                pstP = nullptr;
                // A bare "rport" without a value is how a sender asks to have the port filled in,
                // so it carries no number. It shows up as a null or empty gvalue and leaves
                // u8RportPresent at 0.
                if (osip_via_param_get_byname(pstVia, const_cast<char *>("rport"), &pstP) >= 0 && pstP != nullptr &&
                    pstP->gvalue != nullptr && pstP->gvalue[0] != '\0') {
                    it.u8RportPresent = 1;
                    it.u16Rport = static_cast<uint16_t>(strtoul(pstP->gvalue, nullptr, 10));
                }
            }
        }
        st.u16Num++;
    }
    return Add(c, SAI_IE_TYPE_VIA, &st, sizeof(st));
}

// Splits the header into its number and its method code: "4711 INVITE" gives u32Seq 4711 and
// u8Method 2. A method that StackMethodToApp does not list drops the field, number included.
uint32_t CSeq(Ctx &c)
{
    if (c.pstSip->cseq == nullptr || c.pstSip->cseq->number == nullptr) {
        SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, "Fail to get CSEQ");
        return SA_ERR_SIP_FIELD;
    }
    SAI_IE_CSEQ_S st = {};
    st.u32Seq = static_cast<uint32_t>(strtoul(c.pstSip->cseq->number, nullptr, 10));
    int s32M = StackMethodToApp(c.pstSip->cseq->method);
    if (s32M < 0) {
        SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, "Fail to change method[%s].",
               c.pstSip->cseq->method != nullptr ? c.pstSip->cseq->method : "");
        return SA_ERR_SIP_FIELD;
    }
    st.u8Method = static_cast<uint8_t>(s32M);
    return Add(c, SAI_IE_TYPE_CSEQ, &st, sizeof(st));
}

// One reader serves both headers because oSIP uses the same structure for From and To, and the SAI
// record has the same layout too; only the field type passed to Add differs. User, host and port
// are copied, while the display name and the tag are not. SA_SIPTOSAI_SIPProcGeneralRsp also calls
// it directly and, unlike the table loop, treats its failure as fatal.
uint32_t FromTo(Ctx &c, bool bFrom)
{
    osip_from_t *pstH = bFrom ? c.pstSip->from : c.pstSip->to;
    if (pstH == nullptr || pstH->url == nullptr) {
        SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, bFrom ? "Fail to get From IE" : "Fail to get To IE");
        return SA_ERR_SIP_FIELD;
    }
    SAI_IE_FROM_S st = {};
    PutUser(pstH->url->username, &st.u8UserPresent, &st.u16UserLen, st.szUser);
    bool bIpv4 = false;
    if (PutHost(pstH->url->host, &st.u16HostType, &st.u32Ip, &st.u16HostLen, st.szHost, &bIpv4) != 0) {
        SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, "Fail to get From or To Header");
        return SA_ERR_SIP_FIELD;
    }
    if (bIpv4)
        PutPort(pstH->url->port, &st.u8PortPresent, &st.u16Port);
    return Add(c, bFrom ? SAI_IE_TYPE_FROM : SAI_IE_TYPE_TO, &st, sizeof(st));
}

// An absent list is a normal case and returns 0 with nothing added. An entry without URL, scheme
// or host, or with a bad host, gives up the complete list, because a route set with a hop missing
// would lead elsewhere. Entries beyond SAI_ROUTE_MAX are left out without a log line.
uint32_t Routes(Ctx &c, bool bRecord)
{
    osip_list_t *pstList = bRecord ? &c.pstSip->record_routes : &c.pstSip->routes;
    if (osip_list_size(pstList) <= 0) {
        SA_LOG(BP_LOG_DETAIL, 0, bRecord ? "Failed to get record-route list." : "Failed to get route list.");
        return 0;
    }
    auto up = std::make_unique<SAI_IE_ROUTE_S>();
    SAI_IE_ROUTE_S &st = *up;
    memset(&st, 0, sizeof(st));
    for (int i = 0; i < osip_list_size(pstList) && st.u16Num < SAI_ROUTE_MAX; i++) {
        osip_route_t *pstR = static_cast<osip_route_t *>(osip_list_get(pstList, i));
        SAI_ROUTE_ITEM_S &it = st.astItem[st.u16Num];
        const char *pszEntryFail = nullptr;
        if (pstR == nullptr || pstR->url == nullptr)
            pszEntryFail = "osip_route_get_url fail.";
        else if (pstR->url->scheme == nullptr)
            pszEntryFail = "osip_uri_get_scheme fail.";
        else if (pstR->url->host == nullptr)
            pszEntryFail = "Fail to get host";
        if (pszEntryFail != nullptr) {
            SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, "%s", pszEntryFail);
            SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, "Fail to get IeRoute header");
            return SA_ERR_SIP_FIELD;
        }
        if (strcasecmp(pstR->url->scheme, "UDP") == 0 || strcasecmp(pstR->url->scheme, "TCP") == 0) {
            it.u8TransGiven = 1;
            it.u8Udp = strcasecmp(pstR->url->scheme, "UDP") == 0 ? 1 : 0;
        } else {
            SA_LOG(BP_LOG_NOTICE, 0, "Transport %s is unknown.", pstR->url->scheme);
        }
        bool bIpv4 = false;
        if (PutHost(pstR->url->host, &it.u16HostType, &it.u32Ip, &it.u16HostLen, it.szHost, &bIpv4) != 0) {
            SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, "Fail to get IeRoute header");
            return SA_ERR_SIP_FIELD;
        }
        if (bIpv4)
            PutPort(pstR->url->port, &it.u8PortPresent, &it.u16Port);
        PutUser(pstR->url->username, &it.u8UserPresent, &it.u16UserLen, it.szUser);
        st.u16Num++;
    }
    // The length is worked out from the number of entries in use, so unused slots take no room in
    // the message. Via and Contact pass their full record size instead.
    return Add(c, bRecord ? SAI_IE_TYPE_RECORD_ROUTE : SAI_IE_TYPE_ROUTE, &st, SAI_RouteLen(st.u16Num));
}

// The CSeq method is only a gate here: it has to be one that StackMethodToApp knows, but its code
// is not stored. After that the rules are those of Routes: no list gives 0 and no field, one bad
// entry drops them all, and entries past SAI_CONTACT_MAX are ignored.
uint32_t Contact(Ctx &c)
{
    if (c.pstSip->cseq == nullptr || StackMethodToApp(c.pstSip->cseq->method) < 0) {
        SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, "Fail to get method.");
        return SA_ERR_SIP_FIELD;
    }
    if (osip_list_size(&c.pstSip->contacts) <= 0) {
        SA_LOG(BP_LOG_DETAIL, 0, "Failed to get contact list.");
        return 0;
    }
    auto up = std::make_unique<SAI_IE_CONTACT_S>();
    SAI_IE_CONTACT_S &st = *up;
    memset(&st, 0, sizeof(st));
    for (int i = 0; i < osip_list_size(&c.pstSip->contacts) && st.u16Num < SAI_CONTACT_MAX; i++) {
        osip_contact_t *pstC = static_cast<osip_contact_t *>(osip_list_get(&c.pstSip->contacts, i));
        SAI_CONTACT_ITEM_S &it = st.astItem[st.u16Num];
        if (pstC == nullptr) {
            SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, "Fail to get pstContact");
            return SA_ERR_SIP_FIELD;
        }
        // The wildcard form "Contact: *" ends up here as well, since oSIP keeps it without a URL.
        // A message that carries it gets no Contact field.
        if (pstC->url == nullptr) {
            SA_LOG(BP_LOG_DETAIL, BP_E_PARAM, "pstContact->url is NULL");
            return BP_E_PARAM;
        }
        if (pstC->url->scheme == nullptr ||
            (strcasecmp(pstC->url->scheme, "sip") != 0 && strcasecmp(pstC->url->scheme, "sips") != 0)) {
            SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, "pstSipUri scheme error.");
            return SA_ERR_SIP_FIELD;
        }
        PutUser(pstC->url->username, &it.u8UserPresent, &it.u16UserLen, it.szUser);
        bool bIpv4 = false;
        if (PutHost(pstC->url->host, &it.u16HostType, &it.u32Ip, &it.u16HostLen, it.szHost, &bIpv4) != 0) {
            SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, "Fail to Add astContactItem");
            return SA_ERR_SIP_FIELD;
        }
        if (bIpv4)
            PutPort(pstC->url->port, &it.u8PortPresent, &it.u16Port);
        st.u16Num++;
    }
    return Add(c, SAI_IE_TYPE_CONTACT, &st, sizeof(st));
}

uint32_t CallId(Ctx &c)
{
    osip_call_id_t *pstId = c.pstSip->call_id;
    if (pstId == nullptr || pstId->number == nullptr) {
        SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, "Fail to get pstCallID");
        return SA_ERR_SIP_FIELD;
    }
    SAI_IE_CALL_ID_S st = {};
    /* A Call-ID without host part is kept as its number alone. */
    int s32Len = pstId->host != nullptr
                     ? snprintf(st.szCallId, sizeof(st.szCallId), "%s@%s", pstId->number, pstId->host)
                     : snprintf(st.szCallId, sizeof(st.szCallId), "%s", pstId->number);
    // snprintf returns the length it needed, not the length it wrote, so a result equal to the
    // buffer size or above it means that the text was cut. Such an id is refused, as a shortened
    // Call-ID would no longer identify the same call.
    if (s32Len < 0 || s32Len >= static_cast<int>(sizeof(st.szCallId))) {
        SA_LOG(BP_LOG_DETAIL, BP_E_PARAM, "The length of call id(%s@%s) is bigger than max length 128.", pstId->number,
               pstId->host != nullptr ? pstId->host : "");
        return BP_E_PARAM;
    }
    st.u16Len = static_cast<uint16_t>(s32Len);
    return Add(c, SAI_IE_TYPE_CALL_ID, &st, sizeof(st));
}

// Reads a header that is one decimal number, used for Expires and Max-Forwards. "3600" gives 3600;
// a text that does not begin with a number gives 0 and the field is still added. A missing header
// adds no field, so a receiver can tell it from a real 0.
uint32_t Number(Ctx &c, const char *pszName, uint32_t u32Type, const char *pszMiss)
{
    const char *psz = HeaderValue(c.pstSip, pszName);
    if (psz == nullptr) {
        SA_LOG(BP_LOG_DETAIL, 0, "%s", pszMiss);
        return 0;
    }
    SAI_IE_U32_S st = {static_cast<uint32_t>(strtoul(psz, nullptr, 10))};
    return Add(c, u32Type, &st, sizeof(st));
}

// Both the content type and a body are required. A message without a body therefore takes one of
// the two failure returns, which SA_SIPTOSAI_SaiMake only logs. Only the first body of the list is
// taken, so further parts of a multipart message are not carried.
uint32_t Body(Ctx &c)
{
    osip_content_type_t *pstCt = c.pstSip->content_type;
    if (pstCt == nullptr || pstCt->type == nullptr || pstCt->subtype == nullptr) {
        SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, "Fail to get pstContentType");
        return SA_ERR_SIP_FIELD;
    }
    osip_body_t *pstB = static_cast<osip_body_t *>(osip_list_get(&c.pstSip->bodies, 0));
    if (pstB == nullptr || pstB->body == nullptr) {
        SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, "osip_message_get_body fail.");
        return SA_ERR_SIP_FIELD;
    }
    auto up = std::make_unique<SAI_IE_BODY_S>();
    SAI_IE_BODY_S &st = *up;
    memset(&st, 0, sizeof(st));
    st.u8HasBodyType = 1;
    st.u16TypeLen = SAI_SetText(st.szType, sizeof(st.szType), pstCt->type);
    st.u16SubTypeLen = SAI_SetText(st.szSubType, sizeof(st.szSubType), pstCt->subtype);
    const char *psz = pstB->body;
    size_t szLen = pstB->length;
    size_t szSkip = 0;
    // Line breaks ahead of the content are passed over, and the bound keeps a body made only of
    // line breaks from running past its end. For "\r\n\r\nv=0" with length 7, szSkip becomes 4 and
    // three characters remain to copy.
    while (szSkip < szLen && (psz[szSkip] == '\r' || psz[szSkip] == '\n'))
        szSkip++;
    // The copy stops at the first zero byte or at the end of the body, whichever comes first, and
    // is then capped at SAI_BODY_MAX so that it fits the record.
    size_t szCopy = strnlen(psz + szSkip, szLen - szSkip);
    if (szCopy > SAI_BODY_MAX)
        szCopy = SAI_BODY_MAX;
    memcpy(st.szBody, psz + szSkip, szCopy);
    st.u32BodyLen = static_cast<uint32_t>(szLen > SAI_BODY_MAX ? SAI_BODY_MAX : szLen);
    return Add(c, SAI_IE_TYPE_BODY, &st, sizeof(st));
}

template <unsigned N>
void Group(SAI_AUTH_TEXT_S<N> &stG, const char *psz, bool bUnterminated = false)
{
    if (psz == nullptr)
        return;
    stG.u8Present = 1;
    stG.u16Len = SAI_SetText(stG.szText, N, psz, bUnterminated);
}

std::string StripQuotes(const char *psz)
{
    std::string s = psz != nullptr ? psz : "";
    // The size test keeps a text consisting of one quote character from being taken as both the
    // opening and the closing quote. "\"auth\"" becomes auth, and a text quoted on one side only
    // stays as it is.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    return s;
}

// Handles Authorization and Proxy-Authorization, which differ only in the list read, the log lines
// and the field type. Only the first set of credentials is used. The scheme is mandatory, while
// each other parameter is optional and marked through its group.
uint32_t Authorization(Ctx &c, bool bProxy)
{
    osip_list_t *pstList = bProxy ? &c.pstSip->proxy_authorizations : &c.pstSip->authorizations;
    if (osip_list_size(pstList) <= 0) {
        SA_LOG(BP_LOG_DETAIL, 0, bProxy ? "Fail to get ProxyAuthorization list" : "Fail to get Authorization list");
        return 0;
    }
    osip_authorization_t *pstA = static_cast<osip_authorization_t *>(osip_list_get(pstList, 0));
    if (pstA == nullptr) {
        SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, bProxy ? "Fail to get ProxyAuthorization" : "Fail to get Authorization");
        return SA_ERR_SIP_FIELD;
    }
    if (pstA->auth_type == nullptr) {
        SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, "NULL of sip authorization scheme");
        SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD,
               bProxy ? "Fail to get stSaiIeProxyAuthorization header" : "Fail to Add stSaiIeAuthorization header");
        return SA_ERR_SIP_FIELD;
    }
    SAI_IE_AUTHORIZATION_S st = {};
    st.stScheme.u16Len = SAI_SetText(st.stScheme.szText, sizeof(st.stScheme.szText), pstA->auth_type);
    Group(st.stUserName, pstA->username);
    Group(st.stRealm, pstA->realm);
    Group(st.stNonce, pstA->nonce, true);
    Group(st.stUri, pstA->uri);
    Group(st.stResponse, pstA->response, true);
    Group(st.stAlgorithm, pstA->algorithm);
    Group(st.stCNonce, pstA->cnonce, true);
    Group(st.stOpaque, pstA->opaque);
    // The null test has to stay outside Group, because StripQuotes turns null into an empty text
    // and Group would mark that as present. The temporary string lives until the end of the
    // statement, long enough for Group to copy from it.
    if (pstA->message_qop != nullptr)
        Group(st.stQop, StripQuotes(pstA->message_qop).c_str());
    Group(st.stNonceCount, pstA->nonce_count);
    return Add(c, bProxy ? SAI_IE_TYPE_PROXY_AUTHORIZATION : SAI_IE_TYPE_AUTHORIZATION, &st, sizeof(st));
}

// The counterpart of Authorization for challenges, built the same way: first challenge only,
// scheme mandatory, the rest optional. The qop list goes in as oSIP holds it, without the quote
// stripping that Authorization applies.
uint32_t Authenticate(Ctx &c, bool bProxy)
{
    osip_list_t *pstList = bProxy ? &c.pstSip->proxy_authenticates : &c.pstSip->www_authenticates;
    if (osip_list_size(pstList) <= 0) {
        SA_LOG(BP_LOG_DETAIL, 0, bProxy ? "Fail to get ProxyAuthenticate list" : "Fail to get Authorizate");
        return 0;
    }
    osip_www_authenticate_t *pstW = static_cast<osip_www_authenticate_t *>(osip_list_get(pstList, 0));
    if (pstW == nullptr) {
        SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, "Fail to get Authorizate");
        return SA_ERR_SIP_FIELD;
    }
    if (pstW->auth_type == nullptr) {
        SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD, "NULL of sip authenticate scheme");
        SA_LOG(BP_LOG_DETAIL, SA_ERR_SIP_FIELD,
               bProxy ? "Fail to get info from www or auth ie" : "Fail to Add stSaiIeWWWAuthenticate header");
        return SA_ERR_SIP_FIELD;
    }
    SAI_IE_WWW_AUTHENTICATE_S st = {};
    st.stScheme.u16Len = SAI_SetText(st.stScheme.szText, sizeof(st.stScheme.szText), pstW->auth_type);
    Group(st.stRealm, pstW->realm);
    Group(st.stDomain, pstW->domain);
    Group(st.stNonce, pstW->nonce, true);
    Group(st.stOpaque, pstW->opaque);
    Group(st.stAlgorithm, pstW->algorithm);
    Group(st.stQop, pstW->qop_options);
    return Add(c, bProxy ? SAI_IE_TYPE_PROXY_AUTHENTICATE : SAI_IE_TYPE_WWW_AUTHENTICATE, &st, sizeof(st));
}

uint32_t UserAgent(Ctx &c)
{
    const char *psz = HeaderValue(c.pstSip, "user-agent");
    if (psz == nullptr) {
        SA_LOG(BP_LOG_DETAIL, 0, "Fail to get pstOsipUserAgent");
        return 0;
    }
    SAI_IE_USER_AGENT_S st = {};
    st.u32Flag = 1;
    st.u16Len = SAI_SetText(st.szText, sizeof(st.szText), psz);
    return Add(c, SAI_IE_TYPE_USER_AGENT, &st, sizeof(st), "Fail to Add IE to SAI(UserAgent) message");
}

uint32_t Event(Ctx &c)
{
    const char *psz = HeaderValue(c.pstSip, "Event");
    if (psz == nullptr) {
        SA_LOG(BP_LOG_DETAIL, 0, "Fail to get pstEvent");
        return 0;
    }
    SAI_IE_EVENT_S st = {};
    st.u32Len = SAI_SetText(st.szEvent, sizeof(st.szEvent), psz);
    return Add(c, SAI_IE_TYPE_EVENT, &st, sizeof(st));
}

// Serves two record types of their own layout, chosen by u32Type. Every type other than
// SAI_IE_TYPE_SUBJECT is written as a date record, so a further text header needs its own branch
// here before ReadKind may pass it in.
uint32_t Text(Ctx &c, const char *pszName, uint32_t u32Type, const char *pszMiss)
{
    const char *psz = HeaderValue(c.pstSip, pszName);
    if (psz == nullptr) {
        SA_LOG(BP_LOG_DETAIL, 0, "%s", pszMiss);
        return 0;
    }
    if (u32Type == SAI_IE_TYPE_SUBJECT) {
        SAI_IE_SUBJECT_S st = {};
        SAI_SetText(st.szText, sizeof(st.szText), psz);
        return Add(c, u32Type, &st, sizeof(st), "Fail to Add IE to SAI(Subject) message");
    }
    SAI_IE_DATE_S st = {};
    SAI_SetText(st.szText, sizeof(st.szText), psz);
    return Add(c, u32Type, &st, sizeof(st));
}

// Parses a list of name=value pairs separated by ';' into a fixed record. Names are compared
// without regard to case and unknown ones are logged and skipped. The record is added even when no
// pair was usable, so its presence shows only that the header was there.
uint32_t OutUserInfo(Ctx &c)
{
    const char *psz = HeaderValue(c.pstSip, "OutUserInfo");
    if (psz == nullptr) {
        SA_LOG(BP_LOG_DETAIL, 0, "Fail to get pstOsipUserInfo");
        return 0;
    }
    SAI_IE_OUT_USER_INFO_S st = {};
    std::string strAll = psz;
    size_t szPos = 0;
    // The position always moves one past the separator found, which ends the loop.
    // "UserName=bob;UserPri=3" has 22 characters: the first part ends at 12, the second starts at
    // 13 and ends at 22, and position 23 stops the loop. A trailing ';' leaves the position equal
    // to the size, which substr allows and which gives an empty part.
    while (szPos <= strAll.size()) {
        size_t szEnd = strAll.find(';', szPos);
        if (szEnd == std::string::npos)
            szEnd = strAll.size();
        std::string strPart = strAll.substr(szPos, szEnd - szPos);
        szPos = szEnd + 1;
        if (strPart.empty())
            continue; /* runs of ';' count as one */
        // Equals signs ahead of the name are dropped, so "=UserName=bob" reads as "UserName=bob".
        // A part made up of nothing else has no name and is skipped.
        size_t szLead = strPart.find_first_not_of('=');
        if (szLead == std::string::npos) {
            SA_LOG(BP_LOG_DETAIL, 0, "Failed to get the param of user info ie.");
            continue;
        }
        strPart = strPart.substr(szLead);
        size_t szEq = strPart.find('=');
        std::string strName = strPart.substr(0, szEq);
        // The split is at the first '=', so later ones stay in the value: "UserName=a=b" gives
        // "a=b". A name without '=' gets an empty value, which makes a bare "UserPri" 0.
        std::string strValue = szEq == std::string::npos ? "" : strPart.substr(szEq + 1);
        if (strcasecmp(strName.c_str(), "DomainId") == 0)
            SAI_SetText(st.szDomainId, sizeof(st.szDomainId), strValue.c_str());
        else if (strcasecmp(strName.c_str(), "UserName") == 0)
            SAI_SetText(st.szUserName, sizeof(st.szUserName), strValue.c_str());
        else if (strcasecmp(strName.c_str(), "UserPri") == 0)
            st.u32UserPri = static_cast<uint32_t>(strtoul(strValue.c_str(), nullptr, 10));
        else
            SA_LOG(BP_LOG_DETAIL, 0, "Invalid param name(%s) of user info ie.", strName.c_str());
    }
    return Add(c, SAI_IE_TYPE_OUT_USER_INFO, &st, sizeof(st));
}

// Links the kinds in the rows to their readers. A result of 0 means that the field was added or
// that there was nothing to add; other codes are only logged by the caller. A kind without a case
// counts as nothing to add, so putting a new kind into a row has no effect until it gets a case
// here.
uint32_t ReadKind(Ctx &c, uint32_t u32Kind)
{
    switch (u32Kind) {
    case R_RL: return ReqLine(c);
    case R_SL: return StatusLine(c);
    case R_VIA: return Via(c);
    case R_CSEQ: return CSeq(c);
    case R_FROM: return FromTo(c, true);
    case R_TO: return FromTo(c, false);
    case R_RT: return Routes(c, false);
    case R_RR: return Routes(c, true);
    case R_CT: return Contact(c);
    case R_CID: return CallId(c);
    case R_EXP: return Number(c, "expires", SAI_IE_TYPE_EXPIRES, "Fail to get expires");
    case R_MF: return Number(c, "max-forwards", SAI_IE_TYPE_MAX_FORWARDS, "Fail to get MaxForwards");
    case R_BODY: return Body(c);
    case R_AUTH: return Authorization(c, false);
    case R_PAUTHN: return Authenticate(c, true);
    case R_PAUTH: return Authorization(c, true);
    case R_WWW: return Authenticate(c, false);
    case R_UA: return UserAgent(c);
    case R_EV: return Event(c);
    case R_SS: return 0; /* never read: only owners write it */
    case R_OUI: return OutUserInfo(c);
    case R_SUBJ: return Text(c, "subject", SAI_IE_TYPE_SUBJECT, "Fail to get pstOsipSubject");
    case R_DATE: return Text(c, "date", SAI_IE_TYPE_DATE, "Fail to get pstOsipDateInfo");
    default: return 0;
    }
}

} // namespace

// The caller has to set u32MsgType in pstMsg beforehand, as it selects the row. A result of 0 does
// not say that every field was converted: a reader's failure is logged and the loop goes on with
// the next kind. Only null pointers and a type out of range give an error, so a receiver must
// check for the fields it needs.
uint32_t SA_SIPTOSAI_SaiMake(osip_message_t *pstSip, SAI_MSG_HEAD_S *pstMsg, uint32_t u32Max, uint32_t u32SrcIp,
                             uint16_t u16SrcPort)
{
    if (pstSip == nullptr || pstMsg == nullptr)
        return BP_E_PARAM;
    if (pstMsg->u32MsgType >= SAI_MSG_BUTT) {
        SA_LOG(BP_LOG_ERROR, SAI_ERR_MSG_TYPE, "The MsgType %u is error.", pstMsg->u32MsgType);
        return SAI_ERR_MSG_TYPE;
    }
    Ctx c = {pstSip, pstMsg, u32Max, u32SrcIp, u16SrcPort};
    const Row *pstRow = RowOf(pstMsg->u32MsgType);
    for (uint32_t u32Kind : pstRow->au32Kind) {
        if (u32Kind == kEnd)
            break;
        uint32_t u32Ret = ReadKind(c, u32Kind);
        if (u32Ret != 0)
            SA_LOG(BP_LOG_DETAIL, u32Ret, "Add ie Failed, id type %u", u32Kind);
    }
    return 0;
}

// Makes the SAI message for the outcome of a request sent earlier. The response is looked at first
// because an event may carry both pointers, and the request alone is the sign that no answer came.
// u32ReqType is kept in the message so that the owner can tell what was answered.
uint32_t SA_SIPTOSAI_SIPProcGeneralRsp(uint32_t u32CtlId, uint32_t u32ReqType, const SA_UA_EVENT_S *pstEvt,
                                       SAI_MSG_HEAD_S *pstMsg, uint32_t u32Max)
{
    if (pstEvt == nullptr || pstMsg == nullptr)
        return BP_E_PARAM;
    pstMsg->u32CtlId = u32CtlId;
    pstMsg->u32ReqMsgType = u32ReqType;
    if (pstEvt->pstResponse != nullptr) {
        // The status selects the message type and with it the row. Success and failure of request
        // type 14 have types of their own: 200 gives 26 and 404 gives 28 there, while for other
        // requests they give SAI_MSG_RSP_SUCCESS and SAI_MSG_RSP_FAILURE. A 302 gives the redirect
        // type for any request.
        int s = pstEvt->pstResponse->status_code;
        if (s >= 180 && s <= 183)
            pstMsg->u32MsgType = SAI_MSG_RSP_PROVISIONAL;
        else if (s >= 200 && s <= 299)
            pstMsg->u32MsgType = u32ReqType == 14 ? 26u : static_cast<uint32_t>(SAI_MSG_RSP_SUCCESS);
        else if (s >= 300 && s <= 399)
            pstMsg->u32MsgType = SAI_MSG_RSP_REDIRECT;
        else
            pstMsg->u32MsgType = u32ReqType == 14 ? 28u : static_cast<uint32_t>(SAI_MSG_RSP_FAILURE);
        if (SA_SIPTOSAI_SaiMake(pstEvt->pstResponse, pstMsg, u32Max, pstEvt->u32SrcIp, pstEvt->u16SrcPort) != 0) {
            SA_LOG(BP_LOG_ERROR, SAI_ERR_MAKE, "Fail To make sai message");
            return SAI_ERR_MAKE;
        }
        return 0;
    }
    if (pstEvt->pstRequest != nullptr) {
        /* No answer at all: a made-up 408 with the request's To and From;
         * owners match it by control id and request type. */
        pstMsg->u32MsgType = SAI_MSG_RSP_FAILURE;
        // The fields are added by hand since the row for a failure response would read its status
        // line from a message that is a request, and StatusLine refuses one. After an error pstMsg
        // may already hold some of these fields.
        SAI_IE_STATUS_LINE_S stSl = {};
        stSl.u16Status = 408;
        if (SAI_AddIE(SAI_IE_TYPE_STATUS_LINE, &stSl, sizeof(stSl), u32Max, pstMsg) != 0) {
            SA_LOG(BP_LOG_ERROR, SAI_ERR_ADD_IE, "Fail to Add IE to SAI message");
            return SAI_ERR_MAKE;
        }
        // There was no datagram, so the source address and port are 0.
        Ctx c = {pstEvt->pstRequest, pstMsg, u32Max, 0, 0};
        if (FromTo(c, false) != 0 || FromTo(c, true) != 0) {
            SA_LOG(BP_LOG_ERROR, SAI_ERR_MAKE, "Fail To make sai message");
            return SAI_ERR_MAKE;
        }
        return 0;
    }
    SA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param, response and request are NULL.");
    return BP_E_PARAM;
}

namespace {

/* The type of a request by method, among those a receiver accepts. */
struct MethodType {
    const char *pszMethod;
    uint32_t u32Type;
};

// Searches one of the tables below without regard to case. The result is signed so that -1 can
// stand for a null or unlisted method; callers test for it before casting to the unsigned message
// type.
int TypeOf(const char *pszMethod, const MethodType *pstTable, size_t szN)
{
    if (pszMethod == nullptr)
        return -1;
    for (size_t i = 0; i < szN; i++)
        if (strcasecmp(pszMethod, pstTable[i].pszMethod) == 0)
            return static_cast<int>(pstTable[i].u32Type);
    return -1;
}

// The same method has a different type inside and outside a call: INFO is 18 here and 35 in
// kCallReq, MESSAGE 33 and 37, OPTIONS 9 and 36. Each type named in these tables needs a row in
// RowOf, otherwise its message would come out without fields.
const MethodType kNonInviteReq[] = {{"REGISTER", 10}, {"INFO", 18},     {"NOTIFY", 31},
                                    {"MESSAGE", 33},  {"SUBSCRIBE", 32}, {"OPTIONS", 9}};
// REGISTER and SUBSCRIBE are missing because their responses arrive as registration and
// subscription events, which SA_SIPTOSAI_EventToSai handles in separate branches.
const MethodType kNonInviteRsp[] = {{"INFO", 18}, {"NOTIFY", 31}, {"MESSAGE", 33}, {"OPTIONS", 9}};
const MethodType kCallReq[] = {{"INFO", 35}, {"OPTIONS", 36}, {"MESSAGE", 37}};

const char *MethodOf(const osip_message_t *pstReq)
{
    return pstReq != nullptr ? pstReq->sip_method : nullptr;
}

/* The receivers of the stack's events, as the dispatcher names them. */
enum class Recv {
    REG_RSP, INVITE, INVITE_RSP, ACK, CANCEL, CALL_NO_INVITE_REQ, CALL_RSP, CALL_CLOSE, NON_INVITE_REQ, NON_INVITE_RSP,
    SUBSCRIBE_REQ, SUBSCRIBE_RSP, NOTIFY_RSP,
};

/* The dispatcher's line for a receiver that failed; gives the code. */
uint32_t RecvFailed(uint32_t u32Err, Recv eRecv)
{
    switch (eRecv) {
    case Recv::REG_RSP: SA_LOG(BP_LOG_ERROR, u32Err, "[err:%u]__SA_RegRspRecv fail.", u32Err); break;
    case Recv::INVITE: SA_LOG(BP_LOG_ERROR, u32Err, "[err:%u]__SA_InviteRecv fail.", u32Err); break;
    case Recv::INVITE_RSP: SA_LOG(BP_LOG_ERROR, u32Err, "[err:%u]__SA_InviteRspRecv fail.", u32Err); break;
    case Recv::ACK: SA_LOG(BP_LOG_ERROR, u32Err, "[err:%u]__SA_AckRecv fail.", u32Err); break;
    case Recv::CANCEL: SA_LOG(BP_LOG_ERROR, u32Err, "[err:%u]__SA_CancelRecv fail.", u32Err); break;
    case Recv::CALL_NO_INVITE_REQ:
        SA_LOG(BP_LOG_ERROR, u32Err, "[err:%u]__SA_CallNoInviteReqRecv fail.", u32Err);
        break;
    case Recv::CALL_RSP: SA_LOG(BP_LOG_ERROR, u32Err, "[err:%u]__SA_CallRspRecv fail.", u32Err); break;
    case Recv::CALL_CLOSE: SA_LOG(BP_LOG_ERROR, u32Err, "[err:%u]__SA_CallCloseRecv fail.", u32Err); break;
    case Recv::NON_INVITE_REQ: SA_LOG(BP_LOG_ERROR, u32Err, "[err:%u]__SA_NonInviteReqRecv fail.", u32Err); break;
    case Recv::NON_INVITE_RSP: SA_LOG(BP_LOG_ERROR, u32Err, "[err:%u]__SA_NonInviteRspRecv fail.", u32Err); break;
    case Recv::SUBSCRIBE_REQ: SA_LOG(BP_LOG_ERROR, u32Err, "[err:%u]__SA_SubscribeReqRecv fail.", u32Err); break;
    case Recv::SUBSCRIBE_RSP: SA_LOG(BP_LOG_ERROR, u32Err, "[err:%u]__SA_SubscribeRspRecv fail.", u32Err); break;
    case Recv::NOTIFY_RSP: SA_LOG(BP_LOG_ERROR, u32Err, "[err:%u]__SA_NotifyRspRecv fail.", u32Err); break;
    }
    return u32Err;
}

// Common path for incoming requests. The message is passed separately from the event because an
// ACK may sit in another member than other requests. The type must be in place before
// SA_SIPTOSAI_SaiMake runs, as it selects the row. A null message is reported in the same way as a
// failed conversion.
uint32_t RequestEvent(const SA_UA_EVENT_S *pstEvt, osip_message_t *pstSip, uint32_t u32Type, SAI_MSG_HEAD_S *pstMsg,
                      uint32_t u32Max, Recv eRecv)
{
    pstMsg->u32CtlId = 0xFFFFFFFFu;
    pstMsg->u32ReqMsgType = 255;
    pstMsg->u32MsgType = u32Type;
    if (pstSip == nullptr || SA_SIPTOSAI_SaiMake(pstSip, pstMsg, u32Max, pstEvt->u32SrcIp, pstEvt->u16SrcPort) != 0) {
        SA_LOG(BP_LOG_ERROR, SAI_ERR_MAKE, "[errno:%u]Fail to make sai message.", SAI_ERR_MAKE);
        return RecvFailed(SAI_ERR_MAKE, eRecv);
    }
    return 0;
}

/* How a receiver words a response it could not convert. */
enum class RspWords { REGISTER, RESP, IN_CALL, DIALOG };

// Common path for responses. s32ReqType is the type of the request being answered, or -1 when the
// method does not belong to this event; that has to be caught before the cast below, which would
// turn it into 4294967295. eRecv and eWords affect only the wording of the log.
uint32_t ResponseEvent(const SA_UA_EVENT_S *pstEvt, int s32ReqType, SAI_MSG_HEAD_S *pstMsg, uint32_t u32Max,
                       Recv eRecv, RspWords eWords)
{
    if (s32ReqType < 0) {
        // The fallback text is needed because a null pointer must not reach a %s.
        SA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Sip method %s is err.", MethodOf(pstEvt->pstRequest) != nullptr
                                                                  ? MethodOf(pstEvt->pstRequest)
                                                                  : "(none)");
        return RecvFailed(102, eRecv);
    }
    if (SA_SIPTOSAI_SIPProcGeneralRsp(pstEvt->u32CtlId, static_cast<uint32_t>(s32ReqType), pstEvt, pstMsg, u32Max) !=
        0) {
        switch (eWords) {
        case RspWords::REGISTER: SA_LOG(BP_LOG_ERROR, SA_ERR_SIP_TO_SAI, "Proc sip rsp message fail."); break;
        case RspWords::RESP: SA_LOG(BP_LOG_ERROR, SA_ERR_SIP_TO_SAI, "Proc sip resp message fail."); break;
        case RspWords::IN_CALL:
            SA_LOG(BP_LOG_ERROR, SA_ERR_SIP_TO_SAI, "Proc sip resp message fail, u32CtlId %u, u32MsgType %u.",
                   pstEvt->u32CtlId, static_cast<uint32_t>(s32ReqType));
            break;
        case RspWords::DIALOG: SA_LOG(BP_LOG_ERROR, SA_ERR_SIP_TO_SAI, "Proc sip message fail."); break;
        }
        return RecvFailed(SA_ERR_SIP_TO_SAI, eRecv);
    }
    return 0;
}

bool MethodIs(const SA_UA_EVENT_S *pstEvt, const char *pszMethod)
{
    const char *psz = MethodOf(pstEvt->pstRequest);
    return psz != nullptr && strcasecmp(psz, pszMethod) == 0;
}

} // namespace

// Sorts a stack event by its number and passes it to RequestEvent or ResponseEvent with the
// message type that fits. Both pointers must be valid, as they are used at once. It gives 0 for a
// finished message, 1 for an event that produces none, and an error code otherwise; pstMsg is
// usable only after 0. The range tests rely on the numeric order of the UA_EVT values, and some
// upper ends are plain numbers, so renumbering those events means adjusting this function.
uint32_t SA_SIPTOSAI_EventToSai(const SA_UA_EVENT_S *pstEvt, SAI_MSG_HEAD_S *pstMsg, uint32_t u32Max)
{
    // Ids that are zero or negative count as not assigned and become 0xFFFFFFFF: 5 stays 5, while
    // 0 and -1 are both replaced. They are set before the event is sorted, so they are filled in
    // for failing events too.
    auto Id = [](int s32) { return s32 > 0 ? static_cast<uint32_t>(s32) : 0xFFFFFFFFu; };
    pstMsg->rid = Id(pstEvt->rid);
    pstMsg->cid = Id(pstEvt->cid);
    pstMsg->did = Id(pstEvt->did);
    pstMsg->tid = Id(pstEvt->tid);
    int t = pstEvt->s32Type;
    // Success and failure share one path because the status in the response decides the message
    // type. A failure without any response becomes the made-up 408. The check of the method guards
    // against an event whose request is not a REGISTER.
    if (t == UA_EVT_REGISTRATION_SUCCESS || t == UA_EVT_REGISTRATION_FAILURE)
        return ResponseEvent(pstEvt, MethodIs(pstEvt, "REGISTER") ? 10 : -1, pstMsg, u32Max,
                             Recv::REG_RSP, RspWords::REGISTER);
    if (t == UA_EVT_CALL_INVITE)
        return RequestEvent(pstEvt, pstEvt->pstRequest, SAI_MSG_INVITE, pstMsg, u32Max, Recv::INVITE);
    if (t >= UA_EVT_CALL_ANSWERED && t <= UA_EVT_CALL_GLOBALFAILURE)
        return ResponseEvent(pstEvt, MethodIs(pstEvt, "INVITE") ? 13 : -1, pstMsg, u32Max,
                             Recv::INVITE_RSP, RspWords::RESP);
    if (t == UA_EVT_CALL_ACK)
        return RequestEvent(pstEvt, pstEvt->pstAck != nullptr ? pstEvt->pstAck : pstEvt->pstRequest, SAI_MSG_ACK,
                            pstMsg, u32Max, Recv::ACK);
    if (t == UA_EVT_CALL_CANCELLED)
        return RequestEvent(pstEvt, pstEvt->pstRequest, SAI_MSG_CANCEL, pstMsg, u32Max, Recv::CANCEL);
    if (t == UA_EVT_CALL_MESSAGE_NEW) {
        int s32Type = TypeOf(MethodOf(pstEvt->pstRequest), kCallReq, std::size(kCallReq));
        if (s32Type < 0) {
            SA_LOG(BP_LOG_ERROR, BP_E_PARAM, "sip_method[%s] is invalid.",
                   MethodOf(pstEvt->pstRequest) != nullptr ? MethodOf(pstEvt->pstRequest) : "");
            return RecvFailed(102, Recv::CALL_NO_INVITE_REQ);
        }
        return RequestEvent(pstEvt, pstEvt->pstRequest, static_cast<uint32_t>(s32Type), pstMsg, u32Max,
                            Recv::CALL_NO_INVITE_REQ);
    }
    // The request is the one this side sent within the call, so its method is looked up in the
    // same table as for incoming in-call requests, and the answer carries the matching type, for
    // example 35 for INFO.
    if (t >= UA_EVT_CALL_MESSAGE_ANSWERED && t <= 20)
        return ResponseEvent(pstEvt, TypeOf(MethodOf(pstEvt->pstRequest), kCallReq, std::size(kCallReq)), pstMsg,
                             u32Max, Recv::CALL_RSP, RspWords::IN_CALL);
    if (t == UA_EVT_CALL_CLOSED)
        return RequestEvent(pstEvt, pstEvt->pstRequest, SAI_MSG_BYE, pstMsg, u32Max, Recv::CALL_CLOSE);
    if (t == UA_EVT_CALL_RELEASED)
        return 1; /* nothing, no log */
    // Both events carry a request from outside a call, and its method alone decides the type. A
    // NOTIFY therefore becomes type 31 whichever of the two events brings it.
    if (t == UA_EVT_MESSAGE_NEW || t == UA_EVT_SUBSCRIPTION_NOTIFY) {
        int s32Type = TypeOf(MethodOf(pstEvt->pstRequest), kNonInviteReq, std::size(kNonInviteReq));
        if (s32Type < 0) {
            SA_LOG(BP_LOG_ERROR, BP_E_PARAM, "The sip method(%s) is err.",
                   MethodOf(pstEvt->pstRequest) != nullptr ? MethodOf(pstEvt->pstRequest) : "");
            return RecvFailed(102, Recv::NON_INVITE_REQ);
        }
        return RequestEvent(pstEvt, pstEvt->pstRequest, static_cast<uint32_t>(s32Type), pstMsg, u32Max,
                            Recv::NON_INVITE_REQ);
    }
    // An unanswered NOTIFY is taken here, ahead of the notification range further down, and is
    // logged under this receiver. It depends on the NOTIFY entry in kNonInviteRsp; without that
    // entry the method would be refused.
    if ((t >= UA_EVT_MESSAGE_ANSWERED && t <= 29) || t == UA_EVT_NOTIFICATION_NOANSWER)
        return ResponseEvent(pstEvt, TypeOf(MethodOf(pstEvt->pstRequest), kNonInviteRsp, std::size(kNonInviteRsp)),
                             pstMsg, u32Max, Recv::NON_INVITE_RSP, RspWords::RESP);
    if (t >= UA_EVT_SUBSCRIPTION_ANSWERED && t <= 36)
        return ResponseEvent(pstEvt, MethodIs(pstEvt, "SUBSCRIBE") ? 32 : -1, pstMsg, u32Max,
                             Recv::SUBSCRIBE_RSP, RspWords::DIALOG);
    if (t == UA_EVT_IN_SUBSCRIPTION_NEW) {
        if (!MethodIs(pstEvt, "SUBSCRIBE")) {
            SA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Sip method %s is err.",
                   MethodOf(pstEvt->pstRequest) != nullptr ? MethodOf(pstEvt->pstRequest) : "(none)");
            return RecvFailed(102, Recv::SUBSCRIBE_REQ);
        }
        return RequestEvent(pstEvt, pstEvt->pstRequest, SAI_MSG_SUBSCRIBE, pstMsg, u32Max, Recv::SUBSCRIBE_REQ);
    }
    if (t >= UA_EVT_NOTIFICATION_ANSWERED && t <= 45)
        return ResponseEvent(pstEvt, MethodIs(pstEvt, "NOTIFY") ? 31 : -1, pstMsg, u32Max,
                             Recv::NOTIFY_RSP, RspWords::DIALOG);
    // Events that no branch above accepts are only noted, and the result 1 tells the caller that
    // there is no message to pass on, as for a released call.
    SA_LOG(BP_LOG_NOTICE, 0, "eXEvent[%u] error.", static_cast<uint32_t>(t));
    return 1;
}
