/*
 * Recording-store benchmark, one command, on the simulated board in a
 * temporary root with the virtual clock:
 *  1. 16 camera channels of 6 Mbit/s H.264 RTP (an ffmpeg clip, replayed
 *     into one mixer each, the clock moving with the media) recorded into
 *     MPEG-TS segments: process CPU seconds, wall time and MB/s written;
 *     next to writing the same payload bytes, frame by frame, to 16 files
 *     with plain write().
 *  2. A record query (5384) of one channel over a day in an index of
 *     100,000 segments, next to the bare SQLite query of the same rows on
 *     the same file: p50 of the queries.
 * Exits 1 when a step fails or a query finds less than it must.
 *
 *   bench_stor [seconds of media (10)] [queries (20)] [segments (100000)]
 */
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_stor.h"
#include "platform/sys/sys_clock.h"
#include "tests/stor/stor_feeder.h"
#include "tests/support/test_root.h"

namespace {

using Clock = std::chrono::steady_clock;
// Must match digital_channels=16 in main's TestRoot. It is also the divisor that spreads the index
// rows over channels in FillIndex.
constexpr uint32_t kChannels = 16;
constexpr int64_t kT0 = 1797000000;

// User plus system time of the whole process, all threads together, so a difference of two
// readings also contains the cost of feeding the packets.
double CpuSec()
{
    rusage st{};
    getrusage(RUSAGE_SELF, &st);
    return static_cast<double>(st.ru_utime.tv_sec + st.ru_stime.tv_sec) +
           static_cast<double>(st.ru_utime.tv_usec + st.ru_stime.tv_usec) / 1e6;
}

// Measures real elapsed time: steady_clock does not follow the virtual clock that the benchmark
// moves by hand.
double Sec(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

[[noreturn]] void Fail(const char *pszWhat)
{
    fprintf(stderr, "bench_stor: %s\n", pszWhat);
    exit(1);
}

// Takes the samples by value, so sorting leaves the caller's order alone. With an even count it
// picks the upper middle one: 20 samples give index 10, the 11th smallest. The vector must not be
// empty; main keeps the query count at 1 or more.
double P50(std::vector<double> vec)
{
    std::sort(vec.begin(), vec.end());
    return vec[vec.size() / 2];
}

// Setup, start and stop each rebuild this block from the channel number, so all three name the
// same stream. The camera code counts from 1 and the channel id from 0: channel 0 is "cam1".
SR_STREAM_INFO_S Block(uint8_t u8Chan)
{
    SR_STREAM_INFO_S st{};
    snprintf(st.szCamCode, sizeof(st.szCamCode), "cam%u", u8Chan + 1u);
    snprintf(st.szResCode, sizeof(st.szResCode), "001");
    st.u8ChanType = DRV_SR_TYPE_CAM_MAIN;
    st.u8ChanId = u8Chan;
    st.u64RecType = 0x80;
    st.u32Whence = 1;
    return st;
}

// Captures one clip, feeds it to all channels in step with the virtual clock, sums the sizes of
// the resulting segments, then writes the clip's payload to plain files for the same number of
// frames. Both halves loop over the clip when u32Sec exceeds its length.
void BenchRecording(const std::string &strDir, uint32_t u32Sec)
{
    // nal-hrd=cbr makes x264 pad the stream, so the simple test picture still costs the full 6
    // Mbit/s. Without B-frames the timestamps rise in sending order.
    const StorClip stClip = StorClipCapture(
        strDir, "testsrc2=size=1280x720:rate=25",
        {"-t", "10", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-bf", "0", "-b:v", "6M", "-minrate", "6M",
         "-maxrate", "6M", "-bufsize", "1M", "-x264-params", "nal-hrd=cbr"});
    if (stClip.vecPkts.empty())
        Fail("no clip (ffmpeg)");
    uint64_t u64ClipBytes = 0;
    // 12 bytes is the fixed RTP header; only what follows it counts as payload.
    for (const auto &v : stClip.vecPkts)
        u64ClipBytes += v.size() - 12;
    // RTP video timestamps tick at 90 kHz, so a duration of 900000 ticks is 10 s.
    printf("clip: %zu RTP packets, %.2f Mbit/s payload\n", stClip.vecPkts.size(),
           static_cast<double>(u64ClipBytes) * 8 / 1e6 / (stClip.u32DurTs / 90000.0));

    std::vector<std::unique_ptr<StorFeeder>> vecFeed;
    for (uint32_t c = 0; c < kChannels; c++) {
        // Sources are numbered from 1, while Block() takes the channel from 0. The value 0x6000 +
        // c has to be the same here and in the feeder below, and differs per channel.
        DRV_SRSourceSet(static_cast<uint8_t>(c + 1), 1, 0x6000 + c);
        vecFeed.push_back(std::make_unique<StorFeeder>(stClip, 0x6000 + c));
        SR_STREAM_INFO_S st = Block(static_cast<uint8_t>(c));
        if (DRV_SRCtl(DRV_SR_SETUP_STREAM, &st, sizeof(st)) != 0 || DRV_SRCtl(DRV_SR_START_STREAM, &st, sizeof(st)) != 0)
            Fail("stream not started");
    }
    const double dCpu0 = CpuSec();
    const auto t0 = Clock::now();
    // 25 frames a second matches the clip's rate and the 40 ms step below: 10 s gives 250 frames,
    // and 250 x 40 ms is 10 s of virtual time.
    const uint32_t u32Frames = u32Sec * 25;
    for (uint32_t f = 0; f < u32Frames; f++) {
        for (auto &p : vecFeed)
            p->SendFrame();
        // The clock moves once per round, after every channel has sent its frame, so all channels
        // share the same media time.
        SYS_ClockAdvance(40);
        // Pumps after frames 4, 9, 14 and so on, which is every 200 ms of media.
        if (f % 5 == 4)
            DRV_SRPump();
    }
    DRV_SRPump();
    for (uint32_t c = 0; c < kChannels; c++) {
        SR_STREAM_INFO_S st = Block(static_cast<uint8_t>(c));
        if (DRV_SRCtl(DRV_SR_STOP_STREAM, &st, sizeof(st)) != 0)
            Fail("stream not stopped");
    }
    // Read after the streams are stopped, so the cost of stopping them is part of the result.
    const double dWall = Sec(t0), dCpu = CpuSec() - dCpu0;
    uint64_t u64Written = 0;
    for (const DRV_SEGMENT_INFO_S &s : DRV_SRSegments())
        u64Written += s.u64Size;
    if (u64Written == 0)
        Fail("nothing recorded");
    printf("store:  %u ch x %u s: %.1f MB in %.2f s wall, %.2f s CPU (incl. feeding): %.1f MB/s, %.2f CPU s per media s\n",
           kChannels, u32Sec, static_cast<double>(u64Written) / 1e6, dWall, dCpu,
           static_cast<double>(u64Written) / 1e6 / dWall, dCpu / u32Sec);

    /* The same payload bytes, frame by frame, with plain write(). */
    std::vector<int> vecFd;
    for (uint32_t c = 0; c < kChannels; c++)
        vecFd.push_back(open((strDir + "/plain" + std::to_string(c)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                             0600));
    const double dCpu1 = CpuSec();
    const auto t1 = Clock::now();
    uint64_t u64Plain = 0;
    size_t ulPkt = 0;
    uint32_t u32Ts = 0;
    std::vector<uint8_t> vecFrame;
    for (uint32_t f = 0; f < u32Frames; f++) {
        vecFrame.clear();
        // Collects one frame: packets with the same RTP timestamp belong together. bFirst accepts
        // the opening packet whatever its timestamp. The break skips the increment, so the packet
        // that shows the change stays at ulPkt and opens the next frame.
        for (bool bFirst = true; ulPkt < stClip.vecPkts.size(); ulPkt++, bFirst = false) {
            const auto &v = stClip.vecPkts[ulPkt];
            // The timestamp is bytes 4 to 7 of the RTP header, most significant first: 00 01 5F 90
            // is 90000.
            const uint32_t u32 = uint32_t{v[4]} << 24 | uint32_t{v[5]} << 16 | uint32_t{v[6]} << 8 | v[7];
            if (!bFirst && u32 != u32Ts)
                break;
            u32Ts = u32;
            vecFrame.insert(vecFrame.end(), v.begin() + 12, v.end());
        }
        if (ulPkt >= stClip.vecPkts.size())
            ulPkt = 0;
        for (int s32Fd : vecFd)
            u64Plain += static_cast<uint64_t>(write(s32Fd, vecFrame.data(), vecFrame.size()));
    }
    for (int s32Fd : vecFd)
        close(s32Fd);
    const double dWall1 = Sec(t1), dCpuPlain = CpuSec() - dCpu1;
    printf("write:  %.1f MB in %.3f s wall, %.3f s CPU: %.1f MB/s\n", static_cast<double>(u64Plain) / 1e6, dWall1,
           dCpuPlain, static_cast<double>(u64Plain) / 1e6 / dWall1);
    vecFeed.clear();
    DRV_SRReset();
}

/* Fills disk 0's index with u32Segs segments, 16 channels of 30 s each back
 * to back up to u32End, as months of recording leave it. The rows go in
 * through a connection of their own once the store has mounted the disk
 * (mounting drops rows whose file is missing, and these have none). */
void FillIndex(const std::string &strDb, uint32_t u32Segs, uint32_t u32End)
{
    sqlite3 *pDb = nullptr;
    // One transaction around all rows spares SQLite a commit for each insert.
    if (sqlite3_open(strDb.c_str(), &pDb) != SQLITE_OK || sqlite3_exec(pDb, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail("index not opened");
    sqlite3_stmt *pIns = nullptr;
    if (sqlite3_prepare_v2(pDb, "INSERT INTO segments(res, copy, begin, end, bits, name, size) VALUES(?,0,?,?,128,?,1000)",
                           -1, &pIns, nullptr) != SQLITE_OK)
        Fail("insert not prepared");
    for (uint32_t i = 0; i < u32Segs; i++) {
        // Row 35 goes to channel 3 (35 % 16) as its slot 2 (35 / 16).
        const uint32_t c = i % kChannels, k = i / kChannels;
        // With 100000 rows each channel has 6250 slots, so slot 0 begins 187500 s before u32End
        // and slot 6249 ends exactly on it. If u32Segs is no multiple of 16, the leftover rows
        // begin at u32End.
        const uint32_t u32Begin = u32End - 30 * (u32Segs / kChannels) + 30 * k;
        // The resource key carries 5 in its top byte and the channel in the low bits; BenchQuery
        // must build the same key to find the rows.
        sqlite3_bind_int64(pIns, 1, static_cast<int64_t>((5u << 24) | c));
        sqlite3_bind_int64(pIns, 2, u32Begin);
        sqlite3_bind_int64(pIns, 3, u32Begin + 30);
        const std::string strName = "bench-" + std::to_string(i) + ".ts";
        // SQLITE_TRANSIENT makes SQLite keep its own copy, as strName is gone after each pass.
        sqlite3_bind_text(pIns, 4, strName.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(pIns) != SQLITE_DONE)
            Fail("insert failed");
        sqlite3_reset(pIns);
    }
    sqlite3_finalize(pIns);
    if (sqlite3_exec(pDb, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail("commit failed");
    sqlite3_close(pDb);
}

// Mounts the disks, fills the index, then times the store's query and the bare SQL one after the
// other over the same day and channel.
void BenchQuery(uint32_t u32Segs, uint32_t u32Queries)
{
    DRV_DISK_ROW_S astRows[4]{};
    DRV_DISK_QUERY_S stDq{4, 0, reinterpret_cast<uint64_t>(astRows)};
    if (DRV_DiskCtl(DRV_DISK_QUERY, &stDq, sizeof(stDq)) != 0) /* mounts the disks */
        Fail("disk query failed");
    const std::string strDb = DRV_DiskDir(0, 0) + "/index.db";
    // The rows end an hour before kT0, where the clock started for the recording run.
    const uint32_t u32End = static_cast<uint32_t>(kT0) - 3600, u32Begin = u32End - 86400;
    FillIndex(strDb, u32Segs, u32End);

    /* A day of channel 3: 2880 segments, one recording. */
    auto pstQ = std::make_unique<DRV_REC_QUERY_S>();
    std::vector<double> vecStore, vecBare;
    uint32_t u32Count = 0;
    for (uint32_t q = 0; q < u32Queries; q++) {
        // The block carries the request in and the count out, so it is rebuilt for each pass,
        // outside the timed part.
        memset(pstQ.get(), 0, sizeof(*pstQ));
        pstQ->u32IdCount = 1;
        pstQ->au32ResId[0] = (5u << 24) | 3;
        pstQ->u32Begin = u32Begin;
        pstQ->u32End = u32End;
        pstQ->u32Relation = 1;
        const auto t0 = Clock::now();
        if (DRV_DiskCtl(DRV_OSTRA_REC_QUERY, pstQ.get(), sizeof(*pstQ)) != 0)
            Fail("5384 failed");
        vecStore.push_back(Sec(t0));
        u32Count = pstQ->u32Count;
    }

    sqlite3 *pDb = nullptr;
    sqlite3_stmt *pSel = nullptr;
    // Selects rows that overlap the window, both bounds inclusive. The row ending exactly at
    // u32Begin matches too, so the default index yields 2881 rows rather than 2880. Preparing is
    // not timed; binding, stepping and resetting are.
    if (sqlite3_open(strDb.c_str(), &pDb) != SQLITE_OK ||
        sqlite3_prepare_v2(pDb, "SELECT begin, end, bits FROM segments WHERE res=? AND end>=? AND begin<=? ORDER BY begin",
                           -1, &pSel, nullptr) != SQLITE_OK)
        Fail("bare query not prepared");
    uint32_t u32Rows = 0;
    for (uint32_t q = 0; q < u32Queries; q++) {
        const auto t1 = Clock::now();
        sqlite3_bind_int64(pSel, 1, (5 << 24) | 3);
        sqlite3_bind_int64(pSel, 2, u32Begin);
        sqlite3_bind_int64(pSel, 3, u32End);
        u32Rows = 0;
        while (sqlite3_step(pSel) == SQLITE_ROW)
            u32Rows++;
        sqlite3_reset(pSel);
        vecBare.push_back(Sec(t1));
    }
    sqlite3_finalize(pSel);
    sqlite3_close(pDb);
    // A small index may hold less than a day: 1600 segments are 100 per channel, while 100000 are
    // capped at 2880. The store must return exactly one result, because the back-to-back segments
    // form a single recording.
    const uint32_t u32Want = std::min(u32Segs / kChannels, 86400u / 30);
    if (u32Count != 1 || u32Rows < u32Want)
        Fail("the queries did not find the day's segments");
    printf("5384:   %u segments indexed, a day of one channel (%u rows): %u results, p50 %.3f ms of %u\n", u32Segs,
           u32Rows, u32Count, P50(vecStore) * 1e3, u32Queries);
    printf("sqlite: the same rows bare on the same file: p50 %.3f ms\n", P50(vecBare) * 1e3);
}

} // namespace

int main(int argc, char **argv)
{
    // atoi gives 0 for text that is no number, and the lower bounds turn that into a usable value.
    // At least 16 segments leaves one row for each channel, including the queried one.
    const uint32_t u32Sec = argc > 1 ? static_cast<uint32_t>(std::max(1, atoi(argv[1]))) : 10;
    const uint32_t u32Queries = argc > 2 ? static_cast<uint32_t>(std::max(1, atoi(argv[2]))) : 20;
    const uint32_t u32Segs = argc > 3 ? static_cast<uint32_t>(std::max(16, atoi(argv[3]))) : 100000;
    TestRoot stRoot({"disks=2", "disk0.size_mb=65536", "disk1.size_mb=65536", "digital_channels=16"});
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    // Set before anything records, since the query window is computed from the same kT0.
    SYS_ClockSetRealTime(kT0);
    BenchRecording(stRoot.Dir(), u32Sec);
    BenchQuery(u32Segs, u32Queries);
    DRV_SRReset();
    SYS_ClockSetMode(SYS_CLOCK_REAL);
    return 0;
}
