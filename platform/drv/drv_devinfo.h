/*
 * What the board says about itself beyond its channel counts: the device
 * type, the manufacturer texts, the serial-port kinds, defence zones,
 * network disks, disk slots, RAID kinds, snapshot channels and the three
 * support flags clients ask for. All answered from the board profile (keys
 * in sys_board.h); thread-safe, any context.
 */
#ifndef NVR_PLATFORM_DRV_DRV_DEVINFO_H
#define NVR_PLATFORM_DRV_DRV_DEVINFO_H

#include <cstdint>

/* The manufacturer information block, 96 bytes: three NUL-terminated texts
 * (31 characters kept) from the board keys manu_text1, manu_text2 and
 * manu_text3 [""]. */
struct __attribute__((packed)) DRV_DEV_MANU_INFO_S {
    char szText1[32]; /*  0 */
    char szText2[32]; /* 32 */
    char szText3[32]; /* 64 */
};
static_assert(sizeof(DRV_DEV_MANU_INFO_S) == 96);

/* Fills the block: 0; 102 for none; a code forced with
 * DRV_FaultSet("DRV_GET_DEV_GetDevManuInfo", 0, code). Traced as that
 * function with command 0. */
uint32_t DRV_GET_DEV_GetDevManuInfo(DRV_DEV_MANU_INFO_S *pstInfo);

uint32_t DRV_GET_DEV_GetDevType();  /* dev_type [0] */
uint32_t DEV_GET_HDISK_SLOT_NUM();   /* disks [1] */
uint32_t DEV_GET_COM_232_NUM();      /* rs232_ports [0] */
uint32_t DEV_GET_COM_422_NUM();      /* rs422_ports [0] */
uint32_t DEV_GET_COM_485_NUM();      /* rs485_ports [serial_ports] */
/* Number of the first RS-485 port (rs485_port_id [1]); 255 when the board
 * has no RS-485 port. */
uint32_t DEV_GET_COM_485_PORT_ID();
uint32_t DEV_GET_ALARM_DEF_NUM();    /* defence_zones [0] */
uint32_t DEV_GET_NET_DISK_NUM();     /* net_disks [0] */
uint32_t DRV_BOARD_GetSnapChnNum();  /* snap_channels: channels pictures can be taken of [0] */

/* 1 when supported, else 0: pictures from a playback stream (vod_snap),
 * redundant recording (redundancy), screenshots of the local display
 * (screenshot); each key [0]. */
uint32_t DRV_DevSupportVodStrmSnap();
uint32_t DRV_DevSupportRedundarncy();
uint32_t DRV_DevSupportScreenshot();

/* RAID kinds the board supports (raid_types, a bit set [0]): 0, 102 for
 * none. */
uint32_t DEV_GetRaidTypeSupport(uint32_t *pu32Types);

#endif
