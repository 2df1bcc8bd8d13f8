/*
 * Stand-in for the cloud device library (STUN keep-alive, NAT type, hole
 * punching, tunnel sessions) until it is built: the client's start and stop
 * calls are logged and succeed, and no NAT information is ever reported.
 */
#include "src/cloud/cloud_internal.h"

uint32_t CLOUD_DevLibStart(const char *pszDeviceId, const char *pszServerUrl, const char *pszStunServer)
{
    CLOUD_LOG(BP_LOG_NOTICE, 0, "cloud device library not built: start of %s against %s, STUN %s skipped",
              pszDeviceId, pszServerUrl, pszStunServer);
    return BP_OK;
}

void CLOUD_DevLibStop()
{
    CLOUD_LOG(BP_LOG_NOTICE, 0, "cloud device library not built: stop skipped");
}

int32_t CLOUD_DevLibAddRule(uint32_t u32SessionId, const char *pszName, const char *pszAddr, uint16_t u16Port)
{
    CLOUD_LOG(BP_LOG_NOTICE, 0, "cloud device library not built: rule %s of session %u to %s:%u skipped", pszName,
              u32SessionId, pszAddr, u16Port);
    return 0;
}
