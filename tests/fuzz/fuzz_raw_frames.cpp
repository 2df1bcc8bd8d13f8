/*
 * What the raw sockets receive from any host on the link: RARP replies to
 * the plug-and-play probes (they move a watched camera's address), ARP
 * replies to the address-conflict probe, and ICMP echo replies of the
 * reachability check (from a ping socket, or a raw one with the IP header
 * first). Input: a selector byte, then the frame. A RARP frame marks only
 * nodes whose MAC is its sender's, with the address it carries; an ARP
 * frame is a conflict only as a reply for the target from another MAC.
 */
#include <arpa/inet.h>
#include <net/if_arp.h>

#include <cstring>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_reach.h"
#include "src/frame/core_net.h"
#include "src/spnp/spnp.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

const uint8_t kCamMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kOtherMac[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0xAA};

void Rarp(const uint8_t *pu8Frame, size_t ulLen)
{
    SPNP_RARP_LIST_S stList{};
    for (const uint8_t *pu8Mac : {kCamMac, kOtherMac}) {
        SPNP_SEND_RARP_NODE_S stNode{};
        memcpy(stNode.Mac, pu8Mac, 6);
        stNode.OldIpAddress.u16Family = BP_ADDR_FAMILY_IPV4;
        stNode.OldIpAddress.au8Addr[0] = 192;
        stNode.OldIpAddress.au8Addr[3] = 10;
        stList.lstNodes.push_back(stNode);
    }
    SPNP_RARP_TakeFrame(&stList, pu8Frame, ulLen);
    for (const SPNP_SEND_RARP_NODE_S &st : stList.lstNodes) {
        if (st.SendProbe == 0)
            continue;
        /* Marked: a reply from this very MAC carrying another address. */
        FUZZ_CHECK(ulLen >= 42);
        FUZZ_CHECK(memcmp(st.Mac, pu8Frame + 6, 6) == 0);
        FUZZ_CHECK(pu8Frame[20] == 0 && pu8Frame[21] == 4);
        FUZZ_CHECK(memcmp(st.NewIpAddress.au8Addr, pu8Frame + 28, 4) == 0);
        FUZZ_CHECK(memcmp(st.NewIpAddress.au8Addr, st.OldIpAddress.au8Addr, 4) != 0);
    }
}

void Arp(const uint8_t *pu8Frame, size_t ulLen, bool bExpect)
{
    const uint32_t u32Target = htonl(0xC0A8010Au);
    uint8_t au8Out[6] = {};
    if (!CORE_ArpIsConflictReply(pu8Frame, ulLen, u32Target, bExpect ? kCamMac : nullptr, au8Out))
        return;
    FUZZ_CHECK(ulLen >= 42);
    uint16_t u16Op = 0;
    memcpy(&u16Op, pu8Frame + 20, 2);
    FUZZ_CHECK(ntohs(u16Op) == ARPOP_REPLY);
    FUZZ_CHECK(memcmp(pu8Frame + 28, &u32Target, 4) == 0);
    FUZZ_CHECK(memcmp(au8Out, pu8Frame + 6, 6) == 0);
    FUZZ_CHECK(!bExpect || memcmp(au8Out, kCamMac, 6) != 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    BP_LOG_SetLevel(BP_LOG_SEVERE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize < 1 || ulSize > 4096)
        return -1;
    const uint8_t *pu8Frame = pu8Data + 1;
    const size_t ulLen = ulSize - 1;
    switch (pu8Data[0] % 4) {
    case 0:
        Rarp(pu8Frame, ulLen);
        break;
    case 1:
        Arp(pu8Frame, ulLen, (pu8Data[0] & 0x80) != 0);
        break;
    default: {
        const bool bRaw = pu8Data[0] % 4 == 3;
        if (BP_ReachIsEchoReply(pu8Frame, ulLen, bRaw, 0x1234)) {
            const size_t ulOff = bRaw ? static_cast<size_t>(pu8Frame[0] & 0x0F) * 4 : 0;
            FUZZ_CHECK(ulLen >= ulOff + 8 && pu8Frame[ulOff] == 0);
            FUZZ_CHECK(pu8Frame[ulOff + 6] == 0x12 && pu8Frame[ulOff + 7] == 0x34);
        }
        break;
    }
    }
    return 0;
}
