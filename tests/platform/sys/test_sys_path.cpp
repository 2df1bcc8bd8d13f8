/*
 * These tests pin down how system paths are mapped below a configurable root, and which inputs are
 * refused. The root is state of the whole process: most tests work under a TestRoot directory,
 * while others set the root themselves. Mapping and joining report a refusal as an empty string,
 * whereas setting the root and making directories return a code. The last test lets threads go on
 * mapping paths while a child process exits.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/sys/sys_path.h"
#include "tests/support/test_root.h"

namespace fs = std::filesystem;

namespace {

TEST(SysPath, SystemPathsMapUnderRootAndEscapesAreRefused)
{
    TestRoot root;
    struct Case {
        const char *pszIn;
        bool bOk;
    };
    // Any ".." component is refused, even in "/a/..", which would not leave the root. Accepted
    // paths are appended unchanged, so "/a/./b" keeps its dot.
    const Case astCases[] = {
        {"/var/log/core.log", true},
        {"/", true},
        {"/a/..b/c", true},    /* "..b" is a name, not a step up */
        {"/a/b../c", true},
        {"/.../x", true},
        {"/a/./b", true},
        {"", false},
        {"var/log", false},
        {"./var", false},
        {"..", false},
        {"/..", false},
        {"/../etc/passwd", false},
        {"/a/../../etc", false},
        {"/a/..", false},
        {"/a/../b", false},
        {"/var/log/../../../etc/shadow", false},
        {"//..//etc", false},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszIn);
        std::string strOut = SYS_Path(c.pszIn);
        if (c.bOk)
            EXPECT_EQ(strOut, root.Dir() + c.pszIn);
        else
            EXPECT_EQ(strOut, "");
    }
    EXPECT_EQ(SYS_Path(nullptr), "");
}

TEST(SysPath, JoinAcceptsOnlyOneHarmlessComponent)
{
    TestRoot root;
    struct Case {
        std::string strName;
        bool bOk;
    };
    // The explicit lengths keep the NUL inside the names. Built from the bare literal, "a\0b"
    // would be just "a", a valid name.
    const Case astCases[] = {
        {"core.log", true},
        {".hidden", true},
        {"...", true},
        {"a b;c", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"../etc", false},
        {"/etc/passwd", false},
        {"x/", false},
        {std::string("a\0b", 3), false},
        {std::string("\0", 1), false},
    };
    for (const Case &c : astCases) {
        // The byte count tells names apart that print alike: the three bytes of "a\0b" show up as
        // "a" in the trace.
        SCOPED_TRACE("name of " + std::to_string(c.strName.size()) + " bytes: " + c.strName.c_str());
        std::string strOut = SYS_PathJoin("/var/log", c.strName);
        if (c.bOk)
            EXPECT_EQ(strOut, root.Dir() + "/var/log/" + c.strName);
        else
            EXPECT_EQ(strOut, "");
    }
    /* The directory itself must be a valid system path. */
    EXPECT_EQ(SYS_PathJoin("var/log", "x"), "");
    EXPECT_EQ(SYS_PathJoin("/a/../..", "x"), "");
    EXPECT_EQ(SYS_PathJoin(nullptr, "x"), "");
    // A slash at the end of the directory is not doubled in the result.
    EXPECT_EQ(SYS_PathJoin("/var/log/", "x"), root.Dir() + "/var/log/x");
    EXPECT_EQ(SYS_PathJoin("/", "x"), root.Dir() + "/x");
}

TEST(SysPath, SetRootChecksAndNormalises)
{
    struct Case {
        const char *pszRoot;
        uint32_t u32Ret;
        const char *pszExpect; /* root afterwards when accepted */
    };
    const Case astCases[] = {
        {"/tmp/nvr", 0, "/tmp/nvr"},   {"/tmp/nvr///", 0, "/tmp/nvr"}, {"/", 0, "/"},
        {"///", 0, "/"},               {"relative", 102, nullptr},     {"", 102, nullptr},
        {"/tmp/../etc", 102, nullptr}, {"/..", 102, nullptr},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszRoot);
        // Gives each case a known root to start from, so a refused value can be seen to leave the
        // previous root in place.
        ASSERT_EQ(SYS_SetRoot("/before"), 0u);
        EXPECT_EQ(SYS_SetRoot(c.pszRoot), c.u32Ret);
        EXPECT_EQ(SYS_GetRoot(), c.pszExpect != nullptr ? c.pszExpect : "/before");
    }
    EXPECT_EQ(SYS_SetRoot(nullptr), 102u);
    // With "/" as the root, paths come out as they went in, without a second leading slash.
    ASSERT_EQ(SYS_SetRoot("/"), 0u);
    EXPECT_EQ(SYS_Path("/etc/nvrcore/board.conf"), "/etc/nvrcore/board.conf");
    EXPECT_EQ(SYS_PathJoin("/var/log", "a"), "/var/log/a");
}

TEST(SysPath, MakeDirsCreatesNestedDirectoriesOnce)
{
    TestRoot root;
    std::string strDeep = SYS_Path("/var/lib/misc/deep");
    ASSERT_EQ(SYS_MakeDirs(strDeep), 0u);
    EXPECT_TRUE(fs::is_directory(strDeep));
    EXPECT_EQ(SYS_MakeDirs(strDeep), 0u); /* again: nothing to do */
    EXPECT_EQ(SYS_MakeDirs(strDeep + "/"), 0u);

    ASSERT_EQ(SYS_MakeDirs(SYS_Path("/var/private"), 0700), 0u);
    EXPECT_EQ(fs::status(SYS_Path("/var/private")).permissions() & fs::perms::all, fs::perms::owner_all);

    /* A file in the way, a relative path, a step up, nothing at all. */
    root.WriteFile("/var/file", "x");
    EXPECT_EQ(SYS_MakeDirs(SYS_Path("/var/file/sub")), 107u);
    EXPECT_EQ(SYS_MakeDirs(SYS_Path("/var/file")), 107u);
    EXPECT_EQ(SYS_MakeDirs("relative/dir"), 107u);
    // The step up must be refused before the first directory is made: the next check finds that
    // not even "a" exists.
    EXPECT_EQ(SYS_MakeDirs(root.Dir() + "/a/../../escape"), 107u);
    EXPECT_FALSE(fs::exists(root.Dir() + "/a"));
    EXPECT_EQ(SYS_MakeDirs(""), 107u);
}

/* Detached threads map paths while the process exits and its statics are
 * destroyed: the root is still there for them. */
TEST(SysPathDeathTest, ThreadsMapPathsWhileTheProcessExits)
{
    // In this style the child runs the test binary afresh up to this statement, instead of
    // carrying on from a bare fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::atomic<bool> s_bMapping{false};
            if (SYS_SetRoot("/tmp/a-root-too-long-for-the-string-itself") != 0)
                std::exit(2);
            for (int i = 0; i < 4; i++)
                std::thread([] {
                    // These threads never end, so they are still calling SYS_Path while std::exit
                    // destroys the static objects. A root string destroyed by then would be read
                    // after its memory was freed.
                    for (;;) {
                        (void)SYS_Path("/var/log/core.log");
                        // The main thread spins on this flag, so at least one thread has mapped a
                        // path before the exit begins. Exit code 2 is kept for a root that could
                        // not be set.
                        s_bMapping = true;
                    }
                }).detach();
            while (!s_bMapping) {
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
