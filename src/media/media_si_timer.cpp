/*
 * The 300-second guard of a stream-in node's pending camera request. The
 * timer carries the node's index; a timer that is no longer the node's
 * (cancelled or replaced) does nothing when it fires.
 */
#include "src/media/media.h"

uint32_t MD_SI_StartTimer(MD_SI_CCB_S *pstNode)
{
    MD_SI_StopTimer(pstNode);
    BP_TMR_S stTmr = {.u32Type = BP_TMR_ONESHOT,
                      .u32Expire = MD_SI_TIMEOUT_MS,
                      .pfnProc = MD_SI_ProcTimeOut,
                      .pArg = reinterpret_cast<void *>(static_cast<uintptr_t>(pstNode->u32Index)),
                      .u32TimerId = 0};
    uint32_t u32Ret = BP_TMR_RegTimerProc(gstMd.hMod, &stTmr);
    if (u32Ret != BP_OK) {
        MD_LOG(BP_LOG_ERROR, u32Ret, "Failed to start SI timer of node %u.", pstNode->u32Index);
        return u32Ret;
    }
    pstNode->u32Timer = stTmr.u32TimerId;
    return BP_OK;
}

void MD_SI_StopTimer(MD_SI_CCB_S *pstNode)
{
    if (pstNode->u32Timer != 0)
        (void)BP_TMR_Unregist(gstMd.hMod, pstNode->u32Timer);
    pstNode->u32Timer = 0;
}

void MD_SI_ProcTimeOut(uint32_t u32TimerId, void *pArg)
{
    const auto u32Index = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pArg));
    if (u32Index >= gstMd.vecSi.size())
        return;
    MD_SI_CCB_S *pstNode = &gstMd.vecSi[u32Index];
    if (pstNode->u32Timer != u32TimerId)
        return;
    pstNode->u32Timer = 0; /* spent */
    MD_LOG(BP_LOG_NOTICE, 0, "MD_SI_ProcTimeOut: (chlid %u TemplateNo %u)", pstNode->stEncPoint.stResCode.u8ChlID,
           pstNode->stEncPoint.u8StreamIndex);
    (void)MD_SI_CallStgyFunc(pstNode, MD_SI_EVENT_TIMEOUT, 0, nullptr);
}
