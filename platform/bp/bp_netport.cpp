/*
 * Port probe and microsecond clock of the platform (bp_netport.h).
 */
#include "platform/bp/bp_netport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/sys/sys_clock.h"

uint32_t BP_CheckNetPortUsage(uint32_t u32Proto, uint16_t u16Port)
{
    const int s32Fd = socket(AF_INET, (u32Proto == 1 ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    if (s32Fd < 0)
        return 0;
    /* As a server would bind it: a port left in TIME_WAIT is usable. */
    int s32On = 1;
    // TCP alone gets SO_REUSEADDR: on Linux, UDP sockets that both set it can share a port, so a
    // UDP probe using it could report a busy port as free.
    if (u32Proto == 1)
        (void)setsockopt(s32Fd, SOL_SOCKET, SO_REUSEADDR, &s32On, sizeof(s32On));
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    stAddr.sin_port = htons(u16Port);
    const bool bFree = bind(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) == 0;
    close(s32Fd);
    return bFree ? 1u : 0u;
}

uint64_t BP_GetMonotonicTimeMicroSec()
{
    return SYS_ClockMonoUs();
}

void BP_SleepMicroSec(uint64_t u64Us)
{
    if (u64Us == 0)
        return;
    if (SYS_ClockGetMode() == SYS_CLOCK_VIRTUAL) {
        // Rounds up so the sleep is not cut short: 1500 us becomes 2 ms, and 1 us becomes 1 ms
        // rather than 0.
        SYS_ClockSleepMs(static_cast<uint32_t>((u64Us + 999) / 1000));
        return;
    }
    // Turns platform time into host time: at scale 10, 5000 us takes 500 us.
    std::this_thread::sleep_for(std::chrono::microseconds(u64Us / SYS_ClockGetScale()));
}
