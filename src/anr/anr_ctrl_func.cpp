/*
 * Module "anr": the channel table and its accessors, the module-wide
 * state, the threads' start and (for tests) stop, the work queue and the
 * play speed chosen from the CPU load.
 */
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/drv/drv.h"
#include "platform/sys/sys_clock.h"
#include "src/anr/anr_internal.h"
#include "src/frame/core_sync.h"
#include "src/frame/core_sysval.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"

// Keeps the per-channel blocks and counters behind camera replenishment, starts and joins the
// threads that use them, and adjusts the replay speed to the CPU load. Anr_Init builds the table
// first, since the threads reach their channels through Anr_FindAnrChl, which hands out a block
// whose fields are then touched under that block's mutex. Timers do little themselves: the hourly
// one makes a query task, the five-second one queues a CPU job. The work thread takes that job,
// stores a sample and queues a second job, which sends "media" a new speed for the playing
// channels. One stop flag ends the sleeps and semaphore waits.
ANR_HOOK_S g_stAnrHook = {.pfnInit = nullptr, .pfnMsgProc = nullptr, .pfnMtShow = nullptr, .pfnOper = nullptr};

namespace {

// Read without a lock by the loops and waits. It stays true after a reset until Anr_TableInit
// clears it.
std::atomic<bool> g_bStop{false};
std::atomic<uint32_t> g_u32WorkDone{0};
std::mutex g_mtxSleep;
std::condition_variable g_cvSleep;

// These wrappers give each driver call the shape of an ANR_STORE_OPS_S member and pass the block's
// own size along with it.
uint32_t DrvFirst(DRV_STREAM_FIRST_S *p) { return DRV_DiskCtl(DRV_DISK_STREAM_FIRST, p, sizeof(*p)); }
uint32_t DrvLast(DRV_STREAM_LAST_S *p) { return DRV_DiskCtl(DRV_DISK_STREAM_LAST, p, sizeof(*p)); }
uint32_t DrvEvPage(DRV_STREAM_EVENTS_S *p) { return DRV_DiskCtl(DRV_DISK_STREAM_EVENTS, p, sizeof(*p)); }
uint32_t DrvLocalRec(DRV_REC_QUERY_S *p) { return DRV_DiskCtl(DRV_OSTRA_REC_QUERY, p, sizeof(*p)); }
uint32_t DrvFlush(SR_FLUSH_S *p) { return DRV_SRCtl(DRV_SR_FLUSH_RES, p, sizeof(*p)); }

// Kept apart from the table in use, so that Anr_SetStoreOps(nullptr) has something to restore.
const ANR_STORE_OPS_S g_stDrvOps = {.pfnFirstTime = DrvFirst,
                                     .pfnLastTime = DrvLast,
                                     .pfnEventPage = DrvEvPage,
                                     .pfnLocalRec = DrvLocalRec,
                                     .pfnFlush = DrvFlush};
ANR_STORE_OPS_S g_stStoreOps = g_stDrvOps;

/* Kinds of work tasks. */
enum : uint8_t { ANR_TASK_CPU = 1, ANR_TASK_HA0 = 2, ANR_TASK_DEL_REC = 3, ANR_TASK_HA4 = 4, ANR_TASK_SPEED = 5 };

} // namespace

// A function-local static is built on first use, so the context exists however early another
// source file asks for it.
ANR_CTX_S &AnrCtx()
{
    static ANR_CTX_S s_stCtx;
    return s_stCtx;
}

bool AnrStopping()
{
    return g_bStop.load();
}

// Sleeps on the platform clock but returns early once the stop flag is set, so callers have to
// test AnrStopping() afterwards. The deadline is fixed before the loop, so a spurious wake-up does
// not lengthen the sleep.
void AnrSleepMs(uint32_t u32Ms)
{
    const uint64_t u64Deadline = SYS_ClockMonoMs() + u32Ms;
    std::unique_lock<std::mutex> lk(g_mtxSleep);
    while (!g_bStop.load()) {
        if (SYS_ClockWaitUntil(g_cvSleep, lk, u64Deadline))
            break;
    }
}

// The count goes up before the notify, so a post made while nobody waits is kept for the next
// Wait. The mutex is released first so that the woken thread does not run straight into it.
void AnrSem::Post()
{
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_u32Count++;
    }
    m_cv.notify_one();
}

// True means one count was consumed; false means the module is stopping, even if counts were left.
// Callers leave their loop on false.
bool AnrSem::Wait()
{
    std::unique_lock<std::mutex> lk(m_mtx);
    m_cv.wait(lk, [this] { return m_u32Count > 0 || AnrStopping(); });
    if (AnrStopping())
        return false;
    m_u32Count--;
    return true;
}

// Meant for stopping only: the count is zeroed, so waiters leave because of the stop flag, which
// must already be set. With the flag clear they would go back to waiting. Zeroing also keeps old
// posts from leaking into the next start.
void AnrSem::WakeAll()
{
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_u32Count = 0;
    }
    m_cv.notify_all();
}

// The table is copied, so the caller's may go away afterwards. No lock covers the copy; swap it
// while no query or play thread is using the store.
void Anr_SetStoreOps(const ANR_STORE_OPS_S *pstOps)
{
    g_stStoreOps = pstOps != nullptr ? *pstOps : g_stDrvOps;
}

const ANR_STORE_OPS_S &AnrStore()
{
    return g_stStoreOps;
}

// Taking the buffer as a reference to an array of 32 keeps sizeof correct; the date form needs 20
// bytes with its terminator. Zero gives "0", and a time that cannot be converted comes out as
// plain seconds.
const char *AnrTimeText(uint32_t u32Time, char (&szBuf)[32])
{
    if (u32Time == 0) {
        snprintf(szBuf, sizeof(szBuf), "0");
        return szBuf;
    }
    struct tm stTm = {};
    if (BP_LocalTime(u32Time, &stTm) != BP_OK || strftime(szBuf, sizeof(szBuf), "%Y-%m-%d %H:%M:%S", &stTm) == 0)
        snprintf(szBuf, sizeof(szBuf), "%u", u32Time);
    return szBuf;
}

// Example for a zone eight hours ahead of UTC: 1700000000 is 06:13:20 local, so the result is
// 22400 seconds earlier, 1699977600. If the local date cannot be had, the UTC day start is
// returned instead.
uint32_t Anr_DayStart(uint32_t u32Time)
{
    /* Through the broken-down date: on a daylight-saving day the wall
     * clock's seconds since midnight are not the seconds elapsed. */
    struct tm stTm = {};
    if (BP_LocalTime(u32Time, &stTm) != BP_OK)
        return u32Time - u32Time % 86400;
    stTm.tm_hour = 0;
    stTm.tm_min = 0;
    stTm.tm_sec = 0;
    // Minus one lets the conversion decide whether daylight saving holds at midnight; the value
    // taken from u32Time may differ from it on a change day.
    stTm.tm_isdst = -1;
    const int64_t s64 = BP_MkTime(&stTm);
    // A midnight at or before the epoch, or later than the given time, is not accepted; the
    // seconds since midnight are subtracted instead.
    return s64 > 0 && s64 <= u32Time ? static_cast<uint32_t>(s64) : u32Time - BP_GetRelativeSecondsAt(u32Time, nullptr);
}

// Minute 1440 or more means the end of the day, which is the next local midnight. Adding 93600
// seconds, 26 hours, lands inside the next day whether this one has 23, 24 or 25 hours, and
// Anr_DayStart then cuts back to its midnight.
uint32_t Anr_DayMinute(uint32_t u32Midnight, uint32_t u32Min)
{
    /* Plan minutes are wall-clock minutes: on a daylight-saving day 10:00
     * is not midnight plus 600 minutes. */
    if (u32Min >= 1440)
        return Anr_DayStart(u32Midnight + 93600);
    struct tm stTm = {};
    if (BP_LocalTime(u32Midnight, &stTm) != BP_OK)
        return u32Midnight + u32Min * 60;
    // Minute 630 becomes 10:30. On a day that lost an hour before then, this lies 9.5 hours after
    // midnight, not 10.5.
    stTm.tm_hour = static_cast<int>(u32Min / 60);
    stTm.tm_min = static_cast<int>(u32Min % 60);
    stTm.tm_sec = 0;
    stTm.tm_isdst = -1;
    const int64_t s64 = BP_MkTime(&stTm);
    // A failed conversion or a result before midnight falls back to plain arithmetic, so the
    // answer never precedes u32Midnight.
    return s64 >= u32Midnight ? static_cast<uint32_t>(s64) : u32Midnight + u32Min * 60;
}

uint32_t AnrStreamId(uint32_t u32Chl, uint8_t u8Kind)
{
    // Kind in the top byte, host id from bit 16, zero-based channel in the low byte. With host id
    // 0, channel 5 is 0x05000004 for the normal stream and 0x1E000004 for the replenishment
    // stream.
    return (static_cast<uint32_t>(u8Kind) << 24) | (static_cast<uint32_t>(CORE_GetHostId()) << 16) |
           ((u32Chl - 1) & 0xFFu);
}

/* ---- Table ---- */

uint32_t Anr_TableInit(uint32_t u32ChlNum)
{
    ANR_CTX_S &c = AnrCtx();
    // A previous ANR_ResetForTest leaves the flag set; threads started with it still set would end
    // at once.
    g_bStop = false;
    // A count of zero still allocates one block, so a null pointer means only that memory ran out.
    // That block is unreachable, because Anr_FindAnrChl compares against the real count.
    c.pastChl.reset(new (std::nothrow) ANR_CHL_CB_S[u32ChlNum == 0 ? 1 : u32ChlNum]);
    if (c.pastChl == nullptr) {
        ANR_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Anr malloc chl info failed.");
        ANR_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Anr init CB failed.");
        return BP_E_NOMEM;
    }
    // Set only once the blocks exist. After a failed allocation the old count may remain, which is
    // why Anr_FindAnrChl tests the pointer as well.
    c.u32ChlNum = u32ChlNum;
    std::lock_guard<std::mutex> lk(c.mtx);
    c.u8Mode = 0;
    c.u32QryTotal = 0;
    c.u32PlayTotal = 0;
    return BP_OK;
}

uint32_t Anr_ChlNum()
{
    return AnrCtx().u32ChlNum;
}

uint32_t Anr_Init()
{
    uint32_t u32Ret = Anr_TableInit(DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM());
    if (u32Ret != BP_OK)
        return u32Ret;
    ANR_CTX_S &c = AnrCtx();
    // The hook runs after the table is built and before any thread starts.
    if (g_stAnrHook.pfnInit != nullptr)
        g_stAnrHook.pfnInit(c.u32ChlNum);
    const uint32_t u32Play = DEV_GET_ANR_CHAN_NUM();
    // Creating a thread can throw when the system refuses one. The threads already started are
    // then stopped and joined, so a failed init leaves none running.
    try {
        c.vecThreads.emplace_back(Anr_QueryThread, nullptr);
        for (uint32_t i = 0; i < u32Play; i++)
            c.vecThreads.emplace_back(Anr_PlayThread, nullptr);
        c.vecThreads.emplace_back(Anr_WrokThread, nullptr);
    } catch (const std::system_error &) {
        ANR_LOG(BP_LOG_ERROR, BP_E_FAILED, "Anr create query and play thread failed.");
        ANR_ResetForTest();
        return BP_E_FAILED;
    }
    ANR_LOG(BP_LOG_NOTICE, 0, "Anr init success and anr chl %u.", u32Play);
    return BP_OK;
}

// The order matters: set the flag, wake every kind of waiter, join, and only then free what the
// threads use. A join lasts until that thread's current job is done. No lock may be held across
// the joins, since the threads take the same ones to finish.
void ANR_ResetForTest()
{
    ANR_CTX_S &c = AnrCtx();
    g_bStop = true;
    {
        // The empty lock closes a gap: a thread in AnrSleepMs that has just read the flag as clear
        // still holds this mutex, so the notify below cannot slip in before it waits.
        std::lock_guard<std::mutex> lk(g_mtxSleep);
    }
    g_cvSleep.notify_all();
    c.semQry.WakeAll();
    c.semPlay.WakeAll();
    c.semWork.WakeAll();
    for (std::thread &th : c.vecThreads)
        if (th.joinable())
            th.join();
    c.vecThreads.clear();
    // Only after the joins, since a running job may still need the module handle to send a
    // request.
    AnrModForget();
    c.pastChl.reset();
    c.u32ChlNum = 0;
    {
        std::lock_guard<std::mutex> lk(c.mtxWork);
        c.dqWork.clear();
    }
    std::lock_guard<std::mutex> lk(c.mtx);
    c.u8Mode = 0;
    c.u32CPUTimerId = 0;
    memset(c.au32CPURate, 0, sizeof(c.au32CPURate));
    c.u8CPUCount = 0;
    c.u32QryTotal = 0;
    c.u32PlayTotal = 0;
}

uint8_t Anr_GetAnrMode()
{
    std::lock_guard<std::mutex> lk(AnrCtx().mtx);
    return AnrCtx().u8Mode;
}

// Modes 0 to 2 are accepted; a larger value is refused and the mode stays as it was.
uint32_t Anr_SetAnrMode(uint8_t u8Mode)
{
    if (u8Mode > 2)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(AnrCtx().mtx);
    AnrCtx().u8Mode = u8Mode;
    return BP_OK;
}

uint32_t Anr_GetQryTotal()
{
    std::lock_guard<std::mutex> lk(AnrCtx().mtx);
    return AnrCtx().u32QryTotal;
}

uint32_t Anr_GetPlayTotal()
{
    std::lock_guard<std::mutex> lk(AnrCtx().mtx);
    return AnrCtx().u32PlayTotal;
}

// The total is raised before the post, so the woken thread already sees it. One call posts once,
// whatever u32Num is, and does so after the module lock is released, so the two mutexes are never
// nested.
void AnrTotalAdd(bool bPlay, uint32_t u32Num)
{
    ANR_CTX_S &c = AnrCtx();
    {
        std::lock_guard<std::mutex> lk(c.mtx);
        (bPlay ? c.u32PlayTotal : c.u32QryTotal) += u32Num;
    }
    (bPlay ? c.semPlay : c.semQry).Post();
}

// Clamped at zero: taking 5 from 3 gives 0 instead of wrapping to 4294967294. The semaphore is
// left alone.
void AnrTotalSub(bool bPlay, uint32_t u32Num)
{
    ANR_CTX_S &c = AnrCtx();
    std::lock_guard<std::mutex> lk(c.mtx);
    uint32_t &u32Total = bPlay ? c.u32PlayTotal : c.u32QryTotal;
    u32Total = u32Total > u32Num ? u32Total - u32Num : 0;
}

// Channels count from 1, so channel 5 is element 4 and 0 is invalid. The block comes back
// unlocked: the caller takes its mutex, and must not keep the pointer past a reset of the table.
ANR_CHL_CB_S *Anr_FindAnrChl(uint32_t u32Chl)
{
    ANR_CTX_S &c = AnrCtx();
    if (u32Chl == 0 || u32Chl > c.u32ChlNum || c.pastChl == nullptr) {
        ANR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Anr chl %u invalid.", u32Chl);
        return nullptr;
    }
    return &c.pastChl[u32Chl - 1];
}

namespace {

/* One field of a block under its lock; dflt outside the table. */
template <class F>
auto Get(uint32_t u32Chl, F fn, decltype(fn(*static_cast<ANR_CHL_CB_S *>(nullptr))) dflt)
{
    // The type of dflt is deduced from the lambda's result in an unevaluated expression, so the
    // null pointer there is never followed. The field is returned by value, so nothing refers into
    // the block after unlocking.
    ANR_CHL_CB_S *p = Anr_FindAnrChl(u32Chl);
    if (p == nullptr) {
        ANR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Anr chl %u find failed!", u32Chl);
        return dflt;
    }
    // The lambda runs under the block's mutex, which is not recursive: it must not call another
    // accessor for the same channel.
    std::lock_guard<std::mutex> lk(p->mtx);
    return fn(*p);
}

// For a channel outside the table the lambda does not run, and the caller learns of it only
// through the log.
template <class F>
void Set(uint32_t u32Chl, F fn)
{
    ANR_CHL_CB_S *p = Anr_FindAnrChl(u32Chl);
    if (p == nullptr) {
        ANR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Anr chl %u find failed.", u32Chl);
        return;
    }
    std::lock_guard<std::mutex> lk(p->mtx);
    fn(*p);
}

} // namespace

// An invalid channel gives 255, which is none of the channel states, so it cannot be mistaken for
// state 0.
uint8_t Anr_GetChlState(uint32_t u32Chl)
{
    return Get(u32Chl, [](ANR_CHL_CB_S &b) { return b.ChlStat; }, static_cast<uint8_t>(255));
}
void Anr_UpdateChlState(uint8_t u8Stat, uint32_t u32Chl)
{
    Set(u32Chl, [&](ANR_CHL_CB_S &b) { b.ChlStat = u8Stat; });
}
// An invalid channel reads as 0, the same as idle.
uint8_t Anr_GetPlayStat(uint32_t u32Chl)
{
    return Get(u32Chl, [](ANR_CHL_CB_S &b) { return b.PlayStatus; }, static_cast<uint8_t>(0));
}
// Getter and setter lock separately, so a test followed by an update is not atomic; Anr_ClaimChl
// exists for taking an idle channel in one hold.
void Anr_UpdatePlayStat(uint8_t u8Stat, uint32_t u32Chl)
{
    Set(u32Chl, [&](ANR_CHL_CB_S &b) { b.PlayStatus = u8Stat; });
}
uint32_t Anr_GetQryStatus(uint32_t u32Chl)
{
    return Get(u32Chl, [](ANR_CHL_CB_S &b) { return b.QueryStatus; }, 0u);
}
void Anr_UpdateQryStatus(uint32_t u32Stat, uint32_t u32Chl)
{
    Set(u32Chl, [&](ANR_CHL_CB_S &b) { b.QueryStatus = u32Stat; });
}
uint32_t Anr_GetCheckTime(uint32_t u32Chl)
{
    return Get(u32Chl, [](ANR_CHL_CB_S &b) { return b.CheckTime; }, 0u);
}
void Anr_UpdateCheckTime(uint32_t u32Time, uint32_t u32Chl)
{
    Set(u32Chl, [&](ANR_CHL_CB_S &b) { b.CheckTime = u32Time; });
}
uint32_t Anr_GetPlayTime(uint32_t u32Chl)
{
    return Get(u32Chl, [](ANR_CHL_CB_S &b) { return b.PlayTime; }, 0u);
}
void Anr_UpdatePlayTime(uint32_t u32Time, uint32_t u32Chl)
{
    Set(u32Chl, [&](ANR_CHL_CB_S &b) { b.PlayTime = u32Time; });
}
uint32_t Anr_GetOfflineTime(uint32_t u32Chl)
{
    return Get(u32Chl, [](ANR_CHL_CB_S &b) { return b.OfflineTime; }, 0u);
}
void Anr_UpdateOfflineTime(uint32_t u32Time, uint32_t u32Chl)
{
    Set(u32Chl, [&](ANR_CHL_CB_S &b) { b.OfflineTime = u32Time; });
}
// The code is returned apart from the value because zero is a legal value here: CalcPlaySpeedByCPU
// takes it as nothing to adjust.
uint32_t Anr_GetPlayStartTime(uint32_t u32Chl, uint32_t *pu32Time)
{
    if (pu32Time == nullptr)
        return BP_E_NULL;
    ANR_CHL_CB_S *p = Anr_FindAnrChl(u32Chl);
    if (p == nullptr)
        return BP_E_PARAM;
    std::lock_guard<std::mutex> lk(p->mtx);
    *pu32Time = p->PlaySTime;
    return BP_OK;
}
uint32_t Anr_GetPlaySpeed(uint32_t u32Chl)
{
    return Get(u32Chl, [](ANR_CHL_CB_S &b) { return b.PlaySpeed; }, 0u);
}
// Zero equals none of the speed codes 9, 22 and 23, so the next CPU round finds a difference and
// sends the speed again.
void Anr_ClearSpeedInfo(uint32_t u32Chl)
{
    Set(u32Chl, [](ANR_CHL_CB_S &b) { b.PlaySpeed = 0; });
}
// Copies the whole code under the lock. A null pointer and an unknown channel both give BP_E_NULL,
// and the output is then untouched.
uint32_t Anr_GetChlResCode(uint32_t u32Chl, VMP_RES_CODE_S *pstCode)
{
    if (pstCode == nullptr)
        return BP_E_NULL;
    ANR_CHL_CB_S *p = Anr_FindAnrChl(u32Chl);
    if (p == nullptr)
        return BP_E_NULL;
    std::lock_guard<std::mutex> lk(p->mtx);
    *pstCode = p->stResCode;
    return BP_OK;
}
uint32_t Anr_GetTimerId(uint32_t u32Chl)
{
    return Get(u32Chl, [](ANR_CHL_CB_S &b) { return b.TimerId; }, 0u);
}
uint32_t Anr_IsStorPlanEnable(uint32_t u32Chl)
{
    return Get(u32Chl, [](ANR_CHL_CB_S &b) { return b.stPlan.PlanEnable; }, 0u);
}
uint32_t Anr_IsSupportAnr(uint32_t u32Chl)
{
    return Get(
        u32Chl,
        [](ANR_CHL_CB_S &b) {
            // The four tests read the block in one hold, so they belong to the same moment. An
            // offline channel (state 2) still passes; only state 0 is excluded.
            return b.AddType != 1 && b.AddType != 3 && b.IPCSupport != 0 && b.ChlStat != 0 ? 1u : 0u;
        },
        0u);
}

void Anr_FillChl(uint32_t u32Chl, const VMP_RES_CODE_S &stCode, uint8_t u8AddType, uint32_t u32Support,
                 const ANR_PLAN_S &stPlan)
{
    // One hold for the group, so no reader sees the new code with the old plan. Timer id, times
    // and speed are not touched, so an hourly timer that is already running stays known.
    Set(u32Chl, [&](ANR_CHL_CB_S &b) {
        b.stResCode = stCode;
        b.ChlStat = ANR_CHL_ONLINE;
        b.IPCSupport = u32Support;
        b.AddType = u8AddType;
        b.PlayStatus = ANR_PLAY_IDLE;
        b.stPlan = stPlan;
    });
}

ANR_PLAN_S Anr_ConvertPlan(const void *pvCfgPlan)
{
    /* CFG_PLAN_S: enable at 0, code at 4, plan type at 12, 8 x 8 section
     * words at 16. */
    const auto *pu8 = static_cast<const uint8_t *>(pvCfgPlan);
    ANR_PLAN_S st{};
    // The copies avoid any demand on the record's alignment. The source must hold at least 272
    // bytes: 16 of header and 64 words of four bytes.
    memcpy(&st.PlanEnable, pu8, 4);
    memcpy(&st.u32PlanType, pu8 + 12, 4);
    for (uint32_t d = 0; d < 8; d++) {
        for (uint32_t k = 0; k < 8; k++) {
            uint32_t u32W = 0;
            memcpy(&u32W, pu8 + 16 + (d * 8 + k) * 4, 4);
            // Bits 0-11 are the begin minute, 12-23 the end minute, 24-31 the type. The word
            // 0x004381E0 gives 480 to 1080, that is 08:00 to 18:00, type 0.
            st.astDay[d][k] = ANR_PLAN_SECT_S{static_cast<uint16_t>(u32W & 0xFFFu),
                                              static_cast<uint16_t>((u32W >> 12) & 0xFFFu), u32W >> 24};
        }
    }
    return st;
}

/* ---- Hourly check timer ---- */

namespace {

void RegularCheck(uint32_t, void *pvArg)
{
    // The channel number itself travels in the pointer argument, so there is no memory to keep
    // alive or free.
    const auto u32Chl = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pvArg));
    VMP_RES_CODE_S stCode{};
    if (Anr_GetChlResCode(u32Chl, &stCode) != BP_OK)
        return;
    const auto u32Now = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    uint32_t u32Beg = 0;
    (void)Anr_GetQryStartTime(u32Chl, u32Now, &u32Beg);
    // The 2 marks the task as coming from the hourly check.
    const uint32_t u32Ret = Anr_MakeQryTask(&stCode, u32Beg, u32Now, 2);
    if (u32Ret != BP_OK)
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u make query task failed!", u32Chl);
}

} // namespace

// Does nothing when the channel already has a timer. The lock is not held during the registration,
// so starts for one channel have to come one after another.
void Anr_StartTimer(uint32_t u32Chl)
{
    ANR_CHL_CB_S *p = Anr_FindAnrChl(u32Chl);
    if (p == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lk(p->mtx);
        if (p->TimerId != 0)
            return;
    }
    BP_TMR_S stTmr = {.u32Type = BP_TMR_PERIODIC,
                      .u32Expire = ANR_CHECK_PERIOD_MS,
                      .pfnProc = RegularCheck,
                      .pArg = reinterpret_cast<void *>(static_cast<uintptr_t>(u32Chl)),
                      .u32TimerId = 0};
    // The platform fills in the timer id. On failure the block keeps id 0, so a later call can try
    // again.
    const uint32_t u32Ret = BP_TMR_RegTimerProc(Anr_ModHandle(), &stTmr);
    if (u32Ret != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u register timer failed!", u32Chl);
        return;
    }
    std::lock_guard<std::mutex> lk(p->mtx);
    p->TimerId = stTmr.u32TimerId;
}

void Anr_StopTimer(uint32_t u32Chl)
{
    const uint32_t u32Id = Anr_GetTimerId(u32Chl);
    if (u32Id == 0)
        return;
    // If this fails the id is kept, so the timer can still be stopped by another call.
    const uint32_t u32Ret = BP_TMR_Unregist(Anr_ModHandle(), u32Id);
    if (u32Ret != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u unregister timer %lu failed.", u32Chl,
                static_cast<unsigned long>(u32Id));
        return;
    }
    // The block was unlocked meanwhile; the id is cleared only if it is still the one just
    // removed, so a newer timer's id survives.
    Set(u32Chl, [&](ANR_CHL_CB_S &b) {
        if (b.TimerId == u32Id)
            b.TimerId = 0;
    });
}

// The timer goes first, otherwise an hourly check could queue a new query task after the lists
// were emptied. Channel state and play status stay as they are.
void Anr_StopChl(uint32_t u32Chl)
{
    Anr_StopTimer(u32Chl);
    Anr_FreeQryList(u32Chl);
    Anr_FreePlayList(u32Chl);
}

/* ---- Work queue ---- */

uint32_t Anr_MakeCommTask(uint8_t u8Kind, uint32_t u32Value)
{
    ANR_CTX_S &c = AnrCtx();
    {
        std::lock_guard<std::mutex> lk(c.mtxWork);
        // A full queue drops the new task at 128 entries instead of waiting, so a timer callback
        // that queues work is never held up.
        if (c.dqWork.size() >= ANR_WORK_LIST_MAX) {
            ANR_LOG(BP_LOG_ERROR, ANR_E_LIST_FULL, "Anr work list is full(%u), task(%u) was drop.",
                    static_cast<uint32_t>(c.dqWork.size()), u8Kind);
            ANR_LOG(BP_LOG_ERROR, ANR_E_LIST_FULL, "Anr add task(%u) failed.", u8Kind);
            return ANR_E_LIST_FULL;
        }
        c.dqWork.push_back(ANR_TASK_NODE_S{u8Kind, u32Value});
    }
    // Posted after the push, so the woken thread finds the task, and outside the lock it will
    // take.
    c.semWork.Post();
    ANR_LOG(BP_LOG_DETAIL, 0, "Anr add one task node(%u %u).", u8Kind, u32Value);
    ANR_LOG(BP_LOG_DETAIL, 0, "Anr chl %u make task (%u) success.", u32Value, u8Kind);
    return BP_OK;
}

uint32_t Anr_GetWorkDone()
{
    return g_u32WorkDone.load();
}

uint32_t Anr_GetWorkCount()
{
    std::lock_guard<std::mutex> lk(AnrCtx().mtxWork);
    return static_cast<uint32_t>(AnrCtx().dqWork.size());
}

// Waits only when the queue is empty, so tasks taken while the thread was busy leave their posts
// unconsumed. After two such tasks the next two waits return at once, find nothing and loop, and
// the third blocks. The second emptiness test is therefore needed before the front is read.
void *Anr_WrokThread(void *)
{
    ANR_CTX_S &c = AnrCtx();
    while (!AnrStopping()) {
        bool bEmpty = false;
        {
            std::lock_guard<std::mutex> lk(c.mtxWork);
            bEmpty = c.dqWork.empty();
        }
        if (bEmpty && !c.semWork.Wait())
            break;
        ANR_TASK_NODE_S stNode{};
        {
            std::lock_guard<std::mutex> lk(c.mtxWork);
            if (c.dqWork.empty())
                continue;
            // The task is copied and removed under the lock but run without it: the CPU task
            // queues another one through Anr_MakeCommTask, which would deadlock on mtxWork.
            stNode = c.dqWork.front();
            c.dqWork.pop_front();
        }
        if (Anr_ExecTask(stNode.u8Kind, stNode.u32Value) != BP_OK)
            ANR_LOG(BP_LOG_ERROR, BP_E_FAILED, "Anr execute task(%u) failed!", stNode.u8Kind);
        // Failed tasks count as well.
        g_u32WorkDone++;
    }
    return nullptr;
}

/* ---- CPU load and play speed ---- */

void Anr_AddCPUSample(uint32_t u32Percent)
{
    ANR_CTX_S &c = AnrCtx();
    std::lock_guard<std::mutex> lk(c.mtx);
    // The counter runs from 0 to 99 and picks the slot by its last digit. Since 100 is a multiple
    // of ten, going from 99 back to 0 continues from slot 9 to slot 0.
    c.au32CPURate[c.u8CPUCount % 10] = u32Percent;
    c.u8CPUCount++;
    if (c.u8CPUCount >= 100)
        c.u8CPUCount = 0;
}

uint32_t Anr_CPUAverage()
{
    ANR_CTX_S &c = AnrCtx();
    std::lock_guard<std::mutex> lk(c.mtx);
    // A count of zero divides by ten, never by zero, so a freshly reset ring averages 0.
    uint32_t n = c.u8CPUCount;
    if (n == 0 || n >= 10)
        n = 10;
    uint32_t u32Sum = 0;
    for (uint32_t u32V : c.au32CPURate)
        u32Sum += u32V;
    return u32Sum / n;
}

// A position that returns to 0 after 100 samples, not a total.
uint8_t Anr_GetCPUCount()
{
    std::lock_guard<std::mutex> lk(AnrCtx().mtx);
    return AnrCtx().u8CPUCount;
}

void Anr_ResetCPUSamples()
{
    ANR_CTX_S &c = AnrCtx();
    std::lock_guard<std::mutex> lk(c.mtx);
    c.u8CPUCount = 0;
    memset(c.au32CPURate, 0, sizeof(c.au32CPURate));
}

// The borders belong to the slower speed: 49 gives code 23, 50 to 69 give 22, and 70 upwards gives
// 9.
uint32_t Anr_SpeedOfLoad(uint32_t u32Average)
{
    if (u32Average < 50)
        return ANR_SPEED_FOUR;
    return u32Average < 70 ? ANR_SPEED_DOUBLE : ANR_SPEED_NORMAL;
}

namespace {

// A failed driver read returns its code with no sample stored and no speed task queued. A full
// queue is only logged, because the sample is kept and the next period queues a speed task again.
uint32_t ProcTaskCPUMonit()
{
    uint32_t au32Block[2] = {0, 0};
    const uint32_t u32Ret = DRV_SysMont(DRV_SYS_MONITOR_CPU, au32Block, sizeof(au32Block));
    if (u32Ret != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr failed to DRV_SYS_MONITOR_CPU.");
        return u32Ret;
    }
    // The load is taken from the second word of the block.
    Anr_AddCPUSample(au32Block[1]);
    const uint32_t u32Make = Anr_MakeCommTask(ANR_TASK_SPEED, 0);
    if (u32Make != BP_OK)
        ANR_LOG(BP_LOG_ERROR, u32Make, "Anr make comm task(%u) failed.", ANR_TASK_SPEED);
    return BP_OK;
}

// Runs in the work thread and keeps it until the request ends, with a wait of 60 seconds asked
// for. Once the object exists, each way out frees its request message here.
uint32_t SendPlaySpeed(uint32_t u32Chl, uint32_t u32Speed)
{
    VMP_OBJ_PTR<VMP_PLAY_SPEED_FWD_INNER_MSG_S> pstObj(VMP_CreatePlaySpeedFwdInnMsg(Anr_ModId(), nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_E_NOMEM;
    if (VMP_Encode_Req(pstObj.get()) != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, BP_E_FAILED, "Anr failed VMP_Encode_Req.");
        BP_FreeMsgData(pstObj->pstReqMsg);
        return BP_E_FAILED;
    }
    if (Anr_GetChlResCode(u32Chl, pstObj->stResCode.Body()) != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, BP_E_NULL, "Anr chl %u get res code failed.", u32Chl);
        BP_FreeMsgData(pstObj->pstReqMsg);
        return BP_E_NULL;
    }
    pstObj->stSpeed.Body()->u32Speed = u32Speed;
    BP_MSG_HEAD_S *pstRsp = nullptr;
    const uint32_t u32Ret = AnrSendSync("media", pstObj.get(), VMP_MSG_PLAY_SPEED_FWD_INNER, false, 60, &pstRsp);
    BP_FreeMsgData(pstObj->pstReqMsg);
    // The answer's content is not used. AnrSendSync clears the pointer when it has freed a refused
    // answer, so this test also prevents a double free.
    if (pstRsp != nullptr)
        BP_FreeMsgData(pstRsp);
    return u32Ret;
}

uint32_t CalcPlaySpeedByCPU()
{
    // Worked out once, so all channels of this round get the same speed.
    const uint32_t u32Avg = Anr_CPUAverage();
    const uint32_t u32Speed = Anr_SpeedOfLoad(u32Avg);
    for (uint32_t i = 1; i <= Anr_ChlNum(); i++) {
        uint32_t u32STime = 0;
        if (Anr_GetPlayStartTime(i, &u32STime) != BP_OK || u32STime == 0)
            continue;
        const uint32_t u32Old = Anr_GetPlaySpeed(i);
        ANR_LOG(BP_LOG_DETAIL, 0, "Anr cpu(%u) play speed(%u).", u32Avg, u32Speed);
        ANR_LOG(BP_LOG_DETAIL, 0, "Anr chl %u old speed(%u) cur speed(%u).", i, u32Old, u32Speed);
        if (u32Speed == u32Old)
            continue;
        // Recorded before sending and cleared on failure. At an average of 62 a channel at 23 is
        // set to 22; if the request fails it drops to 0, which differs from any code, so the next
        // round tries again. One channel's failure does not stop the others.
        Set(i, [&](ANR_CHL_CB_S &b) { b.PlaySpeed = u32Speed; });
        const uint32_t u32Ret = SendPlaySpeed(i, u32Speed);
        if (u32Ret != BP_OK) {
            ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr chl %u failed to send play speed(%u) msg.", i, u32Speed);
            Anr_ClearSpeedInfo(i);
        }
    }
    return BP_OK;
}

// Only queues the job, so that the driver call and the blocking requests stay out of the timer
// callback.
void CPUMonitCallBack(uint32_t, void *)
{
    const uint32_t u32Ret = Anr_MakeCommTask(ANR_TASK_CPU, 0);
    if (u32Ret != BP_OK)
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr make comm task(%u) failed.", ANR_TASK_CPU);
}

} // namespace

uint32_t Anr_ExecTask(uint8_t u8Kind, uint32_t u32Value)
{
    ANR_LOG(BP_LOG_DETAIL, 0, "Anr execute task(%u %u)", u8Kind, u32Value);
    uint32_t u32Ret = BP_OK;
    ANR_TASK_NODE_S stNode{u8Kind, u32Value};
    switch (u8Kind) {
    case ANR_TASK_CPU:
        u32Ret = ProcTaskCPUMonit();
        break;
    case ANR_TASK_HA0:
    case ANR_TASK_HA4:
        // Without a hook the task succeeds and does nothing. The hook gets a pointer to a local
        // node, valid only during the call.
        if (g_stAnrHook.pfnOper != nullptr)
            u32Ret = g_stAnrHook.pfnOper(u8Kind == ANR_TASK_HA0 ? 0 : 4, &stNode);
        break;
    case ANR_TASK_DEL_REC:
        /* Only the hot-standby feature queues it; without its sequence
         * numbers nothing is sent. */
        if (g_stAnrHook.pfnOper == nullptr) {
            ANR_LOG(BP_LOG_ERROR, 0, "Anr get serv seq failed!");
            return BP_OK;
        }
        break;
    case ANR_TASK_SPEED:
        u32Ret = CalcPlaySpeedByCPU();
        break;
    default:
        // An unknown kind is logged here and reported as success, so the work thread does not log
        // it a second time.
        ANR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Anr invalid task(%u %u)", u8Kind, u32Value);
        return BP_OK;
    }
    if (u32Ret != BP_OK)
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr execute task(%u %u) failed", u8Kind, u32Value);
    return u32Ret;
}

// Unlike Anr_StartTimer this does not look for a running timer. Pair it with
// Anr_StopCPUMonitTimer: a second start would overwrite the id needed to stop the first.
void Anr_StartCPUMonitTimer()
{
    BP_TMR_S stTmr = {.u32Type = BP_TMR_PERIODIC,
                      .u32Expire = ANR_CPU_PERIOD_MS,
                      .pfnProc = CPUMonitCallBack,
                      .pArg = nullptr,
                      .u32TimerId = 0};
    const uint32_t u32Ret = BP_TMR_RegTimerProc(Anr_ModHandle(), &stTmr);
    if (u32Ret != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr register timer failed.");
        return;
    }
    std::lock_guard<std::mutex> lk(AnrCtx().mtx);
    AnrCtx().u32CPUTimerId = stTmr.u32TimerId;
}

void Anr_StopCPUMonitTimer()
{
    // The id is copied under the lock and the platform is called without it, so the module lock is
    // never held during the unregistration.
    uint32_t u32Id = 0;
    {
        std::lock_guard<std::mutex> lk(AnrCtx().mtx);
        u32Id = AnrCtx().u32CPUTimerId;
    }
    if (u32Id == 0) {
        ANR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Anr invalid timer ID.");
        return;
    }
    const uint32_t u32Ret = BP_TMR_Unregist(Anr_ModHandle(), u32Id);
    if (u32Ret != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr unregister timer (%lu) failed.", static_cast<unsigned long>(u32Id));
        return;
    }
    std::lock_guard<std::mutex> lk(AnrCtx().mtx);
    // Compared again because the lock was released in between; a different id belongs to a later
    // start and is kept.
    if (AnrCtx().u32CPUTimerId == u32Id)
        AnrCtx().u32CPUTimerId = 0;
    else
        ANR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Anr invalid timer id(%u) to clean.", u32Id);
}

/* ---- Requests to other modules ---- */

uint32_t AnrSendSync(const char *pszDest, VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd, bool bBare, uint32_t u32WaitSec,
                     BP_MSG_HEAD_S **ppstRsp)
{
    // Sends one request and waits for its answer. On BP_OK the caller owns the answer and frees
    // it. The caller's pointer should start as null, since it may be looked at after an error too.
    CORE_SYNC_STEP_E eStep = CORE_SYNC_ANSWERED;
    uint32_t u32Ret = CORE_SyncAsk({.hMod = Anr_ModHandle(), .u32SrcModId = Anr_ModId(), .pszDst = pszDest,
                                    .u16Command = u16Cmd, .pfnSeq = Anr_NextSeq, .u32WaitSec = u32WaitSec,
                                    .bBareSeq = bBare},
                                   pstObj, ppstRsp, &eStep);
    // Checked before the general failure, so an unknown destination always gives BP_E_NOMOD.
    if (eStep == CORE_SYNC_NO_MODULE) {
        ANR_LOG(BP_LOG_ERROR, BP_E_NOMOD, "Anr get %s module id failed!", pszDest);
        return BP_E_NOMOD;
    }
    if (u32Ret != BP_OK) {
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr send sync msg(%u) to %s failed!", u16Cmd, pszDest);
        return u32Ret;
    }
    if (*ppstRsp == nullptr)
        return BP_E_FAILED;
    // A refusal by the other module becomes the return code. The answer is freed here and the
    // pointer cleared, so the caller has nothing left to release.
    if ((*ppstRsp)->u16Status != 0) {
        u32Ret = (*ppstRsp)->u16Status;
        ANR_LOG(BP_LOG_ERROR, u32Ret, "Anr msg(%u) rsp failed", u16Cmd);
        BP_FreeMsgData(*ppstRsp);
        *ppstRsp = nullptr;
    }
    return u32Ret;
}
