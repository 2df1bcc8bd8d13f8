/*
 * Port mapping: the settings (configuration id 6), the live status record
 * and the worker thread that keeps the gateway's mappings in line with
 * them (commands 1206, 1207, the port-change event, a 120 s check).
 */
#ifndef NVR_NET_NET_PORT_MAP_H
#define NVR_NET_NET_PORT_MAP_H

#include <cstdint>

#include "platform/bp/bp.h"
#include "src/frame/port_cfg.h"
#include "src/vmp_msg/vmp_msg.h"

#define CFG_UPNP_CMD 6u

/* Configuration id 6. */
struct __attribute__((packed)) CFG_UPNP_S {
    uint8_t bEnable;              /*  0 1 on */
    uint8_t u8Reserved;           /*  1 */
    uint16_t u16MapType;          /*  2 NET_PORTMAP_TYPE_E */
    uint16_t u16HttpMappingPort;  /*  4 */
    uint16_t u16RtspMappingport;  /*  6 */
    uint16_t u16SdkMappingPort;   /*  8 */
    uint16_t u16MediaMappingPort; /* 10 */
    uint16_t u16HttpsMappingPort; /* 12 */
    uint16_t u16OnvifMappingPort; /* 14 */
};
static_assert(sizeof(CFG_UPNP_S) == 16);

enum NET_PORTMAP_TYPE_E : uint32_t {
    NET_PORTMAP_UPNP_AUTO = 0, /* external ports chosen by the recorder */
    NET_PORTMAP_UPNP_USER = 1, /* the user's external ports */
    NET_PORTMAP_MANUAL = 2,    /* mapped by hand on the router */
};

/* The live status (gstNetPortStatus). */
struct __attribute__((packed)) NET_PORT_STATUS_S {
    CFG_PORT_S stPortCfg;         /*   0 ports the mappings were made for */
    uint16_t u16HttpMappingPort;  /*  24 */
    uint16_t u16RtspMappingport;  /*  26 */
    uint16_t u16MediaMappingPort; /*  28 */
    uint16_t u16HttpsMappingPort; /*  30 */
    uint16_t u16SdkMappingPort;   /*  32 */
    uint16_t u16OnvifMappingPort; /*  34 */
    uint32_t bRTSPPortStatus;     /*  36 1 mapped */
    uint32_t bMEDIAPortStatus;    /*  40 */
    uint32_t bSDKPortStatus;      /*  44 */
    uint32_t bHTTPSPortStatus;    /*  48 */
    uint32_t bHTTPPortStatus;     /*  52 */
    uint32_t bOnvifPortStatus;    /*  56 */
    uint32_t bPortMapIsEnable;    /*  60 */
    uint32_t u32PortMapType;      /*  64 */
    char szInternalIpAddr[64];    /*  68 */
    char szExternalIpAddr[64];    /* 132 */
    uint32_t u32TimerId;          /* 196 */
    uint32_t bIsUPnPInit;         /* 200 */
};
static_assert(sizeof(NET_PORT_STATUS_S) == 204);

/* Start-up (Net_Init): the status filled and the worker started. */
uint32_t Net_PortMapInit();
/* Ends the worker (module removal). */
void Net_PortMapStop();
/* A copy of the status, taken under its lock. */
void NET_GetPortStatus(NET_PORT_STATUS_S *pstOut);
/* 1 when the flag is 0; else 0 when all six are mapped, else 2. */
uint32_t NET_GetPortMapState(uint32_t bEnable);

uint32_t NET_ProcQueryPortMap(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t NET_ProcSetPortMap(VMP_MSG_OBJ_S *pstObj, void *pvMod);
/* EV_SYS_SERVER_PORT_CHANGE: maps again while a UPnP mode is on. */
void NET_ProcPortEvent(const BP_EVENT_S *pstEvent, void *pArg);
/* Maintenance command "NetPortStatus": the status, one header line and
 * one value line. */
void NET_MtPortStatus(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
/* Posts a worker command (the one-slot mailbox). */
void __NET_PortMapPostCmd(uint32_t u32Cmd);

#endif
