/*
 * The parked-request store.
 *
 * Lock: CORE_DR_S::mtx guards the list and the registered values. An entry
 * is unlinked under the lock by whichever of retrieve and time-out comes
 * first; the other then finds nothing. The timer is unregistered and the
 * entry freed after the lock is released: BP_TMR_Unregist waits for a
 * callback that is running, and that callback waits for the lock.
 *
 * A time-out finds its entry by the identity of its timer argument, not by
 * warrant ID alone: without a generator every warrant ID is 0, and an
 * expiring timer must still take its own entry, not the newest one.
 */
#include "src/frame/core_dr_mode.h"

#include <cstring>
#include <mutex>
#include <new>

#include "platform/bp/bp.h"

/* The entry types are members: a type with linkage keeps no field of a
 * file-local type. */
struct CORE_DR_S {
    struct DrTimerArg {
        CORE_DR_S *pstDr;
        uint32_t u32WarrantID;
    };

    struct DrEntry {
        DrEntry *pstNext;
        DrEntry *pstPrev;
        CORE_DR_DEPOSIT_S stDeposit;
        uint32_t u32WarrantID;
        uint32_t u32TimerId;     /* 0: no timer, or cancelled */
        DrTimerArg *pstTimerArg; /* owned by the entry */
        uint8_t u8InUse;
    };

    DrEntry stHead; /* links only */
    uint32_t u32KeepMs = 0;
    CORE_DR_TIMEOUT_PF pfnTimeout = nullptr;
    CORE_DR_WARRANT_PF pfnGen = nullptr;
    void *pvGenArg = nullptr; /* the store's copy */
    uint32_t u32GenArgLen = 0;
    CORE_DR_KEYCMP_PF pfnCmp = nullptr;
    uint32_t u32CmpArg = 0;
    uint32_t hOwner = 0;
    std::mutex mtx;
};

namespace {

using DrTimerArg = CORE_DR_S::DrTimerArg;
using DrEntry = CORE_DR_S::DrEntry;

const uintptr_t kDrPoisonNext = 0x00100100u;
const uintptr_t kDrPoisonPrev = 0x00200200u;

void Unlink(DrEntry *pstEntry)
{
    pstEntry->pstPrev->pstNext = pstEntry->pstNext;
    pstEntry->pstNext->pstPrev = pstEntry->pstPrev;
    pstEntry->pstNext = reinterpret_cast<DrEntry *>(kDrPoisonNext);
    pstEntry->pstPrev = reinterpret_cast<DrEntry *>(kDrPoisonPrev);
    pstEntry->u8InUse = 0;
}

void LinkFront(CORE_DR_S *pstDr, DrEntry *pstEntry)
{
    pstEntry->pstNext = pstDr->stHead.pstNext;
    pstEntry->pstPrev = &pstDr->stHead;
    pstDr->stHead.pstNext->pstPrev = pstEntry;
    pstDr->stHead.pstNext = pstEntry;
    pstEntry->u8InUse = 1;
}

/* An unlinked entry: its timer argument and itself. */
void FreeEntry(DrEntry *pstEntry)
{
    if (pstEntry->pstTimerArg != nullptr)
        BP_MEM_FreeEx(&pstEntry->pstTimerArg, __FILE__, __LINE__);
    BP_MEM_FreeEx(&pstEntry, __FILE__, __LINE__);
}

/* First entry in list order with that warrant ID; the lock is held. */
DrEntry *__CORE_DR_FindByWarrantID(CORE_DR_S *pstDr, uint32_t u32WarrantID)
{
    if (pstDr == nullptr)
        return nullptr;
    for (DrEntry *p = pstDr->stHead.pstNext; p != &pstDr->stHead; p = p->pstNext)
        if (p->u32WarrantID == u32WarrantID)
            return p;
    return nullptr;
}

void __CORE_DR_TimeoutProc(uint32_t /*u32TimerId*/, void *pvArg)
{
    auto *pstArg = static_cast<DrTimerArg *>(pvArg);
    if (pstArg == nullptr)
        return;
    CORE_DR_S *pstDr = pstArg->pstDr;
    DrEntry *pstEntry = nullptr;
    CORE_DR_TIMEOUT_PF pfnTimeout = nullptr;
    uint32_t hOwner = 0;
    {
        std::lock_guard<std::mutex> lk(pstDr->mtx);
        for (DrEntry *p = pstDr->stHead.pstNext; p != &pstDr->stHead; p = p->pstNext) {
            if (p->pstTimerArg == pstArg && p->u32WarrantID == pstArg->u32WarrantID) {
                pstEntry = p;
                break;
            }
        }
        if (pstEntry == nullptr)
            return; /* retrieved in the meantime */
        Unlink(pstEntry);
        pfnTimeout = pstDr->pfnTimeout;
        hOwner = pstDr->hOwner;
    }
    /* From here on the store is not touched: it may be destroyed while the
     * owner's callback runs. */
    if (pstEntry->u32TimerId != 0) {
        (void)BP_TMR_Unregist(hOwner, pstEntry->u32TimerId);
        pstEntry->u32TimerId = 0;
    }
    if (pfnTimeout != nullptr)
        pfnTimeout(hOwner, BP_E_TIMEOUT, &pstEntry->stDeposit);
    FreeEntry(pstEntry);
}

} // namespace

CORE_DR_S *CORE_DR_Init(uint32_t hOwner)
{
    void *pvMem = BP_MEM_CallocEx(hOwner, 1, sizeof(CORE_DR_S), __FILE__, __LINE__);
    if (pvMem == nullptr)
        return nullptr;
    auto *pstDr = new (pvMem) CORE_DR_S;
    pstDr->stHead.pstNext = &pstDr->stHead;
    pstDr->stHead.pstPrev = &pstDr->stHead;
    pstDr->hOwner = hOwner;
    return pstDr;
}

uint32_t CORE_DR_RegWarrantID(CORE_DR_S *pstDr, CORE_DR_WARRANT_PF pfnGen, const void *pvArg, uint32_t u32Len)
{
    if (pstDr == nullptr || pvArg == nullptr)
        return BP_E_NULL;
    void *pvCopy = BP_MEM_MallocEx(pstDr->hOwner, u32Len == 0 ? 1 : u32Len, __FILE__, __LINE__);
    if (pvCopy == nullptr)
        return BP_E_NOMEM;
    memcpy(pvCopy, pvArg, u32Len);
    void *pvOld = nullptr;
    {
        std::lock_guard<std::mutex> lk(pstDr->mtx);
        pvOld = pstDr->pvGenArg;
        pstDr->pfnGen = pfnGen;
        pstDr->pvGenArg = pvCopy;
        pstDr->u32GenArgLen = u32Len;
    }
    if (pvOld != nullptr)
        BP_MEM_FreeEx(&pvOld, __FILE__, __LINE__);
    return BP_OK;
}

void CORE_DR_RegKeyCmp(CORE_DR_S *pstDr, CORE_DR_KEYCMP_PF pfnCmp, uint32_t u32CmpArg)
{
    if (pstDr == nullptr)
        return;
    std::lock_guard<std::mutex> lk(pstDr->mtx);
    pstDr->pfnCmp = pfnCmp;
    pstDr->u32CmpArg = u32CmpArg;
}

void CORE_DR_RegTimeout(CORE_DR_S *pstDr, CORE_DR_TIMEOUT_PF pfnTimeout, uint32_t u32KeepMs)
{
    if (pstDr == nullptr)
        return;
    std::lock_guard<std::mutex> lk(pstDr->mtx);
    pstDr->pfnTimeout = pfnTimeout;
    pstDr->u32KeepMs = u32KeepMs;
}

uint32_t CORE_DR_Deposit(CORE_DR_S *pstDr, const CORE_DR_DEPOSIT_S *pstDeposit, uint32_t *pu32WarrantID)
{
    if (pstDr == nullptr || pstDeposit == nullptr || pu32WarrantID == nullptr)
        return BP_E_NULL;
    std::lock_guard<std::mutex> lk(pstDr->mtx);
    if (pstDeposit->u32Key != 0 && pstDr->pfnCmp != nullptr) {
        for (DrEntry *p = pstDr->stHead.pstNext; p != &pstDr->stHead; p = p->pstNext)
            if (pstDr->pfnCmp(pstDeposit->u32Key, p->stDeposit.u32Key, pstDr->u32CmpArg) == 0)
                return CORE_ERR_DR_EXIST;
    }
    auto *pstEntry = static_cast<DrEntry *>(BP_MEM_CallocEx(pstDr->hOwner, 1, sizeof(DrEntry), __FILE__, __LINE__));
    if (pstEntry == nullptr)
        return BP_E_NOMEM;
    pstEntry->pstTimerArg =
        static_cast<DrTimerArg *>(BP_MEM_CallocEx(pstDr->hOwner, 1, sizeof(DrTimerArg), __FILE__, __LINE__));
    if (pstEntry->pstTimerArg == nullptr) {
        BP_MEM_FreeEx(&pstEntry, __FILE__, __LINE__);
        return BP_E_NOMEM;
    }
    pstEntry->stDeposit = *pstDeposit;
    if (pstDr->pfnGen != nullptr)
        pstEntry->u32WarrantID = pstDr->pfnGen(pstDr->pvGenArg);
    pstEntry->pstTimerArg->pstDr = pstDr;
    pstEntry->pstTimerArg->u32WarrantID = pstEntry->u32WarrantID;

    /* Registered under the lock: the callback cannot look for the entry
     * before it is linked. A failed registration leaves timer id 0 and the
     * entry stays until it is retrieved. */
    if (pstDr->u32KeepMs != 0) {
        BP_TMR_S stTmr{};
        stTmr.u32Type = BP_TMR_ONESHOT;
        stTmr.u32Expire = pstDr->u32KeepMs;
        stTmr.pfnProc = __CORE_DR_TimeoutProc;
        stTmr.pArg = pstEntry->pstTimerArg;
        if (BP_TMR_RegTimerProc(pstDr->hOwner, &stTmr) == BP_OK)
            pstEntry->u32TimerId = stTmr.u32TimerId;
    }
    LinkFront(pstDr, pstEntry);
    *pu32WarrantID = pstEntry->u32WarrantID;
    return BP_OK;
}

uint32_t CORE_DR_Retrieve(CORE_DR_S *pstDr, uint32_t u32WarrantID, CORE_DR_DEPOSIT_S *pstDeposit)
{
    if (pstDr == nullptr || pstDeposit == nullptr)
        return BP_E_NULL;
    DrEntry *pstEntry = nullptr;
    {
        std::lock_guard<std::mutex> lk(pstDr->mtx);
        pstEntry = __CORE_DR_FindByWarrantID(pstDr, u32WarrantID);
        if (pstEntry == nullptr)
            return CORE_ERR_DR_NOT_FOUND;
        Unlink(pstEntry);
    }
    if (pstEntry->u32TimerId != 0) {
        /* Waits for a time-out callback that is running now; that callback
         * no longer finds the entry. */
        (void)BP_TMR_Unregist(pstDr->hOwner, pstEntry->u32TimerId);
        pstEntry->u32TimerId = 0;
    }
    *pstDeposit = pstEntry->stDeposit;
    FreeEntry(pstEntry);
    return BP_OK;
}

uint32_t CORE_DR_GetCount(CORE_DR_S *pstDr)
{
    if (pstDr == nullptr)
        return 0;
    std::lock_guard<std::mutex> lk(pstDr->mtx);
    uint32_t u32Count = 0;
    for (DrEntry *p = pstDr->stHead.pstNext; p != &pstDr->stHead; p = p->pstNext)
        ++u32Count;
    return u32Count;
}

void CORE_DR_Destroy(CORE_DR_S *pstDr)
{
    if (pstDr == nullptr)
        return;
    DrEntry *pstFirst = nullptr;
    {
        std::lock_guard<std::mutex> lk(pstDr->mtx);
        if (pstDr->stHead.pstNext != &pstDr->stHead) {
            pstFirst = pstDr->stHead.pstNext;
            pstDr->stHead.pstPrev->pstNext = nullptr; /* detach as a plain chain */
        }
        pstDr->stHead.pstNext = &pstDr->stHead;
        pstDr->stHead.pstPrev = &pstDr->stHead;
    }
    while (pstFirst != nullptr) {
        DrEntry *pstNext = pstFirst->pstNext;
        if (pstFirst->u32TimerId != 0)
            (void)BP_TMR_Unregist(pstDr->hOwner, pstFirst->u32TimerId);
        FreeEntry(pstFirst);
        pstFirst = pstNext;
    }
    if (pstDr->pvGenArg != nullptr)
        BP_MEM_FreeEx(&pstDr->pvGenArg, __FILE__, __LINE__);
    pstDr->~CORE_DR_S();
    BP_MEM_FreeEx(&pstDr, __FILE__, __LINE__);
}
