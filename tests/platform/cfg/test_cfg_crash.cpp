/*
 * Kill -9 while storing: a writer process stores records whose bytes are
 * all one value and reports each acknowledged write; the test kills it at
 * random moments, reopens the store and checks that every record is whole
 * (old or new, never torn), that no acknowledged write was lost, and that
 * SQLite finds the database intact.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/bp/bp_types.h"
#include "platform/cfg/cfg.h"
#include "platform/sys/sys_path.h"
#include "tests/platform/cfg/cfg_test_records.h"
#include "tests/support/test_root.h"

extern char **environ;

namespace {

constexpr uint32_t CRASH_KILLS = 30;
/* Guard against a writer that stopped writing; never reached when it works. */
constexpr int CRASH_READ_GUARD_MS = 20000;

/* Starts the writer with stdout on a pipe; *ps32Fd gets the read end. */
pid_t StartWriter(const std::string &strRoot, uint32_t u32Seed, int *ps32Fd)
{
    int as32Pipe[2];
    if (pipe2(as32Pipe, O_CLOEXEC) != 0)
        return -1;
    std::string strErr = strRoot + "/crash_writer.err";
    posix_spawn_file_actions_t stActs;
    posix_spawn_file_actions_init(&stActs);
    posix_spawn_file_actions_adddup2(&stActs, as32Pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&stActs, STDERR_FILENO, strErr.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::string strSeed = std::to_string(u32Seed);
    std::string strProg = CFG_CRASH_WRITER;
    char *apszArgv[] = {strProg.data(), const_cast<char *>(strRoot.c_str()), strSeed.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, strProg.c_str(), &stActs, nullptr, apszArgv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&stActs);
    close(as32Pipe[1]);
    *ps32Fd = as32Pipe[0];
    return pid;
}

/* Reads whole lines "<slot> <value>" until u32Want acks were seen; false
 * when the writer closed its end or nothing came within the guard. */
bool ReadAcks(int s32Fd, uint32_t u32Want, std::string *pstrBuf, uint8_t *pu8Acked)
{
    uint32_t u32Seen = 0;
    while (u32Seen < u32Want) {
        size_t sNl = pstrBuf->find('\n');
        if (sNl != std::string::npos) {
            unsigned u32Slot = 0;
            unsigned u32Val = 0;
            if (sscanf(pstrBuf->c_str(), "%u %u", &u32Slot, &u32Val) != 2 || u32Slot >= TCFG_CRASH_SLOTS)
                return false;
            pu8Acked[u32Slot] = static_cast<uint8_t>(u32Val);
            pstrBuf->erase(0, sNl + 1);
            u32Seen++;
            continue;
        }
        pollfd stPfd = {.fd = s32Fd, .events = POLLIN, .revents = 0};
        if (poll(&stPfd, 1, CRASH_READ_GUARD_MS) <= 0)
            return false;
        char acBuf[512];
        ssize_t sGot = read(s32Fd, acBuf, sizeof(acBuf));
        if (sGot <= 0)
            return false;
        pstrBuf->append(acBuf, static_cast<size_t>(sGot));
    }
    return true;
}

/* Takes in acks the writer sent before it died. */
void DrainAcks(int s32Fd, std::string *pstrBuf, uint8_t *pu8Acked)
{
    char acBuf[512];
    ssize_t sGot = 0;
    while ((sGot = read(s32Fd, acBuf, sizeof(acBuf))) > 0)
        pstrBuf->append(acBuf, static_cast<size_t>(sGot));
    size_t sNl = 0;
    while ((sNl = pstrBuf->find('\n')) != std::string::npos) {
        unsigned u32Slot = 0;
        unsigned u32Val = 0;
        if (sscanf(pstrBuf->c_str(), "%u %u", &u32Slot, &u32Val) == 2 && u32Slot < TCFG_CRASH_SLOTS)
            pu8Acked[u32Slot] = static_cast<uint8_t>(u32Val);
        pstrBuf->erase(0, sNl + 1);
    }
}

std::string IntegrityCheck(const std::string &strDb)
{
    sqlite3 *pDb = nullptr;
    std::string strRes = "open failed";
    if (sqlite3_open_v2(strDb.c_str(), &pDb, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt *pstStmt = nullptr;
        if (sqlite3_prepare_v2(pDb, "PRAGMA integrity_check", -1, &pstStmt, nullptr) == SQLITE_OK &&
            sqlite3_step(pstStmt) == SQLITE_ROW)
            strRes = reinterpret_cast<const char *>(sqlite3_column_text(pstStmt, 0));
        sqlite3_finalize(pstStmt);
    }
    sqlite3_close_v2(pDb);
    return strRes;
}

TEST(CfgCrashTest, KilledWriterLeavesWholeRecordsAndKeepsAcknowledgedWrites)
{
    TestRoot root;
    ASSERT_EQ(TCfg_RegAll(), BP_OK);
    uint32_t u32Seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(u32Seed));
    std::mt19937 rng(u32Seed);

    /* What the store holds before each run; 0 = keyed record absent. */
    uint8_t au8State[TCFG_CRASH_SLOTS] = {};
    std::vector<uint8_t> vecRec(TCFG_CRASH_MAX);
    uint32_t u32TotalAcks = 0;

    for (uint32_t u32Kill = 0; u32Kill < CRASH_KILLS; u32Kill++) {
        SCOPED_TRACE("kill " + std::to_string(u32Kill));
        int s32Fd = -1;
        pid_t pid = StartWriter(root.Dir(), rng(), &s32Fd);
        ASSERT_GT(pid, 0);
        uint8_t au8Acked[TCFG_CRASH_SLOTS];
        memcpy(au8Acked, au8State, sizeof(au8State));
        std::string strBuf;
        /* The first kills may hit the database's creation. */
        uint32_t u32Want = u32Kill < 2 ? 0 : rng() % 40;
        bool bRead = ReadAcks(s32Fd, u32Want, &strBuf, au8Acked);
        kill(pid, SIGKILL);
        int s32Status = 0;
        ASSERT_EQ(waitpid(pid, &s32Status, 0), pid);
        DrainAcks(s32Fd, &strBuf, au8Acked);
        close(s32Fd);
        ASSERT_TRUE(bRead) << "writer stopped: " << root.ReadFile("/crash_writer.err");
        ASSERT_TRUE(WIFSIGNALED(s32Status) && WTERMSIG(s32Status) == SIGKILL) << "writer ended by itself";

        /* A kill before the database file existed leaves nothing to check. */
        if (access(SYS_Path(CFG_DB_FILE).c_str(), F_OK) == 0) {
            ASSERT_EQ(IntegrityCheck(SYS_Path(CFG_DB_FILE)), "ok");
        }
        ASSERT_EQ(Cfg_Init(CFG_INIT_NORMAL), BP_OK);
        for (uint32_t i = 0; i < TCFG_CRASH_SLOTS; i++) {
            const TCFG_SLOT_S *pstSlot = TCfg_Slot(i);
            TCfg_Fill(pstSlot, 0, vecRec.data());
            uint32_t u32Ret = Cfg_Get(pstSlot->u32CfgId, vecRec.data());
            uint8_t u8Val = 0;
            if (u32Ret == CFG_E_NOREC && pstSlot->bKeyed) {
                u8Val = 0;
            } else {
                ASSERT_EQ(u32Ret, BP_OK) << "slot " << i;
                ASSERT_TRUE(TCfg_Uniform(pstSlot, vecRec.data(), &u8Val)) << "torn record in slot " << i;
            }
            /* Old (the last acknowledged) or the one write in flight. */
            EXPECT_TRUE(u8Val == au8Acked[i] || u8Val == TCfg_NextVal(au8Acked[i]))
                << "slot " << i << " holds " << unsigned(u8Val) << ", acknowledged " << unsigned(au8Acked[i]);
            au8State[i] = u8Val;
        }
        ASSERT_EQ(Cfg_DeInit(), BP_OK);
        u32TotalAcks += u32Want;
    }
    /* The kills must have landed while records were being written. */
    EXPECT_GT(u32TotalAcks, CRASH_KILLS);
}

} // namespace
