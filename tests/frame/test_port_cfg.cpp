#include <gtest/gtest.h>

#include "src/frame/port_cfg.h"
#include "tests/support/test_root.h"

namespace {

TEST(PortCfg, WritesTheSixLinesInFileOrder)
{
    TestRoot stRoot;
    stRoot.WriteFile("/var/tmp/.keep", "");
    /* CFG_PORT_S order: HTTP, RTSP, media, client message, HTTPS, ONVIF. */
    PORT_LIST_S stPorts = {{8080, 8554, 7071, 6061, 0, 8082}};
    ASSERT_EQ(0u, PORT_InitFile(&stPorts));
    EXPECT_EQ("http=8080\nhttps=0\nmedia=7071\nonvif=8082\nrtsp=8554\nsdk=6061\n",
              stRoot.ReadFile("/var/tmp/port.cfg"));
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

} // namespace
