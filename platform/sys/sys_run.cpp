/*
 * The command runner. Children are started with posix_spawn from a resolved
 * path and an argument vector, so nothing in an argument is ever parsed by a
 * shell. The child starts with default signal dispositions and an empty
 * signal mask (the process ignores SIGPIPE; its tools must not), stdin on
 * /dev/null and every descriptor above 2 closed.
 */
#include "platform/sys/sys_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/bp/bp_types.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_path.h"

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define SYS_RUN_HAVE_CLOSEFROM 1
#else
#define SYS_RUN_HAVE_CLOSEFROM 0
#include <dirent.h>
#endif

extern char **environ;

namespace {

std::atomic<uint32_t> g_u32Waiting{0};

/* Counts one SYS_RunWait for as long as it waits. */
struct WaitCount {
    WaitCount() { g_u32Waiting++; }
    ~WaitCount() { g_u32Waiting--; }
    WaitCount(const WaitCount &) = delete;
    WaitCount &operator=(const WaitCount &) = delete;
};

/* The root's program directories, searched in this order for a bare name. */
const char *const g_apszBinDirs[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

/* Captured output beyond this is read and dropped, so a chatty tool cannot
 * grow the process without bound. */
constexpr size_t kMaxOutput = 1u << 20;

bool IsExecutable(const std::string &strPath)
{
    struct stat stSt;
    return !strPath.empty() && stat(strPath.c_str(), &stSt) == 0 && S_ISREG(stSt.st_mode) &&
           access(strPath.c_str(), X_OK) == 0;
}

bool HasNul(const std::string &str)
{
    return str.find('\0') != std::string::npos;
}

/* The child's environment: ours, with PATH (and NVR_ROOT) pointing into the
 * root when the root is not "/". */
std::vector<std::string> ChildEnv()
{
    std::vector<std::string> vecEnv;
    const std::string strRoot = SYS_GetRoot();
    bool bRooted = strRoot != "/";
    for (char **ppsz = environ; ppsz != nullptr && *ppsz != nullptr; ppsz++) {
        if (bRooted && (strncmp(*ppsz, "PATH=", 5) == 0 || strncmp(*ppsz, "NVR_ROOT=", 9) == 0))
            continue;
        vecEnv.emplace_back(*ppsz);
    }
    if (bRooted) {
        std::string strPath = "PATH=";
        for (const char *pszDir : g_apszBinDirs) {
            if (strPath.size() > 5)
                strPath += ':';
            strPath += strRoot + pszDir;
        }
        vecEnv.push_back(strPath);
        vecEnv.push_back("NVR_ROOT=" + strRoot);
    }
    return vecEnv;
}

std::vector<char *> CharVec(std::vector<std::string> &vecStr)
{
    std::vector<char *> vec;
    vec.reserve(vecStr.size() + 1);
    for (auto &str : vecStr)
        vec.push_back(str.data());
    vec.push_back(nullptr);
    return vec;
}

#if !SYS_RUN_HAVE_CLOSEFROM
/* Without closefrom in the spawn actions: mark every descriptor above 2
 * close-on-exec. A descriptor another thread opens meanwhile may leak. */
void MarkCloexec()
{
    DIR *pDir = opendir("/proc/self/fd");
    if (pDir == nullptr)
        return;
    int s32Own = dirfd(pDir);
    while (struct dirent *pEnt = readdir(pDir)) {
        int s32Fd = atoi(pEnt->d_name);
        if (s32Fd > 2 && s32Fd != s32Own)
            fcntl(s32Fd, F_SETFD, fcntl(s32Fd, F_GETFD) | FD_CLOEXEC);
    }
    closedir(pDir);
}
#endif

/* Spawns the program; s32OutFd >= 0 becomes the child's stdout and stderr. */
uint32_t Spawn(const std::vector<std::string> &vecArgv, bool bNewSession, int s32OutFd, pid_t *pPid)
{
    if (vecArgv.empty())
        return BP_E_FILE;
    for (const auto &str : vecArgv) {
        if (HasNul(str))
            return BP_E_PARAM;
    }
    std::string strExe = SYS_RunResolve(vecArgv[0]);
    if (strExe.empty())
        return BP_E_FILE;

    std::vector<std::string> vecArgs = vecArgv;
    std::vector<std::string> vecEnv = ChildEnv();
    std::vector<char *> vecArgp = CharVec(vecArgs);
    std::vector<char *> vecEnvp = CharVec(vecEnv);

    posix_spawn_file_actions_t stActs;
    posix_spawnattr_t stAttr;
    posix_spawn_file_actions_init(&stActs);
    posix_spawnattr_init(&stAttr);

    int s32Err = posix_spawn_file_actions_addopen(&stActs, 0, "/dev/null", O_RDONLY, 0);
    if (s32Err == 0 && s32OutFd >= 0) {
        s32Err = posix_spawn_file_actions_adddup2(&stActs, s32OutFd, 1);
        if (s32Err == 0)
            s32Err = posix_spawn_file_actions_adddup2(&stActs, s32OutFd, 2);
    }
#if SYS_RUN_HAVE_CLOSEFROM
    if (s32Err == 0)
        s32Err = posix_spawn_file_actions_addclosefrom_np(&stActs, 3);
#else
    MarkCloexec();
#endif
    sigset_t stDef;
    sigset_t stMask;
    sigfillset(&stDef);
    sigdelset(&stDef, SIGKILL);
    sigdelset(&stDef, SIGSTOP);
    sigemptyset(&stMask);
    short s16Flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (bNewSession)
        s16Flags |= POSIX_SPAWN_SETSID;
    if (s32Err == 0)
        s32Err = posix_spawnattr_setsigdefault(&stAttr, &stDef);
    if (s32Err == 0)
        s32Err = posix_spawnattr_setsigmask(&stAttr, &stMask);
    if (s32Err == 0)
        s32Err = posix_spawnattr_setflags(&stAttr, s16Flags);

    pid_t pid = -1;
    if (s32Err == 0)
        s32Err = posix_spawn(&pid, strExe.c_str(), &stActs, &stAttr, vecArgp.data(), vecEnvp.data());
    posix_spawn_file_actions_destroy(&stActs);
    posix_spawnattr_destroy(&stAttr);
    if (s32Err != 0)
        return BP_E_FAILED;
    *pPid = pid;
    return BP_OK;
}

void ReadSome(int &s32Fd, std::string &strOut)
{
    char acBuf[4096];
    for (;;) {
        ssize_t n = read(s32Fd, acBuf, sizeof(acBuf));
        if (n > 0) {
            size_t ulRoom = kMaxOutput - std::min(kMaxOutput, strOut.size());
            strOut.append(acBuf, std::min(static_cast<size_t>(n), ulRoom));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno != EAGAIN) {
            close(s32Fd);
            s32Fd = -1;
        }
        return;
    }
}

/* A descriptor that polls readable when the child ends; -1 on kernels
 * without pidfd (the wait loop then polls in short slices). */
int PidFdOpen(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

void KillChild(pid_t pid, bool bGroup)
{
    /* A child in its own session leads its process group: take the group,
     * so a script's own children die with it. */
    if (bGroup)
        kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

int32_t ReapBlocking(pid_t pid)
{
    int s32Status = 0;
    while (waitpid(pid, &s32Status, 0) < 0 && errno == EINTR) {
    }
    return s32Status;
}

/* Real milliseconds to block before the next look at the child and the
 * clock: the rest of the time-out scaled to real time, in virtual mode a
 * short slice (time moves under SYS_ClockAdvance, not by itself). */
int SliceMs(uint64_t u64DeadlineMs, bool bHavePidfd)
{
    int s32Cap = bHavePidfd ? 1000 : 10;
    if (u64DeadlineMs == 0)
        return s32Cap;
    if (SYS_ClockGetMode() == SYS_CLOCK_VIRTUAL)
        return std::min(s32Cap, 10);
    uint64_t u64Now = SYS_ClockMonoMs();
    uint64_t u64Left = u64DeadlineMs > u64Now ? u64DeadlineMs - u64Now : 0;
    uint64_t u64Scale = SYS_ClockGetScale();
    uint64_t u64Real = (u64Left + u64Scale - 1) / u64Scale;
    return static_cast<int>(std::clamp<uint64_t>(u64Real, 1, static_cast<uint64_t>(s32Cap)));
}

} // namespace

std::string SYS_RunResolve(const std::string &strProgram)
{
    if (strProgram.empty() || HasNul(strProgram))
        return std::string();
    if (strProgram.find('/') != std::string::npos) {
        /* Only absolute names, taken under the root; "./x" or "bin/x" would
         * depend on the working directory. */
        if (strProgram[0] != '/')
            return std::string();
        std::string strPath = SYS_Path(strProgram.c_str());
        return IsExecutable(strPath) ? strPath : std::string();
    }
    for (const char *pszDir : g_apszBinDirs) {
        std::string strPath = SYS_PathJoin(pszDir, strProgram);
        if (IsExecutable(strPath))
            return strPath;
    }
    if (SYS_GetRoot() != "/")
        return std::string();
    /* Root "/": the host's own PATH after its standard directories. */
    const char *pszPath = getenv("PATH");
    std::string strList = pszPath != nullptr ? pszPath : "";
    size_t ulPos = 0;
    while (ulPos < strList.size()) {
        size_t ulEnd = strList.find(':', ulPos);
        if (ulEnd == std::string::npos)
            ulEnd = strList.size();
        std::string strDir = strList.substr(ulPos, ulEnd - ulPos);
        if (!strDir.empty() && strDir[0] == '/') {
            std::string strPath = SYS_PathJoin(strDir.c_str(), strProgram);
            if (IsExecutable(strPath))
                return strPath;
        }
        ulPos = ulEnd + 1;
    }
    return std::string();
}

uint32_t SYS_RunWaiting()
{
    return g_u32Waiting.load();
}

uint32_t SYS_RunWait(const std::vector<std::string> &vecArgv, int32_t *ps32Status, SYS_RUN_OPT_S *pstOpt)
{
    const WaitCount stCount;
    SYS_RUN_OPT_S stDefault;
    SYS_RUN_OPT_S &stOpt = pstOpt != nullptr ? *pstOpt : stDefault;
    stOpt.strOutput.clear();

    /* The time-out counts from before the spawn: a clock advanced once the
     * child runs is always seen against a fixed deadline. */
    uint64_t u64DeadlineMs = stOpt.u32TimeoutMs != 0 ? SYS_ClockMonoMs() + stOpt.u32TimeoutMs : 0;

    int as32Pipe[2] = {-1, -1};
    if (stOpt.bCaptureOutput && pipe2(as32Pipe, O_CLOEXEC) != 0)
        return BP_E_FAILED;
    pid_t pid = -1;
    uint32_t u32Ret = Spawn(vecArgv, stOpt.bNewSession, as32Pipe[1], &pid);
    if (as32Pipe[1] >= 0)
        close(as32Pipe[1]);
    if (u32Ret != BP_OK) {
        if (as32Pipe[0] >= 0)
            close(as32Pipe[0]);
        return u32Ret;
    }
    int s32OutFd = as32Pipe[0];
    if (s32OutFd >= 0)
        fcntl(s32OutFd, F_SETFL, fcntl(s32OutFd, F_GETFL) | O_NONBLOCK);
    int s32PidFd = PidFdOpen(pid);

    int32_t s32Status = 0;
    bool bTimedOut = false;
    bool bLost = false;
    for (;;) {
        pid_t r = waitpid(pid, &s32Status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR) {
            /* Reaped elsewhere (SIGCHLD ignored): no status to give. */
            bLost = true;
            break;
        }
        if (u64DeadlineMs != 0 && SYS_ClockMonoMs() >= u64DeadlineMs) {
            KillChild(pid, stOpt.bNewSession);
            s32Status = ReapBlocking(pid);
            bTimedOut = true;
            break;
        }
        struct pollfd astFds[2];
        nfds_t n = 0;
        if (s32PidFd >= 0)
            astFds[n++] = {.fd = s32PidFd, .events = POLLIN, .revents = 0};
        if (s32OutFd >= 0)
            astFds[n++] = {.fd = s32OutFd, .events = POLLIN, .revents = 0};
        poll(astFds, n, SliceMs(u64DeadlineMs, s32PidFd >= 0));
        if (s32OutFd >= 0)
            ReadSome(s32OutFd, stOpt.strOutput);
    }
    /* What the child wrote before it ended; a daemon it left behind may
     * hold the pipe open, so stop at the first empty read. */
    if (s32OutFd >= 0) {
        ReadSome(s32OutFd, stOpt.strOutput);
        if (s32OutFd >= 0)
            close(s32OutFd);
    }
    if (s32PidFd >= 0)
        close(s32PidFd);
    if (ps32Status != nullptr)
        *ps32Status = s32Status;
    if (bLost)
        return BP_E_FAILED;
    return bTimedOut ? BP_E_TIMEOUT : BP_OK;
}

uint32_t SYS_RunStart(const std::vector<std::string> &vecArgv, pid_t *pPid)
{
    pid_t pid = -1;
    uint32_t u32Ret = Spawn(vecArgv, true, -1, &pid);
    if (u32Ret == BP_OK && pPid != nullptr)
        *pPid = pid;
    return u32Ret;
}

bool SYS_RunReap(pid_t pid, int32_t *ps32Status)
{
    int s32Status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &s32Status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return false;
    if (r == pid && ps32Status != nullptr)
        *ps32Status = s32Status;
    return true;
}
