/*
 * Queries of "rm" about its channels: channel lists for the GB/T 28181 and
 * ONVIF sides, one camera, the cameras with their detection state, web
 * access addresses, serial numbers and the capability answer. Answers are
 * built from the registry and the configuration store only.
 */
#include <cstdio>
#include <cstring>

#include "src/frame/core_proc.h"
#include "src/rm/rm_handlers.h"
#include "src/rm/rm_internal.h"

namespace {

uint32_t Hmod()
{
    return gpstRmMod->stMod.hModHandle;
}

void FillEntry(const RM_CHL_INFO_S &stInfo, VMP_CHL_ENTRY_S *pstEntry)
{
    static_assert(sizeof(RM_CHL_INFO_S) == sizeof(VMP_CHL_ENTRY_S));
    memcpy(pstEntry, &stInfo, sizeof(*pstEntry));
}

} // namespace

void RM_SendCommRsp(const BP_MSG_HEAD_S *pstReq, uint32_t u32Result)
{
    (void)CORE_SendNoBobyRspByReqHeader(Hmod(), u32Result, const_cast<BP_MSG_HEAD_S *>(pstReq));
}

void RM_SendObjRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Result)
{
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    pstObj->pstRspMsg = nullptr;
    if (pstRsp == nullptr || u32Result != BP_OK) {
        if (pstRsp != nullptr)
            BP_FreeMsgData(pstRsp);
        RM_SendCommRsp(pstObj->pstReqMsg, u32Result);
        return;
    }
    pstRsp->u8Type = BP_MSG_TYPE_RSP_OK;
    pstRsp->u16Status = 0;
    const uint32_t u32Ret = BP_SendRespMsg(Hmod(), pstRsp);
    if (u32Ret != BP_OK)
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to send response msg[%u], err=%u", pstObj->pstReqMsg->u16Command, u32Ret);
    BP_FreeMsgData(pstRsp);
}

/* The opening every query shares: answer created, request decoded. A
 * failure has been answered (or, without an answer object, logged). */
template <class T>
uint32_t RM_QueryOpening(T *pstMsg)
{
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to creat rsp msg.", static_cast<unsigned long>(u32Ret));
        return u32Ret;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg[%u]", pstMsg->pstReqMsg->u16Command);
        RM_SendObjRsp(pstMsg, RM_E_DECODE);
    }
    return u32Ret;
}

uint32_t RM_EncodeOrAnswer(VMP_MSG_OBJ_S *pstMsg)
{
    const uint32_t u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to encode rsp msg ie.", static_cast<unsigned long>(u32Ret));
        RM_SendObjRsp(pstMsg, RM_E_ENCODE);
    }
    return u32Ret;
}

/* 759: every registered channel. */
uint32_t RM_GetVideoChannelInfoList(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_GET_VIDEO_CHL_LIST_MSG_S>(pstObj);
    if (RM_QueryOpening(pstMsg) != BP_OK)
        return BP_OK;
    std::vector<RM_CHL_INFO_S> vecInfo;
    uint32_t u32Result = BP_OK;
    {
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        vecInfo.resize(gpstRmMod->stChlList.size());
        size_t i = 0;
        for (const auto &pstChl : gpstRmMod->stChlList) {
            /* A channel without a name record leaves a zero entry; when it is
             * the last one the answer fails, as the list it ends is short. */
            u32Result = RM_FillChlInfo(*pstChl, &vecInfo[i]) ? BP_OK : CFG_E_NOREC;
            if (u32Result == BP_OK && pstChl->Code().u8DevType != RM_DEV_TYPE_IPC)
                vecInfo[i].u8Streams = 1;
            i++;
        }
    }
    if (u32Result != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Result, "Failed to get channel name of the last channel");
        RM_SendObjRsp(pstMsg, u32Result);
        return BP_OK;
    }
    pstMsg->stChlList.SetCount(static_cast<uint16_t>(vecInfo.size()));
    if (RM_EncodeOrAnswer(pstMsg) != BP_OK)
        return BP_OK;
    for (size_t i = 0; i < vecInfo.size(); i++)
        FillEntry(vecInfo[i], pstMsg->stChlList.At(static_cast<uint32_t>(i)));
    RM_SendObjRsp(pstMsg, BP_OK);
    return BP_OK;
}

/* 761: channels offline, or online with video loss. */
uint32_t RM_GetUnusualIPCInfoList(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_GET_UNUSUAL_IPC_INFO_LIST_MSG_S>(pstObj);
    if (RM_QueryOpening(pstMsg) != BP_OK)
        return BP_OK;
    std::vector<RM_CHL_INFO_S> vecInfo;
    {
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        for (const auto &pstChl : gpstRmMod->stChlList) {
            const uint8_t u8Type = pstChl->Code().u8DevType;
            if (u8Type != RM_DEV_TYPE_LOCAL && u8Type != RM_DEV_TYPE_IPC)
                continue;
            const bool bOnline = pstChl->u8Status == RM_STATUS_ONLINE;
            if (bOnline && pstChl->u8VideoLoss != 1)
                continue;
            RM_CHL_INFO_S stInfo{};
            if (!RM_FillChlInfo(*pstChl, &stInfo))
                continue;
            stInfo.u8Online = bOnline ? 2 : 0;
            vecInfo.push_back(stInfo);
        }
    }
    pstMsg->stChlList.SetCount(static_cast<uint32_t>(vecInfo.size()));
    if (RM_EncodeOrAnswer(pstMsg) != BP_OK)
        return BP_OK;
    for (size_t i = 0; i < vecInfo.size(); i++)
        FillEntry(vecInfo[i], pstMsg->stChlList.At(static_cast<uint32_t>(i)));
    RM_SendObjRsp(pstMsg, BP_OK);
    return BP_OK;
}

/* 762: one channel; an unknown one answers its code and an empty entry. */
uint32_t RM_GetChlDetailInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_GET_CHL_DETAIL_INFO_MSG_S>(pstObj);
    if (RM_QueryOpening(pstMsg) != BP_OK)
        return BP_OK;
    RM_CHL_INFO_S stInfo{};
    stInfo.stResCode = *pstMsg->stResCode.Body();
    const uint32_t u32Ret = RM_GetChlInfo(&stInfo);
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "Failed to get chl info, err[%d]", static_cast<int>(u32Ret));
        RM_SendObjRsp(pstMsg, u32Ret);
        return BP_OK;
    }
    if (RM_EncodeOrAnswer(pstMsg) != BP_OK)
        return BP_OK;
    FillEntry(stInfo, pstMsg->stChlDetail.Body());
    RM_SendObjRsp(pstMsg, BP_OK);
    return BP_OK;
}
