/*
 * The length of the camera firmware image staged by an upload: the
 * maintenance module reports it, the network module's post reads it when
 * it sends the staged image to a camera. Thread-safe.
 */
#ifndef NVR_NET_NET_UPGRADE_IMAGE_H
#define NVR_NET_NET_UPGRADE_IMAGE_H

#include <cstdint>

void NET_SetIpcUpgradeImageLen(uint32_t u32Len);
uint32_t NET_GetIpcUpgradeImageLen();

#endif
