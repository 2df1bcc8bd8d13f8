/*
 * Camera stream and back-fill messages: the media module's requests to the
 * camera side to set up, start and release a camera's live stream and
 * talk, to set up its audio stream or audio back channel and to take a
 * camera offline; and the messages of automatic network replenishment
 * ("anr"), which fills recording gaps from a camera's own recordings.
 *
 * Answers come back asynchronously to the media module, which takes them in
 * with the codec of the same command, the received message standing in for
 * the object's response. The optional IE 861 marks a stream of a
 * hot-standby peer.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_IPC_STREAM_H
#define NVR_VMP_MSG_VMP_MSG_IPC_STREAM_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_hot_standby.h"
#include "src/vmp_msg/vmp_msg_ipc_add.h"
#include "src/vmp_msg/vmp_msg_live.h"
#include "src/vmp_msg/vmp_msg_vod_ie.h"

/* ---- Command ids ---------------------------------------------------------- */

inline constexpr uint16_t VMP_MSG_MEDIA_SETUP_FOR_IPC = 10001;
inline constexpr uint16_t VMP_MSG_MEDIA_START_FOR_IPC = 10002;
inline constexpr uint16_t VMP_MSG_MEDIA_RELEASE_FOR_IPC = 10003;
inline constexpr uint16_t VMP_MSG_MEDIA_SETUP_TALK_FOR_IPC = 10004;
inline constexpr uint16_t VMP_MSG_MEDIA_START_TALK_FOR_IPC = 10005;
inline constexpr uint16_t VMP_MSG_MEDIA_RELEASE_TALK_FOR_IPC = 10006;
inline constexpr uint16_t VMP_MSG_MEDIA_SETUP_AUDIO_FOR_IPC = 10050;
inline constexpr uint16_t VMP_MSG_MEDIA_SETUP_BACKCHL_FOR_IPC = 10051;
inline constexpr uint16_t VMP_MSG_MEDIA_KICKOFF_FOR_IPC = 10103;
inline constexpr uint16_t VMP_MSG_ANR_STOR_CTRL_INNER = 11023;
inline constexpr uint16_t VMP_MSG_ANR_MEDIA_CTRL_INNER = 11024;
inline constexpr uint16_t VMP_MSG_ANR_QUERY_REC_INNER = 11025;
inline constexpr uint16_t VMP_MSG_ANNOUNCE_INFO_INNER = 11026;
inline constexpr uint16_t VMP_MSG_PLAY_SPEED_FWD_INNER = 11043;

/* ---- IE types -------------------------------------------------------------- */

/* IE 510 is the playback messages' record file (vmp_msg_vod_ie.h): here a
 * recording found on the camera, its three words carried unchanged. */
inline constexpr uint16_t VMP_IE_REMOTE_RECORD = VMP_IE_RECORD_FILE; /* 76 VMP_RECORD_FILE_S */
inline constexpr uint16_t VMP_IE_STREAM_NODE = 5001;     /* 12 VMP_STREAM_NODE_S */
inline constexpr uint16_t VMP_IE_ANR_STOR_CTRL = 5026;   /* 8 VMP_ANR_STOR_CTRL_S */
inline constexpr uint16_t VMP_IE_ANR_MEDIA_OP = 5027;    /* 4 VMP_ANR_MEDIA_OP_S */
inline constexpr uint16_t VMP_IE_ANNOUNCE_STATE = 5028;  /* 4 VMP_ANNOUNCE_STATE_S */
inline constexpr uint16_t VMP_IE_PLAY_SPEED = 5035;      /* 4 VMP_PLAY_SPEED_S */

/* ---- IE bodies ------------------------------------------------------------- */

/* IE 5001: the media stream node, numbered from the process-wide stream
 * sequence number. */
struct __attribute__((packed)) VMP_STREAM_NODE_S {
    uint32_t u32Reserved; /* 0 */
    uint32_t u32NodeLow;  /* 4 low word of the 64-bit number */
    uint32_t u32NodeHigh; /* 8 */
};
static_assert(sizeof(VMP_STREAM_NODE_S) == 12);

/* IE 5026: a back-fill recording stream operation for the storage module. */
struct __attribute__((packed)) VMP_ANR_STOR_CTRL_S {
    uint32_t u32StreamParam; /* 0 */
    uint8_t u8Op;            /* 4 0 start (setting the stream up first), 1 stop, 2 delete */
    uint8_t au8Reserved[3];  /* 5 */
};
static_assert(sizeof(VMP_ANR_STOR_CTRL_S) == 8);

/* IE 5027: an operation on the channel's back-fill stream. */
struct __attribute__((packed)) VMP_ANR_MEDIA_OP_S {
    uint8_t u8Op;           /* 0 0 start, 1 stop, 2 delete (others refused with 102) */
    uint8_t au8Reserved[3]; /* 1 */
};
static_assert(sizeof(VMP_ANR_MEDIA_OP_S) == 4);

/* IE 5028: the back-fill module treats 0 and any other value apart. */
struct __attribute__((packed)) VMP_ANNOUNCE_STATE_S {
    uint32_t u32State; /* 0 */
};
static_assert(sizeof(VMP_ANNOUNCE_STATE_S) == 4);

/* IE 5035: the play speed of the back-fill replay. */
struct __attribute__((packed)) VMP_PLAY_SPEED_S {
    uint32_t u32Speed; /* 0 */
};
static_assert(sizeof(VMP_PLAY_SPEED_S) == 4);

/* ---- Messages -------------------------------------------------------------- */

/* 10001 (also the wrapper of the answers to 10002): IE 5, IE 503, IE 5001,
 * IE 502, IE 3, the delivery address (IE 501, one entry), IE 8 (audio flag),
 * IE 861 when flagged; answer the camera-side addresses (IE 501) and
 * IE 5008. */
struct VMP_MEDIA_SETUP_FOR_IPC_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stStreamIndex;
    VMP_IE_ONE<VMP_STREAM_NODE_S> stStreamNode;
    VMP_IE_ONE<VMP_U32_S> stTransProtocol;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_RUN<VMP_MEDIA_ADDR_S> stMediaAddr;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_OPT<VMP_HA_SERV_ID_S> stServId;
    VMP_IE_RUN<VMP_MEDIA_ADDR_S> stRspMediaAddr;
    VMP_IE_ONE<VMP_MEDIA_DESC_S> stMediaDesc;
};
VMP_MSG_DECL(VMP_CreateMediaSetupForIpcMsg, VMP_MEDIA_SETUP_FOR_IPC_MSG_S);

/* 10002: IE 5, IE 3, IE 4 (only for the back-fill replay stream) and IE 861
 * when flagged; no answer IE. */
struct VMP_MEDIA_START_FOR_IPC_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_OPT<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_OPT<VMP_HA_SERV_ID_S> stServId;
};
VMP_MSG_DECL(VMP_CreateMediaStartForIpcMsg, VMP_MEDIA_START_FOR_IPC_MSG_S);

/* 10003: IE 5, IE 3, IE 861 when flagged; no answer IE. */
struct VMP_MEDIA_RELEASE_FOR_IPC_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_OPT<VMP_HA_SERV_ID_S> stServId;
};
VMP_MSG_DECL(VMP_CreateMediaReleaseForIpcMsg, VMP_MEDIA_RELEASE_FOR_IPC_MSG_S);

/* 10004: pairs of IE 5, IE 5001 and IE 501 (the first of a pair for one
 * audio stream of the talk, the second, right after it, for the other),
 * IE 502 between them, IE 3 last; answer two IE 501, two IE 504. */
struct VMP_MEDIA_SETUP_TALK_FOR_IPC_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_REP<VMP_RES_CODE_S, 2> stResCode;
    VMP_IE_REP<VMP_STREAM_NODE_S, 2> stStreamNode;
    VMP_IE_ONE<VMP_U32_S> stTransProtocol;
    VMP_IE_REP<VMP_MEDIA_ADDR_S, 2> stMediaAddr;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_REP<VMP_MEDIA_ADDR_S, 2> stRspMediaAddr;
    VMP_IE_REP<VMP_AUDIO_SETUP_S, 2> stAudioSetup;
};
VMP_MSG_DECL(VMP_CreateMediaSetupTalkForIpcMsg, VMP_MEDIA_SETUP_TALK_FOR_IPC_MSG_S);

/* 10005 and 10006: IE 5, IE 3; no answer IE. */
struct VMP_MEDIA_TALK_FOR_IPC_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stHandle;
};
struct VMP_MEDIA_START_TALK_FOR_IPC_MSG_S : VMP_MEDIA_TALK_FOR_IPC_MSG_S {};
struct VMP_MEDIA_RELEASE_TALK_FOR_IPC_MSG_S : VMP_MEDIA_TALK_FOR_IPC_MSG_S {};
VMP_MSG_DECL(VMP_CreateMediaStartTalkForIpcMsg, VMP_MEDIA_START_TALK_FOR_IPC_MSG_S);
VMP_MSG_DECL(VMP_CreateMediaReleaseTalkForIpcMsg, VMP_MEDIA_RELEASE_TALK_FOR_IPC_MSG_S);

/* 10050 (audio stream) and 10051 (audio back channel): IE 5, IE 5001,
 * IE 502, IE 501, IE 3; answer IE 501, IE 504. */
struct VMP_MEDIA_SETUP_AUDIO_FOR_IPC_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_STREAM_NODE_S> stStreamNode;
    VMP_IE_ONE<VMP_U32_S> stTransProtocol;
    VMP_IE_ONE<VMP_MEDIA_ADDR_S> stMediaAddr;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_ONE<VMP_MEDIA_ADDR_S> stRspMediaAddr;
    VMP_IE_ONE<VMP_AUDIO_SETUP_S> stAudioSetup;
};
struct VMP_MEDIA_SETUP_BACKCHL_FOR_IPC_MSG_S : VMP_MEDIA_SETUP_AUDIO_FOR_IPC_MSG_S {};
VMP_MSG_DECL(VMP_CreateMediaSetupAudioForIpcMsg, VMP_MEDIA_SETUP_AUDIO_FOR_IPC_MSG_S);
VMP_MSG_DECL(VMP_CreateMediaSetupBackchlForIpcMsg, VMP_MEDIA_SETUP_BACKCHL_FOR_IPC_MSG_S);

/* 10103: IE 5, IE 5003 (the state to give the camera), IE 861 when
 * flagged; no answer IE (its answers are not taken in). */
struct VMP_MEDIA_KICKOFF_FOR_IPC_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_CHL_STATUS_S> stChlStatus;
    VMP_IE_OPT<VMP_HA_SERV_ID_S> stServId;
};
VMP_MSG_DECL(VMP_CreateMediaKickoffForIpcMsg, VMP_MEDIA_KICKOFF_FOR_IPC_MSG_S);

/* 11023: IE 5, IE 5026; no answer IE. */
struct VMP_ANR_STOR_CTRL_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_ANR_STOR_CTRL_S> stStorCtrl;
};
VMP_MSG_DECL(VMP_CreateAnrStorCtrlInnerMsg, VMP_ANR_STOR_CTRL_INNER_MSG_S);

/* 11024: IE 5, IE 5027, IE 4 (the gap), IE 861 when flagged; no answer IE. */
struct VMP_ANR_MEDIA_CTRL_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_ANR_MEDIA_OP_S> stMediaOp;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_OPT<VMP_HA_SERV_ID_S> stServId;
};
VMP_MSG_DECL(VMP_CreateAnrMediaCtrlInnerMsg, VMP_ANR_MEDIA_CTRL_INNER_MSG_S);

/* 11025: IE 5, IE 4 (the gap), IE 861 and IE 860 when flagged (together in
 * hot-standby mode); answer the camera's recordings (IE 510). */
struct VMP_ANR_QUERY_REC_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_OPT<VMP_HA_SERV_ID_S> stServId;
    VMP_IE_OPT<VMP_HA_HOST_ID_S> stHostId;
    VMP_IE_RUN<VMP_RECORD_FILE_S> stRecord;
};
VMP_MSG_DECL(VMP_CreateAnrQueryRecInnerMsg, VMP_ANR_QUERY_REC_INNER_MSG_S);

/* 11026: IE 5, IE 5028; no answer IE. */
struct VMP_ANNOUNCE_INFO_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_ANNOUNCE_STATE_S> stAnnounce;
};
VMP_MSG_DECL(VMP_CreateAnnounceInfoInnerMsg, VMP_ANNOUNCE_INFO_INNER_MSG_S);

/* 11043: IE 5, IE 3, IE 5035; no answer IE. */
struct VMP_PLAY_SPEED_FWD_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_ONE<VMP_PLAY_SPEED_S> stSpeed;
};
VMP_MSG_DECL(VMP_CreatePlaySpeedFwdInnMsg, VMP_PLAY_SPEED_FWD_INNER_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_IPC_STREAM(X)                  \
    X(VMP_CreateMediaSetupForIpcMsg)            \
    X(VMP_CreateMediaStartForIpcMsg)            \
    X(VMP_CreateMediaReleaseForIpcMsg)          \
    X(VMP_CreateMediaSetupTalkForIpcMsg)        \
    X(VMP_CreateMediaStartTalkForIpcMsg)        \
    X(VMP_CreateMediaReleaseTalkForIpcMsg)      \
    X(VMP_CreateMediaSetupAudioForIpcMsg)       \
    X(VMP_CreateMediaSetupBackchlForIpcMsg)     \
    X(VMP_CreateMediaKickoffForIpcMsg)          \
    X(VMP_CreateAnrStorCtrlInnerMsg)            \
    X(VMP_CreateAnrMediaCtrlInnerMsg)           \
    X(VMP_CreateAnrQueryRecInnerMsg)            \
    X(VMP_CreateAnnounceInfoInnerMsg)           \
    X(VMP_CreatePlaySpeedFwdInnMsg)

#endif
