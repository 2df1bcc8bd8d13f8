/*
 * Raw HTTP/SOAP bytes through the ONVIF server's serving routine: the
 * request arrives from memory, the answer goes nowhere.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "src/ons/ons.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

const uint8_t *g_pu8Data = nullptr;
size_t g_ulLen = 0;
size_t g_ulPos = 0;

size_t Recv(struct soap *, char *pcBuf, size_t ulLen)
{
    const size_t ulTake = std::min(ulLen, g_ulLen - g_ulPos);
    memcpy(pcBuf, g_pu8Data + g_ulPos, ulTake);
    g_ulPos += ulTake;
    return ulTake;
}

int Send(struct soap *, const char *, size_t)
{
    return SOAP_OK;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulLen)
{
    g_pu8Data = pu8Data;
    g_ulLen = ulLen;
    g_ulPos = 0;
    struct soap *pstSoap = soap_new1(SOAP_C_UTFSTRING);
    if (pstSoap == nullptr)
        return 0;
    ONS_InitSoapCtx(pstSoap);
    pstSoap->frecv = Recv;
    pstSoap->fsend = Send;
    /* A descriptor the runtime may close harmlessly. */
    pstSoap->socket = open("/dev/null", O_RDWR | O_CLOEXEC);
    pstSoap->ip = 0x7F000001;
    (void)ONS_ServeCtx(pstSoap);
    return 0;
}
