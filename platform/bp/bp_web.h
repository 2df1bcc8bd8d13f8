/*
 * The PC's stand-in for the box's web-server program, as far as the
 * recorder meets it: it serves the HTTP port named by the port file the
 * recorder writes ("http=" of BP_WEB_PORT_FILE, followed whenever the file
 * changes), reads the head of each request without taking it off the
 * socket, and hands ONVIF requests - service paths under "/onvif/", event
 * subscription addresses "/Subscription?..." and the snapshot address
 * "/cgi-bin/main-cgi?json=..." - to the recorder through the socket
 * hand-over (kind 1024) exactly as the box's program does. Anything else
 * is answered 404; a head that is not HTTP 400; one that does not arrive
 * within 5 s, or that is larger than BP_HTTP_HEAD_MAX, is dropped.
 *
 * One thread, one epoll set: at most 256 connections wait for their head;
 * beyond that the oldest is dropped.
 */
#ifndef NVR_PLATFORM_BP_BP_WEB_H
#define NVR_PLATFORM_BP_BP_WEB_H

#include <cstdint>

#include "platform/bp/bp_http.h"

#define BP_WEB_PORT_FILE "/var/tmp/port.cfg"

enum BP_WEB_ROUTE_E : uint32_t {
    BP_WEB_ROUTE_NONE = 0, /* answered 404 */
    BP_WEB_ROUTE_ONVIF,    /* handed over as kind 1024 */
};

/* Where a request with this head goes. */
BP_WEB_ROUTE_E BP_WEB_Route(const BP_HTTP_HEAD_S *pstHead);

/* Starts the stand-in's thread (idempotent): 0 or 107 (no epoll, eventfd
 * or inotify). It listens once the port file names an HTTP port. */
uint32_t BP_WEB_Start();
/* Stops the thread and closes every socket it holds (idempotent). */
void BP_WEB_Stop();
/* The port it listens on, 0 when none. */
uint16_t BP_WEB_Port();

/* Told once per port that cannot be listened on (the port and the failed
 * call's errno), on the stand-in's thread; the stand-in keeps trying the
 * port and listens once it is free. Without a hook it logs the failure
 * itself. Set before BP_WEB_Start. */
typedef void (*BP_WEB_LISTEN_FAIL_PF)(uint16_t u16Port, int s32Errno);
void BP_WEB_SetListenFailHook(BP_WEB_LISTEN_FAIL_PF pfnHook);

#endif
