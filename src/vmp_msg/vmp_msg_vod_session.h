/*
 * Playback session messages: open, steer and close playback sessions of
 * recorded video for remote clients, the local GUI (the "mmi" messages), the
 * recorder's RTSP server and its GB/T 28181 device side, group sessions that
 * play several channels in step, and the playback notification that "vod"
 * sends to the client gateway. "vod" handles every request and answers it
 * with a response of the same command.
 *
 * A session is named by the 32-bit id of IE 3 in the opening answer and in
 * every later request. Requests made inside the recorder carry IE 2 with
 * login id VMP_LOGIN_ID_INNER.
 *
 * Decoders: IEs marked "(seq)" below stand in order from the first IE of the
 * message, each right after the one before; another type there is refused
 * with 102 and a message that ends early gives the platform's code. Other
 * IEs are found anywhere, and IEs of other types are ignored. Encoders add
 * the IEs in the order listed and return the platform's code for a failed
 * add (100 for an add without an element).
 */
#ifndef NVR_VMP_MSG_VMP_MSG_VOD_SESSION_H
#define NVR_VMP_MSG_VMP_MSG_VOD_SESSION_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_vod_ie.h"

/* ---- Command ids ------------------------------------------------------------ */

inline constexpr uint16_t VMP_MSG_VOD_OPEN = 202;
inline constexpr uint16_t VMP_MSG_VOD_OPEN_MMI = 203;
inline constexpr uint16_t VMP_MSG_VOD_PLAY = 204;
inline constexpr uint16_t VMP_MSG_VOD_CLOSE = 205;
inline constexpr uint16_t VMP_MSG_VOD_GET_PLAYSTATUS = 206;
inline constexpr uint16_t VMP_MSG_VOD_NOTIFY_EXCEPTION = 207;
inline constexpr uint16_t VMP_MSG_VOD_JOIN = 208;
inline constexpr uint16_t VMP_MSG_VOD_JOIN_MMI = 209;
inline constexpr uint16_t VMP_MSG_VOD_LEAVE = 210;
inline constexpr uint16_t VMP_MSG_VOD_OPEN_EX_FILE_MMI = 223;
inline constexpr uint16_t VMP_MSG_VOD_OPEN_MMI_BY_INTG = 227;
inline constexpr uint16_t VMP_MSG_VOD_GROUP_OPEN = 228;
inline constexpr uint16_t VMP_MSG_VOD_GROUP_RESTORE = 229;
inline constexpr uint16_t VMP_MSG_VOD_OPEN_NET_BY_INTG = 230;
inline constexpr uint16_t VMP_MSG_VOD_DESCRIBE = 10400;
inline constexpr uint16_t VMP_MSG_VOD_SETUP = 10401;

/* ---- Messages ----------------------------------------------------------------- */

/* 202: request 2, 5, 501, 510 (seq), then optional 629, 502 (absent: TCP),
 * 728 (absent: 3), 729 (absent: 2), 730 (1: download), 737, 5039 (absent:
 * 0), 632 (3: GB/T 28181). Response 3, 501, 573 (seq), 731 when the request
 * had IE 730 = 1. */
struct VMP_VOD_OPEN_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_MEDIA_ADDR_S> stClientAddr;
    VMP_IE_ONE<VMP_RECORD_FILE_S> stRecordFile;
    VMP_IE_OPT<VMP_U32_S> stStorType;
    VMP_IE_OPT<VMP_U32_S> stTransport;
    VMP_IE_OPT<VMP_U32_S> stEncType;
    VMP_IE_OPT<VMP_U32_S> stStreamPrefix;
    VMP_IE_OPT<VMP_U32_S> stDownload;
    VMP_IE_OPT<VMP_U32_S> stSsrc;
    VMP_IE_OPT<VMP_U32_S> stLinkMode;
    VMP_IE_OPT<VMP_U32_S> stProtocol;
    VMP_IE_ONE<VMP_U32_S> stRspHandle;
    VMP_IE_ONE<VMP_MEDIA_ADDR_S> stRspMediaAddr;
    VMP_IE_ONE<VMP_STREAM_SESSION_S> stRspSession;
    VMP_IE_OPT<VMP_FILE_SIZE_S> stRspFileSize;
};
VMP_MSG_DECL(VMP_CreateVodOpenMsg, VMP_VOD_OPEN_MSG_S);

/* 203: request 2 (optional: without it the right check is skipped), 5, 10,
 * 510, 629 (optional), 762; a missing required IE decodes as 102. Response 3
 * (seq). */
struct VMP_VOD_OPEN_MMI_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_OPT<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stDecodePoint;
    VMP_IE_ONE<VMP_RECORD_FILE_S> stRecordFile;
    VMP_IE_OPT<VMP_U32_S> stStorType;
    VMP_IE_ONE<VMP_U32_S> stAbilityExempt;
    VMP_IE_ONE<VMP_U32_S> stRspHandle;
};
VMP_MSG_DECL(VMP_CreateVodOpenMmiMsg, VMP_VOD_OPEN_MMI_MSG_S);

/* 204: request 2, 3, 511 (seq); 678 optional and recognised only as the IE
 * right after 511 (elsewhere it is ignored); 765 and 899 optional. Response
 * 3 optional: the session id, present on success. */
struct VMP_VOD_PLAY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_ONE<VMP_PLAY_CTRL_S> stPlayCtrl;
    VMP_IE_OPT<VMP_U32_S> stPlayRef;
    VMP_IE_OPT<VMP_U32_S> stPlayEnd;
    VMP_IE_OPT<VMP_VOD_POS_DISPLAY_S> stPosDisplay;
    VMP_IE_OPT<VMP_U32_S> stRspHandle;
};
VMP_MSG_DECL(VMP_CreateVodPlayMsg, VMP_VOD_PLAY_MSG_S);

/* 205: request 2, 3 (seq): the session to close. */
struct VMP_VOD_CLOSE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
};
VMP_MSG_DECL(VMP_CreateVodCloseMsg, VMP_VOD_CLOSE_MSG_S);

/* 206: request 2, 3 (seq). Response 3, 511 (seq): the session, its current
 * play time and play command code. */
struct VMP_VOD_GET_PLAYSTATUS_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_ONE<VMP_U32_S> stRspHandle;
    VMP_IE_ONE<VMP_PLAY_CTRL_S> stRspPlayCtrl;
};
VMP_MSG_DECL(VMP_CreateVodGetPlaystatusMsg, VMP_VOD_GET_PLAYSTATUS_MSG_S);

/* 207, a notification of "vod" to the gateway: 3 (session or backup), 5 (the
 * channel; all zero for a backup), 505 (VMP_VOD_EXCEPTION_E). */
struct VMP_VOD_NOTIFY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_DEV_STATUS_S> stException;
};
VMP_MSG_DECL(VMP_CreateVodNotifyMsg, VMP_VOD_NOTIFY_MSG_S);

/* 208: request 2, 5, 501, 3 (seq: the group session), 629 and 728 optional.
 * Response 501, 573 (seq). */
struct VMP_VOD_JOIN_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_MEDIA_ADDR_S> stClientAddr;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_OPT<VMP_U32_S> stStorType;
    VMP_IE_OPT<VMP_U32_S> stEncType;
    VMP_IE_ONE<VMP_MEDIA_ADDR_S> stRspMediaAddr;
    VMP_IE_ONE<VMP_STREAM_SESSION_S> stRspSession;
};
VMP_MSG_DECL(VMP_CreateVodJoinMsg, VMP_VOD_JOIN_MSG_S);

/* 209: request 2 (optional), 5, 10, 3 (the group session), 629 (optional);
 * a missing required IE decodes as 102. */
struct VMP_VOD_JOIN_MMI_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_OPT<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stDecodePoint;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_OPT<VMP_U32_S> stStorType;
};
VMP_MSG_DECL(VMP_CreateVodJoinMmiMsg, VMP_VOD_JOIN_MMI_MSG_S);

/* 210: request 2, 5 (the channel to take out), 3 (the group session), seq. */
struct VMP_VOD_LEAVE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stHandle;
};
VMP_MSG_DECL(VMP_CreateVodLeaveMsg, VMP_VOD_LEAVE_MSG_S);

/* 223: request 2, 10, 603 (the external file); a missing IE decodes as 102.
 * Response 3, 4 (10000 and 10000 plus the file's duration). */
struct VMP_VOD_OPEN_EX_FILE_MMI_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stDecodePoint;
    VMP_IE_ONE<VMP_FILE_PATH_EX_S> stFilePath;
    VMP_IE_ONE<VMP_U32_S> stRspHandle;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stRspTimeRange;
};
VMP_MSG_DECL(VMP_CreateVodOpenExFileMmiMsg, VMP_VOD_OPEN_EX_FILE_MMI_MSG_S);

/* 227: request 2, 5, 10, 4 (the span). Response 3. */
struct VMP_VOD_OPEN_MMI_BY_INTG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stDecodePoint;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_ONE<VMP_U32_S> stRspHandle;
};
VMP_MSG_DECL(VMP_CreateVodOpenMmiByIntgMsg, VMP_VOD_OPEN_MMI_BY_INTG_MSG_S);

/* 228: request 2. Response 3: the new group session. */
struct VMP_VOD_GROUP_OPEN_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stRspHandle;
};
VMP_MSG_DECL(VMP_CreateVodGroupOpenMsg, VMP_VOD_GROUP_OPEN_MSG_S);

/* 229: request 2, 3: the group session to resume. */
struct VMP_VOD_GROUP_RESTORE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
};
VMP_MSG_DECL(VMP_CreateVodGroupRestoreMsg, VMP_VOD_GROUP_RESTORE_MSG_S);

/* 230: request 2, 5, 4, 501, then optional IE_FD, 502 and 728. Response 3,
 * 501, 573 (seq). */
struct VMP_VOD_OPEN_NET_BY_INTG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_ONE<VMP_MEDIA_ADDR_S> stClientAddr;
    VMP_IE_OPT<VMP_U32_S> stFd;
    VMP_IE_OPT<VMP_U32_S> stTransport;
    VMP_IE_OPT<VMP_U32_S> stEncType;
    VMP_IE_ONE<VMP_U32_S> stRspHandle;
    VMP_IE_ONE<VMP_MEDIA_ADDR_S> stRspMediaAddr;
    VMP_IE_ONE<VMP_STREAM_SESSION_S> stRspSession;
};
VMP_MSG_DECL(VMP_CreateVodOpenNetByIntgMsg, VMP_VOD_OPEN_NET_BY_INTG_MSG_S);

/* 10400: request 2, 5, 5018, 4, then 860 optional; a missing required IE
 * decodes as 101. Response 5008 (absent: 101). */
struct VMP_VOD_DESCRIBE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stMediaKind;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_OPT<VMP_HA_HOST_ID_S> stHaHost;
    VMP_IE_ONE<VMP_MEDIA_DESC_S> stRspMediaDesc;
};
VMP_MSG_DECL(VMP_CreateVodDescribeMsg, VMP_VOD_DESCRIBE_MSG_S);

/* 10401: request 2, 5, 502, 501, 510, IE_FD, 5017, then optional 3 (a further
 * track of an existing session), 860, 885, 884; a missing required IE
 * decodes as 101. Response 3, 501, 573 (absent: 101). */
struct VMP_VOD_SETUP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stTransport;
    VMP_IE_ONE<VMP_MEDIA_ADDR_S> stClientAddr;
    VMP_IE_ONE<VMP_RECORD_FILE_S> stRecordFile;
    VMP_IE_ONE<VMP_U32_S> stFd;
    VMP_IE_ONE<VMP_U32_S> stVodType;
    VMP_IE_OPT<VMP_U32_S> stHandle;
    VMP_IE_OPT<VMP_HA_HOST_ID_S> stHaHost;
    VMP_IE_OPT<VMP_RECORD_TYPE_MASK_S> stTypeMask;
    VMP_IE_OPT<VMP_U32_S> stTypeRelation;
    VMP_IE_ONE<VMP_U32_S> stRspHandle;
    VMP_IE_ONE<VMP_MEDIA_ADDR_S> stRspMediaAddr;
    VMP_IE_ONE<VMP_STREAM_SESSION_S> stRspSession;
};
VMP_MSG_DECL(VMP_CreateVodSetupMsg, VMP_VOD_SETUP_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_VOD_SESSION(X)          \
    X(VMP_CreateVodOpenMsg)              \
    X(VMP_CreateVodOpenMmiMsg)           \
    X(VMP_CreateVodPlayMsg)              \
    X(VMP_CreateVodCloseMsg)             \
    X(VMP_CreateVodGetPlaystatusMsg)     \
    X(VMP_CreateVodNotifyMsg)            \
    X(VMP_CreateVodJoinMsg)              \
    X(VMP_CreateVodJoinMmiMsg)           \
    X(VMP_CreateVodLeaveMsg)             \
    X(VMP_CreateVodOpenExFileMmiMsg)     \
    X(VMP_CreateVodOpenMmiByIntgMsg)     \
    X(VMP_CreateVodGroupOpenMsg)         \
    X(VMP_CreateVodGroupRestoreMsg)      \
    X(VMP_CreateVodOpenNetByIntgMsg)     \
    X(VMP_CreateVodDescribeMsg)          \
    X(VMP_CreateVodSetupMsg)

#endif
