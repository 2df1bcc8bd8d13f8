/*
 * PTZCmd bytes to and from the recorder's PTZ command codes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "src/sip/ptm.h"

namespace {

std::array<uint8_t, 8> Bytes(const char *pszHex)
{
    std::array<uint8_t, 8> au8{};
    for (size_t i = 0; i < 8; i++) {
        unsigned int u = 0;
        (void)sscanf(pszHex + 2 * i, "%2x", &u);
        au8[i] = static_cast<uint8_t>(u);
    }
    return au8;
}

TEST(PtmPtz, ReceivedCommandsAreCheckedAndDecoded)
{
    struct Case {
        const char *pszHex;
        uint32_t u32Ret;
        uint16_t u16Code;
        uint8_t u8P1, u8P2;
    };
    const Case astCases[] = {
        {"A50F00010000F0A5", 0, 0x502, 0, 0},       /* pan right, speeds 0 */
        {"A50F00010000F0A6", 102, 0, 0, 0},         /* checksum off by one */
        {"A40F00010000F0A4", 102, 0, 0, 0},         /* head */
        {"A50F00840102F0", 0, 0, 0, 0},             /* placeholder, filled below */
        {"A50F00810005F02A", 0, 0x601, 5, 0},       /* preset save 5 */
        {"A50F00000000F0A4", 0, 0x901, 0, 0},       /* stop */
        {"A50F00400707F0F2", 0, 0x901, 0, 0},       /* 0x40 is a stop too, speeds dropped */
        {"A50F00880300F02F", 0, 0x1001, 3, 0},      /* cruise 3 */
        {"A50F0008FCFCF0A4", 0, 0x402, 0xFC, 0xFC}, /* speeds as received */
    };
    for (const Case &c : astCases) {
        std::string strHex = c.pszHex;
        uint16_t u16Want = c.u16Code;
        uint8_t u8W1 = c.u8P1, u8W2 = c.u8P2;
        if (strHex.size() == 14) {
            /* a byte in no row passes through as its own code */
            uint32_t u32Sum = 0xA5 + 0x0F + 0x84 + 0x01 + 0x02 + 0xF0;
            char sz[3];
            (void)snprintf(sz, sizeof(sz), "%02X", u32Sum & 0xFF);
            strHex += sz;
            u16Want = 0x84;
            u8W1 = 1;
            u8W2 = 2;
        }
        SCOPED_TRACE(strHex);
        auto au8 = Bytes(strHex.c_str());
        uint16_t u16Code = 0;
        uint8_t u8P1 = 0, u8P2 = 0;
        ASSERT_EQ(PTM_PTZCmdParse(au8.data(), &u16Code, &u8P1, &u8P2), c.u32Ret);
        if (c.u32Ret != 0)
            continue;
        EXPECT_EQ(u16Code, u16Want);
        EXPECT_EQ(u8P1, u8W1);
        EXPECT_EQ(u8P2, u8W2);
    }
}

TEST(PtmPtz, CommandsBuildUpperCaseTextWithChecksum)
{
    struct Case {
        PTM_PTZ_CMD_S stCmd;
        uint32_t u32Ret;
        const char *pszText;
    };
    const Case astCases[] = {
        {{0x601, 1, 5, 0, 0, 0, 0}, 0, "A50F00810005F02A"},     /* preset save 5 */
        {{0x901, 0, 0, 0, 0, 1, 77}, 0, "A50F00000000F0A4"},    /* stop; parameter 3 changes nothing */
        {{0x402, 1, 9, 1, 9, 0, 0}, 0, "A50F0008FCFCF0A4"},     /* speed 9 is 0xFC */
        {{0x402, 1, 10, 1, 1, 0, 0}, 102, ""},                  /* speed 10 does not fit */
        {{0x402, 1, 1, 0, 0, 0, 0}, 102, ""},                   /* a movement needs both speeds */
        {{0x602, 0, 0, 0, 0, 0, 0}, 102, ""},                   /* a preset needs its number */
        {{0x1001, 1, 2, 0, 0, 0, 0}, 0, "A50F00880200F02E"},    /* cruise 2 */
        {{0xA01, 0, 0, 0, 0, 0, 0}, 0, "A50F008C0100F031"},     /* switch 1 on */
        {{0x401, 0, 0, 0, 0, 0, 0}, 0, "A50F00000000F0A4"},     /* every stop is 0x00 */
        {{0x84, 1, 3, 1, 4, 0, 0}, 0, "A50F00840304F02F"},      /* no row: its own value */
        {{0xE01, 1, 1, 1, 1, 0, 0}, 102, ""},                   /* no row and above one byte */
        {{0x1101, 1, 300, 0, 0, 0, 0}, 102, ""},                /* data byte above 255 */
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.stCmd.u32Code);
        char sz[17] = {};
        ASSERT_EQ(PTM_TransPTZCmdToGB(&c.stCmd, sizeof(sz), sz), c.u32Ret);
        if (c.u32Ret == 0) {
            EXPECT_STREQ(sz, c.pszText);
            /* and it reads back */
            auto au8 = Bytes(sz);
            uint16_t u16Code = 0;
            uint8_t u8P1 = 0, u8P2 = 0;
            EXPECT_EQ(PTM_PTZCmdParse(au8.data(), &u16Code, &u8P1, &u8P2), 0u);
        }
    }
    char szSmall[16] = {};
    const PTM_PTZ_CMD_S stStop = {0x901, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(PTM_TransPTZCmdToGB(&stStop, sizeof(szSmall), szSmall), 102u);
}

TEST(PtmPtz, TableSearchedInRowOrder)
{
    uint32_t u32 = 0;
    PTM_PTZCmdIDSwitch(0, 0x901, &u32);
    EXPECT_EQ(u32, 0x00u);
    PTM_PTZCmdIDSwitch(1, 0x00, &u32);
    EXPECT_EQ(u32, 0x901u);
    PTM_PTZCmdIDSwitch(1, 0x40, &u32);
    EXPECT_EQ(u32, 0x901u);
    PTM_PTZCmdIDSwitch(0, 0x823, &u32);
    EXPECT_EQ(u32, 0x00u);
    PTM_PTZCmdIDSwitch(1, 0x8E, &u32);
    EXPECT_EQ(u32, 0xC01u);
    PTM_PTZCmdIDSwitch(0, 0x1234, &u32);
    EXPECT_EQ(u32, 0x1234u);
    PTM_PTZCmdIDSwitch(0, 0x402, nullptr); /* nothing to write */
}

} // namespace
