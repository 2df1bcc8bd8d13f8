/*
 * RS-485 ports of the simulated board (DRV_PerpCtl): each port is a
 * pseudo-terminal pair. Open hands the caller the master descriptor and
 * keeps the slave open itself, so the master never reports hang-up while
 * no peer is attached; the slave is published as the link
 * ROOT/var/run/nvrsim/serial<N> for a peer (a test's socat) to open. Both
 * ends are raw: no byte is translated or echoed. Thread-safe.
 */
#ifndef NVR_PLATFORM_DRV_DRV_SERIAL_H
#define NVR_PLATFORM_DRV_DRV_SERIAL_H

#include <cstdint>
#include <string>

#define DRV_PERP_SERIAL_OPEN 5641u  /* 0x1609 DRV_SERIAL_PARAM_S */
#define DRV_PERP_SERIAL_CLOSE 5642u /* 0x160A DRV_SERIAL_PARAM_S */
#define DRV_PERP_SERIAL_SET 5643u   /* 0x160B DRV_SERIAL_PARAM_S */

/* The serial controls' block, 16 bytes. Line settings: u32LineCfg the baud
 * rate (1200 ... 115200), au8LineCfg {data bits 5-8, parity 0 none / 1 odd
 * / 2 even, stop bits 1-2}. A value 0 keeps what the port has (a port
 * never configured opens at 9600 8N1). */
struct __attribute__((packed)) DRV_SERIAL_PARAM_S {
    int32_t s32Fd;         /*  0 out of open; in of set and close */
    uint32_t u32LineCfg;   /*  4 baud rate */
    uint8_t au8LineCfg[3]; /*  8 data bits, parity, stop bits */
    uint8_t au8Zero[2];    /* 11 */
    uint8_t u8PortIdx;     /* 13 in of open: an RS-485 port index */
    uint8_t au8Zero2[2];   /* 14 */
};
static_assert(sizeof(DRV_SERIAL_PARAM_S) == 16);

/* Handlers: 0; 102 an index outside the RS-485 ports, an unknown
 * descriptor or a line setting the board cannot take; 112 the port is
 * already open or the pseudo-terminal could not be made or set. */
uint32_t DRV_SerialOpen(uint8_t *pu8Block);
uint32_t DRV_SerialSet(const uint8_t *pu8Block);
uint32_t DRV_SerialClose(const uint8_t *pu8Block);

/* The rooted path of the published slave of a port ("" when not open). */
std::string DRV_SerialSlavePath(uint32_t u32PortIdx);

/* The line settings last applied to an open port (false: not open). */
bool DRV_SerialGetLine(uint32_t u32PortIdx, DRV_SERIAL_PARAM_S *pstLine);

#endif
