/*
 * Pieces the PTZ files share: the profile check, the channel's PTZ
 * capability and the right check of the operation bodies.
 */
#ifndef NVR_ONS_ONS_PTZ_INTERNAL_H
#define NVR_ONS_ONS_PTZ_INTERNAL_H

#include <cstdint>

#include "src/vmp_msg/vmp_types.h"

/* A channel's PTZ capability (IE 600 of 506, mask 0x80). */
struct ONS_PTZ_CAP_S {
    uint8_t u8Support;     /* 1: the camera has PTZ */
    uint16_t u16PresetNum;
    uint8_t u8TrackNum;
    uint16_t u16MinStay;   /* seconds */
    uint16_t u16MaxStay;
};

/* The profile must reference a PTZ configuration (else 302) and name a
 * channel (else 291): 0 and its resource code. */
uint32_t ONS_PTZ_ProfileCheck(const char *pszToken, VMP_RES_CODE_S *pstCode);
/* Asks "rm" (506): 0 and the record filled (left as given when the answer
 * has no IE 600), or the failing step's code. */
uint32_t ONS_PTZ_GetPtzCap(const VMP_RES_CODE_S &stCode, ONS_PTZ_CAP_S *pstCap);
/* The check of a body whose right is PTZ on the profile's channel: the
 * profile token names a channel (else fault 320, before any login), then
 * the login and the right. SOAP_OK or the fault result. */
int ONS_PTZ_VerifyProfile(const char *pszProfileToken, bool bRequest);

#endif
