/* MPEG-2 program stream over RTP for GB/T 28181 outs (drv_ps.h). */
#include "platform/drv/drv_ps.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/bp/bp_types.h"
#include "platform/drv/drv_ts_mux.h"

namespace {

/* Multiplex rate and rate bound, in units of 50 bytes/s: 20 Mbit/s, well
 * above what one channel's stream needs. Informative for receivers. */
constexpr uint32_t kMuxRate = 50000;
// The fixed RTP header, with no contributing sources and no extension.
constexpr size_t kRtpHdr = 12;

// Appends the low 16 bits, high byte first; higher bits are dropped.
void Put16(std::vector<uint8_t> *pvec, uint32_t u32)
{
    pvec->push_back(static_cast<uint8_t>(u32 >> 8));
    pvec->push_back(static_cast<uint8_t>(u32));
}

// Writes the 14-byte pack header. The 33-bit clock is split into 3, 15 and 15 bits with a marker
// bit after each part, hence the uneven shifts. A clock of 90000 (0x15F90) gives the bytes 44 00
// 16 FC 84 01.
void PutPackHeader(std::vector<uint8_t> *pvec, uint64_t u64Scr)
{
    // The field holds 33 bits, so a larger clock wraps.
    u64Scr &= 0x1FFFFFFFFull;
    const uint8_t au8[14] = {
        0x00, 0x00, 0x01, 0xBA,
        static_cast<uint8_t>(0x44 | ((u64Scr >> 27) & 0x38) | ((u64Scr >> 28) & 0x03)),
        static_cast<uint8_t>(u64Scr >> 20),
        static_cast<uint8_t>(0x04 | ((u64Scr >> 12) & 0xF8) | ((u64Scr >> 13) & 0x03)),
        static_cast<uint8_t>(u64Scr >> 5),
        static_cast<uint8_t>(0x04 | ((u64Scr << 3) & 0xF8)), /* SCR extension 0 */
        0x01,
        static_cast<uint8_t>(kMuxRate >> 14),
        static_cast<uint8_t>(kMuxRate >> 6),
        static_cast<uint8_t>(((kMuxRate << 2) & 0xFC) | 0x03),
        0xF8, /* no stuffing */
    };
    pvec->insert(pvec->end(), au8, au8 + sizeof(au8));
}

void PutSystemHeader(std::vector<uint8_t> *pvec, bool bAudio)
{
    const uint8_t au8Head[] = {0x00, 0x00, 0x01, 0xBB};
    pvec->insert(pvec->end(), au8Head, au8Head + 4);
    // Length of what follows this field: six fixed bytes and three per stream, so 9 without audio
    // and 12 with it. It must change along with the bytes pushed below.
    Put16(pvec, 6 + 3 * (bAudio ? 2u : 1u));
    // The same rate as in the pack header but shifted differently, since here a marker bit stands
    // in front of the 22 bits as well as behind them.
    pvec->push_back(static_cast<uint8_t>(0x80 | (kMuxRate >> 15)));
    pvec->push_back(static_cast<uint8_t>(kMuxRate >> 7));
    pvec->push_back(static_cast<uint8_t>(((kMuxRate << 1) & 0xFE) | 0x01));
    pvec->push_back(static_cast<uint8_t>((bAudio ? 1u : 0u) << 2)); /* audio bound, not fixed, not CSPS */
    pvec->push_back(0xE1);                                          /* locks, marker, video bound 1 */
    pvec->push_back(0x7F);
    /* P-STD buffers: video 1024-byte units (scale 1) x 512, audio 128-byte
     * units x 32. */
    const uint8_t au8Video[] = {0xE0, 0xE2, 0x00};
    pvec->insert(pvec->end(), au8Video, au8Video + 3);
    if (bAudio) {
        const uint8_t au8Audio[] = {0xC0, 0xC0, 0x20};
        pvec->insert(pvec->end(), au8Audio, au8Audio + 3);
    }
}

// Tells the receiver which codec each stream id carries. An audio type of 0 means there is no
// audio, and its entry is left out.
void PutStreamMap(std::vector<uint8_t> *pvec, uint8_t u8VideoType, uint8_t u8AudioType)
{
    // The vector already holds the headers before the map; the CRC must start at the map's own
    // start code.
    const size_t ulStart = pvec->size();
    const uint32_t u32Streams = u8AudioType != 0 ? 2 : 1;
    const uint8_t au8Head[] = {0x00, 0x00, 0x01, 0xBC};
    pvec->insert(pvec->end(), au8Head, au8Head + 4);
    // Counts two flag bytes, two 2-byte lengths, four bytes per stream and the 4-byte CRC: 14 for
    // video alone, 18 with audio.
    Put16(pvec, 10 + 4 * u32Streams);
    pvec->push_back(0xE0); /* current, version 0 */
    pvec->push_back(0xFF);
    Put16(pvec, 0);        /* no program descriptors */
    Put16(pvec, 4 * u32Streams);
    pvec->push_back(u8VideoType);
    pvec->push_back(0xE0);
    Put16(pvec, 0);
    if (u8AudioType != 0) {
        pvec->push_back(u8AudioType);
        pvec->push_back(0xC0);
        Put16(pvec, 0);
    }
    // Taken after the last entry and before the CRC itself is appended. The pointer is fetched
    // only now because the insertions above may have moved the buffer.
    const uint32_t u32Crc = DRV_TsCrc32(pvec->data() + ulStart, pvec->size() - ulStart);
    Put16(pvec, u32Crc >> 16);
    Put16(pvec, u32Crc & 0xFFFF);
}

/* PES packets of one stream id; the PTS goes on the first. */
void PutPes(std::vector<uint8_t> *pvec, uint8_t u8Id, const uint8_t *pu8, size_t ulLen, uint64_t u64Pts)
{
    size_t ulPos = 0;
    bool bFirst = true;
    // Runs at least once, so an empty unit still gives one packet with its PTS.
    do {
        const size_t ulHead = bFirst ? 5 : 0;
        // The 16-bit packet length also covers three header bytes and the PTS, leaving 65527 bytes
        // for the first packet and 65532 for later ones. A unit of 100000 bytes is split into
        // 65527 and 34473.
        const size_t ulChunk = std::min<size_t>(ulLen - ulPos, 65535 - 3 - ulHead);
        const uint8_t au8Head[] = {0x00, 0x00, 0x01, u8Id};
        pvec->insert(pvec->end(), au8Head, au8Head + 4);
        Put16(pvec, static_cast<uint32_t>(3 + ulHead + ulChunk));
        pvec->push_back(bFirst ? 0x84 : 0x80); /* the first is aligned to the unit */
        pvec->push_back(bFirst ? 0x80 : 0x00);
        // Must equal the number of optional header bytes written next: 5 for the PTS, otherwise 0.
        pvec->push_back(static_cast<uint8_t>(ulHead));
        if (bFirst) {
            uint8_t au8Pts[5];
            DRV_TsPutTs33(au8Pts, 2, static_cast<int64_t>(u64Pts));
            pvec->insert(pvec->end(), au8Pts, au8Pts + sizeof(au8Pts));
        }
        pvec->insert(pvec->end(), pu8 + ulPos, pu8 + ulPos + ulChunk);
        ulPos += ulChunk;
        bFirst = false;
    } while (ulPos < ulLen);
}

// Any family but IPv6 gets the IPv4 size; Open has refused other families before it calls this.
socklen_t AddrLen(const sockaddr_storage &st)
{
    return st.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Port in host byte order. 0 also stands for an unknown family, so callers can read it as "no
// port".
uint16_t PortOf(const sockaddr_storage &st)
{
    if (st.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in *>(&st)->sin_port);
    if (st.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&st)->sin6_port);
    return 0;
}

} // namespace

// The timestamp serves as both clock reference and PTS. System header and stream map go only in
// front of key frames, which is where a receiver can start decoding.
void DrvPsPacker::PackVideo(const uint8_t *pu8Au, size_t ulLen, bool bKey, uint64_t u64Pts,
                            std::vector<uint8_t> *pvecOut) const
{
    PutPackHeader(pvecOut, u64Pts);
    if (bKey) {
        PutSystemHeader(pvecOut, u8AudioType != 0);
        PutStreamMap(pvecOut, s32Codec == DRV_CODEC_H265 ? DRV_PS_TYPE_H265 : DRV_PS_TYPE_H264, u8AudioType);
    }
    PutPes(pvecOut, 0xE0, pu8Au, ulLen, u64Pts);
}

// Carries no stream map; the audio id 0xC0 is declared by the map of the video key frames.
void DrvPsPacker::PackAudio(const uint8_t *pu8Data, size_t ulLen, uint64_t u64Pts, std::vector<uint8_t> *pvecOut) const
{
    PutPackHeader(pvecOut, u64Pts);
    PutPes(pvecOut, 0xC0, pu8Data, ulLen, u64Pts);
}

// Cuts one unit into RTP packets that share a timestamp and hands each to pfnPkt, whose buffer is
// reused for the next. Stops with false when a packet is refused, its sequence number already
// spent. An empty unit gives no packet and true.
bool DRV_PsToRtp(const std::vector<uint8_t> &vecPs, uint32_t u32Ts, uint32_t u32Ssrc, uint16_t *pu16Seq,
                 const std::function<bool(const uint8_t *, size_t)> &pfnPkt)
{
    uint8_t au8[DRV_PS_RTP_MAX];
    const size_t ulMax = DRV_PS_RTP_MAX - kRtpHdr;
    for (size_t ulPos = 0; ulPos < vecPs.size();) {
        const size_t ulChunk = std::min(ulMax, vecPs.size() - ulPos);
        const bool bLast = ulPos + ulChunk == vecPs.size();
        au8[0] = 0x80;
        // The marker bit on the last packet shows the receiver where the unit ends.
        au8[1] = static_cast<uint8_t>((bLast ? 0x80 : 0) | DRV_PS_PT);
        // Advances the caller's counter, which runs on across units and wraps from 65535 to 0.
        const uint16_t u16Seq = htons((*pu16Seq)++);
        const uint32_t u32NTs = htonl(u32Ts), u32NSsrc = htonl(u32Ssrc);
        memcpy(au8 + 2, &u16Seq, 2);
        memcpy(au8 + 4, &u32NTs, 4);
        memcpy(au8 + 8, &u32NSsrc, 4);
        memcpy(au8 + kRtpHdr, vecPs.data() + ulPos, ulChunk);
        if (!pfnPkt(au8, kRtpHdr + ulChunk))
            return false;
        ulPos += ulChunk;
    }
    return true;
}

DrvPsStream::~DrvPsStream()
{
    if (m_s32Fd >= 0)
        close(m_s32Fd);
    if (m_s32Listen >= 0)
        close(m_s32Listen);
}

// Prepares a stream once. A descriptor created before a failure is kept until the destructor
// closes it, so a second Open on the same object is refused.
uint32_t DrvPsStream::Open(uint32_t u32Trans, const sockaddr_storage &stPeer, uint16_t u16ListenPort)
{
    if (m_s32Fd >= 0 || m_s32Listen >= 0 || (stPeer.ss_family != AF_INET && stPeer.ss_family != AF_INET6))
        return BP_E_PARAM;
    m_u32Trans = u32Trans;
    // Passive mode takes only the address family from stPeer, so it comes before the check for a
    // peer port.
    if (u32Trans == DRV_PS_TRANS_TCP_PASSIVE) {
        m_s32Listen = socket(stPeer.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_s32Listen < 0)
            return BP_E_FAILED;
        // Lets the port be bound again while connections of an earlier session linger in
        // TIME_WAIT.
        const int s32On = 1;
        (void)setsockopt(m_s32Listen, SOL_SOCKET, SO_REUSEADDR, &s32On, sizeof(s32On));
        sockaddr_storage stLocal{};
        stLocal.ss_family = stPeer.ss_family;
        if (stPeer.ss_family == AF_INET)
            reinterpret_cast<sockaddr_in *>(&stLocal)->sin_port = htons(u16ListenPort);
        else
            reinterpret_cast<sockaddr_in6 *>(&stLocal)->sin6_port = htons(u16ListenPort);
        // The address part is zero, so all local addresses are listened on. With port 0 the system
        // picks one, which LocalPort then reports.
        if (bind(m_s32Listen, reinterpret_cast<sockaddr *>(&stLocal), AddrLen(stLocal)) != 0 ||
            listen(m_s32Listen, 1) != 0)
            return BP_E_FAILED;
        return BP_OK;
    }
    if (PortOf(stPeer) == 0)
        return BP_E_PARAM;
    if (u32Trans == DRV_PS_TRANS_UDP) {
        m_s32Fd = socket(stPeer.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Asks for 4 MiB so the packets of a large frame fit; the system may grant less, and that
        // is not treated as an error.
        const int s32Buf = 4 << 20;
        if (m_s32Fd >= 0)
            (void)setsockopt(m_s32Fd, SOL_SOCKET, SO_SNDBUF, &s32Buf, sizeof(s32Buf));
        if (m_s32Fd < 0 || connect(m_s32Fd, reinterpret_cast<const sockaddr *>(&stPeer), AddrLen(stPeer)) != 0)
            return BP_E_FAILED;
        m_bConnected = true;
        return BP_OK;
    }
    if (u32Trans != DRV_PS_TRANS_TCP_ACTIVE)
        return BP_E_PARAM;
    m_s32Fd = socket(stPeer.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_s32Fd < 0)
        return BP_E_FAILED;
    // The connect usually continues in the background. m_bConnected stays false even if it
    // completes at once, so TcpReady does the final check and arms the wait for a key frame.
    if (connect(m_s32Fd, reinterpret_cast<const sockaddr *>(&stPeer), AddrLen(stPeer)) != 0 &&
        errno != EINPROGRESS)
        return BP_E_FAILED;
    return BP_OK;
}

bool DrvPsStream::LocalAddr(sockaddr_storage *pstAddr) const
{
    // The listening socket comes first; once TcpReady has accepted a connection it is -1 and the
    // connected one answers.
    const int s32Fd = m_s32Listen >= 0 ? m_s32Listen : m_s32Fd;
    socklen_t ulLen = sizeof(*pstAddr);
    return s32Fd >= 0 && getsockname(s32Fd, reinterpret_cast<sockaddr *>(pstAddr), &ulLen) == 0;
}

uint16_t DrvPsStream::LocalPort() const
{
    sockaddr_storage st{};
    return LocalAddr(&st) ? PortOf(st) : 0;
}

/* A TCP connection usable now: accepted (passive) or its connect done
 * (active). Marks the stream broken when the connect failed. */
bool DrvPsStream::TcpReady()
{
    if (m_bConnected)
        return true;
    if (m_u32Trans == DRV_PS_TRANS_TCP_PASSIVE) {
        // The listener does not block, so a negative result usually means nobody has connected
        // yet, and the next unit tries again.
        const int s32Fd = accept4(m_s32Listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (s32Fd < 0)
            return false;
        m_s32Fd = s32Fd;
        /* One platform connection per session: no one else gets in. */
        close(m_s32Listen);
        m_s32Listen = -1;
        m_bConnected = true;
        m_bWaitKey = true;
        return true;
    }
    pollfd stPfd = {.fd = m_s32Fd, .events = POLLOUT, .revents = 0};
    // A timeout of 0 only looks, so the sender is not held up while the connect is under way.
    if (poll(&stPfd, 1, 0) <= 0)
        return false;
    int s32Err = 0;
    socklen_t ulLen = sizeof(s32Err);
    // A socket also becomes writable when its connect fails; SO_ERROR tells the two cases apart.
    if (getsockopt(m_s32Fd, SOL_SOCKET, SO_ERROR, &s32Err, &ulLen) != 0 || s32Err != 0) {
        m_bBroken = true;
        return false;
    }
    m_bConnected = true;
    m_bWaitKey = true;
    return true;
}

// Sends as much of the queue as the socket takes without blocking. True means the connection still
// stands, not that the queue is empty.
bool DrvPsStream::Flush()
{
    while (m_ulPendingOff < m_vecPending.size()) {
        const ssize_t s = send(m_s32Fd, m_vecPending.data() + m_ulPendingOff, m_vecPending.size() - m_ulPendingOff,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (s > 0) {
            // Moving an offset avoids shifting the queue after each partial send.
            m_ulPendingOff += static_cast<size_t>(s);
            continue;
        }
        if (s < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        m_bBroken = true;
        return false;
    }
    if (m_ulPendingOff == m_vecPending.size()) {
        m_vecPending.clear();
        m_ulPendingOff = 0;
    } else if (m_ulPendingOff > DRV_PS_TCP_BACKLOG) {
        // The sent part is cut off only once it exceeds the backlog limit, so the buffer stays
        // bounded on a connection that never quite drains.
        m_vecPending.erase(m_vecPending.begin(), m_vecPending.begin() + static_cast<ptrdiff_t>(m_ulPendingOff));
        m_ulPendingOff = 0;
    }
    return true;
}

// False means the connection is broken or a UDP send failed. Units left out because no connection
// is ready or the queue is full still give true, so the caller carries on.
bool DrvPsStream::SendUnit(const std::vector<uint8_t> &vecPs, uint32_t u32Ts, bool bKey, bool bVideo)
{
    if (m_bBroken)
        return false;
    if (m_u32Trans == DRV_PS_TRANS_UDP) {
        if (m_s32Fd < 0)
            return true;
        return DRV_PsToRtp(vecPs, u32Ts, u32Ssrc, &u16Seq, [&](const uint8_t *pu8, size_t ulLen) {
            u64Packets++;
            u64Bytes += ulLen;
            const ssize_t s = send(m_s32Fd, pu8, ulLen, MSG_NOSIGNAL);
            /* Nobody listening yet on the platform's port is no failure. */
            return s == static_cast<ssize_t>(ulLen) || (s < 0 && (errno == ECONNREFUSED || errno == EAGAIN));
        });
    }
    if (!TcpReady())
        return !m_bBroken;
    // Old data goes first, both to keep the byte order and to free room before the backlog is
    // measured.
    if (!Flush())
        return false;
    /* A frame goes out whole or not at all; after a dropped one the
     * pictures wait for the next key frame. */
    if (bVideo && m_bWaitKey && !bKey)
        return true;
    // Twice the unit's size generously covers the RTP headers and length prefixes added below. A
    // dropped audio unit also makes the pictures wait for a key frame.
    if (m_vecPending.size() - m_ulPendingOff + vecPs.size() * 2 > DRV_PS_TCP_BACKLOG) {
        u64DroppedFrames++;
        m_bWaitKey = true;
        return true;
    }
    if (bVideo)
        m_bWaitKey = false;
    (void)DRV_PsToRtp(vecPs, u32Ts, u32Ssrc, &u16Seq, [&](const uint8_t *pu8, size_t ulLen) {
        u64Packets++;
        u64Bytes += ulLen;
        // Over TCP each packet is preceded by its length in two bytes, high byte first: 1400
        // becomes 05 78.
        m_vecPending.push_back(static_cast<uint8_t>(ulLen >> 8));
        m_vecPending.push_back(static_cast<uint8_t>(ulLen));
        m_vecPending.insert(m_vecPending.end(), pu8, pu8 + ulLen);
        return true;
    });
    return Flush();
}

bool DrvPsStream::SendVideo(const uint8_t *pu8Au, size_t ulLen, bool bKey, uint32_t u32Ts)
{
    std::vector<uint8_t> vecPs;
    // The headers of a key frame with audio take 70 bytes, and each further PES packet adds 9, so
    // most frames need no reallocation.
    vecPs.reserve(ulLen + 128);
    stPacker.PackVideo(pu8Au, ulLen, bKey, u32Ts, &vecPs);
    return SendUnit(vecPs, u32Ts, bKey, true);
}

// Not being video, audio is not held back while the pictures wait for a key frame.
bool DrvPsStream::SendAudio(const uint8_t *pu8Data, size_t ulLen, uint32_t u32Ts)
{
    std::vector<uint8_t> vecPs;
    stPacker.PackAudio(pu8Data, ulLen, u32Ts, &vecPs);
    return SendUnit(vecPs, u32Ts, false, false);
}
