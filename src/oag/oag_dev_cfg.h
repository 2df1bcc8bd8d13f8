/*
 * Blocks of device-API set codes that the workers fill and the camera
 * kinds read (besides those of oag_dev.h).
 */
#ifndef NVR_OAG_OAG_DEV_CFG_H
#define NVR_OAG_OAG_DEV_CFG_H

#include <cstdint>

/* Set code 29: the camera's new network address. */
struct __attribute__((packed)) OAG_DEV_NET_ADDR_S {
    char szAddr[40];     /*  0 text form */
    uint32_t u32Port;    /* 40 */
    char szGateway[40];  /* 44 text form */
    uint32_t u32Netmask; /* 84 prefix length, or a mask word */
};
static_assert(sizeof(OAG_DEV_NET_ADDR_S) == 88);

/* OAG_SM_ActAlarmOut: the action and the output's automatic-close delay. */
struct __attribute__((packed)) OAG_ALARM_OUT_ACT_S {
    uint8_t u8State;    /* 0 1 opens, any other value closes */
    uint8_t u8Opener;   /* 1 */
    uint32_t u32Delay;  /* 2 seconds, from the output's settings */
};
static_assert(sizeof(OAG_ALARM_OUT_ACT_S) == 6);

#endif
