/*
 * The network module's log line, for its files that do not need the module
 * object (net_internal.h includes it too).
 */
#ifndef NVR_NET_NET_LOG_H
#define NVR_NET_NET_LOG_H

#include "platform/bp/bp.h"

#define NET_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_CORE, __VA_ARGS__)

#endif
