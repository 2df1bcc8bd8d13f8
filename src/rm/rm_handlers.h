/*
 * Handlers of the requests "rm" serves, and the answer helpers they share.
 * Every handler runs in rm's dispatcher context.
 */
#ifndef NVR_RM_RM_HANDLERS_H
#define NVR_RM_RM_HANDLERS_H

#include "src/rm/rm_internal.h"
#include "src/vmp_msg/vmp_msg_all.h"

/* Sends the object's encoded answer (type 2) or, for a non-zero result, a
 * failure answer without IEs carrying the code. */
void RM_SendObjRsp(VMP_MSG_OBJ_S *pstObj, uint32_t u32Result);
/* A failure (or, for 0, an empty success) answer to the request. */
void RM_SendCommRsp(const BP_MSG_HEAD_S *pstReq, uint32_t u32Result);

/* Sends a request object as rm (its sequence number advanced) to a
 * module asynchronously and frees the request message. 0, 103 or the
 * platform's code. */
uint32_t RM_SendReqObj(const char *pszName, uint16_t u16Command, VMP_MSG_OBJ_S *pstObj);
/* The right check of client requests: configuration right of IE 2's user
 * (a request made inside the process passes). */
uint32_t RM_CheckAuth(const VMP_USER_LOG_INFO_S *pstUser);
/* Operation-log record (major 3) for a channel, with the user when given. */
void RM_OptLog(uint16_t u16Minor, const VMP_RES_CODE_S &stCode, const VMP_USER_LOG_INFO_S *pstUser);

/* The opening every handler shares: answer created, request decoded. A
 * failure has been answered with 50101 (or, without an answer object,
 * logged); the handler then returns. */
template <class T>
uint32_t RM_QueryOpening(T *pstMsg)
{
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != BP_OK) {
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_OAG, "[err:%lu]Failed to creat rsp msg.",
               static_cast<unsigned long>(u32Ret));
        return u32Ret;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_OAG, "Failed to decode request msg[%u]",
               pstMsg->pstReqMsg->u16Command);
        RM_SendObjRsp(pstMsg, 50101u);
    }
    return u32Ret;
}

/* IE 2 of a request, whether the codec has it required or optional. */
template <class T>
const VMP_USER_LOG_INFO_S *RM_UserOf(T *pstMsg)
{
    if constexpr (requires { pstMsg->stUserLog.u32Present; })
        return pstMsg->stUserLog.u32Present != 0 ? pstMsg->stUserLog.Body() : nullptr;
    else
        return pstMsg->stUserLog.Body();
}

/* The opening of a client's change: as RM_QueryOpening, then the
 * configuration right of IE 2's user; false once a failure was answered.
 * enWords: the refusal in the address change's or the manual add's words. */
enum class RM_AUTH_WORDS { Pass, Check, ManualAdd };

template <class T>
bool RM_ClientOpening(T *pstMsg, RM_AUTH_WORDS enWords = RM_AUTH_WORDS::Pass)
{
    if (RM_QueryOpening(pstMsg) != 0)
        return false;
    const uint32_t u32Ret = RM_CheckAuth(RM_UserOf(pstMsg));
    if (u32Ret == 0)
        return true;
    if (enWords == RM_AUTH_WORDS::Check)
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_OAG, "[err:%lu]Failed to Check authentication.",
               static_cast<unsigned long>(u32Ret));
    else if (enWords == RM_AUTH_WORDS::ManualAdd)
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_OAG, "Failed to pass authentication.[err:%u]", u32Ret);
    else
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_OAG, "[err:%lu]Failed to pass authentication.",
               static_cast<unsigned long>(u32Ret));
    RM_SendObjRsp(pstMsg, u32Ret);
    return false;
}

/* Adds. */
uint32_t RM_ProcAddIPC(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_ProcAddIPCQuick(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_ProcBatchAddChl(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_ProcMultiChlIpcAddInnerMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
/* 1708's readdressing of a camera whose address another device answers. */
void RM_QuickReaddress(VMP_IPC_ADD_QUICK_MSG_S *pstMsg, bool bMacValid, RM_IPC_PARAM_S *pstParam);
/* 10143 without a free number: idle plug-and-play channels take the rest. */
void RM_ModUnusedPnpChannel(VMP_MULTICHL_IPC_ADD_INNER_MSG_S *pstMsg, uint32_t u32From,
                            const RM_IPC_PARAM_S &stParam, const RM_EXTRA_PARAM_S &stExtra);

/* Modify and delete. */
uint32_t RM_ProcModIPC(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_ProcModIPCSPNPInnerMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_ProcModChannelIPInnerMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_ProcPutIpcAddress(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_ProcSetIpcNet(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_ProcDelIPC(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_ProcBatchDelIPC(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_ProcMultiChlIpcDelInnerMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);

/* Camera reports. */
uint32_t RM_ProcPutIPCStatusMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_ProcPutIPCBaseInfoMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_ProcIPCCapInnerMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_PutSerialNum(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_ProcCleanChannelMacMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);

/* Queries. */
uint32_t RM_ProcQryIPC(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_ProcQryIPCList(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_ProcQryIpcNet(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_ProcQueryIpcAccessList(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_GetSerialNum(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_ProcQueryIPCCapMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_GetVideoChannelInfoList(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_GetUnusualIPCInfoList(VMP_MSG_OBJ_S *pstObj, void *pvModule);
uint32_t RM_GetChlDetailInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule);

#endif
