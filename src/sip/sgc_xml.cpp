/*
 * MANSCDP bodies: bounded tag reading and the 8-byte PTZ control code.
 */
#include "src/sip/sgc_xml.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "src/sip/ptm_answer.h"

bool SGC_XmlGet(const char *pszBody, size_t ulLen, const char *pszTag, char *pszOut, size_t ulOutLen)
{
    if (pszBody == nullptr || pszTag == nullptr || pszOut == nullptr || ulOutLen == 0 || ulLen > SGC_XML_MAX_BODY)
        return false;
    std::string_view svBody(pszBody, strnlen(pszBody, ulLen));
    std::string strOpen = std::string("<") + pszTag + ">";
    std::string strClose = std::string("</") + pszTag + ">";
    size_t ulStart = svBody.find(strOpen);
    if (ulStart == std::string_view::npos)
        return false;
    ulStart += strOpen.size();
    size_t ulEnd = svBody.find(strClose, ulStart);
    if (ulEnd == std::string_view::npos || ulEnd - ulStart >= ulOutLen)
        return false;
    memcpy(pszOut, svBody.data() + ulStart, ulEnd - ulStart);
    pszOut[ulEnd - ulStart] = '\0';
    return true;
}

std::string SGC_XmlEscape(const std::string &strText) { return PTM_XmlEscape(strText); }

namespace {

/* Which byte 4 a command code sets and where its values go. */
enum PtzSpeed : uint8_t {
    kNone,     /* stop: no values */
    kPanTilt,  /* first: pan speed (byte 5), second: tilt speed (byte 6) */
    kZoom,     /* first: zoom speed (high half of byte 7) */
    kFocus,    /* first: focus speed (byte 5) */
    kIris,     /* first: iris speed (byte 6) */
    kNumber6,  /* first: preset number (byte 6) */
    kNumber5,  /* first: cruise group or auxiliary switch (byte 5) */
};

struct PtzCode {
    uint32_t u32Cmd;
    uint8_t u8Op;      /* byte 4 */
    PtzSpeed enSpeed;
    uint8_t u8Fixed5;  /* byte 5 when the command fixes it (auxiliary switch 1: brush) */
};

/* Direction bits of byte 4: right 0x01, left 0x02, down 0x04, up 0x08, zoom
 * in 0x10, zoom out 0x20. A pair's odd code stops, its even code moves. */
#define PTZ_PAIR(base, bits) {base + 1, 0x00, kNone, 0}, {base + 2, bits, kPanTilt, 0}
const PtzCode g_astPtzCodes[] = {
    PTZ_PAIR(0x400, 0x08), PTZ_PAIR(0x402, 0x04), /* up, down */
    PTZ_PAIR(0x410, 0x18), PTZ_PAIR(0x412, 0x14), PTZ_PAIR(0x420, 0x28), PTZ_PAIR(0x422, 0x24),
    PTZ_PAIR(0x500, 0x01), PTZ_PAIR(0x502, 0x02), /* right, left */
    PTZ_PAIR(0x510, 0x11), PTZ_PAIR(0x512, 0x12), PTZ_PAIR(0x520, 0x21), PTZ_PAIR(0x522, 0x22),
    PTZ_PAIR(0x700, 0x0A), PTZ_PAIR(0x702, 0x06), /* up-left, down-left */
    PTZ_PAIR(0x710, 0x1A), PTZ_PAIR(0x712, 0x16), PTZ_PAIR(0x720, 0x2A), PTZ_PAIR(0x722, 0x26),
    PTZ_PAIR(0x800, 0x09), PTZ_PAIR(0x802, 0x05), /* up-right, down-right */
    PTZ_PAIR(0x810, 0x19), PTZ_PAIR(0x812, 0x15), PTZ_PAIR(0x820, 0x29), PTZ_PAIR(0x822, 0x25),
    {0x302, 0x10, kZoom, 0},    {0x304, 0x20, kZoom, 0},    /* zoom in, out */
    {0x202, 0x42, kFocus, 0},   {0x204, 0x41, kFocus, 0},   /* focus near, far */
    {0x102, 0x44, kIris, 0},    {0x104, 0x48, kIris, 0},    /* iris open, close */
    {0x901, 0x00, kNone, 0},                                /* stop */
    {0x601, 0x81, kNumber6, 0}, {0x602, 0x82, kNumber6, 0}, {0x603, 0x83, kNumber6, 0},
    {0x1001, 0x88, kNumber5, 0}, {0x1002, 0x00, kNone, 0},  /* cruise run; any stop ends it */
    {0xA01, 0x8C, kNone, 1},    {0xA02, 0x8D, kNone, 1},    /* brush on, off */
};
#undef PTZ_PAIR

uint8_t Byte(uint32_t u32Value)
{
    return static_cast<uint8_t>(std::min<uint32_t>(u32Value, 0xFF));
}

} // namespace

bool SGC_PtzCode(const SGC_PTZ_CMD_S *pstCmd, char szOut[17])
{
    if (pstCmd == nullptr || szOut == nullptr)
        return false;
    const uint32_t *pu32 = pstCmd->au32Word;
    const PtzCode *pstRow = std::find_if(std::begin(g_astPtzCodes), std::end(g_astPtzCodes),
                                         [pu32](const PtzCode &st) { return st.u32Cmd == pu32[0]; });
    if (pstRow == std::end(g_astPtzCodes))
        return false;
    uint32_t u32First = pu32[1] != 0 ? pu32[2] : 0;
    uint32_t u32Second = pu32[3] != 0 ? pu32[4] : 0;
    /* A5, version 0 with the check nibble, address 1 */
    uint8_t au8[8] = {0xA5, 0x0F, 0x01, pstRow->u8Op, pstRow->u8Fixed5, 0, 0, 0};
    switch (pstRow->enSpeed) {
    case kPanTilt: au8[4] = Byte(u32First); au8[5] = Byte(u32Second); break;
    case kZoom: au8[6] = static_cast<uint8_t>(std::min<uint32_t>(u32First, 0x0F) << 4); break;
    case kFocus: au8[4] = Byte(u32First); break;
    case kIris: au8[5] = Byte(u32First); break;
    case kNumber6: au8[5] = Byte(u32First); break;
    case kNumber5: au8[4] = Byte(u32First); break;
    case kNone: break;
    }
    unsigned u32Sum = 0;
    for (int i = 0; i < 7; i++)
        u32Sum += au8[i];
    au8[7] = static_cast<uint8_t>(u32Sum & 0xFF);
    for (int i = 0; i < 8; i++)
        (void)snprintf(szOut + 2 * i, 3, "%02X", au8[i]);
    return true;
}
