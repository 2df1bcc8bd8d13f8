/*
 * The camera-side settings proxy (see conf_proxy.h).
 */
#include "src/conf/conf_proxy.h"

#include <cstring>
#include <deque>
#include <vector>

#include "platform/sys/sys_clock.h"

#include "src/conf/conf_handlers.h"
#include "src/conf/conf_main.h"
#include "src/conf/conf_boolean.h"
#include "src/conf/conf_motion.h"
#include "src/conf/conf_osd.h"
#include "src/conf/conf_tamper.h"
#include "src/conf/conf_vp.h"
#include "src/frame/core_proc.h"
#include "src/vmp_msg/vmp_msg_all.h"

/* The groups of a chained proxy still to send, each as its elements'
 * bytes in the order they were added. */
struct CONF_PROXY_CHAIN_S {
    // Nested as group, element, bytes. The group being sent has already been popped, so an empty
    // queue means the last one is out.
    std::deque<std::vector<std::vector<uint8_t>>> dqGroups;
    CONF_PROXY_SEND_PF pfnSend = nullptr;
    uint32_t u32Arg = 0;
    // Absolute monotonic time, set once when the chain starts, so that all steps share one keep
    // time instead of getting a fresh one each.
    uint64_t u64DeadlineMs = 0;
    // 0 means no timer is armed, as during the first step, which relies on the store's own
    // time-out.
    uint32_t u32TimerId = 0; /* the keep time of the later steps */
};

namespace {

/* What a success answer of the camera side stores, per inner command.
 * Commands whose settings are not kept here yet store nothing. */
typedef void (*CONF_PROXY_SAVE_PF)(const void *pvElem, VMP_MSG_OBJ_S *pstAnswer);

struct ProxySave {
    uint16_t u16Inner;
    CONF_PROXY_SAVE_PF pfnSave;
};

// Searched by inner command when a success answer arrives. The wrappers drop the save functions'
// results, so a failed local save does not change what the client is told.
const ProxySave s_astSaves[] = {
    {VMP_MSG_SET_ADVANCED_IMAGE_PARA_INNER,
     [](const void *pv, VMP_MSG_OBJ_S *) { (void)Conf_VP_SetAdvancedImageParam(pv); }},
    {VMP_MSG_SET_VIDEO_PARAMETER_INNER, [](const void *pv, VMP_MSG_OBJ_S *) { CONF_Save_VideoParamInfo(pv); }},
    {VMP_MSG_SET_IMAGE_FORMAT_INNER, [](const void *pv, VMP_MSG_OBJ_S *) { __CONF_Save_ImageFormatInfo(pv); }},
    {VMP_MSG_SET_IPC_MOV_DETECTION_INNER,
     [](const void *pv, VMP_MSG_OBJ_S *pstAns) { (void)CONF_Save_MovDetectInfo(pv, pstAns); }},
    {VMP_MSG_SET_IPC_TAMPER_PROOF_INNER,
     [](const void *pv, VMP_MSG_OBJ_S *pstAns) { (void)CONF_Save_TamperProofInfo(pv, pstAns); }},
    {VMP_MSG_SET_IPC_PRIVACY_MASK_INNER, [](const void *pv, VMP_MSG_OBJ_S *) { (void)CONF_Save_PrivacyMaskInfo(pv); }},
    {VMP_MSG_SET_ALARM_INPUT_INNER, [](const void *pv, VMP_MSG_OBJ_S *) { Conf_Boolean_SaveAlarmInputInfo(pv); }},
    {VMP_MSG_SET_OSD_INNER,
     [](const void *pv, VMP_MSG_OBJ_S *pstAns) { (void)CONF_OSD_SaveOSDInfo(pv, pstAns); }},
    {VMP_MSG_SET_ALARM_OUTPUT_INNER, [](const void *pv, VMP_MSG_OBJ_S *) { Conf_Boolean_SaveAlarmOutputInfo(pv); }},
};

// 0 means a match, as in other compare functions. The keys are client commands, so a request
// conflicts with a parked one of the same command whatever channels the two name.
uint32_t __CONF_CmpProxyKey(uint32_t u32NewKey, uint32_t u32ParkedKey, uint32_t)
{
    return u32NewKey == u32ParkedKey ? 0u : static_cast<uint32_t>(BP_E_GENERAL);
}

// Answers the parked client with the store's code and frees the context. Groups of a chain that
// were not sent yet are dropped with it.
void __CONF_ProxyTimeoutProc(uint32_t hMod, uint32_t u32Code, CORE_DR_DEPOSIT_S *pstDeposit)
{
    if (pstDeposit == nullptr)
        return;
    auto *pstCtx = static_cast<CONF_PROXY_CTX_S *>(pstDeposit->pvObj);
    if (pstCtx == nullptr)
        return;
    (void)CORE_SendNoBobyRspByReqHeader(hMod, u32Code, pstCtx->pstRspMsg);
    CONF_Proxy_Free(pstCtx);
}

/* Makes the group the context's element set (newest first, as added). */
void LoadGroup(CONF_PROXY_CTX_S *pstCtx, const std::vector<std::vector<uint8_t>> &vecGroup)
{
    // The context holds one set, so the old one goes first. Element pointers fetched from it
    // earlier must not be used afterwards; a send function has to call CONF_Proxy_DupElem again.
    CORE_SET_Destroy(pstCtx->pstSet);
    pstCtx->pstSet = CORE_SET_Create(pstCtx->hMod);
    for (const std::vector<uint8_t> &vecElem : vecGroup)
        CORE_SET_Add(pstCtx->pstSet, static_cast<uint32_t>(vecElem.size()), vecElem.data());
}

/* The chain's keep time ran out while a later step was parked. */
void __CONF_ProxyChainTimeoutProc(uint32_t, void *pvArg)
{
    auto *pstCtx = static_cast<CONF_PROXY_CTX_S *>(pvArg);
    CORE_DR_DEPOSIT_S stDeposit{};
    // Taking the context out of the store first makes sure that it was still parked and that
    // neither the answer path nor the store's time-out handles it a second time.
    if (CORE_DR_Retrieve(gpstConfMod->pstDr, pstCtx->u32WarrantID, &stDeposit) != 0 || stDeposit.pvObj != pstCtx)
        return;
    // CONF_Proxy_Free unregisters a timer whose ID is not 0, and this one-shot has already fired.
    pstCtx->pstChain->u32TimerId = 0; /* spent */
    (void)CORE_SendNoBobyRspByReqHeader(pstCtx->hMod, BP_E_TIMEOUT, pstCtx->pstRspMsg);
    CONF_Proxy_Free(pstCtx);
}

/* After an accepted step: sends the next group. 0 when it is parked (the
 * context stays the store's), 1 when the chain is done, else the code
 * that ends it. */
uint32_t ChainNext(CONF_PROXY_CTX_S *pstCtx)
{
    CONF_PROXY_CHAIN_S *pstChain = pstCtx->pstChain;
    // A request that formed a single group has no chain and ends here too, so the caller answers
    // the client at once.
    if (pstChain == nullptr || pstChain->dqGroups.empty())
        return 1;
    const uint64_t u64Now = SYS_ClockMonoMs();
    // Tested before the subtraction below, which would wrap if the deadline had passed. A chain
    // begun at 100000 ends at 115000; when its first group is accepted at 104000, the timer gets
    // 11000 ms.
    if (u64Now >= pstChain->u64DeadlineMs)
        return BP_E_TIMEOUT;
    // Armed once, at the second group, and then kept for all later ones until the context is
    // freed.
    if (pstChain->u32TimerId == 0) {
        /* Armed before the send so the step cannot outlive the keep time. */
        BP_TMR_S stTmr{BP_TMR_ONESHOT, static_cast<uint32_t>(pstChain->u64DeadlineMs - u64Now),
                       __CONF_ProxyChainTimeoutProc, pstCtx, 0};
        const uint32_t u32Ret = BP_TMR_RegTimerProc(pstCtx->hMod, &stTmr);
        if (u32Ret != 0)
            return u32Ret;
        pstChain->u32TimerId = stTmr.u32TimerId;
    }
    LoadGroup(pstCtx, pstChain->dqGroups.front());
    // LoadGroup has copied the group, so it can leave the queue before the send; when the answer
    // comes, the queue holds just what remains.
    pstChain->dqGroups.pop_front();
    return pstChain->pfnSend(pstCtx, pstChain->u32Arg);
}

} // namespace

uint32_t CONF_Proxy_SendChain(CONF_PROXY_CTX_S *pstCtx, CONF_PROXY_SAME_PF pfnSame, CONF_PROXY_SEND_PF pfnSend,
                              uint32_t u32Arg)
{
    if (pstCtx == nullptr || pfnSame == nullptr || pfnSend == nullptr)
        return BP_E_PARAM;
    // The front element's length is used for every copy below, so all elements added to a chained
    // context must have the same size.
    const uint32_t u32Len = CORE_SET_FrontLen(pstCtx->pstSet);
    uint32_t u32Num = 0;
    void **ppvElems = CONF_Proxy_DupElem(pstCtx, &u32Num);
    if (ppvElems == nullptr)
        return BP_E_GENERAL;
    std::deque<std::vector<std::vector<uint8_t>>> dqGroups;
    // CONF_Proxy_DupElem gives the newest first, hence the count down. The test comes before the
    // decrement, so i runs from u32Num - 1 to 0 without wrapping inside the loop.
    for (uint32_t i = u32Num; i-- > 0;) { /* in the order added */
        const auto *pu8 = static_cast<const uint8_t *>(ppvElems[i]);
        auto it = dqGroups.begin();
        // An element is compared with the first one of each group alone, so pfnSame must be a true
        // equivalence. Elements A, B, C with C equal to A give the groups {A, C} and {B}.
        while (it != dqGroups.end() && !pfnSame(it->front().data(), pu8))
            ++it;
        if (it == dqGroups.end())
            it = dqGroups.insert(dqGroups.end(), std::vector<std::vector<uint8_t>>{});
        it->emplace_back(pu8, pu8 + u32Len);
    }
    // A single group needs no chain: the set still holds all the elements and is sent as it
    // stands.
    if (dqGroups.size() <= 1)
        return pfnSend(pstCtx, u32Arg);
    // The chain belongs to the context from here on, so the caller's CONF_Proxy_Free also releases
    // it when the first send fails.
    pstCtx->pstChain = new CONF_PROXY_CHAIN_S;
    pstCtx->pstChain->pfnSend = pfnSend;
    pstCtx->pstChain->u32Arg = u32Arg;
    pstCtx->pstChain->u64DeadlineMs = SYS_ClockMonoMs() + CONF_PROXY_KEEP_MS;
    LoadGroup(pstCtx, dqGroups.front());
    dqGroups.pop_front();
    pstCtx->pstChain->dqGroups = std::move(dqGroups);
    return pfnSend(pstCtx, u32Arg);
}

uint32_t CONF_Proxy_FinishChain(CONF_PROXY_CTX_S *pstCtx, BP_MSG_HEAD_S *pstReq, uint32_t u32Walk,
                                CONF_PROXY_SAME_PF pfnSame, CONF_PROXY_SEND_PF pfnSend, uint32_t u32Arg)
{
    uint32_t u32Ret = u32Walk;
    // After a failed walk nothing is sent, even if elements were collected before the failure. A
    // walk that collected none is answered with 0 right away.
    if (u32Ret == 0 && CONF_Proxy_IsEmpty(pstCtx) == 0) {
        u32Ret = CONF_Proxy_SendChain(pstCtx, pfnSame, pfnSend, u32Arg);
        if (u32Ret == 0)
            return 0; /* answered when the camera side answers */
    }
    // Here the context is not parked, so it is still this function's to free. The answer is built
    // from pstReq and does not need the context's prepared response.
    CONF_Proxy_Free(pstCtx);
    (void)CONF_SendCommRsp(gpstConfMod->stMod.hModHandle, pstReq, u32Ret);
    return u32Ret;
}

// Has to run before the first commit, since it gives the store both its rule for conflicting
// requests and the time-out that frees abandoned contexts.
uint32_t CONF_Proxy_Init(CONF_MOD_S *pstConf)
{
    CORE_DR_RegKeyCmp(pstConf->pstDr, __CONF_CmpProxyKey, 0);
    CORE_DR_RegTimeout(pstConf->pstDr, __CONF_ProxyTimeoutProc, CONF_PROXY_KEEP_MS);
    return BP_OK;
}

CONF_PROXY_CTX_S *CONF_Proxy_Alloc(uint32_t hMod, const BP_MSG_HEAD_S *pstReq)
{
    // The zeroed memory matters: CONF_Proxy_Free tests the pointers to see which parts exist, and
    // pstChain stays nullptr unless a chain is built.
    auto *pstCtx = static_cast<CONF_PROXY_CTX_S *>(
        BP_MEM_CallocEx(BP_ModIdOfHandle(hMod), 1, sizeof(CONF_PROXY_CTX_S), __FILE__, __LINE__));
    if (pstCtx == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No Memory");
        return nullptr;
    }
    pstCtx->hMod = hMod;
    // The conditions run left to right, so the set is made only once the response exists. A null
    // request takes the same path as a lack of memory.
    if (pstReq == nullptr || BP_CreateRespMsg(pstReq, &pstCtx->pstRspMsg) != 0 ||
        (pstCtx->pstSet = CORE_SET_Create(hMod)) == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No Memory");
        CONF_Proxy_Free(pstCtx);
        return nullptr;
    }
    return pstCtx;
}

void CONF_Proxy_AddElem(CONF_PROXY_CTX_S *pstCtx, const void *pvElem, uint32_t u32Len)
{
    if (pstCtx == nullptr || pvElem == nullptr)
        return;
    CORE_SET_Add(pstCtx->pstSet, u32Len, pvElem);
}

uint32_t CONF_Proxy_IsEmpty(const CONF_PROXY_CTX_S *pstCtx)
{
    // The || binds tighter than the ?:, so a null context gives 1 without its set being read.
    return pstCtx == nullptr || CORE_SET_IsEmpty(pstCtx->pstSet) ? 1 : 0;
}

void **CONF_Proxy_DupElem(CONF_PROXY_CTX_S *pstCtx, uint32_t *pu32Num)
{
    if (pstCtx == nullptr || pu32Num == nullptr)
        return nullptr;
    *pu32Num = 0;
    // Each call replaces the array, so the result of an earlier call is invalid after the next
    // one.
    if (pstCtx->ppvElems != nullptr)
        BP_MEM_FreeEx(&pstCtx->ppvElems, __FILE__, __LINE__);
    const uint32_t u32Num = CORE_SET_GetCount(pstCtx->pstSet);
    if (u32Num == 0) {
        CONF_LOG(BP_LOG_ERROR, BP_E_GENERAL, "No deposit data.");
        return nullptr;
    }
    pstCtx->ppvElems = static_cast<void **>(
        BP_MEM_CallocEx(BP_ModIdOfHandle(pstCtx->hMod), u32Num, sizeof(void *), __FILE__, __LINE__));
    if (pstCtx->ppvElems == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No Memory");
        return nullptr;
    }
    *pu32Num = CORE_SET_GetItems(pstCtx->pstSet, u32Num, pstCtx->ppvElems);
    return pstCtx->ppvElems;
}

uint32_t CONF_Proxy_Commit(CONF_PROXY_CTX_S *pstCtx, BP_MSG_HEAD_S *pstInner)
{
    if (pstCtx == nullptr || pstInner == nullptr)
        return BP_E_PARAM;
    CORE_DR_DEPOSIT_S stDeposit{pstCtx->pstRspMsg->u16Command, pstCtx};
    // The deposit comes before the send because it yields the warrant ID, which the inner request
    // must carry for its answer to find this context.
    uint32_t u32Ret = CORE_DR_Deposit(gpstConfMod->pstDr, &stDeposit, &pstCtx->u32WarrantID);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to commit config proxy(%d)", static_cast<int>(u32Ret));
        return u32Ret;
    }
    uint32_t u32OagId = 0;
    u32Ret = BP_GetModuleID(pstCtx->hMod, "oag_ctrl", &u32OagId);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMOD, "Fail to get oag module id.");
        u32Ret = BP_E_NOMOD;
    } else {
        /* The warrant is the inner request's sequence number. */
        pstInner->u32SeqNum = pstCtx->u32WarrantID;
        u32Ret = BP_SendAsyncMsg(pstCtx->hMod, u32OagId, pstInner);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to send msg.");
    }
    // Undoes the deposit so that the context is the caller's again. Left parked, it would be
    // answered and freed by the time-out after the caller had freed it.
    if (u32Ret != 0) {
        CORE_DR_DEPOSIT_S stBack{};
        (void)CORE_DR_Retrieve(gpstConfMod->pstDr, pstCtx->u32WarrantID, &stBack);
    }
    return u32Ret;
}

// The context must not be parked any more when this is called. The caller's own pointer is not
// cleared, because only the parameter is passed to the free call.
void CONF_Proxy_Free(CONF_PROXY_CTX_S *pstCtx)
{
    if (pstCtx == nullptr)
        return;
    if (pstCtx->ppvElems != nullptr)
        BP_MEM_FreeEx(&pstCtx->ppvElems, __FILE__, __LINE__);
    if (pstCtx->pstRspMsg != nullptr)
        BP_FreeMsgData(pstCtx->pstRspMsg);
    if (pstCtx->pstChain != nullptr) {
        // The timer carries the context as its argument, so it has to go before the memory does.
        if (pstCtx->pstChain->u32TimerId != 0)
            (void)BP_TMR_Unregist(pstCtx->hMod, pstCtx->pstChain->u32TimerId);
        delete pstCtx->pstChain;
    }
    CORE_SET_Destroy(pstCtx->pstSet);
    BP_MEM_FreeEx(&pstCtx, __FILE__, __LINE__);
}

uint32_t CONF_ProcNobodyRespMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    BP_MSG_HEAD_S *pstAnswer = pstObj->pstReqMsg;
    CORE_DR_DEPOSIT_S stDeposit{};
    // From here the context belongs to this function, and every way out must free it or hand it
    // back to the store through ChainNext.
    if (CORE_DR_Retrieve(gpstConfMod->pstDr, pstAnswer->u32SeqNum, &stDeposit) != 0)
        return 0; /* answered by the time-out already, or unknown */
    auto *pstCtx = static_cast<CONF_PROXY_CTX_S *>(stDeposit.pvObj);
    /* The answer is decoded as the response it is; the message stays the
     * platform's. */
    (void)VMP_CreateRspMsg(pstObj, pstAnswer);
    uint32_t u32Ret = VMP_Decode_Rsp(pstObj);
    pstObj->pstRspMsg = nullptr;
    // A decoding error matters only for a success answer. A refusal goes on, as the client is
    // answered from its status.
    if (u32Ret != 0 && pstAnswer->u8Type == BP_MSG_TYPE_RSP_OK) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to VMP_Decode_Rsp.", static_cast<unsigned long>(u32Ret));
        CONF_Proxy_Free(pstCtx);
        return u32Ret;
    }
    uint32_t u32Num = 0;
    // These are the elements of the group just answered. They must be saved before ChainNext runs,
    // as that replaces the set with the next group.
    void **ppvElems = CONF_Proxy_DupElem(pstCtx, &u32Num);
    if (ppvElems == nullptr) {
        CONF_Proxy_Free(pstCtx);
        return BP_E_GENERAL;
    }
    if (pstAnswer->u8Type == BP_MSG_TYPE_RSP_OK) {
        for (const ProxySave &stSave : s_astSaves) {
            if (stSave.u16Inner != pstAnswer->u16Command)
                continue;
            for (uint32_t i = 0; i < u32Num; i++)
                stSave.pfnSave(ppvElems[i], pstObj);
        }
    }
    uint32_t u32Status = pstAnswer->u8Type == BP_MSG_TYPE_RSP_OK ? 0 : pstAnswer->u16Status;
    // A failure answer that carries status 0 becomes BP_E_GENERAL, so that the client does not
    // take it for success.
    if (u32Status == 0 && pstAnswer->u8Type != BP_MSG_TYPE_RSP_OK)
        u32Status = BP_E_GENERAL;
    /* A channel name is kept by the recorder even when the camera refuses. */
    if (pstCtx->pstRspMsg->u16Command == VMP_MSG_SET_CHANNEL_NAME)
        u32Status = 0;
    if (u32Status == 0) {
        /* A chain goes on with its next group; the client waits. */
        const uint32_t u32Next = ChainNext(pstCtx);
        // The next group is parked and the context is the store's again, so it must be neither
        // answered nor freed here.
        if (u32Next == 0)
            return 0;
        // 1 marks the end of the chain and is no error code. Another value, such as BP_E_TIMEOUT,
        // becomes the client's answer although the groups accepted so far are already saved.
        if (u32Next != 1)
            u32Status = u32Next;
    }
    (void)CORE_SendNoBobyRspByReqHeader(pstCtx->hMod, u32Status, pstCtx->pstRspMsg);
    CONF_Proxy_Free(pstCtx);
    return 0;
}

CONF_PROXY_CTX_S *CONF_Proxy_AllocOrAnswer(uint32_t hMod, BP_MSG_HEAD_S *pstReq)
{
    CONF_PROXY_CTX_S *pstCtx = CONF_Proxy_Alloc(hMod, pstReq);
    if (pstCtx == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No Memory");
        (void)CONF_SendCommRsp(hMod, pstReq, BP_E_NOMEM);
    }
    return pstCtx;
}
