/*
 * Tunnel sessions: connect handshake, windowed delivery with
 * acknowledgements and retransmission, closing and idle rules. Runner
 * thread only; nothing here is locked.
 */
#include <event2/event.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "src/t2u/t2u_internal.h"

namespace {

constexpr const char *SESSION_UNIT = "src/t2u_session";
constexpr int TCP_BUFFER_BYTES = 524288;

/* Session numbering; advanced on the runner thread only. */
uint32_t g_u32HandleCounter = 0;

// Hands out 1, 2, 3 and so on, and skips zero when the counter wraps: after 0xFFFFFFFF the first
// increment gives 0, so the second one makes the result 1.
uint32_t NextCounter()
{
    if (++g_u32HandleCounter == 0) {
        ++g_u32HandleCounter;
    }
    return g_u32HandleCounter;
}

/* Seconds on the steady clock that the libevent timers also run on. */
int64_t NowSec()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

timeval MsToTv(uint32_t u32Ms)
{
    // Splits into whole seconds and the rest in microseconds, so 1500 ms becomes tv_sec 1 and
    // tv_usec 500000.
    timeval tv{};
    tv.tv_sec = u32Ms / 1000;
    tv.tv_usec = suseconds_t(u32Ms % 1000) * 1000;
    return tv;
}

t2u_context *Ctx(const t2u_session *pstSess)
{
    return pstSess->rule->context;
}

event_base *Base(const t2u_session *pstSess)
{
    return Ctx(pstSess)->runner->base_;
}

// Sends one datagram on the context's UDP socket, which must already have its peer set because
// send() takes no address. A failure is only logged. A lost data request is sent again by its own
// timer, and a lost connect request by ConnectTimerCb.
void SendDgram(t2u_session *pstSess, const uint8_t *pBuf, size_t len)
{
    if (send(Ctx(pstSess)->sock_, pBuf, len, MSG_NOSIGNAL) < 0) {
        T2U_LOG(T2U_LOG_DEBUG, SESSION_UNIT, "send on udp sock %d failed: %d", Ctx(pstSess)->sock_, errno);
    }
    // Stamped even when send() fails. IdleTimerCb measures quiet time from here, so
    // acknowledgements and retransmissions keep a session alive just as new data does.
    pstSess->last_sent_sec = NowSec();
}

void SendDgram(t2u_session *pstSess, const std::vector<uint8_t> &vec)
{
    SendDgram(pstSess, vec.data(), vec.size());
}

// Takes the pointer by reference and nulls it, so the teardown paths can call this again on the
// same field without a double free.
void FreeEvent(event *&pstEv)
{
    if (pstEv != nullptr) {
        event_free(pstEv);
        pstEv = nullptr;
    }
}

void SetTcpBuffers(int s32Sock)
{
    int s32Size = TCP_BUFFER_BYTES;
    setsockopt(s32Sock, SOL_SOCKET, SO_SNDBUF, &s32Size, sizeof(s32Size));
    setsockopt(s32Sock, SOL_SOCKET, SO_RCVBUF, &s32Size, sizeof(s32Size));
}

void ConnectTimerCb(evutil_socket_t, short, void *arg);
void ConnectDoneCb(evutil_socket_t, short, void *arg);
void SessionReadCb(evutil_socket_t, short, void *arg);
void IdleTimerCb(evutil_socket_t, short, void *arg);
void RetransTimerCb(evutil_socket_t, short, void *arg);

// Creates a session in the rule's connecting map and starts its connect timer. The session owns
// s32Sock from here on, and both delete functions close it. While connecting, event_ is the
// timeout timer and extra_event_ is free for the write event that the connecting side adds.
// StartConnected later reuses both fields for other events, so the old ones must be freed first.
t2u_session *NewConnecting(t2u_rule *pstRule, int s32Sock, uint64_t u64Handle)
{
    auto *pstSess = new t2u_session;
    pstSess->rule = pstRule;
    pstSess->sock_ = s32Sock;
    pstSess->handle = u64Handle;
    pstSess->state = T2U_SESSION_CONNECTING;
    pstSess->last_sent_sec = NowSec();
    SetTcpBuffers(s32Sock);
    pstRule->connecting[u64Handle] = pstSess;
    pstSess->event_ = evtimer_new(Base(pstSess), ConnectTimerCb, pstSess);
    timeval tv = MsToTv(Ctx(pstSess)->timeout_ms);
    evtimer_add(pstSess->event_, &tv);
    return pstSess;
}

/* Connected: the TCP read event and the idle timer run. */
void StartConnected(t2u_session *pstSess, bool bRead)
{
    pstSess->state = T2U_SESSION_CONNECTED;
    if (bRead) {
        // EV_PERSIST keeps the read event armed after each callback. The timers here are one-shot
        // and have to be added again by their callbacks.
        pstSess->event_ = event_new(Base(pstSess), pstSess->sock_, EV_READ | EV_PERSIST, SessionReadCb, pstSess);
        event_add(pstSess->event_, nullptr);
    }
    pstSess->extra_event_ = evtimer_new(Base(pstSess), IdleTimerCb, pstSess);
    timeval tv = MsToTv(Ctx(pstSess)->idle_seconds * 1000);
    evtimer_add(pstSess->extra_event_, &tv);
    T2U_LOG(T2U_LOG_DEBUG, SESSION_UNIT, "connect for session: %p with handle: %llu success. sock: %d",
            static_cast<void *>(pstSess), static_cast<unsigned long long>(pstSess->handle), pstSess->sock_);
}

// Drops a confirmed message and reopens the window by one. It erases from the sent map, so it must
// not be called while iterating over that map; t2u_session_handle_data_response collects its
// messages in a vector first.
void FreeMessage(t2u_message *pstMsg)
{
    t2u_session *pstSess = pstMsg->session;
    FreeEvent(pstMsg->ev_timeout_);
    pstSess->sent.erase(pstMsg->seq);
    --pstSess->unacked;
    delete pstMsg;
    // SessionReadCb took the read event out when the window was full. One free slot is enough to
    // resume, and the null check covers a session that runs without a read event.
    if (pstSess->state != T2U_SESSION_CLOSING && pstSess->read_paused && pstSess->event_ != nullptr) {
        event_add(pstSess->event_, nullptr);
        pstSess->read_paused = false;
        T2U_LOG(T2U_LOG_DEBUG, SESSION_UNIT, "readd event with session: %p, sock: %d", static_cast<void *>(pstSess),
                pstSess->sock_);
    }
}

/* A closing session with nothing outstanding goes; true when deleted. */
bool TryDeleteConnected(t2u_session *pstSess)
{
    // Unconfirmed messages and payloads held out of order both keep a closing session alive. After
    // a true result the session is freed memory and the caller must not touch it.
    if (pstSess->state != T2U_SESSION_CLOSING || !pstSess->sent.empty() || !pstSess->held.empty()) {
        return false;
    }
    T2U_LOG(T2U_LOG_DEBUG, SESSION_UNIT, "t2u_try_delete_connected_session");
    // Passing false sends the close datagram, which therefore leaves only after the peer has
    // confirmed all sent data.
    t2u_delete_connected_session(pstSess, false);
    return true;
}

/* Stops reading and the idle timer; the session goes once nothing is
 * outstanding. True when it was deleted at once. */
bool DeleteConnectedLater(t2u_session *pstSess)
{
    FreeEvent(pstSess->event_);
    FreeEvent(pstSess->extra_event_);
    pstSess->read_paused = false;
    // Must be set before TryDeleteConnected, which does nothing in any other state. If messages
    // are still outstanding, their retransmission timers keep running, and the last
    // acknowledgement or a final timeout ends the session.
    pstSess->state = T2U_SESSION_CLOSING;
    return TryDeleteConnected(pstSess);
}

// Wraps one TCP read into a numbered message, starts its timer and sends it. The sent map owns the
// message until FreeMessage or t2u_delete_connected_session frees it. The whole datagram is kept
// so that it can be sent again unchanged.
void AddRequestMessage(t2u_session *pstSess, const uint8_t *pData, size_t len)
{
    auto *pstMsg = new t2u_message;
    pstMsg->session = pstSess;
    // Incremented before use, so with last_sent_seq reset to 0 at connect time the first data
    // message is number 1.
    pstMsg->seq = ++pstSess->last_sent_seq;
    pstMsg->dgram = t2u_build_data_request(pstSess->handle, pstMsg->seq, pData, len);
    pstSess->sent[pstMsg->seq] = pstMsg;
    ++pstSess->unacked;
    pstMsg->ev_timeout_ = evtimer_new(Base(pstSess), RetransTimerCb, pstMsg);
    timeval tv = MsToTv(Ctx(pstSess)->timeout_ms);
    evtimer_add(pstMsg->ev_timeout_, &tv);
    SendDgram(pstSess, pstMsg->dgram);
}

// Counts timeouts of a pending connect and gives up when the count reaches connect_retries. With 3
// retries the first two firings rearm the timer and the third deletes the session, so it lasts
// about three times timeout_ms.
void ConnectTimerCb(evutil_socket_t, short, void *arg)
{
    auto *pstSess = static_cast<t2u_session *>(arg);
    t2u_context *pstCtx = Ctx(pstSess);
    ++pstSess->attempts;
    if (pstSess->attempts < pstCtx->connect_retries) {
        timeval tv = MsToTv(pstCtx->timeout_ms);
        evtimer_add(pstSess->event_, &tv);
        // Only the listening side repeats its request. On the connecting side the timer just
        // limits how long the TCP connect may take.
        if (pstSess->rule->mode == T2U_MODE_LISTEN) {
            SendDgram(pstSess, t2u_build_connect_request(pstSess->handle, pstSess->rule->service_));
        }
        return;
    }
    T2U_LOG(T2U_LOG_ERR, SESSION_UNIT, "timeout for accept session connection, session: %lu, retry: %lu, delay: %lums",
            static_cast<unsigned long>(pstSess->handle & 0xFFFFFFFFu),
            static_cast<unsigned long>(pstCtx->connect_retries.load()),
            static_cast<unsigned long>(pstCtx->timeout_ms.load()));
    t2u_delete_connecting_session(pstSess);
}

// Runs once the non-blocking connect has finished, whether it worked or not. Writability alone
// does not tell which, so SO_ERROR is read for the outcome.
void ConnectDoneCb(evutil_socket_t, short, void *arg)
{
    auto *pstSess = static_cast<t2u_session *>(arg);
    int s32Err = 0;
    socklen_t errLen = sizeof(s32Err);
    if (getsockopt(pstSess->sock_, SOL_SOCKET, SO_ERROR, &s32Err, &errLen) != 0 || s32Err != 0) {
        T2U_LOG(T2U_LOG_ERR, SESSION_UNIT, "connect for session: %p with handle: %llu failed.",
                static_cast<void *>(pstSess), static_cast<unsigned long long>(pstSess->handle));
        t2u_delete_connecting_session(pstSess);
        return;
    }
    // Both fields are about to be overwritten by StartConnected. Without this the connect timer
    // would stay armed and later treat a connected session as a pending one.
    FreeEvent(pstSess->event_);
    FreeEvent(pstSess->extra_event_);
    pstSess->last_sent_seq = 0;
    // Sent under the full handle, including the upper half chosen on this side, which the
    // requester then adopts as its own.
    SendDgram(pstSess, t2u_build_connect_response(pstSess->handle, 0));
    t2u_rule *pstRule = pstSess->rule;
    pstRule->connecting.erase(pstSess->handle);
    pstRule->connected[pstSess->handle] = pstSess;
    StartConnected(pstSess, true);
}

void SessionReadCb(evutil_socket_t, short, void *arg)
{
    auto *pstSess = static_cast<t2u_session *>(arg);
    // Flow control: with a full window nothing is read, so the bytes wait in the kernel buffer and
    // TCP slows the local application down. The event has to be removed because a readable socket
    // would otherwise fire again at once.
    if (pstSess->unacked >= Ctx(pstSess)->window) {
        T2U_LOG(T2U_LOG_WARN, SESSION_UNIT, "data not confirmed, disable event for session: %p %d",
                static_cast<void *>(pstSess), pstSess->unacked);
        event_del(pstSess->event_);
        pstSess->read_paused = true;
        return;
    }
    uint8_t au8Buf[T2U_MAX_PAYLOAD];
    ssize_t n = recv(pstSess->sock_, au8Buf, sizeof(au8Buf), 0);
    if (n > 0) {
        Ctx(pstSess)->relayed_bytes += uint64_t(n);
        AddRequestMessage(pstSess, au8Buf, size_t(n));
        return;
    }
    // Saved before the logging calls, which may change errno.
    int s32Err = errno;
    if (n < 0 && (s32Err == EINTR || s32Err == EAGAIN)) {
        T2U_LOG(T2U_LOG_ERR, SESSION_UNIT, "recv failed on socket %d, blocked ...", pstSess->sock_);
        return;
    }
    if (n == 0 && s32Err == EINPROGRESS) {
        T2U_LOG(T2U_LOG_ERR, SESSION_UNIT, "EINPROGRESS recv failed on socket %d , read_bytes(%d). %d", pstSess->sock_,
                int(n), s32Err);
    } else {
        T2U_LOG(T2U_LOG_DEBUG, SESSION_UNIT, "recv failed on socket %d, read_bytes(%d). %d", pstSess->sock_, int(n),
                s32Err);
    }
    // End of stream or a hard error. Data already read may still be unconfirmed, so the session
    // drains instead of being deleted outright. It may be gone when this returns.
    DeleteConnectedLater(pstSess);
}

void IdleTimerCb(evutil_socket_t, short, void *arg)
{
    auto *pstSess = static_cast<t2u_session *>(arg);
    int64_t s64Idle = int64_t(Ctx(pstSess)->idle_seconds);
    int64_t s64Quiet = NowSec() - pstSess->last_sent_sec;
    if (s64Quiet > s64Idle) {
        T2U_LOG(T2U_LOG_INFO, SESSION_UNIT, "delete timeout session: %p", static_cast<void *>(pstSess));
        t2u_delete_connected_session(pstSess, false);
        return;
    }
    // Sleeps only for what is left of the idle period. With a limit of 60 seconds and 45 quiet
    // ones the timer is set to 15. At exactly 60 the test above is not yet true, and the minimum
    // of 1 second avoids a timer that fires in a tight loop.
    int64_t s64Left = s64Idle - s64Quiet;
    timeval tv{};
    tv.tv_sec = s64Left < 1 ? 1 : time_t(s64Left);
    evtimer_add(pstSess->extra_event_, &tv);
}

void RetransTimerCb(evutil_socket_t, short, void *arg)
{
    auto *pstMsg = static_cast<t2u_message *>(arg);
    t2u_session *pstSess = pstMsg->session;
    // Compares the count before the increment, so a window of 8 allows resends at counts 0 to 8,
    // nine in all, and the tenth firing ends the session.
    uint32_t u32Count = pstMsg->retrans++;
    if (u32Count <= Ctx(pstSess)->window) {
        timeval tv = MsToTv(Ctx(pstSess)->timeout_ms);
        evtimer_add(pstMsg->ev_timeout_, &tv);
        // Sends the stored datagram as it is now, which may be shorter than at first if the peer
        // took part of the payload.
        SendDgram(pstSess, pstMsg->dgram);
        return;
    }
    T2U_LOG(T2U_LOG_WARN, SESSION_UNIT, "timeout for message: %p, in session: %p", static_cast<void *>(pstMsg),
            static_cast<void *>(pstSess));
    /* The stream now has a hole the peer can never fill: the session ends
     * here and the peer is told, instead of lingering with the message. */
    t2u_delete_connected_session(pstSess, false);
}

/* Writes in-order payloads to TCP, starting with the one just received. */
void Deliver(t2u_session *pstSess, const uint8_t *pBuf, size_t len, uint32_t u32Seq)
{
    // Lives outside the loop because pBuf points into it during the next round.
    std::vector<uint8_t> vecHeld;
    for (;;) {
        // T2U_MIN_DGRAM covers header and padding, so what remains is payload. The caller has
        // checked that at least one byte is left.
        size_t payLen = len - T2U_MIN_DGRAM;
        ssize_t n = send(pstSess->sock_, pBuf + T2U_HEADER_LEN, payLen, MSG_NOSIGNAL | MSG_DONTWAIT);
        int s32Err = errno;
        if (n > 0) {
            Ctx(pstSess)->relayed_bytes += uint64_t(n);
        }
        if (n == 0 || (n < 0 && s32Err != EAGAIN)) {
            // A negative value tells the sender that the TCP side failed, and its response handler
            // deletes the session on seeing it.
            SendDgram(pstSess, t2u_build_data_response(pstSess->handle, u32Seq, -1));
            T2U_LOG(T2U_LOG_ERR, SESSION_UNIT, "send on session: %p failed. error: %d", static_cast<void *>(pstSess),
                    s32Err);
            if (DeleteConnectedLater(pstSess)) {
                return;
            }
            break;
        }
        // A full socket buffer counts as zero bytes taken. The sender is told the exact number,
        // cuts those bytes off its copy and sends the rest again under the same sequence number.
        int32_t s32Taken = n < 0 ? 0 : int32_t(n);
        SendDgram(pstSess, t2u_build_data_response(pstSess->handle, u32Seq, s32Taken));
        if (size_t(s32Taken) < payLen) {
            T2U_LOG(T2U_LOG_ERR, SESSION_UNIT, "Application performance issue. send on socket blocked, %d != %d(%d)",
                    s32Taken, int(payLen), s32Err);
            break;
        }
        // Advanced only after the whole payload was written, so the remainder of a partly written
        // message is still accepted as the next one. If 5 arrives while 6 and 7 are held, the loop
        // writes 5, 6 and 7, acknowledges each and leaves last_delivered at 7.
        ++pstSess->last_delivered;
        auto it = pstSess->held.find(pstSess->last_delivered + 1);
        if (it == pstSess->held.end()) {
            break;
        }
        vecHeld = std::move(it->second);
        pstSess->held.erase(it);
        --pstSess->held_count;
        pBuf = vecHeld.data();
        len = vecHeld.size();
        u32Seq = pstSess->last_delivered + 1;
    }
    TryDeleteConnected(pstSess);
}

} // namespace

// Listening side: registers the accepted socket under a new local handle and asks the peer to
// connect to the service. The answer arrives in t2u_session_handle_connect_response.
void t2u_session_start_requester(t2u_rule *pstRule, int s32Sock)
{
    t2u_session *pstSess = NewConnecting(pstRule, s32Sock, NextCounter());
    pstSess->last_sent_seq = 0;
    SendDgram(pstSess, t2u_build_connect_request(pstSess->handle, pstRule->service_));
}

void t2u_rule_handle_connect_request(t2u_rule *pstRule, const t2u_header &stHdr)
{
    if (pstRule->mode != T2U_MODE_CONNECT) {
        /* A listening rule has no service to connect to. */
        T2U_LOG(T2U_LOG_WARN, SESSION_UNIT, "connect request for listening rule %s ignored", pstRule->service_.c_str());
        return;
    }
    auto itOld = pstRule->connected.find(stHdr.handle);
    if (itOld != pstRule->connected.end()) {
        T2U_LOG(T2U_LOG_DEBUG, SESSION_UNIT, "delete old session:%p", static_cast<void *>(itOld->second));
        t2u_delete_connected_session(itOld->second, false);
    }
    auto itWait = pstRule->connecting.find(stHdr.handle);
    if (itWait != pstRule->connecting.end()) {
        T2U_LOG(T2U_LOG_DEBUG, SESSION_UNIT, "delete old session:%p", static_cast<void *>(itWait->second));
        t2u_delete_connecting_session(itWait->second);
    }
    int s32Sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s32Sock < 0) {
        T2U_LOG(T2U_LOG_ERR, SESSION_UNIT, "create socket failed");
        return;
    }
    // The lower half of the handle stays the requester's number and the upper half is made here.
    // For request handle 7 and a counter value of 3 the result is 0x0000000300000007.
    uint64_t u64High = ((stHdr.handle >> 32) + NextCounter()) & 0xFFFFFFFFu;
    uint64_t u64Handle = (u64High << 32) | (stHdr.handle & 0xFFFFFFFFu);
    t2u_session *pstSess = NewConnecting(pstRule, s32Sock, u64Handle);
    // Waits for the connect to finish. The callback cannot run before this handler returns to the
    // event loop, so adding the event ahead of connect() is fine, and a connect that succeeds at
    // once also ends up in ConnectDoneCb.
    pstSess->extra_event_ = event_new(Base(pstSess), s32Sock, EV_WRITE, ConnectDoneCb, pstSess);
    event_add(pstSess->extra_event_, nullptr);
    if (connect(s32Sock, reinterpret_cast<const sockaddr *>(&pstRule->addr), sizeof(pstRule->addr)) != 0 &&
        errno != EINPROGRESS) {
        T2U_LOG(T2U_LOG_ERR, SESSION_UNIT, "connect socket failed");
        t2u_delete_connecting_session(pstSess);
    }
}

// Requester side: moves the session from the connecting map to the connected map under the handle
// the peer chose. A nonzero or unreadable result deletes it.
void t2u_session_handle_connect_response(t2u_session *pstSess, const uint8_t *pBuf, size_t len)
{
    t2u_header stHdr{};
    uint32_t u32Result = 1;
    t2u_parse_header(pBuf, len, &stHdr);
    if (!t2u_parse_u32_field(pBuf, len, &u32Result) || u32Result != 0) {
        T2U_LOG(T2U_LOG_ERR, SESSION_UNIT, "connect for session: %p with handle: %llu failed.",
                static_cast<void *>(pstSess), static_cast<unsigned long long>(pstSess->handle));
        t2u_delete_connecting_session(pstSess);
        return;
    }
    t2u_rule *pstRule = pstSess->rule;
    if (pstRule->connected.count(stHdr.handle) != 0) {
        return; /* a repeated answer for a handle already in use */
    }
    FreeEvent(pstSess->event_);
    // Erased under the old handle before that is replaced, otherwise the connecting map would keep
    // an entry for this session.
    pstRule->connecting.erase(pstSess->handle);
    pstSess->handle = stHdr.handle;
    pstRule->connected[pstSess->handle] = pstSess;
    int s32Size = 0;
    socklen_t optLen = sizeof(s32Size);
    // The size itself is not used. The call only shows whether the socket still answers, and
    // reading starts only if it does.
    int s32Res = getsockopt(pstSess->sock_, SOL_SOCKET, SO_RCVBUF, &s32Size, &optLen);
    if (s32Res != 0) {
        T2U_LOG(T2U_LOG_ERR, SESSION_UNIT, "check:session->sock_:%d in t2u_session_handle_connect_response,result:%d",
                pstSess->sock_, s32Res);
    }
    StartConnected(pstSess, s32Res == 0);
}

void t2u_session_handle_data_request(t2u_session *pstSess, const t2u_header &stHdr, const uint8_t *pBuf, size_t len)
{
    uint32_t u32Window = Ctx(pstSess)->window;
    uint32_t s = stHdr.sequence;
    // Distance from the last delivered number in unsigned arithmetic, so it survives wrap: after
    // 0xFFFFFFFF, sequence 0 gives 1. An old number gives a huge value, as 9 after 10 gives
    // 0xFFFFFFFF.
    uint32_t d = s - pstSess->last_delivered;
    int32_t s32PayLen = int32_t(len - T2U_MIN_DGRAM);
    if (s32PayLen <= 0) {
        return; /* a data request carries at least one byte */
    }
    if (d == 1) {
        Deliver(pstSess, pBuf, len, s);
        return;
    }
    // Already delivered, or outside the window. It is confirmed at full length without being
    // written, so that a sender whose acknowledgement got lost stops repeating it.
    if (d == 0 || d > u32Window) {
        SendDgram(pstSess, t2u_build_data_response(pstSess->handle, s, s32PayLen));
        return;
    }
    T2U_LOG(T2U_LOG_WARN, SESSION_UNIT, "we want:%d but:%d", int(pstSess->last_delivered + 1), int(s));
    if (pstSess->held.count(s) == 0 && pstSess->held_count < u32Window) {
        // Keeps the whole datagram, header included, because Deliver expects that layout. No
        // acknowledgement goes out until it has really been written to TCP.
        pstSess->held.emplace(s, std::vector<uint8_t>(pBuf, pBuf + len));
        ++pstSess->held_count;
    }
    for (uint32_t k = 1; k <= u32Window; ++k) {
        uint32_t m = pstSess->last_delivered + k;
        // Asks for each gap below s once. With last_delivered and last_asked at 10, a window of 8
        // and s at 13, it requests 11 and 12; 13 is held, and from 14 on s - m wraps and fails the
        // test. When 14 arrives next, last_asked is 12 and 12 - 11 is within the window, so 11 is
        // not requested again.
        if (pstSess->held.count(m) == 0 && s - m <= u32Window && pstSess->last_asked - m > u32Window) {
            SendDgram(pstSess, t2u_build_retrans_request(pstSess->handle, m));
            ++Ctx(pstSess)->retrans_requests;
            pstSess->last_asked = m;
        }
    }
}

void t2u_session_handle_data_response(t2u_session *pstSess, const t2u_header &stHdr, const uint8_t *pBuf,
                                      size_t len)
{
    uint32_t s = stHdr.sequence;
    auto it = pstSess->sent.find(s);
    uint32_t u32Value = 0;
    if (it == pstSess->sent.end() || !t2u_parse_u32_field(pBuf, len, &u32Value)) {
        T2U_LOG(T2U_LOG_WARN, SESSION_UNIT, "no message match the seq: %d", int(s));
        return;
    }
    t2u_message *pstMsg = it->second;
    int32_t v = int32_t(u32Value);
    // Measured on the stored datagram, so after a partial acknowledgement only the remaining bytes
    // have to be confirmed.
    int32_t s32PayLen = int32_t(pstMsg->dgram.size() - T2U_MIN_DGRAM);
    if (v == s32PayLen) {
        uint32_t u32From = pstSess->highest_acked + 1;
        std::vector<t2u_message *> vecEarlier;
        for (auto &kv : pstSess->sent) {
            // The peer writes in order, so confirming s also confirms what came before it. With
            // highest_acked at 5 and s at 8, the range starts at 6 and the differences 0 and 1
            // pick messages 6 and 7; 8 itself gives 2 and is freed separately below.
            if (kv.first - u32From < s - u32From) {
                vecEarlier.push_back(kv.second);
            }
        }
        for (t2u_message *pstOld : vecEarlier) {
            T2U_LOG(T2U_LOG_WARN, SESSION_UNIT, "passive comfirmed: %d", int(pstOld->seq));
            FreeMessage(pstOld);
        }
        // Moves forward only. A difference in the lower half of the number range means s is ahead,
        // even across a wrap.
        if (s - pstSess->highest_acked < 0x80000000u) {
            pstSess->highest_acked = s;
        }
        FreeMessage(pstMsg);
    } else if (v < 0) {
        T2U_LOG(T2U_LOG_ERR, SESSION_UNIT, "data response with error for session: %p, value: %d",
                static_cast<void *>(pstSess), v);
        t2u_delete_connected_session(pstSess, false);
        return;
    } else if (v > 0 && v < s32PayLen) {
        // Cuts the delivered bytes from the front of the payload and keeps header and sequence
        // number. If the peer took 400 of 1000 bytes, the next timeout sends the other 600. A
        // value of 0 changes nothing and the same timer repeats the message.
        pstMsg->dgram.erase(pstMsg->dgram.begin() + T2U_HEADER_LEN, pstMsg->dgram.begin() + T2U_HEADER_LEN + v);
    }
    TryDeleteConnected(pstSess);
}

void t2u_session_handle_retrans_request(t2u_session *pstSess, const t2u_header &stHdr)
{
    auto it = pstSess->sent.find(stHdr.sequence);
    if (it == pstSess->sent.end()) {
        T2U_LOG(T2U_LOG_WARN, SESSION_UNIT, "no message match the seq: %d", int(stHdr.sequence));
        return;
    }
    T2U_LOG(T2U_LOG_WARN, SESSION_UNIT, "retrans: seq %u len:%u", stHdr.sequence, unsigned(it->second->dgram.size()));
    // An extra send on request: the message's timer and retry count stay as they are.
    SendDgram(pstSess, it->second->dgram);
}

// Ends a connected session at once, dropping whatever is unconfirmed or held. The caller must not
// use the session or its messages afterwards. With bPeerClosed set no close datagram is sent,
// since the peer already knows.
void t2u_delete_connected_session(t2u_session *pstSess, bool bPeerClosed)
{
    // Events go before the socket is closed, so that libevent never watches a descriptor that is
    // closed or reused.
    FreeEvent(pstSess->event_);
    FreeEvent(pstSess->extra_event_);
    if (!bPeerClosed) {
        SendDgram(pstSess, t2u_build_close(pstSess->handle));
    }
    T2U_LOG(T2U_LOG_DEBUG, SESSION_UNIT, "Close sock t2u_delete_connected_session.%d", pstSess->sock_);
    if (close(pstSess->sock_) != 0) {
        T2U_LOG(T2U_LOG_ERR, SESSION_UNIT, "Close sock error");
    }
    T2U_LOG(T2U_LOG_DEBUG, SESSION_UNIT, "session end with %d send buffers.", int(pstSess->sent.size()));
    T2U_LOG(T2U_LOG_DEBUG, SESSION_UNIT, "session end with %d recv buffers.", int(pstSess->held.size()));
    pstSess->held.clear();
    for (auto &kv : pstSess->sent) {
        // Freed directly and not through FreeMessage, which would erase from the map during this
        // loop.
        FreeEvent(kv.second->ev_timeout_);
        delete kv.second;
    }
    pstSess->sent.clear();
    pstSess->rule->connected.erase(pstSess->handle);
    T2U_LOG(T2U_LOG_DEBUG, SESSION_UNIT, "delete connected session: %p", static_cast<void *>(pstSess));
    delete pstSess;
}

// Counterpart for sessions that never got connected: there are no messages to free, and the peer
// is not sent a close datagram.
void t2u_delete_connecting_session(t2u_session *pstSess)
{
    FreeEvent(pstSess->event_);
    FreeEvent(pstSess->extra_event_);
    T2U_LOG(T2U_LOG_DEBUG, SESSION_UNIT, "(t2u_delete_connecting_session);%d", pstSess->sock_);
    close(pstSess->sock_);
    pstSess->rule->connecting.erase(pstSess->handle);
    delete pstSess;
}
