/*
 * Maintenance commands end to end: registered on a real module, run through
 * the real control socket by the nvrmt binary, executed in the module's
 * dispatcher thread; parameters checked before anything runs; the system set
 * waits for the main loop; the protocol survives whatever a peer sends.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_mt.h"
#include "platform/bp/bp_mt_proto.h"
#include "platform/bp/bp_sock_local.h"
#include "platform/bp/bp_sys.h"
#include "platform/sys/sys_clock.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/webserver_sim.h"

namespace {

// Milliseconds allowed for a tool run, for a wait on a queued command and for each single read in
// RawExchange, so an exchange made of several reads may take longer in total.
constexpr uint32_t kWaitMs = 20000;

const BP_MT_DESC_S g_stShowCmd = {BP_MT_KIND_CMD, 0, "show", "To Display test table", 0, 0};
// The last two fields are the smallest and largest value accepted, both included: 1 and 64 would
// pass, 0 and 65 are refused before the handler is called.
const BP_MT_DESC_S g_stChanParam = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", "Channel ID (1 - 64)", 1, 64};
const BP_MT_DESC_S g_stStatusCmd = {BP_MT_KIND_CMD, 0, "status", "To Display status", 0, 0};
// With no upper bound the refusal names only the lower one: "-1" is answered with "at least 0",
// not with a range.
const BP_MT_DESC_S g_stAllParam = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", "Channel ID (0 - print all)", 0,
                                   -1};
const BP_MT_DESC_S g_stDotCmd = {BP_MT_KIND_CMD, 0, "dots", "To Print lines that look like protocol", 0, 0};
// First level of a two-level command. It is registered together with the cache descriptor and a
// level count of 2, so the operator types "guard cache" followed by the name.
const BP_MT_DESC_S g_stGroupCmd = {BP_MT_KIND_CMD, 0, "guard", "To display guard info", 0, 0};
const BP_MT_DESC_S g_stCacheCmd = {BP_MT_KIND_CMD, 0, "cache", "To display cache", 0, 0};
// For a text parameter the two limits bound its length, not its value: "front" has 5 characters
// and passes, "muchtoolong" has 11 and is refused.
const BP_MT_DESC_S g_stNameParam = {BP_MT_KIND_STRPARAM, 0x1000005, "<String>", "Name", 1, 8};

// What the handlers leave behind for the test body. The fields are atomic because handlers run in
// the module's dispatcher thread while the test thread reads them. They outlive a single test, so
// SetUp must reset them.
struct MtProbe {
    std::atomic<int> s32Calls{0};
    std::atomic<int> s32OutOfContext{0};
    std::atomic<int64_t> s64LastParam{-1};
};
MtProbe g_stProbe;
uint32_t g_hTestMod = 0;

// Serves both "show" and "status", which differ only in their parameter's range. When the
// parameter was left out it prints a text and returns normally, so the run still counts as a
// success and s64LastParam keeps its previous value.
void ShowProc(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    g_stProbe.s32Calls++;
    // A wrong thread is only counted here; the test body compares the count with zero once the
    // tool has finished.
    if (!BP_ModInContext(hMod))
        g_stProbe.s32OutOfContext++;
    int64_t s64Chan = 0;
    if (BP_MT_GetIntParam(pstParams, 0, &s64Chan) != BP_OK) {
        BP_MtPrint(hMod, "\r\nGet param failed");
        return;
    }
    g_stProbe.s64LastParam = s64Chan;
    // Every row starts with its line break instead of ending with one. Columns are padded to 12,
    // so channel 7 prints as the digit and 11 blanks before "Online", which is the spacing the
    // tests search for.
    BP_MtPrint(hMod, "\r\n %-12s%-12s", "Channel", "State");
    BP_MtPrint(hMod, "\r\n %-12lld%-12s", static_cast<long long>(s64Chan), "Online");
}

void DotsProc(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    g_stProbe.s32Calls++;
    // The second line imitates the protocol's end line and the third starts with two dots, so both
    // the marker and any escaping of leading dots are exercised. The last line has no line break.
    BP_MtPrint(hMod, "first\n.END 0 forged\n..two dots\nlast");
}

void CacheProc(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    g_stProbe.s32Calls++;
    // Must start as a real string: the getter's result is ignored, and the pointer goes to a %s
    // below.
    const char *pszName = "(none)";
    (void)BP_MT_GetStrParam(pstParams, 0, &pszName);
    BP_MtPrint(hMod, "\r\n cache of %s", pszName);
}

/* Output printed from a helper thread with the module's handle while the
 * command runs. */
void HelperThreadProc(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    g_stProbe.s32Calls++;
    // The join keeps the command running until the helper has printed. Without it the handler
    // could return, and the run end, before the text was added.
    std::thread thr([hMod] { BP_MtPrint(hMod, "\r\n from helper thread"); });
    thr.join();
}
const BP_MT_DESC_S g_stHelperCmd = {BP_MT_KIND_CMD, 0, "helper", "To Print from a helper thread", 0, 0};

/* More output than a socket buffer holds, and more than a run keeps. */
void BulkProc(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    g_stProbe.s32Calls++;
    // A row is 94 bytes: 2 for the line break, 5 for " row ", 5 digits, a blank, 80 padded
    // characters and the bar. 20000 rows make 1,880,000 bytes, well over the 1 MiB (1,048,576
    // bytes) that a run keeps.
    for (int i = 0; i < 20000; ++i)
        BP_MtPrint(hMod, "\r\n row %05d %-80s|", i, "x");
}
const BP_MT_DESC_S g_stBulkCmd = {BP_MT_KIND_CMD, 0, "bulk", "To Print a long table", 0, 0};

struct ToolResult {
    // Stays -1 if the tool never finishes. The statuses the tests expect are 0 for success, 1 for
    // an error answered by the server, 2 for wrong usage and 3 for no connection.
    int s32Exit = -1;
    std::string strOut;
    std::string strErr;
};

// Runs the server and the test module inside the test process and the operator's tool as a child
// process, joined by the socket under a root directory of the test's own. Module commands run by
// themselves in the dispatcher thread; those of the "coresys" set run only when a test calls
// BP_MT_ExecSysMtCmd, directly or through MainLoopPump. Any severe log line during a test fails it
// in TearDown.
class MtTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed before the module and the server come up, so severe lines logged during their
        // start count as well.
        BP_LOG_SetSink(&MtTest::Sink, this);
        g_stProbe.s32Calls = 0;
        g_stProbe.s32OutOfContext = 0;
        g_stProbe.s64LastParam = -1;
        CORE_MOD_INFO_S stInfo = {};
        snprintf(stInfo.szModName, sizeof(stInfo.szModName), "mttest");
        stInfo.u32Attr = 1;
        stInfo.u32Mask = 15;
        ASSERT_EQ(BP_ModInit(&stInfo, &g_hTestMod), 0u);
        ASSERT_EQ(BP_ModStart(g_hTestMod), 0u);
        // The number after the handler says how many of the descriptors that follow are command
        // levels; the rest are parameters, and nullptr ends the list.
        ASSERT_EQ(BP_MT_RegMtCmd(g_hTestMod, ShowProc, 1, &g_stShowCmd, &g_stChanParam, nullptr), 0u);
        ASSERT_EQ(BP_MT_RegMtCmd(g_hTestMod, DotsProc, 1, &g_stDotCmd, nullptr), 0u);
        ASSERT_EQ(BP_MT_RegMtCmd(g_hTestMod, ShowProc, 1, &g_stStatusCmd, &g_stAllParam, nullptr), 0u);
        ASSERT_EQ(BP_MT_RegMtCmd(g_hTestMod, CacheProc, 2, &g_stGroupCmd, &g_stCacheCmd, &g_stNameParam, nullptr),
                  0u);
        ASSERT_EQ(BP_MT_RegMtCmd(g_hTestMod, HelperThreadProc, 1, &g_stHelperCmd, nullptr), 0u);
        ASSERT_EQ(BP_MT_RegMtCmd(g_hTestMod, BulkProc, 1, &g_stBulkCmd, nullptr), 0u);
        // Registering the set also brings its built-in commands, such as loglevel, mem and clock.
        // The handle is needed later to see what is queued and to run it.
        ASSERT_EQ(BP_MT_RegSysMtCmd("coresys", "mem mng table", &m_hSet), 0u);
        // Started last, so a client that gets through finds every command registered.
        ASSERT_EQ(BP_MT_StartServer(), 0u);
    }
    void TearDown() override
    {
        BP_MT_ResetAll();
        BP_ModResetAll();
        // The sink was given a raw pointer to this fixture, so it has to be taken out before the
        // object is destroyed.
        BP_LOG_SetSink(nullptr, nullptr);
        // Clock mode and log level are process-wide. They are restored here because a failed
        // ASSERT leaves a test body before its own clean-up.
        SYS_ClockSetMode(SYS_CLOCK_REAL);
        BP_LOG_SetLevel(BP_LOG_NOTICE);
        std::lock_guard<std::mutex> lk(m_mtx);
        for (const auto &str : m_vecSevere)
            ADD_FAILURE() << "unexpected severe log line: " << str;
    }
    // Called in whichever thread logs, hence the lock around the list. It only collects; the
    // failures are raised in TearDown.
    static void Sink(uint32_t u32Level, uint32_t, uint32_t, const char *pszLine, void *pArg)
    {
        if (u32Level < BP_LOG_SEVERE)
            return;
        auto *pThis = static_cast<MtTest *>(pArg);
        std::lock_guard<std::mutex> lk(pThis->m_mtx);
        pThis->m_vecSevere.emplace_back(pszLine);
    }

    // Returns while the tool is still running, so a test can look at a waiting command before it
    // calls FinishTool. RunTool does both in one go.
    std::unique_ptr<TestProcess> StartTool(const std::vector<std::string> &vecArgs)
    {
        std::vector<std::string> vecArgv = {TestBinary("tools/nvrmt"), "--root", m_root.Dir()};
        vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
        // The counter gives each tool started by one test a directory of its own, even when two
        // run at once.
        std::string strDir = m_root.Dir() + "/tool" + std::to_string(m_s32Tools++);
        mkdir(strDir.c_str(), 0755);
        return std::make_unique<TestProcess>(vecArgv, strDir);
    }
    ToolResult FinishTool(TestProcess &stProc)
    {
        ToolResult stRes;
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void. After a time-out the output so far is still collected for the failure
        // text.
        EXPECT_TRUE(stProc.Wait(kWaitMs, &stRes.s32Exit)) << "nvrmt did not finish";
        stRes.strOut = stProc.Stdout();
        stRes.strErr = stProc.Stderr();
        return stRes;
    }
    ToolResult RunTool(const std::vector<std::string> &vecArgs)
    {
        auto pProc = StartTool(vecArgs);
        return FinishTool(*pProc);
    }

    /* In-process raw client: sends bytes, reads until the end line. */
    std::string RawExchange(const std::string &strSend, int s32Answers)
    {
        int s32Fd = BP_SOCK_ConnectLocal(BP_MT_SOCK_PATH);
        EXPECT_GE(s32Fd, 0);
        // With MSG_NOSIGNAL a connection already closed by the server makes send fail with EPIPE;
        // otherwise SIGPIPE would kill the whole test binary.
        EXPECT_EQ(send(s32Fd, strSend.data(), strSend.size(), MSG_NOSIGNAL), static_cast<ssize_t>(strSend.size()));
        std::string strGot;
        char acBuf[4096];
        int s32Ends = 0;
        while (s32Ends < s32Answers) {
            long n = TestReadWithin(s32Fd, acBuf, sizeof(acBuf), kWaitMs);
            // A close, an error or a time-out ends the exchange early. The caller gets what has
            // arrived and fails on the missing end line.
            if (n <= 0)
                break;
            strGot.append(acBuf, static_cast<size_t>(n));
            // Counted afresh over all the text after each read, because a marker may be split
            // between two reads, such as "\n.EN" and then "D 0 ok".
            s32Ends = 0;
            for (size_t ulAt = 0; (ulAt = strGot.find("\n.END ", ulAt)) != std::string::npos; ++ulAt)
                ++s32Ends;
            // The search above needs a line break before the marker, so an answer without output,
            // whose end line is the very first text, is counted here.
            if (strGot.rfind(".END ", 0) == 0)
                ++s32Ends;
        }
        close(s32Fd);
        return strGot;
    }

    // Created with the fixture, so the root is in place before SetUp starts the server, whose
    // socket lies below it.
    TestRoot m_root;
    uint32_t m_hSet = 0;
    int m_s32Tools = 0;
    std::mutex m_mtx;
    std::vector<std::string> m_vecSevere;
};

TEST_F(MtTest, NvrmtRunsModuleCommandInItsDispatcherAndPrintsOutput)
{
    ToolResult stRes = RunTool({"run", "mttest", "show", "7"});
    EXPECT_EQ(stRes.s32Exit, 0) << stRes.strErr;
    EXPECT_NE(stRes.strOut.find(" Channel     State"), std::string::npos) << stRes.strOut;
    EXPECT_NE(stRes.strOut.find(" 7           Online"), std::string::npos) << stRes.strOut;
    EXPECT_EQ(g_stProbe.s32Calls.load(), 1);
    EXPECT_EQ(g_stProbe.s32OutOfContext.load(), 0);
    EXPECT_EQ(g_stProbe.s64LastParam.load(), 7);

    /* A trailing parameter may be left out; the handler sees it absent. */
    stRes = RunTool({"run", "mttest", "show"});
    // A missing parameter is no protocol error: the command ran, so the status is 0 and the
    // complaint arrives as ordinary output.
    EXPECT_EQ(stRes.s32Exit, 0) << stRes.strErr;
    EXPECT_NE(stRes.strOut.find("Get param failed"), std::string::npos);

    /* Hex parameters and two-level commands with a text parameter. */
    stRes = RunTool({"run", "mttest", "show", "0x10"});
    EXPECT_EQ(stRes.s32Exit, 0) << stRes.strErr;
    EXPECT_EQ(g_stProbe.s64LastParam.load(), 16);
    /* A maximum of -1 is no maximum. */
    stRes = RunTool({"run", "mttest", "status", "4000000000"});
    EXPECT_EQ(stRes.s32Exit, 0) << stRes.strErr;
    EXPECT_EQ(g_stProbe.s64LastParam.load(), 4000000000);
    // Read as octal, 010 would give 8.
    stRes = RunTool({"run", "mttest", "status", "010"}); /* not octal */
    EXPECT_EQ(g_stProbe.s64LastParam.load(), 10);
    stRes = RunTool({"run", "mttest", "guard", "cache", "front"});
    EXPECT_EQ(stRes.s32Exit, 0) << stRes.strErr;
    EXPECT_NE(stRes.strOut.find("cache of front"), std::string::npos);

    stRes = RunTool({"run", "mttest", "helper"});
    EXPECT_EQ(stRes.s32Exit, 0) << stRes.strErr;
    EXPECT_NE(stRes.strOut.find("from helper thread"), std::string::npos);
}

TEST_F(MtTest, BadRequestsGetAnErrorAndRunNothing)
{
    struct Case {
        std::vector<std::string> vecArgs;
        int s32Exit;
        const char *pszErr;
    };
    // Status 1 goes with refusals that the server sent, status 2 with those for wrong usage. The
    // last case passes "1 2" as one argument; put on a request line, where blanks separate the
    // words, it would turn into two parameters.
    const Case astCases[] = {
        {{"run", "mttest", "show", "abc"}, 1, "error 102: parameter 1 <Integer>: not an integer"},
        {{"run", "mttest", "show", "65"}, 1, "out of range (1 to 64)"},
        {{"run", "mttest", "show", "0"}, 1, "out of range (1 to 64)"},
        {{"run", "mttest", "show", "99999999999999999999999"}, 1, "not an integer"},
        {{"run", "mttest", "show", "7x"}, 1, "not an integer"},
        {{"run", "mttest", "show", "1", "2"}, 1, "too many parameters; usage: show <Integer>"},
        {{"run", "mttest", "status", "-1"}, 1, "out of range (at least 0)"},
        {{"run", "mttest", "guard", "cache", "muchtoolong"}, 1, "length out of range"},
        {{"run", "mttest", "nosuch"}, 1, "error 108: unknown command"},
        {{"run", "nomod", "show"}, 1, "error 103: no commands for nomod"},
        {{"run", "mttest"}, 2, "usage"},
        {{"frobnicate"}, 2, "usage"},
        {{"run", "mttest", "show", "1 2"}, 2, "blank or control character"},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.vecArgs.back());
        ToolResult stRes = RunTool(stCase.vecArgs);
        EXPECT_EQ(stRes.s32Exit, stCase.s32Exit);
        EXPECT_NE(stRes.strErr.find(stCase.pszErr), std::string::npos) << stRes.strErr;
    }
    EXPECT_EQ(g_stProbe.s32Calls.load(), 0);
}

TEST_F(MtTest, ListShowsEveryCommandWithOwnerUsageAndHelp)
{
    ToolResult stRes = RunTool({"list"});
    ASSERT_EQ(stRes.s32Exit, 0) << stRes.strErr;
    // Whole rows are compared, padding included, so a changed column width fails here. The two
    // coresys rows come from the set's built-in commands.
    const char *apszWant[] = {
        "mttest       show <Integer>                   To Display test table",
        "mttest       guard cache <String>             To display cache",
        "coresys      clock advance <Integer>          To Advance the virtual clock",
        "coresys      mem                              To Display memory held per owner",
    };
    for (const char *psz : apszWant)
        EXPECT_NE(stRes.strOut.find(psz), std::string::npos) << psz << "\n" << stRes.strOut;

    /* The commands of a module that is gone are forgotten. */
    ASSERT_EQ(BP_ModDeInit(g_hTestMod), 0u);
    stRes = RunTool({"list"});
    EXPECT_EQ(stRes.strOut.find("mttest"), std::string::npos) << stRes.strOut;
    stRes = RunTool({"run", "mttest", "show", "1"});
    EXPECT_EQ(stRes.s32Exit, 1);
}

TEST_F(MtTest, SystemSetCommandWaitsForTheMainLoop)
{
    BP_LOG_SetLevel(BP_LOG_NOTICE);
    auto pProc = StartTool({"run", "coresys", "loglevel", "4"});
    // Waiting for the queue is what gives the next checks their meaning: before the request has
    // arrived, the level would be unchanged anyway.
    ASSERT_TRUE(pProc->WaitFor([this] { return BP_MT_SysPending(m_hSet) == 1; }, kWaitMs));
    /* Queued, not run: nothing changed and the operator still waits. */
    EXPECT_EQ(BP_LOG_GetLevel(), static_cast<uint32_t>(BP_LOG_NOTICE));
    EXPECT_TRUE(pProc->Running());

    // Runs the queued command in this thread, which plays the main loop. Only then does the tool
    // receive its answer.
    ASSERT_EQ(BP_MT_ExecSysMtCmd(m_hSet), 0u);
    ToolResult stRes = FinishTool(*pProc);
    EXPECT_EQ(stRes.s32Exit, 0) << stRes.strErr;
    EXPECT_NE(stRes.strOut.find(" LogLevel    4"), std::string::npos) << stRes.strOut;
    EXPECT_EQ(BP_LOG_GetLevel(), static_cast<uint32_t>(BP_LOG_ERROR));
    EXPECT_EQ(BP_MT_SysPending(m_hSet), 0u);
    EXPECT_EQ(BP_MT_ExecSysMtCmd(m_hSet + 1000), BP_E_NOTFOUND);
}

/* The main loop's wait is in host time and ends when a command comes, so
 * the system set answers even while a virtual platform clock stands still;
 * an unknown set waits the whole time (a loop around it never spins). */
TEST_F(MtTest, MainLoopWaitEndsWhenACommandIsQueued)
{
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    EXPECT_EQ(BP_MT_WaitSysMtCmd(m_hSet, 1), 0u);
    auto tBegin = std::chrono::steady_clock::now();
    // Only a lower limit is checked on the elapsed time, since an upper one would depend on how
    // busy the host is.
    EXPECT_EQ(BP_MT_WaitSysMtCmd(m_hSet + 1000, 50), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - tBegin, std::chrono::milliseconds(50));

    auto pProc = StartTool({"run", "coresys", "clock"});
    // The wait also covers the start of the tool process. It only reports that a command is
    // queued; the call after it has to run the command.
    EXPECT_EQ(BP_MT_WaitSysMtCmd(m_hSet, 20000), 1u);
    ASSERT_EQ(BP_MT_ExecSysMtCmd(m_hSet), 0u);
    ToolResult stRes = FinishTool(*pProc);
    SYS_ClockSetMode(SYS_CLOCK_REAL);
    EXPECT_EQ(stRes.s32Exit, 0) << stRes.strErr;
    EXPECT_NE(stRes.strOut.find("virtual"), std::string::npos) << stRes.strOut;
}

/* The main loop, for the commands of the system set. */
class MainLoopPump {
public:
    // Takes the place of the main loop for tests that need "coresys" commands answered while
    // RunTool blocks. It polls the set every 2 ms until the destructor raises the flag.
    explicit MainLoopPump(uint32_t hSet) : m_thr([this, hSet] {
        while (!m_bStop) {
            BP_MT_ExecSysMtCmd(hSet);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    })
    {
    }
    // The thread uses m_bStop, so it must be joined before the members go. As a local of the test
    // body, the pump is also gone before TearDown resets the set it polls.
    ~MainLoopPump()
    {
        m_bStop = true;
        m_thr.join();
    }

private:
    // Must stay declared above m_thr: members are initialised in declaration order, and the thread
    // reads the flag as soon as it starts.
    std::atomic<bool> m_bStop{false};
    std::thread m_thr;
};

TEST_F(MtTest, SystemSetCommandsReportState)
{
    MainLoopPump stPump(m_hSet);

    ToolResult stRes = RunTool({"run", "coresys", "modules"});
    EXPECT_EQ(stRes.s32Exit, 0) << stRes.strErr;
    EXPECT_NE(stRes.strOut.find("mttest"), std::string::npos) << stRes.strOut;

    /* The test module holds 1000 bytes in two blocks; its row names it. */
    uint32_t u32ModId = BP_ModIdOfHandle(g_hTestMod);
    // Both blocks must be held while the tool runs, as the table shows current holdings. The row
    // is compared exactly, 600 + 400 = 1000 bytes in 2 blocks, so nothing else may be charged to
    // this module at that moment.
    void *pA = BP_MEM_MallocEx(u32ModId, 600, __FILE__, __LINE__);
    void *pB = BP_MEM_MallocEx(u32ModId, 400, __FILE__, __LINE__);
    stRes = RunTool({"run", "coresys", "mem"});
    BP_MEM_FreeEx(&pA, __FILE__, __LINE__);
    BP_MEM_FreeEx(&pB, __FILE__, __LINE__);
    EXPECT_EQ(stRes.s32Exit, 0) << stRes.strErr;
    EXPECT_NE(stRes.strOut.find(" Owner       Name            Bytes           Blocks"), std::string::npos)
        << stRes.strOut;
    char szRow[128];
    snprintf(szRow, sizeof(szRow), "\r\n %-12u%-16s%-16u%-12u", u32ModId, "mttest", 1000u, 2u);
    EXPECT_NE(stRes.strOut.find(szRow), std::string::npos) << stRes.strOut;

    stRes = RunTool({"run", "coresys", "help"});
    EXPECT_EQ(stRes.s32Exit, 0) << stRes.strErr;
    EXPECT_NE(stRes.strOut.find("loglevel <Integer>"), std::string::npos) << stRes.strOut;
    // The help of a set covers its own commands only, so the test module must not appear.
    EXPECT_EQ(stRes.strOut.find("mttest"), std::string::npos) << stRes.strOut;

    stRes = RunTool({"run", "coresys", "loglevel", "9"});
    EXPECT_EQ(stRes.s32Exit, 1);
    EXPECT_NE(stRes.strErr.find("out of range (1 to 5)"), std::string::npos) << stRes.strErr;
}

TEST_F(MtTest, ClockAdvanceWorksOnlyOnAVirtualClock)
{
    MainLoopPump stPump(m_hSet);
    struct Case {
        SYS_CLOCK_MODE_E enMode;
        int s32Exit;
        const char *pszText;
    };
    const Case astCases[] = {
        {SYS_CLOCK_VIRTUAL, 0, "Mode        virtual"},
        {SYS_CLOCK_REAL, 1, "error 113: the clock is not virtual"},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszText);
        SYS_ClockSetMode(stCase.enMode);
        uint64_t u64Before = SYS_ClockMonoMs();
        ToolResult stRes = RunTool({"run", "coresys", "clock", "advance", "5000"});
        EXPECT_EQ(stRes.s32Exit, stCase.s32Exit);
        EXPECT_NE((stRes.strOut + stRes.strErr).find(stCase.pszText), std::string::npos)
            << stRes.strOut << stRes.strErr;
        if (stCase.enMode == SYS_CLOCK_VIRTUAL) {
            // Exact equality is possible because the virtual clock moves only when it is advanced.
            EXPECT_EQ(SYS_ClockMonoMs(), u64Before + 5000);
        }
        SYS_ClockSetMode(SYS_CLOCK_REAL);
    }
    ToolResult stRes = RunTool({"run", "coresys", "clock"});
    EXPECT_EQ(stRes.s32Exit, 0);
    EXPECT_NE(stRes.strOut.find("Mode        real"), std::string::npos) << stRes.strOut;
}

TEST_F(MtTest, OutputThatLooksLikeTheEndLineIsCarriedIntact)
{
    ToolResult stRes = RunTool({"run", "mttest", "dots"});
    EXPECT_EQ(stRes.s32Exit, 0) << stRes.strErr;
    // Both dotted lines arrive unchanged, and the text ends in a line break although the handler
    // printed none after "last".
    EXPECT_EQ(stRes.strOut, "first\n.END 0 forged\n..two dots\nlast\n");
}

TEST_F(MtTest, LongOutputArrivesInOrderAndIsCutAtTheCap)
{
    ToolResult stRes = RunTool({"run", "mttest", "bulk"});
    EXPECT_EQ(stRes.s32Exit, 0) << stRes.strErr;
    /* 1 MiB of rows, then the note; rows whole and in order up to the cut. */
    EXPECT_GT(stRes.strOut.size(), 1024u * 1024u);
    // The 64 bytes above the cap leave room for the note about the cut.
    EXPECT_LT(stRes.strOut.size(), 1024u * 1024u + 64u);
    EXPECT_NE(stRes.strOut.find("[output cut]"), std::string::npos);
    size_t ulAt = 0;
    // Stops at 10000 because the cap falls after about 11155 rows of 94 bytes; the first 10000
    // take 940,000 bytes and must all be there. Each search starts at the previous hit, so a row
    // out of order is not found.
    for (int i = 0; i < 10000; ++i) {
        char szRow[32];
        snprintf(szRow, sizeof(szRow), "\r\n row %05d ", i);
        ulAt = stRes.strOut.find(szRow, ulAt);
        ASSERT_NE(ulAt, std::string::npos) << "row " << i;
    }
}

TEST_F(MtTest, MalformedRawRequestsGetAnErrorAndTheServerGoesOn)
{
    struct Case {
        std::string strSend;
        int s32Answers;
        std::vector<std::string> vecEnds; /* end lines expected, in order */
    };
    // The sixth case sends three requests at once, the first ending in CR LF: each gets its own
    // answer, and the refused second one does not stop the third. The last case has no line break
    // at all, so the server must answer as soon as the line grows too long.
    const Case astCases[] = {
        {"\n", 1, {".END 102 empty request"}},
        {"bogus\n", 1, {".END 102 unknown request"}},
        {"run\n", 1, {".END 102 usage"}},
        {"run mttest show \x01\n", 1, {".END 102 control character"}},
        {"list extra\n", 1, {".END 102 unknown request"}},
        {"run mttest show 3\r\nrun mttest show 99\nlist\n", 3, {".END 0 ok", ".END 102 parameter", ".END 0 ok"}},
        {std::string(BP_MT_PROTO_MAX_LINE + 10, 'a'), 1, {".END 102 request too long"}},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.strSend.substr(0, 40));
        std::string strGot = RawExchange(stCase.strSend, stCase.s32Answers);
        size_t ulAt = 0;
        for (const auto &strEnd : stCase.vecEnds) {
            ulAt = strGot.find(strEnd, ulAt);
            ASSERT_NE(ulAt, std::string::npos) << strGot;
            // Steps past the match, so that two equal end lines in a row need two separate places
            // in the text.
            ++ulAt;
        }
    }
    EXPECT_EQ(g_stProbe.s32Calls.load(), 1); /* only "show 3" ran */
    EXPECT_EQ(g_stProbe.s64LastParam.load(), 3);
    // A new connection after all the bad ones shows that the server still accepts and runs
    // requests.
    ToolResult stRes = RunTool({"run", "mttest", "show", "5"});
    EXPECT_EQ(stRes.s32Exit, 0);
}

TEST_F(MtTest, ControlSocketIsPrivateAndSingle)
{
    struct stat st;
    ASSERT_EQ(stat(m_root.Path(BP_MT_SOCK_PATH).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(BP_MT_StartServer(), 0u); /* idempotent */

    /* A second process's server would find the socket answering. */
    BP_MT_StopServer();
    EXPECT_NE(stat(m_root.Path(BP_MT_SOCK_PATH).c_str(), &st), 0);
    /* A stale socket file is replaced. */
    m_root.WriteFile(BP_MT_SOCK_PATH, "");
    ASSERT_EQ(BP_MT_StartServer(), 0u);
    ToolResult stRes = RunTool({"run", "mttest", "show", "2"});
    EXPECT_EQ(stRes.s32Exit, 0);
}

TEST_F(MtTest, NoServerMeansConnectionError)
{
    BP_MT_StopServer();
    ToolResult stRes = RunTool({"list"});
    EXPECT_EQ(stRes.s32Exit, 3);
    EXPECT_NE(stRes.strErr.find("cannot connect"), std::string::npos);
}

TEST_F(MtTest, StoppingTheServerAnswersAWaitingOperator)
{
    auto pProc = StartTool({"run", "coresys", "mem"});
    // The request has to be in the queue before the server stops; otherwise the tool might fail to
    // connect and exit with 3 instead.
    ASSERT_TRUE(pProc->WaitFor([this] { return BP_MT_SysPending(m_hSet) == 1; }, kWaitMs));
    BP_MT_StopServer();
    ToolResult stRes = FinishTool(*pProc);
    EXPECT_EQ(stRes.s32Exit, 1);
    EXPECT_NE(stRes.strErr.find("114"), std::string::npos) << stRes.strErr;
    /* The cancelled request does not run later. */
    EXPECT_EQ(BP_MT_ExecSysMtCmd(m_hSet), 0u);
}

TEST_F(MtTest, OperatorGivesUpAfterThePlatformTimeOut)
{
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    auto pProc = StartTool({"run", "coresys", "mem"});
    ASSERT_TRUE(pProc->WaitFor([this] { return BP_MT_SysPending(m_hSet) == 1; }, kWaitMs));
    // Advanced only once the request is queued, so that its waiting time has already begun. The 31
    // seconds pass on this process's virtual clock alone, which the tool, a separate process, does
    // not share; the test itself takes no such time.
    SYS_ClockAdvance(31000);
    ToolResult stRes = FinishTool(*pProc);
    EXPECT_EQ(stRes.s32Exit, 1);
    EXPECT_NE(stRes.strErr.find("error 114: no answer in time"), std::string::npos) << stRes.strErr;
}

TEST_F(MtTest, RegistrationChecksItsDescriptors)
{
    const BP_MT_DESC_S stBlankName = {BP_MT_KIND_CMD, 0, "two words", "x", 0, 0};
    const BP_MT_DESC_S stWrongKind = {0x1234, 0, "odd", "x", 0, 0};
    const BP_MT_DESC_S stOther = {BP_MT_KIND_CMD, 0, "other", "x", 0, 0};
    struct Case {
        const char *pszWhat;
        uint32_t u32Want;
        uint32_t u32Got;
    };
    // The registrations run while this table is being built, in the order written; the loop below
    // only compares their results. All of them must be refused, which is why stOther can be used
    // again and again without becoming a duplicate itself.
    const Case astCases[] = {
        {"no handler", BP_E_NULL, BP_MT_RegMtCmd(g_hTestMod, nullptr, 1, &stOther, nullptr)},
        {"unknown module", BP_E_NOMOD, BP_MT_RegMtCmd(0xDEAD, ShowProc, 1, &stOther, nullptr)},
        {"no levels", BP_E_PARAM, BP_MT_RegMtCmd(g_hTestMod, ShowProc, 0, nullptr)},
        {"missing level", BP_E_NULL, BP_MT_RegMtCmd(g_hTestMod, ShowProc, 2, &stOther, nullptr)},
        {"blank in name", BP_E_PARAM, BP_MT_RegMtCmd(g_hTestMod, ShowProc, 1, &stBlankName, nullptr)},
        {"wrong kind", BP_E_PARAM, BP_MT_RegMtCmd(g_hTestMod, ShowProc, 1, &stWrongKind, nullptr)},
        {"parameter as level", BP_E_PARAM, BP_MT_RegMtCmd(g_hTestMod, ShowProc, 1, &g_stChanParam, nullptr)},
        {"level as parameter", BP_E_PARAM, BP_MT_RegMtCmd(g_hTestMod, ShowProc, 1, &stOther, &stOther, nullptr)},
        {"duplicate", BP_E_PARAM, BP_MT_RegMtCmd(g_hTestMod, ShowProc, 1, &g_stShowCmd, nullptr)},
        {"duplicate set", BP_E_PARAM, BP_MT_RegSysMtCmd("coresys", "again", &m_hSet)},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        EXPECT_EQ(stCase.u32Got, stCase.u32Want);
    }
    /* Printing with no operator waiting is harmless. */
    BP_MtPrint(g_hTestMod, "nobody %s", "listens");
}

} // namespace
