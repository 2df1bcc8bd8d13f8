/*
 * GB/T 28181 program stream packing of the board: a 1080p H.264 clip
 * (ffmpeg, once) through the packer into RTP packets, next to
 * libavformat's "mpeg" muxer on the same frames into memory, in the same
 * run. Counters: frames/s and Mbit/s of stream bytes (the clip's own).
 * NVR_BENCH_SMOKE=1: a short clip.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "platform/drv/drv_ps.h"
#include "tests/support/test_process.h"

namespace {

// vec holds one access unit with its start codes, delimiter first; bKey is set when an IDR slice
// (NAL type 5) was found in it.
struct Frame {
    std::vector<uint8_t> vec;
    bool bKey;
};

/* The clip's access units (split at its delimiters); empty on failure. */
const std::vector<Frame> &Clip()
{
    // The lambda runs on the first call only, so a failure is kept as well and both benchmarks
    // skip. Each benchmark calls Clip() before its timed loop, which keeps ffmpeg and the split
    // out of the measurement.
    static std::vector<Frame> s_vec = [] {
        std::vector<Frame> vec;
        av_log_set_level(AV_LOG_ERROR); /* the muxer's buffer notes, once per run */
        const bool bSmoke = getenv("NVR_BENCH_SMOKE") != nullptr;
        char szDir[] = "/tmp/bench_ps_XXXXXX";
        if (mkdtemp(szDir) == nullptr)
            return vec;
        const std::string strOut = std::string(szDir) + "/clip.h264";
        // The split below depends on aud=insert, which puts a delimiter before each frame. Without
        // B-frames (-bf 0) decoding and display order agree, so the muxer can be given pts equal
        // to dts.
        TestProcess p({TestWhich("ffmpeg"), "-v", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc2=size=1920x1080:rate=25", "-frames:v", bSmoke ? "10" : "100", "-c:v", "libx264",
                       "-preset", "ultrafast", "-b:v", "4M", "-g", "25", "-bf", "0", "-bsf:v",
                       "h264_metadata=aud=insert", "-f", "h264", strOut},
                      szDir);
        int s32Code = -1;
        if (!p.Wait(120000, &s32Code) || s32Code != 0)
            return vec;
        std::ifstream ifs(strOut, std::ios::binary);
        const std::vector<uint8_t> vecRaw{std::istreambuf_iterator<char>(ifs), std::istreambuf_iterator<char>()};
        std::remove(strOut.c_str());
        std::remove(szDir);
        // SIZE_MAX means no delimiter seen yet; once it is replaced vec has an entry, so
        // vec.back() is valid.
        size_t ulStart = SIZE_MAX;
        for (size_t i = 0; i + 4 < vecRaw.size(); i++) {
            if (vecRaw[i] != 0 || vecRaw[i + 1] != 0 || vecRaw[i + 2] != 1)
                continue;
            const uint8_t u8Type = vecRaw[i + 3] & 0x1F;
            // A four-byte start code has one more zero in front, which belongs to the new unit.
            // For 00 00 00 01 09 at offset 0 the match is at i = 1 and ulAt becomes 0.
            const size_t ulAt = i > 0 && vecRaw[i - 1] == 0 ? i - 1 : i;
            // A delimiter closes the unit before it, [ulStart, ulAt), and opens an empty one whose
            // bytes are filled in at the next delimiter.
            if (u8Type == 9) {
                if (ulStart != SIZE_MAX)
                    vec.back().vec.assign(vecRaw.begin() + static_cast<long>(ulStart),
                                          vecRaw.begin() + static_cast<long>(ulAt));
                vec.push_back({{}, false});
                ulStart = ulAt;
            } else if (u8Type == 5 && !vec.empty()) {
                vec.back().bKey = true;
            }
        }
        // No delimiter follows the last unit, so it takes the rest of the file.
        if (ulStart != SIZE_MAX)
            vec.back().vec.assign(vecRaw.begin() + static_cast<long>(ulStart), vecRaw.end());
        return vec;
    }();
    return s_vec;
}

uint64_t ClipBytes()
{
    uint64_t u64 = 0;
    for (const Frame &f : Clip())
        u64 += f.vec.size();
    return u64;
}

// Call it after the timed loop, when iterations() is final. Both rates count the clip's bytes and
// not the packed output, so container overhead does not favour either side. 100 frames over 10
// iterations in 2 s give 500 frames/s.
void Counters(benchmark::State &state)
{
    const double dFrames = static_cast<double>(Clip().size()) * static_cast<double>(state.iterations());
    const double dBits = static_cast<double>(ClipBytes()) * 8.0 * static_cast<double>(state.iterations());
    state.counters["frames/s"] = benchmark::Counter(dFrames, benchmark::Counter::kIsRate);
    state.counters["Mbit/s"] = benchmark::Counter(dBits / 1e6, benchmark::Counter::kIsRate);
}

/* The board's packer: PS units into RTP packets of at most 1400 bytes. */
void BM_BoardPsToRtp(benchmark::State &state)
{
    if (Clip().empty()) {
        state.SkipWithError("no clip (ffmpeg)");
        return;
    }
    // The packer, the sequence number and the buffer live across iterations; only the timestamp
    // starts again at 0.
    DrvPsPacker stPacker;
    uint16_t u16Seq = 0;
    std::vector<uint8_t> vecPs;
    uint64_t u64Packets = 0;
    for (auto _ : state) {
        uint32_t u32Ts = 0;
        for (const Frame &f : Clip()) {
            // clear() keeps the capacity, so the buffer stops growing once it has held the largest
            // unit.
            vecPs.clear();
            stPacker.PackVideo(f.vec.data(), f.vec.size(), f.bKey, u32Ts, &vecPs);
            (void)DRV_PsToRtp(vecPs, u32Ts, 100000001u, &u16Seq, [&](const uint8_t *pu8, size_t ulLen) {
                benchmark::DoNotOptimize(pu8);
                u64Packets += ulLen != 0 ? 1 : 0;
                return true;
            });
            // 25 frames a second on a 90 kHz clock: 90000 / 25 = 3600.
            u32Ts += 3600;
        }
    }
    benchmark::DoNotOptimize(u64Packets);
    Counters(state);
}
BENCHMARK(BM_BoardPsToRtp)->Unit(benchmark::kMillisecond);

// Adds up the muxer's output in the uint64_t behind pv and drops the bytes; returning the full
// length reports the write as complete.
int CountWrite(void *pv, uint8_t *, int s32Len)
{
    *static_cast<uint64_t *>(pv) += static_cast<uint64_t>(s32Len);
    return s32Len;
}

/* libavformat's "mpeg" muxer on the same frames, into memory. */
void BM_LibavformatMpeg(benchmark::State &state)
{
    if (Clip().empty()) {
        state.SkipWithError("no clip (ffmpeg)");
        return;
    }
    uint64_t u64Out = 0;
    // Context, header and trailer are made anew in every iteration and count in the measured time.
    for (auto _ : state) {
        AVFormatContext *pstOc = nullptr;
        if (avformat_alloc_output_context2(&pstOc, nullptr, "mpeg", nullptr) < 0 || pstOc == nullptr) {
            state.SkipWithError("no mpeg muxer");
            return;
        }
        const int s32Buf = 65536;
        auto *pu8Buf = static_cast<uint8_t *>(av_malloc(s32Buf));
        // Write-only, with no seek callback, so the muxer sees an output it cannot rewind.
        pstOc->pb = avio_alloc_context(pu8Buf, s32Buf, 1, &u64Out, nullptr, CountWrite, nullptr);
        AVStream *pstSt = avformat_new_stream(pstOc, nullptr);
        pstSt->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        pstSt->codecpar->codec_id = AV_CODEC_ID_H264;
        pstSt->codecpar->width = 1920;
        pstSt->codecpar->height = 1080;
        pstSt->time_base = AVRational{1, 90000};
        if (avformat_write_header(pstOc, nullptr) < 0) {
            state.SkipWithError("avformat_write_header");
            return;
        }
        AVPacket *pkt = av_packet_alloc();
        int64_t s64Pts = 0;
        for (const Frame &f : Clip()) {
            // The packet only borrows the clip's bytes; it has no buffer reference, so
            // av_packet_free leaves them alone.
            pkt->data = const_cast<uint8_t *>(f.vec.data());
            pkt->size = static_cast<int>(f.vec.size());
            // avformat_write_header may change the stream's time base, hence the rescaling; if it
            // stays 1/90000 the value is unchanged.
            pkt->pts = pkt->dts = av_rescale_q(s64Pts, AVRational{1, 90000}, pstSt->time_base);
            pkt->stream_index = 0;
            pkt->flags = f.bKey ? AV_PKT_FLAG_KEY : 0;
            (void)av_write_frame(pstOc, pkt);
            s64Pts += 3600;
        }
        av_packet_free(&pkt);
        (void)av_write_trailer(pstOc);
        // Freed through pb because libavformat may have replaced the buffer allocated above;
        // avio_context_free does not free it, and pb must still exist here.
        av_freep(&pstOc->pb->buffer);
        avio_context_free(&pstOc->pb);
        avformat_free_context(pstOc);
    }
    benchmark::DoNotOptimize(u64Out);
    Counters(state);
}
BENCHMARK(BM_LibavformatMpeg)->Unit(benchmark::kMillisecond);

} // namespace
