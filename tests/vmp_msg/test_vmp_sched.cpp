/*
 * Schedule sections, linkage channel blocks and record-type tables against
 * the worked examples: the whole-day section, 10:00 to 18:00 with 18:00:00
 * itself outside, the empty section, the first section winning, the
 * holiday row; N blocks for 32, 33 and 36 channels; the code and mask rows.
 */
#include <gtest/gtest.h>

#include "src/vmp_msg/vmp_sched.h"

namespace {

// Pins the schedule, linkage and record-type functions to tables of worked values. A section is
// one word with its start minute in the low 12 bits, its end minute in the next 12 and its type in
// the top 8. Sections count minutes while the time of day is given in seconds, so Hms(10, 0, 0) is
// 36000 and meets a start of 600. The plan test builds on this: VMP_SchedDayRow picks a row and
// VMP_SchedEval searches its sections.
constexpr uint32_t Hms(uint32_t h, uint32_t m, uint32_t s)
{
    return h * 3600 + m * 60 + s;
}

TEST(VmpSched, SectionWordPacksStartEndAndType)
{
    struct Case {
        uint32_t u32Start, u32End, u32Type;
        uint32_t u32Word;
    };
    // In the second row 600 is 0x258 and 1080 is 0x438, which with type 2 gives 0x02438258.
    const Case astCases[] = {
        {0, 1440, 0, 0x005A0000},
        {600, 1080, 2, 0x02438258},
        {0, 0, 0, 0},
        {4095, 4095, 255, 0xFFFFFFFF},
        {4096 + 7, 4096 + 9, 256 + 1, 0x01009007}, /* each field cut to its width */
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.u32Word);
        EXPECT_EQ(VMP_SchedSectionPack(stCase.u32Start, stCase.u32End, stCase.u32Type), stCase.u32Word);
        VMP_SCHED_SECTION_S st = VMP_SchedSectionUnpack(stCase.u32Word);
        // The masks repeat the cut made when packing: a start of 4103 comes back as 7, so
        // oversized values do not survive the trip or spill into the next field.
        EXPECT_EQ(st.u16StartMin, stCase.u32Start & 0xFFF);
        EXPECT_EQ(st.u16EndMin, stCase.u32End & 0xFFF);
        EXPECT_EQ(st.u8Type, stCase.u32Type & 0xFF);
    }
}

TEST(VmpSched, SectionCoversFromStartUpToNotIncludingEnd)
{
    struct Case {
        const char *pszName;
        uint32_t u32Word;
        uint32_t u32Sec;
        bool bIn;
    };
    // The end is exclusive to the second: 1080 minutes are 64800 seconds, so 17:59:59 at 64799 is
    // in and 18:00:00 is out. A section whose end is not after its start covers nothing and does
    // not run over midnight.
    const Case astCases[] = {
        {"whole day, midnight", 0x005A0000, 0, true},
        {"whole day, last second", 0x005A0000, Hms(23, 59, 59), true},
        {"10-18, 10:00:00", VMP_SchedSectionPack(600, 1080, 0), Hms(10, 0, 0), true},
        {"10-18, 09:59:59", VMP_SchedSectionPack(600, 1080, 0), Hms(9, 59, 59), false},
        {"10-18, 17:59:59", VMP_SchedSectionPack(600, 1080, 0), Hms(17, 59, 59), true},
        {"10-18, 18:00:00", VMP_SchedSectionPack(600, 1080, 0), Hms(18, 0, 0), false},
        {"600-600 covers nothing", VMP_SchedSectionPack(600, 600, 0), Hms(10, 0, 0), false},
        {"end before start covers nothing", VMP_SchedSectionPack(1080, 600, 0), Hms(12, 0, 0), false},
        {"all-zero word", 0, 0, false},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        EXPECT_EQ(VMP_SchedSectionCovers(stCase.u32Word, stCase.u32Sec), stCase.bIn);
    }
}

TEST(VmpSched, FirstCoveringSectionOfTheDaysRowDecides)
{
    // Zeroed sections cover nothing, so each slot not set below counts as empty.
    VMP_PLAN_S stPlan{};
    /* Monday: an empty section first, then 08-12 motion, overlapped by a
     * whole-day normal section after it. */
    stPlan.au32Section[0][0] = 0;
    // The search must go on past the empty slot before this one and stop here ahead of the
    // whole-day section that follows, so order within the row decides, not the length of a
    // section.
    stPlan.au32Section[0][1] = VMP_SchedSectionPack(480, 720, 1);
    stPlan.au32Section[0][2] = VMP_SchedSectionPack(0, 1440, 0);
    /* Sunday: 22:00 to midnight, alarm. */
    stPlan.au32Section[6][7] = VMP_SchedSectionPack(1320, 1440, 2);
    /* Holiday: 10-18 manual. */
    stPlan.au32Section[VMP_SCHED_HOLIDAY_ROW][0] = VMP_SchedSectionPack(600, 1080, 5);

    struct Case {
        const char *pszName;
        uint32_t u32Weekday;
        bool bHoliday;
        uint32_t u32Sec;
        bool bIn;
        uint8_t u8Type;
    };
    // Monday 12:00 is second 43200, exactly the end of the 480 to 720 section, so the whole-day
    // section answers with type 0. The Monday holiday at 09:00 finds nothing, because the holiday
    // row replaces the weekday's row and is not added to it.
    const Case astCases[] = {
        {"Monday 09:00: the first match, motion", 0, false, Hms(9, 0, 0), true, 1},
        {"Monday 12:00: past the first, the whole day", 0, false, Hms(12, 0, 0), true, 0},
        {"Tuesday: no section", 1, false, Hms(9, 0, 0), false, VMP_SCHED_TYPE_NONE},
        {"Sunday 23:59:59", 6, false, Hms(23, 59, 59), true, 2},
        {"Sunday 21:59:59", 6, false, Hms(21, 59, 59), false, VMP_SCHED_TYPE_NONE},
        {"a Monday holiday uses the holiday row", 0, true, Hms(9, 0, 0), false, VMP_SCHED_TYPE_NONE},
        {"a holiday at noon", 3, true, Hms(12, 0, 0), true, 5},
        {"a second past the day", 0, false, VMP_SCHED_DAY_SECONDS, false, VMP_SCHED_TYPE_NONE},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // Starting from 77 shows whether the call really wrote the type; no match in the table
        // expects that value.
        uint8_t u8Type = 77;
        uint32_t u32Row = VMP_SchedDayRow(stCase.u32Weekday, stCase.bHoliday);
        EXPECT_EQ(VMP_SchedEval(&stPlan, u32Row, stCase.u32Sec, &u8Type), stCase.bIn);
        EXPECT_EQ(u8Type, stCase.u8Type);
    }
    uint8_t u8Type = 0;
    // A row number equal to the number of rows is refused, and the type is still set to
    // VMP_SCHED_TYPE_NONE.
    EXPECT_FALSE(VMP_SchedEval(&stPlan, VMP_SCHED_DAY_NUM, 0, &u8Type));
    EXPECT_EQ(u8Type, VMP_SCHED_TYPE_NONE);
    // A null plan and a null output are both accepted and mean no section.
    EXPECT_FALSE(VMP_SchedEval(nullptr, 0, 0, nullptr));
    EXPECT_EQ(VMP_SchedDayRow(7, false), 0u) << "weekdays wrap";
}

TEST(VmpSched, LinkageBlocksOfThirtyTwoChannels)
{
    struct Case {
        uint32_t u32Channels, u32Blocks;
    };
    // The number of blocks is the channel count divided by 32, rounded up: 64 channels still fit
    // in 2, and 65 need a third.
    const Case astCases[] = {{0, 0}, {1, 1}, {20, 1}, {32, 1}, {33, 2}, {36, 2}, {64, 2}, {65, 3}};
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.u32Channels);
        EXPECT_EQ(VMP_LinkBlockNum(stCase.u32Channels), stCase.u32Blocks);
    }
    struct ChlCase {
        uint32_t u32Chl, u32Block, u32Bit;
    };
    // Channels count from 1 and bits from 0. For channel 36, 35 divided by 32 gives block 1 and a
    // remainder of bit 3.
    const ChlCase astChl[] = {{1, 0, 0}, {5, 0, 4}, {32, 0, 31}, {33, 1, 0}, {36, 1, 3}};
    for (const ChlCase &stCase : astChl) {
        SCOPED_TRACE(stCase.u32Chl);
        EXPECT_EQ(VMP_LinkChlBlock(stCase.u32Chl), stCase.u32Block);
        EXPECT_EQ(VMP_LinkChlBit(stCase.u32Chl), stCase.u32Bit);
    }
}

TEST(VmpSched, RecordTypeCodesAndMasks)
{
    struct Case {
        uint32_t u32Code;
        uint64_t u64Mask;
        bool bAny;
        uint32_t u32Ret;
    };
    // Codes 3 and 4 share the mask 0x0C and differ only in bAny. Code 15 joins the masks of 9, 12,
    // 13 and 14 into 0x720. Code 254 succeeds with an empty mask, while 255 and 300 return 102.
    const Case astCases[] = {
        {0, 0x80, false, 0},   {1, 0x04, false, 0},  {2, 0x08, false, 0},  {3, 0x0C, false, 0},
        {4, 0x0C, true, 0},    {5, 0x01, false, 0},  {6, 0, false, 0},     {7, 0, false, 0},
        {8, 0x10, false, 0},   {9, 0x20, false, 0},  {10, 0xFFFFFFFFFFFFFF7Eull, true, 0},
        {11, 0, false, 0},     {12, 0x100, false, 0}, {13, 0x200, false, 0}, {14, 0x400, false, 0},
        {15, 0x720, true, 0},  {16, 0x40, false, 0}, {254, 0, false, 0},   {255, 0, false, 102},
        {300, 0, false, 102},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.u32Code);
        uint64_t u64Mask = 1;
        // Starting from the opposite value proves that bAny is written in every row, also in those
        // that return an error.
        bool bAny = !stCase.bAny;
        EXPECT_EQ(VMP_RecTypeToMask(stCase.u32Code, &u64Mask, &bAny), stCase.u32Ret);
        EXPECT_EQ(u64Mask, stCase.u64Mask);
        EXPECT_EQ(bAny, stCase.bAny);
    }

    struct MaskCase {
        uint64_t u64Mask;
        uint32_t u32Code;
    };
    // With several bits set an order of preference decides: 0x1C holds the masks of 3 and 8 and
    // gives 3, 0x11 gives 8 over 5, and 0x720 gives 9. An empty mask gives 0, as does the lone top
    // bit.
    const MaskCase astMask[] = {
        {0x0C, 3},  {0x04, 1},   {0x08, 2},   {0x10, 8},   {0x20, 9},    {0x100, 12},
        {0x200, 13}, {0x400, 14}, {0x40, 16},  {0x01, 5},   {0x80, 0},    {0, 0},
        {0x1C, 3},  {0x11, 8},   {0x720, 9},  {0x41, 16},  {0x8000000000000000ull, 0},
        {VMP_REC_MASK_ALL, 3},
    };
    for (const MaskCase &stCase : astMask) {
        SCOPED_TRACE(stCase.u64Mask);
        EXPECT_EQ(VMP_RecMaskToType(stCase.u64Mask), stCase.u32Code);
    }
    /* Every single-bit code comes back from its own mask. */
    for (uint32_t u32Code : {0u, 1u, 2u, 3u, 5u, 8u, 9u, 12u, 13u, 14u, 16u}) {
        // Code 3 is in the list although its mask 0x0C has two bits. Codes 4 and 15 are not,
        // because their masks lead back to 3 and 9.
        uint64_t u64Mask = 0;
        // The third argument may be null when the caller needs only the mask.
        ASSERT_EQ(VMP_RecTypeToMask(u32Code, &u64Mask, nullptr), 0u);
        EXPECT_EQ(VMP_RecMaskToType(u64Mask), u32Code) << u32Code;
    }
}

} // namespace
