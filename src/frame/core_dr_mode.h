/*
 * The parked-request store (deposit / retrieve). A module that must ask a
 * camera before it can answer a client parks the client's request here and
 * gets a warrant ID, which it sends as the sequence number of its inner
 * request; the answer carries the same number and finds the parked request
 * with CORE_DR_Retrieve. An entry not retrieved within the keep time is
 * handed to the owner's time-out callback with status 114, exactly once.
 *
 * Memory of a store and its entries is allocated under the owner's module
 * handle; keep-time timers are platform timers of the owner, so the time-out
 * callback runs in the owner's dispatcher context.
 *
 * Every entry leaves the store exactly once: by CORE_DR_Retrieve or by its
 * time-out, never both, even when an answer and the time-out race on two
 * threads. The store's lock is never held while a platform timer is
 * unregistered or while the owner's time-out callback runs, so that
 * callback may itself deposit or retrieve. The key compare and the warrant
 * generator run under the lock: they must not call the store.
 */
#ifndef NVR_FRAME_CORE_DR_MODE_H
#define NVR_FRAME_CORE_DR_MODE_H

#include <cstdint>

#define CORE_ERR_DR_NOT_FOUND 50218u /* no entry has this warrant ID */
#define CORE_ERR_DR_EXIST 50225u     /* an equal key is parked already */

/* The parked context, copied in and out unchanged: the key (0: never
 * compared for duplicates) and the owner's object (its proxy). */
struct CORE_DR_DEPOSIT_S {
    uint32_t u32Key;
    void *pvObj;
};

/* Called with (owner's handle, 114, the expiring entry's deposit); the
 * deposit is valid during the call only. */
typedef void (*CORE_DR_TIMEOUT_PF)(uint32_t hOwner, uint32_t u32Code, CORE_DR_DEPOSIT_S *pstDeposit);
/* Returns the next warrant ID; gets the store's copy of the argument block. */
typedef uint32_t (*CORE_DR_WARRANT_PF)(void *pvArg);
/* 0 when the two keys are equal. */
typedef uint32_t (*CORE_DR_KEYCMP_PF)(uint32_t u32NewKey, uint32_t u32ParkedKey, uint32_t u32CmpArg);

struct CORE_DR_S;

/* A new empty store of the owner, nullptr when memory runs out. */
CORE_DR_S *CORE_DR_Init(uint32_t hOwner);
/* Copies u32Len bytes of the argument block; a second registration
 * replaces the first. 0, 101 (store or argument missing), 104. */
uint32_t CORE_DR_RegWarrantID(CORE_DR_S *pstDr, CORE_DR_WARRANT_PF pfnGen, const void *pvArg, uint32_t u32Len);
/* A NULL store is ignored. A keep time of 0 parks entries without timer
 * (they stay until retrieved). */
void CORE_DR_RegKeyCmp(CORE_DR_S *pstDr, CORE_DR_KEYCMP_PF pfnCmp, uint32_t u32CmpArg);
void CORE_DR_RegTimeout(CORE_DR_S *pstDr, CORE_DR_TIMEOUT_PF pfnTimeout, uint32_t u32KeepMs);

/* Parks a copy of the deposit: 0 and the warrant ID (0 without generator),
 * 101 for a missing argument, CORE_ERR_DR_EXIST, 104. A failed deposit
 * leaves the store unchanged. */
uint32_t CORE_DR_Deposit(CORE_DR_S *pstDr, const CORE_DR_DEPOSIT_S *pstDeposit, uint32_t *pu32WarrantID);
/* Takes the newest entry with that warrant ID out, cancels its timer and
 * returns its deposit: 0, 101, CORE_ERR_DR_NOT_FOUND (answered already, or
 * expired). Must not be called from the owner's time-out callback for the
 * entry being timed out (it is gone already: 50218). */
uint32_t CORE_DR_Retrieve(CORE_DR_S *pstDr, uint32_t u32WarrantID, CORE_DR_DEPOSIT_S *pstDeposit);

/* Entries parked now (0 for NULL). */
uint32_t CORE_DR_GetCount(CORE_DR_S *pstDr);
/* Cancels every entry's timer without calling the time-out callback,
 * frees the entries (their objects stay the caller's) and the store. For
 * a module that goes away and for tests; NULL is ignored. No other call on
 * the store may run or follow. */
void CORE_DR_Destroy(CORE_DR_S *pstDr);

#endif
