/*
 * The serial module's services to the PTZ module: writing bytes to an
 * RS-485 port and re-applying a port's line settings.
 *
 * The port list is built at registration, before the receive thread
 * starts, and never changed afterwards; both calls read it without a lock
 * and may come from any context.
 */
#ifndef NVR_SERIAL_SERIAL_H
#define NVR_SERIAL_SERIAL_H

#include <cstdint>

#include "src/conf/conf_ptz.h"

/* Writes all u32Len bytes to the port: partial writes are continued while
 * the port takes bytes within 1 s. 0; 102 no such open port, no data or
 * length 0; 112 the port failed or took fewer bytes in time. */
uint32_t SERIAL_Write(uint32_t u32PortIdx, const uint8_t *pu8Data, uint32_t u32Len);
/* Applies the record's line settings to its open port: 0, 102 for no such
 * port, or the driver's code. */
uint32_t SERIAL_ModParam(const CFG_SERIAL_S *pstCfg);

#endif
