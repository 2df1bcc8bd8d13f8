/*
 * A record search under load from other driver calls, on the simulated
 * board in a temporary root with the virtual clock: the record query of
 * one channel over a day (5384, what client request 201 ends in) in an
 * index of 100,000 segments, timed search by search
 *  1. alone;
 *  2. while other threads run, each in a loop: a recording backup (6407,
 *     progress 6409 until done, 6408) of 20 s of channel 1; the picture
 *     store's search and read (8198, 8199); a picture from a recording
 *     (6421, 8194 with type 0x400, 6403).
 * Prints p50 and p99 of each and what the load threads did meanwhile.
 * Exits 1 when a step fails or a search finds less than it must.
 *
 *   bench_drv_search [searches (400)] [segments (100000)] [pictures (2000)]
 *                    [loads: bits 1 backups, 2 picture store, 4 recording
 *                     pictures (7)]
 */
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_snap.h"
#include "platform/drv/drv_stor.h"
#include "platform/drv/drv_vod.h"
#include "platform/sys/sys_clock.h"
#include "tests/stor/stor_feeder.h"
#include "tests/support/test_root.h"
#include "tests/vod/vod_drv_grab.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kChannels = 16;
// The virtual clock starts here. The recording of channel 1 begins about here, while the searched
// day ends an hour earlier.
constexpr int64_t kT0 = 1797000000;
// The feeder and the recording source must name the same mixer for the clip to reach channel 1.
constexpr uint64_t kMixer = 0x5100;
// The low part counts channels from 0, so channel 1 is 0 and channel 4, the one searched, is 3.
constexpr uint32_t kResCh1 = (5u << 24) | 0;
// A whole number of seconds, since the backup range and the picture times divide it by 1000.
constexpr uint32_t kRecordMs = 20000;

[[noreturn]] void Fail(const char *pszWhat)
{
    fprintf(stderr, "bench_drv_search: %s\n", pszWhat);
    exit(1);
}

// Takes seconds and returns milliseconds. The index is size * percent / 100, capped at the last
// element: 400 values give 200 for p50 and 396 for p99, while 20 values give 10 and 19. An empty
// list is not allowed.
double Pct(std::vector<double> vec, uint32_t u32Pct)
{
    std::sort(vec.begin(), vec.end());
    return vec[std::min(vec.size() - 1, vec.size() * u32Pct / 100)] * 1e3;
}

// Polls once per millisecond for up to 20 seconds. It uses the steady clock, so the limit still
// runs out while the recorder's own clock is virtual.
bool WaitFor(const std::function<bool()> &fnDone)
{
    for (auto t = Clock::now(); Clock::now() - t < std::chrono::seconds(20);) {
        if (fnDone())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

/* Channel 1 records kRecordMs of the clip from kT0: what the backups copy
 * and the pictures decode. */
void RecordChannelOne(const std::string &strDir)
{
    // The same structure names the stream in all four calls, from setup to release.
    SR_STREAM_INFO_S st{};
    snprintf(st.szCamCode, sizeof(st.szCamCode), "cam1");
    snprintf(st.szResCode, sizeof(st.szResCode), "001");
    st.u8ChanType = DRV_SR_TYPE_CAM_MAIN;
    st.u64RecType = 0x80;
    st.u32Whence = 1;
    DRV_SRSourceSet(1, 1, kMixer);
    {
        // The feeder lives in an inner block, so it is gone before the source is detached from the
        // mixer below.
        StorFeeder stFeed(StorClipGet(strDir), kMixer);
        if (DRV_SRCtl(DRV_SR_SETUP_STREAM, &st, sizeof(st)) != 0 || DRV_SRCtl(DRV_SR_START_STREAM, &st, sizeof(st)) != 0)
            Fail("channel 1 does not record");
        // The clock is virtual and is moved on by hand here, between the start of the recording
        // and the first media.
        SYS_ClockAdvance(200);
        stFeed.Play(kRecordMs);
        DRV_SRCtl(DRV_SR_STOP_STREAM, &st, sizeof(st));
        DRV_SRCtl(DRV_SR_RELEASE_STREAM, &st, sizeof(st));
    }
    DRV_SRSourceSet(1, 1, 0);
    // The backups and the pictures from recordings need this segment, so an empty result stops the
    // run here.
    if (DRV_SRSegments().empty())
        Fail("no segment recorded");
}

/* Rows of channels 2..16 over the day before kT0 (30 s each, back to back),
 * written into the mounted disk's index beside the real recording. */
void FillIndex(uint32_t u32Segs)
{
    // Only the success of this query matters; the rows are not read afterwards.
    DRV_DISK_ROW_S astRows[4]{};
    DRV_DISK_QUERY_S stDq{4, 0, reinterpret_cast<uint64_t>(astRows)};
    if (DRV_DiskCtl(DRV_DISK_QUERY, &stDq, sizeof(stDq)) != 0)
        Fail("disk query");
    sqlite3 *pDb = nullptr;
    if (sqlite3_open((DRV_DiskDir(0, 0) + "/index.db").c_str(), &pDb) != SQLITE_OK)
        Fail("index open");
    // The driver works on the same index, so a locked database is retried for up to 5 seconds
    // instead of failing at once.
    sqlite3_busy_timeout(pDb, 5000);
    // One transaction for all rows. Otherwise SQLite would commit each insert by itself, which is
    // very slow for 100,000 rows.
    sqlite3_exec(pDb, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *pIns = nullptr;
    sqlite3_prepare_v2(pDb, "INSERT INTO segments(res, copy, begin, end, bits, name, size) VALUES(?,0,?,?,128,?,1000)",
                       -1, &pIns, nullptr);
    // With 100,000 segments each of the 15 channels gets 6666, and the 10 left over go one each to
    // the first ten. The rows end an hour before kT0, clear of the real recording.
    const uint32_t u32PerChl = u32Segs / (kChannels - 1), u32End = static_cast<uint32_t>(kT0) - 3600;
    for (uint32_t i = 0; i < u32Segs; i++) {
        // Deals the rows out in turn: c is the channel's zero-based number from 1 to 15, k the
        // position within that channel. Row 17 gives c = 3 and k = 1, the second segment of
        // channel 4.
        const uint32_t c = 1 + i % (kChannels - 1), k = i / (kChannels - 1);
        // Each segment starts where the one before ended. The row with k = u32PerChl - 1 ends
        // exactly at u32End.
        const uint32_t u32B = u32End - 30 * u32PerChl + 30 * k;
        sqlite3_bind_int64(pIns, 1, static_cast<int64_t>((5u << 24) | c));
        sqlite3_bind_int64(pIns, 2, u32B);
        sqlite3_bind_int64(pIns, 3, u32B + 30);
        const std::string strName = "bench-" + std::to_string(i) + ".ts";
        // SQLite copies the name, because the binding outlives strName, which is gone at the end
        // of each turn.
        sqlite3_bind_text(pIns, 4, strName.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(pIns) != SQLITE_DONE)
            Fail("index insert");
        // A stepped statement must be reset before new values can be bound.
        sqlite3_reset(pIns);
    }
    // Finalized before closing, since sqlite3_close refuses a connection that still has
    // statements.
    sqlite3_finalize(pIns);
    if (sqlite3_exec(pDb, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail("index commit");
    sqlite3_close(pDb);
}

/* One search of channel 4 over the day: its time in seconds. */
double SearchOnce(DRV_REC_QUERY_S *pstQ, uint32_t u32Want)
{
    // Must match the end used by FillIndex, or the searched day would not line up with the rows.
    const uint32_t u32End = static_cast<uint32_t>(kT0) - 3600;
    // The structure is reused, so clearing it keeps an earlier result from passing for this one.
    memset(pstQ, 0, sizeof(*pstQ));
    pstQ->u32IdCount = 1;
    pstQ->au32ResId[0] = (5u << 24) | 3;
    pstQ->u32Begin = u32End - 86400;
    pstQ->u32End = u32End;
    pstQ->u32Relation = 1;
    // Only the driver call is timed, neither the preparation nor the check.
    const auto t0 = Clock::now();
    if (DRV_DiskCtl(DRV_OSTRA_REC_QUERY, pstQ, sizeof(*pstQ)) != 0)
        Fail("search failed");
    const double dSec = std::chrono::duration<double>(Clock::now() - t0).count();
    // The back-to-back segments have to come back as one joined span of at least u32Want seconds.
    // This catches a search that is fast only because it missed rows.
    if (pstQ->u32Count != 1 || pstQ->astResult[0].u32End - pstQ->astResult[0].u32Begin < u32Want)
        Fail("search found less than it must");
    return dSec;
}

std::vector<double> Searches(uint32_t u32Runs, uint32_t u32Want)
{
    // One structure serves all runs, so its allocation stays out of the times.
    auto pstQ = std::make_unique<DRV_REC_QUERY_S>();
    std::vector<double> vec;
    for (uint32_t i = 0; i < u32Runs; i++)
        vec.push_back(SearchOnce(pstQ.get(), u32Want));
    return vec;
}

/* ---- The load ---- */

bool BackupOnce(const std::string &strOut)
{
    // The directories are used again by later runs, so what an earlier backup left is removed
    // first.
    std::filesystem::remove_all(strOut);
    std::filesystem::create_directories(strOut);
    auto pstB = std::make_unique<DRV_VOD_BACKUP_S>();
    pstB->u32ByRange = 1;
    snprintf(pstB->stSel.szGroup, sizeof(pstB->stSel.szGroup), "001");
    pstB->stSel.u32IdCount = 1;
    pstB->stSel.au32ResId[0] = kResCh1;
    pstB->stSel.u32Begin = kT0;
    // Covers exactly the recorded 20 seconds, kT0 to kT0 + 20.
    pstB->stSel.u32End = kT0 + kRecordMs / 1000;
    snprintf(pstB->szPath, sizeof(pstB->szPath), "%s", strOut.c_str());
    if (DRV_VodCtl(DRV_VOD_BACKUP_START, pstB.get(), sizeof(*pstB)) != 0)
        return false;
    // The handle was filled in by the start call; progress and cancel both go by it.
    DRV_VOD_BACKUP_PROGRESS_S stP{pstB->u32Handle, 0, 0, 0, 0};
    // A status other than 0 ends the wait, and only 1 counts as success below.
    const bool bDone = WaitFor(
        [&] { return DRV_VodCtl(DRV_VOD_BACKUP_PROGRESS, &stP, sizeof(stP)) == 0 && stP.u32StatusA != 0; });
    DRV_VOD_TASK_S stT{pstB->u32Handle};
    // Issued after a finished backup as well as after a timeout, so no task stays behind for the
    // next run.
    DRV_VodCtl(DRV_VOD_BACKUP_CANCEL, &stT, sizeof(stT));
    return bDone && stP.u32StatusA == 1;
}

bool PictureStoreOnce()
{
    auto pstQ = std::make_unique<DRV_SNAP_QUERY_S>();
    snprintf(pstQ->stCond.szHost, sizeof(pstQ->stCond.szHost), "001");
    pstQ->stCond.u32ChlNum = 4;
    // The four channels that main stores pictures for.
    for (uint32_t c = 0; c < 4; c++)
        pstQ->stCond.au32ChlId[c] = DRV_SNAP_PIC_CHL_BASE + c + 1;
    pstQ->stCond.u32MatchAny = 1;
    pstQ->stCond.u32Begin = 0;
    pstQ->stCond.u32End = UINT32_MAX;
    pstQ->u32Num = DRV_SNAP_QUERY_MAX;
    // An empty answer is a failure, because the read below needs the first picture's name.
    if (DRV_SnapCtl(DRV_SNAP_QUERY_PIC, pstQ.get(), sizeof(*pstQ)) != 0 || pstQ->stResult.u32Count == 0)
        return false;
    // 64 KiB, enough for the 20,000-byte pictures that main stores.
    std::vector<uint8_t> vecBuf(1 << 16);
    DRV_SNAP_READ_S stR{};
    memcpy(stR.szName, pstQ->astPic[0].szName, sizeof(stR.szName));
    stR.u32Size = static_cast<uint32_t>(vecBuf.size());
    stR.u64Buf = reinterpret_cast<uint64_t>(vecBuf.data());
    return DRV_SnapCtl(DRV_SNAP_READ_PIC, &stR, sizeof(stR)) == 0;
}

// Takes one picture in four steps: reserve the recording at one instant, start the grab, wait for
// the picture and stop the task.
bool RecordingPictureOnce(uint32_t u32Sec)
{
    DRV_VOD_SETUP_S stR{};
    stR.u32ResId = kResCh1;
    // Begin and end are equal, so the request names a single second of the recording.
    stR.u32Begin = stR.u32End = static_cast<uint32_t>(kT0) + u32Sec;
    if (DRV_VodCtl(DRV_VOD_PIC_RES, &stR, sizeof(stR)) != 0)
        return false;
    DRV_SNAP_GRAB_PARA_S stG = VodRecordingGrab(1, 352, 288);
    bool bOk = DRV_SnapCtl(DRV_SNAP_START_GRAB, &stG, sizeof(stG)) == 0;
    // Stays at this value when no picture arrives, so a timeout cannot be taken for code 0.
    uint32_t u32Code = UINT32_MAX;
    bOk = bOk && WaitFor([&] {
              for (const auto &p : DRV_VodPictures())
                  if (p.u32TaskId == stG.u32TaskId) {
                      u32Code = p.u32Code;
                      return true;
                  }
              return false;
          });
    // Reached even when the grab failed or timed out. That is why the steps above collect bOk
    // instead of returning early: the reserved task must be stopped either way.
    DRV_VOD_TASK_S stRel{stR.u32Task};
    DRV_VodCtl(DRV_VOD_STOP, &stRel, sizeof(stRel));
    return bOk && u32Code == 0;
}

// One kind of load with its counters. They are atomic because main reads them while the load's
// thread writes. Atomics also make the type impossible to copy, so the loads sit in a fixed array
// and threads refer to them.
struct Load {
    const char *pszName;
    std::function<bool(uint32_t)> fnOnce;
    std::atomic<uint32_t> u32Runs{0};
    std::atomic<bool> bFailed{false};
};

void PrintLine(const char *pszWhat, const std::vector<double> &vec)
{
    printf("  %-34s p50 %8.3f ms  p99 %8.3f ms  (%zu searches)\n", pszWhat, Pct(vec, 50), Pct(vec, 99), vec.size());
}

} // namespace

int main(int argc, char **argv)
{
    const bool bSmoke = getenv("NVR_BENCH_SMOKE") != nullptr;
    const uint32_t u32Runs = argc > 1 ? static_cast<uint32_t>(std::max(2, atoi(argv[1]))) : (bSmoke ? 20 : 400);
    // At least 150 segments, which is 10 for each of the 15 channels.
    const uint32_t u32Segs = argc > 2 ? static_cast<uint32_t>(std::max(150, atoi(argv[2]))) : (bSmoke ? 1500 : 100000);
    // At least 4, so that each of the four picture channels has one.
    const uint32_t u32Pics = argc > 3 ? static_cast<uint32_t>(std::max(4, atoi(argv[3]))) : (bSmoke ? 40 : 2000);
    TestRoot stRoot({"disks=1", "disk0.size_mb=65536", "digital_channels=16"});
    DRV_TraceSet(false); /* as the recorder runs */
    // Set before anything is recorded, so that the segment times follow from kT0.
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    SYS_ClockSetRealTime(kT0);
    RecordChannelOne(stRoot.Dir());
    FillIndex(u32Segs);
    const std::vector<uint8_t> vecJpeg(20000, 0x5A);
    // Pictures go to channels 1 to 4 in turn, 30 seconds apart, starting a day before kT0.
    for (uint32_t i = 0; i < u32Pics; i++)
        if (DRV_SnapStoreForTest(1 + i % 4, static_cast<uint32_t>(kT0) - 86400 + i * 30, DRV_SNAP_TYPE_TIMED, vecJpeg)
                .empty())
            Fail("picture store");
    const uint32_t u32Loads = argc > 4 ? static_cast<uint32_t>(atoi(argv[4])) : 7;
    // The span a search must find, less one segment of slack. With 100,000 segments it is 30 *
    // min(6666, 2880) - 30 = 86,370 seconds; with the smoke run's 1500 it is 30 * 100 - 30 = 2970.
    const uint32_t u32Want = 30 * std::min(u32Segs / (kChannels - 1), 86400u / 30) - 30;

    // Measured before any load thread exists.
    const std::vector<double> vecAlone = Searches(u32Runs, u32Want);

    Load astLoad[3];
    astLoad[0].pszName = "recording backups";
    // Alternates between two output directories.
    astLoad[0].fnOnce = [&](uint32_t i) { return BackupOnce(stRoot.Dir() + "/backup-" + std::to_string(i % 2)); };
    astLoad[1].pszName = "picture searches and reads";
    astLoad[1].fnOnce = [](uint32_t) { return PictureStoreOnce(); };
    astLoad[2].pszName = "pictures from recordings";
    // Picks seconds 2 to 17 in turn, which keeps clear of both ends of the 20-second recording.
    astLoad[2].fnOnce = [](uint32_t i) { return RecordingPictureOnce(2 + i % (kRecordMs / 1000 - 4)); };
    std::atomic<bool> bStop{false};
    std::vector<std::thread> vecThreads;
    for (uint32_t i = 0; i < 3; i++) {
        Load &l = astLoad[i];
        if ((u32Loads & (1u << i)) == 0) {
            // Counts as run, so that neither the wait before the searches nor the final check
            // stumbles over a load that was not asked for.
            l.u32Runs = 1; /* left out */
            continue;
        }
        // The thread keeps a reference into astLoad, which outlives it because all threads are
        // joined below.
        vecThreads.emplace_back([&l, &bStop] {
            while (!bStop.load() && !l.bFailed.load()) {
                if (!l.fnOnce(l.u32Runs.load()))
                    l.bFailed = true;
                // Failed runs are counted too, so the wait below also ends when a load fails on
                // its first run.
                l.u32Runs++;
            }
        });
    }
    /* every load has run once before the searches start */
    WaitFor([&] { return std::all_of(std::begin(astLoad), std::end(astLoad), [](const Load &l) { return l.u32Runs > 0; }); });
    const std::vector<double> vecLoaded = Searches(u32Runs, u32Want);
    // Each thread finishes the run it is in and then leaves its loop.
    bStop = true;
    for (std::thread &t : vecThreads)
        t.join();

    printf("bench_drv_search: %u segments indexed, a day of one channel, %u stored pictures\n", u32Segs, u32Pics);
    PrintLine("alone:", vecAlone);
    PrintLine("with backups and pictures running:", vecLoaded);
    bool bFailed = false;
    for (const Load &l : astLoad) {
        printf("  load: %-28s %u runs%s\n", l.pszName, l.u32Runs.load(), l.bFailed ? " (FAILED)" : "");
        // A load that never completed a run fails the benchmark too, since the searches were then
        // not measured under it.
        bFailed = bFailed || l.bFailed || l.u32Runs == 0;
    }
    // The driver is reset only after the load threads are joined, as they call into it until then.
    DRV_VodReset();
    DRV_SnapReset();
    DRV_SRReset();
    SYS_ClockSetMode(SYS_CLOCK_REAL);
    return bFailed ? 1 : 0;
}
