/*
 * Snapshot, picture and playback codecs. The grab controls take IE 2 when
 * it is there; the grab schedule stops encoding at its first failed add of
 * the leading IEs and decodes silently; the upload schedules fail a missing
 * IE with 101; the picture, snapshot and playback requests log what is
 * missing. Backup cancel and progress answer 100 for any add that fails.
 */
#include "src/vmp_msg/vmp_msg_snap_vod.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

// Maps snapshot, picture and playback messages to their IEs with tables of rows. A definition ties
// a create function and a message struct to a command, then gives the request rows and the answer
// rows; a row pairs a struct member with an IE type, and the rules ahead of the rows set how
// decoding and adding treat a failure. This constant is the pass rule with error logging added,
// shared by the stored-picture and snapshot messages; deriving it leaves the plain pass rule
// unchanged for the others. The grab schedule's further channels wrap at a one-byte count, so 300
// of them decode as 44.
constexpr VMP_ENC_RULE_S kEncLogSnapVod = VMP_ENC_PASS.Log(BP_LOG_ERROR);

} // namespace

// Row list shared by the two grab messages that follow, so their wire layout cannot drift apart.
// It works for both because their structs derive from VMP_PIC_GRAB_MSG_S, which holds the three
// members named here; a row for a member found in just one of the derived structs would not
// compile in the other definition. The user log is the optional member and carries its own flag,
// so a sender that leaves it out must leave that flag zero. The last row has no trailing comma
// because the list ends the argument list of VMP_REQ. It is undefined after its second use.
#define VMP_PIC_GRAB_IES                                        \
    VMP_IE(stUserLog, VMP_IE_USER_LOG).FlagNonZero(),           \
    VMP_IE(stResCode, VMP_IE_RES_CODE),                         \
    VMP_IE(stGrabCtrl, VMP_IE_GRAB_CTRL)

// Starts or stops grabbing for one alarm kind on the channel in stResCode. Both directions travel
// in the same 4-byte control IE: type 1 with start 1 begins grabbing on motion, and type 5 with
// start 0 ends it for video loss. The second argument of VMP_NO_IE means the answer carries no IE,
// so the sender learns nothing from an answer body. The function name and struct must match the
// VMP_MSG_DECL line in the header, and registration follows the order of VMP_MSGS_SNAP_VOD there,
// not the order of definitions here.
VMP_MSG_DEF(VMP_CreatePicGrabCtrlMsg, VMP_PIC_GRAB_CTRL_MSG_S, "pic_grab_ctrl", VMP_CMD(VMP_MSG_PIC_GRAB_CTRL),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS, VMP_PIC_GRAB_IES),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreatePicGrabReportInnerMsg, VMP_PIC_GRAB_REPORT_INNER_MSG_S, "pic_grab_report_inner",
            VMP_CMD(VMP_MSG_PIC_GRAB_REPORT_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS, VMP_PIC_GRAB_IES),
            VMP_NO_IE)

#undef VMP_PIC_GRAB_IES

VMP_MSG_DEF(VMP_CreatePicGrabPlanCfgMsg, VMP_PIC_GRAB_PLAN_CFG_MSG_S, "pic_grab_plan_cfg",
            VMP_CMD(VMP_MSG_PIC_GRAB_PLAN_CFG),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_STOP,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stRedundancy, VMP_IE_REDUNDANCY_STOR).LogAdd().AddText("Failed to encode IE body[%d]"),
                    VMP_IE(stExtraRes, VMP_IE_EXTRA_RES_CODE).WrapCount(),
                    VMP_IE(stPlan, VMP_IE_PLAN)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreatePicGrabPlanQryMsg, VMP_PIC_GRAB_PLAN_QRY_MSG_S, "pic_grab_plan_qry",
            VMP_CMD(VMP_MSG_PIC_GRAB_PLAN_QRY),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_QUIET, VMP_ENC_STOP,
                    VMP_IE(stResName, VMP_IE_RES_NAME),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stRedundancy, VMP_IE_REDUNDANCY_STOR).LogAbsent(BP_LOG_ERROR).LogAdd(),
                    VMP_IE(stPlan, VMP_IE_PLAN)))

VMP_MSG_DEF(VMP_CreatePicUploadPlanSetMsg, VMP_PIC_UPLOAD_PLAN_SET_MSG_S, "pic_upload_plan_set",
            VMP_CMD(VMP_MSG_PIC_UPLOAD_PLAN_SET),
            VMP_REQ(VMP_DEC_101, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stExtraRes, VMP_IE_EXTRA_RES_CODE),
                    VMP_IE(stUploadPlan, VMP_IE_PIC_UPLOAD_PLAN)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreatePicUploadPlanQryMsg, VMP_PIC_UPLOAD_PLAN_QRY_MSG_S, "pic_upload_plan_qry",
            VMP_CMD(VMP_MSG_PIC_UPLOAD_PLAN_QRY),
            VMP_REQ(VMP_DEC_101, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_101, VMP_ENC_PASS,
                    VMP_IE(stUploadPlan, VMP_IE_PIC_UPLOAD_PLAN)))

VMP_MSG_DEF(VMP_CreateGetPicDataMsg, VMP_GET_PIC_DATA_MSG_S, "get_pic_data", VMP_CMD(VMP_MSG_GET_PIC_DATA),
            VMP_REQ(VMP_DEC_LOG, kEncLogSnapVod,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE),
                    VMP_IE(stPicType, VMP_IE_PIC_TYPE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stPicInfo, VMP_IE_PIC_INFO).LogAbsent(BP_LOG_ERROR)))

VMP_MSG_DEF(VMP_CreateGetAlarmPicMsg, VMP_GET_ALARM_PIC_MSG_S, "get_alarm_pic", VMP_CMD(VMP_MSG_GET_ALARM_PIC),
            VMP_REQ(VMP_DEC_LOG, kEncLogSnapVod,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stAlarm, VMP_IE_ALARM_TYPE_TIME)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stAlarmPic, VMP_IE_ALARM_PIC).LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stServerAddr, VMP_IE_SERVER_ADDR)))

VMP_MSG_DEF(VMP_CreateGetSnapshotMsg, VMP_GET_SNAPSHOT_MSG_S, "get_snapshot", VMP_CMD(VMP_MSG_GET_SNAPSHOT),
            VMP_REQ(VMP_DEC_LOG, kEncLogSnapVod,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stToken, VMP_IE_SNAPSHOT_TOKEN),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stStreamIndex, VMP_IE_STREAM_INDEX)),
            VMP_RSP(VMP_DEC_LOG, kEncLogSnapVod,
                    VMP_IE(stUriInfo, VMP_IE_SNAPSHOT_URI_INFO),
                    VMP_IE(stUri, VMP_IE_SNAPSHOT_URI)))

VMP_MSG_DEF(VMP_CreateBackupCancelMsg, VMP_BACKUP_CANCEL_MSG_S, "backup_cancel", VMP_CMD(VMP_MSG_BACKUP_CANCEL),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_100,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateGetBackupProgressMsg, VMP_GET_BACKUP_PROGRESS_MSG_S, "get_backup_progress",
            VMP_CMD(VMP_MSG_GET_BACKUP_PROGRESS),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_100,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_100,
                    VMP_IE(stProgress, VMP_IE_BACKUP_PROGRESS)))

VMP_MSG_DEF(VMP_CreateGetPlaybackAbilityInnerMsg, VMP_GET_PLAYBACK_ABILITY_INNER_MSG_S,
            "get_playback_ability_inner", VMP_CMD(VMP_MSG_GET_PLAYBACK_ABILITY_INNER),
            VMP_NO_IE,
            VMP_RSP(VMP_DEC_LOG.Text("Failed to get IE body[%d]."),
                    VMP_ENC_PASS.Log(BP_LOG_ERROR).Text("Failed to add IE body[%u]."),
                    VMP_IE(stAbility, VMP_IE_PLAYBACK_ABILITY)))
