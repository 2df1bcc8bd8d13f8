/*
 * The picture module in-process behind the real gateway and user module,
 * on the simulated picture store fed by a camera clip on the virtual
 * clock: the grab state machine driven by schedule sections, linked
 * alarms and manual grabbing (driver tasks, type bits, entries); the
 * grab ability; a refused stop; snapshot parameters (1800, 1801) and
 * their zero-size refusal; the search (1805) and one picture (742) of the
 * stored JPEGs; redundancy without snapshot support; channel deletion.
 */
#include <memory>

#include <gtest/gtest.h>

#include "platform/drv/drv.h"
#include "platform/drv/drv_snap.h"
#include "platform/drv/drv_stor.h"
#include "platform/sys/sys_board.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_res.h"
#include "src/frame/core_sysval.h"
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

constexpr uint32_t kWaitMs = 5000;
constexpr int64_t kT0 = 1797000000;
constexpr uint64_t kMixer = 0x5300;

class SnapModule : public AdapterEnv {
protected:
    void SetUp() override
    {
        uint32_t u32Num = 0;
        for (auto pfnDescs : {USER_CfgDescs, CORE_SysValCfgDescs, RM_CfgDescs, PLAN_CfgDescs, SNAP_CfgDescs}) {
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        AdapterEnv::SetUp();
        for (const auto &[k, v] : Board())
            SYS_BoardSet(k, v);
        DRV_SnapReset();
        DRV_SRReset();
        SYS_ClockSetRealTime(kT0);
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
        m_u32Login = TestAdminLogin(&m_stClient, kWaitMs);
        ASSERT_NE(0u, m_u32Login);
        CORE_GetChlResCode(1, &m_stChl1);
        CORE_GetChlResCode(2, &m_stChl2);
    }
    void TearDown() override
    {
        m_pFeed.reset();
        m_stClient.Close();
        StopGateway();
        if (m_pstSnap != nullptr)
            (void)Module_DeInit(m_pstSnap);
        BP_MT_ResetAll();
        AdapterEnv::TearDown();
        USER_ResetForTest();
        DRV_FaultClearAll();
        DRV_SnapReset();
        DRV_SRReset();
        DRV_SRSourceSet(1, 1, 0);
        BP_MEM_FreeEx(&m_pstUser, __FILE__, __LINE__);
        BP_MEM_FreeEx(&m_pstSnap, __FILE__, __LINE__);
    }
    virtual std::vector<std::pair<const char *, const char *>> Board()
    {
        return {{"support_snap", "1"}, {"snap_channels", "1"}, {"snap_min_gap_ms", "1000"},
                {"disks", "1"},        {"disk0.size_mb", "256"}};
    }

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
        return InnerReq(VmpRequest(u16Cmd, ++m_u32Seq).Ie(5, stRes).Ie(743, VMP_GRAB_CTRL_S{u16Type, u16On}));
    }
    uint16_t InnerReq(const VmpRequest &stReq)
    {
        const size_t ulBefore = m_pInner->Count();
        const std::vector<uint8_t> vecBytes = stReq.Bytes();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        EXPECT_EQ(0u, BP_CreateLengthMsg(m_pInner->Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
        memcpy(pstMsg, vecBytes.data(), vecBytes.size());
        pstMsg->u32ContentLength = static_cast<uint32_t>(vecBytes.size()) - BP_MSG_HEAD_LEN;
        EXPECT_EQ(0u, m_pInner->SendTo(m_pstSnap->u32ModId, pstMsg));
        BP_FreeMsgData(pstMsg);
        EXPECT_TRUE(m_pInner->WaitCount(ulBefore + 1));
        VmpFrame st;
        const std::vector<uint8_t> vec = m_pInner->Bytes(ulBefore);
        EXPECT_TRUE(VmpParseFrame(vec.data(), vec.size(), &st));
        return st.stHead.u16Status;
    }
    SNAP_GRAB_NODE_S Node(uint32_t u32Chl)
    {
        SNAP_GRAB_NODE_S st{};
        EXPECT_TRUE(SNAP_GetGrabNode(u32Chl, &st));
        return st;
    }
    /* The driver's task of a channel (width 0 when none). */
    DRV_SNAP_TASK_INFO_S Task(uint32_t u32Chl)
    {
        for (const auto &t : DRV_SnapTasks())
            if (t.u32ChlNo == u32Chl)
                return t;
        return DRV_SNAP_TASK_INFO_S{};
    }
    uint16_t SetPara(const VMP_RES_CODE_S &stRes, std::vector<VMP_SNAP_PARAM_S> vecE)
    {
        VmpRequest stReq = Req(1800).Ie(5, stRes);
        for (const auto &e : vecE)
            stReq.Ie(650, e);
        return Status(stReq);
    }
    void Play(uint32_t u32Ms)
    {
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
    uint32_t m_u32Seq = 100;
    FakeModule *m_pInner = nullptr;
    CORE_MOD_S *m_pstUser = nullptr;
    CORE_MOD_S *m_pstSnap = nullptr;
    VMP_RES_CODE_S m_stChl1{}, m_stChl2{};
    std::unique_ptr<StorFeeder> m_pFeed;
};

const VMP_SNAP_PARAM_S kTimed{0, 1, {}, 576, 704, 2};
const VMP_SNAP_PARAM_S kEvent{1, 0, {}, 288, 352, 1};

TEST_F(SnapModule, WantedStateFollowsSectionsAlarmsAndManual)
{
    ASSERT_EQ(0u, SetPara(m_stChl1, {kTimed, kEvent}));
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
        ASSERT_EQ(0u, Inner(s.u16Cmd, m_stChl1, s.u16Type, s.u16On));
        const SNAP_GRAB_NODE_S st = Node(1);
        EXPECT_EQ(s.u32Bits != 0 ? 1u : 0u, st.bIsGrab);
        EXPECT_EQ(s.u32Bits, st.GrabType);
        EXPECT_EQ(s.u32Width, Task(1).u32Width);
        if (s.u32Bits == 0) {
            EXPECT_EQ(0u, st.TaskID);
        } else {
            EXPECT_EQ(Task(1).u32TaskId, st.TaskID);
            EXPECT_EQ(static_cast<uint64_t>(s.u32Bits), Task(1).u64Type);
        }
    }
    EXPECT_EQ(0u, Node(1).MVTms);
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
    EXPECT_EQ(0u, Node(2).bIsGrab);
    EXPECT_EQ(0u, Inner(739, m_stChl1, 6, 1));

    DRV_FaultSet("DRV_SnapCtl", DRV_SNAP_STOP_GRAB, 112);
    EXPECT_EQ(112u, Inner(739, m_stChl1, 6, 0));
    EXPECT_EQ(1u, Node(1).bIsGrab);
    EXPECT_NE(0u, Task(1).u32TaskId);
    DRV_FaultSet("DRV_SnapCtl", DRV_SNAP_STOP_GRAB, 0);
    EXPECT_EQ(0u, Inner(739, m_stChl1, 6, 0));
    EXPECT_EQ(0u, Node(1).bIsGrab);
    EXPECT_EQ(0u, Task(1).u32TaskId);
}

TEST_F(SnapModule, ParametersStoredCheckedAndAppliedToTheRunningTask)
{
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
    EXPECT_EQ(1u, stMin.u32MinInterval);

    /* A timed section runs entry 0; new parameters reach its task. */
    ASSERT_EQ(0u, Inner(11018, m_stChl1, 0, 1));
    EXPECT_EQ(704u, Task(1).u32Width);
    EXPECT_EQ(2000u, Task(1).u32IntervalMs);
    EXPECT_EQ(12u, Task(1).u8Quality);
    ASSERT_EQ(0u, SetPara(m_stChl1, {VMP_SNAP_PARAM_S{0, 2, {}, 240, 320, 3}, kEvent}));
    EXPECT_EQ(320u, Task(1).u32Width);
    EXPECT_EQ(3000u, Task(1).u32IntervalMs);
    EXPECT_EQ(20u, Task(1).u8Quality);
    /* A record left without entry 1: an event bit cannot start a task of
     * size 0, the node stays as it was. */
    ASSERT_EQ(0u, SetPara(m_stChl1, {VMP_SNAP_PARAM_S{0, 2, {}, 240, 320, 3}}));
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
    ASSERT_GE(stRes.u32Total, 4u);
    const auto vecAll = Pics(st);
    ASSERT_EQ(stRes.u32Total, vecAll.size());
    for (const auto &p : vecAll) {
        EXPECT_EQ(0x200u, p.u32Value4);
        EXPECT_EQ(0, memcmp(&m_stChl1, &p.stResCode, sizeof(m_stChl1)));
    }
    TestProcess stId({TestWhich("identify"), "-format", "%m %w %h", DRV_SnapPicPath(vecAll[0].szPicName)},
                     m_pRoot->Dir());
    int s32Code = -1;
    ASSERT_TRUE(stId.Wait(30000, &s32Code));
    EXPECT_EQ("JPEG 704 576", stId.Stdout());

    VmpFrame stPage = Search(true, 0, 2, 2);
    const auto vecPage = Pics(stPage);
    ASSERT_EQ(2u, vecPage.size());
    EXPECT_STREQ(vecAll[2].szPicName, vecPage[0].szPicName);
    ASSERT_TRUE(stPage.IeAs(648, &stRes));
    EXPECT_EQ(vecAll.size(), stRes.u32Total);

    EXPECT_EQ(50103u, Search(false, 0, 0, 10).stHead.u16Status);
    EXPECT_EQ(0u, stRes.u32Total - vecAll.size());
    /* Motion pictures: none. */
    ASSERT_TRUE(Search(true, 1, 0, 10).IeAs(648, &stRes));
    EXPECT_EQ(0u, stRes.u32Total);

    /* 742: the picture at a time, or none. */
    VmpFrame stOne =
        Call(Req(742).Ie(5, m_stChl1).Ie(4, VMP_TIME_RANGE_S{vecAll[1].u32Value3, 0}).Ie(651, VMP_U32_S{0}));
    ASSERT_EQ(0u, stOne.stHead.u16Status);
    ASSERT_EQ(1u, Pics(stOne).size());
    EXPECT_STREQ(vecAll[1].szPicName, Pics(stOne)[0].szPicName);
    VmpFrame stNone = Call(Req(742).Ie(5, m_stChl1).Ie(4, VMP_TIME_RANGE_S{kT0 + 5000, 0}).Ie(651, VMP_U32_S{0}));
    EXPECT_EQ(0u, stNone.stHead.u16Status);
    EXPECT_TRUE(Pics(stNone).empty());
}

TEST_F(SnapModule, ChannelDeletionStopsGrabbingAndFreesTheNode)
{
    ASSERT_EQ(0u, SetPara(m_stChl1, {kTimed, kEvent}));
    ASSERT_EQ(0u, Inner(739, m_stChl1, 6, 1));
    ASSERT_EQ(1u, SNAP_StatusIsGrabChlCnt());
    BP_EVENT_S stEv{1, 0x100, sizeof(m_stChl1), &m_stChl1};
    ASSERT_EQ(0u, BP_SendEvent(m_pInner->Handle(), &stEv));
    ASSERT_TRUE(WaitUntil([&] { return Node(1).IsUsed == 0; }));
    EXPECT_EQ(0u, Node(1).bIsGrab);
    EXPECT_EQ(0u, Task(1).u32TaskId);
    EXPECT_EQ(0u, SNAP_StatusIsGrabChlCnt());
    /* A later request makes the node again, no section in force. */
    ASSERT_EQ(0u, Inner(739, m_stChl1, 1, 1));
    EXPECT_EQ(1u, Node(1).IsUsed);
    EXPECT_EQ(255u, Node(1).GrabSec);
}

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
    EXPECT_FALSE(SNAP_GetGrabNode(1, &st));
    EXPECT_EQ(0u, Inner(11018, m_stChl1, 0, 1));
    EXPECT_EQ(0u, Inner(739, m_stChl1, 1, 1));
    EXPECT_EQ(51320u, Inner(739, m_stChl1, 6, 1));
    EXPECT_EQ(0u, SNAP_StatusIsGrabChlCnt());
    EXPECT_EQ(0u, SNAP_CfgIsGrabChlCnt(nullptr, nullptr));
    EXPECT_TRUE(DRV_SnapTasks().empty());

    EXPECT_EQ(0u, InnerReq(VmpRequest(11022, ++m_u32Seq)
                               .Ie(5, m_stChl1)
                               .Ie(7, m_stChl2)
                               .Ie(812, VMP_REDUNDANCY_STOR_S{1, {}})));
    for (const VMP_RES_CODE_S &c : {m_stChl1, m_stChl2}) {
        CFG_PIC_REDUN_S stRec{};
        stRec.stResCode = c;
        ASSERT_EQ(0u, Cfg_Get(CFG_PIC_REDUN_CMD, &stRec));
        EXPECT_EQ(1u, stRec.u8RedunStatus);
    }
    VmpFrame stCap = Call(Req(615));
    VMP_U32_S stV{1};
    ASSERT_TRUE(stCap.IeAs(745, &stV));
    EXPECT_EQ(0u, stV.u32Value);
}

} // namespace
