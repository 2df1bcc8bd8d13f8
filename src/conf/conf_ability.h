/*
 * The device capability record answered in a login and in the device
 * ability query. Any thread; no failure.
 */
#ifndef NVR_CONF_CONF_ABILITY_H
#define NVR_CONF_CONF_ABILITY_H

#include <cstdint>

struct __attribute__((packed)) CONF_DEV_ABILITY_S {
    uint8_t u8DevType;        /*  0 */
    uint8_t u8AlarmInNum;     /*  1 */
    uint8_t u8AlarmOutNum;    /*  2 */
    uint8_t u8DiskNum;        /*  3 */
    uint8_t u8AnalogChlNum;   /*  4 */
    uint8_t u8DigitalChlNum;  /*  5 */
    uint8_t au8Fixed[4];      /*  6 1, 0, 1, 1 */
    uint8_t u8Rs232Num;       /* 10 */
    uint8_t u8Rs422Num;       /* 11 */
    uint8_t u8Rs485Num;       /* 12 */
    uint8_t u8PoeNum;         /* 13 */
    uint8_t u8SwitchPortNum;  /* 14 */
    uint8_t u8DefenceZoneNum; /* 15 */
    uint8_t u8NasDiskNum;     /* 16 */
};
static_assert(sizeof(CONF_DEV_ABILITY_S) == 17);

void CONF_Devmgr_GetDevAbility(CONF_DEV_ABILITY_S *pstAbility);

#endif
