/*
 * Picture store of the simulated board (see drv_snap.h). Channels, tasks
 * and caches share the store's mutex (StorState::mtx) with the disks they
 * write on; the newest key frame of each watched mixer has its own lock,
 * taken from the mixers' reader threads.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_types.h"
#include "platform/drv/drv_av.h"
#include "platform/drv/drv_block.h"
#include "platform/drv/drv_media.h"
#include "platform/drv/drv_rtp_depack.h"
#include "platform/drv/drv_snap.h"
#include "platform/drv/drv_snap_backup.h"
#include "platform/drv/drv_stor_internal.h"
#include "platform/drv/drv_vod.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_path.h"

namespace {

// SetupSnap refuses a block whose channel type differs from this.
constexpr uint32_t kPicChanType = 19;
// Longest picture side in pixels, for requested sizes and for a decoded frame that keeps its own
// size.
constexpr uint32_t kSideMax = 8192;
// Pause between two pumps, and so the finest step of a grab interval: a task due sooner waits for
// the next pump.
constexpr uint64_t kSnapPumpMs = 200;

/* ---- Newest key frame per watched mixer (filled by the stream hook) ---- */

struct Keeper {
    // Carries state from packet to packet, which is why each watched mixer has its own; NewestKey
    // also reads the codec and parameter sets from it.
    DrvRtpDepack stDep;
    std::vector<uint8_t> vecKey; /* Annex B, newest key frame */
    // Whether vecKey already has its parameter sets in front; if not, NewestKey adds them.
    bool bKeySps = false;
};

/* Never destroyed: the grab thread and the mixers' readers may still run
 * while the process exits. */
std::mutex &g_mtxKey = *new std::mutex;
std::map<uint64_t, Keeper> &g_mapKeep = *new std::map<uint64_t, Keeper>; /* guarded by g_mtxKey */
/* Told each time a watched mixer's key frame lands (live pictures wait on it). */
std::condition_variable &g_cvKey = *new std::condition_variable;

void VideoHook(uint64_t u64Mixer, const uint8_t *pu8, size_t ulLen)
{
    // This may be taken while StorState::mtx is held (GrabOne calls NewestKey), so the store's
    // lock must not be asked for under it.
    std::lock_guard<std::mutex> lk(g_mtxKey);
    // A mixer nobody asked a picture of has no entry, and its packets are dropped here before the
    // cost of a copy.
    auto it = g_mapKeep.find(u64Mixer);
    if (it == g_mapKeep.end())
        return;
    Keeper &k = it->second;
    k.stDep.Take(std::vector<uint8_t>(pu8, pu8 + ulLen), [&k](DRV_RTP_AU_S &&stAu) {
        // Other frames need earlier ones to decode, while a key frame makes a picture by itself.
        if (!stAu.bKey)
            return;
        k.vecKey = std::move(stAu.vecData);
        k.bKeySps = stAu.bSps;
        g_cvKey.notify_all();
    });
}

/* Codec and key frame (with parameter sets) of a mixer; false when none
 * came yet. Starts watching the mixer. */
bool NewestKey(uint64_t u64Mixer, int *ps32Codec, std::vector<uint8_t> *pvecFrame)
{
    DRV_SD_MEDIA_INFO_S stInfo;
    // Asked before g_mtxKey is taken, so the mixer is not called under the lock its reader threads
    // need in VideoHook.
    const bool bInfo = DRV_SDMixerGetMediaInfo(u64Mixer, &stInfo);
    std::lock_guard<std::mutex> lk(g_mtxKey);
    // The lookup creates the entry, and from then on VideoHook collects this mixer's packets.
    Keeper &k = g_mapKeep[u64Mixer];
    // Parameter sets may have been announced in the media description and not in the stream, so
    // they are seeded from there while the depacketizer has none. A length of 0 or above 1024 is
    // skipped.
    if (k.stDep.vecParams.empty() && bInfo) {
        if (stInfo.u32LenA > 0 && stInfo.u32LenA <= 1024)
            k.stDep.vecParams.emplace_back(stInfo.au8ParamA, stInfo.au8ParamA + stInfo.u32LenA);
        if (stInfo.u32LenB > 0 && stInfo.u32LenB <= 1024)
            k.stDep.vecParams.emplace_back(stInfo.au8ParamB, stInfo.au8ParamB + stInfo.u32LenB);
    }
    // Until the first key frame lands the caller gets false, but the watch is already on, so a
    // later ask can succeed.
    if (k.vecKey.empty() || k.stDep.s32Codec == DRV_CODEC_NONE)
        return false;
    *ps32Codec = k.stDep.s32Codec;
    pvecFrame->clear();
    // The decoder starts fresh for each picture and needs the parameter sets ahead of the frame.
    // They are held without start codes, so each gets 00 00 00 01 in front.
    if (!k.bKeySps)
        for (const auto &v : k.stDep.vecParams) {
            static const uint8_t s_au8Start[4] = {0, 0, 0, 1};
            pvecFrame->insert(pvecFrame->end(), s_au8Start, s_au8Start + 4);
            pvecFrame->insert(pvecFrame->end(), v.begin(), v.end());
        }
    pvecFrame->insert(pvecFrame->end(), k.vecKey.begin(), k.vecKey.end());
    return true;
}

/* ---- Channels, tasks, caches (guarded by StorState::mtx) ---- */

struct SnapChan {
    std::string strGroup = "001";
    // In units of 2^30 bytes; 0 means no quota.
    uint32_t u32QuotaGb = 0;
    bool bRedun = false;
};

// One grab order with its running counts. The same type serves grabs that run until stopped and
// counted ones; the two u32 counters matter to the counted ones alone.
struct SnapTask {
    DRV_SNAP_TASK_INFO_S stInfo{};
    // Monotonic time from which the next grab is due; a pump that comes later takes it then.
    uint64_t u64NextMs = 0;
    uint32_t u32Left = 0;  /* pictures a counted grab still takes; 0: until stopped */
    uint32_t u32Tries = 0; /* intervals a counted grab may still try */
};

/* A picture for the picture callbacks, handed over after the lock. */
struct Delivery {
    uint64_t u64Kind;
    // The data pointer and length stay unset until DRV_SnapPump delivers, when the JPEG has its
    // final place in memory.
    BP_GRAB_RESULT_S stRes;
    std::vector<uint8_t> vecJpeg;
};

// Times are in seconds and both ends belong to the range, as CacheList compares with >= and <=.
struct Range {
    uint32_t u32ChlNo, u32Begin, u32End;
};

// Counted grabs are keyed by task id and the others by channel, so a channel has at most one
// endless grab but may have several counted ones beside it.
struct SnapState {
    std::map<uint32_t, SnapChan> mapChan;  /* channel number -> settings */
    std::map<uint32_t, SnapTask> mapTask;  /* channel number -> task */
    std::map<uint32_t, SnapTask> mapCounted; /* task id -> counted grab */
    std::map<uint32_t, Range> mapVod;  /* playback task -> range */
    std::map<uint32_t, uint32_t> mapCache; /* cache handle -> playback task */
    // Raised before use, so the first id is 1; GrabUpdate reads a task id of 0 as not given.
    uint32_t u32NextTask = 0;
    uint32_t u32NextCache = 0;
};

SnapState &g_stSnap = *new SnapState; /* never destroyed, as above */

/* The grab thread runs while tasks exist; both words are read without the
 * store's lock, so the thread leaves the store alone once none are left. */
std::atomic<uint32_t> g_atTasks{0};
// Set by whoever starts the grab thread and cleared by the thread when it means to leave, so that
// two do not run side by side.
std::atomic<bool> g_atThread{false};
/* Held by a pump from its grabs to the end of their deliveries: the tasks'
 * counts a test reads are of pictures already handed over. Never
 * destroyed, as above (a detached pump may outlive the statics). */
std::mutex &g_mtxDeliver = *new std::mutex;

// Call with the store's lock held after adding to or removing from either task map; the grab
// thread judges by this number whether to go on.
void TasksChanged()
{
    g_atTasks.store(static_cast<uint32_t>(g_stSnap.mapTask.size() + g_stSnap.mapCounted.size()));
}

std::string Text(const char *psz, size_t ulMax)
{
    // A text field filled to its last byte has no terminator, so the length is bounded by the
    // field.
    return std::string(psz, strnlen(psz, ulMax));
}

/* Names this store made: digits, '-' and ".jpg"; nothing that walks. */
bool NameOk(const std::string &str)
{
    // Callers put the name between quotes in SQL and append it to a directory, so a quote or slash
    // must not get through. 003-1700000000-1.jpg passes; ../1.jpg fails on its first character.
    if (str.size() < 5 || str.size() > 63 || str.compare(str.size() - 4, 4, ".jpg") != 0)
        return false;
    return std::all_of(str.begin(), str.end() - 4, [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

/* ---- Index ---- */

struct PicRow {
    int64_t s64Id;
    uint32_t u32Chl, u32Copy, u32Time, u32Type, u32Size, u32W, u32H;
    std::string strName;
    StorDisk *pDisk;
};

// Reads one disk's index, oldest picture first, which the eviction loops rely on. The condition is
// pasted into the SQL as it stands, so it may hold just numbers and names that passed NameOk. A
// disk without an open index, or a failed query, gives an empty list.
std::vector<PicRow> Rows(StorDisk &d, const std::string &strWhere)
{
    std::vector<PicRow> vec;
    if (d.pDb == nullptr)
        return vec;
    const std::string strSql =
        "SELECT id, chl, copy, time, type, size, width, height, name FROM pics " + strWhere + " ORDER BY time, id";
    sqlite3_stmt *p = nullptr;
    if (sqlite3_prepare_v2(d.pDb, strSql.c_str(), -1, &p, nullptr) != SQLITE_OK)
        return vec;
    while (sqlite3_step(p) == SQLITE_ROW) {
        const unsigned char *pcName = sqlite3_column_text(p, 8);
        // The name is copied because SQLite's pointer dies with the next step. The row also keeps
        // a plain pointer to its disk, so rows must not outlive the store's lock.
        vec.push_back(PicRow{sqlite3_column_int64(p, 0), static_cast<uint32_t>(sqlite3_column_int64(p, 1)),
                             static_cast<uint32_t>(sqlite3_column_int64(p, 2)),
                             static_cast<uint32_t>(sqlite3_column_int64(p, 3)),
                             static_cast<uint32_t>(sqlite3_column_int64(p, 4)),
                             static_cast<uint32_t>(sqlite3_column_int64(p, 5)),
                             static_cast<uint32_t>(sqlite3_column_int64(p, 6)),
                             static_cast<uint32_t>(sqlite3_column_int64(p, 7)),
                             pcName != nullptr ? reinterpret_cast<const char *>(pcName) : "", &d});
    }
    sqlite3_finalize(p);
    return vec;
}

std::vector<PicRow> SnapAllRows(StorState &st, const std::string &strWhere)
{
    std::vector<PicRow> vec;
    for (auto &pd : st.vecDisks)
        for (PicRow &r : Rows(*pd, strWhere))
            vec.push_back(std::move(r));
    // Each disk's rows come sorted, but the joined list is not. The stable sort keeps disk order
    // and id order among pictures of the same second.
    std::stable_sort(vec.begin(), vec.end(), [](const PicRow &a, const PicRow &b) { return a.u32Time < b.u32Time; });
    return vec;
}

std::string PicDir(const StorDisk &d)
{
    return d.strDir + "/pic";
}

// Removes the file, then its row, then its bytes from the disk's usage. The row must come from
// Rows, which guarantees an open index.
void DeleteRow(const PicRow &r)
{
    StorDisk &d = *r.pDisk;
    unlink((PicDir(d) + "/" + r.strName).c_str());
    sqlite3_stmt *p = nullptr;
    if (sqlite3_prepare_v2(d.pDb, "DELETE FROM pics WHERE id = ?", -1, &p, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(p, 1, r.s64Id);
        sqlite3_step(p);
        sqlite3_finalize(p);
    }
    // Stops at 0, since an unsigned wrap would make the disk look overfull.
    d.u64UsedRaw = d.u64UsedRaw >= r.u32Size ? d.u64UsedRaw - r.u32Size : 0;
}

// Redundancy copies do not count. The sum is multiplied by StorScale, as the quota and capacity
// checks do, so the results can be compared.
uint64_t ChanBytes(StorState &st, uint32_t u32Chl)
{
    uint64_t u64 = 0;
    for (const PicRow &r : SnapAllRows(st, "WHERE copy = 0 AND chl = " + std::to_string(u32Chl)))
        u64 += r.u32Size;
    return u64 * StorScale();
}

/* A writable disk of the group with the most room (redundancy copies: a
 * disk of property 2, any group). */
StorDisk *SnapPickDisk(StorState &st, const std::string &strGroup, bool bRedun)
{
    StorDisk *pBest = nullptr;
    uint64_t u64BestFree = 0;
    for (auto &pd : st.vecDisks) {
        // Disks that are unusable or whose u32Use is 1 take no pictures.
        if (!StorDiskUsable(*pd) || pd->u32Use == 1)
            continue;
        // Copies go to property 2 whatever the group; first pictures need property 0 and a
        // matching group, so the two kinds land on different disks.
        if (bRedun ? pd->u32Proper != 2 : (pd->u32Proper != 0 || pd->strGroup != strGroup))
            continue;
        uint64_t u64Used = StorDiskUsed(*pd);
        uint64_t u64Free = pd->u64Capacity > u64Used ? pd->u64Capacity - u64Used : 0;
        // The first fitting disk is taken even with no room left, because RoomOnDisk can still
        // evict on it. On a tie the earlier disk stays.
        if (pBest == nullptr || u64Free > u64BestFree) {
            pBest = pd.get();
            u64BestFree = u64Free;
        }
    }
    return pBest;
}

/* Makes room for u64Bytes (scaled) on the disk by removing its oldest
 * pictures; false when even an empty picture area would not hold it. */
bool RoomOnDisk(StorDisk &d, uint64_t u64Bytes)
{
    // No filter, so pictures of other channels and redundancy copies can be evicted too, purely by
    // age.
    std::vector<PicRow> vec = Rows(d, "");
    size_t i = 0;
    // Usage is asked again in each round because DeleteRow has just lowered it.
    while (StorDiskUsed(d) + u64Bytes > d.u64Capacity) {
        if (i >= vec.size())
            return false;
        DeleteRow(vec[i++]);
    }
    return true;
}

/* Writes one picture file and its row; the file is created exclusively
 * under a name of its own. */
bool StoreOn(StorDisk &d, uint32_t u32Chl, uint32_t u32Copy, uint32_t u32Time, const DRV_SNAP_TASK_INFO_S &t,
             const std::vector<uint8_t> &vecJpeg, std::string *pstrName)
{
    // The picture is weighed in scaled bytes, the same measure as the capacity.
    if (!RoomOnDisk(d, vecJpeg.size() * StorScale()))
        return false;
    const std::string strDir = PicDir(d);
    SYS_MakeDirs(strDir);
    int s32Fd = -1;
    std::string strName;
    // O_EXCL refuses a name already in use, and the next number is tried. Two pictures of channel
    // 3 at second 1700000000 become 003-1700000000-1.jpg and 003-1700000000-2.jpg; after 999 tries
    // the store gives up.
    for (uint32_t n = 1; n < 1000 && s32Fd < 0; n++) {
        char acName[64];
        snprintf(acName, sizeof(acName), "%03u-%u-%u.jpg", u32Chl, u32Time, n);
        strName = acName;
        s32Fd = open((strDir + "/" + strName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    if (s32Fd < 0)
        return false;
    // A short write, as on a full file system, counts as failure.
    bool bOk = write(s32Fd, vecJpeg.data(), vecJpeg.size()) == static_cast<ssize_t>(vecJpeg.size());
    close(s32Fd);
    sqlite3_stmt *p = nullptr;
    bOk = bOk && sqlite3_prepare_v2(d.pDb,
                                    "INSERT INTO pics(chl, copy, time, type, size, width, height, name)"
                                    " VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
                                    -1, &p, nullptr) == SQLITE_OK;
    if (bOk) {
        sqlite3_bind_int64(p, 1, u32Chl);
        sqlite3_bind_int64(p, 2, u32Copy);
        sqlite3_bind_int64(p, 3, u32Time);
        // Of the task info just the type, width and height are used, so callers without a real
        // task may fill in those three.
        sqlite3_bind_int64(p, 4, static_cast<int64_t>(t.u64Type));
        sqlite3_bind_int64(p, 5, static_cast<int64_t>(vecJpeg.size()));
        sqlite3_bind_int64(p, 6, t.u32Width);
        sqlite3_bind_int64(p, 7, t.u32Height);
        sqlite3_bind_text(p, 8, strName.c_str(), -1, SQLITE_TRANSIENT);
        bOk = sqlite3_step(p) == SQLITE_DONE;
    }
    // The statement is still null when the write or the prepare failed, and finalizing null does
    // nothing, so one call serves both outcomes.
    sqlite3_finalize(p);
    // Without a row no query or eviction would find the file again, so it is removed.
    if (!bOk) {
        unlink((strDir + "/" + strName).c_str());
        return false;
    }
    // Kept unscaled, in step with the subtraction in DeleteRow.
    d.u64UsedRaw += vecJpeg.size();
    *pstrName = strName;
    return true;
}

/* The channel's quota first (its oldest pictures go), then the disk. */
bool StorePicture(StorState &st, uint32_t u32Chl, const DRV_SNAP_TASK_INFO_S &t, const std::vector<uint8_t> &vecJpeg)
{
    // A channel that was never set up gets the defaults here: group 001, no quota, no redundancy.
    const SnapChan &c = g_stSnap.mapChan[u32Chl];
    StorDisk *pd = SnapPickDisk(st, c.strGroup, false);
    if (pd == nullptr)
        return false;
    const uint64_t u64Need = vecJpeg.size() * StorScale();
    if (c.u32QuotaGb != 0) {
        const uint64_t u64Quota = static_cast<uint64_t>(c.u32QuotaGb) << 30;
        // Refused before the loop below, which would otherwise delete the channel's pictures for
        // one that cannot fit.
        if (u64Need > u64Quota)
            return false;
        std::vector<PicRow> vec = SnapAllRows(st, "WHERE copy = 0 AND chl = " + std::to_string(u32Chl));
        uint64_t u64Used = 0;
        for (const PicRow &r : vec)
            u64Used += r.u32Size * StorScale();
        // With a quota of 1 (1073741824 bytes), 1073700000 used and 60000 needed, the sum is 18176
        // too high; removing an oldest picture of 50000 bytes is enough and the loop ends.
        for (size_t i = 0; i < vec.size() && u64Used + u64Need > u64Quota; i++) {
            u64Used -= vec[i].u32Size * StorScale();
            DeleteRow(vec[i]);
        }
    }
    // Taken once, so the picture and its redundancy copy carry the same time.
    const uint32_t u32Time = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    std::string strName;
    if (!StoreOn(*pd, u32Chl, 0, u32Time, t, vecJpeg, &strName))
        return false;
    // The copy is a bonus: without a disk for it, or when storing it fails, the picture still
    // counts as stored. It is written with copy number 1, which keeps it out of the quota and the
    // queries.
    if (c.bRedun) {
        StorDisk *pr = SnapPickDisk(st, c.strGroup, true);
        std::string strCopy;
        if (pr != nullptr)
            (void)StoreOn(*pr, u32Chl, 1, u32Time, t, vecJpeg, &strCopy);
    }
    return true;
}

/* ---- Grabs ---- */

/* True when the task took a picture (stored, or wanted by a callback). */
bool GrabOne(StorState &st, SnapTask &t, std::vector<Delivery> *pvecOut)
{
    // Sources are keyed by channel and a second number, 1 here as in DRV_SnapLiveJpeg. A mixer of
    // 0 counts as no source.
    auto itSrc = st.mapSources.find({static_cast<uint8_t>(t.stInfo.u32ChlNo), 1});
    int s32Codec = DRV_CODEC_NONE;
    std::vector<uint8_t> vecFrame, vecJpeg;
    // The chain stops at the first failure. On a mixer not watched yet, NewestKey starts the watch
    // and returns false, so a task's first grab may be a miss.
    const bool bMade =
        itSrc != st.mapSources.end() && itSrc->second != 0 && NewestKey(itSrc->second, &s32Codec, &vecFrame) &&
        DRV_SnapMakeJpeg(s32Codec, vecFrame, t.stInfo.u32Width, t.stInfo.u32Height, t.stInfo.u8Quality, &vecJpeg) ==
            BP_OK;
    const bool bStored = bMade && StorePicture(st, t.stInfo.u32ChlNo, t.stInfo, vecJpeg);
    const bool bWanted = bMade && BP_GrabWanted(t.stInfo.u64Type);
    // A picture with no disk to go to still counts if a callback wants it, and the reverse.
    if (!bStored && !bWanted) {
        t.stInfo.u64Misses++;
        return false;
    }
    t.stInfo.u64Pictures++;
    if (bWanted) {
        // The JPEG is moved out, which is allowed here because StorePicture is done with it.
        Delivery stD{t.stInfo.u64Type, {}, std::move(vecJpeg)};
        stD.stRes.u32TaskId = t.stInfo.u32TaskId;
        stD.stRes.u32ChlNo = t.stInfo.u32ChlNo;
        stD.stRes.u32Time = static_cast<uint32_t>(SYS_ClockRealTimeSec());
        pvecOut->push_back(std::move(stD));
    }
    return true;
}

// Needs the store's lock. Takes the pictures that are due and collects those for callbacks in
// pvecOut, which the caller hands over once the lock is released.
void SnapPumpLocked(StorState &st, std::vector<Delivery> *pvecOut)
{
    const uint64_t u64Now = SYS_ClockMonoMs();
    for (auto &[u32Chl, t] : g_stSnap.mapTask) {
        if (u64Now < t.u64NextMs)
            continue;
        GrabOne(st, t, pvecOut);
        // Counted from now and not from the missed due time, so a late pump causes no burst. With
        // an interval of 500 and pumps at 0, 200, 400 and so on, grabs fall at 0, 600 and 1200.
        t.u64NextMs = u64Now + t.stInfo.u32IntervalMs;
    }
    for (auto it = g_stSnap.mapCounted.begin(); it != g_stSnap.mapCounted.end();) {
        SnapTask &t = it->second;
        if (u64Now >= t.u64NextMs) {
            t.u64NextMs = u64Now + t.stInfo.u32IntervalMs;
            const bool bTook = GrabOne(st, t, pvecOut);
            // A counted grab ends with its last picture or its last try. For 3 pictures there are
            // 8 tries: three successes end it early, while a dead source ends it at the eighth
            // miss.
            if ((bTook && --t.u32Left == 0) || --t.u32Tries == 0) {
                // erase gives the next entry, so the step at the loop's end must be skipped.
                it = g_stSnap.mapCounted.erase(it);
                continue;
            }
        }
        ++it;
    }
    TasksChanged();
}

void SnapPumpThread()
{
    for (;;) {
        SYS_ClockSleepMs(kSnapPumpMs);
        if (g_atTasks.load() == 0) {
            // The flag is cleared before the count is read again, while GrabStart raises the count
            // before it tests the flag. So a task added in between is seen by this thread, or its
            // starter saw the cleared flag and began a new one; the exchange tells which, and just
            // one thread stays.
            g_atThread.store(false);
            /* a task started meanwhile may have found the thread still on */
            if (g_atTasks.load() == 0 || g_atThread.exchange(true))
                return;
        }
        DRV_SnapPump();
    }
}

uint32_t IntervalOf(uint32_t u32Ms)
{
    // An interval below the board's minimum is raised to it, not refused.
    return std::max(u32Ms, DRV_BOARD_GetMinSnapGap());
}

uint32_t GrabStart(StorState &, uint8_t *pu8)
{
    auto stP = DrvBlockGet<DRV_SNAP_GRAB_PARA_S>(pu8);
    // Grab channel ids count from 0 and channels from 1: base + 0 is channel 1 and base + 254 is
    // channel 255. Base + 255 would be 256 and is refused below, as GrabOne casts the channel to
    // one byte.
    const uint32_t u32Chl = stP.u32ChlId - DRV_SNAP_GRAB_CHL_BASE + 1;
    if ((stP.u32ChlId & 0xFF000000u) != DRV_SNAP_GRAB_CHL_BASE || u32Chl == 0 || u32Chl > 255 || stP.u32Width == 0 ||
        stP.u32Height == 0 || stP.u32IntervalMs == 0 || stP.u32Width > kSideMax || stP.u32Height > kSideMax ||
        stP.u64Type == 0)
        return BP_E_PARAM;
    // A count of 0 or of all ones asks for a grab that runs until stopped.
    const bool bCounted = stP.u32Word28 != 0 && stP.u32Word28 != 0xFFFFFFFFu;
    // A second endless grab is refused because it would overwrite the first in mapTask; counted
    // grabs have their own map and may overlap.
    if (!bCounted && g_stSnap.mapTask.count(u32Chl) != 0)
        return 112;
    SnapTask t;
    t.u32Left = bCounted ? stP.u32Word28 : 0;
    // Twice the count plus two, so some misses are allowed: 1 picture gets 4 tries. The count is
    // cut to 1000 first, which keeps the doubling from overflowing and the tries at 2002 or fewer.
    t.u32Tries = bCounted ? 2 * std::min(stP.u32Word28, 1000u) + 2 : 0;
    t.stInfo.u32TaskId = ++g_stSnap.u32NextTask;
    t.stInfo.u32ChlNo = u32Chl;
    t.stInfo.u64Type = stP.u64Type;
    t.stInfo.u32Width = stP.u32Width;
    t.stInfo.u32Height = stP.u32Height;
    t.stInfo.u32IntervalMs = IntervalOf(stP.u32IntervalMs);
    t.stInfo.u8Quality = stP.u8Quality;
    // Due at once, so the next pump makes the first attempt.
    t.u64NextMs = SYS_ClockMonoMs();
    (bCounted ? g_stSnap.mapCounted[t.stInfo.u32TaskId] : g_stSnap.mapTask[u32Chl]) = t;
    TasksChanged();
    stP.u32TaskId = t.stInfo.u32TaskId;
    DrvBlockPut(pu8, stP);
    // The exchange lets exactly one caller start the thread. It must follow TasksChanged, or a
    // thread about to leave could miss the new task.
    if (!g_atThread.exchange(true))
        std::thread(SnapPumpThread).detach();
    return BP_OK;
}

uint32_t GrabUpdate(StorState &, uint8_t *pu8)
{
    auto stP = DrvBlockGet<DRV_SNAP_GRAB_PARA_S>(pu8);
    // Looks among the endless grabs alone; a counted grab cannot be changed once started.
    auto it = g_stSnap.mapTask.find(stP.u32ChlId - DRV_SNAP_GRAB_CHL_BASE + 1);
    if (it == g_stSnap.mapTask.end() || (stP.u32TaskId != 0 && stP.u32TaskId != it->second.stInfo.u32TaskId))
        return 108;
    if (stP.u32Width == 0 || stP.u32Height == 0 || stP.u32IntervalMs == 0 || stP.u32Width > kSideMax ||
        stP.u32Height > kSideMax || stP.u64Type == 0)
        return BP_E_PARAM;
    DRV_SNAP_TASK_INFO_S &i = it->second.stInfo;
    i.u64Type = stP.u64Type;
    i.u32Width = stP.u32Width;
    i.u32Height = stP.u32Height;
    i.u8Quality = stP.u8Quality;
    // Compared after the board's minimum is applied. An unchanged interval keeps the schedule, so
    // a new size or quality takes effect at the next due time; a changed one makes the task due at
    // once.
    if (IntervalOf(stP.u32IntervalMs) != i.u32IntervalMs) {
        i.u32IntervalMs = IntervalOf(stP.u32IntervalMs);
        it->second.u64NextMs = SYS_ClockMonoMs();
    }
    return BP_OK;
}

uint32_t GrabStop(StorState &, uint8_t *pu8)
{
    // The word is a grab channel id in the form of u32ChlId, not a task id. Counted grabs are not
    // touched and run to their own end.
    const uint32_t u32Id = DrvBlockGet<uint32_t>(pu8);
    const bool bGone = g_stSnap.mapTask.erase(u32Id - DRV_SNAP_GRAB_CHL_BASE + 1) != 0;
    TasksChanged();
    return bGone ? static_cast<uint32_t>(BP_OK) : 108u;
}

/* ---- Picture storage of a channel ---- */

uint32_t SetupTrunk(StorState &, uint8_t *)
{
    return BP_OK; /* every disk keeps its pictures beside its recordings */
}

// Serves three requests through one block: turning redundancy on, deleting the channel, or setting
// its quota and group. The first that matches in this order is carried out alone.
uint32_t SetupSnap(StorState &st, uint8_t *pu8)
{
    auto stB = DrvBlockGet<DRV_SNAP_STOR_S>(pu8);
    if (stB.u8ChanType != kPicChanType || stB.u8ChanId == 0)
        return BP_E_PARAM;
    const uint32_t u32Chl = stB.u8ChanId;
    if (stB.u32DiskCmd == 2) {
        g_stSnap.mapChan[u32Chl].bRedun = true;
        return BP_OK;
    }
    if (stB.bIsDelIPC == 1) {
        // Grabs go first, so nothing stores new pictures for a channel that is being removed.
        g_stSnap.mapTask.erase(u32Chl);
        std::erase_if(g_stSnap.mapCounted, [u32Chl](const auto &kv) { return kv.second.stInfo.u32ChlNo == u32Chl; });
        TasksChanged();
        // No condition on copy, so the redundancy copies are deleted too.
        for (const PicRow &r : SnapAllRows(st, "WHERE chl = " + std::to_string(u32Chl)))
            DeleteRow(r);
        g_stSnap.mapChan.erase(u32Chl);
        return BP_OK;
    }
    SnapChan &c = g_stSnap.mapChan[u32Chl];
    // Takes effect when the next picture is stored; nothing is deleted here.
    c.u32QuotaGb = stB.u32Cap;
    const std::string strTarget = Text(stB.szNewGroup, sizeof(stB.szNewGroup));
    // An empty or unchanged group means that just the quota was to be set.
    if (strTarget.empty() || strTarget == c.strGroup)
        return BP_OK;
    c.strGroup = strTarget;
    /* The channel's pictures follow it to a disk of the new group. */
    StorDisk *pTo = SnapPickDisk(st, strTarget, false);
    for (const PicRow &r : SnapAllRows(st, "WHERE copy = 0 AND chl = " + std::to_string(u32Chl))) {
        // Pictures already on a disk of the group stay. With no disk to take them the rest stay as
        // well, though the channel now belongs to the new group.
        if (r.pDisk->strGroup == strTarget || pTo == nullptr)
            continue;
        std::vector<uint8_t> vec;
        const std::string strFrom = PicDir(*r.pDisk) + "/" + r.strName;
        int s32Fd = open(strFrom.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (s32Fd >= 0) {
            vec.resize(r.u32Size);
            // A partly read file is dropped from the move, so no truncated picture is stored and
            // the original remains.
            if (read(s32Fd, vec.data(), vec.size()) != static_cast<ssize_t>(vec.size()))
                vec.clear();
            close(s32Fd);
        }
        // Type and size come from the old row and the time is passed on, so the moved picture
        // keeps its place in time queries. Its name is made anew and may end in another number.
        DRV_SNAP_TASK_INFO_S stT{};
        stT.u64Type = r.u32Type;
        stT.u32Width = r.u32W;
        stT.u32Height = r.u32H;
        std::string strName;
        // The original goes just after the new copy is stored, so a failed move loses nothing.
        if (!vec.empty() && StoreOn(*pTo, u32Chl, 0, r.u32Time, stT, vec, &strName))
            DeleteRow(r);
    }
    return BP_OK;
}

// Turns off redundancy copies and nothing more: grabs go on, and an unknown channel is no error.
uint32_t StopSnap(StorState &, uint8_t *pu8)
{
    auto stB = DrvBlockGet<DRV_SNAP_STOR_S>(pu8);
    auto it = g_stSnap.mapChan.find(stB.u8ChanId);
    if (it != g_stSnap.mapChan.end())
        it->second.bRedun = false;
    return BP_OK;
}

/* ---- Queries ---- */

bool TypeMatches(uint32_t u32Type, uint64_t u64Mask, uint32_t u32Any)
{
    if (u64Mask == 0)
        return true;
    // With type 1 and mask 3, matching any bit succeeds because one is shared; matching all fails
    // because 1 & 3 is 1, not 3.
    return u32Any != 0 ? (u32Type & u64Mask) != 0 : (u32Type & u64Mask) == u64Mask;
}

DRV_SNAP_PIC_INFO_S InfoOf(const PicRow &r)
{
    DRV_SNAP_PIC_INFO_S stI{};
    snprintf(stI.szName, sizeof(stI.szName), "%s", r.strName.c_str());
    // Picture channel ids are the base plus the channel itself, without the offset of one that
    // grab ids have.
    stI.u32ChlId = DRV_SNAP_PIC_CHL_BASE + r.u32Chl;
    stI.u8Flag = static_cast<uint8_t>(r.u32Copy);
    stI.u32PicSize = r.u32Size;
    stI.u32PicTime = r.u32Time;
    stI.u32PicType = r.u32Type;
    stI.u16Width = static_cast<uint16_t>(r.u32W);
    stI.u16Height = static_cast<uint16_t>(r.u32H);
    return stI;
}

/* Pages the rows into a result header and records. */
void PageOut(const std::vector<PicRow> &vec, uint32_t u32Index, uint32_t u32Num, DRV_SNAP_RESULT_S *pstRes,
             DRV_SNAP_PIC_INFO_S *pstPics)
{
    const uint32_t u32Total = static_cast<uint32_t>(vec.size());
    const uint32_t u32Want = std::min(u32Num, DRV_SNAP_QUERY_MAX);
    pstRes->u32First = u32Index;
    // The full number of matches, not of records returned, so a caller knows when to stop paging.
    pstRes->u32Total = u32Total;
    pstRes->u32Count = 0;
    // Five rows asked from index 3 with room for ten give two records and a total of 5. An index
    // past the end gives no record and is no error.
    for (uint32_t i = u32Index; i < u32Total && pstRes->u32Count < u32Want; i++)
        pstPics[pstRes->u32Count++] = InfoOf(vec[i]);
}

uint32_t QueryPic(StorState &st, uint8_t *pu8)
{
    // The block holds a whole page of records, so the working copy lives on the heap, not on the
    // stack.
    auto pstQ = std::make_unique<DRV_SNAP_QUERY_S>();
    memcpy(pstQ.get(), pu8, sizeof(DRV_SNAP_QUERY_S));
    const DRV_SNAP_QUERY_COND_S &c = pstQ->stCond;
    if (c.u32ChlNum > DRV_SNAP_QUERY_CHLS || c.u32Begin > c.u32End)
        return BP_E_PARAM;
    // A set, so a channel listed twice is asked for once. Ids with another prefix are passed over
    // without an error.
    std::set<uint32_t> setChl;
    for (uint32_t i = 0; i < c.u32ChlNum; i++)
        if ((c.au32ChlId[i] & 0xFF000000u) == DRV_SNAP_PIC_CHL_BASE)
            setChl.insert(c.au32ChlId[i] & 0xFFu);
    /* Only the asked channels' rows are read: the (chl, time) index finds
     * them, where a range over time alone would read every channel's. */
    std::vector<PicRow> vec;
    std::string strWhere = "WHERE copy = 0 AND chl IN (";
    // Each number is followed by a comma and the last comma then becomes the bracket: channels 1
    // and 3 give 1,3, and then 1,3).
    for (uint32_t u32Chl : setChl) {
        strWhere += std::to_string(u32Chl);
        strWhere += ',';
    }
    // With no valid channel the list would be left open and the SQL broken, so the query is
    // skipped and the result is empty.
    if (!setChl.empty()) {
        strWhere.back() = ')';
        strWhere += " AND time >= ";
        strWhere += std::to_string(c.u32Begin);
        strWhere += " AND time <= ";
        strWhere += std::to_string(c.u32End);
        for (PicRow &r : SnapAllRows(st, strWhere))
            if (TypeMatches(r.u32Type, c.u64TypeMask, c.u32MatchAny))
                vec.push_back(std::move(r));
    }
    // The records came in with the caller's block; clearing them leaves zeros behind the last one
    // filled.
    memset(pstQ->astPic, 0, sizeof(pstQ->astPic));
    PageOut(vec, pstQ->u32Index, pstQ->u32Num, &pstQ->stResult, pstQ->astPic);
    memcpy(pu8, pstQ.get(), sizeof(DRV_SNAP_QUERY_S));
    return BP_OK;
}

uint32_t ReadPic(StorState &st, uint8_t *pu8)
{
    auto stR = DrvBlockGet<DRV_SNAP_READ_S>(pu8);
    const std::string strName = Text(stR.szName, sizeof(stR.szName));
    // The name check must come before the query, which puts the name into the SQL text.
    if (!NameOk(strName) || stR.u64Buf == 0)
        return BP_E_PARAM;
    std::vector<PicRow> vec = SnapAllRows(st, "WHERE copy = 0 AND name = '" + strName + "'");
    if (vec.empty())
        return 108;
    const PicRow &r = vec.front();
    // A buffer too small is answered with the size needed and an error, so the caller can come
    // back with a larger one.
    if (stR.u32Size < r.u32Size) {
        stR.u32Size = r.u32Size;
        DrvBlockPut(pu8, stR);
        return BP_E_PARAM;
    }
    int s32Fd = open((PicDir(*r.pDisk) + "/" + strName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (s32Fd < 0)
        return 108;
    ssize_t n = read(s32Fd, reinterpret_cast<void *>(stR.u64Buf), r.u32Size);
    close(s32Fd);
    if (n != static_cast<ssize_t>(r.u32Size))
        return BP_E_FILE;
    stR.u32Size = r.u32Size;
    DrvBlockPut(pu8, stR);
    return BP_OK;
}

uint32_t CacheStart(StorState &, uint8_t *pu8)
{
    auto stC = DrvBlockGet<DRV_SNAP_CACHE_S>(pu8);
    // The value is a playback task, whose range must have been registered through
    // DRV_SnapVodRangeSet.
    if (g_stSnap.mapVod.count(stC.u32Value) == 0)
        return 108;
    stC.u32Handle = ++g_stSnap.u32NextCache;
    g_stSnap.mapCache[stC.u32Handle] = stC.u32Value;
    DrvBlockPut(pu8, stC);
    return BP_OK;
}

uint32_t CacheEnd(StorState &, uint8_t *pu8)
{
    auto stC = DrvBlockGet<DRV_SNAP_CACHE_S>(pu8);
    return g_stSnap.mapCache.erase(stC.u32Handle) != 0 ? static_cast<uint32_t>(BP_OK) : 108u;
}

uint32_t CacheList(StorState &st, uint8_t *pu8)
{
    auto pstL = std::make_unique<DRV_SNAP_LIST_S>();
    memcpy(pstL.get(), pu8, sizeof(DRV_SNAP_LIST_S));
    auto itC = g_stSnap.mapCache.find(pstL->u32Handle);
    if (itC == g_stSnap.mapCache.end())
        return 108;
    // The range may have been removed since the cache was started. The handle stays valid then,
    // and the list is empty.
    auto itV = g_stSnap.mapVod.find(itC->second);
    std::vector<PicRow> vec;
    if (itV != g_stSnap.mapVod.end())
        vec = SnapAllRows(st, "WHERE copy = 0 AND chl = " + std::to_string(itV->second.u32ChlNo) +
                              " AND time >= " + std::to_string(itV->second.u32Begin) +
                              " AND time <= " + std::to_string(itV->second.u32End));
    memset(pstL->astPic, 0, sizeof(pstL->astPic));
    PageOut(vec, pstL->u32Index, pstL->u32Num, &pstL->stResult, pstL->astPic);
    memcpy(pu8, pstL.get(), sizeof(DRV_SNAP_LIST_S));
    return BP_OK;
}

struct SnapCmd {
    uint32_t u32Cmd;
    // Checked before the handler runs, because handlers copy the whole structure from and to the
    // block.
    uint32_t u32MinLen;
    uint32_t (*pfnHandler)(StorState &st, uint8_t *pu8);
};

// Handlers run from DRV_SnapCtlSim with the store loaded and its lock held, so they must not take
// that lock again.
const SnapCmd g_astSnapCmds[] = {
    {DRV_SR_SETUP_SNAP_TRUNK, sizeof(DRV_SNAP_STOR_S), SetupTrunk},
    {DRV_SR_SETUP_SNAP, sizeof(DRV_SNAP_STOR_S), SetupSnap},
    {DRV_SR_STOP_SNAP, sizeof(DRV_SNAP_STOR_S), StopSnap},
    {DRV_SNAP_VOD_CACHE_START, sizeof(DRV_SNAP_CACHE_S), CacheStart},
    {DRV_SNAP_VOD_CACHE_END, sizeof(DRV_SNAP_CACHE_S), CacheEnd},
    {DRV_SNAP_START_GRAB, sizeof(DRV_SNAP_GRAB_PARA_S), GrabStart},
    {DRV_SNAP_STOP_GRAB, sizeof(uint32_t), GrabStop},
    {DRV_SNAP_UPDATE_GRAB, sizeof(DRV_SNAP_GRAB_PARA_S), GrabUpdate},
    {DRV_SNAP_QUERY_LIST, sizeof(DRV_SNAP_LIST_S), CacheList},
    {DRV_SNAP_QUERY_PIC, sizeof(DRV_SNAP_QUERY_S), QueryPic},
    {DRV_SNAP_READ_PIC, sizeof(DRV_SNAP_READ_S), ReadPic},
};

/* Driver quality to JPEG quantiser (lower is finer). */
int QScaleOf(uint8_t u8Quality)
{
    // Quality 10 gives 5, 0 is raised to 2, and 62 or more gives 31.
    return std::clamp(u8Quality / 2, 2, 31);
}

} // namespace

namespace {

/* The JPEG maker's work; a size of 0 x 0 keeps the frame's own. */
uint32_t MakeJpeg(int s32Codec, const std::vector<uint8_t> &vecFrame, uint32_t u32Width, uint32_t u32Height,
                  uint8_t u8Quality, std::vector<uint8_t> *pvecJpeg)
{
    // The FFmpeg functions are reached through this table; without it no picture can be made.
    const DrvAv *pAv = DrvAvGet();
    if (pAv == nullptr)
        return BP_E_NOTSUPP; /* as any failed decode or encode */
    const AVCodec *pDec = pAv->avcodec_find_decoder(s32Codec == DRV_CODEC_H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    const AVCodec *pEnc = pAv->avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext *pD = pDec != nullptr ? pAv->avcodec_alloc_context3(pDec) : nullptr;
    AVCodecContext *pE = pEnc != nullptr ? pAv->avcodec_alloc_context3(pEnc) : nullptr;
    AVPacket *pPkt = pAv->av_packet_alloc();
    AVFrame *pIn = pAv->av_frame_alloc();
    AVFrame *pOut = pAv->av_frame_alloc();
    SwsContext *pSws = nullptr;
    // Stays the result until the encoded picture has been copied out, so a failure at whatever
    // step needs no code of its own.
    uint32_t u32Ret = 113;
    // The allocations are checked together here, and later steps run just while bOk holds, so
    // control reaches the one cleanup at the end in all cases.
    bool bOk = pD != nullptr && pE != nullptr && pPkt != nullptr && pIn != nullptr && pOut != nullptr &&
               pAv->avcodec_open2(pD, pDec, nullptr) >= 0 &&
               pAv->av_new_packet(pPkt, static_cast<int>(vecFrame.size())) >= 0;
    if (bOk) {
        memcpy(pPkt->data, vecFrame.data(), vecFrame.size());
        pPkt->flags |= AV_PKT_FLAG_KEY;
        // The null packet tells the decoder that the stream ends. Without it a decoder that delays
        // output would keep back the one frame it was given.
        bOk = pAv->avcodec_send_packet(pD, pPkt) >= 0 && pAv->avcodec_send_packet(pD, nullptr) >= 0 &&
              pAv->avcodec_receive_frame(pD, pIn) >= 0;
    }
    // A size from the caller was checked before, but the frame's own size is known just now and
    // gets the same limit.
    if (bOk && u32Width == 0 && u32Height == 0)
        bOk = pIn->width > 0 && pIn->height > 0 && static_cast<uint32_t>(pIn->width) <= kSideMax &&
              static_cast<uint32_t>(pIn->height) <= kSideMax;
    if (bOk) {
        pE->width = u32Width == 0 ? pIn->width : static_cast<int>(u32Width);
        pE->height = u32Height == 0 ? pIn->height : static_cast<int>(u32Height);
        pE->pix_fmt = AV_PIX_FMT_YUV420P;
        pE->color_range = AVCOL_RANGE_JPEG;
        // The encoder will not open without a time base; for a single picture the rate has no
        // effect.
        pE->time_base = AVRational{1, 25};
        pE->flags |= AV_CODEC_FLAG_QSCALE;
        // The flag asks for a fixed quantiser, which FFmpeg takes in lambda units of 118 per step:
        // quality 10 becomes 5 * 118 = 590.
        pE->global_quality = QScaleOf(u8Quality) * FF_QP2LAMBDA;
        pOut->format = AV_PIX_FMT_YUV420P;
        pOut->color_range = AVCOL_RANGE_JPEG;
        pOut->width = pE->width;
        pOut->height = pE->height;
        // One pass changes both the size and the pixel format, whatever format the decoder gave.
        pSws = pAv->sws_getContext(pIn->width, pIn->height, static_cast<AVPixelFormat>(pIn->format), pE->width,
                                   pE->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        /* Full-range output, as JPEG wants it. */
        const int *ps32Coef = pAv->sws_getCoefficients(SWS_CS_DEFAULT);
        // The input range follows the decoded frame and the output is set to full range.
        // Brightness 0 and contrast and saturation 1 << 16, which is 1.0 in 16.16 fixed point,
        // leave the picture's look alone.
        if (pSws != nullptr)
            pAv->sws_setColorspaceDetails(pSws, ps32Coef, pIn->color_range == AVCOL_RANGE_JPEG, ps32Coef, 1, 0,
                                          1 << 16, 1 << 16);
        // The frame buffer is sized from the format, width and height set on pOut above, so it
        // cannot be allocated earlier.
        bOk = pSws != nullptr && pAv->avcodec_open2(pE, pEnc, nullptr) >= 0 && pAv->av_frame_get_buffer(pOut, 0) >= 0;
    }
    if (bOk) {
        pAv->sws_scale(pSws, pIn->data, pIn->linesize, 0, pIn->height, pOut->data, pOut->linesize);
        // The encoder takes the quantiser from the frame as well, so the value is repeated here.
        pOut->quality = pE->global_quality;
        pOut->pts = 0;
        // The packet held the input frame and is emptied to receive the JPEG.
        pAv->av_packet_unref(pPkt);
        bOk = pAv->avcodec_send_frame(pE, pOut) >= 0 && pAv->avcodec_receive_packet(pE, pPkt) >= 0;
    }
    if (bOk) {
        // Copied, because the packet's memory is freed below.
        pvecJpeg->assign(pPkt->data, pPkt->data + pPkt->size);
        u32Ret = BP_OK;
    }
    // These calls accept null pointers, so they also fit a run that failed before everything was
    // allocated.
    pAv->sws_freeContext(pSws);
    pAv->av_frame_free(&pIn);
    pAv->av_frame_free(&pOut);
    pAv->av_packet_free(&pPkt);
    pAv->avcodec_free_context(&pD);
    pAv->avcodec_free_context(&pE);
    return u32Ret;
}

} // namespace

uint32_t DRV_SnapMakeJpeg(int s32Codec, const std::vector<uint8_t> &vecFrame, uint32_t u32Width, uint32_t u32Height,
                          uint8_t u8Quality, std::vector<uint8_t> *pvecJpeg)
{
    // MakeJpeg reads 0 x 0 as the frame's own size; callers from outside have to name a size.
    if (pvecJpeg == nullptr || u32Width == 0 || u32Height == 0 || u32Width > kSideMax || u32Height > kSideMax ||
        vecFrame.empty() || (s32Codec != DRV_CODEC_H264 && s32Codec != DRV_CODEC_H265))
        return BP_E_PARAM;
    return MakeJpeg(s32Codec, vecFrame, u32Width, u32Height, u8Quality, pvecJpeg);
}

// Makes a picture of what the channel shows without storing it. A key frame already held is used
// at once, even with a wait of 0; otherwise the call waits for the next one.
uint32_t DRV_SnapLiveJpeg(uint32_t u32ChlNo, uint32_t u32WaitMs, std::vector<uint8_t> *pvecJpeg)
{
    if (pvecJpeg == nullptr || u32ChlNo == 0 || u32ChlNo > 255)
        return BP_E_PARAM;
    DRV_SDSetVideoHook(VideoHook);
    uint64_t u64Mixer = 0;
    {
        StorState &st = StorGet();
        // Held just for the lookup, because the wait below may be long and would stop the whole
        // store.
        std::lock_guard<std::mutex> lk(st.mtx);
        auto it = st.mapSources.find({static_cast<uint8_t>(u32ChlNo), 1});
        if (it != st.mapSources.end())
            u64Mixer = it->second;
    }
    if (u64Mixer == 0)
        return BP_E_NOTFOUND;
    int s32Codec = DRV_CODEC_NONE;
    std::vector<uint8_t> vecFrame;
    // One deadline for the whole loop, so repeated wake-ups do not lengthen the wait.
    const uint64_t u64Deadline = SYS_ClockMonoMs() + u32WaitMs;
    /* The first ask starts watching the mixer: its next key frame. */
    while (!NewestKey(u64Mixer, &s32Codec, &vecFrame)) {
        std::unique_lock<std::mutex> lk(g_mtxKey);
        // The condition is shared by the watched mixers, so a wake-up may be for another one; the
        // loop asks again.
        if (SYS_ClockWaitUntil(g_cvKey, lk, u64Deadline))
            return BP_E_TIMEOUT;
    }
    // Keeps the frame's own size; quality 4 gives quantiser 2, the finest QScaleOf allows.
    return MakeJpeg(s32Codec, vecFrame, 0, 0, 4, pvecJpeg);
}

uint32_t DRV_SnapCtlSim(uint32_t u32Cmd, uint8_t *pu8Block, uint32_t u32Len)
{
    for (const SnapCmd &c : g_astSnapCmds) {
        if (c.u32Cmd != u32Cmd)
            continue;
        // Comes before the first read of the block, as the type check for recordings below already
        // looks into it.
        if (pu8Block == nullptr || u32Len < c.u32MinLen)
            return BP_E_PARAM;
        /* A picture of a recording: the playback engine's (drv_vod.h),
         * outside the store's lock, which it takes to read the segments. */
        if (u32Cmd == DRV_SNAP_START_GRAB && DrvBlockGet<DRV_SNAP_GRAB_PARA_S>(pu8Block).u64Type == DRV_SNAP_TYPE_RECORDING)
            return DRV_VodPictureGrab(pu8Block);
        // Without the hook no key frames are collected, so it is set before a handler can start a
        // grab.
        DRV_SDSetVideoHook(VideoHook);
        StorState &st = StorGet();
        std::lock_guard<std::mutex> lk(st.mtx);
        // Has to run before the handler, which works on the disks and sources of the store.
        StorLoadLocked(st);
        return c.pfnHandler(st, pu8Block);
    }
    return BP_E_NOTSUPP;
}

uint32_t DEV_GetSnapResoSet(DRV_PIC_RESO_SET_S *pstSet)
{
    if (pstSet == nullptr)
        return BP_E_NULL;
    *pstSet = DRV_PIC_RESO_SET_S{};
    const std::string strList = SYS_BoardGetStr("snap_resolutions", "704x576,352x288");
    size_t ulPos = 0;
    // Reads up to 11 entries and ignores the rest of the list.
    while (ulPos < strList.size() && pstSet->u8Count < 11) {
        size_t ulEnd = strList.find(',', ulPos);
        if (ulEnd == std::string::npos)
            ulEnd = strList.size();
        unsigned int u32W = 0, u32H = 0;
        char cExtra = 0;
        // The extra character catches trailing text: 704x576 converts two fields and passes,
        // 704x576p converts three and is refused.
        if (sscanf(strList.substr(ulPos, ulEnd - ulPos).c_str(), "%ux%u%c", &u32W, &u32H, &cExtra) != 2 ||
            u32W == 0 || u32H == 0)
            return BP_E_PARAM;
        pstSet->au32Reso[pstSet->u8Count][0] = u32W;
        pstSet->au32Reso[pstSet->u8Count][1] = u32H;
        pstSet->u8Count++;
        // Steps over the comma. In 704x576,352x288 the entries start at 0 and 8, and the position
        // 16 then lies past the 15 characters and ends the loop.
        ulPos = ulEnd + 1;
    }
    return BP_OK;
}

void DRV_SnapVodRangeSet(uint32_t u32Task, uint32_t u32ChlNo, uint32_t u32Begin, uint32_t u32End)
{
    StorState &st = StorGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    // Channel 0 withdraws the playback task's range. Cache handles made for it stay in mapCache
    // until CacheEnd or a reset.
    if (u32ChlNo == 0)
        g_stSnap.mapVod.erase(u32Task);
    else
        g_stSnap.mapVod[u32Task] = Range{u32ChlNo, u32Begin, u32End};
}

std::vector<DRV_SNAP_TASK_INFO_S> DRV_SnapTasks()
{
    // Taken before the store's lock, in the order DRV_SnapPump uses; the reverse could deadlock. A
    // picture callback must not call this, since the pump delivering to it already holds the
    // mutex.
    std::lock_guard<std::mutex> lkDeliver(g_mtxDeliver);
    StorState &st = StorGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    std::vector<DRV_SNAP_TASK_INFO_S> vec;
    for (const auto &[u32Chl, t] : g_stSnap.mapTask)
        vec.push_back(t.stInfo);
    for (const auto &[u32Id, t] : g_stSnap.mapCounted)
        vec.push_back(t.stInfo);
    return vec;
}

void DRV_SnapPump()
{
    std::lock_guard<std::mutex> lkDeliver(g_mtxDeliver);
    std::vector<Delivery> vecOut;
    {
        StorState &st = StorGet();
        std::lock_guard<std::mutex> lk(st.mtx);
        StorLoadLocked(st);
        SnapPumpLocked(st, &vecOut);
    }
    /* Callbacks may call the store again: never under its lock. */
    for (Delivery &d : vecOut) {
        // The pointer leads into vecOut, which is gone when this function returns, so a callback
        // that wants the picture later must copy it.
        d.stRes.pu8Data = d.vecJpeg.data();
        d.stRes.u32Len = static_cast<uint32_t>(d.vecJpeg.size());
        (void)BP_GrabDeliver(d.u64Kind, &d.stRes);
    }
}

// Gives the path of the stored picture, not of its redundancy copy, or an empty string for a
// malformed or unknown name.
std::string DRV_SnapPicPath(const char *pszName)
{
    if (pszName == nullptr || !NameOk(pszName))
        return "";
    StorState &st = StorGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    StorLoadLocked(st);
    std::vector<PicRow> vec = SnapAllRows(st, std::string("WHERE copy = 0 AND name = '") + pszName + "'");
    return vec.empty() ? "" : PicDir(*vec.front().pDisk) + "/" + pszName;
}

// Both outputs are written just when the picture is found; on false they keep what the caller had
// in them.
bool DrvSnapPicFind(const std::string &strName, DRV_SNAP_PIC_INFO_S *pstInfo, std::string *pstrPath)
{
    if (!NameOk(strName))
        return false;
    StorState &st = StorGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    StorLoadLocked(st);
    std::vector<PicRow> vec = SnapAllRows(st, "WHERE copy = 0 AND name = '" + strName + "'");
    if (vec.empty())
        return false;
    *pstInfo = InfoOf(vec.front());
    *pstrPath = PicDir(*vec.front().pDisk) + "/" + strName;
    return true;
}

// Puts a picture into the store at a chosen time. It passes by the channel's quota and redundancy
// copy, and the row gets width and height 0.
std::string DRV_SnapStoreForTest(uint32_t u32ChlNo, uint32_t u32Time, uint32_t u32Type,
                                 const std::vector<uint8_t> &vecJpeg)
{
    StorState &st = StorGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    StorLoadLocked(st);
    StorDisk *pd = SnapPickDisk(st, g_stSnap.mapChan[u32ChlNo].strGroup, false);
    DRV_SNAP_TASK_INFO_S stInfo{};
    stInfo.u32ChlNo = u32ChlNo;
    stInfo.u64Type = u32Type;
    std::string strName;
    if (pd == nullptr || !StoreOn(*pd, u32ChlNo, 0, u32Time, stInfo, vecJpeg, &strName))
        return "";
    return strName;
}

// Forgets settings, tasks and watched mixers, but leaves pictures and their rows on the disks.
// Task and cache ids go on counting, so an old id is not handed out again at once.
void DRV_SnapReset()
{
    {
        StorState &st = StorGet();
        std::lock_guard<std::mutex> lk(st.mtx);
        g_stSnap.mapChan.clear();
        g_stSnap.mapTask.clear();
        g_stSnap.mapCounted.clear();
        // Brings the count to 0, on which the grab thread leaves after its current sleep.
        TasksChanged();
        g_stSnap.mapVod.clear();
        g_stSnap.mapCache.clear();
    }
    // The store's lock is released by now; the two are taken one after the other, not nested.
    std::lock_guard<std::mutex> lk(g_mtxKey);
    g_mapKeep.clear();
}

// Counts redundancy copies too, as they fill the disk like other pictures. The sum is unscaled,
// like u64UsedRaw.
uint64_t StorPicBytes(StorDisk &d)
{
    uint64_t u64 = 0;
    for (const PicRow &r : Rows(d, ""))
        u64 += r.u32Size;
    return u64;
}

uint64_t StorPicChanUsed(StorState &st, uint32_t u32Chl, uint32_t *pu32QuotaGb)
{
    // find is used so that asking about an unknown channel does not create it; its quota then
    // reads 0. The caller must hold the store's lock.
    auto it = g_stSnap.mapChan.find(u32Chl);
    *pu32QuotaGb = it != g_stSnap.mapChan.end() ? it->second.u32QuotaGb : 0;
    return ChanBytes(st, u32Chl);
}
