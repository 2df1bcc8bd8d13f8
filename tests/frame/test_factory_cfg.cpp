/*
 * The shipped factory settings example against the records the process
 * really registers: every line applies, and the values it repeats are the
 * compiled defaults.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/cfg/cfg.h"
#include "src/frame/adpt.h"
#include "src/main/core_main.h"
#include "src/frame/user_func.h"
#include "tests/support/log_trap.h"
#include "tests/support/test_root.h"

namespace {

TEST(FactorySettings, ShippedExampleAppliesToTheRecordsOfTheProcess)
{
    TestRoot stRoot;
    std::ifstream ifs(TestSourceDir() + "/tools/factory.conf.example");
    std::stringstream ss;
    ss << ifs.rdbuf();
    // An example that cannot be opened leaves the stream empty. Without this stop the checks below
    // could pass on the compiled defaults alone.
    ASSERT_FALSE(ss.str().empty());
    stRoot.WriteFile("/etc/nvrcore/factory.conf", ss.str());
    // The file is written and the records are registered before Cfg_Init, so that the start-up
    // under test has both.
    ASSERT_EQ(0u, CORE_RegCfgRecords());
    {
        // The trap lives only for this block, so just the errors logged around Cfg_Init count.
        // ADD_FAILURE does not end the test, so each one is reported with its own text.
        LogTrap stTrap;
        ASSERT_EQ(0u, Cfg_Init(CFG_INIT_NORMAL));
        for (const auto &str : stTrap.Errors())
            ADD_FAILURE() << str;
    }
    CFG_PORT_S stPort{};
    ASSERT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stPort));
    EXPECT_EQ(80, stPort.u16HttpPort);
    EXPECT_EQ(82, stPort.u16OnvifPort);
    char szText[64] = {};
    ASSERT_EQ(0u, Cfg_Get(CFG_ADMIN_PASSWD_CMD, szText));
    EXPECT_STREQ("123456", szText);
    ASSERT_EQ(0u, Cfg_Get(CFG_HA_USER_PASSWD_CMD, szText));
    EXPECT_STREQ("740QBWolk958", szText);
    // 9 is neither flag value: a Cfg_Get that returned 0 without writing would not pass for the
    // expected 0.
    uint32_t u32Flag = 9;
    ASSERT_EQ(0u, Cfg_Get(CFG_DAY_PASSWD_CMD, &u32Flag));
    EXPECT_EQ(0u, u32Flag);
    ASSERT_EQ(0u, Cfg_Get(CFG_WEAK_PASSWD_CMD, &u32Flag));
    EXPECT_EQ(1u, u32Flag);
    CFG_ADPT_BUDGET_S stBudget{};
    ASSERT_EQ(0u, Cfg_Get(CFG_ADPT_BUDGET_CMD, &stBudget));
    // Compared with the constants, not literals, so a default changed without the example shows up
    // here.
    EXPECT_EQ(ADPT_DEF_MAX_PENDING, stBudget.u32MaxPending);
    EXPECT_EQ(ADPT_DEF_MAX_PEND_MIB, stBudget.u32MaxPendMiB);
    EXPECT_EQ(ADPT_DEF_OUT_QUEUE_KIB, stBudget.u32OutQueueKiB);
    EXPECT_EQ(0u, Cfg_DeInit());
}

} // namespace
