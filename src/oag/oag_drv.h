/*
 * The device manager and the device API's operation layer (`OAG_DRV_*`)
 * behind the `OAG_SM_*` wrappers of oag_dev.h.
 */
#ifndef NVR_OAG_OAG_DRV_H
#define NVR_OAG_OAG_DRV_H

#include <cstdint>
#include <mutex>

#include "platform/bp/bp_vector.h"
#include "src/oag/oag_dev.h"

struct OAG_DEV_S;
struct OAG_CHL_S;

/* The live camera device objects and their own mutexes by device code. */
struct OAG_DEV_MGR_S {
    std::mutex mtxMgr;         /* guards both vectors */
    BP_VECTOR_S *pstDevVec;    /* {device code, OAG_DEV_S *} */
    BP_VECTOR_S *pstMutexVec;  /* {device code, std::timed_mutex *} */
};

OAG_DEV_MGR_S *CreatDevMgr();
void DestroyDevMgr(OAG_DEV_MGR_S *pstMgr);
std::mutex *getDevMgrMutex(OAG_DEV_MGR_S *pstMgr);
/* The caller holds the manager mutex for these. */
std::timed_mutex *getDevMutex(OAG_DEV_MGR_S *pstMgr, const char *pszCode);
OAG_DEV_S *getDev(OAG_DEV_MGR_S *pstMgr, const char *pszCode);
std::timed_mutex *initDevMutex(OAG_DEV_MGR_S *pstMgr, const char *pszCode);
void setDev(OAG_DEV_MGR_S *pstMgr, const char *pszCode, OAG_DEV_S *pstDev);
void delDevMutex(OAG_DEV_MGR_S *pstMgr, const char *pszCode);
void delDev(OAG_DEV_MGR_S *pstMgr, const char *pszCode);

/* Init block of OAG_DRV_Init. */
struct OAG_DRV_INIT_S {
    uint32_t u32Update; /* 0 full start, else address update */
    uint32_t au32Unused[2];
    OAG_SM_START_TABLE_S *pstStartTable;
};

uint32_t OAG_DRV_Init(const OAG_DRV_INIT_S *pstInit);
uint32_t OAG_DRV_OpenDevice(const char *pszCode, OAG_DEV_PARAM_S *pstParam, void *pvAlarmCfg);
uint32_t OAG_DRV_SetDateAndTime(const char *pszCode, OAG_DEV_PARAM_S *pstParam);
uint32_t OAG_DRV_OpenHADevice(const char *pszCode, OAG_HA_SERVER_S *pstHA);
uint32_t OAG_DRV_CloseDevice(const char *pszCode);
uint32_t OAG_DRV_StreamSetup(const char *pszCode, int32_t lIndex, int32_t lKind, void *pvParam, uint32_t u32Rsv,
                             int32_t *plHandle);
uint32_t OAG_DRV_StreamStart(const char *pszCode, int32_t lIndex, int32_t lKind, void *pvParam, uint32_t u32Rsv,
                             int32_t lHandle);
uint32_t OAG_DRV_CloseChl(const char *pszCode, void *pvClose, int32_t lHandle);
uint32_t OAG_DRV_SynStreamIFrame(const char *pszCode, int32_t lIndex, void *pvReq);
uint32_t OAG_DRV_GetSnapshot(const char *pszCode, const char *pszLoc, int32_t lStream, char *pszOut);
uint32_t OAG_DRV_ActAlarmOut(const char *pszCode, int32_t lIndex, void *pvState);
uint32_t OAG_DRV_GetDevConfig(const char *pszCode, int32_t lIndex, uint32_t u32Cfg, int32_t lExtra, void *pvOut);
uint32_t OAG_DRV_SetDevConfig(const char *pszCode, int32_t lIndex, uint32_t u32Cfg, uint32_t u32Rsv, void *pvArg);
uint32_t OAG_DRV_PTZControl(OAG_DEV_S *pstDev, OAG_CHL_S *pstChl, OAG_PTZ_REQ_S *pstReq);

#endif
