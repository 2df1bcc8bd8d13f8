/*
 * What a talk client sends on its RTSP connection after PLAY (the ONVIF
 * audio back channel over TCP) and what becomes of its audio: the split of
 * the connection's bytes into interleaved '$' frames and RTSP texts (each
 * text read as a request, as the RTSP server reads the ones the driver
 * finds between frames), then the back channel's RTP through the talk's
 * audio node to the line output, which writes the payloads to its WAV
 * file. Input: a mode byte, then the data.
 *  - mode bit 0 clear: the connection's bytes; frames on channel 2 are the
 *    back channel's RTP.
 *  - mode bit 0 set: RTP packets for the audio node directly, each with a
 *    2-byte big-endian length.
 * Invariants: the WAV file is its header and the data the header counts,
 * no more and no less; nothing the node writes comes from outside
 * a packet's payload (the sanitizers watch the reads).
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_media.h"
#include "platform/drv/drv_stream_internal.h"
#include "src/ons/ons_rtsp_parse.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

constexpr uint64_t kSplitMixer = 0xF0A1;
constexpr uint64_t kTalkMixer = 0xF0A2;
constexpr uint16_t kFeed = 0x0004;
const uint8_t kChl[DRV_SD_SLOT_NUM] = {0, 1, 2, 3};
constexpr uint32_t kLineOut = 11u << 24; /* line output 1 */

bool TextHook(int32_t, const char *pcText, size_t ulLen, void *)
{
    auto pstInfo = std::make_unique<ONS_RTSP_INFO_S>();
    const std::string str(pcText, ulLen);
    (void)ONS_RTSP_RsqParse(str.c_str(), static_cast<uint32_t>(str.size()), pstInfo.get());
    return true;
}

DRV_SD_NODE_S LineOutNode()
{
    DRV_SD_NODE_S st{};
    st.u64MixerId = kTalkMixer;
    st.u32One = 1;
    snprintf(st.szNodeId, sizeof(st.szNodeId), "7");
    st.u32StreamMode = 196;
    memcpy(&st.stLocal, &kLineOut, sizeof(kLineOut));
    st.s32Sock = -1;
    st.u8Pad = 1;        /* an audio node */
    st.u32Word172 = 2;
    st.au16Word[0] = 0;  /* feeds nothing */
    st.au16Word[1] = kFeed; /* sends what the talk's input feeds */
    return st;
}

void Feed(const uint8_t *pu8, size_t ulLen)
{
    DrvSdMixerTakeAudio(kTalkMixer, kFeed, pu8, ulLen);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    static const bool s_bInit = [] {
        BP_LOG_SetLevel(BP_LOG_SEVERE);
        (void)FuzzMakeRoot("talk_rtp");
        DRV_SDSetTextHook(TextHook, nullptr);
        return true;
    }();
    (void)s_bInit;
    if (ulSize < 1)
        return 0;
    const uint8_t u8Mode = pu8Data[0];
    pu8Data++;
    ulSize--;
    /* a fresh line output for each input (its file starts empty) */
    DRV_SD_NODE_S stNode = LineOutNode();
    FUZZ_CHECK(DRV_SDCtl(DRV_SD_SETUP_NODE, &stNode, sizeof(stNode)) == 0);
    FUZZ_CHECK(DRV_SDCtl(DRV_SD_START_NODE, &stNode, sizeof(stNode)) == 0);
    if ((u8Mode & 1) == 0) {
        std::string strBuf(reinterpret_cast<const char *>(pu8Data), ulSize);
        DrvSdSplitStream(strBuf, kSplitMixer, kChl);
        std::vector<DRV_SD_PACKET_S> vecKept;
        (void)DRV_SDTapTake(kSplitMixer, &vecKept, SIZE_MAX);
        for (const DRV_SD_PACKET_S &st : vecKept)
            if (st.u32Slot == DRV_SD_SLOT_AUDIO_RTP)
                Feed(st.vecData.data(), st.vecData.size());
        FUZZ_CHECK(DRV_SDMixerDelete(kSplitMixer) == 0);
    } else {
        for (size_t ulOff = 0; ulOff + 2 <= ulSize;) {
            const size_t ulLen = std::min<size_t>(static_cast<size_t>(pu8Data[ulOff] << 8 | pu8Data[ulOff + 1]),
                                                  ulSize - ulOff - 2);
            Feed(pu8Data + ulOff + 2, ulLen);
            ulOff += 2 + ulLen;
        }
    }
    FUZZ_CHECK(DRV_SDCtl(DRV_SD_RELEASE_NODE, &stNode, sizeof(stNode)) == 0);
    (void)DRV_SDMixerDelete(kTalkMixer);
    /* the WAV file: its header counts exactly the data behind it */
    const std::string strWav = DRV_AudioLineOutPath(1);
    struct stat stSt {};
    FUZZ_CHECK(stat(strWav.c_str(), &stSt) == 0);
    FILE *pf = fopen(strWav.c_str(), "rb");
    FUZZ_CHECK(pf != nullptr);
    uint8_t au8Head[64] = {};
    const size_t ulRead = fread(au8Head, 1, sizeof(au8Head), pf);
    fclose(pf);
    /* RIFF, WAVE, its "fmt " chunk, then "data" and the data's length */
    uint32_t u32Fmt = 0;
    FUZZ_CHECK(ulRead >= 20 && memcmp(au8Head, "RIFF", 4) == 0 && memcmp(au8Head + 12, "fmt ", 4) == 0);
    memcpy(&u32Fmt, au8Head + 16, 4);
    const size_t ulData = 20u + u32Fmt;
    FUZZ_CHECK(ulData + 8 <= ulRead && memcmp(au8Head + ulData, "data", 4) == 0);
    uint32_t u32Data = 0;
    memcpy(&u32Data, au8Head + ulData + 4, 4);
    FUZZ_CHECK(static_cast<uint64_t>(stSt.st_size) == ulData + 8 + u32Data);
    return 0;
}
