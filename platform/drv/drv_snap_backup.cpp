/*
 * Picture backups and previews of the simulated board (see
 * drv_snap_backup.h). Backups and previews have a table of their own
 * under one mutex; each backup copies on a thread of its own, reading the
 * store only through DrvSnapPicFind and the picture query.
 */
#include "platform/drv/drv_snap_backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/bp/bp_types.h"
#include "platform/drv/drv_block.h"
#include "platform/drv/drv_vod.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"

namespace {

// Serves the media driver's picture backup, picture preview and picture record commands, all
// entering through DRV_SnapBackupCommand. A backup start resolves its pictures to source paths
// first, then enters the table and hands the list to a worker; progress reads the worker's
// atomics, and cancel takes the entry out, joins the worker and removes the copies of an
// unfinished backup. Previews have no thread: their position is worked out from the monotonic
// platform clock whenever one is touched. Where both locks are needed, the table's mutex is taken
// before a backup's own.
constexpr uint32_t kDefaultDwellMs = 1000;

// One picture to copy, resolved when the backup starts. Channel and time are kept here because the
// copy's name is built from them, not from the stored name.
struct Src {
    std::string strPath;
    uint32_t u32Chl, u32Time;
};

// Shared by the table and the backup's thread through shared_ptr. Once the thread runs, the
// command side and the thread talk only through the atomics, the mutex and the condition variable.
struct PicBackup {
    uint32_t u32Handle = 0;
    int s32Dir = -1;
    std::string strDir; /* the rooted target directory */
    // Filled before the thread starts and not changed afterwards, so the thread and the progress
    // command read it without the backup's mutex.
    std::vector<Src> vecSrc;
    std::atomic<bool> bStop{false};
    std::atomic<bool> bLost{false}; /* its device was unplugged */
    // State stays 0 when a cancel cuts the thread short; only a run that reaches its end sets 1 or
    // 2.
    std::atomic<uint32_t> u32State{0}, u32Done{0};
    std::mutex mtx; /* vecCreated, the clock wait */
    std::condition_variable cv;
    // Holds only names this backup itself created, so a cleanup leaves files that were already in
    // the directory alone.
    std::vector<std::string> vecCreated;
    std::thread th;
    // Closes the directory once the last owner lets go. The thread must have been joined by then,
    // since destroying a joinable std::thread ends the process.
    ~PicBackup()
    {
        if (s32Dir >= 0)
            close(s32Dir);
    }
};

// vecNames is never empty in the table (setup refuses a count of 0) and u32Index stays below its
// size. vecAreas is either empty or runs parallel to vecNames.
struct Preview {
    uint32_t u32Id = 0, u32Option = 0;
    std::vector<std::string> vecNames;
    std::vector<std::array<uint16_t, 4>> vecAreas;
    uint32_t u32Index = 0;   /* shown since u64SinceMs */
    bool bPlaying = false;
    bool bEnded = false;     /* the last picture was shown its time */
    uint32_t u32DwellMs = kDefaultDwellMs;
    uint64_t u64SinceMs = 0;
};

struct PicBackupState {
    std::mutex mtx;
    std::map<uint32_t, std::shared_ptr<PicBackup>> mapBackups;
    std::map<uint32_t, Preview> mapPreviews;
    uint32_t u32NextBackup = 1;
    uint32_t u32NextPreview = DRV_SNAP_PREVIEW_HANDLE_BASE + 1;
};

/* Never destroyed: a backup's thread stays joinable until its cancel,
 * and the process may exit with backups in the table. */
PicBackupState &PicBackupGet()
{
    static PicBackupState &s_st = *new PicBackupState;
    return s_st;
}

// A name may fill its 64-byte field without a terminating zero, so the length is bounded by the
// field.
std::string PicNameOf(const char *psz)
{
    return std::string(psz, strnlen(psz, 64));
}

/* ---- Pictures of a backup ---- */

bool Listed(const DRV_SNAP_BACKUP_S &b, std::vector<Src> *pvec)
{
    if (b.u32Count == 0 || b.pacNames == nullptr)
        return false;
    // All or nothing: a single unknown name refuses the whole list, before any file is created.
    for (uint32_t i = 0; i < b.u32Count; i++) {
        DRV_SNAP_PIC_INFO_S stI{};
        std::string strPath;
        if (!DrvSnapPicFind(PicNameOf(b.pacNames[i]), &stI, &strPath))
            return false;
        // The low byte of the picture channel id is the channel number: 0x13000005 gives 5.
        pvec->push_back({strPath, stI.u32ChlId & 0xFFu, stI.u32PicTime});
    }
    return true;
}

/* Every picture of the condition, oldest first, through the picture
 * query a page at a time. */
bool Matching(const DRV_SNAP_QUERY_COND_S &stCond, std::vector<DRV_SNAP_PIC_INFO_S> *pvec)
{
    // The query block is over 12 KB, so it lives on the heap and is cleared and reused for each
    // page.
    auto pstQ = std::make_unique<DRV_SNAP_QUERY_S>();
    for (uint32_t u32Index = 0;;) {
        memset(pstQ.get(), 0, sizeof(*pstQ));
        pstQ->stCond = stCond;
        pstQ->u32Index = u32Index;
        pstQ->u32Num = DRV_SNAP_QUERY_MAX;
        if (DRV_SnapCtlSim(DRV_SNAP_QUERY_PIC, reinterpret_cast<uint8_t *>(pstQ.get()), sizeof(*pstQ)) != BP_OK)
            return false;
        const uint32_t u32Count = std::min(pstQ->stResult.u32Count, DRV_SNAP_QUERY_MAX);
        pvec->insert(pvec->end(), pstQ->astPic, pstQ->astPic + u32Count);
        u32Index += u32Count;
        // With 250 matches the pages bring 100, 100 and 50, and the loop ends at index 250. The
        // test for an empty page ends it too when pictures vanish between pages and the total is
        // never reached.
        if (u32Count == 0 || u32Index >= pstQ->stResult.u32Total)
            return true;
    }
}

/* ---- Copying ---- */

void PicRemoveCreated(PicBackup &b)
{
    std::lock_guard<std::mutex> lk(b.mtx);
    for (const std::string &str : b.vecCreated)
        (void)unlinkat(b.s32Dir, str.c_str(), 0);
    b.vecCreated.clear();
}

// Creates the output file and records its name at once, so that even a copy that fails halfway is
// found by the cleanup. Returns the descriptor, which the caller closes, or -1.
int PicCreateOut(PicBackup &b, const Src &s)
{
    char acBase[48];
    snprintf(acBase, sizeof(acBase), "ch%02u-%u", s.u32Chl, s.u32Time);
    // Two pictures of channel 5 taken at 86400 become "ch05-86400.jpg" and "ch05-86400-1.jpg".
    // After suffix 999 the copy fails.
    for (int n = 0; n < 1000; n++) {
        const std::string strName =
            n == 0 ? std::string(acBase) + ".jpg" : std::string(acBase) + "-" + std::to_string(n) + ".jpg";
        // Opened relative to the directory descriptor held since the start, so renaming the path
        // meanwhile does not redirect the copies. O_EXCL makes an existing name, a symbolic link
        // included, fail with EEXIST instead of being overwritten.
        const int s32Fd = openat(b.s32Dir, strName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (s32Fd >= 0) {
            std::lock_guard<std::mutex> lk(b.mtx);
            b.vecCreated.push_back(strName);
            return s32Fd;
        }
        // Only a taken name is worth another try; a full or missing device would fail the same way
        // for each suffix.
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

/* One picture: false when the copy failed; a source gone meanwhile is
 * skipped. */
bool CopyOne(PicBackup &b, const Src &s)
{
    const int s32In = open(s.strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // A source deleted since the start counts as handled; any other open error fails the backup.
    if (s32In < 0)
        return errno == ENOENT;
    const int s32Out = PicCreateOut(b, s);
    bool bOk = s32Out >= 0;
    std::vector<uint8_t> vecBuf(65536);
    while (bOk) {
        const ssize_t n = read(s32In, vecBuf.data(), vecBuf.size());
        if (n <= 0) {
            bOk = n == 0;
            break;
        }
        // A short write counts as a failure, as on a full device.
        bOk = write(s32Out, vecBuf.data(), static_cast<size_t>(n)) == n;
    }
    close(s32In);
    // Some file systems report a delayed write error only at close, so its result decides as well.
    if (s32Out >= 0 && close(s32Out) != 0)
        bOk = false;
    return bOk;
}

// Copies the sources in order and publishes the outcome last. The thread owns a reference of its
// own, so the backup outlives its removal from the table.
void PicBackupThread(std::shared_ptr<PicBackup> pb)
{
    PicBackup &b = *pb;
    // A missing, zero or negative setting means no pacing.
    const int64_t s64Ms = SYS_BoardGetInt("backup_block_ms", 0);
    const uint64_t u64EachMs = s64Ms > 0 ? static_cast<uint64_t>(s64Ms) : 0;
    bool bOk = true;
    for (const Src &s : b.vecSrc) {
        // A stopped run leaves the state at 0 and its files in place; PicBackupStop removes them
        // after the join.
        if (b.bStop)
            return;
        /* The picture's time counts from its start, so a clock moved while
         * it is copied is not lost. */
        const uint64_t u64Due = SYS_ClockMonoMs() + u64EachMs;
        // The loss flag is read again after the copy, because the device may go while the picture
        // is being written.
        if (b.bLost || !(bOk = CopyOne(b, s)) || b.bLost) {
            bOk = false;
            break;
        }
        // Counted before the wait, so a client can see all pictures done while the state is still
        // 0: the last picture's time has yet to pass.
        b.u32Done++;
        if (u64EachMs != 0) {
            std::unique_lock<std::mutex> lk(b.mtx);
            // A wake-up before the due time goes round again unless a stop or a loss caused it.
            // With 500 ms per picture, four quick copies take about 2000 ms.
            while (!b.bStop && !b.bLost && !SYS_ClockWaitUntil(b.cv, lk, u64Due)) {
            }
        }
    }
    if (b.bLost)
        bOk = false;
    if (b.bStop)
        return;
    // The copies go before the state is published, so whoever reads state 2 finds them already
    // removed.
    if (!bOk)
        PicRemoveCreated(b);
    b.u32State = bOk ? 1 : 2;
}

/* Inside a mounted backup root, as the board opened it. */
bool InRoot(const std::string &strDir)
{
    for (const std::string &strRoot : DRV_BackupRoots())
        if (strDir == strRoot || strDir.rfind(strRoot + "/", 0) == 0)
            return true;
    return false;
}

// Does its checks, store lookups and directory open without the table lock; a refusal on the way
// drops pb, which closes the directory if it was opened. The handle goes back to the caller in the
// block.
uint32_t PicBackupStart(PicBackupState &st, DRV_SNAP_BACKUP_S &blk)
{
    const std::string strDir(blk.szDst, strnlen(blk.szDst, sizeof(blk.szDst)));
    if (strDir.empty() || !InRoot(strDir))
        return BP_E_PARAM;
    auto pb = std::make_shared<PicBackup>();
    if (blk.u32Kind == DRV_SNAP_BACKUP_LISTED) {
        // Checked here as well as in Listed, so that an empty list is a bad block and not a
        // picture that was not found.
        if (blk.u32Count == 0 || blk.pacNames == nullptr)
            return BP_E_PARAM;
        if (!Listed(blk, &pb->vecSrc))
            return BP_E_NOTFOUND;
    } else if (blk.u32Kind == DRV_SNAP_BACKUP_WHOLE) {
        if (blk.stCond.u32ChlNum > DRV_SNAP_QUERY_CHLS || blk.stCond.u32Begin > blk.stCond.u32End)
            return BP_E_PARAM;
        std::vector<DRV_SNAP_PIC_INFO_S> vec;
        if (!Matching(blk.stCond, &vec))
            return BP_E_PARAM;
        for (const DRV_SNAP_PIC_INFO_S &stI : vec) {
            DRV_SNAP_PIC_INFO_S stFound{};
            std::string strPath;
            // A picture deleted between the query and this lookup is left out of the total; only
            // when none remain is the backup refused.
            if (DrvSnapPicFind(PicNameOf(stI.szName), &stFound, &strPath))
                pb->vecSrc.push_back({strPath, stI.u32ChlId & 0xFFu, stI.u32PicTime});
        }
        if (pb->vecSrc.empty())
            return BP_E_NOTFOUND;
    } else {
        return BP_E_PARAM;
    }
    pb->s32Dir = open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (pb->s32Dir < 0)
        return BP_E_FILE;
    pb->strDir = strDir;
    std::lock_guard<std::mutex> lk(st.mtx);
    pb->u32Handle = st.u32NextBackup++;
    blk.u32Handle = pb->u32Handle;
    st.mapBackups.emplace(pb->u32Handle, pb);
    // Started under the table lock: a cancel has to take that lock to find the entry, so it cannot
    // see the backup before its thread is assigned.
    pb->th = std::thread(PicBackupThread, pb);
    return BP_OK;
}

// Stops and joins the thread, then cleans up. The caller must have taken the backup out of the
// table first, so that only one caller joins it.
void PicBackupStop(const std::shared_ptr<PicBackup> &pb)
{
    {
        std::lock_guard<std::mutex> lk(pb->mtx);
        // Set under the mutex the thread waits with, so the wake-up cannot fall between its check
        // of the flag and its wait.
        pb->bStop = true;
        pb->cv.notify_all();
    }
    if (pb->th.joinable())
        pb->th.join();
    // Read after the join, so it is final: a backup that finished just before the cancel keeps its
    // copies. After a failure the list is already empty and this does nothing.
    if (pb->u32State != 1)
        PicRemoveCreated(*pb);
}

// Sizes a whole backup without starting one, from the sizes in the picture records; no file is
// opened.
uint32_t WholeSetup(DRV_SNAP_WHOLE_SETUP_S &blk)
{
    if (blk.stCond.u32ChlNum > DRV_SNAP_QUERY_CHLS || blk.stCond.u32Begin > blk.stCond.u32End)
        return BP_E_PARAM;
    std::vector<DRV_SNAP_PIC_INFO_S> vec;
    if (!Matching(blk.stCond, &vec))
        return BP_E_PARAM;
    uint64_t u64Bytes = 0;
    for (const DRV_SNAP_PIC_INFO_S &stI : vec)
        u64Bytes += stI.u32PicSize;
    blk.u32Pictures = static_cast<uint32_t>(vec.size());
    // Rounds up: 1 byte gives 1, 1024 give 1 and 1025 give 2. The sum is 64-bit and the result is
    // capped at the field's largest value.
    blk.u32SizeKb = static_cast<uint32_t>(std::min<uint64_t>((u64Bytes + 1023) / 1024, UINT32_MAX));
    return BP_OK;
}

/* ---- Previews ---- */

/* Brings a playing preview up to the present. */
void Advance(Preview &p)
{
    if (!p.bPlaying || p.vecNames.empty())
        return;
    const uint64_t u64Now = SYS_ClockMonoMs();
    const uint64_t u64Steps = (u64Now - p.u64SinceMs) / p.u32DwellMs;
    const uint64_t u64Last = p.vecNames.size() - 1;
    // Three pictures at 1000 ms each, played from the first: at 2500 ms the index is 2, and at
    // 3000 ms the step count passes the last index, so the preview ends, held on index 2.
    if (p.u32Index + u64Steps > u64Last) {
        /* the last picture is shown for its time too */
        if ((u64Now - p.u64SinceMs) >= (u64Last - p.u32Index + 1) * p.u32DwellMs) {
            p.u32Index = static_cast<uint32_t>(u64Last);
            p.bPlaying = false;
            p.bEnded = true;
        }
        return;
    }
    p.u32Index += static_cast<uint32_t>(u64Steps);
    // Moves on by whole steps only, so the part of the current picture's time already used is
    // kept: after 2500 ms the start moves by 2000 and 500 still count.
    p.u64SinceMs += u64Steps * p.u32DwellMs;
}

// Builds the preview completely before taking the table lock, so a name that is not found leaves
// no trace and uses up no handle.
uint32_t PreviewSetup(PicBackupState &st, DRV_SNAP_PREVIEW_S &blk)
{
    // All but the low byte of the id must equal the base: 0x04000003 passes, 0x04000103 does not.
    if ((blk.u32Id & 0xFFFFFF00u) != DRV_SNAP_PREVIEW_ID_BASE || blk.u32Count == 0 || blk.pacNames == nullptr ||
        (blk.u32HasAreas != 0 && blk.pau16Areas == nullptr))
        return BP_E_PARAM;
    Preview p;
    p.u32Id = blk.u32Id;
    p.u32Option = blk.u32Option;
    for (uint32_t i = 0; i < blk.u32Count; i++) {
        DRV_SNAP_PIC_INFO_S stI{};
        std::string strPath;
        const std::string strName = PicNameOf(blk.pacNames[i]);
        if (!DrvSnapPicFind(strName, &stI, &strPath))
            return BP_E_NOTFOUND;
        p.vecNames.push_back(strName);
        if (blk.u32HasAreas != 0)
            p.vecAreas.push_back({blk.pau16Areas[i][0], blk.pau16Areas[i][1], blk.pau16Areas[i][2],
                                  blk.pau16Areas[i][3]});
    }
    std::lock_guard<std::mutex> lk(st.mtx);
    blk.u32Handle = st.u32NextPreview++;
    st.mapPreviews.emplace(blk.u32Handle, std::move(p));
    return BP_OK;
}

uint32_t PreviewPlay(Preview &p, const DRV_SNAP_PREVIEW_PLAY_S &blk)
{
    // Time played so far is settled at the old dwell time before a new one is set.
    Advance(p);
    const uint64_t u64Now = SYS_ClockMonoMs();
    switch (blk.s32Code) {
    case DRV_SNAP_PREVIEW_PLAY:
        p.u32DwellMs = blk.u32Value != 0 ? blk.u32Value : kDefaultDwellMs;
        // Play gives the current picture its full time again, even after a hold. On an ended
        // preview it only stores the dwell time and still answers OK.
        if (!p.bEnded) {
            p.bPlaying = true;
            p.u64SinceMs = u64Now;
        }
        return BP_OK;
    case DRV_SNAP_PREVIEW_STEP:
        p.bPlaying = false;
        // On the last picture a step only holds; there is no wrap to the first.
        if (p.u32Index + 1 < p.vecNames.size())
            p.u32Index++;
        p.u64SinceMs = u64Now;
        return BP_OK;
    default:
        return BP_E_PARAM;
    }
}

} // namespace

// When *pbKnown stays false the return value is no answer to the command, and the caller has to
// look elsewhere. When it is true the result stands, errors included.
uint32_t DRV_SnapBackupCommand(bool bVod, uint32_t u32Cmd, uint8_t *pu8Block, uint32_t u32Len, bool *pbKnown)
{
    // Smallest block length for each command, checked before the block is read as its struct. A
    // new command needs an entry here as well as a case in the switch below.
    static const std::map<uint32_t, uint32_t> s_mapLen = {
        {DRV_VOD_SNAP_BACKUP_SETUP, sizeof(DRV_SNAP_WHOLE_SETUP_S)},
        {DRV_VOD_SNAP_BACKUP_START, sizeof(DRV_SNAP_BACKUP_S)},
        {DRV_VOD_SNAP_BACKUP_CANCEL, sizeof(DRV_VOD_TASK_S)},
        {DRV_VOD_SNAP_BACKUP_PROGRESS, sizeof(DRV_SNAP_BACKUP_PROGRESS_S)},
        {DRV_VOD_SNAP_PREVIEW_SETUP, sizeof(DRV_SNAP_PREVIEW_S)},
        {DRV_VOD_SNAP_PREVIEW_PLAY, sizeof(DRV_SNAP_PREVIEW_PLAY_S)},
    };
    PicBackupState &st = PicBackupGet();
    *pbKnown = false;
    if (!bVod) {
        if (u32Cmd != DRV_SNAP_PIC_INFO)
            return BP_E_NOTSUPP;
        *pbKnown = true;
        if (pu8Block == nullptr || u32Len < sizeof(DRV_SNAP_PIC_INFO_S))
            return BP_E_PARAM;
        auto &stI = DrvBlockAs<DRV_SNAP_PIC_INFO_S>(pu8Block);
        // Copied out first, because the same block is then overwritten with the record found.
        const std::string strName = PicNameOf(stI.szName);
        std::string strPath;
        return DrvSnapPicFind(strName, &stI, &strPath) ? static_cast<uint32_t>(BP_OK) : BP_E_NOTFOUND;
    }
    /* Hold and stop reach a preview by its handle; other handles are the
     * playback engine's. */
    if (u32Cmd == DRV_VOD_PAUSE || u32Cmd == DRV_VOD_STOP) {
        // Too short to hold a handle, so it cannot be told whose it is; it stays unclaimed.
        if (pu8Block == nullptr || u32Len < sizeof(DRV_VOD_TASK_S))
            return BP_E_NOTSUPP;
        const uint32_t u32Handle = DrvBlockAs<DRV_VOD_TASK_S>(pu8Block).u32Task;
        std::lock_guard<std::mutex> lk(st.mtx);
        auto it = st.mapPreviews.find(u32Handle);
        if (it == st.mapPreviews.end())
            return BP_E_NOTSUPP;
        *pbKnown = true;
        if (u32Cmd == DRV_VOD_STOP) {
            st.mapPreviews.erase(it);
        } else {
            // Settles the position first, so the preview is held on the picture due now and not on
            // the one last computed.
            Advance(it->second);
            it->second.bPlaying = false;
        }
        return BP_OK;
    }
    auto itLen = s_mapLen.find(u32Cmd);
    if (itLen == s_mapLen.end())
        return BP_E_NOTSUPP;
    *pbKnown = true;
    if (pu8Block == nullptr || u32Len < itLen->second)
        return BP_E_PARAM;
    switch (u32Cmd) {
    case DRV_VOD_SNAP_BACKUP_SETUP:
        return WholeSetup(DrvBlockAs<DRV_SNAP_WHOLE_SETUP_S>(pu8Block));
    case DRV_VOD_SNAP_BACKUP_START:
        return PicBackupStart(st, DrvBlockAs<DRV_SNAP_BACKUP_S>(pu8Block));
    case DRV_VOD_SNAP_BACKUP_CANCEL: {
        std::shared_ptr<PicBackup> pb;
        {
            std::lock_guard<std::mutex> lk(st.mtx);
            auto it = st.mapBackups.find(DrvBlockAs<DRV_VOD_TASK_S>(pu8Block).u32Task);
            if (it == st.mapBackups.end())
                return BP_E_NOTFOUND;
            pb = it->second;
            // Erased under the lock but joined after it: other commands need not wait for a copy
            // to finish, and a second cancel of the handle gets "not found".
            st.mapBackups.erase(it);
        }
        PicBackupStop(pb);
        return BP_OK;
    }
    case DRV_VOD_SNAP_BACKUP_PROGRESS: {
        auto &blk = DrvBlockAs<DRV_SNAP_BACKUP_PROGRESS_S>(pu8Block);
        std::lock_guard<std::mutex> lk(st.mtx);
        // Finished and failed backups still answer here until a cancel or a reset takes them out
        // of the table.
        auto it = st.mapBackups.find(blk.u32Handle);
        if (it == st.mapBackups.end())
            return BP_E_NOTFOUND;
        const PicBackup &b = *it->second;
        blk.u32Total = static_cast<uint32_t>(b.vecSrc.size());
        blk.u32Done = std::min<uint32_t>(b.u32Done, blk.u32Total);
        blk.u32State = b.u32State;
        return BP_OK;
    }
    case DRV_VOD_SNAP_PREVIEW_SETUP:
        return PreviewSetup(st, DrvBlockAs<DRV_SNAP_PREVIEW_S>(pu8Block));
    case DRV_VOD_SNAP_PREVIEW_PLAY: {
        const auto &blk = DrvBlockAs<DRV_SNAP_PREVIEW_PLAY_S>(pu8Block);
        std::lock_guard<std::mutex> lk(st.mtx);
        auto it = st.mapPreviews.find(blk.u32Handle);
        if (it == st.mapPreviews.end())
            return BP_E_NOTFOUND;
        return PreviewPlay(it->second, blk);
    }
    default:
        return BP_E_NOTSUPP;
    }
}

// Brings the preview up to date before reporting, so asking can itself move it on or end it. An
// unknown handle gives the default record with bFound false.
DRV_SNAP_PREVIEW_INFO_S DRV_SnapPreviewInfo(uint32_t u32Handle)
{
    DRV_SNAP_PREVIEW_INFO_S stInfo;
    PicBackupState &st = PicBackupGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    auto it = st.mapPreviews.find(u32Handle);
    if (it == st.mapPreviews.end())
        return stInfo;
    Preview &p = it->second;
    Advance(p);
    stInfo.bFound = true;
    stInfo.u32Id = p.u32Id;
    stInfo.u32Option = p.u32Option;
    stInfo.u32Count = static_cast<uint32_t>(p.vecNames.size());
    stInfo.u32Index = p.u32Index;
    stInfo.strName = p.vecNames[p.u32Index];
    stInfo.bPlaying = p.bPlaying;
    stInfo.bEnded = p.bEnded;
    stInfo.u32DwellMs = p.u32DwellMs;
    stInfo.bAreas = !p.vecAreas.empty();
    if (stInfo.bAreas)
        memcpy(stInfo.au16Area, p.vecAreas[p.u32Index].data(), sizeof(stInfo.au16Area));
    return stInfo;
}

uint32_t DRV_SnapPreviewCount()
{
    PicBackupState &st = PicBackupGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    return static_cast<uint32_t>(st.mapPreviews.size());
}

uint32_t DRV_SnapBackupCount()
{
    PicBackupState &st = PicBackupGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    return static_cast<uint32_t>(st.mapBackups.size());
}

void DRV_SnapBackupReset()
{
    PicBackupState &st = PicBackupGet();
    // The references are moved out of the table first, so the joins below run without its lock.
    std::vector<std::shared_ptr<PicBackup>> vec;
    {
        std::lock_guard<std::mutex> lk(st.mtx);
        for (auto &[u32, pb] : st.mapBackups)
            vec.push_back(pb);
        st.mapBackups.clear();
        st.mapPreviews.clear();
    }
    // Every backup is told to stop before the first join, so they wind down side by side rather
    // than one after another.
    for (auto &pb : vec) {
        std::lock_guard<std::mutex> lk(pb->mtx);
        pb->bStop = true;
        pb->cv.notify_all();
    }
    for (auto &pb : vec)
        if (pb->th.joinable())
            pb->th.join();
}

// Only raises the flag and wakes the threads; each one removes its copies and sets state 2 itself,
// possibly after this returns. The entries stay in the table, so clients can still read the
// failure.
void DRV_SnapBackupLost(const std::string &strRoot)
{
    PicBackupState &st = PicBackupGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    // Finished backups keep their state. The path test works as in InRoot: losing "/mnt/a" does
    // not touch a backup into "/mnt/ab".
    for (auto &[u32, pb] : st.mapBackups)
        if (pb->u32State == 0 && (pb->strDir == strRoot || pb->strDir.rfind(strRoot + "/", 0) == 0)) {
            std::lock_guard<std::mutex> lkB(pb->mtx);
            pb->bLost = true;
            pb->cv.notify_all();
        }
}
