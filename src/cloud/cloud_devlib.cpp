/*
 * The cloud device library. One mutex (g_mtxTables) guards the session,
 * connect-thread and echo-slot tables and the device's handle pointer;
 * threads are joined only by whoever finds them joinable under it, so no
 * thread is joined twice. Every wait runs on the platform clock; the quit
 * flag wakes the waits at once through an eventfd and a condition.
 */
#include "src/cloud/cloud_devlib.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/sys/sys_clock.h"
#include "src/cloud/cloud_internal.h"
#include "src/cloud/cloud_stun.h"
#include "src/t2u/t2u.h"

namespace {

// One silent wait for a peer's probe. An attempt sends its first probe, then resends while n is 0
// to 5, and gives up at the next silent wait with n at 6, so a peer that says nothing costs about
// seven seconds.
constexpr uint32_t CLOUD_PROBE_WAIT_MS = 1000;
constexpr uint32_t CLOUD_PROBE_RESENDS = 5; /* n above this ends the attempt: seven probes */
// Seconds between NAT type tests. StunNATTypeThread compares it with whole sleeps of
// g_u32SleepSec, so at 30 seconds the test falls on the sixth sleep.
constexpr uint32_t CLOUD_NAT_PERIOD_SEC = 180;
// Seconds of life of an echo server, taken off in steps of CLOUD_ECHO_TICK. The count-down still
// runs at zero: 30 goes to 0, then to -30, so a server nobody contacts lasts 60 seconds. An echo
// sent sets 60, which is three more ticks, the first of them already partly over: 60 to 90
// seconds.
constexpr int32_t CLOUD_ECHO_START = 30;
constexpr int32_t CLOUD_ECHO_SEEN = 60;
constexpr int32_t CLOUD_ECHO_TICK = 30;
// Limits that TryDetect puts on a burst the server asks for: at most 100 datagrams of 2048 bytes,
// 204800 bytes in all, sent no closer together than 10 ms.
constexpr uint32_t CLOUD_DETECT_MAX_LEN = 2048;
constexpr uint32_t CLOUD_DETECT_MAX_COUNT = 100;
constexpr uint32_t CLOUD_DETECT_MIN_PAUSE_MS = 10;

} // namespace

// State of one started cloud connection. Libcloud_DeviceStartCloud creates it, and CleanUpCloud
// deletes it once the threads that use it are joined. The threads hold plain pointers to it, so a
// new thread working on a handle must be joined there as well.
struct CloudHandle {
    // An empty sessionClsid marks a free entry; ctx and sock belong to the entry while the id is
    // set. Code that looks up an id must refuse the empty one first, or it matches a free entry.
    struct T2UInfoCB {
        char sessionClsid[64];
        t2u_context *ctx;
        int sock;
        // Loopback TCP port of the session's echo server, written by TunnelConnected once the echo
        // thread is running.
        uint16_t echoPort;
    };

    // The thread object stays joinable after its function has ended. Whoever claims the entry
    // next, or CleanUpCloud, joins it.
    struct ConnectTunnelCB {
        char sessionId[64];
        std::thread thread;
        bool bBusy; /* claimed and not yet ended */
    };

    StunInfo stStun{};
    T2UInfoCB astT2u[CLOUD_MAX_INSTANCE_COUNT]{};
    CloudDevice *pstStunCtx = nullptr; /* the STUN-info-changed and tunnel-opened callbacks' device */
    // Gate for callbacks into the device, opened just before the threads start and closed first
    // thing in the clean-up. Read it together with pstStunCtx under g_mtxTables.
    bool bCallbacks = false;
    // Set once, by CleanUpCloud. It has to be set before Wake is called, because the woken threads
    // look at this flag to learn why they woke.
    std::atomic<int> quit{0};
    std::thread keepAlive;
    std::thread natType;
    ConnectTunnelCB astConnect[CLOUD_MAX_INSTANCE_COUNT]{};
    std::string strStunServer;
    // Parsed from strStunServer, and left zeroed when the name does not parse. FromServer measures
    // incoming datagrams against it.
    StunAddr4 stServer{};
    // An eventfd polled along with the sockets. Wake writes to it once and the pollers do not read
    // it back, so it stays readable and wakes all of them, however many are waiting.
    int s32WakeFd = -1;
    std::mutex mtxWait; /* with cvWait: the NAT-type thread's sleep */
    std::condition_variable cvWait;
    // The three fields below are atomics because Libcloud_StunPorts reads them without the tables
    // lock while the keep-alive thread writes them. u16SecondPort keeps its number after the
    // socket is closed: TryStun relies on that to hand the port to a connect thread, and
    // bSecondOpen tells whether the port is open now.
    std::atomic<uint16_t> u16FirstPort{0};
    std::atomic<uint16_t> u16SecondPort{0};
    std::atomic<bool> bSecondOpen{false};
};

// The object a caller holds. It exists before the cloud is started, when pstHandle is null, and
// outlives the handle during deletion, because the echo threads keep a pointer to it until they
// are joined.
struct CloudDevice {
    char szSerial[64]{};
    CloudHandle *pstHandle = nullptr;
    // Snapshot made by ReportStun just before the callback, so a callback can read the info
    // through the device without touching the handle.
    StunInfo stStunCopy{};
    void *pStunCtx = nullptr;
    CLOUD_STUN_INFO_CB pfnStunChanged = nullptr;
    void *pTunnelCtx = nullptr;
    CLOUD_TUNNEL_CONNECTED_CB pfnTunnelConnected = nullptr;
    std::thread aEcho[CLOUD_MAX_INSTANCE_COUNT];
    // Set by TunnelConnected when it claims a slot and cleared by the echo thread as its last
    // step. False with a joinable thread in aEcho means the thread has finished and awaits its
    // join.
    bool abEchoBusy[CLOUD_MAX_INSTANCE_COUNT]{};
    std::atomic<int> quitStart{0}; /* ends the NAT discovery of a start in progress */
};

namespace {

// Not recursive, and taken after g_mtxDev where both are needed, as in CLOUD_DevLibAddRule. User
// callbacks must be called with it released, since they call library functions that lock it again.
std::mutex g_mtxTables;
// The sink can be called while g_mtxTables is held, for example from CloseSessionLocked, so a sink
// that calls a library function taking that mutex would block itself.
std::atomic<void (*)(int, const char *)> g_pfnLogSink{nullptr};
// Length of one wait of the STUN threads, set to 30 by Libcloud_DeviceStartCloud. The loops copy
// it once per turn, so a change in mid-turn cannot mix two values in one calculation.
std::atomic<uint32_t> g_u32SleepSec{10};
// Admits one detect burst at a time. TryDetect claims it; UdpForwardThread gives it back on both
// of its exits.
std::atomic<bool> g_bDetectBusy{false};
std::mutex g_mtxUrls;
// The entries are in the order of kSuffix in Libcloud_SetDDNSURL, and Libcloud_GetUrl hands them
// out by that index.
char g_aszUrls[7][100] = {"http://cloud.invalid",    "http://cloud.invalid/m", "http://cloud.invalid/n",
                          "http://cloud.invalid/s",  "http://cloud.invalid/r", "http://cloud.invalid/p",
                          "http://cloud.invalid/rs"};

// Builds "[libcloud:line] text" plus a newline in a local buffer and passes it to the sink. A line
// that does not fit is dropped whole, not cut, and nothing is formatted when there is no sink or
// the level is above 8.
void LibLog(int s32Level, int s32Line, const char *pszFmt, ...) __attribute__((format(printf, 3, 4)));
void LibLog(int s32Level, int s32Line, const char *pszFmt, ...)
{
    auto pfn = g_pfnLogSink.load();
    if (pfn == nullptr || s32Level > 8) {
        return;
    }
    char sz[1024];
    int s32Head = snprintf(sz, sizeof(sz), "[libcloud:%d] ", s32Line);
    va_list ap;
    va_start(ap, pszFmt);
    int s32Body = vsnprintf(sz + s32Head, sizeof(sz) - size_t(s32Head), pszFmt, ap);
    va_end(ap);
    size_t len = size_t(s32Head + (s32Body < 0 ? 0 : s32Body));
    // vsnprintf returns the length the full text would have had, so len can be larger than the
    // buffer and must be tested before it is used as an index. The limit leaves room at the end:
    // with len 1021 the newline goes to 1021 and the terminator to 1022.
    if (len > 1021) {
        return;
    }
    if (len == 0 || sz[len - 1] != '\n') {
        sz[len++] = '\n';
        sz[len] = '\0';
    }
    pfn(s32Level, sz);
}
/* The library's own levels, as its sink receives them (above 8 is dropped). */
enum LIB_LOG_LEVEL_E : int {
    LIB_LOG_ERR = 3,
    LIB_LOG_WARN = 4,
    LIB_LOG_INFO = 6,
    LIB_LOG_DEBUG = 7,
    LIB_LOG_TRACE = 8
};
// A macro so that __LINE__ is the line of the caller.
#define LIB_LOG(level, ...) LibLog((level), __LINE__, __VA_ARGS__)

// The result is terminated even when the text is cut to size - 1 characters, and a null source
// gives an empty string.
void CopyText(char *pszDst, size_t size, const char *pszSrc)
{
    snprintf(pszDst, size, "%s", pszSrc != nullptr ? pszSrc : "");
}

/* A tag's text up to the next '<', at most max characters; empty when the
 * tag is absent. */
std::string TagText(const std::string &str, const char *pszTag, size_t max)
{
    size_t pos = str.find(pszTag);
    if (pos == std::string::npos) {
        return "";
    }
    pos += strlen(pszTag);
    size_t end = str.find('<', pos);
    // With "<cid>" the text "<cid>ab12</cid>" gives "ab12"; without a following '<' the rest of
    // the message is taken. Callers pass 63 for ids and 15 for dotted IPv4 addresses, one less
    // than the buffers these end up in.
    std::string strVal = str.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    return strVal.substr(0, max);
}

// Reads "<pl>512</pl>" as 512, since strtol stops at the '<'. An absent tag and a text without
// digits both give 0, so callers treat 0 as missing.
long TagNumber(const std::string &str, const char *pszTag)
{
    size_t pos = str.find(pszTag);
    return pos == std::string::npos ? 0 : strtol(str.c_str() + pos + strlen(pszTag), nullptr, 10);
}

// Wakes both kinds of sleeper: the threads in poll through the eventfd, and the NAT type thread
// through the condition. The caller must have set quit already.
void Wake(CloudHandle *h)
{
    uint64_t u64One = 1;
    if (write(h->s32WakeFd, &u64One, sizeof(u64One)) < 0) {
        LIB_LOG(LIB_LOG_ERR, "wake fd write failed %d", errno);
    }
    // SleepOrQuit tests quit with this mutex held. Taking it here means the sleeper either sees
    // the flag or is already waiting; without it the notify could fall between the test and the
    // wait and be lost.
    std::lock_guard<std::mutex> lk(h->mtxWait);
    h->cvWait.notify_all();
}

/* Sleeps s32Ms of platform time unless the handle quits first. */
void SleepOrQuit(CloudHandle *h, uint32_t u32Ms)
{
    // An absolute deadline, so an early or spurious wake-up goes back to waiting for the remainder
    // and not for the full time again.
    const uint64_t u64Deadline = SYS_ClockMonoMs() + u32Ms;
    std::unique_lock<std::mutex> lk(h->mtxWait);
    while (h->quit == 0 && SYS_ClockMonoMs() < u64Deadline) {
        SYS_ClockWaitUntil(h->cvWait, lk, u64Deadline);
    }
}

/* The device copies the handle's STUN info and its callback runs outside
 * the tables lock: the device outlives the STUN and connect threads, whose
 * clean-up joins them first. */
void ReportStun(CloudHandle *h)
{
    CloudDevice *pstDev = nullptr;
    CLOUD_STUN_INFO_CB pfn = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_mtxTables);
        // Clean-up has begun, or no device is attached: the change stays in the handle and is not
        // reported.
        if (!h->bCallbacks || h->pstStunCtx == nullptr) {
            return;
        }
        pstDev = h->pstStunCtx;
        // Copied under the lock so that Libcloud_DeviceStunInfo cannot return half of an old and
        // half of a new info. The function pointer is taken in the same step and called after the
        // release, since ClientStunChanged locks the mutex again to read the copy.
        pstDev->stStunCopy = h->stStun;
        pfn = pstDev->pfnStunChanged;
    }
    if (pfn != nullptr) {
        LIB_LOG(LIB_LOG_INFO, "Call user code to get stun info");
        pfn(pstDev);
    } else {
        LIB_LOG(LIB_LOG_WARN, "No user callback set for get stun info");
    }
}

/* ---- sessions (lock held) ---- */

int32_t CloseSessionLocked(CloudHandle *h, const char *pszId)
{
    // An empty id would compare equal to the first free entry and destroy a session that does not
    // exist.
    if (pszId == nullptr || pszId[0] == '\0') {
        return -1;
    }
    for (CloudHandle::T2UInfoCB &e : h->astT2u) {
        if (strcmp(e.sessionClsid, pszId) == 0) {
            LIB_LOG(LIB_LOG_INFO, "Close T2U Session %s", pszId);
            e.sessionClsid[0] = '\0';
            // The forwarder works on the socket, so it is destroyed before the descriptor is
            // closed and its number can be given out again.
            destroy_forward(e.ctx);
            LIB_LOG(LIB_LOG_INFO, "Try close socket %d", e.sock);
            const int s32Closed = close(e.sock);
            LIB_LOG(LIB_LOG_INFO, "CloseT2USession Close socket %d,ret %d", e.sock, s32Closed);
            e.ctx = nullptr;
            e.sock = -1;
            return 0;
        }
    }
    LIB_LOG(LIB_LOG_WARN, "Close T2U Session %s is not exited", pszId);
    return -1;
}

// Turns a punched path into a T2U session in the first free entry. A session with the same id is
// kept as it is and counts as success. Failures are -1 table full, -2 no socket, -3 bind, -4 peer
// address or connect, -5 no forwarder; on each the socket, if made, is closed and the entry stays
// free. The lock is held throughout, so the search and the fill are one step.
int32_t BeginT2USession(CloudHandle *h, const char *pszId, uint16_t u16LocalPort, const char *pszClientIp,
                        uint16_t u16ClientPort)
{
    std::lock_guard<std::mutex> lk(g_mtxTables);
    CloudHandle::T2UInfoCB *pstFree = nullptr;
    for (CloudHandle::T2UInfoCB &e : h->astT2u) {
        if (strcmp(e.sessionClsid, pszId) == 0) {
            LIB_LOG(LIB_LOG_INFO, "t2u session existed.sessionClsid is %s.", pszId);
            return 0;
        }
        // The scan continues after the first free entry is found, because the same id may sit in a
        // later one.
        if (pstFree == nullptr && e.sessionClsid[0] == '\0') {
            pstFree = &e;
        }
    }
    if (pstFree == nullptr) {
        LIB_LOG(LIB_LOG_ERR, "t2u session creat fail,T2UInfoCB is full.sessionClsid is %s.", pszId);
        return -1;
    }
    int s32Sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s32Sock < 0) {
        LIB_LOG(LIB_LOG_ERR, "t2u session socket fail.sessionClsid is %s.", pszId);
        return -2;
    }
    int s32One = 1;
    setsockopt(s32Sock, SOL_SOCKET, SO_REUSEADDR, &s32One, sizeof(s32One));
    sockaddr_in stLocal{};
    stLocal.sin_family = AF_INET;
    // This must be the port the probes were sent from: the mapping they opened in the NAT belongs
    // to that local port, and the peer answers to it.
    stLocal.sin_port = htons(u16LocalPort);
    if (bind(s32Sock, reinterpret_cast<sockaddr *>(&stLocal), sizeof(stLocal)) != 0) {
        LIB_LOG(LIB_LOG_ERR, "t2u session socket bind fail.sessionClsid is %s.", pszId);
        close(s32Sock);
        return -3;
    }
    sockaddr_in stPeer{};
    stPeer.sin_family = AF_INET;
    stPeer.sin_port = htons(u16ClientPort);
    // Connecting a UDP socket sends nothing. It fixes the destination and makes the kernel discard
    // datagrams from other addresses and ports.
    if (inet_pton(AF_INET, pszClientIp, &stPeer.sin_addr) != 1 ||
        connect(s32Sock, reinterpret_cast<sockaddr *>(&stPeer), sizeof(stPeer)) != 0) {
        LIB_LOG(LIB_LOG_ERR, "t2u session socket connected fail.sessionClsid is %s.", pszId);
        close(s32Sock);
        return -4;
    }
    t2u_context *pstCtx = create_forward(s32Sock);
    if (pstCtx == nullptr) {
        LIB_LOG(LIB_LOG_ERR, "create_forward fail");
        close(s32Sock);
        return -5;
    }
    // Half a megabyte in each direction. The kernel may grant less, which is not treated as an
    // error.
    int s32Buf = 524288;
    setsockopt(s32Sock, SOL_SOCKET, SO_RCVBUF, &s32Buf, sizeof(s32Buf));
    setsockopt(s32Sock, SOL_SOCKET, SO_SNDBUF, &s32Buf, sizeof(s32Buf));
    set_context_option(pstCtx, T2U_OPT_TIMEOUT_MS, 2500);
    set_context_option(pstCtx, T2U_OPT_CONNECT_RETRIES, 16);
    set_context_option(pstCtx, T2U_OPT_WINDOW, 64);
    pstFree->ctx = pstCtx;
    pstFree->sock = s32Sock;
    // The id marks the entry as used, so it goes in once ctx and sock are valid. The field holds
    // 63 characters; a longer id would be cut here and later searches with the full id would miss
    // it, which is why TryStun limits ids to 63.
    CopyText(pstFree->sessionClsid, sizeof(pstFree->sessionClsid), pszId);
    LIB_LOG(LIB_LOG_INFO, "t2u session creat successfully.sessionClsid is %s.", pszId);
    return 0;
}

/* ---- keep-alive echo server ---- */

struct KeepAliveServerArg {
    // The listening socket. KeepAliveServerThread closes it; the count-down thread merely shuts it
    // down.
    int sock;
    // For the echo thread, which is joined before the device is deleted. The count-down thread is
    // detached and may still be running then, so it must not use this pointer; the shared_ptr
    // keeps this struct alive for it.
    CloudDevice *pstDev;
    char sessionClsid[64];
    // Seconds left. The count-down thread subtracts from it while the echo thread sets it, without
    // a common lock, hence the atomic.
    std::atomic<int32_t> countdown{CLOUD_ECHO_START};
    std::mutex mtx; /* with cv: the countdown's sleep */
    std::condition_variable cv;
};

// Gives a bound socket that does not listen yet, or -1. TunnelConnected uses a failed bind as the
// sign that a port is taken and tries the next one.
int BindTcpPort(uint16_t u16Port)
{
    int s32Sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s32Sock < 0) {
        return -1;
    }
    sockaddr_in st{};
    st.sin_family = AF_INET;
    st.sin_port = htons(u16Port);
    st.sin_addr.s_addr = htonl(INADDR_LOOPBACK); /* the echo rule connects there */
    if (bind(s32Sock, reinterpret_cast<sockaddr *>(&st), sizeof(st)) != 0) {
        LIB_LOG(LIB_LOG_TRACE, "Bind failed");
        close(s32Sock);
        return -1;
    }
    return s32Sock;
}

// Ends an echo server that no longer gets clients. It shares countdown with the echo thread: ticks
// lower it, echoes raise it again. Once it is below zero, shutting the socket down makes the
// blocked accept fail, and the echo thread does the rest of the clean-up itself.
void KeepAliveServerCountDownThread(std::shared_ptr<KeepAliveServerArg> pArg)
{
    LIB_LOG(LIB_LOG_INFO, "Begin server KeepAliveServer CountDown Thread");
    /* Each tick from the last one's deadline, not from when this thread
     * got to run again: a late wake-up does not push the close back. */
    uint64_t u64Deadline = SYS_ClockMonoMs();
    // Zero still passes, so a starting value of 30 lasts two ticks and not one.
    while (pArg->countdown >= 0) {
        u64Deadline += uint64_t(CLOUD_ECHO_TICK) * 1000;
        std::unique_lock<std::mutex> lk(pArg->mtx);
        while (SYS_ClockMonoMs() < u64Deadline) {
            SYS_ClockWaitUntil(pArg->cv, lk, u64Deadline);
        }
        pArg->countdown -= CLOUD_ECHO_TICK;
    }
    LIB_LOG(LIB_LOG_INFO, "Count down to zero ,closing listion socket (%s)", pArg->sessionClsid);
    /* The echo thread closes the socket once its accept has failed, so the
     * number is never reused under it. */
    int s32Ret = shutdown(pArg->sock, SHUT_RDWR);
    LIB_LOG(LIB_LOG_INFO, "closing listen socket (%d),shutdown ret:(%d)", pArg->sock, s32Ret);
}

// Serves one session's echo port: each client gets the echo text and is closed. Its end is also
// the end of the session, so a tunnel through which no echo is fetched any more is torn down
// without outside help.
void KeepAliveServerThread(std::shared_ptr<KeepAliveServerArg> pArg, uint32_t u32Slot, std::string strEcho)
{
    LIB_LOG(LIB_LOG_INFO, "Begin server keepalive thread (%s)", pArg->sessionClsid);
    pArg->countdown = CLOUD_ECHO_START;
    if (listen(pArg->sock, 2) != 0) {
        /* Nothing would ever close the session: give it up at once. */
        LIB_LOG(LIB_LOG_ERR, "listen failed!");
        close(pArg->sock);
        pArg->sock = -1;
    } else {
        // Detached, because this thread may finish first. The copy of pArg keeps the mutex, the
        // condition and the counter alive for as long as the count-down needs them.
        std::thread(KeepAliveServerCountDownThread, pArg).detach();
        for (;;) {
            int s32Client = accept(pArg->sock, nullptr, nullptr);
            // The regular way out: the shutdown by the count-down thread makes accept return an
            // error. Any other accept error ends the server, and with it the session, in the same
            // way.
            if (s32Client < 0) {
                LIB_LOG(LIB_LOG_INFO, "accept failed!");
                break;
            }
            // MSG_NOSIGNAL turns writing to a client that has already gone into an error return;
            // otherwise SIGPIPE could end the process. A partial send counts as a failure and does
            // not prolong the countdown.
            if (send(s32Client, strEcho.data(), strEcho.size(), MSG_NOSIGNAL) == ssize_t(strEcho.size())) {
                LIB_LOG(LIB_LOG_DEBUG, "Send ECHO %s (%d)", strEcho.c_str(), s32Client);
                pArg->countdown = CLOUD_ECHO_SEEN;
            } else {
                LIB_LOG(LIB_LOG_ERR, "send to client failed!");
            }
            LIB_LOG(LIB_LOG_DEBUG, "close sClient socket:(%d)", s32Client);
            close(s32Client);
        }
        close(pArg->sock);
    }
    LIB_LOG(LIB_LOG_INFO, "Quiting Keepalive thread  (%s)", pArg->sessionClsid);
    // The session is closed and the slot released in one locked step. Nothing after it needs the
    // lock, so TunnelConnected can join this thread while holding the mutex without a deadlock.
    std::lock_guard<std::mutex> lk(g_mtxTables);
    // Null once DeleteDeviceThread has detached the handle; CleanUpCloud then closes the sessions
    // itself, and the handle may already be gone.
    if (pArg->pstDev->pstHandle != nullptr) {
        CloseSessionLocked(pArg->pstDev->pstHandle, pArg->sessionClsid);
    }
    pArg->pstDev->abEchoBusy[u32Slot] = false; /* the thread object stays for its joiner */
}

/* The device's handler of a punched path. */
int32_t TunnelConnected(CloudDevice *pstDev, const char *pszId, const char *pszLocalIp, uint16_t u16LocalPort,
                        const char *pszClientIp, uint16_t u16ClientPort)
{
    // Sets up a tunnel in a fixed order: session, echo server, echo rule, user callback. The
    // callback comes last so that it finds the session by its id and can add rules to it.
    // InfoTryStun passes null for both addresses to report a failed attempt, which ends here.
    if (pszLocalIp == nullptr && pszClientIp == nullptr) {
        LIB_LOG(LIB_LOG_WARN, "TunnelConnected failed");
        return -1;
    }
    CloudHandle *h = pstDev->pstHandle;
    int32_t s32Ret = BeginT2USession(h, pszId, u16LocalPort, pszClientIp, u16ClientPort);
    if (s32Ret != 0) {
        LIB_LOG(LIB_LOG_ERR, "BeginT2USession return error (%d)", s32Ret);
    }
    int s32Echo = -1;
    uint16_t u16Echo = CLOUD_ECHO_FIRST_PORT;
    // Tries ports upwards from CLOUD_ECHO_FIRST_PORT. After 65535 the 16-bit counter wraps to 0,
    // which ends the loop with s32Echo still negative.
    for (; u16Echo != 0; ++u16Echo) {
        s32Echo = BindTcpPort(u16Echo);
        if (s32Echo >= 0) {
            LIB_LOG(LIB_LOG_INFO, "Server T2U Keepalive at socket (%d)", u16Echo);
            break;
        }
        LIB_LOG(LIB_LOG_TRACE, "Server T2U Keepalive at socket (%d) failed", u16Echo);
    }
    if (s32Echo < 0) {
        return 0;
    }
    char szEcho[256];
    // The mapped address is rewritten by the keep-alive thread, so it is read under the lock. The
    // lock is released by hand because the next block takes the same mutex.
    std::unique_lock<std::mutex> lkEcho(g_mtxTables);
    snprintf(szEcho, sizeof(szEcho), "ECHO from %s - %s(%d)", h->stStun.szMappedAddr2, pszId, s32Echo);
    lkEcho.unlock();
    {
        std::lock_guard<std::mutex> lk(g_mtxTables);
        uint32_t u32Slot = 0;
        while (u32Slot < CLOUD_MAX_INSTANCE_COUNT && pstDev->abEchoBusy[u32Slot]) {
            ++u32Slot;
        }
        if (u32Slot == CLOUD_MAX_INSTANCE_COUNT) {
            LIB_LOG(LIB_LOG_ERR,
                    "KeepAliveServerThread[CLOUD_MAX_INSTANCE_COUNT] Full.KeepAliveServerThread Can't be created");
            close(s32Echo);
            return 0;
        }
        // Assigning to a std::thread that is still joinable terminates the program, so the
        // previous occupant has to be joined first.
        if (pstDev->aEcho[u32Slot].joinable()) {
            pstDev->aEcho[u32Slot].join(); /* ended: it released the slot */
        }
        auto pArg = std::make_shared<KeepAliveServerArg>();
        pArg->sock = s32Echo;
        pArg->pstDev = pstDev;
        CopyText(pArg->sessionClsid, sizeof(pArg->sessionClsid), pszId);
        // Claimed before the thread is created; the catch below gives the slot and the socket back
        // when no thread could be started.
        pstDev->abEchoBusy[u32Slot] = true;
        try {
            pstDev->aEcho[u32Slot] = std::thread(KeepAliveServerThread, pArg, u32Slot, std::string(szEcho));
            LIB_LOG(LIB_LOG_INFO, "KeepAliveServerThread created (pthread_create rt:%d;id:%d)", 0,
                    static_cast<int>(u32Slot));
        } catch (const std::system_error &stErr) {
            pstDev->abEchoBusy[u32Slot] = false;
            close(s32Echo);
            LIB_LOG(LIB_LOG_ERR, "KeepAliveServerThread created fail,return %d", stErr.code().value());
            return 0;
        }
        for (CloudHandle::T2UInfoCB &e : h->astT2u) {
            if (strcmp(e.sessionClsid, pszId) == 0) {
                e.echoPort = u16Echo;
            }
        }
    }
    // Called with the lock released, because Libcloud_AddT2URule takes it. The rule leads to the
    // loopback port on which the echo thread listens.
    s32Ret = Libcloud_AddT2URule(h, pszId, T2U_MODE_CONNECT, "MyCloudKeepAlive", "127.0.0.1", u16Echo);
    if (s32Ret != 0) {
        LIB_LOG(LIB_LOG_ERR, "AddT2URule  fail,return %d", s32Ret);
    }
    // The pointer is copied under the lock and called outside it: ClientTunnelConnected looks up
    // the handle and the session index, and both lookups lock the tables.
    CLOUD_TUNNEL_CONNECTED_CB pfn = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_mtxTables);
        pfn = pstDev->pfnTunnelConnected;
    }
    if (pfn != nullptr) {
        LIB_LOG(LIB_LOG_INFO, "Call user code to apply T2U rules");
        pfn(pstDev, pszId);
    } else {
        LIB_LOG(LIB_LOG_WARN, "No T2U RULE");
    }
    return 0;
}

/* ---- hole punching ---- */

std::string EncodeProbe(const std::string &strId, const std::string &strIp, uint16_t u16Port)
{
    // An empty PeerIP and a port of 0 tell the peer that nothing of its own has arrived yet;
    // filled fields tell it the address its probe was seen from. A 63-character id, a 15-character
    // address and a 5-digit port come to 151 characters with the tags, so the text fits.
    char sz[256];
    snprintf(sz, sizeof(sz), "<root><PeerID>%s</PeerID><PeerIP>%s</PeerIP><PeerPort>%d</PeerPort></root>",
             strId.c_str(), strIp.c_str(), u16Port);
    return sz;
}

// Reports a failed attempt. TunnelConnected refuses the null addresses and returns, so the outcome
// is a log entry and the user callback is not run.
void InfoTryStun(CloudHandle *h)
{
    LIB_LOG(LIB_LOG_WARN, "InfoTryStunFailed");
    CloudDevice *pstDev = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_mtxTables);
        pstDev = h->bCallbacks ? h->pstStunCtx : nullptr;
    }
    if (pstDev != nullptr) {
        TunnelConnected(pstDev, "", nullptr, 0, nullptr, 0);
    } else {
        LIB_LOG(LIB_LOG_WARN, "InfoTryStun h->pStunTunnelOpenedCallInfo is null");
    }
}

// Opens a path through both NATs by exchanging probes. The first probe goes to the address the
// server named; when a probe with the right id arrives, its real source becomes the target and is
// written into the reply. Success is a peer probe with its address fields filled, which proves
// that ours got through as well. Returns 0 on success and on quit, otherwise -1.
int32_t ConnectToTunnelPeer(CloudHandle *h, const std::string &strId, uint16_t u16LocalPort,
                            const std::string &strClientIp, uint16_t u16ClientPort)
{
    // The port of the second STUN socket, which TryStun has just closed. Probing from it uses the
    // NAT mapping the STUN server has already seen.
    int s32Sock = udpBindPort(u16LocalPort, 0);
    if (s32Sock < 0) {
        LIB_LOG(LIB_LOG_ERR, "bind sock_s addr_s failed,This IP:%s,ThisPort:%d", "0.0.0.0", u16LocalPort);
        return -1;
    }
    in_addr stIn{};
    if (inet_pton(AF_INET, strClientIp.c_str(), &stIn) != 1) {
        close(s32Sock);
        return -1;
    }
    // Addresses are kept in host order here, the form udpSend takes and getMessage returns, so
    // they can be compared directly further down.
    uint32_t u32TargetIp = ntohl(stIn.s_addr);
    uint16_t u16TargetPort = u16ClientPort;
    std::string strTargetIp = strClientIp;
    std::string strProbe = EncodeProbe(strId, "", 0);
    const bool bSent = udpSend(s32Sock, strProbe.data(), int(strProbe.size()), u32TargetIp, u16TargetPort);
    LIB_LOG(LIB_LOG_INFO, "NAT PROBE %s:%d -> %s:%d (ret=%d)", "0.0.0.0", u16LocalPort, strTargetIp.c_str(),
            u16TargetPort, bSent ? 1 : 0);
    // Counts resends for the whole attempt, whatever their reason: silence, a foreign id or a peer
    // that has not heard us all use up the same allowance.
    uint32_t n = 0;
    for (;;) {
        if (h->quit != 0) {
            close(s32Sock);
            return 0;
        }
        pollfd astFds[2] = {{s32Sock, POLLIN, 0}, {h->s32WakeFd, POLLIN, 0}};
        int s32Ready = stunWaitReadable(astFds, 2, CLOUD_PROBE_WAIT_MS);
        if (s32Ready < 0) {
            LIB_LOG(LIB_LOG_ERR, "Connect Nat Tunnel Sockets Error Code is %d", errno);
            continue;
        }
        // CleanUpCloud sets quit before it writes to this descriptor, so the test at the top of
        // the loop ends the attempt.
        if ((astFds[1].revents & POLLIN) != 0) {
            continue; /* quit */
        }
        if (s32Ready == 0) {
            if (n > CLOUD_PROBE_RESENDS) {
                LIB_LOG(LIB_LOG_ERR, "Nat Tunnel Connected Require Time Out,PeerIP is %s,PeerPort is %d",
                        strTargetIp.c_str(), u16TargetPort);
                break;
            }
            udpSend(s32Sock, strProbe.data(), int(strProbe.size()), u32TargetIp, u16TargetPort);
            ++n;
            LIB_LOG(LIB_LOG_INFO, "A NAT PROBE resend %d times", static_cast<int>(n));
            continue;
        }
        char szBuf[257];
        int s32Len = 256;
        uint32_t u32FromIp = 0;
        uint16_t u16FromPort = 0;
        if (!getMessage(s32Sock, szBuf, &s32Len, &u32FromIp, &u16FromPort)) {
            if (n > CLOUD_PROBE_RESENDS) {
                LIB_LOG(LIB_LOG_ERR, "Nat Tunnel Recv Peer Message Failed ");
                break;
            }
            LIB_LOG(LIB_LOG_WARN, "Rec Probe rec error %d", errno);
            continue;
        }
        std::string strMsg(szBuf, size_t(s32Len));
        std::string strPeerId = TagText(strMsg, "<PeerID>", 63);
        // A datagram with another id does not move the target. The probe is repeated to the known
        // address and counted as a resend.
        if (strId.empty() || strPeerId != strId) {
            if (n > CLOUD_PROBE_RESENDS) {
                LIB_LOG(LIB_LOG_ERR, "Nat Tunnel Connected Fail,Session ID:%s is Unexpected", strPeerId.c_str());
                break;
            }
            udpSend(s32Sock, strProbe.data(), int(strProbe.size()), u32TargetIp, u16TargetPort);
            ++n;
            LIB_LOG(LIB_LOG_INFO, "B NAT PROBE resend %d times", static_cast<int>(n));
            continue;
        }
        // The peer's NAT may use another port towards us than the one the STUN server saw. If port
        // 5000 was announced and the probe comes from 5010, then 5010 is the one that leads back,
        // so the replies and later the session go there.
        if (u32FromIp != u32TargetIp || u16FromPort != u16TargetPort) {
            in_addr stFrom{};
            stFrom.s_addr = htonl(u32FromIp);
            char szFrom[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &stFrom, szFrom, sizeof(szFrom));
            strTargetIp = szFrom;
            u32TargetIp = u32FromIp;
            u16TargetPort = u16FromPort;
            LIB_LOG(LIB_LOG_INFO, "Peer IP or Port Changed,PeerIP is %s,PeerPort is %d", szFrom, u16FromPort);
        }
        strProbe = EncodeProbe(strId, strTargetIp, u16TargetPort);
        std::string strSeenIp = TagText(strMsg, "<PeerIP>", 15);
        long s32SeenPort = TagNumber(strMsg, "<PeerPort>");
        // The peer fills these fields only after receiving a probe of ours, so now both directions
        // are known to work. One more probe goes out first, carrying the peer's address, so that
        // the peer can reach the same conclusion.
        if (!strSeenIp.empty() && s32SeenPort != 0) {
            udpSend(s32Sock, strProbe.data(), int(strProbe.size()), u32TargetIp, u16TargetPort);
            pollfd stDrop{s32Sock, POLLIN, 0};
            // Reads and discards one datagram if it comes within 3 ms, such as a probe the peer
            // sent in the meantime.
            if (stunWaitReadable(&stDrop, 1, 3) > 0) {
                char szDrop[3000];
                (void)recv(s32Sock, szDrop, sizeof(szDrop), 0);
                LIB_LOG(LIB_LOG_DEBUG, "Drop data");
            }
            // Closed before TunnelConnected runs, because the session binds the same local port.
            close(s32Sock);
            LIB_LOG(LIB_LOG_INFO, "Nat Tunnel Connected OK,PeerID is %s,PeerIP is %s,PeerPort is %d", strId.c_str(),
                    strTargetIp.c_str(), u16TargetPort);
            CloudDevice *pstDev = nullptr;
            {
                std::lock_guard<std::mutex> lk(g_mtxTables);
                pstDev = h->bCallbacks ? h->pstStunCtx : nullptr;
            }
            // Clean-up has detached the device in the meantime, so there is nobody to hand the
            // path to.
            if (pstDev == nullptr) {
                return -1;
            }
            // The local address is tested for null by TunnelConnected and not used otherwise; the
            // session binds to all local addresses.
            TunnelConnected(pstDev, strId.c_str(), "0.0.0.0", u16LocalPort, strTargetIp.c_str(), u16TargetPort);
            return 0;
        }
        // The peer can be heard but has not yet received us. The probe, which now carries its
        // address, is sent again within the same allowance.
        if (n > CLOUD_PROBE_RESENDS) {
            LIB_LOG(LIB_LOG_ERR,
                    "Nat Tunnel Connected Fail,Peer can't recv my msg,PeerID is %s,PeerIP is %s,PeerPort is %d",
                    strId.c_str(), strTargetIp.c_str(), u16TargetPort);
            break;
        }
        udpSend(s32Sock, strProbe.data(), int(strProbe.size()), u32TargetIp, u16TargetPort);
        ++n;
    }
    close(s32Sock);
    InfoTryStun(h);
    return -1;
}

// Takes its strings by value, since those of TryStun are gone by the time it runs. It releases its
// entry under the lock as its last step, which lets TryStun join it while holding that lock.
void ConnectToTunnelPeerThread(CloudHandle *h, uint32_t u32Slot, std::string strId, uint16_t u16LocalPort,
                               std::string strClientIp, uint16_t u16ClientPort)
{
    LIB_LOG(LIB_LOG_INFO, "ConnectToTunnelPeerThread started");
    if (ConnectToTunnelPeer(h, strId, u16LocalPort, strClientIp, u16ClientPort) != 0) {
        LIB_LOG(LIB_LOG_WARN, "ConnectToTunnelPeer Return Fail");
    }
    std::lock_guard<std::mutex> lk(g_mtxTables);
    h->astConnect[u32Slot].sessionId[0] = '\0';
    h->astConnect[u32Slot].bBusy = false; /* the thread object stays for its joiner */
    LIB_LOG(LIB_LOG_DEBUG, "ConnectTunnelCB Clean OK");
    LIB_LOG(LIB_LOG_INFO, "ConnectToTunnelPeerThread ended");
}

/* ---- TryDetect burst ---- */

void UdpForwardThread(std::string strLocalIp, uint16_t u16LocalPort, std::string strDstIp, uint16_t u16DstPort,
                      uint32_t u32Len, uint32_t u32Count, uint32_t u32PauseMs)
{
    in_addr stLocal{};
    in_addr stDst{};
    int s32Sock = -1;
    // An empty source address means all local addresses. When either address does not parse,
    // s32Sock stays -1 and the thread ends as it does for a failed bind.
    if (inet_pton(AF_INET, strLocalIp.empty() ? "0.0.0.0" : strLocalIp.c_str(), &stLocal) == 1 &&
        inet_pton(AF_INET, strDstIp.c_str(), &stDst) == 1) {
        s32Sock = udpBindPort(u16LocalPort, ntohl(stLocal.s_addr));
    }
    if (s32Sock < 0) {
        LIB_LOG(LIB_LOG_ERR, "bind sock_s addr_s failed,This IP:%s,ThisPort:%d", strLocalIp.c_str(), u16LocalPort);
        // Has to be cleared on this exit too, or TryDetect would refuse all later requests. The
        // thread uses no CloudHandle, so it can run detached and outlast the handle.
        g_bDetectBusy = false;
        return;
    }
    std::string strDigits(1400, '0');
    for (size_t i = 0; i < strDigits.size(); ++i) {
        strDigits[i] = char('0' + i % 10);
    }
    std::vector<char> vecBuf(u32Len);
    for (uint32_t i = 0; i < u32Count; ++i) {
        // Cleared for each datagram so that the bytes behind the text are zero. Text that is too
        // long is cut to leave a terminator: with u32Len 16 the first datagram is
        // "0,16,0123456789", 15 characters and one zero byte.
        std::fill(vecBuf.begin(), vecBuf.end(), '\0');
        snprintf(vecBuf.data(), vecBuf.size(), "%u,%u,%s", i, u32Len, strDigits.c_str());
        if (!udpSend(s32Sock, vecBuf.data(), int(u32Len), ntohl(stDst.s_addr), u16DstPort)) {
            LIB_LOG(LIB_LOG_ERR, "sendto datasize is not right");
        }
        SYS_ClockSleepMs(u32PauseMs);
    }
    close(s32Sock);
    g_bDetectBusy = false;
}

/* ---- STUN keep-alive ---- */

void TryStun(CloudHandle *h, const std::string &strMsg, int *ps32Second, uint32_t *pu32Report)
{
    // Handles the server's request to meet a peer: gives up the second STUN socket and starts a
    // connect thread on its port. The caller sees the socket closed through ps32Second and opens a
    // new one.
    LIB_LOG(LIB_LOG_INFO, "Get TryStun UDP msg from server");
    std::string strClientIp = TagText(strMsg, "<ci>", 15);
    std::string strId = TagText(strMsg, "<cid>", 63);
    long s32Ignored = 0;
    long s32ClientPort = 0;
    size_t pos = strMsg.find("<sp>");
    // The tag holds two numbers and the second one is used: "<sp>100;200" gives 200. If either is
    // missing the port is 0, and the request is refused below.
    if (pos == std::string::npos || sscanf(strMsg.c_str() + pos + 4, "%ld;%ld", &s32Ignored, &s32ClientPort) != 2) {
        s32ClientPort = 0;
    }
    // Tested before anything changes, so a malformed request does not cost the second socket.
    if (strClientIp.empty() || strId.empty() || s32ClientPort <= 0 || s32ClientPort > 65535) {
        return;
    }
    // The connect thread must bind this very port. The mapping the server knows belongs to it, so
    // another port would not do.
    if (*ps32Second >= 0) {
        close(*ps32Second);
        *ps32Second = -1;
        h->bSecondOpen = false;
    }
    // Held from the search until the thread is stored, so that the new thread cannot release the
    // entry before it is filled.
    std::lock_guard<std::mutex> lk(g_mtxTables);
    uint32_t u32Slot = 0;
    while (u32Slot < CLOUD_MAX_INSTANCE_COUNT && h->astConnect[u32Slot].bBusy) {
        ++u32Slot;
    }
    if (u32Slot < CLOUD_MAX_INSTANCE_COUNT) {
        CloudHandle::ConnectTunnelCB &e = h->astConnect[u32Slot];
        // The join is short even under the lock: an entry that is not busy belongs to a thread
        // that has done its last locked step.
        if (e.thread.joinable()) {
            e.thread.join(); /* ended: it released the entry */
        }
        CopyText(e.sessionId, sizeof(e.sessionId), strId.c_str());
        e.bBusy = true;
        try {
            e.thread = std::thread(ConnectToTunnelPeerThread, h, u32Slot, strId, h->u16SecondPort.load(), strClientIp,
                                   uint16_t(s32ClientPort));
            LIB_LOG(LIB_LOG_INFO, "ConnectToTunnelPeerThread created (pthread_create rt:%d;id:%d)", 0,
                    static_cast<int>(u32Slot));
        } catch (const std::system_error &) {
            e.bBusy = false;
            LIB_LOG(LIB_LOG_ERR, "Start ConnectToTunnelPeerThread Failed");
        }
    }
    // Moves the next repeated report of the second mapping closer; StunKeepalive explains the
    // count.
    ++*pu32Report;
}

// Checks the server's request for a test burst and runs it on a detached thread, so the STUN loop
// is not held up by the pauses.
void TryDetect(const std::string &strMsg)
{
    const long s32Len = TagNumber(strMsg, "<pl>");
    const long s32Count = TagNumber(strMsg, "<pn>");
    const long s32Pause = TagNumber(strMsg, "<pt>");
    // Compared as long, before the values are narrowed. A missing length or count reads as 0 and
    // is refused, and a missing pause falls below the 10 ms minimum.
    if (s32Len <= 0 || s32Len > long(CLOUD_DETECT_MAX_LEN) || s32Count <= 0 || s32Count > long(CLOUD_DETECT_MAX_COUNT) ||
        s32Pause < long(CLOUD_DETECT_MIN_PAUSE_MS) || s32Pause > 60000) {
        LIB_LOG(LIB_LOG_WARN, "TryDetect ignored: length %ld, count %ld, pause %ld", s32Len, s32Count, s32Pause);
        return;
    }
    bool bIdle = false;
    // Testing and claiming in one atomic step, so two requests cannot both find the flag free.
    if (!g_bDetectBusy.compare_exchange_strong(bIdle, true)) {
        LIB_LOG(LIB_LOG_WARN, "TryDetect ignored: a burst is running");
        return;
    }
    try {
        std::thread(UdpForwardThread, TagText(strMsg, "<si>", 15), uint16_t(TagNumber(strMsg, "<sp>")),
                    TagText(strMsg, "<di>", 15), uint16_t(TagNumber(strMsg, "<dp>")), uint32_t(s32Len),
                    uint32_t(s32Count), uint32_t(s32Pause))
            .detach();
    } catch (const std::system_error &) {
        g_bDetectBusy = false;
        LIB_LOG(LIB_LOG_ERR, "Start UdpForwardThread Failed");
    }
}

// Compares parsed numbers in host order, the form stServer has, so the spelling of the address
// does not matter.
bool FromServer(const CloudHandle *h, const char *pszIp, uint32_t u32Port)
{
    in_addr stIn{};
    return inet_pton(AF_INET, pszIp, &stIn) == 1 && ntohl(stIn.s_addr) == h->stServer.addr &&
           u32Port == h->stServer.port;
}

// Main loop of the STUN side, with two sockets. The first stays open throughout and receives the
// server's requests; the second supplies the mapping that a peer is to aim at. A TryStun uses the
// second one up, and the loop then opens another on a higher port. Changed mappings go to the user
// through ReportStun. This thread alone starts connect threads, which CleanUpCloud depends on.
void StunKeepalive(CloudHandle *h)
{
    int s32First = -1;
    uint16_t u16Port = CLOUD_STUN_FIRST_PORT;
    for (; u16Port <= CLOUD_STUN_LAST_PORT && s32First < 0; u16Port = uint16_t(u16Port + 2)) {
        s32First = stunOpenPort(u16Port);
        if (s32First >= 0) {
            h->u16FirstPort = u16Port;
        }
    }
    int s32Second = -1;
    // The search starts two above the first port and goes up by one. The break leaves u32Second on
    // the opened port, where a later search continues. It is 32 bits wide so that going past the
    // last port cannot wrap.
    uint32_t u32Second = uint32_t(h->u16FirstPort) + 2;
    for (; s32First >= 0 && u32Second <= CLOUD_STUN_LAST_PORT && s32Second < 0; ++u32Second) {
        s32Second = stunOpenPort(uint16_t(u32Second));
        if (s32Second >= 0) {
            h->u16SecondPort = uint16_t(u32Second);
            h->bSecondOpen = true;
            break;
        }
    }
    const char *pszServer = h->strStunServer.c_str();
    if (s32First >= 0 && stunSendBindingRequest(s32First, pszServer) != 0) {
        LIB_LOG(LIB_LOG_ERR, "First Fd Send Stun Package Failed, StunServerIP is %s", pszServer);
    }
    if (s32Second >= 0 && stunSendBindingRequest(s32Second, pszServer) != 0) {
        LIB_LOG(LIB_LOG_ERR, "Sencond Fd Send Stun Package Failed, StunServerIP is %s", pszServer);
    }
    uint32_t u32Idle = 0;
    // Counts loop turns with traffic since the last report of the second mapping, so that an
    // unchanged mapping is still reported now and then.
    uint32_t u32Report = 0;
    while (h->quit == 0) {
        // The second socket was given to a connect thread. Its port is in use there, so the search
        // adds 2 before the first try: after port p come p+2, p+4 and so on. Past
        // CLOUD_STUN_LAST_PORT the loop goes on with the first socket alone.
        if (s32First >= 0 && s32Second < 0 && u32Second <= CLOUD_STUN_LAST_PORT) {
            do {
                u32Second += 2;
                s32Second = u32Second <= CLOUD_STUN_LAST_PORT ? stunOpenPort(uint16_t(u32Second)) : -1;
            } while (s32Second < 0 && u32Second <= CLOUD_STUN_LAST_PORT);
            if (s32Second >= 0) {
                h->u16SecondPort = uint16_t(u32Second);
                h->bSecondOpen = true;
                stunSendBindingRequest(s32Second, pszServer);
            }
        }
        // poll ignores an entry with a negative descriptor, so a socket that is not open can stay
        // in the array.
        pollfd astFds[3] = {{h->s32WakeFd, POLLIN, 0}, {s32First, POLLIN, 0}, {s32Second, POLLIN, 0}};
        const uint32_t u32Sleep = g_u32SleepSec;
        int s32Ready = stunWaitReadable(astFds, 3, u32Sleep * 1000);
        if (s32Ready < 0) {
            LIB_LOG(LIB_LOG_ERR, "Connect Stun Sockets Error Code is %d", errno);
            continue;
        }
        if (h->quit != 0) {
            break;
        }
        if (s32Ready == 0) {
            // Sends a new request after roughly 30 silent seconds to keep the NAT mappings in use.
            // With waits of 30 seconds that is after each silent one (1 * 30 > 29), with waits of
            // 10 after the third.
            if (++u32Idle * u32Sleep > 29) {
                for (int s : {s32First, s32Second}) {
                    if (s >= 0) {
                        stunSendBindingRequest(s, pszServer);
                    }
                }
                u32Idle = 0;
            }
            continue;
        }
        // Set when TryStun has closed the second socket; astFds[2] then describes a descriptor
        // that no longer exists.
        bool bTryStunDone = false;
        if ((astFds[1].revents & POLLIN) != 0) {
            char szBuf[STUN_MAX_MESSAGE + 1];
            char szFrom[16];
            uint32_t u32FromPort = 0;
            int s32Len = stunRecvFrom(s32First, szBuf, szFrom, &u32FromPort);
            if (s32Len < 0) {
                LIB_LOG(LIB_LOG_ERR, "Get Stun Response Message Failed");
            } else if (!FromServer(h, szFrom, u32FromPort)) {
                LIB_LOG(LIB_LOG_WARN, "datagram from %s:%u ignored: not the STUN server", szFrom, u32FromPort);
            } else {
                char szIp[16];
                uint32_t u32Mapped = 0;
                if (stunReadMappedAddress(szBuf, s32Len, szIp, &u32Mapped) == 1) {
                    std::unique_lock<std::mutex> lk(g_mtxTables);
                    bool bSame = strcmp(szIp, h->stStun.szMappedAddr1) == 0 && u32Mapped == h->stStun.u32MappedPort1;
                    // An unchanged, complete mapping needs no report. An empty one is stored and
                    // reported even when it repeats, so the user learns that the mapping is
                    // unknown.
                    if (!bSame || szIp[0] == '\0' || u32Mapped == 0) {
                        CopyText(h->stStun.szMappedAddr1, sizeof(h->stStun.szMappedAddr1), szIp);
                        h->stStun.u32MappedPort1 = u32Mapped;
                        // ReportStun takes the same mutex, so it has to be free before the call.
                        lk.unlock();
                        if (szIp[0] == '\0' || u32Mapped == 0) {
                            LIB_LOG(LIB_LOG_INFO, "Get My Stun Info failed:ProbedIP is %s,ProbedPort is %d.", szIp,
                                    static_cast<int>(u32Mapped));
                        } else {
                            LIB_LOG(LIB_LOG_INFO, "My Stun Info:ProbedIP is %s,ProbedPort is %d.", szIp,
                                    static_cast<int>(u32Mapped));
                        }
                        ReportStun(h);
                        u32Report = 0;
                    }
                } else {
                    // Not an answer to a binding request, so the datagram is read as text and
                    // searched for the server's two commands.
                    std::string strMsg(szBuf, size_t(s32Len));
                    if (strMsg.find("<t>TryStun</t>") != std::string::npos) {
                        const bool bHadSecond = s32Second >= 0;
                        TryStun(h, strMsg, &s32Second, &u32Report);
                        bTryStunDone = bHadSecond && s32Second < 0;
                    } else if (strMsg.find("<t>TryDetect</t>") != std::string::npos) {
                        TryDetect(strMsg);
                    } else {
                        LIB_LOG(LIB_LOG_INFO, "No Try Stun Info");
                    }
                }
            }
        }
        // Back to the top at once, so that a new second socket is opened before the next wait.
        if (bTryStunDone) {
            continue;
        }
        if (s32Second >= 0 && (astFds[2].revents & POLLIN) != 0) {
            char szBuf[STUN_MAX_MESSAGE + 1];
            char szFrom[16];
            uint32_t u32FromPort = 0;
            char szIp[16];
            uint32_t u32Mapped = 0;
            int s32Len = stunRecvFrom(s32Second, szBuf, szFrom, &u32FromPort);
            bool bDecoded = false;
            if (s32Len < 0) {
                LIB_LOG(LIB_LOG_ERR, "Get Stun2nd Response Message Failed");
            } else if (FromServer(h, szFrom, u32FromPort)) {
                bDecoded = stunReadMappedAddress(szBuf, s32Len, szIp, &u32Mapped) == 1;
                if (!bDecoded) {
                    LIB_LOG(LIB_LOG_INFO, "Sencond Stun GetOtherPackage");
                }
            }
            std::unique_lock<std::mutex> lk(g_mtxTables);
            // Reports the mapping if it is new, or if it is the same but u32Report has passed 5.
            // After a report the count is 1; five further turns raise it to 6, and the next
            // matching answer is reported again. The order of the tests matters: szIp has no
            // content unless bDecoded is true.
            if (!bDecoded || szIp[0] == '\0' || u32Mapped == 0 ||
                (strcmp(szIp, h->stStun.szMappedAddr2) == 0 && u32Mapped == h->stStun.u32MappedPort2 &&
                 u32Report <= 5)) {
                ++u32Report;
            } else {
                CopyText(h->stStun.szMappedAddr2, sizeof(h->stStun.szMappedAddr2), szIp);
                h->stStun.u32MappedPort2 = u32Mapped;
                lk.unlock();
                ReportStun(h);
                u32Report = 1;
            }
        } else {
            ++u32Report;
        }
    }
    for (int s : {s32First, s32Second}) {
        if (s >= 0) {
            close(s);
        }
    }
    h->bSecondOpen = false;
    LIB_LOG(LIB_LOG_INFO, "StunKeepalive Quit");
}

// Repeats the NAT type test and reports a changed result. It sleeps on the condition and not in
// poll, so quit ends the sleep through the second half of Wake.
void StunNATTypeThread(CloudHandle *h)
{
    uint32_t u32Period = 0;
    while (h->quit == 0) {
        const uint32_t u32Sleep = g_u32SleepSec;
        SleepOrQuit(h, u32Sleep * 1000);
        if (h->quit != 0) {
            break;
        }
        ++u32Period;
        // With sleeps of 30 seconds the sixth gives 180 and the test runs. A sleep that does not
        // divide 180 stretches the period to their common multiple: 50 seconds would test every
        // 900.
        if ((u32Period * u32Sleep) % CLOUD_NAT_PERIOD_SEC == 0) {
            u32Period = 0;
            // Run without the lock, since it waits for answers from the network. The pointer to
            // quit lets a clean-up cut it short.
            int s32Type = stunGetNatTypeOrQuit(h->strStunServer.c_str(), &h->quit);
            std::unique_lock<std::mutex> lk(g_mtxTables);
            // -1 means no result, in which case the last known type is kept.
            if (s32Type != -1 && uint32_t(s32Type) != h->stStun.u32NatType) {
                h->stStun.u32NatType = uint32_t(s32Type);
                lk.unlock();
                LIB_LOG(LIB_LOG_INFO, "My Stun Nat Info:NATType is %d.", s32Type);
                ReportStun(h);
            }
        }
    }
    LIB_LOG(LIB_LOG_INFO, "StunNATTypeThread Quit");
}

// Stops and frees a handle; the order matters. Quit is set and the callbacks are detached before
// anybody is woken. The keep-alive thread is joined first because it starts the connect threads:
// once it is gone, no new one can appear while they are collected. The wake descriptor and the
// handle go last, as the threads use both until they end. A null handle, from a device that was
// not started, is accepted.
void CleanUpCloud(CloudHandle *h)
{
    if (h == nullptr) {
        return;
    }
    LIB_LOG(LIB_LOG_INFO, "CleanUpCloud");
    h->quit = 1;
    {
        std::lock_guard<std::mutex> lk(g_mtxTables);
        h->bCallbacks = false;
        h->pstStunCtx = nullptr;
    }
    Wake(h);
    if (h->keepAlive.joinable()) {
        LIB_LOG(LIB_LOG_INFO, "Waiting for StunKeepAliveThread to Quit(pthread_join) %d ...", 0);
        h->keepAlive.join();
    }
    {
        std::lock_guard<std::mutex> lk(g_mtxTables);
        for (CloudHandle::T2UInfoCB &e : h->astT2u) {
            if (e.sessionClsid[0] != '\0') {
                LIB_LOG(LIB_LOG_INFO, "Close T2U Session %s(%d)", e.sessionClsid, e.sock);
                e.sessionClsid[0] = '\0';
                destroy_forward(e.ctx);
                LIB_LOG(LIB_LOG_INFO, "Close socket (%d)", e.sock);
                (void)close(e.sock);
                e.ctx = nullptr;
                e.sock = -1;
            }
        }
    }
    for (uint32_t i = 0; i < CLOUD_MAX_INSTANCE_COUNT; ++i) {
        std::thread th;
        {
            // The thread object is moved out under the lock but joined outside it, because an
            // ending connect thread needs the lock to release its entry.
            std::lock_guard<std::mutex> lk(g_mtxTables);
            th = std::move(h->astConnect[i].thread);
        }
        if (th.joinable()) {
            LIB_LOG(LIB_LOG_INFO, "Waiting for ConnectToTunnelPeerThread to Quit(pthread_join) %d ...",
                    static_cast<int>(i));
            th.join();
            LIB_LOG(LIB_LOG_INFO, "... OK");
        }
    }
    if (h->natType.joinable()) {
        LIB_LOG(LIB_LOG_INFO, "Waiting for StunNATTypeThread to Quit(pthread_join) %d ...", 0);
        h->natType.join();
    }
    close(h->s32WakeFd);
    delete h;
}

// Takes a device apart, either on its own thread or on that of the caller of
// Libcloud_DeleteDeviceWait. The callbacks are cleared first, then the handle is detached and
// cleaned up, then the echo threads are joined.
void DeleteDeviceThread(CloudDevice *pstDev)
{
    CloudHandle *h = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_mtxTables);
        pstDev->pfnTunnelConnected = nullptr;
        pstDev->pTunnelCtx = nullptr;
        pstDev->pfnStunChanged = nullptr;
        pstDev->pStunCtx = nullptr;
        h = pstDev->pstHandle;
        pstDev->pstHandle = nullptr; /* echo servers ending from now on find no handle */
    }
    CleanUpCloud(h);
    // An echo server ends when its countdown runs out, so these joins can take up to about a
    // minute and a half after the last echo. The join is outside the lock because the ending
    // thread takes it.
    for (uint32_t i = 0; i < CLOUD_MAX_INSTANCE_COUNT; ++i) {
        std::thread th;
        {
            std::lock_guard<std::mutex> lk(g_mtxTables);
            th = std::move(pstDev->aEcho[i]);
        }
        if (th.joinable()) {
            LIB_LOG(LIB_LOG_INFO, "Waiting for KeepAliveServerThread to Quit(pthread_join) %d ...",
                    static_cast<int>(i));
            th.join();
            LIB_LOG(LIB_LOG_INFO, "... OK\n");
        }
    }
    // The echo threads wrote to abEchoBusy through this pointer up to their end, so the device
    // cannot be freed any earlier.
    delete pstDev;
    LIB_LOG(LIB_LOG_INFO, "Delete device OK\n");
}

} // namespace

// The caller owns the result and gives it back through Libcloud_DeleteDevice or
// Libcloud_DeleteDeviceWait. The id is cut to 63 characters.
CloudDevice *Libcloud_CreateDevice(const char *pszDeviceId)
{
    auto *pstDev = new CloudDevice;
    CopyText(pstDev->szSerial, sizeof(pstDev->szSerial), pszDeviceId);
    return pstDev;
}

// Set this before the start: a mapping found while no callback is set is copied but not announced.
// The callback gets the device and runs on one of the two STUN threads, so a slow one holds up
// that thread's loop.
int32_t Libcloud_DeviceSetStunInfoChangedCallBack(CloudDevice *pstDev, void *pCtx, CLOUD_STUN_INFO_CB pfn)
{
    std::lock_guard<std::mutex> lk(g_mtxTables);
    pstDev->pStunCtx = pCtx;
    pstDev->pfnStunChanged = pfn;
    return 0;
}

// The callback runs on the connect thread of the session it announces, after the session and its
// echo rule have been set up.
int32_t Libcloud_DeviceSetTunnelConnectedCallBack(CloudDevice *pstDev, void *pCtx, CLOUD_TUNNEL_CONNECTED_CB pfn)
{
    std::lock_guard<std::mutex> lk(g_mtxTables);
    pstDev->pTunnelCtx = pCtx;
    pstDev->pfnTunnelConnected = pfn;
    return 0;
}

// Rebuilds the whole table from one base address. The table is shared by all devices, and the
// device argument is not used.
int32_t Libcloud_SetDDNSURL(const char *pszUrl, CloudDevice *)
{
    if (pszUrl == nullptr) {
        LIB_LOG(LIB_LOG_ERR, "DDNS_URL is NULL");
        return -1;
    }
    static const char *const kSuffix[7] = {"", "/m", "/n", "/s", "/r", "/p", "/rs"};
    std::lock_guard<std::mutex> lk(g_mtxUrls);
    // A copy, because pszUrl may itself point into the table, having come from Libcloud_GetUrl,
    // and would be overwritten while it is being read.
    char szBase[100];
    CopyText(szBase, sizeof(szBase), pszUrl);
    for (int i = 0; i < 7; ++i) {
        snprintf(g_aszUrls[i], sizeof(g_aszUrls[i]), "%s%s", szBase, kSuffix[i]);
    }
    return 0;
}

// Gives a pointer into the table, whose text changes with the next Libcloud_SetDDNSURL. An index
// of 7 or more gives an empty string.
const char *Libcloud_GetUrl(uint32_t u32Index)
{
    return u32Index < 7 ? g_aszUrls[u32Index] : "";
}

// Starts the cloud for a device and blocks for the length of a NAT discovery, which the device's
// quitStart can cut short. Returns -1 if the device has a handle already. A thread that cannot be
// started is logged, and the result is still 0.
int32_t Libcloud_DeviceStartCloud(CloudDevice *pstDev, const char *pszStunServer)
{
    if (pstDev->pstHandle != nullptr) {
        return -1;
    }
    auto *h = new CloudHandle;
    LIB_LOG(LIB_LOG_INFO, "lib Ver 1.2.201512261526");
    h->s32WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    h->strStunServer = std::string(pszStunServer != nullptr ? pszStunServer : "").substr(0, 63);
    if (stunParseServerName(h->strStunServer.c_str(), &h->stServer) != 1) {
        h->stServer = {};
    }
    {
        std::lock_guard<std::mutex> lk(g_mtxTables);
        pstDev->pstHandle = h;
    }
    g_u32SleepSec = 30;
    // Done before the threads exist, so the first report already carries a NAT type. It watches
    // the device's flag and not h->quit, since CLOUD_DevLibStop knows the device during a start.
    h->stStun.u32NatType = uint32_t(stunGetNatTypeOrQuit(h->strStunServer.c_str(), &pstDev->quitStart));
    {
        /* Armed before the threads start: a mapping the keep-alive learns
         * at once is reported then, and would not be again until it
         * changed. */
        std::lock_guard<std::mutex> lk(g_mtxTables);
        h->pstStunCtx = pstDev;
        h->bCallbacks = true;
    }
    try {
        h->keepAlive = std::thread(StunKeepalive, h);
        LIB_LOG(LIB_LOG_INFO, "StunKeepAliveThread created (pthread_create %d)", 0);
    } catch (const std::system_error &) {
        LIB_LOG(LIB_LOG_ERR, "Start StunKeepAliveThread Failed");
    }
    try {
        h->natType = std::thread(StunNATTypeThread, h);
        LIB_LOG(LIB_LOG_INFO, "StunNATTypeThread created (pthread_create %d)", 0);
    } catch (const std::system_error &) {
        LIB_LOG(LIB_LOG_ERR, "Start StunNATTypeThread Failed");
    }
    return 0;
}

// Adds a rule to an open session. Returns 0, -1 if the forwarder refuses the rule, -2 if no entry
// has the id, and -3 for an empty or null id that matched a free entry.
int32_t Libcloud_AddT2URule(CloudHandle *pstHandle, const char *pszSessionId, uint32_t u32Mode,
                            const char *pszService, const char *pszAddr, uint16_t u16Port)
{
    std::lock_guard<std::mutex> lk(g_mtxTables);
    const char *pszId = pszSessionId != nullptr ? pszSessionId : "";
    for (CloudHandle::T2UInfoCB &e : pstHandle->astT2u) {
        if (strcmp(e.sessionClsid, pszId) != 0) {
            continue;
        }
        if (pszId[0] == '\0') {
            LIB_LOG(LIB_LOG_ERR, "t2u session add rule failed.sessionClsid is empty");
            return -3;
        }
        if (t2u_add_rule(e.ctx, u32Mode, pszService, pszAddr, u16Port) == nullptr) {
            LIB_LOG(LIB_LOG_ERR, "t2u session add rule  failed.mode:%d,service:%s,addr:%s,port:%d", u32Mode, pszService,
                    pszAddr, u16Port);
            return -1;
        }
        LIB_LOG(LIB_LOG_INFO, "t2u session add rule successfully.sessionClsid is %s.", pszId);
        return 0;
    }
    LIB_LOG(LIB_LOG_ERR, "t2u session id not exited.expect sessionClsid is %s.", pszId);
    return -2;
}

int32_t Libcloud_CloseT2USession(CloudHandle *pstHandle, const char *pszSessionId)
{
    std::lock_guard<std::mutex> lk(g_mtxTables);
    return CloseSessionLocked(pstHandle, pszSessionId);
}

// Returns at once and leaves the work to a detached thread, so it can also be called from a
// callback. After 0 the caller must not use pstDev again; after -1 nothing has been done and the
// device still belongs to the caller.
int32_t Libcloud_DeleteDevice(CloudDevice *pstDev)
{
    try {
        std::thread(DeleteDeviceThread, pstDev).detach();
    } catch (const std::system_error &) {
        LIB_LOG(LIB_LOG_ERR, "Start DeleteDeviceThread Failed");
        return -1;
    }
    LIB_LOG(LIB_LOG_INFO, "DeleteDeviceThread created (pthread_create rt:%d;id:%d)", 0, 0);
    return 0;
}

// Returns when the device is gone. It must not be called from one of the device's callbacks: these
// run on threads that the deletion joins, and a thread cannot join itself.
int32_t Libcloud_DeleteDeviceWait(CloudDevice *pstDev)
{
    DeleteDeviceThread(pstDev);
    return 0;
}

void Libcloud_SetLogSink(void (*pfnSink)(int s32Level, const char *pszText))
{
    g_pfnLogSink = pfnSink;
    t2u_set_log_sink(pfnSink);
}

// The lock covers the reading of the pointer, not its later use. The caller has to make sure that
// the device is not deleted while it works with the handle; CLOUD_DevLibAddRule holds g_mtxDev for
// that.
CloudHandle *Libcloud_DeviceHandle(CloudDevice *pstDev)
{
    std::lock_guard<std::mutex> lk(g_mtxTables);
    return pstDev->pstHandle;
}

StunInfo Libcloud_DeviceStunInfo(CloudDevice *pstDev)
{
    std::lock_guard<std::mutex> lk(g_mtxTables);
    return pstDev->stStunCopy;
}

// Position of the session in the table, or -1 if the id is unknown, empty or null. Once the
// session is closed, the same number can stand for another one.
int32_t Libcloud_SessionIndex(CloudHandle *pstHandle, const char *pszSessionId)
{
    std::lock_guard<std::mutex> lk(g_mtxTables);
    for (uint32_t i = 0; i < CLOUD_MAX_INSTANCE_COUNT; ++i) {
        if (pszSessionId != nullptr && pszSessionId[0] != '\0' &&
            strcmp(pstHandle->astT2u[i].sessionClsid, pszSessionId) == 0) {
            return int32_t(i);
        }
    }
    return -1;
}

void Libcloud_StunPorts(CloudHandle *pstHandle, uint16_t *pu16First, uint16_t *pu16Second)
{
    *pu16First = pstHandle->u16FirstPort;
    *pu16Second = pstHandle->bSecondOpen ? pstHandle->u16SecondPort.load() : 0;
}

// An empty id is refused because it would match a free entry. 0 means that there is no such
// session or that no port has been recorded.
uint16_t Libcloud_EchoPort(CloudHandle *pstHandle, const char *pszSessionId)
{
    std::lock_guard<std::mutex> lk(g_mtxTables);
    for (const CloudHandle::T2UInfoCB &e : pstHandle->astT2u) {
        if (pszSessionId != nullptr && pszSessionId[0] != '\0' && strcmp(e.sessionClsid, pszSessionId) == 0) {
            return e.echoPort;
        }
    }
    return 0;
}

/* ---- the cloud client's hooks ---- */

namespace {

/* The client's device. Start runs on its own thread (a NAT discovery takes
 * seconds of platform time and must not hold the client's cycle); a stop
 * meanwhile bumps the generation, and the start thread then deletes what
 * it made. */
std::mutex g_mtxDev; /* guards g_pstDev, g_u64Generation, g_bStarting */
// The device of a completed start. A device still being started is in g_pstStarting instead, where
// CLOUD_DevLibStop can reach its quitStart.
CloudDevice *g_pstDev = nullptr;
CloudDevice *g_pstStarting = nullptr;
// Identifies the current start. If start gets 1, a stop makes it 2 and a new start 3, the first
// thread still holds 1, sees the difference and deletes its own device without disturbing the new
// one.
uint64_t g_u64Generation = 0;
bool g_bStarting = false;

// Runs without the tables lock and reads the device's own copy, which ReportStun has filled just
// before.
int32_t ClientStunChanged(CloudDevice *pstDev)
{
    const StunInfo st = Libcloud_DeviceStunInfo(pstDev);
    return __CLOUD_DeviceStunInfoChanged(&st);
}

// The client knows sessions by table index, so the id is translated here; CLOUD_DevLibAddRule
// translates it back.
int32_t ClientTunnelConnected(CloudDevice *pstDev, const char *pszSessionId)
{
    CloudHandle *h = pstDev != nullptr ? Libcloud_DeviceHandle(pstDev) : nullptr;
    int32_t s32Index = h != nullptr && pszSessionId != nullptr ? Libcloud_SessionIndex(h, pszSessionId) : -1;
    if (s32Index < 0) {
        CLOUD_LOG(BP_LOG_ERROR, BP_E_NULL, "Unvalid param null point");
        return -1;
    }
    return __CLOUD_DeviceTunnelConnected(uint32_t(s32Index));
}

// Creates and starts a device, then publishes it if its generation is still current. The callbacks
// are set before the start so that the first mapping is not missed. The start runs without
// g_mtxDev, which leaves a stop free to take it during the discovery.
void LibraryStartThread(std::string strId, std::string strUrl, std::string strStun, uint64_t u64Generation)
{
    CloudDevice *pstDev = Libcloud_CreateDevice(strId.c_str());
    Libcloud_DeviceSetStunInfoChangedCallBack(pstDev, nullptr, ClientStunChanged);
    Libcloud_SetDDNSURL(strUrl.c_str(), pstDev);
    Libcloud_DeviceSetTunnelConnectedCallBack(pstDev, nullptr, ClientTunnelConnected);
    {
        std::lock_guard<std::mutex> lk(g_mtxDev);
        // A stop that came earlier could not find this device in g_pstStarting, so the generation
        // is checked and the discovery is told to end right away.
        if (u64Generation != g_u64Generation) {
            pstDev->quitStart = 1; /* stopped before it began */
        } else {
            g_pstStarting = pstDev;
        }
    }
    int32_t s32Ret = Libcloud_DeviceStartCloud(pstDev, strStun.c_str());
    std::unique_lock<std::mutex> lk(g_mtxDev);
    // A stop may have cleared this, and a newer start may have put its own device here, so it is
    // reset only if it is still ours.
    if (g_pstStarting == pstDev) {
        g_pstStarting = nullptr;
    }
    if (s32Ret == 0 && u64Generation == g_u64Generation) {
        g_pstDev = pstDev;
        g_bStarting = false;
        return;
    }
    if (s32Ret != 0) {
        CLOUD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Libcloud_DeviceStartCloud of %s failed: %d", strId.c_str(), s32Ret);
    }
    // With another generation the flag belongs to a newer start or has been cleared by the stop,
    // and must be left alone.
    if (u64Generation == g_u64Generation) {
        g_bStarting = false;
    }
    lk.unlock();
    Libcloud_DeleteDevice(pstDev);
}

} // namespace

// Returns before the device exists; a start that fails later shows up in the log. A call while a
// device is running or starting changes nothing. The three strings must not be null, as they are
// turned into std::string.
uint32_t CLOUD_DevLibStart(const char *pszDeviceId, const char *pszServerUrl, const char *pszStunServer)
{
    std::lock_guard<std::mutex> lk(g_mtxDev);
    if (g_pstDev != nullptr || g_bStarting) {
        return BP_OK;
    }
    g_bStarting = true;
    // The generation is raised here, under g_mtxDev, and handed over by value. If the new thread
    // raised it itself, a stop could slip in between.
    std::thread(LibraryStartThread, std::string(pszDeviceId), std::string(pszServerUrl), std::string(pszStunServer),
                ++g_u64Generation)
        .detach();
    return BP_OK;
}

// Does not wait. A start in progress is made obsolete by the new generation and its discovery is
// cut short; its own thread then deletes the device. A finished device is deleted in the
// background.
void CLOUD_DevLibStop()
{
    std::lock_guard<std::mutex> lk(g_mtxDev);
    ++g_u64Generation;
    g_bStarting = false;
    if (g_pstStarting != nullptr) {
        g_pstStarting->quitStart = 1;
        g_pstStarting = nullptr;
    }
    if (g_pstDev != nullptr) {
        Libcloud_DeleteDevice(g_pstDev);
        g_pstDev = nullptr;
    }
}

// Adds a rule to the session at a table index. Returns -2 without a running device or for an index
// outside the table; otherwise the result is that of Libcloud_AddT2URule, so a free entry gives
// -3.
int32_t CLOUD_DevLibAddRule(uint32_t u32SessionId, const char *pszName, const char *pszAddr, uint16_t u16Port)
{
    // Held to the end, so that a stop cannot begin deleting the device, and with it the handle, in
    // the middle of the call.
    std::lock_guard<std::mutex> lk(g_mtxDev);
    CloudHandle *h = g_pstDev != nullptr ? Libcloud_DeviceHandle(g_pstDev) : nullptr;
    if (h == nullptr || u32SessionId >= CLOUD_MAX_INSTANCE_COUNT) {
        return -2;
    }
    char szId[64];
    {
        // The id is copied out because Libcloud_AddT2URule takes the tables lock itself. If the
        // session closes in between, the id is no longer found and the rule is not added to
        // whatever session takes the entry next.
        std::lock_guard<std::mutex> lkTables(g_mtxTables);
        CopyText(szId, sizeof(szId), h->astT2u[u32SessionId].sessionClsid);
    }
    return Libcloud_AddT2URule(h, szId, T2U_MODE_CONNECT, pszName, pszAddr, u16Port);
}
