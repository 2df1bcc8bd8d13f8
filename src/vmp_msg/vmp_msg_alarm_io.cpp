/*
 * Alarm input, alarm output and exception codecs: look-ups by type with a
 * logged miss, the platform's code on a failed add.
 */
#include "src/vmp_msg/vmp_msg_alarm_io.h"

#include "src/vmp_msg/vmp_msg_def.h"

// Describes each alarm and exception message as a table that the shared engine walks, so no
// message has coding steps of its own here. An entry ties a struct to its codec name, command ids
// and the IE lists of request and response; one codec serves both boolean-list commands. Need()
// marks a run that must be present, where other runs may decode as empty. Runs in one Group share
// a count: three codes with two infos decode as two entries, but GroupEqualOr102() rejects unequal
// lengths with 102. A new message also needs its VMP_MSG_DECL and a place in VMP_MSGS_ALARM_IO.
VMP_MSG_DEF(VMP_CreateQueryBooleanListMsg, VMP_QUERY_BOOLEAN_LIST_MSG_S, "query_boolean_list",
            VMP_CMD(VMP_MSG_QUERY_BOOLEAN_LIST, VMP_MSG_QUERY_BOOLEAN_LIST_EX),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stList, VMP_IE_RES_NAME)))

VMP_MSG_DEF(VMP_CreateGetAlarmInInfoMsg, VMP_GET_ALARM_IN_INFO_MSG_S, "get_alarm_in_info",
            VMP_CMD(VMP_MSG_GET_ALARM_IN_INFO),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stInName, VMP_IE_ALARM_IN_NAME)))

VMP_MSG_DEF(VMP_CreateQueryAlarmInputMsg, VMP_QUERY_ALARM_INPUT_MSG_S, "query_alarm_input",
            VMP_CMD(VMP_MSG_QUERY_ALARM_INPUT),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stInInfo, VMP_IE_ALARM_IN_INFO),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stPlan, VMP_IE_PLAN),
                    VMP_IE(stLinkage, VMP_IE_LINKAGE_ACTION).Need(),
                    VMP_IE(stSnapChl, VMP_IE_SNAP_CHL_MASK)))

VMP_MSG_DEF(VMP_CreateSetAlarmInputMsg, VMP_SET_ALARM_INPUT_MSG_S, "set_alarm_input",
            VMP_CMD(VMP_MSG_SET_ALARM_INPUT),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stExtraRes, VMP_IE_EXTRA_RES_CODE),
                    VMP_IE(stInInfo, VMP_IE_ALARM_IN_INFO).EncNoClampK(),
                    VMP_IE(stEnabled, VMP_IE_ENABLED).EncNoClampK(),
                    VMP_IE(stPlan, VMP_IE_PLAN).EncNoClampK(),
                    VMP_IE(stLinkage, VMP_IE_LINKAGE_ACTION),
                    VMP_IE(stSnapChl, VMP_IE_SNAP_CHL_MASK)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateQueryAlarmOutputMsg, VMP_QUERY_ALARM_OUTPUT_MSG_S, "query_alarm_output",
            VMP_CMD(VMP_MSG_QUERY_ALARM_OUTPUT),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stOutInfo, VMP_IE_ALARM_OUT_INFO),
                    VMP_IE(stPlan, VMP_IE_PLAN)))

VMP_MSG_DEF(VMP_CreateSetAlarmOutputMsg, VMP_SET_ALARM_OUTPUT_MSG_S, "set_alarm_output",
            VMP_CMD(VMP_MSG_SET_ALARM_OUTPUT),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stExtraRes, VMP_IE_EXTRA_RES_CODE),
                    VMP_IE(stOutInfo, VMP_IE_ALARM_OUT_INFO),
                    VMP_IE(stPlan, VMP_IE_PLAN)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateManuallyActionOutputMsg, VMP_MANUALLY_ACTION_OUTPUT_MSG_S, "manually_action_output",
            VMP_CMD(VMP_MSG_MANUALLY_ACTION_OUTPUT),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stAction, VMP_IE_ALARM_OUT_ACTION),
                    VMP_IE(stOutputs, VMP_IE_RES_CODE).Need()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateGetAlarmOutputStatusMsg, VMP_GET_ALARM_OUTPUT_STATUS_MSG_S, "get_alarm_output_status",
            VMP_CMD(VMP_MSG_GET_ALARM_OUTPUT_STATUS),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stAskRes, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stOutRes, VMP_IE_RES_CODE).Group(1).GroupEqualOr102(),
                    VMP_IE(stOutState, VMP_IE_ALARM_OUT_ACTION).Group(1)))

VMP_MSG_DEF(VMP_CreateSetAlarmInputInnerMsg, VMP_SET_ALARM_INPUT_INNER_MSG_S, "set_alarm_input_inner",
            VMP_CMD(VMP_MSG_SET_ALARM_INPUT_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Group(1),
                    VMP_IE(stInInfo, VMP_IE_ALARM_IN_INFO).Group(1),
                    VMP_IE(stEnabled, VMP_IE_ENABLED).Group(1)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSetAlarmOutputInnerMsg, VMP_SET_ALARM_OUTPUT_INNER_MSG_S, "set_alarm_output_inner",
            VMP_CMD(VMP_MSG_SET_ALARM_OUTPUT_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Group(1),
                    VMP_IE(stOutInfo, VMP_IE_ALARM_OUT_INFO).Group(1)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateExcepCfgQryMsg, VMP_EXCEP_CFG_QRY_MSG_S, "excep_cfg_qry", VMP_CMD(VMP_MSG_EXCEP_CFG_QRY),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stExcepType, VMP_IE_EXCEPTION_TYPE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stLinkage, VMP_IE_LINKAGE_ACTION).Need()))

VMP_MSG_DEF(VMP_CreateExcepCfgMsg, VMP_EXCEP_CFG_MSG_S, "excep_cfg", VMP_CMD(VMP_MSG_EXCEP_CFG),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stLinkage, VMP_IE_LINKAGE_ACTION)),
            VMP_NO_IE)
