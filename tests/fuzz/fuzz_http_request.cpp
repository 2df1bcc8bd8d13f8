/*
 * HTTP requests as a peer sends them to the web server's stand-in and the
 * servers that take handed-over sockets: the head, the framing of the body
 * (Content-Length or chunked), header lookup, routing, and the snapshot
 * address's query.
 */
#include <cstring>
#include <string>

#include "platform/bp/bp_http.h"
#include "platform/bp/bp_web.h"
#include "src/ons/ons_internal.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulLen)
{
    const char *pcData = reinterpret_cast<const char *>(pu8Data);
    BP_HTTP_HEAD_S stHead;
    const BP_HTTP_E enHead = BP_HttpParseHead(pcData, ulLen, &stHead);
    BP_HTTP_HEAD_S stReq;
    size_t ulEnd = 0;
    const BP_HTTP_E enReq = BP_HttpRequestEnd(pcData, ulLen, 4096, &stReq, &ulEnd);
    /* The whole request never needs more than was given, and its head is
     * the one parsed alone. */
    if (enReq == BP_HTTP_DONE) {
        FUZZ_CHECK(enHead == BP_HTTP_DONE);
        FUZZ_CHECK(ulEnd <= ulLen && ulEnd >= stReq.ulHeadLen);
        FUZZ_CHECK(strcmp(stHead.szTarget, stReq.szTarget) == 0);
        /* A prefix of a whole request is never whole or refused. */
        if (ulEnd > 0) {
            BP_HTTP_HEAD_S stCut;
            size_t ulCut = 0;
            FUZZ_CHECK(BP_HttpRequestEnd(pcData, ulEnd - 1, 4096, &stCut, &ulCut) == BP_HTTP_MORE);
        }
    }
    if (enHead == BP_HTTP_DONE) {
        FUZZ_CHECK(stHead.ulHeadLen <= ulLen && stHead.ulHeadLen <= BP_HTTP_HEAD_MAX);
        FUZZ_CHECK(strlen(stHead.szTarget) < sizeof(stHead.szTarget));
        char szValue[256];
        if (BP_HttpHeader(pcData, stHead.ulHeadLen, "Authorization", szValue, sizeof(szValue)))
            FUZZ_CHECK(strlen(szValue) < sizeof(szValue));
        (void)BP_WEB_Route(&stHead);
        (void)ONS_SNAP_IsSnapshotRequest(&stHead);
        uint32_t u32Chl = 0;
        uint32_t u32Stream = 0;
        if (ONS_SNAP_ParseTarget(stHead.szTarget, &u32Chl, &u32Stream))
            FUZZ_CHECK(u32Chl <= 999 && u32Stream <= 99);
    }
    /* The whole input as a target and as a percent-encoded text. */
    const std::string str(pcData, strnlen(pcData, ulLen));
    uint32_t u32Chl = 0;
    uint32_t u32Stream = 0;
    (void)ONS_SNAP_ParseTarget(str.c_str(), &u32Chl, &u32Stream);
    char szOut[64];
    if (BP_HttpUnescape(str.c_str(), szOut, sizeof(szOut)))
        FUZZ_CHECK(strlen(szOut) < sizeof(szOut));
    return 0;
}
