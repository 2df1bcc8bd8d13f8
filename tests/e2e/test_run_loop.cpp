/*
 * The restart loop tools/run.sh runs the recorder in, with the real
 * binary and the root's own reboot.sh and onoff.sh stand-ins: reboot.sh
 * leaves its mark and the recorder comes back under a new process, onoff.sh
 * ends the loop for good.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/e2e/nvr_binary.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"

namespace {

constexpr uint32_t kWaitMs = 30000;
const char kUp[] = "[CORE] Start mt module ok...";

size_t Count(const std::string &str, const std::string &strWhat)
{
    size_t n = 0;
    for (size_t ul = str.find(strWhat); ul != std::string::npos; ul = str.find(strWhat, ul + 1))
        n++;
    return n;
}

std::string ReadAll(const std::string &strPath)
{
    std::ifstream is(strPath);
    return std::string(std::istreambuf_iterator<char>(is), {});
}

TEST(RunLoop, RebootRestartsTheRecorderAndShutdownEndsTheLoop)
{
    uint16_t u16Port = 0;
    std::unique_ptr<TestRoot> pRoot = NvrBinaryRoot({"analog_channels=0", "digital_channels=4", "nics=1"}, &u16Port);
    ASSERT_NE(0, u16Port);
    /* The stand-ins as tools/mkroot.sh installs them. */
    namespace fs = std::filesystem;
    fs::create_directories(pRoot->Dir() + "/usr/bin");
    fs::create_directories(pRoot->Dir() + "/var/run");
    fs::create_directories(pRoot->Dir() + "/var/log");
    for (const char *pszName : {"reboot.sh", "onoff.sh"}) {
        const std::string strTo = pRoot->Dir() + "/usr/bin/" + pszName;
        fs::copy_file(TestSourceDir() + "/tools/stand-ins/reboot.sh", strTo);
        ASSERT_EQ(0, chmod(strTo.c_str(), 0755));
    }
    std::unique_ptr<TestProcess> pLoop;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*pRoot, {"NVR_CLOCK=scale:20"}, &pLoop,
                                           {TestWhich("bash"), TestSourceDir() + "/tools/run_loop.sh", pRoot->Dir()}));
    const std::string strPidFile = pRoot->Dir() + "/var/run/nvrcore.pid";
    std::string strFirst;
    ASSERT_TRUE(pLoop->WaitFor([&] { return !(strFirst = ReadAll(strPidFile)).empty(); }, kWaitMs));

    auto Run = [&](const char *pszName) {
        TestProcess st({TestWhich("sh"), pRoot->Dir() + "/usr/bin/" + pszName}, pRoot->Dir());
        int s32Code = -1;
        EXPECT_TRUE(st.Wait(kWaitMs, &s32Code));
        EXPECT_EQ(0, s32Code) << st.Stderr();
    };
    Run("reboot.sh");
    ASSERT_TRUE(pLoop->WaitFor([&] { return Count(pLoop->Stdout(), kUp) == 2; }, kWaitMs)) << pLoop->Stdout();
    EXPECT_NE(std::string::npos, pLoop->Stdout().find("nvrcore: restarting"));
    std::string strSecond;
    ASSERT_TRUE(pLoop->WaitFor(
        [&] { return !(strSecond = ReadAll(strPidFile)).empty() && strSecond != strFirst; }, kWaitMs));
    EXPECT_FALSE(fs::exists(pRoot->Dir() + "/var/run/nvrcore.restart")) << "the mark is taken once";

    Run("onoff.sh");
    int s32Code = -1;
    ASSERT_TRUE(pLoop->Wait(kWaitMs, &s32Code)) << pLoop->Stdout();
    EXPECT_EQ(0, s32Code);
    EXPECT_EQ(2u, Count(pLoop->Stdout(), kUp)) << "no start after a shutdown";
    EXPECT_FALSE(fs::exists(strPidFile));
    EXPECT_EQ("reboot.sh\nonoff.sh\n", ReadAll(pRoot->Dir() + "/var/log/tools.log"));
}

} // namespace
