/* Stream commands of DRV_SDCtl as the driver's dispatch table calls them
 * (block already checked for its length; a failure leaves it unchanged). */
#ifndef NVR_PLATFORM_DRV_DRV_STREAM_INTERNAL_H
#define NVR_PLATFORM_DRV_DRV_STREAM_INTERNAL_H

#include <cstdint>
#include <span>

uint32_t DrvSdConnect(std::span<uint8_t> block);
uint32_t DrvSdDisconnect(std::span<uint8_t> block);
uint32_t DrvSdInterleave(std::span<uint8_t> block);

/* Stream nodes (drv_sd_node.cpp). */
uint32_t DrvSdNodeSetup(std::span<uint8_t> block);
uint32_t DrvSdNodeStart(std::span<uint8_t> block);
uint32_t DrvSdNodeRelease(std::span<uint8_t> block);
uint32_t DrvSdNodeSetMediaInfo(std::span<uint8_t> block);
uint32_t DrvSdNodeResetPayload(std::span<uint8_t> block);
uint32_t DrvSdNodeHandover(std::span<uint8_t> block);
/* Copies one packet a mixer took to its started outs; called with the
 * mixer table's lock held (the node lock is taken inside, never the other
 * way round). */
void DrvSdNodeForwardLocked(uint64_t u64MixerId, uint32_t u32Slot, const uint8_t *pu8Data, size_t ulLen);
void DrvSdNodeResetAll();
/* 4617 / 4618: a display decoder bound to (or freed from) a local node. */
uint32_t DrvSdBindDecoder(std::span<uint8_t> block, bool bBind);
uint32_t DrvSdDescribe(std::span<uint8_t> block);

/* Mixer helpers for the nodes (they take the mixer table's lock). */
uint32_t DrvSdMixerUdpPort(uint64_t u64MixerId);
uint64_t DrvSdMixerLastTakeMs(uint64_t u64MixerId);
void DrvSdMixerCloseUdp(uint64_t u64MixerId);

#endif
