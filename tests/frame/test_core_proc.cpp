/*
 * Process helpers with stand-in programs under a temporary root: the
 * command runner finds programs only there, so the shell scripts written
 * here (and the web-server stand-in of tools/stand-ins) are all that runs.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/sys/sys_path.h"
#include "platform/sys/sys_run.h"
#include "src/frame/core_proc.h"
#include "tests/support/fake_module.h"
#include "tests/support/test_root.h"

namespace fs = std::filesystem;

namespace {

/* Waits up to the suite's process margin (only reached when something
 * hangs): the waits here are for processes to start or end, which on a
 * loaded machine whose disk stalls can take many seconds. */
bool WaitFor(const std::function<bool()> &fnPred)
{
    return WaitUntil(fnPred, kTestProcessWaitMs);
}

/* The checkout: from the test environment, else from this file's own
 * absolute path. */
std::string SourceDir()
{
    // A variable that is set but empty counts as not set.
    const char *psz = getenv("NVR_SOURCE_DIR");
    if (psz != nullptr && *psz != '\0')
        return psz;
    /* a compiler cache may have made the file's path relative */
    std::string strFile = __FILE__;
    // The last match is taken, so a checkout that itself lies below a directory of this name still
    // works: "/work/nvr/tests/frame/x.cpp" gives "/work/nvr". A relative path, or one without the
    // directory, falls back to TestSourceDir().
    size_t ulPos = strFile.rfind("/tests/frame/");
    return ulPos == std::string::npos || strFile[0] != '/' ? TestSourceDir() : strFile.substr(0, ulPos);
}

/* Whether a process still runs (not ended, not a zombie). */
bool IsRunning(pid_t pid)
{
    // The entry disappears once an ended process has been reaped, so a failed open means that it
    // no longer runs. A zombie still has its entry and is told apart by its state letter below.
    int s32Fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (s32Fd < 0)
        return false;
    char acBuf[512];
    ssize_t sl = read(s32Fd, acBuf, sizeof(acBuf) - 1);
    close(s32Fd);
    if (sl <= 0)
        return false;
    std::string strStat(acBuf, static_cast<size_t>(sl));
    // The program name stands in parentheses and may itself contain spaces or a ')', so the last
    // ')' is the one that ends it. The state letter follows after one space: in "812 (sh) Z 1" it
    // is the Z, two places after the parenthesis.
    size_t ulParen = strStat.rfind(')');
    return ulParen != std::string::npos && ulParen + 2 < strStat.size() && strStat[ulParen + 2] != 'Z';
}

/* A temporary root holding "/bin/sh" and "/bin/sleep" (links to the host's)
 * and whatever scripts the test installs. */
class ProcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The host's shell and sleep must be looked up while the root is still "/". Once the
        // temporary root exists, programs are found only below it, and it has no tools until
        // InstallTools links these two paths into it.
        ASSERT_EQ("/", SYS_GetRoot());
        m_strHostSh = SYS_RunResolve("sh");
        m_strHostSleep = SYS_RunResolve("sleep");
        ASSERT_FALSE(m_strHostSh.empty());
        ASSERT_FALSE(m_strHostSleep.empty());
        // The root is held in an optional so that it can be created after the lookups above and
        // removed in TearDown at a chosen moment.
        m_optRoot.emplace();
        InstallTools(*m_optRoot);
    }
    void TearDown() override
    {
        /* Whatever a failed test left running under the root is stopped
         * before the root goes. */
        if (m_optRoot) {
            CORE_ServerHttps(0, 0);
            __CORE_CheckHttpPidNum();
            // Stopping only asks the programs to end, so this waits until the count of background
            // children is down to 0. Removing the root earlier would take the files away from
            // programs still running there.
            EXPECT_TRUE(WaitFor([] { return CORE_ReapBgProgress() == 0; }));
        }
        m_optRoot.reset();
    }
    // Takes the root as a parameter because one test fills a second root beside m_optRoot. "/tmp"
    // is needed as well, since the scripts write their results there.
    void InstallTools(const TestRoot &stRoot)
    {
        fs::create_directories(stRoot.Path("/bin"));
        fs::create_directories(stRoot.Path("/usr/bin"));
        fs::create_directories(stRoot.Path("/tmp"));
        fs::create_symlink(m_strHostSh, stRoot.Path("/bin/sh"));
        fs::create_symlink(m_strHostSleep, stRoot.Path("/bin/sleep"));
    }
    /* A shell script as a program of the root. */
    void Script(const std::string &strName, const std::string &strBody)
    {
        std::string strPath = "/usr/bin/" + strName;
        // The "#!" line names the host's shell by its real path. The kernel resolves that line
        // itself and knows nothing of the temporary root, so a path meant relative to the root
        // would not lead to the linked shell.
        m_optRoot->WriteFile(strPath, "#!" + m_strHostSh + "\n" + strBody);
        chmod(m_optRoot->Path(strPath).c_str(), 0755);
    }
    std::string ReadRooted(const std::string &strAbs) { return m_optRoot->ReadFile(strAbs); }
    bool Exists(const std::string &strAbs) { return fs::exists(m_optRoot->Path(strAbs)); }

    std::string m_strHostSh;
    std::string m_strHostSleep;
    std::optional<TestRoot> m_optRoot;
};

/* Records "<pid> <pgrp> <sid> open:<fds among its arguments>" and exits 7. */
const char *const kProbeScript =
    "read -r pid comm state ppid pgrp sid rest < /proc/$$/stat\n"
    "fds=\n"
    "for n in \"$@\"; do if [ -e /proc/$$/fd/$n ]; then fds=\"$fds $n\"; fi; done\n"
    "echo \"$pid $pgrp $sid open:$fds\" > \"$NVR_ROOT/tmp/probe.out\"\n"
    "exit 7\n";

// The ids stay 0 when the output is empty, so a probe that wrote nothing does not look like a
// valid process.
struct PROBE_S {
    long lPid = 0;
    long lPgrp = 0;
    long lSid = 0;
    std::string strOpen;
};

// For "812 810 810 open: 1 2" the ids are 812, 810 and 810, and strOpen becomes " 1 2", with its
// leading space kept. A line with just the three ids leaves strOpen empty, which the background
// test relies on.
PROBE_S ParseProbe(const std::string &strOut)
{
    PROBE_S st;
    std::istringstream iss(strOut);
    iss >> st.lPid >> st.lPgrp >> st.lSid;
    std::getline(iss, st.strOpen);
    if (st.strOpen.rfind(" open:", 0) == 0)
        st.strOpen.erase(0, 6);
    return st;
}

TEST_F(ProcTest, WaitStatusOfCommandTexts)
{
    Script("probe", kProbeScript);
    struct CASE_S {
        const char *pszCmd;
        int32_t s32Status;
    };
    // The results are raw wait statuses with the exit code in the second byte, so "exit 3" gives 3
    // << 8, or 768. The 127 is the shell's own exit code for a command it cannot find.
    const CASE_S astCases[] = {
        {"exit 3", 3 << 8},
        {"true;", 0},           /* no second ';' is added */
        {"exit 0 > /dev/null 2>&1", 0},
        {"true && exit 4", 4 << 8},
        {"probe", 7 << 8},
        {"nosuchtool", 127 << 8}, /* the host's tools are not on the root's PATH */
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszCmd);
        EXPECT_EQ(stCase.s32Status, CORE_StartProgress(stCase.pszCmd));
    }
    EXPECT_EQ(101, CORE_StartProgress(nullptr));
}

TEST_F(ProcTest, TextsThatAShellWouldExpandAreNotRun)
{
    Script("probe", kProbeScript);
    const char *const apszRefused[] = {
        "", "   ", "probe $HOME", "probe `id`", "probe $(id)", "probe 'x'", "probe \"x\"", "probe *",
        "probe\nprobe", "probe \\x", "probe ~", "probe (x)", "probe {x}", "probe !x", "probe #x",
    };
    for (const char *pszCmd : apszRefused) {
        SCOPED_TRACE(pszCmd);
        EXPECT_EQ(CORE_PROC_STATUS_REFUSED, CORE_StartProgress(pszCmd));
        // The background start reports the same texts with its general failure code 100, not with
        // the refused status.
        EXPECT_EQ(100u, CORE_StartBgProgress(pszCmd));
    }
    // Made only of letters, digits and a space, so it is the length of 1006 characters that gets
    // it refused.
    std::string strLong = "probe " + std::string(1000, '1');
    EXPECT_EQ(CORE_PROC_STATUS_REFUSED, CORE_StartProgress(strLong.c_str()));
    EXPECT_FALSE(Exists("/tmp/probe.out")) << "nothing was run";

    const char *const apszWords[] = {"eth0", "192.168.1.5", "fe80::1", "ppp0", "bond_1", "100"};
    for (const char *psz : apszWords)
        EXPECT_TRUE(CORE_IsShellWord(psz)) << psz;
    // The list shows that a leading '-' disqualifies a word, as do blanks, slashes and shell
    // characters. An empty text and a null pointer are not words either.
    const char *const apszNotWords[] = {"", "-rf", "a b", "a;b", "a/b", "$x", "a*", "a\"", nullptr};
    for (const char *psz : apszNotWords)
        EXPECT_FALSE(CORE_IsShellWord(psz)) << (psz == nullptr ? "(null)" : psz);
    EXPECT_FALSE(CORE_IsShellWord(std::string(65, 'a').c_str()));
}

TEST_F(ProcTest, ChildRunsInANewSessionWithoutOurDescriptors)
{
    Script("probe", kProbeScript);
    int as32Pipe[2];
    ASSERT_EQ(0, pipe(as32Pipe)); /* inheritable on purpose */
    // The pipe's descriptor numbers are passed as arguments because the probe looks only for the
    // descriptors it is told about.
    std::string strCmd = "probe 1 2 " + std::to_string(as32Pipe[0]) + " " + std::to_string(as32Pipe[1]);
    EXPECT_EQ(7 << 8, CORE_StartProgress(strCmd.c_str()));
    // The pipe is closed only after the command has ended. Closed earlier, its descriptors would
    // be missing in the child in any case and the check would prove nothing.
    close(as32Pipe[0]);
    close(as32Pipe[1]);
    PROBE_S st = ParseProbe(ReadRooted("/tmp/probe.out"));
    EXPECT_EQ(" 1 2", st.strOpen) << "only stdout and stderr (and stdin) stay open";
    EXPECT_NE(getsid(0), st.lSid);
    // A process that starts a session has the same number as session and group id. The background
    // test uses this to signal a whole group by its session id.
    EXPECT_EQ(st.lSid, st.lPgrp) << "the shell leads the new session";
}

TEST_F(ProcTest, ArgumentVectorsAreNeverParsed)
{
    // Writes each argument followed by '|', so an argument that had been split, expanded or run
    // would change the text. "a;b" has to come back as one piece.
    Script("argdump", "for a; do printf '%s|' \"$a\"; done > \"$NVR_ROOT/tmp/args.out\"\nexit 5\n");
    EXPECT_EQ(5 << 8, CORE_StartProgressArgv({"argdump", "a;b", "$(id)", "x y", "*"}));
    EXPECT_EQ("a;b|$(id)|x y|*|", ReadRooted("/tmp/args.out"));

    Script("selfkill", "kill -KILL $$\n");
    int32_t s32Status = CORE_StartProgressArgv({"selfkill"});
    ASSERT_TRUE(WIFSIGNALED(s32Status)) << s32Status;
    EXPECT_EQ(SIGKILL, WTERMSIG(s32Status));

    // Without a shell in between, a missing program gives -1 instead of the shell's 127 << 8. An
    // empty vector is refused, and the background variant reports 100.
    EXPECT_EQ(-1, CORE_StartProgressArgv({"nosuchtool"}));
    EXPECT_EQ(CORE_PROC_STATUS_REFUSED, CORE_StartProgressArgv({}));
    EXPECT_EQ(100u, CORE_StartBgProgressArgv({"nosuchtool"}));
}

TEST_F(ProcTest, BackgroundStartReturnsAtOnceAndIsReaped)
{
    // The sleep runs in the background and the script waits for it, because a shell handles a trap
    // only after a foreground command has ended, while a wait is interrupted at once. The trap
    // then stops the sleep too, so TERM ends everything promptly.
    Script("bgprobe",
           "read -r pid comm state ppid pgrp sid rest < /proc/$$/stat\n"
           "trap 'kill $child 2>/dev/null; exit 0' TERM\n"
           "echo \"$pid $pgrp $sid\" > \"$NVR_ROOT/tmp/bg.out\"\n"
           "while :; do sleep 1 & child=$!; wait $child; done\n");
    ASSERT_EQ(0u, CORE_ReapBgProgress());
    ASSERT_EQ(0u, CORE_StartBgProgress("bgprobe"));
    // Waits for the newline and not just for the file, so that a half-written line is not parsed.
    ASSERT_TRUE(WaitFor([&] { return ReadRooted("/tmp/bg.out").find('\n') != std::string::npos; }));
    PROBE_S st = ParseProbe(ReadRooted("/tmp/bg.out"));
    EXPECT_NE(getsid(0), st.lSid);
    EXPECT_EQ(1u, CORE_ReapBgProgress()) << "still running, still ours";
    // This check has to come before the signal. For killpg, 0 means the caller's own group, so
    // output that was not understood would stop the test itself, and on Linux 1 would reach every
    // process it may signal.
    ASSERT_GT(st.lSid, 1);
    ASSERT_EQ(0, killpg(static_cast<pid_t>(st.lSid), SIGTERM));
    EXPECT_TRUE(WaitFor([] { return CORE_ReapBgProgress() == 0; }));
    EXPECT_EQ(100u, CORE_StartBgProgress(nullptr));
}

/* ---- Web server ---- */

class WebTest : public ProcTest {
protected:
    void SetUp() override
    {
        ProcTest::SetUp();
        // An ASSERT that fails in the base SetUp only leaves that function. Without this check,
        // the next line would use m_optRoot although it may hold no root.
        if (HasFatalFailure())
            return;
        InstallWebServer(*m_optRoot);
    }
    static void InstallWebServer(const TestRoot &stRoot)
    {
        fs::create_symlink(SourceDir() + "/tools/stand-ins/webserver-standin",
                           stRoot.Path("/usr/bin/" CORE_WEB_PROGRAM));
    }
    /* Lines "<pid> <args>" the stand-in recorded under a root. */
    static std::vector<std::string> Starts(const TestRoot &stRoot)
    {
        std::istringstream iss(stRoot.ReadFile("/tmp/webserver-standin.log"));
        std::vector<std::string> vec;
        for (std::string str; std::getline(iss, str);)
            vec.push_back(str);
        return vec;
    }
    // Reads the number up to the first space, so "4211 -listening_port 80" gives 4211. A line that
    // does not begin with a number makes std::stol throw.
    static pid_t PidOf(const std::string &strLine) { return static_cast<pid_t>(std::stol(strLine)); }
    static std::string ArgsOf(const std::string &strLine) { return strLine.substr(strLine.find(' ') + 1); }
};

TEST_F(WebTest, HttpsIsStartedOnceAndStopped)
{
    const TestRoot &stRoot = *m_optRoot;
    ASSERT_EQ(0u, CORE_ServerHttps(1, 8443));
    // The start returns without waiting for the program, so its log line can appear later. Reading
    // it without the wait would be a race.
    ASSERT_TRUE(WaitFor([&] { return Starts(stRoot).size() == 1; }));
    std::string strLine = Starts(stRoot)[0];
    // Compares the whole command line, including the order of the options. File paths carry the
    // temporary root in front, and the port has an "s" appended, so 8443 becomes "8443s".
    EXPECT_EQ("-ssl_certificate " + stRoot.Path(CORE_HTTPS_CERT_FILE) +
                  " -enable_directory_listing no -cgi_pattern " + stRoot.Path(CORE_WEB_CGI_PATTERN) +
                  " -document_root " + stRoot.Path(CORE_WEB_DOC_ROOT) + " -listening_port 8443s",
              ArgsOf(strLine));
    pid_t pid = PidOf(strLine);
    EXPECT_TRUE(IsRunning(pid));

    /* Already running: kept, no second instance. */
    ASSERT_EQ(0u, CORE_ServerHttps(1, 8443));
    // A second instance would raise the count of running children to 2.
    EXPECT_EQ(1u, CORE_ReapBgProgress());

    ASSERT_EQ(0u, CORE_ServerHttps(0, 8443));
    EXPECT_TRUE(WaitFor([] { return CORE_ReapBgProgress() == 0; }));
    // Checked after the wait, because the stop call returns before the process has ended and been
    // reaped.
    EXPECT_FALSE(IsRunning(pid));

    /* Disabled while none runs: nothing happens. */
    ASSERT_EQ(0u, CORE_ServerHttps(0, 8443));
    EXPECT_EQ(0u, CORE_ReapBgProgress());
    // The log still has its single line, so neither the repeated enable nor the two disables
    // started a program.
    EXPECT_EQ(1u, Starts(stRoot).size());
}

TEST_F(WebTest, PlainHttpStoppedHttpsKept)
{
    const TestRoot &stRoot = *m_optRoot;
    ASSERT_EQ(0u, CORE_ServerHttps(1, 443));
    // Started directly and without a certificate option, which is what tells it apart from the
    // HTTPS instance both here and in the loop below.
    ASSERT_EQ(0u, CORE_StartBgProgressArgv({CORE_WEB_PROGRAM, "-cgi_pattern", "/program/www/cgi-bin/*",
                                            "-listening_port", "80"}));
    ASSERT_TRUE(WaitFor([&] { return Starts(stRoot).size() == 2; }));
    pid_t pidHttps = 0;
    pid_t pidHttp = 0;
    // The two programs may log in either order, so each line is sorted by its first option. The
    // conditional yields the variable itself, and the pid is assigned to whichever one it picks.
    for (const auto &strLine : Starts(stRoot))
        (ArgsOf(strLine).rfind("-ssl_certificate", 0) == 0 ? pidHttps : pidHttp) = PidOf(strLine);
    ASSERT_NE(0, pidHttps);
    ASSERT_NE(0, pidHttp);

    EXPECT_EQ(0u, __CORE_CheckHttpPidNum());
    // Waits for exactly one child to remain. The two checks after it then show that it was the
    // plain instance that ended.
    EXPECT_TRUE(WaitFor([] { return CORE_ReapBgProgress() == 1; }));
    EXPECT_FALSE(IsRunning(pidHttp));
    EXPECT_TRUE(IsRunning(pidHttps));

    /* Only the HTTPS instance left: nothing to stop. */
    EXPECT_EQ(0u, __CORE_CheckHttpPidNum());
    EXPECT_EQ(1u, CORE_ReapBgProgress());
    EXPECT_TRUE(IsRunning(pidHttps));
}

TEST_F(WebTest, InstancesOfAnotherRootAreNotTouched)
{
    ASSERT_EQ(0u, CORE_ServerHttps(1, 443));
    ASSERT_TRUE(WaitFor([&] { return Starts(*m_optRoot).size() == 1; }));
    pid_t pidA = PidOf(Starts(*m_optRoot)[0]);
    {
        // From here on stOther is the current root, so the calls below look for instances of that
        // root. The disable must leave pidA alone although it is a web server too.
        TestRoot stOther;
        InstallTools(stOther);
        InstallWebServer(stOther);
        ASSERT_EQ(0u, CORE_ServerHttps(0, 443));
        ASSERT_EQ(0u, __CORE_CheckHttpPidNum());
        ASSERT_EQ(0u, CORE_ServerHttps(1, 9443)) << "the other root's instance does not count";
        ASSERT_TRUE(WaitFor([&] { return Starts(stOther).size() == 1; }));
        // The reaping counts children of both roots, so the first server and the new one make 2.
        EXPECT_EQ(2u, CORE_ReapBgProgress());
        // The server of the second root is stopped and reaped inside the block, before stOther and
        // its files go away.
        ASSERT_EQ(0u, CORE_ServerHttps(0, 9443));
        EXPECT_TRUE(WaitFor([] { return CORE_ReapBgProgress() == 1; }));
        EXPECT_TRUE(IsRunning(pidA));
    }
    /* Back under the first root. */
    ASSERT_EQ(0u, SYS_SetRoot(m_optRoot->Dir().c_str()));
    ASSERT_EQ(0u, CORE_ServerHttps(0, 443));
    EXPECT_TRUE(WaitFor([] { return CORE_ReapBgProgress() == 0; }));
    EXPECT_FALSE(IsRunning(pidA));
}

TEST_F(ProcTest, HttpsStartFailsWithoutTheProgram)
{
    // This test uses ProcTest, which installs no web server, so the start has nothing to run and
    // gives 112. The count of 0 shows that the failed start leaves no child to be reaped.
    EXPECT_EQ(112u, CORE_ServerHttps(1, 443));
    EXPECT_EQ(0u, CORE_ReapBgProgress());
}

/* ---- Media driver values ---- */

TEST(CoreDrvValues, NatLinkAndStreamModes)
{
    // Values above 2 are treated like 0, giving NAT 0 and link 1. For 0 and 1 the two results are
    // the reverse of each other, and 2 stays 2 in both.
    struct {
        uint32_t u32In;
        uint32_t u32Nat;
        uint32_t u32Link;
    } const astModes[] = {{0, 0, 1}, {1, 1, 0}, {2, 2, 2}, {3, 0, 1}, {0xFFFFFFFF, 0, 1}};
    for (const auto &stCase : astModes) {
        SCOPED_TRACE(stCase.u32In);
        uint32_t u32Out = 77;
        CORE_Conver2DrvNatMode(stCase.u32In, &u32Out);
        EXPECT_EQ(stCase.u32Nat, u32Out);
        // Set back to 77, which no case expects, so a converter that writes nothing is noticed
        // instead of passing on the value of the call before.
        u32Out = 77;
        CORE_Conver2DrvLinkMode(stCase.u32In, &u32Out);
        EXPECT_EQ(stCase.u32Link, u32Out);
    }
    // In the expected values the encoding gives the low hex digit and the prefix the bits above
    // it. An encoding of 9 counts like 3 and a prefix of 9 like 0, so 9/9 is 0x20 + 4 = 0x24, and
    // 9/3 is 0x100 + 4 = 0x104.
    struct {
        uint32_t u32Enc;
        uint32_t u32Prefix;
        uint32_t u32Want;
    } const astStream[] = {
        {0, 0, 0x21}, {1, 1, 0x42}, {2, 2, 0xC3}, {3, 3, 0x104}, {4, 4, 0x245}, {9, 9, 0x24}, {9, 3, 0x104},
        {0, 9, 0x21},
    };
    for (const auto &stCase : astStream) {
        SCOPED_TRACE(std::to_string(stCase.u32Enc) + "/" + std::to_string(stCase.u32Prefix));
        uint32_t u32Out = 0xFFFF;
        CORE_Conver2DrvStreamMode(stCase.u32Enc, stCase.u32Prefix, &u32Out);
        EXPECT_EQ(stCase.u32Want, u32Out);
    }
    // A null output pointer must simply be accepted. There is no result to compare, so these calls
    // pass if they return.
    CORE_Conver2DrvNatMode(1, nullptr);
    CORE_Conver2DrvLinkMode(1, nullptr);
    CORE_Conver2DrvStreamMode(1, 1, nullptr);
}

TEST(CoreResolution, CodesBothWays)
{
    struct {
        uint32_t u32W;
        uint32_t u32H;
        // Six common sizes have the codes 1 to 6. Others are the width times ten to the number of
        // its digits, plus the height: 640 * 1000 + 480 = 640480. For 960x1080 this gives 960000 +
        // 1080 = 961080, where the height runs into the width. 65535x65535 would give 6553565535,
        // which is more than 32 bits hold, so its code is 0.
        uint32_t u32Code;
        bool bRoundTrip;
    } const astCases[] = {
        {176, 144, 1, true},        {352, 288, 2, true},        {704, 576, 3, true},
        {720, 576, 4, true},        {1280, 720, 5, true},       {1920, 1080, 6, true},
        {640, 480, 640480, true},   {2560, 1440, 25601440, true}, {3840, 2160, 38402160, true},
        {1280, 960, 12800960, true},
        /* the height has more digits than the width: does not come back */
        {960, 1080, 961080, false},
        {0, 480, 0, false},         {640, 0, 0, false},
        /* beyond 32 bits: no code */
        {65535, 65535, 0, false},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(std::to_string(stCase.u32W) + "x" + std::to_string(stCase.u32H));
        EXPECT_EQ(stCase.u32Code, CORE_GetResolutionCode(stCase.u32W, stCase.u32H));
        // Both start at 1, not 0, so that for code 0 an untouched value can be told from one
        // overwritten with zero.
        uint16_t u16W = 1;
        uint16_t u16H = 1;
        CORE_GetResolutionByCode(stCase.u32Code, &u16W, &u16H);
        if (stCase.bRoundTrip) {
            EXPECT_EQ(stCase.u32W, u16W);
            EXPECT_EQ(stCase.u32H, u16H);
        } else if (stCase.u32Code != 0) {
            EXPECT_FALSE(stCase.u32W == u16W && stCase.u32H == u16H);
        } else {
            EXPECT_EQ(1, u16W) << "code 0 writes nothing";
        }
    }
    // Zero counts as one digit, and the largest 64-bit value has 20, so the range is checked at
    // both ends.
    const struct {
        uint64_t u64;
        uint32_t u32Digits;
    } astDigits[] = {{0, 1}, {9, 1}, {10, 2}, {640480, 6}, {4294967295u, 10}, {UINT64_MAX, 20}};
    for (const auto &stCase : astDigits)
        EXPECT_EQ(stCase.u32Digits, CORE_CountDigits(stCase.u64)) << stCase.u64;
}

TEST(CoreReplayUrl, CommonAndTyped)
{
    CORE_REPLAY_ADDR_S stAddr{};
    strcpy(stAddr.szHost, "192.168.1.64");
    stAddr.u16Port = 554;
    stAddr.u8Chl = 3;
    VMP_TIME_RANGE_S stRange{1700000000u, 1700003600u};
    CORE_REPLAY_TYPE_S stType{};
    // Equal to 4294967297, one more than 32 bits can hold plus one. Cut to 32 bits it would appear
    // in the URL as type1.
    stType.u64RecType = 0x100000001ull;
    strcpy(stType.szType, "motion");

    char szUrl[256];
    ASSERT_EQ(0u, CORE_PackCommonReplayUrl(&stAddr, &stRange, sizeof(szUrl), szUrl));
    EXPECT_STREQ("rtsp://192.168.1.64:554/c3/b1700000000/e1700003600/replay/", szUrl);
    ASSERT_EQ(0u, CORE_PackCommonReplayUrl(&stAddr, nullptr, sizeof(szUrl), szUrl));
    EXPECT_STREQ("rtsp://192.168.1.64:554/c3/replay/", szUrl);
    ASSERT_EQ(0u, CORE_PackTypeReplayUrl(&stAddr, &stRange, &stType, sizeof(szUrl), szUrl));
    EXPECT_STREQ("rtsp://192.168.1.64:554/c3/b1700000000/e1700003600/replay/type4294967297/motion/", szUrl);
    ASSERT_EQ(0u, CORE_PackTypeReplayUrl(&stAddr, nullptr, &stType, sizeof(szUrl), szUrl));
    EXPECT_STREQ("rtsp://192.168.1.64:554/c3/replay/type4294967297/motion/", szUrl);

    /* Cut to the caller's buffer, always terminated. */
    char szSmall[12];
    ASSERT_EQ(0u, CORE_PackCommonReplayUrl(&stAddr, nullptr, sizeof(szSmall), szSmall));
    EXPECT_STREQ("rtsp://192.", szSmall);

    /* Beyond 128 bytes (a full host field and a long type text). */
    memset(stAddr.szHost, 'h', sizeof(stAddr.szHost)); /* not terminated: read within the field */
    // One byte less than the field, so the zero from the initialisation stays as terminator,
    // unlike in the host field above.
    memset(stType.szType, 't', sizeof(stType.szType) - 1);
    // The caller's buffer has 256 bytes, so the failure comes from the 128-byte limit of the
    // packing and not from the buffer. Unlike the cut above, it is an error.
    EXPECT_EQ(112u, CORE_PackTypeReplayUrl(&stAddr, &stRange, &stType, sizeof(szUrl), szUrl));
    EXPECT_EQ(101u, CORE_PackCommonReplayUrl(nullptr, nullptr, sizeof(szUrl), szUrl));
    EXPECT_EQ(101u, CORE_PackCommonReplayUrl(&stAddr, nullptr, sizeof(szUrl), nullptr));
    // The time range may be null, but the type may not.
    EXPECT_EQ(101u, CORE_PackTypeReplayUrl(&stAddr, nullptr, nullptr, sizeof(szUrl), szUrl));
}

/* ---- Response without IEs ---- */

struct RspSink {
    // A promise accepts one value, and a second message would make set_value throw. Each case
    // therefore uses its own sink and expects exactly one response.
    std::promise<BP_MSG_HEAD_S> stHead;
    static uint32_t Proc(BP_MSG_HEAD_S *pstMsg, void *pArg)
    {
        // Stores a copy of the header, so the test can look at it after the handler has returned,
        // whatever happens to the message then.
        static_cast<RspSink *>(pArg)->stHead.set_value(*pstMsg);
        return 0;
    }
};

// The handler is registered between init and start, so it is in place before the module runs. A
// null handler skips that step, which suits the answering module, as it only sends. The caller has
// to end the returned handle with BP_ModDeInit.
uint32_t NewMod(const char *pszName, BP_MSG_PROC_PF pfnProc, void *pArg)
{
    CORE_MOD_INFO_S stInfo{};
    // Copies at most one byte less than the field. The structure starts as zeros, so the name
    // stays terminated even when it is cut.
    strncpy(stInfo.szModName, pszName, sizeof(stInfo.szModName) - 1);
    stInfo.u32Attr = 1;
    stInfo.u32Mask = 15;
    uint32_t hMod = 0;
    EXPECT_EQ(0u, BP_ModInit(&stInfo, &hMod));
    if (pfnProc != nullptr) {
        EXPECT_EQ(0u, BP_RegMsgProc(hMod, pfnProc, pArg));
    }
    EXPECT_EQ(0u, BP_ModStart(hMod));
    return hMod;
}

TEST(CoreNoBodyRsp, AnswersTheRequesterWithStatus)
{
    // The status alone decides the type of the response: 0 gives the OK type and 114 the failure
    // type. The status itself must arrive as well.
    struct {
        uint32_t u32Status;
        uint8_t u8Type;
    } const astCases[] = {{0, BP_MSG_TYPE_RSP_OK}, {114, BP_MSG_TYPE_RSP_FAIL}};
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.u32Status);
        RspSink stSink;
        // The status is part of the module names, so the modules of the two cases have different
        // names: nobody_req0 and nobody_req114.
        std::string strReq = "nobody_req" + std::to_string(stCase.u32Status);
        std::string strRsp = "nobody_rsp" + std::to_string(stCase.u32Status);
        uint32_t hReq = NewMod(strReq.c_str(), &RspSink::Proc, &stSink);
        uint32_t hRsp = NewMod(strRsp.c_str(), nullptr, nullptr);

        BP_MSG_HEAD_S *pstMsg = nullptr;
        ASSERT_EQ(0u, BP_AllocMsgData(BP_ModIdOfHandle(hReq), &pstMsg));
        pstMsg->u16Command = 602;
        pstMsg->u32SeqNum = 0x10000077;
        // The requester is entered as the source, and the response has to come back to it.
        // Sequence number, command and login id get distinct values so that the checks below can
        // find them in the answer.
        pstMsg->u32SrcModId = BP_ModIdOfHandle(hReq);
        pstMsg->u32DstModId = BP_ModIdOfHandle(hRsp);
        pstMsg->u32LoginID = 9;
        BP_MSG_IE_S *pstIe = nullptr;
        // Gives the request some content, so the length of 0 expected in the response shows that
        // the length was not simply copied from the request.
        ASSERT_EQ(0u, BP_AddMsgIEOne(pstMsg, 5, 8, &pstIe));

        EXPECT_EQ(0u, CORE_SendNoBobyRspByReqHeader(hRsp, stCase.u32Status, pstMsg));
        auto stFuture = stSink.stHead.get_future();
        // Checked before get(), which would otherwise block for good if no response came.
        ASSERT_EQ(std::future_status::ready, stFuture.wait_for(std::chrono::seconds(10)));
        BP_MSG_HEAD_S stGot = stFuture.get();
        EXPECT_EQ(stCase.u8Type, stGot.u8Type);
        EXPECT_EQ(stCase.u32Status, stGot.u16Status);
        EXPECT_EQ(602, stGot.u16Command);
        EXPECT_EQ(0x10000077u, stGot.u32SeqNum);
        EXPECT_EQ(9u, stGot.u32LoginID);
        EXPECT_EQ(0u, stGot.u32ContentLength) << "no IE travels";
        // The send leaves the request with the caller, so the test frees it itself.
        BP_FreeMsgData(pstMsg);
        // The modules end before stSink goes out of scope, because the handler of the first one
        // holds a pointer to it.
        BP_ModDeInit(hReq);
        BP_ModDeInit(hRsp);
    }
    EXPECT_EQ(101u, CORE_SendNoBobyRspByReqHeader(1, 0, nullptr));
}

} // namespace
