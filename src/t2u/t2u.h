/*
 * The cloud tunnel: TCP connections carried over one connected UDP socket
 * per peer. One runner thread owns every socket event, timer and table;
 * the calls below may come from any thread and wait until the runner has
 * done their work. Results: an object, or nullptr on failure; nothing is
 * thrown. Objects are allocated by the tunnel and freed by its delete calls.
 */
#ifndef NVR_T2U_T2U_H
#define NVR_T2U_T2U_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct t2u_context;
struct t2u_rule;

enum T2U_MODE_E : uint32_t {
    T2U_MODE_LISTEN = 0,  /* listens on a local TCP port, asks the peer to connect the service */
    T2U_MODE_CONNECT = 1, /* answers the peer's connect requests by connecting the local address */
};

enum T2U_OPT_E : int {
    T2U_OPT_TIMEOUT_MS = 1,      /* 10..30000, default 500 */
    T2U_OPT_CONNECT_RETRIES = 2, /* 1..20, default 3 */
    T2U_OPT_WINDOW = 3,          /* 1..64, default 16 */
    T2U_OPT_IDLE_SECONDS = 4,    /* 10..86400, default 900 */
};

enum T2U_STAT_E : int {
    T2U_STAT_RELAYED_BYTES = 1,
    T2U_STAT_RETRANS_REQUESTS = 2,
};

/* Log levels passed to the sink. */
enum T2U_LOG_LEVEL_E : int { T2U_LOG_ERR = 3, T2U_LOG_WARN = 4, T2U_LOG_INFO = 6, T2U_LOG_DEBUG = 7 };

/* Called from the runner thread and from API callers: must be thread-safe. */
typedef void (*t2u_log_sink_fn)(int s32Level, const char *pszText);
/* Datagrams on a context socket that are no tunnel message. */
typedef void (*t2u_stray_packet_fn)(t2u_context *pstCtx, const char *pBuf, size_t len);

/* Installs (or with nullptr removes) the process-wide log sink; without one
 * no log text is built. */
void t2u_set_log_sink(t2u_log_sink_fn pfnSink);
void t2u_set_stray_packet_handler(t2u_stray_packet_fn pfnHandler);

/* A new context on a UDP socket the caller has connected to the peer; the
 * socket is made non-blocking and is never closed by the tunnel. The runner
 * is created on first use. nullptr when the runner cannot be made. */
t2u_context *create_forward(int s32Sock);
/* Deletes the context with its rules and sessions (peers get a close); the
 * runner goes with the last context. */
void destroy_forward(t2u_context *pstCtx);
/* Options 1..4 (T2U_OPT_E), clamped to their ranges; other numbers are
 * ignored. Takes effect when the runner next arms a timer or checks the
 * window. */
void set_context_option(t2u_context *pstCtx, int s32Option, uint32_t u32Value);
/* A named service of the context. pszAddr nullptr means 127.0.0.1. In
 * listen mode nullptr when the TCP socket cannot be bound or listened on.
 * A second rule with a name already present is returned but never matched. */
t2u_rule *t2u_add_rule(t2u_context *pstCtx, uint32_t u32Mode, const char *pszService, const char *pszAddr,
                       uint16_t u16Port);
void t2u_remove_rule(t2u_rule *pstRule);
/* The stored (clamped) value of an option; 0 for other numbers. */
uint32_t t2u_context_option(const t2u_context *pstCtx, int s32Option);
/* T2U_STAT_E counters; any other value gives all bits set. */
uint64_t t2u_context_stat(t2u_context *pstCtx, int s32Which);
/* Prints "runner: %p\n" from the runner thread. */
void t2u_dump_runner(FILE *pstFile);

/* Port a listen rule is bound to (useful with port 0); 0 in connect mode. */
uint16_t t2u_rule_port(const t2u_rule *pstRule);

#endif
