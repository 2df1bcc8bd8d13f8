/*
 * SOAP client contexts of the ONVIF client: the shared kind (allocated by
 * the runtime) and the per-service kinds (in the caller's storage), the
 * credential step, the fault table and the small shared conversions.
 */
#include <openssl/ssl.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "src/oag/oag_pub.h"
#include "src/oag/onvif/oag_onvif.h"

// Builds, equips and tears down the gSOAP contexts the ONVIF client sends its requests with.
// Shared contexts come from the runtime's heap and per-service ones sit in storage the caller
// owns, but both pass through PrepareContext for limits, time-outs, the Digest plugin, the connect
// hook and a namespace table. Credentials are added after that and live in the context's own
// memory, where the later call preparation and the Digest retry find them through the context's
// user pointer. When a call fails, the fault in the context is turned into an OAG code, which has
// to happen before the context is released.
const char *const OAG_ONVIF_PLUS_SCHEMA_NS = "urn:nvrcore:onvif-ext:schema";
const char *const OAG_ONVIF_PLUS_SERVICE_NS = "urn:nvrcore:onvif-ext:wsdl";

/* The client's 30 namespaces, in the order of the full table; also the
 * runtime's default table (it links against this name). */
extern "C" {
// In each row the second column is the name written on output and the third is another name, or a
// pattern with *, also accepted on input. The SOAP-ENV row thus sends SOAP 1.2 and still reads
// SOAP 1.1 answers. The runtime expects SOAP-ENV, SOAP-ENC, xsi and xsd as the first four rows, in
// that order.
SOAP_NMAC struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/", nullptr},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", "http://schemas.xmlsoap.org/soap/encoding/", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"tns", "urn:nvrcore:onvif-ext:unused", nullptr, nullptr},
    {"c14n", "http://www.w3.org/2001/10/xml-exc-c14n#", nullptr, nullptr},
    {"wsu", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd", nullptr, nullptr},
    {"ds", "http://www.w3.org/2000/09/xmldsig#", nullptr, nullptr},
    {"wsse", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd",
     "http://docs.oasis-open.org/wss/oasis-wss-wssecurity-secext-1.1.xsd", nullptr},
    {"wsa", "http://schemas.xmlsoap.org/ws/2004/08/addressing", nullptr, nullptr},
    {"wsa5", "http://www.w3.org/2005/08/addressing", nullptr, nullptr},
    {"xmime", "http://www.w3.org/2005/05/xmlmime", nullptr, nullptr},
    {"xop", "http://www.w3.org/2004/08/xop/include", nullptr, nullptr},
    {"tt", "http://www.onvif.org/ver10/schema", nullptr, nullptr},
    {"wsnt", "http://docs.oasis-open.org/wsn/b-2", nullptr, nullptr},
    {"tev", "http://www.onvif.org/ver10/events/wsdl", nullptr, nullptr},
    {"wsrf-bf", "http://docs.oasis-open.org/wsrf/bf-2", nullptr, nullptr},
    {"wstop", "http://docs.oasis-open.org/wsn/t-1", nullptr, nullptr},
    {"tds", "http://www.onvif.org/ver10/device/wsdl", nullptr, nullptr},
    {"tptz", "http://www.onvif.org/ver20/ptz/wsdl", nullptr, nullptr},
    {"timg", "http://www.onvif.org/ver20/imaging/wsdl", nullptr, nullptr},
    {"tmd", "http://www.onvif.org/ver10/deviceIO/wsdl", nullptr, nullptr},
    {"trt", "http://www.onvif.org/ver10/media/wsdl", nullptr, nullptr},
    {"tan", "http://www.onvif.org/ver20/analytics/wsdl", nullptr, nullptr},
    {"tan_ae", "http://www.onvif.org/ver20/analytics/wsdl/AnalyticsEngineBinding", nullptr, nullptr},
    {"tan_re", "http://www.onvif.org/ver20/analytics/wsdl/RuleEngineBinding", nullptr, nullptr},
    {"tse", "http://www.onvif.org/ver10/search/wsdl", nullptr, nullptr},
    {"trp", "http://www.onvif.org/ver10/replay/wsdl", nullptr, nullptr},
    {"tplt", "urn:nvrcore:onvif-ext:schema", nullptr, nullptr},
    {"tpl", "urn:nvrcore:onvif-ext:wsdl", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
}
// 30 rows plus the null terminator make 31, so adding or dropping a row stops the build until this
// number is changed with it.
static_assert(sizeof(namespaces) / sizeof(namespaces[0]) == 31);

namespace {

const struct Namespace *const kAllNamespaces = namespaces;

/* A service's table: the named rows of the full table, in the given order. */
std::vector<struct Namespace> PickNamespaces(std::initializer_list<std::string_view> lstIds)
{
    // The outer loop runs over the requested ids, so the result follows their order and not that
    // of the full table. An id without a row there is left out without any error, so a misspelt
    // prefix shows up only as a shorter table.
    std::vector<struct Namespace> vec;
    for (std::string_view id : lstIds)
        for (const struct Namespace *pstRow = kAllNamespaces; pstRow->id; pstRow++)
            if (id == pstRow->id)
                vec.push_back(*pstRow);
    // The runtime walks a table until it meets a null id, so this row has to come last.
    vec.push_back({nullptr, nullptr, nullptr, nullptr});
    return vec;
}

const struct Namespace *DeviceIONamespaces()
{
    // The context keeps the pointer to its table and does not own the rows, so the vector is
    // static: it is built once, on the first call, and outlives the contexts that use it. The
    // other table functions rely on the same thing.
    static const std::vector<struct Namespace> vec = PickNamespaces(
        {"SOAP-ENV", "SOAP-ENC", "xsi", "xsd", "xop", "wsa5", "c14n", "wsu", "ds", "wsse", "wsa", "wsnt", "wstop", "tt",
         "tds", "tmd"});
    return vec.data();
}

const struct Namespace *DevicemgmtNamespaces()
{
    static const std::vector<struct Namespace> vec = PickNamespaces(
        {"SOAP-ENV", "SOAP-ENC", "xsi", "xsd", "xop", "wsa5", "c14n", "wsu", "ds", "wsse", "wsa", "wsnt", "wstop", "tt",
         "tds", "tplt", "tpl"});
    return vec.data();
}

const struct Namespace *MediaNamespaces()
{
    static const std::vector<struct Namespace> vec = PickNamespaces(
        {"SOAP-ENV", "SOAP-ENC", "xsi", "xsd", "tns", "c14n", "wsu", "ds", "wsse", "wsa", "wsa5", "xmime", "xop", "tt",
         "wsnt", "wsrf-bf", "wstop", "tds", "timg", "tmd", "tptz", "trt"});
    return vec.data();
}

const struct Namespace *AnalyticsNamespaces()
{
    static const std::vector<struct Namespace> vec = PickNamespaces(
        {"SOAP-ENV", "SOAP-ENC", "xsi", "xsd", "tns", "c14n", "wsu", "ds", "wsse", "wsa", "wsa5", "xmime", "xop", "tt",
         "wsnt", "wsrf-bf", "wstop", "tds", "timg", "tmd", "tptz", "trt", "tan", "tan_ae", "tan_re"});
    return vec.data();
}

/* Events: the event service and the notification operations. */
const struct Namespace *EventNamespaces()
{
    static const std::vector<struct Namespace> vec = PickNamespaces(
        {"SOAP-ENV", "SOAP-ENC", "xsi", "xsd", "c14n", "wsu", "ds", "wsse", "wsa5", "tt", "wsnt", "wstop", "tev"});
    return vec.data();
}

/* Imaging, and the privacy-mask client that shares its table. */
const struct Namespace *ImagingNamespaces()
{
    // Both tpl and tplt are in this list, so the two clients that share it can use the extension
    // names beside the standard imaging ones.
    static const std::vector<struct Namespace> vec = PickNamespaces(
        {"SOAP-ENV", "SOAP-ENC", "xsi", "xsd", "tns", "c14n", "wsu", "ds", "wsse", "wsa", "wsa5", "xmime", "xop", "tt",
         "wsnt", "wsrf-bf", "wstop", "tds", "timg", "tmd", "tptz", "trt", "tpl", "tplt"});
    return vec.data();
}

const struct Namespace *PtzNamespaces()
{
    static const std::vector<struct Namespace> vec = PickNamespaces(
        {"SOAP-ENV", "SOAP-ENC", "xsi", "xsd", "tns", "c14n", "wsu", "ds", "wsse", "wsa", "wsa5", "xmime", "xop", "tt",
         "wsnt", "wsrf-bf", "wstop", "tds", "tptz", "trt", "tplt", "tpl"});
    return vec.data();
}

// Reasons are compared as whole strings, case included, and the first matching row wins. Two
// different wordings share the weak-password code.
const OAG_SOAP_ERR_S kFaultTable[] = {
    {OAG_ERR_SOAP_NOT_AUTHORIZED, "Sender not Authorized"},
    {OAG_ERR_SOAP_WEAK_PASSWORD, "Remote user with weak password"},
    {OAG_ERR_SOAP_WEAK_PASSWORD, "Weak password"},
    {OAG_ERR_SOAP_HOST_CHL_EXCEED, "Host channel number exceed"},
    {OAG_ERR_SOAP_HOST_NUM_EXCEED, "Host number exceed"},
    {OAG_ERR_SOAP_TIMEOUT, "Timeout"},
    {OAG_ERR_SOAP_NO_ROUTE, "No route to host"},
    {OAG_ERR_SOAP_NOT_IMPLEMENTED, "Optional Action Not Implemented"},
};

/* Credentials a context keeps for a Digest challenge (in its own memory). */
struct OnvifCreds {
    // Both strings come from soap_strdup on the same context as the struct itself, so soap_end
    // releases all three and nobody frees them one by one.
    char *pszUser;
    char *pszPasswd;
};

/* The runtime's connect, wrapped so that an https address gets a verifying
 * TLS context (system CA store, host name checked) just before the first
 * connect; a failed check fails the connect. */
SOAP_SOCKET (*g_pfnTcpConnect)(struct soap *, const char *, const char *, int) = nullptr;
// Optional hook that PrepareContext runs on each context it sets up. It is atomic because it may
// be set while another thread is preparing a context.
std::atomic<OAG_SOAP_TRANSPORT_PF> g_pfnTransport{nullptr};

SOAP_SOCKET ConnectChecked(struct soap *pstCtx, const char *pszEndpoint, const char *pszHost, int s32Port)
{
    // The TLS context is made only when there is none yet, so a reconnect on the same SOAP context
    // reuses it. Plain http addresses go straight to the saved connect function.
    if (!strncmp(pszEndpoint, "https:", 6) && !pstCtx->ctx) {
        if (soap_ssl_client_context(pstCtx, SOAP_SSL_DEFAULT, nullptr, nullptr, nullptr, nullptr, nullptr)) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "soap_ssl_client_context failed, url:%s.", pszEndpoint);
            // Returning here keeps an https address from being connected without its TLS context.
            return SOAP_INVALID_SOCKET;
        }
    }
    return g_pfnTcpConnect(pstCtx, pszEndpoint, pszHost, s32Port);
}

/* What every context gets: mode words, bounds, time-outs, the Digest
 * plugin and the checked connect. */
uint32_t PrepareContext(OAG_SOAP_CTX_S *pstCtx, const struct Namespace *pstNs, int s32TimeoutSec)
{
    // Makes the runtime keep char strings as UTF-8 in both directions. soap_set_mode adds to the
    // flags already there, so the modes chosen at initialisation stay in force.
    soap_set_mode(pstCtx, SOAP_C_UTFSTRING);
    // The size and nesting limits bound what an answer from a device can make the parser take in.
    pstCtx->recv_maxlength = OAG_ONVIF_MAX_ANSWER;
    pstCtx->maxlevel = OAG_ONVIF_MAX_DEPTH;
    // A positive value counts in seconds for the runtime, while a negative one would mean
    // microseconds.
    pstCtx->recv_timeout = s32TimeoutSec;
    pstCtx->send_timeout = s32TimeoutSec;
    pstCtx->connect_timeout = s32TimeoutSec;
    pstCtx->accept_timeout = s32TimeoutSec;
    // The runtime's own connect function must be read before the next step replaces it. If
    // ConnectChecked were saved here, it would call itself without end.
    if (!g_pfnTcpConnect)
        g_pfnTcpConnect = pstCtx->fopen;
    pstCtx->fopen = ConnectChecked;
    // A failure here and one from soap_set_namespaces both reach the callers as a nonzero value,
    // so their namespace log line covers this case too.
    if (soap_register_plugin(pstCtx, http_da))
        return BP_E_FAILED;
    // The hook runs after the connect function is installed, so it can still replace that or other
    // callbacks of the context.
    OAG_SOAP_TRANSPORT_PF pfnTransport = g_pfnTransport.load();
    if (pfnTransport)
        pfnTransport(pstCtx);
    return soap_set_namespaces(pstCtx, pstNs);
}

/* Every per-service tear-down; nothing for a null context. */
void ReleaseContext(OAG_SOAP_CTX_S *pstCtx)
{
    if (!pstCtx)
        return;
    // The order matters: soap_destroy deletes managed C++ objects while their memory still exists,
    // soap_end then frees the remaining managed data, and soap_done closes and detaches the
    // context. The struct itself is not freed, which is why this also suits contexts in the
    // caller's storage.
    soap_destroy(pstCtx);
    soap_end(pstCtx);
    soap_done(pstCtx);
}

/* How a service's set-up words a namespace failure. */
enum class NS_WORDS_E { Signed, Long, Unsigned, Imaging };

void LogNsFailure(NS_WORDS_E enWords, int s32Err)
{
    // The cases differ in wording and number format, not in what is reported.
    switch (enWords) {
    case NS_WORDS_E::Long:
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "soap_set_namespaces faile,errorcode %ld.", static_cast<long>(s32Err));
        break;
    // Going through unsigned first keeps the value to 32 bits: -1 prints as 4294967295 and is not
    // widened to a 64-bit number.
    case NS_WORDS_E::Unsigned:
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "soap_set_namespaces faile,errorcode %lu.",
                static_cast<unsigned long>(static_cast<unsigned>(s32Err)));
        break;
    case NS_WORDS_E::Imaging:
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "soap_set_namespaces failed, errorcode:%d.", s32Err);
        break;
    case NS_WORDS_E::Signed:
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "soap_set_namespaces faile,errorcode %d.", s32Err);
        break;
    }
}

/* Per-service set-up: soap_init2 with keep-alive in and indent out (or
 * soap_init) plus the service's flags, its table and time-outs. */
uint32_t InitPerService(OAG_SOAP_CTX_S *pstCtx, bool bInit2, soap_mode u32Flags, const struct Namespace *pstNs,
                        int s32TimeoutSec, const char *pszNullLog, NS_WORDS_E enWords = NS_WORDS_E::Signed)
{
    if (!pstCtx) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "%s", pszNullLog);
        return BP_E_PARAM;
    }
    // With soap_init2 the two modes are set apart, keep-alive for input and indent for output.
    // With soap_init both start from the defaults, and the flags added next apply to input and
    // output alike.
    if (bInit2)
        soap_init2(pstCtx, SOAP_IO_KEEPALIVE, SOAP_XML_INDENT);
    else
        soap_init(pstCtx);
    // Flags must follow the initialisation, which resets the whole context. A value of 0 adds
    // nothing.
    soap_set_mode(pstCtx, u32Flags);
    int s32Err = static_cast<int>(PrepareContext(pstCtx, pstNs, s32TimeoutSec));
    if (s32Err) {
        LogNsFailure(enWords, s32Err);
        // A failed set-up is torn down here, so the caller gets back an error and a context that
        // must be initialised again before use.
        ReleaseContext(pstCtx);
        return BP_E_FAILED;
    }
    return 0;
}

void SaveCreds(OAG_SOAP_CTX_S *pstCtx, const char *pszUser, const char *pszPasswd)
{
    // The memory belongs to the context, so these credentials last until the next soap_end on it.
    // After that the user pointer must not be followed until credentials are saved again.
    auto *pstCreds = static_cast<OnvifCreds *>(soap_malloc(pstCtx, sizeof(OnvifCreds)));
    if (!pstCreds)
        return;
    pstCreds->pszUser = soap_strdup(pstCtx, pszUser);
    pstCreds->pszPasswd = soap_strdup(pstCtx, pszPasswd);
    // PrepareCall and DigestRetry cast this pointer back to OnvifCreds, so other code must not
    // keep something else in the context's user field.
    pstCtx->user = pstCreds;
}

} // namespace

void OAG_SOAP_PUB_SetTransport(OAG_SOAP_TRANSPORT_PF pfnTransport)
{
    // Affects contexts prepared from now on; those already set up keep the callbacks they have. A
    // null pointer turns the hook off again.
    g_pfnTransport.store(pfnTransport);
}

OAG_SOAP_CTX_S *OAG_SOAP_PUB_Init()
{
    // The runtime allocates this context, so the caller owns the result and has to give it back
    // through OAG_SOAP_PUB_Destroy. It gets the full namespace table and time-outs of 5 seconds.
    OAG_SOAP_CTX_S *pstCtx = soap_new1(0);
    if (!pstCtx) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "soap_new1 failed.");
        return nullptr;
    }
    int s32Err = static_cast<int>(PrepareContext(pstCtx, kAllNamespaces, 5));
    if (s32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to soap_set_namespaces,errorcode %d.", s32Err);
        OAG_SOAP_PUB_Destroy(&pstCtx);
        return nullptr;
    }
    return pstCtx;
}

void OAG_SOAP_PUB_Destroy(OAG_SOAP_CTX_S **ppstCtx)
{
    if (!ppstCtx || !*ppstCtx)
        return;
    ReleaseContext(*ppstCtx);
    // soap_free fits only contexts from soap_new1. One in an OAG_SOAP_CTX_STORE_S goes to its own
    // Deinit function instead. Clearing the caller's pointer afterwards makes a second call do
    // nothing.
    soap_free(*ppstCtx);
    *ppstCtx = nullptr;
}

void OAG_SOAP_PUB_SetAuth(OAG_SOAP_CTX_S *pstCtx, const char *pszUser, const char *pszPasswd)
{
    if (!pstCtx || !pszUser || !pszPasswd) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param");
        return;
    }
    (void)OAG_Onvif_AddAuth(pstCtx, pszUser, pszPasswd);
}

uint32_t OAG_Onvif_AddAuth(OAG_SOAP_CTX_S *pstCtx, const char *pszUser, const char *pszPasswd)
{
    if (!pstCtx || !pszUser || !pszPasswd)
        return BP_E_PARAM;
    // An empty user name means the device is used without a login: nothing is stored and the call
    // counts as a success. An empty password is accepted with a non-empty name.
    if (pszUser[0] == '\0')
        return 0;
    // Saved before the header is built, so that later calls and a Digest retry can use the same
    // name and password.
    SaveCreds(pstCtx, pszUser, pszPasswd);
    return OAG_Onvif_EncryptHeader(pszUser, pszPasswd, pstCtx);
}

void OAG_Onvif_PrepareCall(OAG_SOAP_CTX_S *pstCtx)
{
    auto *pstCreds = static_cast<OnvifCreds *>(pstCtx->user);
    // With a null id the lookup returns the first UsernameToken in the header. If there is one it
    // is kept, so a request never gets a second token from here; otherwise a new header is made
    // from the saved credentials.
    if (!pstCreds || soap_wsse_UsernameToken(pstCtx, nullptr))
        return;
    (void)OAG_Onvif_EncryptHeader(pstCreds->pszUser, pstCreds->pszPasswd, pstCtx);
}

int OAG_Onvif_DigestRetry(OAG_SOAP_CTX_S *pstCtx, int s32Err, int (*pfnCall)(OAG_SOAP_CTX_S *, void *), void *pArg)
{
    // The caller passes the result of its first attempt and gets it back unchanged unless a Digest
    // challenge can be answered. The call is then repeated once, and the second result replaces
    // the first.
    auto *pstCreds = static_cast<OnvifCreds *>(pstCtx->user);
    auto *pstDa = static_cast<struct http_da_data *>(soap_lookup_plugin(pstCtx, http_da_id));
    /* Only a Digest challenge is answered (the plugin saw its nonce):
     * credentials never go out as Basic. */
    if (!pstCreds || !pstDa || !pstDa->nonce || !pstCtx->authrealm)
        return s32Err;
    struct http_da_info stInfo;
    // The repeated call is a new request, so its security header has to be in place again before
    // it is sent.
    OAG_Onvif_PrepareCall(pstCtx);
    // Hands realm, name and password to the plugin, which computes the Digest answer while pfnCall
    // runs. The release must wait until that call is over.
    http_da_save(pstCtx, &stInfo, pstCtx->authrealm, pstCreds->pszUser, pstCreds->pszPasswd);
    s32Err = pfnCall(pstCtx, pArg);
    http_da_release(pstCtx, &stInfo);
    // The save step fills these two fields. Left set, they would make the runtime add credentials
    // to later requests that nobody challenged.
    pstCtx->userid = nullptr;
    pstCtx->passwd = nullptr;
    return s32Err;
}

uint32_t OAG_SOAP_PUB_MapFault(const char *pszReason, const char *pszDetail)
{
    if (!pszReason)
        return OAG_ERR_SOAP_FAILED;
    for (const OAG_SOAP_ERR_S &row : kFaultTable) {
        if (strcmp(row.pszReason, pszReason) != 0)
            continue;
        // A connect that times out is reported apart from a slow answer: "Timeout" with exactly
        // this detail gives OAG_ERR_SOAP_NO_ROUTE, while "Timeout" with another detail or none
        // gives OAG_ERR_SOAP_TIMEOUT.
        if (row.u32Code == OAG_ERR_SOAP_TIMEOUT && pszDetail && !strcmp(pszDetail, "connect failed in tcp_connect()"))
            return OAG_ERR_SOAP_NO_ROUTE;
        return row.u32Code;
    }
    return OAG_ERR_SOAP_FAILED;
}

uint32_t OAG_SOAP_PUB_ConvertSoapErrCode(OAG_SOAP_CTX_S *pstCtx)
{
    if (!pstCtx) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid Input Para.");
        return OAG_ERR_SOAP_FAILED;
    }
    if (!pstCtx->fault)
        return OAG_ERR_SOAP_FAILED;
    // Either part of a fault may be absent. A missing reason ends in the general failure code, and
    // a missing detail only rules out the no-route case.
    const char *pszReason = nullptr;
    const char *pszDetail = nullptr;
    const struct SOAP_ENV__Fault *pstFault = pstCtx->fault;
    if (pstFault->SOAP_ENV__Reason)
        pszReason = pstFault->SOAP_ENV__Reason->SOAP_ENV__Text;
    if (pstFault->SOAP_ENV__Detail)
        pszDetail = pstFault->SOAP_ENV__Detail->__any;
    return OAG_SOAP_PUB_MapFault(pszReason, pszDetail);
}

void OAG_SOAP_PUB_PrintSoapError(OAG_SOAP_CTX_S *pstCtx, const char *pszFile, int s32Line, const char *pszFunc,
                                 const char *pszFmt, ...)
{
    if (!pstCtx || !pszFile || !pszFunc || !pszFmt)
        return;
    const uint32_t u32Level = OAG_LogLevel(BP_LOG_ERROR);
    // Checked before any formatting, so a disabled level costs next to nothing.
    if (!BP_LOG_Enabled(u32Level))
        return;
    char szText[512];
    va_list ap;
    va_start(ap, pszFmt);
    vsnprintf(szText, sizeof(szText), pszFmt, ap);
    va_end(ap);
    // Zeroed so that the log line still gets a valid, empty string if the runtime has no fault
    // text to write. Longer texts are cut to fit both buffers.
    char szFault[512] = {0};
    soap_sprint_fault(pstCtx, szFault, sizeof(szFault));
    BP_WriteLog(u32Level, BP_E_GENERAL, BP_LOG_CHL_OAG, pszFile, s32Line, pszFunc, "%s, soaperror=%s", szText,
                szFault);
}

uint32_t OAG_SOAP_PUB_Convert2SoapIP(OAG_SOAP_CTX_S *pstCtx, const BP_ADDR_S *pstAddr, struct tt__IPAddress *pstIP)
{
    if (!pstCtx || !pstAddr || !pstIP) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param");
        return BP_E_PARAM;
    }
    if (pstAddr->u16Family != 2 && pstAddr->u16Family != 10) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Err DomainType.");
        return BP_E_PARAM;
    }
    char szText[64] = {0};
    if (BP_inet_ntop(pstAddr, szText, sizeof(szText)) != 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Err DomainType.");
        return BP_E_PARAM;
    }
    // The text has to outlive this stack buffer, so it is copied into the context's memory. The
    // address in pstIP is therefore valid only until that memory is released.
    char *pszCopy = soap_strdup(pstCtx, szText);
    if (!pszCopy) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No memory.");
        return BP_E_NOMEM;
    }
    // pstIP is written only after every check has passed. Just the pointer for the chosen family
    // is set, so the caller must have initialised the other one.
    if (pstAddr->u16Family == 2) {
        pstIP->Type = tt__IPType__IPv4;
        pstIP->IPv4Address = pszCopy;
    } else {
        pstIP->Type = tt__IPType__IPv6;
        pstIP->IPv6Address = pszCopy;
    }
    return 0;
}

uint32_t OAG_Onvif_Devicemgmt_Soap_Init(OAG_SOAP_CTX_S *pstCtx)
{
    // Device management gives up soonest, after 3 seconds, where events get 5 and the other
    // services 8.
    return InitPerService(pstCtx, true, 0, DevicemgmtNamespaces(), 3,
                          "OAG_Onvif_Devicemgmt_Soap_Init faile, invalid param.", NS_WORDS_E::Long);
}

void OAG_Onvif_Devicemgmt_Soap_Deinit(OAG_SOAP_CTX_S *pstCtx) { ReleaseContext(pstCtx); }

uint32_t OAG_Onvif_Event_Soap_Init(OAG_SOAP_CTX_S *pstCtx)
{
    return InitPerService(pstCtx, true, 0, EventNamespaces(), 5, "OAG_Onvif_Event_Soap_Init faile, invalid param.");
}

void OAG_Onvif_Event_Soap_Deinit(OAG_SOAP_CTX_S *pstCtx) { ReleaseContext(pstCtx); }

uint32_t OAG_Onvif_DeviceIO_Soap_Init(OAG_SOAP_CTX_S *pstCtx)
{
    return InitPerService(pstCtx, true, 0, DeviceIONamespaces(), 8, "OAG_Onvif_DeviceIO_Soap_Init faile, invalid param.",
                          NS_WORDS_E::Long);
}

void OAG_Onvif_DeviceIO_Soap_Deinit(OAG_SOAP_CTX_S *pstCtx) { ReleaseContext(pstCtx); }

uint32_t OAG_Onvif_Media_Soap_Init(OAG_SOAP_CTX_S *pstCtx)
{
    // SOAP_IO_STORE collects a message in memory before sending, so its length is known and goes
    // out as Content-Length and not in chunks.
    return InitPerService(pstCtx, false, SOAP_IO_KEEPALIVE | SOAP_XML_INDENT | SOAP_IO_STORE, MediaNamespaces(), 8,
                          "OAG_Onvif_Media_Soap_Init faile, invalid param.", NS_WORDS_E::Long);
}

void OAG_Onvif_Media_Soap_Deinit(OAG_SOAP_CTX_S *pstCtx) { ReleaseContext(pstCtx); }

uint32_t __OAG_Onvif_Analytics_Soap_Init(OAG_SOAP_CTX_S *pstCtx)
{
    return InitPerService(pstCtx, true, 0, AnalyticsNamespaces(), 8, "pstAnalyticsSoap is null.",
                          NS_WORDS_E::Long);
}

void __OAG_Onvif_Analytics_Soap_Deinit(OAG_SOAP_CTX_S *pstCtx) { ReleaseContext(pstCtx); }

uint32_t __OAG_Onvif_Imaging_SoapInit(OAG_SOAP_CTX_S *pstCtx)
{
    // Starts from separate input and output modes and then adds SOAP_IO_STORE to both, unlike the
    // mask client below, which shares the table but starts from soap_init.
    return InitPerService(pstCtx, true, SOAP_IO_STORE, ImagingNamespaces(), 8,
                          "Imaging Soap Init failed, invalid param.", NS_WORDS_E::Imaging);
}

void __OAG_Onvif_Imaging_SoapDeinit(OAG_SOAP_CTX_S *pstCtx) { ReleaseContext(pstCtx); }

uint32_t OAG_Onvif_Mask_Soap_Init(OAG_SOAP_CTX_S *pstCtx)
{
    return InitPerService(pstCtx, false, SOAP_IO_KEEPALIVE | SOAP_XML_INDENT | SOAP_IO_STORE, ImagingNamespaces(), 8,
                          "OAG_Onvif_Mask_Soap_Init faile, invalid param.", NS_WORDS_E::Unsigned);
}

void OAG_Onvif_Mask_Soap_Deinit(OAG_SOAP_CTX_S *pstCtx) { ReleaseContext(pstCtx); }

uint32_t OAG_Onvif_Ptz_Soap_Init(OAG_SOAP_CTX_S *pstCtx)
{
    return InitPerService(pstCtx, false, SOAP_IO_KEEPALIVE | SOAP_XML_INDENT | SOAP_IO_STORE, PtzNamespaces(), 8,
                          "OAG_Onvif_Ptz_Soap_Init fail, invalid param.");
}

void OAG_Onvif_Ptz_Soap_Deinit(OAG_SOAP_CTX_S *pstCtx) { ReleaseContext(pstCtx); }

uint32_t OAG_Onvif_PtDurationToSecond(const char *pszText, uint32_t *pu32Sec)
{
    // Only the time part of a duration is accepted: "PT30S" passes, while "P1DT2H" is refused
    // because its second character is not T.
    if (!pszText || !pu32Sec || strlen(pszText) > 64 || strncmp(pszText, "PT", 2) != 0)
        return BP_E_PARAM;
    const char *pszRest = pszText + 2;
    const char *pszH = strchr(pszRest, 'H');
    const char *pszM = strchr(pszRest, 'M');
    const char *pszS = strchr(pszRest, 'S');
    // strtol stops at the first character that is not a digit, so the text need not be cut up.
    // Keeping 16 bits of each number means the sum below cannot exceed 32 bits.
    auto part = [](const char *pszFrom) { return static_cast<uint16_t>(strtol(pszFrom, nullptr, 10)); };
    uint32_t u32H = pszH ? part(pszRest) : 0;
    // Each part starts just after the letter of the previous one, or where that one would have
    // started if it is absent. "PT1H30M5S" reads 1, 30 and 5 and gives 3600 + 1800 + 5 = 5405;
    // "PT90S" gives 90, and a bare "PT" gives 0.
    const char *pszAfterH = pszH ? pszH + 1 : pszRest;
    uint32_t u32M = pszM ? part(pszAfterH) : 0;
    const char *pszAfterM = pszM ? pszM + 1 : pszAfterH;
    uint32_t u32S = pszS ? part(pszAfterM) : 0;
    *pu32Sec = u32H * 3600 + u32M * 60 + u32S;
    return 0;
}

int32_t OAG_Onvif_CompareVersion(int32_t s32Major1, int32_t s32Minor1, int32_t s32Major2, int32_t s32Minor2)
{
    // Major and minor are compared as numbers, not as decimals, so 2.10 is newer than 2.6 and the
    // result for that pair is 1.
    if (s32Major1 < s32Major2 || (s32Major1 == s32Major2 && s32Minor1 < s32Minor2))
        return -1;
    if (s32Major1 == s32Major2 && s32Minor1 == s32Minor2)
        return 0;
    return 1;
}
