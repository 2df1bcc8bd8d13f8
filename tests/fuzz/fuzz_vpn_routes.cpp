/*
 * The settings document the L2TP VPN peer serves (its platform-link
 * routes): any text as the peer sends it. Every route taken is a network
 * and a prefix of 0 to 32, at most NET_VPN_MAX_ROUTES of them, and a
 * document that gives none is refused with no route.
 */
#include <string>
#include <vector>

#include "platform/bp/bp_log.h"
#include "src/net/net_feature.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    BP_LOG_SetLevel(BP_LOG_SEVERE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize > 65536)
        return -1;
    const std::string strBody(reinterpret_cast<const char *>(pu8Data), ulSize);
    std::vector<NET_VPN_ROUTE_S> vecRoutes = {{1, 1}};
    if (!NET_VpnRoutesOf(strBody, &vecRoutes))
        FUZZ_CHECK(vecRoutes.empty());
    FUZZ_CHECK(vecRoutes.size() <= NET_VPN_MAX_ROUTES);
    for (const NET_VPN_ROUTE_S &st : vecRoutes)
        FUZZ_CHECK(st.u32Prefix <= 32);
    return 0;
}
