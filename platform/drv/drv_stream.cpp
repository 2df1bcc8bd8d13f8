/*
 * Camera streams of the simulated board, doing the real thing: 0x1302
 * connects to the camera, 0x1304 hands the socket to the reader pool (a
 * thread per core, at most four, each over an epoll set) that splits the
 * interleaved '$' frames by channel into the mixer's counters and bounded
 * queue and passes RTSP text on to the text hook, 0x1303 stops the reader
 * and closes the socket. A mixer's UDP pair has a reader thread of its own.
 *
 * What one read brings is one batch (drv_stream_internal.h): the mixer's
 * tap keeps references into it and its outs write it whole. The tap keeps
 * packets for a reader: while the recording store takes from a mixer (it
 * took within DRV_SD_TAP_LEASE_MS) the queue holds up to its bound and a
 * packet it cannot hold is dropped and counted; a mixer nobody takes from
 * keeps only its newest DRV_SD_UNREAD_MS, the older ones let go uncounted
 * (nobody missed them), so a stream no one records costs little memory
 * and no drops.
 *
 * Locks: g_mtxTable guards the connection and mixer tables and every mixer's
 * counters and queue; a connection's write lock serialises writers and
 * guards its part-written-text flag and its wire.
 * A connection's read lock is held by its reader while it reads; 0x1303
 * takes it, without g_mtxTable held, to know the reader is done with it.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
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
constexpr size_t kReadLen = 65536;    /* one read of a camera connection */
constexpr size_t kUdpBatchMax = 64;   /* datagrams of a UDP pair taken in one wake */
/* A reader's buffer: a camera connection's read, or a batch of datagrams
 * where the next one is read only while the largest one could still fit
 * whole (recv cuts a datagram short without a word). */
constexpr size_t kUdpDatagramMax = 65536;
constexpr size_t kReaderBufLen = kReadLen + kUdpBatchMax * 1500;
constexpr int kReadersMax = 4;        /* threads of the reader pool */

/* One kept packet and when it came: a reference into its batch (the
 * reader copies nothing; the store takes the reference). */
struct KeptPkt {
    DrvSdPktRef stRef;
    uint64_t u64AtMs = 0;
    size_t Len() const { return stRef.Len(); }
};

struct Mixer {
    uint64_t u64Id = 0;
    DRV_SD_CHL_STATS_S astSlot[DRV_SD_SLOT_NUM] = {};
    uint64_t u64Unmatched = 0;
    uint64_t u64Dropped = 0;
    uint64_t u64Unread = 0; /* packets let go unread: no tap took from the mixer */
    std::deque<KeptPkt> dqKept;
    size_t ulKeptBytes = 0;
    uint64_t u64TapMs = 0; /* platform clock of the tap's last take, 0 never */
    size_t ulLimit = DRV_SD_QUEUE_DEFAULT; /* kept packets at most (the board's, when made) */
    int32_t s32Fd = -1;
    /* UDP stream-in pair, read by the reader pool (under mtxUdpRead) */
    uint16_t u16UdpPort = 0;
    int as32Udp[2] = {-1, -1};
    uint64_t au64UdpReadId[2] = {0, 0};
    int s32UdpEp = -1;
    std::mutex mtxUdpRead;
    uint64_t u64LastTakeMs = 0; /* platform clock of the newest packet */
};

struct Conn {
    int32_t s32Fd = -1;
    uint64_t u64MixerId = 0;
    uint32_t u32Flags = 0;
    uint8_t au8Chl[DRV_SD_SLOT_NUM] = {255, 255, 255, 255};
    uint8_t u8TalkOutChl = DRV_SD_SLOT_AUDIO_RTP; /* server sockets: 4878 (under g_mtxTable) */
    std::mutex mtxWrite;
    bool bPartText = false; /* under mtxWrite: a text of DRV_SDSocketSendNow is part-written */
    DrvSdWire stWire;       /* under mtxWrite: frames of outs owed to a server socket */
    /* reading, by one thread of the reader pool (under mtxRead) */
    uint64_t u64ReadId = 0; /* the pool's name of the connection, 0 not read */
    int s32ReadEp = -1;     /* the epoll set of its reader */
    std::mutex mtxRead;
    bool bReadEnded = false;
    std::string strTail;    /* an incomplete frame or text of the last read */
    bool bHandedOver = false;
    bool bServer = false; /* accepted by 4874: the RTSP server owns its texts */
    std::atomic<bool> bClosing{false}; /* 0x1303 ends the reader: not the camera's doing */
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
std::atomic<void (*)()> g_pfnTapWake{nullptr};
std::atomic<size_t> g_ulTapArrived{0}; /* bytes into read mixers since the store's last turn */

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
        spMixer->ulLimit = QueueLimit();
    }
    return spMixer;
}

void KeptPopFront(Mixer &stMixer)
{
    stMixer.ulKeptBytes -= stMixer.dqKept.front().Len();
    stMixer.dqKept.pop_front();
}

/* Counts the packets of one batch, keeps them for the tap and hands the
 * batch to the mixer's outs (caller holds g_mtxTable). */
void MixerTakeLocked(Mixer &stMixer, const DrvSdBatchRef &spBatch, uint16_t u16Tag = 0)
{
    const uint64_t u64Now = SYS_ClockMonoMs();
    const bool bRead = stMixer.u64TapMs != 0 && u64Now < stMixer.u64TapMs + DRV_SD_TAP_LEASE_MS;
    DRV_SD_VIDEO_PF pfnVideo = g_pfnVideoHook.load();
    for (uint32_t i = 0; i < spBatch->vecPkts.size(); i++) {
        const DrvSdBatch::Pkt &stPkt = spBatch->vecPkts[i];
        const uint8_t *pu8Data = spBatch->Data(stPkt);
        DRV_SD_CHL_STATS_S &stSlot = stMixer.astSlot[stPkt.u32Slot];
        stSlot.u64Bytes += stPkt.u32Len;
        stSlot.u64Packets++;
        bool bRtp = stPkt.u32Slot == DRV_SD_SLOT_VIDEO_RTP || stPkt.u32Slot == DRV_SD_SLOT_AUDIO_RTP;
        if (bRtp && stPkt.u32Len >= 2 && (pu8Data[1] & 0x80) != 0)
            stSlot.u64Frames++;
        while (!stMixer.dqKept.empty() &&
               (stMixer.dqKept.size() >= stMixer.ulLimit || stMixer.ulKeptBytes + stPkt.u32Len > DRV_SD_QUEUE_BYTES)) {
            KeptPopFront(stMixer);
            (bRead ? stMixer.u64Dropped : stMixer.u64Unread)++;
        }
        stMixer.dqKept.push_back(KeptPkt{.stRef = {spBatch, i}, .u64AtMs = u64Now});
        stMixer.ulKeptBytes += stPkt.u32Len;
        if (pfnVideo != nullptr && stPkt.u32Slot == DRV_SD_SLOT_VIDEO_RTP)
            pfnVideo(stMixer.u64Id, pu8Data, stPkt.u32Len);
    }
    if (bRead) {
        const size_t ulBefore = g_ulTapArrived.fetch_add(spBatch->vecBytes.size());
        void (*pfnWake)() = g_pfnTapWake.load();
        if (pfnWake != nullptr && ulBefore < DRV_SD_TAP_WAKE_BYTES &&
            ulBefore + spBatch->vecBytes.size() >= DRV_SD_TAP_WAKE_BYTES)
            pfnWake();
    }
    if (!bRead) {
        /* nobody reads the tap: only the newest moments stay */
        while (!stMixer.dqKept.empty() && stMixer.dqKept.front().u64AtMs + DRV_SD_UNREAD_MS < u64Now) {
            KeptPopFront(stMixer);
            stMixer.u64Unread++;
        }
    }
    stMixer.u64LastTakeMs = u64Now;
    DrvSdNodeForwardLocked(stMixer.u64Id, spBatch, u16Tag);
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

/* The frames of one read of a camera connection, on their way into the
 * mixer as one batch. */
struct ReadBatch {
    std::shared_ptr<DrvSdBatch> spBatch;
    /* the bytes this batch may take in all: a read that completes the
     * last one's frame first makes the batch there, and its own frames
     * follow into it */
    size_t ulRoom = 0;
    uint64_t u64Unmatched = 0;
    uint8_t au8Chl[DRV_SD_SLOT_NUM] = {255, 255, 255, 255};
};

void ReadBatchFrame(ReadBatch &stRead, uint8_t u8Chl, const uint8_t *pu8Data, size_t ulLen, size_t ulRead)
{
    for (uint32_t i = 0; i < DRV_SD_SLOT_NUM; i++) {
        if (stRead.au8Chl[i] != 255 && stRead.au8Chl[i] == u8Chl) {
            if (!stRead.spBatch) {
                /* the read's frames fit in its own size: one block, no
                 * growth (the batch lives as long as any of them is kept) */
                stRead.spBatch = std::make_shared<DrvSdBatch>();
                stRead.spBatch->vecBytes.reserve(std::max(ulRead, stRead.ulRoom));
            }
            (void)stRead.spBatch->Add(i, pu8Data, ulLen);
            return;
        }
    }
    stRead.u64Unmatched++;
}

void ReadBatchDeliver(const Conn &stConn, ReadBatch &stRead)
{
    if (!stRead.spBatch && stRead.u64Unmatched == 0)
        return;
    std::lock_guard<std::mutex> lk(g_mtxTable);
    auto itMixer = g_mapMixer.find(stConn.u64MixerId);
    if (itMixer != g_mapMixer.end()) {
        itMixer->second->u64Unmatched += stRead.u64Unmatched;
        if (stRead.spBatch && !stRead.spBatch->vecPkts.empty())
            MixerTakeLocked(*itMixer->second, stRead.spBatch);
    }
    stRead.spBatch.reset();
    stRead.u64Unmatched = 0;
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

/* Splits bytes read from a connection into '$' frames and RTSP texts;
 * returns how many were used (the rest is an incomplete tail). The frames
 * of a camera connection gather in *pstRead. *pbMore := false when the
 * text hook takes no more text from this socket. */
size_t SplitBytes(Conn &stConn, const char *pcBuf, size_t ulSize, ReadBatch *pstRead, bool *pbMore)
{
    size_t ulOff = 0;
    while (ulOff < ulSize && *pbMore) {
        const auto *pu8 = reinterpret_cast<const uint8_t *>(pcBuf) + ulOff;
        size_t ulLeft = ulSize - ulOff;
        if (pu8[0] == '$') {
            if (ulLeft < 4)
                break;
            size_t ulLen = static_cast<size_t>(pu8[2] << 8 | pu8[3]);
            if (ulLeft < 4 + ulLen)
                break;
            if (stConn.bServer)
                DeliverClientFrame(stConn, pu8[1], pu8 + 4, ulLen);
            else
                ReadBatchFrame(*pstRead, pu8[1], pu8 + 4, ulLen, ulSize - ulOff);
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
        const std::string_view svRest(pcBuf + ulOff, ulLeft);
        size_t ulText = RtspTextLen(svRest); /* the rest in place: no copy per text */
        if (ulText == kTextBad) {
            /* its body cannot be told from what follows: skip the header,
             * the rest is read as frames and texts again */
            ulOff += svRest.find("\r\n\r\n") + 4;
            continue;
        }
        if (ulText == 0) {
            if (ulLeft > kTextMax)
                ulOff = ulSize; /* garbage that never ends: drop it */
            break;
        }
        /* the frames before a text are the mixer's before the text is
         * anybody's: whoever reads both sees them in the camera's order */
        if (!stConn.bServer)
            ReadBatchDeliver(stConn, *pstRead);
        DRV_SD_TEXT_PF pfnHook = stConn.bServer ? g_pfnServerTextHook.load() : g_pfnTextHook.load();
        void *pvArg = stConn.bServer ? g_pvServerTextArg.load() : g_pvTextArg.load();
        if (pfnHook != nullptr)
            *pbMore = pfnHook(stConn.s32Fd, svRest.data(), ulText, pvArg);
        if ((stConn.u32Flags & DRV_SD_CONN_FLAG_BACKCHL) != 0)
            DrvBackChlGo(stConn.stTone);
        ulOff += ulText;
    }
    return ulOff;
}

void ReadBatchStart(const Conn &stConn, ReadBatch *pstRead)
{
    if (stConn.bServer)
        return;
    std::lock_guard<std::mutex> lk(g_mtxTable); /* a repeated 0x1304 may change them */
    memcpy(pstRead->au8Chl, stConn.au8Chl, sizeof(pstRead->au8Chl));
}

/* One read's bytes behind what the connection left of its last one: a
 * frame's tail is completed with just the bytes it lacks (its length is in
 * its head), anything else takes the whole read; the rest is split where
 * it lies and only its own incomplete end is kept. False when the text
 * hook takes no more text. */
bool SplitRead(Conn &stConn, const char *pcRead, size_t ulRead)
{
    ReadBatch stRead;
    ReadBatchStart(stConn, &stRead);
    bool bMore = true;
    std::string &strTail = stConn.strTail;
    stRead.ulRoom = strTail.size() + ulRead;
    while (!strTail.empty() && ulRead > 0 && bMore) {
        size_t ulWant = ulRead;
        if (strTail[0] == '$' && strTail.size() < 4)
            ulWant = 4 - strTail.size();
        else if (strTail[0] == '$')
            ulWant = 4 + (static_cast<size_t>(static_cast<uint8_t>(strTail[2])) << 8 | static_cast<uint8_t>(strTail[3])) -
                     strTail.size();
        const size_t ulMove = std::min(ulWant, ulRead);
        strTail.append(pcRead, ulMove);
        pcRead += ulMove;
        ulRead -= ulMove;
        strTail.erase(0, SplitBytes(stConn, strTail.data(), strTail.size(), &stRead, &bMore));
    }
    if (bMore && ulRead > 0) {
        const size_t ulUsed = SplitBytes(stConn, pcRead, ulRead, &stRead, &bMore);
        strTail.append(pcRead + ulUsed, ulRead - ulUsed);
    }
    if (strTail.empty() && strTail.capacity() > 4096)
        std::string().swap(strTail); /* a long frame once: no lasting cost */
    ReadBatchDeliver(stConn, stRead);
    return bMore;
}

/* ---- The reader pool ---- */

/* What a pool reader reads: a connection, or one socket of a mixer's UDP
 * pair (slot 0 RTP, 1 RTCP). */
struct ReadItem {
    std::shared_ptr<Conn> spConn;
    std::shared_ptr<Mixer> spMixer;
    uint32_t u32Udp = 0;
};

struct ReaderPool {
    std::vector<int> vecEp;
    std::atomic<uint32_t> u32Next{0};
    uint64_t u64NextId = 0; /* under g_mtxTable */
    std::map<uint64_t, ReadItem> mapRead; /* under g_mtxTable */
};

ReaderPool &Pool();

/* Stops reading a connection (its reader holds mtxRead while it reads:
 * after this no reader touches it). */
void ReadStop(Conn &stConn)
{
    if (stConn.u64ReadId == 0)
        return;
    (void)epoll_ctl(stConn.s32ReadEp, EPOLL_CTL_DEL, stConn.s32Fd, nullptr);
    {
        std::lock_guard<std::mutex> lk(g_mtxTable);
        Pool().mapRead.erase(stConn.u64ReadId);
    }
    std::lock_guard<std::mutex> lkRead(stConn.mtxRead);
    stConn.bReadEnded = true;
    stConn.strTail.clear();
}

/* What waits on one socket of a mixer's UDP pair now, as one batch. */
void UdpReady(Mixer &stMixer, uint32_t u32Udp, char *pcBuf)
{
    std::lock_guard<std::mutex> lkRead(stMixer.mtxUdpRead);
    const int s32Fd = stMixer.as32Udp[u32Udp];
    if (s32Fd < 0)
        return;
    /* the datagrams are read behind each other, then framed in one block */
    size_t ulAt = 0;
    std::vector<std::pair<size_t, size_t>> vecGot;
    for (size_t n = 0; n < kUdpBatchMax && ulAt + kUdpDatagramMax <= kReaderBufLen; n++) {
        ssize_t lLen = recv(s32Fd, pcBuf + ulAt, kReaderBufLen - ulAt, MSG_DONTWAIT);
        if (lLen < 0 && errno == EINTR)
            continue;
        if (lLen <= 0)
            break;
        vecGot.emplace_back(ulAt, static_cast<size_t>(lLen));
        ulAt += static_cast<size_t>(lLen);
    }
    auto spBatch = std::make_shared<DrvSdBatch>();
    spBatch->vecBytes.reserve(ulAt + 4 * vecGot.size());
    for (const auto &[ulOff, ulLen] : vecGot)
        (void)spBatch->Add(u32Udp == 0 ? DRV_SD_SLOT_VIDEO_RTP : DRV_SD_SLOT_VIDEO_RTCP,
                           reinterpret_cast<const uint8_t *>(pcBuf) + ulOff, ulLen);
    if (spBatch->vecPkts.empty())
        return;
    std::lock_guard<std::mutex> lk(g_mtxTable);
    MixerTakeLocked(stMixer, spBatch);
}

/* One ready connection: one read (level-triggered, so a busy camera lets
 * the others have their turn). */
void ReadReady(uint64_t u64Id, char *pcBuf)
{
    ReadItem stItem;
    {
        std::lock_guard<std::mutex> lk(g_mtxTable);
        auto it = Pool().mapRead.find(u64Id);
        if (it == Pool().mapRead.end())
            return;
        stItem = it->second;
    }
    if (stItem.spMixer) {
        UdpReady(*stItem.spMixer, stItem.u32Udp, pcBuf);
        return;
    }
    const std::shared_ptr<Conn> spConn = stItem.spConn;
    bool bEnd = false;
    {
        std::lock_guard<std::mutex> lkRead(spConn->mtxRead);
        if (spConn->bReadEnded)
            return;
        ssize_t lLen;
        do {
            lLen = recv(spConn->s32Fd, pcBuf, kReadLen, MSG_DONTWAIT);
        } while (lLen < 0 && errno == EINTR);
        if (lLen < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (lLen <= 0) {
            bEnd = true; /* peer closed, or 0x1303 shut the socket down */
        } else if (!SplitRead(*spConn, pcBuf, static_cast<size_t>(lLen))) {
            /* the reader of the texts is full: stop reading, then close, so
             * a camera that floods texts is dropped instead of buffered */
            shutdown(spConn->s32Fd, SHUT_RDWR);
            bEnd = true;
        }
        if (bEnd) {
            (void)epoll_ctl(spConn->s32ReadEp, EPOLL_CTL_DEL, spConn->s32Fd, nullptr);
            spConn->bReadEnded = true;
            spConn->strTail.clear();
        }
    }
    if (!bEnd)
        return;
    {
        std::lock_guard<std::mutex> lk(g_mtxTable);
        Pool().mapRead.erase(u64Id);
    }
    /* A camera that ends its stream is gone now, not after a silence. */
    if (!spConn->bServer && !spConn->bClosing.load() && (spConn->u32Flags & DRV_SD_CONN_FLAG_BACKCHL) == 0)
        DrvSdNodeSourceClosed(spConn->u64MixerId);
}

void ReaderLoop(int s32Ep)
{
    std::unique_ptr<char[]> pcBuf(new char[kReaderBufLen]);
    epoll_event astEv[64];
    for (;;) {
        const int s32Num = epoll_wait(s32Ep, astEv, 64, -1);
        if (s32Num < 0 && errno != EINTR)
            return;
        for (int i = 0; i < s32Num; i++)
            ReadReady(astEv[i].data.u64, pcBuf.get());
    }
}

/* A few readers for every handed-over socket: one per core the process
 * may use, at most kReadersMax. They live as long as the process. */
ReaderPool &Pool()
{
    static ReaderPool *s_pstPool = [] {
        auto *pst = new ReaderPool;
        cpu_set_t stSet;
        CPU_ZERO(&stSet);
        const int s32Cpus = sched_getaffinity(0, sizeof(stSet), &stSet) == 0 ? CPU_COUNT(&stSet) : 1;
        const int s32Readers = std::clamp(s32Cpus, 1, kReadersMax);
        for (int i = 0; i < s32Readers; i++) {
            const int s32Ep = epoll_create1(EPOLL_CLOEXEC);
            if (s32Ep < 0)
                continue;
            pst->vecEp.push_back(s32Ep);
            std::thread(ReaderLoop, s32Ep).detach();
        }
        return pst;
    }();
    return *s_pstPool;
}

/* Hands a connection to a reader (caller holds g_mtxTable). */
void ReadStartLocked(const std::shared_ptr<Conn> &spConn)
{
    ReaderPool &stPool = Pool();
    if (stPool.vecEp.empty())
        return;
    spConn->u64ReadId = ++stPool.u64NextId;
    spConn->s32ReadEp = stPool.vecEp[stPool.u32Next++ % stPool.vecEp.size()];
    stPool.mapRead[spConn->u64ReadId] = ReadItem{.spConn = spConn};
    epoll_event stEv = {};
    stEv.events = EPOLLIN | EPOLLRDHUP;
    stEv.data.u64 = spConn->u64ReadId;
    if (epoll_ctl(spConn->s32ReadEp, EPOLL_CTL_ADD, spConn->s32Fd, &stEv) != 0) {
        stPool.mapRead.erase(spConn->u64ReadId);
        spConn->u64ReadId = 0;
    }
}

/* Starts reading a mixer's UDP pair (caller holds g_mtxTable). */
void UdpStartLocked(const std::shared_ptr<Mixer> &spMixer)
{
    ReaderPool &stPool = Pool();
    if (stPool.vecEp.empty())
        return;
    spMixer->s32UdpEp = stPool.vecEp[stPool.u32Next++ % stPool.vecEp.size()];
    for (uint32_t i = 0; i < 2; i++) {
        const uint64_t u64Id = ++stPool.u64NextId;
        epoll_event stEv = {};
        stEv.events = EPOLLIN;
        stEv.data.u64 = u64Id;
        if (epoll_ctl(spMixer->s32UdpEp, EPOLL_CTL_ADD, spMixer->as32Udp[i], &stEv) != 0)
            continue;
        spMixer->au64UdpReadId[i] = u64Id;
        stPool.mapRead[u64Id] = ReadItem{.spMixer = spMixer, .u32Udp = i};
    }
}

void MixerStopUdp(Mixer &stMixer)
{
    for (uint32_t i = 0; i < 2; i++) {
        if (stMixer.au64UdpReadId[i] == 0)
            continue;
        (void)epoll_ctl(stMixer.s32UdpEp, EPOLL_CTL_DEL, stMixer.as32Udp[i], nullptr);
        std::lock_guard<std::mutex> lk(g_mtxTable);
        Pool().mapRead.erase(stMixer.au64UdpReadId[i]);
        stMixer.au64UdpReadId[i] = 0;
    }
    std::lock_guard<std::mutex> lkRead(stMixer.mtxUdpRead); /* a reader in it is done */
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
    ReadBatch stRead;
    ReadBatchStart(stConn, &stRead);
    bool bMore = true;
    strBuf.erase(0, SplitBytes(stConn, strBuf.data(), strBuf.size(), &stRead, &bMore));
    ReadBatchDeliver(stConn, stRead);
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
    ReadStartLocked(it->second);
    if ((stConn.u32Flags & DRV_SD_CONN_FLAG_BACKCHL) != 0)
        stConn.stTone.thr = std::thread(DrvBackChlRun, std::ref(stConn.stTone), int32_t{st.s32Fd}, AudioChannelOf);
    return BP_OK;
}

uint32_t DrvSdTalkOut(std::span<uint8_t> block)
{
    DRV_SD_RTSP_INTERLEAVE_S st;
    memcpy(&st, block.data(), sizeof(st));
    std::lock_guard<std::mutex> lk(g_mtxTable);
    auto it = g_mapConn.find(st.s32Fd);
    if (it == g_mapConn.end() || !it->second->bServer)
        return BP_E_PARAM;
    const uint8_t u8Chl = st.au8Chl[DRV_SD_SLOT_AUDIO_RTP];
    it->second->u8TalkOutChl = u8Chl != 255 ? u8Chl : uint8_t{DRV_SD_SLOT_AUDIO_RTP};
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
    spConn->bClosing = true;
    shutdown(spConn->s32Fd, SHUT_RDWR);
    ReadStop(*spConn);
    {
        std::lock_guard<std::mutex> lkWrite(spConn->mtxWrite);
        spConn->stWire.Clear();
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
    /* frames owed on the socket go first: a text never splits one */
    if (!spConn->stWire.FlushAll(s32Fd, kConnectWaitMs))
        return BP_E_FAILED;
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
    if (!spConn->bPartText && !spConn->stWire.Empty()) {
        /* a frame part-written holds the text back until it is whole */
        if (!spConn->stWire.Flush(s32Fd))
            return BP_E_FAILED;
        if (spConn->stWire.MidFrame())
            return BP_OK;
    }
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
    /* the text is whole: the frames held back behind it may go */
    if (!spConn->bPartText && !spConn->stWire.Empty() && !spConn->stWire.Flush(s32Fd))
        return BP_E_FAILED;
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

bool DrvSdOfferOnSocketLocked(int s32Fd, const DrvSdBatchRef &spBatch, const DrvSdWire::Run *pstRuns, size_t ulRuns)
{
    auto it = g_mapConn.find(s32Fd);
    if (it == g_mapConn.end()) {
        /* not a driver socket: frame by frame, each whole or not at all */
        for (size_t i = 0; i < ulRuns; i++) {
            for (size_t ulOff = 0; ulOff + 4 <= pstRuns[i].ulLen;) {
                const uint8_t *pu8 = pstRuns[i].pu8 + ulOff;
                const size_t ulLen = static_cast<size_t>(pu8[2] << 8 | pu8[3]);
                if (!DrvSdSendFramed(s32Fd, pu8[1], pu8 + 4, ulLen))
                    return false;
                ulOff += 4 + ulLen;
            }
        }
        return true;
    }
    Conn &stConn = *it->second;
    /* A response being written on the socket costs this offer: a frame
     * inside an answer would break both. A response part-written leaves
     * the frames owed until it is whole. */
    std::unique_lock<std::mutex> lkWrite(stConn.mtxWrite, std::try_to_lock);
    if (!lkWrite.owns_lock())
        return true;
    return stConn.stWire.Offer(s32Fd, spBatch, pstRuns, ulRuns, !stConn.bPartText);
}

bool DrvSdSendTalkAudioLocked(int s32Fd, const uint8_t *pu8Data, size_t ulLen)
{
    auto it = g_mapConn.find(s32Fd);
    const uint8_t u8Chl = it != g_mapConn.end() ? it->second->u8TalkOutChl : uint8_t{DRV_SD_SLOT_AUDIO_RTP};
    auto spBatch = std::make_shared<DrvSdBatch>();
    if (!spBatch->Add(u8Chl, pu8Data, ulLen))
        return true;
    const DrvSdWire::Run stRun = {spBatch->vecBytes.data(), spBatch->vecBytes.size()};
    return DrvSdOfferOnSocketLocked(s32Fd, spBatch, &stRun, 1);
}

/* Holds the same lock as every other writer of the socket (answers through
 * DRV_SDSocketSendNow, live frames through the socket's wire), and refuses
 * while an answer or a live frame is part-written: the bytes still owed
 * must go out before anything else does. */
uint32_t DrvSdWithWriteLock(int32_t s32Fd, const std::function<bool()> &pfnWrite)
{
    std::shared_ptr<Conn> spConn = ConnOf(s32Fd);
    if (!spConn)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lkWrite(spConn->mtxWrite);
    if (spConn->bPartText)
        return BP_E_GENERAL;
    /* live frames owed go first, as far as the socket takes them now: a
     * playback frame may follow a whole one, never part of one */
    if (!spConn->stWire.Empty()) {
        if (!spConn->stWire.Flush(s32Fd))
            return BP_E_FAILED;
        if (spConn->stWire.MidFrame())
            return BP_E_GENERAL;
    }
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
    pstStats->u64Unread = stMixer.u64Unread;
    pstStats->s32Fd = stMixer.s32Fd;
    pstStats->u16UdpPort = stMixer.u16UdpPort;
    auto itConn = g_mapConn.find(stMixer.s32Fd);
    pstStats->bReading = stMixer.as32Udp[0] >= 0 || (itConn != g_mapConn.end() && itConn->second->bHandedOver);
    pstStats->u64Refused = DrvSdNodeRefused(u64MixerId);
    return true;
}

void DRV_SDSetVideoHook(DRV_SD_VIDEO_PF pfnHook)
{
    g_pfnVideoHook.store(pfnHook);
}

namespace {

/* Moves up to ulMax kept packets of the mixer, oldest first, to fnTake
 * (under g_mtxTable: it must not block) and marks the mixer read. */
template <typename F> size_t TapTake(uint64_t u64MixerId, size_t ulMax, F &&fnTake)
{
    std::lock_guard<std::mutex> lk(g_mtxTable);
    /* a tap may name its mixer before the camera's stream comes */
    Mixer &stMixer = *MixerGetOrMake(u64MixerId);
    stMixer.u64TapMs = std::max<uint64_t>(SYS_ClockMonoMs(), 1);
    auto &dqKept = stMixer.dqKept;
    const size_t ulTake = std::min(ulMax, dqKept.size());
    for (size_t i = 0; i < ulTake; i++) {
        stMixer.ulKeptBytes -= dqKept.front().Len();
        fnTake(std::move(dqKept.front().stRef));
        dqKept.pop_front();
    }
    return ulTake;
}

} // namespace

size_t DRV_SDTapTake(uint64_t u64MixerId, std::vector<DRV_SD_PACKET_S> *pvecOut, size_t ulMax)
{
    if (pvecOut == nullptr)
        return 0;
    return TapTake(u64MixerId, ulMax, [&](DrvSdPktRef &&stRef) {
        const uint8_t *pu8 = stRef.Data();
        pvecOut->push_back(DRV_SD_PACKET_S{.u32Slot = stRef.Slot(), .vecData = std::vector<uint8_t>(pu8, pu8 + stRef.Len())});
    });
}

void DrvSdSetTapWake(void (*pfnWake)())
{
    g_pfnTapWake = pfnWake;
}

void DrvSdTapArrivedReset()
{
    g_ulTapArrived = 0;
}

size_t DrvSdTapTakeRefs(uint64_t u64MixerId, std::vector<DrvSdPktRef> *pvecOut, size_t ulMax)
{
    if (pvecOut == nullptr)
        return 0;
    return TapTake(u64MixerId, ulMax, [&](DrvSdPktRef &&stRef) { pvecOut->push_back(std::move(stRef)); });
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
        /* A key frame comes as one burst (hundreds of KB at 4K) while a
         * busy reader thread may be away: the default buffer drops the
         * middle of the frame. Past the host's cap where we may. */
        int s32Buf = 4 << 20;
        if (i == 0 && as32Fd[i] >= 0 && setsockopt(as32Fd[i], SOL_SOCKET, SO_RCVBUFFORCE, &s32Buf, sizeof(s32Buf)) != 0)
            (void)setsockopt(as32Fd[i], SOL_SOCKET, SO_RCVBUF, &s32Buf, sizeof(s32Buf));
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
    spMixer->as32Udp[0] = as32Fd[0];
    spMixer->as32Udp[1] = as32Fd[1];
    spMixer->u16UdpPort = u16Port;
    UdpStartLocked(spMixer);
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
                         "rtcp-pkts  kept  unread     dropped    refused\r\n";
    for (uint64_t u64Id : vecIds) {
        DRV_SD_MIXER_STATS_S st;
        if (!DRV_SDMixerGetStats(u64Id, &st))
            continue;
        char acLine[256];
        snprintf(acLine, sizeof(acLine), "%-20llu %-5d %-6u %-11llu %-11llu %-9llu %-11llu %-9llu %-10llu %-5llu %-10llu %-10llu %llu\r\n",
                 static_cast<unsigned long long>(u64Id), st.s32Fd, st.u16UdpPort,
                 static_cast<unsigned long long>(st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Packets),
                 static_cast<unsigned long long>(st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Bytes),
                 static_cast<unsigned long long>(st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Frames),
                 static_cast<unsigned long long>(st.astSlot[DRV_SD_SLOT_AUDIO_RTP].u64Packets),
                 static_cast<unsigned long long>(st.astSlot[DRV_SD_SLOT_AUDIO_RTP].u64Frames),
                 static_cast<unsigned long long>(st.astSlot[DRV_SD_SLOT_VIDEO_RTCP].u64Packets +
                                                 st.astSlot[DRV_SD_SLOT_AUDIO_RTCP].u64Packets),
                 static_cast<unsigned long long>(st.u64Kept), static_cast<unsigned long long>(st.u64Unread),
                 static_cast<unsigned long long>(st.u64Dropped), static_cast<unsigned long long>(st.u64Refused));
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
    auto spBatch = std::make_shared<DrvSdBatch>();
    if (!spBatch->Add(DRV_SD_SLOT_AUDIO_RTP, pu8Data, ulLen))
        return;
    std::lock_guard<std::mutex> lk(g_mtxTable);
    auto spMixer = MixerGetOrMake(u64MixerId);
    MixerTakeLocked(*spMixer, spBatch, u16Tag);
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

/* ---- Batches and wires ---- */

bool DrvSdBatch::Add(uint32_t u32Slot, const uint8_t *pu8Data, size_t ulLen)
{
    if (ulLen > UINT16_MAX)
        return false;
    const size_t ulOff = vecBytes.size();
    /* appended, not resized and then copied over: no zeroing of bytes
     * written at once anyway */
    const uint8_t au8Head[4] = {'$', static_cast<uint8_t>(u32Slot), static_cast<uint8_t>(ulLen >> 8),
                                static_cast<uint8_t>(ulLen)};
    vecBytes.insert(vecBytes.end(), au8Head, au8Head + 4);
    if (ulLen != 0) /* an empty payload may come without a buffer */
        vecBytes.insert(vecBytes.end(), pu8Data, pu8Data + ulLen);
    vecPkts.push_back(Pkt{u32Slot, static_cast<uint32_t>(ulOff), static_cast<uint32_t>(ulLen)});
    return true;
}

bool DrvSdWire::Offer(int s32Fd, const DrvSdBatchRef &spBatch, const Run *pstRuns, size_t ulRuns, bool bWrite)
{
    size_t ulNew = 0;
    for (size_t i = 0; i < ulRuns; i++)
        ulNew += pstRuns[i].ulLen;
    if (!m_dqChunk.empty() && m_ulBytes + ulNew > DRV_SD_WIRE_MAX) {
        m_u64Lost++; /* a client this far behind loses the offer whole */
        return !bWrite || Flush(s32Fd);
    }
    for (size_t i = 0; i < ulRuns; i++) {
        if (pstRuns[i].ulLen == 0)
            continue;
        m_dqChunk.push_back(Chunk{spBatch, pstRuns[i].pu8, pstRuns[i].ulLen});
        m_ulBytes += pstRuns[i].ulLen;
    }
    return !bWrite || Flush(s32Fd);
}

bool DrvSdWire::Flush(int s32Fd)
{
    while (!m_dqChunk.empty()) {
        iovec astIov[64];
        size_t ulIov = 0, ulWant = 0;
        for (auto it = m_dqChunk.begin(); it != m_dqChunk.end() && ulIov < 64; ++it) {
            astIov[ulIov++] = {const_cast<uint8_t *>(it->pu8), it->ulLen};
            ulWant += it->ulLen;
        }
        msghdr stMsg = {};
        stMsg.msg_iov = astIov;
        stMsg.msg_iovlen = ulIov;
        const ssize_t lSent = sendmsg(s32Fd, &stMsg, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (lSent < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK; /* full: owed until there is room */
        }
        size_t ulDone = static_cast<size_t>(lSent);
        while (ulDone > 0) {
            Chunk &stHead = m_dqChunk.front();
            if (ulDone >= stHead.ulLen) {
                ulDone -= stHead.ulLen;
                m_ulBytes -= stHead.ulLen;
                m_dqChunk.pop_front();
                m_bHeadPart = false;
            } else {
                stHead.pu8 += ulDone;
                stHead.ulLen -= ulDone;
                m_ulBytes -= ulDone;
                m_bHeadPart = true;
                ulDone = 0;
            }
        }
        if (static_cast<size_t>(lSent) < ulWant)
            return true; /* the socket took what it had room for */
    }
    return true;
}

bool DrvSdWire::FlushAll(int s32Fd, uint32_t u32WaitMs)
{
    for (;;) {
        if (!Flush(s32Fd))
            return false;
        if (m_dqChunk.empty())
            return true;
        struct pollfd stPfd = {.fd = s32Fd, .events = POLLOUT, .revents = 0};
        if (poll(&stPfd, 1, static_cast<int>(u32WaitMs)) != 1)
            return false;
    }
}

void DrvSdWire::Clear()
{
    m_dqChunk.clear();
    m_ulBytes = 0;
    m_bHeadPart = false;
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
