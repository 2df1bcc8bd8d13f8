/*
 * The real nvrcore binary started on a temporary root.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_process.h"
#include "tests/support/test_root.h"

namespace {

const std::vector<std::string> gvecBoard = {
    "analog_channels=0", "digital_channels=16", "alarm_in=4", "alarm_out=2", "nics=1",
    "features=1,3,5,9,18",
};

const char *const gapszTable[] = {"net",  "conf", "adapter", "stor", "alarm",    "linkage", "media",
                                  "plan", "rm",   "user",    "vod",  "ptz",      "snap",    "spnp",
                                  "serial", "oag_ctrl", "oag_mgr", "oag_common", "mt"};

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

bool FileExists(const std::string &strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0;
}

TEST(Startup, StartsEveryModuleInOrderAndWritesThePortFile)
{
    TestRoot stRoot(gvecBoard);
    stRoot.WriteFile("/var/tmp/.keep", "");
    TestProcess stProc({TestBinary("src/nvrcore"), "--root", stRoot.Dir()}, stRoot.Dir());
    ASSERT_TRUE(stProc.WaitFor([&] { return stProc.Stdout().find("[CORE] Start mt module ok...") != std::string::npos; },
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

    EXPECT_EQ("http=80\nhttps=443\nmedia=7070\nonvif=82\nrtsp=554\nsdk=6060\n", stRoot.ReadFile("/var/tmp/port.cfg"));
    EXPECT_NE(std::string::npos, stRoot.ReadFile("/var/log/core.log").find("----------------Core Start----------------"));
    EXPECT_TRUE(stProc.Running());
}

TEST(Startup, DriverFailureExits112BeforeAnyLog)
{
    std::vector<std::string> vecBoard = gvecBoard;
    vecBoard.push_back("drv_init_fail=7");
    TestRoot stRoot(vecBoard);
    TestProcess stProc({TestBinary("src/nvrcore"), "--root", stRoot.Dir()}, stRoot.Dir());
    int s32Code = -1;
    ASSERT_TRUE(stProc.Wait(20000, &s32Code));
    EXPECT_EQ(112, s32Code);
    EXPECT_NE(std::string::npos, stProc.Stdout().find("######DRV Init Failed, error=7!!!"));
    EXPECT_FALSE(FileExists(stRoot.Path("/var/log/core.log")));
    EXPECT_FALSE(FileExists(stRoot.Path("/var/log/oag.log")));
}

} // namespace
