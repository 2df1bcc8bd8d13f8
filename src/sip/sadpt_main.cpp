/*
 * The SIP adapter's stacks: creation and restart, the stack list, the
 * receive thread per stack and the dispatch of stack events.
 */
#include <arpa/inet.h>

#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/bp/bp_mt.h"
#include "platform/bp/bp_netport.h"
#include "platform/drv/drv.h"
#include "src/sip/sadpt_internal.h"

namespace {

// Keeps each SIP stack as one record that joins a UA, a receive thread and the owner's callbacks,
// in one list under g_mtxList. Received events go from UA_WaitEvent through SA_SIPTOSAI_EventToSai
// to the owner on that thread; SA_SipMsgSend takes SAI messages the other way. Calls by handle
// hold the record through StackRef, which counts them in u32Users. Closing first takes the record
// off the list, so no new call finds it, then joins the thread, waits for the count to reach zero
// and closes the UA last.
std::mutex g_mtxList;
std::condition_variable g_cvUsers; /* a stack's last call under way ended */
/* Stacks live until the process ends: the list is never destroyed, so no
 * running receive thread is torn down by a static destructor. */
std::list<std::unique_ptr<SA_STACK_CB_S>> &g_lstStacks = *new std::list<std::unique_ptr<SA_STACK_CB_S>>; /* g_mtxList */
bool g_bEverCreated = false;                          /* g_mtxList */

constexpr uint32_t kRecvWaitMs = 100;

/* A stack found by its handle, kept from being closed while held. */
class StackRef {
public:
    // Lookup and count are one step under the lock, so a stack can't be taken off the list between
    // them. Get() gives nullptr when no stack has the handle, and callers must check it.
    explicit StackRef(uint16_t usHandle)
    {
        std::lock_guard<std::mutex> lk(g_mtxList);
        for (auto &up : g_lstStacks)
            if (up->usHandle == usHandle) {
                m_pstStack = up.get();
                m_pstStack->u32Users++;
                return;
            }
    }
    ~StackRef()
    {
        if (m_pstStack == nullptr)
            return;
        std::lock_guard<std::mutex> lk(g_mtxList);
        // Once the lock is released StopStack may destroy the record, so nothing may touch it
        // after this. Closers of different stacks share the condition variable, hence notify_all,
        // and each checks its own count.
        if (--m_pstStack->u32Users == 0)
            g_cvUsers.notify_all();
    }
    StackRef(const StackRef &) = delete;
    StackRef &operator=(const StackRef &) = delete;
    SA_STACK_CB_S *Get() const { return m_pstStack; }

private:
    SA_STACK_CB_S *m_pstStack = nullptr;
};

/* The SAI type of a request method, 0xFFFFFFFF for none. */
uint32_t ReqTypeOf(const char *pszMethod)
{
    static const struct {
        const char *psz;
        uint32_t u32Type;
    } s_a[] = {{"REGISTER", SAI_MSG_REGISTER}, {"INVITE", SAI_MSG_INVITE},   {"BYE", SAI_MSG_BYE},
               {"CANCEL", SAI_MSG_CANCEL},     {"INFO", SAI_MSG_INFO},       {"NOTIFY", SAI_MSG_NOTIFY},
               {"MESSAGE", SAI_MSG_MESSAGE},   {"SUBSCRIBE", SAI_MSG_SUBSCRIBE}, {"OPTIONS", SAI_MSG_OPTIONS}};
    // The match is case sensitive, as SIP methods are: "INVITE" gives SAI_MSG_INVITE, while
    // "invite", "ACK" or a null method falls through to 0xFFFFFFFF.
    for (const auto &st : s_a)
        if (pszMethod != nullptr && strcmp(pszMethod, st.psz) == 0)
            return st.u32Type;
    return 0xFFFFFFFFu;
}

/* The stack's gate asks its owner, in SAI terms. */
int AdmitProc(void *pvCtx, osip_message_t *pstReq, uint32_t u32Ip, uint16_t u16Port, uint16_t *pu16Status)
{
    const auto *pstStack = static_cast<const SA_STACK_CB_S *>(pvCtx);
    const uint32_t u32Type = ReqTypeOf(pstReq->sip_method);
    if (u32Type == 0xFFFFFFFFu)
        return UA_ADMIT_PEER; /* the stack answers such methods itself */
    // One buffer per thread, so stacks served by different threads don't overwrite each other's
    // request. Elements of 32 bits give the alignment the head needs.
    static thread_local std::vector<uint32_t> s_vecBuf(SA_MAX_SAI_MSG_LEN / 4);
    auto *pstMsg = reinterpret_cast<SAI_MSG_HEAD_S *>(s_vecBuf.data());
    // SAI_CreatMsgHeader leaves u32IELen alone, so it is this clearing that makes the message
    // start without fields.
    memset(pstMsg, 0, SA_MAX_SAI_MSG_LEN);
    SAI_CreatMsgHeader(pstStack->usHandle, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 255,
                       u32Type, pstMsg);
    if (SA_SIPTOSAI_SaiMake(pstReq, pstMsg, SA_MAX_SAI_MSG_LEN, u32Ip, u16Port) != 0)
        return UA_ADMIT_DROP; /* nothing the owner could take */
    // pfnAdmit is not null here, as SA_Init installs AdmitProc only when the owner gave one. An
    // answer outside the four known values counts as a drop.
    switch (pstStack->stGate.pfnAdmit(pstMsg, pu16Status)) {
    case SA_ADMIT_PEER: return UA_ADMIT_PEER;
    case SA_ADMIT_GUEST: return UA_ADMIT_GUEST;
    case SA_ADMIT_REFUSE: return UA_ADMIT_REFUSE;
    default: return UA_ADMIT_DROP;
    }
}

/* Table bounds follow the board: every channel may hold a few sessions and
 * subscriptions, each with its transactions. */
SA_UA_LIMITS_S Limits()
{
    uint32_t u32Chans = DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM();
    // With 32 channels in all this gives 1024 + 512 = 1536 and 64 + 128 = 192; with no channels it
    // is still 1024 and 64.
    return {1024u + 16u * u32Chans, 64u + 4u * u32Chans};
}

void __SA_SipMsgRecv(SA_STACK_CB_S *pstStack)
{
    /* 4-byte aligned, as the message format asks. */
    std::vector<uint32_t> vecBuf(SA_MAX_SAI_MSG_LEN / 4);
    SAI_MSG_HEAD_S *pstMsg = reinterpret_cast<SAI_MSG_HEAD_S *>(vecBuf.data());
    while (pstStack->running.load() == 1) {
        SA_UA_EVENT_S stEvt = {};
        if (!UA_WaitEvent(pstStack->pstUa, kRecvWaitMs, &stEvt))
            continue;
        SA_LOG(BP_LOG_DETAIL, 0, "(handle:%u)__SA_SipMsgRecv[type:%u].", pstStack->usHandle,
               static_cast<uint32_t>(stEvt.s32Type));
        pstStack->SipRecived++;
        memset(vecBuf.data(), 0, SA_MAX_SAI_MSG_LEN);
        SAI_CreatMsgHeader(pstStack->usHandle, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 255,
                           0, pstMsg);
        // An event that can't be turned into an SAI message is counted and freed without reaching
        // the owner. The next event waits until the callback returns, so a slow owner delays its
        // own stack.
        if (SA_SIPTOSAI_EventToSai(&stEvt, pstMsg, SA_MAX_SAI_MSG_LEN) == 0)
            pstStack->pfnSaiProc(pstMsg);
        UA_EventFree(&stEvt);
    }
    pstStack->exited.store(1);
}

/* Stops the thread and the stack of a record no longer in the list, once
 * the calls under way on it ended. */
void StopStack(std::unique_ptr<SA_STACK_CB_S> &up)
{
    // The thread goes first because it uses pstUa. It can't be the caller, as a thread can't join
    // itself. After a failed thread start there is nothing to join.
    up->running.store(0);
    if (up->thr.joinable())
        up->thr.join();
    {
        std::unique_lock<std::mutex> lk(g_mtxList);
        // The wait gives up the lock, which StackRef's destructor needs to lower the count. The
        // record is off the list by now, so the count can only fall.
        g_cvUsers.wait(lk, [&] { return up->u32Users == 0; });
    }
    UA_Close(up->pstUa);
    up->pstUa = nullptr;
}

bool ParamsOk(const char *pszFunc, SA_SAI_PROC_PF pfn, uint32_t u32Trans, uint16_t *pu16Handle)
{
    if (pfn == nullptr || pu16Handle == nullptr || (u32Trans != SA_TRANS_UDP && u32Trans != SA_TRANS_TCP)) {
        SA_LOG(BP_LOG_ERROR, BP_E_PARAM, "%s: Param is invalid, pfnSaiProc:%p, pu16SipHandle:%p,TranType %u.", pszFunc,
               reinterpret_cast<void *>(pfn), static_cast<void *>(pu16Handle), u32Trans);
        return false;
    }
    if (u32Trans == SA_TRANS_TCP) {
        /* Both owners speak UDP; a TCP stack is not offered. */
        SA_LOG(BP_LOG_ERROR, BP_E_PARAM, "%s: TCP stacks are not supported.", pszFunc);
        return false;
    }
    return true;
}

} // namespace

// Opens the UA first, lists the record next and starts the thread last; a failure undoes the steps
// before it, and the handle is written only on success.
uint32_t SA_Init(SA_SAI_PROC_PF pfnSaiProc, uint32_t u32TransType, uint16_t u16Port, uint32_t u32ModHandle,
                 uint16_t *pu16SipHandle, const SA_GATE_S *pstGate)
{
    if (!ParamsOk("SA_Init", pfnSaiProc, u32TransType, pu16SipHandle))
        return BP_E_PARAM;
    auto up = std::make_unique<SA_STACK_CB_S>();
    uint32_t u32Ret = UA_Open(u16Port, Limits(), &up->pstUa);
    if (u32Ret == SA_ERR_LISTEN) {
        SA_LOG(BP_LOG_ERROR, u32Ret, "[err:%d]Failed to listen the port(%hu).", static_cast<int>(u32Ret), u16Port);
        return u32Ret;
    }
    if (u32Ret != 0) {
        SA_LOG(BP_LOG_ERROR, SA_ERR_INIT, "[err:%d]Failed to init eXosip.", static_cast<int>(u32Ret));
        return SA_ERR_INIT;
    }
    up->u32ModHandle = u32ModHandle;
    up->u32TransType = u32TransType;
    up->pfnSaiProc = pfnSaiProc;
    if (pstGate != nullptr) {
        up->stGate = *pstGate;
        const SA_UA_GATE_S stUaGate = {.pszMethods = pstGate->pszMethods,
                                       .pfnKnown = pstGate->pfnKnown,
                                       .pfnKnownList = pstGate->pfnKnownList,
                                       .pfnAdmit = pstGate->pfnAdmit != nullptr ? AdmitProc : nullptr,
                                       .pvCtx = up.get()};
        UA_SetGate(up->pstUa, &stUaGate);
    }
    SA_STACK_CB_S *pstStack = up.get();
    uint16_t usHandle = 0;
    {
        /* Allocation and insertion under one lock: two owners starting
         * together never share a handle. */
        std::lock_guard<std::mutex> lk(g_mtxList);
        // Takes the lowest free number: with 1 and 3 in use the new stack gets 2. Zero means none
        // found, and 0xFFFF is not given out. A closed stack's number can come back with the next
        // start.
        for (uint32_t u = 1; u < 0xFFFF && usHandle == 0; u++) {
            bool bUsed = false;
            for (auto &o : g_lstStacks)
                bUsed = bUsed || o->usHandle == u;
            if (!bUsed)
                usHandle = static_cast<uint16_t>(u);
        }
        if (usHandle == 0) {
            SA_LOG(BP_LOG_ERROR, SA_ERR_NO_HANDLE, "[err:%d]Failed to get free stack handle.",
                   static_cast<int>(SA_ERR_NO_HANDLE));
            UA_Close(up->pstUa);
            return SA_ERR_NO_HANDLE;
        }
        up->usHandle = usHandle;
        /* Marked running before the thread starts: a restart right away
         * finds a live thread to stop and join, never a half-started one. */
        up->running.store(1);
        up->exited.store(0);
        g_lstStacks.push_back(std::move(up));
        g_bEverCreated = true;
    }
    try {
        pstStack->thr = std::thread(__SA_SipMsgRecv, pstStack);
    } catch (...) {
        SA_LOG(BP_LOG_ERROR, BP_E_NOMEM, "[err:%u]Failed to call BP_thr_create", 104u);
        // The record is taken out under the lock but stopped outside it, because StopStack locks
        // g_mtxList itself. If the record is no longer listed, upOut stays empty and nothing is
        // stopped twice.
        std::unique_ptr<SA_STACK_CB_S> upOut;
        {
            std::lock_guard<std::mutex> lk(g_mtxList);
            for (auto it = g_lstStacks.begin(); it != g_lstStacks.end(); ++it)
                if (it->get() == pstStack) {
                    upOut = std::move(*it);
                    g_lstStacks.erase(it);
                    break;
                }
        }
        if (upOut)
            StopStack(upOut);
        return BP_E_NOMEM;
    }
    *pu16SipHandle = usHandle;
    return 0;
}

// Reads *pu16SipHandle, so it must be set even for a first start; 0 fits, as SA_Init never hands
// it out.
uint32_t SA_ReInit(SA_SAI_PROC_PF pfnSaiProc, uint32_t u32TransType, uint16_t u16Port, uint32_t u32ModHandle,
                   uint16_t *pu16SipHandle, const SA_GATE_S *pstGate)
{
    if (!ParamsOk("SA_ReInit", pfnSaiProc, u32TransType, pu16SipHandle))
        return BP_E_PARAM;
    // An answer of 0 is taken as port in use. Both probes come before the close, so a refusal here
    // leaves the old stack running.
    if (BP_CheckNetPortUsage(1, u16Port) == 0 || BP_CheckNetPortUsage(0, u16Port) == 0) {
        SA_LOG(BP_LOG_ERROR, SA_ERR_LISTEN, "The port(%u) is already in use.", static_cast<uint32_t>(u16Port));
        return SA_ERR_LISTEN;
    }
    (void)SA_Close(*pu16SipHandle);
    // The old stack is closed by now. If this start fails the owner has none, and *pu16SipHandle
    // keeps the old number.
    uint32_t u32Ret = SA_Init(pfnSaiProc, u32TransType, u16Port, u32ModHandle, pu16SipHandle, pstGate);
    if (u32Ret != 0)
        SA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to init the sip stack", u32Ret);
    return u32Ret;
}

uint32_t SA_Close(uint16_t usHandle)
{
    std::unique_ptr<SA_STACK_CB_S> upOld;
    {
        std::lock_guard<std::mutex> lk(g_mtxList);
        for (auto it = g_lstStacks.begin(); it != g_lstStacks.end(); ++it)
            if ((*it)->usHandle == usHandle) {
                // Of two callers closing the same handle, one gets the record and the other
                // SA_ERR_STACK_NOT_EXIST. StopStack runs after the lock is released, as the thread
                // it joins may be in a callback that needs the lock to send.
                upOld = std::move(*it);
                g_lstStacks.erase(it);
                break;
            }
    }
    if (!upOld)
        return SA_ERR_STACK_NOT_EXIST;
    StopStack(upOld);
    return 0;
}

uint32_t SA_GateStats(uint16_t usHandle, SA_GATE_STATS_S *pstStats)
{
    StackRef stRef(usHandle);
    if (stRef.Get() == nullptr || pstStats == nullptr)
        return SA_ERR_STACK_NOT_EXIST;
    UA_GateStats(stRef.Get()->pstUa, pstStats);
    return 0;
}

uint32_t SA_SetGateway(uint16_t usHandle, uint32_t u32Ip)
{
    StackRef stRef(usHandle);
    SA_STACK_CB_S *pstStack = stRef.Get();
    if (pstStack == nullptr) {
        SA_LOG(BP_LOG_ERROR, SA_ERR_STACK_NOT_EXIST, "The stack cb (%hu) is not exist.", usHandle);
        return SA_ERR_STACK_NOT_EXIST;
    }
    // inet_ntop wants network order, so the top byte of u32Ip becomes the first number of the
    // text.
    in_addr stAddr = {htonl(u32Ip)};
    char szIp[64];
    if (inet_ntop(AF_INET, &stAddr, szIp, sizeof(szIp)) == nullptr) {
        SA_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to convert IP(%u) to string.", u32Ip);
        return BP_E_FAILED;
    }
    UA_SetGatewayIpv4(pstStack->pstUa, szIp);
    return 0;
}

uint32_t SA_SipMsgSend(SAI_MSG_HEAD_S *pstMsg)
{
    if (pstMsg == nullptr) {
        SA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Param is invalid");
        return BP_E_PARAM;
    }
    // Held until the return, so the stack can't be closed while a converter uses it. g_mtxList
    // itself is free during the send, which lets an owner send from its callback.
    StackRef stRef(pstMsg->usHandle);
    SA_STACK_CB_S *pstStack = stRef.Get();
    if (pstStack == nullptr) {
        SA_LOG(BP_LOG_ERROR, SA_ERR_STACK_NOT_EXIST, "The stack cb (%hu) is not exist.", pstMsg->usHandle);
        return SA_ERR_STACK_NOT_EXIST;
    }
    SA_LOG(BP_LOG_DETAIL, 0, "(handle:%u)SA receive u32MsgType[%u], u32ReqMsgType[%u].", pstMsg->usHandle,
           pstMsg->u32MsgType, pstMsg->u32ReqMsgType);
    uint32_t t = pstMsg->u32MsgType;
    uint32_t u32Ret = 0;
    // Types 9 and 35 go to the request converter, 7 and 28 to the response one below. 1, 2, 4, 5,
    // 11, 12, 20 to 25, 29, 30 and everything from 40 up belong to neither and end as
    // SAI_ERR_MSG_TYPE.
    if (t == 0 || t == 9 || t == 10 || (t >= 13 && t <= 19) || t == 27 || (t >= 31 && t <= 39)) {
        u32Ret = SA_SAITOSIP_SAIProcGeneralReq(pstMsg, pstStack);
        if (u32Ret != 0)
            SA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]SA_SAITOSIP_SAIProcGeneralReq fail.", u32Ret);
    } else if (t == 3 || t == 6 || t == 7 || t == 8 || t == 26 || t == 28) {
        u32Ret = SA_SAITOSIP_SAIProcGeneralRsp(pstMsg, pstStack);
        if (u32Ret != 0)
            SA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]SA_SAITOSIP_SAIProcGeneralRsp fail.", u32Ret);
    } else {
        SA_LOG(BP_LOG_NOTICE, SAI_ERR_MSG_TYPE, "The SAI message type[%u] is error.", t);
        return SAI_ERR_MSG_TYPE;
    }
    // Counts what a converter accepted; type 0 is left out even when it succeeds.
    if (u32Ret == 0 && t != 0)
        pstStack->SipToSend++;
    return u32Ret;
}

void SA_MT_ShowSipStackList(uint32_t hMod, const void *)
{
    // Held for the whole print: a listed record is not closed before it leaves the list, so each
    // pstUa seen here is still open.
    std::lock_guard<std::mutex> lk(g_mtxList);
    if (!g_bEverCreated)
        return;
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s%-12s%-12s%-12s", "SipHandle", "ModHandle", "TransType", "Port",
               "SipToSend", "SipHasSent", "SipRecived");
    for (auto &up : g_lstStacks)
        BP_MtPrint(hMod, "\r\n %-12u%-12lu%-12s%-12u%-12u%-12u%-12u", up->usHandle,
                   static_cast<unsigned long>(up->u32ModHandle), up->u32TransType == SA_TRANS_UDP ? "UDP" : "TCP",
                   static_cast<uint32_t>(UA_Port(up->pstUa)), up->SipToSend.load(), up->SipHasSent.load(),
                   up->SipRecived.load());
}

namespace {

const BP_MT_DESC_S s_stMtStackList = {BP_MT_KIND_CMD, 0, "sip-stack-list", "To display sip stack list CB.", 0, 0};

void ShowSipStackListProc(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    SA_MT_ShowSipStackList(hMod, pstParams);
}

} // namespace

uint32_t SA_MT_RegCmds(uint32_t hMod)
{
    return BP_MT_RegMtCmd(hMod, ShowSipStackListProc, 1, &s_stMtStackList, nullptr);
}

bool SA_StackInfo(uint16_t usHandle, uint16_t *pu16Port, uint32_t *pu32ServerTrans, uint32_t *pu32Dialogs)
{
    // Keeps the UA open through the three reads. They are separate calls, so the counts need not
    // belong to the same moment.
    StackRef stRef(usHandle);
    SA_STACK_CB_S *pstStack = stRef.Get();
    if (pstStack == nullptr)
        return false;
    if (pu16Port != nullptr)
        *pu16Port = UA_Port(pstStack->pstUa);
    if (pu32ServerTrans != nullptr)
        *pu32ServerTrans = UA_ServerTransCount(pstStack->pstUa);
    if (pu32Dialogs != nullptr)
        *pu32Dialogs = UA_DialogCount(pstStack->pstUa);
    return true;
}

uint32_t SA_StackCount()
{
    // A stack being closed has already left the list and no longer counts, though its thread may
    // still be running out.
    std::lock_guard<std::mutex> lk(g_mtxList);
    return static_cast<uint32_t>(g_lstStacks.size());
}
