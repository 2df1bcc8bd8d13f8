/*
 * The camera-side settings proxy: a client's setting of camera channels
 * is packed into a context, one inner request goes to "oag_ctrl", and the
 * client's request is parked under the inner request's sequence number
 * (the warrant ID) for 15000 ms; the camera side's answer (or the keep
 * time) answers the client.
 *
 * Ownership: a context belongs to the handler until a successful commit,
 * then to the parked entry, which the answer path or the time-out frees.
 * Everything runs in conf's dispatcher context.
 */
#ifndef NVR_CONF_CONF_PROXY_H
#define NVR_CONF_CONF_PROXY_H

#include <cstdint>
#include <cstring>

#include "platform/bp/bp_msg.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_set.h"

struct CONF_PROXY_CHAIN_S;
struct CONF_PROXY_CTX_S;

/* Builds and commits the inner request of the context's current elements
 * (u32Arg is the handler's, e.g. area kind and count); 0 when parked. */
typedef uint32_t (*CONF_PROXY_SEND_PF)(CONF_PROXY_CTX_S *pstCtx, uint32_t u32Arg);
/* true when two elements carry the same settings in the inner request
 * (the resource codes are not compared). */
typedef bool (*CONF_PROXY_SAME_PF)(const void *pvA, const void *pvB);

struct CONF_PROXY_CTX_S {
    BP_MSG_HEAD_S *pstRspMsg; /* the client's answer, made from its request */
    void **ppvElems;          /* the array CONF_Proxy_DupElem made last */
    uint32_t hMod;
    CORE_SET_S *pstSet;       /* copies of the elements, newest first */
    uint32_t u32WarrantID;
    CONF_PROXY_CHAIN_S *pstChain; /* groups still to send; nullptr for one request */
};

/* nullptr ("No Memory") when any part cannot be made. */
CONF_PROXY_CTX_S *CONF_Proxy_Alloc(uint32_t hMod, const BP_MSG_HEAD_S *pstReq);
void CONF_Proxy_AddElem(CONF_PROXY_CTX_S *pstCtx, const void *pvElem, uint32_t u32Len);
uint32_t CONF_Proxy_IsEmpty(const CONF_PROXY_CTX_S *pstCtx);
/* The elements, newest first (the first added comes last); owned by the
 * context. nullptr and count 0 without elements. */
void **CONF_Proxy_DupElem(CONF_PROXY_CTX_S *pstCtx, uint32_t *pu32Num);
/* Parks the context and sends the inner request to "oag_ctrl". 0; 102
 * without context; 50225 when the same client command is parked; the
 * deposit's or the send's code (nothing stays parked). The caller keeps
 * and frees its inner request. */
uint32_t CONF_Proxy_Commit(CONF_PROXY_CTX_S *pstCtx, BP_MSG_HEAD_S *pstInner);
void CONF_Proxy_Free(CONF_PROXY_CTX_S *pstCtx);

/* CONF_Proxy_Alloc; when memory is short logs "No Memory", answers the
 * request 104 and gives nullptr. */
CONF_PROXY_CTX_S *CONF_Proxy_AllocOrAnswer(uint32_t hMod, BP_MSG_HEAD_S *pstReq);

/* A chained proxy: the context's elements are split into groups of equal
 * carried settings (pfnSame), in the order their first element was added;
 * each group goes as one inner request (pfnSend) in turn, the next only
 * after the camera side accepted the one before, each parked under its
 * own sequence number, all within one keep time from this call. The first
 * failure or the keep time ends the chain and answers the client; every
 * accepted group is saved for its channels. 0 when the first request is
 * parked (the context then belongs to the store), else its code (the
 * caller answers and frees). */
uint32_t CONF_Proxy_SendChain(CONF_PROXY_CTX_S *pstCtx, CONF_PROXY_SAME_PF pfnSame, CONF_PROXY_SEND_PF pfnSend,
                              uint32_t u32Arg);

/* The end of a chained set handler: after a walk that ended with
 * u32Walk, sends the collected camera elements (CONF_Proxy_SendChain);
 * otherwise, or when that fails, answers the client with the result and
 * frees the context. Returns what was answered (0 while parked). */
uint32_t CONF_Proxy_FinishChain(CONF_PROXY_CTX_S *pstCtx, BP_MSG_HEAD_S *pstReq, uint32_t u32Walk,
                                CONF_PROXY_SAME_PF pfnSame, CONF_PROXY_SEND_PF pfnSend, uint32_t u32Arg);

/* true when two elements carry the same bytes after their resource code
 * (elements whose every further byte goes into the inner request). */
template <class E>
bool CONF_Proxy_SameAfterCode(const void *pvA, const void *pvB)
{
    constexpr size_t kCode = sizeof(VMP_RES_CODE_S);
    return memcmp(static_cast<const uint8_t *>(pvA) + kCode, static_cast<const uint8_t *>(pvB) + kCode,
                  sizeof(E) - kCode) == 0;
}

/* Whether a camera-side answer's per-channel results (IE 5009 run)
 * accept the channel of a code: 0 and *pbAccepted, or the look-up's
 * code when the channel has no entry. */
template <class RUN>
uint32_t CONF_Proxy_ChlAccepted(const VMP_RES_CODE_S &stCode, const RUN &stResult, bool *pbAccepted)
{
    uint8_t u8Idx = 0;
    const uint32_t u32Ret =
        CONF_FindChl(&stCode, reinterpret_cast<const uint8_t *>(stResult.Ie(0)), stResult.Count(), &u8Idx);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to CONF_FindChl[%lu]!", static_cast<unsigned long>(u32Ret));
        return u32Ret;
    }
    *pbAccepted = stResult.At(u8Idx)->u32Result == 0;
    return BP_OK;
}

/* The opening of a save function: the element of a proxied set copied
 * into *pstElem, and whether the camera accepted its channel (the answer
 * MSG's result run pResult). false when there is nothing to save, with
 * *pu32Ret the save's result: 0 for a refusal (a refusing camera keeps
 * what it had), else the fault. */
template <class MSG, class RUN, class ELEM>
bool CONF_Proxy_AcceptedElem(const void *pvElem, VMP_MSG_OBJ_S *pstAnswer, RUN MSG::*pResult, ELEM *pstElem,
                             uint32_t *pu32Ret)
{
    if (pvElem == nullptr || pstAnswer == nullptr) {
        *pu32Ret = BP_E_NULL;
        return false;
    }
    memcpy(pstElem, pvElem, sizeof(*pstElem));
    const auto *pstMsg = VMP_As<MSG>(pstAnswer);
    bool bAccepted = false;
    *pu32Ret = CONF_Proxy_ChlAccepted(pstElem->stResCode, pstMsg->*pResult, &bAccepted);
    return *pu32Ret == 0 && bAccepted;
}

#endif
