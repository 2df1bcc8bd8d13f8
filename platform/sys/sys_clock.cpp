/*
 * The platform clock. Monotonic time is kept as a piecewise function: at
 * every mode switch the current value is frozen into a base and the new mode
 * counts on from there, so it never steps back. Time of day follows the host
 * clock plus an offset in real mode, and follows platform monotonic time in
 * the other modes (a virtual day passes only when the test advances it).
 *
 * Waiters register their condition variable while they wait; advancing
 * virtual time or switching mode notifies them. Because the clock cannot take
 * the caller's mutex (lock order), a notify can slip into the instant between
 * a waiter's registration and its block; a short real-time slice in virtual
 * mode bounds that rare case, so no waiter is left asleep. Each call blocks
 * once and returns; callers loop on their predicate.
 */
#include "platform/sys/sys_clock.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <list>

namespace {

using HostMono = std::chrono::steady_clock;
using HostReal = std::chrono::system_clock;

/* Real-time cap of one block inside SYS_ClockWaitUntil: a virtual waiter
 * looks again at least this often; a real or scaled one re-reads the mode. */
constexpr auto kVirtualSliceMs = std::chrono::milliseconds(20);
constexpr auto kRealSliceMs = std::chrono::milliseconds(1000);

struct ClockWaiter {
    std::condition_variable *pCv;
    uint64_t u64DeadlineUs;
};

struct ClockState {
    std::mutex mtx; /* guards every member below */
    bool bInit = false;
    SYS_CLOCK_MODE_E enMode = SYS_CLOCK_REAL;
    uint32_t u32Scale = 1;
    /* Platform monotonic time at the last switch, and the host time then. */
    uint64_t u64BaseUs = 0;
    HostMono::time_point tpAnchor{};
    /* Virtual mode: time advanced since the switch. */
    uint64_t u64VirtUs = 0;
    /* Real mode: recorder time of day minus host time of day. */
    int64_t s64OffsetUs = 0;
    /* Other modes: time of day at platform monotonic u64TodMonoUs. */
    int64_t s64TodUs = 0;
    uint64_t u64TodMonoUs = 0;
    std::list<ClockWaiter> lstWaiters;
};

/* Never destroyed: platform threads (timers, dispatchers) may still wait on
 * the clock while the process exits. */
ClockState &ClockGet()
{
    static ClockState *s_pstClock = new ClockState;
    return *s_pstClock;
}

int64_t HostRealUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(HostReal::now().time_since_epoch()).count();
}

/* Platform monotonic time; state lock held. */
uint64_t MonoUsLocked(ClockState &st)
{
    switch (st.enMode) {
    case SYS_CLOCK_VIRTUAL:
        return st.u64BaseUs + st.u64VirtUs;
    case SYS_CLOCK_SCALED:
    case SYS_CLOCK_REAL: {
        auto d = std::chrono::duration_cast<std::chrono::microseconds>(HostMono::now() - st.tpAnchor).count();
        uint64_t u64Elapsed = d > 0 ? static_cast<uint64_t>(d) : 0;
        uint64_t u64Scale = st.enMode == SYS_CLOCK_SCALED ? st.u32Scale : 1;
        return st.u64BaseUs + u64Elapsed * u64Scale;
    }
    }
    return st.u64BaseUs;
}

int64_t RealUsLocked(ClockState &st)
{
    if (st.enMode == SYS_CLOCK_REAL)
        return HostRealUs() + st.s64OffsetUs;
    return st.s64TodUs + static_cast<int64_t>(MonoUsLocked(st) - st.u64TodMonoUs);
}

void SwitchLocked(ClockState &st, SYS_CLOCK_MODE_E enMode, uint32_t u32Scale)
{
    int64_t s64Tod = st.bInit ? RealUsLocked(st) : HostRealUs();
    uint64_t u64Now = st.bInit ? MonoUsLocked(st) : 0;
    st.u64BaseUs = u64Now;
    st.tpAnchor = HostMono::now();
    st.u64VirtUs = 0;
    st.enMode = enMode;
    st.u32Scale = std::max<uint32_t>(u32Scale, 1);
    st.s64OffsetUs = s64Tod - HostRealUs();
    st.s64TodUs = s64Tod;
    st.u64TodMonoUs = u64Now;
    for (auto &w : st.lstWaiters)
        w.pCv->notify_all();
}

/* First use: the mode may come from NVR_CLOCK ("virtual" or "scale:<N>"). */
ClockState &ClockLocked(std::unique_lock<std::mutex> &lk)
{
    ClockState &st = ClockGet();
    lk = std::unique_lock<std::mutex>(st.mtx);
    if (!st.bInit) {
        SYS_CLOCK_MODE_E enMode = SYS_CLOCK_REAL;
        uint32_t u32Scale = 1;
        const char *pszEnv = getenv("NVR_CLOCK");
        if (pszEnv != nullptr && strcmp(pszEnv, "virtual") == 0) {
            enMode = SYS_CLOCK_VIRTUAL;
        } else if (pszEnv != nullptr && strncmp(pszEnv, "scale:", 6) == 0) {
            char *pszEnd = nullptr;
            unsigned long ulScale = strtoul(pszEnv + 6, &pszEnd, 10);
            if (pszEnd != pszEnv + 6 && *pszEnd == '\0' && ulScale >= 1 && ulScale <= 1000000) {
                enMode = SYS_CLOCK_SCALED;
                u32Scale = static_cast<uint32_t>(ulScale);
            }
        }
        SwitchLocked(st, enMode, u32Scale);
        st.bInit = true;
    }
    return st;
}

} // namespace

void SYS_ClockSetMode(SYS_CLOCK_MODE_E enMode, uint32_t u32Scale)
{
    std::unique_lock<std::mutex> lk;
    ClockState &st = ClockLocked(lk);
    SwitchLocked(st, enMode, enMode == SYS_CLOCK_SCALED ? u32Scale : 1);
}

SYS_CLOCK_MODE_E SYS_ClockGetMode()
{
    std::unique_lock<std::mutex> lk;
    return ClockLocked(lk).enMode;
}

uint32_t SYS_ClockGetScale()
{
    std::unique_lock<std::mutex> lk;
    ClockState &st = ClockLocked(lk);
    return st.enMode == SYS_CLOCK_SCALED ? st.u32Scale : 1;
}

uint64_t SYS_ClockMonoUs()
{
    std::unique_lock<std::mutex> lk;
    return MonoUsLocked(ClockLocked(lk));
}

uint64_t SYS_ClockMonoMs()
{
    return SYS_ClockMonoUs() / 1000;
}

int64_t SYS_ClockRealTimeUs()
{
    std::unique_lock<std::mutex> lk;
    return RealUsLocked(ClockLocked(lk));
}

int64_t SYS_ClockRealTimeSec()
{
    int64_t s64Us = SYS_ClockRealTimeUs();
    /* Floor, so times before 1970 still fall into the right second. */
    return s64Us >= 0 ? s64Us / 1000000 : -((-s64Us + 999999) / 1000000);
}

void SYS_ClockSetRealTime(int64_t s64Sec)
{
    SYS_ClockSetRealTimeUs(s64Sec * 1000000);
}

void SYS_ClockSetRealTimeUs(int64_t s64Us)
{
    std::unique_lock<std::mutex> lk;
    ClockState &st = ClockLocked(lk);
    if (st.enMode == SYS_CLOCK_REAL) {
        st.s64OffsetUs = s64Us - HostRealUs();
    } else {
        st.s64TodUs = s64Us;
        st.u64TodMonoUs = MonoUsLocked(st);
    }
}

void SYS_ClockAdvance(uint64_t u64Ms)
{
    std::unique_lock<std::mutex> lk;
    ClockState &st = ClockLocked(lk);
    if (st.enMode != SYS_CLOCK_VIRTUAL)
        return;
    st.u64VirtUs += u64Ms * 1000;
    uint64_t u64Now = MonoUsLocked(st);
    for (auto &w : st.lstWaiters) {
        if (w.u64DeadlineUs <= u64Now)
            w.pCv->notify_all();
    }
}

bool SYS_ClockWaitUntil(std::condition_variable &cv, std::unique_lock<std::mutex> &lk, uint64_t u64DeadlineMs)
{
    /* A far deadline ("forever") saturates instead of wrapping. */
    const uint64_t u64DeadlineUs = u64DeadlineMs > UINT64_MAX / 1000 ? UINT64_MAX : u64DeadlineMs * 1000;
    std::list<ClockWaiter>::iterator itSelf;
    std::chrono::microseconds usBlock{};
    {
        std::unique_lock<std::mutex> lkClock;
        ClockState &st = ClockLocked(lkClock);
        uint64_t u64Now = MonoUsLocked(st);
        if (u64Now >= u64DeadlineUs)
            return true;
        uint64_t u64Left = u64DeadlineUs - u64Now;
        switch (st.enMode) {
        case SYS_CLOCK_VIRTUAL:
            usBlock = kVirtualSliceMs;
            break;
        case SYS_CLOCK_SCALED:
            usBlock = std::chrono::microseconds((u64Left + st.u32Scale - 1) / st.u32Scale);
            break;
        case SYS_CLOCK_REAL:
            usBlock = std::chrono::microseconds(u64Left);
            break;
        }
        usBlock = std::min<std::chrono::microseconds>(usBlock, kRealSliceMs);
        itSelf = st.lstWaiters.insert(st.lstWaiters.end(), ClockWaiter{&cv, u64DeadlineUs});
    }
    /* One block only, whatever ends it: a slice that runs out may hide a
     * notify of the caller's that raced with it, so the caller's predicate
     * loop must look again (a spurious wake-up, as the contract allows). */
    cv.wait_for(lk, usBlock);
    std::unique_lock<std::mutex> lkClock;
    ClockState &st = ClockLocked(lkClock);
    st.lstWaiters.erase(itSelf);
    return MonoUsLocked(st) >= u64DeadlineUs;
}

uint32_t SYS_ClockWaiterCount()
{
    std::unique_lock<std::mutex> lk;
    return static_cast<uint32_t>(ClockLocked(lk).lstWaiters.size());
}

uint32_t SYS_ClockDueCount()
{
    std::unique_lock<std::mutex> lk;
    ClockState &st = ClockLocked(lk);
    const uint64_t u64Now = MonoUsLocked(st);
    return static_cast<uint32_t>(std::count_if(st.lstWaiters.begin(), st.lstWaiters.end(),
                                               [&](const ClockWaiter &w) { return w.u64DeadlineUs <= u64Now; }));
}

void SYS_ClockSleepMs(uint32_t u32Ms)
{
    std::mutex mtx;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lk(mtx);
    uint64_t u64Deadline = SYS_ClockMonoMs() + u32Ms;
    while (!SYS_ClockWaitUntil(cv, lk, u64Deadline)) {
    }
}
