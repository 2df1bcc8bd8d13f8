/*
 * Static routes kept in the store (at most 8) and in the routing table.
 * Any thread; the list is read and written whole for each operation.
 */
#ifndef NVR_NET_NET_STATIC_ROUTE_H
#define NVR_NET_NET_STATIC_ROUTE_H

#include <cstdint>

#include "src/net/net_cfg.h"

/* Operation 1 add, 2 modify, 3 delete on the stored list, with the
 * "ip route" command for enabled routes. 0; 51318 the command failed (add,
 * modify; nothing stored); 51319 the same destination, netmask and metric
 * is stored (under another id for modify); 112 no route has the id; 102
 * bad argument or full list; another operation does nothing (0). */
uint32_t __NET_StaticRouteSetCmd(uint32_t u32Op, const NET_STATIC_ROUTE_S *pstRoute);
/* The stored routes (room for NET_STATIC_ROUTE_MAX). */
uint32_t NET_StaticRouteGetAll(NET_STATIC_ROUTE_S *pastOut, uint32_t *pu32Num);

#endif
