/*
 * Channel events and record-plan changes of "anr" beside the real channel
 * registry "rm" (cameras, their protocol and the replenishment support
 * word of their capability upload): which channels get query tasks and an
 * hourly check, and what offline, delete and a hot-standby recorder do.
 * "stor" is a test module answering the alarm begin time; the store
 * answers that nothing was ever recorded, so the query thread drops what
 * it takes.
 */
#include "src/frame/core_modules.h"
#include "src/frame/core_sysval.h"
#include "src/plan/plan.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"
#include "tests/anr/anr_env.h"
#include "tests/anr/anr_peer.h"
#include "tests/rm/rm_env.h"

namespace {

constexpr uint32_t kNow = 1797000000;

class AnrOnline : public RmEnv {
protected:
    void SetUp() override
    {
        RmEnv::SetUp();
        SYS_BoardSet("analog_channels", "0");
        SYS_BoardSet("digital_channels", "4");
        SYS_BoardSet("anr_channels", "1");
        SYS_ClockSetRealTime(kNow);
        Anr_SetStoreOps(&kAnrTestOps);
        {
            std::lock_guard<std::mutex> lk(AnrFakeStore().mtx);
            AnrFakeStore().u32First = 0;
        }
        m_pStor = std::make_unique<AnrPeer>("stor");
        m_pStor->On(11029, [](const BP_MSG_HEAD_S &, const std::vector<uint8_t> &, std::vector<uint8_t> *pv) {
            AnrPeer::AddIe(pv, 5031, uint32_t{0});
            return uint16_t{0};
        });
        m_pMgr = &AddModule("oag_mgr", FakeModule::Mode::Answer);
        m_pRaise = &AddModule("anrevents", FakeModule::Mode::Answer);
        /* 1 and 4 private with the support word, 2 ONVIF with it, 3
         * private without it. */
        StoreCams({Cam(1, 2), Cam(2, 1), Cam(3, 2), Cam(4, 2)});
        StartRm(false);
        for (uint8_t m : {1, 2, 4})
            UploadSupport(m);
        for (uint8_t m = 1; m <= 4; m++)
            SetPlan(m, m != 4);
        m_pstAnr = Module_Anr_Create("anr");
        ASSERT_NE(nullptr, m_pstAnr);
        ASSERT_EQ(0u, Module_Reg(m_pstAnr));
        ASSERT_EQ(0u, Module_Start(m_pstAnr));
        m_stClock.Start();
    }
    void TearDown() override
    {
        m_stClock.Stop();
        const uint32_t hAnr = Anr_ModHandle();
        ANR_ResetForTest();
        Anr_SetStoreOps(nullptr);
        if (m_pstAnr != nullptr) {
            (void)BP_ModDeInit(hAnr);
            BP_MEM_FreeEx(&m_pstAnr, __FILE__, __LINE__);
        }
        m_pStor.reset();
        RmEnv::TearDown();
    }
    static VMP_RES_CODE_S Code(uint8_t m) { return VMP_RES_CODE_S{17, 0, m, 0, 1, 0, 0, m}; }
    static CFG_IPC_INFO_S Cam(uint8_t m, uint8_t u8Proto)
    {
        CFG_IPC_INFO_S st = RmCamRecord(m, "10.0.0.9", 80, u8Proto);
        st.stResCode = Code(m);
        return st;
    }
    void UploadSupport(uint8_t m)
    {
        VMP_CHL_HEADER_S stHead{};
        stHead.stResCode = Code(m);
        VMP_VRESTORE_CAP_S stCap{};
        stCap.u8Cap0 = 1;
        ASSERT_EQ(0u, SendAs(*m_pMgr, VmpRequest(VMP_MSG_UPLOAD_IPCCAP_INNER, 5)
                                          .Ie(VMP_IE_CHL_HEADER, stHead)
                                          .Ie(VMP_IE_VRESTORE_CAP, stCap)));
    }
    static void SetPlan(uint8_t m, bool bOn)
    {
        CFG_PLAN_S st{};
        st.u32Enable = bOn ? 1 : 0;
        st.stResCode = Code(m);
        for (uint32_t d = 0; d < PLAN_DAY_NUM; d++)
            st.au32Section[d][0] = PLAN_Section(0, 1440, 0);
        ASSERT_EQ(0u, Cfg_Set(CFG_RECORD_PLAN_CMD, &st));
    }
    void Raise(uint32_t u32Minor, uint8_t m)
    {
        VMP_RES_CODE_S st = Code(m);
        ASSERT_EQ(0u, m_pRaise->RaiseEvent(1, u32Minor, &st, sizeof(st)));
        ASSERT_TRUE(ModSettled(Anr_ModHandle()));
    }
    uint16_t Send(const VmpRequest &stReq)
    {
        const std::vector<uint8_t> vecBytes = stReq.Bytes();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        EXPECT_EQ(0u, BP_CreateLengthMsg(m_pRaise->Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
        memcpy(pstMsg, vecBytes.data(), vecBytes.size());
        pstMsg->u32ContentLength = static_cast<uint32_t>(vecBytes.size()) - BP_MSG_HEAD_LEN;
        const size_t ulBefore = m_pRaise->Count();
        EXPECT_EQ(0u, m_pRaise->SendTo(m_pstAnr->u32ModId, pstMsg));
        BP_FreeMsgData(pstMsg);
        if (!m_pRaise->WaitCount(ulBefore + 1))
            return 0xFFFF;
        return m_pRaise->Head(ulBefore).u16Status;
    }
    static uint32_t Now() { return static_cast<uint32_t>(SYS_ClockRealTimeSec()); }

    std::unique_ptr<AnrPeer> m_pStor;
    FakeModule *m_pMgr = nullptr;
    FakeModule *m_pRaise = nullptr;
    CORE_MOD_S *m_pstAnr = nullptr;
    ClockRunner m_stClock;
};

/* Online: a supported camera with its plan on gets query tasks up to now
 * and an hourly check; a second online event changes nothing; offline
 * stops the check; delete resets the block. */
TEST_F(AnrOnline, SupportedChannelQueriesOnceAndChecksHourly)
{
    Raise(64, 1);
    EXPECT_EQ(1u, Anr_GetChlState(1));
    EXPECT_EQ(1u, m_pStor->Count(11029)) << "one query task creation";
    const uint32_t u32Check = Anr_GetCheckTime(1);
    EXPECT_NEAR(Now(), u32Check, 5);
    const uint32_t u32Timer = Anr_GetTimerId(1);
    EXPECT_NE(0u, u32Timer);

    Raise(64, 1);
    EXPECT_EQ(1u, m_pStor->Count(11029)) << "already online";
    EXPECT_EQ(u32Timer, Anr_GetTimerId(1));

    /* the hourly check makes tasks from the check time on */
    m_stClock.Stop();
    SYS_ClockAdvance(ANR_CHECK_PERIOD_MS);
    m_stClock.Start();
    ASSERT_TRUE(WaitUntil([&] { return m_pStor->Count(11029) == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return Anr_GetCheckTime(1) >= u32Check + 3600; }));

    Raise(128, 1);
    EXPECT_EQ(2u, Anr_GetChlState(1));
    EXPECT_EQ(0u, Anr_GetTimerId(1));
    Raise(64, 1);
    EXPECT_EQ(3u, m_pStor->Count(11029)) << "back online: queried from the check time";
    EXPECT_NE(0u, Anr_GetTimerId(1));

    Raise(256, 1);
    ASSERT_TRUE(WaitUntil([] { return Anr_GetChlState(1) == 0; }));
    EXPECT_EQ(0u, Anr_GetTimerId(1));
    EXPECT_EQ(0u, Anr_GetCheckTime(1));
    EXPECT_TRUE(Anr_QryListCopy(1).empty());
}

/* ONVIF cameras and cameras without the support word get no task and no
 * check; their lists are emptied. */
TEST_F(AnrOnline, UnsupportedCamerasGetNothing)
{
    for (uint8_t m : {2, 3}) {
        SCOPED_TRACE(+m);
        ANR_QRY_NODE_S st{};
        st.u32BeginTime = kNow - 100;
        st.u32EndTime = kNow - 50;
        Anr_UpdateChlState(2, m);
        ASSERT_EQ(0u, Anr_PushQryList(&st, m, 0));
        Raise(64, m);
        EXPECT_EQ(1u, Anr_GetChlState(m));
        EXPECT_EQ(0u, Anr_IsSupportAnr(m));
        EXPECT_EQ(0u, Anr_GetTimerId(m));
        EXPECT_TRUE(Anr_QryListCopy(m).empty());
    }
    EXPECT_EQ(0u, m_pStor->Count(11029));
}

/* A plan that is off: no task and no check until it is switched on, which
 * starts the check from that moment (the time before is not filled). */
TEST_F(AnrOnline, PlanSwitchedOnStartsFromThatMoment)
{
    Raise(64, 4);
    EXPECT_EQ(1u, Anr_GetChlState(4));
    EXPECT_EQ(0u, Anr_GetTimerId(4));
    EXPECT_EQ(0u, m_pStor->Count(11029));
    SetPlan(4, true);
    EXPECT_EQ(0u, Send(VmpRequest(11027, 3).Ie(5, Code(4))));
    EXPECT_NEAR(Now(), Anr_GetCheckTime(4), 5);
    EXPECT_NE(0u, Anr_GetTimerId(4));
    EXPECT_EQ(0u, m_pStor->Count(11029));
    /* switched off again: the time up to now is queried, the check stops */
    SetPlan(4, false);
    EXPECT_EQ(0u, Send(VmpRequest(11027, 4).Ie(5, Code(4))));
    EXPECT_EQ(1u, m_pStor->Count(11029));
    EXPECT_EQ(0u, Anr_GetTimerId(4));
}

/* On a hot-standby recorder the first online event only notes the time;
 * the next one queries from there. */
TEST_F(AnrOnline, HotStandbyFirstOnlineOnlyNotesTheTime)
{
    CORE_CFG_HA_WORK_MODE_S stMode{1};
    ASSERT_EQ(0u, Cfg_Set(CFG_HA_WORK_MODE_CMD, &stMode));
    Raise(64, 1);
    EXPECT_EQ(0u, m_pStor->Count(11029));
    EXPECT_NEAR(Now(), Anr_GetCheckTime(1), 5);
    EXPECT_EQ(0u, Anr_GetTimerId(1));
    Raise(128, 1);
    Raise(64, 1);
    EXPECT_EQ(1u, m_pStor->Count(11029));
    EXPECT_NE(0u, Anr_GetTimerId(1));
}

} // namespace
