/*
 * Time, zone, DST and NTP end to end through the gateway: the platform
 * zone and clock as the result, GNU date and zdump as DST oracles, chronyd
 * as the NTP server.
 */
#include <filesystem>

#include "platform/sys/sys_cron.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/conf/conf_env.h"
#include "tests/support/time_peers.h"

namespace {

// Seconds since the epoch for a UTC date and time. The clock parts default to zero, so Utc(2016,
// 7, 1) is midnight.
int64_t Utc(int y, int mon, int d, int h = 0, int mi = 0, int s = 0)
{
    return TestUtc(y, mon, d, h, mi, s);
}

// Reads the machine's real clock, while SYS_ClockRealTimeSec reads the platform's. The tests set
// the two apart and compare them, so don't swap one for the other.
int64_t HostNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Filled with designated initialisers, so a test names just the fields it cares about. A null
// pointer means TimeSet leaves that IE out of the request.
struct TimeSetArgs {
    // Bits as the tests use them: 0x01 manual time, 0x02 NTP, 0x08 DST rule, 0x10 date format,
    // 0x20 platform clock and zone without the record.
    uint8_t u8Flags = 0;
    // An index, not an hour offset: 14 gives +00:00, 15 gives +01:00 and 7 gives -05:00, but 27
    // gives +08:00 and 29 gives +10:30.
    uint8_t u8Zone = 14;
    uint32_t u32Time = 0;
    const VMP_DST_S *pstDst = nullptr;
    const char *pszDomain = nullptr;
    const char *pszAddr = "0.0.0.0";
    uint16_t u16Port = 123;
    uint16_t u16Interval = 60;
    const VMP_DATE_FORMAT_S *pstFormat = nullptr;
};

class ConfTime : public ConfEnv {
protected:
    // Builds the request without sending it; the caller hands it to Status. Zone, flags, NTP
    // server and time go into every request, so one meant just for a date format still carries
    // time 0 and zone 14. The flags must decide what is applied.
    VmpRequest TimeSet(const TimeSetArgs &a)
    {
        VMP_TIME_ZONE_S stZone{};
        stZone.u8TimeZone = a.u8Zone;
        VMP_TIME_FLAGS_S stFlags{};
        stFlags.u8Flags = a.u8Flags;
        VMP_NTP_SERVER_S stNtp{};
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, a.pszAddr, &stNtp.stAddr);
        stNtp.u16Port = a.u16Port;
        stNtp.u16Interval = a.u16Interval;
        VmpRequest stReq = Req(VMP_MSG_TIME_CFG);
        stReq.Ie(VMP_IE_TIME_ZONE, stZone)
            .Ie(VMP_IE_TIME_FLAGS, stFlags)
            .Ie(VMP_IE_NTP_SERVER, stNtp)
            .Ie(VMP_IE_SYS_TIME, VMP_U32_S{a.u32Time});
        if (a.pstDst != nullptr)
            stReq.Ie(VMP_IE_DST, *a.pstDst);
        if (a.pstFormat != nullptr)
            stReq.Ie(VMP_IE_DATE_FORMAT, *a.pstFormat);
        if (a.pszDomain != nullptr) {
            // Zeroed first and filled with a bounded print, so a long name is cut to fit and a
            // short one leaves zeros behind it.
            VMP_NTP_DOMAIN_S stDomain{};
            snprintf(stDomain.szDomain, sizeof(stDomain.szDomain), "%s", a.pszDomain);
            stReq.Ie(VMP_IE_NTP_DOMAIN, stDomain);
        }
        return stReq;
    }
    struct Query {
        uint32_t u32Status = 0xFFFF;
        VMP_TIME_ZONE_S stZone{};
        VMP_TIME_FLAGS_S stFlags{};
        VMP_U32_S stTime{};
        VMP_DST_S stDst{};
        VMP_NTP_DOMAIN_S stDomain{};
    };
    // The checks are EXPECT because an ASSERT can't be used in a function that returns a value. A
    // missing IE therefore fails the test but still hands back a zeroed struct.
    Query TimeQuery()
    {
        Query q;
        VmpFrame stRsp = Call(Req(VMP_MSG_TIME_QUERY));
        q.u32Status = stRsp.stHead.u16Status;
        EXPECT_TRUE(stRsp.IeAs(VMP_IE_TIME_ZONE, &q.stZone));
        EXPECT_TRUE(stRsp.IeAs(VMP_IE_TIME_FLAGS, &q.stFlags));
        EXPECT_TRUE(stRsp.IeAs(VMP_IE_SYS_TIME, &q.stTime));
        EXPECT_TRUE(stRsp.IeAs(VMP_IE_DST, &q.stDst));
        EXPECT_TRUE(stRsp.IeAs(VMP_IE_NTP_DOMAIN, &q.stDomain));
        return q;
    }
    // Reads the settings store directly instead of asking the gateway, so a test can tell what was
    // stored from what is applied or answered.
    CORE_CFG_TIME_S TimeRecord()
    {
        CORE_CFG_TIME_S st{};
        EXPECT_EQ(0u, Cfg_Get(CFG_TIME_CMD, &st));
        return st;
    }
};

// Months count from 0, the other parts as in a POSIX TZ rule: {2, 2, 0, 2} is the second Sunday of
// March at 02:00, written M3.2.0/2. The 60 is the bias in minutes.
const VMP_DST_S kUsRule{1, {2, 2, 0, 2}, {10, 1, 0, 2}, 60, {}};
// Week 5 means the last one of the month, so the end {9, 5, 0, 3} becomes M10.5.0/3.
const VMP_DST_S kEuRule{1, {2, 5, 0, 2}, {9, 5, 0, 3}, 60, {}};
// Starts in October and ends in February, so daylight time runs across the new year. This covers
// the case where the end month is smaller than the start month.
const VMP_DST_S kSouthRule{1, {9, 1, 0, 0}, {1, 3, 0, 0}, 60, {}};

} // namespace

TEST_F(ConfTime, ManualTimeZoneAndFlagsLeaveTheHostClock)
{
    const auto tpHost = std::chrono::system_clock::now();
    const uint32_t u32Set = static_cast<uint32_t>(Utc(2024, 5, 6, 7, 8, 9));
    ASSERT_EQ(0u, Status(TimeSet({.u8Flags = 0x01, .u8Zone = 27, .u32Time = u32Set})));
    EXPECT_EQ(SYS_ClockRealTimeSec(), u32Set);
    // POSIX turns the sign round: the name <+0800> is east of UTC, while the offset that follows
    // counts westward and reads -08:00.
    EXPECT_EQ(m_pRoot->ReadFile(BP_TIME_ZONE_FILE), "<+0800>-08:00\n");
    Query q = TimeQuery();
    EXPECT_EQ(q.u32Status, 0u);
    EXPECT_EQ(q.stZone.u8TimeZone, 27);
    EXPECT_EQ(q.stFlags.u8Flags, 0x01);
    EXPECT_EQ(q.stTime.u32Value, u32Set);
    EXPECT_EQ(TimeRecord().u32TimeZone, 27u);
    EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - tpHost), std::chrono::seconds(60));
    EXPECT_TRUE(m_pOag->WaitCmd(VMP_MSG_TIME_CFG)) << "the camera side hears of a clock set";

    /* A restart on the same root: the host clock first, then the saved one. */
    SYS_ClockSetRealTime(HostNow());
    // The line above moved the platform clock to the present, so only a load of the saved time can
    // bring it back to May 2024. The two seconds of tolerance below cover the time that passes
    // meanwhile.
    ASSERT_EQ(0u, BP_RtcLoad());
    EXPECT_NEAR(static_cast<double>(SYS_ClockRealTimeSec()), u32Set, 2.0);
    EXPECT_EQ(TimeQuery().stZone.u8TimeZone, 27);

    /* 0x03 takes the manual road only; NTP stays off. */
    CORE_CFG_TIME_S stRec = TimeRecord();
    // NTP is switched on by hand first. Otherwise the zero expected below would hold even if the
    // manual request left the field alone.
    stRec.u32NtpEnable = 1;
    ASSERT_EQ(0u, Cfg_Set(CFG_TIME_CMD, &stRec));
    ASSERT_EQ(0u, Status(TimeSet({.u8Flags = 0x03, .u8Zone = 27, .u32Time = u32Set + 100, .pszDomain = "x"})));
    EXPECT_EQ(TimeRecord().u32NtpEnable, 0u);
    EXPECT_EQ(SYS_CronCount("ntpdate"), 0u);
    EXPECT_EQ(SYS_ClockRealTimeSec(), u32Set + 100);

    /* 0x20 sets the platform's clock and zone but not the record. */
    ASSERT_EQ(0u, Status(TimeSet({.u8Flags = 0x20, .u8Zone = 14, .u32Time = u32Set + 200})));
    // Clock, zone file and record now hold values that tell them apart: u32Set + 200, zone 14 and
    // zone 27. The refusal loop below relies on this state.
    EXPECT_EQ(SYS_ClockRealTimeSec(), u32Set + 200);
    EXPECT_EQ(TimeRecord().u32TimeZone, 27u);
    EXPECT_EQ(m_pRoot->ReadFile(BP_TIME_ZONE_FILE), "<+0000>+00:00\n");

    /* Refusals change nothing. */
    const struct {
        // The last two rows use zone 14 with a time before 2000 or after 1 January 2038. The later
        // one still fits a signed 32-bit count, which runs out on 19 January 2038, so it is
        // refused by range and not by overflow.
        TimeSetArgs a;
        uint32_t u32Status;
    } kBad[] = {
        {{.u8Flags = 0x08, .u8Zone = 34}, 102},
        {{.u8Flags = 0x01, .u8Zone = 40, .u32Time = u32Set}, 102},
        {{.u8Flags = 0x01, .u8Zone = 14, .u32Time = static_cast<uint32_t>(Utc(1999, 12, 31))}, 102},
        {{.u8Flags = 0x01, .u8Zone = 14, .u32Time = static_cast<uint32_t>(Utc(2038, 1, 2))}, 102},
    };
    for (const auto &r : kBad) {
        SCOPED_TRACE(static_cast<int>(r.a.u8Zone));
        EXPECT_EQ(Status(TimeSet(r.a)), r.u32Status);
        EXPECT_EQ(SYS_ClockRealTimeSec(), u32Set + 200);
        EXPECT_EQ(TimeRecord().u32TimeZone, 27u);
        EXPECT_EQ(m_pRoot->ReadFile(BP_TIME_ZONE_FILE), "<+0000>+00:00\n");
    }
}

TEST_F(ConfTime, DateFormatEventComesFromClientsNotFromTheLocalDisplay)
{
    FakeModule &stMmi = AddModule("mmi", FakeModule::Mode::Answer);
    const VMP_DATE_FORMAT_S stFmt{1, 2, 3, {}};
    // The request carries time 0, so a gateway that ignored the flags would throw the clock back
    // to 1970. The comparison further down would catch that.
    const int64_t s64Before = SYS_ClockRealTimeSec();
    ASSERT_EQ(0u, Status(TimeSet({.u8Flags = 0x10, .pstFormat = &stFmt})));
    // The event reaches the watcher on its own path after the answer, hence the wait.
    ASSERT_TRUE(WaitUntil([&] { return m_pWatch->Events().size() == 1; }));
    EXPECT_EQ(m_pWatch->Events()[0].size(), 8u);
    CFG_DATE_FORMAT_S stRec{};
    ASSERT_EQ(0u, Cfg_Get(CFG_DATE_FORMAT_CMD, &stRec));
    EXPECT_EQ(stRec.u16Value2, 2);
    EXPECT_EQ(SYS_ClockRealTimeSec(), s64Before);

    /* The same from "mmi": stored, no event. */
    const VMP_DATE_FORMAT_S stFmt2{4, 5, 6, {}};
    VmpRequest stReq = TimeSet({.u8Flags = 0x10, .pstFormat = &stFmt2});
    // Status would send as a client, so the same request bytes are packed by hand into a message
    // that the "mmi" module sends.
    BP_MSG_HEAD_S *pstMsg = nullptr;
    const std::vector<uint8_t> vecBytes = stReq.Bytes();
    ASSERT_EQ(0u, BP_CreateLengthMsg(stMmi.Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
    memcpy(pstMsg, vecBytes.data(), vecBytes.size());
    // Must follow the memcpy, which overwrites the head along with the rest. The length counts the
    // bytes after the head, so the head is taken off.
    pstMsg->u32ContentLength = static_cast<uint32_t>(vecBytes.size()) - BP_MSG_HEAD_LEN;
    ASSERT_EQ(0u, stMmi.SendTo(m_pstConf->u32ModId, pstMsg));
    // SendTo leaves the message with the sender, which frees it here.
    BP_FreeMsgData(pstMsg);
    ASSERT_TRUE(WaitUntil([&] {
        CFG_DATE_FORMAT_S st{};
        return Cfg_Get(CFG_DATE_FORMAT_CMD, &st) == 0 && st.u16Value2 == 5;
    }));
    /* A later client change is the second event: none came in between. */
    const VMP_DATE_FORMAT_S stFmt3{7, 8, 9, {}};
    ASSERT_EQ(0u, Status(TimeSet({.u8Flags = 0x10, .pstFormat = &stFmt3})));
    // Waiting for two or more lets a stray event from "mmi" show up as a wrong count or wrong
    // content instead of a time-out.
    ASSERT_TRUE(WaitUntil([&] { return m_pWatch->Events().size() >= 2; }));
    ASSERT_EQ(m_pWatch->Events().size(), 2u);
    CFG_DATE_FORMAT_S stEv{};
    memcpy(&stEv, m_pWatch->Events()[1].data(), sizeof(stEv));
    // The middle value of {7, 8, 9}. A 5 here would mean that the change from "mmi" had raised the
    // event.
    EXPECT_EQ(stEv.u16Value2, 8);
}

TEST_F(ConfTime, DstRuleAgainstDateAndZdump)
{
    // pszTz serves twice, as the text expected in the zone file and as the zone given to date.
    // pszZdump names a zone of the system database with the same rule, or is null where none is
    // compared.
    const struct {
        const char *pszName;
        uint8_t u8Zone;
        VMP_DST_S stRule;
        const char *pszTz;
        const char *pszZdump;
    } kRows[] = {
        {"us", 7, kUsRule, "<-0500>+05:00<-0400>+04:00,M3.2.0/2,M11.1.0/2", "America/New_York"},
        {"eu", 15, kEuRule, "<+0100>-01:00<+0200>-02:00,M3.5.0/2,M10.5.0/3", "Europe/Berlin"},
        {"south", 11, kSouthRule, "<-0300>+03:00<-0200>+02:00,M10.1.0/0,M2.3.0/0", nullptr},
    };
    for (const auto &r : kRows) {
        SCOPED_TRACE(r.pszName);
        ASSERT_EQ(0u, Status(TimeSet({.u8Flags = 0x08, .u8Zone = r.u8Zone, .pstDst = &r.stRule})));
        // Fatal because the later checks compare the platform, which works from this file, with
        // date run on the same text.
        ASSERT_EQ(m_pRoot->ReadFile(BP_TIME_ZONE_FILE), std::string(r.pszTz) + "\n");
        CFG_DST_S stDst{};
        ASSERT_EQ(0u, Cfg_Get(CFG_DST_CMD, &stDst));
        EXPECT_EQ(stDst.u16Enable, 1);
        EXPECT_EQ(stDst.stEnd.u8Month, r.stRule.stEnd.u8Month);

        /* The query's DST flag at instants around the year against date. */
        std::vector<int64_t> vecInstants;
        // The step is 9 days plus 2 h 9 min 37 s, so the time of day drifts as well. It gives 41
        // instants in 2016.
        for (int64_t t = Utc(2016, 1, 3); t < Utc(2017, 1, 1); t += 9 * 86400 + 7777)
            vecInstants.push_back(t);
        std::vector<DateOracleRow> vecOracle = DateOracle(r.pszTz, vecInstants);
        ASSERT_EQ(vecOracle.size(), vecInstants.size());
        // Each fifth instant is queried, about 45 days apart: nine per rule, on both sides of the
        // changes.
        for (size_t i = 0; i < vecOracle.size(); i += 5) {
            SYS_ClockSetRealTime(vecOracle[i].s64Utc);
            Query q = TimeQuery();
            // Expected in winter and summer alike: the bit says that a rule is enabled, not that
            // daylight time is on now.
            EXPECT_NE(q.stFlags.u8Flags & 0x08, 0);
            EXPECT_EQ(q.stDst.stStart.u8Month, r.stRule.stStart.u8Month);
            /* IE 517 carries the bias while daylight time is on. */
            EXPECT_EQ(q.stTime.u32Value, vecOracle[i].s64Utc + (vecOracle[i].bDst ? 3600 : 0)) << vecOracle[i].s64Utc;
            struct tm stTm {};
            BP_LocalTime(vecOracle[i].s64Utc, &stTm);
            EXPECT_EQ(stTm.tm_isdst, vecOracle[i].bDst ? 1 : 0) << vecOracle[i].s64Utc;
            // The offset includes the bias. In the "us" row it is -18000 in winter and -14400 in
            // summer.
            EXPECT_EQ(stTm.tm_gmtoff, vecOracle[i].s32OffsetSec) << vecOracle[i].s64Utc;
        }

        /* CONF_GetSysTimeInfo in 2016: pairs for 2016, 2015 and 2014. */
        SYS_ClockSetRealTime(Utc(2016, 7, 1));
        CONF_DST_TIME_S stInfo{};
        ASSERT_EQ(0u, CONF_GetSysTimeInfo(&stInfo));
        EXPECT_EQ(stInfo.u32Bias, 60u);
        EXPECT_EQ(stInfo.astPair[3].u32Start, 0u);
        EXPECT_EQ(stInfo.astPair[4].u32End, 0u);
        std::vector<int64_t> vecEdges;
        // Each pair adds start - 1, start, end - 1 and end, in that order, which makes 12
        // instants. The loop below depends on the order.
        for (int k = 0; k < 3; k++)
            for (uint32_t t : {stInfo.astPair[k].u32Start, stInfo.astPair[k].u32End})
                vecEdges.insert(vecEdges.end(), {int64_t(t) - 1, int64_t(t)});
        std::vector<DateOracleRow> vecEdge = DateOracle(r.pszTz, vecEdges);
        ASSERT_EQ(vecEdge.size(), vecEdges.size());
        for (size_t i = 0; i < vecEdge.size(); i += 2) {
            /* Start: standard just before, daylight from it; end: the reverse. */
            const bool bStart = (i / 2) % 2 == 0;
            EXPECT_EQ(vecEdge[i].bDst, !bStart) << vecEdge[i].s64Utc;
            EXPECT_EQ(vecEdge[i + 1].bDst, bStart) << vecEdge[i + 1].s64Utc;
        }
        if (r.pszTz == std::string(kRows[2].pszTz)) {
            // The pair belongs to the year it starts in: it opens in October 2016 and closes on
            // the third Sunday of February 2017.
            EXPECT_GT(stInfo.astPair[0].u32End, Utc(2017, 1, 1)) << "southern end lies in the next year";
        }

        /* US and EU rules against zdump over 2014-2025. */
        if (r.pszZdump != nullptr) {
            std::vector<ZdumpChange> vecChanges = ZdumpChanges(r.pszZdump, 2014, 2025);
            // Twelve years with two changes each.
            ASSERT_EQ(vecChanges.size(), 24u);
            for (const ZdumpChange &c : vecChanges) {
                // Checks the very second of the change and the one before it, so a rule off by a
                // single second fails.
                EXPECT_EQ(BP_IsDstAt(c.s64Utc), c.bDstAfter ? 1u : 0u);
                EXPECT_EQ(BP_IsDstAt(c.s64Utc - 1), c.bDstAfter ? 0u : 1u);
            }
        }
    }
    /* A manual time in the repeated hour is answered but not applied. */
    SYS_ClockSetRealTime(Utc(2016, 7, 1));
    // The loop ended on the southern rule, so the US one has to be set again before its repeated
    // hour can be tried.
    ASSERT_EQ(0u, Status(TimeSet({.u8Flags = 0x08, .u8Zone = 7, .pstDst = &kUsRule})));
    // Clocks go back at 06:00 UTC that day. 05:30 UTC is 01:30 at -04:00, and 06:30 UTC is 01:30
    // again at -05:00.
    const uint32_t u32Repeated = static_cast<uint32_t>(Utc(2016, 11, 6, 5, 30)); /* 01:30 local, twice */
    EXPECT_EQ(0u, Status(TimeSet({.u8Flags = 0x01, .u8Zone = 7, .u32Time = u32Repeated})));
    EXPECT_NE(SYS_ClockRealTimeSec(), u32Repeated);
}

TEST_F(ConfTime, ZoneOf630MinutesAnswers29AndStartUpAppliesTheStoredZone)
{
    // 630 minutes is 10 h 30 min. The file is written directly, so the reload is needed for the
    // platform to take it up.
    m_pRoot->WriteFile(BP_TIME_ZONE_FILE, "<+1030>-10:30\n");
    BP_TimeZoneReload();
    EXPECT_EQ(TimeQuery().stZone.u8TimeZone, 29);

    /* No zone file (import or recovery removed it): start-up applies
     * records 14 and 98. */
    CORE_CFG_TIME_S stRec = TimeRecord();
    // Differs from the +10:30 set above, so the result can only come from the record.
    stRec.u32TimeZone = 15;
    ASSERT_EQ(0u, Cfg_Set(CFG_TIME_CMD, &stRec));
    // Same rule as kEuRule, but this record keeps the bias before start and end, so the constant
    // can't be used here.
    CFG_DST_S stDst{1, 60, {2, 5, 0, 2}, {9, 5, 0, 3}};
    ASSERT_EQ(0u, Cfg_Set(CFG_DST_CMD, &stDst));
    std::filesystem::remove(m_pRoot->Path(BP_TIME_ZONE_FILE));
    BP_TimeZoneReload();
    ASSERT_EQ(0u, CONF_TimeDstInit());
    EXPECT_EQ(m_pRoot->ReadFile(BP_TIME_ZONE_FILE), "<+0100>-01:00<+0200>-02:00,M3.5.0/2,M10.5.0/3\n");
}

TEST_F(ConfTime, NtpAgainstChronydAndItsCronLine)
{
    ChronyPeer stPeer;
    ASSERT_TRUE(stPeer.Ok());
    // Set before the request, because the message to "net" checked below depends on it.
    SYS_BoardSet("support_snap", "1");
    const int64_t s64Host = HostNow();
    // Three days slow, so landing within a second of the host clock takes a real answer from the
    // server.
    SYS_ClockSetRealTime(s64Host - 3 * 86400);
    ASSERT_EQ(0u, Status(TimeSet({.u8Flags = 0x02, .pszAddr = "127.0.0.1", .u16Port = stPeer.Port(),
                                  .u16Interval = 5})));
    // The request is answered before the clock is known to be right; this notice marks the end of
    // the sync, so the clock is read after it.
    ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_NOTIFY_NTP_ISDONE_INNER, 1, kConfMs));
    EXPECT_NEAR(static_cast<double>(SYS_ClockRealTimeSec()), static_cast<double>(HostNow()), 1.0);
    EXPECT_NEAR(static_cast<double>(HostNow()), static_cast<double>(s64Host), 60.0) << "host clock untouched";
    EXPECT_TRUE(m_pNet->WaitCmd(VMP_MSG_TIME_CFG)) << "a board with snapshots tells net";
    CORE_CFG_TIME_S stRec = TimeRecord();
    EXPECT_EQ(stRec.u32NtpEnable, 1u);
    // u16NtpNum holds the server's port.
    EXPECT_EQ(stRec.u16NtpNum, stPeer.Port());
    const std::string strCmd = "root ntpdate -u " + std::to_string(stPeer.Port()) + " 127.0.0.1;hwclock -w\n";
    EXPECT_EQ(m_pRoot->ReadFile(SYS_CRONTAB), "*/5 * * * * " + strCmd);

    const struct {
        // Intervals are minutes: 60 becomes hourly, 1440 daily at midnight, 10080 weekly on
        // Sunday. 7 gives a line for every third hour, though the record keeps 7. Where a domain
        // is given it takes the place of the address, and an IPv6 literal passes as one.
        uint16_t u16Interval;
        const char *pszDomain;
        const char *pszLine;
    } kRows[] = {
        {60, nullptr, "0 */1 * * * root ntpdate -u 123 127.0.0.1;hwclock -w\n"},
        {1440, nullptr, "0 0 * * * root ntpdate -u 123 127.0.0.1;hwclock -w\n"},
        {10080, "localhost", "0 0 * * 0 root ntpdate -u 123 localhost;hwclock -w\n"},
        {7, "::1", "0 */3 * * * root ntpdate -u 123 ::1;hwclock -w\n"},
    };
    for (const auto &r : kRows) {
        SCOPED_TRACE(r.u16Interval);
        ASSERT_EQ(0u, Status(TimeSet({.u8Flags = 0x02, .pszDomain = r.pszDomain, .pszAddr = "127.0.0.1",
                                      .u16Interval = r.u16Interval})));
        // Compares the whole file, so a line left from the previous row would fail here too.
        EXPECT_EQ(m_pRoot->ReadFile(SYS_CRONTAB), r.pszLine);
    }
    /* A server text that is no address or host name changes nothing. */
    const std::string strBefore = m_pRoot->ReadFile(SYS_CRONTAB);
    // The text ends up in a command line that cron runs, where ";" or "$(" would start another
    // command, a space would split the argument and a leading "-" would read as an option.
    for (const char *pszBad : {"pool;reboot", "a b", "-x", "host..name", "$(id)"}) {
        SCOPED_TRACE(pszBad);
        EXPECT_EQ(102u, Status(TimeSet({.u8Flags = 0x02, .pszDomain = pszBad, .u16Interval = 5})));
        EXPECT_EQ(m_pRoot->ReadFile(SYS_CRONTAB), strBefore);
        // The refused requests ask for 5, so the 7 left by the last good row shows that the record
        // was not touched.
        EXPECT_EQ(TimeRecord().u16NtpInterval, 7);
    }
    /* Switching to manual time removes the line. */
    ASSERT_EQ(0u, Status(TimeSet({.u8Flags = 0x01, .u8Zone = 14, .u32Time = static_cast<uint32_t>(s64Host)})));
    EXPECT_EQ(SYS_CronCount("ntpdate"), 0u);
}
