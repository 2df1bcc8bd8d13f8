/* Vectors, lists, millisecond time and reachability of the base platform. */
#include <gtest/gtest.h>

#include <future>

#include "platform/bp/bp.h"
#include "tests/platform/bp/bp_test_util.h"

namespace {

// SetUp makes a new module before each test. The tests read the number of memory blocks that
// module owns, to show that freeing a container gives back what was allocated for it.
class BpVector : public ::testing::Test {
protected:
    void SetUp() override { m_hMod = bptest::NewMod("vecmod"); }
    void TearDown() override { BP_ModResetAll(); }
    uint32_t m_hMod = 0;
};

TEST_F(BpVector, VectorKeepsPositionsAndItsBound)
{
    int a = 1, b = 2, c = 3;
    BP_VECTOR_S *pstVec = BP_VectorInit(m_hMod, 4);
    ASSERT_NE(pstVec, nullptr);
    EXPECT_EQ(BP_VectorSet(pstVec, &a), 0u);
    // Index 3 is the last one a bound of 4 allows. The count goes from 1 to 4, since it covers the
    // empty slots 1 and 2 as well as the elements.
    EXPECT_EQ(BP_VectorSetIndex(pstVec, 3, &c), 0u); /* gap filled with empty slots */
    EXPECT_EQ(BP_VectorCount(pstVec), 4u);
    EXPECT_EQ(BP_VectorLookupIndex(m_hMod, pstVec, 0), &a);
    EXPECT_EQ(BP_VectorLookupIndex(m_hMod, pstVec, 1), nullptr);
    EXPECT_EQ(BP_VectorLookupIndex(m_hMod, pstVec, 3), &c);
    EXPECT_EQ(BP_VectorLookupIndex(m_hMod, pstVec, 4), nullptr);
    EXPECT_EQ(BP_VectorSet(pstVec, &b), 0u); /* the first empty slot */
    EXPECT_EQ(BP_VectorLookupIndex(m_hMod, pstVec, 1), &b);
    // Slot 2 is still empty here, so the refusal comes from the index lying past the bound and not
    // from a lack of room.
    EXPECT_EQ(BP_VectorSetIndex(pstVec, 4, &b), 104u);
    EXPECT_EQ(BP_VectorUnsetByData(pstVec, &c), 0u);
    EXPECT_EQ(BP_VectorUnsetByData(pstVec, &c), 108u);
    EXPECT_EQ(BP_VectorLookupIndex(m_hMod, pstVec, 3), nullptr);
    // Slot 3 was just emptied and slot 2 was never filled, so the count falls from 4 to 2 in one
    // step.
    EXPECT_EQ(BP_VectorCount(pstVec), 2u); /* trailing empty slots dropped */
    BP_VectorUnsetAll(pstVec);
    EXPECT_EQ(BP_VectorCount(pstVec), 0u);
    uint32_t u32Owner = BP_ModIdOfHandle(m_hMod);
    // Without this check the zero after the free would prove nothing: it shows that the counter
    // does see the vector's blocks.
    EXPECT_GT(BP_MEM_OwnerBlocks(u32Owner), 0u);
    BP_VectorFree(&pstVec);
    EXPECT_EQ(pstVec, nullptr);
    EXPECT_EQ(BP_MEM_OwnerBlocks(u32Owner), 0u); /* elements are the caller's */
    EXPECT_EQ(a + b + c, 6);
}

/* A bounded vector that elements come and go through never runs out: a
 * camera that reconnects all night keeps its live objects. */
TEST_F(BpVector, SetAndUnsetCyclesReuseSlots)
{
    int aiElem[3] = {};
    BP_VECTOR_S *pstVec = BP_VectorInit(m_hMod, 4);
    ASSERT_NE(pstVec, nullptr);
    ASSERT_EQ(BP_VectorSet(pstVec, &aiElem[0]), 0u); /* a long-lived element */
    // Each cycle fills three of the four slots and empties two again. A vector that never gave
    // slots back would refuse a set in the second cycle.
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(BP_VectorSet(pstVec, &aiElem[1]), 0u) << "cycle " << i;
        ASSERT_EQ(BP_VectorSet(pstVec, &aiElem[2]), 0u) << "cycle " << i;
        ASSERT_EQ(BP_VectorUnsetByData(pstVec, &aiElem[1]), 0u);
        ASSERT_EQ(BP_VectorUnsetByData(pstVec, &aiElem[2]), 0u);
    }
    EXPECT_EQ(BP_VectorCount(pstVec), 1u);
    EXPECT_EQ(BP_VectorLookupIndex(m_hMod, pstVec, 0), &aiElem[0]);
    BP_VectorFree(&pstVec);
}

TEST_F(BpVector, ListAddsAtHeadAndDeletesByData)
{
    int a = 1, b = 2, c = 3;
    BP_SLIST_S *pstList = BP_SListNew(m_hMod);
    ASSERT_NE(pstList, nullptr);
    // Added at the head, the three end up as 3, 2, 1, so deleting b leaves 3, 1 for the walk
    // below.
    for (int *p : {&a, &b, &c})
        ASSERT_EQ(BP_SListNodeAdd(pstList, p), 0u);
    EXPECT_EQ(BP_SListNodeDelete(pstList, &b), 0u);
    EXPECT_EQ(BP_SListNodeDelete(pstList, &b), 108u);
    std::vector<int> vecSeen;
    // The callback captures nothing, so the result vector travels through pvArg. Returning true
    // each time lets the walk reach the end.
    BP_SListForEach(
        pstList, [](void *pv, void *pvArg) {
            static_cast<std::vector<int> *>(pvArg)->push_back(*static_cast<int *>(pv));
            return true;
        },
        &vecSeen);
    EXPECT_EQ(vecSeen, (std::vector<int>{3, 1}));
    EXPECT_EQ(BP_SListCount(pstList), 2u);
    BP_SListFree(&pstList);
    EXPECT_EQ(BP_MEM_OwnerBlocks(BP_ModIdOfHandle(m_hMod)), 0u);
}

TEST_F(BpVector, MilliSecondsFollowThePlatformClock)
{
    // Virtual time moves by the 6000 advanced, so the difference can be compared exactly and
    // without waiting. The real clock is put back for the tests that follow.
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    uint64_t u64Start = BP_GetMilliSecTime();
    SYS_ClockAdvance(6000);
    EXPECT_EQ(BP_GetMilliSecTime() - u64Start, 6000u);
    SYS_ClockSetMode(SYS_CLOCK_REAL);
}

TEST_F(BpVector, ReachabilityOfLoopbackAndBadInput)
{
    // 9 is neither answer, so the 1 read below must have been written by the call.
    uint32_t u32Result = 9;
    EXPECT_EQ(BP_IsNetDevConnected("127.0.0.1", 2, 3, 1000, &u32Result), 0u);
    EXPECT_EQ(u32Result, 1u);
    EXPECT_EQ(BP_IsNetDevConnected("127.0.0.1", 10, 1, 10, &u32Result), 102u);
    EXPECT_EQ(BP_IsNetDevConnected("not-an-address", 2, 1, 10, &u32Result), 102u);
    EXPECT_EQ(BP_IsNetDevConnected(nullptr, 2, 1, 10, &u32Result), 101u);

    /* the asynchronous form answers in the caller's module context */
    struct Ctx {
        uint32_t hMod;
        std::promise<std::pair<uint32_t, bool>> done;
    } stCtx{m_hMod, {}};
    ASSERT_EQ(BP_IsNetDevConnectedAsyn(
                  m_hMod, "127.0.0.1", 2, 3, 1000, 1,
                  [](uint32_t u32Res, void *pv) {
                      auto *p = static_cast<Ctx *>(pv);
                      p->done.set_value({u32Res, BP_ModInContext(p->hMod)});
                  },
                  &stCtx),
              0u);
    // Taking the future after the call loses nothing: a promise keeps a value that was set
    // earlier. The bounded wait turns a callback that never comes into a failure and not a hang.
    auto fut = stCtx.done.get_future();
    ASSERT_EQ(fut.wait_for(bptest::kHang), std::future_status::ready);
    auto [u32Res, bInCtx] = fut.get();
    EXPECT_EQ(u32Res, 1u);
    EXPECT_TRUE(bInCtx);
}

} // namespace
