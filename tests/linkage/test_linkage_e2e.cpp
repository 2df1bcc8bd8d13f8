/*
 * Schedule, alarm gate and linkage together: the real "plan", "alarm",
 * "linkage" and "user" modules in-process on the virtual clock and
 * the simulated board (2 local channels, 4 alarm inputs, 2 outputs). The
 * receivers of the actions ("mmi", "conf", "stor", "snap", and the others
 * the modules may talk to) are fake modules registered by name that record
 * what they get and answer success.
 */
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bp/bp_time.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_alarm.h"
#include "platform/sys/sys_board.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_res.h"
#include "src/frame/core_sysval.h"
#include "src/frame/led_func.h"
#include "src/frame/user_func.h"
#include "src/linkage/linkage_internal.h"
#include "src/plan/plan.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/frame/test_adapter_env.h"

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
        for (auto [k, v] : std::vector<std::pair<const char *, const char *>>{
                 {"analog_channels", "2"}, {"digital_channels", "0"}, {"alarm_in", "4"}, {"alarm_out", "2"}, {"support_snap", "1"}})
            SYS_BoardSet(k, v);
        ASSERT_EQ(0u, BP_LOG_SpecLogInit(256));
        ASSERT_EQ(0u, DRV_Init());
        DRV_AlarmReset();
        for (const char *psz : {"mmi", "conf", "stor", "snap", "net", "ptz", "ga", "media", "oag_ctrl"})
            m_mapFake[psz] = &AddModule(psz, FakeModule::Mode::Answer);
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
        for (CORE_MOD_S *&pst : m_vecMods)
            BP_MEM_FreeEx(&pst, __FILE__, __LINE__);
    }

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
    void Settle()
    {
        for (int i = 0; i < 3; i++) {
            for (CORE_MOD_S *pst : m_vecMods)
                ASSERT_TRUE(ModSettled(pst->hModHandle));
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
    StorePlan(PLAN_TYPE_RECORD, stChl1, 4);
    StorePlan(PLAN_TYPE_SNAP, stChl1, 4);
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
    stCfg.stRule.pu32MonitorChlMap[0] = 0x1;
    stCfg.stRule.pu32RecChlMap[0] = 0x1;
    stCfg.stRule.pu32SnapChlMap[0] = 0x1;
    stCfg.stRule.pu8AlarmOutMap[0] = 0x1;
    const uint32_t u32Set = LINK_SetCfg(CFG_LINKAGE_CMD, &stIn1, &stCfg.stRule);
    CORE_LinkageDeInit(&stCfg.stRule);
    ASSERT_EQ(0u, u32Set);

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

}  // namespace
