/*
 * The real nvrcore binary started on a temporary root.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sys/sys_board.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/test_wait.h"

namespace {

const std::vector<std::string> gvecBoard = {
    "analog_channels=0", "digital_channels=16", "alarm_in=4", "alarm_out=2", "nics=1",
    "features=1,3,5,9,18",
};

const char *const gapszTable[] = {"net",  "conf", "adapter", "stor", "alarm",    "linkage", "media",
                                  "plan", "rm",   "user",    "vod",  "ptz",      "snap",    "spnp",
                                  "serial", "oag_ctrl", "oag_mgr", "oag_common", "mt"};

/* The running modules of the table: the router makes its 8 workers (16
 * channels) in its own reg, right after itself. */
std::vector<std::string> TableModulesRunning()
{
    std::vector<std::string> vec;
    for (const char *psz : gapszTable) {
        vec.push_back(psz);
        if (std::string(psz) == "oag_ctrl") {
            for (int i = 1; i <= 8; i++)
                vec.push_back("oag_ctrl_sub" + std::to_string(i));
        }
    }
    return vec;
}

std::vector<std::string> LinesWith(const std::string &strText, const std::string &strPrefix)
{
    std::vector<std::string> vec;
    std::istringstream iss(strText);
    std::string strLine;
    while (std::getline(iss, strLine))
        if (strLine.rfind(strPrefix, 0) == 0)
            vec.push_back(strLine);
    return vec;
}

/* Module names in the order the platform knows them, from the running
 * process's "coresys modules" maintenance command. */
std::vector<std::string> RunningModules(const TestRoot &stRoot)
{
    TestProcess stMt({TestBinary("tools/nvrmt"), "--root", stRoot.Dir(), "run", "coresys", "modules"},
                     stRoot.Dir());
    int s32Code = -1;
    if (!stMt.Wait(kTestProcessWaitMs, &s32Code) || s32Code != 0)
        return {};
    std::vector<std::string> vec;
    std::istringstream iss(stMt.Stdout());
    std::string strHandle, strId, strName;
    std::string strLine;
    while (std::getline(iss, strLine)) {
        std::istringstream issLine(strLine);
        if (issLine >> strHandle >> strId >> strName && strHandle != "Handle")
            vec.push_back(strName);
    }
    return vec;
}

std::string ReadProcLimits(pid_t pid)
{
    std::ifstream ifs("/proc/" + std::to_string(pid) + "/limits");
    std::stringstream ss;
    ss << ifs.rdbuf();
    return ss.str();
}

bool FileExists(const std::string &strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0;
}

TEST(Startup, StartsEveryModuleInOrderAndWritesThePortFile)
{
    TestRoot stRoot(gvecBoard);
    stRoot.WriteFile("/var/tmp/.keep", "");
    std::vector<uint16_t> vecPorts = stRoot.WriteFactoryPorts();
    TestProcess stProc({TestBinary("src/nvrcore"), "--root", stRoot.Dir()}, stRoot.Dir());
    std::vector<std::string> vecRunning;
    ASSERT_TRUE(stProc.WaitFor(
        [&] {
            vecRunning = RunningModules(stRoot);
            return !vecRunning.empty() && vecRunning.back() == "core_ready";
        },
        30000))
        << stProc.Stdout() << stProc.Stderr();

    std::vector<std::string> vecReg, vecStart;
    for (const char *psz : gapszTable) {
        vecReg.push_back(std::string("Register module ") + psz + " 0s");
        vecStart.push_back(std::string("[CORE] Start ") + psz + " module ok...");
    }
    std::string strOut = stProc.Stdout();
    EXPECT_EQ(vecReg, LinesWith(strOut, "Register module "));
    EXPECT_EQ(vecStart, LinesWith(strOut, "[CORE] Start "));

    char szWant[200];
    snprintf(szWant, sizeof(szWant), "http=%u\nhttps=%u\nmedia=%u\nonvif=%u\nrtsp=%u\nsdk=%u\n", vecPorts[0],
             vecPorts[4], vecPorts[2], vecPorts[5], vecPorts[1], vecPorts[3]);
    EXPECT_EQ(szWant, stRoot.ReadFile("/var/tmp/port.cfg"));
    EXPECT_NE(std::string::npos, stRoot.ReadFile("/var/log/core.log").find("----------------Core Start----------------"));
    EXPECT_TRUE(stProc.Running());
    /* The logs hold user names and client addresses. */
    for (const char *pszLog : {"/var/log/core.log", "/var/log/oag.log"}) {
        struct stat st;
        ASSERT_EQ(0, stat(stRoot.Path(pszLog).c_str(), &st)) << pszLog;
        EXPECT_EQ(0640u, st.st_mode & 0777u) << pszLog;
    }

    /* Descriptor modules come after the table, from the list head. */
    std::vector<std::string> vecWant = TableModulesRunning();
    for (const char *psz : {"sgs_dsm", "sgs_dim", "sgs_ctrl", "ons", "ga", "fwd", "anr", "smart", "core_ready"})
        vecWant.push_back(psz);
    EXPECT_EQ(vecWant, vecRunning);

    /* The device side's module carries the SIP stack list (empty: no
     * stack yet). */
    for (const char *pszCmd : {"sip-stack-list", "no-such-command"}) {
        TestProcess stMt({TestBinary("tools/nvrmt"), "--root", stRoot.Dir(), "run", "sgs_ctrl", pszCmd}, stRoot.Dir());
        int s32Code = -1;
        ASSERT_TRUE(stMt.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ(strcmp(pszCmd, "sip-stack-list") == 0, s32Code == 0) << pszCmd << ": " << stMt.Stdout() << stMt.Stderr();
    }
}

TEST(Startup, DescriptorModulesFollowTheBoardsFeatures)
{
    /* No feature: only the three modules without one come up; HTTPS off
     * writes 0 whatever its port. */
    TestRoot stRoot({"digital_channels=16", "features="});
    stRoot.WriteFile("/var/tmp/.keep", "");
    std::vector<uint16_t> vecPorts = stRoot.WriteFactoryPorts("104.0.u32=0\n");
    TestProcess stProc({TestBinary("src/nvrcore"), "--root", stRoot.Dir()}, stRoot.Dir());
    std::vector<std::string> vecRunning;
    ASSERT_TRUE(stProc.WaitFor(
        [&] {
            vecRunning = RunningModules(stRoot);
            return !vecRunning.empty() && vecRunning.back() == "core_ready";
        },
        30000))
        << stProc.Stdout() << stProc.Stderr();
    std::vector<std::string> vecWant = TableModulesRunning();
    for (const char *psz : {"sgs_dsm", "sgs_dim", "ons", "core_ready"})
        vecWant.push_back(psz);
    EXPECT_EQ(vecWant, vecRunning);
    std::string strPortFile = stRoot.ReadFile("/var/tmp/port.cfg");
    EXPECT_NE(std::string::npos, strPortFile.find("\nhttps=0\n")) << strPortFile;
    EXPECT_NE(std::string::npos, strPortFile.find("\nsdk=" + std::to_string(vecPorts[3]) + "\n")) << strPortFile;
}

TEST(Startup, MoreThanSixtyFourChannelsRaiseTheDescriptorLimit)
{
    struct Case {
        const char *pszDigital;
        bool bRaised;
    };
    for (const Case &stCase : {Case{"digital_channels=64", false}, Case{"digital_channels=65", true}}) {
        SCOPED_TRACE(stCase.pszDigital);
        TestRoot stRoot({"analog_channels=0", stCase.pszDigital});
        stRoot.WriteFile("/var/tmp/.keep", "");
        stRoot.WriteFactoryPorts();
        /* A low limit to start from, so a raise is visible. */
        TestProcess stProc({"/usr/bin/prlimit", "--nofile=512:4096", TestBinary("src/nvrcore"), "--root", stRoot.Dir()},
                           stRoot.Dir());
        ASSERT_TRUE(stProc.WaitFor([&] { return !RunningModules(stRoot).empty(); }, 30000))
            << stProc.Stdout() << stProc.Stderr();
        std::string strLimits = ReadProcLimits(stProc.Pid());
        EXPECT_EQ(stCase.bRaised, strLimits.find("Max open files            2048") != std::string::npos)
            << strLimits;
    }
}

TEST(Startup, DriverFailureExits112BeforeAnyLog)
{
    std::vector<std::string> vecBoard = gvecBoard;
    vecBoard.push_back("drv_init_fail=7");
    TestRoot stRoot(vecBoard);
    TestProcess stProc({TestBinary("src/nvrcore"), "--root", stRoot.Dir()}, stRoot.Dir());
    int s32Code = -1;
    ASSERT_TRUE(stProc.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(112, s32Code);
    EXPECT_NE(std::string::npos, stProc.Stdout().find("######DRV Init Failed, error=7!!!"));
    EXPECT_FALSE(FileExists(stRoot.Path("/var/log/core.log")));
    EXPECT_FALSE(FileExists(stRoot.Path("/var/log/oag.log")));
}

TEST(Startup, BoardCountsOutsideTheirRangeStopWithOneLine)
{
    uint32_t u32Num = 0;
    const SYS_BOARD_LIMIT_S *pastLim = SYS_BoardLimits(&u32Num);
    for (uint32_t i = 0; i < u32Num; ++i) {
        const std::string strKey = pastLim[i].pszKey;
        for (const std::string &strVal : {std::to_string(pastLim[i].s64Max + 1), std::string("100000000000")}) {
            SCOPED_TRACE(strKey + "=" + strVal);
            std::vector<std::string> vecBoard = gvecBoard;
            vecBoard.push_back(strKey + "=" + strVal);
            TestRoot stRoot(vecBoard);
            stRoot.WriteFile("/var/tmp/.keep", "");
            TestProcess stProc({TestBinary("src/nvrcore"), "--root", stRoot.Dir()}, stRoot.Dir());
            int s32Code = -1;
            ASSERT_TRUE(stProc.Wait(kTestProcessWaitMs, &s32Code));
            EXPECT_EQ(102, s32Code);
            EXPECT_EQ("nvrcore: board profile: " + strKey + " is out of range; allowed " +
                          std::to_string(pastLim[i].s64Min) + ".." + std::to_string(pastLim[i].s64Max) + "\n",
                      stProc.Stderr());
            /* Stopped before anything started: not even the logs. */
            EXPECT_FALSE(FileExists(stRoot.Path("/var/log/core.log")));
        }
    }
}

TEST(Startup, EveryCountAtTheTopOfItsRangeStarts)
{
    uint32_t u32Num = 0;
    const SYS_BOARD_LIMIT_S *pastLim = SYS_BoardLimits(&u32Num);
    std::vector<std::string> vecBoard = {"features=1,3,5,9,18"};
    for (uint32_t i = 0; i < u32Num; ++i)
        vecBoard.push_back(std::string(pastLim[i].pszKey) + "=" + std::to_string(pastLim[i].s64Max));
    TestRoot stRoot(vecBoard);
    stRoot.WriteFile("/var/tmp/.keep", "");
    TestInstallPtzTemplates(stRoot);
    stRoot.WriteFactoryPorts();
    TestProcess stProc({TestBinary("src/nvrcore"), "--root", stRoot.Dir()}, stRoot.Dir());
    ASSERT_TRUE(stProc.WaitFor(
        [&] {
            std::vector<std::string> vec = RunningModules(stRoot);
            return !vec.empty() && vec.back() == "core_ready";
        },
        60000))
        << stProc.Stdout() << stProc.Stderr();
    EXPECT_TRUE(stProc.Running());
}

} // namespace
