/*
 * These tests drive the platform clock through its real, scaled and virtual modes and compare what
 * it reports with host time from steady_clock. Blocking waits run on helper threads, while the
 * test thread moves virtual time and watches atomic flags that the helpers set. The clock's mode
 * and time are shared by the whole process, so the fixture puts the real mode back after each of
 * its tests. The environment setting is read at first use, so that test starts a fresh probe
 * process for every case and compares its output.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_run.h"

namespace {

/* Polls a condition in real time; tests never wait on the platform clock
 * for their own bookkeeping. */
bool Eventually(const std::function<bool()> &pfnPred, int s32Ms = 5000)
{
    // The limit counts tries, not time: each sleep lasts at least 1 ms, so the default gives a
    // condition 5 s or more. The call after the loop gives it one last chance after the final
    // sleep.
    for (int i = 0; i < s32Ms; i++) {
        if (pfnPred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pfnPred();
}

/* A thread blocked in SYS_ClockWaitUntil until its deadline has passed or
 * the test pokes it. */
class Waiter {
public:
    // The thread starts in the constructor body, when all members are already initialised, so it
    // can use the mutex, the flags and the deadline straight away.
    explicit Waiter(uint64_t u64DeadlineMs) : m_u64Deadline(u64DeadlineMs)
    {
        m_th = std::thread([this] {
            std::unique_lock<std::mutex> lk(m_mtx);
            /* The usual predicate loop: a poke may come before the wait. */
            bool bDue = false;
            // Ends with bDue false if the poke came first, and with true if the wait reported the
            // deadline. A wake-up that is neither goes round again with the same absolute
            // deadline, so no waiting time is added.
            while (!m_bPoked && !bDue)
                bDue = SYS_ClockWaitUntil(m_cv, lk, m_u64Deadline);
            m_bDue = bDue;
            m_u64WokeAt = SYS_ClockMonoMs();
            // Set last, after the result and the time: whoever sees Done() return true can then
            // read the final Due() and WokeAt().
            m_bDone = true;
        });
    }
    ~Waiter()
    {
        // A virtual deadline may never come, for instance when a failed ASSERT leaves the test
        // early. Without this poke the join would then block forever.
        Poke();
        m_th.join();
    }
    void Poke()
    {
        // The flag changes under the mutex that the waiter holds while it checks it. The poke
        // therefore cannot slip in between that check and the wait and be lost.
        std::lock_guard<std::mutex> lk(m_mtx);
        m_bPoked = true;
        m_cv.notify_all();
    }
    bool Done() const { return m_bDone; }
    bool Due() const { return m_bDue; }
    uint64_t WokeAt() const { return m_u64WokeAt; }

private:
    uint64_t m_u64Deadline;
    std::mutex m_mtx;
    std::condition_variable m_cv;
    // A plain bool, so it may be touched only with m_mtx held. The results below are atomic
    // because the test thread reads them without the lock.
    bool m_bPoked = false;
    std::atomic<bool> m_bDone{false};
    std::atomic<bool> m_bDue{false};
    std::atomic<uint64_t> m_u64WokeAt{0};
    std::thread m_th;
};

class SysClockTest : public ::testing::Test {
protected:
    // Also runs after a failed ASSERT, so a test cannot leave the next one in this process on a
    // frozen or fast clock.
    void TearDown() override { SYS_ClockSetMode(SYS_CLOCK_REAL); }
};

TEST_F(SysClockTest, VirtualAdvanceWakesEachWaiterExactlyAtItsDeadline)
{
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    const uint64_t u64Start = SYS_ClockMonoMs();
    const uint64_t au64Offsets[] = {300, 700, 1000};
    std::vector<std::unique_ptr<Waiter>> vecWaiters;
    for (uint64_t u64Off : au64Offsets)
        vecWaiters.push_back(std::make_unique<Waiter>(u64Start + u64Off));

    /* Walk time up in steps, stopping one millisecond short of and then on
     * each deadline: nobody may wake early, the due one must wake now. */
    for (size_t i = 0; i < vecWaiters.size(); i++) {
        SCOPED_TRACE("deadline +" + std::to_string(au64Offsets[i]));
        // Only this thread moves the clock, so the step follows from the last deadline: 300 - 1 -
        // 0 = 299 in the first round, and 700 - 1 - 300 = 399 in the second.
        SYS_ClockAdvance(u64Start + au64Offsets[i] - 1 - SYS_ClockMonoMs());
        // Real time, during which the virtual clock stands still: a waiter woken too early gets
        // the chance to run and show it.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        for (size_t j = i; j < vecWaiters.size(); j++)
            EXPECT_FALSE(vecWaiters[j]->Done()) << "waiter " << j << " woke before its deadline";

        auto tpBefore = std::chrono::steady_clock::now();
        SYS_ClockAdvance(1);
        ASSERT_TRUE(Eventually([&] { return vecWaiters[i]->Done(); }));
        EXPECT_LT(std::chrono::steady_clock::now() - tpBefore, std::chrono::seconds(2));
        EXPECT_TRUE(vecWaiters[i]->Due());
        // Exact equality holds however late the thread gets to run, since virtual time stays at
        // the deadline until the next round advances it.
        EXPECT_EQ(vecWaiters[i]->WokeAt(), u64Start + au64Offsets[i]);
        for (size_t j = i + 1; j < vecWaiters.size(); j++)
            EXPECT_FALSE(vecWaiters[j]->Done());
    }
}

TEST_F(SysClockTest, CallerNotifyWakesVirtualWaiterBeforeDeadline)
{
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    // Nothing advances the clock in this test, so the deadline 60 s ahead cannot arrive and only
    // the poke can end the wait.
    Waiter w(SYS_ClockMonoMs() + 60000);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(w.Done());
    w.Poke();
    ASSERT_TRUE(Eventually([&] { return w.Done(); }));
    EXPECT_FALSE(w.Due());
}

TEST_F(SysClockTest, SleepReturnsOnlyOnceAnotherThreadAdvancedFarEnough)
{
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    std::atomic<bool> bSlept{false};
    std::thread th([&] {
        SYS_ClockSleepMs(5000);
        bSlept = true;
    });
    /* Advance only once the sleeper took its deadline. */
    EXPECT_TRUE(Eventually([] { return SYS_ClockWaiterCount() == 1; }));
    // The deadline is 5000 ms after the moment the sleeper registered, so this stops 1 ms short.
    // Had the clock moved before that, the deadline would lie further ahead and the last 1 ms step
    // would not reach it.
    SYS_ClockAdvance(4999);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(bSlept);
    SYS_ClockAdvance(1);
    // EXPECT rather than ASSERT, because returning here would destroy a thread that is still
    // joinable and terminate the whole test program.
    EXPECT_TRUE(Eventually([&] { return bSlept.load(); }));
    if (!bSlept)
        SYS_ClockAdvance(3600 * 1000); /* never leave the join hanging */
    th.join();
    EXPECT_EQ(SYS_ClockWaiterCount(), 0u);
}

TEST_F(SysClockTest, WaitWithPassedDeadlineReturnsAtOnceInEveryMode)
{
    const SYS_CLOCK_MODE_E aenModes[] = {SYS_CLOCK_REAL, SYS_CLOCK_SCALED, SYS_CLOCK_VIRTUAL};
    for (SYS_CLOCK_MODE_E enMode : aenModes) {
        SCOPED_TRACE(static_cast<int>(enMode));
        SYS_ClockSetMode(enMode, 10);
        std::mutex mtx;
        std::condition_variable cv;
        std::unique_lock<std::mutex> lk(mtx);
        // A deadline equal to the current time already counts as passed. In virtual mode nobody
        // advances the clock here, so a wait that blocked would never return.
        EXPECT_TRUE(SYS_ClockWaitUntil(cv, lk, SYS_ClockMonoMs()));
        EXPECT_TRUE(SYS_ClockWaitUntil(cv, lk, 0));
    }
}

TEST_F(SysClockTest, ScaledModeRunsFasterByItsFactor)
{
    SYS_ClockSetMode(SYS_CLOCK_SCALED, 1000);
    EXPECT_EQ(SYS_ClockGetMode(), SYS_CLOCK_SCALED);
    EXPECT_EQ(SYS_ClockGetScale(), 1000u);

    auto tp0 = std::chrono::steady_clock::now();
    uint64_t u64Mono0 = SYS_ClockMonoMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint64_t u64Mono1 = SYS_ClockMonoMs();
    auto msReal = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tp0);
    // The sleep of at least 20 ms lies between the two readings, so at factor 1000 they differ by
    // at least 20000 ms.
    EXPECT_GE(u64Mono1 - u64Mono0, 20u * 1000u);
    // The real span starts before the first reading and ends after the second, so it covers the
    // platform span. The cast cuts off fractions, hence the + 1: 20.7 ms becomes 20, and the limit
    // is 21000.
    EXPECT_LE(u64Mono1 - u64Mono0, static_cast<uint64_t>(msReal.count() + 1) * 1000u);

    /* A 24 s platform wait takes about 24 ms of real time. */
    std::mutex mtx;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lk(mtx);
    tp0 = std::chrono::steady_clock::now();
    uint64_t u64Deadline = SYS_ClockMonoMs() + 24000;
    // Nobody notifies this condition variable, but it may still wake spuriously. A false result
    // means the deadline is still ahead, so the wait is repeated.
    while (!SYS_ClockWaitUntil(cv, lk, u64Deadline)) {
    }
    EXPECT_GE(SYS_ClockMonoMs(), u64Deadline);
    EXPECT_LT(std::chrono::steady_clock::now() - tp0, std::chrono::seconds(2));
}

TEST_F(SysClockTest, MonotonicTimeNeverStepsBackAcrossModeSwitches)
{
    struct Step {
        SYS_CLOCK_MODE_E enMode;
        uint32_t u32Scale;
    };
    const Step astSteps[] = {
        {SYS_CLOCK_SCALED, 1000}, {SYS_CLOCK_VIRTUAL, 1}, {SYS_CLOCK_REAL, 1},
        {SYS_CLOCK_VIRTUAL, 1},   {SYS_CLOCK_SCALED, 7},  {SYS_CLOCK_REAL, 1},
    };
    uint64_t u64Last = SYS_ClockMonoUs();
    for (const Step &st : astSteps) {
        SCOPED_TRACE(static_cast<int>(st.enMode));
        // Lets a running clock gain time before the switch. At factor 1000 these 5 ms become some
        // 5000 ms of platform time, which the next mode must carry on from.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        SYS_ClockSetMode(st.enMode, st.u32Scale);
        uint64_t u64Now = SYS_ClockMonoUs();
        EXPECT_GE(u64Now, u64Last);
        if (st.enMode == SYS_CLOCK_VIRTUAL) {
            /* Frozen until advanced, then moved by exactly the step. */
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(SYS_ClockMonoUs(), u64Now);
            SYS_ClockAdvance(1234);
            EXPECT_EQ(SYS_ClockMonoUs(), u64Now + 1234000);
            // Takes the advanced time as the new baseline. Otherwise a switch that dropped the
            // 1234 ms would go unnoticed in the next step.
            u64Now = SYS_ClockMonoUs();
        }
        u64Last = u64Now;
    }
    EXPECT_GE(SYS_ClockMonoUs(), u64Last);
}

TEST_F(SysClockTest, AdvanceIsIgnoredOutsideVirtualMode)
{
    SYS_ClockSetMode(SYS_CLOCK_REAL);
    uint64_t u64Before = SYS_ClockMonoMs();
    SYS_ClockAdvance(3600 * 1000);
    // The difference is unsigned, so a clock that stepped back would wrap to a huge value and fail
    // here too.
    EXPECT_LT(SYS_ClockMonoMs() - u64Before, 1000u);
}

TEST_F(SysClockTest, SettingTimeOfDayMovesOnlyTimeOfDay)
{
    /* Virtual: exact. */
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    uint64_t u64Mono = SYS_ClockMonoMs();
    SYS_ClockSetRealTime(1000000000);
    EXPECT_EQ(SYS_ClockMonoMs(), u64Mono);
    EXPECT_EQ(SYS_ClockRealTimeSec(), 1000000000);
    SYS_ClockAdvance(5500);
    // 5500 ms after 1000000000 s is 1000000005.5 s: the seconds are cut to 1000000005, while the
    // microseconds keep the half.
    EXPECT_EQ(SYS_ClockRealTimeSec(), 1000000005);
    EXPECT_EQ(SYS_ClockRealTimeUs(), 1000000005500000);
    EXPECT_EQ(SYS_ClockMonoMs(), u64Mono + 5500);
    SYS_ClockSetRealTime(500000000); /* backwards */
    EXPECT_EQ(SYS_ClockMonoMs(), u64Mono + 5500);
    EXPECT_EQ(SYS_ClockRealTimeSec(), 500000000);

    /* Leaving virtual mode keeps the recorder's time of day. */
    SYS_ClockSetMode(SYS_CLOCK_REAL);
    EXPECT_NEAR(SYS_ClockRealTimeSec(), 500000000, 2);

    /* Real: a jump of years either way leaves monotonic time alone. */
    const int64_t as64Times[] = {946684800, 4102444800, 0};
    for (int64_t s64Time : as64Times) {
        SCOPED_TRACE(s64Time);
        uint64_t u64Before = SYS_ClockMonoUs();
        SYS_ClockSetRealTime(s64Time);
        uint64_t u64After = SYS_ClockMonoUs();
        EXPECT_GE(u64After, u64Before);
        EXPECT_LT(u64After - u64Before, 1000000u);
        EXPECT_NEAR(SYS_ClockRealTimeSec(), s64Time, 2);
    }
}

TEST_F(SysClockTest, ConcurrentAdvanceAndWaitersLoseNoWakeUp)
{
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    const uint64_t u64Start = SYS_ClockMonoMs();
    std::vector<std::unique_ptr<Waiter>> vecWaiters;
    // The deadlines run from +10 to +160 ms. The four threads below add 4 * 40 * 1 = 160 ms, so
    // the last waiter falls due exactly on the final step. A waiter that starts late finds its
    // deadline already passed and must still report it as due.
    for (uint64_t i = 1; i <= 16; i++)
        vecWaiters.push_back(std::make_unique<Waiter>(u64Start + i * 10));
    std::vector<std::thread> vecAdvancers;
    for (int t = 0; t < 4; t++) {
        vecAdvancers.emplace_back([] {
            for (int i = 0; i < 40; i++)
                SYS_ClockAdvance(1);
        });
    }
    for (auto &th : vecAdvancers)
        th.join();
    EXPECT_EQ(SYS_ClockMonoMs(), u64Start + 160);
    for (auto &w : vecWaiters) {
        ASSERT_TRUE(Eventually([&] { return w->Done(); }));
        EXPECT_TRUE(w->Due());
    }
}

TEST(SysClockEnv, ModeComesFromEnvironmentAtFirstUse)
{
    struct Case {
        const char *pszEnv;
        SYS_CLOCK_MODE_E enMode;
        uint32_t u32Scale;
    };
    const Case astCases[] = {
        {"virtual", SYS_CLOCK_VIRTUAL, 1}, {"scale:50", SYS_CLOCK_SCALED, 50}, {"scale:0", SYS_CLOCK_REAL, 1},
        {"scale:x", SYS_CLOCK_REAL, 1},    {"Virtual", SYS_CLOCK_REAL, 1},     {"", SYS_CLOCK_REAL, 1},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszEnv);
        /* The probe prints the mode its clock started in. */
        setenv("NVR_CLOCK", c.pszEnv, 1);
        int32_t s32Status = -1;
        SYS_RUN_OPT_S stOpt;
        stOpt.bCaptureOutput = true;
        uint32_t u32Ret = SYS_RunWait({SYS_CLOCK_PROBE}, &s32Status, &stOpt);
        // Cleared before the assertions, so a failing case cannot leave the setting behind for
        // later tests and their children.
        unsetenv("NVR_CLOCK");
        ASSERT_EQ(u32Ret, 0u);
        ASSERT_TRUE(WIFEXITED(s32Status) && WEXITSTATUS(s32Status) == 0);
        // For "scale:50" this expects the number of SYS_CLOCK_SCALED, a space, 50 and a newline.
        // Malformed values, a factor of 0 and different upper or lower case all expect real mode
        // at factor 1.
        EXPECT_EQ(stOpt.strOutput, std::to_string(c.enMode) + " " + std::to_string(c.u32Scale) + "\n");
    }
}

} // namespace
