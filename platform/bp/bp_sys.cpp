/*
 * Threads, tracked memory, abilities, stack dumps, descriptor limit and
 * bounded text helpers.
 *
 * Abilities and memory are used from static constructors (before main), so
 * their state is either constant-initialised or built on first use.
 */
#include "platform/bp/bp_sys.h"

#include <arpa/inet.h>
#include <endian.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sanitizer/asan_interface.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/bp/bp_log.h"
#include "platform/sys/sys_board.h"

namespace {

/* ---- tracked memory ---- */

constexpr uint32_t kMemMagic = 0x4D454D31u;
constexpr uint32_t kMemDead = 0x46524545u;

/* In front of every block; 32 bytes keep the caller's block 16-aligned. */
struct alignas(16) MemHdr {
    uint32_t u32Magic;
    uint32_t u32Owner;
    uint64_t u64Size;
    const char *pszFile;
    int32_t s32Line;
    uint32_t u32Pad;
};
static_assert(sizeof(MemHdr) == 32);

struct OwnerCount {
    std::atomic<int64_t> s64Bytes{0};
    std::atomic<int64_t> s64Blocks{0};
};

/* Owners are module ids (small numbers) and 0: counted lock-free in a table;
 * larger owners fall back to a map under its mutex. Every thread counts in
 * one of several tables, read as their sum: threads that allocate for one
 * owner at once (a gateway's receive, processing and answer threads) would
 * otherwise take one cache line from each other on every block. */
constexpr uint32_t kDirectOwners = 1024;
constexpr uint32_t kOwnerShards = 16;
OwnerCount g_astOwners[kOwnerShards][kDirectOwners];

OwnerCount *MyShard()
{
    static std::atomic<uint32_t> u32Next{0};
    thread_local const uint32_t t_u32Shard = u32Next.fetch_add(1, std::memory_order_relaxed) % kOwnerShards;
    return g_astOwners[t_u32Shard];
}

int64_t OwnerSum(uint32_t u32Owner, std::atomic<int64_t> OwnerCount::*pMember)
{
    int64_t s64Sum = 0;
    for (auto &astShard : g_astOwners)
        s64Sum += (astShard[u32Owner].*pMember).load(std::memory_order_relaxed);
    return s64Sum;
}

struct FarOwners {
    std::mutex mtx; /* guards mapCounts */
    std::map<uint32_t, std::pair<int64_t, int64_t>> mapCounts;
};
FarOwners &Far()
{
    static FarOwners *pstFar = new FarOwners; /* never destroyed: frees may run at exit */
    return *pstFar;
}

void Account(uint32_t u32Owner, int64_t s64Bytes, int64_t s64Blocks)
{
    if (u32Owner < kDirectOwners) {
        OwnerCount &stCount = MyShard()[u32Owner];
        stCount.s64Bytes.fetch_add(s64Bytes, std::memory_order_relaxed);
        stCount.s64Blocks.fetch_add(s64Blocks, std::memory_order_relaxed);
        return;
    }
    FarOwners &stFar = Far();
    std::lock_guard<std::mutex> lk(stFar.mtx);
    auto &stCount = stFar.mapCounts[u32Owner];
    stCount.first += s64Bytes;
    stCount.second += s64Blocks;
    if (stCount.first == 0 && stCount.second == 0)
        stFar.mapCounts.erase(u32Owner);
}

/*
 * Freed large blocks kept for reuse. Blocks this large are mapped and
 * unmapped by the allocator on every request, and every unmap interrupts all
 * of the process's threads to flush their address translations. First in,
 * first out, so a freed block waits as long as possible before reuse; under
 * AddressSanitizer it is poisoned while it waits, so a use after free or a
 * second free is still caught. A slot handed out is cleared, so no stale
 * copy of its address keeps a block that is later leaked looking reachable
 * to the leak checker.
 */
class SpareBlocks {
public:
    static constexpr size_t kMinBytes = 128u * 1024u;
    static constexpr size_t kMax = 32;

    MemHdr *Take(size_t ulSize)
    {
        if (ulSize < kMinBytes)
            return nullptr;
        MemHdr *pstHdr = nullptr;
        {
            std::lock_guard<std::mutex> lk(m_mtx);
            for (size_t i = 0; i < m_ulCount; i++) {
                if (m_astSlot[i].ulSize == ulSize) {
                    pstHdr = m_astSlot[i].pstHdr;
                    for (size_t j = i + 1; j < m_ulCount; j++)
                        m_astSlot[j - 1] = m_astSlot[j];
                    m_astSlot[--m_ulCount] = Slot{};
                    break;
                }
            }
        }
        if (pstHdr != nullptr)
            ASAN_UNPOISON_MEMORY_REGION(pstHdr, sizeof(MemHdr) + ulSize);
        return pstHdr;
    }
    /* False when the block is small or the list full: the caller frees it. */
    bool Put(MemHdr *pstHdr, size_t ulSize)
    {
        if (ulSize < kMinBytes)
            return false;
        std::lock_guard<std::mutex> lk(m_mtx);
        if (m_ulCount >= kMax)
            return false;
        ASAN_POISON_MEMORY_REGION(pstHdr, sizeof(MemHdr) + ulSize);
        m_astSlot[m_ulCount++] = Slot{ulSize, pstHdr};
        return true;
    }

private:
    struct Slot {
        size_t ulSize = 0;
        MemHdr *pstHdr = nullptr;
    };
    std::mutex m_mtx; /* guards the slots */
    Slot m_astSlot[kMax];
    size_t m_ulCount = 0; /* oldest first */
};

SpareBlocks &Spares()
{
    static SpareBlocks *pst = new SpareBlocks; /* never destroyed: frees may run at exit */
    return *pst;
}

/* ---- abilities ---- */

constexpr uint32_t kMaxAbility = 1024;
std::atomic<bool> g_abAbility[kMaxAbility];

/* ---- stack dump ---- */

void DumpStackHandler(int s32Sig)
{
    /* Only async-signal-safe calls: write and backtrace_symbols_fd. */
    char szLine[64];
    int s32Len = snprintf(szLine, sizeof(szLine), "\n*** signal %d, stack:\n", s32Sig);
    if (s32Len > 0)
        (void)!write(STDERR_FILENO, szLine, static_cast<size_t>(s32Len));
    void *apvFrames[64];
    int s32Num = backtrace(apvFrames, 64);
    backtrace_symbols_fd(apvFrames, s32Num, STDERR_FILENO);
    /* The handler was installed with SA_RESETHAND: the default action
     * (core dump or end) follows. */
    raise(s32Sig);
}

} // namespace

/* ---------------- threads ---------------- */

uint32_t BP_thr_create(void *(*pfnThread)(void *), void *pArg)
{
    if (pfnThread == nullptr)
        return BP_E_NULL;
    pthread_attr_t stAttr;
    if (pthread_attr_init(&stAttr) != 0)
        return BP_E_FAILED;
    pthread_attr_setdetachstate(&stAttr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int s32Ret = pthread_create(&tid, &stAttr, pfnThread, pArg);
    pthread_attr_destroy(&stAttr);
    return s32Ret == 0 ? BP_OK : BP_E_FAILED;
}

/* ---------------- tracked memory ---------------- */

void *BP_MEM_MallocEx(uint32_t u32Owner, size_t ulSize, const char *pszFile, int s32Line)
{
    if (ulSize > SIZE_MAX - sizeof(MemHdr))
        return nullptr;
    MemHdr *pstHdr = Spares().Take(ulSize);
    if (pstHdr == nullptr)
        pstHdr = static_cast<MemHdr *>(malloc(sizeof(MemHdr) + ulSize));
    if (pstHdr == nullptr)
        return nullptr;
    pstHdr->u32Magic = kMemMagic;
    pstHdr->u32Owner = u32Owner;
    pstHdr->u64Size = ulSize;
    pstHdr->pszFile = pszFile;
    pstHdr->s32Line = s32Line;
    pstHdr->u32Pad = 0;
    Account(u32Owner, static_cast<int64_t>(ulSize), 1);
    return pstHdr + 1;
}

void *BP_MEM_CallocEx(uint32_t u32Owner, size_t ulNum, size_t ulSize, const char *pszFile, int s32Line)
{
    if (ulSize != 0 && ulNum > SIZE_MAX / ulSize)
        return nullptr;
    void *pv = BP_MEM_MallocEx(u32Owner, ulNum * ulSize, pszFile, s32Line);
    if (pv != nullptr)
        memset(pv, 0, ulNum * ulSize);
    return pv;
}

void BP_MEM_FreeEx(void *ppvPtr, const char *pszFile, int s32Line)
{
    if (ppvPtr == nullptr)
        return;
    void **ppv = static_cast<void **>(ppvPtr);
    if (*ppv == nullptr)
        return;
    MemHdr *pstHdr = static_cast<MemHdr *>(*ppv) - 1;
    if (pstHdr->u32Magic != kMemMagic) {
        /* Not ours or freed twice: leaking is safer than freeing it. */
        BP_LOG(BP_LOG_SEVERE, BP_E_PARAM, BP_LOG_CHL_CORE, "BP_MEM_FreeEx of a foreign block at %s:%d",
               pszFile != nullptr ? pszFile : "?", s32Line);
        *ppv = nullptr;
        return;
    }
    Account(pstHdr->u32Owner, -static_cast<int64_t>(pstHdr->u64Size), -1);
    pstHdr->u32Magic = kMemDead;
    if (!Spares().Put(pstHdr, pstHdr->u64Size))
        free(pstHdr);
    *ppv = nullptr;
}

size_t BP_MEM_OwnerBytes(uint32_t u32Owner)
{
    if (u32Owner < kDirectOwners)
        return static_cast<size_t>(OwnerSum(u32Owner, &OwnerCount::s64Bytes));
    FarOwners &stFar = Far();
    std::lock_guard<std::mutex> lk(stFar.mtx);
    auto it = stFar.mapCounts.find(u32Owner);
    return it == stFar.mapCounts.end() ? 0 : static_cast<size_t>(it->second.first);
}

size_t BP_MEM_OwnerBlocks(uint32_t u32Owner)
{
    if (u32Owner < kDirectOwners)
        return static_cast<size_t>(OwnerSum(u32Owner, &OwnerCount::s64Blocks));
    FarOwners &stFar = Far();
    std::lock_guard<std::mutex> lk(stFar.mtx);
    auto it = stFar.mapCounts.find(u32Owner);
    return it == stFar.mapCounts.end() ? 0 : static_cast<size_t>(it->second.second);
}

void BP_MEM_ForEachOwner(BP_MEM_OWNER_PF pfnEach, void *pArg)
{
    if (pfnEach == nullptr)
        return;
    for (uint32_t i = 0; i < kDirectOwners; ++i) {
        int64_t s64Blocks = OwnerSum(i, &OwnerCount::s64Blocks);
        int64_t s64Bytes = OwnerSum(i, &OwnerCount::s64Bytes);
        if (s64Blocks != 0 || s64Bytes != 0)
            pfnEach(i, static_cast<size_t>(s64Bytes), static_cast<size_t>(s64Blocks), pArg);
    }
    std::map<uint32_t, std::pair<int64_t, int64_t>> mapCopy;
    {
        FarOwners &stFar = Far();
        std::lock_guard<std::mutex> lk(stFar.mtx);
        mapCopy = stFar.mapCounts;
    }
    for (const auto &[u32Owner, stCount] : mapCopy)
        pfnEach(u32Owner, static_cast<size_t>(stCount.first), static_cast<size_t>(stCount.second), pArg);
}

/* ---------------- abilities ---------------- */

uint32_t BP_Ability_Set(uint32_t u32Id)
{
    if (u32Id >= kMaxAbility || !SYS_BoardHasFeature(u32Id))
        return BP_E_NOTSUPP;
    g_abAbility[u32Id].store(true, std::memory_order_release);
    return BP_OK;
}

uint32_t BP_Ability_Get(uint32_t u32Id, uint32_t *pu32Val)
{
    if (pu32Val == nullptr)
        return BP_E_NULL;
    *pu32Val = (u32Id < kMaxAbility && g_abAbility[u32Id].load(std::memory_order_acquire)) ? 1 : 0;
    return BP_OK;
}

uint32_t BP_Abilities_Get(uint8_t au8Bitmap[32])
{
    if (au8Bitmap == nullptr)
        return BP_E_PARAM;
    for (uint32_t i = 0; i < 256; i++) {
        const bool bSet = g_abAbility[i].load(std::memory_order_acquire);
        au8Bitmap[i / 8] = static_cast<uint8_t>(bSet ? au8Bitmap[i / 8] | (1u << (i % 8))
                                                     : au8Bitmap[i / 8] & ~(1u << (i % 8)));
    }
    return BP_OK;
}

void BP_Ability_ResetAll()
{
    for (auto &bAbility : g_abAbility)
        bAbility.store(false, std::memory_order_relaxed);
}

/* ---------------- signals, limits ---------------- */

uint32_t BP_SigSetupDumpStack(int s32Sig)
{
    if (s32Sig <= 0 || s32Sig >= NSIG)
        return BP_E_PARAM;
    /* backtrace() loads its unwinder on first use, which may allocate: do it
     * now rather than inside the handler. */
    void *apvWarm[1];
    (void)backtrace(apvWarm, 1);
    struct sigaction stAct;
    memset(&stAct, 0, sizeof(stAct));
    stAct.sa_handler = DumpStackHandler;
    sigemptyset(&stAct.sa_mask);
    stAct.sa_flags = SA_RESETHAND | SA_NODEFER;
    return sigaction(s32Sig, &stAct, nullptr) == 0 ? BP_OK : BP_E_FAILED;
}

uint32_t BP_SetFDLimit(uint32_t u32Max)
{
    struct rlimit stLim;
    if (getrlimit(RLIMIT_NOFILE, &stLim) != 0)
        return BP_E_FAILED;
    if (stLim.rlim_cur != RLIM_INFINITY && stLim.rlim_cur >= u32Max)
        return BP_OK;
    if (stLim.rlim_cur == RLIM_INFINITY)
        return BP_OK;
    stLim.rlim_cur = u32Max;
    if (stLim.rlim_max != RLIM_INFINITY && stLim.rlim_max < u32Max)
        stLim.rlim_max = u32Max; /* needs privilege; fails cleanly without */
    return setrlimit(RLIMIT_NOFILE, &stLim) == 0 ? BP_OK : BP_E_FAILED;
}

/* ---------------- text ---------------- */

int BP_snprintf(char *pszBuf, size_t ulSize, const char *pszFmt, ...)
{
    if (pszBuf == nullptr || ulSize == 0 || pszFmt == nullptr)
        return -1;
    va_list ap;
    va_start(ap, pszFmt);
    int s32Ret = vsnprintf(pszBuf, ulSize, pszFmt, ap);
    va_end(ap);
    if (s32Ret < 0) {
        pszBuf[0] = '\0';
        return -1;
    }
    return static_cast<size_t>(s32Ret) >= ulSize ? -1 : s32Ret;
}

void *BP_memcpy(void *pDst, size_t ulDstSize, const void *pSrc, size_t ulLen)
{
    if (pDst == nullptr || (pSrc == nullptr && ulLen != 0) || ulLen > ulDstSize)
        return nullptr;
    if (ulLen != 0)
        memmove(pDst, pSrc, ulLen);
    return pDst;
}

const char *BP_strnstr(const char *pszHay, const char *pszNeedle, size_t ulLen)
{
    if (pszHay == nullptr || pszNeedle == nullptr)
        return nullptr;
    size_t ulNeedle = strlen(pszNeedle);
    if (ulNeedle == 0)
        return pszHay;
    size_t ulHay = strnlen(pszHay, ulLen);
    if (ulHay < ulNeedle)
        return nullptr;
    for (size_t i = 0; i + ulNeedle <= ulHay; ++i) {
        if (pszHay[i] == pszNeedle[0] && memcmp(pszHay + i, pszNeedle, ulNeedle) == 0)
            return pszHay + i;
    }
    return nullptr;
}

const char *BP_strnchr(const char *pszStr, int s32Ch, size_t ulLen)
{
    if (pszStr == nullptr)
        return nullptr;
    char ch = static_cast<char>(s32Ch);
    for (size_t i = 0; i < ulLen && pszStr[i] != '\0'; ++i) {
        if (pszStr[i] == ch)
            return pszStr + i;
    }
    return nullptr;
}

uint32_t BP_inet_ntop(const struct BP_ADDR_S *pstAddr, char *pszBuf, size_t ulSize)
{
    if (pstAddr == nullptr || pszBuf == nullptr)
        return BP_E_NULL;
    int s32Af;
    switch (le16toh(pstAddr->u16Family)) {
    case BP_ADDR_FAMILY_IPV4: s32Af = AF_INET; break;
    case BP_ADDR_FAMILY_IPV6: s32Af = AF_INET6; break;
    default: return BP_E_PARAM;
    }
    char szTmp[INET6_ADDRSTRLEN];
    if (inet_ntop(s32Af, pstAddr->au8Addr, szTmp, sizeof(szTmp)) == nullptr)
        return BP_E_PARAM;
    size_t ulLen = strlen(szTmp);
    if (ulLen >= ulSize)
        return BP_E_NOMEM;
    memcpy(pszBuf, szTmp, ulLen + 1);
    return BP_OK;
}

uint32_t BP_inet_pton(uint16_t u16Family, const char *pszText, struct BP_ADDR_S *pstAddr)
{
    if (pszText == nullptr || pstAddr == nullptr)
        return BP_E_NULL;
    int s32Af;
    switch (u16Family) {
    case BP_ADDR_FAMILY_IPV4: s32Af = AF_INET; break;
    case BP_ADDR_FAMILY_IPV6: s32Af = AF_INET6; break;
    default: return BP_E_PARAM;
    }
    BP_ADDR_S stAddr;
    memset(&stAddr, 0, sizeof(stAddr));
    stAddr.u16Family = htole16(u16Family);
    if (inet_pton(s32Af, pszText, stAddr.au8Addr) != 1)
        return BP_E_PARAM;
    *pstAddr = stAddr;
    return BP_OK;
}

uint32_t BP_GetIpv4NetmaskFromDigit(uint32_t u32Prefix, char *pszBuf, size_t ulSize)
{
    if (pszBuf == nullptr)
        return BP_E_NULL;
    if (u32Prefix > 32)
        return BP_E_PARAM;
    const uint32_t u32Mask = u32Prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - u32Prefix);
    int s32Len = snprintf(pszBuf, ulSize, "%u.%u.%u.%u", u32Mask >> 24, (u32Mask >> 16) & 0xFF,
                          (u32Mask >> 8) & 0xFF, u32Mask & 0xFF);
    return s32Len < 0 || static_cast<size_t>(s32Len) >= ulSize ? BP_E_NOMEM : BP_OK;
}

uint32_t BP_GetNetmaskFieldFromIpv4Str(const char *pszMask, uint32_t *pu32Prefix)
{
    if (pszMask == nullptr || pu32Prefix == nullptr)
        return BP_E_NULL;
    struct in_addr stIn;
    if (inet_pton(AF_INET, pszMask, &stIn) != 1)
        return BP_E_PARAM;
    const uint32_t u32Mask = ntohl(stIn.s_addr);
    const uint32_t u32Ones = static_cast<uint32_t>(__builtin_popcount(u32Mask));
    if (u32Ones != 0 && u32Mask != 0xFFFFFFFFu << (32 - u32Ones))
        return BP_E_PARAM;
    *pu32Prefix = u32Ones;
    return BP_OK;
}
