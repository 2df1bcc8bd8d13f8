/*
 * H.264 / H.265 over RTP into Annex B access units: single NAL units,
 * STAP-A / aggregation packets and FU-A / fragmentation units (RFC 6184,
 * RFC 7798). Shared by the recording store and the picture grabs. One
 * object per stream; not thread-safe.
 *
 * A camera decides how long a unit or a fragment runs (an end bit, a
 * marker, a new time stamp). Neither may grow past DRV_RTP_UNIT_MAX: the
 * partial unit is dropped and counted, the rest of its packets (same time
 * stamp) are skipped, and output resumes with the next key unit, whose
 * fragments are taken from their start fragment on.
 *
 * A stream whose payload starts with an MPEG pack header is a program
 * stream (a GB/T 28181 camera's): from that packet on the stream goes
 * through the program stream depacketiser (drv_ps_depack.h).
 */
#ifndef NVR_PLATFORM_DRV_DRV_RTP_DEPACK_H
#define NVR_PLATFORM_DRV_DRV_RTP_DEPACK_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

enum { DRV_CODEC_NONE = 0, DRV_CODEC_H264 = 1, DRV_CODEC_H265 = 2 };

/* Largest access unit (and so fragmented NAL unit) the board records, in
 * Annex B bytes; far above a 4K key frame. */
#define DRV_RTP_UNIT_MAX (8u * 1024u * 1024u)

/* One access unit as it left the depacketiser. */
struct DRV_RTP_AU_S {
    uint32_t u32Ts;               /* RTP time, 90 kHz */
    bool bKey;                    /* IDR / IRAP */
    bool bSps;                    /* carries its own parameter sets */
    std::vector<uint8_t> vecData; /* Annex B */
};

struct DrvPsDepack;

struct DrvRtpDepack {
    int s32Codec = DRV_CODEC_NONE;
    std::vector<std::vector<uint8_t>> vecParams; /* out-of-band parameter sets */
    uint64_t u64Dropped = 0; /* partial units dropped at DRV_RTP_UNIT_MAX */

    /* Takes one RTP packet; a finished access unit goes to pfnSink. */
    void Take(const std::vector<uint8_t> &vecPkt, const std::function<void(DRV_RTP_AU_S &&)> &pfnSink);
    void Take(const uint8_t *pu8Pkt, size_t ulLen, const std::function<void(DRV_RTP_AU_S &&)> &pfnSink);
    /* Loads the mixer's out-of-band parameter sets (4870) once. */
    void LoadParams(uint64_t u64Mixer);

private:
    std::shared_ptr<DrvPsDepack> m_spPs; /* a program stream was seen */
    std::vector<uint8_t> m_vecAu;
    bool m_bAuKey = false, m_bAuSps = false, m_bAuHave = false;
    uint32_t m_u32AuTs = 0;
    std::vector<uint8_t> m_vecFu;
    bool m_bSkipTs = false;   /* the unit of m_u32SkipTs was dropped: skip its packets */
    uint32_t m_u32SkipTs = 0;
    bool m_bWaitKey = false;  /* a unit was dropped: nothing goes out before a key unit */

    void AddNal(const uint8_t *pu8, size_t ulLen);
    /* One fragment of a NAL unit whose rebuilt header is pu8Head. */
    void TakeFu(const uint8_t *pu8Head, size_t ulHead, bool bStart, bool bEnd, const uint8_t *pu8, size_t ulLen);
    void Drop();
    void Finish(const std::function<void(DRV_RTP_AU_S &&)> &pfnSink);
};

/* Puts parameter sets in the order a decoder takes them (VPS, SPS, PPS):
 * a camera's description may give the picture set first, and a picture
 * set before its sequence set leaves the first pictures undecodable. */
void DRV_RtpOrderParams(int s32Codec, std::vector<std::vector<uint8_t>> *pvecParams);

/* Where an RTP packet's payload lies, past the CSRCs and the extension
 * and before the padding: [*pulOff, *pulEnd). false for a packet too short
 * or not of version 2; the payload may still be empty or negative
 * (*pulOff > *pulEnd) for a lying header. */
bool DRV_RtpPayload(const std::vector<uint8_t> &vec, size_t *pulOff, size_t *pulEnd);
bool DRV_RtpPayload(const uint8_t *pu8, size_t ulLen, size_t *pulOff, size_t *pulEnd);

/* Codec of a NAL unit header (parameter set or slice). */
int DRV_RtpDetectCodec(const uint8_t *pu8, size_t ulLen);

/* Whether an H.264 / H.265 RTP packet carries a key frame's NAL unit (an
 * IDR / IRAP slice or a sequence parameter set, or a VPS): whole, inside
 * an aggregation packet or as the start fragment. s32Codec NONE: told
 * from the payload's NAL unit header. */
bool DRV_RtpCarriesKey(int s32Codec, const uint8_t *pu8Rtp, size_t ulLen);

#endif
