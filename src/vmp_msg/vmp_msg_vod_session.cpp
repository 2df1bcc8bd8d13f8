/*
 * Playback session codecs. Leading "(seq)" IEs are taken by position; the
 * local GUI's decoders answer 102 for a missing IE, the RTSP server's 101;
 * the smart-playback codecs log their misses as the call that failed.
 */
#include "src/vmp_msg/vmp_msg_vod_session.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

/* A failed add gives the platform's code, an add without an element 100. */
constexpr VMP_ENC_RULE_S kEncVodSession = VMP_ENC_NULL_100;
/* The smart-playback codecs name the call in their logs. */
constexpr VMP_DEC_RULE_S kDecFindVodSession = VMP_DEC_LOG.Text("Failed to call BP_FindMsgIE.");
// Starts from the same VMP_ENC_NULL_100 as kEncVodSession, so the codes returned for a failed or
// empty add stay the same and only an error-level log line is added. The text repeats that of
// kDecFindVodSession, so the log wording alone does not tell an encode failure from a decode miss.
// It serves both directions of vod_open_mmi_by_intg but only the request of vod_open_net_by_intg,
// whose response uses the quiet rules. An IE with its own AddText, such as IE_FD in that request,
// replaces this text for its add.
constexpr VMP_ENC_RULE_S kEncFindVodSession = VMP_ENC_NULL_100.Log(BP_LOG_ERROR).Text("Failed to call BP_FindMsgIE.");

} // namespace

// Each VMP_IE row ties a struct member to its IE type, and row order is the encoding order, so
// moving a row changes the message sent. The four Seq rows must stay first and in this order: a
// request that starts 2, 501 is refused with 102, because 5 is expected in second place. The rows
// after them are found by type wherever they stand, so a new optional IE belongs behind the Seq
// block. The response follows the same pattern, with the file size last. Whether an IE may be
// absent comes from the member's VMP_IE_ONE or VMP_IE_OPT type, not from its row.
VMP_MSG_DEF(VMP_CreateVodOpenMsg, VMP_VOD_OPEN_MSG_S, "vod_open", VMP_CMD(VMP_MSG_VOD_OPEN),
            VMP_REQ(VMP_DEC_QUIET, kEncVodSession,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).Seq(),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Seq(),
                    VMP_IE(stClientAddr, VMP_IE_MEDIA_ADDR).Seq(),
                    VMP_IE(stRecordFile, VMP_IE_RECORD_FILE).Seq(),
                    VMP_IE(stStorType, VMP_IE_STOR_TYPE),
                    VMP_IE(stTransport, IE_MEDIA_TRANSPORT),
                    VMP_IE(stEncType, VMP_IE_ENC_TYPE),
                    VMP_IE(stStreamPrefix, VMP_IE_STREAM_PREFIX),
                    VMP_IE(stDownload, VMP_IE_DOWNLOAD),
                    VMP_IE(stSsrc, VMP_IE_SSRC),
                    VMP_IE(stLinkMode, VMP_IE_LINK_MODE).LogAdd().AddText("Failed to add IE %u."),
                    VMP_IE(stProtocol, VMP_IE_PROTOCOL)),
            VMP_RSP(VMP_DEC_QUIET, kEncVodSession,
                    VMP_IE(stRspHandle, VMP_IE_HANDLE).Seq(),
                    VMP_IE(stRspMediaAddr, VMP_IE_MEDIA_ADDR).Seq(),
                    VMP_IE(stRspSession, VMP_IE_MEDIA_SESSION).Seq(),
                    VMP_IE(stRspFileSize, VMP_IE_FILE_SIZE)))

VMP_MSG_DEF(VMP_CreateVodOpenMmiMsg, VMP_VOD_OPEN_MMI_MSG_S, "vod_open_mmi", VMP_CMD(VMP_MSG_VOD_OPEN_MMI),
            VMP_REQ(VMP_DEC_QUIET.Miss(BP_E_PARAM), kEncVodSession,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stDecodePoint, VMP_IE_DECODE_POINT),
                    VMP_IE(stRecordFile, VMP_IE_RECORD_FILE),
                    VMP_IE(stStorType, VMP_IE_STOR_TYPE),
                    VMP_IE(stAbilityExempt, VMP_IE_ABILITY_EXEMPT)),
            VMP_RSP(VMP_DEC_QUIET, kEncVodSession,
                    VMP_IE(stRspHandle, VMP_IE_HANDLE).Seq()))

VMP_MSG_DEF(VMP_CreateVodPlayMsg, VMP_VOD_PLAY_MSG_S, "vod_play", VMP_CMD(VMP_MSG_VOD_PLAY),
            VMP_REQ(VMP_DEC_QUIET, kEncVodSession,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).Seq(),
                    VMP_IE(stHandle, VMP_IE_HANDLE).Seq(),
                    VMP_IE(stPlayCtrl, VMP_IE_PLAY_CTRL).Seq(),
                    VMP_IE(stPlayRef, VMP_IE_PLAY_REF).AfterPrev(),
                    VMP_IE(stPlayEnd, VMP_IE_PLAY_END).LogAdd().AddText("Failed to add IE body[%d], err=%u"),
                    VMP_IE(stPosDisplay, VMP_IE_VOD_POS_DISPLAY).LogAdd().AddText("Failed to add IE body[%d]")),
            VMP_RSP(VMP_DEC_QUIET, kEncVodSession,
                    VMP_IE(stRspHandle, VMP_IE_HANDLE)))

VMP_MSG_DEF(VMP_CreateVodCloseMsg, VMP_VOD_CLOSE_MSG_S, "vod_close", VMP_CMD(VMP_MSG_VOD_CLOSE),
            VMP_REQ(VMP_DEC_QUIET, kEncVodSession,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).Seq(),
                    VMP_IE(stHandle, VMP_IE_HANDLE).Seq()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateVodGetPlaystatusMsg, VMP_VOD_GET_PLAYSTATUS_MSG_S, "vod_get_playstatus",
            VMP_CMD(VMP_MSG_VOD_GET_PLAYSTATUS),
            VMP_REQ(VMP_DEC_QUIET, kEncVodSession,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).Seq(),
                    VMP_IE(stHandle, VMP_IE_HANDLE).Seq()),
            VMP_RSP(VMP_DEC_QUIET, kEncVodSession,
                    VMP_IE(stRspHandle, VMP_IE_HANDLE).Seq(),
                    VMP_IE(stRspPlayCtrl, VMP_IE_PLAY_CTRL).Seq()))

VMP_MSG_DEF(VMP_CreateVodNotifyMsg, VMP_VOD_NOTIFY_MSG_S, "vod_notify_exception",
            VMP_CMD(VMP_MSG_VOD_NOTIFY_EXCEPTION),
            VMP_REQ(VMP_DEC_QUIET, kEncVodSession,
                    VMP_IE(stHandle, VMP_IE_HANDLE),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stException, VMP_IE_EXCEPTION)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateVodJoinMsg, VMP_VOD_JOIN_MSG_S, "vod_join", VMP_CMD(VMP_MSG_VOD_JOIN),
            VMP_REQ(VMP_DEC_QUIET, kEncVodSession,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).Seq(),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Seq(),
                    VMP_IE(stClientAddr, VMP_IE_MEDIA_ADDR).Seq(),
                    VMP_IE(stHandle, VMP_IE_HANDLE).Seq(),
                    VMP_IE(stStorType, VMP_IE_STOR_TYPE),
                    VMP_IE(stEncType, VMP_IE_ENC_TYPE)),
            VMP_RSP(VMP_DEC_QUIET, kEncVodSession,
                    VMP_IE(stRspMediaAddr, VMP_IE_MEDIA_ADDR).Seq(),
                    VMP_IE(stRspSession, VMP_IE_MEDIA_SESSION).Seq()))

VMP_MSG_DEF(VMP_CreateVodJoinMmiMsg, VMP_VOD_JOIN_MMI_MSG_S, "vod_join_mmi", VMP_CMD(VMP_MSG_VOD_JOIN_MMI),
            VMP_REQ(VMP_DEC_QUIET.Miss(BP_E_PARAM), kEncVodSession,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stDecodePoint, VMP_IE_DECODE_POINT),
                    VMP_IE(stHandle, VMP_IE_HANDLE),
                    VMP_IE(stStorType, VMP_IE_STOR_TYPE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateVodLeaveMsg, VMP_VOD_LEAVE_MSG_S, "vod_leave", VMP_CMD(VMP_MSG_VOD_LEAVE),
            VMP_REQ(VMP_DEC_QUIET, kEncVodSession,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG).Seq(),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).Seq(),
                    VMP_IE(stHandle, VMP_IE_HANDLE).Seq()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateVodOpenExFileMmiMsg, VMP_VOD_OPEN_EX_FILE_MMI_MSG_S, "vod_open_ex_file_mmi",
            VMP_CMD(VMP_MSG_VOD_OPEN_EX_FILE_MMI),
            VMP_REQ(VMP_DEC_QUIET.Miss(BP_E_PARAM), kEncVodSession,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stDecodePoint, VMP_IE_DECODE_POINT),
                    VMP_IE(stFilePath, VMP_IE_FILE_PATH_EX)),
            VMP_RSP(VMP_DEC_QUIET, kEncVodSession,
                    VMP_IE(stRspHandle, VMP_IE_HANDLE),
                    VMP_IE(stRspTimeRange, VMP_IE_TIME_RANGE)))

VMP_MSG_DEF(VMP_CreateVodOpenMmiByIntgMsg, VMP_VOD_OPEN_MMI_BY_INTG_MSG_S, "vod_open_mmi_by_intg",
            VMP_CMD(VMP_MSG_VOD_OPEN_MMI_BY_INTG),
            VMP_REQ(kDecFindVodSession, kEncFindVodSession,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stDecodePoint, VMP_IE_DECODE_POINT),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE)),
            VMP_RSP(kDecFindVodSession, kEncFindVodSession,
                    VMP_IE(stRspHandle, VMP_IE_HANDLE)))

VMP_MSG_DEF(VMP_CreateVodGroupOpenMsg, VMP_VOD_GROUP_OPEN_MSG_S, "vod_group_open", VMP_CMD(VMP_MSG_VOD_GROUP_OPEN),
            VMP_REQ(VMP_DEC_QUIET, kEncVodSession,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_QUIET, kEncVodSession,
                    VMP_IE(stRspHandle, VMP_IE_HANDLE)))

VMP_MSG_DEF(VMP_CreateVodGroupRestoreMsg, VMP_VOD_GROUP_RESTORE_MSG_S, "vod_group_restore",
            VMP_CMD(VMP_MSG_VOD_GROUP_RESTORE),
            VMP_REQ(VMP_DEC_QUIET, kEncVodSession,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateVodOpenNetByIntgMsg, VMP_VOD_OPEN_NET_BY_INTG_MSG_S, "vod_open_net_by_intg",
            VMP_CMD(VMP_MSG_VOD_OPEN_NET_BY_INTG),
            VMP_REQ(kDecFindVodSession, kEncFindVodSession,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE),
                    VMP_IE(stClientAddr, VMP_IE_MEDIA_ADDR),
                    VMP_IE(stFd, IE_FD).AddText("Failed to call BP_FindMsgIE IE_FD."),
                    VMP_IE(stTransport, IE_MEDIA_TRANSPORT).AddText("Failed to call BP_FindMsgIE IE_MEDIA_TRANSPORT."),
                    VMP_IE(stEncType, VMP_IE_ENC_TYPE)),
            VMP_RSP(VMP_DEC_QUIET, kEncVodSession,
                    VMP_IE(stRspHandle, VMP_IE_HANDLE).Seq(),
                    VMP_IE(stRspMediaAddr, VMP_IE_MEDIA_ADDR).Seq(),
                    VMP_IE(stRspSession, VMP_IE_MEDIA_SESSION).Seq()))

VMP_MSG_DEF(VMP_CreateVodDescribeMsg, VMP_VOD_DESCRIBE_MSG_S, "vod_describe", VMP_CMD(VMP_MSG_VOD_DESCRIBE),
            VMP_REQ(VMP_DEC_101, kEncVodSession,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stMediaKind, VMP_IE_MEDIA_KIND),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE),
                    VMP_IE(stHaHost, VMP_IE_HA_HOST).LogAdd().AddText("Failed to add IE body[%u].")),
            VMP_RSP(VMP_DEC_101, kEncVodSession,
                    VMP_IE(stRspMediaDesc, VMP_IE_MEDIA_DESC)))

VMP_MSG_DEF(VMP_CreateVodSetupMsg, VMP_VOD_SETUP_MSG_S, "vod_setup", VMP_CMD(VMP_MSG_VOD_SETUP),
            VMP_REQ(VMP_DEC_101, kEncVodSession,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stTransport, IE_MEDIA_TRANSPORT),
                    VMP_IE(stClientAddr, VMP_IE_MEDIA_ADDR),
                    VMP_IE(stRecordFile, VMP_IE_RECORD_FILE),
                    VMP_IE(stFd, IE_FD),
                    VMP_IE(stVodType, VMP_IE_VOD_TYPE),
                    VMP_IE(stHandle, VMP_IE_HANDLE),
                    VMP_IE(stHaHost, VMP_IE_HA_HOST).LogAdd().AddText("Failed to add IE body[%u]."),
                    VMP_IE(stTypeMask, VMP_IE_RECORD_TYPE_MASK).LogAdd(),
                    VMP_IE(stTypeRelation, VMP_IE_TYPE_RELATION).LogAdd()),
            VMP_RSP(VMP_DEC_101, kEncVodSession,
                    VMP_IE(stRspHandle, VMP_IE_HANDLE),
                    VMP_IE(stRspMediaAddr, VMP_IE_MEDIA_ADDR),
                    VMP_IE(stRspSession, VMP_IE_MEDIA_SESSION)))
