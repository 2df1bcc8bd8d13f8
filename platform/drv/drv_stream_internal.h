/* Stream commands of DRV_SDCtl as the driver's dispatch table calls them
 * (block already checked for its length; a failure leaves it unchanged). */
#ifndef NVR_PLATFORM_DRV_DRV_STREAM_INTERNAL_H
#define NVR_PLATFORM_DRV_DRV_STREAM_INTERNAL_H

#include <cstdint>
#include <span>

uint32_t DrvSdConnect(std::span<uint8_t> block);
uint32_t DrvSdDisconnect(std::span<uint8_t> block);
uint32_t DrvSdInterleave(std::span<uint8_t> block);

#endif
