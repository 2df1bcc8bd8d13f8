/*
 * System operations of module "mt" through the gateway: restart and
 * shutdown, the system upgrade (exit codes, command and path checks, a file
 * swapped after its check), configuration export, import and recovery,
 * automatic maintenance in the crontab, the busy gate and the upgrade
 * grant, the panel lock.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/drv/drv.h"
#include "src/frame/core_text.h"
#include "tests/mt/mt_env.h"

namespace fs = std::filesystem;

namespace {

class MtSys : public MtEnv {};

TEST_F(MtSys, RestartAndShutdownAnswerRaiseTheEventAndRunTheScriptThreeSecondsLater)
{
    struct CASE_S {
        uint16_t u16Cmd;
        uint32_t u32Minor;
        const char *pszScript;
        bool bSyncFails;
        uint16_t u16Status;
    };
    const CASE_S astCases[] = {
        {VMP_MSG_MT_RESTART, 0x1, "reboot.sh", false, 0},
        {VMP_MSG_MT_SHUTDOWN, 0x200, "onoff.sh", false, 0},
        /* The store cannot sync: the client hears 50204, the box restarts. */
        {VMP_MSG_MT_RESTART, 0x1, "reboot.sh", true, 50204},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.u16Cmd);
        ClearTools();
        // The watcher keeps the events of earlier rows, so the check is for one more than before.
        const size_t ulEvents = m_pWatch->Events().size();
        // Closing the store is what makes its sync fail; it is opened again at the end of the row
        // for whatever runs next.
        if (stCase.bSyncFails) {
            ASSERT_EQ(0u, Cfg_DeInit());
        }
        EXPECT_EQ(stCase.u16Status, Status(Req(stCase.u16Cmd)));
        ASSERT_TRUE(WaitUntil([&] { return m_pWatch->Events().size() == ulEvents + 1; }));
        Settle();
        EXPECT_EQ("", ToolsLog());
        // 2999 ms and then 1 ms pin the delay to exactly three seconds: nothing may have run one
        // millisecond earlier. Settling before each look gives a script started too early the time
        // to show in the log.
        Advance(2999);
        Settle();
        EXPECT_EQ("", ToolsLog());
        Advance(1);
        EXPECT_TRUE(WaitTool(stCase.pszScript)) << ToolsLog();
        if (stCase.bSyncFails) {
            EXPECT_TRUE(m_pLog->Has("Failed to cfg_sync"));
            // This error was provoked by the row, so it is dropped from the severe entries.
            ForgetSevere();
            ASSERT_EQ(0u, Cfg_Init(CFG_INIT_NORMAL));
        }
    }
}

TEST_F(MtSys, UpgradeCheckExitCodesAndTheInstallThreeSecondsLater)
{
    m_pRoot->WriteFile("/tmp/fw.bin", "image");
    // The tool is called with the resolved path, not the one the client sent. canonical() needs an
    // existing file, so the image is written first.
    const std::string strReal = fs::canonical(m_pRoot->Path("/tmp/fw.bin")).string();
    struct CASE_S {
        const char *pszExit;
        uint16_t u16Status;
    };
    /* The passing row last: a scheduled upgrade blocks every later one. */
    const CASE_S astCases[] = {{"254", 50221}, {"253", 50222}, {"252", 50207}, {"7", 50223}, {"kill", 100}, {"0", 0}};
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszExit);
        ClearTools();
        ToolExit("update", stCase.pszExit);
        EXPECT_EQ(stCase.u16Status,
                  Status(Req(VMP_MSG_MT_UPGRADE_SYSTEM).Ie(VMP_IE_FILE_PATH, PathIe("/tmp/fw.bin"))));
        // The whole log is compared: the check ran once, and no install has started with it.
        EXPECT_EQ("update -local " + strReal + " -check\n", ToolsLog());
        Settle();
        // A failed check has to leave the recorder idle, or the next row would be answered 50723
        // instead of its own code.
        EXPECT_EQ(stCase.u16Status == 0 ? MT_BUSY_SYSTEM : MT_BUSY_IDLE, MT_GetBusyState());
    }
    Advance(3000);
    EXPECT_TRUE(WaitTool("update -local " + strReal + " all -force")) << ToolsLog();
    // Starting the install does not release the busy state.
    EXPECT_EQ(50723, Status(Req(VMP_MSG_MT_UPGRADE_SYSTEM).Ie(VMP_IE_FILE_PATH, PathIe("/tmp/fw.bin"))));
}

TEST_F(MtSys, UpgradeCommandRunsOnlyAsTheUpdateToolOnTheCheckedFile)
{
    m_pRoot->WriteFile("/tmp/fw.bin", "image");
    m_pRoot->WriteFile("/etc/shadow", "secret");
    const std::string strReal = fs::canonical(m_pRoot->Path("/tmp/fw.bin")).string();
    struct CASE_S {
        const char *pszCmd;
        std::string strRuns;
    };
    const std::string strDefault = "update -local " + strReal + " all -force";
    // In the first two rows the words after the path are kept and the path is replaced by the
    // resolved one. Any other command is not refused: the request is still answered 0, and the
    // default command runs on the checked file.
    const CASE_S astCases[] = {
        {"update -local /tmp/fw.bin all -force", "update -local " + strReal + " all -force"},
        {"update -local /tmp/fw.bin kernel", "update -local " + strReal + " kernel"},
        {"update;rm -rf /", strDefault},
        {"update -local /etc/shadow all", strDefault},
        {"rm -rf / update", strDefault},
        {"update -local $(reboot)", strDefault},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszCmd);
        // The accepted upgrade of the row before would otherwise block this one with 50723.
        MT_ResetForTest();
        ClearTools();
        VMP_UPGRADE_CMD_S stCmd{};
        snprintf(stCmd.szCmd, sizeof(stCmd.szCmd), "%s", stCase.pszCmd);
        EXPECT_EQ(0, Status(Req(VMP_MSG_MT_UPGRADE_SYSTEM)
                                .Ie(VMP_IE_FILE_PATH, PathIe("/tmp/fw.bin"))
                                .Ie(VMP_IE_UPGRADE_CMD, stCmd)));
        Advance(3000);
        EXPECT_TRUE(WaitTool(stCase.strRuns)) << ToolsLog();
        // No part of a rejected command may turn up in what was run, not even as an argument.
        EXPECT_EQ(std::string::npos, ToolsLog().find("rm")) << ToolsLog();
        EXPECT_EQ(std::string::npos, ToolsLog().find("shadow")) << ToolsLog();
    }
}

TEST_F(MtSys, PathsOutsideTheAllowedDirectoriesOrNotRegularFilesGive102AndRunNothing)
{
    m_pRoot->WriteFile("/etc/shadow", "secret");
    m_pRoot->WriteFile("/tmp/cfg_export/cfg_export.db", "x");
    // The link lies in an allowed directory but leads out of it, so a check of the path's text
    // alone would accept it.
    ASSERT_EQ(0, symlink(m_pRoot->Path("/etc/shadow").c_str(), m_pRoot->Path("/tmp/link").c_str()));
    ASSERT_EQ(0, symlink("/etc/passwd", m_pRoot->Path("/tmp/hostlink").c_str()));
    // A fifo has no content of its own, and opening one to read would wait for a writer.
    ASSERT_EQ(0, mkfifo(m_pRoot->Path("/tmp/fifo").c_str(), 0600));
    fs::create_directories(m_pRoot->Path("/tmp/dir"));
    // A successful import removes this zone file, so finding it unchanged below shows that none
    // took place.
    m_pRoot->WriteFile("/var/runtime/cfg/localtime", "UTC0\n");
    // The paths cover a forbidden directory, a way out through "..", links, a fifo, a directory, a
    // missing file and relative names. "/tmp/../etc/shadow" begins like an allowed path and still
    // has to fail.
    const char *const apszPaths[] = {"/etc/shadow", "/tmp/../etc/shadow", "../tmp/x", "/tmp/link",
                                     "/tmp/hostlink", "/tmp/fifo", "/tmp/dir", "/tmp/missing", "tmp/fw.bin"};
    for (const char *pszPath : apszPaths) {
        SCOPED_TRACE(pszPath);
        ClearTools();
        EXPECT_EQ(102, Status(Req(VMP_MSG_MT_UPGRADE_SYSTEM).Ie(VMP_IE_FILE_PATH, PathIe(pszPath))));
        EXPECT_EQ(102, Status(Req(VMP_MSG_MT_CONFIGIMPORT).Ie(VMP_IE_FILE_PATH, PathIe(pszPath))));
        EXPECT_EQ(102, Status(Req(VMP_MSG_MT_CUSTOM_LANG_IMPORT)
                                  .Ie(VMP_IE_ENABLED, U32(0))
                                  .Ie(VMP_IE_FILE_PATH, PathIe(pszPath))));
        // Past the delay of three seconds, so that a restart or install scheduled in spite of the
        // refusal would appear in the log.
        Advance(3000);
        Settle();
        EXPECT_EQ("", ToolsLog());
        EXPECT_EQ(MT_BUSY_IDLE, MT_GetBusyState());
        EXPECT_EQ("UTC0\n", m_pRoot->ReadFile("/var/runtime/cfg/localtime"));
        EXPECT_EQ("secret", m_pRoot->ReadFile("/etc/shadow"));
    }
}

TEST_F(MtSys, AnImageReplacedAfterItsCheckIsNotInstalled)
{
    m_pRoot->WriteFile("/tmp/fw.bin", "image");
    ASSERT_EQ(0, Status(Req(VMP_MSG_MT_UPGRADE_SYSTEM).Ie(VMP_IE_FILE_PATH, PathIe("/tmp/fw.bin"))));
    // Both texts are five bytes long, so the size cannot tell the files apart. The rename puts a
    // different file under the checked name.
    m_pRoot->WriteFile("/tmp/other.bin", "evil!");
    ASSERT_EQ(0, rename(m_pRoot->Path("/tmp/other.bin").c_str(), m_pRoot->Path("/tmp/fw.bin").c_str()));
    // Removes the line of the check, so that an empty log means no install.
    ClearTools();
    Advance(3000);
    // A cancelled install gives the busy state back, unlike one that is carried out.
    ASSERT_TRUE(WaitUntil([] { return MT_GetBusyState() == MT_BUSY_IDLE; }));
    Settle();
    EXPECT_EQ("", ToolsLog());
    EXPECT_TRUE(m_pLog->Has("changed after its check"));
    ForgetSevere();
}

// The last two arguments become the two kept bytes: Maint(3, 4, 1, 9) is day 3, hour 4 and {1, 9}.
VMP_AUTO_MAINTAIN_S Maint(uint8_t u8Day, uint8_t u8Hour, uint8_t u8Del = 0, uint8_t u8Keep = 0)
{
    return VMP_AUTO_MAINTAIN_S{u8Day, u8Hour, {u8Del, u8Keep}};
}

TEST_F(MtSys, AutomaticMaintenanceWritesOneCrontabLineByteForByte)
{
    m_pRoot->WriteFile("/etc/crontab", "0 */1 * * * root ntpdate -u 123 pool;hwclock -w\n");
    // The line of another job in the same table; it has to survive every rewrite, in front of the
    // reboot line.
    const std::string strNtp = "0 */1 * * * root ntpdate -u 123 pool;hwclock -w\n";
    struct CASE_S {
        uint8_t u8Day;
        uint8_t u8Hour;
        uint16_t u16Status;
        const char *pszLine; /* nullptr: no reboot line; "same": unchanged */
    };
    // Day 1 means daily. Days 2 to 8 become cron's weekday (day - 1) % 7, so 2 is Monday (1) and 8
    // is Sunday (0). The daily lines have two spaces before root, the weekly ones a single space.
    // Day 0 removes the line; day 9 and hour 24 are out of range and leave the file alone.
    const CASE_S astCases[] = {
        {1, 0, 0, "0 0 * * *  root /usr/bin/reboot.sh"},
        {1, 3, 0, "0 3 * * *  root /usr/bin/reboot.sh"},
        {2, 3, 0, "0 3 * * 1 root /usr/bin/reboot.sh"},
        {3, 3, 0, "0 3 * * 2 root /usr/bin/reboot.sh"},
        {4, 3, 0, "0 3 * * 3 root /usr/bin/reboot.sh"},
        {5, 3, 0, "0 3 * * 4 root /usr/bin/reboot.sh"},
        {6, 3, 0, "0 3 * * 5 root /usr/bin/reboot.sh"},
        {7, 23, 0, "0 23 * * 6 root /usr/bin/reboot.sh"},
        {8, 3, 0, "0 3 * * 0 root /usr/bin/reboot.sh"},
        {9, 3, 102, "same"},
        {1, 24, 102, "same"},
        {0, 5, 0, nullptr},
    };
    std::string strPrev = m_pRoot->ReadFile("/etc/crontab");
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(std::to_string(stCase.u8Day) + "/" + std::to_string(stCase.u8Hour));
        EXPECT_EQ(stCase.u16Status, Status(Req(VMP_MSG_SET_AUTO_MAINTAIN)
                                               .Ie(VMP_IE_AUTO_MAINTAIN, Maint(stCase.u8Day, stCase.u8Hour, 1, 30))));
        const std::string strTab = m_pRoot->ReadFile("/etc/crontab");
        // Because every accepted row is expected to be the job line plus at most one reboot line,
        // a rewrite that appended instead of replacing would fail in the second row.
        const std::string strWant = stCase.pszLine == nullptr                  ? strNtp
                                    : std::string(stCase.pszLine) == "same" ? strPrev
                                                                            : strNtp + stCase.pszLine + "\n";
        EXPECT_EQ(strWant, strTab);
        strPrev = strTab;
    }
    /* Day 0 keeps the stored hour; the query answers the record. */
    VMP_AUTO_MAINTAIN_S stGot{};
    ASSERT_TRUE(Call(Req(VMP_MSG_QRY_AUTO_MAINTAIN).Ie(VMP_IE_AUTO_MAINTAIN, Maint(0, 0)))
                    .IeAs(VMP_IE_AUTO_MAINTAIN, &stGot));
    EXPECT_EQ(0, stGot.u8Day);
    // Day 8 with hour 3 was the last schedule accepted with a day; the hour 5 sent with day 0 was
    // not stored.
    EXPECT_EQ(3, stGot.u8Hour);
    EXPECT_EQ(1, stGot.au8Kept[0]);
    EXPECT_EQ(30, stGot.au8Kept[1]);
}

TEST_F(MtSys, BusyGateByStateAndKind)
{
    struct CASE_S {
        uint32_t u32Busy;
        uint16_t u16Cmd;
        uint32_t u32Type; /* 1515's type */
        uint16_t u16Status;
    };
    // Each of the states 1, 2, 3 and 10 has its own refusal code, and state 7 refuses nothing
    // here. The type of a camera upgrade matters too: in state 1, type 1 passes and type 2 is
    // refused, while state 10 refuses type 1 as well.
    const CASE_S astCases[] = {
        {1, VMP_MSG_CHECK_UPDATE_AUTH, 0, 50725}, {1, VMP_MSG_MT_UPGRADE_IPC, 1, 0},
        {1, VMP_MSG_MT_UPGRADE_IPC, 2, 50725},    {1, VMP_MSG_MT_UPGRADE_SYSTEM, 0, 50725},
        {2, VMP_MSG_MT_UPGRADE_IPC, 2, 50724},    {2, VMP_MSG_CHECK_UPDATE_AUTH, 0, 50724},
        {3, VMP_MSG_MT_UPGRADE_IPC, 3, 50726},    {3, VMP_MSG_SOFTWARE_NEWEST_QUERY, 0, 50726},
        {10, VMP_MSG_MT_UPGRADE_IPC, 1, 50723},   {10, VMP_MSG_CHECK_UPDATE_AUTH, 0, 50723},
        {10, VMP_MSG_MT_UPGRADE_SYSTEM, 0, 50723}, {7, VMP_MSG_CHECK_UPDATE_AUTH, 0, 0},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(std::to_string(stCase.u32Busy) + " " + std::to_string(stCase.u16Cmd));
        MT_ResetForTest();
        // The state is set directly after the reset, so each row tests the gate alone and not the
        // way into that state.
        g_stMt.u32BusyState = stCase.u32Busy;
        VmpRequest stReq = Req(stCase.u16Cmd);
        if (stCase.u16Cmd == VMP_MSG_MT_UPGRADE_IPC) {
            stReq.Ie(VMP_IE_UPGRADE_MODE, U32(stCase.u32Type));
        } else if (stCase.u16Cmd == VMP_MSG_MT_UPGRADE_SYSTEM) {
            // This file does not exist, yet the busy code is expected and not 102: the gate is
            // asked before the path is checked.
            stReq.Ie(VMP_IE_FILE_PATH, PathIe("/tmp/none"));
        } else if (stCase.u16Cmd == VMP_MSG_SOFTWARE_NEWEST_QUERY) {
            // Only with mode 1 is the query a request for the upgrade grant, which the gate
            // guards.
            stReq.Ie(VMP_IE_NEWEST_QUERY_MODE, U32(1));
        }
        EXPECT_EQ(stCase.u16Status, Status(stReq));
    }
}

TEST_F(MtSys, UpgradeGrantAnswersTheTokenAndBlocksEveryLaterUpgrade)
{
    // Taken before the call, so the time in the answer cannot be smaller.
    const uint32_t u32Before = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    VmpFrame stRsp = Call(Req(VMP_MSG_CHECK_UPDATE_AUTH));
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    VMP_UPDATE_AUTH_S stAuth{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_UPDATE_AUTH, &stAuth));
    EXPECT_GE(stAuth.u32Time, u32Before);
    /* Serial "NVRTEST0001" from its 11th character, then the time. */
    const std::string strSeed = "1" + std::to_string(stAuth.u32Time);
    char szHex[33] = {};
    ASSERT_EQ(0u, CORE_MD5HexStr(strSeed.data(), static_cast<uint32_t>(strSeed.size()), szHex));
    // strnlen bounds the read to the field, in case the token fills it without a terminating NUL.
    EXPECT_EQ(std::string(szHex), std::string(stAuth.szToken, strnlen(stAuth.szToken, 64)));
    m_pRoot->WriteFile("/tmp/fw.bin", "image");
    ClearTools();
    EXPECT_EQ(50723, Status(Req(VMP_MSG_MT_UPGRADE_SYSTEM).Ie(VMP_IE_FILE_PATH, PathIe("/tmp/fw.bin"))));
    EXPECT_EQ(50723, Status(Req(VMP_MSG_CHECK_UPDATE_AUTH)));
    // The refused upgrade did not get as far as the check of the image.
    EXPECT_EQ("", ToolsLog());
}

TEST_F(MtSys, ExportImportAndRecoveryOfTheSettings)
{
    // Day 3, hour 4 and the kept bytes 1 and 9 are the mark that is followed through export and
    // import.
    ASSERT_EQ(0, Status(Req(VMP_MSG_SET_AUTO_MAINTAIN).Ie(VMP_IE_AUTO_MAINTAIN, Maint(3, 4, 1, 9))));
    VmpFrame stRsp = Call(Req(VMP_MSG_MT_CONFIGEXPORT));
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    VMP_FILE_PATH_S stPath{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_FILE_PATH, &stPath));
    EXPECT_STREQ("/tmp/cfg_export/cfg_export.db", stPath.szPath);
    const std::string strCopy = m_pRoot->Path(stPath.szPath);
    struct stat st = {};
    ASSERT_EQ(0, stat(strCopy.c_str(), &st));
    // The copy holds the whole configuration: only its owner may read it, and the same goes for
    // its directory below.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, stat(m_pRoot->Path("/tmp/cfg_export").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    // SQLite prints a single "ok" when it finds the database sound, which shows that the export is
    // a complete file and not a partial copy.
    TestProcess stCheck({"/usr/bin/sqlite3", strCopy, "PRAGMA integrity_check"}, m_pRoot->Dir());
    int s32Code = -1;
    ASSERT_TRUE(stCheck.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(0, s32Code);
    EXPECT_EQ("ok\n", stCheck.Stdout());
    fs::copy_file(strCopy, m_pRoot->Path("/mnt/saved.db"));

    /* A damaged copy: the store's code, nothing changes, the zone stays. */
    ASSERT_EQ(0, Status(Req(VMP_MSG_SET_AUTO_MAINTAIN).Ie(VMP_IE_AUTO_MAINTAIN, Maint(0, 0))));
    m_pRoot->WriteFile("/var/runtime/cfg/localtime", "UTC0\n");
    m_pRoot->WriteFile("/tmp/bad.db", std::string(4096, 'x'));
    ClearTools();
    EXPECT_EQ(107, Status(Req(VMP_MSG_MT_CONFIGIMPORT).Ie(VMP_IE_FILE_PATH, PathIe("/tmp/bad.db"))));
    EXPECT_EQ("UTC0\n", m_pRoot->ReadFile("/var/runtime/cfg/localtime"));
    Advance(3000);
    Settle();
    // Other tools may have written to the log by now, so only the restart is looked for.
    EXPECT_EQ(std::string::npos, ToolsLog().find("reboot.sh"));

    /* The good copy, on a second recorder: taken, its zone file goes, it
     * restarts, and after the restart the first recorder's setting
     * answers there. */
    std::string strSaved;
    {
        // The copy is held in memory because the root it lies in is replaced below.
        std::ifstream stIn(m_pRoot->Path("/mnt/saved.db"), std::ios::binary);
        strSaved.assign(std::istreambuf_iterator<char>(stIn), {});
    }
    // The store is closed before its root goes and opened again only on the new one.
    ASSERT_EQ(0u, Cfg_DeInit());
    m_pRoot.reset();
    m_pRoot = std::make_unique<TestRoot>(std::vector<std::string>{"digital_channels=16", "serial_number=NVRTEST0002"});
    for (const char *pszTool : {"reboot.sh", "update", "killall", "crond"})
        Tool(pszTool, MtStandinScript());
    m_pRoot->WriteFile("/var/log/tools.log", "");
    ASSERT_EQ(0u, Cfg_Init(CFG_INIT_NORMAL));
    m_pRoot->WriteFile("/mnt/saved.db", strSaved);
    m_pRoot->WriteFile("/var/runtime/cfg/localtime", "UTC0\n");
    VMP_AUTO_MAINTAIN_S stGot{};
    ASSERT_TRUE(Call(Req(VMP_MSG_QRY_AUTO_MAINTAIN).Ie(VMP_IE_AUTO_MAINTAIN, Maint(0, 0)))
                    .IeAs(VMP_IE_AUTO_MAINTAIN, &stGot));
    // The second recorder begins with no schedule, so the day 3 found later can only come from the
    // imported file.
    EXPECT_EQ(0, stGot.u8Day);
    EXPECT_EQ(0, Status(Req(VMP_MSG_MT_CONFIGIMPORT).Ie(VMP_IE_FILE_PATH, PathIe("/mnt/saved.db"))));
    EXPECT_FALSE(fs::exists(m_pRoot->Path("/var/runtime/cfg/localtime")));
    Advance(3000);
    EXPECT_TRUE(WaitTool("reboot.sh"));
    // Closing and opening the store stands for the restart; the import has to show in what is read
    // afterwards.
    ASSERT_EQ(0u, Cfg_DeInit());
    ASSERT_EQ(0u, Cfg_Init(CFG_INIT_NORMAL));
    ASSERT_TRUE(Call(Req(VMP_MSG_QRY_AUTO_MAINTAIN).Ie(VMP_IE_AUTO_MAINTAIN, Maint(0, 0)))
                    .IeAs(VMP_IE_AUTO_MAINTAIN, &stGot));
    EXPECT_EQ(3, stGot.u8Day);
    EXPECT_EQ(4, stGot.u8Hour);
    EXPECT_EQ(9, stGot.au8Kept[1]);

    /* Full and simple recovery: factory values, then a restart. */
    for (uint16_t u16Cmd : {VMP_MSG_MT_RECOVERCFG, VMP_MSG_MT_SIMPLERECOVERCFG}) {
        SCOPED_TRACE(u16Cmd);
        // A schedule that differs from the factory value, so that the day 0 at the end proves the
        // recovery.
        ASSERT_EQ(0, Status(Req(VMP_MSG_SET_AUTO_MAINTAIN).Ie(VMP_IE_AUTO_MAINTAIN, Maint(5, 6))));
        m_pRoot->WriteFile("/var/runtime/cfg/localtime", "UTC0\n");
        ClearTools();
        EXPECT_EQ(0, Status(Req(u16Cmd)));
        // Both sides have to agree: the full recovery removes the zone file, the simple one keeps
        // it.
        EXPECT_EQ(u16Cmd == VMP_MSG_MT_RECOVERCFG, !fs::exists(m_pRoot->Path("/var/runtime/cfg/localtime")));
        Advance(3000);
        EXPECT_TRUE(WaitTool("reboot.sh"));
        ASSERT_EQ(0u, Cfg_DeInit());
        ASSERT_EQ(0u, Cfg_Init(CFG_INIT_NORMAL));
        ASSERT_TRUE(Call(Req(VMP_MSG_QRY_AUTO_MAINTAIN).Ie(VMP_IE_AUTO_MAINTAIN, Maint(0, 0)))
                        .IeAs(VMP_IE_AUTO_MAINTAIN, &stGot));
        EXPECT_EQ(0, stGot.u8Day);
    }
}

TEST_F(MtSys, ExportRefusesALinkPlantedForItsDirectory)
{
    fs::create_directories(m_pRoot->Path("/var/elsewhere"));
    ASSERT_EQ(0, symlink(m_pRoot->Path("/var/elsewhere").c_str(), m_pRoot->Path("/tmp/cfg_export").c_str()));
    // The export must not follow the link: it fails, and the directory behind it stays empty.
    EXPECT_EQ(50208, Status(Req(VMP_MSG_MT_CONFIGEXPORT)));
    EXPECT_TRUE(fs::is_empty(m_pRoot->Path("/var/elsewhere")));
}

TEST_F(MtSys, PanelLockGoesToTheBoardAndTheRecordOnlyWhenItChanges)
{
    // The repeated 1 is the case without a change. Starting from an unlocked panel, the board is
    // called once, not at all, and once.
    for (uint8_t u8Lock : {1, 1, 0}) {
        SCOPED_TRACE(u8Lock);
        // The trace is emptied in each row, so the count below holds only this request's board
        // calls.
        DRV_TraceClear();
        const uint32_t u32Before = DRV_PanelLockGet();
        VMP_PANEL_STATUS_S stPanel{u8Lock, {}};
        EXPECT_EQ(0, Status(Req(VMP_MSG_SET_PANEL_STATUS).Ie(VMP_IE_PANEL_STATUS, stPanel)));
        size_t ulCalls = 0;
        for (const auto &stRec : DRV_TraceGet())
            ulCalls += stRec.u32Cmd == DRV_PERP_SET_PANEL_LOCK ? 1 : 0;
        EXPECT_EQ(u32Before == u8Lock ? 0u : 1u, ulCalls);
        EXPECT_EQ(u8Lock, DRV_PanelLockGet());
        CFG_DEV_BASIC_S stBasic = {};
        ASSERT_EQ(0u, Cfg_GetLen(CFG_DEV_BASIC_CMD, &stBasic, sizeof(stBasic)));
        EXPECT_EQ(u8Lock, stBasic.u8PanelLock);
    }
    // The board now fails the call with 112. The client has to get that code, and the record has
    // to keep the 0 of the last row, so a lock the board did not take is never stored.
    DRV_FaultSet("DRV_PerpCtl", DRV_PERP_SET_PANEL_LOCK, 112);
    VMP_PANEL_STATUS_S stPanel{1, {}};
    EXPECT_EQ(112, Status(Req(VMP_MSG_SET_PANEL_STATUS).Ie(VMP_IE_PANEL_STATUS, stPanel)));
    CFG_DEV_BASIC_S stBasic = {};
    ASSERT_EQ(0u, Cfg_GetLen(CFG_DEV_BASIC_CMD, &stBasic, sizeof(stBasic)));
    EXPECT_EQ(0, stBasic.u8PanelLock);
}

TEST_F(MtSys, RunningTimeFromThePlatformClock)
{
    uint32_t u32Now = 0;
    ASSERT_EQ(0u, BP_Uptime(&u32Now));
    // Taking off the seconds of the current minute makes the uptime end in 5 seconds. From 130 s
    // the clock moves by 183845 - 10 = 183835 s to 183965 s, which is 2 days, 3 hours, 6 minutes
    // and 5 seconds.
    Advance((2ull * 86400 + 3 * 3600 + 4 * 60 + 5) * 1000 - (u32Now % 60) * 1000);
    /* Two days without a keep-alive end the login and its connection (at
     * the gateway's next sweep): ask on a new one. */
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Port));
    const uint32_t u32Login = TestAdminLogin(&stClient, kMtWaitMs);
    VmpFrame stRsp;
    ASSERT_TRUE(stClient.Call(VmpRequest(VMP_MSG_QRY_DEV_EXTEND_INFO, stClient.NextSeq()).UserLog(u32Login), &stRsp,
                              kMtWaitMs));
    VMP_DEV_UPTIME_S stUp{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_DEV_UPTIME, &stUp));
    uint32_t u32Sec = 0;
    // The expected parts are worked out from the platform's own uptime, as the time the process
    // had already run is not known beforehand.
    ASSERT_EQ(0u, BP_Uptime(&u32Sec));
    EXPECT_EQ(u32Sec / 86400, stUp.u16Days);
    EXPECT_EQ(u32Sec / 3600 % 24, stUp.u8Hours);
    EXPECT_EQ(u32Sec / 60 % 60, stUp.u8Minutes);
    EXPECT_EQ(u32Sec % 60, stUp.u8Seconds);
    // Makes sure the clock really moved; the comparisons above would also hold for an uptime of
    // zero.
    EXPECT_GE(stUp.u16Days, 2);
}

/* A stored schedule cron cannot take (written by an older or damaged
 * store): mt starts, writes no reboot line and says so loudly. */
class MtStoredBadSchedule : public MtEnv {
protected:
    // Prepares the table and the stored record before the module starts, so its start is what has
    // to cope with them.
    void BeforeMt() override
    {
        m_pRoot->WriteFile("/etc/crontab", "0 0 * * * root ntpdate -u 123 pool;hwclock -w\n");
        // Day 1 is valid, hour 30 is not. It is written straight to the store, because the command
        // would refuse such an hour with 102.
        CORE_CFG_AUTO_MAINT_S stRec{1, 30, 0, 0};
        ASSERT_EQ(0u, Cfg_SetLen(CFG_AUTO_MAINTENANCE_CMD, &stRec, sizeof(stRec)));
    }
};

TEST_F(MtStoredBadSchedule, StartsWithoutAnyRebootLine)
{
    // The other job's line is untouched and nothing has been added to it.
    EXPECT_EQ("0 0 * * * root ntpdate -u 123 pool;hwclock -w\n", m_pRoot->ReadFile("/etc/crontab"));
    EXPECT_TRUE(m_pLog->Has("Stored automatic maintenance day 1 hour 30 refused"));
    ForgetSevere();
    /* The module serves its commands. */
    EXPECT_EQ(0, Status(Req(VMP_MSG_SET_AUTO_MAINTAIN).Ie(VMP_IE_AUTO_MAINTAIN, Maint(1, 2))));
    // A valid schedule sent by a client replaces the bad record's effect: hour 2 daily is written
    // in the usual form.
    EXPECT_NE(std::string::npos, m_pRoot->ReadFile("/etc/crontab").find("0 2 * * *  root /usr/bin/reboot.sh\n"));
}

} // namespace
