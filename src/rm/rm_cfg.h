/*
 * The camera records of the configuration store, owned by the channel
 * registry "rm": one 196-byte record per IP channel, keyed by its resource
 * code, and the list record through which the camera side loads them all.
 */
#ifndef NVR_RM_RM_CFG_H
#define NVR_RM_RM_CFG_H

#include <cstdint>

#include "platform/bp/bp_types.h"
#include "platform/cfg/cfg.h"
#include "src/vmp_msg/vmp_types.h"

#define CFG_IPC_ADD_CMD 15
#define CFG_IPC_DEL_CMD 16
#define CFG_IPC_MODIFY_CMD 17
#define CFG_IPC_LIST_CMD 18
#define CFG_IPC_INFO_CMD 132
#define CFG_IPC_BY_CODE_CMD 133

/* Camera record, 196 bytes, little-endian. */
struct __attribute__((packed)) CFG_IPC_INFO_S {
    VMP_RES_CODE_S stResCode;  /*   0 key: device type 17, u8MappingChlIndex the IP channel from 1 */
    uint8_t u8AuthValid;       /*   8 1 when user and password are both set */
    uint8_t u8SyncTime;        /*   9 time-synchronisation flag */
    uint8_t u8Protocol;        /*  10 OAG_LINEIN_TYPE_E: 1 ONVIF, 2 private, 3 GB/T 28181, 4 RTSP, >99 user RTSP */
    uint8_t u8IpcIdx;          /*  11 channel inside the camera, from 1 */
    char szUserName[20];       /*  12 */
    char szPassword[64];       /*  32 */
    BP_ADDR_S stAddr;          /*  96 camera address */
    uint16_t u16Port;          /* 116 camera service port */
    uint8_t au8Mac[6];         /* 118 */
    uint8_t u8AddType;         /* 124 1 plug-and-play */
    uint8_t u8Reserved0;       /* 125 */
    uint8_t u8GbParam;         /* 126 */
    uint8_t u8Reserved1;       /* 127 */
    uint32_t u32Netmask;       /* 128 */
    BP_ADDR_S stGateway;       /* 132 */
    char szResId[32];          /* 152 GB/T 28181 resource ID */
    uint32_t u32FisheyeMode;   /* 184 */
    uint32_t u32CameraType;    /* 188 */
    uint32_t u32Reserved2;     /* 192 */
};
static_assert(sizeof(CFG_IPC_INFO_S) == 196);

/* Record 18: the camera list. The caller gives room for
 * DEV_GET_DCHANN_NUM() records; reading fills the count and the records,
 * writing stores the first u32Count records of the buffer. */
struct CFG_IPC_LIST_S {
    uint32_t u32Count;
    CFG_IPC_INFO_S *pstList;
};

/* 169: a hot-standby host's record {u32 host id, u32 1, host record},
 * keyed by the host id; written by the hot-standby side, read by the
 * batch add. */
#define CFG_HA_HOST_CMD 169u
struct __attribute__((packed)) RM_HA_HOST_S {
    uint32_t u32HostId;      /*  0 key */
    uint32_t u32One;         /*  4 */
    uint8_t au8Head[12];     /*  8 host record: address at 12 */
    BP_ADDR_S stAddr;        /* 20 */
    uint8_t au8Mid[22];      /* 40 */
    uint16_t u16Port;        /* 62 host record offset 54 */
    uint8_t au8Tail[4];      /* 64 */
};
static_assert(sizeof(RM_HA_HOST_S) == 68);

/* 96: a camera's serial number, keyed by its resource code; written by
 * the registry, read by the ONVIF server. */
#define CFG_IPC_SERIAL_NUM_CMD 96u
struct __attribute__((packed)) CFG_IPC_SERIAL_NUM_S {
    VMP_RES_CODE_S stResCode; /* 0 key */
    char szSerialNum[32];     /* 8 */
};
static_assert(sizeof(CFG_IPC_SERIAL_NUM_S) == 40);

/* 183 and 216: per-channel flags the registry sets at an add and the
 * camera manager clears once it has acted on them. 183: write the default
 * motion settings to the camera; 216: the channel's first load since it
 * was added. */
#define CFG_IPC_MOTION_CMD 183u
#define CFG_CHL_FIRST_ADD_CMD 216u
struct __attribute__((packed)) RM_CFG_FLAG_S {
    VMP_RES_CODE_S stResCode; /* 0 key */
    uint32_t u32Flag;         /* 8 */
};
static_assert(sizeof(RM_CFG_FLAG_S) == 12);

/* Descriptors of records 15, 16, 17, 18, 132 and 133 for the start-up's
 * registration before Cfg_Init. */
const CFG_DESC_S *RM_CfgDescs(uint32_t *pu32Num);

#endif
