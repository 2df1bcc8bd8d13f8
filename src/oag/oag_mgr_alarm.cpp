/*
 * Camera alarms: the process-wide queue and its thread, the report of one
 * alarm to "alarm", arming (10201), the alarm types announced at start-up
 * (10200) and the "alarm-info" print.
 */
#include "src/oag/oag_mgr_alarm.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/bp/bp.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_res.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_pub.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

/* The queue: one per process; the mutex guards everything in it. Made once
 * and never destroyed: producers (camera threads) may still add while the
 * process goes down, and its thread never ends before the process does. */
struct ALARM_QUEUE_S {
    std::mutex mtx;
    std::condition_variable cv; /* a producer wakes the thread at once */
    // The head is a sentinel of a circular list: it points to itself while the queue is empty and
    // carries no record, so it must not be reported or freed. Because it holds its own address,
    // the structure must not be copied.
    OAG_ALARM_NODE_S stHead = {&stHead, &stHead, nullptr};
    // Kept beside the list so that the limit check in OAG_Alarm_AddNode needs no walk through it.
    uint32_t u32NodeNum = 0;
    long lThreadId = 0;
    bool bStarted = false; /* a thread runs (or is being started) */
    bool bStop = false;    /* the thread is asked to end */
    // Set when the thread waits on an empty list, not when it is held with nodes queued.
    // OAG_Alarm_AddNode reads it to decide whether a wake-up is needed.
    bool bIdle = false;    /* the thread waits for work */
    bool bHold = false;    /* the thread takes nothing (maintenance, tests) */
    uint64_t u64Refused = 0;    /* alarms refused as full, ever */
    uint32_t u32BurstRefused = 0; /* refused since the last one taken */
};

// The first caller creates the queue, whichever thread that is; the language makes the
// initialisation of a local static safe against concurrent first calls.
ALARM_QUEUE_S &Queue()
{
    static ALARM_QUEUE_S *s_pstQueue = new ALARM_QUEUE_S;
    return *s_pstQueue;
}

// Module id used for allocations and as message source; 0 while the module object does not exist.
uint32_t Owner()
{
    OAG_MGR_MOD_S *pstMgr = OAG_Mgr_Ctx();
    return pstMgr != nullptr ? pstMgr->stMod.u32ModId : 0;
}

/* The arming-flag byte of an alarm type, -1 for a type without one. */
int GuardFlagIndex(uint32_t u32AlarmType)
{
    // The result indexes au8GuardEnable of the device record and does not follow the type numbers:
    // motion is type 1 but byte 1, video loss is type 2 but byte 0, and types 7 and 8 use bytes 7
    // and 6. The record's array must hold at least eight bytes.
    switch (u32AlarmType) {
    case 2: return 0; /* video loss */
    case 1: return 1; /* motion */
    case 3: return 2; /* tamper */
    case 4: return 3; /* alarm input */
    case 5: return 4; /* abnormal audio */
    case 6: return 5; /* line crossing */
    case 8: return 6; /* intrusion */
    case 7: return 7; /* face */
    default: return -1;
    }
}

/* The guard-plan list head (made on first use; the caller holds the
 * manager's mtxGuardPlan). nullptr without memory or module. */
CORE_GUARD_NODE_S *GuardHead(OAG_MGR_MOD_S *pstMgr)
{
    if (pstMgr->pvGuardPlan == nullptr) {
        auto *pstHead = static_cast<CORE_GUARD_NODE_S *>(
            BP_MEM_CallocEx(pstMgr->stMod.u32ModId, 1, sizeof(CORE_GUARD_NODE_S), __FILE__, __LINE__));
        if (pstHead == nullptr)
            return nullptr;
        // The list is initialised before the pointer is stored, so pvGuardPlan is either null or a
        // usable list.
        CORE_GuardListInit(pstHead);
        pstMgr->pvGuardPlan = pstHead;
    }
    return static_cast<CORE_GUARD_NODE_S *>(pstMgr->pvGuardPlan);
}

// Looks the pair of kind and source up in the list that 10201 maintains. The source must be built
// as the arming message gives it, including resource type and input number, or the lookup misses.
// The answer holds for the moment of the call, since the lock is released on return.
bool IsArmed(uint16_t u16Kind, const VMP_RES_CODE_S &stSource)
{
    OAG_MGR_MOD_S *pstMgr = OAG_Mgr_Ctx();
    if (pstMgr == nullptr)
        return false;
    std::lock_guard<std::mutex> lk(pstMgr->mtxGuardPlan);
    CORE_GUARD_NODE_S *pstHead = GuardHead(pstMgr);
    return pstHead != nullptr && CORE_FindGuardPlanNode(u16Kind, &stSource, pstHead) != nullptr;
}

/* Channel index of "IPC%u": the decimal number after the first three
 * characters; 0 when there is none. */
uint32_t ChlIndexOfCode(const char *pszCode)
{
    // Checks the length before skipping the prefix, so that pszCode + 3 stays inside the text. The
    // three prefix characters themselves are not compared.
    if (strnlen(pszCode, 32) <= 3)
        return 0;
    char *pcEnd = nullptr;
    unsigned long ulIdx = strtoul(pszCode + 3, &pcEnd, 10);
    // The rest must be a number to its very end: "IPC12" gives 12, while "IPC" and "IPC12a" give
    // 0. "IPC0" also gives 0, which the caller treats as no channel.
    return pcEnd == pszCode + 3 || *pcEnd != '\0' || ulIdx > UINT32_MAX ? 0 : static_cast<uint32_t>(ulIdx);
}

/* __Mgr_SendAlarmMsg: 10202 {IE 5007} to "alarm" under one counter value. */
uint32_t __Mgr_SendAlarmMsg(const VMP_RES_CODE_S &stSource, uint16_t u16AlarmType)
{
    uint32_t u32DstId = 0;
    uint32_t u32Ret = BP_GetModuleID(ghOagMgrModHdl, "alarm", &u32DstId);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to send ipc alarm to alarm module.");
        return u32Ret;
    }
    VMP_OBJ_PTR<VMP_ALARM_REPORT_MSG_S> pstObj(VMP_CreateAlmEventMsg(Owner(), nullptr, nullptr));
    if (pstObj == nullptr || VMP_Encode_Req(pstObj.get()) != BP_OK) {
        if (pstObj != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to send ipc alarm to alarm module.");
        return BP_E_FAILED;
    }
    // Taken once and used in both the event body and the message header; a second call to
    // OAG_Mgr_NextSeq would make the two differ.
    const uint32_t u32Seq = OAG_Mgr_NextSeq();
    *pstObj->stAlarmEvent.Body() = VMP_ALARM_EVENT_S{u32Seq, stSource, u16AlarmType, 0, 0};
    VMP_SetReqMsgHead(VMP_MSG_ALARM_REPORT, u32Seq, Owner(), u32DstId, ghOagMgrModHdl, pstObj.get());
    u32Ret = BP_SendAsyncMsg(ghOagMgrModHdl, u32DstId, pstObj->pstReqMsg);
    // A failed send is logged but not returned: once the message is built, the caller gets 0.
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "put ipc switch msg Failed, err is %d.", static_cast<int>(u32Ret));
    OAG_LOG(BP_LOG_DETAIL, u32Ret, "Ipc alarm report, mapping chl is %d, status %d.",
            static_cast<int>(stSource.u8MappingChlIndex), static_cast<int>(u32Ret));
    BP_FreeMsgData(pstObj->pstReqMsg);
    return BP_OK;
}

// Takes alarms from the front while OAG_Alarm_AddNode appends at the back, so they are reported in
// the order they were queued. The mutex is held except during the report itself.
void *AlarmThread(void *)
{
    ALARM_QUEUE_S &stQ = Queue();
    std::unique_lock<std::mutex> lk(stQ.mtx);
    stQ.lThreadId = static_cast<long>(syscall(SYS_gettid));
    for (;;) {
        // The condition is tested again after each wake-up, which covers spurious ones and
        // wake-ups for a changed hold. A stop request ends the wait even while the queue is held.
        while (!stQ.bStop && (stQ.bHold || stQ.stHead.pstNext == &stQ.stHead)) {
            stQ.bIdle = stQ.stHead.pstNext == &stQ.stHead;
            stQ.cv.wait(lk);
        }
        stQ.bIdle = false;
        // Tested before a node is taken, so alarms still queued at a stop are left for
        // OAG_Alarm_Stop to free and are not reported.
        if (stQ.bStop)
            break;
        OAG_ALARM_NODE_S *pstNode = stQ.stHead.pstNext;
        pstNode->pstPrev->pstNext = pstNode->pstNext;
        pstNode->pstNext->pstPrev = pstNode->pstPrev;
        if (stQ.u32NodeNum > 0)
            stQ.u32NodeNum--;
        // The node is unlinked and belongs to this thread alone now. Reporting without the mutex
        // keeps producers from waiting on the guard-plan lock, the device or the send.
        lk.unlock();
        (void)OAG_Mgr_ProcAlarmReport(pstNode->pstInfo);
        OAG_Alarm_FreeNode(pstNode);
        lk.lock();
    }
    stQ.lThreadId = 0;
    stQ.bStarted = false;
    // Notifies all because the thread and OAG_Alarm_Stop share one condition variable. The mutex
    // is still held here, so the stopper continues only after this function has released it.
    stQ.cv.notify_all(); /* OAG_Alarm_Stop waits for this */
    return nullptr;
}

} // namespace

uint32_t OAG_Alarm_Init()
{
    ALARM_QUEUE_S &stQ = Queue();
    std::lock_guard<std::mutex> lk(stQ.mtx);
    if (stQ.bStarted)
        return BP_OK;
    // An earlier OAG_Alarm_Stop leaves the flag set; without the reset a new thread would end at
    // once.
    stQ.bStop = false;
    uint32_t u32Ret = BP_thr_create(AlarmThread, nullptr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to create event thread.");
        return u32Ret;
    }
    // The mutex is held since before the thread was created, and the thread locks it first. It
    // therefore cannot run, or clear bStarted at its end, before the flag is set here.
    stQ.bStarted = true;
    return BP_OK;
}

// Must not be called from the queue thread, which would wait for its own end. Without a running
// thread the wait returns immediately, and bStop stays set until the next OAG_Alarm_Init.
void OAG_Alarm_Stop()
{
    ALARM_QUEUE_S &stQ = Queue();
    std::unique_lock<std::mutex> lk(stQ.mtx);
    stQ.bStop = true;
    stQ.cv.notify_all();
    /* The thread ends after the alarm it reports now; the report never
     * waits for anything but the platform's send. */
    stQ.cv.wait(lk, [&] { return !stQ.bStarted; });
    // No one else takes nodes any more, and bStop has kept new ones out even while the wait had
    // released the mutex. The remaining alarms are dropped unreported.
    while (stQ.stHead.pstNext != &stQ.stHead) {
        OAG_ALARM_NODE_S *pstNode = stQ.stHead.pstNext;
        pstNode->pstPrev->pstNext = pstNode->pstNext;
        pstNode->pstNext->pstPrev = pstNode->pstPrev;
        OAG_Alarm_FreeNode(pstNode);
    }
    stQ.u32NodeNum = 0;
}

void OAG_Alarm_Hold(bool bHold)
{
    ALARM_QUEUE_S &stQ = Queue();
    std::lock_guard<std::mutex> lk(stQ.mtx);
    stQ.bHold = bHold;
    // Needed on release: a thread held with nodes queued is not marked idle, so later adds would
    // not wake it. Adding goes on during a hold until the queue is full.
    stQ.cv.notify_all();
}

OAG_ALARM_NODE_S *OAG_Alarm_MallocNode()
{
    const uint32_t u32Owner = Owner();
    auto *pstNode =
        static_cast<OAG_ALARM_NODE_S *>(BP_MEM_CallocEx(u32Owner, 1, sizeof(OAG_ALARM_NODE_S), __FILE__, __LINE__));
    auto *pstInfo =
        static_cast<OAG_ALARM_INFO_S *>(BP_MEM_CallocEx(u32Owner, 1, sizeof(OAG_ALARM_INFO_S), __FILE__, __LINE__));
    // Both allocations are tried before this check, so either one may have succeeded alone and has
    // to be given back.
    if (pstNode == nullptr || pstInfo == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Malloc fail");
        if (pstNode != nullptr)
            BP_MEM_FreeEx(&pstNode, __FILE__, __LINE__);
        if (pstInfo != nullptr)
            BP_MEM_FreeEx(&pstInfo, __FILE__, __LINE__);
        return nullptr;
    }
    // Linked to itself, the node is a valid list of one until OAG_Alarm_AddNode overwrites both
    // links.
    pstNode->pstNext = pstNode;
    pstNode->pstPrev = pstNode;
    pstNode->pstInfo = pstInfo;
    return pstNode;
}

// Frees the record first, since the node holds the pointer to it. The neighbours' links are not
// touched, so a queued node must be unlinked before the call. A null node is accepted.
void OAG_Alarm_FreeNode(OAG_ALARM_NODE_S *pstNode)
{
    if (pstNode == nullptr)
        return;
    if (pstNode->pstInfo != nullptr)
        BP_MEM_FreeEx(&pstNode->pstInfo, __FILE__, __LINE__);
    BP_MEM_FreeEx(&pstNode, __FILE__, __LINE__);
}

// On 0 the queue owns the node, and the caller must not touch it again: the thread may already
// have reported and freed it. With any other code the node is unchanged and still the caller's.
uint32_t OAG_Alarm_AddNode(OAG_ALARM_NODE_S *pstNode)
{
    if (pstNode == nullptr || pstNode->pstInfo == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param");
        return BP_E_PARAM;
    }
    ALARM_QUEUE_S &stQ = Queue();
    std::unique_lock<std::mutex> lk(stQ.mtx);
    // These refusals count in u64Refused but not in u32BurstRefused, so they produce no log line
    // and do not appear in the summary of a full queue.
    if (!stQ.bStarted || stQ.bStop) {
        /* Nobody would ever take it: the caller frees it now. */
        stQ.u64Refused++;
        return BP_E_GENERAL;
    }
    if (stQ.u32NodeNum >= OAG_ALARM_QUEUE_MAX) {
        /* A burst the thread cannot keep up with: one line for the first
         * refusal, the rest counted and summed up once it ends. */
        stQ.u64Refused++;
        // The old value is tested: the first refusal sees 0 and logs, the second sees 1 and is
        // silent. The lock is dropped before logging so that a slow log holds up neither the
        // thread nor other producers.
        if (stQ.u32BurstRefused++ == 0) {
            lk.unlock();
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Node num has reached max");
        }
        return BP_E_GENERAL;
    }
    // Inserts between the last node and the head. This also works on an empty queue, where the
    // head is its own predecessor and so receives the node as its first.
    pstNode->pstNext = &stQ.stHead;
    pstNode->pstPrev = stQ.stHead.pstPrev;
    stQ.stHead.pstPrev->pstNext = pstNode;
    stQ.stHead.pstPrev = pstNode;
    stQ.u32NodeNum++;
    // Read and reset under the lock, so one producer alone gets the total of a burst; the line is
    // written after unlocking.
    const uint32_t u32Burst = stQ.u32BurstRefused;
    stQ.u32BurstRefused = 0;
    // A busy thread needs no signal: it looks at the list again under the mutex before it waits,
    // so the new node cannot be missed.
    if (stQ.bIdle)
        stQ.cv.notify_one();
    lk.unlock();
    // A single refusal was already logged in full. After five, the first gave its own line and
    // this one says 5, the first included.
    if (u32Burst > 1)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Alarm queue full: %u alarms refused", u32Burst);
    return BP_OK;
}

uint64_t OAG_Alarm_RefusedNum()
{
    ALARM_QUEUE_S &stQ = Queue();
    std::lock_guard<std::mutex> lk(stQ.mtx);
    return stQ.u64Refused;
}

// The count drops when the thread takes a node, before that alarm is reported, so 0 does not mean
// that the last report has finished.
uint32_t OAG_Alarm_NodeNum()
{
    ALARM_QUEUE_S &stQ = Queue();
    std::lock_guard<std::mutex> lk(stQ.mtx);
    return stQ.u32NodeNum;
}

// The flag is cleared by the thread once it runs again, so it can still read true just after an
// alarm was added. To tell that the queue is drained, check the node count as well.
bool OAG_Alarm_ThreadIdle()
{
    ALARM_QUEUE_S &stQ = Queue();
    std::lock_guard<std::mutex> lk(stQ.mtx);
    return stQ.bIdle;
}

// Finds the camera from the device code, drops alarms of offline cameras, builds the source code,
// checks the arming list and sends. The use taken on the record is given back on every path before
// the send.
uint32_t OAG_Mgr_ProcAlarmReport(const OAG_ALARM_INFO_S *pstInfo)
{
    if (pstInfo == nullptr)
        return BP_E_PARAM;
    // One byte longer than DevCode and zeroed, so the text is terminated even when all 32 bytes
    // are used.
    char szCode[33] = {};
    memcpy(szCode, pstInfo->DevCode, sizeof(pstInfo->DevCode));
    /* ChlInd names an input only for an alarm input: a camera's own alarm
     * (a GB/T 28181 camera reports it with input 0) is the channel's. */
    OAG_DEV_LIST_S *pstDev = nullptr;
    const uint32_t u32Idx = ChlIndexOfCode(szCode);
    if (u32Idx == 0 || OAG_Dev_GetDev(u32Idx, &pstDev) != 1 || pstDev == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to find dev node, Dev code is: %s.", szCode);
        return BP_E_GENERAL;
    }
    if (pstDev->u8Status != OAG_DEV_STATE_ONLINE) {
        OAG_Dev_ReleaseDev(pstDev);
        OAG_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "The device[%s] is offline.", szCode);
        return BP_E_GENERAL;
    }
    // The end of an alarm is judged by the arming of its start: 1002 becomes kind 2, while 2 and
    // 404 stay as they are. Exactly 1000 is not reduced.
    const uint16_t u16Kind = static_cast<uint16_t>(
        pstInfo->AlarmType > OAG_ALARM_END_OFFSET ? pstInfo->AlarmType - OAG_ALARM_END_OFFSET : pstInfo->AlarmType);
    // Not an alarm to report: the camera's analytics settings are pushed to "smart" again, which
    // needs the record, so it is released afterwards.
    if (u16Kind == OAG_ALARM_TYPE_SMART_CHANGED) {
        OAG_Mgr_SendSmartAlarmConf("smart", pstDev);
        OAG_Dev_ReleaseDev(pstDev);
        return BP_OK;
    }
    // Copied while the record is still held; after the release pstDev must not be read.
    VMP_RES_CODE_S stSource = pstDev->stResCode;
    OAG_Dev_ReleaseDev(pstDev);
    // An input is a resource of its own, type 7 with its number in u8ChlID, so it is armed
    // separately from the channel. Other kinds keep the camera's resource code.
    if (u16Kind == OAG_ALARM_TYPE_INPUT) {
        stSource.u8ResType = 7;
        stSource.u8ChlID = pstInfo->ChlTotalNum > 1 ? 1 : static_cast<uint8_t>(pstInfo->ChlInd & 0xFF);
    }
    // Kind 404 passes without arming. For the rest, a missing arming entry is a normal case and
    // returns 0.
    if (u16Kind != OAG_ALARM_TYPE_NO_GUARD && !IsArmed(u16Kind, stSource)) {
        OAG_LOG(BP_LOG_DETAIL, BP_OK, "Failed to GetGuardPlan, idx=%u", stSource.u8MappingChlIndex);
        return BP_OK;
    }
    OAG_LOG(BP_LOG_NOTICE, BP_OK, "Alarm: %s, type=%u, chanIdx=%ld", szCode, pstInfo->AlarmType,
            static_cast<long>(pstInfo->ChlInd));
    // Sends the type as received, not the reduced kind, so that the receiver can tell an end such
    // as 1002 from the start 2.
    return __Mgr_SendAlarmMsg(stSource, pstInfo->AlarmType);
}

// Runs in the caller's thread and bypasses the queue, so the 2048 limit does not apply and the
// alarm may overtake queued ones.
uint32_t OAG_Mgr_ReportAlarm(const OAG_ALARM_INFO_S *pstInfo)
{
    if (pstInfo == nullptr)
        return BP_E_PARAM;
    return OAG_Mgr_ProcAlarmReport(pstInfo);
}

namespace {

uint32_t GuardAnswer(VMP_MSG_OBJ_S *pstObj, uint32_t u32Status)
{
    return OAG_PUB_SendOwnRsp(ghOagMgrModHdl, pstObj, u32Status);
}

/* __Mgr_GuardCbMgr: the list change. 0 or 50001. */
uint32_t __Mgr_GuardCbMgr(OAG_MGR_MOD_S *pstMgr, uint16_t u16Kind, const VMP_RES_CODE_S &stSource, bool bArm)
{
    // One lock spans the search and the change, so two callers cannot both find the entry missing
    // and add it twice.
    std::lock_guard<std::mutex> lk(pstMgr->mtxGuardPlan);
    CORE_GUARD_NODE_S *pstHead = GuardHead(pstMgr);
    if (pstHead == nullptr) {
        OAG_LOG(BP_LOG_ERROR, 50001, "OAG Add guard plan node failed.");
        return 50001;
    }
    // Repeated requests do no harm: arming a listed pair adds no second entry, and disarming an
    // unlisted one changes nothing and still returns 0.
    const bool bListed = CORE_FindGuardPlanNode(u16Kind, &stSource, pstHead) != nullptr;
    if (bListed && !bArm)
        CORE_DelGuardPlanNode(u16Kind, &stSource, pstHead);
    if (!bListed && bArm && CORE_AddGuardPlanNode(u16Kind, pstMgr->stMod.u32ModId, &stSource, pstHead) == nullptr) {
        OAG_LOG(BP_LOG_ERROR, 50001, "OAG Add guard plan node failed.");
        return 50001;
    }
    return BP_OK;
}

/* __Mgr_SearchAlarm: an alarm of this kind active on the camera now is
 * reported at once. */
void __Mgr_SearchAlarm(const OAG_DEV_LIST_S &stDev, uint16_t u16Kind, const VMP_RES_CODE_S &stSource)
{
    OAG_ALARM_STATE_REQ_S stReq = {stSource.u8ResType == 7 ? stSource.u8ChlID : 1u, u16Kind};
    uint32_t u32Ret = OAG_SM_GetDevConfig(stDev.szDevCode, 0, OAG_SM_CFG_GET_ALARM_STATE, 0, &stReq);
    // The camera's ordinary answer when nothing is going on, so it is not logged.
    if (u32Ret == OAG_ALARM_NO_ACTIVE)
        return;
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_DETAIL, u32Ret, "[err:%u]Get alarm[%u] failed, DevCode is : %s.", u32Ret, u16Kind,
                stDev.szDevCode);
        return;
    }
    OAG_ALARM_INFO_S stInfo = {};
    memcpy(stInfo.DevCode, stDev.szDevCode, sizeof(stInfo.DevCode));
    // With a total of 1 the report takes ChlInd as the input number, so the source it builds for
    // an input matches the one just armed.
    stInfo.ChlTotalNum = 1;
    stInfo.AlarmType = u16Kind;
    stInfo.ChlInd = stReq.u32Input;
    stInfo.lReserved = -1;
    stInfo.AlarmTime = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    (void)OAG_Mgr_ProcAlarmReport(&stInfo);
}

/* __Mgr_GuardPlanEnable: the record's flag, the camera's subscription and,
 * when arming, the alarm already active. 0, 102 or the subscription's
 * code. */
uint32_t __Mgr_GuardPlanEnable(uint16_t u16Kind, const VMP_RES_CODE_S &stSource, bool bArm)
{
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(stSource.u8MappingChlIndex, &pstDev) != 1 || pstDev == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get device channel index:[%d].",
                static_cast<int>(stSource.u8MappingChlIndex));
        return BP_E_PARAM;
    }
    // The flag is updated even when the camera is offline; the camera itself is told below only if
    // it is online. Kinds without a flag byte skip this.
    const int s32Flag = GuardFlagIndex(u16Kind);
    if (s32Flag >= 0)
        pstDev->au8GuardEnable[s32Flag] = bArm ? 1 : 0;
    uint32_t u32Ret = BP_OK;
    if (pstDev->u8Status == OAG_DEV_STATE_ONLINE) {
        // The subscription is one switch for the whole camera, on while any flag is set. With
        // motion and tamper armed, disarming motion still sends 1; disarming tamper as well sends
        // 0.
        uint32_t u32On = 0;
        for (uint8_t u8 : pstDev->au8GuardEnable)
            u32On |= u8 != 0 ? 1u : 0u;
        u32Ret = OAG_SM_SetDevConfig(pstDev->szDevCode, 0, OAG_SM_CFG_SET_ALARM, 0, &u32On);
        if (u32Ret != BP_OK)
            OAG_LOG(OAG_FailLevel(u32Ret), u32Ret, "[err:%u]OAG_SM_CFG_SET_ALARM failed.", u32Ret);
        else if (bArm)
            __Mgr_SearchAlarm(*pstDev, u16Kind, stSource);
    }
    OAG_Dev_ReleaseDev(pstDev);
    return u32Ret;
}

} // namespace

// Changes the arming list first and the camera second, then answers with the first error or 0. If
// the second step fails, the list change stays in place.
uint32_t OAG_Mgr_ProcAlarmGuardMsg(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstMsg = VMP_As<VMP_ALARM_GUARD_MSG_S>(pstObj);
    auto *pstMgr = static_cast<OAG_MGR_MOD_S *>(pvModule);
    if (pstMsg == nullptr || pstMgr == nullptr)
        return BP_E_PARAM;
    // The response is created before decoding so that a request that cannot be decoded can still
    // be answered, with 50101. Without a response there is nothing to answer with, and the handler
    // returns 0.
    uint32_t u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to creat rsp msg.", u32Ret);
        return BP_OK;
    }
    u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Decode req failed.", u32Ret);
        return GuardAnswer(pstMsg, 50101);
    }
    const VMP_GUARD_PLAN_S stPlan = *pstMsg->stGuardPlan.Body();
    const uint16_t u16Kind = CORE_GuardTypeToAlarmType(stPlan.u16GuardType);
    if (u16Kind == CORE_ALARM_TYPE_NONE)
        return GuardAnswer(pstMsg, 50103);
    // State 1 arms; any other value disarms.
    const bool bArm = stPlan.u16State == 1;
    // Must come before the camera step: the search for an already active alarm goes through the
    // normal report, which drops kinds not yet listed. The list lock is released by then, as that
    // report takes it again.
    u32Ret = __Mgr_GuardCbMgr(pstMgr, u16Kind, stPlan.stResCode, bArm);
    if (u32Ret == BP_OK)
        u32Ret = __Mgr_GuardPlanEnable(u16Kind, stPlan.stResCode, bArm);
    return GuardAnswer(pstMsg, u32Ret);
}

void OAG_Alarm_ClearGuardPlan()
{
    OAG_MGR_MOD_S *pstMgr = OAG_Mgr_Ctx();
    if (pstMgr == nullptr)
        return;
    std::lock_guard<std::mutex> lk(pstMgr->mtxGuardPlan);
    // Reads the pointer directly because GuardHead would create a list just to free it.
    auto *pstHead = static_cast<CORE_GUARD_NODE_S *>(pstMgr->pvGuardPlan);
    if (pstHead == nullptr)
        return;
    // Deletes the first entry until the head points to itself, so the loop depends on each delete
    // unlinking its node.
    while (pstHead->pstNext != pstHead)
        CORE_DelGuardPlanNode(pstHead->pstNext->u16GuardType, &pstHead->pstNext->stResCode, pstHead);
    BP_MEM_FreeEx(&pstHead, __FILE__, __LINE__);
    // With the pointer cleared, the next GuardHead call makes a new list instead of using freed
    // memory.
    pstMgr->pvGuardPlan = nullptr;
}

void OAG_Mgr_AlarmAbilityReg(uint32_t, void *)
{
    uint32_t u32DstId = 0;
    if (BP_GetModuleID(ghOagMgrModHdl, "alarm", &u32DstId) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMOD, "Failed To Get Dst Module ID!");
        return;
    }
    VMP_OBJ_PTR<VMP_ALARM_ABILITY_MSG_S> pstObj(VMP_CreateAlarmAbilityMsg(Owner(), nullptr, nullptr));
    if (pstObj == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed To Create VMP Msg!");
        return;
    }
    constexpr uint16_t kTypes[] = {1, 2, 3, 4};
    pstObj->stAbilities.SetCount(4);
    // The count is set before encoding, which makes room for the entries, and they are written
    // afterwards. Checking it again ensures that At is valid for all four indexes.
    if (VMP_Encode_Req(pstObj.get()) != BP_OK || pstObj->stAbilities.Count() != 4) {
        BP_FreeMsgData(pstObj->pstReqMsg);
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed To Add VMP MsgIE!");
        return;
    }
    for (uint32_t i = 0; i < 4; i++)
        *pstObj->stAbilities.At(i) = VMP_ALARM_ABILITY_S{kTypes[i], 2, Owner()};
    VMP_SetReqMsgHead(VMP_MSG_ALARM_ABILITY, OAG_Mgr_NextSeq(), Owner(), u32DstId, ghOagMgrModHdl, pstObj.get());
    if (BP_SendAsyncMsg(ghOagMgrModHdl, u32DstId, pstObj->pstReqMsg) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed To Send VMP Msg!");
    BP_FreeMsgData(pstObj->pstReqMsg);
}

void OAG_Mgr_Mt_DispAlarmInfo(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    ALARM_QUEUE_S &stQ = Queue();
    // Held for the whole print so that no node is freed during the walk; producers and the queue
    // thread wait meanwhile. The alarm being reported at that moment is already unlinked and not
    // shown.
    std::lock_guard<std::mutex> lk(stQ.mtx);
    BP_MtPrint(hMod, "\r\n %-12s%-12ld\r\n %-12s%-12u\r\n %-12s%-12llu", "ThrID:", stQ.lThreadId, "NodeNum:",
               stQ.u32NodeNum, "Refused:", static_cast<unsigned long long>(stQ.u64Refused));
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s%-12s", "DevCode", "AlarmType", "ChlInd", "ChlTotalNum", "AlarmTime");
    for (OAG_ALARM_NODE_S *pst = stQ.stHead.pstNext; pst != &stQ.stHead; pst = pst->pstNext) {
        const OAG_ALARM_INFO_S &st = *pst->pstInfo;
        // The precision of 32 stops the print at the end of DevCode when the field has no
        // terminator.
        BP_MtPrint(hMod, "\r\n %-12.32s%-12u%-12u%-12u%-12u", st.DevCode, st.AlarmType, st.ChlInd, st.ChlTotalNum,
                   st.AlarmTime);
    }
    BP_MtPrint(hMod, "\r\n");
}
