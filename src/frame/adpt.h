/*
 * The client gateway (module "adapter"): the process's door for clients of
 * the VMP message protocol.
 *
 * It listens on the client message port (configuration id 8, u16SdkPort) for
 * TCP connections and UDP datagrams, takes over client sockets that the web
 * server accepted (hand-over kind 64), cuts the byte stream into messages,
 * parks each request as a pending request with a 24 s platform timer, queues
 * it for its processing thread, which routes it by command to a module, and
 * writes the module's answer back to the socket or UDP peer with the
 * client's own sequence number. It also turns platform events into
 * notifications for every client that bound itself (command 3), passes
 * module notifications 106 and 207 to the one login they name, and moves its
 * listeners when the network module sends change-port (10012).
 *
 * What this header offers other modules and tests: the limits, the hooks the
 * user and core modules set, and read-only views of the gateway's state.
 * Everything else is reached through messages and events.
 */
#ifndef NVR_FRAME_ADPT_H
#define NVR_FRAME_ADPT_H

#include <cstdint>

#include "src/frame/core_frame.h"
#include "src/frame/core_mod.h"
#include "src/vmp_msg/vmp_types.h"

#define ADPT_MAX_MSG_LIST 128u      /* requests waiting for the processing thread */
#define ADPT_MAX_TCP_CONN 64u       /* client connections recorded at once */
#define ADPT_MSG_TIMEOUT_MS 24000u  /* a request's life from its header to its answer */
#define ADPT_NIC_CHECK_MS 30000u    /* period of the local-address check */
#define ADPT_MAX_BODY_LEN CORE_FRAME_MAX_BODY /* longest body a client may announce */
#define ADPT_UDP_BUF_LEN 2048u      /* longest datagram read */
/* Connections and their idle time, on the platform clock. */
#define ADPT_FIRST_REQ_MS 10000u    /* a new connection's first whole request comes within this */
#define ADPT_IDLE_MS 60000u         /* idle time of a connection without a live login */
#define ADPT_OUT_STALL_MS 10000u    /* a client that takes no byte of its waiting output for this long is closed */
#define ADPT_SWEEP_MS 1000u         /* a connection with a live login is looked at again after this */
/* Work one TCP connection may have pending; beyond it the gateway stops
 * reading that socket until its requests drain (TCP back-pressure). */
#define ADPT_CONN_MAX_PENDING 128u
#define ADPT_CONN_MAX_PEND_BYTES (4u * 1024u * 1024u)
/* Defaults of the gateway's budget record (factory settings). */
#define ADPT_DEF_MAX_PENDING 2048u   /* pending requests in the whole gateway */
#define ADPT_DEF_MAX_PEND_MIB 64u    /* their bodies, MiB */
#define ADPT_DEF_OUT_QUEUE_KIB 1024u /* one connection's output queue, KiB */

/* Notifications the gateway builds from platform events. */
#define ADPT_NOTIFY_SYS 5u
#define ADPT_NOTIFY_ALARM 7u
#define ADPT_NOTIFY_ENCODE 109u
/* Module notifications passed to the one client of the header's login id. */
#define ADPT_NOTIFY_MODULE_A 106u
#define ADPT_NOTIFY_VOD_EXCEPTION 207u

/* Platform events the gateway takes and sends (major, minor). The names
 * of the neighbouring modules carry an ADPT_ prefix here so that this header
 * never clashes with theirs. */
#define ADPT_EV_MAJOR_ALARM 0u
#define ADPT_EV_MAJOR_SYS 1u
#define ADPT_EV_MAJOR_MEDIA 3u
#define ADPT_EV_SYS_UPGRADE_NOTICE 0x1u   /* restart or upgrade in 3 s */
#define ADPT_EV_SYS_USER_OFFLINE 0x20u    /* data: login id first (USER_OFFLINE_EV_S) */
#define ADPT_EV_SYS_CHL_ONLINE 0x40u      /* data: VMP_RES_CODE_S */
#define ADPT_EV_SYS_CHL_OFFLINE 0x80u     /* data: VMP_RES_CODE_S */
#define ADPT_EV_SYS_STATUS_400 0x400u
#define ADPT_EV_SYS_STATUS_800 0x800u
#define ADPT_EV_SYS_SDK_PORT_CHANGE 0x8000u /* sent: the new port, 2 bytes */
#define ADPT_EV_MEDIA_ENCODE_CHANGED 0x200000u
/* Minors of major 1 taken: 1, 32, 64, 128, 1024 and 2048. */
#define ADPT_SYS_EVENT_MASK 3297u

/* The gateway's budget (configuration id 9014, "adpt_budget"): beyond
 * u32MaxPending requests or u32MaxPendMiB MiB of bodies pending in the
 * whole gateway, datagrams are answered 104 at once and TCP sockets are no
 * longer read until the work drains; a connection whose output queue would
 * pass u32OutQueueKiB KiB is closed. A zero field takes its default. */
#define CFG_ADPT_BUDGET_CMD 9014u
struct __attribute__((packed)) CFG_ADPT_BUDGET_S {
    uint32_t u32MaxPending;  /*  0 */
    uint32_t u32MaxPendMiB;  /*  4 */
    uint32_t u32OutQueueKiB; /*  8 */
    uint8_t au8Reserved[20]; /* 12 */
};
static_assert(sizeof(CFG_ADPT_BUDGET_S) == 32);
/* Its descriptor, registered at start-up before the store opens. */
const struct CFG_DESC_S *ADPT_CfgDescs(uint32_t *pu32Num);

/* IE the gateway adds to every login it passes on (user_login, command
 * 0): who really sent it, as the socket saw it. A client request that
 * carries this IE itself is refused (102). The user module counts failed
 * logins by it: the client address of IE 1 is the client's own word (a
 * program on this box speaks for its own clients). */
inline constexpr uint16_t ADPT_IE_REQ_SOURCE = 0xFE00;
enum ADPT_TRANSPORT_E : uint8_t {
    ADPT_TRANSPORT_TCP = 1, /* a connection, on the client port or handed over */
    ADPT_TRANSPORT_UDP = 2, /* a datagram: its source may be forged */
};
struct __attribute__((packed)) ADPT_REQ_SOURCE_S {
    BP_ADDR_S stAddr;    /*  0 the peer's address */
    uint16_t u16Port;    /* 20 the peer's port, host order */
    uint8_t u8Transport; /* 22 ADPT_TRANSPORT_E */
    uint8_t u8Local;     /* 23 1: a peer on the loopback interface */
};
static_assert(sizeof(ADPT_REQ_SOURCE_S) == 24);

/* Whether a login id names a live session: 0 when it does, else the status
 * the bind request is answered with. Runs on the gateway's processing
 * thread with the gateway's pending lock held: it must answer quickly and
 * must not call into the gateway. */
typedef uint32_t (*ADPT_LOGIN_CHECK_PF)(uint32_t u32LoginID);
/* Set by the user module once it keeps logins; until then (and with
 * nullptr) every bind is accepted. Any thread, any time. */
void ADPT_SetLoginCheck(ADPT_LOGIN_CHECK_PF pfnCheck);

/* The interface that owns a local address now: 0 with the name (at most 7
 * characters and a NUL), 108 when no interface that is up holds it, or
 * another code. */
typedef uint32_t (*ADPT_NIC_LOOKUP_PF)(const BP_ADDR_S *pstAddr, char szName[8]);
/* Replaces the look-up (tests simulate an address that moves away);
 * nullptr restores the default, CORE_GetNICNameCompatibleIPv6. */
void ADPT_SetNicLookup(ADPT_NIC_LOOKUP_PF pfnLookup);

/* A snapshot of the gateway's tables (tests and maintenance). */
struct ADPT_STATS_S {
    uint32_t u32TcpConn;    /* connections recorded */
    uint32_t u32InvalidConn; /* of which no longer read */
    uint32_t u32Pending;    /* pending requests */
    uint32_t u32Queued;     /* queue entries */
    uint32_t u32Routes;     /* notification routes */
    uint16_t u16Port;       /* the client message port listened on, 0 when none */
    uint32_t bTcpServer;    /* 1 while the TCP listener exists */
    uint32_t bUdpServer;    /* 1 while the UDP socket exists */
    uint64_t u64PendBytes;  /* bodies of the pending requests */
    uint32_t u32OutBytes;   /* bytes waiting in output queues */
};
/* 0, or 103 when no gateway was created. Any thread. */
uint32_t ADPT_GetStats(ADPT_STATS_S *pstStats);

/* The module's create function (built-in module table, row 3). */
CORE_MOD_S *Module_Adapter_Create(const char *pszName);

/* Tests: the product never stops the gateway. Stops its threads, leaves
 * the platform (BP_ModDeInit), closes every socket, frees every table and
 * the object itself. The module must have been created by
 * Module_Adapter_Create; any thread but the gateway's own. */
void ADPT_Destroy(CORE_MOD_S *pstMod);

#endif
