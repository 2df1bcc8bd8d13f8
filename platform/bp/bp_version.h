/*
 * The running software's version and the time since the platform started.
 * Both are thread-safe.
 */
#ifndef NVR_PLATFORM_BP_BP_VERSION_H
#define NVR_PLATFORM_BP_BP_VERSION_H

#include <cstdint>

/* 148 bytes: the version text, then the build date. */
struct __attribute__((packed)) BP_SW_VERSION_S {
    char szVersion[128];  /*   0 board profile "sw_version", NUL-terminated */
    char szBuildDate[20]; /* 128 board profile "build_date", NUL-terminated */
};
static_assert(sizeof(BP_SW_VERSION_S) == 148);

/* Fills the block (zeroed first). 0, or 101 for none. */
uint32_t BP_GetSwVersion(BP_SW_VERSION_S *pstVersion);
/* Seconds of the platform's monotonic time. 0, or 101 for none. */
uint32_t BP_Uptime(uint32_t *pu32Sec);

#endif
