/*
 * The gateway's servers, connections and receive thread: TCP and UDP on the
 * client message port, sockets handed over by the web server, admission
 * with the 64-connection limit, the 30 s local-address check, and the
 * framing of the byte stream into requests.
 *
 * Framing: a connection keeps the header bytes of a message until all 36
 * have come, however the client's writes were cut, and then the body bytes
 * still owed; body bytes whose request is gone (timed out) are skipped, so
 * the stream stays in step. A header with the wrong flag discards the rest
 * of that read; one that announces a body above ADPT_MAX_BODY_LEN drops the
 * connection, since its stream can no longer be framed.
 *
 * Bounds: a connection is read only while it and the whole gateway have
 * room for more pending requests (ADPT_HasRoom); bytes of a read that
 * brought more than that wait, unframed, in the connection. A body is
 * gathered as it comes and copied into a message of its exact size once
 * whole, so a header that announces a long body costs nothing until the
 * bytes are there. Output the senders could not write at once is written
 * here when the socket takes it, with no lock held across the write, and
 * a sweep on the platform clock closes connections that stay idle or stop
 * taking their output.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/sys/sys_clock.h"
#include "src/frame/adpt_internal.h"
#include "src/frame/core_frame.h"
#include "src/frame/core_net.h"
#include "src/frame/port_cfg.h"

namespace {

constexpr uint32_t ADPT_RECV_BUF_LEN = 64u * 1024u;
constexpr int ADPT_POLL_MS = 1000; /* the longest wait: the sweep looks round */
constexpr uint32_t ADPT_ACCEPT_BURST = 64;  /* accepts per wake-up */
constexpr uint32_t ADPT_UDP_BURST = 64;     /* datagrams per wake-up */
/* Room for every client at once: with a short queue a burst of connects
 * (clients coming back after a restart or a port change) loses SYNs and
 * waits out the kernel's 1 s, 3 s, ... retransmissions. */
constexpr int ADPT_LISTEN_BACKLOG = static_cast<int>(ADPT_MAX_TCP_CONN);
constexpr int ADPT_KEEPIDLE_S = 24;
constexpr int ADPT_KEEPINTVL_S = 12;
constexpr int ADPT_KEEPCNT = 3;
constexpr int ADPT_IP_TOS = 192;
constexpr uint32_t ADPT_BODY_STEP = 16u * 1024u; /* a gathering body grows by at most this beyond its bytes */
constexpr uint32_t ADPT_EP_BATCH = 64;            /* ready sockets taken per round */
constexpr uint32_t ADPT_INLINE_MAX = 4;           /* requests of a round routed by this thread itself */
/* Memory held for a burst of requests goes back to the system once that
 * much has drained. */
constexpr uint64_t ADPT_TRIM_PEAK = 8u * 1024u * 1024u;

/* Result of framing one read. */
enum ADPT_FRAME_E { ADPT_FRAME_KEEP, ADPT_FRAME_DROP };

const char *ADPT_ErrText(int s32Err, char *pszBuf, size_t ulSize)
{
    return strerror_r(s32Err, pszBuf, ulSize);
}

/* socket address -> BP_ADDR_S (an IPv4-mapped IPv6 address becomes IPv4)
 * and port in host order. */
uint32_t ADPT_SockAddrToBp(const struct sockaddr_storage *pstSa, BP_ADDR_S *pstAddr, uint16_t *pu16Port)
{
    uint32_t u32Ret = CORE_ConvertSockAddrToBPAddr(reinterpret_cast<const struct sockaddr *>(pstSa), pstAddr);
    if (u32Ret != BP_OK)
        return u32Ret;
    if (pstSa->ss_family == AF_INET)
        *pu16Port = ntohs(reinterpret_cast<const struct sockaddr_in *>(pstSa)->sin_port);
    else
        *pu16Port = ntohs(reinterpret_cast<const struct sockaddr_in6 *>(pstSa)->sin6_port);
    return BP_OK;
}

bool ADPT_IsLoopback(const BP_ADDR_S *pstAddr)
{
    if (pstAddr->u16Family == BP_ADDR_FAMILY_IPV4)
        return pstAddr->au8Addr[0] == 127;
    static const uint8_t au8Loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return pstAddr->u16Family == BP_ADDR_FAMILY_IPV6 && memcmp(pstAddr->au8Addr, au8Loop6, 16) == 0;
}

void ADPT_SetNonBlock(int s32Fd)
{
    int s32Flags = fcntl(s32Fd, F_GETFL, 0);
    if (s32Flags >= 0)
        (void)fcntl(s32Fd, F_SETFL, s32Flags | O_NONBLOCK);
}

/* A non-blocking, close-on-exec IPv4 socket of s32Type (SOCK_DGRAM or
 * SOCK_STREAM) with SO_REUSEADDR, bound to u16Port on every address; a
 * failed SO_REUSEADDR is logged but not fatal. *ps32Fd gets the socket (the
 * caller's to close); BP_OK or BP_E_FAILED, logged. A port that cannot be
 * had is also said on the terminal. */
uint32_t ADPT_OpenBound(int s32Type, uint16_t u16Port, int32_t *ps32Fd)
{
    int s32Fd = socket(AF_INET, s32Type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s32Fd < 0) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to create socket .err is %d", errno);
        return BP_E_FAILED;
    }
    int s32On = 1;
    if (setsockopt(s32Fd, SOL_SOCKET, SO_REUSEADDR, &s32On, sizeof(s32On)) != 0)
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED,
                 s32Type == SOCK_STREAM ? "Failed to setockopt .err is %d" : "Failed to create setsockopt .err is %d",
                 errno);
    struct sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    stAddr.sin_port = htons(u16Port);
    if (bind(s32Fd, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr)) != 0) {
        const int s32Errno = errno;
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to bind socket .err is %d", s32Errno);
        close(s32Fd);
        PORT_ReportOpenFailure(PORT_SVC_CLIENT, u16Port, s32Errno);
        return BP_E_FAILED;
    }
    *ps32Fd = s32Fd;
    return BP_OK;
}

uint32_t ADPT_OpenUdp(uint16_t u16Port, int32_t *ps32Fd)
{
    return ADPT_OpenBound(SOCK_DGRAM, u16Port, ps32Fd);
}

uint32_t ADPT_OpenTcp(uint16_t u16Port, int32_t *ps32Fd)
{
    int s32Fd = -1;
    if (ADPT_OpenBound(SOCK_STREAM, u16Port, &s32Fd) != BP_OK)
        return BP_E_FAILED;
    if (listen(s32Fd, ADPT_LISTEN_BACKLOG) != 0) {
        const int s32Errno = errno;
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to listen socket .err is %d", s32Errno);
        close(s32Fd);
        PORT_ReportOpenFailure(PORT_SVC_CLIENT, u16Port, s32Errno);
        return BP_E_FAILED;
    }
    *ps32Fd = s32Fd;
    return BP_OK;
}

bool ADPT_WatchConnLocked(ADPT_MODULE_S *pstAdpt, ADPT_TCP_CONN_S *pstConn, bool bHold);

/* ---- Connections ----------------------------------------------------------- */

/* Removes a connection and everything that refers to its socket, then
 * closes the socket: no answer or notification can reach a later socket
 * that reuses the number. Receive thread only; no lock held. */
ADPT_TCP_CONN_S *ADPT_NewConn(ADPT_MODULE_S *pstAdpt)
{
    void *pvMem = BP_MEM_CallocEx(pstAdpt->stMod.hModHandle, 1, sizeof(ADPT_TCP_CONN_S), __FILE__, __LINE__);
    return pvMem == nullptr ? nullptr : new (pvMem) ADPT_TCP_CONN_S{};
}

void ADPT_FreeConn(ADPT_TCP_CONN_S *pstConn)
{
    pstConn->~ADPT_TCP_CONN_S();
    void *pvMem = pstConn;
    BP_MEM_FreeEx(&pvMem, __FILE__, __LINE__);
}

void ADPT_DropConn(ADPT_MODULE_S *pstAdpt, ADPT_TCP_CONN_S *pstConn)
{
    const int32_t s32Fd = pstConn->s32Fd;
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxRoute);
        ADPT_DelRouteByFd(s32Fd, pstAdpt);
    }
    {
        ADPT_PENDING_LOCK lk(pstAdpt);
        ADPT_DelMsgCBByFd(s32Fd, pstAdpt);
    }
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxConn);
        ADPT_ListDel(pstConn);
        pstAdpt->u32ConnNum--;
    }
    {
        std::unique_lock<std::mutex> lk(pstAdpt->mtxOut);
        pstAdpt->mapConnByFd.erase(s32Fd);
        /* A sender may be writing its output right now: no one finds it
         * any more, and it is closed once that write is done. */
        pstAdpt->cvOut.wait(lk, [&] { return !pstConn->bWriting; });
    }
    /* Not left to close(): a socket handed over by another process may
     * still be open there, and would stay in the wait set. */
    if (pstConn->u32EpEvents != 0)
        (void)epoll_ctl(pstAdpt->s32EpollFd, EPOLL_CTL_DEL, s32Fd, nullptr);
    close(s32Fd);
    ADPT_FreeConn(pstConn);
}

/* A connection whose login (from its login answer or its bind) is still
 * live. */
bool ADPT_HasLiveLogin(const ADPT_TCP_CONN_S *pstConn)
{
    const uint32_t u32LoginID = pstConn->u32LoginID.load();
    if (u32LoginID == 0)
        return false;
    ADPT_LOGIN_CHECK_PF pfnCheck = ADPT_GetLoginCheck();
    return pfnCheck == nullptr || pfnCheck(u32LoginID) == BP_OK;
}

/* Platform time when the connection last did something a client does (or
 * was let go on after being held back). */
uint64_t ADPT_LastActiveMs(const ADPT_TCP_CONN_S *pstConn)
{
    uint64_t u64Last = pstConn->u64AdmitMs;
    if (pstConn->bHadReq && pstConn->u64LastReqMs > u64Last)
        u64Last = pstConn->u64LastReqMs;
    return pstConn->u64HeldMs > u64Last ? pstConn->u64HeldMs : u64Last;
}

uint64_t ADPT_IdleMs(const ADPT_TCP_CONN_S *pstConn, uint64_t u64Now)
{
    const uint64_t u64Last = ADPT_LastActiveMs(pstConn);
    return u64Now > u64Last ? u64Now - u64Last : 0;
}

uint32_t ADPT_GetServeripaddrByfd(int32_t s32Fd, ADPT_TCP_CONN_S *pstConn)
{
    struct sockaddr_storage stSa = {};
    socklen_t ulLen = sizeof(stSa);
    if (getsockname(s32Fd, reinterpret_cast<struct sockaddr *>(&stSa), &ulLen) != 0) {
        char szErr[128];
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to call getsockname! err:%s",
                 ADPT_ErrText(errno, szErr, sizeof(szErr)));
        return BP_E_FAILED;
    }
    uint16_t u16Port = 0;
    uint32_t u32Ret = ADPT_SockAddrToBp(&stSa, &pstConn->stLocalAddr, &u16Port);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call CORE_ConvertSockAddrToBPAddr");
        return u32Ret;
    }
    u32Ret = ADPT_GetNicLookup()(&pstConn->stLocalAddr, pstConn->szNicName);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call CORE_GetNICNameCompatibleIPv6");
        return u32Ret;
    }
    return BP_OK;
}

/* Makes the record of a new connection and links it at the front. */
uint32_t ADPT_AddTcpConnect(int32_t s32Fd, ADPT_MODULE_S *pstAdpt)
{
    ADPT_TCP_CONN_S *pstConn = ADPT_NewConn(pstAdpt);
    if (pstConn == nullptr) {
        CORE_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to call BP_malloc!");
        return BP_E_NOMEM;
    }
    pstConn->s32Fd = s32Fd;
    pstConn->u64AdmitMs = SYS_ClockMonoMs();
    uint32_t u32Ret = ADPT_GetServeripaddrByfd(s32Fd, pstConn);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to getifaddrs .err is %d", static_cast<int>(u32Ret));
        ADPT_FreeConn(pstConn);
        return u32Ret;
    }
    /* Who is really at the other end: written into the requests' IE 2. */
    struct sockaddr_storage stSa = {};
    socklen_t ulLen = sizeof(stSa);
    if (getpeername(s32Fd, reinterpret_cast<struct sockaddr *>(&stSa), &ulLen) == 0 &&
        ADPT_SockAddrToBp(&stSa, &pstConn->stClient.stAddr, &pstConn->stClient.u16Port) == BP_OK)
        pstConn->stClient.bLocal = ADPT_IsLoopback(&pstConn->stClient.stAddr) ? 1 : 0;
    int s32Tos = ADPT_IP_TOS;
    if (setsockopt(s32Fd, IPPROTO_IP, IP_TOS, &s32Tos, sizeof(s32Tos)) != 0)
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to set socket option, .err is %d.", errno);
    ADPT_SetNonBlock(s32Fd);
    std::lock_guard<std::mutex> lk(pstAdpt->mtxConn);
    std::lock_guard<std::mutex> lkOut(pstAdpt->mtxOut);
    pstAdpt->mapConnByFd[s32Fd] = pstConn;
    ADPT_ListAddFront(&pstAdpt->stConnHead, pstConn);
    pstAdpt->u32ConnNum++;
    (void)ADPT_WatchConnLocked(pstAdpt, pstConn, ADPT_ReadingHeld(pstAdpt));
    return BP_OK;
}

/* pszFailFmt: the failure line, whose one argument is errno (texts come
 * from the keep-alive calls below only). */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void ADPT_SetOpt(int32_t s32Fd, int s32Level, int s32Name, int s32Val, const char *pszFailFmt)
{
    if (setsockopt(s32Fd, s32Level, s32Name, &s32Val, sizeof(s32Val)) != 0)
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, pszFailFmt, errno);
}
#pragma GCC diagnostic pop

/* At the limit: the connection idle longest among those without a live
 * login, nullptr when every one holds a live login. Receive thread. */
ADPT_TCP_CONN_S *ADPT_PickEvictable(ADPT_MODULE_S *pstAdpt)
{
    const uint64_t u64Now = SYS_ClockMonoMs();
    ADPT_TCP_CONN_S *pstBest = nullptr;
    uint64_t u64BestIdle = 0;
    for (ADPT_TCP_CONN_S *pstConn = pstAdpt->stConnHead.pstNext; pstConn != &pstAdpt->stConnHead;
         pstConn = pstConn->pstNext) {
        if (ADPT_HasLiveLogin(pstConn))
            continue;
        /* Ties (a clock that did not move) go to the oldest: new ones are
         * at the front. */
        const uint64_t u64Idle = ADPT_IdleMs(pstConn, u64Now);
        if (pstBest == nullptr || u64Idle >= u64BestIdle) {
            pstBest = pstConn;
            u64BestIdle = u64Idle;
        }
    }
    return pstBest;
}

/* Admits a new connection. At the limit room is made by dropping the
 * invalid connections, else the one idle longest without a live login; the
 * new one is refused only when every connection holds a live login. */
void __ADPT_SetTcpKeepAlive(int32_t s32Fd, ADPT_MODULE_S *pstAdpt)
{
    if (pstAdpt->u32ConnNum >= ADPT_MAX_TCP_CONN) {
        std::vector<ADPT_TCP_CONN_S *> vecInvalid;
        {
            std::lock_guard<std::mutex> lk(pstAdpt->mtxConn);
            for (ADPT_TCP_CONN_S *pstConn = pstAdpt->stConnHead.pstNext; pstConn != &pstAdpt->stConnHead;
                 pstConn = pstConn->pstNext)
                if (pstConn->bInvalid != 0)
                    vecInvalid.push_back(pstConn);
        }
        for (ADPT_TCP_CONN_S *pstConn : vecInvalid)
            ADPT_DropConn(pstAdpt, pstConn);
        ADPT_TCP_CONN_S *pstIdle = pstAdpt->u32ConnNum >= ADPT_MAX_TCP_CONN ? ADPT_PickEvictable(pstAdpt) : nullptr;
        if (pstIdle != nullptr) {
            CORE_LOG(BP_LOG_NOTICE, BP_E_GENERAL, "TCP connections full(%u), idle socket %d closed for socket %d",
                     pstAdpt->u32ConnNum, pstIdle->s32Fd, s32Fd);
            ADPT_DropConn(pstAdpt, pstIdle);
        }
        if (pstAdpt->u32ConnNum >= ADPT_MAX_TCP_CONN) {
            CORE_LOG(BP_LOG_NOTICE, BP_E_GENERAL, "TCP connections full(%u), socket %d refused", pstAdpt->u32ConnNum,
                     s32Fd);
            close(s32Fd);
            return;
        }
    }
    ADPT_SetOpt(s32Fd, SOL_SOCKET, SO_KEEPALIVE, 1, "Failed to setockopt SO_KEEPALIVE.err is %d");
    ADPT_SetOpt(s32Fd, IPPROTO_TCP, TCP_KEEPIDLE, ADPT_KEEPIDLE_S, "Failed to setockopt TCP_KEEPIDLE.err is %d");
    ADPT_SetOpt(s32Fd, IPPROTO_TCP, TCP_KEEPINTVL, ADPT_KEEPINTVL_S, "Failed to setockopt TCP_KEEPINTVL.err is %d");
    ADPT_SetOpt(s32Fd, IPPROTO_TCP, TCP_KEEPCNT, ADPT_KEEPCNT, "Failed to setockopt TCP_KEEPCNT.err is %d");
    if (ADPT_AddTcpConnect(s32Fd, pstAdpt) != BP_OK)
        close(s32Fd);
}

/* The local address of a connection is still owned by the interface it
 * came in on. */
uint32_t __Adpt_IsSocketIPValid(const ADPT_TCP_CONN_S *pstConn)
{
    char szName[8] = {};
    uint32_t u32Ret = ADPT_GetNicLookup()(&pstConn->stLocalAddr, szName);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call CORE_GetNICNameCompatibleIPv6");
        return 0;
    }
    return strncmp(szName, pstConn->szNicName, sizeof(szName)) == 0 ? 1 : 0;
}

/* ---- Framing ------------------------------------------------------------------ */

/* A body is whole: its message is made at its exact size from the header
 * the record kept and the bytes gathered, and queued. */
void ADPT_FinishBody(ADPT_MODULE_S *pstAdpt, ADPT_TCP_CONN_S *pstConn, ADPT_MSG_CB_S *pstRec)
{
    BP_MSG_HEAD_S *pstMsg = nullptr;
    const uint32_t u32Len = static_cast<uint32_t>(pstConn->vecBody.size());
    uint32_t u32Ret = BP_CreateLengthMsg(pstAdpt->stMod.u32ModId, BP_MSG_HEAD_LEN + u32Len, &pstMsg);
    if (u32Ret != BP_OK) {
        /* Its timer answers it. */
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_CreateLengthMsg .err is %d", static_cast<int>(u32Ret));
        return;
    }
    memcpy(pstMsg, pstRec->pstMsg, BP_MSG_HEAD_LEN);
    memcpy(reinterpret_cast<uint8_t *>(pstMsg) + BP_MSG_HEAD_LEN, pstConn->vecBody.data(), u32Len);
    BP_FreeMsgData(pstRec->pstMsg);
    pstRec->pstMsg = pstMsg;
    ADPT_CompleteMsgCB(pstRec, pstAdpt);
}

/* Appends body bytes to the request they belong to (if it is still there)
 * and queues it once whole. */
void ADPT_TakeBody(ADPT_MODULE_S *pstAdpt, ADPT_TCP_CONN_S *pstConn, const uint8_t *pu8Data, uint32_t u32Len)
{
    ADPT_MSG_CB_S *pstRec = nullptr;
    if (pstConn->u32BodySeq != 0 && ADPT_FindMsgCBByMsgHead(pstConn->u32BodySeq, pstAdpt, &pstRec) == BP_OK &&
        pstRec->bComplete == 0) {
        std::vector<uint8_t> &vecBody = pstConn->vecBody;
        if (vecBody.capacity() < vecBody.size() + u32Len) {
            /* Grown in steps with the bytes that came, never to more than
             * the header announced. */
            size_t ulCap = vecBody.size() + u32Len + ADPT_BODY_STEP;
            const size_t ulAll = vecBody.size() + u32Len + pstConn->u32BodyLeft - u32Len;
            vecBody.reserve(ulCap < ulAll ? ulCap : ulAll);
        }
        vecBody.insert(vecBody.end(), pu8Data, pu8Data + u32Len);
        pstRec->u32RecvLen += u32Len;
    } else {
        pstRec = nullptr;
    }
    pstConn->u32BodyLeft -= u32Len;
    if (pstConn->u32BodyLeft == 0) {
        if (pstRec != nullptr) {
            ADPT_FinishBody(pstAdpt, pstConn, pstRec);
            pstConn->u64LastReqMs = SYS_ClockMonoMs();
            pstConn->bHadReq = true;
        }
        pstConn->u32BodySeq = 0;
        std::vector<uint8_t>().swap(pstConn->vecBody);
    }
}

/* A whole, acceptable header is in: make the pending request. Until its
 * body is whole the record keeps only the header. */
void ADPT_TakeHead(ADPT_MODULE_S *pstAdpt, ADPT_TCP_CONN_S *pstConn, uint32_t u32BodyLen)
{
    /* Whatever happens to the request, its body bytes are owed. */
    pstConn->u32BodyLeft = u32BodyLen;
    pstConn->u32BodySeq = 0;
    BP_MSG_HEAD_S *pstMsg = nullptr;
    uint32_t u32Ret = BP_CreateLengthMsg(pstAdpt->stMod.u32ModId, BP_MSG_HEAD_LEN, &pstMsg);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_CreateLengthMsg .err is %d", static_cast<int>(u32Ret));
        return;
    }
    memcpy(pstMsg, pstConn->stHead.au8Head, BP_MSG_HEAD_LEN);
    const uint32_t u32InnerSeq = VMP_SeqGatewayForward(ADPT_GetSeqNum(), pstMsg->u32SeqNum);
    const ADPT_PEER_S stPeer = {.s32Fd = pstConn->s32Fd, .stAddr = {}, .u16Port = 0};
    const ADPT_PROGRESS_S stProgress = {.u32RecvLen = 0, .u32BodyLen = u32BodyLen, .bComplete = 0};
    ADPT_MSG_CB_S *pstRec = nullptr;
    u32Ret = ADPT_AddMsgCB(&stPeer, pstMsg, pstAdpt, u32InnerSeq, &stProgress, &pstConn->stClient, pstConn, &pstRec);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to ADPT_AddMsgCB.");
        BP_FreeMsgData(pstMsg);
        return;
    }
    if (u32BodyLen == 0) {
        ADPT_CompleteMsgCB(pstRec, pstAdpt);
        pstConn->u64LastReqMs = SYS_ClockMonoMs();
        pstConn->bHadReq = true;
    } else {
        pstConn->u32BodySeq = u32InnerSeq;
    }
}

/* Frames the bytes of one read. The pending lock is held. A header without
 * the flag discards the rest of that read only; one announcing a body above
 * the limit drops the connection, whose stream can no longer be framed.
 * When the connection or the gateway has no room for another request, the
 * bytes from the next header on wait in the connection. */
ADPT_FRAME_E ADPT_FrameBytes(ADPT_MODULE_S *pstAdpt, ADPT_TCP_CONN_S *pstConn, const uint8_t *pu8Data,
                             uint32_t u32Len)
{
    uint32_t u32Off = 0;
    while (u32Off < u32Len) {
        if (pstConn->u32BodyLeft != 0) {
            uint32_t u32Take = u32Len - u32Off;
            if (u32Take > pstConn->u32BodyLeft)
                u32Take = pstConn->u32BodyLeft;
            ADPT_TakeBody(pstAdpt, pstConn, pu8Data + u32Off, u32Take);
            u32Off += u32Take;
            continue;
        }
        if (pstConn->stHead.u32HeadLen == 0 && !ADPT_HasRoom(pstAdpt, pstConn)) {
            pstConn->vecIn.insert(pstConn->vecIn.end(), pu8Data + u32Off, pu8Data + u32Len);
            break;
        }
        uint32_t u32Used = 0;
        uint32_t u32BodyLen = 0;
        CORE_FRAME_E enFrame = CORE_FrameTakeHead(&pstConn->stHead, pu8Data + u32Off, u32Len - u32Off,
                                                  ADPT_MAX_BODY_LEN, &u32Used, &u32BodyLen);
        u32Off += u32Used;
        if (enFrame == CORE_FRAME_MORE)
            break;
        if (enFrame == CORE_FRAME_BAD_FLAG) {
            CORE_LOG(BP_LOG_ERROR, BP_E_PARAM, "szRecvBufHdr is not 0xBC0xBC.");
            break;
        }
        if (enFrame == CORE_FRAME_TOO_LONG) {
            CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[Err]u32MsgBodyLen = %lu.", static_cast<unsigned long>(u32BodyLen));
            return ADPT_FRAME_DROP;
        }
        ADPT_TakeHead(pstAdpt, pstConn, u32BodyLen);
    }
    return ADPT_FRAME_KEEP;
}

/* Frames the bytes a connection kept back, now that there is room. */
bool ADPT_FrameKept(ADPT_MODULE_S *pstAdpt, ADPT_TCP_CONN_S *pstConn)
{
    std::vector<uint8_t> vecIn;
    vecIn.swap(pstConn->vecIn);
    ADPT_FRAME_E enRet;
    {
        ADPT_PENDING_LOCK lk(pstAdpt);
        enRet = ADPT_FrameBytes(pstAdpt, pstConn, vecIn.data(), static_cast<uint32_t>(vecIn.size()));
    }
    if (enRet == ADPT_FRAME_DROP) {
        ADPT_DropConn(pstAdpt, pstConn);
        return false;
    }
    return true;
}

/* One read on a connection; false when the connection was dropped. */
bool ADPT_ProcTcpMsg(ADPT_MODULE_S *pstAdpt, ADPT_TCP_CONN_S *pstConn, uint8_t *pu8Buf)
{
    if (!pstConn->vecIn.empty()) {
        if (!ADPT_FrameKept(pstAdpt, pstConn))
            return false;
        if (!pstConn->vecIn.empty())
            return true; /* still no room */
    }
    ssize_t sRet = recv(pstConn->s32Fd, pu8Buf, ADPT_RECV_BUF_LEN, MSG_DONTWAIT);
    if (sRet < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return true;
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call recv .err is %d", errno);
        ADPT_DropConn(pstAdpt, pstConn);
        return false;
    }
    if (sRet == 0) {
        ADPT_DropConn(pstAdpt, pstConn);
        return false;
    }
    ADPT_FRAME_E enRet;
    {
        ADPT_PENDING_LOCK lk(pstAdpt);
        enRet = ADPT_FrameBytes(pstAdpt, pstConn, pu8Buf, static_cast<uint32_t>(sRet));
    }
    if (enRet == ADPT_FRAME_DROP) {
        ADPT_DropConn(pstAdpt, pstConn);
        return false;
    }
    return true;
}

/* One datagram: a whole request or nothing. */
void __ProcUdpMsg(ADPT_MODULE_S *pstAdpt, int32_t s32UdpFd, uint8_t *pu8Buf, bool *pbMore)
{
    *pbMore = false;
    struct sockaddr_in stFrom = {};
    socklen_t ulFromLen = sizeof(stFrom);
    ssize_t sRet = recvfrom(s32UdpFd, pu8Buf, ADPT_UDP_BUF_LEN, MSG_DONTWAIT,
                            reinterpret_cast<struct sockaddr *>(&stFrom), &ulFromLen);
    if (sRet < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to call recvfrom .err is %d", errno);
        *pbMore = errno == EINTR;
        return;
    }
    *pbMore = true;
    uint32_t u32BodyLen = 0;
    if (sRet < static_cast<ssize_t>(BP_MSG_HEAD_LEN) || VMP_ParseWireHead(pu8Buf, &u32BodyLen) != BP_OK ||
        static_cast<uint64_t>(sRet) != BP_MSG_HEAD_LEN + static_cast<uint64_t>(u32BodyLen))
        return;
    ADPT_PEER_S stPeer = {.s32Fd = -1, .stAddr = {}, .u16Port = stFrom.sin_port};
    stPeer.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    memcpy(stPeer.stAddr.au8Addr, &stFrom.sin_addr, 4);
    /* A datagram cannot be held back in its socket: beyond the budget it is
     * refused at once. */
    if (!ADPT_HasRoom(pstAdpt, nullptr)) {
        BP_MSG_HEAD_S stHead;
        memcpy(&stHead, pu8Buf, sizeof(stHead));
        ADPT_SendRspHead(&stHead, stHead.u32SeqNum, &stPeer, BP_E_NOMEM, pstAdpt);
        return;
    }
    BP_MSG_HEAD_S *pstMsg = nullptr;
    uint32_t u32Ret = BP_CreateLengthMsg(pstAdpt->stMod.u32ModId, static_cast<uint32_t>(sRet), &pstMsg);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_CreateLengthMsg .err is %d", static_cast<int>(u32Ret));
        return;
    }
    memcpy(pstMsg, pu8Buf, static_cast<size_t>(sRet));
    const ADPT_CLIENT_S stClient = {
        .stAddr = stPeer.stAddr, .u16Port = ntohs(stFrom.sin_port), .bLocal = ADPT_IsLoopback(&stPeer.stAddr) ? 1u : 0u};
    const ADPT_PROGRESS_S stProgress = {.u32RecvLen = 0, .u32BodyLen = u32BodyLen, .bComplete = 1};
    ADPT_PENDING_LOCK lk(pstAdpt);
    ADPT_MSG_CB_S *pstRec = nullptr;
    const uint32_t u32InnerSeq = VMP_SeqGatewayForward(ADPT_GetSeqNum(), pstMsg->u32SeqNum);
    if (ADPT_AddMsgCB(&stPeer, pstMsg, pstAdpt, u32InnerSeq, &stProgress, &stClient, nullptr, &pstRec) != BP_OK) {
        BP_FreeMsgData(pstMsg);
        return;
    }
    ADPT_CompleteMsgCB(pstRec, pstAdpt);
}

/* Sockets the web server handed over, from the pipe. */
void __RecvNewConnFrmPipe(ADPT_MODULE_S *pstAdpt)
{
    int32_t as32Fd[64];
    for (;;) {
        ssize_t sRet = read(pstAdpt->as32Pipe[0], as32Fd, sizeof(as32Fd));
        if (sRet < 0 && errno == EINTR)
            continue;
        if (sRet < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                char szErr[128];
                CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "read pipe error:%s", ADPT_ErrText(errno, szErr, sizeof(szErr)));
            }
            return;
        }
        /* Writes of 4 bytes to a pipe are atomic, so reads give whole ones. */
        for (ssize_t i = 0; i < sRet / static_cast<ssize_t>(sizeof(int32_t)); i++)
            __ADPT_SetTcpKeepAlive(as32Fd[i], pstAdpt);
        if (sRet < static_cast<ssize_t>(sizeof(as32Fd)))
            return;
    }
}

void ADPT_DrainWake(int32_t s32Fd)
{
    uint64_t u64Val = 0;
    while (read(s32Fd, &u64Val, sizeof(u64Val)) > 0) {
    }
}

/* What an epoll event stands for: a connection (its record's address) or
 * one of these. */
enum ADPT_EP_TAG_E : uint64_t {
    ADPT_EP_PIPE = 1,
    ADPT_EP_WAKE = 2,
    ADPT_EP_TCP = 3,
    ADPT_EP_UDP = 4,
};

void ADPT_EpollCtl(ADPT_MODULE_S *pstAdpt, int s32Op, int32_t s32Fd, uint32_t u32Events, uint64_t u64Data)
{
    struct epoll_event stEv = {};
    stEv.events = u32Events;
    stEv.data.u64 = u64Data;
    if (epoll_ctl(pstAdpt->s32EpollFd, s32Op, s32Fd, &stEv) != 0 && s32Op != EPOLL_CTL_DEL)
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to call epoll_ctl .err is %d", errno);
}

/* The receive thread's own view of its wait set. */
struct ADPT_RECV_S {
    int32_t s32TcpFd = -1;
    int32_t s32UdpFd = -1;
    uint32_t u32UdpEvents = 0;
    bool bHold = false;     /* the backlog held reading when last looked at */
    bool bKeptWork = false; /* a connection has kept bytes and room again */
};

/* What a connection is waited for; true when it kept bytes it can frame
 * now. An invalid connection is not read; it is only watched so that it
 * goes as soon as its peer does. A connection is read only while it and
 * the gateway have room for its requests (and no backlog holds reading),
 * and not once its stream is lost. Connection and out locks held. */
bool ADPT_WatchConnLocked(ADPT_MODULE_S *pstAdpt, ADPT_TCP_CONN_S *pstConn, bool bHold)
{
    bool bKept = false;
    uint32_t u32Events = EPOLLRDHUP;
    const bool bReadable = pstConn->bInvalid == 0 && !pstConn->bCloseAfterFlush;
    /* A body under way is read to its end whatever the budget: it was
     * counted with its header, and its timer runs. */
    const bool bRoom = pstConn->u32BodyLeft != 0 || (!bHold && ADPT_HasRoom(pstAdpt, pstConn));
    if (bReadable && bRoom) {
        if (pstConn->vecIn.empty())
            u32Events = EPOLLIN;
        else
            bKept = true;
    }
    if (bReadable && !bRoom) {
        pstConn->bHeld = true;
    } else if (pstConn->bHeld) {
        pstConn->bHeld = false;
        pstConn->u64HeldMs = SYS_ClockMonoMs();
    }
    /* Output a sender is writing is its business until it hands the rest
     * back. */
    if (!pstConn->dqOut.empty() && !pstConn->bWriting) {
        u32Events |= EPOLLOUT;
        /* From now on the socket's readiness is the client's part. */
        if (!pstConn->bOutBlocked) {
            pstConn->bOutBlocked = true;
            pstConn->u64OutSinceMs = SYS_ClockMonoMs();
        }
    }
    if (u32Events != pstConn->u32EpEvents) {
        ADPT_EpollCtl(pstAdpt, pstConn->u32EpEvents == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, pstConn->s32Fd, u32Events,
                      reinterpret_cast<uintptr_t>(pstConn));
        pstConn->u32EpEvents = u32Events;
    }
    return bKept;
}

void ADPT_WatchConn(ADPT_MODULE_S *pstAdpt, ADPT_RECV_S *pstRecv, ADPT_TCP_CONN_S *pstConn)
{
    const bool bHold = ADPT_ReadingHeld(pstAdpt);
    std::lock_guard<std::mutex> lk(pstAdpt->mtxConn);
    std::lock_guard<std::mutex> lkOut(pstAdpt->mtxOut);
    if (ADPT_WatchConnLocked(pstAdpt, pstConn, bHold))
        pstRecv->bKeptWork = true;
}

/* Every connection and the datagram socket, after a wake-up: room, output,
 * validity or the backlog may have changed for any of them. */
void ADPT_WatchAll(ADPT_MODULE_S *pstAdpt, ADPT_RECV_S *pstRecv)
{
    /* With requests waiting for room in the queue, no more are read: the
     * clients wait in their sockets until the processing thread catches up
     * and wakes this thread. */
    const bool bHold = ADPT_ReadingHeld(pstAdpt);
    pstRecv->bHold = bHold;
    const uint32_t u32UdpEvents = bHold ? 0u : static_cast<uint32_t>(EPOLLIN);
    if (pstRecv->s32UdpFd >= 0 && u32UdpEvents != pstRecv->u32UdpEvents) {
        ADPT_EpollCtl(pstAdpt, EPOLL_CTL_MOD, pstRecv->s32UdpFd, u32UdpEvents, ADPT_EP_UDP);
        pstRecv->u32UdpEvents = u32UdpEvents;
    }
    std::lock_guard<std::mutex> lk(pstAdpt->mtxConn);
    std::lock_guard<std::mutex> lkOut(pstAdpt->mtxOut);
    for (ADPT_TCP_CONN_S *pstConn = pstAdpt->stConnHead.pstNext; pstConn != &pstAdpt->stConnHead;
         pstConn = pstConn->pstNext)
        if (ADPT_WatchConnLocked(pstAdpt, pstConn, bHold))
        pstRecv->bKeptWork = true;
}

/* Listening sockets that came or went with a port change. */
void ADPT_SyncServers(ADPT_MODULE_S *pstAdpt, ADPT_RECV_S *pstRecv)
{
    std::lock_guard<std::mutex> lk(pstAdpt->mtxServer);
    for (int s32Fd : pstAdpt->vecRetiredFds) {
        ADPT_EpollCtl(pstAdpt, EPOLL_CTL_DEL, s32Fd, 0, 0);
        close(s32Fd);
    }
    pstAdpt->vecRetiredFds.clear();
    const int32_t s32TcpFd = pstAdpt->bTcpServer != 0 ? pstAdpt->s32TcpFd : -1;
    if (s32TcpFd != pstRecv->s32TcpFd && s32TcpFd >= 0)
        ADPT_EpollCtl(pstAdpt, EPOLL_CTL_ADD, s32TcpFd, EPOLLIN, ADPT_EP_TCP);
    pstRecv->s32TcpFd = s32TcpFd;
    const int32_t s32UdpFd = pstAdpt->bUdpServer != 0 ? pstAdpt->s32UdpFd : -1;
    if (s32UdpFd != pstRecv->s32UdpFd && s32UdpFd >= 0) {
        /* Its interest is set with the others'. */
        ADPT_EpollCtl(pstAdpt, EPOLL_CTL_ADD, s32UdpFd, 0, ADPT_EP_UDP);
        pstRecv->u32UdpEvents = 0;
    }
    pstRecv->s32UdpFd = s32UdpFd;
}

/* The events of one connection; false when it was dropped. */
bool ADPT_ServeConn(ADPT_MODULE_S *pstAdpt, ADPT_TCP_CONN_S *pstConn, uint32_t u32Events, uint8_t *pu8Buf)
{
    bool bInvalid = false;
    {
        /* A connection marked invalid meanwhile is not read any more. */
        std::lock_guard<std::mutex> lk(pstAdpt->mtxConn);
        bInvalid = pstConn->bInvalid != 0;
    }
    if ((u32Events & EPOLLOUT) != 0) {
        const ADPT_OUT_E enOut = ADPT_WriteOut(pstAdpt, pstConn);
        if (enOut == ADPT_OUT_FAILED) {
            ADPT_DropConn(pstAdpt, pstConn);
            return false;
        }
        bool bLast = false;
        if (enOut == ADPT_OUT_EMPTY) {
            std::lock_guard<std::mutex> lk(pstAdpt->mtxOut);
            bLast = pstConn->bCloseAfterFlush;
        }
        if (bLast) {
            /* Its last answer is out. */
            CORE_LOG(BP_LOG_NOTICE, BP_E_GENERAL, "Connection(%d) closed: %s", pstConn->s32Fd, "stream out of step");
            ADPT_DropConn(pstAdpt, pstConn);
            return false;
        }
    }
    /* A socket that failed or was reset has no one left to answer. */
    if (!bInvalid && (u32Events & (EPOLLHUP | EPOLLERR)) == 0 && (u32Events & EPOLLIN) != 0)
        return ADPT_ProcTcpMsg(pstAdpt, pstConn, pu8Buf);
    if ((u32Events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) == 0)
        return true;
    int s32Err = 0;
    socklen_t ulLen = sizeof(s32Err);
    int s32Ret = getsockopt(pstConn->s32Fd, SOL_SOCKET, SO_ERROR, &s32Err, &ulLen);
    CORE_LOG(BP_LOG_NOTICE, BP_E_GENERAL, "getsockopt find invalid fd is %d, Errno is %d, iret is %d",
             pstConn->s32Fd, s32Err, s32Ret);
    ADPT_DropConn(pstAdpt, pstConn);
    return false;
}

/* Connections that kept bytes back for want of room and have room again. */
void ADPT_ServeKept(ADPT_MODULE_S *pstAdpt, ADPT_RECV_S *pstRecv, uint8_t *pu8Buf)
{
    pstRecv->bKeptWork = false;
    const bool bHold = ADPT_ReadingHeld(pstAdpt);
    /* The list changes only on this thread. */
    ADPT_TCP_CONN_S *pstConn = pstAdpt->stConnHead.pstNext;
    while (pstConn != &pstAdpt->stConnHead) {
        ADPT_TCP_CONN_S *pstNext = pstConn->pstNext;
        bool bKept = false;
        if (!pstConn->vecIn.empty() && !bHold && ADPT_HasRoom(pstAdpt, pstConn)) {
            std::lock_guard<std::mutex> lk(pstAdpt->mtxConn);
            std::lock_guard<std::mutex> lkOut(pstAdpt->mtxOut);
            bKept = pstConn->bInvalid == 0 && !pstConn->bCloseAfterFlush;
        }
        if (bKept && ADPT_ProcTcpMsg(pstAdpt, pstConn, pu8Buf))
            ADPT_WatchConn(pstAdpt, pstRecv, pstConn);
        pstConn = pstNext;
    }
}

/* Why a connection is closed by the sweep, nullptr to keep it; else
 * *pu64Due is lowered to when it has to be looked at next. */
const char *ADPT_SweepReason(ADPT_MODULE_S *pstAdpt, ADPT_TCP_CONN_S *pstConn, uint64_t u64Now, uint64_t *pu64Due)
{
    auto fnDue = [&](uint64_t u64At) {
        if (u64At < *pu64Due)
            *pu64Due = u64At;
    };
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxOut);
        if (pstConn->bOutOverflow)
            return "output queue full";
        if (pstConn->bOutFailed)
            return "output failed";
        /* Only a socket that refused bytes counts: output this thread has
         * not come to yet is not the client's fault. */
        if (!pstConn->dqOut.empty() && pstConn->bOutBlocked) {
            if (u64Now - pstConn->u64OutSinceMs >= ADPT_OUT_STALL_MS)
                return "output not taken";
            fnDue(pstConn->u64OutSinceMs + ADPT_OUT_STALL_MS);
        }
        if (pstConn->bCloseAfterFlush && pstConn->dqOut.empty())
            return "stream out of step";
    }
    if (pstConn->bHeld)
        return nullptr;
    const uint64_t u64Last = ADPT_LastActiveMs(pstConn);
    if (!pstConn->bHadReq) {
        if (u64Now - u64Last >= ADPT_FIRST_REQ_MS)
            return "no request";
        fnDue(u64Last + ADPT_FIRST_REQ_MS);
        return nullptr;
    }
    if (ADPT_HasLiveLogin(pstConn)) {
        /* A login can end without a word to the gateway: look again. */
        const uint64_t u64At = u64Last + ADPT_IDLE_MS;
        fnDue(u64At > u64Now + ADPT_SWEEP_MS ? u64At : u64Now + ADPT_SWEEP_MS);
        return nullptr;
    }
    if (u64Now - u64Last >= ADPT_IDLE_MS)
        return "idle without a login";
    fnDue(u64Last + ADPT_IDLE_MS);
    return nullptr;
}

/* The sweep's platform timer goes off at the next deadline: moved only
 * when that deadline changes. */
void ADPT_ArmSweep(ADPT_MODULE_S *pstAdpt, uint64_t u64Now, uint64_t u64Due)
{
    if (pstAdpt->u32SweepTimerId == 0 || u64Due == pstAdpt->u64SweepDueMs)
        return;
    const uint64_t u64In = u64Due > u64Now ? u64Due - u64Now : 1;
    BP_TMR_S stTmr = {.u32Type = BP_TMR_PERIODIC,
                      .u32Expire = static_cast<uint32_t>(u64In),
                      .pfnProc = ADPT_TmrSweepProc,
                      .pArg = pstAdpt,
                      .u32TimerId = pstAdpt->u32SweepTimerId};
    if (BP_TMR_ModifyTimerExpr(pstAdpt->stMod.hModHandle, &stTmr) == BP_OK)
        pstAdpt->u64SweepDueMs = u64Due;
}

/* Closes the connections that stay idle, that stopped taking their output
 * or whose stream is lost; gives memory held for a burst back to the
 * system once it drained. */
void ADPT_Sweep(ADPT_MODULE_S *pstAdpt)
{
    const uint64_t u64Now = SYS_ClockMonoMs();
    uint64_t u64Due = u64Now + ADPT_IDLE_MS;
    std::vector<std::pair<ADPT_TCP_CONN_S *, const char *>> vecGone;
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxConn);
        for (ADPT_TCP_CONN_S *pstConn = pstAdpt->stConnHead.pstNext; pstConn != &pstAdpt->stConnHead;
             pstConn = pstConn->pstNext) {
            const char *pszWhy = ADPT_SweepReason(pstAdpt, pstConn, u64Now, &u64Due);
            if (pszWhy != nullptr)
                vecGone.emplace_back(pstConn, pszWhy);
        }
    }
    for (const auto &stGone : vecGone) {
        CORE_LOG(BP_LOG_NOTICE, BP_E_GENERAL, "Connection(%d) closed: %s", stGone.first->s32Fd, stGone.second);
        ADPT_DropConn(pstAdpt, stGone.first);
    }
    ADPT_ArmSweep(pstAdpt, u64Now, u64Due);
    const uint64_t u64Peak = pstAdpt->u64PendPeak.load();
    const uint64_t u64Bytes = pstAdpt->u64PendBytes.load();
    if (u64Peak >= ADPT_TRIM_PEAK && u64Bytes <= u64Peak / 8) {
        pstAdpt->u64PendPeak.store(u64Bytes);
        (void)malloc_trim(0);
    }
}

/* The requests this round queued: a few with no batch under way are
 * routed here at once (a client waiting for each answer then costs one
 * thread hand-off less), else the processing thread is woken once for all
 * of them, so a burst is routed while this thread reads on. */
void ADPT_KickProc(ADPT_MODULE_S *pstAdpt)
{
    bool bQueued = false;
    {
        ADPT_PENDING_LOCK lk(pstAdpt);
        bQueued = pstAdpt->bQueuedInRound;
        pstAdpt->bQueuedInRound = false;
    }
    if (bQueued && !ADPT_ProcInline(pstAdpt, ADPT_INLINE_MAX))
        pstAdpt->cvQueue.notify_one();
}

void ADPT_AcceptConns(ADPT_MODULE_S *pstAdpt, ADPT_RECV_S *pstRecv)
{
    for (uint32_t i = 0; i < ADPT_ACCEPT_BURST; i++) {
        int s32Fd = accept4(pstRecv->s32TcpFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (s32Fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to call accept .err is %d", errno);
            return;
        }
        __ADPT_SetTcpKeepAlive(s32Fd, pstAdpt);
    }
}

/* The receive thread: waits on every socket at once (epoll), serves the
 * connections that are ready, then the listeners, hand-overs and wake-ups,
 * and wakes the processing thread once for all requests queued in that
 * round. Interest changes only where something changed: a served
 * connection, or all of them after a wake-up. */
void *ADPT_RecvMsg(void *pArg)
{
    auto *pstAdpt = static_cast<ADPT_MODULE_S *>(pArg);
    pthread_setname_np(pthread_self(), "adpt:recv");
    std::vector<uint8_t> vecBuf(ADPT_RECV_BUF_LEN);
    ADPT_RECV_S stRecv;
    ADPT_EpollCtl(pstAdpt, EPOLL_CTL_ADD, pstAdpt->as32Pipe[0], EPOLLIN, ADPT_EP_PIPE);
    ADPT_EpollCtl(pstAdpt, EPOLL_CTL_ADD, pstAdpt->s32WakeFd, EPOLLIN, ADPT_EP_WAKE);
    ADPT_SyncServers(pstAdpt, &stRecv);
    ADPT_WatchAll(pstAdpt, &stRecv);
    std::vector<struct epoll_event> vecEv(ADPT_EP_BATCH);
    while (pstAdpt->bStop.load() == 0) {
        const int s32Timeout = stRecv.bKeptWork ? 0 : ADPT_POLL_MS;
        const int s32Num = epoll_wait(pstAdpt->s32EpollFd, vecEv.data(), static_cast<int>(vecEv.size()), s32Timeout);
        /* A quiet second is a wake-up too: the sweep looks round. */
        bool bWoken = s32Num == 0 && s32Timeout != 0;
        uint32_t u32Special = 0;
        /* Connections first: admitting may drop connections of this round. */
        for (int i = 0; i < s32Num; i++) {
            const uint64_t u64Tag = vecEv[static_cast<size_t>(i)].data.u64;
            if (u64Tag <= ADPT_EP_UDP) {
                u32Special |= 1u << u64Tag;
                continue;
            }
            auto *pstConn = reinterpret_cast<ADPT_TCP_CONN_S *>(static_cast<uintptr_t>(u64Tag));
            if (ADPT_ServeConn(pstAdpt, pstConn, vecEv[static_cast<size_t>(i)].events, vecBuf.data()))
                ADPT_WatchConn(pstAdpt, &stRecv, pstConn);
        }
        if (stRecv.bKeptWork)
            ADPT_ServeKept(pstAdpt, &stRecv, vecBuf.data());
        if ((u32Special & (1u << ADPT_EP_WAKE)) != 0) {
            ADPT_DrainWake(pstAdpt->s32WakeFd);
            bWoken = true;
        }
        if ((u32Special & (1u << ADPT_EP_PIPE)) != 0)
            __RecvNewConnFrmPipe(pstAdpt);
        if ((u32Special & (1u << ADPT_EP_TCP)) != 0 && stRecv.s32TcpFd >= 0)
            ADPT_AcceptConns(pstAdpt, &stRecv);
        if ((u32Special & (1u << ADPT_EP_UDP)) != 0 && stRecv.s32UdpFd >= 0) {
            bool bMore = true;
            for (uint32_t i = 0; i < ADPT_UDP_BURST && bMore; i++)
                __ProcUdpMsg(pstAdpt, stRecv.s32UdpFd, vecBuf.data(), &bMore);
        }
        ADPT_KickProc(pstAdpt);
        if (bWoken) {
            ADPT_SyncServers(pstAdpt, &stRecv);
            /* Before the sweep: it reads who is held back. */
            ADPT_WatchAll(pstAdpt, &stRecv);
            ADPT_Sweep(pstAdpt);
        } else if (stRecv.bHold != ADPT_ReadingHeld(pstAdpt)) {
            ADPT_WatchAll(pstAdpt, &stRecv);
        }
    }
    ADPT_ThreadExit(pstAdpt);
    return nullptr;
}

} // namespace

/* ---- Servers -------------------------------------------------------------------- */

uint32_t ADPT_CreateUdpServer(uint16_t u16Port, ADPT_MODULE_S *pstAdpt)
{
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxServer);
        if (pstAdpt->bUdpServer != 0)
            return BP_OK;
    }
    int32_t s32Fd = -1;
    uint32_t u32Ret = ADPT_OpenUdp(u16Port, &s32Fd);
    if (u32Ret != BP_OK)
        return u32Ret;
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxServer);
        pstAdpt->s32UdpFd = s32Fd;
        pstAdpt->bUdpServer = 1;
        pstAdpt->u16Port = u16Port;
    }
    ADPT_WakeRecv(pstAdpt);
    return BP_OK;
}

namespace {

/* A periodic platform timer of the gateway: 0 or the failing code, logged. */
uint32_t ADPT_RegPeriodic(ADPT_MODULE_S *pstAdpt, uint32_t u32Ms, void (*pfnProc)(uint32_t, void *),
                          uint32_t *pu32TimerId)
{
    BP_TMR_S stTmr = {.u32Type = BP_TMR_PERIODIC, .u32Expire = u32Ms, .pfnProc = pfnProc, .pArg = pstAdpt, .u32TimerId = 0};
    uint32_t u32Ret = BP_TMR_RegTimerProc(pstAdpt->stMod.hModHandle, &stTmr);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to BP_TMR_RegTimerProc.err is %u", u32Ret);
        return u32Ret;
    }
    *pu32TimerId = stTmr.u32TimerId;
    return BP_OK;
}

} // namespace

uint32_t ADPT_CreateTcpServer(uint16_t u16Port, ADPT_MODULE_S *pstAdpt)
{
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxServer);
        if (pstAdpt->bTcpServer != 0)
            return BP_OK;
    }
    int32_t s32Fd = -1;
    uint32_t u32Ret = ADPT_OpenTcp(u16Port, &s32Fd);
    if (u32Ret != BP_OK)
        return u32Ret;
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxServer);
        pstAdpt->s32TcpFd = s32Fd;
        pstAdpt->bTcpServer = 1;
        pstAdpt->u16Port = u16Port;
    }
    ADPT_WakeRecv(pstAdpt);
    if (pstAdpt->u32BakTimerId == 0) {
        uint32_t u32TimerId = 0;
        u32Ret = ADPT_RegPeriodic(pstAdpt, ADPT_NIC_CHECK_MS, ADPT_TmrBakProc, &u32TimerId);
        if (u32Ret != BP_OK)
            return u32Ret;
        pstAdpt->u32BakTimerId = u32TimerId;
        u32Ret = ADPT_RegPeriodic(pstAdpt, ADPT_SWEEP_MS, ADPT_TmrSweepProc, &u32TimerId);
        if (u32Ret != BP_OK)
            return u32Ret;
        pstAdpt->u32SweepTimerId = u32TimerId;
    }
    return BP_OK;
}

uint32_t ADPT_OpenServers(uint16_t u16Port, int32_t *ps32TcpFd, int32_t *ps32UdpFd)
{
    int32_t s32UdpFd = -1;
    uint32_t u32Ret = ADPT_OpenUdp(u16Port, &s32UdpFd);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to create UDP server, err=%u.", u32Ret);
        return u32Ret;
    }
    int32_t s32TcpFd = -1;
    u32Ret = ADPT_OpenTcp(u16Port, &s32TcpFd);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to create TCP server, err=%u.", u32Ret);
        close(s32UdpFd);
        return u32Ret;
    }
    *ps32TcpFd = s32TcpFd;
    *ps32UdpFd = s32UdpFd;
    return BP_OK;
}

void ADPT_SwapServers(ADPT_MODULE_S *pstAdpt, int32_t s32TcpFd, int32_t s32UdpFd, uint16_t u16Port)
{
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxServer);
        if (pstAdpt->bTcpServer != 0)
            pstAdpt->vecRetiredFds.push_back(pstAdpt->s32TcpFd);
        if (pstAdpt->bUdpServer != 0)
            pstAdpt->vecRetiredFds.push_back(pstAdpt->s32UdpFd);
        pstAdpt->s32TcpFd = s32TcpFd;
        pstAdpt->s32UdpFd = s32UdpFd;
        pstAdpt->bTcpServer = 1;
        pstAdpt->bUdpServer = 1;
        pstAdpt->u16Port = u16Port;
    }
    ADPT_WakeRecv(pstAdpt);
}

uint32_t ADPT_StartRecvMsg(ADPT_MODULE_S *pstAdpt)
{
    ADPT_SetNonBlock(pstAdpt->as32Pipe[0]);
    pstAdpt->s32EpollFd = epoll_create1(EPOLL_CLOEXEC);
    if (pstAdpt->s32EpollFd < 0) {
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to call epoll_create1 .err is %d", errno);
        return BP_E_FAILED;
    }
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxThr);
        pstAdpt->u32Threads++;
    }
    uint32_t u32Ret = BP_thr_create(ADPT_RecvMsg, pstAdpt);
    if (u32Ret != BP_OK) {
        CORE_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_thr_create .err is %d", static_cast<int>(u32Ret));
        ADPT_ThreadExit(pstAdpt);
    }
    return u32Ret;
}

void ADPT_WakeRecv(ADPT_MODULE_S *pstAdpt)
{
    uint64_t u64One = 1;
    /* A full counter already wakes the thread. */
    (void)!write(pstAdpt->s32WakeFd, &u64One, sizeof(u64One));
}

/* ---- Hand-over, invalidation and the 30 s check ------------------------------- */

void ADPT_RecvSockFromHttp(int s32Sock, void *pArg)
{
    auto *pstAdpt = static_cast<ADPT_MODULE_S *>(pArg);
    const int32_t s32Fd = s32Sock;
    const auto *pu8Data = reinterpret_cast<const uint8_t *>(&s32Fd);
    size_t ulDone = 0;
    while (ulDone < sizeof(s32Fd)) {
        ssize_t sRet = write(pstAdpt->as32Pipe[1], pu8Data + ulDone, sizeof(s32Fd) - ulDone);
        if (sRet > 0) {
            ulDone += static_cast<size_t>(sRet);
            continue;
        }
        if (sRet < 0 && errno == EINTR)
            continue;
        char szErr[128];
        CORE_LOG(BP_LOG_ERROR, BP_E_FAILED, "Fail to write fd to pipe:%s", ADPT_ErrText(errno, szErr, sizeof(szErr)));
        close(s32Sock);
        return;
    }
}

void ADPT_SetAllTcpConnectInvalid(ADPT_MODULE_S *pstAdpt)
{
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxConn);
        for (ADPT_TCP_CONN_S *pstConn = pstAdpt->stConnHead.pstNext; pstConn != &pstAdpt->stConnHead;
             pstConn = pstConn->pstNext)
            pstConn->bInvalid = 1;
    }
    ADPT_WakeRecv(pstAdpt);
}

void ADPT_TmrBakProc(uint32_t, void *pArg)
{
    auto *pstAdpt = static_cast<ADPT_MODULE_S *>(pArg);
    bool bChanged = false;
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxConn);
        for (ADPT_TCP_CONN_S *pstConn = pstAdpt->stConnHead.pstNext; pstConn != &pstAdpt->stConnHead;
             pstConn = pstConn->pstNext) {
            if (pstConn->bInvalid != 0 || pstConn->szNicName[0] == '\0' || __Adpt_IsSocketIPValid(pstConn) != 0)
                continue;
            char szAddr[64] = {};
            (void)BP_inet_ntop(&pstConn->stLocalAddr, szAddr, sizeof(szAddr));
            CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid ServerIP:%s haved deleted succussly.", szAddr);
            pstConn->bInvalid = 1;
            bChanged = true;
        }
    }
    if (bChanged)
        ADPT_WakeRecv(pstAdpt);
}

void ADPT_CloseAllConn(ADPT_MODULE_S *pstAdpt)
{
    std::lock_guard<std::mutex> lk(pstAdpt->mtxConn);
    while (pstAdpt->stConnHead.pstNext != &pstAdpt->stConnHead) {
        ADPT_TCP_CONN_S *pstConn = pstAdpt->stConnHead.pstNext;
        ADPT_ListDel(pstConn);
        close(pstConn->s32Fd);
        ADPT_FreeConn(pstConn);
    }
    pstAdpt->u32ConnNum = 0;
    std::lock_guard<std::mutex> lkOut(pstAdpt->mtxOut);
    pstAdpt->mapConnByFd.clear();
}

void ADPT_CloseAfterFlush(ADPT_MODULE_S *pstAdpt, ADPT_TCP_CONN_S *pstConn)
{
    {
        std::lock_guard<std::mutex> lk(pstAdpt->mtxOut);
        pstConn->bCloseAfterFlush = true;
    }
    ADPT_WakeRecv(pstAdpt);
}

void ADPT_TmrSweepProc(uint32_t, void *pArg)
{
    ADPT_WakeRecv(static_cast<ADPT_MODULE_S *>(pArg));
}
