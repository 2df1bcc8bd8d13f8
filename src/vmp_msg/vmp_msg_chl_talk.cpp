/*
 * Live multicast, talk and local audio codecs. The multicast codecs log
 * every miss and failed add ("... IE [%d]"); their two answer encoders
 * return 112. The talk codecs log with the text their senders always used.
 */
#include "src/vmp_msg/vmp_msg_chl_talk.h"

#include "src/vmp_msg/vmp_msg_def.h"

namespace {

// Every modifier returns a changed copy, so the shared VMP_DEC_LOG keeps its default text. What
// carries over is the error-level log and a miss code of 0, which makes a missing required IE fail
// the decode with the look-up's own code. The rule does not walk by position, so the IEs of these
// messages are found by type in whatever order they arrive. The text is checked while compiling:
// one %d is filled with the IE type, and a third conversion or a %s would stop the build.
constexpr VMP_DEC_RULE_S kDecMc = VMP_DEC_LOG.Text("Failed to get IE [%d]");
// Starts from an empty rule, so a failed add is logged and returns the platform's own code.
constexpr VMP_ENC_RULE_S kEncMc = VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR).Text("Failed to encode IE [%d]");
// Both a failed add and an add that yields no address end the answer with 112 here. A track run
// with count 0 does not trigger this: without .Always() it is simply left out, and the receiver
// logs its absence but still decodes it as 0 tracks.
constexpr VMP_ENC_RULE_S kEncMcRsp = VMP_ENC_112.Log(BP_LOG_ERROR).Text("Failed to encode IE [%d]");
// Same codes and level as kDecMc; only the text differs. The encoders of the set-up message log
// this same wording, so there the text alone does not tell a decode from an encode, while play and
// stop say "add" when encoding.
constexpr VMP_DEC_RULE_S kDecTalk = VMP_DEC_LOG.Text("Failed to find IE body[%d]");

} // namespace

// Entries stand in the order the encoder adds them, so a failed enable flag means the address is
// never tried. A member may stand in only one entry of the whole message, while an IE type may
// recur across the two directions: that is why set-up talk has stHandle and stRspHandle, both IE
// 3.
VMP_MSG_DEF(VMP_CreateQueryMulticastInfoMsg, VMP_QUERY_MULTICAST_INFO_MSG_S, "query_multicast_info",
            VMP_CMD(VMP_MSG_QUERY_MULTICAST_INFO),
            VMP_REQ(kDecMc, kEncMc,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG)),
            VMP_RSP(kDecMc, kEncMcRsp,
                    VMP_IE(stRspEnabled, VMP_IE_ENABLED),
                    VMP_IE(stRspNetAddr, VMP_IE_NET_ADDR)))

VMP_MSG_DEF(VMP_CreateSetMulticastInfoMsg, VMP_SET_MULTICAST_INFO_MSG_S, "set_multicast_info",
            VMP_CMD(VMP_MSG_SET_MULTICAST_INFO),
            VMP_REQ(kDecMc, kEncMc,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stEnabled, VMP_IE_ENABLED),
                    VMP_IE(stNetAddr, VMP_IE_NET_ADDR)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateStartLiveMulticastMsg, VMP_START_LIVE_MULTICAST_MSG_S, "start_live_multicast",
            VMP_CMD(VMP_MSG_START_LIVE_MULTICAST),
            VMP_REQ(kDecMc, kEncMc,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stStreamIndex, VMP_IE_STREAM_INDEX)),
            VMP_RSP(kDecMc, kEncMcRsp,
                    VMP_IE(stRspHandle, VMP_IE_HANDLE),
                    VMP_IE(stRspNetAddr, VMP_IE_NET_ADDR),
                    VMP_IE(stRspTrack, VMP_IE_MULTICAST_TRACK).LogAbsent(BP_LOG_ERROR)))

VMP_MSG_DEF(VMP_CreateStopLiveMulticastMsg, VMP_STOP_LIVE_MULTICAST_MSG_S, "stop_live_multicast",
            VMP_CMD(VMP_MSG_STOP_LIVE_MULTICAST),
            VMP_REQ(kDecMc, kEncMc,
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateUponvifSetupTalkMsg, VMP_UPONVIF_SETUP_TALK_MSG_S, "uponvif_setup_talk",
            VMP_CMD(VMP_MSG_UPONVIF_SETUP_TALK),
            VMP_REQ(kDecTalk, VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR).Text("Failed to find IE body[%d]"),
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stTransport, IE_MEDIA_TRANSPORT),
                    VMP_IE(stStreamIndex, VMP_IE_STREAM_INDEX),
                    VMP_IE(stClientAddr, VMP_IE_MEDIA_ADDR),
                    VMP_IE(stFd, IE_FD),
                    VMP_IE(stTalkDirection, VMP_IE_TALK_DIRECTION),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_RSP(kDecTalk, VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR).Text("Failed to find IE body[%d]"),
                    VMP_IE(stRspMediaAddr, VMP_IE_MEDIA_ADDR),
                    VMP_IE(stRspHandle, VMP_IE_HANDLE)))

VMP_MSG_DEF(VMP_CreateUponvifPlayTalkMsg, VMP_UPONVIF_PLAY_TALK_MSG_S, "uponvif_play_talk",
            VMP_CMD(VMP_MSG_UPONVIF_PLAY_TALK),
            VMP_REQ(kDecTalk, VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR).Text("Failed to add IE body[%d]"),
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE),
                    VMP_IE(stFd, IE_FD)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateUponvifStopTalkMsg, VMP_UPONVIF_STOP_TALK_MSG_S, "uponvif_stop_talk",
            VMP_CMD(VMP_MSG_UPONVIF_STOP_TALK),
            VMP_REQ(kDecTalk, VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR).Text("Failed to add IE body[%d]"),
                    VMP_IE(stUserLog, VMP_IE_USER_LOG),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_NO_IE)

/* The binding run is sent with one element but read as any run; only the
 * audio output parameters' miss is logged. */
VMP_MSG_DEF(VMP_CreateSetAudioChlForMmiMsg, VMP_SET_AUDIO_CHL_FOR_MMI_MSG_S, "set_audio_chl_for_mmi",
            VMP_CMD(VMP_MSG_SET_AUDIO_CHL_FOR_MMI),
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_RULE_S{}.Log(BP_LOG_ERROR),
                    VMP_IE(stAudioBind, VMP_IE_AUDIO_BIND).Need().NoClampK(),
                    VMP_IE(stAudioOutParam, VMP_IE_AUDIO_OUT_PARAM).LogAbsent(BP_LOG_ERROR)),
            VMP_NO_IE)
