/*
 * Front-panel LEDs. g_stAlarmLed.mtx guards the alarm LED's use count and
 * is held across the driver call, so the LED's state always follows the
 * order of the count's changes.
 */
#include "src/frame/led_func.h"

#include <mutex>

#include "platform/drv/drv.h"
#include "src/frame/core_mod.h"

namespace {

struct AlarmLed {
    std::mutex mtx;
    // Number of switch-ons not yet matched by a switch-off. The LED is driven when this goes 0 to
    // 1 and 1 to 0; the steps between leave the hardware alone.
    uint32_t u32Count = 0; /* mtx */
};

AlarmLed g_stAlarmLed;

// Takes no lock itself. LED_AlarmLight calls it with the alarm mutex held, so the mutex must not
// be taken in here.
uint32_t SetLed(uint32_t u32LedId, uint32_t u32State)
{
    DRV_LED_S stLed{};
    stLed.u32LedId = u32LedId;
    stLed.u32Reserved1 = 0;
    stLed.u32State = u32State;
    stLed.u32Reserved2 = 0;
    return DRV_PerpCtl(DRV_PERP_SET_LED, &stLed, sizeof(stLed));
}

} // namespace

uint32_t LED_CloudLight(uint32_t u32State)
{
    uint32_t u32Ret = SetLed(DRV_LED_CLOUD, u32State);
    if (u32Ret != 0)
        CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[err:%lu]Failed to turn on/off cloud led light.",
                 static_cast<unsigned long>(u32Ret));
    return u32Ret;
}

uint32_t LED_AlarmLight(uint32_t u32State)
{
    std::lock_guard<std::mutex> lk(g_stAlarmLed.mtx);
    uint32_t u32Ret = 0;
    // Two sources switching on take the count 0, 1, 2 with one driver call; their two switch-offs
    // take it 2, 1, 0, again with one call, at the last step.
    if (u32State == 1) {
        if (g_stAlarmLed.u32Count == 0) {
            u32Ret = SetLed(DRV_LED_ALARM, 1);
            if (u32Ret != 0)
                CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[err:%lu]Failed to turn on alarm led light.",
                         static_cast<unsigned long>(u32Ret));
        }
        ++g_stAlarmLed.u32Count;
        return u32Ret;
    }
    // A surplus switch-off stops here. Without this test the unsigned count would wrap from 0 to
    // 4294967295 and the next switch-on would not light the LED.
    if (g_stAlarmLed.u32Count == 0)
        return 0;
    if (g_stAlarmLed.u32Count == 1) {
        u32Ret = SetLed(DRV_LED_ALARM, 0);
        if (u32Ret != 0)
            CORE_LOG(BP_LOG_ERROR, BP_E_GENERAL, "[err:%lu]Failed to turn off alarm led light.",
                     static_cast<unsigned long>(u32Ret));
    }
    --g_stAlarmLed.u32Count;
    return u32Ret;
}

uint32_t LED_AlarmLightCount()
{
    std::lock_guard<std::mutex> lk(g_stAlarmLed.mtx);
    return g_stAlarmLed.u32Count;
}
