/*
 * Maintenance commands of the simulated board: what a person does to a
 * box by hand, for trying the recorder on a PC. They are registered with
 * the module that raises the board's alarm records (drv_alarm.h), so they
 * run as "nvrmt run <that module> board ...":
 *   board link <nic from 1> <0|1>   pull (0) or plug (1) the NIC's cable
 *   board usb <name> <0|1>          unplug (0) or plug (1) a removable
 *                                   device, ROOT/media/<name>
 *   board alarm <kind> <n> <0|1>    raise (1) or end (0) the alarm record
 *                                   of a local source (drv_alarm.h kinds)
 */
#ifndef NVR_PLATFORM_DRV_DRV_BOARD_MT_H
#define NVR_PLATFORM_DRV_DRV_BOARD_MT_H

#include <cstdint>

/* Registers the commands with module hMod (again after a restart of the
 * module; a second registration is refused by the platform and ignored). */
void DRV_BoardMtReg(uint32_t hMod);

#endif
