/*
 * Threads, tracked memory, abilities, stack dumps, descriptor limit and
 * bounded text helpers.
 */
#ifndef NVR_PLATFORM_BP_SYS_H
#define NVR_PLATFORM_BP_SYS_H

#include <cstdarg>

#include "platform/bp/bp_types.h"

/* Starts a detached thread. 0 or 100. */
uint32_t BP_thr_create(void *(*pfnThread)(void *), void *pArg);

/* Tracked memory: per-owner byte and block counts, printed by the "coresys"
 * maintenance command "mem". Blocks are zeroed by CallocEx only. A few freed
 * large blocks are kept for the next request of the same size (messages of
 * 256 KiB come and go by the thousand); they count for nobody meanwhile. */
void *BP_MEM_MallocEx(uint32_t u32Owner, size_t ulSize, const char *pszFile, int s32Line);
void *BP_MEM_CallocEx(uint32_t u32Owner, size_t ulNum, size_t ulSize, const char *pszFile, int s32Line);
/* ppvPtr is the address of the pointer; it is set to nullptr. */
void BP_MEM_FreeEx(void *ppvPtr, const char *pszFile, int s32Line);
/* Bytes and blocks currently held by an owner (tests, maintenance). */
size_t BP_MEM_OwnerBytes(uint32_t u32Owner);
size_t BP_MEM_OwnerBlocks(uint32_t u32Owner);
/* Calls pfnEach for every owner that holds memory now (the "mem" table).
 * Counts are read without stopping allocators: a snapshot, not a ledger. */
typedef void (*BP_MEM_OWNER_PF)(uint32_t u32Owner, size_t ulBytes, size_t ulBlocks, void *pArg);
void BP_MEM_ForEachOwner(BP_MEM_OWNER_PF pfnEach, void *pArg);

/* Feature abilities. Set succeeds (0) only when the board profile lists the
 * feature; otherwise 113. Get gives 1 or 0 in *pu32Val. */
uint32_t BP_Ability_Set(uint32_t u32Id);
uint32_t BP_Ability_Get(uint32_t u32Id, uint32_t *pu32Val);
/* The core ability block: bit (id % 8) of byte id / 8 set for every ability
 * 0..255 that is set. 0; 102 for none. */
uint32_t BP_Abilities_Get(uint8_t au8Bitmap[32]);
/* Tests: forget every ability that was set. */
void BP_Ability_ResetAll();

/* Installs the stack-dump handler for one signal. */
uint32_t BP_SigSetupDumpStack(int s32Sig);
/* Raises the descriptor limit (soft and, when needed, hard). */
uint32_t BP_SetFDLimit(uint32_t u32Max);

/* Bounded text helpers. BP_snprintf returns the length written, or -1 when
 * the text did not fit (the buffer then holds a NUL-terminated prefix). */
int BP_snprintf(char *pszBuf, size_t ulSize, const char *pszFmt, ...) __attribute__((format(printf, 3, 4)));
/* Copies ulLen bytes (overlap allowed) and returns pDst; nullptr and nothing
 * copied when ulLen exceeds ulDstSize or an argument is none. */
void *BP_memcpy(void *pDst, size_t ulDstSize, const void *pSrc, size_t ulLen);
/* Search within the first ulLen characters of the text (stopping at NUL). */
const char *BP_strnstr(const char *pszHay, const char *pszNeedle, size_t ulLen);
const char *BP_strnchr(const char *pszStr, int s32Ch, size_t ulLen);

/* BP_ADDR_S <-> text. ntop: 0, 101, 102 (bad family) or 104 (buffer). */
uint32_t BP_inet_ntop(const struct BP_ADDR_S *pstAddr, char *pszBuf, size_t ulSize);
/* pton: family 2 or 10; 0, 101 or 102 (*pstAddr untouched on failure). */
uint32_t BP_inet_pton(uint16_t u16Family, const char *pszText, struct BP_ADDR_S *pstAddr);

/* Dotted IPv4 netmask of a prefix length ("255.255.255.0" for 24): 0, 101,
 * 102 (prefix above 32) or 104 (buffer). */
uint32_t BP_GetIpv4NetmaskFromDigit(uint32_t u32Prefix, char *pszBuf, size_t ulSize);
/* Prefix length of a dotted IPv4 netmask text: 0, 101, or 102 when the text
 * is no IPv4 address or its one bits are not contiguous from the top. */
uint32_t BP_GetNetmaskFieldFromIpv4Str(const char *pszMask, uint32_t *pu32Prefix);

#endif
