/*
 * The ONVIF tests' fixture: one device simulator per suite (scenario
 * replaced per case), a check after every case that the simulator read
 * every request strictly and never saw HTTP Basic, and the independent
 * npm client.
 */
#ifndef NVR_TESTS_ONVIF_ONVIF_TEST_ENV_H
#define NVR_TESTS_ONVIF_ONVIF_TEST_ENV_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/onvif_sim/onvif_sim_peer.h"
#include "tests/support/test_root.h"

class OnvifSimSuite : public ::testing::Test {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    void SetUp() override;
    void TearDown() override;
    static OnvifSimPeer &Sim() { return *s_pSim; }
    static TestRoot &Root() { return *s_pRoot; }
    /* Credentials admin/secret plus strRules; clears the request log and
     * (the text always differs) the simulator's call counts. */
    static void UseScenario(const std::string &strRules);

private:
    static std::unique_ptr<TestRoot> s_pRoot;
    static std::unique_ptr<OnvifSimPeer> s_pSim;
};

/* A loopback port nothing listens on. */
uint16_t ClosedPort();
/* Runs tests/onvif/npm_onvif_check.js (node, npm "onvif"); its stdout. */
std::string RunNpmCheck(uint16_t u16Port, const std::string &strUser, const std::string &strPasswd,
                        const std::string &strHost = "127.0.0.1");
/* The node executable and the npm peers' module directory. */
std::string NodeBinary();
std::string NpmModules();

#endif
