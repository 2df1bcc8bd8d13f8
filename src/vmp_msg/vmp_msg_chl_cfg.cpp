/*
 * Channel configuration codecs. Every decoder looks its IEs up by type and
 * logs a missing required IE at level 4; missing runs of the set requests
 * decode as empty. Two directions disagree on purpose: the privacy-mask
 * answer leaves an empty mask list out but cannot be decoded without one,
 * and the camera's base information always carries IE 670 although its
 * decoder does without it.
 */
#include "src/vmp_msg/vmp_msg_chl_cfg.h"

#include "src/vmp_msg/vmp_msg_def.h"

// Maps channel settings and the camera's reported data onto IE lists, one table per message.
// Queries name a channel by resource code and get its header and settings back; set requests carry
// the settings with a copy-to run, and the inner messages bring camera data or a bare notice.
// Motion query and set share VMP_MOTION_AREA_IES, so their area layouts cannot drift apart:
// u16AreaKind picks one form, and kind 1 sends stAreaGrid but neither the rectangles nor the other
// grid. In the base information, Group(1) ties stStreamInfo and stStreamExt to one count, and only
// stStreamInfo must be present.
VMP_MSG_DEF(VMP_CreateChannelBasicQryReqMsg, VMP_CHANNEL_BASIC_QUERY_MSG_S, "channel_basic_query",
            VMP_CMD(VMP_MSG_CHANNEL_BASIC_QUERY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stChlHeader, VMP_IE_CHL_HEADER),
                    VMP_IE(stTimeDateOsd, VMP_IE_TIME_DATE_OSD),
                    VMP_IE(stNameOsd, VMP_IE_NAME_OSD),
                    VMP_IE(stOsdAttr, VMP_IE_OSD_ATTR)))

VMP_MSG_DEF(VMP_CreateChannelBasicCfgReqMsg, VMP_CHANNEL_BASIC_CFG_MSG_S, "channel_basic_cfg",
            VMP_CMD(VMP_MSG_CHANNEL_BASIC_CFG),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stChlHeader, VMP_IE_CHL_HEADER),
                    VMP_IE(stTimeDateOsd, VMP_IE_TIME_DATE_OSD),
                    VMP_IE(stNameOsd, VMP_IE_NAME_OSD),
                    VMP_IE(stOsdAttr, VMP_IE_OSD_ATTR),
                    VMP_IE(stCopyTo, VMP_IE_COPY_TO_CHL)),
            VMP_NO_IE)

/* The motion area: rectangles only for 1 to 4 of them (the decoder takes
 * however many there are), or one of the two grids. */
#define VMP_MOTION_AREA_IES                                                     \
    VMP_CHOICE_WORD(u16AreaKind),                                               \
    VMP_IE(stArea, VMP_IE_TAMPER_AREA_INFO).SkipAboveK().NoClampK().Choice(0),  \
    VMP_IE(stAreaGrid, VMP_IE_MOTION_AREA_INFO).DecOpt().Choice(1),             \
    VMP_IE(stAreaGridEx, VMP_IE_MOTION_AREA_EXT).DecOpt().Choice(2)

VMP_MSG_DEF(VMP_CreateMovDetecQryMsg, VMP_MOV_DETEC_QRY_MSG_S, "mov_detec_qry", VMP_CMD(VMP_MSG_MOV_DETEC_QRY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stChlHeader, VMP_IE_CHL_HEADER),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stSensitive, VMP_IE_MOTION_SENSITIVE),
                    VMP_MOTION_AREA_IES,
                    VMP_IE(stPlan, VMP_IE_PLAN),
                    VMP_IE(stLinkage, VMP_IE_LINKAGE_ACTION),
                    VMP_IE(stSnapChl, VMP_IE_SNAP_CHL_MASK)))

VMP_MSG_DEF(VMP_CreateMovDetecCfgMsg, VMP_MOV_DETEC_CFG_MSG_S, "mov_detec_cfg", VMP_CMD(VMP_MSG_MOV_DETEC_CFG),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stCopyTo, VMP_IE_COPY_TO_CHL),
                    VMP_IE(stSensitive, VMP_IE_MOTION_SENSITIVE),
                    VMP_MOTION_AREA_IES,
                    VMP_IE(stPlan, VMP_IE_PLAN),
                    VMP_IE(stLinkage, VMP_IE_LINKAGE_ACTION),
                    VMP_IE(stSnapChl, VMP_IE_SNAP_CHL_MASK)),
            VMP_NO_IE)

#undef VMP_MOTION_AREA_IES

VMP_MSG_DEF(VMP_CreateAreamgrPrivacymaskQryMsg, VMP_AREAMGR_PRIVACYMASK_QRY_MSG_S, "areamgr_privacymask_qry",
            VMP_CMD(VMP_MSG_AREAMGR_PRIVACYMASK_QRY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stChlHeader, VMP_IE_CHL_HEADER),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stMask, VMP_IE_TAMPER_AREA_INFO).Need()))

VMP_MSG_DEF(VMP_CreateAreamgrPrivacymaskSetMsg, VMP_AREAMGR_PRIVACYMASK_SET_MSG_S, "areamgr_privacymask_set",
            VMP_CMD(VMP_MSG_AREAMGR_PRIVACYMASK_SET),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stCopyTo, VMP_IE_COPY_TO_CHL),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stMask, VMP_IE_TAMPER_AREA_INFO)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreatePutIpcBaseInfoInnerMsg, VMP_PUT_IPC_BASE_INFO_INNER_MSG_S, "put_ipc_base_info_inner",
            VMP_CMD(VMP_MSG_PUT_IPC_BASE_INFO_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stAvItem, VMP_IE_IPC_AV_ITEM),
                    VMP_IE(stBaseInfo, VMP_IE_IPC_BASE_INFO),
                    VMP_IE(stStreamInfo, VMP_IE_IPC_STREAM_INFO).Group(1).Need(),
                    VMP_IE(stMaskGw, VMP_IE_NET_MASK_GW).DecOpt(),
                    VMP_IE(stExtraInfo, VMP_IE_IPC_EXTRA_INFO),
                    VMP_IE(stDevInfo, VMP_IE_IPC_DEV_INFO),
                    VMP_IE(stStreamExt, VMP_IE_IPC_STREAM_EXT).Group(1)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateNotifyNtpIsdoneInnerMsg, VMP_NOTIFY_NTP_ISDONE_INNER_MSG_S, "notify_ntp_isdone_inner",
            VMP_CMD(VMP_MSG_NOTIFY_NTP_ISDONE_INNER), VMP_NO_IE, VMP_NO_IE)

VMP_MSG_DEF(VMP_CreatePutIpcImageInfoInnerMsg, VMP_PUT_IPC_IMAGE_INFO_INNER_MSG_S, "put_ipc_image_info_inner",
            VMP_CMD(VMP_MSG_PUT_IPC_IMAGE_INFO_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stImageBase, VMP_IE_IPC_IMAGE_BASE),
                    VMP_IE(stImageExt, VMP_IE_IPC_IMAGE_EXT),
                    VMP_IE(stImageParam1, VMP_IE_IPC_IMAGE_PARAM1),
                    VMP_IE(stImageParam2, VMP_IE_IPC_IMAGE_PARAM2),
                    VMP_IE(stImageParam3, VMP_IE_IPC_IMAGE_PARAM3),
                    VMP_IE(stImageParam4, VMP_IE_IPC_IMAGE_PARAM4),
                    VMP_IE(stImageParam5, VMP_IE_IPC_IMAGE_PARAM5),
                    VMP_IE(stImageParam6, VMP_IE_IPC_IMAGE_PARAM6)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreatePutIpcAbnorAudioInnerMsg, VMP_PUT_IPC_ABNOR_AUDIO_INNER_MSG_S, "put_ipc_abnor_audio_inner",
            VMP_CMD(VMP_MSG_PUT_IPC_ABNOR_AUDIO_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stDetectParam, VMP_IE_AUDIO_DETECT_PARAM)),
            VMP_NO_IE)
