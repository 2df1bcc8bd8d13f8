/*
 * Inside the schedule module: the node lists, the module context and the
 * pieces its files share.
 */
#ifndef NVR_PLAN_PLAN_INTERNAL_H
#define NVR_PLAN_PLAN_INTERNAL_H

#include <atomic>
#include <shared_mutex>

#include "src/frame/core_mod.h"
#include "src/plan/plan.h"

#define PLAN_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_CORE, __VA_ARGS__)

/* One schedule record in memory. u32State and u32LastSection are what was
 * last reported (0, 0 at creation). u32Id names the node in the messages
 * it sends: a 28-bit creation counter above the plan type (low 4 bits), so
 * an answer finds its list at once and an id is not reused soon. */
struct PLAN_NODE_S {
    PLAN_NODE_S *pstNext;
    PLAN_NODE_S *pstPrev;
    uint32_t u32Id;
    uint32_t u32State;
    uint32_t u32LastSection;
    CFG_PLAN_S stPlan;
    /* Record plans: the channel's pre-record seconds as read when the
     * store's write count was u64LeadWrites (bLead: a copy is held), so
     * the tick asks the store again only after some write. */
    bool bLead;
    uint32_t u32Lead;
    uint64_t u64LeadWrites;
};

/* A circular list with a sentinel head; every link change and every node
 * field is under mtx (write), copies are taken under it (read). */
struct PLAN_LIST_S {
    PLAN_NODE_S stHead;
    std::shared_mutex mtx;
};

/* The module object: the module first, its context behind it. */
struct PLAN_MOD_S {
    CORE_MOD_S stMod;
    uint32_t u32TimerId;
};

/* The lists (nullptr until registration built them). */
extern std::atomic<PLAN_LIST_S *> g_pastPlanLists;
/* The module (nullptr when not registered). */
extern std::atomic<PLAN_MOD_S *> g_pstPlanMod;

/* Node store (plan_func.cpp). */
PLAN_NODE_S *PLAN_NewNode(const CFG_PLAN_S &stPlan);
void PLAN_ListAppend(PLAN_LIST_S &stList, PLAN_NODE_S *pstNode);
void PLAN_ListUnlink(PLAN_NODE_S *pstNode);
/* Frees every node and the lists. */
void PLAN_FreeLists();
/* Builds the 14 lists from the records: 0, or the first failure's code
 * (the lists are then freed). */
uint32_t PLAN_BuildLists();
/* All-day table: section 0 of every day [0, 1440) type 0. */
void PLAN_AllDay(CFG_PLAN_S *pstPlan);

/* Tick and messages (plan_tick.cpp). */
void PLAN_TimerProc(uint32_t u32TimerId, void *pArg);
/* An answer to 11000, 11001 or 11018. */
void PLAN_RecvRspMsg(const BP_MSG_HEAD_S *pstMsg);

/* Holiday handlers (plan_holiday.cpp). */
uint32_t PLAN_AddHoliday(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t PLAN_DelHoliday(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t PLAN_QueryHoliday(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t PLAN_EnableHoliday(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t PLAN_ModifyHoliday(VMP_MSG_OBJ_S *pstObj, void *pvMod);
void PLAN_HolidayReset();

#endif
