/*
 * The PTZ settings of a channel (record 56) and the serial ports' line
 * settings (record 57). The PTZ and serial modules read them to drive
 * local PTZ heads; until those modules register them conf does, with the
 * layout they use. conf's context.
 */
#ifndef NVR_CONF_CONF_PTZ_H
#define NVR_CONF_CONF_PTZ_H

#include <cstdint>

#include "platform/cfg/cfg.h"
#include "src/vmp_msg/vmp_types.h"

#define CFG_SERIAL_CMD 57u

/* 56: a channel's PTZ settings, keyed by its resource code. */
struct __attribute__((packed)) CFG_PTZ_S {
    VMP_RES_CODE_S stResCode; /*  0 key */
    uint8_t u8Enable;         /*  8 1: driven over its serial port (local channels) */
    uint8_t u8Protocol;       /*  9 index of the protocol template */
    uint8_t u8PtzAddr;        /* 10 */
    uint8_t u8SerialIdx;      /* 11 serial port index */
};
static_assert(sizeof(CFG_PTZ_S) == 12);

/* 57: a serial port's line settings, keyed by its index. */
struct __attribute__((packed)) CFG_SERIAL_S {
    uint32_t u32PortIdx;    /*  0 key */
    uint32_t u32LineCfg;    /*  4 */
    uint8_t au8LineCfg[4];  /*  8 */
    uint32_t u32Mode;       /* 12 1 PTZ control, 2 transparent (bytes to the local display) */
};
static_assert(sizeof(CFG_SERIAL_S) == 16);

#define SERIAL_MODE_PTZ 1u
#define SERIAL_MODE_TRANSPARENT 2u

const CFG_DESC_S *CONF_PtzCfgDesc();
const CFG_DESC_S *CONF_SerialCfgDesc();

#endif
