/*
 * ONVIF time texts (xsd:duration, xsd:dateTime) and the recorder's seconds.
 */
#ifndef NVR_ONS_ONS_TIME_H
#define NVR_ONS_ONS_TIME_H

#include <cstddef>
#include <cstdint>

/* Absolute time of an xsd:dateTime, or of lBase plus an xsd:duration
 * (lBase 0: the duration's length): 0, 102 (missing argument) or 112 (not
 * understood, out of range, or a dateTime not later than lBase). */
uint32_t ONS_GetTerminationTime(const char *pszText, long lBase, long *plResult);
/* Minutes east of UTC of a zone index (other indexes: -480). */
void ONS_PUB_Time_ZoneTime(uint32_t u32Index, long *plMinutes);
long ONS_PUB_FloorDiv(long a, long b);
long ONS_PUB_FloorMod(long a, long b);
/* Days of the month (index from 0, any integer: the year moves by
 * floor(month / 12)). */
int ONS_PUB_DaysOfMonth(long lYear, long lMonth);

/* The POSIX zone text the device answers for a zone index and its
 * daylight-saving settings (rules month from 0, bias in minutes): 0, or
 * 320 for a zone the table does not know. */
struct ONS_DST_RULE_S {
    uint8_t u8Month;
    uint8_t u8Week;
    uint8_t u8Weekday;
    uint8_t u8Hour;
};
uint32_t ONS_DEVICE_TZText(uint32_t u32ZoneIndex, bool bDst, const ONS_DST_RULE_S &stStart,
                           const ONS_DST_RULE_S &stEnd, uint8_t u8Bias, char *pszOut, size_t ulSize);

/* A POSIX zone text as SetSystemDateAndTime takes it. */
struct ONS_TZ_INFO_S {
    uint8_t u8ZoneIndex;
    bool bRules; /* daylight-saving rules given */
    ONS_DST_RULE_S stStart;
    ONS_DST_RULE_S stEnd;
    uint8_t u8Bias; /* minutes: 30, 60, 90 or 120 */
};
/* 0, 102 (refused), 113 (a rule hour with minutes). */
uint32_t ONS_DEVICE_ParseTimeZone(const char *pszTz, ONS_TZ_INFO_S *pstOut);

#endif
