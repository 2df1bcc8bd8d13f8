/*
 * A test reader of the playback engine's RTP: takes '$'-framed packets
 * from a stream socket or datagrams from a UDP socket, reassembles the
 * H.264 access units (single NAL units and FU-A) and keeps each frame's
 * timestamp and whether it is a key frame.
 */
#ifndef NVR_TESTS_VOD_VOD_READER_H
#define NVR_TESTS_VOD_VOD_READER_H

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

/* Turns RTP back into H.264 access units so that tests can compare frames. A reader thread takes
   bytes from the socket, cuts them into packets and gathers payloads into one current frame, which
   joins the finished list when a packet with the marker bit arrives. The test thread waits on that
   list, and one mutex guards what both threads touch. Two free functions reduce an Annex B unit
   and a list of raw RTP packets to plain NAL lists, without start codes or delimiters, so both
   sides can be compared directly. */
struct VodFrame {
    uint32_t u32Ts;
    bool bKey;
    std::vector<uint8_t> vecAu; /* Annex B */
    uint16_t u16FirstSeq = 0;   /* sequence number of its first packet */
};

class VodReader {
public:
    /* Reads the socket on its own thread until destroyed. */
    VodReader(int s32Fd, bool bInterleaved) : m_s32Fd(s32Fd), m_bInterleaved(bInterleaved)
    {
        /* Started in the body, not in the initialiser list, because m_th is declared before the
           fields that Run() reads; here they are all initialised. */
        m_th = std::thread([this] { Run(); });
    }
    ~VodReader()
    {
        /* Run() sees the flag after its poll, which times out after 50 ms, so the join is short
           even on a silent socket. The descriptor stays open. */
        m_bStop = true;
        m_th.join();
    }
    /* Frames completed once at least u64Frames are (or 10 s passed). */
    std::vector<VodFrame> Wait(uint64_t u64Frames)
    {
        std::unique_lock<std::mutex> lk(m_mtx);
        /* On timeout the result holds fewer frames than asked for, so callers should check its
           size. */
        m_cv.wait_for(lk, std::chrono::seconds(10), [&] { return m_vecFrames.size() >= u64Frames; });
        return m_vecFrames;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        /* Drops finished frames only: a partly gathered frame, the sequence check and the bad flag
           carry on. */
        m_vecFrames.clear();
    }
    bool Bad()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_bBad;
    }
    /* RTCP BYE packets that came on channel 1 (interleaved only). */
    uint32_t Byes()
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        return m_u32Byes;
    }

private:
    void Run()
    {
        uint8_t au8[65536];
        while (!m_bStop) {
            pollfd st{m_s32Fd, POLLIN, 0};
            if (poll(&st, 1, 50) <= 0)
                continue;
            ssize_t n = recv(m_s32Fd, au8, sizeof(au8), 0);
            if (n <= 0)
                continue;
            /* Held while the whole read is parsed; Packet() and Rtcp() take no lock themselves and
               rely on this one. */
            std::lock_guard<std::mutex> lk(m_mtx);
            if (!m_bInterleaved) {
                Packet(au8, static_cast<size_t>(n));
                continue;
            }
            m_vecBuf.insert(m_vecBuf.end(), au8, au8 + n);
            size_t ulPos = 0;
            while (m_vecBuf.size() - ulPos >= 4) {
                if (m_vecBuf[ulPos] != '$') {
                    m_bBad = true;
                    /* Without a '$' the packet boundary is lost, so everything buffered is
                       discarded. */
                    ulPos = m_vecBuf.size();
                    break;
                }
                /* Big-endian payload length after '$' and the channel byte: 0x05 0x78 gives 1400,
                   so the whole unit takes 1404 bytes. */
                const size_t ulLen = (static_cast<size_t>(m_vecBuf[ulPos + 2]) << 8) | m_vecBuf[ulPos + 3];
                if (m_vecBuf.size() - ulPos < 4 + ulLen)
                    break;
                if (m_vecBuf[ulPos + 1] == 0)
                    Packet(m_vecBuf.data() + ulPos + 4, ulLen);
                else if (m_vecBuf[ulPos + 1] == 1)
                    Rtcp(m_vecBuf.data() + ulPos + 4, ulLen);
                ulPos += 4 + ulLen;
            }
            /* Keeps the tail of an incomplete unit, which the next read completes. */
            m_vecBuf.erase(m_vecBuf.begin(), m_vecBuf.begin() + static_cast<long>(ulPos));
        }
    }
    /* A compound RTCP packet: its BYEs counted. */
    void Rtcp(const uint8_t *p, size_t n)
    {
        while (n >= 4) {
            /* RTCP counts its length in 32-bit words minus one: a field of 1 means 8 bytes. */
            const size_t ulLen = 4 + 4 * ((static_cast<size_t>(p[2]) << 8) | p[3]);
            if ((p[0] & 0xc0) != 0x80 || ulLen > n) {
                m_bBad = true;
                return;
            }
            m_u32Byes += p[1] == 203 ? 1 : 0;
            p += ulLen;
            n -= ulLen;
        }
    }
    void Packet(const uint8_t *p, size_t n)
    {
        /* Needs the 12-byte RTP header plus at least one payload byte, since pPay[0] is read
           below; also version 2 and payload type 96. */
        if (n < 13 || (p[0] & 0xc0) != 0x80 || (p[1] & 0x7f) != 96) {
            m_bBad = true;
            return;
        }
        m_u64Packets++;
        const uint16_t u16Seq = static_cast<uint16_t>((p[2] << 8) | p[3]);
        /* The first packet has no predecessor to check. The cast makes 65535 followed by 0 count
           as consecutive. */
        if (m_u64Packets > 1 && u16Seq != static_cast<uint16_t>(m_u16Seq + 1))
            m_bBad = true;
        m_u16Seq = u16Seq;
        const uint32_t u32Ts = (static_cast<uint32_t>(p[4]) << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
        const bool bMarker = (p[1] & 0x80) != 0;
        const uint8_t *pPay = p + 12;
        size_t ulPay = n - 12;
        /* A new timestamp replaces the current frame, so one whose marker did not arrive is not
           delivered. */
        if (!m_bHave || u32Ts != m_stCur.u32Ts) {
            m_stCur = VodFrame{u32Ts, false, {}, u16Seq};
            m_bHave = true;
        }
        static const uint8_t s_au8Start[4] = {0, 0, 0, 1};
        const uint8_t u8Type = pPay[0] & 0x1f;
        if (u8Type == 28) {
            if (ulPay < 2)
                return;
            if (pPay[1] & 0x80) {
                m_stCur.vecAu.insert(m_stCur.vecAu.end(), s_au8Start, s_au8Start + 4);
                /* The FU-A start fragment carries the NAL header in two halves: 0x7c and 0x85 give
                   0x60 | 0x05 = 0x65, an IDR slice. Later fragments add only their data. */
                m_stCur.vecAu.push_back(static_cast<uint8_t>((pPay[0] & 0xe0) | (pPay[1] & 0x1f)));
            }
            m_stCur.bKey |= (pPay[1] & 0x1f) == 5;
            m_stCur.vecAu.insert(m_stCur.vecAu.end(), pPay + 2, pPay + ulPay);
        } else {
            m_stCur.bKey |= u8Type == 5;
            m_stCur.vecAu.insert(m_stCur.vecAu.end(), s_au8Start, s_au8Start + 4);
            m_stCur.vecAu.insert(m_stCur.vecAu.end(), pPay, pPay + ulPay);
        }
        if (bMarker) {
            m_vecFrames.push_back(std::move(m_stCur));
            /* The moved-from frame must not be extended, so the next packet starts afresh even
               with the same timestamp. */
            m_bHave = false;
            m_cv.notify_all();
        }
    }

    std::mutex m_mtx;
    std::condition_variable m_cv;
    std::atomic<bool> m_bStop{false};
    std::thread m_th;
    int m_s32Fd;
    bool m_bInterleaved;
    std::vector<uint8_t> m_vecBuf;
    std::vector<VodFrame> m_vecFrames;
    VodFrame m_stCur{};
    bool m_bHave = false;
    bool m_bBad = false;
    uint64_t m_u64Packets = 0;
    /* Meaningful only once m_u64Packets is above zero. */
    uint16_t m_u16Seq = 0;
    uint32_t m_u32Byes = 0;
};

/* The NAL units of an Annex B access unit without access unit
 * delimiters (which the engine leaves out), for comparing frames. */
inline std::vector<std::vector<uint8_t>> VodNals(const std::vector<uint8_t> &vecAu)
{
    std::vector<std::vector<uint8_t>> vec;
    /* SIZE_MAX means no start code yet; Close() then does nothing, so bytes before the first one
       are ignored. */
    size_t ulStart = SIZE_MAX;
    auto Close = [&](size_t ulEnd) {
        /* Strips trailing zeros, among them the first byte of a following four-byte start code,
           since the scan matches only 00 00 01. */
        while (ulEnd > ulStart && vecAu[ulEnd - 1] == 0)
            ulEnd--;
        if (ulStart != SIZE_MAX && ulEnd > ulStart && (vecAu[ulStart] & 0x1f) != 9)
            vec.emplace_back(vecAu.begin() + static_cast<long>(ulStart), vecAu.begin() + static_cast<long>(ulEnd));
    };
    for (size_t i = 0; i + 3 <= vecAu.size();) {
        if (vecAu[i] == 0 && vecAu[i + 1] == 0 && vecAu[i + 2] == 1) {
            Close(i);
            i += 3;
            ulStart = i;
        } else {
            i++;
        }
    }
    Close(vecAu.size());
    return vec;
}

/* The frames of H.264 RTP packets as a camera sent them (single NAL
 * units, STAP-A, FU-A), one NAL list per timestamp, without delimiters. */
inline std::vector<std::vector<std::vector<uint8_t>>> VodRtpFrames(const std::vector<std::vector<uint8_t>> &vecPkts)
{
    std::vector<std::vector<std::vector<uint8_t>>> vecFrames;
    uint32_t u32Ts = 0;
    for (const auto &v : vecPkts) {
        if (v.size() < 13)
            continue;
        const uint32_t u32 = (static_cast<uint32_t>(v[4]) << 24) | (v[5] << 16) | (v[6] << 8) | v[7];
        /* Frames are split by timestamp change alone; the marker bit is not consulted. */
        if (vecFrames.empty() || u32 != u32Ts)
            vecFrames.emplace_back();
        u32Ts = u32;
        auto &vecNals = vecFrames.back();
        const uint8_t *p = v.data() + 12;
        const size_t n = v.size() - 12;
        const uint8_t u8Type = p[0] & 0x1f;
        if (u8Type == 24) {
            /* STAP-A: after one header byte come pairs of a 16-bit size and a NAL. With sizes 10
               and 20, i goes 1, 13, 35. A size running past the packet ends the loop. */
            for (size_t i = 1; i + 2 <= n;) {
                const size_t ulLen = (static_cast<size_t>(p[i]) << 8) | p[i + 1];
                if (i + 2 + ulLen > n)
                    break;
                vecNals.emplace_back(p + i + 2, p + i + 2 + ulLen);
                i += 2 + ulLen;
            }
        } else if (u8Type == 28 && n >= 2) {
            if (p[1] & 0x80)
                vecNals.push_back({static_cast<uint8_t>((p[0] & 0xe0) | (p[1] & 0x1f))});
            /* A continuation is appended to the frame's latest NAL; with none there, its data is
               dropped. */
            if (!vecNals.empty())
                vecNals.back().insert(vecNals.back().end(), p + 2, p + n);
        } else {
            vecNals.emplace_back(p, p + n);
        }
    }
    /* Delimiters go only after all packets are read, because continuations rely on back() being
       the NAL they belong to. A frame left with no NALs keeps its place in the list. */
    for (auto &vecNals : vecFrames)
        std::erase_if(vecNals, [](const std::vector<uint8_t> &nal) { return nal.empty() || (nal[0] & 0x1f) == 9; });
    return vecFrames;
}

#endif
