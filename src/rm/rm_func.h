/*
 * What the channel registry "rm" exports to other modules: the channel
 * lists, the per-channel getters and the camera ability block.
 *
 * Every function takes the registry's one mutex itself and may be called
 * from any module's context or thread; none sends a message. Lists are
 * allocated with BP_MEM_CallocEx on rm's module id and are the caller's to
 * free with BP_MEM_FreeEx. Before rm has loaded (or in a process without
 * rm) the registry is empty: getters answer 50601, lists hold no record.
 */
#ifndef NVR_RM_RM_FUNC_H
#define NVR_RM_RM_FUNC_H

#include <cstdint>

#include "platform/bp/bp_types.h"
#include "src/rm/rm_cfg.h"
#include "src/vmp_msg/vmp_types.h"

/* Registry result codes. */
#define RM_E_NO_FREE_CHL 50003u    /* no free channel number */
#define RM_E_DECODE 50101u         /* request not decoded */
#define RM_E_ENCODE 50102u         /* answer not encoded */
#define RM_E_IPC_IDX_ZERO 50103u   /* camera channel index 0 */
#define RM_E_DEL_NO_CHL 50202u     /* delete without channel */
#define RM_E_NOT_UPDATED 50214u    /* camera side or defaults not updated */
#define RM_E_CHL_ZERO 50218u       /* channel number 0 */
#define RM_E_RESID_IN_USE 50242u   /* resource ID in use */
#define RM_E_CHL_EXISTS 50600u     /* channel already exists */
#define RM_E_NOT_REGISTERED 50601u /* channel not registered */
#define RM_E_NO_FREE_ADDR 50603u   /* no free address for readdressing */

/* The camera's report about itself, one self-contained copy per call (the
 * variable-length capability arrays stay in the registry). Bytes not named
 * are 0. Host byte order. */
struct __attribute__((packed)) RM_IPC_ABILITY_S {
    /* identity, from the base-information report */
    BP_ADDR_S stAddr;          /*   0 */
    uint16_t u16Port;          /*  20 the camera's RTSP port */
    uint8_t u8CameraType;      /*  22 */
    uint8_t u8ConnType;        /*  23 stream protocol: 1 TCP, other UDP */
    uint16_t u16StreamNum;     /*  24 */
    char szManufacturer[32];   /*  26 */
    char szModel[32];          /*  58 */
    uint8_t au8Pad0[2];        /*  90 */
    /* stream capability (IE 593; entry counts of IE 635 and IE 633) */
    uint32_t u32StreamCap;     /*  92 IE 593 bytes 0-3 */
    uint16_t u16InputModeNum;  /*  96 */
    uint16_t u16StreamCapNum;  /*  98 */
    uint8_t au8Pad1[8];        /* 100 */
    uint8_t au8StreamB[4];     /* 108 IE 593 bytes 13, 20, 14, 21 */
    uint16_t au16StreamW[2];   /* 112 IE 593 bytes 16-17, 18-19 */
    /* OSD capability (IE 594) */
    uint32_t au32OsdA[4];      /* 116 bytes 0-3, 4-7, 12-15, 16-19 */
    uint8_t au8OsdB[6];        /* 132 bytes 20-25 */
    uint8_t au8Pad2[2];        /* 138 */
    uint32_t au32OsdC[2];      /* 140 bytes 28-31, 32-35 */
    /* privacy-mask capability (IE 595) */
    uint8_t au8Mask[2];        /* 148 bytes 0, 2 */
    uint8_t au8Pad3[2];        /* 150 */
    /* analytics alarm capability (IE 843) */
    uint32_t au32SmartA[2];    /* 152 bytes 0-3, 36-39 */
    uint16_t au16SmartB[4];    /* 160 bytes 40-47 */
    uint32_t au32SmartC[2];    /* 168 bytes 80-83, 116-119 */
    /* alarm input/output capability (IE 597) */
    uint8_t au8AlarmIo[4];     /* 176 bytes 0-3 */
    uint16_t au16AlarmIo[2];   /* 180 bytes 4-5, 6-7 */
    /* fisheye capability (IE 851, IE 852): entry counts */
    uint32_t u32FishStreamNum; /* 184 */
    uint32_t u32FishSetupNum;  /* 188 */
    uint8_t au8Pad4[12];       /* 192 */
    /* alarm capability (IE 596), first part */
    uint8_t u8MotionSupport;   /* 204 IE 596 byte 0: 1 motion detection */
    uint8_t u8TamperSupport;   /* 205 IE 596 byte 1: 1 tamper detection */
    uint8_t au8Alarm1[2];      /* 206 IE 596 bytes 3, 4 */
    /* ONVIF alarm capability (IE 680) */
    uint32_t au32OnvifAlarm[8]; /* 208 bytes 0-31 */
    /* alarm capability, second part (IE 596) */
    uint8_t au8Alarm2[2];      /* 240 bytes 5, 6 */
    uint8_t au8Pad5[2];        /* 242 */
    /* alarm extension capability (IE 797) */
    uint32_t u32AlarmExt;      /* 244 bytes 0-3 */
    uint16_t au16AlarmExt[2];  /* 248 bytes 4-5, 6-7 */
    uint8_t au8Pad6[8];        /* 252 */
    /* audio capability (IE 598, repeated) */
    uint8_t u8AudioMask;       /* 260 bit i: entry i byte 0 is 1 */
    uint8_t u8AudioInNum;      /* 261 entry 0 byte 1 */
    uint8_t u8AudioOutNum;     /* 262 entry 0 byte 2 */
    uint8_t au8Audio[5];       /* 263 entry 0 bytes 3, 4, 5, 6, 8 */
    /* video-restore capability (IE 599) */
    uint32_t u32VideoRestore;  /* 268 byte 0: the camera can replenish recordings */
    uint8_t u8Audio9;          /* 272 entry 0 byte 9 */
    uint8_t u8AudioNum;        /* 273 entries, at most 3 */
    /* PTZ capability (IE 600) */
    uint8_t au8Ptz[6];         /* 274 bytes 0-5 */
    uint8_t u8Ptz16;           /* 280 byte 16 */
    uint8_t u8Pad7;            /* 281 */
    uint16_t au16Ptz[3];       /* 282 bytes 8-9, 12-13, 14-15 */
    uint32_t u32Ptz20;         /* 288 bytes 20-23 */
    uint16_t au16Ptz24[2];     /* 292 bytes 24-25, 26-27 */
    uint32_t u32Ptz28;         /* 296 bytes 28-31 */
    /* image capability (IE 717), reordered */
    uint32_t au32Image[65];    /* 300 */
    uint8_t au8Pad8[16];       /* 560 */
};
static_assert(sizeof(RM_IPC_ABILITY_S) == 576);
static_assert(offsetof(RM_IPC_ABILITY_S, u8MotionSupport) == 204);
static_assert(offsetof(RM_IPC_ABILITY_S, u8AudioInNum) == 261);
static_assert(offsetof(RM_IPC_ABILITY_S, u32VideoRestore) == 268);
static_assert(offsetof(RM_IPC_ABILITY_S, au32Image) == 300);

/* Entry of RM_GetVideoChannelList, one per channel number. */
struct __attribute__((packed)) RM_CHL_STATUS_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    uint8_t u8Online;         /*  8 1 online */
    uint8_t u8VideoLoss;      /*  9 */
    uint8_t u8Registered;     /* 10 1 when a record exists */
    uint8_t u8Reserved;       /* 11 */
    uint16_t u16CapMask;      /* 12 */
};
static_assert(sizeof(RM_CHL_STATUS_S) == 14);

/* Entry of RM_GetVideoChannelNameList. */
struct __attribute__((packed)) RM_CHL_NAME_S {
    VMP_RES_CODE_S stResCode; /* 0 */
    char szName[64];          /* 8 */
};
static_assert(sizeof(RM_CHL_NAME_S) == 72);

/* Entry of RM_GetVideoChannelDetailList. */
struct __attribute__((packed)) RM_CHL_DETAIL_S {
    VMP_RES_CODE_S stResCode; /*  0 */
    char szName[64];          /*  8 */
    BP_ADDR_S stAddr;         /* 72 camera address (IP channels) */
    uint8_t u8State;          /* 92 */
    uint8_t u8Streams;        /* 93 */
    uint8_t u8Ptz;            /* 94 */
    uint8_t u8Reserved;       /* 95 */
};
static_assert(sizeof(RM_CHL_DETAIL_S) == 96);

/* Record of RM_GetChlInfo; the caller fills the resource code. */
struct __attribute__((packed)) RM_CHL_INFO_S {
    VMP_RES_CODE_S stResCode; /*   0 */
    char szName[64];          /*   8 */
    uint8_t u8Online;         /*  72 */
    uint8_t u8Valid;          /*  73 1 found */
    uint8_t u8Kind;           /*  74 1 local, 0 virtual, camera kind for IP */
    uint8_t u8Streams;        /*  75 */
    BP_ADDR_S stAddr;         /*  76 */
    char szManufacturer[32];  /*  96 "NONE" for local and virtual */
    char szModel[32];         /* 128 */
};
static_assert(sizeof(RM_CHL_INFO_S) == 160);

/* Record of RM_GetIPCChannelStatus (the code is not written). */
struct __attribute__((packed)) RM_IPC_CHL_STATUS_S {
    VMP_RES_CODE_S stResCode; /* 0 */
    uint8_t u8Online;         /* 8 */
    uint8_t u8VideoLoss;      /* 9 */
};
static_assert(sizeof(RM_IPC_CHL_STATUS_S) == 10);

/* IP-channel getters: 101 on a null argument, 50601 when no camera
 * channel has that resource code (all 8 bytes compared). */
uint32_t RM_GetIPCAbility(const VMP_RES_CODE_S *pstResCode, RM_IPC_ABILITY_S *pstAbility);
/* The access type (OAG_LINEIN_TYPE_E: 1 ONVIF, 2 private, 3 GB/T 28181,
 * 4 RTSP, above 99 user-defined RTSP). */
uint32_t RM_GetIPCAgentType(const VMP_RES_CODE_S *pstResCode, uint8_t *pu8Type);
uint32_t RM_GetIPCChannelStatus(const VMP_RES_CODE_S *pstResCode, RM_IPC_CHL_STATUS_S *pstStatus);
/* 1 plug-and-play, 0 other. */
uint32_t RM_GetIPCChannelAddType(const VMP_RES_CODE_S *pstResCode, uint8_t *pu8AddType);

/* 1 when a camera channel has that code; else 0 (logged); 0 for none. */
uint32_t RM_IsDevAdded(const VMP_RES_CODE_S *pstResCode);
/* The raw online state of a camera channel (1 online, OAG_DEV_STATE_E);
 * 0, or 112 when none. */
uint32_t RM_GetChannelOnlineStatus(const VMP_RES_CODE_S *pstResCode, uint8_t *pu8Status);
/* The stored camera record of the channel, password included: the caller
 * must not log or show it. 0, 102 on a null argument, 108 when none. */
uint32_t RM_GetIpcInfo(const VMP_RES_CODE_S *pstResCode, CFG_IPC_INFO_S *pstInfo);
/* The first camera channel with that MAC: 0, 112 when none. */
uint32_t RM_GetResCodeByMac(const uint8_t au8Mac[6], VMP_RES_CODE_S *pstResCode);
/* 0 not online; online: 1 without, 2 with video loss (flag 1), 0 for a
 * video-loss flag other than 0 and 1. */
uint32_t RM_TransChannelStatus(uint8_t u8Online, uint8_t u8VideoLoss);

/* One entry per channel number 1 .. analog + digital; free IP channel
 * numbers come pre-filled {17, 0, k, 0, 1, 0, 0, A + k}, not registered.
 * 0, 101 on a null argument, 104 without memory. */
uint32_t RM_GetVideoChannelList(RM_CHL_STATUS_S **ppstList, uint16_t *pu16Count);
/* One entry per registered channel in registry order (local, then IP by
 * channel number); the name of record 30, "Error" when unreadable.
 * 0, 101, 104. */
uint32_t RM_GetVideoChannelNameList(RM_CHL_NAME_S **ppstList, uint16_t *pu16Count);
/* One entry per registered channel in registry order; 0, 101, 104. */
uint32_t RM_GetVideoChannelDetailList(RM_CHL_DETAIL_S **ppstList, uint16_t *pu16Count);
/* Fills the record of the first channel whose resource type and channel
 * number match the given code and whose name can be read; 0 also when none
 * matches (u8Valid stays 0), 102 without record. */
uint32_t RM_GetChlInfo(RM_CHL_INFO_S *pstInfo);

#endif
