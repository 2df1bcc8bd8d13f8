/* H.264 parameter sets from sprop-parameter-sets, and the rtpmap split. */
#include <cstring>
#include <string>

#include "src/oag/oag_pub.h"
#include "src/oag/oag_rtsp.h"

namespace {
// Value 0 to 63 of a base64 character, -1 for any other, including '=' and blanks. The decoder
// stops at '=' before it asks here.
int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

uint32_t OAG_RTPH264_Base64_Decode(const char *pszIn, uint32_t u32InLen, uint32_t u32Room, uint8_t *pu8Out,
                                   uint32_t *pu32OutLen)
{
    if (pu8Out == nullptr || pu32OutLen == nullptr) {
        OAG_LOG(BP_LOG_ERROR, OAG_RTPH264_E_NULL, "pucOut is NULL");
        return OAG_RTPH264_E_NULL;
    }
    if (pszIn == nullptr) {
        OAG_LOG(BP_LOG_ERROR, OAG_RTPH264_E_NULL, "pucIn is NULL");
        return OAG_RTPH264_E_NULL;
    }
    *pu32OutLen = 0;
    // u32Acc collects six bits per character and gives up a byte as soon as eight are there.
    // "Z0IA" has the values 25, 52, 8, 0: after two characters 25 * 64 + 52 = 1652 in 12 bits, so
    // 1652 >> 4 = 0x67 goes out and 4 bits stay; the rest gives 0x42 and 0x00. Bits left at the
    // end are padding and are dropped.
    uint32_t u32Bits = 0, u32Acc = 0, u32Out = 0;
    for (uint32_t i = 0; i < u32InLen && pszIn[i] != '\0' && pszIn[i] != '='; i++) {
        int s32Val = Base64Value(pszIn[i]);
        if (s32Val < 0) {
            OAG_LOG(BP_LOG_ERROR, OAG_RTPH264_E_BASE64, "unused base64 decode error.");
            return OAG_RTPH264_E_BASE64;
        }
        u32Acc = (u32Acc << 6) | static_cast<uint32_t>(s32Val);
        u32Bits += 6;
        if (u32Bits >= 8) {
            u32Bits -= 8;
            // Bytes beyond u32Room are dropped without an error while the remaining characters are
            // still checked, so the reported length stays within u32Room.
            if (u32Out < u32Room)
                pu8Out[u32Out++] = static_cast<uint8_t>(u32Acc >> u32Bits);
            u32Acc &= (1u << u32Bits) - 1;
        }
    }
    *pu32OutLen = u32Out;
    return BP_OK;
}

uint32_t OAG_RTPH264_Parse_VRMP(const char *pszValue, uint8_t *pu8PayloadType, char szEncoding[16])
{
    if (pszValue == nullptr || szEncoding == nullptr) {
        OAG_LOG(BP_LOG_ERROR, OAG_RTPH264_E_NULL, "pcrMediaData is NULL.");
        return OAG_RTPH264_E_NULL;
    }
    if (pu8PayloadType == nullptr) {
        OAG_LOG(BP_LOG_ERROR, OAG_RTPH264_E_NULL, "pucVideoPayloadType is NULL.");
        return OAG_RTPH264_E_NULL;
    }
    // Looks at no more than the first 15 characters, so a name cut from them fits the 16 bytes of
    // szEncoding. "96 H264/90000" gives type 96 and "H264/90000".
    std::string strVal(pszValue, strnlen(pszValue, 15));
    size_t ulStart = strVal.find_first_not_of(' ');
    if (ulStart == std::string::npos) {
        OAG_LOG(BP_LOG_ERROR, OAG_RTPH264_E_VRMP, "the string %s is not VRMP string.", pszValue);
        return OAG_RTPH264_E_VRMP;
    }
    size_t ulEnd = strVal.find(' ', ulStart);
    std::string strPt = strVal.substr(ulStart, ulEnd == std::string::npos ? std::string::npos : ulEnd - ulStart);
    *pu8PayloadType = static_cast<uint8_t>(strtoul(strPt.c_str(), nullptr, 10));
    szEncoding[0] = '\0';
    if (ulEnd != std::string::npos) {
        size_t ulName = strVal.find_first_not_of(' ', ulEnd);
        if (ulName != std::string::npos) {
            // Without a further blank, find() gives npos and the count stays far larger than the
            // text; substr() then takes everything to the end.
            std::string strName = strVal.substr(ulName, strVal.find(' ', ulName) - ulName);
            snprintf(szEncoding, 16, "%s", strName.c_str());
        }
    }
    return BP_OK;
}

uint32_t OAG_RTPH264_Parse_Sprop_Packet(const char *pszValue, uint32_t u32Len, uint32_t u32Room, uint8_t *pu8Out,
                                        uint32_t *pu32OutLen)
{
    if (pszValue == nullptr || pu8Out == nullptr || pu32OutLen == nullptr)
        return OAG_RTPH264_E_NULL;
    if (u32Len < 3) {
        OAG_LOG(BP_LOG_ERROR, OAG_RTPH264_E_LEN, "data length %lu is smaller than required length %lu.",
                static_cast<unsigned long>(u32Len), 3ul);
        return OAG_RTPH264_E_LEN;
    }
    // Each comma-separated element becomes a start code 00 00 01 followed by its decoded bytes.
    // "=Z0IA,aM48" gives 00 00 01 67 42 00 00 00 01 68 CE 3C. *pu32OutLen is written only on
    // success.
    uint32_t u32Out = 0;
    uint32_t u32Pos = 1; /* past the '=' */
    while (u32Pos < u32Len && pszValue[u32Pos] != '\0') {
        uint32_t u32Elem = 0;
        while (u32Pos + u32Elem < u32Len && pszValue[u32Pos + u32Elem] != ',' && pszValue[u32Pos + u32Elem] != '\0')
            u32Elem++;
        if (u32Elem > 1023)
            u32Elem = 1023;
        // u32Out never passes u32Room, because the decoder keeps to the room it is given, so this
        // subtraction cannot wrap.
        if (u32Room - u32Out < 3) {
            OAG_LOG(BP_LOG_ERROR, OAG_RTPH264_E_LEN, "ulSropBufferLength %lu is smaller than required length %lu.",
                    static_cast<unsigned long>(u32Room), static_cast<unsigned long>(u32Out + 3));
            return OAG_RTPH264_E_LEN;
        }
        pu8Out[u32Out++] = 0;
        pu8Out[u32Out++] = 0;
        pu8Out[u32Out++] = 1;
        uint32_t u32Dec = 0;
        uint32_t u32Ret = OAG_RTPH264_Base64_Decode(pszValue + u32Pos, u32Elem, u32Room - u32Out, pu8Out + u32Out, &u32Dec);
        if (u32Ret != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, u32Ret, "base64 decode error.");
            return u32Ret;
        }
        u32Out += u32Dec;
        // Steps over the element and its comma. After the last element the position lies past the
        // end, and the length test stops the loop before the text is read there.
        u32Pos += u32Elem + 1;
    }
    *pu32OutLen = u32Out;
    return BP_OK;
}

uint32_t OAG_RTPH264_GetSpsPps(const uint8_t *pu8Buf, uint32_t u32Len, uint8_t *pu8First, uint32_t *pu32FirstLen,
                               uint8_t *pu8Second, uint32_t *pu32SecondLen)
{
    if (pu8Buf == nullptr || pu8First == nullptr || pu32FirstLen == nullptr || pu8Second == nullptr ||
        pu32SecondLen == nullptr || u32Len < 11) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
        return BP_E_PARAM;
    }
    // Takes the first three bytes as a start code without looking at them and searches for the
    // next one. From 4 on, the first unit has at least one byte; the upper bound leaves at least
    // two for the second. In 00 00 01 67 42 00 00 00 01 68 CE 3C the match is at 6: 67 42 00 and
    // 68 CE 3C. The caller's buffers must hold up to u32Len - 7 bytes.
    for (uint32_t i = 4; i + 5 <= u32Len; i++) {
        if (pu8Buf[i] == 0 && pu8Buf[i + 1] == 0 && pu8Buf[i + 2] == 1) {
            *pu32FirstLen = i - 3;
            memcpy(pu8First, pu8Buf + 3, i - 3);
            *pu32SecondLen = u32Len - i - 3;
            memcpy(pu8Second, pu8Buf + i + 3, u32Len - i - 3);
            return BP_OK;
        }
    }
    // No second start code was found; the outputs are untouched.
    return BP_E_FAILED;
}
