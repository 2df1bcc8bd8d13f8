/*
 * The orderly stop in a child process of its own (death tests): a signal
 * after the install reaches the stop thread and ends the process with 0,
 * even when the shell that started it left SIGINT ignored; a stop that
 * hangs is ended by the watchdog after its bound of host time, even with a
 * platform clock that never moves.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/cfg/cfg.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_stop.h"
#include "src/frame/user_func.h"
#include "tests/support/test_root.h"

namespace {

/* Longer than any bound here: a child still waiting this long has missed
 * its stop, and its status (1) says so. */
constexpr int kChildWaitMs = 20000;

void WaitLongThenFail()
{
    (void)poll(nullptr, 0, kChildWaitMs);
    _exit(1);
}

TEST(CoreStop, SignalAfterInstallStopsRecordingAndExitsZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct CASE_S {
        int s32Sig;
        bool bIgnoredBefore; /* as a non-interactive shell starts a background job */
        const char *pszLog;
    };
    const CASE_S astCases[] = {
        {SIGTERM, false, "Recording stopped for SIGTERM"},
        {SIGINT, false, "Recording stopped for SIGINT"},
        {SIGINT, true, "Recording stopped for SIGINT"},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.s32Sig);
        SCOPED_TRACE(stCase.bIgnoredBefore);
        EXPECT_EXIT(
            {
                if (stCase.bIgnoredBefore)
                    (void)signal(stCase.s32Sig, SIG_IGN);
                if (CORE_StopInstall() != 0)
                    _exit(2);
                (void)kill(getpid(), stCase.s32Sig);
                WaitLongThenFail();
            },
            testing::ExitedWithCode(0), stCase.pszLog);
    }
}

TEST(CoreStop, WatchdogEndsAStopThatHangsAfterItsBound)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    /* A stop that returns exits 0; one that hangs past the bound is ended
     * with 114 and says so (the hang returns by itself after a long host
     * wait, so a watchdog that never fires shows as exit 0). */
    struct CASE_S {
        void (*pfnStop)(int);
        int s32Exit;
        const char *pszOut;
    };
    const CASE_S astCases[] = {
        {[](int) {}, 0, "Core Stop"},
        {[](int) { (void)poll(nullptr, 0, kChildWaitMs); }, CORE_STOP_TIMEOUT_EXIT,
         "Stop did not end within 300 ms, exit anyway"},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.s32Exit);
        EXPECT_EXIT(
            {
                /* Host time bounds the stop, not the platform clock. */
                SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
                CORE_StopExit(SIGTERM, 300, stCase.pfnStop);
            },
            testing::ExitedWithCode(stCase.s32Exit), stCase.pszOut);
    }
}

/* A start that failed exits with its code when the code fits a status and
 * with 112 otherwise (a module's five-digit code would wrap, to 0 even);
 * when a stop on a signal is already under way, that stop ends the process
 * (exit 0) and the failed start waits for it. */
TEST(CoreStop, AFailedStartExitsWithItsStatusUnlessAStopIsUnderWay)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        uint32_t u32Code;
        int s32Status;
    } astCases[] = {{112, 112}, {102, 102}, {1, 1}, {0, 112}, {256, 112}, {51200, 112}, {70002, 112}};
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.u32Code);
        EXPECT_EQ(st.s32Status, CORE_FailedStartStatus(st.u32Code));
        EXPECT_EXIT(CORE_FailedStartExit(st.u32Code), testing::ExitedWithCode(st.s32Status), "");
    }
    static std::atomic<bool> s_bStopping{false};
    EXPECT_EXIT(
        {
            std::thread([] {
                CORE_StopExit(SIGTERM, 5000, [](int) {
                    s_bStopping = true;
                    (void)poll(nullptr, 0, 300);
                });
            }).detach();
            for (int i = 0; i < 5000 && !s_bStopping; ++i)
                (void)poll(nullptr, 0, 1);
            CORE_FailedStartExit(112);
        },
        testing::ExitedWithCode(0), "");
}

/* A start that fails removes the configuration database it created, so
 * that the next start reads factory.conf again, but never once a peer's
 * password was checked (a client login, an ONVIF or RTSP digest or basic
 * check, a server looking a password up): that peer may have changed a
 * setting meanwhile. A database kept is one file, its log gone. */
TEST(CoreStop, AFailedStartKeepsTheDatabaseItCreatedOnceAPasswordWasChecked)
{
    /* The child must see this test's root: forked, not run again. */
    GTEST_FLAG_SET(death_test_style, "fast");
    const struct {
        const char *pszHow;
        void (*pfnPeer)();
        bool bKept;
    } astCases[] = {
        {"no peer", [] {}, false},
        {"basic", [] {
             uint32_t u32Dyn = 0;
             (void)USER_CheckBasic("YWRtaW46MTIzNDU2", &u32Dyn);
         },
         true},
        {"digest", [] {
             const USER_DIGEST_S stCtx = {.pszUserName = "admin", .pszRealm = "r", .pszNonce = "n", .pszUri = "/",
                                          .pszResponse = "0", .pszQop = nullptr, .pszCnonce = nullptr,
                                          .pszNc = nullptr};
             uint32_t u32Dyn = 0;
             (void)USER_CheckDigest("GET", &stCtx, &u32Dyn);
         },
         true},
        {"password look-up", [] {
             char szPlain[24] = {};
             (void)USER_GetUserPasswd("admin", sizeof(szPlain), szPlain, 0, nullptr, nullptr);
         },
         true},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszHow);
        TestRoot stRoot;
        const std::string strDb = stRoot.Path(CFG_DB_FILE);
        EXPECT_EXIT(
            {
                if (Cfg_Init(CFG_INIT_NORMAL) != 0 || !Cfg_CreatedAtOpen())
                    _exit(3);
                st.pfnPeer();
                CORE_FailedStartExit(112);
            },
            testing::ExitedWithCode(112), "");
        EXPECT_EQ(st.bKept, std::filesystem::exists(strDb));
        EXPECT_FALSE(std::filesystem::exists(strDb + "-wal"));
        EXPECT_FALSE(std::filesystem::exists(strDb + "-shm"));
    }
}

/* A program that takes the box over ends the process with the status it
 * asks for, recordings stopped, and without exit handlers: a running thread
 * whose object a static destructor would destroy never aborts it. */
TEST(CoreStop, AHandOverExitsWithItsStatusWithoutExitHandlers)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::thread s_thrRunning(WaitLongThenFail);
            CORE_HandOverExit(7);
        },
        testing::ExitedWithCode(7), "Recording stopped for a hand-over");
}

} // namespace
