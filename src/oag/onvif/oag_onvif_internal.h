/*
 * What the ONVIF service clients share inside the library: bounded copies
 * out of an answer and the relay records (the scoped contexts are in
 * oag_onvif_ctx.h, which the camera libraries built on the client use too).
 */
#ifndef NVR_OAG_ONVIF_OAG_ONVIF_INTERNAL_H
#define NVR_OAG_ONVIF_OAG_ONVIF_INTERNAL_H

#include <cstdio>
#include <cstring>

#include "src/oag/oag_pub.h"
#include "src/oag/onvif/oag_onvif.h"
#include "src/oag/onvif/oag_onvif_ctx.h"

/* Copies at most ulSize - 1 characters and terminates; nothing for null. */
inline void OAG_Onvif_CopyText(char *pszDst, size_t ulSize, const char *pszSrc)
{
    if (!pszDst || ulSize == 0 || !pszSrc)
        return;
    size_t ulLen = strnlen(pszSrc, ulSize - 1);
    memcpy(pszDst, pszSrc, ulLen);
    pszDst[ulLen] = '\0';
}

/* The common argument check: an address, a user name and a password. */
inline bool OAG_Onvif_BadArgs(const char *pszUrl, const char *pszUser, const char *pszPasswd)
{
    return !pszUrl || pszUrl[0] == '\0' || !pszUser || !pszPasswd;
}

/* Relay settings to write, made in the context (always bistable); null
 * when memory runs out. u8IdleState: 1 open, 2 closed. */
struct tt__RelayOutputSettings *OAG_Onvif_MakeRelaySettings(OAG_SOAP_CTX_S *pstSoap, uint32_t u32DelaySec,
                                                            uint8_t u8IdleState);
/* One relay as read into its slot: token, idle state and delay. 0, or 112
 * when the delay cannot be read. */
uint32_t OAG_Onvif_FillRelaySlot(const struct tt__RelayOutput &stRelay, const char *pszUrl,
                                 OAG_ONVIF_RELAY_OUTPUT_S *pstSlot);

#endif
