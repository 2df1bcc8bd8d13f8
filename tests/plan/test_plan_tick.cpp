/*
 * The schedule engine on the virtual clock: section edges, pre-record,
 * overlapping sections, holidays, guard-agent windows, failure answers,
 * disabling, video loss, and the node services other modules call.
 */
#include "tests/plan/plan_env.h"

#include "platform/bp/bp_time.h"
#include "platform/drv/drv.h"

namespace {

constexpr uint32_t kOn = 1, kOff = 0;

struct Expect {
    uint32_t h, m, s;
    int iType; /* section type of the one message expected, -1: none */
    uint32_t u32On;
};

struct EdgeCase {
    const char *pszName;
    std::vector<uint32_t> vecRow; /* Monday's sections */
    uint16_t u16Lead;
    std::vector<Expect> vecSteps; /* after the first tick at 07:00:00 */
};

} // namespace

class PlanTick : public PlanEnv {};

/* One record plan per case on analog channel 1; each step jumps to the
 * instant and ticks into it. The first tick reports "off" (255) once. */
TEST_F(PlanTick, SectionEdges)
{
    const std::vector<EdgeCase> vecCases = {
        {"08:00-12:00 type 1",
         {PLAN_Section(480, 720, 1)},
         0,
         {{7, 59, 59, -1, 0}, {8, 0, 0, 1, kOn}, {11, 59, 59, -1, 0}, {12, 0, 0, 255, kOff}}},
        {"10 s pre-record: on at 07:59:50, off still at 12:00",
         {PLAN_Section(480, 720, 1)},
         10,
         {{7, 59, 49, -1, 0}, {7, 59, 50, 1, kOn}, {8, 0, 0, -1, 0}, {11, 59, 59, -1, 0}, {12, 0, 0, 255, kOff}}},
        {"overlap: the lower section wins, its end changes the type",
         {PLAN_Section(480, 720, 1), PLAN_Section(600, 840, 2)},
         0,
         {{8, 0, 0, 1, kOn}, {10, 0, 0, -1, 0}, {12, 0, 0, 2, kOn}, {14, 0, 0, 255, kOff}}},
        {"end 1440 covers 23:59:59",
         {PLAN_Section(1200, 1440, 3)},
         0,
         {{19, 59, 59, -1, 0}, {20, 0, 0, 3, kOn}, {23, 59, 59, -1, 0}}},
        {"start = end never matches", {PLAN_Section(600, 600, 4)}, 0, {{10, 0, 0, -1, 0}, {10, 0, 1, -1, 0}}},
    };
    const VMP_RES_CODE_S stChl = PlanChl(1);
    for (const EdgeCase &c : vecCases) {
        SCOPED_TRACE(c.pszName);
        StorePlan(PLAN_TYPE_RECORD, stChl, 1, Row(0, {}));
        StopPlan();
        SetLead(stChl, c.u16Lead);
        StartPlan(At(kPlanMonday, 6, 59, 59));
        std::vector<uint32_t> vecTable = Row(0, {});
        for (size_t k = 0; k < c.vecRow.size(); k++)
            vecTable[k] = c.vecRow[k];
        ASSERT_EQ(0u, plan_ModifyPlanNode(&stChl, PLAN_TYPE_RECORD, vecTable.data(), 1));
        auto vecFirst = Of(Tick(), stChl, VMP_MSG_PLAN_REPORT_STORE_INNER);
        ASSERT_EQ(1u, vecFirst.size());
        EXPECT_EQ(255u, vecFirst[0].u32Type);
        EXPECT_EQ(kOff, vecFirst[0].u32On);
        for (const Expect &e : c.vecSteps) {
            SCOPED_TRACE(std::to_string(e.h) + ":" + std::to_string(e.m) + ":" + std::to_string(e.s));
            auto vec = Of(TickAt(At(kPlanMonday, e.h, e.m, e.s)), stChl, VMP_MSG_PLAN_REPORT_STORE_INNER);
            if (e.iType < 0) {
                EXPECT_TRUE(vec.empty()) << "type " << (vec.empty() ? 0u : vec[0].u32Type);
                continue;
            }
            ASSERT_EQ(1u, vec.size());
            EXPECT_EQ("stor", vec[0].strTo);
            EXPECT_EQ(static_cast<uint32_t>(e.iType), vec[0].u32Type);
            EXPECT_EQ(e.u32On, vec[0].u32On);
        }
    }
}

/* On a marked date every list but the guard-agent captures uses the
 * holiday row; a guard-agent window is on for three ticks. */
TEST_F(PlanTick, HolidayRowAndCaptureWindows)
{
    SYS_BoardSet("features", "3");
    ASSERT_EQ(0u, BP_Ability_Set(3));
    const VMP_RES_CODE_S stChl = PlanChl(1);
    {
        std::vector<uint32_t> v = Row(0, {PLAN_Section(600, 700, 9)});
        v[7 * PLAN_SECTION_NUM] = PLAN_Section(0, 1440, 6);
        StorePlan(PLAN_TYPE_MOTION, stChl, 1, v);
    }
    /* Channel 1 captures at 08:30:00; its section word is the record's
     * seventh word. */
    struct __attribute__((packed)) {
        uint32_t u32Chl, u32Unused, u32En1, u32T1, u32En2, u32T2;
    } stGa{1, 0, 1, 30600, 0, 0};
    static_assert(sizeof(stGa) == 24);
    ASSERT_EQ(0u, Cfg_Set(145, &stGa));
    CFG_HOLIDAY_LIST_S stList{};
    stList.u32Count = 1;
    stList.astHoliday[0] = CFG_HOLIDAY_S{0, 0, 1, 0, "x", {2026, 11, 14, 0, 0, {}}, {2026, 11, 14, 0, 0, {}}};
    ASSERT_EQ(0u, Cfg_Set(CFG_HOLIDAY_CMD, &stList));

    StartPlan(At(kPlanMonday, 8, 29, 58));
    auto vec = Tick(); /* 08:29:59 */
    auto vecMotion = Of(vec, stChl, VMP_MSG_ALARM_GUARD_PLAN_INNER);
    ASSERT_EQ(1u, vecMotion.size()) << "the holiday row is in force, not Monday's";
    EXPECT_EQ("alarm", vecMotion[0].strTo);
    EXPECT_EQ(kOn, vecMotion[0].u32On);
    EXPECT_EQ(PLAN_TYPE_MOTION, vecMotion[0].u32Type);
    EXPECT_TRUE(Of(vec, stChl, VMP_MSG_PIC_GRAB_REPORT_INNER).empty())
        << "a capture node always reports its record's section type: nothing changed";

    std::vector<uint32_t> vecOn;
    for (int i = 0; i < 5; i++) { /* 08:30:00 .. 08:30:04 */
        auto v = Of(Tick(), stChl, VMP_MSG_PIC_GRAB_REPORT_INNER);
        for (const PlanMsg &st : v) {
            EXPECT_EQ("ga", st.strTo);
            vecOn.push_back(st.u32On);
        }
        EXPECT_EQ((i == 0 || i == 3) ? 1u : 0u, v.size()) << "tick " << i;
    }
    EXPECT_EQ((std::vector<uint32_t>{kOn, kOff}), vecOn);

    /* The day after is an ordinary Tuesday: row 1 is empty. */
    auto vecTue = Of(TickAt(At(kPlanMonday + 86400, 0, 0, 0)), stChl, VMP_MSG_ALARM_GUARD_PLAN_INNER);
    ASSERT_EQ(1u, vecTue.size());
    EXPECT_EQ(kOff, vecTue[0].u32On);
}

/* A failure answer to "on" makes the next tick send it again; an "off"
 * refused is not repeated. Disabling sends one "off". */
TEST_F(PlanTick, FailureAnswerAndDisabling)
{
    const VMP_RES_CODE_S stChl = PlanChl(2);
    StorePlan(PLAN_TYPE_RECORD, stChl, 1, Row(0, {PLAN_Section(480, 720, 1)}));
    StartPlan(At(kPlanMonday, 7, 59, 58));
    (void)Tick();
    m_mapFake["stor"]->SetMode(FakeModule::Mode::Fail);
    for (int i = 0; i < 2; i++) {
        auto vec = Of(TickAt(At(kPlanMonday, 8, 0, i)), stChl);
        ASSERT_EQ(1u, vec.size()) << "refused, so sent again: " << i;
        EXPECT_EQ(kOn, vec[0].u32On);
        EXPECT_EQ(1u, vec[0].u32Type);
        EXPECT_EQ(PLAN_TYPE_RECORD, vec[0].u32Handle & 0xFu) << "the node id names its list";
    }
    m_mapFake["stor"]->SetMode(FakeModule::Mode::Answer);
    EXPECT_EQ(1u, Of(Tick(), stChl).size());
    EXPECT_TRUE(Of(Tick(), stChl).empty());

    ASSERT_EQ(0u, PLAN_SetPlanEnableFlag(&stChl, PLAN_TYPE_RECORD, 0));
    CFG_PLAN_S stRec{};
    stRec.stResCode = stChl;
    ASSERT_EQ(0u, Cfg_Get(CFG_RECORD_PLAN_CMD, &stRec));
    EXPECT_EQ(0u, stRec.u32Enable);
    auto vecOff = Of(Tick(), stChl);
    ASSERT_EQ(1u, vecOff.size());
    EXPECT_EQ(kOff, vecOff[0].u32On);
    EXPECT_TRUE(Of(Tick(), stChl).empty()) << "a disabled node that is off is silent";
}

/* A video-loss node turning on tells "alarm" and then "media"; turning
 * off only "alarm". */
TEST_F(PlanTick, VideoLossAlsoEnablesMedia)
{
    const VMP_RES_CODE_S stChl = PlanChl(1);
    StorePlan(PLAN_TYPE_VIDEO_LOSS, stChl, 1, Row(0, {PLAN_Section(600, 660, 4)}));
    StartPlan(At(kPlanMonday, 9, 59, 58));
    (void)Tick();
    auto vec = Of(TickAt(At(kPlanMonday, 10, 0, 0)), stChl);
    ASSERT_EQ(2u, vec.size());
    EXPECT_EQ("alarm", vec[0].strTo);
    EXPECT_EQ(PLAN_TYPE_VIDEO_LOSS, vec[0].u32Type);
    EXPECT_EQ(kOn, vec[0].u32On);
    EXPECT_EQ("media", vec[1].strTo);
    EXPECT_EQ(VMP_MSG_VIDEOLOSS_ALARM_ENABLE_INNER, vec[1].u16Cmd);
    EXPECT_EQ(1u, vec[1].u32On);
    vec = Of(TickAt(At(kPlanMonday, 11, 0, 0)), stChl);
    ASSERT_EQ(1u, vec.size());
    EXPECT_EQ("alarm", vec[0].strTo);
    EXPECT_EQ(kOff, vec[0].u32On);
}

/* Alarm outputs go to "conf", the e-mail schedule to "net". */
TEST_F(PlanTick, GuardPlansReachTheirOwners)
{
    VMP_RES_CODE_S stOut{}, stMail{};
    CORE_GetAlarmOutResCode(1, &stOut);
    CORE_GetEmailResCode(&stMail);
    const std::vector<uint32_t> vecAllDay = Row(0, {PLAN_Section(0, 1440, 0)});
    StorePlan(PLAN_TYPE_SWITCH_OUT, stOut, 1, vecAllDay);
    StorePlan(PLAN_TYPE_EMAIL, stMail, 1, vecAllDay);
    StartPlan(At(kPlanMonday, 9, 0, 0));
    auto vec = Tick();
    auto vecOut = Of(vec, stOut);
    ASSERT_EQ(1u, vecOut.size());
    EXPECT_EQ("conf", vecOut[0].strTo);
    EXPECT_EQ(PLAN_TYPE_SWITCH_OUT, vecOut[0].u32Type);
    EXPECT_EQ(kOn, vecOut[0].u32On);
    auto vecMail = Of(vec, stMail);
    ASSERT_EQ(1u, vecMail.size());
    EXPECT_EQ("net", vecMail[0].strTo);
    EXPECT_EQ(PLAN_TYPE_EMAIL, vecMail[0].u32Type);
    /* Records never written are empty: channel 1's nodes stay silent. */
    EXPECT_TRUE(Of(vec, PlanChl(1)).empty());
    CFG_PLAN_S stPlan{};
    ASSERT_EQ(0u, plan_QueryPlanNode(&stMail, PLAN_TYPE_EMAIL, &stPlan));
    EXPECT_EQ(1u, stPlan.u32Enable);
}

/* Channel add and removal, camera inputs and outputs, and the services'
 * results. */
TEST_F(PlanTick, NodeServices)
{
    StartPlan(At(kPlanMonday, 9, 0, 0));
    m_mapFake["alarm"]->TakeEvents(PLAN_EVT_CLEAR_MAJOR, PLAN_EVT_CLEAR_MINOR);
    const VMP_RES_CODE_S stCam = PlanChl(4); /* camera channel 2 */
    CFG_PLAN_S stPlan{};
    EXPECT_EQ(112u, plan_QueryPlanNode(&stCam, PLAN_TYPE_MOTION, &stPlan));
    EXPECT_EQ(102u, PLAN_AddPlanNode4SwitchOut(&stCam, 2)) << "no channel yet";
    ASSERT_EQ(0u, PLAN_AddChlPlanNode(&stCam));
    ASSERT_EQ(0u, plan_QueryPlanNode(&stCam, PLAN_TYPE_MOTION, &stPlan));
    EXPECT_EQ(0u, stPlan.u32Enable);
    EXPECT_EQ(112u, plan_QueryPlanNode(&stCam, PLAN_TYPE_ALARM_IN, &stPlan));
    EXPECT_EQ(112u, plan_QueryPlanNode(&stCam, PLAN_TYPE_RECORD_EXT, &stPlan)) << "no third-stream channels";

    ASSERT_EQ(0u, PLAN_AddPlanNode4SwitchIn(&stCam, 2));
    ASSERT_EQ(0u, PLAN_AddPlanNode4SwitchOut(&stCam, 2));
    VMP_RES_CODE_S stIn2 = stCam, stOut2 = stCam;
    stIn2.u8ResType = CORE_RES_ALARM_IN;
    stIn2.u8ChlID = 2;
    stOut2.u8ResType = CORE_RES_ALARM_OUT;
    stOut2.u8ChlID = 2;
    ASSERT_EQ(0u, plan_QueryPlanNode(&stIn2, PLAN_TYPE_ALARM_IN, &stPlan));
    EXPECT_EQ(0u, stPlan.u32Enable) << "a camera input without record is disabled";
    ASSERT_EQ(0u, plan_QueryPlanNode(&stOut2, PLAN_TYPE_SWITCH_OUT, &stPlan));
    EXPECT_EQ(1u, stPlan.u32Enable) << "a camera output without record is in force";
    EXPECT_EQ(PLAN_Section(0, 1440, 0), stPlan.au32Section[3][0]);

    /* Modify saves the record; type 6 and 7 nodes are never saved. */
    const std::vector<uint32_t> vecT = Row(2, {PLAN_Section(60, 120, 2)});
    ASSERT_EQ(0u, plan_ModifyPlanNode(&stOut2, PLAN_TYPE_SWITCH_OUT, vecT.data(), 1));
    CFG_PLAN_S stRec{};
    stRec.stResCode = stOut2;
    ASSERT_EQ(0u, Cfg_Get(CFG_SWITCH_OUT_PLAN_CMD, &stRec));
    EXPECT_EQ(vecT[2 * PLAN_SECTION_NUM], stRec.au32Section[2][0]);
    EXPECT_EQ(101u, plan_ModifyPlanNode(&stOut2, PLAN_TYPE_SWITCH_OUT, nullptr, 1));
    EXPECT_EQ(102u, PLAN_SetPlanEnableFlag(&stIn2, PLAN_TYPE_MOTION, 1));

    /* Fewer inputs: the camera's input nodes are rebuilt. */
    ASSERT_EQ(0u, PLAN_AddPlanNode4SwitchIn(&stCam, 1));
    EXPECT_EQ(112u, plan_QueryPlanNode(&stIn2, PLAN_TYPE_ALARM_IN, &stPlan));

    /* Removal takes every node of the camera, outputs included, sends no
     * "off" and raises the event with the channel's code. */
    (void)Tick();
    ASSERT_EQ(0u, __PLAN_SendClearPlanEvent(&stCam));
    EXPECT_EQ(112u, plan_QueryPlanNode(&stCam, PLAN_TYPE_MOTION, &stPlan));
    EXPECT_EQ(112u, plan_QueryPlanNode(&stOut2, PLAN_TYPE_SWITCH_OUT, &stPlan));
    VMP_RES_CODE_S stOut1 = stOut2;
    stOut1.u8ChlID = 1;
    EXPECT_EQ(112u, plan_QueryPlanNode(&stOut1, PLAN_TYPE_SWITCH_OUT, &stPlan));
    EXPECT_TRUE(WaitUntil([&] { return !m_mapFake["alarm"]->Events().empty(); }));
    const auto vecEv = m_mapFake["alarm"]->Events();
    ASSERT_EQ(1u, vecEv.size());
    ASSERT_EQ(sizeof(VMP_RES_CODE_S), vecEv[0].size());
    EXPECT_EQ(0, memcmp(vecEv[0].data(), &stCam, sizeof(stCam)));
    auto vecAfter = Tick();
    EXPECT_TRUE(Of(vecAfter, stOut2).empty());
    EXPECT_TRUE(Of(vecAfter, stCam).empty());
}

/* A refused save leaves the node as the store has it. */
TEST_F(PlanTick, ModifyIsAllOrNothing)
{
    const VMP_RES_CODE_S stChl = PlanChl(1);
    StorePlan(PLAN_TYPE_TAMPER, stChl, 0, Row(0, {}));
    StartPlan(At(kPlanMonday, 9, 0, 0));
    (void)Cfg_DeInit();
    const std::vector<uint32_t> vecT = Row(0, {PLAN_Section(0, 1440, 1)});
    EXPECT_NE(0u, plan_ModifyPlanNode(&stChl, PLAN_TYPE_TAMPER, vecT.data(), 1));
    EXPECT_EQ(112u, PLAN_SetPlanEnableFlag(&stChl, PLAN_TYPE_TAMPER, 1));
    ASSERT_EQ(0u, Cfg_Init(CFG_INIT_NORMAL));
    CFG_PLAN_S stPlan{};
    ASSERT_EQ(0u, plan_QueryPlanNode(&stChl, PLAN_TYPE_TAMPER, &stPlan));
    EXPECT_EQ(0u, stPlan.u32Enable);
    EXPECT_EQ(0u, stPlan.au32Section[0][0]);
}

/* Seconds of the day follow the platform clock and the platform zone. */
TEST_F(PlanTick, RelativeSecondsInThePlatformZone)
{
    SYS_ClockSetRealTime(At(kPlanMonday, 16, 0, 5));
    EXPECT_EQ(16u * 3600 + 5, BP_GetRelativeSecondsThisDay());
    BP_TIME_ZONE_S stZone{480, 0, 0, 0};
    BP_DST_RULE_S stDst{};
    ASSERT_EQ(0u, BP_SetTimeWithZone(0, &stZone, nullptr, &stDst));
    EXPECT_EQ(5u, BP_GetRelativeSecondsThisDay()) << "00:00:05 at UTC+8";
    struct tm stTm = {};
    EXPECT_EQ(5u, BP_GetRelativeSecondsAt(At(kPlanMonday, 16, 0, 5), &stTm));
    EXPECT_EQ(2, stTm.tm_wday) << "already Tuesday there";
    stZone.s32OffsetMin = 0;
    ASSERT_EQ(0u, BP_SetTimeWithZone(0, &stZone, nullptr, &stDst));
    BP_TimeZoneReload();
}

/* An answer names its node by id: the answer to a node that was removed
 * meanwhile touches nothing, not even the node that took its place. */
TEST_F(PlanTick, AnswerToARemovedNodeIsIgnored)
{
    const VMP_RES_CODE_S stChl = PlanChl(2);
    const std::vector<uint32_t> vecT = Row(0, {PLAN_Section(480, 720, 1)});
    StorePlan(PLAN_TYPE_RECORD, stChl, 1, vecT);
    StartPlan(At(kPlanMonday, 8, 0, 0));
    m_mapFake["stor"]->SetMode(FakeModule::Mode::Silent);
    auto vec = Of(Tick(), stChl);
    ASSERT_EQ(1u, vec.size());
    const uint32_t u32OldId = vec[0].u32Handle;
    ASSERT_EQ(0u, __PLAN_SendClearPlanEvent(&stChl));
    ASSERT_EQ(0u, PLAN_AddChlPlanNode(&stChl));
    ASSERT_EQ(0u, plan_ModifyPlanNode(&stChl, PLAN_TYPE_RECORD, vecT.data(), 1));
    vec = Of(Tick(), stChl);
    ASSERT_EQ(1u, vec.size());
    EXPECT_EQ(kOn, vec[0].u32On);
    EXPECT_NE(u32OldId, vec[0].u32Handle);
    FakeModule &stStor = *m_mapFake["stor"];
    ASSERT_EQ(2u, stStor.KeptCount());
    ASSERT_EQ(u32OldId, stStor.Head(stStor.IndexOfCmd(VMP_MSG_PLAN_REPORT_STORE_INNER, 0)).u32SrcModHandle);
    ASSERT_EQ(0u, stStor.AnswerKept(0, 50101 & 0xFFFF));
    Settle();
    uint32_t u32State = 0, u32Section = 0;
    ASSERT_TRUE(PLAN_NodeStateForTest(&stChl, PLAN_TYPE_RECORD, &u32State, &u32Section));
    EXPECT_EQ(1u, u32State);
    EXPECT_TRUE(Of(Tick(), stChl).empty());
}

/* The guard-agent settings are one storage: 144 writes the basic record
 * (146) and the channel entries (145, by channel number) together, each of
 * them reads back through the others, and the capture list is built from
 * what 144 wrote. */
TEST_F(PlanTick, GuardAgentSettingsAreOneStorage)
{
    SYS_BoardSet("features", "3");
    ASSERT_EQ(0u, BP_Ability_Set(3));
    const uint32_t u32Chls = DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM();
    ASSERT_EQ(4u, u32Chls);
    auto Entry = [](uint32_t n) {
        GA_CHL_CFG_S st{};
        const uint32_t u32Key = n;
        memcpy(&st, &u32Key, sizeof(u32Key));
        return st;
    };

    GA_INFO_CFG_S stInfo{};
    snprintf(stInfo.stBasic.szDevAgentID, sizeof(stInfo.stBasic.szDevAgentID), "%s", "agent-7");
    stInfo.stBasic.u32EnableFlag = 1;
    stInfo.stBasic.u16ServerPort = 7000;
    stInfo.stBasic.u8Expire = 3;
    std::vector<GA_CHL_CFG_S> vecTab(u32Chls);
    vecTab[0] = GA_CHL_CFG_S{1, {}, 0, 1, 30600, 0, 0}; /* channel 1 captures at 08:30:00 */
    vecTab[2] = GA_CHL_CFG_S{3, {}, 1, 0, 0, 0, 0};     /* channel 3 random captures only */
    stInfo.pstChl = vecTab.data();
    ASSERT_EQ(0u, Cfg_Set(CFG_GA_INFO_CMD, &stInfo));

    GA_BASIC_CFG_S stBasic{};
    ASSERT_EQ(0u, Cfg_Get(CFG_GA_BASIC_CMD, &stBasic));
    EXPECT_EQ(0, memcmp(&stBasic, &stInfo.stBasic, sizeof(stBasic))) << "146 holds the basic fields 144 wrote";
    GA_CHL_CFG_S stChl = Entry(1);
    ASSERT_EQ(0u, Cfg_Get(CFG_GA_PLAN_CMD, &stChl));
    EXPECT_EQ(0, memcmp(&stChl, &vecTab[0], sizeof(stChl)));
    stChl = Entry(2);
    EXPECT_EQ(CFG_E_NOREC, Cfg_Get(CFG_GA_PLAN_CMD, &stChl)) << "an empty entry stores nothing";

    /* A write through 146 is seen through 144; the entries stay. */
    stBasic.u32EnableFlag = 0;
    ASSERT_EQ(0u, Cfg_Set(CFG_GA_BASIC_CMD, &stBasic));
    std::vector<GA_CHL_CFG_S> vecBack(u32Chls, GA_CHL_CFG_S{9, {}, 9, 9, 9, 9, 9});
    GA_INFO_CFG_S stBack{};
    stBack.pstChl = vecBack.data();
    ASSERT_EQ(0u, Cfg_Get(CFG_GA_INFO_CMD, &stBack));
    EXPECT_EQ(0u, stBack.stBasic.u32EnableFlag);
    EXPECT_STREQ("agent-7", stBack.stBasic.szDevAgentID);
    for (uint32_t i = 0; i < u32Chls; i++)
        EXPECT_EQ(0, memcmp(&vecBack[i], &vecTab[i], sizeof(GA_CHL_CFG_S))) << "entry " << i;
    /* Without a table 144 gives the basic fields alone. */
    GA_INFO_CFG_S stBare{};
    ASSERT_EQ(0u, Cfg_Get(CFG_GA_INFO_CMD, &stBare));
    EXPECT_EQ(7000u, stBare.stBasic.u16ServerPort);

    /* The registry clears a deleted channel's entry through 145. */
    const GA_CHL_CFG_S stCleared = Entry(3);
    ASSERT_EQ(0u, Cfg_Set(CFG_GA_PLAN_CMD, &stCleared));
    ASSERT_EQ(0u, Cfg_Get(CFG_GA_INFO_CMD, &stBack));
    EXPECT_EQ(0u, vecBack[2].u32EnableRandom);

    /* The capture list is built from the entry 144 wrote. */
    StartPlan(At(kPlanMonday, 8, 29, 58));
    (void)Tick();
    auto vec = Of(Tick(), PlanChl(1), VMP_MSG_PIC_GRAB_REPORT_INNER); /* 08:30:00 */
    ASSERT_EQ(1u, vec.size());
    EXPECT_EQ("ga", vec[0].strTo);
    EXPECT_EQ(kOn, vec[0].u32On);

    /* Writing 144 again replaces every entry: channel 1 is gone. */
    vecTab.assign(u32Chls, GA_CHL_CFG_S{});
    vecTab[1] = GA_CHL_CFG_S{0, {}, 0, 0, 0, 1, 100}; /* entry 1 is channel 2 whatever its number says */
    stInfo.pstChl = vecTab.data();
    ASSERT_EQ(0u, Cfg_Set(CFG_GA_INFO_CMD, &stInfo));
    stChl = Entry(1);
    EXPECT_EQ(CFG_E_NOREC, Cfg_Get(CFG_GA_PLAN_CMD, &stChl));
    stChl = Entry(2);
    ASSERT_EQ(0u, Cfg_Get(CFG_GA_PLAN_CMD, &stChl));
    EXPECT_EQ(2u, stChl.u8ChannelID);
    EXPECT_EQ(100u, stChl.u32TimePoint2);
}

/* The tick keeps each channel's pre-record time between ticks; a changed
 * storage record is in force at the next tick all the same. */
TEST_F(PlanTick, ChangedPreRecordTimeCountsAtTheNextTick)
{
    const VMP_RES_CODE_S stChl = PlanChl(1);
    StorePlan(PLAN_TYPE_RECORD, stChl, 1, Row(0, {PLAN_Section(480, 720, 1)}));
    SetLead(stChl, 5);
    StartPlan(At(kPlanMonday, 7, 59, 40));
    auto vec = Of(Tick(), stChl, VMP_MSG_PLAN_REPORT_STORE_INNER); /* 07:59:41 */
    ASSERT_EQ(1u, vec.size());
    EXPECT_EQ(kOff, vec[0].u32On);
    EXPECT_TRUE(Of(Tick(), stChl).empty()) << "07:59:42, 5 s early is not yet";
    SetLead(stChl, 30);
    vec = Of(Tick(), stChl, VMP_MSG_PLAN_REPORT_STORE_INNER); /* 07:59:43 */
    ASSERT_EQ(1u, vec.size()) << "the new pre-record time is read";
    EXPECT_EQ(kOn, vec[0].u32On);
    EXPECT_EQ(1u, vec[0].u32Type);
}
