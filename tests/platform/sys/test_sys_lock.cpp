#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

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

/* The pid of a process that has ended (and was reaped). */
pid_t DeadPid()
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    int s32Status = 0;
    (void)waitpid(pid, &s32Status, 0);
    return pid;
}

/* A lock another process holds refuses the start (after it tried again a
 * while) and says whose it is, as far as its file tells: a pid only while
 * that process lives, since the file keeps the pid of a recorder that died
 * and a probe that holds the lock writes none. */
TEST(SysRootLock, AHeldLockRefusesAndNamesOnlyALivingHolder)
{
    struct Case {
        std::string strContent;
        std::string strSaid;
    };
    const std::string strSelf = std::to_string(getpid());
    const Case astCases[] = {
        {strSelf + "\n", "nvrcore (pid " + strSelf + ") already runs on this root ("},
        {std::to_string(DeadPid()) + "\n", "nvrcore already runs on this root ("},
        /* taken, its pid not written yet */
        {"", "nvrcore already runs on this root ("},
        {"garbage\n", "nvrcore already runs on this root ("},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.strContent);
        TestRoot stRoot;
        HeldLock stHeld(stRoot, stCase.strContent);
        ASSERT_TRUE(stHeld.Held());
        std::string strWhy;
        EXPECT_EQ(112u, SYS_RootLock(&strWhy));
        EXPECT_EQ(stCase.strSaid + stRoot.Dir() + "); this start changed nothing", strWhy);
        EXPECT_EQ(stCase.strContent, stRoot.ReadFile(SYS_ROOT_LOCK_FILE)) << "the holder's file is left alone";
    }
}

/* Whoever only tests the lock holds it for an instant: a start in that
 * instant takes it once the probe let go, and writes its own pid over the
 * dead recorder's. Cases: held when the start comes and let go soon after
 * (a start that gave up at once would refuse here every time), and probed
 * in a loop throughout. */
TEST(SysRootLock, AStartTakesALockAProbeHoldsForAnInstant)
{
    for (const bool bLoop : {false, true}) {
        SCOPED_TRACE(bLoop ? "probed in a loop" : "held, then let go");
        TestRoot stRoot;
        const std::string strDead = std::to_string(DeadPid()) + "\n";
        auto pHeld = std::make_unique<HeldLock>(stRoot, strDead);
        ASSERT_TRUE(pHeld->Held());
        std::atomic<bool> bStop{false};
        std::thread thProbe([&] {
            if (!bLoop) {
                /* The instant of a probe, on host time: nothing here waits
                 * for a time-out. */
                (void)poll(nullptr, 0, 50);
                pHeld.reset();
                return;
            }
            pHeld.reset();
            while (!bStop) {
                const int s32Fd = open(stRoot.Path(SYS_ROOT_LOCK_FILE).c_str(), O_RDONLY | O_CLOEXEC);
                if (s32Fd >= 0 && flock(s32Fd, LOCK_EX | LOCK_NB) == 0)
                    (void)flock(s32Fd, LOCK_UN);
                if (s32Fd >= 0)
                    close(s32Fd);
            }
        });
        std::string strWhy;
        const uint32_t u32Ret = SYS_RootLock(&strWhy);
        bStop = true;
        thProbe.join();
        ASSERT_EQ(0u, u32Ret) << strWhy;
        EXPECT_EQ(std::to_string(getpid()) + "\n", stRoot.ReadFile(SYS_ROOT_LOCK_FILE));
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
        /* Held now: another taker (flock(1), say) is refused. */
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
