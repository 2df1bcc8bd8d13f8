/*
 * Requests answered later. The generated serve code reads a request, calls
 * its body and answers at once; an operation whose answer waits for an
 * event or a search result is split here into a receive-only half (read
 * the request, call the body, which may keep the context) and a send-later
 * half (answer on the kept context from any thread, then free it).
 *
 * Ownership: once a body keeps a context, the service that keeps it owns
 * it. The response object lives in that context's memory, so it is freed
 * with the context. A kept context is answered at most once and freed
 * exactly once (ONS_SoapFreeKept); no two threads use it at the same time.
 */
#ifndef NVR_ONS_ONS_SOAP_DEFER_H
#define NVR_ONS_ONS_SOAP_DEFER_H

#include "src/oag/onvif/oag_soap.h"

/* Receive half of a deferrable operation, called by the server once the
 * first body element has been peeked: reads the request and calls the
 * body. SOAP_OK when the body kept the context (the server neither answers
 * nor frees it); otherwise the library's error, with a fault set in the
 * context for the server to send. */
typedef int (*ONS_SOAP_RECV_PF)(struct soap *pstSoap);

/* The receive half of the peeked element when it is a deferrable
 * operation, else nullptr. */
ONS_SOAP_RECV_PF ONS_SoapDeferFind(struct soap *pstSoap);

/* Ends reading the request after its body element: SOAP_OK or the
 * library's error. */
int ONS_SoapRecvEnd(struct soap *pstSoap);

/* How to write one response type: its element name and the generated
 * serialiser pair. Made by ONS_SoapRspOps. */
struct ONS_SOAP_RSP_OPS_S {
    const char *pszTag;
    void (*pfnSerialize)(struct soap *, const void *);
    int (*pfnPut)(struct soap *, const void *, const char *, const char *);
};

template <class T>
using ONS_SOAP_SER_PF = void (*)(struct soap *, const T *);
template <class T>
using ONS_SOAP_PUT_PF = int (*)(struct soap *, const T *, const char *, const char *);

template <class T, ONS_SOAP_SER_PF<T> pfnSer, ONS_SOAP_PUT_PF<T> pfnPut>
constexpr ONS_SOAP_RSP_OPS_S ONS_SoapRspOps(const char *pszTag)
{
    return ONS_SOAP_RSP_OPS_S{
        pszTag,
        [](struct soap *pstSoap, const void *pv) { pfnSer(pstSoap, static_cast<const T *>(pv)); },
        [](struct soap *pstSoap, const void *pv, const char *pszTag2, const char *pszType) {
            return pfnPut(pstSoap, static_cast<const T *>(pv), pszTag2, pszType);
        },
    };
}

/* Sends the response on a kept context, with the context's header as it
 * stands (the request's Security header already removed): SOAP_OK or the
 * library's error. The context stays kept; free it afterwards. */
int ONS_SoapSendRsp(struct soap *pstSoap, const void *pvRsp, const ONS_SOAP_RSP_OPS_S &stOps);

/* Sends the fault held in a kept context: the library's result. */
int ONS_SoapSendFault(struct soap *pstSoap);
/* Gives a SOAP 1.2 fault the library made on its own (or left without a
 * reason) an ONVIF subcode and a reason text, and drops a detail that is
 * bare text; a fault the services filled in keeps its texts. */
void ONS_SoapCompleteFault(struct soap *pstSoap);

/* Closes a kept context's connection and frees it with all its memory
 * (the response included). nullptr is ignored. */
void ONS_SoapFreeKept(struct soap *pstSoap);

#endif
