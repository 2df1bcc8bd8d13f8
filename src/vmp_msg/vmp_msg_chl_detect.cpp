/*
 * Detection, mask and abnormal-audio codecs. The encoders stop at the first
 * IE they cannot add and return the platform's code: the inner messages,
 * 1302 and 1303 log it at level 4, the client queries and sets of video loss
 * and tamper detection do not. Decoders of the inner messages log a missing
 * IE as "Failed to get IE body[%d]", those of 1302 and 1303 as "Failed to
 * find IE body[%d]"; the requests of 714, 715, 718 and 719 return the
 * look-up's code silently.
 */
#include "src/vmp_msg/vmp_msg_chl_detect.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

// Declarative codec tables for the detection, mask and abnormal-audio messages: each definition
// ties a creator and its message struct to a command id and to one IE list per direction, and both
// encoding and decoding run from that list. The rule heading a list sets how failures are
// reported, and modifiers on a single IE override it. This encode rule serves both directions of
// 1302 and 1303 and the inner messages, so a change here reaches them all. 714, 715, 718 and 719
// use plain VMP_ENC_PASS and stay unaffected. The 10139 answer derives its own wording from this
// rule with Text(), leaving the shared constant unchanged.
constexpr VMP_ENC_RULE_S kEncDetect = VMP_ENC_PASS.Log(BP_LOG_ERROR);
// Differs from VMP_DEC_LOG only in its text, and is used for both lists of 1303 and the request of
// 1302. The inner messages and the answers of 714 and 718 take VMP_DEC_LOG directly, so their
// wording does not follow an edit here. The text must keep its single integer conversion, because
// the number of the missing IE is formatted into it.
constexpr VMP_DEC_RULE_S kDecFind = VMP_DEC_LOG.Text("Failed to find IE body[%d]");

} // namespace

// The IE order in a list is the order given for the message in the header, and a member's wrapper
// (ONE, OPT or RUN) sets how often its IE may occur, so list and struct must change together.
// Modifiers mark the exceptions. With SkipAboveK on a run bounded at 4, as in the 718 answer, four
// rectangles are sent but five leave IE 526 out altogether. In 10108 and 10111 the choice word
// stands before the three area forms: kind 1 encodes only IE 631, and since the last form found
// wins when decoding, reordering them would change the resulting kind. Group(1) in 11009 ties
// three stream runs to one count.
VMP_MSG_DEF(VMP_CreateVideoLossQryMsg, VMP_VIDEO_LOSS_QRY_MSG_S, "video_loss_qry", VMP_CMD(VMP_MSG_VIDEO_LOSS_QRY),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stChlHeader, VMP_IE_CHL_HEADER),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stPlan, VMP_IE_PLAN_TIME),
                    VMP_IE(stLinkAction, VMP_IE_LINKAGE_ACTION),
                    VMP_IE(stLinkSnap, VMP_IE_LINKAGE_SNAP_CHL)))

VMP_MSG_DEF(VMP_CreateVideoLossCfgMsg, VMP_VIDEO_LOSS_CFG_MSG_S, "video_loss_cfg", VMP_CMD(VMP_MSG_VIDEO_LOSS_CFG),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stCopyTo, VMP_IE_COPY_TO_CHL),
                    VMP_IE(stPlan, VMP_IE_PLAN_TIME),
                    VMP_IE(stLinkAction, VMP_IE_LINKAGE_ACTION),
                    VMP_IE(stLinkSnap, VMP_IE_LINKAGE_SNAP_CHL)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateVideoProofQryMsg, VMP_VIDEO_PROOF_QRY_MSG_S, "video_proof_qry",
            VMP_CMD(VMP_MSG_VIDEO_PROOF_QRY),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stChlHeader, VMP_IE_CHL_HEADER),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stSensitive, VMP_IE_MOTION_SENSITIVE),
                    VMP_IE(stArea, VMP_IE_TAMPER_AREA_INFO).SkipAboveK(),
                    VMP_IE(stPlan, VMP_IE_PLAN_TIME),
                    VMP_IE(stLinkAction, VMP_IE_LINKAGE_ACTION)))

VMP_MSG_DEF(VMP_CreateVideoProofCfgMsg, VMP_VIDEO_PROOF_CFG_MSG_S, "video_proof_cfg",
            VMP_CMD(VMP_MSG_VIDEO_PROOF_CFG),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stCopyTo, VMP_IE_COPY_TO_CHL),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stSensitive, VMP_IE_MOTION_SENSITIVE),
                    VMP_IE(stArea, VMP_IE_TAMPER_AREA_INFO),
                    VMP_IE(stPlan, VMP_IE_PLAN_TIME),
                    VMP_IE(stLinkAction, VMP_IE_LINKAGE_ACTION)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSetAbnorAudioMsg, VMP_SET_ABNOR_AUDIO_MSG_S, "set_abnor_audio",
            VMP_CMD(VMP_MSG_SET_ABNOR_AUDIO),
            VMP_REQ(kDecFind, kEncDetect,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stCopyTo, VMP_IE_COPY_TO_CHL),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stParam, VMP_IE_ABNOR_AUDIO_PARAM),
                    VMP_IE(stPlan, VMP_IE_PLAN_TIME),
                    VMP_IE(stLinkAction, VMP_IE_LINKAGE_ACTION),
                    VMP_IE(stLinkSnap, VMP_IE_LINKAGE_SNAP_CHL)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryAbnorAudioMsg, VMP_QRY_ABNOR_AUDIO_MSG_S, "qry_abnor_audio",
            VMP_CMD(VMP_MSG_QRY_ABNOR_AUDIO),
            VMP_REQ(kDecFind, kEncDetect,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(kDecFind, kEncDetect,
                    VMP_IE(stChlHeader, VMP_IE_CHL_HEADER),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stParam, VMP_IE_ABNOR_AUDIO_PARAM),
                    VMP_IE(stPlan, VMP_IE_PLAN_TIME),
                    VMP_IE(stLinkAction, VMP_IE_LINKAGE_ACTION),
                    VMP_IE(stLinkSnap, VMP_IE_LINKAGE_SNAP_CHL)))

VMP_MSG_DEF(VMP_CreateSetIpcMovDetectionInnerMsg, VMP_SET_IPC_MOV_DETECTION_INNER_MSG_S,
            "set_ipc_mov_detection_inner", VMP_CMD(VMP_MSG_SET_IPC_MOV_DETECTION_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncDetect,
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Need(),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stSensitive, VMP_IE_MOTION_SENSITIVE),
                    VMP_CHOICE_WORD(u16AreaKind),
                    VMP_IE(stArea, VMP_IE_TAMPER_AREA_INFO).Choice(VMP_AREA_RECT).SkipAboveK().NoClampK(),
                    VMP_IE(stGrid, VMP_IE_MOTION_AREA_INFO).Choice(VMP_AREA_GRID).DecOpt(),
                    VMP_IE(stGridEx, VMP_IE_MOTION_AREA_INFO_EX).Choice(VMP_AREA_GRID_EX).DecOpt()),
            VMP_RSP(VMP_DEC_LOG, kEncDetect,
                    VMP_IE(stResult, VMP_IE_CHL_SET_RESULT).Need()))

VMP_MSG_DEF(VMP_CreateSetIpcTamperProofInnerMsg, VMP_SET_IPC_TAMPER_PROOF_INNER_MSG_S,
            "set_ipc_tamper_proof_inner", VMP_CMD(VMP_MSG_SET_IPC_TAMPER_PROOF_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncDetect,
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Need(),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stSensitive, VMP_IE_MOTION_SENSITIVE),
                    VMP_IE(stArea, VMP_IE_TAMPER_AREA_INFO).Need()),
            VMP_RSP(VMP_DEC_LOG, kEncDetect,
                    VMP_IE(stResult, VMP_IE_CHL_SET_RESULT).Need()))

VMP_MSG_DEF(VMP_CreateSetIpcPrivacyMaskInnerMsg, VMP_SET_IPC_PRIVACY_MASK_INNER_MSG_S,
            "set_ipc_privacy_mask_inner", VMP_CMD(VMP_MSG_SET_IPC_PRIVACY_MASK_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncDetect,
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Need(),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stArea, VMP_IE_TAMPER_AREA_INFO)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreatePutIPCMovDetectMsg, VMP_PUT_IPC_MOV_DETECT_INNER_MSG_S, "put_ipc_mov_detect_inner",
            VMP_CMD(VMP_MSG_PUT_IPC_MOV_DETECT_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncDetect,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED).DecOpt(),
                    VMP_IE(stSensitive, VMP_IE_MOTION_SENSITIVE).DecOpt(),
                    VMP_CHOICE_WORD(u16AreaKind),
                    VMP_IE(stArea, VMP_IE_TAMPER_AREA_INFO).Choice(VMP_AREA_RECT),
                    VMP_IE(stGrid, VMP_IE_MOTION_AREA_INFO).Choice(VMP_AREA_GRID).DecOpt(),
                    VMP_IE(stGridEx, VMP_IE_MOTION_AREA_INFO_EX).Choice(VMP_AREA_GRID_EX).DecOpt()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreatePutIPCTamperProofMsg, VMP_PUT_IPC_TAMPER_PROOF_INNER_MSG_S, "put_ipc_tamper_proof_inner",
            VMP_CMD(VMP_MSG_PUT_IPC_TAMPER_PROOF_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncDetect,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED).DecOpt(),
                    VMP_IE(stSensitive, VMP_IE_MOTION_SENSITIVE).DecOpt(),
                    VMP_IE(stArea, VMP_IE_TAMPER_AREA_INFO)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreatePutIpcPrivacyMaskInnerMsg, VMP_PUT_IPC_PRIVACY_MASK_INNER_MSG_S,
            "put_ipc_privacy_mask_inner", VMP_CMD(VMP_MSG_PUT_IPC_PRIVACY_MASK_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncDetect,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED).DecOpt(),
                    VMP_IE(stArea, VMP_IE_TAMPER_AREA_INFO)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSetAbnorAudioInnerMsg, VMP_SET_ABNOR_AUDIO_INNER_MSG_S, "set_abnor_audio_inner",
            VMP_CMD(VMP_MSG_SET_ABNOR_AUDIO_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncDetect,
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Need().RefuseText("Invalid param! ChlNum: %u"),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stParam, VMP_IE_ABNOR_AUDIO_PARAM)),
            VMP_RSP(VMP_DEC_LOG, kEncDetect.Text("Failed to add IE body[%d]"),
                    VMP_IE(stResult, VMP_IE_CHL_SET_RESULT).Need()))

VMP_MSG_DEF(VMP_CreateQryProfilesInfoInnerMsg, VMP_QRY_PROFILES_INFO_INNER_MSG_S, "qry_profiles_info_inner",
            VMP_CMD(VMP_MSG_QRY_PROFILES_INFO_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncDetect,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, kEncDetect,
                    VMP_IE(stChlHeader, VMP_IE_CHL_HEADER),
                    VMP_IE(stVideoInfoV1, VMP_IE_VIDEO_INFO_V1).Need().Group(1),
                    VMP_IE(stVideoInfoV2, VMP_IE_VIDEO_INFO_V2).Need().Group(1),
                    VMP_IE(stAudio, VMP_IE_STREAM_AUDIO_INFO),
                    VMP_IE(stPtzInfo, VMP_IE_PTZ_INFO)
                        .AddCode(BP_E_GENERAL).AddText("Failed to encode IE pstIEPtzInfo[%ld]"),
                    VMP_IE(stEnable, VMP_IE_ENABLED).Need()
                        .AddCode(BP_E_GENERAL).AddText("Failed to encode IE pstEnable[%ld]"),
                    VMP_IE(stMotionSensitive, VMP_IE_MOTION_SENSITIVE)
                        .AddCode(BP_E_GENERAL).AddText("Failed to encode IE pstIeMotionSensitive[%ld]"),
                    VMP_IE(stMotionArea, VMP_IE_MOTION_AREA_INFO)
                        .AddCode(BP_E_GENERAL).AddText("Failed to encode IE pstMotionAreaInfo[%ld]"),
                    VMP_IE(stTamperSensitive, VMP_IE_TAMPER_SENSITIVE)
                        .AddCode(BP_E_GENERAL).AddText("Failed to encode IE pstIeTamperSensitive[%ld]"),
                    VMP_IE(stTamperArea, VMP_IE_TAMPER_AREA_INFO)
                        .AddCode(BP_E_GENERAL).AddText("Failed to encode IE pstIeTamperAreaInfo[%ld]"),
                    VMP_IE(stExtendStream, VMP_IE_VIDEO_EXTEND_STREAM).Need().Group(1)
                        .Text("Failed to get IE body[%ld]")))

VMP_MSG_DEF(VMP_CreateVideolossAlarmEnableInnerMsg, VMP_VIDEOLOSS_ALARM_ENABLE_INNER_MSG_S,
            "videoloss_alarm_enable_inner", VMP_CMD(VMP_MSG_VIDEOLOSS_ALARM_ENABLE_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncDetect,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED)),
            VMP_NO_IE)
