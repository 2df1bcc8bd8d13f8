/*
 * MPEG-2 program stream over RTP, as GB/T 28181 platforms take media.
 *
 * The board packs every access unit as one PS unit: a pack header per
 * frame; on key frames a system header and a program stream map (stream
 * type 0x1B H.264 or 0x24 H.265 for id 0xE0, the audio type for 0xC0);
 * then PES packets of id 0xE0 (video) or 0xC0 (audio) with a PTS on the
 * first. A unit leaves as RTP packets of payload type 96, at most
 * DRV_PS_RTP_MAX bytes each (header included), 90 kHz stamps, the marker
 * on its last packet. Transports: UDP datagrams, or RFC 4571 framing
 * (a 16-bit length before each packet) on TCP, the board connecting to
 * the platform (active) or listening for it (passive).
 *
 * One DrvPsStream per out or playback channel; not thread-safe (its owner
 * serialises calls).
 */
#ifndef NVR_PLATFORM_DRV_DRV_PS_H
#define NVR_PLATFORM_DRV_DRV_PS_H

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/drv/drv_rtp_depack.h"

#define DRV_PS_RTP_MAX 1400u
#define DRV_PS_PT 96u
/* Largest PES payload: the 16-bit length also counts the 3 flag bytes
 * and the 5 PTS bytes. */
#define DRV_PS_PES_MAX (65535u - 8u)
/* PSM stream types. */
#define DRV_PS_TYPE_H264 0x1Bu
#define DRV_PS_TYPE_H265 0x24u
#define DRV_PS_TYPE_G711A 0x90u
/* Bytes a TCP out may hold back before whole frames are dropped. */
#define DRV_PS_TCP_BACKLOG (4u << 20)

/* PS units of one program. */
struct DrvPsPacker {
    int s32Codec = DRV_CODEC_H264;
    uint8_t u8AudioType = 0; /* PSM type of id 0xC0; 0: no audio in the map */

    /* One video access unit (Annex B) with its 90 kHz PTS, appended to
     * *pvecOut. */
    void PackVideo(const uint8_t *pu8Au, size_t ulLen, bool bKey, uint64_t u64Pts, std::vector<uint8_t> *pvecOut) const;
    /* One audio frame (the RTP payload of a G.711 packet, say). */
    void PackAudio(const uint8_t *pu8Data, size_t ulLen, uint64_t u64Pts, std::vector<uint8_t> *pvecOut) const;
};

/* Splits one PS unit into RTP packets; pfnPkt gets each whole packet and
 * returns false to stop. u16Seq advances by the packets made. */
bool DRV_PsToRtp(const std::vector<uint8_t> &vecPs, uint32_t u32Ts, uint32_t u32Ssrc, uint16_t *pu16Seq,
                 const std::function<bool(const uint8_t *, size_t)> &pfnPkt);

enum DRV_PS_TRANS_E : uint32_t {
    DRV_PS_TRANS_UDP = 0,
    DRV_PS_TRANS_TCP_ACTIVE = 1,  /* the board connects to the peer */
    DRV_PS_TRANS_TCP_PASSIVE = 2, /* the board listens; the peer connects */
};

/* A PS stream to one peer. */
class DrvPsStream {
public:
    DrvPsStream() = default;
    DrvPsStream(const DrvPsStream &) = delete;
    DrvPsStream &operator=(const DrvPsStream &) = delete;
    ~DrvPsStream();

    DrvPsPacker stPacker;
    uint32_t u32Ssrc = 0;
    uint16_t u16Seq = 0;
    uint64_t u64Packets = 0, u64Bytes = 0, u64DroppedFrames = 0;

    /* Opens the transport towards stPeer (UDP, TCP active) or listens on
     * u16ListenPort (host order; 0 any free port) of the peer's family
     * (passive). BP_OK, BP_E_PARAM for a bad address or mode, BP_E_FAILED
     * when a socket call failed. Non-blocking: a connection not made yet
     * costs the frames sent before it. */
    uint32_t Open(uint32_t u32Trans, const sockaddr_storage &stPeer, uint16_t u16ListenPort);
    /* The local port (host order) of the socket: the listening port when
     * passive; 0 when not open. */
    uint16_t LocalPort() const;
    /* The local address of the socket (family AF_INET or AF_INET6). */
    bool LocalAddr(sockaddr_storage *pstAddr) const;

    /* One access unit / audio frame. False when the transport failed for
     * good (TCP connection broken or refused); nothing goes out after. */
    bool SendVideo(const uint8_t *pu8Au, size_t ulLen, bool bKey, uint32_t u32Ts);
    bool SendAudio(const uint8_t *pu8Data, size_t ulLen, uint32_t u32Ts);
    bool Broken() const { return m_bBroken; }
    /* TCP: bytes queued behind a full socket, and one more try to write
     * them (false when the connection broke). */
    size_t Pending() const { return m_vecPending.size() - m_ulPendingOff; }
    bool FlushPending() { return m_s32Fd < 0 || Flush(); }

private:
    uint32_t m_u32Trans = DRV_PS_TRANS_UDP;
    int m_s32Fd = -1;     /* UDP or the TCP connection */
    int m_s32Listen = -1; /* passive */
    bool m_bConnected = false;
    bool m_bBroken = false;
    bool m_bWaitKey = false; /* a TCP frame was dropped: resume at a key frame */
    std::vector<uint8_t> m_vecPending;
    size_t m_ulPendingOff = 0;

    bool SendUnit(const std::vector<uint8_t> &vecPs, uint32_t u32Ts, bool bKey, bool bVideo);
    bool TcpReady();
    bool Flush();
};

#endif
