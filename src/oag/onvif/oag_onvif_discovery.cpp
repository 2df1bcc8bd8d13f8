/*
 * WS-Discovery (2005/04) Probe for ONVIF cameras over UDP multicast, through
 * gSOAP's WS-Discovery plugin. The plugin calls the wsdd_event_* handlers
 * below for whatever arrives while the probe listens.
 */
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/sys/sys_clock.h"
#include "src/oag/onvif/oag_onvif_internal.h"

extern "C" {
#include "wsaapi.h"
#include "wsddapi.h"
}

namespace {

// gSOAP sends the first address of a row and accepts the second one as an alternative on input, so
// SOAP 1.2 is sent and a SOAP 1.1 envelope is still understood. The 2004/08 addressing version
// belongs to the 2005/04 discovery version, so the two change together. The null row ends the
// table.
const struct Namespace kDiscoveryNamespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/", nullptr},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", "http://schemas.xmlsoap.org/soap/encoding/", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"wsa", "http://schemas.xmlsoap.org/ws/2004/08/addressing", nullptr, nullptr},
    {"wsdd", "http://schemas.xmlsoap.org/ws/2005/04/discovery", nullptr, nullptr},
    {"tdn", "http://www.onvif.org/ver10/network/wsdl", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

/* What one probe collects (the context's user pointer); a datagram read
 * from memory comes with its bytes. */
struct ProbeCollect {
    // Borrowed, as is pstOut: both must outlive the time this object is set as the context's user
    // pointer.
    const char *pszMessageId;
    OAG_ONVIF_PROBE_MATCH_S *pstOut;
    uint32_t u32Max;
    // Entries filled so far. It stays at or below u32Max, and the entries from it up to u32Max are
    // untouched.
    uint32_t u32Num;
    // Set by OAG_Onvif_Discovery_ReadAnswer. A probe on the network leaves the three input fields
    // at their defaults.
    const char *pcIn = nullptr;
    size_t ulInLen = 0;
    size_t ulInPos = 0;
};

/* A UDP context for WS-Discovery: bounds, namespaces, WS-Addressing. */
struct soap *NewProbeContext()
{
    // With SOAP_C_UTFSTRING the char strings hold UTF-8, so scopes with non-ASCII names survive.
    struct soap *pstSoap = soap_new1(SOAP_IO_UDP | SOAP_C_UTFSTRING);
    if (!pstSoap) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "soap_new1 failed.");
        return nullptr;
    }
    // Anything on the network may answer a multicast, so the size and the nesting of a message are
    // bounded before the first read.
    pstSoap->recv_maxlength = OAG_ONVIF_MAX_ANSWER;
    pstSoap->maxlevel = OAG_ONVIF_MAX_DEPTH;
    soap_set_namespaces(pstSoap, kDiscoveryNamespaces);
    soap_register_plugin(pstSoap, soap_wsa);
    return pstSoap;
}

// The order matters: managed C++ objects go first, then the remaining data, then the context that
// kept track of both. Strings taken from an answer are invalid afterwards, which is why the
// handler copies them.
void FreeProbeContext(struct soap *pstSoap)
{
    soap_destroy(pstSoap);
    soap_end(pstSoap);
    soap_free(pstSoap);
}

// Replaces the socket read and hands out the datagram piece by piece. With 3000 bytes and a 2048
// byte buffer it returns 2048, then 952, then 0, which gSOAP takes as the end of input.
size_t RecvMemory(struct soap *pstSoap, char *pcBuf, size_t ulLen)
{
    auto *pstCollect = static_cast<ProbeCollect *>(pstSoap->user);
    const size_t ulTake = std::min(ulLen, pstCollect->ulInLen - pstCollect->ulInPos);
    memcpy(pcBuf, pstCollect->pcIn + pstCollect->ulInPos, ulTake);
    pstCollect->ulInPos += ulTake;
    return ulTake;
}

// Reports success and drops the bytes, so serving a datagram from memory puts nothing on the
// network.
int SendNothing(struct soap *, const char *, size_t)
{
    return SOAP_OK;
}

// Refuses each connection attempt. The error is set along with the invalid socket so that gSOAP
// sees a failed connect.
SOAP_SOCKET ConnectNowhere(struct soap *pstSoap, const char *, const char *, int)
{
    pstSoap->error = SOAP_TCP_ERROR;
    return SOAP_INVALID_SOCKET;
}

} // namespace

extern "C" {

// The plugin needs a definition of each handler to link. Announcements are ignored, since just
// answers to this side's own probe are collected.
void wsdd_event_Hello(struct soap *, unsigned int, const char *, unsigned int, const char *, const char *,
                      const char *, const char *, const char *, const char *, const char *, unsigned int)
{
}

void wsdd_event_Bye(struct soap *, unsigned int, const char *, unsigned int, const char *, const char *, const char *,
                    const char *, const char *, const char *, const char *, unsigned int *)
{
}

// A probe sent by another host: the match list is left as it came, because this side searches and
// offers nothing itself.
soap_wsdd_mode wsdd_event_Probe(struct soap *, const char *, const char *, const char *, const char *, const char *,
                                struct wsdd__ProbeMatchesType *)
{
    return SOAP_WSDD_ADHOC;
}

// Copies the matches of one answer into the caller's table. The answer must relate to our message
// ID, so replies to other hosts' probes are dropped. Repeats are not merged: a camera that answers
// twice takes two entries.
void wsdd_event_ProbeMatches(struct soap *soap, unsigned int, const char *, unsigned int, const char *,
                             const char *RelatesTo, struct wsdd__ProbeMatchesType *matches)
{
    auto *pstCollect = static_cast<ProbeCollect *>(soap->user);
    if (!pstCollect || !matches || !RelatesTo || strcmp(RelatesTo, pstCollect->pszMessageId) != 0)
        return;
    // One answer can carry several matches. Those beyond the room left in the table are dropped.
    for (int i = 0; i < matches->__sizeProbeMatch && pstCollect->u32Num < pstCollect->u32Max; i++) {
        const struct wsdd__ProbeMatchType &stMatch = matches->ProbeMatch[i];
        OAG_ONVIF_PROBE_MATCH_S &stOut = pstCollect->pstOut[pstCollect->u32Num++];
        // Clears the whole entry first, so a field missing from the answer reads as an empty
        // string.
        memset(&stOut, 0, sizeof(stOut));
        OAG_Onvif_CopyText(stOut.szXAddrs, sizeof(stOut.szXAddrs), stMatch.XAddrs);
        // Keeps the address the datagram came from beside the addresses the camera claims in
        // XAddrs. For a sender that is not IPv4 szFrom stays empty.
        if (soap->peer.addr.sa_family == AF_INET)
            (void)inet_ntop(AF_INET, &soap->peer.in.sin_addr, stOut.szFrom, sizeof(stOut.szFrom));
        OAG_Onvif_CopyText(stOut.szTypes, sizeof(stOut.szTypes), stMatch.Types);
        if (stMatch.Scopes)
            OAG_Onvif_CopyText(stOut.szScopes, sizeof(stOut.szScopes), stMatch.Scopes->__item);
    }
}

soap_wsdd_mode wsdd_event_Resolve(struct soap *, const char *, const char *, const char *,
                                  struct wsdd__ResolveMatchType *)
{
    return SOAP_WSDD_ADHOC;
}

void wsdd_event_ResolveMatches(struct soap *, unsigned int, const char *, unsigned int, const char *, const char *,
                               struct wsdd__ResolveMatchType *)
{
}

} // extern "C"

// The ordinary probe: one run to the WS-Discovery multicast group on port 3702, with no interface
// address. As the target is multicast, it listens for the full u32WaitMs unless the table fills up
// earlier.
uint32_t OAG_Onvif_Discovery_Probe(uint32_t u32WaitMs, OAG_ONVIF_PROBE_MATCH_S *pstOut, uint32_t u32Max,
                                   uint32_t *pu32Num)
{
    const char *const apszGroup[] = {"239.255.255.250"};
    OAG_ONVIF_PROBE_RUN_S stRun = {apszGroup, 1, 3702, nullptr, u32WaitMs};
    return OAG_Onvif_Discovery_ProbeRun(&stRun, pstOut, u32Max, pu32Num);
}

// Sends a probe to each valid target and gathers answers until the time is up or nothing more is
// expected. No answer is not an error: the result is 0 and *pu32Num is 0. A failed bind returns
// 112.
uint32_t OAG_Onvif_Discovery_ProbeRun(const OAG_ONVIF_PROBE_RUN_S *pstRun, OAG_ONVIF_PROBE_MATCH_S *pstOut,
                                      uint32_t u32Max, uint32_t *pu32Num)
{
    // A null target list is accepted as long as the count is 0.
    if (!pstRun || !pstOut || !pu32Num || u32Max == 0 || (pstRun->u32TargetNum > 0 && !pstRun->ppszTargets)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    *pu32Num = 0;
    struct soap *pstSoap = NewProbeContext();
    if (!pstSoap)
        return BP_E_NOMEM;
    // The context keeps a pointer to this address and not a copy, so it is declared in the
    // function's scope. Text that is not an IPv4 address leaves the system's choice of interface.
    struct in_addr stIf = {};
    if (pstRun->pszIfAddr && inet_pton(AF_INET, pstRun->pszIfAddr, &stIf) == 1)
        pstSoap->ipv4_multicast_if = reinterpret_cast<char *>(&stIf);
    uint32_t u32Ret = 0;
    // Port 0 lets the system pick a free port. The bind comes before sending because the answers
    // return to the port the probe left from.
    if (!soap_valid_socket(soap_bind(pstSoap, nullptr, 0, 16))) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to bind the probe socket");
        u32Ret = 112;
    } else {
        /* Our own copy: the context's memory, the generated ID with it, is
         * freed after every datagram sent or served, and answers may come
         * in several. */
        const char *pszId = soap_wsa_rand_uuid(pstSoap);
        const std::string strMessageId = pszId != nullptr ? pszId : "";
        ProbeCollect stCollect = {strMessageId.c_str(), pstOut, u32Max, 0};
        pstSoap->user = &stCollect;
        bool bMulticast = false;
        for (uint32_t i = 0; i < pstRun->u32TargetNum; i++) {
            struct in_addr stTarget = {};
            if (inet_pton(AF_INET, pstRun->ppszTargets[i], &stTarget) != 1)
                continue;
            bMulticast = bMulticast || IN_MULTICAST(ntohl(stTarget.s_addr));
            std::string strTo = "soap.udp://" + std::string(pstRun->ppszTargets[i]) + ":" +
                                std::to_string(pstRun->u16Port);
            // The same message ID goes to each target, so one comparison in the handler recognises
            // the answers to all of them. A failed send is logged and the remaining targets are
            // still tried.
            if (soap_wsdd_Probe(pstSoap, SOAP_WSDD_ADHOC, SOAP_WSDD_TO_TS, strTo.c_str(), stCollect.pszMessageId,
                                nullptr, "tdn:NetworkVideoTransmitter", nullptr, nullptr))
                OAG_SOAP_PRINT_ERR(pstSoap, "Failed to send the probe");
        }
        /* Listen in short slices so a full table, or every unicast target
         * answered, ends the wait early. */
        uint64_t u64End = SYS_ClockMonoMs() + pstRun->u32WaitMs;
        // With three unicast targets the loop ends at three answers; with a multicast target the
        // number of cameras is unknown and the count cannot end it. A negative gSOAP timeout is in
        // microseconds, so one slice is 0.1 s.
        while (stCollect.u32Num < u32Max && SYS_ClockMonoMs() < u64End &&
               (bMulticast || stCollect.u32Num < pstRun->u32TargetNum))
            soap_wsdd_listen(pstSoap, -100000);
        *pu32Num = stCollect.u32Num;
        // stCollect ends with this block while the context lives on a little longer, so the
        // pointer to it is cleared.
        pstSoap->user = nullptr;
    }
    FreeProbeContext(pstSoap);
    return u32Ret;
}

// Runs one datagram already in memory through the same parser and handlers as a live probe. Bytes
// that cannot be parsed still give 0 as the result, with *pu32Num at 0.
uint32_t OAG_Onvif_Discovery_ReadAnswer(const char *pcData, size_t ulLen, const char *pszMessageId,
                                        OAG_ONVIF_PROBE_MATCH_S *pstOut, uint32_t u32Max, uint32_t *pu32Num)
{
    if (!pcData || !pszMessageId || !pstOut || !pu32Num || u32Max == 0)
        return BP_E_PARAM;
    *pu32Num = 0;
    struct soap *pstSoap = NewProbeContext();
    if (!pstSoap)
        return BP_E_NOMEM;
    ProbeCollect stCollect = {pszMessageId, pstOut, u32Max, 0, pcData, ulLen, 0};
    pstSoap->user = &stCollect;
    // Reading, sending and connecting are all replaced before serving starts, so the parse works
    // on the caller's bytes and not on a socket.
    pstSoap->frecv = RecvMemory;
    pstSoap->fsend = SendNothing;
    pstSoap->fopen = ConnectNowhere;
    /* As soap_wsdd_listen serves one datagram. */
    if (soap_begin_serve(pstSoap) == SOAP_OK) {
        pstSoap->keep_alive = 0;
        (void)soap_wsdd_serve_request(pstSoap);
    }
    *pu32Num = stCollect.u32Num;
    pstSoap->user = nullptr;
    FreeProbeContext(pstSoap);
    return 0;
}
