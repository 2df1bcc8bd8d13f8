/*
 * Time services of the configuration module for other modules: the DST
 * instants of recent years (snapshot and playback backups), the zone
 * table and the clock-change notice to "anr".
 */
#ifndef NVR_CONF_CONF_TIME_H
#define NVR_CONF_CONF_TIME_H

#include <cstdint>

#include "src/frame/core_mod.h"

/* Event of a changed date/time display format: major 1, 8 bytes of data
 * (record 112). */
#define CONF_EV_SYS_DATETIME_FORMAT_CHANGE 0x100000u

struct __attribute__((packed)) CONF_DST_PAIR_S {
    uint32_t u32Start; /* 0 UTC */
    uint32_t u32End;   /* 4 UTC */
};
static_assert(sizeof(CONF_DST_PAIR_S) == 8);

/* Pair k: the DST period of the year k years before this one (0 when not
 * computed); then the zone's UTC offset and the DST bias in minutes. */
struct __attribute__((packed)) CONF_DST_TIME_S {
    CONF_DST_PAIR_S astPair[5]; /*  0 */
    int32_t s32Zone;            /* 40 */
    uint32_t u32Bias;           /* 44 */
};
static_assert(sizeof(CONF_DST_TIME_S) == 48);

/* Any thread. 0, 102 (no output, or a clock in 2013 or before), 112 (DST
 * record unreadable) or the platform's code. */
uint32_t CONF_GetSysTimeInfo(CONF_DST_TIME_S *pstOut);

/* Zone index (0-33) of a UTC offset in minutes (630 is 29): 0, or 102 and
 * 0xFFFF. */
uint32_t __Conf_Time_MinutesToZone(int32_t s32Minutes, uint32_t *pu32Index);
/* 1 when the UTC time lies within one DST bias of this year's DST end. */
uint32_t __Conf_Time_CheckDstIsEnd(uint32_t u32Index, uint32_t u32Time);
/* Tells "anr" (when the network replenishment feature is on) that the
 * clock moved. 0 or the first failure. */
uint32_t CONF_Time_ProcTimeChangeForAnr(CORE_MOD_S *pstMod, uint32_t u32Old, uint32_t u32New);

#endif
