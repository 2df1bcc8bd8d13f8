/*
 * Holidays: the bitmap built from a list (a table of entries and the days
 * each must and must not mark) and the messages 616 to 620.
 */
#include "tests/plan/plan_env.h"

#include "src/vmp_msg/vmp_msg_plan.h"

namespace {

// Dates in the expectation lists count months from 1, while the entries built by D() count them
// from 0. Marked() bridges the two by subtracting 1, so 2020-12-30 here is the same day as D(2020,
// 11, 30).
struct Date {
    uint32_t y, m, d; /* month 1..12 here */
};

// The month is 0-based: D(2027, 4, 3) is 3 May 2027. Entries chosen by week leave the day at 0 and
// give the week of the month and the weekday instead, 0 being Sunday, so D(2021, 2, 0, 1, 1) is
// the first Monday of March 2021.
CFG_HOLIDAY_DATE_S D(uint32_t y, uint32_t m0, uint32_t d, uint32_t u32Week = 0, uint8_t u8Wd = 0)
{
    return CFG_HOLIDAY_DATE_S{y, m0, d, u32Week, u8Wd, {}};
}

// Kind 0 reads the two dates as month and day, kind 1 as week and weekday. Repeat 0 marks the
// range once, in the years given; repeat 1 marks it in every year of the map.
CFG_HOLIDAY_S H(uint32_t u32Kind, uint32_t u32Repeat, uint32_t u32Enable, CFG_HOLIDAY_DATE_S s, CFG_HOLIDAY_DATE_S e)
{
    CFG_HOLIDAY_S h{};
    h.u32DateKind = u32Kind;
    h.u32Repeat = u32Repeat;
    h.u32Enable = u32Enable;
    h.stStart = s;
    h.stEnd = e;
    return h;
}

bool Marked(const PLAN_HOLIDAY_S &st, const Date &t)
{
    // The map has one row per year from 2014 to 2036, so any other year must be turned away before
    // it becomes an index.
    if (t.y < 2014 || t.y > 2036)
        return false;
    // Row is the year less 2014, column the 0-based month, and the bit number is the day itself,
    // so 31 December 2036 is bit 31 of [22][11].
    return (st.au32Map[t.y - 2014][t.m - 1] >> t.d) & 1u;
}

uint32_t Bits(const PLAN_HOLIDAY_S &st)
{
    // Counts set bits over the whole map, so a stray mark is noticed even on a day that no case
    // lists.
    uint32_t n = 0;
    for (const auto &row : st.au32Map)
        for (uint32_t w : row)
            n += static_cast<uint32_t>(__builtin_popcount(w));
    return n;
}

std::vector<Date> SecondSundaysOfMay()
{
    std::vector<Date> vec;
    for (uint32_t y = 2014; y <= 2036; y++) {
        /* Day of week of May 1 by Sakamoto's rule, 0 Sunday. */
        static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
        const int yy = static_cast<int>(y);
        // For 2020 this gives (2020 + 505 - 20 + 5 + 0 + 1) % 7 = 5, a Friday. The rule shifts the
        // year only for January and February, so May needs no correction.
        const int w = (yy + yy / 4 - yy / 100 + yy / 400 + t[4] + 1) % 7;
        // (7 - w) % 7 is the distance from May 1 to the first Sunday, and 7 more days reach the
        // second. With w = 5 that is 1 + 2 + 7 = 10 May; the outer modulo keeps a May 1 that is
        // itself a Sunday at distance 0, giving 8 May.
        vec.push_back({y, 5, static_cast<uint32_t>(1 + (7 - w) % 7 + 7)});
    }
    return vec;
}

struct MapCase {
    const char *pszName;
    CFG_HOLIDAY_S stEntry;
    std::vector<Date> vecMarked;
    std::vector<Date> vecNot;
    int iBits; /* total marked days, -1: not checked */
};

} // namespace

TEST(PlanHolidayMap, Table)
{
    // The totals follow from the 23 years of the map: May 1 to 3 gives 23 * 3 = 69, and one day a
    // year gives 23. The yearly range from 31 December to 1 January gives 23 + 22 = 45, because 1
    // January 2014 would belong to a range starting in 2013. In the fifth-week case February 2020
    // has five Saturdays, the last on the 29th, while 2021 has four, so the 27th is taken.
    std::vector<MapCase> vecCases = {
        {"once across the year end", H(0, 0, 1, D(2020, 11, 30), D(2021, 0, 2)),
         {{2020, 12, 30}, {2020, 12, 31}, {2021, 1, 1}, {2021, 1, 2}}, {{2020, 12, 29}, {2021, 1, 3}}, 4},
        {"every year May 1 to 3", H(0, 1, 1, D(2015, 4, 1), D(2015, 4, 3)), {}, {{2020, 5, 4}, {2020, 4, 30}}, 69},
        {"every year, second Sunday of May", H(1, 1, 1, D(2015, 4, 0, 2, 0), D(2015, 4, 0, 2, 0)),
         SecondSundaysOfMay(), {{2020, 5, 3}, {2020, 5, 17}}, 23},
        {"2036-12-31 can be marked", H(0, 0, 1, D(2036, 11, 31), D(2036, 11, 31)), {{2036, 12, 31}}, {}, 1},
        {"2037-01-01 cannot", H(0, 0, 1, D(2037, 0, 1), D(2037, 0, 1)), {}, {}, 0},
        {"a range past 2036 marks nothing", H(0, 0, 1, D(2036, 11, 31), D(2037, 0, 1)), {}, {{2036, 12, 31}}, 0},
        {"before 2014 marks nothing", H(0, 0, 1, D(2013, 0, 1), D(2014, 0, 2)), {}, {{2014, 1, 1}}, 0},
        {"disabled marks nothing", H(0, 0, 0, D(2020, 0, 1), D(2020, 0, 2)), {}, {{2020, 1, 1}}, 0},
        {"month 12 marks nothing", H(0, 1, 1, D(2020, 12, 1), D(2020, 12, 2)), {}, {}, 0},
        {"day 32 marks nothing", H(0, 0, 1, D(2020, 0, 30), D(2020, 1, 32)), {}, {{2020, 1, 30}}, 0},
        {"start after end marks nothing", H(0, 0, 1, D(2020, 5, 3), D(2020, 5, 1)), {}, {{2020, 6, 2}}, 0},
        {"once by week: first Monday of March 2021 to the last Friday", H(1, 0, 1, D(2021, 2, 0, 1, 1), D(2021, 2, 0, 5, 5)),
         {{2021, 3, 1}, {2021, 3, 26}}, {{2021, 2, 28}, {2021, 3, 27}}, 26},
        {"a fifth week past the month's end is the last one", H(1, 1, 1, D(2020, 1, 0, 5, 6), D(2020, 1, 0, 5, 6)),
         {{2020, 2, 29}, {2021, 2, 27}}, {}, 23},
        {"every year across the year end stays inside the map", H(0, 1, 1, D(2020, 11, 31), D(2021, 0, 1)),
         {{2014, 12, 31}, {2036, 12, 31}, {2015, 1, 1}, {2036, 1, 1}}, {{2014, 1, 1}}, 45},
    };
    // Fills the "every year May 1 to 3" case by its position, so that case must stay second in the
    // table.
    for (uint32_t y = 2014; y <= 2036; y++)
        for (uint32_t d = 1; d <= 3; d++)
            vecCases[1].vecMarked.push_back({y, 5, d});
    for (const MapCase &c : vecCases) {
        SCOPED_TRACE(c.pszName);
        CFG_HOLIDAY_LIST_S stList{};
        stList.u32Count = 1;
        stList.astHoliday[0] = c.stEntry;
        // List and map start zeroed for each case, so no mark carries over from the one before.
        PLAN_HOLIDAY_S stMap{};
        PLAN_BuildHolidayMap(&stList, &stMap);
        for (const Date &t : c.vecMarked)
            EXPECT_TRUE(Marked(stMap, t)) << t.y << "-" << t.m << "-" << t.d;
        for (const Date &t : c.vecNot)
            EXPECT_FALSE(Marked(stMap, t)) << t.y << "-" << t.m << "-" << t.d;
        if (c.iBits >= 0) {
            EXPECT_EQ(static_cast<uint32_t>(c.iBits), Bits(stMap));
        }
        // Days start at 1, which leaves bit 0 of each month word unused; a mark there would mean a
        // day was computed as 0.
        for (const auto &row : stMap.au32Map)
            for (uint32_t w : row)
                EXPECT_EQ(0u, w & 1u) << "bit 0 is no day";
    }
    /* A count beyond 32 reads 32 entries, no more. */
    CFG_HOLIDAY_LIST_S stList{};
    // All entries are zero and therefore disabled, so reading just the array leaves the map empty.
    stList.u32Count = 0xFFFFFFFF;
    PLAN_HOLIDAY_S stMap{};
    PLAN_BuildHolidayMap(&stList, &stMap);
    EXPECT_EQ(0u, Bits(stMap));
}

/* The messages, sent as another module with its inner login. */
class PlanHoliday : public PlanEnv {
protected:
    void SetUp() override
    {
        PlanEnv::SetUp();
        // This peer is not in m_mapFake, so Settle() and Fresh() pass it by; Ask() watches its
        // message count itself.
        m_pFrom = &AddModule("holidaypeer", FakeModule::Mode::Answer);
        StartPlan(At(kPlanMonday, 12, 0, 0));
    }
    /* Sends the request and waits for the answer: its header and IEs. */
    VmpFrame Ask(const VmpRequest &stReq)
    {
        // Taken before sending, since an answer that came in before the count was read would be
        // missed and the wait would time out.
        const size_t ulBefore = m_pFrom->Count();
        const std::vector<uint8_t> vecBytes = stReq.Bytes();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        EXPECT_EQ(0u, BP_CreateLengthMsg(m_pFrom->Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
        memcpy(pstMsg, vecBytes.data(), vecBytes.size());
        // Written after the copy, which overwrites the message head as well; the length covers
        // only what follows the head.
        pstMsg->u32ContentLength = static_cast<uint32_t>(vecBytes.size()) - BP_MSG_HEAD_LEN;
        EXPECT_EQ(0u, m_pFrom->SendTo(m_pstPlan->u32ModId, pstMsg));
        BP_FreeMsgData(pstMsg);
        VmpFrame stFrame;
        if (!WaitUntil([&] { return m_pFrom->Count() > ulBefore; })) {
            ADD_FAILURE() << "no answer to " << stReq.Command();
            // A status that no test expects, so the caller's own check fails too instead of
            // reading the default frame as success.
            stFrame.stHead.u16Status = 0xFFFF;
            return stFrame;
        }
        const std::vector<uint8_t> vec = m_pFrom->Bytes(ulBefore);
        EXPECT_TRUE(VmpParseFrame(vec.data(), vec.size(), &stFrame));
        return stFrame;
    }
    VmpRequest Req(uint16_t u16Cmd) { return VmpRequest(u16Cmd, ++m_u32Seq).UserLog(VMP_LOGIN_ID_INNER); }
    VmpRequest Add(uint16_t u16Cmd, uint32_t u32Index, const CFG_HOLIDAY_S &h)
    {
        VMP_HOLIDAY_S stIe{};
        // Copies the leading bytes of the stored entry, so both structures must agree in layout
        // there. The index is set afterwards because the copy would overwrite it.
        memcpy(&stIe, &h, sizeof(stIe));
        stIe.u32Index = u32Index;
        // Both dates travel under the same IE type and only their order tells start from end.
        return Req(u16Cmd).Ie(VMP_IE_HOLIDAY, stIe).Ie(VMP_IE_HOLIDAY_DATE, h.stStart).Ie(VMP_IE_HOLIDAY_DATE, h.stEnd);
    }
    VmpRequest Index(uint16_t u16Cmd, std::initializer_list<std::pair<uint32_t, uint32_t>> lst)
    {
        VmpRequest stReq = Req(u16Cmd);
        // One IE per pair, in the order given, which lets a test see how far a request got before
        // it was refused.
        for (auto [u32Index, u32Enable] : lst) {
            VMP_HOLIDAY_S st{};
            st.u32Index = u32Index;
            st.u32Enabled = u32Enable;
            stReq.Ie(VMP_IE_HOLIDAY, st);
        }
        return stReq;
    }
    FakeModule *m_pFrom = nullptr;
    uint32_t m_u32Seq = 0;
};

TEST_F(PlanHoliday, ChangesRebuildTheMap)
{
    /* The list starts empty. */
    VmpFrame stRsp = Ask(Req(VMP_MSG_QRY_HOLIDAY_LIST));
    EXPECT_EQ(2u, stRsp.stHead.u8Type);
    EXPECT_EQ(nullptr, stRsp.FindIe(VMP_IE_HOLIDAY));

    const CFG_HOLIDAY_S stNewYear = H(0, 1, 1, D(2020, 0, 1), D(2020, 0, 1));
    const CFG_HOLIDAY_S stMay = H(0, 0, 1, D(2027, 4, 3), D(2027, 4, 4));
    const CFG_HOLIDAY_S stOff = H(0, 0, 0, D(2027, 6, 1), D(2027, 6, 1));
    EXPECT_EQ(0u, Ask(Add(VMP_MSG_ADD_HOLIDAY, 0, stNewYear)).stHead.u16Status);
    EXPECT_EQ(0u, Ask(Add(VMP_MSG_ADD_HOLIDAY, 5, stMay)).stHead.u16Status);
    EXPECT_EQ(0u, Ask(Add(VMP_MSG_ADD_HOLIDAY, 7, stOff)).stHead.u16Status);
    EXPECT_EQ(50240u, Ask(Add(VMP_MSG_ADD_HOLIDAY, 5, stMay)).stHead.u16Status) << "slot taken";
    EXPECT_EQ(50237u, Ask(Add(VMP_MSG_ADD_HOLIDAY, 32, stMay)).stHead.u16Status) << "no such slot";
    EXPECT_TRUE(PLAN_IsHoliday(2030, 0, 1));
    EXPECT_TRUE(PLAN_IsHoliday(2027, 4, 4));
    EXPECT_FALSE(PLAN_IsHoliday(2027, 6, 1)) << "disabled";

    /* Enable 7, then a slot that is not there: 7 stays enabled, 0 after it
     * is not applied, the answer is the store's code. */
    stRsp = Ask(Index(VMP_MSG_ENABLE_HOLIDAY, {{7, 1}, {9, 1}, {0, 0}}));
    EXPECT_EQ(3u, stRsp.stHead.u8Type);
    EXPECT_EQ(102u, stRsp.stHead.u16Status);
    EXPECT_TRUE(PLAN_IsHoliday(2027, 6, 1)) << "applied before the refusal";
    EXPECT_TRUE(PLAN_IsHoliday(2030, 0, 1)) << "not applied after it";

    // Deleting slot 32 is answered with 102, whereas adding to it gave 50237.
    EXPECT_EQ(102u, Ask(Index(VMP_MSG_DEL_HOLIDAY, {{32, 0}})).stHead.u16Status);
    EXPECT_EQ(0u, Ask(Index(VMP_MSG_DEL_HOLIDAY, {{0, 0}})).stHead.u16Status);
    EXPECT_FALSE(PLAN_IsHoliday(2030, 0, 1));

    const CFG_HOLIDAY_S stMay2 = H(0, 0, 1, D(2027, 4, 10), D(2027, 4, 10));
    EXPECT_EQ(0u, Ask(Add(VMP_MSG_MODIFY_HOLIDAY, 5, stMay2)).stHead.u16Status);
    EXPECT_EQ(50237u, Ask(Add(VMP_MSG_MODIFY_HOLIDAY, 6, stMay2)).stHead.u16Status);
    // Modifying replaces the old range: 4 May is no longer marked once the entry covers only 10
    // May.
    EXPECT_FALSE(PLAN_IsHoliday(2027, 4, 4));
    EXPECT_TRUE(PLAN_IsHoliday(2027, 4, 10));

    /* The query: n holidays, then n start dates, then n end dates. */
    stRsp = Ask(Req(VMP_MSG_QRY_HOLIDAY_LIST));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    std::vector<VMP_HOLIDAY_S> vecH;
    std::vector<CFG_HOLIDAY_DATE_S> vecD;
    for (const VmpIe &st : stRsp.vecIes) {
        // The body size is checked before the cast, so a short IE is left out and shows up in the
        // counts below.
        if (st.u16Type == VMP_IE_HOLIDAY && st.vecBody.size() == sizeof(VMP_HOLIDAY_S))
            vecH.push_back(*reinterpret_cast<const VMP_HOLIDAY_S *>(st.vecBody.data()));
        if (st.u16Type == VMP_IE_HOLIDAY_DATE && st.vecBody.size() == sizeof(CFG_HOLIDAY_DATE_S))
            vecD.push_back(*reinterpret_cast<const CFG_HOLIDAY_DATE_S *>(st.vecBody.data()));
    }
    ASSERT_EQ(2u, vecH.size());
    ASSERT_EQ(4u, vecD.size());
    EXPECT_EQ(5u, vecH[0].u32Index);
    EXPECT_EQ(7u, vecH[1].u32Index);
    // Slots 5 and 7 remain, so the dates are start 5, start 7, end 5, end 7: days 10, 1, 10, and
    // month 6 (July) for the last.
    EXPECT_EQ(10u, vecD[0].u32Day);
    EXPECT_EQ(1u, vecD[1].u32Day);
    EXPECT_EQ(10u, vecD[2].u32Day);
    EXPECT_EQ(6u, vecD[3].u32Month);

    /* The refusals above, in the words operators grep for. */
    for (const char *pszText : {"Invalid Holiday Index[32]",
                                "Failed to enable/disable holiday to Cfg File!, err[102], Index[9]"})
        EXPECT_TRUE(m_pLog->HasText(pszText)) << pszText;
}

/* Without IE 2 every holiday request is refused with 105. */
TEST_F(PlanHoliday, WithoutUserRefused)
{
    VMP_HOLIDAY_S st{};
    for (uint16_t u16Cmd : {VMP_MSG_ADD_HOLIDAY, VMP_MSG_DEL_HOLIDAY, VMP_MSG_QRY_HOLIDAY_LIST, VMP_MSG_ENABLE_HOLIDAY,
                            VMP_MSG_MODIFY_HOLIDAY}) {
        SCOPED_TRACE(u16Cmd);
        // Built without Req(), which would add the inner login and let the request through.
        EXPECT_EQ(105u, Ask(VmpRequest(u16Cmd, ++m_u32Seq).Ie(VMP_IE_HOLIDAY, st)).stHead.u16Status);
    }
    /* A login that does not exist cannot read the list either. */
    EXPECT_EQ(50800u, Ask(VmpRequest(VMP_MSG_QRY_HOLIDAY_LIST, ++m_u32Seq).UserLog(4242)).stHead.u16Status);
    EXPECT_TRUE(m_pLog->HasText("[err:50800]USER_CheckAuth failed."));
}
