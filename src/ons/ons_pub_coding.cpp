/*
 * Address checks, the device name and the Base64 / PackBits coders of the
 * ONVIF server.
 */
#include <cstdio>
#include <cstring>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_text.h"
#include "src/ons/ons.h"
#include "src/ons/ons_pub.h"

namespace {

/* Dotted quad to host order: false unless digits (at most 3 in a row) and
 * exactly 3 dots, each number 0..255. */
bool ParseDotted(const char *psz, uint32_t *pu32Addr)
{
    if (psz == nullptr)
        return false;
    uint32_t u32Addr = 0;
    uint32_t u32Part = 0;
    uint32_t u32Digits = 0;
    uint32_t u32Dots = 0;
    for (const char *p = psz;; p++) {
        if (*p >= '0' && *p <= '9') {
            // Three digits cap a number at 999, so the sum cannot overflow before the range test.
            // Leading zeros are read as decimal: "010" is 10.
            if (++u32Digits > 3)
                return false;
            u32Part = u32Part * 10 + static_cast<uint32_t>(*p - '0');
            continue;
        }
        // Catches a foreign character, an empty number as in "1..2.3", and values such as 256.
        if ((*p != '.' && *p != '\0') || u32Digits == 0 || u32Part > 255)
            return false;
        u32Addr = (u32Addr << 8) | u32Part;
        if (*p == '\0')
            break;
        if (++u32Dots > 3)
            return false;
        u32Part = 0;
        u32Digits = 0;
    }
    // Refuses short forms such as "10.1". The output is written only past this point, so a failure
    // leaves it unchanged.
    if (u32Dots != 3)
        return false;
    *pu32Addr = u32Addr;
    return true;
}

// The result is 0 to 63 and so not negative, which lets the decoder widen it to 32 bits without
// sign bits spilling into its neighbours.
int8_t Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<int8_t>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<int8_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return static_cast<int8_t>(c - '0' + 52);
    if (c == '+')
        return 62;
    return 63;
}

} // namespace

int ONS_PUB_VerifyIP(const char *pszIp)
{
    uint32_t u32Addr = 0;
    if (!ParseDotted(pszIp, &u32Addr)) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "invalid ip address");
        return 0;
    }
    if (u32Addr == 0 || u32Addr == 0xFFFFFFFFu) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "it is a all 0 or all 255 address");
        return 0;
    }
    if ((u32Addr >> 28) == 0xE) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "it is a multicast address");
        return 0;
    }
    if ((u32Addr >> 24) == 127) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "it is a loopback address");
        return 0;
    }
    return 1;
}

int ONS_PUB_VerifyIPAndGateway(const char *pszIp, const char *pszGateway, const char *pszMask)
{
    uint32_t u32Ip = 0, u32Gw = 0, u32Mask = 0;
    if (pszIp == nullptr || pszGateway == nullptr || pszMask == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid null input param");
        return 0;
    }
    if (!ParseDotted(pszIp, &u32Ip) || !ParseDotted(pszGateway, &u32Gw) || !ParseDotted(pszMask, &u32Mask))
        return 0;
    const uint32_t u32Net = u32Ip & u32Mask;
    const uint32_t u32Bcast = u32Net | ~u32Mask;
    const char *pszWhy = nullptr;
    if (u32Ip == u32Net || u32Gw == u32Net)
        pszWhy = "it is a section address";
    else if (u32Ip == u32Bcast || u32Gw == u32Bcast)
        pszWhy = "it is a broadcast address";
    else if (u32Net == 0)
        pszWhy = "it is a invalid address";
    else if (u32Gw < u32Net || u32Gw > u32Bcast)
        pszWhy = "it is a wrong gateway";
    if (pszWhy != nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "%s", pszWhy);
        return 0;
    }
    return 1;
}

uint32_t ONS_PUB_NetMask_Len2Str(uint32_t u32Len, char *pszOut)
{
    if (pszOut == nullptr)
        return BP_E_PARAM;
    // Length 0 needs its own case because shifting a 32-bit value by 32 is undefined, and a length
    // above 32 would wrap the subtraction. Length 24 shifts by 8 and gives 255.255.255.0.
    const uint32_t u32Mask = u32Len == 0 || u32Len > 32 ? 0 : 0xFFFFFFFFu << (32 - u32Len);
    snprintf(pszOut, 31, "%u.%u.%u.%u", u32Mask >> 24, (u32Mask >> 16) & 0xFF, (u32Mask >> 8) & 0xFF, u32Mask & 0xFF);
    return 0;
}

// Reads the whole basic record, changes the name and writes the record back, so the other settings
// in it survive. If the read fails, nothing is written.
uint32_t ONS_PUB_SetDevName(size_t ulLen, const char *pszName)
{
    if (pszName == nullptr || ulLen > 64) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param, name len is %u", static_cast<unsigned>(ulLen));
        return BP_E_PARAM;
    }
    CFG_DEV_BASIC_S stBasic{};
    uint32_t u32Ret = Cfg_Get(CFG_DEV_BASIC_CMD, &stBasic);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Get dev basic cfg info fail(cmd:%u)", CFG_DEV_BASIC_CMD);
        return u32Ret;
    }
    // Cleared first, so a shorter name does not keep the tail of the old one.
    memset(stBasic.szDevName, 0, sizeof(stBasic.szDevName));
    // Stops at the terminator or at ulLen, whichever comes first, so the name need not be
    // terminated within ulLen.
    memcpy(stBasic.szDevName, pszName, strnlen(pszName, ulLen));
    u32Ret = Cfg_Set(CFG_DEV_BASIC_CMD, &stBasic);
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Set dev basic cfg info fail(cmd:%d)", CFG_DEV_BASIC_CMD);
    return u32Ret;
}

char *ONS_PUB_Base64_Encode(const uint8_t *pu8Data, size_t ulLen, size_t ulOutSize, char *pszOut)
{
    // The length limit keeps the encoded size within 32 bits, which also makes the cast below
    // lossless. It is tested before the size sum, so that sum cannot wrap. Five bytes need 4 * 2 +
    // 1 = 9; an empty input, for which null data is allowed, needs 1.
    if (pszOut == nullptr || (pu8Data == nullptr && ulLen != 0) || ulLen > (UINT32_MAX - 1) / 4 * 3 - 2 ||
        ulOutSize < 4 * ((ulLen + 2) / 3) + 1)
        return nullptr;
    return CORE_Base64Encode(pu8Data, static_cast<uint32_t>(ulLen), pszOut) == 0 ? pszOut : nullptr;
}

long ONS_PUB_Base64_Decode(const char *pszText, uint8_t *pu8Out, size_t ulCap)
{
    if (pszText == nullptr || pu8Out == nullptr)
        return -1;
    size_t o = 0;
    for (const char *p = pszText; p[0] != '\0';) {
        /* A short last group reads as far as it goes. */
        char ac[4] = {'=', '=', '=', '='};
        size_t n = 0;
        while (n < 4 && p[n] != '\0') {
            ac[n] = p[n];
            n++;
        }
        p += n;
        // Four 6-bit values form 24 bits. "QUI=" gives 16, 20, 8 and 63 for the padding; the first
        // two bytes are "AB", and the padding's bits fall into the third, which is not written.
        const uint32_t v = (uint32_t(Base64Value(ac[0])) << 18) | (uint32_t(Base64Value(ac[1])) << 12) |
                           (uint32_t(Base64Value(ac[2])) << 6) | uint32_t(Base64Value(ac[3]));
        // The third character is tested first, since "QQ==" has padding in both places and holds
        // one byte.
        const size_t ulBytes = ac[2] == '=' ? 1 : ac[3] == '=' ? 2 : 3;
        // The count written so far stays within ulCap, so the subtraction cannot wrap. On -1 the
        // bytes of earlier groups are already in the output.
        if (ulBytes > ulCap - o)
            return -1;
        pu8Out[o++] = static_cast<uint8_t>(v >> 16);
        if (ulBytes > 1)
            pu8Out[o++] = static_cast<uint8_t>(v >> 8);
        if (ulBytes > 2)
            pu8Out[o++] = static_cast<uint8_t>(v);
        if (ulBytes < 3 || n < 4)
            break;
    }
    return static_cast<long>(o);
}

long ONS_PUB_PackBits_Encode(const uint8_t *pu8In, size_t ulLen, uint8_t *pu8Out)
{
    // Half the 32-bit range leaves room for the added header bytes in the size sum below.
    if (pu8In == nullptr || pu8Out == nullptr || ulLen > UINT32_MAX / 2)
        return -1;
    /* The caller sizes the output for the worst case, which always fits. */
    const uint32_t u32Len = static_cast<uint32_t>(ulLen);
    uint32_t u32Packed = 0;
    // One header byte for each 128 input bytes begun: 300 bytes need 300 + 3 = 303.
    if (CORE_PackBits(pu8In, u32Len, pu8Out, u32Len + (u32Len + 127) / 128, &u32Packed) != 0)
        return -1;
    return static_cast<long>(u32Packed);
}

// Unlike the Base64 decoder, a full output is not an error: the text is cut and ulCap is returned.
long ONS_PUB_PackBits_Decode(const uint8_t *pu8In, size_t ulInLen, uint8_t *pu8Out, size_t ulCap)
{
    if (pu8In == nullptr || pu8Out == nullptr)
        return -1;
    size_t i = 0;
    size_t o = 0;
    while (i < ulInLen && o < ulCap) {
        const uint8_t h = pu8In[i++];
        // This header is a no-op and has no data after it.
        if (h == 0x80)
            continue;
        if (h < 0x80) {
            size_t n = size_t{h} + 1;
            /* A literal cut short by the input or the output copies what both allow. */
            n = n < ulInLen - i ? n : ulInLen - i;
            n = n < ulCap - o ? n : ulCap - o;
            memcpy(pu8Out + o, pu8In + i, n);
            o += n;
            // Skips the full stated length, not the copied one. That may go past the input's end,
            // which the loop condition catches before another subtraction is made.
            i += size_t{h} + 1;
            continue;
        }
        // A run header without its value byte is dropped.
        if (i >= ulInLen)
            break;
        // A header of 0xFE repeats the next byte 257 - 254 = 3 times; the range runs from 2 for
        // 0xFF to 128 for 0x81.
        size_t n = 257 - size_t{h};
        n = n < ulCap - o ? n : ulCap - o;
        memset(pu8Out + o, pu8In[i++], n);
        o += n;
    }
    return static_cast<long>(o);
}
