/*
 * The request and answer handlers of module "conf", one group per file;
 * the dispatcher (module_conf.cpp) maps commands to them. Each runs in
 * conf's dispatcher context, gets (codec object, module object) and
 * answers its request exactly once unless a camera answer is awaited.
 */
#ifndef NVR_CONF_CONF_HANDLERS_H
#define NVR_CONF_CONF_HANDLERS_H

#include "src/vmp_msg/vmp_msg.h"

#define CONF_HANDLER(name) uint32_t name(VMP_MSG_OBJ_S *pstObj, void *pvModule)

/* Time (conf_time.cpp). */
CONF_HANDLER(CONF_TIME_ProcTimeQryReqMsg);
CONF_HANDLER(CONF_TIME_ProcTimeCfgReqMsg);

/* Log query (conf_log.cpp). */
CONF_HANDLER(CONF_Log_QueryProc);
CONF_HANDLER(CONF_Log_QueryByPageProc);

/* General device settings (conf_dev.cpp). */
CONF_HANDLER(CONF_ProcQryCProtocolListMsg);
CONF_HANDLER(CONF_ProcQryCProtocolMsg);
CONF_HANDLER(CONF_ProcSetCProtocolMsg);
CONF_HANDLER(CONF_ProcQryHttpsParam);
CONF_HANDLER(CONF_ProcSetHttpsParam);
CONF_HANDLER(CONF_ProcBuzzerInfoQry);
CONF_HANDLER(CONF_ProcBuzzerInfoSet);
CONF_HANDLER(CONF_ProcQryDevLang);
CONF_HANDLER(CONF_ProcSetDevLang);
CONF_HANDLER(CONF_ProcQrySyncIpcTimeFlagMsg);
CONF_HANDLER(CONF_ProcSetSyncIpcTimeFlagMsg);
CONF_HANDLER(CONF_ProcQryUpOnvifAuthMsg);
CONF_HANDLER(CONF_ProcSetUpOnvifAuthMsg);

/* Device information, abilities, pre-login query (conf_devinfo.cpp). */
CONF_HANDLER(CONF_Devmgr_QueryDevProc);
CONF_HANDLER(CONF_Devmgr_SetDevProc);
CONF_HANDLER(CONF_Devmgr_QueryAbilityProc);
CONF_HANDLER(CONF_ProcQueryDevStatusReqMsg);
CONF_HANDLER(CONF_ProcDrvSupportCapSetQry);
CONF_HANDLER(CONF_ProcQueryBeforeLogin);

/* PTZ settings and camera PTZ capabilities (conf_ptz.cpp). */
CONF_HANDLER(CONF_ProcQueryPtzReqMsg);
CONF_HANDLER(CONF_ProcSetPtzReqMsg);
CONF_HANDLER(CONF_ProcPutOnsPtzInfoMsg);
CONF_HANDLER(CONF_ProcPutIPCBasicInfoMsg);

/* Record settings (conf_record.cpp). */
CONF_HANDLER(CONF_ProcVideoStoreQueryReqMsg);
CONF_HANDLER(CONF_ProcVideoStoreCfgReqMsg);

/* Picture settings (conf_snap_cfg.cpp). */
CONF_HANDLER(CONF_ProcPicGrabQryReqMsg);
CONF_HANDLER(CONF_ProcPicGrabCfgReqMsg);
CONF_HANDLER(CONF_ProcQryPicUploadPlan);
CONF_HANDLER(CONF_ProcSetPicUploadPlan);
CONF_HANDLER(CONF_ProcQuerySnapParameter);
CONF_HANDLER(CONF_ProcSetSnapParameter);

/* Fisheye settings through the providers (conf_fisheye.cpp). */
CONF_HANDLER(__CONF_Fisheye_SetInfo);
CONF_HANDLER(__CONF_Fisheye_QryInfo);
CONF_HANDLER(__CONF_Fisheye_QryListMsg);
CONF_HANDLER(__CONF_Fisheye_ProcSetFisheyeInfoInnerMsg);

/* Stream parameters (conf_vp.cpp). */
CONF_HANDLER(CONF_ProcQueryStreamInfoReqMsg);
CONF_HANDLER(CONF_ProcSetStreamInfoReqMsg);
CONF_HANDLER(CONF_ProcQryStreamVideoInfoListReqMsg);

/* Image settings (conf_image.cpp). */
CONF_HANDLER(CONF_ProcQryAdvancedImageParaReqMsg);
CONF_HANDLER(CONF_ProcSetAdvancedImageParaReqMsg);
CONF_HANDLER(CONF_ProcSetAdvancedImageParamDefault);
CONF_HANDLER(CONF_ProcQryAdvancedImageParamStatus);
CONF_HANDLER(CONF_ProcSetImageFormatMsg);
CONF_HANDLER(CONF_ProcQryIpcImageTemplate);
CONF_HANDLER(CONF_ProcSetIpcImageTemplate);
CONF_HANDLER(CONF_ProcIPCImageTemplateInnerMsg);
CONF_HANDLER(CONF_ProcPutIpcImageInfoInnerMsg);

/* Picture adjustment, stream audio, encoding switches (conf_picture.cpp). */
CONF_HANDLER(CONF_ProcQueryVideoParameterReqMsg);
CONF_HANDLER(CONF_ProcSetVideoParameterReqMsg);
CONF_HANDLER(CONF_ProcQryStreamAudioInfoMsg);
CONF_HANDLER(CONF_ProcSetStreamAudioInfoMsg);
CONF_HANDLER(CONF_ProcQryAutoStreamTypeMsg);
CONF_HANDLER(CONF_ProcSetAutoStreamTypeMsg);

/* Motion detection (conf_motion.cpp). */
CONF_HANDLER(CONF_ProcMovDetecCfgReqMsg);
CONF_HANDLER(CONF_ProcPutIPCMovDetectMsg);

/* Tamper detection and privacy masks (conf_tamper.cpp). */
CONF_HANDLER(CONF_ProcVideoTamperProofCfgReqMsg);
CONF_HANDLER(CONF_ProcPrivacyMaskCfgReqMsg);
CONF_HANDLER(CONF_ProcPrivacyMaskQryReqMsg);
CONF_HANDLER(CONF_ProcPutIPCTamperProofMsg);
CONF_HANDLER(CONF_ProcPutIPCPrivacyMaskMsg);

/* Alarm outputs and the cameras' ports (conf_boolean.cpp). */
CONF_HANDLER(CONF_ProcManuallyActionOutputReqMsg);
CONF_HANDLER(CONF_ProcGetAlarmOutputStatusReqMsg);
CONF_HANDLER(CONF_ProcSwitchOutPlan);
CONF_HANDLER(CONF_ProcQueryBooleanListReqMsg);
CONF_HANDLER(CONF_ProcGetAlarmInInfoReqMsg);
CONF_HANDLER(CONF_ProcPutIPCSwitchInfoMsg);

/* Detection queries and the video-loss set (conf_detect_qry.cpp). */
CONF_HANDLER(CONF_ProcMovDetecQueryReqMsg);
CONF_HANDLER(CONF_ProcVideoTamperProofQueryReqMsg);
CONF_HANDLER(CONF_ProcVideoLossQueryReqMsg);
CONF_HANDLER(CONF_ProcVideoLossCfgReqMsg);
CONF_HANDLER(CONF_ProcQryProFilesInfoReqMsg);

/* Alarm input and output settings (conf_alarm_io.cpp). */
CONF_HANDLER(CONF_ProcQueryAlarmInputReqMsg);
CONF_HANDLER(CONF_ProcSetAlarmInputReqMsg);
CONF_HANDLER(CONF_ProcQueryAlarmOutputReqMsg);
CONF_HANDLER(CONF_ProcSetAlarmOutputReqMsg);

/* Channel names and text overlays (conf_osd.cpp). */
CONF_HANDLER(CONF_ProcQueryChannelNameReqMsg);
CONF_HANDLER(CONF_ProcSetChannelNameReqMsg);
CONF_HANDLER(CONF_ProcTextOverlayQueryReqMsg);
CONF_HANDLER(CONF_ProcTextOverlayCfgReqMsg);
CONF_HANDLER(CONF_ProcPushIPCOsdMsg);
CONF_HANDLER(CONF_ProcChlBasicInfoQueryReqMsg);
CONF_HANDLER(CONF_ProcChlBasicInfoCfgReqMsg);

/* Channel lists (conf_chl_list.cpp). */
CONF_HANDLER(CONF_ProcQueryVideoChlListReqMsg);
CONF_HANDLER(CONF_ProcQueryVideoChlDetailListReqMsg);

/* Local display preview layouts (conf_preview.cpp). */
CONF_HANDLER(CONF_ProcQryMMIPreview);
CONF_HANDLER(CONF_ProcSetMMIPreview);
CONF_HANDLER(CONF_ProcVoQryReqMsg);
CONF_HANDLER(CONF_ProcVoSetReqMsg);
CONF_HANDLER(CONF_ProcVoQryListReqMsg);

/* Exception settings (conf_linkage.cpp). */
CONF_HANDLER(CONF_ProcQryExcepCfg);
CONF_HANDLER(CONF_ProcSetExcepCfg);

/* Answers of the camera side to proxied settings (conf_proxy.cpp). */
CONF_HANDLER(CONF_ProcNobodyRespMsg);

#endif
