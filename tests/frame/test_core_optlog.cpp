/*
 * Operation-log records written through the core writers and read back
 * through the special log's query, byte for byte in the 128-byte layout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/bp/bp_speclog.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_optlog.h"
#include "tests/support/test_root.h"

namespace {

// Whole seconds at which the virtual clock starts. The value fits in 32 bits, so tests can cast it
// to uint32_t and compare it with the time field of a record.
constexpr int64_t kT0 = 1700000000;

class OptLogTest : public ::testing::Test {
protected:
    // Records carry the clock's time, so the clock is switched to virtual and set to kT0 before
    // anything can be written. With the real clock, the exact time bytes and offsets the tests
    // expect could not match.
    void SetUp() override
    {
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        SYS_ClockSetRealTime(kT0);
        ASSERT_EQ(BP_LOG_SpecLogInit(m_u32Cap), BP_OK);
    }
    void TearDown() override
    {
        BP_LOG_SpecLogClose();
        SYS_ClockSetMode(SYS_CLOCK_REAL);
    }

    // A zero major or minor matches any type: the tests read a 3/467 record with 0, 0 and both
    // 4/304 and 4/305 with 4, 0. u32First counts from 1, and u32Max limits the page. The total
    // counts the matching records and not just those on the page.
    std::vector<CORE_OPT_LOG_S> Query(uint16_t u16Major, uint16_t u16Minor, uint32_t u32Start, uint32_t u32End,
                                      uint32_t u32First, uint32_t u32Max, uint32_t *pu32Total = nullptr)
    {
        // The buffer gets room for as many records as u32MaxNum promises the query. It is cut to
        // the returned count afterwards, so callers can rely on vec.size().
        std::vector<CORE_OPT_LOG_S> vec(u32Max);
        BP_LOG_SPEC_QUERY_S stQ{.u16Major = u16Major, .u16Minor = u16Minor, .u32Start = u32Start,
                                .u32End = u32End, .u32First = u32First, .u32MaxNum = u32Max,
                                .pBuf = vec.data(), .u32RetNum = 0, .u32Total = 0, .u32ReadStatus = 0};
        EXPECT_EQ(BP_LOG_SpecLogQuery(&stQ), BP_OK);
        vec.resize(stQ.u32RetNum);
        if (pu32Total != nullptr)
            *pu32Total = stQ.u32Total;
        return vec;
    }

    // Being a member, the root exists before SetUp opens the log and is destroyed only after
    // TearDown has closed it.
    TestRoot m_root{{"analog_channels = 4", "digital_channels = 12"}};
    // Well above the eight records that the longest test writes under this bound, so nothing is
    // dropped there. The test of the bound itself opens the log again with 4.
    uint32_t m_u32Cap = 100;
};

BP_ADDR_S Addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    // Fields not set below stay zero. The tests compare addresses as 20 raw bytes, so a stray
    // value in an unused byte would make them fail.
    BP_ADDR_S st{};
    st.u16Family = BP_ADDR_FAMILY_IPV4;
    st.au8Addr[0] = a;
    st.au8Addr[1] = b;
    st.au8Addr[2] = c;
    st.au8Addr[3] = d;
    return st;
}

TEST_F(OptLogTest, WriteOptLogLaysOutTheRecord)
{
    // The expected name "D2" carries the 2 of u8MappingChlIndex, not the 6 of u8ChlID. The two
    // differ here, so a mix-up of the fields would show.
    VMP_RES_CODE_S stCode{.u8DevType = 17, .u8DevIndex = 0, .u8MappingChlIndex = 2, .u8Reserved = 0,
                          .u8ResType = 1, .u8SlotID = 0, .u8PortID = 0, .u8ChlID = 6};
    BP_ADDR_S stAddr = Addr(192, 168, 1, 20);
    /* IE 2 as a request carries it: the name fills all 20 bytes, no NUL. */
    VMP_USER_LOG_INFO_S stUser{};
    memcpy(stUser.szUserName, "administrator_abcdef", 20);
    stUser.stUserAddr = stAddr;
    ASSERT_EQ(CORE_WriteOptLog(3, 467, &stCode, stUser.szUserName, &stUser.stUserAddr), BP_OK);

    auto vec = Query(0, 0, 0, 0xFFFFFFFF, 1, 10);
    ASSERT_EQ(vec.size(), 1u);
    // Starting from zeros also checks the bytes not set below: byte 5, the rest of the name field
    // after "D2", the NUL at byte 35 and everything from byte 56 on.
    uint8_t au8Want[128] = {};
    uint32_t u32Time = static_cast<uint32_t>(kT0);
    memcpy(au8Want + 0, &u32Time, 4);
    au8Want[4] = 3;
    // The minor type is stored low byte first: 467 is 0x1D3, so byte 6 holds 0xD3 and byte 7 holds
    // 1.
    au8Want[6] = 467 & 0xFF;
    au8Want[7] = 467 >> 8;
    memcpy(au8Want + 8, "D2", 2);
    memcpy(au8Want + 16, "administrator_abcde", 19); /* 19 characters and a NUL */
    memcpy(au8Want + 36, &stAddr, 20);
    EXPECT_EQ(memcmp(&vec[0], au8Want, sizeof(au8Want)), 0);
}

TEST_F(OptLogTest, MissingInputsLeaveFieldsEmpty)
{
    ASSERT_EQ(CORE_WriteOptLog(4, 304, nullptr, nullptr, nullptr), BP_OK);
    /* A code without a short name leaves the name empty too. */
    VMP_RES_CODE_S stOdd{.u8DevType = 18, .u8DevIndex = 0, .u8MappingChlIndex = 1, .u8Reserved = 0,
                         .u8ResType = 1, .u8SlotID = 0, .u8PortID = 0, .u8ChlID = 1};
    // An empty user name must give the same zero bytes as the null pointer in the call above.
    ASSERT_EQ(CORE_WriteOptLog(4, 305, &stOdd, "", nullptr), BP_OK);
    auto vec = Query(4, 0, 0, 0xFFFFFFFF, 1, 10);
    ASSERT_EQ(vec.size(), 2u);
    for (const auto &st : vec) {
        // Skips the first 8 bytes, which hold the time and the types, and compares the other 120
        // of the 128 with zero.
        uint8_t au8Zero[120] = {};
        EXPECT_EQ(memcmp(reinterpret_cast<const uint8_t *>(&st) + 8, au8Zero, sizeof(au8Zero)), 0);
    }
}

TEST_F(OptLogTest, WriteOptLogExTakesOnlyValidPartsAndBoundsTexts)
{
    CORE_OPT_LOG_INFO_S stInfo{};
    stInfo.u16Major = 4;
    stInfo.u16Minor = 309;
    stInfo.u32ResValid = 0;
    stInfo.stResCode = VMP_RES_CODE_S{16, 0, 1, 0, 1, 0, 0, 1}; /* ignored: not marked valid */
    // Neither this field nor the detail gets a NUL, so the writer has to stop at the field size.
    // The texts come back as 19 and 63 characters, leaving room for the terminator.
    memset(stInfo.szUserName, 'u', sizeof(stInfo.szUserName));
    stInfo.u32AddrValid = 2; /* only 1 counts */
    stInfo.stClientAddr = Addr(10, 0, 0, 1);
    memset(stInfo.szDetail, 'd', sizeof(stInfo.szDetail));
    ASSERT_EQ(CORE_WriteOptLogEx(&stInfo), BP_OK);

    // Only the two flags change between the writes, so any difference between the two records
    // comes from them.
    stInfo.u32ResValid = 1;
    stInfo.u32AddrValid = 1;
    ASSERT_EQ(CORE_WriteOptLogEx(&stInfo), BP_OK);
    EXPECT_EQ(CORE_WriteOptLogEx(nullptr), BP_E_NULL);

    auto vec = Query(4, 309, 0, 0xFFFFFFFF, 1, 10);
    ASSERT_EQ(vec.size(), 2u);
    // The clock does not move between the writes, so both records have the same time. The later
    // write must still come first.
    const CORE_OPT_LOG_S &stValid = vec[0];
    const CORE_OPT_LOG_S &stBare = vec[1];
    EXPECT_STREQ(stBare.szResName, "");
    EXPECT_EQ(stBare.stClientAddr.u16Family, 0u);
    EXPECT_EQ(std::string(stBare.szUserName), std::string(19, 'u'));
    EXPECT_EQ(std::string(stBare.szDetail), std::string(63, 'd'));
    EXPECT_STREQ(stValid.szResName, "A1");
    EXPECT_EQ(memcmp(&stValid.stClientAddr, &stInfo.stClientAddr, 20), 0);
}

TEST_F(OptLogTest, QueryByTypeTimeAndPage)
{
    /* One record per second: user operations, alarms and device events. */
    struct W {
        uint16_t u16Major, u16Minor;
    };
    // With one second between writes, the index of an entry is also its offset from t0: the first
    // is written at t0 and the last at t0 + 7.
    const W astWrites[] = {{3, 450}, {1, 350}, {3, 451}, {4, 304}, {3, 450}, {3, 460}, {1, 351}, {3, 450}};
    for (const auto &w : astWrites) {
        ASSERT_EQ(CORE_WriteOptLog(w.u16Major, w.u16Minor, nullptr, "admin", nullptr), BP_OK);
        // The step is in milliseconds, so 1000 gives each record its own second. The offsets in
        // the cases below depend on it.
        SYS_ClockAdvance(1000);
    }
    const uint32_t t0 = static_cast<uint32_t>(kT0);
    struct Case {
        const char *pszName;
        uint16_t u16Major, u16Minor;
        uint32_t u32Start, u32End, u32First, u32Max;
        std::vector<uint32_t> vecOffsets; /* times - t0, newest first */
        uint32_t u32Total;
    };
    // User operations match at offsets 7, 5, 4, 2 and 0. Starting at the third with room for two
    // gives 4 and 2, while the total stays 5, even for a page past the end. The alarm window from
    // t0 + 1 to t0 + 6 includes both of its ends.
    const Case astCases[] = {
        {"user operations", 3, 0, t0, t0 + 100, 1, 10, {7, 5, 4, 2, 0}, 5},
        {"logins", 3, 450, t0, t0 + 100, 1, 10, {7, 4, 0}, 3},
        {"alarms in a closed window", 1, 0, t0 + 1, t0 + 6, 1, 10, {6, 1}, 2},
        {"second page of two", 3, 0, t0, t0 + 100, 3, 2, {4, 2}, 5},
        {"page past the end", 3, 0, t0, t0 + 100, 9, 2, {}, 5},
        {"before the first record", 0, 0, 0, t0 - 1, 1, 10, {}, 0},
    };
    for (const auto &c : astCases) {
        SCOPED_TRACE(c.pszName);
        uint32_t u32Total = 0;
        auto vec = Query(c.u16Major, c.u16Minor, c.u32Start, c.u32End, c.u32First, c.u32Max, &u32Total);
        std::vector<uint32_t> vecGot;
        for (const auto &st : vec)
            vecGot.push_back(st.u32Time - t0);
        EXPECT_EQ(vecGot, c.vecOffsets);
        EXPECT_EQ(u32Total, c.u32Total);
        for (const auto &st : vec)
            EXPECT_STREQ(st.szUserName, "admin");
    }
}

TEST_F(OptLogTest, OldestRecordsGoPastTheBound)
{
    // Opens the log again over the one from SetUp, now with room for four records. Ten writes with
    // minors 500 to 509 then leave 506 to 509, and the total counts these four, not the ten
    // written.
    ASSERT_EQ(BP_LOG_SpecLogInit(4), BP_OK);
    for (uint16_t u16Minor = 500; u16Minor < 510; ++u16Minor) {
        ASSERT_EQ(CORE_WriteOptLog(3, u16Minor, nullptr, "u", nullptr), BP_OK);
        SYS_ClockAdvance(1000);
    }
    uint32_t u32Total = 0;
    auto vec = Query(3, 0, 0, 0xFFFFFFFF, 1, 10, &u32Total);
    ASSERT_EQ(vec.size(), 4u);
    EXPECT_EQ(u32Total, 4u);
    EXPECT_EQ(vec[0].u16Minor, 509u);
    EXPECT_EQ(vec[3].u16Minor, 506u);
}

TEST_F(OptLogTest, WritingBeforeTheLogIsOpenFailsQuietly)
{
    // TearDown closes the log a second time, so closing must also work on a log that is already
    // closed.
    BP_LOG_SpecLogClose();
    EXPECT_EQ(CORE_WriteOptLog(3, 450, nullptr, "admin", nullptr), BP_E_UNEXPECTED);
}

} // namespace
