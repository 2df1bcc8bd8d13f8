/*
 * Until cloud access is built this box has no cloud: no dynamic password is
 * ever accepted, and the dynamic SDK passwords are empty texts (which the
 * callers never accept as a password). The cloud subsystem replaces this.
 */
#include "src/net/cloud_login_stub.h"

#include "platform/bp/bp.h"

uint32_t CLOUD_CheckDynamicPwd(const char *, const char *)
{
    return BP_E_NOAUTH;
}

void CLOUD_GetDynamicSDKPwd(char *pszPrev, char *pszCur, char *pszNext)
{
    if (pszPrev == nullptr || pszCur == nullptr || pszNext == nullptr) {
        BP_LOG(BP_LOG_ERROR, BP_E_NULL, BP_LOG_CHL_CORE, "pcPreLoginKey:%p pcCurLoginKey:%p pcNextLoginKey:%p",
               static_cast<void *>(pszPrev), static_cast<void *>(pszCur), static_cast<void *>(pszNext));
        return;
    }
    pszPrev[0] = '\0';
    pszCur[0] = '\0';
    pszNext[0] = '\0';
}

uint32_t CLOUD_PortOrIpAddrChangeProc()
{
    return 0;
}
