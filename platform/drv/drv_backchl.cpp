/*
 * The audio a back-channel socket carries: once such a socket is handed
 * over, the board's audio encoder sends a 1 kHz G.711 u-law tone on the
 * socket's audio channel in RTP packets of 20 ms (160 samples, payload type
 * 0), interleaved, from the camera's answer to PLAY until the socket is
 * closed.
 *
 * The packets are paced by the wall clock like the encoder's own output, not
 * by the platform clock: a test that holds the platform clock still still
 * hears the tone.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/drv/drv_backchl.h"
#include "platform/drv/drv_media.h"

namespace {

constexpr uint32_t kToneSamples = 160; /* 20 ms at 8000 Hz */
constexpr uint32_t kTonePeriodMs = 20;
constexpr uint32_t kSsrc = DRV_BACKCHL_SSRC;

/* G.711 u-law of one 16-bit linear sample. */
uint8_t LinearToUlaw(int16_t s16Sample)
{
    constexpr int32_t kBias = 0x84;
    constexpr int32_t kClip = 32635;
    int32_t s32 = s16Sample;
    uint8_t u8Sign = 0;
    if (s32 < 0) {
        s32 = -s32;
        u8Sign = 0x80;
    }
    if (s32 > kClip)
        s32 = kClip;
    s32 += kBias;
    uint8_t u8Exp = 7;
    for (int32_t s32Mask = 0x4000; (s32 & s32Mask) == 0 && u8Exp > 0; s32Mask >>= 1)
        u8Exp--;
    auto u8Mant = static_cast<uint8_t>((s32 >> (u8Exp + 3)) & 0x0F);
    return static_cast<uint8_t>(~(u8Sign | (u8Exp << 4) | u8Mant));
}

std::atomic<uint64_t> g_u64Sent{0};

} // namespace

uint64_t DRV_BackChlPacketsSent()
{
    return g_u64Sent.load();
}

void DrvBackChlCountSent()
{
    g_u64Sent.fetch_add(1);
}

void DRV_BackChlTone(uint8_t au8Out[DRV_BACKCHL_TONE_PERIOD])
{
    for (uint32_t i = 0; i < DRV_BACKCHL_TONE_PERIOD; i++) {
        double dPhase = 2.0 * M_PI * static_cast<double>(i) / DRV_BACKCHL_TONE_PERIOD;
        au8Out[i] = LinearToUlaw(static_cast<int16_t>(std::lround(8000.0 * std::sin(dPhase))));
    }
}

void DrvBackChlRun(DrvBackChl &stTone, int32_t s32Fd, uint8_t (*pfnChannel)(int32_t))
{
    uint8_t au8Period[DRV_BACKCHL_TONE_PERIOD];
    DRV_BackChlTone(au8Period);
    uint8_t au8Frame[4 + 12 + kToneSamples];
    std::unique_lock<std::mutex> lk(stTone.mtx);
    stTone.cv.wait(lk, [&] { return stTone.bGo || stTone.bStop; });
    auto tNext = std::chrono::steady_clock::now();
    while (!stTone.bStop) {
        uint8_t u8Chl = pfnChannel(s32Fd);
        if (u8Chl != 255 && !stTone.bRelay) {
            const uint16_t u16Seq = stTone.u16Seq.load();
            const uint32_t u32Stamp = stTone.u32Stamp.load();
            au8Frame[0] = '$';
            au8Frame[1] = u8Chl;
            au8Frame[2] = 0;
            au8Frame[3] = 12 + kToneSamples;
            uint8_t *pu8Rtp = au8Frame + 4;
            pu8Rtp[0] = 0x80;
            pu8Rtp[1] = u16Seq == 0 ? 0x80 : 0x00; /* marker on the first packet, payload type 0 */
            pu8Rtp[2] = static_cast<uint8_t>(u16Seq >> 8);
            pu8Rtp[3] = static_cast<uint8_t>(u16Seq);
            for (int i = 0; i < 4; i++) {
                pu8Rtp[4 + i] = static_cast<uint8_t>(u32Stamp >> (24 - 8 * i));
                pu8Rtp[8 + i] = static_cast<uint8_t>(kSsrc >> (24 - 8 * i));
            }
            for (uint32_t i = 0; i < kToneSamples; i++)
                pu8Rtp[12 + i] = au8Period[i % DRV_BACKCHL_TONE_PERIOD];
            lk.unlock();
            uint32_t u32Ret = DRV_SDSocketWrite(s32Fd, au8Frame, sizeof(au8Frame));
            lk.lock();
            if (u32Ret == BP_E_GENERAL) {
                /* an RTSP text is part-written on the socket: this packet is lost */
            } else if (u32Ret != 0) {
                break; /* the socket is gone or the camera left */
            } else {
                stTone.u64Packets++;
                DrvBackChlCountSent();
                stTone.u16Seq.fetch_add(1);
                stTone.u32Stamp.fetch_add(kToneSamples);
            }
        }
        tNext += std::chrono::milliseconds(kTonePeriodMs);
        stTone.cv.wait_until(lk, tNext, [&] { return stTone.bStop; });
    }
}

void DrvBackChlGo(DrvBackChl &stTone)
{
    {
        std::lock_guard<std::mutex> lk(stTone.mtx);
        stTone.bGo = true;
    }
    stTone.cv.notify_all();
}

void DrvBackChlStop(DrvBackChl &stTone)
{
    {
        std::lock_guard<std::mutex> lk(stTone.mtx);
        stTone.bStop = true;
    }
    stTone.cv.notify_all();
    if (stTone.thr.joinable())
        stTone.thr.join();
}
