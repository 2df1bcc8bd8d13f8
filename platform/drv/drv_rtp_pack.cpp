/* Annex B access units into H.264 / H.265 RTP payloads (drv_rtp_pack.h). */
#include "platform/drv/drv_rtp_pack.h"

#include <algorithm>
#include <cstdint>

std::vector<std::pair<const uint8_t *, size_t>> DRV_RtpSplitNals(const std::vector<uint8_t> &vec)
{
    std::vector<std::pair<const uint8_t *, size_t>> vecOut;
    const size_t n = vec.size();
    size_t i = 0, ulStart = SIZE_MAX;
    while (i + 3 <= n) {
        if (vec[i] == 0 && vec[i + 1] == 0 && vec[i + 2] == 1) {
            if (ulStart != SIZE_MAX) {
                size_t ulEnd = i;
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
            au8Hdr[0] = static_cast<uint8_t>((p[0] & 0xe0) | 28);
            au8Hdr[1] = p[0] & 0x1f;
            ulHdr = 2;
            ulSkip = 1;
        }
        const uint8_t u8Type = au8Hdr[ulHdr - 1];
        for (size_t ulPos = ulSkip; ulPos < n;) {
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
