/*
 * Module "plan" in-process on the real platform, the store on a temporary
 * root and the virtual clock (zone UTC). Its receivers "stor", "snap",
 * "alarm", "conf", "net", "media" and "ga" are fake modules that record
 * what they get; the ticks are the module's own timer, moved by the clock.
 */
#ifndef NVR_TESTS_PLAN_PLAN_ENV_H
#define NVR_TESTS_PLAN_PLAN_ENV_H

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/bp/bp_time.h"
#include "platform/sys/sys_board.h"
#include "src/main/core_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_res.h"
#include "src/plan/plan.h"
#include "src/stor/stor_cfg.h"
#include "src/vmp_msg/vmp_msg_alarm_link.h"
#include "src/vmp_msg/vmp_msg_record.h"
#include "src/vmp_msg/vmp_msg_snap_vod.h"
#include "tests/frame/test_adapter_env.h"

/* Monday 2026-12-14 00:00:00 UTC. */
constexpr int64_t kPlanMonday = 1797206400;

inline int64_t At(int64_t s64Day, uint32_t h, uint32_t m, uint32_t s) { return s64Day + h * 3600 + m * 60 + s; }

inline VMP_RES_CODE_S PlanChl(uint32_t n)
{
    VMP_RES_CODE_S st{};
    CORE_GetChlResCode(n, &st);
    return st;
}

/* One plan message as a receiver got it. */
struct PlanMsg {
    std::string strTo;
    uint16_t u16Cmd;
    VMP_RES_CODE_S stCode;
    uint32_t u32Type;    /* section type (11000, 11018) or plan type (11001) */
    uint32_t u32On;
    uint32_t u32Handle;  /* the header's sender-handle word */
};

class PlanEnv : public AdapterEnv {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, CORE_RegCfgRecords());
        AdapterEnv::SetUp();
        BP_TimeZoneReload();
        for (auto [k, v] : std::vector<std::pair<const char *, const char *>>{
                 {"analog_channels", "2"}, {"digital_channels", "2"}, {"alarm_in", "1"}, {"alarm_out", "1"}})
            SYS_BoardSet(k, v);
        for (const char *psz : {"stor", "snap", "alarm", "conf", "net", "media", "ga"})
            m_mapFake[psz] = &AddModule(psz, FakeModule::Mode::Answer);
    }
    void TearDown() override
    {
        StopPlan();
        PLAN_ResetForTest();
        BP_Ability_ResetAll();
        AdapterEnv::TearDown();
    }

    void StartPlan(int64_t s64Now)
    {
        SYS_ClockSetRealTime(s64Now);
        m_pstPlan = Module_Plan_Create("plan");
        ASSERT_NE(nullptr, m_pstPlan);
        ASSERT_EQ(0u, Module_Reg(m_pstPlan));
        ASSERT_EQ(0u, Module_Start(m_pstPlan));
    }
    void StopPlan()
    {
        if (m_pstPlan == nullptr)
            return;
        (void)Module_DeInit(m_pstPlan);
        BP_MEM_FreeEx(&m_pstPlan, __FILE__, __LINE__);
    }

    /* Moves the clock one second: the timer ticks, the receivers take what
     * it sent, the plan module takes their answers. The new messages. */
    std::vector<PlanMsg> Tick()
    {
        const uint32_t u32Ticks = PLAN_TickCount();
        Advance(1000);
        EXPECT_TRUE(WaitUntil([&] { return PLAN_TickCount() != u32Ticks; })) << "no tick";
        Settle();
        return Fresh();
    }
    /* Ticks until the clock shows that instant (one tick per second). */
    std::vector<PlanMsg> TickTo(int64_t s64When)
    {
        std::vector<PlanMsg> vec;
        while (SYS_ClockRealTimeSec() < s64When) {
            auto v = Tick();
            vec.insert(vec.end(), v.begin(), v.end());
        }
        return vec;
    }
    /* Jumps to one second before the instant, then ticks into it. */
    std::vector<PlanMsg> TickAt(int64_t s64When)
    {
        SYS_ClockSetRealTime(s64When - 1);
        return Tick();
    }
    void Settle()
    {
        for (auto &[str, p] : m_mapFake)
            EXPECT_TRUE(ModSettled(p->Handle()));
        EXPECT_TRUE(ModSettled(m_pstPlan->hModHandle));
    }

    /* Everything the receivers got since the last call, in arrival order
     * per receiver (receivers by name). */
    std::vector<PlanMsg> Fresh()
    {
        std::vector<PlanMsg> vec;
        for (auto &[str, p] : m_mapFake) {
            size_t &ulSeen = m_mapSeen[str];
            for (; ulSeen < p->Count(); ulSeen++) {
                const BP_MSG_HEAD_S stHead = p->Head(ulSeen);
                if (stHead.u8Type != 0)
                    continue;
                VmpFrame stFrame;
                const std::vector<uint8_t> vecBytes = p->Bytes(ulSeen);
                EXPECT_TRUE(VmpParseFrame(vecBytes.data(), vecBytes.size(), &stFrame));
                PlanMsg st{str, stHead.u16Command, {}, 0, 0, stHead.u32SrcModHandle};
                if (stHead.u16Command == VMP_MSG_ALARM_GUARD_PLAN_INNER) {
                    VMP_GUARD_PLAN_S stG{};
                    EXPECT_TRUE(stFrame.IeAs(VMP_IE_GUARD_PLAN, &stG));
                    st.stCode = stG.stResCode;
                    st.u32Type = stG.u16GuardType;
                    st.u32On = stG.u16State;
                } else {
                    EXPECT_TRUE(stFrame.IeAs(VMP_IE_RES_CODE, &st.stCode));
                    VMP_RECORD_CTRL_S stC{};
                    if (stFrame.IeAs(VMP_IE_RECORD_CTRL, &stC) || stFrame.IeAs(743, &stC)) {
                        st.u32Type = stC.u16AlarmType;
                        st.u32On = stC.u16StorEnableFlag;
                    } else {
                        VMP_U32_S stV{};
                        EXPECT_TRUE(stFrame.IeAs(VMP_IE_ENABLED, &stV));
                        st.u32On = stV.u32Value;
                    }
                }
                vec.push_back(st);
            }
        }
        return vec;
    }
    /* The messages about one code. */
    static std::vector<PlanMsg> Of(const std::vector<PlanMsg> &vec, const VMP_RES_CODE_S &stCode,
                                   uint16_t u16Cmd = 0)
    {
        std::vector<PlanMsg> vecOut;
        for (const PlanMsg &st : vec)
            if (memcmp(&st.stCode, &stCode, sizeof(stCode)) == 0 && (u16Cmd == 0 || st.u16Cmd == u16Cmd))
                vecOut.push_back(st);
        return vecOut;
    }

    /* A table with sections on one day row (the others empty). */
    static std::vector<uint32_t> Row(uint32_t u32Day, std::initializer_list<uint32_t> lst)
    {
        std::vector<uint32_t> vec(PLAN_DAY_NUM * PLAN_SECTION_NUM, 0);
        uint32_t k = 0;
        for (uint32_t w : lst)
            vec[u32Day * PLAN_SECTION_NUM + k++] = w;
        return vec;
    }
    static void SetLead(const VMP_RES_CODE_S &stCode, uint16_t u16Sec)
    {
        CFG_STOR_PARAM_S st{};
        st.stResCode = stCode;
        st.u16AlmBefTime = u16Sec;
        ASSERT_EQ(0u, Cfg_Set(CFG_STOR_PARAM_CMD, &st));
    }
    /* Stores a record before the module starts. */
    static void StorePlan(uint32_t u32Type, const VMP_RES_CODE_S &stCode, uint32_t u32Enable,
                          const std::vector<uint32_t> &vecTable)
    {
        CFG_PLAN_S st{};
        st.u32Enable = u32Enable;
        st.stResCode = stCode;
        st.u32PlanType = u32Type;
        memcpy(st.au32Section, vecTable.data(), PLAN_TABLE_LEN);
        ASSERT_EQ(0u, Cfg_Set(PLAN_CfgIdOfType(u32Type), &st));
    }

    CORE_MOD_S *m_pstPlan = nullptr;
    std::map<std::string, FakeModule *> m_mapFake;
    std::map<std::string, size_t> m_mapSeen;
};

#endif
