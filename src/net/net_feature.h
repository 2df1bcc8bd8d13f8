/*
 * The optional features of the network module: their constructors, run by
 * the start-up's ordered constructor list, fill their hook entries when the
 * board has the feature (4 L2TP VPN, 19 4G).
 */
#ifndef NVR_NET_NET_FEATURE_H
#define NVR_NET_NET_FEATURE_H

void NET_Vpn_Ctor();
void NET_4g_Ctor();

/* Tests: the VPN reaction to "ppp0" getting its address, in the caller's
 * thread; empty hooks and state. */
void NET_VpnRunReaction();
void NET_VpnResetForTest();
void NET_4gResetForTest();

#endif
