/*
 * Device service: the clock as ONVIF shows it.
 */
#include <cstdio>
#include <cstring>
#include <ctime>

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

extern "C" int __tds__GetSystemDateAndTime(struct soap *pstSoap, struct _tds__GetSystemDateAndTime *,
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
