/*
 * The real binary's event service against an independent client (npm
 * "onvif"): an alarm input of the simulated board reaches a pull point
 * through cam.on('event') and a push consumer as Notify messages.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "tests/e2e/nvr_binary.h"
#include "tests/ons/ons_e2e_client.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

// Counts matches by restarting the search one character past each hit, so overlapping matches
// count too: "aa" in "aaa" gives 2. No match gives 0.
size_t CountOf(const std::string &str, const std::string &strNeedle)
{
    size_t ulN = 0;
    for (size_t ulAt = str.find(strNeedle); ulAt != std::string::npos; ulAt = str.find(strNeedle, ulAt + 1))
        ulN++;
    return ulN;
}

// The C++ side prepares the recorder and arms the input, then a Node script acts as the client and
// prints what it received. All checks after that are text searches in the script's output, so they
// depend on its exact JSON key order and spacing.
TEST(OnsEventE2e, AlarmInputReachesPullPointAndPushConsumerInOrder)
{
    if (!OnsE2eHaveNpmOnvif())
        GTEST_SKIP() << "npm onvif not installed (tools/setup.sh)";
    uint16_t u16Sdk = 0;
    std::unique_ptr<TestRoot> pRoot =
        NvrBinaryRoot({"analog_channels=0", "digital_channels=4", "alarm_in=4", "alarm_out=2", "nics=1"}, &u16Sdk);
    ASSERT_NE(0, u16Sdk);
    const uint16_t u16Onvif = VmpFreePort();
    const uint16_t u16Http = VmpFreePort();
    ASSERT_NE(0, u16Onvif);
    ASSERT_NE(0, u16Http);
    /* Service and subscription addresses carry the HTTP port, which the
     * web server's stand-in serves. */
    pRoot->WriteFactory("port.0.u16=" + std::to_string(u16Http) + "\nport.6.u16=" +
                                                      std::to_string(u16Sdk) + "\nport.10.u16=" +
                                                      std::to_string(u16Onvif) + "\n");
    std::unique_ptr<TestProcess> pProc;
    // A fatal assertion inside a helper only returns from that helper. The wrapper ends the test
    // here too, so pProc is not dereferenced below after a failed start.
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*pRoot, {}, &pProc));
    ASSERT_TRUE(OnsE2eServed(*pProc, pRoot->Dir(), u16Http, u16Onvif));
    /* Alarm input 1 on and armed all day, as a client sets it. */
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(u16Sdk));
    uint32_t u32LoginId = 0;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stClient, 15000, &u32LoginId));
    ASSERT_NO_FATAL_FAILURE(NvrBinaryArmAlarmInput(stClient, u32LoginId));
    TestRoot stNodeDir;
    // NODE_PATH adds a folder to the module search, so the script's require calls can find
    // packages installed elsewhere.
    TestProcess stNode({OnsE2eNode(), TestSourceDir() + "/tests/ons/npm_onvif_events.js", "127.0.0.1",
                        std::to_string(u16Onvif), "admin", "123456", TestBinary("tools/nvrmt"), pRoot->Dir()},
                       stNodeDir.Dir(), {"NODE_PATH=" + OnsE2eNpmModules()});
    int s32Code = -1;
    ASSERT_TRUE(stNode.Wait(90000, &s32Code));
    EXPECT_EQ(0, s32Code) << stNode.Stderr();
    const std::string strOut = stNode.Stdout();
    EXPECT_NE(std::string::npos, strOut.find("\"errors\":[]")) << strOut << OnsE2eLogLines(pRoot->Dir(), "ERROR");
    /* The pull point: DigitalInput "1", then "0". */
    const size_t ulOn = strOut.find("\"topic\":\"tns1:Device/Trigger/DigitalInput\",\"name\":\"LogicalState\",\"state\":\"1\"");
    const size_t ulOff = strOut.find("\"topic\":\"tns1:Device/Trigger/DigitalInput\",\"name\":\"LogicalState\",\"state\":\"0\"");
    ASSERT_NE(std::string::npos, ulOn) << strOut;
    ASSERT_NE(std::string::npos, ulOff) << strOut;
    EXPECT_LT(ulOn, ulOff) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("\"operation\":\"Changed\"")) << strOut;
    /* The push consumer: both Notifys, addressed and numbered. */
    EXPECT_EQ(2u, CountOf(strOut, "\"topic\":\"tns1:Device/Trigger/DigitalInput\",\"items\""));
    EXPECT_EQ(2u, CountOf(strOut, "\"action\":\"http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify\""));
    // The pattern expects a backslash before each quote, because the XML is embedded in a JSON
    // string.
    EXPECT_NE(std::string::npos, strOut.find("Name=\\\"InputToken\\\" Value=\\\"AlarmInput_1\\\"")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("\"subscriptionReference\":\"http://127.0.0.1:" + std::to_string(u16Http) +
                                             "/Subscription?Idx=")) << strOut;
    EXPECT_EQ(2u, CountOf(strOut, "\"to\":\"http://127.0.0.1:")) << strOut;
    std::smatch m;
    // The 36 characters are a UUID's 32 lowercase hex digits and 4 hyphens. Group 1 leaves out the
    // key, so only the identifiers are compared.
    const std::regex re("\"messageId\":\"(urn:uuid:[0-9a-f-]{36})\"");
    std::vector<std::string> vecIds;
    for (auto it = std::sregex_iterator(strOut.begin(), strOut.end(), re); it != std::sregex_iterator(); ++it)
        vecIds.push_back((*it)[1].str());
    // Must be fatal, since the next line indexes both entries.
    ASSERT_EQ(2u, vecIds.size()) << strOut;
    EXPECT_NE(vecIds[0], vecIds[1]);
    // Releases the recorder process while its root directory still exists.
    pProc.reset();
}

} // namespace
