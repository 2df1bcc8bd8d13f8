/*
 * Vectors and singly linked lists of the base platform: containers of
 * pointers whose elements belong to the caller (freeing a container never
 * frees an element). Each container is owned by one module (its handle
 * names the owner for the memory statistics) and has no lock of its own:
 * the owner serialises access, as with every module table.
 */
#ifndef NVR_PLATFORM_BP_VECTOR_H
#define NVR_PLATFORM_BP_VECTOR_H

#include "platform/bp/bp_types.h"

struct BP_VECTOR_S;
struct BP_SLIST_S;

/* A vector of at most u32Capacity element pointers (0: no limit).
 * nullptr when out of memory. */
BP_VECTOR_S *BP_VectorInit(uint32_t hMod, uint32_t u32Capacity);
/* Puts pvData into the first empty slot, else appends; 0, 101 (none),
 * 104 (full). */
uint32_t BP_VectorSet(BP_VECTOR_S *pstVec, void *pvData);
/* Puts pvData at position u32Index (from 0), growing the vector with empty
 * slots up to it; 0, 101, 104 (beyond the capacity). */
uint32_t BP_VectorSetIndex(BP_VECTOR_S *pstVec, uint32_t u32Index, void *pvData);
/* The element at a position, nullptr when none or out of range. */
void *BP_VectorLookupIndex(uint32_t hMod, const BP_VECTOR_S *pstVec, uint32_t u32Index);
/* Number of positions up to the last element (empty slots before it
 * included). */
uint32_t BP_VectorCount(const BP_VECTOR_S *pstVec);
/* Empties the first slot that holds pvData (it is reused by the next
 * BP_VectorSet); 0, or 108 when absent. */
uint32_t BP_VectorUnsetByData(BP_VECTOR_S *pstVec, const void *pvData);
/* Empties every slot (the vector keeps its capacity). */
void BP_VectorUnsetAll(BP_VECTOR_S *pstVec);
/* Frees the vector (not its elements); *ppstVec becomes nullptr. */
void BP_VectorFree(BP_VECTOR_S **ppstVec);

/* A singly linked list, newest first. nullptr when out of memory. */
BP_SLIST_S *BP_SListNew(uint32_t hMod);
/* Adds pvData at the head; 0, 101, 104. */
uint32_t BP_SListNodeAdd(BP_SLIST_S *pstList, void *pvData);
/* Removes the first node holding pvData; 0, or 108 when absent. */
uint32_t BP_SListNodeDelete(BP_SLIST_S *pstList, const void *pvData);
/* Calls pfnEach for every element from the head; stops when it returns
 * false. */
typedef bool (*BP_SLIST_EACH_PF)(void *pvData, void *pvArg);
void BP_SListForEach(const BP_SLIST_S *pstList, BP_SLIST_EACH_PF pfnEach, void *pvArg);
uint32_t BP_SListCount(const BP_SLIST_S *pstList);
/* Frees the list and its nodes (not the elements). */
void BP_SListFree(BP_SLIST_S **ppstList);

#endif
