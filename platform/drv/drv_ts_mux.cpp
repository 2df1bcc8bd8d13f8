/* MPEG-TS writer of recorded segments (drv_ts_mux.h). */
#include "platform/drv/drv_ts_mux.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

constexpr size_t kMuxPacket = DRV_TS_PACKET;
constexpr size_t kMuxPayload = kMuxPacket - 4;
constexpr uint16_t kMuxPidPat = 0;
constexpr uint16_t kMuxProgram = 1;
constexpr uint16_t kMuxTsId = 1;
constexpr uint64_t kMuxTs33 = (1ull << 33) - 1;

constexpr std::array<uint32_t, 256> MuxCrcTable()
{
    std::array<uint32_t, 256> a{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t u32 = i << 24;
        for (int k = 0; k < 8; k++)
            u32 = (u32 & 0x80000000u) != 0 ? (u32 << 1) ^ 0x04C11DB7u : u32 << 1;
        a[i] = u32;
    }
    return a;
}
constexpr std::array<uint32_t, 256> kMuxCrcTable = MuxCrcTable();

/* Delimiters put before a unit that has none: H.264 primary_pic_type 7,
 * H.265 pic_type 2 (any slice type). */
constexpr uint8_t kMuxAud264[] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};
constexpr uint8_t kMuxAud265[] = {0x00, 0x00, 0x00, 0x01, 0x46, 0x01, 0x50};

/* Bytes of a frame's PES taken from two parts in turn: the PES header (and
 * a delimiter put in front), then the unit. */
struct MuxPesSource {
    const uint8_t *pu8Head;
    size_t ulHead;
    std::span<const uint8_t> au;
    size_t ulAt = 0;

    size_t Left() const { return ulHead + au.size() - ulAt; }
    void Take(uint8_t *pu8Out, size_t ulLen)
    {
        if (ulAt < ulHead) {
            const size_t n = std::min(ulLen, ulHead - ulAt);
            memcpy(pu8Out, pu8Head + ulAt, n);
            pu8Out += n;
            ulLen -= n;
            ulAt += n;
        }
        if (ulLen > 0)
            memcpy(pu8Out, au.data() + (ulAt - ulHead), ulLen);
        ulAt += ulLen;
    }
};

} // namespace

uint8_t *DRV_TsPutTs33(uint8_t *pu8, uint8_t u8Prefix, int64_t s64Ts)
{
    const uint64_t u64 = static_cast<uint64_t>(s64Ts) & kMuxTs33;
    pu8[0] = static_cast<uint8_t>((u8Prefix << 4) | ((u64 >> 29) & 0x0E) | 0x01);
    pu8[1] = static_cast<uint8_t>(u64 >> 22);
    pu8[2] = static_cast<uint8_t>(((u64 >> 14) & 0xFE) | 0x01);
    pu8[3] = static_cast<uint8_t>(u64 >> 7);
    pu8[4] = static_cast<uint8_t>(((u64 << 1) & 0xFE) | 0x01);
    return pu8 + 5;
}

uint32_t DRV_TsCrc32(const uint8_t *pu8, size_t ulLen)
{
    uint32_t u32 = 0xFFFFFFFFu;
    for (size_t i = 0; i < ulLen; i++)
        u32 = (u32 << 8) ^ kMuxCrcTable[((u32 >> 24) ^ pu8[i]) & 0xFF];
    return u32;
}

size_t DRV_TsAudLen(int s32Codec, std::span<const uint8_t> au)
{
    size_t ulNal = 0;
    if (au.size() >= 4 && au[0] == 0 && au[1] == 0 && au[2] == 1)
        ulNal = 3;
    else if (au.size() >= 5 && au[0] == 0 && au[1] == 0 && au[2] == 0 && au[3] == 1)
        ulNal = 4;
    if (ulNal == 0)
        return 0;
    const bool bAud = s32Codec == DRV_CODEC_H265 ? ((au[ulNal] >> 1) & 0x3F) == 35 : (au[ulNal] & 0x1F) == 9;
    if (!bAud)
        return 0;
    /* The delimiter runs to the next start code (its zero byte, when the
     * code has four, belongs to the next unit). */
    for (size_t i = ulNal + 1; i + 3 <= au.size(); i++)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1)
            return i > ulNal + 1 && au[i - 1] == 0 ? i - 1 : i;
    return au.size();
}

bool DrvTsMux::Open(int s32Fd, int s32Codec, size_t ulBufBytes)
{
    (void)Close();
    m_s32Fd = s32Fd;
    m_s32Codec = s32Codec;
    m_u8Type = s32Codec == DRV_CODEC_H265 ? DRV_TS_TYPE_H265 : DRV_TS_TYPE_H264;
    m_ulCap = ulBufBytes / kMuxPacket * kMuxPacket;
    m_ulUsed = 0;
    m_u64Tell = m_u64InFile = 0;
    m_s32Err = 0;
    m_bTables = false;
    m_u8CcPat = m_u8CcPmt = m_u8CcVideo = 0;
    m_pu8Buf.reset(m_ulCap == 0 ? nullptr : new (std::nothrow) uint8_t[m_ulCap]);
    if (m_pu8Buf == nullptr) {
        m_s32Err = ENOMEM;
        errno = m_s32Err;
        return false;
    }
    return true;
}

bool DrvTsMux::Close()
{
    m_pu8Buf.reset();
    m_ulUsed = 0;
    if (m_s32Fd < 0)
        return true;
    const bool bOk = close(m_s32Fd) == 0;
    m_s32Fd = -1;
    return bOk;
}

bool DrvTsMux::Flush()
{
    for (size_t ulDone = 0; m_s32Err == 0 && ulDone < m_ulUsed;) {
        const ssize_t n = write(m_s32Fd, m_pu8Buf.get() + ulDone, m_ulUsed - ulDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_s32Err = n < 0 ? errno : EIO;
            break;
        }
        ulDone += static_cast<size_t>(n);
        m_u64InFile += static_cast<uint64_t>(n);
    }
    m_ulUsed = 0;
    if (m_s32Err != 0)
        errno = m_s32Err;
    return m_s32Err == 0;
}

void DrvTsMux::Put(const uint8_t *pu8Pkt)
{
    if (m_s32Err != 0)
        return;
    if (m_ulUsed + kMuxPacket > m_ulCap && !Flush())
        return;
    memcpy(m_pu8Buf.get() + m_ulUsed, pu8Pkt, kMuxPacket);
    m_ulUsed += kMuxPacket;
    m_u64Tell += kMuxPacket;
}

/* A section in one packet of its own (the tables here are short): 0 sync,
 * 1 unit start and PID, 3 payload only and the counter, 4 pointer field,
 * 5 the section, its CRC, 0xFF to the end. */
void DrvTsMux::PutSection(uint16_t u16Pid, uint8_t *pu8Cc, const uint8_t *pu8Sec, size_t ulLen)
{
    uint8_t au8[kMuxPacket];
    memset(au8, 0xFF, sizeof(au8));
    au8[0] = 0x47;
    au8[1] = static_cast<uint8_t>(0x40 | (u16Pid >> 8));
    au8[2] = static_cast<uint8_t>(u16Pid);
    au8[3] = static_cast<uint8_t>(0x10 | *pu8Cc);
    au8[4] = 0x00; /* pointer field */
    memcpy(au8 + 5, pu8Sec, ulLen);
    const uint32_t u32Crc = DRV_TsCrc32(pu8Sec, ulLen);
    au8[5 + ulLen] = static_cast<uint8_t>(u32Crc >> 24);
    au8[6 + ulLen] = static_cast<uint8_t>(u32Crc >> 16);
    au8[7 + ulLen] = static_cast<uint8_t>(u32Crc >> 8);
    au8[8 + ulLen] = static_cast<uint8_t>(u32Crc);
    *pu8Cc = (*pu8Cc + 1) & 0x0F;
    Put(au8);
}

void DrvTsMux::PutTables()
{
    /* section_length counts from after itself up to the CRC's end. */
    const uint8_t au8Pat[] = {
        0x00, 0xB0, 13, /* table 0, syntax, length */
        kMuxTsId >> 8, kMuxTsId & 0xFF, 0xC1, 0x00, 0x00, /* version 0, current, section 0 of 0 */
        kMuxProgram >> 8, kMuxProgram & 0xFF, 0xE0 | (DRV_TS_PID_PMT >> 8), DRV_TS_PID_PMT & 0xFF,
    };
    const uint8_t au8Pmt[] = {
        0x02, 0xB0, 18, /* table 2, syntax, length */
        kMuxProgram >> 8, kMuxProgram & 0xFF, 0xC1, 0x00, 0x00,
        0xE0 | (DRV_TS_PID_VIDEO >> 8), DRV_TS_PID_VIDEO & 0xFF, /* PCR PID */
        0xF0, 0x00,                                               /* no program descriptors */
        m_u8Type, 0xE0 | (DRV_TS_PID_VIDEO >> 8), DRV_TS_PID_VIDEO & 0xFF, 0xF0, 0x00,
    };
    static_assert(sizeof(au8Pat) == 3 + 13 - 4 && sizeof(au8Pmt) == 3 + 18 - 4, "section lengths");
    PutSection(kMuxPidPat, &m_u8CcPat, au8Pat, sizeof(au8Pat));
    PutSection(DRV_TS_PID_PMT, &m_u8CcPmt, au8Pmt, sizeof(au8Pmt));
}

bool DrvTsMux::WriteFrame(std::span<const uint8_t> au, bool bKey, int64_t s64Pts, int64_t s64Dts)
{
    if (m_s32Err != 0 || m_pu8Buf == nullptr) {
        errno = m_s32Err != 0 ? m_s32Err : EBADF;
        return false;
    }
    if (bKey || !m_bTables)
        PutTables();
    m_bTables = true;
    /* PES header: 0 start code and stream id, 4 no length (video), 6 flags,
     * 7 PTS / DTS present, 8 their bytes, 9 PTS and, when it differs, DTS;
     * then the delimiter the unit may lack. */
    const bool bDts = s64Dts != s64Pts;
    uint8_t au8Head[9 + 5 + 5 + sizeof(kMuxAud265)] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80,
                                                       static_cast<uint8_t>(bDts ? 0xC0 : 0x80),
                                                       static_cast<uint8_t>(bDts ? 10 : 5)};
    uint8_t *p = DRV_TsPutTs33(au8Head + 9, bDts ? 3 : 2, s64Pts);
    if (bDts)
        p = DRV_TsPutTs33(p, 1, s64Dts);
    if (DRV_TsAudLen(m_s32Codec, au) == 0) {
        const bool bH265 = m_s32Codec == DRV_CODEC_H265;
        memcpy(p, bH265 ? kMuxAud265 : kMuxAud264, bH265 ? sizeof(kMuxAud265) : sizeof(kMuxAud264));
        p += bH265 ? sizeof(kMuxAud265) : sizeof(kMuxAud264);
    }
    MuxPesSource stSrc{au8Head, static_cast<size_t>(p - au8Head), au};
    const uint64_t u64Pcr = static_cast<uint64_t>(std::max<int64_t>(s64Dts - DRV_TS_PCR_DELAY, 0)) & kMuxTs33;
    for (bool bFirst = true; stSrc.Left() > 0 && m_s32Err == 0; bFirst = false) {
        /* The payload sits at the packet's end; an adaptation field before
         * it holds the first packet's PCR and the last one's stuffing.
         * 0 sync, 1 unit start and PID, 3 field and payload flags and the
         * counter, 4 field length, 5 its flags, 6 PCR (6 bytes), stuffing. */
        const size_t ulPay = std::min(stSrc.Left(), kMuxPayload - (bFirst ? 8 : 0));
        const size_t ulAf = kMuxPayload - ulPay;
        uint8_t au8[kMuxPacket];
        memset(au8, 0xFF, sizeof(au8));
        au8[0] = 0x47;
        au8[1] = static_cast<uint8_t>((bFirst ? 0x40 : 0x00) | (DRV_TS_PID_VIDEO >> 8));
        au8[2] = DRV_TS_PID_VIDEO & 0xFF;
        au8[3] = static_cast<uint8_t>((ulAf > 0 ? 0x30 : 0x10) | m_u8CcVideo);
        m_u8CcVideo = (m_u8CcVideo + 1) & 0x0F;
        if (ulAf > 0)
            au8[4] = static_cast<uint8_t>(ulAf - 1);
        if (ulAf > 1)
            au8[5] = 0x00; /* no flags: stuffing only */
        if (bFirst) {
            au8[5] = static_cast<uint8_t>(0x10 | (bKey ? 0x40 : 0x00)); /* PCR, random access */
            au8[6] = static_cast<uint8_t>(u64Pcr >> 25);
            au8[7] = static_cast<uint8_t>(u64Pcr >> 17);
            au8[8] = static_cast<uint8_t>(u64Pcr >> 9);
            au8[9] = static_cast<uint8_t>(u64Pcr >> 1);
            au8[10] = static_cast<uint8_t>(((u64Pcr & 1) << 7) | 0x7E); /* extension 0 */
            au8[11] = 0x00;
        }
        stSrc.Take(au8 + kMuxPacket - ulPay, ulPay);
        Put(au8);
    }
    if (m_s32Err != 0)
        errno = m_s32Err;
    return m_s32Err == 0;
}
