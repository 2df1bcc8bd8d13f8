/*
 * The storage driver's store alarms through the gate: near full (410) and
 * its end, full (411) and the disk error of failing writes (403), raised by
 * the driver's alarm functions on a disk whose use the test sets as the
 * write path would leave it, and what each leaves in the operation log,
 * the broadcast and the core log.
 */
#include <cerrno>
#include <functional>

#include "platform/drv/drv_stor.h"
#include "platform/drv/drv_stor_internal.h"
#include "platform/sys/sys_board.h"
#include "tests/alarm/alarm_env.h"

namespace {

/* One 256 MB disk (unit 0, slot 0) in group 1; the store raises its
 * reports through the sender. */
class AlarmStore : public AlarmEnv {
protected:
    void SetUp() override
    {
        AlarmEnv::SetUp();
        SYS_BoardSet("disks", "1");
        SYS_BoardSet("disk0.size_mb", "256");
        DRV_SRReset();
        DRV_SRSetEventSender(m_pPeer->Handle());
    }
    void TearDown() override
    {
        DRV_SRSetEventSender(0);
        DRV_SRReset();
        AlarmEnv::TearDown();
    }

    /* Runs fn on the disk under the store's mutex, as the write path does. */
    static void OnDisk(const std::function<void(StorState &, StorDisk &)> &fn)
    {
        StorState &st = StorGet();
        std::lock_guard<std::mutex> lk(st.mtx);
        StorLoadLocked(st);
        StorDisk *pd = StorFindDisk(st, 0, 0);
        ASSERT_NE(nullptr, pd);
        fn(st, *pd);
    }
    /* The disk's use set to a share of its size (rounded up; every byte
     * counts once on this board), then the store's check. */
    static void Use(uint64_t u64Pct)
    {
        OnDisk([&](StorState &st, StorDisk &d) {
            d.u64UsedRaw = (d.u64Capacity * u64Pct + 99) / 100;
            StorCheckNearFull(st, d);
        });
    }
    /* Strategy 1 stopped writing on the disk. */
    static void StoppedFull()
    {
        OnDisk([](StorState &st, StorDisk &d) { StorRaiseFullAlarm(st, d, 411); });
    }
    static void WriteOutcome(bool bFailing, int s32Errno)
    {
        OnDisk([&](StorState &st, StorDisk &d) { StorDiskWriteFailed(st, d, bFailing, s32Errno); });
    }
};

/* The sources: group 1's recording store, and the disk itself. */
constexpr VMP_RES_CODE_S kGroup1Store{17, 0, 0, 0, 10, 0, 0, 1};
constexpr VMP_RES_CODE_S kDisk1{16, 0, 0, 0, 10, 0, 0, 1};

/* A run of the store's states: each step's record (major 0: none), its
 * broadcast (minor 0: none) with the source it carries. 410 and 411 of the
 * recording store are logged as 415 and 417 without a resource text (a
 * group has none); 1410 leaves neither; 403 is logged (402) with the
 * disk's name. Repeats within a state raise nothing. */
TEST_F(AlarmStore, StoreAlarmsReachTheLogAndTheBroadcast)
{
    struct Step {
        const char *pszWhat;
        std::function<void()> fnAct;
        uint16_t u16Major;
        uint16_t u16Minor;
        const char *pszRes;
        uint32_t u32EvMinor;
        uint16_t u16Type;
        VMP_RES_CODE_S stSrc;
    } const astSteps[] = {
        {"94 %", [] { Use(94); }, 0, 0, "", 0, 0, {}},
        {"95 %: near full", [] { Use(95); }, 2, 415, "", 0x2000, 410, kGroup1Store},
        {"99 %", [] { Use(99); }, 0, 0, "", 0, 0, {}},
        {"writing stopped: full", [] { StoppedFull(); }, 2, 417, "", 0x4000, 411, kGroup1Store},
        {"full again", [] { StoppedFull(); }, 0, 0, "", 0, 0, {}},
        {"90 %", [] { Use(90); }, 0, 0, "", 0, 0, {}},
        {"89 %: the end, dropped at the gate", [] { Use(89); }, 0, 0, "", 0, 0, {}},
        {"96 %: near full again", [] { Use(96); }, 2, 415, "", 0x2000, 410, kGroup1Store},
        {"a write fails", [] { WriteOutcome(true, ENOSPC); }, 2, 402, "HDD1", 0x200, 403, kDisk1},
        {"the next fails too", [] { WriteOutcome(true, EIO); }, 0, 0, "", 0, 0, {}},
        {"writes succeed again", [] { WriteOutcome(false, 0); }, 0, 0, "", 0, 0, {}},
        {"a new failing spell", [] { WriteOutcome(true, EIO); }, 2, 402, "HDD1", 0x200, 403, kDisk1},
    };
    for (const Step &r : astSteps) {
        SCOPED_TRACE(r.pszWhat);
        const size_t ulSeen = Seen().size();
        const size_t ulLogs = OptLogs().size();
        r.fnAct();
        ASSERT_TRUE(WaitUntilSeen(ulSeen + (r.u32EvMinor != 0 ? 1 : 0)));
        const std::vector<AlarmSeen> vecSeen = Seen();
        ASSERT_EQ(ulSeen + (r.u32EvMinor != 0 ? 1 : 0), vecSeen.size());
        if (r.u32EvMinor != 0) {
            EXPECT_EQ(r.u32EvMinor, vecSeen.back().u32Minor);
            EXPECT_EQ(r.u16Type, vecSeen.back().stEv.u16AlarmType);
            EXPECT_TRUE(SameCode(r.stSrc, vecSeen.back().stEv.stResCode));
        }
        const std::vector<CORE_OPT_LOG_S> vecLogs = OptLogs();
        ASSERT_EQ(ulLogs + (r.u16Major != 0 ? 1 : 0), vecLogs.size());
        if (r.u16Major != 0) {
            EXPECT_EQ(r.u16Major, vecLogs.back().u16Major);
            EXPECT_EQ(r.u16Minor, vecLogs.back().u16Minor);
            EXPECT_STREQ(r.pszRes, vecLogs.back().szResName);
            EXPECT_EQ(static_cast<uint32_t>(kAlarmT0), vecLogs.back().u32Time);
        }
    }
    /* The end reached the gate, which drops it before the log: of the
     * ends only 1201-1399 pass unarmed, and nothing arms 410. */
    EXPECT_EQ(1u, m_pLog->Count("Failed to manage alarm report."));
    EXPECT_EQ(0u, m_pLog->Count("Unknown"));
    /* Each failing spell is in the core log once, with the disk and the
     * error; so is the recovery. */
    EXPECT_EQ(1u, m_pLog->Count("Failed to write disk 0-0: No space left on device (errno 28)."));
    EXPECT_EQ(1u, m_pLog->Count("Failed to write disk 0-0: Input/output error (errno 5)."));
    EXPECT_EQ(1u, m_pLog->Count("Writes to disk 0-0 succeed again."));
    /* System alarms: none of them is listed as active. */
    EXPECT_TRUE(Active().empty());
}

} // namespace
