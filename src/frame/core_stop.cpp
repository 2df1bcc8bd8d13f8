#include "src/frame/core_stop.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "platform/cfg/cfg_file.h"
#include "platform/drv/drv_stor.h"
#include "src/frame/core_mod.h"
#include "src/frame/user_func.h"
#include "src/net/net_email.h"

namespace {

/* The process ends once: by the stop on a signal or by a failed start,
 * whichever comes first; the other waits for that end. */
std::atomic<bool> g_bEnding{false};

[[noreturn]] void WaitForTheEnd()
{
    for (;;)
        (void)pause();
}

const char *StopSigName(int s32Sig)
{
    switch (s32Sig) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    default:
        return "signal";
    }
}

/* Runs on its own once armed: whatever the stop is stuck in (a lock, the
 * disk), only system calls that take no lock are used here. */
void StopWatchdog(uint32_t u32BoundMs)
{
    /* Signals are blocked in this thread: nothing cuts the wait short. */
    (void)poll(nullptr, 0, static_cast<int>(u32BoundMs));
    char acLine[96];
    const int s32Len =
        snprintf(acLine, sizeof(acLine), "[CORE] Stop did not end within %u ms, exit anyway\n", u32BoundMs);
    if (s32Len > 0) {
        (void)!write(STDOUT_FILENO, acLine, static_cast<size_t>(s32Len));
        (void)!write(STDERR_FILENO, acLine, static_cast<size_t>(s32Len));
    }
    _exit(CORE_STOP_TIMEOUT_EXIT);
}

/* The stop on a signal: recordings first (the data that is lost otherwise),
 * then the worker pools, the operation log and the settings. */
void StopWork(int s32Sig)
{
    CORE_StopRecording(StopSigName(s32Sig));
    CORE_StopWorkerPools();
    (void)BP_LOG_SpecLogForceFlush();
    (void)Cfg_Sync();
}

void StopThread(sigset_t stSet)
{
    int s32Sig = 0;
    while (sigwait(&stSet, &s32Sig) != 0) {
    }
    CORE_StopExit(s32Sig, CORE_STOP_BOUND_MS, StopWork);
}

} // namespace

uint32_t CORE_StopInstall()
{
    sigset_t stSet;
    sigset_t stOld;
    sigemptyset(&stSet);
    sigaddset(&stSet, SIGTERM);
    sigaddset(&stSet, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &stSet, &stOld) != 0)
        return BP_E_GENERAL;
    struct sigaction stDef = {};
    stDef.sa_handler = SIG_DFL;
    (void)sigaction(SIGTERM, &stDef, nullptr);
    (void)sigaction(SIGINT, &stDef, nullptr);
    try {
        std::thread(StopThread, stSet).detach();
    } catch (const std::system_error &) {
        (void)pthread_sigmask(SIG_SETMASK, &stOld, nullptr);
        return BP_E_GENERAL;
    }
    return 0;
}

void CORE_StopRecording(const char *pszWhy)
{
    DRV_SRShutdown();
    CORE_LOG(BP_LOG_NOTICE, 0, "Recording stopped for %s: segments closed, index final", pszWhy);
    printf("[CORE] Stop recording for %s ok...\n", pszWhy);
}

void CORE_StopExit(int s32Sig, uint32_t u32BoundMs, void (*pfnStop)(int s32Sig))
{
    if (g_bEnding.exchange(true))
        WaitForTheEnd();
    /* Armed before anything else: even the log may be what hangs. */
    try {
        std::thread(StopWatchdog, u32BoundMs).detach();
    } catch (const std::system_error &) {
        CORE_LOG(BP_LOG_SEVERE, BP_E_GENERAL, "Failed to start the stop watchdog, the stop is unbounded");
    }
    printf("[CORE] Stop on %s...\n", StopSigName(s32Sig));
    CORE_LOG(BP_LOG_NOTICE, 0, "----------------Core Stop----------------");
    pfnStop(s32Sig);
    printf("[CORE] Stop ok...\n");
    (void)fflush(stdout);
    /* Modules still run: exit handlers and static destructors would pull
     * their state away from under them. */
    _exit(0);
}

void CORE_StopWorkerPools()
{
    Email_JobPoolStop();
}

int CORE_FailedStartStatus(uint32_t u32Code)
{
    return u32Code >= 1 && u32Code <= 255 ? static_cast<int>(u32Code) : static_cast<int>(BP_E_GENERAL);
}

bool CORE_FailedStartDropsCfg()
{
    return Cfg_CreatedAtOpen() && USER_CredentialChecks() == 0;
}

void CORE_FailedStartExit(uint32_t u32Code)
{
    if (g_bEnding.exchange(true))
        WaitForTheEnd();
    CORE_StopWorkerPools();
    if (CORE_FailedStartDropsCfg() && Cfg_RemoveCreated() == 0)
        CORE_LOG(BP_LOG_NOTICE, 0, "Start-up failed: the configuration database it created is removed");
    /* The database kept is one file: after a crash the settings since its
     * last checkpoint are only in its log, and a person told to move the
     * database moves that file. */
    else if (Cfg_Close() != 0)
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Start-up failed: the configuration database could not be checkpointed");
    (void)BP_LOG_SpecLogForceFlush();
    (void)fflush(nullptr);
    _exit(CORE_FailedStartStatus(u32Code));
}

void CORE_HandOverExit(int s32Status)
{
    if (g_bEnding.exchange(true))
        WaitForTheEnd();
    CORE_StopRecording("a hand-over");
    CORE_StopWorkerPools();
    (void)BP_LOG_SpecLogForceFlush();
    (void)Cfg_Sync();
    (void)fflush(nullptr);
    _exit(s32Status);
}
