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
#include <functional>
#include <map>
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
    std::unique_ptr<TestRoot> pRoot =
        NvrBinaryRoot({"analog_channels=0", "digital_channels=4", "nics=1", "serial_ports=1"}, pu16Port);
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

/* The loop started on a fresh LoopRoot with the recorder's clock pszClock
 * ("NVR_CLOCK=..."); the recorder's client port in *pu16Port when asked.
 * Call under ASSERT_NO_FATAL_FAILURE. */
void StartLoop(const char *pszClock, std::unique_ptr<TestRoot> *ppRoot, std::unique_ptr<TestProcess> *ppLoop,
               uint16_t *pu16Port = nullptr)
{
    uint16_t u16Port = 0;
    *ppRoot = LoopRoot(&u16Port);
    ASSERT_NE(0, u16Port);
    if (pu16Port != nullptr)
        *pu16Port = u16Port;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(**ppRoot, {pszClock}, ppLoop, LoopCommand(**ppRoot)));
}

TEST(RunLoop, RebootRestartsTheRecorderAndShutdownEndsTheLoop)
{
    std::unique_ptr<TestRoot> pRoot;
    std::unique_ptr<TestProcess> pLoop;
    ASSERT_NO_FATAL_FAILURE(StartLoop("NVR_CLOCK=scale:20", &pRoot, &pLoop));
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

/* Someone tests the root's lock over and over while the loop restarts the
 * recorder (run.sh typed on a box whose recorder runs, a monitoring
 * script): with flock(1), which holds the lock for an instant each time, as
 * scripts used to, and with the loop's own --check. Every restart comes up;
 * neither the loop nor the recorder ever takes the probe for a running
 * recorder. */
TEST(RunLoop, RestartsWhileTheLockIsProbedInALoopNeverRefuseThemselves)
{
    std::unique_ptr<TestRoot> pRoot;
    std::unique_ptr<TestProcess> pLoop;
    ASSERT_NO_FATAL_FAILURE(StartLoop("NVR_CLOCK=scale:20", &pRoot, &pLoop));
    const std::string strPidFile = pRoot->Dir() + "/var/run/nvrcore.pid";
    const std::string strLock = pRoot->Dir() + "/var/run/nvrcore.lock";
    ASSERT_TRUE(pLoop->WaitFor([&] { return !ReadAll(strPidFile).empty(); }, kWaitMs));
    /* Each prober counts its tries into a file, so the test knows they ran. */
    const std::string strScript = TestSourceDir() + "/tools/run_loop.sh";
    const std::string strCounts = pRoot->Dir() + "/../probes-" + std::to_string(getpid());
    fs::create_directories(strCounts);
    TestProcess stFlock({TestWhich("bash"), "-c",
                         "n=0; while :; do flock -n \"$1\" true; n=$((n+1)); echo $n >\"$2/flock\"; done", "probe",
                         strLock, strCounts},
                        pRoot->Dir());
    TestProcess stCheck({TestWhich("bash"), "-c",
                         "n=0; while :; do bash \"$1\" --check \"$2\" 2>/dev/null; n=$((n+1)); "
                         "echo $n >\"$3/check\"; done",
                         "probe", strScript, pRoot->Dir(), strCounts},
                        pRoot->Dir());
    constexpr size_t kRestarts = 4;
    for (size_t i = 1; i <= kRestarts; i++) {
        SCOPED_TRACE(i);
        const std::string strFlockBefore = ReadAll(strCounts + "/flock");
        TestProcess stReboot({TestWhich("sh"), pRoot->Dir() + "/usr/bin/reboot.sh"}, pRoot->Dir());
        int s32Code = -1;
        ASSERT_TRUE(stReboot.Wait(kWaitMs, &s32Code));
        ASSERT_TRUE(pLoop->WaitFor(
            [&] { return Count(pLoop->Stdout(), kUp) == i + 1 || !pLoop->Running(); }, kWaitMs))
            << pLoop->Stdout() << pLoop->Stderr();
        ASSERT_TRUE(pLoop->Running()) << pLoop->Stdout() << pLoop->Stderr();
        /* The probes went on through the restart. */
        ASSERT_TRUE(pLoop->WaitFor([&] { return ReadAll(strCounts + "/flock") != strFlockBefore; }, kWaitMs));
    }
    EXPECT_EQ(std::string::npos, pLoop->Stderr().find("already runs")) << pLoop->Stderr();
    EXPECT_NE("", ReadAll(strCounts + "/check"));
    stFlock.Kill();
    stCheck.Kill();

    TestProcess stOff({TestWhich("sh"), pRoot->Dir() + "/usr/bin/onoff.sh"}, pRoot->Dir());
    int s32Code = -1;
    ASSERT_TRUE(stOff.Wait(kWaitMs, &s32Code));
    ASSERT_TRUE(pLoop->Wait(kWaitMs, &s32Code)) << pLoop->Stdout();
    EXPECT_EQ(0, s32Code);
    fs::remove_all(strCounts);
}

/* A recorder that dies on a signal is started again, as after a restart,
 * and the loop says which signal; a start that fails (its client port is
 * another program's) ends the loop with the recorder's status instead of
 * starting it again and again. */
TEST(RunLoop, ACrashRestartsTheRecorderAndAFailedStartEndsTheLoop)
{
    std::unique_ptr<TestRoot> pRoot;
    std::unique_ptr<TestProcess> pLoop;
    uint16_t u16Port = 0;
    ASSERT_NO_FATAL_FAILURE(StartLoop("NVR_CLOCK=scale:20", &pRoot, &pLoop, &u16Port));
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

/* What a second start could damage on a live root: the logs, the pid file
 * the restart tools read, the serial link, the settings, the tools' log. */
std::map<std::string, std::string> RootState(const TestRoot &stRoot)
{
    std::map<std::string, std::string> map;
    for (const char *pszFile : {"/var/log/core.log", "/var/run/nvrcore.pid", "/var/run/nvrcore.lock",
                                "/var/log/tools.log"})
        map[pszFile] = ReadAll(stRoot.Dir() + pszFile);
    /* the database by its bytes' hash (it is not text) */
    for (const char *pszFile : {"/etc/nvrcore/cfg.db", "/etc/nvrcore/cfg.db-wal"}) {
        const std::string strData = ReadAll(stRoot.Dir() + pszFile);
        map[pszFile] = std::to_string(strData.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(strData));
    }
    std::error_code ec;
    map["serial1 ->"] = fs::read_symlink(stRoot.Dir() + "/var/run/nvrsim/serial1", ec).string();
    return map;
}

/* A second start on a root whose recorder runs (under the loop) stops at
 * once with one line naming the running recorder and changes nothing:
 * started directly, through the loop, and through tools/run.sh (a copy of
 * it whose setup step says when it was reached). The running recorder
 * keeps its pid file: the root's onoff.sh still ends it. */
TEST(RunLoop, ASecondStartOnALiveRootChangesNothing)
{
    std::unique_ptr<TestRoot> pRoot;
    std::unique_ptr<TestProcess> pLoop;
    ASSERT_NO_FATAL_FAILURE(StartLoop("NVR_CLOCK=virtual", &pRoot, &pLoop));
    const std::string strPidFile = pRoot->Dir() + "/var/run/nvrcore.pid";
    std::string strPid;
    ASSERT_TRUE(pLoop->WaitFor([&] { return !(strPid = ReadAll(strPidFile)).empty(); }, kWaitMs));
    const std::map<std::string, std::string> mapBefore = RootState(*pRoot);
    ASSERT_NE("", mapBefore.at("serial1 ->"));
    ASSERT_NE(0u, fs::file_size(pRoot->Dir() + "/etc/nvrcore/cfg.db"));

    const std::string strCheckout = pRoot->Dir() + "/../checkout-" + std::to_string(getpid());
    fs::create_directories(strCheckout + "/tools");
    for (const char *pszScript : {"run.sh", "run_loop.sh"})
        fs::copy_file(TestSourceDir() + "/tools/" + pszScript, strCheckout + "/tools/" + pszScript);
    std::ofstream(strCheckout + "/tools/setup.sh") << "echo 'setup reached' >&2\nexit 3\n";
    std::vector<std::string> vecDirect = {TestBinary("src/nvrcore"), "--root", pRoot->Dir()};
    std::vector<std::string> vecLoop = LoopCommand(*pRoot);
    vecLoop.insert(vecLoop.end(), vecDirect.begin(), vecDirect.end());
    struct Case {
        const char *pszHow;
        std::vector<std::string> vecArgv;
    };
    const Case astCases[] = {
        {"nvrcore", vecDirect},
        {"run_loop.sh", vecLoop},
        {"run.sh", {TestWhich("bash"), strCheckout + "/tools/run.sh"}},
    };
    const std::string strLine = "nvrcore: nvrcore (pid " + strPid.substr(0, strPid.find('\n')) +
                                ") already runs on this root (" + pRoot->Dir() +
                                "); this start changed nothing\n";
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszHow);
        TestProcess stSecond(stCase.vecArgv, pRoot->Dir(), {"NVR_CLOCK=virtual", "NVR_ROOT=" + pRoot->Dir()});
        int s32Code = 0;
        ASSERT_TRUE(stSecond.Wait(kWaitMs, &s32Code)) << stSecond.Stdout();
        EXPECT_NE(0, s32Code);
        EXPECT_EQ(strLine, stSecond.Stderr());
        EXPECT_EQ("", stSecond.Stdout());
        EXPECT_EQ(mapBefore, RootState(*pRoot));
        EXPECT_TRUE(pLoop->Running());
    }

    TestProcess stOff({TestWhich("sh"), pRoot->Dir() + "/usr/bin/onoff.sh"}, pRoot->Dir());
    int s32Code = -1;
    ASSERT_TRUE(stOff.Wait(kWaitMs, &s32Code));
    ASSERT_TRUE(pLoop->Wait(kWaitMs, &s32Code)) << pLoop->Stdout();
    EXPECT_EQ(0, s32Code);
    EXPECT_FALSE(fs::exists(strPidFile));
    fs::remove_all(strCheckout);
}

} // namespace
