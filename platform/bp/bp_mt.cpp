/*
 * Maintenance commands and their control socket.
 *
 * A run is one operator request. A module's command is posted to the
 * module's dispatcher; a system-set command waits in its set's queue until
 * the main loop calls BP_MT_ExecSysMtCmd. While a command runs, BP_MtPrint
 * appends to the run's output: the run is found through the running thread
 * and, for prints from another thread, through the module handle.
 *
 * Locks (never both at once, never across a command's handler):
 *   g_stMt.mtx    - commands, sets and their queues, the server's members.
 *   g_stMt.mtxRun - every run's state and output, the handle -> run map,
 *                   bStop; cvRun announces finished runs and a stop.
 */
#include "platform/bp/bp_mt.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_mt_proto.h"
#include "platform/bp/bp_sock_local.h"
#include "platform/bp/bp_sys.h"
#include "platform/sys/sys_clock.h"

namespace {

// Eight levels and eight parameters are still accepted; MtReadDescs refuses the ninth of either
// with BP_E_PARAM.
constexpr size_t kMtMaxLevels = 8;
constexpr size_t kMtMaxParams = 8;
/* Output kept per run; the rest is cut with a note. */
constexpr size_t kMtMaxOutput = 1024 * 1024;
// Connections served at once. MtServerLoop answers one more with a busy line and closes it, after
// it has reaped the threads that are done.
constexpr size_t kMtMaxConns = 8;

// One expected parameter. For an integer the two bounds limit the value, for a string they limit
// its length in bytes. The defaults 0 and -1 mean "at least 0, no maximum", see MtHasMax.
struct MtParamDesc {
    bool bInt = true;
    std::string strName;
    std::string strHelp;
    int32_t s32Min = 0;
    int32_t s32Max = -1;
};

typedef uint32_t (*MtSysProc)(const BP_MT_PARAMS_S *pstParams);

// A registered command. Exactly one of hMod and hSet is non-zero, and it selects the handler: hSet
// == 0 goes through pfnProc in the module's dispatcher, otherwise pfnSys runs inside
// BP_MT_ExecSysMtCmd. Code that tells the two kinds apart tests hSet.
struct MtCmd {
    uint32_t hMod = 0; /* module command: owner handle */
    uint32_t hSet = 0; /* system-set command: set handle */
    std::vector<std::string> vecPath;
    // Help text of the last level; the texts of the levels above it are overwritten while the
    // descriptors are read.
    std::string strHelp;
    std::vector<MtParamDesc> vecParams;
    BP_MT_PROC_PF pfnProc = nullptr;
    MtSysProc pfnSys = nullptr;
};

} // namespace

/* The parameter type is a member: a type with linkage keeps no field of a
 * file-local type. */
struct BP_MT_PARAMS_S {
    struct MtParam {
        bool bInt = true;
        int64_t s64Val = 0;
        std::string strVal;
    };
    // Holds the parameters the operator really gave, in order. It may be shorter than the
    // command's vecParams, because trailing parameters can be left out.
    std::vector<MtParam> vecParams;
};

namespace {

using MtParam = BP_MT_PARAMS_S::MtParam;

// One request, shared through shared_ptr by the waiting connection and the context that executes
// it, so whichever finishes last releases it. stCmd is a copy, so the registry may change
// meanwhile. stCmd and stParams are filled before the run is handed over and are only read
// afterwards, hence without a lock.
struct MtRun {
    MtCmd stCmd;
    BP_MT_PARAMS_S stParams;
    /* g_stMt.mtxRun */
    std::string strOut;
    bool bTruncated = false;
    bool bDone = false;
    // Set by a waiter that gave up or by BP_MT_ResetAll. A run not yet started is then skipped;
    // one already executing goes on to its end and its output is not read.
    bool bCancelled = false;
    // Written by BP_MT_ExecSysMtCmd alone. A module command that returns therefore reports BP_OK,
    // whatever it printed.
    uint32_t u32Code = BP_OK;
    std::string strErr;
};

struct MtSet {
    std::string strName;
    std::string strHelp;
    std::deque<std::shared_ptr<MtRun>> dqQueue;
};

// Kept in a std::list because the connection thread holds a pointer to its own node, which must
// not move while other nodes come and go.
struct MtConn {
    std::thread thr;
    bool bDone = false; /* g_stMt.mtx */
};

struct MtState {
    std::mutex mtx;
    std::vector<MtCmd> vecCmds;
    std::map<uint32_t, MtSet> mapSets;
    // Starts non-zero and counts up, since a set handle of 0 marks a module command.
    // BP_MT_ResetAll does not rewind it, so a handle from before the reset does not name a set
    // made soon after it.
    uint32_t u32NextSet = 0x5E700001u;
    /* server */
    std::thread thrServer;
    bool bServerUp = false;
    int s32ListenFd = -1;
    // It is polled but not read by the connection and server threads, so one write stays visible
    // to all of them at once.
    int s32StopFd = -1; /* eventfd: readable once stopping */
    std::string strSockPath;
    std::list<MtConn> lstConns;
    /* Signalled (under mtx) when a system-set command is queued: the main
     * loop waits on it, in host time, whatever the platform clock does. */
    std::condition_variable cvSys;

    std::mutex mtxRun;
    std::condition_variable cvRun;
    // Raw pointers: an entry must be removed before MtModJob lets go of its shared_ptr, or a print
    // from another thread would reach a freed run.
    std::map<uint32_t, MtRun *> mapModRun;
    /* Module runs posted and not yet picked up, by job id. The posted
     * argument is only the id, so a job the dispatcher drops (module going
     * away) leaves nothing to free; the waiter removes its entry. */
    std::map<uintptr_t, std::shared_ptr<MtRun>> mapJobs;
    // Starts at 1 because MtRunWords uses job id 0 for "not a module run".
    uintptr_t uNextJob = 1;
    bool bStop = false;
};

/* Never destroyed: its threads may outlive static destruction at exit. */
MtState &g_stMt = *new MtState;

/* The run whose command is executing on this thread. */
thread_local MtRun *t_pstRun = nullptr;

/* ---- registry ---------------------------------------------------------- */

bool MtIsWord(const char *psz)
{
    // Requests are split at blanks, so a name holding a blank could not be typed by an operator.
    // An empty name is refused for the same reason.
    if (psz == nullptr || *psz == '\0')
        return false;
    for (const char *p = psz; *p != '\0'; ++p) {
        // The cast makes bytes from 0x80 up compare as large values where char is signed; without
        // it UTF-8 names would count as control characters.
        if (static_cast<unsigned char>(*p) <= ' ' || *p == 0x7F)
            return false;
    }
    return true;
}

bool MtModAlive(uint32_t hMod)
{
    return BP_ModIdOfHandle(hMod) != 0;
}

/* The name operators use for a module's commands; the module id when the
 * core cannot name it. */
std::string MtModName(uint32_t hMod)
{
    char szName[64];
    if (BP_ModGetName(hMod, szName, sizeof(szName)) == BP_OK)
        return szName;
    return "#" + std::to_string(BP_ModIdOfHandle(hMod));
}

std::string MtOwnerName(const MtCmd &stCmd)
{
    // The set lookup reads mapSets, so the caller must hold g_stMt.mtx.
    if (stCmd.hSet != 0) {
        auto it = g_stMt.mapSets.find(stCmd.hSet);
        return it != g_stMt.mapSets.end() ? it->second.strName : std::string();
    }
    return MtModName(stCmd.hMod);
}

/* Commands of modules that have gone away are forgotten. g_stMt.mtx held. */
void MtPruneLocked()
{
    auto &vec = g_stMt.vecCmds;
    for (size_t i = 0; i < vec.size();) {
        // After an erase the next element has moved to index i, so i advances only when nothing
        // was removed. Commands of a set have no module behind them and stay.
        if (vec[i].hSet == 0 && !MtModAlive(vec[i].hMod))
            vec.erase(vec.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

std::string MtJoin(const std::vector<std::string> &vec)
{
    std::string str;
    for (const auto &s : vec) {
        if (!str.empty())
            str += ' ';
        str += s;
    }
    return str;
}

std::string MtUsage(const MtCmd &stCmd)
{
    std::string str = MtJoin(stCmd.vecPath);
    for (const auto &stParam : stCmd.vecParams)
        str += " " + stParam.strName;
    return str;
}

// Needs g_stMt.mtx. Pruning first drops the commands of stopped modules before the search for
// duplicates. The same path under another owner is no duplicate, and neither is a longer path such
// as "clock advance" beside "clock".
uint32_t MtAddCmdLocked(MtCmd &&stCmd)
{
    MtPruneLocked();
    for (const auto &stOld : g_stMt.vecCmds) {
        if (stOld.hMod == stCmd.hMod && stOld.hSet == stCmd.hSet && stOld.vecPath == stCmd.vecPath)
            return BP_E_PARAM;
    }
    g_stMt.vecCmds.push_back(std::move(stCmd));
    return BP_OK;
}

/* Reads the level and parameter descriptors of a registration. */
uint32_t MtReadDescs(uint32_t u32Levels, va_list ap, MtCmd *pstCmd)
{
    if (u32Levels == 0 || u32Levels > kMtMaxLevels)
        return BP_E_PARAM;
    for (uint32_t i = 0; i < u32Levels; ++i) {
        const BP_MT_DESC_S *pstDesc = va_arg(ap, const BP_MT_DESC_S *);
        if (pstDesc == nullptr)
            return BP_E_NULL;
        if (pstDesc->u32Kind != BP_MT_KIND_CMD || !MtIsWord(pstDesc->pszName))
            return BP_E_PARAM;
        pstCmd->vecPath.emplace_back(pstDesc->pszName);
        pstCmd->strHelp = pstDesc->pszHelp != nullptr ? pstDesc->pszHelp : "";
    }
    for (;;) {
        const BP_MT_DESC_S *pstDesc = va_arg(ap, const BP_MT_DESC_S *);
        if (pstDesc == nullptr)
            break;
        if (pstCmd->vecParams.size() == kMtMaxParams)
            return BP_E_PARAM;
        MtParamDesc stParam;
        // For this kind the descriptor's type word decides, and anything but BP_MT_PARAM_STR
        // counts as an integer. BP_MT_KIND_STRPARAM is a string whatever that word says.
        if (pstDesc->u32Kind == BP_MT_KIND_PARAM)
            stParam.bInt = pstDesc->u32Type != BP_MT_PARAM_STR;
        else if (pstDesc->u32Kind == BP_MT_KIND_STRPARAM)
            stParam.bInt = false;
        else
            return BP_E_PARAM;
        stParam.strName = pstDesc->pszName != nullptr ? pstDesc->pszName : (stParam.bInt ? "<Integer>" : "<String>");
        stParam.strHelp = pstDesc->pszHelp != nullptr ? pstDesc->pszHelp : "";
        stParam.s32Min = pstDesc->s32Min;
        stParam.s32Max = pstDesc->s32Max;
        pstCmd->vecParams.push_back(std::move(stParam));
    }
    return BP_OK;
}

/* ---- parameters -------------------------------------------------------- */

/* An upper bound below the lower one (-1, i.e. 0xFFFFFFFF, in most
 * registrations) means none. */
bool MtHasMax(const MtParamDesc &stDesc)
{
    // The second test makes -1 mean "no maximum" even when the minimum is negative: with -100 and
    // -1 the first test alone would take -1 as a real limit.
    return stDesc.s32Max >= stDesc.s32Min && stDesc.s32Max >= 0;
}

/* Parses one operator word against its descriptor; on refusal *pstrErr
 * says why. */
bool MtParseParam(const MtParamDesc &stDesc, size_t ulIndex, const std::string &strWord, MtParam *pstParam,
                  std::string *pstrErr)
{
    char szWhere[64];
    snprintf(szWhere, sizeof(szWhere), "parameter %zu %s", ulIndex + 1, stDesc.strName.c_str());
    pstParam->bInt = stDesc.bInt;
    if (!stDesc.bInt) {
        size_t ulLen = strWord.size();
        // A negative minimum is treated as 0, because a negative number cast to size_t would
        // become a huge length and refuse each string.
        size_t ulMin = stDesc.s32Min > 0 ? static_cast<size_t>(stDesc.s32Min) : 0;
        if (ulLen < ulMin || (MtHasMax(stDesc) && ulLen > static_cast<size_t>(stDesc.s32Max))) {
            *pstrErr = std::string(szWhere) + ": length out of range";
            return false;
        }
        pstParam->strVal = strWord;
        return true;
    }
    /* Decimal, or hex with 0x; a leading 0 is not octal to an operator. */
    const char *pszDigits = strWord.c_str();
    bool bNeg = *pszDigits == '-';
    const char *pszAfterSign = pszDigits + ((bNeg || *pszDigits == '+') ? 1 : 0);
    // The base is chosen here instead of passing 0 to strtoll, which would read "010" as octal 8.
    // Here "010" gives 10 and "0x10" gives 16; a sign in front, as in "-0x10", is skipped for this
    // test only.
    int s32Base = (pszAfterSign[0] == '0' && (pszAfterSign[1] == 'x' || pszAfterSign[1] == 'X')) ? 16 : 10;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    char *pszEnd = nullptr;
    long long s64 = strtoll(pszDigits, &pszEnd, s32Base);
    // The whole word must be consumed: "12ab" stops at 'a', a lone "-" stops at its start, and
    // "0x" stops at 'x' after the 0. The empty word needs its own test, as there pszEnd already
    // points at the terminating NUL.
    if (strWord.empty() || pszEnd == nullptr || *pszEnd != '\0' || errno == ERANGE) {
        *pstrErr = std::string(szWhere) + ": not an integer";
        return false;
    }
    // Compared as 64-bit values, so a number too big for int32_t is seen as too high and is not
    // wrapped into the range. Without a maximum it is kept in full.
    bool bLow = s64 < stDesc.s32Min;
    bool bHigh = MtHasMax(stDesc) && s64 > stDesc.s32Max;
    if (bLow || bHigh) {
        char szRange[96];
        if (!MtHasMax(stDesc))
            snprintf(szRange, sizeof(szRange), ": out of range (at least %d)", stDesc.s32Min);
        else
            snprintf(szRange, sizeof(szRange), ": out of range (%d to %d)", stDesc.s32Min, stDesc.s32Max);
        *pstrErr = std::string(szWhere) + szRange;
        return false;
    }
    pstParam->s64Val = s64;
    return true;
}

/* ---- runs -------------------------------------------------------------- */

void MtAppend(MtRun *pstRun, const char *pszText, size_t ulLen)
{
    if (pstRun->bTruncated)
        return;
    if (pstRun->strOut.size() + ulLen > kMtMaxOutput) {
        pstRun->strOut.append(pszText, kMtMaxOutput - pstRun->strOut.size());
        pstRun->strOut += "\r\n[output cut]";
        pstRun->bTruncated = true;
        return;
    }
    pstRun->strOut.append(pszText, ulLen);
}

// Must come after the last change to the run, because the waiter copies the output and the code as
// soon as it sees bDone. Takes mtxRun itself, so the caller must not hold it.
void MtFinish(MtRun *pstRun)
{
    std::lock_guard<std::mutex> lk(g_stMt.mtxRun);
    pstRun->bDone = true;
    g_stMt.cvRun.notify_all();
}

/* Runs a module's command in its dispatcher context. */
void MtModJob(void *pArg)
{
    uintptr_t uJob = reinterpret_cast<uintptr_t>(pArg);
    std::shared_ptr<MtRun> pstHold;
    {
        std::lock_guard<std::mutex> lk(g_stMt.mtxRun);
        auto it = g_stMt.mapJobs.find(uJob);
        if (it == g_stMt.mapJobs.end())
            return; /* the operator gave up */
        pstHold = it->second;
        g_stMt.mapJobs.erase(it);
        if (pstHold->bCancelled || g_stMt.bStop)
            return;
        // From here on, prints from the module's other threads find this run by handle. One entry
        // per module is enough, since a dispatcher runs its jobs one at a time.
        g_stMt.mapModRun[pstHold->stCmd.hMod] = pstHold.get();
    }
    MtRun *pstRun = pstHold.get();
    uint32_t hMod = pstRun->stCmd.hMod;
    t_pstRun = pstRun;
    pstRun->stCmd.pfnProc(hMod, &pstRun->stParams);
    // Cleared so that prints from later callbacks on this dispatcher thread do not land in a
    // finished run.
    t_pstRun = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_stMt.mtxRun);
        auto it = g_stMt.mapModRun.find(hMod);
        if (it != g_stMt.mapModRun.end() && it->second == pstRun)
            g_stMt.mapModRun.erase(it);
    }
    MtFinish(pstRun);
}

/* Time an operator waits for a command (platform time). */
constexpr uint64_t kMtRunWaitMs = 30000;

// The defaults describe success, so a request that went well fills in strOut and nothing else.
struct MtResult {
    uint32_t u32Code = BP_OK;
    std::string strText = "ok";
    std::string strOut;
};

MtResult MtFail(uint32_t u32Code, const std::string &strText)
{
    MtResult stRes;
    stRes.u32Code = u32Code;
    stRes.strText = strText;
    return stRes;
}

/* Finds the command, parses its parameters, hands the run to its context
 * and waits for it. vecWords: owner, command words, parameters. */
MtResult MtRunWords(const std::vector<std::string> &vecWords)
{
    // At least an owner and one command word are needed; the subtraction of 1 in the search below
    // relies on the list not being empty.
    if (vecWords.size() < 2)
        return MtFail(BP_E_PARAM, "usage: run <module> <command...> [parameters...]");

    auto pstRun = std::make_shared<MtRun>();
    {
        std::lock_guard<std::mutex> lk(g_stMt.mtx);
        MtPruneLocked();
        const MtCmd *pstBest = nullptr;
        bool bOwnerKnown = false;
        for (const auto &stCmd : g_stMt.vecCmds) {
            // bOwnerKnown lets the answer tell an unknown owner from an owner that has no such
            // command.
            if (MtOwnerName(stCmd) != vecWords[0])
                continue;
            bOwnerKnown = true;
            if (stCmd.vecPath.size() > vecWords.size() - 1)
                continue;
            if (!std::equal(stCmd.vecPath.begin(), stCmd.vecPath.end(), vecWords.begin() + 1))
                continue;
            // The longest matching path wins, otherwise "clock advance 500" could run "clock" with
            // two parameters. For the words {sys, clock, advance, 500} both paths match and the
            // one with two words is taken; ulFirst is then 3 and one parameter is left.
            if (pstBest == nullptr || stCmd.vecPath.size() > pstBest->vecPath.size())
                pstBest = &stCmd;
        }
        if (!bOwnerKnown)
            return MtFail(BP_E_NOMOD, "no commands for " + vecWords[0]);
        if (pstBest == nullptr)
            return MtFail(BP_E_NOTFOUND, "unknown command (try list)");
        // Copied while the lock is held: pstBest points into vecCmds, which another registration
        // or a prune may move.
        pstRun->stCmd = *pstBest;
    }

    const MtCmd &stCmd = pstRun->stCmd;
    size_t ulFirst = 1 + stCmd.vecPath.size();
    size_t ulGiven = vecWords.size() - ulFirst;
    // Too many words are refused, but too few are accepted. A handler learns of a missing one when
    // BP_MT_GetIntParam or BP_MT_GetStrParam returns BP_E_NOTFOUND.
    if (ulGiven > stCmd.vecParams.size())
        return MtFail(BP_E_PARAM, "too many parameters; usage: " + MtUsage(stCmd));
    for (size_t i = 0; i < ulGiven; ++i) {
        MtParam stParam;
        std::string strErr;
        if (!MtParseParam(stCmd.vecParams[i], i, vecWords[ulFirst + i], &stParam, &strErr))
            return MtFail(BP_E_PARAM, strErr);
        pstRun->stParams.vecParams.push_back(std::move(stParam));
    }

    /* Fixed before the run is visible to anyone: a virtual clock advanced
     * right after the hand-off must still end the wait. */
    uint64_t u64Deadline = SYS_ClockMonoMs() + kMtRunWaitMs;
    uintptr_t uJob = 0;
    if (stCmd.hSet != 0) {
        std::lock_guard<std::mutex> lk(g_stMt.mtx);
        // The set is looked up again because the lock was released while the parameters were
        // parsed, and a reset may have removed it.
        auto it = g_stMt.mapSets.find(stCmd.hSet);
        if (it == g_stMt.mapSets.end())
            return MtFail(BP_E_NOMOD, "command set is gone");
        it->second.dqQueue.push_back(pstRun);
        g_stMt.cvSys.notify_all();
    } else {
        {
            std::lock_guard<std::mutex> lk(g_stMt.mtxRun);
            uJob = g_stMt.uNextJob++;
            // The entry must exist before the post: the dispatcher may run the job at once, and a
            // job without an entry returns without doing anything.
            g_stMt.mapJobs[uJob] = pstRun;
        }
        if (BP_ModPost(stCmd.hMod, MtModJob, reinterpret_cast<void *>(uJob)) != BP_OK) {
            std::lock_guard<std::mutex> lk(g_stMt.mtxRun);
            g_stMt.mapJobs.erase(uJob);
            return MtFail(BP_E_NOMOD, "module is not running");
        }
    }

    // The lock is held from the final test of bDone to the setting of bCancelled. A run therefore
    // either finished, with its output copied whole, or is marked cancelled before its context can
    // look at it again.
    std::unique_lock<std::mutex> lk(g_stMt.mtxRun);
    while (!pstRun->bDone && !g_stMt.bStop) {
        if (SYS_ClockWaitUntil(g_stMt.cvRun, lk, u64Deadline))
            break;
    }
    // Does nothing if the dispatcher already took the job. Otherwise it makes a late MtModJob find
    // no entry and return.
    if (uJob != 0)
        g_stMt.mapJobs.erase(uJob);
    MtResult stRes;
    stRes.strOut = pstRun->strOut;
    if (!pstRun->bDone) {
        pstRun->bCancelled = true;
        stRes.u32Code = BP_E_TIMEOUT;
        stRes.strText = g_stMt.bStop ? "server stopping" : "no answer in time";
    } else if (pstRun->u32Code != BP_OK) {
        stRes.u32Code = pstRun->u32Code;
        stRes.strText = pstRun->strErr.empty() ? "failed" : pstRun->strErr;
    }
    return stRes;
}

/* Every command, one line each: owner, usage, help. */
std::string MtListText(uint32_t hOnlySet)
{
    std::lock_guard<std::mutex> lk(g_stMt.mtx);
    MtPruneLocked();
    std::string str;
    for (const auto &stCmd : g_stMt.vecCmds) {
        if (hOnlySet != 0 && stCmd.hSet != hOnlySet)
            continue;
        char szLine[512];
        snprintf(szLine, sizeof(szLine), "%-12s %-32s %s\n", MtOwnerName(stCmd).c_str(), MtUsage(stCmd).c_str(),
                 stCmd.strHelp.c_str());
        str += szLine;
    }
    return str;
}

/* ---- the system set's own commands ---------------------------------- */

void MtSysFailText(const std::string &str)
{
    // Without a current run there is nowhere to put the text. The text reaches the operator only
    // if the handler also returns an error code, as MtRunWords ignores strErr on BP_OK.
    if (t_pstRun == nullptr)
        return;
    std::lock_guard<std::mutex> lk(g_stMt.mtxRun);
    t_pstRun->strErr = str;
}

uint32_t MtSysHelp(const BP_MT_PARAMS_S *)
{
    uint32_t hSet = t_pstRun != nullptr ? t_pstRun->stCmd.hSet : 0;
    std::string strHelp;
    {
        // Held for the lookup only: MtListText below locks the same mutex again and would deadlock
        // inside this block.
        std::lock_guard<std::mutex> lk(g_stMt.mtx);
        auto it = g_stMt.mapSets.find(hSet);
        if (it != g_stMt.mapSets.end())
            strHelp = it->second.strName + ": " + it->second.strHelp + "\n";
    }
    std::string str = MtListText(hSet);
    // Handle 0 is enough here and in the other commands of the set, because BP_MtPrint finds the
    // run through t_pstRun first.
    BP_MtPrint(0, "%s%s", strHelp.c_str(), str.c_str());
    return BP_OK;
}

uint32_t MtSysList(const BP_MT_PARAMS_S *)
{
    std::string str = MtListText(0);
    BP_MtPrint(0, "%s", str.c_str());
    return BP_OK;
}

void MtSysNameOfId(uint32_t, uint32_t u32ModId, const char *pszName, void *pArg)
{
    (*static_cast<std::map<uint32_t, std::string> *>(pArg))[u32ModId] = pszName;
}

void MtSysMemRow(uint32_t u32Owner, size_t ulBytes, size_t ulBlocks, void *pArg)
{
    // Receives the name map that MtSysMem filled beforehand. An owner without a live module is
    // shown as "-".
    const auto &mapNames = *static_cast<const std::map<uint32_t, std::string> *>(pArg);
    auto it = mapNames.find(u32Owner);
    BP_MtPrint(0, "\r\n %-12u%-16s%-16zu%-12zu", u32Owner, it != mapNames.end() ? it->second.c_str() : "-", ulBytes,
               ulBlocks);
}

/* Owners are module ids (0: the core before any module); names where a
 * live module has the id. */
uint32_t MtSysMem(const BP_MT_PARAMS_S *)
{
    std::map<uint32_t, std::string> mapNames;
    BP_ModForEach(MtSysNameOfId, &mapNames);
    BP_MtPrint(0, "\r\n %-12s%-16s%-16s%-12s", "Owner", "Name", "Bytes", "Blocks");
    BP_MEM_ForEachOwner(MtSysMemRow, &mapNames);
    return BP_OK;
}

void MtSysModRow(uint32_t hMod, uint32_t u32ModId, const char *pszName, void *)
{
    BP_MtPrint(0, "\r\n %-12u%-12u%-24s", hMod, u32ModId, pszName);
}

uint32_t MtSysModules(const BP_MT_PARAMS_S *)
{
    BP_MtPrint(0, "\r\n %-12s%-12s%-24s", "Handle", "ModId", "Name");
    BP_ModForEach(MtSysModRow, nullptr);
    return BP_OK;
}

uint32_t MtSysLogLevel(const BP_MT_PARAMS_S *pstParams)
{
    int64_t s64Level = 0;
    // With no parameter the level is left alone and just printed. A given one has already been
    // checked against 1 to 5 from the table, so the cast loses nothing.
    if (BP_MT_GetIntParam(pstParams, 0, &s64Level) == BP_OK)
        BP_LOG_SetLevel(static_cast<uint32_t>(s64Level));
    BP_MtPrint(0, "\r\n %-12s%-12u", "LogLevel", BP_LOG_GetLevel());
    return BP_OK;
}

const char *MtClockModeName(SYS_CLOCK_MODE_E enMode)
{
    switch (enMode) {
    case SYS_CLOCK_REAL:
        return "real";
    case SYS_CLOCK_SCALED:
        return "scaled";
    case SYS_CLOCK_VIRTUAL:
        return "virtual";
    }
    return "?";
}

void MtPrintClock()
{
    int64_t s64Us = SYS_ClockRealTimeUs();
    time_t tSec = static_cast<time_t>(s64Us / 1000000);
    struct tm stTm;
    // The "?" is what gets printed if the time cannot be broken down by gmtime_r.
    char szTime[64] = "?";
    if (gmtime_r(&tSec, &stTm) != nullptr)
        strftime(szTime, sizeof(szTime), "%Y-%m-%d %H:%M:%S", &stTm);
    BP_MtPrint(0, "\r\n %-12s%s", "Mode", MtClockModeName(SYS_ClockGetMode()));
    BP_MtPrint(0, "\r\n %-12s%" PRIu64, "MonoMs", SYS_ClockMonoMs());
    BP_MtPrint(0, "\r\n %-12s%s", "Time", szTime);
}

uint32_t MtSysClock(const BP_MT_PARAMS_S *)
{
    MtPrintClock();
    return BP_OK;
}

uint32_t MtSysClockAdvance(const BP_MT_PARAMS_S *pstParams)
{
    int64_t s64Ms = 0;
    if (BP_MT_GetIntParam(pstParams, 0, &s64Ms) != BP_OK) {
        MtSysFailText("usage: clock advance <ms>");
        return BP_E_PARAM;
    }
    if (SYS_ClockGetMode() != SYS_CLOCK_VIRTUAL) {
        MtSysFailText("the clock is not virtual");
        return BP_E_NOTSUPP;
    }
    // The table sets a minimum of 1, so the value is positive and the cast to unsigned cannot turn
    // it into a huge step.
    SYS_ClockAdvance(static_cast<uint64_t>(s64Ms));
    MtPrintClock();
    return BP_OK;
}

// One row of the table that BP_MT_RegSysMtCmd copies into each new set. A null pszLevel2 makes a
// one-word command. Rows with a parameter need both its name and help set, since they are copied
// into strings without a null test; the parameter is registered as an integer.
struct MtSysEntry {
    const char *pszLevel1;
    const char *pszLevel2;
    const char *pszHelp;
    MtSysProc pfnProc;
    BP_MT_DESC_S stParam; /* u32Kind 0: none */
};

const MtSysEntry g_astMtSys[] = {
    {.pszLevel1 = "help", .pszLevel2 = nullptr, .pszHelp = "To Display the commands of this set",
     .pfnProc = MtSysHelp, .stParam = {}},
    {.pszLevel1 = "list", .pszLevel2 = nullptr, .pszHelp = "To Display every maintenance command",
     .pfnProc = MtSysList, .stParam = {}},
    {.pszLevel1 = "mem", .pszLevel2 = nullptr, .pszHelp = "To Display memory held per owner", .pfnProc = MtSysMem,
     .stParam = {}},
    {.pszLevel1 = "modules", .pszLevel2 = nullptr, .pszHelp = "To Display the modules", .pfnProc = MtSysModules,
     .stParam = {}},
    {.pszLevel1 = "loglevel", .pszLevel2 = nullptr, .pszHelp = "To Display or set the log level",
     .pfnProc = MtSysLogLevel,
     .stParam = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", "Level (1 detail - 5 severe)", 1, 5}},
    {.pszLevel1 = "clock", .pszLevel2 = nullptr, .pszHelp = "To Display the platform clock", .pfnProc = MtSysClock,
     .stParam = {}},
    {.pszLevel1 = "clock", .pszLevel2 = "advance", .pszHelp = "To Advance the virtual clock",
     .pfnProc = MtSysClockAdvance,
     .stParam = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", "Milliseconds", 1, INT32_MAX}},
};

/* ---- control socket --------------------------------------------------- */

/* Waits until fd is ready for ev or the server stops. */
bool MtConnWait(int s32Fd, short s16Events)
{
    struct pollfd astPfd[2] = {
        {.fd = s32Fd, .events = s16Events, .revents = 0},
        {.fd = g_stMt.s32StopFd, .events = POLLIN, .revents = 0},
    };
    for (;;) {
        int n = poll(astPfd, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        // A stop wins over pending data, so a busy client cannot delay the shutdown.
        if (n <= 0 || astPfd[1].revents != 0)
            return false;
        // True also for a hang-up or an error on the socket; the send or recv that follows then
        // reports it and ends the connection.
        return astPfd[0].revents != 0;
    }
}

bool MtConnSend(int s32Fd, const std::string &str)
{
    size_t ulOff = 0;
    while (ulOff < str.size()) {
        // Does not block, so a client that stops reading cannot pin the thread: when the socket is
        // full the wait goes through MtConnWait, which a server stop ends. MSG_NOSIGNAL turns a
        // closed peer into an error return instead of SIGPIPE.
        ssize_t n = send(s32Fd, str.data() + ulOff, str.size() - ulOff, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            ulOff += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && MtConnWait(s32Fd, POLLOUT))
            continue;
        return false;
    }
    return true;
}

// Builds the stuffed output followed by one end line that holds the marker, the code and the text;
// a plain success ends with "0 ok" after the marker.
std::string MtAnswer(const MtResult &stRes)
{
    std::string str = BP_MT_ProtoStuff(stRes.strOut);
    char szEnd[64];
    snprintf(szEnd, sizeof(szEnd), "%s%u ", BP_MT_PROTO_END, stRes.u32Code);
    str += szEnd;
    /* The end line is one line whatever the text holds. */
    for (char c : stRes.strText)
        str += (c == '\n' || c == '\r') ? ' ' : c;
    str += '\n';
    return str;
}

MtResult MtHandleLine(const std::string &strLine)
{
    // Splits at runs of blanks and tabs, so extra blanks make no empty words. There is no quoting:
    // a string parameter cannot contain a blank.
    std::vector<std::string> vecWords;
    size_t i = 0;
    while (i < strLine.size()) {
        while (i < strLine.size() && (strLine[i] == ' ' || strLine[i] == '\t'))
            ++i;
        size_t j = i;
        while (j < strLine.size() && strLine[j] != ' ' && strLine[j] != '\t')
            ++j;
        if (j > i)
            vecWords.push_back(strLine.substr(i, j - i));
        i = j;
    }
    // Looks at the raw line, and the unsigned type lets UTF-8 bytes through. An embedded NUL is
    // refused here too, which matters as c_str() users would see the word end there.
    for (unsigned char c : strLine) {
        if (c < ' ' && c != '\t')
            return MtFail(BP_E_PARAM, "control character in request");
    }
    if (vecWords.empty())
        return MtFail(BP_E_PARAM, "empty request");
    if (vecWords[0] == "list" && vecWords.size() == 1) {
        MtResult stRes;
        stRes.strOut = MtListText(0);
        return stRes;
    }
    // Drops the leading "run", so MtRunWords gets the owner as word 0. "run sys clock" becomes
    // {sys, clock}.
    if (vecWords[0] == "run")
        return MtRunWords(std::vector<std::string>(vecWords.begin() + 1, vecWords.end()));
    return MtFail(BP_E_PARAM, "unknown request (list | run <module> <command...> [parameters...])");
}

void MtConnServe(int s32Fd)
{
    std::string strBuf;
    char acChunk[512];
    for (;;) {
        size_t ulNl = strBuf.find('\n');
        // Complete lines already in the buffer are answered before more is read, so several
        // requests sent in one go get their answers in order.
        if (ulNl != std::string::npos) {
            std::string strLine = strBuf.substr(0, ulNl);
            strBuf.erase(0, ulNl + 1);
            if (!strLine.empty() && strLine.back() == '\r')
                strLine.pop_back();
            if (!MtConnSend(s32Fd, MtAnswer(MtHandleLine(strLine))))
                return;
            continue;
        }
        // Reached when the buffer holds no full line. Without this limit a client that sends no
        // newline would make the buffer grow without end.
        if (strBuf.size() > BP_MT_PROTO_MAX_LINE) {
            MtConnSend(s32Fd, MtAnswer(MtFail(BP_E_PARAM, "request too long")));
            return;
        }
        if (!MtConnWait(s32Fd, POLLIN))
            return;
        ssize_t n = recv(s32Fd, acChunk, sizeof(acChunk), MSG_DONTWAIT);
        // Readiness may be gone by the time of the read; the loop then goes back to waiting
        // instead of dropping the client.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // End of stream or a hard error. An unfinished line left in the buffer is discarded.
        if (n <= 0)
            return;
        strBuf.append(acChunk, static_cast<size_t>(n));
    }
}

void MtConnThread(int s32Fd, MtConn *pstConn)
{
    MtConnServe(s32Fd);
    close(s32Fd);
    std::lock_guard<std::mutex> lk(g_stMt.mtx);
    // Must be the last access to the node: once the flag is visible and the lock released,
    // MtReapConns joins this thread and destroys the node.
    pstConn->bDone = true;
}

/* Joins finished connection threads; all of them when bAll. A node keeps
 * its address when spliced, so a thread still running can mark it. */
void MtReapConns(bool bAll)
{
    // Nodes are moved here under the lock and joined after it is released. Joining with the lock
    // held would deadlock, because a connection thread needs g_stMt.mtx to set bDone and to run
    // its request.
    std::list<MtConn> lstJoin;
    {
        std::lock_guard<std::mutex> lk(g_stMt.mtx);
        for (auto it = g_stMt.lstConns.begin(); it != g_stMt.lstConns.end();) {
            // Taken before the splice, after which the iterator belongs to lstJoin and would walk
            // the wrong list.
            auto itNext = std::next(it);
            if (bAll || it->bDone)
                lstJoin.splice(lstJoin.end(), g_stMt.lstConns, it);
            it = itNext;
        }
    }
    for (auto &stConn : lstJoin)
        stConn.thr.join();
}

void MtServerLoop(int s32ListenFd)
{
    for (;;) {
        if (!MtConnWait(s32ListenFd, POLLIN))
            break;
        int s32Fd = accept4(s32ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (s32Fd < 0)
            continue;
        // Frees the slots of clients that have left before the count below. Called before the lock
        // is taken, since it locks g_stMt.mtx itself.
        MtReapConns(false);
        std::lock_guard<std::mutex> lk(g_stMt.mtx);
        if (g_stMt.lstConns.size() >= kMtMaxConns) {
            static const char s_szBusy[] = ".END 100 busy\n";
            (void)send(s32Fd, s_szBusy, sizeof(s_szBusy) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            close(s32Fd);
            continue;
        }
        g_stMt.lstConns.emplace_back();
        MtConn *pstConn = &g_stMt.lstConns.back();
        // Started with the lock held: a client that leaves at once cannot set bDone, and so cannot
        // be reaped, before thr has been assigned.
        pstConn->thr = std::thread(MtConnThread, s32Fd, pstConn);
    }
    // Joins all connections, so when BP_MT_StopServer has joined this thread nobody uses the
    // descriptors any more.
    MtReapConns(true);
}

} // namespace

/* ---- public calls ------------------------------------------------------- */

uint32_t BP_MT_RegMtCmd(uint32_t hMod, BP_MT_PROC_PF pfnProc, uint32_t u32Levels, ...)
{
    if (pfnProc == nullptr)
        return BP_E_NULL;
    if (!MtModAlive(hMod))
        return BP_E_NOMOD;
    MtCmd stCmd;
    stCmd.hMod = hMod;
    stCmd.pfnProc = pfnProc;
    va_list ap;
    va_start(ap, u32Levels);
    // The descriptors' texts are copied into strings, so the caller need not keep them after the
    // call. The lock is taken only once the arguments are read.
    uint32_t u32Ret = MtReadDescs(u32Levels, ap, &stCmd);
    va_end(ap);
    if (u32Ret != BP_OK)
        return u32Ret;
    std::lock_guard<std::mutex> lk(g_stMt.mtx);
    return MtAddCmdLocked(std::move(stCmd));
}

uint32_t BP_MT_GetIntParam(const BP_MT_PARAMS_S *pstParams, uint32_t u32Index, int64_t *ps64Val)
{
    if (pstParams == nullptr || ps64Val == nullptr)
        return BP_E_NULL;
    // The same code covers a parameter the operator left out and one registered as a string, so a
    // handler can treat it as "use the default".
    if (u32Index >= pstParams->vecParams.size() || !pstParams->vecParams[u32Index].bInt)
        return BP_E_NOTFOUND;
    *ps64Val = pstParams->vecParams[u32Index].s64Val;
    return BP_OK;
}

uint32_t BP_MT_GetStrParam(const BP_MT_PARAMS_S *pstParams, uint32_t u32Index, const char **ppszVal)
{
    if (pstParams == nullptr || ppszVal == nullptr)
        return BP_E_NULL;
    // The pointer handed out points into the run's own string. It is valid during the handler;
    // whatever is needed later must be copied.
    if (u32Index >= pstParams->vecParams.size() || pstParams->vecParams[u32Index].bInt)
        return BP_E_NOTFOUND;
    *ppszVal = pstParams->vecParams[u32Index].strVal.c_str();
    return BP_OK;
}

void BP_MtPrint(uint32_t hMod, const char *pszFmt, ...)
{
    if (pszFmt == nullptr)
        return;
    char szBuf[1024];
    va_list ap;
    va_start(ap, pszFmt);
    int n = vsnprintf(szBuf, sizeof(szBuf), pszFmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    std::string strLong;
    const char *pszText = szBuf;
    size_t ulLen = static_cast<size_t>(n);
    // vsnprintf returns the length without the NUL: 1023 characters still fit in szBuf, 1024 do
    // not and are formatted again into a buffer of 1025 bytes.
    if (ulLen >= sizeof(szBuf)) {
        strLong.resize(ulLen + 1);
        // The first pass used up the argument list, so it has to be started afresh.
        va_start(ap, pszFmt);
        vsnprintf(strLong.data(), strLong.size(), pszFmt, ap);
        va_end(ap);
        pszText = strLong.data();
    }

    // Locked after formatting, so long texts do not hold up other runs. A handler must not print
    // while holding a lock that another thread takes under mtxRun.
    std::lock_guard<std::mutex> lk(g_stMt.mtxRun);
    // The thread's own run comes first and hMod is then ignored; the handle matters for prints
    // from helper threads of a module.
    MtRun *pstRun = t_pstRun;
    if (pstRun == nullptr) {
        auto it = g_stMt.mapModRun.find(hMod);
        if (it == g_stMt.mapModRun.end())
            return; /* no operator is listening */
        pstRun = it->second;
    }
    MtAppend(pstRun, pszText, ulLen);
}

uint32_t BP_MT_RegSysMtCmd(const char *pszSetName, const char *pszHelp, uint32_t *phSet)
{
    if (pszSetName == nullptr || phSet == nullptr)
        return BP_E_NULL;
    if (!MtIsWord(pszSetName))
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(g_stMt.mtx);
    for (const auto &kv : g_stMt.mapSets) {
        if (kv.second.strName == pszSetName)
            return BP_E_PARAM;
    }
    uint32_t hSet = g_stMt.u32NextSet++;
    MtSet &stSet = g_stMt.mapSets[hSet];
    stSet.strName = pszSetName;
    stSet.strHelp = pszHelp != nullptr ? pszHelp : "";
    // Each set gets its own copy of the built-in commands under its new handle. The handle is
    // fresh and the table paths differ, so MtAddCmdLocked finds no duplicate and its result can be
    // ignored.
    for (const auto &stEntry : g_astMtSys) {
        MtCmd stCmd;
        stCmd.hSet = hSet;
        stCmd.pfnSys = stEntry.pfnProc;
        stCmd.vecPath.emplace_back(stEntry.pszLevel1);
        if (stEntry.pszLevel2 != nullptr)
            stCmd.vecPath.emplace_back(stEntry.pszLevel2);
        stCmd.strHelp = stEntry.pszHelp;
        if (stEntry.stParam.u32Kind != 0) {
            MtParamDesc stParam;
            stParam.strName = stEntry.stParam.pszName;
            stParam.strHelp = stEntry.stParam.pszHelp;
            stParam.s32Min = stEntry.stParam.s32Min;
            stParam.s32Max = stEntry.stParam.s32Max;
            stCmd.vecParams.push_back(stParam);
        }
        (void)MtAddCmdLocked(std::move(stCmd));
    }
    *phSet = hSet;
    return BP_OK;
}

uint32_t BP_MT_ExecSysMtCmd(uint32_t hSet)
{
    std::deque<std::shared_ptr<MtRun>> dqRuns;
    {
        std::lock_guard<std::mutex> lk(g_stMt.mtx);
        auto it = g_stMt.mapSets.find(hSet);
        if (it == g_stMt.mapSets.end())
            return BP_E_NOTFOUND;
        // Takes the whole queue in one step and releases the lock, because handlers such as "list"
        // lock g_stMt.mtx themselves. Commands queued meanwhile wait for the next call.
        dqRuns.swap(it->second.dqQueue);
    }
    for (auto &pstRun : dqRuns) {
        {
            std::lock_guard<std::mutex> lk(g_stMt.mtxRun);
            // The operator stopped waiting before the command began, so it must not take effect
            // any more: a stale "clock advance" would move the clock unasked.
            if (pstRun->bCancelled)
                continue;
        }
        t_pstRun = pstRun.get();
        uint32_t u32Code = pstRun->stCmd.pfnSys(&pstRun->stParams);
        t_pstRun = nullptr;
        std::lock_guard<std::mutex> lk(g_stMt.mtxRun);
        // Code and bDone change under one lock, so the waiter cannot see a finished run with the
        // old code.
        pstRun->u32Code = u32Code;
        pstRun->bDone = true;
        g_stMt.cvRun.notify_all();
    }
    return BP_OK;
}

uint32_t BP_MT_WaitSysMtCmd(uint32_t hSet, uint32_t u32HostMs)
{
    std::unique_lock<std::mutex> lk(g_stMt.mtx);
    /* An unknown set waits the whole time: a caller in a loop never spins. */
    auto fnPending = [hSet] {
        auto it = g_stMt.mapSets.find(hSet);
        return it != g_stMt.mapSets.end() && !it->second.dqQueue.empty();
    };
    /* Host time on purpose: a virtual platform clock only moves through
     * these very commands. */
    g_stMt.cvSys.wait_for(lk, std::chrono::milliseconds(u32HostMs), fnPending);
    // Looked up again after the wait. The result is 1 when this set has work for
    // BP_MT_ExecSysMtCmd and 0 after a time-out.
    auto it = g_stMt.mapSets.find(hSet);
    return it != g_stMt.mapSets.end() && !it->second.dqQueue.empty() ? 1 : 0;
}

uint32_t BP_MT_SysPending(uint32_t hSet)
{
    std::lock_guard<std::mutex> lk(g_stMt.mtx);
    auto it = g_stMt.mapSets.find(hSet);
    return it == g_stMt.mapSets.end() ? 0 : static_cast<uint32_t>(it->second.dqQueue.size());
}

uint32_t BP_MT_StartServer()
{
    std::lock_guard<std::mutex> lk(g_stMt.mtx);
    if (g_stMt.bServerUp)
        return BP_OK;
    int s32Fd = -1;
    int s32Stop = -1;
    std::string strPath;
    uint32_t u32Ret = BP_SOCK_OpenLocalServer(BP_MT_SOCK_PATH, 16, &s32Fd, &s32Stop, &strPath);
    if (u32Ret != BP_OK)
        return u32Ret;
    {
        std::lock_guard<std::mutex> lkRun(g_stMt.mtxRun);
        // A previous stop leaves the flag set; if it stayed so, each run would end at once with
        // "server stopping".
        g_stMt.bStop = false;
    }
    g_stMt.s32ListenFd = s32Fd;
    g_stMt.s32StopFd = s32Stop;
    g_stMt.strSockPath = strPath;
    // Started last among the server's members: the new thread polls s32StopFd without a lock, so
    // the descriptor must be in place before.
    g_stMt.thrServer = std::thread(MtServerLoop, s32Fd);
    g_stMt.bServerUp = true;
    return BP_OK;
}

void BP_MT_StopServer()
{
    std::thread thr;
    int s32Stop;
    {
        std::lock_guard<std::mutex> lk(g_stMt.mtx);
        if (!g_stMt.bServerUp)
            return;
        // Moved out so that the join below happens without g_stMt.mtx, which the server and
        // connection threads need in order to finish.
        thr = std::move(g_stMt.thrServer);
        s32Stop = g_stMt.s32StopFd;
    }
    {
        std::lock_guard<std::mutex> lkRun(g_stMt.mtxRun);
        // Wakes connections that wait for a command's result; those waiting on a socket are woken
        // by the eventfd write that follows. Both are needed, or the join could last until a run
        // times out or a client leaves.
        g_stMt.bStop = true;
        g_stMt.cvRun.notify_all();
    }
    // An eventfd takes writes of exactly 8 bytes, hence the 64-bit type.
    uint64_t u64One = 1;
    (void)write(s32Stop, &u64One, sizeof(u64One));
    thr.join();
    std::lock_guard<std::mutex> lk(g_stMt.mtx);
    // Closed only after the join: while a thread still polls them, the descriptor numbers could be
    // reused for something else.
    BP_SOCK_CloseLocalServer(&g_stMt.s32ListenFd, &g_stMt.s32StopFd, g_stMt.strSockPath);
    g_stMt.bServerUp = false;
}

void BP_MT_ServeConn(int s32Fd)
{
    MtConnServe(s32Fd);
}

void BP_MT_ResetAll()
{
    // First, so that no connection of the server can queue another run while the sets are being
    // cleared.
    BP_MT_StopServer();
    // Collects the runs under mtx and marks them later under mtxRun, so the two locks are not
    // nested; the shared_ptrs keep the runs alive in between.
    std::deque<std::shared_ptr<MtRun>> dqDropped;
    {
        std::lock_guard<std::mutex> lk(g_stMt.mtx);
        for (auto &kv : g_stMt.mapSets) {
            for (auto &pstRun : kv.second.dqQueue)
                dqDropped.push_back(pstRun);
        }
        g_stMt.mapSets.clear();
        g_stMt.vecCmds.clear();
    }
    std::lock_guard<std::mutex> lkRun(g_stMt.mtxRun);
    for (auto &pstRun : dqDropped)
        pstRun->bCancelled = true;
    // Stopping the server left this set. Cleared so that runs started through BP_MT_ServeConn,
    // without a server, work after the reset.
    g_stMt.bStop = false;
}
