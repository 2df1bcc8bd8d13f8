/*
 * The camera access modules: the router "oag_ctrl", its workers
 * "oag_ctrl_sub%u", the camera manager "oag_mgr" and "oag_common"; the
 * routing tables and the stream handlers of the workers.
 */
#ifndef NVR_OAG_OAG_CTRL_H
#define NVR_OAG_OAG_CTRL_H

#include <cstdint>

#include "src/frame/core_mod.h"
#include "src/vmp_msg/vmp_msg.h"

#define OAG_CTRL_FORWARD_TIMEOUT_MS 15000u
#define OAG_CTRL_SUB_MAX 8u
#define OAG_E_NO_LIVE_TASK 51000u
#define OAG_E_DECODE 50101u
#define OAG_E_ENCODE 50102u

enum OAG_ROUTE_E : uint8_t {
    OAG_ROUTE_WORKER = 0,
    OAG_ROUTE_MGR = 1,
    OAG_ROUTE_COMMON = 2,
};

/* One row of the routing tables: command, its codec constructor, where the
 * router sends it, and the handler of the serving module (nullptr: served
 * by a later part, the request then ends by the router's time-out). */
struct OAG_ROUTE_ROW_S {
    uint16_t u16Cmd;
    VMP_CREATE_PF pfnCreate;
    OAG_ROUTE_E enRoute;
    VMP_PROC_PF pfnProc;
};

/* The 75 rows: 51 worker, 12 "oag_mgr", 12 "oag_common". */
const OAG_ROUTE_ROW_S *OAG_Ctrl_RouteRows(uint32_t *pu32Num);
const OAG_ROUTE_ROW_S *OAG_Ctrl_FindRoute(uint16_t u16Cmd);

/* N = min(analog + digital channels, 8). */
uint32_t OAG_Ctrl_GetSubModNum();
CORE_MOD_S *OAG_Ctrl_GetSubMod(uint32_t u32Index);
/* Worker index (from 1) of a mapping index b: ((b - 1) mod 256) mod N + 1;
 * 0 when N is 0. */
uint32_t OAG_Ctrl_WorkerOf(uint8_t u8Mapping, uint32_t u32N);

CORE_MOD_S *Module_OagCtrlSub_Create(const char *pszName);
/* Tests: frees the workers and their array (the process never does). */
void OAG_Ctrl_FreeSubMods();

/* Worker stream handlers. */
uint32_t OAG_Ctrl_Sub_ProcSetupMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcStartMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcStopMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcDescribeMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcAdjustPlaySpeed(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcQryRecordFiles(VMP_MSG_OBJ_S *pstObj, void *pvModule);
/* Force I-frame (1715): never answered. */
uint32_t OAG_Ctrl_Sub_ProcFIFMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
/* Talk, audio and back channel (10004, 10050, 10051, 10005, 10006). */
uint32_t OAG_Ctrl_Sub_ProcSetupTalkMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcSetupAudioMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcSetupBackChlMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcStartTalkMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcStopTalkMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
/* Tests: the talk slot of a channel's record, {count, handle}. */
bool OAG_Ctrl_Sub_TalkSlot(uint8_t u8Mapping, uint32_t *pu32Count, int32_t *plHandle);
/* PTZ handlers (oag_wk_ptz.cpp). */
uint32_t OAG_Ctrl_Sub_ProcPtzCmdMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcPtzZoomMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcTrackRecStartMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcTrackRecStopMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcSetCruiseMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcDeleteCruiseMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcSetPresetMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcDeletePresetMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcCreatePreset(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcCreateCruise(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcSetPtzGuard(VMP_MSG_OBJ_S *pstObj, void *pvModule);
/* Image settings (oag_wk_image.cpp). */
uint32_t OAG_Ctrl_Sub_ProcSetAdvancedImage(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcSetVideoDisplay(VMP_MSG_OBJ_S *pstObj, void *pvModule);
/* Streams, overlays, masks, tamper, image template and default
 * (oag_wk_stream.cpp). */
uint32_t OAG_Ctrl_Sub_ProcSetStreamInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcSetOSDInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcSetPrivacyMaskInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcSetTamperProofInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcSetIPCImageTemplate(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcSetImageParaDefault(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcSetVideoMode(VMP_MSG_OBJ_S *pstObj, void *pvModule);
/* Detection settings answered per channel (oag_wk_detect.cpp). */
uint32_t OAG_Ctrl_Sub_ProcSetMovDetectInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule);
/* A camera's own analytics settings (oag_wk_smart.cpp). */
uint32_t OAG_Ctrl_Sub_ProcSetAudioDetectParam(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcSetSmartBasicInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcSetFaceDetectParam(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcSetFieldDetectParam(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcSetLineDetectParam(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcSetPeopleCountParam(VMP_MSG_OBJ_S *pstObj, void *pvModule);
/* Camera maintenance (oag_wk_maint.cpp). */
uint32_t OAG_Ctrl_Sub_ProcGetSnapshot(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcRebootIPC(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcSetIpcFactoryDefault(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcSetIpcUpgrade(VMP_MSG_OBJ_S *pstObj, void *pvModule);
/* Upgrade state poll (11013): never answered. */
uint32_t OAG_Ctrl_Sub_ProcQryIpcUpgrade(VMP_MSG_OBJ_S *pstObj, void *pvModule);
/* Camera alarm inputs and outputs (oag_wk_alarm.cpp). */
uint32_t OAG_Ctrl_Sub_ProcSetAlarmIn(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcSetAlarmOut(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcActAlarmOut(VMP_MSG_OBJ_S *pstObj, void *pvModule);
/* Address change and channel queries (oag_wk_query.cpp). */
uint32_t OAG_Ctrl_Sub_ProcSetIPCAddrByUcast(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcGetGBConfMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_ProcQryChlBasicInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t OAG_Ctrl_Sub_LiveListInit(uint32_t hMod);
void OAG_Ctrl_Sub_MtShowLiveCB(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);

/* Maintenance prints of "oag_mgr": "alarm-info" (the camera-alarm queue)
 * and "alarm-cb" (the ONVIF kind's alarm subscriptions). */
void OAG_Mgr_Mt_DispAlarmInfo(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
void OAG_ONVIF_Mt_DispAlarmList(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);

#endif
