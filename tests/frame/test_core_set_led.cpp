/*
 * The item set (newest first, owned copies, bounded pops) and the LEDs as
 * the simulated board sees them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/drv/drv.h"
#include "src/frame/core_set.h"
#include "src/frame/led_func.h"
#include "tests/support/test_root.h"

namespace {

// Owner of the allocations made by the set. A count of 0 after CORE_SET_Destroy covers the set as
// well as its items.
constexpr uint32_t kOwner = 0x5E7;

TEST(CoreSet, ItemsComeOutNewestFirstAsCopies)
{
    CORE_SET_S *pstSet = CORE_SET_Create(kOwner);
    ASSERT_NE(pstSet, nullptr);
    EXPECT_TRUE(CORE_SET_IsEmpty(pstSet));
    char szA[] = "A-first", szB[] = "B-second", szC[] = "C-third";
    CORE_SET_Add(pstSet, sizeof(szA), szA);
    CORE_SET_Add(pstSet, sizeof(szB), szB);
    CORE_SET_Add(pstSet, sizeof(szC), szC);
    // Done before the first read, so a set that kept pointers would hand back ?-first instead of
    // A-first.
    szA[0] = szB[0] = szC[0] = '?'; /* the set holds copies */
    EXPECT_EQ(CORE_SET_GetCount(pstSet), 3u);
    EXPECT_FALSE(CORE_SET_IsEmpty(pstSet));

    void *apv[4] = {};
    // Room for four but three stored: the return value is the number of pointers written. The
    // items stay in the set.
    ASSERT_EQ(CORE_SET_GetItems(pstSet, 4, apv), 3u);
    EXPECT_STREQ(static_cast<char *>(apv[0]), "C-third");
    EXPECT_STREQ(static_cast<char *>(apv[1]), "B-second");
    EXPECT_STREQ(static_cast<char *>(apv[2]), "A-first");
    void *apvTwo[2] = {};
    EXPECT_EQ(CORE_SET_GetItems(pstSet, 2, apvTwo), 2u);
    // Equal pointers show that CORE_SET_GetItems lends the set's own copies. They end with the
    // set, so a caller must not free them or keep them.
    EXPECT_EQ(apvTwo[1], apv[1]);

    const char *apszWant[] = {"C-third", "B-second", "A-first"};
    for (const char *pszWant : apszWant) {
        SCOPED_TRACE(pszWant);
        char szOut[16] = {};
        // The length is the one given to CORE_SET_Add, terminator included: 7 + 1 = 8 for C-third.
        ASSERT_EQ(CORE_SET_FrontLen(pstSet), strlen(pszWant) + 1);
        ASSERT_EQ(CORE_SET_PopFront(pstSet, CORE_SET_FrontLen(pstSet), szOut), BP_OK);
        EXPECT_STREQ(szOut, pszWant);
    }
    EXPECT_EQ(CORE_SET_GetCount(pstSet), 0u);

    char szOut[16];
    memset(szOut, 'z', sizeof(szOut));
    EXPECT_EQ(CORE_SET_PopFront(pstSet, 4, szOut), BP_E_GENERAL);
    EXPECT_EQ(szOut[0], 'z') << "an empty pop touched the output";
    CORE_SET_Destroy(pstSet);
    EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u);
}

TEST(CoreSet, PopNeverReadsPastTheItem)
{
    CORE_SET_S *pstSet = CORE_SET_Create(kOwner);
    ASSERT_NE(pstSet, nullptr);
    uint32_t u32Small = 0x11223344;
    CORE_SET_Add(pstSet, sizeof(u32Small), &u32Small);
    uint8_t au8Out[64];
    memset(au8Out, 0xEE, sizeof(au8Out));
    // Asking for 64 bytes of a 4-byte item is refused outright, not cut down to 4, and the item
    // stays available for the next try.
    EXPECT_EQ(CORE_SET_PopFront(pstSet, sizeof(au8Out), au8Out), BP_E_PARAM);
    EXPECT_EQ(au8Out[0], 0xEE);
    EXPECT_EQ(CORE_SET_GetCount(pstSet), 1u) << "a refused pop removed the item";
    /* A prefix is fine. */
    uint16_t u16Low = 0;
    ASSERT_EQ(CORE_SET_PopFront(pstSet, sizeof(u16Low), &u16Low), BP_OK);
    // The two lowest bytes of 0x11223344 in little-endian order are 0x44 and 0x33.
    EXPECT_EQ(u16Low, 0x3344u);
    CORE_SET_Destroy(pstSet);
}

TEST(CoreSet, MissingArgumentsAreHarmless)
{
    CORE_SET_S *pstSet = CORE_SET_Create(kOwner);
    ASSERT_NE(pstSet, nullptr);
    int n = 1;
    CORE_SET_Add(nullptr, sizeof(n), &n);
    CORE_SET_Add(pstSet, sizeof(n), nullptr);
    EXPECT_EQ(CORE_SET_GetCount(pstSet), 0u);
    EXPECT_EQ(CORE_SET_GetCount(nullptr), 0u);
    EXPECT_TRUE(CORE_SET_IsEmpty(nullptr));
    // The set is empty as well, so BP_E_NULL shows that the output pointer is checked first. A
    // null set counts as an empty one and gives BP_E_GENERAL.
    EXPECT_EQ(CORE_SET_PopFront(pstSet, 1, nullptr), BP_E_NULL);
    EXPECT_EQ(CORE_SET_PopFront(nullptr, 1, &n), BP_E_GENERAL);
    EXPECT_EQ(CORE_SET_GetItems(nullptr, 1, nullptr), 0u);
    /* Destroy frees items still held. */
    CORE_SET_Add(pstSet, sizeof(n), &n);
    // An item of length 0 is still an item and raises the count to 2.
    CORE_SET_Add(pstSet, 0, &n);
    EXPECT_EQ(CORE_SET_GetCount(pstSet), 2u);
    CORE_SET_Destroy(pstSet);
    CORE_SET_Destroy(nullptr);
    EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u);
}

/* ---- LEDs ---- */

class LedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(DRV_Init(), 0u);
        // Drops whatever DRV_Init itself sent, so LedCalls starts with the calls of the test.
        DRV_TraceClear();
        DRV_FaultClearAll();
        // The use count lives longer than one test, so each test has to switch the alarm LED off
        // as often as it switched it on.
        ASSERT_EQ(LED_AlarmLightCount(), 0u) << "an earlier test left the alarm LED held";
    }
    void TearDown() override { DRV_FaultClearAll(); }

    /* LED blocks sent since the last call, as {id, 0, state, 0}. */
    std::vector<std::vector<uint32_t>> LedCalls()
    {
        std::vector<std::vector<uint32_t>> vec;
        for (const auto &rec : DRV_TraceGet()) {
            if (rec.strFunc != "DRV_PerpCtl" || rec.u32Cmd != DRV_PERP_SET_LED)
                continue;
            std::vector<uint32_t> vecWords(rec.vecIn.size() / 4);
            memcpy(vecWords.data(), rec.vecIn.data(), vecWords.size() * 4);
            vec.push_back(vecWords);
        }
        // Emptying the trace here is what limits the next call to newer blocks.
        DRV_TraceClear();
        return vec;
    }

    TestRoot m_root;
};

TEST_F(LedTest, CloudLedFollowsTheState)
{
    ASSERT_EQ(LED_CloudLight(1), 0u);
    EXPECT_EQ(DRV_LedGetState(DRV_LED_CLOUD), 1u);
    ASSERT_EQ(LED_CloudLight(0), 0u);
    EXPECT_EQ(DRV_LedGetState(DRV_LED_CLOUD), 0u);
    // Both switches come back together, in the order sent, because the trace was not read in
    // between. The cloud LED has id 7.
    EXPECT_EQ(LedCalls(), (std::vector<std::vector<uint32_t>>{{7, 0, 1, 0}, {7, 0, 0, 0}}));

    DRV_FaultSet("DRV_PerpCtl", DRV_PERP_SET_LED, 112);
    // The driver's error code is passed on unchanged, and the LED keeps its earlier state.
    EXPECT_EQ(LED_CloudLight(1), 112u);
    EXPECT_EQ(DRV_LedGetState(DRV_LED_CLOUD), 0u);
}

TEST_F(LedTest, AlarmLedIsSharedByUseCount)
{
    struct Step {
        const char *pszName;
        uint32_t u32State;
        uint32_t u32LedAfter;
        uint32_t u32CountAfter;
        size_t ulDriverCalls;
    };
    // The rows build on each other: the count runs 1, 2, 1, 0, 0, 1, 0. The driver is called just
    // when it leaves 0 or returns to 0.
    const Step astSteps[] = {
        {"first on lights", 1, 1, 1, 1},
        {"second on only counts", 1, 1, 2, 0},
        {"first off keeps it lit", 0, 1, 1, 0},
        {"last off turns it off", 0, 0, 0, 1},
        {"extra off does nothing", 0, 0, 0, 0},
        {"on again", 1, 1, 1, 1},
        {"any state but 1 is off", 2, 0, 0, 1},
    };
    for (const auto &s : astSteps) {
        SCOPED_TRACE(s.pszName);
        EXPECT_EQ(LED_AlarmLight(s.u32State), 0u);
        EXPECT_EQ(DRV_LedGetState(DRV_LED_ALARM), s.u32LedAfter);
        EXPECT_EQ(LED_AlarmLightCount(), s.u32CountAfter);
        auto vecCalls = LedCalls();
        ASSERT_EQ(vecCalls.size(), s.ulDriverCalls);
        if (!vecCalls.empty()) {
            EXPECT_EQ(vecCalls[0], (std::vector<uint32_t>{4, 0, s.u32LedAfter, 0}));
        }
    }
}

// The count follows the requests, not the success of the driver, so on and off calls stay paired
// after an error.
TEST_F(LedTest, FailingDriverStillMovesTheCount)
{
    DRV_FaultSet("DRV_PerpCtl", DRV_PERP_SET_LED, 113);
    EXPECT_EQ(LED_AlarmLight(1), 113u);
    EXPECT_EQ(LED_AlarmLightCount(), 1u);
    DRV_FaultClearAll();
    // This raises the count from 1 to 2 without a driver call, so the LED stays dark although the
    // fault is gone.
    EXPECT_EQ(LED_AlarmLight(1), 0u);
    EXPECT_EQ(DRV_LedGetState(DRV_LED_ALARM), 0u) << "the count was 1: no second switch-on";
    DRV_FaultSet("DRV_PerpCtl", DRV_PERP_SET_LED, 113);
    // From 2 to 1 the driver is not asked and its fault goes unnoticed. The next call goes from 1
    // to 0, reaches the driver and returns 113.
    EXPECT_EQ(LED_AlarmLight(0), 0u);
    EXPECT_EQ(LED_AlarmLight(0), 113u);
    EXPECT_EQ(LED_AlarmLightCount(), 0u);
}

} // namespace
