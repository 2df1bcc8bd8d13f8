/*
 * Records the PTZ subsystem keeps: the preset table of a channel (53),
 * its cruises (52) and the cruise or track a camera runs (152). The PTZ
 * module writes 53 when a camera or head answers a preset set or delete;
 * the ONVIF client reads it to find a slot's camera token; the camera side
 * writes 152.
 *
 * The store keeps a channel's cruises as one record (52). The operations
 * that change it - add one cruise (50), delete one (51), reset the whole
 * record (97) - are the functions below, each one read-change-write of 52
 * in the PTZ module's context.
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

#define CFG_CRUISE_ADD_CMD 50u
#define CFG_CRUISE_DEL_CMD 51u
#define CFG_CRUISE_QUERYCMD 52u
#define CFG_CRUISE_RESET_CMD 97u
#define CFG_CRUISE_STATUS_CMD 152u
#define PTZ_CRUISE_NUM 4u
#define PTZ_CRUISE_SLOTS 8u
#define PTZ_CRUISE_POINTS 8u

/* One point of a cruise. */
struct __attribute__((packed)) PTZ_CRUISE_POINT_S {
    uint16_t u16PresetNo; /* 0 from 1 */
    uint8_t u8Speed;      /* 2 */
    uint8_t u8Reserved;   /* 3 */
    uint16_t u16Dwell;    /* 4 seconds */
    uint8_t au8Reserved[2]; /* 6 */
};
static_assert(sizeof(PTZ_CRUISE_POINT_S) == 8);

struct __attribute__((packed)) PTZ_CRUISE_S {
    uint32_t u32Enable;   /*  0 1 defined */
    uint32_t u32CruiseId; /*  4 1 to 4 */
    uint32_t u32PointNum; /*  8 0 to 8 */
    PTZ_CRUISE_POINT_S astPoint[PTZ_CRUISE_POINTS]; /* 12 */
};
static_assert(sizeof(PTZ_CRUISE_S) == 76);

/* 52: a channel's cruises, keyed by its resource code. */
struct __attribute__((packed)) CFG_CRUISE_S {
    VMP_RES_CODE_S stResCode;                  /*  0 key */
    uint32_t u32Num;                           /*  8 slots in use */
    PTZ_CRUISE_S astCruise[PTZ_CRUISE_SLOTS];  /* 12 */
};
static_assert(sizeof(CFG_CRUISE_S) == 620);

/* 152: what a camera runs, keyed by its resource code. */
struct __attribute__((packed)) CFG_CRUISE_STATUS_S {
    VMP_RES_CODE_S stResCode; /*  0 key */
    uint8_t u8State;          /*  8 1 running */
    uint8_t u8Kind;           /*  9 0 cruise, 1 track */
    uint8_t u8Number;         /* 10 from 1 */
};
static_assert(sizeof(CFG_CRUISE_STATUS_S) == 11);

/* 50: stores one cruise (replacing the one of its id). 0 or the store's code. */
uint32_t PTZ_CfgCruiseAdd(const VMP_RES_CODE_S *pstRes, const PTZ_CRUISE_S *pstCruise);
/* 51: deletes the cruise of that id (none: 0, nothing written). */
uint32_t PTZ_CfgCruiseDel(const VMP_RES_CODE_S *pstRes, uint32_t u32CruiseId);
/* 97: replaces the channel's whole record. */
uint32_t PTZ_CfgCruiseReset(const CFG_CRUISE_S *pstRec);
/* 52: the channel's record; one never written reads as empty. */
uint32_t PTZ_CfgCruiseGet(CFG_CRUISE_S *pstRec);

/* The records above, for registration before the store opens. */
const CFG_DESC_S *PTZ_CfgDescs(uint32_t *pu32Num);

#endif
