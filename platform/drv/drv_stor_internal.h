/*
 * Shared state of the simulated disks (drv_stor.cpp) and the recording
 * streams (drv_stor_rec.cpp). One mutex guards both; the store's thread
 * and the control calls take it.
 */
#ifndef NVR_PLATFORM_DRV_DRV_STOR_INTERNAL_H
#define NVR_PLATFORM_DRV_DRV_STOR_INTERNAL_H

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/drv/drv_stor.h"

/* A segment being written as it stands now. */
struct StorOpenRow {
    uint32_t u32ResId;
    uint32_t u32Copy;
    uint32_t u32Begin, u32End;
    uint64_t u64Bits;
    uint64_t u64Size; /* bytes in its file */
};

/* What a disk's rows do not say yet, shared by the store's thread, which
 * keeps it, and the record searches, which read it without the store's
 * lock. The segments being written, as they stand now: their rows learn
 * end and size at the writer's own pace only, never for a search (a
 * commit per search kept the index's log from ever starting over). And
 * the rows nobody is shown: a segment's row is hidden before its files
 * are unlinked, and stays hidden until its delete is committed (a full
 * file system may refuse it: it is tried again at the disk's next write
 * that succeeds) and no search that began before that commit is still
 * reading (such a search may read the row yet). */
struct StorRowsNow {
    std::mutex mtx; /* guards the members below; taken last, held briefly */
    std::map<int64_t, StorOpenRow> mapOpen; /* by row */
    std::set<int64_t> setGone;              /* rows whose delete is not committed */
    uint64_t u64Deletes = 0;                /* deletes committed */
    /* Rows deleted while searches read: row -> u64Deletes at its commit;
     * left once no search that began before it reads any more. */
    std::map<int64_t, uint64_t> mapDeleted;
    std::multiset<uint64_t> msReads; /* u64Deletes when each search now reading began */
};

/* A search's read of a disk's rows: begun before it steps through them,
 * ended after; what it must not show is known only at the end. */
uint64_t StorNowReadBegin(StorRowsNow &now);
/* Ends the read begun at u64Began; the rows it must not show. */
std::set<int64_t> StorNowReadEnd(StorRowsNow &now, uint64_t u64Began);
/* The segment being written in row s64Id as it stands now, or (nullptr)
 * no longer being written: its row says it all. */
void StorNowShowOpen(StorRowsNow &now, int64_t s64Id, const StorOpenRow *pRow);

/* The record searches' own connection to a disk's index. The index is in
 * WAL mode, so a search reads beside the store's writes: it holds this
 * reader's lock, not the store's, while it steps through rows. Shared: a
 * search keeps the reader it took while the disk closes its index (the
 * disk then takes a new one at its next search). */
struct StorReader {
    StorReader(std::string strPathIn, std::shared_ptr<StorRowsNow> pNowIn)
        : strPath(std::move(strPathIn)), pNow(std::move(pNowIn))
    {
    }
    ~StorReader();
    StorReader(const StorReader &) = delete;
    StorReader &operator=(const StorReader &) = delete;
    const std::string strPath; /* rooted path of index.db */
    const std::shared_ptr<StorRowsNow> pNow; /* its disk's */
    std::mutex mtx;            /* guards the members below */
    sqlite3 *pDb = nullptr;    /* opened at the first search */
    /* The record search's statement, prepared once per connection: the
     * search then costs what its rows cost. */
    sqlite3_stmt *pSpanQuery = nullptr;
};

/* What the store's connection and the checkpoint thread share of a disk's
 * index: each holds it, so a disk may close its index while a pass runs. */
struct StorIndexLog {
    StorIndexLog(std::string strPathIn, const char *pszVfsIn, int s32MarkIn, uint32_t u32DeuIdIn, uint32_t u32SlotIn)
        : strPath(std::move(strPathIn)), pszVfs(pszVfsIn), s32Mark(s32MarkIn), u32DeuId(u32DeuIdIn),
          u32Slot(u32SlotIn)
    {
    }
    const std::string strPath; /* rooted path of index.db */
    const char *const pszVfs;  /* its VFS (slow syncs); nullptr: the default */
    const int s32Mark;         /* pages that ask for a checkpoint */
    const uint32_t u32DeuId, u32Slot; /* its disk, for the log lines */
    /* Platform ms from which the checkpoint asks the writer to hold back
     * the rows' progress (StorIdxQuiet); 0: not asked. */
    std::atomic<uint64_t> u64QuietMs{0};
    /* Commits of the store's connection: a pass between two equal counts
     * saw no write. */
    std::atomic<uint64_t> u64Commits{0};
    /* A checkpoint's quiet passes were all spoiled by writes with the log
     * at or above its mark: the writer's next commit starts the log over
     * itself, holding the other writes for a bounded wait (the checkpoint
     * thread starts no pass of this log meanwhile). */
    std::atomic<bool> bForceDue{false};
    /* The log could not start over (a pass found a search holding it, or
     * a forced start over failed): no forced start over before this
     * platform ms, the pause doubling with each such miss in a row up to
     * a bound, so a reader that never ends costs the writer a short wait
     * now and then, not one at every checkpoint. Cleared once the log
     * starts over. */
    std::atomic<uint64_t> u64ForceAfterMs{0};
    std::atomic<uint32_t> u32ForceMisses{0};
    /* What the writer did meanwhile, as its forced start over says: its
     * commits while a quiet pass ran, and of them the rows' progress it
     * could hold back no longer (its bound), in all; and those that
     * spoiled the quiet passes of the checkpoint that handed the log
     * over. */
    std::atomic<uint64_t> u64QuietCommits{0};
    std::atomic<uint64_t> u64QuietRows{0};
    std::atomic<uint64_t> u64SpoiledCommits{0};
    std::atomic<uint64_t> u64SpoiledRows{0};
    std::atomic<uint64_t> u64Checkpoints{0}; /* checkpoints that ran their passes */
};

struct StorDisk {
    uint32_t u32DeuId = 0;
    uint32_t u32Slot = 0;
    uint64_t u64Capacity = 0;   /* bytes */
    bool bPlugged = true;
    uint32_t u32Proper = 0;
    uint32_t u32Use = 0;
    std::string strGroup = "001";
    uint64_t u64FormatStartMs = 0; /* platform ms; 0 when not formatting */
    sqlite3 *pDb = nullptr;
    std::shared_ptr<StorReader> pReader; /* while pDb is open; made at the first search */
    uint64_t u64UsedRaw = 0;    /* bytes written (unscaled) */
    std::string strDir;         /* rooted */
    bool bNearFull = false;     /* its group's 410 is on */
    bool bFull = false;         /* 411 raised, not yet under 90 % */
    bool bWriteFail = false;    /* in a spell of failing writes (403 raised) */
    /* Closed segments whose final row the index refused: {row, end, size},
     * written at the disk's next successful update. */
    std::vector<std::tuple<int64_t, uint32_t, uint64_t>> vecUnsynced;
    /* The index's log: pages that ask for a checkpoint (board key
     * stor_index_checkpoint_pages), and the pages when it was last asked
     * for (under the store's mutex, as every write of the index). */
    int s32WalMark = 1000;
    int s32WalAsked = 0;
    std::shared_ptr<StorIndexLog> pLog; /* while pDb is open */
    std::shared_ptr<StorRowsNow> pNow;  /* while pDb is open */
};

/* One segment row as read back. */
struct StorSegRow {
    int64_t s64Id;
    uint32_t u32ResId;
    uint32_t u32Copy;
    uint32_t u32Begin, u32End;
    uint64_t u64Bits;
    std::string strName;
    uint64_t u64Size;
    bool bLocked;
};

struct StorState {
    std::mutex mtx;
    std::string strRoot;                    /* root the disks were loaded for */
    std::vector<std::unique_ptr<StorDisk>> vecDisks; /* slot order, then network disks */
    std::map<std::pair<uint32_t, uint32_t>, bool> mapUnplugged;
    std::map<std::pair<uint8_t, uint8_t>, uint64_t> mapSources; /* (chl, stream) -> mixer */
    uint32_t hEventMod = 0;
    uint32_t u32FullStrategy = 0;
    bool bGroupsOn = false;
    uint32_t u32RaidMode = 0;
    uint32_t u32WorkMode = 0;
    /* The readers of the disks the record searches read (plugged, index
     * open), published under mtx by whatever changes the disks: a search
     * takes them under mtxSearch alone and never waits for the store. */
    std::mutex mtxSearch;      /* guards the two members below; taken after mtx, never before */
    std::string strSearchRoot; /* root they were published for; empty: none */
    std::vector<std::shared_ptr<StorReader>> vecSearch;
};

StorState &StorGet();

/* Loads the disks of the profile when not loaded for the current root.
 * Caller holds the mutex. */
void StorLoadLocked(StorState &st);
uint64_t StorScale();
/* A disk that takes recordings now (plugged, not formatting). */
bool StorDiskUsable(const StorDisk &d);
uint64_t StorDiskUsed(const StorDisk &d);   /* scaled bytes */
StorDisk *StorFindDisk(StorState &st, uint32_t u32DeuId, uint32_t u32Slot);
/* Reason bits against a query's mask: with u32Relation 1 any bit of the
 * mask, else every bit; an empty mask matches all. */
bool StorBitsMatch(uint64_t u64Bits, uint64_t u64Mask, uint32_t u32Relation);

/* The checkpoint asks the writer to hold back the open rows' progress
 * updates and the segments' turns to a new one for the moment its last
 * pass takes (at most a few seconds), so that the pass ends with nothing
 * appended and the writer's next commit starts the log over. Everything
 * else (a search's flush, a stop, overwriting) is written as ever. */
bool StorIdxQuiet(const StorDisk &d);

/* Index rows of a disk. */
int64_t StorIdxAddSegment(StorDisk &d, uint32_t u32ResId, uint32_t u32Copy, uint32_t u32Begin, uint64_t u64Bits,
                          const std::string &strName);
/* A segment's end and size while it is written (bFinal false) or once
 * closed; false when the index refused the write. */
bool StorIdxUpdateSegment(StorDisk &d, int64_t s64Id, uint32_t u32End, uint64_t u64Size, bool bFinal);
/* An open segment's row is at most this many seconds behind its end (the
 * writer's pace, a checkpoint's quiet pass), with room to spare. */
constexpr uint32_t kStorRowLagS = 60;
/* Rows under a WHERE clause of the store's own making; pszBind, when given,
 * is bound to its ?1. The segments being written come as they stand now,
 * rows whose files are gone not at all; a clause on the end must allow
 * for an open row that lags (kStorRowLagS). */
std::vector<StorSegRow> StorIdxSegments(StorDisk &d, const char *pszWhere = nullptr, const char *pszBind = nullptr);
/* Hides the segment's row from every search, removes its files, then its
 * row; the disk's use falls by the files' sizes. A row the index refused
 * to delete stays hidden and its delete is retried (StorIdxRetry); false
 * then. */
bool StorIdxDeleteSegment(StorDisk &d, const StorSegRow &stRow);
/* After a write of the index that succeeded, and now and then besides
 * (StorIdxRetryDue): the deletes and the closed segments' final rows it
 * refused before, written now while it takes writes (each stays for a
 * later try when refused again). */
void StorIdxRetry(StorDisk &d);
bool StorIdxRetryDue(const StorDisk &d);
/* The segment being written in row s64Id as it stands now, or (nullptr)
 * no longer being written: its row says it all. */
void StorIdxShowOpen(StorDisk &d, int64_t s64Id, const StorOpenRow *pRow);
/* Mount-time repair (drv_stor_repair.cpp): ends rows a crash left open at
 * their last whole frame, drops rows without a file, adopts or removes
 * files without a row; returns the bytes of the recordings' files. What
 * the index refuses to take (a full file system) is kept as the disk's
 * refused writes: the rows to drop hidden, the rows it ended shown as
 * ended, both written by StorIdxRetry once it takes writes. Called before
 * the disk's index is searched. */
uint64_t StorRepairDisk(StorDisk &d);
/* The frame index beside a segment file or name ("x.ts" -> "x.idx"). */
std::string StorIdxNameOf(const std::string &strTs);
/* A name the store made: no directory part, not hidden; only such names
 * are ever removed from a disk directory. */
bool StorIsPlainName(const std::string &strName);
void StorIdxAddEvent(StorDisk &d, uint32_t u32ResId, uint32_t u32Copy, uint32_t u32Type, uint32_t u32Begin,
                     uint32_t u32End, uint32_t u32Source);
void StorIdxAddPos(StorDisk &d, uint32_t u32ResId, uint32_t u32Begin, uint32_t u32End, const std::string &strText);

/* Streams (drv_stor_rec.cpp). */
uint32_t StorSrCtl(StorState &st, uint32_t u32Cmd, uint8_t *pu8Block);
/* 6150: brings what the channel's stream holds to its files, for a record
 * search; without the store's lock (a search never waits for the store's
 * writer). */
uint32_t StorSrFlush(const uint8_t *pu8Block);
/* Closes every open segment that lies on the disk (format, unplug). */
void StorCloseSegmentsOn(StorState &st, const StorDisk &d);
void StorStreamsReset(StorState &st);
/* Forgets every stream as a killed process would: open segments keep what
 * reached their files, their rows their last update. */
void StorStreamsAbandon(StorState &st);
/* Quota (GB) of the normal stream of a camera channel's res id, 0 none. */
uint32_t StorChannelQuotaGb(StorState &st, uint32_t u32ResId);
/* Raises a store event (3, minor) with the stream's u32 word. */
void StorRaiseEvent(StorState &st, uint32_t u32Minor, uint32_t u32Word);

/* Disk alarms (drv_stor_disk.cpp), the caller holding the mutex: offline
 * 206 / back 1206 with the disk's code. Near full 410 and full 411 (under
 * strategy 1) are one alarm per disk group (normal and redundancy disks
 * apart), its recording store as source. StorCheckNearFull, after a change
 * of a disk's use: 410 once the usable disks of the group, summed, reach
 * 95 %, 1410 only once they are under 90 %; 411 is re-armed for a disk
 * under 90 %. */
void StorRaiseDiskAlarm(StorState &st, const StorDisk &d, bool bOffline);
void StorCheckNearFull(StorState &st, StorDisk &d);
void StorRaiseFullAlarm(StorState &st, StorDisk &d, uint16_t u16Type);
/* A write to the disk failed (bFailing, with its errno) or succeeded again
 * after failing: the first failure of a spell is logged with the disk and
 * the error and raises the disk error 403 with the disk's code; the
 * recovery is logged and re-arms it (403 has no end). Call it for every
 * write's outcome: repeats of either state do nothing. */
void StorDiskWriteFailed(StorState &st, StorDisk &d, bool bFailing, int s32Errno = 0);
/* Pictures (drv_snap.cpp): bytes of a disk's pictures (unscaled); a
 * channel's pictures (scaled, redundancy copies not counted) and its
 * picture quota. */
uint64_t StorPicBytes(StorDisk &d);
uint64_t StorPicChanUsed(StorState &st, uint32_t u32Chl, uint32_t *pu32QuotaGb);

#endif
