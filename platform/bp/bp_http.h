/*
 * Reading an HTTP/1.x request as it arrives from a peer: where its head
 * ends, what its request line and framing headers say, and where its body
 * ends (Content-Length or chunked). Used by the web-server stand-in to
 * route a connection and by the servers that take handed-over sockets to
 * know a request is whole before they serve it.
 *
 * Strict where framing is at stake: a request line of three parts, header
 * lines "name: value" with a token name, one Content-Length (digits only,
 * repeated only with the same value) and no Content-Length beside a
 * chunked Transfer-Encoding; anything else is refused rather than guessed.
 * Lines end with CRLF or a bare LF.
 */
#ifndef NVR_PLATFORM_BP_BP_HTTP_H
#define NVR_PLATFORM_BP_BP_HTTP_H

#include <cstddef>
#include <cstdint>

enum BP_HTTP_E : uint32_t {
    BP_HTTP_MORE = 0, /* not whole yet */
    BP_HTTP_DONE,     /* whole: the lengths are set */
    BP_HTTP_BAD,      /* not HTTP, or framed so that it cannot be read safely */
    BP_HTTP_TOO_BIG,  /* head or body over the caller's bound */
};

#define BP_HTTP_HEAD_MAX 16384u

struct BP_HTTP_HEAD_S {
    char szMethod[16];
    char szTarget[2048]; /* the request-target as sent (path and query) */
    char szHost[256];    /* the Host header, empty when none */
    uint32_t u32Minor;   /* HTTP/1.<minor> */
    size_t ulHeadLen;    /* bytes up to and including the empty line */
    bool bChunked;
    bool bHasLength;
    uint64_t u64Length; /* Content-Length when bHasLength */
};

/* Parses the head at the start of pcData[0..ulLen): DONE with *pstHead
 * filled, MORE when the empty line has not come yet (and ulLen is below
 * BP_HTTP_HEAD_MAX), TOO_BIG when it did not come within BP_HTTP_HEAD_MAX
 * bytes, BAD otherwise. A target or Host longer than its field is BAD. */
BP_HTTP_E BP_HttpParseHead(const char *pcData, size_t ulLen, BP_HTTP_HEAD_S *pstHead);

/* Whether a whole request (head and body) is at the start of
 * pcData[0..ulLen): DONE with *pulEnd its length, MORE, BAD, or TOO_BIG
 * when the body is longer than ulMaxBody (a chunked body counted with its
 * framing). *pstHead is filled once the head is whole. */
BP_HTTP_E BP_HttpRequestEnd(const char *pcData, size_t ulLen, size_t ulMaxBody, BP_HTTP_HEAD_S *pstHead,
                            size_t *pulEnd);

/* The value (blanks around it trimmed) of the first header named pszName
 * (any case) in a head that BP_HttpParseHead accepted, into pszOut of
 * ulSize bytes: false when there is none or it does not fit. */
bool BP_HttpHeader(const char *pcHead, size_t ulHeadLen, const char *pszName, char *pszOut, size_t ulSize);

/* Percent-decodes pszIn into pszOut (ulSize bytes, always terminated);
 * '+' stays '+'. false for a broken escape, an encoded NUL or an output
 * that does not fit. */
bool BP_HttpUnescape(const char *pszIn, char *pszOut, size_t ulSize);

#endif
