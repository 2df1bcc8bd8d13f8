/*
 * System value helpers: vendor name, host id, zone offset, the automatic
 * deletion horizon, the condition wait on the virtual clock, the
 * timestamp and the buzzer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_sysval.h"
#include "tests/support/test_root.h"

namespace {

// Gives each test an opened configuration, an initialised driver layer without faults, and the
// real clock again afterwards. A test may close the configuration itself to see reads fail;
// TearDown then closes it a second time.
class SysValTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uint32_t u32Num = 0;
        const CFG_DESC_S *pstDescs = CORE_SysValCfgDescs(&u32Num);
        // The descriptors are registered before Cfg_Init, so the configuration knows these items
        // when it opens.
        ASSERT_EQ(Cfg_RegDescs(pstDescs, u32Num), BP_OK);
        ASSERT_EQ(Cfg_Init(CFG_INIT_NORMAL), BP_OK);
        ASSERT_EQ(DRV_Init(), 0u);
        DRV_FaultClearAll();
    }
    void TearDown() override
    {
        Cfg_DeInit();
        DRV_FaultClearAll();
        SYS_ClockSetMode(SYS_CLOCK_REAL);
    }
    // As a member it exists before SetUp and outlives TearDown, so the configuration is opened and
    // closed inside this root. The line given is where the vendor name expected below comes from.
    TestRoot m_root{{"vendor = Acme Vision Ltd"}};
};

TEST_F(SysValTest, VendorNameIsCutToTheCallersBuffer)
{
    char szName[64];
    ASSERT_EQ(CORE_GetVendorName(sizeof(szName), szName), BP_OK);
    EXPECT_STREQ(szName, "Acme Vision Ltd");
    // Five bytes hold four characters and the terminator. The cut is no error: the call still
    // returns BP_OK.
    char szShort[5];
    ASSERT_EQ(CORE_GetVendorName(sizeof(szShort), szShort), BP_OK);
    EXPECT_STREQ(szShort, "Acme");
    EXPECT_EQ(CORE_GetVendorName(sizeof(szName), nullptr), BP_E_PARAM);
    EXPECT_EQ(CORE_GetVendorName(0, szName), BP_E_PARAM);
    // An injected driver error comes back to the caller as it is, 108 here, not turned into a
    // general code.
    DRV_FaultSet("DRV_SysCtl", DRV_SYS_GET_MFG_INFO, 108);
    EXPECT_EQ(CORE_GetVendorName(sizeof(szName), szName), 108u);
}

TEST_F(SysValTest, HostIdOnlyForAHotStandbyHost)
{
    CORE_CFG_HA_BACKUP_S stBackup{.u8HostId = 7, .au8Reserved = {}};
    ASSERT_EQ(Cfg_Set(CFG_HA_BACKUP_CMD, &stBackup), BP_OK);
    // Work mode and expected id: only mode 1 gives the configured 7. The other modes give 0
    // although the id stays stored.
    const std::pair<uint8_t, uint8_t> astCases[] = {{0, 0}, {1, 7}, {2, 0}, {255, 0}};
    for (const auto &[u8Mode, u8Want] : astCases) {
        SCOPED_TRACE(u8Mode);
        CORE_CFG_HA_WORK_MODE_S stMode{.u8WorkMode = u8Mode};
        ASSERT_EQ(Cfg_Set(CFG_HA_WORK_MODE_CMD, &stMode), BP_OK);
        EXPECT_EQ(CORE_GetHostId(), u8Want);
    }
    Cfg_DeInit(); /* reads fail: 0 */
    EXPECT_EQ(CORE_GetHostId(), 0u);
}

TEST_F(SysValTest, ZoneOffsetByIndex)
{
    // Zone index and offset in minutes east of UTC. Offsets need not be whole hours: index 8 gives
    // -270 (4 h 30 min behind), index 23 gives 345 (5 h 45 min ahead).
    const std::pair<uint32_t, int32_t> astOk[] = {{0, -720}, {8, -270}, {14, 0}, {23, 345}, {27, 480}, {33, 780}};
    for (const auto &[u32Zone, s32Want] : astOk) {
        SCOPED_TRACE(u32Zone);
        CORE_CFG_TIME_S stTime{};
        stTime.u32TimeZone = u32Zone;
        ASSERT_EQ(Cfg_Set(CFG_TIME_CMD, &stTime), BP_OK);
        int32_t s32Min = 12345;
        ASSERT_EQ(CORE_GetReginOffMins(&s32Min), BP_OK);
        EXPECT_EQ(s32Min, s32Want);
    }
    CORE_CFG_TIME_S stTime{};
    // One past index 33, the last that is accepted above. The refusal must leave the caller's
    // 12345 untouched.
    stTime.u32TimeZone = 34;
    ASSERT_EQ(Cfg_Set(CFG_TIME_CMD, &stTime), BP_OK);
    int32_t s32Min = 12345;
    EXPECT_EQ(CORE_GetReginOffMins(&s32Min), BP_E_PARAM);
    EXPECT_EQ(s32Min, 12345);
    EXPECT_EQ(CORE_GetReginOffMins(nullptr), BP_E_NULL);
    Cfg_DeInit();
    EXPECT_EQ(CORE_GetReginOffMins(&s32Min), BP_E_GENERAL);
}

TEST_F(SysValTest, AutoDeleteHorizonIsTheWholeHourMinusTheDaysKept)
{
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    constexpr int64_t kDay = 1700006400; /* a midnight, UTC */
    // 10:59:59, the last second of the hour: rounding to the nearest hour would give 11:00, while
    // the horizon must start from 10:00.
    SYS_ClockSetRealTime(kDay + 10 * 3600 + 59 * 60 + 59);
    struct Case {
        const char *pszName;
        CORE_CFG_AUTO_MAINT_S stMaint;
        uint32_t u32Want;
    };
    // In stMaint the third value switches the deletion on and the fourth is the number of days
    // kept. Two days from 10:00 give 1700042400 - 172800 = 1699869600; switched off, the days no
    // longer matter.
    const Case astCases[] = {
        {"two days kept", {0, 0, 1, 2}, static_cast<uint32_t>(kDay + 10 * 3600 - 2 * 86400)},
        {"no day kept", {0, 0, 1, 0}, static_cast<uint32_t>(kDay + 10 * 3600)},
        {"switched off", {0, 0, 0, 2}, 0},
    };
    for (const auto &c : astCases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_EQ(Cfg_Set(CFG_AUTO_MAINTENANCE_CMD, &c.stMaint), BP_OK);
        EXPECT_EQ(CORE_GetAutoDeleteTime(), c.u32Want);
    }
    /* Before 1970 plus the days kept: 0, not a wrapped value. */
    SYS_ClockSetRealTime(3 * 3600);
    // 10800 - 30 * 86400 is -2581200, which as an unsigned 32-bit value would be a time far in the
    // future, and everything recorded would count as older.
    CORE_CFG_AUTO_MAINT_S stMaint{0, 0, 1, 30};
    ASSERT_EQ(Cfg_Set(CFG_AUTO_MAINTENANCE_CMD, &stMaint), BP_OK);
    EXPECT_EQ(CORE_GetAutoDeleteTime(), 0u);
    EXPECT_EQ(CORE_GetCurTime(), 3u * 3600u);
}

TEST_F(SysValTest, CondWaitTimesOutOnPlatformTime)
{
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    std::condition_variable cv;
    std::mutex mtx;
    bool bReady = false; /* mtx */
    // 0xFFFF stands for "not returned yet"; both this check and the loop around the plain form
    // below depend on it.
    std::atomic<uint32_t> u32Rc{0xFFFF};
    std::atomic<bool> bAsked{false}; /* set once the deadline is fixed */
    std::thread th([&] {
        u32Rc = CORE_CondWait(&cv, &mtx, 1000, [&] {
            bAsked = true;
            return bReady;
        });
    });
    // The clock may move only after the condition was asked once. Otherwise the 999 could pass
    // before the deadline is set, and the last 1 would not reach it.
    while (!bAsked.load())
        std::this_thread::yield();
    SYS_ClockAdvance(999);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); /* several of the clock's wake-up slices */
    EXPECT_EQ(u32Rc.load(), 0xFFFFu) << "returned before its time";
    SYS_ClockAdvance(1);
    th.join();
    EXPECT_EQ(u32Rc.load(), BP_E_TIMEOUT);

    /* The condition coming true ends a timed wait and a wait without limit. */
    for (uint32_t u32Timeout : {100000u, 0u}) {
        // 0 means no limit. The virtual clock stands still here, so the 100000 cannot run out
        // either, and only the condition can end the wait.
        SCOPED_TRACE(u32Timeout);
        {
            std::lock_guard<std::mutex> lk(mtx);
            bReady = false;
        }
        u32Rc = 0xFFFF;
        std::thread thWait([&] { u32Rc = CORE_CondWait(&cv, &mtx, u32Timeout, [&] { return bReady; }); });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        {
            // Changed under the mutex the waiter holds while it checks, so the change cannot fall
            // between its check and its sleep and be missed.
            std::lock_guard<std::mutex> lk(mtx);
            bReady = true;
        }
        cv.notify_all();
        thWait.join();
        EXPECT_EQ(u32Rc.load(), BP_OK);
    }

    /* The plain form returns once notified. */
    u32Rc = 0xFFFF;
    // Without a condition a notification sent before the thread waits is lost, so the loop
    // notifies again until the call has returned.
    std::thread thPlain([&] { u32Rc = CORE_CondWait(&cv, &mtx, 0); });
    while (u32Rc.load() == 0xFFFF) {
        cv.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thPlain.join();
    EXPECT_EQ(u32Rc.load(), BP_OK);
    EXPECT_EQ(CORE_CondWait(nullptr, &mtx, 1), BP_E_NULL);
    EXPECT_EQ(CORE_CondWait(&cv, nullptr, 1), BP_E_NULL);
    EXPECT_EQ(CORE_CondWait(&cv, &mtx, 1, nullptr), BP_E_NULL);
}

TEST_F(SysValTest, TimestampComparesUnderItsLock)
{
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    SYS_ClockSetRealTime(5000);
    // With the virtual clock at 5000, the init must store exactly that current time. The
    // comparison gives 1 for equal and 0 for anything else, a null timestamp included.
    CORE_TIMESTAMP_S stTs;
    CORE_TimestampInit(&stTs);
    EXPECT_EQ(CORE_TimestampCmp(5000, &stTs), 1u);
    CORE_TimestampSet(42, &stTs);
    EXPECT_EQ(CORE_TimestampCmp(42, &stTs), 1u);
    EXPECT_EQ(CORE_TimestampCmp(43, &stTs), 0u);
    EXPECT_EQ(CORE_TimestampCmp(42, nullptr), 0u);
    CORE_TimestampSet(1, nullptr);
    CORE_TimestampInit(nullptr);
}

TEST_F(SysValTest, BuzzerStartsWithTheBoardsBlock)
{
    ASSERT_EQ(CORE_LINK_BuzzerStart(3), 0u);
    DRV_BUZZER_STATE_S st = DRV_BuzzerGetState();
    EXPECT_TRUE(st.bSounding);
    EXPECT_EQ(st.u32Count, 3u);
    EXPECT_EQ(st.u32OnMs, 100u);
    EXPECT_EQ(st.u32OffMs, 100u);
    EXPECT_EQ(st.u32Starts, 1u);
    // A start the driver refuses returns the driver's code and is not counted: u32Starts stays at
    // 1.
    DRV_FaultSet("DRV_PerpCtl", DRV_PERP_SET_BUZZER, 113);
    EXPECT_EQ(CORE_LINK_BuzzerStart(1), 113u);
    EXPECT_EQ(DRV_BuzzerGetState().u32Starts, 1u);
}

} // namespace
