/*
 * OSD and text overlays: one in-memory record per video channel (time,
 * name, attributes, six text overlays), local channels kept in records 31
 * and 36 and drawn through the board, camera channels mirrored from the
 * camera manager's reports and pushed through the proxy (10302). conf's
 * dispatcher context only.
 */
#ifndef NVR_CONF_CONF_OSD_H
#define NVR_CONF_CONF_OSD_H

#include <cstdint>

#include "src/conf/conf_main.h"
#include "src/vmp_msg/vmp_msg_chl_osd.h"

#define CFG_OSD_CMD 31u
#define CFG_TEXT_OVERLAY_CMD 36u
#define CONF_OSD_TEXT_NUM 6u

/* EV_GB_DEV_NAME_CHANGED: major 6, data CONF_GB_DEV_NAME_EV_S. */
#define EV_GB_DEV_NAME_CHANGED 0x100u

/* One stored text overlay. */
struct __attribute__((packed)) CONF_TEXT_OVERLAY_S {
    uint32_t u32Enable;     /*  0 1 shown */
    uint32_t u32X;          /*  4 */
    uint32_t u32Y;          /*  8 */
    uint8_t u8Attr;         /* 12 */
    char szText[64];        /* 13 */
    uint8_t au8Reserved[3]; /* 77 */
};
static_assert(sizeof(CONF_TEXT_OVERLAY_S) == 80);

/* 31: a local channel's OSD. */
struct __attribute__((packed)) CFG_OSD_S {
    VMP_RES_CODE_S stResCode;   /*  0 key */
    VMP_NAME_OSD_S stName;      /*  8 */
    VMP_TIME_DATE_OSD_S stTime; /* 20 */
    VMP_OSD_ATTR_S stAttr;      /* 40 */
};
static_assert(sizeof(CFG_OSD_S) == 56);

/* 36: a local channel's text overlays. */
struct __attribute__((packed)) CFG_TEXT_OVERLAY_S {
    VMP_RES_CODE_S stResCode;                         /* 0 key */
    CONF_TEXT_OVERLAY_S astText[CONF_OSD_TEXT_NUM];   /* 8 */
};
static_assert(sizeof(CFG_TEXT_OVERLAY_S) == 488);

/* The OSD element of one camera channel in a 10302 push. */
struct __attribute__((packed)) CONF_OSD_INFO_S {
    VMP_RES_CODE_S stResCode;                       /*   0 */
    char szName[64];                                /*   8 */
    VMP_OSD_ATTR_S stAttr;                          /*  72 */
    VMP_TIME_DATE_OSD_S stTime;                     /*  88 */
    VMP_NAME_OSD_S stNameOsd;                       /* 108 */
    uint8_t u8TextNum;                              /* 120 valid overlays 0-6 */
    uint8_t au8Reserved[3];                         /* 121 */
    CONF_TEXT_OVERLAY_S astText[CONF_OSD_TEXT_NUM]; /* 124 */
};
static_assert(sizeof(CONF_OSD_INFO_S) == 604);

/* The 164-byte data of EV_GB_DEV_NAME_CHANGED. */
struct __attribute__((packed)) CONF_GB_DEV_NAME_EV_S {
    uint32_t u32Zero;          /*   0 */
    VMP_RES_CODE_S stResCode;  /*   4 */
    char szName[64];           /*  12 */
    uint8_t u8Online;          /*  76 */
    uint8_t u8Found;           /*  77 */
    uint8_t u8Kind;            /*  78 */
    uint8_t u8Kind2;           /*  79 */
    BP_ADDR_S stAddr;          /*  80 */
    char szText1[32];          /* 100 */
    char szText2[32];          /* 132 */
};
static_assert(sizeof(CONF_GB_DEV_NAME_EV_S) == 164);

/* Start-up: one record per channel, local ones read and drawn. 0 or the
 * first failure. */
uint32_t CONF_OSD_CreateList();
void CONF_OSD_DestroyList();
/* A camera accepted a 10302 element. */
uint32_t CONF_OSD_SaveOSDInfo(const void *pvElem, VMP_MSG_OBJ_S *pstAnswer);

/* Tests: the record of a channel; false when none. */
struct CONF_OSD_NODE_S {
    VMP_RES_CODE_S stResCode;
    char szName[64];
    VMP_OSD_ATTR_S stAttr;
    VMP_TIME_DATE_OSD_S stTime;
    VMP_NAME_OSD_S stNameOsd;
    CONF_TEXT_OVERLAY_S astText[CONF_OSD_TEXT_NUM];
};
bool CONF_OSD_GetNode(const VMP_RES_CODE_S *pstResCode, CONF_OSD_NODE_S *pstOut);

#endif
