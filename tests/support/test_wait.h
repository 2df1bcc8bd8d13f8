/*
 * How long a test waits for something that must happen. A passing test never
 * waits this long; the margin is for loaded 2-core machines running the
 * sanitizers. A check that something does NOT happen passes its own short
 * wait.
 */
#ifndef NVR_TESTS_SUPPORT_TEST_WAIT_H
#define NVR_TESTS_SUPPORT_TEST_WAIT_H

#include <cstdint>

inline constexpr uint32_t kTestWaitMs = 15000;

#endif
