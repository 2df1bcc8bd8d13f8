/* ProbeMatch texts of the discovery library (see dis_scopes.h). */
#include "src/oag/lib/discovery/dis_scopes.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <sstream>

#include "src/frame/onvif_scopes.h"

// Reads two things out of a camera's answer by plain string work and keeps no state between calls:
// the value of a scope under a given key, and the IPv4 address and port of a device URL. A key
// matches only as a whole path step, because the prefix it is built into ends in a slash.
std::string DIS_ScopeValue(const std::string &strScopes, const std::string &strKey)
{
    std::istringstream iss(strScopes);
    std::string strScope;
    const std::string strPrefix = std::string(ONVIF_SCOPE_PREFIX) + strKey + "/";
    while (iss >> strScope)
        if (strScope.compare(0, strPrefix.size(), strPrefix) == 0)
            return strScope.substr(strPrefix.size());
    return "";
}

bool DIS_ParseXAddr(const std::string &strXAddrs, uint32_t *pu32Addr, uint16_t *pu16Port)
{
    std::string strFirst = strXAddrs.substr(0, strXAddrs.find(' '));
    size_t ulHost = strFirst.find("://");
    if (ulHost == std::string::npos)
        return false;
    ulHost += 3;
    size_t ulEnd = strFirst.find_first_of(":/", ulHost);
    // With neither port nor path, ulEnd is npos; the length is then huge and substr stops at the
    // end of the text.
    std::string strHost = strFirst.substr(ulHost, ulEnd - ulHost);
    /* Read in full width: a huge port must not wrap into a valid one. */
    unsigned long ulPort = 80;
    if (ulEnd != std::string::npos && strFirst[ulEnd] == ':')
        ulPort = strtoul(strFirst.c_str() + ulEnd + 1, nullptr, 10);
    struct in_addr st = {};
    if (inet_pton(AF_INET, strHost.c_str(), &st) != 1 || ulPort == 0 || ulPort > 65535)
        return false;
    *pu32Addr = st.s_addr;
    *pu16Port = static_cast<uint16_t>(ulPort);
    return true;
}
