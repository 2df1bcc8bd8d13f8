/*
 * Atomic whole-file writes and plain reads of small state files.
 */
#include "platform/sys/sys_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sys/sys_path.h"

namespace {

// Replaces or reads one small file in a single call. A write builds the content in a temporary
// file through WriteAll, syncs it, renames it over the target and then lets SyncDir sync the
// directory; a failure up to the rename removes the temporary file again. A read fills the
// caller's string until end of file.
uint32_t WriteAll(int s32Fd, const std::string &strContent)
{
    size_t ulDone = 0;
    while (ulDone < strContent.size()) {
        ssize_t n = write(s32Fd, strContent.data() + ulDone, strContent.size() - ulDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 107;
        ulDone += static_cast<size_t>(n);
    }
    return 0;
}

void SyncDir(const std::string &strDir)
{
    int s32Fd = open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (s32Fd >= 0) {
        (void)fsync(s32Fd);
        close(s32Fd);
    }
}

} // namespace

uint32_t SYS_WriteFileAtomic(const std::string &strPath, const std::string &strContent, uint32_t u32Mode)
{
    if (strPath.empty())
        return 101;
    struct stat st {};
    if (lstat(strPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return 102;
    size_t ulSlash = strPath.rfind('/');
    // "/a/b.cfg" gives "/a"; "/b.cfg" has its only slash at 0 and gives "/".
    std::string strDir = ulSlash == std::string::npos || ulSlash == 0 ? std::string("/") : strPath.substr(0, ulSlash);
    if (SYS_MakeDirs(strDir) != 0)
        return 107;
    // The name stays in the target's directory because rename cannot cross file systems; a
    // leftover of the same name goes first, or O_EXCL would fail.
    std::string strTmp = strPath + ".tmp." + std::to_string(getpid());
    (void)unlink(strTmp.c_str());
    int s32Fd = open(strTmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, u32Mode);
    if (s32Fd < 0)
        return 107;
    uint32_t u32Ret = WriteAll(s32Fd, strContent);
    // Synced before the rename, so the target's name never points at content that has not reached
    // the disk.
    if (u32Ret == 0 && fsync(s32Fd) != 0)
        u32Ret = 107;
    close(s32Fd);
    if (u32Ret == 0 && rename(strTmp.c_str(), strPath.c_str()) != 0)
        u32Ret = 107;
    if (u32Ret != 0) {
        (void)unlink(strTmp.c_str());
        return u32Ret;
    }
    SyncDir(strDir);
    return 0;
}

uint32_t SYS_ReadFile(const std::string &strPath, std::string *pstrContent)
{
    if (strPath.empty() || pstrContent == nullptr)
        return 101;
    int s32Fd = open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (s32Fd < 0)
        return errno == ENOENT ? 108 : (errno == ELOOP ? 102 : 107);
    struct stat st {};
    if (fstat(s32Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(s32Fd);
        return 102;
    }
    // Cleared only after the checks: a refused file leaves the caller's string as it was, while a
    // read error can leave part of the content in it.
    pstrContent->clear();
    char acBuf[4096];
    for (;;) {
        ssize_t n = read(s32Fd, acBuf, sizeof(acBuf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(s32Fd);
            return 107;
        }
        if (n == 0)
            break;
        pstrContent->append(acBuf, static_cast<size_t>(n));
    }
    close(s32Fd);
    return 0;
}
