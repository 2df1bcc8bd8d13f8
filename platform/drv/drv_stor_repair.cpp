/*
 * Mount-time repair of a disk's recordings. A crash (kill -9, power cut of
 * the process) leaves the segment being written with a row whose end and
 * size are those of its last index update; the frame index beside it is
 * written only for frames already in the file, so it tells how far the
 * file really goes. Here every open row is ended at its last whole frame,
 * rows without their file go, files without a row are adopted when their
 * index names frames (else removed), and the disk's use is counted from
 * the files themselves rather than from what the index believed.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "platform/bp/bp.h"
#include "platform/drv/drv_stor_internal.h"

namespace {

constexpr uint64_t kRepairTsPacket = 188;
constexpr uint64_t kIdxRec = 16;
constexpr uint64_t kKeyBit = 1ull << 63;

/* What the frame index of a segment holds inside its file. */
struct IdxScan {
    uint64_t u64Entries = 0;   /* valid leading entries */
    uint32_t u32FirstSec = 0;  /* second of the first entry */
    uint32_t u32LastSec = 0;   /* second of the newest valid entry */
    uint64_t u64LastOff = 0;   /* file offset of the newest valid entry */
};

uint64_t SizeAt(int s32Dfd, const std::string &strName)
{
    struct stat stSt;
    if (fstatat(s32Dfd, strName.c_str(), &stSt, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(stSt.st_mode))
        return 0;
    return static_cast<uint64_t>(stSt.st_size);
}

bool ExistsAt(int s32Dfd, const std::string &strName)
{
    struct stat stSt;
    return fstatat(s32Dfd, strName.c_str(), &stSt, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(stSt.st_mode);
}

/* Keeps the leading entries of the index whose frames start inside the
 * media file, in rising order; cuts a torn record and everything past. */
IdxScan ScanIdx(int s32Dfd, const std::string &strIdx, uint64_t u64TsSize)
{
    IdxScan stScan;
    int s32Fd = openat(s32Dfd, strIdx.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (s32Fd < 0)
        return stScan;
    uint8_t au8Buf[kIdxRec * 512];
    uint64_t u64Prev = 0;
    bool bStop = false;
    ssize_t n;
    while (!bStop && (n = read(s32Fd, au8Buf, sizeof(au8Buf))) > 0) {
        for (ssize_t i = 0; i + static_cast<ssize_t>(kIdxRec) <= n; i += kIdxRec) {
            uint32_t u32Sec;
            uint64_t u64Off;
            memcpy(&u32Sec, au8Buf + i, 4);
            memcpy(&u64Off, au8Buf + i + 8, 8);
            u64Off &= ~kKeyBit;
            if (u64Off >= u64TsSize || (stScan.u64Entries != 0 && u64Off <= u64Prev)) {
                bStop = true;
                break;
            }
            u64Prev = u64Off;
            if (stScan.u64Entries++ == 0)
                stScan.u32FirstSec = u32Sec;
            stScan.u32LastSec = std::max(stScan.u32LastSec, u32Sec);
            stScan.u64LastOff = u64Off;
        }
        if (n % static_cast<ssize_t>(kIdxRec) != 0)
            break;
    }
    struct stat stSt;
    if (fstat(s32Fd, &stSt) == 0 && static_cast<uint64_t>(stSt.st_size) != stScan.u64Entries * kIdxRec)
        (void)!ftruncate(s32Fd, static_cast<off_t>(stScan.u64Entries * kIdxRec));
    close(s32Fd);
    return stScan;
}

/* End of the last whole frame: the newest indexed frame's PES runs until
 * the next PES start on its PID; what follows is a frame the crash cut or
 * one the index never named. Without a next start the file ends on the
 * last whole TS packet. */
uint64_t WholeEnd(int s32Fd, uint64_t u64LastOff, uint64_t u64Size)
{
    const uint64_t u64Packets = u64Size / kRepairTsPacket * kRepairTsPacket;
    int s32Pid = -1;
    uint8_t au8[kRepairTsPacket * 256];
    for (uint64_t u64Pos = u64LastOff - u64LastOff % kRepairTsPacket; u64Pos < u64Packets;) {
        ssize_t n = pread(s32Fd, au8, sizeof(au8), static_cast<off_t>(u64Pos));
        if (n < static_cast<ssize_t>(kRepairTsPacket))
            break;
        for (ssize_t i = 0; i + static_cast<ssize_t>(kRepairTsPacket) <= n;
             i += kRepairTsPacket, u64Pos += kRepairTsPacket) {
            const uint8_t *p = au8 + i;
            if (p[0] != 0x47)
                return u64Pos;
            if ((p[1] & 0x40) == 0)
                continue;
            const int s32ThisPid = ((p[1] & 0x1F) << 8) | p[2];
            size_t ulPay = 4;
            if ((p[3] & 0x20) != 0)
                ulPay += 1 + p[4];
            const bool bPes = ulPay + 3 <= kRepairTsPacket && p[ulPay] == 0 && p[ulPay + 1] == 0 && p[ulPay + 2] == 1;
            if (!bPes)
                continue;
            if (s32Pid < 0)
                s32Pid = s32ThisPid;
            else if (s32ThisPid == s32Pid)
                return u64Pos;
        }
        if (n < static_cast<ssize_t>(sizeof(au8)))
            break;
    }
    return u64Packets;
}

/* Ends a segment left open at its last whole frame (an adopted one also
 * begins at its first, bFromIdx); false when nothing of it can be played
 * (the caller removes it). */
bool CloseLeftOpen(int s32Dfd, StorSegRow *pstRow, bool bFromIdx = false)
{
    const std::string strIdx = StorIdxNameOf(pstRow->strName);
    int s32Fd = openat(s32Dfd, pstRow->strName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (s32Fd < 0)
        return false;
    struct stat stSt;
    uint64_t u64Size = fstat(s32Fd, &stSt) == 0 ? static_cast<uint64_t>(stSt.st_size) : 0;
    const IdxScan stScan = ScanIdx(s32Dfd, strIdx, u64Size);
    if (stScan.u64Entries == 0) {
        close(s32Fd);
        return false;
    }
    const uint64_t u64End = WholeEnd(s32Fd, stScan.u64LastOff, u64Size);
    if (u64End < u64Size && ftruncate(s32Fd, static_cast<off_t>(u64End)) == 0)
        u64Size = u64End;
    close(s32Fd);
    if (bFromIdx)
        pstRow->u32Begin = stScan.u32FirstSec;
    pstRow->u32End = std::max(pstRow->u32Begin, stScan.u32LastSec);
    pstRow->u64Size = u64Size;
    return true;
}

void RemoveFiles(int s32Dfd, const std::string &strTs)
{
    unlinkat(s32Dfd, strTs.c_str(), 0);
    unlinkat(s32Dfd, StorIdxNameOf(strTs).c_str(), 0);
}

/* One statement of the repair; false when the index refused it. */
bool ExecRow(sqlite3 *pDb, const char *pszSql, std::initializer_list<int64_t> ils64)
{
    sqlite3_stmt *pSt = nullptr;
    if (sqlite3_prepare_v2(pDb, pszSql, -1, &pSt, nullptr) != SQLITE_OK)
        return false;
    int i = 1;
    for (int64_t s64 : ils64)
        sqlite3_bind_int64(pSt, i++, s64);
    const bool bOk = sqlite3_step(pSt) == SQLITE_DONE;
    sqlite3_finalize(pSt);
    return bOk;
}

/* A file named "<type>-<chl>-<copy>-<begin>-<n>.ts" that no row knows. Its
 * res id takes slot and port from a row of the same channel, its reasons
 * from the row before it; an index with no frame in the file: removed. */
bool AdoptOrphan(StorDisk &d, int s32Dfd, const std::string &strName, const std::vector<StorSegRow> &vecRows)
{
    unsigned uType = 0, uChl = 0, uBegin = 0, uSeq = 0;
    char cCopy = 0;
    int s32Used = 0;
    const bool bNamed = sscanf(strName.c_str(), "%u-%u-%c-%u-%u.ts%n", &uType, &uChl, &cCopy, &uBegin, &uSeq,
                               &s32Used) == 5 &&
                        static_cast<size_t>(s32Used) == strName.size() && uType < 256 && uChl >= 1 && uChl <= 256 &&
                        (cCopy == 'n' || cCopy == 'r');
    StorSegRow stRow{};
    stRow.strName = strName;
    stRow.u32Begin = uBegin;
    if (!bNamed || !CloseLeftOpen(s32Dfd, &stRow, true)) {
        RemoveFiles(s32Dfd, strName);
        return true;
    }
    stRow.u32Copy = cCopy == 'r' ? 2 : 0;
    stRow.u32ResId = (uType << 24) | (uChl - 1);
    for (const StorSegRow &r : vecRows)
        if ((r.u32ResId >> 24) == uType && (r.u32ResId & 0xFFu) == uChl - 1 && r.u32Copy == stRow.u32Copy) {
            stRow.u32ResId = r.u32ResId;
            if (r.u32Begin <= stRow.u32Begin)
                stRow.u64Bits = r.u64Bits;
        }
    sqlite3_stmt *pSt = nullptr;
    if (sqlite3_prepare_v2(d.pDb,
                           "INSERT INTO segments(res, copy, begin, end, bits, name, size, state)"
                           " VALUES(?1,?2,?3,?4,?5,?6,?7,0)",
                           -1, &pSt, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_int64(pSt, 1, stRow.u32ResId);
    sqlite3_bind_int64(pSt, 2, stRow.u32Copy);
    sqlite3_bind_int64(pSt, 3, stRow.u32Begin);
    sqlite3_bind_int64(pSt, 4, stRow.u32End);
    sqlite3_bind_int64(pSt, 5, static_cast<int64_t>(stRow.u64Bits));
    sqlite3_bind_text(pSt, 6, strName.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(pSt, 7, static_cast<int64_t>(stRow.u64Size));
    const bool bOk = sqlite3_step(pSt) == SQLITE_DONE;
    sqlite3_finalize(pSt);
    return bOk;
}

} // namespace

std::string StorIdxNameOf(const std::string &strTs)
{
    return strTs.substr(0, strTs.size() - 3) + ".idx";
}

bool StorIsPlainName(const std::string &strName)
{
    return !strName.empty() && strName[0] != '.' && strName.find('/') == std::string::npos;
}

uint64_t StorRepairDisk(StorDisk &d)
{
    if (d.pDb == nullptr)
        return 0;
    int s32Dfd = open(d.strDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (s32Dfd < 0)
        return 0;
    /* Every write of the repair must reach the index, or none counts: a
     * full file system refuses them (and may roll the whole back). */
    bool bWritten = sqlite3_exec(d.pDb, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    std::vector<StorSegRow> vecRows = StorIdxSegments(d);
    std::set<int64_t> setOpen;
    {
        sqlite3_stmt *pSt = nullptr;
        if (sqlite3_prepare_v2(d.pDb, "SELECT id FROM segments WHERE state != 0", -1, &pSt, nullptr) == SQLITE_OK)
            while (sqlite3_step(pSt) == SQLITE_ROW)
                setOpen.insert(sqlite3_column_int64(pSt, 0));
        sqlite3_finalize(pSt);
    }
    std::set<std::string> setKnown;
    std::vector<int64_t> vecDropped;   /* rows whose files are gone */
    std::vector<StorSegRow> vecEnded;  /* rows given their files' end and size */
    uint64_t u64Used = 0;
    for (StorSegRow &r : vecRows) {
        if (!StorIsPlainName(r.strName) || r.strName.size() < 4 ||
            r.strName.compare(r.strName.size() - 3, 3, ".ts") != 0) {
            vecDropped.push_back(r.s64Id);
            bWritten = ExecRow(d.pDb, "DELETE FROM segments WHERE id=?1", {r.s64Id}) && bWritten;
            continue;
        }
        const bool bOpen = setOpen.count(r.s64Id) != 0;
        if (!ExistsAt(s32Dfd, r.strName) || (bOpen && !CloseLeftOpen(s32Dfd, &r))) {
            RemoveFiles(s32Dfd, r.strName);
            vecDropped.push_back(r.s64Id);
            bWritten = ExecRow(d.pDb, "DELETE FROM segments WHERE id=?1", {r.s64Id}) && bWritten;
            continue;
        }
        const uint64_t u64Ts = SizeAt(s32Dfd, r.strName);
        if (bOpen || u64Ts != r.u64Size) {
            r.u64Size = u64Ts;
            vecEnded.push_back(r);
            bWritten = ExecRow(d.pDb, "UPDATE segments SET end=?2, size=?3, state=0 WHERE id=?1",
                               {r.s64Id, r.u32End, static_cast<int64_t>(u64Ts)}) &&
                       bWritten;
        }
        setKnown.insert(r.strName);
        u64Used += u64Ts + SizeAt(s32Dfd, StorIdxNameOf(r.strName));
    }
    /* Files no row names. */
    std::vector<std::string> vecTs, vecIdx;
    if (DIR *pDir = fdopendir(dup(s32Dfd)); pDir != nullptr) {
        for (dirent *pEnt = readdir(pDir); pEnt != nullptr; pEnt = readdir(pDir)) {
            const std::string strName = pEnt->d_name;
            if (!StorIsPlainName(strName) || strName.size() < 4)
                continue;
            if (strName.compare(strName.size() - 3, 3, ".ts") == 0 && setKnown.count(strName) == 0)
                vecTs.push_back(strName);
            else if (strName.compare(strName.size() - 4, 4, ".idx") == 0 &&
                     !ExistsAt(s32Dfd, strName.substr(0, strName.size() - 4) + ".ts"))
                vecIdx.push_back(strName);
        }
        closedir(pDir);
    }
    for (const std::string &strName : vecIdx)
        unlinkat(s32Dfd, strName.c_str(), 0);
    std::sort(vecTs.begin(), vecTs.end());
    for (const std::string &strName : vecTs) {
        bWritten = AdoptOrphan(d, s32Dfd, strName, vecRows) && bWritten;
        if (ExistsAt(s32Dfd, strName))
            u64Used += SizeAt(s32Dfd, strName) + SizeAt(s32Dfd, StorIdxNameOf(strName));
    }
    if (bWritten)
        bWritten = sqlite3_exec(d.pDb, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    close(s32Dfd);
    if (bWritten)
        return u64Used;
    /* The index refused the repair. Left in a transaction, every later
     * write of the store would join it and never reach the disk. */
    const std::string strWhy = sqlite3_errmsg(d.pDb);
    if (sqlite3_get_autocommit(d.pDb) == 0)
        sqlite3_exec(d.pDb, "ROLLBACK", nullptr, nullptr, nullptr);
    /* Until it takes writes (StorIdxRetry): no search finds a row whose
     * files are gone, and the rows it ended are shown as ended. Nothing of
     * this needs keeping across a restart: the next mount finds the same
     * rows without files, and ends the same rows again. A file it could
     * not adopt waits for the next mount. */
    if (d.pNow != nullptr) {
        std::lock_guard<std::mutex> lk(d.pNow->mtx);
        d.pNow->setGone.insert(vecDropped.begin(), vecDropped.end());
    }
    for (const StorSegRow &r : vecEnded) {
        const StorOpenRow stShown{r.u32ResId, r.u32Copy, r.u32Begin, r.u32End, r.u64Bits, r.u64Size};
        StorIdxShowOpen(d, r.s64Id, &stShown);
        d.vecUnsynced.emplace_back(r.s64Id, r.u32End, r.u64Size);
    }
    BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE,
           "Recording index of disk %u-%u: its repair at mount could not be written (%s); %zu rows without their "
           "files hidden and %zu rows shown as ended until it takes writes.",
           d.u32DeuId, d.u32Slot, strWhy.c_str(), vecDropped.size(), vecEnded.size());
    return u64Used;
}
