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
#include "tests/support/fake_module.h"
#include "tests/support/log_trap.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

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
        /* Whatever the test brings up listens on ports of its own: the
         * factory ones (80, 554, 82 ...) may be another test's recorder. */
        CFG_PORT_S stPort = {};
        ASSERT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stPort));
        const uint16_t u16First = VmpFreePorts(4);
        ASSERT_NE(0, u16First);
        stPort.u16HttpPort = u16First;
        stPort.u16RtspPort = static_cast<uint16_t>(u16First + 1);
        stPort.u16MediaPort = static_cast<uint16_t>(u16First + 2);
        stPort.u16OnvifPort = static_cast<uint16_t>(u16First + 3);
        ASSERT_EQ(0u, Cfg_Set(CFG_PORT_CMD, &stPort));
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

    CFG_PORT_S CfgPorts() const
    {
        CFG_PORT_S stPort = {};
        EXPECT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stPort));
        return stPort;
    }
    /* rtsp://127.0.0.1:RTSPPORT followed by strPath. */
    std::string RtspAt(const std::string &strPath) const
    {
        return "rtsp://127.0.0.1:" + std::to_string(CfgPorts().u16RtspPort) + strPath;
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
