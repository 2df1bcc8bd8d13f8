/*
 * Retries a TCP connect to loopback about every millisecond until it succeeds or the time is up,
 * with a new socket for each attempt.
 */
#include "tests/support/test_wait.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

int TestConnectLoopback(uint16_t u16Port, uint32_t u32Ms)
{
    struct sockaddr_in stAddr = {};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(u16Port);
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(u32Ms);
    for (;;) {
        /* a socket whose connect failed is not tried again */
        const int s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s32Fd < 0)
            return -1;
        if (connect(s32Fd, reinterpret_cast<struct sockaddr *>(&stAddr), sizeof(stAddr)) == 0)
            return s32Fd;
        close(s32Fd);
        // Checked after the attempt, so even a wait of 0 tries once. The steady clock keeps the
        // limit independent of changes to the system time.
        if (std::chrono::steady_clock::now() > tEnd)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
