/*
 * The alarm services other modules call: a copy of the alarms that are
 * active now (started and neither ended, disarmed, nor gone with their
 * channel). Any context may call; the module's active-list mutex is held
 * while the copy is made.
 */
#ifndef NVR_ALARM_ALARM_H
#define NVR_ALARM_ALARM_H

#include <cstdint>

#include "src/frame/core_res.h"

/* A copy of the active alarms, newest first: *pu32Count events in
 * *ppstList (attachments never copied), which the caller frees with
 * BP_MEM_FreeEx; an empty list, or no alarm module, gives 0 and nullptr.
 * 0; 102 for a missing output; 104 when the copy cannot be allocated
 * (logged "No memory"). */
uint32_t ALARM_GetAlarmInfoList(uint32_t *pu32Count, ALARM_EVENT_S **ppstList);

#endif
