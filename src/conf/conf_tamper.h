/*
 * Tamper detection (719, inner 10109, reports 10112) and privacy masks
 * (717, inner 10110, reports 10113) of local and camera channels, with
 * the caches of what the cameras reported or accepted. conf's
 * dispatcher context only.
 */
#ifndef NVR_CONF_CONF_TAMPER_H
#define NVR_CONF_CONF_TAMPER_H

#include <cstdint>
#include <string>

#include "src/conf/conf_area.h"

struct CONF_IPC_TAMPER_NODE_S {
    VMP_RES_CODE_S stResCode; /* key */
    uint32_t u32Enabled;
    uint32_t u32Sensitivity;
    CONF_AREA_S stArea;
};

struct CONF_IPC_MASK_NODE_S {
    VMP_RES_CODE_S stResCode; /* key */
    uint32_t u32Enabled;
    CONF_AREA_S astArea[CONF_AREA_NUM];
};

/* Proxy element of a camera target (inner 10109). */
struct __attribute__((packed)) CONF_IPC_TAMPER_ELEM_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    uint32_t u32Enable;       /*  8 */
    uint32_t u32Sensitivity;  /* 12 */
    CONF_AREA_S stArea;       /* 16 */
};
static_assert(sizeof(CONF_IPC_TAMPER_ELEM_S) == 36);

/* Proxy element of a camera target (inner 10110). */
struct __attribute__((packed)) CONF_IPC_MASK_ELEM_S {
    VMP_RES_CODE_S stResCode;           /*  0 */
    uint32_t u32Enable;                 /*  8 */
    CONF_AREA_S astArea[CONF_AREA_NUM]; /* 12 */
};
static_assert(sizeof(CONF_IPC_MASK_ELEM_S) == 92);

/* Start-up: both caches begin empty. */
void CONF_Tamper_Init();
bool CONF_Tamper_GetIpc(const VMP_RES_CODE_S *pstResCode, CONF_IPC_TAMPER_NODE_S *pstOut);
bool CONF_Mask_GetIpc(const VMP_RES_CODE_S *pstResCode, CONF_IPC_MASK_NODE_S *pstOut);
/* Saves of accepted elements (10109: unless its channel's entry refuses;
 * 10110 answers carry no per-channel result: always). */
uint32_t CONF_Save_TamperProofInfo(const void *pvElem, VMP_MSG_OBJ_S *pstAnswer);
uint32_t CONF_Save_PrivacyMaskInfo(const void *pvElem);

/* A channel's tamper setting in the layout of record 40 (camera: the
 * cache, 112 when it never reported). */
uint32_t __CONF_GetTamperProof(const VMP_RES_CODE_S *pstCode, CFG_TAMPER_AREA_S *pstImage);

/* Channel online: the same for tamper (record 39, 10109). */
uint32_t __CONF_SetTamperEnableStatus(const VMP_RES_CODE_S *pstCode);

/* Maintenance "ipctamperproof" and "ipcprivacymask": the caches as text. */
std::string CONF_Tamper_Dump();
std::string CONF_Mask_Dump();

#endif
