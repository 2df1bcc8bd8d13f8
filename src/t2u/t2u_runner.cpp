/*
 * The tunnel runner: one libevent loop thread for every context, rule and
 * session. Other threads hand it work through an in-process queue woken by
 * an eventfd and wait until the work has run.
 */
#include <arpa/inet.h>
#include <event2/event.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "platform/sys/sys_clock.h"
#include "src/t2u/t2u_internal.h"

namespace {

// Runs the tunnel's single event loop thread and the public calls that create, change and delete
// contexts and rules on it. A public call that touches tables or events wraps its work in a
// function, queues it, wakes the loop through an eventfd and waits until it has run, so those
// tables need no lock. Datagrams from a context's UDP socket are parsed and passed to a rule or
// session, and accepted TCP connections start new sessions. The runner is made with the first
// context and deleted with the last, under one global mutex.
constexpr const char *UNIT = "src/t2u_runner";

// Both handlers are atomic because any thread may replace them while the runner thread is reading
// them.
std::atomic<t2u_log_sink_fn> g_pfnLogSink{nullptr};
std::atomic<t2u_stray_packet_fn> g_pfnStray{nullptr};
/* Guards creating and deleting the runner and g_pstRunner itself. */
std::mutex g_runnerMutex;
// Null until the first create_forward and again after the last context has gone.
t2u_runner *g_pstRunner = nullptr;

// Expects lo <= hi. Clamp(5, 10, 30000) gives 10, Clamp(40000, 10, 30000) gives 30000, and values
// in between pass unchanged.
uint32_t Clamp(uint32_t v, uint32_t lo, uint32_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Runs the queued commands on the runner thread, in the order they were queued, until the queue is
// empty.
void RunnerControlCb(evutil_socket_t fd, short, void *arg)
{
    auto *pstRunner = static_cast<t2u_runner *>(arg);
    uint64_t u64Count = 0;
    // One read resets the eventfd counter, however many writes were added to it. It comes before
    // the queue is drained: a command queued later raises the counter again and wakes the loop
    // once more, at worst to find an empty queue. The other order could swallow that wake-up.
    if (read(fd, &u64Count, sizeof(u64Count)) < 0 && errno != EAGAIN) {
        T2U_LOG(T2U_LOG_ERR, UNIT, "read control eventfd %d failed: %d", fd, errno);
    }
    for (;;) {
        t2u_command *pstCmd = nullptr;
        {
            std::lock_guard<std::mutex> lk(pstRunner->mutex);
            if (pstRunner->queue.empty()) {
                return;
            }
            pstCmd = pstRunner->queue.front();
            pstRunner->queue.pop_front();
        }
        // Run without the mutex, so that other threads can go on queueing while a long command is
        // busy.
        pstCmd->func_();
        // The command lives on the waiting caller's stack and is gone once that caller sees done.
        // Setting done and notifying under the mutex keeps the caller from returning before the
        // last access to pstCmd.
        std::lock_guard<std::mutex> lk(pstRunner->mutex);
        pstCmd->done = true;
        pstRunner->cond.notify_all();
    }
}

// Thread body: runs the event loop and enters it again after an error for as long as the runner is
// meant to run.
void RunnerThread(t2u_runner *pstRunner)
{
    for (;;) {
        T2U_LOG(T2U_LOG_INFO, UNIT, "event_base_dispatch, runner: %p", static_cast<void *>(pstRunner));
        int s32Ret = event_base_dispatch(pstRunner->base_);
        T2U_LOG(T2U_LOG_ERR, UNIT, "event_base_dispatch ,runner: %p, ret: %d", static_cast<void *>(pstRunner),
                s32Ret);
        // Dispatch returns -1 only for an error; a loopbreak gives 0 and a base without events
        // gives 1, and both end the thread. Only an error while running is still set leads to
        // another round.
        if (s32Ret != -1 || !pstRunner->running) {
            return;
        }
        T2U_LOG(T2U_LOG_WARN, UNIT, "restart run loop for runner: %p, ret: %d", static_cast<void *>(pstRunner),
                s32Ret);
        // The pause keeps an error that returns at once from turning the loop into a busy spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Builds the event base, the wake-up eventfd and the thread. Returns nullptr when the base or the
// eventfd cannot be made, after releasing whichever of the two exists.
t2u_runner *RunnerNew()
{
    auto *pstRunner = new t2u_runner;
    pstRunner->base_ = event_base_new();
    pstRunner->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (pstRunner->base_ == nullptr || pstRunner->wake_fd < 0) {
        T2U_LOG(T2U_LOG_ERR, UNIT, "create runner failed: base %p, eventfd %d, errno %d",
                static_cast<void *>(pstRunner->base_), pstRunner->wake_fd, errno);
        if (pstRunner->base_ != nullptr) {
            event_base_free(pstRunner->base_);
        }
        if (pstRunner->wake_fd >= 0) {
            close(pstRunner->wake_fd);
        }
        delete pstRunner;
        return nullptr;
    }
    pstRunner->control_event_ =
        event_new(pstRunner->base_, pstRunner->wake_fd, EV_READ | EV_PERSIST, RunnerControlCb, pstRunner);
    // The control event must be in the base before the thread starts. Without any event the
    // dispatch would return at once and the thread would end.
    event_add(pstRunner->control_event_, nullptr);
    T2U_LOG(T2U_LOG_DEBUG, UNIT, "Libevent_call: event_add control_event_ RunnerControlCb fd %d", pstRunner->wake_fd);
    T2U_LOG(T2U_LOG_INFO, UNIT, "create new runner: %p, with control sock: %d", static_cast<void *>(pstRunner),
            pstRunner->wake_fd);
    // Set before the thread starts, because RunnerThread gives up on a dispatch error when it
    // reads false.
    pstRunner->running = true;
    /* The thread id is known before any caller can queue a command: the
     * thread object is assigned before this function returns. */
    pstRunner->thread = std::thread(RunnerThread, pstRunner);
    pstRunner->tid_ = pstRunner->thread.get_id();
    return pstRunner;
}

void RuleFree(t2u_rule *pstRule);

// Deletes a context with its rules; runner thread only. The UDP socket stays open because it
// belongs to the caller.
void ContextDeleteOnRunner(t2u_context *pstCtx)
{
    // Goes through owned and not through rules, since a second rule of the same name is only in
    // owned. RuleFree removes the rule from the set, so the first element is fetched anew each
    // time. The context must still be alive here, as RuleFree changes its maps.
    while (!pstCtx->owned.empty()) {
        RuleFree(*pstCtx->owned.begin());
    }
    if (pstCtx->ev_udp_ != nullptr) {
        event_free(pstCtx->ev_udp_);
        pstCtx->ev_udp_ = nullptr;
    }
    pstCtx->runner->contexts.erase(pstCtx->sock_);
    T2U_LOG(T2U_LOG_DEBUG, UNIT, "delete the context %p with sock %d", static_cast<void *>(pstCtx), pstCtx->sock_);
    delete pstCtx;
}

// Stops the thread and frees the runner. The callers hold g_runnerMutex and are not on the runner
// thread, which could not join itself.
void RunnerDelete(t2u_runner *pstRunner)
{
    pstRunner->running = false;
    t2u_runner_control(pstRunner, [pstRunner] {
        while (!pstRunner->contexts.empty()) {
            ContextDeleteOnRunner(pstRunner->contexts.begin()->second);
        }
        event_free(pstRunner->control_event_);
        pstRunner->control_event_ = nullptr;
        // Takes effect once the running callback has returned, so RunnerControlCb can still mark
        // this command as done and release the caller.
        event_base_loopbreak(pstRunner->base_);
    });
    // The eventfd, the base and the runner are used by the thread until it ends, so they are
    // released only after the join.
    pstRunner->thread.join();
    T2U_LOG(T2U_LOG_INFO, UNIT, "closesocket runner->sock_[0]: %d", pstRunner->wake_fd);
    close(pstRunner->wake_fd);
    T2U_LOG(T2U_LOG_INFO, UNIT, "delete the runner: %p", static_cast<void *>(pstRunner));
    event_base_free(pstRunner->base_);
    delete pstRunner;
}

// Searches the sessions of every rule in the context's name map, in the connected or the
// connecting table. Rules that are not in the name map are not searched. Returns nullptr when no
// rule has the handle.
t2u_session *FindInRules(t2u_context *pstCtx, bool bConnected, uint64_t u64Handle)
{
    for (auto &kv : pstCtx->rules) {
        auto &map = bConnected ? kv.second->connected : kv.second->connecting;
        auto it = map.find(u64Handle);
        if (it != map.end()) {
            return it->second;
        }
    }
    return nullptr;
}

// Hands one datagram to its receiver: a connect request goes by service name to a rule, a connect
// response by handle to a connecting session, and the rest by handle to a connected session. What
// has no receiver is dropped.
void DispatchDatagram(t2u_context *pstCtx, const uint8_t *pBuf, size_t len)
{
    t2u_header stHdr{};
    if (!t2u_parse_header(pBuf, len, &stHdr)) {
        T2U_LOG(T2U_LOG_DEBUG, UNIT, "recv unknown packet from context: %p", static_cast<void *>(pstCtx));
        // Loaded once into a local, so that the pointer tested is the pointer called even if the
        // handler is replaced meanwhile.
        t2u_stray_packet_fn pfn = g_pfnStray.load();
        if (pfn != nullptr) {
            pfn(pstCtx, reinterpret_cast<const char *>(pBuf), len);
        }
        return;
    }
    switch (stHdr.type) {
    case T2U_MSG_CONNECT_REQUEST: {
        std::string strName;
        // Starts as not found, so a request whose service name cannot be parsed ends in the same
        // branch as an unknown name.
        auto it = pstCtx->rules.end();
        if (t2u_parse_service(pBuf, len, &strName)) {
            it = pstCtx->rules.find(strName);
        }
        if (it == pstCtx->rules.end()) {
            T2U_LOG(T2U_LOG_WARN, UNIT, "no rule match the service: %s", strName.c_str());
            return;
        }
        t2u_rule_handle_connect_request(it->second, stHdr);
        return;
    }
    case T2U_MSG_CONNECT_RESPONSE: {
        // Connecting sessions are looked up by the low 32 bits alone: a response with handle
        // 0x0000000500000007 is matched to the connecting session 7. Messages for connected
        // sessions use the full 64 bits.
        uint64_t u64Low = stHdr.handle & 0xFFFFFFFFu;
        t2u_session *pstSess = FindInRules(pstCtx, false, u64Low);
        if (pstSess == nullptr) {
            T2U_LOG(T2U_LOG_WARN, UNIT, "no session match the handle: %llu -> %llu",
                    static_cast<unsigned long long>(stHdr.handle), static_cast<unsigned long long>(u64Low));
            return;
        }
        t2u_session_handle_connect_response(pstSess, pBuf, len);
        pstSess = nullptr;
        return;
    }
    case T2U_MSG_CLOSE:
    case T2U_MSG_DATA_REQUEST:
    case T2U_MSG_DATA_RESPONSE:
    case T2U_MSG_RETRANS_REQUEST: {
        t2u_session *pstSess = FindInRules(pstCtx, true, stHdr.handle);
        if (pstSess == nullptr) {
            // A close for a session that is already gone asks for nothing more, so it is dropped
            // without a warning.
            if (stHdr.type != T2U_MSG_CLOSE) {
                T2U_LOG(T2U_LOG_WARN, UNIT, "no session match the handle: %llu",
                        static_cast<unsigned long long>(stHdr.handle));
            }
            return;
        }
        if (stHdr.type == T2U_MSG_CLOSE) {
            T2U_LOG(T2U_LOG_DEBUG, UNIT, "close session:%p, as peer already closed.", static_cast<void *>(pstSess));
            t2u_delete_connected_session(pstSess, true);
        } else if (stHdr.type == T2U_MSG_DATA_REQUEST) {
            t2u_session_handle_data_request(pstSess, stHdr, pBuf, len);
        } else if (stHdr.type == T2U_MSG_DATA_RESPONSE) {
            t2u_session_handle_data_response(pstSess, stHdr, pBuf, len);
        } else {
            t2u_session_handle_retrans_request(pstSess, stHdr);
        }
        return;
    }
    default:
        T2U_LOG(T2U_LOG_WARN, UNIT, "recv unknown packet from context: %p, type: %d", static_cast<void *>(pstCtx),
                stHdr.type);
        return;
    }
}

void ProcessUdpCb(evutil_socket_t fd, short, void *arg)
{
    auto *pstCtx = static_cast<t2u_context *>(arg);
    /* Drain what is queued, a bounded batch per wake-up so one busy peer
     * cannot starve the other events. */
    for (int i = 0; i < 64; ++i) {
        std::vector<uint8_t> vecBuf(T2U_MAX_DGRAM);
        ssize_t n = recv(fd, vecBuf.data(), vecBuf.size(), 0);
        // The socket is non-blocking, so an empty queue ends the batch here. That is the normal
        // end after at least one datagram, hence the log only for the first round.
        if (n <= 0) {
            if (i == 0) {
                T2U_LOG(T2U_LOG_DEBUG, UNIT, "recv from udp socket failed, context: %p (sock = %d)",
                        static_cast<void *>(pstCtx), fd);
            }
            return;
        }
        // Only the n bytes received are passed on, not the full buffer size.
        DispatchDatagram(pstCtx, vecBuf.data(), size_t(n));
    }
}

// Takes one connection per call. The event is persistent and level-triggered, so further waiting
// connections call it again, and a failed accept leaves the listener in place.
void RuleProcessAcceptCb(evutil_socket_t fd, short, void *arg)
{
    auto *pstRule = static_cast<t2u_rule *>(arg);
    int s32Sock = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s32Sock < 0) {
        return;
    }
    T2U_LOG(T2U_LOG_DEBUG, UNIT, "Accept at t2u_rule sock %d to %d", fd, s32Sock);
    int s32Size = 0;
    socklen_t optLen = sizeof(s32Size);
    int s32Res = getsockopt(s32Sock, SOL_SOCKET, SO_RCVBUF, &s32Size, &optLen);
    if (s32Res != 0) {
        T2U_LOG(T2U_LOG_ERR, UNIT, "check:session->sock_:%d in rule_process_accept_cb_,result:%d", s32Sock, s32Res);
    }
    // From here on the new socket is in the hands of the session code.
    t2u_session_start_requester(pstRule, s32Sock);
}

/* Runner thread: the rule with its sessions leaves its context and is
 * freed. */
void RuleFree(t2u_rule *pstRule)
{
    // The listener goes first so that no new session can appear while the existing ones are
    // deleted. Its event is freed before the socket is closed, because libevent must drop a
    // descriptor while it is still open.
    if (pstRule->ev_listen_ != nullptr) {
        event_free(pstRule->ev_listen_);
        pstRule->ev_listen_ = nullptr;
    }
    if (pstRule->listen_sock_ >= 0) {
        T2U_LOG(T2U_LOG_DEBUG, UNIT, "Close sock delete_rule_cb_.%d", pstRule->listen_sock_);
        if (close(pstRule->listen_sock_) != 0) {
            T2U_LOG(T2U_LOG_ERR, UNIT, "Close sock error");
        }
        pstRule->listen_sock_ = -1;
    }
    // Each delete call has to take its session out of the map; the loop relies on that to end.
    while (!pstRule->connected.empty()) {
        t2u_delete_connected_session(pstRule->connected.begin()->second, false);
    }
    while (!pstRule->connecting.empty()) {
        t2u_delete_connecting_session(pstRule->connecting.begin()->second);
    }
    t2u_context *pstCtx = pstRule->context;
    // Only the rule that holds the name may remove it. If two rules are named "web", freeing the
    // second must leave the entry of the first alone.
    if (pstRule->entered) {
        pstCtx->rules.erase(pstRule->service_);
    }
    pstCtx->owned.erase(pstRule);
    T2U_LOG(T2U_LOG_INFO, UNIT, "delete the rule %p, name: %s from context: %p", static_cast<void *>(pstRule),
            pstRule->service_.c_str(), static_cast<void *>(pstCtx));
    delete pstRule;
}

} // namespace

bool t2u_log_enabled()
{
    return g_pfnLogSink.load() != nullptr;
}

// Builds one line with time, unit and line number and passes it to the sink. The text is in a
// local buffer, so a sink that needs it later must copy it.
void t2u_log(int s32Level, const char *pszUnit, int s32Line, const char *pszFmt, ...)
{
    // Loaded again although the macro has already checked: the sink can be removed between the
    // two.
    t2u_log_sink_fn pfnSink = g_pfnLogSink.load();
    if (pfnSink == nullptr) {
        return;
    }
    char szLine[1024];
    /* The platform clock's time of day as every other log writes it, never
     * the host's zone. */
    time_t sec = static_cast<time_t>(SYS_ClockRealTimeSec());
    struct tm stTm {};
    gmtime_r(&sec, &stTm);
    char szTime[32];
    // tm_year counts from 1900, so the remainder gives the two-digit year: 2025 is stored as 125
    // and printed as 25.
    snprintf(szTime, sizeof(szTime), "%02d-%02d-%02d %02d:%02d:%02d", stTm.tm_year % 100, stTm.tm_mon + 1,
             stTm.tm_mday, stTm.tm_hour, stTm.tm_min, stTm.tm_sec);
    int s32Head = snprintf(szLine, sizeof(szLine), "[%s] [%s:%d] ", szTime, pszUnit, s32Line);
    va_list ap;
    va_start(ap, pszFmt);
    int s32Body = vsnprintf(szLine + s32Head, sizeof(szLine) - size_t(s32Head), pszFmt, ap);
    va_end(ap);
    if (s32Body < 0) {
        return;
    }
    // vsnprintf returns the length the whole text would need, even when it was cut, so this sum
    // shows a line that did not fit.
    size_t len = size_t(s32Head + s32Body);
    // Leaves room for the newline and the end mark: with len 1021 they go to indexes 1021 and 1022
    // of the 1024 bytes.
    if (len > 1021) {
        return; /* too long lines are not passed on */
    }
    if (len == 0 || szLine[len - 1] != '\n') {
        szLine[len++] = '\n';
        szLine[len] = '\0';
    }
    pfnSink(s32Level, szLine);
}

// The one way for work to reach the runner thread. Functions may capture the caller's locals by
// reference, because the call returns only after they have run.
void t2u_runner_control(t2u_runner *pstRunner, const std::function<void()> &fn)
{
    // On the runner thread itself the function runs directly; queueing it would wait for a thread
    // that is busy waiting.
    if (std::this_thread::get_id() == pstRunner->tid_) {
        fn();
        return;
    }
    t2u_command stCmd;
    stCmd.func_ = fn;
    std::unique_lock<std::mutex> lk(pstRunner->mutex);
    pstRunner->queue.push_back(&stCmd);
    uint64_t u64One = 1;
    // EAGAIN means that the counter is full and the eventfd therefore already readable, so the
    // wake-up is certain without this write.
    if (write(pstRunner->wake_fd, &u64One, sizeof(u64One)) < 0 && errno != EAGAIN) {
        T2U_LOG(T2U_LOG_ERR, UNIT, "t2u_runner_control_sendfail->sock_[1]: %d", pstRunner->wake_fd);
    }
    // The wait gives up the mutex, which RunnerControlCb needs to fetch the command. The test of
    // done covers spurious wake-ups and the notifications meant for other callers.
    pstRunner->cond.wait(lk, [&stCmd] { return stCmd.done; });
}

void t2u_set_log_sink(t2u_log_sink_fn pfnSink)
{
    g_pfnLogSink = pfnSink;
}

void t2u_set_stray_packet_handler(t2u_stray_packet_fn pfnHandler)
{
    g_pfnStray = pfnHandler;
}

t2u_context *create_forward(int s32Sock)
{
    T2U_LOG(T2U_LOG_INFO, UNIT, "create_forward with sock %d", s32Sock);
    // Held to the end, so that a destroy_forward in another thread cannot delete the runner
    // between its choice here and the registration of the context.
    std::lock_guard<std::mutex> lk(g_runnerMutex);
    if (g_pstRunner == nullptr) {
        g_pstRunner = RunnerNew();
        if (g_pstRunner == nullptr) {
            return nullptr;
        }
    }
    t2u_runner *pstRunner = g_pstRunner;
    auto *pstCtx = new t2u_context;
    pstCtx->sock_ = s32Sock;
    pstCtx->runner = pstRunner;
    // ProcessUdpCb reads until recv has nothing left; on a blocking socket that last recv would
    // halt the runner and every context with it.
    int s32Flags = fcntl(s32Sock, F_GETFL, 0);
    fcntl(s32Sock, F_SETFL, s32Flags | O_NONBLOCK);
    T2U_LOG(T2U_LOG_DEBUG, UNIT, "create new context %p with sock %d", static_cast<void *>(pstCtx), s32Sock);
    bool bOk = false;
    t2u_runner_control(pstRunner, [&] {
        // The table is keyed by the socket number, so a second context would replace the first
        // one's entry. The call fails instead and the first context stays as it is.
        if (pstRunner->contexts.count(s32Sock) != 0) {
            return; /* one context per socket */
        }
        pstCtx->ev_udp_ = event_new(pstRunner->base_, s32Sock, EV_READ | EV_PERSIST, ProcessUdpCb, pstCtx);
        if (pstCtx->ev_udp_ == nullptr) {
            return;
        }
        event_add(pstCtx->ev_udp_, nullptr);
        T2U_LOG(T2U_LOG_DEBUG, UNIT, "Libevent_call: event_add ev_udp_ process_udp_cb_ sock %d", s32Sock);
        pstRunner->contexts[s32Sock] = pstCtx;
        T2U_LOG(T2U_LOG_DEBUG, UNIT, "add context:%p to runner: %p, sock: %d", static_cast<void *>(pstCtx),
                static_cast<void *>(pstRunner), s32Sock);
        bOk = true;
    });
    // The context was not registered, so a plain delete is enough. A runner that has no context
    // goes as well, which is the case when it was made just for this call.
    if (!bOk) {
        T2U_LOG(T2U_LOG_ERR, UNIT, "add context for sock %d failed", s32Sock);
        delete pstCtx;
        if (pstRunner->contexts.empty()) {
            RunnerDelete(pstRunner);
            g_pstRunner = nullptr;
        }
        return nullptr;
    }
    return pstCtx;
}

void destroy_forward(t2u_context *pstCtx)
{
    if (pstCtx == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lk(g_runnerMutex);
    // Copied out first, because pstCtx is freed inside the command below.
    t2u_runner *pstRunner = pstCtx->runner;
    bool bEmpty = false;
    t2u_runner_control(pstRunner, [&] {
        ContextDeleteOnRunner(pstCtx);
        bEmpty = pstRunner->contexts.empty();
    });
    // The runner is deleted from here and not inside the command, since RunnerDelete joins the
    // runner thread.
    if (bEmpty && pstRunner == g_pstRunner) {
        RunnerDelete(pstRunner);
        g_pstRunner = nullptr;
    }
}

// Stores the value without going through the runner, as the options are atomics. A window of 100
// is stored as 64 and a window of 0 as 1.
void set_context_option(t2u_context *pstCtx, int s32Option, uint32_t u32Value)
{
    switch (s32Option) {
    case T2U_OPT_TIMEOUT_MS:
        pstCtx->timeout_ms = Clamp(u32Value, 10, 30000);
        break;
    case T2U_OPT_CONNECT_RETRIES:
        pstCtx->connect_retries = Clamp(u32Value, 1, 20);
        break;
    case T2U_OPT_WINDOW:
        pstCtx->window = Clamp(u32Value, 1, 64);
        break;
    case T2U_OPT_IDLE_SECONDS:
        pstCtx->idle_seconds = Clamp(u32Value, 10, 86400);
        break;
    default:
        break;
    }
}

uint32_t t2u_context_option(const t2u_context *pstCtx, int s32Option)
{
    switch (s32Option) {
    case T2U_OPT_TIMEOUT_MS:
        return pstCtx->timeout_ms;
    case T2U_OPT_CONNECT_RETRIES:
        return pstCtx->connect_retries;
    case T2U_OPT_WINDOW:
        return pstCtx->window;
    case T2U_OPT_IDLE_SECONDS:
        return pstCtx->idle_seconds;
    default:
        return 0;
    }
}

// Prepares the rule and its listening socket on the calling thread and only then hands it to the
// runner. Until that point a failure needs no more than closing the socket and deleting the rule.
t2u_rule *t2u_add_rule(t2u_context *pstCtx, uint32_t u32Mode, const char *pszService, const char *pszAddr,
                       uint16_t u16Port)
{
    auto *pstRule = new t2u_rule;
    pstRule->mode = u32Mode;
    pstRule->context = pstCtx;
    pstRule->service_ = pszService != nullptr ? pszService : "";
    pstRule->addr.sin_family = AF_INET;
    pstRule->addr.sin_port = htons(u16Port);
    const char *pszUse = pszAddr != nullptr && pszAddr[0] != '\0' ? pszAddr : "127.0.0.1";
    // Only a dotted IPv4 address is accepted; a host name makes the call fail. Both modes need the
    // address, to bind to or to connect to.
    if (inet_pton(AF_INET, pszUse, &pstRule->addr.sin_addr) != 1) {
        T2U_LOG(T2U_LOG_ERR, UNIT, "bad rule address %s for %s", pszUse, pstRule->service_.c_str());
        delete pstRule;
        return nullptr;
    }
    if (u32Mode == T2U_MODE_LISTEN) {
        int s32Sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s32Sock < 0) {
            T2U_LOG(T2U_LOG_ERR, UNIT, "create socket failed");
            delete pstRule;
            return nullptr;
        }
        int s32One = 1;
        // Lets the port be bound again while connections of an earlier listener are still in
        // TIME_WAIT.
        setsockopt(s32Sock, SOL_SOCKET, SO_REUSEADDR, &s32One, sizeof(s32One));
        const char *pszFail = nullptr;
        if (bind(s32Sock, reinterpret_cast<sockaddr *>(&pstRule->addr), sizeof(pstRule->addr)) != 0) {
            pszFail = "bind socket failed";
        } else if (listen(s32Sock, 256) != 0) {
            pszFail = "listen socket failed";
        }
        if (pszFail != nullptr) {
            T2U_LOG(T2U_LOG_ERR, UNIT, "%s", pszFail);
            close(s32Sock);
            delete pstRule;
            return nullptr;
        }
        socklen_t addrLen = sizeof(pstRule->addr);
        // Reads back the bound address, because with port 0 the system picks the port;
        // t2u_rule_port returns the port stored here.
        getsockname(s32Sock, reinterpret_cast<sockaddr *>(&pstRule->addr), &addrLen);
        pstRule->listen_sock_ = s32Sock;
    }
    T2U_LOG(T2U_LOG_INFO, UNIT, "create new rule %p, name: %s, addr: %s, port: %u", static_cast<void *>(pstRule),
            pstRule->service_.c_str(), pszUse, u16Port);
    // The socket is already listening, so clients that connect before the event is added wait in
    // the backlog and are accepted afterwards.
    t2u_runner_control(pstCtx->runner, [pstRule, pstCtx] {
        if (pstRule->mode == T2U_MODE_LISTEN) {
            pstRule->ev_listen_ = event_new(pstCtx->runner->base_, pstRule->listen_sock_, EV_READ | EV_PERSIST,
                                            RuleProcessAcceptCb, pstRule);
            event_add(pstRule->ev_listen_, nullptr);
            T2U_LOG(T2U_LOG_DEBUG, UNIT, "add event for rule listen, rule: %p, sock: %d",
                    static_cast<void *>(pstRule), pstRule->listen_sock_);
        }
        pstCtx->owned.insert(pstRule);
        // emplace does not replace an existing entry. A second rule of the same name gets entered
        // = false, while owned still holds it for deletion with the context.
        pstRule->entered = pstCtx->rules.emplace(pstRule->service_, pstRule).second;
    });
    return pstRule;
}

void t2u_remove_rule(t2u_rule *pstRule)
{
    if (pstRule == nullptr) {
        return;
    }
    // Read before the command runs, because RuleFree deletes the rule.
    t2u_context *pstCtx = pstRule->context;
    t2u_runner_control(pstCtx->runner, [pstRule] { RuleFree(pstRule); });
}

uint16_t t2u_rule_port(const t2u_rule *pstRule)
{
    // In connect mode addr holds the port of the service to connect to, which is not a bound port,
    // so the result is 0.
    return pstRule->mode == T2U_MODE_LISTEN ? ntohs(pstRule->addr.sin_port) : 0;
}

uint64_t t2u_context_stat(t2u_context *pstCtx, int s32Which)
{
    switch (s32Which) {
    case T2U_STAT_RELAYED_BYTES:
        return pstCtx->relayed_bytes;
    case T2U_STAT_RETRANS_REQUESTS:
        return pstCtx->retrans_requests;
    default:
        return ~uint64_t(0);
    }
}

void t2u_dump_runner(FILE *pstFile)
{
    // Keeps the runner from being deleted while the command is waiting. Without a runner nothing
    // is printed.
    std::lock_guard<std::mutex> lk(g_runnerMutex);
    t2u_runner *pstRunner = g_pstRunner;
    if (pstRunner == nullptr) {
        return;
    }
    t2u_runner_control(pstRunner, [pstFile, pstRunner] { fprintf(pstFile, "runner: %p\n", static_cast<void *>(pstRunner)); });
}
