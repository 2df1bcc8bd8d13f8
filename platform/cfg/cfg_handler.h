/*
 * Records served by functions instead of stored bytes: a record assembled
 * from others on every read, or another shape of records kept under other
 * ids. The id keeps a plain descriptor (unkeyed, no default, codec or view)
 * for its size and name; Cfg_Get, Cfg_Set and their sized forms then call
 * the handler outside the store's lock, so it may call Cfg_* on other ids.
 * The id holds no rows: export, import, recovery and the factory settings
 * file leave it alone.
 */
#ifndef NVR_PLATFORM_CFG_CFG_HANDLER_H
#define NVR_PLATFORM_CFG_CFG_HANDLER_H

#include <cstdint>

struct CFG_HANDLER_S {
    uint32_t (*pfnGet)(void *pRecord);
    uint32_t (*pfnSet)(const void *pRecord);
};

/* Before Cfg_Init, after the id's descriptor (static data, kept by
 * pointer). The same handler again is a no-op; 102 for an unknown or
 * keyed id, a descriptor with default, codec or view, a missing function
 * or another handler for the id; 115 after Cfg_Init. */
uint32_t Cfg_RegHandler(uint32_t u32CfgId, const CFG_HANDLER_S *pstHandler);

#endif
