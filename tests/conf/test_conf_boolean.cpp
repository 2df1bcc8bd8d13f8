/*
 * Alarm outputs through the gateway: the output state machine (manual,
 * timed, lasting alarms, schedule) on the board's relays with close
 * timers on the virtual clock, camera outputs switched at a fake
 * "oag_ctrl", the status query's order, and cameras coming and going.
 */
#include "platform/drv/drv_alarm.h"
#include "src/conf/conf_boolean.h"
#include "src/conf/conf_linkage.h"
#include "src/linkage/linkage.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/conf/conf_env.h"

namespace {

// In these codes the first byte, u8DevType, is 16 for the recorder and 17 for a camera. The third
// is the camera's index, the fifth the kind (8 output, 7 input, 1 channel) and the last the
// number, counted from 1.
VMP_RES_CODE_S LocalOut(uint8_t n) { return VMP_RES_CODE_S{16, 0, 0, 0, 8, 0, 0, n}; }
VMP_RES_CODE_S CamOut(uint8_t k, uint8_t n) { return VMP_RES_CODE_S{17, 0, k, 0, 8, 0, 0, n}; }
// The channel number of camera k is k + 4, so camera 2 is channel 6, while its outputs and inputs
// carry the plain index 2.
VMP_RES_CODE_S CamChl(uint8_t k) { return VMP_RES_CODE_S{17, 0, k, 0, 1, 0, 0, static_cast<uint8_t>(k + 4)}; }

class ConfBoolean : public ConfEnv {
protected:
    void SetUp() override
    {
        ConfEnv::SetUp();
        /* Local outputs close 10 s after their last alarm. */
        for (uint8_t n : {1, 2}) {
            // Stored before Conf_Boolean_Init runs below, so that the initialisation finds the 10
            // s.
            CFG_SWITCH_OUT_S stRec{LocalOut(n), {}};
            stRec.stBody.DurationSec = 10;
            ASSERT_EQ(Cfg_Set(CFG_SWITCH_OUT_CMD, &stRec), 0u);
        }
        // Starts as a failure, so a job that did not run cannot pass as success.
        uint32_t u32Ret = 1;
        InConf([&] { u32Ret = Conf_Boolean_Init(); });
        ASSERT_EQ(u32Ret, 0u);
    }
    void TearDown() override
    {
        // The relays are reset before the base fixture takes the modules down.
        DRV_AlarmReset();
        ConfEnv::TearDown();
    }
    // Works on its own copy of the request and returns it. The action goes in ahead of the code of
    // the output it applies to.
    static VmpRequest Action(VmpRequest stReq, uint8_t u8Open, uint8_t u8Oper, const VMP_RES_CODE_S &stCode)
    {
        stReq.Ie(VMP_IE_ALARM_OUT_ACTION, VMP_ALARM_OUT_ACTION_S{u8Open, u8Oper, {}}).Ie(VMP_IE_RES_CODE, stCode);
        return stReq;
    }
    /* 1004 as the linkage module sends it: no user, from inside. */
    uint16_t Linkage(uint8_t u8Open, uint8_t u8Oper, const VMP_RES_CODE_S &stCode)
    {
        // The count before sending is also the index of the answer. This holds as long as no other
        // message reaches the watcher in between.
        const size_t ulBefore = m_pWatch->Count();
        SendAs(*m_pWatch, Action(VmpRequest(VMP_MSG_MANUALLY_ACTION_OUTPUT, 500), u8Open, u8Oper, stCode));
        EXPECT_TRUE(m_pWatch->WaitCount(ulBefore + 1)) << "the answer to 1004";
        return m_pWatch->Head(ulBefore).u16Status;
    }
    // A null pstAsk asks for all outputs, otherwise the named one is queried. The answer holds
    // codes and states as separate elements, so the n-th code is paired with the n-th state.
    std::vector<std::pair<VMP_RES_CODE_S, VMP_ALARM_OUT_ACTION_S>> OutStatus(const VMP_RES_CODE_S *pstAsk = nullptr)
    {
        VmpRequest stReq = Req(VMP_MSG_GET_ALARM_OUTPUT_STATUS);
        if (pstAsk != nullptr)
            stReq.Ie(VMP_IE_RES_CODE, *pstAsk);
        VmpFrame stRsp = Call(stReq);
        std::vector<std::pair<VMP_RES_CODE_S, VMP_ALARM_OUT_ACTION_S>> vec;
        std::vector<std::vector<uint8_t>> vecCodes, vecStates;
        for (const VmpIe &stIe : stRsp.vecIes) {
            if (stIe.u16Type == VMP_IE_RES_CODE)
                vecCodes.push_back(stIe.vecBody);
            else if (stIe.u16Type == VMP_IE_ALARM_OUT_ACTION)
                vecStates.push_back(stIe.vecBody);
        }
        EXPECT_EQ(vecCodes.size(), vecStates.size());
        // Bounded by both lists, so an uneven answer fails the check above without an access past
        // the shorter one.
        for (size_t i = 0; i < vecCodes.size() && i < vecStates.size(); i++) {
            std::pair<VMP_RES_CODE_S, VMP_ALARM_OUT_ACTION_S> pr{};
            memcpy(&pr.first, vecCodes[i].data(), sizeof(pr.first));
            memcpy(&pr.second, vecStates[i].data(), sizeof(pr.second));
            vec.push_back(pr);
        }
        return vec;
    }
    /* A camera with one output of 5 s reported and online. */
    void CameraOnline(uint8_t k, uint32_t u32Outputs)
    {
        // The report lists outputs 1 to u32Outputs. Calling this again for the same camera sends a
        // fresh report, which the tests use to bring it back online or to change its number of
        // outputs.
        VmpRequest stReq(VMP_MSG_PUT_IPC_SWITCH_INFO_INNER, 600 + k);
        stReq.Ie(VMP_IE_RES_CODE, CamChl(k));
        for (uint8_t n = 1; n <= u32Outputs; n++) {
            VMP_SWITCH_OUT_INFO_S st{};
            st.stResCode = CamOut(k, n);
            snprintf(st.szName, sizeof(st.szName), "cam%u-out%u", k, n);
            st.u32DurationSec = 5;
            stReq.Ie(579, st);
        }
        const size_t ulBefore = m_pOag->Count();
        SendAs(*m_pOag, stReq);
        // The report is answered before the online event is raised, so conf knows the outputs by
        // the time the camera comes online.
        ASSERT_TRUE(m_pOag->WaitCount(ulBefore + 1));
        ASSERT_EQ(m_pOag->Head(ulBefore).u16Status, 0);
        CameraEvent(k, 64);
    }
    // Raises a camera event of class 1 with the channel's code as its data. The tests use 64 for
    // online, 128 for offline and 256 for deleted.
    void CameraEvent(uint8_t k, uint32_t u32Minor)
    {
        const VMP_RES_CODE_S stCode = CamChl(k);
        ASSERT_EQ(0u, m_pWatch->RaiseEvent(1, u32Minor, &stCode, sizeof(stCode)));
        InConf([] {}); /* the event is taken before the next request */
    }
};

// One step of a scripted sequence; fields that do not apply to its kind are 0. Client steps go
// through the gateway with a user, FromLinkage and Plan steps are sent from inside by the watcher.
struct Step {
    enum Kind { Client, FromLinkage, Plan, Wait } enKind;
    uint8_t u8Open;   /* Client, FromLinkage: 1 open, 0 close; Plan: the schedule's state */
    // As the cases use them: 1 manual, 2 timed open, 3 start of a lasting alarm, 4 its end.
    uint8_t u8Oper;   /* CONF_OPER_TYPE_E */
    uint32_t u32Ms;   /* Wait */
    int s32Relay;     /* relay of output 1 after the step, -1 unchecked */
};

struct OutCase {
    const char *pszCase;
    std::vector<Step> vecSteps;
};

TEST_F(ConfBoolean, LocalOutputStateMachine)
{
    // The cases share one output and one fixture, so each has to leave the relay closed for the
    // next. In the second case the first end leaves one alarm active and 20 s pass without a
    // close; the second end starts the 10 s, so the relay is still open after 9 s and closed after
    // 10.5 s. In the last, switching the schedule on again opens nothing by itself: a new alarm is
    // needed.
    const std::vector<OutCase> vecCases = {
        {"manual, then a lasting alarm and its end: stays open",
         {{Step::Client, 1, 1, 0, 1}, {Step::FromLinkage, 1, 3, 0, 1}, {Step::FromLinkage, 1, 4, 0, 1},
          {Step::Wait, 0, 0, 20000, 1}, {Step::Client, 0, 1, 0, 0}}},
        {"two lasting alarms: closed DurationSec after the second end",
         {{Step::FromLinkage, 1, 3, 0, 1}, {Step::FromLinkage, 1, 3, 0, 1}, {Step::FromLinkage, 1, 4, 0, 1},
          {Step::Wait, 0, 0, 20000, 1}, {Step::FromLinkage, 1, 4, 0, 1}, {Step::Wait, 0, 0, 9000, 1},
          {Step::Wait, 0, 0, 1500, 0}}},
        {"a timed open closes itself",
         {{Step::FromLinkage, 1, 2, 0, 1}, {Step::Wait, 0, 0, 9500, 1}, {Step::Wait, 0, 0, 1000, 0}}},
        {"schedule off closes after the delay; while off linkage cannot open",
         {{Step::FromLinkage, 1, 3, 0, 1}, {Step::Plan, 0, 0, 0, 1}, {Step::Wait, 0, 0, 10500, 0},
          {Step::FromLinkage, 1, 3, 0, 0}, {Step::Plan, 1, 0, 0, 0}, {Step::FromLinkage, 1, 3, 0, 1},
          {Step::Client, 0, 1, 0, 0}}},
    };
    for (const OutCase &c : vecCases) {
        for (size_t i = 0; i < c.vecSteps.size(); i++) {
            const Step &s = c.vecSteps[i];
            switch (s.enKind) {
            case Step::Client:
                // A manual action carries the logged-in user and has to be accepted even in the
                // steps where the relay does not change.
                EXPECT_EQ(Status(Action(Req(VMP_MSG_MANUALLY_ACTION_OUTPUT), s.u8Open, s.u8Oper, LocalOut(1))), 0u)
                    << c.pszCase << " step " << i;
                break;
            case Step::FromLinkage:
                EXPECT_EQ(Linkage(s.u8Open, s.u8Oper, LocalOut(1)), 0) << c.pszCase << " step " << i;
                break;
            case Step::Plan: {
                VMP_GUARD_PLAN_S stPlan{LocalOut(1), 13, s.u8Open};
                // As in Linkage, the count taken before sending is where the answer will be found.
                const size_t ulBefore = m_pWatch->Count();
                SendAs(*m_pWatch, VmpRequest(VMP_MSG_ALARM_GUARD_PLAN_INNER, 501).Ie(VMP_IE_GUARD_PLAN, stPlan));
                ASSERT_TRUE(m_pWatch->WaitCount(ulBefore + 1));
                EXPECT_EQ(m_pWatch->Head(ulBefore).u16Status, 0) << c.pszCase << " step " << i;
                break;
            }
            case Step::Wait:
                // Moves the virtual clock, so 20 s of the sequence cost no real time.
                Advance(s.u32Ms);
                break;
            }
            if (s.s32Relay >= 0) {
                /* A due timer's callback is queued by the timer thread. */
                const auto u32Want = static_cast<uint32_t>(s.s32Relay);
                EXPECT_TRUE(WaitUntil([&] { return DRV_AlarmRelayGet(0) == u32Want; }))
                    << c.pszCase << " step " << i << ": relay " << DRV_AlarmRelayGet(0);
            }
        }
        const VMP_RES_CODE_S stOut = LocalOut(1);
        ASSERT_EQ(OutStatus(&stOut).size(), 1u);
        // Relays are counted from 0 and outputs from 1, so relay 0 belongs to output 1. The status
        // query has to agree with the hardware at the end of each case.
        EXPECT_EQ(OutStatus(&stOut)[0].second.u8State, DRV_AlarmRelayGet(0)) << c.pszCase;
    }
    // Each case addresses output 1, so a change here would mean that an action reached the wrong
    // relay.
    EXPECT_EQ(DRV_AlarmRelayGet(1), 0u) << "output 2 never switched";
    EXPECT_NE(DRV_AlarmDump().find("out   1"), std::string::npos) << DRV_AlarmDump();
}

TEST_F(ConfBoolean, WhoMaySwitchAndWhatTheyGet)
{
    /* From the gateway a request without its user is refused. */
    EXPECT_EQ(Status(Action(VmpRequest(VMP_MSG_MANUALLY_ACTION_OUTPUT, m_stClient.NextSeq()), 1, 1, LocalOut(1))),
              105u);
    EXPECT_EQ(DRV_AlarmRelayGet(0), 0u);
    /* The last failure is answered; the other outputs still switch. */
    VmpRequest stReq = Req(VMP_MSG_MANUALLY_ACTION_OUTPUT);
    // Output 9 does not exist and comes first on purpose: its 102 must be the answer, while output
    // 2 after it is still switched.
    stReq.Ie(VMP_IE_ALARM_OUT_ACTION, VMP_ALARM_OUT_ACTION_S{1, 1, {}})
        .Ie(VMP_IE_RES_CODE, LocalOut(9))
        .Ie(VMP_IE_RES_CODE, LocalOut(2));
    EXPECT_EQ(Status(stReq), 102u);
    EXPECT_EQ(DRV_AlarmRelayGet(1), 1u);
    EXPECT_EQ(Linkage(1, 7, LocalOut(1)), 112) << "unknown oper type";
}

TEST_F(ConfBoolean, CameraOutputsGoToTheCameraSideAndFollowTheCamera)
{
    CameraOnline(2, 1);
    /* Status of all outputs: local ones first, then the camera's. */
    const auto vecAll = OutStatus();
    ASSERT_EQ(vecAll.size(), 3u);
    EXPECT_EQ(vecAll[0].first.u8ChlID, 1);
    EXPECT_EQ(vecAll[1].first.u8ChlID, 2);
    EXPECT_EQ(vecAll[2].first.u8DevType, 17);
    EXPECT_EQ(vecAll[2].first.u8MappingChlIndex, 2);

    /* A timed open of the camera output: 1004 to the camera side now and
     * its close 5 s later. */
    ASSERT_EQ(Linkage(1, 2, CamOut(2, 1)), 0);
    ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_MANUALLY_ACTION_OUTPUT));
    Advance(5500);
    // The counts given to WaitCmd run through the whole test: 1 is this open, 2 its close, 3 the
    // open before the deletion and 4 the one for camera 3. A step added in between shifts all
    // later numbers.
    ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_MANUALLY_ACTION_OUTPUT, 2));
    // The index counts from 0, so 1 picks the second command, the close.
    const std::vector<uint8_t> vecClose =
        m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_MANUALLY_ACTION_OUTPUT, 1));
    EXPECT_FALSE(vecClose.empty());

    /* Offline: left out of the list, still answers when named. */
    CameraEvent(2, 128);
    // Only the two local outputs are left in the full list.
    EXPECT_EQ(OutStatus().size(), 2u);
    const VMP_RES_CODE_S stCamOut = CamOut(2, 1);
    EXPECT_EQ(OutStatus(&stCamOut).size(), 1u);

    /* Deleted with a close timer pending: the timer goes with it. */
    CameraOnline(2, 1);
    ASSERT_EQ(Linkage(1, 2, CamOut(2, 1)), 0);
    ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_MANUALLY_ACTION_OUTPUT, 3));
    // CameraEvent returns when conf has taken the event, so the timer is already gone when the
    // clock moves past its 5 s. Advancing earlier would let it fire.
    CameraEvent(2, 256);
    Advance(6000);
    // Three commands have been sent by now, so a fourth could only be the close of the deleted
    // output.
    EXPECT_FALSE(m_pOag->WaitCmd(VMP_MSG_MANUALLY_ACTION_OUTPUT, 4, 300)) << "no close for a deleted camera";
    EXPECT_EQ(Linkage(1, 1, CamOut(2, 1)), 102) << "its outputs are gone";

    /* A new report with another count drops the old outputs' timers. */
    CameraOnline(3, 1);
    ASSERT_EQ(Linkage(1, 2, CamOut(3, 1)), 0);
    ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_MANUALLY_ACTION_OUTPUT, 4));
    // The report now lists two outputs instead of one, while the close of the old output 1 is
    // still pending.
    CameraOnline(3, 2);
    Advance(6000);
    EXPECT_FALSE(m_pOag->WaitCmd(VMP_MSG_MANUALLY_ACTION_OUTPUT, 5, 300)) << "the old output's timer is gone";
}

/* A deleted camera takes its stored inputs and their linkage rules with
 * it; another camera's stay. */
TEST_F(ConfBoolean, DeletingACameraRemovesItsInputsAndTheirLinkage)
{
    // Same layout as CamOut, with kind 7 for an input.
    auto In = [](uint8_t k, uint8_t n) { return VMP_RES_CODE_S{17, 0, k, 0, 7, 0, 0, n}; };
    // Like CameraOnline, but the camera reports inputs and no outputs. It contains an ASSERT, so
    // the calls below are wrapped to stop the test when it fails.
    auto Report = [&](uint8_t k, uint8_t u8Inputs) {
        VmpRequest stReq(VMP_MSG_PUT_IPC_SWITCH_INFO_INNER, 800 + k);
        stReq.Ie(VMP_IE_RES_CODE, CamChl(k));
        for (uint8_t n = 1; n <= u8Inputs; n++) {
            VMP_SWITCH_IN_INFO_S st{};
            st.stResCode = In(k, n);
            stReq.Ie(VMP_IE_SWITCH_IN_INFO, st);
        }
        const size_t ulBefore = m_pOag->Count();
        SendAs(*m_pOag, stReq);
        ASSERT_TRUE(m_pOag->WaitCount(ulBefore + 1));
        CameraEvent(k, 64);
    };
    // Stores one enabled input and two linkage rules that differ only in their alarm type, which
    // is why Rules counts 2 for an input that is still there.
    auto Store = [&](const VMP_RES_CODE_S &stCode) {
        CFG_SWITCH_IN_S stIn{stCode, {}};
        stIn.stBody.bIsEnable = 1;
        ASSERT_EQ(Cfg_Set(CFG_SWITCH_IN_CMD, &stIn), 0u);
        CORE_LINKAGE_CFG_S stCfg{};
        // CORE_LinkageInit prepares the rule before it is filled, and CORE_LinkageDeInit releases
        // it once both records are stored.
        ASSERT_EQ(0u, CORE_LinkageInit(&stCfg.stRule));
        stCfg.stResCode = stCode;
        for (uint16_t u16Type : {1, 2}) {
            stCfg.stRule.u16AlarmType = u16Type;
            EXPECT_EQ(0u, Cfg_Set(CFG_LINKAGE_CMD, &stCfg));
        }
        CORE_LinkageDeInit(&stCfg.stRule);
    };
    // Counts the stored rules of one input by walking through all linkage records, since the alarm
    // types need not be known for that.
    auto Rules = [](const VMP_RES_CODE_S &stCode) {
        CORE_LINKAGE_CFG_S stCfg{};
        EXPECT_EQ(0u, CORE_LinkageInit(&stCfg.stRule));
        struct Seen {
            VMP_RES_CODE_S stCode;
            uint32_t u32Count;
        } stSeen{stCode, 0};
        (void)Cfg_ForEach(
            CFG_LINKAGE_CMD, &stCfg,
            [](const void *pRec, void *pArg) {
                auto *p = static_cast<Seen *>(pArg);
                // Compares the start of the record with the code, which relies on the resource
                // code being the first member of CORE_LINKAGE_CFG_S. Returning true goes on to the
                // next record.
                p->u32Count += memcmp(pRec, &p->stCode, sizeof(VMP_RES_CODE_S)) == 0 ? 1 : 0;
                return true;
            },
            &stSeen);
        CORE_LinkageDeInit(&stCfg.stRule);
        return stSeen.u32Count;
    };
    ASSERT_NO_FATAL_FAILURE(Report(2, 2));
    ASSERT_NO_FATAL_FAILURE(Report(3, 1));
    for (const VMP_RES_CODE_S &stCode : {In(2, 1), In(2, 2), In(3, 1)})
        ASSERT_NO_FATAL_FAILURE(Store(stCode));
    // Checked before the deletion, so that the zero expected afterwards can only come from
    // removing the rules.
    ASSERT_EQ(2u, Rules(In(2, 2)));

    CameraEvent(2, 256);
    for (uint8_t n : {1, 2}) {
        SCOPED_TRACE(n);
        CFG_SWITCH_IN_S stIn{In(2, n), {}};
        EXPECT_EQ(CFG_E_NOREC, Cfg_Get(CFG_SWITCH_IN_CMD, &stIn));
        EXPECT_EQ(0u, Rules(In(2, n)));
    }
    // Camera 3 is the control: a deletion that ignored the camera index would take its input and
    // rules too.
    CFG_SWITCH_IN_S stOther{In(3, 1), {}};
    EXPECT_EQ(0u, Cfg_Get(CFG_SWITCH_IN_CMD, &stOther));
    EXPECT_EQ(2u, Rules(In(3, 1)));
}

TEST_F(ConfBoolean, ListsNameEveryUsablePort)
{
    CFG_SWITCH_IN_S stIn{VMP_RES_CODE_S{16, 0, 0, 0, 7, 0, 0, 2}, {}};
    snprintf(stIn.stBody.szNameDesc, sizeof(stIn.stBody.szNameDesc), "%s", "door");
    stIn.stBody.RunMode = 1;
    ASSERT_EQ(Cfg_Set(CFG_SWITCH_IN_CMD, &stIn), 0u);
    uint32_t u32Ret = 1;
    // SetUp has already run this once without the record, so it is run again to load the name and
    // mode of input 2.
    InConf([&] { u32Ret = Conf_Boolean_Init(); });
    ASSERT_EQ(u32Ret, 0u);
    CameraOnline(1, 1);

    struct Row {
        uint16_t u16Command;
        size_t ulNum;
        uint8_t u8ResType;
    };
    // The camera reported no inputs, so the four entries of kind 7 are the recorder's own. The
    // three of kind 8 are its two outputs followed by the camera's one.
    for (const Row &r : {Row{VMP_MSG_QUERY_BOOLEAN_LIST, 4, 7}, Row{VMP_MSG_QUERY_BOOLEAN_LIST_EX, 3, 8}}) {
        VmpFrame stRsp = Call(Req(r.u16Command));
        std::vector<VMP_RES_NAME_S> vec;
        for (const VmpIe &stIe : stRsp.vecIes) {
            if (stIe.u16Type != VMP_IE_CHL_HEADER)
                continue;
            VMP_RES_NAME_S st{};
            memcpy(&st, stIe.vecBody.data(), sizeof(st));
            vec.push_back(st);
        }
        ASSERT_EQ(vec.size(), r.ulNum) << r.u16Command;
        for (size_t i = 0; i < vec.size(); i++)
            EXPECT_EQ(vec[i].stResCode.u8ResType, r.u8ResType) << r.u16Command << " entry " << i;
        if (r.u8ResType == 7) {
            // The list starts with input 1, so entry 1 is input 2, the one stored as "door".
            EXPECT_STREQ(vec[1].szName, "door");
        } else {
            EXPECT_EQ(vec[2].stResCode.u8DevType, 17);
            EXPECT_STREQ(vec[2].szName, "cam1-out1");
        }
    }
    /* 763 does not pass the gateway: asked from inside. */
    for (const auto &[u8In, u16Status] : {std::pair<uint8_t, uint16_t>{2, 0}, {9, 102}}) {
        // The first pair asks for input 2, which exists; input 9 does not and has to give 102.
        const size_t ulBefore = m_pWatch->Count();
        SendAs(*m_pWatch, VmpRequest(VMP_MSG_GET_ALARM_IN_INFO, 300 + u8In)
                              .UserLog(m_u32LoginId)
                              .Ie(VMP_IE_RES_CODE, VMP_RES_CODE_S{16, 0, 0, 0, 7, 0, 0, u8In}));
        ASSERT_TRUE(m_pWatch->WaitCount(ulBefore + 1));
        EXPECT_EQ(m_pWatch->Head(ulBefore).u16Status, u16Status) << "input " << int(u8In);
        // A refused request has no name to compare.
        if (u16Status != 0)
            continue;
        const std::vector<uint8_t> vecBody = m_pWatch->Body(ulBefore);
        // The body is a single element: 4 bytes of element head, then the name record that is
        // copied from offset 4.
        ASSERT_EQ(vecBody.size(), 4u + sizeof(VMP_RES_NAME_S));
        VMP_RES_NAME_S stInfo{};
        memcpy(&stInfo, vecBody.data() + 4, sizeof(stInfo));
        EXPECT_EQ(stInfo.stResCode.u8ChlID, 2);
        EXPECT_STREQ(stInfo.szName, "door");
    }
    EXPECT_NE(Conf_Boolean_Dump().find("door"), std::string::npos);
}

} // namespace

namespace {

/* Channel online: the recorder's alarm-input flags win; only the inputs
 * that change and end up on travel, in one 10300; detection flags need the
 * camera's abilities, which an unregistered camera does not have. */
TEST_F(ConfBoolean, OnlinePushesOnlyTheInputsTurnedOn)
{
    const uint8_t k = 2;
    VmpRequest stReq(VMP_MSG_PUT_IPC_SWITCH_INFO_INNER, 700);
    stReq.Ie(VMP_IE_RES_CODE, CamChl(k));
    for (uint8_t n = 1; n <= 3; n++) {
        VMP_SWITCH_IN_INFO_S st{};
        st.stResCode = VMP_RES_CODE_S{17, 0, k, 0, 7, 0, 0, n};
        snprintf(st.szName, sizeof(st.szName), "door%u", n);
        st.u8AlarmType = 1;
        // The camera reports input 3 as enabled and the other two as disabled, so the recorder's
        // flags set below differ from it for inputs 2 and 3.
        st.u8Enabled = n == 3 ? 1 : 0;
        stReq.Ie(VMP_IE_SWITCH_IN_INFO, st);
    }
    size_t ulBefore = m_pOag->Count();
    SendAs(*m_pOag, stReq);
    ASSERT_TRUE(m_pOag->WaitCount(ulBefore + 1));
    /* Input 1 stays off, 2 turns on, 3 turns off; motion is on here and
     * differs from the camera's cache, but the camera has no abilities. */
    for (const auto &[n, u32On] : {std::pair<uint8_t, uint32_t>{2, 1}, {3, 0}}) {
        // Input 1 gets no flag here. Only 2 and 3 can change, in opposite directions, which
        // separates "changed" from "changed and now on".
        CFG_ENABLE_FLAG_S stFlag{VMP_RES_CODE_S{17, 0, k, 0, 7, 0, 0, n}, u32On};
        ASSERT_EQ(Cfg_Set(CFG_ALARM_IN_ENABLE_CMD, &stFlag), 0u);
    }
    CFG_ENABLE_FLAG_S stMotion{CamChl(k), 1};
    ASSERT_EQ(Cfg_Set(CFG_MOTION_ENABLE_CMD, &stMotion), 0u);

    ulBefore = m_pOag->Count();
    CameraEvent(k, 64);
    ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_SET_ALARM_INPUT_INNER));
    // One message in total, not one per input, and none for motion although its flag is set.
    EXPECT_EQ(m_pOag->CountCmd(VMP_MSG_SET_ALARM_INPUT_INNER), 1u);
    EXPECT_EQ(m_pOag->CountCmd(VMP_MSG_SET_IPC_MOV_DETECTION_INNER), 0u);
    VmpFrame stSent;
    // Bytes gives the whole message with its head, as VmpParseFrame expects.
    const std::vector<uint8_t> vec = m_pOag->Bytes(m_pOag->IndexOfCmd(VMP_MSG_SET_ALARM_INPUT_INNER));
    ASSERT_TRUE(VmpParseFrame(vec.data(), vec.size(), &stSent));
    std::vector<VMP_RES_CODE_S> vecCodes;
    std::vector<uint32_t> vecOn;
    for (const VmpIe &stIe : stSent.vecIes) {
        if (stIe.u16Type == VMP_IE_RES_CODE) {
            VMP_RES_CODE_S st{};
            memcpy(&st, stIe.vecBody.data(), sizeof(st));
            vecCodes.push_back(st);
        } else if (stIe.u16Type == VMP_IE_ENABLED) {
            // The flag is read from the first body byte; at() throws on an empty body, so a
            // missing value fails the test.
            vecOn.push_back(stIe.vecBody.at(0));
        }
    }
    // One code and one flag: input 2 switched on. Input 3 changed as well but ended up off, so it
    // must not be in the message.
    ASSERT_EQ(vecCodes.size(), 1u);
    EXPECT_EQ(vecCodes[0].u8ChlID, 2);
    EXPECT_EQ(vecOn, std::vector<uint32_t>{1});
    /* The camera's inputs now have schedules. */
    CFG_PLAN_S stPlan{};
    const VMP_RES_CODE_S stIn3{17, 0, k, 0, 7, 0, 0, 3};
    // Asked for input 3, which is off: a schedule is made for a reported input whether it is
    // enabled or not.
    EXPECT_EQ(plan_QueryPlanNode(&stIn3, PLAN_TYPE_ALARM_IN, &stPlan), 0u);

    /* A second online event finds nothing to change. */
    CameraEvent(k, 64);
    InConf([] {});
    EXPECT_EQ(m_pOag->CountCmd(VMP_MSG_SET_ALARM_INPUT_INNER), 1u);
    // Drops the schedules that the online event created in the plan module, so they do not reach
    // the next test.
    PLAN_ResetForTest();
}

} // namespace

namespace {

VMP_RES_CODE_S LocalIn(uint8_t n) { return VMP_RES_CODE_S{16, 0, 0, 0, 7, 0, 0, n}; }

// Builds the request that sets an input. The first entry of vecT is the input itself and the
// others are copy targets, so vecT must not be empty. A null pstPlan leaves the schedule out of
// the request.
VmpRequest SetInput(VmpRequest stReq, const std::vector<VMP_RES_CODE_S> &vecT, const char *pszName, uint8_t u8Mode,
                    uint32_t u32On, const VMP_PLAN_S *pstPlan, uint16_t u16Act)
{
    stReq.Ie(VMP_IE_RES_CODE, vecT[0]);
    for (size_t i = 1; i < vecT.size(); i++)
        stReq.Ie(VMP_IE_COPY_TO_CHL, vecT[i]);
    VMP_ALARM_IN_INFO_S stInfo{};
    snprintf(stInfo.szName, sizeof(stInfo.szName), "%s", pszName);
    stInfo.u8AlarmType = u8Mode;
    stReq.Ie(VMP_IE_ALARM_IN_INFO, stInfo).Ie(VMP_IE_ENABLED, VMP_U32_S{u32On});
    if (pstPlan != nullptr)
        stReq.Ie(VMP_IE_PLAN, *pstPlan);
    // The request carries CONF_LinkBlocks() linkage elements, all with the same action here, so a
    // reader of the answer may look at whichever comes first.
    for (uint32_t i = 0; i < CONF_LinkBlocks(); i++) {
        VMP_LINKAGE_ACTION_S st{};
        st.u16AlarmType = ALARM_TYPE_ALARM_IN;
        st.u16LinkAction = u16Act;
        stReq.Ie(VMP_IE_LINKAGE_ACTION, st);
    }
    return stReq;
}

/* 1001 on input 1 copied to 2 and 3: the name only on the first, the
 * mode, flag, schedule and rule on all three; 1000 reads them back. A
 * disabled input is announced to the GB/T 28181 side. */
TEST_F(ConfBoolean, AlarmInputSetAndQuery)
{
    // Subscribed before the first set request, so an event wrongly raised by enabling an input
    // would be recorded.
    m_pWatch->TakeEvents(6, 64);
    VMP_PLAN_S stPlan{};
    stPlan.au32Section[2][0] = PLAN_Section(60, 120, 0);
    ASSERT_EQ(Status(SetInput(Req(VMP_MSG_SET_ALARM_INPUT), {LocalIn(1), LocalIn(2), LocalIn(3)}, "front door", 1, 1,
                              &stPlan, LINK_ACT_BUZZER)),
              0u);
    // That nothing was raised can be said only after the queues of conf and the watcher are both
    // worked off, which SettledEvents waits for.
    EXPECT_TRUE(SettledEvents().empty()) << "enabling raises nothing";
    // Input 2 was just a copy target: it must have the mode and the flag, but not the name.
    CFG_SWITCH_IN_S stRec{LocalIn(2), {}};
    ASSERT_EQ(Cfg_Get(CFG_SWITCH_IN_CMD, &stRec), 0u);
    EXPECT_STREQ(stRec.stBody.szNameDesc, "") << "the name is the first input's only";
    EXPECT_EQ(stRec.stBody.RunMode, 1);
    EXPECT_EQ(stRec.stBody.bIsEnable, 1u);

    const VmpFrame stRsp = Call(Req(VMP_MSG_QUERY_ALARM_INPUT).Ie(VMP_IE_RES_CODE, LocalIn(1)));
    ASSERT_EQ(stRsp.stHead.u16Status, 0u);
    VMP_ALARM_IN_INFO_S stInfo{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_ALARM_IN_INFO, &stInfo));
    EXPECT_STREQ(stInfo.szName, "front door");
    VMP_PLAN_S stGot{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_PLAN, &stGot));
    // The section was placed at [2][0] and not at the start of the table, so a schedule stored
    // under a wrong index would show up here.
    EXPECT_EQ(stGot.au32Section[2][0], PLAN_Section(60, 120, 0));
    VMP_LINKAGE_ACTION_S stAct{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_LINKAGE_ACTION, &stAct));
    EXPECT_EQ(stAct.u16LinkAction, LINK_ACT_BUZZER);

    /* 763 reaches conf through the gateway. */
    const VmpFrame stName = Call(Req(VMP_MSG_GET_ALARM_IN_INFO).Ie(VMP_IE_RES_CODE, LocalIn(1)));
    ASSERT_EQ(stName.stHead.u16Status, 0u);
    VMP_RES_NAME_S stInName{};
    ASSERT_TRUE(stName.IeAs(VMP_IE_ALARM_IN_NAME, &stInName));
    EXPECT_STREQ(stInName.szName, "front door");

    // Input 3 was enabled as a copy target above, so this request really changes its state and has
    // to raise exactly one event.
    ASSERT_EQ(Status(SetInput(Req(VMP_MSG_SET_ALARM_INPUT), {LocalIn(3)}, "x", 1, 0, nullptr, 0)), 0u);
    ASSERT_TRUE(WaitUntil([&] { return !m_pWatch->Events().empty(); }));
    const auto vecEv = m_pWatch->Events();
    ASSERT_EQ(vecEv.size(), 1u);
    ASSERT_GE(vecEv[0].size(), sizeof(VMP_RES_CODE_S));
    // The resource code's last byte is the input's number, and it is also the last byte of the
    // event's data.
    EXPECT_EQ(vecEv[0].back(), 3) << "the disabled input's code";
    EXPECT_EQ(Status(SetInput(Req(VMP_MSG_SET_ALARM_INPUT), {LocalIn(9)}, "x", 1, 1, nullptr, 0)), 102u);
}

/* 1003/1002 on a local output: idle mode and delay kept and applied, the
 * schedule stored; a camera output's set waits for the camera. */
TEST_F(ConfBoolean, AlarmOutputSetAndQuery)
{
    VMP_ALARM_OUT_INFO_S stInfo{};
    snprintf(stInfo.szName, sizeof(stInfo.szName), "%s", "ignored");
    stInfo.u8AlarmType = 1;
    // 33 s differs from the 10 s stored in SetUp and from the 5 s a camera reports, so reading it
    // back proves that this request took effect.
    stInfo.u32Delay = 33;
    VMP_PLAN_S stPlan{};
    stPlan.au32Section[0][0] = PLAN_Section(0, 30, 0);
    ASSERT_EQ(Status(Req(VMP_MSG_SET_ALARM_OUTPUT)
                         .Ie(VMP_IE_RES_CODE, LocalOut(2))
                         .Ie(VMP_IE_ALARM_OUT_INFO, stInfo)
                         .Ie(VMP_IE_PLAN, stPlan)),
              0u);
    const VmpFrame stRsp = Call(Req(VMP_MSG_QUERY_ALARM_OUTPUT).Ie(VMP_IE_RES_CODE, LocalOut(2)));
    ASSERT_EQ(stRsp.stHead.u16Status, 0u);
    VMP_ALARM_OUT_INFO_S stGot{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_ALARM_OUT_INFO, &stGot));
    EXPECT_EQ(stGot.u32Delay, 33u);
    EXPECT_EQ(stGot.u8AlarmType, 1);
    EXPECT_STREQ(stGot.szName, "") << "1003 changes no name";
    VMP_PLAN_S stGotPlan{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_PLAN, &stGotPlan));
    EXPECT_EQ(stGotPlan.au32Section[0][0], PLAN_Section(0, 30, 0));

    /* A camera output: parked until "oag_ctrl" answers its 10301. */
    CameraOnline(2, 1);
    // In this mode the fake module keeps the request without answering it, which holds conf in the
    // state between request and confirmation.
    m_pOag->SetCmdMode(VMP_MSG_SET_ALARM_OUTPUT_INNER, FakeModule::Mode::Silent);
    // Kept in a variable because its sequence number is needed later to find the answer.
    const VmpRequest stCam = Req(VMP_MSG_SET_ALARM_OUTPUT).Ie(VMP_IE_RES_CODE, CamOut(2, 1)).Ie(VMP_IE_ALARM_OUT_INFO, stInfo);
    // Send instead of Call: the answer comes only after the camera side has replied, so Call would
    // wait here until it timed out.
    ASSERT_TRUE(m_stClient.Send(stCam));
    ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_SET_ALARM_OUTPUT_INNER));
    // Answered while the set request is still waiting, which shows that conf goes on serving
    // others. It still reports the 5 s from the camera's own report.
    VmpFrame stBefore = Call(Req(VMP_MSG_QUERY_ALARM_OUTPUT).Ie(VMP_IE_RES_CODE, CamOut(2, 1)));
    ASSERT_TRUE(stBefore.IeAs(VMP_IE_ALARM_OUT_INFO, &stGot));
    EXPECT_EQ(stGot.u32Delay, 5u) << "not before the camera confirms";
    ASSERT_EQ(m_pOag->KeptCount(), 1u);
    // Releases the held request, after which conf stores the new values and answers the client.
    ASSERT_EQ(m_pOag->AnswerKept(0), 0u);
    VmpFrame stAns;
    // The answer is matched by sequence number, since the query above was sent and answered on the
    // same connection in the meantime.
    ASSERT_TRUE(m_stClient.WaitResponse(stCam.Seq(), &stAns, kConfMs));
    EXPECT_EQ(stAns.stHead.u16Status, 0u);
    VmpFrame stAfter = Call(Req(VMP_MSG_QUERY_ALARM_OUTPUT).Ie(VMP_IE_RES_CODE, CamOut(2, 1)));
    ASSERT_TRUE(stAfter.IeAs(VMP_IE_ALARM_OUT_INFO, &stGot));
    EXPECT_EQ(stGot.u32Delay, 33u);
}

} // namespace

namespace {

/* A port past its block's count is refused and logged with the block it
 * was looked for in: the recorder's is entry 0, camera k's entry k. */
TEST_F(ConfBoolean, PortsPastTheCountNameTheirBlock)
{
    CameraOnline(2, 1);
    // Input 4 of camera 2, which CameraOnline reported with one output and no inputs.
    const VMP_RES_CODE_S stCamIn{17, 0, 2, 0, 7, 0, 0, 4};
    EXPECT_NE(Status(Action(Req(VMP_MSG_MANUALLY_ACTION_OUTPUT), 1, uint8_t{CONF_OPER_MANUAL}, CamOut(2, 3))), 0u);
    EXPECT_NE(Status(Action(Req(VMP_MSG_MANUALLY_ACTION_OUTPUT), 1, uint8_t{CONF_OPER_MANUAL}, LocalOut(200))), 0u);
    EXPECT_NE(Call(Req(VMP_MSG_QUERY_ALARM_INPUT).Ie(VMP_IE_RES_CODE, LocalIn(200))).stHead.u16Status, 0u);
    EXPECT_NE(Call(Req(VMP_MSG_QUERY_ALARM_INPUT).Ie(VMP_IE_RES_CODE, stCamIn)).stHead.u16Status, 0u);
    // Traced from the request: output 3 was asked for, camera 2 gives index 2, and the count is
    // the one reported output.
    EXPECT_TRUE(m_pLog->HasText("GetOutBoolean(IPC): u16Channel(3) gpstBooleanCfg[u16Index(2)].u16OutNum(1)"));
    EXPECT_TRUE(m_pLog->HasText("GetInBoolean(IPC): u16Channel(4) >= gpstBooleanCfg[u16Index(2)].u16InNum(0)"));
    // The local texts are compared only up to the count, so the test does not depend on how many
    // ports the board has.
    size_t ulLocal = 0;
    for (const std::string &str : m_pLog->Texts())
        ulLocal += str.starts_with("GetOutBoolean(Loc): u16Channel(200) gpstBooleanCfg[u16Index(0)].u16OutNum(") ||
                           str.starts_with("GetInBoolean(Loc): u16Channel(200) >= gpstBooleanCfg[u16Index(0)].u16InNum(")
                       ? 1
                       : 0;
    // One refusal comes from the output request and one from the input query, both for port 200.
    EXPECT_GE(ulLocal, 2u) << "both local refusals, in the recorder's block";
}

} // namespace
