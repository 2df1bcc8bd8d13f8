/*
 * The item set: a circular list with a head; each item and its copy of the
 * data are one allocation. The item records its length so that a pop can
 * refuse to read past it.
 */
#include "src/frame/core_set.h"

#include <cstring>

#include "platform/bp/bp.h"

/* The item type is a member: a type with linkage keeps no field of a
 * file-local type. */
struct CORE_SET_S {
    struct SetItem {
        SetItem *pstNext;
        SetItem *pstPrev;
        void *pvData;     /* points just behind the item */
        uint32_t u32Len;
    };

    // Sentinel of the ring, never an item: walks stop when they reach its address, and its pvData
    // and u32Len are not used.
    SetItem stHead; /* links only */
    uint32_t u32Count;
    uint32_t hOwnerMod;
};

namespace {

using SetItem = CORE_SET_S::SetItem;

const uintptr_t kSetPoisonNext = 0x00100100u;
const uintptr_t kSetPoisonPrev = 0x00200200u;

// The item must be a linked one, never the head. Only this function's copy of the pointer is
// passed to the free, so a caller's own pointer is stale afterwards.
void UnlinkAndFree(CORE_SET_S *pstSet, SetItem *pstItem)
{
    // The neighbours are joined first, because the item's own links are overwritten next.
    pstItem->pstPrev->pstNext = pstItem->pstNext;
    pstItem->pstNext->pstPrev = pstItem->pstPrev;
    pstItem->pstNext = reinterpret_cast<SetItem *>(kSetPoisonNext);
    pstItem->pstPrev = reinterpret_cast<SetItem *>(kSetPoisonPrev);
    // Keeps the unsigned count from wrapping below 0.
    if (pstSet->u32Count > 0)
        --pstSet->u32Count;
    BP_MEM_FreeEx(&pstItem, __FILE__, __LINE__);
}

} // namespace

CORE_SET_S *CORE_SET_Create(uint32_t hOwnerMod)
{
    auto *pstSet = static_cast<CORE_SET_S *>(BP_MEM_CallocEx(hOwnerMod, 1, sizeof(CORE_SET_S), __FILE__, __LINE__));
    if (pstSet == nullptr)
        return nullptr;
    // A head linked to itself is the empty state, so adding and unlinking need no null-link cases.
    pstSet->stHead.pstNext = &pstSet->stHead;
    pstSet->stHead.pstPrev = &pstSet->stHead;
    pstSet->u32Count = 0;
    pstSet->hOwnerMod = hOwnerMod;
    return pstSet;
}

void CORE_SET_Add(CORE_SET_S *pstSet, uint32_t u32Len, const void *pvData)
{
    if (pstSet == nullptr || pvData == nullptr)
        return;
    size_t ulSize = sizeof(SetItem) + u32Len;
    auto *pstItem = static_cast<SetItem *>(BP_MEM_MallocEx(pstSet->hOwnerMod, ulSize, __FILE__, __LINE__));
    if (pstItem == nullptr)
        return;
    pstItem->pvData = reinterpret_cast<uint8_t *>(pstItem) + sizeof(SetItem);
    pstItem->u32Len = u32Len;
    memcpy(pstItem->pvData, pvData, u32Len);
    // The old first item is reached through the head, so the head's pstNext changes last. Adding
    // A, then B, gives head, B, A, head.
    pstItem->pstNext = pstSet->stHead.pstNext;
    pstItem->pstPrev = &pstSet->stHead;
    pstSet->stHead.pstNext->pstPrev = pstItem;
    pstSet->stHead.pstNext = pstItem;
    ++pstSet->u32Count;
}

uint32_t CORE_SET_GetCount(const CORE_SET_S *pstSet) { return pstSet == nullptr ? 0 : pstSet->u32Count; }

bool CORE_SET_IsEmpty(const CORE_SET_S *pstSet) { return pstSet == nullptr || pstSet->u32Count == 0; }

uint32_t CORE_SET_GetItems(const CORE_SET_S *pstSet, uint32_t u32Num, void **ppvItems)
{
    if (pstSet == nullptr || ppvItems == nullptr)
        return 0;
    uint32_t u32Done = 0;
    for (const SetItem *p = pstSet->stHead.pstNext; p != &pstSet->stHead && u32Done < u32Num; p = p->pstNext)
        ppvItems[u32Done++] = p->pvData;
    return u32Done;
}

uint32_t CORE_SET_FrontLen(const CORE_SET_S *pstSet)
{
    if (CORE_SET_IsEmpty(pstSet))
        return 0;
    // An item added with length 0 also gives 0, so use the count to tell whether the set is empty.
    return pstSet->stHead.pstNext->u32Len;
}

uint32_t CORE_SET_PopFront(CORE_SET_S *pstSet, uint32_t u32Len, void *pvOut)
{
    if (pvOut == nullptr)
        return BP_E_NULL;
    if (pstSet == nullptr || pstSet->stHead.pstNext == &pstSet->stHead)
        return BP_E_GENERAL;
    SetItem *pstItem = pstSet->stHead.pstNext;
    // Tested before anything changes. With an 8-byte item, asking for 12 is refused, while asking
    // for 4 copies 4 and discards the rest with the item.
    if (u32Len > pstItem->u32Len)
        return BP_E_PARAM;
    // The data lies in the item's own allocation, so it is copied out before the free.
    memcpy(pvOut, pstItem->pvData, u32Len);
    UnlinkAndFree(pstSet, pstItem);
    return BP_OK;
}

void CORE_SET_Destroy(CORE_SET_S *pstSet)
{
    if (pstSet == nullptr)
        return;
    // The head's link is read afresh each pass, since the item just freed can't supply its
    // successor.
    while (pstSet->stHead.pstNext != &pstSet->stHead)
        UnlinkAndFree(pstSet, pstSet->stHead.pstNext);
    BP_MEM_FreeEx(&pstSet, __FILE__, __LINE__);
}
