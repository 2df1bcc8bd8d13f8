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
#include "src/vmp_msg/vmp_msg_gb.h"

#define SG_E_AUTH_FAIL 112u

/* One field of the SIP working record a SAI message is copied into. */
struct SG_TRANS_SLOT_S {
    uint32_t u32Type;   /* SAI_IE_TYPE_* */
    uint32_t u32Offset; /* in VMP_SAI_TRANS_S */
    uint32_t u32Size;
};
#define SG_TRANS_SLOT(type, member) \
    SG_TRANS_SLOT_S{type, offsetof(VMP_SAI_TRANS_S, member), sizeof(VMP_SAI_TRANS_S::member)}

/* Copies the SAI message's head and the listed fields into the record:
 * each field's head and as much of its value as the message holds and
 * the slot takes. */
void SG_SaiToTrans(const SAI_MSG_HEAD_S *pstMsg, const SG_TRANS_SLOT_S *pastSlots, size_t ulSlots,
                   VMP_SAI_TRANS_S *pstTrans);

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
