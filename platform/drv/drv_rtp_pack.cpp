/* Annex B access units into H.264 / H.265 RTP payloads (drv_rtp_pack.h). */
#include "platform/drv/drv_rtp_pack.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

// Turns one Annex B access unit into RTP payloads and lays out single RTP packets. The splitter
// returns pointers into the caller's vector, so that vector must stay unchanged while they are
// used. The packer walks those pieces and hands each payload to a callback, which can build the
// packet with the writer, as the live rebuild does. No state is kept between calls: sequence
// numbers and time stamps come from the caller.
std::vector<std::pair<const uint8_t *, size_t>> DRV_RtpSplitNals(const std::vector<uint8_t> &vec)
{
    std::vector<std::pair<const uint8_t *, size_t>> vecOut;
    const size_t n = vec.size();
    size_t i = 0, ulStart = SIZE_MAX;
    while (i + 3 <= n) {
        if (vec[i] == 0 && vec[i + 1] == 0 && vec[i + 2] == 1) {
            if (ulStart != SIZE_MAX) {
                size_t ulEnd = i;
                // A four-byte start code 00 00 00 01 matches at its second zero, so its first zero
                // is trimmed here.
                while (ulEnd > ulStart && vec[ulEnd - 1] == 0)
                    ulEnd--;
                vecOut.emplace_back(vec.data() + ulStart, ulEnd - ulStart);
            }
            i += 3;
            ulStart = i;
        } else {
            i++;
        }
    }
    if (ulStart != SIZE_MAX && ulStart < n)
        vecOut.emplace_back(vec.data() + ulStart, n - ulStart);
    return vecOut;
}

bool DRV_RtpPackAu(bool bH265, const std::vector<uint8_t> &vecAu, size_t ulPayloadMax,
                   const DRV_RTP_PAYLOAD_PF &pfnPayload)
{
    auto vecNals = DRV_RtpSplitNals(vecAu);
    // Filtered before the loop so that the marker falls on a NAL unit that is really sent.
    std::erase_if(vecNals, [&](const auto &nal) {
        if (nal.second == 0)
            return true;
        const int s32Type = bH265 ? (nal.first[0] >> 1) & 0x3f : nal.first[0] & 0x1f;
        return bH265 ? s32Type == 35 : s32Type == 9; /* access unit delimiters */
    });
    for (size_t k = 0; k < vecNals.size(); k++) {
        const auto [p, n] = vecNals[k];
        const bool bLastNal = k + 1 == vecNals.size();
        if (n <= ulPayloadMax) {
            if (!pfnPayload(nullptr, 0, p, n, bLastNal))
                return false;
            continue;
        }
        uint8_t au8Hdr[3];
        size_t ulHdr, ulSkip;
        if (bH265) {
            au8Hdr[0] = static_cast<uint8_t>((p[0] & 0x81) | (49 << 1));
            au8Hdr[1] = p[1];
            au8Hdr[2] = (p[0] >> 1) & 0x3f;
            ulHdr = 3;
            ulSkip = 2;
        } else {
            // A key slice header 0x65 gives indicator 0x7C and type 5; its fragments then carry
            // 0x85 first, 0x05 between and 0x45 last.
            au8Hdr[0] = static_cast<uint8_t>((p[0] & 0xe0) | 28);
            au8Hdr[1] = p[0] & 0x1f;
            ulHdr = 2;
            ulSkip = 1;
        }
        const uint8_t u8Type = au8Hdr[ulHdr - 1];
        for (size_t ulPos = ulSkip; ulPos < n;) {
            // ulPayloadMax must exceed ulHdr, or the loop cannot advance. With 1400, a 3000-byte
            // H.264 NAL unit goes as 1398, 1398 and 203 bytes.
            const size_t ulChunk = std::min(ulPayloadMax - ulHdr, n - ulPos);
            const bool bFirst = ulPos == ulSkip, bLast = ulPos + ulChunk == n;
            au8Hdr[ulHdr - 1] = static_cast<uint8_t>(u8Type | (bFirst ? 0x80 : 0) | (bLast ? 0x40 : 0));
            if (!pfnPayload(au8Hdr, ulHdr, p + ulPos, ulChunk, bLast && bLastNal))
                return false;
            ulPos += ulChunk;
        }
    }
    return true;
}

size_t DRV_RtpWritePacket(uint8_t *pu8Out, bool bMarker, uint8_t u8Pt, uint16_t u16Seq, uint32_t u32Ts,
                          uint32_t u32Ssrc, const uint8_t *pu8Hdr, size_t ulHdr, const uint8_t *pu8Pay, size_t ulPay)
{
    pu8Out[0] = 0x80;
    pu8Out[1] = static_cast<uint8_t>((bMarker ? 0x80 : 0) | (u8Pt & 0x7F));
    const uint16_t u16NSeq = htons(u16Seq);
    const uint32_t u32NTs = htonl(u32Ts), u32NSsrc = htonl(u32Ssrc);
    memcpy(pu8Out + 2, &u16NSeq, 2);
    memcpy(pu8Out + 4, &u32NTs, 4);
    memcpy(pu8Out + 8, &u32NSsrc, 4);
    // A whole NAL unit comes with a null header, which memcpy must not be given.
    if (ulHdr != 0)
        memcpy(pu8Out + 12, pu8Hdr, ulHdr);
    memcpy(pu8Out + 12 + ulHdr, pu8Pay, ulPay);
    return 12 + ulHdr + ulPay;
}
