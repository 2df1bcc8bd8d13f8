/*
 * MD5 (RFC 1321) for the digest computations of the process: HTTP digest
 * authentication, password checks and service signatures. MD5 is kept for
 * the protocols that require it; it is not used to protect anything new.
 *
 * Stateless and thread-safe.
 */
#ifndef NVR_PLATFORM_BP_BP_MD5_H
#define NVR_PLATFORM_BP_BP_MD5_H

#include <cstdint>

#define BP_MD5_DIGEST_LEN 16u
/* 32 lower-case hexadecimal characters and a NUL. */
#define BP_MD5_HEX_SIZE 33u

/* Digest of u32Len bytes at pData into au8Digest (16 bytes). pData may be
 * nullptr only when u32Len is 0. 0, 101 for a missing argument, 100 when
 * the hash could not be computed. */
uint32_t BP_MD5_Calc(const void *pData, uint32_t u32Len, uint8_t *pu8Digest);

/* The same digest written as text: 32 lower-case hexadecimal characters and
 * a NUL into pszHex of u32Size bytes. 0, 101, 100, or 102 when u32Size is
 * below BP_MD5_HEX_SIZE (nothing written). */
uint32_t BP_MD5Extend(const void *pData, uint32_t u32Len, char *pszHex, uint32_t u32Size);

#endif
