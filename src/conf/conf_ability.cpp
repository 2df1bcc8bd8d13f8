/*
 * The capability record from the driver's counts. The configuration module
 * will replace this with its full version (serial-port kinds, defence zones
 * and network disks from their records); until then those counts are 0.
 */
#include "src/conf/conf_ability.h"

#include <cstring>

#include "platform/drv/drv.h"

void CONF_Devmgr_GetDevAbility(CONF_DEV_ABILITY_S *pstAbility)
{
    if (pstAbility == nullptr)
        return;
    memset(pstAbility, 0, sizeof(*pstAbility));
    pstAbility->u8AlarmInNum = static_cast<uint8_t>(DEV_GET_ALARM_IN_NUM());
    pstAbility->u8AlarmOutNum = static_cast<uint8_t>(DEV_GET_ALARM_OUT_NUM());
    pstAbility->u8DiskNum = static_cast<uint8_t>(DEV_GET_DISK_NUM());
    pstAbility->u8AnalogChlNum = static_cast<uint8_t>(DEV_GET_ACHANN_NUM());
    pstAbility->u8DigitalChlNum = static_cast<uint8_t>(DEV_GET_DCHANN_NUM());
    pstAbility->au8Fixed[0] = 1;
    pstAbility->au8Fixed[2] = 1;
    pstAbility->au8Fixed[3] = 1;
    pstAbility->u8Rs485Num = static_cast<uint8_t>(DEV_GET_SERIAL_NUM());
    pstAbility->u8PoeNum = static_cast<uint8_t>(DEV_GET_POE_NUM());
    pstAbility->u8SwitchPortNum = static_cast<uint8_t>(DEV_GET_SWITCH_NUM());
}
