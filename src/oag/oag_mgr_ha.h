/*
 * The camera manager's handlers for hot-standby links, GB/T 28181 cameras,
 * time and stream mode, and what the GB/T 28181 camera side hands it.
 * Handlers run in the module context; the callbacks in the camera side's
 * threads (records shared through the device list's use counts).
 */
#ifndef NVR_OAG_OAG_MGR_HA_H
#define NVR_OAG_OAG_MGR_HA_H

#include <cstdint>

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_types.h"

uint32_t OAG_Mgr_ProcHALinkCtrl(VMP_MSG_OBJ_S *pstObj, void *pvModule);        /* 659 */
uint32_t OAG_Mgr_ProcGBPortMod(VMP_MSG_OBJ_S *pstObj, void *pvModule);         /* 11017 */
/* 603: type 3 with the first failing camera's code when any failed. */
uint32_t OAG_Mgr_ProcSetTimeMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Mgr_ProcSetSyncTimeSwitch(VMP_MSG_OBJ_S *pstObj, void *pvModule); /* 649 */
uint32_t OAG_Mgr_ProcNTPIsDoneMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);      /* 10128 */
/* 11007: a channel index of 0 or above the digital channels is ignored. */
uint32_t OAG_Mgr_ProcSetStreamMode(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Mgr_ProcSetIPCStatusMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);   /* 10122 */

/* Data change of a GB/T 28181 camera: kind 1 video (two bytes kept), kind 7
 * an alarm input (reset flag 1 empties the list; else name and two bytes
 * appended, at most 8). */
struct OAG_MGR_SGC_UPDATE_S {
    uint8_t u8ResKind;
    uint8_t u8Reset;
    char szName[64];
    uint8_t au8Bytes[2];
};
#define OAG_MGR_SGC_INPUT_MAX 8u
struct OAG_MGR_SGC_INPUT_S {
    VMP_RES_CODE_S stResCode; /* u8ResType 7, u8ChlID = entry number from 1 */
    char szName[64];
    uint8_t au8Bytes[2];
};
struct OAG_MGR_SGC_INPUTS_S {
    uint8_t u8VideoFlag; /* 1 unless the camera's byte was 3 */
    uint8_t u8VideoByte;
    uint8_t u8Num;
    OAG_MGR_SGC_INPUT_S astInput[OAG_MGR_SGC_INPUT_MAX];
};
/* 0 or 102 (no block or record, unknown kind). */
uint32_t OAG_Mgr_SGCDevUpdateCallBack(uint32_t u32ChlIndex, const OAG_MGR_SGC_UPDATE_S *pstUpdate);
/* A copy of a channel's GB/T 28181 inputs (empty when none came). */
OAG_MGR_SGC_INPUTS_S OAG_Mgr_GetSgcInputs(uint32_t u32ChlIndex);

#endif
