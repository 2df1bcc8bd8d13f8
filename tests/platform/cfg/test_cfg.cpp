/*
 * The configuration store against a real SQLite database in a temporary
 * root: record model, factory settings, recovery, export and import,
 * threads, file modes and damaged files.
 */
#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_types.h"
#include "platform/cfg/cfg.h"
#include "platform/cfg/cfg_file.h"
#include "platform/cfg/cfg_handler.h"
#include "platform/sys/sys_path.h"
#include "src/frame/port_cfg.h"
#include "tests/platform/cfg/cfg_test_records.h"
#include "tests/support/test_root.h"

namespace fs = std::filesystem;

namespace {

// Builds a full channel record from zeroed memory, so tests can compare whole records with memcmp.
// The channel number goes into bytes 2 and 7 of the key: channel 5 gives 17, 0, 5, 0, 1, 0, 0, 5.
// Two channels therefore differ in their key, and a test can read the number back from byte 7.
TCFG_CHL_S MakeChl(uint8_t u8Chl, uint32_t u32Seq, const char *pszName)
{
    TCFG_CHL_S st{};
    st.u32Seq = u32Seq;
    const uint8_t au8Code[8] = {17, 0, u8Chl, 0, 1, 0, 0, u8Chl};
    memcpy(st.au8Code, au8Code, sizeof(au8Code));
    snprintf(st.szName, sizeof(st.szName), "%s", pszName);
    return st;
}

/* A key-only buffer: the key bytes of channel u8Chl, garbage elsewhere, so
 * a store that ignored the key offset would be caught. */
TCFG_CHL_S KeyOf(uint8_t u8Chl)
{
    TCFG_CHL_S st = MakeChl(u8Chl, 0, "");
    st.u32Seq = 0xDEADBEEF;
    memset(st.szName, 'x', sizeof(st.szName));
    return st;
}

// Repeats the default that the box descriptor carries, built separately so that a test compares
// the store's answer with values of its own. The zeroed start matters: the padding and the bytes
// after the name's end take part in the comparisons too.
TCFG_BOX_S BoxDefault()
{
    TCFG_BOX_S st{};
    st.u32Count = 4;
    st.u16Port = 8000;
    snprintf(st.szName, sizeof(st.szName), "box");
    return st;
}

/* Runs one statement on a database file with its own connection. */
int SqlRun(const std::string &strDb, const char *pszSql, const std::function<void(sqlite3_stmt *)> &fnBind = {})
{
    sqlite3 *pDb = nullptr;
    // Opened without the create flag, so a wrong path gives an error and not a new empty database.
    int s32Rc = sqlite3_open_v2(strDb.c_str(), &pDb, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt *pstStmt = nullptr;
    if (s32Rc == SQLITE_OK)
        s32Rc = sqlite3_prepare_v2(pDb, pszSql, -1, &pstStmt, nullptr);
    if (s32Rc == SQLITE_OK) {
        if (fnBind)
            fnBind(pstStmt);
        s32Rc = sqlite3_step(pstStmt);
        // One step is enough for the statements used here. A finished statement and one that
        // yields a row both count as success; any other result is handed back as it is.
        s32Rc = s32Rc == SQLITE_DONE || s32Rc == SQLITE_ROW ? SQLITE_OK : s32Rc;
    }
    // Reached on each path, also after a failed open or prepare. Both calls accept a null pointer,
    // and a handle from a failed open has to be closed as well.
    sqlite3_finalize(pstStmt);
    sqlite3_close_v2(pDb);
    return s32Rc;
}

/* Counts error and severe log lines while it lives. */
class ErrorCount {
public:
    ErrorCount()
    {
        // The callback captures nothing and gets the counter through pArg. The counter is atomic,
        // so lines logged from several threads are all counted.
        BP_LOG_SetSink(
            [](uint32_t u32Level, uint32_t, uint32_t, const char *, void *pArg) {
                if (u32Level >= BP_LOG_ERROR)
                    (*static_cast<std::atomic<uint32_t> *>(pArg))++;
            },
            &m_u32Count);
    }
    // The sink was given the address of m_u32Count, so it has to be taken out before the object
    // goes. It is cleared, not set back to an earlier one, so two of these objects must not
    // overlap.
    ~ErrorCount() { BP_LOG_SetSink(nullptr, nullptr); }
    uint32_t Get() const { return m_u32Count.load(); }

private:
    std::atomic<uint32_t> m_u32Count{0};
};

uint32_t FileMode(const std::string &strPath)
{
    struct stat st{};
    // The mask keeps the permission bits with the set-id and sticky bits and drops the file type.
    // A file that cannot be read for its status gives a value no mode can have, so a comparison
    // with 0600 fails for a missing file.
    return stat(strPath.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFF;
}

/* Every entry of a directory as found: name -> inode, mode, change and
 * modification times and bytes. Equal only when nothing was made,
 * removed, replaced, written or even chmod-ed there. */
std::map<std::string, std::string> DirState(const std::string &strDir)
{
    std::map<std::string, std::string> map;
    for (const auto &stEnt : fs::directory_iterator(strDir)) {
        struct stat st{};
        const std::string strPath = stEnt.path().string();
        // lstat describes a link itself and not its target. An entry that vanished since the
        // listing is left out of the map, which DirStateDiff then reports as gone or made.
        if (lstat(strPath.c_str(), &st) != 0)
            continue;
        std::string strBytes;
        // Only regular files are read; a directory or link adds its inode, mode and times alone.
        if (S_ISREG(st.st_mode)) {
            std::ifstream ifs(strPath, std::ios::binary);
            strBytes.assign(std::istreambuf_iterator<char>(ifs), std::istreambuf_iterator<char>());
        }
        // The change time also betrays a write whose modification time was set back. The access
        // time is left out, because reading the files for this snapshot may move it.
        map[stEnt.path().filename().string()] =
            std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_ctim.tv_sec) +
            "." + std::to_string(st.st_ctim.tv_nsec) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
            std::to_string(st.st_mtim.tv_nsec) + " " + strBytes;
    }
    return map;
}

/* The names whose entry differs between two DirState maps. */
std::string DirStateDiff(const std::map<std::string, std::string> &mapA, const std::map<std::string, std::string> &mapB)
{
    // Two passes are needed: the first goes over the old map and finds entries gone or changed,
    // the second over the new map and finds those made. With no difference the text stays empty,
    // so a test can compare it with an empty string and a failure prints the names.
    std::string str;
    for (const auto &[strName, strState] : mapA) {
        auto it = mapB.find(strName);
        if (it == mapB.end())
            str += " " + strName + " (gone)";
        else if (it->second != strState)
            str += " " + strName + " (changed)";
    }
    for (const auto &[strName, strState] : mapB)
        if (mapA.count(strName) == 0)
            str += " " + strName + " (made)";
    return str;
}

// Opens the store below a temporary root of its own for each test. The store's calls take no
// handle, so its state belongs to the process: SetUp registers the records while the store is
// closed, and TearDown closes it for the next test. SetUp does not open it, because many tests
// must first place a factory file or database files.
class CfgTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(TCfg_RegAll(), BP_OK); }
    void TearDown() override { Cfg_DeInit(); }
    void Open() { ASSERT_EQ(Cfg_Init(CFG_INIT_NORMAL), BP_OK); }
    // Closing and opening again makes the next read come from the database files, not from
    // anything the store held in memory.
    void Reopen()
    {
        ASSERT_EQ(Cfg_DeInit(), BP_OK);
        Open();
    }
    std::string DbPath() const { return m_root.Path(CFG_DB_FILE); }
    /* The database, its log and its shared memory as a kill -9 leaves
     * them after a run: the file holds what the open moved into it, the
     * log a later write (the box record's count, 33), so the file's first
     * page is not in the log (which would stand in for it). */
    void CrashFiles(std::string *pstrDb, std::string *pstrWal, std::string *pstrShm)
    {
        // A failed ASSERT in this helper ends the helper only, not the test that called it.
        // Callers therefore wrap it in ASSERT_NO_FATAL_FAILURE, or they would go on with empty
        // strings.
        Open();
        TCFG_BOX_S stBox = BoxDefault();
        ASSERT_EQ(BP_OK, Cfg_Set(TCFG_BOX, &stBox));
        for (uint8_t u8Chl = 1; u8Chl <= 20; u8Chl++) {
            TCFG_CHL_S stChl = MakeChl(u8Chl, u8Chl, "channel");
            ASSERT_EQ(BP_OK, Cfg_Set(TCFG_CHL, &stChl));
        }
        // The sync moves the box's default count of 4 and the twenty channels into the file and
        // empties the log. The write of 33 that follows is then in the log alone, which is how
        // later tests tell whether the log was read.
        ASSERT_EQ(BP_OK, Cfg_Sync());
        stBox.u32Count = 33;
        ASSERT_EQ(BP_OK, Cfg_Set(TCFG_BOX, &stBox));
        *pstrDb = m_root.ReadFile(CFG_DB_FILE);
        *pstrWal = m_root.ReadFile(std::string(CFG_DB_FILE) + "-wal");
        *pstrShm = m_root.ReadFile(std::string(CFG_DB_FILE) + "-shm");
        // The three files have been read before this close, since an orderly close moves the log
        // into the database and removes it.
        ASSERT_EQ(BP_OK, Cfg_DeInit());
        // Checks the premise of the callers: with an empty log or no shared memory their cases
        // would pass without trying anything.
        ASSERT_LT(4096u, pstrWal->size());
        ASSERT_LT(0u, pstrShm->size());
        for (const char *pszSuffix : {"", "-wal", "-shm"})
            fs::remove(DbPath() + pszSuffix);
    }
    /* Private copies the store made under the root's /tmp and left. */
    std::string ScratchLeft() const
    {
        // Any entry below the root's /tmp is listed, whoever made it, so a test that uses this
        // must keep its own files elsewhere. A missing directory counts as empty.
        std::string str;
        if (fs::exists(m_root.Path("/tmp")))
            for (const auto &stEnt : fs::directory_iterator(m_root.Path("/tmp")))
                str += " " + stEnt.path().filename().string();
        return str;
    }
    // The text takes effect when a database is created or recovered, so it has to be written
    // before Open or Cfg_Resume.
    void WriteFactory(const std::string &strText) const { m_root.WriteFile(CFG_FACTORY_FILE, strText); }
    void MakeDir(const char *pszAbs) const { fs::create_directories(m_root.Path(pszAbs)); }

    TestRoot m_root;
};

TEST_F(CfgTest, UnkeyedRecordReadsItsDefaultUntilSetAndKeepsItsValueAcrossReopen)
{
    Open();
    TCFG_BOX_S st{};
    ASSERT_EQ(Cfg_Get(TCFG_BOX, &st), BP_OK);
    TCFG_BOX_S stDef = BoxDefault();
    // The whole 40 bytes are compared, so stray bytes in the padding or behind the name's end
    // would show too.
    EXPECT_EQ(memcmp(&st, &stDef, sizeof(st)), 0);

    st.u32Count = 12;
    st.u16Port = 9100;
    snprintf(st.szName, sizeof(st.szName), "lobby");
    ASSERT_EQ(Cfg_Set(TCFG_BOX, &st), BP_OK);
    Reopen();
    TCFG_BOX_S stBack{};
    ASSERT_EQ(Cfg_Get(TCFG_BOX, &stBack), BP_OK);
    EXPECT_EQ(memcmp(&st, &stBack, sizeof(st)), 0);
}

TEST_F(CfgTest, KeyedRecordsAreSelectedByTheKeyBytesAtTheirOffset)
{
    Open();
    // The third entry has the key of the first, so it must replace it: channel 1 answers with 33
    // and "gate-new", while channel 2 stays at 22.
    const TCFG_CHL_S astSet[] = {MakeChl(1, 11, "gate"), MakeChl(2, 22, "yard"), MakeChl(1, 33, "gate-new")};
    for (const auto &st : astSet)
        ASSERT_EQ(Cfg_Set(TCFG_CHL, &st), BP_OK);
    Reopen();

    const struct {
        uint8_t u8Chl;
        uint32_t u32Seq;
        const char *pszName;
    } astCases[] = {{1, 33, "gate-new"}, {2, 22, "yard"}};
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        TCFG_CHL_S st = KeyOf(stCase.u8Chl);
        ASSERT_EQ(Cfg_Get(TCFG_CHL, &st), BP_OK);
        TCFG_CHL_S stWant = MakeChl(stCase.u8Chl, stCase.u32Seq, stCase.pszName);
        // The record expected here is complete, so the get must also have overwritten the garbage
        // that KeyOf put around the key.
        EXPECT_EQ(memcmp(&st, &stWant, sizeof(st)), 0);
    }
}

TEST_F(CfgTest, MissingKeyedRecordIsNoRecAndLeavesTheBufferAlone)
{
    Open();
    TCFG_CHL_S stSet = MakeChl(5, 1, "five");
    ASSERT_EQ(Cfg_Set(TCFG_CHL, &stSet), BP_OK);

    TCFG_CHL_S st = KeyOf(6);
    // Kept for the comparison after the failed get: the marker values in u32Seq and szName have to
    // come through unchanged.
    TCFG_CHL_S stBefore = st;
    EXPECT_EQ(Cfg_Get(TCFG_CHL, &st), CFG_E_NOREC);
    EXPECT_EQ(memcmp(&st, &stBefore, sizeof(st)), 0);
    EXPECT_EQ(Cfg_Del(TCFG_CHL, &st), CFG_E_NOREC);

    // A buffer with only its key filled is enough to delete. Channel 5 exists, so the first delete
    // succeeds, and both the get and the second delete then find nothing.
    st = KeyOf(5);
    EXPECT_EQ(Cfg_Del(TCFG_CHL, &st), BP_OK);
    EXPECT_EQ(Cfg_Get(TCFG_CHL, &st), CFG_E_NOREC);
    EXPECT_EQ(Cfg_Del(TCFG_CHL, &st), CFG_E_NOREC);
}

TEST_F(CfgTest, SizedCallsRefuseAnyOtherSizeAndStoreNothing)
{
    Open();
    TCFG_BOX_S stNew = BoxDefault();
    stNew.u32Count = 99;
    // Lengths of 0, 39, 41 and 48: none, one byte short, one byte over, and the size of another
    // registered record. The 64-byte buffer is larger than each of them.
    const uint32_t au32Lens[] = {0, sizeof(TCFG_BOX_S) - 1, sizeof(TCFG_BOX_S) + 1, sizeof(TCFG_CHL_S)};
    for (uint32_t u32Len : au32Lens) {
        SCOPED_TRACE(u32Len);
        uint8_t au8Buf[64] = {};
        EXPECT_EQ(Cfg_SetLen(TCFG_BOX, &stNew, u32Len), BP_E_PARAM);
        EXPECT_EQ(Cfg_GetLen(TCFG_BOX, au8Buf, u32Len), BP_E_PARAM);
    }
    TCFG_BOX_S st{};
    ASSERT_EQ(Cfg_GetLen(TCFG_BOX, &st, sizeof(st)), BP_OK);
    // The default count shows that none of the refused sets stored the 99; the set with the right
    // length below then does.
    EXPECT_EQ(st.u32Count, 4u);
    ASSERT_EQ(Cfg_SetLen(TCFG_BOX, &stNew, sizeof(stNew)), BP_OK);
    ASSERT_EQ(Cfg_GetLen(TCFG_BOX, &st, sizeof(st)), BP_OK);
    EXPECT_EQ(st.u32Count, 99u);
}

TEST_F(CfgTest, RefusedCallsAnswerTheirCodes)
{
    Open();
    uint8_t au8Buf[64] = {};
    const struct {
        const char *pszWhat;
        // Each call is wrapped in a function, so it runs in the loop under its own trace and
        // against the store opened above.
        std::function<uint32_t()> fnCall;
        uint32_t u32Want;
    } astCases[] = {
        {"get unknown id", [&] { return Cfg_Get(4242, au8Buf); }, BP_E_PARAM},
        {"set unknown id", [&] { return Cfg_Set(4242, au8Buf); }, BP_E_PARAM},
        {"get no record", [&] { return Cfg_Get(TCFG_BOX, nullptr); }, BP_E_NULL},
        {"set no record", [&] { return Cfg_Set(TCFG_BOX, nullptr); }, BP_E_NULL},
        {"del unkeyed", [&] { return Cfg_Del(TCFG_BOX, au8Buf); }, BP_E_PARAM},
        {"foreach unkeyed",
         [&] { return Cfg_ForEach(TCFG_BOX, au8Buf, [](const void *, void *) { return true; }, nullptr); },
         BP_E_PARAM},
        {"register after init", [] { return TCfg_RegAll(); }, BP_E_UNEXPECTED},
        {"init again", [&] { return Cfg_Init(CFG_INIT_NORMAL); }, BP_OK},
    };
    // Once the store is open a second init succeeds and does nothing further, while a registration
    // is refused, even of descriptors it already has.
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        EXPECT_EQ(stCase.fnCall(), stCase.u32Want);
    }
}

// A plain test without the fixture: the calls before init need a closed store, and the records are
// registered only after those calls have been tried.
TEST(CfgStateTest, CallsBeforeInitAndBadDescriptorsAreRefused)
{
    TestRoot root;
    Cfg_DeInit();
    uint8_t au8Buf[64] = {};
    EXPECT_EQ(Cfg_Get(CFG_PORT_CMD, au8Buf), BP_E_UNEXPECTED);
    EXPECT_EQ(Cfg_Set(CFG_PORT_CMD, au8Buf), BP_E_UNEXPECTED);
    // A mode of 0 is refused before anything is touched, as the missing database file shows.
    EXPECT_EQ(Cfg_Init(0), BP_E_PARAM);
    EXPECT_FALSE(fs::exists(root.Path(CFG_DB_FILE)));

    static const uint8_t s_au8Def[16] = {};
    static const CFG_CODEC_S s_stCodec = {.pfnEncode = [](const void *, CFG_SINK_S *) { return 0u; },
                                          .pfnDecode = [](CFG_SOURCE_S *, void *) { return 0u; }};
    // Each descriptor breaks a rule of its own: no size, a key of 8 bytes at offset 12 that would
    // end at 20 in a record of 16, a codec together with a default, a size of 2 MiB, and an id
    // that is taken by a descriptor with other contents.
    static const CFG_DESC_S s_astBad[] = {
        {.u32CfgId = 9501, .u32Size = 0, .u32KeyOffset = 0, .u32KeyLen = 0, .pDefault = nullptr, .pszName = "empty",
         .pstCodec = nullptr, .u32Flags = 0},
        {.u32CfgId = 9502, .u32Size = 16, .u32KeyOffset = 12, .u32KeyLen = 8, .pDefault = nullptr,
         .pszName = "key beyond", .pstCodec = nullptr, .u32Flags = 0},
        {.u32CfgId = 9503, .u32Size = 16, .u32KeyOffset = 0, .u32KeyLen = 0, .pDefault = s_au8Def,
         .pszName = "codec with default", .pstCodec = &s_stCodec, .u32Flags = 0},
        {.u32CfgId = 9504, .u32Size = 2 * 1024 * 1024, .u32KeyOffset = 0, .u32KeyLen = 0, .pDefault = nullptr,
         .pszName = "huge", .pstCodec = nullptr, .u32Flags = 0},
        /* Another descriptor for an id already taken. */
        {.u32CfgId = TCFG_BOX, .u32Size = 40, .u32KeyOffset = 0, .u32KeyLen = 0, .pDefault = nullptr,
         .pszName = "box again", .pstCodec = nullptr, .u32Flags = 0},
    };
    // The good records go in first, so that the last bad entry meets TCFG_BOX as an id in use.
    // Registering the same descriptors again is accepted; only a differing one is refused.
    ASSERT_EQ(TCfg_RegAll(), BP_OK);
    for (const auto &stDesc : s_astBad) {
        SCOPED_TRACE(stDesc.pszName);
        EXPECT_EQ(Cfg_RegDesc(&stDesc), BP_E_PARAM);
    }
}

TEST_F(CfgTest, KnowsNoRecordItWasNotGiven)
{
    /* The core's start-up records register from the core: a store given
     * only the test records refuses the HTTPS switch's id. */
    Open();
    uint8_t au8Buf[132] = {};
    // An id without a descriptor gets the same code as a wrong length, so a caller cannot tell the
    // two apart by the code alone.
    EXPECT_EQ(Cfg_GetLen(CFG_HTTPS_CMD, au8Buf, 132), BP_E_PARAM);
}

TEST_F(CfgTest, CodecRecordStoresThePointedDataNeverThePointer)
{
    Open();
    {
        std::vector<uint16_t> vecItems = {7, 0xBEEF, 300};
        TCFG_LIST_S st = {.au8Key = {'L', '1', 0, 0}, .u32Num = 3, .u32Cap = 3, .pu16Items = vecItems.data()};
        ASSERT_EQ(Cfg_Set(TCFG_LIST, &st), BP_OK);
    } /* the caller's array is gone now */
    Reopen();

    std::vector<uint16_t> vecBack(8, 0);
    // The caller supplies the array and its room of 8 before the get. The decoder fills that array
    // and sets u32Num, and the pointer itself has to stay the caller's, as checked below.
    TCFG_LIST_S st = {.au8Key = {'L', '1', 0, 0}, .u32Num = 0, .u32Cap = 8, .pu16Items = vecBack.data()};
    ASSERT_EQ(Cfg_Get(TCFG_LIST, &st), BP_OK);
    ASSERT_EQ(st.u32Num, 3u);
    EXPECT_EQ(st.pu16Items, vecBack.data());
    EXPECT_EQ(vecBack[0], 7);
    EXPECT_EQ(vecBack[1], 0xBEEF);
    EXPECT_EQ(vecBack[2], 300);

    /* Less room than the stored list: the decoder refuses, nothing overruns. */
    std::vector<uint16_t> vecSmall(2, 0);
    TCFG_LIST_S stSmall = {.au8Key = {'L', '1', 0, 0}, .u32Num = 0, .u32Cap = 2, .pu16Items = vecSmall.data()};
    // The stored count of 3 exceeds the room of 2, so TCfg_ListDecode returns before it writes
    // u32Num. That is why the count still reads 0 afterwards.
    EXPECT_EQ(Cfg_Get(TCFG_LIST, &stSmall), BP_E_PARAM);
    EXPECT_EQ(stSmall.u32Num, 0u);
}

TEST_F(CfgTest, ForEachVisitsKeysInOrderStopsOnRequestAndLetsTheVisitorWrite)
{
    Open();
    // Stored in the order 3, 1, 2 and expected back as 10, 20, 30, so the walk must follow the
    // keys and not the order of writing.
    for (uint8_t u8Chl : {3, 1, 2}) {
        TCFG_CHL_S st = MakeChl(u8Chl, u8Chl * 10u, "c");
        ASSERT_EQ(Cfg_Set(TCFG_CHL, &st), BP_OK);
    }
    struct Visit {
        std::vector<uint32_t> vecSeq;
        size_t sStopAfter;
    };
    auto Walk = [](const void *pRecord, void *pArg) {
        auto *pstVisit = static_cast<Visit *>(pArg);
        TCFG_CHL_S st;
        // The record is copied out because the visitor gets it as const, and the copy is what it
        // raises and stores.
        memcpy(&st, pRecord, sizeof(st));
        pstVisit->vecSeq.push_back(st.u32Seq);
        /* A visitor may write the store: the walk holds no lock. */
        st.u32Seq += 1;
        EXPECT_EQ(Cfg_Set(TCFG_CHL, &st), BP_OK);
        // The size is compared after the push, so sStopAfter is the number of records visited:
        // with 2, the second visit returns false and the third record is not reached.
        return pstVisit->vecSeq.size() < pstVisit->sStopAfter;
    };
    TCFG_CHL_S stBuf{};
    Visit stAll{.vecSeq = {}, .sStopAfter = 100};
    ASSERT_EQ(Cfg_ForEach(TCFG_CHL, &stBuf, Walk, &stAll), BP_OK);
    // The values are those from before the visitor's own writes, since each is noted before it is
    // raised.
    EXPECT_EQ(stAll.vecSeq, (std::vector<uint32_t>{10, 20, 30}));
    Visit stTwo{.vecSeq = {}, .sStopAfter = 2};
    ASSERT_EQ(Cfg_ForEach(TCFG_CHL, &stBuf, Walk, &stTwo), BP_OK);
    // The first walk raised each record by one, so this one reads 11 and 21. That proves the
    // visitor's writes landed.
    EXPECT_EQ(stTwo.vecSeq, (std::vector<uint32_t>{11, 21}));
}

TEST_F(CfgTest, ConcurrentWritersFromThreadsAllLand)
{
    Open();
    // Four threads with 25 channels each give the numbers 1 to 100. They fit the one-byte channel
    // number, so no two writes share a key.
    constexpr uint8_t THREADS = 4;
    constexpr uint32_t PER_THREAD = 25;
    std::atomic<uint32_t> u32Failures{0};
    std::atomic<bool> bStop{false};
    std::vector<std::thread> vecThr;
    for (uint8_t t = 0; t < THREADS; t++) {
        // The thread's number is captured by value, because the loop variable changes while the
        // threads run.
        vecThr.emplace_back([t, &u32Failures] {
            for (uint32_t i = 0; i < PER_THREAD; i++) {
                // Number and sequence both follow from thread and step: thread 2 at step 3 writes
                // channel 54 with sequence 2003. The check after the joins undoes this.
                TCFG_CHL_S st = MakeChl(static_cast<uint8_t>(t * PER_THREAD + i + 1), t * 1000 + i, "w");
                TCFG_BOX_S stBox = BoxDefault();
                // All threads write the one box record, so here they compete for a single row,
                // while the channels give each its own rows.
                stBox.u32Count = t * 1000 + i;
                if (Cfg_Set(TCFG_CHL, &st) != BP_OK || Cfg_Set(TCFG_BOX, &stBox) != BP_OK)
                    u32Failures++;
            }
        });
    }
    // Walks and reads while the writers are busy, so a read that fails because of a write at the
    // same time is counted as well.
    std::thread thrReader([&] {
        while (!bStop) {
            TCFG_CHL_S stBuf{};
            TCFG_BOX_S stBox{};
            if (Cfg_ForEach(TCFG_CHL, &stBuf, [](const void *, void *) { return true; }, nullptr) != BP_OK ||
                Cfg_Get(TCFG_BOX, &stBox) != BP_OK)
                u32Failures++;
        }
    });
    for (auto &thr : vecThr)
        thr.join();
    // Set after the writers are joined, so the reader runs beside them to their end. It has to
    // come before the reader's own join, which would otherwise wait forever.
    bStop = true;
    thrReader.join();
    EXPECT_EQ(u32Failures.load(), 0u);

    uint32_t u32Count = 0;
    TCFG_CHL_S stBuf{};
    ASSERT_EQ(Cfg_ForEach(TCFG_CHL, &stBuf,
                          [](const void *pRecord, void *pArg) {
                              TCFG_CHL_S st;
                              memcpy(&st, pRecord, sizeof(st));
                              uint32_t u32Chl = st.au8Code[7];
                              // The reverse of the writer's sum: channel 54 gives 53 / 25 = 2 and
                              // 53 % 25 = 3, hence 2003. A record that got another thread's data
                              // would fail here.
                              uint32_t u32T = (u32Chl - 1) / PER_THREAD;
                              EXPECT_EQ(st.u32Seq, u32T * 1000 + (u32Chl - 1) % PER_THREAD);
                              (*static_cast<uint32_t *>(pArg))++;
                              return true;
                          },
                          &u32Count),
              BP_OK);
    EXPECT_EQ(u32Count, THREADS * PER_THREAD);
    TCFG_BOX_S stBox{};
    ASSERT_EQ(Cfg_Get(TCFG_BOX, &stBox), BP_OK);
    // The threads' order is open, but the last write of all must also be the last of its own
    // thread. That has step 24, so the count is 24, 1024, 2024 or 3024.
    EXPECT_EQ(stBox.u32Count % 1000, PER_THREAD - 1) << "the last write of one of the threads";
}

/* The fields of the test records settings lines may write: the box's
 * count, port and name, and the kept record's port, which shares the
 * box port's group (0 there: off). */
constexpr uint32_t TCFG_GROUP_PORTS = 7;
// The offsets are those of TCFG_BOX_S. A text field leaves its range at 0, because its limit comes
// from the type: str32 holds 31 characters and the end mark.
const CFG_FIELD_S s_astFields[] = {
    {.u32CfgId = TCFG_BOX, .u32Offset = 0, .pszType = "u32", .u32Min = 1, .u32Max = 1000, .u32Group = 0,
     .pszWhat = "the box's count"},
    {.u32CfgId = TCFG_BOX, .u32Offset = 4, .pszType = "u16", .u32Min = 1, .u32Max = 65535,
     .u32Group = TCFG_GROUP_PORTS, .pszWhat = "the box's port"},
    {.u32CfgId = TCFG_BOX, .u32Offset = 8, .pszType = "str32", .u32Min = 0, .u32Max = 0, .u32Group = 0,
     .pszWhat = "the box's name"},
    {.u32CfgId = TCFG_KEEP, .u32Offset = 4, .pszType = "u16", .u32Min = 0, .u32Max = 65535,
     .u32Group = TCFG_GROUP_PORTS, .pszWhat = "the kept port"},
};

/* A field the store cannot stand behind is refused at registration. */
TEST(CfgFieldsTest, FieldsOutsideAPlainRecordOrTheirTypeAreRefused)
{
    // The records come before the fields, as a field is checked against the record it names.
    ASSERT_EQ(TCfg_RegAll(), BP_OK);
    ASSERT_EQ(BP_OK, Cfg_RegFields(s_astFields, sizeof(s_astFields) / sizeof(s_astFields[0])));
    ASSERT_EQ(BP_OK, Cfg_RegFields(s_astFields, sizeof(s_astFields) / sizeof(s_astFields[0]))) << "again: no-op";
    // Each entry has one fault. The u32 at offset 38 would end at 42 in a record of 40 bytes, the
    // u8 at 5 is the second byte of the registered port, and 256 does not fit a u8. The entries on
    // the kept record use offsets 0 and 8, which no registered field covers, so they do not fail
    // for an overlap.
    static const CFG_FIELD_S s_astBad[] = {
        {.u32CfgId = TCFG_CHL, .u32Offset = 0, .pszType = "u32", .u32Min = 0, .u32Max = 1, .u32Group = 0,
         .pszWhat = "keyed"},
        {.u32CfgId = TCFG_LIST, .u32Offset = 4, .pszType = "u32", .u32Min = 0, .u32Max = 1, .u32Group = 0,
         .pszWhat = "codec"},
        {.u32CfgId = 9999, .u32Offset = 0, .pszType = "u8", .u32Min = 0, .u32Max = 1, .u32Group = 0,
         .pszWhat = "no record"},
        {.u32CfgId = TCFG_BOX, .u32Offset = 38, .pszType = "u32", .u32Min = 0, .u32Max = 1, .u32Group = 0,
         .pszWhat = "beyond"},
        {.u32CfgId = TCFG_BOX, .u32Offset = 5, .pszType = "u8", .u32Min = 0, .u32Max = 1, .u32Group = 0,
         .pszWhat = "inside the port"},
        {.u32CfgId = TCFG_KEEP, .u32Offset = 0, .pszType = "u64", .u32Min = 0, .u32Max = 1, .u32Group = 0,
         .pszWhat = "no such type"},
        {.u32CfgId = TCFG_KEEP, .u32Offset = 0, .pszType = "u8", .u32Min = 0, .u32Max = 256, .u32Group = 0,
         .pszWhat = "range past the type"},
        {.u32CfgId = TCFG_KEEP, .u32Offset = 0, .pszType = "u8", .u32Min = 2, .u32Max = 1, .u32Group = 0,
         .pszWhat = "empty range"},
        {.u32CfgId = TCFG_KEEP, .u32Offset = 0, .pszType = "u8", .u32Min = 0, .u32Max = 1, .u32Group = 0,
         .pszWhat = nullptr},
        {.u32CfgId = TCFG_KEEP, .u32Offset = 8, .pszType = "str8", .u32Min = 0, .u32Max = 0,
         .u32Group = TCFG_GROUP_PORTS, .pszWhat = "a text in a group of numbers"},
    };
    for (const CFG_FIELD_S &stBad : s_astBad) {
        SCOPED_TRACE(stBad.pszWhat != nullptr ? stBad.pszWhat : "no text");
        EXPECT_EQ(BP_E_PARAM, Cfg_RegFields(&stBad, 1));
    }
    EXPECT_EQ(BP_E_NULL, Cfg_RegFields(nullptr, 1));
}

/* Settings lines are written all or none: each must start a described
 * field with that field's own type and a value it takes, and with all of
 * them applied no two fields of a group may share a value. A refused set
 * changes no record, says why in one sentence that names the line's
 * setting but never its value, and logs nothing; a good one changes those
 * fields alone. */
TEST_F(CfgTest, SetLinesWriteEveryLineOrNone)
{
    ASSERT_EQ(BP_OK, Cfg_RegFields(s_astFields, sizeof(s_astFields) / sizeof(s_astFields[0])));
    Open();
    EXPECT_EQ(BP_E_UNEXPECTED, Cfg_RegFields(s_astFields, 1)) << "fields come before the open";
    TCFG_BOX_S stBox = BoxDefault();
    // Values other than the defaults, so that a refused set which fell back to defaults would be
    // noticed as well as one that wrote its own values.
    stBox.u32Count = 11;
    snprintf(stBox.szName, sizeof(stBox.szName), "mine");
    ASSERT_EQ(BP_OK, Cfg_Set(TCFG_BOX, &stBox));
    TCFG_BOX_S stKeep{};
    ASSERT_EQ(BP_OK, Cfg_Get(TCFG_KEEP, &stKeep));
    stKeep.u16Port = 5060;
    ASSERT_EQ(BP_OK, Cfg_Set(TCFG_KEEP, &stKeep));
    // This record is named in no good line and stays the same throughout. It shows that setting
    // lines touches no other record.
    const TCFG_CHL_S stChl = MakeChl(3, 5, "three");
    ASSERT_EQ(BP_OK, Cfg_Set(TCFG_CHL, &stChl));
    // Reads all three records back and compares them whole. It uses ASSERT, which leaves only the
    // lambda, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    const auto ExpectRecords = [&](const TCFG_BOX_S &stBoxWant, const TCFG_BOX_S &stKeepWant) {
        TCFG_BOX_S stGot{};
        ASSERT_EQ(BP_OK, Cfg_Get(TCFG_BOX, &stGot));
        EXPECT_EQ(0, memcmp(&stBoxWant, &stGot, sizeof(stGot)));
        ASSERT_EQ(BP_OK, Cfg_Get(TCFG_KEEP, &stGot));
        EXPECT_EQ(0, memcmp(&stKeepWant, &stGot, sizeof(stGot)));
        TCFG_CHL_S stChlGot = KeyOf(3);
        ASSERT_EQ(BP_OK, Cfg_Get(TCFG_CHL, &stChlGot));
        EXPECT_EQ(0, memcmp(&stChl, &stChlGot, sizeof(stChl)));
    };

    struct BAD_S {
        std::vector<std::string> vecLines;
        const char *pszWhy; /* a part of the one sentence */
    };
    // Some cases need two lines. With box.4.u16=7003 before an unknown record, the good first line
    // must not be applied. 0x1b59 is 7001, so that pair clashes although the texts differ.
    // box.4.u16 and 9001.4.u16 name one field by name and by id, so the second is a repeat.
    const BAD_S astBad[] = {
        {{"box.4.u8=5"}, "\"box.4.u8\" is not of its field's type: offset 4 of box is the box's port, a u16 "
                         "(box.4.u16=N)"},
        {{"box.4.u32=7000"}, "\"box.4.u32\" is not of its field's type: offset 4 of box is the box's port, a u16"},
        {{"box.8.u32=1"}, "offset 8 of box is the box's name, a str32 (box.8.str32=TEXT)"},
        {{"box.4.u16=7003", "bogus.0.u8=1"}, "\"bogus.0.u8\" names no record: no configuration id or name is "
                                             "\"bogus\""},
        {{"box.4.u16=0"}, "\"box.4.u16\" is out of range: the box's port is a number from 1 to 65535"},
        {{"box.4.u16=70000"}, "\"box.4.u16\" is out of range: the box's port is a number from 1 to 65535"},
        {{"box.0.u32=1001"}, "\"box.0.u32\" is out of range: the box's count is a number from 1 to 1000"},
        {{"box.4.u16=5060"}, "\"box.4.u16\" would give the box's port the number of the kept port (keep.4.u16): "
                             "each needs a port of its own"},
        {{"box.4.u16=7001", "keep.4.u16=0x1b59"}, "\"box.4.u16\" would give the box's port the number of the "
                                                  "kept port"},
        {{"box.4.u16=s3cr3t"}, "\"box.4.u16\" has no number after \"=\""},
        {{"box.5.u8=1"}, "\"box.5.u8\" does not start a field: its bytes run into the box's port (box.4.u16)"},
        {{"box.6.u16=1"}, "\"box.6.u16\" is no setting that --set writes; it writes box.0.u32 (the box's count), "
                          "box.4.u16 (the box's port), box.8.str32 (the box's name), keep.4.u16 (the kept port)"},
        {{"chl.0.u32=1"}, "\"chl.0.u32\" is no setting that --set writes"},
        {{"box.4.u16"}, "a setting is written as <name>.<offset>.<type>=<value>, e.g. port.6.u16=7001, and one "
                        "given has no \"=\""},
        {{"s3cr3t"}, "one given has no \"=\""},
        {{"box.4=s3cr3t"}, "\"box.4\" is not <name>.<offset>.<type>"},
        {{"box.x.u16=5"}, "\"box.x.u16\" has no offset"},
        {{"box.4.u64=5"}, "\"box.4.u64\" has no type: a type is u8, u16, u32 or str<N>"},
        {{"box.4.u16=7001", "9001.4.u16=7002"}, "\"9001.4.u16\" sets the box's port a second time (\"box.4.u16\" "
                                                "already does)"},
        {{"box.8.str32=s3cr3t-s3cr3t-s3cr3t-s3cr3t-s3cr3t-s3cr3t"},
         "\"box.8.str32\" does not fit: the box's name holds a text of at most 31 characters"},
        {{"box.4.u16=1\nbox.0.u32=1"}, "one given holds a line break"},
    };
    for (const BAD_S &stBad : astBad) {
        // The trace names the last line of the set, which in the two-line cases is the one that
        // makes the set fail.
        SCOPED_TRACE(stBad.vecLines.back());
        ErrorCount stErrors;
        std::string strWhy;
        EXPECT_EQ(BP_E_PARAM, Cfg_SetLines(stBad.vecLines, &strWhy));
        EXPECT_NE(std::string::npos, strWhy.find(stBad.pszWhy)) << strWhy;
        // The word searched for appears only in values, or in lines that are not settings at all,
        // so finding it in the message would mean a value was repeated there.
        EXPECT_EQ(std::string::npos, strWhy.find("s3cr3t")) << strWhy;
        EXPECT_EQ(std::string::npos, strWhy.find('\n')) << strWhy;
        EXPECT_EQ(0u, stErrors.Get());
        // Checked after each case, so a write is pinned to the set that made it.
        ASSERT_NO_FATAL_FAILURE(ExpectRecords(stBox, stKeep));
    }

    /* Good sets: the two ports change places (neither shares at the end),
     * every field of the box at once, and the kept port off. */
    struct GOOD_S {
        std::vector<std::string> vecLines;
        uint16_t u16Box;
        uint16_t u16Keep;
        uint32_t u32Count;
        const char *pszName;
    };
    // The cases build on each other, so their order matters. The second swaps 7001 and 5060, which
    // would clash if each line were checked against the stored records one at a time. The third
    // gives the id, spaces around the parts, and 0x3e8, which is 1000 and the top of the count's
    // range.
    const GOOD_S astGood[] = {
        {{"box.4.u16=7001"}, 7001, 5060, 11, "mine"},
        {{"box.4.u16=5060", "keep.4.u16=7001"}, 5060, 7001, 11, "mine"},
        {{" 9001.0.u32 = 0x3e8 ", "box.4.u16=8000", "box.8.str32=another name"}, 8000, 7001, 1000, "another name"},
        {{"keep.4.u16=0"}, 8000, 0, 1000, "another name"},
    };
    for (const GOOD_S &stGood : astGood) {
        SCOPED_TRACE(stGood.vecLines.back());
        std::string strWhy;
        ASSERT_EQ(BP_OK, Cfg_SetLines(stGood.vecLines, &strWhy)) << strWhy;
        stBox.u16Port = stGood.u16Box;
        stBox.u32Count = stGood.u32Count;
        // The name is cleared in full before the new one goes in, so the comparison also requires
        // zeros in each byte after the stored text.
        memset(stBox.szName, 0, sizeof(stBox.szName));
        snprintf(stBox.szName, sizeof(stBox.szName), "%s", stGood.pszName);
        stKeep.u16Port = stGood.u16Keep;
        ASSERT_NO_FATAL_FAILURE(ExpectRecords(stBox, stKeep));
    }
    ASSERT_EQ(BP_OK, Cfg_Close());
    std::string strWhy;
    // With the store closed, even a line that was valid before is refused as out of place, not as
    // a bad parameter.
    EXPECT_EQ(BP_E_UNEXPECTED, Cfg_SetLines({"box.4.u16=1"}, &strWhy));
}

/* Opened as found, a damaged database is refused and left exactly as it
 * was, with the log and shared memory a crash leaves beside it: not a byte,
 * mode or time of any changed, no file made beside it (no shared memory,
 * no ".damaged"), no copy left behind. A file too short for a database
 * (SQLite would take 0 or 1 byte for an empty one and drop the log beside
 * it) is damaged too. A whole database with its log opens as Cfg_Init
 * opens it, the write only in the log read; none is made. */
TEST_F(CfgTest, AnOpenAsFoundLeavesADamagedDatabaseAsItIs)
{
    std::string strDb;
    std::string strWal;
    std::string strShm;
    ASSERT_NO_FATAL_FAILURE(CrashFiles(&strDb, &strWal, &strShm));
    // The file must hold more than one page, so that garbling its first 100 bytes leaves real
    // content behind them.
    ASSERT_LT(4096u, strDb.size());
    // An SQLite file begins with a header of 100 bytes. Only that is overwritten, and the rest
    // stays as the crash left it.
    const std::string strGarbled = std::string(100, 'j') + strDb.substr(100);
    struct CASE_S {
        const char *pszName;
        std::string strDb;
        const std::string *pstrWal; /* nullptr: none beside it */
        const std::string *pstrShm;
        std::string strDamage;      /* a part of what is said to be wrong */
    };
    // The truncated copy ends 10 bytes past the middle, which is not on a page boundary. The 99
    // bytes are one short of a whole header. The garbled file comes with no log, with a log, and
    // with log and shared memory, since what lies beside it must not change the answer.
    const CASE_S astCases[] = {
        {"garbage at the start", strGarbled, nullptr, nullptr, "file is not a database"},
        {"garbage at the start, its log beside it", strGarbled, &strWal, nullptr, "file is not a database"},
        {"garbage at the start, its log and shared memory beside it", strGarbled, &strWal, &strShm,
         "file is not a database"},
        {"truncated", strDb.substr(0, strDb.size() / 2 + 10), nullptr, nullptr, ""},
        {"not a database at all", std::string(8192, 'j'), nullptr, nullptr, "file is not a database"},
        {"empty", "", nullptr, nullptr, "it is empty"},
        {"one byte", "j", nullptr, nullptr, "it holds only 1 byte, less than a database header"},
        {"empty, its log beside it", "", &strWal, &strShm,
         "it is empty, while its log holds " + std::to_string(strWal.size()) + " bytes"},
        {"99 bytes of a database", strDb.substr(0, 99), nullptr, nullptr, "it holds only 99 bytes"},
    };
    const std::string strDir = m_root.Path("/etc/nvrcore");
    for (const CASE_S &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // The store must be closed before its files are exchanged; in the first round this does
        // nothing.
        ASSERT_EQ(BP_OK, Cfg_DeInit());
        for (const char *pszSuffix : {"", "-wal", "-shm"})
            fs::remove(DbPath() + pszSuffix);
        m_root.WriteFile(CFG_DB_FILE, stCase.strDb);
        if (stCase.pstrWal != nullptr)
            m_root.WriteFile(std::string(CFG_DB_FILE) + "-wal", *stCase.pstrWal);
        if (stCase.pstrShm != nullptr)
            m_root.WriteFile(std::string(CFG_DB_FILE) + "-shm", *stCase.pstrShm);
        // Taken after the case's files are in place and right before the open, so a difference can
        // only come from the calls in between.
        const auto mapBefore = DirState(strDir);
        std::string strDamage;
        EXPECT_EQ(BP_E_FILE, Cfg_InitAsFound(&strDamage));
        EXPECT_NE(std::string::npos, strDamage.find(stCase.strDamage)) << strDamage;
        // Some text must be given for each kind of damage, also where the case names no particular
        // part of it.
        EXPECT_NE("", strDamage);
        TCFG_BOX_S stBox{};
        EXPECT_EQ(BP_E_UNEXPECTED, Cfg_Get(TCFG_BOX, &stBox)) << "not open";
        EXPECT_EQ("", DirStateDiff(mapBefore, DirState(strDir)));
        EXPECT_EQ("", ScratchLeft());
        CFG_OPEN_NOTE_S stNote{};
        // The note can be read although the open failed. It repeats the damage text, names no kept
        // copy because nothing was moved, and does not claim a new database.
        ASSERT_EQ(BP_OK, Cfg_GetOpenNote(&stNote));
        EXPECT_EQ(strDamage, stNote.strDamage);
        EXPECT_EQ("", stNote.strKeptAs);
        EXPECT_FALSE(stNote.bCreated);
    }
    /* Whole, with the log a crash left: the write only in the log is there. */
    for (const char *pszSuffix : {"", "-wal", "-shm"})
        fs::remove(DbPath() + pszSuffix);
    m_root.WriteFile(CFG_DB_FILE, strDb);
    m_root.WriteFile(std::string(CFG_DB_FILE) + "-wal", strWal);
    std::string strDamage;
    ASSERT_EQ(BP_OK, Cfg_InitAsFound(&strDamage));
    EXPECT_EQ("", strDamage);
    EXPECT_FALSE(Cfg_CreatedAtOpen());
    TCFG_BOX_S stGot{};
    ASSERT_EQ(BP_OK, Cfg_Get(TCFG_BOX, &stGot));
    // The file itself holds the synced count of 4, so 33 can only have come from the log.
    EXPECT_EQ(33u, stGot.u32Count);
    ASSERT_EQ(BP_OK, Cfg_DeInit());
    EXPECT_EQ("", ScratchLeft());
    for (const char *pszSuffix : {"", "-wal", "-shm"})
        fs::remove(DbPath() + pszSuffix);
    // With the files gone the same call makes a new database: opening as found refuses damage, not
    // absence.
    ASSERT_EQ(BP_OK, Cfg_InitAsFound(&strDamage));
    EXPECT_TRUE(Cfg_CreatedAtOpen());
}

/* After a crash the newest writes are only in the log; the next open moves
 * them into the file at once, so the file alone holds them however that
 * run ends (here: with no orderly close at all). */
TEST_F(CfgTest, AnOpenAfterACrashMovesTheLogIntoTheFile)
{
    Open();
    TCFG_BOX_S stBox = BoxDefault();
    stBox.u32Count = 33;
    ASSERT_EQ(BP_OK, Cfg_Set(TCFG_BOX, &stBox));
    /* The files as a kill -9 leaves them: the log holds the write. */
    const std::string strCrash = DbPath() + ".crash";
    // The copies are taken while the store is still open. The close further down would move the
    // log into the file and there would be no crash left to recover from.
    fs::remove_all(strCrash);
    fs::create_directories(strCrash);
    for (const char *pszSuffix : {"", "-wal"})
        fs::copy_file(DbPath() + pszSuffix, strCrash + "/cfg.db" + pszSuffix);
    // Without a filled log the rest of the test would pass without trying anything.
    ASSERT_NE(0u, fs::file_size(strCrash + "/cfg.db-wal"));
    ASSERT_EQ(BP_OK, Cfg_DeInit());
    for (const char *pszSuffix : {"", "-wal", "-shm"})
        fs::remove(DbPath() + pszSuffix);
    for (const char *pszSuffix : {"", "-wal"})
        fs::copy_file(strCrash + "/cfg.db" + pszSuffix, DbPath() + pszSuffix);
    fs::remove_all(strCrash);

    Open();
    EXPECT_FALSE(Cfg_CreatedAtOpen());
    // The log is cut to nothing, not merely copied, and this happens during the open: no write or
    // sync has come since.
    EXPECT_EQ(0u, fs::file_size(DbPath() + "-wal"));
    /* The file alone, as a copy of it elsewhere would be. */
    sqlite3 *pDb = nullptr;
    // The immutable option tells SQLite that the file cannot change, so it reads the file by
    // itself, without log, locks or shared memory. What is found below is therefore in the file.
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(("file:" + DbPath() + "?immutable=1").c_str(), &pDb,
                                         SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr));
    sqlite3_stmt *pStmt = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(pDb, "SELECT data FROM cfg_record WHERE id = ?1", -1, &pStmt, nullptr));
    sqlite3_bind_int64(pStmt, 1, TCFG_BOX);
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(pStmt));
    TCFG_BOX_S stGot{};
    // A plain record is stored as its own bytes, so the blob must have the size of the struct
    // before it is copied into one.
    ASSERT_EQ(static_cast<int>(sizeof(stGot)), sqlite3_column_bytes(pStmt, 0));
    memcpy(&stGot, sqlite3_column_blob(pStmt, 0), sizeof(stGot));
    EXPECT_EQ(33u, stGot.u32Count);
    sqlite3_finalize(pStmt);
    sqlite3_close_v2(pDb);
}

/* Closed this way the database file alone holds every write: its log and
 * shared memory are gone (empty at most, when another connection still
 * had the file open), so a copy of that one file loses nothing. */
TEST_F(CfgTest, ACloseLeavesEveryWriteInTheOneFile)
{
    // The second round keeps a reading connection open. SQLite removes the log and shared memory
    // only when the last connection closes, so there the test accepts a log that remains but is
    // empty.
    for (bool bReader : {false, true}) {
        SCOPED_TRACE(bReader ? "another connection open" : "alone");
        Open();
        TCFG_BOX_S stBox = BoxDefault();
        // Each round stores another count, so the second cannot pass on the value the first one
        // left.
        stBox.u32Count = bReader ? 21 : 20;
        ASSERT_EQ(BP_OK, Cfg_Set(TCFG_BOX, &stBox));
        sqlite3 *pReader = nullptr;
        if (bReader) {
            ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(DbPath().c_str(), &pReader, SQLITE_OPEN_READONLY, nullptr));
            // SQLite does not touch the file until the first statement, so without this query the
            // reader would not yet count as a user of the database.
            ASSERT_EQ(SQLITE_OK, sqlite3_exec(pReader, "SELECT count(*) FROM cfg_record", nullptr, nullptr, nullptr));
        }
        // The write has to be in the log before the close, or the check that the close moved it
        // would be hollow.
        ASSERT_TRUE(fs::exists(DbPath() + "-wal"));
        ASSERT_NE(0u, fs::file_size(DbPath() + "-wal"));
        ASSERT_EQ(BP_OK, Cfg_Close());
        for (const char *pszSuffix : {"-wal", "-shm"})
            EXPECT_TRUE(bReader ? !fs::exists(DbPath() + "-wal") || fs::file_size(DbPath() + "-wal") == 0
                                : !fs::exists(DbPath() + pszSuffix))
                << pszSuffix;
        // In the round without a reader the pointer is null, which the call accepts.
        sqlite3_close_v2(pReader);
        // The database file alone is copied, all three files are removed and the copy is put in
        // their place. The open that follows can find only what was in that one file.
        const std::string strCopy = DbPath() + ".copy";
        fs::remove(strCopy);
        fs::copy_file(DbPath(), strCopy);
        fs::remove(DbPath());
        fs::remove(DbPath() + "-wal");
        fs::remove(DbPath() + "-shm");
        fs::rename(strCopy, DbPath());
        Open();
        EXPECT_FALSE(Cfg_CreatedAtOpen());
        TCFG_BOX_S stGot{};
        ASSERT_EQ(BP_OK, Cfg_Get(TCFG_BOX, &stGot));
        EXPECT_EQ(stBox.u32Count, stGot.u32Count);
        ASSERT_EQ(BP_OK, Cfg_Close());
        EXPECT_EQ(BP_OK, Cfg_Close()) << "closing a closed store is harmless";
    }
}

/* Only a database this open created can be removed (with its WAL and
 * shared-memory files): a found one, which may hold a user's settings,
 * is kept. After the removal the next open creates it again from today's
 * factory settings file. */
TEST_F(CfgTest, OnlyADatabaseThisOpenCreatedIsRemoved)
{
    const auto Exists = [](const std::string &strPath) { return fs::exists(strPath); };
    // The factory file gives 7 now and 9 later, so the count tells which version a database was
    // made from.
    WriteFactory("box.0.u32=7\n");
    Open();
    EXPECT_TRUE(Cfg_CreatedAtOpen());
    TCFG_BOX_S st{};
    ASSERT_EQ(Cfg_Get(TCFG_BOX, &st), BP_OK);
    EXPECT_EQ(7u, st.u32Count);
    ASSERT_EQ(BP_OK, Cfg_RemoveCreated());
    for (const char *pszSuffix : {"", "-wal", "-shm"})
        EXPECT_FALSE(Exists(DbPath() + pszSuffix)) << pszSuffix;
    // The removal also closed the store, so reads are refused, and a second removal has nothing
    // left to act on.
    EXPECT_EQ(BP_E_UNEXPECTED, Cfg_Get(TCFG_BOX, &st));
    EXPECT_EQ(BP_E_UNEXPECTED, Cfg_RemoveCreated());

    WriteFactory("box.0.u32=9\n");
    Open();
    EXPECT_TRUE(Cfg_CreatedAtOpen());
    ASSERT_EQ(Cfg_Get(TCFG_BOX, &st), BP_OK);
    EXPECT_EQ(9u, st.u32Count);
    ASSERT_EQ(Cfg_Set(TCFG_BOX, &st), BP_OK);
    // After a reopen the database counts as found and not as created, even though the same process
    // made it. The removal is then refused and the store stays open and readable, as the last get
    // shows.
    Reopen();
    EXPECT_FALSE(Cfg_CreatedAtOpen());
    EXPECT_EQ(BP_E_UNEXPECTED, Cfg_RemoveCreated());
    EXPECT_TRUE(Exists(DbPath()));
    ASSERT_EQ(Cfg_Get(TCFG_BOX, &st), BP_OK);
    EXPECT_EQ(9u, st.u32Count);
}

TEST_F(CfgTest, DatabaseFilesAreOwnerOnlyWhateverTheUmask)
{
    /* A database left readable by an older build is narrowed too. */
    Open();
    ASSERT_EQ(BP_OK, Cfg_Close());
    // The mode is widened while the store is closed, so it is the next open that has to narrow it.
    chmod(DbPath().c_str(), 0644);
    // With the mask at 0 nothing is taken off a requested mode, so files made without an explicit
    // owner-only mode would stay open to others.
    mode_t old = umask(0);
    Open();
    TCFG_BOX_S st = BoxDefault();
    ASSERT_EQ(Cfg_Set(TCFG_BOX, &st), BP_OK);
    // The mask belongs to the whole process and is put back once the open and the write have made
    // the files. The checks read modes already fixed by then.
    umask(old);
    EXPECT_EQ(FileMode(DbPath()), 0600u);
    EXPECT_EQ(FileMode(DbPath() + "-wal"), 0600u);
    EXPECT_EQ(FileMode(DbPath() + "-shm"), 0600u);
}

TEST_F(CfgTest, SyncMovesTheWalIntoTheDatabase)
{
    Open();
    for (uint32_t i = 0; i < 20; i++) {
        TCFG_CHL_S st = MakeChl(static_cast<uint8_t>(i + 1), i, "s");
        ASSERT_EQ(Cfg_Set(TCFG_CHL, &st), BP_OK);
    }
    // The writes must be in the log first; the sync then has something to move, and a size of 0
    // after it means the log was emptied.
    ASSERT_GT(fs::file_size(DbPath() + "-wal"), 0u);
    ASSERT_EQ(Cfg_Sync(), BP_OK);
    EXPECT_EQ(fs::file_size(DbPath() + "-wal"), 0u);
}

TEST_F(CfgTest, FactoryFileOverridesDefaultsOnFirstCreationOnly)
{
    // The lines vary their form on purpose: a comment, a record by id and by name, spaces around
    // the parts, hex, and a carriage return at the end. Offset 10 is the sixth u16 of the port
    // record, u16OnvifPort, and 0x50 is 80.
    WriteFactory("# ports of this site\n"
                 "8.0.u16=8080\n"
                 "  port.10.u16 = 0x50  \n"
                 "9001.0.u32=16\n"
                 "box.8.str32=front desk\r\n");
    Open();
    CFG_PORT_S stPort{};
    ASSERT_EQ(Cfg_Get(CFG_PORT_CMD, &stPort), BP_OK);
    EXPECT_EQ(stPort.u16HttpPort, 8080);
    EXPECT_EQ(stPort.u16OnvifPort, 80);
    // No line names this port, so the descriptor's default stays. Lines change single fields of a
    // default record and do not replace the record.
    EXPECT_EQ(stPort.u16RtspPort, 554);
    TCFG_BOX_S stBox{};
    ASSERT_EQ(Cfg_Get(TCFG_BOX, &stBox), BP_OK);
    EXPECT_EQ(stBox.u32Count, 16u);
    EXPECT_EQ(stBox.u16Port, 8000);
    EXPECT_STREQ(stBox.szName, "front desk");

    /* A later factory file does not touch an existing database. */
    stBox.u16Port = 9999;
    ASSERT_EQ(Cfg_Set(TCFG_BOX, &stBox), BP_OK);
    WriteFactory("8.0.u16=1\n9001.0.u32=1\n");
    // The new file asks for 1 in both fields, but the database now exists. The earlier 8080 and 16
    // stay, together with the port of 9999 set by a call.
    Reopen();
    ASSERT_EQ(Cfg_Get(CFG_PORT_CMD, &stPort), BP_OK);
    EXPECT_EQ(stPort.u16HttpPort, 8080);
    ASSERT_EQ(Cfg_Get(TCFG_BOX, &stBox), BP_OK);
    EXPECT_EQ(stBox.u32Count, 16u);
    EXPECT_EQ(stBox.u16Port, 9999);
}

/* Each line that cannot be applied is skipped whole, with one error line
 * in the log, and the open note names its line and what is wrong with its
 * setting, never its value; the other lines apply. */
TEST_F(CfgTest, FactoryLinesThatCannotApplyAreSkippedWhole)
{
    struct BAD_S {
        const char *pszLine;
        const char *pszWhy; /* the note, after "line N: " */
    };
    // The order counts: entry i is compared with note i. The table also has to stay within
    // CFG_NOTE_FACTORY_MAX entries, because a note keeps no more than that.
    const BAD_S astBad[] = {
        {"9001.4.u16=70000", "\"9001.4.u16\": its value does not fit a u16"},
        {"9001.4.u16=-1", "\"9001.4.u16\": its value is not a number in decimal or 0x hex"},
        {"9001.4.u16=12ab", "\"9001.4.u16\": its value is not a number in decimal or 0x hex"},
        {"9001.38.u32=1", "\"9001.38.u32\" lies beyond its record of 40 bytes"},
        {"9001.8.str4=toolong", "\"9001.8.str4\": its text is too long: a str<N> holds N-1 characters at most"},
        {"9001.8.str0=", "\"9001.8.str0\": its type is no text width: str<N> takes N from 1 to 4096"},
        {"9001.8.hex4=00", "\"9001.8.hex4\": its type is none of u8, u16, u32 and str<N>"},
        {"9002.0.u32=1", "\"9002.0.u32\" names a record kept per object or not as plain bytes, which this file "
                         "cannot set"},
        {"9003.0.u32=1", "\"9003.0.u32\" names a record kept per object or not as plain bytes, which this file "
                         "cannot set"},
        {"9999.0.u8=1", "\"9999.0.u8\" names no record: no configuration id or name is \"9999\""},
        {"nosuch.0.u8=1", "\"nosuch.0.u8\" names no record: no configuration id or name is \"nosuch\""},
        {"box.8.str32 s3cr3t", "it has no \"=\" (a line is <name>.<offset>.<type>=<value>)"},
        {"9001.4=5", "it is not <name>.<offset>.<type>=<value>"},
        {"9001.4.u16.x=5", "it is not <name>.<offset>.<type>=<value>"},
        {"9001.x.u16=5", "\"9001.x.u16\" has no offset: an offset is a byte number in decimal or 0x hex"},
    };
    std::string strText = "# a comment and a blank line count as lines\n\n";
    for (const BAD_S &stBad : astBad)
        strText += std::string(stBad.pszLine) + "\n";
    // The good line comes last, so it applies only if reading goes on after each of the bad ones.
    strText += "box.0.u32=7\n";
    WriteFactory(strText);
    {
        // The counter lives for the open alone, so the number it holds comes from reading the
        // factory file and not from the gets after it.
        ErrorCount stErrors;
        Open();
        EXPECT_EQ(stErrors.Get(), sizeof(astBad) / sizeof(astBad[0])) << "one error line per skipped line";
    }
    TCFG_BOX_S stBox{};
    ASSERT_EQ(Cfg_Get(TCFG_BOX, &stBox), BP_OK);
    TCFG_BOX_S stWant = BoxDefault();
    stWant.u32Count = 7;
    // The whole record equals the default but for the count of 7. A value such as 70000 was
    // therefore not cut to 16 bits and stored, nor a text that is too long cut to its width.
    EXPECT_EQ(memcmp(&stBox, &stWant, sizeof(stBox)), 0);
    TCFG_CHL_S st = KeyOf(0);
    // A line has no way to give a key, so the refused line for the channel record could at most
    // have made a row under a key of zeros. That is the one looked for.
    memset(st.au8Code, 0, sizeof(st.au8Code));
    EXPECT_EQ(Cfg_Get(TCFG_CHL, &st), CFG_E_NOREC);

    CFG_OPEN_NOTE_S stNote{};
    ASSERT_EQ(BP_OK, Cfg_GetOpenNote(&stNote));
    EXPECT_TRUE(stNote.bCreated);
    ASSERT_EQ(sizeof(astBad) / sizeof(astBad[0]), stNote.vecFactory.size());
    EXPECT_EQ(stNote.vecFactory.size(), stNote.u32FactorySkipped);
    for (size_t i = 0; i < stNote.vecFactory.size(); i++) {
        SCOPED_TRACE(astBad[i].pszLine);
        EXPECT_EQ("line " + std::to_string(i + 3) + ": " + astBad[i].pszWhy, stNote.vecFactory[i]);
        // The note names the setting, but none of these values may turn up in it.
        for (const char *pszValue : {"70000", "12ab", "toolong", "s3cr3t"})
            EXPECT_EQ(std::string::npos, stNote.vecFactory[i].find(pszValue));
    }

    /* A file of nothing but bad lines: the note keeps the first ones and
     * counts them all. */
    ASSERT_EQ(BP_OK, Cfg_DeInit());
    for (const char *pszSuffix : {"", "-wal", "-shm"})
        fs::remove(DbPath() + pszSuffix);
    strText.clear();
    // Five more bad lines than a note keeps, so the list and the count must part: the list stops
    // at the limit while the count goes on.
    for (uint32_t i = 0; i < CFG_NOTE_FACTORY_MAX + 5; i++)
        strText += "nosuch.0.u8=1\n";
    WriteFactory(strText);
    Open();
    ASSERT_EQ(BP_OK, Cfg_GetOpenNote(&stNote));
    EXPECT_EQ(CFG_NOTE_FACTORY_MAX, stNote.vecFactory.size());
    EXPECT_EQ(CFG_NOTE_FACTORY_MAX + 5, stNote.u32FactorySkipped);
    // This file has no comment lines, so numbering starts at 1 and the entries kept are the first
    // ones.
    EXPECT_EQ("line 1: \"nosuch.0.u8\" names no record: no configuration id or name is \"nosuch\"",
              stNote.vecFactory.front());
}

TEST_F(CfgTest, SimpleRecoveryKeepsFlaggedRecordsFullRecoveryResetsAll)
{
    // Gives each of the three records a first value. The port and kept records carry the keep flag
    // and the box does not, so a simple recovery has to treat them differently.
    WriteFactory("box.0.u32=5\nport.0.u16=8081\nkeep.0.u32=2\n");
    Open();
    CFG_PORT_S stPort{};
    ASSERT_EQ(Cfg_Get(CFG_PORT_CMD, &stPort), BP_OK);
    stPort.u16RtspPort = 1554;
    ASSERT_EQ(Cfg_Set(CFG_PORT_CMD, &stPort), BP_OK);
    TCFG_BOX_S stBox = BoxDefault();
    stBox.u32Count = 50;
    ASSERT_EQ(Cfg_Set(TCFG_BOX, &stBox), BP_OK);
    TCFG_CHL_S stChl = MakeChl(1, 1, "one");
    ASSERT_EQ(Cfg_Set(TCFG_CHL, &stChl), BP_OK);
    /* Today's factory file counts at recovery. */
    WriteFactory("box.0.u32=6\nport.0.u16=8082\nkeep.0.u32=3\n");

    // A simple recovery leaves the flagged records as they were, both the 8081 from the first
    // factory file and the 1554 set by a call. The box returns to its default with today's factory
    // line, which gives 6 and neither 5 nor 50, and the keyed channel is gone.
    ASSERT_EQ(Cfg_Resume(1), BP_OK);
    ASSERT_EQ(Cfg_Get(CFG_PORT_CMD, &stPort), BP_OK);
    EXPECT_EQ(stPort.u16HttpPort, 8081);
    EXPECT_EQ(stPort.u16RtspPort, 1554);
    ASSERT_EQ(Cfg_Get(TCFG_BOX, &stBox), BP_OK);
    EXPECT_EQ(stBox.u32Count, 6u);
    TCFG_BOX_S stKeep{};
    ASSERT_EQ(Cfg_Get(TCFG_KEEP, &stKeep), BP_OK);
    // Still the 2 from the first creation: today's 3 is not applied to a record that is kept.
    EXPECT_EQ(stKeep.u32Count, 2u);
    stChl = KeyOf(1);
    EXPECT_EQ(Cfg_Get(TCFG_CHL, &stChl), CFG_E_NOREC);

    // The full recovery ignores the flag. The port takes today's 8082, the RTSP port returns to
    // its default of 554, and the kept record now gets its 3.
    ASSERT_EQ(Cfg_ResumeFactory(), BP_OK);
    ASSERT_EQ(Cfg_Get(CFG_PORT_CMD, &stPort), BP_OK);
    EXPECT_EQ(stPort.u16HttpPort, 8082);
    EXPECT_EQ(stPort.u16RtspPort, 554);
    ASSERT_EQ(Cfg_Get(TCFG_KEEP, &stKeep), BP_OK);
    EXPECT_EQ(stKeep.u32Count, 3u);
}

// Starts each test with an open store and an export of it, which holds a box count of 77 and
// channel 1. Tests then change the store, spoil the copy or both, and look at what an import does.
class CfgExportTest : public CfgTest {
protected:
    void SetUp() override
    {
        CfgTest::SetUp();
        // The directory has to exist first, as an export into a missing one is refused.
        MakeDir("/tmp/cfg_export");
        Open();
        m_stBox = BoxDefault();
        m_stBox.u32Count = 77;
        ASSERT_EQ(Cfg_Set(TCFG_BOX, &m_stBox), BP_OK);
        TCFG_CHL_S st = MakeChl(1, 100, "kept");
        ASSERT_EQ(Cfg_Set(TCFG_CHL, &st), BP_OK);
        char acPath[256] = {};
        // The directory is given with a trailing slash, and the path returned must hold just one
        // slash before the file name.
        ASSERT_EQ(Cfg_Export("/tmp/cfg_export/", acPath, sizeof(acPath)), BP_OK);
        ASSERT_STREQ(acPath, "/tmp/cfg_export/" CFG_EXPORT_NAME);
    }
    // The copy's real place in the file system, for direct access; the store's own calls take the
    // path as seen inside the root.
    std::string Copy() const { return m_root.Path("/tmp/cfg_export/" CFG_EXPORT_NAME); }

    /* Changes the store after the export; StoreIsChanged tells whether it
     * still is. */
    void ChangeStore()
    {
        TCFG_BOX_S st = m_stBox;
        st.u32Count = 1;
        ASSERT_EQ(Cfg_Set(TCFG_BOX, &st), BP_OK);
        TCFG_CHL_S stChl = MakeChl(2, 200, "added later");
        ASSERT_EQ(Cfg_Set(TCFG_CHL, &stChl), BP_OK);
    }
    // Both changes must be present: the count of 1 and channel 2. The copy made in SetUp has 77
    // and no channel 2, so importing that one would turn either answer.
    bool StoreIsChanged()
    {
        TCFG_BOX_S st{};
        TCFG_CHL_S stChl = KeyOf(2);
        return Cfg_Get(TCFG_BOX, &st) == BP_OK && st.u32Count == 1 && Cfg_Get(TCFG_CHL, &stChl) == BP_OK;
    }

    TCFG_BOX_S m_stBox{};
};

TEST_F(CfgExportTest, ImportBringsBackTheExportedRecords)
{
    EXPECT_EQ(FileMode(Copy()), 0600u);
    // An import takes the directory or the file itself. The store is changed again in each round,
    // so the second import has something to undo too.
    for (const char *pszFrom : {"/tmp/cfg_export", "/tmp/cfg_export/" CFG_EXPORT_NAME}) {
        SCOPED_TRACE(pszFrom);
        ChangeStore();
        ASSERT_EQ(Cfg_Import(pszFrom), BP_OK);
        Reopen();
        TCFG_BOX_S st{};
        ASSERT_EQ(Cfg_Get(TCFG_BOX, &st), BP_OK);
        EXPECT_EQ(memcmp(&st, &m_stBox, sizeof(st)), 0);
        TCFG_CHL_S stChl = KeyOf(1);
        ASSERT_EQ(Cfg_Get(TCFG_CHL, &stChl), BP_OK);
        EXPECT_EQ(stChl.u32Seq, 100u);
        // Channel 2 was added after the export and must be gone: an import replaces the records
        // and does not merge them.
        stChl = KeyOf(2);
        EXPECT_EQ(Cfg_Get(TCFG_CHL, &stChl), CFG_E_NOREC);
    }
}

TEST_F(CfgExportTest, ImportRefusesBadCopiesAndLeavesTheStoreUntouched)
{
    ChangeStore();
    const struct {
        const char *pszWhat;
        // Left null where the path alone is at fault, since there the copy needs no change.
        std::function<void()> fnSpoil; /* turns the copy bad */
        const char *pszPath;
        uint32_t u32Want;
    } astCases[] = {
        {"no path", nullptr, nullptr, BP_E_NULL},
        {"relative path", nullptr, "tmp/cfg_export", BP_E_PARAM},
        {"climbs out", nullptr, "/tmp/../tmp/cfg_export", BP_E_PARAM},
        {"nothing there", nullptr, "/tmp/none", BP_E_FILE},
        {"not a database",
         [this] { m_root.WriteFile("/tmp/cfg_export/" CFG_EXPORT_NAME, std::string(8192, 'z')); },
         "/tmp/cfg_export", BP_E_FILE},
        {"record of the wrong size",
         [this] {
             // Two bytes in place of the box's 40. An import refuses this, whereas an ordinary
             // open fits a stored record of another size.
             ASSERT_EQ(SqlRun(Copy(), "UPDATE cfg_record SET data = x'0102' WHERE id = 9001"), SQLITE_OK);
         },
         "/tmp/cfg_export", BP_E_PARAM},
        {"key of the wrong size",
         [this] {
             // Gives one channel row a key of 9 bytes where the descriptor says 8. Only the row
             // with the smallest key is changed, because the copy holds two channels and the same
             // new key for both would make them collide.
             ASSERT_EQ(SqlRun(Copy(), "UPDATE cfg_record SET key = zeroblob(9) WHERE id = 9002"
                                      " AND key = (SELECT MIN(key) FROM cfg_record WHERE id = 9002)"),
                       SQLITE_OK);
         },
         "/tmp/cfg_export", BP_E_PARAM},
        {"other format",
         [this] { ASSERT_EQ(SqlRun(Copy(), "PRAGMA user_version = 7"), SQLITE_OK); },
         "/tmp/cfg_export", BP_E_PARAM},
        {"no record table",
         [this] { ASSERT_EQ(SqlRun(Copy(), "DROP TABLE cfg_record"), SQLITE_OK); },
         "/tmp/cfg_export", BP_E_PARAM},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        // A new export undoes what the previous case did to the copy, so each refusal has one
        // cause.
        if (stCase.fnSpoil) {
            fs::remove(Copy());
            ASSERT_EQ(Cfg_Export("/tmp/cfg_export"), BP_OK);
            stCase.fnSpoil();
        }
        EXPECT_EQ(Cfg_Import(stCase.pszPath), stCase.u32Want);
        EXPECT_TRUE(StoreIsChanged());
    }
}

TEST_F(CfgExportTest, ExportRefusalsWriteNothing)
{
    // Eight bytes cannot hold the path of the export, which is what the last case needs. That case
    // is refused although its directory exists.
    char acSmall[8] = {};
    const struct {
        const char *pszWhat;
        const char *pszDir;
        char *pszOut;
        uint32_t u32OutLen;
        uint32_t u32Want;
    } astCases[] = {
        {"no path", nullptr, nullptr, 0, BP_E_NULL},
        {"climbs out", "/tmp/../etc", nullptr, 0, BP_E_PARAM},
        {"missing directory", "/tmp/none", nullptr, 0, BP_E_FILE},
        {"path does not fit", "/tmp/cfg_export", acSmall, sizeof(acSmall), BP_E_PARAM},
    };
    // The copy from SetUp is removed first, so any file found afterwards was made by a refused
    // call.
    fs::remove(Copy());
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszWhat);
        EXPECT_EQ(Cfg_Export(stCase.pszDir, stCase.pszOut, stCase.u32OutLen), stCase.u32Want);
    }
    EXPECT_FALSE(fs::exists(Copy()));
    // The directory has to be empty, not merely without the final name, so a half-written
    // temporary file would show as well.
    EXPECT_TRUE(fs::is_empty(m_root.Path("/tmp/cfg_export")));
}

/* At a start a damaged database is moved aside as "cfg.db.damaged" as it
 * was found, with the log and shared memory beside it (nothing read into
 * it or out of it first: a close would have moved the log into the file
 * and removed it), and a new one is made from the factory settings; the
 * open note says what was wrong and where it was kept. A log an earlier
 * damaged database left there goes: it is not this one's. */
TEST_F(CfgTest, DamagedDatabaseIsMovedAsideWithItsLogAndRecreatedFromFactorySettings)
{
    std::string strDb;
    std::string strWal;
    std::string strShm;
    ASSERT_NO_FATAL_FAILURE(CrashFiles(&strDb, &strWal, &strShm));
    // Only the 100 header bytes are replaced, so the file kept aside can be compared with one that
    // still holds real content.
    const std::string strGarbled = std::string(100, 'j') + strDb.substr(100);
    struct CASE_S {
        const char *pszName;
        std::string strDb;
        bool bLog; /* the crash's log and shared memory beside it */
        const char *pszDamage;
    };
    const CASE_S astCases[] = {
        {"garbage at the start, its log and shared memory beside it", strGarbled, true, "file is not a database"},
        {"not a database at all", std::string(8192, 'j'), false, "file is not a database"},
        {"empty", "", false, "it is empty"},
        {"one byte, a log beside it", "j", true, "it holds only 1 byte"},
    };
    const std::string strAside = DbPath() + ".damaged";
    // A port other than the default of 80, so the check further down proves that the new database
    // was made from this file.
    WriteFactory("port.0.u16=8088\n");
    for (const CASE_S &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // Clears the database the previous round recreated, which was a whole one, before the next
        // damaged one is placed.
        for (const char *pszSuffix : {"", "-wal", "-shm"})
            fs::remove(DbPath() + pszSuffix);
        m_root.WriteFile(CFG_DB_FILE, stCase.strDb);
        if (stCase.bLog) {
            m_root.WriteFile(std::string(CFG_DB_FILE) + "-wal", strWal);
            m_root.WriteFile(std::string(CFG_DB_FILE) + "-shm", strShm);
        } else {
            /* As an earlier damaged database with a log left them. */
            m_root.WriteFile(std::string(CFG_DB_FILE) + ".damaged-wal", strWal);
            m_root.WriteFile(std::string(CFG_DB_FILE) + ".damaged-shm", strShm);
        }
        Open();
        EXPECT_TRUE(Cfg_CreatedAtOpen());
        CFG_PORT_S stPort{};
        ASSERT_EQ(Cfg_Get(CFG_PORT_CMD, &stPort), BP_OK);
        EXPECT_EQ(stPort.u16HttpPort, 8088);
        // The bytes are compared inside EXPECT_TRUE, so a mismatch does not print a whole binary
        // file.
        EXPECT_TRUE(stCase.strDb == m_root.ReadFile(std::string(CFG_DB_FILE) + ".damaged"));
        // Where the case has a log, it must have moved along. Where it has none, the one placed
        // beforehand under the aside name must be gone, or it would be taken for the log of the
        // file just moved there.
        EXPECT_EQ(stCase.bLog, fs::exists(strAside + "-wal"));
        EXPECT_EQ(stCase.bLog, fs::exists(strAside + "-shm"));
        if (stCase.bLog) {
            EXPECT_TRUE(strWal == m_root.ReadFile(std::string(CFG_DB_FILE) + ".damaged-wal"));
            EXPECT_TRUE(strShm == m_root.ReadFile(std::string(CFG_DB_FILE) + ".damaged-shm"));
        }
        CFG_OPEN_NOTE_S stNote{};
        ASSERT_EQ(BP_OK, Cfg_GetOpenNote(&stNote));
        EXPECT_NE(std::string::npos, stNote.strDamage.find(stCase.pszDamage)) << stNote.strDamage;
        // The note gives the path as the store knows it, without the temporary root in front,
        // unlike strAside.
        EXPECT_EQ(std::string(CFG_DB_FILE) + ".damaged", stNote.strKeptAs);
        EXPECT_EQ(stCase.bLog, stNote.bLogKept);
        EXPECT_EQ("", stNote.strMoveFailed);
        EXPECT_TRUE(stNote.bCreated);
        EXPECT_EQ("", ScratchLeft());
        ASSERT_EQ(BP_OK, Cfg_DeInit());
    }
    /* A whole database is opened as it is, and the note says nothing. */
    Open();
    // The last round left a freshly made, undamaged database. Opening it fills the note anew, so
    // nothing of the earlier damage remains in it.
    CFG_OPEN_NOTE_S stNote{};
    ASSERT_EQ(BP_OK, Cfg_GetOpenNote(&stNote));
    EXPECT_EQ("", stNote.strDamage);
    EXPECT_EQ("", stNote.strKeptAs);
    EXPECT_FALSE(stNote.bCreated);
}

TEST_F(CfgTest, StoredRecordOfAnotherLayoutSizeIsFitted)
{
    Open();
    // The first open only creates the database and its table. It is closed before the rows are
    // written, since SqlRun uses a connection of its own.
    ASSERT_EQ(Cfg_DeInit(), BP_OK);
    /* Written by a build whose record was shorter (count only) and one
     * whose record was longer (an extra field after the name). */
    std::vector<uint8_t> vecShort = {9, 0, 0, 0};
    // The record of 48 bytes followed by 16 of filler, 64 in all. The filler is no zero, so it
    // would be noticed if it reached the caller's record.
    std::vector<uint8_t> vecLong(sizeof(TCFG_CHL_S) + 16, 0xAB);
    TCFG_CHL_S stChl = MakeChl(4, 44, "long");
    memcpy(vecLong.data(), &stChl, sizeof(stChl));
    for (const auto &stRow :
         {std::pair<uint32_t, std::vector<uint8_t> *>{TCFG_BOX, &vecShort}, {TCFG_CHL, &vecLong}}) {
        const uint32_t u32Id = stRow.first; /* named copies: lambdas capture no structured binding */
        const std::vector<uint8_t> *pvec = stRow.second;
        // Written past the store, which would refuse these sizes. The box has no key and goes in
        // with a key of length 0; the channel goes in with its 8 key bytes.
        ASSERT_EQ(SqlRun(DbPath(), "INSERT OR REPLACE INTO cfg_record(id, key, data) VALUES(?1, ?2, ?3)",
                         [&](sqlite3_stmt *pst) {
                             sqlite3_bind_int64(pst, 1, u32Id);
                             if (u32Id == TCFG_CHL)
                                 sqlite3_bind_blob(pst, 2, stChl.au8Code, 8, SQLITE_TRANSIENT);
                             else
                                 sqlite3_bind_zeroblob(pst, 2, 0);
                             sqlite3_bind_blob(pst, 3, pvec->data(), static_cast<int>(pvec->size()), SQLITE_TRANSIENT);
                         }),
                  SQLITE_OK);
    }
    Open();
    TCFG_BOX_S stBox{};
    ASSERT_EQ(Cfg_Get(TCFG_BOX, &stBox), BP_OK);
    TCFG_BOX_S stWant = BoxDefault();
    // The 4 stored bytes give the count of 9. The fields the short row lacks come from the
    // default, port 8000 and the name "box", and not from zeros.
    stWant.u32Count = 9;
    EXPECT_EQ(memcmp(&stBox, &stWant, sizeof(stBox)), 0);
    TCFG_CHL_S stBack = KeyOf(4);
    ASSERT_EQ(Cfg_Get(TCFG_CHL, &stBack), BP_OK);
    // The record's own 48 bytes come back unchanged and the 16 extra ones are dropped.
    EXPECT_EQ(memcmp(&stBack, &stChl, sizeof(stBack)), 0);
}

} // namespace

/* An id served by functions: Get and Set reach them outside the store's
 * lock (they may use the store themselves); registration is checked; the
 * factory settings file and recovery leave the id alone. */
TEST_F(CfgTest, HandlerServesItsIdThroughOtherRecords)
{
    // The size matches the box record, so each byte i of the served record has its place at 39 - i
    // there. Static, because the tables are handed over by address and used again by later calls.
    static const CFG_DESC_S s_stServed = {.u32CfgId = 9601, .u32Size = 40, .u32KeyOffset = 0, .u32KeyLen = 0,
                                          .pDefault = nullptr, .pszName = "served", .pstCodec = nullptr,
                                          .u32Flags = 0};
    /* the handler keeps the record in the box record, bytes reversed */
    static const CFG_HANDLER_S s_stHandler = {
        .pfnGet = [](void *pRec) {
            uint8_t au8[40] = {};
            // The handler calls the store from inside a store call. If Cfg_Get held a plain lock
            // around pfnGet, this line would wait for itself.
            uint32_t u32Ret = Cfg_Get(TCFG_BOX, au8);
            for (int i = 0; i < 40; i++)
                static_cast<uint8_t *>(pRec)[i] = au8[39 - i];
            return u32Ret;
        },
        .pfnSet = [](const void *pRec) {
            uint8_t au8[40] = {};
            for (int i = 0; i < 40; i++)
                au8[i] = static_cast<const uint8_t *>(pRec)[39 - i];
            return Cfg_Set(TCFG_BOX, au8);
        }};
    // Only a get function. A handler must bring both, so this one is refused, while the id still
    // accepts the full one afterwards.
    static const CFG_HANDLER_S s_stHalf = {.pfnGet = s_stHandler.pfnGet, .pfnSet = nullptr};
    ASSERT_EQ(Cfg_RegDesc(&s_stServed), BP_OK);
    EXPECT_EQ(Cfg_RegHandler(9601, &s_stHalf), BP_E_PARAM);
    EXPECT_EQ(Cfg_RegHandler(9699, &s_stHandler), BP_E_PARAM); /* no descriptor */
    ASSERT_EQ(Cfg_RegHandler(9601, &s_stHandler), BP_OK);
    EXPECT_EQ(Cfg_RegHandler(9601, &s_stHandler), BP_OK);     /* again: no-op */
    WriteFactory("served.0.u8=7\n");
    Open();
    // The same handler was accepted twice before the open, so this refusal comes from the store
    // being open.
    EXPECT_EQ(Cfg_RegHandler(9601, &s_stHandler), BP_E_UNEXPECTED);
    uint8_t au8[40] = {};
    ASSERT_EQ(Cfg_Get(9601, au8), BP_OK);
    // Byte 0 is the last byte of the box's name, which is 0 by default. A factory line applied to
    // this id would have made it 7.
    EXPECT_EQ(au8[0], 0u); /* the factory line did not land */
    au8[0] = 0xA5;
    ASSERT_EQ(Cfg_Set(9601, au8), BP_OK);
    uint8_t au8Box[40] = {};
    ASSERT_EQ(Cfg_Get(TCFG_BOX, au8Box), BP_OK);
    // Byte 0 of the served record lands in byte 39 of the box, so the value went through the
    // handler and was not stored under 9601.
    EXPECT_EQ(au8Box[39], 0xA5);
    // The length is checked against the descriptor's 40 for a served id as well, so a handler can
    // rely on a full record.
    EXPECT_EQ(Cfg_SetLen(9601, au8, 39), BP_E_PARAM);
    uint8_t au8Back[40] = {};
    ASSERT_EQ(Cfg_GetLen(9601, au8Back, 40), BP_OK);
    EXPECT_EQ(au8Back[0], 0xA5);
}
