/*
 * Live view and talk messages of the media module: live start and stop for
 * a client and for the local display, talk start for a client and for the
 * local display and talk stop, the talk-capable audio resources, audio
 * input and output settings, a request for an I-frame, and the four steps
 * of an RTSP live session driven by the RTSP server (describe, setup, play,
 * stop; the describe codec also carries the media module's describe of a
 * camera's talk, 10046).
 *
 * Three decoder rules: a silent look-up failing with 101 (100, 101, 102,
 * 10008 to 10010), a logged look-up (748, 750, 1715, 10007/10046), and a
 * walk by position (the 103, 104, 105 and 505 requests, the 103 and 104
 * answers).
 */
#ifndef NVR_VMP_MSG_VMP_MSG_LIVE_H
#define NVR_VMP_MSG_VMP_MSG_LIVE_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_maint.h"
#include "src/vmp_msg/vmp_msg_vod_ie.h"

/* ---- Command ids ---------------------------------------------------------- */

inline constexpr uint16_t VMP_MSG_MEDIA_START_LIVE = 100;
inline constexpr uint16_t VMP_MSG_MEDIA_START_LIVE_FOR_MMI = 101;
inline constexpr uint16_t VMP_MSG_MEDIA_STOP_LIVE = 102;
inline constexpr uint16_t VMP_MSG_MEDIA_START_TALK = 103;
inline constexpr uint16_t VMP_MSG_MEDIA_START_TALK4MMI = 104;
inline constexpr uint16_t VMP_MSG_MEDIA_STOP_TALK = 105;
inline constexpr uint16_t VMP_MSG_MEDIA_QRY_TALKLIST = 505;
inline constexpr uint16_t VMP_MSG_AUDIO_IN_PARAM_SET = 748;
inline constexpr uint16_t VMP_MSG_AUDIO_OUT_PARAM_SET = 750;
inline constexpr uint16_t VMP_MSG_FORCE_IFRAME = 1715;
inline constexpr uint16_t VMP_MSG_MEDIA_DESCRIBE = 10007;
inline constexpr uint16_t VMP_MSG_MEDIA_SETUP = 10008;
inline constexpr uint16_t VMP_MSG_MEDIA_PLAY = 10009;
inline constexpr uint16_t VMP_MSG_MEDIA_STOP = 10010;
inline constexpr uint16_t VMP_MSG_MEDIA_DESCRIBE_FOR_IPC = 10046;

/* ---- IE types --------------------------------------------------------------
 * IEs 3, 8, 501, 502 and 503 are in vmp_types.h; 573 (VMP_STREAM_SESSION_S)
 * in vmp_msg_maint.h; 10, 626, 821, 5008, 5016, 5017 and 5018 in
 * vmp_msg_vod_ie.h, here under the names the live messages give them. */

inline constexpr uint16_t VMP_IE_LOCAL_OUTPUT = VMP_IE_DECODE_POINT;  /* 4 VMP_U32_S 10 */
inline constexpr uint16_t VMP_IE_AUDIO_SETUP = 504;                   /* 12 VMP_AUDIO_SETUP_S */
inline constexpr uint16_t VMP_IE_TALK_RES = 583;                      /* 16 VMP_TALK_RES_S */
inline constexpr uint16_t VMP_IE_STREAM_TRACK = VMP_IE_MULTICAST_TRACK; /* 4 VMP_MULTICAST_TRACK_S 626 */
inline constexpr uint16_t VMP_IE_AUDIO_IO_PARAM = 770;                /* 4 VMP_AUDIO_IO_PARAM_S */
inline constexpr uint16_t VMP_IE_RTSP_PARAM = IE_FD;                  /* 4 VMP_U32_S 5016 */
inline constexpr uint16_t VMP_IE_RTSP_TRACK = VMP_IE_VOD_TYPE;        /* 4 VMP_U32_S 5017 */
inline constexpr uint16_t VMP_IE_DESCRIBE_TYPE = VMP_IE_MEDIA_KIND;   /* 4 VMP_U32_S 5018, the RTSP server sends 3 */

/* ---- IE bodies ------------------------------------------------------------- */

/* IE 504: audio parameters from the media driver or the camera side,
 * carried unchanged. */
struct __attribute__((packed)) VMP_AUDIO_SETUP_S {
    uint32_t u32AudioParam; /* 0 */
    uint8_t u8AudioParam;   /* 4 */
    uint8_t au8Reserved[7]; /* 5 */
};
static_assert(sizeof(VMP_AUDIO_SETUP_S) == 12);

/* IE 583: a talk-capable audio resource. */
struct __attribute__((packed)) VMP_TALK_RES_S {
    VMP_RES_CODE_S stResCode; /* 0 */
    uint8_t au8Reserved[8];   /* 8 */
};
static_assert(sizeof(VMP_TALK_RES_S) == 16);

/* IE 626 in a live answer: one track of the stream, from its four
 * description bytes (IE 5008 bytes 2056..2059 for a camera channel): value
 * byte 2 and kind byte 0 when byte 0 is not 0, then value byte 3 and kind
 * byte 1 when byte 1 is not 0; u16PayloadType takes the value, u16EncodeType
 * the kind. */

/* IE 770: audio input setting handed to the media driver. */
struct __attribute__((packed)) VMP_AUDIO_IO_PARAM_S {
    uint32_t u32Param; /* 0 */
};
static_assert(sizeof(VMP_AUDIO_IO_PARAM_S) == 4);

/* ---- Messages -------------------------------------------------------------- */

/* 100: IE 2, IE 5, IE 501 (the client's address), IE 502, IE 503; answer
 * IE 501 (the recorder's, with the HTTP port), IE 3, IE 573 and 0 to 2
 * IE 626. */
struct VMP_MEDIA_START_LIVE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_MEDIA_ADDR_S> stMediaAddr;
    VMP_IE_ONE<VMP_U32_S> stTransProtocol;
    VMP_IE_ONE<VMP_U32_S> stStreamIndex;
    VMP_IE_ONE<VMP_MEDIA_ADDR_S> stRspMediaAddr;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_ONE<VMP_STREAM_SESSION_S> stSession;
    VMP_IE_RUN<VMP_MULTICAST_TRACK_S> stTrack;
};
VMP_MSG_DECL(VMP_CreateMediaStartLiveMsg, VMP_MEDIA_START_LIVE_MSG_S);

/* 101: IE 2, IE 5, IE 10, IE 503; answer IE 3. */
struct VMP_MEDIA_START_LIVE_FOR_MMI_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stLocalOutput;
    VMP_IE_ONE<VMP_U32_S> stStreamIndex;
    VMP_IE_ONE<VMP_U32_S> stHandle;
};
VMP_MSG_DECL(VMP_CreateMediaStartLiveForMmiMsg, VMP_MEDIA_START_LIVE_FOR_MMI_MSG_S);

/* 102: IE 2 when flagged 1, IE 3; no answer IE. */
struct VMP_MEDIA_STOP_LIVE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_OPT<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
};
VMP_MSG_DECL(VMP_CreateMediaStopLiveMsg, VMP_MEDIA_STOP_LIVE_MSG_S);

/* 103, in this order: IE 2, the two audio resources (IE 5), the media
 * addresses of the two directions (IE 501), IE 502; answer in this order
 * IE 3, two IE 501, two IE 504, then the IE 573 run. */
struct VMP_MEDIA_START_TALK_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_REP<VMP_RES_CODE_S, 2> stResCode;
    VMP_IE_REP<VMP_MEDIA_ADDR_S, 2> stMediaAddr;
    VMP_IE_ONE<VMP_U32_S> stTransProtocol;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_REP<VMP_MEDIA_ADDR_S, 2> stRspMediaAddr;
    VMP_IE_REP<VMP_AUDIO_SETUP_S, 2> stAudioSetup;
    VMP_IE_RUN<VMP_STREAM_SESSION_S> stSession;
};
VMP_MSG_DECL(VMP_CreateMediaStartTalkMsg, VMP_MEDIA_START_TALK_MSG_S);

/* 104, in this order: IE 2, four IE 5 (the third and fourth in place of the
 * media addresses), IE 502; answer IE 3. */
struct VMP_MEDIA_START_TALK4MMI_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_REP<VMP_RES_CODE_S, 4> stResCode;
    VMP_IE_ONE<VMP_U32_S> stTransProtocol;
    VMP_IE_ONE<VMP_U32_S> stHandle;
};
VMP_MSG_DECL(VMP_CreateMediaStartTalk4MMIMsg, VMP_MEDIA_START_TALK4MMI_MSG_S);

/* 105, in this order: IE 2, IE 3; no answer IE. */
struct VMP_MEDIA_STOP_TALK_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
};
VMP_MSG_DECL(VMP_CreateMediaStopTalkMsg, VMP_MEDIA_STOP_TALK_MSG_S);

/* 505: IE 2 (taken only as the first IE; never fails); answer the talk
 * resources (IE 583). */
struct VMP_MEDIA_QRY_TALKLIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_TALK_RES_S> stTalkRes;
};
VMP_MSG_DECL(VMP_CreateMediaQryTalklistMsg, VMP_MEDIA_QRY_TALKLIST_MSG_S);

/* 748: IE 2, IE 5 when flagged 1 and IE 8 with it, IE 770 when flagged 1;
 * no answer IE. */
struct VMP_AUDIO_IN_PARAM_SET_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_OPT<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_OPT<VMP_AUDIO_IO_PARAM_S> stAudioParam;
};
VMP_MSG_DECL(VMP_CreateAudioInParamSetMsg, VMP_AUDIO_IN_PARAM_SET_MSG_S);

/* 750: as 748 with IE 10 (the audio output) beside IE 8, then IE 821. */
struct VMP_AUDIO_OUT_PARAM_SET_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_OPT<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_U32_S> stLocalOutput;
    VMP_IE_OPT<VMP_AUDIO_IO_PARAM_S> stAudioParam;
    VMP_IE_ONE<VMP_AUDIO_OUT_PARAM_S> stOutParam;
};
VMP_MSG_DECL(VMP_CreateAudioOutParamSetMsg, VMP_AUDIO_OUT_PARAM_SET_MSG_S);

/* 1715: IE 5, IE 503; no answer IE. */
struct VMP_FORCE_IFRAME_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stStreamIndex;
};
VMP_MSG_DECL(VMP_CreateForceIframeMsg, VMP_FORCE_IFRAME_MSG_S);

/* 10007 (RTSP server to media) and 10046 (media to the camera worker):
 * IE 2, IE 5, IE 503, IE 5018, IE 8 (1 the talk, 0 the live stream);
 * answer IE 5008 and IE 504 when flagged 1. */
struct VMP_MEDIA_DESCRIBE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stStreamIndex;
    VMP_IE_ONE<VMP_U32_S> stDescribeType;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_MEDIA_DESC_S> stMediaDesc;
    VMP_IE_OPT<VMP_AUDIO_SETUP_S> stAudioSetup;
};
VMP_MSG_DECL(VMP_CreateMediaDescribeMsg, VMP_MEDIA_DESCRIBE_MSG_S);

/* 10008: IE 2, IE 5, IE 502, IE 503, IE 501 (the client's RTP address),
 * IE 5016, IE 5017; answer IE 501 (the server's RTP port), IE 3, IE 573. */
struct VMP_MEDIA_SETUP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stTransProtocol;
    VMP_IE_ONE<VMP_U32_S> stStreamIndex;
    VMP_IE_ONE<VMP_MEDIA_ADDR_S> stMediaAddr;
    VMP_IE_ONE<VMP_U32_S> stRtspParam;
    VMP_IE_ONE<VMP_U32_S> stRtspTrack;
    VMP_IE_ONE<VMP_MEDIA_ADDR_S> stRspMediaAddr;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_ONE<VMP_STREAM_SESSION_S> stSession;
};
VMP_MSG_DECL(VMP_CreateMediaSetupMsg, VMP_MEDIA_SETUP_MSG_S);

/* 10009 and 10010: IE 2, then the IE 5017 and IE 3 runs of one count;
 * runs of unequal length decode as count 0. No answer IE. */
struct VMP_MEDIA_PLAY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_U32_S> stRtspTrack;
    VMP_IE_RUN<VMP_U32_S> stHandle;
};
struct VMP_MEDIA_STOP_MSG_S : VMP_MEDIA_PLAY_MSG_S {};
VMP_MSG_DECL(VMP_CreateMediaPlayMsg, VMP_MEDIA_PLAY_MSG_S);
VMP_MSG_DECL(VMP_CreateMediaStopMsg, VMP_MEDIA_STOP_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_LIVE(X)                        \
    X(VMP_CreateMediaStartLiveMsg)              \
    X(VMP_CreateMediaStartLiveForMmiMsg)        \
    X(VMP_CreateMediaStopLiveMsg)               \
    X(VMP_CreateMediaStartTalkMsg)              \
    X(VMP_CreateMediaStartTalk4MMIMsg)          \
    X(VMP_CreateMediaStopTalkMsg)               \
    X(VMP_CreateMediaQryTalklistMsg)            \
    X(VMP_CreateAudioInParamSetMsg)             \
    X(VMP_CreateAudioOutParamSetMsg)            \
    X(VMP_CreateForceIframeMsg)                 \
    X(VMP_CreateMediaDescribeMsg)               \
    X(VMP_CreateMediaSetupMsg)                  \
    X(VMP_CreateMediaPlayMsg)                   \
    X(VMP_CreateMediaStopMsg)

#endif
