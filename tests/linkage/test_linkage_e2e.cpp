/*
 * Schedule, alarm gate and linkage together: the real "plan", "alarm",
 * "linkage" and "user" modules in-process on the virtual clock and
 * the simulated board (2 local channels, 4 alarm inputs, 2 outputs). The
 * receivers of the actions ("mmi", "conf", "stor", "snap", and the others
 * the modules may talk to) are fake modules registered by name that record
 * what they get and answer success. A second fixture runs the real "stor",
 * "snap", "vod" and "rm" on the simulated store with a camera clip.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "platform/bp/bp_time.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_alarm.h"
#include "platform/drv/drv_snap.h"
#include "platform/drv/drv_stor.h"
#include "platform/drv/drv_vod.h"
#include "platform/sys/sys_board.h"
#include "src/conf/conf_main.h"
#include "src/main/core_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_res.h"
#include "src/frame/core_sysval.h"
#include "src/frame/led_func.h"
#include "src/frame/user_func.h"
#include "src/linkage/linkage_internal.h"
#include "src/plan/plan.h"
#include "src/rm/rm_cfg.h"
#include "src/rm/rm_internal.h"
#include "src/snap/snap.h"
#include "src/stor/stor.h"
#include "src/stor/stor_cfg.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/net/admin_login.h"
#include "tests/stor/stor_feeder.h"

void RM_ResetForTest();

namespace {

/* Monday 2026-12-14 10:00:00 UTC. */
constexpr int64_t kNow = 1797206400 + 10 * 3600;

VMP_RES_CODE_S Code(void (*pfn)(uint32_t, VMP_RES_CODE_S *), uint32_t n)
{
    VMP_RES_CODE_S st{};
    pfn(n, &st);
    return st;
}
bool Same(const VMP_RES_CODE_S &a, const VMP_RES_CODE_S &b) { return memcmp(&a, &b, sizeof(a)) == 0; }

/* One message a fake receiver got. */
struct Got {
    std::string strTo;
    uint16_t u16Cmd;
    uint32_t u32Seq;
    VmpFrame st;
};

class LinkageE2e : public AdapterEnv {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, CORE_RegCfgRecords());
        AdapterEnv::SetUp();
        SYS_ClockSetRealTime(kNow);
        BP_TimeZoneReload();
        for (auto [k, v] : Board())
            SYS_BoardSet(k, v);
        ASSERT_EQ(0u, BP_LOG_SpecLogInit(256));
        ASSERT_EQ(0u, DRV_Init());
        DRV_AlarmReset();
        for (const char *psz : Fakes())
            m_mapFake[psz] = &AddModule(psz, FakeModule::Mode::Answer);
    }
    virtual std::vector<std::pair<const char *, const char *>> Board()
    {
        return {{"analog_channels", "2"}, {"digital_channels", "0"}, {"alarm_in", "4"}, {"alarm_out", "2"},
                {"support_snap", "1"}};
    }
    virtual std::vector<const char *> Fakes()
    {
        return {"mmi", "conf", "stor", "snap", "net", "ptz", "ga", "media", "oag_ctrl"};
    }
    void TearDown() override
    {
        /* The modules that keep state across a stop go down with the
         * platform; the others are stopped first. */
        for (auto it = m_vecMods.rbegin(); it != m_vecMods.rend(); ++it)
            if (*it != m_pstUser)
                (void)Module_DeInit(*it);
        while (LED_AlarmLightCount() > 0)
            (void)LED_AlarmLight(0);
        PLAN_ResetForTest();
        BP_MT_ResetAll();
        AdapterEnv::TearDown();
        BP_LOG_SpecLogClose();
        USER_ResetForTest();
        BP_Ability_ResetAll();
        DRV_AlarmReset();
        DRV_FaultClearAll();
        Stopped();
        for (CORE_MOD_S *&pst : m_vecMods)
            BP_MEM_FreeEx(&pst, __FILE__, __LINE__);
    }
    /* Every module is down, their objects not yet freed. */
    virtual void Stopped() {}

    CORE_MOD_S *Start(CORE_MOD_S *(*pfn)(const char *), const char *psz)
    {
        CORE_MOD_S *pst = pfn(psz);
        EXPECT_NE(nullptr, pst);
        EXPECT_EQ(0u, Module_Reg(pst));
        EXPECT_EQ(0u, Module_Start(pst));
        m_vecMods.push_back(pst);
        return pst;
    }
    /* An all-day schedule of one section type on every day row. */
    static void StorePlan(uint32_t u32Type, const VMP_RES_CODE_S &stCode, uint32_t u32SectType)
    {
        CFG_PLAN_S st{};
        st.u32Enable = 1;
        st.stResCode = stCode;
        st.u32PlanType = u32Type;
        uint32_t au32Table[PLAN_DAY_NUM][PLAN_SECTION_NUM] = {};
        for (auto &au32Day : au32Table)
            au32Day[0] = PLAN_Section(0, 1440, u32SectType);
        memcpy(st.au32Section, au32Table, PLAN_TABLE_LEN);
        ASSERT_EQ(0u, Cfg_Set(PLAN_CfgIdOfType(u32Type), &st));
    }
    /* Schedules of channel n (record and snapshot type 4) and input 1
     * (armed all day), the input enabled, the buzzer without a limit, and
     * the input's rule {monitor n, buzzer, output 1, record n, snapshot n,
     * pop-up}. */
    static void StoreInputRule(const VMP_RES_CODE_S &stChl, const VMP_RES_CODE_S &stIn1)
    {
        StorePlan(PLAN_TYPE_RECORD, stChl, 4);
        StorePlan(PLAN_TYPE_SNAP, stChl, 4);
        StorePlan(PLAN_TYPE_ALARM_IN, stIn1, 1);
        CFG_ENABLE_FLAG_S stEnable{stIn1, 1};
        ASSERT_EQ(0u, Cfg_Set(CFG_ALARM_IN_ENABLE_CMD, &stEnable));
        CFG_U32_S stBuzzer{0};
        ASSERT_EQ(0u, Cfg_Set(CFG_BUZZER_CMD, &stBuzzer));
        CORE_LINKAGE_CFG_S stCfg{};
        ASSERT_EQ(0u, CORE_LinkageInit(&stCfg.stRule));
        stCfg.stRule.u16AlarmType = ALARM_TYPE_ALARM_IN;
        stCfg.stRule.u16ActFlag = LINK_ACT_MONITOR | LINK_ACT_BUZZER | LINK_ACT_ALARM_OUT | LINK_ACT_RECORD |
                                  LINK_ACT_SNAP | LINK_ACT_POPUP;
        const uint32_t u32Bit = 1u << ((stChl.u8ChlID - 1) % 32);
        stCfg.stRule.pu32MonitorChlMap[0] = u32Bit;
        stCfg.stRule.pu32RecChlMap[0] = u32Bit;
        stCfg.stRule.pu32SnapChlMap[0] = u32Bit;
        stCfg.stRule.pu8AlarmOutMap[0] = 0x1;
        const uint32_t u32Set = LINK_SetCfg(CFG_LINKAGE_CMD, &stIn1, &stCfg.stRule);
        CORE_LinkageDeInit(&stCfg.stRule);
        ASSERT_EQ(0u, u32Set);
    }
    void Settle()
    {
        for (int i = 0; i < 3; i++) {
            for (CORE_MOD_S *pst : m_vecMods)
                ASSERT_TRUE(ModSettled(pst->hModHandle));
            for (uint32_t hMod : m_vecProbes)
                ASSERT_TRUE(ModSettled(hMod));
            for (auto &[str, p] : m_mapFake)
                ASSERT_TRUE(ModSettled(p->Handle())) << str;
        }
    }
    /* One second of the platform clock, with the plan tick it brings. */
    void Tick()
    {
        const uint32_t u32Ticks = PLAN_TickCount();
        Advance(1000);
        ASSERT_TRUE(WaitUntil([&] { return PLAN_TickCount() != u32Ticks; }));
        Settle();
    }
    /* Every request the fakes got since the last call, ordered by the
     * senders' sequence numbers within each sender. */
    std::vector<Got> Fresh()
    {
        std::vector<Got> vec;
        for (auto &[str, p] : m_mapFake) {
            size_t &ulSeen = m_mapSeen[str];
            for (; ulSeen < p->Count(); ulSeen++) {
                const BP_MSG_HEAD_S stHead = p->Head(ulSeen);
                if (stHead.u8Type != 0)
                    continue;
                Got g{str, stHead.u16Command, stHead.u32SeqNum & 0x0FFFFFFFu, {}};
                const std::vector<uint8_t> vecBytes = p->Bytes(ulSeen);
                EXPECT_TRUE(VmpParseFrame(vecBytes.data(), vecBytes.size(), &g.st));
                vec.push_back(g);
            }
        }
        return vec;
    }
    static std::vector<Got> Of(const std::vector<Got> &vec, uint16_t u16Cmd)
    {
        std::vector<Got> vecOut;
        for (const Got &g : vec)
            if (g.u16Cmd == u16Cmd)
                vecOut.push_back(g);
        return vecOut;
    }
    template <class T>
    static T One(const VmpFrame &st, uint16_t u16Ie)
    {
        T t{};
        EXPECT_TRUE(st.IeAs(u16Ie, &t)) << "IE " << u16Ie;
        return t;
    }

    std::map<std::string, FakeModule *> m_mapFake;
    std::map<std::string, size_t> m_mapSeen;
    std::vector<CORE_MOD_S *> m_vecMods;
    std::vector<uint32_t> m_vecProbes;
    CORE_MOD_S *m_pstUser = nullptr;
};

/* Schedules on through their records, local input 1 raised on the board:
 * the rule's actions reach their receivers in order, and the end undoes
 * them in order. */
TEST_F(LinkageE2e, ScheduledInputAlarmRunsTheRuleAndTheEndUndoesIt)
{
    const VMP_RES_CODE_S stChl1 = Code(CORE_GetChlResCode, 1);
    const VMP_RES_CODE_S stIn1 = Code(CORE_GetAlarmInResCode, 1);
    const VMP_RES_CODE_S stOut1 = Code(CORE_GetAlarmOutResCode, 1);
    StoreInputRule(stChl1, stIn1);

    m_pstUser = Start(Module_User_Create, "user");
    Start(Module_Alarm_Create, "alarm");
    Start(Module_Linkage_Create, "linkage");
    Start(Module_Plan_Create, "plan");

    /* The first tick turns the schedules on: record and grab type 4 to
     * "stor" and "snap", the input's arming through "alarm" to the board. */
    Tick();
    const std::vector<Got> vecPlan = Fresh();
    const auto vecRecPlan = Of(vecPlan, VMP_MSG_PLAN_REPORT_STORE_INNER);
    ASSERT_EQ(1u, vecRecPlan.size());
    EXPECT_EQ(One<VMP_RECORD_CTRL_S>(vecRecPlan[0].st, VMP_IE_RECORD_CTRL).u16AlarmType, 4u);
    EXPECT_EQ(One<VMP_RECORD_CTRL_S>(vecRecPlan[0].st, VMP_IE_RECORD_CTRL).u16StorEnableFlag, 1u);
    const auto vecSnapPlan = Of(vecPlan, VMP_MSG_PIC_GRAB_REPORT_INNER);
    ASSERT_EQ(1u, vecSnapPlan.size());
    EXPECT_EQ("snap", vecSnapPlan[0].strTo);
    EXPECT_EQ(One<VMP_GRAB_CTRL_S>(vecSnapPlan[0].st, VMP_IE_GRAB_CTRL).u16AlarmType, 4u);
    EXPECT_EQ(One<VMP_GRAB_CTRL_S>(vecSnapPlan[0].st, VMP_IE_GRAB_CTRL).u16Start, 1u);
    ASSERT_TRUE(DRV_AlarmGuardIsArmed(0, DRV_ALARM_KIND_INPUT));
    EXPECT_EQ(0u, DRV_LedGetState(DRV_LED_ALARM));
    EXPECT_FALSE(DRV_BuzzerGetState().bSounding);

    ASSERT_EQ(0u, DRV_AlarmRaise(DRV_ALARM_KIND_INPUT, 1, true));
    Settle();
    EXPECT_EQ(1u, DRV_LedGetState(DRV_LED_ALARM));
    EXPECT_TRUE(DRV_BuzzerGetState().bSounding);
    const std::vector<Got> vecOn = Fresh();
    const auto vecMon = Of(vecOn, VMP_MSG_LINK_MONITOR);
    const auto vecOut = Of(vecOn, VMP_MSG_MANUALLY_ACTION_OUTPUT);
    const auto vecRec = Of(vecOn, VMP_MSG_RECORD_CTRL);
    const auto vecGrab = Of(vecOn, VMP_MSG_PIC_GRAB_CTRL);
    const auto vecPop = Of(vecOn, VMP_MSG_POP_WINDOW);
    for (const auto *pvec : {&vecMon, &vecOut, &vecRec, &vecGrab, &vecPop})
        ASSERT_EQ(1u, pvec->size());
    EXPECT_EQ("mmi", vecMon[0].strTo);
    EXPECT_EQ("conf", vecOut[0].strTo);
    EXPECT_EQ("stor", vecRec[0].strTo);
    EXPECT_EQ("snap", vecGrab[0].strTo);
    EXPECT_EQ("mmi", vecPop[0].strTo);
    EXPECT_LT(vecMon[0].u32Seq, vecOut[0].u32Seq);
    EXPECT_LT(vecOut[0].u32Seq, vecRec[0].u32Seq);
    EXPECT_LT(vecRec[0].u32Seq, vecGrab[0].u32Seq);
    EXPECT_LT(vecGrab[0].u32Seq, vecPop[0].u32Seq);
    EXPECT_TRUE(Same(One<VMP_RES_CODE_S>(vecMon[0].st, VMP_IE_RES_CODE), stChl1));
    EXPECT_EQ(One<VMP_U32_S>(vecMon[0].st, VMP_IE_ENABLED).u32Value, 1u);
    EXPECT_EQ(One<VMP_ALARM_OUT_ACTION_S>(vecOut[0].st, VMP_IE_ALARM_OUT_ACTION).u8Opener, 3u);
    EXPECT_TRUE(Same(One<VMP_RES_CODE_S>(vecOut[0].st, VMP_IE_RES_CODE), stOut1));
    EXPECT_EQ(One<VMP_RECORD_CTRL_S>(vecRec[0].st, VMP_IE_RECORD_CTRL).u16AlarmType, 2u);
    EXPECT_EQ(One<VMP_RECORD_CTRL_S>(vecRec[0].st, VMP_IE_RECORD_CTRL).u16StorEnableFlag, 1u);
    EXPECT_TRUE(Same(One<VMP_RES_CODE_S>(vecRec[0].st, VMP_IE_RES_CODE), stChl1));
    EXPECT_TRUE(Same(One<VMP_RES_CODE_S>(vecRec[0].st, VMP_IE_SRC_RES_CODE), stIn1));
    EXPECT_EQ(One<VMP_GRAB_CTRL_S>(vecGrab[0].st, VMP_IE_GRAB_CTRL).u16AlarmType, 2u);
    EXPECT_EQ(One<VMP_GRAB_CTRL_S>(vecGrab[0].st, VMP_IE_GRAB_CTRL).u16Start, 1u);
    EXPECT_TRUE(Of(vecOn, VMP_MSG_EMAIL_ALARM_UPLOAD_INNER).empty());
    EXPECT_TRUE(Of(vecOn, VMP_MSG_PTZ_COMMAND).empty());

    ASSERT_EQ(0u, DRV_AlarmRaise(DRV_ALARM_KIND_INPUT, 1, false));
    Settle();
    EXPECT_EQ(0u, DRV_LedGetState(DRV_LED_ALARM));
    EXPECT_FALSE(DRV_BuzzerGetState().bSounding);
    const std::vector<Got> vecOff = Fresh();
    const auto vecRec2 = Of(vecOff, VMP_MSG_RECORD_CTRL);
    const auto vecGrab2 = Of(vecOff, VMP_MSG_PIC_GRAB_CTRL);
    const auto vecOut2 = Of(vecOff, VMP_MSG_MANUALLY_ACTION_OUTPUT);
    const auto vecMon2 = Of(vecOff, VMP_MSG_LINK_MONITOR);
    for (const auto *pvec : {&vecMon2, &vecOut2, &vecRec2, &vecGrab2})
        ASSERT_EQ(1u, pvec->size());
    EXPECT_TRUE(Of(vecOff, VMP_MSG_POP_WINDOW).empty());
    EXPECT_EQ(One<VMP_RECORD_CTRL_S>(vecRec2[0].st, VMP_IE_RECORD_CTRL).u16StorEnableFlag, 0u);
    EXPECT_EQ(One<VMP_RECORD_CTRL_S>(vecRec2[0].st, VMP_IE_RECORD_CTRL).u16AlarmType, 2u);
    EXPECT_EQ(One<VMP_GRAB_CTRL_S>(vecGrab2[0].st, VMP_IE_GRAB_CTRL).u16Start, 0u);
    EXPECT_EQ(One<VMP_ALARM_OUT_ACTION_S>(vecOut2[0].st, VMP_IE_ALARM_OUT_ACTION).u8Opener, 4u);
    EXPECT_EQ(One<VMP_U32_S>(vecMon2[0].st, VMP_IE_ENABLED).u32Value, 0u);
    EXPECT_LT(vecRec2[0].u32Seq, vecGrab2[0].u32Seq);
    EXPECT_LT(vecGrab2[0].u32Seq, vecOut2[0].u32Seq);
    EXPECT_LT(vecOut2[0].u32Seq, vecMon2[0].u32Seq);
}

/*
 * The same road with the real "stor", "snap" and "vod" modules and the
 * registry on the simulated store: one camera channel whose stream is a
 * clip played into the mixer that carries it, on the virtual clock.
 */
class LinkageE2eStore : public LinkageE2e {
protected:
    static constexpr uint64_t kMixer = 0x5310;
    static constexpr uint16_t kPostRecord = 5;

    std::vector<std::pair<const char *, const char *>> Board() override
    {
        return {{"analog_channels", "0"}, {"digital_channels", "1"}, {"alarm_in", "4"},  {"alarm_out", "2"},
                {"support_snap", "1"},    {"snap_channels", "1"},    {"snap_min_gap_ms", "1000"},
                {"disks", "1"},           {"disk0.size_mb", "256"}};
    }
    std::vector<const char *> Fakes() override { return {"net", "ptz", "ga", "media", "oag_ctrl"}; }

    /* "mmi" and "conf" note, as each request arrives, the alarm LED and the
     * buzzer: the linkage switches them in its own context before it sends
     * what follows them, so what a receiver sees bounds their place. */
    struct ProbeSeen {
        std::string strTo;
        uint16_t u16Cmd;
        uint32_t u32Seq;
        uint32_t u32Led;
        bool bBuzzer;
        VmpFrame st;
    };
    struct Probe {
        const char *pszName;
        std::mutex *pmtx;
        std::vector<ProbeSeen> *pvec;
    };
    static uint32_t ProbeProc(BP_MSG_HEAD_S *pstMsg, void *pArg)
    {
        const auto *p = static_cast<const Probe *>(pArg);
        if (pstMsg->u8Type != BP_MSG_TYPE_REQ)
            return 0;
        ProbeSeen st{p->pszName, pstMsg->u16Command, pstMsg->u32SeqNum & 0x0FFFFFFFu, DRV_LedGetState(DRV_LED_ALARM),
                     DRV_BuzzerGetState().bSounding, {}};
        (void)VmpParseFrame(reinterpret_cast<const uint8_t *>(pstMsg), BP_MSG_HEAD_LEN + pstMsg->u32ContentLength,
                            &st.st);
        std::lock_guard<std::mutex> lk(*p->pmtx);
        p->pvec->push_back(st);
        return 0;
    }
    /* What the probes got since the last call, one command. */
    std::vector<ProbeSeen> ProbeFresh(uint16_t u16Cmd)
    {
        std::lock_guard<std::mutex> lk(m_mtxProbe);
        std::vector<ProbeSeen> vec;
        for (; m_ulProbeSeen < m_vecProbeSeen.size(); m_ulProbeSeen++)
            m_vecProbeKept.push_back(m_vecProbeSeen[m_ulProbeSeen]);
        for (const ProbeSeen &st : m_vecProbeKept)
            if (st.u16Cmd == u16Cmd)
                vec.push_back(st);
        return vec;
    }
    void ProbeForget()
    {
        std::lock_guard<std::mutex> lk(m_mtxProbe);
        m_ulProbeSeen = m_vecProbeSeen.size();
        m_vecProbeKept.clear();
    }

    void SetUp() override
    {
        LinkageE2e::SetUp();
        for (Probe &st : m_astProbe) {
            CORE_MOD_INFO_S stInfo = {};
            snprintf(stInfo.szModName, sizeof(stInfo.szModName), "%s", st.pszName);
            stInfo.u32Attr = 1;
            stInfo.u32Mask = 15;
            uint32_t hMod = 0;
            ASSERT_EQ(0u, BP_ModInit(&stInfo, &hMod));
            ASSERT_EQ(0u, BP_RegMsgProc(hMod, ProbeProc, &st));
            ASSERT_EQ(0u, BP_ModStart(hMod));
            m_vecProbes.push_back(hMod);
        }
        DRV_SRReset();
        DRV_SnapReset();
        DRV_TraceClear();
        DRV_SRSourceSet(1, 1, kMixer);
        m_pFeed = std::make_unique<StorFeeder>(StorClipGet(m_pRoot->Dir()), kMixer);
        m_stChl = Code(CORE_GetChlResCode, 1);
        /* The camera of channel 1 is bound and registered. */
        CFG_IPC_INFO_S stCam{};
        stCam.stResCode = m_stChl;
        stCam.u8Protocol = 1;
        stCam.u8IpcIdx = 1;
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.0.2.10", &stCam.stAddr);
        stCam.u16Port = 80;
        CFG_IPC_LIST_S stList = {1, &stCam};
        ASSERT_EQ(0u, Cfg_Set(CFG_IPC_LIST_CMD, &stList));
        CFG_STOR_PARAM_S stStor{};
        stStor.stResCode = m_stChl;
        stStor.u16AlmBefTime = 2;
        stStor.u16AlmAftTime = kPostRecord;
        stStor.u8DiskGroup = 1;
        ASSERT_EQ(0u, Cfg_Set(CFG_STOR_PARAM_CMD, &stStor));
        CFG_SNAP_PARA_S stSnap{};
        stSnap.stResCode = m_stChl;
        stSnap.astPara[0] = CFG_SNAP_PARA_ENTRY_S{0, 1, {}, 288, 352, 2};
        stSnap.astPara[1] = CFG_SNAP_PARA_ENTRY_S{1, 0, {}, 288, 352, 1};
        ASSERT_EQ(0u, Cfg_Set(CFG_SNAP_PARA_CMD, &stSnap));
    }
    void TearDown() override
    {
        m_pFeed.reset();
        m_stClient.Close();
        StopGateway();
        LinkageE2e::TearDown();
        DRV_SnapReset();
        DRV_VodReset();
        DRV_SRSourceSet(1, 1, 0);
        DRV_SRReset();
        /* The store's pump thread outlives the case: on the virtual clock
         * it waits instead of running into the process's exit. */
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    }
    void Stopped() override
    {
        STOR_ResetForTest();
        RM_ResetForTest();
    }
    /* Media on the channel for u32Ms: the store and the picture tasks run
     * as the clock moves; the modules take what the time brought, timers
     * included (the post-record stop is one). */
    void Play(uint32_t u32Ms)
    {
        TimerMark stEnd(m_vecProbes.front(), u32Ms);
        for (uint32_t i = 0; i < u32Ms; i += 200) {
            m_pFeed->Play(200);
            DRV_SnapPump();
        }
        ASSERT_TRUE(stEnd.Fired());
        Settle();
    }
    /* Driver calls since the trace was cleared: (function, command, block). */
    static size_t FirstCall(const std::vector<DRV_TRACE_REC_S> &vec, const char *pszFunc, uint32_t u32Cmd,
                            uint32_t u32Word = UINT32_MAX, size_t ulOff = 0)
    {
        for (size_t i = 0; i < vec.size(); i++) {
            if (vec[i].strFunc != pszFunc || vec[i].u32Cmd != u32Cmd)
                continue;
            uint32_t u32 = 0;
            if (u32Word != UINT32_MAX && (vec[i].vecIn.size() < ulOff + 4 ||
                                          (memcpy(&u32, vec[i].vecIn.data() + ulOff, 4), u32 != u32Word)))
                continue;
            return i;
        }
        return SIZE_MAX;
    }
    uint64_t Pictures()
    {
        uint64_t u64 = 0;
        for (const DRV_SNAP_TASK_INFO_S &st : DRV_SnapTasks())
            u64 += st.u64Pictures;
        return u64;
    }
    VmpFrame Call(const VmpRequest &stReq)
    {
        VmpFrame stRsp;
        EXPECT_TRUE(m_stClient.Send(stReq));
        for (int i = 0; i < 50; i++) {
            if (m_stClient.WaitResponse(stReq.Seq(), &stRsp, 100))
                return stRsp;
            if (SYS_ClockWaiterCount() != 0)
                SYS_ClockAdvance(50);
        }
        ADD_FAILURE() << "no answer to " << stReq.Command();
        return stRsp;
    }

    std::unique_ptr<StorFeeder> m_pFeed;
    VMP_RES_CODE_S m_stChl{};
    VmpClient m_stClient;
    std::mutex m_mtxProbe;
    std::vector<ProbeSeen> m_vecProbeSeen, m_vecProbeKept;
    size_t m_ulProbeSeen = 0;
    Probe m_astProbe[2] = {{"mmi", &m_mtxProbe, &m_vecProbeSeen}, {"conf", &m_mtxProbe, &m_vecProbeSeen}};
};

/* Input 1 raised on the board with the channel recorded by the real store:
 * the LED and the buzzer come before the store and the picture module act
 * on 300 and 739; the stream starts with whence 0, JPEGs are stored; the
 * end stops the pictures at once and the stream only after the
 * post-record time; the recording carries the alarm bit and its event is
 * found by 222. */
TEST_F(LinkageE2eStore, RealStoreAndPicturesRecordTheAlarm)
{
    const VMP_RES_CODE_S stIn1 = Code(CORE_GetAlarmInResCode, 1);
    StoreInputRule(m_stChl, stIn1);
    m_pstUser = Start(Module_User_Create, "user");
    Start(Module_Rm_Create, "rm");
    Start(Module_Stor_Create, "stor");
    Start(Module_Snap_Create, "snap");
    Start(Module_Vod_Create, "vod");
    Start(Module_Alarm_Create, "alarm");
    Start(Module_Linkage_Create, "linkage");
    Start(Module_Plan_Create, "plan");

    Tick();
    Play(3000); /* the pre-record ring fills */
    ASSERT_TRUE(DRV_AlarmGuardIsArmed(0, DRV_ALARM_KIND_INPUT));
    EXPECT_EQ(SIZE_MAX, FirstCall(DRV_TraceGet(), "DRV_SRCtl", DRV_SR_START_STREAM)) << "type 4 alone records nothing";
    (void)Fresh();
    ProbeForget();

    DRV_TraceClear();
    const auto u32T0 = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    ASSERT_EQ(0u, DRV_AlarmRaise(DRV_ALARM_KIND_INPUT, 1, true));
    Settle();
    std::vector<DRV_TRACE_REC_S> vecTrace = DRV_TraceGet();
    const size_t ulLed = FirstCall(vecTrace, "DRV_PerpCtl", DRV_PERP_SET_LED, 1, 8);
    const size_t ulBuzz = FirstCall(vecTrace, "DRV_PerpCtl", DRV_PERP_SET_BUZZER, 0, 4);
    const size_t ulStart = FirstCall(vecTrace, "DRV_SRCtl", DRV_SR_START_STREAM);
    const size_t ulGrab = std::min(FirstCall(vecTrace, "DRV_SnapCtl", DRV_SNAP_START_GRAB),
                                   FirstCall(vecTrace, "DRV_SnapCtl", DRV_SNAP_UPDATE_GRAB));
    ASSERT_NE(SIZE_MAX, ulLed);
    ASSERT_NE(SIZE_MAX, ulBuzz);
    ASSERT_NE(SIZE_MAX, ulStart) << "300 started the stream";
    ASSERT_NE(SIZE_MAX, ulGrab) << "739 started (or widened) a grab task";
    EXPECT_LT(ulLed, ulBuzz);
    EXPECT_LT(ulBuzz, ulStart);
    EXPECT_LT(ulBuzz, ulGrab);
    SR_STREAM_INFO_S stBlk{};
    memcpy(&stBlk, vecTrace[ulStart].vecIn.data(), sizeof(stBlk));
    EXPECT_EQ(0u, stBlk.u32Whence) << "a fresh start takes the pre-record ring";
    EXPECT_NE(0u, stBlk.u64RecType & 0x008u);
    const auto vecMon = ProbeFresh(VMP_MSG_LINK_MONITOR);
    const auto vecOut = ProbeFresh(VMP_MSG_MANUALLY_ACTION_OUTPUT);
    const auto vecPop = ProbeFresh(VMP_MSG_POP_WINDOW);
    for (const auto *pvec : {&vecMon, &vecOut, &vecPop})
        ASSERT_EQ(1u, pvec->size());
    EXPECT_LT(vecMon[0].u32Seq, vecOut[0].u32Seq);
    EXPECT_LT(vecOut[0].u32Seq, vecPop[0].u32Seq) << "1600, 1004, then (300, 739) and 1604";
    EXPECT_EQ(1u, vecMon[0].u32Led) << "the LED is on before 1600";
    EXPECT_TRUE(vecOut[0].bBuzzer) << "the buzzer sounds before 1004";
    EXPECT_EQ(One<VMP_ALARM_OUT_ACTION_S>(vecOut[0].st, VMP_IE_ALARM_OUT_ACTION).u8Opener, 3u);
    EXPECT_TRUE(DRV_BuzzerGetState().bSounding);

    Play(4000);
    EXPECT_GE(Pictures(), 2u) << "JPEGs while the alarm runs";

    ProbeForget();
    DRV_TraceClear();
    ASSERT_EQ(0u, DRV_AlarmRaise(DRV_ALARM_KIND_INPUT, 1, false));
    Settle();
    vecTrace = DRV_TraceGet();
    const size_t ulLedOff = FirstCall(vecTrace, "DRV_PerpCtl", DRV_PERP_SET_LED, 0, 8);
    const size_t ulGrabStop = FirstCall(vecTrace, "DRV_SnapCtl", DRV_SNAP_STOP_GRAB);
    const size_t ulBuzzOff = FirstCall(vecTrace, "DRV_PerpCtl", DRV_PERP_SET_BUZZER, 1, 4);
    ASSERT_NE(SIZE_MAX, ulLedOff);
    ASSERT_NE(SIZE_MAX, ulGrabStop);
    ASSERT_NE(SIZE_MAX, ulBuzzOff);
    EXPECT_LT(ulLedOff, ulGrabStop);
    EXPECT_LT(ulLedOff, ulBuzzOff);
    EXPECT_EQ(SIZE_MAX, FirstCall(vecTrace, "DRV_SRCtl", DRV_SR_STOP_STREAM)) << "the post-record time runs first";
    EXPECT_FALSE(DRV_BuzzerGetState().bSounding);
    EXPECT_EQ(0u, DRV_LedGetState(DRV_LED_ALARM));
    const auto vecOut2 = ProbeFresh(VMP_MSG_MANUALLY_ACTION_OUTPUT);
    const auto vecMon2 = ProbeFresh(VMP_MSG_LINK_MONITOR);
    ASSERT_EQ(1u, vecOut2.size());
    ASSERT_EQ(1u, vecMon2.size());
    EXPECT_TRUE(ProbeFresh(VMP_MSG_POP_WINDOW).empty());
    EXPECT_EQ(One<VMP_ALARM_OUT_ACTION_S>(vecOut2[0].st, VMP_IE_ALARM_OUT_ACTION).u8Opener, 4u);
    EXPECT_LT(vecOut2[0].u32Seq, vecMon2[0].u32Seq);
    EXPECT_EQ(0u, vecOut2[0].u32Led) << "the LED goes off first";
    EXPECT_FALSE(vecMon2[0].bBuzzer) << "the buzzer stops before the display is told";
    const uint64_t u64Pics = Pictures();

    Play((kPostRecord + 2) * 1000);
    EXPECT_NE(SIZE_MAX, FirstCall(DRV_TraceGet(), "DRV_SRCtl", DRV_SR_STOP_STREAM)) << "stopped after post-record";
    EXPECT_EQ(u64Pics, Pictures()) << "no pictures after the end";
    const auto u32T1 = static_cast<uint32_t>(SYS_ClockRealTimeSec());

    /* The index: one run with the alarm bit around the alarm. */
    auto pstQ = std::make_unique<DRV_REC_QUERY_S>();
    memset(pstQ.get(), 0, sizeof(*pstQ));
    pstQ->u32IdCount = 1;
    pstQ->au32ResId[0] = 5u << 24;
    pstQ->u32Begin = u32T0 - 10;
    pstQ->u32End = u32T1 + 10;
    pstQ->u32Relation = 1;
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_OSTRA_REC_QUERY, pstQ.get(), sizeof(*pstQ)));
    ASSERT_GE(pstQ->u32Count, 1u);
    uint64_t u64Bits = 0;
    for (uint32_t i = 0; i < pstQ->u32Count; i++)
        u64Bits |= pstQ->astResult[i].u64Bits;
    EXPECT_NE(0u, u64Bits & 0x008u) << "the alarm bit";

    /* One alarm event, found by the playback module's event search. */
    StartGateway();
    ASSERT_TRUE(m_stClient.Connect(m_u16Port));
    const uint32_t u32Login = TestAdminLogin(&m_stClient, 5000);
    ASSERT_NE(0u, u32Login);
    VmpFrame stRsp = Call(VmpRequest(222, m_stClient.NextSeq())
                              .UserLog(u32Login, "admin", "127.0.0.1")
                              .Ie(VMP_IE_RES_CODE, m_stChl)
                              .Ie(4, VMP_TIME_RANGE_S{u32T0 - 10, u32T1 + 10})
                              .Ie(661, VMP_PAGING_S{10, 0})
                              .Ie(507, VMP_U32_S{1}));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    VMP_U32_S stTotal{};
    ASSERT_TRUE(stRsp.IeAs(662, &stTotal));
    EXPECT_EQ(1u, stTotal.u32Value);
    VMP_EVENT_RECORD_S stEvRec{};
    ASSERT_TRUE(stRsp.IeAs(660, &stEvRec));
    EXPECT_EQ(1u, stEvRec.stResCode.u8ChlID);
    EXPECT_NEAR(u32T0, stEvRec.u32EventWord2, 1);
}

/* A disk filling under recording: the store's near-full (410) and full
 * (411) alarms (event 9, 1) pass the gate unarmed and are broadcast to
 * every listener with their minors, the disk group as the source. */
TEST_F(LinkageE2eStore, FillingDiskAlarmsPassTheGate)
{
    SYS_BoardSet("disk_count_scale", "1000");
    struct Sink {
        std::mutex mtx;
        std::vector<std::pair<uint32_t, ALARM_EVENT_S>> vec;
    } stSink;
    FakeModule &stRecv = AddModule("alarmrecv", FakeModule::Mode::Answer);
    const BP_EVENT_REG_S stReg = {.u32Major = 0, .u32MinorMask = 0xFFFFFFFFu,
                                  .pfnProc = [](const BP_EVENT_S *pstEv, void *pArg) {
                                      auto *p = static_cast<Sink *>(pArg);
                                      ALARM_EVENT_S e{};
                                      uint32_t u32Time = 0;
                                      if (CORE_AlarmEventParse(pstEv->pData, pstEv->u32DataLen, 0, &e, &u32Time) != 0)
                                          return;
                                      CORE_AlarmEventFreeExt(&e);
                                      std::lock_guard<std::mutex> lk(p->mtx);
                                      p->vec.emplace_back(pstEv->u32Minor, e);
                                  },
                                  .pArg = &stSink};
    ASSERT_EQ(0u, BP_RegEvent(stRecv.Handle(), &stReg));
    StorePlan(PLAN_TYPE_RECORD, m_stChl, 0);
    m_pstUser = Start(Module_User_Create, "user");
    Start(Module_Rm_Create, "rm");
    Start(Module_Stor_Create, "stor");
    Start(Module_Alarm_Create, "alarm");
    Start(Module_Plan_Create, "plan");
    DRV_U32_S stStrategy{1}; /* stop writing when full */
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_SET_FULL_STRATEGY, &stStrategy, sizeof(stStrategy)));
    Tick();
    auto Types = [&] {
        std::lock_guard<std::mutex> lk(stSink.mtx);
        std::vector<std::pair<uint32_t, ALARM_EVENT_S>> v = stSink.vec;
        return v;
    };
    for (int i = 0; i < 40 && Types().size() < 2; i++)
        Play(1000);
    Settle();
    ASSERT_TRUE(ModSettled(stRecv.Handle()));
    const auto vec = Types();
    ASSERT_EQ(2u, vec.size());
    EXPECT_EQ(410u, vec[0].second.u16AlarmType);
    EXPECT_EQ(0x2000u, vec[0].first);
    EXPECT_EQ(411u, vec[1].second.u16AlarmType);
    EXPECT_EQ(0x4000u, vec[1].first);
    const VMP_RES_CODE_S stGroup{17, 0, 0, 0, 10, 0, 0, 1}; /* group 1's recording store */
    for (const auto &pr : vec)
        EXPECT_TRUE(Same(stGroup, pr.second.stResCode));
}

}  // namespace
