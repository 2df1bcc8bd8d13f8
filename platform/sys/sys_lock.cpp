#include "platform/sys/sys_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
    if (flock(s32Fd, LOCK_EX | LOCK_NB) != 0) {
        const int s32Errno = errno;
        const long lPid = LockHolderPid(s32Fd);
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
