/*
 * Module "ptz": pan-tilt-zoom control of every channel. Camera channels'
 * commands go to the camera side ("oag_ctrl"); heads on the recorder's
 * RS-485 lines get bytes built from the protocol templates when a cruise
 * is stored for them.
 *
 * Everything runs in the module's context (messages, events, timers); the
 * pending camera requests and the two guard lists have a read-write lock
 * each, also taken by the maintenance prints.
 */
#ifndef NVR_PTZ_PTZ_H
#define NVR_PTZ_PTZ_H

#include <cstdint>

#include "src/ptz/ptztpl/ptzlib.h"

/* Sends one command to the head of local channel u32ChlNo (from 0) over its
 * serial port: 0, 112 (no head on a PTZ port) or the template builder's
 * code. The module's context (tests call it directly once the module is
 * registered); it may sleep 50 ms. */
uint32_t PTZ_SendPtzCmd(uint32_t u32ChlNo, const PTZ_CMD_S *pstCmd);

/* Where the templates are read from (a system path under the root). */
#define PTZ_TEMPLATE_DIR "/program/sysres/ptztemplate"

#endif
