/*
 * OSD regions of the simulated board: what the time (4627), text (4628)
 * and hide (4630, shared with the privacy-mask removal, told apart by the
 * region kind) blocks of DRV_MediaProc last set, per input, region kind
 * and index, so a user (the "drv" maintenance command) and tests see the
 * picture's texts. Thread-safe.
 */
#ifndef NVR_PLATFORM_DRV_DRV_OSD_H
#define NVR_PLATFORM_DRV_DRV_OSD_H

#include <cstdint>
#include <string>

#define DRV_MEDIA_SET_TIME_OSD 4627u /* 0x1213 DRV_OSD_REGION_S, 32 bytes read */
#define DRV_MEDIA_SET_TEXT_OSD 4628u /* 0x1214 DRV_OSD_REGION_S, all 100 bytes */
#define DRV_MEDIA_HIDE_OSD 4630u     /* 0x1216 DRV_OSD_REGION_S, 32 bytes read */

/* Region kinds (byte 4). */
#define DRV_OSD_KIND_TIME 0u
#define DRV_OSD_KIND_NAME 1u
#define DRV_OSD_KIND_TEXT 2u
#define DRV_OSD_TEXT_NUM 6u
#define DRV_OSD_TEXT_LEN 64u

/* One region, 100 bytes: the 32-byte head every kind uses, then for the
 * name and text kinds the text field's size (64) and the text (at most 63
 * bytes and a 0). */
struct __attribute__((packed)) DRV_OSD_REGION_S {
    uint32_t u32Chl;                /*  0 input index from 0 in byte 0, other bytes 0 */
    uint8_t u8Kind;                 /*  4 DRV_OSD_KIND_* */
    uint8_t u8Index;                /*  5 0; text: overlay 0-5 */
    uint8_t au8Zero1[2];            /*  6 */
    uint16_t u16X;                  /*  8 0-10000 across the picture */
    uint16_t u16Y;                  /* 10 */
    uint8_t au8Zero2[4];            /* 12 */
    uint32_t u32TimeKind;           /* 16 0 */
    uint8_t u8Zero3;                /* 20 */
    uint8_t u8AttrB;                /* 21 */
    uint8_t u8AttrC;                /* 22 */
    uint8_t u8TimeFormat;           /* 23 time: driver time format; name/text: 5 */
    uint8_t u8DateFormat;           /* 24 time: driver date format; name/text: 5 */
    uint8_t u8AttrA;                /* 25 */
    uint8_t u8One;                  /* 26 1 */
    uint8_t u8Zero4;                /* 27 */
    uint32_t u32Zero5;              /* 28 */
    uint32_t u32TextSize;           /* 32 name/text: 64 */
    char szText[DRV_OSD_TEXT_LEN];  /* 36 name/text */
};
static_assert(sizeof(DRV_OSD_REGION_S) == 100);
#define DRV_OSD_HEAD_LEN 32u

/* Handler of the three commands (DRV_MediaProc checks the length): 0, or
 * 102 for an input, kind or index out of range or a text without its 0. */
uint32_t DRV_OsdSet(uint32_t u32Cmd, const uint8_t *pu8Block, uint32_t u32Len);

/* One region as the board shows it. */
struct DRV_OSD_STATE_S {
    bool bShown = false;
    DRV_OSD_REGION_S stRegion{}; /* the last block set (text empty for time) */
};
/* false when the region was never set or hidden. */
bool DRV_OsdGet(uint32_t u32Input, uint32_t u32Kind, uint32_t u32Index, DRV_OSD_STATE_S *pstOut);
/* The "drv" maintenance command's part: one line per region. */
std::string DRV_OsdDump();
/* Tests: forget every region. */
void DRV_OsdReset();

#endif
