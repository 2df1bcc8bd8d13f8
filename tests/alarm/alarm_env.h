/*
 * Module "alarm" in-process on the real platform and the simulated board:
 * a temporary root with 4 analog channels, 4 camera channels, 4 alarm
 * inputs, two NICs and two bonds, the virtual clock, the operation log
 * opened, and test modules around it: "oag_ctrl" (records 10201), a
 * sender standing in for the schedule engine, the camera manager and the
 * cloud client, and a receiver that records every alarm event (major 0)
 * with its minor.
 */
#ifndef NVR_TESTS_ALARM_ALARM_ENV_H
#define NVR_TESTS_ALARM_ALARM_ENV_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_alarm.h"
#include "platform/drv/drv_nic.h"
#include "platform/sys/sys_clock.h"
#include "src/alarm/alarm.h"
#include "src/conf/conf_main.h"
#include "src/main/core_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_net.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_res.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/support/fake_module.h"
#include "tests/support/log_trap.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

constexpr int64_t kAlarmT0 = 1797000000;

/* One alarm event as a receiver got it. */
struct AlarmSeen {
    uint32_t u32Minor;
    ALARM_EVENT_S stEv;  /* attachment freed; see strExt */
    std::string strExt;
    uint32_t u32Time;
};

/* Sources of the test board. */
inline VMP_RES_CODE_S AlarmLocalChl(uint8_t n) { return VMP_RES_CODE_S{16, 0, n, 0, 1, 0, 0, n}; }
inline VMP_RES_CODE_S AlarmLocalIn(uint8_t n) { return VMP_RES_CODE_S{16, 0, 0, 0, 7, 0, 0, n}; }
/* Camera channel m is channel 4 + m on this board. */
inline VMP_RES_CODE_S AlarmCam(uint8_t m) { return VMP_RES_CODE_S{17, 0, m, 0, 1, 0, 0, static_cast<uint8_t>(4 + m)}; }
inline VMP_RES_CODE_S AlarmCamIn(uint8_t m, uint8_t n) { return VMP_RES_CODE_S{17, 0, m, 0, 7, 0, 0, n}; }
inline VMP_RES_CODE_S AlarmDevice() { return VMP_RES_CODE_S{16, 0, 0, 0, 0, 0, 0, 0}; }

class AlarmEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        SYS_ClockSetRealTime(kAlarmT0);
        m_pRoot = std::make_unique<TestRoot>(std::vector<std::string>{
            "analog_channels=4", "digital_channels=4", "alarm_in=4", "alarm_out=2", "nics=2", "bonds=2"});
        m_pLog = std::make_unique<LogTrap>();
        BP_LOG_SetLevel(BP_LOG_DETAIL);
        ASSERT_EQ(0u, CORE_RegCfgRecords());
        ASSERT_EQ(0u, Cfg_Init(CFG_INIT_NORMAL));
        ASSERT_EQ(0u, BP_LOG_SpecLogInit(0));
        DRV_AlarmReset();
        DRV_NicReset();
        m_pOag = std::make_unique<FakeModule>("oag_ctrl", FakeModule::Mode::Answer);
        m_pPeer = std::make_unique<FakeModule>("alarmpeer", FakeModule::Mode::Answer);
        m_pRecv = std::make_unique<FakeModule>("alarmrecv", FakeModule::Mode::Answer);
        const BP_EVENT_REG_S stReg = {.u32Major = 0, .u32MinorMask = 0xFFFFFFFFu, .pfnProc = &AlarmEnv::OnAlarm,
                                      .pArg = this};
        ASSERT_EQ(0u, BP_RegEvent(m_pRecv->Handle(), &stReg));
        StartAlarm();
    }
    void TearDown() override
    {
        StopAlarm();
        m_pOag.reset();
        m_pPeer.reset();
        m_pRecv.reset();
        BP_MT_ResetAll();
        BP_ModResetAll();
        BP_LOG_SpecLogClose();
        (void)Cfg_DeInit();
        DRV_AlarmReset();
        DRV_NicReset();
        DRV_FaultClearAll();
        for (const auto &str : m_pLog->Severe())
            ADD_FAILURE() << "severe log line: " << str;
        m_pLog.reset();
        BP_LOG_SetLevel(BP_LOG_NOTICE);
        SYS_ClockSetMode(SYS_CLOCK_REAL);
        m_pRoot.reset();
    }

    void StartAlarm()
    {
        m_pstAlarm = Module_Alarm_Create("alarm");
        ASSERT_NE(nullptr, m_pstAlarm);
        ASSERT_EQ(0u, Module_Reg(m_pstAlarm));
        ASSERT_EQ(0u, Module_Start(m_pstAlarm));
    }
    void StopAlarm()
    {
        if (m_pstAlarm == nullptr)
            return;
        (void)Module_DeInit(m_pstAlarm);
        BP_MEM_FreeEx(&m_pstAlarm, __FILE__, __LINE__);
    }

    /* Everything the alarm module had queued has run, and so have the
     * deliveries it made to the receiver. */
    void Settle()
    {
        ASSERT_TRUE(ModSettled(m_pstAlarm->hModHandle));
        ASSERT_TRUE(ModSettled(m_pRecv->Handle()));
        ASSERT_TRUE(ModSettled(m_pOag->Handle()));
    }

    /* A message from the sender; with bAnswer the answer's status (0xFFFF
     * for none), else 0 once the module ran it. */
    uint16_t Send(const VmpRequest &stReq, bool bAnswer = true, VmpFrame *pstRsp = nullptr)
    {
        const std::vector<uint8_t> vecBytes = stReq.Bytes();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        EXPECT_EQ(0u, BP_CreateLengthMsg(m_pPeer->Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
        memcpy(pstMsg, vecBytes.data(), vecBytes.size());
        pstMsg->u32ContentLength = static_cast<uint32_t>(vecBytes.size()) - BP_MSG_HEAD_LEN;
        const size_t ulBefore = m_pPeer->Count();
        EXPECT_EQ(0u, m_pPeer->SendTo(m_pstAlarm->u32ModId, pstMsg));
        BP_FreeMsgData(pstMsg);
        Settle();
        if (!bAnswer)
            return 0;
        if (!m_pPeer->WaitCount(ulBefore + 1))
            return 0xFFFF;
        if (pstRsp != nullptr) {
            const std::vector<uint8_t> vec = m_pPeer->Bytes(ulBefore);
            EXPECT_TRUE(VmpParseFrame(vec.data(), vec.size(), pstRsp));
        }
        return m_pPeer->Head(ulBefore).u16Status;
    }
    VmpRequest Req(uint16_t u16Cmd) { return VmpRequest(u16Cmd, m_u32Seq++); }

    /* 11001 as the schedule engine sends it. */
    uint16_t Arm(uint16_t u16GuardType, const VMP_RES_CODE_S &stCode, uint16_t u16On = 1)
    {
        return Send(Req(VMP_MSG_ALARM_GUARD_PLAN_INNER).Ie(VMP_IE_GUARD_PLAN, VMP_GUARD_PLAN_S{stCode, u16GuardType, u16On}));
    }
    /* 10202 as a module reports an alarm. */
    VmpRequest ReportReq(uint16_t u16Type, const VMP_RES_CODE_S &stCode, uint32_t u32Detail = 0)
    {
        return Req(VMP_MSG_ALARM_REPORT)
            .Ie(VMP_IE_ALARM_EVENT, VMP_ALARM_EVENT_S{++m_u32Serial, stCode, u16Type, 0, u32Detail});
    }
    void Report(uint16_t u16Type, const VMP_RES_CODE_S &stCode, uint32_t u32Detail = 0)
    {
        (void)Send(ReportReq(u16Type, stCode, u32Detail), false);
    }
    void EnableInput(const VMP_RES_CODE_S &stCode, uint32_t u32On)
    {
        CFG_ENABLE_FLAG_S st{stCode, u32On};
        ASSERT_EQ(0u, Cfg_Set(CFG_ALARM_IN_ENABLE_CMD, &st));
    }
    void SetWorkMode(uint8_t u8Mode)
    {
        NET_NETWORK_EX_S st{u8Mode, 1, 0, 0};
        ASSERT_EQ(0u, Cfg_SetLen(CFG_NETWORK_EX_CMD, &st, sizeof(st)));
    }

    std::vector<AlarmSeen> Seen()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_vecSeen;
    }
    /* Waits until the receiver got that many events (driver events come
     * from another module's context), then lets everything settle. */
    bool WaitUntilSeen(size_t ulNum)
    {
        const bool bOk = WaitUntil([&] {
            std::lock_guard<std::mutex> lk(m_mtx);
            return m_vecSeen.size() >= ulNum;
        });
        Settle();
        return bOk;
    }
    std::vector<uint16_t> SeenTypes()
    {
        std::vector<uint16_t> vec;
        for (const AlarmSeen &st : Seen())
            vec.push_back(st.stEv.u16AlarmType);
        return vec;
    }
    /* The active list as other modules read it: (type, code) newest first. */
    static std::vector<ALARM_EVENT_S> Active()
    {
        uint32_t u32Num = 0;
        ALARM_EVENT_S *pstList = nullptr;
        EXPECT_EQ(0u, ALARM_GetAlarmInfoList(&u32Num, &pstList));
        std::vector<ALARM_EVENT_S> vec(pstList, pstList + u32Num);
        if (pstList != nullptr)
            BP_MEM_FreeEx(&pstList, __FILE__, __LINE__);
        return vec;
    }
    /* Operation-log records, oldest first. */
    static std::vector<CORE_OPT_LOG_S> OptLogs()
    {
        std::vector<CORE_OPT_LOG_S> vec(256);
        BP_LOG_SPEC_QUERY_S stQ{};
        stQ.u32End = 0xFFFFFFFFu;
        stQ.u32First = 1;
        stQ.u32MaxNum = static_cast<uint32_t>(vec.size());
        stQ.pBuf = vec.data();
        EXPECT_EQ(0u, BP_LOG_SpecLogQuery(&stQ));
        vec.resize(stQ.u32RetNum);
        return std::vector<CORE_OPT_LOG_S>(vec.rbegin(), vec.rend());
    }
    /* Sent 10201 guard blocks, in order. */
    std::vector<VMP_GUARD_PLAN_S> OagGuards()
    {
        std::vector<VMP_GUARD_PLAN_S> vec;
        for (size_t i = 0; i < m_pOag->Count(); i++) {
            VmpFrame st;
            const std::vector<uint8_t> v = m_pOag->Bytes(i);
            if (!VmpParseFrame(v.data(), v.size(), &st) || st.stHead.u16Command != VMP_MSG_ALARM_GUARD)
                continue;
            VMP_GUARD_PLAN_S stPlan{};
            EXPECT_TRUE(st.IeAs(VMP_IE_GUARD_PLAN, &stPlan));
            vec.push_back(stPlan);
        }
        return vec;
    }
    static bool SameCode(const VMP_RES_CODE_S &a, const VMP_RES_CODE_S &b) { return memcmp(&a, &b, 8) == 0; }

    std::unique_ptr<TestRoot> m_pRoot;
    std::unique_ptr<LogTrap> m_pLog;
    std::unique_ptr<FakeModule> m_pOag, m_pPeer, m_pRecv;
    CORE_MOD_S *m_pstAlarm = nullptr;
    uint32_t m_u32Seq = 1;
    uint32_t m_u32Serial = 100;

private:
    static void OnAlarm(const BP_EVENT_S *pstEv, void *pArg)
    {
        auto *p = static_cast<AlarmEnv *>(pArg);
        AlarmSeen st{};
        st.u32Minor = pstEv->u32Minor;
        EXPECT_EQ(0u, CORE_AlarmEventParse(pstEv->pData, pstEv->u32DataLen, 0, &st.stEv, &st.u32Time));
        if (st.stEv.pExtData != nullptr)
            st.strExt.assign(static_cast<const char *>(st.stEv.pExtData), st.stEv.u32ExtLen);
        CORE_AlarmEventFreeExt(&st.stEv);
        std::lock_guard<std::mutex> lk(p->m_mtx);
        p->m_vecSeen.push_back(st);
    }
    std::mutex m_mtx;
    std::vector<AlarmSeen> m_vecSeen;
};

#endif
