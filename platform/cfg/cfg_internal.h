/*
 * Shared between the store's own files; not for callers.
 */
#ifndef NVR_PLATFORM_CFG_CFG_INTERNAL_H
#define NVR_PLATFORM_CFG_CFG_INTERNAL_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/cfg/cfg.h"

/* One factory override: bytes to place at an offset of an unkeyed record. */
struct CFG_FACTORY_ENTRY_S {
    uint32_t u32CfgId;
    uint32_t u32Offset;
    std::vector<uint8_t> vecBytes;
};

/* Parse the factory settings text against the registered descriptors.
 * Lines that cannot be applied are logged (line number and reason, never
 * the value) and skipped. Entries come back in file order. Throws only
 * std::bad_alloc. */
std::vector<CFG_FACTORY_ENTRY_S> Cfg_FactoryParse(const std::string &strText,
                                                  const std::map<uint32_t, const CFG_DESC_S *> &mapDesc);

#endif
