/*
 * Tracked memory, abilities from the board profile, stack-dump handler,
 * descriptor limit, threads and the bounded text helpers.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <string>

#include "platform/bp/bp_mod.h"
#include "platform/bp/bp_sys.h"
#include "tests/support/test_root.h"

namespace {

// Runs the same checks for two owners, so both ways of keeping the counters must give identical
// results.
TEST(BpMem, PerOwnerAccountingAndFree)
{
    const uint32_t u32A = 700, u32B = 5000000; /* a table slot and a far owner */
    for (uint32_t u32Owner : {u32A, u32B}) {
        SCOPED_TRACE(u32Owner);
        // Blocks from earlier tests may still be counted for this owner, so the checks compare
        // against a starting value instead of zero.
        size_t ulBytes = BP_MEM_OwnerBytes(u32Owner);
        size_t ulBlocks = BP_MEM_OwnerBlocks(u32Owner);
        void *pv1 = BP_MEM_MallocEx(u32Owner, 100, __FILE__, __LINE__);
        // 10 times 30 gives 300 zeroed bytes. With the 100 above, the owner grows by 400: the
        // sizes asked for are counted, without any overhead.
        auto *pu8 = static_cast<uint8_t *>(BP_MEM_CallocEx(u32Owner, 10, 30, __FILE__, __LINE__));
        ASSERT_NE(pv1, nullptr);
        ASSERT_NE(pu8, nullptr);
        // Whatever the tracking keeps for a block, the pointer handed out must stay aligned to 16
        // bytes.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pv1) % 16, 0u);
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(pu8[i], 0);
        EXPECT_EQ(BP_MEM_OwnerBytes(u32Owner), ulBytes + 400);
        EXPECT_EQ(BP_MEM_OwnerBlocks(u32Owner), ulBlocks + 2);

        std::map<uint32_t, std::pair<size_t, size_t>> mapSeen;
        // The callback takes no captures, so it converts to a plain function pointer; the map
        // reaches it through the last argument.
        BP_MEM_ForEachOwner(
            [](uint32_t u32O, size_t ulB, size_t ulN, void *pArg) {
                (*static_cast<std::map<uint32_t, std::pair<size_t, size_t>> *>(pArg))[u32O] = {ulB, ulN};
            },
            &mapSeen);
        // An owner the walk never reported would be inserted here as {0, 0} and fail the
        // comparison.
        EXPECT_EQ(mapSeen[u32Owner], std::make_pair(ulBytes + 400, ulBlocks + 2));

        // Takes the address of the pointer, because the call also clears it. That is what makes
        // the repeated free below possible.
        BP_MEM_FreeEx(&pv1, __FILE__, __LINE__);
        EXPECT_EQ(pv1, nullptr);
        BP_MEM_FreeEx(&pu8, __FILE__, __LINE__);
        EXPECT_EQ(pu8, nullptr);
        BP_MEM_FreeEx(&pv1, __FILE__, __LINE__); /* freeing a cleared pointer is harmless */
        // Three free calls but two blocks: the totals return exactly to the start, so the extra
        // call was not counted.
        EXPECT_EQ(BP_MEM_OwnerBytes(u32Owner), ulBytes);
        EXPECT_EQ(BP_MEM_OwnerBlocks(u32Owner), ulBlocks);
    }
    // The product is beyond SIZE_MAX, so it has to be refused before the multiplication wraps.
    EXPECT_EQ(BP_MEM_CallocEx(1, SIZE_MAX / 2, 4, __FILE__, __LINE__), nullptr);
    // This size fits in size_t by itself, but adding more than 8 bytes on top would wrap to a tiny
    // allocation.
    EXPECT_EQ(BP_MEM_MallocEx(1, SIZE_MAX - 8, __FILE__, __LINE__), nullptr);
}

/* Abilities come from the board profile and work before any module exists. */
TEST(BpAbility, OnlyBoardFeaturesCanBeSet)
{
    // Modules and abilities are process-wide state that earlier tests may have changed, so both
    // are reset before the profile is set up.
    BP_ModResetAll();
    BP_Ability_ResetAll();
    TestRoot stRoot({"features=1,5,18"});
    struct Row {
        uint32_t u32Id, u32SetRet, u32Val;
    };
    // Ids in the profile can be set and then read as 1. The others return 113 and stay at 0,
    // including the largest 32-bit id, which must not be used as an index unchecked.
    const Row astRows[] = {{1, 0, 1}, {5, 0, 1}, {18, 0, 1}, {3, 113, 0}, {9, 113, 0}, {0xFFFFFFFF, 113, 0}};
    for (const auto &r : astRows) {
        SCOPED_TRACE(r.u32Id);
        // Starts at 7 so that the 0 expected below must have been written by the call.
        uint32_t u32Val = 7;
        EXPECT_EQ(BP_Ability_Get(r.u32Id, &u32Val), 0u);
        EXPECT_EQ(u32Val, 0u);
        EXPECT_EQ(BP_Ability_Set(r.u32Id), r.u32SetRet);
        EXPECT_EQ(BP_Ability_Get(r.u32Id, &u32Val), 0u);
        EXPECT_EQ(u32Val, r.u32Val);
    }
    EXPECT_EQ(BP_Ability_Get(1, nullptr), 101u);
    // Leaves no ability set for the tests that follow in this process.
    BP_Ability_ResetAll();
}

TEST(BpSys, StackDumpHandlerPrintsAndDies)
{
    // In this style the child process runs the test binary anew instead of only forking, which is
    // dependable when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The body runs in a child process. Printing is not enough: the child must still die from
    // SIGILL, which is signal 4 on Linux, and its stderr must contain the text.
    EXPECT_EXIT(
        {
            BP_SigSetupDumpStack(SIGILL);
            raise(SIGILL);
        },
        testing::KilledBySignal(SIGILL), "signal 4");
    // 0 and 10000 are both outside the range of signal numbers.
    EXPECT_EQ(BP_SigSetupDumpStack(0), 102u);
    EXPECT_EQ(BP_SigSetupDumpStack(10000), 102u);
}

TEST(BpSys, FdLimitOnlyRaises)
{
    struct rlimit stOld;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &stOld), 0);
    // The test later lowers the limit by 16 and passes it as 32 bits, so tiny and unlimited values
    // cannot be used.
    if (stOld.rlim_cur == RLIM_INFINITY || stOld.rlim_cur < 32)
        GTEST_SKIP() << "unusual descriptor limit";
    /* Below the current limit: left alone. */
    EXPECT_EQ(BP_SetFDLimit(static_cast<uint32_t>(stOld.rlim_cur / 2)), 0u);
    struct rlimit stNow;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &stNow), 0);
    EXPECT_EQ(stNow.rlim_cur, stOld.rlim_cur);
    /* Within the hard limit: raised. */
    if (stOld.rlim_max != RLIM_INFINITY && stOld.rlim_max <= stOld.rlim_cur)
        return;
    // Copies the old limits so that the hard limit stays unchanged. Lowering that one could not be
    // undone without privileges.
    struct rlimit stLow = stOld;
    stLow.rlim_cur = stOld.rlim_cur - 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &stLow), 0);
    EXPECT_EQ(BP_SetFDLimit(static_cast<uint32_t>(stOld.rlim_cur)), 0u);
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &stNow), 0);
    // Also the cleanup: a successful raise puts the process back at its original limit.
    EXPECT_EQ(stNow.rlim_cur, stOld.rlim_cur);
}

TEST(BpSys, ThreadRuns)
{
    // Lives on this stack while the thread uses it through a raw pointer.
    std::promise<int> stDone;
    ASSERT_EQ(BP_thr_create(
                  [](void *p) -> void * {
                      static_cast<std::promise<int> *>(p)->set_value(42);
                      return nullptr;
                  },
                  &stDone),
              0u);
    auto stF = stDone.get_future();
    // A bounded wait, so a thread that never runs fails the test. It is fatal because get() below
    // would otherwise block.
    ASSERT_EQ(stF.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(stF.get(), 42);
    EXPECT_EQ(BP_thr_create(nullptr, nullptr), 101u);
}

TEST(BpText, SnprintfTellsTruncation)
{
    struct Row {
        size_t ulSize;
        // Length without the NUL, or -1 when the text was cut. The standard snprintf would return
        // the full length in both cases.
        int s32Ret;
        const char *pszBuf;
    };
    /* "abc12" is 5 characters. */
    const Row astRows[] = {{16, 5, "abc12"}, {6, 5, "abc12"}, {5, -1, "abc1"}, {1, -1, ""}};
    for (const auto &r : astRows) {
        SCOPED_TRACE(r.ulSize);
        char szBuf[16];
        // With no zero bytes in the buffer beforehand, the string comparison relies on the NUL the
        // call wrote.
        memset(szBuf, 'Q', sizeof(szBuf));
        EXPECT_EQ(BP_snprintf(szBuf, r.ulSize, "abc%d", 12), r.s32Ret);
        EXPECT_STREQ(szBuf, r.pszBuf);
    }
    char szBuf[4];
    EXPECT_EQ(BP_snprintf(szBuf, 0, "x"), -1);
    EXPECT_EQ(BP_snprintf(nullptr, 4, "x"), -1);
}

TEST(BpText, BoundedCopyAndSearch)
{
    // Exactly four bytes with no NUL, so the contents are compared with memcmp and not as a
    // string.
    char szDst[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(BP_memcpy(szDst, 4, "wxyz", 4), szDst);
    EXPECT_EQ(memcmp(szDst, "wxyz", 4), 0);
    EXPECT_EQ(BP_memcpy(szDst, 4, "12345", 5), nullptr);
    EXPECT_EQ(memcmp(szDst, "wxyz", 4), 0); /* nothing copied on refusal */

    const char *pszHay = "Digest realm=\"x\"";
    // "realm" covers offsets 7 to 11, so a bound of 12 is the smallest that finds it; 11 cuts off
    // its last letter.
    EXPECT_EQ(BP_strnstr(pszHay, "realm", 16), pszHay + 7);
    EXPECT_EQ(BP_strnstr(pszHay, "realm", 11), nullptr); /* needle ends past the bound */
    EXPECT_EQ(BP_strnstr(pszHay, "realm", 12), pszHay + 7);
    EXPECT_EQ(BP_strnstr(pszHay, "", 3), pszHay);
    // The '=' is at offset 12, so it needs a bound of at least 13.
    EXPECT_EQ(BP_strnchr(pszHay, '=', 16), pszHay + 12);
    EXPECT_EQ(BP_strnchr(pszHay, '=', 12), nullptr);
    // The '=' at offset 3 lies within the bound of 4, but the NUL at offset 2 ends the search
    // first.
    EXPECT_EQ(BP_strnchr("ab\0=", '=', 4), nullptr); /* stops at NUL */
}

TEST(BpText, AddressTextBothWays)
{
    struct Row {
        // The values 2 and 10 are AF_INET and AF_INET6 on Linux.
        uint16_t u16Family;
        const char *pszText;
        uint32_t u32Ret;
        uint8_t au8Addr[4]; /* first bytes of the address */
    };
    // Texts that parse must also be in the form the reverse conversion prints, since they are
    // compared after the round trip. The refused rows include valid addresses given with the wrong
    // family.
    const Row astRows[] = {
        {2, "192.168.1.10", 0, {192, 168, 1, 10}},
        {2, "0.0.0.0", 0, {0, 0, 0, 0}},
        {10, "fe80::1", 0, {0xFE, 0x80, 0, 0}},
        {10, "::ffff:10.0.0.1", 0, {0, 0, 0, 0}},
        {2, "192.168.1.256", 102, {}},
        {2, "fe80::1", 102, {}},
        {10, "1.2.3.4", 102, {}},
        {7, "1.2.3.4", 102, {}},
        {2, "", 102, {}},
    };
    for (const auto &r : astRows) {
        SCOPED_TRACE(r.pszText);
        BP_ADDR_S stAddr;
        // Filled with 0xEE so that fields the conversion leaves untouched are noticed.
        memset(&stAddr, 0xEE, sizeof(stAddr));
        ASSERT_EQ(BP_inet_pton(r.u16Family, r.pszText, &stAddr), r.u32Ret);
        if (r.u32Ret != 0)
            continue;
        EXPECT_EQ(stAddr.u16Family, r.u16Family);
        EXPECT_EQ(stAddr.au8Reserved[0] | stAddr.au8Reserved[1], 0);
        EXPECT_EQ(memcmp(stAddr.au8Addr, r.au8Addr, 4), 0);
        // IPv4 uses four of the sixteen bytes; the other twelve must be cleared.
        if (r.u16Family == 2) {
            for (int i = 4; i < 16; ++i)
                EXPECT_EQ(stAddr.au8Addr[i], 0);
        }
        char szText[64];
        ASSERT_EQ(BP_inet_ntop(&stAddr, szText, sizeof(szText)), 0u);
        EXPECT_STREQ(szText, r.pszText);
        /* One byte short of the text and its NUL. */
        EXPECT_EQ(BP_inet_ntop(&stAddr, szText, strlen(r.pszText)), 104u);
    }
    BP_ADDR_S stBad{};
    stBad.u16Family = 3;
    char szText[64];
    EXPECT_EQ(BP_inet_ntop(&stBad, szText, sizeof(szText)), 102u);
    EXPECT_EQ(BP_inet_ntop(nullptr, szText, sizeof(szText)), 101u);
}

} // namespace
