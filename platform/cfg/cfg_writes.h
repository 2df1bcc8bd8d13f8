/*
 * A count of the store's write calls, for callers that keep a record they
 * read often (once a second and more) instead of asking the store each
 * time: read the count, then the record, and read the record again once
 * the count has moved. Every Cfg_Set, Cfg_SetLen, Cfg_Del, import,
 * recovery, Cfg_Init and Cfg_DeInit moves it when it ends, failed or not,
 * so a copy taken after reading the count is never older than the store.
 */
#ifndef NVR_PLATFORM_CFG_CFG_WRITES_H
#define NVR_PLATFORM_CFG_CFG_WRITES_H

#include <cstdint>

uint64_t Cfg_WriteCount();

#endif
