/* The active-alarm list (see alarm.h): empty until the alarm module runs. */
#include "src/alarm/alarm.h"

uint32_t ALARM_GetAlarmInfoList(uint32_t *pu32Count, ALARM_EVENT_S **ppstList)
{
    if (pu32Count == nullptr || ppstList == nullptr)
        return BP_E_PARAM;
    *pu32Count = 0;
    *ppstList = nullptr;
    return BP_OK;
}
