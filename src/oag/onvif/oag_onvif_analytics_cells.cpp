/*
 * ActiveCells of the cell-motion rule: the grid's bytes packed with
 * PackBits (TIFF 6.0) and written in standard Base64; and the fragment
 * loader the analytics and smart-alarm clients share.
 */
#include <cstring>

#include "src/frame/core_text.h"
#include "src/oag/oag_onvif_xml.h"
#include "src/oag/oag_pub.h"
#include "src/oag/onvif/oag_onvif_analytics_internal.h"

namespace {

// Turns a bitmap of grid cells into text and back, and loads pieces of XML into documents.
// Encoding packs the bytes and then writes them as Base64; decoding undoes the two in reverse
// order, in local buffers, so that the caller's grid changes only on success. A fragment holder
// keeps one document: Load has to reach kLoaded before Find has elements to look through, and the
// nodes found live no longer than the holder.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// strchr also matches the terminating null, which would give 64, hence the test of c first. A
// character outside the alphabet, '=' included, reads as 63, the same as '/', so the decoder does
// not stop on it.
uint8_t Base64Value(char c)
{
    const char *psz = c ? strchr(kBase64Alphabet, c) : nullptr;
    return psz ? uint8_t(psz - kBase64Alphabet) : 63;
}

} // namespace

uint32_t OAG_Onvif_PackBits(const uint8_t *pu8In, uint32_t u32InLen, uint8_t *pu8Out, uint32_t u32OutSize,
                            uint32_t *pu32OutLen)
{
    return CORE_PackBits(pu8In, u32InLen, pu8Out, u32OutSize, pu32OutLen);
}

uint32_t OAG_Onvif_UnPackBits(const uint8_t *pu8In, uint32_t u32InLen, uint8_t *pu8Out, uint32_t u32OutSize,
                              uint32_t *pu32OutLen)
{
    if ((!pu8In && u32InLen) || !pu8Out || !pu32OutLen)
        return BP_E_PARAM;
    uint32_t i = 0, o = 0;
    while (i < u32InLen) {
        uint8_t u8Head = pu8In[i++];
        if (u8Head == 128)
            continue;
        if (u8Head < 128) {
            /* A literal cut by the end of the data copies what there is. */
            uint32_t u32Num = u8Head + 1u;
            // A cut literal still yields its full length, padded with zeros: 04 AA BB gives AA BB
            // 00 00 00. The room test therefore uses u32Num, not u32Have.
            uint32_t u32Have = u32InLen - i < u32Num ? u32InLen - i : u32Num;
            if (o + u32Num > u32OutSize)
                return BP_E_PARAM;
            memcpy(pu8Out + o, pu8In + i, u32Have);
            memset(pu8Out + o + u32Have, 0, u32Num - u32Have);
            i += u32Have;
            o += u32Num;
            continue;
        }
        // Heads 129 to 255 repeat the next byte 128 down to 2 times: FE FF gives three bytes of
        // FF. With no next byte the run is zeros, and i steps past the end, which stops the loop.
        uint32_t u32Num = 257u - u8Head;
        if (o + u32Num > u32OutSize)
            return BP_E_PARAM;
        memset(pu8Out + o, i < u32InLen ? pu8In[i] : 0, u32Num);
        i++;
        o += u32Num;
    }
    *pu32OutLen = o;
    return 0;
}

uint32_t OAG_Onvif_Base64Encode(const uint8_t *pu8In, uint32_t u32InLen, char *pszOut, uint32_t u32OutSize)
{
    if ((!pu8In && u32InLen) || !pszOut || u32OutSize == 0)
        return BP_E_PARAM;
    // CORE_Base64Encode is given no output size, so the room is checked here, terminator included:
    // 5 bytes make 2 groups and need 9 characters. The 64-bit sum keeps a huge length from
    // wrapping.
    uint64_t u64Need = (uint64_t(u32InLen) + 2) / 3 * 4 + 1;
    if (u64Need > u32OutSize)
        return BP_E_PARAM;
    return CORE_Base64Encode(pu8In, u32InLen, pszOut) == 0 ? 0 : 102;
}

uint32_t OAG_Onvif_Base64Decode(const char *pszIn, uint8_t *pu8Out, uint32_t u32OutSize, uint32_t *pu32OutLen)
{
    if (!pszIn || !pu8Out || !pu32OutLen)
        return BP_E_PARAM;
    size_t ulLen = strlen(pszIn);
    if (ulLen % 4 != 0)
        return BP_E_PARAM;
    uint32_t o = 0;
    for (size_t i = 0; i < ulLen; i += 4) {
        const char *p = pszIn + i;
        // Four characters of 6 bits make 24 bits: AQI= gives 0, 16 and 8, so 0x010200, of which
        // the bytes 01 02 are kept.
        uint32_t u32Group = uint32_t(Base64Value(p[0])) << 18 | uint32_t(Base64Value(p[1])) << 12;
        uint32_t u32Bytes = 3;
        if (p[2] == '=')
            u32Bytes = 1;
        else if (p[3] == '=')
            u32Bytes = 2;
        if (u32Bytes > 1)
            u32Group |= uint32_t(Base64Value(p[2])) << 6;
        if (u32Bytes > 2)
            u32Group |= Base64Value(p[3]);
        if (o + u32Bytes > u32OutSize)
            return BP_E_PARAM;
        pu8Out[o++] = uint8_t(u32Group >> 16);
        if (u32Bytes > 1)
            pu8Out[o++] = uint8_t(u32Group >> 8);
        if (u32Bytes > 2)
            pu8Out[o++] = uint8_t(u32Group);
        if (u32Bytes < 3)
            break;
    }
    *pu32OutLen = o;
    return 0;
}

uint32_t OAG_Onvif_Analytics_EncodeCells(const uint8_t *pu8Grid, uint32_t u32Rows, uint32_t u32Columns, char *pszOut,
                                         uint32_t u32OutSize)
{
    uint64_t u64Cells = uint64_t(u32Rows) * u32Columns;
    if (!pu8Grid || !pszOut || u64Cells > OAG_ANALYTICS_MAX_CELLS) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid grid rows[%u] columns[%u].", u32Rows, u32Columns);
        return BP_E_PARAM;
    }
    uint8_t au8Packed[OAG_ANALYTICS_GRID_SIZE + OAG_ANALYTICS_GRID_SIZE / 128];
    uint32_t u32Packed = 0;
    // Each cell is one bit, so the byte count rounds up: 18 rows of 22 make 396 cells and 50
    // bytes.
    if (OAG_Onvif_PackBits(pu8Grid, uint32_t((u64Cells + 7) / 8), au8Packed, sizeof(au8Packed), &u32Packed) != 0 ||
        OAG_Onvif_Base64Encode(au8Packed, u32Packed, pszOut, u32OutSize) != 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The active cells of %u bytes do not fit.", u32Packed);
        return BP_E_PARAM;
    }
    return 0;
}

// pu8Grid must hold OAG_ANALYTICS_GRID_SIZE bytes: the whole size is written on success, with
// zeros after a shorter result.
uint32_t OAG_Onvif_Analytics_DecodeCells(const char *pszText, uint8_t *pu8Grid)
{
    if (!pszText || !pu8Grid)
        return BP_E_PARAM;
    uint8_t au8Packed[OAG_ANALYTICS_GRID_SIZE] = {0};
    uint8_t au8Grid[OAG_ANALYTICS_GRID_SIZE] = {0};
    uint32_t u32Packed = 0, u32Cells = 0;
    if (OAG_Onvif_Base64Decode(pszText, au8Packed, sizeof(au8Packed), &u32Packed) != 0 ||
        OAG_Onvif_UnPackBits(au8Packed, u32Packed, au8Grid, sizeof(au8Grid), &u32Cells) != 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid active cells[%.64s].", pszText);
        return BP_E_PARAM;
    }
    memcpy(pu8Grid, au8Grid, sizeof(au8Grid));
    return 0;
}

OAG_XmlFragment::Stage OAG_XmlFragment::Load(const char *pszXml, bool bStripPrefix, uint32_t *pu32Code)
{
    m_pstDoc = mxmlNewXML("1.0");
    if (!m_pstDoc)
        return kNoDoc;
    size_t ulLen = strlen(pszXml);
    // The length plus terminator is passed on below as 32 bits and would wrap to 0 at UINT32_MAX.
    if (ulLen >= UINT32_MAX)
        return kNoMem;
    // One byte when prefixes stay, so that the same null test serves both blocks.
    OAG_MgrBlock<char> stStripped(bStripPrefix ? ulLen + 1 : 1);
    OAG_MgrBlock<char> stBuf(ulLen + 1);
    if (!stStripped.Get() || !stBuf.Get())
        return kNoMem;
    const char *pszSrc = pszXml;
    if (bStripPrefix) {
        memcpy(stStripped.Get(), pszXml, ulLen);
        uint32_t u32Ret = OAG_PUB_DeleteNodeProperty(stStripped.Get());
        if (u32Ret != 0) {
            *pu32Code = u32Ret;
            return kPreParse;
        }
        pszSrc = stStripped.Get();
    }
    uint32_t u32Ret = OAG_Onvif_PreParseXML(pszSrc, uint32_t(ulLen + 1), stBuf.Get());
    if (u32Ret != 0) {
        *pu32Code = u32Ret;
        return kPreParse;
    }
    if (!CORE_IsUtf8(stBuf.Get(), strlen(stBuf.Get())) ||
        !mxmlLoadString(m_pstDoc, stBuf.Get(), MXML_OPAQUE_CALLBACK))
        return kNoLoad;
    return kLoaded;
}

mxml_node_t *OAG_XmlFragment::Find(const char *pszName, mxml_node_t *pstFrom) const
{
    if (!m_pstDoc)
        return nullptr;
    // The walk is bounded by the document, not by pstFrom: when nothing below pstFrom matches, it
    // runs on into the nodes that follow.
    return mxmlFindElement(pstFrom ? pstFrom : m_pstDoc, m_pstDoc, pszName, nullptr, nullptr, MXML_DESCEND);
}
