/*
 * SNTP client (RFC 4330): one request, one validated answer, the clock
 * offset applied to the platform clock. The host clock is never set.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_time.h"
#include "platform/sys/sys_clock.h"

namespace {

constexpr uint64_t kNtpEpochOffset = 2208988800ull; /* 1900 -> 1970 */

// The 48-byte packet as it travels on the wire, used for both request and answer. The 64-bit
// stamps are in network byte order here and go through Hton64 before any arithmetic.
struct __attribute__((packed)) NtpPacket {
    uint8_t u8LiVnMode;     /*  0 */
    uint8_t u8Stratum;      /*  1 */
    uint8_t u8Poll;         /*  2 */
    int8_t s8Precision;     /*  3 */
    uint32_t u32RootDelay;  /*  4 */
    uint32_t u32RootDisp;   /*  8 */
    uint32_t u32RefId;      /* 12 */
    uint64_t u64RefTs;      /* 16 */
    uint64_t u64OrigTs;     /* 24 */
    uint64_t u64RecvTs;     /* 32 */
    uint64_t u64XmitTs;     /* 40 */
};
static_assert(sizeof(NtpPacket) == 48);

// On a little-endian host this reverses all eight bytes: each half is swapped and the halves trade
// places. It is its own inverse, so it also converts received stamps back.
uint64_t Hton64(uint64_t v)
{
    return (static_cast<uint64_t>(htonl(static_cast<uint32_t>(v))) << 32) | htonl(static_cast<uint32_t>(v >> 32));
}

// Builds a 32.32 fixed-point stamp, whole seconds since 1900 above a binary fraction: 1500000 us
// gives 2208988801 and 0x80000000. The shifted remainder stays below 2^52, so it cannot overflow.
uint64_t UsToNtp(int64_t s64Us)
{
    const uint64_t u64Sec = static_cast<uint64_t>(s64Us / 1000000) + kNtpEpochOffset;
    const uint64_t u64Frac = (static_cast<uint64_t>(s64Us % 1000000) << 32) / 1000000;
    return (u64Sec << 32) | u64Frac;
}

// Inverse of UsToNtp except that both round down: 1 us becomes fraction 4294, which comes back as
// 0. Stamps are therefore matched in NTP form, not in microseconds.
int64_t NtpToUs(uint64_t u64Ts)
{
    const int64_t s64Sec = static_cast<int64_t>(u64Ts >> 32) - static_cast<int64_t>(kNtpEpochOffset);
    const int64_t s64Frac = static_cast<int64_t>(((u64Ts & 0xFFFFFFFFull) * 1000000) >> 32);
    return s64Sec * 1000000 + s64Frac;
}

/* Host monotonic time: the wait is on the wire, not on the platform clock. */
int64_t WireMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

bool BP_NtpReadAnswer(const void *pvData, size_t ulLen, uint64_t u64Orig, int64_t s64T1Us, int64_t s64T4Us,
                      int64_t *ps64OffUs)
{
    NtpPacket stRsp{};
    if (ulLen < sizeof(stRsp))
        return false;
    memcpy(&stRsp, pvData, sizeof(stRsp));
    /* Answers that are short, not from a server, unsynchronised, or not
     * to our request are ignored (RFC 4330 section 5). */
    if ((stRsp.u8LiVnMode & 7u) != 4u || stRsp.u8Stratum == 0 || (stRsp.u8LiVnMode >> 6) == 3u ||
        Hton64(stRsp.u64OrigTs) != u64Orig || stRsp.u64XmitTs == 0)
        return false;
    // With T1 1000, T2 6010, T3 6020 and T4 1030 the differences are 5010 and 4990, so the offset
    // is 5000 and the 10 us spent each way cancels out. Unequal delays leave half their difference
    // as error.
    const int64_t s64T2 = NtpToUs(Hton64(stRsp.u64RecvTs));
    const int64_t s64T3 = NtpToUs(Hton64(stRsp.u64XmitTs));
    *ps64OffUs = ((s64T2 - s64T1Us) + (s64T3 - s64T4Us)) / 2;
    return true;
}

uint32_t BP_NtpSync(const char *pszServer, uint16_t u16Port, uint32_t u32WaitMs, int64_t *ps64OffsetMs)
{
    if (pszServer == nullptr || pszServer[0] == '\0')
        return BP_E_NULL;
    if (u32WaitMs == 0)
        u32WaitMs = 5000;
    char acPort[8];
    std::snprintf(acPort, sizeof(acPort), "%u", u16Port == 0 ? 123u : u16Port);
    struct addrinfo stHints {};
    stHints.ai_socktype = SOCK_DGRAM;
    stHints.ai_family = AF_UNSPEC;
    struct addrinfo *pstRes = nullptr;
    if (getaddrinfo(pszServer, acPort, &stHints, &pstRes) != 0 || pstRes == nullptr) {
        BP_LOG(BP_LOG_ERROR, BP_E_PARAM, BP_LOG_CHL_CORE, "Failed to resolve NTP server %s", pszServer);
        return BP_E_PARAM;
    }
    int s32Fd = socket(pstRes->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Connecting the datagram socket limits recv to this server's address and port, and lets an
    // ICMP port-unreachable show up as ECONNREFUSED below.
    if (s32Fd < 0 || connect(s32Fd, pstRes->ai_addr, pstRes->ai_addrlen) != 0) {
        BP_LOG(BP_LOG_ERROR, BP_E_FAILED, BP_LOG_CHL_CORE, "Failed to open NTP socket to %s, errno %d", pszServer,
               errno);
        if (s32Fd >= 0)
            close(s32Fd);
        freeaddrinfo(pstRes);
        return BP_E_FAILED;
    }
    freeaddrinfo(pstRes);

    NtpPacket stReq{};
    stReq.u8LiVnMode = (4u << 3) | 3u; /* version 4, client */
    // One moment kept in two forms: s64T1 in microseconds for the offset, and u64Orig exactly as
    // sent, because a valid answer must echo it bit for bit.
    const int64_t s64T1 = SYS_ClockRealTimeUs();
    const uint64_t u64Orig = UsToNtp(s64T1);
    stReq.u64XmitTs = Hton64(u64Orig);
    if (send(s32Fd, &stReq, sizeof(stReq), 0) != static_cast<ssize_t>(sizeof(stReq))) {
        close(s32Fd);
        return BP_E_FAILED;
    }
    const int64_t s64Deadline = WireMs() + u32WaitMs;
    uint32_t u32Ret = BP_E_TIMEOUT;
    for (;;) {
        // The remaining time is worked out anew each round, so stray datagrams and interrupted
        // polls do not extend the wait.
        const int64_t s64Left = s64Deadline - WireMs();
        if (s64Left <= 0)
            break;
        struct pollfd stPfd {s32Fd, POLLIN, 0};
        if (poll(&stPfd, 1, static_cast<int>(s64Left)) <= 0)
            continue;
        NtpPacket stRsp{};
        ssize_t n = recv(s32Fd, &stRsp, sizeof(stRsp), 0);
        if (n < 0 && errno == ECONNREFUSED) {
            /* Nothing serves that port: no answer will come. */
            u32Ret = BP_E_FAILED;
            break;
        }
        // Taken straight after recv, since a delay before T4 would count as network delay and
        // shift the offset.
        const int64_t s64T4 = SYS_ClockRealTimeUs();
        int64_t s64Off = 0;
        if (n < 0 || !BP_NtpReadAnswer(&stRsp, static_cast<size_t>(n), u64Orig, s64T1, s64T4, &s64Off))
            continue;
        // Adds the offset to a fresh reading, not to s64T4, so the time that passed since the
        // answer is not lost.
        SYS_ClockSetRealTimeUs(SYS_ClockRealTimeUs() + s64Off);
        if (ps64OffsetMs != nullptr)
            *ps64OffsetMs = s64Off / 1000;
        BP_LOG(BP_LOG_NOTICE, 0, BP_LOG_CHL_CORE, "NTP sync with %s: offset %lld ms", pszServer,
               static_cast<long long>(s64Off / 1000));
        u32Ret = BP_OK;
        break;
    }
    close(s32Fd);
    if (u32Ret != BP_OK)
        BP_LOG(BP_LOG_ERROR, u32Ret, BP_LOG_CHL_CORE, "No NTP answer from %s", pszServer);
    return u32Ret;
}
