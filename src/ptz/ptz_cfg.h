/*
 * Records the PTZ subsystem keeps: the preset table of a channel (53).
 * The PTZ module writes it when a camera or head answers a preset set or
 * delete; the ONVIF client reads it to find a slot's camera token.
 */
#ifndef NVR_PTZ_PTZ_CFG_H
#define NVR_PTZ_PTZ_CFG_H

#include <cstdint>

#include "src/vmp_msg/vmp_types.h"

struct CFG_DESC_S;

#define CFG_PRESET_CMD 53u
#define PTZ_PRESET_NUM 256u

/* One preset slot. */
struct __attribute__((packed)) PTZ_PRESET_ENTRY_S {
    uint32_t u32Status;   /*  0 1 set, 0 free */
    uint32_t u32PresetNo; /*  4 slot + 1 */
    char szToken[32];     /*  8 the camera's preset token (name) */
};
static_assert(sizeof(PTZ_PRESET_ENTRY_S) == 40);

/* 53: a channel's presets, keyed by its resource code. */
struct __attribute__((packed)) CFG_PRESET_S {
    VMP_RES_CODE_S stResCode;                    /*     0 key */
    PTZ_PRESET_ENTRY_S astEntry[PTZ_PRESET_NUM]; /*     8 */
};
static_assert(sizeof(CFG_PRESET_S) == 10248);

/* The records above, for registration before the store opens. */
const CFG_DESC_S *PTZ_CfgDescs(uint32_t *pu32Num);

#endif
