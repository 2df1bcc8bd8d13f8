/*
 * The schedule module "plan": one weekly schedule record (CFG_PLAN_S) per
 * resource and plan kind, kept in the configuration store under one
 * configuration id per kind, held in memory in 14 lists (one per kind),
 * evaluated once a second; every change of a record's on/off state or of
 * its current section type is reported to the module serving that kind.
 *
 * The lists are built when the module registers. Until then (a process or
 * test that never registers "plan") the calls below work on the store
 * alone: a node exists for every object the module would build one for at
 * start and for the camera inputs and outputs announced through
 * PLAN_AddPlanNode4SwitchIn/Out, and nothing is evaluated.
 *
 * Every function here may be called from any module's context; each takes
 * the lock of one list at a time.
 */
#ifndef NVR_PLAN_PLAN_H
#define NVR_PLAN_PLAN_H

#include <cstddef>
#include <cstdint>

#include "platform/bp/bp_types.h"
#include "platform/cfg/cfg.h"
#include "src/vmp_msg/vmp_types.h"

/* PLAN_ACTION_TYPE_E: plan kind, also the arming type elsewhere. */
enum PLAN_ACTION_TYPE_E : uint32_t {
    PLAN_TYPE_RECORD = 0,
    PLAN_TYPE_ALARM_IN = 1,
    PLAN_TYPE_VIDEO_LOSS = 2,
    PLAN_TYPE_MOTION = 3,
    PLAN_TYPE_TAMPER = 4,
    PLAN_TYPE_SNAP = 5,
    PLAN_TYPE_RECORD_EXT = 6,
    PLAN_TYPE_GA = 7,
    PLAN_TYPE_AUDIO_DETECT = 8,
    PLAN_TYPE_LINE_DETECT = 9,
    PLAN_TYPE_FACE_DETECT = 10,
    PLAN_TYPE_INTRUSION = 11,
    PLAN_TYPE_EMAIL = 12,
    PLAN_TYPE_SWITCH_OUT = 13,
    PLAN_TYPE_NUM = 14,
};

#define CFG_RECORD_PLAN_CMD 41u
#define CFG_MOTION_PLAN_CMD 43u
#define CFG_TAMPER_PLAN_CMD 44u
#define CFG_VIDEOLOSS_PLAN_CMD 45u
#define CFG_ALARMIN_PLAN_CMD 48u
#define CFG_SNAP_PLAN_CMD 115u
#define CFG_AUDIO_DETECT_PLAN_CMD 151u
#define CFG_LINE_DETECT_PLAN_CMD 161u
#define CFG_FACE_DETECT_PLAN_CMD 162u
#define CFG_INTRUSION_PLAN_CMD 163u
#define CFG_EMAIL_PLAN_CMD 181u
#define CFG_SWITCH_OUT_PLAN_CMD 182u

#define PLAN_DAY_NUM 8u     /* Monday .. Sunday, then the holiday row */
#define PLAN_SECTION_NUM 8u /* sections of one day */
#define PLAN_TABLE_LEN (PLAN_DAY_NUM * PLAN_SECTION_NUM * 4u)

/* A section word: bits 0-11 start minute, 12-23 end minute (1440 =
 * 24:00), 24-31 section type; it covers [start, end). */
constexpr uint32_t PLAN_Section(uint32_t u32StartMin, uint32_t u32EndMin, uint32_t u32Type)
{
    return (u32StartMin & 0xFFFu) | ((u32EndMin & 0xFFFu) << 12) | ((u32Type & 0xFFu) << 24);
}

/* The schedule record of every plan configuration id, keyed by the code. */
struct __attribute__((packed)) CFG_PLAN_S {
    uint32_t u32Enable;                               /*  0 1: in force */
    VMP_RES_CODE_S stResCode;                         /*  4 key */
    uint32_t u32PlanType;                             /* 12 PLAN_ACTION_TYPE_E */
    uint32_t au32Section[PLAN_DAY_NUM][PLAN_SECTION_NUM]; /* 16 */
};
static_assert(sizeof(CFG_PLAN_S) == 272);
static_assert(offsetof(CFG_PLAN_S, au32Section) == 16);
static_assert(sizeof(CFG_PLAN_S::au32Section) == PLAN_TABLE_LEN);

/* Configuration id of a kind's records; 0 for kinds 6 and 7 (never
 * saved as CFG_PLAN_S) and unknown kinds. */
uint32_t PLAN_CfgIdOfType(uint32_t u32Type);

/* 0 and a copy of the node's record; 112 (log "Can't find this plan!")
 * without such a node; 101 for a missing argument. */
uint32_t plan_QueryPlanNode(const VMP_RES_CODE_S *pstCode, uint32_t u32Type, CFG_PLAN_S *pstPlan);
/* Replaces the enable flag and the 256-byte table of the node and saves
 * the record (not for kinds 6 and 7, which have no record). 101 without
 * code or table; 112 without such a node; else the store's code (log
 * "Failed to modify plan info of conf file, err[%u]"), and then the node
 * keeps its old record. The next tick reports what changed. */
uint32_t plan_ModifyPlanNode(const VMP_RES_CODE_S *pstCode, uint32_t u32Type, const void *pTable, uint32_t u32Enable);
/* Sets the enable flag and saves the record. 102 without such a node (or
 * for kinds 6 and 7); 112 when the save fails (log "Failed to modify plan
 * info of conf file"), the node unchanged. */
uint32_t PLAN_SetPlanEnableFlag(const VMP_RES_CODE_S *pstCode, uint32_t u32Type, uint32_t u32Enable);
/* A camera channel with u32Num alarm inputs (outputs) came online: its
 * input (output) nodes become 1..u32Num, replacing the earlier ones; a
 * missing record reads as the all-day table, disabled for inputs and in
 * force for outputs. 101 without code; 102 when the channel has no record
 * schedule node; 104 no memory (outputs: none of the camera's output nodes
 * stays). */
uint32_t PLAN_AddPlanNode4SwitchIn(const VMP_RES_CODE_S *pstChlCode, uint32_t u32Num);
uint32_t PLAN_AddPlanNode4SwitchOut(const VMP_RES_CODE_S *pstChlCode, uint32_t u32Num);
/* A channel was added: one disabled, empty node of every kind but 1 (and
 * 6 without third-stream channels). 104 (all undone) when a node cannot be
 * had; 101 without code. */
uint32_t PLAN_AddChlPlanNode(const VMP_RES_CODE_S *pstCode);
/* A channel was removed: its nodes go without an "off" message (every
 * node of the camera in the alarm-input and alarm-output lists, the first
 * one in the others), then the event (1, 0x4000) with the 8-byte code is
 * raised (a failed send is only logged). 0, or 101 without code. */
uint32_t __PLAN_SendClearPlanEvent(const VMP_RES_CODE_S *pstCode);

/* Event raised by __PLAN_SendClearPlanEvent. */
#define PLAN_EVT_CLEAR_MAJOR 1u
#define PLAN_EVT_CLEAR_MINOR 0x4000u

/* ---- Guard-agent settings ------------------------------------------------ */

/* One storage under three ids: 146 the basic settings (a plain record),
 * 145 the per-channel capture entries keyed by channel number (the type-7
 * list reads them), 144 both at once, the entries through a table the
 * caller supplies (A + D entries, entry i for channel i + 1). A write
 * through any of them is seen through the others; 144 writes the basic
 * record and replaces every entry in one transaction (an all-zero entry
 * leaves its channel without a record, which reads back as zero). */
#define CFG_GA_INFO_CMD 144u
#define CFG_GA_PLAN_CMD 145u
#define CFG_GA_BASIC_CMD 146u

struct __attribute__((packed)) GA_BASIC_CFG_S {
    char szDevAgentID[64];     /*   0 */
    uint32_t u32EnableFlag;    /*  64 1: enabled */
    BP_ADDR_S stServerIP;      /*  68 */
    uint32_t u32BeforeAlarmTime; /*  88 s */
    uint32_t u32AfterAlarmTime;  /*  92 s */
    uint16_t u16ServerPort;    /*  96 host order */
    uint8_t u8CapInterval;     /*  98 s */
    uint8_t u8Resolution;      /*  99 0 D1, else CIF */
    uint8_t u8Expire;          /* 100 heartbeat minutes */
    uint8_t u8LogExpire;       /* 101 operation-log seconds */
    uint8_t u8RandomCapExpire; /* 102 random-capture minutes */
    uint8_t u8Reserved;        /* 103 */
};
static_assert(sizeof(GA_BASIC_CFG_S) == 104);

/* A channel's capture entry; the record of 145 (key: the 32-bit channel
 * number, whose low byte is u8ChannelID). */
struct __attribute__((packed)) GA_CHL_CFG_S {
    uint8_t u8ChannelID;        /*  0 from 1; 0 in an entry never configured */
    uint8_t au8Reserved[3];     /*  1 */
    uint32_t u32EnableRandom;   /*  4 */
    uint32_t u32TimePoint1Enable; /*  8 */
    uint32_t u32TimePoint1;     /* 12 second of the day */
    uint32_t u32TimePoint2Enable; /* 16 */
    uint32_t u32TimePoint2;     /* 20 second of the day */
};
static_assert(sizeof(GA_CHL_CFG_S) == 24);

/* 144: the basic settings and the caller's per-channel table (filled on
 * read, taken on write; nullptr: the basic settings alone). */
struct __attribute__((packed)) GA_INFO_CFG_S {
    GA_BASIC_CFG_S stBasic;
    GA_CHL_CFG_S *pstChl;
};
static_assert(sizeof(GA_INFO_CFG_S) == sizeof(GA_BASIC_CFG_S) + sizeof(void *));

/* ---- Holidays ----------------------------------------------------------- */

#define CFG_HOLIDAY_ADD_CMD 123u    /* an 88-byte CFG_HOLIDAY_S */
#define CFG_HOLIDAY_DEL_CMD 124u    /* a 48-byte block, index in word 3 */
#define CFG_HOLIDAY_MODIFY_CMD 125u /* an 88-byte CFG_HOLIDAY_S */
#define CFG_HOLIDAY_CMD 126u        /* the list, CFG_HOLIDAY_LIST_S */
#define CFG_HOLIDAY_ENABLE_CMD 127u /* a 48-byte block, enable in word 2, index in word 3 */

#define PLAN_HOLIDAY_MAX 32u
#define PLAN_HOLIDAY_YEAR0 2014u
#define PLAN_HOLIDAY_YEARS 23u /* 2014 .. 2036 */

struct __attribute__((packed)) CFG_HOLIDAY_DATE_S {
    uint32_t u32Year;    /*  0 */
    uint32_t u32Month;   /*  4 0..11 */
    uint32_t u32Day;     /*  8 1..31 */
    uint32_t u32Week;    /* 12 week of the month, 1..5 (5 the last) */
    uint8_t u8Weekday;   /* 16 0 Sunday */
    uint8_t au8Res[3];   /* 17 */
};
static_assert(sizeof(CFG_HOLIDAY_DATE_S) == 20);

struct __attribute__((packed)) CFG_HOLIDAY_S {
    uint32_t u32DateKind; /*  0 0 by date, 1 by week */
    uint32_t u32Repeat;   /*  4 0 once, 1 every year */
    uint32_t u32Enable;   /*  8 only 1 marks days */
    uint32_t u32Index;    /* 12 slot 0..31 */
    char szName[32];      /* 16 */
    CFG_HOLIDAY_DATE_S stStart; /* 48 */
    CFG_HOLIDAY_DATE_S stEnd;   /* 68 */
};
static_assert(sizeof(CFG_HOLIDAY_S) == 88);

struct __attribute__((packed)) CFG_HOLIDAY_LIST_S {
    uint32_t u32Count;                        /* 0 entries in use, from the front */
    CFG_HOLIDAY_S astHoliday[PLAN_HOLIDAY_MAX]; /* 4 */
};
static_assert(sizeof(CFG_HOLIDAY_LIST_S) == 2820);

/* The holiday bitmap: bit d (1..31) of word [year - 2014][month 0..11]. */
struct PLAN_HOLIDAY_S {
    uint32_t au32Map[PLAN_HOLIDAY_YEARS][12];
};

/* Marks the days of every enabled entry of the list (bits are only set).
 * Nothing outside the 23 x 12 words is ever written. */
void PLAN_BuildHolidayMap(const CFG_HOLIDAY_LIST_S *pstList, PLAN_HOLIDAY_S *pstMap);
/* Reads the stored list and puts its bitmap in force in one step. 0, 104,
 * or the store's code (the bitmap in force stays). */
uint32_t PLAN_InitHoliday();
/* Whether the bitmap in force marks that date (month 0..11). */
bool PLAN_IsHoliday(uint32_t u32Year, uint32_t u32Month, uint32_t u32Day);

/* Descriptors of the CFG_PLAN_S records for the start-up's registration
 * before Cfg_Init. */
const CFG_DESC_S *PLAN_CfgDescs(uint32_t *pu32Num);

/* Tests: forget the announced camera inputs and outputs and every list. */
void PLAN_ResetForTest();
/* Tests: the node's last reported {state, section type}; false without
 * such a node. */
bool PLAN_NodeStateForTest(const VMP_RES_CODE_S *pstCode, uint32_t u32Type, uint32_t *pu32State,
                           uint32_t *pu32Section);
/* Tests and benchmarks: one tick at that UTC instant, in the caller's
 * context. */
void PLAN_TickAt(int64_t s64Utc);
/* Ticks of the module's timer so far (tests wait for the next one). */
uint32_t PLAN_TickCount();

#endif
