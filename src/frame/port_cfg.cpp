#include "src/frame/port_cfg.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_path.h"
#include "src/frame/core_mod.h"
#include "src/frame/core_stop.h"

uint32_t PORT_InitFile(const PORT_LIST_S *pstPorts)
{
    if (pstPorts == nullptr)
        return BP_E_PARAM;

    std::string strPath = SYS_Path(PORT_CFG_FILE);
    FILE *pFile = fopen(strPath.c_str(), "w");
    if (pFile == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to fopen file %s. strerror(errno)=%s", PORT_CFG_FILE,
                 strerror(errno));
        return BP_E_FAILED;
    }

    const uint16_t *pu16 = pstPorts->au16Port;
    char szBuf[1000];
    int s32Len = snprintf(szBuf, sizeof(szBuf), "http=%d\nhttps=%d\nmedia=%d\nonvif=%d\nrtsp=%d\nsdk=%d\n", pu16[0],
                          pu16[4], pu16[2], pu16[5], pu16[1], pu16[3]);
    uint32_t u32Ret = 0;
    if (fwrite(szBuf, 1, static_cast<size_t>(s32Len), pFile) != static_cast<size_t>(s32Len)) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to write file %s. strerror(errno)=%s", PORT_CFG_FILE,
                 strerror(errno));
        u32Ret = BP_E_FAILED;
    }
    if (fclose(pFile) != 0 && u32Ret == 0) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to write file %s. strerror(errno)=%s", PORT_CFG_FILE,
                 strerror(errno));
        u32Ret = BP_E_FAILED;
    }
    return u32Ret;
}

namespace {

std::atomic<bool> g_bStarted{false};

/* What the recorder does without the port. */
enum PORT_OUTCOME_E {
    PORT_OUTCOME_STOPS,   /* start-up ends, the process exits */
    PORT_OUTCOME_RUNS_ON, /* it runs on without the service */
    PORT_OUTCOME_KEEPS,   /* a port change is refused, the old port stays */
    PORT_OUTCOME_WAITS,   /* it runs on and opens the port once it is free */
};

struct PORT_SVC_TEXT_S {
    const char *pszProto;
    const char *pszName;
    const char *pszSetting; /* nullptr: no setting moves it */
    int s32SockType;
    PORT_OUTCOME_E enAtStart;
    PORT_OUTCOME_E enLater;
    const char *pszStill; /* what still works without it; nullptr: nothing to add */
};

/* In PORT_SERVICE_E order. */
constexpr PORT_SVC_TEXT_S kastSvc[] = {
    {"TCP/UDP", "client messages", "port.6.u16", SOCK_STREAM, PORT_OUTCOME_STOPS, PORT_OUTCOME_KEEPS, nullptr},
    {"TCP", "ONVIF", "port.10.u16", SOCK_STREAM, PORT_OUTCOME_WAITS, PORT_OUTCOME_WAITS, nullptr},
    {"TCP", "RTSP", "port.2.u16", SOCK_STREAM, PORT_OUTCOME_RUNS_ON, PORT_OUTCOME_RUNS_ON, nullptr},
    {"UDP", "GB/T 28181 device side", nullptr, SOCK_DGRAM, PORT_OUTCOME_STOPS, PORT_OUTCOME_KEEPS, nullptr},
    {"UDP", "GB/T 28181 camera side", "sip.4.u16", SOCK_DGRAM, PORT_OUTCOME_STOPS, PORT_OUTCOME_KEEPS, nullptr},
    {"TCP", "HTTP", "port.0.u16", SOCK_STREAM, PORT_OUTCOME_WAITS, PORT_OUTCOME_WAITS,
     "ONVIF clients still reach the ONVIF port itself, but every address the recorder hands out (services, "
     "events, snapshots) names this one"},
};
static_assert(sizeof(kastSvc) / sizeof(kastSvc[0]) == PORT_SVC_HTTP + 1);

const char *OutcomeText(PORT_OUTCOME_E enOutcome)
{
    switch (enOutcome) {
    case PORT_OUTCOME_STOPS:
        return "the recorder stops";
    case PORT_OUTCOME_RUNS_ON:
        return "the recorder runs on without it";
    case PORT_OUTCOME_KEEPS:
        return "the old port stays";
    case PORT_OUTCOME_WAITS:
        return "the recorder runs on without it until it is free";
    }
    return "";
}

/* Why a port cannot be had, when the failed call did not say: one more
 * try on every address. */
int ProbeErrno(int s32Type, uint16_t u16Port)
{
    const int s32Fd = socket(AF_INET, s32Type | SOCK_CLOEXEC, 0);
    if (s32Fd < 0)
        return errno;
    int s32On = 1;
    (void)setsockopt(s32Fd, SOL_SOCKET, SO_REUSEADDR, &s32On, sizeof(s32On));
    struct sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    stAddr.sin_port = htons(u16Port);
    const int s32Errno = bind(s32Fd, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr)) != 0 ? errno : 0;
    close(s32Fd);
    return s32Errno;
}

/* This program as a person can run it again: its own file. */
std::string SelfPath()
{
    char acPath[PATH_MAX];
    const ssize_t lLen = readlink("/proc/self/exe", acPath, sizeof(acPath) - 1);
    if (lLen <= 0)
        return "nvrcore";
    acPath[lLen] = '\0';
    return acPath;
}

/* str as one word of a shell command line: quoted unless it is plain. */
std::string ShellWord(const std::string &str)
{
    if (!str.empty() && str.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@") ==
                            std::string::npos)
        return str;
    std::string strOut = "'";
    for (char c : str) {
        if (c == '\'')
            strOut += "'\\''";
        else
            strOut += c;
    }
    return strOut + "'";
}

} // namespace

void PORT_MarkStarted()
{
    g_bStarted = true;
}

void PORT_ReportOpenFailure(PORT_SERVICE_E enSvc, uint16_t u16Port, int s32Errno)
{
    if (static_cast<size_t>(enSvc) >= sizeof(kastSvc) / sizeof(kastSvc[0]))
        return;
    const PORT_SVC_TEXT_S &st = kastSvc[enSvc];
    if (s32Errno == 0)
        s32Errno = ProbeErrno(st.s32SockType, u16Port);
    const char *pszWhy = s32Errno == EADDRINUSE ? "it is in use by another program"
                         : s32Errno == 0        ? "the server could not start on it"
                                                : strerror(s32Errno);
    const std::string strFactory = SYS_Path(CFG_FACTORY_FILE);
    const std::string strDb = SYS_Path(CFG_DB_FILE);
    const bool bStops = !g_bStarted && st.enAtStart == PORT_OUTCOME_STOPS;
    char szHow[8192];
    if (st.pszSetting == nullptr)
        snprintf(szHow, sizeof(szHow), "free one of the ports it tries, 7100 to 7899");
    else if (bStops && CORE_FailedStartDropsCfg())
        /* The factory settings file is read when the database is created,
         * and this start removes the one it created. */
        snprintf(szHow, sizeof(szHow),
                 "free it, or set %s in %s and start again (this start leaves no configuration database behind, so "
                 "the next one reads that file; see docs/configuration.md)",
                 st.pszSetting, strFactory.c_str());
    else if (bStops)
        /* Never "move the database aside": after a crash the newest
         * settings may be in its log, and a new database starts every one
         * from its factory value. */
        snprintf(szHow, sizeof(szHow),
                 "free it, or move it and keep every other setting: %s --root %s --set %s=N (N a free port), then "
                 "start again (this root keeps the port in %s; %s is read only when that database is created; see "
                 "docs/configuration.md)",
                 ShellWord(SelfPath()).c_str(), ShellWord(SYS_GetRoot()).c_str(), st.pszSetting, strDb.c_str(),
                 strFactory.c_str());
    else
        /* It runs on without the port, or a change kept the old one: the
         * command that moves it, which works once the recorder stopped
         * (a client's port settings move it while it runs). */
        snprintf(szHow, sizeof(szHow),
                 "free it, or move it and keep every other setting: stop the recorder, run %s --root %s --set %s=N "
                 "(N a free port) and start it again, or move it with a client's port settings (%s counts only for "
                 "a root without %s; see docs/configuration.md)",
                 ShellWord(SelfPath()).c_str(), ShellWord(SYS_GetRoot()).c_str(), st.pszSetting, strFactory.c_str(),
                 strDb.c_str());
    char szStill[256] = "";
    if (st.pszStill != nullptr)
        snprintf(szStill, sizeof(szStill), " (%s)", st.pszStill);
    char szLine[9216];
    snprintf(szLine, sizeof(szLine), "nvrcore: %s port %u (%s) cannot be opened: %s; %s%s. To fix: %s.", st.pszProto,
             static_cast<unsigned>(u16Port), st.pszName, pszWhy,
             OutcomeText(g_bStarted ? st.enLater : st.enAtStart), szStill, szHow);
    fprintf(stderr, "%s\n", szLine);
    fflush(stderr);
    CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "%s", szLine + strlen("nvrcore: "));
}
