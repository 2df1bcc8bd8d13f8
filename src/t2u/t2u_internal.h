/*
 * Tunnel objects shared by the runner and the session protocol. Everything
 * here except the option and counter atomics is touched only on the runner
 * thread.
 */
#ifndef NVR_T2U_T2U_INTERNAL_H
#define NVR_T2U_T2U_INTERNAL_H

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/t2u/t2u.h"
#include "src/t2u/t2u_wire.h"

struct event;
struct event_base;
struct t2u_session;

enum T2U_SESSION_STATE_E : uint32_t {
    T2U_SESSION_CONNECTING = 1,
    T2U_SESSION_CONNECTED = 2,
    T2U_SESSION_CLOSING = 3,
};

/* One sent data request kept until acknowledged. */
struct t2u_message {
    t2u_session *session = nullptr;
    std::vector<uint8_t> dgram;
    uint32_t seq = 0;
    uint32_t retrans = 0;
    event *ev_timeout_ = nullptr;
};

struct t2u_session {
    t2u_rule *rule = nullptr;
    int sock_ = -1;
    uint64_t handle = 0;
    uint32_t state = T2U_SESSION_CONNECTING;
    uint32_t unacked = 0;
    uint32_t last_sent_seq = 0;
    std::map<uint32_t, t2u_message *> sent;
    uint32_t held_count = 0;
    uint32_t last_delivered = 0;
    std::map<uint32_t, std::vector<uint8_t>> held;
    uint32_t attempts = 0;
    event *event_ = nullptr;       /* connect timer, then TCP read event */
    event *extra_event_ = nullptr; /* connect completion, then idle timer */
    bool read_paused = false;      /* read event removed: window full */
    uint32_t last_asked = 0;
    int64_t last_sent_sec = 0;
    uint32_t highest_acked = 0;
};

struct t2u_context;

struct t2u_rule {
    uint32_t mode = T2U_MODE_CONNECT;
    int listen_sock_ = -1;
    event *ev_listen_ = nullptr;
    std::string service_;
    t2u_context *context = nullptr;
    std::map<uint64_t, t2u_session *> connected;
    std::map<uint64_t, t2u_session *> connecting;
    sockaddr_in addr{};
    bool entered = false; /* in the context's name map (first rule of its name) */
};

struct t2u_runner;

struct t2u_context {
    int sock_ = -1;
    t2u_runner *runner = nullptr;
    std::map<std::string, t2u_rule *> rules; /* by name: the rules that match */
    std::set<t2u_rule *> owned;              /* every rule made on this context */
    event *ev_udp_ = nullptr;
    std::atomic<uint32_t> timeout_ms{500};
    std::atomic<uint32_t> connect_retries{3};
    std::atomic<uint32_t> window{16};
    std::atomic<uint32_t> idle_seconds{900};
    std::atomic<uint64_t> relayed_bytes{0};
    std::atomic<uint64_t> retrans_requests{0};
};

/* A command run on the runner thread; the caller owns it and waits for
 * done. */
struct t2u_command {
    std::function<void()> func_;
    bool done = false;
};

struct t2u_runner {
    std::mutex mutex;              /* guards queue and each command's done */
    std::condition_variable cond;  /* signalled when a command is done */
    std::map<int, t2u_context *> contexts;
    event_base *base_ = nullptr;
    std::atomic<bool> running{false};
    std::thread thread;
    std::thread::id tid_;
    int wake_fd = -1; /* eventfd: queue not empty */
    event *control_event_ = nullptr;
    std::deque<t2u_command *> queue;
};

/* Log through the installed sink; unit is the source unit ("src/t2u_session"). */
bool t2u_log_enabled();
void t2u_log(int s32Level, const char *pszUnit, int s32Line, const char *pszFmt, ...)
    __attribute__((format(printf, 4, 5)));
#define T2U_LOG(level, unit, ...)                                                                                      \
    do {                                                                                                               \
        if (t2u_log_enabled()) {                                                                                       \
            t2u_log(level, unit, __LINE__, __VA_ARGS__);                                                               \
        }                                                                                                              \
    } while (0)

/* Runs fn on the runner thread and returns when it has run. */
void t2u_runner_control(t2u_runner *pstRunner, const std::function<void()> &fn);

/* Session protocol, runner thread only. */
void t2u_session_start_requester(t2u_rule *pstRule, int s32Sock);
void t2u_rule_handle_connect_request(t2u_rule *pstRule, const t2u_header &stHdr);
void t2u_session_handle_connect_response(t2u_session *pstSess, const uint8_t *pBuf, size_t len);
void t2u_session_handle_data_request(t2u_session *pstSess, const t2u_header &stHdr, const uint8_t *pBuf,
                                     size_t len);
void t2u_session_handle_data_response(t2u_session *pstSess, const t2u_header &stHdr, const uint8_t *pBuf,
                                      size_t len);
void t2u_session_handle_retrans_request(t2u_session *pstSess, const t2u_header &stHdr);
void t2u_delete_connected_session(t2u_session *pstSess, bool bPeerClosed);
void t2u_delete_connecting_session(t2u_session *pstSess);

#endif
