/*
 * Modules, their dispatcher contexts, and delivery of messages, events and
 * timer callbacks into those contexts.
 *
 * Every module owns one dispatcher thread with one FIFO queue: messages,
 * event callbacks, timer callbacks and posted functions all go through it,
 * so a module's handler code never runs twice at once and sees its items in
 * arrival order.
 *
 * Locks (never two of them at once unless listed here, in this order):
 *   timer service mutex -> module queue mutex (the timer thread posts)
 * The registry, event, sync-wait and timer mutexes are otherwise taken alone,
 * and no user callback runs under any of them.
 */
#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_direct.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_msg_internal.h"
#include "platform/sys/sys_clock.h"

namespace {

/* ------------------------------------------------------------------ */
/* Waiting on the platform clock                                       */
/* ------------------------------------------------------------------ */

/* Longest real time one wait may hold its caller before the caller's loop
 * re-checks its condition. */
constexpr uint64_t kWaitSliceMs = 100;

/* One bounded wait for a notify of cv or the platform deadline; true once
 * the deadline has passed. SYS_ClockWaitUntil keeps blocking across its own
 * internal slices, so a notify that lands just as one slice ends is not
 * reported until the deadline; capping each call keeps that from stalling a
 * waiter whose condition already holds. Virtual time moves only through
 * SYS_ClockAdvance, which notifies waiters only at their deadline: there a
 * short real-time poll both sees the advance and re-checks the condition. */
bool ClockWaitSlice(std::condition_variable &cv, std::unique_lock<std::mutex> &lk, uint64_t u64Deadline)
{
    uint64_t u64Now = SYS_ClockMonoMs();
    if (u64Now >= u64Deadline)
        return true;
    switch (SYS_ClockGetMode()) {
    case SYS_CLOCK_VIRTUAL:
        cv.wait_for(lk, std::chrono::milliseconds(2));
        break;
    case SYS_CLOCK_SCALED: {
        uint64_t u64Cap = kWaitSliceMs * std::max<uint32_t>(1, SYS_ClockGetScale());
        SYS_ClockWaitUntil(cv, lk, std::min(u64Deadline, u64Now + u64Cap));
        break;
    }
    default:
        SYS_ClockWaitUntil(cv, lk, std::min(u64Deadline, u64Now + kWaitSliceMs));
        break;
    }
    return SYS_ClockMonoMs() >= u64Deadline;
}

/* ------------------------------------------------------------------ */
/* Modules and their dispatchers                                       */
/* ------------------------------------------------------------------ */

/* One queued unit of work: a message for the handler or a function. */
struct Item {
    BP_MSG_HEAD_S *pstMsg = nullptr; /* owned: freed when the item goes */
    std::function<void()> fnRun;

    Item() = default;
    explicit Item(BP_MSG_HEAD_S *pstM) : pstMsg(pstM) {}
    explicit Item(std::function<void()> fn) : fnRun(std::move(fn)) {}
    Item(Item &&o) noexcept : pstMsg(std::exchange(o.pstMsg, nullptr)), fnRun(std::move(o.fnRun)) {}
    Item &operator=(Item &&o) noexcept
    {
        if (this != &o) {
            BP_FreeMsgData(pstMsg);
            pstMsg = std::exchange(o.pstMsg, nullptr);
            fnRun = std::move(o.fnRun);
        }
        return *this;
    }
    Item(const Item &) = delete;
    Item &operator=(const Item &) = delete;
    ~Item() { BP_FreeMsgData(pstMsg); }
};

struct Module {
    std::string strName;
    uint32_t hMod = 0;
    uint32_t u32Id = 0;
    uint32_t u32Attr = 0;
    uint32_t u32Mask = 0;
    uint32_t u32GrabKind = 0;             /* set once by BP_ModInit */
    BP_GRAB_CB_PF pfnGrab = nullptr;
    std::atomic<std::thread::id> idThread{};

    std::mutex mtx; /* guards every member below */
    std::condition_variable cv;
    std::deque<Item> dqItems;
    bool bStop = false;
    bool bStarted = false;
    BP_MSG_PROC_PF pfnProc = nullptr;
    void *pProcArg = nullptr;
    BP_DIRECT_RESP_PF pfnDirect = nullptr;
    void *pDirectArg = nullptr;
    bool bRunning = false;      /* the dispatcher runs an item */
    uint32_t u32DirectRuns = 0; /* responses being taken on responders' threads */
    std::condition_variable cvDirect;
    std::thread thr; /* joined or detached by whoever stops the module */

    /* Queue an item; false once the module is stopping (the item is then
     * dropped by the caller, which frees what it owns). */
    bool Post(Item &&stItem)
    {
        {
            std::lock_guard<std::mutex> lk(mtx);
            if (bStop)
                return false;
            dqItems.push_back(std::move(stItem));
        }
        cv.notify_one();
        return true;
    }

    bool InContext() const { return idThread.load(std::memory_order_acquire) == std::this_thread::get_id(); }
};

using ModPtr = std::shared_ptr<Module>;

struct Registry {
    std::shared_mutex rw; /* guards every member below */
    std::map<std::string, ModPtr, std::less<>> mapByName;
    std::unordered_map<uint32_t, ModPtr> mapByHandle;
    std::unordered_map<uint32_t, ModPtr> mapById;
    uint32_t u32NextId = 1;
    uint32_t u32NextHandle = 0x10001;
};

/* Never destroyed: dispatcher threads may outlive main's return. */
Registry &Reg()
{
    static Registry *pstReg = new Registry;
    return *pstReg;
}

ModPtr ModByHandle(uint32_t hMod)
{
    Registry &stReg = Reg();
    std::shared_lock<std::shared_mutex> lk(stReg.rw);
    auto it = stReg.mapByHandle.find(hMod);
    return it == stReg.mapByHandle.end() ? nullptr : it->second;
}

ModPtr ModById(uint32_t u32Id)
{
    Registry &stReg = Reg();
    std::shared_lock<std::shared_mutex> lk(stReg.rw);
    auto it = stReg.mapById.find(u32Id);
    return it == stReg.mapById.end() ? nullptr : it->second;
}

void RunItem(Module &stMod, Item &stItem, BP_MSG_PROC_PF pfnProc, void *pArg)
{
    /* No exception may leave a module's code into the platform. */
    try {
        if (stItem.pstMsg != nullptr) {
            if (pfnProc != nullptr)
                pfnProc(stItem.pstMsg, pArg);
        } else if (stItem.fnRun) {
            stItem.fnRun();
        }
    } catch (const std::exception &e) {
        BP_LOG(BP_LOG_SEVERE, BP_E_GENERAL, BP_LOG_CHL_CORE, "Exception in module %s context: %s",
               stMod.strName.c_str(), e.what());
    } catch (...) {
        BP_LOG(BP_LOG_SEVERE, BP_E_GENERAL, BP_LOG_CHL_CORE, "Exception in module %s context",
               stMod.strName.c_str());
    }
}

void DispatcherMain(ModPtr pMod)
{
    Module &stMod = *pMod;
    {
        std::string strThr = "bp:" + stMod.strName;
        strThr.resize(std::min<size_t>(strThr.size(), 15));
        pthread_setname_np(pthread_self(), strThr.c_str());
    }
    stMod.idThread.store(std::this_thread::get_id(), std::memory_order_release);
    std::unique_lock<std::mutex> lk(stMod.mtx);
    for (;;) {
        /* One hold of the queue lock ends an item and takes the next: the
         * senders contend for it on every message. */
        stMod.cv.wait(lk, [&] { return stMod.bStop || !stMod.dqItems.empty(); });
        if (stMod.bStop)
            break;
        Item stItem = std::move(stMod.dqItems.front());
        stMod.dqItems.pop_front();
        BP_MSG_PROC_PF pfnProc = stMod.pfnProc;
        void *pArg = stMod.pProcArg;
        stMod.bRunning = true;
        lk.unlock();
        RunItem(stMod, stItem, pfnProc, pArg);
        /* stItem (and the message the handler was given) goes here. */
        stItem = Item();
        lk.lock();
        stMod.bRunning = false;
    }
    std::deque<Item> dqRest;
    dqRest.swap(stMod.dqItems);
    lk.unlock();
    dqRest.clear();
    stMod.idThread.store(std::thread::id(), std::memory_order_release);
}

/* ------------------------------------------------------------------ */
/* Synchronous waits                                                   */
/* ------------------------------------------------------------------ */

struct SyncWaiter {
    std::condition_variable cv;
    BP_MSG_HEAD_S *pstRsp = nullptr; /* set by the responder, the caller's */
    bool bDone = false;
};

/* How many keys of given-up waits are remembered to drop their late answers. */
constexpr size_t kExpiredKeep = 4096;

struct SyncState {
    std::mutex mtx; /* guards every member below */
    std::unordered_map<uint64_t, SyncWaiter *> mapWaiters;
    /* Key -> generation; the deque evicts oldest first, skipping keys that
     * were consumed or renewed since (their generation differs). */
    std::unordered_map<uint64_t, uint64_t> mapExpired;
    std::deque<std::pair<uint64_t, uint64_t>> dqExpired;
    uint64_t u64ExpGen = 0;
    std::atomic<size_t> ulExpiredNum{0}; /* read without the lock on the async path */
};

SyncState &Sync()
{
    static SyncState *pstSync = new SyncState;
    return *pstSync;
}

inline uint64_t SyncKey(uint32_t u32Src, uint32_t u32Seq) { return (static_cast<uint64_t>(u32Src) << 32) | u32Seq; }

void ForgetExpiredLocked(SyncState &st, uint64_t u64Key)
{
    if (st.mapExpired.erase(u64Key) != 0)
        st.ulExpiredNum.store(st.mapExpired.size(), std::memory_order_relaxed);
}

void RememberExpiredLocked(SyncState &st, uint64_t u64Key)
{
    uint64_t u64Gen = ++st.u64ExpGen;
    st.mapExpired[u64Key] = u64Gen;
    st.dqExpired.emplace_back(u64Key, u64Gen);
    while (st.dqExpired.size() > kExpiredKeep) {
        auto [u64Old, u64OldGen] = st.dqExpired.front();
        st.dqExpired.pop_front();
        auto it = st.mapExpired.find(u64Old);
        if (it != st.mapExpired.end() && it->second == u64OldGen)
            st.mapExpired.erase(it);
    }
    st.ulExpiredNum.store(st.mapExpired.size(), std::memory_order_relaxed);
}

/* A new request reuses a key: an old expiry must not swallow its answer. */
void RenewKey(uint64_t u64Key)
{
    SyncState &st = Sync();
    if (st.ulExpiredNum.load(std::memory_order_relaxed) == 0)
        return;
    std::lock_guard<std::mutex> lk(st.mtx);
    ForgetExpiredLocked(st, u64Key);
}

/* ------------------------------------------------------------------ */
/* Events                                                              */
/* ------------------------------------------------------------------ */

struct EventReg {
    uint32_t hMod;
    std::weak_ptr<Module> wpMod;
    BP_EVENT_REG_S stReg;
};

struct EventState {
    std::shared_mutex rw; /* guards vecRegs */
    std::vector<EventReg> vecRegs;
};

EventState &Events()
{
    static EventState *pstEv = new EventState;
    return *pstEv;
}

void DropEventsOf(uint32_t hMod)
{
    EventState &st = Events();
    std::unique_lock<std::shared_mutex> lk(st.rw);
    std::erase_if(st.vecRegs, [hMod](const EventReg &r) { return r.hMod == hMod; });
}

/* ------------------------------------------------------------------ */
/* Timers                                                              */
/* ------------------------------------------------------------------ */

struct TmrRec {
    uint32_t u32Id = 0;
    uint32_t hMod = 0;
    std::weak_ptr<Module> wpMod;
    uint32_t u32Type = BP_TMR_ONESHOT;
    uint32_t u32Expire = 0;
    BP_TMR_PROC_PF pfnProc = nullptr;
    void *pArg = nullptr;
    uint64_t u64Deadline = 0;
    /* Bumped by every re-arm: a callback queued under an older generation is
     * stale and does nothing when its turn comes. */
    uint32_t u32Gen = 0;
    bool bArmed = false;   /* in the schedule */
    bool bSpent = false;   /* one-shot that fired */
    bool bQueued = false;  /* a callback of this generation waits in the queue */
    bool bRunning = false; /* the callback runs now */
    bool bAlive = true;    /* cleared by Unregist and module teardown */
    std::thread::id idRunner;
};
using TmrPtr = std::shared_ptr<TmrRec>;

struct TmrSvc {
    std::mutex mtx; /* guards every member below and every TmrRec */
    std::condition_variable cvWake; /* the service thread: schedule changed */
    std::condition_variable cvDone; /* Unregist: a callback ended */
    std::unordered_map<uint32_t, TmrPtr> mapTimers;
    std::set<std::pair<uint64_t, uint32_t>> setSched; /* (deadline, id) */
    uint32_t u32LastId = 0;
    bool bThread = false;
};

TmrSvc &Tmr()
{
    static TmrSvc *pstTmr = new TmrSvc;
    return *pstTmr;
}

/* True when the timer is now the first due: only then need the service
 * thread be woken (a later one it finds when it wakes for the first; one
 * moved later from the front makes it wake once for nothing). Waking it
 * for every re-arm costs the re-arming thread a wake-up per call. */
bool ArmLocked(TmrSvc &st, TmrRec &stRec, uint64_t u64Deadline)
{
    if (stRec.bArmed)
        st.setSched.erase({stRec.u64Deadline, stRec.u32Id});
    stRec.u64Deadline = u64Deadline;
    st.setSched.insert({u64Deadline, stRec.u32Id});
    stRec.bArmed = true;
    return st.setSched.begin()->second == stRec.u32Id;
}

void DisarmLocked(TmrSvc &st, TmrRec &stRec)
{
    if (stRec.bArmed)
        st.setSched.erase({stRec.u64Deadline, stRec.u32Id});
    stRec.bArmed = false;
}

/* A timer callback's turn in its module's dispatcher. */
void RunTimer(const TmrPtr &pRec, uint32_t u32Gen)
{
    TmrSvc &st = Tmr();
    std::unique_lock<std::mutex> lk(st.mtx);
    if (!pRec->bAlive || pRec->u32Gen != u32Gen)
        return; /* unregistered or re-armed since it was queued */
    pRec->bQueued = false;
    pRec->bRunning = true;
    pRec->idRunner = std::this_thread::get_id();
    BP_TMR_PROC_PF pfnProc = pRec->pfnProc;
    void *pArg = pRec->pArg;
    uint32_t u32Id = pRec->u32Id;
    lk.unlock();
    try {
        pfnProc(u32Id, pArg);
    } catch (...) {
        BP_LOG(BP_LOG_SEVERE, BP_E_GENERAL, BP_LOG_CHL_CORE, "Exception in timer %u callback", u32Id);
    }
    lk.lock();
    pRec->bRunning = false;
    pRec->idRunner = std::thread::id();
    if (pRec->bSpent && pRec->bAlive && pRec->u32Gen == u32Gen) {
        /* A one-shot is gone once its callback ran. */
        auto it = st.mapTimers.find(u32Id);
        if (it != st.mapTimers.end() && it->second == pRec)
            st.mapTimers.erase(it);
        pRec->bAlive = false;
    }
    lk.unlock();
    st.cvDone.notify_all();
}

/* Due timer: queue its callback in the owner's context (at most one waiting
 * per timer: a slow owner sees a late periodic tick once, not a burst). */
void FireLocked(TmrSvc &st, const TmrPtr &pRec, uint64_t u64Now)
{
    if (pRec->u32Type == BP_TMR_PERIODIC) {
        uint64_t u64Next = pRec->u64Deadline + pRec->u32Expire;
        ArmLocked(st, *pRec, u64Next > u64Now ? u64Next : u64Now + pRec->u32Expire);
    } else {
        DisarmLocked(st, *pRec);
        pRec->bSpent = true;
    }
    if (pRec->bQueued)
        return;
    ModPtr pMod = pRec->wpMod.lock();
    uint32_t u32Gen = pRec->u32Gen;
    if (pMod != nullptr && pMod->Post(Item(std::function<void()>([pRec, u32Gen] { RunTimer(pRec, u32Gen); })))) {
        pRec->bQueued = true;
        return;
    }
    if (pRec->bSpent) {
        st.mapTimers.erase(pRec->u32Id);
        pRec->bAlive = false;
    }
}

void TimerMain()
{
    pthread_setname_np(pthread_self(), "bp:timer");
    TmrSvc &st = Tmr();
    std::unique_lock<std::mutex> lk(st.mtx);
    for (;;) {
        if (st.setSched.empty()) {
            st.cvWake.wait(lk);
            continue;
        }
        uint64_t u64Deadline = st.setSched.begin()->first;
        uint64_t u64Now = SYS_ClockMonoMs();
        if (u64Now < u64Deadline) {
            /* Wakes on a schedule change, on the deadline, and when virtual
             * time is advanced past it. */
            ClockWaitSlice(st.cvWake, lk, u64Deadline);
            continue;
        }
        while (!st.setSched.empty() && st.setSched.begin()->first <= u64Now) {
            uint32_t u32Id = st.setSched.begin()->second;
            auto it = st.mapTimers.find(u32Id);
            if (it == st.mapTimers.end()) {
                st.setSched.erase(st.setSched.begin());
                continue;
            }
            TmrPtr pRec = it->second;
            FireLocked(st, pRec, u64Now);
        }
    }
}

void DropTimersOf(uint32_t hMod)
{
    TmrSvc &st = Tmr();
    std::lock_guard<std::mutex> lk(st.mtx);
    for (auto it = st.mapTimers.begin(); it != st.mapTimers.end();) {
        if (it->second->hMod == hMod) {
            it->second->bAlive = false;
            DisarmLocked(st, *it->second);
            it = st.mapTimers.erase(it);
        } else {
            ++it;
        }
    }
}

uint32_t CheckTimerBlock(const BP_TMR_S *pstTmr)
{
    if (pstTmr == nullptr || pstTmr->pfnProc == nullptr)
        return BP_E_NULL;
    if ((pstTmr->u32Type != BP_TMR_ONESHOT && pstTmr->u32Type != BP_TMR_PERIODIC) || pstTmr->u32Expire == 0)
        return BP_E_PARAM;
    return BP_OK;
}

/* ------------------------------------------------------------------ */

uint32_t SendCopy(const ModPtr &pSender, uint32_t u32DstId, const BP_MSG_HEAD_S *pstMsg, ModPtr *ppTarget,
                  BP_MSG_HEAD_S **ppstCopy)
{
    ModPtr pTarget = ModById(u32DstId);
    if (pTarget == nullptr)
        return BP_E_NOMOD;
    BP_MSG_HEAD_S *pstCopy = nullptr;
    uint32_t u32Ret = BP_MsgCopyExact(u32DstId, pstMsg, &pstCopy);
    if (u32Ret != BP_OK)
        return u32Ret;
    pstCopy->u32SrcModId = pSender->u32Id;
    pstCopy->u32DstModId = u32DstId;
    *ppTarget = std::move(pTarget);
    *ppstCopy = pstCopy;
    return BP_OK;
}

} // namespace

/* ------------------------------------------------------------------ */
/* Module API                                                          */
/* ------------------------------------------------------------------ */

uint32_t BP_ModInit(const CORE_MOD_INFO_S *pstInfo, uint32_t *phMod)
{
    if (pstInfo == nullptr || phMod == nullptr)
        return BP_E_NULL;
    size_t ulLen = strnlen(pstInfo->szModName, sizeof(pstInfo->szModName));
    if (ulLen == 0 || ulLen == sizeof(pstInfo->szModName))
        return BP_E_PARAM;
    auto pMod = std::make_shared<Module>();
    pMod->strName.assign(pstInfo->szModName, ulLen);
    pMod->u32Attr = pstInfo->u32Attr;
    pMod->u32Mask = pstInfo->u32Mask;
    if ((pstInfo->u32Mask & BP_MOD_MASK_GRAB) != 0 && pstInfo->pvExt != nullptr) {
        BP_GRAB_CB_S stCb;
        memcpy(&stCb, pstInfo->pvExt, sizeof(stCb));
        pMod->u32GrabKind = stCb.u32Kind;
        pMod->pfnGrab = stCb.pfnCallback;
    }
    Registry &stReg = Reg();
    {
        std::unique_lock<std::shared_mutex> lk(stReg.rw);
        if (stReg.mapByName.count(pMod->strName) != 0)
            return BP_E_PARAM;
        pMod->u32Id = stReg.u32NextId++;
        pMod->hMod = stReg.u32NextHandle++;
        if (stReg.u32NextHandle == 0)
            stReg.u32NextHandle = 0x10001;
        /* The thread starts under the registry lock so nobody sees a module
         * without its dispatcher; it waits for its first item anyway. */
        try {
            pMod->thr = std::thread(DispatcherMain, pMod);
        } catch (const std::system_error &) {
            return BP_E_FAILED;
        }
        stReg.mapByName.emplace(pMod->strName, pMod);
        stReg.mapByHandle.emplace(pMod->hMod, pMod);
        stReg.mapById.emplace(pMod->u32Id, pMod);
    }
    *phMod = pMod->hMod;
    return BP_OK;
}

namespace {

/* Modules that take pictures of the kind (registry lock held while
 * collecting only). */
std::vector<ModPtr> GrabTakers(uint64_t u64Kind)
{
    std::vector<ModPtr> vec;
    Registry &stReg = Reg();
    std::shared_lock<std::shared_mutex> lk(stReg.rw);
    for (const auto &[u32Id, pMod] : stReg.mapById)
        if (pMod->pfnGrab != nullptr && (u64Kind & pMod->u32GrabKind) != 0)
            vec.push_back(pMod);
    return vec;
}

} // namespace

uint32_t BP_GrabDeliver(uint64_t u64Kind, const BP_GRAB_RESULT_S *pstResult)
{
    if (pstResult == nullptr)
        return 0;
    uint32_t u32Called = 0;
    for (const ModPtr &pMod : GrabTakers(u64Kind)) {
        try {
            (void)pMod->pfnGrab(pstResult);
        } catch (...) {
            BP_LOG(BP_LOG_SEVERE, BP_E_GENERAL, BP_LOG_CHL_CORE, "Exception in picture callback of %s",
                   pMod->strName.c_str());
        }
        u32Called++;
    }
    return u32Called;
}

bool BP_GrabWanted(uint64_t u64Kind)
{
    return !GrabTakers(u64Kind).empty();
}

uint32_t BP_GetModuleID(uint32_t hMod, const char *pszName, uint32_t *pu32ModId)
{
    (void)hMod; /* any module may be looked up by anyone */
    if (pszName == nullptr || pu32ModId == nullptr)
        return BP_E_NULL;
    Registry &stReg = Reg();
    std::shared_lock<std::shared_mutex> lk(stReg.rw);
    auto it = stReg.mapByName.find(std::string_view(pszName));
    if (it == stReg.mapByName.end())
        return BP_E_NOMOD;
    *pu32ModId = it->second->u32Id;
    return BP_OK;
}

uint32_t BP_RegMsgProc(uint32_t hMod, BP_MSG_PROC_PF pfnProc, void *pArg)
{
    if (pfnProc == nullptr)
        return BP_E_NULL;
    ModPtr pMod = ModByHandle(hMod);
    if (pMod == nullptr)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(pMod->mtx);
    pMod->pfnProc = pfnProc;
    pMod->pProcArg = pArg;
    return BP_OK;
}

uint32_t BP_RegDirectRespProc(uint32_t hMod, BP_DIRECT_RESP_PF pfnDirect, void *pArg)
{
    ModPtr pMod = ModByHandle(hMod);
    if (pMod == nullptr)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(pMod->mtx);
    pMod->pfnDirect = pfnDirect;
    pMod->pDirectArg = pArg;
    return BP_OK;
}

uint32_t BP_ModStart(uint32_t hMod)
{
    ModPtr pMod = ModByHandle(hMod);
    if (pMod == nullptr)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(pMod->mtx);
    pMod->bStarted = true;
    return BP_OK;
}

uint32_t BP_ModDeInit(uint32_t hMod)
{
    ModPtr pMod = ModByHandle(hMod);
    if (pMod == nullptr)
        return BP_E_PARAM;
    /* Stop before leaving the registry: once nobody can find the module, no
     * queued item may run any more. */
    {
        std::lock_guard<std::mutex> lk(pMod->mtx);
        pMod->bStop = true;
    }
    {
        Registry &stReg = Reg();
        std::unique_lock<std::shared_mutex> lk(stReg.rw);
        auto it = stReg.mapByHandle.find(hMod);
        if (it == stReg.mapByHandle.end() || it->second != pMod)
            return BP_E_PARAM; /* another caller is taking it down */
        stReg.mapByHandle.erase(it);
        stReg.mapByName.erase(pMod->strName);
        stReg.mapById.erase(pMod->u32Id);
    }
    DropEventsOf(hMod);
    DropTimersOf(hMod);
    pMod->cv.notify_all();
    if (pMod->InContext()) {
        /* Called from its own handler: the thread ends after this item. */
        pMod->thr.detach();
    } else if (pMod->thr.joinable()) {
        pMod->thr.join();
    }
    /* Nor does a response taken on a responder's thread run on. */
    std::unique_lock<std::mutex> lk(pMod->mtx);
    pMod->cvDirect.wait(lk, [&] { return pMod->u32DirectRuns == 0; });
    return BP_OK;
}

uint32_t BP_ModIdOfHandle(uint32_t hMod)
{
    ModPtr pMod = ModByHandle(hMod);
    return pMod == nullptr ? 0 : pMod->u32Id;
}

bool BP_ModInContext(uint32_t hMod)
{
    ModPtr pMod = ModByHandle(hMod);
    return pMod != nullptr && pMod->InContext();
}

uint32_t BP_ModGetName(uint32_t hMod, char *pszBuf, size_t ulSize)
{
    if (pszBuf == nullptr || ulSize == 0)
        return BP_E_NULL;
    ModPtr pMod = ModByHandle(hMod);
    if (pMod == nullptr)
        return BP_E_PARAM;
    size_t ulCopy = std::min(ulSize - 1, pMod->strName.size());
    memcpy(pszBuf, pMod->strName.data(), ulCopy);
    pszBuf[ulCopy] = '\0';
    return BP_OK;
}

void BP_ModForEach(BP_MOD_EACH_PF pfnEach, void *pArg)
{
    if (pfnEach == nullptr)
        return;
    std::vector<ModPtr> vecMods;
    {
        Registry &stReg = Reg();
        std::shared_lock<std::shared_mutex> lk(stReg.rw);
        for (const auto &kv : stReg.mapById)
            vecMods.push_back(kv.second);
    }
    std::sort(vecMods.begin(), vecMods.end(), [](const ModPtr &a, const ModPtr &b) { return a->u32Id < b->u32Id; });
    for (const auto &pMod : vecMods)
        pfnEach(pMod->hMod, pMod->u32Id, pMod->strName.c_str(), pArg);
}

uint32_t BP_ModQueueDepth(uint32_t hMod)
{
    ModPtr pMod = ModByHandle(hMod);
    if (pMod == nullptr)
        return 0;
    std::lock_guard<std::mutex> lk(pMod->mtx);
    return static_cast<uint32_t>(pMod->dqItems.size());
}

uint32_t BP_ModPost(uint32_t hMod, void (*pfn)(void *), void *pArg)
{
    if (pfn == nullptr)
        return BP_E_NULL;
    return BP_ModPostTask(hMod, [pfn, pArg] { pfn(pArg); });
}

uint32_t BP_ModPostTask(uint32_t hMod, std::function<void()> fnTask)
{
    if (!fnTask)
        return BP_E_NULL;
    ModPtr pMod = ModByHandle(hMod);
    if (pMod == nullptr)
        return BP_E_PARAM;
    return pMod->Post(Item(std::move(fnTask))) ? BP_OK : BP_E_PARAM;
}

void BP_ModResetAll()
{
    std::vector<uint32_t> vecHandles;
    {
        Registry &stReg = Reg();
        std::shared_lock<std::shared_mutex> lk(stReg.rw);
        for (const auto &kv : stReg.mapByHandle)
            vecHandles.push_back(kv.first);
    }
    for (uint32_t hMod : vecHandles)
        BP_ModDeInit(hMod);
    {
        Registry &stReg = Reg();
        std::unique_lock<std::shared_mutex> lk(stReg.rw);
        stReg.u32NextId = 1;
    }
    {
        SyncState &st = Sync();
        std::lock_guard<std::mutex> lk(st.mtx);
        st.mapExpired.clear();
        st.dqExpired.clear();
        st.ulExpiredNum.store(0, std::memory_order_relaxed);
    }
    {
        /* Timers of modules that never existed (a bad handle) cannot be
         * registered, so nothing is left; events likewise. */
        EventState &st = Events();
        std::unique_lock<std::shared_mutex> lk(st.rw);
        st.vecRegs.clear();
    }
}

/* ------------------------------------------------------------------ */
/* Delivery                                                            */
/* ------------------------------------------------------------------ */

uint32_t BP_SendAsyncMsg(uint32_t hMod, uint32_t u32DstId, BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg == nullptr)
        return BP_E_NULL;
    ModPtr pSender = ModByHandle(hMod);
    if (pSender == nullptr)
        return BP_E_PARAM;
    ModPtr pTarget;
    BP_MSG_HEAD_S *pstCopy = nullptr;
    uint32_t u32Ret = SendCopy(pSender, u32DstId, pstMsg, &pTarget, &pstCopy);
    if (u32Ret != BP_OK)
        return u32Ret;
    RenewKey(SyncKey(pstCopy->u32SrcModId, pstCopy->u32SeqNum));
    return pTarget->Post(Item(pstCopy)) ? BP_OK : BP_E_NOMOD;
}

uint32_t BP_SendSyncMsg(uint32_t hMod, uint32_t u32DstId, BP_MSG_HEAD_S *pstReq, uint32_t u32TimeoutSec,
                        BP_MSG_HEAD_S **ppstRsp)
{
    if (pstReq == nullptr || ppstRsp == nullptr)
        return BP_E_NULL;
    *ppstRsp = nullptr;
    if (u32TimeoutSec == 0)
        return BP_E_PARAM;
    ModPtr pSender = ModByHandle(hMod);
    if (pSender == nullptr)
        return BP_E_PARAM;
    if (u32DstId == pSender->u32Id)
        return BP_E_UNEXPECTED; /* it would wait for its own queue */
    ModPtr pTarget;
    BP_MSG_HEAD_S *pstCopy = nullptr;
    uint32_t u32Ret = SendCopy(pSender, u32DstId, pstReq, &pTarget, &pstCopy);
    if (u32Ret != BP_OK)
        return u32Ret;
    const uint64_t u64Key = SyncKey(pstCopy->u32SrcModId, pstCopy->u32SeqNum);

    SyncState &st = Sync();
    SyncWaiter stWaiter;
    {
        std::lock_guard<std::mutex> lk(st.mtx);
        if (!st.mapWaiters.emplace(u64Key, &stWaiter).second) {
            BP_FreeMsgData(pstCopy);
            return BP_E_UNEXPECTED;
        }
        ForgetExpiredLocked(st, u64Key);
    }
    /* The deadline counts from before the send so a slow queue does not
     * stretch it. */
    const uint64_t u64Deadline = SYS_ClockMonoMs() + static_cast<uint64_t>(u32TimeoutSec) * 1000u;
    if (!pTarget->Post(Item(pstCopy))) {
        std::lock_guard<std::mutex> lk(st.mtx);
        st.mapWaiters.erase(u64Key);
        return BP_E_NOMOD;
    }
    std::unique_lock<std::mutex> lk(st.mtx);
    while (!stWaiter.bDone) {
        const bool bExpired = ClockWaitSlice(stWaiter.cv, lk, u64Deadline);
        if (stWaiter.bDone)
            break;
        /* A sender being taken down gives up at once: its de-init joins
         * this thread, and a clock nobody moves would hold it forever. */
        bool bGone = false;
        if (!bExpired) {
            lk.unlock();
            bGone = ModByHandle(hMod) == nullptr;
            lk.lock();
            if (stWaiter.bDone)
                break;
        }
        if (bExpired || bGone) {
            st.mapWaiters.erase(u64Key);
            RememberExpiredLocked(st, u64Key);
            return bExpired ? BP_E_TIMEOUT : BP_E_NOMOD;
        }
    }
    /* The responder removed the waiter when it answered. */
    *ppstRsp = stWaiter.pstRsp;
    return BP_OK;
}

uint32_t BP_SendRespMsg(uint32_t hMod, BP_MSG_HEAD_S *pstRsp)
{
    if (pstRsp == nullptr)
        return BP_E_NULL;
    if (ModByHandle(hMod) == nullptr)
        return BP_E_PARAM;
    const uint32_t u32Requester = pstRsp->u32SrcModId;
    BP_MSG_HEAD_S *pstCopy = nullptr;
    uint32_t u32Ret = BP_MsgCopyExact(u32Requester, pstRsp, &pstCopy);
    if (u32Ret != BP_OK)
        return u32Ret;
    const uint64_t u64Key = SyncKey(u32Requester, pstRsp->u32SeqNum);
    {
        SyncState &st = Sync();
        std::lock_guard<std::mutex> lk(st.mtx);
        auto it = st.mapWaiters.find(u64Key);
        if (it != st.mapWaiters.end()) {
            SyncWaiter *pstWaiter = it->second;
            st.mapWaiters.erase(it);
            pstWaiter->pstRsp = pstCopy;
            pstWaiter->bDone = true;
            /* Notified under the lock: the waiter's frame (and its cv) may
             * go as soon as the lock is released. */
            pstWaiter->cv.notify_one();
            return BP_OK;
        }
        if (st.mapExpired.count(u64Key) != 0) {
            ForgetExpiredLocked(st, u64Key);
            BP_FreeMsgData(pstCopy);
            return BP_E_TIMEOUT;
        }
    }
    ModPtr pTarget = ModById(u32Requester);
    if (pTarget == nullptr) {
        BP_FreeMsgData(pstCopy);
        return BP_E_NOMOD;
    }
    /* Taken on this thread only while the requester's queue is empty and
     * its dispatcher idle: nothing sent to it before can be overtaken. */
    BP_DIRECT_RESP_PF pfnDirect = nullptr;
    void *pDirectArg = nullptr;
    {
        std::lock_guard<std::mutex> lk(pTarget->mtx);
        if (pTarget->pfnDirect != nullptr && pTarget->bStarted && !pTarget->bStop && !pTarget->bRunning &&
            pTarget->dqItems.empty() && !pTarget->InContext()) {
            pfnDirect = pTarget->pfnDirect;
            pDirectArg = pTarget->pDirectArg;
            pTarget->u32DirectRuns++;
        }
    }
    if (pfnDirect != nullptr) {
        const bool bTaken = pfnDirect(pstCopy, pDirectArg);
        {
            std::lock_guard<std::mutex> lk(pTarget->mtx);
            if (--pTarget->u32DirectRuns == 0)
                pTarget->cvDirect.notify_all();
        }
        if (bTaken) {
            BP_FreeMsgData(pstCopy);
            return BP_OK;
        }
    }
    return pTarget->Post(Item(pstCopy)) ? BP_OK : BP_E_NOMOD;
}

/* ------------------------------------------------------------------ */
/* Events                                                              */
/* ------------------------------------------------------------------ */

uint32_t BP_RegEvent(uint32_t hMod, const BP_EVENT_REG_S *pstReg)
{
    if (pstReg == nullptr || pstReg->pfnProc == nullptr)
        return BP_E_NULL;
    ModPtr pMod = ModByHandle(hMod);
    if (pMod == nullptr)
        return BP_E_PARAM;
    EventState &st = Events();
    std::unique_lock<std::shared_mutex> lk(st.rw);
    st.vecRegs.push_back(EventReg{hMod, pMod, *pstReg});
    return BP_OK;
}

uint32_t BP_SendEvent(uint32_t hMod, const BP_EVENT_S *pstEvent)
{
    if (pstEvent == nullptr || (pstEvent->u32DataLen != 0 && pstEvent->pData == nullptr))
        return BP_E_NULL;
    if (ModByHandle(hMod) == nullptr)
        return BP_E_PARAM;
    struct Target {
        std::weak_ptr<Module> wpMod;
        BP_EVENT_PROC_PF pfnProc;
        void *pArg;
    };
    std::vector<Target> vecTargets;
    {
        EventState &st = Events();
        std::shared_lock<std::shared_mutex> lk(st.rw);
        for (const auto &r : st.vecRegs) {
            if (r.stReg.u32Major == pstEvent->u32Major && (r.stReg.u32MinorMask & pstEvent->u32Minor) != 0)
                vecTargets.push_back({r.wpMod, r.stReg.pfnProc, r.stReg.pArg});
        }
    }
    const auto *pu8Data = static_cast<const uint8_t *>(pstEvent->pData);
    for (const auto &t : vecTargets) {
        ModPtr pMod = t.wpMod.lock();
        if (pMod == nullptr)
            continue;
        /* One copy per delivery: each subscriber may keep or change its own. */
        auto pData = std::make_shared<std::vector<uint8_t>>(pu8Data, pu8Data + pstEvent->u32DataLen);
        BP_EVENT_S stEv = *pstEvent;
        BP_EVENT_PROC_PF pfnProc = t.pfnProc;
        void *pArg = t.pArg;
        pMod->Post(Item(std::function<void()>([stEv, pData, pfnProc, pArg]() mutable {
            stEv.pData = pData->empty() ? nullptr : pData->data();
            pfnProc(&stEv, pArg);
        })));
    }
    return BP_OK;
}

/* ------------------------------------------------------------------ */
/* Timers                                                              */
/* ------------------------------------------------------------------ */

uint32_t BP_TMR_RegTimerProc(uint32_t hMod, BP_TMR_S *pstTmr)
{
    uint32_t u32Ret = CheckTimerBlock(pstTmr);
    if (u32Ret != BP_OK)
        return u32Ret;
    ModPtr pMod = ModByHandle(hMod);
    if (pMod == nullptr)
        return BP_E_PARAM;
    auto pRec = std::make_shared<TmrRec>();
    pRec->hMod = hMod;
    pRec->wpMod = pMod;
    pRec->u32Type = pstTmr->u32Type;
    pRec->u32Expire = pstTmr->u32Expire;
    pRec->pfnProc = pstTmr->pfnProc;
    pRec->pArg = pstTmr->pArg;
    TmrSvc &st = Tmr();
    bool bWake = false;
    {
        std::lock_guard<std::mutex> lk(st.mtx);
        if (!st.bThread) {
            try {
                std::thread(TimerMain).detach();
            } catch (const std::system_error &) {
                return BP_E_FAILED;
            }
            st.bThread = true;
        }
        /* Ids count up and skip 0 and any id still in use after a wrap. */
        do {
            ++st.u32LastId;
        } while (st.u32LastId == 0 || st.mapTimers.count(st.u32LastId) != 0);
        pRec->u32Id = st.u32LastId;
        st.mapTimers.emplace(pRec->u32Id, pRec);
        bWake = ArmLocked(st, *pRec, SYS_ClockMonoMs() + pRec->u32Expire);
    }
    if (bWake)
        st.cvWake.notify_all();
    pstTmr->u32TimerId = pRec->u32Id;
    return BP_OK;
}

uint32_t BP_TMR_ModifyTimerExpr(uint32_t hMod, BP_TMR_S *pstTmr)
{
    uint32_t u32Ret = CheckTimerBlock(pstTmr);
    if (u32Ret != BP_OK)
        return u32Ret;
    TmrSvc &st = Tmr();
    bool bWake = false;
    {
        std::lock_guard<std::mutex> lk(st.mtx);
        auto it = st.mapTimers.find(pstTmr->u32TimerId);
        if (it == st.mapTimers.end() || it->second->hMod != hMod || it->second->bSpent)
            return BP_E_NOTFOUND;
        TmrRec &stRec = *it->second;
        stRec.u32Type = pstTmr->u32Type;
        stRec.u32Expire = pstTmr->u32Expire;
        stRec.pfnProc = pstTmr->pfnProc;
        stRec.pArg = pstTmr->pArg;
        ++stRec.u32Gen;
        stRec.bQueued = false;
        bWake = ArmLocked(st, stRec, SYS_ClockMonoMs() + stRec.u32Expire);
    }
    if (bWake)
        st.cvWake.notify_all();
    return BP_OK;
}

uint32_t BP_TMR_Unregist(uint32_t hMod, uint32_t u32TimerId)
{
    TmrSvc &st = Tmr();
    std::unique_lock<std::mutex> lk(st.mtx);
    auto it = st.mapTimers.find(u32TimerId);
    if (it == st.mapTimers.end() || it->second->hMod != hMod)
        return BP_OK;
    TmrPtr pRec = it->second;
    st.mapTimers.erase(it);
    pRec->bAlive = false;
    DisarmLocked(st, *pRec);
    if (pRec->bRunning && pRec->idRunner != std::this_thread::get_id())
        st.cvDone.wait(lk, [&] { return !pRec->bRunning; });
    return BP_OK;
}
