/*
 * Logs: the record's file by channel, the line's exact shape, the size cap
 * with rotation, the sink, whole lines under concurrent writers and a
 * stderr that nobody reads.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/sys/sys_clock.h"
#include "tests/support/test_root.h"

namespace {

struct SinkRecord {
    uint32_t u32Level;
    uint32_t u32Code;
    uint32_t u32Channel;
    std::string strLine;
};

std::vector<std::string> SplitLines(const std::string &strText)
{
    std::vector<std::string> vec;
    std::istringstream iss(strText);
    std::string strLine;
    while (std::getline(iss, strLine))
        vec.push_back(strLine);
    return vec;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BP_LOG_CloseAll();
        BP_LOG_SetLevel(BP_LOG_NOTICE);
        BP_LOG_SetMaxSize(0);
        BP_LOG_SetSink(&LogTest::Sink, this);
        /* A fixed time of day: 2024-05-06 12:53:20.123 */
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        SYS_ClockSetRealTime(1715000000);
        SYS_ClockAdvance(123);
        ASSERT_EQ(BP_LOG_CommonLogInit(), 0u);
    }
    void TearDown() override
    {
        BP_LOG_SetSiteLines(BP_LOG_DEFAULT_SITE_LINES);
        BP_LOG_SetSink(nullptr, nullptr);
        BP_LOG_CloseAll();
        BP_LOG_SetMaxSize(0);
        BP_LOG_SetLevel(BP_LOG_NOTICE);
        SYS_ClockSetMode(SYS_CLOCK_REAL);
    }

    static void Sink(uint32_t u32Level, uint32_t u32Code, uint32_t u32Channel, const char *pszLine, void *pArg)
    {
        auto *pThis = static_cast<LogTest *>(pArg);
        std::lock_guard<std::mutex> lk(pThis->m_mtx);
        pThis->m_vecSink.push_back({u32Level, u32Code, u32Channel, pszLine});
    }

    void AddLog(const char *pszName, const char *pszPath, uint32_t u32Channel)
    {
        BP_LOG_S stLog = {.pszName = pszName, .pszPath = pszPath, .u32Channel = u32Channel};
        ASSERT_EQ(BP_Add_Log(&stLog), 0u);
    }

    TestRoot m_root;
    std::mutex m_mtx;
    std::vector<SinkRecord> m_vecSink;
};

TEST_F(LogTest, RecordLandsInItsChannelFileWithLevelPlaceAndCode)
{
    AddLog("core", "/var/log/core.log", BP_LOG_CHL_CORE);
    AddLog("oag", "/var/log/oag.log", BP_LOG_CHL_OAG);

    struct Case {
        uint32_t u32Level;
        uint32_t u32Code;
        uint32_t u32Channel;
        const char *pszText;
        const char *pszFile; /* nullptr: no file (stderr) */
        const char *pszLevel;
    };
    const Case astCases[] = {
        {BP_LOG_ERROR, 112, BP_LOG_CHL_CORE, "Failed to call VMP_CreateRspMsg .err is 112", "/var/log/core.log",
         "ERROR"},
        {BP_LOG_NOTICE, 0, BP_LOG_CHL_CORE, "----------------Core Start----------------", "/var/log/core.log",
         "NOTICE"},
        {BP_LOG_SEVERE, 104, BP_LOG_CHL_OAG, "Failed to malloc timer!", "/var/log/oag.log", "SEVERE"},
        {BP_LOG_ERROR, 50201, BP_LOG_CHL_SG, "no sg file yet", nullptr, "ERROR"},
    };
    std::vector<int> vecLines;
    for (const auto &stCase : astCases) {
        vecLines.push_back(__LINE__ + 1);
        BP_WriteLog(stCase.u32Level, stCase.u32Code, stCase.u32Channel, __FILE__, __LINE__, __func__, "%s",
                    stCase.pszText);
    }

    std::vector<std::string> vecCore = SplitLines(m_root.ReadFile("/var/log/core.log"));
    std::vector<std::string> vecOag = SplitLines(m_root.ReadFile("/var/log/oag.log"));
    size_t ulCore = 0, ulOag = 0;
    for (size_t i = 0; i < std::size(astCases); ++i) {
        const Case &stCase = astCases[i];
        SCOPED_TRACE(stCase.pszText);
        char szWant[512];
        snprintf(szWant, sizeof(szWant), "%s [test_bp_log.cpp:%d TestBody] (%u) %s", stCase.pszLevel, vecLines[i],
                 stCase.u32Code, stCase.pszText);
        if (stCase.pszFile == nullptr) {
            for (const auto &str : vecCore)
                EXPECT_EQ(str.find(stCase.pszText), std::string::npos);
            for (const auto &str : vecOag)
                EXPECT_EQ(str.find(stCase.pszText), std::string::npos);
        } else {
            auto &vec = std::string(stCase.pszFile) == "/var/log/core.log" ? vecCore : vecOag;
            size_t &ulAt = &vec == &vecCore ? ulCore : ulOag;
            ASSERT_LT(ulAt, vec.size());
            EXPECT_EQ(vec[ulAt], std::string("2024-05-06 12:53:20.123 ") + szWant);
            ++ulAt;
        }
        ASSERT_LT(i, m_vecSink.size());
        EXPECT_EQ(m_vecSink[i].strLine, szWant);
        EXPECT_EQ(m_vecSink[i].u32Level, stCase.u32Level);
        EXPECT_EQ(m_vecSink[i].u32Code, stCase.u32Code);
        EXPECT_EQ(m_vecSink[i].u32Channel, stCase.u32Channel);
    }
    EXPECT_EQ(ulCore, vecCore.size());
    EXPECT_EQ(ulOag, vecOag.size());
}

TEST_F(LogTest, ThresholdFiltersBeforeFileAndSink)
{
    AddLog("core", "/var/log/core.log", BP_LOG_CHL_CORE);
    EXPECT_FALSE(BP_LOG_Enabled(BP_LOG_DETAIL));
    BP_LOG(BP_LOG_DETAIL, 0, BP_LOG_CHL_CORE, "hidden detail");
    BP_LOG_SetLevel(BP_LOG_DETAIL);
    BP_LOG(BP_LOG_DETAIL, 0, BP_LOG_CHL_CORE, "shown detail");
    BP_LOG_SetLevel(BP_LOG_SEVERE);
    BP_LOG(BP_LOG_ERROR, 1, BP_LOG_CHL_CORE, "hidden error");
    BP_LOG(BP_LOG_SEVERE, 2, BP_LOG_CHL_CORE, "shown severe");

    std::string strFile = m_root.ReadFile("/var/log/core.log");
    EXPECT_EQ(strFile.find("hidden"), std::string::npos);
    EXPECT_NE(strFile.find("DETAIL"), std::string::npos);
    EXPECT_NE(strFile.find("shown severe"), std::string::npos);
    ASSERT_EQ(m_vecSink.size(), 2u);
    EXPECT_NE(m_vecSink[0].strLine.find("shown detail"), std::string::npos);
}

TEST_F(LogTest, FileIsRotatedAtTheCapWithoutSplittingRecords)
{
    constexpr uint64_t kCap = 1000;
    BP_LOG_SetMaxSize(kCap);
    BP_LOG_SetSiteLines(0); /* every record from the one place, at one instant */
    AddLog("core", "/var/log/sub/dir/core.log", BP_LOG_CHL_CORE); /* parents are created */
    constexpr int kRecords = 40;
    for (int i = 0; i < kRecords; ++i)
        BP_LOG(BP_LOG_ERROR, 0, BP_LOG_CHL_CORE, "record %03d padding padding padding", i);

    std::string strCur = m_root.ReadFile("/var/log/sub/dir/core.log");
    std::string strOld = m_root.ReadFile("/var/log/sub/dir/core.log.1");
    EXPECT_LE(strCur.size(), kCap);
    EXPECT_LE(strOld.size(), kCap);
    ASSERT_FALSE(strOld.empty());
    /* The newest record is in the current file; the old file ends exactly
     * where the current one starts; every line is whole. */
    std::vector<std::string> vecAll = SplitLines(strOld);
    for (const auto &str : SplitLines(strCur))
        vecAll.push_back(str);
    ASSERT_FALSE(vecAll.empty());
    int s32First = -1;
    for (size_t i = 0; i < vecAll.size(); ++i) {
        SCOPED_TRACE(vecAll[i]);
        size_t ulAt = vecAll[i].find("record ");
        ASSERT_NE(ulAt, std::string::npos);
        int s32N = std::stoi(vecAll[i].substr(ulAt + 7, 3));
        if (i == 0)
            s32First = s32N;
        EXPECT_EQ(s32N, s32First + static_cast<int>(i));
        EXPECT_EQ(vecAll[i].substr(vecAll[i].size() - 7), "padding");
    }
    EXPECT_EQ(s32First + static_cast<int>(vecAll.size()), kRecords);
    EXPECT_GT(s32First, 0); /* older records went with the previous rotation */

    /* A reopened log continues the existing file's size. */
    BP_LOG_CloseAll();
    AddLog("core", "/var/log/sub/dir/core.log", BP_LOG_CHL_CORE);
    for (int i = 0; i < 20; ++i)
        BP_LOG(BP_LOG_ERROR, 0, BP_LOG_CHL_CORE, "again %03d padding padding padding", i);
    EXPECT_LE(m_root.ReadFile("/var/log/sub/dir/core.log").size(), kCap);
}

TEST_F(LogTest, ConcurrentWritersProduceWholeLines)
{
    AddLog("core", "/var/log/core.log", BP_LOG_CHL_CORE);
    BP_LOG_SetSiteLines(0); /* every record from the one place, at one instant */
    constexpr int kThreads = 8;
    constexpr int kPerThread = 200;
    std::vector<std::thread> vecThr;
    for (int t = 0; t < kThreads; ++t) {
        vecThr.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i)
                BP_LOG(BP_LOG_ERROR, static_cast<uint32_t>(t), BP_LOG_CHL_CORE, "writer %d line %d end", t, i);
        });
    }
    for (auto &thr : vecThr)
        thr.join();
    std::vector<std::string> vecLines = SplitLines(m_root.ReadFile("/var/log/core.log"));
    ASSERT_EQ(vecLines.size(), static_cast<size_t>(kThreads * kPerThread));
    for (const auto &str : vecLines) {
        ASSERT_EQ(str.rfind("2024-05-06 12:53:20.123 ERROR [", 0), 0u) << str;
        ASSERT_EQ(str.substr(str.size() - 4), " end") << str;
    }
    EXPECT_EQ(m_vecSink.size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST_F(LogTest, LineBreaksInTextCannotForgeRecords)
{
    AddLog("core", "/var/log/core.log", BP_LOG_CHL_CORE);
    BP_LOG(BP_LOG_ERROR, 0, BP_LOG_CHL_CORE, "user %s", "x\n2024-01-01 00:00:00.000 SEVERE [a:1 b] (0) forged");
    EXPECT_EQ(SplitLines(m_root.ReadFile("/var/log/core.log")).size(), 1u);
}

TEST_F(LogTest, BadLogDefinitionsAreRefused)
{
    struct Case {
        const char *pszName;
        const char *pszPath;
        uint32_t u32Want;
    };
    const Case astCases[] = {
        {"core", "var/log/core.log", BP_E_PARAM},
        {"core", "/var/log/../../etc/core.log", BP_E_PARAM},
        {"core", "/var/log/", BP_E_PARAM},
        {nullptr, "/var/log/core.log", BP_E_NULL},
        {"core", nullptr, BP_E_NULL},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszPath != nullptr ? stCase.pszPath : "(none)");
        BP_LOG_S stLog = {.pszName = stCase.pszName, .pszPath = stCase.pszPath, .u32Channel = BP_LOG_CHL_CORE};
        EXPECT_EQ(BP_Add_Log(&stLog), stCase.u32Want);
    }
    EXPECT_EQ(BP_Add_Log(nullptr), BP_E_NULL);
    /* A directory where the file should be cannot be opened. */
    m_root.WriteFile("/var/log/core.log/inner", "");
    BP_LOG_S stLog = {.pszName = "core", .pszPath = "/var/log/core.log", .u32Channel = BP_LOG_CHL_CORE};
    EXPECT_EQ(BP_Add_Log(&stLog), BP_E_FILE);
}

/* A record for a channel without a file goes to stderr; a stderr that no
 * one reads makes it drop lines, never hang. */
TEST_F(LogTest, BlockedStderrDropsInsteadOfHanging)
{
    int asPipe[2];
    ASSERT_EQ(pipe2(asPipe, O_CLOEXEC | O_NONBLOCK), 0);
    /* Fill the pipe completely. */
    std::string strFill(4096, 'x');
    while (write(asPipe[1], strFill.data(), strFill.size()) > 0) {
    }
    int s32SavedErr = dup(STDERR_FILENO);
    ASSERT_GE(s32SavedErr, 0);
    ASSERT_EQ(dup2(asPipe[1], STDERR_FILENO), STDERR_FILENO);

    uint64_t u64Before = BP_LOG_StderrDropped();
    BP_LOG(BP_LOG_ERROR, 0, BP_LOG_CHL_SG, "nobody reads this");
    uint64_t u64After = BP_LOG_StderrDropped();

    dup2(s32SavedErr, STDERR_FILENO);
    close(s32SavedErr);
    close(asPipe[0]);
    close(asPipe[1]);
    EXPECT_EQ(u64After, u64Before + 1);
    ASSERT_EQ(m_vecSink.size(), 1u); /* the sink still saw it */
}

/* Every file of a channel, oldest first: "<path>.N-1" ... "<path>.1", "<path>". */
std::vector<std::string> ReadRotated(const TestRoot &root, const std::string &strPath)
{
    std::vector<std::string> vecLines;
    for (int i = 64; i >= 0; --i) {
        std::string strFile = i == 0 ? strPath : strPath + "." + std::to_string(i);
        for (const auto &str : SplitLines(root.ReadFile(strFile)))
            vecLines.push_back(str);
    }
    return vecLines;
}

size_t CountContaining(const std::vector<std::string> &vecLines, const std::string &strPart)
{
    size_t n = 0;
    for (const auto &str : vecLines)
        n += str.find(strPart) != std::string::npos ? 1 : 0;
    return n;
}

/* The same line from one place is written once per window and the repeats
 * are summed up before that place's next line; other places and other texts
 * are not held back. */
TEST_F(LogTest, RepeatedLinesFromOnePlaceAreSummedUp)
{
    AddLog("core", "/var/log/core.log", BP_LOG_CHL_CORE);
    auto Refused = [](uint32_t u32Cmd) {
        BP_LOG(BP_LOG_ERROR, 3, BP_LOG_CHL_CORE, "Invalid VMP message type(%u)!", u32Cmd);
    };
    for (int i = 0; i < 1000; ++i)
        Refused(7);
    BP_LOG(BP_LOG_NOTICE, 0, BP_LOG_CHL_CORE, "elsewhere"); /* another place: no summary yet */
    Refused(8);                                            /* another text: the summary first */
    for (int i = 0; i < 5; ++i)
        Refused(8);
    SYS_ClockAdvance(31 * 1000); /* the window is over: written again */
    Refused(8);

    std::vector<std::string> vecLines = SplitLines(m_root.ReadFile("/var/log/core.log"));
    ASSERT_EQ(vecLines.size(), 6u);
    /* Level, then what follows the place. */
    const std::pair<const char *, const char *> astWant[] = {
        {"ERROR", "(3) Invalid VMP message type(7)!"},
        {"NOTICE", "(0) elsewhere"},
        {"ERROR", "(3) last message repeated 999 times"},
        {"ERROR", "(3) Invalid VMP message type(8)!"},
        {"ERROR", "(3) last message repeated 5 times"},
        {"ERROR", "(3) Invalid VMP message type(8)!"},
    };
    for (size_t i = 0; i < vecLines.size(); ++i) {
        SCOPED_TRACE(vecLines[i]);
        std::string strLine = vecLines[i].substr(24);
        EXPECT_EQ(strLine.substr(0, strLine.find(' ')), astWant[i].first);
        EXPECT_EQ(strLine.substr(strLine.find("] ") + 2), astWant[i].second);
    }
    /* The sink is not limited. */
    EXPECT_EQ(m_vecSink.size(), 1008u);
}

/* One place is its call site and format: texts that alternate (two
 * request numbers sent in turn) share its budget of lines per window, and
 * what it held back is summed up when it writes again. Two places with one
 * text each are each held back as repeats. */
TEST_F(LogTest, AlternatingTextsFromOnePlaceShareItsBudget)
{
    AddLog("core", "/var/log/core.log", BP_LOG_CHL_CORE);
    auto OnePlace = [](uint32_t u32Cmd) {
        BP_LOG(BP_LOG_ERROR, 3, BP_LOG_CHL_CORE, "Invalid VMP message type(%u)!", u32Cmd);
    };
    auto PlaceA = [] { BP_LOG(BP_LOG_ERROR, 4, BP_LOG_CHL_CORE, "Message(%u) refused, err=%u", 7u, 102u); };
    auto PlaceB = [] { BP_LOG(BP_LOG_ERROR, 4, BP_LOG_CHL_CORE, "Message(%u) refused, err=%u", 8u, 102u); };
    for (uint32_t i = 0; i < 1000; ++i) {
        OnePlace(7 + i % 2);
        PlaceA();
        PlaceB();
    }
    std::vector<std::string> vecLines = SplitLines(m_root.ReadFile("/var/log/core.log"));
    EXPECT_EQ(CountContaining(vecLines, "Invalid VMP message type(7)!"), BP_LOG_DEFAULT_SITE_LINES / 2);
    EXPECT_EQ(CountContaining(vecLines, "Invalid VMP message type(8)!"), BP_LOG_DEFAULT_SITE_LINES / 2);
    EXPECT_EQ(CountContaining(vecLines, "Message(7) refused, err=102"), 1u);
    EXPECT_EQ(CountContaining(vecLines, "Message(8) refused, err=102"), 1u);
    EXPECT_EQ(vecLines.size(), BP_LOG_DEFAULT_SITE_LINES + 2);

    SYS_ClockAdvance(31 * 1000); /* the window is over: each place writes again */
    OnePlace(9);
    PlaceA();
    PlaceB();
    vecLines = SplitLines(m_root.ReadFile("/var/log/core.log"));
    ASSERT_EQ(vecLines.size(), BP_LOG_DEFAULT_SITE_LINES + 2 + 6);
    const std::pair<const char *, const char *> astWant[] = {
        {"ERROR", "(3) 900 similar lines suppressed"},
        {"ERROR", "(3) Invalid VMP message type(9)!"},
        {"ERROR", "(4) last message repeated 999 times"},
        {"ERROR", "(4) Message(7) refused, err=102"},
        {"ERROR", "(4) last message repeated 999 times"},
        {"ERROR", "(4) Message(8) refused, err=102"},
    };
    for (size_t i = 0; i < std::size(astWant); ++i) {
        const std::string &str = vecLines[BP_LOG_DEFAULT_SITE_LINES + 2 + i];
        SCOPED_TRACE(str);
        std::string strLine = str.substr(24);
        EXPECT_EQ(strLine.substr(0, strLine.find(' ')), astWant[i].first);
        EXPECT_EQ(strLine.substr(strLine.find("] ") + 2), astWant[i].second);
    }
    /* The sink is not limited. */
    EXPECT_EQ(m_vecSink.size(), 3003u);
}

/* Rotation keeps as many old files as the count and the total size allow,
 * newest in "<path>.1", and drops the oldest. */
TEST_F(LogTest, RotationKeepsSeveralFilesWithinTheTotal)
{
    struct Case {
        uint32_t u32Files;
        uint64_t u64Total;
        uint32_t u32WantFiles;
    };
    const Case astCases[] = {{4, 1u << 20, 4}, {8, 3000, 3}, {1, 1u << 20, 2}};
    BP_LOG_SetSiteLines(0); /* every record from the one place, at one instant */
    for (const auto &c : astCases) {
        SCOPED_TRACE(c.u32Files);
        BP_LOG_CloseAll();
        for (int i = 0; i < 64; ++i)
            (void)unlink(m_root.Path(i == 0 ? "/var/log/core.log" : "/var/log/core.log." + std::to_string(i)).c_str());
        BP_LOG_SetMaxSize(1000);
        BP_LOG_SetRetention(c.u32Files, c.u64Total);
        AddLog("core", "/var/log/core.log", BP_LOG_CHL_CORE);
        for (int i = 0; i < 400; ++i)
            BP_LOG(BP_LOG_ERROR, 0, BP_LOG_CHL_CORE, "record %03d padding padding padding", i);
        for (uint32_t i = 1; i < c.u32WantFiles; ++i)
            EXPECT_FALSE(m_root.ReadFile("/var/log/core.log." + std::to_string(i)).empty()) << i;
        EXPECT_TRUE(m_root.ReadFile("/var/log/core.log." + std::to_string(c.u32WantFiles)).empty());
        std::vector<std::string> vecAll = ReadRotated(m_root, "/var/log/core.log");
        ASSERT_FALSE(vecAll.empty());
        /* One unbroken run of records up to the newest. */
        int s32First = std::stoi(vecAll[0].substr(vecAll[0].find("record ") + 7, 3));
        for (size_t i = 0; i < vecAll.size(); ++i) {
            char szWant[32];
            snprintf(szWant, sizeof(szWant), "record %03d ", s32First + static_cast<int>(i));
            ASSERT_NE(vecAll[i].find(szWant), std::string::npos) << vecAll[i];
        }
        EXPECT_EQ(s32First + static_cast<int>(vecAll.size()), 400);
    }
    BP_LOG_SetRetention(0, 0);
}

/* A client sending 100k refused requests (two error lines each, from two
 * places) under the default limits leaves the last hour's lines readable. */
TEST_F(LogTest, FloodOfRefusedRequestsKeepsTheLastHour)
{
    BP_LOG_SetRetention(0, 0);
    AddLog("core", "/var/log/core.log", BP_LOG_CHL_CORE);
    /* An hour of ordinary history: one line a minute. */
    for (int i = 0; i < 60; ++i) {
        BP_LOG(BP_LOG_NOTICE, 0, BP_LOG_CHL_CORE, "history %02d user admin logged in", i);
        SYS_ClockAdvance(60 * 1000);
    }
    for (int i = 0; i < 100000; ++i) {
        BP_LOG(BP_LOG_ERROR, 3, BP_LOG_CHL_CORE, "Invalid VMP message type(%u)!", 999u);
        BP_LOG(BP_LOG_ERROR, 3, BP_LOG_CHL_CORE, "Failed to call BP_GetModuleID .err is %d", 3);
        if (i % 1000 == 0)
            SYS_ClockAdvance(1000); /* 100 s of flood */
    }
    std::vector<std::string> vecLines = ReadRotated(m_root, "/var/log/core.log");
    for (int i = 0; i < 60; ++i) {
        char sz[64];
        snprintf(sz, sizeof(sz), "history %02d user admin", i);
        EXPECT_EQ(CountContaining(vecLines, sz), 1u) << sz;
    }
    EXPECT_GE(CountContaining(vecLines, "last message repeated"), 2u);
    EXPECT_LT(vecLines.size(), 100u);
}

} // namespace
