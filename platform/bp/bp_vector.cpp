/* Vectors and lists over tracked memory of the owning module. */
#include "platform/bp/bp_vector.h"

#include <cstring>

#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_sys.h"

// Keeps caller-owned pointers in a growable slot array or in a list linked at its head, with every
// block charged to the module id taken from the handle at creation. BP_VectorSet picks a position
// and leaves the store to BP_VectorSetIndex, which grows the array through VectorReserve. In a
// vector, u32Count is one past the highest position in use, and the slots from there up to
// u32Alloc stay null; the functions rely on that when they open gaps or append.
struct BP_VECTOR_S {
    uint32_t u32Owner;
    uint32_t u32Capacity; /* 0: no limit */
    uint32_t u32Count;
    uint32_t u32Alloc;
    void **ppvSlots;
};

struct BP_SLIST_NODE_S {
    BP_SLIST_NODE_S *pstNext;
    void *pvData;
};

struct BP_SLIST_S {
    uint32_t u32Owner;
    uint32_t u32Count;
    BP_SLIST_NODE_S *pstHead;
};

namespace {

// Works on a fresh zeroed array and frees the old one only after the copy, so a failed allocation
// leaves the vector as it was. With 8 slots allocated and 20 needed, the size goes to 16 and then
// 32; a capacity of 20 cuts that back to 20.
bool VectorReserve(BP_VECTOR_S *pstVec, uint32_t u32Need)
{
    if (u32Need <= pstVec->u32Alloc)
        return true;
    uint32_t u32New = pstVec->u32Alloc == 0 ? 8 : pstVec->u32Alloc * 2;
    while (u32New < u32Need)
        u32New *= 2;
    // The cut cannot fall below u32Need, because BP_VectorSetIndex refuses positions beyond the
    // capacity before it calls here.
    if (pstVec->u32Capacity != 0 && u32New > pstVec->u32Capacity)
        u32New = pstVec->u32Capacity;
    auto **ppvNew = static_cast<void **>(
        BP_MEM_CallocEx(pstVec->u32Owner, u32New, sizeof(void *), __FILE__, __LINE__));
    if (ppvNew == nullptr)
        return false;
    if (pstVec->ppvSlots != nullptr)
        memcpy(ppvNew, pstVec->ppvSlots, pstVec->u32Count * sizeof(void *));
    BP_MEM_FreeEx(&pstVec->ppvSlots, __FILE__, __LINE__);
    pstVec->ppvSlots = ppvNew;
    pstVec->u32Alloc = u32New;
    return true;
}

} // namespace

BP_VECTOR_S *BP_VectorInit(uint32_t hMod, uint32_t u32Capacity)
{
    uint32_t u32Owner = BP_ModIdOfHandle(hMod);
    auto *pstVec = static_cast<BP_VECTOR_S *>(BP_MEM_CallocEx(u32Owner, 1, sizeof(BP_VECTOR_S), __FILE__, __LINE__));
    if (pstVec == nullptr)
        return nullptr;
    pstVec->u32Owner = u32Owner;
    pstVec->u32Capacity = u32Capacity;
    return pstVec;
}

uint32_t BP_VectorSet(BP_VECTOR_S *pstVec, void *pvData)
{
    if (pstVec == nullptr)
        return BP_E_NULL;
    /* A slot emptied by BP_VectorUnsetByData is taken again: a vector that
     * only appended would run out after u32Capacity sets, however few
     * elements it holds. */
    uint32_t u32Index = 0;
    // The count is tested first because ppvSlots is null until the first set. With slots A, empty,
    // C the scan stops at 1; without a hole it ends at u32Count, which makes the set an append.
    while (u32Index < pstVec->u32Count && pstVec->ppvSlots[u32Index] != nullptr)
        u32Index++;
    return BP_VectorSetIndex(pstVec, u32Index, pvData);
}

uint32_t BP_VectorSetIndex(BP_VECTOR_S *pstVec, uint32_t u32Index, void *pvData)
{
    if (pstVec == nullptr)
        return BP_E_NULL;
    // UINT32_MAX is refused even without a limit, since u32Index + 1 would wrap to 0 and nothing
    // would be reserved. With capacity 4, position 3 is the last one accepted.
    if (u32Index == UINT32_MAX || (pstVec->u32Capacity != 0 && u32Index >= pstVec->u32Capacity))
        return BP_E_NOMEM;
    if (!VectorReserve(pstVec, u32Index + 1))
        return BP_E_NOMEM;
    pstVec->ppvSlots[u32Index] = pvData;
    // Filling a lower slot leaves the count alone. Position 5 in an empty vector makes it 6, with
    // 0 to 4 reading as null.
    if (u32Index >= pstVec->u32Count)
        pstVec->u32Count = u32Index + 1;
    return BP_OK;
}

void *BP_VectorLookupIndex(uint32_t, const BP_VECTOR_S *pstVec, uint32_t u32Index)
{
    if (pstVec == nullptr || u32Index >= pstVec->u32Count)
        return nullptr;
    return pstVec->ppvSlots[u32Index];
}

uint32_t BP_VectorCount(const BP_VECTOR_S *pstVec)
{
    return pstVec == nullptr ? 0 : pstVec->u32Count;
}

// Compares pointer values, not what they point to. Other elements keep their positions, so indexes
// held elsewhere stay valid; removing C from A, empty, C takes the count from 3 to 1.
uint32_t BP_VectorUnsetByData(BP_VECTOR_S *pstVec, const void *pvData)
{
    if (pstVec == nullptr)
        return BP_E_NULL;
    for (uint32_t i = 0; i < pstVec->u32Count; i++) {
        if (pstVec->ppvSlots[i] == pvData) {
            pstVec->ppvSlots[i] = nullptr;
            /* Empty slots at the end are no positions any more. */
            while (pstVec->u32Count > 0 && pstVec->ppvSlots[pstVec->u32Count - 1] == nullptr)
                pstVec->u32Count--;
            return BP_OK;
        }
    }
    return BP_E_NOTFOUND;
}

void BP_VectorUnsetAll(BP_VECTOR_S *pstVec)
{
    if (pstVec == nullptr)
        return;
    if (pstVec->ppvSlots != nullptr)
        memset(pstVec->ppvSlots, 0, pstVec->u32Alloc * sizeof(void *));
    pstVec->u32Count = 0;
}

void BP_VectorFree(BP_VECTOR_S **ppstVec)
{
    if (ppstVec == nullptr || *ppstVec == nullptr)
        return;
    // The slot array goes first, as its address is held only in the header freed next.
    BP_MEM_FreeEx(&(*ppstVec)->ppvSlots, __FILE__, __LINE__);
    BP_MEM_FreeEx(ppstVec, __FILE__, __LINE__);
}

BP_SLIST_S *BP_SListNew(uint32_t hMod)
{
    uint32_t u32Owner = BP_ModIdOfHandle(hMod);
    auto *pstList = static_cast<BP_SLIST_S *>(BP_MEM_CallocEx(u32Owner, 1, sizeof(BP_SLIST_S), __FILE__, __LINE__));
    if (pstList != nullptr)
        pstList->u32Owner = u32Owner;
    return pstList;
}

uint32_t BP_SListNodeAdd(BP_SLIST_S *pstList, void *pvData)
{
    if (pstList == nullptr)
        return BP_E_NULL;
    // The node is allocated before any link changes, so running out of memory leaves the list
    // intact.
    auto *pstNode = static_cast<BP_SLIST_NODE_S *>(
        BP_MEM_CallocEx(pstList->u32Owner, 1, sizeof(BP_SLIST_NODE_S), __FILE__, __LINE__));
    if (pstNode == nullptr)
        return BP_E_NOMEM;
    pstNode->pvData = pvData;
    pstNode->pstNext = pstList->pstHead;
    pstList->pstHead = pstNode;
    pstList->u32Count++;
    return BP_OK;
}

uint32_t BP_SListNodeDelete(BP_SLIST_S *pstList, const void *pvData)
{
    if (pstList == nullptr)
        return BP_E_NULL;
    // ppstLink addresses the link that leads to the current node, either pstHead or a pstNext, so
    // removing the first node needs no special case.
    for (BP_SLIST_NODE_S **ppstLink = &pstList->pstHead; *ppstLink != nullptr; ppstLink = &(*ppstLink)->pstNext) {
        if ((*ppstLink)->pvData != pvData)
            continue;
        BP_SLIST_NODE_S *pstNode = *ppstLink;
        *ppstLink = pstNode->pstNext;
        BP_MEM_FreeEx(&pstNode, __FILE__, __LINE__);
        pstList->u32Count--;
        return BP_OK;
    }
    return BP_E_NOTFOUND;
}

void BP_SListForEach(const BP_SLIST_S *pstList, BP_SLIST_EACH_PF pfnEach, void *pvArg)
{
    if (pstList == nullptr || pfnEach == nullptr)
        return;
    // pstNext is read after the callback returns, so a callback must not delete the node of the
    // element it was given.
    for (const BP_SLIST_NODE_S *pstNode = pstList->pstHead; pstNode != nullptr; pstNode = pstNode->pstNext) {
        if (!pfnEach(pstNode->pvData, pvArg))
            return;
    }
}

uint32_t BP_SListCount(const BP_SLIST_S *pstList)
{
    return pstList == nullptr ? 0 : pstList->u32Count;
}

void BP_SListFree(BP_SLIST_S **ppstList)
{
    if (ppstList == nullptr || *ppstList == nullptr)
        return;
    BP_SLIST_NODE_S *pstNode = (*ppstList)->pstHead;
    while (pstNode != nullptr) {
        // The successor is saved first because the node can't be read once it is freed.
        BP_SLIST_NODE_S *pstNext = pstNode->pstNext;
        BP_MEM_FreeEx(&pstNode, __FILE__, __LINE__);
        pstNode = pstNext;
    }
    BP_MEM_FreeEx(ppstList, __FILE__, __LINE__);
}
