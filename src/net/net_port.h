/*
 * Service ports: the query and change handlers (commands 1210, 1211), the
 * port events and their codes.
 */
#ifndef NVR_NET_NET_PORT_H
#define NVR_NET_NET_PORT_H

#include <cstdint>

#include "src/vmp_msg/vmp_msg.h"

/* One code per port: refused, or not taken over by its owner. */
#define NET_E_PORT_SDK 50231u
#define NET_E_PORT_MEDIA 50232u
#define NET_E_PORT_RTSP 50233u
#define NET_E_PORT_ONVIF 50234u
#define NET_E_PORT_HTTPS 50235u
#define NET_E_PORT_HTTP 50236u

/* Minors of the port events (major 1): data the new 16-bit port, or for
 * the last the whole CFG_PORT_S as applied. */
#define NET_EV_MEDIA_PORT_CHANGE 0x10000u
#define NET_EV_ONVIF_PORT_CHANGE 0x20000u
#define NET_EV_RTSP_PORT_CHANGE 0x40000u
#define NET_EV_HTTP_PORT_CHANGE 0x400000u
#define NET_EV_SERVER_PORT_CHANGE 0x80000u

uint32_t PORT_QueryPortInfo(VMP_MSG_OBJ_S *pstObj, void *pvMod);
uint32_t PORT_SetPortInfo(VMP_MSG_OBJ_S *pstObj, void *pvMod);
/* 0 or the platform's code (logged). */
uint32_t __SendPortChangeEvent(uint32_t u32Minor, uint16_t u16Port);

#endif
