/*
 * The recording decision (section type x active alarm kinds x manual ->
 * reasons, wish, command, whence) and the 136-byte stream block as the
 * recording store receives it, byte by byte.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "src/stor/stor.h"

namespace {

// Bit i stands for element i of the array handed to STOR_Decide, so LINE | POS (0x90) sets
// elements 4 and 7. The order must follow the alarm kind indices of the store.
enum : uint32_t { MOT = 1u << 0, ALM = 1u << 1, VL = 1u << 2, AUD = 1u << 3, LINE = 1u << 4, FACE = 1u << 5,
                  INTR = 1u << 6, POS = 1u << 7 };

TEST(StorDecide, SectionAlarmsManualGiveReasonsAndWish)
{
    struct Case {
        uint32_t u32Section, u32Active, u32Manual;
        uint64_t u64Reasons;
        uint32_t u32Wish;
    };
    // Section 0 gives 0x080 even when idle and adds the alarm bits: LINE | POS yields 0x080 |
    // 0x200 | 0x040 = 0x2C0. Section 3 needs MOT and ALM together, while section 4 takes either
    // and reports what is active. Sections 7 and 255 give nothing from the alarms tried here, but
    // manual still adds 0x001. The wish is 1 exactly in the rows with a reason.
    const Case astCases[] = {
        {0, 0, 0, 0x080, 1},           {0, MOT, 0, 0x084, 1},       {0, LINE | POS, 0, 0x280 | 0x040, 1},
        {1, MOT, 0, 0x004, 1},         {1, ALM, 0, 0, 0},           {2, ALM, 0, 0x008, 1},
        {3, MOT, 0, 0, 0},             {3, MOT | ALM, 0, 0x00C, 1}, {4, MOT | ALM, 0, 0x00C, 1},
        {4, ALM, 0, 0x008, 1},         {10, VL | POS, 0, 0x050, 1}, {10, FACE | INTR | AUD, 0, 0x520, 1},
        {16, POS, 0, 0x040, 1},        {16, MOT, 0, 0, 0},          {255, MOT, 1, 0x001, 1},
        {255, MOT, 0, 0, 0},           {1, MOT, 1, 0x005, 1},       {7, MOT | ALM, 0, 0, 0},
    };
    for (const Case &c : astCases) {
        // The array starts uninitialised, so the loop has to write all STOR_ALARM_KIND_NUM
        // elements.
        uint32_t au32A[STOR_ALARM_KIND_NUM];
        for (uint32_t i = 0; i < STOR_ALARM_KIND_NUM; i++)
            au32A[i] = (c.u32Active >> i) & 1;
        STOR_DECISION_S st = STOR_Decide(c.u32Section, au32A, c.u32Manual);
        EXPECT_EQ(c.u64Reasons, st.u64Reasons) << "T " << c.u32Section << " active " << c.u32Active;
        EXPECT_EQ(c.u32Wish, st.u32Wish) << "T " << c.u32Section << " active " << c.u32Active;
    }
}

TEST(StorDecide, CommandAndWhence)
{
    struct Case {
        uint32_t u32Enable, u32Wish;
        uint64_t u64Reasons;
        uint32_t u32Cmd, u32Whence;
    };
    // The command follows from enable and wish alone. Whence is 0 in the two rows where nothing
    // records yet and the reasons lack 0x080; a running stream, or no reason at all, gives 1.
    const Case astCases[] = {
        {0, 1, 0x080, DRV_SR_START_STREAM, 1}, /* schedule starts at the live edge */
        {0, 1, 0x004, DRV_SR_START_STREAM, 0}, /* motion starts with the pre-record ring */
        {0, 1, 0x001, DRV_SR_START_STREAM, 0}, /* manual too */
        {1, 1, 0x084, DRV_SR_UPDATE_STREAM, 1},
        {1, 0, 0, DRV_SR_STOP_STREAM, 1},
        {0, 0, 0, DRV_SR_UPDATE_STREAM, 1},    /* neither records nor should: update */
    };
    for (const Case &c : astCases) {
        EXPECT_EQ(c.u32Cmd, STOR_CommandFor(c.u32Enable, c.u32Wish)) << c.u64Reasons;
        EXPECT_EQ(c.u32Whence, STOR_Whence(c.u64Reasons, c.u32Enable)) << c.u64Reasons;
    }
}

// Copying the four bytes avoids a misaligned or aliasing read from the byte buffer.
uint32_t Le32(const uint8_t *p)
{
    uint32_t u;
    memcpy(&u, p, 4);
    return u;
}

TEST(StorDecide, GoldenStreamBlocks)
{
    struct Case {
        uint8_t u8DevType, u8StreamIndex;
        uint32_t u32Section;
        uint16_t u16Bef;
        bool bRedun;
        uint8_t u8Type, u8Pre;
    };
    // The pre-record byte follows the section: 0, 7, 17 and 255 give 0, the others the configured
    // time, cut to 255 when 300 does not fit. Device type 17 maps streams 0, 1 and 2 to types 5, 6
    // and 5.
    const Case astCases[] = {
        {16, 0, 0, 10, false, 0, 0},    {16, 1, 1, 10, false, 1, 10},  {17, 0, 1, 300, false, 5, 255},
        {17, 1, 255, 30, false, 6, 0},  {17, 2, 4, 30, false, 5, 30},  {17, 0, 10, 5, true, 5, 5},
        {17, 0, 7, 5, false, 5, 0},     {17, 0, 17, 5, false, 5, 0},
    };
    for (const Case &c : astCases) {
        CFG_STOR_PARAM_S stPara{};
        stPara.u16AlmBefTime = c.u16Bef;
        stPara.u8DiskGroup = 7;
        stPara.u32VideoQuota = 12;
        // The trailing 2, 4 and 9 of the code reappear in bytes 81 to 83 as 2, 4 and 8, the last
        // one counted from zero.
        STOR_BLOCK_IN_S stIn{"front door", VMP_RES_CODE_S{c.u8DevType, 0, 3, 0, 1, 2, 4, 9}, c.u32Section,
                             c.u8StreamIndex, 6, 0x84, 0};
        // Left uninitialised on purpose of the checks below: the zero bytes they expect must be
        // written by STOR_BuildStreamBlock.
        SR_STREAM_INFO_S st;
        STOR_BuildStreamBlock(stIn, stPara, &st);
        // The conversion works on a finished block: it turns group 007 into 000, drops the quota
        // of 12 to 0 and sets the word at byte 108 to 2.
        if (c.bRedun)
            STOR_ToRedunBlock(&st);
        // Checking raw offsets instead of fields makes a moved or resized member fail here.
        uint8_t au8[136];
        memcpy(au8, &st, sizeof(au8));
        EXPECT_STREQ("front door", reinterpret_cast<char *>(au8));
        EXPECT_STREQ(c.bRedun ? "000" : "007", reinterpret_cast<char *>(au8 + 64));
        EXPECT_EQ(c.u8Type, au8[80]);
        EXPECT_EQ(2, au8[81]);
        EXPECT_EQ(4, au8[82]);
        EXPECT_EQ(8, au8[83]);
        EXPECT_EQ(0, au8[84]);
        EXPECT_EQ(c.u8Pre, au8[85]) << c.u16Bef << " in section " << c.u32Section;
        EXPECT_EQ(0x84u, Le32(au8 + 88));
        EXPECT_EQ(0u, Le32(au8 + 92));
        EXPECT_EQ(c.bRedun ? 0u : 12u, Le32(au8 + 96));
        EXPECT_EQ(0u, Le32(au8 + 104));
        EXPECT_EQ(c.bRedun ? 2u : 0u, Le32(au8 + 108));
        for (size_t i = 112; i < 132; i++)
            EXPECT_EQ(0, au8[i]) << i;
        EXPECT_EQ(6, au8[132]);
    }
}

} // namespace
