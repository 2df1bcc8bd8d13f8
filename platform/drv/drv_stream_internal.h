/* Stream commands of DRV_SDCtl as the driver's dispatch table calls them
 * (block already checked for its length; a failure leaves it unchanged). */
#ifndef NVR_PLATFORM_DRV_DRV_STREAM_INTERNAL_H
#define NVR_PLATFORM_DRV_DRV_STREAM_INTERNAL_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/drv/drv_media.h"
#include "platform/sys/sys_clock.h"

uint32_t DrvSdConnect(std::span<uint8_t> block);
uint32_t DrvSdDisconnect(std::span<uint8_t> block);
uint32_t DrvSdInterleave(std::span<uint8_t> block);
uint32_t DrvSdTalkOut(std::span<uint8_t> block);
/* The RTSP server's sockets: 4873, 4874, 4875. */
uint32_t DrvSdServerCreate(std::span<uint8_t> block);
uint32_t DrvSdServerAccept(std::span<uint8_t> block);
uint32_t DrvSdServerDestroy(std::span<uint8_t> block);
/* Splits bytes read from a camera connection (strBuf, appended to read by
 * read) as the reader thread does: '$' frames to the mixer u64MixerId
 * (made when unknown) by the channel of each slot, RTSP texts to the text
 * hook (socket -1); an incomplete tail stays in strBuf. Also the fuzz
 * harness's entry. */
void DrvSdSplitStream(std::string &strBuf, uint64_t u64MixerId, const uint8_t au8Chl[DRV_SD_SLOT_NUM]);

/* The packets of one read of a camera connection (of one wake of a UDP
 * pair, of one audio packet), each framed as on an interleaved connection
 * ('$', the slot as its channel, the 16-bit length) and laid end to end.
 * Made once, then shared read-only by the tap's queue, the newest key
 * frame and every out of the mixer: a connection is written a batch's
 * frames with one gathered write, whatever the number of its clients. */
struct DrvSdBatch {
    struct Pkt {
        uint32_t u32Slot;
        uint32_t u32Off; /* the frame's '$' in vecBytes */
        uint32_t u32Len; /* the packet, without the 4-byte head */
    };
    std::vector<uint8_t> vecBytes;
    std::vector<Pkt> vecPkts;
    /* When it arrived (platform real time): the store, which may take it
     * seconds later, times the frames it completes by this. */
    int64_t s64RecvUs = SYS_ClockRealTimeUs();
    /* Appends one packet (a packet longer than a frame can say is left
     * out: false). */
    bool Add(uint32_t u32Slot, const uint8_t *pu8Data, size_t ulLen);
    const uint8_t *Data(const Pkt &stPkt) const { return vecBytes.data() + stPkt.u32Off + 4; }
    const uint8_t *Frame(const Pkt &stPkt) const { return vecBytes.data() + stPkt.u32Off; }
};
using DrvSdBatchRef = std::shared_ptr<const DrvSdBatch>;

/* One packet of a shared batch, held by reference (the batch lives as
 * long as any of its packets is held). */
struct DrvSdPktRef {
    DrvSdBatchRef spBatch;
    uint32_t u32Pkt = 0;
    uint32_t Slot() const { return spBatch->vecPkts[u32Pkt].u32Slot; }
    const uint8_t *Data() const { return spBatch->Data(spBatch->vecPkts[u32Pkt]); }
    size_t Len() const { return spBatch->vecPkts[u32Pkt].u32Len; }
    int64_t RecvUs() const { return spBatch->s64RecvUs; }
};
/* The recording store's tap without a copy: DRV_SDTapTake handing out
 * references into the batches the packets came in. */
size_t DrvSdTapTakeRefs(uint64_t u64MixerId, std::vector<DrvSdPktRef> *pvecOut, size_t ulMax);
/* The store's wake-up by bytes: once DRV_SD_TAP_WAKE_BYTES came into the
 * mixers the store reads since its last DrvSdTapArrivedReset, pfnWake runs
 * (in the reader's thread, under the mixer table's lock: it must only
 * signal). */
#define DRV_SD_TAP_WAKE_BYTES (1024u * 1024u)
void DrvSdSetTapWake(void (*pfnWake)());
void DrvSdTapArrivedReset();

/* What a stream connection still owes its client: whole '$' frames of
 * shared batches in order, the first maybe part-written. Each offer goes
 * out with one gathered write of everything owed, never waiting for room;
 * a connection that falls DRV_SD_WIRE_MAX bytes behind loses whole offers
 * (never part of a frame: the framing lives on). Guarded by its owner's
 * lock. */
#define DRV_SD_WIRE_MAX (2u * 1024u * 1024u)
class DrvSdWire {
public:
    struct Run {
        const uint8_t *pu8;
        size_t ulLen;
    };
    /* Queues the runs (whole frames inside *spBatch) and, with bWrite,
     * writes what the socket takes now. false: the connection is broken. */
    bool Offer(int s32Fd, const DrvSdBatchRef &spBatch, const Run *pstRuns, size_t ulRuns, bool bWrite = true);
    /* Writes what the socket takes now; false: broken. */
    bool Flush(int s32Fd);
    /* Writes everything owed, waiting up to u32WaitMs at a time for room;
     * false: broken or no room came. */
    bool FlushAll(int s32Fd, uint32_t u32WaitMs);
    bool MidFrame() const { return m_bHeadPart; }
    bool Empty() const { return m_dqChunk.empty(); }
    uint64_t Lost() const { return m_u64Lost; }
    void Clear();

private:
    struct Chunk {
        DrvSdBatchRef spBatch;
        const uint8_t *pu8;
        size_t ulLen;
    };
    std::deque<Chunk> m_dqChunk;
    size_t m_ulBytes = 0;
    bool m_bHeadPart = false;
    uint64_t m_u64Lost = 0;
};

/* Stream nodes (drv_sd_node.cpp). */
uint32_t DrvSdNodeSetup(std::span<uint8_t> block);
uint32_t DrvSdNodeStart(std::span<uint8_t> block);
uint32_t DrvSdNodeRelease(std::span<uint8_t> block);
uint32_t DrvSdNodeSetMediaInfo(std::span<uint8_t> block);
uint32_t DrvSdNodeResetPayload(std::span<uint8_t> block);
uint32_t DrvSdNodeHandover(std::span<uint8_t> block);
/* Hands one batch a mixer took to its started outs (u16Tag: the link tag
 * of an audio node's packet, 0 for a camera's); called with the mixer
 * table's lock held (the node lock is taken inside, never the other way
 * round). */
void DrvSdNodeForwardLocked(uint64_t u64MixerId, const DrvSdBatchRef &spBatch, uint16_t u16Tag);
/* The camera connection that fed the mixer ended without being asked to:
 * its started stream-in node is reported as after a silence, at once. */
void DrvSdNodeSourceClosed(uint64_t u64MixerId);
void DrvSdNodeResetAll();
/* A mixer was removed: what the nodes learnt of its camera's stream goes
 * with it (the id may come back for another camera). */
void DrvSdNodeMixerGone(uint64_t u64MixerId);
/* Packets for the mixer's UDP client outs their sockets refused (takes the
 * node table's lock: callable under the mixer table's). */
uint64_t DrvSdNodeRefused(uint64_t u64MixerId);
/* 4617 / 4618: a display decoder bound to (or freed from) a local node. */
uint32_t DrvSdBindDecoder(std::span<uint8_t> block, bool bBind);
uint32_t DrvSdDescribe(std::span<uint8_t> block);

/* The audio node that feeds from a socket of the RTSP server (transport 2,
 * the socket at 144): its mixer and feed tag; false when there is none.
 * Takes the node table's lock (never under the mixer table's). */
bool DrvSdNodeFeedOfSocket(int32_t s32Fd, uint64_t *pu64MixerId, uint16_t *pu16Feed);

/* Mixer helpers for the nodes (they take the mixer table's lock). */
uint32_t DrvSdMixerUdpPort(uint64_t u64MixerId);
uint64_t DrvSdMixerLastTakeMs(uint64_t u64MixerId);
void DrvSdMixerCloseUdp(uint64_t u64MixerId);
/* An audio node feeds its mixer one RTP packet under its link tag (the
 * node's mask at 168; 0 for packets of a camera connection or UDP pair). */
void DrvSdMixerTakeAudio(uint64_t u64MixerId, uint16_t u16Tag, const uint8_t *pu8Data, size_t ulLen);
/* Writes one audio RTP packet on the back-channel socket handed over for
 * the mixer, if any (caller holds the mixer table's lock). */
void DrvSdBackChlRelayLocked(uint64_t u64MixerId, const uint8_t *pu8Data, size_t ulLen);
/* One whole '$' frame or nothing, without blocking on a full socket;
 * false when the connection is broken. */
bool DrvSdSendFramed(int s32Fd, uint32_t u32Chl, const uint8_t *pu8Data, size_t ulLen);
/* Frames for a socket the RTSP server may answer on (caller holds the
 * mixer table's lock): they go through the socket's wire (what it owes is
 * written first); the driver socket's write lock is taken without
 * waiting, and a busy socket costs the offer. A socket that is no driver
 * socket is written directly. false: the connection is broken. */
bool DrvSdOfferOnSocketLocked(int s32Fd, const DrvSdBatchRef &spBatch, const DrvSdWire::Run *pstRuns, size_t ulRuns);
/* One packet of a talk's audio to the client on the RTSP server's socket,
 * on the channel 4878 gave it (the board's audio channel before). */
bool DrvSdSendTalkAudioLocked(int s32Fd, const uint8_t *pu8Data, size_t ulLen);

/* Runs pfnWrite under the write lock of a driver socket: playback writes
 * its '$' frames through a descriptor of its own for an RTSP server socket,
 * and no answer and no live frame may land inside them (nor they inside
 * one). What the socket's wire owes is written first. 0; 102 (no such
 * driver socket); 112 (a text of DRV_SDSocketSendNow or a live frame is
 * part-written: pfnWrite did not run, try again once it is out); 100
 * (pfnWrite returned false, or the connection is broken). */
uint32_t DrvSdWithWriteLock(int32_t s32Fd, const std::function<bool()> &pfnWrite);

/* Local audio devices of audio nodes (drv_sd_audio.cpp). A line output
 * (index = code & 0xFFFFFF) writes the RTP payloads it is given to its WAV
 * file; an input plays its board WAV into the mixer from Start to Stop. */
struct DrvAudioOut {
    explicit DrvAudioOut(uint32_t u32Index);
    ~DrvAudioOut();
    void Write(const uint8_t *pu8Rtp, size_t ulLen);
    std::mutex mtx;
    int s32Fd = -1;
    uint32_t u32Data = 0;
};
struct DrvAudioIn {
    void Start(uint32_t u32Code, uint64_t u64Mixer, uint16_t u16Tag);
    void Stop();
    std::mutex mtx;
    std::condition_variable cv;
    bool bStop = false;
    std::thread thr;
};

/* DRV_MediaIf 4099, 4100, 4101, 4104 (drv_sd_audio.cpp). */
uint32_t DrvAudioOutCmd(uint32_t u32Cmd, std::span<uint8_t> block);
void DrvAudioResetAll();

#endif
