/*
 * The recorder's clock, time zone and daylight-saving rule.
 *
 * The zone {UTC offset, DST rule, DST bias} is platform state, persisted
 * atomically in "/var/runtime/cfg/localtime" (under the root) as a POSIX
 * TZ string, e.g. "<+0800>-08:00<+0900>-09:00,M3.2.0/2,M11.1.0/2": month
 * + 1, week 5 = last, start hour in standard and end hour in daylight
 * time. No file (or one that cannot be read) means UTC. All conversions
 * are this file's own rule arithmetic; the host's zone (TZ, localtime,
 * mktime) is never used or changed.
 *
 * The time of day is the platform clock (platform/sys/sys_clock.h):
 * setting it moves only the recorder's offset. BP_RtcSave persists that
 * offset under the root ("/var/runtime/rtc") and BP_RtcLoad applies it at
 * start-up, as a battery clock would keep the time across a restart.
 *
 * Every function is thread-safe.
 */
#ifndef NVR_PLATFORM_BP_BP_TIME_H
#define NVR_PLATFORM_BP_BP_TIME_H

#include <ctime>
#include <string>

#include "platform/bp/bp_types.h"

#define BP_TIME_ZONE_FILE "/var/runtime/cfg/localtime"
#define BP_TIME_RTC_FILE "/var/runtime/rtc"

/* Zone block: four words, as the configuration module passes it. */
struct __attribute__((packed)) BP_TIME_ZONE_S {
    int32_t s32OffsetMin;  /*  0 UTC offset in minutes, east positive */
    uint32_t u32Reserved;  /*  4 0 */
    uint32_t u32Index;     /*  8 the caller's zone index, kept by the caller */
    uint32_t u32DstEnable; /* 12 1: the DST block applies */
};
static_assert(sizeof(BP_TIME_ZONE_S) == 16);

/* One DST change point. */
struct __attribute__((packed)) BP_DST_POINT_S {
    uint8_t u8Month;   /* 0 0 = January */
    uint8_t u8Week;    /* 1 1-5, 5 = last */
    uint8_t u8Weekday; /* 2 0 = Sunday */
    uint8_t u8Hour;    /* 3 0-23; start in standard, end in daylight time */
};
static_assert(sizeof(BP_DST_POINT_S) == 4);

/* DST block. */
struct __attribute__((packed)) BP_DST_RULE_S {
    uint8_t u8Enable;       /* 0 1 on */
    uint8_t u8Second;       /* 1 not used by the platform */
    uint16_t u16BiasMin;    /* 2 minutes added in daylight time (1-180) */
    BP_DST_POINT_S stStart; /* 4 */
    BP_DST_POINT_S stEnd;   /* 8 */
};
static_assert(sizeof(BP_DST_RULE_S) == 12);

/* Block of the log-time conversions. */
struct BP_ZONE_TIME_S {
    uint8_t u8BiasMin;    /* DST bias in minutes */
    int32_t s32OffsetMin; /* standard UTC offset in minutes */
    uint32_t u32Time;     /* the time to convert */
};

/* Now as local broken-down time (tm_isdst 1 in daylight time, tm_gmtoff
 * the offset in seconds) and the zone: {standard offset, 0, 0, DST on}.
 * u32Bias is not used: the rule carries its own bias. 0 or 101. */
uint32_t BP_GetTimeWithZone(struct tm *pstTm, BP_TIME_ZONE_S *pstZone, uint32_t u32Bias);

/* Sets the zone from the zone block and the DST block (DST applies when
 * both enable it) and persists it; with u32Time not 0 also sets the clock
 * to that UTC time and persists it (BP_RtcSave). pszZoneInfoDir is not
 * used. 0, 101, 102 (offset beyond +-16 h, or a rule out of range: nothing
 * changes), 107 (the zone file could not be written: nothing changes). */
uint32_t BP_SetTimeWithZone(uint32_t u32Time, const BP_TIME_ZONE_S *pstZone, const char *pszZoneInfoDir,
                            const BP_DST_RULE_S *pstDst);

/* 1 when the UTC time falls, in the zone block's standard offset, in the
 * years 2000 to 2037; else 0 (also for no zone). */
uint32_t BP_IsValidSystemTime(uint32_t u32Time, const BP_TIME_ZONE_S *pstZone);

/* 1 when the platform zone has a DST rule. */
uint32_t BP_IsDstConfiged();

/* Day of the month (1-31) of the week-th (1-5, 5 = last) weekday (0 =
 * Sunday) of the month (0-11) of the year; 0 for an argument out of range. */
uint32_t BP_GetDateofMonth(uint32_t u32Year, uint32_t u32Month, uint32_t u32Week, uint32_t u32Weekday);

/* The wall-clock instant of a rule point in a year, counted as if the wall
 * clock were UTC (seconds since 1970). The caller subtracts the offset
 * that was in force on the wall clock at that point. */
int64_t BP_TimeToUTC(uint32_t u32Year, const BP_DST_POINT_S *pstPoint);

/* The platform's local-to-UTC conversion (what mktime is to a host): the
 * broken-down local time in the platform zone. tm_isdst > 0 takes it as
 * daylight time, 0 as standard time, < 0 decides by the rule. */
int64_t BP_MkTime(const struct tm *pstTm);
/* UTC to local broken-down time in the platform zone. 0 or 101. */
uint32_t BP_LocalTime(int64_t s64Utc, struct tm *pstTm);
/* 1 when the UTC instant is in daylight time in the platform zone. */
uint32_t BP_IsDstAt(int64_t s64Utc);
/* Seconds since local midnight (0-86399) of the platform clock's instant in
 * the platform zone. */
uint32_t BP_GetRelativeSecondsThisDay();
/* The same of a given UTC instant, with the broken-down local time of that
 * instant in *pstTm when given: one reading serves both, so a caller that
 * needs the date and the time of day never mixes two days. */
uint32_t BP_GetRelativeSecondsAt(int64_t s64Utc, struct tm *pstTm);

/* Seconds to subtract from a local time to get UTC (standard offset plus
 * the bias when that local time is in daylight time by the platform rule). */
int64_t BP_ZoneOffsetWithDST(const BP_ZONE_TIME_S *pstZone);
/* Seconds to add to a UTC time to get local time. */
int64_t BP_ZoneOffsetToLocal(const BP_ZONE_TIME_S *pstZone);

/* Percent-encodes every byte but letters, digits, "-._~" and ':'. 0, 101,
 * 104 (the output does not fit; it holds a NUL-terminated prefix). */
uint32_t BP_UrlEncode(const char *pszIn, char *pszOut, size_t ulSize);

/* The zone file is looked at again at most once a second; a process that
 * changed or removed it by other means (import, recovery, tests) calls
 * this to have it read at the next use. */
void BP_TimeZoneReload();

/* The persisted zone as TZ string ("" for UTC without file). */
std::string BP_TimeZoneString();

/* Persists the recorder's clock offset. 0 or 107. */
uint32_t BP_RtcSave();
/* Applies a persisted offset (start-up). 0, or 108 when none is kept. */
uint32_t BP_RtcLoad();

/* One SNTP exchange (RFC 4330) with the server (IPv4/IPv6 literal or host
 * name) on the UDP port (0: 123); on a valid answer the platform clock is
 * set by the measured offset. The host clock is never touched. The wait
 * for the answer is bounded by u32WaitMs (0: 5000). 0; 101; 102 (name does
 * not resolve); 114 (no valid answer in time); 100 (socket error, or the
 * port is refused). The
 * offset applied in milliseconds goes to *ps64OffsetMs when given. */
uint32_t BP_NtpSync(const char *pszServer, uint16_t u16Port, uint32_t u32WaitMs = 0, int64_t *ps64OffsetMs = nullptr);
/* One received SNTP answer (ulLen bytes) to the request whose transmit
 * time was u64Orig (NTP format, host order), sent at s64T1Us and received
 * at s64T4Us of the platform clock: false for an answer that is short, not
 * from a server, unsynchronised or not to that request; else the clock
 * offset in *ps64OffUs. Also the fuzz harness's entry. */
bool BP_NtpReadAnswer(const void *pvData, size_t ulLen, uint64_t u64Orig, int64_t s64T1Us, int64_t s64T4Us,
                      int64_t *ps64OffUs);

/* Monotonic milliseconds of the platform clock (virtual in tests), for the
 * camera side's bookkeeping. */
uint64_t BP_GetMilliSecTime();

#endif
