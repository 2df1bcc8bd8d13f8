/*
 * Checks how the board profile is parsed, looked up, overridden, reloaded and held to its count
 * limits. Most tests write a profile through TestRoot and read it back with the typed getters,
 * whose fallback argument tells an unusable value from a parsed one. The limits test feeds text
 * straight to SYS_BoardLoadText instead. The profile is state shared by the whole process, so each
 * test sets up its own before reading.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sys/sys_board.h"
#include "platform/sys/sys_path.h"
#include "tests/support/test_root.h"

namespace {

// Order matters for the two dup lines, where the second must win. A hash starts a comment at the
// start of a line or after a blank: "2 # trailing comment" gives 2, while "NVR#2" stays whole.
const std::vector<std::string> g_vecProfile = {
    "# board of the test",
    "",
    "   ",
    "digital_channels=8",
    "  analog_channels =  4  ",
    "alarm_in=2 # trailing comment",
    "alarm_out=3#no blank before the hash: part of the value",
    "vendor=NVR#2",
    "   # indented comment=7",
    "no_equals_line",
    "=5",
    "disks=abc",
    "slots=12abc",
    "nics=0x2",
    "bonds=99999999999999999999",
    "poe_ports=-3",
    "switch_ports= 1 2",
    "serial_ports=3\r",
    "dup=1",
    "dup=2",
    "empty=",
    "features=3, 5,9 ,18,x,",
    "serial_number = SN 0001 ",
    "mfg.REGION_CODE=EU",
};

TEST(SysBoard, ParsesProfileLines)
{
    TestRoot root(g_vecProfile);
    // No line of the profile holds -999, so getting it back means the value was refused or the key
    // not found. A negative number as such is valid, as poe_ports shows with -3.
    const int64_t s64Def = -999;
    struct IntCase {
        const char *pszKey;
        int64_t s64Expect;
    };
    const IntCase astInts[] = {
        {"digital_channels", 8},
        {"analog_channels", 4},
        {"alarm_in", 2},
        {"alarm_out", s64Def},   /* "3#no blank..." is not a number */
        {"disks", s64Def},       /* not a number */
        {"slots", s64Def},       /* trailing garbage */
        {"nics", 2},             /* hexadecimal */
        {"bonds", s64Def},       /* out of range */
        {"poe_ports", -3},
        {"switch_ports", s64Def}, /* two numbers */
        {"serial_ports", 3},     /* CRLF line end */
        {"dup", 2},              /* the later line wins */
        {"empty", s64Def},
        {"absent", s64Def},
        {"# indented comment", s64Def},
        {"", s64Def},
        {"no_equals_line", s64Def},
    };
    for (const IntCase &c : astInts) {
        SCOPED_TRACE(c.pszKey);
        EXPECT_EQ(SYS_BoardGetInt(c.pszKey, s64Def), c.s64Expect);
    }
    EXPECT_EQ(SYS_BoardGetInt(nullptr, 5), 5);

    struct StrCase {
        const char *pszKey;
        const char *pszExpect;
    };
    const StrCase astStrs[] = {
        {"vendor", "NVR#2"},
        {"alarm_out", "3#no blank before the hash: part of the value"},
        {"serial_number", "SN 0001"},
        {"mfg.REGION_CODE", "EU"},
        {"empty", ""},
        {"absent", "fallback"},
    };
    // A key with nothing after the equals sign counts as present: the string getter returns "" for
    // it, not the fallback, although the integer getter does fall back.
    for (const StrCase &c : astStrs) {
        SCOPED_TRACE(c.pszKey);
        EXPECT_EQ(SYS_BoardGetStr(c.pszKey, "fallback"), c.pszExpect);
    }
    EXPECT_TRUE(SYS_BoardHasKey("empty"));
    EXPECT_FALSE(SYS_BoardHasKey("absent"));
}

TEST(SysBoard, FeatureListMatchesWholeIds)
{
    TestRoot root(g_vecProfile);
    const uint32_t au32Listed[] = {3, 5, 9, 18};
    // Near misses for a search that compares text instead of whole items: 1 and 8 are parts of 18,
    // 35 is 3 and 5 run together, and 90 begins with 9. 0 is what a lax conversion would make of
    // "x" or of the blank after the last comma.
    const uint32_t au32NotListed[] = {0, 1, 35, 8, 19, 90};
    for (uint32_t u32Id : au32Listed)
        EXPECT_TRUE(SYS_BoardHasFeature(u32Id)) << u32Id;
    for (uint32_t u32Id : au32NotListed)
        EXPECT_FALSE(SYS_BoardHasFeature(u32Id)) << u32Id;

    SYS_BoardSet("features", "");
    EXPECT_FALSE(SYS_BoardHasFeature(3));
}

TEST(SysBoard, MissingFileLeavesDefaults)
{
    TestRoot root({"digital_channels=8"});
    // Proves that a profile was loaded, so the fallback of 16 read further down shows that the old
    // value of 8 was dropped.
    EXPECT_EQ(SYS_BoardGetInt("digital_channels", 0), 8);
    // Setting the root succeeds although nothing has been created there; the missing profile shows
    // only in the load, which returns 107.
    ASSERT_EQ(SYS_SetRoot((root.Dir() + "/nowhere").c_str()), 0u);
    EXPECT_EQ(SYS_BoardLoad(), 107u);
    EXPECT_EQ(SYS_BoardGetInt("digital_channels", 16), 16);
    EXPECT_EQ(SYS_BoardGetStr("vendor", "NVR"), "NVR");
}

TEST(SysBoard, SetOverridesUntilReloadAndRootChangeRereads)
{
    TestRoot root({"digital_channels=8"});
    SYS_BoardSet("digital_channels", "32");
    SYS_BoardSet("new_key", "v");
    EXPECT_EQ(SYS_BoardGetInt("digital_channels", 0), 32);
    EXPECT_EQ(SYS_BoardGetStr("new_key", ""), "v");
    // Overrides live in memory only. The load reads the file again, which brings back 8 and drops
    // new_key, as the file never had it.
    EXPECT_EQ(SYS_BoardLoad(), 0u);
    EXPECT_EQ(SYS_BoardGetInt("digital_channels", 0), 8);
    EXPECT_FALSE(SYS_BoardHasKey("new_key"));

    /* A second root with its own profile is read on first use after the
     * switch, without an explicit load. */
    TestRoot other({"digital_channels=64"});
    // Goes back to the first root and then to the second, so that each read follows a switch and a
    // profile kept from the previous root would show.
    ASSERT_EQ(SYS_SetRoot(root.Dir().c_str()), 0u);
    EXPECT_EQ(SYS_BoardGetInt("digital_channels", 0), 8);
    ASSERT_EQ(SYS_SetRoot(other.Dir().c_str()), 0u);
    EXPECT_EQ(SYS_BoardGetInt("digital_channels", 0), 64);
}

} // namespace

namespace {

/* Every limited count: its bounds pass, one past either bound and a value
 * that is no number stop with the key and its range. */
TEST(SysBoard, CountLimitsAcceptTheirRangeAndNameTheKeyOutsideIt)
{
    uint32_t u32Num = 0;
    const SYS_BOARD_LIMIT_S *pastLim = SYS_BoardLimits(&u32Num);
    // With an empty table the loop would check nothing and still pass.
    ASSERT_GT(u32Num, 0u);
    for (uint32_t i = 0; i < u32Num; ++i) {
        const SYS_BOARD_LIMIT_S &stLim = pastLim[i];
        const std::string strKey = stLim.pszKey;
        const std::string strRange = "; allowed " + std::to_string(stLim.s64Min) + ".." + std::to_string(stLim.s64Max);
        struct Case {
            std::string strVal;
            std::string strErr; /* empty: accepted */
        };
        // The value below the minimum may be negative: a minimum of 0 gives "-1", which must be
        // reported as out of range, not as no number. 99999999999 doesn't fit in 32 bits and would
        // be cut to 1215752191, so the comparison has to be made on the wide value. That row
        // expects each maximum to be lower.
        const Case astCases[] = {
            {std::to_string(stLim.s64Min), ""},
            {std::to_string(stLim.s64Max), ""},
            {std::to_string(stLim.s64Max + 1), "board profile: " + strKey + " is out of range" + strRange},
            {std::to_string(stLim.s64Min - 1), "board profile: " + strKey + " is out of range" + strRange},
            {"99999999999", "board profile: " + strKey + " is out of range" + strRange},
            {"12abc", "board profile: " + strKey + " is not a whole number" + strRange},
        };
        for (const Case &stCase : astCases) {
            SCOPED_TRACE(strKey + "=" + stCase.strVal);
            // Replaces the whole profile, so the bad value of the previous case is gone and one
            // limited key is set at a time.
            SYS_BoardLoadText("# profile\n" + strKey + " = " + stCase.strVal + "\nvendor=NVR\n");
            std::string strErr;
            EXPECT_EQ(stCase.strErr.empty() ? 0u : 102u, SYS_BoardCheckLimits(&strErr));
            EXPECT_EQ(stCase.strErr, strErr);
        }
    }
    /* Absent keys take the driver's defaults, which lie in range. */
    SYS_BoardLoadText("vendor=NVR\n");
    EXPECT_EQ(0u, SYS_BoardCheckLimits(nullptr));
}

} // namespace
