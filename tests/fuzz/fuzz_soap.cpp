/*
 * Plays the network under gSOAP: the hooks cut one input buffer into answers and serve them to the
 * client. Opening a connection selects the next answer's window, reads drain that window, and
 * sends and closes just report success. The cursor is file-wide rather than per context, so
 * connections must be read one after another, and each input needs a feed before its client calls.
 */
#include "tests/fuzz/fuzz_soap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "src/oag/onvif/oag_onvif.h"
#include "src/oag/onvif/oag_soap.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

const uint8_t *g_pu8Data = nullptr;
size_t g_ulLen = 0;
size_t g_ulNext = 0;  /* start of the next answer */
size_t g_ulPos = 0;   /* read position in the current answer */
size_t g_ulEnd = 0;   /* end of the current answer */
uint32_t g_u32Connects = 0;
int g_s32Null = -1;   /* the "socket": a descriptor the runtime may poke at harmlessly */

SOAP_SOCKET Open(struct soap *pstCtx, const char *, const char *, int)
{
    // Strictly greater, so an empty last answer still connects: "A", NUL, "B" (length 3) gives
    // windows 0-1 and 2-3, then g_ulNext is 4 and the open fails.
    if (g_ulNext > g_ulLen) {
        pstCtx->error = SOAP_TCP_ERROR;
        return SOAP_INVALID_SOCKET;
    }
    ++g_u32Connects;
    g_ulPos = g_ulNext;
    const void *pvNul = memchr(g_pu8Data + g_ulNext, 0, g_ulLen - g_ulNext);
    g_ulEnd = pvNul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(pvNul) - g_pu8Data) : g_ulLen;
    g_ulNext = g_ulEnd + 1;
    // Reopened if something closed the shared descriptor in the meantime.
    if (fcntl(g_s32Null, F_GETFD) < 0)
        g_s32Null = open("/dev/null", O_RDWR | O_CLOEXEC);
    return g_s32Null;
}

size_t Recv(struct soap *, char *pcBuf, size_t ulLen)
{
    // Stops at the window's end; the 0 returned from there on reads as end of connection.
    const size_t ulTake = std::min(ulLen, g_ulEnd - g_ulPos);
    memcpy(pcBuf, g_pu8Data + g_ulPos, ulTake);
    g_ulPos += ulTake;
    return ulTake;
}

int Send(struct soap *, const char *, size_t)
{
    return SOAP_OK;
}

int Close(struct soap *pstCtx)
{
    // Only the context forgets the socket; the descriptor stays open for the next connection.
    pstCtx->socket = SOAP_INVALID_SOCKET;
    return SOAP_OK;
}

int CloseSocket(struct soap *, SOAP_SOCKET)
{
    return SOAP_OK;
}

int Shutdown(struct soap *, SOAP_SOCKET, int)
{
    return SOAP_OK;
}

/* A kept connection is never reused: every call reads its own answer. */
int Poll(struct soap *)
{
    return SOAP_EOF;
}

void Transport(OAG_SOAP_CTX_S *pstCtx)
{
    pstCtx->fopen = Open;
    pstCtx->frecv = Recv;
    pstCtx->fsend = Send;
    pstCtx->fclose = Close;
    pstCtx->fclosesocket = CloseSocket;
    pstCtx->fshutdownsocket = Shutdown;
    pstCtx->fpoll = Poll;
}

} // namespace

void FuzzSoapInstall()
{
    g_s32Null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (g_s32Null < 0)
        FuzzFail("open /dev/null");
    OAG_SOAP_PUB_SetTransport(Transport);
}

void FuzzSoapFeed(const uint8_t *pu8Data, size_t ulLen)
{
    g_pu8Data = pu8Data;
    g_ulLen = ulLen;
    g_ulNext = 0;
    g_ulPos = g_ulEnd = 0;
    g_u32Connects = 0;
}

uint32_t FuzzSoapConnects()
{
    return g_u32Connects;
}
