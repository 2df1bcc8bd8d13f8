/*
 * Holiday, schedule and guard-agent messages: the holiday list of "plan"
 * (616 to 620), the notice with which "conf" tells "anr" which channels
 * have a changed record schedule (11027), and the messages of the guard
 * agent "ga": its settings (639, 640), a manual operation reported to the
 * monitoring centre (641), and the capture request of "linkage" (11021).
 * The two holiday codecs without a command are built all the same.
 *
 * Runs count in 32 bits and are added only when their count is not 0.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_PLAN_H
#define NVR_VMP_MSG_VMP_MSG_PLAN_H

#include "src/vmp_msg/vmp_msg.h"

/* ---- IE types ------------------------------------------------------------ */

inline constexpr uint16_t VMP_IE_HOLIDAY_CFG = 529;          /* 52 VMP_HOLIDAY_CFG_S */
inline constexpr uint16_t VMP_IE_HOLIDAY = 750;              /* 48 VMP_HOLIDAY_S */
inline constexpr uint16_t VMP_IE_HOLIDAY_DATE = 751;         /* 20 VMP_HOLIDAY_DATE_S */
inline constexpr uint16_t VMP_IE_GA_INFO = 788;              /* 120 VMP_GA_INFO_S */
inline constexpr uint16_t VMP_IE_GA_CHL_CAPTURE = 789;       /* 44 VMP_GA_CHL_CAPTURE_S */
inline constexpr uint16_t VMP_IE_GA_MANUAL_OPERATION = 790;  /* 204 VMP_GA_MANUAL_OPERATION_S */

/* ---- Command ids ---------------------------------------------------------- */

inline constexpr uint16_t VMP_MSG_ADD_HOLIDAY = 616;
inline constexpr uint16_t VMP_MSG_DEL_HOLIDAY = 617;
inline constexpr uint16_t VMP_MSG_QRY_HOLIDAY_LIST = 618;
inline constexpr uint16_t VMP_MSG_ENABLE_HOLIDAY = 619;
inline constexpr uint16_t VMP_MSG_MODIFY_HOLIDAY = 620;
inline constexpr uint16_t VMP_MSG_SET_GA_INFO = 639;
inline constexpr uint16_t VMP_MSG_GET_GA_INFO = 640;
inline constexpr uint16_t VMP_MSG_PUT_GA_MANUAL_OPERATION = 641;
inline constexpr uint16_t VMP_MSG_NOTIFY_GA_GRAB_PIC_INNER = 11021;
inline constexpr uint16_t VMP_MSG_QUERY_PLAN_CHANGE_INFO_INNER = 11027;

/* ---- IE bodies ------------------------------------------------------------ */

/* IE 529: holiday settings of the two codecs without a command. */
using VMP_HOLIDAY_CFG_S = VMP_BYTES_S<52>;

/* IE 750: one holiday. */
struct __attribute__((packed)) VMP_HOLIDAY_S {
    uint32_t u32DateMode; /*  0 with u32Kind: how the schedule engine reads the dates */
    uint32_t u32Kind;     /*  4 */
    uint32_t u32Enabled;  /*  8 1 the holiday is in force */
    uint32_t u32Index;    /* 12 0 to 31, the key for delete and enable */
    char szName[32];      /* 16 */
};
static_assert(sizeof(VMP_HOLIDAY_S) == 48);

/* IE 751: one date of a holiday (the first its start, the second its end). */
struct __attribute__((packed)) VMP_HOLIDAY_DATE_S {
    uint32_t u32Year;      /*  0 */
    uint32_t u32Month;     /*  4 */
    uint32_t u32Day;       /*  8 */
    uint32_t au32Week[2];  /* 12 used by the week-based kinds */
};
static_assert(sizeof(VMP_HOLIDAY_DATE_S) == 20);

/* IE 788: guard-agent settings, kept by "ga" as its server information;
 * the fields without a meaning here are carried unchanged. */
struct __attribute__((packed)) VMP_GA_INFO_S {
    uint8_t au8Head[64];      /*   0 */
    uint32_t u32Enable;       /*  64 1 the guard agent is on */
    uint8_t au8Unstored1[4];  /*  68 not stored */
    uint8_t au8Block[20];     /*  72 */
    uint16_t u16Value;        /*  92 */
    uint8_t u8Value1;         /*  94 */
    uint8_t u8Value2;         /*  95 */
    uint32_t u32Value1;       /*  96 */
    uint32_t u32Value2;       /* 100 */
    uint8_t au8Unstored2[16]; /* 104 not stored */
};
static_assert(sizeof(VMP_GA_INFO_S) == 120);

/* IE 789: capture settings of one channel. */
struct __attribute__((packed)) VMP_GA_CHL_CAPTURE_S {
    VMP_RES_CODE_S stResCode;  /*  0 u8MappingChlIndex the channel, from 1 */
    uint32_t u32RandomCapture; /*  8 1 on */
    uint32_t u32TimedCapture;  /* 12 scheduled capture, 1 on */
    uint32_t au32Value[3];     /* 16 */
    uint8_t au8Unstored[16];   /* 28 not stored */
};
static_assert(sizeof(VMP_GA_CHL_CAPTURE_S) == 44);

/* IE 790: a manual operation to report; "ga" refuses a description of 128
 * characters or more. */
struct __attribute__((packed)) VMP_GA_MANUAL_OPERATION_S {
    uint32_t u32Value;       /*   0 */
    char szDescribe[128];    /*   4 */
    uint16_t u16Value1;      /* 132 */
    uint8_t au8Gap[2];       /* 134 */
    uint16_t u16Value2;      /* 136 */
    uint8_t au8Unread[66];   /* 138 not read */
};
static_assert(sizeof(VMP_GA_MANUAL_OPERATION_S) == 204);

/* ---- Messages -------------------------------------------------------------- */

/* 616: IE 2, the holiday, its start and end dates. The decoder takes them
 * by position and stops, successfully, at the first IE out of place: the
 * handler checks the addresses it needs. */
struct VMP_ADD_HOLIDAY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_HOLIDAY_S> stHoliday;
    VMP_IE_REP<VMP_HOLIDAY_DATE_S, 2> stDates; /* At(0) start, At(1) end */
};
VMP_MSG_DECL(VMP_CreateAddHolidayMsg, VMP_ADD_HOLIDAY_MSG_S);

/* 620: as 616. */
struct VMP_MODIFY_HOLIDAY_MSG_S : VMP_ADD_HOLIDAY_MSG_S {};
VMP_MSG_DECL(VMP_CreateModifyHolidayMsg, VMP_MODIFY_HOLIDAY_MSG_S);

/* 617: the holidays to delete ("plan" reads the index of the first); the
 * decoder fails when it finds none. */
struct VMP_DEL_HOLIDAY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_HOLIDAY_S> stHolidays;
};
VMP_MSG_DECL(VMP_CreateDelHolidayMsg, VMP_DEL_HOLIDAY_MSG_S);

/* 619: as 617; "plan" reads the enabled word and index of every entry. */
struct VMP_ENABLE_HOLIDAY_MSG_S : VMP_DEL_HOLIDAY_MSG_S {};
VMP_MSG_DECL(VMP_CreateEnableHolidayMsg, VMP_ENABLE_HOLIDAY_MSG_S);

/* 618: the request decoder keeps the first IE only when it is IE 2. The
 * answer carries n holidays followed by 2n dates: the n start dates, then
 * the n end dates. stDates counts both halves: the end date of holiday i
 * is stDates.At(n + i), nullptr when the answer carries fewer. */
struct VMP_QRY_HOLIDAY_LIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_HOLIDAY_S> stHolidays;
    VMP_IE_RUN<VMP_HOLIDAY_DATE_S> stDates;
};
VMP_MSG_DECL(VMP_CreateQryHolidayListMsg, VMP_QRY_HOLIDAY_LIST_MSG_S);

/* No command; no module fills or reads IE 529. */
struct VMP_HOLIDAY_CFG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_HOLIDAY_CFG_S> stHolidayCfg;
};
VMP_MSG_DECL(VMP_CreateHolidayCfgMsg, VMP_HOLIDAY_CFG_MSG_S);

/* No command. */
struct VMP_HOLIDAY_QUERY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_HOLIDAY_CFG_S> stHolidayCfg;
};
VMP_MSG_DECL(VMP_CreateHolidayQueryMsg, VMP_HOLIDAY_QUERY_MSG_S);

/* 11027: the channels whose record schedule changed; the decoder fails
 * (logged) when it finds none. */
struct VMP_QUERY_PLAN_CHANGE_INFO_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_RUN<VMP_RES_CODE_S> stChannels;
};
VMP_MSG_DECL(VMP_CreateQueryPlanChangeInfoInnerMsg, VMP_QUERY_PLAN_CHANGE_INFO_INNER_MSG_S);

/* 639: settings and per-channel capture settings (none: count 0). */
struct VMP_SET_GA_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_GA_INFO_S> stGaInfo;
    VMP_IE_RUN<VMP_GA_CHL_CAPTURE_S> stCaptures;
};
VMP_MSG_DECL(VMP_CreateSetGaInfoMsg, VMP_SET_GA_INFO_MSG_S);

/* 640. */
struct VMP_GET_GA_INFO_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_GA_INFO_S> stGaInfo;
    VMP_IE_RUN<VMP_GA_CHL_CAPTURE_S> stCaptures;
};
VMP_MSG_DECL(VMP_CreateGetGaInfoMsg, VMP_GET_GA_INFO_MSG_S);

/* 641: the operation and the channels it concerns. */
struct VMP_PUT_GA_MANUAL_OPERATION_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_GA_MANUAL_OPERATION_S> stOperation;
    VMP_IE_RUN<VMP_RES_CODE_S> stChannels;
};
VMP_MSG_DECL(VMP_CreatePutGaManualOperationMsg, VMP_PUT_GA_MANUAL_OPERATION_MSG_S);

/* 11021: the alarm source, the alarm, and the snapshot channels of its
 * linkage rule. */
struct VMP_NOTIFY_GA_GRAB_PIC_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_ALARM_TYPE_TIME_S> stAlarm;
    VMP_IE_RUN<VMP_RES_CODE_S> stSnapChannels;
};
VMP_MSG_DECL(VMP_CreateNotifyGaGrabPicInnerMsg, VMP_NOTIFY_GA_GRAB_PIC_INNER_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_PLAN(X)                          \
    X(VMP_CreateAddHolidayMsg)                    \
    X(VMP_CreateDelHolidayMsg)                    \
    X(VMP_CreateQryHolidayListMsg)                \
    X(VMP_CreateEnableHolidayMsg)                 \
    X(VMP_CreateModifyHolidayMsg)                 \
    X(VMP_CreateHolidayCfgMsg)                    \
    X(VMP_CreateHolidayQueryMsg)                  \
    X(VMP_CreateQueryPlanChangeInfoInnerMsg)      \
    X(VMP_CreateSetGaInfoMsg)                     \
    X(VMP_CreateGetGaInfoMsg)                     \
    X(VMP_CreatePutGaManualOperationMsg)          \
    X(VMP_CreateNotifyGaGrabPicInnerMsg)

#endif
