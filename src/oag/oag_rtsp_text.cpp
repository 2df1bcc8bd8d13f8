/*
 * Searches an RTSP message, given as pointer and length, for text, header values and numbers; the
 * message needs no terminator. Both value readers start from OAG_RTSP_FindHeader and scan on to
 * the line end or the end of the text, whichever comes first. Nothing is kept between calls, and
 * returned pointers lead into the caller's buffer.
 */
#include "src/oag/oag_rtsp_text.h"

#include <cctype>
#include <cstring>

const char *OAG_RTSP_FindNoCase(const char *pcText, size_t ulLen, const char *pszNeedle)
{
    size_t ulNeedle = strlen(pszNeedle);
    if (pcText == nullptr || ulNeedle == 0 || ulNeedle > ulLen)
        return nullptr;
    for (size_t i = 0; i + ulNeedle <= ulLen; i++) {
        if (strncasecmp(pcText + i, pszNeedle, ulNeedle) == 0)
            return pcText + i;
    }
    return nullptr;
}

const char *OAG_RTSP_FindHeader(const char *pcText, size_t ulLen, const char *pszName)
{
    size_t ulName = strlen(pszName);
    if (pcText == nullptr)
        return nullptr;
    for (size_t i = 0; i + ulName <= ulLen; i++) {
        // A name counts only at the first byte or right after LF, so "Session:" within
        // "X-Session:" is passed over.
        if (i != 0 && pcText[i - 1] != '\n')
            continue;
        if (strncasecmp(pcText + i, pszName, ulName) == 0)
            return pcText + i + ulName;
    }
    return nullptr;
}

bool OAG_RTSP_HeaderNumber(const char *pcText, size_t ulLen, const char *pszName, uint64_t *pu64Val)
{
    const char *pc = OAG_RTSP_FindHeader(pcText, ulLen, pszName);
    if (pc == nullptr)
        return false;
    const char *pcEnd = pcText + ulLen;
    uint64_t u64Val = 0;
    uint32_t u32Digits = 0;
    for (; pc < pcEnd && *pc != '\r' && *pc != '\n' && *pc != ';'; pc++) {
        // Skipping joins separated digits: " 12ab34;timeout=60" gives 1234, as ';' ends the scan
        // before 60.
        if (!isdigit(static_cast<unsigned char>(*pc)))
            continue;
        // Fifteen digits stay far below the 64-bit limit, so the multiplication cannot overflow;
        // leading zeros count too.
        if (++u32Digits > 15)
            return false;
        u64Val = u64Val * 10 + static_cast<uint64_t>(*pc - '0');
    }
    if (u32Digits == 0)
        return false;
    *pu64Val = u64Val;
    return true;
}

bool OAG_RTSP_HeaderValue(const char *pcText, size_t ulLen, const char *pszName, char *pszOut, size_t ulRoom)
{
    const char *pc = OAG_RTSP_FindHeader(pcText, ulLen, pszName);
    if (pc == nullptr)
        return false;
    const char *pcEnd = pcText + ulLen;
    while (pc < pcEnd && (*pc == ' ' || *pc == '\t'))
        pc++;
    const char *pcStop = pc;
    while (pcStop < pcEnd && *pcStop != '\r' && *pcStop != '\n')
        pcStop++;
    while (pcStop > pc && (pcStop[-1] == ' ' || pcStop[-1] == '\t'))
        pcStop--;
    size_t ulVal = static_cast<size_t>(pcStop - pc);
    // A long value is refused, not cut: with ulRoom 16 at most 15 characters fit beside the
    // terminator.
    if (ulVal == 0 || ulVal >= ulRoom)
        return false;
    memcpy(pszOut, pc, ulVal);
    pszOut[ulVal] = '\0';
    return true;
}
