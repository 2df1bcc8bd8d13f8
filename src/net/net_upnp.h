/*
 * UPnP control point towards the Internet gateway device of the LAN: finds
 * its WAN connection service and maps, checks and deletes TCP port
 * mappings. Only the port-mapping worker calls the operations.
 */
#ifndef NVR_NET_NET_UPNP_H
#define NVR_NET_NET_UPNP_H

#include <cstdint>
#include <string>

#include "src/frame/port_cfg.h"

/* Results of a check. */
#define UPNP_E_TAKEN 50701u /* held by another host or another service port */
#define UPNP_E_OLD 50713u   /* an old mapping of this recorder */
#define UPNP_E_NOANSWER 100u

#define UPNP_SEARCH_TARGET "urn:schemas-upnp-org:device:InternetGatewayDevice:1"

/* Starts the SDK on the interface holding the address and searches. */
uint32_t Upnp_Init(const char *pszOwnIp, uint16_t u16Port);
void Upnp_Deinit();
/* 0 or the library's error (-207 time-out returned as it is). */
int32_t Upnp_SetPortMap(uint16_t u16OutPort, uint16_t u16InPort, uint32_t u32Proto, const char *pszInIp);
void Upnp_DeletePortMap(uint16_t u16OutPort, uint32_t u32Proto, const char *pszLabel);
/* 0 mapped to us and the port, 50701, 50713, or 100. */
uint32_t Upnp_CheckPortMap(uint16_t u16OutPort, uint16_t u16InPort, uint32_t u32Proto, const char *pszOwnIp,
                           const CFG_PORT_S *pstPorts);
/* 0 with the address text (64 bytes), else non-zero. */
int32_t Upnp_GetExternalIpAddr(char szAddr[64]);
/* 1 with the control URL copied (256 bytes), else 0. */
uint32_t Upnp_GetControlUrl(char szUrl[256]);

/* Maintenance commands "portmapinfo", "probe_port_status" and
 * "add_port_map" (the last two take the external port). */
struct BP_MT_PARAMS_S;
void UPNP_MtPortMapInfo(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
void UPNP_MtProbePortStatus(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
void UPNP_MtAddPortMap(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);

/* Joins a control URL to a base: an absolute one ("http://") stays, a
 * relative one gets exactly one "/" between. Empty when the result would
 * not fit 255 characters. */
std::string UPNP_JoinControlUrl(const std::string &strBase, const std::string &strControl);
/* The control URL and service type of a description text fetched from
 * the location; false when it offers no WAN connection service. */
bool UPNP_ParseDescription(const char *pszXml, const char *pszLocation, std::string *pstrUrl,
                           std::string *pstrType);
/* The gateway's answer to GetSpecificPortMappingEntry (its text) judged as
 * Upnp_CheckPortMap does for a mapping of u16InPort to pszOwnIp under the
 * description pszOwnDesc: 0, 50701, 50713, or 100 when it is no document. */
uint32_t UPNP_JudgeMappingAnswer(const char *pszXml, uint16_t u16InPort, const char *pszOwnIp, const char *pszOwnDesc,
                                 const CFG_PORT_S *pstPorts);
/* The gateway's answer to GetExternalIPAddress (its text): 0 with the
 * address text in szAddr, else 100. */
int32_t UPNP_ExternalAddrOfAnswer(const char *pszXml, char szAddr[64]);

#endif
