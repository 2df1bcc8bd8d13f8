/*
 * The picture services other modules call, and the picture module's
 * records that others read. Until the picture module runs here, no grab
 * node takes pictures: the counts come from the configuration alone.
 * Thread-safe.
 */
#ifndef NVR_SNAP_SNAP_H
#define NVR_SNAP_SNAP_H

#include <cstdint>

#include "platform/cfg/cfg.h"
#include "src/vmp_msg/vmp_types.h"

#define CFG_PIC_REDUN_CMD 156u
#define CFG_SNAP_MANUAL_GRAB_CMD 117u

/* 156: a channel's picture redundancy. */
struct __attribute__((packed)) CFG_PIC_REDUN_S {
    VMP_RES_CODE_S stResCode; /* 0 key */
    uint8_t u8RedunStatus;    /* 8 1: pictures also go to the redundancy store */
    uint8_t au8Reserved[3];   /* 9 */
};
static_assert(sizeof(CFG_PIC_REDUN_S) == 12);

/* Channels whose configuration enables picture taking (snapshot schedule
 * in force or manual/alarm grab on); *pu32IsIn becomes 1 when the given
 * channel is one of them and is left alone otherwise. */
uint32_t SNAP_CfgIsGrabChlCnt(const VMP_RES_CODE_S *pstCode, uint32_t *pu32IsIn);
/* 1 when the channel's grab node has its manual flag set. */
uint32_t SNAP_ChlIsManualGrab(const VMP_RES_CODE_S *pstCode);
/* 1 when the channel's snapshot schedule (115) is in force; 0 also when
 * it cannot be read. */
uint32_t SNAP_GetChlPlanStatusByCfg(const VMP_RES_CODE_S *pstCode);
/* 1 when the channel's manual/alarm grab record (117) is on; 0 also when
 * it cannot be read. */
uint32_t SNAP_GetManuCfgGrabStatus(const VMP_RES_CODE_S *pstCode);
/* Channels taking pictures now. */
uint32_t SNAP_StatusIsGrabChlCnt();

/* Descriptor of record 156 for the start-up's registration. */
const CFG_DESC_S *SNAP_CfgDescs(uint32_t *pu32Num);

#endif
