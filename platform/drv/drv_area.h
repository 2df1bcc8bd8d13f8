/*
 * Detection areas and privacy masks of the simulated board: what the
 * motion (0x120C), tamper (0x120E) and mask (0x1215 set, 0x1216 remove)
 * blocks of DRV_MediaProc last programmed, kept per driver channel so a
 * user (the "drv" maintenance command) and tests see them. Thread-safe.
 *
 * Driver channel: slot << 16 | port << 8 | input index from 0; the board
 * accepts inputs below its analog channel count (and DRV_AREA_MAX_CHL).
 */
#ifndef NVR_PLATFORM_DRV_DRV_AREA_H
#define NVR_PLATFORM_DRV_DRV_AREA_H

#include <cstdint>
#include <string>

#define DRV_AREA_SET_MOTION 0x120Cu /* DRV_MediaProc, DRV_DETECT_AREA_S */
#define DRV_AREA_SET_TAMPER 0x120Eu /* DRV_MediaProc, DRV_DETECT_AREA_S */
#define DRV_AREA_SET_MASK 0x1215u   /* DRV_MediaProc, DRV_MASK_AREA_S */
#define DRV_AREA_DEL_MASK 0x1216u   /* DRV_MediaProc, DRV_MASK_AREA_S */
#define DRV_AREA_MAX_CHL 64u
#define DRV_AREA_NUM 4u
#define DRV_MASK_KIND_PRIVACY 4u /* byte 4 of a mask block; 0-2 are OSD regions */

/* 0x120C / 0x120E, 36 bytes. */
struct __attribute__((packed)) DRV_DETECT_AREA_S {
    uint32_t u32Chl;          /*  0 in: driver channel */
    uint8_t u8AreaIndex;      /*  4 in: 0-3 (tamper 0) */
    uint8_t u8Enable;         /*  5 in: area on */
    uint8_t au8Zero1[2];      /*  6 */
    uint16_t u16TopLeftX;     /*  8 in: 0-10000 across the picture */
    uint16_t u16TopLeftY;     /* 10 */
    uint16_t u16BottomRightX; /* 12 */
    uint16_t u16BottomRightY; /* 14 */
    uint8_t u8Zero2;          /* 16 */
    uint8_t u8Sensitivity;    /* 17 in */
    uint8_t au8Zero3[2];      /* 18 */
    uint32_t u32DetectOn;     /* 20 in: detection of the channel on */
    uint8_t au8Zero4[12];     /* 24 */
};
static_assert(sizeof(DRV_DETECT_AREA_S) == 36);

/* 0x1215 / 0x1216, 32 bytes. */
struct __attribute__((packed)) DRV_MASK_AREA_S {
    uint32_t u32Chl;          /*  0 in: driver channel */
    uint8_t u8Kind;           /*  4 in: DRV_MASK_KIND_PRIVACY */
    uint8_t u8AreaIndex;      /*  5 in: 0-3 */
    uint8_t au8Zero1[2];      /*  6 */
    uint16_t u16TopLeftX;     /*  8 in */
    uint16_t u16TopLeftY;     /* 10 */
    uint16_t u16BottomRightX; /* 12 */
    uint16_t u16BottomRightY; /* 14 */
    uint8_t au8Zero2[16];     /* 16 */
};
static_assert(sizeof(DRV_MASK_AREA_S) == 32);

/* Handlers of the four commands (DRV_MediaProc hands blocks of at least
 * the layout's size): 0, or 102 for a channel, index or kind out of range. */
uint32_t DRV_AreaSetDetect(uint32_t u32Cmd, const uint8_t *pu8Block);
uint32_t DRV_AreaSetMask(uint32_t u32Cmd, const uint8_t *pu8Block);

/* What the board holds for one input (index from 0). */
struct DRV_AREA_CHL_S {
    bool abMotionSet[DRV_AREA_NUM];
    DRV_DETECT_AREA_S astMotion[DRV_AREA_NUM]; /* last block per area */
    bool bTamperSet;
    DRV_DETECT_AREA_S stTamper;
    bool abMaskOn[DRV_AREA_NUM];               /* set and not removed */
    DRV_MASK_AREA_S astMask[DRV_AREA_NUM];
};
/* false when nothing was ever programmed for the input. */
bool DRV_AreaGet(uint32_t u32Chl, DRV_AREA_CHL_S *pstOut);
/* The "drv" maintenance command's part: one line per programmed area. */
std::string DRV_AreaDump();
/* Tests: forget every input's areas. */
void DRV_AreaReset();

#endif
