/*
 * SNTP answers (RFC 4330). Input: a flag byte, the request's send time
 * (8 bytes, microseconds, bounded to a plausible range), then the datagram.
 * Flag bit 0: the request's transmit time is the one the answer echoes,
 * so the match is passed and the offset is computed. An accepted answer
 * echoes the request and its offset is within what 64-bit NTP times allow.
 */
#include <cstring>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_time.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

uint64_t Be64(const uint8_t *pu8)
{
    uint64_t u64 = 0;
    for (int i = 0; i < 8; ++i)
        u64 = u64 << 8 | pu8[i];
    return u64;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    BP_LOG_SetLevel(BP_LOG_SEVERE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pu8Data, size_t ulSize)
{
    if (ulSize < 9 || ulSize > 4096)
        return -1;
    const bool bEcho = (pu8Data[0] & 1) != 0;
    /* 1970 to about 2106: the platform clock's range. */
    const int64_t s64T1 = static_cast<int64_t>(Be64(pu8Data + 1) % (4294967296ull * 1000000ull));
    const int64_t s64T4 = s64T1 + (pu8Data[0] >> 1) * 1000;
    const uint8_t *pu8Pkt = pu8Data + 9;
    const size_t ulLen = ulSize - 9;
    const uint64_t u64Orig = bEcho && ulLen >= 32 ? Be64(pu8Pkt + 24) : Be64(pu8Data + 1);
    int64_t s64Off = 0;
    if (!BP_NtpReadAnswer(pu8Pkt, ulLen, u64Orig, s64T1, s64T4, &s64Off))
        return 0;
    FUZZ_CHECK(ulLen >= 48 && Be64(pu8Pkt + 24) == u64Orig);
    FUZZ_CHECK(pu8Pkt[1] != 0 && (pu8Pkt[0] & 7) == 4);
    /* Both server times lie within one NTP era of the request. */
    const int64_t s64Bound = 4294967296ll * 1000000ll * 2;
    FUZZ_CHECK(s64Off > -s64Bound && s64Off < s64Bound);
    return 0;
}
