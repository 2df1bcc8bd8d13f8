/*
 * The capability record from the board's counts. Kept apart from the
 * handlers: the frame's login answer links it without the rest of conf.
 */
#include "src/conf/conf_ability.h"

#include "platform/drv/drv.h"
#include "platform/drv/drv_devinfo.h"

void CONF_Devmgr_GetDevAbility(CONF_DEV_ABILITY_S *pstAbility)
{
    if (pstAbility == nullptr)
        return;
    const uint32_t au32Counts[] = {DRV_GET_DEV_GetDevType(), DEV_GET_ALARM_IN_NUM(), DEV_GET_ALARM_OUT_NUM(),
                                   DEV_GET_HDISK_SLOT_NUM(), DEV_GET_ACHANN_NUM(), DEV_GET_DCHANN_NUM(),
                                   1, 0, 1, 1,
                                   DEV_GET_COM_232_NUM(), DEV_GET_COM_422_NUM(), DEV_GET_COM_485_NUM(),
                                   DEV_GET_POE_NUM(), DEV_GET_SWITCH_NUM(), DEV_GET_ALARM_DEF_NUM(),
                                   DEV_GET_NET_DISK_NUM()};
    static_assert(sizeof(au32Counts) / sizeof(au32Counts[0]) == sizeof(CONF_DEV_ABILITY_S));
    auto *pu8Out = reinterpret_cast<uint8_t *>(pstAbility);
    for (size_t i = 0; i < sizeof(CONF_DEV_ABILITY_S); i++)
        pu8Out[i] = static_cast<uint8_t>(au32Counts[i]);
}
