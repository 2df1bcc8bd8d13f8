/*
 * Alarm, arming and linkage messages: the alarm report every alarm source
 * sends to "alarm" (10202), the alarm abilities of the camera manager
 * (10200), the arming switches of the schedule module passed on to the
 * camera side (11001, 10201), the counters the cloud client reads (11008),
 * the active alarms (1603), the buzzer of "linkage" (637, 638), and the three
 * messages for the local display process "mmi", which runs outside this
 * process (1600, 1604, 1816). The camera-offline linkage codecs have no
 * command and are built all the same.
 *
 * Module-to-module requests here have no answer body: a receiver that
 * answers sends the header with the status alone.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_ALARM_LINK_H
#define NVR_VMP_MSG_VMP_MSG_ALARM_LINK_H

#include "src/vmp_msg/vmp_msg.h"
#include "src/vmp_msg/vmp_msg_chl_header.h" /* IE 527 */

/* ---- IE types ------------------------------------------------------------ */

inline constexpr uint16_t VMP_IE_IPC_OFFLINE_LINK_EXTRA = 685; /* 20 VMP_IPC_OFFLINE_LINK_EXTRA_S */
inline constexpr uint16_t VMP_IE_SERIAL_DATA = 700;            /* 260 VMP_SERIAL_DATA_S */
inline constexpr uint16_t VMP_IE_ACTIVE_ALARM = 813;           /* 12 VMP_ACTIVE_ALARM_S */
inline constexpr uint16_t VMP_IE_ALARM_ABILITY = 5005;         /* 8 VMP_ALARM_ABILITY_S */
inline constexpr uint16_t VMP_IE_GUARD_PLAN = 5006;            /* 12 VMP_GUARD_PLAN_S */
inline constexpr uint16_t VMP_IE_ALARM_EVENT = 5007;           /* 20 VMP_ALARM_EVENT_S */
inline constexpr uint16_t VMP_IE_ALARM_NUM_TYPE = 5015;        /* 76 VMP_ALARM_NUM_TYPE_S */

/* ---- Command ids ---------------------------------------------------------- */

inline constexpr uint16_t VMP_MSG_BUZZER_STAT_QRY = 637;
inline constexpr uint16_t VMP_MSG_BUZZER_OPERATE = 638;
inline constexpr uint16_t VMP_MSG_LINK_MONITOR = 1600;
inline constexpr uint16_t VMP_MSG_QRY_DEV_TOTAL_ALARM = 1603;
inline constexpr uint16_t VMP_MSG_POP_WINDOW = 1604;
inline constexpr uint16_t VMP_MSG_SERIAL_RECV_DATA = 1816;
inline constexpr uint16_t VMP_MSG_ALARM_ABILITY = 10200;
inline constexpr uint16_t VMP_MSG_ALARM_GUARD = 10201;
inline constexpr uint16_t VMP_MSG_ALARM_REPORT = 10202;
inline constexpr uint16_t VMP_MSG_ALARM_GUARD_PLAN_INNER = 11001;
inline constexpr uint16_t VMP_MSG_GET_ALARM_NUM_TYPE_INNER = 11008;

/* ---- IE bodies ------------------------------------------------------------ */

/* IE 685: closing block of the camera-offline linkage settings. */
using VMP_IPC_OFFLINE_LINK_EXTRA_S = VMP_BYTES_S<20>;

/* IE 700: the bytes of one serial-port read. */
struct __attribute__((packed)) VMP_SERIAL_DATA_S {
    uint32_t u32Len;      /* 0 1 to 256 */
    uint8_t au8Data[256]; /* 4 */
};
static_assert(sizeof(VMP_SERIAL_DATA_S) == 260);

/* IE 813: one active alarm. */
struct __attribute__((packed)) VMP_ACTIVE_ALARM_S {
    VMP_RES_CODE_S stResCode; /*  0 the source */
    uint16_t u16AlarmType;    /*  8 ALARM_TYPE_E */
    uint16_t u16Reserved;     /* 10 0 */
};
static_assert(sizeof(VMP_ACTIVE_ALARM_S) == 12);

/* IE 5005: an alarm type a module registers. */
struct __attribute__((packed)) VMP_ALARM_ABILITY_S {
    uint16_t u16AlarmType; /* 0 */
    uint16_t u16Kind;      /* 2 2 from the camera manager */
    uint32_t u32ModId;     /* 4 the registering module */
};
static_assert(sizeof(VMP_ALARM_ABILITY_S) == 8);

/* IE 5006: an arming switch. */
struct __attribute__((packed)) VMP_GUARD_PLAN_S {
    VMP_RES_CODE_S stResCode; /*  0 the armed object */
    uint16_t u16GuardType;    /*  8 PLAN_ACTION_TYPE_E */
    uint16_t u16State;        /* 10 1 armed (section begins), 0 disarmed */
};
static_assert(sizeof(VMP_GUARD_PLAN_S) == 12);

/* IE 5007: the first 20 bytes of the alarm record ALARM_EVENT_S. */
struct __attribute__((packed)) VMP_ALARM_EVENT_S {
    uint32_t u32Serial;       /*  0 */
    VMP_RES_CODE_S stResCode; /*  4 */
    uint16_t u16AlarmType;    /* 12 */
    uint16_t u16Reserved;     /* 14 not read */
    uint32_t u32Detail;       /* 16 */
};
static_assert(sizeof(VMP_ALARM_EVENT_S) == 20);

/* IE 5015: alarm counters for the cloud client. */
struct __attribute__((packed)) VMP_ALARM_NUM_TYPE_S {
    uint32_t u32Reserved;      /*  0 not set */
    uint64_t u64AlarmCount;    /*  4 alarms broadcast so far, low word first */
    uint16_t au16AlarmType[32]; /* 12 distinct types since the previous query, 0 for none */
};
static_assert(sizeof(VMP_ALARM_NUM_TYPE_S) == 76);

/* ---- Messages -------------------------------------------------------------- */

/* 10202: IE 2 entries (u16 count) name a user (only the user module sends
 * one); IE 5037 attaches text when its flag is set. Only IE 5007 is
 * required. */
struct VMP_ALARM_REPORT_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_ALARM_EVENT_S> stAlarmEvent;
    VMP_IE_RUN<VMP_USER_LOG_INFO_S, uint16_t> stUsers;
    VMP_IE_OPT<VMP_POS_DATA_S> stPosData;
};
VMP_MSG_DECL(VMP_CreateAlmEventMsg, VMP_ALARM_REPORT_MSG_S);

/* 10200: alarm abilities (u16 count); the decoder fails when it finds none. */
struct VMP_ALARM_ABILITY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_ALARM_ABILITY_S, uint16_t> stAbilities;
};
VMP_MSG_DECL(VMP_CreateAlarmAbilityMsg, VMP_ALARM_ABILITY_MSG_S);

/* 10201 and 11001. */
struct VMP_ALARM_GUARD_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_GUARD_PLAN_S> stGuardPlan;
};
VMP_MSG_DECL(VMP_CreateAlarmGuardMsg, VMP_ALARM_GUARD_MSG_S);

/* 11008: an empty request. */
struct VMP_GET_ALARM_NUM_TYPE_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_ALARM_NUM_TYPE_S> stAlarmNum;
};
VMP_MSG_DECL(VMP_CreateGetAlarmNumTypeMsg, VMP_GET_ALARM_NUM_TYPE_INNER_MSG_S);

/* 1603: an empty request. IE 8 is 1 while the failed-login lock holds an
 * address; no active alarm leaves the run out (logged, still success). */
struct VMP_QRY_DEV_TOTAL_ALARM_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_U32_S> stLocked;
    VMP_IE_RUN<VMP_ACTIVE_ALARM_S> stAlarms;
};
VMP_MSG_DECL(VMP_CreateQryDevTotalAlarmMsg, VMP_QRY_DEV_TOTAL_ALARM_MSG_S);

/* 637: the buzzer state. */
struct VMP_BUZZER_STAT_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stState;
};
VMP_MSG_DECL(VMP_CreateBuzzerStatQryMsg, VMP_BUZZER_STAT_QRY_MSG_S);

/* 638: 0 silences the buzzer. */
struct VMP_BUZZER_OPERATE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_U32_S> stState;
};
VMP_MSG_DECL(VMP_CreateBuzzerOperateMsg, VMP_BUZZER_OPERATE_MSG_S);

/* 1600: channel i of IE 5 shown (IE 8 entry i 1) or no longer shown (0);
 * one u16 count sizes both runs (the shorter run's length when they
 * differ). A missing IE 5 run counts 0; a missing IE 8 run fails the
 * decode. */
struct VMP_LINK_MONITOR_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_U32_S> stSerial;
    VMP_IE_RUN<VMP_RES_CODE_S, uint16_t> stChannels;
    VMP_IE_RUN<VMP_U32_S, uint16_t> stStates;
};
VMP_MSG_DECL(VMP_CreateLinkMonitorMsg, VMP_LINK_MONITOR_MSG_S);

/* 1604: the header alone. */
struct VMP_POP_WINDOW_MSG_S : VMP_MSG_OBJ_S {};
VMP_MSG_DECL(VMP_CreatePopWindowMsg, VMP_POP_WINDOW_MSG_S);

/* 1816: IE 700 must be the first IE (102 otherwise). */
struct VMP_SERIAL_RECV_DATA_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_SERIAL_DATA_S> stData;
};
VMP_MSG_DECL(VMP_CreateSerialRecvDataMsg, VMP_SERIAL_RECV_DATA_MSG_S);

/* No command. */
struct VMP_IPCOFFLINE_ALARM_ENABLE_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stEnabled;
};
VMP_MSG_DECL(VMP_CreateIpcofflineAlarmEnableInnerMsg, VMP_IPCOFFLINE_ALARM_ENABLE_INNER_MSG_S);

/* No command: IE 7 counts in one byte (at most 255); IE 685 closes the
 * settings and is optional for the decoder. */
struct VMP_IPCOFFLINE_LINKAGE_CFG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_RUN<VMP_RES_CODE_S, uint8_t, 255> stCopyTo;
    VMP_IE_OPT<VMP_U32_S> stEnabled;
    VMP_IE_RUN<VMP_LINKAGE_ACTION_S> stActions;
    VMP_IE_ONE<VMP_IPC_OFFLINE_LINK_EXTRA_S> stExtra;
};
VMP_MSG_DECL(VMP_CreateIpcofflineLinkageCfgMsg, VMP_IPCOFFLINE_LINKAGE_CFG_MSG_S);

/* No command. */
struct VMP_IPCOFFLINE_LINKAGE_QRY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_RES_NAME_S> stResName;
    VMP_IE_OPT<VMP_U32_S> stEnabled;
    VMP_IE_RUN<VMP_LINKAGE_ACTION_S> stActions;
    VMP_IE_OPT<VMP_IPC_OFFLINE_LINK_EXTRA_S> stExtra;
};
VMP_MSG_DECL(VMP_CreateIpcofflineLinkageQryMsg, VMP_IPCOFFLINE_LINKAGE_QRY_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_ALARM_LINK(X)                    \
    X(VMP_CreateAlmEventMsg)                      \
    X(VMP_CreateAlarmAbilityMsg)                  \
    X(VMP_CreateAlarmGuardMsg)                    \
    X(VMP_CreateGetAlarmNumTypeMsg)               \
    X(VMP_CreateQryDevTotalAlarmMsg)              \
    X(VMP_CreateBuzzerStatQryMsg)                 \
    X(VMP_CreateBuzzerOperateMsg)                 \
    X(VMP_CreateLinkMonitorMsg)                   \
    X(VMP_CreatePopWindowMsg)                     \
    X(VMP_CreateSerialRecvDataMsg)                \
    X(VMP_CreateIpcofflineAlarmEnableInnerMsg)    \
    X(VMP_CreateIpcofflineLinkageCfgMsg)          \
    X(VMP_CreateIpcofflineLinkageQryMsg)

#endif
