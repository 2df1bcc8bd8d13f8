/*
 * RTSP connection server: one thread polls the listening socket, an
 * eventfd and every client; it cuts each client's bytes into requests,
 * hands them to the session layer and writes the answers. The sockets are
 * the driver's (4873/4874/4875, closed with 0x1303), so an answer is
 * written under the socket's write lock and never lands inside a '$'
 * frame that "media" sends on the same connection.
 *
 * Locks: mtxQueue guards the module-answer and channel-event queues and the
 * write jobs (held only to link or take); mtxSession (ons_rtsp_session.cpp)
 * guards the sessions and is taken after mtxQueue is released, never while
 * it is held; mtxConns guards the connection list against the dumps and
 * test counters (the server thread is its only writer).
 */
#include "src/ons/ons_rtsp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "platform/drv/drv_vod.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/port_cfg.h"
#include "src/ons/ons.h"
#include "src/ons/ons_media.h"
#include "src/ons/ons_rtsp_internal.h"
#include "src/ons/railway_buffer.h"
#include "src/vmp_msg/vmp_msg_chl_talk.h"
#include "src/vmp_msg/vmp_msg_live.h"
#include "src/vmp_msg/vmp_msg_vod_session.h"

namespace {

constexpr uint32_t kMaxConns = 256;
/* One client address holds at most half the slots: a viewing client with
 * a connection per stream has room, and others always find some. */
constexpr uint32_t kMaxConnsPerSource = kMaxConns / 2;
/* A connection without a session is closed this long after its accept,
 * its last authorised request or the end of its last session: one that
 * only holds a slot (nothing sent, or only refused logins) goes soon. */
constexpr uint64_t kIdleMs = 5000;
constexpr uint32_t kReadMax = 512;
constexpr uint64_t kNoSessionMs = 10000;
constexpr uint64_t kCheckMs = 10000;
constexpr int kPollMs = 100;
constexpr uint32_t kRtspEvSysMajor = 1;
constexpr uint32_t kEvChlOffline = 128;
constexpr uint32_t kEvChlDeleted = 256;
constexpr size_t kTextsMax = 256; /* texts of handed-over sockets waiting */

struct OnsRtspConn {
    ONS_RTSP_FD_NODE_S stNode;
    RW_BUFFER_S *pstIn = nullptr;
    RW_BUFFER_S *pstOut = nullptr;
    uint32_t u32SkipLeft = 0; /* bytes of a client '$' frame still to skip */
    bool bClose = false;      /* close once the output is written */
    bool bHandedOver = false; /* the driver reads it; its texts come by the hook */
    std::vector<uint32_t> vecGates; /* playback tasks to open once the output is written */
};

struct OnsMsgFree {
    void operator()(BP_MSG_HEAD_S *pstMsg) const { BP_FreeMsgData(pstMsg); }
};
using OnsMsgPtr = std::unique_ptr<BP_MSG_HEAD_S, OnsMsgFree>;

struct OnsRtspWriteJob {
    int32_t s32Fd;
    std::string strText;
};

struct OnsRtspServer {
    int32_t s32ListenFd = -1;
    int s32EventFd = -1;
    std::thread thr;
    std::atomic<bool> bStop{false};
    std::atomic<uint8_t> u8ThreadState{0};
    std::thread::id idThread;
    std::atomic<uint32_t> u32IdleLoops{0}; /* read by the "rtsp-live" dump */
    uint64_t u64CheckDeadlineMs = 0;
    uint64_t u64NextConnId = 1;
    std::mutex mtxConns;
    std::list<OnsRtspConn> lstConns;
    std::mutex mtxQueue;
    std::deque<OnsMsgPtr> dqVmp;
    std::deque<std::vector<uint8_t>> dqEvents; /* resource codes, newest first */
    std::vector<OnsRtspWriteJob> vecJobs;
    std::deque<OnsRtspWriteJob> dqTexts; /* RTSP texts the driver read */
    std::atomic<uint32_t> u32VmpHandled{0};
};
OnsRtspServer g_stSrv;

void FormatAddr(const BP_ADDR_S &stAddr, char *pszOut, uint16_t *pu16Port)
{
    in_addr stIn{};
    memcpy(&stIn, stAddr.au8Addr, 4);
    if (inet_ntop(AF_INET, &stIn, pszOut, ONS_RTSP_ADDR_LEN) == nullptr)
        pszOut[0] = '\0';
    uint16_t u16Net = 0;
    memcpy(&u16Net, stAddr.au8Reserved, 2);
    *pu16Port = ntohs(u16Net);
}

void Wakeup()
{
    const uint64_t u64One = 1;
    if (g_stSrv.s32EventFd >= 0 && write(g_stSrv.s32EventFd, &u64One, sizeof(u64One)) != sizeof(u64One))
        ONS_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to write %d bytes", static_cast<int>(sizeof(u64One)));
}

OnsRtspConn *ConnOfFd(int32_t s32Fd)
{
    for (OnsRtspConn &stConn : g_stSrv.lstConns) {
        if (stConn.stNode.s32Fd == s32Fd)
            return &stConn;
    }
    return nullptr;
}

/* The PLAY answers are out: their tasks send from now on. */
void OpenGates(OnsRtspConn &stConn)
{
    if (stConn.vecGates.empty() || RW_Buffer_ReadableBytes(stConn.pstOut) != 0)
        return;
    for (uint32_t u32Task : stConn.vecGates) {
        DRV_VOD_TASK_S stTask{u32Task};
        const uint32_t u32Ret = DRV_VodCtl(DRV_VOD_GATE_OPEN, &stTask, sizeof(stTask));
        if (u32Ret != 0)
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Failed to open the gate of vod task %u.", u32Task);
    }
    stConn.vecGates.clear();
}

/* Writes what the socket takes now; the rest waits for the next POLLOUT.
 * False when the connection is broken. */
bool Flush(OnsRtspConn &stConn)
{
    const uint32_t u32Left = RW_Buffer_ReadableBytes(stConn.pstOut);
    if (u32Left == 0) {
        OpenGates(stConn);
        return true;
    }
    size_t ulSent = 0;
    const uint32_t u32Ret = DRV_SDSocketSendNow(stConn.stNode.s32Fd, RW_Buffer_Peek(stConn.pstOut), u32Left, &ulSent);
    if (u32Ret != 0) {
        /* A client that left (reset or closed) is no fault. */
        const int s32Err = errno;
        ONS_LOG(s32Err == ECONNRESET || s32Err == EPIPE ? BP_LOG_DETAIL : BP_LOG_ERROR, u32Ret,
                "Failed to write data, strerror is %s, iCliFd is %d.", strerror(s32Err), stConn.stNode.s32Fd);
        return false;
    }
    RW_Buffer_Retrieve(stConn.pstOut, static_cast<uint32_t>(ulSent));
    ONS_LOG(BP_LOG_DETAIL, 0, "[Write to %s] totals=%d, writed=%d, remain=%d", stConn.stNode.szPeer, u32Left,
            static_cast<int>(ulSent), u32Left - static_cast<uint32_t>(ulSent));
    OpenGates(stConn);
    return true;
}

void CloseSocket(int32_t s32Fd)
{
    DRV_SD_RTSP_CONN_S stBlk{};
    stBlk.s32Fd = s32Fd;
    const uint32_t u32Ret = DRV_SDCtl(DRV_SD_RTSP_DISCONNECT_IPC, &stBlk, sizeof(stBlk));
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Close fd(%d) fail, err is %s.", s32Fd, strerror(errno));
}

/* Unlinks a connection: its sessions are torn down, its nonces end, its
 * socket is closed. A last answer still in the output is tried once, and
 * unread input is drained so the close does not reset what was sent. */
void DelConn(std::list<OnsRtspConn>::iterator it)
{
    OnsRtspConn &stConn = *it;
    ONS_RTSP_DelSessionsOfConn(stConn.stNode.u64Id);
    ONS_RTSP_AuthConnGone(stConn.stNode.u64Id);
    if (RW_Buffer_ReadableBytes(stConn.pstOut) != 0)
        (void)DRV_SDSocketWrite(stConn.stNode.s32Fd, RW_Buffer_Peek(stConn.pstOut),
                                RW_Buffer_ReadableBytes(stConn.pstOut));
    (void)shutdown(stConn.stNode.s32Fd, SHUT_WR);
    char acDrain[512];
    while (recv(stConn.stNode.s32Fd, acDrain, sizeof(acDrain), MSG_DONTWAIT) > 0) {
    }
    CloseSocket(stConn.stNode.s32Fd);
    RW_Buffer_Destory(&stConn.pstIn);
    RW_Buffer_Destory(&stConn.pstOut);
    std::lock_guard lk(g_stSrv.mtxConns);
    g_stSrv.lstConns.erase(it);
}

void DelConnOfFd(int32_t s32Fd)
{
    for (auto it = g_stSrv.lstConns.begin(); it != g_stSrv.lstConns.end(); ++it) {
        if (it->stNode.s32Fd == s32Fd) {
            DelConn(it);
            return;
        }
    }
}

bool SameSource(const BP_ADDR_S &stA, const BP_ADDR_S &stB)
{
    return stA.u16Family == stB.u16Family && memcmp(stA.au8Addr, stB.au8Addr, sizeof(stA.au8Addr)) == 0;
}

uint32_t ConnsOf(const BP_ADDR_S &stPeer)
{
    uint32_t u32 = 0;
    for (const OnsRtspConn &stConn : g_stSrv.lstConns)
        u32 += SameSource(stConn.stNode.stPeer, stPeer) ? 1 : 0;
    return u32;
}

/* Whether a new connection from a source may have a slot. Each connection
 * holds buffers and a poll slot, so the slots are bounded; they are shared
 * fairly: one source holds at most half of them, and when all are taken
 * the source holding the most gives up a connection without a session
 * (one that never made an authorised request first, then the longest
 * idle), as long as it holds more than the newcomer's source would. */
bool MakeRoomFor(const BP_ADDR_S &stPeer)
{
    const uint32_t u32Own = ConnsOf(stPeer);
    if (u32Own >= kMaxConnsPerSource)
        return false;
    if (g_stSrv.lstConns.size() < kMaxConns)
        return true;
    const BP_ADDR_S *pstTop = nullptr;
    uint32_t u32Top = 0;
    for (const OnsRtspConn &stConn : g_stSrv.lstConns) {
        const uint32_t u32 = ConnsOf(stConn.stNode.stPeer);
        if (u32 > u32Top) {
            u32Top = u32;
            pstTop = &stConn.stNode.stPeer;
        }
    }
    if (pstTop == nullptr || u32Top <= u32Own + 1)
        return false;
    const BP_ADDR_S stTop = *pstTop;
    /* one that never made an authorised request first, then the longest idle */
    auto Before = [](const ONS_RTSP_FD_NODE_S &stA, const ONS_RTSP_FD_NODE_S &stB) {
        return stA.u32Authorised != stB.u32Authorised ? stA.u32Authorised < stB.u32Authorised
                                                      : stA.u64LastUseMs < stB.u64LastUseMs;
    };
    auto itIdle = g_stSrv.lstConns.end();
    for (auto it = g_stSrv.lstConns.begin(); it != g_stSrv.lstConns.end(); ++it) {
        if (SameSource(it->stNode.stPeer, stTop) && it->stNode.u32SessionCnt == 0 && !it->bHandedOver &&
            (itIdle == g_stSrv.lstConns.end() || Before(it->stNode, itIdle->stNode)))
            itIdle = it;
    }
    if (itIdle == g_stSrv.lstConns.end())
        return false;
    ONS_LOG(BP_LOG_NOTICE, 0, "Slots full, close the longest idle connection of %s for another source",
            itIdle->stNode.szPeer);
    DelConn(itIdle);
    return true;
}

void Accept()
{
    DRV_SD_RTSP_ACCEPT_S stBlk{};
    stBlk.s32ListenFd = g_stSrv.s32ListenFd;
    stBlk.u32KeepAlive = 1;
    stBlk.u32KeepIdle = 120;
    stBlk.u32KeepIntvl = 20;
    stBlk.u32KeepCnt = 3;
    const uint32_t u32Ret = DRV_SDCtl(DRV_SD_RTSP_SERVER_ACCEPT, &stBlk, sizeof(stBlk));
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Create client fd fail, err is %u", u32Ret);
        return;
    }
    OnsRtspConn stConn;
    stConn.stNode.s32Fd = stBlk.s32Fd;
    stConn.stNode.stLocal = stBlk.stLocal;
    stConn.stNode.stPeer = stBlk.stPeer;
    FormatAddr(stBlk.stLocal, stConn.stNode.szLocal, &stConn.stNode.u16LocalPort);
    FormatAddr(stBlk.stPeer, stConn.stNode.szPeer, &stConn.stNode.u16PeerPort);
    if (!MakeRoomFor(stBlk.stPeer)) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Too many connections, close the one from %s:%u", stConn.stNode.szPeer,
                stConn.stNode.u16PeerPort);
        CloseSocket(stBlk.s32Fd);
        return;
    }
    stConn.pstIn = RW_Buffer_Create();
    stConn.pstOut = RW_Buffer_Create();
    if (stConn.pstIn == nullptr || stConn.pstOut == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No memory.");
        RW_Buffer_Destory(&stConn.pstIn);
        RW_Buffer_Destory(&stConn.pstOut);
        CloseSocket(stBlk.s32Fd);
        return;
    }
    (void)fcntl(stBlk.s32Fd, F_SETFL, fcntl(stBlk.s32Fd, F_GETFL) | O_NONBLOCK);
    stConn.stNode.u64Id = g_stSrv.u64NextConnId++;
    stConn.stNode.u64LastUseMs = SYS_ClockMonoMs();
    stConn.stNode.u64NoSessionDeadlineMs = stConn.stNode.u64LastUseMs + kNoSessionMs;
    ONS_LOG(BP_LOG_DETAIL, 0, "New Connection from %s:%u", stConn.stNode.szPeer, stConn.stNode.u16PeerPort);
    std::lock_guard lk(g_stSrv.mtxConns);
    g_stSrv.lstConns.push_back(stConn);
}

/* A request too long for the framing: 400 with its CSeq when one can be
 * read, then the connection closes. */
void RefuseTooLong(OnsRtspConn &stConn)
{
    const uint32_t u32Len = RW_Buffer_ReadableBytes(stConn.pstIn);
    std::string strText(reinterpret_cast<const char *>(RW_Buffer_Peek(stConn.pstIn)), u32Len);
    ONS_RTSP_RSP_S stRsp{};
    stRsp.u16Status = 400;
    (void)ONS_RTSP_PeekCSeq(strText.c_str(), u32Len, &stRsp.u32CSeq);
    (void)ONS_RTSP_Send_Rsp(stConn.stNode.s32Fd, &stRsp);
    RW_Buffer_Retrieve(stConn.pstIn, u32Len);
    stConn.bClose = true;
}

/* Takes every whole request (and skips every client '$' frame) of the
 * input. */
void TakeRequests(OnsRtspConn &stConn)
{
    while (!stConn.bClose) {
        const uint32_t u32Have = RW_Buffer_ReadableBytes(stConn.pstIn);
        if (u32Have == 0)
            return;
        uint32_t u32Len = 0;
        const ONS_RTSP_FRAME_E enKind = ONS_RTSP_NextFrame(RW_Buffer_Peek(stConn.pstIn), u32Have, &u32Len);
        if (enKind == ONS_RTSP_FRAME_MORE)
            return;
        if (enKind == ONS_RTSP_FRAME_INTERLEAVED) {
            /* RTCP of a client playing over TCP: not ours to read, but a
             * sign of a live client. */
            ONS_RTSP_ConnAlive(stConn.stNode.u64Id);
            const uint32_t u32Take = u32Len < u32Have ? u32Len : u32Have;
            RW_Buffer_Retrieve(stConn.pstIn, u32Take);
            stConn.u32SkipLeft = u32Len - u32Take;
            continue;
        }
        if (enKind == ONS_RTSP_FRAME_TOO_LONG) {
            RefuseTooLong(stConn);
            return;
        }
        std::string strReq(reinterpret_cast<const char *>(RW_Buffer_Peek(stConn.pstIn)), u32Len);
        RW_Buffer_Retrieve(stConn.pstIn, u32Len);
        bool bTeardown = false;
        ONS_RTSP_RsqMsgProc(&stConn.stNode, strReq.c_str(), u32Len, &bTeardown);
        if (bTeardown) {
            ONS_LOG(BP_LOG_DETAIL, 0, "Tear Down to close.");
            stConn.bClose = true; /* requests behind it are dropped */
        }
    }
}

/* False when the connection is to be deleted now. */
bool ReadConn(OnsRtspConn &stConn)
{
    uint8_t au8Buf[kReadMax];
    const ssize_t lLen = recv(stConn.stNode.s32Fd, au8Buf, sizeof(au8Buf), MSG_DONTWAIT);
    if (lLen < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return true;
    if (lLen <= 0) {
        if (lLen < 0)
            ONS_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to read socket, err=%s", strerror(errno));
        return false;
    }
    if (stConn.bClose)
        return true; /* behind a TEARDOWN or a refused request: dropped */
    uint32_t u32Off = 0;
    if (stConn.u32SkipLeft != 0) {
        u32Off = stConn.u32SkipLeft < static_cast<uint32_t>(lLen) ? stConn.u32SkipLeft : static_cast<uint32_t>(lLen);
        stConn.u32SkipLeft -= u32Off;
    }
    if (RW_Buffer_Append(stConn.pstIn, au8Buf + u32Off, static_cast<uint32_t>(lLen) - u32Off) != 0) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to addpend buffer data.");
        return false;
    }
    TakeRequests(stConn);
    return true;
}

void DrainVmp()
{
    std::deque<OnsMsgPtr> dqTaken;
    {
        std::lock_guard lk(g_stSrv.mtxQueue);
        dqTaken.swap(g_stSrv.dqVmp);
    }
    for (OnsMsgPtr &pstMsg : dqTaken) {
        (void)ONS_RTSP_VmpRspProc(pstMsg.get());
        g_stSrv.u32VmpHandled++;
    }
}

void DrainEvents()
{
    std::deque<std::vector<uint8_t>> dqTaken;
    {
        std::lock_guard lk(g_stSrv.mtxQueue);
        dqTaken.swap(g_stSrv.dqEvents);
    }
    for (const std::vector<uint8_t> &vec : dqTaken) {
        VMP_RES_CODE_S stCode{};
        memcpy(&stCode, vec.data(), sizeof(stCode));
        const uint32_t u32Chl = ONS_MEDIA_ChlOfResCode(&stCode);
        if (u32Chl == 0) {
            ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param.");
            continue;
        }
        ONS_RTSP_DelSessionsOfChl(u32Chl);
    }
}

void DrainJobs()
{
    std::vector<OnsRtspWriteJob> vecJobs;
    {
        std::lock_guard lk(g_stSrv.mtxQueue);
        vecJobs.swap(g_stSrv.vecJobs);
    }
    for (const OnsRtspWriteJob &stJob : vecJobs)
        ONS_RTSP_Write(stJob.s32Fd, stJob.strText.data(), stJob.strText.size());
}

/* Requests the driver found between the '$' frames of a handed-over
 * connection, as if read here. */
void DrainTexts()
{
    std::deque<OnsRtspWriteJob> dqTaken;
    {
        std::lock_guard lk(g_stSrv.mtxQueue);
        dqTaken.swap(g_stSrv.dqTexts);
    }
    for (const OnsRtspWriteJob &stText : dqTaken) {
        OnsRtspConn *pstConn = ConnOfFd(stText.s32Fd);
        /* a text of a closed socket whose number came back is not the new
         * connection's: that one is not handed over */
        if (pstConn == nullptr || !pstConn->bHandedOver || pstConn->bClose)
            continue;
        if (RW_Buffer_Append(pstConn->pstIn, reinterpret_cast<const uint8_t *>(stText.strText.data()),
                             static_cast<uint32_t>(stText.strText.size())) != 0) {
            ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to addpend buffer data.");
            pstConn->bClose = true;
            continue;
        }
        TakeRequests(*pstConn);
    }
}

bool TextHook(int32_t s32Fd, const char *pcText, size_t ulLen, void *)
{
    {
        std::lock_guard lk(g_stSrv.mtxQueue);
        if (g_stSrv.dqTexts.size() >= kTextsMax)
            return false; /* a client flooding texts is cut off */
        g_stSrv.dqTexts.push_back(OnsRtspWriteJob{s32Fd, std::string(pcText, ulLen)});
    }
    Wakeup();
    return true;
}

void Housekeeping()
{
    DrainVmp();
    DrainTexts();
    DrainEvents();
    DrainJobs();
    const uint64_t u64Now = SYS_ClockMonoMs();
    const bool bCheck = u64Now >= g_stSrv.u64CheckDeadlineMs;
    ONS_RTSP_SessionSweep(u64Now, bCheck);
    /* a connection that only holds a slot goes soon */
    for (auto it = g_stSrv.lstConns.begin(); it != g_stSrv.lstConns.end();) {
        auto itNext = std::next(it);
        const ONS_RTSP_FD_NODE_S &stNode = it->stNode;
        if (stNode.u32SessionCnt == 0 && !it->bHandedOver && u64Now >= stNode.u64LastUseMs + kIdleMs) {
            ONS_LOG(BP_LOG_DETAIL, 0, "Idle without session, close it(peer ip:%s)", stNode.szPeer);
            DelConn(it);
        }
        it = itNext;
    }
    if (!bCheck)
        return;
    for (auto it = g_stSrv.lstConns.begin(); it != g_stSrv.lstConns.end();) {
        auto itNext = std::next(it);
        if (it->stNode.u32SessionCnt == 0 && u64Now >= it->stNode.u64NoSessionDeadlineMs) {
            ONS_LOG(BP_LOG_DETAIL, 0, "No session on fd, close it(peer ip:%s)", it->stNode.szPeer);
            DelConn(it);
        }
        it = itNext;
    }
    g_stSrv.u64CheckDeadlineMs = u64Now + kCheckMs;
}

} // namespace

/* A client that left with a reset is no fault. The media of its sessions
 * goes out on the same socket from other threads, and their write may take
 * the reset between this thread's poll and its look at the error: an error
 * already taken on a closed connection is that reset. */
bool ONS_RTSP_PeerLeft(int32_t s32Fd, short sRevents)
{
    if ((sRevents & POLLNVAL) != 0)
        return false;
    int s32SockErr = 0;
    socklen_t ulErrLen = sizeof(s32SockErr);
    if (getsockopt(s32Fd, SOL_SOCKET, SO_ERROR, &s32SockErr, &ulErrLen) != 0)
        return false;
    if (s32SockErr == ECONNRESET || s32SockErr == EPIPE)
        return true;
    return s32SockErr == 0 && (sRevents & POLLHUP) != 0;
}

namespace {

void ServerThread()
{
    g_stSrv.idThread = std::this_thread::get_id();
    g_stSrv.u64CheckDeadlineMs = SYS_ClockMonoMs() + kCheckMs;
    g_stSrv.u8ThreadState = 1;
    std::vector<pollfd> vecPoll;
    std::vector<int32_t> vecFds;
    while (!g_stSrv.bStop) {
        Housekeeping();
        vecPoll.clear();
        vecFds.clear();
        vecPoll.push_back({g_stSrv.s32ListenFd, POLLIN, 0});
        vecPoll.push_back({g_stSrv.s32EventFd, POLLIN, 0});
        for (OnsRtspConn &stConn : g_stSrv.lstConns) {
            /* a handed-over socket is the driver's to read; its client's
             * close still ends the connection and its sessions */
            short sEvents = stConn.bHandedOver ? short{POLLRDHUP} : short{POLLIN};
            if (RW_Buffer_ReadableBytes(stConn.pstOut) != 0)
                sEvents = static_cast<short>(sEvents | POLLOUT);
            vecPoll.push_back({stConn.stNode.s32Fd, sEvents, 0});
            vecFds.push_back(stConn.stNode.s32Fd);
        }
        const int s32Ready = poll(vecPoll.data(), vecPoll.size(), kPollMs);
        if (s32Ready <= 0) {
            g_stSrv.u32IdleLoops++;
            continue;
        }
        if ((vecPoll[1].revents & POLLIN) != 0) {
            uint64_t u64Count = 0;
            if (read(g_stSrv.s32EventFd, &u64Count, sizeof(u64Count)) != sizeof(u64Count))
                ONS_LOG(BP_LOG_DETAIL, 0, "write %d bytes", 0);
        }
        for (size_t i = 0; i < vecFds.size(); i++) {
            const short sRev = vecPoll[i + 2].revents;
            if (sRev == 0)
                continue;
            OnsRtspConn *pstConn = ConnOfFd(vecFds[i]);
            if (pstConn == nullptr)
                continue;
            bool bKeep = true;
            if ((sRev & (POLLERR | POLLNVAL)) != 0) {
                ONS_LOG(ONS_RTSP_PeerLeft(vecFds[i], sRev) ? BP_LOG_DETAIL : BP_LOG_ERROR, BP_E_GENERAL,
                        "select export,(fd is %d).", vecFds[i]);
                bKeep = false;
            }
            if (bKeep && pstConn->bHandedOver && (sRev & (POLLHUP | POLLRDHUP)) != 0)
                bKeep = false;
            else if (bKeep && (sRev & (POLLIN | POLLHUP)) != 0)
                bKeep = ReadConn(*pstConn);
            if (bKeep && (sRev & POLLOUT) != 0)
                bKeep = Flush(*pstConn);
            if (!bKeep)
                DelConnOfFd(vecFds[i]);
        }
        if ((vecPoll[0].revents & POLLIN) != 0)
            Accept();
        Housekeeping();
        /* Answers made in this round go out now; a connection to close
         * goes once its answer is written. */
        for (auto it = g_stSrv.lstConns.begin(); it != g_stSrv.lstConns.end();) {
            auto itNext = std::next(it);
            const bool bOk = Flush(*it);
            if (!bOk || (it->bClose && RW_Buffer_ReadableBytes(it->pstOut) == 0))
                DelConn(it);
            it = itNext;
        }
    }
    g_stSrv.u8ThreadState = 2;
}

} // namespace

void ONS_RTSP_Write(int32_t s32Fd, const char *pcText, size_t ulLen)
{
    if (std::this_thread::get_id() != g_stSrv.idThread) {
        {
            std::lock_guard lk(g_stSrv.mtxQueue);
            g_stSrv.vecJobs.push_back({s32Fd, std::string(pcText, ulLen)});
        }
        Wakeup();
        return;
    }
    OnsRtspConn *pstConn = ConnOfFd(s32Fd);
    if (pstConn == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOTFOUND, "Failed to get fd node, fd=%d", s32Fd);
        return;
    }
    if (RW_Buffer_Append(pstConn->pstOut, pcText, static_cast<uint32_t>(ulLen)) != 0) {
        const std::string strText(pcText, ulLen);
        const uint8_t *pu8Out = RW_Buffer_Peek(pstConn->pstOut);
        const std::string strOut(pu8Out != nullptr ? reinterpret_cast<const char *>(pu8Out) : "",
                                 pu8Out != nullptr ? RW_Buffer_ReadableBytes(pstConn->pstOut) : 0);
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to append buffer, ip=%s, buffer=%s, len=%u, writeBuffer=%s",
                pstConn->stNode.szPeer, strText.c_str(), static_cast<unsigned>(ulLen), strOut.c_str());
    }
}

uint32_t ONS_RTSP_Send_Rsp(int32_t s32Fd, const ONS_RTSP_RSP_S *pstRsp)
{
    if (pstRsp == nullptr)
        return BP_E_PARAM;
    char szText[ONS_RTSP_RSP_LEN];
    size_t ulLen = 0;
    const uint32_t u32Ret = ONS_RTSP_BuildRsp(pstRsp, szText, sizeof(szText), &ulLen);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "ONS_RTSP_ConvertRTSP fail, err is %u", u32Ret);
        return BP_E_GENERAL;
    }
    ONS_RTSP_Write(s32Fd, szText, ulLen);
    return 0;
}

void ONS_RTSP_OpenGateWhenWritten(int32_t s32Fd, uint32_t u32Task)
{
    OnsRtspConn *pstConn = ConnOfFd(s32Fd);
    if (pstConn != nullptr)
        pstConn->vecGates.push_back(u32Task);
}

void ONS_RTSP_ConnHandedOver(int32_t s32Fd)
{
    OnsRtspConn *pstConn = ConnOfFd(s32Fd);
    if (pstConn != nullptr)
        pstConn->bHandedOver = true;
}

ONS_RTSP_FD_NODE_S *ONS_RTSP_NodeOfFd(int32_t s32Fd)
{
    OnsRtspConn *pstConn = ConnOfFd(s32Fd);
    return pstConn == nullptr ? nullptr : &pstConn->stNode;
}

void ONS_RTSP_FdNode_SessionCnt_Inc(ONS_RTSP_FD_NODE_S *pstNode)
{
    if (pstNode != nullptr)
        pstNode->u32SessionCnt++;
}

void ONS_RTSP_FdNode_SessionCnt_Dec(ONS_RTSP_FD_NODE_S *pstNode)
{
    if (pstNode == nullptr || pstNode->u32SessionCnt == 0)
        return;
    if (--pstNode->u32SessionCnt == 0) {
        pstNode->u64LastUseMs = SYS_ClockMonoMs();
        pstNode->u64NoSessionDeadlineMs = pstNode->u64LastUseMs + kNoSessionMs;
    }
}

uint32_t ONS_RTSP_Init(uint16_t u16Port)
{
    if (g_stSrv.u8ThreadState == 1)
        return 0;
    g_stSrv.bStop = false;
    g_stSrv.u8ThreadState = 0;
    ONS_RTSP_SessionInit();
    DRV_SD_RTSP_SERVER_S stBlk{};
    stBlk.u16Family = BP_ADDR_FAMILY_IPV4;
    stBlk.u16Port = htons(u16Port);
    stBlk.s32Fd = -1;
    uint32_t u32Ret = DRV_SDCtl(DRV_SD_RTSP_SERVER_CREATE, &stBlk, sizeof(stBlk));
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Fail to call drv, create server fd fail, err is %d", u32Ret);
        ONS_LOG(BP_LOG_ERROR, u32Ret, "ONS_RTSP_Buid_Server fail, err is %u", u32Ret);
        PORT_ReportOpenFailure(PORT_SVC_RTSP, u16Port, 0);
        return u32Ret;
    }
    g_stSrv.s32ListenFd = stBlk.s32Fd;
    DRV_SDSetServerTextHook(TextHook, nullptr);
    (void)fcntl(stBlk.s32Fd, F_SETFL, fcntl(stBlk.s32Fd, F_GETFL) | O_NONBLOCK);
    g_stSrv.s32EventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (g_stSrv.s32EventFd < 0) {
        (void)DRV_SDCtl(DRV_SD_RTSP_SERVER_DESTROY, &stBlk, sizeof(stBlk));
        g_stSrv.s32ListenFd = -1;
        return BP_E_GENERAL;
    }
    try {
        g_stSrv.thr = std::thread(ServerThread);
    } catch (...) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to create thread.");
        (void)DRV_SDCtl(DRV_SD_RTSP_SERVER_DESTROY, &stBlk, sizeof(stBlk));
        close(g_stSrv.s32EventFd);
        g_stSrv.s32EventFd = g_stSrv.s32ListenFd = -1;
        return BP_E_GENERAL;
    }
    ONS_LOG(BP_LOG_NOTICE, 0, "ONS-RTSP thread start.");
    return 0;
}

uint32_t ONS_RTSP_DeInit()
{
    if (!g_stSrv.thr.joinable())
        return 0;
    ONS_LOG(BP_LOG_DETAIL, 0, "Ready to close server fd.");
    g_stSrv.bStop = true;
    Wakeup();
    g_stSrv.thr.join();
    DRV_SD_RTSP_SERVER_S stBlk{};
    stBlk.u16Family = BP_ADDR_FAMILY_IPV4;
    stBlk.s32Fd = g_stSrv.s32ListenFd;
    const uint32_t u32Ret = DRV_SDCtl(DRV_SD_RTSP_SERVER_DESTROY, &stBlk, sizeof(stBlk));
    if (u32Ret != 0)
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Fail to call drv, del server fd fail, err is %u", u32Ret);
    /* The connections are the stopped thread's: deleted here, on the
     * caller's thread, with the sessions they carry. */
    g_stSrv.idThread = std::this_thread::get_id();
    while (!g_stSrv.lstConns.empty())
        DelConn(g_stSrv.lstConns.begin());
    ONS_RTSP_DelAllSessions();
    ONS_RTSP_AuthReset();
    g_stSrv.idThread = std::thread::id();
    close(g_stSrv.s32EventFd);
    g_stSrv.s32EventFd = g_stSrv.s32ListenFd = -1;
    std::lock_guard lk(g_stSrv.mtxQueue);
    g_stSrv.dqVmp.clear();
    g_stSrv.dqEvents.clear();
    g_stSrv.vecJobs.clear();
    g_stSrv.dqTexts.clear();
    g_stSrv.u8ThreadState = 0;
    return 0;
}

uint32_t ONS_RTSP_ChangePort(uint16_t u16Port)
{
    (void)ONS_RTSP_DeInit();
    return ONS_RTSP_Init(u16Port);
}

bool ONS_RTSP_WriteToVMPList(const BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg == nullptr)
        return false;
    switch (pstMsg->u16Command) {
    case VMP_MSG_MEDIA_DESCRIBE:
    case VMP_MSG_MEDIA_SETUP:
    case VMP_MSG_MEDIA_PLAY:
    case VMP_MSG_MEDIA_STOP:
    case VMP_MSG_UPONVIF_SETUP_TALK:
    case VMP_MSG_UPONVIF_PLAY_TALK:
    case VMP_MSG_UPONVIF_STOP_TALK:
    case VMP_MSG_VOD_DESCRIBE:
    case VMP_MSG_VOD_SETUP:
    case VMP_MSG_VOD_OPEN_NET_BY_INTG:
    case VMP_MSG_VOD_PLAY:
    case VMP_MSG_VOD_CLOSE:
        break;
    default:
        return false;
    }
    if (pstMsg->u8Type < BP_MSG_TYPE_RSP_OK) {
        ONS_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Error vmp msg type.");
        return false;
    }
    BP_MSG_HEAD_S *pstCopy = nullptr;
    if (BP_CopyVmpMsg(0, pstMsg, &pstCopy) != 0 || pstCopy == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "ONS_Malloc fail.");
        return true;
    }
    {
        std::lock_guard lk(g_stSrv.mtxQueue);
        g_stSrv.dqVmp.emplace_back(pstCopy);
    }
    Wakeup();
    return true;
}

void ONS_RTSP_ProcSysEvent(uint32_t u32Major, uint32_t u32Minor, const void *pData, uint32_t u32Len)
{
    if (u32Major != kRtspEvSysMajor || (u32Minor != kEvChlOffline && u32Minor != kEvChlDeleted))
        return;
    if (pData == nullptr || u32Len < sizeof(VMP_RES_CODE_S)) {
        ONS_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param.");
        return;
    }
    const auto *pu8 = static_cast<const uint8_t *>(pData);
    {
        std::lock_guard lk(g_stSrv.mtxQueue);
        g_stSrv.dqEvents.emplace_front(pu8, pu8 + sizeof(VMP_RES_CODE_S));
    }
    Wakeup();
}

uint32_t ONS_RTSP_ConnCount()
{
    std::lock_guard lk(g_stSrv.mtxConns);
    return static_cast<uint32_t>(g_stSrv.lstConns.size());
}

uint32_t ONS_RTSP_VmpHandled()
{
    return g_stSrv.u32VmpHandled;
}

uint32_t ONS_RTSP_IdleLoops()
{
    return g_stSrv.u32IdleLoops;
}
