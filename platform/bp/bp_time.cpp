/*
 * Time zone, daylight saving and the battery-clock stand-in, on the
 * platform's own calendar arithmetic (proleptic Gregorian, seconds since
 * 1970 as signed 64-bit).
 */
#include "platform/bp/bp_time.h"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/bp/bp_log.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_file.h"
#include "platform/sys/sys_path.h"

namespace {

constexpr int64_t kDay = 86400;

// Offsets are minutes east of UTC. s32DstMin is the full offset in daylight time, not the bias:
// UTC+1 with one hour of bias holds 60 and 120. It and the two points mean something only while
// bDst is set; a default Zone is plain UTC.
struct Zone {
    int32_t s32StdMin = 0; /* east positive */
    bool bDst = false;
    int32_t s32DstMin = 0;
    BP_DST_POINT_S stStart{};
    BP_DST_POINT_S stEnd{};
};

/* ---- calendar -------------------------------------------------------- */

int64_t DaysFromCivil(int64_t y, uint32_t m /* 1-12 */, uint32_t d)
{
    // Years are counted from March, so the leap day falls at the end: 2000-02-29 belongs to year
    // 1999 here.
    y -= m <= 2 ? 1 : 0;
    // Rounds down for negative years too: y = -1 gives era -1, which keeps yoe within 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = (m + 9) % 12;
    // (153 * mp + 2) / 5 is the number of days before month mp, with March as 0: April gives 31,
    // May 61.
    const int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the days in 400 years, 719468 the days from 0000-03-01 to 1970-01-01. For
    // 1970-01-01: era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil, using the same March-based year; January and February (mp 10 and 11)
// are moved back into the following civil year at the end.
void CivilFromDays(int64_t z, int64_t *py, uint32_t *pm, uint32_t *pd)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era: doe 146096 becomes 145999 and gives year 399, where 146000 would give 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const uint32_t d = static_cast<uint32_t>(doy - (153 * mp + 2) / 5 + 1);
    const uint32_t m = static_cast<uint32_t>(mp < 10 ? mp + 3 : mp - 9);
    *py = yoe + era * 400 + (m <= 2 ? 1 : 0);
    *pm = m;
    *pd = d;
}

bool IsLeap(int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

uint32_t DaysInMonth(int64_t y, uint32_t m /* 1-12 */)
{
    static const uint8_t s_au8Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : s_au8Days[m - 1];
}

uint32_t WeekdayOfDays(int64_t z)
{
    // Sunday is 0. The remainder is negative before 1969-12-28, hence the correction below: z = -5
    // gives -1, then 6, a Saturday.
    int64_t w = (z + 4) % 7; /* 1970-01-01 was a Thursday */
    return static_cast<uint32_t>(w < 0 ? w + 7 : w);
}

int64_t YearOf(int64_t s64Sec)
{
    int64_t y = 0;
    uint32_t m = 0, d = 0;
    // Division rounded down, so that instants before 1970 fall on the right day: -1 second is day
    // -1, not day 0.
    int64_t z = s64Sec >= 0 ? s64Sec / kDay : -((-s64Sec + kDay - 1) / kDay);
    CivilFromDays(z, &y, &m, &d);
    return y;
}

// Months count from 0, and week 5 stands for the last such weekday of the month. Points from
// callers are checked here first, because BP_GetDateofMonth answers 0 for values out of range.
bool PointValid(const BP_DST_POINT_S &p)
{
    return p.u8Month <= 11 && p.u8Week >= 1 && p.u8Week <= 5 && p.u8Weekday <= 6 && p.u8Hour <= 23;
}

/* Wall-clock instant of a rule point, counted as if UTC. */
int64_t PointWall(int64_t y, const BP_DST_POINT_S &p)
{
    uint32_t u32Day = BP_GetDateofMonth(static_cast<uint32_t>(y), p.u8Month, p.u8Week, p.u8Weekday);
    // The rule month counts from 0 and DaysFromCivil wants 1-12. No zone offset is applied;
    // ZoneIsDstUtc subtracts the one in force before each change.
    return DaysFromCivil(y, p.u8Month + 1u, u32Day) * kDay + static_cast<int64_t>(p.u8Hour) * 3600;
}

bool ZoneIsDstUtc(const Zone &z, int64_t t)
{
    if (!z.bDst)
        return false;
    // The rule year is the local one in standard time, which near New Year can differ from the UTC
    // year.
    const int64_t y = YearOf(t + static_cast<int64_t>(z.s32StdMin) * 60);
    // The start is given in standard time and the end in daylight time. With offsets 60 and 120, a
    // start at 02:00 and an end at 03:00 both come out as 01:00 UTC.
    const int64_t s64Start = PointWall(y, z.stStart) - static_cast<int64_t>(z.s32StdMin) * 60;
    const int64_t s64End = PointWall(y, z.stEnd) - static_cast<int64_t>(z.s32DstMin) * 60;
    if (s64Start < s64End)
        return t >= s64Start && t < s64End;
    /* Southern rule: daylight time spans the turn of the year. */
    return t >= s64Start || t < s64End;
}

/* ---- TZ strings -------------------------------------------------------- */

std::string FmtName(int32_t s32Min)
{
    char acBuf[16];
    int32_t a = s32Min < 0 ? -s32Min : s32Min;
    // The name carries the sign people expect, east positive: 330 gives <+0530>, while FmtPosixOff
    // writes -05:30 for the same zone.
    std::snprintf(acBuf, sizeof(acBuf), "<%c%02d%02d>", s32Min < 0 ? '-' : '+', a / 60, a % 60);
    return acBuf;
}

/* POSIX offsets count west positive. */
std::string FmtPosixOff(int32_t s32Min)
{
    char acBuf[16];
    int32_t p = -s32Min;
    int32_t a = p < 0 ? -p : p;
    std::snprintf(acBuf, sizeof(acBuf), "%c%02d:%02d", p < 0 ? '-' : '+', a / 60, a % 60);
    return acBuf;
}

// Writes the month counted from 1: month 2, week 5, weekday 0, hour 2 gives ",M3.5.0/2".
std::string FmtPoint(const BP_DST_POINT_S &p)
{
    char acBuf[32];
    std::snprintf(acBuf, sizeof(acBuf), ",M%u.%u.%u/%u", p.u8Month + 1u, p.u8Week, p.u8Weekday, p.u8Hour);
    return acBuf;
}

// Writes a form that TzToZone reads back. Offsets 60 and 120 with European rules give
// <+0100>-01:00<+0200>-02:00,M3.5.0/2,M10.5.0/3.
std::string ZoneToTz(const Zone &z)
{
    std::string s = FmtName(z.s32StdMin) + FmtPosixOff(z.s32StdMin);
    if (z.bDst)
        s += FmtName(z.s32DstMin) + FmtPosixOff(z.s32DstMin) + FmtPoint(z.stStart) + FmtPoint(z.stEnd);
    return s;
}

// Read position in a NUL-terminated text that must outlive it. The parsers move it forward and may
// leave it part way on failure, so a failed parse has to be given up, not resumed.
struct Cursor {
    const char *p;
};

// Skips a zone name, either quoted in angle brackets and not empty, or at least three letters. The
// name itself is not kept.
bool ParseName(Cursor &c)
{
    if (*c.p == '<') {
        const char *q = std::strchr(c.p, '>');
        if (q == nullptr || q == c.p + 1)
            return false;
        c.p = q + 1;
        return true;
    }
    const char *q = c.p;
    while (std::isalpha(static_cast<unsigned char>(*q)))
        ++q;
    if (q - c.p < 3)
        return false;
    c.p = q;
    return true;
}

bool ParseNum(Cursor &c, int32_t *pn, int32_t s32Max)
{
    if (!std::isdigit(static_cast<unsigned char>(*c.p)))
        return false;
    int32_t n = 0;
    while (std::isdigit(static_cast<unsigned char>(*c.p))) {
        n = n * 10 + (*c.p++ - '0');
        // Checking after each digit also keeps a long run of digits from overflowing n.
        if (n > s32Max)
            return false;
    }
    *pn = n;
    return true;
}

/* [+-]hh[:mm[:ss]] in POSIX sign -> east-positive minutes. */
bool ParseOffset(Cursor &c, int32_t *ps32Min)
{
    int32_t s32Sign = 1;
    if (*c.p == '+' || *c.p == '-')
        s32Sign = *c.p++ == '-' ? -1 : 1;
    // Without a sign the offset counts as west: "5" gives -300 minutes, "-5:30" gives 330. Seconds
    // are checked for form but do not enter the result, which is whole minutes.
    int32_t h = 0, m = 0, s = 0;
    if (!ParseNum(c, &h, 24))
        return false;
    if (*c.p == ':') {
        ++c.p;
        if (!ParseNum(c, &m, 59))
            return false;
        if (*c.p == ':') {
            ++c.p;
            if (!ParseNum(c, &s, 59))
                return false;
        }
    }
    *ps32Min = -s32Sign * (h * 60 + m);
    return true;
}

bool ParseRule(Cursor &c, BP_DST_POINT_S *pst)
{
    // The hour stays 2 when the rule has no "/time" part, the POSIX default.
    int32_t m = 0, w = 0, d = 0, h = 2;
    // The tests stop at the first mismatch, so the cursor is not read beyond the terminating NUL
    // even though it is advanced in each test.
    if (*c.p++ != ',' || *c.p++ != 'M')
        return false;
    if (!ParseNum(c, &m, 12) || *c.p++ != '.' || !ParseNum(c, &w, 5) || *c.p++ != '.' || !ParseNum(c, &d, 6))
        return false;
    if (*c.p == '/') {
        ++c.p;
        if (!ParseNum(c, &h, 23))
            return false;
        // A point holds whole hours only, so minutes are accepted just when they are zero.
        if (*c.p == ':') {
            int32_t mm = 0;
            ++c.p;
            if (!ParseNum(c, &mm, 59) || mm != 0)
                return false;
        }
    }
    // ParseNum checks only the upper bound; a month of 0 would wrap in the m - 1 below.
    if (m < 1 || w < 1)
        return false;
    *pst = BP_DST_POINT_S{static_cast<uint8_t>(m - 1), static_cast<uint8_t>(w), static_cast<uint8_t>(d),
                          static_cast<uint8_t>(h)};
    return true;
}

// Parses into a local Zone and copies it out only once the whole text has matched, so *pz is
// unchanged on failure. A daylight name must be followed by both rules.
// "CET-1CEST,M3.5.0,M10.5.0/3" gives offsets 60 and 120, start hour 2 and end hour 3.
bool TzToZone(const std::string &strTz, Zone *pz)
{
    Zone z;
    Cursor c{strTz.c_str()};
    if (!ParseName(c) || !ParseOffset(c, &z.s32StdMin))
        return false;
    if (*c.p != '\0') {
        if (!ParseName(c))
            return false;
        z.bDst = true;
        // Daylight time is one hour ahead unless the text gives its own offset.
        z.s32DstMin = z.s32StdMin + 60;
        if (*c.p != ',' && !ParseOffset(c, &z.s32DstMin))
            return false;
        if (!ParseRule(c, &z.stStart) || !ParseRule(c, &z.stEnd))
            return false;
    }
    while (*c.p == '\n' || *c.p == ' ')
        ++c.p;
    if (*c.p != '\0')
        return false;
    *pz = z;
    return true;
}

/* ---- the persisted zone, cached by file identity ------------------------ */

struct ZoneCache {
    std::mutex mtx; /* guards every member */
    std::string strPath;
    std::string strRoot;
    int64_t s64CheckedMs = 0;
    // -1 means nothing usable is cached. It differs from the -2 that CurrentZone uses for a
    // missing file, so the next look reloads in that case too.
    int64_t s64MtimeNs = -1;
    int64_t s64Size = -1;
    Zone stZone;
    std::string strTz;
};

ZoneCache &Cache()
{
    // Not destroyed, so conversions still work while the process exits.
    static ZoneCache *s_p = new ZoneCache;
    return *s_p;
}

/* The file is looked at again at most once a second (a log answer
 * converts thousands of times); writers in this process reload at once. */
constexpr int64_t kZoneRecheckMs = 1000;

// Monotonic time, so that setting the wall clock neither stretches nor cuts the recheck interval.
int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Returns a copy, which callers can use without the lock. The copy also keeps one conversion on
// one zone while another thread changes it.
Zone CurrentZone(std::string *pstrTz = nullptr)
{
    ZoneCache &st = Cache();
    std::lock_guard<std::mutex> lk(st.mtx);
    const std::string &strRoot = SYS_GetRoot();
    const int64_t s64Now = SteadyMs();
    // A changed root bypasses the one-second limit, since it leads to another zone file. A check
    // time of 0 requests a new look.
    if (st.strRoot == strRoot && s64Now - st.s64CheckedMs < kZoneRecheckMs && st.s64CheckedMs != 0) {
        if (pstrTz != nullptr)
            *pstrTz = st.strTz;
        return st.stZone;
    }
    st.strRoot = strRoot;
    st.s64CheckedMs = s64Now;
    const std::string strPath = SYS_Path(BP_TIME_ZONE_FILE);
    struct stat sb {};
    int64_t s64Mtime = -2, s64Size = -2;
    if (lstat(strPath.c_str(), &sb) == 0) {
        s64Mtime = static_cast<int64_t>(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec;
        s64Size = sb.st_size;
    }
    if (strPath != st.strPath || s64Mtime != st.s64MtimeNs || s64Size != st.s64Size) {
        // The identity is stored before the file is parsed, so an invalid file is logged once and
        // not at every recheck.
        st.strPath = strPath;
        st.s64MtimeNs = s64Mtime;
        st.s64Size = s64Size;
        // Reset before reading: a missing, unreadable or invalid file then means UTC and an empty
        // string, not the previous zone.
        st.stZone = Zone{};
        st.strTz.clear();
        std::string strText;
        if (s64Mtime != -2 && SYS_ReadFile(strPath, &strText) == 0) {
            while (!strText.empty() && (strText.back() == '\n' || strText.back() == ' '))
                strText.pop_back();
            Zone z;
            if (TzToZone(strText, &z)) {
                st.stZone = z;
                st.strTz = strText;
            } else {
                BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Invalid zone file %s, using UTC", strPath.c_str());
            }
        }
    }
    if (pstrTz != nullptr)
        *pstrTz = st.strTz;
    return st.stZone;
}

// Splits a time that already includes the offset; bDst and s32OffMin are only recorded in the
// result.
void FillTm(int64_t s64Local, bool bDst, int32_t s32OffMin, struct tm *pstTm)
{
    int64_t z = s64Local >= 0 ? s64Local / kDay : -((-s64Local + kDay - 1) / kDay);
    // As z is rounded down, this stays within 0..86399: s64Local = -1 gives day -1 and 86399, that
    // is 23:59:59.
    int64_t s64Sod = s64Local - z * kDay;
    int64_t y = 0;
    uint32_t m = 0, d = 0;
    CivilFromDays(z, &y, &m, &d);
    std::memset(pstTm, 0, sizeof(*pstTm));
    pstTm->tm_year = static_cast<int>(y - 1900);
    pstTm->tm_mon = static_cast<int>(m - 1);
    pstTm->tm_mday = static_cast<int>(d);
    pstTm->tm_hour = static_cast<int>(s64Sod / 3600);
    pstTm->tm_min = static_cast<int>(s64Sod % 3600 / 60);
    pstTm->tm_sec = static_cast<int>(s64Sod % 60);
    pstTm->tm_wday = static_cast<int>(WeekdayOfDays(z));
    pstTm->tm_yday = static_cast<int>(z - DaysFromCivil(y, 1, 1));
    pstTm->tm_isdst = bDst ? 1 : 0;
    pstTm->tm_gmtoff = static_cast<long>(s32OffMin) * 60;
}

int64_t HostRealUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

uint32_t BP_GetTimeWithZone(struct tm *pstTm, BP_TIME_ZONE_S *pstZone, uint32_t)
{
    if (pstTm == nullptr || pstZone == nullptr)
        return BP_E_NULL;
    const Zone z = CurrentZone();
    const int64_t t = SYS_ClockRealTimeSec();
    const bool bDst = ZoneIsDstUtc(z, t);
    // The broken-down time uses the offset in force now, whereas the zone handed back carries the
    // standard offset even in summer.
    const int32_t s32Off = bDst ? z.s32DstMin : z.s32StdMin;
    FillTm(t + static_cast<int64_t>(s32Off) * 60, bDst, s32Off, pstTm);
    *pstZone = BP_TIME_ZONE_S{z.s32StdMin, 0, 0, z.bDst ? 1u : 0u};
    return BP_OK;
}

// Everything is checked first, then the zone is written, then the clock is set, so a bad argument
// or a failed write leaves the clock alone.
uint32_t BP_SetTimeWithZone(uint32_t u32Time, const BP_TIME_ZONE_S *pstZone, const char *,
                            const BP_DST_RULE_S *pstDst)
{
    if (pstZone == nullptr)
        return BP_E_NULL;
    if (pstZone->s32OffsetMin < -960 || pstZone->s32OffsetMin > 960)
        return BP_E_PARAM;
    Zone z;
    z.s32StdMin = pstZone->s32OffsetMin;
    // Daylight saving needs both enable flags and a rule; with any of them absent the zone is
    // saved without it and the call still succeeds.
    if (pstZone->u32DstEnable != 0 && pstDst != nullptr && pstDst->u8Enable != 0) {
        if (!PointValid(pstDst->stStart) || !PointValid(pstDst->stEnd) || pstDst->u16BiasMin == 0 ||
            pstDst->u16BiasMin > 180)
            return BP_E_PARAM;
        z.bDst = true;
        z.s32DstMin = z.s32StdMin + pstDst->u16BiasMin;
        z.stStart = pstDst->stStart;
        z.stEnd = pstDst->stEnd;
    }
    {
        // The lock covers the write and the invalidation together, so no reader can refresh the
        // cache between them.
        ZoneCache &st = Cache();
        std::lock_guard<std::mutex> lk(st.mtx);
        uint32_t u32Ret = SYS_WriteFileAtomic(SYS_Path(BP_TIME_ZONE_FILE), ZoneToTz(z) + "\n", 0644);
        if (u32Ret != 0) {
            BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_CORE, "Failed to write zone file %s", BP_TIME_ZONE_FILE);
            return u32Ret == BP_E_PARAM ? BP_E_PARAM : BP_E_FILE;
        }
        st.s64MtimeNs = -1; /* re-read at the next use */
        st.s64CheckedMs = 0;
    }
    // A time of 0 changes the zone only. A failed clock save does not fail the call, as zone and
    // time are already in effect.
    if (u32Time != 0) {
        SYS_ClockSetRealTime(u32Time);
        (void)BP_RtcSave();
    }
    return BP_OK;
}

// Answers 1 or 0, not an error code; no zone gives 0. The year is taken in the given standard
// offset, without daylight time.
uint32_t BP_IsValidSystemTime(uint32_t u32Time, const BP_TIME_ZONE_S *pstZone)
{
    if (pstZone == nullptr)
        return 0;
    const int64_t y = YearOf(static_cast<int64_t>(u32Time) + static_cast<int64_t>(pstZone->s32OffsetMin) * 60);
    return y >= 2000 && y <= 2037 ? 1 : 0;
}

uint32_t BP_IsDstConfiged()
{
    return CurrentZone().bDst ? 1 : 0;
}

// Month counts from 0, weekday from Sunday as 0. Returns 0, which is no day of a month, for
// arguments out of range.
uint32_t BP_GetDateofMonth(uint32_t u32Year, uint32_t u32Month, uint32_t u32Week, uint32_t u32Weekday)
{
    if (u32Month > 11 || u32Week < 1 || u32Week > 5 || u32Weekday > 6 || u32Year > 9999)
        return 0;
    const int64_t z1 = DaysFromCivil(u32Year, u32Month + 1, 1);
    // First such weekday plus whole weeks; the + 7 keeps the unsigned difference from wrapping.
    // Fifth Sunday of April 2024: the 1st is a Monday, so 7 + 28 = 35, which the loop below brings
    // back to 28, the last Sunday.
    uint32_t u32Day = 1 + (u32Weekday + 7 - WeekdayOfDays(z1)) % 7 + (u32Week - 1) * 7;
    const uint32_t u32Dim = DaysInMonth(u32Year, u32Month + 1);
    while (u32Day > u32Dim)
        u32Day -= 7;
    return u32Day;
}

// The result is the wall-clock time counted as if UTC; no zone offset is subtracted. An invalid
// point gives 0.
int64_t BP_TimeToUTC(uint32_t u32Year, const BP_DST_POINT_S *pstPoint)
{
    if (pstPoint == nullptr || !PointValid(*pstPoint))
        return 0;
    return PointWall(u32Year, *pstPoint);
}

int64_t BP_MkTime(const struct tm *pstTm)
{
    if (pstTm == nullptr)
        return 0;
    const Zone z = CurrentZone();
    /* Normalise month overflow the way mktime does. */
    int64_t y = static_cast<int64_t>(pstTm->tm_year) + 1900;
    int64_t m0 = pstTm->tm_mon;
    // Rounds down, so tm_mon -1 becomes December of the year before and 12 becomes January of the
    // next.
    y += m0 >= 0 ? m0 / 12 : -((-m0 + 11) / 12);
    m0 -= (m0 >= 0 ? m0 / 12 : -((-m0 + 11) / 12)) * 12;
    // Day, hour, minute and second are simply added, so values beyond their range carry over: 32
    // January is 1 February. Unlike mktime, *pstTm is not normalised.
    const int64_t s64Wall = (DaysFromCivil(y, static_cast<uint32_t>(m0) + 1, 1) + pstTm->tm_mday - 1) * kDay +
                            static_cast<int64_t>(pstTm->tm_hour) * 3600 + pstTm->tm_min * 60 + pstTm->tm_sec;
    // A positive flag is taken at its word, but only if the zone has daylight time; otherwise the
    // standard offset applies.
    if (pstTm->tm_isdst > 0 && z.bDst)
        return s64Wall - static_cast<int64_t>(z.s32DstMin) * 60;
    const int64_t s64Std = s64Wall - static_cast<int64_t>(z.s32StdMin) * 60;
    // A negative flag lets the rule decide, reading the time as standard first. With offsets 60
    // and 120 and an end at 01:00 UTC, the repeated 02:30 resolves to 01:30 UTC, the later of the
    // two.
    if (pstTm->tm_isdst < 0 && ZoneIsDstUtc(z, s64Std))
        return s64Wall - static_cast<int64_t>(z.s32DstMin) * 60;
    return s64Std;
}

uint32_t BP_LocalTime(int64_t s64Utc, struct tm *pstTm)
{
    if (pstTm == nullptr)
        return BP_E_NULL;
    const Zone z = CurrentZone();
    const bool bDst = ZoneIsDstUtc(z, s64Utc);
    const int32_t s32Off = bDst ? z.s32DstMin : z.s32StdMin;
    FillTm(s64Utc + static_cast<int64_t>(s32Off) * 60, bDst, s32Off, pstTm);
    return BP_OK;
}

// Seconds by the wall clock, not elapsed time: after a change from 02:00 to 03:00, 03:00 gives
// 10800 though 7200 seconds have passed since midnight. pstTm may be null.
uint32_t BP_GetRelativeSecondsAt(int64_t s64Utc, struct tm *pstTm)
{
    struct tm stTm = {};
    (void)BP_LocalTime(s64Utc, &stTm);
    if (pstTm != nullptr)
        *pstTm = stTm;
    return static_cast<uint32_t>(stTm.tm_hour * 3600 + stTm.tm_min * 60 + stTm.tm_sec);
}

uint32_t BP_GetRelativeSecondsThisDay()
{
    return BP_GetRelativeSecondsAt(SYS_ClockRealTimeSec(), nullptr);
}

uint32_t BP_IsDstAt(int64_t s64Utc)
{
    return ZoneIsDstUtc(CurrentZone(), s64Utc) ? 1 : 0;
}

// Combines the caller's offset and bias with the change dates of the current zone. Without
// daylight time in that zone, or with a bias of 0, the standard offset is returned, in seconds.
int64_t BP_ZoneOffsetWithDST(const BP_ZONE_TIME_S *pstZone)
{
    if (pstZone == nullptr)
        return 0;
    Zone z = CurrentZone();
    z.s32StdMin = pstZone->s32OffsetMin;
    z.s32DstMin = z.s32StdMin + pstZone->u8BiasMin;
    // u32Time is taken as local standard time here and converted to UTC for the rule;
    // BP_ZoneOffsetToLocal passes it on as UTC already.
    const int64_t s64Std = static_cast<int64_t>(pstZone->u32Time) - static_cast<int64_t>(z.s32StdMin) * 60;
    const bool bDst = pstZone->u8BiasMin != 0 && ZoneIsDstUtc(z, s64Std);
    return static_cast<int64_t>(bDst ? z.s32DstMin : z.s32StdMin) * 60;
}

int64_t BP_ZoneOffsetToLocal(const BP_ZONE_TIME_S *pstZone)
{
    if (pstZone == nullptr)
        return 0;
    Zone z = CurrentZone();
    z.s32StdMin = pstZone->s32OffsetMin;
    z.s32DstMin = z.s32StdMin + pstZone->u8BiasMin;
    const bool bDst = pstZone->u8BiasMin != 0 && ZoneIsDstUtc(z, pstZone->u32Time);
    return static_cast<int64_t>(bDst ? z.s32DstMin : z.s32StdMin) * 60;
}

uint32_t BP_UrlEncode(const char *pszIn, char *pszOut, size_t ulSize)
{
    if (pszIn == nullptr || pszOut == nullptr || ulSize == 0)
        return BP_E_NULL;
    static const char s_acHex[] = "0123456789ABCDEF";
    size_t o = 0;
    // Unsigned bytes are needed for isalnum and for the table index: a negative char would be
    // invalid for both.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(pszIn); *p != '\0'; ++p) {
        const bool bKeep = std::isalnum(*p) || *p == '-' || *p == '.' || *p == '_' || *p == '~' || *p == ':';
        const size_t ulNeed = bKeep ? 1 : 3;
        // Leaves room for the NUL and writes an escape whole or not at all: one escape needs a
        // buffer of 4. On overflow the output is a terminated prefix.
        if (o + ulNeed >= ulSize) {
            pszOut[o] = '\0';
            return BP_E_NOMEM;
        }
        if (bKeep) {
            pszOut[o++] = static_cast<char>(*p);
        } else {
            pszOut[o++] = '%';
            pszOut[o++] = s_acHex[*p >> 4];
            pszOut[o++] = s_acHex[*p & 15];
        }
    }
    pszOut[o] = '\0';
    return BP_OK;
}

void BP_TimeZoneReload()
{
    ZoneCache &st = Cache();
    std::lock_guard<std::mutex> lk(st.mtx);
    // Both resets are needed: the zero passes the one-second limit, and the -1 forces a read even
    // if the file's time and size look the same.
    st.s64CheckedMs = 0;
    st.s64MtimeNs = -1;
}

// Empty when no valid zone file is in use, which CurrentZone treats as UTC.
std::string BP_TimeZoneString()
{
    std::string s;
    (void)CurrentZone(&s);
    return s;
}

uint32_t BP_RtcSave()
{
    // Stores the distance to the host clock, not the time itself, so the value stays usable while
    // the host clock runs on. It is negative when the platform clock is behind.
    const int64_t s64Off = SYS_ClockRealTimeUs() - HostRealUs();
    uint32_t u32Ret = SYS_WriteFileAtomic(SYS_Path(BP_TIME_RTC_FILE), std::to_string(s64Off) + "\n", 0644);
    if (u32Ret != 0) {
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_CORE, "Failed to save clock to %s", BP_TIME_RTC_FILE);
        return BP_E_FILE;
    }
    return BP_OK;
}

uint32_t BP_RtcLoad()
{
    std::string strText;
    if (SYS_ReadFile(SYS_Path(BP_TIME_RTC_FILE), &strText) != 0)
        return BP_E_NOTFOUND;
    char *pszEnd = nullptr;
    const long long llOff = std::strtoll(strText.c_str(), &pszEnd, 10);
    // Text without a leading number counts as no saved clock, and the clock is left as it is.
    if (pszEnd == strText.c_str())
        return BP_E_NOTFOUND;
    // Reverses BP_RtcSave: a stored 5000000 sets the clock five seconds ahead of the host.
    SYS_ClockSetRealTimeUs(HostRealUs() + llOff);
    return BP_OK;
}
