/*
 * MPEG-2 program stream over RTP back into access units: what a GB/T 28181
 * camera sends the board (payload 96 "PS/90000", UDP datagrams or RFC 4571
 * on TCP). One RTP time stamp carries one frame; its packets' payloads
 * joined are pack headers, maybe a system header and a stream map, and PES
 * packets that may be cut anywhere by the RTP packets.
 *
 * The video PES (ids 0xE0-0xEF) takes its codec from the stream map (0x1B
 * H.264, 0x24 H.265) once one came; before that from the offer (s32Codec
 * set by the owner) or from the first NAL unit's header, so a camera that
 * sends its map rarely is still played from its first key frame. MPEG-1
 * pack headers are read as well. A lost RTP packet (sequence gap) or bytes
 * that are no start code lose the frame in hand, and output resumes at the
 * next key frame. One object per stream; not thread-safe.
 */
#ifndef NVR_PLATFORM_DRV_DRV_PS_DEPACK_H
#define NVR_PLATFORM_DRV_DRV_PS_DEPACK_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/drv/drv_rtp_depack.h"

struct DrvPsDepack {
    int s32Codec = DRV_CODEC_NONE; /* the offer's, or learnt; a map overrides */
    uint64_t u64Maps = 0;          /* stream maps read (with a right CRC) */
    uint64_t u64BadMaps = 0;       /* stream maps whose CRC failed: ignored */
    uint64_t u64AudioFrames = 0;   /* audio PES packets carrying a PTS */
    uint64_t u64Dropped = 0;       /* frames lost to a gap, garbage or the size cap */

    /* One RTP packet; a finished access unit goes to pfnSink. */
    void Take(const std::vector<uint8_t> &vecPkt, const std::function<void(DRV_RTP_AU_S &&)> &pfnSink)
    {
        Take(vecPkt.data(), vecPkt.size(), pfnSink);
    }
    void Take(const uint8_t *pu8Pkt, size_t ulLen, const std::function<void(DRV_RTP_AU_S &&)> &pfnSink);
    /* The PS bytes of one RTP payload with the packet's time stamp and
     * marker (Take's second half; tests feed a program stream directly). */
    void TakePs(const uint8_t *pu8, size_t ulLen, uint32_t u32Ts, bool bMarker,
                const std::function<void(DRV_RTP_AU_S &&)> &pfnSink);
    /* Hands on the frame in hand (end of stream). */
    void Flush(const std::function<void(DRV_RTP_AU_S &&)> &pfnSink);

private:
    std::vector<uint8_t> m_vecBuf; /* PS bytes not parsed yet (a packet cut by RTP) */
    std::vector<uint8_t> m_vecAu;  /* video ES of the frame in hand */
    uint32_t m_u32AuTs = 0;
    bool m_bAuHave = false;
    bool m_bWaitKey = false;  /* a frame was lost: nothing before a key frame */
    bool m_bBroken = false;   /* the frame in hand lost bytes */
    bool m_bSeqHave = false;
    uint16_t m_u16Seq = 0;

    void Parse();
    /* Length of the unit at the buffer's start; 0 when more bytes are
     * needed, SIZE_MAX when it is no unit (resync). */
    size_t UnitLen() const;
    void TakeUnit(const uint8_t *pu8, size_t ulLen);
    void TakeMap(const uint8_t *pu8, size_t ulLen);
    void TakePes(const uint8_t *pu8, size_t ulLen, bool bVideo);
    void Lose();
    void Finish(const std::function<void(DRV_RTP_AU_S &&)> &pfnSink);
};

/* Whether an RTP payload starts with a pack header: no H.264 or H.265 NAL
 * unit header can (its first byte would be 0). */
bool DRV_PsIsPackStart(const uint8_t *pu8, size_t ulLen);

#endif
