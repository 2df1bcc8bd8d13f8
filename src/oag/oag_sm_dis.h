/*
 * The binding of the camera discovery library: one handle, opened once from
 * the fixed path OAG_DIS_LIB_PATH under the root, shared by the start-up of
 * "oag_ctrl" (OAG_SM_Dis_PreInitMulCastPort) and the load of "oag_mgr"
 * (OAG_SM_Dis_Init); the wrappers OAG_SM_* through which the camera side
 * probes and changes addresses; the SDK manager record of the device layer.
 *
 * Codes: 51020 library not found, 51022 entry point missing (the library is
 * closed again), 51023 library not loaded, 102 missing argument; the
 * library's own codes pass through.
 */
#ifndef NVR_OAG_OAG_SM_DIS_H
#define NVR_OAG_OAG_SM_DIS_H

#include <cstdint>

#include "src/oag/lib/discovery/dis_records.h"

#define OAG_E_DIS_NO_DLL 51020u
#define OAG_E_DIS_NO_ENTRY 51022u
#define OAG_E_DIS_NOT_LOADED 51023u

/* The SDK information record: word 0, "Onvif1.0", the nine entry points in
 * lookup order, the handle (0: not loaded). */
struct OAG_SDK_LOAD_INFO_S {
    uint32_t u32Word;
    char szSdkName[64];
    OAG_DIS_INIT_PF pfnMWDisDrvInit;
    OAG_DIS_BY_FAMILY_PF pfnMWDisDrvDisByFam;
    OAG_DIS_BY_IP_PF pfnMWDisDrvDisByIp;
    OAG_DIS_BY_SPECIFY_PF pfnMWDisDrvDisBySpeicfyIp;
    OAG_DIS_GET_DEV_PF pfnMWDisDrvGetDevInfo;
    OAG_DIS_FREE_PF pfnMWDisDrvFree;
    OAG_DIS_CLEAR_PF pfnMWDisDrvClearDevInfo;
    OAG_DIS_SET_NVT_PF pfnMWDisSetNvtInfo;
    OAG_DIS_SET_ADDR_PF pfnMWDisSetIpcAddr;
    void *pvHandle;
};

/* Start-up of "oag_ctrl": opens the library and runs its
 * OAG_DRV_Dis_PreInitMulCastPort. A missing library or entry point is
 * logged and counts as 0, so start-up goes on. */
uint32_t OAG_SM_Dis_PreInitMulCastPort();

uint32_t OAG_SM_LoadDisDll();
uint32_t OAG_SM_Dis_Init(const OAG_SM_DIS_INIT_S *pstInit);
uint32_t OAG_SM_ProbeFamilyReq(const OAG_DIS_FAMILY_REQ_S *pstProQuestInfo);
uint32_t OAG_SM_ProbeIpReq(const OAG_DIS_IP_REQ_S *pstProQuestInfo);
uint32_t OAG_SM_ProbeSpecifyReq(const OAG_DIS_SPECIFY_REQ_S *pstProQuestInfo);
uint32_t OAG_SM_GetMatchDevInfo(OAG_DIS_MATCH_REQ_S *pstProMatchInfo);
uint32_t OAG_SM_ClearDevInfo();
uint32_t OAG_SM_Dis_SetNvtInfo(const OAG_DIS_NVT_INFO_S *pstInfo);
uint32_t OAG_SM_SetIpcAddr(const OAG_DIS_MOD_ADDR_S *pstModAddr);
/* 1 and the record when loaded; 0 when not; 102 without an output. */
uint32_t OAG_SM_GetSdkInfo(OAG_SDK_LOAD_INFO_S *ppstSdkLoadInfo);
/* Capacity of every match buffer, as the last OAG_SM_Dis_Init gave it
 * (256 before). */
uint32_t OAG_SM_Dis_GetCapacity();
/* Tests: closes the library and forgets the handle (the process never
 * unloads it). */
void OAG_SM_Dis_Unload();

/* The SDK manager record: the recorder's own IPv4 address as text. */
struct OAG_SDK_MGR_S {
    char szName[40];
    uint16_t u16Value;
};
OAG_SDK_MGR_S *OAG_SdkMgr_Create();
void OAG_SdkMgr_SetInfo(OAG_SDK_MGR_S *pstMgr, const char *pszName, uint16_t u16Value);
OAG_SDK_MGR_S *OAG_SdkMgr_Load(OAG_SDK_MGR_S *pstMgr);
uint32_t OAG_SdkMgr_Check(const OAG_SDK_MGR_S *pstMgr);
void OAG_SdkMgr_Destroy(OAG_SDK_MGR_S *pstMgr);

#endif
