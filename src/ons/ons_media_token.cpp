/*
 * The media token grammar: parsers and creators of profile, configuration,
 * OSD and receiver tokens, and the one mapping between a global channel
 * and its resource code. Pure text work: usable from any thread.
 */
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/drv/drv.h"
#include "src/ons/ons.h"
#include "src/ons/ons_media.h"
#include "src/ons/ons_pub.h"

namespace {

// These two types split the global channel numbers: local channels come first, from 1 to
// DEV_GET_ACHANN_NUM(), and IPC channels follow directly after them.
constexpr uint8_t kDevTypeLocal = 16;
constexpr uint8_t kDevTypeIpc = 17;
constexpr uint32_t kDevAudioResId = 1;
constexpr uint32_t kFaultInvalidArgVal = 321;

/* The decimal number in at most ulLen characters from ulOff (none there:
 * 0), as the fixed positions of a configuration token are read. */
long FieldAt(const char *pszToken, size_t ulOff, size_t ulLen)
{
    const size_t ulAll = strnlen(pszToken, ONS_MEDIA_TOKEN_LEN);
    // A token that ends before the field gives 0, so a short token looks the same as one holding
    // zeros there.
    if (ulAll <= ulOff)
        return 0;
    // Zero-filled, so the copied characters stay terminated as long as ulLen is below 8; the
    // callers ask for 2 or 3.
    char szField[8] = {};
    const size_t ulCopy = ulAll - ulOff < ulLen ? ulAll - ulOff : ulLen;
    memcpy(szField, pszToken + ulOff, ulCopy);
    // Parsing stops at the first character that is no digit, and a sign is accepted: "-12" gives
    // -12, so callers that need a range must check it.
    return strtol(szField, nullptr, 10);
}

/* "token:a/b/c/d/e/..." into up to five byte fields: how many were
 * found before the text ended (a field is closed by its "/"). */
uint32_t ProfileFields(const char *pszToken, uint8_t au8Field[5], bool *pbColon)
{
    char szBuf[ONS_MEDIA_TOKEN_LEN] = {};
    snprintf(szBuf, sizeof(szBuf), "%s", pszToken);
    const char *p = strchr(szBuf, ':');
    *pbColon = p != nullptr;
    if (p == nullptr)
        return 0;
    p++;
    uint32_t u32Found = 0;
    while (u32Found < 5) {
        // A field counts only once its "/" is found: "t:16/0/3/0/3/x" gives five fields, while
        // "t:16/0/3/0/3" gives four.
        const char *pszSep = strchr(p, '/');
        if (pszSep == nullptr)
            break;
        au8Field[u32Found++] = static_cast<uint8_t>(strtoul(p, nullptr, 10));
        p = pszSep + 1;
    }
    return u32Found;
}

} // namespace

uint32_t ONS_MEDIA_ChannelCount()
{
    return (DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM()) & 0xFFFF;
}

uint32_t ONS_MEDIA_ChlOfResCode(const VMP_RES_CODE_S *pstCode)
{
    // Mapping indexes start at 1. Without this test an IPC code with index 0 would come out as the
    // last local channel.
    if (pstCode == nullptr || pstCode->u8MappingChlIndex == 0)
        return 0;
    if (pstCode->u8DevType == kDevTypeLocal)
        return pstCode->u8MappingChlIndex;
    if (pstCode->u8DevType == kDevTypeIpc)
        return DEV_GET_ACHANN_NUM() + pstCode->u8MappingChlIndex;
    return 0;
}

uint32_t ONS_MEDIA_ResCodeOfChl(uint32_t u32Chl, VMP_RES_CODE_S *pstCode)
{
    // The channel is stored in byte members of the code, hence the limit of 255 beside the real
    // channel count.
    if (pstCode == nullptr || u32Chl == 0 || u32Chl > ONS_MEDIA_ChannelCount() || u32Chl > 255)
        return BP_E_PARAM;
    const uint32_t u32Analog = DEV_GET_ACHANN_NUM();
    // With 16 local channels, channel 16 is local index 16 and channel 17 is IPC index 1; the last
    // member keeps the global number in both cases.
    const bool bLocal = u32Chl <= u32Analog;
    *pstCode = VMP_RES_CODE_S{bLocal ? kDevTypeLocal : kDevTypeIpc, 0,
                              static_cast<uint8_t>(bLocal ? u32Chl : u32Chl - u32Analog), 0, 1, 0, 0,
                              static_cast<uint8_t>(u32Chl)};
    return 0;
}

uint32_t ONS_MEDIA_GetResCodeByConfigToken(const char *pszToken, VMP_RES_CODE_S *pstCode)
{
    if (pszToken == nullptr || pstCode == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    const long lChl = FieldAt(pszToken, 0, 3);
    // Text without a leading number reads as 0 and is refused here. The code behind pstCode is
    // written only when the channel passes, so a refused token leaves it as it was.
    if (lChl <= 0 || lChl % 256 == 0 || ONS_MEDIA_ResCodeOfChl(static_cast<uint32_t>(lChl), pstCode) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input token[%s].", pszToken);
        return BP_E_GENERAL;
    }
    return 0;
}

// Reads the fourth and fifth characters: "01202" gives stream 2. A token of three characters or
// fewer gives stream 0 and still succeeds.
uint32_t ONS_MEDIA_GetStreamTypeByConfigToken(const char *pszToken, uint8_t *pu8Stream)
{
    if (pszToken == nullptr || pu8Stream == nullptr)
        return BP_E_PARAM;
    *pu8Stream = static_cast<uint8_t>(FieldAt(pszToken, 3, 2));
    return 0;
}

// Only the text is read; whether the channel exists is not checked, and a token without a leading
// number gives 0.
uint32_t ONS_MEDIA_GetChlIndexByVideoSrcToken(const char *pszToken, uint8_t *pu8Chl)
{
    if (pszToken == nullptr || pu8Chl == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param.");
        return BP_E_PARAM;
    }
    *pu8Chl = static_cast<uint8_t>(FieldAt(pszToken, 0, 3));
    return 0;
}

uint32_t ONS_MEDIA_GetResCodeByProfileToken(const char *pszToken, VMP_RES_CODE_S *pstCode)
{
    if (pszToken == nullptr || pstCode == nullptr)
        return BP_E_PARAM;
    uint8_t au8Field[5] = {};
    bool bColon = false;
    const uint32_t u32Found = ProfileFields(pszToken, au8Field, &bColon);
    if (!bColon) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "profile token error get rescode failed.");
        return BP_E_GENERAL;
    }
    if (u32Found < 5) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "profile token error get device code failed.");
        return BP_E_GENERAL;
    }
    // Reached only with all five fields, so a failed token changes nothing. Members that the token
    // does not carry keep the caller's values.
    pstCode->u8DevType = au8Field[0];
    pstCode->u8DevIndex = au8Field[1];
    pstCode->u8MappingChlIndex = au8Field[2];
    pstCode->u8ResType = au8Field[3];
    pstCode->u8ChlID = au8Field[4];
    return 0;
}

uint32_t ONS_MEDIA_GetChlIndexByProfileToken(const char *pszToken, uint8_t *pu8Chl)
{
    if (pszToken == nullptr || pu8Chl == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param.");
        return BP_E_PARAM;
    }
    uint8_t au8Field[5] = {};
    bool bColon = false;
    // Three fields are enough to find the channel. A missing colon also ends here, because it
    // counts as zero fields.
    if (ProfileFields(pszToken, au8Field, &bColon) < 3) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "profile token error get Channel Index failed.");
        return BP_E_GENERAL;
    }
    /* The token names the channel by resource code; clients and rights
     * know it by its global number. */
    const VMP_RES_CODE_S stCode{au8Field[0], au8Field[1], au8Field[2], 0, 0, 0, 0, 0};
    *pu8Chl = static_cast<uint8_t>(ONS_MEDIA_ChlOfResCode(&stCode));
    return 0;
}

uint32_t ONS_MEDIA_GetStreamTypeByToken(const char *pszToken, uint8_t *pu8Stream)
{
    if (pszToken == nullptr || pu8Stream == nullptr)
        return BP_E_PARAM;
    char szBuf[ONS_MEDIA_TOKEN_LEN] = {};
    snprintf(szBuf, sizeof(szBuf), "%s", pszToken);
    // The first lower-case "s" marks the stream number, so the text before it must not contain
    // another one: "s1" gives 1.
    const char *p = strchr(szBuf, 's');
    if (p == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "profile token error get device code failed.");
        return BP_E_GENERAL;
    }
    *pu8Stream = static_cast<uint8_t>(strtoul(p + 1, nullptr, 10));
    return 0;
}

uint32_t ONS_MEDIA_ParseOsdToken(const char *pszToken, VMP_RES_CODE_S *pstCode, uint32_t *pu32Index)
{
    if (pszToken == nullptr || pstCode == nullptr || pu32Index == nullptr)
        return kFaultInvalidArgVal;
    *pstCode = VMP_RES_CODE_S{};
    // Channel first, then index: "00203" is display 3 of channel 2. Every failure becomes the one
    // fault value, and the index is written only after both parts pass.
    if (ONS_MEDIA_GetResCodeByConfigToken(pszToken, pstCode) != 0) {
        ONS_LOG(BP_LOG_ERROR, kFaultInvalidArgVal, "Invalid input OSDToken[%s].", pszToken);
        return kFaultInvalidArgVal;
    }
    /* Indexes 0..7 name the displays of a channel; no other is one. */
    const long lIndex = FieldAt(pszToken, 3, 2);
    // A two-character field can still be negative, as in "-1", so both ends are checked.
    if (lIndex < 0 || lIndex > 7) {
        ONS_LOG(BP_LOG_ERROR, kFaultInvalidArgVal, "Invalid input OSDToken[%s].", pszToken);
        return kFaultInvalidArgVal;
    }
    *pu32Index = static_cast<uint32_t>(lIndex);
    return 0;
}

uint32_t ONS_RECEIVER_ParseToken(const char *pszToken, uint32_t *pu32Index)
{
    // An array, not a pointer, so that sizeof(kWord) - 1 is the 13 characters to skip:
    // "receivertoken12" gives 12.
    static constexpr char kWord[] = "ReceiverToken";
    if (pszToken == nullptr || pu32Index == nullptr)
        return kFaultInvalidArgVal;
    const char *p = strcasestr(pszToken, kWord);
    if (p == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kFaultInvalidArgVal, "Input param failed.");
        return kFaultInvalidArgVal;
    }
    *pu32Index = static_cast<uint32_t>(strtoul(p + sizeof(kWord) - 1, nullptr, 10));
    return 0;
}

// Three digits of channel and two zeros: channel 7 becomes "00700", which FieldAt reads back as
// channel 7 and second field 0.
void ONS_MEDIA_CreateSrcTokenByChlIndex(uint32_t u32Chl, size_t ulSize, char *pszOut)
{
    if (pszOut == nullptr || ulSize == 0)
        return;
    const int s32Len = snprintf(pszOut, ulSize, "%03u00", u32Chl);
    // snprintf returns the length it needed, so a result equal to ulSize already means a lost
    // character. The shortened text stays in the buffer and is only logged.
    if (s32Len < 0 || static_cast<size_t>(s32Len) >= ulSize)
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to package source token, the string may too long.");
}

void ONS_MEDIA_CreateAnalyTokenByChlIdx(uint32_t u32Chl, size_t ulSize, char *pszOut)
{
    if (pszOut == nullptr || ulSize == 0)
        return;
    const int s32Len = snprintf(pszOut, ulSize, "%03u00", u32Chl);
    if (s32Len < 0 || static_cast<size_t>(s32Len) >= ulSize)
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to package analytics config token, the string may too long.");
}

void ONS_MEDIA_CreateDevAudioToken(size_t ulSize, char *pszOut)
{
    if (pszOut == nullptr || ulSize == 0)
        return;
    // The result is "00001". Its channel part is 0, so ONS_MEDIA_GetResCodeByConfigToken never
    // takes it for a video channel.
    snprintf(pszOut, ulSize, "000%02u", kDevAudioResId);
}

uint32_t ONS_MEDIA_ActiveCellsText(const uint8_t *pu8Bitmap, uint32_t u32Columns, uint32_t u32Rows, size_t ulSize,
                                   char *pszOut)
{
    constexpr size_t kBitmap = 256;
    if (pu8Bitmap == nullptr || pszOut == nullptr)
        return BP_E_PARAM;
    // One bit per cell, rounded up to whole bytes: 22 columns by 18 rows are 396 bits, so 50
    // bytes.
    size_t ulBytes = (static_cast<size_t>(u32Columns) * u32Rows + 7) / 8;
    /* The grid may name more cells than the 256-byte bitmap holds. */
    if (ulBytes > kBitmap)
        ulBytes = kBitmap;
    // PackBits can grow its input by one header byte per 128 literal bytes, so 256 input bytes
    // need at most 258.
    uint8_t au8Packed[kBitmap + (kBitmap + 127) / 128] = {};
    const long lPacked = ONS_PUB_PackBits_Encode(pu8Bitmap, ulBytes, au8Packed);
    if (lPacked < 0 ||
        ONS_PUB_Base64_Encode(au8Packed, static_cast<size_t>(lPacked), ulSize, pszOut) == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Base64 encode fail.");
        return BP_E_PARAM;
    }
    return 0;
}
