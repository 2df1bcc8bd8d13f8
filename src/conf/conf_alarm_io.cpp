/*
 * The settings of alarm inputs (1000, 1001) and outputs (1002, 1003),
 * local and camera ones, with their schedules and the inputs' linkage
 * rules; camera ports are set through the proxy (10300, 10301).
 */
#include <cstring>
#include <vector>

#include "src/conf/conf_boolean.h"
#include "src/conf/conf_handlers.h"
#include "src/conf/conf_linkage.h"
#include "src/conf/conf_proxy.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

/* IE 5, then each IE 7 of a 1001/1003. */
template <class T>
std::vector<VMP_RES_CODE_S> Targets(const T *pstMsg)
{
    // The main code is dereferenced without a test, so the message must hold IE 5 by the time this
    // runs. It comes first in the list: one IE 5 and two IE 7 give three targets, in message
    // order, and a code sent twice is handled twice.
    std::vector<VMP_RES_CODE_S> vec{*pstMsg->stResCode.Body()};
    for (uint32_t i = 0; i < pstMsg->stExtraRes.Count(); i++)
        vec.push_back(*pstMsg->stExtraRes.At(i));
    return vec;
}

/* The 10300 or 10301 of a proxy context's {code, body} elements. */
template <class OBJ, class REC>
uint32_t ProxyPorts(CONF_PROXY_CTX_S *pstCtx, uint16_t u16Command, OBJ *(*pfnCreate)(uint32_t, BP_MSG_HEAD_S *,
                                                                                        VMP_PROC_PF),
                    void (*pfnFill)(OBJ *, uint32_t, const REC &))
{
    // Turns the elements gathered in a proxy context into one request and commits it. The steps
    // depend on each other: the counts go in first, encoding follows, then the elements are
    // filled, the head is set and the message is committed.
    uint32_t u32Num = 0;
    void **ppvElems = CONF_Proxy_DupElem(pstCtx, &u32Num);
    if (ppvElems == nullptr)
        return BP_E_GENERAL;
    VMP_OBJ_PTR<OBJ> pstObj(pfnCreate(gpstConfMod->stMod.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create vmp msg.");
        return BP_E_NOMEM;
    }
    // This is the counting call. REC{} has device type 0, which the fill functions recognise, and
    // the number of elements travels in the index parameter: with 3 ports, the lists are set to 3
    // entries.
    pfnFill(pstObj.get(), u32Num, REC{});
    uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret == 0) {
        for (uint32_t i = 0; i < u32Num; i++) {
            REC stRec{};
            // Elements are untyped pointers, so the record type given to the template must match
            // what the setters put into the context; a full sizeof(REC) is read from each element.
            memcpy(&stRec, ppvElems[i], sizeof(stRec));
            pfnFill(pstObj.get(), i, stRec);
        }
        VMP_SetReqMsgHead(u16Command, CONF_CurSeq(), gpstConfMod->stMod.u32ModId, 0, gpstConfMod->stMod.hModHandle,
                          pstObj.get());
        u32Ret = CONF_Proxy_Commit(pstCtx, pstObj->pstReqMsg);
    }
    // The request stays owned by this function: it is freed here after a failed encode as well as
    // after the commit, whatever the commit returned.
    if (pstObj->pstReqMsg != nullptr)
        BP_FreeMsgData(pstObj->pstReqMsg);
    return u32Ret;
}

/* Before encoding (an empty record): the counts; after: element i. */
void FillIn(VMP_SET_ALARM_INPUT_INNER_MSG_S *pstObj, uint32_t i, const CFG_SWITCH_IN_S &stRec)
{
    // Device type 0 marks the counting call, so a real element must carry a non-zero type. One
    // with type 0 at index 2 would set the counts to 2 and fill nothing.
    if (stRec.stResCode.u8DevType == 0) {
        pstObj->stResCode.SetCount(i);
        pstObj->stInInfo.SetCount(i);
        pstObj->stEnabled.SetCount(i);
        return;
    }
    *pstObj->stResCode.At(i) = stRec.stResCode;
    pstObj->stEnabled.At(i)->u32Value = stRec.stBody.bIsEnable;
    VMP_ALARM_IN_INFO_S *pstInfo = pstObj->stInInfo.At(i);
    *pstInfo = VMP_ALARM_IN_INFO_S{};
    CONF_CopyText(pstInfo->szName, sizeof(pstInfo->szName), stRec.stBody.szNameDesc, sizeof(stRec.stBody.szNameDesc));
    pstInfo->u8AlarmType = stRec.stBody.RunMode;
}

// Follows the same two-step rule as FillIn, but outputs have no list of enable values, so there
// are two counts to set.
void FillOut(VMP_SET_ALARM_OUTPUT_INNER_MSG_S *pstObj, uint32_t i, const CFG_SWITCH_OUT_S &stRec)
{
    if (stRec.stResCode.u8DevType == 0) {
        pstObj->stResCode.SetCount(i);
        pstObj->stOutInfo.SetCount(i);
        return;
    }
    *pstObj->stResCode.At(i) = stRec.stResCode;
    VMP_ALARM_OUT_INFO_S *pstInfo = pstObj->stOutInfo.At(i);
    *pstInfo = VMP_ALARM_OUT_INFO_S{};
    CONF_CopyText(pstInfo->szName, sizeof(pstInfo->szName), stRec.stBody.szName, sizeof(stRec.stBody.szName));
    pstInfo->u8AlarmType = stRec.stBody.DefaultStatus;
    pstInfo->u32Delay = stRec.stBody.DurationSec;
}

uint32_t __CONF_ProxyAlarmInReqMsg(CONF_PROXY_CTX_S *pstCtx, uint32_t)
{
    // The unnamed second parameter is there to fit the callback type that CONF_Proxy_FinishChain
    // takes; the template does the work, with FillIn supplying the fields of an input.
    return ProxyPorts<VMP_SET_ALARM_INPUT_INNER_MSG_S, CFG_SWITCH_IN_S>(pstCtx, VMP_MSG_SET_ALARM_INPUT_INNER,
                                                                       VMP_CreateSetAlarmInputInnerMsg, FillIn);
}

uint32_t __CONF_ProxyAlarmOutReqMsg(CONF_PROXY_CTX_S *pstCtx, uint32_t)
{
    return ProxyPorts<VMP_SET_ALARM_OUTPUT_INNER_MSG_S, CFG_SWITCH_OUT_S>(pstCtx, VMP_MSG_SET_ALARM_OUTPUT_INNER,
                                                                         VMP_CreateSetAlarmOutputInnerMsg, FillOut);
}

/* GB/T 28181 device side: an input was switched off. */
void SendInputOffEvent(const VMP_RES_CODE_S &stT)
{
    // The event takes a pointer to its data, here a local copy of the code. A failure to send is
    // logged and goes no further, so it does not fail the setting that caused it.
    VMP_RES_CODE_S stData = stT;
    BP_EVENT_S stEvent{6, 64, sizeof(stData), &stData};
    const uint32_t u32Ret = BP_SendEvent(gpstConfMod->stMod.hModHandle, &stEvent);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to send event, TypeMinor:%d.", 64);
}

} // namespace

uint32_t CONF_ProcQueryAlarmInputReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QUERY_ALARM_INPUT_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    // When the opening fails, nothing more is sent from here; failures after this point are
    // answered below.
    uint32_t u32Ret = CONF_QueryOpening(pstMsg);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    CONF_SWITCH_IN_CB_S stBody{};
    CFG_PLAN_S stPlan{};
    CONF_LINK_RULE stRule;
    // Everything that can fail on the data side is read before the response is made. Each step
    // runs only if the previous one gave 0, so the first error is the one reported, and it can
    // still go out as a plain common response to the request.
    u32Ret = Conf_Boolean_GetAlarmInput(&stCode, &stBody);
    if (u32Ret == 0) {
        u32Ret = plan_QueryPlanNode(&stCode, PLAN_TYPE_ALARM_IN, &stPlan);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to query plan, err[%d]", static_cast<int>(u32Ret));
    }
    if (u32Ret == 0)
        u32Ret = stRule.InitResult();
    if (u32Ret == 0)
        u32Ret = __CONF_GetLinkageAction(&stCode, ALARM_TYPE_ALARM_IN, &stRule);
    if (u32Ret == 0)
        u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0)
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    const uint32_t u32N = CONF_LinkBlocks();
    // Both lists must have their size before the encode, since their entries are filled in
    // afterwards through Ie(0). They get the same number of blocks.
    pstMsg->stLinkage.SetCount(u32N);
    pstMsg->stSnapChl.SetCount(u32N);
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%d", static_cast<int>(u32Ret));
        // From here on the response object exists, so the error goes out through it and no longer
        // through CONF_SendCommRsp.
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    VMP_ALARM_IN_INFO_S *pstInfo = pstMsg->stInInfo.Body();
    CONF_CopyText(pstInfo->szName, sizeof(pstInfo->szName), stBody.szNameDesc, sizeof(stBody.szNameDesc));
    pstInfo->u8AlarmType = stBody.RunMode;
    pstMsg->stEnabled.Body()->u32Value = stBody.bIsEnable;
    // Copies as many bytes as the message's plan has, so the stored sections must be at least that
    // long and laid out alike.
    memcpy(pstMsg->stPlan.Body(), stPlan.au32Section, sizeof(VMP_PLAN_S));
    // The result of the conversion becomes the status of the answer: if it fails, the response is
    // still sent, with that error.
    u32Ret = __CONF_LinkageRuleToIE(stRule.Rule(), pstMsg->stLinkage.Ie(0), u32N, pstMsg->stSnapChl.Ie(0),
                                    pstMsg->stSnapChl.Count());
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

uint32_t CONF_ProcSetAlarmInputReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_ALARM_INPUT_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = CONF_SetOpening(pstMsg, CONF_E_DECODE, 0);
    if (u32Ret != 0)
        return u32Ret;
    CONF_PROXY_CTX_S *pstCtx = CONF_Proxy_AllocOrAnswer(hMod, pstMsg->pstReqMsg);
    if (pstCtx == nullptr)
        return BP_E_NOMEM;
    // Parts the client left out become null pointers, not zeros, so the setters can tell "not
    // sent" from "sent as 0". This matters most for the enable value, where 0 is a valid setting.
    const VMP_ALARM_IN_INFO_S *pstInfo = pstMsg->stInInfo.Count() != 0 ? pstMsg->stInInfo.At(0) : nullptr;
    const uint32_t u32Enable = pstMsg->stEnabled.Count() != 0 ? pstMsg->stEnabled.At(0)->u32Value : 0;
    const uint32_t *pu32Enable = pstMsg->stEnabled.Count() != 0 ? &u32Enable : nullptr;
    const VMP_PLAN_S *pstPlan = pstMsg->stPlan.Count() != 0 ? pstMsg->stPlan.At(0) : nullptr;
    bool bFirst = true;
    // Targets are set one after another and the first failure ends the loop without undoing
    // anything here. If the second of three fails, the first stays set and the third is not
    // touched.
    for (const VMP_RES_CODE_S &stT : Targets(pstMsg)) {
        CONF_OptLog(516, &stT, pstMsg->stUserLog.Body());
        uint32_t u32Flag = 0;
        // Must come first in the chain: it delivers u32Flag, which both the plan and the
        // switched-off event below depend on.
        u32Ret = __CONF_SetResCodeEnableFlag(&stT, pu32Enable, CFG_ALARM_IN_ENABLE_CMD, &u32Flag);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set rescode enable flag");
            break;
        }
        // bFirst is true for the code from IE 5 alone, which lets the setter tell it from the
        // additional ones.
        u32Ret = __Conf_Boolean_SetAlarmInput(stT, bFirst, pstInfo, pu32Enable, pstCtx);
        bFirst = false;
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set alarm input config, err[%d]", static_cast<int>(u32Ret));
            break;
        }
        u32Ret = __CONF_SetPlan(&stT, PLAN_TYPE_ALARM_IN, u32Flag, pstPlan);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set plan");
            break;
        }
        // Tests the flag that came back, not the value in the message. The event goes out before
        // the linkage is set, so a linkage error does not hold it back.
        if (u32Flag == 0)
            SendInputOffEvent(stT);
        u32Ret = __CONF_SetLinkageAction(&stT, pstMsg->stLinkage.Ie(0), pstMsg->stLinkage.Count(),
                                         pstMsg->stSnapChl.Ie(0), pstMsg->stSnapChl.Count());
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set linkage action, err[%d]", static_cast<int>(u32Ret));
            break;
        }
    }
    // The loop above leaves with break, not return, so that the context gets here with the error
    // too. This call both finishes the proxy part and takes over the request to be answered.
    return CONF_Proxy_FinishChain(pstCtx, pstMsg->pstReqMsg, u32Ret, CONF_Proxy_SameAfterCode<CFG_SWITCH_IN_S>,
                                  __CONF_ProxyAlarmInReqMsg, 0);
}

uint32_t CONF_ProcQueryAlarmOutputReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QUERY_ALARM_OUTPUT_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = CONF_QueryOpening(pstMsg);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    CONF_SWITCH_OUT_BODY_S stBody{};
    CFG_PLAN_S stPlan{};
    u32Ret = Conf_Boolean_GetAlarmOutput(&stCode, &stBody);
    if (u32Ret == 0) {
        // As with inputs, the plan is read before the response is created, so an error can still
        // be answered from the request alone.
        u32Ret = plan_QueryPlanNode(&stCode, PLAN_TYPE_SWITCH_OUT, &stPlan);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to query plan");
    }
    if (u32Ret == 0)
        u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0)
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    // The plan has to be marked present before the encode; its content is copied in further down.
    pstMsg->stPlan.u32Present = 1;
    u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%d", static_cast<int>(u32Ret));
        // The response object already exists at this point, so the error is sent with it.
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    VMP_ALARM_OUT_INFO_S *pstInfo = pstMsg->stOutInfo.Body();
    CONF_CopyText(pstInfo->szName, sizeof(pstInfo->szName), stBody.szName, sizeof(stBody.szName));
    pstInfo->u8AlarmType = stBody.DefaultStatus;
    pstInfo->u32Delay = stBody.DurationSec;
    memcpy(pstMsg->stPlan.Body(), stPlan.au32Section, sizeof(VMP_PLAN_S));
    CONF_SendObjRsp(pstMsg, 0);
    return 0;
}

uint32_t CONF_ProcSetAlarmOutputReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_ALARM_OUTPUT_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = CONF_SetOpening(pstMsg, CONF_E_DECODE, 0);
    if (u32Ret != 0)
        return u32Ret;
    CONF_PROXY_CTX_S *pstCtx = CONF_Proxy_AllocOrAnswer(hMod, pstMsg->pstReqMsg);
    if (pstCtx == nullptr)
        return BP_E_NOMEM;
    // Outputs need fewer steps than inputs: one setter takes both the port data and the plan, and
    // there is no linkage or event. The first failure ends the loop, and targets already set stay
    // so.
    for (const VMP_RES_CODE_S &stT : Targets(pstMsg)) {
        CONF_OptLog(517, &stT, pstMsg->stUserLog.Body());
        u32Ret = __Conf_Boolean_SetAlarmOutput(stT, pstMsg->stOutInfo.Body(), pstMsg->stPlan.Body(), pstCtx);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set alarm output config");
            break;
        }
    }
    // Reached after success and failure alike; camera outputs collected in the context go out
    // through __CONF_ProxyAlarmOutReqMsg.
    return CONF_Proxy_FinishChain(pstCtx, pstMsg->pstReqMsg, u32Ret, CONF_Proxy_SameAfterCode<CFG_SWITCH_OUT_S>,
                                  __CONF_ProxyAlarmOutReqMsg, 0);
}
