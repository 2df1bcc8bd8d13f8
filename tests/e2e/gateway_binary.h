/*
 * The real nvrcore binary on a temporary root with a free client message
 * port (factory settings), for the gateway's end-to-end tests: started in
 * SetUp on the platform clock a test fixture names, killed in TearDown.
 */
#ifndef NVR_TESTS_E2E_GATEWAY_BINARY_H
#define NVR_TESTS_E2E_GATEWAY_BINARY_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/nvr_binary.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

constexpr uint32_t kClockScale = 20; /* 24 s of platform time in 1.2 s */
constexpr uint32_t kWaitMs = 5000;
constexpr uint16_t kTimeQuery = 602;
constexpr uint16_t kUnknown = 11;
/* A command the gateway routes to "stor", which hands it to a handler
 * slot nothing fills: no answer ever comes from the module, the gateway's
 * own time-out answers it. */
constexpr uint16_t kUnserved = 1413;

class GatewayBinary : public ::testing::Test {
protected:
    /* The platform clock of the binary (NVR_CLOCK). */
    virtual std::string Clock() const { return "scale:" + std::to_string(kClockScale); }
    virtual std::vector<std::string> Env() const { return {}; }

    void SetUp() override
    {
        m_pRoot = NvrBinaryRoot(
            {"analog_channels=0", "digital_channels=16", "alarm_in=4", "alarm_out=2", "nics=1", "features=1,3,5,9,18"},
            &m_u16Port);
        ASSERT_NE(0, m_u16Port);
        std::vector<std::string> vecEnv = Env();
        vecEnv.push_back("NVR_CLOCK=" + Clock());
        ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*m_pRoot, vecEnv, &m_pProc));
    }
    void TearDown() override
    {
        if (m_pProc != nullptr) {
            EXPECT_TRUE(m_pProc->Running()) << m_pProc->Stderr();
            m_pProc->Kill();
        }
        m_pProc.reset();
        m_pRoot.reset();
    }

    std::unique_ptr<TestRoot> m_pRoot;
    std::unique_ptr<TestProcess> m_pProc;
    uint16_t m_u16Port = 0;
};

#endif
