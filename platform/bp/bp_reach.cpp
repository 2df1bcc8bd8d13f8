/* ICMP echo over a ping socket (unprivileged), else a raw socket (root). */
#include "platform/bp/bp_reach.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <cstring>
#include <string>

#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_sys.h"
#include "platform/bp/bp_time.h"
#include "platform/sys/sys_clock.h"

uint64_t BP_GetMilliSecTime()
{
    return SYS_ClockMonoMs();
}

namespace {

// Shared by all checks in the process, so checks running at the same time wait for different
// numbers; it wraps from 65535 to 0.
std::atomic<uint16_t> g_u16EchoSeq{1};

// Internet checksum over big-endian 16-bit words, an odd last byte being padded with zero. The
// checksum field must be zero in the input: words 0x0800, 0x1234 and 0x0001 add up to 0x1A35,
// whose complement is 0xE5CA. The result is in network order, ready for the header.
uint16_t IcmpChecksum(const uint8_t *pu8Data, size_t ulLen)
{
    uint32_t u32Sum = 0;
    for (size_t i = 0; i + 1 < ulLen; i += 2)
        u32Sum += static_cast<uint32_t>(pu8Data[i] << 8 | pu8Data[i + 1]);
    if (ulLen % 2 != 0)
        u32Sum += static_cast<uint32_t>(pu8Data[ulLen - 1] << 8);
    // Loops because folding can carry again: 0x1FFFF becomes 0x10000, then 1.
    while (u32Sum >> 16 != 0)
        u32Sum = (u32Sum & 0xFFFF) + (u32Sum >> 16);
    return htons(static_cast<uint16_t>(~u32Sum));
}

bool EchoOnce(int s32Fd, bool bRaw, const sockaddr_in &stDst, uint32_t u32WaitMs)
{
    uint16_t u16Seq = g_u16EchoSeq.fetch_add(1);
    uint8_t au8Pkt[16] = {};
    struct icmphdr stHdr = {};
    stHdr.type = ICMP_ECHO;
    // On a ping socket Linux replaces this id with its own, so replies are matched by sequence
    // number and not by id.
    stHdr.un.echo.id = htons(static_cast<uint16_t>(getpid()));
    stHdr.un.echo.sequence = htons(u16Seq);
    memcpy(au8Pkt, &stHdr, sizeof(stHdr));
    stHdr.checksum = IcmpChecksum(au8Pkt, sizeof(au8Pkt));
    memcpy(au8Pkt, &stHdr, sizeof(stHdr));
    if (sendto(s32Fd, au8Pkt, sizeof(au8Pkt), 0, reinterpret_cast<const sockaddr *>(&stDst), sizeof(stDst)) < 0)
        return false;
    uint64_t u64Deadline = SYS_ClockMonoMs() + u32WaitMs;
    /* Short real polls so a virtual clock can end the wait. */
    while (SYS_ClockMonoMs() < u64Deadline) {
        struct pollfd stPfd = {.fd = s32Fd, .events = POLLIN, .revents = 0};
        if (poll(&stPfd, 1, 10) <= 0)
            continue;
        uint8_t au8Buf[256];
        ssize_t lLen = recv(s32Fd, au8Buf, sizeof(au8Buf), 0);
        // Other ICMP traffic, which a raw socket also receives, is skipped without moving the
        // deadline.
        if (lLen > 0 && BP_ReachIsEchoReply(au8Buf, static_cast<size_t>(lLen), bRaw, u16Seq))
            return true;
    }
    return false;
}

// Holds its own copy of the address, so the caller's text may go away after the call; pvContext is
// merely passed on and must stay usable until the callback.
struct ReachJob {
    uint32_t hMod;
    std::string strAddr;
    uint32_t u32Family;
    uint32_t u32Count;
    uint32_t u32WaitMs;
    BP_NET_REACH_PF pfnCallback;
    void *pvContext;
    uint32_t u32Result;
};

// If the check cannot open a socket, u32Result keeps its initial 0, so the callback sees the same
// value as for an unreachable device.
void *ReachThread(void *pvArg)
{
    /* The module's task owns the job: a module that stops before it runs
     * frees it with the task. */
    std::shared_ptr<ReachJob> pJob(static_cast<ReachJob *>(pvArg));
    (void)BP_IsNetDevConnected(pJob->strAddr.c_str(), pJob->u32Family, pJob->u32Count, pJob->u32WaitMs,
                               &pJob->u32Result);
    (void)BP_ModPostTask(pJob->hMod, [pJob] { pJob->pfnCallback(pJob->u32Result, pJob->pvContext); });
    return nullptr;
}

} // namespace

uint32_t BP_IsNetDevConnected(const char *pszAddr, uint32_t u32Family, uint32_t u32Count, uint32_t u32WaitMs,
                              uint32_t *pu32Result)
{
    if (pszAddr == nullptr || pu32Result == nullptr)
        return BP_E_NULL;
    sockaddr_in stDst = {};
    stDst.sin_family = AF_INET;
    if (u32Family != BP_ADDR_FAMILY_IPV4 || inet_pton(AF_INET, pszAddr, &stDst.sin_addr) != 1)
        return BP_E_PARAM;
    bool bRaw = false;
    int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (s32Fd < 0) {
        s32Fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        bRaw = true;
    }
    if (s32Fd < 0)
        return BP_E_FAILED;
    *pu32Result = 0;
    // A failed send uses up an attempt without waiting; with u32Count 0 nothing is sent and the
    // result stays 0.
    for (uint32_t i = 0; i < u32Count; i++) {
        if (EchoOnce(s32Fd, bRaw, stDst, u32WaitMs)) {
            *pu32Result = 1;
            break;
        }
    }
    close(s32Fd);
    return BP_OK;
}

uint32_t BP_IsNetDevConnectedAsyn(uint32_t hMod, const char *pszAddr, uint32_t u32Family, uint32_t u32Count,
                                  uint32_t u32WaitMs, uint32_t, BP_NET_REACH_PF pfnCallback, void *pvContext)
{
    if (pszAddr == nullptr || pfnCallback == nullptr)
        return BP_E_NULL;
    // Parsed here just to refuse a bad address in the return value; the thread parses the text
    // again for the actual check.
    in_addr stAddr;
    if (u32Family != BP_ADDR_FAMILY_IPV4 || inet_pton(AF_INET, pszAddr, &stAddr) != 1)
        return BP_E_PARAM;
    auto *pstJob = new ReachJob{hMod, pszAddr, u32Family, u32Count, u32WaitMs, pfnCallback, pvContext, 0};
    if (BP_thr_create(ReachThread, pstJob) != BP_OK) {
        // No thread took the job, so it is freed here; after a successful start ReachThread owns
        // it and it must not be touched.
        delete pstJob;
        return BP_E_FAILED;
    }
    return BP_OK;
}

bool BP_ReachIsEchoReply(const uint8_t *pu8Buf, size_t ulLen, bool bRaw, uint16_t u16Seq)
{
    if (pu8Buf == nullptr)
        return false;
    size_t ulOff = 0;
    if (bRaw) {
        if (ulLen < sizeof(struct ip))
            return false;
        // The low nibble counts 32-bit words: 0x45 gives 20 bytes, so the datagram needs at least
        // 28 to hold the 8-byte ICMP header. The value comes from the packet, hence the second
        // length check.
        ulOff = static_cast<size_t>(pu8Buf[0] & 0x0F) * 4;
    }
    if (ulLen < ulOff + 8)
        return false;
    struct icmphdr stHdr;
    memcpy(&stHdr, pu8Buf + ulOff, sizeof(stHdr));
    return stHdr.type == ICMP_ECHOREPLY && ntohs(stHdr.un.echo.sequence) == u16Seq;
}
