/*
 * Annex B access units into H.264 / H.265 RTP payloads (RFC 6184, RFC
 * 7798): a NAL unit that fits goes whole as a single NAL unit packet, a
 * larger one as fragmentation units (FU-A, type 28 / FU, type 49). Access
 * unit delimiters are left out. The caller writes the RTP header; the
 * marker goes on the last packet of the unit. Shared by playback and the
 * live outs of program-stream cameras.
 */
#ifndef NVR_PLATFORM_DRV_DRV_RTP_PACK_H
#define NVR_PLATFORM_DRV_DRV_RTP_PACK_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

/* NAL units of an Annex B run, start codes dropped (and the zeros before
 * the next start code). */
std::vector<std::pair<const uint8_t *, size_t>> DRV_RtpSplitNals(const std::vector<uint8_t> &vecAu);

/* One payload: a fragmentation header (ulHdr 0, 2 or 3 bytes) and a piece
 * of the NAL unit. Returns false to stop. */
using DRV_RTP_PAYLOAD_PF =
    std::function<bool(const uint8_t *pu8Hdr, size_t ulHdr, const uint8_t *pu8Pay, size_t ulPay, bool bMarker)>;

/* Packs one access unit (bH265: RFC 7798, else RFC 6184), no payload
 * longer than ulPayloadMax. False when pfnPayload stopped. */
bool DRV_RtpPackAu(bool bH265, const std::vector<uint8_t> &vecAu, size_t ulPayloadMax,
                   const DRV_RTP_PAYLOAD_PF &pfnPayload);

/* One RTP packet at pu8Out (room for 12 + ulHdr + ulPay bytes): version
 * 2, the marker and payload type, the sequence number, time stamp and SSRC
 * (host order in), then the payload header and the payload. Its length. */
size_t DRV_RtpWritePacket(uint8_t *pu8Out, bool bMarker, uint8_t u8Pt, uint16_t u16Seq, uint32_t u32Ts,
                          uint32_t u32Ssrc, const uint8_t *pu8Hdr, size_t ulHdr, const uint8_t *pu8Pay, size_t ulPay);

#endif
