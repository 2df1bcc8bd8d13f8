/*
 * The web-server program's stand-in (bp_web.h).
 *
 * The thread owns everything: the listener, the connections waiting for
 * their head, the inotify watch on the port file's directory, and its one
 * connection to the hand-over socket. Connections are watched edge-
 * triggered: every arrival wakes the thread, which peeks at all that came
 * so far; nothing is read off a socket that is handed over, so the
 * recorder reads the request whole.
 */
#include "platform/bp/bp_web.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_sock.h"
#include "platform/bp/bp_sock_local.h"
#include "platform/bp/bp_types.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_path.h"

namespace {

// Runs a small HTTP front end on one thread: it peeks at request heads, passes ONVIF sockets on to
// the recorder and answers the rest itself. BP_WEB_Start opens a WebServer and gives it to the
// thread, whose Run loop waits on epoll for the stop event, port file changes, new clients and
// client data. Each turn ends by dropping clients past their deadline and retrying a listener that
// is not up. g_stWeb holds what callers share with the thread; the connection table and the other
// sockets are touched by the thread alone once it runs.
constexpr uint64_t kHeadWaitMs = 5000;
constexpr size_t kMaxConns = 256;
// Upper bound on one wait, so deadlines and the listener retry are served even when no event
// arrives.
constexpr int kPollMs = 100;
constexpr int kBacklog = 64;
// Fixed tags stay below 16 because a client's tag is its descriptor plus 16: descriptor 9 becomes
// 25 and can't be taken for one of these.
constexpr uint64_t kTagStop = 1;
constexpr uint64_t kTagNotify = 2;
constexpr uint64_t kTagListen = 3;

struct WebConn {
    uint64_t u64DeadlineMs = 0;
    // Grows by one per accepted client, so the smallest value is the oldest even among clients
    // accepted in the same millisecond.
    uint64_t u64Order = 0;
};

struct WebState {
    std::mutex mtx; /* the thread handle and the stop descriptor */
    std::thread thr;
    int s32StopFd = -1;
    std::atomic<uint16_t> u16Port{0};
    std::atomic<BP_WEB_LISTEN_FAIL_PF> pfnListenFail{nullptr};
};
// Allocated and never freed, so no destructor runs at process exit; destroying a std::thread that
// is still joinable would terminate the process.
WebState &g_stWeb = *new WebState;

class WebServer {
public:
    explicit WebServer(int s32StopFd) : m_s32StopFd(s32StopFd) {}
    ~WebServer();
    bool Open();
    void Run();

private:
    void FollowPortFile();
    void Listen(uint16_t u16Port, bool bRetry = false);
    void Accept();
    void Serve(int s32Fd);
    void Drop(int s32Fd);
    void Answer(int s32Fd, const char *pszStatus);
    bool HandOver(int s32Fd);
    void Sweep();

    // Borrowed: the destructor leaves it open, and BP_WEB_Start or BP_WEB_Stop closes it.
    int m_s32StopFd;
    int m_s32Epoll = -1;
    int m_s32Notify = -1;
    int m_s32Listen = -1;
    int m_s32Xfer = -1; /* to the hand-over socket */
    // The port wanted, kept even when listening on it failed; together with a negative m_s32Listen
    // it tells Run to try again.
    uint16_t m_u16Port = 0;
    uint64_t m_u64NextOrder = 0;
    std::map<int, WebConn> m_mapConns;
    // One buffer serves all connections, since the bytes stay in each socket and are peeked again
    // from the start every time.
    std::vector<char> m_vecPeek = std::vector<char>(BP_HTTP_HEAD_MAX); /* what a head looks like so far */
};

WebServer::~WebServer()
{
    for (auto &kv : m_mapConns)
        close(kv.first);
    for (int s32Fd : {m_s32Listen, m_s32Notify, m_s32Epoll, m_s32Xfer})
        if (s32Fd >= 0)
            close(s32Fd);
    g_stWeb.u16Port = 0;
}

// Returns at the first failure without cleaning up; the descriptors opened so far are closed by
// the destructor.
bool WebServer::Open()
{
    m_s32Epoll = epoll_create1(EPOLL_CLOEXEC);
    m_s32Notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_s32Epoll < 0 || m_s32Notify < 0)
        return false;
    // The directory is watched rather than the file, because a watch needs an existing target and
    // would stay with the old file when a new one is renamed over it.
    const std::string strFile = SYS_Path(BP_WEB_PORT_FILE);
    const std::string strDir = strFile.substr(0, strFile.rfind('/'));
    (void)SYS_MakeDirs(strDir);
    if (inotify_add_watch(m_s32Notify, strDir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE) < 0)
        return false;
    struct epoll_event stEv = {};
    stEv.events = EPOLLIN;
    stEv.data.u64 = kTagStop;
    if (epoll_ctl(m_s32Epoll, EPOLL_CTL_ADD, m_s32StopFd, &stEv) != 0)
        return false;
    stEv.data.u64 = kTagNotify;
    return epoll_ctl(m_s32Epoll, EPOLL_CTL_ADD, m_s32Notify, &stEv) == 0;
}

/* Reads "http=<port>" from the port file and moves the listener when the
 * port changed. A file that is missing or names no port leaves things as
 * they are. */
void WebServer::FollowPortFile()
{
    std::ifstream ifs(SYS_Path(BP_WEB_PORT_FILE));
    std::string strLine;
    while (std::getline(ifs, strLine)) {
        unsigned uPort = 0;
        char cEnd = 0;
        // The %c catches trailing characters: "http=80" converts one item and is taken, "http=80x"
        // converts two and is skipped.
        if (sscanf(strLine.c_str(), "http=%u%c", &uPort, &cEnd) != 1 || uPort == 0 || uPort > 65535)
            continue;
        // A rewritten file with the same port changes nothing while the listener is up, so clients
        // aren't disturbed by other files changing in the directory.
        if (uPort != m_u16Port || m_s32Listen < 0)
            Listen(static_cast<uint16_t>(uPort));
        return;
    }
}

/* A port another socket still holds is tried again on every turn of the
 * loop (bRetry), its failure logged once. */
void WebServer::Listen(uint16_t u16Port, bool bRetry)
{
    if (m_s32Listen >= 0) {
        close(m_s32Listen);
        m_s32Listen = -1;
        g_stWeb.u16Port = 0;
    }
    m_u16Port = u16Port;
    const int s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int s32One = 1;
    struct sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(u16Port);
    stAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    struct epoll_event stEv = {};
    stEv.events = EPOLLIN;
    stEv.data.u64 = kTagListen;
    // SO_REUSEADDR has to be set before bind; it lets the port be taken again while old
    // connections on it are still in TIME_WAIT.
    if (s32Fd < 0 || setsockopt(s32Fd, SOL_SOCKET, SO_REUSEADDR, &s32One, sizeof(s32One)) != 0 ||
        bind(s32Fd, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr)) != 0 ||
        listen(s32Fd, kBacklog) != 0 || epoll_ctl(m_s32Epoll, EPOLL_CTL_ADD, s32Fd, &stEv) != 0) {
        // Saved at once, since the hook, the log or close may overwrite errno.
        const int s32Errno = errno;
        const BP_WEB_LISTEN_FAIL_PF pfnHook = g_stWeb.pfnListenFail.load();
        if (!bRetry && pfnHook != nullptr)
            pfnHook(u16Port, s32Errno);
        else if (!bRetry)
            BP_LOG(BP_LOG_ERROR, BP_E_FAILED, BP_LOG_CHL_CORE, "Web server failed to listen on HTTP port %u, errno %d",
                   static_cast<unsigned>(u16Port), s32Errno);
        if (s32Fd >= 0)
            close(s32Fd);
        return;
    }
    // Stored and published only when every step succeeded, so BP_WEB_Port never names a port that
    // failed to open.
    m_s32Listen = s32Fd;
    g_stWeb.u16Port = u16Port;
    BP_LOG(BP_LOG_NOTICE, 0, BP_LOG_CHL_CORE, "Web server listens on HTTP port %u", static_cast<unsigned>(u16Port));
}

void WebServer::Accept()
{
    // The listener is non-blocking, so the loop takes all waiting clients and ends when accept4
    // has none left.
    for (;;) {
        const int s32Fd = accept4(m_s32Listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (s32Fd < 0)
            return;
        if (m_mapConns.size() >= kMaxConns) {
            auto itOld = m_mapConns.begin();
            for (auto it = m_mapConns.begin(); it != m_mapConns.end(); ++it)
                if (it->second.u64Order < itOld->second.u64Order)
                    itOld = it;
            Drop(itOld->first);
        }
        struct epoll_event stEv = {};
        // Edge-triggered because peeked bytes stay in the socket: a level-triggered watch would
        // report an incomplete head again and again and keep the thread spinning.
        stEv.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        stEv.data.u64 = static_cast<uint64_t>(s32Fd) + 16;
        if (epoll_ctl(m_s32Epoll, EPOLL_CTL_ADD, s32Fd, &stEv) != 0) {
            close(s32Fd);
            continue;
        }
        // The deadline is fixed here and later bytes don't extend it, so a head that trickles in
        // still has 5 s in total. The entry must exist before Serve runs, as Serve may remove it
        // again.
        m_mapConns[s32Fd] = WebConn{SYS_ClockMonoMs() + kHeadWaitMs, m_u64NextOrder++};
        /* Bytes may have come with the connection already. */
        Serve(s32Fd);
    }
}

void WebServer::Drop(int s32Fd)
{
    (void)epoll_ctl(m_s32Epoll, EPOLL_CTL_DEL, s32Fd, nullptr);
    close(s32Fd);
    m_mapConns.erase(s32Fd);
}

/* Takes what the client sent off the socket and answers with a status
 * line and no body, then closes. */
void WebServer::Answer(int s32Fd, const char *pszStatus)
{
    char acSink[4096];
    // Unread input is drained first because closing a TCP socket that still holds some sends a
    // reset, which can cost the client the answer.
    while (recv(s32Fd, acSink, sizeof(acSink), MSG_DONTWAIT) > 0) {
    }
    char szRsp[160];
    // s32Len is used as the send length, so the text must fit szRsp. The longest status passed
    // here, the 431 one, gives 86 bytes.
    const int s32Len = snprintf(szRsp, sizeof(szRsp),
                                "HTTP/1.1 %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", pszStatus);
    (void)send(s32Fd, szRsp, static_cast<size_t>(s32Len), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)shutdown(s32Fd, SHUT_WR);
    Drop(s32Fd);
}

/* Sends the socket over the hand-over connection (made again when it was
 * lost); the kernel passes a duplicate, ours is closed by the caller. */
bool WebServer::HandOver(int s32Fd)
{
    // Two rounds, because a kept connection may turn out dead only when it is used; the second
    // round sends over a new one.
    for (int i = 0; i < 2; i++) {
        if (m_s32Xfer < 0)
            m_s32Xfer = BP_SOCK_ConnectLocal(BP_SOCK_PATH);
        if (m_s32Xfer < 0)
            return false;
        // The kind travels as four bytes, low byte first: 1024 becomes 0, 4, 0, 0. These also
        // carry the descriptor, which needs some ordinary data to ride on.
        uint8_t au8Kind[4] = {static_cast<uint8_t>(BP_SOCK_KIND_ONVIF & 0xFF),
                              static_cast<uint8_t>((BP_SOCK_KIND_ONVIF >> 8) & 0xFF), 0, 0};
        struct iovec stIov = {.iov_base = au8Kind, .iov_len = sizeof(au8Kind)};
        alignas(struct cmsghdr) char acCtl[CMSG_SPACE(sizeof(int))] = {};
        struct msghdr stMsg = {};
        stMsg.msg_iov = &stIov;
        stMsg.msg_iovlen = 1;
        stMsg.msg_control = acCtl;
        stMsg.msg_controllen = sizeof(acCtl);
        struct cmsghdr *pstCmsg = CMSG_FIRSTHDR(&stMsg);
        pstCmsg->cmsg_level = SOL_SOCKET;
        pstCmsg->cmsg_type = SCM_RIGHTS;
        pstCmsg->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(pstCmsg), &s32Fd, sizeof(int));
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE. Anything but
        // all four bytes sent gives up this connection.
        if (sendmsg(m_s32Xfer, &stMsg, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(au8Kind)))
            return true;
        close(m_s32Xfer);
        m_s32Xfer = -1;
    }
    return false;
}

/* Looks at what arrived so far and routes the connection once its head is
 * whole. */
void WebServer::Serve(int s32Fd)
{
    // Zero means the peer closed with nothing left to read. A client that closes its sending side
    // after half a head still shows those bytes, so it is kept until Sweep drops it.
    const ssize_t lLen = recv(s32Fd, m_vecPeek.data(), m_vecPeek.size(), MSG_PEEK | MSG_DONTWAIT);
    if (lLen == 0 || (lLen < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        Drop(s32Fd);
        return;
    }
    if (lLen < 0)
        return;
    BP_HTTP_HEAD_S stHead;
    switch (BP_HttpParseHead(m_vecPeek.data(), static_cast<size_t>(lLen), &stHead)) {
    case BP_HTTP_MORE:
        return;
    case BP_HTTP_TOO_BIG:
        Answer(s32Fd, "431 Request Header Fields Too Large");
        return;
    case BP_HTTP_BAD:
        Answer(s32Fd, "400 Bad Request");
        return;
    case BP_HTTP_DONE:
        break;
    }
    if (BP_WEB_Route(&stHead) != BP_WEB_ROUTE_ONVIF) {
        Answer(s32Fd, "404 Not Found");
        return;
    }
    (void)epoll_ctl(m_s32Epoll, EPOLL_CTL_DEL, s32Fd, nullptr);
    /* Handed over as the box's program hands it: blocking. */
    const int s32Flags = fcntl(s32Fd, F_GETFL);
    if (s32Flags >= 0)
        (void)fcntl(s32Fd, F_SETFL, s32Flags & ~O_NONBLOCK);
    if (!HandOver(s32Fd)) {
        BP_LOG(BP_LOG_ERROR, BP_E_FAILED, BP_LOG_CHL_CORE, "Web server could not hand over an ONVIF request");
        (void)fcntl(s32Fd, F_SETFL, s32Flags);
        Answer(s32Fd, "503 Service Unavailable");
        return;
    }
    // Closed without shutdown, as the recorder's duplicate keeps the connection alive. For the
    // same reason the epoll entry was removed by hand: close alone doesn't remove it while a
    // duplicate is open.
    close(s32Fd);
    m_mapConns.erase(s32Fd);
}

void WebServer::Sweep()
{
    const uint64_t u64Now = SYS_ClockMonoMs();
    // Late descriptors are collected first, because Drop erases from the map being walked.
    std::vector<int> vecLate;
    for (const auto &kv : m_mapConns)
        if (kv.second.u64DeadlineMs <= u64Now)
            vecLate.push_back(kv.first);
    for (int s32Fd : vecLate)
        Drop(s32Fd);
}

void WebServer::Run()
{
    // The watch reports only later changes, so a file already present is read here. Open set the
    // watch before this, so a write in between is still noticed.
    FollowPortFile();
    std::vector<struct epoll_event> vecEv(64);
    for (;;) {
        const int s32Num = epoll_wait(m_s32Epoll, vecEv.data(), static_cast<int>(vecEv.size()), kPollMs);
        // An interrupted wait is no failure: s32Num is negative, the event loop is skipped and the
        // turn goes on to Sweep.
        if (s32Num < 0 && errno != EINTR) {
            BP_LOG(BP_LOG_SEVERE, BP_E_FAILED, BP_LOG_CHL_CORE, "Web server epoll failed, errno %d", errno);
            return;
        }
        for (int i = 0; i < s32Num; i++) {
            const uint64_t u64Tag = vecEv[static_cast<size_t>(i)].data.u64;
            if (u64Tag == kTagStop)
                return;
            if (u64Tag == kTagNotify) {
                alignas(struct inotify_event) char acBuf[4096];
                // The events are discarded unread; a burst of them ends in one look at the file.
                while (read(m_s32Notify, acBuf, sizeof(acBuf)) > 0) {
                }
                FollowPortFile();
            } else if (u64Tag == kTagListen) {
                Accept();
            } else {
                const int s32Fd = static_cast<int>(u64Tag - 16);
                // An earlier event of the same batch may have dropped this client. If its number
                // already belongs to a newer one, Serve merely peeks once more.
                if (m_mapConns.count(s32Fd) != 0)
                    Serve(s32Fd);
            }
        }
        Sweep();
        if (m_s32Listen < 0 && m_u16Port != 0)
            Listen(m_u16Port, true);
    }
}

} // namespace

BP_WEB_ROUTE_E BP_WEB_Route(const BP_HTTP_HEAD_S *pstHead)
{
    if (pstHead == nullptr)
        return BP_WEB_ROUTE_NONE;
    const std::string strTarget = pstHead->szTarget;
    const std::string strPath = strTarget.substr(0, strTarget.find('?'));
    // "/onvif/device_service?x=1" matches by its path, while "/onvifx" does not, since the prefix
    // includes the slash.
    if (strPath == "/onvif" || strPath.rfind("/onvif/", 0) == 0 || strPath == "/Subscription")
        return BP_WEB_ROUTE_ONVIF;
    // json has to be the first parameter: "?a=1&json=" is not routed.
    if (strPath == "/cgi-bin/main-cgi" && strTarget.size() > strPath.size() &&
        strTarget.compare(strPath.size(), 6, "?json=") == 0)
        return BP_WEB_ROUTE_ONVIF;
    return BP_WEB_ROUTE_NONE;
}

uint32_t BP_WEB_Start()
{
    std::lock_guard<std::mutex> lk(g_stWeb.mtx);
    if (g_stWeb.thr.joinable())
        return BP_OK;
    const int s32Stop = eventfd(0, EFD_CLOEXEC);
    if (s32Stop < 0)
        return BP_E_FILE;
    auto pServer = std::make_unique<WebServer>(s32Stop);
    if (!pServer->Open()) {
        // Logged before the server is destroyed, whose close calls could change errno.
        BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Web server could not start, errno %d", errno);
        pServer.reset();
        close(s32Stop);
        return BP_E_FILE;
    }
    g_stWeb.s32StopFd = s32Stop;
    // Ownership passes to the thread, which deletes the server after Run returns, so its sockets
    // are closed by the time a join completes.
    g_stWeb.thr = std::thread([p = pServer.release()] {
        p->Run();
        delete p;
    });
    return BP_OK;
}

void BP_WEB_Stop()
{
    std::thread thr;
    int s32Stop = -1;
    {
        std::lock_guard<std::mutex> lk(g_stWeb.mtx);
        if (!g_stWeb.thr.joinable())
            return;
        // The handle is moved out under the lock and joined outside it, so other callers aren't
        // held up; a second stop finds nothing joinable and returns at once.
        thr = std::move(g_stWeb.thr);
        s32Stop = g_stWeb.s32StopFd;
        g_stWeb.s32StopFd = -1;
        const uint64_t u64One = 1;
        (void)write(s32Stop, &u64One, sizeof(u64One));
    }
    thr.join();
    // Closed only after the join, because the loop watches this descriptor until it ends.
    close(s32Stop);
}

uint16_t BP_WEB_Port()
{
    return g_stWeb.u16Port.load();
}

void BP_WEB_SetListenFailHook(BP_WEB_LISTEN_FAIL_PF pfnHook)
{
    g_stWeb.pfnListenFail = pfnHook;
}
