/*
 * Keeps the virtual platform clock moving (10 ms every 2 ms of real time)
 * while code under test waits on it for real network answers (ARP, echo).
 * A hold condition stops it while true: a request the test itself answers
 * must not time out while a loaded machine keeps the test thread away.
 * It also stops while the code under test waits for a tool it runs: the
 * run's time-out is platform time, and a process a busy machine is slow to
 * start is not a hung one.
 */
#ifndef NVR_TESTS_SUPPORT_CLOCK_RUNNER_H
#define NVR_TESTS_SUPPORT_CLOCK_RUNNER_H

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_run.h"

class ClockRunner {
public:
    ClockRunner() = default;
    ~ClockRunner() { Stop(); }
    ClockRunner(const ClockRunner &) = delete;
    ClockRunner &operator=(const ClockRunner &) = delete;

    void Start(std::function<bool()> fnHold = {})
    {
        Stop();
        m_bRun = true;
        m_th = std::thread([this, fnHold] {
            while (m_bRun) {
                if (SYS_RunWaiting() == 0 && (!fnHold || !fnHold()))
                    SYS_ClockAdvance(10);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    void Stop()
    {
        m_bRun = false;
        if (m_th.joinable())
            m_th.join();
    }

private:
    std::atomic<bool> m_bRun{false};
    std::thread m_th;
};

#endif
