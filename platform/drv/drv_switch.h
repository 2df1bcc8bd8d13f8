/*
 * The simulated board's built-in switch (DRV_PerpCtl). Switch port n maps
 * to a network interface named in the board profile; PoE values come from
 * the profile, what was set since lives in memory until DRV_Init:
 *   switch<N>.ifname    interface of switch port N ("" none: events only
 *                       from tests)                                     [""]
 *   poe<N>.power        PoE power of port N                              [0]
 *   poe<N>.status       PoE status code of port N                        [0]
 *   switch_power1, switch_power2   the two net-port power values        [0, 0]
 *
 * Port reports reach the process as the platform event (1, 0x1000) with
 * {u32 port, u32 type, u32 MAC count, MACs}: type 0 link down, 1 link up,
 * 2 MAC addresses seen. Once the switch is started (5656 with 1), a watcher
 * thread follows the mapped interfaces: carrier changes (netlink) give
 * types 0 and 1; a source MAC new on a port (packet socket) gives type 2
 * with every MAC seen on it since its link came up. Events leave through
 * the module handle given to DRV_SwitchSetEventSender.
 */
#ifndef NVR_PLATFORM_DRV_DRV_SWITCH_H
#define NVR_PLATFORM_DRV_DRV_SWITCH_H

#include <cstdint>
#include <array>
#include <span>
#include <vector>

enum DRV_SWITCH_CMD_E : uint32_t {
    DRV_SWITCH_SET_LONG_DISTANCE = 5632, /* 0x1600 DRV_POE_LONG_DISTANCE_S */
    DRV_SWITCH_START = 5656,             /* 0x1618 DRV_SWITCH_START_S */
    DRV_SWITCH_PORT_UPDOWN = 5657,       /* 0x1619 DRV_SWITCH_PORT_S */
    DRV_SWITCH_SET_ONLINE_MAC = 5658,    /* 0x161A DRV_SWITCH_ONLINE_MAC_S */
    DRV_SWITCH_GET_POE_PORT = 5659,      /* 0x161B DRV_POE_PORT_S */
    DRV_SWITCH_GET_NET_POWER = 5660,     /* 0x161C DRV_NET_POWER_S */
};

#define DRV_SWITCH_EV_MAJOR 1u
#define DRV_SWITCH_EV_PORT 0x1000u

/* 5632, 12 bytes. */
struct __attribute__((packed)) DRV_POE_LONG_DISTANCE_S {
    uint8_t u8Reserved0;     /* 0 */
    uint8_t u8NicIdx;        /* 1 switch-side NIC */
    uint8_t u8Mode;          /* 2 3 long distance, 0 normal */
    uint8_t u8PortIdx;       /* 3 from 0 */
    uint8_t au8Reserved[8];  /* 4 */
};
static_assert(sizeof(DRV_POE_LONG_DISTANCE_S) == 12);

/* 5656, 4 bytes. */
struct __attribute__((packed)) DRV_SWITCH_START_S {
    uint32_t u32Start; /* 0 1 start */
};
static_assert(sizeof(DRV_SWITCH_START_S) == 4);

/* 5657, 4 bytes: the port's interface down (0) or up (1). */
struct __attribute__((packed)) DRV_SWITCH_PORT_S {
    uint8_t u8Reserved; /* 0 */
    uint8_t u8NicIdx;   /* 1 */
    uint8_t u8PortIdx;  /* 2 */
    uint8_t u8Up;       /* 3 */
};
static_assert(sizeof(DRV_SWITCH_PORT_S) == 4);

/* 5658, 7 bytes: the MAC of the port's online camera (zeros: none). */
struct __attribute__((packed)) DRV_SWITCH_ONLINE_MAC_S {
    uint8_t u8PortIdx; /* 0 */
    uint8_t au8Mac[6]; /* 1 */
};
static_assert(sizeof(DRV_SWITCH_ONLINE_MAC_S) == 7);

/* 5659, 16 bytes. */
struct __attribute__((packed)) DRV_POE_PORT_S {
    uint32_t u32PortIdx;  /*  0 in */
    uint32_t u32Power;    /*  4 out */
    uint32_t u32Reserved; /*  8 */
    uint32_t u32Status;   /* 12 out */
};
static_assert(sizeof(DRV_POE_PORT_S) == 16);

/* 5660, 8 bytes. */
struct __attribute__((packed)) DRV_NET_POWER_S {
    uint32_t u32Power1; /* 0 out */
    uint32_t u32Power2; /* 4 out */
};
static_assert(sizeof(DRV_NET_POWER_S) == 8);

/* Handlers behind the drv.cpp table: 0 or drv.h's codes (102 for a port
 * beyond switch_ports or a PoE port beyond poe_ports). */
uint32_t DRV_SwitchLongDistance(std::span<uint8_t> block);
uint32_t DRV_SwitchStart(std::span<uint8_t> block);
uint32_t DRV_SwitchPortUpDown(std::span<uint8_t> block);
uint32_t DRV_SwitchOnlineMac(std::span<uint8_t> block);
uint32_t DRV_SwitchPoePort(std::span<uint8_t> block);
uint32_t DRV_SwitchNetPower(std::span<uint8_t> block);

/* The module handle port events are sent with (0: none are sent). */
void DRV_SwitchSetEventSender(uint32_t hMod);
/* Tests: raise a port report as the switch would. 0, or the send's code
 * (102 without a sender). */
uint32_t DRV_SwitchRaise(uint32_t u32Port, uint32_t u32Type, const std::vector<std::array<uint8_t, 6>> &vecMacs);

struct DRV_SWITCH_PORT_STATE_S {
    uint8_t u8LongMode;    /* as last set by 5632 */
    uint8_t au8OnlineMac[6];
    uint8_t u8Up;          /* as last set by 5657 (1 until then) */
    uint32_t u32Restarts;  /* 5657 down-then-up pairs */
};
/* Tests: state of a port, and whether the switch was started. */
DRV_SWITCH_PORT_STATE_S DRV_SwitchPortState(uint32_t u32Port);
bool DRV_SwitchStarted();
/* Stops the watcher and forgets the state (DRV_Init). */
void DRV_SwitchReset();

#endif
