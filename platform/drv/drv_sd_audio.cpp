/*
 * Local audio devices behind the audio stream nodes of the simulated board
 * (behaviour in drv_media.h): a line output writes what it is given to a
 * G.711 u-law WAV file under the root, a line or audio input plays a WAV
 * file named in the board profile into its mixer, over and over, as RTP.
 *
 * The inputs are paced by the wall clock, like the board's encoder: a test
 * that holds the platform clock still still hears them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/bp/bp_types.h"
#include "platform/drv/drv_media.h"
#include "platform/drv/drv_stream_internal.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_path.h"

namespace {

constexpr uint32_t kSamples = 160; /* 20 ms at 8000 Hz */
constexpr uint32_t kPeriodMs = 20;
constexpr size_t kWavHead = 46;    /* RIFF, an 18-byte fmt chunk, the data header */

struct __attribute__((packed)) WavHead {
    char acRiff[4];
    uint32_t u32RiffLen;
    char acWave[4];
    char acFmt[4];
    uint32_t u32FmtLen;
    uint16_t u16Format;
    uint16_t u16Channels;
    uint32_t u32Rate;
    uint32_t u32ByteRate;
    uint16_t u16Align;
    uint16_t u16Bits;
    uint16_t u16Extra;
    char acData[4];
    uint32_t u32DataLen;
};
static_assert(sizeof(WavHead) == kWavHead);

WavHead MakeHead(uint32_t u32DataLen)
{
    WavHead st = {};
    memcpy(st.acRiff, "RIFF", 4);
    st.u32RiffLen = static_cast<uint32_t>(kWavHead - 8 + u32DataLen);
    memcpy(st.acWave, "WAVE", 4);
    memcpy(st.acFmt, "fmt ", 4);
    st.u32FmtLen = 18;
    st.u16Format = 7; /* G.711 u-law */
    st.u16Channels = 1;
    st.u32Rate = 8000;
    st.u32ByteRate = 8000;
    st.u16Align = 1;
    st.u16Bits = 8;
    memcpy(st.acData, "data", 4);
    st.u32DataLen = u32DataLen;
    return st;
}

/* The payload of an RTP packet (after CSRCs and an extension); false when
 * the packet is too short for its own header. */
bool RtpPayload(const uint8_t *pu8, size_t ulLen, const uint8_t **ppu8Out, size_t *pulOut)
{
    if (ulLen < 12 || (pu8[0] >> 6) != 2)
        return false;
    size_t ulHead = 12 + 4u * (pu8[0] & 0x0F);
    if ((pu8[0] & 0x10) != 0) {
        if (ulLen < ulHead + 4)
            return false;
        ulHead += 4 + 4u * static_cast<size_t>(pu8[ulHead + 2] << 8 | pu8[ulHead + 3]);
    }
    size_t ulEnd = ulLen;
    if ((pu8[0] & 0x20) != 0 && ulLen > ulHead)
        ulEnd -= pu8[ulLen - 1]; /* padding */
    if (ulEnd < ulHead)
        return false;
    *ppu8Out = pu8 + ulHead;
    *pulOut = ulEnd - ulHead;
    return true;
}

/* The u-law samples of a WAV file (format 7, mono, 8000 Hz); empty when
 * the file is missing or of another kind. */
std::string ReadUlawWav(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::string str((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (str.size() < 12 || str.compare(0, 4, "RIFF") != 0 || str.compare(8, 4, "WAVE") != 0)
        return {};
    bool bFmtOk = false;
    for (size_t ulOff = 12; ulOff + 8 <= str.size();) {
        uint32_t u32Len = 0;
        memcpy(&u32Len, str.data() + ulOff + 4, 4);
        const size_t ulBody = ulOff + 8;
        const size_t ulLen = std::min<size_t>(u32Len, str.size() - ulBody);
        if (str.compare(ulOff, 4, "fmt ") == 0 && ulLen >= 16) {
            uint16_t u16Format = 0, u16Channels = 0;
            uint32_t u32Rate = 0;
            memcpy(&u16Format, str.data() + ulBody, 2);
            memcpy(&u16Channels, str.data() + ulBody + 2, 2);
            memcpy(&u32Rate, str.data() + ulBody + 4, 4);
            bFmtOk = u16Format == 7 && u16Channels == 1 && u32Rate == 8000;
        } else if (str.compare(ulOff, 4, "data") == 0) {
            return bFmtOk ? str.substr(ulBody, ulLen) : std::string();
        }
        ulOff = ulBody + ulLen + (ulLen & 1);
    }
    return {};
}

std::mutex g_mtxOut;
std::map<uint32_t, DRV_AUDIO_OUT_STATE_S> g_mapOut;
uint8_t g_u8InGain = 0;

} // namespace

uint32_t DrvAudioOutCmd(uint32_t u32Cmd, std::span<uint8_t> block)
{
    uint32_t au32[4] = {};
    memcpy(au32, block.data(), std::min(block.size(), sizeof(au32)));
    std::lock_guard<std::mutex> lk(g_mtxOut);
    switch (u32Cmd) {
    case DRV_AUDIO_OUT_GAIN:
        g_mapOut[au32[0]].u8Gain = block[5];
        return BP_OK;
    case DRV_AUDIO_OUT_ENABLE:
        if (au32[1] > 1)
            return BP_E_PARAM;
        g_mapOut[au32[0]].u32Enable = au32[1];
        return BP_OK;
    case DRV_AUDIO_OUT_BIND:
        g_mapOut[au32[0]].u32Source = au32[2];
        return BP_OK;
    case DRV_AUDIO_IN_GAIN:
        if (au32[0] != 0x0A000000u)
            return BP_E_PARAM;
        g_u8InGain = block[8];
        return BP_OK;
    default:
        return BP_E_PARAM;
    }
}

bool DRV_AudioOutGet(uint32_t u32Output, DRV_AUDIO_OUT_STATE_S *pstState)
{
    std::lock_guard<std::mutex> lk(g_mtxOut);
    auto it = g_mapOut.find(u32Output);
    if (it == g_mapOut.end() || pstState == nullptr)
        return false;
    *pstState = it->second;
    return true;
}

uint8_t DRV_AudioInGain()
{
    std::lock_guard<std::mutex> lk(g_mtxOut);
    return g_u8InGain;
}

void DrvAudioResetAll()
{
    std::lock_guard<std::mutex> lk(g_mtxOut);
    g_mapOut.clear();
    g_u8InGain = 0;
}

std::string DRV_AudioLineOutPath(uint32_t u32Number)
{
    return SYS_Path("/var/run/nvrsim") + "/line_out" + std::to_string(u32Number) + ".wav";
}

DrvAudioOut::DrvAudioOut(uint32_t u32Index)
{
    (void)SYS_MakeDirs(SYS_Path("/var/run/nvrsim"), 0755);
    s32Fd = open(DRV_AudioLineOutPath(u32Index + 1).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                 0644);
    WavHead st = MakeHead(0);
    if (s32Fd >= 0 && write(s32Fd, &st, sizeof(st)) != static_cast<ssize_t>(sizeof(st))) {
        close(s32Fd);
        s32Fd = -1;
    }
}

DrvAudioOut::~DrvAudioOut()
{
    if (s32Fd >= 0)
        close(s32Fd);
}

void DrvAudioOut::Write(const uint8_t *pu8Rtp, size_t ulLen)
{
    const uint8_t *pu8 = nullptr;
    size_t ulPayload = 0;
    std::lock_guard<std::mutex> lk(mtx);
    if (s32Fd < 0 || !RtpPayload(pu8Rtp, ulLen, &pu8, &ulPayload) || ulPayload == 0)
        return;
    if (pwrite(s32Fd, pu8, ulPayload, static_cast<off_t>(kWavHead + u32Data)) != static_cast<ssize_t>(ulPayload))
        return;
    u32Data += static_cast<uint32_t>(ulPayload);
    /* the header always tells the samples written so far: readers may look
     * while the talk runs */
    WavHead st = MakeHead(u32Data);
    (void)!pwrite(s32Fd, &st, sizeof(st), 0);
}

void DrvAudioIn::Start(uint32_t u32Code, uint64_t u64Mixer, uint16_t u16Tag)
{
    const uint32_t u32Kind = u32Code >> 24;
    const std::string strKey =
        std::string(u32Kind == 10 ? "line_in" : "audio_in") + std::to_string((u32Code & 0xFFFFFFu) + 1) + "_wav";
    const std::string strName = SYS_BoardGetStr(strKey.c_str(), "");
    std::string strSamples = strName.empty() || strName[0] != '/' ? std::string() : ReadUlawWav(SYS_Path(strName.c_str()));
    if (strSamples.empty())
        return; /* nothing to play: the input is silent */
    thr = std::thread([this, strSamples, u64Mixer, u16Tag] {
        uint8_t au8Rtp[12 + kSamples];
        uint16_t u16Seq = 0;
        uint32_t u32Stamp = 0;
        size_t ulPos = 0;
        auto tNext = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lk(mtx);
        while (!bStop) {
            au8Rtp[0] = 0x80;
            au8Rtp[1] = u16Seq == 0 ? 0x80 : 0x00; /* payload type 0 */
            au8Rtp[2] = static_cast<uint8_t>(u16Seq >> 8);
            au8Rtp[3] = static_cast<uint8_t>(u16Seq);
            for (int i = 0; i < 4; i++) {
                au8Rtp[4 + i] = static_cast<uint8_t>(u32Stamp >> (24 - 8 * i));
                au8Rtp[8 + i] = static_cast<uint8_t>(0x4C494E45u >> (24 - 8 * i));
            }
            for (uint32_t i = 0; i < kSamples; i++, ulPos = (ulPos + 1) % strSamples.size())
                au8Rtp[12 + i] = static_cast<uint8_t>(strSamples[ulPos]);
            lk.unlock();
            DrvSdMixerTakeAudio(u64Mixer, u16Tag, au8Rtp, sizeof(au8Rtp));
            lk.lock();
            u16Seq++;
            u32Stamp += kSamples;
            tNext += std::chrono::milliseconds(kPeriodMs);
            cv.wait_until(lk, tNext, [&] { return bStop; });
        }
    });
}

void DrvAudioIn::Stop()
{
    {
        std::lock_guard<std::mutex> lk(mtx);
        bStop = true;
    }
    cv.notify_all();
    if (thr.joinable())
        thr.join();
}
