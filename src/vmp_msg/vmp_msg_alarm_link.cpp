/*
 * Alarm, arming and linkage codecs. Decoders log a missing required IE and
 * return the platform's code; encoders log a failed add ("Failed to add IE
 * body[%u]") and return the platform's code, except where a codec says
 * otherwise.
 */
#include "src/vmp_msg/vmp_msg_alarm_link.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

// Codecs here are tables rather than hand-written functions: each VMP_MSG_DEF ties a creator to
// its message struct, a short name, the command ids it serves, one IE list for the request and one
// for the answer. An entry pairs a struct field with an IE type, and the calls chained to it
// change how that IE alone is treated when absent or empty. One struct holds both directions, so
// the buzzer query keeps the request's user entry beside the answer's state. Group(1) in the link
// monitor makes two runs share a count: 3 channels with 2 states give 2 pairs.
constexpr VMP_ENC_RULE_S kEnc = VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR);

/* The active-alarm answer: an empty list is no failure, only noted; the run
 * is added even when empty so that the note is written. */
constexpr VMP_ENC_RULE_S kEncTotal = VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR).Null(VMP_NULL_FAIL, BP_OK);

} // namespace

// Only the event is needed for a decode to succeed; the users are a run whose count may be 0, and
// the text block is optional. FlagNonZero loosens the test on the flag of stPosData: a plain
// optional IE is added when its flag is 1, while here another non-zero value such as 2 attaches
// the block as well. A report with no user and flag 0 therefore carries the 20-byte IE 5007 body
// alone and still decodes, with a user count of 0. The sender must clear the flag when it has no
// text, or an unfilled block goes out with the alarm.
VMP_MSG_DEF(VMP_CreateAlmEventMsg, VMP_ALARM_REPORT_MSG_S, "alarm_report", VMP_CMD(VMP_MSG_ALARM_REPORT),
            VMP_REQ(VMP_DEC_LOG, kEnc,
                    VMP_IE(stAlarmEvent, VMP_IE_ALARM_EVENT),
                    VMP_IE(stUsers, VMP_IE_USER_LOG),
                    VMP_IE(stPosData, VMP_IE_POS_DATA).FlagNonZero()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateAlarmAbilityMsg, VMP_ALARM_ABILITY_MSG_S, "alarm_ability", VMP_CMD(VMP_MSG_ALARM_ABILITY),
            VMP_REQ(VMP_DEC_LOG, kEnc,
                    VMP_IE(stAbilities, VMP_IE_ALARM_ABILITY).Need()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateAlarmGuardMsg, VMP_ALARM_GUARD_MSG_S, "alarm_guard",
            VMP_CMD(VMP_MSG_ALARM_GUARD, VMP_MSG_ALARM_GUARD_PLAN_INNER),
            VMP_REQ(VMP_DEC_LOG, kEnc,
                    VMP_IE(stGuardPlan, VMP_IE_GUARD_PLAN)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateGetAlarmNumTypeMsg, VMP_GET_ALARM_NUM_TYPE_INNER_MSG_S, "get_alarm_num_type_inner",
            VMP_CMD(VMP_MSG_GET_ALARM_NUM_TYPE_INNER),
            VMP_NO_IE,
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR).Text("Failed to encore IE body[%d]"),
                    VMP_IE(stAlarmNum, VMP_IE_ALARM_NUM_TYPE)))

VMP_MSG_DEF(VMP_CreateQryDevTotalAlarmMsg, VMP_QRY_DEV_TOTAL_ALARM_MSG_S, "qry_dev_total_alarm",
            VMP_CMD(VMP_MSG_QRY_DEV_TOTAL_ALARM),
            VMP_NO_IE,
            VMP_RSP(VMP_DEC_LOG, kEncTotal,
                    VMP_IE(stLocked, VMP_IE_ENABLED),
                    VMP_IE(stAlarms, VMP_IE_ACTIVE_ALARM).Always().AddText("AlarmNums equal to zero")))

VMP_MSG_DEF(VMP_CreateBuzzerStatQryMsg, VMP_BUZZER_STAT_QRY_MSG_S, "buzzer_stat_qry",
            VMP_CMD(VMP_MSG_BUZZER_STAT_QRY),
            VMP_REQ(VMP_DEC_LOG, kEnc,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, kEnc,
                    VMP_IE(stState, VMP_IE_ENABLED)))

VMP_MSG_DEF(VMP_CreateBuzzerOperateMsg, VMP_BUZZER_OPERATE_MSG_S, "buzzer_operate",
            VMP_CMD(VMP_MSG_BUZZER_OPERATE),
            VMP_REQ(VMP_DEC_LOG, kEnc,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stState, VMP_IE_ENABLED)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateLinkMonitorMsg, VMP_LINK_MONITOR_MSG_S, "link_monitor", VMP_CMD(VMP_MSG_LINK_MONITOR),
            VMP_REQ(VMP_DEC_LOG, kEnc,
                    VMP_IE(stSerial, VMP_IE_HANDLE),
                    VMP_IE(stChannels, VMP_IE_RES_CODE).Group(1).LogAbsent(BP_LOG_DETAIL),
                    VMP_IE(stStates, VMP_IE_ENABLED).Group(1).Need().LogAbsent(BP_LOG_DETAIL)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreatePopWindowMsg, VMP_POP_WINDOW_MSG_S, "pop_window", VMP_CMD(VMP_MSG_POP_WINDOW),
            VMP_NO_IE, VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSerialRecvDataMsg, VMP_SERIAL_RECV_DATA_MSG_S, "serial_recv_data",
            VMP_CMD(VMP_MSG_SERIAL_RECV_DATA),
            VMP_REQ(VMP_DEC_WALK.Miss(BP_E_PARAM), kEnc,
                    VMP_IE(stData, VMP_IE_SERIAL_DATA)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateIpcofflineAlarmEnableInnerMsg, VMP_IPCOFFLINE_ALARM_ENABLE_INNER_MSG_S,
            "ipcoffline_alarm_enable_inner", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEnc,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateIpcofflineLinkageCfgMsg, VMP_IPCOFFLINE_LINKAGE_CFG_MSG_S, "ipcoffline_linkage_cfg",
            VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEnc,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stCopyTo, VMP_IE_EXTRA_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED).LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stActions, VMP_IE_LINKAGE_ACTION),
                    VMP_IE(stExtra, VMP_IE_IPC_OFFLINE_LINK_EXTRA).DecOpt()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateIpcofflineLinkageQryMsg, VMP_IPCOFFLINE_LINKAGE_QRY_MSG_S, "ipcoffline_linkage_qry",
            VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEnc,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stResName, VMP_IE_RES_NAME),
                    VMP_IE(stEnabled, VMP_IE_ENABLED).LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stActions, VMP_IE_LINKAGE_ACTION).LogAdd(),
                    VMP_IE(stExtra, VMP_IE_IPC_OFFLINE_LINK_EXTRA).LogAbsent(BP_LOG_ERROR)))
