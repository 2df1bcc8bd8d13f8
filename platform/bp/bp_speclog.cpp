/*
 * The special log's ring file.
 *
 * File layout (little-endian):
 *   header, 64 bytes: magic "NVRSLOG1" (8), u32 version 1, u32 record
 *     length 128, u32 capacity, u32 slot length 144, 36 reserved bytes,
 *     u32 CRC-32 of the 60 bytes before it.
 *   slot i at 64 + i x 144: u64 sequence number (0: empty), u32 CRC-32 of
 *     the sequence number and the record, u32 reserved, the 128-byte record.
 *
 * Lock: g_stSpec.mtx guards every member of g_stSpec.
 */
#include "platform/bp/bp_speclog.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/sys/sys_path.h"

namespace {

// Keeps a fixed-size ring of records in a file and mirrors it in memory, so that writes go to both
// while queries touch just the mirror. BP_LOG_SpecLogInit closes the current ring, then OpenLocked
// loads the file, rebuilds it if it is new, damaged or of another capacity, and fills g_stSpec as
// its last step. A write takes the next sequence number, which fixes the slot, and updates the
// file before the mirror. The query, count and read calls share WalkNewestFirst, which steps back
// through sequence numbers and finds each slot by the same modulo rule. The functions ending in
// Locked, and WalkNewestFirst, expect the caller to hold g_stSpec.mtx. The detail-text functions
// at the end use a constant table and need neither the lock nor an open ring.
constexpr char kMagic[8] = {'N', 'V', 'R', 'S', 'L', 'O', 'G', '1'};
// HeadValid compares this for equality, so raising it makes OpenLocked treat existing files as
// damaged and move them aside, not convert them.
constexpr uint32_t kVersion = 1;

// Written to the file exactly as it lies in memory, hence packed with a fixed size; moving or
// resizing a field changes the file format.
struct __attribute__((packed)) SpecFileHead {
    char acMagic[8];          /*  0 */
    uint32_t u32Version;      /*  8 */
    uint32_t u32RecLen;       /* 12 */
    uint32_t u32Capacity;     /* 16 */
    uint32_t u32SlotLen;      /* 20 */
    uint8_t au8Reserved[36];  /* 24 */
    uint32_t u32Crc;          /* 60 CRC-32 of bytes 0-59 */
};
static_assert(sizeof(SpecFileHead) == 64);

// Also the in-memory form of a slot: the ring is read and written as a plain array of these. An
// all-zero slot is an empty one, so value-initialising a slot is enough to clear it.
struct __attribute__((packed)) SpecSlot {
    uint64_t u64Seq;                     /*  0 0: empty */
    uint32_t u32Crc;                     /*  8 CRC-32 of u64Seq and au8Rec */
    uint32_t u32Reserved;                /* 12 */
    uint8_t au8Rec[BP_LOG_SPEC_REC_LEN]; /* 16 */
};
static_assert(sizeof(SpecSlot) == 144);

// While bOpen is true, vecSlots has exactly u32Capacity elements, and element i is either empty or
// holds a sequence number with (u64Seq - 1) % u32Capacity == i. The walk and the write both index
// by that rule without a further bounds check.
struct SpecState {
    std::mutex mtx;
    bool bOpen = false;
    int s32Fd = -1;
    std::string strPath;          /* rooted */
    uint32_t u32Capacity = 0;
    // 0 means that nothing has been written yet, so the first record gets number 1 and goes to
    // slot 0.
    uint64_t u64LastSeq = 0;      /* newest sequence number written */
    std::vector<SpecSlot> vecSlots; /* copy of the ring */
};

/* Never destroyed: threads may still write it during static destruction at exit. */
SpecState &g_stSpec = *new SpecState;

// Pass 0 to start a checksum, or an earlier result to continue it over the next piece of data.
uint32_t Crc32(uint32_t u32Crc, const void *pData, size_t ulLen)
{
    /* zlib's CRC-32 (IEEE polynomial): the one stored files were written with */
    return static_cast<uint32_t>(crc32_z(u32Crc, static_cast<const Bytef *>(pData), ulLen));
}

// Covers the sequence number as well as the record, so a record paired with the wrong number fails
// the check. u32Reserved lies between the two and is left out, which is why the sum is chained
// over two pieces.
uint32_t SlotCrc(const SpecSlot &stSlot)
{
    uint32_t u32Crc = Crc32(0, &stSlot.u64Seq, sizeof(stSlot.u64Seq));
    return Crc32(u32Crc, stSlot.au8Rec, sizeof(stSlot.au8Rec));
}

SpecFileHead MakeHead(uint32_t u32Capacity)
{
    // Value-initialised because the reserved bytes are part of the checksum and must be zero, not
    // leftover stack content.
    SpecFileHead stHead{};
    memcpy(stHead.acMagic, kMagic, sizeof(kMagic));
    stHead.u32Version = kVersion;
    stHead.u32RecLen = BP_LOG_SPEC_REC_LEN;
    stHead.u32Capacity = u32Capacity;
    stHead.u32SlotLen = sizeof(SpecSlot);
    // Must come last: it sums all the fields set above, up to the offset of u32Crc itself (60
    // bytes).
    stHead.u32Crc = Crc32(0, &stHead, offsetof(SpecFileHead, u32Crc));
    return stHead;
}

// Besides recognising the format, this bounds the capacity to 1..BP_LOG_SPEC_MAX_CAP. LoadFile
// relies on that when it sizes its buffer from the header and divides by the capacity.
bool HeadValid(const SpecFileHead &stHead)
{
    return memcmp(stHead.acMagic, kMagic, sizeof(kMagic)) == 0 && stHead.u32Version == kVersion &&
           stHead.u32RecLen == BP_LOG_SPEC_REC_LEN && stHead.u32SlotLen == sizeof(SpecSlot) &&
           stHead.u32Capacity != 0 && stHead.u32Capacity <= BP_LOG_SPEC_MAX_CAP &&
           stHead.u32Crc == Crc32(0, &stHead, offsetof(SpecFileHead, u32Crc));
}

// Slot 0 starts right behind the header at 64; slot 2 is at 64 + 2 x 144 = 352.
off_t SlotOffset(uint32_t u32Slot)
{
    return static_cast<off_t>(sizeof(SpecFileHead)) + static_cast<off_t>(u32Slot) * static_cast<off_t>(sizeof(SpecSlot));
}

// Repeats pwrite until everything is out, since one call may write just a part. Uses explicit
// offsets, so the descriptor's file position plays no role.
bool WriteAll(int s32Fd, const void *pData, size_t ulLen, off_t s64Off)
{
    const auto *pu8 = static_cast<const uint8_t *>(pData);
    while (ulLen > 0) {
        ssize_t n = pwrite(s32Fd, pu8, ulLen, s64Off);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure too; retrying it could loop forever.
        if (n <= 0)
            return false;
        pu8 += n;
        ulLen -= static_cast<size_t>(n);
        s64Off += n;
    }
    return true;
}

/* Reads up to ulLen bytes; fewer only at the end of the file. */
ssize_t ReadAll(int s32Fd, void *pData, size_t ulLen, off_t s64Off)
{
    auto *pu8 = static_cast<uint8_t *>(pData);
    size_t ulDone = 0;
    while (ulDone < ulLen) {
        ssize_t n = pread(s32Fd, pu8 + ulDone, ulLen - ulDone, s64Off + static_cast<off_t>(ulDone));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        ulDone += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(ulDone);
}

/* Valid records of a slot array, oldest first. */
std::vector<const SpecSlot *> ValidOldestFirst(const std::vector<SpecSlot> &vecSlots)
{
    // The pointers refer into vecSlots and hold only as long as that vector is not changed. Only
    // empty slots are skipped here; slots with a bad checksum must already have been cleared, as
    // LoadFile does.
    std::vector<const SpecSlot *> vec;
    for (const auto &stSlot : vecSlots)
        if (stSlot.u64Seq != 0)
            vec.push_back(&stSlot);
    std::sort(vec.begin(), vec.end(), [](const SpecSlot *a, const SpecSlot *b) { return a->u64Seq < b->u64Seq; });
    return vec;
}

/* Writes a whole new ring file (header and every slot) at strPath through a
 * temporary file and a rename, so the old file stays until the new one is
 * complete. */
uint32_t WriteNewFile(const std::string &strPath, uint32_t u32Capacity, const std::vector<SpecSlot> &vecSlots)
{
    std::string strTmp = strPath + ".tmp";
    int s32Fd = open(strTmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (s32Fd < 0) {
        BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Failed to create special log %s. errno is %d",
               strTmp.c_str(), errno);
        return BP_E_FILE;
    }
    SpecFileHead stHead = MakeHead(u32Capacity);
    // The data is synced before the rename, so the final name does not come to refer to a file
    // whose contents have not reached storage.
    bool bOk = WriteAll(s32Fd, &stHead, sizeof(stHead), 0) &&
               WriteAll(s32Fd, vecSlots.data(), vecSlots.size() * sizeof(SpecSlot), SlotOffset(0)) &&
               fdatasync(s32Fd) == 0;
    close(s32Fd);
    if (!bOk || rename(strTmp.c_str(), strPath.c_str()) != 0) {
        BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Failed to write special log %s. errno is %d",
               strPath.c_str(), errno);
        unlink(strTmp.c_str());
        return BP_E_FILE;
    }
    return BP_OK;
}

/* Slots of a file that holds (in any layout) the given valid records,
 * renumbered from 1 and placed for the new capacity; the newest records win
 * when there are more than the capacity. */
std::vector<SpecSlot> Replace(const std::vector<const SpecSlot *> &vecOld, uint32_t u32Capacity, uint64_t *pu64Last)
{
    std::vector<SpecSlot> vecNew(u32Capacity);
    // For example, 5 old records and a capacity of 3 keep indexes 2 to 4. They become numbers 1 to
    // 3 in slots 0 to 2, *pu64Last is 3, and the next write (number 4) replaces slot 0, the
    // oldest.
    size_t ulKeep = std::min<size_t>(vecOld.size(), u32Capacity);
    uint64_t u64Seq = 0;
    for (size_t i = vecOld.size() - ulKeep; i < vecOld.size(); ++i) {
        ++u64Seq;
        SpecSlot &stSlot = vecNew[(u64Seq - 1) % u32Capacity];
        stSlot.u64Seq = u64Seq;
        memcpy(stSlot.au8Rec, vecOld[i]->au8Rec, sizeof(stSlot.au8Rec));
        // The stored checksum cannot be copied from the old slot, because it covers the sequence
        // number, which has just changed.
        stSlot.u32Crc = SlotCrc(stSlot);
    }
    *pu64Last = u64Seq;
    return vecNew;
}

// Caller holds g_stSpec.mtx. Harmless when nothing is open, so Init can call it unconditionally.
// It does not sync the file; BP_LOG_SpecLogForceFlush does that.
void CloseLocked()
{
    if (g_stSpec.s32Fd >= 0)
        close(g_stSpec.s32Fd);
    g_stSpec.s32Fd = -1;
    g_stSpec.bOpen = false;
    g_stSpec.u32Capacity = 0;
    g_stSpec.u64LastSeq = 0;
    g_stSpec.vecSlots.clear();
    // clear() alone keeps the allocation, which is 2,880,000 bytes at the default capacity.
    g_stSpec.vecSlots.shrink_to_fit();
}

/* Loads an existing file into vecSlots (capacity from its header). False
 * when the header is damaged; *pbIo set on a read error. */
bool LoadFile(int s32Fd, uint32_t *pu32FileCap, std::vector<SpecSlot> *pvecSlots, bool *pbIo)
{
    // A false result has two meanings for the caller: with *pbIo set the file could not be read
    // and must be left alone, without it the header is unusable and the file may be moved aside. A
    // file shorter than 64 bytes, even an empty one, falls in the second group.
    SpecFileHead stHead{};
    ssize_t n = ReadAll(s32Fd, &stHead, sizeof(stHead), 0);
    if (n < 0) {
        *pbIo = true;
        return false;
    }
    if (n != static_cast<ssize_t>(sizeof(stHead)) || !HeadValid(stHead))
        return false;
    pvecSlots->assign(stHead.u32Capacity, SpecSlot{});
    /* A short file (cut off) leaves the missing slots empty. */
    n = ReadAll(s32Fd, pvecSlots->data(), pvecSlots->size() * sizeof(SpecSlot), SlotOffset(0));
    if (n < 0) {
        *pbIo = true;
        return false;
    }
    // Rounds down so that a slot read in part counts as missing: 300 bytes give 2 whole slots, and
    // the 12 bytes of the third are discarded.
    size_t ulWhole = static_cast<size_t>(n) / sizeof(SpecSlot);
    for (size_t i = 0; i < pvecSlots->size(); ++i) {
        SpecSlot &stSlot = (*pvecSlots)[i];
        // The last test checks the slot's position: with capacity 5, number 7 belongs in slot 1
        // and is dropped anywhere else. Without it a record could sit where WalkNewestFirst does
        // not look for its number.
        bool bBad = i >= ulWhole || stSlot.u64Seq == 0 || SlotCrc(stSlot) != stSlot.u32Crc ||
                    (stSlot.u64Seq - 1) % stHead.u32Capacity != i;
        if (bBad)
            stSlot = SpecSlot{};
    }
    *pu32FileCap = stHead.u32Capacity;
    return true;
}

// Caller holds g_stSpec.mtx and has called CloseLocked, since the descriptor in g_stSpec is
// overwritten here without being closed. g_stSpec is touched only after every step has succeeded,
// so a failure leaves the log closed.
uint32_t OpenLocked(uint32_t u32Capacity)
{
    std::string strPath = SYS_Path(BP_LOG_SPEC_FILE);
    if (strPath.empty())
        return BP_E_PARAM;
    std::string strDir = strPath.substr(0, strPath.rfind('/'));
    if (SYS_MakeDirs(strDir) != BP_OK)
        return BP_E_FILE;

    std::vector<SpecSlot> vecSlots;
    uint32_t u32FileCap = 0;
    bool bHave = false;
    int s32Fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (s32Fd >= 0) {
        bool bIo = false;
        bHave = LoadFile(s32Fd, &u32FileCap, &vecSlots, &bIo);
        close(s32Fd);
        // A read error says nothing about the contents, so the file is neither moved aside nor
        // replaced.
        if (bIo) {
            BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Failed to read special log %s. errno is %d",
                   strPath.c_str(), errno);
            return BP_E_FILE;
        }
        if (!bHave) {
            std::string strAside = strPath + ".damaged";
            BP_LOG(BP_LOG_SEVERE, BP_E_FILE, BP_LOG_CHL_CORE, "Special log %s damaged, moved to %s", strPath.c_str(),
                   strAside.c_str());
            // If the damaged file cannot be moved, opening fails, because going on would replace
            // it with an empty ring. A successful rename replaces an earlier ".damaged" file.
            if (rename(strPath.c_str(), strAside.c_str()) != 0)
                return BP_E_FILE;
        }
    } else if (errno != ENOENT) {
        BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Failed to open special log %s. errno is %d",
               strPath.c_str(), errno);
        return BP_E_FILE;
    }

    uint64_t u64Last = 0;
    // After a missing or damaged file vecSlots is empty, so the same rebuild produces an empty
    // ring with u64Last 0.
    if (!bHave || u32FileCap != u32Capacity) {
        /* New ring, or a ring of another size: rebuild with the records kept. */
        vecSlots = Replace(ValidOldestFirst(vecSlots), u32Capacity, &u64Last);
        uint32_t u32Ret = WriteNewFile(strPath, u32Capacity, vecSlots);
        if (u32Ret != BP_OK)
            return u32Ret;
    } else {
        // Takes the maximum because the newest record can be in any slot once the ring has
        // wrapped. If the newest slot was dropped as torn, its number is handed out again by the
        // next write.
        for (const auto &stSlot : vecSlots)
            u64Last = std::max(u64Last, stSlot.u64Seq);
    }

    // Opened anew because the first descriptor was read-only and a rebuild has put a different
    // file at this path.
    s32Fd = open(strPath.c_str(), O_RDWR | O_CLOEXEC);
    if (s32Fd < 0) {
        BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Failed to open special log %s. errno is %d",
               strPath.c_str(), errno);
        return BP_E_FILE;
    }
    g_stSpec.s32Fd = s32Fd;
    g_stSpec.strPath = strPath;
    g_stSpec.u32Capacity = u32Capacity;
    g_stSpec.u64LastSeq = u64Last;
    g_stSpec.vecSlots = std::move(vecSlots);
    g_stSpec.bOpen = true;
    return BP_OK;
}

// A type of 0 means any, so records whose own type is 0 cannot be selected separately. Both time
// bounds are inclusive.
struct SpecFilter {
    uint16_t u16Major;
    uint16_t u16Minor;
    uint32_t u32Start;
    uint32_t u32End;
};

bool Matches(const SpecSlot &stSlot, const SpecFilter &stFilter)
{
    // Copied out because au8Rec is a plain byte array; reading it through a cast struct pointer
    // would break the aliasing rules.
    BP_LOG_SPEC_REC_HEAD_S stHead;
    memcpy(&stHead, stSlot.au8Rec, sizeof(stHead));
    return (stFilter.u16Major == 0 || stHead.u16Major == stFilter.u16Major) &&
           (stFilter.u16Minor == 0 || stHead.u16Minor == stFilter.u16Minor) && stHead.u32Time >= stFilter.u32Start &&
           stHead.u32Time <= stFilter.u32End;
}

/* Calls fn(slot) for every matching record, newest first, until fn returns
 * false. */
template <typename Fn>
void WalkNewestFirst(const SpecFilter &stFilter, Fn fn)
{
    // Needs an open ring: the capacity is the divisor below and is 0 when closed, so callers check
    // bOpen first.
    uint64_t u64Cap = g_stSpec.u32Capacity;
    // With capacity 5 and last number 12 the walk covers 12 down to 8, in slots 1, 0, 4, 3, 2.
    // Before the ring is full it ends at 1; with nothing written, 0 is already below 1 and the
    // loop does not run.
    uint64_t u64Oldest = g_stSpec.u64LastSeq > u64Cap ? g_stSpec.u64LastSeq - u64Cap + 1 : 1;
    for (uint64_t u64Seq = g_stSpec.u64LastSeq; u64Seq >= u64Oldest && u64Seq != 0; --u64Seq) {
        const SpecSlot &stSlot = g_stSpec.vecSlots[(u64Seq - 1) % u64Cap];
        // A slot dropped at load holds 0 instead of the expected number; it leaves a gap that is
        // skipped and does not end the walk.
        if (stSlot.u64Seq != u64Seq || !Matches(stSlot, stFilter))
            continue;
        if (!fn(stSlot))
            return;
    }
}

// Splits the type word: 0x00020003 gives major 3 and minor 2. Either half may be 0 to match any
// value.
SpecFilter FilterOfType(uint32_t u32Type, uint32_t u32Start, uint32_t u32End)
{
    return SpecFilter{.u16Major = static_cast<uint16_t>(u32Type & 0xFFFFu),
                      .u16Minor = static_cast<uint16_t>(u32Type >> 16),
                      .u32Start = u32Start,
                      .u32End = u32End};
}

// Formats may use "%u" and "%%"; BP_LOG_FormatDetail copies any other percent sequence to the text
// unchanged.
struct DetailFormat {
    uint32_t u32Minor;
    const char *pszFormat;
};

/* Device events whose records carry a formatted detail text. */
constexpr DetailFormat kDetailFormats[] = {
    {309, "Link %u, power %u, PoE power %u, power %u"},
    {310, "Link %u"},
};

const char *FindDetailFormat(uint32_t u32Minor)
{
    for (const auto &stFmt : kDetailFormats)
        if (stFmt.u32Minor == u32Minor)
            return stFmt.pszFormat;
    return nullptr;
}

} // namespace

uint32_t BP_LOG_SpecLogInit(uint32_t u32Capacity)
{
    if (u32Capacity == 0)
        u32Capacity = BP_LOG_SPEC_DEFAULT_CAP;
    // Checked before the ring is closed, so a refused capacity leaves an open log working. Any
    // later failure leaves it closed.
    if (u32Capacity > BP_LOG_SPEC_MAX_CAP)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(g_stSpec.mtx);
    CloseLocked();
    return OpenLocked(u32Capacity);
}

void BP_LOG_SpecLogClose()
{
    std::lock_guard<std::mutex> lk(g_stSpec.mtx);
    CloseLocked();
}

uint32_t BP_LOG_SpecLogWrite(const void *pRecord, uint32_t u32Len)
{
    if (pRecord == nullptr)
        return BP_E_NULL;
    if (u32Len != BP_LOG_SPEC_REC_LEN)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(g_stSpec.mtx);
    if (!g_stSpec.bOpen)
        return BP_E_UNEXPECTED;
    // Zeroed first so that u32Reserved goes to the file as 0.
    SpecSlot stSlot{};
    stSlot.u64Seq = g_stSpec.u64LastSeq + 1;
    memcpy(stSlot.au8Rec, pRecord, sizeof(stSlot.au8Rec));
    stSlot.u32Crc = SlotCrc(stSlot);
    uint32_t u32Slot = static_cast<uint32_t>((stSlot.u64Seq - 1) % g_stSpec.u32Capacity);
    // File first, memory second: on failure the mirror and u64LastSeq stay as they were, so
    // queries do not show the record and the next write uses the same number and slot again.
    if (!WriteAll(g_stSpec.s32Fd, &stSlot, sizeof(stSlot), SlotOffset(u32Slot))) {
        BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Failed to write special log slot %u. errno is %d", u32Slot,
               errno);
        return BP_E_FILE;
    }
    g_stSpec.vecSlots[u32Slot] = stSlot;
    g_stSpec.u64LastSeq = stSlot.u64Seq;
    return BP_OK;
}

namespace {
/* Tests: a read status the indexed query answers instead of records. */
std::atomic<uint32_t> g_u32SpecForcedReadStatus{0};
} // namespace

// Stored in an atomic outside g_stSpec, so it is set without the lock and survives closing and
// reopening the log; 0 restores normal answers.
void BP_LOG_SpecLogForceReadStatus(uint32_t u32Status)
{
    g_u32SpecForcedReadStatus = u32Status;
}

uint32_t BP_LOG_SpecLogQuery(BP_LOG_SPEC_QUERY_S *pstQuery)
{
    if (pstQuery == nullptr || (pstQuery->pBuf == nullptr && pstQuery->u32MaxNum != 0))
        return BP_E_NULL;
    // The results are cleared before the remaining checks, so after every error but the null one
    // the caller finds zero counts.
    pstQuery->u32RetNum = 0;
    pstQuery->u32Total = 0;
    pstQuery->u32ReadStatus = 0;
    if (pstQuery->u32First == 0 || pstQuery->u32Start > pstQuery->u32End)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(g_stSpec.mtx);
    if (!g_stSpec.bOpen)
        return BP_E_UNEXPECTED;
    if (g_u32SpecForcedReadStatus != 0) {
        pstQuery->u32ReadStatus = g_u32SpecForcedReadStatus;
        return BP_E_FAILED;
    }
    SpecFilter stFilter{.u16Major = pstQuery->u16Major,
                        .u16Minor = pstQuery->u16Minor,
                        .u32Start = pstQuery->u32Start,
                        .u32End = pstQuery->u32End};
    auto *pu8Out = static_cast<uint8_t *>(pstQuery->pBuf);
    uint32_t u32Index = 0;
    // The callback goes on after the buffer is full because u32Total must count every match. With
    // 25 matches, u32First 11 and u32MaxNum 10, records 11 to 20 are copied, u32RetNum is 10 and
    // u32Total is 25.
    WalkNewestFirst(stFilter, [&](const SpecSlot &stSlot) {
        ++u32Index;
        if (u32Index >= pstQuery->u32First && pstQuery->u32RetNum < pstQuery->u32MaxNum) {
            memcpy(pu8Out + static_cast<size_t>(pstQuery->u32RetNum) * BP_LOG_SPEC_REC_LEN, stSlot.au8Rec,
                   BP_LOG_SPEC_REC_LEN);
            ++pstQuery->u32RetNum;
        }
        return true;
    });
    pstQuery->u32Total = u32Index;
    return BP_OK;
}

// Counts by walking the whole ring under the lock, so the cost grows with the capacity and writers
// wait meanwhile.
uint32_t BP_LOG_SpecLogNumQuery(uint32_t u32Type, uint32_t u32Start, uint32_t u32End, uint32_t *pu32Num)
{
    if (pu32Num == nullptr)
        return BP_E_NULL;
    *pu32Num = 0;
    if (u32Start > u32End)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(g_stSpec.mtx);
    if (!g_stSpec.bOpen)
        return BP_E_UNEXPECTED;
    WalkNewestFirst(FilterOfType(u32Type, u32Start, u32End), [&](const SpecSlot &) {
        ++*pu32Num;
        return true;
    });
    return BP_OK;
}

uint32_t BP_LOG_SpecLogRead(uint32_t u32Type, uint32_t u32Start, uint32_t u32End, void *pBuf, uint32_t u32MaxNum,
                            uint32_t *pu32Num)
{
    if (pu32Num == nullptr || (pBuf == nullptr && u32MaxNum != 0))
        return BP_E_NULL;
    *pu32Num = 0;
    if (u32Start > u32End)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(g_stSpec.mtx);
    if (!g_stSpec.bOpen)
        return BP_E_UNEXPECTED;
    // Collects pointers first because the walk runs newest to oldest while the output is oldest
    // first. They point into the mirror and stay valid because the lock is held until the copy is
    // done.
    std::vector<const SpecSlot *> vecNewest;
    WalkNewestFirst(FilterOfType(u32Type, u32Start, u32End), [&](const SpecSlot &stSlot) {
        // Stops at the first match beyond the limit, which leaves the newest ones. With u32MaxNum
        // 0 nothing is collected, so a null pBuf is not touched.
        if (vecNewest.size() >= u32MaxNum)
            return false;
        vecNewest.push_back(&stSlot);
        return true;
    });
    auto *pu8Out = static_cast<uint8_t *>(pBuf);
    // Reversed copy: with 3 records collected, output 0 takes element 2, the oldest.
    for (size_t i = 0; i < vecNewest.size(); ++i)
        memcpy(pu8Out + i * BP_LOG_SPEC_REC_LEN, vecNewest[vecNewest.size() - 1 - i]->au8Rec, BP_LOG_SPEC_REC_LEN);
    *pu32Num = static_cast<uint32_t>(vecNewest.size());
    return BP_OK;
}

uint32_t BP_LOG_SpecLogForceFlush()
{
    std::lock_guard<std::mutex> lk(g_stSpec.mtx);
    if (!g_stSpec.bOpen)
        return BP_E_UNEXPECTED;
    // Runs under the lock, so no record can be written during the sync and writers and queries
    // wait for storage.
    if (fdatasync(g_stSpec.s32Fd) != 0) {
        BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Failed to flush special log. errno is %d", errno);
        return BP_E_FILE;
    }
    return BP_OK;
}

void BP_LOG_SpecLogStat(uint32_t *pu32Count, uint32_t *pu32Capacity)
{
    std::lock_guard<std::mutex> lk(g_stSpec.mtx);
    if (pu32Count != nullptr) {
        uint32_t u32Count = 0;
        // Counted slot by slot because u64LastSeq would be wrong once the ring has wrapped or
        // slots were dropped at load. When closed, vecSlots is empty and the count is 0.
        for (const auto &stSlot : g_stSpec.vecSlots)
            u32Count += stSlot.u64Seq != 0 ? 1u : 0u;
        *pu32Count = u32Count;
    }
    if (pu32Capacity != nullptr)
        *pu32Capacity = g_stSpec.u32Capacity;
}

uint32_t BP_LOG_GetDetailFormat(uint32_t u32Minor, size_t ulSize, char *pszFormat)
{
    if (pszFormat == nullptr)
        return BP_E_NULL;
    const char *pszFound = FindDetailFormat(u32Minor);
    if (pszFound == nullptr)
        return BP_E_NOTFOUND;
    size_t ulLen = strlen(pszFound);
    // Equal length is refused too, as the terminator needs a byte: "Link %u" has 7 characters and
    // needs ulSize 8. The buffer is left untouched on failure.
    if (ulLen >= ulSize)
        return BP_E_PARAM;
    memcpy(pszFormat, pszFound, ulLen + 1);
    return BP_OK;
}

uint32_t BP_LOG_FormatDetail(uint32_t u32Minor, const uint32_t *pu32Vals, uint32_t u32NumVals, char *pszOut,
                             size_t ulSize)
{
    if (pszOut == nullptr || ulSize == 0)
        return BP_E_NULL;
    // Makes the output an empty string for the error returns below, which leave before any text is
    // copied.
    pszOut[0] = '\0';
    const char *pszFmt = FindDetailFormat(u32Minor);
    if (pszFmt == nullptr)
        return BP_E_NOTFOUND;
    std::string strOut;
    uint32_t u32Used = 0;
    for (const char *p = pszFmt; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            strOut += '%';
            ++p;
        } else if (p[0] == '%' && p[1] == 'u') {
            if (pu32Vals == nullptr)
                return BP_E_NULL;
            // Too few values is an error, while surplus values are ignored: {4, 9} for code 310
            // gives "Link 4".
            if (u32Used >= u32NumVals)
                return BP_E_PARAM;
            strOut += std::to_string(pu32Vals[u32Used++]);
            ++p;
        } else {
            strOut += *p;
        }
    }
    // Cuts the text to leave room for the terminator. "Link 12" with ulSize 5 yields "Link" and
    // BP_E_PARAM, so the caller can tell a cut text from a whole one.
    size_t ulCopy = std::min(strOut.size(), ulSize - 1);
    memcpy(pszOut, strOut.data(), ulCopy);
    pszOut[ulCopy] = '\0';
    return ulCopy == strOut.size() ? BP_OK : BP_E_PARAM;
}
