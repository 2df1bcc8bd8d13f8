/*
 * The records that cross the boundary of the camera discovery library
 * "liboag_onvif_discovery.so" and its entry points. The library is loaded
 * at run time (src/oag/oag_sm_dis.h); this header is all the two sides
 * share. Records with a fixed layout are packed, little-endian, with their
 * offsets asserted; the requests holding pointers live in one process and
 * keep the compiler's layout.
 */
#ifndef NVR_PLATFORM_DISCOVERY_DIS_RECORDS_H
#define NVR_PLATFORM_DISCOVERY_DIS_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "platform/bp/bp_types.h"

struct VMP_RES_CODE_S;     /* 8-byte NIC resource code (src/vmp_msg/vmp_types.h) */
struct OAG_DIS_NVT_INFO_S; /* 492-byte identity block (src/frame/onvif_scopes.h) */

/* Capacity: the larger of 256 and 3 x (analog + digital channels); every
 * match buffer holds that many device records. */
struct OAG_SM_DIS_INIT_S {
    uint32_t u32Capacity;
    uint32_t hMod; /* platform module handle of "oag_mgr" */
};

/* Probe by family: the two family bytes, then the NICs to probe on (none:
 * every NIC). */
struct OAG_DIS_FAMILY_REQ_S {
    uint8_t au8Family[2];
    uint8_t u8NicNum;
    uint8_t u8Reserved;
    const VMP_RES_CODE_S *pstNicList;
};

/* Probe every address from stStart to stEnd. */
struct OAG_DIS_IP_REQ_S {
    BP_ADDR_S stStart;
    BP_ADDR_S stEnd;
    uint8_t u8Option;
};

/* Probe a list of addresses, listening u8ProbeTime seconds at most. */
struct OAG_DIS_SPECIFY_REQ_S {
    uint32_t u32Num;
    const BP_ADDR_S *pstAddrs;
    uint8_t u8ProbeTime;
};

struct OAG_DIS_DEV_INFO_S;
/* Cameras found: u16Num in = records already placed in the buffer (they
 * stay first), out = records in the buffer. */
struct OAG_DIS_MATCH_REQ_S {
    uint32_t u32Mask; /* bit n: probe type n */
    uint16_t u16Num;
    OAG_DIS_DEV_INFO_S *pstDevs;
};

/* Probe types a record can carry. */
#define OAG_DIS_PROBE_ONVIF 1u
#define OAG_DIS_PROBE_SPECIFY 2u
#define OAG_DIS_PROBE_RANGE 6u
#define OAG_DIS_PROBE_SCRIPT 8u
#define OAG_DIS_PROBE_GB 7u
/* Types 1, 2, 6 and 8: what a list request asks for without a mask. */
#define OAG_DIS_DEFAULT_MASK 0x146u

/* One camera in a match buffer (580 bytes). */
struct __attribute__((packed)) OAG_DIS_DEV_INFO_S {
    BP_ADDR_S stAddr;          /*   0 camera address */
    BP_ADDR_S stAddr2;         /*  20 second address */
    uint32_t bModIPCAddr;      /*  40 */
    uint32_t u32LeaseMatch;    /*  44 answered on the switch-side interface */
    uint32_t bNetConnected;    /*  48 */
    uint8_t u8ProbeType;       /*  52 */
    uint8_t u8ChlNum;          /*  53 */
    uint8_t u8Protocol;        /*  54 OAG_LINEIN_TYPE_E */
    uint8_t u8NicNum;          /*  55 */
    uint8_t au8Mac[6];         /*  56 */
    uint8_t au8Reserved1[2];   /*  62 */
    uint8_t au8Block[128];     /*  64 carried */
    uint16_t u16Port;          /* 192 */
    uint8_t au8Reserved2[2];   /* 194 */
    uint32_t u32Word1;         /* 196 carried */
    uint32_t u32Word0;         /* 200 carried (IE 758 of an address change) */
    uint32_t u32CameraKind;    /* 204 2: multi-channel camera */
    char szManufacturer[64];   /* 208 */
    char szText2[64];          /* 272 carried (IE 757 of an address change) */
    char szSeqNum[64];         /* 336 identity text */
    char szText4[64];          /* 400 */
    char szUserName[20];       /* 464 */
    char szPasswd[64];         /* 484 */
    char szDevId[32];          /* 548 */
};
static_assert(sizeof(OAG_DIS_DEV_INFO_S) == 580);
static_assert(offsetof(OAG_DIS_DEV_INFO_S, au8Block) == 64);
static_assert(offsetof(OAG_DIS_DEV_INFO_S, u16Port) == 192);
static_assert(offsetof(OAG_DIS_DEV_INFO_S, szManufacturer) == 208);
static_assert(offsetof(OAG_DIS_DEV_INFO_S, szUserName) == 464);
static_assert(offsetof(OAG_DIS_DEV_INFO_S, szDevId) == 548);

/* An address change (412 bytes, zeroed before it is filled). */
struct __attribute__((packed)) OAG_DIS_MOD_ADDR_S {
    BP_ADDR_S stNewAddr;     /*   0 */
    BP_ADDR_S stAddr2;       /*  20 */
    uint32_t u32Mode;        /*  40 1 client request, 0 inner */
    uint32_t u32Word8;       /*  44 IE 8 */
    uint8_t au8Mac[6];       /*  48 camera MAC */
    uint8_t u8NicNum;        /*  54 */
    uint8_t u8ProbeType;     /*  55 */
    uint8_t u8Reserved1;     /*  56 */
    uint8_t au8Block[128];   /*  57 */
    uint8_t u8Reserved2;     /* 185 */
    uint16_t u16Port;        /* 186 camera port */
    uint8_t au8Reserved3[4]; /* 188 */
    uint32_t u32Word758;     /* 192 */
    uint32_t u32Netmask;     /* 196 */
    char szUserName[20];     /* 200 */
    char szPasswd[64];       /* 220 */
    char szSeqNum[64];       /* 284 identity text */
    char szText[64];         /* 348 */
};
static_assert(sizeof(OAG_DIS_MOD_ADDR_S) == 412);
static_assert(offsetof(OAG_DIS_MOD_ADDR_S, au8Block) == 57);
static_assert(offsetof(OAG_DIS_MOD_ADDR_S, u16Port) == 186);
static_assert(offsetof(OAG_DIS_MOD_ADDR_S, szUserName) == 200);
static_assert(offsetof(OAG_DIS_MOD_ADDR_S, szSeqNum) == 284);

/* Results of the entry points besides 0. */
#define OAG_DIS_E_PARAM 102u
#define OAG_DIS_E_GENERAL 112u
#define OAG_DIS_E_TIMEOUT 114u
#define OAG_DIS_E_ADDR_IN_USE 50700u

/* The entry points, looked up by name in this order. The library defines
 * them with this header in view and the loader takes its pointer types
 * from these declarations, so a changed signature fails to compile on
 * one side or the other. */
extern "C" {
uint32_t OAG_DRV_Dis_Init(const OAG_SM_DIS_INIT_S *pstInit);
uint32_t OAG_DRV_Dis_DiscoverByFamily(const OAG_DIS_FAMILY_REQ_S *pstReq);
uint32_t OAG_DRV_Dis_DiscoverByIP(const OAG_DIS_IP_REQ_S *pstReq);
uint32_t OAG_DRV_Dis_DiscoverBySpecifyIP(const OAG_DIS_SPECIFY_REQ_S *pstReq);
uint32_t OAG_DRV_Dis_GetOnvifDev(OAG_DIS_MATCH_REQ_S *pstReq);
uint32_t OAG_DRV_Dis_Free();
uint32_t OAG_DRV_Dis_ClearDevInfo();
uint32_t OAG_DRV_Dis_SetNvtInfo(const OAG_DIS_NVT_INFO_S *pstInfo);
uint32_t OAG_DRV_Dis_SetIpcAddr(const OAG_DIS_MOD_ADDR_S *pstModAddr);
uint32_t OAG_DRV_Dis_PreInitMulCastPort();
}
using OAG_DIS_INIT_PF = decltype(&OAG_DRV_Dis_Init);
using OAG_DIS_BY_FAMILY_PF = decltype(&OAG_DRV_Dis_DiscoverByFamily);
using OAG_DIS_BY_IP_PF = decltype(&OAG_DRV_Dis_DiscoverByIP);
using OAG_DIS_BY_SPECIFY_PF = decltype(&OAG_DRV_Dis_DiscoverBySpecifyIP);
using OAG_DIS_GET_DEV_PF = decltype(&OAG_DRV_Dis_GetOnvifDev);
using OAG_DIS_FREE_PF = decltype(&OAG_DRV_Dis_Free);
using OAG_DIS_CLEAR_PF = decltype(&OAG_DRV_Dis_ClearDevInfo);
using OAG_DIS_SET_NVT_PF = decltype(&OAG_DRV_Dis_SetNvtInfo);
using OAG_DIS_SET_ADDR_PF = decltype(&OAG_DRV_Dis_SetIpcAddr);
using OAG_DIS_PRE_INIT_PF = decltype(&OAG_DRV_Dis_PreInitMulCastPort);

/* Where the process finds the library (under the root). */
#define OAG_DIS_LIB_PATH "/usr/lib/liboag_onvif_discovery.so"

#endif
