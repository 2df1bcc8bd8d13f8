/*
 * Detection areas of local channels: the motion, tamper and privacy-mask
 * records (34, 40, 37) and their programming into the media driver. The
 * records are the only memory; the driver holds what was last programmed.
 * conf's dispatcher context and its registration only.
 */
#ifndef NVR_CONF_CONF_AREA_H
#define NVR_CONF_CONF_AREA_H

#include <cstdint>
#include <cstring>

#include "src/conf/conf_main.h"
#include "src/vmp_msg/vmp_msg_chl_header.h"

#define CFG_MOTION_AREA_CMD 34u
#define CFG_PRIVACY_MASK_CMD 37u
#define CFG_TAMPER_AREA_CMD 40u
#define CONF_AREA_NUM 4u

#define CONF_E_AREA_INDEX 50203u
#define CONF_E_MASK_DRV 50210u

/* One area of the records; its position (0-3) is its index. */
struct __attribute__((packed)) CONF_AREA_S {
    uint8_t u8Enable;          /*  0 non-zero on */
    uint8_t au8Reserved[3];    /*  1 */
    uint32_t u32TopLeftX;      /*  4 */
    uint32_t u32TopLeftY;      /*  8 */
    uint32_t u32BottomRightX;  /* 12 */
    uint32_t u32BottomRightY;  /* 16 */
};
static_assert(sizeof(CONF_AREA_S) == 20);

/* The 1024 bytes of motion area data: four areas (kind 0) or a cell
 * bitmap (kinds 1 and 2: 256 or 1024 bytes). */
union CONF_MOTION_AREA_DATA_U {
    CONF_AREA_S astArea[CONF_AREA_NUM];
    uint8_t au8Bitmap[1024];
};
static_assert(sizeof(CONF_MOTION_AREA_DATA_U) == 1024);

/* 34: a channel's motion image (also the common read form of camera
 * channels), keyed by its resource code. */
struct __attribute__((packed)) CFG_MOTION_AREA_S {
    VMP_RES_CODE_S stResCode;       /*    0 key */
    uint32_t u32Sensitivity;        /*    8 */
    CONF_MOTION_AREA_DATA_U unArea; /*   12 */
    uint16_t u16AlarmOnDelay;       /* 1036 */
    uint16_t u16AlarmOffDelay;      /* 1038 */
    uint8_t u8MinCount;             /* 1040 */
    uint8_t u8AreaKind;             /* 1041 0 rectangles, 1/2 cell bitmaps */
    uint8_t au8Reserved[2];         /* 1042 */
};
static_assert(sizeof(CFG_MOTION_AREA_S) == 1044);

/* 37: a local channel's privacy masks. */
struct __attribute__((packed)) CFG_PRIVACY_MASK_S {
    VMP_RES_CODE_S stResCode;          /*  0 key */
    uint32_t u32Enable;                /*  8 read at start-up only */
    CONF_AREA_S astArea[CONF_AREA_NUM]; /* 12 */
};
static_assert(sizeof(CFG_PRIVACY_MASK_S) == 92);

/* 40: a local channel's tamper area. */
struct __attribute__((packed)) CFG_TAMPER_AREA_S {
    VMP_RES_CODE_S stResCode; /*  0 key */
    CONF_AREA_S stArea;       /*  8 */
    uint32_t u32Sensitivity;  /* 28 */
};
static_assert(sizeof(CFG_TAMPER_AREA_S) == 32);

/* An area from a rectangle (index aside); u32Scale multiplies the
 * coordinates (cameras report hundredths of the recorder's scale). */
void CONF_AreaFromRect(CONF_AREA_S *pstArea, const VMP_TAMPER_AREA_INFO_S &stRect, uint32_t u32Scale = 1);

/* The rectangle of an area at an index (the other way round). */
VMP_TAMPER_AREA_INFO_S CONF_RectFromArea(uint8_t u8Index, const CONF_AREA_S &stArea);

/* Store and program one local channel: 0; 102 bad count or no code;
 * 104; 50201 record unreadable; 50203 index out of range (nothing done);
 * the driver's code (motion, tamper) or 50210 (mask); the store's code. */
/* A motion grid IE (IE 631: the first 256 bytes, IE 764: all 1024) from an
 * area's cell bitmap and grid parameters. */
template <class G>
void CONF_GridToIe(G *pstG, const CONF_MOTION_AREA_DATA_U &unArea, uint16_t u16On, uint16_t u16Off, uint8_t u8Min)
{
    static_assert(sizeof(G::au8Bitmap) <= sizeof(unArea.au8Bitmap));
    memcpy(pstG->au8Bitmap, unArea.au8Bitmap, sizeof(pstG->au8Bitmap));
    pstG->u16AlarmOnDelay = u16On;
    pstG->u16AlarmOffDelay = u16Off;
    pstG->u8MinCount = u8Min;
}

uint32_t CONF_Areamgr_SetMotionDetection(const VMP_RES_CODE_S *pstResCode, uint32_t u32Enable,
                                         const VMP_SENSITIVE_S *pstSens, const VMP_TAMPER_AREA_INFO_S *const *ppstRect,
                                         uint32_t u32Num);
uint32_t CONF_Areamgr_SetTamperProof(const VMP_RES_CODE_S *pstResCode, uint32_t u32Enable,
                                     const VMP_SENSITIVE_S *pstSens, const VMP_TAMPER_AREA_INFO_S *const *ppstRect,
                                     uint32_t u32Num);
uint32_t CONF_Areamgr_SetPrivacyMask(const VMP_RES_CODE_S *pstResCode, uint32_t u32Enable,
                                     const VMP_TAMPER_AREA_INFO_S *const *ppstRect, uint32_t u32Num);
/* Read the record whose key the caller set: 0 or the store's code. */
uint32_t CONF_Areamgr_QryMotionDetection(CFG_MOTION_AREA_S *pstRec);
uint32_t CONF_Areamgr_QryTamperProof(CFG_TAMPER_AREA_S *pstRec);
uint32_t CONF_Areamgr_QryPrivacyMask(CFG_PRIVACY_MASK_S *pstRec);
/* Start-up: programs every local channel from its records. */
uint32_t CONF_Area_Init();

#endif
