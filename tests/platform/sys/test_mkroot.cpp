/*
 * Builds a box with tools/mkroot.sh in a temporary directory and checks what the script leaves
 * there. One test points the sys layer at the box, so that the board profile is read and tools are
 * run from it, then compares the tools' log with the calls made. The other runs the script again
 * over edited files and compares snapshots of the whole tree. Both need Mkroot() to finish before
 * they touch the box.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sys/sys_board.h"
#include "platform/sys/sys_path.h"
#include "platform/sys/sys_run.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/test_wait.h"

namespace fs = std::filesystem;

namespace {

// A file that can't be opened reads as an empty string, so a missing file and an empty one look
// the same here.
std::string Slurp(const fs::path &p)
{
    std::ifstream ifs(p, std::ios::binary);
    std::stringstream ss;
    ss << ifs.rdbuf();
    return ss.str();
}

/* The checkout: from the test environment, else the configured one
 * (__FILE__ may be relative to a directory the test does not run in). */
std::string SourceDir() { return TestSourceDir(); }

/* Every entry of a tree: kind and content (or link target). */
std::map<std::string, std::string> Snapshot(const std::string &strDir)
{
    std::map<std::string, std::string> mapTree;
    for (const auto &ent : fs::recursive_directory_iterator(strDir)) {
        std::string strRel = fs::relative(ent.path(), strDir).string();
        // The link test comes first because is_directory() follows links: a link to a directory
        // would be stored as "dir" and its target lost. Permissions go in as a decimal number, so
        // a file of mode 0755 starts with "file 493 ".
        if (ent.is_symlink())
            mapTree[strRel] = "link " + fs::read_symlink(ent.path()).string();
        else if (ent.is_directory())
            mapTree[strRel] = "dir";
        else
            mapTree[strRel] = "file " + std::to_string(static_cast<unsigned>(ent.status().permissions())) + " " +
                              Slurp(ent.path());
    }
    return mapTree;
}

/* A box made by tools/mkroot.sh inside a temporary directory. */
class MkrootTest : public ::testing::Test {
protected:
    MkrootTest() : m_strBox(m_tmp.Dir() + "/box") {}

    // A failed ASSERT returns from this helper only; the calling test records the failure and
    // carries on.
    void Mkroot()
    {
        TestProcess proc({SourceDir() + "/tools/mkroot.sh", m_strBox}, m_tmp.Dir());
        int s32Code = -1;
        ASSERT_TRUE(proc.Wait(kTestProcessWaitMs, &s32Code));
        ASSERT_EQ(s32Code, 0) << proc.Stderr();
    }

    // Must stay declared before m_strBox, whose initializer calls m_tmp.Dir().
    TestRoot m_tmp;
    std::string m_strBox;
};

TEST_F(MkrootTest, MakesABoxWhoseToolsOnlyLogTheirCalls)
{
    Mkroot();
    const char *const apszDirs[] = {"/etc/nvrcore", "/var/log", "/var/tmp", "/var/run", "/tmp", "/program/sysres"};
    for (const char *psz : apszDirs)
        EXPECT_TRUE(fs::is_directory(m_strBox + psz)) << psz;

    // The root has to be set before the load, which looks for the profile under it.
    ASSERT_EQ(SYS_SetRoot(m_strBox.c_str()), 0u);
    ASSERT_EQ(SYS_BoardLoad(), 0u);
    struct Count {
        const char *pszKey;
        int64_t s64Value;
    };
    const Count astCounts[] = {
        {"analog_channels", 0}, {"digital_channels", 16}, {"alarm_in", 4}, {"alarm_out", 2},
        {"nics", 1},            {"serial_ports", 1},      {"poe_ports", 0}, {"disks", 1},
    };
    // The fallback of -1 differs from each expected count, so a missing key can't pass for one
    // that is 0.
    for (const Count &c : astCounts)
        EXPECT_EQ(SYS_BoardGetInt(c.pszKey, -1), c.s64Value) << c.pszKey;
    EXPECT_EQ(SYS_BoardGetStr("vendor", ""), "NVR");
    EXPECT_FALSE(SYS_BoardGetStr("serial_number", "").empty());
    EXPECT_FALSE(SYS_BoardGetStr("nic0.mac", "").empty());
    const uint32_t au32Features[] = {3, 5, 9, 18};
    for (uint32_t u32Id : au32Features)
        EXPECT_TRUE(SYS_BoardHasFeature(u32Id)) << u32Id;

    /* Every tool runs from the box, by bare name, and logs its argv. */
    const char *const apszTools[] = {
        "ifconfig", "route",  "ip",     "udhcpc",  "udhcpd", "pppd",    "xl2tpd",    "iptables", "telnetd",
        "crond",    "ntpdate", "hwclock", "update", "killall", "insmod", "rmmod", "reboot.sh", "onoff.sh",
        "systemreport.sh",
    };
    std::string strExpect;
    for (const char *pszTool : apszTools) {
        SCOPED_TRACE(pszTool);
        int32_t s32Status = -1;
        // A shell in between would end the command at the semicolon; the log line shows that "x;y"
        // arrives whole.
        ASSERT_EQ(SYS_RunWait({pszTool, "-a", "two words", "x;y"}, &s32Status), 0u);
        EXPECT_TRUE(WIFEXITED(s32Status) && WEXITSTATUS(s32Status) == 0);
        strExpect += std::string(pszTool) + " -a two words x;y\n";
    }
    int32_t s32Status = -1;
    ASSERT_EQ(SYS_RunWait({"/usr/bin/reboot.sh"}, &s32Status), 0u);
    strExpect += "reboot.sh\n";
    // Compares the entire log, so an extra, missing or reordered call fails too.
    EXPECT_EQ(Slurp(m_strBox + "/var/log/tools.log"), strExpect);

    /* The host's own programs stay out of reach. */
    EXPECT_EQ(SYS_RunResolve("ls"), "");
    EXPECT_NE(SYS_RunResolve("sh"), "");
}

TEST_F(MkrootTest, RerunKeepsOperatorsEditsAndChangesNothingElse)
{
    Mkroot();
    const std::string strFactoryExample = SourceDir() + "/tools/factory.conf.example";
    if (fs::exists(strFactoryExample)) {
        EXPECT_EQ(Slurp(m_strBox + "/etc/nvrcore/factory.conf"), Slurp(strFactoryExample));
    }

    /* An operator's board, factory settings and own tool. */
    std::ofstream(m_strBox + "/etc/nvrcore/board.conf") << "digital_channels=4\n";
    std::ofstream(m_strBox + "/etc/nvrcore/factory.conf") << "edited\n";
    std::ofstream(m_strBox + "/sbin/route") << "#!/bin/sh\necho mine\n";
    std::ofstream(m_strBox + "/var/log/tools.log") << "earlier call\n";
    // Each temporary ofstream above is closed at the end of its statement, so the edits are on
    // disk before this snapshot.
    auto mapBefore = Snapshot(m_strBox);
    Mkroot();
    EXPECT_EQ(Snapshot(m_strBox), mapBefore);

    /* A stand-in that went missing comes back. */
    fs::remove(m_strBox + "/usr/sbin/iptables");
    Mkroot();
    EXPECT_EQ(Snapshot(m_strBox), mapBefore);
}

} // namespace
