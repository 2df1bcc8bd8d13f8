/*
 * Computes an MD5 digest in one OpenSSL call, raw or, through a local buffer, as lowercase hex
 * text.
 */
#include "platform/bp/bp_md5.h"

#include <openssl/evp.h>

#include "platform/bp/bp_types.h"

uint32_t BP_MD5_Calc(const void *pData, uint32_t u32Len, uint8_t *pu8Digest)
{
    if (pu8Digest == nullptr || (pData == nullptr && u32Len != 0))
        return BP_E_NULL;
    // Empty input may come as null with length 0; this byte gives OpenSSL a valid pointer and is
    // never hashed.
    static const unsigned char s_u8Empty = 0;
    const auto *pu8In = pData != nullptr ? static_cast<const unsigned char *>(pData) : &s_u8Empty;
    unsigned int u32Out = 0;
    // Fails where the library refuses MD5, as in FIPS setups.
    if (EVP_Digest(pu8In, u32Len, pu8Digest, &u32Out, EVP_md5(), nullptr) != 1 || u32Out != BP_MD5_DIGEST_LEN)
        return BP_E_FAILED;
    return BP_OK;
}

uint32_t BP_MD5Extend(const void *pData, uint32_t u32Len, char *pszHex, uint32_t u32Size)
{
    if (pszHex == nullptr)
        return BP_E_NULL;
    if (u32Size < BP_MD5_HEX_SIZE)
        return BP_E_PARAM;
    // A failed digest leaves pszHex untouched.
    uint8_t au8Digest[BP_MD5_DIGEST_LEN];
    uint32_t u32Ret = BP_MD5_Calc(pData, u32Len, au8Digest);
    if (u32Ret != BP_OK)
        return u32Ret;
    static const char s_acHex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < BP_MD5_DIGEST_LEN; i++) {
        // High nibble first: 0xA7 becomes "a7".
        pszHex[2 * i] = s_acHex[au8Digest[i] >> 4];
        pszHex[2 * i + 1] = s_acHex[au8Digest[i] & 0x0F];
    }
    pszHex[2 * BP_MD5_DIGEST_LEN] = '\0';
    return BP_OK;
}
