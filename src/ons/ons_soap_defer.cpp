/*
 * Receive-only and send-later halves of deferrable operations
 * (ons_soap_defer.h).
 */
#include "src/ons/ons_soap_defer.h"

#include <cstring>

#include "src/ons/ons.h"
#include "src/ons/ons_event.h"
#include "src/ons/ons_search_func.h"

/* The header writers are generated C, but stdsoap2.h declares them outside
 * its extern "C" block: bound here to their C symbols. */
void OnsSoapSerializeHeader(struct soap *pstSoap) __asm__("soap_serializeheader");
int OnsSoapPutHeader(struct soap *pstSoap) __asm__("soap_putheader");

namespace {

struct ONS_SOAP_DEFER_ROW_S {
    const char *pszTag;
    ONS_SOAP_RECV_PF pfnRecv;
};

/* The operations whose answer may wait: one row each. */
const ONS_SOAP_DEFER_ROW_S kDeferRows[] = {
    {"tev:PullMessages", ONS_Event_RecvPullMessages},
    {"tse:GetRecordingSearchResults", ONS_SE_RecvGetRecordingSearchResults},
    {"tse:GetEventSearchResults", ONS_SE_RecvGetEventSearchResults},
    {"tpl:GetRecordingSearchResults", ONS_SE_RecvGetExtRecordingSearchResults},
};

} // namespace

ONS_SOAP_RECV_PF ONS_SoapDeferFind(struct soap *pstSoap)
{
    if (pstSoap == nullptr)
        return nullptr;
    for (const ONS_SOAP_DEFER_ROW_S &stRow : kDeferRows)
        if (soap_match_tag(pstSoap, pstSoap->tag, stRow.pszTag) == SOAP_OK)
            return stRow.pfnRecv;
    return nullptr;
}

int ONS_SoapRecvEnd(struct soap *pstSoap)
{
    if (soap_body_end_in(pstSoap) != SOAP_OK || soap_envelope_end_in(pstSoap) != SOAP_OK ||
        soap_end_recv(pstSoap) != SOAP_OK)
        return pstSoap->error;
    return SOAP_OK;
}

int ONS_SoapSendRsp(struct soap *pstSoap, const void *pvRsp, const ONS_SOAP_RSP_OPS_S &stOps)
{
    if (pstSoap == nullptr || pvRsp == nullptr)
        return SOAP_ERR;
    pstSoap->error = SOAP_OK;
    pstSoap->encodingStyle = nullptr; /* literal */
    OnsSoapSerializeHeader(pstSoap);
    stOps.pfnSerialize(pstSoap, pvRsp);
    /* The same two passes as the generated serve code: count, then send. */
    if (soap_begin_count(pstSoap) != SOAP_OK)
        return pstSoap->error;
    if ((pstSoap->mode & SOAP_IO_LENGTH) != 0) {
        if (soap_envelope_begin_out(pstSoap) != SOAP_OK || OnsSoapPutHeader(pstSoap) != SOAP_OK ||
            soap_body_begin_out(pstSoap) != SOAP_OK || stOps.pfnPut(pstSoap, pvRsp, stOps.pszTag, "") != SOAP_OK ||
            soap_body_end_out(pstSoap) != SOAP_OK || soap_envelope_end_out(pstSoap) != SOAP_OK)
            return pstSoap->error;
    }
    if (soap_end_count(pstSoap) != SOAP_OK || soap_response(pstSoap, SOAP_OK) != SOAP_OK ||
        soap_envelope_begin_out(pstSoap) != SOAP_OK || OnsSoapPutHeader(pstSoap) != SOAP_OK ||
        soap_body_begin_out(pstSoap) != SOAP_OK || stOps.pfnPut(pstSoap, pvRsp, stOps.pszTag, "") != SOAP_OK ||
        soap_body_end_out(pstSoap) != SOAP_OK || soap_envelope_end_out(pstSoap) != SOAP_OK ||
        soap_end_send(pstSoap) != SOAP_OK)
        return pstSoap->error;
    return SOAP_OK;
}

namespace {

/* The subcode and reason of a fault the library made on its own (an
 * operation it does not know, a request it cannot read, a result without
 * a fault row), by its error: those of the fault table's row for it. */
void LibraryFaultText(int s32Error, bool bReceiver, const char **ppszSub, const char **ppszReason)
{
    uint32_t u32Code = bReceiver ? 326 : 321; /* action failed, argument value */
    switch (s32Error) {
    case SOAP_NO_METHOD:
        u32Code = 325;
        break;
    case SOAP_SYNTAX_ERROR:
    case SOAP_EOF:
    case SOAP_NAMESPACE:
    case SOAP_UTF_ERROR:
        u32Code = 314;
        break;
    case SOAP_TAG_MISMATCH:
        u32Code = 315;
        break;
    case SOAP_NO_TAG: /* no row of its own */
        *ppszSub = "ter:NoTag";
        *ppszReason = "No Tag";
        return;
    default:
        break;
    }
    (void)ONS_FaultText(u32Code, ppszSub, ppszReason);
}

} // namespace

void ONS_SoapCompleteFault(struct soap *pstSoap)
{
    if (pstSoap == nullptr || pstSoap->version != 2 || pstSoap->error == SOAP_OK)
        return;
    soap_set_fault(pstSoap);
    struct SOAP_ENV__Fault *pstFault = pstSoap->fault;
    if (pstFault == nullptr || pstFault->SOAP_ENV__Code == nullptr || pstFault->SOAP_ENV__Reason == nullptr)
        return;
    /* a detail the security plug-in wrote as bare text: the envelope
     * allows only elements there */
    if (pstFault->SOAP_ENV__Detail != nullptr && pstFault->SOAP_ENV__Detail->__any != nullptr &&
        pstFault->SOAP_ENV__Detail->__any[0] != '<')
        pstFault->SOAP_ENV__Detail = nullptr;
    const char *pszCode = pstFault->SOAP_ENV__Code->SOAP_ENV__Value;
    const bool bReceiver = pszCode != nullptr && strstr(pszCode, "Receiver") != nullptr;
    const char *pszSub = nullptr;
    const char *pszReason = nullptr;
    LibraryFaultText(pstSoap->error, bReceiver, &pszSub, &pszReason);
    if (pstFault->SOAP_ENV__Code->SOAP_ENV__Subcode == nullptr ||
        pstFault->SOAP_ENV__Code->SOAP_ENV__Subcode->SOAP_ENV__Value == nullptr) {
        if (pstFault->SOAP_ENV__Code->SOAP_ENV__Subcode == nullptr) {
            auto *pstSub = static_cast<struct SOAP_ENV__Code *>(soap_malloc(pstSoap, sizeof(struct SOAP_ENV__Code)));
            if (pstSub == nullptr)
                return;
            memset(pstSub, 0, sizeof(*pstSub));
            pstFault->SOAP_ENV__Code->SOAP_ENV__Subcode = pstSub;
        }
        pstFault->SOAP_ENV__Code->SOAP_ENV__Subcode->SOAP_ENV__Value = const_cast<char *>(pszSub);
        /* not implemented lies with the device */
        if (pstSoap->error == SOAP_NO_METHOD)
            pstFault->SOAP_ENV__Code->SOAP_ENV__Value = const_cast<char *>("SOAP-ENV:Receiver");
    }
    const char *pszText = pstFault->SOAP_ENV__Reason->SOAP_ENV__Text;
    if (pszText == nullptr || pszText[strspn(pszText, " \t\r\n")] == '\0')
        pstFault->SOAP_ENV__Reason->SOAP_ENV__Text = const_cast<char *>(pszReason);
}

int ONS_SoapSendFault(struct soap *pstSoap)
{
    if (pstSoap == nullptr)
        return SOAP_ERR;
    if (pstSoap->error == SOAP_OK)
        pstSoap->error = SOAP_FAULT;
    ONS_SoapCompleteFault(pstSoap);
    return soap_send_fault(pstSoap);
}

void ONS_SoapFreeKept(struct soap *pstSoap)
{
    if (pstSoap == nullptr)
        return;
    soap_closesock(pstSoap);
    soap_destroy(pstSoap);
    soap_end(pstSoap);
    soap_free(pstSoap); /* soap_done closes what is left */
}
