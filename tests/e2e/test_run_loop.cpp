/*
 * The restart loop tools/run.sh runs the recorder in, with the real
 * binary and the root's own reboot.sh and onoff.sh stand-ins: reboot.sh
 * leaves its mark and the recorder comes back under a new process, onoff.sh
 * ends the loop for good; a crash brings the recorder back too, a failed
 * start ends the loop.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

namespace fs = std::filesystem;

/* A root with the stand-ins of reboot.sh and onoff.sh as tools/mkroot.sh
 * installs them. */
std::unique_ptr<TestRoot> LoopRoot(uint16_t *pu16Port)
{
    std::unique_ptr<TestRoot> pRoot = NvrBinaryRoot({"analog_channels=0", "digital_channels=4", "nics=1"}, pu16Port);
    fs::create_directories(pRoot->Dir() + "/usr/bin");
    fs::create_directories(pRoot->Dir() + "/var/run");
    fs::create_directories(pRoot->Dir() + "/var/log");
    for (const char *pszName : {"reboot.sh", "onoff.sh"}) {
        const std::string strTo = pRoot->Dir() + "/usr/bin/" + pszName;
        fs::copy_file(TestSourceDir() + "/tools/stand-ins/reboot.sh", strTo);
        EXPECT_EQ(0, chmod(strTo.c_str(), 0755));
    }
    return pRoot;
}

std::vector<std::string> LoopCommand(const TestRoot &stRoot)
{
    return {TestWhich("bash"), TestSourceDir() + "/tools/run_loop.sh", stRoot.Dir()};
}

TEST(RunLoop, RebootRestartsTheRecorderAndShutdownEndsTheLoop)
{
    uint16_t u16Port = 0;
    std::unique_ptr<TestRoot> pRoot = LoopRoot(&u16Port);
    ASSERT_NE(0, u16Port);
    std::unique_ptr<TestProcess> pLoop;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*pRoot, {"NVR_CLOCK=scale:20"}, &pLoop, LoopCommand(*pRoot)));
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

/* A recorder that dies on a signal is started again, as after a restart,
 * and the loop says which signal; a start that fails (its client port is
 * another program's) ends the loop with the recorder's status instead of
 * starting it again and again. */
TEST(RunLoop, ACrashRestartsTheRecorderAndAFailedStartEndsTheLoop)
{
    uint16_t u16Port = 0;
    std::unique_ptr<TestRoot> pRoot = LoopRoot(&u16Port);
    ASSERT_NE(0, u16Port);
    std::unique_ptr<TestProcess> pLoop;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*pRoot, {"NVR_CLOCK=scale:20"}, &pLoop, LoopCommand(*pRoot)));
    const std::string strPidFile = pRoot->Dir() + "/var/run/nvrcore.pid";
    for (int s32Sig : {SIGKILL, SIGSEGV}) {
        SCOPED_TRACE(s32Sig);
        std::string strPid;
        ASSERT_TRUE(pLoop->WaitFor([&] { return !(strPid = ReadAll(strPidFile)).empty(); }, kWaitMs));
        const size_t ulUp = Count(pLoop->Stdout(), kUp);
        ASSERT_EQ(0, kill(static_cast<pid_t>(std::stol(strPid)), s32Sig));
        ASSERT_TRUE(pLoop->WaitFor([&] { return Count(pLoop->Stdout(), kUp) == ulUp + 1; }, kWaitMs))
            << pLoop->Stdout();
        const std::string strSaid = "nvrcore: the recorder crashed (signal " + std::to_string(s32Sig) + ", SIG" +
                                    (s32Sig == SIGKILL ? "KILL" : "SEGV") + "); restarting";
        EXPECT_NE(std::string::npos, pLoop->Stdout().find(strSaid)) << pLoop->Stdout();
        /* A crash is no restart the box asked for: no mark was left. */
        EXPECT_EQ(std::string::npos, pLoop->Stdout().find("nvrcore: restarting"));
    }
    std::string strPid;
    ASSERT_TRUE(pLoop->WaitFor([&] { return !(strPid = ReadAll(strPidFile)).empty(); }, kWaitMs));
    /* Shut down, then a start whose client port another program holds. */
    ASSERT_EQ(0, kill(static_cast<pid_t>(std::stol(strPid)), SIGTERM));
    int s32Code = -1;
    ASSERT_TRUE(pLoop->Wait(kWaitMs, &s32Code)) << pLoop->Stdout();
    EXPECT_EQ(0, s32Code);

    const int s32Held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_LE(0, s32Held);
    struct sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stAddr.sin_port = htons(u16Port);
    ASSERT_EQ(0, bind(s32Held, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr)));
    ASSERT_EQ(0, listen(s32Held, 1));
    std::vector<std::string> vecArgv = LoopCommand(*pRoot);
    for (const std::string &str : {TestBinary("src/nvrcore"), std::string("--root"), pRoot->Dir()})
        vecArgv.push_back(str);
    TestProcess stFailing(vecArgv, pRoot->Dir(), {"NVR_CLOCK=scale:20"});
    ASSERT_TRUE(stFailing.Wait(kWaitMs, &s32Code)) << stFailing.Stdout();
    close(s32Held);
    EXPECT_EQ(112, s32Code);
    EXPECT_EQ(1u, Count(stFailing.Stderr(), "cannot be opened")) << stFailing.Stderr();
    EXPECT_NE(std::string::npos, stFailing.Stderr().find("nvrcore: the recorder exited with status 112; not restarted"))
        << stFailing.Stderr();
    EXPECT_FALSE(fs::exists(strPidFile));
}

} // namespace
