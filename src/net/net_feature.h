/*
 * The optional features of the network module: their constructors, run by
 * the start-up's ordered constructor list, fill their hook entries when the
 * board has the feature (4 L2TP VPN, 19 4G).
 */
#ifndef NVR_NET_NET_FEATURE_H
#define NVR_NET_NET_FEATURE_H

#include <cstdint>
#include <string>
#include <vector>

void NET_Vpn_Ctor();
void NET_4g_Ctor();

/* One route of the VPN peer's settings document: a network (network
 * order) and its prefix length, routed through ppp0. */
struct NET_VPN_ROUTE_S {
    uint32_t u32Net;
    uint32_t u32Prefix; /* 0 to 32 */
};
/* Routes the peer's document may add at most. */
inline constexpr size_t NET_VPN_MAX_ROUTES = 256;
/* The routes of the document (any text the peer sends): false when it is
 * no document or lists none (no ServerDravoConAddr element, or one without
 * children); entries that are no network and netmask are skipped, and
 * those beyond NET_VPN_MAX_ROUTES ignored. */
bool NET_VpnRoutesOf(const std::string &strBody, std::vector<NET_VPN_ROUTE_S> *pvecRoutes);

/* Tests: the VPN reaction to "ppp0" getting its address, in the caller's
 * thread; empty hooks and state. */
void NET_VpnRunReaction();
void NET_VpnResetForTest();
void NET_4gResetForTest();

#endif
