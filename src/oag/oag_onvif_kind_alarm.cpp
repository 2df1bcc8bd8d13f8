/*
 * Camera alarm subscriptions of the ONVIF kinds: one shared record per
 * camera event address (up to 16 camera channels), with an event thread
 * that subscribes, renews and reads notifications, and a control thread
 * that ends alarms whose end never came. Both wait on the record's
 * condition variable, so a stop wakes them at once.
 */
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "platform/bp/bp.h"
#include "src/oag/lib/onvif_event/oag_onvif_event.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_path.h"
#include "src/oag/oag_ctrl.h"
#include "src/oag/oag_mgr_alarm.h"
#include "src/oag/oag_onvif_kind.h"
#include "src/oag/oag_pub.h"

namespace {

// The millisecond values are measured against SYS_ClockMonoMs, except the two that already say
// otherwise, while the two end limits further down are seconds measured against NowSec. Renewals
// are spaced far inside the reset period: the reset is tested first in the loop, so at most 29
// common renewals (20 s to 580 s) happen before the 600 s reset replaces the subscription.
constexpr uint32_t kRetryMs = 20000;
constexpr uint32_t kResetMs = 600000;
constexpr uint32_t kSmartRenewMs = 10000;
constexpr uint32_t kCommonRenewMs = 20000;
constexpr uint32_t kRenewFailMax = 3;
constexpr uint32_t kRecvWaitMs = 100;    /* real time a notification read blocks */
constexpr uint32_t kUnsubSendMs = 1000;  /* the stop's Unsubscribe */
constexpr uint32_t kMotionEndSec = 300;
constexpr uint32_t kSmartEndSec = 5;

// Entry points of the event library, resolved by OAG_EventInit. The table is published whole, so a
// non-null pvDll means that every pointer in it was found; OAG_Onvif_SetAlarm tests only pvDll for
// that reason.
struct EventLib {
    void *pvDll = nullptr;
    OAG_EVENT_INIT_PF pfnInit = nullptr;
    OAG_EVENT_DESTROY_PF pfnDestroy = nullptr;
    OAG_EVENT_PROPS_PF pfnProps = nullptr;
    OAG_EVENT_SUBSCRIBE_PF pfnSubscribe = nullptr;
    OAG_EVENT_RENEW_PF pfnRenew = nullptr;
    OAG_EVENT_UNSUBSCRIBE_PF pfnUnsubscribe = nullptr;
    OAG_EVENT_RECV_PF pfnRecv = nullptr;
    OAG_EVENT_PULL_CREATE_PF pfnPullCreate = nullptr;
    OAG_EVENT_PULL_PF pfnPull = nullptr;
};
EventLib g_stLib;
std::mutex g_mtxLib;

// One camera's subscription, shared by the devices that have the same event address. It is created
// by InitCB for the first device, joined by AddRef, and deleted by DestroyCB when the last device
// leaves. The two threads hold a bare pointer to it, so it must not be freed before both are
// joined.
struct OAG_ONVIF_ALARM_CB_S {
    OAG_ONVIF_ALARM_CB_S *pstNext = nullptr;
    OAG_ONVIF_ALARM_CB_S *pstPrev = nullptr;
    char szIp[64] = {};
    // The two start flags are set by the threads themselves on entry and cleared on exit. InitCB
    // polls them to learn that the threads came up, and the alarm list prints them as thread
    // status.
    std::atomic<uint32_t> m_bAlmControlStart{0};
    std::atomic<uint32_t> u32CtrlStop{0};
    std::atomic<uint32_t> m_bAlarmProcStart{0};
    std::atomic<uint32_t> u32ProcStop{0};
    uint16_t u16ChanTotalNum = 0;
    // Number of devices sharing the record, which equals the number of filled slots in astDevList;
    // both are changed together under mtxRec. A slot is the device's u8IpcChlIndex.
    uint16_t u16Ref = 0;
    OAG_ONVIF_DEV_S *astDevList[OAG_ONVIF_CHL_MAX] = {};
    std::mutex mtxRec; /* guards u16Ref and astDevList */
    void *pvEventCtx = nullptr;
    char szUser[64] = {};
    char szPasswd[64] = {};
    // Starts as a member-wise copy of the first device's configuration, with its property list
    // emptied. The list filled in by the event thread belongs to this record, while the topic
    // pointer is still the device's and is not freed here.
    OAG_ONVIF_ALARM_CFG_S stCfg = {};
    uint32_t u32EventFlag = 0;
    char eventUrl[256] = {};
    // Renewal failures in a row for each part of the subscription. They are used only by the event
    // thread, so they need no lock; a good renewal or a new subscription sets them back to 0.
    uint32_t u32CommonFail = 0;
    uint32_t u32SmartFail = 0;
    std::atomic<uint32_t> u32ProcTid{0};
    std::atomic<uint32_t> u32CtrlTid{0};
    std::atomic<uint32_t> SubStatus{0};
    uint32_t u32InNum = 0;
    OAG_ONVIF_ALARM_IN_S *pstIn = nullptr;
    std::mutex mtxWake; /* with cvWake: the threads' waits and the stop */
    std::condition_variable cvWake;
    std::thread thProc;
    std::thread thCtrl;
};

OAG_ONVIF_ALARM_CB_S *g_pstHead = nullptr;
std::mutex g_mtxList;
void (*g_pfnReportHook)(const OAG_ALARM_INFO_S *) = nullptr;

// Seconds for measuring how long an alarm has lasted. AlarmTime in the records comes from the
// real-time clock instead, so the two must not be compared or mixed.
uint32_t NowSec() { return static_cast<uint32_t>(SYS_ClockMonoMs() / 1000); }
uint32_t Tid() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

bool Stopping(OAG_ONVIF_ALARM_CB_S *pst, const std::atomic<uint32_t> &stop) { (void)pst; return stop.load() != 0; }

/* Waits u32Ms of platform time or until a stop is requested. */
void WaitMs(OAG_ONVIF_ALARM_CB_S *pst, const std::atomic<uint32_t> &stop, uint64_t u64Ms)
{
    // The deadline is fixed once, so early wake-ups do not lengthen the wait. The stop flag is
    // tested with mtxWake held, and DestroyCB sets it under the same mutex, so a stop cannot slip
    // in between the test and the sleep and be missed.
    uint64_t u64Deadline = SYS_ClockMonoMs() + u64Ms;
    std::unique_lock<std::mutex> lk(pst->mtxWake);
    while (stop.load() == 0 && !SYS_ClockWaitUntil(pst->cvWake, lk, u64Deadline)) {
    }
}

// Entries may be only partly filled when reading the properties failed, so each item pointer is
// tested before it is freed. The items go before the array that holds them, and the count ends at
// 0.
void FreeProps(OAG_ONVIF_ALARM_CFG_S *pstCfg)
{
    for (uint32_t i = 0; pstCfg->pstProp != nullptr && i < pstCfg->u32PropNum; i++) {
        OAG_ONVIF_ALARM_PARSE_CFG_S &st = pstCfg->pstProp[i];
        for (OAG_ONVIF_SIMPLE_ITEM_S **pp : {&st.pstSource, &st.pstKey, &st.pstData})
            if (*pp != nullptr)
                BP_MEM_FreeEx(pp, __FILE__, __LINE__);
    }
    if (pstCfg->pstProp != nullptr)
        BP_MEM_FreeEx(&pstCfg->pstProp, __FILE__, __LINE__);
    pstCfg->u32PropNum = 0;
}

// Releases one or both parts of a subscription. The part's flag is cleared together with its
// texts, because EventThread takes u32Common == 0 as "no common subscription" and subscribes
// again, and skips smart renewals while u32Smart is 0.
void FreeSubTexts(OAG_ONVIF_SUB_INFO_S *pstInfo, bool bCommon, bool bSmart)
{
    for (char **pp : {bCommon ? &pstInfo->pszCommonRef : nullptr, bCommon ? &pstInfo->pszCommonText : nullptr,
                      bSmart ? &pstInfo->pszSmartRef : nullptr, bSmart ? &pstInfo->pszSmartText : nullptr})
        if (pp != nullptr && *pp != nullptr)
            BP_MEM_FreeEx(pp, __FILE__, __LINE__);
    if (bCommon)
        pstInfo->u32Common = 0;
    if (bSmart)
        pstInfo->u32Smart = 0;
}

/* The kind's alarm state decides whether a record goes on (the lock is the
 * kind mutex). */
bool PassAlarm(OAG_ONVIF_DEV_S *pstDev, const OAG_ALARM_INFO_S &stRec)
{
    // ChlInd counts from 1 and the state arrays from 0. ReportOne has already limited ChlInd to
    // 1..OAG_ONVIF_CHL_MAX; the alarm input cases test the index again because their arrays have
    // their own limit.
    const uint32_t i = stRec.ChlInd - 1;
    const uint32_t u32Now = NowSec();
    std::lock_guard<std::mutex> lock(pstDev->mtxKind);
    // A start passes only when the alarm is not active yet, so a camera that repeats its motion
    // event gives one record until the end arrives or ControlThread ends the alarm. A repeat does
    // not refresh the time either: the time limit runs from the first start.
    auto Start = [&](uint32_t *pu32Active, uint32_t *pu32Time) {
        if (pu32Active[i] == 1)
            return false;
        pu32Active[i] = 1;
        if (pu32Time != nullptr)
            pu32Time[i] = u32Now;
        return true;
    };
    // An end passes only if a start was passed before. This also drops the camera's late end when
    // ControlThread has already sent one and cleared the flag.
    auto End = [&](uint32_t *pu32Active, uint32_t *pu32Time) {
        if (pu32Active[i] != 1)
            return false;
        pu32Active[i] = 0;
        if (pu32Time != nullptr)
            pu32Time[i] = u32Now;
        return true;
    };
    switch (stRec.AlarmType) {
    case 1: return Start(pstDev->au32MotionActive, pstDev->au32MotionTime);
    case 1001: return End(pstDev->au32MotionActive, nullptr);
    case 3: return Start(pstDev->au32TamperActive, nullptr);
    case 5: return Start(pstDev->au32AudioActive, nullptr);
    case 1003: return End(pstDev->au32TamperActive, nullptr);
    case 1005: return End(pstDev->au32AudioActive, nullptr);
    case 6: return Start(pstDev->au32LineActive, pstDev->au32LineTime);
    case 7: return Start(pstDev->au32FaceActive, pstDev->au32FaceTime);
    case 8: return Start(pstDev->au32FieldActive, pstDev->au32FieldTime);
    case 1006: return End(pstDev->au32LineActive, pstDev->au32LineTime);
    case 1007: return End(pstDev->au32FaceActive, pstDev->au32FaceTime);
    case 1008: return End(pstDev->au32FieldActive, pstDev->au32FieldTime);
    // These two types have no active state, so each record passes, repeats included.
    case 404:
    case 418: return true;
    case 1004:
        if (i >= OAG_ONVIF_ALARM_IN_MAX)
            return false;
        return End(pstDev->au32AlarmInActive, nullptr);
    case 4: {
        if (i >= OAG_ONVIF_ALARM_IN_MAX)
            return false;
        // With type 0 the input stays active until its 1004 end, and repeated starts are dropped.
        // With types 1 and 2 a start may pass again after more than 9 seconds: after a start at
        // second 100, one at 109 is dropped (9 <= 9) and one at 110 passes and becomes the new
        // start time.
        if (pstDev->AlmInCtrlType == 0) {
            if (pstDev->au32AlarmInActive[i] == 1)
                return false;
        } else if (pstDev->AlmInCtrlType <= 2) {
            /* the active flag, not a start time of 0, tells a first start:
             * the platform's monotonic seconds begin at 0 */
            if (pstDev->au32AlarmInActive[i] == 1 && u32Now - pstDev->au32AlarmInStart[i] <= 9)
                return false;
        } else {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unknow AlmInCtrlType: %u", pstDev->AlmInCtrlType);
            return false;
        }
        pstDev->au32AlarmInStart[i] = u32Now;
        pstDev->au32AlarmInActive[i] = 1;
        return true;
    }
    default:
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Alarm type[%u] unsupport.", stRec.AlarmType);
        return false;
    }
}

// Called with a lock held: the record mutex when coming from ReportOne, the kind mutex when coming
// from QueueEnd. The report hook runs under that lock, so it must not call back into functions
// that take the same one, such as OAG_Onvif_UnsetAlarm for this camera. The node belongs to the
// queue once OAG_Alarm_AddNode accepts it; on refusal it is freed here.
void QueueAlarm(const OAG_ALARM_INFO_S &stRec)
{
    if (g_pfnReportHook != nullptr)
        g_pfnReportHook(&stRec);
    OAG_ALARM_NODE_S *pstNode = OAG_Alarm_MallocNode();
    if (pstNode == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc alarm node");
        return;
    }
    if (pstNode->pstInfo == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "pstAlmOutInfo is null");
        OAG_Alarm_FreeNode(pstNode);
        return;
    }
    *pstNode->pstInfo = stRec;
    /* A full queue logs its bursts itself: no line per refused alarm. */
    if (OAG_Alarm_AddNode(pstNode) != BP_OK)
        OAG_Alarm_FreeNode(pstNode);
}

void ReportOne(OAG_ONVIF_ALARM_CB_S *pst, const OAG_ALARM_INFO_S &stIn)
{
    // The cast catches values with the top bit set, which are negative channel numbers stored in
    // an unsigned field. They would also fail the upper limit below, but are logged differently.
    if (stIn.ChlInd == 0 || static_cast<int32_t>(stIn.ChlInd) < 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "param is invalid");
        return;
    }
    if (stIn.ChlInd > OAG_ONVIF_CHL_MAX) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "lChanIndex(%d) is invalid", static_cast<int>(stIn.ChlInd));
        return;
    }
    // Held until the record is queued, so that OAG_Onvif_UnsetAlarm cannot empty the slot while
    // pstDev is in use. PassAlarm takes the kind mutex inside it, which sets the lock order:
    // record first, then kind.
    std::lock_guard<std::mutex> lock(pst->mtxRec);
    // A camera with one channel has its device in slot 0, whatever channel the event names.
    // Otherwise the channel picks the slot: with 4 channels, ChlInd 3 goes to the device in slot
    // 2. An empty slot means that this channel has no alarm subscription, and the event is
    // dropped.
    OAG_ONVIF_DEV_S *pstDev = pst->astDevList[pst->u16ChanTotalNum <= 1 ? 0 : stIn.ChlInd - 1];
    if (pstDev == nullptr) {
        OAG_LOG(BP_LOG_DETAIL, BP_E_PARAM, "Failed to get alarm CB, chanIdx=%ld", static_cast<long>(stIn.ChlInd));
        return;
    }
    // The device code, channel total and time are filled in on a copy, since the library's record
    // does not know which device of the manager it belongs to.
    OAG_ALARM_INFO_S stRec = stIn;
    stRec.ChlTotalNum = pst->u16ChanTotalNum;
    (void)BP_snprintf(stRec.DevCode, sizeof(stRec.DevCode), "%s", pstDev->szDevCode);
    stRec.AlarmTime = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    if (PassAlarm(pstDev, stRec))
        QueueAlarm(stRec);
}

/* A camera's event thread: reads its event properties, then takes its events until the stop. */
void EventThread(OAG_ONVIF_ALARM_CB_S *pst)
{
    pst->u32ProcTid = Tid();
    pst->m_bAlarmProcStart = 1;
    // An address whose service is not marked present gives the thread nothing to do. InitCB
    // expects this exit and does not count the cleared start flag as a failure when u32EventFlag
    // is not 1.
    if (pst->eventUrl[0] != '\0' && pst->u32EventFlag != 1) {
        pst->m_bAlarmProcStart = 0;
        return;
    }
    OAG_ONVIF_EVENT_ADDR_S stAddr = {};
    (void)BP_snprintf(stAddr.szUrl, sizeof(stAddr.szUrl), "%s", pst->eventUrl);
    (void)BP_snprintf(stAddr.szUser, sizeof(stAddr.szUser), "%s", pst->szUser);
    (void)BP_snprintf(stAddr.szPasswd, sizeof(stAddr.szPasswd), "%s", pst->szPasswd);
    if (g_stLib.pfnProps(pst->pvEventCtx, pst->eventUrl, pst->szUser, pst->szPasswd, &pst->stCfg) != BP_OK) {
        FreeProps(&pst->stCfg);
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to GetEventProperties [deviceIP:%s].", pst->szIp);
        /* Stays parked until the stop: the record outlives the thread's work. */
        WaitMs(pst, pst->u32ProcStop, UINT64_MAX / 2);
        pst->m_bAlarmProcStart = 0;
        return;
    }
    // The smart flags found by the property read decide what is asked for in each later subscribe
    // call, so a local copy is kept for the thread's lifetime. If the four words are all 0, the
    // smart renewal is skipped altogether.
    uint32_t au32Smart[4];
    memcpy(au32Smart, pst->stCfg.au32SmartFlag, sizeof(au32Smart));
    const bool bSmart = (au32Smart[0] | au32Smart[1] | au32Smart[2] | au32Smart[3]) != 0;
    OAG_ONVIF_SUB_INFO_S stInfo = {};
    // A failed first attempt is not final: bNeeded sends the loop below into its subscribe branch,
    // and since bTried is still false it tries again at once. Only after that do the 20 s pauses
    // begin.
    bool bNeeded = g_stLib.pfnSubscribe(&pst->pvEventCtx, pst->szIp, &stAddr, au32Smart, &stInfo) != BP_OK;
    if (bNeeded)
        FreeSubTexts(&stInfo, true, true);
    pst->u32CommonFail = pst->u32SmartFail = 0;
    pst->SubStatus = bNeeded ? 0 : 1;
    uint64_t u64Common = SYS_ClockMonoMs();
    uint64_t u64Smart = u64Common;
    uint64_t u64Reset = u64Common;
    uint64_t u64LastTry = 0;
    bool bTried = false;
    for (;;) {
        // Tested at the top of each pass, and each wait or continue below leads back here, so the
        // subscription is given back and its texts freed in one place. Nothing is sent to the
        // camera when no subscription is in force.
        if (Stopping(pst, pst->u32ProcStop)) {
            if (!bNeeded)
                (void)g_stLib.pfnUnsubscribe(pst->pvEventCtx, pst->szUser, pst->szPasswd, OAG_ONVIF_UNSUB_ALL, &stInfo,
                                             kUnsubSendMs);
            FreeSubTexts(&stInfo, true, true);
            pst->SubStatus = 0;
            pst->m_bAlarmProcStart = 0;
            return;
        }
        uint64_t u64Now = SYS_ClockMonoMs();
        // Also entered when a subscribe call succeeded but brought no common part, because the
        // notification read below needs the common reference.
        if (bNeeded || stInfo.u32Common == 0) {
            // Keeps attempts at least 20 s apart, counted from the start of the last one. If 5000
            // ms have passed, it waits the remaining 15000 ms. The wait ends early on a stop,
            // which the next pass then handles.
            if (bTried && u64Now - u64LastTry < kRetryMs) {
                WaitMs(pst, pst->u32ProcStop, kRetryMs - (u64Now - u64LastTry));
                continue;
            }
            bTried = true;
            u64LastTry = u64Now;
            if (g_stLib.pfnSubscribe(&pst->pvEventCtx, pst->szIp, &stAddr, au32Smart, &stInfo) != BP_OK) {
                pst->SubStatus = 0;
                WaitMs(pst, pst->u32ProcStop, kRetryMs);
                continue;
            }
            pst->u32CommonFail = pst->u32SmartFail = 0;
            pst->SubStatus = 1;
            // u64Now was read before the subscribe call, so a slow answer makes the first renewal
            // come earlier rather than later in the subscription's life.
            u64Common = u64Smart = u64Reset = u64Now;
            bNeeded = false;
            continue;
        }
        // Replaces the subscription every 10 minutes even if its renewals succeed. Clearing bTried
        // lets the next pass subscribe at once, without the retry pause.
        if (u64Now - u64Reset >= kResetMs) {
            (void)g_stLib.pfnUnsubscribe(pst->pvEventCtx, pst->szUser, pst->szPasswd, OAG_ONVIF_UNSUB_ALL, &stInfo, 0);
            FreeSubTexts(&stInfo, true, true);
            pst->SubStatus = 0;
            bNeeded = true;
            bTried = false;
            continue;
        }
        /* One renewal of a part; true when its third failure in a row gave
         * the part up (unsubscribed, to be subscribed again). */
        auto RenewGaveUp = [&](bool bCommon) {
            // The counter is chosen by reference so that both parts share this code but fail
            // separately. With the camera silent, the common part fails at 20, 40 and 60 s and is
            // given up at 60 s, the smart part at 10, 20 and 30 s. A success in between restarts
            // the count.
            uint32_t &u32Fail = bCommon ? pst->u32CommonFail : pst->u32SmartFail;
            if (g_stLib.pfnRenew(pst->pvEventCtx, bCommon ? stInfo.pszCommonRef : stInfo.pszSmartRef,
                                 bCommon ? stInfo.pszCommonText : stInfo.pszSmartText, pst->szUser,
                                 pst->szPasswd) == BP_OK) {
                u32Fail = 0;
                return false;
            }
            if (++u32Fail < kRenewFailMax)
                return false;
            OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, bCommon ? "Failed to renew common alarm, url:%s."
                                                       : "Failed to renew smart alarm, url:%s.", pst->eventUrl);
            (void)g_stLib.pfnUnsubscribe(pst->pvEventCtx, pst->szUser, pst->szPasswd,
                                         bCommon ? OAG_ONVIF_UNSUB_COMMON : OAG_ONVIF_UNSUB_SMART, &stInfo, 0);
            FreeSubTexts(&stInfo, bCommon, !bCommon);
            pst->SubStatus = 0;
            bNeeded = true;
            bTried = false;
            return true;
        };
        if (bSmart && stInfo.u32Smart != 0 && u64Now - u64Smart >= kSmartRenewMs) {
            // The result is ignored on purpose: giving up the smart part leaves the common
            // reference in place, so this pass can still read notifications. The new subscription
            // is made on the next pass because bNeeded is set.
            u64Smart = u64Now;
            (void)RenewGaveUp(false);
        }
        if (u64Now - u64Common >= kCommonRenewMs) {
            u64Common = u64Now;
            // Here the pass must end: the common reference has just been freed and the read below
            // would use it.
            if (RenewGaveUp(true))
                continue;
        }
        uint32_t u32Num = 0;
        // While subscribed, this blocking read is what paces the loop. It also bounds how long a
        // stop goes unnoticed, since the read does not wait on cvWake. The returned array is owned
        // by this thread and freed after its records are reported.
        OAG_ALARM_INFO_S *pstRecs = g_stLib.pfnRecv(pst->pvEventCtx, &pst->stCfg, pst->u32InNum, pst->pstIn,
                                                     stInfo.pszCommonRef, kRecvWaitMs, &u32Num);
        for (uint32_t i = 0; pstRecs != nullptr && i < u32Num; i++)
            ReportOne(pst, pstRecs[i]);
        if (pstRecs != nullptr)
            BP_MEM_FreeEx(&pstRecs, __FILE__, __LINE__);
    }
}

// Builds an end record that the camera never sent. It goes straight to the queue instead of
// through PassAlarm, because the caller holds the kind mutex, which PassAlarm would lock again,
// and the caller clears the active flag itself.
void QueueEnd(const OAG_ONVIF_DEV_S *pstDev, uint16_t u16Type, uint32_t u32Chl)
{
    OAG_ALARM_INFO_S stRec = {};
    (void)BP_snprintf(stRec.DevCode, sizeof(stRec.DevCode), "%s", pstDev->szDevCode);
    stRec.AlarmType = u16Type;
    stRec.ChlInd = u32Chl;
    stRec.lReserved = -1;
    stRec.AlarmTime = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    QueueAlarm(stRec);
}

/* __OAG_AlarmControlProc: ends motion alarms after 300 s and smart alarms
 * after 5 s without their end. */
void ControlThread(OAG_ONVIF_ALARM_CB_S *pst)
{
    pst->u32CtrlTid = Tid();
    pst->m_bAlmControlStart = 1;
    while (!Stopping(pst, pst->u32CtrlStop)) {
        // Sets the resolution of the time limits: an overdue alarm is ended at the first check
        // after its limit, roughly a second late at worst plus the time the checks take. The flag
        // is tested again afterwards so that a stop does not start another scan.
        WaitMs(pst, pst->u32CtrlStop, 1000);
        if (Stopping(pst, pst->u32CtrlStop))
            break;
        for (uint32_t d = 0; d < OAG_ONVIF_CHL_MAX; d++) {
            std::unique_lock<std::mutex> lkRec(pst->mtxRec);
            OAG_ONVIF_DEV_S *pstDev = pst->astDevList[d];
            if (pstDev == nullptr)
                continue;
            /* Record mutex before kind mutex, never both held. */
            std::lock_guard<std::mutex> lock(pstDev->mtxKind);
            lkRec.unlock();
            const uint32_t u32Now = NowSec();
            // Kinds that can expire, with their state arrays, limit and end type. Tamper, audio
            // and alarm inputs are not in the table, so they stay active until the camera sends
            // their end. A new kind needs both arrays, and PassAlarm must store its start time.
            struct {
                uint32_t *pu32Active;
                uint32_t *pu32Time;
                uint32_t u32After;
                uint16_t u16End;
            } const astKinds[] = {{pstDev->au32MotionActive, pstDev->au32MotionTime, kMotionEndSec, 1001},
                                  {pstDev->au32LineActive, pstDev->au32LineTime, kSmartEndSec, 1006},
                                  {pstDev->au32FieldActive, pstDev->au32FieldTime, kSmartEndSec, 1008},
                                  {pstDev->au32FaceActive, pstDev->au32FaceTime, kSmartEndSec, 1007}};
            for (const auto &stKind : astKinds) {
                for (uint32_t c = 0; c < OAG_ONVIF_CHL_MAX; c++) {
                    // For a line alarm started at second 100, the check at 104 leaves it (4 < 5)
                    // and the one at 105 sends type 1006. The time is only meaningful while the
                    // active flag is 1, so the flag is tested first.
                    if (stKind.pu32Active[c] != 1 || u32Now - stKind.pu32Time[c] < stKind.u32After)
                        continue;
                    QueueEnd(pstDev, stKind.u16End, c + 1);
                    stKind.pu32Active[c] = 0;
                    stKind.pu32Time[c] = 0;
                }
            }
        }
    }
    pst->m_bAlmControlStart = 0;
}

// Also works for a record that was never linked, as when InitCB gives up: its links are null and
// it is not the head, so the list stays as it is.
void Unlink(OAG_ONVIF_ALARM_CB_S *pst)
{
    std::lock_guard<std::mutex> lock(g_mtxList);
    if (pst->pstPrev != nullptr)
        pst->pstPrev->pstNext = pst->pstNext;
    else if (g_pstHead == pst)
        g_pstHead = pst->pstNext;
    if (pst->pstNext != nullptr)
        pst->pstNext->pstPrev = pst->pstPrev;
    pst->pstNext = pst->pstPrev = nullptr;
}

/* __OAG_Alarm_DestroyCB: unlinked, both threads stopped at once and
 * joined, the owned copies freed. */
void DestroyCB(OAG_ONVIF_ALARM_CB_S *pst)
{
    // Comes first so that FindCB no longer hands out a record that is about to go.
    Unlink(pst);
    {
        // The flags are set under the mutex the waits use; without it, a thread that had just
        // tested its flag could fall asleep after the notify and hold up the join, in the parked
        // case practically for good.
        std::lock_guard<std::mutex> lk(pst->mtxWake);
        pst->u32CtrlStop = 1;
        pst->u32ProcStop = 1;
    }
    pst->cvWake.notify_all();
    if (pst->thCtrl.joinable())
        pst->thCtrl.join();
    if (pst->thProc.joinable())
        pst->thProc.join();
    // Must follow the joins: the event thread uses the context, the properties and the input table
    // up to its final Unsubscribe.
    if (pst->pvEventCtx != nullptr && g_stLib.pfnDestroy != nullptr)
        g_stLib.pfnDestroy(pst->pvEventCtx);
    FreeProps(&pst->stCfg);
    delete[] pst->pstIn;
    delete pst;
}

OAG_ONVIF_ALARM_CB_S *FindCB(const char *pszUrl)
{
    std::lock_guard<std::mutex> lock(g_mtxList);
    for (OAG_ONVIF_ALARM_CB_S *pst = g_pstHead; pst != nullptr; pst = pst->pstNext)
        if (strncmp(pst->eventUrl, pszUrl, sizeof(pst->eventUrl)) == 0)
            return pst;
    return nullptr;
}

// Adds a device to an existing record. Its channel must be below the total given by the first
// device, and its slot free. With 4 channels and slot 0 taken, a device with index 2 fills slot 2
// and the count becomes 2; a second device with index 2 is refused and changes nothing.
uint32_t AddRef(OAG_ONVIF_ALARM_CB_S *pst, OAG_ONVIF_DEV_S *pstDev)
{
    std::lock_guard<std::mutex> lock(pst->mtxRec);
    const uint8_t u8Chl = pstDev->u8IpcChlIndex;
    if (pst->u16Ref < pst->u16ChanTotalNum && u8Chl < pst->u16ChanTotalNum) {
        if (pst->astDevList[u8Chl] != nullptr) {
            OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "astDevList[%u] is used", u8Chl);
            return BP_E_GENERAL;
        }
        pst->astDevList[u8Chl] = pstDev;
        pst->u16Ref++;
        return BP_OK;
    }
    OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "eventUrl is %s, u16ChanTotalNum is %u, u16Ref is %u, dev chl is %u, bDevAlarmOn is %u",
            pst->eventUrl, pst->u16ChanTotalNum, pst->u16Ref, u8Chl, pstDev->bDevAlarmOn);
    return BP_E_GENERAL;
}

// Builds the record, starts its threads and links it last, so that other devices can only find one
// whose threads have started. The caller has checked that u8IpcChlIndex fits astDevList.
uint32_t InitCB(OAG_ONVIF_DEV_S *pstDev)
{
    auto *pst = new (std::nothrow) OAG_ONVIF_ALARM_CB_S();
    if (pst == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory");
        return BP_E_NOMEM;
    }
    pst->astDevList[pstDev->u8IpcChlIndex] = pstDev;
    (void)BP_snprintf(pst->szIp, sizeof(pst->szIp), "%s", pstDev->szAddress);
    pst->u16Ref = 1;
    pst->u16ChanTotalNum = pstDev->u8IpcChlNum;
    pst->stCfg = pstDev->stAlarmCfg;
    // The copy above also took over the device's property pointer. It is cleared because FreeProps
    // would otherwise free the device's list along with the record.
    pst->stCfg.u32PropNum = 0;
    pst->stCfg.pstProp = nullptr;
    pst->u32EventFlag = pstDev->stService.stEvents.u32Present;
    (void)BP_snprintf(pst->eventUrl, sizeof(pst->eventUrl), "%s", pstDev->stService.stEvents.szAddr);
    (void)BP_snprintf(pst->szUser, sizeof(pst->szUser), "%s", pstDev->szUserName);
    (void)BP_snprintf(pst->szPasswd, sizeof(pst->szPasswd), "%s", pstDev->szPassword);
    pst->u32InNum = pstDev->u32AlarmInNum;
    // The record keeps its own copy of the input table, so the event thread reads it without the
    // device's lock. Later changes to the device's inputs do not reach a running record.
    pst->pstIn = new (std::nothrow) OAG_ONVIF_ALARM_IN_S[OAG_ONVIF_ALARM_IN_MAX];
    if (pst->pstIn == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to set alarm info");
        delete pst;
        return BP_E_NOMEM;
    }
    memcpy(pst->pstIn, pstDev->astAlarmIn, sizeof(pstDev->astAlarmIn));
    pst->thCtrl = std::thread(ControlThread, pst);
    pst->thProc = std::thread(EventThread, pst);
    // Gives the threads up to 400 x 10 ms, about 4 s of real time, to report in. The flags are
    // atomics, so no lock is needed for the polling.
    for (uint32_t i = 0; i < 400 && (pst->m_bAlmControlStart == 0 || pst->m_bAlarmProcStart == 0); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The event thread's flag counts only when the event service is present, since without it that
    // thread may rightly have ended already. DestroyCB is needed here rather than a plain delete,
    // because a thread that did start must be stopped and joined.
    if (pst->m_bAlmControlStart == 0 || (pst->m_bAlarmProcStart == 0 && pst->u32EventFlag == 1)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to start threads: m_bAlmControlStart(%u) m_bAlarmProcStart(%u).",
                pst->m_bAlmControlStart.load(), pst->m_bAlarmProcStart.load());
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to call alarm threads");
        DestroyCB(pst);
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to init CB");
        return BP_E_NOMEM;
    }
    std::lock_guard<std::mutex> lock(g_mtxList);
    pst->pstNext = g_pstHead;
    if (g_pstHead != nullptr)
        g_pstHead->pstPrev = pst;
    g_pstHead = pst;
    return BP_OK;
}

} // namespace

uint32_t OAG_EventInit()
{
    // Repeated calls are harmless: under this lock the first successful one fills g_stLib, and
    // later ones return BP_OK without loading again. After a failure nothing is stored, so a later
    // call can try anew.
    std::lock_guard<std::mutex> lock(g_mtxLib);
    if (g_stLib.pvDll != nullptr)
        return BP_OK;
    const std::string strPath = SYS_Path(OAG_ONVIF_EVENT_LIB);
    void *pvDll = dlopen(strPath.c_str(), RTLD_LAZY);
    if (pvDll == nullptr) {
        const char *pszErr = dlerror();
        OAG_LOG(BP_LOG_ERROR, OAG_E_EVENT_DLL_OPEN, "get last err, %s.", pszErr != nullptr ? pszErr : "");
        OAG_LOG(BP_LOG_ERROR, OAG_E_EVENT_DLL_OPEN, "Failed to open DLL: liboag_onvif_event.so.");
        return OAG_E_EVENT_DLL_OPEN;
    }
    // Filled as a local first and copied to g_stLib only after the last symbol is found and the
    // library is initialised. A library lacking any one entry is closed and refused as a whole,
    // even if the entry is one of the pull functions.
    EventLib stLib;
    stLib.pvDll = pvDll;
    struct {
        const char *pszName;
        const char *pszMissing; /* the line when the library lacks it */
        void **ppv;
    } const astEntries[] = {
        {"OAG_Onvif_Event_Init", "Failed to get function address for OAG_Onvif_Event_Init.", reinterpret_cast<void **>(&stLib.pfnInit)},
        {"OAG_Onvif_Event_Destroy", "Failed to get function address for OAG_Onvif_Event_Destroy.", reinterpret_cast<void **>(&stLib.pfnDestroy)},
        {"OAG_Onvif_GetEventProperties", "Failed to get function address for OAG_Onvif_GetEventProperties.", reinterpret_cast<void **>(&stLib.pfnProps)},
        {"OAG_Onvif_Subscribe", "Failed to get function address for OAG_Onvif_Subscribe.", reinterpret_cast<void **>(&stLib.pfnSubscribe)},
        {"OAG_Onvif_Renew", "Failed to get function address for OAG_Onvif_Renew.", reinterpret_cast<void **>(&stLib.pfnRenew)},
        {"OAG_Onvif_Unsubscribe", "Failed to get function address for OAG_Onvif_Unsubscribe.", reinterpret_cast<void **>(&stLib.pfnUnsubscribe)},
        {"OAG_Onvif_Recv_Notify", "Failed to get function address for OAG_Onvif_Recv_Notify.", reinterpret_cast<void **>(&stLib.pfnRecv)},
        {"OAG_Onvif_CreatePullPointSubscription", "Failed to get function address for OAG_Onvif_CreatePullPointSubscription.", reinterpret_cast<void **>(&stLib.pfnPullCreate)},
        {"OAG_Onvif_PullMessages", "Failed to get function address for OAG_Onvif_PullMessages.", reinterpret_cast<void **>(&stLib.pfnPull)},
    };
    for (const auto &st : astEntries) {
        *st.ppv = dlsym(pvDll, st.pszName);
        if (*st.ppv == nullptr) {
            OAG_LOG(BP_LOG_ERROR, OAG_E_EVENT_DLL_SYM, "%s", st.pszMissing);
            if (dlclose(pvDll) != 0)
                OAG_LOG(BP_LOG_ERROR, OAG_E_EVENT_DLL_SYM, "Failed to close DLL: liboag_onvif_event.so.");
            return OAG_E_EVENT_DLL_SYM;
        }
    }
    (void)stLib.pfnInit();
    g_stLib = stLib;
    return BP_OK;
}

void OAG_EventDeInit() {}

// Joins the device to the record of its event address, or creates that record. OAG_EventInit must
// have succeeded before. A device that is already on returns BP_OK without taking a second
// reference, which keeps one reference per device.
uint32_t OAG_Onvif_SetAlarm(OAG_ONVIF_DEV_S *pstDev)
{
    if (pstDev->bDevAlarmOn == 1)
        return BP_OK;
    if (g_stLib.pvDll == nullptr)
        return OAG_E_EVENT_DLL_OPEN;
    if (pstDev->u8IpcChlIndex > 15) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid channel num(%huu)", static_cast<unsigned short>(pstDev->u8IpcChlIndex));
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to subscribe alarm.");
        return BP_E_PARAM;
    }
    OAG_ONVIF_ALARM_CB_S *pst = FindCB(pstDev->stService.stEvents.szAddr);
    uint32_t u32Ret = pst != nullptr ? AddRef(pst, pstDev) : InitCB(pstDev);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to subscribe alarm.");
        return u32Ret;
    }
    pstDev->bDevAlarmOn = 1;
    // Chooses how PassAlarm treats alarm input starts. Without a topic table, or with a topic of
    // type 1004, the camera's end is waited for (0). A table without 1004 means no end is
    // expected, so 1 lets a start pass again after more than 9 seconds instead of blocking the
    // input for good.
    pstDev->AlmInCtrlType = 0;
    if (pstDev->stAlarmCfg.pstTopic != nullptr) {
        pstDev->AlmInCtrlType = 1;
        for (uint32_t i = 0; i < pstDev->stAlarmCfg.u32TopicNum; i++)
            if (pstDev->stAlarmCfg.pstTopic[i].s32AlarmType == 1004)
                pstDev->AlmInCtrlType = 0;
    }
    return BP_OK;
}

void OAG_Onvif_UnsetAlarm(OAG_ONVIF_DEV_S *pstDev)
{
    if (pstDev == nullptr || pstDev->bDevAlarmOn == 0)
        return;
    OAG_ONVIF_ALARM_CB_S *pst = FindCB(pstDev->stService.stEvents.szAddr);
    // Cleared even when no record is found, so the device can be switched on again later.
    pstDev->bDevAlarmOn = 0;
    if (pst == nullptr)
        return;
    bool bDestroy = false;
    {
        // The block releases mtxRec before DestroyCB runs. The event thread may be waiting for
        // this mutex in ReportOne, so joining it with the mutex held would never finish, and the
        // mutex itself is deleted with the record.
        std::lock_guard<std::mutex> lock(pst->mtxRec);
        // A count outside 1..u16ChanTotalNum no longer says who still uses the record, so the
        // record is torn down instead of being counted further.
        if (pst->u16Ref == 0 || pst->u16Ref > pst->u16ChanTotalNum) {
            OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Error u16Ref: dev ip is %s, u16Ref is %u, u8DevChanNum is %u", pst->szIp,
                    pst->u16Ref, pst->u16ChanTotalNum);
            bDestroy = true;
        } else {
            pst->u16Ref--;
            if (pstDev->u8IpcChlIndex < OAG_ONVIF_CHL_MAX)
                pst->astDevList[pstDev->u8IpcChlIndex] = nullptr;
            // With three devices on one camera, the first two calls only empty their slots and the
            // subscription goes on for the rest; the third brings the count to 0 and ends it.
            bDestroy = pst->u16Ref == 0;
        }
    }
    if (bDestroy)
        DestroyCB(pst);
}

// The hook sees each record before it is queued, even if the queue then refuses it. A null pointer
// switches it off.
void OAG_Onvif_SetAlarmReportHook(void (*pfnHook)(const OAG_ALARM_INFO_S *)) { g_pfnReportHook = pfnHook; }

/* The "alarm-cb" lines. */
void OAG_ONVIF_FormatAlarmList(char *pszOut, uint32_t u32Size)
{
    if (pszOut == nullptr || u32Size == 0)
        return;
    int s32Len = BP_snprintf(pszOut, u32Size, "\r\n %-20s%-12s%-12s%-12s%-16s%-16s%-16s%-16s%-12s", "IP", "RefCnt", "Port",
                             "ChlTotalNum", "ProcThrPid", "ProcThrStatus", "CtrlThrPid", "CtrlThrStatus", "SubStatus");
    std::lock_guard<std::mutex> lock(g_mtxList);
    // The length test comes before each row: once the text has filled the buffer, the list is cut
    // off there. Without it, the remaining size below would wrap around to a huge unsigned value.
    for (OAG_ONVIF_ALARM_CB_S *pst = g_pstHead; pst != nullptr && s32Len > 0 && static_cast<uint32_t>(s32Len) < u32Size;
         pst = pst->pstNext) {
        // The context may still be null, for example before a subscription was made, and the port
        // column then shows 0.
        const auto *pstCtx = static_cast<const OAG_ONVIF_EVENT_CTX_S *>(pst->pvEventCtx);
        s32Len += BP_snprintf(pszOut + s32Len, u32Size - static_cast<uint32_t>(s32Len),
                              "\r\n %-20s%-12u%-12u%-12u%-16u%-16u%-16u%-16u%-12u", pst->szIp, pst->u16Ref,
                              pstCtx != nullptr ? pstCtx->u16Port : 0u, pst->u16ChanTotalNum, pst->u32ProcTid.load(),
                              pst->m_bAlarmProcStart.load(), pst->u32CtrlTid.load(), pst->m_bAlmControlStart.load(),
                              pst->SubStatus.load());
    }
}

void OAG_ONVIF_Mt_DispAlarmList(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    // The buffer is static to keep 8 KB off the caller's stack. The lock therefore covers the
    // printing as well as the formatting, or a second caller could overwrite the text while it is
    // being printed.
    static char s_acOut[8192];
    static std::mutex s_mtxOut;
    std::lock_guard<std::mutex> lock(s_mtxOut);
    OAG_ONVIF_FormatAlarmList(s_acOut, sizeof(s_acOut));
    BP_MtPrint(hMod, "%s\r\n", s_acOut);
}
