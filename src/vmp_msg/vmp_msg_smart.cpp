/*
 * Analytics rule and retrieval codecs. Every decoder logs a missing required
 * IE at level 4 and an absent run at level 2; every encoder logs its failed
 * add. The client sets log an absent optional IE (level 4, line crossing
 * level 2) and go on.
 */
#include "src/vmp_msg/vmp_msg_smart.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

// Each definition below ties a message struct to its name, its command (or VMP_CMD_NONE) and the
// IE lists of its request and response, with VMP_NO_IE where the answer carries none. IEs are
// encoded in list order, so moving an entry changes the message layout. The inner put and set
// structs share their members by inheritance but have separate lists, so a member added to a put
// struct must be listed in both definitions to travel both ways. This rule is the default encode
// rule with only its log level set; every request and response list here uses it, so a change
// reaches all their encoders, while decoding follows VMP_DEC_LOG.
constexpr VMP_ENC_RULE_S kEncSmart = VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR);

} // namespace

/* ---- Analytics rules ---------------------------------------------------------- */

VMP_MSG_DEF(VMP_CreateSmartQryFacedetectInfoMsg, VMP_SMART_QRY_FACEDETECT_INFO_MSG_S, "smart_qry_facedetect_info",
            VMP_CMD(VMP_MSG_SMART_QRY_FACEDETECT_INFO),
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stRspEnabled, VMP_IE_ENABLED),
                    VMP_IE(stRspFullCheck, VMP_IE_FACE_FULL_CHECK),
                    VMP_IE(stRspNominalArea, VMP_IE_FACE_NOMINAL_AREA),
                    VMP_IE(stRspDetectArea, VMP_IE_SMART_DETECT_AREA),
                    VMP_IE(stRspSensitive, VMP_IE_MOTION_SENSITIVE),
                    VMP_IE(stRspPlan, VMP_IE_PLAN_TIME),
                    VMP_IE(stRspLinkage, VMP_IE_LINKAGE_ACTION).LogAbsent(BP_LOG_NOTICE)))

VMP_MSG_DEF(VMP_CreateSmartSetFacedetectInfoMsg, VMP_SMART_SET_FACEDETECT_INFO_MSG_S, "smart_set_facedetect_info",
            VMP_CMD(VMP_MSG_SMART_SET_FACEDETECT_INFO),
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED).LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stFullCheck, VMP_IE_FACE_FULL_CHECK).LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stNominalArea, VMP_IE_FACE_NOMINAL_AREA).LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stDetectArea, VMP_IE_SMART_DETECT_AREA).LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stSensitive, VMP_IE_MOTION_SENSITIVE).LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stPlan, VMP_IE_PLAN_TIME).LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stLinkage, VMP_IE_LINKAGE_ACTION).LogAbsent(BP_LOG_NOTICE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSmartQryIntrusionInfoMsg, VMP_SMART_QRY_INTRUSION_INFO_MSG_S, "smart_qry_intrusion_info",
            VMP_CMD(VMP_MSG_SMART_QRY_INTRUSION_INFO),
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stRspEnabled, VMP_IE_ENABLED),
                    VMP_IE(stRspDetectArea, VMP_IE_SMART_DETECT_AREA).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stRspAreaConf, VMP_IE_FIELD_AREA_CONF).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stRspPlan, VMP_IE_PLAN_TIME),
                    VMP_IE(stRspLinkage, VMP_IE_LINKAGE_ACTION).LogAbsent(BP_LOG_NOTICE)))

VMP_MSG_DEF(VMP_CreateSmartSetIntrusionInfoMsg, VMP_SMART_SET_INTRUSION_INFO_MSG_S, "smart_set_intrusion_info",
            VMP_CMD(VMP_MSG_SMART_SET_INTRUSION_INFO),
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED).LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stDetectArea, VMP_IE_SMART_DETECT_AREA).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stAreaConf, VMP_IE_FIELD_AREA_CONF).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stPlan, VMP_IE_PLAN_TIME).LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stLinkage, VMP_IE_LINKAGE_ACTION).LogAbsent(BP_LOG_NOTICE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSmartQryLinedetectInfoMsg, VMP_SMART_QRY_LINEDETECT_INFO_MSG_S, "smart_qry_linedetect_info",
            VMP_CMD(VMP_MSG_SMART_QRY_LINEDETECT_INFO),
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stRspEnabled, VMP_IE_ENABLED),
                    VMP_IE(stRspDetectArea, VMP_IE_SMART_DETECT_AREA).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stRspAreaConf, VMP_IE_LINE_AREA_CONF).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stRspPlan, VMP_IE_PLAN_TIME),
                    VMP_IE(stRspLinkage, VMP_IE_LINKAGE_ACTION).LogAbsent(BP_LOG_NOTICE)))

VMP_MSG_DEF(VMP_CreateSmartSetLinedetectInfoMsg, VMP_SMART_SET_LINEDETECT_INFO_MSG_S, "smart_set_linedetect_info",
            VMP_CMD(VMP_MSG_SMART_SET_LINEDETECT_INFO),
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stDetectArea, VMP_IE_SMART_DETECT_AREA).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stAreaConf, VMP_IE_LINE_AREA_CONF).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stPlan, VMP_IE_PLAN_TIME).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stLinkage, VMP_IE_LINKAGE_ACTION).LogAbsent(BP_LOG_NOTICE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSmartPutBasicInfoInnerMsg, VMP_SMART_PUT_BASIC_INFO_INNER_MSG_S, "smart_put_basic_info_inner",
            VMP_CMD(VMP_MSG_SMART_PUT_BASIC_INFO_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSmartPutFacedetectInfoInnerMsg, VMP_SMART_PUT_FACEDETECT_INFO_INNER_MSG_S,
            "smart_put_facedetect_info_inner", VMP_CMD(VMP_MSG_SMART_PUT_FACEDETECT_INFO_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stFullCheck, VMP_IE_FACE_FULL_CHECK),
                    VMP_IE(stNominalArea, VMP_IE_FACE_NOMINAL_AREA),
                    VMP_IE(stDetectArea, VMP_IE_SMART_DETECT_AREA),
                    VMP_IE(stSensitive, VMP_IE_MOTION_SENSITIVE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSmartPutIntrusionInfoInnerMsg, VMP_SMART_PUT_INTRUSION_INFO_INNER_MSG_S,
            "smart_put_intrusion_info_inner", VMP_CMD(VMP_MSG_SMART_PUT_INTRUSION_INFO_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stDetectArea, VMP_IE_SMART_DETECT_AREA).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stAreaConf, VMP_IE_FIELD_AREA_CONF).LogAbsent(BP_LOG_NOTICE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSmartPutLinedetectInfoInnerMsg, VMP_SMART_PUT_LINEDETECT_INFO_INNER_MSG_S,
            "smart_put_linedetect_info_inner", VMP_CMD(VMP_MSG_SMART_PUT_LINEDETECT_INFO_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stDetectArea, VMP_IE_SMART_DETECT_AREA).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stAreaConf, VMP_IE_LINE_AREA_CONF).LogAbsent(BP_LOG_NOTICE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSmartPutPeoplecntInfoInnerMsg, VMP_SMART_PUT_PEOPLECNT_INFO_INNER_MSG_S,
            "smart_put_peoplecnt_info_inner", VMP_CMD(VMP_MSG_SMART_PUT_PEOPLECNT_INFO_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stResetEnable, VMP_IE_PEOPLECNT_RESET_ENABLE),
                    VMP_IE(stReset, VMP_IE_PEOPLECNT_RESET),
                    VMP_IE(stDetectLine, VMP_IE_SMART_DETECT_AREA),
                    VMP_IE(stRule, VMP_IE_PEOPLECNT_RULE),
                    VMP_IE(stReportInterval, VMP_IE_PEOPLECNT_REPORT_INTERVAL)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSmartSetBasicInfoInnerMsg, VMP_SMART_SET_BASIC_INFO_INNER_MSG_S, "smart_set_basic_info_inner",
            VMP_CMD(VMP_MSG_SMART_SET_BASIC_INFO_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSmartSetFacedetectInfoInnerMsg, VMP_SMART_SET_FACEDETECT_INFO_INNER_MSG_S,
            "smart_set_facedetect_info_inner", VMP_CMD(VMP_MSG_SMART_SET_FACEDETECT_INFO_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stFullCheck, VMP_IE_FACE_FULL_CHECK),
                    VMP_IE(stNominalArea, VMP_IE_FACE_NOMINAL_AREA),
                    VMP_IE(stDetectArea, VMP_IE_SMART_DETECT_AREA),
                    VMP_IE(stSensitive, VMP_IE_MOTION_SENSITIVE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSmartSetIntrusionInfoInnerMsg, VMP_SMART_SET_INTRUSION_INFO_INNER_MSG_S,
            "smart_set_intrusion_info_inner", VMP_CMD(VMP_MSG_SMART_SET_INTRUSION_INFO_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stDetectArea, VMP_IE_SMART_DETECT_AREA).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stAreaConf, VMP_IE_FIELD_AREA_CONF).LogAbsent(BP_LOG_NOTICE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSmartSetLinedetectInfoInnerMsg, VMP_SMART_SET_LINEDETECT_INFO_INNER_MSG_S,
            "smart_set_linedetect_info_inner", VMP_CMD(VMP_MSG_SMART_SET_LINEDETECT_INFO_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stDetectArea, VMP_IE_SMART_DETECT_AREA).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stAreaConf, VMP_IE_LINE_AREA_CONF).LogAbsent(BP_LOG_NOTICE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSmartSetPeoplecntInfoInnerMsg, VMP_SMART_SET_PEOPLECNT_INFO_INNER_MSG_S,
            "smart_set_peoplecnt_info_inner", VMP_CMD(VMP_MSG_SMART_SET_PEOPLECNT_INFO_INNER),
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stResetEnable, VMP_IE_PEOPLECNT_RESET_ENABLE),
                    VMP_IE(stReset, VMP_IE_PEOPLECNT_RESET),
                    VMP_IE(stDetectLine, VMP_IE_SMART_DETECT_AREA),
                    VMP_IE(stRule, VMP_IE_PEOPLECNT_RULE),
                    VMP_IE(stReportInterval, VMP_IE_PEOPLECNT_REPORT_INTERVAL)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSmartQryBasicInfoMsg, VMP_SMART_QRY_BASIC_INFO_MSG_S, "smart_qry_basic_info", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stRspEnabled, VMP_IE_ENABLED)))

VMP_MSG_DEF(VMP_CreateSmartSetBasicInfoMsg, VMP_SMART_SET_BASIC_INFO_MSG_S, "smart_set_basic_info", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSmartQryPeoplecntInfoMsg, VMP_SMART_QRY_PEOPLECNT_INFO_MSG_S, "smart_qry_peoplecnt_info",
            VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stRspEnabled, VMP_IE_ENABLED),
                    VMP_IE(stRspResetEnable, VMP_IE_PEOPLECNT_RESET_ENABLE),
                    VMP_IE(stRspReset, VMP_IE_PEOPLECNT_RESET),
                    VMP_IE(stRspDetectLine, VMP_IE_SMART_DETECT_AREA),
                    VMP_IE(stRspRule, VMP_IE_PEOPLECNT_RULE)))

VMP_MSG_DEF(VMP_CreateSmartSetPeoplecntInfoMsg, VMP_SMART_SET_PEOPLECNT_INFO_MSG_S, "smart_set_peoplecnt_info",
            VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stResetEnable, VMP_IE_PEOPLECNT_RESET_ENABLE),
                    VMP_IE(stReset, VMP_IE_PEOPLECNT_RESET),
                    VMP_IE(stDetectLine, VMP_IE_SMART_DETECT_AREA),
                    VMP_IE(stRule, VMP_IE_PEOPLECNT_RULE)),
            VMP_NO_IE)

/* ---- Analytics retrieval ------------------------------------------------------- */

VMP_MSG_DEF(VMP_CreateSmartRetrievalBehaviorStartMsg, VMP_SMART_RETRIEVAL_BEHAVIOR_START_MSG_S,
            "smart_retrieval_behavior_start", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE),
                    VMP_IE(stCond, VMP_IE_RETRIEVAL_BEHAVIOR_COND),
                    VMP_IE(stItem, VMP_IE_RETRIEVAL_ITEM)),
            VMP_RSP(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stRspHandle, VMP_IE_HANDLE)))

VMP_MSG_DEF(VMP_CreateSmartRetrievalBehaviorResultMsg, VMP_SMART_RETRIEVAL_BEHAVIOR_RESULT_MSG_S,
            "smart_retrieval_behavior_result", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_RSP(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stRspResult, VMP_IE_RETRIEVAL_BEHAVIOR_RESULT).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stRspResultNum, VMP_IE_RETRIEVAL_RESULT_NUM)))

VMP_MSG_DEF(VMP_CreateSmartRetrievalFacedetectStartMsg, VMP_SMART_RETRIEVAL_FACEDETECT_START_MSG_S,
            "smart_retrieval_facedetect_start", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE),
                    VMP_IE(stItem, VMP_IE_RETRIEVAL_ITEM)),
            VMP_RSP(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stRspHandle, VMP_IE_HANDLE)))

VMP_MSG_DEF(VMP_CreateSmartRetrievalFacedetectResultMsg, VMP_SMART_RETRIEVAL_FACEDETECT_RESULT_MSG_S,
            "smart_retrieval_facedetect_result", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_RSP(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stRspResult, VMP_IE_RETRIEVAL_FACE_RESULT).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stRspResultNum, VMP_IE_RETRIEVAL_RESULT_NUM)))

VMP_MSG_DEF(VMP_CreateSmartRetrievalPeoplecntMsg, VMP_SMART_RETRIEVAL_PEOPLECNT_MSG_S, "smart_retrieval_peoplecnt",
            VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stCond, VMP_IE_RETRIEVAL_PEOPLECNT_COND),
                    VMP_IE(stCond2, VMP_IE_RETRIEVAL_PEOPLECNT_COND2),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE)),
            VMP_RSP(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stRspResult, VMP_IE_RETRIEVAL_PEOPLECNT_RESULT)))

VMP_MSG_DEF(VMP_CreateSmartRetrievalItemMsg, VMP_SMART_RETRIEVAL_ITEM_MSG_S, "smart_retrieval_item", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE),
                    VMP_IE(stItem, VMP_IE_RETRIEVAL_ITEM)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSmartRetrievalProgressMsg, VMP_SMART_RETRIEVAL_PROGRESS_MSG_S, "smart_retrieval_progress",
            VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_RSP(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stRspProgress, VMP_IE_RETRIEVAL_PROGRESS)))

VMP_MSG_DEF(VMP_CreateSmartRetrievalProgressItemMsg, VMP_SMART_RETRIEVAL_PROGRESS_ITEM_MSG_S,
            "smart_retrieval_progress_item", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_RSP(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stRspProgress, VMP_IE_RETRIEVAL_PROGRESS)))

VMP_MSG_DEF(VMP_CreateSmartRetrievalStopMsg, VMP_SMART_RETRIEVAL_STOP_MSG_S, "smart_retrieval_stop", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_NO_IE)

/* Pictures and their channels go in pairs of one count: unequal runs fail
 * with 102. IE 3 and IE 662 come and go together under IE 3's flag. */
VMP_MSG_DEF(VMP_CreateSmartRetrievalBackupMsg, VMP_SMART_RETRIEVAL_BACKUP_MSG_S, "smart_retrieval_backup",
            VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stBackup, VMP_IE_RETRIEVAL_BACKUP),
                    VMP_IE(stPicItem, VMP_IE_PIC_ITEM).Group(1).GroupEqualOr102(BP_LOG_NOTICE)
                        .Text("Failed to match IE"),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Group(1).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stFilePath, VMP_IE_FILE_PATH_EX),
                    VMP_IE(stHandle, VMP_IE_HANDLE).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stTotalCount, VMP_IE_TOTAL_COUNT).With<Msg, &Msg::stHandle>()),
            VMP_RSP(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stRspHandle, VMP_IE_HANDLE)))

VMP_MSG_DEF(VMP_CreateSmartRetrievalBackupProgressMsg, VMP_SMART_RETRIEVAL_BACKUP_PROGRESS_MSG_S,
            "smart_retrieval_backup_progress", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_RSP(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stRspProgress, VMP_IE_RETRIEVAL_PROGRESS)))

VMP_MSG_DEF(VMP_CreateSmartRetrievalBackupStopMsg, VMP_SMART_RETRIEVAL_BACKUP_STOP_MSG_S,
            "smart_retrieval_backup_stop", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, kEncSmart,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_NO_IE)
