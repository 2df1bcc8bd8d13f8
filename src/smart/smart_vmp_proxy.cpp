/*
 * Client sets of "smart" waiting for their camera: the element and the
 * module's deposit/retrieve store.
 */
#include <cstring>

#include "src/frame/core_proc.h"
#include "src/frame/user_func.h"
#include "src/smart/smart_common.h"

namespace {

/* The store's copy of the generator argument is this pointer. */
uint32_t SMART_DRGenWarrantID(void *pvArg)
{
    SMART_MOD_S *pstSmart = nullptr;
    // pvArg points at the bytes of a pointer, not at the module, so the address is copied out
    // first. Casting pvArg straight to SMART_MOD_S would read the wrong memory.
    memcpy(&pstSmart, pvArg, sizeof(pstSmart));
    // The low 28 bits count requests and the top 4 carry the module ID. With module ID 2 and count
    // 5 the number is 0x20000005. After 0x10000000 requests the low part starts again at 0.
    const uint32_t u32Id = (pstSmart->u32ReqCount & 0x0FFFFFFFu) | (pstSmart->stMod.u32ModId << 28);
    pstSmart->u32ReqCount++;
    return u32Id;
}

// Returns 0 for a match, as a compare function does. Key 0 matches nothing, not even a parked 0,
// so elements with no key stay independent of each other.
uint32_t SMART_DRKeyCmp(uint32_t u32NewKey, uint32_t u32ParkedKey, uint32_t)
{
    return u32NewKey != 0 && u32NewKey == u32ParkedKey ? 0u : static_cast<uint32_t>(BP_E_GENERAL);
}

// Runs for a set still parked after SMART_DR_KEEP_MS. The client is answered first, because the
// response message belongs to the element and goes with it in SMART_Proxy_Free.
void SMART_DRKeepTimeout(uint32_t hOwner, uint32_t u32Code, CORE_DR_DEPOSIT_S *pstDeposit)
{
    auto *pstProxy = pstDeposit != nullptr ? static_cast<SMART_VMP_PROXY_S *>(pstDeposit->pvObj) : nullptr;
    if (pstProxy == nullptr) {
        SMART_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Param is NULL, check it");
        return;
    }
    (void)CORE_SendNoBobyRspByReqHeader(hOwner, u32Code, pstProxy->pstRspMsg);
    SMART_Proxy_Free(pstProxy);
}

} // namespace

uint32_t SMART_DRInit(SMART_MOD_S *pstSmart)
{
    pstSmart->pstDr = CORE_DR_Init(pstSmart->stMod.hModHandle);
    if (pstSmart->pstDr == nullptr) {
        SMART_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to init DR");
        return BP_E_NOMEM;
    }
    // Passes the address of the pointer with the pointer's size. Passing pstSmart itself would
    // make the generator read the first bytes of the module as an address.
    const uint32_t u32Ret = CORE_DR_RegWarrantID(pstSmart->pstDr, SMART_DRGenWarrantID, &pstSmart, sizeof(pstSmart));
    if (u32Ret != 0) {
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg DR warrantID");
        return u32Ret;
    }
    CORE_DR_RegKeyCmp(pstSmart->pstDr, SMART_DRKeyCmp, 0);
    CORE_DR_RegTimeout(pstSmart->pstDr, SMART_DRKeepTimeout, SMART_DR_KEEP_MS);
    return BP_OK;
}

// Builds the element with the client's response prepared from the request, so that it can be
// answered later. Returns null if any part fails, also for a null pstReq, after giving back what
// was already built.
SMART_VMP_PROXY_S *SMART_Proxy_Alloc(uint32_t hMod, const BP_MSG_HEAD_S *pstReq)
{
    // Zeroed memory matters: SMART_Proxy_Free tests the pointers to see which parts exist, and it
    // is called below on half-built elements.
    auto *pstProxy = static_cast<SMART_VMP_PROXY_S *>(
        BP_MEM_CallocEx(BP_ModIdOfHandle(hMod), 1, sizeof(SMART_VMP_PROXY_S), __FILE__, __LINE__));
    if (pstProxy == nullptr) {
        SMART_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory");
        return nullptr;
    }
    pstProxy->hMod = hMod;
    if (pstReq == nullptr || BP_CreateRespMsg(pstReq, &pstProxy->pstRspMsg) != 0) {
        SMART_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to create response msg");
        SMART_Proxy_Free(pstProxy);
        return nullptr;
    }
    pstProxy->pstSet = CORE_SET_Create(hMod);
    if (pstProxy->pstSet == nullptr) {
        SMART_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory");
        SMART_Proxy_Free(pstProxy);
        return nullptr;
    }
    return pstProxy;
}

// Common start of a client set: decode, check the user, allocate. On null the client has already
// been sent an error and *pu32Ret holds the result of that send, so the caller returns it and
// sends nothing more. On success *pu32Ret is not written.
SMART_VMP_PROXY_S *SMART_OpenClientSet(VMP_MSG_OBJ_S *pstMsg, const VMP_IE_ONE<VMP_USER_LOG_INFO_S> &stUserLog,
                                       const char *pszDecodeFail, uint32_t *pu32Ret)
{
    const uint32_t hMod = gpstSmartMod->stMod.hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        SMART_LOG(BP_LOG_ERROR, u32Ret, "%s", pszDecodeFail);
        *pu32Ret = SMART_SendCommRsp(hMod, pstMsg->pstReqMsg, SMART_E_DECODE);
        return nullptr;
    }
    // Read only after the decode has succeeded, since the user element gets its content from the
    // message.
    const VMP_USER_LOG_INFO_S *pstUser = stUserLog.Body();
    u32Ret = USER_CheckAuth(pstUser->szUserName, pstUser->u32LoginID, nullptr, 0);
    if (u32Ret != 0) {
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to check auth");
        *pu32Ret = SMART_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
        return nullptr;
    }
    SMART_VMP_PROXY_S *pstProxy = SMART_Proxy_Alloc(hMod, pstMsg->pstReqMsg);
    if (pstProxy == nullptr) {
        SMART_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to alloc proxy memory");
        *pu32Ret = SMART_SendCommRsp(hMod, pstMsg->pstReqMsg, BP_E_NOMEM);
    }
    return pstProxy;
}

void SMART_Proxy_AddElem(SMART_VMP_PROXY_S *pstProxy, const void *pvElem, uint32_t u32Len)
{
    if (pstProxy == nullptr || pvElem == nullptr)
        return;
    CORE_SET_Add(pstProxy->pstSet, u32Len, pvElem);
}

bool SMART_Proxy_IsEmpty(const SMART_VMP_PROXY_S *pstProxy)
{
    return pstProxy == nullptr || CORE_SET_IsEmpty(pstProxy->pstSet);
}

// Returns the records in the order they were added. The array belongs to the element: the next
// call or SMART_Proxy_Free releases it, so the caller must neither free nor keep it. An empty set
// gives null and a count of 0.
void **SMART_Proxy_DupElem(SMART_VMP_PROXY_S *pstProxy, uint32_t *pu32Num)
{
    if (pstProxy == nullptr || pu32Num == nullptr)
        return nullptr;
    const uint32_t u32Num = CORE_SET_GetCount(pstProxy->pstSet);
    *pu32Num = u32Num;
    if (pstProxy->ppvElems != nullptr)
        BP_MEM_FreeEx(&pstProxy->ppvElems, __FILE__, __LINE__);
    if (u32Num == 0) {
        SMART_LOG(BP_LOG_ERROR, BP_E_GENERAL, "No deposit data");
        return nullptr;
    }
    pstProxy->ppvElems = static_cast<void **>(
        BP_MEM_CallocEx(BP_ModIdOfHandle(pstProxy->hMod), u32Num, sizeof(void *), __FILE__, __LINE__));
    if (pstProxy->ppvElems == nullptr) {
        *pu32Num = 0;
        SMART_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory");
        return nullptr;
    }
    /* The set gives the newest first; the options want the order added. */
    const uint32_t u32Got = CORE_SET_GetItems(pstProxy->pstSet, u32Num, pstProxy->ppvElems);
    // Reverses in place by swapping from both ends: C, B, A becomes A, B, C, and with an odd count
    // the middle entry stays. The bound is the number really fetched, so unfilled entries are not
    // swapped in.
    for (uint32_t i = 0; i < u32Got / 2; i++) {
        void *pv = pstProxy->ppvElems[i];
        pstProxy->ppvElems[i] = pstProxy->ppvElems[u32Got - 1 - i];
        pstProxy->ppvElems[u32Got - 1 - i] = pv;
    }
    *pu32Num = u32Got;
    return pstProxy->ppvElems;
}

// Parks the element and sends the request to "oag_ctrl". After BP_OK the store holds the element,
// and the answer or the timeout ends it. On an error nothing is freed here, so pstProxy remains
// with the caller.
uint32_t SMART_Proxy_Commit(CORE_DR_S *pstDr, SMART_VMP_PROXY_S *pstProxy, BP_MSG_HEAD_S *pstReq)
{
    if (pstDr == nullptr || pstProxy == nullptr || pstReq == nullptr)
        return BP_E_NULL;
    const CORE_DR_DEPOSIT_S stDeposit{pstProxy->pstRspMsg->u16Command, pstProxy};
    // Parked before sending, because the send is asynchronous and the answer could otherwise
    // arrive before the element can be found. This call also yields the number written to the
    // request.
    uint32_t u32Ret = CORE_DR_Deposit(pstDr, &stDeposit, &pstProxy->u32WarrantID);
    if (u32Ret != 0) {
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to deposit");
        return u32Ret;
    }
    uint32_t u32OagId = 0;
    u32Ret = BP_GetModuleID(pstProxy->hMod, "oag_ctrl", &u32OagId);
    if (u32Ret != 0) {
        SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to get Module ID");
    } else {
        /* The answer finds the element by this number. */
        pstReq->u32SeqNum = pstProxy->u32WarrantID;
        u32Ret = BP_SendAsyncMsg(pstProxy->hMod, u32OagId, pstReq);
        if (u32Ret != 0)
            SMART_LOG(BP_LOG_ERROR, u32Ret, "Failed to send msg");
    }
    if (u32Ret != 0) {
        // Takes the element back out, so that the timeout does not later free what the caller
        // still holds. stBack is not needed, as pstProxy is at hand.
        CORE_DR_DEPOSIT_S stBack{};
        (void)CORE_DR_Retrieve(pstDr, pstProxy->u32WarrantID, &stBack);
    }
    return u32Ret;
}

// Takes the element out by the number that SMART_Proxy_Commit put in the request. The caller then
// owns it and must end with SMART_Proxy_Free. Null is a normal result, for example when the
// timeout came first.
SMART_VMP_PROXY_S *SMART_Proxy_Retrieve(uint32_t u32Seq)
{
    if (gpstSmartMod == nullptr)
        return nullptr;
    CORE_DR_DEPOSIT_S stDeposit{};
    if (CORE_DR_Retrieve(gpstSmartMod->pstDr, u32Seq, &stDeposit) != 0)
        return nullptr;
    return static_cast<SMART_VMP_PROXY_S *>(stDeposit.pvObj);
}

// Accepts null and partly built elements. The records are released while the set still holds them,
// then the pointer array, the response and the set; the element itself goes last, since the other
// steps read it.
void SMART_Proxy_Free(SMART_VMP_PROXY_S *pstProxy)
{
    if (pstProxy == nullptr)
        return;
    /* A set that times out still owns its records' arrays. */
    if (pstProxy->pfnRecRelease != nullptr && !CORE_SET_IsEmpty(pstProxy->pstSet)) {
        uint32_t u32Num = 0;
        void **ppvRecs = SMART_Proxy_DupElem(pstProxy, &u32Num);
        for (uint32_t i = 0; ppvRecs != nullptr && i < u32Num; i++)
            pstProxy->pfnRecRelease(ppvRecs[i]);
    }
    if (pstProxy->ppvElems != nullptr)
        BP_MEM_FreeEx(&pstProxy->ppvElems, __FILE__, __LINE__);
    if (pstProxy->pstRspMsg != nullptr)
        BP_FreeMsgData(pstProxy->pstRspMsg);
    CORE_SET_Destroy(pstProxy->pstSet);
    // Works on the local copy of the pointer, so the caller's own pointer is stale after this
    // call.
    BP_MEM_FreeEx(&pstProxy, __FILE__, __LINE__);
}
