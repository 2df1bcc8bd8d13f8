/*
 * Module "alarm" inside: the module context and the functions its shell
 * (module_alarm.cpp) wires to commands, events and maintenance commands.
 *
 * Contexts: handlers, event callbacks and maintenance printers run in the
 * module's dispatcher. The active list is also read from other modules'
 * contexts (ALARM_GetAlarmInfoList), so it is touched only under
 * mtxActive; the sent counter and the recent types have a mutex each.
 * Lock order: mtxActive, then mtxCount, then mtxTypes (the last two are
 * never held together). The guard and ability lists have no lock: only
 * the dispatcher touches them.
 */
#ifndef NVR_ALARM_ALARM_INTERNAL_H
#define NVR_ALARM_ALARM_INTERNAL_H

#include <cstdint>
#include <mutex>

#include "src/frame/core_mod.h"
#include "src/frame/core_res.h"
#include "src/vmp_msg/vmp_msg_alarm_link.h"

#define ALARM_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_CORE, __VA_ARGS__)

/* Result codes of this module beyond the shared ones. */
#define ALARM_E_GUARD_ADD 50001u   /* the guard node could not be added */
#define ALARM_E_DECODE 50101u      /* request not decodable */
#define ALARM_E_GUARD_TYPE 50103u  /* unknown guard type */

#define ALARM_RECENT_TYPES 32u

/* One active alarm: a copy of the event without its attachment. */
struct ALARM_ACT_NODE_S {
    ALARM_ACT_NODE_S *pstNext;
    ALARM_EVENT_S stEvent;
};

/* One registered alarm ability. */
struct ALARM_ABILITY_NODE_S {
    ALARM_ABILITY_NODE_S *pstNext;
    VMP_ALARM_ABILITY_S stAbility;
};

struct ALARM_CTX_S {
    uint32_t u32ModId = 0;
    uint32_t hMod = 0;
    uint32_t u32Seq = 1;                            /* header of every request sent */
    ALARM_ABILITY_NODE_S *pstAbility = nullptr;     /* newest first; dispatcher only */
    CORE_GUARD_NODE_S stGuardHead{};                /* armed (alarm type, source); dispatcher only */
    std::mutex mtxActive;
    ALARM_ACT_NODE_S *pstActive = nullptr;          /* newest first; under mtxActive */
    std::mutex mtxCount;
    uint64_t u64Sent = 0;                           /* events broadcast; under mtxCount */
    std::mutex mtxTypes;
    uint16_t au16Types[ALARM_RECENT_TYPES] = {};    /* types since the last 11008; under mtxTypes */
};

/* The module object. */
struct ALARM_MOD_S {
    CORE_MOD_S stMod;
    ALARM_CTX_S *pstCtx;
};

/* Context life: made by the module's init and published for the
 * exported query and the printers; freed with every node by deinit. */
ALARM_CTX_S *ALARM_CtxCreate();
void ALARM_CtxDestroy(ALARM_CTX_S *pstCtx);
/* The published context, nullptr while no module runs. */
ALARM_CTX_S *ALARM_Ctx();

/* The report road of one alarm (with the user who caused it, or none):
 * 0 when broadcast or deliberately dropped without error (partial network
 * loss, one bond of several restored, illegal access at a camera); 102
 * for an unarmed source or a disabled input; else the failing step's
 * code. The event's attachment stays the caller's. */
uint32_t ALARM_ReportMgr(ALARM_CTX_S *pstCtx, ALARM_EVENT_S *pstEvent, const VMP_USER_LOG_INFO_S *pstUser);

/* Event callbacks (pArg: the module object). */
void ALARM_EveReport(const BP_EVENT_S *pstEvent, void *pArg);
void ALARM_DevNotify(const BP_EVENT_S *pstEvent, void *pArg);

/* Handlers (pvModule: the module object). */
uint32_t ALARM_ProcReport(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t ALARM_ProcGuardPlan(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t ALARM_ProcQueryDevActingAlarmInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t ALARM_ProcAlarmInfoForDdns(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t ALARM_ProcAbility(VMP_MSG_OBJ_S *pstObj, void *pvModule);

/* Maintenance printers: "ability", "guardPlan", "info". */
void ALARM_MtAbility(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
void ALARM_MtGuardPlan(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
void ALARM_MtInfo(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);

#endif
