/*
 * The tone of the board's audio encoder on an ONVIF back-channel socket
 * (DRV_SD_CONN_FLAG_BACKCHL): armed at the hand-over (0x1304), sounding from
 * the camera's first answer after it (the PLAY answer: a camera may drop
 * audio that comes before its session plays), stopped at 0x1303.
 */
#ifndef NVR_PLATFORM_DRV_DRV_BACKCHL_H
#define NVR_PLATFORM_DRV_DRV_BACKCHL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

/* The tone repeats every 8 samples (1 kHz at 8000 Hz). */
/* SSRC of the board's audio on back-channel sockets. */
#define DRV_BACKCHL_SSRC 0x4E565243u
#define DRV_BACKCHL_TONE_PERIOD 8

/* One period of the tone as G.711 u-law bytes (tests compare what a camera
 * received with it). */
void DRV_BackChlTone(uint8_t au8Out[DRV_BACKCHL_TONE_PERIOD]);

/* Packets the board has written on back-channel sockets since start (the
 * tone and relayed talk audio): what tests compare with what a camera
 * says it heard. */
uint64_t DRV_BackChlPacketsSent();
/* Internal: counts one packet written on a back-channel socket. */
void DrvBackChlCountSent();

/* Internal: the sender of one socket. */
struct DrvBackChl {
    std::mutex mtx;
    std::condition_variable cv;
    bool bStop = false;
    bool bGo = false; /* the camera has answered since the hand-over */
    std::atomic<bool> bRelay{false}; /* a talk's audio is relayed: no tone */
    /* RTP numbering of the socket's one audio stream, shared by the tone
     * and the relayed talk: a camera sees one stream go on */
    std::atomic<uint16_t> u16Seq{0};
    std::atomic<uint32_t> u32Stamp{0};
    uint64_t u64Packets = 0;
    std::thread thr;
};
/* The sender's loop: pfnChannel gives the socket's audio channel now (255
 * while none is set up). */
void DrvBackChlRun(DrvBackChl &stTone, int32_t s32Fd, uint8_t (*pfnChannel)(int32_t));
/* The camera answered on the socket: the tone starts. */
void DrvBackChlGo(DrvBackChl &stTone);
/* Stops and joins the sender (nothing when it never ran). */
void DrvBackChlStop(DrvBackChl &stTone);

#endif
