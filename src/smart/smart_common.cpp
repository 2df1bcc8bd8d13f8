/*
 * Functions every option of "smart" shares: answers, plan and linkage
 * records, and the linkage rule on the wire.
 */
#include <cstring>
#include <vector>

#include "platform/drv/drv.h"
#include "src/frame/core_link_ie.h"
#include "src/linkage/linkage.h"
#include "src/smart/smart_common.h"

// Stateless helpers between the option handlers and the message, plan and linkage layers; the only
// shared state read is the module object, for the sequence number. A handler decodes first, and a
// failed decode is answered here, so the handler must not answer again. For a set, the stored rule
// and plan are read, request values are laid over them, and both are written back once the camera
// agrees. Rule arrays pass to the caller, who must release them.
uint32_t SMART_SendRspMsg(uint32_t hMod, BP_MSG_HEAD_S *pstRsp, uint32_t u32Code)
{
    if (pstRsp == nullptr)
        return BP_E_NULL;
    pstRsp->u16Status = static_cast<uint16_t>(u32Code);
    pstRsp->u8Type = u32Code != 0 ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
    const uint32_t u32Ret = BP_SendRespMsg(hMod, pstRsp);
    if (u32Ret != 0)
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to send vmp msg");
    return u32Ret;
}

uint32_t SMART_SendCommRsp(uint32_t hMod, BP_MSG_HEAD_S *pstReq, uint32_t u32Code)
{
    if (pstReq == nullptr)
        return BP_E_NULL;
    BP_MSG_HEAD_S *pstRsp = nullptr;
    uint32_t u32Ret = BP_CreateRespMsg(pstReq, &pstRsp);
    if (u32Ret != 0) {
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Filed to create response msg");
        return u32Ret;
    }
    pstRsp->u16Status = static_cast<uint16_t>(u32Code);
    pstRsp->u8Type = u32Code != 0 ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
    u32Ret = BP_SendRespMsg(hMod, pstRsp);
    if (u32Ret != 0)
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to send response msg.");
    // The response was made here, so it is freed whether or not the send worked; the request stays
    // with the caller.
    BP_FreeMsgData(pstRsp);
    return u32Ret;
}

bool SMART_DecodeReq(uint32_t hMod, VMP_MSG_OBJ_S *pstObj, uint32_t *pu32Ret)
{
    const uint32_t u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret == 0)
        return true;
    // *pu32Ret takes the result of sending the answer, not the decode code, so a handler returns 0
    // once the refusal has gone out.
    SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode msg");
    *pu32Ret = SMART_SendCommRsp(hMod, pstObj->pstReqMsg, SMART_E_DECODE);
    return false;
}

uint32_t SMART_GetGuardPlan(const VMP_RES_CODE_S *pstCode, uint32_t u32Type, CFG_PLAN_S *pstPlan)
{
    if (pstCode == nullptr || pstPlan == nullptr) {
        SMART_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid parameter");
        return BP_E_PARAM;
    }
    return plan_QueryPlanNode(pstCode, u32Type, pstPlan);
}

// Enable flag and day table are written together, so a caller changing only one reads the plan
// first, as Put does.
uint32_t SMART_SetGuardPlan(const VMP_RES_CODE_S *pstCode, uint32_t u32Type, uint32_t u32Enable, const void *pvDays)
{
    if (pstCode == nullptr || pvDays == nullptr) {
        SMART_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid parameter");
        return BP_E_PARAM;
    }
    return plan_ModifyPlanNode(pstCode, u32Type, pvDays, u32Enable);
}

uint32_t SMART_GetLinkageAction(const VMP_RES_CODE_S *pstCode, uint16_t u16AlarmType, LINK_RULE_S *pstRule)
{
    if (pstCode == nullptr || pstRule == nullptr)
        return BP_E_PARAM;
    CORE_LINKAGE_CFG_S stCfg{};
    stCfg.stResCode = *pstCode;
    uint32_t u32Ret = CORE_LinkageInit(&stCfg.stRule);
    // *pstRule is not written on this path, so a caller that releases it regardless must have
    // zeroed it beforehand.
    if (u32Ret != 0)
        return u32Ret;
    stCfg.stRule.u16AlarmType = u16AlarmType;
    u32Ret = LINK_GetActRule(&stCfg);
    if (u32Ret == LINK_E_NORULE) {
        /* No rule stored yet: an empty one of that type. */
        CORE_LinkageDeInit(&stCfg.stRule);
        // Zeroing drops the array pointers, so the arrays are released first. The second init's
        // code replaces LINK_E_NORULE, which makes a missing rule a success.
        stCfg.stRule = LINK_RULE_S{};
        u32Ret = CORE_LinkageInit(&stCfg.stRule);
        stCfg.stRule.u16AlarmType = u16AlarmType;
    } else if (u32Ret != 0) {
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to query alarm linkage[%u %u %u %u]", pstCode->u8DevType,
                  pstCode->u8ResType, pstCode->u8MappingChlIndex, pstCode->u8ChlID);
    }
    *pstRule = stCfg.stRule; /* the arrays go to the caller either way */
    return u32Ret;
}

uint32_t SMART_SetLinkageAction(const VMP_RES_CODE_S *pstCode, const LINK_RULE_S *pstRule)
{
    const uint32_t u32Ret = LINK_SetCfg(CFG_LINKAGE_CMD, pstCode, pstRule);
    if (u32Ret != 0)
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to set linkage rule in cfg");
    return u32Ret;
}

uint32_t SMART_LinkGroupNum()
{
    // Rounds up: 32 channels give 63 / 32 = 1 entry, 33 give 64 / 32 = 2.
    return (DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM() + 31u) / 32u;
}

uint32_t SMART_Msg2LinkageRule(const BP_MSG_IE_S *pstActFirst, uint32_t u32ActNum, const BP_MSG_IE_S *pstSnapFirst,
                               uint32_t u32SnapNum, LINK_RULE_S *pstRule)
{
    if (pstRule == nullptr)
        return BP_E_NULL;
    /* IE 527 does not carry the snapshot channels: keep them unless IE 744
     * brings new ones. */
    std::vector<uint32_t> vecSnap;
    if (u32SnapNum == 0 && pstRule->pu32SnapChlMap != nullptr)
        vecSnap.assign(pstRule->pu32SnapChlMap, pstRule->pu32SnapChlMap + pstRule->u32ChlWords);
    const uint32_t u32Ret =
        CORE_LinkIeToRule(pstActFirst, u32ActNum, pstSnapFirst, u32SnapNum, DEV_GET_ALARM_OUT_NUM(), pstRule);
    // Restored only after a successful conversion; the array must still hold at least the words
    // saved above.
    if (u32Ret == 0 && !vecSnap.empty())
        memcpy(pstRule->pu32SnapChlMap, vecSnap.data(), vecSnap.size() * sizeof(uint32_t));
    return u32Ret;
}

// The entries must already be reserved: Qry sets their count from SMART_LinkGroupNum before
// encoding.
uint32_t SMART_LinkageRule2Msg(const LINK_RULE_S *pstRule, BP_MSG_IE_S *pstActFirst, uint32_t u32ActNum,
                               BP_MSG_IE_S *pstSnapFirst, uint32_t u32SnapNum)
{
    return CORE_LinkRuleToIe(pstRule, DEV_GET_ALARM_OUT_NUM(), pstActFirst, u32ActNum, pstSnapFirst, u32SnapNum);
}

uint32_t SMART_CurSeq()
{
    if (gpstSmartMod == nullptr)
        return 0;
    // Reading does not advance the counter. With module id 5 and count 0x10000003 the result is
    // 0x50000003, so the count part wraps after 0x0FFFFFFF.
    return (gpstSmartMod->u32ReqCount & 0x0FFFFFFFu) | (gpstSmartMod->stMod.u32ModId << 28);
}
