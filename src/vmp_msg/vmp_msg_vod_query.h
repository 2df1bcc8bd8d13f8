/*
 * Playback query, lock, tag and backup messages: record search by month,
 * time, smart rule and file, locks of record files, record tags, recorded
 * events, backups and RTSP replay URLs, handled by "vod"; and the inner
 * query of the network-replenishment function ("anr") for the begin of a
 * channel's running alarm recording, handled by "stor". Each request is
 * answered with a response of the same command.
 *
 * Decoders: "(seq)" IEs stand in order from the first IE (another type
 * there: 102); other IEs are found anywhere. Runs (×n) are counted by type;
 * a run marked "at least one" fails the decoding when it is absent. Runs
 * that belong together share one count, and a decoder never counts past the
 * shortest of them. Encoders stop at the first IE that cannot be added:
 * 100, or the platform's code where the codec logs.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_VOD_QUERY_H
#define NVR_VMP_MSG_VMP_MSG_VOD_QUERY_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_vod_ie.h"

/* ---- Command ids ------------------------------------------------------------ */

inline constexpr uint16_t VMP_MSG_VOD_QRY_MONTH = 200;
inline constexpr uint16_t VMP_MSG_VOD_QRY = 201;
inline constexpr uint16_t VMP_MSG_VOD_QRY_LOCK_FILE = 211;
inline constexpr uint16_t VMP_MSG_VOD_SET_LOCK_FILE = 212;
inline constexpr uint16_t VMP_MSG_VOD_QRY_FILE_INFO = 213;
inline constexpr uint16_t VMP_MSG_VOD_QRY_TIME_RANGE = 214;
inline constexpr uint16_t VMP_MSG_VOD_BACKUP = 215;
inline constexpr uint16_t VMP_MSG_VOD_TAG_ADD = 218;
inline constexpr uint16_t VMP_MSG_VOD_TAG_DEL = 219;
inline constexpr uint16_t VMP_MSG_VOD_TAG_CFG = 220;
inline constexpr uint16_t VMP_MSG_VOD_TAG_QRY = 221;
inline constexpr uint16_t VMP_MSG_VOD_EVENT_RECORD_QRY = 222;
inline constexpr uint16_t VMP_MSG_VOD_LOCK_BY_FILE_NAME = 224;
inline constexpr uint16_t VMP_MSG_VOD_LOCK_BY_TIME = 225;
inline constexpr uint16_t VMP_MSG_VOD_QRY_MMI_BY_INTG = 226;
inline constexpr uint16_t VMP_MSG_VOD_GET_REPLAY_URL = 231;
inline constexpr uint16_t VMP_MSG_QRY_ALARM_BEGIN_TIME_INNER = 11029;

/* Handler limits of the lists (the codecs keep what the message holds). */
#define VMP_VOD_QRY_CHL_MAX 128u    /* channels a search uses */
#define VMP_VOD_QRY_DAY_MAX 48u     /* spans of a month query that are used */
#define VMP_VOD_QRY_RESULT_MAX 2000u /* segments or spans an answer carries */

/* ---- Messages ----------------------------------------------------------------- */

/* 200: request 2 (seq: the first IE), 5 ×n (at least one), 4 ×n (at least
 * one, one span per day), 629 optional. Response 506 (seq). */
struct VMP_VOD_QRY_MONTH_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_OPT<VMP_U32_S> stStorType;
    VMP_IE_ONE<VMP_MONTH_MAP_S> stRspMonthMap;
};
VMP_MSG_DECL(VMP_CreateVodQryMonthMsg, VMP_VOD_QRY_MONTH_MSG_S);

/* 201: request 2, 5 ×n (at least one), 507 ×n (none: no type filter), 4,
 * then optional 629, 3, 860, 884. Response 510 ×n and 885 ×n of one count
 * (the handler always adds both; element k of 885 is the full mask of
 * segment k); the decoder takes 885 only with 510, and an absent 885 leaves
 * the count of 510. */
struct VMP_VOD_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_U32_S> stRecordType;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_OPT<VMP_U32_S> stStorType;
    VMP_IE_OPT<VMP_U32_S> stHandle;
    VMP_IE_OPT<VMP_HA_HOST_ID_S> stHaHost;
    VMP_IE_OPT<VMP_U32_S> stTypeRelation;
    VMP_IE_RUN<VMP_RECORD_FILE_S> stRspRecordFile;
    VMP_IE_RUN<VMP_RECORD_TYPE_MASK_S> stRspTypeMask;
};
VMP_MSG_DECL(VMP_CreateVodQryMsg, VMP_VOD_QRY_MSG_S);

/* 211: request 2, 5 ×n (at least one), 4, 507 optional, 587, 588. Response
 * 589 (absent: 102), 590 ×n. */
struct VMP_VOD_QRY_LOCK_FILE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_OPT<VMP_U32_S> stRecordType;
    VMP_IE_ONE<VMP_U32_S> stLockFlag;
    VMP_IE_ONE<VMP_LOCK_PAGE_S> stLockPage;
    VMP_IE_ONE<VMP_U32_S> stRspTotal;
    VMP_IE_RUN<VMP_LOCK_FILE_S> stRspLockFile;
};
VMP_MSG_DECL(VMP_CreateVodQryLockFileMsg, VMP_VOD_QRY_LOCK_FILE_MSG_S);

/* 212: request 2, 5, 587, 585, all (seq). */
struct VMP_VOD_SET_LOCK_FILE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stLockFlag;
    VMP_IE_ONE<VMP_FILE_NAME_S> stFileName;
};
VMP_MSG_DECL(VMP_CreateVodSetLockFileMsg, VMP_VOD_SET_LOCK_FILE_MSG_S);

/* 213: request 2, 5, 585 (seq). Response 586 ×n: the file's segments. */
struct VMP_VOD_QRY_FILE_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_FILE_NAME_S> stFileName;
    VMP_IE_RUN<VMP_FILE_INFO_S> stRspFileInfo;
};
VMP_MSG_DECL(VMP_CreateVodQryFileInfoMsg, VMP_VOD_QRY_FILE_INFO_MSG_S);

/* 214: request 2, 5 ×n (at least one). Response 4 (seq): earliest begin,
 * latest end. */
struct VMP_VOD_QRY_TIME_RANGE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stRspTimeRange;
};
VMP_MSG_DECL(VMP_CreateVodQryTimeRangeMsg, VMP_VOD_QRY_TIME_RANGE_MSG_S);

/* 215: request 2, 5 ×n, 4, 507 optional, 587, 590 ×n (none: what the window
 * and filters select), 603, 766 and 899 optional. Response 3: the backup. */
struct VMP_VOD_BACKUP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_OPT<VMP_U32_S> stRecordType;
    VMP_IE_ONE<VMP_U32_S> stLockFlag;
    VMP_IE_RUN<VMP_LOCK_FILE_S> stLockFile;
    VMP_IE_ONE<VMP_FILE_PATH_EX_S> stFilePath;
    VMP_IE_OPT<VMP_U32_S> stBackupMode;
    VMP_IE_OPT<VMP_VOD_POS_DISPLAY_S> stPosDisplay;
    VMP_IE_ONE<VMP_U32_S> stRspHandle;
};
VMP_MSG_DECL(VMP_CreateVodBackupMsg, VMP_VOD_BACKUP_MSG_S);

/* 218: request 2, 658 ×n (at least one; the tag ids are ignored). Response
 * 658 ×n: the tags added, with their new ids, in request order. */
struct VMP_VOD_TAG_ADD_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_TAG_S> stTag;
    VMP_IE_RUN<VMP_TAG_S> stRspTag;
};
VMP_MSG_DECL(VMP_CreateVodTagAddMsg, VMP_VOD_TAG_ADD_MSG_S);

/* 219: request 2, 5 ×n and 657 ×n (each at least one). */
struct VMP_VOD_TAG_DEL_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_TAG_KEY_S> stTagKey;
};
VMP_MSG_DECL(VMP_CreateVodTagDelMsg, VMP_VOD_TAG_DEL_MSG_S);

/* 220: request 2, 658 (channel, tag id, new name). */
struct VMP_VOD_TAG_CFG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_TAG_S> stTag;
};
VMP_MSG_DECL(VMP_CreateVodTagCfgMsg, VMP_VOD_TAG_CFG_MSG_S);

/* 221: request 2, 5 ×n (at least one), 4, 659, 661. Response 662, 658 ×n. */
struct VMP_VOD_TAG_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_ONE<VMP_TAG_NAME_S> stTagName;
    VMP_IE_ONE<VMP_PAGING_S> stPaging;
    VMP_IE_ONE<VMP_U32_S> stRspTotal;
    VMP_IE_RUN<VMP_TAG_S> stRspTag;
};
VMP_MSG_DECL(VMP_CreateVodTagQryMsg, VMP_VOD_TAG_QRY_MSG_S);

/* 222: request 2, 5 ×n (at least one), 4, 661, 507 (the record type code of
 * the events). Response 662, 660 ×n. */
struct VMP_VOD_EVENT_RECORD_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_ONE<VMP_PAGING_S> stPaging;
    VMP_IE_ONE<VMP_U32_S> stRecordType;
    VMP_IE_ONE<VMP_U32_S> stRspTotal;
    VMP_IE_RUN<VMP_EVENT_RECORD_S> stRspEvent;
};
VMP_MSG_DECL(VMP_CreateVodEventRecordQryMsg, VMP_VOD_EVENT_RECORD_QRY_MSG_S);

/* 224: request 2, then 5 ×n, 587 ×n, 585 ×n in parallel (element k of each
 * is file k; one count, a missing list gives 0 files). Response 585 ×n,
 * 5 ×n, 667 ×n per file; the decoder takes the files only when the three
 * counts agree, otherwise 0 files, and never fails. */
struct VMP_VOD_LOCK_BY_FILE_NAME_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_U32_S> stLockFlag;
    VMP_IE_RUN<VMP_FILE_NAME_S> stFileName;
    VMP_IE_RUN<VMP_FILE_NAME_S> stRspFileName;
    VMP_IE_RUN<VMP_RES_CODE_S> stRspResCode;
    VMP_IE_RUN<VMP_U32_S> stRspLockStatus;
};
VMP_MSG_DECL(VMP_CreateVodLockByFileNameMsg, VMP_VOD_LOCK_BY_FILE_NAME_MSG_S);

/* 225: request 2, 5, 587, 4. Response 5, 585 (the file that holds the
 * time), 4 (its span), 663; the response decoder logs a missing IE and
 * succeeds all the same. */
struct VMP_VOD_LOCK_BY_TIME_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stLockFlag;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_ONE<VMP_RES_CODE_S> stRspResCode;
    VMP_IE_ONE<VMP_FILE_NAME_S> stRspFileName;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stRspTimeRange;
    VMP_IE_ONE<VMP_U32_S> stRspLockResult;
};
VMP_MSG_DECL(VMP_CreateVodLockByTimeMsg, VMP_VOD_LOCK_BY_TIME_MSG_S);

/* 226: request 2, 5, 665, 666, 664 optional (the handler requires 664), 4.
 * Response 4 ×n: the matching spans (absent: none). */
struct VMP_VOD_QRY_MMI_BY_INTG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_OPT<VMP_BYTES_S<16>> stIntgOption;
    VMP_IE_OPT<VMP_BYTES_S<32>> stIntgOption2;
    VMP_IE_OPT<VMP_INTG_FILTER_S> stIntgFilter;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_RUN<VMP_TIME_RANGE_S> stRspTimeRange;
};
VMP_MSG_DECL(VMP_CreateVodQryMmiByIntgMsg, VMP_VOD_QRY_MMI_BY_INTG_MSG_S);

/* 231: request 2, 1 (the address by which the client reaches the recorder),
 * 5, then optional 4, 885, 884 (absent: "and"). Response 846. */
struct VMP_VOD_GET_REPLAY_URL_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_SERVER_ADDR_S> stNetAddr;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_OPT<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_OPT<VMP_RECORD_TYPE_MASK_S> stTypeMask;
    VMP_IE_OPT<VMP_U32_S> stTypeRelation;
    VMP_IE_ONE<VMP_REPLAY_URL_S> stRspReplayUrl;
};
VMP_MSG_DECL(VMP_CreateVodGetReplayUrlMsg, VMP_VOD_GET_REPLAY_URL_MSG_S);

/* 11029, "anr" to "stor": request 5 (no IE 2). Response 5031. */
struct VMP_QRY_ALARM_BEGIN_TIME_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stRspBeginTime;
};
VMP_MSG_DECL(VMP_CreateQryAlarmBeginTimeInnerMsg, VMP_QRY_ALARM_BEGIN_TIME_INNER_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_VOD_QUERY(X)                  \
    X(VMP_CreateVodQryMonthMsg)                \
    X(VMP_CreateVodQryMsg)                     \
    X(VMP_CreateVodQryLockFileMsg)             \
    X(VMP_CreateVodSetLockFileMsg)             \
    X(VMP_CreateVodQryFileInfoMsg)             \
    X(VMP_CreateVodQryTimeRangeMsg)            \
    X(VMP_CreateVodBackupMsg)                  \
    X(VMP_CreateVodTagAddMsg)                  \
    X(VMP_CreateVodTagDelMsg)                  \
    X(VMP_CreateVodTagCfgMsg)                  \
    X(VMP_CreateVodTagQryMsg)                  \
    X(VMP_CreateVodEventRecordQryMsg)          \
    X(VMP_CreateVodLockByFileNameMsg)          \
    X(VMP_CreateVodLockByTimeMsg)              \
    X(VMP_CreateVodQryMmiByIntgMsg)            \
    X(VMP_CreateVodGetReplayUrlMsg)            \
    X(VMP_CreateQryAlarmBeginTimeInnerMsg)

#endif
