/*
 * "oag_common": probing the network for cameras, the list of cameras found,
 * changing a found camera's address, and the four hot-standby notices to
 * an HA server. Everything probing goes through the discovery library
 * binding (oag_sm_dis.h).
 */
#ifndef NVR_OAG_OAG_COMMON_H
#define NVR_OAG_OAG_COMMON_H

#include <cstdint>

#include "src/frame/core_mod.h"
#include "src/vmp_msg/vmp_msg.h"

/* The after-registration hook of "oag_common": keeps the module object,
 * its id and handle. 0. */
uint32_t OAG_Common_ProcAfterReg(CORE_MOD_S *pstMod);
/* The GB/T 28181 cameras registered within the last probe's range, after
 * the records the buffer holds (room for u32Cap in all), as records of
 * probe kind 7. */
struct OAG_DIS_MATCH_REQ_S;
void OAG_Common_PlaceGbCameras(OAG_DIS_MATCH_REQ_S *pstReq, uint32_t u32Cap);

uint32_t OAG_Common_ProcProbeByFamilyMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);      /* 1705 */
uint32_t OAG_Common_ProcProbeByIpMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);          /* 1706 */
uint32_t OAG_Common_ProcGetProbedIpcMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);       /* 1707 */
uint32_t OAG_Common_ProcModIPCAddrMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);         /* 746 */
uint32_t OAG_Common_ProcProbeByFamilyInnerMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule); /* 10116 */
uint32_t OAG_Common_ProcGetProbedIpcInnerMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);  /* 10117 */
uint32_t OAG_Common_ProcSetIPCAddrByBcast(VMP_MSG_OBJ_S *pstObj, void *pvModule);     /* 10120 */
uint32_t OAG_Common_ProcProbeSpecifyIP(VMP_MSG_OBJ_S *pstObj, void *pvModule);        /* 10137 */
uint32_t OAG_Common_ProcHostChlChange(VMP_MSG_OBJ_S *pstObj, void *pvModule);         /* 660 */
uint32_t OAG_Common_ProcPlayRate(VMP_MSG_OBJ_S *pstObj, void *pvModule);              /* 661 */
uint32_t OAG_Common_ProcDelChlVideo(VMP_MSG_OBJ_S *pstObj, void *pvModule);           /* 662 */
uint32_t OAG_Common_ProcSendStorStatus(VMP_MSG_OBJ_S *pstObj, void *pvModule);        /* 663 */

/* The command table of "oag_common" for its receive hook. */
VMP_MSG_OBJ_S *OAG_Common_CreateObj(uint32_t u32ModId, BP_MSG_HEAD_S *pstMsg);

#endif
