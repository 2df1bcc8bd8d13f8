/*
 * Time, serial port, log and stream-mode messages: the clock and time
 * settings (every client shows and sets the clock with them; the ONVIF
 * server and the GB/T 28181 device side use them too), the inner notice of
 * a clock change, the RS-485 ports, the operation log and the inner notice
 * of a channel's main-stream mode.
 *
 * Decoders look their IEs up by type and log a missing required IE, except
 * the serial-port decoders, which take the message's IEs in order and
 * refuse an IE of another type with 102. Encoders stop at the first failed
 * add with the platform's code; the time encoders, the serial encoders and
 * the paged log request also end, returning 0, at an add without address.
 */
#ifndef NVR_VMP_MSG_VMP_MSG_TIME_H
#define NVR_VMP_MSG_VMP_MSG_TIME_H

#include "src/vmp_msg/vmp_msg.h"

/* ---- Command ids ---------------------------------------------------------- */

inline constexpr uint16_t VMP_MSG_QUERY_SERIAL_LIST = 504;
inline constexpr uint16_t VMP_MSG_TIME_QUERY = 602;
inline constexpr uint16_t VMP_MSG_TIME_CFG = 603;
inline constexpr uint16_t VMP_MSG_QUERY_SERIAL = 1100;
inline constexpr uint16_t VMP_MSG_SET_SERIAL = 1101;
inline constexpr uint16_t VMP_MSG_LOG_QUERY = 1601;
inline constexpr uint16_t VMP_MSG_LOG_QUERY_BY_PAGE = 1602;
inline constexpr uint16_t VMP_MSG_MAINSTREAM_CHANGE_INNER = 11007;
inline constexpr uint16_t VMP_MSG_TIME_CHANGE_INNER = 11028;

/* ---- IE types -------------------------------------------------------------- */

inline constexpr uint16_t VMP_IE_TIME_ZONE = 514;       /* 8 VMP_TIME_ZONE_S */
inline constexpr uint16_t VMP_IE_TIME_FLAGS = 515;      /* 4 VMP_TIME_FLAGS_S */
inline constexpr uint16_t VMP_IE_NTP_SERVER = 516;      /* 24 VMP_NTP_SERVER_S */
inline constexpr uint16_t VMP_IE_SYS_TIME = 517;        /* 4 VMP_U32_S, seconds since 1970 */
inline constexpr uint16_t VMP_IE_LOG_TYPE = 553;        /* 4 VMP_LOG_TYPE_S */
inline constexpr uint16_t VMP_IE_LOG_ENTRY = 554;       /* 100 VMP_LOG_ENTRY_S */
inline constexpr uint16_t VMP_IE_SERIAL_PARAM = 562;    /* 20 VMP_SERIAL_PARAM_S */
inline constexpr uint16_t VMP_IE_SERIAL_PORT = 576;     /* 12 VMP_SERIAL_PORT_S */
inline constexpr uint16_t VMP_IE_DST = 625;             /* 16 VMP_DST_S */
inline constexpr uint16_t VMP_IE_LOG_PAGE = 636;        /* 8 VMP_LOG_PAGE_S */
inline constexpr uint16_t VMP_IE_LOG_TOTAL = 637;       /* 4 VMP_U32_S, matching entries in the whole log */
inline constexpr uint16_t VMP_IE_LOG_PAGE_EXTRA = 638;  /* 4 VMP_U32_S, added to the page size */
inline constexpr uint16_t VMP_IE_SERIAL_MODE = 699;     /* 4 VMP_SERIAL_MODE_S */
inline constexpr uint16_t VMP_IE_DATE_FORMAT = 709;     /* 8 VMP_DATE_FORMAT_S */
inline constexpr uint16_t VMP_IE_LOG_EXTRA = 748;       /* 8 VMP_LOG_EXTRA_S */
inline constexpr uint16_t VMP_IE_NTP_DOMAIN = 801;      /* 128 VMP_NTP_DOMAIN_S */
inline constexpr uint16_t VMP_IE_LOG_TEXT = 893;        /* 64 VMP_LOG_DETAIL_S */
inline constexpr uint16_t VMP_IE_STREAM_MODE = 5014;    /* 4 VMP_U32_S, the main-stream mode chosen by stor */
inline constexpr uint16_t VMP_IE_TIME_BEFORE = 5030;    /* 4 VMP_U32_S, UTC when the time-set request arrived */

/* ---- IE bodies ------------------------------------------------------------- */

/* IE 514: the time zone by index into the fixed table of UTC offsets
 * (0 is -720 minutes, 14 is UTC, 33 is +780); another index is refused. */
struct __attribute__((packed)) VMP_TIME_ZONE_S {
    uint32_t u32Reserved;   /* 0 written 0, not read */
    uint8_t u8TimeZone;     /* 4 0..33 */
    uint8_t au8Reserved[3]; /* 5 not set */
};
static_assert(sizeof(VMP_TIME_ZONE_S) == 8);

/* IE 515. A query answer: 0x01 manual or 0x02 NTP, 0x08 DST on. A set
 * request: what to apply (0x08 DST and zone; then 0x01, 0x02 or 0x20 in
 * that order; 0x10 the display format). */
struct __attribute__((packed)) VMP_TIME_FLAGS_S {
    uint8_t u8Flags;        /* 0 */
    uint8_t au8Reserved[3]; /* 1 not set */
};
static_assert(sizeof(VMP_TIME_FLAGS_S) == 4);

/* IE 516. */
struct __attribute__((packed)) VMP_NTP_SERVER_S {
    BP_ADDR_S stAddr;     /*  0 */
    uint16_t u16Port;     /* 20 */
    uint16_t u16Interval; /* 22 minutes: 5, 10, 15, 30, 60, 120, 180, 360, 720, 1440, 10080; else 180 */
};
static_assert(sizeof(VMP_NTP_SERVER_S) == 24);

/* A DST change point of IE 625. */
struct __attribute__((packed)) VMP_DST_POINT_S {
    uint8_t u8Month;   /* 0 */
    uint8_t u8Week;    /* 1 */
    uint8_t u8Weekday; /* 2 */
    uint8_t u8Hour;    /* 3 */
};
static_assert(sizeof(VMP_DST_POINT_S) == 4);

/* IE 625: a request's start and end count only when enabled; its bias is
 * not taken. */
struct __attribute__((packed)) VMP_DST_S {
    uint32_t u32Enable;      /*  0 1 on, 0 off */
    VMP_DST_POINT_S stStart; /*  4 */
    VMP_DST_POINT_S stEnd;   /*  8 */
    uint8_t u8Bias;          /* 12 minutes */
    uint8_t au8Reserved[3];  /* 13 not set */
};
static_assert(sizeof(VMP_DST_S) == 16);

/* IE 709: the three values of the date and time display format record. */
struct __attribute__((packed)) VMP_DATE_FORMAT_S {
    uint16_t u16Value1;     /* 0 */
    uint16_t u16Value2;     /* 2 */
    uint8_t u8Value3;       /* 4 */
    uint8_t au8Reserved[3]; /* 5 not set */
};
static_assert(sizeof(VMP_DATE_FORMAT_S) == 8);

/* IE 801: the NTP server as text; in a request it replaces IE 516's
 * address. */
struct __attribute__((packed)) VMP_NTP_DOMAIN_S {
    char szDomain[128]; /* 0 NUL-terminated (byte 127 is 0 in a response) */
};
static_assert(sizeof(VMP_NTP_DOMAIN_S) == 128);

/* IE 562: a serial port and its line settings (kept and handed to the
 * media driver unchanged). */
struct __attribute__((packed)) VMP_SERIAL_PARAM_S {
    VMP_RES_CODE_S stResCode; /*  0 device type 16, resource type 9, u8ChlID the port */
    uint8_t u8PortKind;       /*  8 in a response: 3, or 4 without an RS-485 port number */
    uint8_t au8Reserved[3];   /*  9 not set */
    uint32_t u32LineCfg;      /* 12 */
    uint8_t au8LineCfg[4];    /* 16 */
};
static_assert(sizeof(VMP_SERIAL_PARAM_S) == 20);

/* IE 576: one RS-485 port. */
struct __attribute__((packed)) VMP_SERIAL_PORT_S {
    VMP_RES_CODE_S stResCode; /* 0 u8ChlID = the driver's first port number + index */
    uint8_t u8PortKind;       /* 8 3 with a first port number, else 4 (other bytes 0) */
    uint8_t au8Reserved[3];   /* 9 not set */
};
static_assert(sizeof(VMP_SERIAL_PORT_S) == 12);

/* IE 699. */
struct __attribute__((packed)) VMP_SERIAL_MODE_S {
    uint8_t u8Mode;         /* 0 working mode (2: received bytes go to the local display) */
    uint8_t au8Reserved[3]; /* 1 not set */
};
static_assert(sizeof(VMP_SERIAL_MODE_S) == 4);

/* IE 553: the log store's query filter. */
struct __attribute__((packed)) VMP_LOG_TYPE_S {
    uint16_t u16MajorType; /* 0 */
    uint16_t u16MinorType; /* 2 */
};
static_assert(sizeof(VMP_LOG_TYPE_S) == 4);

/* IE 554: one operation-log entry. */
struct __attribute__((packed)) VMP_LOG_ENTRY_S {
    uint32_t u32Time;      /*  0 device local time */
    uint16_t u16MajorType; /*  4 */
    uint16_t u16MinorType; /*  6 */
    char szResCode[8];     /*  8 resource code as text */
    char szUserName[64];   /* 16 NUL-terminated */
    BP_ADDR_S stClientAddr; /* 80 */
};
static_assert(sizeof(VMP_LOG_ENTRY_S) == 100);

/* IE 636. */
struct __attribute__((packed)) VMP_LOG_PAGE_S {
    uint32_t u32PageSize; /* 0 */
    uint32_t u32PageNo;   /* 4 from 1 */
};
static_assert(sizeof(VMP_LOG_PAGE_S) == 8);

/* IE 748: entry i belongs to entry i of IE 554. */
struct __attribute__((packed)) VMP_LOG_EXTRA_S {
    uint16_t u16Extra;      /* 0 first byte of the stored field after the client address */
    uint8_t au8Reserved[6]; /* 2 zero */
};
static_assert(sizeof(VMP_LOG_EXTRA_S) == 8);

/* IE 893: entry i belongs to entry i of IE 554. */
struct __attribute__((packed)) VMP_LOG_DETAIL_S {
    char szText[64]; /* 0 byte 63 is 0 */
};
static_assert(sizeof(VMP_LOG_DETAIL_S) == 64);

/* ---- Messages ---------------------------------------------------------------- */

/* 602: IE 2 -> IE 514, 515, 516, 517, 625 and 709 optional, 801. A
 * missing IE 801 is logged as a missing time domain. */
struct VMP_TIME_QUERY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_TIME_ZONE_S> stZone;
    VMP_IE_ONE<VMP_TIME_FLAGS_S> stFlags;
    VMP_IE_ONE<VMP_NTP_SERVER_S> stNtp;
    VMP_IE_ONE<VMP_U32_S> stTime;
    VMP_IE_OPT<VMP_DST_S> stDst;
    VMP_IE_OPT<VMP_DATE_FORMAT_S> stDateFormat;
    VMP_IE_ONE<VMP_NTP_DOMAIN_S> stDomain;
};
VMP_MSG_DECL(VMP_CreateTimeQueryMsg, VMP_TIME_QUERY_MSG_S);

/* 603 (clients, ONVIF, GB/T 28181; conf passes it on to oag_ctrl and net):
 * IE 2, 514, 515, 516, 517, then 625, 709 and 801 optional. */
struct VMP_TIME_CFG_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_TIME_ZONE_S> stZone;
    VMP_IE_ONE<VMP_TIME_FLAGS_S> stFlags;
    VMP_IE_ONE<VMP_NTP_SERVER_S> stNtp;
    VMP_IE_ONE<VMP_U32_S> stTime;
    VMP_IE_OPT<VMP_DST_S> stDst;
    VMP_IE_OPT<VMP_DATE_FORMAT_S> stDateFormat;
    VMP_IE_OPT<VMP_NTP_DOMAIN_S> stDomain;
};
VMP_MSG_DECL(VMP_CreateTimeCfgMsg, VMP_TIME_CFG_MSG_S);

/* 11028 (conf to anr, sent without waiting): IE 5030 (UTC before), 517
 * (UTC after the change). */
struct VMP_TIME_CHANGE_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_U32_S> stTimeBefore;
    VMP_IE_ONE<VMP_U32_S> stTimeAfter;
};
VMP_MSG_DECL(VMP_CreateTimeChangeInnerMsg, VMP_TIME_CHANGE_INNER_MSG_S);

/* 504: IE 2, taken only as the first IE (a message without IEs has no user;
 * another first IE: 102) -> the IE 576 run, required. */
struct VMP_QUERY_SERIAL_LIST_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_RUN<VMP_SERIAL_PORT_S> stPorts;
};
VMP_MSG_DECL(VMP_CreateQuerySerialListMsg, VMP_QUERY_SERIAL_LIST_MSG_S);

/* 1100: IE 2 then IE 5 (the port), each taken only at its position; the
 * message may end before either -> IE 562, 699, taken in any order; an IE
 * of another type fails with 102. */
struct VMP_QUERY_SERIAL_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_SERIAL_PARAM_S> stParam;
    VMP_IE_ONE<VMP_SERIAL_MODE_S> stMode;
};
VMP_MSG_DECL(VMP_CreateQuerySerialMsg, VMP_QUERY_SERIAL_MSG_S);

/* 1101: IE 2, 562, 699 taken in any order; an IE of another type fails with
 * 102. Without IE 699 the receiver picks the mode by the analog channels. */
struct VMP_SET_SERIAL_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_SERIAL_PARAM_S> stParam;
    VMP_IE_ONE<VMP_SERIAL_MODE_S> stMode;
};
VMP_MSG_DECL(VMP_CreateSetSerialMsg, VMP_SET_SERIAL_MSG_S);

/* 1601: IE 2, 553, 4 -> the IE 554 run (at most 2000 entries; empty when
 * absent). */
struct VMP_LOG_QUERY_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_LOG_TYPE_S> stType;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stRange;
    VMP_IE_RUN<VMP_LOG_ENTRY_S> stEntries;
};
VMP_MSG_DECL(VMP_CreateLogQueryMsg, VMP_LOG_QUERY_MSG_S);

/* 1602 (clients and the guard agent): IE 2 optional, 553, 4, 636, 638
 * optional -> the page as runs of IE 554, 893 and 748 sharing the count of
 * IE 554, then IE 637 (the total). The decoder gives an empty page when the
 * IE 893 and IE 748 runs differ in length; IE 554 is not compared but never
 * counted past. */
struct VMP_LOG_QUERY_BY_PAGE_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_OPT<VMP_USER_LOG_INFO_S> stUserLog;
    VMP_IE_ONE<VMP_LOG_TYPE_S> stType;
    VMP_IE_ONE<VMP_TIME_RANGE_S> stRange;
    VMP_IE_ONE<VMP_LOG_PAGE_S> stPage;
    VMP_IE_OPT<VMP_U32_S> stPageExtra;
    VMP_IE_RUN<VMP_LOG_ENTRY_S> stEntries;
    VMP_IE_RUN<VMP_LOG_DETAIL_S> stTexts;
    VMP_IE_RUN<VMP_LOG_EXTRA_S> stExtras;
    VMP_IE_ONE<VMP_U32_S> stTotal;
};
VMP_MSG_DECL(VMP_CreateLogQueryByPageMsg, VMP_LOG_QUERY_BY_PAGE_MSG_S);

/* 11007 (stor to oag_ctrl as a notification): IE 5 (the channel), 5014. */
struct VMP_MAINSTREAM_CHANGE_INNER_MSG_S : VMP_MSG_OBJ_S {
    VMP_IE_ONE<VMP_RES_CODE_S> stResCode;
    VMP_IE_ONE<VMP_U32_S> stMode;
};
VMP_MSG_DECL(VMP_CreateMainstreamChangeInnerMsg, VMP_MAINSTREAM_CHANGE_INNER_MSG_S);

/* Registration order of this family. */
#define VMP_MSGS_TIME(X)                      \
    X(VMP_CreateTimeQueryMsg)                 \
    X(VMP_CreateTimeCfgMsg)                   \
    X(VMP_CreateTimeChangeInnerMsg)           \
    X(VMP_CreateQuerySerialListMsg)           \
    X(VMP_CreateQuerySerialMsg)               \
    X(VMP_CreateSetSerialMsg)                 \
    X(VMP_CreateLogQueryMsg)                  \
    X(VMP_CreateLogQueryByPageMsg)            \
    X(VMP_CreateMainstreamChangeInnerMsg)

#endif
