/*
 * The GB/T 28181 configuration record the rest of the recorder reads
 * before the settings handlers exist: the recorder as SIP server of the
 * camera side. Until a client sets it the record is all zeros: no SIP
 * port, so the camera side stays off.
 */
#ifndef NVR_SIP_SIP_CFG_RECORDS_H
#define NVR_SIP_SIP_CFG_RECORDS_H

#include <cstdint>

#include "platform/cfg/cfg.h"

#ifndef CFG_SIP_CMD
#define CFG_SIP_CMD 131u
#endif

/* CFG_SIP_CMD, 56 bytes, one record. */
struct __attribute__((packed)) CFG_SIP_S {
    uint8_t u8HeartBeatCount;      /*  0 keep-alive count given to cameras */
    uint8_t au8Reserved[3];        /*  1 */
    uint16_t u16SipPort;           /*  4 SIP port of the camera side (0: off) */
    uint16_t u16HeartBeatInterval; /*  6 keep-alive interval given to cameras, s */
    char szLocalDomain[48];        /*  8 the recorder's code as SIP server */
};
static_assert(sizeof(CFG_SIP_S) == 56);

const CFG_DESC_S *SIP_CfgDescs(uint32_t *pu32Num);

#endif
