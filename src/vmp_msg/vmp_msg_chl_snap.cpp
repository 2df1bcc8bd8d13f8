/*
 * Snapshot codecs. Decoders log a missing required IE; encoders log a
 * failed add and return the platform's code, except the adds that have
 * always answered 100 (cache start, the search summary, backup cancel and
 * the preview set-up).
 */
#include "src/vmp_msg/vmp_msg_chl_snap.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

// Default rule for adding IEs in this family: a failed add is logged at error level and its own
// code goes back to the caller. The rule is given per direction, so one message can mix two: 1802
// encodes its request with this rule and its response with kEnc100. A single entry can still
// override it. In 1803 the summary IE 648 carries AddCode(BP_E_FAILED) while the picture run IE
// 649 after it keeps this rule; 1805 sends the same two IEs without the override, so a failed
// summary add is reported differently by the two searches.
constexpr VMP_ENC_RULE_S kEncSnap = VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR);
// Same logging as kEncSnap, but a failed add answers 100 whatever code the platform gave. It
// covers a whole direction, and three use it: the responses of 1802 and 1811 and the request of
// 1808. The request of 1811 stays on kEncSnap and overrides only IE 656 and IE 10 with AddCode, so
// a failed add of IE 827 or 881 there still returns the platform's code. Swapping one rule for the
// other changes the code that callers see, not what is put on the wire.
constexpr VMP_ENC_RULE_S kEnc100 = VMP_ENC_100.Log(BP_LOG_ERROR);

} // namespace

// Each definition ties a factory to its message struct, log name, command and the IE lists of
// request and response; the order of a list is the order of encoding. Need() appears here only on
// repeated IEs, because a run may otherwise be absent and decode with count 0. This response is a
// single IE and goes without it, whereas 740 marks its run: with no channel taking pictures the
// encoder adds no IE 746, and the decoder then fails rather than returning an empty list. The last
// two definitions use VMP_CMD_NONE, as the header gives them no command id.
VMP_MSG_DEF(VMP_CreateQrySnapGrabCapMsg, VMP_QRY_SNAP_GRAB_CAP_MSG_S, "qry_snap_grab_cap",
            VMP_CMD(VMP_MSG_QRY_SNAP_GRAB_CAP),
            VMP_NO_IE,
            VMP_RSP(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stRspGrabCap, VMP_IE_SNAP_GRAB_CAP)))

VMP_MSG_DEF(VMP_CreateQryPicGrabStatusMsg, VMP_QRY_PIC_GRAB_STATUS_MSG_S, "qry_pic_grab_status",
            VMP_CMD(VMP_MSG_QRY_PIC_GRAB_STATUS),
            VMP_NO_IE,
            VMP_RSP(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stRspGrabStatus, VMP_IE_PIC_GRAB_STATUS).Need()))

VMP_MSG_DEF(VMP_CreateQryResolutionCapMsg, VMP_QRY_RESOLUTION_CAP_MSG_S, "qry_resolution_cap",
            VMP_CMD(VMP_MSG_QRY_RESOLUTION_CAP),
            VMP_NO_IE,
            VMP_RSP(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stRspResolution, VMP_IE_RESOLUTION_CAP).Need()))

VMP_MSG_DEF(VMP_CreateSetSnapParameterMsg, VMP_SET_SNAP_PARAMETER_MSG_S, "set_snap_parameter",
            VMP_CMD(VMP_MSG_SET_SNAP_PARAMETER),
            VMP_REQ(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stCopyToChl, VMP_IE_COPY_TO_CHL),
                    VMP_IE(stSnapParam, VMP_IE_SNAP_PARAM)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQuerySnapParameterMsg, VMP_QUERY_SNAP_PARAMETER_MSG_S, "query_snap_parameter",
            VMP_CMD(VMP_MSG_QUERY_SNAP_PARAMETER),
            VMP_REQ(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stRspSnapParam, VMP_IE_SNAP_PARAM).Need(),
                    VMP_IE(stRspMinInterval, VMP_IE_SNAP_MIN_INTERVAL).AddText("Failed to add IE body[%u].")))

VMP_MSG_DEF(VMP_CreateVodSnapCacheStartMsg, VMP_VOD_SNAP_CACHE_START_MSG_S, "vod_snap_cache_start",
            VMP_CMD(VMP_MSG_VOD_SNAP_CACHE_START),
            VMP_REQ(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stEnabled, VMP_IE_ENABLED)),
            VMP_RSP(VMP_DEC_LOG, kEnc100,
                    VMP_IE(stRspHandle, VMP_IE_HANDLE)))

VMP_MSG_DEF(VMP_CreateQueryVodSnapListMsg, VMP_QUERY_VOD_SNAP_LIST_MSG_S, "query_vod_snap_list",
            VMP_CMD(VMP_MSG_QUERY_VOD_SNAP_LIST),
            VMP_REQ(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Need(),
                    VMP_IE(stHandle, VMP_IE_HANDLE),
                    VMP_IE(stPicPage, VMP_IE_PIC_PAGE)),
            VMP_RSP(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stRspResult, VMP_IE_PIC_QUERY_RESULT).AddCode(BP_E_FAILED),
                    VMP_IE(stRspPicInfo, VMP_IE_PIC_INFO)))

VMP_MSG_DEF(VMP_CreateVodSnapCacheEndMsg, VMP_VOD_SNAP_CACHE_END_MSG_S, "vod_snap_cache_end",
            VMP_CMD(VMP_MSG_VOD_SNAP_CACHE_END),
            VMP_REQ(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQuerySnapInfoMsg, VMP_QUERY_SNAP_INFO_MSG_S, "query_snap_info", VMP_CMD(VMP_MSG_QUERY_SNAP_INFO),
            VMP_REQ(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Need(),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE),
                    VMP_IE(stPicType, VMP_IE_PIC_TYPE),
                    VMP_IE(stPicPage, VMP_IE_PIC_PAGE)),
            VMP_RSP(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stRspResult, VMP_IE_PIC_QUERY_RESULT),
                    VMP_IE(stRspPicInfo, VMP_IE_PIC_INFO)))

VMP_MSG_DEF(VMP_CreateSnapInfoBackupMsg, VMP_SNAP_INFO_BACKUP_MSG_S, "snap_info_backup",
            VMP_CMD(VMP_MSG_SNAP_INFO_BACKUP),
            VMP_REQ(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stPicItem, VMP_IE_PIC_ITEM).Need(),
                    VMP_IE(stFilePath, VMP_IE_FILE_PATH_EX)),
            VMP_RSP(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stRspHandle, VMP_IE_HANDLE)))

VMP_MSG_DEF(VMP_CreateQuerySnapBackupProgressMsg, VMP_QUERY_SNAP_BACKUP_PROGRESS_MSG_S, "query_snap_backup_progress",
            VMP_CMD(VMP_MSG_QUERY_SNAP_BACKUP_PROGRESS),
            VMP_REQ(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_RSP(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stRspProgress, VMP_IE_BACKUP_PROGRESS)))

VMP_MSG_DEF(VMP_CreateSnapBackupCancelMsg, VMP_SNAP_BACKUP_CANCEL_MSG_S, "snap_backup_cancel",
            VMP_CMD(VMP_MSG_SNAP_BACKUP_CANCEL),
            VMP_REQ(VMP_DEC_LOG, kEnc100,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSetupSnapWholebackupMsg, VMP_SETUP_SNAP_WHOLEBACKUP_MSG_S, "setup_snap_wholebackup",
            VMP_CMD(VMP_MSG_SETUP_SNAP_WHOLEBACKUP),
            VMP_REQ(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Need(),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE),
                    VMP_IE(stPicType, VMP_IE_PIC_TYPE)),
            VMP_RSP(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stRspInfo, VMP_IE_SNAP_WHOLEBACKUP_INFO)))

VMP_MSG_DEF(VMP_CreateSnapWholebackupMsg, VMP_SNAP_WHOLEBACKUP_MSG_S, "snap_wholebackup",
            VMP_CMD(VMP_MSG_SNAP_WHOLEBACKUP),
            VMP_REQ(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Need(),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE),
                    VMP_IE(stPicType, VMP_IE_PIC_TYPE),
                    VMP_IE(stFilePath, VMP_IE_FILE_PATH_EX)),
            VMP_RSP(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stRspHandle, VMP_IE_HANDLE)))

VMP_MSG_DEF(VMP_CreateSnapPreviewSetupMsg, VMP_SNAP_PREVIEW_SETUP_MSG_S, "snap_preview_setup",
            VMP_CMD(VMP_MSG_SNAP_PREVIEW_SETUP),
            VMP_REQ(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stPreviewPic, VMP_IE_SNAP_PREVIEW_PIC).Need().AddCode(BP_E_FAILED),
                    VMP_IE(stDecodePoint, VMP_IE_DECODE_POINT).AddCode(BP_E_FAILED),
                    VMP_IE(stDetectArea, VMP_IE_SMART_DETECT_AREA),
                    VMP_IE(stPreviewOption, VMP_IE_SNAP_PREVIEW_OPTION).LogAbsent(BP_LOG_NOTICE)),
            VMP_RSP(VMP_DEC_LOG, kEnc100,
                    VMP_IE(stRspHandle, VMP_IE_HANDLE)))

VMP_MSG_DEF(VMP_CreateSnapPreviewPlayMsg, VMP_SNAP_PREVIEW_PLAY_MSG_S, "snap_preview_play",
            VMP_CMD(VMP_MSG_SNAP_PREVIEW_PLAY),
            VMP_REQ(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE),
                    VMP_IE(stPreviewCtrl, VMP_IE_SNAP_PREVIEW_CTRL),
                    VMP_IE(stPlayCtrl, VMP_IE_PLAY_CTRL)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSnapPreviewStopMsg, VMP_SNAP_PREVIEW_STOP_MSG_S, "snap_preview_stop",
            VMP_CMD(VMP_MSG_SNAP_PREVIEW_STOP),
            VMP_REQ(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQuerySnapPlanMsg, VMP_QUERY_SNAP_PLAN_MSG_S, "query_snap_plan", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stRspChlHeader, VMP_IE_CHL_HEADER),
                    VMP_IE(stRspEnabled, VMP_IE_ENABLED),
                    VMP_IE(stRspPlan, VMP_IE_PLAN_TIME)))

VMP_MSG_DEF(VMP_CreateSnapPreviewQryMsg, VMP_SNAP_PREVIEW_QRY_MSG_S, "snap_preview_qry", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_RSP(VMP_DEC_LOG, kEncSnap,
                    VMP_IE(stRspPreviewCtrl, VMP_IE_SNAP_PREVIEW_CTRL)))
