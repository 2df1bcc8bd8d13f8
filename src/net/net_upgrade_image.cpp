/*
 * Holds the staged image's length in one atomic, so threads can share it.
 */
#include "src/net/net_upgrade_image.h"

#include <atomic>

namespace {
std::atomic<uint32_t> g_u32ImageLen{0};
} // namespace

void NET_SetIpcUpgradeImageLen(uint32_t u32Len)
{
    g_u32ImageLen.store(u32Len);
}

uint32_t NET_GetIpcUpgradeImageLen()
{
    return g_u32ImageLen.load();
}
