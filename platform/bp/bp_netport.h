/*
 * Small network helpers of the platform used by the service ports and the
 * bandwidth diagnosis: whether a port can be bound, and the platform
 * clock in microseconds with a matching sleep.
 */
#ifndef NVR_PLATFORM_BP_NETPORT_H
#define NVR_PLATFORM_BP_NETPORT_H

#include <cstdint>

/* Non-zero when the port can be bound on every IPv4 address for the
 * protocol (1 TCP, 0 UDP); the probe socket is closed again at once. */
uint32_t BP_CheckNetPortUsage(uint32_t u32Proto, uint16_t u16Port);

/* Monotonic microseconds of the platform clock (virtual in tests). */
uint64_t BP_GetMonotonicTimeMicroSec();
/* Sleeps u64Us of platform time (a virtual sleep returns once the clock
 * was advanced far enough, in whole milliseconds). */
void BP_SleepMicroSec(uint64_t u64Us);

#endif
