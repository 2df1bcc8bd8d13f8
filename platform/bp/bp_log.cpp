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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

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
/* A line repeated from one place is written once per window; the repeats
 * are summed up in one "last message repeated N times" line. One place (call
 * site and format) writes at most kLogSiteLinesDefault lines of any text per
 * window; the rest are summed up in one "N similar lines suppressed" line. */
constexpr uint64_t kLogRepeatWindowUs = 30ull * 1000 * 1000;
constexpr uint32_t kLogSiteLinesDefault = BP_LOG_DEFAULT_SITE_LINES;

/* What one place (file, line and format) wrote in its window. */
struct LogSite {
    std::string strText; /* the last record written: its text, level and code */
    uint32_t u32Level = 0;
    uint32_t u32Code = 0;
    std::string strHead; /* "LEVEL [file:line func] (code) " for the summaries */
    uint64_t u64Repeats = 0;    /* the last line again, not written */
    uint64_t u64Suppressed = 0; /* other lines over the window's budget */
    uint32_t u32Written = 0;    /* lines written in the window */
    uint64_t u64WindowStartUs = 0;
};

using LogSiteKey = std::tuple<const char *, int, const char *>;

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
    uint32_t u32KeepFiles = BP_LOG_DEFAULT_KEEP_FILES; /* mtxFiles */
    uint64_t u64TotalSize = BP_LOG_DEFAULT_TOTAL_SIZE; /* mtxFiles */

    std::mutex mtxSites;
    std::map<LogSiteKey, LogSite> mapSites; /* mtxSites */
    uint32_t u32SiteLines = kLogSiteLinesDefault; /* mtxSites; 0: no budget */

    std::mutex mtxErr;
    uint64_t u64ErrDropped = 0; /* mtxErr */

    std::mutex mtxSink;
    BP_LOG_SINK_PF pfnSink = nullptr; /* mtxSink */
    std::atomic<bool> bSink{false};   /* a sink is set: records are built for it */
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
    case BP_LOG_WARN:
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

/* Files kept per channel, the current one included: the total size bounds
 * them, but never fewer than the current file and one old copy. mtxFiles
 * held. */
uint32_t LogKeptFiles()
{
    uint64_t u64ByTotal = g_stLog.u64TotalSize / g_stLog.u64MaxSize;
    uint64_t u64Keep = std::min<uint64_t>(g_stLog.u32KeepFiles, u64ByTotal);
    return static_cast<uint32_t>(std::max<uint64_t>(u64Keep, 2));
}

/* The file is full: "<path>.1" ... "<path>.N-1" move up one (the oldest is
 * dropped), the file becomes "<path>.1" and a new file starts. mtxFiles
 * held. */
void LogRotate(LogFile &stFile)
{
    close(stFile.s32Fd);
    stFile.s32Fd = -1;
    uint32_t u32Keep = LogKeptFiles();
    (void)unlink((stFile.strPath + "." + std::to_string(u32Keep - 1)).c_str());
    for (uint32_t i = u32Keep - 1; i > 1; --i) {
        std::string strFrom = stFile.strPath + "." + std::to_string(i - 1);
        (void)rename(strFrom.c_str(), (stFile.strPath + "." + std::to_string(i)).c_str());
    }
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

void LogOut(uint32_t u32Channel, const char *pszLine, size_t ulLen)
{
    if (!LogToFile(u32Channel, pszLine, ulLen))
        LogToStderr(pszLine, ulLen);
}

/* What a place held back since it last wrote, summed up before its next
 * written line under the head of the line it wrote last. */
struct LogHeld {
    uint64_t u64Repeats = 0;
    uint64_t u64Suppressed = 0;
    std::string strHead;
};

/* "LEVEL [file:line func] (code) ": what precedes the text of a record. */
std::string LogHead(uint32_t u32Level, const char *pszFile, int s32Line, const char *pszFunc, uint32_t u32Code)
{
    char szHead[512];
    int n = snprintf(szHead, sizeof(szHead), "%s [%s:%d %s] (%u) ", LogLevelName(u32Level), LogBaseName(pszFile),
                     s32Line, pszFunc != nullptr ? pszFunc : "?", u32Code);
    return n < 0 ? std::string() : std::string(szHead, std::min(static_cast<size_t>(n), sizeof(szHead) - 1));
}

/* A flood (a client sending bad requests, alternating or not) must not
 * push the history out of the rotated files. A place is its call site and
 * format, not the text: two request numbers sent in turn still come from
 * one place. The same record again (text, level, code) is written once per
 * window; other texts from the place up to the window's budget. It is
 * decided before the line is built, so a flood costs the text only.
 * false: this record is only counted. When the place is written again,
 * what it held back is handed out in *pstHeld. */
bool LogPassesRepeatLimit(const char *pszFile, int s32Line, const char *pszFunc, const char *pszFmt,
                          uint32_t u32Level, uint32_t u32Code, const char *pszText, LogHeld *pstHeld)
{
    uint64_t u64Now = SYS_ClockMonoUs();
    std::lock_guard<std::mutex> lk(g_stLog.mtxSites);
    LogSite &stSite = g_stLog.mapSites[{pszFile, s32Line, pszFmt}];
    const bool bInWindow = stSite.u64WindowStartUs != 0 && u64Now - stSite.u64WindowStartUs < kLogRepeatWindowUs;
    const bool bSame = stSite.u64WindowStartUs != 0 && stSite.u32Level == u32Level && stSite.u32Code == u32Code &&
                       stSite.strText == pszText;
    if (bInWindow && g_stLog.u32SiteLines != 0 && stSite.u32Written >= g_stLog.u32SiteLines) {
        stSite.u64Suppressed++;
        return false;
    }
    if (bInWindow && bSame) {
        stSite.u64Repeats++;
        return false;
    }
    pstHeld->u64Repeats = stSite.u64Repeats;
    pstHeld->u64Suppressed = stSite.u64Suppressed;
    if (pstHeld->u64Repeats > 0 || pstHeld->u64Suppressed > 0)
        pstHeld->strHead = stSite.strHead;
    if (!bSame) {
        stSite.strText = pszText;
        stSite.u32Level = u32Level;
        stSite.u32Code = u32Code;
        stSite.strHead = LogHead(u32Level, pszFile, s32Line, pszFunc, u32Code);
    }
    stSite.u64Repeats = 0;
    stSite.u64Suppressed = 0;
    if (!bInWindow) {
        stSite.u64WindowStartUs = u64Now == 0 ? 1 : u64Now;
        stSite.u32Written = 0;
    }
    stSite.u32Written++;
    return true;
}

} // namespace

uint32_t BP_LOG_CommonLogInit()
{
    /* The board profile may ask for a different threshold (support boxes). */
    int64_t s64Level = SYS_BoardGetInt("log_level", BP_LOG_NOTICE);
    if (s64Level >= BP_LOG_DETAIL && s64Level <= BP_LOG_SEVERE)
        BP_LOG_SetLevel(static_cast<uint32_t>(s64Level));
    /* Boxes with more flash keep more history. */
    int64_t s64Files = SYS_BoardGetInt("log_files", BP_LOG_DEFAULT_KEEP_FILES);
    int64_t s64Total = SYS_BoardGetInt("log_total_size", static_cast<int64_t>(BP_LOG_DEFAULT_TOTAL_SIZE));
    BP_LOG_SetRetention(s64Files > 0 ? static_cast<uint32_t>(std::min<int64_t>(s64Files, 1000)) : 0,
                        s64Total > 0 ? static_cast<uint64_t>(s64Total) : 0);
    int64_t s64Lines = SYS_BoardGetInt("log_site_lines", BP_LOG_DEFAULT_SITE_LINES);
    BP_LOG_SetSiteLines(s64Lines >= 0 ? static_cast<uint32_t>(std::min<int64_t>(s64Lines, UINT32_MAX))
                                      : BP_LOG_DEFAULT_SITE_LINES);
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
    {
        std::lock_guard<std::mutex> lkSites(g_stLog.mtxSites);
        g_stLog.mapSites.clear();
    }
    std::lock_guard<std::mutex> lk(g_stLog.mtxFiles);
    for (auto &kv : g_stLog.mapFiles) {
        if (kv.second.s32Fd >= 0)
            close(kv.second.s32Fd);
    }
    g_stLog.mapFiles.clear();
}

void BP_LOG_SetSiteLines(uint32_t u32Lines)
{
    std::lock_guard<std::mutex> lk(g_stLog.mtxSites);
    g_stLog.u32SiteLines = u32Lines;
}

void BP_LOG_SetMaxSize(uint64_t u64Bytes)
{
    std::lock_guard<std::mutex> lk(g_stLog.mtxFiles);
    g_stLog.u64MaxSize = u64Bytes > 0 ? u64Bytes : BP_LOG_DEFAULT_MAX_SIZE;
}

void BP_LOG_SetRetention(uint32_t u32Files, uint64_t u64TotalBytes)
{
    std::lock_guard<std::mutex> lk(g_stLog.mtxFiles);
    g_stLog.u32KeepFiles = u32Files > 0 ? u32Files : BP_LOG_DEFAULT_KEEP_FILES;
    g_stLog.u64TotalSize = u64TotalBytes > 0 ? u64TotalBytes : BP_LOG_DEFAULT_TOTAL_SIZE;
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
    g_stLog.bSink.store(pfnSink != nullptr, std::memory_order_relaxed);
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

    /* "LEVEL [file:line func] (code) text" after the time. */
    auto fnBody = [&](char *pszBody, size_t ulRoom) {
        int n = snprintf(pszBody, ulRoom, "%s [%s:%d %s] (%u) %s", LogLevelName(u32Level), LogBaseName(pszFile),
                         s32Line, pszFunc != nullptr ? pszFunc : "?", u32Code, szText);
        size_t ulBody = n < 0 ? 0 : (static_cast<size_t>(n) < ulRoom ? static_cast<size_t>(n) : ulRoom - 1);
        pszBody[ulBody] = '\0';
        return ulBody;
    };
    char szLine[kLogLineMax];
    if (g_stLog.bSink.load(std::memory_order_relaxed)) {
        (void)fnBody(szLine, sizeof(szLine));
        LogToSink(u32Level, u32Code, u32Channel, szLine);
    }

    LogHeld stHeld;
    if (!LogPassesRepeatLimit(pszFile, s32Line, pszFunc, pszFmt, u32Level, u32Code, szText, &stHeld))
        return;
    size_t ulTime = LogFormatTime(szLine, sizeof(szLine));
    const std::string strTime(szLine, ulTime);
    std::string strSummary;
    if (stHeld.u64Repeats > 0)
        strSummary += strTime + stHeld.strHead + "last message repeated " + std::to_string(stHeld.u64Repeats) +
                      " times\n";
    if (stHeld.u64Suppressed > 0)
        strSummary += strTime + stHeld.strHead + std::to_string(stHeld.u64Suppressed) + " similar lines suppressed\n";
    if (!strSummary.empty())
        LogOut(u32Channel, strSummary.data(), strSummary.size());
    /* keep room for '\n' */
    size_t ulLen = ulTime + fnBody(szLine + ulTime, sizeof(szLine) - ulTime - 1);
    szLine[ulLen++] = '\n';
    LogOut(u32Channel, szLine, ulLen);
}
