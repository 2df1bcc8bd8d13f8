/*
 * Recording streams of the simulated store: the command order of a stream,
 * its media taken from the tap of the mixer that carries the channel,
 * depacketised (H.264 and H.265 over RTP) into access units and written as
 * they came into MPEG-TS segments with a frame index; segments, events and
 * point-of-sale texts go to the disk's index.
 */
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <span>
#include <thread>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_types.h"
#include "platform/drv/drv_av.h"
#include "platform/drv/drv_media.h"
#include "platform/drv/drv_rtp_depack.h"
#include "platform/drv/drv_stor_internal.h"
#include "platform/drv/drv_stream_internal.h"
#include "platform/drv/drv_ts_mux.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_path.h"

namespace {

enum { ST_SETUP = 0, ST_STARTED = 1, ST_STOPPED = 2 };

constexpr uint64_t kSilenceMs = 3000;       /* no packet this long: no source */
constexpr uint64_t kPumpMs = 200;           /* the store takes from its taps this often */
constexpr int64_t kDriftUs = 2000000;       /* re-anchor the RTP clock past this */
constexpr size_t kRingBytesMax = 64u << 20; /* pre-record ring bound */

struct Frame {
    int64_t s64Us;
    bool bKey;
    std::vector<uint8_t> vecData; /* Annex B */
    bool bSps;                    /* carries its own parameter sets */
};

/* A frame index record waiting for its frame to reach the file. */
struct IdxPending {
    uint8_t au8Rec[16];
    uint64_t u64End; /* file offset just past the frame */
    uint32_t u32Sec;
};

/* A segment being written. Its files' side (the writer's buffer, the frame
 * index) is also reached by a record search's flush, which never takes the
 * store's lock: that side is guarded by mtxFile, held for file writes only,
 * never across a write of the index (a commit may take seconds on a busy
 * disk). The rest is the store's, under its lock; what a flush reads of it
 * never changes once the segment is open. */
struct Segment {
    std::mutex mtxFile;
    DrvTsMux stMux; /* owns the media file's descriptor (mtxFile) */
    int s32Idx = -1;                  /* mtxFile */
    std::vector<IdxPending> vecIdx;   /* mtxFile */
    std::atomic<uint32_t> u32End{0};  /* second of the newest frame in the index; written under mtxFile */
    uint64_t u64IdxUnbooked = 0;      /* frame index bytes not yet in the disk's use (mtxFile) */
    int s32FlushErrno = 0;            /* a flush's write failed: the writer ends the segment (mtxFile) */
    bool bClosed = false;             /* its files are closed: nothing more to flush (mtxFile) */
    /* fixed once open */
    StorDisk *pDisk = nullptr;
    std::shared_ptr<StorRowsNow> pNow; /* its disk's */
    int64_t s64Row = -1;
    uint32_t u32ResId = 0;
    uint32_t u32Copy = 0;
    std::string strName;
    std::string strPath;
    uint32_t u32Begin = 0;
    uint64_t u64Bits = 0;
    int64_t s64FirstUs = 0;
    /* the store's */
    int64_t s64LastUs = 0;     /* newest frame written (never falls) */
    int64_t s64LastDts = -1;
    uint64_t u64Bytes = 0;     /* media bytes counted into the disk's use */
    uint64_t u64SyncMs = 0;    /* last row update, platform ms */
};

using StreamKey = uint64_t; /* copy << 32 | res id */

struct Stream {
    StreamKey key = 0;
    SR_STREAM_INFO_S stInfo = {};
    int s32State = ST_SETUP;
    uint32_t u32ResId = 0;
    uint32_t u32Copy = 0;
    DrvRtpDepack stDep;
    /* clock */
    bool bAnchored = false;
    int64_t s64AnchorUs = 0, s64AnchorExt = 0, s64Ext = 0;
    uint32_t u32LastTs = 0;
    /* output */
    std::deque<Frame> dqRing;
    size_t ulRingBytes = 0;
    std::shared_ptr<Segment> pSeg; /* also held by a flush under way */
    uint32_t u32SegSeq = 0;
    int64_t s64PrevEndUs = 0; /* newest frame of the segment before */
    bool bSplit = false;    /* start a new segment at the next key frame */
    bool bFull = false;     /* strategy 1 stopped writing */
    bool bWriteFail = false; /* the last write failed; retried at u64RetryMs */
    uint64_t u64RetryMs = 0;
    uint32_t u32Failures = 0; /* failed spells in a row: the retry pace */
    uint64_t u64LastMediaMs = 0;
    bool bEverMedia = false;
    uint64_t u64Frames = 0;
    /* a local analog channel's clip loop */
    bool bClipRun = false;
    int64_t s64ClipBaseUs = 0; /* real time of the clip's start in this loop */
    size_t ulClipNext = 0;
};

/* Guarded by StorState::mtx; never destroyed: the detached pump thread
 * may still look at it while the process exits. */
std::map<StreamKey, std::unique_ptr<Stream>> &g_mapStreams = *new std::map<StreamKey, std::unique_ptr<Stream>>;

/* The streams as a search's flush finds them without the store's lock:
 * each one's open segment, nullptr between segments. Kept by the store
 * (under its lock) as streams and segments come and go; its mutex is taken
 * after the store's, never before, and held for a look-up only. */
struct FlushBook {
    std::mutex mtx;
    std::map<StreamKey, std::shared_ptr<Segment>> map;
};
FlushBook &g_stFlushBook = *new FlushBook;

void BookSet(StreamKey key, std::shared_ptr<Segment> pSeg)
{
    std::lock_guard<std::mutex> lk(g_stFlushBook.mtx);
    g_stFlushBook.map[key] = std::move(pSeg);
}

void BookErase(StreamKey key)
{
    std::lock_guard<std::mutex> lk(g_stFlushBook.mtx);
    g_stFlushBook.map.erase(key);
}
bool g_bThread = false;
bool g_bShutdown = false; /* DRV_SRShutdown: nothing is written any more */

uint32_t ResIdOf(uint8_t u8Type, uint8_t u8Slot, uint8_t u8Port, uint8_t u8Chan)
{
    return (static_cast<uint32_t>(u8Type) << 24) | (static_cast<uint32_t>(u8Slot) << 16) |
           (static_cast<uint32_t>(u8Port) << 8) | u8Chan;
}

StreamKey RecKeyOf(const SR_STREAM_INFO_S &st)
{
    uint64_t u64Copy = st.u32DiskCmd == 2 ? 2 : 0;
    return (u64Copy << 32) | ResIdOf(st.u8ChanType, st.u8SlotId, st.u8PortId, st.u8ChanId);
}

std::string GroupOf(const char *psz)
{
    return std::string(psz, strnlen(psz, 16));
}

/* Media stream (from 1) of the live path that a stream type records. */
uint8_t MediaStreamOf(uint8_t u8Type)
{
    switch (u8Type) {
    case DRV_SR_TYPE_CAM_SUB:
    case DRV_SR_TYPE_LOCAL_SUB:
        return 2;
    case DRV_SR_TYPE_THIRD:
        return 3;
    case DRV_SR_TYPE_ANR:
        return 4;
    default:
        return 1;
    }
}

/* ---- Segments ----
 * A segment's row is inserted (being written) before its file exists and
 * its files are removed before its row: a crash leaves no file the index
 * does not know. Its frame index holds only frames already in the file,
 * and its row learns end and size at key frames, so the search loses at
 * most the frames since; mounting repairs the rest from the frame index
 * (drv_stor_repair.cpp). */

constexpr uint64_t kSyncMs = 2000;         /* row updates at key frames, this far apart at least */
constexpr uint64_t kSyncMaxMs = 10000;     /* ... and at any frame this long after the last */
constexpr uint64_t kRetryMs = 2000;        /* a failed write: next try after this, doubled */
constexpr uint64_t kRetryMaxMs = 30000;

/* The writer holds this much of a segment before a write: 64 KiB makes
 * write calls rare already, and every open segment keeps its buffer. */
constexpr size_t kMediaBufBytes = 64 * 1024;

/* Opens the segment's media file under its writer; false leaves nothing
 * open (errno tells why). */
bool MediaOpen(Segment &g, int s32Codec)
{
    const int s32Fd = open(g.strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (s32Fd < 0)
        return false;
    if (!g.stMux.Open(s32Fd, s32Codec, kMediaBufBytes)) {
        const int s32Errno = errno;
        (void)g.stMux.Close();
        errno = s32Errno;
        return false;
    }
    return true;
}

/* Closes the media file; what the writer's buffer still holds is not
 * written. false: the close failed. */
bool MediaClose(Segment &g)
{
    return g.stMux.Close();
}

/* Bytes of the segment that have reached its file (the writer buffers the
 * rest). Caller holds g.mtxFile. */
uint64_t InFile(const Segment &g)
{
    return g.stMux.InFile();
}

/* Writes the waiting index records whose frames lie wholly in the file.
 * Caller holds g.mtxFile. */
bool WriteIdx(Segment &g, uint64_t u64InFile)
{
    size_t n = 0;
    while (n < g.vecIdx.size() && g.vecIdx[n].u64End <= u64InFile)
        n++;
    if (n == 0)
        return true;
    std::vector<uint8_t> vec(n * 16);
    uint32_t u32End = g.u32End.load();
    for (size_t i = 0; i < n; i++) {
        memcpy(vec.data() + i * 16, g.vecIdx[i].au8Rec, 16);
        u32End = std::max(u32End, g.vecIdx[i].u32Sec);
    }
    g.u32End.store(u32End);
    g.vecIdx.erase(g.vecIdx.begin(), g.vecIdx.begin() + static_cast<std::ptrdiff_t>(n));
    if (g.s32Idx < 0 || write(g.s32Idx, vec.data(), vec.size()) != static_cast<ssize_t>(vec.size()))
        return false;
    g.u64IdxUnbooked += vec.size();
    return true;
}

/* The frame index bytes written since go into the disk's use. Caller holds
 * the store's lock and g.mtxFile. */
void BookIdx(Segment &g)
{
    g.pDisk->u64UsedRaw += std::exchange(g.u64IdxUnbooked, 0);
}

/* The segment as it stands now, for the searches (its row lags). Caller
 * holds g.mtxFile. */
void ShowOpen(Segment &g)
{
    const StorOpenRow stRow{g.u32ResId, g.u32Copy, g.u32Begin, std::max(g.u32End.load(), g.u32Begin), g.u64Bits,
                            InFile(g)};
    StorNowShowOpen(*g.pNow, g.s64Row, &stRow);
}

/* Everything the writer holds goes to the file, the frames to the index
 * and end and size to the row; the row's write holds no file lock. */
bool SyncSegment(Segment &g)
{
    uint64_t u64InFile = 0;
    {
        std::lock_guard<std::mutex> lk(g.mtxFile);
        if (!g.stMux.Flush() || !WriteIdx(g, InFile(g)))
            return false;
        BookIdx(g);
        u64InFile = InFile(g);
    }
    g.u64SyncMs = SYS_ClockMonoMs();
    StorDisk &d = *g.pDisk;
    if (!StorIdxUpdateSegment(d, g.s64Row, g.u32End.load(), u64InFile, false)) {
        errno = 0; /* the index refused it */
        return false;
    }
    /* The index takes writes again: what it refused before. */
    StorIdxRetry(d);
    return true;
}

uint64_t FileSize(const std::string &strPath)
{
    struct stat stSt;
    return stat(strPath.c_str(), &stSt) == 0 ? static_cast<uint64_t>(stSt.st_size) : 0;
}

/* Ends the open segment; false when a write failed on the way (what
 * reached the disk is still kept and indexed). */
bool CloseSegment(Stream &s)
{
    if (s.pSeg == nullptr)
        return true;
    Segment &g = *s.pSeg;
    StorDisk &d = *g.pDisk;
    BookSet(s.key, nullptr);
    bool bOk = true;
    {
        std::lock_guard<std::mutex> lk(g.mtxFile);
        bOk = g.s32FlushErrno == 0 && g.stMux.Flush();
        bOk = WriteIdx(g, bOk ? UINT64_MAX : InFile(g)) && bOk;
        bOk = MediaClose(g) && bOk;
        if (g.s32Idx >= 0)
            close(g.s32Idx);
        g.s32Idx = -1;
        g.bClosed = true;
        BookIdx(g);
    }
    /* The disk's use follows the file's real size. */
    const uint64_t u64Size = FileSize(g.strPath);
    d.u64UsedRaw = d.u64UsedRaw + u64Size >= g.u64Bytes ? d.u64UsedRaw + u64Size - g.u64Bytes : 0;
    const uint32_t u32Last = g.u32End.load();
    if (u32Last == 0) {
        /* Not one frame reached the file: nothing to find or play. */
        StorIdxDeleteSegment(d, StorSegRow{g.s64Row, s.u32ResId, s.u32Copy, g.u32Begin, g.u32Begin, g.u64Bits,
                                           g.strName, u64Size, false});
    } else {
        const uint32_t u32End = std::max(u32Last, g.u32Begin);
        if (StorIdxUpdateSegment(d, g.s64Row, u32End, u64Size, true)) {
            StorIdxShowOpen(d, g.s64Row, nullptr);
        } else {
            /* shown as it ended until its row learns it */
            const StorOpenRow stRow{g.u32ResId, g.u32Copy, g.u32Begin, u32End, g.u64Bits, u64Size};
            StorIdxShowOpen(d, g.s64Row, &stRow);
            d.vecUnsynced.emplace_back(g.s64Row, u32End, u64Size);
            bOk = false;
        }
        s.s64PrevEndUs = g.s64LastUs;
    }
    s.pSeg.reset();
    return bOk;
}

/* The disk a stream writes to: a writable disk of its group (redundancy
 * copies: a redundancy disk), the one with the most free space; a disk
 * whose writes fail only when no other is left. */
StorDisk *PickDisk(StorState &st, const Stream &s)
{
    StorDisk *pBest = nullptr;
    uint64_t u64BestFree = 0;
    const std::string strGroup = GroupOf(s.stInfo.szResCode);
    for (auto &pd : st.vecDisks) {
        if (!StorDiskUsable(*pd) || pd->u32Use != 0)
            continue;
        if (s.u32Copy == 2 ? pd->u32Proper != 2 : pd->u32Proper != 0)
            continue;
        if (s.u32Copy != 2 && st.bGroupsOn && pd->strGroup != strGroup)
            continue;
        uint64_t u64Used = StorDiskUsed(*pd);
        uint64_t u64Free = u64Used >= pd->u64Capacity ? 0 : pd->u64Capacity - u64Used;
        const bool bBetter = pBest == nullptr || (pBest->bWriteFail && !pd->bWriteFail) ||
                             (pBest->bWriteFail == pd->bWriteFail && u64Free > u64BestFree);
        if (bBetter) {
            pBest = pd.get();
            u64BestFree = u64Free;
        }
    }
    return pBest;
}

bool OpenSegment(StorState &st, Stream &s, int64_t s64Us)
{
    StorDisk *pd = PickDisk(st, s);
    if (pd == nullptr || s.stDep.s32Codec == DRV_CODEC_NONE)
        return false;
    auto pg = std::make_shared<Segment>();
    pg->pDisk = pd;
    pg->pNow = pd->pNow;
    pg->u32Begin = static_cast<uint32_t>(s64Us / 1000000);
    pg->s64FirstUs = pg->s64LastUs = s64Us;
    pg->u64Bits = s.stInfo.u64RecType;
    pg->u32ResId = s.u32ResId;
    pg->u32Copy = s.u32Copy;
    char acName[64];
    snprintf(acName, sizeof(acName), "%u-%03u-%c-%u-%u.ts", s.stInfo.u8ChanType, s.stInfo.u8ChanId + 1u,
             s.u32Copy == 2 ? 'r' : 'n', pg->u32Begin, ++s.u32SegSeq);
    pg->strName = acName;
    pg->strPath = pd->strDir + "/" + pg->strName;
    pg->s64Row = StorIdxAddSegment(*pd, s.u32ResId, s.u32Copy, pg->u32Begin, pg->u64Bits, pg->strName);
    if (pg->s64Row < 0) {
        errno = 0; /* the index refused it */
        return false;
    }
    StorIdxRetry(*pd);
    StorSegRow stRow{pg->s64Row, s.u32ResId, s.u32Copy, pg->u32Begin, pg->u32Begin, pg->u64Bits, pg->strName, 0, false};
    bool bOk = MediaOpen(*pg, s.stDep.s32Codec);
    const std::string strIdx = StorIdxNameOf(pg->strPath);
    if (bOk) {
        pg->s32Idx = open(strIdx.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        bOk = pg->s32Idx >= 0;
    }
    if (!bOk) {
        (void)MediaClose(*pg);
        StorIdxDeleteSegment(*pd, stRow);
        return false;
    }
    pg->u64SyncMs = SYS_ClockMonoMs();
    {
        std::lock_guard<std::mutex> lk(pg->mtxFile);
        ShowOpen(*pg);
    }
    BookSet(s.key, pg);
    s.pSeg = std::move(pg);
    s.bSplit = false;
    return true;
}

/* Open segments of every stream, by disk and row: overwrite never takes
 * them. */
bool IsOpenRow(const StorDisk *pd, int64_t s64Row)
{
    for (auto &[key, ps] : g_mapStreams)
        if (ps->pSeg != nullptr && ps->pSeg->pDisk == pd && ps->pSeg->s64Row == s64Row)
            return true;
    return false;
}

/* The stream whose open segment on the group's disks began first. */
Stream *OldestOpen(StorState &st, const StorDisk &dGroup, bool bQuota, const Stream &s)
{
    Stream *pOld = nullptr;
    for (auto &[key, ps] : g_mapStreams) {
        if (ps->pSeg == nullptr || (bQuota && ps.get() != &s))
            continue;
        if (st.bGroupsOn && ps->pSeg->pDisk->strGroup != dGroup.strGroup)
            continue;
        if (pOld == nullptr || ps->pSeg->u32Begin < pOld->pSeg->u32Begin)
            pOld = ps.get();
    }
    return pOld;
}

/* Room on the disk of the open segment, for u64Need more bytes (counted):
 * strategy 0 removes the oldest unlocked closed segments (the channel's at
 * its quota, the group's when full) and, when only segments being written
 * are left, closes the oldest of them so the next turn can take it;
 * strategy 1 stops writing. */
void KeepRoom(StorState &st, Stream &s, uint64_t u64Need = 0)
{
    StorDisk &dHome = *s.pSeg->pDisk;
    const uint64_t u64Quota = static_cast<uint64_t>(s.stInfo.u32Cap) << 30;
    for (int i = 0; i < 64 && s.pSeg != nullptr; i++) {
        uint64_t u64ChanUsed = 0;
        if (u64Quota != 0)
            for (const StorSegRow &r : StorIdxSegments(dHome))
                if (r.u32ResId == s.u32ResId && r.u32Copy == s.u32Copy)
                    u64ChanUsed += (r.s64Id == s.pSeg->s64Row ? s.pSeg->u64Bytes : r.u64Size) * StorScale();
        bool bQuota = u64Quota != 0 && u64ChanUsed >= u64Quota;
        bool bFull = StorDiskUsed(dHome) + u64Need >= dHome.u64Capacity;
        StorCheckNearFull(st, dHome);
        if (!bQuota && !bFull)
            return;
        if (st.u32FullStrategy == 1) {
            (void)CloseSegment(s);
            s.bFull = true;
            if (bFull)
                StorRaiseFullAlarm(st, dHome, 411);
            return;
        }
        /* Oldest unlocked closed segment: the channel's at its quota, else
         * any on the group's disks. */
        StorDisk *pOldDisk = nullptr;
        StorSegRow stOld{};
        bool bFound = false;
        for (auto &pd : st.vecDisks) {
            if (!pd->bPlugged || pd->pDb == nullptr)
                continue;
            if (st.bGroupsOn && pd->strGroup != dHome.strGroup)
                continue;
            for (const StorSegRow &r : StorIdxSegments(*pd)) {
                if (r.bLocked || IsOpenRow(pd.get(), r.s64Id))
                    continue;
                if (bQuota && (r.u32ResId != s.u32ResId || r.u32Copy != s.u32Copy))
                    continue;
                if (!bFound || r.u32Begin < stOld.u32Begin) {
                    stOld = r;
                    pOldDisk = pd.get();
                    bFound = true;
                }
                break; /* rows come by begin: the first free one is the disk's oldest */
            }
        }
        if (bFound) {
            StorIdxDeleteSegment(*pOldDisk, stOld);
            continue;
        }
        Stream *pOldest = OldestOpen(st, dHome, bQuota, s);
        if (pOldest == nullptr || pOldest->pSeg->u32End.load() == 0)
            return;
        (void)CloseSegment(*pOldest);
    }
}

/* A write to disk d failed (errno tells why): the stream reports not
 * recording, the disk's error alarm is raised, and the next segment is
 * tried later, each failed try of a spell waiting twice as long. */
void MarkFailing(StorState &st, Stream &s, StorDisk &d, const char *pszWhat, const std::string &strName)
{
    const int s32Errno = errno;
    s.u64RetryMs = SYS_ClockMonoMs() + std::min(kRetryMaxMs, kRetryMs << std::min<uint32_t>(s.u32Failures, 4));
    s.u32Failures++;
    if (!s.bWriteFail)
        BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Recording write failed (%s) on disk %u-%u, segment %s: %s",
               pszWhat, d.u32DeuId, d.u32Slot, strName.c_str(),
               s32Errno != 0 ? strerror(s32Errno) : "the index refused it");
    s.bWriteFail = true;
    StorDiskWriteFailed(st, d, true, s32Errno);
}

/* A write of the open segment failed: it ends with what reached the disk. */
void FailWrite(StorState &st, Stream &s, const char *pszWhat)
{
    StorDisk &d = *s.pSeg->pDisk;
    const std::string strName = s.pSeg->strName;
    const int s32Errno = errno;
    (void)CloseSegment(s);
    errno = s32Errno;
    MarkFailing(st, s, d, pszWhat, strName);
}

/* Presentation time of a frame in the stream's record: never before the
 * frame written last (a re-anchored camera clock steps back by up to
 * kDriftUs), so rows stay in time order. */
int64_t RecordUs(const Stream &s, int64_t s64Us)
{
    const int64_t s64Last = s.pSeg != nullptr ? s.pSeg->s64LastUs : s.s64PrevEndUs;
    return s64Us < s64Last && s64Last - s64Us <= 2 * kDriftUs ? s64Last : s64Us;
}

void RecWriteFrame(StorState &st, Stream &s, const Frame &f)
{
    if (s.bFull || g_bShutdown)
        return;
    int64_t s64Us = RecordUs(s, f.s64Us);
    const uint64_t u64SegMax = static_cast<uint64_t>(std::max<int64_t>(SYS_BoardGetInt("stor_segment_s", 300), 1));
    /* A clock set back far (RecordUs let it through) starts a new segment.
     * A segment at its length waits while the index's checkpoint ends a
     * pass (a few seconds), as the rows' progress does. */
    if (s.pSeg != nullptr && f.bKey &&
        (s.bSplit || s64Us < s.pSeg->s64LastUs ||
         (static_cast<uint64_t>(s64Us - s.pSeg->s64FirstUs) >= u64SegMax * 1000000 &&
          !StorIdxQuiet(*s.pSeg->pDisk))))
        (void)CloseSegment(s);
    if (s.pSeg != nullptr && (!StorDiskUsable(*s.pSeg->pDisk) || s64Us < s.pSeg->s64LastUs))
        (void)CloseSegment(s);
    if (s.pSeg == nullptr) {
        if (!f.bKey || SYS_ClockMonoMs() < s.u64RetryMs)
            return;
        if (!OpenSegment(st, s, s64Us)) {
            /* A disk was there and refused the new segment (its index or
             * its files): a failing write like any other. */
            const int s32Errno = errno;
            StorDisk *pd = PickDisk(st, s);
            errno = s32Errno;
            if (pd != nullptr && s.stDep.s32Codec != DRV_CODEC_NONE)
                MarkFailing(st, s, *pd, "new segment", "of channel " + std::to_string(s.stInfo.u8ChanId + 1u));
            return;
        }
    }
    /* Parameter sets given out of band go before each key frame so every
     * segment decodes on its own (after the frame's delimiter, which
     * opens the unit). */
    static const uint8_t s_au8Start[4] = {0, 0, 0, 1};
    const bool bParams = f.bKey && !f.bSps && !s.stDep.vecParams.empty();
    size_t ulSize = f.vecData.size();
    if (bParams)
        for (const auto &v : s.stDep.vecParams)
            ulSize += sizeof(s_au8Start) + v.size();
    /* A disk holds no more than its size: room is made (or, under stop,
     * recording stops) before a frame that would not fit, counted as TS
     * packets with room for the PES header and the tables before a key
     * frame. */
    const uint64_t u64Need = (ulSize / 176 + 4) * 188 * StorScale();
    if (StorDiskUsed(*s.pSeg->pDisk) + u64Need >= s.pSeg->pDisk->u64Capacity) {
        KeepRoom(st, s, u64Need);
        if (s.pSeg == nullptr || s.bFull)
            return;
    }
    Segment &g = *s.pSeg;
    std::vector<uint8_t> vecAu;
    std::span<const uint8_t> au(f.vecData);
    if (bParams) {
        const auto itAud = f.vecData.begin() + static_cast<std::ptrdiff_t>(DRV_TsAudLen(s.stDep.s32Codec, au));
        vecAu.reserve(ulSize);
        vecAu.insert(vecAu.end(), f.vecData.begin(), itAud);
        for (const auto &v : s.stDep.vecParams) {
            vecAu.insert(vecAu.end(), s_au8Start, s_au8Start + sizeof(s_au8Start));
            vecAu.insert(vecAu.end(), v.begin(), v.end());
        }
        vecAu.insert(vecAu.end(), itAud, f.vecData.end());
        au = vecAu;
    }
    const int64_t s64Pts = (s64Us - g.s64FirstUs) * 9 / 100 + 126000;
    const int64_t s64Dts = std::max(s64Pts, g.s64LastDts + 1);
    g.s64LastDts = s64Dts;
    int s32Failed = 0; /* errno of a failed write of the files */
    const char *pszFailed = "media";
    {
        std::lock_guard<std::mutex> lk(g.mtxFile);
        if (g.s32FlushErrno != 0) {
            /* a search's flush found the files refusing writes */
            s32Failed = g.s32FlushErrno;
            pszFailed = "frame index";
        } else {
            /* A frame's index offset is where its tables begin. */
            const uint64_t u64Offset = g.stMux.Tell();
            if (g.stMux.WriteFrame(au, f.bKey, std::max(s64Pts, s64Dts), s64Dts)) {
                const uint64_t u64Pos = g.stMux.Tell();
                if (u64Pos > g.u64Bytes) {
                    g.pDisk->u64UsedRaw += u64Pos - g.u64Bytes;
                    g.u64Bytes = u64Pos;
                }
                IdxPending stRec{};
                stRec.u32Sec = static_cast<uint32_t>(s64Us / 1000000);
                const uint32_t au32[2] = {stRec.u32Sec, static_cast<uint32_t>(s64Us / 1000 % 1000)};
                const uint64_t u64Off = u64Offset | (f.bKey ? (1ull << 63) : 0);
                memcpy(stRec.au8Rec, au32, 8);
                memcpy(stRec.au8Rec + 8, &u64Off, 8);
                stRec.u64End = u64Pos;
                g.vecIdx.push_back(stRec);
            } else {
                s32Failed = g.stMux.Error();
            }
        }
    }
    if (s32Failed != 0) {
        errno = s32Failed;
        FailWrite(st, s, pszFailed);
        return;
    }
    g.s64LastUs = s64Us;
    const uint64_t u64Now = SYS_ClockMonoMs();
    const uint64_t u64Since = u64Now - g.u64SyncMs;
    /* while the index's checkpoint ends a pass, a row's progress waits
     * (up to the pace's bound): the log then starts over */
    const bool bQuiet = StorIdxQuiet(*g.pDisk);
    const bool bSync = (f.bKey && u64Since >= kSyncMs && !bQuiet) || u64Since >= kSyncMaxMs;
    if (bSync && bQuiet)
        g.pDisk->pLog->u64QuietRows.fetch_add(1);
    bool bOk = !bSync || SyncSegment(g);
    if (bOk) {
        std::lock_guard<std::mutex> lk(g.mtxFile);
        if (!bSync) {
            bOk = WriteIdx(g, InFile(g));
            BookIdx(g);
        }
        if (bOk)
            ShowOpen(g);
    }
    if (!bOk) {
        FailWrite(st, s, bSync ? "index" : "frame index");
        return;
    }
    s.u64Frames++;
    if (s.bWriteFail && bSync) {
        /* Media, frame index and row reached the disk again. */
        s.bWriteFail = false;
        s.u32Failures = 0;
        StorDiskWriteFailed(st, *g.pDisk, false);
    }
    KeepRoom(st, s);
}

/* ---- Depacketising ---- */

/* A frame's time: the camera's RTP clock, anchored to the arrival of the
 * packet that completed the frame and re-anchored when the two part by
 * more than kDriftUs. Arrival, not the time the store got to it: a store
 * that fell behind (a slow disk, a busy machine) still writes each frame
 * at the time it came, with no hole and no burst where it caught up. */
int64_t FrameUs(Stream &s, uint32_t u32Ts, int64_t s64RecvUs)
{
    int64_t s64Now = s64RecvUs;
    /* A replenishment stream carries a camera's played-back gap: its frames
     * belong at the gap's start time, however fast they arrive. */
    const bool bReplay = s.stInfo.u8ChanType == DRV_SR_TYPE_ANR && s.stInfo.u32StartTime != 0;
    if (bReplay && !s.bAnchored)
        s64Now = static_cast<int64_t>(s.stInfo.u32StartTime) * 1000000;
    if (!s.bAnchored) {
        s.bAnchored = true;
        s.s64Ext = 0;
        s.s64AnchorExt = 0;
        s.s64AnchorUs = s64Now;
    } else {
        s.s64Ext += static_cast<int32_t>(u32Ts - s.u32LastTs);
    }
    s.u32LastTs = u32Ts;
    int64_t s64Us = s.s64AnchorUs + (s.s64Ext - s.s64AnchorExt) * 1000000 / 90000;
    if (!bReplay && (s64Us - s64Now > kDriftUs || s64Now - s64Us > kDriftUs)) {
        s.s64AnchorUs = s64Now;
        s.s64AnchorExt = s.s64Ext;
        s64Us = s64Now;
    }
    return s64Us;
}

void Deliver(StorState &st, Stream &s, Frame &&f)
{
    if (s.s32State == ST_STARTED) {
        RecWriteFrame(st, s, f);
        return;
    }
    /* Not recording: keep the pre-record ring, from a key frame, at most
     * u8PreAlarmTm seconds (and kRingBytesMax) long. */
    const int64_t s64Keep = static_cast<int64_t>(s.stInfo.u8PreAlarmTm) * 1000000;
    if (s64Keep == 0) {
        s.dqRing.clear();
        s.ulRingBytes = 0;
        return;
    }
    if (s.dqRing.empty() && !f.bKey)
        return;
    s.ulRingBytes += f.vecData.size();
    s.dqRing.push_back(std::move(f));
    const int64_t s64Newest = s.dqRing.back().s64Us;
    for (;;) {
        size_t k = 1;
        while (k < s.dqRing.size() && !s.dqRing[k].bKey)
            k++;
        bool bTooOld = k < s.dqRing.size() && s64Newest - s.dqRing[k].s64Us >= s64Keep;
        bool bTooBig = s.ulRingBytes > kRingBytesMax && k < s.dqRing.size();
        if (!bTooOld && !bTooBig)
            break;
        for (size_t i = 0; i < k; i++) {
            s.ulRingBytes -= s.dqRing.front().vecData.size();
            s.dqRing.pop_front();
        }
    }
}

void TakeRtp(StorState &st, Stream &s, const uint8_t *pu8, size_t ulLen, int64_t s64RecvUs)
{
    s.stDep.Take(pu8, ulLen, [&](DRV_RTP_AU_S &&stAu) {
        Frame f{FrameUs(s, stAu.u32Ts, s64RecvUs), stAu.bKey, std::move(stAu.vecData), stAu.bSps};
        Deliver(st, s, std::move(f));
    });
}

/* ---- Local analog channels ----
 * An analog input has no mixer: every local channel loops the clip the
 * board profile names ("analog_clip", a path under the root; any container
 * libavformat reads with H.264 or H.265 video), its frames timed by the
 * platform clock as if a camera sent them. */

struct ClipFrame {
    int64_t s64OffUs; /* from the clip's first frame */
    bool bKey;
    bool bSps;
    std::vector<uint8_t> vecData; /* Annex B */
};

struct AnalogClip {
    int s32Codec = DRV_CODEC_NONE;
    int64_t s64DurUs = 0;
    std::vector<ClipFrame> vecFrames;
};

/* Guarded by StorState::mtx: the clip of each path, loaded once (an empty
 * clip when it could not be read). */
std::map<std::string, std::unique_ptr<AnalogClip>> &g_mapClips = *new std::map<std::string, std::unique_ptr<AnalogClip>>;

bool HasSps(int s32Codec, const std::vector<uint8_t> &v)
{
    for (size_t i = 0; i + 3 < v.size(); i++) {
        if (v[i] != 0 || v[i + 1] != 0 || v[i + 2] != 1)
            continue;
        const uint8_t u8Nal = v[i + 3];
        if (s32Codec == DRV_CODEC_H264 ? (u8Nal & 0x1F) == 7 : ((u8Nal >> 1) & 0x3F) == 33)
            return true;
    }
    return false;
}

void ClipTake(const DrvAv *pAv, AnalogClip &c, const AVPacket *pkt, AVRational stTb, int64_t *ps64First)
{
    const int64_t s64Ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    if (s64Ts == AV_NOPTS_VALUE || pkt->size <= 0)
        return;
    if (*ps64First == AV_NOPTS_VALUE)
        *ps64First = s64Ts;
    ClipFrame f{pAv->av_rescale_q(s64Ts - *ps64First, stTb, AVRational{1, 1000000}),
                (pkt->flags & AV_PKT_FLAG_KEY) != 0, false, std::vector<uint8_t>(pkt->data, pkt->data + pkt->size)};
    f.bSps = HasSps(c.s32Codec, f.vecData);
    if (!c.vecFrames.empty() && f.s64OffUs <= c.vecFrames.back().s64OffUs)
        f.s64OffUs = c.vecFrames.back().s64OffUs + 1000;
    c.vecFrames.push_back(std::move(f));
}

/* libav loaded on first use: a box with no analog channel never maps it. */
void ClipLoad(const std::string &strPath, AnalogClip &c)
{
    const DrvAv *pAv = DrvAvGet();
    if (pAv == nullptr)
        return;
    AVFormatContext *pIn = nullptr;
    if (pAv->avformat_open_input(&pIn, strPath.c_str(), nullptr, nullptr) < 0)
        return;
    AVBSFContext *pBsf = nullptr;
    AVPacket *pkt = pAv->av_packet_alloc();
    const int s32Idx = pAv->avformat_find_stream_info(pIn, nullptr) >= 0
                           ? pAv->av_find_best_stream(pIn, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                           : -1;
    const AVCodecParameters *pPar = s32Idx >= 0 ? pIn->streams[s32Idx]->codecpar : nullptr;
    if (pPar != nullptr && (pPar->codec_id == AV_CODEC_ID_H264 || pPar->codec_id == AV_CODEC_ID_HEVC) && pkt != nullptr) {
        c.s32Codec = pPar->codec_id == AV_CODEC_ID_H264 ? DRV_CODEC_H264 : DRV_CODEC_H265;
        const AVRational stTb = pIn->streams[s32Idx]->time_base;
        bool bOk = true;
        /* Parameter sets kept apart (MP4 and kin): the filter puts them
         * in band, before each key frame. */
        if (pPar->extradata_size > 0 && pPar->extradata[0] == 1) {
            const AVBitStreamFilter *pF =
                pAv->av_bsf_get_by_name(c.s32Codec == DRV_CODEC_H264 ? "h264_mp4toannexb" : "hevc_mp4toannexb");
            bOk = pF != nullptr && pAv->av_bsf_alloc(pF, &pBsf) >= 0 &&
                  pAv->avcodec_parameters_copy(pBsf->par_in, pPar) >= 0;
            if (bOk) {
                pBsf->time_base_in = stTb;
                bOk = pAv->av_bsf_init(pBsf) >= 0;
            }
        }
        int64_t s64First = AV_NOPTS_VALUE;
        while (bOk && pAv->av_read_frame(pIn, pkt) >= 0) {
            if (pkt->stream_index != s32Idx) {
                pAv->av_packet_unref(pkt);
                continue;
            }
            if (pBsf == nullptr) {
                ClipTake(pAv, c, pkt, stTb, &s64First);
                pAv->av_packet_unref(pkt);
                continue;
            }
            if (pAv->av_bsf_send_packet(pBsf, pkt) < 0)
                pAv->av_packet_unref(pkt);
            while (pAv->av_bsf_receive_packet(pBsf, pkt) >= 0) {
                ClipTake(pAv, c, pkt, stTb, &s64First);
                pAv->av_packet_unref(pkt);
            }
        }
    }
    pAv->av_bsf_free(&pBsf);
    pAv->av_packet_free(&pkt);
    pAv->avformat_close_input(&pIn);
    /* Decoding starts at a key frame: what comes before the first is cut. */
    auto itKey = std::find_if(c.vecFrames.begin(), c.vecFrames.end(), [](const ClipFrame &f) { return f.bKey; });
    c.vecFrames.erase(c.vecFrames.begin(), itKey);
    if (c.vecFrames.empty())
        return;
    const int64_t s64Base = c.vecFrames.front().s64OffUs;
    for (ClipFrame &f : c.vecFrames)
        f.s64OffUs -= s64Base;
    const size_t n = c.vecFrames.size();
    const int64_t s64Step = n > 1 ? (c.vecFrames[n - 1].s64OffUs - c.vecFrames[0].s64OffUs) / static_cast<int64_t>(n - 1) : 40000;
    c.s64DurUs = c.vecFrames.back().s64OffUs + std::max<int64_t>(s64Step, 1000);
}

const AnalogClip *ClipOfProfile()
{
    const std::string strName = SYS_BoardGetStr("analog_clip", "");
    if (strName.empty() || strName[0] != '/')
        return nullptr;
    const std::string strPath = SYS_Path(strName.c_str());
    auto &pClip = g_mapClips[strPath];
    if (pClip == nullptr) {
        pClip = std::make_unique<AnalogClip>();
        ClipLoad(strPath, *pClip);
    }
    return pClip->vecFrames.empty() ? nullptr : pClip.get();
}

bool IsLocalStream(const Stream &s)
{
    return s.stInfo.u8ChanType == DRV_SR_TYPE_LOCAL_MAIN || s.stInfo.u8ChanType == DRV_SR_TYPE_LOCAL_SUB;
}

/* Delivers the clip's frames that are due by now; true when any was. A
 * clock that jumped (or a stream that just began) re-anchors the loop at
 * the next frame. */
bool PlayClip(StorState &st, Stream &s)
{
    const AnalogClip *pc = ClipOfProfile();
    if (pc == nullptr)
        return false;
    s.stDep.s32Codec = pc->s32Codec;
    const int64_t s64Now = SYS_ClockRealTimeUs();
    if (s.ulClipNext >= pc->vecFrames.size())
        s.ulClipNext = 0;
    const int64_t s64Due = s.s64ClipBaseUs + pc->vecFrames[s.ulClipNext].s64OffUs;
    if (!s.bClipRun || s64Now - s64Due > kDriftUs || s64Due - s64Now > kDriftUs) {
        s.bClipRun = true;
        s.s64ClipBaseUs = s64Now - pc->vecFrames[s.ulClipNext].s64OffUs;
    }
    bool bAny = false;
    for (size_t n = 0; n < 4 * pc->vecFrames.size() + 100; n++) {
        const ClipFrame &cf = pc->vecFrames[s.ulClipNext];
        const int64_t s64At = s.s64ClipBaseUs + cf.s64OffUs;
        if (s64At > s64Now)
            break;
        Deliver(st, s, Frame{s64At, cf.bKey, cf.vecData, cf.bSps});
        bAny = true;
        if (++s.ulClipNext >= pc->vecFrames.size()) {
            s.ulClipNext = 0;
            s.s64ClipBaseUs += pc->s64DurUs;
        }
    }
    return bAny;
}

/* A turn that took this much or more drained a backlog: once the turns
 * are back to a quarter of it, what the backlog held goes back to the
 * system (freed memory otherwise stays with the allocator's arenas, the
 * peak kept as resident memory for good). */
constexpr size_t kTrimPeakBytes = 16u << 20;
size_t g_ulTurnPeak = 0; /* under StorState::mtx */
constexpr uint64_t kIdxRetryMs = 2000;
uint64_t g_u64IdxRetryMs = 0; /* platform ms of the last retry of what the indexes refused (StorState::mtx) */

void PumpLocked(StorState &st)
{
    const uint64_t u64Now = SYS_ClockMonoMs();
    std::vector<DrvSdPktRef> vecPkts;
    size_t ulTurn = 0;
    for (auto &[key, ps] : g_mapStreams) {
        Stream &s = *ps;
        if (s.pSeg != nullptr) {
            int s32Errno = 0;
            {
                std::lock_guard<std::mutex> lk(s.pSeg->mtxFile);
                s32Errno = s.pSeg->s32FlushErrno;
            }
            if (s32Errno != 0) {
                /* a search's flush found the files refusing writes */
                errno = s32Errno;
                FailWrite(st, s, "frame index");
            }
        }
        auto it = st.mapSources.find({static_cast<uint8_t>(s.stInfo.u8ChanId + 1), MediaStreamOf(s.stInfo.u8ChanType)});
        vecPkts.clear();
        bool bVideo = false;
        if (it != st.mapSources.end() && it->second != 0) {
            s.stDep.LoadParams(it->second);
            DrvSdTapTakeRefs(it->second, &vecPkts, SIZE_MAX);
        } else if (IsLocalStream(s)) {
            bVideo = PlayClip(st, s);
        }
        for (const DrvSdPktRef &p : vecPkts) {
            ulTurn += p.Len();
            if (p.Slot() == DRV_SD_SLOT_VIDEO_RTP) {
                TakeRtp(st, s, p.Data(), p.Len(), p.RecvUs());
                bVideo = true;
            }
        }
        if (bVideo) {
            s.u64LastMediaMs = u64Now;
            s.bEverMedia = true;
        } else if (s.bEverMedia && u64Now - s.u64LastMediaMs >= kSilenceMs && s.pSeg != nullptr) {
            /* The source went away: the segment ends; media that returns
             * opens a new one by itself. */
            (void)CloseSegment(s);
            s.bAnchored = false;
            s.bClipRun = false;
        }
    }
    vecPkts.clear();
    /* What an index refused (a full file system) is tried again at the
     * disk's next write that succeeds, and at this pace besides, so that a
     * disk nothing records to any more gets there too. */
    if (u64Now - g_u64IdxRetryMs >= kIdxRetryMs) {
        g_u64IdxRetryMs = u64Now;
        for (auto &pd : st.vecDisks)
            if (pd->bPlugged && pd->pDb != nullptr && StorIdxRetryDue(*pd))
                StorIdxRetry(*pd);
    }
    g_ulTurnPeak = std::max(g_ulTurnPeak, ulTurn);
    if (g_ulTurnPeak >= kTrimPeakBytes && ulTurn <= g_ulTurnPeak / 4) {
        g_ulTurnPeak = ulTurn;
        (void)malloc_trim(0);
    }
}

/* The pump's wake-up: the taps took DRV_SD_TAP_WAKE_BYTES since its last
 * turn. Never destroyed, as the thread that waits on it. */
struct PumpWake {
    std::mutex mtx;
    std::condition_variable cv;
    bool bDue = false;
};
PumpWake &PumpWakeGet()
{
    static PumpWake &s_st = *new PumpWake;
    return s_st;
}

void WakePump()
{
    PumpWake &w = PumpWakeGet();
    {
        std::lock_guard<std::mutex> lk(w.mtx);
        w.bDue = true;
    }
    w.cv.notify_one();
}

/* Every kPumpMs from the last start, not kPumpMs after the last end: a
 * turn that took long on a busy machine does not stretch the period (the
 * queues would hold that much more); a turn past its time runs at once.
 * Sooner when the taps hold DRV_SD_TAP_WAKE_BYTES: what waits in them is
 * bounded by bytes, whatever the number of channels, not only by time. */
void PumpThread()
{
    PumpWake &w = PumpWakeGet();
    DrvSdSetTapWake(WakePump);
    uint64_t u64Next = SYS_ClockMonoMs();
    for (;;) {
        const uint64_t u64Now = SYS_ClockMonoMs();
        if (u64Next + kPumpMs <= u64Now || u64Next > u64Now + kPumpMs)
            u64Next = u64Now;
        else
            u64Next += kPumpMs;
        {
            std::unique_lock<std::mutex> lk(w.mtx);
            while (!w.bDue && SYS_ClockMonoMs() < u64Next)
                (void)SYS_ClockWaitUntil(w.cv, lk, u64Next);
            w.bDue = false;
        }
        DrvSdTapArrivedReset();
        DRV_SRPump();
    }
}

Stream *FindByChan(const uint8_t au8Chan[4], bool bRedun, bool bUsePort)
{
    for (auto &[key, ps] : g_mapStreams) {
        const SR_STREAM_INFO_S &i = ps->stInfo;
        if (i.u8ChanType == au8Chan[0] && i.u8SlotId == au8Chan[1] && (!bUsePort || i.u8PortId == au8Chan[2]) &&
            i.u8ChanId == au8Chan[3] && (ps->u32Copy == 2) == bRedun)
            return ps.get();
    }
    return nullptr;
}

/* The disk an index entry of a channel goes to: the one it records on, else
 * the disk a new segment would take. */
StorDisk *IndexDiskFor(StorState &st, Stream *ps, const std::string &strGroup)
{
    if (ps != nullptr && ps->pSeg != nullptr)
        return ps->pSeg->pDisk;
    if (ps != nullptr)
        return PickDisk(st, *ps);
    for (auto &pd : st.vecDisks)
        if (StorDiskUsable(*pd) && pd->u32Use == 0 && pd->u32Proper == 0 &&
            (!st.bGroupsOn || pd->strGroup == strGroup))
            return pd.get();
    return nullptr;
}

uint32_t StreamCmd(StorState &st, uint32_t u32Cmd, uint8_t *pu8)
{
    SR_STREAM_INFO_S stInfo;
    memcpy(&stInfo, pu8, sizeof(stInfo));
    if (stInfo.u32DiskCmd > 2)
        return BP_E_PARAM;
    const StreamKey key = RecKeyOf(stInfo);
    auto it = g_mapStreams.find(key);
    Stream *ps = it == g_mapStreams.end() ? nullptr : it->second.get();
    const uint32_t u32Word = (static_cast<uint32_t>(stInfo.u8ChanType) << 24) | stInfo.u8ChanId;
    switch (u32Cmd) {
    case DRV_SR_SETUP_STREAM: {
        if (ps != nullptr)
            return DRV_SR_E_ORDER;
        auto pNew = std::make_unique<Stream>();
        pNew->key = key;
        pNew->stInfo = stInfo;
        pNew->u32Copy = stInfo.u32DiskCmd == 2 ? 2 : 0;
        pNew->u32ResId = ResIdOf(stInfo.u8ChanType, stInfo.u8SlotId, stInfo.u8PortId, stInfo.u8ChanId);
        g_mapStreams[key] = std::move(pNew);
        BookSet(key, nullptr);
        if (!g_bThread) {
            g_bThread = true;
            std::thread(PumpThread).detach();
        }
        return BP_OK;
    }
    case DRV_SR_START_STREAM: {
        if (ps == nullptr || ps->s32State == ST_STARTED)
            return DRV_SR_E_ORDER;
        ps->stInfo = stInfo;
        ps->s32State = ST_STARTED;
        ps->bFull = false;
        ps->u64RetryMs = 0;
        /* Whence 0: what the ring kept before the start is written first. */
        std::deque<Frame> dq;
        dq.swap(ps->dqRing);
        ps->ulRingBytes = 0;
        if (stInfo.u32Whence == 0)
            for (Frame &f : dq)
                RecWriteFrame(st, *ps, f);
        if (ps->u32Copy == 0)
            StorRaiseEvent(st, DRV_SR_EV_REC_BEGIN, u32Word);
        return BP_OK;
    }
    case DRV_SR_UPDATE_STREAM: {
        if (ps == nullptr)
            return DRV_SR_E_ORDER;
        const bool bReason = ps->stInfo.u64RecType != stInfo.u64RecType;
        const bool bGroup = stInfo.u32DiskCmd == 1 && GroupOf(stInfo.szNewGroup) != GroupOf(ps->stInfo.szResCode);
        SR_STREAM_INFO_S stKeep = stInfo;
        if (stInfo.u32DiskCmd == 1) {
            /* A disk-group change: the stream records into the new group. */
            memcpy(stKeep.szResCode, stInfo.szNewGroup, sizeof(stKeep.szResCode));
            stKeep.u32DiskCmd = 0;
        }
        ps->stInfo = stKeep;
        if (bGroup)
            (void)CloseSegment(*ps);
        else if (bReason)
            ps->bSplit = true;
        return BP_OK;
    }
    case DRV_SR_STOP_STREAM:
        if (ps == nullptr || ps->s32State != ST_STARTED)
            return DRV_SR_E_ORDER;
        (void)CloseSegment(*ps);
        ps->s32State = ST_STOPPED;
        if (ps->u32Copy == 0)
            StorRaiseEvent(st, DRV_SR_EV_REC_END, u32Word);
        return BP_OK;
    case DRV_SR_RELEASE_STREAM:
        if (ps == nullptr || ps->s32State == ST_STARTED)
            return DRV_SR_E_ORDER;
        BookErase(key);
        g_mapStreams.erase(it);
        return BP_OK;
    default:
        return BP_E_NOTSUPP;
    }
}

uint32_t AddEvent(StorState &st, uint8_t *pu8)
{
    SR_EVENT_INFO_S stE;
    memcpy(&stE, pu8, sizeof(stE));
    if (stE.u32StartTime > stE.u32EndTime)
        return BP_E_PARAM;
    const uint8_t au8Chan[4] = {stE.u8ChanType, stE.u8SlotId, stE.u8PortId, stE.u8ChanId};
    Stream *ps = FindByChan(au8Chan, stE.u32Redun != 0, true);
    StorDisk *pd = IndexDiskFor(st, ps, GroupOf(stE.szGroup));
    if (pd == nullptr)
        return DRV_SR_E_NO_DISK;
    StorIdxAddEvent(*pd, ResIdOf(stE.u8ChanType, stE.u8SlotId, stE.u8PortId, stE.u8ChanId), stE.u32Redun ? 2 : 0,
                    stE.u32EvType, stE.u32StartTime, stE.u32EndTime, stE.u32Source);
    return BP_OK;
}

uint32_t Status(StorState &st, uint8_t *pu8)
{
    SR_STATUS_QUERY_S stQ;
    memcpy(&stQ, pu8, sizeof(stQ));
    Stream *ps = FindByChan(stQ.au8Chan, false, true);
    stQ.u8State = 1;
    stQ.u32FigD = 0;
    /* Without a disk to write to (none in the box, all unplugged, none of
     * the stream's group) the stream is not recording whatever it
     * receives: it answers like one not started. */
    if (ps != nullptr && ps->s32State == ST_STARTED && (ps->pSeg != nullptr || PickDisk(st, *ps) != nullptr)) {
        /* Recording is media reaching the disk, not media received. */
        bool bFlows = ps->bEverMedia && SYS_ClockMonoMs() - ps->u64LastMediaMs < kSilenceMs;
        stQ.u8State = bFlows && !ps->bFull && !ps->bWriteFail && !g_bShutdown ? 0 : 2;
        stQ.u32FigD = static_cast<uint32_t>(ps->u64Frames);
    }
    memcpy(pu8, &stQ, sizeof(stQ));
    return BP_OK;
}

uint32_t SavePos(StorState &st, uint8_t *pu8)
{
    SR_POS_DATA_S stP;
    memcpy(&stP, pu8, sizeof(stP));
    if (stP.u32Len > 8000 || (stP.u32Len != 0 && stP.u64Text == 0) || stP.u32Begin > stP.u32End)
        return BP_E_PARAM;
    std::string strText(reinterpret_cast<const char *>(stP.u64Text), stP.u32Len);
    const uint8_t au8Chan[4] = {DRV_SR_TYPE_CAM_MAIN, 0, 0, stP.u8ChanId};
    Stream *ps = FindByChan(au8Chan, false, false);
    StorDisk *pd = IndexDiskFor(st, ps, "001");
    if (pd == nullptr)
        return DRV_SR_E_NO_DISK;
    StorIdxAddPos(*pd, ResIdOf(DRV_SR_TYPE_CAM_MAIN, 0, 0, stP.u8ChanId), stP.u32Begin, stP.u32End, strText);
    return BP_OK;
}

} // namespace

void StorRaiseEvent(StorState &st, uint32_t u32Minor, uint32_t u32Word)
{
    if (st.hEventMod == 0)
        return;
    BP_EVENT_S stEv = {.u32Major = DRV_SR_EV_MAJOR, .u32Minor = u32Minor, .u32DataLen = sizeof(u32Word),
                       .pData = &u32Word};
    (void)BP_SendEvent(st.hEventMod, &stEv);
}

uint32_t StorSrCtl(StorState &st, uint32_t u32Cmd, uint8_t *pu8Block)
{
    switch (u32Cmd) {
    case DRV_SR_ADD_EVENT:
        return AddEvent(st, pu8Block);
    case DRV_SR_QUERY_STATUS:
        return Status(st, pu8Block);
    case DRV_SR_SAVE_POS_DATA:
        return SavePos(st, pu8Block);
    default:
        return StreamCmd(st, u32Cmd, pu8Block);
    }
}

uint32_t StorSrFlush(const uint8_t *pu8Block)
{
    SR_FLUSH_S stF;
    memcpy(&stF, pu8Block, sizeof(stF));
    const uint64_t u64Copy = stF.u32Redun != 0 ? 2 : 0;
    bool bFound = false;
    std::shared_ptr<Segment> pSeg;
    {
        /* the first stream of the channel, in the streams' order, whatever
         * its port */
        std::lock_guard<std::mutex> lk(g_stFlushBook.mtx);
        for (const auto &[key, p] : g_stFlushBook.map) {
            const uint32_t u32Res = static_cast<uint32_t>(key);
            if ((key >> 32) == u64Copy && (u32Res >> 24) == stF.au8Chan[0] &&
                ((u32Res >> 16) & 0xFFu) == stF.au8Chan[1] && (u32Res & 0xFFu) == stF.au8Chan[3]) {
                bFound = true;
                pSeg = p;
                break;
            }
        }
    }
    if (!bFound)
        return BP_E_NOTFOUND;
    if (pSeg == nullptr)
        return BP_OK;
    /* Media and frame index only, under the segment's file lock alone: the
     * search reads the segment's end as it stands (ShowOpen). A commit of
     * the row here, at every search, kept the index's checkpoint from ever
     * ending a pass with nothing appended while a client searched; the
     * store's lock here made every search wait while the writer held it
     * (a commit that starts the index's log over syncs it, seconds on a
     * busy disk). A failed write is left to the writer, which ends the
     * segment. */
    Segment &g = *pSeg;
    std::lock_guard<std::mutex> lk(g.mtxFile);
    if (g.bClosed || g.s32FlushErrno != 0)
        return BP_OK;
    errno = 0;
    if (!g.stMux.Flush() || !WriteIdx(g, InFile(g))) {
        g.s32FlushErrno = g.stMux.Error() != 0 ? g.stMux.Error() : errno != 0 ? errno : EIO;
        return BP_OK;
    }
    ShowOpen(g);
    return BP_OK;
}

void StorCloseSegmentsOn(StorState &, const StorDisk &d)
{
    for (auto &[key, ps] : g_mapStreams)
        if (ps->pSeg != nullptr && ps->pSeg->pDisk == &d)
            (void)CloseSegment(*ps);
}

void DRV_SRShutdown()
{
    StorState &st = StorGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    g_bShutdown = true;
    for (auto &[key, ps] : g_mapStreams)
        (void)CloseSegment(*ps);
}

void StorStreamsAbandon(StorState &)
{
    for (auto &[key, ps] : g_mapStreams) {
        if (ps->pSeg == nullptr)
            continue;
        Segment &g = *ps->pSeg;
        BookSet(key, nullptr);
        /* What the writer still buffered never reaches the file; the index
         * and the row stay as the last writes left them. */
        {
            std::lock_guard<std::mutex> lk(g.mtxFile);
            (void)MediaClose(g);
            if (g.s32Idx >= 0)
                close(g.s32Idx);
            g.s32Idx = -1;
            g.bClosed = true;
        }
        StorIdxShowOpen(*g.pDisk, g.s64Row, nullptr);
        ps->pSeg.reset();
    }
    g_mapStreams.clear();
    std::lock_guard<std::mutex> lk(g_stFlushBook.mtx);
    g_stFlushBook.map.clear();
}

void StorStreamsReset(StorState &)
{
    g_bShutdown = false;
    for (auto &[key, ps] : g_mapStreams)
        (void)CloseSegment(*ps);
    g_mapStreams.clear();
    {
        std::lock_guard<std::mutex> lk(g_stFlushBook.mtx);
        g_stFlushBook.map.clear();
    }
    g_mapClips.clear();
}

uint32_t StorChannelQuotaGb(StorState &, uint32_t u32ResId)
{
    for (auto &[key, ps] : g_mapStreams)
        if (ps->u32Copy == 0 && ps->u32ResId == u32ResId)
            return ps->stInfo.u32Cap;
    return 0;
}

void DRV_SRSourceSet(uint8_t u8ChlId, uint8_t u8StreamIndex, uint64_t u64MixerId)
{
    StorState &st = StorGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    if (u64MixerId == 0)
        st.mapSources.erase({u8ChlId, u8StreamIndex});
    else
        st.mapSources[{u8ChlId, u8StreamIndex}] = u64MixerId;
}

void DRV_SRSetEventSender(uint32_t hMod)
{
    StorState &st = StorGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    st.hEventMod = hMod;
}

namespace {
std::atomic<bool> g_bHold{false};
} // namespace

void DRV_SRHold(bool bHold)
{
    g_bHold.store(bHold);
}

void DRV_SRPump()
{
    if (g_bHold.load())
        return;
    StorState &st = StorGet();
    std::lock_guard<std::mutex> lk(st.mtx);
    /* Nothing to drain: the root (and its settings) are not looked at, so
     * the pump thread stays harmless past the end of a test or the process. */
    if (g_mapStreams.empty())
        return;
    StorLoadLocked(st);
    PumpLocked(st);
}
