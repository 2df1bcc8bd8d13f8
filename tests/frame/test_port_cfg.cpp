/*
 * Checks two things about the service ports: the text file PORT_InitFile writes from a port list,
 * and the default records the frame registers with the configuration store. Each test builds its
 * own TestRoot, so the fixed paths resolve to a private tree. The records must be registered
 * before Cfg_Init, and reads and writes come after it.
 */
#include <gtest/gtest.h>

#include "platform/cfg/cfg.h"
#include "src/frame/adpt.h"
#include "src/frame/port_cfg.h"
#include "tests/support/test_root.h"

namespace {

TEST(PortCfg, WritesTheSixLinesInFileOrder)
{
    TestRoot stRoot;
    // Creates the directory the port file goes into. The Failures test leaves this out and gets
    // 100 for it.
    stRoot.WriteFile("/var/tmp/.keep", "");
    /* CFG_PORT_S order: HTTP, RTSP, media, client message, HTTPS, ONVIF. */
    PORT_LIST_S stPorts = {{8080, 8554, 7071, 6061, 0, 8082}};
    ASSERT_EQ(0u, PORT_InitFile(&stPorts));
    EXPECT_EQ("http=8080\nhttps=0\nmedia=7071\nonvif=8082\nrtsp=8554\nsdk=6061\n",
              stRoot.ReadFile("/var/tmp/port.cfg"));
    // The second text is shorter than the first (50 bytes against 59), so comparing the whole file
    // also shows that nothing of the old content is left behind.
    PORT_LIST_S stMax = {{65535, 1, 2, 3, 443, 5}};
    ASSERT_EQ(0u, PORT_InitFile(&stMax));
    EXPECT_EQ("http=65535\nhttps=443\nmedia=2\nonvif=5\nrtsp=1\nsdk=3\n", stRoot.ReadFile("/var/tmp/port.cfg"));
}

TEST(PortCfg, Failures)
{
    TestRoot stRoot;
    EXPECT_EQ(102u, PORT_InitFile(nullptr));
    /* No /var/tmp under this root: the file cannot be opened. */
    PORT_LIST_S stPorts = {{80, 554, 7070, 6060, 443, 82}};
    EXPECT_EQ(100u, PORT_InitFile(&stPorts));
}

TEST(PortCfg, StartUpRecordsRegisterFromTheCoreWithTheirDefaults)
{
    TestRoot stRoot;
    uint32_t u32Num = 0;
    const CFG_DESC_S *pastDesc = ADPT_CfgDescs(&u32Num);
    ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
    ASSERT_EQ(0u, Cfg_Init(CFG_INIT_NORMAL));
    CFG_PORT_S stPort{};
    ASSERT_EQ(0u, Cfg_GetLen(CFG_PORT_CMD, &stPort, 24));
    EXPECT_EQ(stPort.u16HttpPort, 80);
    EXPECT_EQ(stPort.u16RtspPort, 554);
    EXPECT_EQ(stPort.u16MediaPort, 7070);
    EXPECT_EQ(stPort.u16SdkPort, 6060);
    EXPECT_EQ(stPort.u16HttpsPort, 443);
    EXPECT_EQ(stPort.u16OnvifPort, 82);
    CFG_HTTPS_S stHttps{};
    ASSERT_EQ(0u, Cfg_GetLen(CFG_HTTPS_CMD, &stHttps, 132));
    EXPECT_EQ(stHttps.u32Enable, 1u);
    /* A simple recovery keeps the service ports where the clients knew them. */
    stPort.u16SdkPort = 6161;
    ASSERT_EQ(0u, Cfg_Set(CFG_PORT_CMD, &stPort));
    ASSERT_EQ(0u, Cfg_Resume());
    ASSERT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stPort));
    EXPECT_EQ(stPort.u16SdkPort, 6161);
    // Closes the store while stRoot still exists, since the root goes away at the end of the
    // scope.
    Cfg_DeInit();
}

} // namespace
