/*
 * Socket hand-over from the web-server program.
 *
 * One thread polls the listening socket and every peer connection. A
 * message is 4 bytes (the kind, little-endian) with exactly one descriptor
 * attached; the descriptor goes to the registered handler of its kind in the
 * owning module's dispatcher context. Anything else that arrives with
 * descriptors (unknown kind, no handler, several descriptors, cut control
 * data, a connection that ends mid-message) has them closed here, so nothing
 * leaks whatever the peer sends.
 *
 * Also the local-socket helpers of bp_sock_local.h.
 *
 * Locks: g_stSock.mtx guards the handler table, the posted jobs and the
 * server's members; the connection table belongs to the server thread alone.
 */
#include "platform/bp/bp_sock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_sock_local.h"
#include "platform/bp/bp_web.h"
#include "platform/sys/sys_path.h"

namespace {

constexpr size_t kSockMaxConns = 64;
/* Descriptors taken per read; more on one message are cut by the kernel
 * (MSG_CTRUNC) and the message is refused. */
constexpr size_t kSockMaxFdsPerRead = 16;
constexpr size_t kSockKindLen = 4;

struct SockHandler {
    uint32_t hMod = 0;
    BP_SOCK_PROC_PF pfnProc = nullptr;
    void *pArg = nullptr;
};

struct SockJob {
    int s32Fd = -1;
    BP_SOCK_PROC_PF pfnProc = nullptr;
    void *pArg = nullptr;
};

struct SockState {
    std::mutex mtx;
    std::map<uint32_t, SockHandler> mapHandlers; /* kind -> handler */
    bool bServerUp = false;
    std::thread thrServer;
    int s32ListenFd = -1;
    int s32StopFd = -1;
    std::string strPath;
    /* Descriptors posted to a dispatcher and not yet picked up, by job id.
     * The posted argument is only the id, so a job the dispatcher drops
     * (module going away) leaves nothing to free; ResetAll closes what is
     * left. */
    std::map<uintptr_t, SockJob> mapJobs;
    uintptr_t uNextJob = 1;
};

/* Never destroyed: its thread may outlive static destruction at exit. */
SockState &g_stSock = *new SockState;

/* One peer connection and the message it is part-way through. */
struct SockConn {
    int s32Fd = -1;
    uint8_t au8Kind[kSockKindLen] = {};
    size_t ulHave = 0;
    std::vector<int> vecFds; /* descriptors received with this message */
    bool bRefused = false;   /* control data was cut: refuse the message */
};

bool SockKindAllowed(uint32_t u32Kind)
{
    switch (u32Kind) {
    case BP_SOCK_KIND_FW_UPLOAD:
    case BP_SOCK_KIND_SMART:
    case BP_SOCK_KIND_CLIENT_MSG:
    case BP_SOCK_KIND_MEDIA:
    case BP_SOCK_KIND_ONVIF:
        return true;
    default:
        return false;
    }
}

void SockCloseAll(std::vector<int> &vecFds)
{
    for (int s32Fd : vecFds)
        close(s32Fd);
    vecFds.clear();
}

/* Runs in the owner's dispatcher context; the handler owns the socket. */
void SockRunJob(void *pArg)
{
    SockJob stJob;
    {
        std::lock_guard<std::mutex> lk(g_stSock.mtx);
        auto it = g_stSock.mapJobs.find(reinterpret_cast<uintptr_t>(pArg));
        if (it == g_stSock.mapJobs.end())
            return;
        stJob = it->second;
        g_stSock.mapJobs.erase(it);
    }
    stJob.pfnProc(stJob.s32Fd, stJob.pArg);
}

void SockDispatch(uint32_t u32Kind, int s32Fd)
{
    SockHandler stHandler;
    uintptr_t uJob = 0;
    {
        std::lock_guard<std::mutex> lk(g_stSock.mtx);
        auto it = g_stSock.mapHandlers.find(u32Kind);
        if (it != g_stSock.mapHandlers.end()) {
            stHandler = it->second;
            uJob = g_stSock.uNextJob++;
            g_stSock.mapJobs[uJob] = SockJob{.s32Fd = s32Fd, .pfnProc = stHandler.pfnProc, .pArg = stHandler.pArg};
        }
    }
    if (uJob == 0) {
        BP_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, BP_LOG_CHL_CORE, "No handler for handed-over socket kind %u, closed",
               u32Kind);
        close(s32Fd);
        return;
    }
    uint32_t u32Ret = BP_ModPost(stHandler.hMod, SockRunJob, reinterpret_cast<void *>(uJob));
    if (u32Ret != BP_OK) {
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_CORE, "Failed to call BP_ModPost for socket kind %u, closed",
               u32Kind);
        std::lock_guard<std::mutex> lk(g_stSock.mtx);
        g_stSock.mapJobs.erase(uJob);
        close(s32Fd);
    }
}

/* A whole message has arrived. */
void SockComplete(SockConn &stConn)
{
    uint32_t u32Kind = static_cast<uint32_t>(stConn.au8Kind[0]) | static_cast<uint32_t>(stConn.au8Kind[1]) << 8 |
                       static_cast<uint32_t>(stConn.au8Kind[2]) << 16 |
                       static_cast<uint32_t>(stConn.au8Kind[3]) << 24;
    if (stConn.bRefused || stConn.vecFds.size() != 1 || !SockKindAllowed(u32Kind)) {
        BP_LOG(BP_LOG_ERROR, BP_E_PARAM, BP_LOG_CHL_CORE,
               "Refused socket hand-over: kind %u with %zu descriptors%s", u32Kind, stConn.vecFds.size(),
               stConn.bRefused ? " (control data cut)" : "");
        SockCloseAll(stConn.vecFds);
    } else {
        int s32Fd = stConn.vecFds[0];
        stConn.vecFds.clear();
        SockDispatch(u32Kind, s32Fd);
    }
    stConn.ulHave = 0;
    stConn.bRefused = false;
}

/* Reads what the peer sent; false once the connection is over. */
bool SockRead(SockConn &stConn)
{
    struct iovec stIov = {.iov_base = stConn.au8Kind + stConn.ulHave, .iov_len = kSockKindLen - stConn.ulHave};
    alignas(struct cmsghdr) char acCtl[CMSG_SPACE(sizeof(int) * kSockMaxFdsPerRead)];
    struct msghdr stMsg = {};
    stMsg.msg_iov = &stIov;
    stMsg.msg_iovlen = 1;
    stMsg.msg_control = acCtl;
    stMsg.msg_controllen = sizeof(acCtl);
    ssize_t n = recvmsg(stConn.s32Fd, &stMsg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;

    /* Descriptors count even when no byte came with them. */
    for (struct cmsghdr *pstCmsg = CMSG_FIRSTHDR(&stMsg); pstCmsg != nullptr;
         pstCmsg = CMSG_NXTHDR(&stMsg, pstCmsg)) {
        if (pstCmsg->cmsg_level != SOL_SOCKET || pstCmsg->cmsg_type != SCM_RIGHTS)
            continue;
        size_t ulCount = (pstCmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const unsigned char *pData = CMSG_DATA(pstCmsg);
        for (size_t i = 0; i < ulCount; ++i) {
            int s32Fd;
            memcpy(&s32Fd, pData + i * sizeof(int), sizeof(int));
            stConn.vecFds.push_back(s32Fd);
        }
    }
    if ((stMsg.msg_flags & MSG_CTRUNC) != 0)
        stConn.bRefused = true;

    if (n == 0)
        return false;
    stConn.ulHave += static_cast<size_t>(n);
    if (stConn.ulHave == kSockKindLen)
        SockComplete(stConn);
    return true;
}

void SockDropConn(SockConn &stConn)
{
    if (stConn.ulHave != 0 || !stConn.vecFds.empty())
        BP_LOG(BP_LOG_ERROR, BP_E_PARAM, BP_LOG_CHL_CORE, "Hand-over peer left mid-message (%zu bytes, %zu descriptors)",
               stConn.ulHave, stConn.vecFds.size());
    SockCloseAll(stConn.vecFds);
    close(stConn.s32Fd);
    stConn.s32Fd = -1;
}

void SockServerLoop(int s32ListenFd, int s32StopFd)
{
    std::vector<SockConn> vecConns;
    std::vector<struct pollfd> vecPfd;
    for (;;) {
        vecPfd.clear();
        vecPfd.push_back({.fd = s32StopFd, .events = POLLIN, .revents = 0});
        vecPfd.push_back({.fd = s32ListenFd, .events = POLLIN, .revents = 0});
        for (const auto &stConn : vecConns)
            vecPfd.push_back({.fd = stConn.s32Fd, .events = POLLIN, .revents = 0});
        int n = poll(vecPfd.data(), vecPfd.size(), -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            BP_LOG(BP_LOG_SEVERE, BP_E_FAILED, BP_LOG_CHL_CORE, "Hand-over server poll failed, errno %d", errno);
            break;
        }
        if (vecPfd[0].revents != 0)
            break;
        for (size_t i = 0; i < vecConns.size(); ++i) {
            if (vecPfd[i + 2].revents != 0 && !SockRead(vecConns[i]))
                SockDropConn(vecConns[i]);
        }
        std::erase_if(vecConns, [](const SockConn &stConn) { return stConn.s32Fd < 0; });
        if ((vecPfd[1].revents & POLLIN) != 0) {
            int s32Fd = accept4(s32ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (s32Fd >= 0 && vecConns.size() >= kSockMaxConns) {
                BP_LOG(BP_LOG_ERROR, BP_E_FAILED, BP_LOG_CHL_CORE, "Too many hand-over peers, one refused");
                close(s32Fd);
            } else if (s32Fd >= 0) {
                SockConn stConn;
                stConn.s32Fd = s32Fd;
                vecConns.push_back(std::move(stConn));
            }
        }
    }
    for (auto &stConn : vecConns)
        SockDropConn(stConn);
}

/* sockaddr of a rooted path; false when it does not fit. */
bool SockLocalAddr(const std::string &strPath, struct sockaddr_un *pstAddr)
{
    *pstAddr = {};
    pstAddr->sun_family = AF_UNIX;
    if (strPath.empty() || strPath.size() >= sizeof(pstAddr->sun_path))
        return false;
    memcpy(pstAddr->sun_path, strPath.c_str(), strPath.size() + 1);
    return true;
}

} // namespace

uint32_t BP_SOCK_ListenLocal(const char *pszSysPath, int s32Backlog, int *ps32Fd, std::string *pstrPath)
{
    std::string strPath = SYS_Path(pszSysPath);
    struct sockaddr_un stAddr;
    if (!SockLocalAddr(strPath, &stAddr))
        return BP_E_PARAM;
    size_t ulSlash = strPath.rfind('/');
    if (ulSlash != std::string::npos && ulSlash > 0 && SYS_MakeDirs(strPath.substr(0, ulSlash)) != BP_OK)
        return BP_E_FILE;

    int s32Fd = BP_SOCK_ConnectLocal(pszSysPath);
    if (s32Fd >= 0) {
        close(s32Fd);
        BP_LOG(BP_LOG_ERROR, BP_E_FAILED, BP_LOG_CHL_CORE, "Socket %s is in use by another process", strPath.c_str());
        return BP_E_FAILED;
    }
    (void)unlink(strPath.c_str());
    s32Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s32Fd < 0)
        return BP_E_FILE;
    /* The socket file takes the inode's mode at bind: no window with a wider
     * mode. */
    (void)fchmod(s32Fd, 0600);
    if (bind(s32Fd, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr)) != 0 ||
        chmod(strPath.c_str(), 0600) != 0 || listen(s32Fd, s32Backlog) != 0) {
        BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Failed to listen on %s, errno %d", strPath.c_str(), errno);
        close(s32Fd);
        (void)unlink(strPath.c_str());
        return BP_E_FILE;
    }
    *ps32Fd = s32Fd;
    *pstrPath = strPath;
    return BP_OK;
}

int BP_SOCK_ConnectLocal(const char *pszSysPath)
{
    struct sockaddr_un stAddr;
    if (!SockLocalAddr(SYS_Path(pszSysPath), &stAddr)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int s32Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s32Fd < 0)
        return -1;
    if (connect(s32Fd, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr)) != 0) {
        int s32Err = errno;
        close(s32Fd);
        errno = s32Err;
        return -1;
    }
    return s32Fd;
}

uint32_t BP_SOCK_OpenLocalServer(const char *pszSysPath, int s32Backlog, int *ps32ListenFd, int *ps32StopFd,
                                 std::string *pstrPath)
{
    int s32Fd = -1;
    std::string strPath;
    uint32_t u32Ret = BP_SOCK_ListenLocal(pszSysPath, s32Backlog, &s32Fd, &strPath);
    if (u32Ret != BP_OK)
        return u32Ret;
    int s32Stop = eventfd(0, EFD_CLOEXEC);
    if (s32Stop < 0) {
        close(s32Fd);
        (void)unlink(strPath.c_str());
        return BP_E_FAILED;
    }
    *ps32ListenFd = s32Fd;
    *ps32StopFd = s32Stop;
    *pstrPath = strPath;
    return BP_OK;
}

void BP_SOCK_CloseLocalServer(int *ps32ListenFd, int *ps32StopFd, const std::string &strPath)
{
    close(*ps32ListenFd);
    close(*ps32StopFd);
    (void)unlink(strPath.c_str());
    *ps32ListenFd = -1;
    *ps32StopFd = -1;
}

uint32_t BP_SOCK_RegTranserProc(uint32_t hMod, uint32_t u32Kind, BP_SOCK_PROC_PF pfnProc, void *pArg)
{
    if (pfnProc == nullptr)
        return BP_E_NULL;
    if (!SockKindAllowed(u32Kind))
        return BP_E_PARAM;
    if (BP_ModIdOfHandle(hMod) == 0)
        return BP_E_NOMOD;
    std::lock_guard<std::mutex> lk(g_stSock.mtx);
    g_stSock.mapHandlers[u32Kind] = SockHandler{.hMod = hMod, .pfnProc = pfnProc, .pArg = pArg};
    return BP_OK;
}

uint32_t BP_SOCK_StartServer()
{
    std::lock_guard<std::mutex> lk(g_stSock.mtx);
    if (g_stSock.bServerUp)
        return BP_OK;
    int s32Fd = -1;
    int s32Stop = -1;
    std::string strPath;
    uint32_t u32Ret = BP_SOCK_OpenLocalServer(BP_SOCK_PATH, 64, &s32Fd, &s32Stop, &strPath);
    if (u32Ret != BP_OK)
        return u32Ret;
    g_stSock.s32ListenFd = s32Fd;
    g_stSock.s32StopFd = s32Stop;
    g_stSock.strPath = strPath;
    g_stSock.thrServer = std::thread(SockServerLoop, s32Fd, s32Stop);
    g_stSock.bServerUp = true;
    /* The web server's stand-in hands its sockets over from now on. */
    (void)BP_WEB_Start();
    return BP_OK;
}

void BP_SOCK_StopServer()
{
    BP_WEB_Stop();
    std::thread thr;
    {
        std::lock_guard<std::mutex> lk(g_stSock.mtx);
        if (!g_stSock.bServerUp)
            return;
        thr = std::move(g_stSock.thrServer);
        uint64_t u64One = 1;
        (void)write(g_stSock.s32StopFd, &u64One, sizeof(u64One));
    }
    thr.join();
    std::lock_guard<std::mutex> lk(g_stSock.mtx);
    BP_SOCK_CloseLocalServer(&g_stSock.s32ListenFd, &g_stSock.s32StopFd, g_stSock.strPath);
    g_stSock.bServerUp = false;
}

void BP_SOCK_ResetAll()
{
    BP_SOCK_StopServer();
    std::lock_guard<std::mutex> lk(g_stSock.mtx);
    g_stSock.mapHandlers.clear();
    for (auto &kv : g_stSock.mapJobs)
        close(kv.second.s32Fd);
    g_stSock.mapJobs.clear();
}
