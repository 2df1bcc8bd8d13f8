/*
 * Text helpers shared by the modules: character-set conversion between GBK,
 * UTF-8 and UCS-2, cutting UTF-8 at a character boundary, Base64, PackBits, MD5
 * digests as text, the HTTP digest computations of RFC 2617 (RTSP server,
 * user module, GB/T 28181 adapter), the nonce of digest challenges and the
 * program's two password scramblers.
 *
 * Every function may be called from any thread. None keeps state except
 * the nonce counter (atomic). Allocations are charged to module id 0.
 */
#ifndef NVR_FRAME_CORE_TEXT_H
#define NVR_FRAME_CORE_TEXT_H

#include <cstddef>
#include <cstdint>

/* ---- Character sets ----
 * Each converts u32InLen bytes of pszIn into pszOut of u32OutSize bytes
 * once. Result 1 when the converter could be opened and the arguments were
 * given, whatever the conversion itself did (a partial conversion leaves the
 * output as far as it got); 0 otherwise: a missing pointer is logged with
 * code 101, a zero length or size with 102, and nothing is converted.
 * When room is left after the converted bytes a terminator is written (one
 * NUL byte for GBK and UTF-8, two for UCS-2); a completely filled output
 * has none. UCS-2 is big-endian without a byte-order mark. */
uint32_t CORE_GB2312_2_UTF8(const char *pszIn, uint32_t u32InLen, uint32_t u32OutSize, char *pszOut);
uint32_t CORE_UTF8_2_GB2312(const char *pszIn, uint32_t u32InLen, uint32_t u32OutSize, char *pszOut);
uint32_t CORE_GB2312_2_UCS2(const char *pszIn, uint32_t u32InLen, uint32_t u32OutSize, char *pszOut);
uint32_t CORE_UTF8_2_UCS2(const char *pszIn, uint32_t u32InLen, uint32_t u32OutSize, char *pszOut);

/* ---- Text ---- */

/* Callers pass u32Len = min(strlen, field size - 1) before copying the text
 * into a field: when the character that straddles byte u32Len would not end
 * within the first u32Len bytes, its lead byte is replaced by NUL, so the
 * copy never ends in a broken character. Nothing for nullptr or 0. */
void CORE_TruncateUTF8(uint32_t u32Len, char *pszText);
/* Whether the bytes are well-formed UTF-8 (RFC 3629: no overlong forms,
 * surrogates or code points above U+10FFFF). The XML reader takes a
 * byte-order mark inside a text for a switch to UTF-16 and then reads two
 * bytes at a time past the end of an odd remainder: peer text goes to it
 * only when this holds. */
bool CORE_IsUtf8(const char *pc, size_t ulLen);
/* How many of the first u32Len characters (stopping at the NUL) equal c. */
uint32_t CORE_CountChar(const char *pszText, char c, uint32_t u32Len);
/* First occurrence of the pattern, or nullptr when either is empty (or
 * nullptr) or the pattern is longer than the text. */
const char *CORE_StrStr(const char *pszText, const char *pszPattern);
/* 1 on a host that stores the most significant byte first, else 0. */
uint32_t CORE_IsBigEndian();

/* ---- Base64 (RFC 4648, '+' '/', '=' padding) ---- */

/* Output size needed for u32Len bytes, terminator included. */
#define CORE_BASE64_ENC_SIZE(u32Len) ((((u32Len) + 2u) / 3u) * 4u + 1u)
/* Writes CORE_BASE64_ENC_SIZE(u32Len) characters (the NUL included) into
 * pszOut, which the caller sizes so. 0, or 101 for a missing pointer
 * (pu8Data may be nullptr only with length 0). */
uint32_t CORE_Base64Encode(const uint8_t *pu8Data, uint32_t u32Len, char *pszOut);
/* Decodes 4 characters at a time until the NUL; '=' in the third place
 * ends the data after one byte of that group, in the fourth after two; a
 * character outside the alphabet counts as 63 (no validation); a trailing
 * group of 2 or 3 characters counts as padded. *pu32Count is the capacity
 * on input and the bytes decoded on output. 0; 101 for a missing pointer;
 * 102 when the text would decode to more than the capacity (the output
 * then holds the first capacity bytes, *pu32Count = capacity). */
uint32_t CORE_Base64Decode(const char *pszText, uint8_t *pu8Out, uint32_t *pu32Count);

/* ---- PackBits (TIFF 6.0) ----
 * Runs of three or more equal bytes as one repeat packet, the rest as
 * literal packets of at most 128 bytes. Writes at most u32OutSize bytes:
 * 0 with *pu32OutLen the packed length; 102 (nothing written past the
 * output) when it does not fit or an argument is missing. The worst case
 * needs u32InLen + (u32InLen + 127) / 128 bytes. */
uint32_t CORE_PackBits(const uint8_t *pu8In, uint32_t u32InLen, uint8_t *pu8Out, uint32_t u32OutSize,
                       uint32_t *pu32OutLen);

/* ---- Digests (RFC 2617) ---- */

#define CORE_HASH_LEN 16u
#define CORE_HASHHEX_LEN 32u
typedef char CORE_HASHHEX[CORE_HASHHEX_LEN + 1];

/* 32 lower-case hexadecimal characters and a NUL. Nothing for nullptr. */
void CORE_DigestToHex(const uint8_t *pu8Digest, char *pszHex);
/* MD5 of u32Len bytes as 32 lower-case hexadecimal characters, no NUL
 * (pszOut holds at least 32). 0, 101 for a missing pointer, 100 when the
 * hash failed. */
uint32_t CORE_MD5HexStr(const void *pData, uint32_t u32Len, char *pszOut);
/* HA1 = hex MD5 of user ":" realm ":" password; a part not given is left
 * out with its separator. Every caller passes the algorithm "MD5"; the
 * algorithm, nonce and client nonce are accepted for the RFC's signature
 * and not used. 0, 101 for a missing output, 102 when the text does not
 * fit the work buffer. */
uint32_t CORE_DigestCalcHA1(const char *pszAlg, const char *pszUserName, const char *pszRealm,
                            const char *pszPassword, const char *pszNonce, const char *pszCNonce,
                            CORE_HASHHEX szHA1);
/* HA2 = hex MD5 of method ":" URI (":" entity hash appended for qop
 * "auth-int"); response = hex MD5 of HA1 ":" nonce ":" nc ":" cnonce ":"
 * qop ":" HA2 for qop "auth" or "auth-int", else of HA1 ":" nonce ":" HA2.
 * Parts not given are left out with their separator. 0; 101 for a missing
 * HA1 or output; 104 when the work buffer cannot be had; 102 when a text
 * does not fit its work buffer (3048 bytes for method and URI, 256 for the
 * hashed text): no digest of a cut text is ever produced. */
uint32_t CORE_DigestCalcResponse(const CORE_HASHHEX szHA1, const char *pszNonce, const char *pszNonceCount,
                                 const char *pszCNonce, const char *pszQop, const char *pszMethod,
                                 const char *pszDigestUri, const CORE_HASHHEX szHEntity, CORE_HASHHEX szResponse);

/* A digest-authentication context's work buffer (2048 bytes, module id 0). */
#define CORE_AUTH_WORK_LEN 2048u
struct CORE_AUTH_DIGEST_S {
    char *pszWork;      /* owned; freed by CORE_AuthDigestDeInit */
    uint32_t u32WorkLen;
};
/* Gives the context a zeroed buffer. 0, 101 for nullptr, 104 without
 * memory ("Failed to malloc."). */
uint32_t CORE_AuthDigestInit(CORE_AUTH_DIGEST_S *pstCtx);
/* Frees the buffer when present; nullptr is ignored. */
void CORE_AuthDigestDeInit(CORE_AUTH_DIGEST_S *pstCtx);

/* Nonce of a digest challenge: "%8.8x%4.4hx%8.8x" of the platform time in
 * seconds, a 16-bit counter shared by all threads (value before its
 * increment) and 32 bits from getrandom(); 20 characters, bounded by
 * u32Size (21 holds it whole). 0, 101 for nullptr, 100 when no random bytes
 * could be had. */
uint32_t CORE_CreateNonce(uint32_t u32Size, char *pszOut);

/* ---- Password scramblers ----
 * Obfuscation of the program's own, not encryption: anyone with these
 * constants reverses it. */

/* Camera password in the address-change request: byte b becomes
 * ((b + 1) ^ CORE_CIPHER_EXP mod 257) - 1 written as two lower-case
 * hexadecimal digits; decoding uses CORE_CIPHER_INV_EXP the same way. An
 * empty password is CORE_CIPHER_EMPTY_MARK itself. */
#define CORE_CIPHER_EXP 5u
#define CORE_CIPHER_INV_EXP 205u
#define CORE_CIPHER_MOD 257u
#define CORE_CIPHER_EMPTY_MARK "EmptyPasswd#" /* 12 characters, never hexadecimal */
/* Writes 2 x u32Len characters and a NUL (13 bytes for the marker). 0; 102
 * for a missing pointer or an output of fewer than 2 x u32Len + 1 bytes (of
 * 12 or fewer for an empty password). */
uint32_t CORE_Text2Cipher(const char *pszText, uint32_t u32Len, uint32_t u32OutSize, char *pszOut);

/* Stored user passwords: character c becomes c ^ CORE_PWD_EXP mod
 * CORE_PWD_MOD; the inverse exponent gives it back. */
#define CORE_PWD_EXP 17u
#define CORE_PWD_INV_EXP 180017u
#define CORE_PWD_MOD 1022117u
/* One value per character up to the NUL or u32Len characters, into
 * pu32Out of u32Count values cleared first. 0; 101 for a missing pointer;
 * 112 when u32Count is below u32Len. */
uint32_t CORE_PwdScramble(const char *pszText, uint32_t u32Len, uint32_t u32Count, uint32_t *pu32Out);
/* One character per value until a value 0 or u32Count values, into pszOut
 * of u32Size bytes cleared first (terminated unless all u32Size bytes hold
 * characters). 0; 101 for a missing pointer; 112 when u32Size is below
 * u32Count or a value is no scrambled character. */
uint32_t CORE_PwdUnscramble(const uint32_t *pu32Vals, uint32_t u32Count, uint32_t u32Size, char *pszOut);
/* base ^ exponent mod modulus (square and multiply, each product reduced
 * in 128-bit arithmetic, so any modulus works). 0 for modulus 0. */
uint64_t CORE_ModPow(uint64_t u64Base, uint64_t u64Exp, uint64_t u64Mod);

#endif
