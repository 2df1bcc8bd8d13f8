/*
 * The platform clock: the one source of time of day, monotonic time, timer
 * expiry and time-outs for the whole process.
 *
 * Three modes:
 *   real     - the host clocks; time of day carries the recorder's offset.
 *   scaled   - real time multiplied by a factor (tests run a 24 s time-out
 *              in a fraction of a second without changing the code path).
 *   virtual  - time moves only when SYS_ClockAdvance() is called.
 *
 * Setting the recorder's time (SYS_ClockSetRealTime) changes an offset kept
 * here; the host clock is never touched.
 *
 * All functions are thread-safe.
 */
#ifndef NVR_PLATFORM_SYS_CLOCK_H
#define NVR_PLATFORM_SYS_CLOCK_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

enum SYS_CLOCK_MODE_E : uint32_t {
    SYS_CLOCK_REAL = 0,
    SYS_CLOCK_SCALED = 1,
    SYS_CLOCK_VIRTUAL = 2,
};

/* Switch mode. Monotonic time never goes backwards across a switch.
 * u32Scale is the speed-up factor for SYS_CLOCK_SCALED (>= 1). */
void SYS_ClockSetMode(SYS_CLOCK_MODE_E enMode, uint32_t u32Scale = 1);
SYS_CLOCK_MODE_E SYS_ClockGetMode();
/* Speed-up factor of the scaled mode; 1 in the other modes. */
uint32_t SYS_ClockGetScale();

/* Monotonic time since an arbitrary start, in the platform's time base. */
uint64_t SYS_ClockMonoMs();
uint64_t SYS_ClockMonoUs();

/* Time of day in the platform's time base (host time + recorder offset). */
int64_t SYS_ClockRealTimeUs();
int64_t SYS_ClockRealTimeSec();

/* Set the recorder's time of day; only the offset changes. */
void SYS_ClockSetRealTime(int64_t s64Sec);
/* The same to the microsecond (an NTP answer carries sub-second time). */
void SYS_ClockSetRealTimeUs(int64_t s64Us);

/* Virtual mode only: move time forward and wake every waiter whose deadline
 * has passed. Ignored in the other modes. */
void SYS_ClockAdvance(uint64_t u64Ms);

/* Wait on cv (lk held) until notified or until monotonic time reaches
 * u64DeadlineMs in the platform time base. Spurious wake-ups are possible,
 * as with any condition variable (the clock ends a block at least once a
 * second, in virtual mode every few milliseconds); callers loop on their
 * predicate. Returns true when the deadline has passed. */
bool SYS_ClockWaitUntil(std::condition_variable &cv, std::unique_lock<std::mutex> &lk,
                        uint64_t u64DeadlineMs);

/* Tests: how many threads are blocked in SYS_ClockWaitUntil right now, so a
 * test can advance virtual time only once a waiter has taken its deadline. */
uint32_t SYS_ClockWaiterCount();

/* Tests: how many of them have a deadline that has passed, i.e. were woken
 * by an advance and have not run yet; 0 once every thread whose time came
 * has taken its turn. */
uint32_t SYS_ClockDueCount();

/* Sleep for u32Ms of platform time (a virtual sleep returns once another
 * thread advanced the clock far enough). */
void SYS_ClockSleepMs(uint32_t u32Ms);

#endif
