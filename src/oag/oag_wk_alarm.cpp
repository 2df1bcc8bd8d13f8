/*
 * Camera alarm inputs (10300) and alarm outputs (10301) as "conf" sends
 * them: one IE 5 per input or output with its settings beside it. Every
 * entry is tried; the answer carries the first failing entry's code, so a
 * failure early in the list is not hidden by a later success. A request
 * with fewer settings than channels is refused before any camera call.
 * Switching a camera output by hand (1004) takes the output's delay from
 * its stored settings; an output without settings never reaches the
 * camera.
 */
#include <cstdio>
#include <cstring>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "src/conf/conf_boolean.h"
#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_dev_cfg.h"
#include "src/oag/oag_pub.h"
#include "src/vmp_msg/vmp_msg_alarm_io.h"

namespace {

constexpr uint32_t kCfgAlarmIn = 12;
constexpr uint32_t kCfgAlarmOut = 13;

/* IEs of one type in the request as received (the decoder cuts grouped
 * runs to the shortest). */
uint32_t RawCount(BP_MSG_HEAD_S *pstReq, uint16_t u16Type)
{
    BP_MSG_IE_S *pstFirst = nullptr;
    uint16_t u16Num = 0;
    return BP_QueryMsgIENum(pstReq, u16Type, &pstFirst, &u16Num) == BP_OK ? u16Num : 0;
}

/* One entry: the camera's device record held for the call. */
uint32_t SetOne(const VMP_RES_CODE_S &stRes, uint32_t u32Cfg, void *pvBlock, const char *pszStep)
{
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(stRes.u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to serch devinfo chlID:%u.", stRes.u8MappingChlIndex);
        OAG_LOG(BP_LOG_DETAIL, BP_E_PARAM, "%s failed.", pszStep);
        return BP_E_PARAM;
    }
    uint32_t u32Ret = OAG_SM_SetDevConfig(pstDev->szDevCode, 0, u32Cfg, 0, pvBlock);
    OAG_Dev_ReleaseDev(pstDev);
    return u32Ret;
}

/* The shared course of both handlers: fnFill makes entry i's block. */
template <typename Msg, typename Block, typename Fill>
uint32_t ProcEntries(Msg *pstMsg, CORE_MOD_S *pstMod, uint16_t u16SetType, uint32_t u32Cfg, const char *pszStep,
                     Fill fnFill)
{
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to creat rsp msg.", u32Ret);
        return BP_OK;
    }
    /* works on whatever entries the decoder found */
    (void)VMP_Decode_Req(pstMsg);
    const uint32_t u32Num = pstMsg->stResCode.Count();
    uint32_t u32First = BP_OK;
    const uint32_t u32Chls = RawCount(pstMsg->pstReqMsg, VMP_IE_RES_CODE);
    bool bShort = RawCount(pstMsg->pstReqMsg, u16SetType) < u32Chls;
    if constexpr (std::is_same_v<Msg, VMP_SET_ALARM_INPUT_INNER_MSG_S>)
        bShort = bShort || RawCount(pstMsg->pstReqMsg, VMP_IE_ENABLED) < u32Chls;
    if (bShort) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        u32First = BP_E_PARAM;
    }
    for (uint32_t i = 0; !bShort && i < u32Num; i++) {
        Block stBlock = {};
        fnFill(i, &stBlock);
        uint32_t u32One = SetOne(*pstMsg->stResCode.At(i), u32Cfg, &stBlock, pszStep);
        if (u32One != BP_OK && u32First == BP_OK)
            u32First = u32One;
    }
    BP_MSG_HEAD_S *pstRsp = pstMsg->pstRspMsg;
    pstRsp->u8Type = u32First != BP_OK ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
    pstRsp->u16Status = static_cast<uint16_t>(u32First);
    if (BP_SendRespMsg(pstMod->hModHandle, pstRsp) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to send rsp msg.");
    BP_FreeMsgData(pstRsp);
    pstMsg->pstRspMsg = nullptr;
    return BP_OK;
}

} // namespace

uint32_t OAG_Ctrl_Sub_ProcSetAlarmIn(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_SET_ALARM_INPUT_INNER_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMod == nullptr)
        return BP_OK;
    return ProcEntries<VMP_SET_ALARM_INPUT_INNER_MSG_S, CFG_SWITCH_IN_S>(
        pstMsg, pstMod, VMP_IE_ALARM_IN_INFO, kCfgAlarmIn, "__Ctrl_Sub_SetAlarmIn",
        [&](uint32_t i, CFG_SWITCH_IN_S *pst) {
            pst->stResCode = *pstMsg->stResCode.At(i);
            /* the camera names its inputs by number, not by the recorder's text */
            (void)BP_snprintf(pst->stBody.szNameDesc, sizeof(pst->stBody.szNameDesc), "AlarmIn%u",
                              pst->stResCode.u8ChlID);
            pst->stBody.bIsEnable = pstMsg->stEnabled.At(i)->u32Value;
            pst->stBody.RunMode = pstMsg->stInInfo.At(i)->u8AlarmType;
        });
}

uint32_t OAG_Ctrl_Sub_ProcSetAlarmOut(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_SET_ALARM_OUTPUT_INNER_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMod == nullptr)
        return BP_OK;
    return ProcEntries<VMP_SET_ALARM_OUTPUT_INNER_MSG_S, CFG_SWITCH_OUT_S>(
        pstMsg, pstMod, VMP_IE_ALARM_OUT_INFO, kCfgAlarmOut, "__Ctrl_Sub_SetAlarmOut",
        [&](uint32_t i, CFG_SWITCH_OUT_S *pst) {
            const VMP_ALARM_OUT_INFO_S *pstOut = pstMsg->stOutInfo.At(i);
            pst->stResCode = *pstMsg->stResCode.At(i);
            memcpy(pst->stBody.szName, pstOut->szName, sizeof(pst->stBody.szName) - 1);
            pst->stBody.DurationSec = pstOut->u32Delay;
            pst->stBody.DefaultStatus = pstOut->u8AlarmType;
        });
}

namespace {

/* Drives a camera's alarm output as the action asks. */
uint32_t ActAlarmOut(const VMP_RES_CODE_S &stRes, const VMP_ALARM_OUT_ACTION_S &stAction)
{
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(stRes.u8MappingChlIndex, &pstDev) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to serch devinfo.");
        return BP_E_PARAM;
    }
    CFG_SWITCH_OUT_S stOut = {};
    stOut.stResCode = stRes;
    uint32_t u32Ret = Cfg_Get(CFG_SWITCH_OUT_CMD, &stOut);
    if (u32Ret != BP_OK) {
        OAG_Dev_ReleaseDev(pstDev);
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get alarm out config, err is %u.", u32Ret);
        return u32Ret;
    }
    OAG_ALARM_OUT_ACT_S stBlock = {stAction.u8State, stAction.u8Opener, stOut.stBody.DurationSec};
    u32Ret = OAG_SM_ActAlarmOut(pstDev->szDevCode, stRes.u8ChlID, &stBlock);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]OAG_SM_ActAlarmOut, DevCode is : %s.", u32Ret, pstDev->szDevCode);
    OAG_Dev_ReleaseDev(pstDev);
    return u32Ret;
}

uint32_t SendOwn(CORE_MOD_S *pstMod, VMP_MSG_OBJ_S *pstMsg, uint32_t u32Status)
{
    BP_MSG_HEAD_S *pstRsp = pstMsg->pstRspMsg;
    pstRsp->u8Type = u32Status != BP_OK ? BP_MSG_TYPE_RSP_FAIL : BP_MSG_TYPE_RSP_OK;
    pstRsp->u16Status = static_cast<uint16_t>(u32Status);
    if (BP_SendRespMsg(pstMod->hModHandle, pstRsp) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "SendResponse Failed");
    BP_FreeMsgData(pstRsp);
    pstMsg->pstRspMsg = nullptr;
    return BP_OK;
}

} // namespace

uint32_t OAG_Ctrl_Sub_ProcActAlarmOut(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_MANUALLY_ACTION_OUTPUT_MSG_S>(pstObj);
    auto *pstMod = static_cast<CORE_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMod == nullptr)
        return BP_OK;
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Creat msg of rsping to set up fail, err is %u. ", u32Ret);
        return BP_OK;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret == BP_OK && pstMsg->stOutputs.Count() == 0)
        u32Ret = BP_E_PARAM;
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Decode msg fail, err is %u.", u32Ret);
        return SendOwn(pstMod, pstMsg, u32Ret);
    }
    u32Ret = ActAlarmOut(*pstMsg->stOutputs.At(0), *pstMsg->stAction.Body());
    if (u32Ret == BP_OK) {
        u32Ret = VMP_Encode_Rsp(pstMsg);
        if (u32Ret != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Encode rsp msg fail, err is %u.", u32Ret);
            return SendOwn(pstMod, pstMsg, u32Ret);
        }
        return SendOwn(pstMod, pstMsg, BP_OK);
    }
    OAG_LOG(BP_LOG_ERROR, u32Ret, "__Ctrl_Sub_ActAlarmOut Failed, err is %u.", u32Ret);
    return SendOwn(pstMod, pstMsg, u32Ret);
}
