/* Milliseconds of the platform clock for the camera side's bookkeeping. */
#ifndef NVR_PLATFORM_BP_TIME_H
#define NVR_PLATFORM_BP_TIME_H

#include <cstdint>

/* Monotonic milliseconds of the platform clock (virtual in tests). */
uint64_t BP_GetMilliSecTime();

#endif
