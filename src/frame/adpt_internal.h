/*
 * Inside the client gateway: its module object, its four tables and the
 * functions its three files share (module_adapter.cpp: life cycle, answers,
 * notifications, port change; adpt.cpp: queue, pending requests, routes,
 * sending, processing thread; adpt_msg_recv.cpp: servers, connections,
 * receive thread, framing).
 *
 * Threads and contexts:
 *   receive thread     - the only one that links and unlinks connections and
 *                        closes client sockets; reads and frames requests,
 *                        and routes a small round itself when no batch is
 *                        under way (ADPT_ProcInline).
 *   processing thread  - takes requests from the queue and routes them.
 *   gateway context    - the platform dispatcher of "adapter": module
 *                        answers, events, timers, the port change, the
 *                        hand-over handler and maintenance commands.
 *   a module's thread  - its answer, while the gateway context is idle
 *                        (ADPT_DirectAnswer).
 *
 * Locks, in the only order two may be held together:
 *   pending -> route -> conn -> queue -> server -> out
 * (any prefix may be skipped). No lock is held across a socket write: the
 * senders append to a connection's output queue under the out lock and
 * write it out themselves once their locks are released (ADPT_OUT_SCOPE);
 * what a socket does not take at once is written by the receive thread
 * when the socket is writable again. One thread writes a connection at a
 * time (bWriting), and a connection is not closed while one writes it. A
 * callback never runs under a lock of another module; ADPT_DirectAnswer
 * may run under the answering module's locks, so it only try-locks the
 * pending lock (which is held while the gateway calls login checks). No platform timer is unregistered
 * under the pending lock: the time-out's callback takes that lock, and
 * BP_TMR_Unregist waits for a running callback.
 */
#ifndef NVR_FRAME_ADPT_INTERNAL_H
#define NVR_FRAME_ADPT_INTERNAL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "src/frame/adpt.h"
#include "src/frame/core_frame.h"

/* ---- Circular lists with a head element --------------------------------
 * T has T *pstNext, *pstPrev. A record that leaves a list has its links
 * poisoned before it is freed. */
template <class T>
void ADPT_ListInit(T *pstHead)
{
    pstHead->pstNext = pstHead;
    pstHead->pstPrev = pstHead;
}
template <class T>
void ADPT_ListAddTail(T *pstHead, T *pstNode)
{
    pstNode->pstNext = pstHead;
    pstNode->pstPrev = pstHead->pstPrev;
    pstHead->pstPrev->pstNext = pstNode;
    pstHead->pstPrev = pstNode;
}
template <class T>
void ADPT_ListAddFront(T *pstHead, T *pstNode)
{
    pstNode->pstNext = pstHead->pstNext;
    pstNode->pstPrev = pstHead;
    pstHead->pstNext->pstPrev = pstNode;
    pstHead->pstNext = pstNode;
}
template <class T>
void ADPT_ListDel(T *pstNode)
{
    pstNode->pstPrev->pstNext = pstNode->pstNext;
    pstNode->pstNext->pstPrev = pstNode->pstPrev;
    pstNode->pstNext = reinterpret_cast<T *>(static_cast<uintptr_t>(0x00100100u));
    pstNode->pstPrev = reinterpret_cast<T *>(static_cast<uintptr_t>(0x00200200u));
}

/* Where an answer goes: a TCP client's socket, or (s32Fd -1) a UDP peer. */
struct ADPT_PEER_S {
    int32_t s32Fd;
    BP_ADDR_S stAddr; /* UDP peer: family 2, IPv4 address */
    uint16_t u16Port; /* UDP peer port, network byte order */
};

/* Who really sent a request, as the socket saw it. */
struct ADPT_CLIENT_S {
    BP_ADDR_S stAddr;
    uint16_t u16Port; /* host byte order */
    uint32_t bLocal;  /* 1: a peer on the loopback interface */
};

/* One client connection. Linked, unlinked and closed by the receive thread
 * only; bInvalid is written under the connection lock by others too. */
struct ADPT_TCP_CONN_S {
    ADPT_TCP_CONN_S *pstNext;
    ADPT_TCP_CONN_S *pstPrev;
    int32_t s32Fd;
    BP_ADDR_S stLocalAddr;
    uint32_t bInvalid; /* 1: no longer read or served (connection lock) */
    char szNicName[8]; /* interface that owned stLocalAddr at admission */
    ADPT_CLIENT_S stClient;
    /* Framing state, receive thread only: header bytes gathered so far, and
     * the body bytes still to come for the request numbered u32BodySeq (0:
     * its record is gone and the bytes are skipped). The body is gathered
     * in vecBody, which grows with the bytes that really came, and becomes
     * a message of its exact size once whole. */
    CORE_FRAME_HEAD_S stHead;
    uint32_t u32BodyLeft;
    uint32_t u32BodySeq;
    std::vector<uint8_t> vecBody;
    /* Bytes read but not framed yet: the connection reached its share of
     * pending requests in the middle of a read (receive thread only). */
    std::vector<uint8_t> vecIn;

    /* Idle time on the platform clock (receive thread only). */
    uint64_t u64AdmitMs;   /* admission */
    uint64_t u64LastReqMs; /* last complete request */
    bool bHadReq;          /* a complete request came */
    /* Held back for want of room: its idle time starts again when it is
     * read again (a client the gateway does not read is not idle). */
    bool bHeld;
    uint64_t u64HeldMs;
    /* The login this connection logged in or bound with; 0 none. Set in
     * the gateway's contexts under the pending lock, read by the receive
     * thread. */
    std::atomic<uint32_t> u32LoginID{0};

    /* Its share of the pending requests (pending lock; read without it by
     * the receive thread). */
    std::atomic<uint32_t> u32PendNum{0};
    std::atomic<uint32_t> u32PendBytes{0};

    /* Output queue (out lock): answers and notifications in order, written
     * out by the receive thread. Only that thread removes chunks, so the
     * chunks at the front stay in place while it writes them with no lock
     * held. u32OutOff: bytes of the front chunk already written. */
    std::deque<std::vector<uint8_t>> dqOut;
    uint32_t u32OutBytes = 0;
    uint32_t u32OutOff = 0;
    /* Waiting for the socket to take output (receive thread): set when it
     * asks for POLLOUT, so time this thread takes to come round is not
     * held against the client; u64OutSinceMs: since then or the last byte
     * taken. */
    bool bOutBlocked = false;
    uint64_t u64OutSinceMs = 0;
    bool bOutOverflow = false;  /* the queue overflowed: close it */
    bool bOutFailed = false;    /* a write failed: close it */
    /* A thread is writing the queue with no lock held (out lock): no other
     * writes it meanwhile, and the receive thread waits before it closes
     * the socket. */
    bool bWriting = false;
    /* The epoll events the receive thread asked for (receive thread). */
    uint32_t u32EpEvents = 0;
    bool bCloseAfterFlush = false; /* its stream cannot be framed any more */
};

/* One pending request (pending lock). The message belongs to the queue
 * entry while bInQueue is 1, else to the record. */
struct ADPT_MSG_CB_S {
    ADPT_MSG_CB_S *pstNext;
    ADPT_MSG_CB_S *pstPrev;
    ADPT_PEER_S stPeer;
    BP_MSG_HEAD_S *pstMsg; /* the header as received, then the body */
    uint32_t u32RecvLen;   /* body bytes received so far */
    uint32_t u32BodyLen;
    uint32_t bComplete;    /* the whole message is in */
    uint32_t u32InnerSeq;  /* the number the module sees */
    uint64_t u64DeadlineMs; /* header's arrival + 24 s, platform clock */
    uint32_t bSent;        /* taken by the processing thread */
    uint32_t bInQueue;
    uint32_t u32ClientSeq; /* the client's own number */
    ADPT_CLIENT_S stClient;
    ADPT_TCP_CONN_S *pstConn; /* TCP: its connection (which drops its records before it goes); UDP: nullptr */
};

/* A queue entry (queue lock). */
struct ADPT_MSG_NODE_S {
    ADPT_MSG_NODE_S *pstNext;
    ADPT_MSG_NODE_S *pstPrev;
    BP_MSG_HEAD_S *pstMsg;
    uint32_t u32InnerSeq;
};

/* A notification route (route lock): at most one per login id. */
struct ADPT_ROUTE_S {
    ADPT_ROUTE_S *pstNext;
    ADPT_ROUTE_S *pstPrev;
    uint32_t u32LoginID;
    ADPT_PEER_S stPeer;
};

/* Progress of a new pending request. */
struct ADPT_PROGRESS_S {
    uint32_t u32RecvLen;
    uint32_t u32BodyLen;
    uint32_t bComplete;
};

struct ADPT_MODULE_S {
    CORE_MOD_S stMod;

    /* Pending requests, in arrival order, with two indexes. */
    std::mutex mtxPending;
    ADPT_MSG_CB_S stPendingHead;
    uint32_t u32PendingNum;
    std::unordered_map<uint32_t, ADPT_MSG_CB_S *> mapBySeq;
    /* One platform timer for every request's time-out, set to the oldest
     * record's deadline (pending lock). */
    uint32_t u32TimeoutTimerId;
    uint64_t u64TimeoutDueMs;

    /* Complete requests that found the queue full, oldest first (pending
     * lock; entries whose record went are skipped). While it holds half
     * the gateway's budget of pending requests the receive thread reads no
     * more: clients are held back by their own sockets instead of being
     * refused (ADPT_ReadingHeld). */
    std::deque<uint32_t> dqBacklog;
    std::atomic<uint32_t> u32BacklogNum;

    /* Complete requests queued in this round of the receive thread: the
     * processing thread is woken once per round (pending lock). */
    bool bQueuedInRound = false;

    /* Request queue for the processing thread. */
    std::mutex mtxQueue;
    std::condition_variable cvQueue;
    ADPT_MSG_NODE_S stQueueHead;
    uint32_t u32QueueNum;
    /* A batch taken from the queue is being routed (queue lock): by the
     * processing thread, or by the receive thread itself (ADPT_ProcInline). */
    bool bBatchBusy = false;

    /* Client connections, new ones at the front. */
    std::mutex mtxConn;
    ADPT_TCP_CONN_S stConnHead;
    uint32_t u32ConnNum;

    /* Notification routes, new ones at the front. */
    std::mutex mtxRoute;
    ADPT_ROUTE_S stRouteHead;
    uint32_t u32RouteNum;
    uint32_t u32NotifySeq;

    /* Listening sockets. Sockets replaced by a port change are closed by
     * the receive thread, which may be waiting on them. */
    std::mutex mtxServer;
    uint32_t bTcpServer;
    int32_t s32TcpFd;
    uint32_t bUdpServer;
    int32_t s32UdpFd;
    uint16_t u16Port;
    std::vector<int> vecRetiredFds;
    uint32_t u32BakTimerId; /* the 30 s check; 0 until the first TCP server */

    /* Output queues: connections by socket, for the senders (out lock). */
    std::mutex mtxOut;
    std::unordered_map<int32_t, ADPT_TCP_CONN_S *> mapConnByFd;
    std::condition_variable cvOut; /* a writer cleared bWriting */

    /* Budgets (set at start, then read only). */
    uint32_t u32MaxPending;   /* pending requests in the whole gateway */
    uint64_t u64MaxPendBytes; /* their bodies */
    uint32_t u32OutQueueMax;  /* bytes waiting in one connection's output queue */
    /* Pending bodies in the whole gateway (pending lock; read without it by
     * the receive thread), and the most held since memory was last given
     * back to the system. */
    std::atomic<uint64_t> u64PendBytes{0};
    std::atomic<uint32_t> u32PendAll{0};
    std::atomic<uint64_t> u64PendPeak{0};
    std::atomic<uint32_t> u32SweepTimerId{0}; /* wakes the receive thread at the next idle or stall deadline */
    uint64_t u64SweepDueMs;    /* when it is armed for (receive thread) */

    /* Hand-over pipe (sockets from the gateway context to the receive
     * thread) and the receive thread's wake-up. */
    int32_t as32Pipe[2];
    int32_t s32WakeFd;
    int32_t s32EpollFd; /* the receive thread's wait set (receive thread) */

    /* Threads: stop flag and the count of those still running. */
    std::atomic<uint32_t> bStop;
    std::mutex mtxThr;
    std::condition_variable cvThr;
    uint32_t u32Threads;
};

inline ADPT_MODULE_S *ADPT_Of(CORE_MOD_S *pstMod)
{
    return reinterpret_cast<ADPT_MODULE_S *>(pstMod);
}

/* The pending lock. */
class ADPT_PENDING_LOCK {
public:
    explicit ADPT_PENDING_LOCK(ADPT_MODULE_S *pstAdpt) : m_lk(pstAdpt->mtxPending) {}
    ADPT_PENDING_LOCK(const ADPT_PENDING_LOCK &) = delete;
    ADPT_PENDING_LOCK &operator=(const ADPT_PENDING_LOCK &) = delete;

private:
    std::lock_guard<std::mutex> m_lk;
};

/* Output written by the thread that made it. While a scope is open on a
 * thread, answers and notifications it appends to an empty output queue
 * are written by that thread when the (outermost) scope closes, with one
 * sendmsg per connection and no gateway lock held: open it before the
 * locks the sends happen under. Without a scope the receive thread is
 * woken to write them. In the gateway context (bContext) the writing waits
 * while more messages wait for that context: it runs once after them, so
 * a burst of module answers leaves in one write per connection. */
class ADPT_OUT_SCOPE {
public:
    explicit ADPT_OUT_SCOPE(ADPT_MODULE_S *pstAdpt, bool bContext = false);
    ~ADPT_OUT_SCOPE();
    ADPT_OUT_SCOPE(const ADPT_OUT_SCOPE &) = delete;
    ADPT_OUT_SCOPE &operator=(const ADPT_OUT_SCOPE &) = delete;

private:
    ADPT_MODULE_S *m_pstAdpt;
    bool m_bContext;
};

/* Result of writing an output queue. */
enum ADPT_OUT_E {
    ADPT_OUT_EMPTY,  /* all written */
    ADPT_OUT_LEFT,   /* the socket takes no more now */
    ADPT_OUT_BUSY,   /* another thread is writing it */
    ADPT_OUT_FAILED, /* the socket failed (logged) */
};
/* Writes a connection's output queue, one sendmsg of up to 64 chunks per
 * round, until it is empty or the socket takes no more. Receive thread
 * (the only one that frees connections); out lock not held. */
ADPT_OUT_E ADPT_WriteOut(ADPT_MODULE_S *pstAdpt, ADPT_TCP_CONN_S *pstConn);

/* ---- adpt.cpp ---------------------------------------------------------- */

/* 1 to 0x0FFFFFFF, then 1 again. Any thread. */
uint32_t ADPT_GetSeqNum();
/* The module that serves a client command, nullptr for none (answered 102). */
const char *ADPT_GetCmdModName(uint16_t u16Command);

/* Queue: 104 when 128 entries wait. The caller signals cvQueue. */
uint32_t ADPT_PushMsgToList(BP_MSG_HEAD_S *pstMsg, ADPT_MODULE_S *pstAdpt, uint32_t u32InnerSeq);
/* Frees every entry and forgets the backlog; the messages stay with their
 * records (answered 114 by their timers). Pending lock held. */
void ADPT_ClearMsgList(ADPT_MODULE_S *pstAdpt);

/* Pending requests; the caller holds the pending lock. */
uint32_t ADPT_AddMsgCB(const ADPT_PEER_S *pstPeer, BP_MSG_HEAD_S *pstMsg, ADPT_MODULE_S *pstAdpt,
                       uint32_t u32InnerSeq, const ADPT_PROGRESS_S *pstProgress, const ADPT_CLIENT_S *pstClient,
                       ADPT_TCP_CONN_S *pstConn, ADPT_MSG_CB_S **ppstRec);
/* Whether a connection (nullptr: UDP) may take one more request now: its
 * own share and the whole gateway's budget. Any thread. */
bool ADPT_HasRoom(const ADPT_MODULE_S *pstAdpt, const ADPT_TCP_CONN_S *pstConn);
/* Reading stops while the backlog holds half the budget of pending
 * requests. Below that the backlog is only the queue's overflow, which the
 * processing thread moves up batch by batch: stopping and restarting every
 * socket each time it is not empty would cost two interest changes per
 * connection per batch and serve the clients in bursts. */
uint32_t ADPT_BacklogHold(const ADPT_MODULE_S *pstAdpt);
inline bool ADPT_ReadingHeld(const ADPT_MODULE_S *pstAdpt)
{
    return pstAdpt->u32BacklogNum.load() >= ADPT_BacklogHold(pstAdpt);
}
/* 102 when none. */
uint32_t ADPT_FindMsgCBByMsgHead(uint32_t u32InnerSeq, ADPT_MODULE_S *pstAdpt, ADPT_MSG_CB_S **ppstRec);
void ADPT_DelMsgCB(ADPT_MSG_CB_S *pstRec, ADPT_MODULE_S *pstAdpt);
void ADPT_DelMsgCBByFd(int32_t s32Fd, ADPT_MODULE_S *pstAdpt);
/* A record whose body is complete: bComplete set and queued (the receive
 * thread wakes the processing thread once its round is done), or (queue
 * full) put on the backlog. */
void ADPT_CompleteMsgCB(ADPT_MSG_CB_S *pstRec, ADPT_MODULE_S *pstAdpt);
/* Moves backlogged requests into the queue while it has room; wakes the
 * receive thread once the backlog is gone. Pending lock held. */
void ADPT_RefillMsgList(ADPT_MODULE_S *pstAdpt);

/* Routes; the caller holds the route lock. */
uint32_t ADPT_AddRoute(uint32_t u32LoginID, const ADPT_PEER_S *pstPeer, ADPT_MODULE_S *pstAdpt);
uint32_t ADPT_FindRouteByLoginID(uint32_t u32LoginID, ADPT_MODULE_S *pstAdpt, ADPT_ROUTE_S **ppstRoute);
void ADPT_DelRoute(ADPT_ROUTE_S *pstRoute, ADPT_MODULE_S *pstAdpt);
void ADPT_DelRouteByFd(int32_t s32Fd, ADPT_MODULE_S *pstAdpt);
void ADPT_DelRouteByLoginID(uint32_t u32LoginID, ADPT_MODULE_S *pstAdpt);

/* Sends the whole message (36 + content length) to the peer: 0 or 100.
 * UDP: one datagram, without waiting. TCP: appended to the connection's
 * output queue, which the receive thread writes out; a queue that would
 * grow beyond its bound closes the connection instead. Never blocks. */
uint32_t ADPT_SendMsg(const ADPT_PEER_S *pstPeer, BP_MSG_HEAD_S *pstMsg, ADPT_MODULE_S *pstAdpt);
/* The gateway's own answer to a request whose header is pstReq (the
 * client's sequence number u32ClientSeq): type 2 for code 0, else type 3
 * with the code as status. */
void ADPT_SendRspHead(const BP_MSG_HEAD_S *pstReq, uint32_t u32ClientSeq, const ADPT_PEER_S *pstPeer,
                      uint32_t u32Code, ADPT_MODULE_S *pstAdpt);
void ADPT_SendRspErrMsg(ADPT_MSG_CB_S *pstRec, uint32_t u32Code, ADPT_MODULE_S *pstAdpt);
void ADPT_SendRspOkMsg(ADPT_MSG_CB_S *pstRec, ADPT_MODULE_S *pstAdpt);

/* The request time-out (gateway context): answers 114 every record whose
 * 24 s are up, oldest first, and moves the timer to the next deadline. */
void ADPT_TimerProc(uint32_t u32TimerId, void *pArg);
/* Moves the time-out timer to a deadline (pending lock held; the timer's
 * callback takes that lock, but moving it never waits for it). */
void ADPT_ArmTimeout(ADPT_MODULE_S *pstAdpt, uint64_t u64DeadlineMs);
/* The receive thread routes what it just queued itself, when no batch is
 * under way and at most u32Max requests (with small bodies) wait: one
 * request alone (a client that waits for each answer) then costs no
 * wake-up of the processing thread. False when the processing thread is
 * to be woken instead. */
bool ADPT_ProcInline(ADPT_MODULE_S *pstAdpt, uint32_t u32Max);
/* Starts the processing thread: 0 or 100. */
uint32_t ADPT_StartProcMsg(ADPT_MODULE_S *pstAdpt);

/* The hooks (set through adpt.h). */
ADPT_LOGIN_CHECK_PF ADPT_GetLoginCheck();
ADPT_NIC_LOOKUP_PF ADPT_GetNicLookup();

/* Thread bookkeeping: a thread calls ADPT_ThreadExit last thing. */
void ADPT_ThreadExit(ADPT_MODULE_S *pstAdpt);

/* ---- adpt_msg_recv.cpp ------------------------------------------------- */

/* Servers on the module's flags (0 when the flag is already set, 100 when a
 * call fails). */
uint32_t ADPT_CreateUdpServer(uint16_t u16Port, ADPT_MODULE_S *pstAdpt);
uint32_t ADPT_CreateTcpServer(uint16_t u16Port, ADPT_MODULE_S *pstAdpt);
/* New listening sockets for a port change, not yet in use: 0 or 100 (both
 * closed again on failure). */
uint32_t ADPT_OpenServers(uint16_t u16Port, int32_t *ps32TcpFd, int32_t *ps32UdpFd);
/* Puts the new sockets in place; the old ones are closed by the receive
 * thread. */
void ADPT_SwapServers(ADPT_MODULE_S *pstAdpt, int32_t s32TcpFd, int32_t s32UdpFd, uint16_t u16Port);
uint32_t ADPT_StartRecvMsg(ADPT_MODULE_S *pstAdpt);
/* Wakes the receive thread so that it rebuilds its wait set. Any context. */
void ADPT_WakeRecv(ADPT_MODULE_S *pstAdpt);
/* Hand-over handler of kind 64 (gateway context); pArg is the module. */
void ADPT_RecvSockFromHttp(int s32Sock, void *pArg);
void ADPT_SetAllTcpConnectInvalid(ADPT_MODULE_S *pstAdpt);
/* The 30 s check (gateway context). */
void ADPT_TmrBakProc(uint32_t u32TimerId, void *pArg);
/* Tests and ADPT_Destroy: closes every connection and frees its record
 * (the receive thread has stopped). */
void ADPT_CloseAllConn(ADPT_MODULE_S *pstAdpt);
/* The connection of a socket is closed once its output is written (or
 * stalls): its stream can no longer be framed. Out lock taken here. */
void ADPT_CloseAfterFlush(ADPT_MODULE_S *pstAdpt, ADPT_TCP_CONN_S *pstConn);
/* The platform-clock tick of the receive thread's sweep (gateway context). */
void ADPT_TmrSweepProc(uint32_t u32TimerId, void *pArg);

#endif
