/*
 * Point-of-sale messages: the transaction settings (add, modify, delete),
 * the display of transaction text (query, set), and the search of stored
 * point-of-sale records over channels and a time range (start, result,
 * stop, progress, progress of one item, one item). No module of this
 * process builds or sends them: they have no command and are built all the
 * same; their bodies are carried unchanged.
 *
 * Every single IE is required by its decoder (a miss logged and returned);
 * encoders log a failed add and return its code. Runs count in 32 bits and
 * are added only when their count is not 0; a missing run counts 0.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_POS_H
#define NVR_VMP_MSG_VMP_MSG_POS_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_chl_header.h" /* IE 526 */
#include "src/vmp_msg/vmp_msg_device.h"     /* IE 896 */

/* ---- IE types ------------------------------------------------------------ */

inline constexpr uint16_t VMP_IE_RETRIEVAL_ITEM = 833;       /* 8 VMP_RETRIEVAL_ITEM_S */
inline constexpr uint16_t VMP_IE_RETRIEVAL_RESULT_NUM = 834; /* 4 VMP_RETRIEVAL_RESULT_NUM_S */
inline constexpr uint16_t VMP_IE_RETRIEVAL_PROGRESS = 841;   /* 8 VMP_RETRIEVAL_PROGRESS_S */
inline constexpr uint16_t VMP_IE_POS_RECORD = 897;           /* 12 VMP_POS_RECORD_S */
inline constexpr uint16_t VMP_IE_POS_FILTER = 898;           /* 64 VMP_POS_FILTER_S */
inline constexpr uint16_t VMP_IE_POS_DISPLAY = 900;          /* 8 VMP_POS_DISPLAY_S */

/* ---- IE bodies: carried, never read here ----------------------------------- */

using VMP_RETRIEVAL_ITEM_S = VMP_BYTES_S<8>;         /* IE 833: selector of one search item */
using VMP_RETRIEVAL_RESULT_NUM_S = VMP_BYTES_S<4>;   /* IE 834: result word of a search */
using VMP_RETRIEVAL_PROGRESS_S = VMP_BYTES_S<8>;     /* IE 841: progress of a search task */
using VMP_POS_TRANSACTION_CFG_S = VMP_BYTES_S<340>;  /* IE 896: one transaction setting */
using VMP_POS_RECORD_S = VMP_BYTES_S<12>;            /* IE 897: one search hit */
using VMP_POS_FILTER_S = VMP_BYTES_S<64>;            /* IE 898: search condition block */
using VMP_POS_DISPLAY_S = VMP_BYTES_S<8>;            /* IE 900: display of the text */

/* ---- Messages -------------------------------------------------------------- */

struct VMP_ADD_POS_CONFIG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_POS_TRANSACTION_CFG_S> stTransCfg;
};
VMP_MSG_DECL(VMP_CreateAddPosConfigMsg, VMP_ADD_POS_CONFIG_MSG_S);

struct VMP_MOD_POS_CONFIG_MSG_S : VMP_ADD_POS_CONFIG_MSG_S {};
VMP_MSG_DECL(VMP_CreateModPosConfigMsg, VMP_MOD_POS_CONFIG_MSG_S);

/* The setting of IE 5. */
struct VMP_DEL_POS_CONFIG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
};
VMP_MSG_DECL(VMP_CreateDelPosConfigMsg, VMP_DEL_POS_CONFIG_MSG_S);

struct VMP_QRY_POS_DISPLAY_CONF_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_TAMPER_AREA_INFO_S> stArea; /* where the text is shown */
    VMP_IE_ONE<VMP_POS_DISPLAY_S> stDisplay;
};
VMP_MSG_DECL(VMP_CreateQryPosDisplayConfMsg, VMP_QRY_POS_DISPLAY_CONF_MSG_S);

struct VMP_SET_POS_DISPLAY_CONF_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_TAMPER_AREA_INFO_S> stArea;
    VMP_IE_ONE<VMP_POS_DISPLAY_S> stDisplay;
};
VMP_MSG_DECL(VMP_CreateSetPosDisplayConfMsg, VMP_SET_POS_DISPLAY_CONF_MSG_S);

/* A search over the channels of IE 5 (none: count 0) in the span of IE 4;
 * the answer names the search task. */
struct VMP_QRY_POS_RECORD_START_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S> stChannels;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stTimeRange;
    VMP_IE_ONE<VMP_POS_FILTER_S> stFilter;
    VMP_IE_ONE<VMP_RETRIEVAL_ITEM_S> stItem;
    VMP_IE_ONE<VMP_U32_S> stHandle;
};
VMP_MSG_DECL(VMP_CreateQryPosRecordStartMsg, VMP_QRY_POS_RECORD_START_MSG_S);

/* The hits of search task IE 3 (none: count 0). */
struct VMP_QRY_POS_RECORD_RESULT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_ONE<VMP_RETRIEVAL_RESULT_NUM_S> stResultNum;
    VMP_IE_RUN<VMP_POS_RECORD_S> stRecords;
};
VMP_MSG_DECL(VMP_CreateQryPosRecordResultMsg, VMP_QRY_POS_RECORD_RESULT_MSG_S);

struct VMP_QRY_POS_RECORD_STOP_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
};
VMP_MSG_DECL(VMP_CreateQryPosRecordStopMsg, VMP_QRY_POS_RECORD_STOP_MSG_S);

/* The progress of search task IE 3; the item variant has the same layout. */
struct VMP_GET_POS_PROGRESS_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_ONE<VMP_RETRIEVAL_PROGRESS_S> stProgress;
};
VMP_MSG_DECL(VMP_CreateGetPosProgressMsg, VMP_GET_POS_PROGRESS_MSG_S);

struct VMP_GET_POS_PROGRESS_ITEM_MSG_S : VMP_GET_POS_PROGRESS_MSG_S {};
VMP_MSG_DECL(VMP_CreateGetPosProgressItemMsg, VMP_GET_POS_PROGRESS_ITEM_MSG_S);

/* One item of search task IE 3. */
struct VMP_POS_RECORD_ITEM_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stHandle;
    VMP_IE_ONE<VMP_RETRIEVAL_ITEM_S> stItem;
};
VMP_MSG_DECL(VMP_CreatePosRecordItemMsg, VMP_POS_RECORD_ITEM_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_POS(X)                       \
    X(VMP_CreateAddPosConfigMsg)              \
    X(VMP_CreateModPosConfigMsg)              \
    X(VMP_CreateDelPosConfigMsg)              \
    X(VMP_CreateQryPosDisplayConfMsg)         \
    X(VMP_CreateSetPosDisplayConfMsg)         \
    X(VMP_CreateQryPosRecordStartMsg)         \
    X(VMP_CreateQryPosRecordResultMsg)        \
    X(VMP_CreateQryPosRecordStopMsg)          \
    X(VMP_CreateGetPosProgressMsg)            \
    X(VMP_CreateGetPosProgressItemMsg)        \
    X(VMP_CreatePosRecordItemMsg)

#endif
