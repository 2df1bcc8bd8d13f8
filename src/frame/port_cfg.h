/*
 * The port file "/var/tmp/port.cfg" that the web server and other programs
 * of the box read to learn the service ports, and the port record.
 */
#ifndef NVR_FRAME_PORT_CFG_H
#define NVR_FRAME_PORT_CFG_H

#include <cstdint>

#define CFG_PORT_CMD 8u
#define CFG_HTTPS_CMD 104u
#define PORT_CFG_FILE "/var/tmp/port.cfg"

/* Configuration id 8: the service ports. */
struct __attribute__((packed)) CFG_PORT_S {
    uint16_t u16HttpPort;  /*  0 default 80 */
    uint16_t u16RtspPort;  /*  2 default 554 */
    uint16_t u16MediaPort; /*  4 default 7070 */
    uint16_t u16SdkPort;   /*  6 client message port, default 6060 */
    uint16_t u16HttpsPort; /*  8 default 443 */
    uint16_t u16OnvifPort; /* 10 default 82 */
    uint8_t au8Reserved[12];
};
static_assert(sizeof(CFG_PORT_S) == 24);

/* Configuration id 104: HTTPS settings; only the enable word is read here. */
struct __attribute__((packed)) CFG_HTTPS_S {
    uint32_t u32Enable; /* 0 1 on */
    uint8_t au8Reserved[128];
};
static_assert(sizeof(CFG_HTTPS_S) == 132);

/* Ports in CFG_PORT_S order: HTTP, RTSP, media, client message, HTTPS, ONVIF. */
struct PORT_LIST_S {
    uint16_t au16Port[6];
};

/* Writes the port file; 0, 102 without ports, 100 when it cannot be
 * written. */
uint32_t PORT_InitFile(const PORT_LIST_S *pstPorts);

/* The services whose port can be taken by another program. */
enum PORT_SERVICE_E {
    PORT_SVC_CLIENT,     /* client messages, TCP and UDP (port record offset 6) */
    PORT_SVC_ONVIF,      /* ONVIF device service (offset 10) */
    PORT_SVC_RTSP,       /* RTSP server (offset 2) */
    PORT_SVC_SIP_DEVICE, /* GB/T 28181 device side: the first free port from 7100 */
    PORT_SVC_SIP_CAMERA, /* GB/T 28181 camera side (SIP record 131, offset 4) */
    PORT_SVC_HTTP,       /* the web server (port record offset 0) */
};
/* A server that could not open its port: one line on the terminal
 * (stderr) that names the port, its setting, what really moves it on this
 * root, what the recorder does without it and what still works, and the
 * same in the core log. s32Errno is the failed call's errno; 0 when it is
 * not known (the port is then tried once more to learn why). What follows
 * depends on the service and on whether start-up is over
 * (PORT_MarkStarted): during start-up the client port and both GB/T 28181
 * sides end it (the camera manager's start fails with its camera side),
 * the ONVIF and RTSP servers and the web server stay off; later a port
 * change keeps the old port, except for those three, which stay off (ONVIF
 * and the web server take the port once it is free). Any thread. */
void PORT_ReportOpenFailure(PORT_SERVICE_E enSvc, uint16_t u16Port, int s32Errno);
/* Start-up is over (every module started). */
void PORT_MarkStarted();

#endif
