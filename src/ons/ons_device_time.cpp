/*
 * Device service: the clock as ONVIF shows it.
 */
#include <cstdio>
#include <cstring>
#include <cctype>
#include <ctime>
#include <string>

#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_time.h"
#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_time.h"

namespace {

struct ONS_TM_ZONE_S {
    long lMinutes;
    const char *pszStd;
    const char *pszDst;
};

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
    const long lHours = -(lMinutes / 60);
    const long lMins = lMinutes % 60 < 0 ? -(lMinutes % 60) : lMinutes % 60;
    if (lMins == 0)
        snprintf(pszOut, ulSize, "%ld", lHours);
    else if (lHours == 0 && bDstEast)
        snprintf(pszOut, ulSize, "-%ld:%ld", lHours, lMins);
    else
        snprintf(pszOut, ulSize, "%ld:%ld", lHours, lMins);
}

struct tt__DateTime *DateTimeOf(const struct tm &stTm)
{
    auto *pstDt = static_cast<struct tt__DateTime *>(ONS_PUB_SoapMallocZero(sizeof(struct tt__DateTime)));
    auto *pstDate = static_cast<struct tt__Date *>(ONS_PUB_SoapMallocZero(sizeof(struct tt__Date)));
    auto *pstTime = static_cast<struct tt__Time *>(ONS_PUB_SoapMallocZero(sizeof(struct tt__Time)));
    if (pstDt == nullptr || pstDate == nullptr || pstTime == nullptr)
        return nullptr;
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

uint32_t ONS_DEVICE_TZText(uint32_t u32ZoneIndex, bool bDst, const ONS_DST_RULE_S &stStart,
                           const ONS_DST_RULE_S &stEnd, uint8_t u8Bias, char *pszOut, size_t ulSize)
{
    long lMinutes = 0;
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
    char szRules[64];
    snprintf(szRules, sizeof(szRules), "M%u.%u.%u/%u,M%u.%u.%u/%u", stStart.u8Month + 1u, stStart.u8Week,
             stStart.u8Weekday, stStart.u8Hour, stEnd.u8Month + 1u, stEnd.u8Week, stEnd.u8Weekday, stEnd.u8Hour);
    if (u8Bias == 60) {
        snprintf(pszOut, ulSize, "%s%s%s,%s", pstRow->pszStd, szStd, pstRow->pszDst, szRules);
        return 0;
    }
    const long lDstMinutes = lMinutes + u8Bias;
    char szDst[32];
    OffsetText(lDstMinutes, lDstMinutes > 0, szDst, sizeof(szDst));
    snprintf(pszOut, ulSize, "%s%s%s%s,%s", pstRow->pszStd, szStd, pstRow->pszDst, szDst, szRules);
    return 0;
}

extern "C" {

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
    pstObj->stUserLog.Body()->u32LoginID = 0xFFFFFFFF;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    if (ONS_VMP_SendSync(pstObj.get(), VMP_MSG_TIME_QUERY, "conf") != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get system date and time.");
        return ONS_ProcessResult(326);
    }
    const uint8_t u8Flags = pstObj->stFlags.Body()->u8Flags;
    VMP_DST_S stDst{};
    if (pstObj->stDst.pstIe != nullptr)
        stDst = *pstObj->stDst.Body();
    auto *pstSys = static_cast<struct tt__SystemDateTime *>(ONS_PUB_SoapMallocZero(sizeof(struct tt__SystemDateTime)));
    auto *pstZone = static_cast<struct tt__TimeZone *>(ONS_PUB_SoapMallocZero(sizeof(struct tt__TimeZone)));
    if (pstSys == nullptr || pstZone == nullptr)
        return ONS_ProcessResult(256);
    pstSys->DateTimeType = (u8Flags & 0x02) != 0 ? tt__SetDateTimeType__NTP : tt__SetDateTimeType__Manual;
    pstSys->DaylightSavings = stDst.u32Enable == 1 ? true_ : false_;
    char szTz[128];
    const ONS_DST_RULE_S stStart{stDst.stStart.u8Month, stDst.stStart.u8Week, stDst.stStart.u8Weekday,
                                 stDst.stStart.u8Hour};
    const ONS_DST_RULE_S stEnd{stDst.stEnd.u8Month, stDst.stEnd.u8Week, stDst.stEnd.u8Weekday, stDst.stEnd.u8Hour};
    const uint32_t u32Ret = ONS_DEVICE_TZText(pstObj->stZone.Body()->u8TimeZone, stDst.u32Enable != 0, stStart, stEnd,
                                              stDst.u8Bias, szTz, sizeof(szTz));
    if (u32Ret != 0)
        return ONS_ProcessResult(u32Ret);
    pstZone->TZ = ONS_PUB_SoapStrdup(szTz);
    pstSys->TimeZone = pstZone;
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

constexpr long kMaxTzNumber = 100000;

/* A decimal number with an optional sign, stopping at the first other
 * character; false when no digit or beyond any sensible value. */
bool ReadNumber(const char *psz, long *plValue)
{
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
        const std::string strMin = str.substr(ulColon + 1, str.find(' ', ulColon) - ulColon - 1);
        if (!ReadNumber(strMin.c_str(), &lMinutes) || lMinutes < 0 || lMinutes > 59)
            return false;
        if (lHours < 0)
            lMinutes = -lMinutes;
    }
    *plHours = lHours;
    *plMinutes = lMinutes;
    return true;
}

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
    const size_t ulDot1 = str.find('.');
    const size_t ulDot2 = ulDot1 == std::string::npos ? std::string::npos : str.find('.', ulDot1 + 1);
    const size_t ulSlash = ulDot2 == std::string::npos ? std::string::npos : str.find('/', ulDot2 + 1);
    if (ulSlash == std::string::npos)
        return BP_E_PARAM;
    const std::string strHour = str.substr(ulSlash + 1);
    if (strHour.find(':') != std::string::npos) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOTSUPP, "The Dst Hour Time[%s] does not supported now.", strHour.c_str());
        return BP_E_NOTSUPP;
    }
    long lMonth = 0, lWeek = 0, lDay = 0, lHour = 0;
    if (!ReadNumber(str.c_str(), &lMonth) || !ReadNumber(str.c_str() + ulDot1 + 1, &lWeek) ||
        !ReadNumber(str.c_str() + ulDot2 + 1, &lDay) || !ReadNumber(strHour.c_str(), &lHour))
        return BP_E_PARAM;
    /* Every value checked in full: nothing wraps into range. */
    if (lMonth < 1 || lMonth > 12 || lWeek < 0 || lWeek > 5 || lDay < 0 || lDay > 7 || lHour < 0 || lHour > 24)
        return BP_E_PARAM;
    pstRule->u8Month = static_cast<uint8_t>(lMonth - 1);
    pstRule->u8Week = static_cast<uint8_t>(lWeek);
    pstRule->u8Weekday = static_cast<uint8_t>(lDay);
    pstRule->u8Hour = static_cast<uint8_t>(lHour);
    return 0;
}

} // namespace

uint32_t ONS_DEVICE_ParseTimeZone(const char *pszTz, ONS_TZ_INFO_S *pstOut)
{
    if (pszTz == nullptr || pstOut == nullptr)
        return BP_E_PARAM;
    const std::string strTz = pszTz;
    const bool bRules = strTz.find(',') != std::string::npos && strTz.find('/') != std::string::npos &&
                        strTz.find('.') != std::string::npos && strTz.find('M') != std::string::npos;
    size_t i = 0;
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
    const std::string strDstName = strDst.substr(0, ulComma);
    size_t j = 0;
    while (j < strDstName.size() && isalpha(static_cast<unsigned char>(strDstName[j])))
        j++;
    long lBias = 60;
    if (j < strDstName.size()) {
        long lDstH = 0, lDstM = 0;
        if (!StartsOffset(strDstName[j]) || !ParseHourAndMinute(strDstName.substr(j), &lDstH, &lDstM)) {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input DST timezone[%s].", strDst.c_str());
            return BP_E_PARAM;
        }
        lBias = (lDstH - lStdH) * 60 + (lDstM - lStdM);
        if (lBias < 0)
            lBias = -lBias;
        if (lDstH == 0 && lDstM == 0)
            lBias = 0;
    }
    if (lBias != 30 && lBias != 60 && lBias != 90 && lBias != 120) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input DstTime Offset[%ld].", lBias);
        return BP_E_PARAM;
    }
    std::string strRules = strDst.substr(ulComma + 1);
    strRules = strRules.substr(0, strRules.find(' ')).substr(0, 31);
    if (strRules.size() < 2)
        return BP_E_PARAM;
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
    pstOut->bRules = true;
    pstOut->u8Bias = static_cast<uint8_t>(lBias);
    return 0;
}
