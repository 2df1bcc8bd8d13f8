/*
 * Simulated disks and the recording index: disks are directories under the
 * root with a meta file and one SQLite index each; the disk commands and
 * the record queries of DRV_DiskCtl answer from them.
 */
#include "platform/drv/drv_stor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/bp/bp.h"
#include "platform/bp/bp_types.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_block.h"
#include "platform/drv/drv_devinfo.h"
#include "platform/drv/drv_stor_internal.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_path.h"

namespace {

constexpr const char *kDiskRoot = "/var/lib/nvrsim/disk";

uint64_t BoardU64(const std::string &strKey, uint64_t u64Default)
{
    int64_t s64 = SYS_BoardGetInt(strKey.c_str(), static_cast<int64_t>(u64Default));
    return s64 >= 0 ? static_cast<uint64_t>(s64) : u64Default;
}

std::string DiskDirOf(uint32_t u32DeuId, uint32_t u32Slot)
{
    return SYS_PathJoin(kDiskRoot, std::to_string(u32DeuId) + "-" + std::to_string(u32Slot));
}

void WriteMeta(const StorDisk &d)
{
    std::ofstream ofs(d.strDir + "/meta", std::ios::trunc);
    ofs << "status=" << DRV_DISK_ST_NORMAL << "\nproperty=" << d.u32Proper << "\nuse=" << d.u32Use
        << "\ngroup=" << d.strGroup << "\n";
}

void ReadMeta(StorDisk *pd)
{
    std::ifstream ifs(pd->strDir + "/meta");
    for (std::string strLine; std::getline(ifs, strLine);) {
        size_t ulEq = strLine.find('=');
        if (ulEq == std::string::npos)
            continue;
        std::string strKey = strLine.substr(0, ulEq), strVal = strLine.substr(ulEq + 1);
        if (strKey == "property")
            pd->u32Proper = static_cast<uint32_t>(strtoul(strVal.c_str(), nullptr, 10));
        else if (strKey == "use")
            pd->u32Use = static_cast<uint32_t>(strtoul(strVal.c_str(), nullptr, 10));
        else if (strKey == "group" && !strVal.empty() && strVal.size() < 16)
            pd->strGroup = strVal;
    }
}

const char *kSchema =
    "CREATE TABLE IF NOT EXISTS segments(id INTEGER PRIMARY KEY, res INTEGER, copy INTEGER, begin INTEGER,"
    " end INTEGER, bits INTEGER, name TEXT, lock INTEGER DEFAULT 0, size INTEGER DEFAULT 0,"
    " state INTEGER DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS seg_res ON segments(res, begin);"
    "CREATE TABLE IF NOT EXISTS events(id INTEGER PRIMARY KEY, res INTEGER, copy INTEGER, type INTEGER,"
    " begin INTEGER, end INTEGER, source INTEGER);"
    "CREATE INDEX IF NOT EXISTS ev_res ON events(res, begin);"
    "CREATE TABLE IF NOT EXISTS pos(id INTEGER PRIMARY KEY, res INTEGER, begin INTEGER, end INTEGER, text BLOB);"
    "CREATE TABLE IF NOT EXISTS tags(id INTEGER PRIMARY KEY, res INTEGER, time INTEGER, name TEXT);"
    "CREATE TABLE IF NOT EXISTS pics(id INTEGER PRIMARY KEY, chl INTEGER, copy INTEGER, time INTEGER,"
    " type INTEGER, size INTEGER, width INTEGER, height INTEGER, name TEXT);"
    "CREATE INDEX IF NOT EXISTS pic_chl ON pics(chl, time);";

/* The index's connections open through a VFS of the store's own, which
 * passes every call to the default VFS, so that tests and measurements can
 * have the disk misbehave: a disk whose syncs are slow (board key
 * stor_sync_delay_ms: a disk busy with recordings takes seconds to flush
 * what they left dirty) waits that long before each sync; a full file
 * system (DRV_SRIndexFull) refuses every write of an index file. */
struct SlowFile {
    sqlite3_file stBase;
    sqlite3_file *pReal; /* the default VFS's file, right after this struct */
    bool bLog;           /* the write-ahead log */
};

std::atomic<int> g_s32SyncDelayMs{0};
std::atomic<bool> g_bIndexFull{false};
/* DRV_SRIndexLogWriteHook */
struct LogWriteHook {
    std::mutex mtx;
    void (*pfn)(void *) = nullptr;
    void *pArg = nullptr;
};
LogWriteHook &g_stLogHook = *new LogWriteHook;
std::atomic<bool> g_bLogHook{false};

sqlite3_file *RealOf(sqlite3_file *pf) { return reinterpret_cast<SlowFile *>(pf)->pReal; }

int SlowClose(sqlite3_file *pf) { return RealOf(pf)->pMethods->xClose(RealOf(pf)); }
int SlowRead(sqlite3_file *pf, void *pv, int n, sqlite3_int64 s64Off)
{
    return RealOf(pf)->pMethods->xRead(RealOf(pf), pv, n, s64Off);
}
int SlowWrite(sqlite3_file *pf, const void *pv, int n, sqlite3_int64 s64Off)
{
    if (reinterpret_cast<SlowFile *>(pf)->bLog && g_bLogHook.load()) {
        void (*pfn)(void *) = nullptr;
        void *pArg = nullptr;
        {
            std::lock_guard<std::mutex> lk(g_stLogHook.mtx);
            pfn = g_stLogHook.pfn;
            pArg = g_stLogHook.pArg;
        }
        if (pfn != nullptr)
            pfn(pArg);
    }
    if (g_bIndexFull.load())
        return SQLITE_FULL;
    return RealOf(pf)->pMethods->xWrite(RealOf(pf), pv, n, s64Off);
}
int SlowTruncate(sqlite3_file *pf, sqlite3_int64 s64Size)
{
    return RealOf(pf)->pMethods->xTruncate(RealOf(pf), s64Size);
}
int SlowSync(sqlite3_file *pf, int s32Flags)
{
    const int s32Ms = g_s32SyncDelayMs.load();
    if (s32Ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(s32Ms));
    return RealOf(pf)->pMethods->xSync(RealOf(pf), s32Flags);
}
int SlowFileSize(sqlite3_file *pf, sqlite3_int64 *ps64) { return RealOf(pf)->pMethods->xFileSize(RealOf(pf), ps64); }
int SlowLock(sqlite3_file *pf, int s32) { return RealOf(pf)->pMethods->xLock(RealOf(pf), s32); }
int SlowUnlock(sqlite3_file *pf, int s32) { return RealOf(pf)->pMethods->xUnlock(RealOf(pf), s32); }
int SlowReserved(sqlite3_file *pf, int *ps32)
{
    return RealOf(pf)->pMethods->xCheckReservedLock(RealOf(pf), ps32);
}
int SlowControl(sqlite3_file *pf, int s32Op, void *pv)
{
    return RealOf(pf)->pMethods->xFileControl(RealOf(pf), s32Op, pv);
}
int SlowSector(sqlite3_file *pf) { return RealOf(pf)->pMethods->xSectorSize(RealOf(pf)); }
int SlowDevice(sqlite3_file *pf) { return RealOf(pf)->pMethods->xDeviceCharacteristics(RealOf(pf)); }
int SlowShmMap(sqlite3_file *pf, int s32Pg, int s32Sz, int s32Extend, void volatile **ppv)
{
    return RealOf(pf)->pMethods->xShmMap(RealOf(pf), s32Pg, s32Sz, s32Extend, ppv);
}
int SlowShmLock(sqlite3_file *pf, int s32Off, int n, int s32Flags)
{
    return RealOf(pf)->pMethods->xShmLock(RealOf(pf), s32Off, n, s32Flags);
}
void SlowShmBarrier(sqlite3_file *pf) { RealOf(pf)->pMethods->xShmBarrier(RealOf(pf)); }
int SlowShmUnmap(sqlite3_file *pf, int s32Delete) { return RealOf(pf)->pMethods->xShmUnmap(RealOf(pf), s32Delete); }
int SlowFetch(sqlite3_file *pf, sqlite3_int64 s64Off, int n, void **ppv)
{
    *ppv = nullptr;
    if (RealOf(pf)->pMethods->iVersion < 3)
        return SQLITE_OK;
    return RealOf(pf)->pMethods->xFetch(RealOf(pf), s64Off, n, ppv);
}
int SlowUnfetch(sqlite3_file *pf, sqlite3_int64 s64Off, void *pv)
{
    if (RealOf(pf)->pMethods->iVersion < 3)
        return SQLITE_OK;
    return RealOf(pf)->pMethods->xUnfetch(RealOf(pf), s64Off, pv);
}

/* The unix VFS gives every file these version-3 methods; a file of an
 * older version maps nothing. */
const sqlite3_io_methods g_stSlowMethods = {
    .iVersion = 3,
    .xClose = SlowClose,
    .xRead = SlowRead,
    .xWrite = SlowWrite,
    .xTruncate = SlowTruncate,
    .xSync = SlowSync,
    .xFileSize = SlowFileSize,
    .xLock = SlowLock,
    .xUnlock = SlowUnlock,
    .xCheckReservedLock = SlowReserved,
    .xFileControl = SlowControl,
    .xSectorSize = SlowSector,
    .xDeviceCharacteristics = SlowDevice,
    .xShmMap = SlowShmMap,
    .xShmLock = SlowShmLock,
    .xShmBarrier = SlowShmBarrier,
    .xShmUnmap = SlowShmUnmap,
    .xFetch = SlowFetch,
    .xUnfetch = SlowUnfetch,
};

constexpr const char *kIndexVfs = "nvr-stor-index";

sqlite3_vfs *DefaultVfsOf(sqlite3_vfs *pVfs) { return static_cast<sqlite3_vfs *>(pVfs->pAppData); }

int SlowOpen(sqlite3_vfs *pVfs, const char *pszName, sqlite3_file *pf, int s32Flags, int *ps32OutFlags)
{
    auto *pSlow = reinterpret_cast<SlowFile *>(pf);
    pSlow->pReal = reinterpret_cast<sqlite3_file *>(pSlow + 1);
    pSlow->bLog = (s32Flags & SQLITE_OPEN_WAL) != 0;
    const int s32Rc = DefaultVfsOf(pVfs)->xOpen(DefaultVfsOf(pVfs), pszName, pSlow->pReal, s32Flags, ps32OutFlags);
    /* a file the default VFS left methods on is closed through ours */
    pSlow->stBase.pMethods = pSlow->pReal->pMethods != nullptr ? &g_stSlowMethods : nullptr;
    return s32Rc;
}

/* The VFS's name for the index's connections. */
const char *IndexVfs()
{
    g_s32SyncDelayMs.store(
        static_cast<int>(std::clamp<int64_t>(SYS_BoardGetInt("stor_sync_delay_ms", 0), 0, 60000)));
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        static sqlite3_vfs s_stVfs;
        sqlite3_vfs *pDefault = sqlite3_vfs_find(nullptr);
        s_stVfs = *pDefault;
        s_stVfs.szOsFile = static_cast<int>(sizeof(SlowFile)) + pDefault->szOsFile;
        s_stVfs.zName = kIndexVfs;
        s_stVfs.pNext = nullptr;
        s_stVfs.pAppData = pDefault;
        s_stVfs.xOpen = SlowOpen;
        s_stVfs.xDelete = [](sqlite3_vfs *p, const char *psz, int s32Sync) {
            return DefaultVfsOf(p)->xDelete(DefaultVfsOf(p), psz, s32Sync);
        };
        s_stVfs.xAccess = [](sqlite3_vfs *p, const char *psz, int s32Flags, int *ps32Out) {
            return DefaultVfsOf(p)->xAccess(DefaultVfsOf(p), psz, s32Flags, ps32Out);
        };
        s_stVfs.xFullPathname = [](sqlite3_vfs *p, const char *psz, int n, char *pszOut) {
            return DefaultVfsOf(p)->xFullPathname(DefaultVfsOf(p), psz, n, pszOut);
        };
        (void)sqlite3_vfs_register(&s_stVfs, 0);
    });
    return kIndexVfs;
}

/* The index's checkpoints (its write-ahead log copied back into the
 * database, with an fsync of each) run on a thread of their own, through a
 * connection of their own. Run by the connection that wrote the log, they
 * held the store's thread, under the store's lock, for as long as the disk
 * took to flush what the recordings had left dirty: seconds on a busy disk,
 * while every channel's packets piled up in memory.
 *
 * A passive checkpoint waits for nobody and nobody waits for it, but alone
 * it never lets the log start over: the writer starts the log over only at
 * a commit that finds every frame copied back, and rows written while a
 * pass flushed (seconds on such a disk) always left some behind, so the log
 * grew without end. So a checkpoint is a passive pass for the bulk, beside
 * the writes, then passes during which the writer holds back the open
 * rows' progress (StorIdxQuiet) until one ends with nothing appended.
 *
 * Writes the quiet passes cannot hold back (a client locking recordings or
 * adding tags again and again, a stop, overwriting) may spoil every pass.
 * So a checkpoint whose quiet passes were all spoiled with the log still at
 * its mark hands the log to the writer: at its next commit, under the
 * store's lock (every write of the index waits meanwhile), it copies back
 * what the last pass left and truncates the log (ForceRestart). That costs
 * the writer the two syncs of the few frames left, and a wait for the
 * searches reading the log of at most kForceWaitMs: when they keep it
 * longer, or the copy fails, the log is left as it is and the writer goes
 * on.
 *
 * A search that keeps reading an old part of the log (one that never ends)
 * keeps it from starting over whoever tries: a pass that saw no write and
 * still left frames behind met one, and so does a forced start over that
 * gives up on its wait. Then no forced start over is handed to the writer
 * for a pause that doubles with each such miss in a row (ForceMissed), so
 * the writer is not held for a wait that cannot succeed at every
 * checkpoint. The record searches take the rows without the store's lock
 * (their flush included), so none of this ever holds them up. */
struct Checkpoints {
    std::mutex mtx;
    std::condition_variable cv;
    std::vector<std::shared_ptr<StorIndexLog>> vecDue; /* each index once */
};

/* Never destroyed: the detached thread may wait on it while the process
 * exits. */
Checkpoints &CheckpointsGet()
{
    static Checkpoints &s_st = *new Checkpoints;
    return s_st;
}

constexpr int kQuietTries = 3;          /* quiet passes a checkpoint tries */
constexpr uint64_t kQuietMaxMs = 8000;  /* the writer holds back rows this long at most */
constexpr int kForceWaitMs = 100;       /* a forced start over waits for searches this long at most */
constexpr int kForceStepMs = 2;
constexpr uint64_t kForcePauseMs = 2000;     /* no forced start over this long after a first miss */
constexpr uint64_t kForcePauseMaxMs = 120000; /* ... doubling with each miss in a row up to this */

/* The log could not start over: a search held it, or a forced start over
 * failed (pszWhy, with its figures). One line, and no forced start over for
 * the pause. */
__attribute__((format(printf, 2, 3))) void ForceMissed(StorIndexLog &l, const char *pszWhy, ...)
{
    const uint32_t u32Misses = l.u32ForceMisses.fetch_add(1);
    const uint64_t u64Pause = std::min(kForcePauseMaxMs, kForcePauseMs << std::min<uint32_t>(u32Misses, 6));
    l.u64ForceAfterMs.store(SYS_ClockMonoMs() + u64Pause);
    char acWhy[512];
    va_list ap;
    va_start(ap, pszWhy);
    vsnprintf(acWhy, sizeof(acWhy), pszWhy, ap);
    va_end(ap);
    BP_LOG(BP_LOG_NOTICE, BP_E_FILE, BP_LOG_CHL_CORE,
           "Recording index of disk %u-%u: %s; no forced start over for %llu ms.", l.u32DeuId, l.u32Slot, acWhy,
           static_cast<unsigned long long>(u64Pause));
}

void Checkpoint(StorIndexLog &l)
{
    /* the writer starts this log over at its next commit */
    if (l.bForceDue.load())
        return;
    /* never created here (a disk formatted meanwhile makes its own);
     * a read first: only then does the connection know the log */
    sqlite3 *pDb = nullptr;
    if (sqlite3_open_v2(l.strPath.c_str(), &pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, l.pszVfs) !=
            SQLITE_OK ||
        sqlite3_exec(pDb, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(pDb);
        return;
    }
    int s32Log = 0, s32Done = 0;
    uint64_t u64Commits = l.u64Commits.load();
    int s32Rc = sqlite3_wal_checkpoint_v2(pDb, nullptr, SQLITE_CHECKPOINT_PASSIVE, &s32Log, &s32Done);
    const auto Written = [&] { return l.u64Commits.load() != u64Commits; };
    const auto Whole = [&] { return s32Rc == SQLITE_OK && s32Log == s32Done && !Written(); };
    /* frames left behind by a pass nothing was written during: a search
     * reads them still */
    const auto Held = [&] { return s32Rc == SQLITE_OK && s32Done < s32Log && !Written(); };
    /* A log that started over meanwhile is left to grow to its mark. */
    int s32Quiet = 0;
    bool bHeld = false;
    const uint64_t u64QuietCommits = l.u64QuietCommits.load(), u64QuietRows = l.u64QuietRows.load();
    for (; !Whole() && !bHeld && s32Rc == SQLITE_OK && s32Log >= l.s32Mark / 2 && s32Quiet < kQuietTries;
         s32Quiet++) {
        u64Commits = l.u64Commits.load();
        l.u64QuietMs.store(std::max<uint64_t>(SYS_ClockMonoMs(), 1));
        s32Rc = sqlite3_wal_checkpoint_v2(pDb, nullptr, SQLITE_CHECKPOINT_PASSIVE, &s32Log, &s32Done);
        bHeld = Held();
        l.u64QuietMs.store(0);
    }
    /* Whole: the writer's next commit starts the log over, unless a search
     * still reads an old part of it then (the log asks again). Every quiet
     * pass spoiled by writes, the log at its mark: the writer starts it
     * over, unless a search held it lately. */
    if (bHeld) {
        if (SYS_ClockMonoMs() >= l.u64ForceAfterMs.load())
            ForceMissed(l, "a search holds its log of %d pages (%d of them copied back)", s32Log, s32Done);
    } else if (!Whole() && s32Rc == SQLITE_OK && s32Quiet == kQuietTries && s32Log >= l.s32Mark &&
             SYS_ClockMonoMs() >= l.u64ForceAfterMs.load()) {
        l.u64SpoiledCommits.store(l.u64QuietCommits.load() - u64QuietCommits);
        l.u64SpoiledRows.store(l.u64QuietRows.load() - u64QuietRows);
        l.bForceDue.store(true);
    }
    l.u64Checkpoints.fetch_add(1);
    sqlite3_close(pDb);
}

/* A searched index's reader keeps its read for a moment: the forced start
 * over waits for it, kForceWaitMs in all at most (pv: the ms waited). */
int ForceBusy(void *pv, int)
{
    int &s32Waited = *static_cast<int *>(pv);
    if (s32Waited >= kForceWaitMs)
        return 0;
    sqlite3_sleep(kForceStepMs);
    s32Waited += kForceStepMs;
    return 1;
}

/* The writer copies back what the checkpoint's last pass left and truncates
 * the log, right after its commit, under the store's lock (see above).
 * One line, whatever the outcome; true when the log started over. A failure
 * (a search that outlasted the wait) pauses the next (ForceMissed). */
bool ForceRestart(StorDisk &d, sqlite3 *pDb, int s32Pages)
{
    int s32Waited = 0, s32Log = 0, s32Done = 0;
    const uint64_t u64Start = SYS_ClockMonoMs();
    sqlite3_busy_handler(pDb, ForceBusy, &s32Waited);
    const int s32Rc = sqlite3_wal_checkpoint_v2(pDb, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &s32Log, &s32Done);
    sqlite3_busy_handler(pDb, nullptr, nullptr);
    const unsigned long long ullMs = SYS_ClockMonoMs() - u64Start;
    StorIndexLog &l = *d.pLog;
    const unsigned long long ullCommits = l.u64SpoiledCommits.load(), ullRows = l.u64SpoiledRows.load();
    if (s32Rc == SQLITE_OK) {
        BP_LOG(BP_LOG_NOTICE, BP_OK, BP_LOG_CHL_CORE,
               "Recording index of disk %u-%u: writes spoiled its checkpoints (%llu commits in its quiet passes, %llu "
               "of them rows held to their bound); its log of %d pages was started over by the writer (%llu ms, %d of "
               "them waiting for searches).",
               d.u32DeuId, d.u32Slot, ullCommits, ullRows, s32Pages, ullMs, s32Waited);
        return true;
    }
    ForceMissed(l,
                "writes spoiled its checkpoints (%llu commits in its quiet passes, %llu of them rows held to their "
                "bound); sqlite3_wal_checkpoint_v2 (truncate) of its log of %d pages failed after %llu ms, %d of "
                "them waiting for searches (%s); the writer goes on",
                ullCommits, ullRows, s32Pages, ullMs, s32Waited, sqlite3_errstr(s32Rc));
    return false;
}

void CheckpointThread()
{
    Checkpoints &c = CheckpointsGet();
    for (;;) {
        std::shared_ptr<StorIndexLog> pLog;
        {
            std::unique_lock<std::mutex> lk(c.mtx);
            c.cv.wait(lk, [&] { return !c.vecDue.empty(); });
            pLog = std::move(c.vecDue.front());
            c.vecDue.erase(c.vecDue.begin());
        }
        Checkpoint(*pLog);
    }
}

/* After each commit of the store's connection (under the store's mutex):
 * a log grown to the disk's mark asks for a checkpoint, and again each
 * quarter of the mark it grows further (a checkpoint that could not start
 * the log over: a search read the log meanwhile, or the writer had to
 * write). */
int OnIndexCommit(void *pvDisk, sqlite3 *pDb, const char *, int s32Pages)
{
    auto *pd = static_cast<StorDisk *>(pvDisk);
    StorIndexLog &l = *pd->pLog;
    l.u64Commits.fetch_add(1);
    if (l.u64QuietMs.load() != 0)
        l.u64QuietCommits.fetch_add(1);
    bool bStarted = s32Pages < pd->s32WalAsked; /* the log started over */
    if (l.bForceDue.exchange(false) && s32Pages >= pd->s32WalMark && ForceRestart(*pd, pDb, s32Pages)) {
        bStarted = true;
        s32Pages = 0;
    }
    if (bStarted) {
        pd->s32WalAsked = 0;
        l.u32ForceMisses.store(0);
        l.u64ForceAfterMs.store(0);
    }
    const int s32Step = pd->s32WalAsked == 0 ? pd->s32WalMark : std::max(1, pd->s32WalMark / 4);
    if (s32Pages - pd->s32WalAsked < s32Step)
        return SQLITE_OK;
    pd->s32WalAsked = s32Pages;
    static std::once_flag s_once;
    std::call_once(s_once, [] { std::thread(CheckpointThread).detach(); });
    Checkpoints &c = CheckpointsGet();
    {
        std::lock_guard<std::mutex> lk(c.mtx);
        if (std::find(c.vecDue.begin(), c.vecDue.end(), pd->pLog) == c.vecDue.end())
            c.vecDue.push_back(pd->pLog);
    }
    c.cv.notify_one();
    return SQLITE_OK;
}

void OpenIndex(StorDisk *pd)
{
    if (pd->pDb != nullptr)
        return;
    const char *pszVfs = IndexVfs();
    if (sqlite3_open_v2((pd->strDir + "/index.db").c_str(), &pd->pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        pszVfs) != SQLITE_OK) {
        sqlite3_close(pd->pDb);
        pd->pDb = nullptr;
        return;
    }
    sqlite3_exec(pd->pDb, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    /* in place of the automatic checkpoint, which ran in the writer; its
     * mark by default SQLite's own */
    pd->s32WalMark =
        static_cast<int>(std::clamp<int64_t>(SYS_BoardGetInt("stor_index_checkpoint_pages", 1000), 1, 1 << 20));
    pd->s32WalAsked = 0;
    pd->pLog =
        std::make_shared<StorIndexLog>(pd->strDir + "/index.db", pszVfs, pd->s32WalMark, pd->u32DeuId, pd->u32Slot);
    pd->pNow = std::make_shared<StorRowsNow>();
    /* A log that grew past its mark once (a disk that stalled the
     * checkpoints) is cut back to it when it starts over. */
    const std::string strLimit = "PRAGMA journal_size_limit=" + std::to_string(int64_t{pd->s32WalMark} * 4096);
    sqlite3_exec(pd->pDb, strLimit.c_str(), nullptr, nullptr, nullptr);
    (void)sqlite3_wal_hook(pd->pDb, OnIndexCommit, pd);
    sqlite3_exec(pd->pDb, kSchema, nullptr, nullptr, nullptr);
    /* An index made before rows knew whether they were being written: every
     * row there is final (the column exists already elsewhere: an error). */
    sqlite3_exec(pd->pDb, "ALTER TABLE segments ADD COLUMN state INTEGER DEFAULT 0", nullptr, nullptr, nullptr);
    pd->u64UsedRaw = StorRepairDisk(*pd) + StorPicBytes(*pd);
}

void CloseIndex(StorDisk *pd)
{
    pd->pReader.reset();
    if (pd->pDb != nullptr)
        sqlite3_close(pd->pDb);
    pd->pDb = nullptr;
    pd->pLog.reset();
    pd->pNow.reset();        /* and those of the rows it hid */
    pd->vecUnsynced.clear(); /* mounting repairs those rows */
}

/* Publishes the searches' readers after a change of the disks (caller
 * holds st.mtx). Without disks nothing is published, so a search loads
 * them again as every other command does. */
void PublishReaders(StorState &st)
{
    std::vector<std::shared_ptr<StorReader>> vec;
    for (const auto &pd : st.vecDisks) {
        if (!pd->bPlugged || pd->pDb == nullptr)
            continue;
        if (pd->pReader == nullptr)
            pd->pReader = std::make_shared<StorReader>(pd->strDir + "/index.db", pd->pNow);
        vec.push_back(pd->pReader);
    }
    std::lock_guard<std::mutex> lk(st.mtxSearch);
    st.strSearchRoot = st.vecDisks.empty() ? std::string() : st.strRoot;
    st.vecSearch = std::move(vec);
}

/* Brings a plugged disk with a size up: directory, meta, index. */
void MountDisk(StorDisk *pd)
{
    if (pd->u64Capacity == 0 || !pd->bPlugged)
        return;
    SYS_MakeDirs(pd->strDir);
    struct stat stSt;
    if (stat((pd->strDir + "/meta").c_str(), &stSt) == 0)
        ReadMeta(pd);
    else
        WriteMeta(*pd);
    OpenIndex(pd);
}

/* Removes everything below the open directory dfd without following a
 * symbolic link (a link is removed itself, never what it points to). */
void ClearDirAt(int s32Dfd, bool bKeepMeta)
{
    DIR *pDir = fdopendir(dup(s32Dfd));
    if (pDir == nullptr)
        return;
    std::vector<std::string> vecNames;
    for (dirent *pEnt = readdir(pDir); pEnt != nullptr; pEnt = readdir(pDir)) {
        std::string strName = pEnt->d_name;
        if (strName != "." && strName != ".." && !(bKeepMeta && strName == "meta"))
            vecNames.push_back(strName);
    }
    closedir(pDir);
    for (const std::string &strName : vecNames) {
        struct stat stSt;
        if (fstatat(s32Dfd, strName.c_str(), &stSt, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(stSt.st_mode)) {
            int s32Sub = openat(s32Dfd, strName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (s32Sub >= 0) {
                ClearDirAt(s32Sub, false);
                close(s32Sub);
            }
            unlinkat(s32Dfd, strName.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(s32Dfd, strName.c_str(), 0);
        }
    }
}

DRV_DISK_ROW_S RowOf(const StorDisk &d)
{
    DRV_DISK_ROW_S stRow = {};
    stRow.u32Slot = d.u32Slot;
    stRow.u32DeuId = d.u32DeuId;
    if (d.u64Capacity == 0 || !d.bPlugged)
        return stRow;
    uint64_t u64FormatMs = BoardU64("disk_format_ms", 2000);
    uint64_t u64Now = SYS_ClockMonoMs();
    stRow.u32Status = DRV_DISK_ST_NORMAL;
    if (d.u64FormatStartMs != 0 && u64Now < d.u64FormatStartMs + u64FormatMs) {
        stRow.u32Status = DRV_DISK_ST_FORMAT;
        stRow.u32Progress = static_cast<uint32_t>((u64Now - d.u64FormatStartMs) * 100 / std::max<uint64_t>(u64FormatMs, 1));
    }
    stRow.u32Proper = d.u32Proper;
    stRow.u32Use = d.u32Use;
    stRow.u64Capacity = d.u64Capacity;
    uint64_t u64Used = StorDiskUsed(d);
    stRow.u64Free = u64Used >= d.u64Capacity ? 0 : d.u64Capacity - u64Used;
    snprintf(stRow.szText, sizeof(stRow.szText), "SIM-DISK-%u-%u", d.u32DeuId, d.u32Slot);
    snprintf(stRow.szResCode, sizeof(stRow.szResCode), "%s", d.strGroup.c_str());
    return stRow;
}

/* ---- Disk commands ---- */

uint32_t DiskQuery(StorState &st, uint8_t *pu8)
{
    auto stQ = DrvBlockGet<DRV_DISK_QUERY_S>(pu8);
    if (stQ.u64Rows == 0)
        return BP_E_PARAM;
    auto *pstRows = reinterpret_cast<DRV_DISK_ROW_S *>(stQ.u64Rows);
    uint32_t u32N = 0;
    for (const auto &pd : st.vecDisks) {
        if (u32N >= stQ.u32Count || u32N >= DRV_DISK_ROWS_MAX)
            break;
        DRV_DISK_ROW_S stRow = RowOf(*pd);
        memcpy(&pstRows[u32N++], &stRow, sizeof(stRow));
    }
    stQ.u32Count = u32N;
    DrvBlockPut(pu8, stQ);
    return BP_OK;
}

uint32_t DiskSetProp(StorState &st, uint8_t *pu8)
{
    auto stP = DrvBlockGet<DRV_DISK_PROP_S>(pu8);
    StorDisk *pd = StorFindDisk(st, stP.u32DeuId, stP.u32Slot);
    if (pd == nullptr || stP.u32Attr > 2)
        return BP_E_PARAM;
    std::string strGroup(stP.szGroup, strnlen(stP.szGroup, sizeof(stP.szGroup)));
    pd->u32Proper = stP.u32Attr;
    if (!strGroup.empty() && strGroup != "000")
        pd->strGroup = strGroup;
    if (pd->bPlugged && pd->u64Capacity != 0)
        WriteMeta(*pd);
    StorCheckNearFull(st, *pd);
    return BP_OK;
}

uint32_t DiskFormat(StorState &st, uint8_t *pu8)
{
    auto stS = DrvBlockGet<DRV_DISK_SLOT_S>(pu8);
    StorDisk *pd = StorFindDisk(st, stS.u32DeuId, stS.u32Slot);
    if (pd == nullptr || pd->u64Capacity == 0 || !pd->bPlugged)
        return BP_E_PARAM;
    StorCloseSegmentsOn(st, *pd);
    CloseIndex(pd);
    int s32Dfd = open(pd->strDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (s32Dfd < 0)
        return BP_E_FILE;
    ClearDirAt(s32Dfd, true);
    close(s32Dfd);
    pd->u64UsedRaw = 0;
    pd->u64FormatStartMs = std::max<uint64_t>(SYS_ClockMonoMs(), 1);
    OpenIndex(pd);
    PublishReaders(st);
    StorCheckNearFull(st, *pd);
    return BP_OK;
}

uint32_t DiskPhy(StorState &st, uint8_t *pu8)
{
    DRV_DISK_PHY_S stP = {};
    for (const auto &pd : st.vecDisks) {
        if (pd->u64Capacity == 0 || !pd->bPlugged || stP.u32Count >= 48 || pd->u32DeuId == DRV_DEU_NET)
            continue;
        stP.astDisk[stP.u32Count++] = {pd->u32Slot, pd->u32DeuId, static_cast<uint32_t>(pd->u64Capacity >> 20)};
    }
    DrvBlockPut(pu8, stP);
    return BP_OK;
}

uint32_t DiskGroups(StorState &st, uint8_t *pu8)
{
    auto stG = DrvBlockGet<DRV_DISK_GROUPS_S>(pu8);
    if (stG.u64Codes == 0 && stG.u32Count != 0)
        return BP_E_PARAM;
    std::vector<std::string> vecGroups;
    for (const auto &pd : st.vecDisks)
        if (StorDiskUsable(*pd) && pd->u32Proper != 2 &&
            std::find(vecGroups.begin(), vecGroups.end(), pd->strGroup) == vecGroups.end())
            vecGroups.push_back(pd->strGroup);
    auto *pc = reinterpret_cast<char *>(stG.u64Codes);
    for (size_t i = 0; i < vecGroups.size() && i < stG.u32Count; i++) {
        memset(pc + 16 * i, 0, 16);
        snprintf(pc + 16 * i, 16, "%s", vecGroups[i].c_str());
    }
    stG.u32Count = static_cast<uint32_t>(vecGroups.size());
    DrvBlockPut(pu8, stG);
    return BP_OK;
}

uint32_t DiskUse(StorState &st, uint8_t *pu8)
{
    auto stU = DrvBlockGet<DRV_DISK_USE_S>(pu8);
    StorDisk *pd = StorFindDisk(st, stU.u32DeuId, stU.u32Slot);
    if (pd == nullptr || stU.u32Use > 1)
        return BP_E_PARAM;
    pd->u32Use = stU.u32Use;
    if (pd->bPlugged && pd->u64Capacity != 0)
        WriteMeta(*pd);
    StorCheckNearFull(st, *pd);
    return BP_OK;
}

/* Segments of the normal copy of a res id on every plugged disk, by begin;
 * a type-5 id also brings the type-30 rows of the channel. */
std::vector<StorSegRow> SegmentsOf(StorState &st, uint32_t u32ResId, uint32_t u32From = 0,
                                   uint32_t u32To = UINT32_MAX)
{
    std::vector<StorSegRow> vec;
    const uint32_t u32Anr = (u32ResId & 0x00FFFFFFu) | (static_cast<uint32_t>(DRV_SR_TYPE_ANR) << 24);
    const bool bWithAnr = (u32ResId >> 24) == DRV_SR_TYPE_CAM_MAIN;
    /* The index finds the channel's rows in the range; the numbers are the
     * store's own. */
    const std::string strWhere = "res IN (" + std::to_string(u32ResId) + "," +
                                 std::to_string(bWithAnr ? u32Anr : u32ResId) + ") AND copy != 2 AND end >= " +
                                 std::to_string(u32From - std::min(u32From, kStorRowLagS)) +
                                 " AND begin <= " + std::to_string(u32To);
    for (const auto &pd : st.vecDisks) {
        if (!pd->bPlugged || pd->pDb == nullptr)
            continue;
        for (StorSegRow &stRow : StorIdxSegments(*pd, strWhere.c_str()))
            if (stRow.u32Copy != 2 && (stRow.u32ResId == u32ResId || (bWithAnr && stRow.u32ResId == u32Anr)) &&
                stRow.u32End >= u32From)
                vec.push_back(std::move(stRow));
    }
    std::sort(vec.begin(), vec.end(), [](const StorSegRow &a, const StorSegRow &b) { return a.u32Begin < b.u32Begin; });
    return vec;
}

/* A recorded span as the record searches read it. */
struct SpanRow {
    uint32_t u32Begin, u32End;
    uint64_t u64Bits;
    int64_t s64Id;
};

/* The readers of the disks a search reads, in the disks' order: the
 * store's lock only when the disks are not loaded for this root yet. */
std::vector<std::shared_ptr<StorReader>> SearchReaders(StorState &st)
{
    const std::string strRoot = SYS_GetRoot();
    {
        std::lock_guard<std::mutex> lk(st.mtxSearch);
        if (!st.strSearchRoot.empty() && st.strSearchRoot == strRoot)
            return st.vecSearch;
    }
    std::lock_guard<std::mutex> lk(st.mtx);
    StorLoadLocked(st);
    std::lock_guard<std::mutex> lkSearch(st.mtxSearch);
    return st.vecSearch;
}

/* A failed read of an index: one line with the index and SQLite's reason. */
void LogIndexFailure(const StorReader &r, const char *pszWhat)
{
    BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Failed to read the recording index %s (%s): %s.",
           r.strPath.c_str(), pszWhat, r.pDb != nullptr ? sqlite3_errmsg(r.pDb) : "cannot open");
}

/* Appends the rows of one res id (not the redundancy copy) overlapping
 * [from, to] on a disk, by begin then row id: the index (res, begin)
 * gives them in that order. Caller holds r.mtx. False (logged) when the
 * index could not be read; the rows read before stay. */
bool AppendSpans(StorReader &r, uint32_t u32ResId, uint32_t u32From, uint32_t u32To, std::vector<SpanRow> *pvec)
{
    if (r.pDb == nullptr) {
        sqlite3 *pDb = nullptr;
        const int s32Open = sqlite3_open_v2(r.strPath.c_str(), &pDb, SQLITE_OPEN_READWRITE, nullptr);
        r.pDb = pDb;
        if (s32Open != SQLITE_OK) {
            LogIndexFailure(r, "open");
            sqlite3_close(r.pDb);
            r.pDb = nullptr;
            return false;
        }
        /* the store writes now and then: a search waits for its write */
        sqlite3_busy_timeout(r.pDb, 2000);
    }
    if (r.pSpanQuery == nullptr &&
        sqlite3_prepare_v3(r.pDb,
                           "SELECT begin, end, bits, id FROM segments WHERE res=?1 AND copy!=2 AND begin<=?3 AND"
                           " end>=?2 ORDER BY begin, id",
                           -1, SQLITE_PREPARE_PERSISTENT, &r.pSpanQuery, nullptr) != SQLITE_OK) {
        LogIndexFailure(r, "query");
        sqlite3_finalize(r.pSpanQuery);
        r.pSpanQuery = nullptr;
        return false;
    }
    /* The segments being written as they stand now, taken before the rows:
     * one that closes meanwhile is still shown at its end of a moment ago.
     * The rows it reads for them may lag: they are left out. */
    std::vector<std::pair<int64_t, StorOpenRow>> vecOpen;
    uint64_t u64Read = 0;
    if (r.pNow != nullptr) {
        u64Read = StorNowReadBegin(*r.pNow);
        std::lock_guard<std::mutex> lk(r.pNow->mtx);
        for (const auto &[s64Id, stOpen] : r.pNow->mapOpen)
            if (stOpen.u32ResId == u32ResId && stOpen.u32Copy != 2)
                vecOpen.emplace_back(s64Id, stOpen);
    }
    const size_t ulFirst = pvec->size();
    sqlite3_stmt *pSt = r.pSpanQuery;
    sqlite3_bind_int64(pSt, 1, u32ResId);
    sqlite3_bind_int64(pSt, 2, u32From - std::min(u32From, kStorRowLagS));
    sqlite3_bind_int64(pSt, 3, u32To);
    int s32Step = SQLITE_ROW;
    while ((s32Step = sqlite3_step(pSt)) == SQLITE_ROW)
        pvec->push_back({static_cast<uint32_t>(sqlite3_column_int64(pSt, 0)),
                         static_cast<uint32_t>(sqlite3_column_int64(pSt, 1)),
                         static_cast<uint64_t>(sqlite3_column_int64(pSt, 2)), sqlite3_column_int64(pSt, 3)});
    if (s32Step != SQLITE_DONE)
        LogIndexFailure(r, "rows");
    sqlite3_reset(pSt);
    const auto IsOpen = [&](int64_t s64Id) {
        return std::any_of(vecOpen.begin(), vecOpen.end(), [&](const auto &p) { return p.first == s64Id; });
    };
    /* rows whose files are going or gone, as known once the rows are read */
    const std::set<int64_t> setGone = r.pNow != nullptr ? StorNowReadEnd(*r.pNow, u64Read) : std::set<int64_t>();
    const auto itDrop = std::remove_if(pvec->begin() + static_cast<std::ptrdiff_t>(ulFirst), pvec->end(),
                                       [&](const SpanRow &stRow) {
                                           return stRow.u32End < u32From || IsOpen(stRow.s64Id) ||
                                                  setGone.count(stRow.s64Id) != 0;
                                       });
    pvec->erase(itDrop, pvec->end());
    for (const auto &[s64Id, stOpen] : vecOpen)
        if (stOpen.u32Begin <= u32To && stOpen.u32End >= u32From && setGone.count(s64Id) == 0)
            pvec->push_back({stOpen.u32Begin, stOpen.u32End, stOpen.u64Bits, s64Id});
    std::sort(pvec->begin() + static_cast<std::ptrdiff_t>(ulFirst), pvec->end(),
              [](const SpanRow &a, const SpanRow &b) {
                  return a.u32Begin != b.u32Begin ? a.u32Begin < b.u32Begin : a.s64Id < b.s64Id;
              });
    return s32Step == SQLITE_DONE;
}

/* What SegmentsOf finds in [from, to], only the times and reasons: per
 * disk by begin then row id, the disks' rows then put in begin order.
 * False when no disk's index could be read while one should have been:
 * "no recordings" would hide a damaged index; a disk that failed beside
 * one that answered leaves its rows out (and its log line). */
bool SpansOf(const std::vector<std::shared_ptr<StorReader>> &vecReaders, uint32_t u32ResId, uint32_t u32From,
             uint32_t u32To, std::vector<SpanRow> *pvec)
{
    std::vector<SpanRow> vecDisk;
    const uint32_t u32Anr = (u32ResId & 0x00FFFFFFu) | (static_cast<uint32_t>(DRV_SR_TYPE_ANR) << 24);
    const bool bWithAnr = (u32ResId >> 24) == DRV_SR_TYPE_CAM_MAIN;
    size_t ulRead = 0;
    pvec->clear();
    for (const auto &pr : vecReaders) {
        vecDisk.clear();
        std::lock_guard<std::mutex> lk(pr->mtx);
        if (!AppendSpans(*pr, u32ResId, u32From, u32To, &vecDisk))
            continue;
        const size_t ulMain = vecDisk.size();
        if (bWithAnr && !AppendSpans(*pr, u32Anr, u32From, u32To, &vecDisk))
            continue;
        ulRead++;
        std::inplace_merge(vecDisk.begin(), vecDisk.begin() + static_cast<std::ptrdiff_t>(ulMain), vecDisk.end(),
                           [](const SpanRow &a, const SpanRow &b) {
                               return a.u32Begin != b.u32Begin ? a.u32Begin < b.u32Begin : a.s64Id < b.s64Id;
                           });
        pvec->insert(pvec->end(), vecDisk.begin(), vecDisk.end());
    }
    std::stable_sort(pvec->begin(), pvec->end(),
                     [](const SpanRow &a, const SpanRow &b) { return a.u32Begin < b.u32Begin; });
    return ulRead != 0 || vecReaders.empty();
}

/* The record searches (5384, 5385) run without the store's lock: they
 * read through the disks' readers. */
uint32_t RecQuery(StorState &st, uint8_t *pu8)
{
    const auto vecReaders = SearchReaders(st);
    auto pstQ = std::make_unique<DRV_REC_QUERY_S>(DrvBlockGet<DRV_REC_QUERY_S>(pu8));
    if (pstQ->u32IdCount > DRV_REC_IDS_MAX || pstQ->u32Begin > pstQ->u32End)
        return BP_E_PARAM;
    const uint32_t u32From = std::max(pstQ->u32Begin, pstQ->u32BlockTime);
    std::vector<DRV_REC_RESULT_S> vecOut;
    std::vector<SpanRow> vecRows;
    for (uint32_t i = 0; i < pstQ->u32IdCount; i++) {
        std::vector<DRV_REC_RESULT_S> vecChl;
        if (!SpansOf(vecReaders, pstQ->au32ResId[i], u32From, pstQ->u32End, &vecRows))
            return BP_E_FILE;
        for (const SpanRow &stRow : vecRows) {
            if (stRow.u32End < u32From || stRow.u32Begin > pstQ->u32End ||
                !StorBitsMatch(stRow.u64Bits, pstQ->u64Mask, pstQ->u32Relation))
                continue;
            DRV_REC_RESULT_S stR = {std::max(stRow.u32Begin, u32From), std::min(stRow.u32End, pstQ->u32End),
                                    stRow.u64Bits};
            /* Segments that follow on (a second apart at most) with the same
             * reasons are one recording. */
            if (!vecChl.empty() && vecChl.back().u64Bits == stR.u64Bits && stR.u32Begin <= vecChl.back().u32End + 1)
                vecChl.back().u32End = std::max(vecChl.back().u32End, stR.u32End);
            else
                vecChl.push_back(stR);
        }
        vecOut.insert(vecOut.end(), vecChl.begin(), vecChl.end());
    }
    pstQ->u32Count = static_cast<uint32_t>(std::min<size_t>(vecOut.size(), DRV_REC_RESULTS_MAX));
    if (!vecOut.empty())
        memcpy(pstQ->astResult, vecOut.data(), pstQ->u32Count * sizeof(DRV_REC_RESULT_S));
    DrvBlockPut(pu8, *pstQ);
    return BP_OK;
}

uint32_t RecDay(StorState &st, uint8_t *pu8)
{
    const auto vecReaders = SearchReaders(st);
    auto stD = DrvBlockGet<DRV_REC_DAY_S>(pu8);
    if (stD.u32IdCount > DRV_REC_IDS_MAX || stD.u32RangeCount > 48)
        return BP_E_PARAM;
    memset(stD.au8Result, 0, sizeof(stD.au8Result));
    /* Only rows inside the ranges' hull can mark a range. */
    uint32_t u32Lo = UINT32_MAX, u32Hi = 0;
    for (uint32_t r = 0; r < stD.u32RangeCount; r++) {
        u32Lo = std::min(u32Lo, std::max(stD.au32Range[r][0], stD.u32BlockTime));
        u32Hi = std::max(u32Hi, stD.au32Range[r][1]);
    }
    std::vector<SpanRow> vecRows;
    for (uint32_t i = 0; i < stD.u32IdCount && u32Lo <= u32Hi; i++) {
        if (!SpansOf(vecReaders, stD.au32ResId[i], u32Lo, u32Hi, &vecRows))
            return BP_E_FILE;
        for (const SpanRow &stRow : vecRows)
            for (uint32_t r = 0; r < stD.u32RangeCount; r++) {
                uint32_t u32From = std::max(stD.au32Range[r][0], stD.u32BlockTime);
                if (stRow.u32End >= u32From && stRow.u32Begin <= stD.au32Range[r][1] && u32From <= stD.au32Range[r][1])
                    stD.au8Result[r] = 1;
            }
    }
    DrvBlockPut(pu8, stD);
    return BP_OK;
}

/* Events of the given res ids (normal copy) overlapping [begin, end], from
 * every plugged disk, in time order. */
std::vector<DRV_REC_EVENT_S> EventsOf(StorState &st, const std::vector<uint32_t> &vecIds, uint32_t u32Type,
                                      uint32_t u32Begin, uint32_t u32End)
{
    std::vector<DRV_REC_EVENT_S> vec;
    for (const auto &pd : st.vecDisks) {
        if (!pd->bPlugged || pd->pDb == nullptr)
            continue;
        sqlite3_stmt *pSt = nullptr;
        sqlite3_prepare_v2(pd->pDb,
                           "SELECT res, type, begin, end FROM events WHERE res=?1 AND copy=0 AND end>=?2 AND begin<=?3"
                           " AND (?4=4294967295 OR type=?4) ORDER BY begin",
                           -1, &pSt, nullptr);
        for (size_t i = 0; i < vecIds.size() && pSt != nullptr; i++) {
            sqlite3_reset(pSt);
            sqlite3_bind_int64(pSt, 1, vecIds[i]);
            sqlite3_bind_int64(pSt, 2, u32Begin);
            sqlite3_bind_int64(pSt, 3, u32End);
            sqlite3_bind_int64(pSt, 4, u32Type);
            while (sqlite3_step(pSt) == SQLITE_ROW)
                vec.push_back({static_cast<uint32_t>(sqlite3_column_int64(pSt, 0)),
                               static_cast<uint32_t>(sqlite3_column_int64(pSt, 1)),
                               static_cast<uint32_t>(sqlite3_column_int64(pSt, 2)),
                               static_cast<uint32_t>(sqlite3_column_int64(pSt, 3))});
        }
        sqlite3_finalize(pSt);
    }
    std::stable_sort(vec.begin(), vec.end(),
                     [](const DRV_REC_EVENT_S &a, const DRV_REC_EVENT_S &b) { return a.u32Begin < b.u32Begin; });
    return vec;
}

/* Copies the page [first, last] (at most 100) of vec into pst. */
/* Writes the page [first, last] (at most 100) of vec into a block's 100
 * event slots, with the total and the count. */
template <typename BLOCK>
void PageEvents(const std::vector<DRV_REC_EVENT_S> &vec, BLOCK *pst)
{
    const uint32_t u32First = pst->u32First, u32Last = pst->u32Last;
    std::vector<DRV_REC_EVENT_S> vecPage(100, DRV_REC_EVENT_S{});
    uint32_t u32N = 0;
    for (uint64_t i = u32First; i <= u32Last && i < vec.size() && u32N < 100; i++)
        vecPage[u32N++] = vec[i];
    memcpy(pst->astEvent, vecPage.data(), 100 * sizeof(DRV_REC_EVENT_S));
    pst->u32Total = static_cast<uint32_t>(vec.size());
    pst->u32Count = u32N;
}

uint32_t RecEvents(StorState &st, uint8_t *pu8)
{
    auto stE = DrvBlockGet<DRV_REC_EVENT_QUERY_S>(pu8);
    if (stE.u32IdCount > DRV_REC_IDS_MAX || stE.u32First > stE.u32Last)
        return BP_E_PARAM;
    std::vector<uint32_t> vecIds(stE.u32IdCount);
    memcpy(vecIds.data(), pu8 + offsetof(DRV_REC_EVENT_QUERY_S, au32ResId), vecIds.size() * 4);
    auto vec = EventsOf(st, vecIds, stE.u32EvType,
                        std::max(stE.u32Begin, stE.u32BlockTime), stE.u32End);
    PageEvents(vec, &stE);
    DrvBlockPut(pu8, stE);
    return BP_OK;
}

uint32_t StreamEvents(StorState &st, uint8_t *pu8)
{
    auto stE = DrvBlockGet<DRV_STREAM_EVENTS_S>(pu8);
    if (stE.u32First > stE.u32Last)
        return BP_E_PARAM;
    auto vec = EventsOf(st, {stE.u32ResId}, 0xFFFFFFFFu, stE.u32Begin, stE.u32End);
    PageEvents(vec, &stE);
    DrvBlockPut(pu8, stE);
    return BP_OK;
}

uint32_t StreamFirst(StorState &st, uint8_t *pu8)
{
    auto stF = DrvBlockGet<DRV_STREAM_FIRST_S>(pu8);
    auto vec = SegmentsOf(st, stF.u32ResId);
    stF.u32Time = vec.empty() ? 0 : vec.front().u32Begin;
    DrvBlockPut(pu8, stF);
    return BP_OK;
}

uint32_t StreamLast(StorState &st, uint8_t *pu8)
{
    auto stL = DrvBlockGet<DRV_STREAM_LAST_S>(pu8);
    stL.u32Time = 0;
    for (const StorSegRow &stRow : SegmentsOf(st, stL.u32ResId))
        stL.u32Time = std::max(stL.u32Time, stRow.u32End);
    DrvBlockPut(pu8, stL);
    return BP_OK;
}

uint32_t RecSize(StorState &st, uint8_t *pu8)
{
    auto stS = DrvBlockGet<DRV_REC_SIZE_S>(pu8);
    uint32_t u32Type = stS.u32ResId >> 24;
    if ((u32Type != DRV_SR_TYPE_LOCAL_MAIN && u32Type != DRV_SR_TYPE_CAM_MAIN) || stS.u32Begin > stS.u32End)
        return BP_E_PARAM;
    stS.u64Size = 0;
    for (const StorSegRow &stRow : SegmentsOf(st, stS.u32ResId))
        if (stRow.u32End >= stS.u32Begin && stRow.u32Begin <= stS.u32End)
            stS.u64Size += stRow.u64Size;
    DrvBlockPut(pu8, stS);
    return BP_OK;
}

/* The 5429 channel id (kind, slot, port, channel, most significant first)
 * as a res id of the normal copy. */
uint32_t ChanUsed(StorState &st, uint8_t *pu8)
{
    auto stU = DrvBlockGet<DRV_CHAN_USED_S>(pu8);
    uint32_t u32Kind = stU.u32ChanId >> 24;
    if (u32Kind != 5 && u32Kind != 19)
        return BP_E_PARAM;
    stU.u64Used = 0;
    if (u32Kind == 5)
        for (const StorSegRow &stRow : SegmentsOf(st, stU.u32ChanId))
            if ((stRow.u32ResId >> 24) == DRV_SR_TYPE_CAM_MAIN || (stRow.u32ResId >> 24) == DRV_SR_TYPE_CAM_SUB)
                stU.u64Used += stRow.u64Size * StorScale();
    stU.u32OverQuota = 0;
    uint32_t u32Quota = 0;
    if (u32Kind == 5)
        u32Quota = StorChannelQuotaGb(st, stU.u32ChanId);
    else
        stU.u64Used = StorPicChanUsed(st, stU.u32ChanId & 0xFFu, &u32Quota);
    if (u32Quota != 0 && stU.u64Used >= (static_cast<uint64_t>(u32Quota) << 30))
        stU.u32OverQuota = 1;
    DrvBlockPut(pu8, stU);
    return BP_OK;
}

uint32_t SetU32(uint8_t *pu8, uint32_t *pu32)
{
    *pu32 = DrvBlockGet<DRV_U32_S>(pu8).u32Value;
    return BP_OK;
}

using StorHandler = uint32_t (*)(StorState &st, uint8_t *pu8);

struct StorCmd {
    uint32_t u32Cmd;
    uint32_t u32MinLen;
    StorHandler pfnHandler;
    bool bOwnLock = false; /* the handler takes the store's lock itself, and only where it must */
};

const StorCmd g_astStorCmds[] = {
    {DRV_DISK_QUERY, sizeof(DRV_DISK_QUERY_S), DiskQuery},
    {DRV_DISK_SET_PROP, sizeof(DRV_DISK_PROP_S), DiskSetProp},
    {DRV_DISK_FORMAT, sizeof(DRV_DISK_SLOT_S), DiskFormat},
    {DRV_OSTRA_REC_QUERY, sizeof(DRV_REC_QUERY_S), RecQuery, true},
    {DRV_OSTRA_REC_QUERY_DAY, sizeof(DRV_REC_DAY_S), RecDay, true},
    {DRV_DISK_CFG_DONE, 0, [](StorState &, uint8_t *) { return static_cast<uint32_t>(BP_OK); }},
    {DRV_DISK_SET_RAID_MODE, sizeof(DRV_U32_S), [](StorState &st, uint8_t *p) { return SetU32(p, &st.u32RaidMode); }},
    {DRV_DISK_PHY_INFO, sizeof(DRV_DISK_PHY_S), DiskPhy},
    {DRV_DISK_INUSE_GROUPS, sizeof(DRV_DISK_GROUPS_S), DiskGroups},
    {DRV_DISK_GROUP_ON, sizeof(DRV_U32_S),
     [](StorState &st, uint8_t *) {
         st.bGroupsOn = true;
         return static_cast<uint32_t>(BP_OK);
     }},
    {DRV_DISK_GROUP_OFF, sizeof(DRV_U32_S),
     [](StorState &st, uint8_t *) {
         st.bGroupsOn = false;
         return static_cast<uint32_t>(BP_OK);
     }},
    {DRV_DISK_SET_WORK_MODE, sizeof(DRV_U32_S), [](StorState &st, uint8_t *p) { return SetU32(p, &st.u32WorkMode); }},
    {DRV_DISK_REC_EVENT, sizeof(DRV_REC_EVENT_QUERY_S), RecEvents},
    {DRV_DISK_STREAM_EVENTS, sizeof(DRV_STREAM_EVENTS_S), StreamEvents},
    {DRV_DISK_STREAM_LAST, sizeof(DRV_STREAM_LAST_S), StreamLast},
    {DRV_DISK_STREAM_FIRST, sizeof(DRV_STREAM_FIRST_S), StreamFirst},
    {DRV_DISK_OPEN_CHECK, sizeof(DRV_REC_SIZE_S), RecSize},
    {DRV_DISK_CHAN_USED, sizeof(DRV_CHAN_USED_S), ChanUsed},
    {DRV_DISK_SET_FULL_STRATEGY, sizeof(DRV_U32_S),
     [](StorState &st, uint8_t *p) {
         uint32_t u32 = DrvBlockGet<DRV_U32_S>(p).u32Value;
         if (u32 > 1)
             return static_cast<uint32_t>(BP_E_PARAM);
         st.u32FullStrategy = u32;
         return static_cast<uint32_t>(BP_OK);
     }},
    {DRV_DISK_SET_USE_TYPE, sizeof(DRV_DISK_USE_S), DiskUse},
};

const uint32_t g_au32SrMinLen[][2] = {
    {DRV_SR_SETUP_STREAM, sizeof(SR_STREAM_INFO_S)},  {DRV_SR_START_STREAM, sizeof(SR_STREAM_INFO_S)},
    {DRV_SR_UPDATE_STREAM, sizeof(SR_STREAM_INFO_S)}, {DRV_SR_STOP_STREAM, sizeof(SR_STREAM_INFO_S)},
    {DRV_SR_RELEASE_STREAM, sizeof(SR_STREAM_INFO_S)}, {DRV_SR_FLUSH_RES, sizeof(SR_FLUSH_S)},
    {DRV_SR_ADD_EVENT, sizeof(SR_EVENT_INFO_S)},       {DRV_SR_QUERY_STATUS, sizeof(SR_STATUS_QUERY_S)},
    {DRV_SR_SAVE_POS_DATA, sizeof(SR_POS_DATA_S)},
};

} // namespace

StorReader::~StorReader()
{
    sqlite3_finalize(pSpanQuery);
    sqlite3_close(pDb);
}

StorState &StorGet()
{
    /* Never destroyed: the store's detached thread outlives static
     * destruction. */
    static StorState *s_p = new StorState;
    return *s_p;
}

uint64_t StorScale()
{
    return std::max<uint64_t>(BoardU64("disk_count_scale", 1), 1);
}

bool StorDiskUsable(const StorDisk &d)
{
    uint64_t u64FormatMs = BoardU64("disk_format_ms", 2000);
    return d.u64Capacity != 0 && d.bPlugged && d.pDb != nullptr &&
           (d.u64FormatStartMs == 0 || SYS_ClockMonoMs() >= d.u64FormatStartMs + u64FormatMs);
}

uint64_t StorDiskUsed(const StorDisk &d)
{
    return d.u64UsedRaw * StorScale();
}

bool StorBitsMatch(uint64_t u64Bits, uint64_t u64Mask, uint32_t u32Relation)
{
    if (u64Mask == 0)
        return true;
    return u32Relation == 1 ? (u64Bits & u64Mask) != 0 : (u64Bits & u64Mask) == u64Mask;
}

StorDisk *StorFindDisk(StorState &st, uint32_t u32DeuId, uint32_t u32Slot)
{
    for (auto &pd : st.vecDisks)
        if (pd->u32DeuId == u32DeuId && pd->u32Slot == u32Slot)
            return pd.get();
    return nullptr;
}

void StorLoadLocked(StorState &st)
{
    if (st.strRoot == SYS_GetRoot() && !st.vecDisks.empty())
        return;
    for (auto &pd : st.vecDisks) {
        /* a segment still open there would outlive its disk */
        StorCloseSegmentsOn(st, *pd);
        CloseIndex(pd.get());
    }
    st.vecDisks.clear();
    st.strRoot = SYS_GetRoot();
    const uint32_t u32Slots = DEV_GET_DISK_NUM();
    const uint32_t u32Net = DEV_GET_NET_DISK_NUM();
    for (uint32_t i = 0; i < u32Slots + u32Net; i++) {
        auto pd = std::make_unique<StorDisk>();
        bool bNet = i >= u32Slots;
        uint32_t u32Idx = bNet ? i - u32Slots : i;
        const std::string strKey = (bNet ? "netdisk" : "disk") + std::to_string(u32Idx);
        /* A disk of the network part may sit on an external unit instead. */
        const uint64_t u64Deu = bNet ? BoardU64(strKey + ".deu", DRV_DEU_NET) : 0;
        pd->u32DeuId = bNet ? (u64Deu >= 252 && u64Deu <= DRV_DEU_NET ? static_cast<uint32_t>(u64Deu) : DRV_DEU_NET)
                            : u32Idx / 16;
        pd->u32Slot = bNet ? u32Idx : u32Idx % 16;
        pd->u64Capacity = BoardU64(strKey + ".size_mb", 0) << 20;
        pd->strDir = DiskDirOf(pd->u32DeuId, pd->u32Slot);
        pd->bPlugged = st.mapUnplugged.count({pd->u32DeuId, pd->u32Slot}) == 0;
        MountDisk(pd.get());
        st.vecDisks.push_back(std::move(pd));
    }
    PublishReaders(st);
}

int64_t StorIdxAddSegment(StorDisk &d, uint32_t u32ResId, uint32_t u32Copy, uint32_t u32Begin, uint64_t u64Bits,
                          const std::string &strName)
{
    sqlite3_stmt *pSt = nullptr;
    if (d.pDb == nullptr ||
        sqlite3_prepare_v2(d.pDb,
                           "INSERT INTO segments(res, copy, begin, end, bits, name, state) VALUES(?1,?2,?3,?3,?4,?5,1)",
                           -1, &pSt, nullptr) != SQLITE_OK)
        return -1;
    sqlite3_bind_int64(pSt, 1, u32ResId);
    sqlite3_bind_int64(pSt, 2, u32Copy);
    sqlite3_bind_int64(pSt, 3, u32Begin);
    sqlite3_bind_int64(pSt, 4, static_cast<int64_t>(u64Bits));
    sqlite3_bind_text(pSt, 5, strName.c_str(), -1, SQLITE_TRANSIENT);
    int s32 = sqlite3_step(pSt);
    sqlite3_finalize(pSt);
    return s32 == SQLITE_DONE ? sqlite3_last_insert_rowid(d.pDb) : -1;
}

bool StorIdxQuiet(const StorDisk &d)
{
    const uint64_t u64From = d.pLog != nullptr ? d.pLog->u64QuietMs.load() : 0;
    return u64From != 0 && SYS_ClockMonoMs() - u64From < kQuietMaxMs;
}

bool StorIdxUpdateSegment(StorDisk &d, int64_t s64Id, uint32_t u32End, uint64_t u64Size, bool bFinal)
{
    sqlite3_stmt *pSt = nullptr;
    if (d.pDb == nullptr ||
        sqlite3_prepare_v2(d.pDb, "UPDATE segments SET end=?2, size=?3, state=?4 WHERE id=?1", -1, &pSt, nullptr) !=
            SQLITE_OK)
        return false;
    sqlite3_bind_int64(pSt, 1, s64Id);
    sqlite3_bind_int64(pSt, 2, u32End);
    sqlite3_bind_int64(pSt, 3, static_cast<int64_t>(u64Size));
    sqlite3_bind_int(pSt, 4, bFinal ? 0 : 1);
    const bool bOk = sqlite3_step(pSt) == SQLITE_DONE;
    sqlite3_finalize(pSt);
    return bOk;
}

std::vector<StorSegRow> StorIdxSegments(StorDisk &d, const char *pszWhere, const char *pszBind)
{
    std::vector<StorSegRow> vec;
    if (d.pDb == nullptr)
        return vec;
    std::string strSql = "SELECT id, res, copy, begin, end, bits, name, size, lock FROM segments";
    if (pszWhere != nullptr)
        strSql += std::string(" WHERE ") + pszWhere;
    strSql += " ORDER BY begin, id";
    sqlite3_stmt *pSt = nullptr;
    if (sqlite3_prepare_v2(d.pDb, strSql.c_str(), -1, &pSt, nullptr) != SQLITE_OK)
        return vec;
    if (pszBind != nullptr)
        sqlite3_bind_text(pSt, 1, pszBind, -1, SQLITE_TRANSIENT);
    while (sqlite3_step(pSt) == SQLITE_ROW) {
        const unsigned char *pName = sqlite3_column_text(pSt, 6);
        vec.push_back({sqlite3_column_int64(pSt, 0), static_cast<uint32_t>(sqlite3_column_int64(pSt, 1)),
                       static_cast<uint32_t>(sqlite3_column_int64(pSt, 2)),
                       static_cast<uint32_t>(sqlite3_column_int64(pSt, 3)),
                       static_cast<uint32_t>(sqlite3_column_int64(pSt, 4)),
                       static_cast<uint64_t>(sqlite3_column_int64(pSt, 5)),
                       pName != nullptr ? reinterpret_cast<const char *>(pName) : "",
                       static_cast<uint64_t>(sqlite3_column_int64(pSt, 7)), sqlite3_column_int64(pSt, 8) != 0});
    }
    sqlite3_finalize(pSt);
    if (d.pNow == nullptr)
        return vec;
    std::lock_guard<std::mutex> lk(d.pNow->mtx);
    std::erase_if(vec, [&](const StorSegRow &stRow) { return d.pNow->setGone.count(stRow.s64Id) != 0; });
    for (StorSegRow &stRow : vec) {
        const auto it = d.pNow->mapOpen.find(stRow.s64Id);
        if (it != d.pNow->mapOpen.end()) {
            stRow.u32End = std::max(stRow.u32End, it->second.u32End);
            stRow.u64Size = std::max(stRow.u64Size, it->second.u64Size);
        }
    }
    return vec;
}

void StorNowShowOpen(StorRowsNow &now, int64_t s64Id, const StorOpenRow *pRow)
{
    std::lock_guard<std::mutex> lk(now.mtx);
    if (pRow != nullptr)
        now.mapOpen[s64Id] = *pRow;
    else
        now.mapOpen.erase(s64Id);
}

void StorIdxShowOpen(StorDisk &d, int64_t s64Id, const StorOpenRow *pRow)
{
    if (d.pNow != nullptr)
        StorNowShowOpen(*d.pNow, s64Id, pRow);
}

uint64_t StorNowReadBegin(StorRowsNow &now)
{
    std::lock_guard<std::mutex> lk(now.mtx);
    now.msReads.insert(now.u64Deletes);
    return now.u64Deletes;
}

std::set<int64_t> StorNowReadEnd(StorRowsNow &now, uint64_t u64Began)
{
    std::lock_guard<std::mutex> lk(now.mtx);
    std::set<int64_t> setHidden = now.setGone;
    for (const auto &[s64Id, u64At] : now.mapDeleted)
        setHidden.insert(s64Id);
    now.msReads.erase(now.msReads.find(u64Began));
    /* a delete committed at n hides its row from the searches that began
     * before it (at n - 1 or less) */
    const uint64_t u64Oldest = now.msReads.empty() ? UINT64_MAX : *now.msReads.begin();
    std::erase_if(now.mapDeleted, [&](const auto &p) { return p.second <= u64Oldest; });
    return setHidden;
}

namespace {

/* Hides a row from every search from now on: its files are about to go. */
void HideRow(StorDisk &d, int64_t s64Id)
{
    if (d.pNow == nullptr)
        return;
    std::lock_guard<std::mutex> lk(d.pNow->mtx);
    d.pNow->setGone.insert(s64Id);
    d.pNow->mapOpen.erase(s64Id);
}

/* The row's delete is committed: a search that begins now no longer reads
 * it, one already reading may, and is still not shown it. */
void RowDeleted(StorDisk &d, int64_t s64Id)
{
    if (d.pNow == nullptr)
        return;
    StorRowsNow &now = *d.pNow;
    std::lock_guard<std::mutex> lk(now.mtx);
    now.setGone.erase(s64Id);
    now.u64Deletes++;
    if (!now.msReads.empty())
        now.mapDeleted[s64Id] = now.u64Deletes;
}

bool DeleteRow(StorDisk &d, int64_t s64Id)
{
    sqlite3_stmt *pSt = nullptr;
    if (d.pDb == nullptr ||
        sqlite3_prepare_v2(d.pDb, "DELETE FROM segments WHERE id=?1", -1, &pSt, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_int64(pSt, 1, s64Id);
    const bool bOk = sqlite3_step(pSt) == SQLITE_DONE;
    sqlite3_finalize(pSt);
    if (bOk)
        RowDeleted(d, s64Id);
    return bOk;
}

} // namespace

bool StorIdxRetryDue(const StorDisk &d)
{
    if (!d.vecUnsynced.empty())
        return true;
    if (d.pNow == nullptr)
        return false;
    std::lock_guard<std::mutex> lk(d.pNow->mtx);
    return !d.pNow->setGone.empty();
}

void StorIdxRetry(StorDisk &d)
{
    std::set<int64_t> setGone;
    if (d.pNow != nullptr) {
        std::lock_guard<std::mutex> lk(d.pNow->mtx);
        setGone = d.pNow->setGone;
    }
    for (int64_t s64Id : setGone)
        if (!DeleteRow(d, s64Id))
            return;
    while (!d.vecUnsynced.empty()) {
        const auto [s64Row, u32End, u64Size] = d.vecUnsynced.back();
        if (!StorIdxUpdateSegment(d, s64Row, u32End, u64Size, true))
            return;
        d.vecUnsynced.pop_back();
        StorIdxShowOpen(d, s64Row, nullptr);
    }
}

bool StorIdxDeleteSegment(StorDisk &d, const StorSegRow &stRow)
{
    /* Hidden first: a search never finds a row whose files are going. A
     * crash after the files went leaves the row without them, which the
     * next mount drops (or hides, when it cannot write). */
    HideRow(d, stRow.s64Id);
    /* The use falls by what the files really held (media and frame index):
     * the count stays the files' sum whatever the row said. */
    uint64_t u64Freed = 0;
    int s32Dfd = open(d.strDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (s32Dfd >= 0) {
        /* Names come from the index the store wrote; still only a plain name
         * inside the disk directory is removed. */
        if (StorIsPlainName(stRow.strName)) {
            for (const std::string &strName : {stRow.strName, StorIdxNameOf(stRow.strName)}) {
                struct stat stSt;
                if (fstatat(s32Dfd, strName.c_str(), &stSt, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(stSt.st_mode) &&
                    unlinkat(s32Dfd, strName.c_str(), 0) == 0)
                    u64Freed += static_cast<uint64_t>(stSt.st_size);
            }
        }
        close(s32Dfd);
    }
    d.u64UsedRaw = d.u64UsedRaw >= u64Freed ? d.u64UsedRaw - u64Freed : 0;
    /* A full file system refuses the log room for the delete: the row stays
     * hidden until the index takes writes again (StorIdxRetry). */
    return DeleteRow(d, stRow.s64Id);
}

void StorIdxAddEvent(StorDisk &d, uint32_t u32ResId, uint32_t u32Copy, uint32_t u32Type, uint32_t u32Begin,
                     uint32_t u32End, uint32_t u32Source)
{
    sqlite3_stmt *pSt = nullptr;
    if (sqlite3_prepare_v2(d.pDb, "INSERT INTO events(res, copy, type, begin, end, source) VALUES(?1,?2,?3,?4,?5,?6)",
                           -1, &pSt, nullptr) != SQLITE_OK)
        return;
    const int64_t as64[] = {u32ResId, u32Copy, u32Type, u32Begin, u32End, u32Source};
    for (int i = 0; i < 6; i++)
        sqlite3_bind_int64(pSt, i + 1, as64[i]);
    sqlite3_step(pSt);
    sqlite3_finalize(pSt);
}

void StorIdxAddPos(StorDisk &d, uint32_t u32ResId, uint32_t u32Begin, uint32_t u32End, const std::string &strText)
{
    sqlite3_stmt *pSt = nullptr;
    if (sqlite3_prepare_v2(d.pDb, "INSERT INTO pos(res, begin, end, text) VALUES(?1,?2,?3,?4)", -1, &pSt, nullptr) !=
        SQLITE_OK)
        return;
    sqlite3_bind_int64(pSt, 1, u32ResId);
    sqlite3_bind_int64(pSt, 2, u32Begin);
    sqlite3_bind_int64(pSt, 3, u32End);
    sqlite3_bind_blob(pSt, 4, strText.data(), static_cast<int>(strText.size()), SQLITE_TRANSIENT);
    sqlite3_step(pSt);
    sqlite3_finalize(pSt);
}

uint32_t DRV_StorCtl(bool bSr, uint32_t u32Cmd, uint8_t *pu8Block, uint32_t u32Len, bool *pbKnown)
{
    StorState &st = StorGet();
    *pbKnown = false;
    if (bSr) {
        for (const auto &au32 : g_au32SrMinLen) {
            if (au32[0] != u32Cmd)
                continue;
            *pbKnown = true;
            if (pu8Block == nullptr || u32Len < au32[1])
                return BP_E_PARAM;
            if (u32Cmd == DRV_SR_FLUSH_RES)
                return StorSrFlush(pu8Block);
            std::lock_guard<std::mutex> lk(st.mtx);
            StorLoadLocked(st);
            return StorSrCtl(st, u32Cmd, pu8Block);
        }
        return BP_E_NOTSUPP;
    }
    for (const StorCmd &stCmd : g_astStorCmds) {
        if (stCmd.u32Cmd != u32Cmd)
            continue;
        *pbKnown = true;
        if ((pu8Block == nullptr && stCmd.u32MinLen != 0) || u32Len < stCmd.u32MinLen)
            return BP_E_PARAM;
        if (stCmd.bOwnLock)
            return stCmd.pfnHandler(st, pu8Block);
        std::lock_guard<std::mutex> lk(st.mtx);
        StorLoadLocked(st);
        return stCmd.pfnHandler(st, pu8Block);
    }
    return DRV_StorHealthCtl(false, u32Cmd, pu8Block, u32Len, pbKnown);
}

uint32_t DRV_DiskPlug(uint32_t u32DeuId, uint32_t u32Slot, bool bPlugged)
{
    StorState &st = StorGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    StorLoadLocked(st);
    StorDisk *pd = StorFindDisk(st, u32DeuId, u32Slot);
    if (pd == nullptr)
        return BP_E_NOTFOUND;
    if (bPlugged == pd->bPlugged)
        return BP_OK;
    if (bPlugged) {
        st.mapUnplugged.erase({u32DeuId, u32Slot});
        pd->bPlugged = true;
        MountDisk(pd);
    } else {
        StorCloseSegmentsOn(st, *pd);
        CloseIndex(pd);
        st.mapUnplugged[{u32DeuId, u32Slot}] = true;
        pd->bPlugged = false;
    }
    PublishReaders(st);
    if (pd->u64Capacity != 0) {
        StorRaiseDiskAlarm(st, *pd, !bPlugged);
        StorCheckNearFull(st, *pd);
    }
    return BP_OK;
}

std::string DRV_DiskDir(uint32_t u32DeuId, uint32_t u32Slot)
{
    return DiskDirOf(u32DeuId, u32Slot);
}

namespace {

/* The segment rows of every plugged disk under a WHERE clause of the
 * store's own (nullptr: all), pszBind bound to its ?1. */
std::vector<DRV_SEGMENT_INFO_S> SegmentInfos(const char *pszWhere, const char *pszBind)
{
    StorState &st = StorGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    StorLoadLocked(st);
    std::vector<DRV_SEGMENT_INFO_S> vec;
    for (const auto &pd : st.vecDisks)
        if (pd->bPlugged)
            for (const StorSegRow &stRow : StorIdxSegments(*pd, pszWhere, pszBind))
                vec.push_back({pd->strDir + "/" + stRow.strName, stRow.u32ResId, stRow.u32Copy, stRow.u32Begin,
                               stRow.u32End, stRow.u64Bits, stRow.u64Size, stRow.bLocked});
    return vec;
}

} // namespace

std::vector<DRV_SEGMENT_INFO_S> DRV_SRSegments()
{
    return SegmentInfos(nullptr, nullptr);
}

std::vector<DRV_SEGMENT_INFO_S> DRV_SRSegmentsFor(uint32_t u32ResId, uint32_t u32From, uint32_t u32To,
                                                  const std::string &strName)
{
    if (!strName.empty())
        return SegmentInfos("name = ?1", strName.c_str()); /* bound, never part of the statement */
    const uint32_t u32Anr = (u32ResId & 0x00FFFFFFu) | (static_cast<uint32_t>(DRV_SR_TYPE_ANR) << 24);
    const bool bWithAnr = (u32ResId >> 24) == DRV_SR_TYPE_CAM_MAIN;
    const std::string strWhere = "res IN (" + std::to_string(u32ResId) + "," +
                                 std::to_string(bWithAnr ? u32Anr : u32ResId) + ") AND copy = 0 AND end >= " +
                                 std::to_string(u32From - std::min(u32From, kStorRowLagS)) +
                                 " AND begin <= " + std::to_string(u32To);
    std::vector<DRV_SEGMENT_INFO_S> vec = SegmentInfos(strWhere.c_str(), nullptr);
    std::erase_if(vec, [&](const DRV_SEGMENT_INFO_S &stSeg) { return stSeg.u32End < u32From; });
    return vec;
}

uint32_t DRV_SRLock(uint32_t u32ResId, uint32_t u32Time, bool bLock)
{
    StorState &st = StorGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    StorLoadLocked(st);
    uint32_t u32Ret = BP_E_NOTFOUND;
    for (const auto &pd : st.vecDisks) {
        if (!pd->bPlugged || pd->pDb == nullptr)
            continue;
        sqlite3_stmt *pSt = nullptr;
        if (sqlite3_prepare_v2(pd->pDb, "UPDATE segments SET lock=?1 WHERE res=?2 AND begin<=?3 AND end>=?3", -1, &pSt,
                               nullptr) != SQLITE_OK)
            continue;
        sqlite3_bind_int(pSt, 1, bLock ? 1 : 0);
        sqlite3_bind_int64(pSt, 2, u32ResId);
        sqlite3_bind_int64(pSt, 3, u32Time);
        sqlite3_step(pSt);
        if (sqlite3_changes(pd->pDb) > 0)
            u32Ret = BP_OK;
        sqlite3_finalize(pSt);
    }
    return u32Ret;
}

namespace {

void ResetLocked(StorState &st)
{
    for (auto &pd : st.vecDisks)
        CloseIndex(pd.get());
    st.vecDisks.clear();
    st.mapUnplugged.clear();
    st.strRoot.clear();
    st.u32FullStrategy = 0;
    st.bGroupsOn = false;
    PublishReaders(st);
}

} // namespace

void DRV_SRReset()
{
    StorState &st = StorGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    StorStreamsReset(st);
    ResetLocked(st);
}

void DRV_SRIndexFull(bool bFull)
{
    g_bIndexFull.store(bFull);
}

void DRV_SRIndexLogWriteHook(void (*pfn)(void *), void *pArg)
{
    std::lock_guard<std::mutex> lk(g_stLogHook.mtx);
    g_stLogHook.pfn = pfn;
    g_stLogHook.pArg = pArg;
    g_bLogHook.store(pfn != nullptr);
}

void DRV_SRCrash()
{
    StorState &st = StorGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    StorStreamsAbandon(st);
    StorStreamsReset(st);
    ResetLocked(st);
}
