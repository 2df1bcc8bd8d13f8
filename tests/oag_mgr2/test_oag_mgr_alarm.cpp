/*
 * Camera alarms of the camera manager: the queue's limit and order, the
 * report's guard check and sources, arming through 10201 and the alarm
 * types announced at start-up, with a test "alarm" module receiving 10202.
 */
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "src/frame/core_res.h"
#include "src/oag/oag_dev_base.h"
#include "src/oag/oag_mgr_alarm.h"
#include "tests/oag_mgr2/mgr2_env.h"
#include "tests/support/mt_client.h"

namespace {

using namespace mgr2test;

/* A camera kind for the private-extension access type: connected once
 * opened, it records the alarm subscription (code 19) and answers the
 * active-alarm question (code 34) as the test says. */
struct ScriptKind {
    std::mutex mtx;
    std::vector<uint32_t> vecSubscribe;      /* argument word of each code 19 */
    std::vector<OAG_ALARM_STATE_REQ_S> vecAsked;
    // Starting answer is "nothing active"; a test puts 0 here to make the asked alarm count as
    // active, or an error such as 112 to make the question fail.
    uint32_t u32ActiveAnswer = OAG_ALARM_NO_ACTIVE;
};
// The hooks below are plain functions with no context pointer, so they share this single static
// record. It outlives a test case, which is why a test that uses it clears both vectors first.
ScriptKind &Script()
{
    static ScriptKind s_st;
    return s_st;
}
// Opening touches no network: it sets the flag that KindConnected returns, so the device counts as
// connected from this call on.
uint32_t KindOpen(OAG_DEV_S *pstDev, OAG_DEV_OPEN_PARAM_S *)
{
    pstDev->u32Opened = 1;
    return BP_OK;
}
uint32_t KindConnected(OAG_DEV_S *pstDev) { return pstDev->u32Opened; }
uint32_t KindSubscribe(OAG_DEV_S *, int32_t, void *pvArg)
{
    // UINT32_MAX keeps a call without an argument apart from the words 0 and 1 that the arming
    // test expects.
    uint32_t u32 = UINT32_MAX; /* no argument */
    if (pvArg != nullptr)
        memcpy(&u32, pvArg, sizeof(u32));
    std::lock_guard<std::mutex> lk(Script().mtx);
    Script().vecSubscribe.push_back(u32);
    return BP_OK;
}
// Despite its name, pvOut is read here as the question: input number and alarm type are copied for
// the test to check. The answer is the return value alone; the request struct is left unchanged.
uint32_t KindActive(OAG_DEV_S *, int32_t, void *pvOut)
{
    std::lock_guard<std::mutex> lk(Script().mtx);
    Script().vecAsked.push_back(*static_cast<OAG_ALARM_STATE_REQ_S *>(pvOut));
    return Script().u32ActiveAnswer;
}
OAG_DEV_S *CreateScriptDev()
{
    auto *pst = new (std::nothrow) OAG_DEV_S();
    // The base init runs before the hooks are assigned, so the script's functions stand whatever
    // the init put there. On failure the half-made object is deleted here; deleting a null pointer
    // is harmless.
    if (pst == nullptr || OAG_DEV_Base_Init(pst) != BP_OK) {
        delete pst;
        return nullptr;
    }
    pst->_OpenDev = KindOpen;
    pst->_CloseDev = [](OAG_DEV_S *) { return uint32_t{BP_OK}; };
    pst->_IsConnected = KindConnected;
    pst->_SetAlarm = KindSubscribe;
    pst->_GetAlarmInfo = KindActive;
    return pst;
}

class AlarmTest : public MgrEnv {
protected:
    /* Arms (or disarms) a guard type of a source through 10201; the status. */
    uint16_t Guard(uint16_t u16GuardType, VMP_RES_CODE_S stSource, bool bArm)
    {
        // pstObj owns the request object, while Ask frees the encoded message inside it and sets
        // that pointer to null.
        VMP_OBJ_PTR<VMP_ALARM_GUARD_MSG_S> pstObj(VMP_CreateAlarmGuardMsg(m_upPlan->Id(), nullptr, nullptr));
        // Encoding comes first because the guard plan is then written straight into the encoded
        // message through Body().
        EXPECT_EQ(VMP_Encode_Req(pstObj.get()), 0u);
        *pstObj->stGuardPlan.Body() = VMP_GUARD_PLAN_S{stSource, u16GuardType, static_cast<uint16_t>(bArm ? 1 : 0)};
        MsgPtr pRsp = Ask(VMP_MSG_ALARM_GUARD, pstObj.get());
        EXPECT_NE(pRsp, nullptr);
        // Folds three outcomes into one number: 0xFFFF when no answer came, 0 for an OK response,
        // otherwise the status the manager put in its answer.
        return pRsp == nullptr ? 0xFFFF : (pRsp->u8Type == BP_MSG_TYPE_RSP_OK ? 0 : pRsp->u16Status);
    }
    // Builds an alarm as a camera would raise it. The digit in the code is the channel's mapping
    // index, so "IPC3" belongs to AddCamera(3, ...). A u16Total above 1 marks a source with
    // several channels, which changes how an input number is reported.
    static OAG_ALARM_INFO_S Alarm(const char *pszCode, uint16_t u16Type, uint32_t u32ChlInd, uint16_t u16Total = 1)
    {
        OAG_ALARM_INFO_S st = {};
        snprintf(st.DevCode, sizeof(st.DevCode), "%s", pszCode);
        st.AlarmType = u16Type;
        st.ChlInd = u32ChlInd;
        st.ChlTotalNum = u16Total;
        st.lReserved = -1;
        st.AlarmTime = 1000;
        return st;
    }
    /* The IE 5007 of the n-th 10202 "alarm" received. */
    VMP_ALARM_EVENT_S Report(size_t n)
    {
        // IndexOfCmd gives SIZE_MAX when fewer than n + 1 reports have come; the test then fails
        // and gets a zeroed event instead of reading past the received messages.
        size_t ulIdx = Mod("alarm").IndexOfCmd(VMP_MSG_ALARM_REPORT, n);
        EXPECT_NE(ulIdx, SIZE_MAX);
        if (ulIdx == SIZE_MAX)
            return {};
        return IeAs<VMP_ALARM_EVENT_S>(Mod("alarm").Bytes(ulIdx), VMP_IE_ALARM_EVENT);
    }
    /* Moves platform time on until pred holds (the queue thread sleeps
     * 500 ms between looks). */
    bool RunUntil(const std::function<bool()> &pred)
    {
        // The predicate is looked at before the clock moves, so a condition already met costs no
        // platform time. Otherwise each look adds 100 ms, and five looks cover one 500 ms sleep of
        // the queue thread.
        return WaitUntil(
            [&] {
                if (pred())
                    return true;
                SYS_ClockAdvance(100);
                return false;
            },
            30000);
    }
    // Must give the same code as AddCamera puts into the record, or arming and reports would not
    // meet the camera. The last field is the mapping index plus the root's 4 analog channels:
    // mapping 3 gives 7.
    static VMP_RES_CODE_S CodeOf(uint8_t u8Mapping) { return {17, 0, u8Mapping, 0, 1, 0, 0, uint8_t(u8Mapping + 4)}; }
};

// Fills the queue to its limit while the thread is held, checks the refusal and the maintenance
// print, then releases the thread and samples the reports for order.
TEST_F(AlarmTest, QueueHoldsTwoThousandFortyEightAndReportsThemInOrder)
{
    AddCamera(3, OAG_LINEIN_RTSP, OAG_DEV_STATE_ONLINE);
    /* Held, the queue thread takes nothing, so the queue fills. */
    ASSERT_TRUE(WaitUntil([] { return OAG_Alarm_ThreadIdle(); }));
    // Holding comes after the idle check, so the thread has no alarm in hand and the count below
    // starts from a true zero.
    OAG_Alarm_Hold(true);
    ASSERT_EQ(OAG_Alarm_NodeNum(), 0u);
    for (uint32_t i = 1; i <= OAG_ALARM_QUEUE_MAX; i++) {
        OAG_ALARM_NODE_S *pstNode = OAG_Alarm_MallocNode();
        ASSERT_NE(pstNode, nullptr);
        /* type 404 needs no arming; the channel inside the camera numbers the alarm */
        *pstNode->pstInfo = Alarm("IPC3", OAG_ALARM_TYPE_NO_GUARD, i);
        // A node that was taken belongs to the queue from here on. A refused one stays with the
        // caller, which is why pstLast is freed by hand further down.
        ASSERT_EQ(OAG_Alarm_AddNode(pstNode), 0u) << i;
    }
    OAG_ALARM_NODE_S *pstLast = OAG_Alarm_MallocNode();
    ASSERT_NE(pstLast, nullptr);
    *pstLast->pstInfo = Alarm("IPC3", OAG_ALARM_TYPE_NO_GUARD, 2049);
    // Alarm 2049 finds 2048 queued and is refused with 112, whereas a null node gives 102. Neither
    // changes the number of queued nodes.
    EXPECT_EQ(OAG_Alarm_AddNode(pstLast), 112u);
    EXPECT_TRUE(m_log.Has("Node num has reached max"));
    OAG_Alarm_FreeNode(pstLast);
    EXPECT_EQ(OAG_Alarm_AddNode(nullptr), 102u);
    EXPECT_EQ(OAG_Alarm_NodeNum(), OAG_ALARM_QUEUE_MAX);
    /* the maintenance print lists the queue under its mutex */
    std::string strInfo = TestRunMt("run oag_mgr alarm-info");
    EXPECT_NE(strInfo.find("NodeNum:"), std::string::npos) << strInfo.substr(0, 400);
    EXPECT_NE(strInfo.find("2048"), std::string::npos);
    EXPECT_NE(strInfo.find("AlarmTime"), std::string::npos);
    // The row of the last alarm queued: device code, type 404 and channel 2048. Finding it shows
    // the print reaches the end of a full queue.
    EXPECT_NE(strInfo.find("IPC3        404         2048"), std::string::npos);

    OAG_Alarm_Hold(false);
    ASSERT_TRUE(RunUntil([&] { return Mod("alarm").CountCmd(VMP_MSG_ALARM_REPORT) >= OAG_ALARM_QUEUE_MAX; }));
    EXPECT_EQ(OAG_Alarm_NodeNum(), 0u);
    /* one counter value each, in the order queued, all from the camera's channel */
    uint32_t u32Prev = 0;
    // Steps of 511 sample reports 0, 511, 1022, 1533 and 2044, so order is checked across the
    // whole run without decoding every message.
    for (size_t n = 0; n < OAG_ALARM_QUEUE_MAX; n += 511) {
        VMP_ALARM_EVENT_S st = Report(n);
        EXPECT_EQ(st.u16AlarmType, OAG_ALARM_TYPE_NO_GUARD);
        EXPECT_EQ(st.stResCode.u8MappingChlIndex, 3);
        EXPECT_GT(st.u32Serial, u32Prev) << n;
        u32Prev = st.u32Serial;
    }
    /* the 10202 header carries the same counter value as IE 5007 */
    size_t ulFirst = Mod("alarm").IndexOfCmd(VMP_MSG_ALARM_REPORT, 0);
    // The sequence number and the serial are compared in their low 28 bits; the top four bits are
    // masked off on both sides.
    EXPECT_EQ(Mod("alarm").Head(ulFirst).u32SeqNum & 0x0FFFFFFF, Report(0).u32Serial & 0x0FFFFFFF);
}

/* The queue thread is woken by the alarm itself: with the platform clock
 * standing still a burst drains at once. A burst the thread cannot take is
 * logged once and summed up when the queue takes an alarm again; once the
 * thread is stopped an add is refused at once and the queue is not left
 * holding nodes. */
TEST_F(AlarmTest, ProducerWakesTheThreadAndAFullBurstIsLoggedOnce)
{
    AddCamera(3, OAG_LINEIN_RTSP, OAG_DEV_STATE_ONLINE);
    ASSERT_TRUE(WaitUntil([] { return OAG_Alarm_ThreadIdle(); }));
    // Hands one alarm to the queue and frees the node when it is refused, so the hundreds of
    // refused adds below leak nothing. It is used from several threads at once later on.
    auto Add = [](uint32_t u32ChlInd) {
        OAG_ALARM_NODE_S *pstNode = OAG_Alarm_MallocNode();
        EXPECT_NE(pstNode, nullptr);
        *pstNode->pstInfo = Alarm("IPC3", OAG_ALARM_TYPE_NO_GUARD, u32ChlInd);
        uint32_t u32Ret = OAG_Alarm_AddNode(pstNode);
        if (u32Ret != 0)
            OAG_Alarm_FreeNode(pstNode);
        return u32Ret;
    };
    /* No platform time passes: each waits for nothing but the thread. */
    const uint64_t u64Refused = OAG_Alarm_RefusedNum();
    size_t ulWant = Mod("alarm").CountCmd(VMP_MSG_ALARM_REPORT); /* reports "alarm" gets in all */
    // The last burst equals the queue's limit. As each burst starts with the queue drained and the
    // thread idle, even 2048 alarms must all be taken, however slowly the thread runs.
    for (uint32_t u32Burst : {1u, 500u, OAG_ALARM_QUEUE_MAX}) {
        SCOPED_TRACE(u32Burst);
        const size_t ulBefore = Mod("alarm").CountCmd(VMP_MSG_ALARM_REPORT);
        uint32_t u32Taken = 0;
        for (uint32_t i = 1; i <= u32Burst; i++)
            u32Taken += Add(i) == 0 ? 1 : 0;
        // Plain WaitUntil, not RunUntil: the clock is not advanced, so a thread that slept until
        // its next timed look would never finish the burst.
        ASSERT_TRUE(WaitUntil([&] { return Mod("alarm").CountCmd(VMP_MSG_ALARM_REPORT) >= ulBefore + u32Taken; }, 20000));
        ASSERT_TRUE(WaitUntil([] { return OAG_Alarm_ThreadIdle(); }));
        EXPECT_EQ(u32Taken, u32Burst);
        EXPECT_EQ(OAG_Alarm_RefusedNum(), u64Refused);
        ulWant += u32Taken;
    }
    EXPECT_FALSE(m_log.Has("Node num has reached max"));

    /* Held, the queue fills; 300 more are refused with one line, and the
     * next alarm taken sums them up. */
    OAG_Alarm_Hold(true);
    for (uint32_t i = 1; i <= OAG_ALARM_QUEUE_MAX; i++)
        ASSERT_EQ(Add(i), 0u) << i;
    // Refusals are counted since an earlier point, so the test compares differences and not
    // absolute values.
    const uint64_t u64Before = OAG_Alarm_RefusedNum();
    for (uint32_t i = 0; i < 300; i++)
        EXPECT_EQ(Add(1), 112u);
    EXPECT_EQ(OAG_Alarm_RefusedNum() - u64Before, 300u);
    EXPECT_EQ(m_log.Count("Node num has reached max"), 1u);
    // The sum is not logged while refusals go on; it takes an accepted alarm to close the run.
    EXPECT_FALSE(m_log.Has("alarms refused"));
    OAG_Alarm_Hold(false);
    // The queue has to drain before the next add, or that add would be refused too and become
    // number 301.
    ASSERT_TRUE(WaitUntil([] { return OAG_Alarm_NodeNum() == 0; }, 20000));
    EXPECT_EQ(Add(1), 0u);
    EXPECT_EQ(m_log.Count("Alarm queue full: 300 alarms refused"), 1u);
    EXPECT_EQ(m_log.Count("Node num has reached max"), 1u);
    // The 2048 alarms queued under the hold plus the one that closed the run; the 300 refused ones
    // must never reach "alarm".
    ulWant += OAG_ALARM_QUEUE_MAX + 1;
    ASSERT_TRUE(WaitUntil([&] { return Mod("alarm").CountCmd(VMP_MSG_ALARM_REPORT) == ulWant; }, 20000));

    /* Stopped: adds neither wait nor queue; started again it takes them. */
    OAG_Alarm_Hold(true);
    // Ten nodes are left waiting in the queue so that the stop has something to free.
    for (uint32_t i = 1; i <= 10; i++)
        ASSERT_EQ(Add(i), 0u);
    OAG_Alarm_Stop();
    EXPECT_EQ(OAG_Alarm_NodeNum(), 0u);
    // With the queue empty and the hold lifted, the 112 answers below can come from nothing but
    // the stopped thread.
    OAG_Alarm_Hold(false);
    std::vector<std::thread> vecThr;
    // Four producers make 400 adds at once against the stopped queue; each must come back refused,
    // and none may leave a node behind.
    for (int t = 0; t < 4; t++)
        vecThr.emplace_back([&] {
            for (uint32_t i = 1; i <= 100; i++)
                EXPECT_EQ(Add(i), 112u);
        });
    for (auto &thr : vecThr)
        thr.join();
    EXPECT_EQ(OAG_Alarm_NodeNum(), 0u);
    ASSERT_EQ(OAG_Alarm_Init(), 0u);
    EXPECT_EQ(Add(1), 0u);
    /* that one alone: the nodes held at the stop were freed, not reported */
    EXPECT_TRUE(WaitUntil([&] { return Mod("alarm").CountCmd(VMP_MSG_ALARM_REPORT) == ulWant + 1; }));
    // Had the ten nodes held at the stop survived, the restarted thread would have brought the
    // count to ulWant + 11.
    EXPECT_EQ(Mod("alarm").CountCmd(VMP_MSG_ALARM_REPORT), ulWant + 1);
}

// Calls the report function directly, without the queue, and checks for each alarm the return
// code, whether a 10202 went out and which source it names.
TEST_F(AlarmTest, ReportSendsArmedAlarmsWithTheirSourceAndDropsTheRest)
{
    AddCamera(3, OAG_LINEIN_RTSP, OAG_DEV_STATE_OFFLINE);
    AddCamera(4, OAG_LINEIN_RTSP, OAG_DEV_STATE_OFFLINE);
    AddCamera(6, OAG_LINEIN_RTSP, OAG_DEV_STATE_OFFLINE);
    // An alarm input is armed as a source of its own: resource type 7 with the input number as
    // channel ID, on the camera's mapping index.
    VMP_RES_CODE_S stIn1 = CodeOf(3);
    stIn1.u8ResType = 7;
    stIn1.u8ChlID = 1;
    VMP_RES_CODE_S stIn5 = CodeOf(4);
    stIn5.u8ResType = 7;
    stIn5.u8ChlID = 5;
    /* arming an offline camera only lists the plan (no camera to ask) */
    ASSERT_EQ(Guard(CORE_GUARD_MOTION, CodeOf(3), true), 0u);
    ASSERT_EQ(Guard(CORE_GUARD_ALARM_IN, stIn1, true), 0u);
    ASSERT_EQ(Guard(CORE_GUARD_ALARM_IN, stIn5, true), 0u);
    OAG_DEV_LIST_S *pstDev = nullptr;
    // Cameras 3 and 4 go online only after arming, so no device is asked while the plans are
    // listed. Camera 6 stays offline for its own case. GetDev returns 1 when the record is found,
    // and each record is given back.
    for (uint8_t u8 : {3, 4}) {
        ASSERT_EQ(OAG_Dev_GetDev(u8, &pstDev), 1u);
        pstDev->u8Status = OAG_DEV_STATE_ONLINE;
        OAG_Dev_ReleaseDev(pstDev);
    }

    // Return code and sending are separate: an alarm dropped for want of arming still returns 0,
    // while an offline or unknown camera returns 112.
    struct Case {
        const char *pszName;
        OAG_ALARM_INFO_S stAlarm;
        uint32_t u32Ret;
        bool bSent;
        uint16_t u16Type;
        uint8_t u8ResType, u8ChlID;
        const char *pszLog;
    };
    // The end of an alarm carries its type plus 1000 and is checked against the same plan: 1001
    // passes because motion, type 1, is armed on IPC3, and it goes out as 1001. Input 3 of a
    // source with 2 channels is matched and reported as input 1; with 1 channel, input 5 stays 5.
    const Case astCases[] = {
        {"armed motion", Alarm("IPC3", 1, 1), 0, true, 1, 1, 11, nullptr},
        {"end of armed motion keeps its type", Alarm("IPC3", 1001, 1), 0, true, 1001, 1, 11, nullptr},
        {"tamper not armed", Alarm("IPC3", 3, 1), 0, false, 0, 0, 0, "Failed to GetGuardPlan, idx=3"},
        {"motion armed on another camera only", Alarm("IPC4", 1, 1), 0, false, 0, 0, 0, nullptr},
        {"404 without guard check", Alarm("IPC4", 404, 1), 0, true, 404, 1, 12, nullptr},
        {"input of a multi-channel source is input 1", Alarm("IPC3", 4, 3, 2), 0, true, 4, 7, 1, nullptr},
        {"input of a one-channel source keeps its number", Alarm("IPC4", 4, 5), 0, true, 4, 7, 5, nullptr},
        {"unarmed input number", Alarm("IPC4", 4, 6), 0, false, 0, 0, 0, nullptr},
        {"offline camera", Alarm("IPC6", 404, 1), 112, false, 0, 0, 0, "The device[IPC6] is offline."},
        /* a GB/T 28181 camera's own alarm names no input: the channel's */
        {"camera's own alarm, input 0", Alarm("IPC3", 1, 0), 0, true, 1, 1, 11, "Alarm: IPC3, type=1, chanIdx=0"},
        {"input 0 is no input that could be armed", Alarm("IPC4", 4, 0), 0, false, 0, 0, 0, nullptr},
        {"device code of no channel", Alarm("IPC9", 404, 1), 112, false, 0, 0, 0, "Dev code is: IPC9."},
        {"device code without number", Alarm("IPCx", 404, 1), 112, false, 0, 0, 0, "Dev code is: IPCx."},
        {"device code of channel 0", Alarm("IPC0", 404, 1), 112, false, 0, 0, 0, "Dev code is: IPC0."},
    };
    size_t ulSent = 0;
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(OAG_Mgr_ProcAlarmReport(&c.stAlarm), c.u32Ret);
        if (c.bSent) {
            ASSERT_TRUE(Mod("alarm").WaitCmd(VMP_MSG_ALARM_REPORT, ulSent + 1));
            // ulSent is the number of reports before this case, hence also the index of this
            // case's report; it moves on only when one was expected.
            VMP_ALARM_EVENT_S st = Report(ulSent++);
            EXPECT_EQ(st.u16AlarmType, c.u16Type);
            EXPECT_EQ(st.stResCode.u8ResType, c.u8ResType);
            // Takes the mapping index from the single digit after "IPC"; cases with a code such as
            // "IPCx" send nothing and do not get here.
            EXPECT_EQ(st.stResCode.u8MappingChlIndex, CodeOf(c.stAlarm.DevCode[3] - '0').u8MappingChlIndex);
            if (c.u8ResType == 7) {
                EXPECT_EQ(st.stResCode.u8ChlID, c.u8ChlID);
            }
        }
        if (c.pszLog != nullptr) {
            EXPECT_TRUE(m_log.Has(c.pszLog));
        }
        // The count is exact, so a report from an alarm that should have been dropped fails here,
        // or in a later case if it arrives late.
        EXPECT_EQ(Mod("alarm").CountCmd(VMP_MSG_ALARM_REPORT), ulSent);
    }
    EXPECT_EQ(OAG_Mgr_ReportAlarm(nullptr), 102u);
}

TEST_F(AlarmTest, AnalyticsChangeRePushesSettingsAndSendsNoAlarm)
{
    AddCamera(5, OAG_LINEIN_RTSP, OAG_DEV_STATE_ONLINE);
    // 1418 is the end of 418, the type plus 1000; both have to make the manager send a message to
    // "smart".
    for (uint16_t u16Type : {uint16_t(418), uint16_t(1418)}) {
        SCOPED_TRACE(u16Type);
        size_t ulBefore = Mod("smart").Count();
        OAG_ALARM_INFO_S st = Alarm("IPC5", u16Type, 1);
        EXPECT_EQ(OAG_Mgr_ProcAlarmReport(&st), 0u);
        EXPECT_TRUE(Mod("smart").WaitCount(ulBefore + 1));
    }
    /* a 404 after them is the first thing "alarm" gets */
    OAG_ALARM_INFO_S st = Alarm("IPC5", 404, 1);
    // Type 404 needs no arming, so it serves as a marker: if it is report 0, neither 418 nor 1418
    // sent one before it.
    EXPECT_EQ(OAG_Mgr_ProcAlarmReport(&st), 0u);
    ASSERT_TRUE(Mod("alarm").WaitCmd(VMP_MSG_ALARM_REPORT, 1));
    EXPECT_EQ(Report(0).u16AlarmType, 404);
    // Nothing is armed on this camera, so a guard check on 418 or 1418 would have left this line
    // in the log.
    EXPECT_FALSE(m_log.Has("Failed to GetGuardPlan"));
}

// Arms and disarms kinds on an offline camera and watches the record's flags, then sends alarms to
// see which plans are really listed.
TEST_F(AlarmTest, ArmingKeepsTheListAndTheRecordFlags)
{
    OAG_DEV_LIST_S *pstDev = AddCamera(7, OAG_LINEIN_RTSP, OAG_DEV_STATE_OFFLINE);
    ASSERT_NE(pstDev, nullptr);
    struct Case {
        const char *pszName;
        uint16_t u16Guard;
        uint8_t u8Mapping;
        bool bArm;
        uint16_t u16Status;
        int s32Flag; /* au8GuardEnable byte, -1 none */
        uint8_t u8Flag;
    };
    // Each kind has its own byte in au8GuardEnable: motion uses byte 1, video loss byte 0.
    // Disarming motion clears byte 1 alone. With -1 no flag is looked at, as the request is
    // answered with an error status.
    const Case astCases[] = {
        {"arm motion", CORE_GUARD_MOTION, 7, true, 0, 1, 1},
        {"arm video loss", CORE_GUARD_VIDEO_LOSS, 7, true, 0, 0, 1},
        {"arm intrusion", CORE_GUARD_INTRUSION, 7, true, 0, 6, 1},
        {"arm face", CORE_GUARD_FACE, 7, true, 0, 7, 1},
        {"disarm motion", CORE_GUARD_MOTION, 7, false, 0, 1, 0},
        {"snapshot has no alarm", 5, 7, true, 50103, -1, 0},
        {"no camera on the channel", CORE_GUARD_TAMPER, 9, true, 102, -1, 0},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        // Guard waits for the manager's answer, so the flag can be read straight afterwards.
        EXPECT_EQ(Guard(c.u16Guard, CodeOf(c.u8Mapping), c.bArm), c.u16Status);
        if (c.s32Flag >= 0) {
            EXPECT_EQ(pstDev->au8GuardEnable[c.s32Flag], c.u8Flag);
        }
    }
    /* the plan of the channel without camera stays listed: once a camera
     * is there its tamper alarm goes out */
    AddCamera(9, OAG_LINEIN_RTSP, OAG_DEV_STATE_ONLINE);
    // Tamper is type 3. Its plan was listed although the request was answered with 102, so the
    // camera added later needs no new arming.
    OAG_ALARM_INFO_S st = Alarm("IPC9", 3, 1);
    EXPECT_EQ(OAG_Mgr_ProcAlarmReport(&st), 0u);
    EXPECT_TRUE(Mod("alarm").WaitCmd(VMP_MSG_ALARM_REPORT, 1));
    /* a disarmed kind is dropped */
    pstDev->u8Status = OAG_DEV_STATE_ONLINE;
    st = Alarm("IPC7", 1, 1);
    EXPECT_EQ(OAG_Mgr_ProcAlarmReport(&st), 0u);
    // Video loss, type 2, was armed and never disarmed, so it still goes out. It is report 1,
    // after the tamper alarm of IPC9; the motion alarm before it must leave no trace.
    st = Alarm("IPC7", 2, 1);
    EXPECT_EQ(OAG_Mgr_ProcAlarmReport(&st), 0u);
    ASSERT_TRUE(Mod("alarm").WaitCmd(VMP_MSG_ALARM_REPORT, 2));
    EXPECT_EQ(Report(1).u16AlarmType, 2);
    EXPECT_EQ(Mod("alarm").CountCmd(VMP_MSG_ALARM_REPORT), 2u);
}

// Uses the scripted device to see what arming does to a connected camera: one subscription call
// per request, then, when arming, a question whether that alarm is already active.
TEST_F(AlarmTest, ArmingAnOnlineCameraSubscribesAndReportsWhatIsActive)
{
    // Replaces the device behind this access type, so it is set before the camera is added and
    // opened.
    OAG_DEV_SetTestKind(OAG_LINEIN_PRIVATE, CreateScriptDev, OAG_DEV_Base_Destroy);
    Script().vecSubscribe.clear();
    Script().vecAsked.clear();
    OAG_DEV_LIST_S *pstDev = AddCamera(8, OAG_LINEIN_PRIVATE, OAG_DEV_STATE_ONLINE);
    ASSERT_NE(pstDev, nullptr);
    ASSERT_EQ(OAG_SM_OpenDevice("IPC8", &pstDev->stParam), 0u);
    VMP_RES_CODE_S stIn2 = CodeOf(8);
    stIn2.u8ResType = 7;
    stIn2.u8ChlID = 2;

    struct Case {
        const char *pszName;
        uint16_t u16Guard;
        VMP_RES_CODE_S stSource;
        bool bArm;
        uint32_t u32Active;  /* what the camera answers code 34 */
        uint32_t u32Subscribe; /* code 19's word */
        bool bAsked;
        uint32_t u32AskedInput, u32AskedKind;
        bool bReported;
    };
    // The subscription word is 1 while any kind is armed. Motion, input 2 and tamper are armed in
    // turn; disarming motion and then the input still gives 1, and disarming tamper, the last,
    // gives 0. A channel's own alarm is asked as input 1, an armed input under its own number.
    const Case astCases[] = {
        {"motion active at arming", CORE_GUARD_MOTION, CodeOf(8), true, 0, 1, true, 1, 1, true},
        {"input 2 armed, nothing active", CORE_GUARD_ALARM_IN, stIn2, true, OAG_ALARM_NO_ACTIVE, 1, true, 2, 4, false},
        {"input camera error is only logged", CORE_GUARD_TAMPER, CodeOf(8), true, 112, 1, true, 1, 3, false},
        {"disarm motion, others left", CORE_GUARD_MOTION, CodeOf(8), false, 0, 1, false, 0, 0, false},
        {"disarm input", CORE_GUARD_ALARM_IN, stIn2, false, 0, 1, false, 0, 0, false},
        {"disarm the last kind", CORE_GUARD_TAMPER, CodeOf(8), false, 0, 0, false, 0, 0, false},
    };
    size_t ulReports = 0;
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        // Set before the request, because the manager asks the camera while it handles the arming
        // and answers after that.
        Script().u32ActiveAnswer = c.u32Active;
        size_t ulAsked = Script().vecAsked.size();
        size_t ulSubs = Script().vecSubscribe.size();
        // The status is 0 even in the case where the camera answers 112: the arming stands and the
        // error goes to the log.
        EXPECT_EQ(Guard(c.u16Guard, c.stSource, c.bArm), 0u);
        ASSERT_EQ(Script().vecSubscribe.size(), ulSubs + 1);
        EXPECT_EQ(Script().vecSubscribe.back(), c.u32Subscribe);
        EXPECT_EQ(Script().vecAsked.size(), ulAsked + (c.bAsked ? 1 : 0));
        // A failed EXPECT does not end the test, so the size is checked again before back() is
        // read; otherwise an old or absent question would be compared.
        if (c.bAsked && Script().vecAsked.size() > ulAsked) {
            EXPECT_EQ(Script().vecAsked.back().u32Input, c.u32AskedInput);
            EXPECT_EQ(Script().vecAsked.back().u32AlarmType, c.u32AskedKind);
        }
        if (c.bReported) {
            ASSERT_TRUE(Mod("alarm").WaitCmd(VMP_MSG_ALARM_REPORT, ++ulReports));
            EXPECT_EQ(Report(ulReports - 1).u16AlarmType, 1);
        }
        // Lets the manager finish its queued work first, so that an unwanted report is counted in
        // the case that caused it.
        Settle();
        EXPECT_EQ(Mod("alarm").CountCmd(VMP_MSG_ALARM_REPORT), ulReports);
    }
    EXPECT_TRUE(m_log.Has("[err:112]Get alarm[3] failed, DevCode is : IPC8."));
    (void)OAG_SM_CloseDevice("IPC8");
    // The replacement is not tied to this test's objects, so it is taken out again, after the
    // device is closed, to keep it from later tests.
    OAG_DEV_SetTestKind(OAG_LINEIN_PRIVATE, nullptr, nullptr);
}

TEST_F(AlarmTest, StartUpAnnouncesFourAlarmTypesOnce)
{
    // The announcement waits for platform time, which stands still by itself here, so each look
    // moves it on by 10 ms.
    ASSERT_TRUE(WaitUntil([&] {
        SYS_ClockAdvance(10);
        return Mod("alarm").CountCmd(VMP_MSG_ALARM_ABILITY) >= 1;
    }));
    size_t ulIdx = Mod("alarm").IndexOfCmd(VMP_MSG_ALARM_ABILITY);
    std::vector<uint8_t> vec = Mod("alarm").Bytes(ulIdx);
    // One message carries four IEs, for types 1 to 4 in that order, each naming the manager's own
    // module ID.
    for (uint16_t i = 0; i < 4; i++) {
        VMP_ALARM_ABILITY_S st = IeAs<VMP_ALARM_ABILITY_S>(vec, VMP_IE_ALARM_ABILITY, i);
        EXPECT_EQ(st.u16AlarmType, i + 1);
        EXPECT_EQ(st.u16Kind, 2);
        EXPECT_EQ(st.u32ModId, m_pstMgr->u32ModId);
    }
    // Indexes count from 0, so 4 asks for a fifth IE; an empty body means there is none.
    EXPECT_TRUE(IeOf(vec, VMP_IE_ALARM_ABILITY, 4).empty());
    // Another second of platform time, with the manager's queue emptied after it, gives a repeated
    // announcement the chance to show up.
    SYS_ClockAdvance(1000);
    Settle();
    EXPECT_EQ(Mod("alarm").CountCmd(VMP_MSG_ALARM_ABILITY), 1u);
}

} // namespace
