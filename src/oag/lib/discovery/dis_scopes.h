/*
 * What the discovery library reads out of a camera's ProbeMatch: the
 * device address of its XAddrs and the values of its scopes. Built into
 * the discovery library and its fuzz harness.
 */
#ifndef NVR_PLATFORM_DISCOVERY_DIS_SCOPES_H
#define NVR_PLATFORM_DISCOVERY_DIS_SCOPES_H

#include <cstdint>
#include <string>

/* The value of the first scope "onvif://www.onvif.org/<key>/<value>" of a
 * blank-separated scope list; "" when there is none. */
std::string DIS_ScopeValue(const std::string &strScopes, const std::string &strKey);
/* IPv4 address (network order) and port of the first XAddr
 * "http://host[:port]/..." (port 80 when none); false when the host is no
 * dotted IPv4 address or the port is not 1 to 65535. */
bool DIS_ParseXAddr(const std::string &strXAddrs, uint32_t *pu32Addr, uint16_t *pu16Port);

#endif
