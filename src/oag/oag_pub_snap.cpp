/*
 * Pictures fetched from camera URLs into the snapshot directory, with its
 * guard: the directory is ours (made 0700, never a link), holds at most
 * 10 MiB of files no older than 300 s, and a download is http or https
 * only, without redirects, at most 2 MiB, and aborted when fewer than one
 * byte a second came for 3 s of platform time.
 */
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string>

#include "platform/bp/bp.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_path.h"
#include "src/oag/oag_pub.h"

namespace {

constexpr const char *kSnapDir = "/tmp/Snapshot/";
// The limits are inclusive: the tests below use a strict greater-than, so a directory of exactly
// 10485760 bytes and a picture of exactly 2097152 bytes still pass.
constexpr uint64_t kDirMaxBytes = 10485760;
constexpr uint64_t kFileMaxBytes = 2097152;
constexpr int64_t kMaxAgeSec = 300;
constexpr uint64_t kLowSpeedWindowMs = 3000;

// One download's state. It lives on the stack of OAG_PUB_DownLoadDataWithUri and is handed to both
// curl callbacks: the write callback advances u64Written, and the progress callback measures the
// speed from it. It must outlive curl_easy_perform().
struct DOWN_CTX_S {
    int s32Fd;
    uint64_t u64Written;
    uint64_t u64WindowStartMs; /* 0: no window yet */
    uint64_t u64WindowStartBytes;
    dev_t ulDev; /* the file being written, never deleted as old */
    ino_t ulIno;
};

/* Without the trailing slash, so lstat() sees a link as a link. */
std::string SnapDirPath()
{
    std::string str = SYS_Path(kSnapDir);
    // Stops at one character, so a path that is just "/" is not emptied.
    while (str.size() > 1 && str.back() == '/')
        str.pop_back();
    return str;
}

/* The directory exists as a real directory of this process's user. */
bool IsOurDir(const std::string &strDir)
{
    struct stat st = {};
    if (lstat(strDir.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

/* Makes the directory (0700) when missing; refuses a link or another
 * user's directory. 0 or 100. */
uint32_t EnsureSnapDir()
{
    std::string strDir = SnapDirPath();
    if (strDir.empty())
        return BP_E_FAILED;
    struct stat st = {};
    if (lstat(strDir.c_str(), &st) != 0) {
        // Only the parents go through SYS_MakeDirs. The last component is made by mkdir() here, so
        // that it gets mode 0700. EEXIST is accepted because somebody may have made the directory
        // since the lstat(); what is there is then judged by IsOurDir like a directory that
        // existed before.
        std::string strParent = strDir.substr(0, strDir.find_last_of('/'));
        (void)SYS_MakeDirs(strParent);
        if (mkdir(strDir.c_str(), 0700) != 0 && errno != EEXIST)
            return BP_E_FAILED;
    }
    return IsOurDir(strDir) ? BP_OK : BP_E_FAILED;
}

/* Sums the sizes of the directory's fresh files, deleting old ones (but
 * not the download's own file, pstKeep). *pbOversized tells whether u64New
 * more bytes would exceed the limit. */
uint32_t __OAG_PUB_CheckDirSize(uint64_t u64New, bool *pbOversized, const struct stat *pstKeep)
{
    if (pbOversized == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    std::string strDir = SnapDirPath();
    // O_NOFOLLOW makes the open fail on a link, and the files are then examined and deleted
    // relative to this descriptor, so a later rename of the path cannot lead the deletions
    // elsewhere.
    int s32DirFd = strDir.empty() ? -1 : open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *pDir = s32DirFd < 0 ? nullptr : fdopendir(s32DirFd);
    // Once fdopendir() succeeded, the stream owns the descriptor and closedir() closes both. The
    // descriptor is closed by itself only when no stream was made, otherwise it would be closed
    // twice.
    if (pDir == nullptr || !IsOurDir(strDir)) {
        if (pDir != nullptr)
            (void)closedir(pDir);
        else if (s32DirFd >= 0)
            (void)close(s32DirFd);
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to Open Snapshot Dir.");
        return BP_E_FAILED;
    }
    uint32_t u32Ret = BP_OK;
    uint64_t u64Sum = 0;
    const int64_t s64Now = SYS_ClockRealTimeSec();
    while (struct dirent *pEnt = readdir(pDir)) {
        // Skips "." and "..", and with them other names that begin with a dot: those are neither
        // counted nor deleted.
        if (pEnt->d_name[0] == '\0' || pEnt->d_name[0] == '.')
            continue;
        struct stat st = {};
        if (fstatat(s32DirFd, pEnt->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "[err:%d]Failed to Get File[%s] Stat.", errno, pEnt->d_name);
            u32Ret = BP_E_FAILED;
            break;
        }
        int64_t s64Age = s64Now - static_cast<int64_t>(st.st_mtime);
        // The download's own file is recognised by device and inode, not by name. It is exempt
        // from the age rule because its time stamp comes from the file system while s64Now comes
        // from the platform clock, and the two may differ.
        bool bOwn = pstKeep != nullptr && st.st_dev == pstKeep->st_dev && st.st_ino == pstKeep->st_ino;
        // The age counts in both directions: a file 300 s old stays, one 301 s old goes, and so
        // does one dated 301 s in the future, which would otherwise stay until the clock caught up
        // with it.
        if (!bOwn && (s64Age > kMaxAgeSec || s64Age < -kMaxAgeSec)) {
            OAG_LOG(BP_LOG_NOTICE, BP_OK, "File:%s need to delete by time.", pEnt->d_name);
            if (unlinkat(s32DirFd, pEnt->d_name, 0) != 0)
                OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "[err:%d]Failed to delete file %s.", errno, pEnt->d_name);
            continue;
        }
        // The download's own file is counted with the bytes it already holds, so u64New has to be
        // just the chunk about to be written.
        u64Sum += static_cast<uint64_t>(st.st_size);
    }
    (void)closedir(pDir);
    if (u32Ret != BP_OK)
        return u32Ret;
    *pbOversized = u64Sum + u64New > kDirMaxBytes;
    if (*pbOversized)
        OAG_LOG(BP_LOG_NOTICE, BP_OK, "Snapshot Dir is Oversized:%u, DataSize:%u.", static_cast<uint32_t>(u64Sum),
                static_cast<uint32_t>(u64New));
    return BP_OK;
}

// Write callback of curl, which passes ulSize as 1 and expects the full count back. Returning 0
// for a chunk that holds data makes curl end the transfer with a write error, which is how the
// limits and a failed write stop a download.
size_t __OAG_PUB_DownDataCallback(char *pcData, size_t ulSize, size_t ulCount, void *pvCtx)
{
    auto *pstCtx = static_cast<DOWN_CTX_S *>(pvCtx);
    if (pcData == nullptr || pstCtx == nullptr || pstCtx->s32Fd < 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return 0;
    }
    const size_t ulLen = ulSize * ulCount;
    /* Past the picture limit the answer fails anyway: stop taking it. */
    if (pstCtx->u64Written + ulLen > kFileMaxBytes)
        return 0;
    bool bOversized = true;
    struct stat stOwn = {};
    stOwn.st_dev = pstCtx->ulDev;
    stOwn.st_ino = pstCtx->ulIno;
    // The directory is scanned again for every chunk before it is written. That costs a pass over
    // the files, but the limit then also covers what other downloads stored in the meantime. A
    // scan that fails stops the download as well.
    if (__OAG_PUB_CheckDirSize(ulLen, &bOversized, &stOwn) != BP_OK || bOversized)
        return 0;
    size_t ulDone = 0;
    while (ulDone < ulLen) {
        // write() may take less than asked, so the loop goes on from ulDone. An interrupted call
        // is repeated; another failure leaves ulDone short, and the chunk is reported as failed.
        ssize_t lRet = write(pstCtx->s32Fd, pcData + ulDone, ulLen - ulDone);
        if (lRet < 0 && errno == EINTR)
            continue;
        if (lRet <= 0)
            break;
        ulDone += static_cast<size_t>(lRet);
    }
    pstCtx->u64Written += ulDone;
    return ulDone == ulLen ? ulCount : 0;
}

/* The low-speed limit on the platform clock (so it follows a virtual
 * clock): fewer than one byte a second over a 3 s window aborts. */
int ProgressCallback(void *pvCtx, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *pstCtx = static_cast<DOWN_CTX_S *>(pvCtx);
    uint64_t u64Now = SYS_ClockMonoMs();
    // The window opens at curl's first call, not at the first byte, so a server that accepts the
    // connection and sends nothing is given up too.
    if (pstCtx->u64WindowStartMs == 0) {
        pstCtx->u64WindowStartMs = u64Now;
        pstCtx->u64WindowStartBytes = pstCtx->u64Written;
        return 0;
    }
    uint64_t u64Span = u64Now - pstCtx->u64WindowStartMs;
    if (u64Span < kLowSpeedWindowMs)
        return 0;
    uint64_t u64Got = pstCtx->u64Written - pstCtx->u64WindowStartBytes;
    // Compares bytes times 1000 with milliseconds to stay in integers. Over a span of 3000 ms, 2
    // bytes give 2000 < 3000 and the non-zero return aborts the transfer; 3 bytes give 3000, which
    // is enough, and a new window starts.
    if (u64Got * 1000 < u64Span)
        return 1;
    pstCtx->u64WindowStartMs = u64Now;
    pstCtx->u64WindowStartBytes = pstCtx->u64Written;
    return 0;
}

} // namespace

uint32_t OAG_PUB_CreatFilePath(uint32_t u32Num, uint32_t u32Size, char *pszPath)
{
    if (pszPath == nullptr || u32Size == 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    if (EnsureSnapDir() != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Make Snapshot dir failed.");
        return BP_E_FAILED;
    }
    // The clock is read once and split, so both parts belong to the same instant: 1700000000123456
    // gives "1700000000_123456". The microseconds are not padded with zeros. The file itself is
    // not created here.
    int64_t s64Us = SYS_ClockRealTimeUs();
    const std::string strDir = SnapDirPath() + "/";
    (void)BP_snprintf(pszPath, u32Size, "%ssnapshot_%u_%ld_%ld.jpg", strDir.c_str(), u32Num,
                      static_cast<long>(s64Us / 1000000), static_cast<long>(s64Us % 1000000));
    return BP_OK;
}

std::string OAG_PUB_SnapOwnPath(const char *pszPath)
{
    // Keeps just the part after the last slash: "/x/tmp/Snapshot/snapshot_3_1_2.jpg" becomes
    // "/tmp/Snapshot/snapshot_3_1_2.jpg". A null path or one without a slash gives the bare
    // directory name.
    const char *pszName = pszPath == nullptr ? nullptr : strrchr(pszPath, '/');
    return std::string(kSnapDir) + (pszName == nullptr ? "" : pszName + 1);
}

void OAG_PUB_DeleteFileByPath(const char *pszPath)
{
    if (pszPath == nullptr || pszPath[0] == '\0') {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return;
    }
    // A file that is already gone is what the caller wanted, so ENOENT is not logged.
    if (unlink(pszPath) != 0 && errno != ENOENT)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "[err:%d]Failed to delete file %s.", errno, pszPath);
}

uint32_t OAG_PUB_DownLoadDataWithUri(const char *pszUrl, const char *pszPath)
{
    if (pszUrl == nullptr || pszPath == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    DOWN_CTX_S stCtx = {-1, 0, 0, 0, 0, 0};
    stCtx.s32Fd = open(pszPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat stOwn = {};
    // Device and inode are taken from the open descriptor, so they name the file really being
    // written, whatever happens to its path.
    if (stCtx.s32Fd >= 0 && fstat(stCtx.s32Fd, &stOwn) == 0) {
        stCtx.ulDev = stOwn.st_dev;
        stCtx.ulIno = stOwn.st_ino;
    }
    if (stCtx.s32Fd < 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FILE, "Failed to open file, Path:%s.", pszPath);
        return BP_E_FILE;
    }
    CURL *pCurl = curl_easy_init();
    if (pCurl == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NULL, "Failed to init curl object.");
        (void)close(stCtx.s32Fd);
        return BP_E_NULL;
    }
    (void)curl_easy_setopt(pCurl, CURLOPT_URL, pszUrl);
    (void)curl_easy_setopt(pCurl, CURLOPT_PROTOCOLS_STR, "http,https");
    (void)curl_easy_setopt(pCurl, CURLOPT_FOLLOWLOCATION, 0L);
    (void)curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, __OAG_PUB_DownDataCallback);
    (void)curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, &stCtx);
    (void)curl_easy_setopt(pCurl, CURLOPT_NOSIGNAL, 1L);
    (void)curl_easy_setopt(pCurl, CURLOPT_NOPROGRESS, 0L);
    (void)curl_easy_setopt(pCurl, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
    (void)curl_easy_setopt(pCurl, CURLOPT_XFERINFODATA, &stCtx);
    // Blocks until the transfer ends; both callbacks run inside this call.
    CURLcode enCode = curl_easy_perform(pCurl);
    long lHttpCode = 200;
    if (curl_easy_getinfo(pCurl, CURLINFO_RESPONSE_CODE, &lHttpCode) != CURLE_OK)
        lHttpCode = 200;
    curl_off_t llSize = 0;
    (void)curl_easy_getinfo(pCurl, CURLINFO_SIZE_DOWNLOAD_T, &llSize);
    curl_easy_cleanup(pCurl);
    (void)close(stCtx.s32Fd);
    // All three conditions are needed: redirects are not followed, so a 302 or a 404 also ends
    // with CURLE_OK and is turned down by its HTTP code.
    if (enCode == CURLE_OK && lHttpCode == 200 && static_cast<uint64_t>(llSize) <= kFileMaxBytes)
        return BP_OK;
    OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to perform curl, CURLcode:%d, HTTPCode:%ld, DownSize:%lf.",
            static_cast<int>(enCode), lHttpCode, static_cast<double>(llSize));
    return BP_E_GENERAL;
}
