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

#endif
