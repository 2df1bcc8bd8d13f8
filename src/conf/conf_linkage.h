/*
 * The schedule and linkage rule of an alarm source as every conf handler
 * reads and writes them: schedules through the schedule services,
 * linkage rules (record 60) through the linkage services, both carried on
 * the wire as IE 9, IE 527 and IE 744. conf's dispatcher context.
 */
#ifndef NVR_CONF_CONF_LINKAGE_H
#define NVR_CONF_CONF_LINKAGE_H

#include <cstdint>

#include "src/conf/conf_main.h"
#include "src/frame/core_res.h"
#include "src/plan/plan.h"
#include "src/vmp_msg/vmp_msg_chl_header.h"

/* Channel blocks of the linkage IEs: (analog + digital) / 32 rounded up. */
uint32_t CONF_LinkBlocks();

/* A rule with its arrays made (CORE_LinkageInit) and freed at scope end. */
class CONF_LINK_RULE {
public:
    CONF_LINK_RULE() : m_u32Init(CORE_LinkageInit(&m_stCfg.stRule)) {}
    ~CONF_LINK_RULE() { CORE_LinkageDeInit(&m_stCfg.stRule); }
    CONF_LINK_RULE(const CONF_LINK_RULE &) = delete;
    CONF_LINK_RULE &operator=(const CONF_LINK_RULE &) = delete;
    uint32_t InitResult() const { return m_u32Init; }
    LINK_RULE_S *Rule() { return &m_stCfg.stRule; }
    CORE_LINKAGE_CFG_S *Cfg() { return &m_stCfg; }

private:
    CORE_LINKAGE_CFG_S m_stCfg{};
    uint32_t m_u32Init;
};

/* Reads the rule of (code, alarm type) into a prepared rule; a source
 * never configured reads as the empty rule (0). */
uint32_t __CONF_GetLinkageAction(const VMP_RES_CODE_S *pstCode, uint16_t u16AlarmType, CONF_LINK_RULE *pstRule);
/* Stores the rule a set request carries: nothing without IE 527 (0); 113
 * for an IE 527 count other than the block count; else the store's code. */
uint32_t __CONF_SetLinkageAction(const VMP_RES_CODE_S *pstCode, const BP_MSG_IE_S *pstActFirst, uint32_t u32ActNum,
                                 const BP_MSG_IE_S *pstSnapFirst, uint32_t u32SnapNum);
/* With a table: replaces enable flag and table; without: only the flag.
 * A missing node is 112 (table) or 102 (flag only). */
uint32_t __CONF_SetPlan(const VMP_RES_CODE_S *pstCode, uint32_t u32PlanType, uint32_t u32Enable,
                        const VMP_PLAN_S *pstTable);
/* Fills reserved IE 527 (and IE 744 when given) elements from a rule. */
uint32_t __CONF_LinkageRuleToIE(const LINK_RULE_S *pstRule, BP_MSG_IE_S *pstActFirst, uint32_t u32ActNum,
                                BP_MSG_IE_S *pstSnapFirst, uint32_t u32SnapNum);

/* The schedule and linkage steps of a detection set for one target:
 * __CONF_SetPlan with the target's effective flag, then the request's
 * rule. A message type with IE 9 (stPlan), IE 527 (stLinkage or
 * stLinkAction) and optionally IE 744. */
template <class T>
uint32_t CONF_SetPlanAndLinkage(const T *pstMsg, const VMP_RES_CODE_S &stT, uint32_t u32PlanType, uint32_t u32Flag)
{
    uint32_t u32Ret = __CONF_SetPlan(&stT, u32PlanType, u32Flag, pstMsg->stPlan.Body());
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set plan");
        return u32Ret;
    }
    const BP_MSG_IE_S *pstAct = nullptr;
    uint32_t u32Act = 0;
    if constexpr (requires { pstMsg->stLinkage.Count(); }) {
        pstAct = pstMsg->stLinkage.Ie(0);
        u32Act = pstMsg->stLinkage.Count();
    } else {
        pstAct = pstMsg->stLinkAction.Ie(0);
        u32Act = pstMsg->stLinkAction.Count();
    }
    const BP_MSG_IE_S *pstSnap = nullptr;
    uint32_t u32Snap = 0;
    if constexpr (requires { pstMsg->stSnapChl.Count(); }) {
        pstSnap = pstMsg->stSnapChl.Ie(0);
        u32Snap = pstMsg->stSnapChl.Count();
    } else if constexpr (requires { pstMsg->stLinkSnap.Count(); }) {
        pstSnap = pstMsg->stLinkSnap.Ie(0);
        u32Snap = pstMsg->stLinkSnap.Count();
    }
    u32Ret = __CONF_SetLinkageAction(&stT, pstAct, u32Act, pstSnap, u32Snap);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set linkage action");
    return u32Ret;
}

#endif
