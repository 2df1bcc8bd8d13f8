/*
 * Camera streams of the simulated board, doing the real thing: 0x1302
 * connects to the camera, 0x1304 starts a reader thread that splits the
 * interleaved '$' frames by channel into the mixer's counters and bounded
 * queue and passes RTSP text on to the text hook, 0x1303 stops the reader
 * and closes the socket. A mixer's UDP pair is read the same way.
 *
 * Locks: g_mtxTable guards the connection and mixer tables and every mixer's
 * counters and queue; a connection's write lock serialises writers and
 * guards its part-written-text flag.
 * Reader threads are joined without g_mtxTable held.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/drv/drv_backchl.h"
#include "platform/drv/drv_media.h"
#include "platform/drv/drv_stream_internal.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"

namespace {

constexpr uint32_t kConnectWaitMs = 3000;
constexpr size_t kTextMax = 16384; /* an RTSP text longer than this is dropped */
constexpr size_t kTextBad = SIZE_MAX; /* RtspTextLen: a length that can never be met */

struct Mixer {
    uint64_t u64Id = 0;
    DRV_SD_CHL_STATS_S astSlot[DRV_SD_SLOT_NUM] = {};
    uint64_t u64Unmatched = 0;
    uint64_t u64Dropped = 0;
    std::deque<DRV_SD_PACKET_S> dqKept;
    size_t ulKeptBytes = 0;
    int32_t s32Fd = -1;
    /* UDP stream-in pair */
    uint16_t u16UdpPort = 0;
    int as32Udp[2] = {-1, -1};
    int s32UdpStop = -1; /* write end of the stop pipe */
    std::thread thrUdp;
    uint64_t u64LastTakeMs = 0; /* platform clock of the newest packet */
};

struct Conn {
    int32_t s32Fd = -1;
    uint64_t u64MixerId = 0;
    uint32_t u32Flags = 0;
    uint8_t au8Chl[DRV_SD_SLOT_NUM] = {255, 255, 255, 255};
    std::mutex mtxWrite;
    bool bPartText = false; /* under mtxWrite: a text of DRV_SDSocketSendNow is part-written */
    std::thread thrReader;
    bool bHandedOver = false;
    bool bServer = false; /* accepted by 4874: the RTSP server owns its texts */
    std::atomic<uint64_t> u64BackChlFed{0}; /* server sockets: RTP given to the talk's audio node */
    std::atomic<uint64_t> u64Other{0};      /* server sockets: every other frame */
    DrvBackChl stTone; /* back-channel sockets: the encoder's tone */
};

std::mutex g_mtxTable;
std::map<int32_t, std::shared_ptr<Conn>> g_mapConn;
std::map<uint64_t, std::shared_ptr<Mixer>> g_mapMixer;
std::atomic<DRV_SD_TEXT_PF> g_pfnTextHook{nullptr};
std::atomic<void *> g_pvTextArg{nullptr};
std::atomic<DRV_SD_TEXT_PF> g_pfnServerTextHook{nullptr};
std::atomic<void *> g_pvServerTextArg{nullptr};
std::atomic<DRV_SD_VIDEO_PF> g_pfnVideoHook{nullptr};

size_t QueueLimit()
{
    int64_t s64 = SYS_BoardGetInt("sd_queue_packets", DRV_SD_QUEUE_DEFAULT);
    return s64 > 0 ? static_cast<size_t>(s64) : DRV_SD_QUEUE_DEFAULT;
}

/* Caller holds g_mtxTable. */
std::shared_ptr<Mixer> MixerGetOrMake(uint64_t u64Id)
{
    auto &spMixer = g_mapMixer[u64Id];
    if (!spMixer) {
        spMixer = std::make_shared<Mixer>();
        spMixer->u64Id = u64Id;
    }
    return spMixer;
}

/* Counts one RTP or RTCP datagram of a slot and keeps it (caller holds
 * g_mtxTable). */
void MixerTakeLocked(Mixer &stMixer, uint32_t u32Slot, const uint8_t *pu8Data, size_t ulLen, size_t ulLimit,
                     uint16_t u16Tag = 0)
{
    DRV_SD_CHL_STATS_S &stSlot = stMixer.astSlot[u32Slot];
    stSlot.u64Bytes += ulLen;
    stSlot.u64Packets++;
    bool bRtp = u32Slot == DRV_SD_SLOT_VIDEO_RTP || u32Slot == DRV_SD_SLOT_AUDIO_RTP;
    if (bRtp && ulLen >= 2 && (pu8Data[1] & 0x80) != 0)
        stSlot.u64Frames++;
    while (!stMixer.dqKept.empty() &&
           (stMixer.dqKept.size() >= ulLimit || stMixer.ulKeptBytes + ulLen > DRV_SD_QUEUE_BYTES)) {
        stMixer.ulKeptBytes -= stMixer.dqKept.front().vecData.size();
        stMixer.dqKept.pop_front();
        stMixer.u64Dropped++;
    }
    stMixer.dqKept.push_back(DRV_SD_PACKET_S{.u32Slot = u32Slot, .vecData = std::vector<uint8_t>(pu8Data, pu8Data + ulLen)});
    stMixer.ulKeptBytes += ulLen;
    stMixer.u64LastTakeMs = SYS_ClockMonoMs();
    DRV_SD_VIDEO_PF pfnVideo = g_pfnVideoHook.load();
    if (pfnVideo != nullptr && u32Slot == DRV_SD_SLOT_VIDEO_RTP)
        pfnVideo(stMixer.u64Id, pu8Data, ulLen);
    DrvSdNodeForwardLocked(stMixer.u64Id, u32Slot, pu8Data, ulLen, u16Tag);
}

/* A client's back-channel RTP on an RTSP server socket goes to the talk's
 * audio node that feeds from this socket (line out or a camera's back
 * channel); RTCP, other channels and frames before the node exists are
 * only counted. */
void DeliverClientFrame(Conn &stConn, uint8_t u8Chl, const uint8_t *pu8Data, size_t ulLen)
{
    uint64_t u64Mixer = 0;
    uint16_t u16Feed = 0;
    uint8_t u8Rtp = 255;
    {
        std::lock_guard<std::mutex> lk(g_mtxTable); /* a repeated 0x1304 may change them */
        u8Rtp = stConn.au8Chl[DRV_SD_SLOT_AUDIO_RTP];
    }
    /* the node table's lock is taken with the mixer table's released */
    if (u8Chl != 255 && u8Chl == u8Rtp && DrvSdNodeFeedOfSocket(stConn.s32Fd, &u64Mixer, &u16Feed)) {
        DrvSdMixerTakeAudio(u64Mixer, u16Feed, pu8Data, ulLen);
        stConn.u64BackChlFed++;
        return;
    }
    stConn.u64Other++;
}

void DeliverFrame(Conn &stConn, uint8_t u8Chl, const uint8_t *pu8Data, size_t ulLen, size_t ulLimit)
{
    if (stConn.bServer) {
        DeliverClientFrame(stConn, u8Chl, pu8Data, ulLen);
        return;
    }
    std::lock_guard<std::mutex> lk(g_mtxTable);
    auto itMixer = g_mapMixer.find(stConn.u64MixerId);
    if (itMixer == g_mapMixer.end())
        return;
    for (uint32_t i = 0; i < DRV_SD_SLOT_NUM; i++) {
        if (stConn.au8Chl[i] != 255 && stConn.au8Chl[i] == u8Chl) {
            MixerTakeLocked(*itMixer->second, i, pu8Data, ulLen, ulLimit);
            return;
        }
    }
    itMixer->second->u64Unmatched++;
}

/* Length of the RTSP text at the start of the bytes (header and body): 0
 * while incomplete; kTextBad when its Content-Length can never be met
 * (not a plain number, or the text would pass kTextMax). The number is
 * checked before it grows, so no value wraps the sum. */
size_t RtspTextLen(std::string_view svBuf)
{
    size_t ulEnd = svBuf.find("\r\n\r\n");
    if (ulEnd == std::string_view::npos)
        return 0;
    ulEnd += 4;
    const std::string_view svHead = svBuf.substr(0, ulEnd);
    constexpr std::string_view svName = "\ncontent-length:";
    size_t ulBody = 0;
    for (size_t i = 0; i + svName.size() <= svHead.size(); i++) {
        if (strncasecmp(svHead.data() + i, svName.data(), svName.size()) != 0)
            continue;
        size_t ulPos = i + svName.size();
        while (ulPos < svHead.size() && (svHead[ulPos] == ' ' || svHead[ulPos] == '\t'))
            ulPos++;
        const size_t ulDigits = ulPos;
        for (; ulPos < svHead.size() && svHead[ulPos] >= '0' && svHead[ulPos] <= '9'; ulPos++) {
            ulBody = ulBody * 10 + static_cast<size_t>(svHead[ulPos] - '0');
            if (ulBody > kTextMax)
                return kTextBad;
        }
        while (ulPos < svHead.size() && (svHead[ulPos] == ' ' || svHead[ulPos] == '\t'))
            ulPos++;
        if (ulPos == ulDigits || ulPos >= svHead.size() || svHead[ulPos] != '\r')
            return kTextBad;
        break;
    }
    if (ulEnd + ulBody > kTextMax)
        return kTextBad;
    return svBuf.size() >= ulEnd + ulBody ? ulEnd + ulBody : 0;
}

/* Splits the buffered bytes into '$' frames and RTSP texts; what is left
 * is an incomplete tail. False when the text hook takes no more text from
 * this socket. */
bool SplitStream(Conn &stConn, std::string &strBuf, size_t ulLimit)
{
    size_t ulOff = 0;
    bool bMore = true;
    while (ulOff < strBuf.size() && bMore) {
        const auto *pu8 = reinterpret_cast<const uint8_t *>(strBuf.data()) + ulOff;
        size_t ulLeft = strBuf.size() - ulOff;
        if (pu8[0] == '$') {
            if (ulLeft < 4)
                break;
            size_t ulLen = static_cast<size_t>(pu8[2] << 8 | pu8[3]);
            if (ulLeft < 4 + ulLen)
                break;
            DeliverFrame(stConn, pu8[1], pu8 + 4, ulLen, ulLimit);
            ulOff += 4 + ulLen;
            continue;
        }
        if (pu8[0] < 'A' || pu8[0] > 'Z') {
            /* Neither a frame nor an RTSP text: resume at the next byte
             * that may start one. Skipping to the next '$' instead would
             * drop a text that follows in the same read but not one that
             * comes in the next read. */
            size_t ulSkip = 1;
            while (ulSkip < ulLeft && pu8[ulSkip] != '$' && (pu8[ulSkip] < 'A' || pu8[ulSkip] > 'Z'))
                ulSkip++;
            ulOff += ulSkip;
            continue;
        }
        const std::string_view svRest(strBuf.data() + ulOff, ulLeft);
        size_t ulText = RtspTextLen(svRest); /* the rest in place: no copy per text */
        if (ulText == kTextBad) {
            /* its body cannot be told from what follows: skip the header,
             * the rest is read as frames and texts again */
            ulOff += svRest.find("\r\n\r\n") + 4;
            continue;
        }
        if (ulText == 0) {
            if (ulLeft > kTextMax)
                ulOff = strBuf.size(); /* garbage that never ends: drop it */
            break;
        }
        DRV_SD_TEXT_PF pfnHook = stConn.bServer ? g_pfnServerTextHook.load() : g_pfnTextHook.load();
        void *pvArg = stConn.bServer ? g_pvServerTextArg.load() : g_pvTextArg.load();
        if (pfnHook != nullptr)
            bMore = pfnHook(stConn.s32Fd, svRest.data(), ulText, pvArg);
        if ((stConn.u32Flags & DRV_SD_CONN_FLAG_BACKCHL) != 0)
            DrvBackChlGo(stConn.stTone);
        ulOff += ulText;
    }
    strBuf.erase(0, ulOff);
    return bMore;
}

void ReaderThread(std::shared_ptr<Conn> spConn)
{
    size_t ulLimit = QueueLimit();
    std::string strBuf;
    char acRead[65536];
    for (;;) {
        ssize_t lLen = recv(spConn->s32Fd, acRead, sizeof(acRead), 0);
        if (lLen < 0 && errno == EINTR)
            continue;
        if (lLen < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            /* the caller may have made the socket non-blocking */
            struct pollfd stPfd = {.fd = spConn->s32Fd, .events = POLLIN, .revents = 0};
            (void)poll(&stPfd, 1, -1);
            continue;
        }
        if (lLen <= 0)
            break; /* peer closed, or 0x1303 shut the socket down */
        strBuf.append(acRead, static_cast<size_t>(lLen));
        if (!SplitStream(*spConn, strBuf, ulLimit)) {
            /* the reader of the texts is full: stop reading, then close, so
             * a camera that floods texts is dropped instead of buffered */
            shutdown(spConn->s32Fd, SHUT_RDWR);
            break;
        }
    }
}

void UdpThread(std::shared_ptr<Mixer> spMixer, int s32StopRd)
{
    size_t ulLimit = QueueLimit();
    uint8_t au8Buf[65536];
    for (;;) {
        struct pollfd astPfd[3] = {{spMixer->as32Udp[0], POLLIN, 0}, {spMixer->as32Udp[1], POLLIN, 0}, {s32StopRd, POLLIN, 0}};
        if (poll(astPfd, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (astPfd[2].revents != 0)
            break;
        for (int i = 0; i < 2; i++) {
            if ((astPfd[i].revents & POLLIN) == 0)
                continue;
            ssize_t lLen = recv(spMixer->as32Udp[i], au8Buf, sizeof(au8Buf), MSG_DONTWAIT);
            if (lLen <= 0)
                continue;
            std::lock_guard<std::mutex> lk(g_mtxTable);
            MixerTakeLocked(*spMixer, i == 0 ? DRV_SD_SLOT_VIDEO_RTP : DRV_SD_SLOT_VIDEO_RTCP, au8Buf,
                            static_cast<size_t>(lLen), ulLimit);
        }
    }
    close(s32StopRd);
}

void MixerStopUdp(Mixer &stMixer)
{
    if (stMixer.s32UdpStop >= 0) {
        (void)!write(stMixer.s32UdpStop, "x", 1);
        if (stMixer.thrUdp.joinable())
            stMixer.thrUdp.join();
        close(stMixer.s32UdpStop);
        stMixer.s32UdpStop = -1;
    }
    for (int &s32Fd : stMixer.as32Udp) {
        if (s32Fd >= 0)
            close(s32Fd);
        s32Fd = -1;
    }
    stMixer.u16UdpPort = 0;
}

int ConnectWithin(const sockaddr_in &stDst)
{
    int s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s32Fd < 0)
        return -1;
    int s32Ret = connect(s32Fd, reinterpret_cast<const sockaddr *>(&stDst), sizeof(stDst));
    if (s32Ret < 0 && errno == EINPROGRESS) {
        struct pollfd stPfd = {.fd = s32Fd, .events = POLLOUT, .revents = 0};
        int s32Err = 0;
        socklen_t ulErrLen = sizeof(s32Err);
        if (poll(&stPfd, 1, kConnectWaitMs) == 1 && getsockopt(s32Fd, SOL_SOCKET, SO_ERROR, &s32Err, &ulErrLen) == 0 &&
            s32Err == 0)
            s32Ret = 0;
    }
    if (s32Ret != 0) {
        close(s32Fd);
        return -1;
    }
    /* Hand the caller a blocking socket, as the board does. */
    fcntl(s32Fd, F_SETFL, fcntl(s32Fd, F_GETFL) & ~O_NONBLOCK);
    int s32One = 1;
    setsockopt(s32Fd, IPPROTO_TCP, TCP_NODELAY, &s32One, sizeof(s32One));
    return s32Fd;
}

/* The audio channel of a socket now, 255 when none (back-channel tone). */
uint8_t AudioChannelOf(int32_t s32Fd)
{
    std::lock_guard<std::mutex> lk(g_mtxTable);
    auto it = g_mapConn.find(s32Fd);
    return it == g_mapConn.end() ? 255 : it->second->au8Chl[DRV_SD_SLOT_AUDIO_RTP];
}

} // namespace

void DrvSdSplitStream(std::string &strBuf, uint64_t u64MixerId, const uint8_t au8Chl[DRV_SD_SLOT_NUM])
{
    Conn stConn;
    stConn.u64MixerId = u64MixerId;
    memcpy(stConn.au8Chl, au8Chl, sizeof(stConn.au8Chl));
    {
        std::lock_guard<std::mutex> lk(g_mtxTable);
        MixerGetOrMake(u64MixerId);
    }
    SplitStream(stConn, strBuf, QueueLimit());
}

uint32_t DrvSdConnect(std::span<uint8_t> block)
{
    DRV_SD_RTSP_CONN_S st;
    memcpy(&st, block.data(), sizeof(st));
    if (st.stAddr.u16Family != BP_ADDR_FAMILY_IPV4)
        return BP_E_PARAM;
    sockaddr_in stDst = {};
    stDst.sin_family = AF_INET;
    memcpy(&stDst.sin_port, st.stAddr.au8Reserved, 2); /* already network order */
    memcpy(&stDst.sin_addr, st.stAddr.au8Addr, 4);
    if (stDst.sin_port == 0)
        return BP_E_PARAM;
    int s32Fd = ConnectWithin(stDst);
    if (s32Fd < 0)
        return BP_E_FAILED;
    auto spConn = std::make_shared<Conn>();
    spConn->s32Fd = s32Fd;
    spConn->u64MixerId = st.u64MixerId;
    spConn->u32Flags = st.u32Flags;
    {
        std::lock_guard<std::mutex> lk(g_mtxTable);
        g_mapConn[s32Fd] = spConn;
        MixerGetOrMake(st.u64MixerId); /* a bare mixer until live media owns the table */
    }
    st.s32Fd = s32Fd;
    memcpy(block.data(), &st, sizeof(st));
    return BP_OK;
}

uint32_t DrvSdInterleave(std::span<uint8_t> block)
{
    DRV_SD_RTSP_INTERLEAVE_S st;
    memcpy(&st, block.data(), sizeof(st));
    std::lock_guard<std::mutex> lk(g_mtxTable);
    auto it = g_mapConn.find(st.s32Fd);
    if (it == g_mapConn.end())
        return BP_E_PARAM;
    Conn &stConn = *it->second;
    memcpy(stConn.au8Chl, st.au8Chl, sizeof(stConn.au8Chl));
    if (stConn.bHandedOver)
        return BP_OK; /* a replay PLAY again: new channel numbers only */
    stConn.bHandedOver = true;
    if (!stConn.bServer) {
        auto spMixer = MixerGetOrMake(stConn.u64MixerId);
        spMixer->s32Fd = st.s32Fd;
    }
    stConn.thrReader = std::thread(ReaderThread, it->second);
    if ((stConn.u32Flags & DRV_SD_CONN_FLAG_BACKCHL) != 0)
        stConn.stTone.thr = std::thread(DrvBackChlRun, std::ref(stConn.stTone), int32_t{st.s32Fd}, AudioChannelOf);
    return BP_OK;
}

uint32_t DrvSdDisconnect(std::span<uint8_t> block)
{
    DRV_SD_RTSP_CONN_S st;
    memcpy(&st, block.data(), sizeof(st));
    std::shared_ptr<Conn> spConn;
    {
        std::lock_guard<std::mutex> lk(g_mtxTable);
        auto it = g_mapConn.find(st.s32Fd);
        if (it == g_mapConn.end())
            return BP_E_PARAM;
        spConn = it->second;
        g_mapConn.erase(it);
        auto itMixer = g_mapMixer.find(spConn->u64MixerId);
        if (itMixer != g_mapMixer.end() && itMixer->second->s32Fd == st.s32Fd)
            itMixer->second->s32Fd = -1;
    }
    DrvBackChlStop(spConn->stTone);
    shutdown(spConn->s32Fd, SHUT_RDWR);
    if (spConn->thrReader.joinable())
        spConn->thrReader.join();
    {
        std::lock_guard<std::mutex> lkWrite(spConn->mtxWrite);
        close(spConn->s32Fd);
    }
    return BP_OK;
}

namespace {
std::shared_ptr<Conn> ConnOf(int32_t s32Fd)
{
    std::lock_guard<std::mutex> lk(g_mtxTable);
    auto it = g_mapConn.find(s32Fd);
    return it == g_mapConn.end() ? nullptr : it->second;
}
} // namespace

uint32_t DRV_SDSocketWrite(int32_t s32Fd, const void *pvData, size_t ulLen)
{
    std::shared_ptr<Conn> spConn = ConnOf(s32Fd);
    if (!spConn)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lkWrite(spConn->mtxWrite);
    if (spConn->bPartText)
        return BP_E_GENERAL; /* these bytes would split that text */
    const auto *pu8 = static_cast<const uint8_t *>(pvData);
    size_t ulDone = 0;
    while (ulDone < ulLen) {
        ssize_t lLen = send(s32Fd, pu8 + ulDone, ulLen - ulDone, MSG_NOSIGNAL);
        if (lLen < 0 && errno == EINTR)
            continue;
        if (lLen < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd stPfd = {.fd = s32Fd, .events = POLLOUT, .revents = 0};
            if (poll(&stPfd, 1, kConnectWaitMs) == 1)
                continue;
        }
        if (lLen <= 0)
            return BP_E_FAILED;
        ulDone += static_cast<size_t>(lLen);
    }
    return BP_OK;
}

uint32_t DRV_SDSocketSendNow(int32_t s32Fd, const void *pvData, size_t ulLen, size_t *pulSent)
{
    if (pulSent == nullptr)
        return BP_E_PARAM;
    *pulSent = 0;
    std::shared_ptr<Conn> spConn = ConnOf(s32Fd);
    if (!spConn)
        return BP_E_PARAM;
    std::unique_lock<std::mutex> lkWrite(spConn->mtxWrite, std::try_to_lock);
    if (!lkWrite.owns_lock())
        return BP_OK; /* a frame is being written: the caller tries again */
    const auto *pu8 = static_cast<const uint8_t *>(pvData);
    size_t ulDone = 0;
    while (ulDone < ulLen) {
        ssize_t lLen = send(s32Fd, pu8 + ulDone, ulLen - ulDone, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (lLen < 0 && errno == EINTR)
            continue;
        if (lLen < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (lLen <= 0) {
            spConn->bPartText = false;
            return BP_E_FAILED;
        }
        ulDone += static_cast<size_t>(lLen);
    }
    /* bytes left after some went: the wire ends inside the caller's text */
    spConn->bPartText = ulDone < ulLen && (ulDone > 0 || spConn->bPartText);
    *pulSent = ulDone;
    return BP_OK;
}

uint32_t DRV_SDSocketShut(int32_t s32Fd)
{
    std::shared_ptr<Conn> spConn = ConnOf(s32Fd);
    if (!spConn)
        return BP_E_PARAM;
    shutdown(s32Fd, SHUT_RDWR);
    return BP_OK;
}

void DRV_SDSetTextHook(DRV_SD_TEXT_PF pfnHook, void *pvArg)
{
    g_pvTextArg.store(pvArg);
    g_pfnTextHook.store(pfnHook);
}

bool DRV_SDServerSocketStats(int32_t s32Fd, uint64_t *pu64Fed, uint64_t *pu64Other)
{
    std::lock_guard<std::mutex> lk(g_mtxTable);
    auto it = g_mapConn.find(s32Fd);
    if (it == g_mapConn.end() || !it->second->bServer)
        return false;
    *pu64Fed = it->second->u64BackChlFed.load();
    *pu64Other = it->second->u64Other.load();
    return true;
}

void DRV_SDSetServerTextHook(DRV_SD_TEXT_PF pfnHook, void *pvArg)
{
    g_pvServerTextArg.store(pvArg);
    g_pfnServerTextHook.store(pfnHook);
}

bool DrvSdSendOnSocketLocked(int s32Fd, uint32_t u32Chl, const uint8_t *pu8Data, size_t ulLen)
{
    auto it = g_mapConn.find(s32Fd);
    if (it == g_mapConn.end())
        return DrvSdSendFramed(s32Fd, u32Chl, pu8Data, ulLen);
    Conn &stConn = *it->second;
    /* A response being written, or part-written, on the socket costs this
     * packet: a frame inside an answer would break both. */
    std::unique_lock<std::mutex> lkWrite(stConn.mtxWrite, std::try_to_lock);
    if (!lkWrite.owns_lock() || stConn.bPartText)
        return true;
    return DrvSdSendFramed(s32Fd, u32Chl, pu8Data, ulLen);
}

/* Holds the same lock as every other writer of the socket (answers through
 * DRV_SDSocketSendNow, live frames through DrvSdSendOnSocketLocked), and
 * refuses while an answer is part-written: the bytes still owed must go
 * out before anything else does. */
uint32_t DrvSdWithWriteLock(int32_t s32Fd, const std::function<bool()> &pfnWrite)
{
    std::shared_ptr<Conn> spConn = ConnOf(s32Fd);
    if (!spConn)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lkWrite(spConn->mtxWrite);
    if (spConn->bPartText)
        return BP_E_GENERAL;
    return pfnWrite() ? BP_OK : BP_E_FAILED;
}

uint32_t DrvSdServerCreate(std::span<uint8_t> block)
{
    DRV_SD_RTSP_SERVER_S st;
    memcpy(&st, block.data(), sizeof(st));
    if (st.u16Family != BP_ADDR_FAMILY_IPV4)
        return BP_E_PARAM;
    int s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s32Fd < 0)
        return BP_E_FAILED;
    int s32One = 1;
    setsockopt(s32Fd, SOL_SOCKET, SO_REUSEADDR, &s32One, sizeof(s32One));
    sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = st.u16Port; /* already network order */
    stAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0 || listen(s32Fd, SOMAXCONN) != 0) {
        close(s32Fd);
        return BP_E_FAILED;
    }
    st.s32Fd = s32Fd;
    memcpy(block.data(), &st, sizeof(st));
    return BP_OK;
}

uint32_t DrvSdServerDestroy(std::span<uint8_t> block)
{
    DRV_SD_RTSP_SERVER_S st;
    memcpy(&st, block.data(), sizeof(st));
    if (st.s32Fd < 0)
        return BP_E_PARAM;
    {
        std::lock_guard<std::mutex> lk(g_mtxTable);
        if (g_mapConn.count(st.s32Fd) != 0)
            return BP_E_PARAM; /* a client socket, not a listener */
    }
    return close(st.s32Fd) == 0 ? BP_OK : BP_E_FAILED;
}

namespace {
void PutSockAddr(BP_ADDR_S *pstOut, const sockaddr_in &stIn)
{
    *pstOut = BP_ADDR_S{};
    pstOut->u16Family = BP_ADDR_FAMILY_IPV4;
    memcpy(pstOut->au8Reserved, &stIn.sin_port, 2);
    memcpy(pstOut->au8Addr, &stIn.sin_addr, 4);
}
} // namespace

uint32_t DrvSdServerAccept(std::span<uint8_t> block)
{
    DRV_SD_RTSP_ACCEPT_S st;
    memcpy(&st, block.data(), sizeof(st));
    sockaddr_in stPeer = {};
    socklen_t ulLen = sizeof(stPeer);
    int s32Fd = accept4(st.s32ListenFd, reinterpret_cast<sockaddr *>(&stPeer), &ulLen, SOCK_CLOEXEC);
    if (s32Fd < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? BP_E_GENERAL : BP_E_FAILED;
    sockaddr_in stLocal = {};
    ulLen = sizeof(stLocal);
    if (stPeer.sin_family != AF_INET || getsockname(s32Fd, reinterpret_cast<sockaddr *>(&stLocal), &ulLen) != 0) {
        close(s32Fd);
        return BP_E_FAILED;
    }
    if (st.u32KeepAlive != 0) {
        int s32On = 1;
        int s32Idle = static_cast<int>(st.u32KeepIdle);
        int s32Intvl = static_cast<int>(st.u32KeepIntvl);
        int s32Cnt = static_cast<int>(st.u32KeepCnt);
        setsockopt(s32Fd, SOL_SOCKET, SO_KEEPALIVE, &s32On, sizeof(s32On));
        setsockopt(s32Fd, IPPROTO_TCP, TCP_KEEPIDLE, &s32Idle, sizeof(s32Idle));
        setsockopt(s32Fd, IPPROTO_TCP, TCP_KEEPINTVL, &s32Intvl, sizeof(s32Intvl));
        setsockopt(s32Fd, IPPROTO_TCP, TCP_KEEPCNT, &s32Cnt, sizeof(s32Cnt));
    }
    int s32One = 1;
    setsockopt(s32Fd, IPPROTO_TCP, TCP_NODELAY, &s32One, sizeof(s32One));
    auto spConn = std::make_shared<Conn>();
    spConn->s32Fd = s32Fd;
    spConn->bServer = true;
    {
        std::lock_guard<std::mutex> lk(g_mtxTable);
        g_mapConn[s32Fd] = spConn;
    }
    st.s32Fd = s32Fd;
    PutSockAddr(&st.stLocal, stLocal);
    PutSockAddr(&st.stPeer, stPeer);
    memcpy(block.data(), &st, sizeof(st));
    return BP_OK;
}

bool DRV_SDMixerGetStats(uint64_t u64MixerId, DRV_SD_MIXER_STATS_S *pstStats)
{
    std::lock_guard<std::mutex> lk(g_mtxTable);
    auto it = g_mapMixer.find(u64MixerId);
    if (it == g_mapMixer.end() || pstStats == nullptr)
        return false;
    const Mixer &stMixer = *it->second;
    *pstStats = DRV_SD_MIXER_STATS_S{};
    pstStats->u64MixerId = u64MixerId;
    memcpy(pstStats->astSlot, stMixer.astSlot, sizeof(stMixer.astSlot));
    pstStats->u64Unmatched = stMixer.u64Unmatched;
    pstStats->u64Kept = stMixer.dqKept.size();
    pstStats->u64Dropped = stMixer.u64Dropped;
    pstStats->s32Fd = stMixer.s32Fd;
    pstStats->u16UdpPort = stMixer.u16UdpPort;
    auto itConn = g_mapConn.find(stMixer.s32Fd);
    pstStats->bReading = stMixer.s32UdpStop >= 0 || (itConn != g_mapConn.end() && itConn->second->bHandedOver);
    return true;
}

void DRV_SDSetVideoHook(DRV_SD_VIDEO_PF pfnHook)
{
    g_pfnVideoHook.store(pfnHook);
}

size_t DRV_SDTapTake(uint64_t u64MixerId, std::vector<DRV_SD_PACKET_S> *pvecOut, size_t ulMax)
{
    std::lock_guard<std::mutex> lk(g_mtxTable);
    auto it = g_mapMixer.find(u64MixerId);
    if (it == g_mapMixer.end() || pvecOut == nullptr)
        return 0;
    auto &dqKept = it->second->dqKept;
    size_t ulTake = std::min(ulMax, dqKept.size());
    for (size_t i = 0; i < ulTake; i++) {
        it->second->ulKeptBytes -= dqKept.front().vecData.size();
        pvecOut->push_back(std::move(dqKept.front()));
        dqKept.pop_front();
    }
    return ulTake;
}

uint32_t DRV_SDMixerOpenUdp(uint64_t u64MixerId, uint16_t u16Port)
{
    if (u16Port == 0 || u16Port == UINT16_MAX)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(g_mtxTable);
    auto spMixer = MixerGetOrMake(u64MixerId);
    if (spMixer->u16UdpPort != 0)
        return BP_E_GENERAL;
    int as32Fd[2] = {-1, -1};
    for (int i = 0; i < 2; i++) {
        as32Fd[i] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in stAddr = {};
        stAddr.sin_family = AF_INET;
        stAddr.sin_port = htons(static_cast<uint16_t>(u16Port + i));
        stAddr.sin_addr.s_addr = htonl(INADDR_ANY);
        if (as32Fd[i] < 0 || bind(as32Fd[i], reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0) {
            for (int s32Fd : as32Fd)
                if (s32Fd >= 0)
                    close(s32Fd);
            return BP_E_FAILED;
        }
    }
    int as32Pipe[2];
    if (pipe2(as32Pipe, O_CLOEXEC) != 0) {
        close(as32Fd[0]);
        close(as32Fd[1]);
        return BP_E_FAILED;
    }
    spMixer->as32Udp[0] = as32Fd[0];
    spMixer->as32Udp[1] = as32Fd[1];
    spMixer->s32UdpStop = as32Pipe[1];
    spMixer->u16UdpPort = u16Port;
    spMixer->thrUdp = std::thread(UdpThread, spMixer, as32Pipe[0]);
    return BP_OK;
}

uint32_t DRV_SDMixerDelete(uint64_t u64MixerId)
{
    std::shared_ptr<Mixer> spMixer;
    {
        std::lock_guard<std::mutex> lk(g_mtxTable);
        auto it = g_mapMixer.find(u64MixerId);
        if (it == g_mapMixer.end())
            return BP_E_NOTFOUND;
        spMixer = it->second;
        g_mapMixer.erase(it);
    }
    MixerStopUdp(*spMixer);
    DrvSdNodeMixerGone(u64MixerId);
    return BP_OK;
}

std::string DRV_SDStreamsText()
{
    std::vector<uint64_t> vecIds;
    {
        std::lock_guard<std::mutex> lk(g_mtxTable);
        for (const auto &kv : g_mapMixer)
            vecIds.push_back(kv.first);
    }
    std::string strOut = "mixer                fd    udp    vrtp-pkts   vrtp-bytes  v-frames  artp-pkts   a-frames  "
                         "rtcp-pkts  kept  dropped\r\n";
    for (uint64_t u64Id : vecIds) {
        DRV_SD_MIXER_STATS_S st;
        if (!DRV_SDMixerGetStats(u64Id, &st))
            continue;
        char acLine[256];
        snprintf(acLine, sizeof(acLine), "%-20llu %-5d %-6u %-11llu %-11llu %-9llu %-11llu %-9llu %-10llu %-5llu %llu\r\n",
                 static_cast<unsigned long long>(u64Id), st.s32Fd, st.u16UdpPort,
                 static_cast<unsigned long long>(st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Packets),
                 static_cast<unsigned long long>(st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Bytes),
                 static_cast<unsigned long long>(st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Frames),
                 static_cast<unsigned long long>(st.astSlot[DRV_SD_SLOT_AUDIO_RTP].u64Packets),
                 static_cast<unsigned long long>(st.astSlot[DRV_SD_SLOT_AUDIO_RTP].u64Frames),
                 static_cast<unsigned long long>(st.astSlot[DRV_SD_SLOT_VIDEO_RTCP].u64Packets +
                                                 st.astSlot[DRV_SD_SLOT_AUDIO_RTCP].u64Packets),
                 static_cast<unsigned long long>(st.u64Kept), static_cast<unsigned long long>(st.u64Dropped));
        strOut += acLine;
    }
    return strOut;
}

uint32_t DrvSdMixerUdpPort(uint64_t u64MixerId)
{
    std::lock_guard<std::mutex> lk(g_mtxTable);
    auto it = g_mapMixer.find(u64MixerId);
    return it == g_mapMixer.end() ? 0 : it->second->u16UdpPort;
}

uint64_t DrvSdMixerLastTakeMs(uint64_t u64MixerId)
{
    std::lock_guard<std::mutex> lk(g_mtxTable);
    auto it = g_mapMixer.find(u64MixerId);
    return it == g_mapMixer.end() ? 0 : it->second->u64LastTakeMs;
}

void DrvSdMixerCloseUdp(uint64_t u64MixerId)
{
    std::shared_ptr<Mixer> spMixer;
    {
        std::lock_guard<std::mutex> lk(g_mtxTable);
        auto it = g_mapMixer.find(u64MixerId);
        if (it == g_mapMixer.end())
            return;
        spMixer = it->second;
    }
    MixerStopUdp(*spMixer);
}

void DrvSdMixerTakeAudio(uint64_t u64MixerId, uint16_t u16Tag, const uint8_t *pu8Data, size_t ulLen)
{
    static const size_t s_ulLimit = QueueLimit();
    std::lock_guard<std::mutex> lk(g_mtxTable);
    auto spMixer = MixerGetOrMake(u64MixerId);
    MixerTakeLocked(*spMixer, DRV_SD_SLOT_AUDIO_RTP, pu8Data, ulLen, s_ulLimit, u16Tag);
}

void DrvSdBackChlRelayLocked(uint64_t u64MixerId, const uint8_t *pu8Data, size_t ulLen)
{
    auto itMixer = g_mapMixer.find(u64MixerId);
    if (itMixer == g_mapMixer.end() || itMixer->second->s32Fd < 0)
        return;
    auto itConn = g_mapConn.find(itMixer->second->s32Fd);
    if (itConn == g_mapConn.end())
        return;
    Conn &stConn = *itConn->second;
    const uint8_t u8Chl = stConn.au8Chl[DRV_SD_SLOT_AUDIO_RTP];
    if ((stConn.u32Flags & DRV_SD_CONN_FLAG_BACKCHL) == 0 || !stConn.bHandedOver || u8Chl == 255)
        return;
    stConn.stTone.bRelay = true; /* the talk's audio replaces the encoder's tone */
    /* A writer busy on the socket, or an RTSP text part-written on it,
     * costs this packet, never a wait under the table's lock. */
    std::unique_lock<std::mutex> lkWrite(stConn.mtxWrite, std::try_to_lock);
    if (!lkWrite.owns_lock() || stConn.bPartText || ulLen < 12 || ulLen > 2048)
        return;
    /* the camera hears one stream: the board's numbering and source */
    uint8_t au8Rtp[2048];
    memcpy(au8Rtp, pu8Data, ulLen);
    const uint16_t u16Seq = stConn.stTone.u16Seq.fetch_add(1);
    const uint32_t u32Stamp = stConn.stTone.u32Stamp.fetch_add(static_cast<uint32_t>(ulLen - 12));
    au8Rtp[1] &= 0x7F;
    au8Rtp[2] = static_cast<uint8_t>(u16Seq >> 8);
    au8Rtp[3] = static_cast<uint8_t>(u16Seq);
    for (int i = 0; i < 4; i++) {
        au8Rtp[4 + i] = static_cast<uint8_t>(u32Stamp >> (24 - 8 * i));
        au8Rtp[8 + i] = static_cast<uint8_t>(DRV_BACKCHL_SSRC >> (24 - 8 * i));
    }
    if (DrvSdSendFramed(stConn.s32Fd, u8Chl, au8Rtp, ulLen))
        DrvBackChlCountSent();
}

void DRV_SDResetAll()
{
    DrvSdNodeResetAll();
    DrvAudioResetAll();
    std::vector<int32_t> vecFds;
    std::vector<uint64_t> vecMixers;
    {
        std::lock_guard<std::mutex> lk(g_mtxTable);
        for (const auto &kv : g_mapConn)
            vecFds.push_back(kv.first);
        for (const auto &kv : g_mapMixer)
            vecMixers.push_back(kv.first);
    }
    for (int32_t s32Fd : vecFds) {
        DRV_SD_RTSP_CONN_S st = {};
        st.s32Fd = s32Fd;
        DrvSdDisconnect(std::span<uint8_t>(reinterpret_cast<uint8_t *>(&st), sizeof(st)));
    }
    for (uint64_t u64Id : vecMixers)
        DRV_SDMixerDelete(u64Id);
}

/* ---- Capabilities ---- */

const uint8_t gu8DrvDevAencFrmtTbl[7] = {1, 2, 3, 4, 5, 6, 7};
const uint8_t gu8DrvDevAudSamplingTbl[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};

namespace {
uint32_t BoardBits(const char *pszKey, uint32_t u32Default)
{
    int64_t s64 = SYS_BoardGetInt(pszKey, u32Default);
    return s64 >= 0 && s64 <= UINT32_MAX ? static_cast<uint32_t>(s64) : u32Default;
}
} // namespace

uint32_t DEV_GET_AUDIO_TALK_CAP(DRV_AUDIO_TALK_CAP_S *pstCap)
{
    if (pstCap == nullptr)
        return BP_E_NULL;
    *pstCap = DRV_AUDIO_TALK_CAP_S{};
    pstCap->u16FormatBits = static_cast<uint16_t>(BoardBits("talk_audio_formats", 0x3) & 0x7F);
    pstCap->u16RateBits = static_cast<uint16_t>(BoardBits("talk_audio_rates", 0x1) & 0x1FF);
    return BP_OK;
}

uint32_t DEV_GetMainVencPicSizeSet() { return BoardBits("main_venc_sizes", 0xFF); }
uint32_t DEV_GetAuxVencPicSizeSet() { return BoardBits("aux_venc_sizes", 0x0F); }
uint32_t DEV_GetVdecCodecSet() { return BoardBits("vdec_codecs", 0x6); }
uint32_t DRV_BOARD_GetMinSnapGap() { return BoardBits("snap_min_gap_ms", 1000); }
