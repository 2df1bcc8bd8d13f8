/*
 * The schedule services other modules call: one weekly schedule record
 * (CFG_PLAN_S) per resource and plan kind, kept in the configuration store
 * under one configuration id per kind.
 *
 * Until the schedule engine runs here, these calls work on the store
 * alone: a schedule node exists for every object the engine would build
 * one for at start (local channels and bound camera channels for the
 * channel kinds, local alarm inputs and outputs, the e-mail node) and for
 * the camera inputs and outputs announced through
 * PLAN_AddPlanNode4SwitchIn/Out; a node whose record was never written
 * reads as the all-day schedule in force (camera channel nodes as the
 * empty record the engine gives a new channel). Nothing is evaluated and
 * no on/off message is sent. Thread-safe.
 */
#ifndef NVR_PLAN_PLAN_H
#define NVR_PLAN_PLAN_H

#include <cstddef>
#include <cstdint>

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

/* 0 and the record; 112 (log "Can't find this plan!") without such a
 * node; 101 for a missing argument; else the store's code. */
uint32_t plan_QueryPlanNode(const VMP_RES_CODE_S *pstCode, uint32_t u32Type, CFG_PLAN_S *pstPlan);
/* Replaces the enable flag and the 256-byte table and saves the record.
 * 101 without code or table; 112 without such a node; else the store's
 * code (log "Failed to modify plan info of conf file, err[%u]"). */
uint32_t plan_ModifyPlanNode(const VMP_RES_CODE_S *pstCode, uint32_t u32Type, const void *pTable, uint32_t u32Enable);
/* Sets the enable flag and saves the record. 102 without such a node;
 * 112 when the save fails (log "Failed to modify plan info of conf file"). */
uint32_t PLAN_SetPlanEnableFlag(const VMP_RES_CODE_S *pstCode, uint32_t u32Type, uint32_t u32Enable);
/* A camera channel with u32Num alarm inputs (outputs) came online: its
 * input (output) nodes become 1..u32Num, replacing the earlier ones. */
uint32_t PLAN_AddPlanNode4SwitchIn(const VMP_RES_CODE_S *pstChlCode, uint32_t u32Num);
uint32_t PLAN_AddPlanNode4SwitchOut(const VMP_RES_CODE_S *pstChlCode, uint32_t u32Num);
/* A channel was added / removed. The stand-in keeps no nodes of its own
 * for channels, so both succeed without changing anything (the removal
 * still drops the camera inputs and outputs announced for it). */
uint32_t PLAN_AddChlPlanNode(const VMP_RES_CODE_S *pstCode);
uint32_t __PLAN_SendClearPlanEvent(const VMP_RES_CODE_S *pstCode);

/* Descriptors of the CFG_PLAN_S records for the start-up's registration
 * before Cfg_Init. */
const CFG_DESC_S *PLAN_CfgDescs(uint32_t *pu32Num);

/* Tests: forget the announced camera inputs and outputs. */
void PLAN_ResetForTest();

#endif
