/*
 * Time and duration helpers of the ONVIF services.
 */
#include "src/ons/ons_time.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "src/ons/ons.h"

namespace {

// Minutes east of UTC in rising order, and the position is the zone index: index 4 is -480, index
// 14 is 0 and index 33 is 780. Inserting or reordering an entry changes the meaning of every index
// behind it.
constexpr long kZoneMinutes[] = {-720, -660, -600, -540, -480, -420, -360, -300, -270, -240, -210, -180,
                                 -120, -60,  0,    60,   120,  180,  210,  240,  270,  300,  330,  345,
                                 360,  390,  420,  480,  540,  570,  600,  660,  720,  780};

/* Bounds that keep every sum below inside the calendar's int fields. */
constexpr long kMaxField = 100000000L;
// Last year ParseDuration accepts for a result. It also ends the month-by-month day loop when a
// very large day count is added.
constexpr long kMaxYear = 9999;

bool IsLeap(long lYear)
{
    return (lYear % 4 == 0 && lYear % 100 != 0) || lYear % 400 == 0;
}

// Adds the duration to the local calendar time of lBase, not to its seconds, because a month or
// year has no fixed length. Years and months go first, then the day is clamped, then days and the
// time carry are added. The caller has checked the pointers and the leading 'P'.
uint32_t ParseDuration(const char *pszText, long lBase, long *plResult)
{
    // Holds at most 30 characters of the text; szNum has the same size, so a number cut out of it
    // fits with its terminator.
    char szWork[31] = {};
    snprintf(szWork, sizeof(szWork), "%s", pszText);
    long lYears = 0, lMonths = 0, lDays = 0, lHours = 0, lMinutes = 0, lSeconds = 0;
    bool bTime = false;
    // Start of the number being collected; 1 skips the 'P'.
    size_t ulStart = 1;
    for (size_t i = 1; szWork[i] != '\0'; i++) {
        const char c = szWork[i];
        // From here on 'M' means minutes: P1MT1M is one month and one minute.
        if (c == 'T') {
            bTime = true;
            ulStart = i + 1;
            continue;
        }
        if (strchr("YMDHS", c) == nullptr)
            continue;
        char szNum[31] = {};
        memcpy(szNum, szWork + ulStart, i - ulStart);
        long lVal = 0;
        // A letter without a number before it, as in PD, is refused, and so is a negative or
        // oversized value.
        if (sscanf(szNum, "%ld", &lVal) != 1 || lVal < 0 || lVal > kMaxField) {
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "time form %s failed", pszText);
            return BP_E_GENERAL;
        }
        switch (c) {
        case 'Y': lYears = lVal; break;
        case 'M': (bTime ? lMinutes : lMonths) = lVal; break;
        case 'D': lDays = lVal; break;
        case 'H': lHours = lVal; break;
        default: lSeconds = lVal; break;
        }
        ulStart = i + 1;
    }
    ONS_LOG(BP_LOG_DETAIL, 0, "duration form %s, parse year %ld, month %ld, day %ld, hour %ld, minute %ld, second %ld",
            pszText, lYears, lMonths, lDays, lHours, lMinutes, lSeconds);
    const time_t tBase = static_cast<time_t>(lBase);
    struct tm stTm{};
    if (localtime_r(&tBase, &stTm) == nullptr)
        return BP_E_GENERAL;
    long lYear = stTm.tm_year + 1900L;
    // Months count from 0, so the floor pair carries into the year: November (10) plus 3 is 13,
    // which becomes February (1) of the next year.
    long lMon = stTm.tm_mon + lMonths;
    lYear += ONS_PUB_FloorDiv(lMon, 12) + lYears;
    lMon = ONS_PUB_FloorMod(lMon, 12);
    // Carries run from seconds up to days, each step needing the one below: 23:59:30 plus PT45S
    // gives second 15, minute 0, hour 0 and one extra day.
    long lSec = stTm.tm_sec + lSeconds;
    long lMin = stTm.tm_min + lMinutes + ONS_PUB_FloorDiv(lSec, 60);
    lSec = ONS_PUB_FloorMod(lSec, 60);
    long lHour = stTm.tm_hour + lHours + ONS_PUB_FloorDiv(lMin, 60);
    lMin = ONS_PUB_FloorMod(lMin, 60);
    long lDayAdd = lDays + ONS_PUB_FloorDiv(lHour, 24);
    lHour = ONS_PUB_FloorMod(lHour, 24);
    if (lYear > kMaxYear)
        return BP_E_GENERAL;
    long lDay = stTm.tm_mday;
    // Clamped before days are added: 31 January 2023 plus P1M1D becomes 28 February, then 1 March.
    const int s32Dim = ONS_PUB_DaysOfMonth(lYear, lMon);
    if (lDay > s32Dim)
        lDay = s32Dim;
    lDay += lDayAdd;
    // Walks forward a month at a time, since each has its own length and February depends on the
    // year reached.
    while (lDay > ONS_PUB_DaysOfMonth(lYear, lMon)) {
        lDay -= ONS_PUB_DaysOfMonth(lYear, lMon);
        if (++lMon == 12) {
            lMon = 0;
            if (++lYear > kMaxYear)
                return BP_E_GENERAL;
        }
    }
    struct tm stOut{};
    stOut.tm_year = static_cast<int>(lYear - 1900);
    stOut.tm_mon = static_cast<int>(lMon);
    stOut.tm_mday = static_cast<int>(lDay);
    stOut.tm_hour = static_cast<int>(lHour);
    stOut.tm_min = static_cast<int>(lMin);
    stOut.tm_sec = static_cast<int>(lSec);
    // Keeps the base's daylight-saving state, so mktime reads the new fields on the same clock as
    // the base.
    stOut.tm_isdst = stTm.tm_isdst;
    *plResult = static_cast<long>(mktime(&stOut));
    return 0;
}

// Reads the fields, checks their ranges, converts them to UTC seconds and accepts only a time
// later than lBase.
uint32_t ParseDateTime(const char *pszText, long lBase, long *plResult)
{
    long lY = 0, lMo = 0, lD = 0, lH = 0, lMi = 0, lS = 0, lZone = 0;
    int n = sscanf(pszText, "%ld-%ld-%ldT%ld:%ld:%ld+%ld", &lY, &lMo, &lD, &lH, &lMi, &lS, &lZone);
    // Six fields mean no '+' zone followed, so a '-' zone is tried. 08:00:00-05 gives 5, negated
    // to -5, and ends as 13:00 UTC. With neither sign, as with a trailing Z, the text is taken as
    // UTC.
    if (n == 6) {
        n = sscanf(pszText, "%ld-%ld-%ldT%ld:%ld:%ld-%ld", &lY, &lMo, &lD, &lH, &lMi, &lS, &lZone);
        if (n == 7)
            lZone = -lZone;
        else if (n == 6)
            lZone = 0;
    }
    if (n != 6 && n != 7) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "time form %s failed", pszText);
        return BP_E_GENERAL;
    }
    // Stays true through every failing branch below, which only logs; the last else alone clears
    // it.
    bool bBad = true;
    // The day is tested after year and month because its limit depends on both: 29 February passes
    // in 2024 but not in 2023.
    if (lH < 0 || lH > 23)
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "hour %ld failed", lH);
    else if (lMi < 0 || lMi > 59)
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "minute %ld failed", lMi);
    else if (lS < 0 || lS > 59)
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "second %ld failed", lS);
    else if (lY < 2000 || lY > 2036)
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "year %ld failed", lY);
    else if (lMo < 1 || lMo > 12)
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "month %ld failed", lMo);
    else if (lD < 1 || lD > ONS_PUB_DaysOfMonth(lY, lMo - 1))
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "day %ld failed", lD);
    else if (lZone < -24 || lZone > 24)
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "%s failed", "zone");
    else
        bBad = false;
    if (bBad) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "time form %s failed", pszText);
        return BP_E_GENERAL;
    }
    ONS_LOG(BP_LOG_DETAIL, 0, "dateTime form %s, parse year %ld, month %ld, day %ld, hour %ld, minute %ld, second %ld",
            pszText, lY, lMo, lD, lH, lMi, lS);
    struct tm stTm{};
    stTm.tm_year = static_cast<int>(lY - 1900);
    stTm.tm_mon = static_cast<int>(lMo - 1);
    stTm.tm_mday = static_cast<int>(lD);
    stTm.tm_hour = static_cast<int>(lH);
    stTm.tm_min = static_cast<int>(lMi);
    stTm.tm_sec = static_cast<int>(lS);
    /* The fields as UTC, moved back by the text's zone: the device's own
     * zone (half hours included) plays no part. */
    const long lResult = static_cast<long>(timegm(&stTm)) - lZone * 3600;
    // Compared after the zone is applied, so both sides are UTC seconds; a time equal to lBase is
    // refused too.
    if (lResult <= lBase) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "termination time %s is not acceptable failed", pszText);
        return BP_E_GENERAL;
    }
    *plResult = lResult;
    return 0;
}

} // namespace

// Division rounding down instead of toward zero, so that -1 / 12 is -1 and carries borrow
// correctly. A zero divisor gives 0.
long ONS_PUB_FloorDiv(long a, long b)
{
    if (b == 0)
        return 0;
    long q = a / b;
    // The quotient was cut toward zero; it is one too high only when there is a remainder and the
    // signs differ: -13 / 12 goes from -1 to -2.
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        q--;
    return q;
}

// For a positive b the result lies in 0 to b - 1: -1 modulo 12 is 11. A zero b returns a
// unchanged.
long ONS_PUB_FloorMod(long a, long b)
{
    return b == 0 ? a : a - b * ONS_PUB_FloorDiv(a, b);
}

int ONS_PUB_DaysOfMonth(long lYear, long lMonth)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The year must move before lMonth is reduced. Month 13 of 2023 becomes February 2024, so 29
    // days, and the table index stays within 0 to 11.
    lYear += ONS_PUB_FloorDiv(lMonth, 12);
    lMonth = ONS_PUB_FloorMod(lMonth, 12);
    return lMonth == 1 && IsLeap(lYear) ? 29 : kDays[lMonth];
}

// An index of 34 or more gets -480, the same value as index 4, so the caller cannot tell the two
// apart.
void ONS_PUB_Time_ZoneTime(uint32_t u32Index, long *plMinutes)
{
    if (plMinutes == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return;
    }
    *plMinutes = u32Index < sizeof(kZoneMinutes) / sizeof(kZoneMinutes[0]) ? kZoneMinutes[u32Index] : -480;
}

uint32_t ONS_GetTerminationTime(const char *pszText, long lBase, long *plResult)
{
    if (pszText == nullptr || plResult == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid null input param");
        return BP_E_PARAM;
    }
    // Only a capital 'P' selects the duration parser. On failure *plResult is left untouched. A
    // duration's result is not compared with lBase, so a zero duration is accepted.
    const uint32_t u32Ret =
        pszText[0] == 'P' ? ParseDuration(pszText, lBase, plResult) : ParseDateTime(pszText, lBase, plResult);
    if (u32Ret == 0)
        ONS_LOG(BP_LOG_DETAIL, 0, "time form %s, current time %ld, future time %ld", pszText, lBase, *plResult);
    return u32Ret;
}
