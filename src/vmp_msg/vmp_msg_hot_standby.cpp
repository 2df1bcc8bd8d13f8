/*
 * Hot-standby codecs. Every decoder logs the missing IE and returns the
 * platform's code; every encoder logs the failed add and returns the
 * platform's code.
 */
#include "src/vmp_msg/vmp_msg_hot_standby.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

// Describes as tables how fifteen hot-standby messages are packed and unpacked. Each VMP_MSG_DEF
// entry ties a creator function and a message struct to a text name, a command id or VMP_CMD_NONE,
// one list of IEs for the request and one for the answer. Both lists name fields of the same
// struct, so one message object has room for a request and its answer. The tables share the two
// rules defined first, which settle how a missing IE and a failed add are reported. Where an
// answer carries no IEs, VMP_NO_IE takes the place of its list.
constexpr VMP_DEC_RULE_S kDec = VMP_DEC_LOG.Text("Failed to get IE body[%d].");
// Starts from a default VMP_ENC_RULE_S and sets just the log level and the text. Every request and
// answer list below names this rule, so a change here alters the failure reports of all fifteen
// messages at once. A message that needs different handling can be given its own rule, since each
// list takes the rule as an argument. The text has one integer conversion, and a new wording has
// to keep one, because the IE number is formatted into it.
constexpr VMP_ENC_RULE_S kEncStandby = VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR).Text("Failed to add IE body[%u].");

} // namespace

// The same IE type, VMP_IE_HA_HOST_ID, appears in both directions but goes to two fields: stHostId
// holds the host named in the request and stRspHostId the id that comes back from the stored
// server record. Keeping them apart lets a caller compare the two after the answer is decoded;
// sharing one field would overwrite the id that was sent. The five request IEs are all singles and
// all required, so even a pure port change or a removal has to carry the account and the host
// address.
VMP_MSG_DEF(VMP_CreateHaLinkCtrlMsg, VMP_HA_LINK_CTRL_MSG_S, "ha_link_ctrl", VMP_CMD(VMP_MSG_HA_LINK_CTRL),
            VMP_REQ(kDec, kEncStandby,
                    VMP_IE(stServId, VMP_IE_HA_SERV_ID),
                    VMP_IE(stHostId, VMP_IE_HA_HOST_ID),
                    VMP_IE(stLinkType, VMP_IE_HA_LINK_TYPE),
                    VMP_IE(stAccount, VMP_IE_LOGIN_ACCOUNT),
                    VMP_IE(stHostAddr, VMP_IE_HA_HOST_ADDR)),
            VMP_RSP(kDec, kEncStandby,
                    VMP_IE(stRspHostId, VMP_IE_HA_HOST_ID)))

VMP_MSG_DEF(VMP_CreateHaChlChangeMsg, VMP_HA_CHL_CHANGE_MSG_S, "ha_chl_change", VMP_CMD(VMP_MSG_HA_CHL_CHANGE),
            VMP_REQ(kDec, kEncStandby,
                    VMP_IE(stServId, VMP_IE_HA_SERV_ID),
                    VMP_IE(stHostId, VMP_IE_HA_HOST_ID)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateHaVideoPlayRateMsg, VMP_HA_VIDEO_PLAY_RATE_MSG_S, "ha_video_play_rate",
            VMP_CMD(VMP_MSG_HA_VIDEO_PLAY_RATE),
            VMP_REQ(kDec, kEncStandby,
                    VMP_IE(stServId, VMP_IE_HA_SERV_ID),
                    VMP_IE(stHostId, VMP_IE_HA_HOST_ID),
                    VMP_IE(stPlayRate, VMP_IE_HA_PLAY_RATE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateHADelChlVideoMsg, VMP_HA_DEL_CHL_VIDEO_MSG_S, "ha_del_chl_video",
            VMP_CMD(VMP_MSG_HA_DEL_CHL_VIDEO),
            VMP_REQ(kDec, kEncStandby,
                    VMP_IE(stServId, VMP_IE_HA_SERV_ID),
                    VMP_IE(stHostId, VMP_IE_HA_HOST_ID),
                    VMP_IE(stChlVideo, VMP_IE_HA_CHL_VIDEO)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateHaSendStorStatusMsg, VMP_HA_SEND_STOR_STATUS_MSG_S, "ha_send_stor_status",
            VMP_CMD(VMP_MSG_HA_SEND_STOR_STATUS),
            VMP_REQ(kDec, kEncStandby,
                    VMP_IE(stServId, VMP_IE_HA_SERV_ID),
                    VMP_IE(stHostId, VMP_IE_HA_HOST_ID),
                    VMP_IE(stStorStatus, VMP_IE_HA_STOR_STATUS)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateHaChlBatchAddInnerMsg, VMP_HA_CHL_BATCH_ADD_INNER_MSG_S, "ha_chl_batch_add_inner",
            VMP_CMD(VMP_MSG_HA_CHL_BATCH_ADD_INNER),
            VMP_REQ(kDec, kEncStandby,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHostId, VMP_IE_HA_HOST_ID),
                    VMP_IE(stIpcInfo, VMP_IE_HA_IPC_INFO)),
            VMP_NO_IE)

/* The two answer runs are parallel: lengths that differ are refused, with
 * 112, rather than cut to the shorter. */
VMP_MSG_DEF(VMP_CreateGetHaBackupServInfoMsg, VMP_GET_HA_BACKUP_SERV_INFO_MSG_S, "get_ha_backup_serv_info",
            VMP_CMD_NONE,
            VMP_REQ(kDec, kEncStandby,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(kDec, kEncStandby,
                    VMP_IE(stServInfo, VMP_IE_HA_BACKUP_SERV_INFO)
                        .Group(1).GroupEqualOr102(BP_LOG_ERROR).Code(BP_E_GENERAL).Text("IE num(%u %u) not equal."),
                    VMP_IE(stLinkStatus, VMP_IE_HA_LINK_STATUS).Group(1)))

VMP_MSG_DEF(VMP_CreateGetHaHostInfoMsg, VMP_GET_HA_HOST_INFO_MSG_S, "get_ha_host_info", VMP_CMD_NONE,
            VMP_REQ(kDec, kEncStandby,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(kDec, kEncStandby,
                    VMP_IE(stHostInfo, VMP_IE_HA_HOST_INFO)
                        .Group(1).GroupEqualOr102(BP_LOG_ERROR).Code(BP_E_GENERAL).Text("IE num(%u %u) not equal."),
                    VMP_IE(stLinkStatus, VMP_IE_HA_LINK_STATUS).Group(1)))

VMP_MSG_DEF(VMP_CreateSetHaBackupServInfoMsg, VMP_SET_HA_BACKUP_SERV_INFO_MSG_S, "set_ha_backup_serv_info",
            VMP_CMD_NONE,
            VMP_REQ(kDec, kEncStandby,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stSetType, VMP_IE_HA_SET_TYPE),
                    VMP_IE(stServInfo, VMP_IE_HA_BACKUP_SERV_INFO)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSetHaHostInfoMsg, VMP_SET_HA_HOST_INFO_MSG_S, "set_ha_host_info", VMP_CMD_NONE,
            VMP_REQ(kDec, kEncStandby,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stSetType, VMP_IE_HA_SET_TYPE),
                    VMP_IE(stHostInfo, VMP_IE_HA_HOST_INFO)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateSetHaWorkModeMsg, VMP_SET_HA_WORK_MODE_MSG_S, "set_ha_work_mode", VMP_CMD_NONE,
            VMP_REQ(kDec, kEncStandby,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stWorkMode, VMP_IE_HA_WORK_MODE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateHaBackupServInfoChangeMsg, VMP_HA_BACKUP_SERV_INFO_CHANGE_MSG_S,
            "ha_backup_serv_info_change", VMP_CMD_NONE,
            VMP_REQ(kDec, kEncStandby,
                    VMP_IE(stFwdInfo, VMP_IE_FWD_BASIC_INFO),
                    VMP_IE(stServId, VMP_IE_HA_SERV_ID),
                    VMP_IE(stChangeType, VMP_IE_HA_CHANGE_TYPE),
                    VMP_IE(stServerAddr, VMP_IE_SERVER_ADDR)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateHaQryIpcListMsg, VMP_HA_QRY_IPC_LIST_MSG_S, "ha_qry_ipc_list", VMP_CMD_NONE,
            VMP_REQ(kDec, kEncStandby,
                    VMP_IE(stFwdInfo, VMP_IE_FWD_BASIC_INFO),
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stServId, VMP_IE_HA_SERV_ID)),
            VMP_RSP(kDec, kEncStandby,
                    VMP_IE(stIpcInfo, VMP_IE_HA_IPC_INFO)))

VMP_MSG_DEF(VMP_CreateHaStopVideoPlayInnerMsg, VMP_HA_STOP_VIDEO_PLAY_INNER_MSG_S, "ha_stop_video_play_inner",
            VMP_CMD_NONE,
            VMP_REQ(kDec, kEncStandby,
                    VMP_IE(stServId, VMP_IE_HA_SERV_ID)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateHaVideoPlayReqMsg, VMP_HA_VIDEO_PLAY_REQ_MSG_S, "ha_video_play_req", VMP_CMD_NONE,
            VMP_REQ(kDec, kEncStandby,
                    VMP_IE(stFwdInfo, VMP_IE_FWD_BASIC_INFO),
                    VMP_IE(stServId, VMP_IE_HA_SERV_ID),
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stPlayItem, VMP_IE_HA_PLAY_ITEM).Need()),
            VMP_NO_IE)
