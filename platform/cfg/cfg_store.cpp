/*
 * The configuration store over SQLite: one connection under one mutex,
 * prepared statements with bound values only.
 *
 * Table cfg_record(id, key, data): key is the record's key bytes (an empty
 * blob for an unkeyed id), data the record as stored (raw bytes or the
 * codec's output). PRAGMA user_version 1 marks a database whose creation
 * (tables and factory settings) committed.
 */
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_types.h"
#include "platform/cfg/cfg.h"
#include "platform/cfg/cfg_handler.h"
#include "platform/cfg/cfg_file.h"
#include "platform/cfg/cfg_internal.h"
#include "platform/cfg/cfg_writes.h"
#include "platform/sys/sys_path.h"

namespace {

// Cfg_RegDescLocked holds a descriptor's u32Size to this limit. The bytes a codec writes are not
// measured against it.
constexpr uint32_t CFG_RECORD_MAX = 1024 * 1024;
/* Longest key (both ranges together). */
constexpr uint32_t CFG_KEY_MAX = 256;
constexpr int CFG_FORMAT_VERSION = 1;
/* A factory settings file larger than this is not a factory settings file. */
constexpr long CFG_FACTORY_FILE_MAX = 1024 * 1024;
/* Every SQLite database begins with a header of this many bytes. */
constexpr off_t CFG_DB_HEADER_SIZE = 100;

// Prepared once per open by Cfg_PrepareStmtsLocked and finalized by Cfg_CloseLocked; null while
// the database is closed. Each statement is a single shared object with one cursor and one set of
// bindings, so it needs the store's mutex and must not be used again while an earlier use of it is
// still running.
struct CFG_STMTS_S {
    sqlite3_stmt *pstGet;
    sqlite3_stmt *pstPut;
    sqlite3_stmt *pstDel;
    sqlite3_stmt *pstList;
    sqlite3_stmt *pstIds;
    sqlite3_stmt *pstDelId;
    sqlite3_stmt *pstBegin;
    sqlite3_stmt *pstCommit;
    sqlite3_stmt *pstRollback;
};

// The maps and the field list fill up while the database is closed and stay fixed while it is
// open, because the registration calls refuse to run once pDb is set. Functions whose name ends in
// Locked expect the caller to hold mtx, which is not recursive.
struct CFG_STATE_S {
    std::mutex mtx; /* guards every member below */
    // Holds the callers' own pointers, not copies: a registered descriptor, handler or field has
    // to stay alive and unchanged for as long as the store is used.
    std::map<uint32_t, const CFG_DESC_S *> mapDesc;
    std::map<uint32_t, const CFG_HANDLER_S *> mapHandler;
    std::vector<const CFG_FIELD_S *> vecFields; /* in registration order */
    // Doubles as the "store is open" flag that the public calls test.
    sqlite3 *pDb;
    CFG_STMTS_S stStmts;
    uint32_t u32PicDirCalls;
    uint32_t u32PicDirArg;
    uint32_t u32ShmClear;
    bool bCreated; /* the open database was created by this open */
    // Cleared when an open really starts and kept across a close, so it can still be read after a
    // failed open.
    CFG_OPEN_NOTE_S stNote; /* what the last open found and did */
};

CFG_STATE_S s_stCfg{};

/* Write calls so far (Cfg_WriteCount). */
std::atomic<uint64_t> s_u64Writes{0};

/* Counts a write call as it ends, still under the store's lock (declared
 * after the lock, so it is destroyed first). */
struct CfgWriteNote {
    CfgWriteNote() = default;
    // A copy would count the same call twice.
    CfgWriteNote(const CfgWriteNote &) = delete;
    CfgWriteNote &operator=(const CfgWriteNote &) = delete;
    // Runs on every way out, so a call that fails after this object was made is counted too. The
    // release order pairs with the acquire load in Cfg_WriteCount.
    ~CfgWriteNote() { s_u64Writes.fetch_add(1, std::memory_order_release); }
};

/* The SQL of the prepared statements; no statement is ever built from a value. */
const struct {
    // A pointer to member lets one loop prepare the whole table and another finalize it. A new
    // statement needs a member in CFG_STMTS_S and a line here, nothing else.
    sqlite3_stmt *CFG_STMTS_S::*pMember;
    const char *pszSql;
} s_astStmtSql[] = {
    {&CFG_STMTS_S::pstGet, "SELECT data FROM cfg_record WHERE id = ?1 AND key = ?2"},
    {&CFG_STMTS_S::pstPut, "INSERT OR REPLACE INTO cfg_record(id, key, data) VALUES(?1, ?2, ?3)"},
    {&CFG_STMTS_S::pstDel, "DELETE FROM cfg_record WHERE id = ?1 AND key = ?2"},
    {&CFG_STMTS_S::pstList, "SELECT data FROM cfg_record WHERE id = ?1 ORDER BY key"},
    {&CFG_STMTS_S::pstIds, "SELECT DISTINCT id FROM cfg_record"},
    {&CFG_STMTS_S::pstDelId, "DELETE FROM cfg_record WHERE id = ?1"},
    {&CFG_STMTS_S::pstBegin, "BEGIN IMMEDIATE"},
    {&CFG_STMTS_S::pstCommit, "COMMIT"},
    {&CFG_STMTS_S::pstRollback, "ROLLBACK"},
};

// The primary key over (id, key) is what makes INSERT OR REPLACE overwrite an existing record
// instead of adding a second one. IF NOT EXISTS matters because a crash during creation can leave
// the table behind with user_version still 0.
const char s_szCreateSql[] =
    "CREATE TABLE IF NOT EXISTS cfg_record("
    " id INTEGER NOT NULL, key BLOB NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY(id, key)) WITHOUT ROWID";

/* Resets a statement and drops its bindings when the use ends. */
class CfgStmtUse {
public:
    // Meant to live in the scope that binds and steps the statement; the destructor makes it ready
    // for the next user on every return path and on an exception.
    explicit CfgStmtUse(sqlite3_stmt *pstStmt) : m_pstStmt(pstStmt) {}
    ~CfgStmtUse()
    {
        // The reset ends the statement's run; a SELECT stopped at a row would otherwise keep its
        // read transaction open. Clearing the bindings then drops the pointers Cfg_BindBlob left
        // there, whose memory belongs to the caller and may be gone soon after.
        sqlite3_reset(m_pstStmt);
        sqlite3_clear_bindings(m_pstStmt);
    }
    CfgStmtUse(const CfgStmtUse &) = delete;
    CfgStmtUse &operator=(const CfgStmtUse &) = delete;
    sqlite3_stmt *Get() const { return m_pstStmt; }

private:
    sqlite3_stmt *m_pstStmt;
};

/* Frees a codec's sink buffer. */
struct CfgSinkFree {
    CFG_SINK_S *pstSink;
    // A codec may have filled part of the buffer before it failed, so the buffer is freed on error
    // returns as well. An untouched sink holds a null pointer, which free ignores.
    ~CfgSinkFree() { free(pstSink->pu8Buf); }
};

// With a connection the text is that of its latest failed call, so this must run before anything
// else uses the connection. Without one, only the general text of the code is logged. An id of 0
// is passed where no single record is concerned.
void Cfg_LogDbError(const char *pszCall, int s32Rc, sqlite3 *pDb, uint32_t u32CfgId)
{
    BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Failed to call %s for cfg %u. err is %d (%s)", pszCall,
           u32CfgId, s32Rc, pDb != nullptr ? sqlite3_errmsg(pDb) : sqlite3_errstr(s32Rc));
}

/* Binds a blob, the empty blob for no bytes (a NULL would never match). */
int Cfg_BindBlob(sqlite3_stmt *pstStmt, int s32Idx, const void *pData, uint32_t u32Len)
{
    // Both blob columns are NOT NULL as well, so a NULL would also make the insert fail. A codec
    // that writes no bytes comes through here with a null pointer.
    if (u32Len == 0)
        return sqlite3_bind_zeroblob(pstStmt, s32Idx, 0);
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying the bytes: pData has to stay
    // valid and unchanged until the statement has been stepped and reset or its bindings cleared.
    return sqlite3_bind_blob(pstStmt, s32Idx, pData, static_cast<int>(u32Len), SQLITE_STATIC);
}

// Needs the mutex held. Null means the id was not registered.
const CFG_DESC_S *Cfg_FindDesc(uint32_t u32CfgId)
{
    auto it = s_stCfg.mapDesc.find(u32CfgId);
    return it == s_stCfg.mapDesc.end() ? nullptr : it->second;
}

// Registering the same descriptor object again succeeds without change, so a module may register
// twice. Another object with an id already taken is refused, even when its contents are equal.
uint32_t Cfg_RegDescLocked(const CFG_DESC_S *pstDesc)
{
    if (pstDesc == nullptr)
        return BP_E_NULL;
    const CFG_DESC_S *pstOld = Cfg_FindDesc(pstDesc->u32CfgId);
    if (pstOld == pstDesc)
        return BP_OK;
    // The ranges are checked by subtraction so that a huge length cannot wrap around: with u32Size
    // 100 and u32KeyOffset 96, a u32KeyLen of 8 is refused since 8 > 4. The sum of both key
    // lengths could wrap, but only with a u32Key2Len far above any record size, which the check of
    // the second range refuses. A codec excludes pDefault because it makes its own default from an
    // empty source.
    bool bBad = pstOld != nullptr || pstDesc->u32Size == 0 || pstDesc->u32Size > CFG_RECORD_MAX ||
                pstDesc->u32KeyOffset > pstDesc->u32Size ||
                pstDesc->u32KeyLen > pstDesc->u32Size - pstDesc->u32KeyOffset ||
                pstDesc->u32KeyLen + pstDesc->u32Key2Len > CFG_KEY_MAX ||
                (pstDesc->u32Key2Len != 0 &&
                 (pstDesc->u32KeyLen == 0 || pstDesc->u32Key2Offset > pstDesc->u32Size ||
                  pstDesc->u32Key2Len > pstDesc->u32Size - pstDesc->u32Key2Offset)) ||
                (pstDesc->pstCodec != nullptr &&
                 (pstDesc->pDefault != nullptr || pstDesc->pstCodec->pfnEncode == nullptr ||
                  pstDesc->pstCodec->pfnDecode == nullptr));
    if (bBad) {
        BP_LOG(BP_LOG_ERROR, BP_E_PARAM, BP_LOG_CHL_CORE, "Refused descriptor of cfg %u (%s)", pstDesc->u32CfgId,
               pstDesc->pszName != nullptr ? pstDesc->pszName : "");
        return BP_E_PARAM;
    }
    s_stCfg.mapDesc[pstDesc->u32CfgId] = pstDesc;
    return BP_OK;
}

/* The key bytes of a caller's record: both ranges, one after the other
 * (none for an unkeyed id). */
struct CfgKey {
    // Large enough for both ranges, as registration refuses descriptors whose key lengths add up
    // to more than CFG_KEY_MAX.
    uint8_t au8[CFG_KEY_MAX];
    uint32_t u32Len;
    const uint8_t *data() const { return au8; }
};

// Copies the key out, so the caller's record may be overwritten afterwards. With ranges at offset
// 0 (4 bytes) and offset 16 (2 bytes) the key is bytes 0 to 3 followed by 16 and 17, and u32Len is
// 6. The bytes go in as they lie in the record, so changing a key field's layout changes which
// stored rows it finds.
CfgKey Cfg_KeyOf(const CFG_DESC_S *pstDesc, const void *pRecord)
{
    CfgKey stKey{};
    const auto *pu8Rec = static_cast<const uint8_t *>(pRecord);
    memcpy(stKey.au8, pu8Rec + pstDesc->u32KeyOffset, pstDesc->u32KeyLen);
    if (pstDesc->u32Key2Len != 0)
        memcpy(stKey.au8 + pstDesc->u32KeyLen, pu8Rec + pstDesc->u32Key2Offset, pstDesc->u32Key2Len);
    stKey.u32Len = pstDesc->u32KeyLen + pstDesc->u32Key2Len;
    return stKey;
}

/* Stored bytes of a raw record into the caller's record. A stored record
 * shorter than today's layout (a field appended since) keeps the default of
 * the tail; a longer one is cut. */
void Cfg_FillRaw(const CFG_DESC_S *pstDesc, const uint8_t *pu8Data, uint32_t u32Len, void *pRecord)
{
    // With u32Size 100, a stored record of 80 bytes fills bytes 0 to 79 and the default supplies
    // 80 to 99; of a stored record of 120 bytes the first 100 are taken. Either way the whole of
    // pRecord is written.
    uint32_t u32Copy = u32Len < pstDesc->u32Size ? u32Len : pstDesc->u32Size;
    auto *pu8Rec = static_cast<uint8_t *>(pRecord);
    if (u32Copy < pstDesc->u32Size) {
        if (pstDesc->pDefault != nullptr)
            memcpy(pu8Rec + u32Copy, static_cast<const uint8_t *>(pstDesc->pDefault) + u32Copy,
                   pstDesc->u32Size - u32Copy);
        else
            memset(pu8Rec + u32Copy, 0, pstDesc->u32Size - u32Copy);
    }
    // For an empty blob SQLite hands out a null pointer, which must not reach memcpy.
    if (u32Copy != 0)
        memcpy(pu8Rec, pu8Data, u32Copy);
}

// Turns stored bytes into the caller's record. A raw record cannot fail here; with a codec the
// result is the codec's own. Cfg_GetLocked also calls it with no bytes at all, so a pfnDecode has
// to accept an empty source and produce the default from it.
uint32_t Cfg_Decode(const CFG_DESC_S *pstDesc, const uint8_t *pu8Data, uint32_t u32Len, void *pRecord)
{
    if (pstDesc->pstCodec == nullptr) {
        Cfg_FillRaw(pstDesc, pu8Data, u32Len, pRecord);
        return BP_OK;
    }
    CFG_SOURCE_S stSrc = {.pu8Data = pu8Data, .u32Len = u32Len, .u32Pos = 0};
    uint32_t u32Ret = pstDesc->pstCodec->pfnDecode(&stSrc, pRecord);
    if (u32Ret != BP_OK)
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_CORE, "Failed to decode cfg %u (%s). err is %u", pstDesc->u32CfgId,
               pstDesc->pszName != nullptr ? pstDesc->pszName : "", u32Ret);
    return u32Ret;
}

// For statements that return no rows: anything but SQLITE_DONE, a row included, counts as a
// failure. The statement is left for the caller's CfgStmtUse to reset.
uint32_t Cfg_StepDone(sqlite3_stmt *pstStmt, const char *pszWhat, uint32_t u32CfgId)
{
    int s32Rc = sqlite3_step(pstStmt);
    if (s32Rc != SQLITE_DONE) {
        Cfg_LogDbError(pszWhat, s32Rc, s_stCfg.pDb, u32CfgId);
        return BP_E_FILE;
    }
    return BP_OK;
}

uint32_t Cfg_Exec(sqlite3_stmt *pstStmt, const char *pszWhat)
{
    CfgStmtUse stUse(pstStmt);
    return Cfg_StepDone(pstStmt, pszWhat, 0);
}

// BEGIN IMMEDIATE takes SQLite's write lock at once, so a wait for another connection happens here
// and not halfway through the writes. After success every path has to reach Cfg_Finish, or the
// next BEGIN fails inside the transaction left open.
uint32_t Cfg_Begin()
{
    return Cfg_Exec(s_stCfg.stStmts.pstBegin, "BEGIN");
}

// Ends a transaction by the result so far: commit on BP_OK, otherwise roll back. The error
// returned is the caller's, or that of the failed commit; a failing rollback does not replace it.
uint32_t Cfg_Finish(uint32_t u32Ret)
{
    if (u32Ret == BP_OK)
        u32Ret = Cfg_Exec(s_stCfg.stStmts.pstCommit, "COMMIT");
    // SQLite rolls back by itself on some errors, such as a full disk, and a ROLLBACK would then
    // fail for want of a transaction. Autocommit is 0 only while one is still open, as it is after
    // a COMMIT that found the database busy.
    if (u32Ret != BP_OK && sqlite3_get_autocommit(s_stCfg.pDb) == 0)
        (void)Cfg_Exec(s_stCfg.stStmts.pstRollback, "ROLLBACK");
    return u32Ret;
}

// Inserts the record or replaces the one with the same id and key. Outside Cfg_Begin and
// Cfg_Finish it commits on its own; inside, it becomes part of that transaction. pKey and pData
// need to live only until it returns.
uint32_t Cfg_PutRow(uint32_t u32CfgId, const void *pKey, uint32_t u32KeyLen, const void *pData, uint32_t u32Len)
{
    sqlite3_stmt *pstStmt = s_stCfg.stStmts.pstPut;
    CfgStmtUse stUse(pstStmt);
    sqlite3_bind_int64(pstStmt, 1, u32CfgId);
    Cfg_BindBlob(pstStmt, 2, pKey, u32KeyLen);
    Cfg_BindBlob(pstStmt, 3, pData, u32Len);
    return Cfg_StepDone(pstStmt, "sqlite3_step(put)", u32CfgId);
}

/* The table a view reads and writes: nullptr (logged) when the descriptor
 * names no keyed raw table of its record size. */
const CFG_DESC_S *Cfg_ViewTable(const CFG_DESC_S *pstView)
{
    // A view is a descriptor whose u32ViewOf is not 0; it has no rows of its own. With a key it
    // looks at single records of the table, without one it shows the table as a list through its
    // codec. Registration does not look at the view members, so each use checks them here.
    const CFG_DESC_S *pstTab = Cfg_FindDesc(pstView->u32ViewOf);
    const uint32_t u32Size = pstTab == nullptr ? 0 : pstTab->u32Size;
    const bool bList = pstView->u32KeyLen == 0;
    // The head is an unkeyed raw record placed in front of the list. Only a list view may name
    // one, and it may not itself be a view, which keeps Cfg_ViewGetLocked and Cfg_GetLocked from
    // calling each other any deeper than once.
    const CFG_DESC_S *pstHead = pstView->u32ViewHead == 0 ? nullptr : Cfg_FindDesc(pstView->u32ViewHead);
    const bool bBadHead = pstView->u32ViewHead != 0 &&
                          (!bList || pstHead == nullptr || pstHead->u32KeyLen != 0 || pstHead->pstCodec != nullptr ||
                           pstHead->u32ViewOf != 0);
    // A keyed view copies whole records between the table and the caller, hence the equal sizes. A
    // list view needs a codec, as its stored form is a sequence of records and not a record of its
    // own.
    if (pstTab == nullptr || pstTab->u32KeyLen == 0 || pstTab->pstCodec != nullptr || pstTab->u32ViewOf != 0 ||
        (!bList && pstView->u32Size != u32Size) || (bList && pstView->pstCodec == nullptr) || bBadHead) {
        BP_LOG(BP_LOG_ERROR, BP_E_PARAM, BP_LOG_CHL_CORE, "cfg %u is no view of table %u", pstView->u32CfgId,
               pstView->u32ViewOf);
        return nullptr;
    }
    return pstTab;
}

/* A keyed view with the table's own key addresses the table's records. */
bool Cfg_ViewSharesKey(const CFG_DESC_S *pstView, const CFG_DESC_S *pstTab)
{
    // False for a list view, since its u32KeyLen is 0 and the table's is not. Callers that get
    // true go on with the table's descriptor, so the key is then taken by the table's ranges.
    return pstView->u32KeyLen == pstTab->u32KeyLen && pstView->u32KeyOffset == pstTab->u32KeyOffset;
}

/* The keyed records a delete or walk of this id reaches: its own, or its
 * table's for a view with the table's key; false when there are none. */
bool Cfg_KeyedRows(const CFG_DESC_S **ppstDesc)
{
    // Replaces *ppstDesc by the table's descriptor for a view, so the caller must read the id and
    // key layout from it afterwards and not from what it passed in.
    if ((*ppstDesc)->u32ViewOf != 0) {
        const CFG_DESC_S *pstTab = Cfg_ViewTable(*ppstDesc);
        if (pstTab == nullptr || !Cfg_ViewSharesKey(*ppstDesc, pstTab))
            return false;
        *ppstDesc = pstTab;
    }
    return (*ppstDesc)->u32KeyLen != 0;
}

/* Every stored record of a table, in key order. */
uint32_t Cfg_TableRows(const CFG_DESC_S *pstTab, std::vector<std::vector<uint8_t>> *pvecRows)
{
    // Key order is the order of the key bytes, compared from the first byte on. For a number kept
    // in little-endian order that is not numeric order: 256 (00 01) comes before 1 (01 00).
    sqlite3_stmt *pstStmt = s_stCfg.stStmts.pstList;
    CfgStmtUse stUse(pstStmt);
    sqlite3_bind_int64(pstStmt, 1, pstTab->u32CfgId);
    int s32Rc = SQLITE_ROW;
    while ((s32Rc = sqlite3_step(pstStmt)) == SQLITE_ROW) {
        // The pointer is valid only until the next step or reset, so the bytes are copied out
        // within the round.
        const auto *pu8Data = static_cast<const uint8_t *>(sqlite3_column_blob(pstStmt, 0));
        std::vector<uint8_t> vecRec(pstTab->u32Size);
        // Brings each row to exactly u32Size bytes, whatever length was stored. Cfg_ViewGetLocked
        // counts on that when it computes offsets from the number of rows.
        Cfg_FillRaw(pstTab, pu8Data, static_cast<uint32_t>(sqlite3_column_bytes(pstStmt, 0)), vecRec.data());
        pvecRows->push_back(std::move(vecRec));
    }
    if (s32Rc != SQLITE_DONE) {
        Cfg_LogDbError("sqlite3_step(list)", s32Rc, s_stCfg.pDb, pstTab->u32CfgId);
        return BP_E_FILE;
    }
    return BP_OK;
}

// Declared early because the head of a list view is read with it from inside Cfg_ViewGetLocked.
uint32_t Cfg_GetLocked(const CFG_DESC_S *pstDesc, void *pRecord);

// Serves the reads a single SELECT by key cannot: a list view, and a keyed view whose key differs
// from the table's. Both load the whole table first.
uint32_t Cfg_ViewGetLocked(const CFG_DESC_S *pstView, void *pRecord)
{
    const CFG_DESC_S *pstTab = Cfg_ViewTable(pstView);
    if (pstTab == nullptr)
        return BP_E_PARAM;
    std::vector<std::vector<uint8_t>> vecRows;
    try {
        uint32_t u32Ret = Cfg_TableRows(pstTab, &vecRows);
        if (u32Ret != BP_OK)
            return u32Ret;
        if (pstView->u32KeyLen == 0) {
            const CFG_DESC_S *pstHead = pstView->u32ViewHead == 0 ? nullptr : Cfg_FindDesc(pstView->u32ViewHead);
            const uint32_t u32Head = pstHead == nullptr ? 0 : pstHead->u32Size;
            // The list form is head, 4-byte count, records. With a head of 16 bytes and three
            // records of 100, the count is at 16, the records at 20, 120 and 220, and the blob has
            // 320 bytes. Cfg_ViewSetListLocked takes the same form apart again.
            std::vector<uint8_t> vecBlob(u32Head + 4 + vecRows.size() * pstTab->u32Size);
            if (pstHead != nullptr && (u32Ret = Cfg_GetLocked(pstHead, vecBlob.data())) != BP_OK)
                return u32Ret;
            const auto u32Count = static_cast<uint32_t>(vecRows.size());
            // Lowest byte first, whatever the host's byte order: a count of 258 gives 02 01 00 00.
            for (uint32_t i = 0; i < 4; i++)
                vecBlob[u32Head + i] = static_cast<uint8_t>(u32Count >> (8 * i));
            for (size_t i = 0; i < vecRows.size(); i++)
                memcpy(&vecBlob[u32Head + 4 + i * pstTab->u32Size], vecRows[i].data(), pstTab->u32Size);
            // The codec sees the assembled blob just as if it had been stored under the view's id.
            return Cfg_Decode(pstView, vecBlob.data(), static_cast<uint32_t>(vecBlob.size()), pRecord);
        }
    } catch (const std::bad_alloc &) {
        return BP_E_NOMEM;
    }
    const CfgKey stWant = Cfg_KeyOf(pstView, pRecord); /* views have one key range */
    // A linear search, as the table has no index on the view's key. When several records carry the
    // wanted value, the first in the table's key order is returned. If none does, pRecord is left
    // as the caller filled it.
    for (const auto &vecRec : vecRows) {
        if (memcmp(vecRec.data() + pstView->u32KeyOffset, stWant.data(), pstView->u32KeyLen) == 0) {
            memcpy(pRecord, vecRec.data(), pstTab->u32Size);
            return BP_OK;
        }
    }
    return CFG_E_NOREC;
}

/* Replaces the whole table by the list the view's codec writes. */
uint32_t Cfg_ViewSetListLocked(const CFG_DESC_S *pstView, const CFG_DESC_S *pstTab, const void *pRecord)
{
    // Encoding and every check of the list come before the transaction, so a list that does not
    // add up changes nothing. The head, the removal of the old rows and the new rows then commit
    // together or not at all.
    CFG_SINK_S stSink{};
    CfgSinkFree stFree{&stSink};
    uint32_t u32Ret = pstView->pstCodec->pfnEncode(pRecord, &stSink);
    // The codec may report success although an append to the sink failed; that failure is kept in
    // u32Err and has to be asked for separately.
    if (u32Ret == BP_OK)
        u32Ret = stSink.u32Err;
    if (u32Ret != BP_OK)
        return u32Ret;
    CFG_SOURCE_S stSrc = {.pu8Data = stSink.pu8Buf, .u32Len = stSink.u32Len, .u32Pos = 0};
    const CFG_DESC_S *pstHead = pstView->u32ViewHead == 0 ? nullptr : Cfg_FindDesc(pstView->u32ViewHead);
    const uint8_t *pu8Head = stSrc.pu8Data;
    if (pstHead != nullptr) {
        // The codec must have written at least a whole head; pu8Head keeps its start while the
        // source moves past it.
        if (Cfg_SourceLeft(&stSrc) < pstHead->u32Size)
            return BP_E_PARAM;
        stSrc.u32Pos += pstHead->u32Size;
    }
    uint32_t u32Count = 0;
    // Reading the count moves u32Pos to the first record, so the bytes left must be exactly the
    // records: a count of 3 with records of 100 bytes needs 300. The product is taken in 64 bits,
    // since 1073741824 records of 4 bytes would come to 0 in 32.
    if (Cfg_SourceGetU32(&stSrc, &u32Count) != BP_OK ||
        static_cast<uint64_t>(u32Count) * pstTab->u32Size != Cfg_SourceLeft(&stSrc))
        return BP_E_PARAM;
    u32Ret = Cfg_Begin();
    if (u32Ret != BP_OK)
        return u32Ret;
    if (pstHead != nullptr)
        u32Ret = Cfg_PutRow(pstHead->u32CfgId, nullptr, 0, pu8Head, pstHead->u32Size);
    // The old rows go first, so records missing from the new list disappear. A count of 0
    // therefore empties the table.
    if (u32Ret == BP_OK) {
        sqlite3_stmt *pstStmt = s_stCfg.stStmts.pstDelId;
        CfgStmtUse stUse(pstStmt);
        sqlite3_bind_int64(pstStmt, 1, pstTab->u32CfgId);
        u32Ret = Cfg_StepDone(pstStmt, "sqlite3_step(delid)", pstTab->u32CfgId);
    }
    for (uint32_t i = 0; i < u32Count && u32Ret == BP_OK; i++) {
        const uint8_t *pu8Rec = stSrc.pu8Data + stSrc.u32Pos + static_cast<size_t>(i) * pstTab->u32Size;
        // The key is cut from the record itself, which keeps the key column and the data in
        // agreement. If two records in the list have the same key, the later one replaces the
        // earlier.
        const CfgKey stKey = Cfg_KeyOf(pstTab, pu8Rec);
        u32Ret = Cfg_PutRow(pstTab->u32CfgId, stKey.data(), stKey.u32Len, pu8Rec, pstTab->u32Size);
    }
    return Cfg_Finish(u32Ret);
}

/* Reads the factory settings file; empty text when there is none. */
std::string Cfg_ReadFactoryFile()
{
    // A refused path, a missing file and one that cannot be opened all give empty text, so the
    // compiled defaults stand alone.
    std::string strPath = SYS_Path(CFG_FACTORY_FILE);
    std::string strText;
    FILE *pFile = strPath.empty() ? nullptr : fopen(strPath.c_str(), "rbe");
    if (pFile == nullptr)
        return strText;
    char acBuf[4096];
    size_t sGot = 0;
    while ((sGot = fread(acBuf, 1, sizeof(acBuf), pFile)) > 0) {
        strText.append(acBuf, sGot);
        // The limit is checked after each block, so at most one block beyond it is held in memory.
        // A file that is too large is dropped whole, not cut, as a cut could fall inside a line.
        if (strText.size() > static_cast<size_t>(CFG_FACTORY_FILE_MAX)) {
            BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Factory settings file %s too large, ignored",
                   CFG_FACTORY_FILE);
            strText.clear();
            break;
        }
    }
    fclose(pFile);
    return strText;
}

/*
 * Inside an open transaction: drop the stored records (all, or those not
 * kept on a simple recovery) and write the factory settings file's
 * overrides of the unkeyed records; the lines skipped land in
 * pvecSkipped when given. Throws only std::bad_alloc.
 */
uint32_t Cfg_ApplyFactoryLocked(bool bKeepFlagged, std::vector<std::string> *pvecSkipped)
{
    // The ids are collected first, and the inner block ends the SELECT before the rows it walks
    // over are deleted.
    std::vector<uint32_t> vecIds;
    {
        CfgStmtUse stUse(s_stCfg.stStmts.pstIds);
        int s32Rc = SQLITE_ROW;
        while ((s32Rc = sqlite3_step(stUse.Get())) == SQLITE_ROW)
            vecIds.push_back(static_cast<uint32_t>(sqlite3_column_int64(stUse.Get(), 0)));
        if (s32Rc != SQLITE_DONE) {
            Cfg_LogDbError("sqlite3_step(ids)", s32Rc, s_stCfg.pDb, 0);
            return BP_E_FILE;
        }
    }
    // Ids without a descriptor are not kept, so a simple recovery removes the records of unknown
    // ids too.
    auto IsKept = [bKeepFlagged](uint32_t u32CfgId) {
        const CFG_DESC_S *pstDesc = Cfg_FindDesc(u32CfgId);
        return bKeepFlagged && pstDesc != nullptr && (pstDesc->u32Flags & CFG_DESC_F_KEEP_ON_RESUME) != 0;
    };
    for (uint32_t u32CfgId : vecIds) {
        if (IsKept(u32CfgId))
            continue;
        CfgStmtUse stUse(s_stCfg.stStmts.pstDelId);
        sqlite3_bind_int64(stUse.Get(), 1, u32CfgId);
        uint32_t u32Ret = Cfg_StepDone(stUse.Get(), "sqlite3_step(delete id)", u32CfgId);
        if (u32Ret != BP_OK)
            return u32Ret;
    }

    // The code below uses each entry's descriptor, offset and bytes unchecked: it relies on
    // Cfg_FactoryParse to return only ids found in the map it is given and bytes that fit the
    // record.
    std::vector<CFG_FACTORY_ENTRY_S> vecEntries = Cfg_FactoryParse(Cfg_ReadFactoryFile(), s_stCfg.mapDesc, pvecSkipped);
    std::map<uint32_t, std::vector<uint8_t>> mapImages;
    for (const auto &stEntry : vecEntries) {
        // A kept record must not be overwritten by the factory value, and an id with a handler is
        // not served from the table at all.
        if (IsKept(stEntry.u32CfgId) || s_stCfg.mapHandler.count(stEntry.u32CfgId) != 0)
            continue;
        const CFG_DESC_S *pstDesc = Cfg_FindDesc(stEntry.u32CfgId);
        auto it = mapImages.find(stEntry.u32CfgId);
        if (it == mapImages.end()) {
            // Each image starts as the compiled default, so the fields the file does not mention
            // keep their default when the whole record is stored. Further entries for the same id
            // are laid over the same image, the later one winning where they overlap.
            std::vector<uint8_t> vecImage(pstDesc->u32Size, 0);
            if (pstDesc->pDefault != nullptr)
                memcpy(vecImage.data(), pstDesc->pDefault, pstDesc->u32Size);
            it = mapImages.emplace(stEntry.u32CfgId, std::move(vecImage)).first;
        }
        memcpy(it->second.data() + stEntry.u32Offset, stEntry.vecBytes.data(), stEntry.vecBytes.size());
    }
    for (const auto &[u32CfgId, vecImage] : mapImages) {
        // Written with an empty key, as unkeyed records are. Records without an entry get no row;
        // reading them yields the default until they are set.
        uint32_t u32Ret = Cfg_PutRow(u32CfgId, nullptr, 0, vecImage.data(), static_cast<uint32_t>(vecImage.size()));
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    if (!mapImages.empty())
        BP_LOG(BP_LOG_NOTICE, BP_OK, BP_LOG_CHL_CORE, "Factory settings applied to %zu records", mapImages.size());
    return BP_OK;
}

/* Single-row integer pragma (user_version, ...). */
int Cfg_PragmaInt(sqlite3 *pDb, const char *pszSql, int *ps32Val)
{
    // Returns SQLITE_OK only if a row was read. With no row the result is SQLITE_DONE and *ps32Val
    // keeps its value, so the caller must not use it then.
    sqlite3_stmt *pstStmt = nullptr;
    int s32Rc = sqlite3_prepare_v2(pDb, pszSql, -1, &pstStmt, nullptr);
    if (s32Rc == SQLITE_OK) {
        s32Rc = sqlite3_step(pstStmt);
        if (s32Rc == SQLITE_ROW) {
            *ps32Val = sqlite3_column_int(pstStmt, 0);
            s32Rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(pstStmt);
    return s32Rc;
}

/* Single-row text pragma; the text lands in strOut. */
int Cfg_PragmaText(sqlite3 *pDb, const char *pszSql, std::string *pstrOut)
{
    // Reads the first row only. That is enough for quick_check and integrity_check, which answer
    // with the single row "ok" or begin with a description of the first problem.
    sqlite3_stmt *pstStmt = nullptr;
    int s32Rc = sqlite3_prepare_v2(pDb, pszSql, -1, &pstStmt, nullptr);
    if (s32Rc == SQLITE_OK) {
        s32Rc = sqlite3_step(pstStmt);
        if (s32Rc == SQLITE_ROW) {
            const unsigned char *pszText = sqlite3_column_text(pstStmt, 0);
            // Copied before sqlite3_finalize, which invalidates the text pointer.
            pstrOut->assign(pszText != nullptr ? reinterpret_cast<const char *>(pszText) : "");
            s32Rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(pstStmt);
    return s32Rc;
}

/* fsync of a directory so a rename in it is durable. */
void Cfg_SyncDir(const std::string &strDir)
{
    // Done as far as possible: an error is not reported, since the rename itself has already taken
    // effect and only its survival of a power loss is at stake.
    int s32Fd = open(strDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (s32Fd >= 0) {
        (void)fsync(s32Fd);
        close(s32Fd);
    }
}

/* Creates the file with mode 0600 when missing and narrows it otherwise, so
 * SQLite (which gives its journal files the mode of the database) never
 * makes a file other users can read. */
uint32_t Cfg_PrepareFile(const std::string &strPath)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The mode
    // given here counts only when the file is created; the fchmod below covers a file that was
    // there before.
    int s32Fd = open(strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (s32Fd < 0) {
        BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Failed to call open for %s. err is %d", strPath.c_str(),
               errno);
        return BP_E_FILE;
    }
    int s32Rc = fchmod(s32Fd, 0600);
    close(s32Fd);
    if (s32Rc != 0) {
        BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Failed to call fchmod for %s. err is %d", strPath.c_str(),
               errno);
        return BP_E_FILE;
    }
    // These may be left from an earlier run with wider modes. It is normal for them to be missing,
    // so the result is ignored.
    for (const char *pszSuffix : {"-wal", "-shm"})
        (void)chmod((strPath + pszSuffix).c_str(), 0600);
    return BP_OK;
}

// Works at any stage of an open that failed: finalizing a null statement does nothing, and a
// missing connection is skipped. The registrations and the open note stay, so the store can be
// opened again.
void Cfg_CloseLocked()
{
    s_stCfg.bCreated = false;
    // Statements go before the connection; with any left, sqlite3_close_v2 would put off the real
    // close, and the files would stay in use.
    for (const auto &stSql : s_astStmtSql) {
        sqlite3_finalize(s_stCfg.stStmts.*stSql.pMember);
        s_stCfg.stStmts.*stSql.pMember = nullptr;
    }
    if (s_stCfg.pDb != nullptr)
        sqlite3_close_v2(s_stCfg.pDb);
    s_stCfg.pDb = nullptr;
}

// The difference decides what Cfg_InitLocked does: only a damaged database may be moved aside,
// while a failure such as a missing permission or a lock ends the open and leaves the file alone.
enum CFG_OPEN_E { CFG_OPEN_OK, CFG_OPEN_DAMAGED, CFG_OPEN_FAILED };

/* Open the file, switch on WAL and FULL sync, check it; what SQLite found
 * wrong lands in *pstrDamage when it is damaged. */
CFG_OPEN_E Cfg_OpenDb(const std::string &strPath, int *ps32Version, std::string *pstrDamage)
{
    if (Cfg_PrepareFile(strPath) != BP_OK)
        return CFG_OPEN_FAILED;
    // SQLite's own mutexes are left out because the store's mutex already lets one thread at a
    // time use the connection. A failed open can still leave a handle in pDb, which
    // Cfg_CloseLocked releases.
    int s32Rc = sqlite3_open_v2(strPath.c_str(), &s_stCfg.pDb,
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                                nullptr);
    if (s32Rc != SQLITE_OK) {
        Cfg_LogDbError("sqlite3_open_v2", s32Rc, s_stCfg.pDb, 0);
        return CFG_OPEN_FAILED;
    }
    // Makes later calls return the detailed codes, which is why the primary code has to be masked
    // out further down.
    sqlite3_extended_result_codes(s_stCfg.pDb, 1);
    // A call that finds the database locked by another connection keeps trying for up to 5 seconds
    // before it fails with a busy error.
    sqlite3_busy_timeout(s_stCfg.pDb, 5000);
    std::string strMode;
    // The statement succeeds even when the mode could not be changed and answers with the mode in
    // force, so strMode is compared below. In WAL mode, synchronous=FULL syncs the log at each
    // commit.
    s32Rc = Cfg_PragmaText(s_stCfg.pDb, "PRAGMA journal_mode=WAL", &strMode);
    std::string strCheck;
    if (s32Rc == SQLITE_OK)
        s32Rc = sqlite3_exec(s_stCfg.pDb, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    if (s32Rc == SQLITE_OK)
        s32Rc = Cfg_PragmaText(s_stCfg.pDb, "PRAGMA quick_check", &strCheck);
    if (s32Rc == SQLITE_OK)
        s32Rc = Cfg_PragmaInt(s_stCfg.pDb, "PRAGMA user_version", ps32Version);
    // The low byte of an extended code is its primary code: 779 (SQLITE_CORRUPT_INDEX) is 3 * 256
    // + 11, and 11 is SQLITE_CORRUPT.
    int s32Primary = s32Rc & 0xff;
    if (s32Primary == SQLITE_NOTADB || s32Primary == SQLITE_CORRUPT || (s32Rc == SQLITE_OK && strCheck != "ok")) {
        BP_LOG(BP_LOG_SEVERE, BP_E_FILE, BP_LOG_CHL_CORE, "Configuration database %s is damaged (%d)", CFG_DB_FILE,
               s32Rc);
        *pstrDamage = s32Rc != SQLITE_OK ? sqlite3_errstr(s32Rc) : "it fails its integrity check";
        /* The last close would move the log into this file and remove it:
         * the log goes aside with the file, as found. */
        (void)sqlite3_db_config(s_stCfg.pDb, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        return CFG_OPEN_DAMAGED;
    }
    // Reached with SQLITE_OK when the database stayed in another journal mode, for instance on a
    // file system without the shared memory WAL needs.
    if (s32Rc != SQLITE_OK || strMode != "wal") {
        Cfg_LogDbError("sqlite3 pragmas", s32Rc, s_stCfg.pDb, 0);
        return CFG_OPEN_FAILED;
    }
    return CFG_OPEN_OK;
}

/* Writes the factory settings into the new (empty) table and marks the
 * database created, all or nothing: a crash before the commit leaves
 * user_version 0 and the next open starts over. */
uint32_t Cfg_CreateLocked()
{
    uint32_t u32Ret = Cfg_Begin();
    if (u32Ret != BP_OK)
        return u32Ret;
    std::vector<std::string> vecSkipped;
    // If this throws std::bad_alloc, the transaction is still open; Cfg_InitCommon then closes the
    // database, which rolls it back.
    u32Ret = Cfg_ApplyFactoryLocked(false, &vecSkipped);
    if (u32Ret == BP_OK) {
        // user_version lies in the database header and is part of the transaction, so the mark
        // becomes visible together with the factory records or not at all.
        int s32Rc = sqlite3_exec(s_stCfg.pDb, "PRAGMA user_version=1", nullptr, nullptr, nullptr);
        if (s32Rc != SQLITE_OK) {
            Cfg_LogDbError("sqlite3_exec(user_version)", s32Rc, s_stCfg.pDb, 0);
            u32Ret = BP_E_FILE;
        }
    }
    u32Ret = Cfg_Finish(u32Ret);
    // The flag and the note are set only after the commit, so a failed creation does not look like
    // a new database.
    if (u32Ret == BP_OK) {
        s_stCfg.bCreated = true;
        CFG_OPEN_NOTE_S &stNote = s_stCfg.stNote;
        stNote.bCreated = true;
        // The count is taken before the list is shortened: it tells how many lines were skipped,
        // also when fewer are kept in vecFactory.
        stNote.u32FactorySkipped = static_cast<uint32_t>(vecSkipped.size());
        if (vecSkipped.size() > CFG_NOTE_FACTORY_MAX)
            vecSkipped.resize(CFG_NOTE_FACTORY_MAX);
        stNote.vecFactory = std::move(vecSkipped);
        BP_LOG(BP_LOG_NOTICE, BP_OK, BP_LOG_CHL_CORE, "Configuration database %s created", CFG_DB_FILE);
    }
    return u32Ret;
}

// SQLite compiles against the schema, so cfg_record must exist by now. On a failure the statements
// already prepared stay in stStmts for Cfg_CloseLocked to finalize.
uint32_t Cfg_PrepareStmtsLocked()
{
    for (const auto &stSql : s_astStmtSql) {
        int s32Rc = sqlite3_prepare_v3(s_stCfg.pDb, stSql.pszSql, -1, SQLITE_PREPARE_PERSISTENT,
                                       &(s_stCfg.stStmts.*stSql.pMember), nullptr);
        if (s32Rc != SQLITE_OK) {
            Cfg_LogDbError("sqlite3_prepare_v3", s32Rc, s_stCfg.pDb, 0);
            return BP_E_FILE;
        }
    }
    return BP_OK;
}

/* Moves a damaged database aside as found, with the files that belong to
 * it: its log and rollback journal (the newest settings may be there
 * only) and its shared memory. A log or journal an earlier damaged
 * database left under those names goes, as it does not belong to this
 * one (SQLite would lay its pages over this one's). 0, or 107 with
 * nothing moved and the note saying why: a log cannot stay beside the
 * new database (SQLite deletes a log beside an empty database). */
uint32_t Cfg_MoveDamaged(const std::string &strPath)
{
    CFG_OPEN_NOTE_S &stNote = s_stCfg.stNote;
    const std::string strAside = strPath + ".damaged";
    // The database must not be open here. An earlier file of the same name with ".damaged" is
    // replaced, so only the latest damaged database is kept.
    if (rename(strPath.c_str(), strAside.c_str()) != 0) {
        // Saved at once, since the string and log calls that follow may change errno.
        const int s32Errno = errno;
        stNote.strMoveFailed = std::string("rename: ") + strerror(s32Errno);
        BP_LOG(BP_LOG_SEVERE, BP_E_FILE, BP_LOG_CHL_CORE, "Failed to call rename for %s. err is %d", strPath.c_str(),
               s32Errno);
        return BP_E_FILE;
    }
    bool bLogKept = false;
    for (const char *pszSuffix : {"-wal", "-journal", "-shm"}) {
        const std::string strFrom = strPath + pszSuffix;
        const std::string strTo = strAside + pszSuffix;
        // bLogKept remembers that the log has moved, both for the note and for the way back below.
        if (rename(strFrom.c_str(), strTo.c_str()) == 0) {
            bLogKept = bLogKept || strcmp(pszSuffix, "-wal") == 0;
            continue;
        }
        const int s32Errno = errno;
        // This database has no such file, so a leftover under the aside name belongs to an earlier
        // one and is removed.
        if (s32Errno == ENOENT) {
            (void)unlink(strTo.c_str());
            continue;
        }
        if (strcmp(pszSuffix, "-shm") == 0) {
            /* Only an index of the log: none rather than a stale one
             * beside either database. */
            (void)unlink(strFrom.c_str());
            (void)unlink(strTo.c_str());
            continue;
        }
        // The + 1 skips the hyphen, so "-wal" reads as "wal" in the text.
        stNote.strMoveFailed = std::string("rename of its ") + (pszSuffix + 1) + ": " + strerror(s32Errno);
        BP_LOG(BP_LOG_SEVERE, BP_E_FILE, BP_LOG_CHL_CORE, "Failed to call rename for %s. err is %d", strFrom.c_str(),
               s32Errno);
        // Undoes the renames so that the database and its log are together again under their own
        // names. If the log itself was what could not be moved, bLogKept is false and only the
        // database goes back.
        if (bLogKept)
            (void)rename((strAside + "-wal").c_str(), (strPath + "-wal").c_str());
        (void)rename(strAside.c_str(), strPath.c_str());
        return BP_E_FILE;
    }
    // The directory is synced once after all the renames, so that they last through a power loss
    // before a new database is made.
    Cfg_SyncDir(strPath.substr(0, strPath.rfind('/')));
    stNote.strKeptAs = std::string(CFG_DB_FILE) + ".damaged";
    stNote.bLogKept = bLogKept;
    return BP_OK;
}

/* Copies a file, read only; BP_E_NOTFOUND when there is none. */
uint32_t Cfg_CopyFile(const std::string &strFrom, const std::string &strTo, std::string *pstrWhy)
{
    // Only a missing source gives BP_E_NOTFOUND. The caller tells it apart because a database
    // without a log or journal is normal; every other failure fills *pstrWhy.
    const int s32In = open(strFrom.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (s32In < 0) {
        if (errno == ENOENT)
            return BP_E_NOTFOUND;
        *pstrWhy = "open of " + strFrom + ": " + strerror(errno);
        return BP_E_FILE;
    }
    // O_EXCL demands that the target does not exist yet, which holds in the fresh directory
    // CfgScratch makes.
    const int s32Out = open(strTo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (s32Out < 0) {
        *pstrWhy = "open of " + strTo + ": " + strerror(errno);
        close(s32In);
        return BP_E_FILE;
    }
    char acBuf[65536];
    uint32_t u32Ret = BP_OK;
    for (;;) {
        const ssize_t lGot = read(s32In, acBuf, sizeof(acBuf));
        // A signal interrupted the read before any data came; it is simply repeated.
        if (lGot < 0 && errno == EINTR)
            continue;
        if (lGot == 0)
            break;
        if (lGot < 0) {
            *pstrWhy = "read of " + strFrom + ": " + strerror(errno);
            u32Ret = BP_E_FILE;
            break;
        }
        // write may take less than it was given: after 40000 of 65536 bytes the next round offers
        // the remaining 25536 from offset 40000.
        for (ssize_t lDone = 0; lDone < lGot && u32Ret == BP_OK;) {
            const ssize_t lPut = write(s32Out, acBuf + lDone, static_cast<size_t>(lGot - lDone));
            if (lPut < 0 && errno == EINTR)
                continue;
            // A write that returns 0 sets no errno and would loop forever if repeated, so it is
            // reported as a full disk.
            if (lPut <= 0) {
                *pstrWhy = "write of " + strTo + ": " + strerror(lPut < 0 ? errno : ENOSPC);
                u32Ret = BP_E_FILE;
            } else {
                lDone += lPut;
            }
        }
        if (u32Ret != BP_OK)
            break;
    }
    // No fsync: the copy only has to be readable by the check that follows.
    close(s32Out);
    close(s32In);
    return u32Ret;
}

/* A private directory under the root's /tmp for a copy of the database,
 * removed with what it holds. */
class CfgScratch {
public:
    CfgScratch() = default;
    // Not copyable, as two objects would remove the same directory.
    CfgScratch(const CfgScratch &) = delete;
    CfgScratch &operator=(const CfgScratch &) = delete;
    ~CfgScratch()
    {
        // Empty means Make was not called or did not succeed, so there is nothing of ours to
        // remove.
        if (m_strDir.empty())
            return;
        // rmdir works only on an empty directory, so every name that may be there goes first,
        // including the shared memory SQLite makes when it opens the copy.
        for (const char *pszSuffix : {"", "-wal", "-journal", "-shm"})
            (void)unlink(Db(pszSuffix).c_str());
        (void)rmdir(m_strDir.c_str());
    }
    uint32_t Make(std::string *pstrWhy)
    {
        const std::string strTmp = SYS_Path("/tmp");
        std::string strTmpl = strTmp + "/cfg_check.XXXXXX";
        // mkdtemp replaces the X's in strTmpl by a unique name and creates the directory with mode
        // 0700, so other users cannot read the copied settings.
        if (SYS_MakeDirs(strTmp) != BP_OK || mkdtemp(strTmpl.data()) == nullptr) {
            *pstrWhy = "no private directory under " + strTmp + ": " + strerror(errno);
            return BP_E_FILE;
        }
        // Set only once the directory exists; from here on the destructor removes it.
        m_strDir = strTmpl;
        return BP_OK;
    }
    // Db("") is the database and Db("-wal") its log. SQLite finds a log or journal by adding the
    // suffix to the database's name, so the copies must keep that pattern.
    std::string Db(const char *pszSuffix) const { return m_strDir + "/cfg.db" + pszSuffix; }

private:
    std::string m_strDir;
};

// NONE: there is no file, so one will be created. WHOLE: the copy passed. DAMAGED and FAILED are
// kept apart because only damage justifies moving the file aside.
enum CFG_CHECK_E { CFG_CHECK_NONE, CFG_CHECK_WHOLE, CFG_CHECK_DAMAGED, CFG_CHECK_FAILED };

/*
 * The database that is there, checked without changing a byte of it or of
 * the files beside it, nor making one there: SQLite's open of a database
 * with a log makes its shared memory beside it and the last close moves
 * the log into the file and removes it, so the check opens a private copy
 * of the file and its log (and rollback journal) instead. What is wrong
 * lands in *pstrDamage (DAMAGED), why it could not be checked in
 * *pstrWhy (FAILED).
 */
CFG_CHECK_E Cfg_CheckAsFound(const std::string &strPath, std::string *pstrDamage, std::string *pstrWhy)
{
    struct stat stSt{};
    // lstat looks at the name itself, so a symbolic link is reported as no regular file instead of
    // being followed.
    if (lstat(strPath.c_str(), &stSt) != 0) {
        if (errno == ENOENT)
            return CFG_CHECK_NONE;
        *pstrWhy = std::string("stat: ") + strerror(errno);
        return CFG_CHECK_FAILED;
    }
    if (!S_ISREG(stSt.st_mode)) {
        *pstrWhy = "it is not a regular file";
        return CFG_CHECK_FAILED;
    }
    /* SQLite takes a file of 0 or 1 byte for an empty database: it would
     * drop a log beside it and write a new database over it. Our store
     * never leaves one: the file lost what it held. */
    if (stSt.st_size < CFG_DB_HEADER_SIZE) {
        *pstrDamage = stSt.st_size == 0 ? std::string("it is empty")
                                        : "it holds only " + std::to_string(stSt.st_size) + " byte" +
                                              (stSt.st_size == 1 ? "" : "s") + ", less than a database header";
        // Adds the size of the log to the text, since a lost main file may still have its newest
        // settings there.
        struct stat stLog{};
        if (stat((strPath + "-wal").c_str(), &stLog) == 0 && stLog.st_size > 0)
            *pstrDamage += ", while its log holds " + std::to_string(stLog.st_size) + " bytes";
        return CFG_CHECK_DAMAGED;
    }
    // Declared before the connection is opened and destroyed on return, after the connection has
    // been closed.
    CfgScratch stScratch;
    if (stScratch.Make(pstrWhy) != BP_OK)
        return CFG_CHECK_FAILED;
    // The shared memory is not copied: it is only an index of the log, and SQLite rebuilds it for
    // the copy.
    for (const char *pszSuffix : {"", "-wal", "-journal"}) {
        const uint32_t u32Ret = Cfg_CopyFile(strPath + pszSuffix, stScratch.Db(pszSuffix), pstrWhy);
        if (u32Ret == BP_E_NOTFOUND && pszSuffix[0] != '\0')
            continue;
        if (u32Ret != BP_OK) {
            // The main file existed at the lstat above, so its absence now means that it was
            // removed or renamed in between.
            if (u32Ret == BP_E_NOTFOUND)
                *pstrWhy = "it went while it was copied";
            return CFG_CHECK_FAILED;
        }
    }
    sqlite3 *pDb = nullptr;
    // Opened for writing, since SQLite has to be able to recover a log or roll back a journal in
    // the copy. Without SQLITE_OPEN_CREATE, a missing copy is an error and not a new empty
    // database.
    int s32Rc = sqlite3_open_v2(stScratch.Db("").c_str(), &pDb,
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    std::string strCheck;
    if (s32Rc == SQLITE_OK) {
        sqlite3_extended_result_codes(pDb, 1);
        s32Rc = Cfg_PragmaText(pDb, "PRAGMA quick_check", &strCheck);
    }
    // Also releases the handle that a failed open leaves behind. The texts below therefore come
    // from sqlite3_errstr, which needs no connection.
    sqlite3_close_v2(pDb);
    const int s32Primary = s32Rc & 0xff;
    if (s32Primary == SQLITE_NOTADB || s32Primary == SQLITE_CORRUPT || (s32Rc == SQLITE_OK && strCheck != "ok")) {
        *pstrDamage = s32Rc != SQLITE_OK ? sqlite3_errstr(s32Rc) : "it fails its integrity check";
        return CFG_CHECK_DAMAGED;
    }
    // Neither whole nor shown to be damaged, for instance out of memory or an I/O error, so
    // nothing is concluded about the file.
    if (s32Rc != SQLITE_OK) {
        *pstrWhy = std::string("SQLite: ") + sqlite3_errstr(s32Rc);
        return CFG_CHECK_FAILED;
    }
    return CFG_CHECK_WHOLE;
}

/* pstrDamage nullptr: a damaged database is moved aside and made anew;
 * otherwise it is left as it is, and what is wrong lands there. What was
 * found and done goes into the open note. */
uint32_t Cfg_InitLocked(std::string *pstrDamage)
{
    // The order is: check a private copy, move a damaged file aside, open the real file, settle
    // its version, prepare the statements and, for a new database, write the factory settings. Any
    // error return leaves what was opened so far to Cfg_InitCommon, which closes it.
    std::string strPath = SYS_Path(CFG_DB_FILE);
    if (strPath.empty())
        return BP_E_FILE;
    size_t sSlash = strPath.rfind('/');
    if (SYS_MakeDirs(strPath.substr(0, sSlash), 0755) != BP_OK)
        return BP_E_FILE;

    CFG_OPEN_NOTE_S &stNote = s_stCfg.stNote;
    std::string strDamage;
    std::string strWhy;
    const CFG_CHECK_E enCheck = Cfg_CheckAsFound(strPath, &strDamage, &strWhy);
    // With pstrDamage given, a file that cannot be checked is not opened at all. Otherwise the
    // open goes on, and Cfg_OpenDb runs a check of its own on the real file.
    if (enCheck == CFG_CHECK_FAILED) {
        stNote.strUnchecked = strWhy;
        BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Configuration database %s could not be checked as found: %s",
               CFG_DB_FILE, strWhy.c_str());
        if (pstrDamage != nullptr)
            return BP_E_FILE;
    }
    if (enCheck == CFG_CHECK_DAMAGED) {
        stNote.strDamage = strDamage;
        if (pstrDamage != nullptr) {
            *pstrDamage = strDamage;
            BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Configuration database %s is damaged (%s), left as it is",
                   CFG_DB_FILE, strDamage.c_str());
            return BP_E_FILE;
        }
        BP_LOG(BP_LOG_SEVERE, BP_E_FILE, BP_LOG_CHL_CORE,
               "Configuration database %s is damaged (%s): moved aside as %s.damaged, a new one is made from the "
               "factory settings",
               CFG_DB_FILE, strDamage.c_str(), CFG_DB_FILE);
        if (Cfg_MoveDamaged(strPath) != BP_OK)
            return BP_E_FILE;
    }
    int s32Version = 0;
    CFG_OPEN_E enOpen = Cfg_OpenDb(strPath, &s32Version, &strDamage);
    /* Damage the check did not see (it could not be made, or SQLite reads
     * the file itself otherwise). */
    if (enOpen == CFG_OPEN_DAMAGED) {
        stNote.strDamage = strDamage;
        if (pstrDamage != nullptr) {
            *pstrDamage = strDamage;
            return BP_E_FILE;
        }
        // The connection has to be closed before the files are renamed under it. Cfg_OpenDb has
        // switched off the checkpoint on close for this case, so the log is still there to be
        // moved.
        Cfg_CloseLocked();
        if (Cfg_MoveDamaged(strPath) != BP_OK)
            return BP_E_FILE;
        // One retry, on what is now a new file. If this fails too, the result is BP_E_FILE, and
        // nothing is moved a second time.
        enOpen = Cfg_OpenDb(strPath, &s32Version, &strDamage);
    }
    if (enOpen != CFG_OPEN_OK)
        return BP_E_FILE;
    // A newer format may hold data this code would misread or overwrite, so the database is left
    // as it is.
    if (s32Version > CFG_FORMAT_VERSION) {
        BP_LOG(BP_LOG_SEVERE, BP_E_FILE, BP_LOG_CHL_CORE, "Configuration database format %d is newer than %d",
               s32Version, CFG_FORMAT_VERSION);
        return BP_E_FILE;
    }
    /* What a crash left in the log goes into the file now: the file alone
     * then holds every setting, however this run ends. */
    if (s32Version != 0) {
        // A failure here is logged but does not stop the open: the settings are still complete in
        // the file and its log together.
        const int s32Rc =
            sqlite3_wal_checkpoint_v2(s_stCfg.pDb, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        if (s32Rc != SQLITE_OK)
            Cfg_LogDbError("sqlite3_wal_checkpoint_v2", s32Rc, s_stCfg.pDb, 0);
    }
    /* The statements need the table; creation uses only the transaction ones. */
    if (s32Version == 0) {
        // Version 0 means a new file or a creation that did not commit. This statement commits by
        // itself before the factory transaction begins, so a crash in between leaves an empty
        // table that the next open fills.
        int s32Rc = sqlite3_exec(s_stCfg.pDb, s_szCreateSql, nullptr, nullptr, nullptr);
        if (s32Rc != SQLITE_OK) {
            Cfg_LogDbError("sqlite3_exec(create)", s32Rc, s_stCfg.pDb, 0);
            return BP_E_FILE;
        }
    }
    uint32_t u32Ret = Cfg_PrepareStmtsLocked();
    if (u32Ret == BP_OK && s32Version == 0)
        u32Ret = Cfg_CreateLocked();
    return u32Ret;
}

/* Common checks of every record call; sets *ppstDesc. */
uint32_t Cfg_CheckCall(uint32_t u32CfgId, const void *pRecord, const CFG_DESC_S **ppstDesc)
{
    // Runs under the mutex. Null is refused also for calls that only read a key, as the key bytes
    // come from pRecord.
    if (pRecord == nullptr)
        return BP_E_NULL;
    if (s_stCfg.pDb == nullptr)
        return BP_E_UNEXPECTED;
    *ppstDesc = Cfg_FindDesc(u32CfgId);
    if (*ppstDesc == nullptr) {
        BP_LOG(BP_LOG_ERROR, BP_E_PARAM, BP_LOG_CHL_CORE, "Unknown cfg id %u", u32CfgId);
        return BP_E_PARAM;
    }
    return BP_OK;
}

/* Cfg_CheckCall plus the caller's record size against the cfg's; pszCall
 * names the public call in the log line. */
uint32_t Cfg_CheckCallLen(const char *pszCall, uint32_t u32CfgId, const void *pRecord, uint32_t u32Len,
                          const CFG_DESC_S **ppstDesc)
{
    uint32_t u32Ret = Cfg_CheckCall(u32CfgId, pRecord, ppstDesc);
    if (u32Ret != BP_OK)
        return u32Ret;
    // The size has to match exactly, which catches a caller built with another layout of the
    // record before any byte is copied.
    if (u32Len != (*ppstDesc)->u32Size) {
        BP_LOG(BP_LOG_ERROR, BP_E_PARAM, BP_LOG_CHL_CORE, "%s of cfg %u with %u bytes, record has %u", pszCall,
               u32CfgId, u32Len, (*ppstDesc)->u32Size);
        return BP_E_PARAM;
    }
    return BP_OK;
}

// pRecord is both input and output: for a keyed id the caller fills in the key fields, and the
// rest is overwritten when the record is found.
uint32_t Cfg_GetLocked(const CFG_DESC_S *pstDesc, void *pRecord)
{
    if (pstDesc->u32ViewOf != 0) {
        const CFG_DESC_S *pstTab = Cfg_ViewTable(pstDesc);
        if (pstTab == nullptr)
            return BP_E_PARAM;
        // A list view and a look-up by another key need the whole table. A view with the table's
        // own key is just another name for the table, so the plain read below serves it through
        // the table's descriptor.
        if (pstDesc->u32KeyLen == 0 || !Cfg_ViewSharesKey(pstDesc, pstTab))
            return Cfg_ViewGetLocked(pstDesc, pRecord);
        pstDesc = pstTab;
    }
    sqlite3_stmt *pstStmt = s_stCfg.stStmts.pstGet;
    CfgStmtUse stUse(pstStmt);
    sqlite3_bind_int64(pstStmt, 1, pstDesc->u32CfgId);
    // Taken before the decode overwrites pRecord. It is a named object because the binding keeps a
    // pointer to its bytes until the step.
    const CfgKey stKey = Cfg_KeyOf(pstDesc, pRecord);
    Cfg_BindBlob(pstStmt, 2, stKey.data(), stKey.u32Len);
    int s32Rc = sqlite3_step(pstStmt);
    if (s32Rc == SQLITE_ROW) {
        const auto *pu8Data = static_cast<const uint8_t *>(sqlite3_column_blob(pstStmt, 0));
        auto u32Len = static_cast<uint32_t>(sqlite3_column_bytes(pstStmt, 0));
        // The blob belongs to the statement, so it is decoded before stUse resets it. The codec
        // therefore runs under the mutex, and a call from it into the store's public functions
        // would deadlock.
        return Cfg_Decode(pstDesc, pu8Data, u32Len, pRecord);
    }
    if (s32Rc != SQLITE_DONE) {
        Cfg_LogDbError("sqlite3_step(get)", s32Rc, s_stCfg.pDb, pstDesc->u32CfgId);
        return BP_E_FILE;
    }
    // Only an unkeyed id has a default. A keyed record that is not stored is reported as
    // CFG_E_NOREC, and pRecord is unchanged.
    if (pstDesc->u32KeyLen != 0)
        return CFG_E_NOREC;
    /* Never set: the compiled default (raw) or the codec's default. */
    if (pstDesc->pstCodec == nullptr) {
        if (pstDesc->pDefault != nullptr)
            memcpy(pRecord, pstDesc->pDefault, pstDesc->u32Size);
        else
            memset(pRecord, 0, pstDesc->u32Size);
        return BP_OK;
    }
    // An empty source asks the codec for its default.
    return Cfg_Decode(pstDesc, nullptr, 0, pRecord);
}

// Stores one record. The mutex must be held; a transaction may be open, except for a list view,
// whose path begins one of its own.
uint32_t Cfg_SetLocked(const CFG_DESC_S *pstDesc, const void *pRecord)
{
    if (pstDesc->u32ViewOf != 0) {
        const CFG_DESC_S *pstTab = Cfg_ViewTable(pstDesc);
        if (pstTab == nullptr)
            return BP_E_PARAM;
        // Setting a list view means replacing the table: records not in the list are deleted.
        if (pstDesc->u32KeyLen == 0)
            return Cfg_ViewSetListLocked(pstDesc, pstTab, pRecord);
        if (!Cfg_ViewSharesKey(pstDesc, pstTab))
            return BP_E_PARAM; /* a look-up by another key is read-only */
        pstDesc = pstTab;
    }
    // The CfgKey is a temporary that lives until the end of the full expression, so the pointer
    // bound inside Cfg_PutRow stays valid through the step. Keeping only its data() in a variable
    // would leave it dangling.
    if (pstDesc->pstCodec == nullptr)
        return Cfg_PutRow(pstDesc->u32CfgId, Cfg_KeyOf(pstDesc, pRecord).data(),
                          pstDesc->u32KeyLen + pstDesc->u32Key2Len, pRecord, pstDesc->u32Size);
    CFG_SINK_S stSink{};
    CfgSinkFree stFree{&stSink};
    uint32_t u32Ret = pstDesc->pstCodec->pfnEncode(pRecord, &stSink);
    // As in Cfg_ViewSetListLocked, an append that failed inside the sink shows only in u32Err.
    if (u32Ret == BP_OK)
        u32Ret = stSink.u32Err;
    if (u32Ret != BP_OK) {
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_CORE, "Failed to encode cfg %u (%s). err is %u", pstDesc->u32CfgId,
               pstDesc->pszName != nullptr ? pstDesc->pszName : "", u32Ret);
        return u32Ret;
    }
    return Cfg_PutRow(pstDesc->u32CfgId, Cfg_KeyOf(pstDesc, pRecord).data(), pstDesc->u32KeyLen + pstDesc->u32Key2Len,
                      stSink.pu8Buf, stSink.u32Len);
}

/* A rooted path from a caller's system path: 101 none, 102 refused. */
uint32_t Cfg_RootedPath(const char *pszAbsPath, std::string *pstrOut)
{
    if (pszAbsPath == nullptr)
        return BP_E_NULL;
    *pstrOut = SYS_Path(pszAbsPath);
    // An empty result from SYS_Path is its way of refusing a path.
    if (pstrOut->empty()) {
        BP_LOG(BP_LOG_ERROR, BP_E_PARAM, BP_LOG_CHL_CORE, "Refused path %s", pszAbsPath);
        return BP_E_PARAM;
    }
    return BP_OK;
}

/* Copies the live database into a new file at strTmp (mode 0600, rollback
 * journal, synced). */
uint32_t Cfg_BackupTo(const std::string &strTmp)
{
    // The file is created here, empty and with mode 0600, so that SQLite does not choose the mode.
    // O_EXCL requires the name to be free; Cfg_Export removes a leftover first.
    int s32Fd = open(strTmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (s32Fd < 0) {
        BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Failed to call open for %s. err is %d", strTmp.c_str(),
               errno);
        return BP_E_FILE;
    }
    (void)fchmod(s32Fd, 0600);
    close(s32Fd);

    sqlite3 *pDest = nullptr;
    int s32Rc = sqlite3_open_v2(strTmp.c_str(), &pDest,
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (s32Rc == SQLITE_OK) {
        // Copies pages through the store's own connection, so the copy includes what is still in
        // the log. The caller holds the mutex, and no other thread writes through this connection
        // meanwhile.
        sqlite3_backup *pstBackup = sqlite3_backup_init(pDest, "main", s_stCfg.pDb, "main");
        if (pstBackup == nullptr) {
            s32Rc = sqlite3_errcode(pDest);
        } else {
            // -1 copies all pages in one step, so the expected result is SQLITE_DONE and not
            // SQLITE_OK.
            s32Rc = sqlite3_backup_step(pstBackup, -1);
            int s32Fin = sqlite3_backup_finish(pstBackup);
            // finish has to be called in any case to release the backup. Its result counts only
            // after a complete copy; otherwise the error of the step is the one to report.
            s32Rc = s32Rc == SQLITE_DONE ? s32Fin : s32Rc;
        }
    }
    /* The copied header still says WAL; a copy must open on its own. */
    std::string strMode;
    if (s32Rc == SQLITE_OK)
        s32Rc = Cfg_PragmaText(pDest, "PRAGMA journal_mode=DELETE", &strMode);
    if (s32Rc != SQLITE_OK)
        Cfg_LogDbError("sqlite3_backup", s32Rc, pDest, 0);
    sqlite3_close_v2(pDest);
    if (s32Rc == SQLITE_OK) {
        // Opened anew after SQLite has closed the file, to sync the finished contents. This comes
        // before the rename in Cfg_Export, so the final name does not point to data that a power
        // loss could still take away.
        s32Fd = open(strTmp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (s32Fd < 0 || fsync(s32Fd) != 0)
            s32Rc = SQLITE_IOERR;
        if (s32Fd >= 0)
            close(s32Fd);
    }
    return s32Rc == SQLITE_OK ? BP_OK : BP_E_FILE;
}

// One row of an import, copied out of SQLite. The whole import is held this way before the live
// table is touched.
struct CFG_ROW_S {
    uint32_t u32CfgId;
    std::vector<uint8_t> vecKey;
    std::vector<uint8_t> vecData;
};

/* Reads and checks an exported copy (already in memory). */
uint32_t Cfg_ReadImportRows(sqlite3 *pMem, std::vector<CFG_ROW_S> *pvecRows)
{
    std::string strCheck;
    int s32Version = 0;
    // The full integrity_check, which unlike quick_check also compares the indexes with their
    // tables.
    int s32Rc = Cfg_PragmaText(pMem, "PRAGMA integrity_check", &strCheck);
    if (s32Rc != SQLITE_OK || strCheck != "ok") {
        BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Import copy fails its integrity check (%d)", s32Rc);
        return BP_E_FILE;
    }
    // Must be equal, not just no higher: version 0 marks a database whose creation did not finish.
    if (Cfg_PragmaInt(pMem, "PRAGMA user_version", &s32Version) != SQLITE_OK || s32Version != CFG_FORMAT_VERSION) {
        BP_LOG(BP_LOG_ERROR, BP_E_PARAM, BP_LOG_CHL_CORE, "Import copy has format %d, not %d", s32Version,
               CFG_FORMAT_VERSION);
        return BP_E_PARAM;
    }
    sqlite3_stmt *pstStmt = nullptr;
    s32Rc = sqlite3_prepare_v2(pMem, "SELECT id, key, data FROM cfg_record", -1, &pstStmt, nullptr);
    // Finalizes the statement on every return and on an exception, and so before Cfg_LoadImport
    // closes the connection it belongs to.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> pStmtOwner(pstStmt, sqlite3_finalize);
    if (s32Rc != SQLITE_OK) {
        BP_LOG(BP_LOG_ERROR, BP_E_PARAM, BP_LOG_CHL_CORE, "Import copy has no record table (%d)", s32Rc);
        return BP_E_PARAM;
    }
    while ((s32Rc = sqlite3_step(pstStmt)) == SQLITE_ROW) {
        sqlite3_int64 s64Id = sqlite3_column_int64(pstStmt, 0);
        // SQLite does not enforce declared column types, so a file from outside may hold anything.
        // Without the range check an id of 4294967296 would become 0 in the cast.
        if (sqlite3_column_type(pstStmt, 0) != SQLITE_INTEGER || s64Id < 0 || s64Id > UINT32_MAX ||
            sqlite3_column_type(pstStmt, 1) != SQLITE_BLOB || sqlite3_column_type(pstStmt, 2) != SQLITE_BLOB) {
            BP_LOG(BP_LOG_ERROR, BP_E_PARAM, BP_LOG_CHL_CORE, "Import copy has a malformed row");
            return BP_E_PARAM;
        }
        CFG_ROW_S stRow{.u32CfgId = static_cast<uint32_t>(s64Id), .vecKey = {}, .vecData = {}};
        const auto *pu8Key = static_cast<const uint8_t *>(sqlite3_column_blob(pstStmt, 1));
        stRow.vecKey.assign(pu8Key, pu8Key + sqlite3_column_bytes(pstStmt, 1));
        const auto *pu8Data = static_cast<const uint8_t *>(sqlite3_column_blob(pstStmt, 2));
        stRow.vecData.assign(pu8Data, pu8Data + sqlite3_column_bytes(pstStmt, 2));

        /* Records of ids this build does not know are carried as they are. */
        const CFG_DESC_S *pstDesc = Cfg_FindDesc(stRow.u32CfgId);
        bool bBad = false;
        // For a known id the row has to match what this build would have written itself.
        if (pstDesc != nullptr) {
            // An unkeyed id needs an empty key, a keyed one exactly the length of both ranges
            // together.
            bBad = stRow.vecKey.size() != pstDesc->u32KeyLen + pstDesc->u32Key2Len;
            // The size is compared first, so Cfg_KeyOf reads inside vecData. The key column must
            // equal the key fields in the data, or the record would be found under a key other
            // than its own. An import takes raw records at full size only, while a read also fills
            // up shorter ones.
            if (!bBad && pstDesc->pstCodec == nullptr)
                bBad = stRow.vecData.size() != pstDesc->u32Size ||
                       (pstDesc->u32KeyLen != 0 &&
                        memcmp(Cfg_KeyOf(pstDesc, stRow.vecData.data()).data(), stRow.vecKey.data(),
                               stRow.vecKey.size()) != 0);
        }
        if (bBad) {
            BP_LOG(BP_LOG_ERROR, BP_E_PARAM, BP_LOG_CHL_CORE, "Import copy has a record of cfg %u with wrong size",
                   stRow.u32CfgId);
            return BP_E_PARAM;
        }
        // Rows are only collected here; one bad row refuses the whole import before anything is
        // changed.
        pvecRows->push_back(std::move(stRow));
    }
    if (s32Rc != SQLITE_DONE) {
        Cfg_LogDbError("sqlite3_step(import)", s32Rc, pMem, 0);
        return BP_E_FILE;
    }
    return BP_OK;
}

/* Loads the copy at strFile into memory through the backup API (the
 * caller's file is opened read-only and never changed) and reads it. */
uint32_t Cfg_LoadImport(const std::string &strFile, std::vector<CFG_ROW_S> *pvecRows)
{
    sqlite3 *pSrc = nullptr;
    sqlite3 *pMem = nullptr;
    int s32Rc = sqlite3_open_v2(strFile.c_str(), &pSrc,
                                SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (s32Rc == SQLITE_OK)
        s32Rc = sqlite3_open_v2(":memory:", &pMem, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (s32Rc == SQLITE_OK) {
        // With the copy in memory, later changes to the caller's file cannot affect the rows
        // between the check and the reading.
        sqlite3_backup *pstBackup = sqlite3_backup_init(pMem, "main", pSrc, "main");
        if (pstBackup == nullptr) {
            s32Rc = sqlite3_errcode(pMem);
        } else {
            s32Rc = sqlite3_backup_step(pstBackup, -1);
            int s32Fin = sqlite3_backup_finish(pstBackup);
            s32Rc = s32Rc == SQLITE_DONE ? s32Fin : s32Rc;
        }
    }
    uint32_t u32Ret = BP_OK;
    if (s32Rc != SQLITE_OK) {
        // Logged without a connection because the error may come from either of the two.
        Cfg_LogDbError("sqlite3_backup(import)", s32Rc, nullptr, 0);
        u32Ret = BP_E_FILE;
    } else {
        u32Ret = Cfg_ReadImportRows(pMem, pvecRows);
    }
    sqlite3_close_v2(pSrc);
    sqlite3_close_v2(pMem);
    return u32Ret;
}

uint32_t Cfg_ImportLocked(const std::string &strPath)
{
    struct stat stSt{};
    std::string strFile = strPath;
    // A directory stands for the file Cfg_Export writes into it, so the same argument works for
    // both calls.
    if (stat(strPath.c_str(), &stSt) == 0 && S_ISDIR(stSt.st_mode))
        strFile = strPath + "/" + CFG_EXPORT_NAME;
    if (stat(strFile.c_str(), &stSt) != 0 || !S_ISREG(stSt.st_mode)) {
        BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "No configuration copy at %s", strFile.c_str());
        return BP_E_FILE;
    }
    std::vector<CFG_ROW_S> vecRows;
    // Everything is read and checked before the transaction starts, so a bad copy leaves the
    // settings alone.
    uint32_t u32Ret = Cfg_LoadImport(strFile, &vecRows);
    if (u32Ret != BP_OK)
        return u32Ret;

    u32Ret = Cfg_Begin();
    if (u32Ret != BP_OK)
        return u32Ret;
    // Import replaces, it does not merge: records that are not in the copy are gone afterwards. If
    // a later insert fails, Cfg_Finish rolls back and the old records return.
    int s32Rc = sqlite3_exec(s_stCfg.pDb, "DELETE FROM cfg_record", nullptr, nullptr, nullptr);
    if (s32Rc != SQLITE_OK) {
        Cfg_LogDbError("sqlite3_exec(delete all)", s32Rc, s_stCfg.pDb, 0);
        u32Ret = BP_E_FILE;
    }
    for (size_t i = 0; u32Ret == BP_OK && i < vecRows.size(); i++) {
        const CFG_ROW_S &stRow = vecRows[i];
        u32Ret = Cfg_PutRow(stRow.u32CfgId, stRow.vecKey.data(), static_cast<uint32_t>(stRow.vecKey.size()),
                            stRow.vecData.data(), static_cast<uint32_t>(stRow.vecData.size()));
    }
    u32Ret = Cfg_Finish(u32Ret);
    if (u32Ret == BP_OK)
        BP_LOG(BP_LOG_NOTICE, BP_OK, BP_LOG_CHL_CORE, "Configuration imported: %zu records", vecRows.size());
    return u32Ret;
}

uint32_t Cfg_ResumeCommon(bool bKeepFlagged)
{
    std::lock_guard<std::mutex> lk(s_stCfg.mtx);
    // Declared after the lock, so the count rises before the mutex is released; the same order is
    // needed in each call that writes.
    CfgWriteNote stNote;
    if (s_stCfg.pDb == nullptr)
        return BP_E_UNEXPECTED;
    uint32_t u32Ret = Cfg_Begin();
    if (u32Ret != BP_OK)
        return u32Ret;
    // Caught here and not further out, so that Cfg_Finish still runs and rolls back. Otherwise the
    // connection would stay inside the transaction.
    try {
        u32Ret = Cfg_ApplyFactoryLocked(bKeepFlagged, nullptr);
    } catch (const std::bad_alloc &) {
        u32Ret = BP_E_NOMEM;
    }
    u32Ret = Cfg_Finish(u32Ret);
    BP_LOG(u32Ret == BP_OK ? BP_LOG_NOTICE : BP_LOG_ERROR, u32Ret, BP_LOG_CHL_CORE,
           "Configuration %s recovery done. ret is %u", bKeepFlagged ? "simple" : "full", u32Ret);
    return u32Ret;
}

} // namespace

uint32_t Cfg_RegDesc(const CFG_DESC_S *pstDesc)
{
    std::lock_guard<std::mutex> lk(s_stCfg.mtx);
    // Descriptors are accepted only while the database is closed: the factory file and the import
    // are interpreted by the descriptors known at that moment.
    if (s_stCfg.pDb != nullptr)
        return BP_E_UNEXPECTED;
    try {
        return Cfg_RegDescLocked(pstDesc);
    } catch (const std::bad_alloc &) {
        return BP_E_NOMEM;
    }
}

// The descriptor has to be registered first. Cfg_Get and Cfg_Set then go to the handler's
// functions instead of the table.
uint32_t Cfg_RegHandler(uint32_t u32CfgId, const CFG_HANDLER_S *pstHandler)
{
    std::lock_guard<std::mutex> lk(s_stCfg.mtx);
    if (s_stCfg.pDb != nullptr)
        return BP_E_UNEXPECTED;
    const CFG_DESC_S *pstDesc = Cfg_FindDesc(u32CfgId);
    auto it = s_stCfg.mapHandler.find(u32CfgId);
    if (it != s_stCfg.mapHandler.end() && it->second == pstHandler)
        return BP_OK;
    // Only a plain unkeyed raw id without a default may have a handler, since a key, default,
    // codec or view describes stored data. Both functions are required, and a second, different
    // handler is refused.
    if (pstHandler == nullptr || pstHandler->pfnGet == nullptr || pstHandler->pfnSet == nullptr ||
        pstDesc == nullptr || pstDesc->u32KeyLen != 0 || pstDesc->pDefault != nullptr ||
        pstDesc->pstCodec != nullptr || pstDesc->u32ViewOf != 0 || it != s_stCfg.mapHandler.end()) {
        BP_LOG(BP_LOG_ERROR, BP_E_PARAM, BP_LOG_CHL_CORE, "Refused handler of cfg %u", u32CfgId);
        return BP_E_PARAM;
    }
    s_stCfg.mapHandler[u32CfgId] = pstHandler;
    return BP_OK;
}

// Stops at the first descriptor refused; those before it stay registered. The lock is taken anew
// for each one.
uint32_t Cfg_RegDescs(const CFG_DESC_S *pastDesc, uint32_t u32Num)
{
    if (pastDesc == nullptr && u32Num != 0)
        return BP_E_NULL;
    for (uint32_t i = 0; i < u32Num; i++) {
        uint32_t u32Ret = Cfg_RegDesc(&pastDesc[i]);
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    return BP_OK;
}

namespace {

uint32_t Cfg_InitCommon(std::string *pstrDamage)
{
    std::lock_guard<std::mutex> lk(s_stCfg.mtx);
    CfgWriteNote stNote;
    // Opening an open store succeeds without doing anything: the note and *pstrDamage then tell
    // nothing new about the database.
    if (s_stCfg.pDb != nullptr)
        return BP_OK;
    uint32_t u32Ret = BP_OK;
    try {
        // Reset only when an open really starts, so the note describes the latest attempt.
        s_stCfg.stNote = CFG_OPEN_NOTE_S{};
        u32Ret = Cfg_InitLocked(pstrDamage);
    } catch (const std::bad_alloc &) {
        u32Ret = BP_E_NOMEM;
    }
    if (u32Ret != BP_OK) {
        // Leaves the store fully closed after any failure, so the open can be tried again and
        // registration works.
        Cfg_CloseLocked();
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_CORE, "Failed to open configuration database %s. err is %u",
               CFG_DB_FILE, u32Ret);
    }
    return u32Ret;
}

} // namespace

uint32_t Cfg_Init(uint32_t u32Mode)
{
    if (u32Mode != CFG_INIT_NORMAL)
        return BP_E_PARAM;
    return Cfg_InitCommon(nullptr);
}

// Opens without moving a damaged database aside. Because the text is cleared first, an error with
// empty text means a failure other than damage found.
uint32_t Cfg_InitAsFound(std::string *pstrDamage)
{
    if (pstrDamage == nullptr)
        return BP_E_NULL;
    pstrDamage->clear();
    return Cfg_InitCommon(pstrDamage);
}

uint32_t Cfg_GetOpenNote(CFG_OPEN_NOTE_S *pstNote)
{
    if (pstNote == nullptr)
        return BP_E_NULL;
    std::lock_guard<std::mutex> lk(s_stCfg.mtx);
    // Copying the note allocates for its strings and list, hence the catch; the lock keeps an open
    // from changing it meanwhile.
    try {
        *pstNote = s_stCfg.stNote;
    } catch (const std::bad_alloc &) {
        return BP_E_NOMEM;
    }
    return BP_OK;
}

bool Cfg_CreatedAtOpen()
{
    std::lock_guard<std::mutex> lk(s_stCfg.mtx);
    // Turns false with the close, as Cfg_CloseLocked clears the flag.
    return s_stCfg.pDb != nullptr && s_stCfg.bCreated;
}

uint32_t Cfg_RemoveCreated()
{
    std::lock_guard<std::mutex> lk(s_stCfg.mtx);
    CfgWriteNote stNote;
    // Limited to a database this open created, so settings from an earlier run cannot be deleted
    // this way.
    if (s_stCfg.pDb == nullptr || !s_stCfg.bCreated)
        return BP_E_UNEXPECTED;
    Cfg_CloseLocked();
    const std::string strPath = SYS_Path(CFG_DB_FILE);
    uint32_t u32Ret = BP_OK;
    // The files are unlinked only after the close. One that is already missing counts as removed,
    // and a failure does not stop the others from being tried, it only turns the result into
    // BP_E_FILE.
    for (const char *pszSuffix : {"-wal", "-shm", ""}) {
        const std::string strFile = strPath + pszSuffix;
        if (unlink(strFile.c_str()) != 0 && errno != ENOENT) {
            BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Failed to call unlink for %s. err is %d",
                   strFile.c_str(), errno);
            u32Ret = BP_E_FILE;
        }
    }
    return u32Ret;
}

// Closes without asking for a checkpoint and reports success in any case; Cfg_Close is the variant
// that tells whether the log went into the file.
uint32_t Cfg_DeInit()
{
    std::lock_guard<std::mutex> lk(s_stCfg.mtx);
    CfgWriteNote stNote;
    Cfg_CloseLocked();
    return BP_OK;
}

/* The handler of an id served by functions (called outside the lock), or
 * nullptr with *pu32Ret the store's own answer. */
template <class Fn>
const CFG_HANDLER_S *Cfg_Served(uint32_t u32CfgId, const void *pRecord, const char *pszCall, uint32_t u32Len,
                                uint32_t *pu32Ret, bool bWrite, Fn &&fnLocked)
{
    // The lock covers the checks, the look-up and fnLocked, and ends on return. Thus a handler
    // runs without the mutex and may itself call the store, which fnLocked and the codecs must not
    // do.
    std::lock_guard<std::mutex> lk(s_stCfg.mtx);
    // Optional so that reads are not counted, and declared after the lock so the count is made
    // under it. For an id with a handler the count rises here, before the caller runs pfnSet.
    std::optional<CfgWriteNote> oNote;
    if (bWrite)
        oNote.emplace();
    const CFG_DESC_S *pstDesc = nullptr;
    *pu32Ret = pszCall == nullptr ? Cfg_CheckCall(u32CfgId, pRecord, &pstDesc)
                                  : Cfg_CheckCallLen(pszCall, u32CfgId, pRecord, u32Len, &pstDesc);
    if (*pu32Ret != BP_OK)
        return nullptr;
    // Checked after the common checks, so *pu32Ret is BP_OK whenever a handler is returned. The
    // null and open-database rules hold for such ids as well.
    auto it = s_stCfg.mapHandler.find(u32CfgId);
    if (it != s_stCfg.mapHandler.end())
        return it->second;
    *pu32Ret = fnLocked(pstDesc);
    return nullptr;
}

// For a keyed id the caller puts the key fields into pRecord first. No size is passed, so pRecord
// must have room for the descriptor's u32Size bytes.
uint32_t Cfg_Get(uint32_t u32CfgId, void *pRecord)
{
    uint32_t u32Ret = BP_OK;
    const CFG_HANDLER_S *pstH = Cfg_Served(u32CfgId, pRecord, nullptr, 0, &u32Ret, false,
                                           [pRecord](const CFG_DESC_S *pstDesc) { return Cfg_GetLocked(pstDesc, pRecord); });
    return pstH == nullptr ? u32Ret : pstH->pfnGet(pRecord);
}

// Needs a record of the descriptor's full size. A plain record is one statement and commits by
// itself; a list view brings its own transaction.
uint32_t Cfg_Set(uint32_t u32CfgId, const void *pRecord)
{
    uint32_t u32Ret = BP_OK;
    const CFG_HANDLER_S *pstH = Cfg_Served(u32CfgId, pRecord, nullptr, 0, &u32Ret, true,
                                           [pRecord](const CFG_DESC_S *pstDesc) { return Cfg_SetLocked(pstDesc, pRecord); });
    return pstH == nullptr ? u32Ret : pstH->pfnSet(pRecord);
}

// Like Cfg_Get, but passing a call name makes Cfg_Served compare u32Len with the record size
// first, also for ids with a handler.
uint32_t Cfg_GetLen(uint32_t u32CfgId, void *pRecord, uint32_t u32Len)
{
    uint32_t u32Ret = BP_OK;
    const CFG_HANDLER_S *pstH = Cfg_Served(u32CfgId, pRecord, "Cfg_Get", u32Len, &u32Ret, false,
                                           [pRecord](const CFG_DESC_S *pstDesc) { return Cfg_GetLocked(pstDesc, pRecord); });
    return pstH == nullptr ? u32Ret : pstH->pfnGet(pRecord);
}

uint32_t Cfg_SetLen(uint32_t u32CfgId, const void *pRecord, uint32_t u32Len)
{
    uint32_t u32Ret = BP_OK;
    const CFG_HANDLER_S *pstH = Cfg_Served(u32CfgId, pRecord, "Cfg_Set", u32Len, &u32Ret, true,
                                           [pRecord](const CFG_DESC_S *pstDesc) { return Cfg_SetLocked(pstDesc, pRecord); });
    return pstH == nullptr ? u32Ret : pstH->pfnSet(pRecord);
}

// Only the key fields of pKeyRecord are read. Unkeyed ids and list views are refused; a view with
// the table's key deletes the table's record.
uint32_t Cfg_Del(uint32_t u32CfgId, const void *pKeyRecord)
{
    std::lock_guard<std::mutex> lk(s_stCfg.mtx);
    CfgWriteNote stNote;
    const CFG_DESC_S *pstDesc = nullptr;
    uint32_t u32Ret = Cfg_CheckCall(u32CfgId, pKeyRecord, &pstDesc);
    if (u32Ret != BP_OK)
        return u32Ret;
    if (!Cfg_KeyedRows(&pstDesc))
        return BP_E_PARAM;
    // For a view pstDesc now describes the table, and the row lies under the table's id.
    u32CfgId = pstDesc->u32CfgId;
    sqlite3_stmt *pstStmt = s_stCfg.stStmts.pstDel;
    CfgStmtUse stUse(pstStmt);
    sqlite3_bind_int64(pstStmt, 1, u32CfgId);
    const CfgKey stKey = Cfg_KeyOf(pstDesc, pKeyRecord);
    Cfg_BindBlob(pstStmt, 2, stKey.data(), stKey.u32Len);
    u32Ret = Cfg_StepDone(pstStmt, "sqlite3_step(del)", u32CfgId);
    // A DELETE that matches nothing is no error to SQLite; the number of changed rows shows that
    // there was no such record.
    if (u32Ret == BP_OK && sqlite3_changes(s_stCfg.pDb) == 0)
        u32Ret = CFG_E_NOREC;
    return u32Ret;
}

// Works in two stages: copy all rows under the lock, then decode and visit them without it. The
// visitor may therefore call the store, even delete the record it is given, and still sees the
// rows as they were at the start.
uint32_t Cfg_ForEach(uint32_t u32CfgId, void *pRecord, CFG_VISIT_PF pfnVisit, void *pArg)
{
    if (pfnVisit == nullptr)
        return BP_E_NULL;
    const CFG_DESC_S *pstDesc = nullptr;
    std::vector<std::vector<uint8_t>> vecData;
    try {
        std::lock_guard<std::mutex> lk(s_stCfg.mtx);
        uint32_t u32Ret = Cfg_CheckCall(u32CfgId, pRecord, &pstDesc);
        if (u32Ret != BP_OK)
            return u32Ret;
        if (!Cfg_KeyedRows(&pstDesc))
            return BP_E_PARAM;
        u32CfgId = pstDesc->u32CfgId;
        sqlite3_stmt *pstStmt = s_stCfg.stStmts.pstList;
        CfgStmtUse stUse(pstStmt);
        sqlite3_bind_int64(pstStmt, 1, u32CfgId);
        int s32Rc = SQLITE_ROW;
        while ((s32Rc = sqlite3_step(pstStmt)) == SQLITE_ROW) {
            const auto *pu8Data = static_cast<const uint8_t *>(sqlite3_column_blob(pstStmt, 0));
            // Kept in stored form; decoding waits until the lock is released, which leaves the
            // codec out of the locked part.
            vecData.emplace_back(pu8Data, pu8Data + sqlite3_column_bytes(pstStmt, 0));
        }
        if (s32Rc != SQLITE_DONE) {
            Cfg_LogDbError("sqlite3_step(list)", s32Rc, s_stCfg.pDb, u32CfgId);
            return BP_E_FILE;
        }
    } catch (const std::bad_alloc &) {
        return BP_E_NOMEM;
    }
    for (const auto &vecOne : vecData) {
        // Each round overwrites the same pRecord, so a visitor that wants to keep a record has to
        // copy it. A record that cannot be decoded ends the walk with its error, after the earlier
        // ones were visited.
        uint32_t u32Ret = Cfg_Decode(pstDesc, vecOne.data(), static_cast<uint32_t>(vecOne.size()), pRecord);
        if (u32Ret != BP_OK)
            return u32Ret;
        // The visitor returns false to stop early, which is still a success.
        if (!pfnVisit(pRecord, pArg))
            break;
    }
    return BP_OK;
}

uint32_t Cfg_RegFields(const CFG_FIELD_S *pastField, uint32_t u32Num)
{
    if (pastField == nullptr && u32Num != 0)
        return BP_E_NULL;
    std::lock_guard<std::mutex> lk(s_stCfg.mtx);
    if (s_stCfg.pDb != nullptr)
        return BP_E_UNEXPECTED;
    try {
        for (uint32_t i = 0; i < u32Num; i++) {
            const CFG_FIELD_S *pstField = &pastField[i];
            std::vector<const CFG_FIELD_S *> &vecFields = s_stCfg.vecFields;
            // The same field object again is skipped, so repeated registration does no harm and
            // does not trip the overlap check against itself.
            if (std::find(vecFields.begin(), vecFields.end(), pstField) != vecFields.end())
                continue;
            const CFG_DESC_S *pstDesc = Cfg_FindDesc(pstField->u32CfgId);
            const uint32_t u32Width = pstField->pszType == nullptr ? 0 : Cfg_TypeWidth(pstField->pszType);
            const bool bText = u32Width != 0 && pstField->pszType[0] == 's';
            // The largest value the width can hold: 65535 for 2 bytes, 4294967295 for 4, which is
            // why the shift is done in 64 bits. Text is left out, as its width can make the shift
            // too large to be defined.
            const uint64_t u64TypeMax = bText ? 0 : (1ull << (8 * u32Width)) - 1;
            // A field has to lie inside a plain unkeyed raw record of the table, since
            // Cfg_SetLines patches bytes in the stored image. The null check comes first because
            // the later conditions read pstDesc; the end of the field is computed in 64 bits so it
            // cannot wrap. Text fields may not belong to a group, whose values are compared as
            // numbers.
            bool bBad = pstDesc == nullptr || u32Width == 0 || pstField->pszWhat == nullptr ||
                        pstDesc->u32KeyLen != 0 || pstDesc->pstCodec != nullptr || pstDesc->u32ViewOf != 0 ||
                        s_stCfg.mapHandler.count(pstField->u32CfgId) != 0 ||
                        static_cast<uint64_t>(pstField->u32Offset) + u32Width > pstDesc->u32Size ||
                        (!bText && (pstField->u32Min > pstField->u32Max || pstField->u32Max > u64TypeMax)) ||
                        (bText && pstField->u32Group != 0);
            for (const CFG_FIELD_S *pstOld : vecFields) {
                const uint32_t u32OldEnd = pstOld->u32Offset + Cfg_TypeWidth(pstOld->pszType);
                // Two ranges overlap when each begins before the other ends. Against a field at 4
                // with width 4 (end 8), one at 6 is refused since 6 < 8, while one at 8 is
                // accepted.
                bBad = bBad || (pstOld->u32CfgId == pstField->u32CfgId && pstField->u32Offset < u32OldEnd &&
                                pstOld->u32Offset < pstField->u32Offset + u32Width);
            }
            if (bBad) {
                BP_LOG(BP_LOG_ERROR, BP_E_PARAM, BP_LOG_CHL_CORE, "Refused field at %u of cfg %u",
                       pstField->u32Offset, pstField->u32CfgId);
                // The fields before this one stay registered.
                return BP_E_PARAM;
            }
            vecFields.push_back(pstField);
        }
    } catch (const std::bad_alloc &) {
        return BP_E_NOMEM;
    }
    return BP_OK;
}

namespace {

/* A number field's value in a record image (host order). */
uint64_t Cfg_FieldValue(const CFG_FIELD_S *pstField, const std::vector<uint8_t> &vecImage)
{
    // The callers pass only fields that belong to a group, and Cfg_RegFields keeps text fields out
    // of groups, so the width is that of a number.
    const uint8_t *pu8 = vecImage.data() + pstField->u32Offset;
    switch (Cfg_TypeWidth(pstField->pszType)) {
    case 1:
        return *pu8;
    case 2: {
        uint16_t u16 = 0;
        // Copied instead of read through a cast pointer, as the offset need not be aligned.
        memcpy(&u16, pu8, sizeof(u16));
        return u16;
    }
    default: {
        uint32_t u32 = 0;
        memcpy(&u32, pu8, sizeof(u32));
        return u32;
    }
    }
}

/* Under the lock, the database open: every line checked, then all written
 * in one transaction. */
uint32_t Cfg_SetLinesLocked(const std::vector<std::string> &vecLines, std::string *pstrWhy)
{
    // Four stages: check the lines, build the new records in memory, test the groups on them,
    // write. Everything up to the last stage can fail without a change to the database.
    std::vector<CFG_SET_ENTRY_S> vecEntries;
    for (const std::string &strLine : vecLines) {
        CFG_SET_ENTRY_S stEntry{};
        *pstrWhy = Cfg_CheckSetLine(strLine, s_stCfg.mapDesc, s_stCfg.vecFields, &stEntry);
        if (!pstrWhy->empty())
            return BP_E_PARAM;
        // Compared by field and not by name, so two spellings of the same setting are caught too.
        for (const CFG_SET_ENTRY_S &stPrev : vecEntries) {
            if (stPrev.pstField == stEntry.pstField) {
                *pstrWhy = "\"" + stEntry.strName + "\" sets " + stEntry.pstField->pszWhat +
                           " a second time (\"" + stPrev.strName + "\" already does): give each setting once";
                return BP_E_PARAM;
            }
        }
        vecEntries.push_back(std::move(stEntry));
    }

    /* The records as they will be: as stored, the lines' fields replaced. */
    std::map<uint32_t, std::vector<uint8_t>> mapImage;
    // Loads a record on first use and later returns the same image with the changes made so far.
    // The pointer stays valid when others are added, as std::map does not move its elements.
    // *pu32Ret is written only when a record is loaded.
    auto Image = [&mapImage](uint32_t u32CfgId, uint32_t *pu32Ret) -> std::vector<uint8_t> * {
        auto it = mapImage.find(u32CfgId);
        if (it != mapImage.end())
            return &it->second;
        const CFG_DESC_S *pstDesc = Cfg_FindDesc(u32CfgId);
        std::vector<uint8_t> vecRec(pstDesc->u32Size, 0);
        *pu32Ret = Cfg_GetLocked(pstDesc, vecRec.data());
        return *pu32Ret != BP_OK ? nullptr : &mapImage.emplace(u32CfgId, std::move(vecRec)).first->second;
    };
    uint32_t u32Ret = BP_OK;
    std::vector<uint32_t> vecWrite;
    for (const CFG_SET_ENTRY_S &stEntry : vecEntries) {
        std::vector<uint8_t> *pvecImage = Image(stEntry.pstField->u32CfgId, &u32Ret);
        if (pvecImage == nullptr) {
            *pstrWhy = "the configuration database could not be read (" + std::to_string(u32Ret) + ")";
            return u32Ret;
        }
        memcpy(pvecImage->data() + stEntry.pstField->u32Offset, stEntry.vecBytes.data(), stEntry.vecBytes.size());
        // Each record is written once however many lines touch it. Records loaded only for the
        // group test are not in this list and are not written.
        if (std::find(vecWrite.begin(), vecWrite.end(), stEntry.pstField->u32CfgId) == vecWrite.end())
            vecWrite.push_back(stEntry.pstField->u32CfgId);
    }
    // Runs after all lines have been applied, so the final values are compared. Two fields holding
    // 80 and 81 can thus be swapped in one call, though either line alone would be refused.
    for (const CFG_SET_ENTRY_S &stEntry : vecEntries) {
        const uint32_t u32Group = stEntry.pstField->u32Group;
        // Group 0 means no group, and the value 0 may occur several times within one.
        if (u32Group == 0 || stEntry.u64Value == 0)
            continue;
        // All registered fields of the group are compared, including those in records that no line
        // mentions, whose stored or default values are loaded for it.
        for (const CFG_FIELD_S *pstOther : s_stCfg.vecFields) {
            if (pstOther == stEntry.pstField || pstOther->u32Group != u32Group)
                continue;
            std::vector<uint8_t> *pvecImage = Image(pstOther->u32CfgId, &u32Ret);
            if (pvecImage == nullptr) {
                *pstrWhy = "the configuration database could not be read (" + std::to_string(u32Ret) + ")";
                return u32Ret;
            }
            if (Cfg_FieldValue(pstOther, *pvecImage) == stEntry.u64Value) {
                *pstrWhy = "\"" + stEntry.strName + "\" would give " + stEntry.pstField->pszWhat +
                           " the number of " + pstOther->pszWhat + " (" + Cfg_FieldName(pstOther, s_stCfg.mapDesc) +
                           "): each needs a port of its own";
                return BP_E_PARAM;
            }
        }
    }

    u32Ret = Cfg_Begin();
    // Fields exist only in plain records, so Cfg_SetLocked takes its direct path here: no view
    // that would begin a second transaction and no codec.
    for (size_t i = 0; u32Ret == BP_OK && i < vecWrite.size(); i++)
        u32Ret = Cfg_SetLocked(Cfg_FindDesc(vecWrite[i]), mapImage.at(vecWrite[i]).data());
    // Also reached when BEGIN failed: autocommit is then still on, so no ROLLBACK is tried and the
    // error is passed through.
    u32Ret = Cfg_Finish(u32Ret);
    if (u32Ret != BP_OK)
        *pstrWhy = "the configuration database could not be written (" + std::to_string(u32Ret) + ")";
    return u32Ret;
}

} // namespace

// *pstrWhy is empty on success and otherwise explains a refused line or a database error in words
// for the user. The lines take effect together or not at all.
uint32_t Cfg_SetLines(const std::vector<std::string> &vecLines, std::string *pstrWhy)
{
    if (pstrWhy == nullptr)
        return BP_E_NULL;
    pstrWhy->clear();
    try {
        std::lock_guard<std::mutex> lk(s_stCfg.mtx);
        CfgWriteNote stNote;
        if (s_stCfg.pDb == nullptr) {
            *pstrWhy = "the configuration database is not open";
            return BP_E_UNEXPECTED;
        }
        return Cfg_SetLinesLocked(vecLines, pstrWhy);
    } catch (const std::bad_alloc &) {
        /* Lines are checked before the transaction begins; nothing in it allocates. */
        return BP_E_NOMEM;
    }
}

// Closing a closed store succeeds.
uint32_t Cfg_Close()
{
    std::lock_guard<std::mutex> lk(s_stCfg.mtx);
    CfgWriteNote stNote;
    if (s_stCfg.pDb == nullptr)
        return BP_OK;
    /* TRUNCATE first: closing checkpoints too, but leaves the log behind
     * when another connection still has the file open. */
    const int s32Rc = sqlite3_wal_checkpoint_v2(s_stCfg.pDb, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    // A failed checkpoint does not stop the close: committed settings are still in the log, and
    // the caller learns of it from BP_E_FAILED.
    if (s32Rc != SQLITE_OK)
        Cfg_LogDbError("sqlite3_wal_checkpoint_v2", s32Rc, s_stCfg.pDb, 0);
    Cfg_CloseLocked();
    return s32Rc == SQLITE_OK ? BP_OK : BP_E_FAILED;
}

// Moves the log into the database file and empties it, with the store left open. It changes no
// record, so it is not counted as a write.
uint32_t Cfg_Sync()
{
    std::lock_guard<std::mutex> lk(s_stCfg.mtx);
    if (s_stCfg.pDb == nullptr)
        return BP_E_UNEXPECTED;
    int s32Rc = sqlite3_wal_checkpoint_v2(s_stCfg.pDb, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (s32Rc != SQLITE_OK) {
        Cfg_LogDbError("sqlite3_wal_checkpoint_v2", s32Rc, s_stCfg.pDb, 0);
        return BP_E_FAILED;
    }
    return BP_OK;
}

uint32_t Cfg_Export(const char *pszAbsDir, char *pszPathOut, uint32_t u32PathOutLen)
{
    try {
        std::string strDir;
        uint32_t u32Ret = Cfg_RootedPath(pszAbsDir, &strDir);
        if (u32Ret != BP_OK)
            return u32Ret;
        // Two forms of the path are in play: strSysDir is the caller's own, used for the path
        // reported back, while strDir is the rooted one used for file access.
        std::string strSysDir(pszAbsDir);
        while (strSysDir.size() > 1 && strSysDir.back() == '/')
            strSysDir.pop_back();
        // "/media/usb//" has become "/media/usb" above; the root "/" is replaced by nothing, so
        // the result does not begin with two slashes.
        std::string strSysFile = (strSysDir == "/" ? "" : strSysDir) + "/" + CFG_EXPORT_NAME;
        // The buffer must also hold the terminating zero: a path of 20 characters needs at least
        // 21 bytes. Checked first, so no file is written whose name could not be returned.
        if (pszPathOut != nullptr && strSysFile.size() >= u32PathOutLen)
            return BP_E_PARAM;
        struct stat stSt{};
        if (stat(strDir.c_str(), &stSt) != 0 || !S_ISDIR(stSt.st_mode)) {
            BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Export directory %s does not exist", pszAbsDir);
            return BP_E_FILE;
        }
        std::string strFile = SYS_PathJoin(pszAbsDir, CFG_EXPORT_NAME);
        // In the same directory as the final file, so the rename replaces an older export in one
        // step and a reader does not meet a half-written one.
        std::string strTmp = SYS_PathJoin(pszAbsDir, std::string(".") + CFG_EXPORT_NAME + ".tmp");
        if (strFile.empty() || strTmp.empty())
            return BP_E_PARAM;

        // Taken only after the path checks, then held through the copy and the rename, so two
        // exports cannot use the temporary name at the same time.
        std::lock_guard<std::mutex> lk(s_stCfg.mtx);
        if (s_stCfg.pDb == nullptr)
            return BP_E_UNEXPECTED;
        (void)unlink(strTmp.c_str());
        u32Ret = Cfg_BackupTo(strTmp);
        if (u32Ret == BP_OK && rename(strTmp.c_str(), strFile.c_str()) != 0) {
            BP_LOG(BP_LOG_ERROR, BP_E_FILE, BP_LOG_CHL_CORE, "Failed to call rename for %s. err is %d",
                   strFile.c_str(), errno);
            u32Ret = BP_E_FILE;
        }
        // Removes the unfinished copy; an earlier export under the final name is still there.
        if (u32Ret != BP_OK) {
            (void)unlink(strTmp.c_str());
            return u32Ret;
        }
        Cfg_SyncDir(strDir);
        // Filled in only after success; a null pszPathOut means the caller does not want the path.
        if (pszPathOut != nullptr)
            memcpy(pszPathOut, strSysFile.c_str(), strSysFile.size() + 1);
    } catch (const std::bad_alloc &) {
        return BP_E_NOMEM;
    }
    BP_LOG(BP_LOG_NOTICE, BP_OK, BP_LOG_CHL_CORE, "Configuration exported to %s", pszAbsDir);
    return BP_OK;
}

// Accepts the copy itself or the directory it lies in, and replaces all stored records by it.
uint32_t Cfg_Import(const char *pszAbsPath)
{
    try {
        std::string strPath;
        uint32_t u32Ret = Cfg_RootedPath(pszAbsPath, &strPath);
        if (u32Ret != BP_OK)
            return u32Ret;
        std::lock_guard<std::mutex> lk(s_stCfg.mtx);
        CfgWriteNote stNote;
        if (s_stCfg.pDb == nullptr)
            return BP_E_UNEXPECTED;
        return Cfg_ImportLocked(strPath);
    } catch (const std::bad_alloc &) {
        /* Rows are read before the transaction begins and written after;
         * nothing in between allocates, so no transaction is left open. */
        return BP_E_NOMEM;
    }
}

// Keeps the stored records flagged CFG_DESC_F_KEEP_ON_RESUME and resets the others. u8Flag is only
// logged and changes nothing.
uint32_t Cfg_Resume(uint8_t u8Flag)
{
    BP_LOG(BP_LOG_NOTICE, BP_OK, BP_LOG_CHL_CORE, "Simple recovery asked with option %u", u8Flag);
    return Cfg_ResumeCommon(true);
}

// Resets every record, flagged ones included, to the factory file's values or the defaults.
uint32_t Cfg_ResumeFactory()
{
    return Cfg_ResumeCommon(false);
}

// Only notes the call and its argument for Cfg_GetLinkPicDirCalls; nothing is written to the
// database, and it need not be open.
uint32_t Cfg_LinkPicDirToDrv(uint32_t u32Arg)
{
    std::lock_guard<std::mutex> lk(s_stCfg.mtx);
    s_stCfg.u32PicDirCalls++;
    s_stCfg.u32PicDirArg = u32Arg;
    return BP_OK;
}

// Either pointer may be null if that value is not wanted. Both are read under one lock, so they
// belong together.
void Cfg_GetLinkPicDirCalls(uint32_t *pu32Count, uint32_t *pu32LastArg)
{
    std::lock_guard<std::mutex> lk(s_stCfg.mtx);
    if (pu32Count != nullptr)
        *pu32Count = s_stCfg.u32PicDirCalls;
    if (pu32LastArg != nullptr)
        *pu32LastArg = s_stCfg.u32PicDirArg;
}

// Takes 0 or 1 only. The value is kept in memory and not stored, so it is back to 0 in a new
// process.
uint32_t Cfg_SetShmClearStatus(uint32_t u32Status)
{
    if (u32Status > 1)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(s_stCfg.mtx);
    s_stCfg.u32ShmClear = u32Status;
    return BP_OK;
}

uint32_t Cfg_GetShmClearStatus()
{
    std::lock_guard<std::mutex> lk(s_stCfg.mtx);
    return s_stCfg.u32ShmClear;
}

// Reads without the mutex, so it does not wait for a running write. A changed number tells that a
// counted call ended in between; opening, closing and failed writes count as well, so it does not
// prove that a record changed.
uint64_t Cfg_WriteCount()
{
    return s_u64Writes.load(std::memory_order_acquire);
}
