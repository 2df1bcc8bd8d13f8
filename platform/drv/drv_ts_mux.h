/*
 * MPEG-TS writer of a recorded segment: one H.264 or H.265 video stream in
 * one program, laid out as segments have always been on the disks (the
 * store's readers, the backup joins and ffprobe take old and new alike).
 *
 * PAT on PID 0, the PMT of program 1 on PID 0x1000, the video on PID 0x100
 * (stream type 0x1B H.264, 0x24 H.265), which also carries the PCR. The
 * tables go before the first frame and before every key frame, so a reader
 * starting at a key frame's offset finds them first. Each frame is one PES
 * (id 0xE0, unbounded length, PTS and a DTS when it differs) that starts
 * on a packet boundary with an access unit delimiter (one is put in front
 * when the unit has none); its first packet's adaptation field holds a PCR
 * (DTS less DRV_TS_PCR_DELAY) and, on a key frame, the random access flag;
 * its last packet is padded with adaptation field stuffing. The file is
 * always a whole number of 188-byte packets.
 *
 * Packets go to the descriptor through a buffer of the size Open is given:
 * written when the next packet would not fit and at Flush. A failed or
 * short write is sticky: Error() keeps its errno and nothing is written or
 * taken after it. One object per segment; not thread-safe (the store's
 * lock serialises calls).
 */
#ifndef NVR_PLATFORM_DRV_DRV_TS_MUX_H
#define NVR_PLATFORM_DRV_DRV_TS_MUX_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/drv/drv_rtp_depack.h"

#define DRV_TS_PACKET 188u
#define DRV_TS_PID_PMT 0x1000u
#define DRV_TS_PID_VIDEO 0x100u
#define DRV_TS_TYPE_H264 0x1Bu
#define DRV_TS_TYPE_H265 0x24u
/* How far the PCR runs behind the DTS, 90 kHz (0.7 s). */
#define DRV_TS_PCR_DELAY 63000

/* CRC-32 of MPEG-2 sections (polynomial 0x04C11DB7, not reflected, from
 * all ones, not inverted): a section with its CRC appended gives 0. */
uint32_t DRV_TsCrc32(const uint8_t *pu8, size_t ulLen);

/* A PES header's PTS or DTS at pu8 (5 bytes): the 4-bit prefix (2 PTS
 * alone, 3 PTS before a DTS, 1 that DTS), then 33 bits of s64Ts split by
 * marker bits. Returns the byte after it. */
uint8_t *DRV_TsPutTs33(uint8_t *pu8, uint8_t u8Prefix, int64_t s64Ts);

/* Bytes of the access unit delimiter an Annex B unit begins with, its
 * start code included; 0 when it begins with anything else. */
size_t DRV_TsAudLen(int s32Codec, std::span<const uint8_t> au);

class DrvTsMux {
public:
    DrvTsMux() = default;
    DrvTsMux(const DrvTsMux &) = delete;
    DrvTsMux &operator=(const DrvTsMux &) = delete;
    ~DrvTsMux() { (void)Close(); }

    /* Takes over s32Fd (an empty file; Close or the destructor closes it,
     * also when Open fails) for a stream of s32Codec (DRV_CODEC_H264 or
     * DRV_CODEC_H265) written through a buffer of ulBufBytes (at least one
     * packet). false, with errno, when the buffer could not be had. */
    bool Open(int s32Fd, int s32Codec, size_t ulBufBytes);
    /* One access unit (Annex B) with its 90 kHz times; DTS rises from frame
     * to frame and PTS is not below it. false with errno (Error()) when a
     * write failed, now or before. */
    bool WriteFrame(std::span<const uint8_t> au, bool bKey, int64_t s64Pts, int64_t s64Dts);
    /* Writes what the buffer holds; false with errno as WriteFrame. */
    bool Flush();
    /* Closes the descriptor; what the buffer still holds is not written
     * (Flush first to keep it). false when close failed. */
    bool Close();

    /* Bytes taken so far, those still in the buffer included: the offset
     * the next frame starts at. */
    uint64_t Tell() const { return m_u64Tell; }
    /* Bytes that reached the file. */
    uint64_t InFile() const { return m_u64InFile; }
    /* errno of the write that failed; 0 while none did. */
    int Error() const { return m_s32Err; }

private:
    int m_s32Fd = -1;
    uint8_t m_u8Type = DRV_TS_TYPE_H264;
    int m_s32Codec = DRV_CODEC_H264;
    std::unique_ptr<uint8_t[]> m_pu8Buf;
    size_t m_ulCap = 0;  /* whole packets the buffer holds, in bytes */
    size_t m_ulUsed = 0;
    uint64_t m_u64Tell = 0;
    uint64_t m_u64InFile = 0;
    int m_s32Err = 0;
    bool m_bTables = false; /* the tables went out: only key frames repeat them */
    uint8_t m_u8CcPat = 0, m_u8CcPmt = 0, m_u8CcVideo = 0;

    void PutTables();
    void PutSection(uint16_t u16Pid, uint8_t *pu8Cc, const uint8_t *pu8Sec, size_t ulLen);
    void Put(const uint8_t *pu8Pkt);
};

#endif
