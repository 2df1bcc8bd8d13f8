/*
 * What a camera sends on its RTSP connection after PLAY and what becomes
 * of the video: the driver's split of interleaved '$' frames and RTSP
 * texts, and the RTP depacketiser (H.264 / H.265) behind the recording
 * store's tap. Input: a mode byte, then the data.
 *  - mode bit 0 clear: the connection's bytes. They are split twice, whole
 *    and in chunks the mode byte picks, as reads may fall; both splits must
 *    give the same texts and the same per-slot counts (the split may not
 *    depend on how bytes arrive). The video packets then go through the
 *    depacketiser.
 *  - mode bit 0 set: RTP packets for the depacketiser directly, each with a
 *    2-byte big-endian length; mode bits 1-2 preset the codec (0 detect,
 *    1 H.264, 2 H.265).
 * A payload that starts with a pack header turns the depacketiser into the
 * program stream one (a GB/T 28181 camera's stream).
 * Every access unit is Annex B: start codes and NAL units, none empty.
 */
#include <cstring>
#include <string>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/drv/drv_media.h"
#include "platform/drv/drv_rtp_depack.h"
#include "platform/drv/drv_stream_internal.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

constexpr uint64_t kMixer = 0xF022;
constexpr size_t kTextMax = 16384; /* the driver drops an unfinished text past this */
const uint8_t kChl[DRV_SD_SLOT_NUM] = {0, 1, 2, 3};

std::vector<std::string> g_vecTexts;

bool TextHook(int32_t, const char *pcText, size_t ulLen, void *)
{
    FUZZ_CHECK(ulLen > 0 && pcText[0] >= 'A' && pcText[0] <= 'Z');
    g_vecTexts.emplace_back(pcText, ulLen);
    return true;
}

struct Split {
    std::vector<std::string> vecTexts;
    DRV_SD_MIXER_STATS_S stStats = {};
    std::vector<DRV_SD_PACKET_S> vecKept;
    std::string strTail;
};

Split RunSplit(const uint8_t *pu8, size_t ulLen, uint32_t u32Seed, bool bChunked)
{
    Split st;
    g_vecTexts.clear();
    std::string strBuf;
    for (size_t ulOff = 0; ulOff < ulLen;) {
        size_t ulTake = ulLen - ulOff;
        if (bChunked) {
            u32Seed = u32Seed * 1103515245u + 12345u;
            ulTake = std::min<size_t>(1 + (u32Seed >> 16) % 61, ulTake);
        }
        strBuf.append(reinterpret_cast<const char *>(pu8) + ulOff, ulTake);
        ulOff += ulTake;
        DrvSdSplitStream(strBuf, kMixer, kChl);
    }
    /* A wake-up without new bytes changes nothing (and makes the mixer of
     * an empty stream). */
    const std::string strBefore = strBuf;
    const size_t ulTexts = g_vecTexts.size();
    DrvSdSplitStream(strBuf, kMixer, kChl);
    FUZZ_CHECK(strBuf == strBefore && g_vecTexts.size() == ulTexts);
    st.vecTexts = std::move(g_vecTexts);
    FUZZ_CHECK(DRV_SDMixerGetStats(kMixer, &st.stStats));
    (void)DRV_SDTapTake(kMixer, &st.vecKept, SIZE_MAX);
    st.strTail = strBuf;
    FUZZ_CHECK(DRV_SDMixerDelete(kMixer) == 0);
    return st;
}

void CheckAu(const DRV_RTP_AU_S &stAu)
{
    const std::vector<uint8_t> &vec = stAu.vecData;
    FUZZ_CHECK(vec.size() > 4);
    size_t ulPos = 0;
    while (ulPos < vec.size()) {
        FUZZ_CHECK(vec.size() - ulPos > 4 && memcmp(vec.data() + ulPos, "\0\0\0\1", 4) == 0);
        ulPos += 4;
        /* The next start code of this unit's own making, or the end; a
         * NAL may itself hold 00 00 00 01, so only a non-empty NAL is
         * required here. */
        ulPos += 1;
        while (ulPos < vec.size() && !(vec.size() - ulPos > 4 && memcmp(vec.data() + ulPos, "\0\0\0\1", 4) == 0))
            ++ulPos;
    }
}

void Depack(const std::vector<std::vector<uint8_t>> &vecPkts, int s32Codec)
{
    DrvRtpDepack stDep;
    stDep.s32Codec = s32Codec;
    size_t ulIn = 0;
    size_t ulOut = 0;
    for (const std::vector<uint8_t> &vec : vecPkts) {
        ulIn += vec.size();
        stDep.Take(vec, [&](DRV_RTP_AU_S &&stAu) {
            CheckAu(stAu);
            ulOut += stAu.vecData.size();
        });
    }
    /* Each NAL gets one start code for at least its own header byte: at
     * most four bytes of start code per byte taken in. */
    FUZZ_CHECK(ulOut <= ulIn * 5);
}

void FuzzSplit(const uint8_t *pu8, size_t ulLen, uint32_t u32Seed)
{
    Split stWhole = RunSplit(pu8, ulLen, u32Seed, false);
    Split stCut = RunSplit(pu8, ulLen, u32Seed, true);
    if (ulLen <= kTextMax) {
        FUZZ_CHECK(stWhole.vecTexts == stCut.vecTexts);
        FUZZ_CHECK(stWhole.strTail == stCut.strTail);
        FUZZ_CHECK(stWhole.stStats.u64Unmatched == stCut.stStats.u64Unmatched);
        for (uint32_t i = 0; i < DRV_SD_SLOT_NUM; ++i) {
            FUZZ_CHECK(stWhole.stStats.astSlot[i].u64Packets == stCut.stStats.astSlot[i].u64Packets);
            FUZZ_CHECK(stWhole.stStats.astSlot[i].u64Bytes == stCut.stStats.astSlot[i].u64Bytes);
        }
    }
    std::vector<std::vector<uint8_t>> vecVideo;
    for (DRV_SD_PACKET_S &st : stWhole.vecKept) {
        FUZZ_CHECK(st.u32Slot < DRV_SD_SLOT_NUM && st.vecData.size() <= 0xFFFF);
        if (st.u32Slot == DRV_SD_SLOT_VIDEO_RTP)
            vecVideo.push_back(std::move(st.vecData));
    }
    Depack(vecVideo, DRV_CODEC_NONE);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    BP_LOG_SetLevel(BP_LOG_SEVERE);
    DRV_SDSetTextHook(TextHook, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize < 1 || ulSize > 262144)
        return -1;
    const uint8_t u8Mode = pu8Data[0];
    if ((u8Mode & 1) == 0) {
        FuzzSplit(pu8Data + 1, ulSize - 1, u8Mode);
        return 0;
    }
    std::vector<std::vector<uint8_t>> vecPkts;
    for (size_t ulOff = 1; ulOff + 2 <= ulSize;) {
        size_t ulLen = std::min<size_t>(static_cast<size_t>(pu8Data[ulOff] << 8 | pu8Data[ulOff + 1]),
                                        ulSize - ulOff - 2);
        vecPkts.emplace_back(pu8Data + ulOff + 2, pu8Data + ulOff + 2 + ulLen);
        ulOff += 2 + ulLen;
    }
    const int s32Codec = (u8Mode >> 1) & 3;
    Depack(vecPkts, s32Codec == 1 ? DRV_CODEC_H264 : s32Codec == 2 ? DRV_CODEC_H265 : DRV_CODEC_NONE);
    return 0;
}
