/*
 * What an Internet gateway device answers the UPnP control point: its
 * description document (fetched from the location of its announcement)
 * and the answers to GetSpecificPortMappingEntry and GetExternalIPAddress.
 * Input: a selector byte, then (selector 0) a location text up to the first
 * NUL and the description, or (1, 2) the answer. A description gives a
 * control URL that fits 255 characters and one of the WAN connection
 * service types; an answer is judged 0, 50701, 50713 or 100, and an
 * external address stays terminated within its 64 bytes.
 */
#include <cstring>
#include <string>

#include "platform/bp/bp_log.h"
#include "src/net/net_upnp.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    BP_LOG_SetLevel(BP_LOG_SEVERE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize < 1 || ulSize > 65536)
        return -1;
    const std::string strRest(reinterpret_cast<const char *>(pu8Data) + 1, ulSize - 1);
    switch (pu8Data[0] % 3) {
    case 0: {
        const size_t ulNul = strRest.find('\0');
        const std::string strLocation = ulNul == std::string::npos ? std::string() : strRest.substr(0, ulNul);
        const std::string strXml = ulNul == std::string::npos ? strRest : strRest.substr(ulNul + 1);
        std::string strUrl = "unchanged", strType;
        if (UPNP_ParseDescription(strXml.c_str(), strLocation.c_str(), &strUrl, &strType)) {
            FUZZ_CHECK(!strUrl.empty() && strUrl.size() <= 255);
            FUZZ_CHECK(strType.rfind("urn:schemas-upnp-org:service:WAN", 0) == 0);
        }
        break;
    }
    case 1: {
        const CFG_PORT_S stPorts = {80, 554, 7070, 6060, 443, 82, {}};
        const uint32_t u32Ret = UPNP_JudgeMappingAnswer(strRest.c_str(), 6060, "192.168.1.20", "NVR0001", &stPorts);
        FUZZ_CHECK(u32Ret == 0 || u32Ret == UPNP_E_TAKEN || u32Ret == UPNP_E_OLD || u32Ret == UPNP_E_NOANSWER);
        break;
    }
    default: {
        char szAddr[64];
        memset(szAddr, 'x', sizeof(szAddr));
        if (UPNP_ExternalAddrOfAnswer(strRest.c_str(), szAddr) == 0)
            FUZZ_CHECK(memchr(szAddr, '\0', sizeof(szAddr)) != nullptr && szAddr[0] != '\0');
        break;
    }
    }
    return 0;
}
