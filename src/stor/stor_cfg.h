/*
 * The storage module's channel record that other modules read: record 42,
 * the storage parameters of a channel, keyed by its resource code.
 */
#ifndef NVR_STOR_STOR_CFG_H
#define NVR_STOR_STOR_CFG_H

#include <cstdint>

#include "platform/cfg/cfg.h"
#include "src/vmp_msg/vmp_types.h"

#define CFG_STOR_PARAM_CMD 42u

struct __attribute__((packed)) CFG_STOR_PARAM_S {
    VMP_RES_CODE_S stResCode;      /*  0 key */
    uint16_t u16AlmBefTime;        /*  8 seconds recorded before an alarm */
    uint16_t u16AlmAftTime;        /* 10 seconds recorded after it */
    uint8_t au8Reserved0[4];       /* 12 */
    uint8_t u8bIsManualStor;       /* 16 */
    uint8_t u8DiskGroup;           /* 17 printed "%03u" towards the driver */
    uint8_t u8IsRedundancyStorage; /* 18 */
    uint8_t u8Reserved1;           /* 19 */
    uint32_t u32VideoQuota;        /* 20 GB */
    uint32_t u32PicQuota;          /* 24 GB */
};
static_assert(sizeof(CFG_STOR_PARAM_S) == 28);

/* Descriptor of record 42 for the start-up's registration. */
const CFG_DESC_S *STOR_CfgDescs(uint32_t *pu32Num);

#endif
