/*
 * Command lists of the network module (net_cmd.h).
 */
#include "src/net/net_cmd.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/bp/bp.h"
#include "platform/sys/sys_file.h"
#include "platform/sys/sys_path.h"
#include "platform/sys/sys_run.h"
#include "src/net/net_log.h"

namespace {

// Builds lists of system commands under a byte budget and carries them out in the order they were
// queued. Run, Start, Stop and Remove only append entries to the list; nothing touches the system
// until NET_RunCmds walks it. Pid files link the two halves: starting a daemon writes one, and a
// later stop reads it to find the process. Each started daemon also gets a detached thread that
// reaps it and clears its pid file, so that thread and a stop may work on the same file.
constexpr uint32_t kRunTimeoutMs = 30000;
const std::string kProcDir = "/proc";

// Counts every string with one extra byte, the extra string even when it is empty. {"ip", "link"}
// with "" costs 1 + 3 + 5 = 9.
uint32_t Cost(const std::vector<std::string> &vecArgv, const std::string &strExtra)
{
    size_t ulBytes = strExtra.size() + 1;
    for (const auto &str : vecArgv)
        ulBytes += str.size() + 1;
    return static_cast<uint32_t>(ulBytes);
}

/* The pid in a pid file; 0 when there is no file or no pid in it. */
pid_t ReadPid(const std::string &strRooted)
{
    std::string strText;
    if (SYS_ReadFile(strRooted, &strText) != BP_OK)
        return 0;
    char *pszEnd = nullptr;
    long s64 = strtol(strText.c_str(), &pszEnd, 10);
    // Text without a number, or a number outside 2 to 0x3FFFFFFF, gives -1, which callers tell
    // apart from 0 for an unreadable file. The lower bound matters because kill() treats 0 and
    // negative values as process groups, and 1 is init.
    if (pszEnd == strText.c_str() || s64 <= 1 || s64 > 0x3FFFFFFF)
        return -1;
    return static_cast<pid_t>(s64);
}

/* Whether the process runs the tool (its command name, cut by the kernel
 * to 15 characters). */
bool RunsTool(pid_t pid, const std::string &strTool)
{
    std::string strComm;
    if (SYS_ReadFile(kProcDir + "/" + std::to_string(pid) + "/comm", &strComm) != BP_OK)
        return false;
    while (!strComm.empty() && strComm.back() == '\n')
        strComm.pop_back();
    // Only the first 15 characters of the tool name are compared, so a 17-character name still
    // matches its shortened command name. The empty test keeps a blank comm from matching an empty
    // tool name.
    return !strComm.empty() && strTool.compare(0, 15, strComm) == 0;
}

uint32_t StartDaemon(const NET_CMD_S &stCmd)
{
    pid_t pid = 0;
    uint32_t u32Ret = SYS_RunStart(stCmd.vecArgv, &pid);
    if (u32Ret != BP_OK) {
        NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to start %s. err is %u", stCmd.vecArgv[0].c_str(), u32Ret);
        return BP_E_GENERAL;
    }
    const std::string strRooted = SYS_Path(stCmd.strPidFile.c_str());
    (void)SYS_WriteFileAtomic(strRooted, std::to_string(pid) + "\n", 0644);
    /* Reap it when it ends, and drop its pid file so the number is never
     * signalled once the system may have given it to another process. */
    std::thread([pid, strRooted] {
        int s32Status = 0;
        // A signal can interrupt the wait before the child ends, so EINTR means wait again.
        while (waitpid(pid, &s32Status, 0) < 0 && errno == EINTR) {
        }
        // The file may by now be gone or hold the pid of a newer daemon for the same interface; it
        // is removed only while it still names this process.
        if (ReadPid(strRooted) == pid)
            (void)unlink(strRooted.c_str());
    }).detach();
    return BP_OK;
}

} // namespace

// A refused command leaves the list and its byte count as they were, and earlier entries stay
// queued. An empty argument vector is refused because the runner uses element 0 as the tool name.
uint32_t NET_CMD_LIST_S::Run(std::vector<std::string> vecArgv)
{
    const uint32_t u32Cost = Cost(vecArgv, "");
    if (vecArgv.empty() || u32Bytes + u32Cost > NET_CMD_BUDGET) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to call BP_snprintf, possible string too long.");
        return BP_E_PARAM;
    }
    u32Bytes += u32Cost;
    vecCmds.push_back(NET_CMD_S{NET_CMD_RUN, std::move(vecArgv), "", "", 0});
    return BP_OK;
}

uint32_t NET_CMD_LIST_S::Start(std::vector<std::string> vecArgv, const std::string &strPidFile)
{
    const uint32_t u32Cost = Cost(vecArgv, strPidFile);
    if (vecArgv.empty() || u32Bytes + u32Cost > NET_CMD_BUDGET) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to call BP_snprintf, possible string too long.");
        return BP_E_PARAM;
    }
    u32Bytes += u32Cost;
    vecCmds.push_back(NET_CMD_S{NET_CMD_START, std::move(vecArgv), strPidFile, "", 0});
    return BP_OK;
}

uint32_t NET_CMD_LIST_S::Stop(const std::string &strPidFile, const std::string &strTool, int32_t s32Signal)
{
    const uint32_t u32Cost = Cost({strTool}, strPidFile) + 4;
    if (u32Bytes + u32Cost > NET_CMD_BUDGET) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to call BP_snprintf, possible string too long.");
        return BP_E_PARAM;
    }
    u32Bytes += u32Cost;
    vecCmds.push_back(NET_CMD_S{NET_CMD_STOP, {}, strPidFile, strTool, s32Signal});
    return BP_OK;
}

uint32_t NET_CMD_LIST_S::Remove(const std::string &strPath)
{
    const uint32_t u32Cost = Cost({}, strPath) + 4;
    if (u32Bytes + u32Cost > NET_CMD_BUDGET) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to call BP_snprintf, possible string too long.");
        return BP_E_PARAM;
    }
    u32Bytes += u32Cost;
    // The path to delete travels in strPidFile; the runner and Text() read it from there for this
    // kind.
    vecCmds.push_back(NET_CMD_S{NET_CMD_REMOVE, {}, strPath, "", 0});
    return BP_OK;
}

// Gives one line per command in queue order, for example "stop 15 pppd /var/run/ppp-eth0.pid".
std::string NET_CMD_LIST_S::Text() const
{
    std::string strOut;
    for (const auto &st : vecCmds) {
        if (st.enKind == NET_CMD_REMOVE) {
            strOut += "remove " + st.strPidFile + "\n";
            continue;
        }
        if (st.enKind == NET_CMD_STOP) {
            strOut += "stop " + std::to_string(st.s32Signal) + " " + st.strTool + " " + st.strPidFile + "\n";
            continue;
        }
        strOut += st.enKind == NET_CMD_RUN ? "run" : "start";
        for (const auto &str : st.vecArgv)
            strOut += " " + str;
        if (st.enKind == NET_CMD_START)
            strOut += " pid " + st.strPidFile;
        strOut += "\n";
    }
    return strOut;
}

// A failure does not end the walk: later commands still run, and the result is BP_E_GENERAL if at
// least one run or start failed. Results of stops and removals are not counted. An empty list
// gives BP_OK.
uint32_t NET_RunCmds(const NET_CMD_LIST_S &stCmds)
{
    uint32_t u32Result = BP_OK;
    for (const auto &st : stCmds.vecCmds) {
        switch (st.enKind) {
        case NET_CMD_RUN: {
            int32_t s32Status = 0;
            SYS_RUN_OPT_S stOpt;
            stOpt.u32TimeoutMs = kRunTimeoutMs;
            // Only the return code decides success here; s32Status is not examined, unlike in
            // NET_RunOne.
            uint32_t u32Ret = SYS_RunWait(st.vecArgv, &s32Status, &stOpt);
            if (u32Ret != BP_OK) {
                NET_LOG(BP_LOG_ERROR, u32Ret, "Failed to run %s. err is %u", st.vecArgv[0].c_str(), u32Ret);
                u32Result = BP_E_GENERAL;
            }
            break;
        }
        case NET_CMD_START:
            if (StartDaemon(st) != BP_OK)
                u32Result = BP_E_GENERAL;
            break;
        case NET_CMD_STOP: (void)NET_StopByPidFile(st.strPidFile, st.strTool, st.s32Signal); break;
        case NET_CMD_REMOVE: {
            const std::string strRooted = SYS_Path(st.strPidFile.c_str());
            if (!strRooted.empty())
                (void)unlink(strRooted.c_str());
            break;
        }
        }
    }
    return u32Result;
}

uint32_t NET_RunOne(const std::vector<std::string> &vecArgv)
{
    int32_t s32Status = 0;
    SYS_RUN_OPT_S stOpt;
    stOpt.u32TimeoutMs = kRunTimeoutMs;
    uint32_t u32Ret = SYS_RunWait(vecArgv, &s32Status, &stOpt);
    // WEXITSTATUS has meaning only after a normal exit, so WIFEXITED is tested first; a tool
    // killed by a signal counts as failed.
    return u32Ret == BP_OK && WIFEXITED(s32Status) && WEXITSTATUS(s32Status) == 0 ? BP_OK : BP_E_GENERAL;
}

// Start and stop must use the same path for a daemon to be found again. For eth0, pppd gives
// "/var/run/ppp-eth0.pid", the form pppd itself uses for a link name; another tool T gives
// "/var/run/T.eth0.pid".
std::string NET_PidFile(const std::string &strTool, const std::string &strIfName)
{
    if (strTool == "pppd")
        return "/var/run/ppp-" + strIfName + ".pid";
    return "/var/run/" + strTool + "." + strIfName + ".pid";
}

uint32_t NET_StopByPidFile(const std::string &strPidFile, const std::string &strTool, int32_t s32Signal)
{
    const std::string strRooted = SYS_Path(strPidFile.c_str());
    if (strRooted.empty())
        return BP_E_PARAM;
    pid_t pid = ReadPid(strRooted);
    // No readable pid file means there is nothing to stop, which counts as success. Past this
    // point the file is removed whatever its content, so a second stop ends here.
    if (pid == 0)
        return BP_OK;
    (void)unlink(strRooted.c_str());
    if (pid < 0) {
        NET_LOG(BP_LOG_ERROR, BP_E_PARAM, "No pid in %s", strPidFile.c_str());
        return BP_E_PARAM;
    }
    // A leftover file may hold a number that now belongs to another program; that process is left
    // alone and the stop still succeeds.
    if (!RunsTool(pid, strTool))
        return BP_OK;
    // The process can end between the name check and the signal, so a failed kill is only logged.
    // The function does not wait for the process to exit.
    if (kill(pid, s32Signal) != 0)
        NET_LOG(BP_LOG_WARN, BP_E_GENERAL, "Failed to signal %s (%d). errno %d", strTool.c_str(), static_cast<int>(pid),
                errno);
    return BP_OK;
}
