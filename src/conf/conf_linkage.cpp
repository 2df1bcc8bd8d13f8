/*
 * Schedules and linkage rules of alarm sources, and the exception
 * settings (1300, 1301), which are nothing but a linkage rule.
 */
#include "src/conf/conf_linkage.h"

#include "platform/drv/drv.h"
#include "src/conf/conf_handlers.h"
#include "src/frame/core_link_ie.h"
#include "src/linkage/linkage.h"
#include "src/vmp_msg/vmp_msg_all.h"

// For 16 analog and 17 digital channels this gives (33 + 31) / 32 = 2, and a device without
// channels gives 0. Set requests are checked against this count and query answers are sized by it,
// so both directions must go on using the same value.
uint32_t CONF_LinkBlocks()
{
    return (DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM() + 31u) / 32u;
}

// The caller must have seen InitResult() return 0 first, because the query works on the rule
// embedded in pstRule.
uint32_t __CONF_GetLinkageAction(const VMP_RES_CODE_S *pstCode, uint16_t u16AlarmType, CONF_LINK_RULE *pstRule)
{
    CORE_LINKAGE_CFG_S *pstCfg = pstRule->Cfg();
    // Source code and alarm type together select the rule, so both are filled in before the query.
    pstCfg->stResCode = *pstCode;
    pstCfg->stRule.u16AlarmType = u16AlarmType;
    uint32_t u32Ret = LINK_GetActRule(pstCfg);
    if (u32Ret == LINK_E_NORULE)
        return BP_OK; /* never configured: the empty rule */
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[%d]Failed to query alarm linkage[%d %d %d %d]", static_cast<int>(u32Ret),
                 pstCode->u8DevType, pstCode->u8ResType, pstCode->u8MappingChlIndex, pstCode->u8ChlID);
    return u32Ret;
}

// The snapshot elements are read only together with the action elements: without IE 527 they are
// ignored too.
uint32_t __CONF_SetLinkageAction(const VMP_RES_CODE_S *pstCode, const BP_MSG_IE_S *pstActFirst, uint32_t u32ActNum,
                                 const BP_MSG_IE_S *pstSnapFirst, uint32_t u32SnapNum)
{
    if (u32ActNum == 0 || pstActFirst == nullptr)
        return BP_OK;
    // A rule covers all the channel blocks at once, so a partial run is refused before anything is
    // built or stored.
    if (u32ActNum != CONF_LinkBlocks())
        return BP_E_NOTSUPP;
    // The destructor frees the arrays on every return below.
    CONF_LINK_RULE stRule;
    uint32_t u32Ret = stRule.InitResult();
    if (u32Ret != 0)
        return u32Ret;
    u32Ret = CORE_LinkIeToRule(pstActFirst, u32ActNum, pstSnapFirst, u32SnapNum, DEV_GET_ALARM_OUT_NUM(),
                               stRule.Rule());
    // Stored only after a clean conversion, so a request that can't be converted leaves the stored
    // rule alone.
    if (u32Ret == 0)
        u32Ret = LINK_SetCfg(CFG_LINKAGE_CMD, pstCode, stRule.Rule());
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[%d]Failed to set linkage action[%d %d %d %d]", static_cast<int>(u32Ret),
                 pstCode->u8DevType, pstCode->u8ResType, pstCode->u8MappingChlIndex, pstCode->u8ChlID);
    return u32Ret;
}

// A failure of either branch is logged and returned unchanged, which makes CONF_SetPlanAndLinkage
// stop before it touches the linkage rule.
uint32_t __CONF_SetPlan(const VMP_RES_CODE_S *pstCode, uint32_t u32PlanType, uint32_t u32Enable,
                        const VMP_PLAN_S *pstTable)
{
    uint32_t u32Ret = 0;
    if (pstTable != nullptr) {
        u32Ret = plan_ModifyPlanNode(pstCode, u32PlanType, pstTable, u32Enable);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "[%u]Failed to modify plan[%u %u %u %u]", u32Ret, pstCode->u8DevType,
                     pstCode->u8ResType, pstCode->u8MappingChlIndex, pstCode->u8ChlID);
    } else {
        u32Ret = PLAN_SetPlanEnableFlag(pstCode, u32PlanType, u32Enable);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "[%u]Failed to set plan enable [%u %u %u %u]", u32Ret, pstCode->u8DevType,
                     pstCode->u8ResType, pstCode->u8MappingChlIndex, pstCode->u8ChlID);
    }
    return u32Ret;
}

uint32_t __CONF_LinkageRuleToIE(const LINK_RULE_S *pstRule, BP_MSG_IE_S *pstActFirst, uint32_t u32ActNum,
                                BP_MSG_IE_S *pstSnapFirst, uint32_t u32SnapNum)
{
    // Without snapshot elements the count is forced to 0, so a null pointer is never paired with a
    // non-zero count.
    return CORE_LinkRuleToIe(pstRule, DEV_GET_ALARM_OUT_NUM(), pstActFirst, u32ActNum, pstSnapFirst,
                             pstSnapFirst == nullptr ? 0 : u32SnapNum);
}

// The response is created before decoding so that a decode failure can already be answered through
// the message object. After that, each later step runs only while the result is 0, and the single
// send at the end reports whatever code is left.
uint32_t CONF_ProcQryExcepCfg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_EXCEP_CFG_QRY_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to create rsp msg.", static_cast<unsigned long>(u32Ret));
        return u32Ret;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Decode req failed.", static_cast<unsigned long>(u32Ret));
        CONF_SendObjRsp(pstMsg, CONF_E_DECODE);
        return CONF_E_DECODE;
    }
    CONF_LINK_RULE stRule;
    u32Ret = stRule.InitResult();
    if (u32Ret == 0) {
        const uint16_t u16Type = pstMsg->stExcepType.Body()->u16AlarmType;
        // Exception rules belong to the device and not to a channel: the key is the local device
        // type with zeros elsewhere, and the alarm type tells the rules apart.
        // CONF_ProcSetExcepCfg stores under the same key, so the two must change together.
        stRule.Cfg()->stResCode = VMP_RES_CODE_S{CORE_DEV_TYPE_LOCAL, 0, 0, 0, 0, 0, 0, 0};
        // Rule() points into the record Cfg() returns, so this sets the alarm type the query below
        // looks for.
        stRule.Rule()->u16AlarmType = u16Type;
        u32Ret = LINK_GetActRule(stRule.Cfg());
        // A type nobody configured is a normal case and is answered with the empty rule.
        if (u32Ret == LINK_E_NORULE) {
            CONF_LOG(BP_LOG_NOTICE, 0, "No excep cfg about this type:%d.", u16Type);
            u32Ret = 0;
        } else if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to get excep cfg.", static_cast<unsigned long>(u32Ret));
            u32Ret = CONF_E_CFG_GET;
        }
    }
    if (u32Ret == 0) {
        // The element count has to be set before encoding, and the elements are filled from the
        // rule only afterwards.
        pstMsg->stLinkage.SetCount(CONF_LinkBlocks());
        u32Ret = VMP_Encode_Rsp(pstMsg);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to encode rsp msg ie.", static_cast<unsigned long>(u32Ret));
            u32Ret = CONF_E_ENCODE;
        }
    }
    if (u32Ret == 0)
        u32Ret = __CONF_LinkageRuleToIE(stRule.Rule(), pstMsg->stLinkage.Ie(0), pstMsg->stLinkage.Count(), nullptr, 0);
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

// The return value is the result of sending the answer. The outcome of the store itself goes to
// the client as the answer's status.
uint32_t CONF_ProcSetExcepCfg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_EXCEP_CFG_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = CONF_SetOpening(pstMsg, CONF_E_DECODE, 520);
    // The opening has already answered its own failures, so a second answer must not be sent here.
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stKey{CORE_DEV_TYPE_LOCAL, 0, 0, 0, 0, 0, 0, 0};
    CONF_LINK_RULE stRule;
    // A request without linkage elements has count 0 and is refused here on a device that has
    // channels, whereas __CONF_SetLinkageAction takes it as nothing to do.
    u32Ret = pstMsg->stLinkage.Count() != CONF_LinkBlocks() ? BP_E_PARAM : stRule.InitResult();
    if (u32Ret == 0)
        u32Ret = CORE_LinkIeToRule(pstMsg->stLinkage.Ie(0), pstMsg->stLinkage.Count(), nullptr, 0,
                                   DEV_GET_ALARM_OUT_NUM(), stRule.Rule());
    if (u32Ret == 0)
        u32Ret = LINK_SetCfg(CFG_LINKAGE_CMD, &stKey, stRule.Rule());
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to set excep cfg.", static_cast<unsigned long>(u32Ret));
        // The client sees this one code for a wrong count, a failed conversion and a failed store
        // alike; the log line above keeps the exact one.
        u32Ret = CONF_E_CFG_SET;
    }
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
}
