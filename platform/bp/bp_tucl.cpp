/*
 * Forwarding connections over real TCP and UDP sockets.
 *
 * Locks: g_stTucl.mtx guards the tables (groups, connections, id counters);
 * mtxDeliver serialises BP_TUCL_HandleMsg, which holds it (and only it)
 * while callbacks run; each connection's mtxSend keeps its sends whole.
 * A connection record is shared: closing it takes it out of the tables and
 * shuts the socket down at once, but the descriptor is closed only when the
 * last holder (a delivery or a send in progress) lets go, so no descriptor
 * number is reused under a reader.
 */
#include "platform/bp/bp_tucl.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/bp/bp_log.h"

namespace {

struct TuclConn {
    int s32Fd = -1;
    BP_TUCL_CB_S stCb{};          /* as connected: ids, remote, type, callback */
    std::atomic<bool> bClosed{false};
    std::atomic<bool> bEnded{false}; /* TCP peer ended or failed: nothing more to read */
    std::mutex mtxSend;

    TuclConn() = default;
    TuclConn(const TuclConn &) = delete;
    TuclConn &operator=(const TuclConn &) = delete;
    ~TuclConn()
    {
        if (s32Fd >= 0)
            close(s32Fd);
    }
};
using ConnPtr = std::shared_ptr<TuclConn>;

struct TuclState {
    std::mutex mtx;
    std::map<uint32_t, ConnPtr> mapConns;             /* by control block id */
    std::map<uint32_t, std::set<uint32_t>> mapGroups; /* group id -> its control block ids */
    uint32_t u32NextCbId = 1;
    uint32_t u32NextGroupId = 1;

    std::mutex mtxDeliver;
    std::vector<uint8_t> vecReadBuf; /* mtxDeliver */
};

TuclState &Tucl()
{
    static TuclState *s_pst = new TuclState(); /* never destroyed: threads may outlive main */
    return *s_pst;
}

/* The next free id after *pu32Next: non-zero and not in use. Table lock held. */
template <class M>
uint32_t TakeId(uint32_t *pu32Next, const M &mapInUse)
{
    for (;;) {
        uint32_t u32Id = (*pu32Next)++;
        if (u32Id != 0 && mapInUse.count(u32Id) == 0)
            return u32Id;
    }
}

/* Waits real time for the socket to become ready for ev. */
bool WaitSock(int s32Fd, short s16Events, uint32_t u32Ms)
{
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(u32Ms);
    for (;;) {
        auto tNow = std::chrono::steady_clock::now();
        if (tNow >= tEnd)
            return false;
        struct pollfd stPfd = {.fd = s32Fd, .events = s16Events, .revents = 0};
        int s32Wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - tNow).count()) + 1;
        int s32Ret = poll(&stPfd, 1, s32Wait);
        if (s32Ret > 0)
            return true;
        if (s32Ret < 0 && errno != EINTR)
            return false;
    }
}

/* A socket connected to the remote: the descriptor (non-blocking,
 * close-on-exec) or -1. */
int OpenSock(const BP_TUCL_CB_S *pstCb)
{
    const bool bTcp = pstCb->u32ConnType == BP_TUCL_CONN_TCP;
    int s32Fd = socket(AF_INET, (bTcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s32Fd < 0) {
        BP_LOG(BP_LOG_ERROR, BP_E_FAILED, BP_LOG_CHL_CORE, "TUCL socket failed, errno %d", errno);
        return -1;
    }
    struct sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = pstCb->u16RemotePort;
    stAddr.sin_addr.s_addr = pstCb->u32RemoteIp;
    int s32Ret = connect(s32Fd, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr));
    if (s32Ret != 0 && bTcp && errno == EINPROGRESS) {
        int s32Err = ETIMEDOUT;
        socklen_t ulLen = sizeof(s32Err);
        if (WaitSock(s32Fd, POLLOUT, BP_TUCL_CONNECT_MS))
            (void)getsockopt(s32Fd, SOL_SOCKET, SO_ERROR, &s32Err, &ulLen);
        errno = s32Err;
        s32Ret = s32Err == 0 ? 0 : -1;
    }
    if (s32Ret != 0) {
        BP_LOG(BP_LOG_ERROR, BP_E_FAILED, BP_LOG_CHL_CORE, "TUCL connect to 0x%08x port %u failed, errno %d",
               ntohl(pstCb->u32RemoteIp), ntohs(pstCb->u16RemotePort), errno);
        close(s32Fd);
        return -1;
    }
    return s32Fd;
}

/* The connection of that id in that group, or none. */
ConnPtr FindConn(uint32_t u32GroupId, uint32_t u32CbId)
{
    TuclState &st = Tucl();
    std::lock_guard<std::mutex> lk(st.mtx);
    auto it = st.mapConns.find(u32CbId);
    if (it == st.mapConns.end() || it->second->stCb.u32GroupId != u32GroupId)
        return nullptr;
    return it->second;
}

/* Takes the connection out of the tables (table lock held); the group goes
 * with its last connection. */
void UnlinkLocked(TuclState &st, const ConnPtr &pConn)
{
    st.mapConns.erase(pConn->stCb.u32CtrlBlockId);
    auto itGrp = st.mapGroups.find(pConn->stCb.u32GroupId);
    if (itGrp != st.mapGroups.end()) {
        itGrp->second.erase(pConn->stCb.u32CtrlBlockId);
        if (itGrp->second.empty())
            st.mapGroups.erase(itGrp);
    }
    pConn->bClosed.store(true);
    (void)shutdown(pConn->s32Fd, SHUT_RDWR);
}

/* Reads and delivers what one connection has; returns the reads made. */
uint32_t DeliverConn(TuclState &st, const ConnPtr &pConn, uint32_t u32MaxReads)
{
    const bool bTcp = pConn->stCb.u32ConnType == BP_TUCL_CONN_TCP;
    uint32_t u32Reads = 0;
    while (u32Reads < u32MaxReads && !pConn->bClosed.load() && !pConn->bEnded.load()) {
        ssize_t sRet = recv(pConn->s32Fd, st.vecReadBuf.data(), st.vecReadBuf.size(), MSG_DONTWAIT);
        if (sRet < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            if (!bTcp && errno == ECONNREFUSED)
                continue; /* an earlier datagram found no listener; later ones may */
            if (bTcp)
                pConn->bEnded.store(true);
            break;
        }
        if (sRet == 0) {
            if (bTcp) {
                pConn->bEnded.store(true);
                break;
            }
            continue; /* an empty datagram carries nothing */
        }
        ++u32Reads;
        BP_TUCL_CB_S stCb = pConn->stCb;
        (void)stCb.pfnData(st.vecReadBuf.data(), static_cast<uint32_t>(sRet), &stCb);
    }
    return u32Reads;
}

} // namespace

uint32_t BP_TUCL_Connect(BP_TUCL_CB_S *pstCb)
{
    if (pstCb == nullptr || pstCb->pfnData == nullptr)
        return BP_E_NULL;
    if (pstCb->u32RemoteIp == 0 || pstCb->u16RemotePort == 0 ||
        (pstCb->u32ConnType != BP_TUCL_CONN_TCP && pstCb->u32ConnType != BP_TUCL_CONN_UDP))
        return BP_E_PARAM;
    auto pConn = std::make_shared<TuclConn>();
    pConn->s32Fd = OpenSock(pstCb);
    if (pConn->s32Fd < 0)
        return BP_E_FAILED;

    TuclState &st = Tucl();
    std::lock_guard<std::mutex> lk(st.mtx);
    uint32_t u32GroupId = pstCb->u32GroupId;
    if (u32GroupId == 0 || st.mapGroups.count(u32GroupId) == 0)
        u32GroupId = TakeId(&st.u32NextGroupId, st.mapGroups);
    const uint32_t u32CbId = TakeId(&st.u32NextCbId, st.mapConns);
    pConn->stCb = *pstCb;
    pConn->stCb.u32CtrlBlockId = u32CbId;
    pConn->stCb.u32GroupId = u32GroupId;
    st.mapConns.emplace(u32CbId, pConn);
    st.mapGroups[u32GroupId].insert(u32CbId);
    pstCb->u32CtrlBlockId = u32CbId;
    pstCb->u32GroupId = u32GroupId;
    return BP_OK;
}

uint32_t BP_TUCL_SendData(const BP_TUCL_SEND_S *pstSend)
{
    if (pstSend == nullptr || pstSend->pData == nullptr)
        return BP_E_NULL;
    if (pstSend->u32DataLen == 0)
        return BP_E_PARAM;
    ConnPtr pConn = FindConn(pstSend->u32GroupId, pstSend->u32CtrlBlockId);
    if (pConn == nullptr)
        return BP_E_NOTFOUND;
    std::lock_guard<std::mutex> lk(pConn->mtxSend);
    const auto *pu8 = static_cast<const uint8_t *>(pstSend->pData);
    if (pConn->stCb.u32ConnType == BP_TUCL_CONN_UDP) {
        ssize_t sRet;
        do {
            sRet = send(pConn->s32Fd, pu8, pstSend->u32DataLen, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (sRet < 0 && errno == EINTR);
        if (sRet != static_cast<ssize_t>(pstSend->u32DataLen)) {
            BP_LOG(BP_LOG_ERROR, BP_E_FAILED, BP_LOG_CHL_CORE, "TUCL datagram of %u bytes not sent, errno %d",
                   pstSend->u32DataLen, errno);
            return BP_E_FAILED;
        }
        return BP_OK;
    }
    uint32_t u32Off = 0;
    while (u32Off < pstSend->u32DataLen) {
        if (pConn->bClosed.load())
            return BP_E_NOTFOUND;
        ssize_t sRet = send(pConn->s32Fd, pu8 + u32Off, pstSend->u32DataLen - u32Off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sRet > 0) {
            u32Off += static_cast<uint32_t>(sRet);
            continue;
        }
        if (sRet < 0 && errno == EINTR)
            continue;
        if (sRet < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            WaitSock(pConn->s32Fd, POLLOUT, BP_TUCL_SEND_STALL_MS))
            continue;
        BP_LOG(BP_LOG_ERROR, BP_E_FAILED, BP_LOG_CHL_CORE,
               "TUCL send on block %u failed after %u of %u bytes, errno %d", pstSend->u32CtrlBlockId, u32Off,
               pstSend->u32DataLen, errno);
        return BP_E_FAILED;
    }
    return BP_OK;
}

uint32_t BP_TUCL_HandleMsg(uint32_t u32MaxReads, BP_TUCL_CB_S *pstCb)
{
    if (pstCb == nullptr)
        return BP_E_NULL;
    TuclState &st = Tucl();
    std::lock_guard<std::mutex> lkDeliver(st.mtxDeliver);
    std::vector<ConnPtr> vecConns;
    {
        std::lock_guard<std::mutex> lk(st.mtx);
        auto itGrp = st.mapGroups.find(pstCb->u32GroupId);
        if (itGrp == st.mapGroups.end())
            return BP_E_NOTFOUND;
        for (uint32_t u32CbId : itGrp->second)
            vecConns.push_back(st.mapConns.at(u32CbId));
    }
    if (st.vecReadBuf.empty())
        st.vecReadBuf.resize(BP_TUCL_READ_MAX);
    uint32_t u32Reads = 0;
    for (const ConnPtr &pConn : vecConns) {
        if (u32Reads >= u32MaxReads)
            break;
        u32Reads += DeliverConn(st, pConn, u32MaxReads - u32Reads);
    }
    return BP_OK;
}

uint32_t BP_TUCL_CloseConnect(BP_TUCL_CB_S *pstCb)
{
    if (pstCb == nullptr)
        return BP_E_NULL;
    TuclState &st = Tucl();
    std::lock_guard<std::mutex> lk(st.mtx);
    auto it = st.mapConns.find(pstCb->u32CtrlBlockId);
    if (it == st.mapConns.end() || it->second->stCb.u32GroupId != pstCb->u32GroupId)
        return BP_E_NOTFOUND;
    ConnPtr pConn = it->second;
    UnlinkLocked(st, pConn);
    return BP_OK;
}

uint32_t BP_TUCL_GetConnNum(uint32_t u32GroupId)
{
    TuclState &st = Tucl();
    std::lock_guard<std::mutex> lk(st.mtx);
    if (u32GroupId == 0)
        return static_cast<uint32_t>(st.mapConns.size());
    auto itGrp = st.mapGroups.find(u32GroupId);
    return itGrp == st.mapGroups.end() ? 0 : static_cast<uint32_t>(itGrp->second.size());
}

void BP_TUCL_ResetAll()
{
    TuclState &st = Tucl();
    std::lock_guard<std::mutex> lk(st.mtx);
    while (!st.mapConns.empty()) {
        ConnPtr pConn = st.mapConns.begin()->second;
        UnlinkLocked(st, pConn);
    }
    st.mapGroups.clear();
    st.u32NextCbId = 1;
    st.u32NextGroupId = 1;
}
