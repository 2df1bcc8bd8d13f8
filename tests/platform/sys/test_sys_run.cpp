/*
 * These tests run small shell scripts as child programs and check how they are found, what they
 * receive and how they end. The fixture writes the scripts below a temporary root, and the runner
 * looks programs up only there. A blocking run sits on an async thread, while the test thread
 * advances the virtual clock or writes to a FIFO to let the child go. Files written by the scripts
 * tell the test that a child has really started before time is moved.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_path.h"
#include "platform/sys/sys_run.h"
#include "tests/support/clock_runner.h"
#include "tests/support/test_root.h"

namespace fs = std::filesystem;

namespace {

bool Eventually(const std::function<bool()> &pfnPred, int s32Ms = 5000)
{
    for (int i = 0; i < s32Ms; i++) {
        if (pfnPred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pfnPred();
}

/* A temporary root holding small stand-in programs (sh scripts). */
class SysRunTest : public ::testing::Test {
protected:
    void AddTool(const std::string &strAbs, const std::string &strBody)
    {
        // The kernel opens the interpreter named here by its host path, so scripts run although
        // the temporary root holds no shell of its own.
        m_root.WriteFile(strAbs, "#!/bin/sh\n" + strBody);
        // The runner refuses files that are not executable, so a freshly written script needs the
        // owner's execute bit.
        fs::permissions(m_root.Path(strAbs), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }

    /* Runs and captures; returns the exit code or -1. */
    int RunCapture(const std::vector<std::string> &vecArgv, std::string *pstrOut, SYS_RUN_OPT_S stOpt = {})
    {
        // The options are a copy, so switching the capture on and filling in the output do not
        // touch the caller's struct.
        stOpt.bCaptureOutput = true;
        int32_t s32Status = -1;
        uint32_t u32Ret = SYS_RunWait(vecArgv, &s32Status, &stOpt);
        EXPECT_EQ(u32Ret, 0u);
        *pstrOut = stOpt.strOutput;
        // -1 marks a child that did not exit by itself, for instance one ended by a signal; it
        // cannot be mistaken for an exit code, which is 0 to 255.
        return WIFEXITED(s32Status) ? WEXITSTATUS(s32Status) : -1;
    }

    void TearDown() override { SYS_ClockSetMode(SYS_CLOCK_REAL); }

    /* In virtual time, runs a stand-in that marks that it runs, then blocks
     * on a FIFO (m_strFifo) until something is written to it; the run's
     * result once it ends. Returns after the child has started. */
    std::future<uint32_t> StartHang(uint32_t u32TimeoutMs, int32_t *ps32Status)
    {
        // The clock has to stand still before the run starts, so that its time-out counts in
        // virtual time and expires only when a test advances it.
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        // The first command creates the mark file. The second blocks while opening the FIFO,
        // because opening it for reading waits for a writer.
        AddTool("/bin/hang", ": > \"$1\"\nread x < \"$2\"\n");
        m_strFifo = m_root.Path("/tmp/fifo");
        fs::create_directories(m_root.Path("/tmp"));
        EXPECT_EQ(mkfifo(m_strFifo.c_str(), 0600), 0);
        const std::string strMark = m_root.Path("/tmp/started");
        // The mark path is copied because it is a local here. The status is written through the
        // caller's pointer, so that variable must outlive the future. The future's destructor
        // waits for the run, so a test has to end the run by time-out or through the FIFO.
        auto fut = std::async(std::launch::async, [this, strMark, u32TimeoutMs, ps32Status] {
            SYS_RUN_OPT_S stOpt;
            stOpt.u32TimeoutMs = u32TimeoutMs;
            return SYS_RunWait({"hang", strMark, m_strFifo}, ps32Status, &stOpt);
        });
        EXPECT_TRUE(Eventually([&] { return fs::exists(strMark); }));
        return fut;
    }

    std::string m_strFifo;

    TestRoot m_root;
};

TEST_F(SysRunTest, ArgumentsReachTheProgramVerbatim)
{
    // Ends every argument with a NUL, the one byte an argument cannot contain. Empty arguments and
    // those with a newline can then be told apart in the output.
    AddTool("/usr/bin/argdump", "printf '%s\\0' \"$@\"\n");
    const std::vector<std::string> vecArgs = {
        "a b",  "it's", "\"q\"", "x; touch pwned", "$(touch pwned)", "`touch pwned`", "*", "", "-n",
        "a\nb", "&&",   "|",     ">pwned",         "\\",             "$HOME",         "  lead",
    };
    std::vector<std::string> vecArgv = {"argdump"};
    vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
    std::string strOut;
    ASSERT_EQ(RunCapture(vecArgv, &strOut), 0);

    std::vector<std::string> vecGot;
    size_t ulPos = 0;
    while (ulPos < strOut.size()) {
        // For "a b", NUL, "it's", NUL the first end is at 3, which gives "a b", and the search
        // resumes at 4. Output that lacks a final NUL fails here.
        size_t ulEnd = strOut.find('\0', ulPos);
        ASSERT_NE(ulEnd, std::string::npos);
        vecGot.push_back(strOut.substr(ulPos, ulEnd - ulPos));
        ulPos = ulEnd + 1;
    }
    EXPECT_EQ(vecGot, vecArgs);
    /* No shell ran the arguments: nothing was created anywhere near. */
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(m_root.Path("/pwned")));

    /* An argument that C cannot carry is refused, not cut. */
    int32_t s32Status = 0;
    // The length 15 covers the whole literal including the NUL after "a". Passed on as a C string,
    // the argument would silently shrink to "a".
    EXPECT_EQ(SYS_RunWait({"argdump", std::string("a\0; touch pwned", 15)}, &s32Status), 102u);
}

TEST_F(SysRunTest, ExitStatusIsReported)
{
    AddTool("/bin/exitwith", "exit \"$1\"\n");
    const int as32Codes[] = {0, 1, 7, 255};
    for (int s32Code : as32Codes) {
        SCOPED_TRACE(s32Code);
        int32_t s32Status = -1;
        ASSERT_EQ(SYS_RunWait({"exitwith", std::to_string(s32Code)}, &s32Status), 0u);
        ASSERT_TRUE(WIFEXITED(s32Status));
        EXPECT_EQ(WEXITSTATUS(s32Status), s32Code);
    }
}

TEST_F(SysRunTest, ProgramsOutsideTheRootAreNotFound)
{
    // Without an ls on the host, the refusals below would prove nothing, as there would be no
    // program to keep out of reach.
    const bool bHostHasLs = fs::exists("/usr/bin/ls") || fs::exists("/bin/ls");
    ASSERT_TRUE(bHostHasLs) << "the host's ls is what must stay out of reach";
    AddTool("/usr/sbin/mytool", "exit 0\n");
    AddTool("/sbin/notexec", "exit 0\n");
    fs::permissions(m_root.Path("/sbin/notexec"), fs::perms::owner_read | fs::perms::owner_write);

    // Covers host programs by bare name, by absolute path and by stepping up, then relative paths,
    // an empty name, a file without execute permission, a directory and a trailing slash. Each
    // must fail alike in resolving, waiting and starting.
    const char *const apszRefused[] = {
        "ls", "/bin/ls", "/usr/bin/ls", "sh", "../../../../usr/bin/ls", "/usr/sbin/../../bin/ls",
        "./mytool", "usr/sbin/mytool", "", "notexec", "/usr/sbin", "mytool/",
    };
    for (const char *psz : apszRefused) {
        SCOPED_TRACE(psz);
        EXPECT_EQ(SYS_RunResolve(psz), "");
        int32_t s32Status = 0;
        EXPECT_EQ(SYS_RunWait({psz}, &s32Status), 107u);
        pid_t pid = 0;
        EXPECT_EQ(SYS_RunStart({psz}, &pid), 107u);
    }
    // An empty argument list gets the same refusal, and no status pointer is needed for it.
    EXPECT_EQ(SYS_RunWait({}, nullptr), 107u);

    EXPECT_EQ(SYS_RunResolve("mytool"), m_root.Path("/usr/sbin/mytool"));
    EXPECT_EQ(SYS_RunResolve("/usr/sbin/mytool"), m_root.Path("/usr/sbin/mytool"));
}

TEST_F(SysRunTest, BareNamesFollowTheRootBinOrder)
{
    const char *const apszDirs[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
    for (const char *pszDir : apszDirs)
        AddTool(std::string(pszDir) + "/tool", "echo " + std::string(pszDir) + "\n");
    // Every round removes the copy that has just answered, so the next directory in the order must
    // win: first /usr/sbin out of four, then /usr/bin out of three, down to /bin alone.
    for (const char *pszDir : apszDirs) {
        SCOPED_TRACE(pszDir);
        std::string strOut;
        ASSERT_EQ(RunCapture({"tool"}, &strOut), 0);
        EXPECT_EQ(strOut, std::string(pszDir) + "\n");
        fs::remove(m_root.Path(std::string(pszDir) + "/tool"));
    }
}

TEST_F(SysRunTest, ChildSeesOnlyTheRootPathAndNoInheritedDescriptor)
{
    AddTool("/usr/bin/envinfo", "printf '%s\\n%s\\n' \"$PATH\" \"$NVR_ROOT\"\n"
                                "for fd in 0 1 2 \"$1\"; do\n"
                                "  if [ -e /proc/$$/fd/$fd ]; then echo \"$fd open\"; else echo \"$fd closed\"; fi\n"
                                "done\n");
    /* A descriptor the parent holds without close-on-exec. */
    int s32Fd = open(m_root.Path("/leak").c_str(), O_CREAT | O_WRONLY, 0600);
    // The script expects 0, 1 and 2 to be open in the child, so the leaked descriptor must be a
    // different one for its "closed" line to mean anything.
    ASSERT_GT(s32Fd, 2);
    std::string strOut;
    ASSERT_EQ(RunCapture({"envinfo", std::to_string(s32Fd)}, &strOut), 0);
    close(s32Fd);
    const std::string &strR = m_root.Dir();
    std::string strFd = std::to_string(s32Fd);
    EXPECT_EQ(strOut, strR + "/usr/sbin:" + strR + "/usr/bin:" + strR + "/sbin:" + strR + "/bin\n" + strR +
                          "\n0 open\n1 open\n2 open\n" + strFd + " closed\n");
}

TEST_F(SysRunTest, NewSessionOnlyWhenAsked)
{
    /* Prints its pid and its session id (field 6 of /proc/<pid>/stat). */
    AddTool("/bin/sessinfo", "read -r l < /proc/$$/stat\nset -- $l\nprintf '%s %s' \"$1\" \"$6\"\n");
    const bool abNew[] = {true, false};
    for (bool bNew : abNew) {
        SCOPED_TRACE(bNew);
        SYS_RUN_OPT_S stOpt;
        stOpt.bNewSession = bNew;
        std::string strOut;
        ASSERT_EQ(RunCapture({"sessinfo"}, &strOut, stOpt), 0);
        long lPid = 0;
        long lSid = 0;
        ASSERT_EQ(sscanf(strOut.c_str(), "%ld %ld", &lPid, &lSid), 2) << strOut;
        // A process that starts a new session leads it, so its session id equals its pid.
        // Otherwise the child stays in the session of this test process.
        if (bNew)
            EXPECT_EQ(lSid, lPid);
        else
            EXPECT_EQ(lSid, static_cast<long>(getsid(0)));
    }
}

TEST_F(SysRunTest, TimeOutKillsOnThePlatformClock)
{
    int32_t s32Status = 0;
    auto fut = StartHang(5000, &s32Status); /* nothing is written to its FIFO */
    EXPECT_EQ(1u, SYS_RunWaiting());

    // The clock has not moved since the run began, so this leaves it 1 ms short of the 5000 ms
    // time-out. The 100 ms of real waiting then show that it does not fire early.
    SYS_ClockAdvance(4999);
    EXPECT_EQ(fut.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    SYS_ClockAdvance(1);
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(fut.get(), 114u);
    EXPECT_EQ(0u, SYS_RunWaiting());
    // The status is filled in although the run reports 114, so a caller can see that the child was
    // killed.
    ASSERT_TRUE(WIFSIGNALED(s32Status));
    EXPECT_EQ(WTERMSIG(s32Status), SIGKILL);
}

/* The tests' self-moving clock stands still while a tool runs: a child a
 * busy machine is slow with does not reach its time-out, and the clock
 * moves on once the child is done. */
TEST_F(SysRunTest, SelfMovingClockHoldsWhileAToolRuns)
{
    int32_t s32Status = 0;
    auto fut = StartHang(50, &s32Status);
    // Read before the runner starts, while virtual time is still frozen, so any movement during
    // the run shows up against it.
    const uint64_t u64At = SYS_ClockMonoMs();
    ClockRunner stClock;
    stClock.Start();
    /* moving, the clock would pass the 50 ms time-out 25 times over */
    const bool bWaiting = fut.wait_for(std::chrono::milliseconds(250)) == std::future_status::timeout;
    EXPECT_EQ(u64At, SYS_ClockMonoMs());
    if (bWaiting) { /* a child killed early left no reader: the open would block */
        // Opening for writing releases the child's blocked open, and the complete line lets its
        // read succeed, so the script ends with status 0.
        std::ofstream(m_strFifo) << "go\n";
    }
    ASSERT_TRUE(bWaiting) << "the run timed out on the moving clock";
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(0u, fut.get());
    EXPECT_TRUE(WIFEXITED(s32Status) && WEXITSTATUS(s32Status) == 0);
    // With the run finished nothing holds the clock any more; that it moves now also shows the
    // runner was active and merely held back before.
    EXPECT_TRUE(Eventually([&] { return SYS_ClockMonoMs() > u64At; }));
}

TEST_F(SysRunTest, TimeOutTakesTheChildsWholeProcessGroup)
{
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    /* Leaves a child of its own blocked on the FIFO, tells its pid, then
     * blocks as well. */
    AddTool("/bin/family", "( read x < \"$2\" ) &\necho $! > \"$1\"\nread x < \"$2\"\n");
    std::string strFifo = m_root.Path("/tmp/fifo");
    fs::create_directories(m_root.Path("/tmp"));
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    std::string strPidFile = m_root.Path("/tmp/gcpid");

    int32_t s32Status = 0;
    // The lambda refers to locals of the test. They are declared before the future, so they
    // outlive it, and its destructor waits for the thread.
    auto fut = std::async(std::launch::async, [&] {
        SYS_RUN_OPT_S stOpt;
        stOpt.u32TimeoutMs = 1000;
        return SYS_RunWait({"family", strPidFile, strFifo}, &s32Status, &stOpt);
    });
    pid_t pidGrandchild = 0;
    // The shell creates the file before echo fills it, so it may be found empty. Only a closing
    // newline shows that the pid is complete: "12" could be the start of "1234".
    ASSERT_TRUE(Eventually([&] {
        std::string strPid = m_root.ReadFile("/tmp/gcpid");
        pidGrandchild = static_cast<pid_t>(atol(strPid.c_str()));
        return !strPid.empty() && strPid.back() == '\n' && pidGrandchild > 0;
    }));
    SYS_ClockAdvance(1000);
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(fut.get(), 114u);
    /* Gone, or at most a zombie waiting for its new parent to reap it. */
    EXPECT_TRUE(Eventually([&] {
        // The file cannot be opened once the process is gone. Otherwise the state letter follows
        // the name in parentheses, so ") Z " identifies a zombie, which no longer runs and counts
        // as killed.
        std::ifstream ifs("/proc/" + std::to_string(pidGrandchild) + "/stat");
        std::string strStat((std::istreambuf_iterator<char>(ifs)), std::istreambuf_iterator<char>());
        return !ifs || strStat.find(") Z ") != std::string::npos;
    }));
}

TEST_F(SysRunTest, StartedChildIsReapedWithItsStatus)
{
    AddTool("/bin/quick", "exit 3\n");
    pid_t pid = 0;
    ASSERT_EQ(SYS_RunStart({"quick"}, &pid), 0u);
    ASSERT_GT(pid, 0);
    int32_t s32Status = -1;
    // SYS_RunStart does not wait for the child, so reaping is retried until the child has ended
    // and its status has been collected.
    ASSERT_TRUE(Eventually([&] { return SYS_RunReap(pid, &s32Status); }));
    ASSERT_TRUE(WIFEXITED(s32Status));
    EXPECT_EQ(WEXITSTATUS(s32Status), 3);
    /* Reaped already: ended, status untouched. */
    s32Status = -7;
    // -7 is a value the first reap did not produce, so finding it unchanged proves that a second
    // call reports the end without writing a status.
    EXPECT_TRUE(SYS_RunReap(pid, &s32Status));
    EXPECT_EQ(s32Status, -7);
}

} // namespace
