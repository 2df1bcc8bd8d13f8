/*
 * The picture module in-process behind the real gateway and user module,
 * on the simulated picture store fed by a camera clip on the virtual
 * clock: the grab state machine driven by schedule sections, linked
 * alarms and manual grabbing (driver tasks, type bits, entries); the
 * grab ability; a refused stop; snapshot parameters (1800, 1801) and
 * their zero-size refusal; the search (1805) and one picture (742) of the
 * stored JPEGs; redundancy without snapshot support; channel deletion;
 * picture backups (1806-1810) into a mounted backup root and previews
 * (1811-1813) with their rights, paths and owners; the alarm pictures of
 * linked channels (1817); the camera snapshot address table (754).
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "platform/drv/drv.h"
#include "platform/drv/drv_snap.h"
#include "platform/drv/drv_snap_backup.h"
#include "platform/drv/drv_vod.h"
#include "platform/drv/drv_stor.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_res.h"
#include "src/frame/core_sysval.h"
#include "src/frame/port_cfg.h"
#include "src/frame/user_func.h"
#include "src/plan/plan.h"
#include "src/rm/rm_cfg.h"
#include "src/rm/rm_internal.h"
#include "src/snap/snap.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/net/admin_login.h"
#include "tests/stor/stor_feeder.h"
#include "tests/support/test_process.h"

namespace {

// The longest wait for a single answer from the gateway. The store's virtual clock is moved
// separately and does not run while a test waits.
constexpr uint32_t kWaitMs = 5000;
// Leaves 2400 when divided by 3600, so the next full hour is at kT0 + 1200. The count with
// automatic deletion relies on that, so another value here would break it.
constexpr int64_t kT0 = 1797000000;
constexpr uint64_t kMixer = 0x5300;

// Runs the real user and picture modules. Requests reach the picture module on two ways: from a
// logged-in client through the gateway, by Req() and Call(), or straight from the fake module
// m_pInner, by Inner(), as alarms and schedule sections do. Tests check the answer, the module's
// grab node and the driver's task side by side.
class SnapModule : public AdapterEnv {
protected:
    void SetUp() override
    {
        uint32_t u32Num = 0;
        for (auto pfnDescs : {USER_CfgDescs, CORE_SysValCfgDescs, RM_CfgDescs, PLAN_CfgDescs, SNAP_CfgDescs}) {
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            // Kept apart from the call above because that call writes u32Num. In one expression
            // the count could be read before it was set.
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        AdapterEnv::SetUp();
        // The board has to be described before the picture module is created, so that the module
        // meets the options meant for this test. Board() is virtual and is called from SetUp(), so
        // a derived fixture's answer is used.
        for (const auto &[k, v] : Board())
            SYS_BoardSet(k, v);
        DRV_SnapReset();
        DRV_SRReset();
        SYS_ClockSetRealTime(kT0);
        // Plays the part of other modules: it sends the alarm and section requests as well as the
        // events, and it keeps the answers for InnerReq().
        m_pInner = &AddModule("linkage", FakeModule::Mode::Answer);
        m_pstUser = Module_User_Create("user");
        ASSERT_NE(nullptr, m_pstUser);
        ASSERT_EQ(0u, Module_Reg(m_pstUser));
        ASSERT_EQ(0u, Module_Start(m_pstUser));
        m_pstSnap = Module_Snap_Create("snap");
        ASSERT_NE(nullptr, m_pstSnap);
        ASSERT_EQ(0u, Module_Reg(m_pstSnap));
        ASSERT_EQ(0u, Module_Start(m_pstSnap));
        StartGateway();
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        // Needs the user module running and the gateway listening, and so comes after both. The
        // requests built by Req() carry this login id.
        m_u32Login = TestAdminLogin(&m_stClient, kWaitMs);
        ASSERT_NE(0u, m_u32Login);
        CORE_GetChlResCode(1, &m_stChl1);
        CORE_GetChlResCode(2, &m_stChl2);
    }
    void TearDown() override
    {
        // What can still bring work goes first: the feeder, the client, then the gateway. Only
        // then is the picture module taken down.
        m_pFeed.reset();
        m_stClient.Close();
        StopGateway();
        // TearDown() also runs when an assertion has ended SetUp() early, so the module may never
        // have been made.
        if (m_pstSnap != nullptr)
            (void)Module_DeInit(m_pstSnap);
        BP_MT_ResetAll();
        AdapterEnv::TearDown();
        USER_ResetForTest();
        DRV_FaultClearAll();
        DRV_SnapReset();
        DRV_SRReset();
        DRV_SRSourceSet(1, 1, 0);
        // The module blocks are freed last, after the environment that had them registered is
        // gone.
        BP_MEM_FreeEx(&m_pstUser, __FILE__, __LINE__);
        BP_MEM_FreeEx(&m_pstSnap, __FILE__, __LINE__);
    }
    // One grabbing channel is enough to reach the limit of the ability with a second one. The gap
    // of 1000 ms comes back to clients as a minimum interval of 1 second.
    virtual std::vector<std::pair<const char *, const char *>> Board()
    {
        return {{"support_snap", "1"}, {"snap_channels", "1"}, {"snap_min_gap_ms", "1000"},
                {"disks", "1"},        {"disk0.size_mb", "256"}};
    }

    // Starts a request in the administrator's name. Requests that a test builds without UserLog()
    // have no IE 2 and are answered with 105.
    VmpRequest Req(uint16_t u16Cmd)
    {
        return VmpRequest(u16Cmd, m_stClient.NextSeq()).UserLog(m_u32Login, "admin", "127.0.0.1");
    }
    VmpFrame Call(const VmpRequest &stReq)
    {
        VmpFrame stRsp;
        EXPECT_TRUE(m_stClient.Call(stReq, &stRsp, kWaitMs)) << stReq.Command();
        return stRsp;
    }
    uint16_t Status(const VmpRequest &stReq) { return Call(stReq).stHead.u16Status; }

    /* A request of another module (no IE 2): the answer's status. */
    uint16_t Inner(uint16_t u16Cmd, const VMP_RES_CODE_S &stRes, uint16_t u16Type, uint16_t u16On)
    {
        // IE 743 holds the kind and the on value. For command 739 the kind is an alarm type, for
        // 11018 a section type, so the same number means different things in the two.
        return InnerReq(VmpRequest(u16Cmd, ++m_u32Seq).Ie(5, stRes).Ie(743, VMP_GRAB_CTRL_S{u16Type, u16On}));
    }
    uint16_t InnerReq(const VmpRequest &stReq)
    {
        // Taken before the send, so the answer will be the message at this index. If it were taken
        // afterwards, a quick answer would already be counted and the wait would be for one that
        // never comes.
        const size_t ulBefore = m_pInner->Count();
        const std::vector<uint8_t> vecBytes = stReq.Bytes();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        EXPECT_EQ(0u, BP_CreateLengthMsg(m_pInner->Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
        // Overwrites the new message from its first byte, header included, so the content length
        // has to be set again afterwards. It counts the bytes behind the header only.
        memcpy(pstMsg, vecBytes.data(), vecBytes.size());
        pstMsg->u32ContentLength = static_cast<uint32_t>(vecBytes.size()) - BP_MSG_HEAD_LEN;
        EXPECT_EQ(0u, m_pInner->SendTo(m_pstSnap->u32ModId, pstMsg));
        // The message still belongs to the test after the send, so it is freed here.
        BP_FreeMsgData(pstMsg);
        EXPECT_TRUE(m_pInner->WaitCount(ulBefore + 1));
        VmpFrame st;
        const std::vector<uint8_t> vec = m_pInner->Bytes(ulBefore);
        EXPECT_TRUE(VmpParseFrame(vec.data(), vec.size(), &st));
        return st.stHead.u16Status;
    }
    // Returns a copy of the module's node, so a test has to call again after each request to see a
    // change. A channel without a node fails the test.
    SNAP_GRAB_NODE_S Node(uint32_t u32Chl)
    {
        SNAP_GRAB_NODE_S st{};
        EXPECT_TRUE(SNAP_GetGrabNode(u32Chl, &st));
        return st;
    }
    /* The driver's task of a channel (width 0 when none). */
    DRV_SNAP_TASK_INFO_S Task(uint32_t u32Chl)
    {
        // Finds the first task of the channel. No test of this fixture has two tasks on one
        // channel.
        for (const auto &t : DRV_SnapTasks())
            if (t.u32ChlNo == u32Chl)
                return t;
        return DRV_SNAP_TASK_INFO_S{};
    }
    // Sends command 1800 with one IE 650 per entry and gives back the status. Three entries can be
    // sent on purpose, to see them refused.
    uint16_t SetPara(const VMP_RES_CODE_S &stRes, std::vector<VMP_SNAP_PARAM_S> vecE)
    {
        VmpRequest stReq = Req(1800).Ie(5, stRes);
        for (const auto &e : vecE)
            stReq.Ie(650, e);
        return Status(stReq);
    }
    void Play(uint32_t u32Ms)
    {
        // The camera is attached on the first call only. Tests that never play have no source on
        // channel 1, and their tasks can be inspected without pictures coming in.
        if (m_pFeed == nullptr) {
            DRV_SRSourceSet(1, 1, kMixer);
            m_pFeed = std::make_unique<StorFeeder>(StorClipGet(m_pRoot->Dir()), kMixer);
        }
        for (uint32_t i = 0; i < u32Ms; i += 200) {
            m_pFeed->Play(200);
            DRV_SnapPump();
        }
    }
    std::vector<VMP_PIC_INFO_S> Pics(const VmpFrame &st)
    {
        std::vector<VMP_PIC_INFO_S> vec;
        // Other IEs and bodies too short for the structure are passed over. The bytes are copied
        // out because the body need not be aligned for it.
        for (const auto &ie : st.vecIes)
            if (ie.u16Type == VMP_IE_PIC_INFO && ie.vecBody.size() >= sizeof(VMP_PIC_INFO_S)) {
                VMP_PIC_INFO_S s;
                memcpy(&s, ie.vecBody.data(), sizeof(s));
                vec.push_back(s);
            }
        return vec;
    }

    VmpClient m_stClient;
    uint32_t m_u32Login = 0;
    // Numbers the requests of the fake module, apart from the sequence numbers the client hands
    // out.
    uint32_t m_u32Seq = 100;
    FakeModule *m_pInner = nullptr;
    CORE_MOD_S *m_pstUser = nullptr;
    CORE_MOD_S *m_pstSnap = nullptr;
    VMP_RES_CODE_S m_stChl1{}, m_stChl2{};
    std::unique_ptr<StorFeeder> m_pFeed;
};

// Entry 0, used when timed grabbing is the only kind wanted: quality level 1, height 576, width
// 704, a picture every 2 seconds. Height stands before width.
const VMP_SNAP_PARAM_S kTimed{0, 1, {}, 576, 704, 2};
// Entry 1, used as soon as an alarm or manual grabbing takes part. Its size of 352x288 differs
// from entry 0, so a task's width tells which entry it runs on.
const VMP_SNAP_PARAM_S kEvent{1, 0, {}, 288, 352, 1};

TEST_F(SnapModule, WantedStateFollowsSectionsAlarmsAndManual)
{
    ASSERT_EQ(0u, SetPara(m_stChl1, {kTimed, kEvent}));
    // The steps build on each other: counts and section carry over from one to the next, so they
    // cannot be reordered. The wanted bits are 0x2 for motion, 0x4 for alarm input, 0x8 for video
    // loss, 0x20 for manual and 0x200 for timed. With the alarm input still on, the timed section
    // gives 0x200 + 0x4 = 0x204 on entry 1; when the input ends, 0x200 is left and the task goes
    // back to entry 0.
    struct Step {
        const char *pszWhat;
        uint16_t u16Cmd, u16Type, u16On;
        uint32_t u32Bits; /* 0: not grabbing */
        uint32_t u32Width; /* of the driver's task */
    } const astSteps[] = {
        {"motion outside any section counts only", 739, 1, 1, 0, 0},
        {"a motion section starts at once", 11018, 1, 1, 0x2, 352},
        {"section ends", 11018, 1, 0, 0, 0},
        {"both-kinds section, motion only", 11018, 3, 1, 0, 0},
        {"alarm input joins", 739, 2, 1, 0x6, 352},
        {"motion ends", 739, 1, 0, 0, 0},
        {"a second motion end stays at 0", 739, 1, 0, 0, 0},
        {"either-kind section", 11018, 4, 1, 0x4, 352},
        {"timed section adds timed", 11018, 0, 1, 0x204, 352},
        {"alarm input ends: timed alone, entry 0", 739, 2, 0, 0x200, 704},
        {"same section again: no change", 11018, 0, 1, 0x200, 704},
        {"video loss on (on=1)", 739, 5, 1, 0x208, 352},
        {"video loss off (on=2 counts down)", 739, 5, 2, 0x200, 704},
        {"manual on", 739, 6, 1, 0x220, 352},
        {"section off, manual stays", 11018, 0, 0, 0x20, 352},
        {"manual off stops", 739, 6, 0, 0, 0},
    };
    for (const Step &s : astSteps) {
        SCOPED_TRACE(s.pszWhat);
        // Returns only after the module has answered, so node and task can be read at once without
        // waiting.
        ASSERT_EQ(0u, Inner(s.u16Cmd, m_stChl1, s.u16Type, s.u16On));
        const SNAP_GRAB_NODE_S st = Node(1);
        EXPECT_EQ(s.u32Bits != 0 ? 1u : 0u, st.bIsGrab);
        EXPECT_EQ(s.u32Bits, st.GrabType);
        EXPECT_EQ(s.u32Width, Task(1).u32Width);
        // The node's task id must follow the driver: zero when nothing is grabbed, else the id of
        // the running task. An old id kept here would make a later update or stop name the wrong
        // task.
        if (s.u32Bits == 0) {
            EXPECT_EQ(0u, st.TaskID);
        } else {
            EXPECT_EQ(Task(1).u32TaskId, st.TaskID);
            EXPECT_EQ(static_cast<uint64_t>(s.u32Bits), Task(1).u64Type);
        }
    }
    // Motion was ended twice after one start. A count that went below zero would swallow the next
    // motion alarm, so it has to stop at 0.
    EXPECT_EQ(0u, Node(1).MVTms);
    // Kind 7 is not one the module takes, and the code below names a channel the device does not
    // have. Both are refused with 102.
    EXPECT_EQ(102u, Inner(739, m_stChl1, 7, 1));
    EXPECT_EQ(102u, Inner(11018, VMP_RES_CODE_S{17, 0, 99, 0, 1, 0, 0, 99}, 0, 1));
}

TEST_F(SnapModule, ManualGrabWithinTheAbilityAndAFailedStopKeepsGrabbing)
{
    ASSERT_EQ(0u, SetPara(m_stChl1, {kTimed, kEvent}));
    ASSERT_EQ(0u, SetPara(m_stChl2, {kTimed, kEvent}));
    ASSERT_EQ(0u, Inner(739, m_stChl1, 6, 1));
    EXPECT_EQ(1u, SNAP_GetManuCfgGrabStatus(&m_stChl1));
    /* The board grabs one channel: a second manual channel is refused, the
     * same channel again is not. */
    EXPECT_EQ(51320u, Inner(739, m_stChl2, 6, 1));
    // The refused request must not leave the second channel marked as grabbing, or it would use up
    // the ability without having a task.
    EXPECT_EQ(0u, Node(2).bIsGrab);
    EXPECT_EQ(0u, Inner(739, m_stChl1, 6, 1));

    // Makes the driver's stop fail with 112. The module has to pass the error on and keep both the
    // node and the task, since the pictures really go on. Had it cleared the node, nothing would
    // be left to stop the task with later.
    DRV_FaultSet("DRV_SnapCtl", DRV_SNAP_STOP_GRAB, 112);
    EXPECT_EQ(112u, Inner(739, m_stChl1, 6, 0));
    EXPECT_EQ(1u, Node(1).bIsGrab);
    EXPECT_NE(0u, Task(1).u32TaskId);
    // A result of 0 lifts the fault. The same request for manual off is then sent again and goes
    // through, so the failed one has not used it up.
    DRV_FaultSet("DRV_SnapCtl", DRV_SNAP_STOP_GRAB, 0);
    EXPECT_EQ(0u, Inner(739, m_stChl1, 6, 0));
    EXPECT_EQ(0u, Node(1).bIsGrab);
    EXPECT_EQ(0u, Task(1).u32TaskId);
}

TEST_F(SnapModule, ParametersStoredCheckedAndAppliedToTheRunningTask)
{
    // One bad entry refuses the whole request, even when a good entry stands before it, as in the
    // second case. A channel has two entries, so a third is refused too.
    struct Case {
        const char *pszWhat;
        std::vector<VMP_SNAP_PARAM_S> vecE;
        uint16_t u16Status;
    } const astCases[] = {
        {"zero width", {VMP_SNAP_PARAM_S{0, 1, {}, 576, 0, 5}}, 102},
        {"zero height in entry 1", {kTimed, VMP_SNAP_PARAM_S{1, 1, {}, 0, 704, 2}}, 102},
        {"zero interval", {VMP_SNAP_PARAM_S{0, 1, {}, 576, 704, 0}}, 102},
        {"three entries", {kTimed, kEvent, kEvent}, 102},
    };
    // A good record is stored first, so that the refusals have something they could damage.
    ASSERT_EQ(0u, SetPara(m_stChl1, {kTimed, kEvent}));
    for (const Case &c : astCases) {
        EXPECT_EQ(c.u16Status, SetPara(m_stChl1, c.vecE)) << c.pszWhat;
    }
    VmpFrame st = Call(Req(1801).Ie(5, m_stChl1));
    ASSERT_EQ(0u, st.stHead.u16Status);
    VMP_SNAP_PARAM_S stE{};
    ASSERT_TRUE(st.IeAs(650, &stE));
    EXPECT_EQ(704u, stE.u32Width); /* the refusals changed nothing */
    VMP_SNAP_MIN_INTERVAL_S stMin{};
    ASSERT_TRUE(st.IeAs(946, &stMin));
    // The board's snap_min_gap_ms of 1000, turned into seconds.
    EXPECT_EQ(1u, stMin.u32MinInterval);

    /* A timed section runs entry 0; new parameters reach its task. */
    ASSERT_EQ(0u, Inner(11018, m_stChl1, 0, 1));
    EXPECT_EQ(704u, Task(1).u32Width);
    // The parameter holds 2 seconds, the driver wants milliseconds. Quality is translated as well:
    // level 1 becomes 12, and level 2 further down becomes 20.
    EXPECT_EQ(2000u, Task(1).u32IntervalMs);
    EXPECT_EQ(12u, Task(1).u8Quality);
    // Sent while the timed section is in force. No new section request follows, so the values
    // below show that storing parameters also updates the running task.
    ASSERT_EQ(0u, SetPara(m_stChl1, {VMP_SNAP_PARAM_S{0, 2, {}, 240, 320, 3}, kEvent}));
    EXPECT_EQ(320u, Task(1).u32Width);
    EXPECT_EQ(3000u, Task(1).u32IntervalMs);
    EXPECT_EQ(20u, Task(1).u8Quality);
    /* A record left without entry 1: an event bit cannot start a task of
     * size 0, the node stays as it was. */
    ASSERT_EQ(0u, SetPara(m_stChl1, {VMP_SNAP_PARAM_S{0, 2, {}, 240, 320, 3}}));
    // Manual grabbing needs entry 1, which the record no longer has, so it is refused with 102.
    // The timed bit alone stays in the node, and the task on entry 0 goes on.
    EXPECT_EQ(102u, Inner(739, m_stChl1, 6, 1));
    EXPECT_EQ(0x200u, Node(1).GrabType);

    /* Without IE 2 through the gateway: 105. */
    EXPECT_EQ(105u, Status(VmpRequest(1801, m_stClient.NextSeq()).Ie(5, m_stChl1)));
    EXPECT_EQ(105u, Status(VmpRequest(1805, m_stClient.NextSeq()).Ie(5, m_stChl1)));
}

TEST_F(SnapModule, TimedSectionPicturesAreFoundPagedAndReadable)
{
    ASSERT_EQ(0u, SetPara(m_stChl1, {kTimed, kEvent}));
    ASSERT_EQ(0u, Inner(11018, m_stChl1, 0, 1));
    Play(10000);
    // Without bType the request leaves out IE 651, so that the answer to a missing type can be
    // checked. The time range reaches well past the ten seconds played.
    auto Search = [&](bool bType, uint32_t u32Type, uint32_t u32First, uint32_t u32Num) {
        VmpRequest stReq = Req(1805).Ie(5, m_stChl1).Ie(4, VMP_TIME_RANGE_S{kT0 - 5, kT0 + 100});
        if (bType)
            stReq.Ie(651, VMP_U32_S{u32Type});
        return Call(stReq.Ie(652, VMP_PIC_PAGE_S{u32First, u32Num}));
    };
    VmpFrame st = Search(true, 0, 0, 100);
    ASSERT_EQ(0u, st.stHead.u16Status);
    VMP_PIC_QUERY_RESULT_S stRes{};
    ASSERT_TRUE(st.IeAs(648, &stRes));
    // Ten seconds at one picture in two seconds give about five. Four are needed for the page
    // further down, which takes the third and the fourth.
    ASSERT_GE(stRes.u32Total, 4u);
    const auto vecAll = Pics(st);
    ASSERT_EQ(stRes.u32Total, vecAll.size());
    // The search asked for kind 0, timed pictures. The answer carries the stored type bits, where
    // timed is 0x200. The channel has to come back exactly as it was asked for.
    for (const auto &p : vecAll) {
        EXPECT_EQ(0x200u, p.u32Value4);
        EXPECT_EQ(0, memcmp(&m_stChl1, &p.stResCode, sizeof(m_stChl1)));
    }
    TestProcess stId({TestWhich("identify"), "-format", "%m %w %h", DRV_SnapPicPath(vecAll[0].szPicName)},
                     m_pRoot->Dir());
    int s32Code = -1;
    ASSERT_TRUE(stId.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ("JPEG 704 576", stId.Stdout());

    // Begins at index 2 and holds two pictures. The total in the answer still counts the whole
    // search, so a client can work out how many pages there are.
    VmpFrame stPage = Search(true, 0, 2, 2);
    const auto vecPage = Pics(stPage);
    ASSERT_EQ(2u, vecPage.size());
    EXPECT_STREQ(vecAll[2].szPicName, vecPage[0].szPicName);
    ASSERT_TRUE(stPage.IeAs(648, &stRes));
    EXPECT_EQ(vecAll.size(), stRes.u32Total);

    // The type is left out, and the search answers 50103 rather than taking it as 0, which would
    // mean timed pictures.
    EXPECT_EQ(50103u, Search(false, 0, 0, 10).stHead.u16Status);
    EXPECT_EQ(0u, stRes.u32Total - vecAll.size());
    /* Motion pictures: none. */
    ASSERT_TRUE(Search(true, 1, 0, 10).IeAs(648, &stRes));
    // Kind 1 stands for motion. The section took timed pictures only, so the search succeeds with
    // a total of 0.
    EXPECT_EQ(0u, stRes.u32Total);

    /* 742: the picture at a time, or none. */
    VmpFrame stOne =
        Call(Req(742).Ie(5, m_stChl1).Ie(4, VMP_TIME_RANGE_S{vecAll[1].u32Value3, 0}).Ie(651, VMP_U32_S{0}));
    // The range's start is the exact time of the second picture. One picture comes back and not
    // the ones after it.
    ASSERT_EQ(0u, stOne.stHead.u16Status);
    ASSERT_EQ(1u, Pics(stOne).size());
    EXPECT_STREQ(vecAll[1].szPicName, Pics(stOne)[0].szPicName);
    // No picture lies at this time. That is no error here: the status is 0 and the answer carries
    // no picture IE.
    VmpFrame stNone = Call(Req(742).Ie(5, m_stChl1).Ie(4, VMP_TIME_RANGE_S{kT0 + 5000, 0}).Ie(651, VMP_U32_S{0}));
    EXPECT_EQ(0u, stNone.stHead.u16Status);
    EXPECT_TRUE(Pics(stNone).empty());
}

TEST_F(SnapModule, ChannelDeletionStopsGrabbingAndFreesTheNode)
{
    ASSERT_EQ(0u, SetPara(m_stChl1, {kTimed, kEvent}));
    ASSERT_EQ(0u, Inner(739, m_stChl1, 6, 1));
    ASSERT_EQ(1u, SNAP_StatusIsGrabChlCnt());
    // The event carries the resource code of the deleted channel. The test sends it through the
    // fake module's handle, as another module would.
    BP_EVENT_S stEv{1, 0x100, sizeof(m_stChl1), &m_stChl1};
    ASSERT_EQ(0u, BP_SendEvent(m_pInner->Handle(), &stEv));
    // Events are handled on the module's own time, so the test waits for the node to be given up
    // and does not read it at once.
    ASSERT_TRUE(WaitUntil([&] { return Node(1).IsUsed == 0; }));
    EXPECT_EQ(0u, Node(1).bIsGrab);
    // Freeing the node is not enough: the driver's task must be stopped as well, or it would go on
    // storing pictures for a channel that no longer exists.
    EXPECT_EQ(0u, Task(1).u32TaskId);
    EXPECT_EQ(0u, SNAP_StatusIsGrabChlCnt());
    /* A later request makes the node again, no section in force. */
    ASSERT_EQ(0u, Inner(739, m_stChl1, 1, 1));
    EXPECT_EQ(1u, Node(1).IsUsed);
    // 255 means that no section is in force. The node starts afresh, and nothing of the manual
    // grabbing from before the deletion comes back with it.
    EXPECT_EQ(255u, Node(1).GrabSec);
}

// The same modules on a board without picture support. There is no snap_channels option either, so
// nothing can be grabbed.
class SnapModuleNoSupport : public SnapModule {
protected:
    std::vector<std::pair<const char *, const char *>> Board() override
    {
        return {{"support_snap", "0"}, {"disks", "1"}, {"disk0.size_mb", "256"}};
    }
};

TEST_F(SnapModuleNoSupport, GrabbingIsANoOpAndRedundancyFlagsAreStillStored)
{
    SNAP_GRAB_NODE_S st{};
    // Without support no nodes are kept, so the nodes cannot be read here as the other tests do.
    EXPECT_FALSE(SNAP_GetGrabNode(1, &st));
    // Section and alarm requests answer 0 though nothing is done, so their senders need not know
    // what the board can do. Manual grabbing is a user's wish and is refused with 51320, the same
    // answer as beyond the ability.
    EXPECT_EQ(0u, Inner(11018, m_stChl1, 0, 1));
    EXPECT_EQ(0u, Inner(739, m_stChl1, 1, 1));
    EXPECT_EQ(51320u, Inner(739, m_stChl1, 6, 1));
    EXPECT_EQ(0u, SNAP_StatusIsGrabChlCnt());
    EXPECT_EQ(0u, SNAP_CfgIsGrabChlCnt(nullptr, nullptr));
    EXPECT_TRUE(DRV_SnapTasks().empty());

    // One request names two channels, in IE 5 and in IE 7, and the flag has to be stored for both.
    EXPECT_EQ(0u, InnerReq(VmpRequest(11022, ++m_u32Seq)
                               .Ie(5, m_stChl1)
                               .Ie(7, m_stChl2)
                               .Ie(812, VMP_REDUNDANCY_STOR_S{1, {}})));
    for (const VMP_RES_CODE_S &c : {m_stChl1, m_stChl2}) {
        CFG_PIC_REDUN_S stRec{};
        // The resource code is the key of the record, so it must be filled in before the read.
        stRec.stResCode = c;
        ASSERT_EQ(0u, Cfg_Get(CFG_PIC_REDUN_CMD, &stRec));
        EXPECT_EQ(1u, stRec.u8RedunStatus);
    }
    VmpFrame stCap = Call(Req(615));
    // Starts at 1, so the 0 checked below must have come from the answer.
    VMP_U32_S stV{1};
    ASSERT_TRUE(stCap.IeAs(745, &stV));
    EXPECT_EQ(0u, stV.u32Value);
}


/* ---- Backups, previews, alarm pictures, camera snapshots ---- */

class SnapAccess : public SnapModule {
protected:
    // Adds what backups, previews and linked alarms need. The configuration descriptions go in
    // before the base SetUp() starts the modules, the fake camera module and the mounted stick
    // after it, when the environment exists.
    void SetUp() override
    {
        ASSERT_EQ(0u, Cfg_RegDesc(CORE_LinkageCfgDesc()));
        /* The daylight-saving record the backups pass to the driver. */
        uint32_t u32Num = 0;
        // Only the one description is picked from the list; the rest of that set is not registered
        // here.
        const CFG_DESC_S *pastConf = CONF_CfgDescs(&u32Num);
        for (uint32_t i = 0; i < u32Num; i++) {
            if (pastConf[i].u32CfgId == CFG_DST_CMD) {
                ASSERT_EQ(0u, Cfg_RegDesc(&pastConf[i]));
            }
        }
        SnapModule::SetUp();
        m_pOag = &AddModule("oag_ctrl", FakeModule::Mode::Echo);
        DRV_BackupMount("usb1", true);
        // The path of the mounted stick as the test sees it on the host. Requests name it
        // "/media/usb1", without the test root in front.
        m_strRoot = m_pRoot->Path("/media/usb1");
    }
    void TearDown() override
    {
        // Running backups are dropped before the stick is unmounted and before the base class
        // takes the modules down. The delay per picture goes back to 0, so that it does not slow
        // the next test.
        DRV_SnapBackupReset();
        DRV_BackupMount("usb1", false);
        SYS_BoardSet("backup_block_ms", "0");
        // The extra clients are closed while the gateway still runs; the base TearDown() stops it.
        for (auto &p : m_vecClients)
            p->Close();
        SnapModule::TearDown();
    }

    /* Timed pictures of channel 1 (704x576 JPEGs), oldest first. */
    std::vector<std::string> Grab()
    {
        EXPECT_EQ(0u, SetPara(m_stChl1, {kTimed, kEvent}));
        EXPECT_EQ(0u, Inner(11018, m_stChl1, 0, 1));
        Play(10000);
        // Ends the section again, so that the list returned here stays complete while the test
        // copies or previews from it.
        EXPECT_EQ(0u, Inner(11018, m_stChl1, 0, 0));
        VmpFrame st = Call(Req(1805)
                               .Ie(5, m_stChl1)
                               .Ie(4, VMP_TIME_RANGE_S{kT0 - 5, kT0 + 100})
                               .Ie(651, VMP_U32_S{0})
                               .Ie(652, VMP_PIC_PAGE_S{0, 100}));
        std::vector<std::string> vec;
        for (const auto &p : Pics(st))
            vec.push_back(p.szPicName);
        return vec;
    }
    /* A copy of a picture's bytes stored for another channel. */
    std::string StoreCopy(const std::string &strName, uint32_t u32Chl, uint32_t u32Time, uint32_t u32Type)
    {
        // The store gets a genuine JPEG at a channel, time and type of the test's choosing,
        // without playing a camera. The name it returns is the store's own and can be used in
        // requests.
        std::ifstream in(DRV_SnapPicPath(strName.c_str()), std::ios::binary);
        std::vector<uint8_t> vec((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(vec.empty());
        return DRV_SnapStoreForTest(u32Chl, u32Time, u32Type, vec);
    }
    /* A second account (channel bit maps of rights 4, 6 and 13) logged in
     * on a client of its own: the client and the login id. */
    std::pair<VmpClient *, uint32_t> User(const char *pszName, uint32_t u32Live, uint32_t u32Play, uint32_t u32Backup)
    {
        // Clients are held by pointer, so the one returned stays where it is when another user is
        // added and the vector grows.
        m_vecClients.push_back(std::make_unique<VmpClient>());
        VmpClient *pc = m_vecClients.back().get();
        EXPECT_TRUE(pc->Connect(m_u16Port));
        // In each bit map bit 0 is channel 1 and bit 1 is channel 2: 0x2 gives the right on
        // channel 2 only, 0x3 on both. The three maps are independent, so a test can grant one
        // right and withhold another.
        return {pc, TestOperatorLogin(&m_stClient, m_u32Login, pc, pszName, u32Live, u32Play, u32Backup, kWaitMs)};
    }
    VmpFrame CallAs(VmpClient *pc, const VmpRequest &stReq)
    {
        VmpFrame stRsp;
        EXPECT_TRUE(pc->Call(stReq, &stRsp, kWaitMs)) << stReq.Command();
        return stRsp;
    }
    VmpRequest ReqAs(VmpClient *pc, uint32_t u32Login, const char *pszName, uint16_t u16Cmd)
    {
        // The sequence number comes from the client that will send the request, so ReqAs() and
        // CallAs() have to be given the same one.
        return VmpRequest(u16Cmd, pc->NextSeq()).UserLog(u32Login, pszName, "127.0.0.1");
    }
    // Adds one IE per name and returns the same request, so calls can be chained. It takes a
    // reference that can be changed, so the request must be a variable of the caller and stays
    // altered afterwards.
    static VmpRequest &Names(VmpRequest &stReq, uint16_t u16Ie, const std::vector<std::string> &vec)
    {
        for (const std::string &str : vec) {
            std::vector<uint8_t> vecBody(u16Ie == 654 ? sizeof(VMP_PIC_ITEM_S) : sizeof(VMP_SNAP_PREVIEW_PIC_S));
            // Both structures begin with the name. The body starts as zeros and at most 63 bytes
            // are copied, so the name stays terminated.
            memcpy(vecBody.data(), str.data(), std::min<size_t>(str.size(), 63));
            stReq.Ie(u16Ie, vecBody.data(), vecBody.size());
        }
        return stReq;
    }
    static VMP_FILE_PATH_EX_S PathIe(const std::string &str)
    {
        VMP_FILE_PATH_EX_S st{};
        // Leaves the last byte zero. The path is copied as it stands, so a test can send a control
        // character or parent components.
        memcpy(st.szPath, str.data(), std::min<size_t>(str.size(), sizeof(st.szPath) - 1));
        return st;
    }
    /* 1806 of the names into a path: status and handle. */
    uint16_t Backup(const std::vector<std::string> &vecNames, const std::string &strPath, uint32_t *pu32Handle)
    {
        // The handle is written only when the answer carries one. After a refusal the caller's
        // variable keeps its old value.
        VmpRequest stReq = Req(1806);
        VmpFrame st = Call(Names(stReq, 654, vecNames).Ie(603, PathIe(strPath)));
        VMP_U32_S stH{};
        if (st.IeAs(3, &stH) && pu32Handle != nullptr)
            *pu32Handle = stH.u32Value;
        return st.stHead.u16Status;
    }
    VMP_BACKUP_PROGRESS_S Progress(uint32_t u32Handle, uint16_t *pu16Status = nullptr)
    {
        VmpFrame st = Call(Req(1807).Ie(3, VMP_U32_S{u32Handle}));
        // Stays all zeros when the answer has no progress, as for an unknown handle. Callers that
        // need to tell this from a backup that has not begun ask for the status.
        VMP_BACKUP_PROGRESS_S stP{};
        (void)st.IeAs(602, &stP);
        if (pu16Status != nullptr)
            *pu16Status = st.stHead.u16Status;
        return stP;
    }
    bool WaitDone(uint32_t u32Handle)
    {
        return WaitUntil([&] {
            const VMP_BACKUP_PROGRESS_S st = Progress(u32Handle);
            // The total must not be 0, since a refused query gives 0 of 0 and would otherwise look
            // finished.
            return st.u32Total != 0 && st.u32Done == st.u32Total;
        });
    }
    // Lists the names of the regular files directly in the directory. Subdirectories, and the link
    // to a directory that one test makes, do not count.
    std::set<std::string> Files(const std::string &strDir)
    {
        std::set<std::string> set;
        for (const auto &e : std::filesystem::directory_iterator(strDir))
            if (e.is_regular_file())
                set.insert(e.path().filename().string());
        return set;
    }
    // Does not check the exit code. Callers compare the text, and a failed run does not give the
    // wanted format and size.
    std::string Identify(const std::string &strPath)
    {
        TestProcess stId({TestWhich("identify"), "-format", "%m %w %h", strPath}, m_pRoot->Dir());
        int s32Code = -1;
        EXPECT_TRUE(stId.Wait(kTestProcessWaitMs, &s32Code));
        return stId.Stdout();
    }

    // Stands for the module on the camera side. It records what is forwarded to it and echoes it,
    // so a test sees both the forwarded request and the answer passed back.
    FakeModule *m_pOag = nullptr;
    std::string m_strRoot;
    std::vector<std::unique_ptr<VmpClient>> m_vecClients;
};

TEST_F(SnapAccess, ListedPicturesAreCopiedIntoTheRootAndOpenInIdentify)
{
    const std::vector<std::string> vecPics = Grab();
    ASSERT_GE(vecPics.size(), 3u);
    // Only two of the pictures are copied, so the count afterwards shows that the list was
    // followed and not the whole store.
    const std::vector<std::string> vecTwo(vecPics.begin(), vecPics.begin() + 2);
    uint32_t u32Handle = 0;
    ASSERT_EQ(0u, Backup(vecTwo, "/media/usb1", &u32Handle));
    ASSERT_TRUE(WaitDone(u32Handle));
    const VMP_BACKUP_PROGRESS_S stP = Progress(u32Handle);
    EXPECT_EQ(2u, stP.u32Total);
    EXPECT_EQ(100u, stP.u32Percent);
    const std::set<std::string> setFiles = Files(m_strRoot);
    ASSERT_EQ(2u, setFiles.size());
    for (const std::string &strFile : setFiles) {
        // The copy's name starts with the two-digit channel number. A search backwards that is
        // limited to position 0 finds exactly this beginning.
        EXPECT_EQ(0u, strFile.rfind("ch01-", 0)) << strFile;
        EXPECT_EQ("JPEG 704 576", Identify(m_strRoot + "/" + strFile));
    }
    /* The same pictures again: new names, nothing overwritten; into a
     * directory below the root as well. */
    ASSERT_EQ(0, mkdir((m_strRoot + "/day1").c_str(), 0755));
    // The first of the two backups names the root with a slash at its end, which has to mean the
    // same directory.
    uint32_t u32Again = 0, u32Sub = 0;
    ASSERT_EQ(0u, Backup(vecTwo, "/media/usb1/", &u32Again));
    ASSERT_EQ(0u, Backup({vecPics[2]}, "/media/usb1/day1", &u32Sub));
    ASSERT_TRUE(WaitDone(u32Again));
    ASSERT_TRUE(WaitDone(u32Sub));
    // Two files from the first backup and two from the second. Had the names repeated, the old
    // ones would have been overwritten and only two would be there.
    EXPECT_EQ(4u, Files(m_strRoot).size());
    ASSERT_EQ(1u, Files(m_strRoot + "/day1").size());
    EXPECT_EQ("JPEG 704 576", Identify(m_strRoot + "/day1/" + *Files(m_strRoot + "/day1").begin()));
    /* A finished backup is forgotten by its cancel; its files stay. */
    EXPECT_EQ(0u, Status(Req(1808).Ie(3, VMP_U32_S{u32Handle})));
    uint16_t u16Status = 0;
    (void)Progress(u32Handle, &u16Status);
    // The cancel has removed the handle, so progress answers 50102. Cancelling a finished backup
    // must not delete its files; only one still running loses what it wrote.
    EXPECT_EQ(50102u, u16Status);
    EXPECT_EQ(4u, Files(m_strRoot).size());
}

TEST_F(SnapAccess, BackupTargetsOutsideARootAndPicturesWithoutTheRightAreRefused)
{
    const std::vector<std::string> vecPics = Grab();
    ASSERT_FALSE(vecPics.empty());
    const std::string strCh2 = StoreCopy(vecPics[0], 2, kT0 + 50, 0x200);
    ASSERT_FALSE(strCh2.empty());
    ASSERT_EQ(0, mkdir(m_pRoot->Path("/outside").c_str(), 0755));
    // The link sits inside the mounted root but leads to a directory that exists outside. A check
    // of the path's text alone would let it through, so the path has to be resolved before it is
    // compared with the root.
    ASSERT_EQ(0, symlink(m_pRoot->Path("/outside").c_str(), (m_strRoot + "/link").c_str()));
    ASSERT_EQ(0, mkdir(m_pRoot->Path("/media/usb2").c_str(), 0755)); /* not mounted */
    // Each case has a single thing wrong: a bad path with a picture that exists, or a good path
    // with a bad name. The 102 can then only come from that one thing.
    struct Case {
        const char *pszWhat;
        std::string strPath;
        std::vector<std::string> vecNames;
        uint16_t u16Status;
    } const astCases[] = {
        {"parent component", "/media/usb1/../../outside", {vecPics[0]}, 102},
        {"symbolic link out of the root", "/media/usb1/link", {vecPics[0]}, 102},
        {"control character", "/media/usb1/a\nb", {vecPics[0]}, 102},
        {"outside every root", "/outside", {vecPics[0]}, 102},
        {"a directory that is no mounted root", "/media/usb2", {vecPics[0]}, 102},
        {"missing directory", "/media/usb1/none", {vecPics[0]}, 102},
        {"relative", "media/usb1", {vecPics[0]}, 102},
        {"a picture the store does not have", "/media/usb1", {"001-1-1.jpg"}, 102},
        {"a name that walks", "/media/usb1", {"../../etc/passwd"}, 102},
    };
    for (const Case &c : astCases)
        EXPECT_EQ(c.u16Status, Backup(c.vecNames, c.strPath, nullptr)) << c.pszWhat;
    // A refusal has to come before anything is written, so both the directory outside and the root
    // itself are still without files.
    EXPECT_TRUE(Files(m_pRoot->Path("/outside")).empty());
    EXPECT_TRUE(Files(m_strRoot).empty());

    /* Backup right on channel 1 only: its picture goes, channel 2's not;
     * the same for the whole backup by channels. */
    const auto stPcUser = User("op", 0, 0x3, 0x1);
    // This user may play back both channels but back up only channel 1. The refusals for channel 2
    // show that the playback right does not stand in for the backup right.
    VmpClient *pc = stPcUser.first;
    const uint32_t u32Op = stPcUser.second;
    auto Listed = [&](const std::string &strName) {
        VmpRequest stReq = ReqAs(pc, u32Op, "op", 1806);
        return CallAs(pc, Names(stReq, 654, {strName}).Ie(603, PathIe("/media/usb1"))).stHead.u16Status;
    };
    EXPECT_EQ(50803u, Listed(strCh2));
    EXPECT_EQ(0u, Listed(vecPics[0]));
    // Copies by channel and time instead of by name. It has to keep the same rules as the listed
    // backup: the right on the channel, the resolved path, and a type that must be given.
    auto Whole = [&](const VMP_RES_CODE_S &stChl, bool bType, const char *pszPath) {
        VmpRequest stReq = ReqAs(pc, u32Op, "op", 1810).Ie(5, stChl).Ie(4, VMP_TIME_RANGE_S{kT0 - 5, kT0 + 100});
        if (bType)
            stReq.Ie(651, VMP_U32_S{0});
        return CallAs(pc, stReq.Ie(603, PathIe(pszPath))).stHead.u16Status;
    };
    // 50803 is the answer for a missing right on the channel, while 50103 below is for the type
    // left out and 102 for a target that is not allowed.
    EXPECT_EQ(50803u, Whole(m_stChl2, true, "/media/usb1"));
    EXPECT_EQ(50103u, Whole(m_stChl1, false, "/media/usb1"));
    EXPECT_EQ(102u, Whole(m_stChl1, true, "/media/usb1/link"));
    EXPECT_EQ(0u, Whole(m_stChl1, true, "/media/usb1"));
    EXPECT_TRUE(Files(m_pRoot->Path("/outside")).empty());
    /* Without IE 2 through the gateway: 105. */
    EXPECT_EQ(105u, Status(VmpRequest(1809, m_stClient.NextSeq()).Ie(5, m_stChl1).Ie(4, VMP_TIME_RANGE_S{0, 1})));
}

/* The stick pulled out during a picture backup: the copies go, the
 * backup never completes; plugged back, a backup copies JPEGs identify
 * reads. */
TEST_F(SnapAccess, UnplugDuringPictureBackupLeavesNoCopies)
{
    const std::vector<std::string> vecPics = Grab();
    ASSERT_GE(vecPics.size(), 3u);
    auto Whole = [&](uint32_t *pu32Handle) {
        VmpFrame st = Call(Req(1810)
                               .Ie(5, m_stChl1)
                               .Ie(4, VMP_TIME_RANGE_S{kT0 - 5, kT0 + 100})
                               .Ie(651, VMP_U32_S{0})
                               .Ie(603, PathIe("/media/usb1")));
        VMP_U32_S stH{};
        EXPECT_TRUE(st.IeAs(3, &stH));
        *pu32Handle = stH.u32Value;
        return st.stHead.u16Status;
    };
    // A picture now takes a second of virtual time. The clock stands still unless the test moves
    // it, so the backup stops after its first picture and can be disturbed there.
    SYS_BoardSet("backup_block_ms", "1000");
    uint32_t u32Handle = 0;
    ASSERT_EQ(0u, Whole(&u32Handle));
    // Waits until one picture has been copied, so that there is a file whose removal can be seen.
    ASSERT_TRUE(WaitUntil([&] { return Progress(u32Handle).u32Done == 1; }));
    EXPECT_EQ(1u, Files(m_strRoot).size());
    ASSERT_EQ(0u, DRV_RemovablePlug("usb1", false));
    ASSERT_TRUE(WaitUntil([&] { return Files(m_strRoot).empty(); }));
    // Ten seconds would be enough for about ten more pictures. That the root stays empty shows the
    // backup is not still writing to a stick that is gone.
    SYS_ClockAdvance(10000);
    EXPECT_TRUE(Files(m_strRoot).empty());
    // A client tells a finished backup by done being equal to total. After the unplugging that
    // must never be reported.
    EXPECT_NE(Progress(u32Handle).u32Total, Progress(u32Handle).u32Done);
    (void)Status(Req(1808).Ie(3, VMP_U32_S{u32Handle}));

    ASSERT_EQ(0u, DRV_RemovablePlug("usb1", true));
    // Back to no delay, so the new backup finishes without the clock being moved.
    SYS_BoardSet("backup_block_ms", "0");
    ASSERT_EQ(0u, Whole(&u32Handle));
    ASSERT_TRUE(WaitDone(u32Handle));
    const std::set<std::string> setFiles = Files(m_strRoot);
    // The number of files equals the number of pictures, so no half-written copy of the broken
    // backup is left among them.
    ASSERT_EQ(vecPics.size(), setFiles.size());
    EXPECT_EQ("JPEG 704 576", Identify(m_strRoot + "/" + *setFiles.begin()));
}

TEST_F(SnapAccess, WholeBackupCountsFollowsAndCancelsOnlyForItsLogin)
{
    const std::vector<std::string> vecPics = Grab();
    ASSERT_GE(vecPics.size(), 3u);
    VmpFrame stSetup = Call(
        Req(1809).Ie(5, m_stChl1).Ie(4, VMP_TIME_RANGE_S{kT0 - 5, kT0 + 100}).Ie(651, VMP_U32_S{0}));
    ASSERT_EQ(0u, stSetup.stHead.u16Status);
    VMP_SNAP_WHOLEBACKUP_INFO_S stInfo{};
    ASSERT_TRUE(stSetup.IeAs(655, &stInfo));
    // The setup request copies nothing: its first result is the number of pictures that would be
    // copied. The second only has to be more than 0.
    EXPECT_EQ(vecPics.size(), stInfo.u32Result1);
    EXPECT_GT(stInfo.u32Result2, 0u);
    /* Motion pictures: none to copy. */
    stSetup = Call(Req(1809).Ie(5, m_stChl1).Ie(4, VMP_TIME_RANGE_S{kT0 - 5, kT0 + 100}).Ie(651, VMP_U32_S{1}));
    // Kind 1 is motion and there are timed pictures only. The request still succeeds, with a count
    // of 0.
    ASSERT_TRUE(stSetup.IeAs(655, &stInfo));
    EXPECT_EQ(0u, stInfo.u32Result1);

    /* Each picture takes a second of platform time: the progress shows
     * 1 of 3 (33 %) while the clock stands. */
    SYS_BoardSet("backup_block_ms", "1000");
    // Takes the client and the login, because both the administrator and the second user start a
    // backup of the same channel here.
    auto Whole = [&](VmpClient *pc, uint32_t u32Login, const char *pszName, uint32_t *pu32Handle) {
        VmpFrame st = CallAs(pc, ReqAs(pc, u32Login, pszName, 1810)
                                     .Ie(5, m_stChl1)
                                     .Ie(4, VMP_TIME_RANGE_S{kT0 - 5, kT0 + 100})
                                     .Ie(651, VMP_U32_S{0})
                                     .Ie(603, PathIe("/media/usb1")));
        VMP_U32_S stH{};
        EXPECT_TRUE(st.IeAs(3, &stH));
        *pu32Handle = stH.u32Value;
        return st.stHead.u16Status;
    };
    uint32_t u32Mine = 0;
    ASSERT_EQ(0u, Whole(&m_stClient, m_u32Login, "admin", &u32Mine));
    ASSERT_TRUE(WaitUntil([&] { return Progress(u32Mine).u32Done == 1; }));
    VMP_BACKUP_PROGRESS_S stP = Progress(u32Mine);
    EXPECT_EQ(vecPics.size(), stP.u32Total);
    // The percentage is cut to a whole number: 1 of 3 is 33, 1 of 5 is 20.
    EXPECT_EQ(100u / vecPics.size(), stP.u32Percent);
    EXPECT_EQ(1u, Files(m_strRoot).size());

    /* Another login sees neither progress nor cancel of it. */
    const auto stPcUser = User("op", 0, 0x1, 0x1);
    // This user has the backup right on channel 1, the very channel being copied. The answer 50102
    // therefore comes from the login: a handle belongs to the login that started it and looks
    // unknown to others.
    VmpClient *pc = stPcUser.first;
    const uint32_t u32Op = stPcUser.second;
    EXPECT_EQ(50102u, CallAs(pc, ReqAs(pc, u32Op, "op", 1807).Ie(3, VMP_U32_S{u32Mine})).stHead.u16Status);
    EXPECT_EQ(50102u, CallAs(pc, ReqAs(pc, u32Op, "op", 1808).Ie(3, VMP_U32_S{u32Mine})).stHead.u16Status);
    // The refused cancel must have had no effect, so the administrator's backup still stands at
    // one picture.
    EXPECT_EQ(1u, Progress(u32Mine).u32Done);
    /* Its own backup ends when it goes offline. */
    uint32_t u32Theirs = 0;
    // The second backup runs beside the first, so there are two until the user's login ends.
    ASSERT_EQ(0u, Whole(pc, u32Op, "op", &u32Theirs));
    ASSERT_EQ(2u, DRV_SnapBackupCount());
    // The event names only the login that went offline. The module has to find that login's
    // backups itself and end those and no others, so the count goes down to 1 and not to 0.
    USER_OFFLINE_EV_S stOff{};
    stOff.u32LoginID = u32Op;
    BP_EVENT_S stEv{1, 0x20, sizeof(stOff), &stOff};
    ASSERT_EQ(0u, BP_SendEvent(m_pInner->Handle(), &stEv));
    ASSERT_TRUE(WaitUntil([&] { return DRV_SnapBackupCount() == 1; }));

    /* The cancel removes what the running backup wrote. */
    EXPECT_EQ(0u, Status(Req(1808).Ie(3, VMP_U32_S{u32Mine})));
    // This backup was still running, so its copy is deleted with it, unlike the files of a
    // finished one. The root is then empty, which also shows that the other user's copy went when
    // that login ended.
    EXPECT_TRUE(Files(m_strRoot).empty());
    EXPECT_EQ(0u, DRV_SnapBackupCount());
    EXPECT_EQ(50102u, Status(Req(1808).Ie(3, VMP_U32_S{u32Mine})));

    /* Pictures older than the automatic-deletion limit (the hour's start
     * less no days kept) are left out. */
    ASSERT_FALSE(StoreCopy(vecPics[0], 1, kT0 + 1100, DRV_SNAP_TYPE_TIMED).empty());
    // The two extra pictures lie on either side of the full hour at kT0 + 1200: one at + 1100,
    // this one at + 1300.
    ASSERT_FALSE(StoreCopy(vecPics[0], 1, kT0 + 1300, DRV_SNAP_TYPE_TIMED).empty());
    auto Count = [&] {
        VmpFrame stCnt = Call(
            Req(1809).Ie(5, m_stChl1).Ie(4, VMP_TIME_RANGE_S{kT0 + 1000, kT0 + 1500}).Ie(651, VMP_U32_S{0}));
        VMP_SNAP_WHOLEBACKUP_INFO_S stI{};
        EXPECT_TRUE(stCnt.IeAs(655, &stI));
        return stI.u32Result1;
    };
    // At kT0 + 1400 the current hour began at + 1200. Without automatic deletion both pictures
    // count. Once it is set with no days kept, the limit is the hour's start, so the picture at +
    // 1100 drops out and one is left.
    SYS_ClockSetRealTime(kT0 + 1400);
    EXPECT_EQ(2u, Count());
    const CORE_CFG_AUTO_MAINT_S stMaint{0, 0, 1, 0};
    ASSERT_EQ(0u, Cfg_Set(CFG_AUTO_MAINTENANCE_CMD, &stMaint));
    // Guards the constant: kT0 leaves 2400 seconds of its hour, and 1200 more make the full 3600.
    // If kT0 were changed, this would fail rather than the count below.
    ASSERT_EQ(0u, (kT0 + 1200) % 3600);
    EXPECT_EQ(1u, Count());
}

TEST_F(SnapAccess, PreviewStepsPlaysAndHoldsUnderThePlayCodes)
{
    const std::vector<std::string> vecPics = Grab();
    ASSERT_GE(vecPics.size(), 3u);
    const std::vector<std::string> vecThree(vecPics.begin(), vecPics.begin() + 3);
    VmpRequest stReq = Req(1811);
    Names(stReq, 656, vecThree).Ie(10, VMP_U32_S{5});
    // One area per picture, in the order of the names. The coordinates differ with i, so the
    // values read back further down show that the first picture got the first area.
    for (uint32_t i = 0; i < 3; i++) {
        VMP_SMART_DETECT_AREA_S stA{};
        stA.u32Enable = 1;
        stA.u32PointNum = 2;
        stA.astPoint[0] = {10 + i, 20};
        stA.astPoint[1] = {300, 200 + i};
        stReq.Ie(827, stA);
    }
    VmpFrame st = Call(stReq.Ie(881, VMP_U32_S{7}));
    ASSERT_EQ(0u, st.stHead.u16Status);
    VMP_U32_S stH{};
    ASSERT_TRUE(st.IeAs(3, &stH));
    const uint32_t u32H = stH.u32Value;
    DRV_SNAP_PREVIEW_INFO_S stI = DRV_SnapPreviewInfo(u32H);
    ASSERT_TRUE(stI.bFound);
    // The 5 sent in IE 10 is found in the low part of the id, with 0x04000000 added above it.
    EXPECT_EQ(0x04000005u, stI.u32Id);
    EXPECT_EQ(7u, stI.u32Option);
    EXPECT_EQ(vecThree[0], stI.strName);
    // A new preview shows its first picture and stands still until it is told to play.
    EXPECT_FALSE(stI.bPlaying);
    ASSERT_TRUE(stI.bAreas);
    EXPECT_EQ((std::vector<uint16_t>{10, 20, 300, 200}), std::vector<uint16_t>(stI.au16Area, stI.au16Area + 4));

    // IE 742 gives the time per picture in milliseconds and IE 511 the play code. The name hides
    // the fixture's own Play(), which feeds the camera and is not meant here.
    auto Play = [&](uint32_t u32Status, uint32_t u32Ms) {
        return Status(Req(1812).Ie(3, VMP_U32_S{u32H}).Ie(742, VMP_U32_S{u32Ms}).Ie(511, VMP_PLAY_CTRL_S{0, u32Status}));
    };
    // The steps continue one preview, so their order matters. In the status column 102 is the play
    // code for a single step; in the answer column 102 is the refusal of an unknown code. Played
    // at 500 ms a picture, 250 ms leave it on picture 1, a pause holds it for any time, and a
    // further 500 ms bring it to picture 2. There it ends only after its own 500 ms.
    struct Step {
        const char *pszWhat;
        uint32_t u32Status, u32Ms;
        uint16_t u16Answer;
        uint64_t u64AdvanceMs;
        uint32_t u32Index;
        bool bPlaying, bEnded;
    } const astSteps[] = {
        {"step", 102, 0, 0, 0, 1, false, false},
        {"play at 500 ms a picture", 9, 500, 0, 250, 1, true, false},
        {"pause holds", 100, 0, 0, 1000, 1, false, false},
        {"an unknown status changes nothing", 18, 0, 102, 0, 1, false, false},
        {"play on", 9, 500, 0, 500, 2, true, false},
        {"the last picture is shown its time", 9, 500, 0, 600, 2, false, true},
    };
    for (const Step &s : astSteps) {
        SCOPED_TRACE(s.pszWhat);
        EXPECT_EQ(s.u16Answer, Play(s.u32Status, s.u32Ms));
        // The clock is moved after the command has been answered, so the time counts for the new
        // state and not for the one before.
        SYS_ClockAdvance(s.u64AdvanceMs);
        stI = DRV_SnapPreviewInfo(u32H);
        EXPECT_EQ(s.u32Index, stI.u32Index);
        EXPECT_EQ(vecThree[s.u32Index], stI.strName);
        EXPECT_EQ(s.bPlaying, stI.bPlaying);
        EXPECT_EQ(s.bEnded, stI.bEnded);
    }

    /* Another login may neither play nor stop it; without the playback
     * right on a picture's channel it opens none; areas that do not match
     * the pictures are left out. */
    const std::string strCh2 = StoreCopy(vecPics[0], 2, kT0 + 50, 0x200);
    const auto stPcUser = User("op", 0, 0x1, 0);
    // The playback right covers channel 1 only. That would do for the pictures of the first
    // preview, so the 50102 for its handle comes from the login that owns it.
    VmpClient *pc = stPcUser.first;
    const uint32_t u32Op = stPcUser.second;
    EXPECT_EQ(50102u, CallAs(pc, ReqAs(pc, u32Op, "op", 1812)
                                     .Ie(3, VMP_U32_S{u32H})
                                     .Ie(742, VMP_U32_S{0})
                                     .Ie(511, VMP_PLAY_CTRL_S{0, 9}))
                          .stHead.u16Status);
    EXPECT_EQ(50102u, CallAs(pc, ReqAs(pc, u32Op, "op", 1813).Ie(3, VMP_U32_S{u32H})).stHead.u16Status);
    VmpRequest stTheirs = ReqAs(pc, u32Op, "op", 1811);
    // One of the two pictures belongs to channel 2. The preview is refused as a whole, not opened
    // with the permitted picture alone.
    EXPECT_EQ(50803u, CallAs(pc, Names(stTheirs, 656, {vecPics[0], strCh2}).Ie(10, VMP_U32_S{0})).stHead.u16Status);
    // The request is built anew because Names() has added the refused pictures to the old one.
    stTheirs = ReqAs(pc, u32Op, "op", 1811);
    VmpFrame stOwn = CallAs(pc, Names(stTheirs, 656, {vecPics[0], vecPics[1]})
                                    .Ie(10, VMP_U32_S{1})
                                    .Ie(827, VMP_SMART_DETECT_AREA_S{}));
    ASSERT_EQ(0u, stOwn.stHead.u16Status);
    ASSERT_TRUE(stOwn.IeAs(3, &stH));
    // Two pictures came with one area. They cannot be paired, so the areas are dropped while the
    // preview itself opens.
    EXPECT_FALSE(DRV_SnapPreviewInfo(stH.u32Value).bAreas);
    ASSERT_EQ(2u, DRV_SnapPreviewCount());
    /* Its preview ends with its login; ours with its stop. */
    USER_OFFLINE_EV_S stOff{};
    stOff.u32LoginID = u32Op;
    BP_EVENT_S stEv{1, 0x20, sizeof(stOff), &stOff};
    ASSERT_EQ(0u, BP_SendEvent(m_pInner->Handle(), &stEv));
    // Only the preview of the login that ended is closed. The count stops at 1, and the
    // administrator's preview is still there to be stopped below.
    ASSERT_TRUE(WaitUntil([&] { return DRV_SnapPreviewCount() == 1; }));
    EXPECT_EQ(0u, Status(Req(1813).Ie(3, VMP_U32_S{u32H})));
    EXPECT_FALSE(DRV_SnapPreviewInfo(u32H).bFound);
    EXPECT_EQ(50102u, Status(Req(1813).Ie(3, VMP_U32_S{u32H})));
}

TEST_F(SnapAccess, AlarmPicturesKeepOnlyLinkedChannelsTheUserMayPlayBack)
{
    const std::vector<std::string> vecPics = Grab();
    ASSERT_FALSE(vecPics.empty());
    ASSERT_EQ(0u, SetPara(m_stChl2, {kTimed, VMP_SNAP_PARAM_S{1, 0, {}, 288, 352, 5}}));
    ASSERT_EQ(0u, SetPara(m_stChl1, {kTimed, VMP_SNAP_PARAM_S{1, 0, {}, 288, 352, 5}}));
    // Far behind the pictures that Grab() takes in the first ten seconds, so none of those can
    // fall into the alarm's window.
    const uint32_t u32At = kT0 + 1000;
    const std::string strMo1 = StoreCopy(vecPics[0], 1, u32At + 2, DRV_SNAP_TYPE_MOTION);
    // Carries the timed bit as well as motion. The picture still belongs to the alarm, so the type
    // has to be matched by its bit and not by equality.
    const std::string strMo2 = StoreCopy(vecPics[0], 2, u32At + 4, DRV_SNAP_TYPE_MOTION | DRV_SNAP_TYPE_TIMED);
    (void)StoreCopy(vecPics[0], 3, u32At + 1, DRV_SNAP_TYPE_MOTION); /* channel 3 is not linked */
    ASSERT_FALSE(strMo1.empty());
    ASSERT_FALSE(strMo2.empty());
    /* Channel 1's motion takes pictures on channels 1 and 2. */
    CORE_LINKAGE_CFG_S stCfg{};
    stCfg.stResCode = m_stChl1;
    stCfg.stRule.u16AlarmType = 1;
    // Has to run before the channel map is written through its pointer below, and after the alarm
    // type has been set. The matching DeInit follows once the configuration has been stored.
    ASSERT_EQ(0u, CORE_LinkageInit(&stCfg.stRule));
    stCfg.stRule.u16ActFlag = LINK_ACT_SNAP;
    // Bits 0 and 1, which are channels 1 and 2. Channel 3 has a motion picture within the window,
    // but its bit is missing, so its picture must not show up.
    stCfg.stRule.pu32SnapChlMap[0] = 0x3;
    ASSERT_EQ(0u, Cfg_Set(CFG_LINKAGE_CMD, &stCfg));
    CORE_LinkageDeInit(&stCfg.stRule);

    const auto stPconeUser = User("one", 0, 0x2, 0);
    VmpClient *pcOne = stPconeUser.first;
    const uint32_t u32One = stPconeUser.second;
    // This user has live and backup rights on both linked channels, but playback only on channel
    // 3. Neither helps: with no playback right on any linked channel the request is refused with
    // 105.
    const auto stPcnoneUser = User("none", 0x3, 0x4, 0x3);
    VmpClient *pcNone = stPcnoneUser.first;
    const uint32_t u32None = stPcnoneUser.second;
    // The motion pictures lie at 2 and 4 seconds after u32At. For an alarm at u32At both fit, for
    // one at u32At + 3 the first is already past, and at u32At + 100 there is none, which answers
    // 50104. Where a user may play back only some linked channels, the answer is cut down to those
    // and not refused.
    struct Case {
        const char *pszWhat;
        VmpClient *pc;
        uint32_t u32Login;
        const char *pszUser;
        uint32_t u32Time;
        uint16_t u16Status;
        std::vector<std::string> vecNames;
    } const astCases[] = {
        {"administrator: both linked channels", &m_stClient, m_u32Login, "admin", u32At, 0, {strMo1, strMo2}},
        {"playback on channel 2 only", pcOne, u32One, "one", u32At, 0, {strMo2}},
        {"no playback on a linked channel", pcNone, u32None, "none", u32At, 105, {}},
        {"only channel 2's picture lies in the window", &m_stClient, m_u32Login, "admin", u32At + 3, 0, {strMo2}},
        {"no picture in the window", &m_stClient, m_u32Login, "admin", u32At + 100, 50104, {}},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszWhat);
        VmpFrame st = CallAs(c.pc, ReqAs(c.pc, c.u32Login, c.pszUser, 1817)
                                       .Ie(5, m_stChl1)
                                       .Ie(644, VMP_ALARM_TYPE_TIME_S{1, 0, c.u32Time, 0}));
        ASSERT_EQ(c.u16Status, st.stHead.u16Status);
        std::vector<std::string> vecGot;
        // The answer also holds the server address in IE 1, so only the picture IEs of the right
        // size are read.
        for (const auto &ie : st.vecIes)
            if (ie.u16Type == 847 && ie.vecBody.size() == sizeof(VMP_ALARM_PIC_S)) {
                VMP_ALARM_PIC_S stPic{};
                memcpy(&stPic, ie.vecBody.data(), sizeof(stPic));
                vecGot.push_back(stPic.szFileName);
                EXPECT_EQ(stPic.stResCode.u8ChlID, vecGot.back() == strMo1 ? 1u : 2u);
                EXPECT_GT(stPic.u32PicSize, 0u);
            }
        EXPECT_EQ(c.vecNames, vecGot);
        // A successful answer also tells the client where to fetch the pictures: the server's
        // address and its HTTP port. The port is compared with the stored configuration, so the
        // test does not depend on a fixed number.
        if (c.u16Status == 0) {
            VMP_SERVER_ADDR_S stAddr{};
            ASSERT_TRUE(st.IeAs(1, &stAddr));
            char acAddr[64] = {};
            ASSERT_EQ(0u, BP_inet_ntop(&stAddr.stAddr, acAddr, sizeof(acAddr)));
            EXPECT_STREQ("127.0.0.1", acAddr);
            CFG_PORT_S stPorts{};
            ASSERT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stPorts));
            EXPECT_EQ(stPorts.u16HttpPort, stAddr.u16Port);
        }
    }
}

TEST_F(SnapAccess, SnapshotUriNamesTheCameraChannelAndStream)
{
    const auto stPcUser = User("live", 0x2, 0, 0);
    VmpClient *pc = stPcUser.first;
    const uint32_t u32Op = stPcUser.second;
    // The token's first three digits are the channel and the next two the stream; what follows,
    // such as "/snapshot.jpg", is ignored. The stream is forwarded one higher: "00203" becomes
    // channel 2 and stream 4, "00200" stream 1. Only the low 8 bits of the channel are used, so
    // 258 = 256 + 2 becomes channel 2, while channel 0 is refused.
    struct Case {
        const char *pszWhat;
        VmpClient *pc;
        uint32_t u32Login;
        const char *pszUser;
        const char *pszUri;
        uint16_t u16Status;
        uint8_t u8Chl;     /* forwarded: IE 5 byte 2 */
        uint32_t u32Stream; /* forwarded: IE 503 */
    } const astCases[] = {
        {"00203: channel 2, stream 3", &m_stClient, m_u32Login, "admin", "00203/snapshot.jpg", 0, 2, 4},
        {"live right on channel 2", pc, u32Op, "live", "00200", 0, 2, 1},
        {"no live right on channel 1", pc, u32Op, "live", "00100", 50803, 0, 0},
        {"channel 000", &m_stClient, m_u32Login, "admin", "00003", 102, 0, 0},
        {"not digits", &m_stClient, m_u32Login, "admin", "abc", 102, 0, 0},
        {"low 8 bits of 258", &m_stClient, m_u32Login, "admin", "25801", 0, 2, 2},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszWhat);
        // The fake module keeps the requests of the earlier cases, so the count before the call is
        // needed to tell whether this case forwarded one.
        const size_t ulBefore = m_pOag->CountCmd(754);
        VMP_SNAPSHOT_TOKEN_S stTok{};
        snprintf(stTok.szToken, sizeof(stTok.szToken), "%s", c.pszUri);
        // The request also carries channel 1 in IE 5 and stream 0 in IE 503. The forwarded request
        // must hold the token's values in their place, and the live right is checked on the
        // token's channel too.
        VmpFrame st = CallAs(c.pc, ReqAs(c.pc, c.u32Login, c.pszUser, 754)
                                       .Ie(798, stTok)
                                       .Ie(5, m_stChl1)
                                       .Ie(503, VMP_U32_S{0}));
        ASSERT_EQ(c.u16Status, st.stHead.u16Status);
        if (c.u16Status != 0) {
            // A refused request must not reach the camera side at all, so the count stays as it
            // was.
            EXPECT_EQ(ulBefore, m_pOag->CountCmd(754));
            continue;
        }
        ASSERT_EQ(ulBefore + 1, m_pOag->CountCmd(754));
        VmpFrame stFwd;
        const std::vector<uint8_t> vec = m_pOag->Bytes(m_pOag->IndexOfCmd(754, ulBefore));
        ASSERT_TRUE(VmpParseFrame(vec.data(), vec.size(), &stFwd));
        VMP_RES_CODE_S stRes{};
        VMP_U32_S stStream{};
        ASSERT_TRUE(stFwd.IeAs(5, &stRes));
        ASSERT_TRUE(stFwd.IeAs(503, &stStream));
        EXPECT_EQ(c.u8Chl, stRes.u8MappingChlIndex);
        EXPECT_EQ(c.u32Stream, stStream.u32Value);
        /* The camera side's answer reaches the client as it was given
         * (the echo carries the forwarded IEs back). */
        ASSERT_TRUE(st.IeAs(503, &stStream));
        EXPECT_EQ(c.u32Stream, stStream.u32Value);
    }
    /* Each refused token in the log as the operator sees it. */
    for (const char *pszText : {"Invalid Snapshot Uri[00003].", "Failed to parse snapshot uri[00003].",
                                "Invalid Snapshot Uri[abc].", "Failed to parse snapshot uri[abc]."})
        EXPECT_TRUE(m_pLog->HasText(pszText)) << pszText;
}

} // namespace
