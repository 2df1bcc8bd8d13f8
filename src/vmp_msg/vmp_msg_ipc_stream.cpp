/*
 * Camera stream and back-fill codecs. The stream requests of the media
 * module (10001 to 10003, 10103) decode silently and fail a missing IE with
 * 101 (a missing audio flag of 10001 is logged first); the others log a
 * miss. The talk setup (10004) takes each pair as the IE found by type and
 * the IE right after it.
 */
#include "src/vmp_msg/vmp_msg_ipc_stream.h"

#include "src/vmp_msg/vmp_msg_def.h"

// Binds each stream, talk and back-fill command to its message struct, its name and the IE lists
// of its request and answer; VMP_NO_IE stands where a side carries none. An entry pairs a struct
// member with an IE type, and the member's header type sets how many IEs it covers: the five
// request entries of the talk setup stand for eight IEs, since three of them are pairs. Delivery
// and camera-side addresses share IE 501 but keep separate members, so an answer leaves the
// request's addresses alone. Commands with equal lists share a macro, so an edit there changes
// both commands and needs the member in both structs.
VMP_MSG_DEF(VMP_CreateMediaSetupForIpcMsg, VMP_MEDIA_SETUP_FOR_IPC_MSG_S, "media_setup_for_ipc",
            VMP_CMD(VMP_MSG_MEDIA_SETUP_FOR_IPC),
            VMP_REQ(VMP_DEC_101, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stStreamIndex, VMP_IE_STREAM_INDEX),
                    VMP_IE(stStreamNode, VMP_IE_STREAM_NODE),
                    VMP_IE(stTransProtocol, VMP_IE_TRANS_PROTOCOL),
                    VMP_IE(stHandle, VMP_IE_HANDLE),
                    VMP_IE(stMediaAddr, VMP_IE_MEDIA_ADDR),
                    VMP_IE(stEnabled, VMP_IE_ENABLED).LogAbsent(BP_LOG_ERROR),
                    VMP_IE(stServId, VMP_IE_HA_SERV_ID).FlagNonZero()),
            VMP_RSP(VMP_DEC_101, VMP_ENC_PASS,
                    VMP_IE(stRspMediaAddr, VMP_IE_MEDIA_ADDR),
                    VMP_IE(stMediaDesc, VMP_IE_MEDIA_DESC)))

VMP_MSG_DEF(VMP_CreateMediaStartForIpcMsg, VMP_MEDIA_START_FOR_IPC_MSG_S, "media_start_for_ipc",
            VMP_CMD(VMP_MSG_MEDIA_START_FOR_IPC),
            VMP_REQ(VMP_DEC_101, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stHandle, VMP_IE_HANDLE),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE).FlagNonZero(),
                    VMP_IE(stServId, VMP_IE_HA_SERV_ID).FlagNonZero()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateMediaReleaseForIpcMsg, VMP_MEDIA_RELEASE_FOR_IPC_MSG_S, "media_release_for_ipc",
            VMP_CMD(VMP_MSG_MEDIA_RELEASE_FOR_IPC),
            VMP_REQ(VMP_DEC_101, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stHandle, VMP_IE_HANDLE),
                    VMP_IE(stServId, VMP_IE_HA_SERV_ID).FlagNonZero()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateMediaSetupTalkForIpcMsg, VMP_MEDIA_SETUP_TALK_FOR_IPC_MSG_S, "media_setup_talk_for_ipc",
            VMP_CMD(VMP_MSG_MEDIA_SETUP_TALK_FOR_IPC),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stStreamNode, VMP_IE_STREAM_NODE),
                    VMP_IE(stTransProtocol, VMP_IE_TRANS_PROTOCOL),
                    VMP_IE(stMediaAddr, VMP_IE_MEDIA_ADDR),
                    VMP_IE(stHandle, VMP_IE_HANDLE)),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stRspMediaAddr, VMP_IE_MEDIA_ADDR),
                    VMP_IE(stAudioSetup, VMP_IE_AUDIO_SETUP)))

#define VMP_MEDIA_TALK_FOR_IPC_IES              \
    VMP_IE(stResCode, VMP_IE_RES_CODE),         \
    VMP_IE(stHandle, VMP_IE_HANDLE)

VMP_MSG_DEF(VMP_CreateMediaStartTalkForIpcMsg, VMP_MEDIA_START_TALK_FOR_IPC_MSG_S, "media_start_talk_for_ipc",
            VMP_CMD(VMP_MSG_MEDIA_START_TALK_FOR_IPC),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS, VMP_MEDIA_TALK_FOR_IPC_IES),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateMediaReleaseTalkForIpcMsg, VMP_MEDIA_RELEASE_TALK_FOR_IPC_MSG_S,
            "media_release_talk_for_ipc", VMP_CMD(VMP_MSG_MEDIA_RELEASE_TALK_FOR_IPC),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS, VMP_MEDIA_TALK_FOR_IPC_IES),
            VMP_NO_IE)

#undef VMP_MEDIA_TALK_FOR_IPC_IES

#define VMP_MEDIA_SETUP_AUDIO_REQ                                       \
    VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,                                  \
            VMP_IE(stResCode, VMP_IE_RES_CODE),                         \
            VMP_IE(stStreamNode, VMP_IE_STREAM_NODE),                   \
            VMP_IE(stTransProtocol, VMP_IE_TRANS_PROTOCOL),             \
            VMP_IE(stMediaAddr, VMP_IE_MEDIA_ADDR),                     \
            VMP_IE(stHandle, VMP_IE_HANDLE))
#define VMP_MEDIA_SETUP_AUDIO_RSP                                       \
    VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,                                  \
            VMP_IE(stRspMediaAddr, VMP_IE_MEDIA_ADDR),                  \
            VMP_IE(stAudioSetup, VMP_IE_AUDIO_SETUP))

VMP_MSG_DEF(VMP_CreateMediaSetupAudioForIpcMsg, VMP_MEDIA_SETUP_AUDIO_FOR_IPC_MSG_S, "media_setup_audio_for_ipc",
            VMP_CMD(VMP_MSG_MEDIA_SETUP_AUDIO_FOR_IPC), VMP_MEDIA_SETUP_AUDIO_REQ, VMP_MEDIA_SETUP_AUDIO_RSP)

VMP_MSG_DEF(VMP_CreateMediaSetupBackchlForIpcMsg, VMP_MEDIA_SETUP_BACKCHL_FOR_IPC_MSG_S,
            "media_setup_backchl_for_ipc", VMP_CMD(VMP_MSG_MEDIA_SETUP_BACKCHL_FOR_IPC), VMP_MEDIA_SETUP_AUDIO_REQ,
            VMP_MEDIA_SETUP_AUDIO_RSP)

#undef VMP_MEDIA_SETUP_AUDIO_REQ
#undef VMP_MEDIA_SETUP_AUDIO_RSP

VMP_MSG_DEF(VMP_CreateMediaKickoffForIpcMsg, VMP_MEDIA_KICKOFF_FOR_IPC_MSG_S, "media_kickoff_for_ipc",
            VMP_CMD(VMP_MSG_MEDIA_KICKOFF_FOR_IPC),
            VMP_REQ(VMP_DEC_101, VMP_ENC_112,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stChlStatus, VMP_IE_CHL_STATUS).LogAdd().AddText("Failed to encode IE pstIEChlStatus[%ld]"),
                    VMP_IE(stServId, VMP_IE_HA_SERV_ID).FlagNonZero()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateAnrStorCtrlInnerMsg, VMP_ANR_STOR_CTRL_INNER_MSG_S, "anr_stor_ctrl_inner",
            VMP_CMD(VMP_MSG_ANR_STOR_CTRL_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stStorCtrl, VMP_IE_ANR_STOR_CTRL)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateAnrMediaCtrlInnerMsg, VMP_ANR_MEDIA_CTRL_INNER_MSG_S, "anr_media_ctrl_inner",
            VMP_CMD(VMP_MSG_ANR_MEDIA_CTRL_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stMediaOp, VMP_IE_ANR_MEDIA_OP),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE),
                    VMP_IE(stServId, VMP_IE_HA_SERV_ID).FlagNonZero()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateAnrQueryRecInnerMsg, VMP_ANR_QUERY_REC_INNER_MSG_S, "anr_query_rec_inner",
            VMP_CMD(VMP_MSG_ANR_QUERY_REC_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stTimeRange, VMP_IE_TIME_RANGE),
                    VMP_IE(stServId, VMP_IE_HA_SERV_ID).FlagNonZero(),
                    VMP_IE(stHostId, VMP_IE_HA_HOST_ID).FlagNonZero()),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stRecord, VMP_IE_REMOTE_RECORD)))

VMP_MSG_DEF(VMP_CreateAnnounceInfoInnerMsg, VMP_ANNOUNCE_INFO_INNER_MSG_S, "announce_info_inner",
            VMP_CMD(VMP_MSG_ANNOUNCE_INFO_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stAnnounce, VMP_IE_ANNOUNCE_STATE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreatePlaySpeedFwdInnMsg, VMP_PLAY_SPEED_FWD_INNER_MSG_S, "play_speed_fwd_inner",
            VMP_CMD(VMP_MSG_PLAY_SPEED_FWD_INNER),
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stResCode, VMP_IE_RES_CODE),
                    VMP_IE(stHandle, VMP_IE_HANDLE),
                    VMP_IE(stSpeed, VMP_IE_PLAY_SPEED)),
            VMP_NO_IE)
