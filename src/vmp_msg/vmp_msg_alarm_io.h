/*
 * Alarm input, alarm output and exception messages: the lists of inputs and
 * outputs, the settings of one input or output with its arming schedule and
 * linkage actions, opening and closing outputs by hand, the output states,
 * the two inner messages with which the configuration module passes camera
 * input and output settings on to the camera-access module, and the linkage
 * settings of device exceptions.
 *
 * Every decoder looks its IEs up by type and logs a missing required IE;
 * every encoder stops at the first failed add with the platform's code.
 * Runs that share one count never count past the shortest of them.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_ALARM_IO_H
#define NVR_VMP_MSG_VMP_MSG_ALARM_IO_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_chl_header.h" /* IE 527, IE 744 */

/* ---- Command ids ---------------------------------------------------------- */

inline constexpr uint16_t VMP_MSG_QUERY_BOOLEAN_LIST = 502;
inline constexpr uint16_t VMP_MSG_QUERY_BOOLEAN_LIST_EX = 503;
inline constexpr uint16_t VMP_MSG_GET_ALARM_IN_INFO = 763;
inline constexpr uint16_t VMP_MSG_QUERY_ALARM_INPUT = 1000;
inline constexpr uint16_t VMP_MSG_SET_ALARM_INPUT = 1001;
inline constexpr uint16_t VMP_MSG_QUERY_ALARM_OUTPUT = 1002;
inline constexpr uint16_t VMP_MSG_SET_ALARM_OUTPUT = 1003;
inline constexpr uint16_t VMP_MSG_MANUALLY_ACTION_OUTPUT = 1004;
inline constexpr uint16_t VMP_MSG_GET_ALARM_OUTPUT_STATUS = 1005;
inline constexpr uint16_t VMP_MSG_SET_ALARM_INPUT_INNER = 10300;
inline constexpr uint16_t VMP_MSG_SET_ALARM_OUTPUT_INNER = 10301;
inline constexpr uint16_t VMP_MSG_EXCEP_CFG_QRY = 1300;
inline constexpr uint16_t VMP_MSG_EXCEP_CFG = 1301;

/* ---- IE types -------------------------------------------------------------- */

inline constexpr uint16_t VMP_IE_ALARM_IN_INFO = 534;   /* 68 VMP_ALARM_IN_INFO_S */
inline constexpr uint16_t VMP_IE_ALARM_OUT_INFO = 535;  /* 76 VMP_ALARM_OUT_INFO_S */
inline constexpr uint16_t VMP_IE_ALARM_OUT_ACTION = 536; /* 4 VMP_ALARM_OUT_ACTION_S */
inline constexpr uint16_t VMP_IE_EXCEPTION_TYPE = 567;  /* 4 VMP_EXCEPTION_TYPE_S */
inline constexpr uint16_t VMP_IE_ALARM_IN_NAME = 734;   /* 72 VMP_RES_NAME_S */

/* ---- IE bodies ------------------------------------------------------------- */

/* IE 534. */
struct __attribute__((packed)) VMP_ALARM_IN_INFO_S {
    char szName[64];      /*  0 NUL-terminated */
    uint8_t u8AlarmType;  /* 64 contact type for the media driver: 1, or any other value */
    uint8_t u8Reserved;   /* 65 */
    uint16_t u16Reserved; /* 66 0 */
};
static_assert(sizeof(VMP_ALARM_IN_INFO_S) == 68);

/* IE 535; a set request gives the type and the delay, not the name. */
struct __attribute__((packed)) VMP_ALARM_OUT_INFO_S {
    char szName[64];        /*  0 NUL-terminated */
    uint8_t u8AlarmType;    /* 64 */
    uint8_t au8Reserved[7]; /* 65 not set */
    uint32_t u32Delay;      /* 72 seconds an automatically opened output stays open */
};
static_assert(sizeof(VMP_ALARM_OUT_INFO_S) == 76);

/* IE 536: in a manual action 1 opens and any other value closes; in a
 * status answer the state (1 open, 0 closed) and the opener kept. */
struct __attribute__((packed)) VMP_ALARM_OUT_ACTION_S {
    uint8_t u8State;        /* 0 */
    uint8_t u8Opener;       /* 1 1 by hand, 2 to 4 automatic openers */
    uint8_t au8Reserved[2]; /* 2 not set */
};
static_assert(sizeof(VMP_ALARM_OUT_ACTION_S) == 4);

/* IE 567: the exception whose linkage rule is asked for. */
struct __attribute__((packed)) VMP_EXCEPTION_TYPE_S {
    uint16_t u16AlarmType;  /* 0 */
    uint8_t au8Reserved[2]; /* 2 not set */
};
static_assert(sizeof(VMP_EXCEPTION_TYPE_S) == 4);

/* ---- Messages ---------------------------------------------------------------- */

/* 502 (inputs) and 503 (outputs): IE 2 -> IE 6 run (u16 count, empty when
 * absent). u32IsAlarmIn is set by whoever builds the object, 1 for 502 and
 * 0 for 503; the codec neither encodes nor decodes it. */
struct VMP_QUERY_BOOLEAN_LIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_NAME_S, uint16_t> stList;
    uint32_t u32IsAlarmIn;
};
VMP_MSG_DECL(VMP_CreateQueryBooleanListMsg, VMP_QUERY_BOOLEAN_LIST_MSG_S);

/* 763: IE 2, 5 -> IE 734 (the code of the request and the input's name). */
struct VMP_GET_ALARM_IN_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_RES_NAME_S> stInName;
};
VMP_MSG_DECL(VMP_CreateGetAlarmInInfoMsg, VMP_GET_ALARM_IN_INFO_MSG_S);

/* 1000: IE 2, 5 -> IE 534, 8, 9, the linkage run 527 (required) and the
 * snapshot run 744 (u16 count, empty when absent). */
struct VMP_QUERY_ALARM_INPUT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_ALARM_IN_INFO_S> stInInfo;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
    VMP_IE_ONE<VMP_PLAN_S> stPlan;
    VMP_IE_RUN<VMP_LINKAGE_ACTION_S> stLinkage;
    VMP_IE_RUN<VMP_LINKAGE_SNAP_CHL_S, uint16_t> stSnapChl;
};
VMP_MSG_DECL(VMP_CreateQueryAlarmInputMsg, VMP_QUERY_ALARM_INPUT_MSG_S);

/* 1001: IE 2, 5, then runs of IE 7, 534, 8, 9, 527 and 744 (u16 count),
 * each added with its own count. The decoder takes only the first IE 534,
 * IE 8 and IE 9 (count 1 or 0), so a sender puts at most one of each. */
struct VMP_SET_ALARM_INPUT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_RES_CODE_S> stExtraRes;
    VMP_IE_RUN<VMP_ALARM_IN_INFO_S, uint32_t, 1> stInInfo;
    VMP_IE_RUN<VMP_U32_S, uint32_t, 1> stEnabled;
    VMP_IE_RUN<VMP_PLAN_S, uint32_t, 1> stPlan;
    VMP_IE_RUN<VMP_LINKAGE_ACTION_S> stLinkage;
    VMP_IE_RUN<VMP_LINKAGE_SNAP_CHL_S, uint16_t> stSnapChl;
};
VMP_MSG_DECL(VMP_CreateSetAlarmInputMsg, VMP_SET_ALARM_INPUT_MSG_S);

/* 1002: IE 2, 5 -> IE 535, 9 optional. */
struct VMP_QUERY_ALARM_OUTPUT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_ALARM_OUT_INFO_S> stOutInfo;
    VMP_IE_OPT<VMP_PLAN_S> stPlan;
};
VMP_MSG_DECL(VMP_CreateQueryAlarmOutputMsg, VMP_QUERY_ALARM_OUTPUT_MSG_S);

/* 1003: IE 2, 5, the IE 7 run, then IE 535 and IE 9 optional. */
struct VMP_SET_ALARM_OUTPUT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_RES_CODE_S> stExtraRes;
    VMP_IE_OPT<VMP_ALARM_OUT_INFO_S> stOutInfo;
    VMP_IE_OPT<VMP_PLAN_S> stPlan;
};
VMP_MSG_DECL(VMP_CreateSetAlarmOutputMsg, VMP_SET_ALARM_OUTPUT_MSG_S);

/* 1004: IE 2 optional, carried as a run whose count is its mark (0 or 1);
 * IE 536; the outputs as a required IE 5 run. Without IE 2 the receiver
 * acts without right check or log entry. */
struct VMP_MANUALLY_ACTION_OUTPUT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_USER_LOG_INFO_S, uint32_t, 1> stUserLog;
    VMP_IE_ONE<VMP_ALARM_OUT_ACTION_S> stAction;
    VMP_IE_RUN<VMP_RES_CODE_S> stOutputs;
};
VMP_MSG_DECL(VMP_CreateManuallyActionOutputMsg, VMP_MANUALLY_ACTION_OUTPUT_MSG_S);

/* 1005: IE 2, IE 5 as a run of its mark (0 or 1: none asks for every
 * output) -> IE 5 and IE 536 as two runs of one count; the decoder fails
 * with 102 when their lengths differ. */
struct VMP_GET_ALARM_OUTPUT_STATUS_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_RES_CODE_S, uint32_t, 1> stAskRes;
    VMP_IE_RUN<VMP_RES_CODE_S> stOutRes;
    VMP_IE_RUN<VMP_ALARM_OUT_ACTION_S> stOutState;
};
VMP_MSG_DECL(VMP_CreateGetAlarmOutputStatusMsg, VMP_GET_ALARM_OUTPUT_STATUS_MSG_S);

/* 10300 (conf to oag_ctrl): IE 5, 534 and 8 as runs of one u16 count,
 * nothing when it is 0; decoded to the shortest run. */
struct VMP_SET_ALARM_INPUT_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_RES_CODE_S, uint16_t> stResCode;
    VMP_IE_RUN<VMP_ALARM_IN_INFO_S, uint16_t> stInInfo;
    VMP_IE_RUN<VMP_U32_S, uint16_t> stEnabled;
};
VMP_MSG_DECL(VMP_CreateSetAlarmInputInnerMsg, VMP_SET_ALARM_INPUT_INNER_MSG_S);

/* 10301 (conf to oag_ctrl): IE 5 and 535 as runs of one u16 count. */
struct VMP_SET_ALARM_OUTPUT_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_RES_CODE_S, uint16_t> stResCode;
    VMP_IE_RUN<VMP_ALARM_OUT_INFO_S, uint16_t> stOutInfo;
};
VMP_MSG_DECL(VMP_CreateSetAlarmOutputInnerMsg, VMP_SET_ALARM_OUTPUT_INNER_MSG_S);

/* 1300: IE 2, 567 -> the IE 527 run (required). */
struct VMP_EXCEP_CFG_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_EXCEPTION_TYPE_S> stExcepType;
    VMP_IE_RUN<VMP_LINKAGE_ACTION_S> stLinkage;
};
VMP_MSG_DECL(VMP_CreateExcepCfgQryMsg, VMP_EXCEP_CFG_QRY_MSG_S);

/* 1301: IE 2, the IE 527 run (0 when absent; the receiver refuses a count
 * other than the number of channel groups). */
struct VMP_EXCEP_CFG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_LINKAGE_ACTION_S> stLinkage;
};
VMP_MSG_DECL(VMP_CreateExcepCfgMsg, VMP_EXCEP_CFG_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_ALARM_IO(X)                 \
    X(VMP_CreateQueryBooleanListMsg)         \
    X(VMP_CreateGetAlarmInInfoMsg)           \
    X(VMP_CreateQueryAlarmInputMsg)          \
    X(VMP_CreateSetAlarmInputMsg)            \
    X(VMP_CreateQueryAlarmOutputMsg)         \
    X(VMP_CreateSetAlarmOutputMsg)           \
    X(VMP_CreateManuallyActionOutputMsg)     \
    X(VMP_CreateGetAlarmOutputStatusMsg)     \
    X(VMP_CreateSetAlarmInputInnerMsg)       \
    X(VMP_CreateSetAlarmOutputInnerMsg)      \
    X(VMP_CreateExcepCfgQryMsg)              \
    X(VMP_CreateExcepCfgMsg)

#endif
