/*
 * Digest authentication of GB/T 28181 registration (RFC 2617, MD5): the
 * challenge a registrar sends, the response a registering client computes
 * and the registrar's check of it. All three work on whole SAI fields
 * (head and value) and keep no state apart from the nonce counter.
 */
#ifndef NVR_SIP_SG_COM_H
#define NVR_SIP_SG_COM_H

#include <cstdint>

#include "src/sip/sadpt_sai.h"

#define SG_E_AUTH_FAIL 112u

/* Local credentials, filled by the caller. */
struct SG_AUTH_INFO_S {
    char szUser[64];     /* not read here */
    char szPassword[64];
    char szRealm[48];    /* offered in challenges */
};

using SG_AUTHORIZATION_FIELD_S = SAI_FIELD_S<SAI_IE_AUTHORIZATION_S>;
using SG_WWW_AUTHENTICATE_FIELD_S = SAI_FIELD_S<SAI_IE_WWW_AUTHENTICATE_S>;
static_assert(sizeof(SG_WWW_AUTHENTICATE_FIELD_S) == 492);

/* Writes the response as '"' 32 hex digits '"' (34 characters and a NUL)
 * into szOut. Username, realm, nonce, uri, cnonce and opaque must be
 * quoted when given; qop and nc are taken bare. Method is REGISTER.
 * 0; 102 for a null argument or a badly quoted parameter; else the code of
 * the failing digest step (szOut then unchanged). */
uint32_t SG_CalcAuthResponse(const SG_AUTH_INFO_S *pstAuth, const SG_AUTHORIZATION_FIELD_S *pstField,
                             char szOut[64]);

/* 0 when the field's response equals the one computed with the local
 * password (compared in constant time, quotes included); 112 when not;
 * 102 for a null argument. */
uint32_t SG_ValidateMD5(const SG_AUTH_INFO_S *pstAuth, const SG_AUTHORIZATION_FIELD_S *pstField);

/* Fills a zeroed field with a challenge: scheme Digest, the quoted realm
 * (first 46 characters), a quoted 62-digit nonce (time, counter, random
 * digits from getrandom) and algorithm MD5; CR and LF in realm and nonce
 * become '0'. The caller keeps the nonce to check the next REGISTER.
 * 0; 102 for a null argument. */
uint32_t SG_MakeWWWAuthenticate(const SG_AUTH_INFO_S *pstAuth, SG_WWW_AUTHENTICATE_FIELD_S *pstField);

#endif
