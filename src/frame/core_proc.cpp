/*
 * Starts external programs, waited for or in the background, and uses that to run and stop the
 * recorder's web server. Command texts are checked and wrapped for the shell, then join the
 * argument-vector path. Pids of background children sit in one mutex-guarded list until a reap
 * collects them, and the background start and both web-server entry points reap first. The
 * web-server functions keep no state of their own: they scan /proc on every call, pick instances
 * by the flag after the program name, and signal or start accordingly. The remaining functions are
 * independent conversions for driver modes, resolution codes and replay addresses, plus message
 * replies and caller checks.
 */
#include "src/frame/core_proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/bp/bp.h"
#include "platform/sys/sys_path.h"
#include "platform/sys/sys_run.h"
#include "src/frame/core_mod.h"
#include "src/frame/user_func.h"

namespace {

/* The shell every command text runs with (under the root). */
constexpr const char *kShell = "/bin/sh";
/* Bound of the wrapped command text. */
constexpr size_t kCmdMax = 1000;

/* Characters a command text may hold: enough for tool names, options,
 * addresses, paths, ';' sequences and redirections, nothing that quotes,
 * expands, globs or substitutes. */
bool IsCmdChar(char c)
{
    // The cast matters: isalnum is undefined for negative values, which a plain char above 0x7F
    // can have.
    if (isalnum(static_cast<unsigned char>(c)) != 0)
        return true;
    // strchr also finds the terminating NUL of its set, so '\0' has to be excluded by hand.
    return c != '\0' && strchr(" ._,:/=+@%-;&|><", c) != nullptr;
}

/* The first word of a command, for logs: the rest may carry a secret. */
std::string ProgramOf(const char *pszCmd)
{
    // Only spaces separate words here: "  ifconfig eth0 up" gives "ifconfig", and a text of
    // nothing but spaces gives an empty string, which ShellArgv refuses.
    std::string str(pszCmd);
    size_t ulStart = str.find_first_not_of(' ');
    if (ulStart == std::string::npos)
        return std::string();
    size_t ulEnd = str.find(' ', ulStart);
    return str.substr(ulStart, ulEnd == std::string::npos ? std::string::npos : ulEnd - ulStart);
}

/* The argument vector "/bin/sh -c '{ cmd; }'" of a command text; false when
 * the text is refused (logged). */
bool ShellArgv(const char *pszCmd, std::vector<std::string> *pvecArgv)
{
    size_t ulLen = strlen(pszCmd);
    bool bOk = ulLen != 0 && ProgramOf(pszCmd).size() != 0;
    for (size_t i = 0; bOk && i < ulLen; i++)
        bOk = IsCmdChar(pszCmd[i]);
    // The shell needs a ';' before the closing brace but rejects ";;", so one is added only when
    // the text does not end in one: "ls" and "ls;" both become "{ ls; }". The index expression
    // keeps an empty text from reading before its start. The wrapping adds 5 characters, or 4
    // after a ';', so with the bound below 994 characters pass without a final ';' and 995 with
    // it.
    std::string strWrapped = pszCmd[ulLen == 0 ? 0 : ulLen - 1] == ';' ? std::string("{ ") + pszCmd + " }"
                                                                        : std::string("{ ") + pszCmd + "; }";
    /* A cut command could do something else than the whole one. */
    if (bOk && strWrapped.size() >= kCmdMax)
        bOk = false;
    if (!bOk) {
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Refused command text of %zu bytes (program %s).", ulLen,
                 ProgramOf(pszCmd).c_str());
        return false;
    }
    *pvecArgv = {kShell, "-c", strWrapped};
    return true;
}

/* The host's process table. It is never taken under the root prefix: the
 * processes are the host's whatever root the files live under. */
const std::string kProcDir = "/proc";

/* Background children not reaped yet. */
std::mutex g_mtxBg;
// Guarded by g_mtxBg. CORE_StartBgProgressArgv adds a pid, CORE_ReapBgProgress removes it; a child
// that ended stays a zombie until then.
std::vector<pid_t> g_vecBgPids;

/* One process's command line, split at its NUL bytes. */
struct PROC_CMDLINE_S {
    pid_t pid;
    std::vector<std::string> vecArgs;
};

/* A /proc file read whole. A process that ends meanwhile fails the read
 * (ESRCH): false, never an exception. */
bool ReadWhole(const std::string &strPath, std::string *pstr)
{
    // Close-on-exec keeps the descriptor out of programs that another thread may start meanwhile.
    int s32Fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (s32Fd < 0)
        return false;
    pstr->clear();
    // /proc files report a size of 0, so the length is unknown beforehand and the file is read in
    // pieces until read returns 0. After a failed read *pstr may hold a part, which callers must
    // not use.
    char acBuf[4096];
    bool bOk = true;
    for (;;) {
        ssize_t sl = read(s32Fd, acBuf, sizeof(acBuf));
        if (sl > 0) {
            pstr->append(acBuf, static_cast<size_t>(sl));
            continue;
        }
        if (sl < 0 && errno == EINTR)
            continue;
        bOk = sl == 0;
        break;
    }
    close(s32Fd);
    return bOk;
}

// Each NUL ends one entry, so the closing NUL adds no empty one, while empty arguments in between
// are kept: "a", NUL, NUL, "b", NUL gives three entries. A last piece without NUL runs to the end
// of the text.
std::vector<std::string> SplitNul(const std::string &str)
{
    std::vector<std::string> vec;
    size_t ulPos = 0;
    while (ulPos < str.size()) {
        size_t ulEnd = str.find('\0', ulPos);
        if (ulEnd == std::string::npos)
            ulEnd = str.size();
        vec.emplace_back(str, ulPos, ulEnd - ulPos);
        ulPos = ulEnd + 1;
    }
    return vec;
}

} // namespace

// An ended but unreaped process reads as an empty command line: the result is then true with an
// empty vector. On false *pvecArgs is left as it was.
bool CORE_ReadProcCmdline(pid_t pid, std::vector<std::string> *pvecArgs)
{
    std::string str;
    if (pid <= 0 || !ReadWhole(kProcDir + "/" + std::to_string(pid) + "/cmdline", &str))
        return false;
    *pvecArgs = SplitNul(str);
    return true;
}

namespace {

/* With a root prefix, only processes the runner started under this root
 * belong to this system. */
bool InOurRoot(pid_t pid)
{
    // With the plain root every process counts. Otherwise the process's environment decides, and
    // one that cannot be read makes the process foreign, so it is not signalled.
    const std::string &strRoot = SYS_GetRoot();
    if (strRoot == "/")
        return true;
    std::string strEnv;
    if (!ReadWhole(kProcDir + "/" + std::to_string(pid) + "/environ", &strEnv))
        return false;
    // The whole variable is compared, not a prefix, so root "/tmp/r1" does not claim the processes
    // of "/tmp/r10".
    const std::string strWant = "NVR_ROOT=" + strRoot;
    for (const auto &strVar : SplitNul(strEnv)) {
        if (strVar == strWant)
            return true;
    }
    return false;
}

bool IsWebProgram(const std::string &strArg)
{
    // Only the last path component counts, so the program is recognised with or without its
    // directory, but not when its name is merely part of a longer one.
    size_t ulSlash = strArg.rfind('/');
    return (ulSlash == std::string::npos ? strArg : strArg.substr(ulSlash + 1)) == CORE_WEB_PROGRAM;
}

/* Index of the argument naming the web-server program (its binary, or the
 * script an interpreter runs), or -1. */
int WebProgramArg(const std::vector<std::string> &vecArgs)
{
    for (size_t i = 0; i < vecArgs.size(); i++) {
        if (IsWebProgram(vecArgs[i]))
            return static_cast<int>(i);
    }
    return -1;
}

/* Every running web-server process of this system. false when /proc
 * cannot be read. A process that ends while being read is left out (its
 * command line can no longer be opened: logged). Ended, unreaped children
 * have an empty command line and are left out too. */
bool ScanWebServers(std::vector<PROC_CMDLINE_S> *pvecOut)
{
    DIR *pDir = opendir(kProcDir.c_str());
    if (pDir == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to open %s, err(%s).", kProcDir.c_str(), strerror(errno));
        return false;
    }
    const pid_t pidSelf = getpid();
    while (struct dirent *pEnt = readdir(pDir)) {
        char *pcEnd = nullptr;
        long lPid = strtol(pEnt->d_name, &pcEnd, 10);
        // Keeps only entries that are a whole positive number: names such as "self" or "net" yield
        // no digits, and trailing characters rule out the rest. The calling process is left out so
        // that it cannot signal itself.
        if (pcEnd == pEnt->d_name || *pcEnd != '\0' || lPid <= 0 || lPid == pidSelf)
            continue;
        std::string strPath = kProcDir + "/" + pEnt->d_name + "/cmdline";
        std::string strCmd;
        if (!ReadWhole(strPath, &strCmd)) {
            CORE_LOG(BP_LOG_DETAIL, BP_E_FILE, "Failed to fopen(strCmd=%s).", strPath.c_str());
            continue;
        }
        std::vector<std::string> vecArgs = SplitNul(strCmd);
        // The command line is tested first, so the environment is read only for processes that do
        // run the web program.
        if (WebProgramArg(vecArgs) < 0 || !InOurRoot(static_cast<pid_t>(lPid)))
            continue;
        pvecOut->push_back({static_cast<pid_t>(lPid), std::move(vecArgs)});
    }
    closedir(pDir);
    return true;
}

/* Whether the program's own argument is followed by the instance flag. */
bool IsInstance(const PROC_CMDLINE_S &stProc, const char *pszFlag)
{
    // The flag must stand directly after the program name. The HTTPS command line also holds the
    // plain instance's flag, but further back, so the two kinds are told apart by position alone.
    int s32Idx = WebProgramArg(stProc.vecArgs);
    return s32Idx >= 0 && static_cast<size_t>(s32Idx) + 1 < stProc.vecArgs.size() &&
           stProc.vecArgs[static_cast<size_t>(s32Idx) + 1] == pszFlag;
}

bool HoldsText(const PROC_CMDLINE_S &stProc, const char *pszText)
{
    for (const auto &strArg : stProc.vecArgs) {
        if (strArg.find(pszText) != std::string::npos)
            return true;
    }
    return false;
}

constexpr const char *kHttpsFlag = "-ssl_certificate";
constexpr const char *kHttpFlag = "-cgi_pattern";

void StopInstances(const std::vector<PROC_CMDLINE_S> &vecProcs, const char *pszFlag)
{
    for (const auto &stProc : vecProcs) {
        // The signal goes only to matching instances, and nothing waits for them to end: a stopped
        // server may still hold its port when this returns. A process that ended since the scan
        // makes kill fail, which is just logged.
        if (IsInstance(stProc, pszFlag) && kill(stProc.pid, SIGTERM) != 0)
            CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to stop web server %d, err(%s).", static_cast<int>(stProc.pid),
                     strerror(errno));
    }
}

uint32_t StartHttps(uint32_t u32Port)
{
    // The certificate flag has to stay first after the program name, since IsInstance finds a
    // running HTTPS server by it. Port 443 is passed as "443s". Success means that the process was
    // started, not that it is already listening.
    std::vector<std::string> vecArgv = {
        CORE_WEB_PROGRAM,
        kHttpsFlag,
        SYS_Path(CORE_HTTPS_CERT_FILE),
        "-enable_directory_listing",
        "no",
        kHttpFlag,
        SYS_Path(CORE_WEB_CGI_PATTERN),
        "-document_root",
        SYS_Path(CORE_WEB_DOC_ROOT),
        "-listening_port",
        std::to_string(u32Port) + "s", /* 's': a TLS port */
    };
    uint32_t u32Ret = CORE_StartBgProgressArgv(vecArgv);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to start https server[err:%lu]",
                 static_cast<unsigned long>(u32Ret));
        return BP_E_GENERAL;
    }
    return BP_OK;
}

// Hands back s32Status when the program ended and also on a time-out, the latter without a log
// entry. Other runner failures are logged and give -1.
int32_t RunWait(const std::vector<std::string> &vecArgv)
{
    int32_t s32Status = 0;
    SYS_RUN_OPT_S stOpt;
    stOpt.bNewSession = true;
    uint32_t u32Ret = SYS_RunWait(vecArgv, &s32Status, &stOpt);
    if (u32Ret == BP_OK)
        return s32Status;
    if (u32Ret == BP_E_TIMEOUT)
        return s32Status;
    /* A program the root lacks is no fork failure: say which it is. */
    if (u32Ret == BP_E_FILE)
        CORE_LOG(BP_LOG_ERROR, u32Ret, "create process %s failed, no such program", vecArgv.empty() ? "" : vecArgv[0].c_str());
    else
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "create process %s by fork failed", vecArgv.empty() ? "" : vecArgv[0].c_str());
    return -1;
}

uint32_t CountDigits32(uint32_t u32) { return CORE_CountDigits(u32); }

// An exponent of 0 gives 1. Callers pass at most 10, the digit count of the largest 32-bit value;
// 10 to the 10th no longer fits 32 bits, hence the wide type.
uint64_t Pow10(uint32_t u32Exp)
{
    uint64_t u64 = 1;
    while (u32Exp-- != 0)
        u64 *= 10;
    return u64;
}

struct RES_PAIR_S {
    uint32_t u32Code;
    uint16_t u16Width;
    uint16_t u16Height;
};

// Used in both directions. Codes 1 to 6 cannot collide with computed ones, because the smallest
// computed code is 11, for 1x1.
const RES_PAIR_S kResTable[] = {
    {1, 176, 144}, {2, 352, 288}, {3, 704, 576}, {4, 720, 576}, {5, 1280, 720}, {6, 1920, 1080},
};

/* Formats into a 128-byte buffer, then copies into the caller's. */
uint32_t FinishUrl(int s32Len, const char *pszUrl, uint32_t u32Size, char *pszOut)
{
    // A negative length is taken as a text that did not fit; otherwise s32Len must be the number
    // of characters present in pszUrl.
    if (s32Len < 0) {
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The Url exceed the max len.");
        return BP_E_GENERAL;
    }
    if (u32Size == 0)
        return BP_OK;
    // A longer address is cut to the caller's buffer and still reported as BP_OK: size 10 receives
    // 9 characters and a NUL. Size 0 has returned above, where the subtraction would have wrapped.
    size_t ulCopy = std::min<size_t>(static_cast<size_t>(s32Len), u32Size - 1);
    memcpy(pszOut, pszUrl, ulCopy);
    pszOut[ulCopy] = '\0';
    return BP_OK;
}

// For fixed text fields that may lack a NUL, which a %s would read past.
std::string Bounded(const char *psz, size_t ulMax)
{
    return std::string(psz, strnlen(psz, ulMax));
}

} // namespace

bool CORE_IsShellWord(const char *pszText)
{
    // A leading '-' is refused because the called tool would take the word for an option.
    if (pszText == nullptr || pszText[0] == '\0' || pszText[0] == '-')
        return false;
    size_t i = 0;
    for (; pszText[i] != '\0'; i++) {
        char c = pszText[i];
        // Index 64 is the 65th character, so words of up to 64 pass. The colon lets IPv6 texts
        // such as "fe80::1" through.
        if (i >= 64 || (isalnum(static_cast<unsigned char>(c)) == 0 && c != '.' && c != '_' && c != ':' && c != '-'))
            return false;
    }
    return true;
}

int32_t CORE_StartProgress(const char *pszCmd)
{
    if (pszCmd == nullptr)
        return BP_E_NULL;
    std::vector<std::string> vecArgv;
    if (!ShellArgv(pszCmd, &vecArgv))
        return CORE_PROC_STATUS_REFUSED;
    return RunWait(vecArgv);
}

int32_t CORE_StartProgressArgv(const std::vector<std::string> &vecArgv)
{
    if (vecArgv.empty()) {
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Empty command.");
        return CORE_PROC_STATUS_REFUSED;
    }
    return RunWait(vecArgv);
}

// A missing text, a refused one and a failed start all come back as BP_E_FAILED; only the log
// tells them apart.
uint32_t CORE_StartBgProgress(const char *pszCmd)
{
    if (pszCmd == nullptr)
        return BP_E_FAILED;
    std::vector<std::string> vecArgv;
    if (!ShellArgv(pszCmd, &vecArgv))
        return BP_E_FAILED;
    return CORE_StartBgProgressArgv(vecArgv);
}

uint32_t CORE_StartBgProgressArgv(const std::vector<std::string> &vecArgv)
{
    (void)CORE_ReapBgProgress();
    // The reap before this keeps the list from growing without end, as every new start first
    // collects the children that have ended.
    pid_t pid = -1;
    uint32_t u32Ret = vecArgv.empty() ? static_cast<uint32_t>(BP_E_PARAM) : SYS_RunStart(vecArgv, &pid);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "create process %s by fork failed", vecArgv.empty() ? "" : vecArgv[0].c_str());
        return BP_E_FAILED;
    }
    // Taken only now because CORE_ReapBgProgress locks the same non-recursive mutex itself;
    // holding it across that call would deadlock.
    std::lock_guard<std::mutex> lk(g_mtxBg);
    g_vecBgPids.push_back(pid);
    return BP_OK;
}

uint32_t CORE_ReapBgProgress()
{
    std::lock_guard<std::mutex> lk(g_mtxBg);
    // A reaped pid has to leave the list at once, since the kernel may give the number to an
    // unrelated process. The returned count is of children not reaped yet.
    std::erase_if(g_vecBgPids, [](pid_t pid) { return SYS_RunReap(pid, nullptr); });
    return static_cast<uint32_t>(g_vecBgPids.size());
}

// Only 1 starts a server and only 0 stops one; other values change nothing when the scan succeeds.
uint32_t CORE_ServerHttps(uint32_t u32Enable, uint32_t u32Port)
{
    (void)CORE_ReapBgProgress();
    std::vector<PROC_CMDLINE_S> vecProcs;
    if (!ScanWebServers(&vecProcs)) {
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to detect https server[err:%lu]",
                 static_cast<unsigned long>(BP_E_FAILED));
        /* Whatever runs is unknown: stop what can be found, start afresh. */
        StopInstances(vecProcs, kHttpsFlag);
        return u32Enable == 1 ? StartHttps(u32Port) : static_cast<uint32_t>(BP_OK);
    }
    bool bRunning = false;
    for (const auto &stProc : vecProcs)
        bRunning = bRunning || IsInstance(stProc, kHttpsFlag);
    // A running instance is kept whatever port it was started with, so u32Port has no effect here.
    // To change the port, the old instance must be stopped first.
    if (bRunning) {
        if (u32Enable == 0)
            StopInstances(vecProcs, kHttpsFlag);
        return BP_OK;
    }
    return u32Enable == 1 ? StartHttps(u32Port) : static_cast<uint32_t>(BP_OK);
}

// One web server without a certificate argument is enough to stop the plain instances. BP_OK comes
// back in every case, also when /proc could not be scanned.
uint32_t __CORE_CheckHttpPidNum()
{
    (void)CORE_ReapBgProgress();
    std::vector<PROC_CMDLINE_S> vecProcs;
    if (!ScanWebServers(&vecProcs))
        return BP_OK;
    for (const auto &stProc : vecProcs) {
        // The text is looked for anywhere in the arguments, unlike the positional test of
        // IsInstance. A server with neither flag after its name therefore triggers the stop below
        // without being signalled itself.
        if (HoldsText(stProc, "ssl_certificate"))
            continue;
        StopInstances(vecProcs, kHttpFlag);
        // StopInstances has already gone through the whole list, so another round would only
        // signal the same processes again.
        break;
    }
    return BP_OK;
}

void CORE_Conver2DrvNatMode(uint32_t u32NatFlag, uint32_t *pu32DrvMode)
{
    if (pu32DrvMode == nullptr)
        return;
    // Values 0 to 2 mean the same on both sides; others fall back to 0 with a log entry.
    if (u32NatFlag <= 2) {
        *pu32DrvMode = u32NatFlag;
        return;
    }
    *pu32DrvMode = 0;
    CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Warning: Default stream natflag(%u).", u32NatFlag);
}

void CORE_Conver2DrvLinkMode(uint32_t u32LinkMode, uint32_t *pu32DrvMode)
{
    if (pu32DrvMode == nullptr)
        return;
    // The driver numbers the first two modes the other way round: 0 becomes 1, 1 becomes 0, and 2
    // stays. Unknown modes are treated like 0.
    switch (u32LinkMode) {
    case 0:
        *pu32DrvMode = 1;
        break;
    case 1:
        *pu32DrvMode = 0;
        break;
    case 2:
        *pu32DrvMode = 2;
        break;
    default:
        *pu32DrvMode = 1;
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Warning: Default stream LinkMode(%u).", u32LinkMode);
        break;
    }
}

void CORE_Conver2DrvStreamMode(uint32_t u32EncType, uint32_t u32Prefix, uint32_t *pu32DrvMode)
{
    if (pu32DrvMode == nullptr)
        return;
    // Each prefix value has its low five bits clear, so the encoding number 1 to 5 can be OR-ed in
    // without overlap. Type 2 with prefix 1 gives 3 | 0x40 = 0x43. An unknown type acts like type
    // 3, an unknown prefix like prefix 0.
    static const uint32_t s_au32Prefix[] = {0x20, 0x40, 0xC0, 0x100, 0x240};
    if (u32EncType <= 4) {
        *pu32DrvMode = u32EncType + 1;
    } else {
        *pu32DrvMode = 4;
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Warning: Default encType(%u).", u32EncType);
    }
    if (u32Prefix < sizeof(s_au32Prefix) / sizeof(s_au32Prefix[0])) {
        *pu32DrvMode |= s_au32Prefix[u32Prefix];
    } else {
        *pu32DrvMode |= 0x20;
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Warning: Default stream prefix(%u).", u32Prefix);
    }
}

uint32_t CORE_CountDigits(uint64_t u64Value)
{
    // Starts at 1 so that 0 counts as one digit.
    uint32_t u32Digits = 1;
    while (u64Value >= 10) {
        u64Value /= 10;
        u32Digits++;
    }
    return u32Digits;
}

uint32_t CORE_GetResolutionCode(uint32_t u32Width, uint32_t u32Height)
{
    if (u32Width == 0 || u32Height == 0)
        return 0;
    for (const auto &stRes : kResTable) {
        if (stRes.u16Width == u32Width && stRes.u16Height == u32Height)
            return stRes.u32Code;
    }
    // Writes the height behind the width in decimal, shifted by the width's digit count: 640x480
    // gives 640 * 1000 + 480 = 640480, and 1024x768 gives 10240768 with a zero kept in front of
    // the height. The sum is 64 bits wide, so that 50000x50000 (5000050000) is seen to exceed 32
    // bits and gives 0.
    uint64_t u64Code = uint64_t{u32Width} * Pow10(CountDigits32(u32Width)) + u32Height;
    return u64Code > UINT32_MAX ? 0 : static_cast<uint32_t>(u64Code);
}

void CORE_GetResolutionByCode(uint32_t u32Code, uint16_t *pu16Width, uint16_t *pu16Height)
{
    // The outputs stay untouched here, so a caller must preset them to notice code 0.
    if (u32Code == 0 || pu16Width == nullptr || pu16Height == nullptr)
        return;
    for (const auto &stRes : kResTable) {
        if (stRes.u32Code == u32Code) {
            *pu16Width = stRes.u16Width;
            *pu16Height = stRes.u16Height;
            return;
        }
    }
    // Splits a computed code in the middle: 10240768 has 8 digits, so the divisor is 10 to the
    // 4th, the quotient 1024 the width and the remainder 768 the height.
    uint64_t u64Div = Pow10(CountDigits32(u32Code) / 2);
    *pu16Width = static_cast<uint16_t>(u32Code / u64Div);
    *pu16Height = static_cast<uint16_t>(u32Code % u64Div);
}

uint32_t CORE_PackCommonReplayUrl(const CORE_REPLAY_ADDR_S *pstAddr, const VMP_TIME_RANGE_S *pstRange, uint32_t u32Size,
                                  char *pszOut)
{
    if (pstAddr == nullptr || pszOut == nullptr)
        return BP_E_NULL;
    std::string strHost = Bounded(pstAddr->szHost, sizeof(pstAddr->szHost));
    char szUrl[128];
    int s32Len;
    // The time parts appear only with a range: channel 3 from 100 to 200 ends in
    // "/c3/b100/e200/replay/", without a range in "/c3/replay/".
    if (pstRange != nullptr)
        s32Len = BP_snprintf(szUrl, sizeof(szUrl), "rtsp://%s:%u/c%u/b%u/e%u/replay/", strHost.c_str(),
                             pstAddr->u16Port, pstAddr->u8Chl, pstRange->u32Begin, pstRange->u32End);
    else
        s32Len = BP_snprintf(szUrl, sizeof(szUrl), "rtsp://%s:%u/c%u/replay/", strHost.c_str(), pstAddr->u16Port,
                             pstAddr->u8Chl);
    return FinishUrl(s32Len, szUrl, u32Size, pszOut);
}

uint32_t CORE_PackTypeReplayUrl(const CORE_REPLAY_ADDR_S *pstAddr, const VMP_TIME_RANGE_S *pstRange,
                                const CORE_REPLAY_TYPE_S *pstType, uint32_t u32Size, char *pszOut)
{
    if (pstAddr == nullptr || pstType == nullptr || pszOut == nullptr)
        return BP_E_NULL;
    std::string strHost = Bounded(pstAddr->szHost, sizeof(pstAddr->szHost));
    std::string strType = Bounded(pstType->szType, sizeof(pstType->szType));
    // %llu needs exactly this type, while uint64_t is unsigned long on many 64-bit platforms.
    unsigned long long ullType = pstType->u64RecType;
    char szUrl[128];
    int s32Len;
    if (pstRange != nullptr)
        s32Len = BP_snprintf(szUrl, sizeof(szUrl), "rtsp://%s:%u/c%u/b%u/e%u/replay/type%llu/%s/", strHost.c_str(),
                             pstAddr->u16Port, pstAddr->u8Chl, pstRange->u32Begin, pstRange->u32End, ullType,
                             strType.c_str());
    else
        s32Len = BP_snprintf(szUrl, sizeof(szUrl), "rtsp://%s:%u/c%u/replay/type%llu/%s/", strHost.c_str(),
                             pstAddr->u16Port, pstAddr->u8Chl, ullType, strType.c_str());
    return FinishUrl(s32Len, szUrl, u32Size, pszOut);
}

uint32_t CORE_SendNoBobyRspByReqHeader(uint32_t hMod, uint32_t u32Status, BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg == nullptr)
        return BP_E_NULL;
    // The request's own header is turned into the response, so its type, status and length are
    // lost to the caller afterwards. Success is judged on the full 32-bit status; the header field
    // below keeps the low 16 bits.
    pstMsg->u8Type = u32Status == 0 ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    pstMsg->u16Status = static_cast<uint16_t>(u32Status);
    pstMsg->u32ContentLength = 0;
    pstMsg->u8ByteOrder = 0;
    uint32_t u32Ret = BP_SendRespMsg(hMod, pstMsg);
    if (u32Ret != BP_OK)
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to send response msg!");
    // A failed send is only logged; the caller sees an error for a null header alone.
    return BP_OK;
}

bool CORE_IsFromGateway(uint32_t hMod, const BP_MSG_HEAD_S *pstMsg)
{
    uint32_t u32AdptId = 0;
    // The order counts: the null test comes before the access, and the id is compared only after
    // the look-up has filled it.
    return pstMsg != nullptr && BP_GetModuleID(hMod, "adapter", &u32AdptId) == 0 &&
           pstMsg->u32SrcModId == u32AdptId;
}

uint32_t CORE_DecodeFailCode(uint32_t hMod, BP_MSG_HEAD_S *pstReq, uint32_t u32Decode)
{
    BP_MSG_IE_S *pstIe = nullptr;
    // A gateway request without user information is answered with BP_E_NOAUTH, ahead of any
    // decoding error. A null request does not reach the IE search, because CORE_IsFromGateway is
    // false for it.
    if (CORE_IsFromGateway(hMod, pstReq) && BP_FindMsgIE(pstReq, VMP_IE_USER_LOG, &pstIe) != 0)
        return BP_E_NOAUTH;
    // The caller is already failing, so a decode result of 0 becomes BP_E_PARAM and cannot be
    // mistaken for success.
    return u32Decode != 0 ? u32Decode : BP_E_PARAM;
}

uint32_t CORE_CheckLiveCaller(uint32_t hMod, const BP_MSG_HEAD_S *pstReq, const VMP_USER_LOG_INFO_S *pstUser)
{
    // The login is checked only for requests that come through the gateway; those of other modules
    // pass without user information.
    if (!CORE_IsFromGateway(hMod, pstReq))
        return BP_OK;
    if (pstUser == nullptr)
        return BP_E_NOAUTH;
    // One byte longer than the field and zeroed, so a name that fills the field completely still
    // ends in a NUL.
    char szName[sizeof(pstUser->szUserName) + 1] = {};
    memcpy(szName, pstUser->szUserName, sizeof(pstUser->szUserName));
    return USER_CheckLoginId(pstUser->u32LoginID, szName);
}
