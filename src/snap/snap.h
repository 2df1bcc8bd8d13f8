/*
 * The picture services other modules call, and the picture module's
 * records that others read. The counters read the grab nodes of the
 * running picture module without a lock (plain words: a snapshot at the
 * time of the call); without the module or without snapshot support they
 * count 0.
 */
#ifndef NVR_SNAP_SNAP_H
#define NVR_SNAP_SNAP_H

#include <cstdint>
#include <cstddef>

#include "platform/cfg/cfg.h"
#include "src/vmp_msg/vmp_types.h"

#define CFG_PIC_REDUN_CMD 156u
#define CFG_SNAP_MANUAL_GRAB_CMD 117u

#define CFG_SNAP_PARA_CMD 102u

/* 102: a channel's picture-capture parameters (the registry writes the
 * defaults of a new channel, the configuration module the client's). */
struct __attribute__((packed)) CFG_SNAP_PARA_ENTRY_S {
    uint8_t u8Kind;         /*  0 */
    uint8_t u8Quality;      /*  1 */
    uint8_t au8Reserved[2]; /*  2 */
    uint32_t u32Height;     /*  4 */
    uint32_t u32Width;      /*  8 */
    uint32_t u32Interval;   /* 12 seconds */
};
static_assert(sizeof(CFG_SNAP_PARA_ENTRY_S) == 16);
struct __attribute__((packed)) CFG_SNAP_PARA_S {
    VMP_RES_CODE_S stResCode;         /*  0 key */
    uint8_t au8Reserved[4];           /*  8 */
    CFG_SNAP_PARA_ENTRY_S astPara[2]; /* 12 timed, event */
    uint8_t au8Tail[24];              /* 44 */
};
static_assert(sizeof(CFG_SNAP_PARA_S) == 68);

/* 156: a channel's picture redundancy. */
struct __attribute__((packed)) CFG_PIC_REDUN_S {
    VMP_RES_CODE_S stResCode; /* 0 key */
    uint8_t u8RedunStatus;    /* 8 1: pictures also go to the redundancy store */
    uint8_t au8Reserved[3];   /* 9 */
};
static_assert(sizeof(CFG_PIC_REDUN_S) == 12);

/* 117: a channel's manual grabbing, kept across restarts. */
struct __attribute__((packed)) CFG_SNAP_MANUAL_GRAB_S {
    VMP_RES_CODE_S stResCode; /* 0 key */
    uint8_t u8Manual;         /* 8 1: manual grabbing on */
    uint8_t au8Reserved[3];   /* 9 */
};
static_assert(sizeof(CFG_SNAP_MANUAL_GRAB_S) == 12);

/* A channel's grab node. */
struct SNAP_GRAB_NODE_S {
    VMP_RES_CODE_S stResCode;
    uint32_t GrabSec;   /* schedule section type in force; 255 none */
    uint32_t MVTms;     /* active motion alarms that take pictures here */
    uint32_t IOAlmTms;  /* alarm inputs likewise */
    uint32_t VLTimes;   /* video losses likewise */
    uint32_t AudioTms;  /* abnormal audio likewise */
    uint32_t bIsManual;
    uint32_t bIsGrab;
    uint32_t bIsRedundancyGrab;
    uint32_t GrabType;  /* driver type bits of the running task */
    uint32_t TaskID;
    uint32_t IsUsed;
};

/* Channels whose configuration enables picture taking (snapshot schedule
 * in force or manual/alarm grab on); *pu32IsIn becomes 1 when the given
 * channel is one of them and is left alone otherwise. */
uint32_t SNAP_CfgIsGrabChlCnt(const VMP_RES_CODE_S *pstCode, uint32_t *pu32IsIn);
/* 1 when the channel's grab node has its manual flag set. */
uint32_t SNAP_ChlIsManualGrab(const VMP_RES_CODE_S *pstCode);
/* 1 when the channel's grab task runs. */
uint32_t SNAP_ChlIsGrabbing(const VMP_RES_CODE_S *pstCode);
/* A copy of channel u32Chl's node (from 1); false without it. */
bool SNAP_GetGrabNode(uint32_t u32Chl, SNAP_GRAB_NODE_S *pstNode);
/* 1 when the channel's snapshot schedule (115) is in force; 0 also when
 * it cannot be read. */
uint32_t SNAP_GetChlPlanStatusByCfg(const VMP_RES_CODE_S *pstCode);
/* 1 when the channel's manual/alarm grab record (117) is on; 0 also when
 * it cannot be read. */
uint32_t SNAP_GetManuCfgGrabStatus(const VMP_RES_CODE_S *pstCode);
/* Channels taking pictures now. */
uint32_t SNAP_StatusIsGrabChlCnt();

/* Descriptors of records 117 and 156 for the start-up's registration. */
const CFG_DESC_S *SNAP_CfgDescs(uint32_t *pu32Num);

#endif
