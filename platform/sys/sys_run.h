/*
 * The command runner: the only way the process starts another program.
 * Programs are given as argument vectors and started with posix_spawn; no
 * shell ever sees outside input. argv[0] is looked up under the root first
 * ("/usr/sbin/ifconfig" -> <root>/usr/sbin/ifconfig, a bare name on the
 * root's bin directories). With a root other than "/" nothing outside the
 * root is run, and PATH is limited to the root's bin directories, so a stand-in
 * tool tree can never reach the host's real tools. Symbolic links inside the
 * root are followed: whoever built the tree put them there. The child also
 * finds the root in NVR_ROOT, starts with default signal handling, stdin on
 * /dev/null and no descriptor above 2. Callable from any thread.
 */
#ifndef NVR_PLATFORM_SYS_RUN_H
#define NVR_PLATFORM_SYS_RUN_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct SYS_RUN_OPT_S {
    bool bNewSession = true;       /* setsid() in the child */
    bool bCaptureOutput = false;   /* collect stdout+stderr into strOutput */
    uint32_t u32TimeoutMs = 0;     /* 0: wait forever; else kill the child (SIGKILL) after it, platform time */
    std::string strOutput;         /* filled when bCaptureOutput */
};

/* Resolve argv[0] as the runner would. Empty when not found or refused. */
std::string SYS_RunResolve(const std::string &strProgram);

/* Run and wait. *ps32Status receives the wait status (as waitpid gives it).
 * Returns 0 when the child was started and reaped, 107 when the program is
 * not found, 102 when an argument holds a NUL byte, 100 when spawning failed
 * (or the child was reaped elsewhere), 114 on time-out (child killed; in its
 * own session the whole process group). The calling thread blocks; captured
 * output is capped at 1 MiB. */
uint32_t SYS_RunWait(const std::vector<std::string> &vecArgv, int32_t *ps32Status,
                     SYS_RUN_OPT_S *pstOpt = nullptr);

/* Calls of SYS_RunWait now waiting for their child. Whatever moves a virtual
 * clock by itself holds it meanwhile: a run's time-out is for a hung tool,
 * not for one a loaded machine is slow to start. */
uint32_t SYS_RunWaiting();

/* Start without waiting; the child is in its own session with descriptors
 * above 2 closed. *pPid receives its pid. Returns 0, 107, 102 or 100. The
 * caller reaps it (SYS_RunReap) or leaves it to run on. */
uint32_t SYS_RunStart(const std::vector<std::string> &vecArgv, pid_t *pPid);

/* Non-blocking reap; returns true when the child has ended (*ps32Status set)
 * or is no child of ours any more (status untouched). */
bool SYS_RunReap(pid_t pid, int32_t *ps32Status);

#endif
