/*
 * XML helpers of the camera-access side (see oag_onvif_xml.h).
 */
#include "src/oag/oag_onvif_xml.h"

#include <cctype>
#include <cstring>

#include "src/oag/oag_pub.h"

namespace {

/* The longest duration text read; a longer one is cut there. */
constexpr size_t kMaxDurationText = 63;

} // namespace

// Brackets themselves are kept: "<a> hi </a>" comes out as "<a></a>". Text ahead of the first '<'
// is kept too, because the copy starts outside a gap.
uint32_t OAG_Onvif_PreParseXML(const char *pszIn, uint32_t u32Count, char *pszOut)
{
    if (!pszIn || !pszOut) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param pcInBuf or pcOutbuf.");
        return BP_E_PARAM;
    }
    // Not even the terminator fits here, so pszOut stays untouched and the call still succeeds.
    if (u32Count == 0)
        return 0;
    uint32_t u32Out = 0;
    bool bBetween = false;
    // The bound counts characters read, not written, so dropped text also uses up u32Count. As
    // u32Out never passes i, the terminator below fits.
    for (uint32_t i = 0; i + 1 < u32Count && pszIn[i] != '\0'; i++) {
        char c = pszIn[i];
        if (c == '<')
            bBetween = false;
        // The copy sits between the two tests so that '<' ends a gap before it is copied and '>'
        // opens one after.
        if (!bBetween)
            pszOut[u32Out++] = c;
        if (c == '>')
            bBetween = true;
    }
    pszOut[u32Out] = '\0';
    return 0;
}

uint32_t OAG_Onvif_GetChildNodeCnt(mxml_node_t *pstNode, const char *pszName)
{
    if (!pstNode || !pszName) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return 0;
    }
    uint32_t u32Cnt = 0;
    // Each search goes on from the last hit but keeps pstNode as the top, so the walk cannot leave
    // that subtree.
    for (mxml_node_t *pst = mxmlFindElement(pstNode, pstNode, pszName, nullptr, nullptr, MXML_DESCEND); pst;
         pst = mxmlFindElement(pst, pstNode, pszName, nullptr, nullptr, MXML_DESCEND))
        u32Cnt++;
    return u32Cnt;
}

uint32_t OAG_Onvif_TransPtTimeToSecond(const char *pszText, uint32_t *pu32Sec)
{
    if (!pszText || !pu32Sec) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid null input param.");
        return BP_E_PARAM;
    }
    if (strncmp(pszText, "PT", 2) != 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input pcDurationTime[%s].", pszText);
        return BP_E_PARAM;
    }
    // Looking one character past the limit tells a text of exactly 63 from a longer one.
    size_t ulLen = strnlen(pszText, kMaxDurationText + 1);
    if (ulLen > kMaxDurationText) {
        OAG_LOG(BP_LOG_DETAIL, 0, "The string PT time[%s] is too long.", pszText);
        ulLen = kMaxDurationText;
    }
    /* Designators in order; each number is digits, seconds may carry a
     * fraction (dropped). */
    static const char kUnits[] = {'H', 'M', 'S'};
    static const uint64_t kScale[] = {3600, 60, 1};
    uint64_t au64Part[3] = {0, 0, 0};
    uint64_t u64Sum = 0;
    // A bare "PT" never enters the loop and reads as 0 seconds.
    size_t ulPos = 2;
    size_t ulUnit = 0;
    while (ulPos < ulLen) {
        uint64_t u64Num = 0;
        size_t ulDigits = 0;
        while (ulPos < ulLen && isdigit(static_cast<unsigned char>(pszText[ulPos]))) {
            u64Num = u64Num * 10 + uint64_t(pszText[ulPos] - '0');
            // Checking after each digit keeps a part within 32 bits, so the scaled sum of three
            // parts cannot overflow 64 bits.
            if (u64Num > UINT32_MAX) {
                OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Faild to parse time form[%s].", pszText);
                return BP_E_PARAM;
            }
            ulPos++;
            ulDigits++;
        }
        bool bFraction = false;
        if (ulPos < ulLen && pszText[ulPos] == '.' && ulDigits > 0) {
            bFraction = true;
            ulPos++;
            while (ulPos < ulLen && isdigit(static_cast<unsigned char>(pszText[ulPos])))
                ulPos++;
        }
        // The unit index only moves forward, so designators may be left out but not repeated or
        // reordered: "PT1H30M" gives 3600 + 1800 = 5400, while "PT1M2H" runs to index 3 and fails.
        // A number without a designator fails the same way.
        while (ulUnit < 3 && (ulPos >= ulLen || pszText[ulPos] != kUnits[ulUnit]))
            ulUnit++;
        if (ulDigits == 0 || ulUnit == 3 || (bFraction && kUnits[ulUnit] != 'S')) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Faild to parse time form[%s].", pszText);
            return BP_E_PARAM;
        }
        au64Part[ulUnit] = u64Num;
        u64Sum += u64Num * kScale[ulUnit];
        ulUnit++;
        ulPos++;
    }
    // The sum is tested before the store, which keeps *pu32Sec unchanged on failure.
    if (u64Sum > UINT32_MAX) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Faild to parse time form[%s].", pszText);
        return BP_E_PARAM;
    }
    OAG_LOG(BP_LOG_DETAIL, 0, "Duration time[%s]: parse hour = %d, minute = %d, second = %d.", pszText,
            int(au64Part[0]), int(au64Part[1]), int(au64Part[2]));
    *pu32Sec = uint32_t(u64Sum);
    return 0;
}
