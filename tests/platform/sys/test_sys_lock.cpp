#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/sys/sys_lock.h"
#include "tests/support/test_root.h"

namespace {

/* The lock as another recorder holds it: an open file description of its
 * own, locked, holding what that recorder wrote. */
class HeldLock {
public:
    HeldLock(const TestRoot &stRoot, const std::string &strContent)
    {
        stRoot.WriteFile(SYS_ROOT_LOCK_FILE, strContent);
        m_s32Fd = open(stRoot.Path(SYS_ROOT_LOCK_FILE).c_str(), O_RDWR | O_CLOEXEC);
        if (m_s32Fd >= 0 && flock(m_s32Fd, LOCK_EX | LOCK_NB) != 0) {
            close(m_s32Fd);
            m_s32Fd = -1;
        }
    }
    ~HeldLock()
    {
        if (m_s32Fd >= 0)
            close(m_s32Fd);
    }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;
    bool Held() const { return m_s32Fd >= 0; }

private:
    int m_s32Fd = -1;
};

/* A lock another process holds refuses the start and says whose it is, as
 * far as its file tells. */
TEST(SysRootLock, AHeldLockRefusesAndNamesItsHolder)
{
    struct Case {
        const char *pszContent;
        const char *pszSaid;
    };
    const Case astCases[] = {
        {"4242\n", "nvrcore (pid 4242) already runs on this root ("},
        /* taken, its pid not written yet */
        {"", "nvrcore already runs on this root ("},
        {"garbage\n", "nvrcore already runs on this root ("},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszContent);
        TestRoot stRoot;
        HeldLock stHeld(stRoot, stCase.pszContent);
        ASSERT_TRUE(stHeld.Held());
        std::string strWhy;
        EXPECT_EQ(112u, SYS_RootLock(&strWhy));
        EXPECT_EQ(std::string(stCase.pszSaid) + stRoot.Dir() + "); this start changed nothing", strWhy);
        EXPECT_EQ(stCase.pszContent, stRoot.ReadFile(SYS_ROOT_LOCK_FILE)) << "the holder's file is left alone";
    }
}

/* A free lock is taken (its directory made on a root that lacks it) and
 * names this process; a lock file that is a link is not followed. */
TEST(SysRootLock, AFreeLockIsTakenAndALinkIsNotFollowed)
{
    {
        TestRoot stRoot;
        std::string strWhy;
        ASSERT_EQ(0u, SYS_RootLock(&strWhy)) << strWhy;
        EXPECT_EQ(std::to_string(getpid()) + "\n", stRoot.ReadFile(SYS_ROOT_LOCK_FILE));
        /* Held now: another taker (flock(1), as the start scripts test it) is refused. */
        const int s32Fd = open(stRoot.Path(SYS_ROOT_LOCK_FILE).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_LE(0, s32Fd);
        EXPECT_NE(0, flock(s32Fd, LOCK_SH | LOCK_NB));
        close(s32Fd);
    }
    TestRoot stRoot;
    stRoot.WriteFile("/elsewhere", "kept\n");
    std::filesystem::create_directories(stRoot.Path("/var/run"));
    std::filesystem::create_symlink(stRoot.Path("/elsewhere"), stRoot.Path(SYS_ROOT_LOCK_FILE));
    std::string strWhy;
    EXPECT_EQ(107u, SYS_RootLock(&strWhy));
    EXPECT_NE(std::string::npos, strWhy.find(stRoot.Path(SYS_ROOT_LOCK_FILE))) << strWhy;
    EXPECT_EQ("kept\n", stRoot.ReadFile("/elsewhere"));
}

} // namespace
