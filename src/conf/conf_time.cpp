/*
 * Time, time zone, daylight saving and NTP: the time query (602) and set
 * (603), the zone re-applied at start-up, the NTP thread and its cron
 * line, and the DST instants of recent years for the backup code.
 *
 * The clock and the zone are platform state (platform/bp/bp_time.h); the
 * settings are records 14, 98 and 112.
 */
#include "src/conf/conf_time.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/drv/drv_vcap.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_cron.h"
#include "platform/sys/sys_file.h"
#include "platform/sys/sys_path.h"
#include "src/conf/conf_handlers.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_net.h"
#include "src/frame/core_sysval.h"
#include "src/frame/user_func.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

constexpr const char *kZoneInfoDir = "/usr/share/zoneinfo";
// Bits of the flags byte in the time messages. In a set, manual or clock wins over NTP, the DST
// bit is handled before either, and a byte of exactly kFlagFormat skips the time steps. The query
// answers with manual or NTP, plus DST: NTP with daylight saving gives 0x02 | 0x08 = 0x0A.
constexpr uint8_t kFlagManual = 0x01;
constexpr uint8_t kFlagNtp = 0x02;
constexpr uint8_t kFlagDst = 0x08;
constexpr uint8_t kFlagFormat = 0x10;
constexpr uint8_t kFlagClock = 0x20;

uint32_t ZoneToMinutes(uint32_t u32Index, int32_t *ps32Min)
{
    return CORE_ZoneIndexToMinutes(u32Index, ps32Min);
}

// Turns the stored DST record into the platform's rule. The start and end points are copied
// bytewise, so the two point types must keep the same layout. u8Second comes from the caller: the
// previously stored bias in a time set, 0 at start-up.
BP_DST_RULE_S DstBlock(const CFG_DST_S &stDst, uint8_t u8Second)
{
    BP_DST_RULE_S st{};
    st.u8Enable = static_cast<uint8_t>(stDst.u16Enable);
    st.u8Second = u8Second;
    st.u16BiasMin = stDst.u16Bias;
    memcpy(&st.stStart, &stDst.stStart, sizeof(st.stStart));
    memcpy(&st.stEnd, &stDst.stEnd, sizeof(st.stEnd));
    return st;
}

std::string CronLine(uint32_t u32Interval, uint32_t u32NtpNum, const std::string &strServer)
{
    char acLine[256];
    char acNtp[256];
    std::snprintf(acNtp, sizeof(acNtp), "ntpdate -u %d %s;hwclock -w", static_cast<int>(u32NtpNum), strServer.c_str());
    const std::string strCmd = std::string("root ") + acNtp;
    switch (u32Interval) {
    case 5:
    case 10:
    case 15:
    case 30:
        std::snprintf(acLine, sizeof(acLine), "*/%u * * * * %s", u32Interval, strCmd.c_str());
        break;
    case 60:
    case 120:
    case 180:
    case 360:
    case 720:
        std::snprintf(acLine, sizeof(acLine), "0 */%u * * * %s", u32Interval / 60, strCmd.c_str());
        break;
    case 1440:
        std::snprintf(acLine, sizeof(acLine), "0 0 * * * %s", strCmd.c_str());
        break;
    case 10080:
        std::snprintf(acLine, sizeof(acLine), "0 0 * * 0 %s", strCmd.c_str());
        break;
    default:
        std::snprintf(acLine, sizeof(acLine), "0 */3 * * * %s", strCmd.c_str());
        break;
    }
    return acLine;
}

// Heap copy of what the NTP thread needs, so that it does not depend on the request. Once the
// thread has started it owns the job and deletes it; StartNtp deletes it only if the thread could
// not be created.
struct NtpJob {
    std::string strServer;
    uint16_t u16Port;
};

/* One NTP run: sync, keep the clock, tell the camera side. */
void *__Conf_Time_NtpThread(void *pvArg)
{
    NtpJob *pstJob = static_cast<NtpJob *>(pvArg);
    uint32_t u32Ret = BP_NtpSync(pstJob->strServer.c_str(), pstJob->u16Port);
    // The hardware clock is saved only after a successful sync, and the camera side is told only
    // if both steps worked. The error branch therefore reports a failed save as well as a failed
    // sync.
    if (u32Ret == 0)
        u32Ret = BP_RtcSave();
    if (u32Ret == 0) {
        VMP_OBJ_PTR<VMP_NOTIFY_NTP_ISDONE_INNER_MSG_S> pstObj(
            VMP_CreateNotifyNtpIsdoneInnerMsg(gpstConfMod->stMod.u32ModId, nullptr, nullptr));
        if (pstObj != nullptr && VMP_Encode_Req(pstObj.get()) == 0)
            (void)CONF_SendInner("oag_ctrl", VMP_MSG_NOTIFY_NTP_ISDONE_INNER, pstObj.get(), true);
        else if (pstObj != nullptr && pstObj->pstReqMsg != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
    } else {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "NTP sync with %s failed.", pstJob->strServer.c_str());
    }
    delete pstJob;
    return nullptr;
}

/* The three ways a time set ends: the first failing step's code, or 0. */
struct TimeSetCtx {
    VMP_TIME_CFG_MSG_S *pstMsg;
    uint8_t u8Flags;
    // Clock reading from before any change. The handler compares it with the clock at the end and
    // passes both to the time change notice.
    int64_t s64Now;
    CORE_CFG_TIME_S stTime;
    CFG_DST_S stDstStored;
    CFG_DST_S stDst; /* the working copy W */
    // Set once the ntpdate line has been edited, so the handler reloads cron a single time after
    // all edits.
    bool bCronTouched;
};

uint32_t SetZoneAndDst(TimeSetCtx &ctx)
{
    const uint32_t u32Index = ctx.pstMsg->stZone.Body()->u8TimeZone;
    int32_t s32Off = 0;
    if (ZoneToMinutes(u32Index, &s32Off) != 0) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to switch timezone!");
        return BP_E_PARAM;
    }
    (void)Cfg_Set(CFG_DST_CMD, &ctx.stDst);
    BP_TIME_ZONE_S stZone{s32Off, 0, u32Index, ctx.stDst.u16Enable};
    BP_DST_RULE_S stRule = DstBlock(ctx.stDst, static_cast<uint8_t>(ctx.stDstStored.u16Bias));
    // The time argument is 0 where SetClock passes the new time: as at start-up, only the zone and
    // the rule are to be applied. The DST record has already been written at this point.
    uint32_t u32Ret = BP_SetTimeWithZone(0, &stZone, kZoneInfoDir, &stRule);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set time, err[%d]", static_cast<int>(u32Ret));
        return u32Ret;
    }
    (void)CONF_PassOnAsync("oag_ctrl", ctx.pstMsg->pstReqMsg);
    return BP_OK;
}

/* 0x01 and 0x20: the clock (and zone). *pbSkip when the time falls in the
 * repeated hour at the end of DST. */
uint32_t SetClock(TimeSetCtx &ctx, bool *pbSkip)
{
    const uint32_t u32Index = ctx.pstMsg->stZone.Body()->u8TimeZone;
    int32_t s32Off = 0;
    if (ZoneToMinutes(u32Index, &s32Off) != 0) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to switch timezone!");
        return BP_E_PARAM;
    }
    const uint32_t u32Time = ctx.pstMsg->stTime.Body()->u32Value;
    BP_TIME_ZONE_S stZone{s32Off, 0, u32Index, ctx.stDst.u16Enable};
    if (BP_IsValidSystemTime(u32Time, &stZone) != 1) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid time value[%ld]!", static_cast<long>(u32Time));
        return BP_E_PARAM;
    }
    // __Conf_Time_CheckDstIsEnd reads the DST record itself. With kFlagDst set it sees what
    // SetZoneAndDst has just stored, otherwise the earlier values. A hit is no error: the clock
    // stays as it is and the request is answered with 0.
    if (__Conf_Time_CheckDstIsEnd(u32Index, u32Time) == 1) {
        CONF_LOG(BP_LOG_NOTICE, 0, "DST jump back, cannot syn time.");
        *pbSkip = true;
        return BP_OK;
    }
    BP_DST_RULE_S stRule = DstBlock(ctx.stDst, static_cast<uint8_t>(ctx.stDstStored.u16Bias));
    uint32_t u32Ret = BP_SetTimeWithZone(u32Time, &stZone, kZoneInfoDir, &stRule);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set time, err[%d]", static_cast<int>(u32Ret));
    return u32Ret;
}

/* The server text of an NTP set: IE 801, else IE 516's address. */
uint32_t NtpServerText(const VMP_TIME_CFG_MSG_S *pstMsg, std::string *pstrServer)
{
    // A domain in the request wins over the address. The name is checked before it is encoded, and
    // the address text passes through the same check, so both routes give BP_E_PARAM for a server
    // that is not acceptable.
    if (pstMsg->stDomain.u32Present != 0) {
        char szText[128];
        CONF_CopyText(szText, sizeof(szText), pstMsg->stDomain.Body()->szDomain, 127);
        if (!CORE_IsValidNtpServer(szText))
            return BP_E_PARAM;
        char szEnc[256];
        uint32_t u32Ret = BP_UrlEncode(szText, szEnc, sizeof(szEnc));
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode URL(%s)", szText);
            return u32Ret;
        }
        *pstrServer = szEnc;
        return BP_OK;
    }
    char szAddr[64];
    if (BP_inet_ntop(&pstMsg->stNtp.Body()->stAddr, szAddr, sizeof(szAddr)) != 0) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to convert ipaddr!");
        return BP_E_PARAM;
    }
    *pstrServer = szAddr;
    return CORE_IsValidNtpServer(szAddr) ? BP_OK : BP_E_PARAM;
}

uint32_t StartNtp(TimeSetCtx &ctx, const std::string &strServer)
{
    const VMP_NTP_SERVER_S *pstNtp = ctx.pstMsg->stNtp.Body();
    auto *pstJob = new (std::nothrow) NtpJob{strServer, pstNtp->u16Port};
    if (pstJob == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory!");
        return BP_E_NOMEM;
    }
    // The thread does one sync right away, and the cron line takes care of the repeats. After a
    // successful start pstJob belongs to the thread and must not be touched here.
    uint32_t u32Ret = BP_thr_create(__Conf_Time_NtpThread, pstJob);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create thread!");
        delete pstJob;
        return u32Ret;
    }
    u32Ret = SYS_CronEdit("ntpdate", CronLine(pstNtp->u16Interval, pstNtp->u16Port, strServer));
    // Set before the result is looked at, so cron is reloaded after a failed edit too.
    ctx.bCronTouched = true;
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to start NTP server!");
        return BP_E_GENERAL;
    }
    return BP_OK;
}

/* Step 6 of a time set. */
uint32_t ApplyTimeMode(TimeSetCtx &ctx, bool *pbAnswerNow)
{
    VMP_TIME_CFG_MSG_S *pstMsg = ctx.pstMsg;
    // Manual and clock are tested first, so flags of 0x03 set the clock and ignore the NTP bit. A
    // failure and the skipped repeated hour both end the request through *pbAnswerNow, the second
    // with code 0.
    if ((ctx.u8Flags & (kFlagManual | kFlagClock)) != 0) {
        bool bSkip = false;
        uint32_t u32Ret = SetClock(ctx, &bSkip);
        if (u32Ret != 0 || bSkip) {
            *pbAnswerNow = true;
            return u32Ret;
        }
        // Only the manual bit changes the stored record, to the new zone with NTP off. With 0x20
        // alone the clock is set and the record stays as it was.
        if ((ctx.u8Flags & kFlagManual) != 0) {
            CORE_CFG_TIME_S stNew = ctx.stTime;
            stNew.u32TimeZone = pstMsg->stZone.Body()->u8TimeZone;
            stNew.u32NtpEnable = 0;
            u32Ret = Cfg_Set(CFG_TIME_CMD, &stNew);
            if (u32Ret != 0) {
                CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set time info");
                *pbAnswerNow = true;
                return u32Ret;
            }
        }
        (void)CONF_PassOnAsync("oag_ctrl", pstMsg->pstReqMsg);
        return BP_OK;
    }
    if ((ctx.u8Flags & kFlagNtp) == 0)
        return BP_OK;
    std::string strServer;
    uint32_t u32Ret = NtpServerText(pstMsg, &strServer);
    if (u32Ret == 0)
        u32Ret = StartNtp(ctx, strServer);
    if (u32Ret != 0) {
        *pbAnswerNow = true;
        return u32Ret;
    }
    CORE_CFG_TIME_S stNew = ctx.stTime;
    // Name and address exclude each other in the record: storing one clears the other. The query
    // relies on this, as it looks at the name first and turns to the address only when the name is
    // empty. The name is stored as received, not in its encoded form.
    if (pstMsg->stDomain.u32Present != 0) {
        memset(&stNew.stNtpAddr, 0, sizeof(stNew.stNtpAddr));
        CONF_CopyText(stNew.szNtpServer, sizeof(stNew.szNtpServer), pstMsg->stDomain.Body()->szDomain, 127);
    } else {
        memset(stNew.szNtpServer, 0, sizeof(stNew.szNtpServer));
        stNew.stNtpAddr = pstMsg->stNtp.Body()->stAddr;
    }
    stNew.u32NtpEnable = 1;
    stNew.u16NtpNum = pstMsg->stNtp.Body()->u16Port;
    stNew.u16NtpInterval = pstMsg->stNtp.Body()->u16Interval;
    u32Ret = Cfg_Set(CFG_TIME_CMD, &stNew);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set time info");
        /* Not recorded, so not scheduled either. */
        (void)SYS_CronEdit("ntpdate", "");
        *pbAnswerNow = true;
        return u32Ret;
    }
    return BP_OK;
}

void SetDateFormat(const TimeSetCtx &ctx)
{
    if ((ctx.u8Flags & kFlagFormat) == 0 || ctx.pstMsg->stDateFormat.u32Present == 0)
        return;
    const VMP_DATE_FORMAT_S *pstIe = ctx.pstMsg->stDateFormat.Body();
    CFG_DATE_FORMAT_S stFmt{pstIe->u16Value1, pstIe->u16Value2, pstIe->u8Value3, {}};
    (void)Cfg_Set(CFG_DATE_FORMAT_CMD, &stFmt);
    /* The local display changed it itself: it needs no event. */
    uint32_t u32MmiId = 0;
    // If the "mmi" module cannot be found, the event is sent, since the source cannot be matched
    // against it.
    if (BP_GetModuleID(gpstConfMod->stMod.hModHandle, "mmi", &u32MmiId) == 0 &&
        ctx.pstMsg->pstReqMsg->u32SrcModId == u32MmiId)
        return;
    BP_EVENT_S stEv{1, CONF_EV_SYS_DATETIME_FORMAT_CHANGE, sizeof(stFmt), &stFmt};
    uint32_t u32Ret = BP_SendEvent(gpstConfMod->stMod.hModHandle, &stEv);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to send datetimeformat change event.",
                 static_cast<unsigned long>(u32Ret));
}

} // namespace

// Inverse of ZoneToMinutes. It tries indexes 0 to 33 and the first match wins, so zones with the
// same offset all come back as the lowest index. 630 minutes is answered with 29 before the
// search. An unknown offset sets *pu32Index to 0xFFFF and returns BP_E_PARAM.
uint32_t __Conf_Time_MinutesToZone(int32_t s32Minutes, uint32_t *pu32Index)
{
    if (pu32Index == nullptr)
        return BP_E_NULL;
    if (s32Minutes == 630) {
        *pu32Index = 29;
        return BP_OK;
    }
    for (uint32_t i = 0; i < 34; i++) {
        int32_t s32Off = 0;
        if (ZoneToMinutes(i, &s32Off) == 0 && s32Off == s32Minutes) {
            *pu32Index = i;
            return BP_OK;
        }
    }
    *pu32Index = 0xFFFF;
    return BP_E_PARAM;
}

// Returns 1 when u32Time lies around the end of daylight saving. A missing record, DST switched
// off or an unknown zone all give 0, so SetClock goes on to set the time in these cases.
uint32_t __Conf_Time_CheckDstIsEnd(uint32_t u32Index, uint32_t u32Time)
{
    CFG_DST_S stDst{};
    if (Cfg_Get(CFG_DST_CMD, &stDst) != 0) {
        CONF_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Fail to get DST cfg.");
        return 0;
    }
    if (stDst.u16Enable != 1)
        return 0;
    int32_t s32Off = 0;
    if (ZoneToMinutes(u32Index, &s32Off) != 0) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Fail to get timezone.");
        return 0;
    }
    struct tm stTm {};
    (void)BP_LocalTime(SYS_ClockRealTimeSec(), &stTm);
    BP_DST_POINT_S stEnd{};
    memcpy(&stEnd, &stDst.stEnd, sizeof(stEnd));
    /* The end hour is daylight time: its UTC instant takes off the offset
     * and the bias. */
    const int64_t s64End = BP_TimeToUTC(static_cast<uint32_t>(stTm.tm_year + 1900), &stEnd) -
                           (static_cast<int64_t>(s32Off) + stDst.u16Bias) * 60;
    // The window reaches one bias to each side of the end, both edges included. With an offset of
    // 60, a bias of 60 and an end hour of 03:00, the end is 03:00 - 2 h = 01:00 UTC, and times
    // from 00:00 to 02:00 UTC count as a hit.
    const int64_t s64Bias = static_cast<int64_t>(stDst.u16Bias) * 60;
    return s64End - s64Bias <= static_cast<int64_t>(u32Time) && static_cast<int64_t>(u32Time) <= s64End + s64Bias
               ? 1
               : 0;
}

uint32_t CONF_TIME_ProcTimeQryReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_TIME_QUERY_MSG_S>(pstObj);
    // The response is created before the request is decoded, so even a decode failure can be
    // answered through the message object. The steps after it run only while u32Ret is 0, and the
    // first failure is the code sent back.
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "failed to create rsp msg, err[%d]", static_cast<int>(u32Ret));
        return u32Ret;
    }
    CFG_DST_S stDst{};
    CORE_CFG_TIME_S stTime{};
    CFG_DATE_FORMAT_S stFmt{};
    struct tm stTm {};
    BP_TIME_ZONE_S stZone{};
    uint32_t u32Index = 0;
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret == 0) {
        u32Ret = Cfg_Get(CFG_DST_CMD, &stDst);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get DST info");
    }
    // Without DST, or when its record could not be read and stDst is still zero, the bias is 0.
    const uint32_t u32Bias = stDst.u16Enable == 1 ? stDst.u16Bias : 0;
    if (u32Ret == 0) {
        u32Ret = BP_GetTimeWithZone(&stTm, &stZone, u32Bias);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get time, err[%d]", static_cast<int>(u32Ret));
    }
    if (u32Ret == 0) {
        // The zone in the answer comes from the offset the platform is running with, not from the
        // stored record.
        u32Ret = __Conf_Time_MinutesToZone(stZone.s32OffsetMin, &u32Index);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to switch timezone, err[%d]", static_cast<int>(u32Ret));
    }
    if (u32Ret == 0) {
        u32Ret = Cfg_Get(CFG_TIME_CMD, &stTime);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get time info");
    }
    if (u32Ret == 0) {
        // Optional parts must be marked present before the encode. A missing date format is only
        // logged and left out of the answer; it does not fail the query.
        pstMsg->stDateFormat.u32Present = Cfg_Get(CFG_DATE_FORMAT_CMD, &stFmt) == 0 ? 1 : 0;
        if (pstMsg->stDateFormat.u32Present == 0)
            CONF_LOG(BP_LOG_ERROR, 0, "Failed to get DateTimeFormat info");
        pstMsg->stDst.u32Present = 1;
        u32Ret = VMP_Encode_Rsp(pstMsg);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%d", static_cast<int>(u32Ret));
    }
    if (u32Ret != 0) {
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    VMP_DST_S *pstDstIe = pstMsg->stDst.Body();
    pstDstIe->u32Enable = stDst.u16Enable;
    memcpy(&pstDstIe->stStart, &stDst.stStart, sizeof(pstDstIe->stStart));
    memcpy(&pstDstIe->stEnd, &stDst.stEnd, sizeof(pstDstIe->stEnd));
    pstDstIe->u8Bias = static_cast<uint8_t>(stDst.u16Bias);
    int64_t s64Time = BP_MkTime(&stTm);
    // While daylight time is in force the bias is added to the result of BP_MkTime: a bias of 60
    // minutes adds 3600 seconds.
    if (stTm.tm_isdst > 0)
        s64Time += static_cast<int64_t>(u32Bias) * 60;
    pstMsg->stTime.Body()->u32Value = static_cast<uint32_t>(s64Time);
    pstMsg->stZone.Body()->u32Reserved = 0;
    pstMsg->stZone.Body()->u8TimeZone = static_cast<uint8_t>(u32Index);
    VMP_NTP_SERVER_S *pstNtp = pstMsg->stNtp.Body();
    pstNtp->stAddr = stTime.stNtpAddr;
    pstNtp->u16Port = stTime.u16NtpNum;
    pstNtp->u16Interval = stTime.u16NtpInterval;
    char *pszDomain = pstMsg->stDomain.Body()->szDomain;
    // The answer gives the server in both forms where it can. A stored name that is an IPv4
    // address also fills the address field; without a name, the stored address is written as text
    // into the domain field, which is left empty if that fails.
    if (stTime.szNtpServer[0] != '\0') {
        CONF_CopyText(pszDomain, sizeof(VMP_NTP_DOMAIN_S), stTime.szNtpServer, 127);
        BP_ADDR_S stAddr{};
        if (BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszDomain, &stAddr) == 0)
            pstNtp->stAddr = stAddr;
        else
            CONF_LOG(BP_LOG_DETAIL, 0, "NTP domain isn't an IP addr.domain=%s.", pszDomain);
    } else if (BP_inet_ntop(&stTime.stNtpAddr, pszDomain, sizeof(VMP_NTP_DOMAIN_S)) != 0) {
        /* No NTP server set (the factory state): no fault. */
        CONF_LOG(stTime.stNtpAddr.u16Family == 0 ? BP_LOG_DETAIL : BP_LOG_ERROR, BP_E_PARAM,
                 "Convert IP %x to str failed.", static_cast<unsigned>(stTime.stNtpAddr.au8Addr[0]));
        pszDomain[0] = '\0';
    }
    uint8_t u8Flags = stTime.u32NtpEnable == 1 ? kFlagNtp : kFlagManual;
    if (stDst.u16Enable == 1)
        u8Flags |= kFlagDst;
    pstMsg->stFlags.Body()->u8Flags = u8Flags;
    if (pstMsg->stDateFormat.u32Present != 0) {
        VMP_DATE_FORMAT_S *pstFmt = pstMsg->stDateFormat.Body();
        pstFmt->u16Value1 = stFmt.u16Value1;
        pstFmt->u16Value2 = stFmt.u16Value2;
        pstFmt->u8Value3 = stFmt.u8Value3;
    }
    CONF_SendObjRsp(pstMsg, 0);
    return 0;
}

uint32_t CONF_TIME_ProcTimeCfgReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_TIME_CFG_MSG_S>(pstObj);
    // The clock is read here, ahead of every step that could change it, because the comparison at
    // the end needs the old time.
    TimeSetCtx ctx{pstMsg, 0, SYS_ClockRealTimeSec(), {}, {}, {}, false};
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = CONF_SetOpening(pstMsg, 0, 501);
    if (u32Ret != 0)
        return u32Ret;
    ctx.u8Flags = pstMsg->stFlags.Body()->u8Flags;
    bool bAnswerNow = false;
    // A request for the date format alone goes straight to SetDateFormat, without touching clock,
    // zone, cron or records of time and DST.
    if (ctx.u8Flags != kFlagFormat) {
        /* An NTP server that could not go into the cron line changes
         * nothing at all. */
        std::string strServer;
        // The flag test matches the one by which ApplyTimeMode picks the NTP branch, so a bad
        // server is refused only if it would be used. The text is dropped here and produced again
        // in that branch, where other errors are dealt with.
        if ((ctx.u8Flags & (kFlagManual | kFlagClock)) == 0 && (ctx.u8Flags & kFlagNtp) != 0 &&
            NtpServerText(pstMsg, &strServer) == BP_E_PARAM) {
            CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid NTP server.");
            return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, BP_E_PARAM);
        }
        u32Ret = Cfg_Get(CFG_TIME_CMD, &ctx.stTime);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get time info");
            return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
        }
        // The old schedule is taken out before the new mode is applied; within this code only
        // StartNtp writes a line back.
        if (ctx.stTime.u32NtpEnable == 1) {
            (void)SYS_CronEdit("ntpdate", "");
            ctx.bCronTouched = true;
        }
        (void)Cfg_Get(CFG_DST_CMD, &ctx.stDstStored);
        ctx.stDst = ctx.stDstStored;
        if (pstMsg->stDst.u32Present != 0) {
            const VMP_DST_S *pstIe = pstMsg->stDst.Body();
            // Switching daylight saving off changes just the enable value. The stored start, end
            // and bias stay, because an IE with enable 0 does not overwrite them.
            if (pstIe->u32Enable != 0) {
                memcpy(&ctx.stDst.stStart, &pstIe->stStart, sizeof(ctx.stDst.stStart));
                memcpy(&ctx.stDst.stEnd, &pstIe->stEnd, sizeof(ctx.stDst.stEnd));
                ctx.stDst.u16Bias = pstIe->u8Bias;
            }
            ctx.stDst.u16Enable = static_cast<uint16_t>(pstIe->u32Enable);
        }
        // DST comes before the time mode, since the check in SetClock reads the record written
        // here. If this step fails, the time mode is not tried.
        if ((ctx.u8Flags & kFlagDst) != 0) {
            u32Ret = SetZoneAndDst(ctx);
            bAnswerNow = u32Ret != 0;
        }
        if (!bAnswerNow)
            u32Ret = ApplyTimeMode(ctx, &bAnswerNow);
        // Reloaded before the early answer, so that cron edits take effect also when a later step
        // has failed.
        if (ctx.bCronTouched)
            (void)SYS_CronReload();
        if (bAnswerNow)
            return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    SetDateFormat(ctx);
    if (DRV_DevSupportSnap() == 1 && (ctx.u8Flags & ~kFlagFormat) != 0)
        (void)CONF_PassOnAsync("net", pstMsg->pstReqMsg);
    const int64_t s64New = SYS_ClockRealTimeSec();
    // Without the format bit the time change is always reported. With it, the report is made only
    // if the clock, counted in seconds, differs from the reading at the start.
    if ((ctx.u8Flags & kFlagFormat) == 0 || s64New != ctx.s64Now) {
        u32Ret = CONF_Time_ProcTimeChangeForAnr(&gpstConfMod->stMod, static_cast<uint32_t>(ctx.s64Now),
                                                static_cast<uint32_t>(s64New));
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Conf send anr time change inner msg failed!");
            return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
        }
    }
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, 0);
}

uint32_t CONF_Time_ProcTimeChangeForAnr(CORE_MOD_S *pstMod, uint32_t u32Old, uint32_t u32New)
{
    uint32_t u32Able = 0;
    // Where the ability cannot be read or is 0 there is nobody to tell, and that counts as
    // success. Once it is present, a missing "anr" module is an error that the set handler passes
    // on in its answer.
    if (BP_Ability_Get(5, &u32Able) != 0 || u32Able == 0)
        return BP_OK;
    uint32_t u32AnrId = 0;
    if (BP_GetModuleID(pstMod->hModHandle, "anr", &u32AnrId) != 0) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMOD, "Failed get module id");
        return BP_E_NOMOD;
    }
    VMP_OBJ_PTR<VMP_TIME_CHANGE_INNER_MSG_S> pstObj(
        VMP_CreateTimeChangeInnerMsg(pstMod->u32ModId, nullptr, nullptr));
    if (pstObj == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Conf create time change inner msg failed!");
        return BP_E_NOMEM;
    }
    uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Conf VMP_Encode_Req failed!");
        BP_FreeMsgData(pstObj->pstReqMsg);
        return u32Ret;
    }
    pstObj->stTimeBefore.Body()->u32Value = u32Old;
    pstObj->stTimeAfter.Body()->u32Value = u32New;
    u32Ret = CONF_SendInner("anr", VMP_MSG_TIME_CHANGE_INNER, pstObj.get(), false);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Conf send sync msg failed!");
    return u32Ret;
}

uint32_t CONF_TimeDstInit()
{
    CFG_DST_S stDst{};
    /* Import and recovery remove the zone file: the stored zone applies. */
    std::string strZone;
    // Only a missing file triggers this; another read error leaves the zone alone. The content is
    // not used. A failure in this block is at most logged, and the DST check below still runs.
    if (SYS_ReadFile(SYS_Path(BP_TIME_ZONE_FILE), &strZone) == BP_E_NOTFOUND) {
        CORE_CFG_TIME_S stTime{};
        int32_t s32Off = 0;
        if (Cfg_Get(CFG_TIME_CMD, &stTime) == 0 && ZoneToMinutes(stTime.u32TimeZone, &s32Off) == 0) {
            (void)Cfg_Get(CFG_DST_CMD, &stDst);
            BP_TIME_ZONE_S stZone{s32Off, 0, stTime.u32TimeZone, stDst.u16Enable};
            BP_DST_RULE_S stRule = DstBlock(stDst, 0);
            uint32_t u32Ret = BP_SetTimeWithZone(0, &stZone, kZoneInfoDir, &stRule);
            if (u32Ret != 0)
                CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set stored zone %u", stTime.u32TimeZone);
        }
    }
    // Read again because the block above loads the record only when the zone file was missing.
    // From here on the function deals with one case: DST is on in the record but not configured on
    // the platform.
    uint32_t u32Ret = Cfg_Get(CFG_DST_CMD, &stDst);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get dst info.");
        return 0;
    }
    if (stDst.u16Enable != 1)
        return 0;
    if (BP_IsDstConfiged() == 1) {
        CONF_LOG(BP_LOG_NOTICE, 0, "Sys dst Is Enable.");
        return 0;
    }
    CONF_LOG(BP_LOG_NOTICE, 0, "Sys dst Is disable.");
    struct tm stTm {};
    BP_TIME_ZONE_S stZone{};
    // The running zone is read with a bias of 0, mapped to its index and set again together with
    // the DST rule. The offset thus stays as the platform gave it.
    u32Ret = BP_GetTimeWithZone(&stTm, &stZone, 0);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get zone");
        return u32Ret;
    }
    uint32_t u32Index = 0;
    u32Ret = __Conf_Time_MinutesToZone(stZone.s32OffsetMin, &u32Index);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to switch enum");
        return u32Ret;
    }
    CONF_LOG(BP_LOG_NOTICE, 0, "Succeed to zone enum[%u]", u32Index);
    stZone.u32Index = u32Index;
    stZone.u32DstEnable = stDst.u16Enable;
    BP_DST_RULE_S stRule = DstBlock(stDst, 0);
    u32Ret = BP_SetTimeWithZone(0, &stZone, kZoneInfoDir, &stRule);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set dst");
    return u32Ret;
}

uint32_t CONF_GetSysTimeInfo(CONF_DST_TIME_S *pstOut)
{
    if (pstOut == nullptr)
        return BP_E_PARAM;
    CFG_DST_S stDst{};
    if (Cfg_Get(CFG_DST_CMD, &stDst) != 0) {
        CONF_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get DST info");
        return BP_E_GENERAL;
    }
    const uint32_t u32Bias = stDst.u16Enable == 1 ? stDst.u16Bias : 0;
    struct tm stTm {};
    BP_TIME_ZONE_S stZone{};
    uint32_t u32Ret = BP_GetTimeWithZone(&stTm, &stZone, u32Bias);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get time.");
        return u32Ret;
    }
    // Cleared first, so unused year pairs read as 0. With DST off the caller gets the zone offset
    // and zeros for the rest.
    memset(pstOut, 0, sizeof(*pstOut));
    pstOut->s32Zone = stZone.s32OffsetMin;
    if (stDst.u16Enable != 1)
        return BP_OK;
    const CONF_DST_POINT_S &s = stDst.stStart;
    const CONF_DST_POINT_S &e = stDst.stEnd;
    uint32_t u32Wrap = 0;
    const uint8_t au8S[] = {s.u8Month, s.u8Week, s.u8Weekday, s.u8Hour};
    const uint8_t au8E[] = {e.u8Month, e.u8Week, e.u8Weekday, e.u8Hour};
    // The first field that differs, from month down to hour, decides whether the period crosses
    // the new year. A start month of 9 and an end month of 3 set u32Wrap to 1, so the pair for
    // 2024 ends in 2025. If all four are equal it stays 0.
    for (size_t i = 0; i < sizeof(au8S); i++) {
        if (au8S[i] != au8E[i]) {
            u32Wrap = au8S[i] > au8E[i] ? 1 : 0;
            break;
        }
    }
    struct tm stUtc {};
    const int64_t s64Now = SYS_ClockRealTimeSec();
    const time_t tNow = static_cast<time_t>(s64Now);
    gmtime_r(&tNow, &stUtc);
    const uint32_t u32Year = static_cast<uint32_t>(stUtc.tm_year + 1900);
    if (u32Year <= 2013) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid year:%u.", u32Year);
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to trans dst time.");
        return BP_E_PARAM;
    }
    // Fills up to five pairs, newest first, and none for 2013 or earlier. In 2016 it gives 2016,
    // 2015 and 2014; in 2024 it gives 2024 down to 2020. The year check above makes sure that at
    // least the first pair is filled.
    for (uint32_t k = 0; u32Year - k > 2013 && k <= 4; k++) {
        const uint32_t u32Ys = u32Year - k;
        const uint32_t u32Ye = u32Year - k + u32Wrap;
        /* The start hour is standard time, the end hour daylight time. */
        auto fnPoint = [](uint32_t u32Y, const CONF_DST_POINT_S &p, int s32Dst) {
            struct tm stPoint {};
            stPoint.tm_year = static_cast<int>(u32Y) - 1900;
            // tm_mon counts from 0, so the stored month is used as a zero-based value as well: 9
            // is October.
            stPoint.tm_mon = p.u8Month;
            stPoint.tm_mday = static_cast<int>(BP_GetDateofMonth(u32Y, p.u8Month, p.u8Week, p.u8Weekday));
            stPoint.tm_hour = p.u8Hour;
            stPoint.tm_isdst = s32Dst;
            return stPoint;
        };
        const struct tm stS = fnPoint(u32Ys, s, 0);
        const struct tm stE = fnPoint(u32Ye, e, 1);
        pstOut->astPair[k].u32Start = static_cast<uint32_t>(BP_MkTime(&stS));
        pstOut->astPair[k].u32End = static_cast<uint32_t>(BP_MkTime(&stE));
    }
    pstOut->u32Bias = u32Bias;
    return BP_OK;
}
