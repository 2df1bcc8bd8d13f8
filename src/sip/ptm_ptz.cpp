/*
 * PTZCmd: the eight bytes of a GB/T 28181 PTZ command, to and from the
 * recorder's own PTZ command codes (ptm.h).
 */
#include <cstdio>

#include "platform/bp/bp_log.h"
#include "src/sip/ptm.h"

// Translates PTZ commands in both directions through one table. PTM_PTZCmdParse checks a received
// frame, maps its command byte to the recorder's code and picks out the parameters;
// PTM_TransPTZCmdToGB maps a code to the command byte, fills the two data bytes and prints the
// frame as hex text. Both rely on PTM_PTZCmdIDSwitch, which passes an unlisted value through
// unchanged, so each caller deals with that case itself.
#define PTM_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_SG, __VA_ARGS__)

namespace {

struct PTM_PTZ_ROW_S {
    uint16_t u16Code;
    uint16_t u16Gb;
};

/* Searched in order in both directions: the first row wins, so ALLSTOP
 * sends 0x00 and both 0x00 and 0x40 come back as ALLSTOP. */
const PTM_PTZ_ROW_S PTM_PTZ_CMD_MAP[] = {
    {0x402, 0x08},  {0x404, 0x04},  {0x502, 0x01},  {0x504, 0x02},  {0x702, 0x0A},  {0x704, 0x06},
    {0x802, 0x09},  {0x804, 0x05},  {0x901, 0x00},  {0x901, 0x40},  {0x401, 0x00},  {0x403, 0x00},
    {0x501, 0x00},  {0x503, 0x00},  {0x701, 0x00},  {0x703, 0x00},  {0x801, 0x00},  {0x803, 0x00},
    {0x102, 0x48},  {0x104, 0x44},  {0x202, 0x42},  {0x204, 0x41},  {0x302, 0x10},  {0x304, 0x20},
    {0x101, 0x00},  {0x103, 0x00},  {0x201, 0x00},  {0x203, 0x00},  {0x301, 0x00},  {0x303, 0x00},
    {0xA01, 0x8C},  {0xC01, 0x8E},  {0xD01, 0x90},  {0xA02, 0x8D},  {0xC02, 0x7E},  {0xD02, 0x80},
    {0x601, 0x81},  {0x602, 0x82},  {0x603, 0x83},  {0x1001, 0x88}, {0x1002, 0x00}, {0x1101, 0xE0},
    {0x1102, 0xE1}, {0x412, 0x18},  {0x411, 0x00},  {0x414, 0x14},  {0x413, 0x00},  {0x422, 0x28},
    {0x421, 0x00},  {0x424, 0x24},  {0x423, 0x00},  {0x512, 0x11},  {0x511, 0x00},  {0x514, 0x12},
    {0x513, 0x00},  {0x522, 0x21},  {0x521, 0x00},  {0x524, 0x22},  {0x523, 0x00},  {0x712, 0x1A},
    {0x711, 0x00},  {0x714, 0x16},  {0x713, 0x00},  {0x722, 0x2A},  {0x721, 0x00},  {0x724, 0x26},
    {0x723, 0x00},  {0x812, 0x19},  {0x811, 0x00},  {0x814, 0x15},  {0x813, 0x00},  {0x822, 0x29},
    {0x821, 0x00},  {0x824, 0x25},  {0x823, 0x00},
};
// Ties the row count to the table, so a row lost or added by accident stops the build; change both
// together.
static_assert(sizeof(PTM_PTZ_CMD_MAP) / sizeof(PTM_PTZ_CMD_MAP[0]) == 75);

constexpr uint32_t kAllStop = 0x901;
constexpr uint32_t kCruiseRun = 0x1001;
constexpr uint32_t kSpeedScale = 28; /* speeds 1..9 to the byte's range */

/* GB bytes whose data bytes are two speeds. */
bool IsMovement(uint32_t u32Gb)
{
    // A byte in this list makes both parameters mandatory and scales them. The stop byte 0x00 is
    // not in it, so stop codes need no speeds.
    switch (u32Gb) {
    case 0x01: case 0x02: case 0x04: case 0x05: case 0x06: case 0x08: case 0x09: case 0x0A:
    case 0x10: case 0x11: case 0x12: case 0x14: case 0x15: case 0x16: case 0x18: case 0x19: case 0x1A:
    case 0x20: case 0x21: case 0x22: case 0x24: case 0x25: case 0x26: case 0x28: case 0x29: case 0x2A:
    case 0x41: case 0x42: case 0x44: case 0x48:
        return true;
    default:
        return false;
    }
}

} // namespace

// Direction 0 goes from recorder code to GB byte, any other value the opposite way. For example,
// 0x502 gives 0x01 in direction 0, and 0x01 gives 0x502 back.
void PTM_PTZCmdIDSwitch(uint32_t u32Dir, uint32_t u32In, uint32_t *pu32Out)
{
    if (pu32Out == nullptr)
        return;
    for (const PTM_PTZ_ROW_S &st : PTM_PTZ_CMD_MAP) {
        const uint32_t u32Key = u32Dir == 0 ? st.u16Code : st.u16Gb;
        if (u32Key == u32In) {
            *pu32Out = u32Dir == 0 ? st.u16Gb : st.u16Code;
            PTM_LOG(BP_LOG_DETAIL, BP_OK, "Trans old cmd(%u) to new cmd(%u).", u32In, *pu32Out);
            return;
        }
    }
    *pu32Out = u32In;
}

uint32_t PTM_PTZCmdParse(const uint8_t au8Cmd[8], uint16_t *pu16Code, uint8_t *pu8Param1, uint8_t *pu8Param2)
{
    if (au8Cmd == nullptr || pu16Code == nullptr || pu8Param1 == nullptr || pu8Param2 == nullptr)
        return BP_E_PARAM;
    if (au8Cmd[0] != 0xA5) {
        PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "PTZ cmd head err!");
        return BP_E_PARAM;
    }
    uint32_t u32Sum = 0;
    // The eighth byte must equal the low eight bits of the sum of the first seven.
    for (int i = 0; i < 7; i++)
        u32Sum += au8Cmd[i];
    if ((u32Sum & 0xFF) != au8Cmd[7]) {
        PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "PTZ cmd check err!");
        return BP_E_PARAM;
    }
    uint32_t u32Code = 0;
    // A byte without a row comes back as itself: 0x8F stays 0x8F and takes the general branch
    // below.
    PTM_PTZCmdIDSwitch(1, au8Cmd[3], &u32Code);
    *pu16Code = static_cast<uint16_t>(u32Code);
    // These codes carry their number in the second data byte, where PTM_TransPTZCmdToGB puts it.
    // In the general branch the data bytes are returned raw, without undoing kSpeedScale.
    if (u32Code >= 0x601 && u32Code <= 0x603) {
        *pu8Param1 = au8Cmd[5];
        *pu8Param2 = 0;
    } else if (u32Code == kAllStop) {
        *pu8Param1 = 0;
        *pu8Param2 = 0;
    } else if (u32Code == kCruiseRun) {
        *pu8Param1 = au8Cmd[4];
        *pu8Param2 = 0;
    } else {
        *pu8Param1 = au8Cmd[4];
        *pu8Param2 = au8Cmd[5];
    }
    return BP_OK;
}

uint32_t PTM_TransPTZCmdToGB(const PTM_PTZ_CMD_S *pstCmd, uint32_t u32Cap, char *pszText)
{
    // Sixteen hex digits and the terminating NUL need 17 bytes.
    if (pstCmd == nullptr || pszText == nullptr || u32Cap < 17)
        return BP_E_PARAM;
    uint32_t u32Gb = 0;
    PTM_PTZCmdIDSwitch(0, pstCmd->u32Code, &u32Gb);
    if (u32Gb > 0xFF) { /* a code without a row cannot fill one byte */
        PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid ptz param: cmd(%u), param1(%u), param2(%u).", pstCmd->u32Code,
                pstCmd->u32Param1, pstCmd->u32Param2);
        return BP_E_PARAM;
    }
    uint64_t u64D1 = 0;
    uint64_t u64D2 = 0;
    if (IsMovement(u32Gb)) {
        if (pstCmd->u32Param1Present == 0 || pstCmd->u32Param2Present == 0) {
            PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Command param1 or param2 is not exist.");
            return BP_E_PARAM;
        }
        // The product is formed in 64 bits so that a huge parameter cannot wrap into range:
        // 153391690 * 28 would be 24 in 32 bits and pass the check below.
        u64D1 = static_cast<uint64_t>(pstCmd->u32Param1) * kSpeedScale;
        u64D2 = static_cast<uint64_t>(pstCmd->u32Param2) * kSpeedScale;
    } else if (u32Gb == 0x81 || u32Gb == 0x82 || u32Gb == 0x83 || u32Gb == 0x88) {
        if (pstCmd->u32Param1Present == 0) {
            PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Command 0x%x param1 is not exist.", u32Gb);
            return BP_E_PARAM;
        }
        // 0x88 takes its number in the first data byte, the other three in the second, matching
        // PTM_PTZCmdParse.
        if (u32Gb == 0x88)
            u64D1 = pstCmd->u32Param1;
        else
            u64D2 = pstCmd->u32Param1;
    } else if (u32Gb == 0x8C || u32Gb == 0x8D) {
        // The data byte is fixed at 1 here, whatever the parameters hold.
        u64D1 = 1;
    } else {
        // Remaining commands pass both parameters on unscaled, and the presence flags are not
        // consulted.
        u64D1 = pstCmd->u32Param1;
        u64D2 = pstCmd->u32Param2;
    }
    // Applies after scaling: speed 9 gives 252 and passes, speed 10 gives 280 and is refused
    // instead of being cut to a byte.
    if (u64D1 > 0xFF || u64D2 > 0xFF) {
        PTM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid ptz param: cmd(%u), param1(%u), param2(%u).", pstCmd->u32Code,
                pstCmd->u32Param1, pstCmd->u32Param2);
        return BP_E_PARAM;
    }
    const uint8_t au8[7] = {0xA5, 0x0F, 0x00, static_cast<uint8_t>(u32Gb), static_cast<uint8_t>(u64D1),
                            static_cast<uint8_t>(u64D2), 0xF0};
    // Code 0x502 with both speeds 1 sums to 165 + 15 + 0 + 1 + 28 + 28 + 240 = 477, whose low byte
    // is 0xDD, so the text is A50F00011C1CF0DD.
    uint32_t u32Sum = 0;
    for (uint8_t u8 : au8)
        u32Sum += u8;
    (void)snprintf(pszText, u32Cap, "%02X%02X%02X%02X%02X%02X%02X%02X", au8[0], au8[1], au8[2], au8[3], au8[4],
                   au8[5], au8[6], u32Sum & 0xFF);
    return BP_OK;
}

#undef PTM_LOG
