/*
 * Text readers of the device IO service (any thread, no state).
 */
#ifndef NVR_ONS_ONS_DEVICEIO_H
#define NVR_ONS_ONS_DEVICEIO_H

#include <cstdint>

#include "src/vmp_msg/vmp_types.h"

/* "AlarmOutput_N" (a local output) or "AlarmOutput_DM_N" (output N of the
 * camera of mapping index M), numbers 1..255, only the first 63 characters
 * read: 0 and the output's resource code, or 102. */
uint32_t ONS_DEVICEIO_GetResCodeByRelayOutputToken(const char *pszToken, VMP_RES_CODE_S *pstCode);
/* A relay delay "PT[nH][nM][nS]" of at most 64 characters in seconds
 * (digits are not checked; saturates at 32 bits): 0 or 102. */
uint32_t ONS_DEVICEIO_ParseDuration(const char *pszText, uint32_t *pu32Sec);

#endif
