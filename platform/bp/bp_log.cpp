/*
 * Logs: one line per record, appended to the file of the record's channel
 * or, for a channel without a file, to stderr.
 *
 * Locks: g_stLog.mtxFiles guards the channel table and every file's size;
 * g_stLog.mtxErr serialises stderr lines; g_stLog.mtxSink guards the sink.
 * Formatting happens before any lock is taken.
 */
#include "platform/bp/bp_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_path.h"

namespace {

/* Text of one record; longer texts are cut. The whole line stays below
 * PIPE_BUF so a line written to a pipe arrives whole. */
constexpr size_t kLogTextMax = 2048;
constexpr size_t kLogLineMax = 4000;
/* How long one record may wait for a blocked stderr before it is dropped. */
constexpr int kLogErrWaitMs = 100;

struct LogFile {
    std::string strName;
    std::string strPath; /* rooted */
    int s32Fd = -1;
    uint64_t u64Size = 0;
};

struct LogState {
    std::mutex mtxFiles;
    std::map<uint32_t, LogFile> mapFiles; /* channel -> file; mtxFiles */
    uint64_t u64MaxSize = BP_LOG_DEFAULT_MAX_SIZE;  /* mtxFiles */

    std::mutex mtxErr;
    uint64_t u64ErrDropped = 0; /* mtxErr */

    std::mutex mtxSink;
    BP_LOG_SINK_PF pfnSink = nullptr; /* mtxSink */
    void *pSinkArg = nullptr;         /* mtxSink */

    std::atomic<uint32_t> u32Level{BP_LOG_NOTICE};
};

/* Never destroyed: threads may still log during static destruction at exit. */
LogState &g_stLog = *new LogState;

/* A sink that logs must not re-enter itself. */
thread_local bool t_bInSink = false;

const char *LogLevelName(uint32_t u32Level)
{
    switch (u32Level) {
    case BP_LOG_DETAIL:
        return "DETAIL";
    case BP_LOG_NOTICE:
        return "NOTICE";
    case 3:
        return "WARN";
    case BP_LOG_ERROR:
        return "ERROR";
    case BP_LOG_SEVERE:
        return "SEVERE";
    default:
        return "LEVEL?";
    }
}

const char *LogBaseName(const char *pszFile)
{
    if (pszFile == nullptr)
        return "?";
    const char *pszSlash = strrchr(pszFile, '/');
    return pszSlash != nullptr ? pszSlash + 1 : pszFile;
}

/* Writes all of ulLen or gives up on a hard error. */
void LogWriteAll(int s32Fd, const char *pBuf, size_t ulLen)
{
    while (ulLen > 0) {
        ssize_t n = write(s32Fd, pBuf, ulLen);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        pBuf += n;
        ulLen -= static_cast<size_t>(n);
    }
}

/* stderr may be a pipe nobody reads: wait a little for room, then drop the
 * line rather than stall the caller. A line of at most PIPE_BUF bytes fits
 * once poll reports room. */
void LogToStderr(const char *pszLine, size_t ulLen)
{
    std::lock_guard<std::mutex> lk(g_stLog.mtxErr);
    struct pollfd stPfd = {.fd = STDERR_FILENO, .events = POLLOUT, .revents = 0};
    int s32Ready;
    do {
        s32Ready = poll(&stPfd, 1, kLogErrWaitMs);
    } while (s32Ready < 0 && errno == EINTR);
    if (s32Ready <= 0 || (stPfd.revents & (POLLERR | POLLNVAL)) != 0) {
        g_stLog.u64ErrDropped++;
        return;
    }
    LogWriteAll(STDERR_FILENO, pszLine, ulLen);
}

constexpr mode_t kLogFileMode = 0640;

int LogOpen(const std::string &strPath, uint64_t *pu64Size)
{
    /* Logs hold user names and client addresses: owner and group only. */
    int s32Fd = open(strPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
    if (s32Fd < 0)
        return -1;
    struct stat st;
    bool bStat = fstat(s32Fd, &st) == 0;
    /* A file left by an older run may be open to everyone. */
    if (bStat && (st.st_mode & ~kLogFileMode & 0777) != 0)
        (void)fchmod(s32Fd, st.st_mode & kLogFileMode);
    *pu64Size = bStat ? static_cast<uint64_t>(st.st_size) : 0;
    return s32Fd;
}

/* The file is full: it becomes "<path>.1" (replacing the older one) and a
 * new file starts. mtxFiles held. */
void LogRotate(LogFile &stFile)
{
    close(stFile.s32Fd);
    stFile.s32Fd = -1;
    std::string strOld = stFile.strPath + ".1";
    if (rename(stFile.strPath.c_str(), strOld.c_str()) != 0) {
        /* Keep the cap even when the old file cannot be moved aside. */
        (void)truncate(stFile.strPath.c_str(), 0);
    }
    stFile.s32Fd = LogOpen(stFile.strPath, &stFile.u64Size);
}

/* Appends the line to the channel's file; false when the channel has none. */
bool LogToFile(uint32_t u32Channel, const char *pszLine, size_t ulLen)
{
    std::lock_guard<std::mutex> lk(g_stLog.mtxFiles);
    auto it = g_stLog.mapFiles.find(u32Channel);
    if (it == g_stLog.mapFiles.end())
        return false;
    LogFile &stFile = it->second;
    if (stFile.s32Fd >= 0 && stFile.u64Size > 0 && stFile.u64Size + ulLen > g_stLog.u64MaxSize)
        LogRotate(stFile);
    if (stFile.s32Fd < 0)
        return false;
    LogWriteAll(stFile.s32Fd, pszLine, ulLen);
    stFile.u64Size += ulLen;
    return true;
}

void LogToSink(uint32_t u32Level, uint32_t u32Code, uint32_t u32Channel, const char *pszLine)
{
    if (t_bInSink)
        return;
    std::lock_guard<std::mutex> lk(g_stLog.mtxSink);
    if (g_stLog.pfnSink == nullptr)
        return;
    t_bInSink = true;
    g_stLog.pfnSink(u32Level, u32Code, u32Channel, pszLine, g_stLog.pSinkArg);
    t_bInSink = false;
}

/* "YYYY-MM-DD HH:MM:SS.mmm " from the platform clock's time of day. */
size_t LogFormatTime(char *pszBuf, size_t ulSize)
{
    int64_t s64Us = SYS_ClockRealTimeUs();
    time_t tSec = static_cast<time_t>(s64Us / 1000000);
    int s32Ms = static_cast<int>((s64Us % 1000000) / 1000);
    if (s32Ms < 0) {
        tSec -= 1;
        s32Ms += 1000;
    }
    struct tm stTm;
    if (gmtime_r(&tSec, &stTm) == nullptr)
        memset(&stTm, 0, sizeof(stTm));
    int n = snprintf(pszBuf, ulSize, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", stTm.tm_year + 1900, stTm.tm_mon + 1,
                     stTm.tm_mday, stTm.tm_hour, stTm.tm_min, stTm.tm_sec, s32Ms);
    if (n < 0)
        return 0;
    return static_cast<size_t>(n) < ulSize ? static_cast<size_t>(n) : ulSize - 1;
}

} // namespace

uint32_t BP_LOG_CommonLogInit()
{
    /* The board profile may ask for a different threshold (support boxes). */
    int64_t s64Level = SYS_BoardGetInt("log_level", BP_LOG_NOTICE);
    if (s64Level >= BP_LOG_DETAIL && s64Level <= BP_LOG_SEVERE)
        BP_LOG_SetLevel(static_cast<uint32_t>(s64Level));
    return BP_OK;
}

uint32_t BP_Add_Log(const BP_LOG_S *pstLog)
{
    if (pstLog == nullptr || pstLog->pszName == nullptr || pstLog->pszPath == nullptr)
        return BP_E_NULL;
    std::string strPath = SYS_Path(pstLog->pszPath);
    if (strPath.empty() || strPath.back() == '/')
        return BP_E_PARAM;
    size_t ulSlash = strPath.rfind('/');
    if (ulSlash != std::string::npos && ulSlash > 0 && SYS_MakeDirs(strPath.substr(0, ulSlash)) != 0)
        return BP_E_FILE;
    LogFile stFile;
    stFile.strName = pstLog->pszName;
    stFile.strPath = strPath;
    stFile.s32Fd = LogOpen(strPath, &stFile.u64Size);
    if (stFile.s32Fd < 0)
        return BP_E_FILE;

    std::lock_guard<std::mutex> lk(g_stLog.mtxFiles);
    auto it = g_stLog.mapFiles.find(pstLog->u32Channel);
    if (it != g_stLog.mapFiles.end()) {
        if (it->second.s32Fd >= 0)
            close(it->second.s32Fd);
        it->second = stFile;
    } else {
        g_stLog.mapFiles.emplace(pstLog->u32Channel, stFile);
    }
    return BP_OK;
}

void BP_LOG_CloseAll()
{
    std::lock_guard<std::mutex> lk(g_stLog.mtxFiles);
    for (auto &kv : g_stLog.mapFiles) {
        if (kv.second.s32Fd >= 0)
            close(kv.second.s32Fd);
    }
    g_stLog.mapFiles.clear();
}

void BP_LOG_SetMaxSize(uint64_t u64Bytes)
{
    std::lock_guard<std::mutex> lk(g_stLog.mtxFiles);
    g_stLog.u64MaxSize = u64Bytes > 0 ? u64Bytes : BP_LOG_DEFAULT_MAX_SIZE;
}

void BP_LOG_SetLevel(uint32_t u32Level)
{
    if (u32Level < BP_LOG_DETAIL)
        u32Level = BP_LOG_DETAIL;
    if (u32Level > BP_LOG_SEVERE)
        u32Level = BP_LOG_SEVERE;
    g_stLog.u32Level.store(u32Level, std::memory_order_relaxed);
}

uint32_t BP_LOG_GetLevel()
{
    return g_stLog.u32Level.load(std::memory_order_relaxed);
}

bool BP_LOG_Enabled(uint32_t u32Level)
{
    return u32Level >= g_stLog.u32Level.load(std::memory_order_relaxed);
}

void BP_LOG_SetSink(BP_LOG_SINK_PF pfnSink, void *pArg)
{
    std::lock_guard<std::mutex> lk(g_stLog.mtxSink);
    g_stLog.pfnSink = pfnSink;
    g_stLog.pSinkArg = pArg;
}

uint64_t BP_LOG_StderrDropped()
{
    std::lock_guard<std::mutex> lk(g_stLog.mtxErr);
    return g_stLog.u64ErrDropped;
}

void BP_WriteLog(uint32_t u32Level, uint32_t u32Code, uint32_t u32Channel, const char *pszFile, int s32Line,
                 const char *pszFunc, const char *pszFmt, ...)
{
    if (!BP_LOG_Enabled(u32Level))
        return;

    char szText[kLogTextMax];
    szText[0] = '\0';
    if (pszFmt != nullptr) {
        va_list ap;
        va_start(ap, pszFmt);
        int n = vsnprintf(szText, sizeof(szText), pszFmt, ap);
        va_end(ap);
        if (n < 0)
            szText[0] = '\0';
    }
    /* One record is one line: embedded line breaks would forge records. */
    for (char *p = szText; *p != '\0'; ++p) {
        if (*p == '\n' || *p == '\r')
            *p = ' ';
    }

    char szLine[kLogLineMax];
    size_t ulTime = LogFormatTime(szLine, sizeof(szLine));
    char *pszBody = szLine + ulTime;
    size_t ulRoom = sizeof(szLine) - ulTime - 1; /* keep room for '\n' */
    int n = snprintf(pszBody, ulRoom, "%s [%s:%d %s] (%u) %s", LogLevelName(u32Level), LogBaseName(pszFile), s32Line,
                     pszFunc != nullptr ? pszFunc : "?", u32Code, szText);
    size_t ulBody = n < 0 ? 0 : (static_cast<size_t>(n) < ulRoom ? static_cast<size_t>(n) : ulRoom - 1);
    pszBody[ulBody] = '\0';

    LogToSink(u32Level, u32Code, u32Channel, pszBody);

    size_t ulLen = ulTime + ulBody;
    szLine[ulLen++] = '\n';
    if (!LogToFile(u32Channel, szLine, ulLen))
        LogToStderr(szLine, ulLen);
}
