/*
 * The once-a-second walk of the schedule lists and the messages it sends.
 */
#include <cstring>
#include <ctime>

#include "platform/bp/bp_time.h"
#include "platform/cfg/cfg_writes.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_vcap.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_res.h"
#include "src/plan/plan_internal.h"
#include "src/stor/stor_cfg.h"
#include "src/vmp_msg/vmp_msg_alarm_link.h"
#include "src/vmp_msg/vmp_msg_chl_detect.h"
#include "src/vmp_msg/vmp_msg_record.h"
#include "src/vmp_msg/vmp_msg_snap_vod.h"

// Works out on each tick which section of the day every schedule is in and tells the module
// concerned when that changes. PLAN_TimerProc passes the clock to PLAN_TickAt, which picks the day
// row and walks the lists of the plan types in use. WalkPlanList compares the outcome with the
// state kept in the node and reports a difference through SendPlanInfo. The node id travels with
// the request, so PLAN_RecvRspMsg can find the node of a failed answer and clear its state. Both
// work under the list's write lock, and neither does anything until the lists exist.
std::atomic<PLAN_MOD_S *> g_pstPlanMod{nullptr};

namespace {

/* Section-type value the walk starts every node with. */
constexpr uint32_t kNoSection = 255;
// Row of the section table used on a holiday, behind the seven weekday rows 0 to 6.
constexpr uint32_t kHolidayRow = 7;

// Number put into the next request; SendObj moves it on after a successful send, so a failed one
// leaves its number to be used again.
std::atomic<uint32_t> g_u32MsgSeq{0};
std::atomic<uint32_t> g_u32Ticks{0};

/* plan_IsPlanTypeOn: whether the kind is evaluated on this board. */
bool IsPlanTypeOn(uint32_t u32Type)
{
    // A failed ability query counts as "not supported". PLAN_TYPE_GA asks for exactly 1, while the
    // detection kinds accept any value but 0.
    uint32_t u32Val = 0;
    switch (u32Type) {
    case PLAN_TYPE_SNAP:
        return DRV_DevSupportSnap() == 1;
    case PLAN_TYPE_GA:
        return BP_Ability_Get(3, &u32Val) == BP_OK && u32Val == 1;
    case PLAN_TYPE_AUDIO_DETECT:
        return BP_Ability_Get(13, &u32Val) == BP_OK && u32Val != 0;
    case PLAN_TYPE_LINE_DETECT:
        return BP_Ability_Get(12, &u32Val) == BP_OK && u32Val != 0;
    case PLAN_TYPE_FACE_DETECT:
        return BP_Ability_Get(10, &u32Val) == BP_OK && u32Val != 0;
    case PLAN_TYPE_INTRUSION:
        return BP_Ability_Get(11, &u32Val) == BP_OK && u32Val != 0;
    default:
        return true;
    }
}

/* plan_IsInSection: 1 and the section type in *pu32Section when the
 * seconds lie in a section of the day (the lowest-numbered one wins). */
uint32_t IsInSection(const uint32_t *pu32Day, uint32_t u32Type, uint32_t u32Sec, uint32_t *pu32Section)
{
    // This type has its own layout: words 0 and 1 bound one span and words 3 and 4 another, in
    // seconds, with the section type in the low byte of word 2. The type is written even when the
    // time is outside both.
    if (u32Type == PLAN_TYPE_GA) {
        *pu32Section = pu32Day[2] & 0xFFu;
        return ((u32Sec >= pu32Day[0] && u32Sec < pu32Day[1]) || (u32Sec >= pu32Day[3] && u32Sec < pu32Day[4])) ? 1 : 0;
    }
    for (uint32_t k = 0; k < PLAN_SECTION_NUM; k++) {
        const uint32_t w = pu32Day[k];
        // A word holds the start minute in bits 0..11, the end minute in bits 12..23 and the type
        // above them. Start 480 and end 1020 give 28800 to 61200 seconds. The end is exclusive, so
        // touching sections do not overlap and an all-zero word matches no time.
        const uint32_t u32Start = (w & 0xFFFu) * 60;
        const uint32_t u32End = ((w >> 12) & 0xFFFu) * 60;
        if (u32Sec >= u32Start && u32Sec < u32End) {
            *pu32Section = w >> 24;
            return 1;
        }
    }
    return 0;
}

// Looks up the id of a module by name on behalf of this one, which is why it fails with BP_E_NOMOD
// while this module is not registered.
uint32_t ModId(const char *pszName, uint32_t *pu32Id)
{
    const PLAN_MOD_S *pstMod = g_pstPlanMod.load(std::memory_order_acquire);
    if (pstMod == nullptr)
        return BP_E_NOMOD;
    return BP_GetModuleID(pstMod->stMod.hModHandle, pszName, pu32Id);
}

/* Heads, sends and frees a built request; the counter moves on once the
 * platform took it. The node id rides in the sender-handle word. */
uint32_t SendObj(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd, uint32_t u32DstId, uint32_t u32NodeId)
{
    const PLAN_MOD_S *pstMod = g_pstPlanMod.load(std::memory_order_acquire);
    uint32_t u32Ret = BP_E_NOMOD;
    if (pstMod != nullptr) {
        VMP_SetReqMsgHead(u16Cmd, g_u32MsgSeq.load(std::memory_order_relaxed), pstMod->stMod.u32ModId, u32DstId,
                          u32NodeId, pstObj);
        u32Ret = BP_SendAsyncMsg(pstMod->stMod.hModHandle, u32DstId, pstObj->pstReqMsg);
        if (u32Ret == BP_OK)
            g_u32MsgSeq.fetch_add(1, std::memory_order_relaxed);
    }
    // The request is freed on success and on failure alike, so callers neither reuse nor free it.
    // Clearing the pointer leaves no reference to it in the object.
    BP_FreeMsgData(pstObj->pstReqMsg);
    pstObj->pstReqMsg = nullptr;
    return u32Ret;
}

/* Builds the object's request: false (logged) when that fails. */
template <class T>
bool Encode(T *pstObj)
{
    // Creation failures are handled here, so callers can pass the new object straight in and test
    // one result. The block bodies may be filled only after this returns true.
    if (pstObj == nullptr) {
        PLAN_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed To Create VMP Msg!");
        return false;
    }
    if (VMP_Encode_Req(pstObj) != BP_OK) {
        PLAN_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed To Add VMP MsgIE!");
        BP_FreeMsgData(pstObj->pstReqMsg);
        pstObj->pstReqMsg = nullptr;
        return false;
    }
    return true;
}

// Gives 0 when the module is not registered; SendObj then refuses to send.
uint32_t OwnId()
{
    const PLAN_MOD_S *pstMod = g_pstPlanMod.load(std::memory_order_acquire);
    return pstMod != nullptr ? pstMod->stMod.u32ModId : 0;
}

// Reports a record plan to "stor". The section type goes along because the same plan can move from
// one type to another while it stays on.
void SendStore(const PLAN_NODE_S &stNode, uint32_t u32Section, uint32_t u32On)
{
    uint32_t u32Dst = 0;
    if (ModId("stor", &u32Dst) != BP_OK) {
        PLAN_LOG(BP_LOG_ERROR, BP_E_NOMOD, "Failed To Get Dst Module ID!");
        return;
    }
    VMP_OBJ_PTR<VMP_PLAN_REPORT_STORE_INNER_MSG_S> pstObj(VMP_CreatePlanReportStoreInnerMsg(OwnId(), nullptr, nullptr));
    if (!Encode(pstObj.get()))
        return;
    *pstObj->stResCode.Body() = stNode.stPlan.stResCode;
    *pstObj->stCtrl.Body() = VMP_RECORD_CTRL_S{static_cast<uint16_t>(u32Section), static_cast<uint16_t>(u32On)};
    if (SendObj(pstObj.get(), VMP_MSG_PLAN_REPORT_STORE_INNER, u32Dst, stNode.u32Id) != BP_OK)
        PLAN_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed To Send VMP Msg!");
}

/* __PLAN_SendGrabPlan: 11018 to "snap" or "ga". */
uint32_t SendGrabPlan(const PLAN_NODE_S &stNode, const char *pszDst, uint32_t u32Section, uint32_t u32On)
{
    uint32_t u32Dst = 0;
    if (ModId(pszDst, &u32Dst) != BP_OK) {
        PLAN_LOG(BP_LOG_ERROR, BP_E_NOMOD, "Failed To Get Dst Module ID!");
        return BP_E_NOMOD;
    }
    VMP_OBJ_PTR<VMP_PIC_GRAB_REPORT_INNER_MSG_S> pstObj(VMP_CreatePicGrabReportInnerMsg(OwnId(), nullptr, nullptr));
    if (!Encode(pstObj.get()))
        return BP_E_FAILED;
    *pstObj->stResCode.Body() = stNode.stPlan.stResCode;
    *pstObj->stGrabCtrl.Body() = VMP_GRAB_CTRL_S{static_cast<uint16_t>(u32Section), static_cast<uint16_t>(u32On)};
    return SendObj(pstObj.get(), VMP_MSG_PIC_GRAB_REPORT_INNER, u32Dst, stNode.u32Id);
}

void SendGuard(const PLAN_NODE_S &stNode, uint32_t u32Type, uint32_t u32On)
{
    // E-mail plans are served by "net" and switch outputs by "conf"; the other types that reach
    // this go to "alarm". The guard message carries the plan type and on or off, but no section
    // type.
    const char *pszDst = u32Type == PLAN_TYPE_EMAIL ? "net" : u32Type == PLAN_TYPE_SWITCH_OUT ? "conf" : "alarm";
    uint32_t u32Dst = 0;
    if (ModId(pszDst, &u32Dst) != BP_OK) {
        PLAN_LOG(BP_LOG_ERROR, BP_E_NOMOD, "Failed To Get Dst Module ID!");
        return;
    }
    VMP_OBJ_PTR<VMP_ALARM_GUARD_MSG_S> pstObj(VMP_CreateAlarmGuardMsg(OwnId(), nullptr, nullptr));
    if (!Encode(pstObj.get()))
        return;
    *pstObj->stGuardPlan.Body() =
        VMP_GUARD_PLAN_S{stNode.stPlan.stResCode, static_cast<uint16_t>(u32Type), static_cast<uint16_t>(u32On & 0xFFu)};
    if (SendObj(pstObj.get(), VMP_MSG_ALARM_GUARD_PLAN_INNER, u32Dst, stNode.u32Id) != BP_OK)
        PLAN_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed To Send VMP Msg!");
}

// Extra message to "media" that SendPlanInfo adds when a video loss plan is on. It always carries
// the value 1; an "off" goes out through SendGuard alone.
void SendVideoLossOn(const PLAN_NODE_S &stNode)
{
    uint32_t u32Dst = 0;
    const uint32_t u32Ret = ModId("media", &u32Dst);
    if (u32Ret != BP_OK) {
        PLAN_LOG(BP_LOG_ERROR, u32Ret, "get moduleId Failed.err is %d", static_cast<int>(u32Ret));
        PLAN_LOG(BP_LOG_ERROR, u32Ret, "Failed to send videolost alarm.");
        return;
    }
    VMP_OBJ_PTR<VMP_VIDEOLOSS_ALARM_ENABLE_INNER_MSG_S> pstObj(
        VMP_CreateVideolossAlarmEnableInnerMsg(OwnId(), nullptr, nullptr));
    if (!Encode(pstObj.get())) {
        PLAN_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to send videolost alarm.");
        return;
    }
    *pstObj->stResCode.Body() = stNode.stPlan.stResCode;
    pstObj->stEnabled.Body()->u32Value = 1;
    const uint32_t u32Send = SendObj(pstObj.get(), VMP_MSG_VIDEOLOSS_ALARM_ENABLE_INNER, u32Dst, stNode.u32Id);
    if (u32Send != BP_OK) {
        PLAN_LOG(BP_LOG_ERROR, u32Send, "[err:%lu]Failed to send async msg.", static_cast<unsigned long>(u32Send));
        PLAN_LOG(BP_LOG_ERROR, u32Send, "Failed to send videolost alarm.");
    }
}

/* Tells the module that serves the plan's type that a section starts (u32On 1) or ends. */
void SendPlanInfo(const PLAN_NODE_S &stNode, uint32_t u32Section, uint32_t u32On)
{
    const uint32_t u32Type = stNode.stPlan.u32PlanType;
    switch (u32Type) {
    case PLAN_TYPE_RECORD:
    case PLAN_TYPE_RECORD_EXT:
        SendStore(stNode, u32Section, u32On);
        break;
    case PLAN_TYPE_SNAP:
        if (SendGrabPlan(stNode, "snap", u32Section, u32On) != BP_OK)
            PLAN_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed To __PLAN_SendPlanInfo2Snap!");
        break;
    case PLAN_TYPE_GA: {
        const uint32_t u32Ret = SendGrabPlan(stNode, "ga", u32Section, u32On);
        if (u32Ret != BP_OK)
            PLAN_LOG(BP_LOG_ERROR, u32Ret, "Failed To __PLAN_SendGrabPlan(%u)!", u32Ret);
        break;
    }
    default:
        SendGuard(stNode, u32Type, u32On);
        break;
    }
    // Comes on top of the guard message already sent by the default case above.
    if (u32Type == PLAN_TYPE_VIDEO_LOSS && u32On == 1)
        SendVideoLossOn(stNode);
}

/* The pre-record lead of a record plan: 0 and the seconds, or the store's
 * code. A channel without storage record has no lead. The node keeps the
 * value until the store has been written to. */
uint32_t PreRecordLead(PLAN_NODE_S &stNode, uint32_t *pu32Lead)
{
    // Taken before the store is read. If a write lands in between, the node keeps the older count
    // and the next call reads again; a count taken afterwards could mark an old value as current.
    const uint64_t u64Writes = Cfg_WriteCount();
    if (stNode.bLead && stNode.u64LeadWrites == u64Writes) {
        *pu32Lead = stNode.u32Lead;
        return BP_OK;
    }
    CFG_STOR_PARAM_S stStor{};
    stStor.stResCode = stNode.stPlan.stResCode;
    const uint32_t u32Ret = Cfg_Get(CFG_STOR_PARAM_CMD, &stStor);
    // A missing record is a normal answer and is kept as a lead of 0. Other errors drop the kept
    // value, so the next tick asks the store again.
    if (u32Ret != BP_OK && u32Ret != CFG_E_NOREC) {
        stNode.bLead = false;
        PLAN_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get failed. enCmd=%lu", static_cast<unsigned long>(CFG_STOR_PARAM_CMD));
        return u32Ret;
    }
    *pu32Lead = u32Ret == CFG_E_NOREC ? 0u : stStor.u16AlmBefTime;
    stNode.bLead = true;
    stNode.u32Lead = *pu32Lead;
    stNode.u64LeadWrites = u64Writes;
    return BP_OK;
}

/* plan_WalkPlanList, under the list's write lock. Every node starts from
 * the "no section" value, so what one node reports never depends on the
 * node before it. */
void WalkPlanList(PLAN_LIST_S &stList, uint32_t u32Day, uint32_t u32Sec)
{
    // Held in write mode because the walk changes the nodes' state. It stays held while messages
    // go out, so list changes and PLAN_RecvRspMsg wait for the walk to end.
    std::unique_lock lk(stList.mtx);
    for (PLAN_NODE_S *p = stList.stHead.pstNext; p != &stList.stHead; p = p->pstNext) {
        uint32_t u32Section = kNoSection;
        if (p->stPlan.u32Enable != 1) {
            // A disabled plan that was on gets one "off"; with the state then 0, later ticks pass
            // over it in silence.
            if (p->u32State != 0) {
                SendPlanInfo(*p, u32Section, 0);
                p->u32State = 0;
            }
            continue;
        }
        const uint32_t u32Type = p->stPlan.u32PlanType;
        uint32_t au32Day[PLAN_SECTION_NUM];
        memcpy(au32Day, &p->stPlan.au32Section[u32Day][0], sizeof(au32Day));
        const uint32_t *pu32Day = au32Day;
        uint32_t r = IsInSection(pu32Day, u32Type, u32Sec, &u32Section);
        if (r == 0 && (u32Type == PLAN_TYPE_RECORD || u32Type == PLAN_TYPE_RECORD_EXT)) {
            uint32_t u32Lead = 0;
            // Without a known lead the node is left as it is: no report goes out and its state
            // stays for the next tick.
            if (PreRecordLead(*p, &u32Lead) != BP_OK)
                continue;
            if (u32Lead != 0) {
                // Looks ahead by the lead, so recording starts early. With a section from 28800
                // and a lead of 30, second 28770 already tests as 28800 and gives "on". Inside a
                // section this is not reached, so the end does not move.
                r = IsInSection(pu32Day, u32Type, u32Sec + u32Lead, &u32Section);
                PLAN_LOG(BP_LOG_DETAIL, 0, "Time is %u, Alarm before time is %u", u32Sec, u32Lead);
            }
        }
        // On or off has changed. At the end of a section r is 0 and u32Section is still
        // kNoSection, so the "off" carries 255 and the next tick finds nothing new.
        if (r != p->u32State) {
            SendPlanInfo(*p, u32Section, r);
            p->u32State = r;
            p->u32LastSection = u32Section;
        } else if (u32Section != p->u32LastSection) {
            // Same state but another section type, as when two sections touch: the report is
            // repeated with the new type. A new node, created with 0 and 0, also comes here on its
            // first tick outside a section and reports "off" once with 255.
            SendPlanInfo(*p, u32Section, p->u32State);
            p->u32LastSection = u32Section;
        }
    }
}

} // namespace

// Takes the time as an argument, so the result depends on the given second and not on when the
// call is made.
void PLAN_TickAt(int64_t s64Utc)
{
    PLAN_LIST_S *pastLists = g_pastPlanLists.load(std::memory_order_acquire);
    if (pastLists == nullptr)
        return;
    struct tm stTm = {};
    const uint32_t u32Sec = BP_GetRelativeSecondsAt(s64Utc, &stTm);
    const uint32_t u32Year = static_cast<uint32_t>(stTm.tm_year + 1900);
    // tm_wday counts from Sunday = 0: Sunday gives (0 + 6) % 7 = 6 and Monday gives 7 % 7 = 0.
    uint32_t u32Day = static_cast<uint32_t>((stTm.tm_wday + 6) % 7); /* Monday 0 .. Sunday 6 */
    // tm_mon already counts from 0, as the holiday map does, so just the year needs an offset.
    if (PLAN_IsHoliday(u32Year, static_cast<uint32_t>(stTm.tm_mon), static_cast<uint32_t>(stTm.tm_mday)))
        u32Day = kHolidayRow;
    for (uint32_t t = 0; t < PLAN_TYPE_NUM; t++)
        if (IsPlanTypeOn(t))
            WalkPlanList(pastLists[t], t == PLAN_TYPE_GA ? 0 : u32Day, u32Sec);
}

void PLAN_TimerProc(uint32_t, void *)
{
    PLAN_TickAt(SYS_ClockRealTimeSec());
    // Counted after the walk, with release order to match the acquire in PLAN_TickCount: whoever
    // sees the new count also sees what that walk did.
    g_u32Ticks.fetch_add(1, std::memory_order_release);
}

uint32_t PLAN_TickCount() { return g_u32Ticks.load(std::memory_order_acquire); }

void PLAN_RecvRspMsg(const BP_MSG_HEAD_S *pstMsg)
{
    // Successful answers need no action, since the walk has already noted the state it sent.
    if (pstMsg->u8Type != BP_MSG_TYPE_RSP_FAIL)
        return;
    const uint32_t u32Id = pstMsg->u32SrcModHandle;
    // The low 4 bits of a node id are its plan type, which leads straight to one list. The type is
    // checked against PLAN_TYPE_NUM below because 4 bits can hold values beyond the last list.
    const uint32_t u32Type = u32Id & 0xFu;
    PLAN_LIST_S *pastLists = g_pastPlanLists.load(std::memory_order_acquire);
    if (pastLists == nullptr || u32Id == 0 || u32Type >= PLAN_TYPE_NUM)
        return;
    /* A refused "on" is sent again at the next tick; an id whose node is
     * gone is ignored. */
    PLAN_LIST_S &stList = pastLists[u32Type];
    std::unique_lock lk(stList.mtx);
    for (PLAN_NODE_S *p = stList.stHead.pstNext; p != &stList.stHead; p = p->pstNext)
        if (p->u32Id == u32Id) {
            // With the state back at 0, a plan still inside its section differs again at the next
            // walk, and that sends the "on" once more.
            p->u32State = 0;
            return;
        }
}
