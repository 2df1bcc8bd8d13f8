/*
 * WS-Security UsernameToken with password digest (the plugin's token: a
 * 20-byte random nonce, Base64Binary), and the exported SHA-1 routines.
 */
#include <openssl/rand.h>

#include <cstring>

#include "platform/sys/sys_clock.h"
#include "src/oag/oag_pub.h"
#include "src/oag/onvif/oag_onvif.h"

// Fills a gSOAP context's WS-Security header with a digest UsernameToken, and separately offers a
// streaming SHA-1 with nonce and digest helpers. The header path leaves hashing to gSOAP's wsse
// plugin; it does not run the SHA-1 code here. A hash lives in the caller's SHA1_CONTEXT_S:
// SHA1Reset comes first, then SHA1Input in as many pieces as needed, then SHA1Result or
// SHA1ResultOut, which pad once and close the context to further input.
uint32_t OAG_Onvif_EncryptHeader(const char *pszUser, const char *pszPasswd, OAG_SOAP_CTX_S *pstCtx)
{
    return OAG_Onvif_EncryptHeaderEx(pszUser, pszPasswd, pstCtx, 0);
}

// An s64Created of 0 means the current system clock; another value becomes the token's creation
// time in seconds.
uint32_t OAG_Onvif_EncryptHeaderEx(const char *pszUser, const char *pszPasswd, OAG_SOAP_CTX_S *pstCtx,
                                   int64_t s64Created)
{
    if (!pszUser || !pszPasswd || !pstCtx) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    time_t tWhen = static_cast<time_t>(s64Created ? s64Created : SYS_ClockRealTimeSec());
    if (soap_wsse_add_UsernameTokenDigest_at(pstCtx, nullptr, pszUser, pszPasswd, tWhen) != SOAP_OK)
        return BP_E_NOMEM;
    // Reads the token back from the header, so success is reported only when the fields checked
    // below are present.
    struct _wsse__UsernameToken *pstToken = soap_wsse_UsernameToken(pstCtx, nullptr);
    if (!pstToken || !pstToken->Nonce || !pstToken->Nonce->__item || !pstToken->Username || !pstToken->wsu__Created ||
        !pstToken->Password || !pstToken->Password->__item || !pstToken->Password->Type) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "UsernameToken incomplete, user:%s.", pszUser);
        return BP_E_GENERAL;
    }
    return 0;
}

/* ------------------------------------------------------------- SHA-1 -- */

namespace {

// n must stay within 1 to 31, since a shift by 32 is undefined; the callers use 1, 5 and 30.
uint32_t Rotl(uint32_t u32V, unsigned n) { return (u32V << n) | (u32V >> (32 - n)); }

} // namespace

void SHA1Reset(SHA1_CONTEXT_S *pstCtx)
{
    pstCtx->u32LengthLow = 0;
    pstCtx->u32LengthHigh = 0;
    pstCtx->s32Index = 0;
    pstCtx->s32Computed = 0;
    pstCtx->s32Corrupted = 0;
    memset(pstCtx->au8Block, 0, sizeof(pstCtx->au8Block));
    pstCtx->au32Hash[0] = 0x67452301;
    pstCtx->au32Hash[1] = 0xEFCDAB89;
    pstCtx->au32Hash[2] = 0x98BADCFE;
    pstCtx->au32Hash[3] = 0x10325476;
    pstCtx->au32Hash[4] = 0xC3D2E1F0;
}

// Needs all 64 bytes of au8Block filled; folds them into au32Hash and rewinds s32Index for the
// next block.
void SHA1ProcessMessageBlock(SHA1_CONTEXT_S *pstCtx)
{
    static const uint32_t kK[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    uint32_t au32W[80];
    // Assembles big-endian words by shifts, so the result does not depend on the host's byte
    // order.
    for (int t = 0; t < 16; t++)
        au32W[t] = (uint32_t(pstCtx->au8Block[t * 4]) << 24) | (uint32_t(pstCtx->au8Block[t * 4 + 1]) << 16) |
                   (uint32_t(pstCtx->au8Block[t * 4 + 2]) << 8) | uint32_t(pstCtx->au8Block[t * 4 + 3]);
    for (int t = 16; t < 80; t++)
        au32W[t] = Rotl(au32W[t - 3] ^ au32W[t - 8] ^ au32W[t - 14] ^ au32W[t - 16], 1);
    uint32_t a = pstCtx->au32Hash[0], b = pstCtx->au32Hash[1], c = pstCtx->au32Hash[2], d = pstCtx->au32Hash[3],
             e = pstCtx->au32Hash[4];
    for (int t = 0; t < 80; t++) {
        uint32_t f;
        if (t < 20)
            f = (b & c) | (~b & d);
        else if (t < 40 || t >= 60)
            f = b ^ c ^ d;
        else
            f = (b & c) | (b & d) | (c & d);
        // Sums wrap modulo 2^32 as SHA-1 requires; t / 20 picks the constant, so round 59 uses
        // kK[2].
        uint32_t u32Tmp = Rotl(a, 5) + f + e + au32W[t] + kK[t / 20];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = u32Tmp;
    }
    pstCtx->au32Hash[0] += a;
    pstCtx->au32Hash[1] += b;
    pstCtx->au32Hash[2] += c;
    pstCtx->au32Hash[3] += d;
    pstCtx->au32Hash[4] += e;
    pstCtx->s32Index = 0;
}

// Non-empty input after the digest is finished marks the context corrupted, and both result calls
// then refuse it.
void SHA1Input(const uint8_t *pu8Data, uint32_t u32Len, SHA1_CONTEXT_S *pstCtx)
{
    if (u32Len == 0 || !pu8Data || !pstCtx)
        return;
    if (pstCtx->s32Computed || pstCtx->s32Corrupted) {
        pstCtx->s32Corrupted = 1;
        return;
    }
    for (uint32_t i = 0; i < u32Len && !pstCtx->s32Corrupted; i++) {
        pstCtx->au8Block[pstCtx->s32Index++] = pu8Data[i];
        pstCtx->u32LengthLow += 8;
        // The length counts bits: after 536870912 bytes the low word wraps to 0 and carries into
        // the high word.
        if (pstCtx->u32LengthLow == 0) {
            pstCtx->u32LengthHigh++;
            if (pstCtx->u32LengthHigh == 0)
                pstCtx->s32Corrupted = 1;
        }
        if (pstCtx->s32Index == 64)
            SHA1ProcessMessageBlock(pstCtx);
    }
}

// Appends 0x80, zeros and the 64-bit length. A 55-byte message still fits one block; with 56 bytes
// the index reaches 57, so the length goes into a second block.
void SHA1PadMessage(SHA1_CONTEXT_S *pstCtx)
{
    pstCtx->au8Block[pstCtx->s32Index++] = 0x80;
    if (pstCtx->s32Index > 56) {
        while (pstCtx->s32Index < 64)
            pstCtx->au8Block[pstCtx->s32Index++] = 0;
        SHA1ProcessMessageBlock(pstCtx);
    }
    while (pstCtx->s32Index < 56)
        pstCtx->au8Block[pstCtx->s32Index++] = 0;
    for (int i = 0; i < 4; i++) {
        pstCtx->au8Block[56 + i] = uint8_t(pstCtx->u32LengthHigh >> (24 - 8 * i));
        pstCtx->au8Block[60 + i] = uint8_t(pstCtx->u32LengthLow >> (24 - 8 * i));
    }
    SHA1ProcessMessageBlock(pstCtx);
}

namespace {

// Runs the padding only once, as padding again would change the digest; au32Hash is kept for
// repeated reads.
void Finish(SHA1_CONTEXT_S *pstCtx)
{
    if (pstCtx->s32Computed)
        return;
    SHA1PadMessage(pstCtx);
    memset(pstCtx->au8Block, 0, sizeof(pstCtx->au8Block));
    pstCtx->u32LengthLow = 0;
    pstCtx->u32LengthHigh = 0;
    pstCtx->s32Computed = 1;
}

} // namespace

// Returns 1 on success and 0 if corrupted, the reverse of SHA1ResultOut; the digest stays in
// au32Hash.
int32_t SHA1Result(SHA1_CONTEXT_S *pstCtx)
{
    if (pstCtx->s32Corrupted)
        return 0;
    Finish(pstCtx);
    return 1;
}

int32_t SHA1ResultOut(SHA1_CONTEXT_S *pstCtx, uint8_t au8Out[20])
{
    if (pstCtx->s32Corrupted)
        return 1;
    Finish(pstCtx);
    // Writes each word's high byte first: byte 5 is word 1 shifted right by 16.
    for (int i = 0; i < 20; i++)
        au8Out[i] = uint8_t(pstCtx->au32Hash[i / 4] >> (24 - 8 * (i % 4)));
    return 0;
}

uint32_t __Onvif_CalcNonce(uint8_t au8Nonce[16])
{
    if (!au8Nonce)
        return BP_E_PARAM;
    if (RAND_bytes(au8Nonce, 16) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "RAND_bytes failed.");
        return BP_E_GENERAL;
    }
    return 0;
}

int32_t __Onvif_CalcDigest(const char *pszCreated, const uint8_t *pu8Nonce, uint32_t u32NonceLen,
                           const char *pszPasswd, uint8_t au8Out[20])
{
    if (!pszCreated || !pu8Nonce || !pszPasswd || !au8Out)
        return BP_E_PARAM;
    SHA1_CONTEXT_S stCtx;
    SHA1Reset(&stCtx);
    // The order nonce, created, password is fixed by the WS-Security digest; the nonce goes in as
    // raw bytes, not Base64.
    SHA1Input(pu8Nonce, u32NonceLen, &stCtx);
    SHA1Input(reinterpret_cast<const uint8_t *>(pszCreated), static_cast<uint32_t>(strlen(pszCreated)), &stCtx);
    SHA1Input(reinterpret_cast<const uint8_t *>(pszPasswd), static_cast<uint32_t>(strlen(pszPasswd)), &stCtx);
    return SHA1ResultOut(&stCtx, au8Out);
}
