/*
 * The alarm gate: the report road every alarm takes (arming, input enable,
 * the network-loss rule, operation log, active list, broadcast), arming by
 * schedule, the channel notices, the three queries and the exported copy
 * of the active list.
 */
#include "src/alarm/alarm.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/bp/bp.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_alarm.h"
#include "platform/drv/drv_nic.h"
#include "platform/sys/sys_clock.h"
#include "src/alarm/alarm_internal.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_net.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_proc.h"
#include "src/frame/user_func.h"

namespace {

// Alarms arrive as driver events or as messages and go through ALARM_ReportMgr, which checks
// arming and the network rule, then writes the operation log, updates the active list and
// broadcasts. Disarming or losing a channel ends active alarms through EndActiveLocked instead,
// past that gate. Shared state sits in one ALARM_CTX_S, where mtxActive guards the active list,
// mtxCount the sent counter and mtxTypes the recent types. EndActiveLocked broadcasts under
// mtxActive and so takes the other two inside it; the reverse order could deadlock. Handlers get
// the context from their module argument, the printers and the exported copy from this pointer.
std::atomic<ALARM_CTX_S *> g_pstAlarmCtx{nullptr};

constexpr uint32_t kEvMajorAlarm = 0;
constexpr uint32_t kEvChlOffline = 0x80;
constexpr uint32_t kEvChlDeleted = 0x100;
constexpr uint32_t kEvPlanCleared = 0x4000;
constexpr uint32_t kAlarmInputs = 8;

// A missing module and a module without a context both come out as nullptr, so the entry points
// need one test for the two cases.
ALARM_CTX_S *CtxOf(void *pvModule)
{
    return pvModule == nullptr ? nullptr : reinterpret_cast<ALARM_MOD_S *>(pvModule)->pstCtx;
}

// Compares raw bytes, so two codes are equal only when every field matches, including any the
// alarm does not use. Build codes from zeroed storage, or leftover bytes make equal sources
// differ.
bool SameCode(const VMP_RES_CODE_S &a, const VMP_RES_CODE_S &b) { return memcmp(&a, &b, sizeof(a)) == 0; }

/* ---- Operation log ------------------------------------------------------ */

enum class OptExtra : uint8_t { None, LinkMotion, LinkInput, Detail, User, ByDevType };

// One alarm type with the major and minor of its log record; enExtra tells WriteOptLog what else
// the record needs beyond the source code.
struct OptRow {
    uint16_t u16Type;
    uint16_t u16Major;
    uint16_t u16Minor;
    OptExtra enExtra;
};

// Starts and ends have rows of their own: type 1 is logged as 1/350 and its end 1001 as 1/351. The
// pairs do not follow a formula (204 gives 408, 1204 gives 425), so a new type needs its numbers
// spelled out here.
const OptRow g_astOptRows[] = {
    {1, 1, 350, OptExtra::LinkMotion},   {1001, 1, 351, OptExtra::LinkMotion},
    {2, 1, 352, OptExtra::None},         {1002, 1, 353, OptExtra::None},
    {3, 1, 354, OptExtra::None},         {1003, 1, 355, OptExtra::None},
    {4, 1, 356, OptExtra::LinkInput},    {1004, 1, 357, OptExtra::LinkInput},
    {5, 1, 360, OptExtra::None},         {1005, 1, 361, OptExtra::None},
    {6, 1, 362, OptExtra::Detail},       {7, 1, 363, OptExtra::Detail},
    {8, 1, 364, OptExtra::Detail},       {207, 1, 368, OptExtra::None},
    {201, 2, 403, OptExtra::None},       {1201, 2, 404, OptExtra::None},
    {202, 2, 405, OptExtra::None},       {1202, 2, 406, OptExtra::None},
    {203, 2, 419, OptExtra::None},       {1203, 2, 420, OptExtra::None},
    {204, 2, 408, OptExtra::None},       {1204, 2, 425, OptExtra::None},
    {205, 2, 409, OptExtra::None},       {1205, 2, 424, OptExtra::None},
    {206, 2, 401, OptExtra::None},       {1206, 4, 400, OptExtra::None},
    {403, 2, 402, OptExtra::None},       {404, 2, 407, OptExtra::User},
    {410, 2, 415, OptExtra::ByDevType},  {411, 2, 417, OptExtra::ByDevType},
    {412, 2, 421, OptExtra::None},       {413, 4, 306, OptExtra::None},
    {414, 2, 422, OptExtra::None},       {415, 4, 307, OptExtra::None},
    {416, 4, 308, OptExtra::None},       {417, 2, 423, OptExtra::None},
};

/* One record per alarm; a failure here never stops the road. */
void WriteOptLog(const ALARM_EVENT_S &stEv, const VMP_USER_LOG_INFO_S *pstUser)
{
    const uint16_t t = stEv.u16AlarmType;
    // These four ends leave no record on purpose of the road; returning here keeps them from being
    // reported below as unknown types.
    if (t == 1006 || t == 1007 || t == 1008 || t == 1207)
        return;
    const OptRow *pstRow = nullptr;
    // The scan has no early exit, so with two rows for one type the later would win; the types in
    // the table are unique.
    for (const OptRow &stRow : g_astOptRows)
        if (stRow.u16Type == t)
            pstRow = &stRow;
    if (pstRow == nullptr) {
        ALARM_LOG(BP_LOG_DETAIL, BP_E_PARAM, "Unknown alarm type:%d.", static_cast<int>(t));
        return;
    }
    uint16_t u16Minor = pstRow->u16Minor;
    if (pstRow->enExtra == OptExtra::ByDevType) {
        /* 410 and 411 name their store by u8DevType: 17 (recordings, as
         * the storage driver's disk groups raise them) or 18. */
        const uint8_t u8Dev = stEv.stResCode.u8DevType;
        // Checked before the minor is worked out, because the two stores have neighbouring numbers
        // and any other device type has none. Nothing is logged for it, but the caller goes on
        // with the alarm.
        if (u8Dev != 17 && u8Dev != 18) {
            ALARM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unknown res type:%u.", u8Dev);
            return;
        }
        // Type 410 has 415 in the table: device type 17 keeps 415 and 18 gives 416. Type 411 gives
        // 417 and 418 in the same way, so the number after each of these rows is taken too.
        u16Minor = static_cast<uint16_t>(u16Minor + (u8Dev == 18 ? 1 : 0));
    }
    const char *pszUser = nullptr;
    const BP_ADDR_S *pstAddr = nullptr;
    // One byte more than the name length, and the copy is bounded by the size of the source field,
    // so a name that fills its field without a terminator is still read within bounds.
    char szUser[CORE_OPT_LOG_USER_LEN + 1] = {};
    if (pstRow->enExtra == OptExtra::User && pstUser != nullptr) {
        (void)BP_snprintf(szUser, sizeof(szUser), "%.*s", static_cast<int>(sizeof(pstUser->szUserName)),
                          pstUser->szUserName);
        pszUser = szUser;
        pstAddr = &pstUser->stUserAddr;
    }
    CORE_OPT_LOG_S stLog;
    (void)CORE_FillOptLog(pstRow->u16Major, u16Minor, &stEv.stResCode, pszUser, pstAddr, &stLog);
    // Only motion and alarm-input rows carry link flags. The row's kind picks the start type for
    // the lookup, so an end such as 1001 is looked up under the motion type as well.
    if (pstRow->enExtra == OptExtra::LinkMotion || pstRow->enExtra == OptExtra::LinkInput) {
        uint8_t u8Flags = 0;
        (void)CORE_GetAlmLinkAct(&stEv.stResCode,
                                 pstRow->enExtra == OptExtra::LinkMotion ? ALARM_TYPE_MOTION : ALARM_TYPE_ALARM_IN,
                                 &u8Flags);
        stLog.u8LinkFlag = u8Flags;
    }
    // Set after CORE_FillOptLog has filled the record, as is the link flag above; setting either
    // earlier would put it in a record not yet filled.
    if (pstRow->enExtra == OptExtra::Detail)
        stLog.u32Detail = stEv.u32Detail;
    (void)CORE_WriteOptLogRec(&stLog);
}

/* ---- Broadcast ------------------------------------------------------------ */

struct MinorRow {
    // The start type, and the end type when it shares the start's bit. An end with a bit of its
    // own gets its own row and stands in this field, as 1206 does.
    uint16_t u16Start;
    uint16_t u16End; /* 0: no end shares the bit */
    uint32_t u32Minor;
};

// Each minor is a single bit. Types 1 and 1001 share 0x1, while 206 has 0x20 and its end 1206 has
// 0x10. Types 412 to 416 have a log row but none here, so they are recorded and not broadcast.
const MinorRow g_astMinorRows[] = {
    {1, 1001, 0x1},           {2, 1002, 0x2},        {3, 1003, 0x4},          {4, 1004, 0x8},
    {5, 1005, 0x8000},        {6, 1006, 0x20000},    {7, 1007, 0x40000},      {8, 1008, 0x80000},
    {201, 1201, 0x80},        {202, 1202, 0x40},     {203, 1203, 0x10000},    {204, 1204, 0x800},
    {205, 1205, 0x400},       {206, 0, 0x20},        {1206, 0, 0x10},         {207, 1207, 0x100000},
    {403, 0, 0x200},          {404, 0, 0x100},       {410, 0, 0x2000},        {411, 0, 0x4000},
    {417, 0, 0x1000000},
};

// Finds the bit by start or by shared end; on false *pu32Minor is left untouched.
bool EventMinor(uint16_t t, uint32_t *pu32Minor)
{
    // The test for a non-zero end matters for type 0, which would otherwise match the first row
    // that has no shared end.
    for (const MinorRow &stRow : g_astMinorRows)
        if (stRow.u16Start == t || (stRow.u16End != 0 && stRow.u16End == t)) {
            *pu32Minor = stRow.u32Minor;
            return true;
        }
    return false;
}

/* The type among the recent ones, once. */
void NoteRecentType(ALARM_CTX_S &stCtx, uint16_t t)
{
    // Search and insert stay under one lock, or two threads could both miss a type and store it
    // twice.
    std::lock_guard<std::mutex> lk(stCtx.mtxTypes);
    for (uint16_t u16Seen : stCtx.au16Types)
        if (u16Seen == t)
            return;
    // Zero marks a free slot. When none is free the type is dropped silently, and there is room
    // again once ALARM_ProcAlarmInfoForDdns has cleared the array.
    for (uint16_t &u16Slot : stCtx.au16Types)
        if (u16Slot == 0) {
            u16Slot = t;
            return;
        }
}

/* The event (32 bytes, then the attachment) as major 0 with its minor. */
uint32_t AlmEventSend(ALARM_CTX_S &stCtx, const ALARM_EVENT_S &stEv)
{
    uint32_t u32Minor = 0;
    // Checked before anything is built: without a minor no broadcast goes out and neither the
    // counter nor the recent types change.
    if (!EventMinor(stEv.u16AlarmType, &u32Minor)) {
        ALARM_LOG(BP_LOG_DETAIL, BP_E_PARAM, "Unknown alarm type:%d.", static_cast<int>(stEv.u16AlarmType));
        return BP_E_PARAM;
    }
    // CORE_AlarmEventDataLen sizes the buffer for event and attachment together; the length really
    // written comes back in u32Len and is the one sent. The buffer lives until this function
    // returns, after the send.
    std::vector<uint8_t> vecData(CORE_AlarmEventDataLen(&stEv));
    uint32_t u32Len = 0;
    uint32_t u32Ret = CORE_AlarmEventSerialise(&stEv, static_cast<uint32_t>(SYS_ClockRealTimeSec()), vecData.data(),
                                               vecData.size(), &u32Len);
    if (u32Ret != BP_OK) {
        ALARM_LOG(BP_LOG_ERROR, u32Ret, "Failed to send event, TypeMinor:%d.", static_cast<int>(u32Minor));
        return u32Ret;
    }
    BP_EVENT_S stEvent = {.u32Major = kEvMajorAlarm, .u32Minor = u32Minor, .u32DataLen = u32Len,
                          .pData = vecData.data()};
    u32Ret = BP_SendEvent(stCtx.hMod, &stEvent);
    if (u32Ret != BP_OK) {
        ALARM_LOG(BP_LOG_ERROR, u32Ret, "Failed to send event, TypeMinor:%d.", static_cast<int>(u32Minor));
        return u32Ret;
    }
    {
        // Counted only once the event has been sent, so failed sends do not show in the total that
        // ALARM_ProcAlarmInfoForDdns reports. The inner block releases mtxCount before
        // NoteRecentType takes mtxTypes, so the two are never nested.
        std::lock_guard<std::mutex> lk(stCtx.mtxCount);
        stCtx.u64Sent++;
    }
    NoteRecentType(stCtx, stEv.u16AlarmType);
    return BP_OK;
}

/* ---- Active list ---------------------------------------------------------- */

ALARM_ACT_NODE_S *FindActiveLocked(ALARM_CTX_S &stCtx, uint16_t t, const VMP_RES_CODE_S &stCode)
{
    // Type and source together are the key, so one camera can have motion and tamper active at
    // once. Callers hold mtxActive and must not use the returned node after letting go of it.
    for (ALARM_ACT_NODE_S *p = stCtx.pstActive; p != nullptr; p = p->pstNext)
        if (p->stEvent.u16AlarmType == t && SameCode(p->stEvent.stResCode, stCode))
            return p;
    return nullptr;
}

/* Unlinks a node (which must be in the list) and frees it. */
void FreeActiveLocked(ALARM_CTX_S &stCtx, ALARM_ACT_NODE_S *pstNode)
{
    // Walks the links rather than the nodes, so removing the first node needs no special case: pp
    // then points at pstActive itself. A node that is not in the list is neither unlinked nor
    // freed.
    for (ALARM_ACT_NODE_S **pp = &stCtx.pstActive; *pp != nullptr; pp = &(*pp)->pstNext)
        if (*pp == pstNode) {
            *pp = pstNode->pstNext;
            BP_MEM_FreeEx(&pstNode, __FILE__, __LINE__);
            return;
        }
}

// The attachment belongs to whoever reported the alarm, and ALARM_ProcReport frees it as soon as
// the road returns. A list node that kept the pointer would point at freed memory.
ALARM_EVENT_S ListCopy(const ALARM_EVENT_S &stEv)
{
    ALARM_EVENT_S st = stEv;
    st.u32ExtLen = 0;
    st.pExtData = nullptr;
    return st;
}

/* Starts merge into their node, ends remove it. Two reports of one
 * (type, source) racing here still leave one node: the search is repeated
 * under the mutex after the allocation. */
void KeepActive(ALARM_CTX_S &stCtx, const ALARM_EVENT_S &stEv)
{
    const uint16_t t = stEv.u16AlarmType;
    // An end is turned back into its start to find the node: 1001 removes the node of type 1 with
    // the same source. An end without a node changes nothing.
    if (t > ALARM_TYPE_END_OFFSET) {
        std::lock_guard<std::mutex> lk(stCtx.mtxActive);
        ALARM_ACT_NODE_S *pstNode =
            FindActiveLocked(stCtx, static_cast<uint16_t>(t - ALARM_TYPE_END_OFFSET), stEv.stResCode);
        if (pstNode != nullptr)
            FreeActiveLocked(stCtx, pstNode);
        return;
    }
    {
        std::lock_guard<std::mutex> lk(stCtx.mtxActive);
        ALARM_ACT_NODE_S *pstNode = FindActiveLocked(stCtx, t, stEv.stResCode);
        if (pstNode != nullptr) {
            // A repeated start keeps its node and its place in the list, but takes over the newer
            // serial and detail.
            pstNode->stEvent = ListCopy(stEv);
            return;
        }
    }
    // Allocated without the mutex, so other users of the list do not wait for the allocator.
    auto *pstNew = static_cast<ALARM_ACT_NODE_S *>(
        BP_MEM_CallocEx(stCtx.u32ModId, 1, sizeof(ALARM_ACT_NODE_S), __FILE__, __LINE__));
    // The alarm is missing from the active list in this case, but the road still broadcasts it:
    // the function gives no error back.
    if (pstNew == nullptr) {
        ALARM_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc alarm ability guard");
        return;
    }
    pstNew->stEvent = ListCopy(stEv);
    std::lock_guard<std::mutex> lk(stCtx.mtxActive);
    // Another report of the same type and source may have added its node while the mutex was free.
    // Then the new values go into that node and the spare one is freed, so the key stays unique.
    ALARM_ACT_NODE_S *pstNode = FindActiveLocked(stCtx, t, stEv.stResCode);
    if (pstNode != nullptr) {
        pstNode->stEvent = pstNew->stEvent;
        BP_MEM_FreeEx(&pstNew, __FILE__, __LINE__);
        return;
    }
    // New nodes go in front, which is what makes the list, and the copies made from it, newest
    // first.
    pstNew->pstNext = stCtx.pstActive;
    stCtx.pstActive = pstNew;
}

/* Ends an active alarm under mtxActive: its end is logged and broadcast
 * and the node goes. */
void EndActiveLocked(ALARM_CTX_S &stCtx, ALARM_ACT_NODE_S *pstNode)
{
    // A copy, because the start node has to keep its own type until it is removed. Type 4 becomes
    // 1004 here; the source code and detail carry over from the start.
    ALARM_EVENT_S stEnd = pstNode->stEvent;
    stEnd.u16AlarmType = static_cast<uint16_t>(stEnd.u16AlarmType + ALARM_TYPE_END_OFFSET);
    WriteOptLog(stEnd, nullptr);
    // Goes straight to the broadcast and not through ALARM_ReportMgr: the gate would drop the end
    // of an alarm whose guard node is already gone, and KeepActive would lock mtxActive a second
    // time.
    const uint32_t u32Ret = AlmEventSend(stCtx, stEnd);
    if (u32Ret != BP_OK)
        ALARM_LOG(BP_LOG_DETAIL, u32Ret, "[err:%lu]Send alarm event failed, alarm type:%d.",
                  static_cast<unsigned long>(u32Ret), static_cast<int>(stEnd.u16AlarmType));
    // The node goes even when the send failed, so an alarm that was disarmed cannot stay active.
    // The caller's pointer is dead after this.
    FreeActiveLocked(stCtx, pstNode);
}

/* ---- Network-loss rule ---------------------------------------------------- */

/* 0 and the link state of NIC or bond i; the driver's code otherwise. */
uint32_t LinkState(uint32_t i, uint32_t u32Kind, uint8_t *pu8Up)
{
    DRV_ETH_LINK_S st{};
    st.u8NicIdx = static_cast<uint8_t>(i);
    st.u32Kind = u32Kind;
    const uint32_t u32Ret = DRV_PerpCtl(DRV_ETH_GET_LINK_STATUS, &st, sizeof(st));
    // The output is written only on success, so callers set it beforehand and check the return
    // code before they trust it.
    if (u32Ret == BP_OK)
        *pu8Up = st.u8Link;
    return u32Ret;
}

// A bonded network alarm is reported for the virtual bond device; the working mode picks between
// the load-balance and the other bond resource. The channel number is left alone, and OtherBondUp
// still needs it afterwards.
void BondCode(uint8_t u8Mode, VMP_RES_CODE_S *pstCode)
{
    pstCode->u8DevType = CORE_DEV_TYPE_VIRTUAL;
    pstCode->u8ResType = u8Mode == NET_WORK_MODE_LOAD_BALANCE ? CORE_RES_BOND_LB : CORE_RES_BOND_FT;
}

/* 205 goes on only when every link tested is down. */
bool NetworkAllDown(uint8_t u8Mode)
{
    uint32_t u32Links = 0;
    uint32_t u32Kind = DRV_ETH_KIND_NIC;
    if (u8Mode == NET_WORK_MODE_SINGLE) {
        u32Links = DEV_GET_NIC_NUM();
        /* The switch's own port is not a network the box can lose. */
        if (DEV_GET_SWITCH_NUM() != 0 && u32Links != 0)
            u32Links--;
    } else {
        // In the bonded modes the bonds themselves are asked, not the NICs in them, so the kind
        // passed to the driver changes along with the count.
        u32Links = DEV_GET_DEV_BOND_NUM();
        u32Kind = DRV_ETH_KIND_BOND;
    }
    uint32_t u32Down = 0;
    for (uint32_t i = 0; i < u32Links; i++) {
        uint8_t u8Up = 0;
        // A link whose state cannot be read does not count as down, so one driver failure is
        // enough to hold the alarm back.
        if (LinkState(i, u32Kind, &u8Up) == BP_OK && u8Up == 0)
            u32Down++;
    }
    // With three NICs and a switch, two are tested and both must be down. With no link to test, 0
    // equals 0 and the alarm goes on.
    return u32Down == u32Links;
}

/* 1205 in bonded mode: another bond that is up means the network as a
 * whole was never reported lost. */
bool OtherBondUp(const VMP_RES_CODE_S &stCode)
{
    // Channel numbers start at 1 and driver indexes at 0: channel 1 is bond 0. Channel 0 wraps to
    // the largest value, matches no index, and so every bond is tested.
    const uint32_t u32Own = static_cast<uint32_t>(stCode.u8ChlID) - 1u;
    for (uint32_t i = 0; i < DEV_GET_DEV_BOND_NUM(); i++) {
        if (i == u32Own)
            continue;
        uint8_t u8Up = 0;
        // An unreadable bond counts as not up, so a driver failure here lets the end through
        // rather than holding it back.
        if (LinkState(i, DRV_ETH_KIND_BOND, &u8Up) == BP_OK && u8Up != 0)
            return true;
    }
    return false;
}

/* ---- Arming --------------------------------------------------------------- */

bool IsSystemAlarm(uint16_t t) { return (t >= 201 && t <= 599) || (t >= 1201 && t <= 1399); }

// Says whether an alarm input is switched on in the configuration. A failed read gives the same
// BP_E_PARAM as a switched-off input, so the road drops the alarm in both cases, and only the
// error log tells them apart.
uint32_t CheckSwitchInEnable(const VMP_RES_CODE_S &stCode)
{
    CFG_ENABLE_FLAG_S stFlag{};
    stFlag.stResCode = stCode;
    const uint32_t u32Ret = Cfg_Get(CFG_ALARM_IN_ENABLE_CMD, &stFlag);
    if (u32Ret != BP_OK) {
        ALARM_LOG(BP_LOG_ERROR, u32Ret, "Failed to get enable flag[%u %u %u %u]", stCode.u8DevType, stCode.u8ResType,
                  stCode.u8MappingChlIndex, stCode.u8ChlID);
        ALARM_LOG(BP_LOG_ERROR, u32Ret, "Failed to get switchin enable");
        return BP_E_PARAM;
    }
    return stFlag.u32Enable != 0 ? BP_OK : BP_E_PARAM;
}

/* The driver's kind of a guard type; 0 for none. */
uint8_t GuardTypeToDrvType(uint32_t u32GuardType)
{
    switch (u32GuardType) {
    case CORE_GUARD_ALARM_IN: return DRV_ALARM_KIND_INPUT;
    case CORE_GUARD_VIDEO_LOSS: return DRV_ALARM_KIND_VIDEO_LOSS;
    case CORE_GUARD_MOTION: return DRV_ALARM_KIND_MOTION;
    case CORE_GUARD_TAMPER: return DRV_ALARM_KIND_TAMPER;
    default: return 0;
    }
}

// Passes the arming switch of a local source to the driver. Errors are logged and go no further,
// so ALARM_ProcGuardPlan still answers with success when the driver refuses.
void DrvAlmGuard(const VMP_GUARD_PLAN_S &stPlan, uint8_t u8On)
{
    const uint8_t u8Kind = GuardTypeToDrvType(stPlan.u16GuardType);
    // The driver knows four kinds only; a guard type that maps to none of them is never sent to
    // it.
    if (u8Kind == 0) {
        ALARM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unknown guard type:%d.", static_cast<int>(stPlan.u16GuardType));
        ALARM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Error alarm type:[%d].", static_cast<int>(stPlan.u16GuardType));
        ALARM_LOG(BP_LOG_DETAIL, BP_E_PARAM, "Set drv config failed.");
        return;
    }
    uint32_t u32Idx = 0;
    (void)CORE_GetChlIdxFromResCode(&stPlan.stResCode, &u32Idx);
    DRV_ALARM_GUARD_S stBlock{};
    stBlock.u32ChlIdx = u32Idx;
    stBlock.u8Kind = u8Kind;
    stBlock.u8Enable = u8On != 0 ? 1 : 0;
    const uint32_t u32Ret = DRV_MediaProc(DRV_MEDIA_ALARM_GUARD, &stBlock, sizeof(stBlock));
    if (u32Ret != BP_OK) {
        ALARM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to set alarm guard,type:[%d].",
                  static_cast<unsigned long>(u32Ret), static_cast<int>(u8Kind));
        ALARM_LOG(BP_LOG_DETAIL, u32Ret, "Set drv config failed.");
    }
}

/* 10201 to "oag_ctrl" with the arming switch of the block. */
uint32_t GuardMsgSend(ALARM_CTX_S &stCtx, const VMP_GUARD_PLAN_S &stPlan)
{
    uint32_t u32Dst = 0;
    // The receiver is looked up by name for each message, so nothing here depends on the order in
    // which the modules start.
    uint32_t u32Ret = BP_GetModuleID(stCtx.hMod, "oag_ctrl", &u32Dst);
    if (u32Ret != BP_OK) {
        ALARM_LOG(BP_LOG_ERROR, u32Ret, "[err:%ld]Failed To Get Dst Module[OAG] ID!", static_cast<long>(u32Ret));
        return u32Ret;
    }
    VMP_OBJ_PTR<VMP_ALARM_GUARD_MSG_S> pstObj(VMP_CreateAlarmGuardMsg(stCtx.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr) {
        ALARM_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed To Create VMP Msg!");
        return BP_E_NOMEM;
    }
    u32Ret = VMP_Encode_Req(pstObj.get());
    // Encoding is what creates the message and the plan's place in it, so the plan can only be
    // copied in afterwards. A success without a body is turned into BP_E_GENERAL, so the caller
    // never sees 0 for a message that was not sent.
    if (u32Ret != BP_OK || pstObj->stGuardPlan.Body() == nullptr) {
        ALARM_LOG(BP_LOG_ERROR, u32Ret, "Failed To Add VMP MsgIE!");
        BP_FreeMsgData(pstObj->pstReqMsg);
        return u32Ret != BP_OK ? u32Ret : BP_E_GENERAL;
    }
    *pstObj->stGuardPlan.Body() = stPlan;
    // The sequence number is used up here even when the send below fails, so gaps in the numbering
    // are normal.
    VMP_SetReqMsgHead(VMP_MSG_ALARM_GUARD, stCtx.u32Seq++, stCtx.u32ModId, u32Dst, stCtx.hMod, pstObj.get());
    u32Ret = BP_SendAsyncMsg(stCtx.hMod, u32Dst, pstObj->pstReqMsg);
    if (u32Ret != BP_OK) {
        ALARM_LOG(BP_LOG_ERROR, u32Ret, "Failed to send alarm guard msg.");
        ALARM_LOG(BP_LOG_ERROR, u32Ret, "[err:%d]Failed to set alarm guard.", static_cast<int>(u32Ret));
    }
    // Reached after a good and a failed send alike: the request is released here and not by the
    // caller.
    BP_FreeMsgData(pstObj->pstReqMsg);
    return u32Ret;
}

/* ---- Answers -------------------------------------------------------------- */

/* How a failed send is logged: the text, with or without "[err:%lu]". */
struct RspFail {
    // The handlers word this failure differently; carrying the text and the flag along lets one
    // SendRsp serve them all.
    const char *pszText;
    bool bCode;
};

/* Status = code (type 3 when not 0); the response is freed. */
uint32_t SendRsp(ALARM_CTX_S &stCtx, VMP_MSG_OBJ_S *pstObj, uint32_t u32Code, RspFail stFail)
{
    // The response is taken out of the object before it is freed below, so the object does not
    // keep a pointer to freed memory. A second SendRsp on the same object would find no response
    // and take the branch without a body.
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    pstObj->pstRspMsg = nullptr;
    if (pstRsp == nullptr)
        return CORE_SendNoBobyRspByReqHeader(stCtx.hMod, u32Code, pstObj->pstReqMsg);
    // Type and status are set together from one code. The status field has 16 bits, so a larger
    // code would lose its upper part.
    pstRsp->u8Type = u32Code == 0 ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    pstRsp->u16Status = static_cast<uint16_t>(u32Code);
    // A failure carries no body: whatever was encoded before the error is cut off by the zero
    // length.
    if (u32Code != 0)
        pstRsp->u32ContentLength = 0;
    const uint32_t u32Ret = BP_SendRespMsg(stCtx.hMod, pstRsp);
    if (u32Ret != BP_OK && stFail.bCode)
        ALARM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]%s", static_cast<unsigned long>(u32Ret), stFail.pszText);
    else if (u32Ret != BP_OK)
        ALARM_LOG(BP_LOG_ERROR, u32Ret, "%s", stFail.pszText);
    BP_FreeMsgData(pstRsp);
    return u32Ret;
}

} // namespace

/* ---- Context -------------------------------------------------------------- */

ALARM_CTX_S *ALARM_CtxCreate()
{
    auto *pstCtx = new ALARM_CTX_S();
    // The guard list must be ready before the pointer is published, since ALARM_MtGuardPlan walks
    // it from the head as soon as it sees a context.
    CORE_GuardListInit(&pstCtx->stGuardHead);
    g_pstAlarmCtx.store(pstCtx);
    return pstCtx;
}

// Frees the three lists and then the context. The pointer is withdrawn first so no new caller of
// ALARM_Ctx gets it, but nothing waits for one that already has it: handlers and printers must
// have finished before this call.
void ALARM_CtxDestroy(ALARM_CTX_S *pstCtx)
{
    if (pstCtx == nullptr)
        return;
    // Withdraws the pointer only if it still names this context; a newer one published in the
    // meantime stays in place. The exchange overwrites its first argument on failure, hence the
    // local copy.
    ALARM_CTX_S *pstExpected = pstCtx;
    (void)g_pstAlarmCtx.compare_exchange_strong(pstExpected, nullptr);
    {
        // The block ends before the delete below, because a mutex must not be destroyed while it
        // is locked.
        std::lock_guard<std::mutex> lk(pstCtx->mtxActive);
        while (pstCtx->pstActive != nullptr)
            FreeActiveLocked(*pstCtx, pstCtx->pstActive);
    }
    while (pstCtx->pstAbility != nullptr) {
        ALARM_ABILITY_NODE_S *pstNode = pstCtx->pstAbility;
        pstCtx->pstAbility = pstNode->pstNext;
        BP_MEM_FreeEx(&pstNode, __FILE__, __LINE__);
    }
    // The guard list is a ring through its head: it is empty when the head's next pointer leads
    // back to the head, and never ends in nullptr.
    while (pstCtx->stGuardHead.pstNext != &pstCtx->stGuardHead) {
        CORE_GUARD_NODE_S *pstNode = pstCtx->stGuardHead.pstNext;
        CORE_DelGuardPlanNode(pstNode->u16GuardType, &pstNode->stResCode, &pstCtx->stGuardHead);
    }
    delete pstCtx;
}

ALARM_CTX_S *ALARM_Ctx() { return g_pstAlarmCtx.load(); }

/* ---- The report road ------------------------------------------------------ */

uint32_t ALARM_ReportMgr(ALARM_CTX_S *pstCtx, ALARM_EVENT_S *pstEv, const VMP_USER_LOG_INFO_S *pstUser)
{
    if (pstCtx == nullptr || pstEv == nullptr)
        return BP_E_NULL;
    const uint16_t t = pstEv->u16AlarmType;
    // System alarms (201 to 599 and 1201 to 1399) need no arming. Any other type goes on only with
    // a guard node for its source, and BP_E_PARAM tells the callers that the alarm was dropped,
    // not that something broke.
    if (!IsSystemAlarm(t)) {
        // Guard nodes are kept under the start type, so end 1002 is checked against the node of
        // type 2. An end that arrives after disarming is dropped here; the disarming has already
        // ended the alarm itself.
        const uint16_t u16Start = t > ALARM_TYPE_END_OFFSET ? static_cast<uint16_t>(t - ALARM_TYPE_END_OFFSET) : t;
        if (CORE_FindGuardPlanNode(u16Start, &pstEv->stResCode, &pstCtx->stGuardHead) == nullptr)
            return BP_E_PARAM;
    }
    // Only the start is tested. The end passes even if the input was switched off in between, so
    // an active entry can still be cleared.
    if (t == ALARM_TYPE_ALARM_IN) {
        const uint32_t u32Ret = CheckSwitchInEnable(pstEv->stResCode);
        if (u32Ret != BP_OK)
            return u32Ret;
    }
    NET_NETWORK_EX_S stNet{};
    // Read for any alarm that got this far, not just for network ones, so an unreadable network
    // configuration stops them all before the log is written.
    uint32_t u32Ret = Cfg_GetLen(CFG_NETWORK_EX_CMD, &stNet, sizeof(stNet));
    if (u32Ret != BP_OK) {
        ALARM_LOG(BP_LOG_ERROR, u32Ret, "Get extend network failed.");
        return u32Ret;
    }
    const bool bBonded = stNet.u8WorkMode != NET_WORK_MODE_SINGLE;
    // In a bonded mode the source code is rewritten in the caller's event, so the log, the active
    // list and the broadcast all name the bond. The loss is then held back with BP_OK while a link
    // is still up: no record, no list entry, no broadcast.
    if (t == ALARM_TYPE_NET_DOWN) {
        if (bBonded)
            BondCode(stNet.u8WorkMode, &pstEv->stResCode);
        if (!NetworkAllDown(stNet.u8WorkMode))
            return BP_OK;
    }
    // The end is tested in the bonded modes only; with single NICs a 1205 goes on without a look
    // at the links.
    if (t == ALARM_TYPE_NET_DOWN + ALARM_TYPE_END_OFFSET && bBonded) {
        BondCode(stNet.u8WorkMode, &pstEv->stResCode);
        if (OtherBondUp(pstEv->stResCode)) {
            ALARM_LOG(BP_LOG_NOTICE, BP_OK, "One Nic status resume of bonding");
            return BP_OK;
        }
    }
    // The log comes first, so an alarm that is not broadcast, whether by rule or by a failed send,
    // still leaves its record.
    WriteOptLog(*pstEv, pstUser);
    // Of the types 201 to 999 only 204, 205 and 206 are kept as active: 201 and 403 are not
    // listed, 205 is. The ends from 1201 up do pass this test, but find no node when their start
    // was never kept.
    if (!(t >= 201 && t <= 999 && !(t >= 204 && t <= 206)))
        KeepActive(*pstCtx, *pstEv);
    // This combination stops after the log, with success, so nothing that acts on the broadcast
    // sees it.
    if (pstEv->stResCode.u8DevType == CORE_DEV_TYPE_IPC && t == ALARM_TYPE_ILLEGAL_ACCESS) {
        ALARM_LOG(BP_LOG_NOTICE, BP_OK, "IPC illegal access not link action.");
        return BP_OK;
    }
    u32Ret = AlmEventSend(*pstCtx, *pstEv);
    if (u32Ret != BP_OK) {
        ALARM_LOG(BP_LOG_DETAIL, u32Ret, "[err:%lu]Send alarm event failed, alarm type:%d.",
                  static_cast<unsigned long>(u32Ret), static_cast<int>(t));
        return u32Ret;
    }
    return BP_OK;
}

/* ---- Entries -------------------------------------------------------------- */

void ALARM_EveReport(const BP_EVENT_S *pstEvent, void *pArg)
{
    ALARM_CTX_S *pstCtx = CtxOf(pArg);
    if (pstEvent == nullptr || pstEvent->pData == nullptr || pstCtx == nullptr) {
        ALARM_LOG(BP_LOG_ERROR, BP_E_NULL, "Invalid Param.");
        return;
    }
    ALARM_EVENT_S stEv{};
    uint32_t u32Ret = CORE_FillDrvAlarmToAlarmEvent(pstEvent->pData, pstEvent->u32DataLen, &stEv);
    // Set only from the road's own answer. The conversion above can fail with the same BP_E_PARAM,
    // and that has to stay an error in the log rather than a notice.
    bool bDropped = false;
    if (u32Ret == BP_OK) {
        u32Ret = ALARM_ReportMgr(pstCtx, &stEv, nullptr);
        bDropped = u32Ret == BP_E_PARAM;
    }
    /* An alarm the gate drops (unarmed, its input off) is no fault. */
    if (u32Ret != BP_OK)
        ALARM_LOG(bDropped ? BP_LOG_NOTICE : BP_LOG_ERROR, u32Ret, "Failed to manage alarm report.");
}

// Turns a report message into an event of its own and sends it down the same road as driver
// alarms. No response is built here; the caller only gets the return code. The event must not
// outlive the call, because its attachment is freed at the end.
uint32_t ALARM_ProcReport(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstReq = VMP_As<VMP_ALARM_REPORT_MSG_S>(pstObj);
    ALARM_CTX_S *pstCtx = CtxOf(pvModule);
    if (pstReq == nullptr || pstCtx == nullptr)
        return BP_E_NULL;
    uint32_t u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret != BP_OK) {
        ALARM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Decode req failed.", static_cast<unsigned long>(u32Ret));
        return u32Ret;
    }
    const VMP_ALARM_EVENT_S &stIe = *pstReq->stAlarmEvent.Body();
    ALARM_EVENT_S stEv{};
    stEv.u32Serial = stIe.u32Serial;
    stEv.stResCode = stIe.stResCode;
    stEv.u16AlarmType = stIe.u16AlarmType;
    stEv.u32Detail = stIe.u32Detail;
    // The attachment is optional, so its presence is checked before the body is touched; an absent
    // or empty one leaves pointer and length at zero.
    const VMP_POS_DATA_S *pstExt = pstReq->stPosData.u32Present != 0 ? pstReq->stPosData.Body() : nullptr;
    if (pstExt != nullptr && pstExt->u32DataLen != 0) {
        // A longer attachment is cut to ALARM_EXT_MAX and not refused, so the alarm still goes
        // through. The same length serves the allocation, the copy and the event.
        const uint32_t u32Len = pstExt->u32DataLen < ALARM_EXT_MAX ? pstExt->u32DataLen : ALARM_EXT_MAX;
        stEv.pExtData = BP_MEM_MallocEx(pstCtx->u32ModId, u32Len, __FILE__, __LINE__);
        // Without memory the whole alarm is given up before the gate: no log record, no list
        // entry, no broadcast.
        if (stEv.pExtData == nullptr) {
            ALARM_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No Memory.");
            return BP_E_NOMEM;
        }
        memcpy(stEv.pExtData, pstExt->au8Data, u32Len);
        stEv.u32ExtLen = u32Len;
    }
    ALARM_LOG(BP_LOG_DETAIL, BP_OK, "Report alarm(%u)", static_cast<unsigned>(stEv.u16AlarmType));
    // Only the first user entry is used, and it ends up in the log only for types whose row asks
    // for a user; nullptr is fine for the rest.
    const VMP_USER_LOG_INFO_S *pstUser = pstReq->stUsers.Count() != 0 ? pstReq->stUsers.At(0) : nullptr;
    u32Ret = ALARM_ReportMgr(pstCtx, &stEv, pstUser);
    /* An alarm the gate drops (unarmed, its input off) is no fault. */
    if (u32Ret != BP_OK)
        ALARM_LOG(u32Ret == BP_E_PARAM ? BP_LOG_NOTICE : BP_LOG_ERROR, u32Ret, "Failed to manage alarm report.");
    /* The broadcast carried a copy of the attachment: ours goes in every
     * case. */
    CORE_AlarmEventFreeExt(&stEv);
    return u32Ret;
}

// Arms or disarms one alarm type of one source. The guard list changes first, then the source is
// told, then a disarmed alarm that is still active is ended. From the first step on, new reports
// of a disarmed type fail at the gate while the rest is being done.
uint32_t ALARM_ProcGuardPlan(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstReq = VMP_As<VMP_ALARM_GUARD_MSG_S>(pstObj);
    ALARM_CTX_S *pstCtx = CtxOf(pvModule);
    if (pstReq == nullptr || pstCtx == nullptr)
        return BP_E_NULL;
    // Created before the request is decoded, so a request that cannot be decoded still gets its
    // failure answer. Only when this step itself fails does the sender hear nothing from here.
    uint32_t u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret != BP_OK) {
        ALARM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to creat rsp msg.", static_cast<unsigned long>(u32Ret));
        return u32Ret;
    }
    const RspFail stFail = {"Failed to send rsp msg.", false};
    u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret != BP_OK) {
        ALARM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Decode req failed.", static_cast<unsigned long>(u32Ret));
        (void)SendRsp(*pstCtx, pstObj, ALARM_E_DECODE, stFail);
        return ALARM_E_DECODE;
    }
    const VMP_GUARD_PLAN_S stPlan = *pstReq->stGuardPlan.Body();
    // The switch is the low byte only: a state of 0x0101 reads as 1.
    const uint8_t u8On = static_cast<uint8_t>(stPlan.u16State & 0xFFu);
    const uint16_t a = CORE_GuardTypeToAlarmType(stPlan.u16GuardType);
    if (a == CORE_ALARM_TYPE_NONE) {
        ALARM_LOG(BP_LOG_ERROR, ALARM_E_GUARD_TYPE, "Set guard plan failed.");
        (void)SendRsp(*pstCtx, pstObj, ALARM_E_GUARD_TYPE, stFail);
        return ALARM_E_GUARD_TYPE;
    }
    // The list changes only when it differs from the request: arming twice adds no second node,
    // and disarming something unarmed is no error. A node that cannot be added ends the request
    // before the source is told.
    const CORE_GUARD_NODE_S *pstNode = CORE_FindGuardPlanNode(a, &stPlan.stResCode, &pstCtx->stGuardHead);
    if (pstNode != nullptr && u8On == 0) {
        CORE_DelGuardPlanNode(a, &stPlan.stResCode, &pstCtx->stGuardHead);
    } else if (pstNode == nullptr && u8On == 1 &&
               CORE_AddGuardPlanNode(a, pstCtx->u32ModId, &stPlan.stResCode, &pstCtx->stGuardHead) == nullptr) {
        ALARM_LOG(BP_LOG_ERROR, ALARM_E_GUARD_ADD, "Add guard plan node failed.");
        ALARM_LOG(BP_LOG_ERROR, ALARM_E_GUARD_ADD, "[err:%lu]Set guard CB failed.",
                  static_cast<unsigned long>(ALARM_E_GUARD_ADD));
        ALARM_LOG(BP_LOG_ERROR, ALARM_E_GUARD_ADD, "Set guard plan failed.");
        (void)SendRsp(*pstCtx, pstObj, ALARM_E_GUARD_ADD, stFail);
        return ALARM_E_GUARD_ADD;
    }
    const uint8_t u8Dev = stPlan.stResCode.u8DevType;
    // IPC sources and device type 20 are armed through the oag_ctrl module, all others by the
    // local driver. A failure on either way is logged but does not change the answer.
    if (u8Dev == CORE_DEV_TYPE_IPC || u8Dev == 20) {
        (void)GuardMsgSend(*pstCtx, stPlan);
    } else {
        if (u8Dev != CORE_DEV_TYPE_LOCAL)
            ALARM_LOG(BP_LOG_DETAIL, BP_OK, "Use default src type.");
        DrvAlmGuard(stPlan, u8On);
    }
    // Finding and ending happen under one lock, so the node cannot be removed by an end report
    // between the two.
    if (u8On != 1) {
        std::lock_guard<std::mutex> lk(pstCtx->mtxActive);
        ALARM_ACT_NODE_S *pstAct = FindActiveLocked(*pstCtx, a, stPlan.stResCode);
        if (pstAct != nullptr)
            EndActiveLocked(*pstCtx, pstAct);
    }
    (void)SendRsp(*pstCtx, pstObj, BP_OK, stFail);
    return BP_OK;
}

// Handles channel events whose data is exactly one resource code. Offline and deleted end the
// channel's active alarms but leave its guard nodes, so a channel that returns is still armed; a
// cleared plan removes the guard nodes.
void ALARM_DevNotify(const BP_EVENT_S *pstEvent, void *pArg)
{
    ALARM_CTX_S *pstCtx = CtxOf(pArg);
    if (pstEvent == nullptr || pstCtx == nullptr)
        return;
    // The length must match exactly, since the bytes are copied as they are into a resource code
    // below.
    if (pstEvent->pData == nullptr || pstEvent->u32DataLen != sizeof(VMP_RES_CODE_S)) {
        ALARM_LOG(BP_LOG_ERROR, BP_E_PARAM, "Alarm event len[%lu] error.",
                  static_cast<unsigned long>(pstEvent->u32DataLen));
        return;
    }
    VMP_RES_CODE_S stCode{};
    memcpy(&stCode, pstEvent->pData, sizeof(stCode));
    // The channel's code with the resource type of an alarm input; both branches below use it as
    // the pattern for the inputs.
    VMP_RES_CODE_S stInput = stCode;
    stInput.u8ResType = CORE_RES_ALARM_IN;
    if (pstEvent->u32Minor == kEvChlOffline || pstEvent->u32Minor == kEvChlDeleted) {
        /* The channel's own alarms and those of its alarm inputs end. */
        std::lock_guard<std::mutex> lk(pstCtx->mtxActive);
        ALARM_ACT_NODE_S *p = pstCtx->pstActive;
        while (p != nullptr) {
            // Read before the node is ended, because EndActiveLocked frees it.
            ALARM_ACT_NODE_S *pstNext = p->pstNext;
            // The channel's own code must match in full. Against the input pattern only the first
            // 7 bytes count, so codes that differ from it after those bytes match too.
            if (SameCode(p->stEvent.stResCode, stCode) || memcmp(&p->stEvent.stResCode, &stInput, 7) == 0)
                EndActiveLocked(*pstCtx, p);
            p = pstNext;
        }
        return;
    }
    if (pstEvent->u32Minor != kEvPlanCleared)
        return;
    VMP_GUARD_PLAN_S stPlan{};
    stPlan.stResCode = stCode;
    stPlan.u16State = 0;
    for (uint16_t u16Type : {ALARM_TYPE_MOTION, ALARM_TYPE_VIDEO_LOSS, ALARM_TYPE_TAMPER}) {
        // A type that was not armed is skipped, so oag_ctrl hears only about guards that really
        // go.
        if (CORE_FindGuardPlanNode(u16Type, &stCode, &pstCtx->stGuardHead) == nullptr)
            continue;
        CORE_DelGuardPlanNode(u16Type, &stCode, &pstCtx->stGuardHead);
        // The list works with alarm types and the message with guard types, hence the way back
        // through CORE_AlarmTypeToGuardType. The state was set to 0 above, which means disarm.
        stPlan.u16GuardType = CORE_AlarmTypeToGuardType(u16Type);
        (void)GuardMsgSend(*pstCtx, stPlan);
    }
    stPlan.u16GuardType = CORE_GUARD_ALARM_IN;
    // Inputs are numbered from 1, so n runs from 1 to 8 and each number is looked up as a source
    // of its own.
    for (uint32_t n = 1; n <= kAlarmInputs; n++) {
        VMP_RES_CODE_S stIn = stInput;
        stIn.u8ChlID = static_cast<uint8_t>(n);
        if (CORE_FindGuardPlanNode(ALARM_TYPE_ALARM_IN, &stIn, &pstCtx->stGuardHead) == nullptr)
            continue;
        CORE_DelGuardPlanNode(ALARM_TYPE_ALARM_IN, &stIn, &pstCtx->stGuardHead);
        (void)GuardMsgSend(*pstCtx, stPlan);
    }
}

/* ---- Queries -------------------------------------------------------------- */

uint32_t ALARM_ProcQueryDevActingAlarmInfo(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstReq = VMP_As<VMP_QRY_DEV_TOTAL_ALARM_MSG_S>(pstObj);
    ALARM_CTX_S *pstCtx = CtxOf(pvModule);
    if (pstReq == nullptr || pstCtx == nullptr)
        return BP_E_NULL;
    uint32_t u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret != BP_OK) {
        ALARM_LOG(BP_LOG_ERROR, u32Ret, "Failed to create rsp msg.");
        return u32Ret;
    }
    {
        // Held from the count to the last copied entry: the response is sized from the count, and
        // a node added or removed in between would no longer fit it.
        std::lock_guard<std::mutex> lk(pstCtx->mtxActive);
        uint32_t u32Num = 0;
        for (const ALARM_ACT_NODE_S *p = pstCtx->pstActive; p != nullptr; p = p->pstNext)
            u32Num++;
        pstReq->stAlarms.SetCount(u32Num);
        u32Ret = VMP_Encode_Rsp(pstObj);
        if (u32Ret != BP_OK) {
            ALARM_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode rsp msg.");
        } else {
            uint32_t i = 0;
            // Bounded by the response's own count as well as by the list, so no entry is written
            // past what was encoded.
            for (const ALARM_ACT_NODE_S *p = pstCtx->pstActive; p != nullptr && i < pstReq->stAlarms.Count();
                 p = p->pstNext, i++) {
                VMP_ACTIVE_ALARM_S *pstOut = pstReq->stAlarms.At(i);
                pstOut->stResCode = p->stEvent.stResCode;
                pstOut->u16AlarmType = p->stEvent.u16AlarmType;
                pstOut->u16Reserved = 0;
            }
        }
    }
    // Asked after the list mutex is released, so the call into the user module does not keep
    // reporters waiting.
    if (u32Ret == BP_OK && pstReq->stLocked.Body() != nullptr)
        pstReq->stLocked.Body()->u32Value = USER_HasLockedIP();
    (void)SendRsp(*pstCtx, pstObj, u32Ret, RspFail{"SendResponse Failed", false});
    // The result of building the answer, not of sending it; a failed send is only logged.
    return u32Ret;
}

// Answers with the number of alarms broadcast so far and the types seen since the last query. The
// number keeps growing, while the types are cleared by reading, so two callers of this query would
// take types away from each other.
uint32_t ALARM_ProcAlarmInfoForDdns(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstReq = VMP_As<VMP_GET_ALARM_NUM_TYPE_INNER_MSG_S>(pstObj);
    ALARM_CTX_S *pstCtx = CtxOf(pvModule);
    if (pstReq == nullptr || pstCtx == nullptr)
        return BP_E_NULL;
    uint32_t u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret != BP_OK) {
        ALARM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to creat rsp msg.", static_cast<unsigned long>(u32Ret));
        return u32Ret;
    }
    const RspFail stFail = {"SendResponse Failed", true};
    u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret != BP_OK) {
        ALARM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to decode rsq msg.", static_cast<unsigned long>(u32Ret));
        (void)SendRsp(*pstCtx, pstObj, u32Ret, stFail);
        return u32Ret;
    }
    u32Ret = VMP_Encode_Rsp(pstObj);
    if (u32Ret != BP_OK || pstReq->stAlarmNum.Body() == nullptr) {
        u32Ret = u32Ret != BP_OK ? u32Ret : BP_E_GENERAL;
        ALARM_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode rsp.err is %d", static_cast<int>(u32Ret));
        (void)SendRsp(*pstCtx, pstObj, u32Ret, stFail);
        return u32Ret;
    }
    VMP_ALARM_NUM_TYPE_S stOut{};
    {
        // Count and types have separate locks taken one after the other. An alarm sent in between
        // may show its type already and be counted only in the next answer.
        std::lock_guard<std::mutex> lk(pstCtx->mtxCount);
        stOut.u64AlarmCount = pstCtx->u64Sent;
    }
    {
        std::lock_guard<std::mutex> lk(pstCtx->mtxTypes);
        // Copy and clear share one lock, so a type noted in between cannot be wiped unread. The
        // size is that of the answer's array, so the context's array must not be shorter. The
        // types are gone even if the answer cannot be delivered.
        memcpy(stOut.au16AlarmType, pstCtx->au16Types, sizeof(stOut.au16AlarmType));
        memset(pstCtx->au16Types, 0, sizeof(pstCtx->au16Types));
    }
    memcpy(pstReq->stAlarmNum.Body(), &stOut, sizeof(stOut));
    (void)SendRsp(*pstCtx, pstObj, BP_OK, stFail);
    return BP_OK;
}

// Records which module handles which alarm type, one node for each pair of type and module id.
// Entries are stored one by one as they are read, so a message refused halfway has already changed
// the list.
uint32_t ALARM_ProcAbility(VMP_MSG_OBJ_S *pstObj, void *pvModule)
{
    auto *pstReq = VMP_As<VMP_ALARM_ABILITY_MSG_S>(pstObj);
    ALARM_CTX_S *pstCtx = CtxOf(pvModule);
    if (pstReq == nullptr || pstCtx == nullptr)
        return BP_E_NULL;
    uint32_t u32Ret = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Ret != BP_OK) {
        ALARM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to create rsp msg.", static_cast<unsigned long>(u32Ret));
        return u32Ret;
    }
    const RspFail stFail = {"Failed to send rsp msg.", true};
    u32Ret = VMP_Decode_Req(pstObj);
    if (u32Ret != BP_OK) {
        ALARM_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Decode req failed.", static_cast<unsigned long>(u32Ret));
        (void)SendRsp(*pstCtx, pstObj, ALARM_E_DECODE, stFail);
        return ALARM_E_DECODE;
    }
    /* Every IE 5005 of the message is an entry; they must lie back to back
     * from the first, each whole: a foreign or cut entry among them stops
     * the walk with 102 (entries before it are taken). */
    BP_MSG_HEAD_S *pstMsg = pstObj->pstReqMsg;
    // Counted over the whole message first, so the walk below knows how many entries have to
    // follow each other. With two entries, a foreign one and a third entry, the count is 3; the
    // walk takes two and stops at the foreign one.
    uint32_t u32Entries = 0;
    BP_MSG_IE_S *pstIe = nullptr;
    while (BP_GetNextMsgIE(pstMsg, pstIe, &pstIe) == BP_OK)
        u32Entries += pstIe->u16Type == VMP_IE_ALARM_ABILITY ? 1 : 0;
    pstIe = pstReq->stAbilities.Ie(0);
    for (uint32_t i = 0; i < u32Entries; i++) {
        // The first round already stands on its entry, so only later rounds step on. Running out
        // of elements becomes nullptr and is refused by the test below.
        if (i != 0 && BP_GetNextMsgIE(pstMsg, pstIe, &pstIe) != BP_OK)
            pstIe = nullptr;
        if (pstIe == nullptr || pstIe->u16Type != VMP_IE_ALARM_ABILITY || pstIe->u16Len != sizeof(VMP_ALARM_ABILITY_S)) {
            (void)SendRsp(*pstCtx, pstObj, BP_E_PARAM, stFail);
            return BP_E_PARAM;
        }
        VMP_ALARM_ABILITY_S stAbility{};
        memcpy(&stAbility, BP_IeBody(pstIe), sizeof(stAbility));
        ALARM_ABILITY_NODE_S *pstNode = pstCtx->pstAbility;
        while (pstNode != nullptr && !(pstNode->stAbility.u16AlarmType == stAbility.u16AlarmType &&
                                       pstNode->stAbility.u32ModId == stAbility.u32ModId))
            pstNode = pstNode->pstNext;
        // The same type from the same module replaces the stored entry, so a module that registers
        // again adds no duplicate.
        if (pstNode != nullptr) {
            pstNode->stAbility = stAbility;
            continue;
        }
        pstNode = static_cast<ALARM_ABILITY_NODE_S *>(
            BP_MEM_CallocEx(pstCtx->u32ModId, 1, sizeof(ALARM_ABILITY_NODE_S), __FILE__, __LINE__));
        // Only this entry is lost: the walk goes on and the answer still reports success.
        if (pstNode == nullptr) {
            ALARM_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc alarm ability node");
            continue;
        }
        pstNode->stAbility = stAbility;
        pstNode->pstNext = pstCtx->pstAbility;
        pstCtx->pstAbility = pstNode;
    }
    (void)SendRsp(*pstCtx, pstObj, BP_OK, stFail);
    return BP_OK;
}

/* ---- Maintenance ---------------------------------------------------------- */

void ALARM_MtAbility(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    // Fetched on its own because the maintenance call brings no module argument. Without a context
    // only the heading is printed.
    ALARM_CTX_S *pstCtx = ALARM_Ctx();
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s", "AlarmType", "SrcType", "u32ModuleID");
    for (const ALARM_ABILITY_NODE_S *p = pstCtx != nullptr ? pstCtx->pstAbility : nullptr; p != nullptr;
         p = p->pstNext)
        BP_MtPrint(hMod, "\r\n %-12u%-12u%-12u", p->stAbility.u16AlarmType, p->stAbility.u16Kind,
                   p->stAbility.u32ModId);
}

void ALARM_MtGuardPlan(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    ALARM_CTX_S *pstCtx = ALARM_Ctx();
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s", "DevType", "chanelId", "ResType", "AlarmType");
    if (pstCtx == nullptr)
        return;
    const CORE_GUARD_NODE_S *pstHead = &pstCtx->stGuardHead;
    // Stops at the head and not at nullptr, because the list is a ring. The node's u16GuardType is
    // printed as the alarm type, in line with ALARM_CtxDestroy, which passes it where the delete
    // call takes one.
    for (const CORE_GUARD_NODE_S *p = pstHead->pstNext; p != pstHead; p = p->pstNext)
        BP_MtPrint(hMod, "\r\n %-12u%-12u%-12u%-12u", p->stResCode.u8DevType, p->stResCode.u8MappingChlIndex,
                   p->stResCode.u8ResType, p->u16GuardType);
}

void ALARM_MtInfo(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    ALARM_CTX_S *pstCtx = ALARM_Ctx();
    BP_MtPrint(hMod, "\r\n %-12s%-12s%-12s%-12s%-12s", "DevType", "chanelId", "ResType", "AlarmType", "Msg SeqNum");
    if (pstCtx == nullptr)
        return;
    // Held while the whole list is printed, so no node is freed under the loop; reports that need
    // the active list wait until the printing is done.
    std::lock_guard<std::mutex> lk(pstCtx->mtxActive);
    for (const ALARM_ACT_NODE_S *p = pstCtx->pstActive; p != nullptr; p = p->pstNext) {
        const ALARM_EVENT_S &e = p->stEvent;
        BP_MtPrint(hMod, "\r\n %-12u%-12u%-12u%-12u%-12u", e.stResCode.u8DevType, e.stResCode.u8MappingChlIndex,
                   e.stResCode.u8ResType, e.u16AlarmType, e.u32Serial);
    }
}

/* ---- Exported ------------------------------------------------------------- */

uint32_t ALARM_GetAlarmInfoList(uint32_t *pu32Count, ALARM_EVENT_S **ppstList)
{
    if (pu32Count == nullptr || ppstList == nullptr)
        return BP_E_PARAM;
    *pu32Count = 0;
    *ppstList = nullptr;
    // The outputs are already zeroed at this point, so this and the later early returns leave a
    // valid empty list.
    ALARM_CTX_S *pstCtx = ALARM_Ctx();
    if (pstCtx == nullptr)
        return BP_OK;
    // Covers the count, the allocation and the copy, so the array has exactly one place for each
    // node.
    std::lock_guard<std::mutex> lk(pstCtx->mtxActive);
    uint32_t u32Num = 0;
    for (const ALARM_ACT_NODE_S *p = pstCtx->pstActive; p != nullptr; p = p->pstNext)
        u32Num++;
    if (u32Num == 0)
        return BP_OK;
    auto *pstList = static_cast<ALARM_EVENT_S *>(
        BP_MEM_CallocEx(pstCtx->u32ModId, u32Num, sizeof(ALARM_EVENT_S), "alarm_func_pub.c", __LINE__));
    if (pstList == nullptr) {
        ALARM_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No memory");
        return BP_E_NOMEM;
    }
    uint32_t i = 0;
    // A plain copy of the structure is enough: ListCopy removed the attachment pointer when the
    // node was filled, so the caller has only the array itself to free.
    for (const ALARM_ACT_NODE_S *p = pstCtx->pstActive; p != nullptr; p = p->pstNext)
        pstList[i++] = p->stEvent;
    *pu32Count = u32Num;
    *ppstList = pstList;
    return BP_OK;
}
