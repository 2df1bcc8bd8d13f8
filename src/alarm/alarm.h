/*
 * The alarm services other modules call. Until the alarm module runs
 * here, no alarm is ever active.
 */
#ifndef NVR_ALARM_ALARM_H
#define NVR_ALARM_ALARM_H

#include <cstdint>

#include "src/frame/core_res.h"

/* A copy of the active alarms: *pu32Count events in *ppstList, which the
 * caller frees with BP_MEM_FreeEx; an empty list gives 0 and nullptr.
 * 0; 102 for a missing output. */
uint32_t ALARM_GetAlarmInfoList(uint32_t *pu32Count, ALARM_EVENT_S **ppstList);

#endif
