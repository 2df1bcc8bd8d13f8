/*
 * Platform time zone, DST rule arithmetic against GNU date and zdump, the
 * battery-clock stand-in, the SNTP client against chronyd, and the cron
 * table helper.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/bp/bp_time.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_cron.h"
#include "platform/sys/sys_path.h"
#include "tests/support/test_root.h"
#include "tests/support/time_peers.h"

namespace {

// POSIX counts offsets west of UTC as positive, so UTC-5 is written +05:00. M3.2.0/2 means month
// 3, second week, Sunday, 02:00 local time.
constexpr const char *kNewYork = "<-0500>+05:00<-0400>+04:00,M3.2.0/2,M11.1.0/2";
// Week 5 stands for the last such weekday of the month, here the last Sunday in March and in
// October.
constexpr const char *kBerlin = "<+0100>-01:00<+0200>-02:00,M3.5.0/2,M10.5.0/3";
/* Southern rule: daylight time from October into February. */
constexpr const char *kSouth = "<-0300>+03:00<-0200>+02:00,M10.1.0/0,M2.3.0/0";

// One zone in two notations: the TZ string expected in the file, and the numbers passed to the API
// that must produce it.
struct ZoneRow {
    const char *pszTz;
    // Minutes east of UTC, so the sign is the reverse of the string's: "<-0500>+05:00" goes with
    // -300.
    int32_t s32Off;
    // Minutes added during daylight time; 0 marks a zone without it, and the loops below test for
    // that.
    uint16_t u16Bias;
    // Month, week, weekday, hour. The month counts from 0 here but from 1 in the string, so {2, 2,
    // 0, 2} is M3.2.0/2.
    BP_DST_POINT_S stStart;
    BP_DST_POINT_S stEnd;
};

// Covers both hemispheres, offsets that are not whole hours, and a daylight shift of 30 minutes
// (570 + 30 = 600, hence +1000). BadZoneOrRuleChangesNothing picks row 1 by index, so keep the
// order.
const ZoneRow kZones[] = {
    {"<+0800>-08:00<+0900>-09:00,M3.2.0/2,M11.1.0/2", 480, 60, {2, 2, 0, 2}, {10, 1, 0, 2}},
    {kNewYork, -300, 60, {2, 2, 0, 2}, {10, 1, 0, 2}},
    {kBerlin, 60, 60, {2, 5, 0, 2}, {9, 5, 0, 3}},
    {kSouth, -180, 60, {9, 1, 0, 0}, {1, 3, 0, 0}},
    {"<+0930>-09:30<+1000>-10:00,M10.1.0/2,M4.1.0/3", 570, 30, {9, 1, 0, 2}, {3, 1, 0, 3}},
    {"<+0545>-05:45", 345, 0, {}, {}},
    {"<-1200>+12:00", -720, 0, {}, {}},
};

// Stores a row through the public call. The daylight flag is set in both structures from the same
// condition, so they cannot disagree.
void SetZone(const ZoneRow &z)
{
    BP_TIME_ZONE_S stZone{z.s32Off, 0, 0, z.u16Bias != 0 ? 1u : 0u};
    BP_DST_RULE_S stDst{z.u16Bias != 0 ? uint8_t(1) : uint8_t(0), 0, z.u16Bias, z.stStart, z.stEnd};
    ASSERT_EQ(BP_SetTimeWithZone(0, &stZone, "/usr/share/zoneinfo", &stDst), 0u) << z.pszTz;
}

// Builds a UTC time from calendar numbers with the month counted from 1.
int64_t Utc(int y, int mon, int d, int h = 0, int mi = 0, int s = 0)
{
    struct tm stTm {};
    stTm.tm_year = y - 1900;
    stTm.tm_mon = mon - 1;
    stTm.tm_mday = d;
    stTm.tm_hour = h;
    stTm.tm_min = mi;
    stTm.tm_sec = s;
    // timegm reads the fields as UTC, unlike mktime, so the result does not depend on the time
    // zone of the machine running the test.
    return timegm(&stTm);
}

} // namespace

TEST(BpTime, ZoneIsPersistedAsPosixTzString)
{
    TestRoot root;
    // The root is fresh, so no zone file exists yet.
    EXPECT_EQ(BP_TimeZoneString(), "");
    EXPECT_EQ(BP_IsDstConfiged(), 0u);
    struct tm stTm {};
    BP_TIME_ZONE_S stZone{};
    ASSERT_EQ(BP_GetTimeWithZone(&stTm, &stZone, 0), 0u);
    EXPECT_EQ(stZone.s32OffsetMin, 0) << "no zone file means UTC";
    for (const ZoneRow &z : kZones) {
        SCOPED_TRACE(z.pszTz);
        SetZone(z);
        // The file ends with a newline, which BP_TimeZoneString leaves out of the text it returns.
        EXPECT_EQ(root.ReadFile(BP_TIME_ZONE_FILE), std::string(z.pszTz) + "\n");
        EXPECT_EQ(BP_IsDstConfiged(), z.u16Bias != 0 ? 1u : 0u);
        ASSERT_EQ(BP_GetTimeWithZone(&stTm, &stZone, 0), 0u);
        EXPECT_EQ(stZone.s32OffsetMin, z.s32Off);
    }
    /* A file written by another process is read again. */
    root.WriteFile(BP_TIME_ZONE_FILE, std::string(kBerlin) + "\n");
    // The file was changed behind the module's back, so this fails if the zone from the last
    // SetZone call is still in use.
    EXPECT_EQ(BP_TimeZoneString(), kBerlin);
    /* Garbage falls back to UTC rather than to a wrong zone. */
    root.WriteFile(BP_TIME_ZONE_FILE, "<+0100>-01:00<+0200>,J60,J300\n");
    // The text starts like a zone one hour ahead, but its rules are not in the M form. The whole
    // string is dropped, giving 0 and not 60.
    ASSERT_EQ(BP_GetTimeWithZone(&stTm, &stZone, 0), 0u);
    EXPECT_EQ(stZone.s32OffsetMin, 0);
}

TEST(BpTime, BadZoneOrRuleChangesNothing)
{
    TestRoot root;
    // Stores a valid zone first, so there is something that a refused call could damage.
    SetZone(kZones[1]);
    const std::string strBefore = root.ReadFile(BP_TIME_ZONE_FILE);
    // Each row breaks one thing: an offset of 1000 minutes, month 12 when counting from 0, week 0,
    // weekday 7, hour 24, and daylight time switched on with a shift of 0.
    const struct {
        int32_t s32Off;
        BP_DST_RULE_S stDst;
    } kBad[] = {
        {1000, {0, 0, 0, {}, {}}},
        {60, {1, 0, 60, {12, 1, 0, 2}, {9, 5, 0, 3}}},
        {60, {1, 0, 60, {2, 0, 0, 2}, {9, 5, 0, 3}}},
        {60, {1, 0, 60, {2, 5, 7, 2}, {9, 5, 0, 3}}},
        {60, {1, 0, 60, {2, 5, 0, 24}, {9, 5, 0, 3}}},
        {60, {1, 0, 0, {2, 5, 0, 2}, {9, 5, 0, 3}}},
    };
    for (const auto &row : kBad) {
        BP_TIME_ZONE_S stZone{row.s32Off, 0, 0, 1};
        EXPECT_EQ(BP_SetTimeWithZone(0, &stZone, nullptr, &row.stDst), 102u);
        // The file must be the same after every refused row, so the checks have to come before any
        // write.
        EXPECT_EQ(root.ReadFile(BP_TIME_ZONE_FILE), strBefore);
    }
    /* A planted link is not followed. */
    unlink(root.Path(BP_TIME_ZONE_FILE).c_str());
    ASSERT_EQ(symlink("/etc/passwd", root.Path(BP_TIME_ZONE_FILE).c_str()), 0);
    // A zone that is fine by itself, so the link is the only reason for the refusal.
    BP_TIME_ZONE_S stZone{60, 0, 0, 0};
    EXPECT_EQ(BP_SetTimeWithZone(0, &stZone, nullptr, nullptr), 102u);
}

TEST(BpTime, DstChangesMatchZdump)
{
    TestRoot root;
    const struct {
        const char *pszZone;
        const char *pszTz;
    } kRows[] = {{"America/New_York", kNewYork}, {"Europe/Berlin", kBerlin}};
    for (const auto &row : kRows) {
        SCOPED_TRACE(row.pszZone);
        std::vector<ZdumpChange> vecChanges = ZdumpChanges(row.pszZone, 2014, 2025);
        // 2014 to 2025 is twelve years, which makes 24 changes. Fatal, because an empty list would
        // let the loop below pass without testing anything.
        ASSERT_EQ(vecChanges.size(), 24u) << "two changes a year";
        // Written directly to the file, so only the reading and the rule arithmetic are tested
        // here, not BP_SetTimeWithZone.
        root.WriteFile(BP_TIME_ZONE_FILE, std::string(row.pszTz) + "\n");
        for (const ZdumpChange &c : vecChanges) {
            // The new state holds from the very second of the change, and the old one up to the
            // second before it.
            EXPECT_EQ(BP_IsDstAt(c.s64Utc), c.bDstAfter ? 1u : 0u) << c.s64Utc;
            EXPECT_EQ(BP_IsDstAt(c.s64Utc - 1), c.bDstAfter ? 0u : 1u) << c.s64Utc;
        }
    }
}

TEST(BpTime, LocalTimeMatchesGnuDate)
{
    TestRoot root;
    for (const ZoneRow &z : kZones) {
        SCOPED_TRACE(z.pszTz);
        SetZone(z);
        std::vector<int64_t> vecUtc;
        // Five days plus 3607 seconds, so that the samples drift through the hours, minutes and
        // seconds of the day instead of hitting the same time each step.
        for (int64_t t = Utc(2014, 1, 1); t < Utc(2026, 1, 1); t += 5 * 86400 + 3607)
            vecUtc.push_back(t);
        /* Both sides of every change by our own rule arithmetic. */
        for (uint32_t y = 2014; z.u16Bias != 0 && y <= 2025; y++) {
            // The start is given in standard time, so only the base offset is removed: in New York
            // 02:00 at -300 minutes is 07:00 UTC.
            int64_t s64Start = BP_TimeToUTC(y, &z.stStart) - int64_t(z.s32Off) * 60;
            // The end is given in daylight time, so the shift is removed too: 02:00 at -240
            // minutes is 06:00 UTC.
            int64_t s64End = BP_TimeToUTC(y, &z.stEnd) - int64_t(z.s32Off + z.u16Bias) * 60;
            // Around the end of daylight time one local hour repeats. With a 60-minute shift, -1
            // and 3599 give the same wall time 01:59:59 in New York, and only tm_isdst tells them
            // apart on the way back.
            for (int64_t d : {-3601, -1, 0, 1, 3599})
                vecUtc.insert(vecUtc.end(), {s64Start + d, s64End + d});
        }
        std::vector<DateOracleRow> vecOracle = DateOracle(z.pszTz, vecUtc);
        // The rows are compared one by one below, so a short answer from the date tool must not
        // pass unnoticed.
        ASSERT_EQ(vecOracle.size(), vecUtc.size());
        for (const DateOracleRow &o : vecOracle) {
            struct tm stTm {};
            ASSERT_EQ(BP_LocalTime(o.s64Utc, &stTm), 0u);
            ASSERT_EQ(stTm.tm_gmtoff, o.s32OffsetSec) << o.s64Utc;
            ASSERT_EQ(stTm.tm_isdst, o.bDst ? 1 : 0) << o.s64Utc;
            /* Local back to UTC with the flag the conversion gave. */
            ASSERT_EQ(BP_MkTime(&stTm), o.s64Utc) << o.s64Utc;
        }
    }
}

TEST(BpTime, CalendarHelpers)
{
    // Months count from 0, weeks from 1 with 5 as the last, and weekdays from Sunday as 0. The
    // first row is the last Thursday of February 2024, the 29th. Month 12 does not exist and gives
    // 0.
    const struct {
        uint32_t y, m, w, wd, day;
    } kDays[] = {
        {2024, 1, 5, 4, 29}, {2023, 1, 5, 2, 28}, {2025, 2, 2, 0, 9}, {2025, 10, 1, 0, 2},
        {2016, 2, 5, 0, 27}, {2021, 9, 5, 0, 31}, {2025, 0, 1, 3, 1}, {2025, 12, 1, 0, 0},
    };
    for (const auto &r : kDays)
        EXPECT_EQ(BP_GetDateofMonth(r.y, r.m, r.w, r.wd), r.day) << r.y << "-" << r.m << " w" << r.w;

    // The years 2000 to 2037 are accepted, judged in local time. One second before 2000 UTC is
    // valid at +60 minutes, and 23:00 on the last day of 2037 is not at +120, where it is already
    // 2038.
    const struct {
        int64_t t;
        int32_t s32Off;
        uint32_t u32Valid;
    } kValid[] = {
        {Utc(2000, 1, 1), 0, 1},           {Utc(2000, 1, 1) - 1, 0, 0},      {Utc(2000, 1, 1) - 1, 60, 1},
        {Utc(2037, 12, 31, 23, 59, 59), 0, 1}, {Utc(2038, 1, 1), 0, 0}, {Utc(2037, 12, 31, 23), 120, 0},
    };
    for (const auto &r : kValid) {
        BP_TIME_ZONE_S stZone{r.s32Off, 0, 0, 0};
        EXPECT_EQ(BP_IsValidSystemTime(static_cast<uint32_t>(r.t), &stZone), r.u32Valid) << r.t;
    }
}

TEST(BpTime, UrlEncode)
{
    // ulSize is the output size with the NUL: "abc" fits in 4 and is cut to "ab" in 3. An escape
    // is written whole or not at all, so ";" leaves nothing in 3 bytes, since "%3B" needs 4.
    const struct {
        const char *pszIn;
        size_t ulSize;
        uint32_t u32Ret;
        const char *pszOut;
    } kRows[] = {
        {"pool.ntp.org", 64, 0, "pool.ntp.org"},
        {"2001:db8::1", 64, 0, "2001:db8::1"},
        {"192.0.2.1", 64, 0, "192.0.2.1"},
        {"a b;c", 64, 0, "a%20b%3Bc"},
        {"abc", 4, 0, "abc"},
        {"abc", 3, 104, "ab"},
        {";", 3, 104, ""},
    };
    for (const auto &r : kRows) {
        char acOut[64];
        EXPECT_EQ(BP_UrlEncode(r.pszIn, acOut, r.ulSize), r.u32Ret) << r.pszIn;
        EXPECT_STREQ(acOut, r.pszOut);
    }
}

TEST(BpTime, ClockSetAndRtcKeepTimeAcrossRestart)
{
    TestRoot root;
    // From here on setting the time moves only the program's own clock, and the machine running
    // the test keeps its time.
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    const auto tpHost = std::chrono::system_clock::now();
    BP_TIME_ZONE_S stZone{480, 0, 27, 0};
    const uint32_t u32Set = static_cast<uint32_t>(Utc(2020, 6, 1, 12));
    ASSERT_EQ(BP_SetTimeWithZone(u32Set, &stZone, nullptr, nullptr), 0u);
    EXPECT_EQ(SYS_ClockRealTimeSec(), u32Set);
    struct tm stTm {};
    ASSERT_EQ(BP_GetTimeWithZone(&stTm, &stZone, 0), 0u);
    // 12:00 UTC plus 480 minutes is 20:00 local time.
    EXPECT_EQ(stTm.tm_hour, 20);
    /* A restart starts from the host's clock; the saved offset puts the
     * recorder's time back. */
    SYS_ClockSetRealTime(Utc(2030, 1, 1));
    ASSERT_EQ(BP_RtcLoad(), 0u);
    // The clock keeps running between the calls, so a difference of up to two seconds is accepted.
    EXPECT_NEAR(static_cast<double>(SYS_ClockRealTimeSec()), u32Set, 2.0);
    /* The host clock did not move with it. */
    EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - tpHost), std::chrono::seconds(60));
    // The mode applies to the whole process, so it is put back for later tests.
    SYS_ClockSetMode(SYS_CLOCK_REAL);
}

TEST(BpTime, NtpSyncAgainstChronyd)
{
    TestRoot root;
    ChronyPeer peer;
    // Without a running server the rows below could only fail, so the test stops here.
    ASSERT_TRUE(peer.Ok());
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    const int64_t s64Host =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    SYS_ClockSetRealTime(s64Host - 3 * 86400);
    // Two rows succeed, by address and by name. A name that does not resolve gives 102. The
    // neighbouring port, where no answer is expected, gives 114; it wraps to 1 when the peer sits
    // on 65535.
    const struct {
        const char *pszServer;
        uint16_t u16Port;
        uint32_t u32WaitMs;
        uint32_t u32Ret;
    } kRows[] = {
        {"127.0.0.1", peer.Port(), 0, 0},
        {"localhost", peer.Port(), 0, 0},
        {"no-such-host.invalid", peer.Port(), 0, 102},
        {"127.0.0.1", static_cast<uint16_t>(peer.Port() == 65535 ? 1 : peer.Port() + 1), 300, 114},
    };
    for (const auto &r : kRows) {
        SCOPED_TRACE(r.pszServer);
        // Set back for each row, because a successful sync has just corrected the clock and the
        // next row needs the error again.
        SYS_ClockSetRealTime(s64Host - 3 * 86400);
        int64_t s64OffMs = 0;
        EXPECT_EQ(BP_NtpSync(r.pszServer, r.u16Port, r.u32WaitMs, &s64OffMs), r.u32Ret);
        const int64_t s64Now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        if (r.u32Ret == 0) {
            EXPECT_NEAR(static_cast<double>(SYS_ClockRealTimeSec()), static_cast<double>(s64Now), 1.0);
            // The offset is in milliseconds and positive when the clock was behind: three days are
            // 259200000.
            EXPECT_NEAR(static_cast<double>(s64OffMs), 3 * 86400000.0, 2000.0);
        } else {
            // The clock is three days behind, so being more than one day behind still proves that
            // it was not corrected.
            EXPECT_LT(SYS_ClockRealTimeSec(), s64Now - 86400) << "a failed sync leaves the clock";
        }
        /* The host clock is where it was: chronyd ran with -x. */
        EXPECT_NEAR(static_cast<double>(s64Now), static_cast<double>(s64Host), 60.0);
    }
    SYS_ClockSetMode(SYS_CLOCK_REAL);
}

TEST(SysCron, EditDropsTokenLinesAppendsOneAndReloads)
{
    TestRoot root;
    // The token removes every line that contains it, and other lines keep their order. In the
    // third row the last line gains its missing newline. In the last row the new text contains a
    // line break, which would add a second entry, so the table stays as it was.
    const struct {
        const char *pszBefore;
        const char *pszToken;
        const char *pszAppend;
        uint32_t u32Ret;
        const char *pszAfter;
    } kRows[] = {
        {nullptr, "ntpdate", "*/5 * * * * root ntpdate -u 123 192.0.2.1;hwclock -w", 0,
         "*/5 * * * * root ntpdate -u 123 192.0.2.1;hwclock -w\n"},
        {"SHELL=/bin/sh\n0 1 * * * root ntpdate -u 1 a;hwclock -w\n30 2 * * * root reboot.sh\n0 2 * * * root ntpdate x\n",
         "ntpdate", "0 0 * * * root ntpdate -u 123 b;hwclock -w", 0,
         "SHELL=/bin/sh\n30 2 * * * root reboot.sh\n0 0 * * * root ntpdate -u 123 b;hwclock -w\n"},
        {"a\nntpdate\nb", "ntpdate", "", 0, "a\nb\n"},
        {"a\n", "ntpdate", "x\n* * * * * root evil", 102, "a\n"},
    };
    for (const auto &r : kRows) {
        SCOPED_TRACE(r.pszAppend);
        // Removes the table left by the previous row, so a row with a null pszBefore starts with
        // no file at all.
        unlink(root.Path(SYS_CRONTAB).c_str());
        if (r.pszBefore != nullptr)
            root.WriteFile(SYS_CRONTAB, r.pszBefore);
        EXPECT_EQ(SYS_CronEdit(r.pszToken, r.pszAppend), r.u32Ret);
        EXPECT_EQ(root.ReadFile(SYS_CRONTAB), r.pszAfter);
    }
    // The explicit length of 3 keeps the NUL inside the string; built from the literal alone it
    // would be just "a".
    EXPECT_EQ(SYS_CronEdit("x", std::string("a\0b", 3)), 102u);

    /* A linked table is refused and its target untouched. */
    root.WriteFile("/etc/other", "keep\n");
    // The rows above left a regular file here, and symlink fails on an existing path.
    unlink(root.Path(SYS_CRONTAB).c_str());
    ASSERT_EQ(symlink(root.Path("/etc/other").c_str(), root.Path(SYS_CRONTAB).c_str()), 0);
    EXPECT_EQ(SYS_CronEdit("ntpdate", "line"), 102u);
    EXPECT_EQ(root.ReadFile("/etc/other"), "keep\n");

    /* Reload by argument vectors: the stand-ins log what ran. */
    const std::string strStandin = TestSourceDir() + "/tools/stand-ins/tool-standin";
    SYS_MakeDirs(root.Path("/usr/bin"));
    SYS_MakeDirs(root.Path("/usr/sbin"));
    SYS_MakeDirs(root.Path("/var/log"));
    ASSERT_EQ(symlink(strStandin.c_str(), root.Path("/usr/bin/killall").c_str()), 0);
    ASSERT_EQ(symlink(strStandin.c_str(), root.Path("/usr/sbin/crond").c_str()), 0);
    EXPECT_EQ(SYS_CronReload(), 0u);
    // The order matters: the old daemon is stopped before the new one starts.
    EXPECT_EQ(root.ReadFile("/var/log/tools.log"), "killall crond\ncrond\n");
}
