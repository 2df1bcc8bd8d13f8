/*
 * Playback query, lock, tag and backup codecs. Encoders that log return the
 * platform's code of a failed add, the silent ones 100; decoders return the
 * look-up's code, 102 for a "(seq)" IE out of place.
 */
#include "src/vmp_msg/vmp_msg_vod_query.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

// Shared by both directions of the month, lock-file, time-range and backup messages and by the
// response of vod_qry, so a change here reaches all of them. It sets a log level but no text. The
// choice between this rule and VMP_ENC_100 is more than a choice about logging: it also decides
// whether a caller sees the platform's own code or the flat 100 when an IE cannot be added. A
// single IE can still depart from the rule, as stRspTotal does with Code(BP_E_PARAM) and
// stPosDisplay with its own AddText.
constexpr VMP_ENC_RULE_S kEncLogVodQuery = VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR);
// Decode rule for both directions of the two lock messages (by file name, by time) and of the
// smart rule search; it keeps the behaviour of VMP_DEC_LOG and replaces the text. The text has no
// placeholder, so it does not name the IE that was looked up, unlike the "IE body[%d]" texts of
// the replay URL and alarm begin messages. Where a separate text is wanted, the IE carries its own
// Text(), as the response lists of VMP_CreateVodLockByFileNameMsg do; that one stays in force when
// this rule is edited.
constexpr VMP_DEC_RULE_S kDecFindVodQuery = VMP_DEC_LOG.Text("Failed to call BP_FindMsgIE.");
// Encode counterpart of kDecFindVodQuery, used by the same three messages. It differs from
// kEncLogVodQuery only in carrying a fixed text: the level is the same, and a failed add still
// returns the platform's code. Swapping one rule for the other therefore changes what is logged
// and not what the caller gets back.
constexpr VMP_ENC_RULE_S kEncFind = VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR).Text("Failed to call BP_FindMsgIE.");

} // namespace

// The list order matters for Seq(): the user log has to be the first IE, so a request that starts
// with IE 5 is refused with 102, while the IEs after it are found by type. The two Need() runs are
// counted separately because they share no Group(): IEs 2, 5, 5, 4, 4, 4 decode as two channels
// and three day spans, but a request with no IE 4 fails. A missing IE 629 is accepted, since
// stStorType is a VMP_IE_OPT. The codec does not cap the spans; VMP_VOD_QRY_DAY_MAX, 48 like the
// day results in the answer, is left to the handler.
VMP_MSG_DEF(VMP_CreateVodQryMonthMsg, VMP_VOD_QRY_MONTH_MSG_S, "vod_qry_month", VMP_CMD(VMP_MSG_VOD_QRY_MONTH),
            VMP_REQ(VMP_DEC_QUIET, kEncLogVodQuery,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).Seq(),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Need(),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE).Need(),
                    VMP_IE(stStorType, VMP_IE_STOR_TYPE)),
            VMP_RSP(VMP_DEC_QUIET, kEncLogVodQuery,
                    VMP_IE(stRspMonthMap, VMP_IE_MONTH_MAP).Seq()))

VMP_MSG_DEF(VMP_CreateVodQryMsg, VMP_VOD_QRY_MSG_S, "vod_qry", VMP_CMD(VMP_MSG_VOD_QRY),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR).Text("Failed to add IE body[%u]."),
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Need(),
                    VMP_IE(stRecordType, VMP_IE_RECORD_TYPE),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE),
                    VMP_IE(stStorType, VMP_IE_STOR_TYPE),
                    VMP_IE(stHandle, VMP_IE_HANDLE),
                    VMP_IE(stHaHost, VMP_IE_HA_HOST),
                    VMP_IE(stTypeRelation, VMP_IE_TYPE_RELATION)),
            VMP_RSP(VMP_DEC_QUIET, kEncLogVodQuery,
                    VMP_IE(stRspRecordFile, VMP_IE_RECORD_FILE).Group(1),
                    VMP_IE(stRspTypeMask, VMP_IE_RECORD_TYPE_MASK).Group(1).Loose()))

VMP_MSG_DEF(VMP_CreateVodQryLockFileMsg, VMP_VOD_QRY_LOCK_FILE_MSG_S, "vod_qry_lock_file",
            VMP_CMD(VMP_MSG_VOD_QRY_LOCK_FILE),
            VMP_REQ(VMP_DEC_QUIET, kEncLogVodQuery,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Need().LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE),
                    VMP_IE(stRecordType, VMP_IE_RECORD_TYPE),
                    VMP_IE(stLockFlag, VMP_IE_LOCK_FLAG),
                    VMP_IE(stLockPage, VMP_IE_LOCK_PAGE)),
            VMP_RSP(VMP_DEC_QUIET, kEncLogVodQuery,
                    VMP_IE(stRspTotal, VMP_IE_LOCK_FILE_TOTAL).Code(BP_E_PARAM),
                    VMP_IE(stRspLockFile, VMP_IE_LOCK_FILE)))

VMP_MSG_DEF(VMP_CreateVodSetLockFileMsg, VMP_VOD_SET_LOCK_FILE_MSG_S, "vod_set_lock_file",
            VMP_CMD(VMP_MSG_VOD_SET_LOCK_FILE),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_100,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).Seq(),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Seq(),
                    VMP_IE(stLockFlag, VMP_IE_LOCK_FLAG).Seq(),
                    VMP_IE(stFileName, VMP_IE_FILE_NAME).Seq()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateVodQryFileInfoMsg, VMP_VOD_QRY_FILE_INFO_MSG_S, "vod_qry_file_info",
            VMP_CMD(VMP_MSG_VOD_QRY_FILE_INFO),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_100,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).Seq(),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Seq(),
                    VMP_IE(stFileName, VMP_IE_FILE_NAME).Seq()),
            VMP_RSP(VMP_DEC_QUIET, VMP_ENC_100,
                    VMP_IE(stRspFileInfo, VMP_IE_FILE_INFO)))

VMP_MSG_DEF(VMP_CreateVodQryTimeRangeMsg, VMP_VOD_QRY_TIME_RANGE_MSG_S, "vod_qry_time_range",
            VMP_CMD(VMP_MSG_VOD_QRY_TIME_RANGE),
            VMP_REQ(VMP_DEC_LOG, kEncLogVodQuery,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Need()),
            VMP_RSP(VMP_DEC_LOG, kEncLogVodQuery,
                    VMP_IE(stRspTimeRange, VMP_IE_TIME_RANGE).Seq()))

VMP_MSG_DEF(VMP_CreateVodBackupMsg, VMP_VOD_BACKUP_MSG_S, "vod_backup", VMP_CMD(VMP_MSG_VOD_BACKUP),
            VMP_REQ(VMP_DEC_LOG, kEncLogVodQuery,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE),
                    VMP_IE(stRecordType, VMP_IE_RECORD_TYPE),
                    VMP_IE(stLockFlag, VMP_IE_LOCK_FLAG),
                    VMP_IE(stLockFile, VMP_IE_LOCK_FILE),
                    VMP_IE(stFilePath, VMP_IE_FILE_PATH_EX),
                    VMP_IE(stBackupMode, VMP_IE_BACKUP_MODE),
                    VMP_IE(stPosDisplay, VMP_IE_VOD_POS_DISPLAY).AddText("Failed to add IE body[%d]")),
            VMP_RSP(VMP_DEC_LOG, kEncLogVodQuery,
                    VMP_IE(stRspHandle, VMP_IE_HANDLE)))

VMP_MSG_DEF(VMP_CreateVodTagAddMsg, VMP_VOD_TAG_ADD_MSG_S, "vod_tag_add", VMP_CMD(VMP_MSG_VOD_TAG_ADD),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_100,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stTag, VMP_IE_TAG).Need()),
            VMP_RSP(VMP_DEC_QUIET, VMP_ENC_100,
                    VMP_IE(stRspTag, VMP_IE_TAG)))

VMP_MSG_DEF(VMP_CreateVodTagDelMsg, VMP_VOD_TAG_DEL_MSG_S, "vod_tag_del", VMP_CMD(VMP_MSG_VOD_TAG_DEL),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_100,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Need(),
                    VMP_IE(stTagKey, VMP_IE_TAG_KEY).Need()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateVodTagCfgMsg, VMP_VOD_TAG_CFG_MSG_S, "vod_tag_cfg", VMP_CMD(VMP_MSG_VOD_TAG_CFG),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_100,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stTag, VMP_IE_TAG)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateVodTagQryMsg, VMP_VOD_TAG_QRY_MSG_S, "vod_tag_qry", VMP_CMD(VMP_MSG_VOD_TAG_QRY),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_100,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Need(),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE),
                    VMP_IE(stTagName, VMP_IE_TAG_NAME),
                    VMP_IE(stPaging, VMP_IE_PAGING)),
            VMP_RSP(VMP_DEC_QUIET, VMP_ENC_100,
                    VMP_IE(stRspTotal, VMP_IE_TOTAL_COUNT),
                    VMP_IE(stRspTag, VMP_IE_TAG)))

VMP_MSG_DEF(VMP_CreateVodEventRecordQryMsg, VMP_VOD_EVENT_RECORD_QRY_MSG_S, "vod_event_record_qry",
            VMP_CMD(VMP_MSG_VOD_EVENT_RECORD_QRY),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_100,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Need(),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE),
                    VMP_IE(stPaging, VMP_IE_PAGING),
                    VMP_IE(stRecordType, VMP_IE_RECORD_TYPE)),
            VMP_RSP(VMP_DEC_QUIET, VMP_ENC_100,
                    VMP_IE(stRspTotal, VMP_IE_TOTAL_COUNT),
                    VMP_IE(stRspEvent, VMP_IE_EVENT_RECORD)))

/* The response's three lists count only together: unequal counts give 0
 * files (logged), never a failure. */
VMP_MSG_DEF(VMP_CreateVodLockByFileNameMsg, VMP_VOD_LOCK_BY_FILE_NAME_MSG_S, "vod_lock_by_file_name",
            VMP_CMD(VMP_MSG_VOD_LOCK_BY_FILE_NAME),
            VMP_REQ(kDecFindVodQuery, kEncFind,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Group(1),
                    VMP_IE(stLockFlag, VMP_IE_LOCK_FLAG).Group(1),
                    VMP_IE(stFileName, VMP_IE_FILE_NAME).Group(1)),
            VMP_RSP(kDecFindVodQuery, kEncFind,
                    VMP_IE(stRspFileName, VMP_IE_FILE_NAME).Group(1)
                        .GroupEqualOrZero(BP_LOG_ERROR).Text("u16OtherCount=%u, u16FileCount=%u."),
                    VMP_IE(stRspResCode, VMP_IE_RES_CODE).Group(1)
                        .LogAbsent(BP_LOG_ERROR).Text("Failed to call BP_QueryMsgIENum."),
                    VMP_IE(stRspLockStatus, VMP_IE_LOCK_STATUS).Group(1)
                        .LogAbsent(BP_LOG_ERROR).Text("Failed to call BP_QueryMsgIENum.")))

VMP_MSG_DEF(VMP_CreateVodLockByTimeMsg, VMP_VOD_LOCK_BY_TIME_MSG_S, "vod_lock_by_time",
            VMP_CMD(VMP_MSG_VOD_LOCK_BY_TIME),
            VMP_REQ(kDecFindVodQuery, kEncFind,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stLockFlag, VMP_IE_LOCK_FLAG),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE)),
            VMP_RSP(kDecFindVodQuery, kEncFind,
                    VMP_IE(stRspResCode, VMP_IE_RES_CODE).DecOpt().LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stRspFileName, VMP_IE_FILE_NAME).DecOpt().LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stRspTimeRange, VMP_IE_TIME_RANGE).DecOpt().LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stRspLockResult, VMP_IE_LOCK_RESULT).DecOpt().LogAbsent(BP_LOG_ERROR)))

VMP_MSG_DEF(VMP_CreateVodQryMmiByIntgMsg, VMP_VOD_QRY_MMI_BY_INTG_MSG_S, "vod_qry_mmi_by_intg",
            VMP_CMD(VMP_MSG_VOD_QRY_MMI_BY_INTG),
            VMP_REQ(kDecFindVodQuery, kEncFind,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stIntgOption, VMP_IE_INTG_OPTION),
                    VMP_IE(stIntgOption2, VMP_IE_INTG_OPTION2),
                    VMP_IE(stIntgFilter, VMP_IE_INTG_FILTER),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE)),
            VMP_RSP(kDecFindVodQuery, kEncFind,
                    VMP_IE(stRspTimeRange, VMP_IE_TIME_RANGE)))

VMP_MSG_DEF(VMP_CreateVodGetReplayUrlMsg, VMP_VOD_GET_REPLAY_URL_MSG_S, "vod_get_replay_url",
            VMP_CMD(VMP_MSG_VOD_GET_REPLAY_URL),
            VMP_REQ(VMP_DEC_LOG.Text("Failed to find IE body[%d]."),
                    VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR).Text("Failed to add IE body[%d] to message."),
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stNetAddr, VMP_IE_NET_ADDR).Text("Failed to get IE body[%d]")
                        .AddText("Failed to add IE body[%d]"),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE),
                    VMP_IE(stTypeMask, VMP_IE_RECORD_TYPE_MASK),
                    VMP_IE(stTypeRelation, VMP_IE_TYPE_RELATION)),
            VMP_RSP(VMP_DEC_LOG.Text("Failed to find IE body[%d]."),
                    VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR).Text("Failed to add IE body[%d] to message."),
                    VMP_IE(stRspReplayUrl, VMP_IE_REPLAY_URL)))

VMP_MSG_DEF(VMP_CreateQryAlarmBeginTimeInnerMsg, VMP_QRY_ALARM_BEGIN_TIME_INNER_MSG_S, "qry_alarm_begin_time_inner",
            VMP_CMD(VMP_MSG_QRY_ALARM_BEGIN_TIME_INNER),
            VMP_REQ(VMP_DEC_LOG.Text("Failed to get IE body[%d]."),
                    VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR).Text("Failed to add IE body[%d]."),
                    VMP_IE(stResCode, VMP_IE_RES_CODE)),
            VMP_RSP(VMP_DEC_LOG.Text("Failed to get IE body[%d]."),
                    VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR).Text("Failed to get IE body[%d]."),
                    VMP_IE(stRspBeginTime, VMP_IE_ALARM_BEGIN_TIME)))
