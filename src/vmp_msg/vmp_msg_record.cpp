/*
 * Recording and storage-setting codecs: look-ups by type with a logged
 * miss; every failed add is logged with its IE type and answered with the
 * platform's code.
 */
#include "src/vmp_msg/vmp_msg_record.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {
// Describes, as tables, how recording requests and answers are turned into IEs and back. Each
// definition binds message members to IE types, with one list for the request and one for the
// answer, and both directions share the encoding rule below. Members marked Group(1) are parallel
// runs under one count, so entry i of one run belongs to entry i of the other. The redundancy IE
// is treated differently per message: 711 tolerates its absence, and 11002 keeps its address
// without setting the flag, so receivers there must test the address.
constexpr VMP_ENC_RULE_S kEncLogRecord = VMP_ENC_PASS.Log(BP_LOG_ERROR);
} // namespace

// The three optional IEs do not share one flag test. FlagNonZero adds the user log and the
// point-of-sale data for any non-zero flag, while the alarm source keeps the default and needs
// exactly 1: with all three flags at 2, IE 2 and 5037 are added and IE 12 is left out. IE 5 and
// 508 are required both ways. A motion start with all flags 0 thus encodes to IE 5 and IE 508
// alone, with 1 in both u16AlarmType and u16StorEnableFlag. When decoding, the flags are set from
// what is found, so a receiver must check them before using an optional body.
VMP_MSG_DEF(VMP_CreateRecordCtrlMsg, VMP_RECORD_CTRL_MSG_S, "record_ctrl", VMP_CMD(VMP_MSG_RECORD_CTRL),
            VMP_REQ(VMP_DEC_LOG, kEncLogRecord,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).FlagNonZero(),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stCtrl, VMP_IE_RECORD_CTRL),
                    VMP_IE(stSrcResCode, VMP_IE_SRC_RES_CODE),
                    VMP_IE(stPosData, VMP_IE_POS_DATA).FlagNonZero()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQryRecordStatusMsg, VMP_QRY_RECORD_STATUS_MSG_S, "qry_record_status",
            VMP_CMD(VMP_MSG_QRY_RECORD_STATUS),
            VMP_REQ(VMP_DEC_LOG, kEncLogRecord,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, kEncLogRecord,
                    VMP_IE(stRecType, VMP_IE_CHL_RECORD_TYPE).Group(1).Need(),
                    VMP_IE(stRecFlag, VMP_IE_CHL_RECORD_FLAG).Group(1).Need()))

VMP_MSG_DEF(VMP_CreateQryVodStatusMsg, VMP_QRY_VOD_STATUS_MSG_S, "qry_vod_status", VMP_CMD(VMP_MSG_QRY_VOD_STATUS),
            VMP_REQ(VMP_DEC_LOG, kEncLogRecord,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, kEncLogRecord,
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Group(1),
                    VMP_IE(stStatus, VMP_IE_RECORD_STREAM_STATUS).Group(1)))

VMP_MSG_DEF(VMP_CreateVideoStoreQryMsg, VMP_VIDEO_STORE_QRY_MSG_S, "video_store_qry",
            VMP_CMD(VMP_MSG_VIDEO_STORE_QRY),
            VMP_REQ(VMP_DEC_LOG, kEncLogRecord,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, kEncLogRecord,
                    VMP_IE(stChlName, VMP_IE_RES_NAME),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stRedundancy, VMP_IE_REDUNDANCY_STOR),
                    VMP_IE(stPlan, VMP_IE_PLAN),
                    VMP_IE(stAlarmTime, VMP_IE_ALARM_RECORD_TIME)))

VMP_MSG_DEF(VMP_CreateVideoStoreCfgMsg, VMP_VIDEO_STORE_CFG_MSG_S, "video_store_cfg",
            VMP_CMD(VMP_MSG_VIDEO_STORE_CFG),
            VMP_REQ(VMP_DEC_LOG, kEncLogRecord,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stRedundancy, VMP_IE_REDUNDANCY_STOR).DecOpt().LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stExtraRes, VMP_IE_EXTRA_RES_CODE),
                    VMP_IE(stPlan, VMP_IE_PLAN),
                    VMP_IE(stAlarmTime, VMP_IE_ALARM_RECORD_TIME)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreatePlanReportStoreInnerMsg, VMP_PLAN_REPORT_STORE_INNER_MSG_S, "plan_report_store_inner",
            VMP_CMD(VMP_MSG_PLAN_REPORT_STORE_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncLogRecord,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stCtrl, VMP_IE_RECORD_CTRL)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateRecordAdvancedMsg, VMP_RECORD_ADVANCED_MSG_S, "record_advanced",
            VMP_CMD(VMP_MSG_RECORD_ADVANCED),
            VMP_REQ(VMP_DEC_LOG, kEncLogRecord,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stExtraRes, VMP_IE_EXTRA_RES_CODE),
                    VMP_IE(stAlarmTime, VMP_IE_ALARM_RECORD_TIME),
                    VMP_IE(stRedundancy, VMP_IE_REDUNDANCY_STOR).DecNoFlag().LogAbsent(BP_LOG_ERROR)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSetStorTypeInnerMsg, VMP_SET_STOR_TYPE_INNER_MSG_S, "set_stor_type_inner",
            VMP_CMD(VMP_MSG_SET_STOR_TYPE_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncLogRecord,
                    VMP_IE(stStream, VMP_IE_STOR_STREAM),
                    VMP_IE(stChannels, VMP_IE_RES_CODE).Need()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateRedundancyStorMsg, VMP_REDUNDANCY_STOR_MSG_S, "redundancy_stor",
            VMP_CMD(VMP_MSG_REDUNDANCY_STOR),
            VMP_REQ(VMP_DEC_LOG, kEncLogRecord,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stExtraRes, VMP_IE_EXTRA_RES_CODE),
                    VMP_IE(stRedundancy, VMP_IE_REDUNDANCY_STOR)),
            VMP_NO_IE)
