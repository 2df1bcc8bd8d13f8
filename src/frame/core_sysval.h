/*
 * Small system values for the modules: vendor name, hot-standby host id,
 * time-zone offset, the oldest time automatic deletion keeps, the current
 * time; a condition wait on the platform clock, a lock-guarded timestamp
 * and the buzzer start. All are safe from any thread.
 *
 * The configuration records read here are declared with the layout these
 * helpers rely on; CORE_SysValCfgDescs lists their descriptors for the
 * start-up to register (before Cfg_Init) until the modules that own them
 * list them in the central record list.
 */
#ifndef NVR_FRAME_CORE_SYSVAL_H
#define NVR_FRAME_CORE_SYSVAL_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>

#include "platform/bp/bp_types.h"
#include "platform/cfg/cfg.h"

#ifndef CFG_TIME_CMD
#define CFG_TIME_CMD 14u
#endif
#ifndef CFG_AUTO_MAINTENANCE_CMD
#define CFG_AUTO_MAINTENANCE_CMD 25u
#endif
#ifndef CFG_HA_WORK_MODE_CMD
#define CFG_HA_WORK_MODE_CMD 166u
#endif
#ifndef CFG_HA_BACKUP_NUM_CMD
#define CFG_HA_BACKUP_NUM_CMD 168u
#endif
#ifndef CFG_HA_SERVER_CMD
#define CFG_HA_SERVER_CMD 172u
#endif
#ifndef CFG_HA_BACKUP_CMD
#define CFG_HA_BACKUP_CMD 177u
#endif

/* Time settings (160 bytes). */
struct __attribute__((packed)) CORE_CFG_TIME_S {
    uint32_t u32TimeZone;   /*   0 index 0-33 of the zone table */
    uint32_t u32NtpEnable;  /*   4 1 on */
    BP_ADDR_S stNtpAddr;    /*   8 */
    uint16_t u16NtpNum;     /*  28 */
    uint16_t u16NtpInterval; /* 30 minutes */
    char szNtpServer[128];  /*  32 */
};
static_assert(sizeof(CORE_CFG_TIME_S) == 160);

/* Automatic maintenance (4 bytes). */
struct __attribute__((packed)) CORE_CFG_AUTO_MAINT_S {
    uint8_t u8RebootDay;   /* 0 */
    uint8_t u8RebootHour;  /* 1 */
    uint8_t u8AutoDelete;  /* 2 1: old recordings are deleted */
    uint8_t u8KeepDays;    /* 3 */
};
static_assert(sizeof(CORE_CFG_AUTO_MAINT_S) == 4);

/* Hot-standby work mode (1 byte): 1 this recorder is a host. */
struct __attribute__((packed)) CORE_CFG_HA_WORK_MODE_S {
    uint8_t u8WorkMode; /* 0 */
};
static_assert(sizeof(CORE_CFG_HA_WORK_MODE_S) == 1);

/* Number of backup servers configured (4 bytes). */
struct __attribute__((packed)) CORE_CFG_HA_BACKUP_NUM_S {
    uint32_t u32Num; /* 0 */
};
static_assert(sizeof(CORE_CFG_HA_BACKUP_NUM_S) == 4);

/* One backup server (136 bytes), keyed by its index. The hot-standby
 * process keeps these records; this process reads the address and the
 * online flag (the hot-standby account's login). */
struct __attribute__((packed)) CORE_CFG_HA_SERVER_S {
    uint32_t u32Index;        /*   0 key: 0 to count - 1 */
    uint32_t u32Reserved;     /*   4 */
    BP_ADDR_S stAddr;         /*   8 the backup server's address */
    uint8_t au8Reserved[106]; /*  28 address text and ports of the camera side */
    uint8_t u8Online;         /* 134 non-zero: the server is online */
    uint8_t u8Reserved;       /* 135 */
};
static_assert(sizeof(CORE_CFG_HA_SERVER_S) == 136);

/* Hot-standby host record (4 bytes); only the host id is read here. */
struct __attribute__((packed)) CORE_CFG_HA_BACKUP_S {
    uint8_t u8HostId;        /* 0 */
    uint8_t au8Reserved[3];  /* 1 */
};
static_assert(sizeof(CORE_CFG_HA_BACKUP_S) == 4);

/* Descriptors of the records above (static data). */
const CFG_DESC_S *CORE_SysValCfgDescs(uint32_t *pu32Num);

/* The driver's "VENDOR_NAME", cut to ulSize with a NUL. 0, 102 for no
 * output or size 0, or the driver's error. */
uint32_t CORE_GetVendorName(size_t ulSize, char *pszName);
/* The host id when the hot-standby work mode is 1, else 0 (also on a read
 * failure, which is logged). */
uint8_t CORE_GetHostId();
/* UTC offset of the configured time zone in minutes. 0; 101 for no output;
 * 112 when the record cannot be read; 102 for an index outside 0-33. */
uint32_t CORE_GetReginOffMins(int32_t *ps32Minutes);
/* UTC offset in minutes of a zone index of the time record (0-33). 0; 101;
 * 102 for another index. */
uint32_t CORE_ZoneIndexToMinutes(uint32_t u32Index, int32_t *ps32Minutes);
/* With automatic deletion on: the current time rounded down to the hour
 * minus the days kept (0 when that lies before 1970); else 0. */
uint32_t CORE_GetAutoDeleteTime();
/* Platform clock, seconds since 1970. */
uint32_t CORE_GetCurTime();

/* Locks the mutex, waits on the condition (u32TimeoutMs 0: without limit;
 * else until that much platform time has passed), unlocks. 0 when woken,
 * 114 when the time passed, 101 for a missing argument. A wake-up may be
 * spurious (a timed wait on the platform clock wakes at least once a
 * second, under the virtual clock every few milliseconds): callers
 * re-check their condition, or use the form below. */
uint32_t CORE_CondWait(std::condition_variable *pCond, std::mutex *pMutex, uint32_t u32TimeoutMs);
/* The same until fnReady (called with the mutex held) is true: 0 once it
 * is, 114 when the time passed first; no spurious return. */
uint32_t CORE_CondWait(std::condition_variable *pCond, std::mutex *pMutex, uint32_t u32TimeoutMs,
                       const std::function<bool()> &fnReady);

/* A time value guarded by its own read-write lock. */
struct CORE_TIMESTAMP_S {
    uint32_t u32Time = 0;
    std::shared_mutex rwLock;
};
/* Sets the value to the current time. */
void CORE_TimestampInit(CORE_TIMESTAMP_S *pstTs);
void CORE_TimestampSet(uint32_t u32Value, CORE_TIMESTAMP_S *pstTs);
/* 1 when the stored value equals u32Value, else 0 (a NULL timestamp logs
 * "Parameters of illegal."). */
uint32_t CORE_TimestampCmp(uint32_t u32Value, CORE_TIMESTAMP_S *pstTs);

/* Starts the buzzer for u32Count beeps of 100 ms with 100 ms pauses
 * (DRV_BUZZER_FOREVER: until stopped). The driver's result; a failure is
 * logged "Failed to start buzzer.". */
uint32_t CORE_LINK_BuzzerStart(uint32_t u32Count);

#endif
