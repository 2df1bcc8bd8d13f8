/*
 * ONVIF time texts against the recorder's seconds.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "src/ons/ons_pub.h"
#include "src/ons/ons_time.h"

namespace {

// Checks the time, time zone, network address, Base64 and PackBits helpers, mostly with tables
// that pair an input with its expected code and result. Each table loop over structs compares the
// outcome row by row, and SCOPED_TRACE names the row that failed. The fixture pins the process's
// TZ to UTC around the termination-time and calendar cases and puts the old setting back
// afterwards, because TZ is shared by the whole process. The other cases do without it.
class OnsTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The text is copied before setenv runs, since changing the environment can invalidate the
        // pointer getenv gave.
        const char *pszTz = getenv("TZ");
        // Kept apart from the text so that an unset TZ is not restored as an empty one, which the
        // C library reads differently.
        m_bHadTz = pszTz != nullptr;
        if (m_bHadTz)
            m_strTz = pszTz;
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the new TZ; changing the variable alone need not affect
        // local-time conversions.
        tzset();
    }
    void TearDown() override
    {
        if (m_bHadTz)
            setenv("TZ", m_strTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool m_bHadTz = false;
    std::string m_strTz;
};

// Takes the month as 1 to 12 and shifts it to tm's 0 to 11. timegm reads the fields as UTC
// whatever TZ says, so expected values do not depend on the fixture.
long Utc(int y, int mo, int d, int h, int mi, int s)
{
    struct tm st{};
    st.tm_year = y - 1900;
    st.tm_mon = mo - 1;
    st.tm_mday = d;
    st.tm_hour = h;
    st.tm_min = mi;
    st.tm_sec = s;
    return static_cast<long>(timegm(&st));
}

TEST_F(OnsTime, TextsGiveTheirSeconds)
{
    const long lJan31 = Utc(2030, 1, 31, 10, 20, 30);
    // A duration is added to lBase, so with base 0 PT1H30M gives 3600 + 1800 = 5400. A date text
    // gives absolute seconds with its offset taken off: 08:00 at +08:00 is 00:00 UTC. lResult has
    // no meaning in rows that expect 112.
    struct {
        const char *pszText;
        long lBase;
        uint32_t u32Ret;
        long lResult;
    } astCases[] = {
        {"PT60S", 0, 0, 60},
        {"PT1H30M", 0, 0, 5400},
        {"P1D", 0, 0, 86400},
        {"P1M", lJan31, 0, Utc(2030, 2, 28, 10, 20, 30)},          /* day clamped to February's last */
        {"P1Y1M", Utc(2031, 1, 31, 0, 0, 0), 0, Utc(2032, 2, 29, 0, 0, 0)}, /* leap year */
        {"PT1.5S", 0, 0, 1},                                        /* fraction cut off */
        {"P-1D", 0, 112, 0},
        {"PxD", 0, 112, 0},
        {"P99999999999999999999Y", 0, 112, 0},                     /* never wraps */
        {"P99999999D", 0, 112, 0},
        {"2030-01-01T08:00:00+08:00", 0, 0, Utc(2030, 1, 1, 0, 0, 0)},
        {"2030-01-01T00:00:00Z", 0, 0, Utc(2030, 1, 1, 0, 0, 0)},
        {"2030-01-01T00:00:00-05:00", 0, 0, Utc(2030, 1, 1, 5, 0, 0)},
        {"2030-02-29T00:00:00Z", 0, 112, 0},
        {"2032-02-29T00:00:00Z", 0, 0, Utc(2032, 2, 29, 0, 0, 0)},
        {"2037-01-01T00:00:00Z", 0, 112, 0},
        {"2030-01-01T24:00:00Z", 0, 112, 0},
        {"2030-01-01T00:00:00+99", 0, 112, 0},
        {"2030-01-01", 0, 112, 0},
        {"2030-01-01T00:00:00Z", Utc(2030, 1, 1, 0, 0, 0), 112, 0}, /* not later than the base */
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszText);
        // No row expects -1, so a call that reports success without storing a result fails the
        // comparison.
        long lResult = -1;
        EXPECT_EQ(st.u32Ret, ONS_GetTerminationTime(st.pszText, st.lBase, &lResult));
        if (st.u32Ret == 0) {
            EXPECT_EQ(st.lResult, lResult);
        }
    }
    long lOut = 0;
    // A null text has its own code, 102, distinct from the 112 of a malformed or out-of-range
    // text.
    EXPECT_EQ(102u, ONS_GetTerminationTime(nullptr, 0, &lOut));
}

TEST_F(OnsTime, ZoneIndexesAndCalendar)
{
    long l = 0;
    // Offsets are minutes east of UTC, so west is negative. Index 99 is outside the table and
    // falls back to the same -480 that index 4 gives.
    ONS_PUB_Time_ZoneTime(4, &l);
    EXPECT_EQ(-480, l);
    ONS_PUB_Time_ZoneTime(99, &l);
    EXPECT_EQ(-480, l);
    ONS_PUB_Time_ZoneTime(22, &l);
    EXPECT_EQ(330, l);
    // Rounds towards minus infinity where C++ division gives -1: -3 = -2 * 2 + 1, so the remainder
    // stays non-negative. A zero divisor gives 0 instead of trapping.
    EXPECT_EQ(-2, ONS_PUB_FloorDiv(-3, 2));
    EXPECT_EQ(1, ONS_PUB_FloorMod(-3, 2));
    EXPECT_EQ(0, ONS_PUB_FloorDiv(5, 0));
    // Months count from 0, so 1 is February. 2000 divides by 400 and is a leap year; 1900 divides
    // by 100 only and is not. Months outside 0 to 11 carry into the year: -1 = -1 * 12 + 11.
    EXPECT_EQ(29, ONS_PUB_DaysOfMonth(2000, 1));
    EXPECT_EQ(28, ONS_PUB_DaysOfMonth(1900, 1));
    EXPECT_EQ(31, ONS_PUB_DaysOfMonth(2030, -1)); /* December 2029 */
    EXPECT_EQ(29, ONS_PUB_DaysOfMonth(2031, 13)); /* February 2032 */
}

TEST(OnsTzParse, ZoneTextsGiveIndexRulesAndBias)
{
    // POSIX offsets count west as positive, so CST-8 lies east. The bias is standard minus
    // daylight offset in minutes: EST5EDT3 gives (5 - 3) * 60 = 120, and an omitted daylight
    // offset means 60. EDT0 would need 300, more than u8Bias can hold. A rule at 2:30 has its own
    // code, 113, as the rule's hour field holds whole hours.
    struct {
        const char *pszTz;
        uint32_t u32Ret;
        uint8_t u8Index;
        bool bRules;
        uint8_t u8Bias;
    } astCases[] = {
        {"UTC0", 0, 14, false, 0},
        {"CST-8", 0, 27, false, 0},
        {"CST-9:30", 0, 29, false, 0},
        {"NPT-5:45", 0, 23, false, 0},
        {"EST5EDT,M3.2.0/2,M11.1.0/2", 0, 7, true, 60},
        {"EST5EDT4,M3.2.0/2,M11.1.0/2", 0, 7, true, 60},
        {"EST5EDT3,M3.2.0/2,M11.1.0/2", 0, 7, true, 120},
        {"EST5EDT6,M3.2.0/2,M11.1.0/2", 0, 7, true, 60},
        {"EST5EDT0,M3.2.0/2,M11.1.0/2", 102, 0, false, 0},
        {"EST5EDT,M3.2.0/2:30,M11.1.0/2", 113, 0, false, 0},
        {"EST5EDT,M3.6.0/2,M11.1.0/2", 102, 0, false, 0},
        {"EST5EDT,M13.2.0/2,M11.1.0/2", 102, 0, false, 0},
        {"EST5EDT,M3.2.8/2,M11.1.0/2", 102, 0, false, 0},
        {"EST5EDT,M257.2.0/2,M11.1.0/2", 102, 0, false, 0}, /* never wrapped to 1 */
        {"+8", 102, 0, false, 0},
        {"CST", 102, 0, false, 0},
        {"XYZ13", 102, 0, false, 0}, /* no zone 13 hours west */
        {"EST5EDT,J60/2,J300/2", 0, 7, false, 0}, /* Julian-day rules: a plain zone */
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszTz);
        // Zeroed anew for each row, so a field the parser leaves alone cannot pass on a value from
        // the row before.
        ONS_TZ_INFO_S stInfo{};
        EXPECT_EQ(st.u32Ret, ONS_DEVICE_ParseTimeZone(st.pszTz, &stInfo));
        if (st.u32Ret == 0) {
            EXPECT_EQ(st.u8Index, stInfo.u8ZoneIndex);
            EXPECT_EQ(st.bRules, stInfo.bRules);
            // The bias matters only together with daylight rules; without them it is not compared.
            if (st.bRules) {
                EXPECT_EQ(st.u8Bias, stInfo.u8Bias);
            }
        }
    }
    ONS_TZ_INFO_S stInfo{};
    ASSERT_EQ(0u, ONS_DEVICE_ParseTimeZone("CST6CDT,M3.2.0/2,M11.1.0/2", &stInfo));
    EXPECT_EQ(6, stInfo.u8ZoneIndex);
    // Months are stored from 0, so M3 becomes 2 and M11 becomes 10, while the week keeps its POSIX
    // number and weekday 0 is Sunday.
    EXPECT_EQ(2, stInfo.stStart.u8Month);
    EXPECT_EQ(2, stInfo.stStart.u8Week);
    EXPECT_EQ(0, stInfo.stStart.u8Weekday);
    EXPECT_EQ(2, stInfo.stStart.u8Hour);
    EXPECT_EQ(10, stInfo.stEnd.u8Month);
    EXPECT_EQ(1, stInfo.stEnd.u8Week);
}

TEST(OnsTzText, ZoneIndexAndDaylightSavingBecomeThePosixText)
{
    // Fields run month from 0, week, weekday, hour; stNov therefore prints as M11.1.0/2.
    const ONS_DST_RULE_S stMar{2, 2, 0, 2};
    const ONS_DST_RULE_S stNov{10, 1, 0, 2};
    // The daylight offset is written only when the bias is not POSIX's default hour: 6:00 less 90
    // minutes gives CDT4:30. For GMT less 30 minutes the sign must survive although the hour is 0.
    // With bDst false, rules and bias leave no trace in the text.
    struct {
        uint32_t u32Index;
        bool bDst;
        uint8_t u8Bias;
        const char *pszText;
    } astCases[] = {
        {27, false, 60, "CST-8"},
        {22, false, 60, "PKT-5:30"},
        {10, false, 60, "BRT3:30"},
        {6, true, 60, "CST6CDT,M3.2.0/2,M11.1.0/2"},
        {6, true, 90, "CST6CDT4:30,M3.2.0/2,M11.1.0/2"},
        {14, true, 30, "GMT0BST-0:30,M3.2.0/2,M11.1.0/2"},
        {99, false, 60, "PST8"}, /* unknown index: -480 minutes */
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszText);
        char szOut[128] = {};
        EXPECT_EQ(0u, ONS_DEVICE_TZText(st.u32Index, st.bDst, stMar, stNov, st.u8Bias, szOut, sizeof(szOut)));
        EXPECT_STREQ(st.pszText, szOut);
    }
}

} // namespace

namespace {

TEST(OnsCoding, AddressChecks)
{
    // Only addresses usable by a single host pass: all-zero, broadcast, multicast and loopback are
    // refused, as is any text that is not exactly four plain numbers up to 255.
    const struct {
        const char *pszIp;
        int s32Valid;
    } astIps[] = {
        {"192.168.1.10", 1}, {"1.2.3.4", 1},     {"192.168.1", 0},       {"1.2.3.4.5", 0}, {"1.2.3.256", 0},
        {"0.0.0.0", 0},      {"255.255.255.255", 0}, {"224.0.0.1", 0},   {"239.255.255.255", 0},
        {"127.0.0.1", 0},    {"127.9.9.9", 0},   {"1.2.3.0004", 0},      {"1..2.3", 0},    {"", 0},
        {"1.2.3.4 ", 0},     {"-1.2.3.4", 0},
    };
    for (const auto &st : astIps) {
        SCOPED_TRACE(st.pszIp);
        EXPECT_EQ(st.s32Valid, ONS_PUB_VerifyIP(st.pszIp));
    }
    EXPECT_EQ(0, ONS_PUB_VerifyIP(nullptr));
    const struct {
        const char *pszIp;
        const char *pszGw;
        const char *pszMask;
        int s32Valid;
    } astGws[] = {
        {"192.168.1.20", "192.168.1.1", "255.255.255.0", 1},
        {"192.168.1.0", "192.168.1.1", "255.255.255.0", 0},   /* the network itself */
        {"192.168.1.255", "192.168.1.1", "255.255.255.0", 0}, /* broadcast */
        {"192.168.1.20", "192.168.1.0", "255.255.255.0", 0},
        {"192.168.1.20", "192.168.1.255", "255.255.255.0", 0},
        {"192.168.1.20", "192.168.2.1", "255.255.255.0", 0},
        {"192.168.1.20", "192.168.2.1", "255.255.0.0", 1},
        {"0.0.0.20", "0.0.0.1", "255.255.255.0", 0},          /* network 0 */
    };
    for (const auto &st : astGws) {
        SCOPED_TRACE(std::string(st.pszIp) + " " + st.pszGw + " " + st.pszMask);
        EXPECT_EQ(st.s32Valid, ONS_PUB_VerifyIPAndGateway(st.pszIp, st.pszGw, st.pszMask));
    }
    // The call is given no buffer size, so the room is the caller's duty: the longest mask takes
    // 16 bytes with its terminator.
    char szMask[31];
    const struct {
        uint32_t u32Len;
        const char *pszMask;
    } astMasks[] = {{24, "255.255.255.0"}, {32, "255.255.255.255"}, {1, "128.0.0.0"}, {0, "0.0.0.0"}, {33, "0.0.0.0"}};
    for (const auto &st : astMasks) {
        ASSERT_EQ(0u, ONS_PUB_NetMask_Len2Str(st.u32Len, szMask));
        EXPECT_STREQ(st.pszMask, szMask);
    }
}

TEST(OnsCoding, Base64RoundTripAndBoundedDecode)
{
    // Lengths 0 to 4 cover every padding case, and the explicit length keeps the leading zero byte
    // in the string.
    const std::string astrIn[] = {"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10\x80", 4), std::string(100, 'x')};
    for (const std::string &strIn : astrIn) {
        SCOPED_TRACE(strIn.size());
        // Four characters per started group of three bytes, plus the terminator: 4 bytes need 4 *
        // 2 + 1 = 9.
        std::vector<char> vecText(4 * ((strIn.size() + 2) / 3) + 1);
        const auto *pu8In = reinterpret_cast<const uint8_t *>(strIn.data());
        ASSERT_NE(nullptr, ONS_PUB_Base64_Encode(pu8In, strIn.size(), vecText.size(), vecText.data()));
        /* One byte short of room: refused. */
        EXPECT_EQ(nullptr, ONS_PUB_Base64_Encode(pu8In, strIn.size(), vecText.size() - 1, vecText.data()));
        // The spare byte keeps data() pointing at real storage for the empty input; the capacity
        // passed below is still the exact size.
        std::vector<uint8_t> vecOut(strIn.size() + 1);
        ASSERT_EQ(static_cast<long>(strIn.size()), ONS_PUB_Base64_Decode(vecText.data(), vecOut.data(), strIn.size()));
        EXPECT_EQ(0, memcmp(strIn.data(), vecOut.data(), strIn.size()));
        // For an empty input, size() - 1 would wrap to a huge capacity. Otherwise, output that
        // does not fit gives -1, not a shortened result.
        if (!strIn.empty()) {
            EXPECT_EQ(-1, ONS_PUB_Base64_Decode(vecText.data(), vecOut.data(), strIn.size() - 1));
        }
    }
    char szText[16];
    ASSERT_NE(nullptr, ONS_PUB_Base64_Encode(reinterpret_cast<const uint8_t *>("Man"), 3, sizeof(szText), szText));
    EXPECT_STREQ("TWFu", szText);
    uint8_t au8[8];
    /* Decoding stops after the first padded group. */
    EXPECT_EQ(1, ONS_PUB_Base64_Decode("TQ==TWFu", au8, sizeof(au8)));
    /* A short last group and outside characters never overrun. */
    EXPECT_EQ(4, ONS_PUB_Base64_Decode("TWFuT", au8, 4));
    // Three bytes come from TWFu and one from the lone T, so room for 3 is refused.
    EXPECT_EQ(-1, ONS_PUB_Base64_Decode("TWFuT", au8, 3));
    EXPECT_EQ(-1, ONS_PUB_Base64_Decode(nullptr, au8, sizeof(au8)));
}

TEST(OnsCoding, PackBitsStaysInsideInputAndOutput)
{
    std::vector<uint8_t> vecRuns;
    for (int i = 0; i < 4; i++) {
        vecRuns.push_back(0x81); /* 257 - 0x81 = 128 copies */
        vecRuns.push_back(static_cast<uint8_t>('a' + i));
    }
    std::vector<uint8_t> vecOut(512);
    ASSERT_EQ(512, ONS_PUB_PackBits_Decode(vecRuns.data(), vecRuns.size(), vecOut.data(), vecOut.size()));
    EXPECT_EQ('d', vecOut[511]);
    /* The capacity bounds the output. */
    std::vector<uint8_t> vecSmall(200);
    // Unlike Base64, a full output is no error: decoding stops after 128 a's and 72 b's and
    // returns the count.
    EXPECT_EQ(200, ONS_PUB_PackBits_Decode(vecRuns.data(), vecRuns.size(), vecSmall.data(), vecSmall.size()));
    // A header below 0x80 announces header + 1 literals, one above it 257 - header copies. So 0x05
    // asks for six bytes but gets the two present, and 0xFF repeats c twice after two literals.
    const struct {
        const char *pszName;
        std::vector<uint8_t> vecIn;
        long lOut;
    } astCases[] = {
        {"0x80 gives nothing", {0x80, 0x80}, 0},
        {"literal cut by the input", {0x05, 'x', 'y'}, 2},
        {"repeat without its byte", {0x02, 'a', 'b', 'c', 0xFE}, 3},
        {"literal then repeat", {0x01, 'a', 'b', 0xFF, 'c'}, 4},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszName);
        /* Exact-size buffers: a read or write past them is caught. */
        std::vector<uint8_t> vecIn(st.vecIn);
        std::vector<uint8_t> vecDst(16);
        EXPECT_EQ(st.lOut, ONS_PUB_PackBits_Decode(vecIn.data(), vecIn.size(), vecDst.data(), vecDst.size()));
    }
    /* Round trip through the encoder, runs and literals mixed. */
    std::vector<uint8_t> vecData;
    // Gives four equal bytes followed by three differing ones, over and over; the 200 equal bytes
    // added after them exceed one 128-copy run and must be split.
    for (int i = 0; i < 300; i++)
        vecData.push_back(i % 7 < 4 ? 0x55 : static_cast<uint8_t>(i));
    vecData.insert(vecData.end(), 200, 0xAA);
    // The encoder gets no capacity, so this allows for the worst case of one header per 128
    // literals: 500 + 3 + 1 = 504.
    std::vector<uint8_t> vecPacked(vecData.size() + vecData.size() / 128 + 1);
    const long lPacked = ONS_PUB_PackBits_Encode(vecData.data(), vecData.size(), vecPacked.data());
    // Must stop the case here, since a negative length would turn into a huge size_t in the decode
    // call.
    ASSERT_GT(lPacked, 0);
    std::vector<uint8_t> vecBack(vecData.size());
    ASSERT_EQ(static_cast<long>(vecData.size()),
              ONS_PUB_PackBits_Decode(vecPacked.data(), static_cast<size_t>(lPacked), vecBack.data(), vecBack.size()));
    EXPECT_EQ(vecData, vecBack);
    EXPECT_EQ(-1, ONS_PUB_PackBits_Decode(nullptr, 1, vecBack.data(), vecBack.size()));
}

} // namespace
