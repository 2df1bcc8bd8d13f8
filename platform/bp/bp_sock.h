/*
 * Socket hand-over from the web-server program: it connects to the Unix
 * socket "/var/run/nvrcore.xfer" under the root (mode 0600) and sends, one
 * message after another on one or more connections, a 4-byte little-endian
 * kind with exactly one descriptor attached (SCM_RIGHTS). The registered
 * handler of that kind owns the descriptor. A message of an unregistered or
 * unknown kind, without a descriptor, with several descriptors or with cut
 * control data has whatever descriptors came with it closed.
 */
#ifndef NVR_PLATFORM_BP_SOCK_H
#define NVR_PLATFORM_BP_SOCK_H

#include "platform/bp/bp_types.h"

#define BP_SOCK_PATH "/var/run/nvrcore.xfer"

enum BP_SOCK_KIND_E : uint32_t {
    BP_SOCK_KIND_FW_UPLOAD = 1,
    BP_SOCK_KIND_SMART = 32,
    BP_SOCK_KIND_CLIENT_MSG = 64,
    BP_SOCK_KIND_MEDIA = 1000,
    BP_SOCK_KIND_ONVIF = 1024,
};

/* s32Sock is the handler's to close. */
typedef void (*BP_SOCK_PROC_PF)(int s32Sock, void *pArg);

/* The handler runs in the module's dispatcher context (BP_ModPost); a
 * descriptor whose module is gone is closed. One handler per kind: a later
 * registration replaces the earlier one. 0, 101, 102 (kind not one of
 * BP_SOCK_KIND_E) or 103 (unknown module). */
uint32_t BP_SOCK_RegTranserProc(uint32_t hMod, uint32_t u32Kind, BP_SOCK_PROC_PF pfnProc, void *pArg);
/* Starts the listener and its thread (idempotent), then the web server's
 * stand-in that hands sockets over (bp_web.h). A stale socket file is
 * replaced; one that still answers is left alone (100). 0, 100, 102 (path
 * too long) or 107. */
uint32_t BP_SOCK_StartServer();
/* Stops the web server's stand-in and the listener, drops every peer
 * (closing descriptors of unfinished messages) and removes the socket file
 * (tests). */
void BP_SOCK_StopServer();
/* Tests: stops the listener and forgets every handler. */
void BP_SOCK_ResetAll();

#endif
