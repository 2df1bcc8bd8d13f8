/*
 * Device service: the clock as ONVIF shows it.
 */
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <cctype>
#include <ctime>
#include <string>

#include "platform/sys/sys_clock.h"
#include "src/frame/user_func.h"
#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_pub.h"
#include "src/ons/ons_time.h"
#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_time.h"

namespace {

// One row ties a zone's offset to the abbreviations used when the zone is written as POSIX text.
// The same rows serve both directions: ONS_DEVICE_TZText looks up the names by offset, and
// ZoneIndexOf turns an offset back into a zone index.
struct ONS_TM_ZONE_S {
    // Minutes east of UTC, so the sign is the reverse of the POSIX text: 480 here is written as
    // "-8".
    long lMinutes;
    const char *pszStd;
    // Equals pszStd in rows such as SST and ICT. TZText still prints it after the standard offset
    // when DST is on, because POSIX text with rules needs a second name.
    const char *pszDst;
};

// A row's position is the zone index that ParseTimeZone hands out, so rows must not be reordered,
// inserted or removed on their own: 0 minutes is index 14, 60 is 15 and 480 is 27. Each offset
// occurs once, which makes the search by minutes unambiguous. Abbreviations do repeat (CST stands
// at -360 and 480), so a name cannot identify a row.
const ONS_TM_ZONE_S gstOnsTmZoneTbl[] = {
    {-720, "IDLW", "IDLW"}, {-660, "SST", "SST"},   {-600, "HST", "HDT"},   {-540, "AKST", "AKDT"},
    {-480, "PST", "PDT"},   {-420, "MST", "MDT"},   {-360, "CST", "CDT"},   {-300, "EST", "EDT"},
    {-270, "AST", "ADT"},   {-240, "AST", "ADT"},   {-210, "BRT", "BRST"},  {-180, "BRT", "BRST"},
    {-120, "FNT", "FNST"},  {-60, "AZOT", "AZOST"}, {0, "GMT", "BST"},      {60, "CET", "CEST"},
    {120, "EET", "EEST"},   {180, "AST", "ADT"},    {210, "AST", "ADT"},    {240, "AZT", "AZST"},
    {270, "AZT", "AZST"},   {300, "PKT", "PKST"},   {330, "PKT", "PKST"},   {345, "PKT", "PKST"},
    {360, "NOVT", "NOVST"}, {390, "NOVT", "NOVST"}, {420, "ICT", "ICT"},    {480, "CST", "CDT"},
    {540, "JST", "JDT"},    {570, "JST", "JDT"},    {600, "EST", "EST"},    {660, "SBT", "SBT"},
    {720, "NZST", "NZDT"},  {780, "SST", "SDT"},
};

/* POSIX offsets count west of UTC as positive. */
void OffsetText(long lMinutes, bool bDstEast, char *pszOut, size_t ulSize)
{
    // Hours carry the flipped sign and minutes are made positive separately, since C++ division
    // truncates toward zero. 330 gives -5 and 30, printed "-5:30"; -210 gives 3 and 30, printed
    // "3:30".
    const long lHours = -(lMinutes / 60);
    const long lMins = lMinutes % 60 < 0 ? -(lMinutes % 60) : lMinutes % 60;
    if (lMins == 0)
        snprintf(pszOut, ulSize, "%ld", lHours);
    else if (lHours == 0 && bDstEast)
        snprintf(pszOut, ulSize, "-%ld:%ld", lHours, lMins);
    else
        snprintf(pszOut, ulSize, "%ld:%ld", lHours, lMins);
}

// Builds the gSOAP date and time from a broken-down time. The three blocks come from
// ONS_PUB_SoapMallocZero and are not released here, even when one allocation fails; null tells the
// caller to fail the request.
struct tt__DateTime *DateTimeOf(const struct tm &stTm)
{
    auto *pstDt = static_cast<struct tt__DateTime *>(ONS_PUB_SoapMallocZero(sizeof(struct tt__DateTime)));
    auto *pstDate = static_cast<struct tt__Date *>(ONS_PUB_SoapMallocZero(sizeof(struct tt__Date)));
    auto *pstTime = static_cast<struct tt__Time *>(ONS_PUB_SoapMallocZero(sizeof(struct tt__Time)));
    if (pstDt == nullptr || pstDate == nullptr || pstTime == nullptr)
        return nullptr;
    // struct tm counts years from 1900 and months from 0, while ONVIF uses the calendar numbers:
    // 125 and 0 become 2025 and 1.
    pstDate->Year = stTm.tm_year + 1900;
    pstDate->Month = stTm.tm_mon + 1;
    pstDate->Day = stTm.tm_mday;
    pstTime->Hour = stTm.tm_hour;
    pstTime->Minute = stTm.tm_min;
    pstTime->Second = stTm.tm_sec;
    pstDt->Date = pstDate;
    pstDt->Time = pstTime;
    return pstDt;
}

} // namespace

// Writes the zone as POSIX TZ text, the reverse of ONS_DEVICE_ParseTimeZone. Index 15 with a 60
// minute bias, start {2,5,0,2} and end {9,5,0,3} gives "CET-1CEST,M3.5.0/2,M10.5.0/3"; without DST
// it gives just "CET-1". Returns 0, or 320 with pszOut untouched when the offset has no row.
uint32_t ONS_DEVICE_TZText(uint32_t u32ZoneIndex, bool bDst, const ONS_DST_RULE_S &stStart,
                           const ONS_DST_RULE_S &stEnd, uint8_t u8Bias, char *pszOut, size_t ulSize)
{
    long lMinutes = 0;
    // The index is first turned into minutes, and the row is then found by those minutes rather
    // than by the index itself.
    ONS_PUB_Time_ZoneTime(u32ZoneIndex, &lMinutes);
    const ONS_TM_ZONE_S *pstRow = nullptr;
    for (const ONS_TM_ZONE_S &stRow : gstOnsTmZoneTbl)
        if (stRow.lMinutes == lMinutes) {
            pstRow = &stRow;
            break;
        }
    if (pstRow == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input time zone timeminute[%ld].", lMinutes);
        return 320;
    }
    char szStd[32];
    OffsetText(lMinutes, false, szStd, sizeof(szStd));
    if (!bDst) {
        snprintf(pszOut, ulSize, "%s%s", pstRow->pszStd, szStd);
        return 0;
    }
    // Large enough for any rule values: with every uint8_t field at 255 the text is 33 characters
    // plus the terminator.
    char szRules[64];
    // Rule months are held from 0 and POSIX counts them from 1; ParseRule subtracts the same 1 on
    // the way in.
    snprintf(szRules, sizeof(szRules), "M%u.%u.%u/%u,M%u.%u.%u/%u", stStart.u8Month + 1u, stStart.u8Week,
             stStart.u8Weekday, stStart.u8Hour, stEnd.u8Month + 1u, stEnd.u8Week, stEnd.u8Weekday, stEnd.u8Hour);
    // POSIX takes DST as one hour ahead when no second offset is given, so a bias of 60 needs
    // none.
    if (u8Bias == 60) {
        snprintf(pszOut, ulSize, "%s%s%s,%s", pstRow->pszStd, szStd, pstRow->pszDst, szRules);
        return 0;
    }
    // Any other bias must be spelled out as the full DST offset. A zone at 570 with a bias of 30
    // reaches 600 and gives "JST-9:30JDT-10," followed by the rules.
    const long lDstMinutes = lMinutes + u8Bias;
    char szDst[32];
    OffsetText(lDstMinutes, lDstMinutes > 0, szDst, sizeof(szDst));
    snprintf(pszOut, ulSize, "%s%s%s%s,%s", pstRow->pszStd, szStd, pstRow->pszDst, szDst, szRules);
    return 0;
}

extern "C" {

// Asks "conf" for the clock state and converts it into the ONVIF answer: mode, DST switch, zone
// text, local time and UTC. The response is linked only at the very end, so a failing step leaves
// pstRsp unchanged.
int __tds__GetSystemDateAndTime(struct soap *pstSoap, struct _tds__GetSystemDateAndTime *,
                                struct _tds__GetSystemDateAndTimeResponse *pstRsp)
{
    ONS_PUB_NoVerify(pstSoap);
    if (pstRsp == nullptr)
        return ONS_ProcessResult(320);
    VMP_OBJ_PTR<VMP_TIME_QUERY_MSG_S> pstObj(VMP_CreateTimeQueryMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr)
        return ONS_ProcessResult(326);
    if (VMP_Encode_Req(pstObj.get()) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get syetem time Encode Req failed.");
        BP_FreeMsgData(pstObj->pstReqMsg);
        return ONS_ProcessResult(326);
    }
    // The message bodies are filled in only after VMP_Encode_Req has succeeded; the same order is
    // kept in QueryTime and SendTimeCfg.
    pstObj->stUserLog.Body()->u32LoginID = 0xFFFFFFFF;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    if (ONS_VMP_SendSync(pstObj.get(), VMP_MSG_TIME_QUERY, "conf") != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get system date and time.");
        return ONS_ProcessResult(326);
    }
    const uint8_t u8Flags = pstObj->stFlags.Body()->u8Flags;
    // The DST element is optional in the answer. When it is absent the zeroed copy means DST off,
    // and the zone text comes out without rules.
    VMP_DST_S stDst{};
    if (pstObj->stDst.pstIe != nullptr)
        stDst = *pstObj->stDst.Body();
    auto *pstSys = static_cast<struct tt__SystemDateTime *>(ONS_PUB_SoapMallocZero(sizeof(struct tt__SystemDateTime)));
    auto *pstZone = static_cast<struct tt__TimeZone *>(ONS_PUB_SoapMallocZero(sizeof(struct tt__TimeZone)));
    if (pstSys == nullptr || pstZone == nullptr)
        return ONS_ProcessResult(256);
    // Bit 0x02 of the flags marks NTP mode; SetSystemDateAndTime and SetNTP set the same bit.
    pstSys->DateTimeType = (u8Flags & 0x02) != 0 ? tt__SetDateTimeType__NTP : tt__SetDateTimeType__Manual;
    pstSys->DaylightSavings = stDst.u32Enable == 1 ? true_ : false_;
    char szTz[128];
    const ONS_DST_RULE_S stStart{stDst.stStart.u8Month, stDst.stStart.u8Week, stDst.stStart.u8Weekday,
                                 stDst.stStart.u8Hour};
    const ONS_DST_RULE_S stEnd{stDst.stEnd.u8Month, stDst.stEnd.u8Week, stDst.stEnd.u8Weekday, stDst.stEnd.u8Hour};
    const uint32_t u32Ret = ONS_DEVICE_TZText(pstObj->stZone.Body()->u8TimeZone, stDst.u32Enable != 0, stStart, stEnd,
                                              stDst.u8Bias, szTz, sizeof(szTz));
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to trans int time to string time, err is: %u.", u32Ret);
        return ONS_ProcessResult(u32Ret);
    }
    pstZone->TZ = ONS_PUB_SoapStrdup(szTz);
    pstSys->TimeZone = pstZone;
    // If this time falls in DST, the bias is taken off before either breakdown: a bias of 60
    // removes 3600 seconds. Local time and UTC are then both derived from the same corrected t, so
    // they describe one instant.
    time_t t = static_cast<time_t>(pstObj->stTime.Body()->u32Value);
    struct tm stLocal{};
    if (localtime_r(&t, &stLocal) != nullptr && stLocal.tm_isdst > 0)
        t -= static_cast<time_t>(stDst.u8Bias) * 60;
    struct tm stUtc{};
    (void)localtime_r(&t, &stLocal);
    (void)gmtime_r(&t, &stUtc);
    pstSys->LocalDateTime = DateTimeOf(stLocal);
    pstSys->UTCDateTime = DateTimeOf(stUtc);
    if (pstSys->LocalDateTime == nullptr || pstSys->UTCDateTime == nullptr)
        return ONS_ProcessResult(256);
    pstRsp->SystemDateAndTime = pstSys;
    return SOAP_OK;
}

} // extern "C"

namespace {

// Checked after each digit, so the running value never exceeds 1000009 and cannot overflow even a
// 32-bit long. It also keeps the later hours * 60 in range.
constexpr long kMaxTzNumber = 100000;

/* A decimal number with an optional sign, stopping at the first other
 * character; false when no digit or beyond any sensible value. */
bool ReadNumber(const char *psz, long *plValue)
{
    // The sign is applied only at the end, and *plValue is written only on success. "-8" gives -8,
    // "5EDT" gives 5 and a lone "-" fails.
    long lSign = 1;
    if (*psz == '+' || *psz == '-') {
        lSign = *psz == '-' ? -1 : 1;
        psz++;
    }
    if (*psz < '0' || *psz > '9')
        return false;
    long lValue = 0;
    for (; *psz >= '0' && *psz <= '9'; psz++) {
        lValue = lValue * 10 + (*psz - '0');
        if (lValue > kMaxTzNumber)
            return false;
    }
    *plValue = lSign * lValue;
    return true;
}

/* "h", "+h", "-h", "h:m": minutes west of UTC. */
bool ParseHourAndMinute(const std::string &str, long *plHours, long *plMinutes)
{
    const size_t ulColon = str.find(':');
    long lHours = 0;
    long lMinutes = 0;
    if (!ReadNumber(str.c_str(), &lHours))
        return false;
    if (ulColon != std::string::npos) {
        // The minutes run from the colon to the next space. Without a space find returns npos, and
        // the resulting huge count makes substr take the rest of the string.
        const std::string strMin = str.substr(ulColon + 1, str.find(' ', ulColon) - ulColon - 1);
        // The minute part may not carry a direction of its own; that comes from the hours.
        if (!ReadNumber(strMin.c_str(), &lMinutes) || lMinutes < 0 || lMinutes > 59)
            return false;
        // Minutes follow the sign of the hours so that the two can simply be added: "-5:30"
        // becomes -5 and -30, which callers combine as -5 * 60 - 30 = -330.
        if (lHours < 0)
            lMinutes = -lMinutes;
    }
    *plHours = lHours;
    *plMinutes = lMinutes;
    return true;
}

// Finds the table row for a POSIX offset. The input counts west as positive and the table east,
// hence the negation: "-8" arrives as -480 and matches 480 at index 27. An offset without its own
// row is refused, not rounded to a neighbour.
bool ZoneIndexOf(long lOffsetMinutes, uint8_t *pu8Index)
{
    for (size_t i = 0; i < sizeof(gstOnsTmZoneTbl) / sizeof(gstOnsTmZoneTbl[0]); i++)
        if (gstOnsTmZoneTbl[i].lMinutes == -lOffsetMinutes) {
            *pu8Index = static_cast<uint8_t>(i);
            return true;
        }
    ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input timezone time[%ld].", lOffsetMinutes);
    return false;
}

bool StartsOffset(char c)
{
    return c == '+' || c == '-' || (c >= '0' && c <= '9');
}

/* "m.w.d/h" into a rule: 0, 102 or 113. */
uint32_t ParseRule(const std::string &str, ONS_DST_RULE_S *pstRule)
{
    // Each separator is searched for after the previous one, so "3.5.0/2" passes while a rule with
    // missing or misordered separators fails. The hour is mandatory here, although POSIX lets it
    // be left out.
    const size_t ulDot1 = str.find('.');
    const size_t ulDot2 = ulDot1 == std::string::npos ? std::string::npos : str.find('.', ulDot1 + 1);
    const size_t ulSlash = ulDot2 == std::string::npos ? std::string::npos : str.find('/', ulDot2 + 1);
    if (ulSlash == std::string::npos)
        return BP_E_PARAM;
    const std::string strHour = str.substr(ulSlash + 1);
    // The rule structure holds whole hours only, so "2:30" is refused with its own code instead of
    // being cut to 2.
    if (strHour.find(':') != std::string::npos) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOTSUPP, "The Dst Hour Time[%s] does not supported now.", strHour.c_str());
        return BP_E_NOTSUPP;
    }
    long lMonth = 0, lWeek = 0, lDay = 0, lHour = 0;
    // ReadNumber stops at the first other character, so each field can be read in place from the
    // full string: the month ends at the first dot and the weekday at the slash.
    if (!ReadNumber(str.c_str(), &lMonth) || !ReadNumber(str.c_str() + ulDot1 + 1, &lWeek) ||
        !ReadNumber(str.c_str() + ulDot2 + 1, &lDay) || !ReadNumber(strHour.c_str(), &lHour))
        return BP_E_PARAM;
    /* Every value checked in full: nothing wraps into range. */
    if (lMonth < 1 || lMonth > 12 || lWeek < 0 || lWeek > 5 || lDay < 0 || lDay > 7 || lHour < 0 || lHour > 24)
        return BP_E_PARAM;
    // The rule is written only after every field has passed. Months are stored from 0, so
    // "3.5.0/2" becomes {2, 5, 0, 2}.
    pstRule->u8Month = static_cast<uint8_t>(lMonth - 1);
    pstRule->u8Week = static_cast<uint8_t>(lWeek);
    pstRule->u8Weekday = static_cast<uint8_t>(lDay);
    pstRule->u8Hour = static_cast<uint8_t>(lHour);
    return 0;
}

} // namespace

// Reads POSIX TZ text, either a plain "CST-8" or a full "CET-1CEST,M3.5.0/2,M10.5.0/3". The zone
// is chosen by the offset alone; the name must be there but is not compared with the table. Use
// pstOut only when 0 is returned, because the zone index may already be filled in when a later
// part fails.
uint32_t ONS_DEVICE_ParseTimeZone(const char *pszTz, ONS_TZ_INFO_S *pstOut)
{
    if (pszTz == nullptr || pstOut == nullptr)
        return BP_E_PARAM;
    const std::string strTz = pszTz;
    // All four characters must occur for the text to be read with rules. Otherwise it is treated
    // as a plain offset and whatever follows the number is ignored: "EST5EDT" gives the zone at
    // -300 with bRules false.
    const bool bRules = strTz.find(',') != std::string::npos && strTz.find('/') != std::string::npos &&
                        strTz.find('.') != std::string::npos && strTz.find('M') != std::string::npos;
    size_t i = 0;
    // The cast matters: isalpha is undefined for negative values, which a plain char can hold for
    // bytes above 127.
    while (i < strTz.size() && isalpha(static_cast<unsigned char>(strTz[i])))
        i++;
    if (i == 0 || i == strTz.size() || !StartsOffset(strTz[i]) || strTz.size() - i > 64) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input timezone[%s].", pszTz);
        return BP_E_PARAM;
    }
    const std::string strRest = strTz.substr(i);
    *pstOut = ONS_TZ_INFO_S{};
    long lStdH = 0, lStdM = 0;
    if (!bRules) {
        if (!ParseHourAndMinute(strRest, &lStdH, &lStdM) || !ZoneIndexOf(lStdH * 60 + lStdM, &pstOut->u8ZoneIndex))
            return BP_E_PARAM;
        return 0;
    }
    // The standard offset contains no letters, so the first capital marks the start of the DST
    // name. In "-1CEST,M3.5.0/2,M10.5.0/3" that is position 2, leaving "-1" as the offset.
    size_t ulUpper = 0;
    while (ulUpper < strRest.size() && !isupper(static_cast<unsigned char>(strRest[ulUpper])))
        ulUpper++;
    if (ulUpper == 0 || ulUpper > 31 || ulUpper == strRest.size())
        return BP_E_PARAM;
    if (!ParseHourAndMinute(strRest.substr(0, ulUpper), &lStdH, &lStdM) ||
        !ZoneIndexOf(lStdH * 60 + lStdM, &pstOut->u8ZoneIndex))
        return BP_E_PARAM;
    const std::string strDst = strRest.substr(ulUpper, 63);
    const size_t ulComma = strDst.find(',');
    if (ulComma == std::string::npos)
        return BP_E_PARAM;
    // Everything before the comma is the DST name plus its optional offset, such as "CEST" or
    // "JDT-10".
    const std::string strDstName = strDst.substr(0, ulComma);
    size_t j = 0;
    while (j < strDstName.size() && isalpha(static_cast<unsigned char>(strDstName[j])))
        j++;
    // The POSIX default of one hour applies when no offset follows the DST name.
    long lBias = 60;
    if (j < strDstName.size()) {
        long lDstH = 0, lDstM = 0;
        if (!StartsOffset(strDstName[j]) || !ParseHourAndMinute(strDstName.substr(j), &lDstH, &lDstM)) {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input DST timezone[%s].", strDst.c_str());
            return BP_E_PARAM;
        }
        // The bias is the distance between the two offsets, and its sign is dropped. For
        // "JST-9:30JDT-10" this is (-10 + 9) * 60 + (0 + 30) = -30, stored as 30.
        lBias = (lDstH - lStdH) * 60 + (lDstM - lStdM);
        if (lBias < 0)
            lBias = -lBias;
        if (lDstH == 0 && lDstM == 0)
            lBias = 0;
    }
    // Only these four steps are accepted, which also guarantees that the bias fits the uint8_t it
    // is stored in.
    if (lBias != 30 && lBias != 60 && lBias != 90 && lBias != 120) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input DstTime Offset[%u].", static_cast<unsigned>(lBias));
        return BP_E_PARAM;
    }
    std::string strRules = strDst.substr(ulComma + 1);
    // The rules end at the first space and are limited to 31 characters.
    strRules = strRules.substr(0, strRules.find(' ')).substr(0, 31);
    if (strRules.size() < 2)
        return BP_E_PARAM;
    // The comma divides start from end. In "M3.5.0/2,M10.5.0/3" it is at 8, so the start rule is
    // characters 1 to 7, "3.5.0/2", and the end rule begins after the next M.
    const size_t ulNext = strRules.find(',', 1);
    if (ulNext == std::string::npos)
        return BP_E_PARAM;
    const size_t ulEndM = strRules.find('M', ulNext);
    if (ulEndM == std::string::npos)
        return BP_E_PARAM;
    uint32_t u32Ret = ParseRule(strRules.substr(1, ulNext - 1), &pstOut->stStart);
    if (u32Ret == 0)
        u32Ret = ParseRule(strRules.substr(ulEndM + 1), &pstOut->stEnd);
    if (u32Ret != 0)
        return u32Ret;
    // Set last, so bRules being true means that both rules and the bias are valid.
    pstOut->bRules = true;
    pstOut->u8Bias = static_cast<uint8_t>(lBias);
    return 0;
}

namespace {

// A second set from the same client is skipped while fewer than this many seconds have passed
// since its last successful one.
constexpr uint32_t kSetTimeGuardSec = 30;

/* The set-time guard: the client of the last successful set and when
 * (monotonic seconds). Server thread only. */
struct ONS_SET_TIME_GUARD_S {
    uint32_t u32ClientIp;
    // Taken from the monotonic clock, because the wall clock is the very thing being changed.
    uint32_t u32MonoSec;
};
ONS_SET_TIME_GUARD_S g_stSetTimeGuard{};

/* What "conf" answers to a time query. */
struct ONS_TIME_INFO_S {
    VMP_TIME_ZONE_S stZone;
    uint8_t u8Flags;
    VMP_NTP_SERVER_S stNtp;
    uint32_t u32Time;
    bool bHasDst;
    VMP_DST_S stDst;
    VMP_NTP_DOMAIN_S stDomain;
};

// Fetches the current time settings from "conf" as the basis for GetNTP and both setters. Returns
// 0 or an error code; on error *pstOut is left as it was.
uint32_t QueryTime(ONS_TIME_INFO_S *pstOut)
{
    VMP_OBJ_PTR<VMP_TIME_QUERY_MSG_S> pstObj(VMP_CreateTimeQueryMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create query time vmp.");
        return BP_E_NOMEM;
    }
    if (VMP_Encode_Req(pstObj.get()) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Get syetem time Encode Req failed.");
        BP_FreeMsgData(pstObj->pstReqMsg);
        // The request has just been freed, so the pointer is cleared to keep the object from
        // referring to it.
        pstObj->pstReqMsg = nullptr;
        return BP_E_GENERAL;
    }
    pstObj->stUserLog.Body()->u32LoginID = 0xFFFFFFFF;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    // The step only selects the log text; whether the query succeeded is decided by u32Ret.
    ONS_ASK_STEP_E eStep = ONS_ASK_DONE;
    const uint32_t u32Ret = ONS_VMP_SendSync(pstObj.get(), VMP_MSG_TIME_QUERY, "conf", &eStep);
    switch (eStep) {
    case ONS_ASK_DONE: break;
    case ONS_ASK_NO_MODULE: ONS_LOG(BP_LOG_ERROR, u32Ret, "Get module id failed."); break;
    case ONS_ASK_NOT_SENT: ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to send get system and time message."); break;
    case ONS_ASK_REFUSED: ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to get system date and time."); break;
    case ONS_ASK_UNDECODED: ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode response msg."); break;
    }
    if (u32Ret != 0)
        return u32Ret;
    *pstOut = ONS_TIME_INFO_S{};
    // Bodies are copied by value because the message object goes away when this function returns.
    pstOut->stZone = *pstObj->stZone.Body();
    pstOut->u8Flags = pstObj->stFlags.Body()->u8Flags;
    pstOut->stNtp = *pstObj->stNtp.Body();
    pstOut->u32Time = pstObj->stTime.Body()->u32Value;
    // bHasDst lets callers tell a missing DST element from one that is present but all zero;
    // SetNTP relies on it to send the element back only if it came.
    if (pstObj->stDst.Body() != nullptr) {
        pstOut->bHasDst = true;
        pstOut->stDst = *pstObj->stDst.Body();
    }
    pstOut->stDomain = *pstObj->stDomain.Body();
    // Terminated by force so that a name filling the whole array can still be used as a C string.
    pstOut->stDomain.szDomain[sizeof(pstOut->stDomain.szDomain) - 1] = '\0';
    return 0;
}

/* A time change (603) to "conf"; the optional elements only when given. */
uint32_t SendTimeCfg(const VMP_TIME_ZONE_S &stZone, uint8_t u8Flags, const VMP_NTP_SERVER_S &stNtp, uint32_t u32Time,
                     const VMP_DST_S *pstDst, const char *pszDomain)
{
    VMP_OBJ_PTR<VMP_TIME_CFG_MSG_S> pstObj(VMP_CreateTimeCfgMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_E_NOMEM;
    // Presence must be settled before encoding, and the contents are filled in afterwards. The
    // same two pointers guard the writes below, so a body is touched only if its element was
    // marked present.
    pstObj->stDst.u32Present = pstDst != nullptr ? 1 : 0;
    pstObj->stDomain.u32Present = pszDomain != nullptr ? 1 : 0;
    if (VMP_Encode_Req(pstObj.get()) != 0) {
        BP_FreeMsgData(pstObj->pstReqMsg);
        pstObj->pstReqMsg = nullptr;
        return BP_E_GENERAL;
    }
    VMP_USER_LOG_INFO_S *pstLog = pstObj->stUserLog.Body();
    pstLog->u32LoginID = 0xFFFFFFFF;
    memcpy(pstLog->szUserName, "admin", 5);
    *pstObj->stZone.Body() = stZone;
    pstObj->stFlags.Body()->u8Flags = u8Flags;
    *pstObj->stNtp.Body() = stNtp;
    pstObj->stTime.Body()->u32Value = u32Time;
    if (pstDst != nullptr)
        *pstObj->stDst.Body() = *pstDst;
    if (pszDomain != nullptr)
        snprintf(pstObj->stDomain.Body()->szDomain, sizeof(pstObj->stDomain.Body()->szDomain), "%s", pszDomain);
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    return ONS_VMP_SendSync(pstObj.get(), VMP_MSG_TIME_CFG, "conf");
}

/* UTC seconds of an ONVIF date and time, every field range-checked. */
bool UtcSecondsOf(const struct tt__DateTime &stDt, int64_t *ps64Sec)
{
    const struct tt__Date &d = *stDt.Date;
    const struct tt__Time &t = *stDt.Time;
    // Every field is checked because timegm would not fail on a bad one but shift it, turning 30
    // February into a day in March. The month is tested before ONS_PUB_DaysOfMonth is called with
    // it, counted from 0. The limit of 2105 is the last full year whose seconds fit in 32 bits.
    // Date and Time must be non-null, which the caller checks.
    if (d.Year < 1970 || d.Year > 2105 || d.Month < 1 || d.Month > 12 || d.Day < 1 ||
        d.Day > ONS_PUB_DaysOfMonth(d.Year, d.Month - 1) || t.Hour < 0 || t.Hour > 23 || t.Minute < 0 ||
        t.Minute > 59 || t.Second < 0 || t.Second > 59)
        return false;
    struct tm stTm{};
    stTm.tm_year = d.Year - 1900;
    stTm.tm_mon = d.Month - 1;
    stTm.tm_mday = d.Day;
    stTm.tm_hour = t.Hour;
    stTm.tm_min = t.Minute;
    stTm.tm_sec = t.Second;
    *ps64Sec = static_cast<int64_t>(timegm(&stTm));
    return true;
}

// Tells whether this client has set the time within the last 30 seconds. Skipping does not renew
// the period: after a set at second 100, a request at 129 is skipped and one at 130 goes through.
bool SetTimeNotNeeded(struct soap *pstSoap)
{
    const uint32_t u32Now = static_cast<uint32_t>(SYS_ClockMonoMs() / 1000);
    const uint32_t u32Ip = static_cast<uint32_t>(pstSoap->ip);
    // The unsigned difference stays correct even when the seconds counter wraps around.
    if (g_stSetTimeGuard.u32ClientIp == u32Ip && u32Now - g_stSetTimeGuard.u32MonoSec < kSetTimeGuardSec) {
        ONS_LOG(BP_LOG_DETAIL, 0, "Do not need set time.");
        return true;
    }
    return false;
}

// Applies a request in two messages to "conf": the first carries the zone and DST settings, the
// second the mode, NTP server and clock value. Returns 0 or a code for ONS_ProcessResult. It does
// no access check of its own, so the handlers must verify the user before calling it.
uint32_t SetSystemDateAndTime(struct soap *pstSoap, const struct _tds__SetSystemDateAndTime *pstReq)
{
    if (pstReq == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param pstRequest.");
        return 320;
    }
    // A skipped request is reported as success, so 0 does not prove that anything was changed.
    if (SetTimeNotNeeded(pstSoap))
        return 0;
    ONS_TIME_INFO_S stNow{};
    if (QueryTime(&stNow) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get system time info.");
        return 326;
    }
    // Starts from the current settings, so the switch dates and bias survive unless the zone text
    // brings new ones. Only the enable switch is taken from the request each time.
    VMP_DST_S stDst = stNow.stDst;
    stDst.u32Enable = pstReq->DaylightSavings == true_ ? 1 : 0;
    VMP_TIME_ZONE_S stZone = stNow.stZone;
    // This bit stays set for both messages; the second one adds the mode, giving 0x0A for NTP or
    // 0x09 for manual.
    uint8_t u8Flags = 0x08;
    if (pstReq->TimeZone != nullptr && pstReq->TimeZone->TZ != nullptr) {
        ONS_TZ_INFO_S stTz{};
        if (ONS_DEVICE_ParseTimeZone(pstReq->TimeZone->TZ, &stTz) != 0) {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to parse TimeZone info.");
            return 326;
        }
        stZone.u8TimeZone = stTz.u8ZoneIndex;
        stZone.u32Reserved = stTz.bRules ? 1 : 0;
        if (stTz.bRules) {
            // Months count from 0 on both sides, so they are copied without adjustment.
            stDst.stStart = VMP_DST_POINT_S{stTz.stStart.u8Month, stTz.stStart.u8Week, stTz.stStart.u8Weekday,
                                            stTz.stStart.u8Hour};
            stDst.stEnd =
                VMP_DST_POINT_S{stTz.stEnd.u8Month, stTz.stEnd.u8Week, stTz.stEnd.u8Weekday, stTz.stEnd.u8Hour};
            stDst.u8Bias = stTz.u8Bias;
        }
    } else {
        stZone.u32Reserved = 1;
    }
    if (SendTimeCfg(stZone, u8Flags, VMP_NTP_SERVER_S{}, 0, &stDst, nullptr) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Set time dst info failed.");
        return 326;
    }
    // Held in 64 bits so that the offsets below can push it under zero or past 32 bits without
    // wrapping before the range check. It begins with the device's own time, for requests without
    // a complete UTCDateTime.
    int64_t s64Time = stNow.u32Time;
    bool bGiven = false;
    if (pstReq->UTCDateTime != nullptr && pstReq->UTCDateTime->Date != nullptr && pstReq->UTCDateTime->Time != nullptr) {
        if (!UtcSecondsOf(*pstReq->UTCDateTime, &s64Time)) {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input UTCDateTime.");
            return 320;
        }
        bGiven = true;
    }
    long lZoneMinutes = 0;
    ONS_PUB_Time_ZoneTime(stZone.u8TimeZone, &lZoneMinutes);
    s64Time += static_cast<int64_t>(lZoneMinutes) * 60;
    int s32Dst = 0;
    if (bGiven) {
        // Takes the zone offset off again to recover the UTC instant that localtime_r needs. For
        // 12:00 UTC in a zone at 60, with DST in effect and a bias of 60, the value sent ends up
        // two hours later, at 14:00.
        const time_t t = static_cast<time_t>(s64Time - static_cast<int64_t>(lZoneMinutes) * 60);
        struct tm stLocal{};
        if (localtime_r(&t, &stLocal) != nullptr && stLocal.tm_isdst > 0) {
            s32Dst = 1;
            s64Time += static_cast<int64_t>(stDst.u8Bias) * 60;
        }
    }
    ONS_LOG(BP_LOG_DETAIL, 0, "The time dst enable is: %d.", s32Dst);
    if (pstReq->DateTimeType == tt__SetDateTimeType__NTP) {
        u8Flags |= 0x02;
    } else if (pstReq->DateTimeType == tt__SetDateTimeType__Manual) {
        u8Flags |= 0x01;
    } else {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input DateTimeType[%d].", static_cast<int>(pstReq->DateTimeType));
        return 320;
    }
    // The message carries an unsigned 32-bit time. Midnight UTC on 1 January 1970 in a zone at
    // -300 gives -18000 and is refused here instead of wrapping to a far future date.
    if (s64Time < 0 || s64Time > static_cast<int64_t>(UINT32_MAX))
        return 320;
    // No DST element this time, as it already went with the first message.
    if (SendTimeCfg(stZone, u8Flags, stNow.stNtp, static_cast<uint32_t>(s64Time), nullptr, nullptr) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Set system date and time failed.");
        return 326;
    }
    // Recorded only after both messages succeeded, so a failed attempt can be repeated at once.
    g_stSetTimeGuard.u32ClientIp = static_cast<uint32_t>(pstSoap->ip);
    g_stSetTimeGuard.u32MonoSec = static_cast<uint32_t>(SYS_ClockMonoMs() / 1000);
    return 0;
}

// inet_pton returns 1 only for a complete dotted address; a host name gives 0.
bool IsDottedIpv4(const char *psz)
{
    struct in_addr stAddr{};
    return inet_pton(AF_INET, psz, &stAddr) == 1;
}

} // namespace

// Forgets the last set, so the next request is not skipped on its account.
void ONS_DEVICE_ClearSetTimeInfo()
{
    g_stSetTimeGuard = ONS_SET_TIME_GUARD_S{};
}

extern "C" {

// Checks the right to change the configuration before anything is read or sent. The check receives
// no soap handle, which is why gpstOnsCurSoap is set first; the NTP handlers keep the same order.
int __tds__SetSystemDateAndTime(struct soap *pstSoap, struct _tds__SetSystemDateAndTime *pstReq,
                                struct _tds__SetSystemDateAndTimeResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(SetSystemDateAndTime(pstSoap, pstReq));
}

// Reports the NTP server as a single manual entry. Outside NTP mode the answer is still a success
// but holds no entry.
int __tds__GetNTP(struct soap *pstSoap, struct _tds__GetNTP *pstReq, struct _tds__GetNTPResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr)
        return ONS_ProcessResult(320);
    ONS_TIME_INFO_S stNow{};
    if (QueryTime(&stNow) != 0)
        return ONS_ProcessResult(326);
    auto *pstInfo = static_cast<struct tt__NTPInformation *>(ONS_PUB_SoapMallocZero(sizeof(struct tt__NTPInformation)));
    if (pstInfo == nullptr)
        return ONS_ProcessResult(256);
    pstInfo->FromDHCP = false_;
    if ((stNow.u8Flags & 0x02) != 0) {
        auto *pstHost = static_cast<struct tt__NetworkHost *>(ONS_PUB_SoapMallocZero(sizeof(struct tt__NetworkHost)));
        if (pstHost == nullptr) {
            ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc NTPManual memory.");
            return ONS_ProcessResult(256);
        }
        char szAddr[64] = {};
        (void)BP_inet_ntop(&stNow.stNtp.stAddr, szAddr, sizeof(szAddr));
        // The domain field may also hold a dotted address. That is not reported as a DNS name: it
        // falls through, like an empty domain, to the branches that use the numeric address.
        if (stNow.stDomain.szDomain[0] != '\0' && !IsDottedIpv4(stNow.stDomain.szDomain)) {
            pstHost->Type = tt__NetworkHostType__DNS;
            pstHost->DNSname = ONS_PUB_SoapStrdup(stNow.stDomain.szDomain);
        } else if (stNow.stNtp.stAddr.u16Family == BP_ADDR_FAMILY_IPV4) {
            pstHost->Type = tt__NetworkHostType__IPv4;
            pstHost->IPv4Address = ONS_PUB_SoapStrdup(szAddr);
        } else {
            pstHost->Type = tt__NetworkHostType__IPv6;
            pstHost->IPv6Address = ONS_PUB_SoapStrdup(szAddr);
        }
        pstInfo->__sizeNTPManual = 1;
        pstInfo->NTPManual = pstHost;
    }
    pstRsp->NTPInformation = pstInfo;
    return SOAP_OK;
}

// Makes the first manual entry the NTP server; further entries are ignored. The host is validated
// completely before any message is sent, so a bad one changes nothing.
int __tds__SetNTP(struct soap *pstSoap, struct _tds__SetNTP *pstReq, struct _tds__SetNTPResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    if (pstReq == nullptr || pstRsp == nullptr || pstReq->__sizeNTPManual <= 0 || pstReq->NTPManual == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Ons Ptz Input param failed.");
        return ONS_ProcessResult(320);
    }
    const struct tt__NetworkHost &stHost = pstReq->NTPManual[0];
    if (stHost.Type == tt__NetworkHostType__IPv4) {
        if (stHost.IPv4Address == nullptr) {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "IP address is null.");
            return ONS_ProcessResult(320);
        }
        if (ONS_PUB_VerifyIP(stHost.IPv4Address) != 1) {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "IP address:[%s] is invalid.", stHost.IPv4Address);
            return ONS_ProcessResult(261);
        }
    } else if (stHost.Type == tt__NetworkHostType__DNS) {
        if (stHost.DNSname == nullptr) {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "DNS name is null.");
            return ONS_ProcessResult(320);
        }
    } else {
        // IPv6 ends here too, although GetNTP can report such a server.
        ONS_LOG(BP_LOG_ERROR, BP_E_NOTSUPP, "Network host type[%u] is not support.", static_cast<unsigned>(stHost.Type));
        return ONS_ProcessResult(325);
    }
    /* The clock follows NTP first; the guard may skip this, the change below
     * still names the server. */
    struct _tds__SetSystemDateAndTime stToNtp{};
    stToNtp.DateTimeType = tt__SetDateTimeType__NTP;
    stToNtp.DaylightSavings = false_;
    (void)SetSystemDateAndTime(pstSoap, &stToNtp);
    // Queried after the switch above, so the message below builds on the settings now in force.
    ONS_TIME_INFO_S stNow{};
    uint32_t u32Ret = QueryTime(&stNow);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed Get system time info, err is: %u.", u32Ret);
        return ONS_ProcessResult(326);
    }
    // With a DNS name the current numeric address is kept and the name is sent beside it. With an
    // IPv4 address pszDomain stays null, so the domain element is left out.
    VMP_NTP_SERVER_S stNtp = stNow.stNtp;
    char szName[128] = {};
    const char *pszDomain = nullptr;
    if (stHost.Type == tt__NetworkHostType__DNS) {
        snprintf(szName, sizeof(szName), "%s", stHost.DNSname);
        pszDomain = szName;
    } else {
        (void)BP_inet_pton(BP_ADDR_FAMILY_IPV4, stHost.IPv4Address, &stNtp.stAddr);
    }
    /* The manual bit goes: "conf" sets the clock by hand and never takes the
     * server when both bits come (the switch above may have been skipped). */
    const uint8_t u8Flags = static_cast<uint8_t>((stNow.u8Flags & ~0x01) | 0x02);
    // Flags of 0x09 go out as 0x0A: manual off, NTP on, the other bits kept. Zone and time are
    // sent back as they were read, and the DST element only if "conf" had supplied one.
    u32Ret = SendTimeCfg(stNow.stZone, u8Flags, stNtp, stNow.u32Time,
                         stNow.bHasDst ? &stNow.stDst : nullptr, pszDomain);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed Set NTP server, err is: %u.", u32Ret);
        return ONS_ProcessResult(326);
    }
    return SOAP_OK;
}

} // extern "C"
