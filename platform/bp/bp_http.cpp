/*
 * HTTP/1.x request framing (bp_http.h).
 */
#include "platform/bp/bp_http.h"

#include <strings.h>

#include <cstring>
#include <string_view>

namespace {

/* tchar of RFC 9110. */
bool IsTokenChar(unsigned char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    // strchr also finds the string's terminating zero, so without the first test a NUL byte would
    // count as a token character.
    return c != 0 && strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsToken(std::string_view sv)
{
    if (sv.empty())
        return false;
    for (char c : sv)
        if (!IsTokenChar(static_cast<unsigned char>(c)))
            return false;
    return true;
}

/* A header value may hold visible characters, blanks and bytes above 0x7F. */
bool IsFieldValue(std::string_view sv)
{
    for (char c : sv) {
        const auto u = static_cast<unsigned char>(c);
        // Tab is the one control character let through. A CR left inside a line, after NextLine
        // has removed the one at its end, is refused here.
        if (u < 0x20 ? u != '\t' : u == 0x7F)
            return false;
    }
    return true;
}

std::string_view Trim(std::string_view sv)
{
    while (!sv.empty() && (sv.front() == ' ' || sv.front() == '\t'))
        sv.remove_prefix(1);
    while (!sv.empty() && (sv.back() == ' ' || sv.back() == '\t'))
        sv.remove_suffix(1);
    return sv;
}

bool CopyField(std::string_view sv, char *pszOut, size_t ulSize)
{
    // The equal case fails too, since the terminating zero needs a byte: 15 characters are the
    // most for a field of 16. On failure the output is untouched.
    if (sv.size() >= ulSize)
        return false;
    memcpy(pszOut, sv.data(), sv.size());
    pszOut[sv.size()] = '\0';
    return true;
}

/* The next line of sv from *pulPos, without its CRLF or LF: false when no
 * line end has come yet. */
bool NextLine(std::string_view sv, size_t *pulPos, std::string_view *psvLine)
{
    // The line is a view into the caller's data, not a copy. When no line end is found, position
    // and line keep their old values.
    const size_t ulEol = sv.find('\n', *pulPos);
    if (ulEol == std::string_view::npos)
        return false;
    std::string_view svLine = sv.substr(*pulPos, ulEol - *pulPos);
    if (!svLine.empty() && svLine.back() == '\r')
        svLine.remove_suffix(1);
    *psvLine = svLine;
    *pulPos = ulEol + 1;
    return true;
}

// Splits at the first two spaces: "GET /a HTTP/1.1" gives the method GET, the target /a and minor
// version 1. A third space ends up in the version, which then fails its length check.
bool ParseRequestLine(std::string_view svLine, BP_HTTP_HEAD_S *pstHead)
{
    const size_t ulSp1 = svLine.find(' ');
    if (ulSp1 == std::string_view::npos)
        return false;
    const size_t ulSp2 = svLine.find(' ', ulSp1 + 1);
    if (ulSp2 == std::string_view::npos)
        return false;
    const std::string_view svMethod = svLine.substr(0, ulSp1);
    const std::string_view svTarget = svLine.substr(ulSp1 + 1, ulSp2 - ulSp1 - 1);
    const std::string_view svVersion = svLine.substr(ulSp2 + 1);
    if (!IsToken(svMethod) || !CopyField(svMethod, pstHead->szMethod, sizeof(pstHead->szMethod)))
        return false;
    // Two spaces in a row after the method leave an empty target.
    if (svTarget.empty())
        return false;
    for (char c : svTarget) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F)
            return false;
    }
    if (!CopyField(svTarget, pstHead->szTarget, sizeof(pstHead->szTarget)))
        return false;
    if (svVersion.size() != 8 || svVersion.substr(0, 7) != "HTTP/1." || svVersion[7] < '0' || svVersion[7] > '9')
        return false;
    pstHead->u32Minor = static_cast<uint32_t>(svVersion[7] - '0');
    return true;
}

// The lengths are compared first because the view has no terminating zero; strncasecmp then stays
// within it. Case is ignored, as HTTP asks for header names.
bool Named(std::string_view svName, const char *pszName)
{
    return svName.size() == strlen(pszName) && strncasecmp(svName.data(), pszName, svName.size()) == 0;
}

bool ParseLength(std::string_view svValue, uint64_t *pu64)
{
    // Eighteen decimal digits always fit in 64 bits, so the sum below cannot overflow. Signs,
    // blanks and lists such as "5,5" fail the digit test.
    if (svValue.empty() || svValue.size() > 18)
        return false;
    uint64_t u64 = 0;
    for (char c : svValue) {
        if (c < '0' || c > '9')
            return false;
        u64 = u64 * 10 + static_cast<uint64_t>(c - '0');
    }
    *pu64 = u64;
    return true;
}

/* One header line into the head's framing fields: false refuses the
 * request. */
bool TakeHeader(std::string_view svLine, bool *pbHost, BP_HTTP_HEAD_S *pstHead)
{
    // Reading the first character needs a line that is not empty; the caller ends its loop on the
    // empty line before it gets here.
    if (svLine.front() == ' ' || svLine.front() == '\t')
        return false; /* folded lines are not read */
    const size_t ulColon = svLine.find(':');
    // A blank is no token character, so a name with a space before the colon, as in "Host :", is
    // refused as well.
    if (ulColon == std::string_view::npos || !IsToken(svLine.substr(0, ulColon)))
        return false;
    const std::string_view svName = svLine.substr(0, ulColon);
    const std::string_view svValue = Trim(svLine.substr(ulColon + 1));
    if (!IsFieldValue(svValue))
        return false;
    if (Named(svName, "Content-Length")) {
        uint64_t u64 = 0;
        // A repeated length is accepted only with the same value, as two different ones would
        // leave the end of the body undecided.
        if (!ParseLength(svValue, &u64) || (pstHead->bHasLength && u64 != pstHead->u64Length))
            return false;
        pstHead->bHasLength = true;
        pstHead->u64Length = u64;
    } else if (Named(svName, "Transfer-Encoding")) {
        // Only the single coding "chunked" is read: "gzip, chunked" or a second such header
        // refuses the request.
        if (!Named(svValue, "chunked") || pstHead->bChunked)
            return false;
        pstHead->bChunked = true;
    } else if (Named(svName, "Host")) {
        // The separate flag is needed because an empty Host value is accepted, so an empty szHost
        // does not show whether the header has been seen.
        if (*pbHost || !CopyField(svValue, pstHead->szHost, sizeof(pstHead->szHost)))
            return false;
        *pbHost = true;
    }
    return true;
}

/* Where a chunked body starting at ulPos ends. */
BP_HTTP_E ChunkedEnd(std::string_view sv, size_t ulPos, size_t ulMaxBody, size_t *pulEnd)
{
    // The limit is counted from here and covers size lines, line ends and trailers as well as the
    // data.
    const size_t ulStart = ulPos;
    for (;;) {
        std::string_view svLine;
        // An unfinished line asks for more data only while the bytes held are within the limit, so
        // a line that never ends cannot make the caller buffer without bound.
        if (!NextLine(sv, &ulPos, &svLine))
            return sv.size() - ulStart > ulMaxBody ? BP_HTTP_TOO_BIG : BP_HTTP_MORE;
        const size_t ulSemi = svLine.find(';');
        const std::string_view svSize = Trim(svLine.substr(0, ulSemi));
        // Fifteen hexadecimal digits are 60 bits, so the size cannot overflow. "1a;x=y" is read as
        // 26, with the extension only checked for its characters.
        if (svSize.empty() || svSize.size() > 15)
            return BP_HTTP_BAD;
        uint64_t u64Size = 0;
        for (char c : svSize) {
            int s32Digit = -1;
            if (c >= '0' && c <= '9')
                s32Digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                s32Digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                s32Digit = c - 'A' + 10;
            if (s32Digit < 0)
                return BP_HTTP_BAD;
            u64Size = u64Size * 16 + static_cast<uint64_t>(s32Digit);
        }
        if (ulSemi != std::string_view::npos && !IsFieldValue(svLine.substr(ulSemi)))
            return BP_HTTP_BAD;
        // Refuses a chunk from its size line, before its data is waited for. With a limit of 100,
        // a chunk of 64 takes 4 + 64 + 2 = 70 bytes; a next size line "20" brings that to 74, and
        // 74 + 32 = 106 is too big.
        if (u64Size > ulMaxBody || ulPos - ulStart + u64Size > ulMaxBody)
            return BP_HTTP_TOO_BIG;
        if (u64Size == 0) {
            /* Trailer lines up to the empty one. */
            for (;;) {
                if (!NextLine(sv, &ulPos, &svLine))
                    return sv.size() - ulStart > ulMaxBody ? BP_HTTP_TOO_BIG : BP_HTTP_MORE;
                if (ulPos - ulStart > ulMaxBody)
                    return BP_HTTP_TOO_BIG;
                if (svLine.empty()) {
                    *pulEnd = ulPos;
                    return BP_HTTP_DONE;
                }
                if (!IsFieldValue(svLine) || svLine.find(':') == std::string_view::npos)
                    return BP_HTTP_BAD;
            }
        }
        const size_t ulData = static_cast<size_t>(u64Size);
        // Waits for the data and at least one byte after it, so that the look at the line end
        // below stays inside the buffer.
        if (sv.size() - ulPos < ulData + 1)
            return BP_HTTP_MORE;
        ulPos += ulData;
        // The data may end in CRLF or a bare LF; after a CR the LF may still be on its way.
        if (sv[ulPos] == '\r') {
            if (sv.size() - ulPos < 2)
                return BP_HTTP_MORE;
            ulPos++;
        }
        if (sv[ulPos] != '\n')
            return BP_HTTP_BAD;
        ulPos++;
    }
}

} // namespace

// Keeps no state between calls: after BP_HTTP_MORE the caller passes the same bytes again with the
// new ones behind them. The head is cleared first and filled as lines are read, so its fields are
// complete only with BP_HTTP_DONE.
BP_HTTP_E BP_HttpParseHead(const char *pcData, size_t ulLen, BP_HTTP_HEAD_S *pstHead)
{
    if (pcData == nullptr || pstHead == nullptr)
        return BP_HTTP_BAD;
    *pstHead = BP_HTTP_HEAD_S{};
    // Only the first BP_HTTP_HEAD_MAX bytes are searched. If the head does not end within them,
    // more data cannot help and the answer is BP_HTTP_TOO_BIG.
    const std::string_view sv(pcData, ulLen < BP_HTTP_HEAD_MAX ? ulLen : BP_HTTP_HEAD_MAX);
    size_t ulPos = 0;
    std::string_view svLine;
    /* Empty lines before the request line are passed over, a few at most. */
    for (int i = 0;; i++) {
        if (!NextLine(sv, &ulPos, &svLine))
            return ulLen >= BP_HTTP_HEAD_MAX ? BP_HTTP_TOO_BIG : BP_HTTP_MORE;
        if (!svLine.empty())
            break;
        // Three empty lines are passed over; the fourth refuses the request.
        if (i == 3)
            return BP_HTTP_BAD;
    }
    if (!ParseRequestLine(svLine, pstHead))
        return BP_HTTP_BAD;
    bool bHost = false;
    for (;;) {
        if (!NextLine(sv, &ulPos, &svLine))
            return ulLen >= BP_HTTP_HEAD_MAX ? BP_HTTP_TOO_BIG : BP_HTTP_MORE;
        if (svLine.empty())
            break;
        if (!TakeHeader(svLine, &bHost, pstHead))
            return BP_HTTP_BAD;
    }
    // Checked after the loop because the two headers may come in either order. Together they would
    // give two answers to where the body ends.
    if (pstHead->bChunked && pstHead->bHasLength)
        return BP_HTTP_BAD;
    // Counts from the start of the data, with any skipped empty lines and the closing one, so it
    // is also the offset of the body.
    pstHead->ulHeadLen = ulPos;
    return BP_HTTP_DONE;
}

BP_HTTP_E BP_HttpRequestEnd(const char *pcData, size_t ulLen, size_t ulMaxBody, BP_HTTP_HEAD_S *pstHead,
                            size_t *pulEnd)
{
    if (pulEnd == nullptr)
        return BP_HTTP_BAD;
    const BP_HTTP_E enHead = BP_HttpParseHead(pcData, ulLen, pstHead);
    if (enHead != BP_HTTP_DONE)
        return enHead;
    const std::string_view sv(pcData, ulLen);
    if (pstHead->bChunked)
        return ChunkedEnd(sv, pstHead->ulHeadLen, ulMaxBody, pulEnd);
    // With neither a length nor chunks there is no body, and the request ends with its head.
    const uint64_t u64Body = pstHead->bHasLength ? pstHead->u64Length : 0;
    if (u64Body > ulMaxBody)
        return BP_HTTP_TOO_BIG;
    // The head was found inside the data, so the subtraction cannot wrap. A head of 80 bytes with
    // a length of 20 needs 100; bytes after that are left for the caller.
    if (ulLen - pstHead->ulHeadLen < u64Body)
        return BP_HTTP_MORE;
    *pulEnd = pstHead->ulHeadLen + static_cast<size_t>(u64Body);
    return BP_HTTP_DONE;
}

// Finds the first header of that name in a head of raw bytes. False stands both for a header that
// is absent and for a value that does not fit the output.
bool BP_HttpHeader(const char *pcHead, size_t ulHeadLen, const char *pszName, char *pszOut, size_t ulSize)
{
    if (pcHead == nullptr || pszName == nullptr || pszOut == nullptr || ulSize == 0)
        return false;
    const std::string_view sv(pcHead, ulHeadLen);
    size_t ulPos = 0;
    std::string_view svLine;
    bool bFirst = true;
    while (NextLine(sv, &ulPos, &svLine)) {
        if (svLine.empty()) {
            if (bFirst)
                continue; /* before the request line */
            break;
        }
        if (bFirst) {
            bFirst = false; /* the request line */
            continue;
        }
        const size_t ulColon = svLine.find(':');
        if (ulColon != std::string_view::npos && Named(svLine.substr(0, ulColon), pszName))
            return CopyField(Trim(svLine.substr(ulColon + 1)), pszOut, ulSize);
    }
    return false;
}

bool BP_HttpUnescape(const char *pszIn, char *pszOut, size_t ulSize)
{
    if (pszIn == nullptr || pszOut == nullptr || ulSize == 0)
        return false;
    size_t ulOut = 0;
    for (const char *p = pszIn; *p != '\0'; p++) {
        char c = *p;
        if (c == '%') {
            auto Hex = [](char h) {
                if (h >= '0' && h <= '9')
                    return h - '0';
                if (h >= 'a' && h <= 'f')
                    return h - 'a' + 10;
                if (h >= 'A' && h <= 'F')
                    return h - 'A' + 10;
                return -1;
            };
            const int s32Hi = Hex(p[1]);
            // The second digit is read only when the first is valid. For a "%" at the end of the
            // string the first is the terminating zero, so nothing beyond it is touched.
            const int s32Lo = s32Hi < 0 ? -1 : Hex(p[2]);
            // "%00" is refused because the zero byte would cut the resulting C string short.
            if (s32Lo < 0 || (s32Hi == 0 && s32Lo == 0))
                return false;
            // "%41" becomes 4 * 16 + 1 = 65, the letter A. The two digits are skipped here and the
            // percent sign by the loop's own step.
            c = static_cast<char>(s32Hi * 16 + s32Lo);
            p += 2;
        }
        // One byte is kept for the terminating zero. A result that does not fit is emptied, not
        // cut off.
        if (ulOut + 1 >= ulSize) {
            pszOut[0] = '\0';
            return false;
        }
        pszOut[ulOut++] = c;
    }
    pszOut[ulOut] = '\0';
    return true;
}
