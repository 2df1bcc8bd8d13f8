/*
 * State shared by the cloud client's files: one lock guards the state, the
 * NAT copy and the keep-alive counters (the dynamic-password inputs too, so
 * a check never sees half of a rotation).
 */
#ifndef NVR_CLOUD_CLOUD_INTERNAL_H
#define NVR_CLOUD_CLOUD_INTERNAL_H

#include <mutex>

#include "platform/bp/bp.h"
#include "src/cloud/cloud.h"

#define CLOUD_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_CORE, __VA_ARGS__)

struct CLOUD_KEEPALIVE_S {
    uint32_t bGetAlarm;
    uint16_t u16KeepAliveCnt;
    uint32_t u32AlarmPeriod;
    uint64_t u64LastAlarmNum;
};

extern std::mutex g_mtxCloud;
extern CLOUD_STATE_S g_stCloud;
extern CLOUD_STUN_INFO_S g_stStunInfo;
extern CLOUD_KEEPALIVE_S g_stKeepAlive;

/* Empties the names and marks the device off-line (lock held). */
void __CLOUD_SetOffline(uint32_t u32Result, uint32_t bAnswered);

#endif
