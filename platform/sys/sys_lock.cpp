#include "platform/sys/sys_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/bp/bp_types.h"
#include "platform/sys/sys_path.h"

namespace {

/* The holder's pid as its file says, 0 when it says none yet (it may be
 * between taking the lock and writing). */
long LockHolderPid(int s32Fd)
{
    char szBuf[32] = {};
    const ssize_t lLen = pread(s32Fd, szBuf, sizeof(szBuf) - 1, 0);
    if (lLen <= 0)
        return 0;
    char *pszEnd = nullptr;
    const long lPid = strtol(szBuf, &pszEnd, 10);
    return pszEnd != szBuf && (*pszEnd == '\n' || *pszEnd == '\0') && lPid > 0 ? lPid : 0;
}

/* Whether a process with this pid exists now: the file keeps the pid of a
 * recorder that died, and a line naming a dead one sends a person hunting. */
bool PidLives(long lPid)
{
    return lPid > 0 && (kill(static_cast<pid_t>(lPid), 0) == 0 || errno == EPERM);
}

/* A lock found held is tried again this often before the start refuses:
 * whoever only tests it (flock(1) in a script, a person's probe) holds it
 * for an instant, and a start that gave up on the first try would refuse
 * itself for them. About 1.5 s of host time in all: the platform clock may
 * be virtual and nothing moves it this early. */
constexpr int kLockTries = 100;
constexpr long kLockGapNs = 15L * 1000 * 1000;

/* LOCK_EX on s32Fd, tried kLockTries times; 0 or the last errno. */
int TakeLock(int s32Fd)
{
    for (int i = 0;; i++) {
        if (flock(s32Fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK || i + 1 >= kLockTries)
            return errno;
        struct timespec stGap = {0, kLockGapNs};
        while (nanosleep(&stGap, &stGap) != 0 && errno == EINTR) {
        }
    }
}

} // namespace

uint32_t SYS_RootLock(std::string *pstrWhy)
{
    const std::string strPath = SYS_Path(SYS_ROOT_LOCK_FILE);
    const std::string strRoot = SYS_GetRoot();
    (void)SYS_MakeDirs(strPath.substr(0, strPath.rfind('/')));
    /* Kept open (and so locked) until the process ends; not through a
     * planted link, and not into the programs it runs, which may outlive it. */
    const int s32Fd = open(strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (s32Fd < 0) {
        *pstrWhy = "cannot open the root's lock " + strPath + ": " + strerror(errno);
        return BP_E_FILE;
    }
    if (const int s32Errno = TakeLock(s32Fd); s32Errno != 0) {
        long lPid = LockHolderPid(s32Fd);
        if (!PidLives(lPid))
            lPid = 0;
        close(s32Fd);
        if (s32Errno != EWOULDBLOCK) {
            *pstrWhy = "cannot lock the root's lock " + strPath + ": " + strerror(s32Errno);
            return BP_E_FILE;
        }
        *pstrWhy = std::string("nvrcore") + (lPid > 0 ? " (pid " + std::to_string(lPid) + ")" : "") +
                   " already runs on this root (" + strRoot + "); this start changed nothing";
        return BP_E_GENERAL;
    }
    const std::string strPid = std::to_string(getpid()) + "\n";
    if (ftruncate(s32Fd, 0) != 0 ||
        pwrite(s32Fd, strPid.data(), strPid.size(), 0) != static_cast<ssize_t>(strPid.size())) {
        *pstrWhy = "cannot write the root's lock " + strPath + ": " + strerror(errno);
        close(s32Fd);
        return BP_E_FILE;
    }
    return BP_OK;
}
