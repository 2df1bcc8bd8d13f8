/*
 * Front-panel LEDs through the media driver (DRV_PerpCtl, command 5654):
 * the cloud LED follows the cloud client's registration state; the alarm
 * LED is shared by every alarm source through a use count (it is lit while
 * at least one source holds it). Every switch-on must be matched by one
 * switch-off. The use count starts at 0 with the process and is guarded by
 * its own lock.
 */
#ifndef NVR_FRAME_LED_FUNC_H
#define NVR_FRAME_LED_FUNC_H

#include <cstdint>

/* State 1 on, 0 off. Returns the driver's result; a failure is logged
 * "[err:%lu]Failed to turn on/off cloud led light.". */
uint32_t LED_CloudLight(uint32_t u32State);
/* State 1: lights the LED when the count is 0, then counts up. Any other
 * state: nothing when the count is 0; switches the LED off when it is 1,
 * then counts down. The count changes even when the driver call fails
 * (logged). Returns the driver's result, 0 when no call was needed. */
uint32_t LED_AlarmLight(uint32_t u32State);
/* Current use count of the alarm LED (maintenance, tests). */
uint32_t LED_AlarmLightCount();

#endif
