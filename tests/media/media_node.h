/*
 * The simulated driver's node blocks and loopback addresses, as the media
 * tests and benchmarks hand them to DRV_SDCtl.
 */
#ifndef NVR_TESTS_MEDIA_MEDIA_NODE_H
#define NVR_TESTS_MEDIA_MEDIA_NODE_H

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/bp/bp.h"
#include "platform/drv/drv_media.h"

/* A node of a mixer, not yet bound to a socket. */
inline DRV_SD_NODE_S MdNodeBlock(uint64_t u64Mixer, const std::string &strId, uint32_t u32Kind,
                                 uint32_t u32Transport = 0)
{
    DRV_SD_NODE_S st{};
    st.u64MixerId = u64Mixer;
    st.u32One = 1;
    snprintf(st.szNodeId, sizeof(st.szNodeId), "%s", strId.c_str());
    st.u32Kind = u32Kind;
    st.u32Transport = u32Transport;
    st.s32Sock = -1;
    return st;
}

/* 127.0.0.1:u16Port as the platform's address (the port in its first two
 * reserved bytes, network order). */
inline BP_ADDR_S MdLoopbackAddr(uint16_t u16Port)
{
    BP_ADDR_S st{};
    st.u16Family = BP_ADDR_FAMILY_IPV4;
    const uint16_t u16 = htons(u16Port);
    memcpy(st.au8Reserved, &u16, 2);
    const in_addr_t ul = htonl(INADDR_LOOPBACK);
    memcpy(st.au8Addr, &ul, 4);
    return st;
}

#endif
