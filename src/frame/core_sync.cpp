/*
 * Puts a message to another module through the platform and blocks until the reply or the end of
 * the wait. Asking starts from an encoded codec object and a module name, passing on starts from a
 * message already received, and both hand the reply to the caller. Decoding is a separate step
 * afterwards, into the codec object that made the request.
 */
#include "src/frame/core_sync.h"

#include "platform/bp/bp.h"

uint32_t CORE_SyncAsk(const CORE_SYNC_REQ_S &stReq, VMP_MSG_OBJ_S *pstObj, BP_MSG_HEAD_S **ppstRsp,
                      CORE_SYNC_STEP_E *peStep)
{
    *ppstRsp = nullptr;
    CORE_SYNC_STEP_E eStep = CORE_SYNC_NO_MODULE;
    uint32_t u32DstId = 0;
    uint32_t u32Ret = BP_GetModuleID(stReq.hMod, stReq.pszDst, &u32DstId);
    if (u32Ret == BP_OK) {
        const uint32_t u32Seq = stReq.pfnSeq();
        VMP_SetReqMsgHead(stReq.u16Command, u32Seq, stReq.u32SrcModId, u32DstId, stReq.hMod, pstObj);
        // Has to come after VMP_SetReqMsgHead, which is given the same counter, so that the bare
        // value is the one sent.
        if (stReq.bBareSeq)
            pstObj->pstReqMsg->u32SeqNum = u32Seq;
        u32Ret = BP_SendSyncMsg(stReq.hMod, u32DstId, pstObj->pstReqMsg, stReq.u32WaitSec, ppstRsp);
        eStep = u32Ret == BP_OK ? CORE_SYNC_ANSWERED : CORE_SYNC_NOT_SENT;
        if (u32Ret != BP_OK)
            *ppstRsp = nullptr;
    }
    BP_FreeMsgData(pstObj->pstReqMsg);
    pstObj->pstReqMsg = nullptr;
    if (peStep != nullptr)
        *peStep = eStep;
    return u32Ret;
}

uint32_t CORE_SyncPassOn(uint32_t hMod, uint32_t u32SrcModId, uint32_t u32DstId, const BP_MSG_HEAD_S *pstReq,
                         uint32_t u32WaitSec, BP_MSG_HEAD_S **ppstRsp)
{
    *ppstRsp = nullptr;
    BP_MSG_HEAD_S *pstCopy = nullptr;
    uint32_t u32Ret = BP_CopyVmpMsg(u32SrcModId, pstReq, &pstCopy);
    if (u32Ret != BP_OK)
        return u32Ret;
    pstCopy->u32SrcModId = u32SrcModId;
    pstCopy->u32DstModId = u32DstId;
    u32Ret = BP_SendSyncMsg(hMod, u32DstId, pstCopy, u32WaitSec, ppstRsp);
    if (u32Ret != BP_OK)
        *ppstRsp = nullptr;
    BP_FreeMsgData(pstCopy);
    return u32Ret;
}

uint32_t CORE_SyncDecode(VMP_MSG_OBJ_S *pstObj, BP_MSG_HEAD_S *pstRsp)
{
    (void)VMP_CreateRspMsg(pstObj, pstRsp);
    const uint32_t u32Ret = VMP_Decode_Rsp(pstObj);
    // Detaches the answer again, so the codec object keeps no pointer to a message the caller will
    // free.
    pstObj->pstRspMsg = nullptr;
    return u32Ret;
}
