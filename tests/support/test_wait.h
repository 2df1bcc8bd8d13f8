/*
 * How long a test waits for something that must happen, and the wait for a
 * server's loopback port. A passing test never waits this long; the margin
 * is for loaded 2-core machines running the sanitizers. A check that
 * something does NOT happen passes its own short wait.
 */
#ifndef NVR_TESTS_SUPPORT_TEST_WAIT_H
#define NVR_TESTS_SUPPORT_TEST_WAIT_H

#include <cstdint>

inline constexpr uint32_t kTestWaitMs = 15000;
/* A process the test starts and waits out (the recorder's start-up or its
 * refusal to start, a tool, a Python script): only a hang waits this long.
 * On a loaded machine a sanitizer build's start, or any process's first
 * read of its files from a busy disk, can take many times its usual. */
inline constexpr uint32_t kTestProcessWaitMs = 120000;

/* A TCP socket connected to loopback port u16Port, waiting up to u32Ms (real
 * time) for a server that opens its port after its start; -1 when none
 * listened by then. The caller closes it. */
int TestConnectLoopback(uint16_t u16Port, uint32_t u32Ms);

#endif
