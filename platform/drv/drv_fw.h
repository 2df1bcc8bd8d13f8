/*
 * Inside the simulated board: the firmware staging area, the front-panel
 * key lock and the version texts. drv.cpp's command tables call these
 * handlers with the block copy; the staging area keeps its own lock.
 */
#ifndef NVR_PLATFORM_DRV_DRV_FW_H
#define NVR_PLATFORM_DRV_DRV_FW_H

#include <cstdint>
#include <span>

uint32_t DRV_FwVersionA(std::span<uint8_t> block);
uint32_t DRV_FwVersionB(std::span<uint8_t> block);
uint32_t DRV_FwPanelLock(std::span<uint8_t> block);
uint32_t DRV_FwOpen(std::span<uint8_t> block);
uint32_t DRV_FwRead(std::span<uint8_t> block);
uint32_t DRV_FwWrite(std::span<uint8_t> block);
uint32_t DRV_FwClose(std::span<uint8_t> block);
/* DRV_Init: the lock opens, an open area is closed. */
void DRV_FwReset();

#endif
