/*
 * Live view and talk codecs. The talk requests (103, 104, 105) are read by
 * position and refuse anything missing or out of place with 101; their
 * encoders, and that of the 103 answer, end with 0 at an add that gives no
 * body. The talk answers keep what they found before the first IE out of
 * place. Reserved media addresses come zeroed from the platform.
 */
#include "src/vmp_msg/vmp_msg_live.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

/* The talk requests: each position holds its type, or the decode fails. */
constexpr VMP_DEC_RULE_S kDecTalkWalk = VMP_DEC_WALK.Miss(BP_E_NULL).Wrong(BP_E_NULL);

} // namespace

// Describes, per command, which struct members make up the request and the answer of live view,
// talk, audio settings and RTSP-style stream control, and how strictly each side is decoded. In
// the talk start and stop requests the list order is the wire order: transport protocol is fourth
// in media_start_talk but third in media_start_talk4MMI, which has no address, so inserting or
// moving an entry makes peers with the old order fail. The talk list request walks by the lenient
// rule of the talk answers instead. One describe codec serves two command ids, and play and stop
// share one list, so edits there reach both.
VMP_MSG_DEF(VMP_CreateMediaStartLiveMsg, VMP_MEDIA_START_LIVE_MSG_S, "media_start_live",
            VMP_CMD(VMP_MSG_MEDIA_START_LIVE),
            VMP_REQ(VMP_DEC_101, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stMediaAddr, VMP_IE_MEDIA_ADDR),
                    VMP_IE(stTransProtocol, VMP_IE_TRANS_PROTOCOL),
                    VMP_IE(stStreamIndex, VMP_IE_STREAM_INDEX)),
            VMP_RSP(VMP_DEC_101, VMP_ENC_PASS,
                    VMP_IE(stRspMediaAddr, VMP_IE_MEDIA_ADDR),
                    VMP_IE(stHandle, VMP_IE_HANDLE),
                    VMP_IE(stSession, VMP_IE_STREAM_SESSION),
                    VMP_IE(stTrack, VMP_IE_STREAM_TRACK)))

VMP_MSG_DEF(VMP_CreateMediaStartLiveForMmiMsg, VMP_MEDIA_START_LIVE_FOR_MMI_MSG_S, "media_start_live_for_mmi",
            VMP_CMD(VMP_MSG_MEDIA_START_LIVE_FOR_MMI),
            VMP_REQ(VMP_DEC_101, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stLocalOutput, VMP_IE_LOCAL_OUTPUT),
                    VMP_IE(stStreamIndex, VMP_IE_STREAM_INDEX)),
            VMP_RSP(VMP_DEC_101, VMP_ENC_PASS,
                    VMP_IE(stHandle, VMP_IE_HANDLE)))

VMP_MSG_DEF(VMP_CreateMediaStopLiveMsg, VMP_MEDIA_STOP_LIVE_MSG_S, "media_stop_live",
            VMP_CMD(VMP_MSG_MEDIA_STOP_LIVE),
            VMP_REQ(VMP_DEC_101, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateMediaStartTalkMsg, VMP_MEDIA_START_TALK_MSG_S, "media_start_talk",
            VMP_CMD(VMP_MSG_MEDIA_START_TALK),
            VMP_REQ(kDecTalkWalk, VMP_ENC_STOP,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stMediaAddr, VMP_IE_MEDIA_ADDR),
                    VMP_IE(stTransProtocol, VMP_IE_TRANS_PROTOCOL)),
            VMP_RSP(VMP_DEC_WALK.StopOk(), VMP_ENC_STOP,
                    VMP_IE(stHandle, VMP_IE_HANDLE),
                    VMP_IE(stRspMediaAddr, VMP_IE_MEDIA_ADDR),
                    VMP_IE(stAudioSetup, VMP_IE_AUDIO_SETUP),
                    VMP_IE(stSession, VMP_IE_STREAM_SESSION)))

VMP_MSG_DEF(VMP_CreateMediaStartTalk4MMIMsg, VMP_MEDIA_START_TALK4MMI_MSG_S, "media_start_talk4MMI",
            VMP_CMD(VMP_MSG_MEDIA_START_TALK4MMI),
            VMP_REQ(kDecTalkWalk, VMP_ENC_STOP,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stTransProtocol, VMP_IE_TRANS_PROTOCOL)),
            VMP_RSP(VMP_DEC_WALK.StopOk(), VMP_ENC_PASS,
                    VMP_IE(stHandle, VMP_IE_HANDLE)))

VMP_MSG_DEF(VMP_CreateMediaStopTalkMsg, VMP_MEDIA_STOP_TALK_MSG_S, "media_stop_talk",
            VMP_CMD(VMP_MSG_MEDIA_STOP_TALK),
            VMP_REQ(kDecTalkWalk, VMP_ENC_STOP,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateMediaQryTalklistMsg, VMP_MEDIA_QRY_TALKLIST_MSG_S, "media_qry_talklist",
            VMP_CMD(VMP_MSG_MEDIA_QRY_TALKLIST),
            VMP_REQ(VMP_DEC_WALK.StopOk(), VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stTalkRes, VMP_IE_TALK_RES)))

VMP_MSG_DEF(VMP_CreateAudioInParamSetMsg, VMP_AUDIO_IN_PARAM_SET_MSG_S, "audio_in_param_set",
            VMP_CMD(VMP_MSG_AUDIO_IN_PARAM_SET),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED).With<Msg, &Msg::stResCode>(),
                    VMP_IE(stAudioParam, VMP_IE_AUDIO_IO_PARAM).LogAbsent(BP_LOG_NOTICE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateAudioOutParamSetMsg, VMP_AUDIO_OUT_PARAM_SET_MSG_S, "audio_out_param_set",
            VMP_CMD(VMP_MSG_AUDIO_OUT_PARAM_SET),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED).With<Msg, &Msg::stResCode>(),
                    VMP_IE(stLocalOutput, VMP_IE_LOCAL_OUTPUT).With<Msg, &Msg::stResCode>(),
                    VMP_IE(stAudioParam, VMP_IE_AUDIO_IO_PARAM).LogAbsent(BP_LOG_NOTICE),
                    VMP_IE(stOutParam, VMP_IE_AUDIO_OUT_PARAM)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateForceIframeMsg, VMP_FORCE_IFRAME_MSG_S, "force_iframe", VMP_CMD(VMP_MSG_FORCE_IFRAME),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stStreamIndex, VMP_IE_STREAM_INDEX)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateMediaDescribeMsg, VMP_MEDIA_DESCRIBE_MSG_S, "media_describe",
            VMP_CMD(VMP_MSG_MEDIA_DESCRIBE, VMP_MSG_MEDIA_DESCRIBE_FOR_IPC),
            VMP_REQ(VMP_DEC_LOG.Text("Failed to find IE body[%d]"), VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stStreamIndex, VMP_IE_STREAM_INDEX),
                    VMP_IE(stDescribeType, VMP_IE_DESCRIBE_TYPE),
                    VMP_IE(stEnabled, VMP_IE_ENABLED)),
            VMP_RSP(VMP_DEC_LOG.Text("Failed to find IE body[%d]"), VMP_ENC_PASS,
                    VMP_IE(stMediaDesc, VMP_IE_MEDIA_DESC),
                    /* optional: a camera without audio leaves it out */
                    VMP_IE(stAudioSetup, VMP_IE_AUDIO_SETUP).LogAbsent(BP_LOG_DETAIL)))

VMP_MSG_DEF(VMP_CreateMediaSetupMsg, VMP_MEDIA_SETUP_MSG_S, "media_setup", VMP_CMD(VMP_MSG_MEDIA_SETUP),
            VMP_REQ(VMP_DEC_101, VMP_ENC_PASS,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stTransProtocol, VMP_IE_TRANS_PROTOCOL),
                    VMP_IE(stStreamIndex, VMP_IE_STREAM_INDEX),
                    VMP_IE(stMediaAddr, VMP_IE_MEDIA_ADDR),
                    VMP_IE(stRtspParam, VMP_IE_RTSP_PARAM),
                    VMP_IE(stRtspTrack, VMP_IE_RTSP_TRACK)),
            VMP_RSP(VMP_DEC_101, VMP_ENC_PASS,
                    VMP_IE(stRspMediaAddr, VMP_IE_MEDIA_ADDR),
                    VMP_IE(stHandle, VMP_IE_HANDLE),
                    VMP_IE(stSession, VMP_IE_STREAM_SESSION)))

#define VMP_MEDIA_PLAY_IES                                                      \
    VMP_IE(stUserLog, VMP_IE_USER_LOG),                                         \
    VMP_IE(stRtspTrack, VMP_IE_RTSP_TRACK).Group(1).GroupEqualOrZero(),         \
    VMP_IE(stHandle, VMP_IE_HANDLE).Group(1)

VMP_MSG_DEF(VMP_CreateMediaPlayMsg, VMP_MEDIA_PLAY_MSG_S, "media_play", VMP_CMD(VMP_MSG_MEDIA_PLAY),
            VMP_REQ(VMP_DEC_101, VMP_ENC_PASS, VMP_MEDIA_PLAY_IES),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateMediaStopMsg, VMP_MEDIA_STOP_MSG_S, "media_stop", VMP_CMD(VMP_MSG_MEDIA_STOP),
            VMP_REQ(VMP_DEC_101, VMP_ENC_PASS, VMP_MEDIA_PLAY_IES),
            VMP_NO_IE)

#undef VMP_MEDIA_PLAY_IES
