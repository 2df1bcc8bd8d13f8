/*
 * Locks of recorded files and record tags of the simulated store
 * (drv_stor_lock.h), kept in each disk's index beside the segments.
 */
#include "platform/drv/drv_stor_lock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/bp/bp_types.h"
#include "platform/drv/drv_block.h"
#include "platform/drv/drv_stor_internal.h"

namespace {

// The bound matters when the text fills the whole array with no terminator: strnlen stops at
// ulMax, so nothing past the field is read.
std::string NameOf(const char *psz, size_t ulMax)
{
    return std::string(psz, strnlen(psz, ulMax));
}

/* A plain segment name, nothing that could reach outside a disk. */
bool PlainName(const std::string &str)
{
    // The leading dot rules out ".." as well as hidden files, and the slash rules out a directory
    // part. FindByName applies this before it looks at a disk.
    return !str.empty() && str[0] != '.' && str.find('/') == std::string::npos;
}

/* The normal copy of a res id; a camera's main stream also owns its
 * replenished recordings. */
bool ResMatches(uint32_t u32Row, uint32_t u32Copy, uint32_t u32ResId)
{
    // Copy 2 is turned away before the ids are compared, so a recording kept twice does not show
    // up twice in the answers.
    if (u32Copy == 2)
        return false;
    if (u32Row == u32ResId)
        return true;
    // The top byte of a res id is its stream type and the low 24 bits are compared as they stand.
    // Asked for a camera main id ending in 0x000005, a DRV_SR_TYPE_ANR row ending in 0x000005
    // matches too. It works one way only: asking for the ANR id does not bring the main stream's
    // rows.
    return (u32ResId >> 24) == DRV_SR_TYPE_CAM_MAIN &&
           u32Row == ((static_cast<uint32_t>(DRV_SR_TYPE_ANR) << 24) | (u32ResId & 0x00FFFFFFu));
}

// A segment row together with the disk it was read from. Row ids count per index, so s64Id means
// something only along with pDisk.
struct DiskRow {
    // Borrowed from st.vecDisks, not owned; usable while the store's mutex is held.
    StorDisk *pDisk;
    StorSegRow stRow;
};

/* Every segment of the plugged disks, by begin. */
std::vector<DiskRow> AllRows(StorState &st)
{
    // The rows come through StorIdxSegments, so a segment still being written has its present end
    // and size, and hidden rows are left out. Each call reads the indexes anew; nothing is cached
    // between calls.
    std::vector<DiskRow> vec;
    for (auto &pd : st.vecDisks) {
        if (!pd->bPlugged || pd->pDb == nullptr)
            continue;
        for (StorSegRow &r : StorIdxSegments(*pd))
            vec.push_back({pd.get(), std::move(r)});
    }
    // Rows with the same begin keep the order of the disks. The paged queries count on a
    // repeatable order, as each page is cut from a newly built list.
    std::stable_sort(vec.begin(), vec.end(),
                     [](const DiskRow &a, const DiskRow &z) { return a.stRow.u32Begin < z.stRow.u32Begin; });
    return vec;
}

// Searches the plugged disks for a segment's name. Should two disks hold the same name, the one
// with the earlier begin wins. pstOut is written only on success.
bool FindByName(StorState &st, const std::string &strName, DiskRow *pstOut)
{
    if (!PlainName(strName))
        return false;
    for (DiskRow &r : AllRows(st))
        if (r.stRow.strName == strName) {
            *pstOut = std::move(r);
            return true;
        }
    return false;
}

// Writes the lock flag into the segment's row, where StorIdxSegments reads it back as bLocked. The
// caller holds the store's mutex from finding the row to this update.
uint32_t SetLockRow(StorDisk &d, int64_t s64Row, bool bLock)
{
    sqlite3_stmt *pSt = nullptr;
    if (sqlite3_prepare_v2(d.pDb, "UPDATE segments SET lock=?1 WHERE id=?2", -1, &pSt, nullptr) != SQLITE_OK)
        return BP_E_FILE;
    sqlite3_bind_int(pSt, 1, bLock ? 1 : 0);
    sqlite3_bind_int64(pSt, 2, s64Row);
    const int s32 = sqlite3_step(pSt);
    sqlite3_finalize(pSt);
    // SQLITE_DONE says the statement ran to its end; it does not tell whether a row matched.
    return s32 == SQLITE_DONE ? BP_OK : BP_E_FILE;
}

/* ---- Locks ---- */

uint32_t LockFileQuery(StorState &st, uint8_t *pu8)
{
    // The block carries a whole array of files, so the working copy lives on the heap rather than
    // on the stack.
    auto pstQ = std::make_unique<DRV_LOCK_FILE_QUERY_S>(DrvBlockGet<DRV_LOCK_FILE_QUERY_S>(pu8));
    const DRV_REC_SEL_S &sel = pstQ->stSel;
    // u32IdCount is the bound of the loop over au32ResId below, so it must be checked first. First
    // and last are inclusive positions; equal values ask for one file.
    if (sel.u32IdCount > DRV_REC_IDS_MAX || sel.u32Begin > sel.u32End || pstQ->u32Last < pstQ->u32First)
        return BP_E_PARAM;
    // The block time raises the lower bound. With begin 100 and block time 500, a segment 300 to
    // 499 is left out, while one of 400 to 600 is listed with its full span.
    const uint32_t u32From = std::max(sel.u32Begin, sel.u32BlockTime);
    std::vector<DRV_LOCK_FILE_S> vec;
    for (const DiskRow &r : AllRows(st)) {
        const StorSegRow &s = r.stRow;
        bool bChl = false;
        // Stops at the first id that fits, so a segment matching two requested ids is listed once.
        // With no ids nothing matches.
        for (uint32_t i = 0; i < sel.u32IdCount && !bChl; i++)
            bChl = ResMatches(s.u32ResId, s.u32Copy, sel.au32ResId[i]);
        // A segment counts when it overlaps the window, both ends included. A u32Lock of 0 lists
        // locked and unlocked files alike; any other value lists the locked ones only.
        if (!bChl || s.u32End < u32From || s.u32Begin > sel.u32End || (sel.u32Lock != 0 && !s.bLocked) ||
            !StorBitsMatch(s.u64Bits, sel.u64Mask, sel.u32Relation))
            continue;
        DRV_LOCK_FILE_S stF{};
        snprintf(stF.szName, sizeof(stF.szName), "%s", s.strName.c_str());
        stF.u32ChlIdx = s.u32ResId & 0xFFu;
        stF.u32Begin = s.u32Begin;
        stF.u32End = s.u32End;
        stF.u64Bits = s.u64Bits;
        stF.u32Locked = s.bLocked ? 1 : 0;
        // Whole kilobytes, rounded down (1023 bytes give 0), and held at UINT32_MAX instead of
        // wrapping.
        stF.u32SizeKb = static_cast<uint32_t>(std::min<uint64_t>(s.u64Size >> 10, UINT32_MAX));
        vec.push_back(stF);
    }
    // The total counts all matches, not just this page, so a client can tell how many pages to ask
    // for.
    pstQ->u32Total = static_cast<uint32_t>(vec.size());
    pstQ->u32Count = 0;
    // With first 10, last 19 and 15 matches, entries 10 to 14 are copied: count 5, total 15. The
    // 64-bit index keeps the loop finite when u32Last is UINT32_MAX.
    for (uint64_t i = pstQ->u32First; i <= pstQ->u32Last && i < vec.size() && pstQ->u32Count < DRV_LOCK_FILES_MAX;
         i++)
        pstQ->astFile[pstQ->u32Count++] = vec[i];
    DrvBlockPut(pu8, *pstQ);
    return BP_OK;
}

// Any nonzero u32Lock locks the file, 0 unlocks it. A name that is not plain gets the same answer
// as one that is not found.
uint32_t LockFileSet(StorState &st, uint8_t *pu8)
{
    const auto stS = DrvBlockGet<DRV_LOCK_FILE_SET_S>(pu8);
    DiskRow r{};
    if (!FindByName(st, NameOf(stS.szName, sizeof(stS.szName)), &r))
        return BP_E_NOTFOUND;
    return SetLockRow(*r.pDisk, r.stRow.s64Id, stS.u32Lock != 0);
}

uint32_t FileInfo(StorState &st, uint8_t *pu8)
{
    auto pstI = std::make_unique<DRV_FILE_INFO_S>(DrvBlockGet<DRV_FILE_INFO_S>(pu8));
    DiskRow r{};
    if (!FindByName(st, NameOf(pstI->szName, sizeof(pstI->szName)), &r))
        return BP_E_NOTFOUND;
    pstI->u32Count = 1;
    pstI->u32ResId = r.stRow.u32ResId;
    // One segment is one row, hence a single part. The size here is in bytes, unlike the kilobytes
    // of LockFileQuery.
    pstI->astPart[0] = {r.stRow.u32Begin, r.stRow.u32End, r.stRow.u64Bits, r.stRow.u64Size};
    DrvBlockPut(pu8, *pstI);
    return BP_OK;
}

uint32_t TimeRange(StorState &st, uint8_t *pu8)
{
    auto stT = DrvBlockGet<DRV_REC_TIME_RANGE_S>(pu8);
    if (stT.u32IdCount > DRV_REC_IDS_MAX)
        return BP_E_PARAM;
    // Both stay 0 when no recording matches, and the call still succeeds.
    stT.u32Earliest = stT.u32Latest = 0;
    bool bAny = false;
    for (const DiskRow &r : AllRows(st))
        for (uint32_t i = 0; i < stT.u32IdCount; i++) {
            if (!ResMatches(r.stRow.u32ResId, r.stRow.u32Copy, stT.au32ResId[i]))
                continue;
            // The first match sets both ends; taking the minimum with the initial 0 would leave
            // the earliest at 0 for good.
            stT.u32Earliest = bAny ? std::min(stT.u32Earliest, r.stRow.u32Begin) : r.stRow.u32Begin;
            // The rows are ordered by begin, not by end, so the last row need not hold the latest
            // end.
            stT.u32Latest = bAny ? std::max(stT.u32Latest, r.stRow.u32End) : r.stRow.u32End;
            bAny = true;
            break;
        }
    DrvBlockPut(pu8, stT);
    return BP_OK;
}

uint32_t FileAtTime(StorState &st, uint8_t *pu8)
{
    auto stF = DrvBlockGet<DRV_FILE_AT_TIME_S>(pu8);
    for (const DiskRow &r : AllRows(st)) {
        const StorSegRow &s = r.stRow;
        // Both ends are inclusive and the first row by begin wins: with segments 100 to 200 and
        // 200 to 300, time 200 gives the first.
        if (!ResMatches(s.u32ResId, s.u32Copy, stF.u32ResId) || stF.u32Time < s.u32Begin || stF.u32Time > s.u32End)
            continue;
        // Clears what the caller left in the field, since snprintf writes nothing beyond its
        // terminator.
        memset(stF.szName, 0, sizeof(stF.szName));
        snprintf(stF.szName, sizeof(stF.szName), "%s", s.strName.c_str());
        stF.u32Begin = s.u32Begin;
        stF.u32End = s.u32End;
        stF.u32Locked = s.bLocked ? 1 : 0;
        DrvBlockPut(pu8, stF);
        return BP_OK;
    }
    return BP_E_NOTFOUND;
}

/* ---- Tags ---- */

size_t DiskIndex(StorState &st, const StorDisk *pd)
{
    for (size_t i = 0; i < st.vecDisks.size(); i++)
        if (st.vecDisks[i].get() == pd)
            return i;
    // Adding 1 to this wraps to 0, a disk number that TagDisk refuses.
    return SIZE_MAX;
}

/* The disk and row of a tag id; nullptr when the disk is gone. */
StorDisk *TagDisk(StorState &st, uint64_t u64Id, int64_t *ps64Row)
{
    // The upper half is the disk's position in vecDisks plus 1, the lower half its row:
    // 0x0000000200000007 is row 7 of vecDisks[1]. Ids therefore hold only as long as the order of
    // vecDisks does.
    const uint64_t u64Disk = u64Id >> 32;
    if (u64Disk == 0 || u64Disk > st.vecDisks.size())
        return nullptr;
    StorDisk *pd = st.vecDisks[u64Disk - 1].get();
    if (!pd->bPlugged || pd->pDb == nullptr)
        return nullptr;
    *ps64Row = static_cast<int64_t>(u64Id & 0xFFFFFFFFu);
    return pd;
}

// Counts by the exact res id, without the ANR match of ResMatches. A disk that is unplugged or
// whose query cannot be prepared adds nothing.
uint64_t TagCount(StorState &st, uint32_t u32ResId)
{
    uint64_t u64N = 0;
    for (auto &pd : st.vecDisks) {
        if (!pd->bPlugged || pd->pDb == nullptr)
            continue;
        sqlite3_stmt *pSt = nullptr;
        if (sqlite3_prepare_v2(pd->pDb, "SELECT COUNT(*) FROM tags WHERE res=?1", -1, &pSt, nullptr) != SQLITE_OK)
            continue;
        sqlite3_bind_int64(pSt, 1, u32ResId);
        if (sqlite3_step(pSt) == SQLITE_ROW)
            u64N += static_cast<uint64_t>(sqlite3_column_int64(pSt, 0));
        sqlite3_finalize(pSt);
    }
    return u64N;
}

uint32_t TagAdd(StorState &st, uint8_t *pu8)
{
    auto stT = DrvBlockGet<DRV_REC_TAG_S>(pu8);
    if (TagCount(st, stT.u32ResId) >= DRV_TAG_PER_CHANNEL)
        return DRV_TAG_E_FULL;
    // The tag goes to the disk holding a recording of that channel at that time, so the two stay
    // together.
    StorDisk *pd = nullptr;
    for (const DiskRow &r : AllRows(st))
        if (ResMatches(r.stRow.u32ResId, r.stRow.u32Copy, stT.u32ResId) && stT.u32Time >= r.stRow.u32Begin &&
            stT.u32Time <= r.stRow.u32End) {
            pd = r.pDisk;
            break;
        }
    // With no recording at that time, the first disk that takes recordings gets the tag. The loop
    // does not run when a disk was found above.
    for (size_t i = 0; pd == nullptr && i < st.vecDisks.size(); i++)
        if (StorDiskUsable(*st.vecDisks[i]))
            pd = st.vecDisks[i].get();
    if (pd == nullptr)
        return BP_E_NOTFOUND;
    sqlite3_stmt *pSt = nullptr;
    if (sqlite3_prepare_v2(pd->pDb, "INSERT INTO tags(res, time, name) VALUES(?1,?2,?3)", -1, &pSt, nullptr) !=
        SQLITE_OK)
        return BP_E_FILE;
    // One byte less than the field, leaving room for the terminator.
    const std::string strName = NameOf(stT.szName, sizeof(stT.szName) - 1);
    sqlite3_bind_int64(pSt, 1, stT.u32ResId);
    sqlite3_bind_int64(pSt, 2, stT.u32Time);
    sqlite3_bind_text(pSt, 3, strName.c_str(), -1, SQLITE_TRANSIENT);
    const int s32 = sqlite3_step(pSt);
    sqlite3_finalize(pSt);
    // Belongs to the insert just made: the store's mutex keeps other control calls from inserting
    // on this connection in between.
    const int64_t s64Row = sqlite3_last_insert_rowid(pd->pDb);
    // The row has to fit the lower 32 bits of the id, or it would run into the disk number.
    if (s32 != SQLITE_DONE || s64Row <= 0 || s64Row > 0xFFFFFFFF)
        return BP_E_FILE;
    // Row 5 on the first disk gives 0x0000000100000005; TagDisk takes it apart again.
    stT.u64Id = (static_cast<uint64_t>(DiskIndex(st, pd) + 1) << 32) | static_cast<uint64_t>(s64Row);
    DrvBlockPut(pu8, stT);
    return BP_OK;
}

/* Runs one statement on a tag's row: a rename (pszName) or a delete. */
uint32_t TagChange(StorState &st, uint8_t *pu8, bool bDelete)
{
    const auto stT = DrvBlockGet<DRV_REC_TAG_S>(pu8);
    int64_t s64Row = 0;
    StorDisk *pd = TagDisk(st, stT.u64Id, &s64Row);
    if (pd == nullptr)
        return BP_E_NOTFOUND;
    sqlite3_stmt *pSt = nullptr;
    /* The owner check keeps a caller to the channels it was allowed. */
    const char *pszSql = bDelete ? "DELETE FROM tags WHERE id=?1 AND (?3=0 OR res=?4)"
                                 : "UPDATE tags SET name=?2 WHERE id=?1 AND (?3=0 OR res=?4)";
    if (sqlite3_prepare_v2(pd->pDb, pszSql, -1, &pSt, nullptr) != SQLITE_OK)
        return BP_E_FILE;
    sqlite3_bind_int64(pSt, 1, s64Row);
    // For these commands u32Time is no time but a switch: 1 demands that the tag belongs to
    // u32ResId, any other value lets the id alone decide.
    sqlite3_bind_int(pSt, 3, stT.u32Time == 1 ? 1 : 0);
    sqlite3_bind_int64(pSt, 4, stT.u32ResId);
    const std::string strName = NameOf(stT.szName, sizeof(stT.szName) - 1);
    // The delete statement has no ?2, so the name is bound for a rename only.
    if (!bDelete)
        sqlite3_bind_text(pSt, 2, strName.c_str(), -1, SQLITE_TRANSIENT);
    const int s32 = sqlite3_step(pSt);
    sqlite3_finalize(pSt);
    if (s32 != SQLITE_DONE)
        return BP_E_FILE;
    // No row changed means that the tag is gone or belongs to another res id; the caller gets the
    // same answer for both.
    return sqlite3_changes(pd->pDb) > 0 ? BP_OK : BP_E_NOTFOUND;
}

uint32_t TagQuery(StorState &st, uint8_t *pu8)
{
    auto pstQ = std::make_unique<DRV_TAG_QUERY_S>(DrvBlockGet<DRV_TAG_QUERY_S>(pu8));
    if (pstQ->u32IdCount > DRV_REC_IDS_MAX || pstQ->u32Last < pstQ->u32First)
        return BP_E_PARAM;
    const std::string strFilter = NameOf(pstQ->szName, sizeof(pstQ->szName));
    const uint32_t u32From = std::max(pstQ->u32Begin, pstQ->u32BlockTime);
    std::vector<DRV_REC_TAG_S> vec;
    // Goes by position rather than by pointer because the position becomes part of each tag's id.
    for (size_t d = 0; d < st.vecDisks.size(); d++) {
        StorDisk &disk = *st.vecDisks[d];
        if (!disk.bPlugged || disk.pDb == nullptr)
            continue;
        sqlite3_stmt *pSt = nullptr;
        // Prepared once per disk and run again for each res id. instr finds the filter anywhere in
        // the name and minds upper and lower case.
        if (sqlite3_prepare_v2(disk.pDb,
                               "SELECT id, time, name FROM tags WHERE res=?1 AND time>=?2 AND time<=?3"
                               " AND (?4='' OR instr(name, ?4)>0)",
                               -1, &pSt, nullptr) != SQLITE_OK)
            continue;
        for (uint32_t i = 0; i < pstQ->u32IdCount; i++) {
            // SQLite refuses new bindings on a statement that has been stepped until it is reset.
            sqlite3_reset(pSt);
            sqlite3_bind_int64(pSt, 1, pstQ->au32ResId[i]);
            sqlite3_bind_int64(pSt, 2, u32From);
            sqlite3_bind_int64(pSt, 3, pstQ->u32End);
            sqlite3_bind_text(pSt, 4, strFilter.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(pSt) == SQLITE_ROW) {
                DRV_REC_TAG_S stT{};
                // Must be built as in TagAdd, since clients hand this id back to rename or delete
                // the tag.
                stT.u64Id = (static_cast<uint64_t>(d + 1) << 32) | static_cast<uint64_t>(sqlite3_column_int64(pSt, 0));
                stT.u32ResId = pstQ->au32ResId[i];
                stT.u32Time = static_cast<uint32_t>(sqlite3_column_int64(pSt, 1));
                const unsigned char *pName = sqlite3_column_text(pSt, 2);
                // SQLite gives a null pointer for a NULL name; the zeroed struct then leaves the
                // name empty.
                if (pName != nullptr)
                    snprintf(stT.szName, sizeof(stT.szName), "%s", reinterpret_cast<const char *>(pName));
                vec.push_back(stT);
            }
        }
        sqlite3_finalize(pSt);
    }
    // The rows arrive disk by disk and id by id, so they are merged by time before the page is
    // cut.
    std::stable_sort(vec.begin(), vec.end(),
                     [](const DRV_REC_TAG_S &a, const DRV_REC_TAG_S &z) { return a.u32Time < z.u32Time; });
    pstQ->u32Total = static_cast<uint32_t>(vec.size());
    pstQ->u32Count = 0;
    for (uint64_t i = pstQ->u32First; i <= pstQ->u32Last && i < vec.size() && pstQ->u32Count < DRV_TAGS_MAX; i++)
        pstQ->astTag[pstQ->u32Count++] = vec[i];
    DrvBlockPut(pu8, *pstQ);
    return BP_OK;
}

/* ---- Smart search ---- */

uint32_t IntgQuery(StorState &st, uint8_t *pu8)
{
    auto pstQ = std::make_unique<DRV_INTG_QUERY_S>(DrvBlockGet<DRV_INTG_QUERY_S>(pu8));
    const uint32_t u32Kind = pstQ->u32ResId >> 24;
    // The condition is reached through an address in the block, so 0 is refused before it is read.
    // Only local and camera main streams can be searched.
    if (pstQ->u64Cond == 0 || pstQ->u32Begin > pstQ->u32End ||
        (u32Kind != DRV_SR_TYPE_LOCAL_MAIN && u32Kind != DRV_SR_TYPE_CAM_MAIN))
        return BP_E_PARAM;
    DRV_INTG_COND_S stCond;
    // Reads the caller's own memory: the condition must lie in this process and stay valid until
    // the call returns.
    memcpy(&stCond, reinterpret_cast<const void *>(static_cast<uintptr_t>(pstQ->u64Cond)), sizeof(stCond));
    const uint32_t u32From = std::max(pstQ->u32Begin, pstQ->u32BlockTime);
    std::vector<std::pair<uint32_t, uint32_t>> vec;
    for (auto &pd : st.vecDisks) {
        if (!pd->bPlugged || pd->pDb == nullptr)
            continue;
        sqlite3_stmt *pSt = nullptr;
        // Takes events of copy 0 that overlap the window, both ends included. Rule 0 asks for
        // every type.
        if (sqlite3_prepare_v2(pd->pDb,
                               "SELECT begin, end FROM events WHERE res=?1 AND copy=0 AND end>=?2 AND begin<=?3"
                               " AND (?4=0 OR type=?4)",
                               -1, &pSt, nullptr) != SQLITE_OK)
            continue;
        sqlite3_bind_int64(pSt, 1, pstQ->u32ResId);
        sqlite3_bind_int64(pSt, 2, u32From);
        sqlite3_bind_int64(pSt, 3, pstQ->u32End);
        sqlite3_bind_int(pSt, 4, stCond.u8Rule);
        // Each span is trimmed to the window: an event 90 to 150 in a window 100 to 140 comes back
        // as 100 to 140.
        while (sqlite3_step(pSt) == SQLITE_ROW)
            vec.emplace_back(std::max(static_cast<uint32_t>(sqlite3_column_int64(pSt, 0)), u32From),
                             std::min(static_cast<uint32_t>(sqlite3_column_int64(pSt, 1)), pstQ->u32End));
        sqlite3_finalize(pSt);
    }
    // Orders by begin, then by end, across the disks. Overlapping spans are kept apart, not
    // merged.
    std::sort(vec.begin(), vec.end());
    // With more spans than fit, the earliest are kept; the block gets no total that would tell of
    // the rest.
    pstQ->u32Count = static_cast<uint32_t>(std::min<size_t>(vec.size(), DRV_INTG_SPANS_MAX));
    for (uint32_t i = 0; i < pstQ->u32Count; i++) {
        pstQ->astSpan[i][0] = vec[i].first;
        pstQ->astSpan[i][1] = vec[i].second;
    }
    DrvBlockPut(pu8, *pstQ);
    return BP_OK;
}

// Ties a control command to its handler and to the block size it needs.
struct LockCmd {
    uint32_t u32Cmd;
    // The least length accepted; a longer block is taken too.
    uint32_t u32Len;
    // Runs with the store's mutex held and the disks loaded.
    uint32_t (*pfn)(StorState &, uint8_t *);
};

const LockCmd g_astCmds[] = {
    {DRV_DISK_LOCK_FILE_QUERY, sizeof(DRV_LOCK_FILE_QUERY_S), LockFileQuery},
    {DRV_DISK_LOCK_FILE_SET, sizeof(DRV_LOCK_FILE_SET_S), LockFileSet},
    {DRV_DISK_FILE_INFO, sizeof(DRV_FILE_INFO_S), FileInfo},
    {DRV_DISK_TIME_RANGE, sizeof(DRV_REC_TIME_RANGE_S), TimeRange},
    {DRV_DISK_FILE_AT_TIME, sizeof(DRV_FILE_AT_TIME_S), FileAtTime},
    {DRV_DISK_TAG_ADD, sizeof(DRV_REC_TAG_S), TagAdd},
    {DRV_DISK_TAG_QUERY, sizeof(DRV_TAG_QUERY_S), TagQuery},
    {DRV_DISK_TAG_SET, sizeof(DRV_REC_TAG_S), [](StorState &st, uint8_t *p) { return TagChange(st, p, false); }},
    {DRV_DISK_TAG_DEL, sizeof(DRV_REC_TAG_S), [](StorState &st, uint8_t *p) { return TagChange(st, p, true); }},
    {DRV_DISK_INTG_QUERY, sizeof(DRV_INTG_QUERY_S), IntgQuery},
};

} // namespace

// Finds the command's handler and runs it under the store's mutex. pbKnown tells a command that is
// not in this table from one that is and failed.
uint32_t DRV_StorLockCtl(uint32_t u32Cmd, uint8_t *pu8Block, uint32_t u32Len, bool *pbKnown)
{
    *pbKnown = false;
    for (const LockCmd &c : g_astCmds) {
        if (c.u32Cmd != u32Cmd)
            continue;
        *pbKnown = true;
        // The handlers copy their whole struct from the block without a length of their own, so it
        // is checked here.
        if (pu8Block == nullptr || u32Len < c.u32Len)
            return BP_E_PARAM;
        StorState &st = StorGet();
        // Held until the handler returns, which keeps the disk pointers in its rows valid.
        // StorLoadLocked needs it as well, so it is taken first.
        std::lock_guard<std::mutex> lk(st.mtx);
        StorLoadLocked(st);
        return c.pfn(st, pu8Block);
    }
    return BP_E_NOTSUPP;
}
