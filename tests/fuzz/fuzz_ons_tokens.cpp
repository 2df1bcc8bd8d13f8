/*
 * Tokens and addresses an ONVIF client sends the recorder: profile,
 * configuration, OSD and receiver tokens, and the consumer address of an
 * event subscription. First byte: bits 0-2 the parser, bits 3-7 the grid
 * of the ActiveCells text (columns = rows).
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "src/ons/ons_internal.h"
#include "src/ons/ons_media.h"

namespace {

/* The event service's consumer-address parser plugs in here once it
 * exists; until then the URL host parser it builds on is fuzzed. */
void FuzzConsumerAddress(const std::string &strAddr)
{
    char szHost[64] = {};
    (void)ONS_PUB_Parse_URL(strAddr.c_str(), sizeof(szHost), szHost);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulLen)
{
    if (ulLen == 0)
        return 0;
    const std::string str(reinterpret_cast<const char *>(pu8Data + 1), ulLen - 1);
    const char *pszToken = str.c_str();
    VMP_RES_CODE_S stCode{};
    uint8_t u8 = 0;
    uint32_t u32 = 0;
    switch (pu8Data[0] & 7) {
    case 0:
        (void)ONS_MEDIA_GetResCodeByProfileToken(pszToken, &stCode);
        (void)ONS_MEDIA_GetChlIndexByProfileToken(pszToken, &u8);
        (void)ONS_MEDIA_GetStreamTypeByToken(pszToken, &u8);
        break;
    case 1:
        (void)ONS_MEDIA_GetResCodeByConfigToken(pszToken, &stCode);
        (void)ONS_MEDIA_GetStreamTypeByConfigToken(pszToken, &u8);
        (void)ONS_MEDIA_GetChlIndexByVideoSrcToken(pszToken, &u8);
        break;
    case 2:
        (void)ONS_MEDIA_ParseOsdToken(pszToken, &stCode, &u32);
        break;
    case 3:
        (void)ONS_RECEIVER_ParseToken(pszToken, &u32);
        break;
    case 4:
        FuzzConsumerAddress(str);
        break;
    default: {
        /* A cell bitmap of any grid: the text stays within its buffer. */
        uint8_t au8Bitmap[256] = {};
        memcpy(au8Bitmap, pu8Data + 1, ulLen - 1 < sizeof(au8Bitmap) ? ulLen - 1 : sizeof(au8Bitmap));
        const uint32_t u32Side = (pu8Data[0] >> 3) * 8u + 7u;
        std::vector<char> vecOut(ONS_MEDIA_CELLS_TEXT_LEN);
        (void)ONS_MEDIA_ActiveCellsText(au8Bitmap, u32Side, u32Side, vecOut.size(), vecOut.data());
        break;
    }
    }
    return 0;
}
