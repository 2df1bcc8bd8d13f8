/*
 * Motion detection: the client set (713) for local channels (the driver,
 * record 34) and camera channels (the proxy, inner 10108), the camera
 * manager's report (10111) and the cache of what every camera reported
 * or accepted. conf's dispatcher context only.
 */
#ifndef NVR_CONF_CONF_MOTION_H
#define NVR_CONF_CONF_MOTION_H

#include <cstdint>
#include <string>

#include "src/conf/conf_area.h"

/* A camera channel's motion setting as conf last knew it. */
struct CONF_IPC_MOTION_NODE_S {
    VMP_RES_CODE_S stResCode; /* key */
    uint32_t u32Enabled;
    uint32_t u32Sensitivity;
    CONF_MOTION_AREA_DATA_U unArea;
    uint16_t u16AlarmOnDelay;
    uint16_t u16AlarmOffDelay;
    uint8_t u8MinCount;
    uint8_t u8AreaKind;
};

/* The proxy element of a camera target (inner 10108). */
struct __attribute__((packed)) CONF_IPC_MOTION_ELEM_S {
    VMP_RES_CODE_S stResCode;       /*    0 */
    uint32_t u32Enable;             /*    8 */
    uint32_t u32Sensitivity;        /*   12 */
    CONF_MOTION_AREA_DATA_U unArea; /*   16 */
    uint16_t u16AlarmOnDelay;       /* 1040 */
    uint16_t u16AlarmOffDelay;      /* 1042 */
    uint8_t u8MinCount;             /* 1044 */
    uint8_t u8AreaKind;             /* 1045 */
    uint8_t au8Reserved[2];         /* 1046 */
};
static_assert(sizeof(CONF_IPC_MOTION_ELEM_S) == 1048);

/* Start-up: the cache begins empty. */
void CONF_Motion_Init();
/* The channel's cached setting; false when it never reported. */
bool CONF_Motion_GetIpc(const VMP_RES_CODE_S *pstResCode, CONF_IPC_MOTION_NODE_S *pstOut);
/* Saves an accepted element unless the answer's entry for its channel
 * carries a refusal: 0, 101, the look-up's code, 102 without node. */
uint32_t CONF_Save_MovDetectInfo(const void *pvElem, VMP_MSG_OBJ_S *pstAnswer);

/* A channel's motion setting in the layout of record 34 (local: the
 * record, kind forced 0; camera: the cache, 112 when it never reported). */
uint32_t __CONF_GetMotionDetection(const VMP_RES_CODE_S *pstCode, CFG_MOTION_AREA_S *pstImage);

/* Channel online: the recorder's motion flag (record 35) wins; a camera
 * whose cached flag differs gets a 10108 with its cached area (not
 * parked). 0 or the failing step's code (logged). */
uint32_t __CONF_SetMotionEnableStatus(const VMP_RES_CODE_S *pstCode);

/* Maintenance "ipcmovdetect": the camera cache as text. */
std::string CONF_Motion_Dump();

#endif
