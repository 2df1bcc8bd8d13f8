/*
 * The DHCP server of the switch-side network: udhcpd in the foreground as
 * spnp's own child, its configuration file and its lease file.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/bp/bp_sys.h"
#include "platform/sys/sys_path.h"
#include "platform/sys/sys_run.h"
#include "src/frame/core_proc.h"
#include "src/spnp/spnp.h"

namespace {

// Runs the DHCP server of the switch-side network as a child process. __SPNP_SetDhcpServer stops
// the running server, derives the address range from the given address, writes the configuration,
// starts the program and records its pid in the global info and in a pid file. The pid in memory
// stands for a child that can be reaped; the pid file lets a later run find a server it did not
// start. The lease file flows the other way: SPNP_FlushLeases asks the server to write it, and
// SPNP_ReadLeases parses it some time afterwards.
const char *const kDhcpConfFormat = "start           %s\nend             %s\ninterface       %s\nmax_leases      100\n"
                                    "auto_time       7200\noption  subnet  %s\nopt     router  %s\n"
                                    "option  domain  local\noption  lease   %lu\n";

/* Whether a process is the server this system started: an argument named
 * udhcpd followed by our configuration path. Never by name alone. */
bool IsOurServer(pid_t pid)
{
    std::vector<std::string> vecArgs;
    if (!CORE_ReadProcCmdline(pid, &vecArgs))
        return false;
    const std::string strConf = SYS_Path(SPNP_DHCP_CONF_FILE);
    bool bProgram = false;
    // The whole argument list is scanned because the program name need not come first, as when a
    // multi-call binary is given it as an argument. The configuration path counts only once the
    // name has been seen.
    for (const std::string &strArg : vecArgs) {
        const size_t ulSlash = strArg.rfind('/');
        if ((ulSlash == std::string::npos ? strArg : strArg.substr(ulSlash + 1)) == SPNP_DHCP_PROGRAM)
            bProgram = true;
        else if (bProgram && strArg == strConf)
            return true;
    }
    return false;
}

/* Waits up to the grace for a process to end; our child is reaped. */
bool WaitGone(pid_t pid, bool bChild, uint32_t u32Ms)
{
    // Polls every 10 ms and tests before the first sleep, so a grace of 1000 ms means 101 tests. A
    // child has to be reaped, since kill with signal 0 still succeeds on a zombie; any other
    // process is gone once kill reports ESRCH.
    for (uint32_t i = 0; i <= u32Ms / 10; i++) {
        int32_t s32Status = 0;
        if (bChild ? SYS_RunReap(pid, &s32Status) : (kill(pid, 0) != 0 && errno == ESRCH))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

/* TERM, then KILL after the grace. */
void StopPid(pid_t pid, bool bChild)
{
    if (kill(pid, SIGTERM) != 0 && errno == ESRCH) {
        int32_t s32Status = 0;
        if (bChild)
            (void)SYS_RunReap(pid, &s32Status);
        return;
    }
    if (WaitGone(pid, bChild, SPNP_DHCP_STOP_GRACE_MS))
        return;
    (void)kill(pid, SIGKILL);
    if (!WaitGone(pid, bChild, SPNP_DHCP_STOP_GRACE_MS))
        SPNP_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Kill process failed. pid=%ld procname=%s.\r\n", static_cast<long>(pid),
                 SPNP_DHCP_PROGRAM);
}

pid_t ReadPidFile()
{
    std::string strPid;
    FILE *pf = fopen(SYS_Path(SPNP_DHCP_PID_FILE).c_str(), "r");
    if (pf == nullptr)
        return 0;
    long lPid = 0;
    if (fscanf(pf, "%ld", &lPid) != 1)
        lPid = 0;
    fclose(pf);
    // A missing file, unreadable text or a non-positive number all become 0. This matters because
    // kill treats 0 and negative values as process groups.
    return lPid > 0 ? static_cast<pid_t>(lPid) : 0;
}

void WritePidFile(pid_t pid)
{
    const std::string strPath = SYS_Path(SPNP_DHCP_PID_FILE);
    (void)SYS_MakeDirs(SYS_Path("/var/run"));
    FILE *pf = fopen(strPath.c_str(), "w");
    if (pf == nullptr) {
        SPNP_LOG(BP_LOG_ERROR, BP_E_FILE, "Failed to open file %s. strerror(errno)=%s", strPath.c_str(),
                 strerror(errno));
        return;
    }
    fprintf(pf, "%ld\n", static_cast<long>(pid));
    fclose(pf);
}

/* __SPNP_StartDHCPServer: the configuration file, written whole. */
uint32_t WriteConf(const SPNP_DHCP_SERVER_S &stSrv)
{
    const std::string strPath = SYS_Path(SPNP_DHCP_CONF_FILE);
    (void)SYS_MakeDirs(SYS_Path("/etc"));
    FILE *pf = fopen(strPath.c_str(), "w");
    if (pf == nullptr) {
        SPNP_LOG(BP_LOG_ERROR, BP_E_FILE, "Failed to open file %s. strerror(errno)=%s", strPath.c_str(),
                 strerror(errno));
        return BP_E_FILE;
    }
    char szIf[33] = {};
    uint32_t u32Ret = SPNP_InnerNicName(szIf, sizeof(szIf));
    if (u32Ret == BP_OK) {
        char szText[512];
        const int s32Len = snprintf(szText, sizeof(szText), kDhcpConfFormat, stSrv.szStartIPAddr, stSrv.szEndIPAddr,
                                    szIf, stSrv.szNetMask, stSrv.szGateway,
                                    static_cast<unsigned long>(stSrv.ulRenewTime));
        // snprintf returns the length it would have needed, so a result of 512 or more means
        // cut-off text and is refused before anything is written.
        if (s32Len < 0 || static_cast<size_t>(s32Len) >= sizeof(szText) ||
            fwrite(szText, 1, static_cast<size_t>(s32Len), pf) != static_cast<size_t>(s32Len)) {
            SPNP_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to write file %s. strerror(errno)=%s", strPath.c_str(),
                     strerror(errno));
            u32Ret = BP_E_FAILED;
        }
    }
    // fwrite may only have filled the stream's buffer, so a full disk can first show up at fclose.
    // Its failure counts too, but does not replace an earlier error.
    if (fclose(pf) != 0 && u32Ret == BP_OK)
        u32Ret = BP_E_FAILED;
    return u32Ret;
}

void DottedInto(uint32_t u32Ip, char *pszBuf, size_t ulSize)
{
    BP_ADDR_S st{};
    SPNP_SetIpv4(&st, u32Ip);
    (void)BP_inet_ntop(&st, pszBuf, ulSize);
}

} // namespace

void SPNP_StopDhcpServer()
{
    SPNP_GLOBAL_INFO_S *pstInfo = gpstSpnpGlobalInfo;
    if (pstInfo != nullptr && pstInfo->s32DhcpPid > 0) {
        StopPid(pstInfo->s32DhcpPid, true);
        pstInfo->s32DhcpPid = 0;
        (void)unlink(SYS_Path(SPNP_DHCP_PID_FILE).c_str());
        return;
    }
    /* A server a former run of this system left: only when /proc shows it
     * is udhcpd with our configuration. */
    const pid_t pid = ReadPidFile();
    if (pid > 0 && IsOurServer(pid))
        StopPid(pid, false);
    else if (pid <= 0)
        SPNP_LOG(BP_LOG_DETAIL, 0, "Failed to get dhcp server pid.");
    (void)unlink(SYS_Path(SPNP_DHCP_PID_FILE).c_str());
}

// udhcpd writes its lease file on SIGUSR1, and otherwise only every auto_time, here 7200 seconds.
// The call does not wait for the write, so the file must be read later, not straight afterwards.
void SPNP_FlushLeases()
{
    if (gpstSpnpGlobalInfo != nullptr && gpstSpnpGlobalInfo->s32DhcpPid > 0)
        (void)kill(gpstSpnpGlobalInfo->s32DhcpPid, SIGUSR1);
}

uint32_t __SPNP_SetDhcpServer(const SPNP_INNER_ADDR_S &stAddr)
{
    SPNP_StopDhcpServer();
    const uint32_t u32Mask = SPNP_Mask(stAddr.u16Prefix);
    const uint32_t u32Net = SPNP_Ipv4(stAddr.stAddr) & u32Mask;
    SPNP_DHCP_SERVER_S stSrv{};
    DottedInto(SPNP_AddLastOctet(u32Net, 100), stSrv.szStartIPAddr, sizeof(stSrv.szStartIPAddr));
    DottedInto(SPNP_AddLastOctet(u32Net, 199), stSrv.szEndIPAddr, sizeof(stSrv.szEndIPAddr));
    DottedInto(u32Mask, stSrv.szNetMask, sizeof(stSrv.szNetMask));
    DottedInto(SPNP_Ipv4(stAddr.stAddr), stSrv.szGateway, sizeof(stSrv.szGateway));
    stSrv.ulNetIdx = SPNP_InnerNicIdx();
    // In seconds, which makes ten days.
    stSrv.ulRenewTime = 864000;
    uint32_t u32Ret = WriteConf(stSrv);
    if (u32Ret == BP_OK) {
        pid_t pid = 0;
        const uint32_t u32Run = SYS_RunStart({SPNP_DHCP_PROGRAM, "-f", SYS_Path(SPNP_DHCP_CONF_FILE)}, &pid);
        if (u32Run != BP_OK) {
            SPNP_LOG(BP_LOG_ERROR, u32Run, "Failed to start process %d.", -static_cast<int>(u32Run));
            u32Ret = BP_E_FAILED;
        } else {
            gpstSpnpGlobalInfo->s32DhcpPid = pid;
            WritePidFile(pid);
        }
    }
    if (u32Ret != BP_OK) {
        SPNP_LOG(BP_LOG_ERROR, u32Ret, "Failed to start dhcp server.");
        return u32Ret;
    }
    gpstSpnpGlobalInfo->stDhcpServer = stSrv;
    return BP_OK;
}

bool SPNP_ReadLeases(std::vector<SPNP_LEASE_S> *pvecLeases)
{
    pvecLeases->clear();
    const std::string strPath = SYS_Path(SPNP_DHCP_LEASE_FILE);
    FILE *pf = fopen(strPath.c_str(), "r");
    if (pf == nullptr) {
        SPNP_LOG(BP_LOG_ERROR, BP_E_FILE, "Failed to open file %s. strerror(errno)=%s", strPath.c_str(),
                 strerror(errno));
        return false;
    }
    uint8_t au8Head[SPNP_LEASE_HEAD_LEN];
    // Skips the fixed head, then reads records straight into the struct, whose layout must
    // therefore equal the file's byte for byte. A partial record at the end is dropped, and a file
    // shorter than the head gives true with an empty list.
    if (fread(au8Head, 1, sizeof(au8Head), pf) == sizeof(au8Head)) {
        SPNP_LEASE_S stLease{};
        while (fread(&stLease, 1, sizeof(stLease), pf) == sizeof(stLease))
            pvecLeases->push_back(stLease);
    }
    fclose(pf);
    return true;
}
