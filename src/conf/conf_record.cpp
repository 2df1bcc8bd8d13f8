/*
 * Record settings (710, 711): the record schedule through the schedule
 * services, the alarm times and the redundancy flag through the storage
 * module (which owns record 42), the replenishment module told of changed
 * schedules; the picture redundancy flag through the snapshot module.
 */
#include <cstring>

#include "platform/bp/bp_sys.h"
#include "src/conf/conf_handlers.h"
#include "src/conf/conf_linkage.h"
#include "src/conf/conf_main.h"
#include "src/conf/conf_record.h"
#include "src/plan/plan.h"
#include "src/snap/snap.h"
#include "src/stor/stor_cfg.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

// Answers the query and set requests for a channel's recording and carries redundancy flags on to
// other modules. The query merges the schedule, the storage parameters and the channel name into
// one reply. The set stores the schedule itself, tells "anr" without waiting, then hands the alarm
// times to "stor" and waits for the status that the client will get. The inner messages are built
// in one order: create, set counts and presence flags, encode, fill the bodies, send. The two
// picture redundancy functions at the end serve the snapshot settings as well.
constexpr uint32_t kPlanRecord = 0;     /* plan action type of recording */
constexpr uint32_t kFeatureAnr = 5;     /* the replenishment feature */
constexpr uint32_t kSyncTimeoutSec = 8;

/* 11027 to "anr": the channels whose record schedule changed. */
uint32_t __CONF_SendPlanChange(const std::vector<VMP_RES_CODE_S> &vecCodes)
{
    // The id is not used again, as the send below goes by name; the lookup lets a missing module
    // end here with BP_E_NOMOD before a message is built.
    uint32_t u32AnrId = 0;
    if (BP_GetModuleID(gpstConfMod->stMod.hModHandle, "anr", &u32AnrId) != 0) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMOD, "Failed get module id");
        return BP_E_NOMOD;
    }
    VMP_OBJ_PTR<VMP_QUERY_PLAN_CHANGE_INFO_INNER_MSG_S> pstObj(static_cast<VMP_QUERY_PLAN_CHANGE_INFO_INNER_MSG_S *>(
        VMP_CreateQueryPlanChangeInfoInnerMsg(gpstConfMod->stMod.u32ModId, nullptr, nullptr)));
    if (pstObj == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed create qry plan change info msg");
        return BP_E_NOMEM;
    }
    // The count equals the size of vecCodes, so the fill loop below, which runs to Count(), stays
    // inside the vector.
    pstObj->stChannels.SetCount(static_cast<uint32_t>(vecCodes.size()));
    uint32_t u32Ret = CONF_EncodeInner(pstObj.get());
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Req failed");
        return u32Ret;
    }
    for (uint32_t i = 0; i < pstObj->stChannels.Count(); i++)
        *pstObj->stChannels.At(i) = vecCodes[i];
    // Nothing waits for "anr" to act, so the status returned tells of the sending, not of what the
    // module does with the list.
    u32Ret = CONF_SendInner("anr", VMP_MSG_QUERY_PLAN_CHANGE_INFO_INNER, pstObj.get(), true);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Send async msg failed!");
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed send plan change info.");
    }
    return u32Ret;
}

/* 11002 to "stor", synchronously: its answer's status. */
uint32_t __CONF_Record_Advanced_Msg_Send(const VMP_VIDEO_STORE_CFG_MSG_S *pstReq)
{
    // The alarm time is copied below without a null check, so call this only for a request that
    // carries one, as the set handler does. The redundancy flag may be absent.
    VMP_OBJ_PTR<VMP_RECORD_ADVANCED_MSG_S> pstObj(static_cast<VMP_RECORD_ADVANCED_MSG_S *>(
        VMP_CreateRecordAdvancedMsg(gpstConfMod->stMod.u32ModId, nullptr, nullptr)));
    if (pstObj == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_FAILED, "create vmp msg err, err is %d", BP_E_FAILED);
        return BP_E_FAILED;
    }
    // One message covers the channel and its copies: a request for A copied to B and C has
    // stResCode A and a count of 2.
    const uint32_t u32Copies = pstReq->stExtraRes.Count();
    const uint32_t bIsNeedRedunCtrl = pstReq->stRedundancy.Body() != nullptr ? 1 : 0;
    CONF_LOG(BP_LOG_DETAIL, 0, "bIsNeedRedunCtrl=%u.", bIsNeedRedunCtrl);
    pstObj->stExtraRes.SetCount(u32Copies);
    // The presence flag is settled before the encode, and the copy after it depends on the same
    // variable; keep the two in step.
    pstObj->stRedundancy.u32Present = bIsNeedRedunCtrl;
    uint32_t u32Ret = CONF_EncodeInner(pstObj.get());
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed in VMP_ENCODE_REQ");
        return u32Ret;
    }
    *pstObj->stResCode.Body() = *pstReq->stResCode.Body();
    for (uint32_t i = 0; i < u32Copies; i++)
        *pstObj->stExtraRes.At(i) = *pstReq->stExtraRes.At(i);
    *pstObj->stAlarmTime.Body() = *pstReq->stAlarmTime.Body();
    if (bIsNeedRedunCtrl != 0)
        *pstObj->stRedundancy.Body() = *pstReq->stRedundancy.Body();
    // Blocks conf until "stor" answers or the timeout runs out.
    u32Ret = CONF_SendInnerSync("stor", VMP_MSG_RECORD_ADVANCED, pstObj.get(), kSyncTimeoutSec);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "bp_sendsynMsg err");
    return u32Ret;
}

} // namespace

// Reads all three records before creating the reply. Up to and including a failed VMP_CreateRspMsg
// the client gets a bare status; after that the reply object itself carries the status, as on an
// encode error.
uint32_t CONF_ProcVideoStoreQueryReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_VIDEO_STORE_QRY_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = CONF_QueryOpening(pstMsg);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    CFG_PLAN_S stPlan{};
    CFG_STOR_PARAM_S stStor{};
    // The lookup goes by the key inside the record, so the code is put in before Cfg_Get is
    // called.
    stStor.stResCode = stCode;
    CFG_CHL_NAME_S stName{stCode, {}};
    // Any error from the plan service ends the query, whereas the two store reads below accept
    // CFG_E_NOREC.
    if ((u32Ret = plan_QueryPlanNode(&stCode, kPlanRecord, &stPlan)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to query plan, err[%d]", static_cast<int>(u32Ret));
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    /* A channel the storage module or a user never set up reads as zeros. */
    u32Ret = Cfg_Get(CFG_STOR_PARAM_CMD, &stStor);
    if (u32Ret != 0 && u32Ret != CFG_E_NOREC) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to query video store advance info, err[%d]", static_cast<int>(u32Ret));
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    // Rebuilds the whole record, so the reply shows alarm times 0 and 0 and redundancy 0 whatever
    // the failed read left in the buffer.
    if (u32Ret == CFG_E_NOREC)
        stStor = CFG_STOR_PARAM_S{.stResCode = stCode};
    u32Ret = Cfg_Get(CFG_CHL_NAME_CMD, &stName);
    if (u32Ret != 0 && u32Ret != CFG_E_NOREC) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to query chl name, err[%d]", static_cast<int>(u32Ret));
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    // A channel without a name record is answered with an empty name, not with an error.
    if (u32Ret == CFG_E_NOREC)
        memset(stName.szName, 0, sizeof(stName.szName));
    if ((u32Ret = VMP_CreateRspMsg(pstMsg, nullptr)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create msg, err[%d]", static_cast<int>(u32Ret));
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    // Both parts are marked before the encode because their bodies are written after it.
    pstMsg->stPlan.u32Present = 1;
    pstMsg->stAlarmTime.u32Present = 1;
    if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%d", static_cast<int>(u32Ret));
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    pstMsg->stEnabled.Body()->u32Value = stPlan.u32Enable;
    VMP_FillChlHeader(pstMsg->stChlName.Body(), &stCode, stName.szName);
    // The length is that of the stored sections, so the message's plan part must not be smaller
    // than au32Section.
    memcpy(pstMsg->stPlan.Body(), stPlan.au32Section, sizeof(stPlan.au32Section));
    *pstMsg->stAlarmTime.Body() = VMP_ALARM_RECORD_TIME_S{stStor.u16AlmBefTime, stStor.u16AlmAftTime, {}};
    *pstMsg->stRedundancy.Body() = VMP_REDUNDANCY_STOR_S{stStor.u8IsRedundancyStorage, {}};
    CONF_SendObjRsp(pstMsg, 0);
    return 0;
}

uint32_t CONF_ProcVideoStoreCfgReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_VIDEO_STORE_CFG_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = CONF_SetOpening(pstMsg, CONF_E_DECODE, 510);
    if (u32Ret != 0)
        return u32Ret;
    // Index 0 is the request's own channel and the copies follow; the code below relies on this
    // when it sets index 0 alone and starts the walk at 1.
    std::vector<VMP_RES_CODE_S> vecCodes{*pstMsg->stResCode.Body()};
    for (uint32_t i = 0; i < pstMsg->stExtraRes.Count(); i++)
        vecCodes.push_back(*pstMsg->stExtraRes.At(i));
    const uint32_t u32Enable = pstMsg->stEnabled.Body()->u32Value;
    if (pstMsg->stPlan.Body() != nullptr) {
        // A failure on the own channel ends the request before a copy is touched, "anr" is told or
        // "stor" is asked.
        if ((u32Ret = __CONF_SetPlan(&vecCodes[0], kPlanRecord, u32Enable, pstMsg->stPlan.Body())) != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to config plan, err[%d]", static_cast<int>(u32Ret));
            return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
        }
        /* The first copy-to channel that fails ends the walk; the client
         * hears of it (and the storage settings are not sent). */
        for (size_t i = 1; i < vecCodes.size() && u32Ret == 0; i++) {
            if ((u32Ret = __CONF_SetPlan(&vecCodes[i], kPlanRecord, u32Enable, pstMsg->stPlan.Body())) != 0)
                CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to config plan, err[%d]", static_cast<int>(u32Ret));
        }
        // "anr" is told even if the walk broke off, since earlier channels have changed by then.
        // With A, B and C and a failure at B, A is stored and C is not tried, yet the message
        // lists all three. An error from this step is answered in place of the walk's.
        uint32_t u32Anr = 0;
        if (BP_Ability_Get(kFeatureAnr, &u32Anr) == 0 && u32Anr != 0) {
            const uint32_t u32AnrRet = __CONF_SendPlanChange(vecCodes);
            if (u32AnrRet != 0) {
                CONF_LOG(BP_LOG_ERROR, u32AnrRet, "Failed to proc plan change for anr.");
                return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32AnrRet);
            }
        }
        // u32Ret still holds the walk's result, because the "anr" status is kept in its own
        // variable.
        if (u32Ret != 0)
            return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    // The alarm time decides whether "stor" is asked at all. A request with neither a schedule nor
    // an alarm time reaches the end with u32Ret 0 and is answered as a success.
    if (pstMsg->stAlarmTime.Body() != nullptr && (u32Ret = __CONF_Record_Advanced_Msg_Send(pstMsg)) != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to config stor advance, err[%d]", static_cast<int>(u32Ret));
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
}

uint32_t CONF_GetPicRedun(CFG_PIC_REDUN_S *pstRec)
{
    const uint32_t u32Ret = Cfg_Get(CFG_PIC_REDUN_CMD, pstRec);
    // Success and other errors pass through unchanged. For a missing record the new value is built
    // from pstRec's own key before it is assigned, so the key survives.
    if (u32Ret != CFG_E_NOREC)
        return u32Ret;
    *pstRec = CFG_PIC_REDUN_S{pstRec->stResCode, 0, {}};
    return BP_OK;
}

uint32_t __CONF_SendRedunStorCtrlMsg(const VMP_RES_CODE_S &stCode, const std::vector<VMP_RES_CODE_S> &vecCopyTo,
                                     const VMP_REDUNDANCY_STOR_S *pstRedun)
{
    CFG_PIC_REDUN_S stRec{stCode, 0, {}};
    // The stored flag is read first, so a store error is returned even when the request has no
    // flag to pass on.
    uint32_t u32Ret = CONF_GetPicRedun(&stRec);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get failed. ulCmdType=%u", CFG_PIC_REDUN_CMD);
        return u32Ret;
    }
    if (pstRedun == nullptr) {
        CONF_LOG(BP_LOG_DETAIL, 0, "The Vmp don't have Redun IE info.");
        return BP_OK;
    }
    // With 1 stored, 1 requested and no copies, nothing is sent. With one copy the message goes
    // out all the same, because the copies' stored flags are not compared here.
    if (pstRedun->u8IsRedundancyStorage == stRec.u8RedunStatus && vecCopyTo.empty())
        return BP_OK;
    VMP_OBJ_PTR<VMP_REDUNDANCY_STOR_MSG_S> pstObj(static_cast<VMP_REDUNDANCY_STOR_MSG_S *>(
        VMP_CreateRedundancyStorMsg(gpstConfMod->stMod.u32ModId, nullptr, nullptr)));
    if (pstObj == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_FAILED, "Create vmp msg err.");
        return BP_E_FAILED;
    }
    // The count may be 0 when just the channel's own flag changes; the loop below then does
    // nothing.
    pstObj->stExtraRes.SetCount(static_cast<uint32_t>(vecCopyTo.size()));
    if ((u32Ret = CONF_EncodeInner(pstObj.get())) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Req Failed.");
        return u32Ret;
    }
    *pstObj->stResCode.Body() = stCode;
    for (uint32_t i = 0; i < pstObj->stExtraRes.Count(); i++)
        *pstObj->stExtraRes.At(i) = vecCopyTo[i];
    *pstObj->stRedundancy.Body() = *pstRedun;
    // conf does not write the flag to the store here; it passes the request on, and the answer
    // from "snap" becomes the result.
    u32Ret = CONF_SendInnerSync("snap", VMP_MSG_REDUNDANCY_STOR, pstObj.get(), kSyncTimeoutSec);
    // The two branches differ in the log text alone; the caller gets the same code either way.
    if (u32Ret == BP_E_NOMOD)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Get moduleId Failed.");
    else if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "BP_SendSyncMsg Error.");
    return u32Ret;
}
