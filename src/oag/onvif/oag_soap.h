/*
 * The gSOAP runtime and the generated client stubs, seen from C++.
 *
 * The stubs and the runtime are C (libgsoapssl): the generated declarations
 * get C linkage here. `struct soap` carries C++ constructors in the
 * runtime's header that the C library does not define, so C++ code never
 * declares a `struct soap` object: it keeps a context in OAG_SOAP_CTX_STORE_S
 * and lets soap_init / soap_new1 build it.
 */
#ifndef NVR_OAG_ONVIF_OAG_SOAP_H
#define NVR_OAG_ONVIF_OAG_SOAP_H

#include <stdsoap2.h>

extern "C" {
#include "soapH.h"
#include "wsseapi.h"
#include "httpda.h"
}

typedef struct soap OAG_SOAP_CTX_S;

/* Storage of a per-service context on the caller's stack. Its size is that
 * of the runtime's context (about 165 KB with Debian's libgsoapssl): a
 * thread that runs per-service ONVIF operations needs that much stack on
 * top of its own use, plus the runtime's own frames (plan 256 KB). */
struct OAG_SOAP_CTX_STORE_S {
    alignas(struct soap) unsigned char au8Ctx[sizeof(struct soap)];
    OAG_SOAP_CTX_S *Ctx() { return reinterpret_cast<OAG_SOAP_CTX_S *>(au8Ctx); }
};

#endif
