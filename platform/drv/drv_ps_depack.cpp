/* Program stream over RTP into access units (see drv_ps_depack.h). */
#include "platform/drv/drv_ps_depack.h"

#include <algorithm>
#include <cstring>

#include "platform/drv/drv_ps.h"
#include "platform/drv/drv_ts_mux.h"

namespace {

constexpr size_t kNoUnit = SIZE_MAX;

bool IsStart(const uint8_t *p)
{
    return p[0] == 0 && p[1] == 0 && p[2] == 1;
}

/* Scans an Annex B unit for a key picture and a sequence parameter set. */
void ScanNals(int s32Codec, const std::vector<uint8_t> &vec, bool *pbKey, bool *pbSps)
{
    for (size_t i = 0; i + 3 < vec.size(); i++) {
        if (!IsStart(&vec[i]))
            continue;
        const uint8_t u8 = vec[i + 3];
        if (s32Codec == DRV_CODEC_H265) {
            const int s32Type = (u8 >> 1) & 0x3F;
            *pbKey |= s32Type >= 16 && s32Type <= 21;
            *pbSps |= s32Type == 33;
        } else {
            const int s32Type = u8 & 0x1F;
            *pbKey |= s32Type == 5;
            *pbSps |= s32Type == 7;
        }
        i += 3;
    }
}

/* The codec of a frame without a map, by its parameter sets: an H.265
 * VPS or SPS header (0x40 / 0x42, then 0x01), an H.264 SPS or IDR slice.
 * Other NAL headers read either way (an H.264 SEI 0x06 0x01 is an H.265
 * slice header too). */
int DetectCodec(const std::vector<uint8_t> &vec)
{
    for (size_t i = 0; i + 4 < vec.size(); i++) {
        if (!IsStart(&vec[i]))
            continue;
        const uint8_t u8A = vec[i + 3], u8B = vec[i + 4];
        if ((u8A == 0x40 || u8A == 0x42) && u8B == 0x01)
            return DRV_CODEC_H265;
        if ((u8A & 0x80) == 0 && ((u8A & 0x1F) == 7 || (u8A & 0x1F) == 5))
            return DRV_CODEC_H264;
    }
    return DRV_CODEC_NONE;
}

/* The elementary stream as the board's other depacketiser gives it: every
 * NAL unit behind a 4-byte start code; bytes before the first start code,
 * empty units and trailing zero bytes go. */
void Normalise(const std::vector<uint8_t> &vec, std::vector<uint8_t> *pvecOut)
{
    static const uint8_t s_au8Start[4] = {0, 0, 0, 1};
    pvecOut->reserve(vec.size() + 64);
    size_t i = 0;
    while (i + 3 <= vec.size() && !IsStart(&vec[i]))
        i++;
    while (i + 3 <= vec.size()) {
        const size_t ulBegin = i + 3;
        size_t j = ulBegin;
        while (j + 3 <= vec.size() && !IsStart(&vec[j]))
            j++;
        if (j + 3 > vec.size())
            j = vec.size();
        size_t ulEnd = j;
        while (ulEnd > ulBegin && vec[ulEnd - 1] == 0)
            ulEnd--;
        if (ulEnd > ulBegin) {
            pvecOut->insert(pvecOut->end(), s_au8Start, s_au8Start + 4);
            pvecOut->insert(pvecOut->end(), vec.begin() + static_cast<long>(ulBegin), vec.begin() + static_cast<long>(ulEnd));
        }
        i = j;
    }
}

} // namespace

bool DRV_PsIsPackStart(const uint8_t *pu8, size_t ulLen)
{
    return ulLen >= 4 && IsStart(pu8) && pu8[3] == 0xBA;
}

void DrvPsDepack::Take(const uint8_t *vec, size_t ulLen, const std::function<void(DRV_RTP_AU_S &&)> &pfnSink)
{
    size_t ulOff = 0;
    size_t ulEnd = 0;
    if (!DRV_RtpPayload(vec, ulLen, &ulOff, &ulEnd))
        return;
    if (ulOff > ulEnd)
        return;
    const uint16_t u16Seq = static_cast<uint16_t>((vec[2] << 8) | vec[3]);
    if (m_bSeqHave && u16Seq != static_cast<uint16_t>(m_u16Seq + 1)) {
        /* a packet went missing: the frame in hand and the cut packet with it */
        m_vecBuf.clear();
        Lose();
    }
    m_bSeqHave = true;
    m_u16Seq = u16Seq;
    const uint32_t u32Ts = (static_cast<uint32_t>(vec[4]) << 24) | (vec[5] << 16) | (vec[6] << 8) | vec[7];
    TakePs(vec + ulOff, ulEnd - ulOff, u32Ts, (vec[1] & 0x80) != 0, pfnSink);
}

void DrvPsDepack::TakePs(const uint8_t *pu8, size_t ulLen, uint32_t u32Ts, bool bMarker,
                         const std::function<void(DRV_RTP_AU_S &&)> &pfnSink)
{
    if (m_bAuHave && u32Ts != m_u32AuTs)
        Finish(pfnSink);
    if (!m_bAuHave) {
        m_bAuHave = true;
        m_u32AuTs = u32Ts;
    }
    m_vecBuf.insert(m_vecBuf.end(), pu8, pu8 + ulLen);
    Parse();
    if (bMarker)
        Finish(pfnSink);
}

void DrvPsDepack::Flush(const std::function<void(DRV_RTP_AU_S &&)> &pfnSink)
{
    Parse();
    Finish(pfnSink);
}

size_t DrvPsDepack::UnitLen() const
{
    const uint8_t *p = m_vecBuf.data();
    const size_t n = m_vecBuf.size();
    if (n < 4)
        return 0;
    if (!IsStart(p))
        return kNoUnit;
    const uint8_t u8Id = p[3];
    if (u8Id == 0xB9) /* program end */
        return 4;
    if (u8Id == 0xBA) {
        if (n < 5)
            return 0;
        if ((p[4] & 0xC0) == 0x40) { /* MPEG-2: 14 bytes and stuffing */
            if (n < 14)
                return 0;
            return 14u + (p[13] & 7u);
        }
        if ((p[4] & 0xF0) == 0x20) /* MPEG-1 */
            return 12;
        return kNoUnit;
    }
    if (u8Id < 0xBB)
        return kNoUnit; /* a video start code of some elementary stream: not PS */
    if (n < 6)
        return 0;
    return 6u + ((static_cast<size_t>(p[4]) << 8) | p[5]);
}

void DrvPsDepack::Parse()
{
    size_t ulPos = 0;
    for (;;) {
        /* UnitLen reads from the buffer's start: move what was taken out */
        if (ulPos > 0) {
            m_vecBuf.erase(m_vecBuf.begin(), m_vecBuf.begin() + static_cast<long>(ulPos));
            ulPos = 0;
        }
        const size_t ulLen = UnitLen();
        if (ulLen == 0)
            return;
        if (ulLen == kNoUnit) {
            /* garbage: skip to the next start code, losing the frame in hand */
            size_t i = 1;
            while (i + 3 <= m_vecBuf.size() && !IsStart(&m_vecBuf[i]))
                i++;
            if (i + 3 > m_vecBuf.size())
                i = m_vecBuf.size() > 2 ? m_vecBuf.size() - 2 : 0;
            if (i == 0)
                return;
            Lose();
            ulPos = i;
            continue;
        }
        if (ulLen > m_vecBuf.size())
            return;
        TakeUnit(m_vecBuf.data(), ulLen);
        ulPos = ulLen;
    }
}

void DrvPsDepack::TakeUnit(const uint8_t *p, size_t ulLen)
{
    const uint8_t u8Id = p[3];
    if (u8Id == 0xBC)
        TakeMap(p, ulLen);
    else if (u8Id >= 0xE0 && u8Id <= 0xEF)
        TakePes(p, ulLen, true);
    else if (u8Id >= 0xC0 && u8Id <= 0xDF)
        TakePes(p, ulLen, false);
    /* pack and system headers, padding, private streams: nothing to keep */
}

void DrvPsDepack::TakeMap(const uint8_t *p, size_t ulLen)
{
    /* 6 header, 2 flags, 2 info length, info, 2 map length, entries, CRC */
    if (ulLen < 16 || DRV_TsCrc32(p, ulLen) != 0) {
        u64BadMaps++;
        return;
    }
    size_t i = 8;
    const size_t ulInfo = (static_cast<size_t>(p[i]) << 8) | p[i + 1];
    i += 2 + ulInfo;
    if (i + 2 > ulLen - 4) {
        u64BadMaps++;
        return;
    }
    const size_t ulMap = (static_cast<size_t>(p[i]) << 8) | p[i + 1];
    i += 2;
    const size_t ulMapEnd = std::min(i + ulMap, ulLen - 4);
    u64Maps++;
    while (i + 4 <= ulMapEnd) {
        const uint8_t u8Type = p[i], u8Id = p[i + 1];
        const size_t ulEsInfo = (static_cast<size_t>(p[i + 2]) << 8) | p[i + 3];
        if (u8Id >= 0xE0 && u8Id <= 0xEF) {
            if (u8Type == DRV_PS_TYPE_H264)
                s32Codec = DRV_CODEC_H264;
            else if (u8Type == DRV_PS_TYPE_H265)
                s32Codec = DRV_CODEC_H265;
        }
        i += 4 + ulEsInfo;
    }
}

void DrvPsDepack::TakePes(const uint8_t *p, size_t ulLen, bool bVideo)
{
    size_t i = 6;
    bool bPts = false;
    if (ulLen >= 9 && (p[6] & 0xC0) == 0x80) { /* MPEG-2 PES header */
        bPts = (p[7] & 0x80) != 0;
        i = 9u + p[8];
    } else { /* MPEG-1: stuffing, buffer size, time stamps */
        while (i < ulLen && p[i] == 0xFF)
            i++;
        if (i < ulLen && (p[i] & 0xC0) == 0x40)
            i += 2;
        if (i < ulLen && (p[i] & 0xF0) == 0x20) {
            bPts = true;
            i += 5;
        } else if (i < ulLen && (p[i] & 0xF0) == 0x30) {
            bPts = true;
            i += 10;
        } else {
            i += 1; /* 0x0F: none */
        }
    }
    if (i > ulLen)
        return;
    if (!bVideo) {
        u64AudioFrames += bPts ? 1 : 0;
        return;
    }
    if (m_bBroken)
        return;
    if (m_vecAu.size() + (ulLen - i) > DRV_RTP_UNIT_MAX) {
        Lose();
        std::vector<uint8_t>().swap(m_vecAu); /* give the memory back */
        return;
    }
    m_vecAu.insert(m_vecAu.end(), p + i, p + ulLen);
}

void DrvPsDepack::Lose()
{
    if (!m_bBroken && (!m_vecAu.empty() || m_bAuHave))
        u64Dropped++;
    m_vecAu.clear();
    m_bBroken = m_bAuHave;
    m_bWaitKey = true;
}

void DrvPsDepack::Finish(const std::function<void(DRV_RTP_AU_S &&)> &pfnSink)
{
    const bool bBroken = m_bBroken;
    m_bAuHave = m_bBroken = false;
    if (bBroken || m_vecAu.empty()) {
        m_vecAu.clear();
        return;
    }
    if (s32Codec == DRV_CODEC_NONE)
        s32Codec = DetectCodec(m_vecAu);
    if (s32Codec == DRV_CODEC_NONE) {
        m_vecAu.clear(); /* neither map nor parameter set yet: undecodable */
        return;
    }
    bool bKey = false, bSps = false;
    ScanNals(s32Codec, m_vecAu, &bKey, &bSps);
    if (m_bWaitKey && !bKey) {
        m_vecAu.clear();
        return;
    }
    DRV_RTP_AU_S stAu{m_u32AuTs, bKey, bSps, {}};
    Normalise(m_vecAu, &stAu.vecData);
    m_vecAu.clear();
    if (stAu.vecData.empty())
        return;
    m_bWaitKey = false;
    pfnSink(std::move(stAu));
}
