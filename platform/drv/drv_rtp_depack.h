/*
 * H.264 / H.265 over RTP into Annex B access units: single NAL units,
 * STAP-A / aggregation packets and FU-A / fragmentation units (RFC 6184,
 * RFC 7798). Shared by the recording store and the picture grabs. One
 * object per stream; not thread-safe.
 */
#ifndef NVR_PLATFORM_DRV_DRV_RTP_DEPACK_H
#define NVR_PLATFORM_DRV_DRV_RTP_DEPACK_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

enum { DRV_CODEC_NONE = 0, DRV_CODEC_H264 = 1, DRV_CODEC_H265 = 2 };

/* One access unit as it left the depacketiser. */
struct DRV_RTP_AU_S {
    uint32_t u32Ts;               /* RTP time, 90 kHz */
    bool bKey;                    /* IDR / IRAP */
    bool bSps;                    /* carries its own parameter sets */
    std::vector<uint8_t> vecData; /* Annex B */
};

struct DrvRtpDepack {
    int s32Codec = DRV_CODEC_NONE;
    std::vector<std::vector<uint8_t>> vecParams; /* out-of-band parameter sets */

    /* Takes one RTP packet; a finished access unit goes to pfnSink. */
    void Take(const std::vector<uint8_t> &vecPkt, const std::function<void(DRV_RTP_AU_S &&)> &pfnSink);
    /* Loads the mixer's out-of-band parameter sets (4870) once. */
    void LoadParams(uint64_t u64Mixer);

private:
    std::vector<uint8_t> m_vecAu;
    bool m_bAuKey = false, m_bAuSps = false, m_bAuHave = false;
    uint32_t m_u32AuTs = 0;
    std::vector<uint8_t> m_vecFu;

    void AddNal(const uint8_t *pu8, size_t ulLen);
    void Finish(const std::function<void(DRV_RTP_AU_S &&)> &pfnSink);
};

/* Codec of a NAL unit header (parameter set or slice). */
int DRV_RtpDetectCodec(const uint8_t *pu8, size_t ulLen);

#endif
