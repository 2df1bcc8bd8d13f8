/* RTP depacketiser (see drv_rtp_depack.h). */
#include "platform/drv/drv_rtp_depack.h"

#include <algorithm>

#include "platform/drv/drv_media.h"
#include "platform/drv/drv_ps_depack.h"

namespace {
/* Room for ulMore bytes more, the capacity never far past the cap (plain
 * doubling would reserve up to twice it). */
void Grow(std::vector<uint8_t> &vec, size_t ulMore)
{
    // Callers have already checked the total against DRV_RTP_UNIT_MAX, so only the spare room
    // needs a limit. A full 5 MiB buffer that needs one byte more is reserved at 8 MiB, not 10; a
    // small one still doubles, which keeps repeated appends cheap.
    const size_t ulNeed = vec.size() + ulMore;
    if (ulNeed > vec.capacity())
        vec.reserve(std::max(ulNeed, std::min<size_t>(2 * vec.capacity(), DRV_RTP_UNIT_MAX)));
}
} // namespace

int DRV_RtpDetectCodec(const uint8_t *pu8, size_t ulLen)
{
    if (ulLen < 2)
        return DRV_CODEC_NONE;
    int s32Hevc = (pu8[0] >> 1) & 0x3f;
    // Mask 0x81 covers the forbidden bit and the top bit of the layer id, and a second byte of 1
    // means layer 0 and the lowest temporal id. So 0x40 0x01 gives type 32 and H.265, while 0x67
    // fails on its low bit and falls through to H.264.
    if ((pu8[0] & 0x81) == 0 && pu8[1] == 1 &&
        (s32Hevc <= 21 || s32Hevc == 32 || s32Hevc == 33 || s32Hevc == 34 || s32Hevc == 48 || s32Hevc == 49))
        return DRV_CODEC_H265;
    return (pu8[0] & 0x80) == 0 ? DRV_CODEC_H264 : DRV_CODEC_NONE;
}

void DrvRtpDepack::LoadParams(uint64_t u64Mixer)
{
    DRV_SD_MEDIA_INFO_S stInfo;
    // Sets already present are kept. A fetch that fails or yields nothing leaves the list empty,
    // so a later call tries again.
    if (!vecParams.empty() || !DRV_SDMixerGetMediaInfo(u64Mixer, &stInfo))
        return;
    const uint32_t u32LenA = stInfo.u32LenA, u32LenB = stInfo.u32LenB;
    // A set with a length of 0 or above 1024 is left out whole, not cut short; the other one can
    // still be loaded.
    if (u32LenA > 0 && u32LenA <= 1024)
        vecParams.emplace_back(stInfo.au8ParamA, stInfo.au8ParamA + u32LenA);
    if (u32LenB > 0 && u32LenB <= 1024)
        vecParams.emplace_back(stInfo.au8ParamB, stInfo.au8ParamB + u32LenB);
    // The codec has to be settled before the sort below, because the type bits sit in different
    // places in the two header formats.
    if (s32Codec == DRV_CODEC_NONE && !vecParams.empty())
        s32Codec = DRV_RtpDetectCodec(vecParams[0].data(), vecParams[0].size());
    DRV_RtpOrderParams(s32Codec, &vecParams);
}

void DRV_RtpOrderParams(int s32Codec, std::vector<std::vector<uint8_t>> *pvecParams)
{
    const bool bH265 = s32Codec == DRV_CODEC_H265;
    auto Type = [bH265](const std::vector<uint8_t> &v) {
        return v.empty() ? 0 : bH265 ? (v[0] >> 1) & 0x3F : v[0] & 0x1F;
    };
    // Ascending type numbers are already the wanted order: 32, 33, 34 for H.265 and 7, 8 for
    // H.264. The stable sort keeps several sets of one type in their given order.
    std::stable_sort(pvecParams->begin(), pvecParams->end(),
                     [&](const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) { return Type(a) < Type(b); });
}

void DrvRtpDepack::Drop()
{
    u64Dropped++;
    /* give the memory back: a hostile stream may come again */
    std::vector<uint8_t>().swap(m_vecAu);
    std::vector<uint8_t>().swap(m_vecFu);
    m_bAuHave = m_bAuKey = m_bAuSps = false;
    m_bSkipTs = true;
    // Take stores the packet's time stamp in m_u32AuTs before it passes on any NAL unit, so this
    // is the stamp of the unit being dropped.
    m_u32SkipTs = m_u32AuTs;
    m_bWaitKey = true;
}

void DrvRtpDepack::TakeFu(const uint8_t *pu8Head, size_t ulHead, bool bStart, bool bEnd, const uint8_t *pu8,
                          size_t ulLen)
{
    if (m_bSkipTs)
        return;
    // A start fragment replaces whatever an unfinished one left behind. The buffer then holds at
    // least the rebuilt header, so an empty m_vecFu means that no fragment is in progress.
    if (bStart)
        m_vecFu.assign(pu8Head, pu8Head + ulHead);
    else if (m_vecFu.empty())
        return; /* its start was lost or dropped: wait for the next start */
    /* the fragment becomes a NAL unit of the unit: both fit or neither */
    if (m_vecAu.size() + 4 + m_vecFu.size() + ulLen > DRV_RTP_UNIT_MAX) {
        Drop();
        return;
    }
    Grow(m_vecFu, ulLen);
    m_vecFu.insert(m_vecFu.end(), pu8, pu8 + ulLen);
    if (bEnd) {
        // The check above already counted the 4-byte start code, so AddNal has room for the whole
        // unit.
        AddNal(m_vecFu.data(), m_vecFu.size());
        m_vecFu.clear();
    }
}

void DrvRtpDepack::AddNal(const uint8_t *pu8, size_t ulLen)
{
    // Drop can strike in the middle of an aggregation packet whose loop goes on calling here; the
    // skip flag keeps the remaining units out of the emptied buffer.
    if (ulLen == 0 || m_bSkipTs)
        return;
    if (m_vecAu.size() + 4 + ulLen > DRV_RTP_UNIT_MAX) {
        Drop();
        return;
    }
    int s32Type = s32Codec == DRV_CODEC_H265 ? (pu8[0] >> 1) & 0x3f : pu8[0] & 0x1f;
    if (s32Codec == DRV_CODEC_H265) {
        // The flags are ORed because one access unit holds several NAL units, and a single key
        // slice or SPS marks the whole of it.
        m_bAuKey |= s32Type >= 16 && s32Type <= 21;
        m_bAuSps |= s32Type == 33;
    } else {
        m_bAuKey |= s32Type == 5;
        m_bAuSps |= s32Type == 7;
    }
    static const uint8_t s_au8Start[4] = {0, 0, 0, 1};
    Grow(m_vecAu, 4 + ulLen);
    m_vecAu.insert(m_vecAu.end(), s_au8Start, s_au8Start + 4);
    m_vecAu.insert(m_vecAu.end(), pu8, pu8 + ulLen);
}

void DrvRtpDepack::Finish(const std::function<void(DRV_RTP_AU_S &&)> &pfnSink)
{
    if (!m_bAuHave || m_vecAu.empty() || (m_bWaitKey && !m_bAuKey)) {
        /* after a drop the units up to the next key unit lack their reference */
        m_vecAu.clear();
        m_bAuHave = m_bAuKey = m_bAuSps = false;
        return;
    }
    m_bWaitKey = false;
    DRV_RTP_AU_S stAu{m_u32AuTs, m_bAuKey, m_bAuSps, std::move(m_vecAu)};
    // A moved-from vector is valid but not guaranteed empty, so it is cleared before the next unit
    // is built in it.
    m_vecAu.clear();
    m_bAuHave = m_bAuKey = m_bAuSps = false;
    pfnSink(std::move(stAu));
}

bool DRV_RtpPayload(const uint8_t *pu8, size_t ulLen, size_t *pulOff, size_t *pulEnd)
{
    if (ulLen < 12 || (pu8[0] >> 6) != 2)
        return false;
    // The low four bits count 4-byte CSRC entries, and the extension length counts 32-bit words
    // after its own 4-byte header. With 2 CSRCs and an extension length of 3 the payload starts at
    // 12 + 8 + 4 + 12 = 36.
    size_t ulOff = 12 + 4u * (pu8[0] & 0x0f);
    if (pu8[0] & 0x10) {
        if (ulLen < ulOff + 4)
            return false;
        ulOff += 4 + 4u * ((pu8[ulOff + 2] << 8) | pu8[ulOff + 3]);
    }
    size_t ulEnd = ulLen;
    // The last byte tells how many padding bytes there are, itself included. Capping it at the
    // packet length keeps the unsigned end from wrapping below zero.
    if ((pu8[0] & 0x20) && ulEnd > 0)
        ulEnd -= std::min<size_t>(pu8[ulEnd - 1], ulEnd);
    *pulOff = ulOff;
    *pulEnd = ulEnd;
    return true;
}

bool DRV_RtpPayload(const std::vector<uint8_t> &vec, size_t *pulOff, size_t *pulEnd)
{
    return DRV_RtpPayload(vec.data(), vec.size(), pulOff, pulEnd);
}

bool DRV_RtpCarriesKey(int s32Codec, const uint8_t *pu8Rtp, size_t ulLen)
{
    size_t ulOff = 0, ulEnd = 0;
    // Adding to the offset, rather than subtracting it from the end, stays correct when the offset
    // lies past the end.
    if (!DRV_RtpPayload(pu8Rtp, ulLen, &ulOff, &ulEnd) || ulOff + 2 > ulEnd)
        return false;
    const uint8_t *p = pu8Rtp + ulOff;
    const size_t n = ulEnd - ulOff;
    if (s32Codec == DRV_CODEC_NONE)
        s32Codec = DRV_RtpDetectCodec(p, n);
    const bool bH265 = s32Codec == DRV_CODEC_H265;
    if (!bH265 && s32Codec != DRV_CODEC_H264)
        return false;
    /* IDR / IRAP slices and the sequence parameter set (and the VPS) */
    auto IsKey = [bH265](int t) { return bH265 ? (t >= 16 && t <= 21) || t == 32 || t == 33 : t == 5 || t == 7; };
    const size_t ulHead = bH265 ? 2 : 1;
    const int s32Type = bH265 ? (p[0] >> 1) & 0x3F : p[0] & 0x1F;
    // Only the fragment with the start bit counts, so a key slice is reported once: H.264 bytes
    // 0x7C 0x85 give start and type 5, true, while 0x7C 0x45 is an end fragment, false.
    if (s32Type == (bH265 ? 49 : 28)) /* a fragment: its own type in the FU header */
        return n > ulHead && (p[ulHead] & 0x80) != 0 && IsKey(bH265 ? p[ulHead] & 0x3F : p[ulHead] & 0x1F);
    if (s32Type == (bH265 ? 48 : 24)) { /* aggregation: each unit behind its 16-bit size */
        for (size_t ulAt = ulHead; ulAt + 2 < n;) {
            const size_t ulNal = static_cast<size_t>(p[ulAt] << 8 | p[ulAt + 1]);
            if (ulNal == 0 || ulAt + 2 + ulNal > n)
                break;
            const uint8_t u8Nal = p[ulAt + 2];
            if (IsKey(bH265 ? (u8Nal >> 1) & 0x3F : u8Nal & 0x1F))
                return true;
            ulAt += 2 + ulNal;
        }
        return false;
    }
    return IsKey(s32Type);
}

void DrvRtpDepack::Take(const std::vector<uint8_t> &vec, const std::function<void(DRV_RTP_AU_S &&)> &pfnSink)
{
    Take(vec.data(), vec.size(), pfnSink);
}

void DrvRtpDepack::Take(const uint8_t *vec, size_t ulLen, const std::function<void(DRV_RTP_AU_S &&)> &pfnSink)
{
    size_t ulOff = 0;
    size_t ulEnd = 0;
    if (!DRV_RtpPayload(vec, ulLen, &ulOff, &ulEnd))
        return;
    if (ulOff >= ulEnd)
        return;
    const bool bMarker = (vec[1] & 0x80) != 0;
    const uint32_t u32Ts = (static_cast<uint32_t>(vec[4]) << 24) | (vec[5] << 16) | (vec[6] << 8) | vec[7];
    const uint8_t *p = vec + ulOff;
    const size_t n = ulEnd - ulOff;
    if (m_spPs == nullptr && DRV_PsIsPackStart(p, n)) {
        m_spPs = std::make_shared<DrvPsDepack>();
        m_spPs->s32Codec = s32Codec;
    }
    if (m_spPs != nullptr) {
        // The whole packet is handed over, not just the payload, because the other depacketiser
        // reads the sequence number, time stamp and marker itself.
        m_spPs->Take(vec, ulLen, pfnSink);
        s32Codec = m_spPs->s32Codec;
        u64Dropped = m_spPs->u64Dropped;
        return;
    }
    if (s32Codec == DRV_CODEC_NONE)
        s32Codec = DRV_RtpDetectCodec(p, n);
    if (s32Codec == DRV_CODEC_NONE)
        return;
    if (m_bSkipTs) {
        if (u32Ts == m_u32SkipTs) {
            m_bSkipTs = !bMarker; /* the dropped unit's last packet ends the skip */
            return;
        }
        m_bSkipTs = false;
    }
    // A changed time stamp also closes a unit, so one whose marker packet was lost still goes out.
    if (u32Ts != m_u32AuTs) {
        if (m_bAuHave)
            Finish(pfnSink);
        m_vecFu.clear(); /* a fragment never spans two time stamps */
    }
    m_bAuHave = true;
    m_u32AuTs = u32Ts;
    if (s32Codec == DRV_CODEC_H264) {
        int s32Type = p[0] & 0x1f;
        if (s32Type >= 1 && s32Type <= 23) {
            AddNal(p, n);
        } else if (s32Type == 24) { /* STAP-A */
            for (size_t i = 1; i + 2 <= n;) {
                size_t ulNal = (p[i] << 8) | p[i + 1];
                // A size running past the payload ends the loop; the units before it are kept.
                if (i + 2 + ulNal > n)
                    break;
                AddNal(p + i + 2, ulNal);
                i += 2 + ulNal;
            }
        } else if (s32Type == 28 && n > 2) { /* FU-A */
            // The NAL header is rebuilt from the top three bits of the first byte and the type in
            // the second: 0x7C 0x85 gives 0x65.
            const uint8_t u8Head = static_cast<uint8_t>((p[0] & 0xe0) | (p[1] & 0x1f));
            TakeFu(&u8Head, 1, (p[1] & 0x80) != 0, (p[1] & 0x40) != 0, p + 2, n - 2);
        }
    } else {
        if (n < 3)
            return;
        int s32Type = (p[0] >> 1) & 0x3f;
        if (s32Type == 48) { /* aggregation packet */
            for (size_t i = 2; i + 2 <= n;) {
                size_t ulNal = (p[i] << 8) | p[i + 1];
                if (i + 2 + ulNal > n)
                    break;
                AddNal(p + i + 2, ulNal);
                i += 2 + ulNal;
            }
        } else if (s32Type == 49) { /* fragmentation unit */
            if (n < 4)
                return;
            // Here the type goes back into bits 1 to 6, and the layer and temporal bits are kept:
            // 0x62 with a third byte of 0x93 gives type 19 and a first byte of 0x26.
            const uint8_t au8Head[2] = {static_cast<uint8_t>((p[0] & 0x81) | ((p[2] & 0x3f) << 1)), p[1]};
            TakeFu(au8Head, 2, (p[2] & 0x80) != 0, (p[2] & 0x40) != 0, p + 3, n - 3);
        } else {
            AddNal(p, n);
        }
    }
    if (bMarker) {
        m_bSkipTs = false; /* a unit dropped in this packet ends here */
        // If this packet caused a drop, m_bAuHave is already false and Finish sends nothing.
        Finish(pfnSink);
    }
}
