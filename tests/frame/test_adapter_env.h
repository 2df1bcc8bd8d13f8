/*
 * The gateway in-process on the real platform: a temporary root, the
 * configuration store with a free client message port, a captured log,
 * fake modules registered under the names the gateway routes to, and the
 * gateway itself created, registered and started as at start-up.
 */
#ifndef NVR_TESTS_FRAME_TEST_ADAPTER_ENV_H
#define NVR_TESTS_FRAME_TEST_ADAPTER_ENV_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/adpt.h"
#include "src/frame/port_cfg.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/support/log_trap.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

/* Polls a condition in real time. */
inline bool WaitUntil(const std::function<bool()> &fnDone, uint32_t u32Ms = 3000)
{
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(u32Ms);
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

/* A module registered under a name, that records what it receives and
 * answers by its mode. Its handler runs in its own dispatcher. */
class FakeModule {
public:
    enum class Mode {
        Echo,   /* success answer carrying the request's body */
        Fail,   /* failure answer with status 50101 */
        Silent, /* no answer */
    };

    FakeModule(const char *pszName, Mode enMode) : m_enMode(enMode)
    {
        CORE_MOD_INFO_S stInfo = {};
        snprintf(stInfo.szModName, sizeof(stInfo.szModName), "%s", pszName);
        stInfo.u32Attr = 1;
        stInfo.u32Mask = 15;
        EXPECT_EQ(0u, BP_ModInit(&stInfo, &m_hMod));
        EXPECT_EQ(0u, BP_GetModuleID(m_hMod, pszName, &m_u32Id));
        EXPECT_EQ(0u, BP_RegMsgProc(m_hMod, &FakeModule::Proc, this));
        EXPECT_EQ(0u, BP_ModStart(m_hMod));
    }
    ~FakeModule()
    {
        (void)BP_ModDeInit(m_hMod);
        for (BP_MSG_HEAD_S *pstMsg : m_vecKept)
            BP_FreeMsgData(pstMsg);
    }
    FakeModule(const FakeModule &) = delete;
    FakeModule &operator=(const FakeModule &) = delete;

    uint32_t Handle() const { return m_hMod; }
    uint32_t Id() const { return m_u32Id; }
    /* Off: requests are answered but not kept (load tests). */
    void SetRecord(bool bRecord)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_bRecord = bRecord;
    }
    void SetMode(Mode enMode)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_enMode = enMode;
    }
    /* Events of a major and minor mask are recorded (data bytes). */
    void TakeEvents(uint32_t u32Major, uint32_t u32MinorMask)
    {
        BP_EVENT_REG_S stReg = {.u32Major = u32Major, .u32MinorMask = u32MinorMask, .pfnProc = &FakeModule::OnEvent, .pArg = this};
        EXPECT_EQ(0u, BP_RegEvent(m_hMod, &stReg));
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_vecHeads.size();
    }
    bool WaitCount(size_t ulNum, uint32_t u32Ms = 3000)
    {
        return WaitUntil([&] { return Count() >= ulNum; }, u32Ms);
    }
    /* Header and body of the i-th request received. */
    BP_MSG_HEAD_S Head(size_t i)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_vecHeads.at(i);
    }
    std::vector<uint8_t> Body(size_t i)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_vecBodies.at(i);
    }
    /* Answers the i-th kept (Silent) request now, from the test thread. */
    uint32_t AnswerKept(size_t i)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        BP_MSG_HEAD_S *pstRsp = nullptr;
        EXPECT_EQ(0u, BP_CreateRespMsg(m_vecKept.at(i), &pstRsp));
        pstRsp->u8Type = BP_MSG_TYPE_RSP_OK;
        uint32_t u32Ret = BP_SendRespMsg(m_hMod, pstRsp);
        BP_FreeMsgData(pstRsp);
        return u32Ret;
    }
    /* Sends a message as this module (notifications 106 and 207). */
    uint32_t SendTo(uint32_t u32DstId, BP_MSG_HEAD_S *pstMsg) { return BP_SendAsyncMsg(m_hMod, u32DstId, pstMsg); }
    uint32_t RaiseEvent(uint32_t u32Major, uint32_t u32Minor, const void *pData, uint32_t u32Len)
    {
        BP_EVENT_S stEv = {.u32Major = u32Major, .u32Minor = u32Minor, .u32DataLen = u32Len,
                           .pData = const_cast<void *>(pData)};
        return BP_SendEvent(m_hMod, &stEv);
    }
    std::vector<std::vector<uint8_t>> Events()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_vecEvents;
    }

private:
    static uint32_t Proc(BP_MSG_HEAD_S *pstMsg, void *pArg)
    {
        auto *p = static_cast<FakeModule *>(pArg);
        std::lock_guard<std::mutex> lk(p->m_mtx);
        if (p->m_bRecord) {
            p->m_vecHeads.push_back(*pstMsg);
            const auto *pu8 = reinterpret_cast<const uint8_t *>(pstMsg);
            p->m_vecBodies.emplace_back(pu8 + BP_MSG_HEAD_LEN, pu8 + BP_MsgValidLen(pstMsg));
        }
        if (p->m_enMode == Mode::Silent) {
            BP_MSG_HEAD_S *pstCopy = nullptr;
            EXPECT_EQ(0u, BP_CopyVmpMsg(p->m_u32Id, pstMsg, &pstCopy));
            p->m_vecKept.push_back(pstCopy);
            return 0;
        }
        BP_MSG_HEAD_S *pstRsp = nullptr;
        if (p->m_enMode == Mode::Echo) {
            /* The request's own bytes back, at their exact size. */
            const uint32_t u32Len = BP_MsgValidLen(pstMsg);
            EXPECT_EQ(0u, BP_CreateLengthMsg(p->m_u32Id, u32Len, &pstRsp));
            memcpy(pstRsp, pstMsg, u32Len);
            pstRsp->u8ByteOrder = 0;
            pstRsp->u32ContentLength = u32Len - BP_MSG_HEAD_LEN;
            pstRsp->u8Type = BP_MSG_TYPE_RSP_OK;
        } else {
            EXPECT_EQ(0u, BP_CreateRespMsg(pstMsg, &pstRsp));
            pstRsp->u8Type = BP_MSG_TYPE_RSP_FAIL;
            pstRsp->u16Status = 50101 & 0xFFFF;
        }
        (void)BP_SendRespMsg(p->m_hMod, pstRsp);
        BP_FreeMsgData(pstRsp);
        return 0;
    }
    static void OnEvent(const BP_EVENT_S *pstEv, void *pArg)
    {
        auto *p = static_cast<FakeModule *>(pArg);
        std::lock_guard<std::mutex> lk(p->m_mtx);
        const auto *pu8 = static_cast<const uint8_t *>(pstEv->pData);
        p->m_vecEvents.emplace_back(pu8, pu8 + pstEv->u32DataLen);
    }

    std::mutex m_mtx;
    Mode m_enMode;
    bool m_bRecord = true;
    uint32_t m_hMod = 0;
    uint32_t m_u32Id = 0;
    std::vector<BP_MSG_HEAD_S> m_vecHeads;
    std::vector<std::vector<uint8_t>> m_vecBodies;
    std::vector<BP_MSG_HEAD_S *> m_vecKept;
    std::vector<std::vector<uint8_t>> m_vecEvents;
};

/* Log lines seen while a test runs. */
class AdptLogTrap : public LogTrap {
public:
    bool WaitFor(const std::string &strText, uint32_t u32Ms = 3000)
    {
        return WaitUntil([&] { return Has(strText); }, u32Ms);
    }
};

/* The fixture: everything up but the gateway, which StartGateway brings
 * up once the test has registered the modules it needs. */
class AdapterEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        m_pRoot = std::make_unique<TestRoot>(std::vector<std::string>{"analog_channels=0", "digital_channels=16",
                                                                      "alarm_in=4", "alarm_out=2", "nics=1",
                                                                      "serial_number=NVRTEST0001"});
        m_pLog = std::make_unique<AdptLogTrap>();
        BP_LOG_SetLevel(BP_LOG_DETAIL);
        uint32_t u32Descs = 0;
        const CFG_DESC_S *pastDescs = ADPT_CfgDescs(&u32Descs);
        ASSERT_EQ(0u, Cfg_RegDescs(pastDescs, u32Descs));
        ASSERT_EQ(0u, Cfg_Init(CFG_INIT_NORMAL));
        m_u16Port = VmpFreePort();
        ASSERT_NE(0, m_u16Port);
        SetCfgPort(m_u16Port);
    }
    void TearDown() override
    {
        StopGateway();
        m_vecFakes.clear();
        ADPT_SetNicLookup(nullptr);
        ADPT_SetLoginCheck(nullptr);
        BP_SOCK_ResetAll();
        BP_ModResetAll();
        (void)Cfg_DeInit();
        BP_LOG_CloseAll();
        for (const auto &str : m_pLog->Severe())
            ADD_FAILURE() << "severe log line: " << str;
        m_pLog.reset();
        BP_LOG_SetLevel(BP_LOG_NOTICE);
        SYS_ClockSetMode(SYS_CLOCK_REAL);
        m_pRoot.reset();
    }

    void SetCfgPort(uint16_t u16Port)
    {
        CFG_PORT_S stPort = {};
        ASSERT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stPort));
        stPort.u16SdkPort = u16Port;
        ASSERT_EQ(0u, Cfg_Set(CFG_PORT_CMD, &stPort));
    }

    FakeModule &AddModule(const char *pszName, FakeModule::Mode enMode = FakeModule::Mode::Echo)
    {
        m_vecFakes.push_back(std::make_unique<FakeModule>(pszName, enMode));
        return *m_vecFakes.back();
    }

    void StartGateway()
    {
        m_pstGw = Module_Adapter_Create("adapter");
        ASSERT_NE(nullptr, m_pstGw);
        ASSERT_EQ(0u, Module_Reg(m_pstGw));
        ASSERT_EQ(0u, Module_Start(m_pstGw));
    }
    void StopGateway()
    {
        if (m_pstGw != nullptr)
            ADPT_Destroy(m_pstGw);
        m_pstGw = nullptr;
    }
    uint32_t GatewayId() const { return m_pstGw->u32ModId; }

    ADPT_STATS_S Stats()
    {
        ADPT_STATS_S st = {};
        EXPECT_EQ(0u, ADPT_GetStats(&st));
        return st;
    }

    /* Moves the platform clock and lets the callbacks that fell due run. */
    void Advance(uint64_t u64Ms) { SYS_ClockAdvance(u64Ms); }

    std::unique_ptr<TestRoot> m_pRoot;
    std::unique_ptr<AdptLogTrap> m_pLog;
    std::vector<std::unique_ptr<FakeModule>> m_vecFakes;
    CORE_MOD_S *m_pstGw = nullptr;
    uint16_t m_u16Port = 0;
};

#endif
