/*
 * Module "conf": life cycle, start-up chain, command dispatch, its records
 * and the helpers every handler shares.
 */
#include <endian.h>
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_vcap.h"
#include "platform/drv/drv_alarm.h"
#include "platform/drv/drv_area.h"
#include "platform/drv/drv_osd.h"
#include "src/conf/conf_area.h"
#include "src/conf/conf_boolean.h"
#include "src/conf/conf_custom_protocol.h"
#include "src/conf/conf_devinfo.h"
#include "src/conf/conf_fisheye.h"
#include "src/conf/conf_motion.h"
#include "src/conf/conf_osd.h"
#include "src/conf/conf_preview.h"
#include "src/conf/conf_ptz.h"
#include "src/conf/conf_tamper.h"
#include "src/conf/conf_handlers.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_cmd_table.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_sync.h"
#include "src/frame/user_func.h"
#include "src/vmp_msg/vmp_msg_all.h"

// Builds the "conf" module object, runs its start-up chain and connects incoming messages to their
// handlers. The module loader creates the object, and registration then installs the event and
// maintenance callbacks and initialises the sub-areas in a fixed order. Received messages are
// matched against a request table or an answer table, whose rows name the creator and the handler.
// Handlers elsewhere in conf use the shared helpers here to answer, pass requests to other
// modules, send inner requests and read or save enable flags. Most helpers reach the module
// through gpstConfMod without checking it, so registration must have set it before they run.
CONF_MOD_S *gpstConfMod = nullptr;

namespace {

/* ---- Records ---- */

const CFG_DST_S s_stDstDefault = {};
// These defaults are handed to the descriptor table by address, so they need static storage for as
// long as the descriptors are in use.
const CFG_U32_S s_stBuzzerDefault = {10};
const CFG_U32_S s_stOnvifAuthDefault = {1};
const CFG_SYNC_IPC_TIME_S s_stSyncIpcTimeDefault = {1, {}};
// Only the first three characters are given; aggregate initialisation zeroes the rest of that
// array and the members after it.
const CFG_DEV_BASIC_S s_stDevBasicDefault = {{'N', 'V', 'R'}, 0, {}};

// Fills one configuration descriptor. Callers that leave off the trailing arguments get no default
// record and a key offset and length of 0, which is how the single, unkeyed records below are
// written. Codec and flags are fixed here, so a record that needs either must bring its own
// descriptor, as the last three table rows can.
constexpr CFG_DESC_S Desc(uint32_t u32Id, uint32_t u32Size, const char *pszName, const void *pDefault = nullptr,
                          uint32_t u32KeyOffset = 0, uint32_t u32KeyLen = 0)
{
    return CFG_DESC_S{.u32CfgId = u32Id,
                      .u32Size = u32Size,
                      .u32KeyOffset = u32KeyOffset,
                      .u32KeyLen = u32KeyLen,
                      .pDefault = pDefault,
                      .pszName = pszName,
                      .pstCodec = nullptr,
                      .u32Flags = 0};
}

// Eight bytes, the size of the resource code. Records keyed by channel start with that code, so
// this is also the offset of their first settings byte.
constexpr uint32_t kResKey = sizeof(VMP_RES_CODE_S);

// Each row ties a command id to a record size and to the key bytes that tell records apart. Most
// keys are the leading resource code. The videoin_media key is one byte longer (9 bytes),
// stream_audio is keyed by the two bytes at offsets 13 and 14, and vo by the code at stVoCode.
// Moving fields in those structures changes which records match. The last three rows are copied by
// value while the table is initialised, so the descriptors they point to must already be filled in
// by then.
const CFG_DESC_S s_astConfDescs[] = {
    Desc(CFG_DEV_BASIC_CMD, sizeof(CFG_DEV_BASIC_S), "dev_basic", &s_stDevBasicDefault),
    Desc(CFG_CHL_NAME_CMD, sizeof(CFG_CHL_NAME_S), "chl_name", nullptr, 0, kResKey),
    Desc(CFG_CHL_AD_CMD, sizeof(CFG_CHL_AD_S), "chl_ad", nullptr, 0, kResKey),
    Desc(CFG_VIDEOIN_MEDIA_CMD, sizeof(CFG_VIDEOIN_MEDIA_S), "videoin_media", nullptr, 0, kResKey + 1),
    Desc(CFG_MOTION_AREA_CMD, sizeof(CFG_MOTION_AREA_S), "motion_area", nullptr, 0, kResKey),
    Desc(CFG_PRIVACY_MASK_CMD, sizeof(CFG_PRIVACY_MASK_S), "privacy_mask", nullptr, 0, kResKey),
    Desc(CFG_TAMPER_AREA_CMD, sizeof(CFG_TAMPER_AREA_S), "tamper_area", nullptr, 0, kResKey),
    Desc(CFG_SWITCH_IN_CMD, sizeof(CFG_SWITCH_IN_S), "switch_in", nullptr, 0, kResKey),
    Desc(CFG_POS_DISPLAY_CMD, 28, "pos_display"),
    Desc(CFG_SWITCH_OUT_CMD, sizeof(CFG_SWITCH_OUT_S), "switch_out", nullptr, 0, kResKey),
    Desc(CFG_IPC_SWITCH_IN_CMD, sizeof(CFG_IPC_SWITCH_IN_S), "ipc_switch_in", nullptr, 0, kResKey),
    Desc(CFG_MOTION_ENABLE_CMD, sizeof(CFG_ENABLE_FLAG_S), "motion_enable", nullptr, 0, kResKey),
    Desc(CFG_PRIVACY_MASK_ENABLE_CMD, sizeof(CFG_ENABLE_FLAG_S), "privacy_mask_enable", nullptr, 0, kResKey),
    Desc(CFG_TAMPER_ENABLE_CMD, sizeof(CFG_ENABLE_FLAG_S), "tamper_enable", nullptr, 0, kResKey),
    Desc(CFG_VIDEO_LOSS_ENABLE_CMD, sizeof(CFG_ENABLE_FLAG_S), "video_loss_enable", nullptr, 0, kResKey),
    Desc(CFG_ALARM_IN_ENABLE_CMD, sizeof(CFG_ENABLE_FLAG_S), "alarm_in_enable", nullptr, 0, kResKey),
    Desc(CFG_DEV_LANG_CMD, sizeof(CFG_DEV_LANG_S), "dev_lang"),
    Desc(CFG_DST_CMD, sizeof(CFG_DST_S), "dst", &s_stDstDefault),
    Desc(CFG_STOR_STREAM_CMD, sizeof(CFG_STOR_STREAM_S), "stor_stream", nullptr, 0, kResKey),
    Desc(CFG_DATE_FORMAT_CMD, sizeof(CFG_DATE_FORMAT_S), "date_format"),
    Desc(CFG_STREAM_AUDIO_CMD, sizeof(CFG_STREAM_AUDIO_S), "stream_audio", nullptr, 13, 2),
    Desc(CFG_BUZZER_CMD, sizeof(CFG_U32_S), "buzzer", &s_stBuzzerDefault),
    Desc(CFG_ABNORMAL_AUDIO_ENABLE_CMD, sizeof(CFG_ENABLE_FLAG_S), "abnormal_audio_enable", nullptr, 0, kResKey),
    Desc(CFG_SYNC_IPC_TIME_CMD, sizeof(CFG_SYNC_IPC_TIME_S), "sync_ipc_time", &s_stSyncIpcTimeDefault),
    Desc(CFG_ONVIF_AUTH_CMD, sizeof(CFG_U32_S), "onvif_auth", &s_stOnvifAuthDefault),
    Desc(CFG_CUSTOM_PROTOCOL_CMD, sizeof(CFG_CUSTOM_PROTOCOL_S), "custom_protocol", nullptr, 0, 4),
    Desc(CFG_CUSTOM_PROTOCOL_LIST_CMD, sizeof(CFG_CUSTOM_PROTOCOL_LIST_S), "custom_protocol_list"),
    Desc(CFG_STOR_STREAM_MODE_CMD, sizeof(CFG_STOR_STREAM_MODE_S), "stor_stream_mode", nullptr, 0, kResKey),
    Desc(CFG_STREAM_TYPE_CMD, sizeof(CFG_U32_S), "stream_type"),
    Desc(CFG_SMART_ENCODE_CMD, sizeof(CFG_U32_S), "smart_encode"),
    Desc(CFG_OSD_CMD, sizeof(CFG_OSD_S), "osd", nullptr, 0, kResKey),
    Desc(CFG_TEXT_OVERLAY_CMD, sizeof(CFG_TEXT_OVERLAY_S), "text_overlay", nullptr, 0, kResKey),
    Desc(CFG_VO_CMD, sizeof(CFG_VO_S), "vo", nullptr, offsetof(CFG_VO_S, stVoCode), kResKey),
    Desc(CFG_VO_SLOT_CMD, sizeof(CFG_VO_SLOT_S), "vo_slot", nullptr, 0, 4),
    *CONF_PreviewCfgDesc(),
    *CONF_PtzCfgDesc(),
    *CONF_SerialCfgDesc(),
};

/* ---- Dispatch ---- */

#define CONF_ROW(cmd, T, ctor, proc) CORE_CMD_ROW(cmd, T, ctor, proc)

// One row per request: command, object type, creator, handler. The type, creator and handler in a
// row must belong together. Two commands may share them, as the boolean list query and its EX
// variant do. A request is only looked up here, so a new one needs a row in this table, while
// answers to conf's own inner requests belong in the table after it.
const CORE_CMD_ROW_S s_astReqCmds[] = {
    CONF_ROW(VMP_MSG_QUERY_DEV_BEFORELOGIN_INFO, VMP_QUERY_DEV_BEFORELOGIN_INFO_MSG_S,
             VMP_CreateQueryDevBeforeloginInfoMsg, CONF_ProcQueryBeforeLogin),
    CONF_ROW(VMP_MSG_QUERY_PTZ, VMP_QUERY_PTZ_MSG_S, VMP_CreateQueryPtzMsg, CONF_ProcQueryPtzReqMsg),
    CONF_ROW(VMP_MSG_SET_PTZ, VMP_SET_PTZ_MSG_S, VMP_CreateSetPtzMsg, CONF_ProcSetPtzReqMsg),
    CONF_ROW(VMP_MSG_PUT_ONS_PTZ_OPTION_INNER, VMP_PUT_ONS_PTZ_OPTION_INNER_MSG_S, VMP_CreatePutOnsPtzOptionInnerMsg,
             CONF_ProcPutOnsPtzInfoMsg),
    CONF_ROW(VMP_MSG_PUT_IPC_BASE_INFO_INNER, VMP_PUT_IPC_BASE_INFO_INNER_MSG_S, VMP_CreatePutIpcBaseInfoInnerMsg,
             CONF_ProcPutIPCBasicInfoMsg),
    CONF_ROW(VMP_MSG_VIDEO_STORE_QRY, VMP_VIDEO_STORE_QRY_MSG_S, VMP_CreateVideoStoreQryMsg,
             CONF_ProcVideoStoreQueryReqMsg),
    CONF_ROW(VMP_MSG_VIDEO_STORE_CFG, VMP_VIDEO_STORE_CFG_MSG_S, VMP_CreateVideoStoreCfgMsg,
             CONF_ProcVideoStoreCfgReqMsg),
    CONF_ROW(VMP_MSG_PIC_GRAB_PLAN_CFG, VMP_PIC_GRAB_PLAN_CFG_MSG_S, VMP_CreatePicGrabPlanCfgMsg,
             CONF_ProcPicGrabCfgReqMsg),
    CONF_ROW(VMP_MSG_PIC_GRAB_PLAN_QRY, VMP_PIC_GRAB_PLAN_QRY_MSG_S, VMP_CreatePicGrabPlanQryMsg,
             CONF_ProcPicGrabQryReqMsg),
    CONF_ROW(VMP_MSG_PIC_UPLOAD_PLAN_SET, VMP_PIC_UPLOAD_PLAN_SET_MSG_S, VMP_CreatePicUploadPlanSetMsg,
             CONF_ProcSetPicUploadPlan),
    CONF_ROW(VMP_MSG_PIC_UPLOAD_PLAN_QRY, VMP_PIC_UPLOAD_PLAN_QRY_MSG_S, VMP_CreatePicUploadPlanQryMsg,
             CONF_ProcQryPicUploadPlan),
    CONF_ROW(VMP_MSG_SET_SNAP_PARAMETER, VMP_SET_SNAP_PARAMETER_MSG_S, VMP_CreateSetSnapParameterMsg,
             CONF_ProcSetSnapParameter),
    CONF_ROW(VMP_MSG_QUERY_SNAP_PARAMETER, VMP_QUERY_SNAP_PARAMETER_MSG_S, VMP_CreateQuerySnapParameterMsg,
             CONF_ProcQuerySnapParameter),
    CONF_ROW(VMP_MSG_SET_FISHEYE_INFO, VMP_SET_FISHEYE_INFO_MSG_S, VMP_CreateSetFisheyeInfoMsg, __CONF_Fisheye_SetInfo),
    CONF_ROW(VMP_MSG_QRY_FISHEYE_INFO, VMP_QRY_FISHEYE_INFO_MSG_S, VMP_CreateQryFisheyeInfoMsg, __CONF_Fisheye_QryInfo),
    CONF_ROW(VMP_MSG_QRY_FISHEYE_LIST, VMP_QRY_FISHEYE_LIST_MSG_S, VMP_CreateQryFisheyeListMsg,
             __CONF_Fisheye_QryListMsg),
    CONF_ROW(VMP_MSG_CHANNEL_BASIC_QUERY, VMP_CHANNEL_BASIC_QUERY_MSG_S, VMP_CreateChannelBasicQryReqMsg,
             CONF_ProcChlBasicInfoQueryReqMsg),
    CONF_ROW(VMP_MSG_CHANNEL_BASIC_CFG, VMP_CHANNEL_BASIC_CFG_MSG_S, VMP_CreateChannelBasicCfgReqMsg,
             CONF_ProcChlBasicInfoCfgReqMsg),
    CONF_ROW(VMP_MSG_DEVMGR_QRY, VMP_DEVMGR_QRY_MSG_S, VMP_CreateDevmgrQryMsg, CONF_Devmgr_QueryDevProc),
    CONF_ROW(VMP_MSG_DEVMGR_SET, VMP_DEVMGR_SET_MSG_S, VMP_CreateDevmgrSetMsg, CONF_Devmgr_SetDevProc),
    CONF_ROW(VMP_MSG_QUERY_DEV_ABILITY, VMP_QUERY_DEV_ABILITY_MSG_S, VMP_CreateQueryDevAbilityMsg,
             CONF_Devmgr_QueryAbilityProc),
    CONF_ROW(VMP_MSG_QRY_DEV_STATUS, VMP_QRY_DEV_STATUS_MSG_S, VMP_CreateQryDevStatusMsg,
             CONF_ProcQueryDevStatusReqMsg),
    CONF_ROW(VMP_MSG_QRY_DRV_SUPPORT_CAP_SET, VMP_QRY_DRV_SUPPORT_CAP_SET_MSG_S, VMP_CreateQryDrvSupportCapSetMsg,
             CONF_ProcDrvSupportCapSetQry),
    CONF_ROW(VMP_MSG_TIME_QUERY, VMP_TIME_QUERY_MSG_S, VMP_CreateTimeQueryMsg, CONF_TIME_ProcTimeQryReqMsg),
    CONF_ROW(VMP_MSG_TIME_CFG, VMP_TIME_CFG_MSG_S, VMP_CreateTimeCfgMsg, CONF_TIME_ProcTimeCfgReqMsg),
    CONF_ROW(VMP_MSG_DEV_LANG_QRY, VMP_DEV_LANG_QRY_MSG_S, VMP_CreateDevLangQryMsg, CONF_ProcQryDevLang),
    CONF_ROW(VMP_MSG_DEV_LANG_CFG, VMP_DEV_LANG_CFG_MSG_S, VMP_CreateDevLangCfgMsg, CONF_ProcSetDevLang),
    CONF_ROW(VMP_MSG_BUZZER_INFO_QRY, VMP_BUZZER_INFO_QRY_MSG_S, VMP_CreateBuzzerInfoQryMsg, CONF_ProcBuzzerInfoQry),
    CONF_ROW(VMP_MSG_BUZZER_INFO_SET, VMP_BUZZER_INFO_SET_MSG_S, VMP_CreateBuzzerInfoSetMsg, CONF_ProcBuzzerInfoSet),
    CONF_ROW(VMP_MSG_SET_SYNC_IPC_TIME_FLAG, VMP_SET_SYNC_IPC_TIME_FLAG_MSG_S, VMP_CreateSetSyncIpcTimeFlagMsg,
             CONF_ProcSetSyncIpcTimeFlagMsg),
    CONF_ROW(VMP_MSG_QRY_SYNC_IPC_TIME_FLAG, VMP_QRY_SYNC_IPC_TIME_FLAG_MSG_S, VMP_CreateQrySyncIpcTimeFlagMsg,
             CONF_ProcQrySyncIpcTimeFlagMsg),
    CONF_ROW(VMP_MSG_QRY_UPONVIF_AUTHEN, VMP_QRY_UPONVIF_AUTHEN_MSG_S, VMP_CreateQryUponvifAuthenMsg,
             CONF_ProcQryUpOnvifAuthMsg),
    CONF_ROW(VMP_MSG_SET_UPONVIF_AUTHEN, VMP_SET_UPONVIF_AUTHEN_MSG_S, VMP_CreateSetUponvifAuthenMsg,
             CONF_ProcSetUpOnvifAuthMsg),
    CONF_ROW(VMP_MSG_SET_CPROTOCOL, VMP_SET_CPROTOCOL_MSG_S, VMP_CreateSetCprotocolMsg, CONF_ProcSetCProtocolMsg),
    CONF_ROW(VMP_MSG_QRY_CPROTOCOL, VMP_QRY_CPROTOCOL_MSG_S, VMP_CreateQryCprotocolMsg, CONF_ProcQryCProtocolMsg),
    CONF_ROW(VMP_MSG_QRY_CPROTOCOL_LIST, VMP_QRY_CPROTOCOL_LIST_MSG_S, VMP_CreateQryCprotocolListMsg,
             CONF_ProcQryCProtocolListMsg),
    CONF_ROW(VMP_MSG_QRY_AUTO_STREAM_TYPE_CONF, VMP_QRY_AUTO_STREAM_TYPE_CONF_MSG_S,
             VMP_CreateQryAutoStreamTypeConfMsg, CONF_ProcQryAutoStreamTypeMsg),
    CONF_ROW(VMP_MSG_SET_AUTO_STREAM_TYPE_CONF, VMP_SET_AUTO_STREAM_TYPE_CONF_MSG_S,
             VMP_CreateSetAutoStreamTypeConfMsg, CONF_ProcSetAutoStreamTypeMsg),
    CONF_ROW(VMP_MSG_QUERY_VIDEO_PARAMETER, VMP_QUERY_VIDEO_PARAMETER_MSG_S, VMP_CreateQueryVideoParameterMsg,
             CONF_ProcQueryVideoParameterReqMsg),
    CONF_ROW(VMP_MSG_SET_VIDEO_PARAMETER, VMP_SET_VIDEO_PARAMETER_MSG_S, VMP_CreateSetVideoParameterMsg,
             CONF_ProcSetVideoParameterReqMsg),
    CONF_ROW(VMP_MSG_QUERY_STREAM_INFO, VMP_QUERY_STREAM_INFO_MSG_S, VMP_CreateQueryStreamInfoMsg,
             CONF_ProcQueryStreamInfoReqMsg),
    CONF_ROW(VMP_MSG_SET_STREAM_INFO, VMP_SET_STREAM_INFO_MSG_S, VMP_CreateSetStreamInfoMsg,
             CONF_ProcSetStreamInfoReqMsg),
    CONF_ROW(VMP_MSG_QRY_ADVANCED_IMAGE_PARA, VMP_QRY_ADVANCED_IMAGE_PARA_MSG_S, VMP_CreateQryAdvancedImageParaMsg,
             CONF_ProcQryAdvancedImageParaReqMsg),
    CONF_ROW(VMP_MSG_SET_ADVANCED_IMAGE_PARA, VMP_SET_ADVANCED_IMAGE_PARA_MSG_S, VMP_CreateSetAdvancedImageParaMsg,
             CONF_ProcSetAdvancedImageParaReqMsg),
    CONF_ROW(VMP_MSG_SET_IMAGE_PARAMETER_DEFAULT, VMP_SET_IMAGE_PARAMETER_DEFAULT_MSG_S,
             VMP_CreateSetImageParameterDefaultMsg, CONF_ProcSetAdvancedImageParamDefault),
    CONF_ROW(VMP_MSG_QRY_IMAGE_PARAMETER_STATUS, VMP_QRY_IMAGE_PARAMETER_STATUS_MSG_S,
             VMP_CreateQryImageParameterStatusMsg, CONF_ProcQryAdvancedImageParamStatus),
    CONF_ROW(VMP_MSG_QRY_STREAM_AUDIO_INFO, VMP_QRY_STREAM_AUDIO_INFO_MSG_S, VMP_CreateQryStreamAudioInfoMsg,
             CONF_ProcQryStreamAudioInfoMsg),
    CONF_ROW(VMP_MSG_SET_STREAM_AUDIO_INFO, VMP_SET_STREAM_AUDIO_INFO_MSG_S, VMP_CreateSetStreamAudioInfoMsg,
             CONF_ProcSetStreamAudioInfoMsg),
    CONF_ROW(VMP_MSG_QRY_STREAM_VIDEO_INFO_LIST, VMP_QRY_STREAM_VIDEO_INFO_LIST_MSG_S,
             VMP_CreateQryStreamVideoInfoListMsg, CONF_ProcQryStreamVideoInfoListReqMsg),
    CONF_ROW(VMP_MSG_SET_IMAGE_FORMAT, VMP_SET_IMAGE_FORMAT_MSG_S, VMP_CreateSetImageFormatMsg,
             CONF_ProcSetImageFormatMsg),
    CONF_ROW(VMP_MSG_SET_HTTPS_PARAM, VMP_SET_HTTPS_PARAM_MSG_S, VMP_CreateSetHttpsParamMsg, CONF_ProcSetHttpsParam),
    CONF_ROW(VMP_MSG_QRY_HTTPS_PARAM, VMP_QRY_HTTPS_PARAM_MSG_S, VMP_CreateQryHttpsParamMsg, CONF_ProcQryHttpsParam),
    CONF_ROW(VMP_MSG_LOG_QUERY, VMP_LOG_QUERY_MSG_S, VMP_CreateLogQueryMsg, CONF_Log_QueryProc),
    CONF_ROW(VMP_MSG_LOG_QUERY_BY_PAGE, VMP_LOG_QUERY_BY_PAGE_MSG_S, VMP_CreateLogQueryByPageMsg,
             CONF_Log_QueryByPageProc),
    CONF_ROW(VMP_MSG_QUERY_IPC_IMAGE_TEMPLATE, VMP_QUERY_IPC_IMAGE_TEMPLATE_MSG_S,
             VMP_CreateQueryIpcImageTemplateMsg, CONF_ProcQryIpcImageTemplate),
    CONF_ROW(VMP_MSG_SET_IPC_IMAGE_TEMPLATE, VMP_SET_IPC_IMAGE_TEMPLATE_MSG_S, VMP_CreateSetIpcImageTemplateMsg,
             CONF_ProcSetIpcImageTemplate),
    CONF_ROW(VMP_MSG_UPLOAD_IMAGE_TEMPLATE_INNER, VMP_UPLOAD_IMAGE_TEMPLATE_INNER_MSG_S,
             VMP_CreateUploadImageTemplateInnerMsg, CONF_ProcIPCImageTemplateInnerMsg),
    CONF_ROW(VMP_MSG_PUT_IPC_IMAGE_INFO_INNER, VMP_PUT_IPC_IMAGE_INFO_INNER_MSG_S,
             VMP_CreatePutIpcImageInfoInnerMsg, CONF_ProcPutIpcImageInfoInnerMsg),
    CONF_ROW(VMP_MSG_MOV_DETEC_QRY, VMP_MOV_DETEC_QRY_MSG_S, VMP_CreateMovDetecQryMsg, CONF_ProcMovDetecQueryReqMsg),
    CONF_ROW(VMP_MSG_VIDEO_LOSS_QRY, VMP_VIDEO_LOSS_QRY_MSG_S, VMP_CreateVideoLossQryMsg, CONF_ProcVideoLossQueryReqMsg),
    CONF_ROW(VMP_MSG_VIDEO_LOSS_CFG, VMP_VIDEO_LOSS_CFG_MSG_S, VMP_CreateVideoLossCfgMsg, CONF_ProcVideoLossCfgReqMsg),
    CONF_ROW(VMP_MSG_VIDEO_PROOF_QRY, VMP_VIDEO_PROOF_QRY_MSG_S, VMP_CreateVideoProofQryMsg,
             CONF_ProcVideoTamperProofQueryReqMsg),
    CONF_ROW(VMP_MSG_QRY_PROFILES_INFO_INNER, VMP_QRY_PROFILES_INFO_INNER_MSG_S, VMP_CreateQryProfilesInfoInnerMsg,
             CONF_ProcQryProFilesInfoReqMsg),
    CONF_ROW(VMP_MSG_QUERY_ALARM_INPUT, VMP_QUERY_ALARM_INPUT_MSG_S, VMP_CreateQueryAlarmInputMsg,
             CONF_ProcQueryAlarmInputReqMsg),
    CONF_ROW(VMP_MSG_SET_ALARM_INPUT, VMP_SET_ALARM_INPUT_MSG_S, VMP_CreateSetAlarmInputMsg,
             CONF_ProcSetAlarmInputReqMsg),
    CONF_ROW(VMP_MSG_QUERY_ALARM_OUTPUT, VMP_QUERY_ALARM_OUTPUT_MSG_S, VMP_CreateQueryAlarmOutputMsg,
             CONF_ProcQueryAlarmOutputReqMsg),
    CONF_ROW(VMP_MSG_SET_ALARM_OUTPUT, VMP_SET_ALARM_OUTPUT_MSG_S, VMP_CreateSetAlarmOutputMsg,
             CONF_ProcSetAlarmOutputReqMsg),
    CONF_ROW(VMP_MSG_QUERY_CHANNEL_NAME, VMP_QUERY_CHANNEL_NAME_MSG_S, VMP_CreateQueryChannelNameMsg,
             CONF_ProcQueryChannelNameReqMsg),
    CONF_ROW(VMP_MSG_SET_CHANNEL_NAME, VMP_SET_CHANNEL_NAME_MSG_S, VMP_CreateSetChannelNameMsg,
             CONF_ProcSetChannelNameReqMsg),
    CONF_ROW(VMP_MSG_TEXT_OVERLAY_QRY, VMP_TEXT_OVERLAY_QRY_MSG_S, VMP_CreateTextOverlayQryMsg,
             CONF_ProcTextOverlayQueryReqMsg),
    CONF_ROW(VMP_MSG_TEXT_OVERLAY_CFG, VMP_TEXT_OVERLAY_CFG_MSG_S, VMP_CreateTextOverlayCfgMsg,
             CONF_ProcTextOverlayCfgReqMsg),
    CONF_ROW(VMP_MSG_PUT_IPC_OSD_INNER, VMP_PUT_IPC_OSD_INNER_MSG_S, VMP_CreatePutIpcOsdInnerMsg,
             CONF_ProcPushIPCOsdMsg),
    CONF_ROW(VMP_MSG_QUERY_VIDEO_CHL_LIST, VMP_QUERY_VIDEO_CHL_LIST_MSG_S, VMP_CreateQueryVideoChlListMsg,
             CONF_ProcQueryVideoChlListReqMsg),
    CONF_ROW(VMP_MSG_QUERY_VIDEO_CHL_DETAIL_LIST, VMP_QUERY_VIDEO_CHL_DETAIL_LIST_MSG_S,
             VMP_CreateQueryVideoChlDetailListMsg, CONF_ProcQueryVideoChlDetailListReqMsg),
    CONF_ROW(VMP_MSG_SET_MMI_PREVIEW, VMP_SET_MMI_PREVIEW_MSG_S, VMP_CreateSetMmiPreviewMsg, CONF_ProcSetMMIPreview),
    CONF_ROW(VMP_MSG_QRY_MMI_PREVIEW, VMP_QRY_MMI_PREVIEW_MSG_S, VMP_CreateQryMmiPreviewMsg, CONF_ProcQryMMIPreview),
    CONF_ROW(VMP_MSG_VO_QRY, VMP_VO_QRY_MSG_S, VMP_CreateVoQryMsg, CONF_ProcVoQryReqMsg),
    CONF_ROW(VMP_MSG_VO_SET, VMP_VO_SET_MSG_S, VMP_CreateVoSetMsg, CONF_ProcVoSetReqMsg),
    CONF_ROW(VMP_MSG_VO_QRY_LIST, VMP_VO_QRY_LIST_MSG_S, VMP_CreateVoQryListMsg, CONF_ProcVoQryListReqMsg),
    CONF_ROW(VMP_MSG_EXCEP_CFG_QRY, VMP_EXCEP_CFG_QRY_MSG_S, VMP_CreateExcepCfgQryMsg, CONF_ProcQryExcepCfg),
    CONF_ROW(VMP_MSG_EXCEP_CFG, VMP_EXCEP_CFG_MSG_S, VMP_CreateExcepCfgMsg, CONF_ProcSetExcepCfg),
    CONF_ROW(VMP_MSG_MOV_DETEC_CFG, VMP_MOV_DETEC_CFG_MSG_S, VMP_CreateMovDetecCfgMsg, CONF_ProcMovDetecCfgReqMsg),
    CONF_ROW(VMP_MSG_PUT_IPC_MOV_DETECT_INNER, VMP_PUT_IPC_MOV_DETECT_INNER_MSG_S, VMP_CreatePutIPCMovDetectMsg,
             CONF_ProcPutIPCMovDetectMsg),
    CONF_ROW(VMP_MSG_VIDEO_PROOF_CFG, VMP_VIDEO_PROOF_CFG_MSG_S, VMP_CreateVideoProofCfgMsg,
             CONF_ProcVideoTamperProofCfgReqMsg),
    CONF_ROW(VMP_MSG_AREAMGR_PRIVACYMASK_QRY, VMP_AREAMGR_PRIVACYMASK_QRY_MSG_S, VMP_CreateAreamgrPrivacymaskQryMsg,
             CONF_ProcPrivacyMaskQryReqMsg),
    CONF_ROW(VMP_MSG_AREAMGR_PRIVACYMASK_SET, VMP_AREAMGR_PRIVACYMASK_SET_MSG_S, VMP_CreateAreamgrPrivacymaskSetMsg,
             CONF_ProcPrivacyMaskCfgReqMsg),
    CONF_ROW(VMP_MSG_PUT_IPC_TAMPER_PROOF_INNER, VMP_PUT_IPC_TAMPER_PROOF_INNER_MSG_S, VMP_CreatePutIPCTamperProofMsg,
             CONF_ProcPutIPCTamperProofMsg),
    CONF_ROW(VMP_MSG_PUT_IPC_PRIVACY_MASK_INNER, VMP_PUT_IPC_PRIVACY_MASK_INNER_MSG_S,
             VMP_CreatePutIpcPrivacyMaskInnerMsg, CONF_ProcPutIPCPrivacyMaskMsg),
    CONF_ROW(VMP_MSG_MANUALLY_ACTION_OUTPUT, VMP_MANUALLY_ACTION_OUTPUT_MSG_S, VMP_CreateManuallyActionOutputMsg,
             CONF_ProcManuallyActionOutputReqMsg),
    CONF_ROW(VMP_MSG_GET_ALARM_OUTPUT_STATUS, VMP_GET_ALARM_OUTPUT_STATUS_MSG_S, VMP_CreateGetAlarmOutputStatusMsg,
             CONF_ProcGetAlarmOutputStatusReqMsg),
    CONF_ROW(VMP_MSG_QUERY_BOOLEAN_LIST, VMP_QUERY_BOOLEAN_LIST_MSG_S, VMP_CreateQueryBooleanListMsg,
             CONF_ProcQueryBooleanListReqMsg),
    CONF_ROW(VMP_MSG_QUERY_BOOLEAN_LIST_EX, VMP_QUERY_BOOLEAN_LIST_MSG_S, VMP_CreateQueryBooleanListMsg,
             CONF_ProcQueryBooleanListReqMsg),
    CONF_ROW(VMP_MSG_GET_ALARM_IN_INFO, VMP_GET_ALARM_IN_INFO_MSG_S, VMP_CreateGetAlarmInInfoMsg,
             CONF_ProcGetAlarmInInfoReqMsg),
    CONF_ROW(VMP_MSG_ALARM_GUARD_PLAN_INNER, VMP_ALARM_GUARD_MSG_S, VMP_CreateAlarmGuardMsg, CONF_ProcSwitchOutPlan),
    CONF_ROW(VMP_MSG_PUT_IPC_SWITCH_INFO_INNER, VMP_PUT_IPC_SWITCH_INFO_INNER_MSG_S,
             VMP_CreatePutIpcSwitchInfoInnerMsg, CONF_ProcPutIPCSwitchInfoMsg),
};

/* Answers of the camera side to the inner requests of proxied settings. */
const CORE_CMD_ROW_S s_astRspCmds[] = {
    CONF_ROW(VMP_MSG_SET_ADVANCED_IMAGE_PARA_INNER, VMP_SET_ADVANCED_IMAGE_PARA_INNER_MSG_S,
             VMP_CreateSetAdvancedImageParaInnerMsg, CONF_ProcNobodyRespMsg),
    CONF_ROW(VMP_MSG_SET_IPC_MOV_DETECTION_INNER, VMP_SET_IPC_MOV_DETECTION_INNER_MSG_S,
             VMP_CreateSetIpcMovDetectionInnerMsg, CONF_ProcNobodyRespMsg),
    CONF_ROW(VMP_MSG_SET_IPC_TAMPER_PROOF_INNER, VMP_SET_IPC_TAMPER_PROOF_INNER_MSG_S,
             VMP_CreateSetIpcTamperProofInnerMsg, CONF_ProcNobodyRespMsg),
    CONF_ROW(VMP_MSG_SET_IPC_PRIVACY_MASK_INNER, VMP_SET_IPC_PRIVACY_MASK_INNER_MSG_S,
             VMP_CreateSetIpcPrivacyMaskInnerMsg, CONF_ProcNobodyRespMsg),
    CONF_ROW(VMP_MSG_SET_VIDEO_PARAMETER_INNER, VMP_SET_VIDEO_PARAMETER_INNER_MSG_S,
             VMP_CreateSetVideoParameterInnerMsg, CONF_ProcNobodyRespMsg),
    CONF_ROW(VMP_MSG_SET_IMAGE_FORMAT_INNER, VMP_SET_IMAGE_FORMAT_INNER_MSG_S, VMP_CreateSetImageFormatInnerMsg,
             CONF_ProcNobodyRespMsg),
    CONF_ROW(VMP_MSG_SET_ALARM_INPUT_INNER, VMP_SET_ALARM_INPUT_INNER_MSG_S, VMP_CreateSetAlarmInputInnerMsg,
             CONF_ProcNobodyRespMsg),
    CONF_ROW(VMP_MSG_SET_ALARM_OUTPUT_INNER, VMP_SET_ALARM_OUTPUT_INNER_MSG_S, VMP_CreateSetAlarmOutputInnerMsg,
             CONF_ProcNobodyRespMsg),
    CONF_ROW(VMP_MSG_SET_OSD_INNER, VMP_SET_OSD_INNER_MSG_S, VMP_CreateSetOsdInnerMsg, CONF_ProcNobodyRespMsg),
    CONF_ROW(VMP_MSG_SET_FISHEYE_INFO_INNER, VMP_SET_FISHEYE_INFO_INNER_MSG_S, VMP_CreateSetFisheyeInfoInnerMsg,
             __CONF_Fisheye_ProcSetFisheyeInfoInnerMsg),
};

// Turns a received message into a message object by finding its command in the table that fits the
// message type. The module id is passed along for the creation.
VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    // Type 0 is a request; any other type, success or failure, is looked up among the answers. The
    // same command number can therefore be handled differently in each direction.
    const bool bReq = pstMsg->u8Type == 0;
    // The two arrays have different lengths and so different types. Wrapping both in a span gives
    // the conditional one common type and carries the row count with it.
    const std::span<const CORE_CMD_ROW_S> astCmds = bReq ? std::span<const CORE_CMD_ROW_S>(s_astReqCmds)
                                                      : std::span<const CORE_CMD_ROW_S>(s_astRspCmds);
    return CORE_CreateFromTable(astCmds, pstMod->u32ModId, pstMsg);
}

/* ---- Events and maintenance ---- */

void __CONF_ProcDevEvent(const BP_EVENT_S *pstEvent, void *)
{
    // The handlers below read a full resource code, so an event with no data or with a length
    // other than exactly 8 bytes is dropped without a log.
    if (pstEvent == nullptr || pstEvent->pData == nullptr || pstEvent->u32DataLen != sizeof(VMP_RES_CODE_S))
        return;
    VMP_RES_CODE_S stRes{};
    // Copying into a local gives the handlers an aligned record whatever the alignment of the
    // event's data.
    memcpy(&stRes, pstEvent->pData, sizeof(stRes));
    // The same event goes to the boolean states, the video parameter records and the fisheye part
    // in turn. No result is looked at, so one part failing does not keep the event from the
    // others.
    Conf_Boolean_ProcIPCEvent(&stRes, pstEvent->u32Minor);
    Conf_VP_ProcEvent(&stRes, pstEvent->u32Minor);
    CONF_Fisheye_ProcIPCEvent(&stRes, pstEvent->u32Minor);
}

const BP_MT_DESC_S s_stMtShm = {0x1004, 0, "shm_status", "set shm status", 0, 0};
const BP_MT_DESC_S s_stMtShmParam = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>",
                                     "shm status please input:0(not clear) or 1(clear all shm)", 0, 1};
const BP_MT_DESC_S s_stMtBoolean = {0x1004, 0, "boolean", "To Display boolean status", 0, 0};
const BP_MT_DESC_S s_stMtIpcMov = {0x1004, 0, "ipcmovdetect", "To Display IPC Mov detect stauts", 0, 0};
const BP_MT_DESC_S s_stMtIpcTamper = {0x1004, 0, "ipctamperproof", "To Display IPC Tamper proof status", 0, 0};
const BP_MT_DESC_S s_stMtIpcMask = {0x1004, 0, "ipcprivacymask", "To Display IPC Privacy mask status", 0, 0};
const BP_MT_DESC_S s_stMtIpcAbnor = {0x1004, 0, "ipcabnoraudio", "To Display IPC Abnor audio status", 0, 0};
const BP_MT_DESC_S s_stMtDrv = {0x1004, 0, "drv", "To Display capture settings of the board", 0, 0};

// Maintenance command that hands its one integer to the configuration store. A missing or
// unreadable parameter prints a message and changes nothing.
void __CONF_MtShmStatus(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    int64_t s64Val = 0;
    // Index 0 is the command's first and only parameter, the one described by s_stMtShmParam at
    // registration.
    if (BP_MT_GetIntParam(pstParams, 0, &s64Val) != 0) {
        BP_MtPrint(hMod, "\r\nGet interval failed");
        return;
    }
    (void)Cfg_SetShmClearStatus(static_cast<uint32_t>(s64Val));
}

void __CONF_MtBoolean(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    // The dump goes through "%s" so that percent signs in its text are not read as conversions.
    // The temporary string lives until the call returns, which is as long as the pointer from
    // c_str() may be used.
    BP_MtPrint(hMod, "%s", Conf_Boolean_Dump().c_str());
}

void __CONF_MtIpcMov(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "%s", CONF_Motion_Dump().c_str());
}

void __CONF_MtIpcTamper(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "%s", CONF_Tamper_Dump().c_str());
}

void __CONF_MtIpcMask(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "%s", CONF_Mask_Dump().c_str());
}

/* Abnormal audio is the analytics module's: conf's list stays empty. */
void __CONF_MtIpcAbnor(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    // Prints the column heads only, each padded to 12 characters and left-aligned.
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s%-12s%-12s", "channelId", "DevType", "enabled", "AbnorType", "DiffNum",
               "ThresholdValue");
}

void __CONF_MtDrv(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    // The four driver dumps are printed one by one, so each string only has to live for its own
    // call.
    BP_MtPrint(hMod, "%s", DRV_VcapDump().c_str());
    BP_MtPrint(hMod, "%s", DRV_AreaDump().c_str());
    BP_MtPrint(hMod, "%s", DRV_AlarmDump().c_str());
    BP_MtPrint(hMod, "%s", DRV_OsdDump().c_str());
}

/* ---- Life cycle ---- */

uint32_t __CONF_GetWarrantID(void *pvArg)
{
    // The argument is the address of a pointer to the module, not the module itself, hence the
    // extra dereference. It matches what CONF_Init registers.
    CONF_MOD_S *pstConf = *static_cast<CONF_MOD_S **>(pvArg);
    // The atomic increment returns the value before the addition, so two concurrent callers get
    // different numbers.
    const uint32_t u32Counter = pstConf->u32ReqCounter.fetch_add(1);
    // The low 28 bits hold the counter and the top 4 the module id. Counter 0x10000005 with module
    // id 3 gives 0x30000005: the mask removes the counter's upper bits so they cannot disturb the
    // id. CONF_CurSeq and CONF_NextSeq use the same layout and must change together with this
    // line.
    return (u32Counter & 0x0FFFFFFFu) | (pstConf->stMod.u32ModId << 28);
}

// Prepares the parts that the proxied settings depend on: the DR object, its id callback, the
// ability data and at last the proxy. The first failure ends the chain and its code goes back to
// __mod_reg.
uint32_t CONF_Init(CONF_MOD_S *pstConf)
{
    pstConf->pstDr = CORE_DR_Init(pstConf->stMod.hModHandle);
    if (pstConf->pstDr == nullptr)
        return BP_E_NULL;
    CONF_MOD_S *pstCopy = pstConf;
    // Registers the address and size of a pointer variable, since the callback reads a CONF_MOD_S
    // pointer through its argument. Passing pstConf directly would make it take the first bytes of
    // the module as a pointer.
    uint32_t u32Ret = CORE_DR_RegWarrantID(pstConf->pstDr, __CONF_GetWarrantID, &pstCopy, sizeof(pstCopy));
    if (u32Ret != 0)
        return u32Ret;
    u32Ret = __CONF_InitAbility();
    if (u32Ret != 0)
        return u32Ret;
    return CONF_Proxy_Init(pstConf);
}

// The start-up chain, called through pfnReg. Apart from the PTZ values and the motion, tamper and
// fisheye set-up, whose results are not looked at, the first step that fails ends it with its
// code. The order matters: gpstConfMod has to be set before the sub-areas start, because the
// shared helpers they may call use it.
uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    // Relies on stMod lying at the very start of CONF_MOD_S. The cast in Module_Conf_Create relies
    // on the same layout, so no member may be placed before it.
    auto *pstConf = reinterpret_cast<CONF_MOD_S *>(pstMod);
    uint32_t u32Ret = Module_DefaultReg(pstMod);
    if (u32Ret != 0)
        return u32Ret;
    // The mask 0x1c0 is 0x40 + 0x80 + 0x100, that is 64 online, 128 offline and 256 deleted, the
    // minors that Conf_VP_ProcIPCEvent documents. Another device event needs its bit here before
    // __CONF_ProcDevEvent can see it.
    BP_EVENT_REG_S stReg = {.u32Major = 1, .u32MinorMask = 0x1c0, .pfnProc = __CONF_ProcDevEvent, .pArg = pstMod};
    u32Ret = BP_RegEvent(pstMod->hModHandle, &stReg);
    if (u32Ret != 0)
        return u32Ret;
    // Set before any sub-area is initialised, since CONF_NextSeq, CONF_SendInner and the other
    // helpers dereference this pointer without a null check.
    gpstConfMod = pstConf;
    // The descriptor arguments end with nullptr. This command is the one that also describes a
    // parameter; the others list just themselves.
    u32Ret = BP_MT_RegMtCmd(pstMod->hModHandle, __CONF_MtShmStatus, 1, &s_stMtShm, &s_stMtShmParam, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg shm status mt");
        return u32Ret;
    }
    u32Ret = BP_MT_RegMtCmd(pstMod->hModHandle, __CONF_MtBoolean, 1, &s_stMtBoolean, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg boolean mt");
        return u32Ret;
    }
    struct MT_ROW_S {
        void (*pfnMt)(uint32_t, const BP_MT_PARAMS_S *);
        const BP_MT_DESC_S *pstDesc;
        const char *pszFail; /* the failure line */
    };
    // These commands differ only in callback, descriptor and failure text, so one loop registers
    // them. A further command without parameters can be added as a row.
    const MT_ROW_S astMt[] = {{__CONF_MtIpcMov, &s_stMtIpcMov, "Failed to reg ipc mov detect mt"},
                              {__CONF_MtIpcTamper, &s_stMtIpcTamper, "Failed to reg ipc tamper proof mt"},
                              {__CONF_MtIpcMask, &s_stMtIpcMask, "Failed to reg ipc privacy mask mt"},
                              {__CONF_MtIpcAbnor, &s_stMtIpcAbnor, "Failed to reg ipc abn or audio mt"}};
    for (const auto &[pfnMt, pstDesc, pszFail] : astMt) {
        u32Ret = BP_MT_RegMtCmd(pstMod->hModHandle, pfnMt, 1, pstDesc, nullptr);
        if (u32Ret != 0) {
            // The text comes from the table, so it is passed as an argument and not as the format
            // string.
            CONF_LOG(BP_LOG_ERROR, u32Ret, "%s", pszFail);
            return u32Ret;
        }
    }
    u32Ret = BP_MT_RegMtCmd(pstMod->hModHandle, __CONF_MtDrv, 1, &s_stMtDrv, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg drv mt");
        return u32Ret;
    }
    // From here on the sub-areas are started; the maintenance commands that show their state are
    // already registered.
    u32Ret = CONF_Init(pstConf);
    if (u32Ret != 0)
        return u32Ret;
    u32Ret = Conf_Boolean_Init();
    if (u32Ret != 0)
        return u32Ret;
    u32Ret = Conf_VP_Init(pstMod);
    if (u32Ret != 0)
        return u32Ret;
    u32Ret = CONF_Area_Init();
    if (u32Ret != 0)
        return u32Ret;
    (void)CONF_InitChlPtzValue();
    // These three report nothing back, so the chain goes on whatever happens inside them.
    CONF_Motion_Init();
    CONF_Tamper_Init();
    CONF_Fisheye_Init();
    u32Ret = CONF_OSD_CreateList();
    if (u32Ret != 0) {
        // A failed list creation may leave part of the list behind, so it is destroyed before the
        // error is returned.
        CONF_OSD_DestroyList();
        return u32Ret;
    }
    // The last step's code becomes the result of the whole registration.
    return CONF_TimeDstInit();
}

// Only names the module and installs the registration callback. The real start-up work waits until
// that callback is run, so nothing here may depend on other modules.
uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    Module_SetInfo(pstMod, pszName, 15);
    pstMod->pfnReg = __mod_reg;
    return BP_OK;
}

} // namespace

// Gives out the descriptor table and, if the caller wants it, its row count. A null count pointer
// is accepted. The table has static storage and must not be freed.
const CFG_DESC_S *CONF_CfgDescs(uint32_t *pu32Num)
{
    if (pu32Num != nullptr)
        *pu32Num = sizeof(s_astConfDescs) / sizeof(s_astConfDescs[0]);
    return s_astConfDescs;
}

// Exposes the request rows alone; the answer rows for the camera side's replies are not part of
// the span.
std::span<const CORE_CMD_ROW_S> Module_Conf_CmdRows()
{
    return s_astReqCmds;
}

// Asks for sizeof(CONF_MOD_S) bytes and not just the CORE_MOD_S part, so the module's own members,
// such as the request counter, lie behind the common head. Returns nullptr when the object could
// not be created.
CORE_MOD_S *Module_Conf_Create(const char *pszName)
{
    CORE_MOD_S *pstMod = Module_CreateObj(pszName, sizeof(CONF_MOD_S), __mod_init, __mod_recv);
    if (pstMod != nullptr) {
        /* The object is zeroed memory; give the counter its object life. */
        auto *pstConf = reinterpret_cast<CONF_MOD_S *>(pstMod);
        // Placement new starts the atomic's lifetime inside memory that already exists and
        // allocates nothing. It must come before the first fetch_add on the counter.
        new (&pstConf->u32ReqCounter) std::atomic<uint32_t>(0);
    }
    return pstMod;
}

/* ---- PTZ values and OSD channel look-up ---- */

namespace {
// One value per channel, at index channel id minus 1. 255 stands for no known value, and the
// vector is empty until CONF_InitChlPtzValue has run, so look-ups before that also give 255.
std::vector<uint32_t> g_vecChlPtzValue; /* conf's context only */

// Maps a resource code to its slot, for resource type 1 and device types 16 and 17 only. Channel
// ids count from 1: id 3 gives index 2, and id 0 is refused because subtracting 1 would wrap. The
// slot depends on the channel id alone, so codes of both device types with the same id share it.
// On false the index is left untouched.
bool PtzIndex(const VMP_RES_CODE_S *pstResCode, size_t *pulIdx)
{
    if (pstResCode == nullptr || pstResCode->u8ResType != 1 ||
        (pstResCode->u8DevType != 16 && pstResCode->u8DevType != 17) || pstResCode->u8ChlID == 0 ||
        pstResCode->u8ChlID > g_vecChlPtzValue.size())
        return false;
    *pulIdx = pstResCode->u8ChlID - 1u;
    return true;
}
} // namespace

// Sizes the table for the analogue and digital channels together and loads the stored value of the
// former. With 4 and 8 channels there are 12 slots: 0 to 3 are read from configuration and 4 to 11
// stay at 255 until CONF_SetChlPtzValue fills them.
uint32_t CONF_InitChlPtzValue()
{
    g_vecChlPtzValue.assign(DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM(), 255);
    for (uint32_t j = 1; j <= DEV_GET_ACHANN_NUM() && j <= g_vecChlPtzValue.size(); j++) {
        /* Key, then the first settings byte; the record's size is its
         * owner's: read into a buffer large enough for it. */
        uint8_t au8Rec[4096] = {};
        // This must match the stored record's key byte for byte: device type 16, resource type 1
        // and the channel number in both the third and the last byte.
        const VMP_RES_CODE_S stKey{16, 0, static_cast<uint8_t>(j), 0, 1, 0, 0, static_cast<uint8_t>(j)};
        memcpy(au8Rec, &stKey, sizeof(stKey));
        // The byte read is the one at offset 8, right behind the key. A channel without a readable
        // record gets 0, which differs from the 255 of a channel that was not looked up at all.
        g_vecChlPtzValue[j - 1] = Cfg_Get(CFG_PTZ_CMD, au8Rec) == 0 ? au8Rec[sizeof(stKey)] : 0;
    }
    return BP_OK;
}

// A code that PtzIndex refuses is ignored without a log or an error, so the caller cannot tell
// whether the value was kept.
void CONF_SetChlPtzValue(const VMP_RES_CODE_S *pstResCode, uint32_t u32Value)
{
    size_t ulIdx = 0;
    if (PtzIndex(pstResCode, &ulIdx))
        g_vecChlPtzValue[ulIdx] = u32Value;
}

// Returns 255 both for a code outside the table and for a slot still at its initial value; callers
// cannot tell the two apart.
uint32_t CONF_GetChlPtzValue(const VMP_RES_CODE_S *pstResCode)
{
    size_t ulIdx = 0;
    return PtzIndex(pstResCode, &ulIdx) ? g_vecChlPtzValue[ulIdx] : 255;
}

// Searches a packed array of 24-byte entries for a channel id and gives the position of the first
// match. When nothing matches, the failure is logged and the output index keeps its old value.
uint32_t CONF_FindChl(const VMP_RES_CODE_S *pstResCode, const uint8_t *pu8Entries, uint32_t u32Count,
                      uint8_t *pu8Index)
{
    if (pstResCode == nullptr || pu8Entries == nullptr || pu8Index == nullptr)
        return BP_E_NULL;
    // The limit of 256 keeps the position within the 8-bit output index, whatever count the caller
    // gives.
    for (uint32_t i = 0; i < u32Count && i < 256; i++) {
        // The channel id is byte 4 of its entry, so for i = 2 the byte compared is 2 * 24 + 4 =
        // 52. The caller's buffer must hold u32Count whole entries.
        if (pu8Entries[static_cast<size_t>(i) * 24 + 4] == pstResCode->u8ChlID) {
            *pu8Index = static_cast<uint8_t>(i);
            return BP_OK;
        }
    }
    CONF_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to find OSD Chl!");
    return BP_E_GENERAL;
}

/* ---- Shared helpers ---- */

uint32_t CONF_CurSeq()
{
    // Reads the counter without moving it, so this is the number that the next CONF_NextSeq will
    // hand out if nobody else takes one in between. With module id 2 and counter 7 both give
    // 0x20000007, and afterwards this one gives 0x20000008.
    return (gpstConfMod->u32ReqCounter.load() & 0x0FFFFFFFu) | (gpstConfMod->stMod.u32ModId << 28);
}

// Takes a number and advances the counter shared with the warrant ids and the inner requests, so
// those numbers are drawn from one series.
uint32_t CONF_NextSeq()
{
    return (gpstConfMod->u32ReqCounter.fetch_add(1) & 0x0FFFFFFFu) | (gpstConfMod->stMod.u32ModId << 28);
}

// Answers a request with a bare result and no IEs. The request stays with the caller; the answer
// made from it is released here.
uint32_t CONF_SendCommRsp(uint32_t hMod, BP_MSG_HEAD_S *pstReq, uint32_t u32Result)
{
    if (pstReq == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid Parm.");
        return BP_E_PARAM;
    }
    BP_MSG_HEAD_S *pstRsp = nullptr;
    uint32_t u32Ret = BP_CreateRespMsg(pstReq, &pstRsp);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response msg.");
        return u32Ret;
    }
    // The result travels in the 16-bit status field, and the type tells the receiver whether it is
    // a failure: 0 gives an OK answer with status 0, 102 a failure answer with status 102.
    pstRsp->u16Status = static_cast<uint16_t>(u32Result);
    pstRsp->u8Type = u32Result != 0 ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
    u32Ret = BP_SendRespMsg(hMod, pstRsp);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to send response msg[%u].", pstReq->u16Command);
    // Sending does not take the message over, so it is freed after success and after failure
    // alike. The send's code is still returned to the caller.
    BP_FreeMsgData(pstRsp);
    return u32Ret;
}

// Sends the final answer of a handler. An object without a prepared answer, or a non-zero result,
// leads to a bare answer through CONF_SendCommRsp; only success with a prepared message sends the
// IEs. Send errors are logged but not returned. bVmpWords merely chooses the wording of that log
// line.
void CONF_SendObjRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Result, bool bVmpWords)
{
    if (pstObj->pstRspMsg == nullptr) {
        (void)CONF_SendCommRsp(gpstConfMod->stMod.hModHandle, pstObj->pstReqMsg, u32Result);
        return;
    }
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    // The message is detached from the object first, because every path below frees it. Left in
    // place, the pointer would dangle in an object that lives on after this call.
    pstObj->pstRspMsg = nullptr;
    if (u32Result != 0) {
        /* A failure carries no IEs. */
        BP_FreeMsgData(pstRsp);
        (void)CONF_SendCommRsp(gpstConfMod->stMod.hModHandle, pstObj->pstReqMsg, u32Result);
        return;
    }
    pstRsp->u8Type = BP_MSG_TYPE_RSP_OK;
    pstRsp->u16Status = 0;
    uint32_t u32Ret = BP_SendRespMsg(gpstConfMod->stMod.hModHandle, pstRsp);
    if (u32Ret != 0 && bVmpWords)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to send vmp msg.err is %d", static_cast<int>(u32Ret));
    else if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to send response msg, err=%u", u32Ret);
    BP_FreeMsgData(pstRsp);
}

// Reads the enable flag stored for a channel under the given configuration id, which picks the
// feature, for example motion or tamper. Device types other than 16 and 17 are refused. On an
// error the output flag is not written.
uint32_t __CONF_GetResCodeEnableFlag(const VMP_RES_CODE_S *pstResCode, uint32_t u32CfgId, uint32_t *pu32Flag)
{
    if (pstResCode == nullptr || pu32Flag == nullptr)
        return BP_E_NULL;
    if (pstResCode->u8DevType != 16 && pstResCode->u8DevType != 17) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid rescode type[%u]", pstResCode->u8DevType);
        return BP_E_PARAM;
    }
    // The record carries its own key: the resource code selects which channel's flag is read, and
    // the 0 is the value before the read.
    CFG_ENABLE_FLAG_S stFlag{*pstResCode, 0};
    uint32_t u32Ret = Cfg_Get(u32CfgId, &stFlag);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[%u]Failed to get enable flag[%u %u %u %u]", u32CfgId,
                 pstResCode->u8DevType, pstResCode->u8ResType, pstResCode->u8MappingChlIndex, pstResCode->u8ChlID);
        return u32Ret;
    }
    *pu32Flag = stFlag.u32Enable;
    return BP_OK;
}

// Saves a new enable flag, or reads the stored one when the request brought none. Either way the
// caller finds the flag in effect for its request in pu32Flag and need not treat the two cases
// differently.
uint32_t __CONF_SetResCodeEnableFlag(const VMP_RES_CODE_S *pstResCode, const uint32_t *pu32Enable,
                                     uint32_t u32CfgId, uint32_t *pu32Flag)
{
    if (pstResCode == nullptr || pu32Flag == nullptr)
        return BP_E_NULL;
    if (pstResCode->u8DevType != 16 && pstResCode->u8DevType != 17) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid rescode type[%d]", pstResCode->u8DevType);
        return BP_E_PARAM;
    }
    // A missing value means "leave it as it is": nothing is saved and the current flag is fetched
    // instead.
    if (pu32Enable == nullptr) {
        uint32_t u32Ret = __CONF_GetResCodeEnableFlag(pstResCode, u32CfgId, pu32Flag);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Invalid rescode type[%d]", pstResCode->u8DevType);
        return u32Ret;
    }
    *pu32Flag = *pu32Enable;
    CFG_ENABLE_FLAG_S stFlag{*pstResCode, *pu32Enable};
    // The output was already set to the requested value, so on a failed save the return code, not
    // the flag, tells what was stored.
    uint32_t u32Ret = Cfg_Set(u32CfgId, &stFlag);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[%d]Failed to set enable flag[%d %d %d %d]", static_cast<int>(u32CfgId),
                 pstResCode->u8DevType, pstResCode->u8ResType, pstResCode->u8MappingChlIndex, pstResCode->u8ChlID);
    return u32Ret;
}

namespace {

/* A copy of the received request addressed from conf to the named module;
 * the caller frees it. Only the bytes the message really holds are copied,
 * whatever its header claims; the copy's header then claims those. */
/* The module a received request is passed on to: 0 and its id, or the
 * code (logged) when there is no such module or the request is no platform
 * message. */
uint32_t PassOnTarget(const char *pszName, const BP_MSG_HEAD_S *pstReq, uint32_t *pu32DstId)
{
    // The module is looked up before the message is examined, so an unknown name gives BP_E_NOMOD
    // even if the request is malformed as well.
    if (BP_GetModuleID(gpstConfMod->stMod.hModHandle, pszName, pu32DstId) != 0) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMOD, "Failed to get module ID: %s", pszName);
        return BP_E_NOMOD;
    }
    // A message shorter than its own head cannot be forwarded. This check also keeps the
    // subtraction of the head length in CopyRequestTo from wrapping below zero.
    if (BP_MsgValidLen(pstReq) < BP_MSG_HEAD_LEN) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Refused to pass on a request that is no platform message to %s", pszName);
        return BP_E_PARAM;
    }
    return BP_OK;
}

// Used for forwarding without waiting. The original must stay unchanged for the later answer, so a
// copy gets the new addresses. On any error no copy is left for the caller to free.
uint32_t CopyRequestTo(const char *pszName, const BP_MSG_HEAD_S *pstReq, BP_MSG_HEAD_S **ppstCopy,
                       uint32_t *pu32DstId)
{
    uint32_t u32Ret = PassOnTarget(pszName, pstReq, pu32DstId);
    if (u32Ret != 0)
        return u32Ret;
    const uint32_t u32Len = BP_MsgValidLen(pstReq);
    u32Ret = BP_CreateLengthMsg(gpstConfMod->stMod.u32ModId, u32Len, ppstCopy);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to BP_CreateLengthMsg...");
        return u32Ret;
    }
    memcpy(*ppstCopy, pstReq, u32Len);
    // The length field counts the content without the head and is written in the byte order the
    // message itself declares. For 300 bytes (0x12C) that is 00 00 01 2C when the flag is set and
    // 2C 01 00 00 when it is 0. It has to follow the memcpy, which would otherwise overwrite it,
    // and the same goes for the two module ids.
    const uint32_t u32Content = u32Len - BP_MSG_HEAD_LEN;
    (*ppstCopy)->u32ContentLength = (*ppstCopy)->u8ByteOrder != 0 ? htobe32(u32Content) : htole32(u32Content);
    (*ppstCopy)->u32SrcModId = gpstConfMod->stMod.u32ModId;
    (*ppstCopy)->u32DstModId = *pu32DstId;
    return BP_OK;
}

} // namespace

// Passes the received request on to another module and waits for its answer. The result is the
// error of the look-up or the sending, else the status of a failure answer, else 0. The answer's
// content is not handed back.
uint32_t __CONF_VmpMsgToOther(const char *pszName, VMP_MSG_OBJ_S *pstObj, CORE_MOD_S *pstMod)
{
    uint32_t u32DstId = 0;
    uint32_t u32Ret = PassOnTarget(pszName, pstObj->pstReqMsg, &u32DstId);
    if (u32Ret != 0)
        return u32Ret;
    BP_MSG_HEAD_S *pstAns = nullptr;
    u32Ret = CORE_SyncPassOn(pstMod->hModHandle, gpstConfMod->stMod.u32ModId, u32DstId, pstObj->pstReqMsg, 10, &pstAns);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to send sync message, err=%d", static_cast<int>(u32Ret));
    } else if (pstAns != nullptr && pstAns->u8Type != BP_MSG_TYPE_RSP_OK) {
        // The exchange itself worked, but the other module refused; its status becomes the result
        // so that the caller can pass the same code on.
        u32Ret = pstAns->u16Status;
    }
    // An answer is released here whatever the result was, since nothing of it is used after the
    // status has been read.
    if (pstAns != nullptr)
        BP_FreeMsgData(pstAns);
    return u32Ret;
}

// Forwards a request without waiting for any answer, so 0 means that it was sent and not that the
// other module carried it out.
uint32_t CONF_PassOnAsync(const char *pszName, const BP_MSG_HEAD_S *pstReq)
{
    BP_MSG_HEAD_S *pstCopy = nullptr;
    uint32_t u32DstId = 0;
    uint32_t u32Ret = CopyRequestTo(pszName, pstReq, &pstCopy, &u32DstId);
    if (u32Ret != 0)
        return u32Ret;
    u32Ret = BP_SendAsyncMsg(gpstConfMod->stMod.hModHandle, u32DstId, pstCopy);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to send async msg to %s.", pszName);
    // The copy still belongs to this function after the send, so it is freed on both outcomes. The
    // caller's request is not touched.
    BP_FreeMsgData(pstCopy);
    return u32Ret;
}

namespace {

/* Addresses an encoded inner request: 0 and the destination, or 103. */
uint32_t InnerHead(const char *pszName, uint16_t u16Command, VMP_MSG_OBJ_S *pstObj, bool bAdvance, uint32_t *pu32DstId)
{
    // The destination is resolved before a number is drawn, so a missing module does not use up a
    // sequence number.
    if (BP_GetModuleID(gpstConfMod->stMod.hModHandle, pszName, pu32DstId) != 0) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMOD, "Failed to get module id:%s.", pszName);
        return BP_E_NOMOD;
    }
    // With bAdvance false the request carries the current number and the counter stays put, so the
    // next request that is sent can carry the same one. Pass true where the answer must be told
    // apart by its number.
    const uint32_t u32Counter = bAdvance ? gpstConfMod->u32ReqCounter.fetch_add(1) : gpstConfMod->u32ReqCounter.load();
    VMP_SetReqMsgHead(u16Command, u32Counter, gpstConfMod->stMod.u32ModId, *pu32DstId, gpstConfMod->stMod.hModHandle,
                      pstObj);
    return BP_OK;
}

} // namespace

// Sends an encoded inner request without waiting. It takes over the object's request message:
// whether the send worked, failed or the module was not found, the message is freed, so the object
// must be encoded again before another send.
uint32_t CONF_SendInner(const char *pszName, uint16_t u16Command, VMP_MSG_OBJ_S *pstObj, bool bAdvance)
{
    uint32_t u32DstId = 0;
    uint32_t u32Ret = InnerHead(pszName, u16Command, pstObj, bAdvance, &u32DstId);
    if (u32Ret == 0) {
        u32Ret = BP_SendAsyncMsg(gpstConfMod->stMod.hModHandle, u32DstId, pstObj->pstReqMsg);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to send async msg %u to %s.", u16Command, pszName);
    }
    BP_FreeMsgData(pstObj->pstReqMsg);
    // Cleared so that later cleanup of the object does not meet a message that is already freed.
    pstObj->pstReqMsg = nullptr;
    return u32Ret;
}

// Encodes an inner request before it is sent with CONF_SendInner. On failure a partly built
// message is dropped, so the caller can return at once with nothing left to free.
uint32_t CONF_EncodeInner(VMP_MSG_OBJ_S *pstObj)
{
    const uint32_t u32Ret = VMP_Encode_Req(pstObj);
    if (u32Ret != 0 && pstObj->pstReqMsg != nullptr) {
        BP_FreeMsgData(pstObj->pstReqMsg);
        pstObj->pstReqMsg = nullptr;
    }
    return u32Ret;
}

// Sends an inner request and waits at most the given time for the answer. The result is 0 for an
// OK answer, the answer's status when the other side refused, or the error of the exchange. The
// answer's content is dropped, so callers that need data from it cannot use this function.
uint32_t CONF_SendInnerSync(const char *pszName, uint16_t u16Command, VMP_MSG_OBJ_S *pstObj, uint32_t u32TimeoutSec)
{
    BP_MSG_HEAD_S *pstAns = nullptr;
    CORE_SYNC_STEP_E eStep = CORE_SYNC_ANSWERED;
    // The sequence number is drawn by a callback, so the counter advances only when the exchange
    // asks for a number. The lambda captures nothing and reaches the counter through the global
    // module pointer.
    uint32_t u32Ret = CORE_SyncAsk({.hMod = gpstConfMod->stMod.hModHandle, .u32SrcModId = gpstConfMod->stMod.u32ModId,
                                    .pszDst = pszName, .u16Command = u16Command,
                                    .pfnSeq = [] { return gpstConfMod->u32ReqCounter.fetch_add(1); },
                                    .u32WaitSec = u32TimeoutSec},
                                   pstObj, &pstAns, &eStep);
    // The step reached tells a missing module from other failures, which need a different log line
    // and give BP_E_NOMOD.
    if (eStep == CORE_SYNC_NO_MODULE) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMOD, "Failed to get module id:%s.", pszName);
        return BP_E_NOMOD;
    }
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to send sync msg %u to %s.", u16Command, pszName);
    else if (pstAns != nullptr && pstAns->u8Type != BP_MSG_TYPE_RSP_OK)
        u32Ret = pstAns->u16Status;
    if (pstAns != nullptr)
        BP_FreeMsgData(pstAns);
    return u32Ret;
}

// Checks a user's right on a resource for the handlers. A null user gives BP_E_NULL, and otherwise
// the result is that of USER_CheckAuth.
uint32_t CONF_CheckAuth(const VMP_USER_LOG_INFO_S *pstUser, const VMP_RES_CODE_S *pstResCode, uint32_t u32Right)
{
    if (pstUser == nullptr)
        return BP_E_NULL;
    // Requests carrying conf's inner login id are accepted here, before the name, the resource
    // code or the right is looked at.
    if (pstUser->u32LoginID == CONF_LOGIN_INNER)
        return BP_OK;
    // The name field in the message may be filled to its last byte without a terminator. The extra
    // zeroed byte makes the copy a proper C string.
    char szName[sizeof(pstUser->szUserName) + 1] = {};
    memcpy(szName, pstUser->szUserName, sizeof(pstUser->szUserName));
    return USER_CheckAuth(szName, pstUser->u32LoginID, pstResCode, u32Right);
}

// Formats one piece of maintenance text into a string. The result is cut at 255 characters, so
// long dumps have to be put together from several calls.
std::string CONF_MtPrintf(const char *pszFmt, ...)
{
    char acBuf[256];
    va_list ap;
    va_start(ap, pszFmt);
    const int s32Len = vsnprintf(acBuf, sizeof(acBuf), pszFmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had, which can exceed the buffer. A
    // text of 300 characters returns 300, and the minimum brings that down to the 255 really
    // stored. A negative return, a format error, gives an empty string.
    return std::string(acBuf, s32Len < 0 ? 0 : std::min<size_t>(static_cast<size_t>(s32Len), sizeof(acBuf) - 1));
}

// Writes an entry to the operation log in the name of the user who made the change. Without user
// information nothing is written, and a failure to write is ignored so that it does not affect the
// setting itself.
void CONF_OptLog(uint16_t u16Minor, const VMP_RES_CODE_S *pstResCode, const VMP_USER_LOG_INFO_S *pstUser)
{
    if (pstUser == nullptr)
        return;
    // Terminated copy, needed for the same reason as in CONF_CheckAuth.
    char szName[sizeof(pstUser->szUserName) + 1] = {};
    memcpy(szName, pstUser->szUserName, sizeof(pstUser->szUserName));
    (void)CORE_WriteOptLog(3, u16Minor, pstResCode, szName, &pstUser->stUserAddr);
}

// Copies text between fixed-size fields where the source may lack a terminator. A destination of
// at least one byte ends up terminated, and longer text is cut: "camera-one" into 8 bytes becomes
// "camera-" plus a zero. A destination of size 0 is left alone.
void CONF_CopyText(char *pszDst, size_t ulDstSize, const char *pszSrc, size_t ulSrcMax)
{
    if (ulDstSize == 0)
        return;
    size_t n = 0;
    // The first test keeps one byte free for the terminator. The source limit is tested before
    // pszSrc[n] is read, so no byte past ulSrcMax is touched.
    while (n + 1 < ulDstSize && n < ulSrcMax && pszSrc[n] != '\0') {
        pszDst[n] = pszSrc[n];
        n++;
    }
    // Clears the whole rest and not just one byte, so no old content remains behind the text when
    // the field is stored or sent. At least one byte is left at this point, which is the
    // terminator.
    memset(pszDst + n, 0, ulDstSize - n);
}
