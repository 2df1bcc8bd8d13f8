/*
 * An owned set of copied items: the configuration and analytics modules
 * collect here the camera answers that belong to one parked client request
 * before they answer it. Items come out newest first (last in, first out).
 *
 * A set and its items are allocated under the owner's module handle. A set
 * has no lock: it belongs to one module and is used in its context.
 */
#ifndef NVR_FRAME_CORE_SET_H
#define NVR_FRAME_CORE_SET_H

#include <cstdint>

struct CORE_SET_S;

/* A new empty set, nullptr when memory runs out. */
CORE_SET_S *CORE_SET_Create(uint32_t hOwnerMod);
/* Adds a copy of u32Len bytes at the front. Nothing happens for a NULL set
 * or data or when memory runs out. */
void CORE_SET_Add(CORE_SET_S *pstSet, uint32_t u32Len, const void *pvData);
/* Number of items; 0 for NULL. */
uint32_t CORE_SET_GetCount(const CORE_SET_S *pstSet);
/* True for a NULL or empty set. */
bool CORE_SET_IsEmpty(const CORE_SET_S *pstSet);
/* Writes the data pointers of at most u32Num items, newest first, and
 * returns how many it wrote (0 for a NULL set or array). The data stays
 * the set's: valid until the item is popped or the set destroyed. */
uint32_t CORE_SET_GetItems(const CORE_SET_S *pstSet, uint32_t u32Num, void **ppvItems);
/* Length of the newest item's data; 0 for a NULL or empty set. */
uint32_t CORE_SET_FrontLen(const CORE_SET_S *pstSet);
/* Copies u32Len bytes of the newest item to the output and removes the
 * item. 0; 101 for a NULL output; 112 for a NULL or empty set; 102 when
 * u32Len is above the item's length (the item stays, the output is
 * untouched). A shorter u32Len copies a prefix. */
uint32_t CORE_SET_PopFront(CORE_SET_S *pstSet, uint32_t u32Len, void *pvOut);
/* Frees every item and the set; NULL is ignored. */
void CORE_SET_Destroy(CORE_SET_S *pstSet);

#endif
