/*
 * Live multicast, talk and local audio messages, handled by the live media
 * module "media": the multicast settings and the multicast of a channel's
 * live stream (clients), the two-way audio set up by the recorder's RTSP
 * server in three steps (set up, play, stop), and the binding of a
 * channel's audio to an audio output of the local display (local GUI).
 *
 * Every IE is required and found anywhere unless said otherwise; IEs of
 * other types are ignored. Encoders stop at the first IE that cannot be
 * added.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_CHL_TALK_H
#define NVR_VMP_MSG_VMP_MSG_CHL_TALK_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_vod_ie.h"

/* ---- Command ids ------------------------------------------------------------ */

inline constexpr uint16_t VMP_MSG_QUERY_MULTICAST_INFO = 110;
inline constexpr uint16_t VMP_MSG_SET_MULTICAST_INFO = 111;
inline constexpr uint16_t VMP_MSG_START_LIVE_MULTICAST = 112;
inline constexpr uint16_t VMP_MSG_STOP_LIVE_MULTICAST = 113;
inline constexpr uint16_t VMP_MSG_SET_AUDIO_CHL_FOR_MMI = 724;
inline constexpr uint16_t VMP_MSG_UPONVIF_SETUP_TALK = 10047;
inline constexpr uint16_t VMP_MSG_UPONVIF_PLAY_TALK = 10048;
inline constexpr uint16_t VMP_MSG_UPONVIF_STOP_TALK = 10049;

/* ---- Messages ----------------------------------------------------------------- */

/* 110: request 2. Response 8 (the enable flag of the multicast record), 1
 * (its group address and base port); a failed response add gives 112. */
struct VMP_QUERY_MULTICAST_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stRspEnabled;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stRspNetAddr;
};
VMP_MSG_DECL(VMP_CreateQueryMulticastInfoMsg, VMP_QUERY_MULTICAST_INFO_MSG_S);

/* 111: request 2, 8, 1. */
struct VMP_SET_MULTICAST_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stNetAddr;
};
VMP_MSG_DECL(VMP_CreateSetMulticastInfoMsg, VMP_SET_MULTICAST_INFO_MSG_S);

/* 112: request 2, 5, 503. Response 3 (the stream's handle), 1 (its group
 * address and port), 626 ×n (the tracks present, video first; absent: 0
 * tracks, logged); a failed response add gives 112. */
struct VMP_START_LIVE_MULTICAST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stStreamIndex;
    VMP_IE_ONE<VMP_U32_S> stRspHandle;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stRspNetAddr;
    VMP_IE_RUN<VMP_MULTICAST_TRACK_S> stRspTrack;
};
VMP_MSG_DECL(VMP_CreateStartLiveMulticastMsg, VMP_START_LIVE_MULTICAST_MSG_S);

/* 113: request 2, 3 (the handle of the start answer). */
struct VMP_STOP_LIVE_MULTICAST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
};
VMP_MSG_DECL(VMP_CreateStopLiveMulticastMsg, VMP_STOP_LIVE_MULTICAST_MSG_S);

/* 10047: request 2, 5 (u8DevType 16 the recorder's audio, 17 a camera), 502
 * (2 interleaved, 0 UDP), 503, 501 (the client, kind 0), IE_FD, 5036, 3 (the
 * RTSP server's task number). Response 501 (the other end of the audio), 3. */
struct VMP_UPONVIF_SETUP_TALK_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stTransport;
    VMP_IE_ONE<VMP_U32_S> stStreamIndex;
    VMP_IE_ONE<VMP_MEDIA_ADDR_S> stClientAddr;
    VMP_IE_ONE<VMP_U32_S> stFd;
    VMP_IE_ONE<VMP_U32_S> stTalkDirection;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_ONE<VMP_MEDIA_ADDR_S> stRspMediaAddr;
    VMP_IE_ONE<VMP_U32_S> stRspHandle;
};
VMP_MSG_DECL(VMP_CreateUponvifSetupTalkMsg, VMP_UPONVIF_SETUP_TALK_MSG_S);

/* 10048: request 2, 3 (task number), IE_FD (the client connection). */
struct VMP_UPONVIF_PLAY_TALK_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_ONE<VMP_U32_S> stFd;
};
VMP_MSG_DECL(VMP_CreateUponvifPlayTalkMsg, VMP_UPONVIF_PLAY_TALK_MSG_S);

/* 10049: request 2, 3 (task number). */
struct VMP_UPONVIF_STOP_TALK_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
};
VMP_MSG_DECL(VMP_CreateUponvifStopTalkMsg, VMP_UPONVIF_STOP_TALK_MSG_S);

/* 724, from the local GUI, never answered: request 584 (the encoder adds at
 * most one; the decoder takes the run as found and the handler uses the
 * first), 821. No IE 2. */
struct VMP_SET_AUDIO_CHL_FOR_MMI_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_AUDIO_BIND_S, uint32_t, 1> stAudioBind;
    VMP_IE_ONE<VMP_AUDIO_OUT_PARAM_S> stAudioOutParam;
};
VMP_MSG_DECL(VMP_CreateSetAudioChlForMmiMsg, VMP_SET_AUDIO_CHL_FOR_MMI_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_CHL_TALK(X)               \
    X(VMP_CreateQueryMulticastInfoMsg)     \
    X(VMP_CreateSetMulticastInfoMsg)       \
    X(VMP_CreateStartLiveMulticastMsg)     \
    X(VMP_CreateStopLiveMulticastMsg)      \
    X(VMP_CreateUponvifSetupTalkMsg)       \
    X(VMP_CreateUponvifPlayTalkMsg)        \
    X(VMP_CreateUponvifStopTalkMsg)        \
    X(VMP_CreateSetAudioChlForMmiMsg)

#endif
