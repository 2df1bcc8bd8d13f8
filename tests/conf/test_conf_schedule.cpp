/*
 * Arming schedules and linkage rules of the detection settings through
 * the gateway (713/712, 719/718, 715/714, 1301/1300), and the schedule,
 * linkage and preview-layout services over the store underneath them.
 */
#include "src/conf/conf_area.h"
#include "src/conf/conf_linkage.h"
#include "src/conf/conf_preview.h"
#include "src/linkage/linkage.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/conf/conf_env.h"

namespace {

// Code of a channel of the device itself: the channel number goes in twice, as third and as last
// member. Camera channels, written out where they are needed, start with 17 and have different
// numbers in these two places.
VMP_RES_CODE_S Local(uint8_t u8Chl) { return VMP_RES_CODE_S{16, 0, u8Chl, 0, 1, 0, 0, u8Chl}; }

// One section in the first slot of each day, the other slots zero, so that two tables with
// different arguments differ in every row and a memcmp tells them apart.
VMP_PLAN_S Table(uint32_t u32Start, uint32_t u32End)
{
    VMP_PLAN_S st{};
    for (uint32_t d = 0; d < PLAN_DAY_NUM; d++)
        st.au32Section[d][0] = PLAN_Section(u32Start, u32End, 1);
    return st;
}

// Builds a complete rule, which is CONF_LinkBlocks() blocks. Each block repeats the alarm type and
// the action, but only the first names record channels, so the checks on block 0 see all that was
// set.
std::vector<VMP_LINKAGE_ACTION_S> Rule(uint16_t u16Type, uint16_t u16Act, uint32_t u32RecChl)
{
    std::vector<VMP_LINKAGE_ACTION_S> vec(CONF_LinkBlocks());
    for (auto &st : vec) {
        st.u16AlarmType = u16Type;
        st.u16LinkAction = u16Act;
    }
    vec[0].u32RecordChl = u32RecChl;
    return vec;
}

// Collects the bodies of every IE of one type in frame order, for types that repeat, such as the
// linkage blocks. The result is empty when the type is absent.
template <class T>
std::vector<T> All(const VmpFrame &stRsp, uint16_t u16Type)
{
    std::vector<T> vec;
    for (const VmpIe &stIe : stRsp.vecIes) {
        if (stIe.u16Type != u16Type)
            continue;
        // Starting from zero and copying the smaller of the two sizes keeps a body of the wrong
        // length from overrunning the struct or leaving bytes unset; the mismatch is still
        // reported by the EXPECT.
        T st{};
        EXPECT_EQ(stIe.vecBody.size(), sizeof(T));
        memcpy(static_cast<void *>(&st), stIe.vecBody.data(), std::min(sizeof(T), stIe.vecBody.size()));
        vec.push_back(st);
    }
    return vec;
}

class ConfSchedule : public ConfEnv {
protected:
    void TearDown() override
    {
        // The plan service is reset while the environment is still up, so the base's tear-down has
        // to come last.
        PLAN_ResetForTest();
        ConfEnv::TearDown();
    }
    /* A detection set with the given schedule and rule after the
     * channel's own IEs (only the flag here). */
    VmpRequest Set(uint16_t u16Cmd, const std::vector<VMP_RES_CODE_S> &vecT, const VMP_PLAN_S *pstPlan,
                   const std::vector<VMP_LINKAGE_ACTION_S> &vecRule, uint32_t u32Snap = 0, uint32_t u32Flag = 1)
    {
        // The first entry of vecT is the channel itself and must exist; the others become copy-to
        // channels. A null pstPlan or an empty vecRule leaves its IEs out altogether, which is how
        // a test asks for the stored schedule or rule to be kept.
        VmpRequest stReq = Req(u16Cmd);
        stReq.Ie(VMP_IE_RES_CODE, vecT[0]);
        // The two kinds of request differ in order: 713 has its copy-to channels before the flag,
        // the others have the flag first.
        if (u16Cmd == VMP_MSG_VIDEO_PROOF_CFG) {
            for (size_t i = 1; i < vecT.size(); i++)
                stReq.Ie(VMP_IE_COPY_TO_CHL, vecT[i]);
            stReq.Ie(VMP_IE_ENABLED, VMP_U32_S{u32Flag});
        } else {
            stReq.Ie(VMP_IE_ENABLED, VMP_U32_S{u32Flag});
            for (size_t i = 1; i < vecT.size(); i++)
                stReq.Ie(VMP_IE_COPY_TO_CHL, vecT[i]);
        }
        if (pstPlan != nullptr)
            stReq.Ie(VMP_IE_PLAN, *pstPlan);
        for (const auto &st : vecRule)
            stReq.Ie(VMP_IE_LINKAGE_ACTION, st);
        // One snapshot IE goes with each linkage block, and only the first carries u32Snap. 713
        // gets none, which is why its row in the table below has bSnap false.
        if (u16Cmd != VMP_MSG_VIDEO_PROOF_CFG && !vecRule.empty()) {
            for (size_t i = 0; i < vecRule.size(); i++)
                stReq.Ie(VMP_IE_LINKAGE_SNAP_CHL, VMP_LINKAGE_SNAP_CHL_S{i == 0 ? u32Snap : 0});
        }
        return stReq;
    }
    VmpFrame Query(uint16_t u16Cmd, const VMP_RES_CODE_S &stCode)
    {
        return Call(Req(u16Cmd).Ie(VMP_IE_RES_CODE, stCode));
    }
};

/* Each detection's schedule and rule land under its own plan type and
 * alarm type and come back through its query. */
TEST_F(ConfSchedule, SetThenQueryCarriesScheduleAndRule)
{
    struct CASE_S {
        uint16_t u16Set, u16Qry, u16Alarm;
        uint32_t u32PlanId;
        bool bSnap;
    };
    const CASE_S astCases[] = {
        {VMP_MSG_MOV_DETEC_CFG, VMP_MSG_MOV_DETEC_QRY, ALARM_TYPE_MOTION, CFG_MOTION_PLAN_CMD, true},
        {VMP_MSG_VIDEO_PROOF_CFG, VMP_MSG_VIDEO_PROOF_QRY, ALARM_TYPE_TAMPER, CFG_TAMPER_PLAN_CMD, false},
        {VMP_MSG_VIDEO_LOSS_CFG, VMP_MSG_VIDEO_LOSS_QRY, ALARM_TYPE_VIDEO_LOSS, CFG_VIDEOLOSS_PLAN_CMD, true},
    };
    for (const CASE_S &c : astCases) {
        SCOPED_TRACE(c.u16Set);
        // The start depends on the alarm type, so a schedule stored under another detection's plan
        // type would not compare equal.
        const VMP_PLAN_S stPlan = Table(60 * c.u16Alarm, 600);
        ASSERT_EQ(Status(Set(c.u16Set, {Local(1), Local(2)}, &stPlan,
                             Rule(c.u16Alarm, LINK_ACT_RECORD | LINK_ACT_SNAP, 0x5u), 0x3u)),
                  0u);
        /* Both targets hold it; the store has the schedule in force. */
        for (uint8_t u8Chl : {1, 2}) {
            // The resource code is the key and has to be set before Cfg_Get, which fills in the
            // rest of the record.
            CFG_PLAN_S stRec{};
            stRec.stResCode = Local(u8Chl);
            ASSERT_EQ(Cfg_Get(c.u32PlanId, &stRec), 0u);
            EXPECT_EQ(stRec.u32Enable, 1u);
            EXPECT_EQ(memcmp(stRec.au32Section, &stPlan, sizeof(stPlan)), 0);
        }
        // Asks for channel 2, which was only a copy-to channel in the request, so the copy is
        // checked along with the query.
        const VmpFrame stRsp = Query(c.u16Qry, Local(2));
        ASSERT_EQ(stRsp.stHead.u16Status, 0u);
        VMP_PLAN_S stGot{};
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_PLAN, &stGot));
        EXPECT_EQ(memcmp(&stGot, &stPlan, sizeof(stPlan)), 0);
        const auto vecAct = All<VMP_LINKAGE_ACTION_S>(stRsp, VMP_IE_LINKAGE_ACTION);
        // The whole rule comes back, not just the blocks in use. The ASSERT also guards the access
        // to block 0 that follows.
        ASSERT_EQ(vecAct.size(), CONF_LinkBlocks());
        EXPECT_EQ(vecAct[0].u16AlarmType, c.u16Alarm);
        EXPECT_EQ(vecAct[0].u16LinkAction, LINK_ACT_RECORD | LINK_ACT_SNAP);
        EXPECT_EQ(vecAct[0].u32RecordChl, 0x5u);
        const auto vecSnap = All<VMP_LINKAGE_SNAP_CHL_S>(stRsp, VMP_IE_LINKAGE_SNAP_CHL);
        if (c.bSnap) {
            ASSERT_EQ(vecSnap.size(), CONF_LinkBlocks());
            EXPECT_EQ(vecSnap[0].u32SnapChl, 0x3u);
        } else {
            EXPECT_TRUE(vecSnap.empty());
        }
    }
}

TEST_F(ConfSchedule, EnableOnlyKeepsTheTableAndNoRuleKeepsTheRule)
{
    const VMP_PLAN_S stPlan = Table(0, 720);
    ASSERT_EQ(Status(Set(VMP_MSG_MOV_DETEC_CFG, {Local(1)}, &stPlan, Rule(1, LINK_ACT_BUZZER, 0))), 0u);
    // The second request carries only the channel and flag 0: no schedule, no linkage blocks and
    // no snapshot IEs. Whatever else is read back below must come from the first request.
    ASSERT_EQ(Status(Set(VMP_MSG_MOV_DETEC_CFG, {Local(1)}, nullptr, {}, 0, 0)), 0u);
    CFG_PLAN_S stRec{};
    stRec.stResCode = Local(1);
    ASSERT_EQ(Cfg_Get(CFG_MOTION_PLAN_CMD, &stRec), 0u);
    EXPECT_EQ(stRec.u32Enable, 0u) << "the schedule follows the flag";
    EXPECT_EQ(memcmp(stRec.au32Section, &stPlan, sizeof(stPlan)), 0) << "no IE 9: the table stays";
    const auto vecAct = All<VMP_LINKAGE_ACTION_S>(Query(VMP_MSG_MOV_DETEC_QRY, Local(1)), VMP_IE_LINKAGE_ACTION);
    ASSERT_FALSE(vecAct.empty());
    EXPECT_EQ(vecAct[0].u16LinkAction, LINK_ACT_BUZZER) << "no IE 527: the rule stays";
}

TEST_F(ConfSchedule, RefusalsStopTheWalk)
{
    /* A rule with a block too many: 113, the first target's flag already
     * written, no rule stored. */
    std::vector<VMP_LINKAGE_ACTION_S> vecLong = Rule(2, LINK_ACT_RECORD, 1);
    // Rule() already fills CONF_LinkBlocks() blocks, so a single copy more takes the request past
    // the limit.
    vecLong.push_back(vecLong[0]);
    EXPECT_EQ(Status(Set(VMP_MSG_VIDEO_LOSS_CFG, {Local(1), Local(2)}, nullptr, vecLong)), 113u);
    CORE_LINKAGE_CFG_S stCfg{};
    // The rule has to be initialised before its fields are set and is released below. Only EXPECT
    // checks stand between the two, so a failed one cannot skip the release.
    ASSERT_EQ(CORE_LinkageInit(&stCfg.stRule), 0u);
    stCfg.stResCode = Local(1);
    stCfg.stRule.u16AlarmType = ALARM_TYPE_VIDEO_LOSS;
    EXPECT_EQ(LINK_GetActRule(&stCfg), LINK_E_NORULE);
    CORE_LinkageDeInit(&stCfg.stRule);
    // CFG_E_NOREC shows that no flag record was ever made for channel 2: the walk ended at channel
    // 1 and did not go on to the next target.
    CFG_ENABLE_FLAG_S stFlag{Local(2), 7};
    EXPECT_EQ(Cfg_Get(CFG_VIDEO_LOSS_ENABLE_CMD, &stFlag), CFG_E_NOREC) << "the second target is untouched";

    /* A channel without a schedule node: 112 (table) or 102 (flag only). */
    const VMP_RES_CODE_S stNone{16, 0, 9, 0, 1, 0, 0, 9};
    const VMP_PLAN_S stPlan = Table(0, 60);
    EXPECT_EQ(Status(Set(VMP_MSG_VIDEO_LOSS_CFG, {stNone}, &stPlan, {})), 112u);
    EXPECT_EQ(Status(Set(VMP_MSG_VIDEO_LOSS_CFG, {stNone}, nullptr, {})), 102u);

    /* A camera channel that never reported has no motion setting. */
    SYS_BoardSet("digital_channels", "4");
    EXPECT_EQ(Query(VMP_MSG_MOV_DETEC_QRY, VMP_RES_CODE_S{17, 0, 1, 0, 1, 0, 0, 3}).stHead.u16Status, 112u);
}

TEST_F(ConfSchedule, QueryOfANewChannelAnswersAllDayAndEmptyRule)
{
    const VmpFrame stRsp = Query(VMP_MSG_VIDEO_PROOF_QRY, Local(2));
    ASSERT_EQ(stRsp.stHead.u16Status, 0u);
    VMP_PLAN_S stGot{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_PLAN, &stGot));
    // The default section spans the whole day, 0 to 1440, with 0 as its third value where Table()
    // puts 1. It fills only the first slot; the second one is zero.
    EXPECT_EQ(stGot.au32Section[6][0], PLAN_Section(0, 1440, 0));
    EXPECT_EQ(stGot.au32Section[6][1], 0u);
    for (const auto &st : All<VMP_LINKAGE_ACTION_S>(stRsp, VMP_IE_LINKAGE_ACTION))
        EXPECT_EQ(st.u16LinkAction, 0u);
}

TEST_F(ConfSchedule, Exceptions)
{
    // Exceptions belong to no channel, so the query is keyed by the alarm type alone. The set
    // request has no type IE either: the type travels in its linkage blocks.
    const VMP_EXCEPTION_TYPE_S stType{ALARM_TYPE_STOR_FULL, {}};
    VmpFrame stRsp = Call(Req(VMP_MSG_EXCEP_CFG_QRY).Ie(VMP_IE_EXCEPTION_TYPE, stType));
    ASSERT_EQ(stRsp.stHead.u16Status, 0u);
    auto vecAct = All<VMP_LINKAGE_ACTION_S>(stRsp, VMP_IE_LINKAGE_ACTION);
    // A type without a stored rule is not an error. The answer has the full number of blocks, with
    // the type asked for filled in.
    ASSERT_EQ(vecAct.size(), CONF_LinkBlocks());
    EXPECT_EQ(vecAct[0].u16AlarmType, ALARM_TYPE_STOR_FULL) << "never set: the type, nothing linked";
    EXPECT_EQ(vecAct[0].u16LinkAction, 0u);

    VmpRequest stShort = Req(VMP_MSG_EXCEP_CFG);
    EXPECT_EQ(Status(stShort), 50202u) << "no block";
    VmpRequest stSet = Req(VMP_MSG_EXCEP_CFG);
    for (const auto &st : Rule(ALARM_TYPE_STOR_FULL, LINK_ACT_BUZZER | LINK_ACT_EMAIL, 0))
        stSet.Ie(VMP_IE_LINKAGE_ACTION, st);
    ASSERT_EQ(Status(stSet), 0u);
    stRsp = Call(Req(VMP_MSG_EXCEP_CFG_QRY).Ie(VMP_IE_EXCEPTION_TYPE, stType));
    vecAct = All<VMP_LINKAGE_ACTION_S>(stRsp, VMP_IE_LINKAGE_ACTION);
    ASSERT_FALSE(vecAct.empty());
    EXPECT_EQ(vecAct[0].u16LinkAction, LINK_ACT_BUZZER | LINK_ACT_EMAIL);
}

/* The services underneath, straight. */
TEST_F(ConfSchedule, StandInsOverTheStore)
{
    SYS_BoardSet("digital_channels", "4");
    // The code of the camera's channel; stIn2 below shares its first four members and differs in
    // the resource type, 7 instead of 1, and in the last member.
    const VMP_RES_CODE_S stCam{17, 0, 2, 0, 1, 0, 0, 4};
    CFG_PLAN_S stPlan{};
    ASSERT_EQ(plan_QueryPlanNode(&stCam, PLAN_TYPE_MOTION, &stPlan), 0u);
    EXPECT_EQ(stPlan.u32Enable, 0u) << "a camera channel starts with the empty schedule";
    EXPECT_EQ(plan_QueryPlanNode(&stCam, PLAN_TYPE_RECORD_EXT, &stPlan), 112u);

    /* Camera alarm inputs exist once announced, 1..n. */
    const VMP_RES_CODE_S stIn2{17, 0, 2, 0, 7, 0, 0, 2};
    EXPECT_EQ(plan_QueryPlanNode(&stIn2, PLAN_TYPE_ALARM_IN, &stPlan), 112u);
    // The second argument is the number of inputs the camera has, not the index of one, so this
    // call makes inputs 1 and 2 known.
    ASSERT_EQ(PLAN_AddPlanNode4SwitchIn(&stCam, 2), 0u);
    ASSERT_EQ(plan_QueryPlanNode(&stIn2, PLAN_TYPE_ALARM_IN, &stPlan), 0u);
    EXPECT_EQ(stPlan.u32Enable, 1u) << "all day when never written";
    const VMP_PLAN_S stTable = Table(10, 20);
    ASSERT_EQ(plan_ModifyPlanNode(&stIn2, PLAN_TYPE_ALARM_IN, &stTable, 1), 0u);
    // A later announcement replaces the earlier count. With 1 in place of 2, input 2 is refused
    // again even though a schedule was written for it just before.
    ASSERT_EQ(PLAN_AddPlanNode4SwitchIn(&stCam, 1), 0u);
    EXPECT_EQ(plan_QueryPlanNode(&stIn2, PLAN_TYPE_ALARM_IN, &stPlan), 112u) << "the camera now has one input";
    ASSERT_EQ(__PLAN_SendClearPlanEvent(&stCam), 0u);

    /* Deleting a source's rules takes every alarm type of it, no other. */
    for (uint16_t u16Type : {ALARM_TYPE_MOTION, ALARM_TYPE_TAMPER}) {
        // A fresh rule object for each type; InitResult() has to be 0 before Rule() is used.
        CONF_LINK_RULE stRule;
        ASSERT_EQ(stRule.InitResult(), 0u);
        stRule.Rule()->u16AlarmType = u16Type;
        stRule.Rule()->u16ActFlag = LINK_ACT_BUZZER;
        ASSERT_EQ(LINK_SetCfg(CFG_LINKAGE_CMD, &stCam, stRule.Rule()), 0u);
        // Both sources get both types, four rules in all, so that the deletion below has something
        // to take and something to leave.
        ASSERT_EQ(LINK_SetCfg(CFG_LINKAGE_CMD, &stIn2, stRule.Rule()), 0u);
    }
    ASSERT_EQ(LINK_DelActRule(&stCam), 0u);
    for (const VMP_RES_CODE_S &stCode : {stCam, stIn2}) {
        CONF_LINK_RULE stRule;
        stRule.Cfg()->stResCode = stCode;
        // Tamper is the second type stored, so finding it gone from the camera shows that the
        // deletion went on past the first match. The alarm input must still have its rule.
        stRule.Rule()->u16AlarmType = ALARM_TYPE_TAMPER;
        EXPECT_EQ(LINK_GetActRule(stRule.Cfg()), stCode.u8ResType == 1 ? LINK_E_NORULE : 0u);
    }
    EXPECT_EQ(LINK_DelActRule(&stCam), 0u) << "nothing left: still 0";
}

/* The ONVIF server's profile query: streams, both detections' flags, the
 * motion area's first 256 bytes whatever its kind, the tamper area. */
TEST_F(ConfSchedule, ProfileQuery)
{
    const uint32_t u32Sens = 55;
    VmpRequest stSet = Req(VMP_MSG_MOV_DETEC_CFG);
    stSet.Ie(VMP_IE_RES_CODE, Local(1)).Ie(VMP_IE_ENABLED, VMP_U32_S{1});
    stSet.Ie(VMP_IE_MOTION_SENSITIVE, VMP_SENSITIVE_S{u32Sens});
    // A motion request that gives its area as a rectangle. The 1 and the 400 come back below as
    // u8Enable and u32BottomRightY of the first area.
    stSet.Ie(VMP_IE_TAMPER_AREA_INFO, VMP_TAMPER_AREA_INFO_S{0, 1, {}, 100, 200, 300, 400});
    ASSERT_EQ(Status(stSet), 0u);

    // Sends the query as the "m_pWatch" module and takes the first message it receives afterwards
    // as the answer. The result goes through a pointer because ASSERT macros need a function
    // returning void; a failure there leaves only the lambda, not the test.
    auto Ask = [&](const VMP_RES_CODE_S &stCode, VmpFrame *pstRsp) {
        const size_t ulBefore = m_pWatch->Count();
        SendAs(*m_pWatch, VmpRequest(VMP_MSG_QRY_PROFILES_INFO_INNER, 77).Ie(VMP_IE_RES_CODE, stCode));
        ASSERT_TRUE(m_pWatch->WaitCount(ulBefore + 1));
        const std::vector<uint8_t> vec = m_pWatch->Bytes(ulBefore);
        ASSERT_TRUE(VmpParseFrame(vec.data(), vec.size(), pstRsp));
    };
    VmpFrame stRsp;
    Ask(Local(1), &stRsp);
    ASSERT_EQ(stRsp.stHead.u16Status, 0u);
    const auto vecFlags = All<VMP_U32_S>(stRsp, VMP_IE_ENABLED);
    // The order tells the two flags apart: motion comes first and was switched on above, tamper
    // comes second and was never set.
    ASSERT_EQ(vecFlags.size(), 2u);
    EXPECT_EQ(vecFlags[0].u32Value, 1u);
    EXPECT_EQ(vecFlags[1].u32Value, 0u);
    VMP_SENSITIVE_S stSens{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_MOTION_SENSITIVE, &stSens));
    EXPECT_EQ(stSens.u32Sensitive, u32Sens);
    VMP_MOTION_AREA_INFO_S stArea{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_MOTION_AREA_INFO, &stArea));
    CONF_AREA_S stFirst{};
    memcpy(&stFirst, stArea.au8Bitmap, sizeof(stFirst));
    EXPECT_EQ(stFirst.u8Enable, 1);
    EXPECT_EQ(stFirst.u32BottomRightY, 400u) << "the rectangles travel as the grid's bytes";
    EXPECT_FALSE(All<VMP_VIDEO_INFO_V1_S>(stRsp, VMP_IE_VIDEO_INFO_V1).empty()) << "the local channel's streams";

    /* A camera channel that never reported its motion setting. */
    Ask(VMP_RES_CODE_S{17, 0, 1, 0, 1, 0, 0, 3}, &stRsp);
    EXPECT_EQ(stRsp.stHead.u8Type, 3);
    EXPECT_NE(stRsp.stHead.u16Status, 0u);
}

TEST_F(ConfSchedule, PreviewLayoutRecord)
{
    SYS_BoardSet("digital_channels", "2");
    const VMP_RES_CODE_S stVo{16, 0, 0, 0, 0, 0, 1, 1};
    // The number of windows is not passed along with pstEntries: it follows from the board, two
    // local channels plus the digital ones. With 2 digital channels that makes 4 windows, so the
    // buffer must have at least 4 entries.
    std::vector<CONF_PREVIEW_ENTRY_S> vecWin(4);
    for (uint8_t i = 0; i < 4; i++)
        vecWin[i] = CONF_PREVIEW_ENTRY_S{i, {}, Local(static_cast<uint8_t>(i + 1))};
    CFG_MMI_PREVIEW_S stRec{};
    stRec.stVoCode = stVo;
    stRec.pstEntries = vecWin.data();
    ASSERT_EQ(Cfg_Set(CFG_MMI_PREVIEW_CMD, &stRec), 0u);
    /* The device gains channels: the new windows read back empty. */
    SYS_BoardSet("digital_channels", "4");
    // With 4 digital channels the read covers 6 windows, 2 more than were stored. Entries 4 and 5
    // are filled in with '!' as device type and their own window number.
    std::vector<CONF_PREVIEW_ENTRY_S> vecRead(6);
    stRec.pstEntries = vecRead.data();
    ASSERT_EQ(Cfg_Get(CFG_MMI_PREVIEW_CMD, &stRec), 0u);
    EXPECT_EQ(vecRead[3].stResCode.u8ChlID, 4);
    EXPECT_EQ(vecRead[4].stResCode.u8DevType, '!');
    EXPECT_EQ(vecRead[5].u8WinNo, 5);
    /* And loses them again: a stored layout that does not fit is refused. */
    SYS_BoardSet("digital_channels", "1");
    // One digital channel leaves room for 3 windows, while the stored layout has 4.
    EXPECT_EQ(Cfg_Get(CFG_MMI_PREVIEW_CMD, &stRec), 102u);
}

} // namespace
