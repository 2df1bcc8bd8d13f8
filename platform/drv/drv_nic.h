/*
 * The simulated board's network interfaces, 4G cards and playback
 * bandwidth: link mode, MTU, link state and IPv6 of each NIC or bond, the
 * 4G card switch and address, and the bandwidth of playback tasks. Values
 * start from the board profile and what was set since lives in memory:
 *   nic<N>.mode    driver link-mode code (0 auto, 4, 5, 7, 8, 10, 11)  [0]
 *   nic<N>.mtu     MTU                                                 [1500]
 *   nic<N>.link    1 carrier up, 0 down                                [1]
 *   bond<N>.*      the same for bond interface N
 *   g4_card<N>.ip, .mask, .gw, .dns1, .dns2   4G card N's addresses
 *   vod_task_bw    kbit/s the driver reports for each playback task    [4096]
 *   nic_backend    "host": the NICs are host interfaces (namespace tests);
 *                  MAC, MTU and carrier are read from and the MTU is set on
 *                  the interface nic<N>.ifname                       ["ethN"]
 * The commands go through DRV_PerpCtl and DRV_VodCtl (drv.h); the result
 * codes are drv.h's.
 */
#ifndef NVR_PLATFORM_DRV_DRV_NIC_H
#define NVR_PLATFORM_DRV_DRV_NIC_H

#include <cstdint>
#include <span>

enum DRV_NIC_CMD_E : uint32_t {
    DRV_ETH_GET_MODE_PARAM = 0x1601,  /* link mode, DRV_ETH_MODE_S */
    DRV_ETH_SET_MODE_PARAM = 0x1602,  /* link mode and MTU, DRV_ETH_MODE_S */
    DRV_ETH_GET_MTU = 0x1603,         /* MTU, DRV_ETH_MODE_S */
    DRV_ETH_GET_LINK_STATUS = 0x1605, /* carrier, DRV_ETH_LINK_S */
    DRV_ETH_SET_IPV6 = 0x1606,        /* static IPv6 address, DRV_ETH_IP_S */
    DRV_ETH_RESET_IPV6 = 0x1608,      /* drop the IPv6 configuration, DRV_ETH_IP_S */
    DRV_4G_SET_CARD = 5669,           /* 0x1625 switch a 4G card, DRV_4G_CARD_S */
    DRV_4G_GET_ADDR = 5670,           /* 0x1626 a 4G card's addresses, 60 bytes */
    DRV_VOD_GET_BW_STAT = 6420,       /* 0x1914 DRV_VodCtl: bandwidth of playback tasks */
};

/* DRV_ETH_GET_MODE_PARAM, DRV_ETH_SET_MODE_PARAM, DRV_ETH_GET_MTU: 12 bytes. */
struct __attribute__((packed)) DRV_ETH_MODE_S {
    uint8_t u8Reserved0; /* 0 */
    uint8_t u8NicIdx;    /* 1 in, from 0 */
    uint8_t u8Mode;      /* 2 link mode (out for get, in for set) */
    uint8_t u8Reserved1; /* 3 */
    uint32_t u32Mtu;     /* 4 MTU (in for set, out for get-MTU) */
    uint32_t u32Kind;    /* 8 in, DRV_ETH_KIND_* */
};
static_assert(sizeof(DRV_ETH_MODE_S) == 12);

/* DRV_ETH_GET_LINK_STATUS: 8 bytes. */
struct __attribute__((packed)) DRV_ETH_LINK_S {
    uint8_t u8Reserved0; /* 0 */
    uint8_t u8NicIdx;    /* 1 in */
    uint8_t u8Link;      /* 2 out, 1 up */
    uint8_t u8Reserved1; /* 3 */
    uint32_t u32Kind;    /* 4 in, DRV_ETH_KIND_* */
};
static_assert(sizeof(DRV_ETH_LINK_S) == 8);

/* DRV_4G_SET_CARD: 100 bytes. */
struct __attribute__((packed)) DRV_4G_CARD_S {
    uint8_t u8CardIdx;   /*  0 */
    uint8_t u8Enable;    /*  1 */
    uint8_t u8ApnType;   /*  2 */
    uint8_t u8Reserved;  /*  3 */
    char szCmd[32];      /*  4 */
    char szUser[32];     /* 36 */
    char szPasswd[32];   /* 68 */
};
static_assert(sizeof(DRV_4G_CARD_S) == 100);

/* DRV_VOD_GET_BW_STAT: 132 bytes. */
#define DRV_VOD_BW_HANDLES 32u
struct __attribute__((packed)) DRV_VOD_BW_STAT_S {
    uint32_t au32Handle[DRV_VOD_BW_HANDLES]; /*   0 in, 0 = unused slot */
    uint32_t u32TotalBw;                     /* 128 out, kbit/s */
};
static_assert(sizeof(DRV_VOD_BW_STAT_S) == 132);

/* Handlers behind the drv.cpp tables: 0 or drv.h's codes. */
uint32_t DRV_NicGetMode(std::span<uint8_t> block);
uint32_t DRV_NicSetMode(std::span<uint8_t> block);
uint32_t DRV_NicGetMtu(std::span<uint8_t> block);
uint32_t DRV_NicGetLink(std::span<uint8_t> block);
uint32_t DRV_NicSetIpv6(std::span<uint8_t> block);
uint32_t DRV_NicResetIpv6(std::span<uint8_t> block);
uint32_t DRV_4gSetCard(std::span<uint8_t> block);
uint32_t DRV_4gGetAddr(std::span<uint8_t> block);
uint32_t DRV_VodBwStat(std::span<uint8_t> block);

/* With nic_backend=host, the MAC of the host interface of NIC u8Idx
 * (nic<N>.ifname, "ethN"); false otherwise. */
bool DRV_NicHostMac(uint8_t u8Idx, uint32_t u32Kind, uint8_t au8Mac[6]);

/* A cable pulled (bUp false) or plugged back into NIC u8Idx (from 0): the
 * carrier the driver reports from then on, and the link report the board
 * raises as a peripheral warning (event major 2, minor 0xF080; 205 link
 * down, 1205 link up; resource code {17, 0, n, 0, 12, 0, 0, n}, n the NIC
 * from 1) through the alarm event sender. 0; 102 no such NIC (or the host
 * backend, whose carrier is the host's); 115 no sender yet; the event
 * bus's code. */
uint32_t DRV_NicCarrier(uint8_t u8Idx, bool bUp);
#define DRV_NIC_EV_MAJOR 2u
#define DRV_NIC_EV_LINK 0xF080u

/* Tests: carrier of a NIC or bond as the driver will report it; what was
 * set by DRV_ETH_SET_MODE_PARAM; the last switch of a 4G card (-1 none). */
void DRV_NicSetLinkForTest(uint8_t u8Idx, uint32_t u32Kind, uint8_t u8Link);
void DRV_NicGetSetForTest(uint8_t u8Idx, uint32_t u32Kind, uint8_t *pu8Mode, uint32_t *pu32Mtu);
int32_t DRV_4gCardState(uint8_t u8CardIdx);
/* Forgets everything set (the profile's values stand again). */
void DRV_NicReset();

#endif
