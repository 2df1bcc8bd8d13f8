/*
 * Picture settings of a channel: the timed-snapshot schedule with the
 * picture redundancy switch (735, 736), the picture upload schedule (737,
 * 738) and the snapshot parameters (1800, 1801) when addressed to conf.
 * The schedule set refuses to make more channels take pictures than the
 * board can serve.
 */
#include <cstring>

#include "platform/drv/drv_devinfo.h"
#include "src/conf/conf_handlers.h"
#include "src/conf/conf_linkage.h"
#include "src/conf/conf_main.h"
#include "src/conf/conf_record.h"
#include "src/plan/plan.h"
#include "src/net/net_ftp.h"
#include "src/snap/snap.h"
#include "src/snap/snap.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

// Serves the snapshot schedule, the picture upload schedule and the snapshot parameters of a
// channel. Queries copy stored records into an encoded reply; sets apply the same values to the
// request's own channel and then to its copies, stopping at the first failure without undoing
// earlier channels. The schedule set does more: it weighs the channels it would add against the
// board's limit before it writes, and at the end passes the redundancy flag to the sender in
// conf_record.cpp. Handlers that create the reply object first send later errors with it, while
// the others answer with a bare status until a reply exists.
constexpr uint32_t kE_SnapAbility = 51320;

/* Channels a schedule-enabling set adds to those taking pictures: the
 * request's channels less those already scheduled and those grabbing by
 * hand or on alarm. */
uint32_t ChannelsAdded(const std::vector<VMP_RES_CODE_S> &vecCodes)
{
    uint32_t u32Planned = 0, u32Manual = 0;
    // The else-if counts a channel that is both scheduled and grabbing by hand once, under the
    // schedule, so the subtraction below cannot go under zero.
    for (const VMP_RES_CODE_S &st : vecCodes) {
        if (SNAP_GetChlPlanStatusByCfg(&st) == 1)
            u32Planned++;
        else if (SNAP_GetManuCfgGrabStatus(&st) == 1)
            u32Manual++;
    }
    const uint32_t u32Num = static_cast<uint32_t>(vecCodes.size());
    // For four channels, one scheduled and also manual, one manual alone and two idle, this gives
    // 4 - 1 - 1 = 2.
    const uint32_t u32Added = u32Num - u32Manual - u32Planned;
    CONF_LOG(BP_LOG_NOTICE, 0, "PLAN CopytoNum+1(%u),PlanRepeatByCfg(%u),ManuEnCntByCfg(%u),ActToDealCfg(%u).", u32Num,
             u32Planned, u32Manual, u32Added);
    return u32Added;
}

// Builds a channel's record afresh from the request instead of changing the stored one. A request
// with one entry therefore hands the store a second slot of zeros, and one with no entries hands
// it two.
uint32_t __CONF_SetSnapParameter(const VMP_RES_CODE_S &stCode, const VMP_SET_SNAP_PARAMETER_MSG_S *pstMsg)
{
    // The limit keeps the index into astPara within the two slots that the query also reads back.
    if (pstMsg->stSnapParam.Count() > 2) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Wrong parameter.");
        return BP_E_PARAM;
    }
    CFG_SNAP_PARA_S stRec{};
    stRec.stResCode = stCode;
    for (uint32_t i = 0; i < pstMsg->stSnapParam.Count(); i++) {
        const VMP_SNAP_PARAM_S &stIe = *pstMsg->stSnapParam.At(i);
        // The values are matched by position, with height before width, so this line depends on
        // the field order of CFG_SNAP_PARA_ENTRY_S.
        stRec.astPara[i] = CFG_SNAP_PARA_ENTRY_S{stIe.u8SnapKind, stIe.u8Quality, {}, stIe.u32Height, stIe.u32Width,
                                                 stIe.u32Interval};
    }
    const uint32_t u32Ret = Cfg_Set(CFG_SNAP_PARA_CMD, &stRec);
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set cfg, err[%d]", static_cast<int>(u32Ret));
    return u32Ret;
}

} // namespace

// Creates the reply first, so each later outcome leaves through that object. If the creation
// itself fails there is nothing to send with, and just the code is returned.
uint32_t CONF_ProcPicGrabQryReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PIC_GRAB_PLAN_QRY_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create msg, err[%d]", static_cast<int>(u32Ret));
        return u32Ret;
    }
    // The client gets CONF_E_DECODE whatever code the decoder gave.
    if (VMP_Decode_Req(pstMsg) != 0) {
        CONF_LOG(BP_LOG_ERROR, CONF_E_DECODE, "Failed to decode request msg[%d]", pstMsg->pstReqMsg->u16Command);
        CONF_SendObjRsp(pstMsg, CONF_E_DECODE);
        return CONF_E_DECODE;
    }
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    CFG_PLAN_S stPlan{};
    CFG_CHL_NAME_S stName{stCode, {}};
    CFG_PIC_REDUN_S stRedun{stCode, 0, {}};
    // The first failing step of this chain sets u32Ret and skips the rest. A missing name leaves
    // CFG_E_NOREC in u32Ret, but the redundancy read that follows overwrites it; if the steps are
    // reordered, that code must not reach the check below.
    if ((u32Ret = plan_QueryPlanNode(&stCode, PLAN_TYPE_SNAP, &stPlan)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to query plan, err[%d]", static_cast<int>(u32Ret));
    } else if ((u32Ret = Cfg_Get(CFG_CHL_NAME_CMD, &stName)) != 0 && u32Ret != CFG_E_NOREC) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to query chl name, err[%d]", static_cast<int>(u32Ret));
    } else if ((u32Ret = CONF_GetPicRedun(&stRedun)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get failed. ulCmdType=%u", CFG_PIC_REDUN_CMD);
    } else {
        pstMsg->stPlan.u32Present = 1;
        if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%d", static_cast<int>(u32Ret));
    }
    // By now u32Ret is the result of the encode or of an earlier failure. The bodies are filled
    // just for 0, since they are not ready for writing before a successful encode.
    if (u32Ret == 0) {
        VMP_FillChlHeader(pstMsg->stResName.Body(), &stCode, stName.szName);
        pstMsg->stEnabled.Body()->u32Value = stPlan.u32Enable;
        memcpy(pstMsg->stPlan.Body(), stPlan.au32Section, sizeof(stPlan.au32Section));
        *pstMsg->stRedundancy.Body() = VMP_REDUNDANCY_STOR_S{stRedun.u8RedunStatus, {}};
    }
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

// Handles the schedule and the redundancy flag as two optional parts. A refusal for lack of
// capacity, or a failure on the own channel, ends the request at once; a failure on a copy is
// remembered while the redundancy part still runs.
uint32_t CONF_ProcPicGrabCfgReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PIC_GRAB_PLAN_CFG_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg[%d]", pstMsg->pstReqMsg->u16Command);
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, CONF_E_DECODE);
    }
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    // The list must hold at least the request's own channel, at index 0: both begin() + 1 and
    // vecCodes[0] below depend on it.
    const std::vector<VMP_RES_CODE_S> vecCodes = CONF_Targets(pstMsg);
    const std::vector<VMP_RES_CODE_S> vecCopyTo(vecCodes.begin() + 1, vecCodes.end());
    if ((u32Ret = CONF_CheckAuth(pstUser, &vecCodes[0], USER_AUTH_CONFIG)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to check auth, err[%d]", static_cast<int>(u32Ret));
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    // Keeps the first error of the copy walk or of the redundancy step for the final answer, while
    // u32Ret is reused from step to step.
    uint32_t u32Result = 0;
    if (pstMsg->stPlan.Body() != nullptr) {
        const uint32_t u32Enable = pstMsg->stEnabled.Body()->u32Value;
        // Switching a schedule off adds no channels, so the limit does not apply to it.
        const uint32_t u32Added = u32Enable == 1 ? ChannelsAdded(vecCodes) : 0;
        const uint32_t u32Configured = SNAP_CfgIsGrabChlCnt(nullptr, nullptr);
        const uint32_t u32Ability = DRV_BOARD_GetSnapChnNum();
        const auto u32Num = static_cast<uint32_t>(vecCodes.size());
        // This count goes into the log line below and takes no part in the decision.
        uint32_t u32NotManual = u32Num;
        for (const VMP_RES_CODE_S &stCode : vecCodes)
            if (SNAP_ChlIsManualGrab(&stCode) == 1)
                u32NotManual--;
        CONF_LOG(BP_LOG_NOTICE, 0, "PLAN Copyto+1(%u),ActToEnStat(%u),ActToEnCfg(%u),alyStat(%u),alycfgStat(%u),DrvAbil(%u).",
                 u32Num, u32NotManual, u32Added, SNAP_StatusIsGrabChlCnt(), u32Configured, u32Ability);
        // Reaching the limit exactly is allowed. With a limit of 8 and 6 channels configured, a
        // request that adds 2 passes (8) and one that adds 3 is refused (9). The refusal comes
        // before the operation log and the first write, so nothing has changed.
        if (u32Enable == 1 && u32Configured + u32Added > u32Ability) {
            CONF_LOG(BP_LOG_ERROR, kE_SnapAbility, "CONF_ProcPicGrabCfgReqMsg OUT_of_SNAP_Ability.");
            return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, kE_SnapAbility);
        }
        CONF_OptLog(552, &vecCodes[0], pstUser);
        // If the own channel fails, neither the copies nor the redundancy flag are handled.
        if ((u32Ret = __CONF_SetPlan(&vecCodes[0], PLAN_TYPE_SNAP, u32Enable, pstMsg->stPlan.Body())) != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to config plan, err[%d]", static_cast<int>(u32Ret));
            return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
        }
        // Each copy is checked for rights just before its write. With A, B and C and no right to
        // B, A keeps its new schedule, C is not reached and the client gets B's error.
        for (size_t i = 1; i < vecCodes.size() && u32Result == 0; i++) {
            if ((u32Result = CONF_CheckAuth(pstUser, &vecCodes[i], USER_AUTH_CONFIG)) != 0) {
                CONF_LOG(BP_LOG_ERROR, u32Result, "Failed to check auth, err[%d]", static_cast<int>(u32Result));
                break;
            }
            // Logged before the write, so an entry exists even when the write then fails.
            CONF_OptLog(552, &vecCodes[i], pstUser);
            if ((u32Result = __CONF_SetPlan(&vecCodes[i], PLAN_TYPE_SNAP, u32Enable, pstMsg->stPlan.Body())) != 0)
                CONF_LOG(BP_LOG_ERROR, u32Result, "Failed to config plan, err[%d]", static_cast<int>(u32Result));
        }
    }
    // Runs without a schedule in the request too, so the flag can be set alone. The own channel is
    // passed apart from vecCopyTo, which leaves it out.
    if (pstMsg->stRedundancy.Body() == nullptr) {
        CONF_LOG(BP_LOG_NOTICE, 0, "Do Not Need Redundancy");
    } else if ((u32Ret = __CONF_SendRedunStorCtrlMsg(vecCodes[0], vecCopyTo, pstMsg->stRedundancy.Body())) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to send redundancy ctrl msg.");
        // An error from the schedule walk takes precedence over this one in the answer.
        if (u32Result == 0)
            u32Result = u32Ret;
    }
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Result);
}

// Encodes the reply before reading the store, so that the schedule can be copied straight into its
// body. A failed read is still sent with the same object, with the error as its status.
uint32_t CONF_ProcQryPicUploadPlan(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PIC_UPLOAD_PLAN_QRY_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "VMP_CreateRspMsg failed.");
        return u32Ret;
    }
    CFG_UPLOAD_PLAN_S stRec{};
    if ((u32Ret = VMP_Decode_Req(pstMsg)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "vmp_decode_req failed");
    } else if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Rsp failed");
    } else {
        stRec.stResCode = *pstMsg->stResCode.Body();
        // A channel without an upload record is answered with the store's code; unlike the
        // redundancy flag, it is not turned into zeros.
        if ((u32Ret = Cfg_Get(CFG_UPLOAD_PLAN_CMD, &stRec)) != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "failed to __CONF_QryPicUploadInfo.err[%lu]", static_cast<unsigned long>(u32Ret));
        else
            memcpy(pstMsg->stUploadPlan.Body(), stRec.au32Day, sizeof(VMP_PIC_UPLOAD_PLAN_S));
    }
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

uint32_t CONF_ProcSetPicUploadPlan(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PIC_UPLOAD_PLAN_SET_MSG_S>(pstObj);
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "VMP_CreateRspMsg failed.");
        return u32Ret;
    }
    // Decoding and the rights check both come before the log entry and the first write, so a
    // request refused by either changes nothing.
    if ((u32Ret = VMP_Decode_Req(pstMsg)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "vmp_decode_req failed");
    } else if ((u32Ret = CONF_CheckAuth(pstMsg->stUserLog.Body(), nullptr, USER_AUTH_CONFIG)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "failed to USER_CheckAuth.err[%lu]", static_cast<unsigned long>(u32Ret));
    } else {
        CONF_OptLog(553, pstMsg->stResCode.Body(), pstMsg->stUserLog.Body());
        /* The same schedule for the channel, then each copy-to channel; the
         * first refusal ends the walk. */
        CFG_UPLOAD_PLAN_S stRec{};
        // The length is that of the message part, so au32Day must not be smaller; the query copies
        // back with the same length.
        memcpy(stRec.au32Day, pstMsg->stUploadPlan.Body(), sizeof(VMP_PIC_UPLOAD_PLAN_S));
        for (const VMP_RES_CODE_S &stCode : CONF_Targets(pstMsg)) {
            // The record is reused for each target and just its key changes, which is why the
            // schedule is copied once, before the loop.
            stRec.stResCode = stCode;
            if ((u32Ret = Cfg_Set(CFG_UPLOAD_PLAN_CMD, &stRec)) != 0) {
                CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set cfg, err[%d]", static_cast<int>(u32Ret));
                break;
            }
        }
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "failed to __CONF_SavePicUploadInfo.err[%lu]", static_cast<unsigned long>(u32Ret));
    }
    CONF_SendObjRsp(pstMsg, u32Ret);
    return u32Ret;
}

// Reads the record before creating the reply, so a missing or unreadable record is answered with a
// bare status. A channel whose parameters were never stored thus gets an error, not defaults.
uint32_t CONF_ProcQuerySnapParameter(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QUERY_SNAP_PARAMETER_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = CONF_QueryOpening(pstMsg);
    if (u32Ret != 0)
        return u32Ret;
    CFG_SNAP_PARA_S stRec{};
    stRec.stResCode = *pstMsg->stResCode.Body();
    if ((u32Ret = Cfg_Get(CFG_SNAP_PARA_CMD, &stRec)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get cfg, err[%d]", static_cast<int>(u32Ret));
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to query snap paramater, err=%d", static_cast<int>(u32Ret));
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    if ((u32Ret = VMP_CreateRspMsg(pstMsg, nullptr)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create response msg, err=%d", static_cast<int>(u32Ret));
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
    }
    // The reply has two entries however many were set. After a set with one entry, the second goes
    // out as the zeros that were stored for it.
    pstMsg->stRspSnapParam.SetCount(2);
    if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%d", static_cast<int>(u32Ret));
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    for (uint32_t i = 0; i < 2; i++) {
        const CFG_SNAP_PARA_ENTRY_S &stE = stRec.astPara[i];
        *pstMsg->stRspSnapParam.At(i) = VMP_SNAP_PARAM_S{stE.u8Kind, stE.u8Quality, {}, stE.u32Height, stE.u32Width,
                                                        stE.u32Interval};
    }
    CONF_SendObjRsp(pstMsg, 0);
    return 0;
}

// Gives each target the same entries. More than two entries fail on the first target, before
// anything is written; a store error further on leaves the earlier channels with their new values.
uint32_t CONF_ProcSetSnapParameter(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_SNAP_PARAMETER_MSG_S>(pstObj);
    uint32_t u32Ret = CONF_SetOpening(pstMsg, CONF_E_DECODE, 0);
    if (u32Ret != 0)
        return u32Ret;
    for (const VMP_RES_CODE_S &stCode : CONF_Targets(pstMsg)) {
        if ((u32Ret = __CONF_SetSnapParameter(stCode, pstMsg)) != 0) {
            // A request may hold no entries, in which case At(0) can give null; the log then
            // prints zeros.
            const VMP_SNAP_PARAM_S *pstFirst = pstMsg->stSnapParam.At(0);
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set snap paramater[%d %d %d]",
                     pstFirst != nullptr ? pstFirst->u8SnapKind : 0, pstFirst != nullptr ? pstFirst->u8Quality : 0,
                     pstFirst != nullptr ? static_cast<int>(pstFirst->u32Interval) : 0);
            break;
        }
    }
    // Answers with 0 if all targets were written, otherwise with the code of the target that ended
    // the loop.
    return CONF_SendCommRsp(gpstConfMod->stMod.hModHandle, pstMsg->pstReqMsg, u32Ret);
}
