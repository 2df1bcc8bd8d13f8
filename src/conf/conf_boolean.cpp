/*
 * The switch table and its outputs' state machine (see conf_boolean.h),
 * with the requests that switch outputs (1004), read their state (1005),
 * follow the alarm-output schedule (11001) and take a camera's ports
 * (10107).
 */
#include "src/conf/conf_boolean.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/drv/drv_alarm.h"
#include "src/conf/conf_handlers.h"
#include "src/conf/conf_proxy.h"
#include "src/conf/conf_motion.h"
#include "src/conf/conf_tamper.h"
#include "src/plan/plan.h"
#include "src/rm/rm_func.h"
#include "src/frame/core_proc.h"
#include "src/linkage/linkage.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

// An offline camera keeps its port blocks and can still be reached through EntryOf; an absent one
// has had them freed by FreeEntryPorts. Listings by ForEachUsable take neither.
enum : uint16_t { kStateOffline = 0, kStateUsable = 1, kStateAbsent = 2 };

struct TimerCtx;

// State of one output. SwitchOn, __Conf_Boolean_ActAlarmOutClosed and
// Conf_Boolean_CloseAlarmOutput move Status, OperType, TimerHandle and u32OpenCount together, so a
// change to one of them has to be checked against the other two functions.
struct CONF_SWITCH_OUT_CB_S {
    uint16_t Status = 0;   /* 0 closed, 1 open */
    // Goes back to CONF_OPER_NONE on close. While it reads CONF_OPER_MANUAL, timed and alarm
    // requests neither switch the output nor arm its timer.
    uint16_t OperType = 0; /* CONF_OPER_TYPE_E that opened it */
    // 0 when no close timer is registered, which includes the moment after a one-shot timer has
    // fired.
    uint32_t TimerHandle = 0;
    uint32_t u32OpenCount = 0; /* lasting alarms holding it open */
    CONF_SWITCH_OUT_BODY_S stBody{};
    uint32_t u32PlanFlag = 1; /* the schedule lets linkage open it */
    // Owned through a raw pointer: copying or dropping this struct does not free it. CancelTimer
    // has to run before the block is cleared, reassigned or overwritten, or the context leaks and
    // its timer stays registered.
    TimerCtx *pstTimerCtx = nullptr;
};

// One device's ports. Port number n sits at index n - 1 in either vector, since port numbers in
// resource codes start at 1.
struct CONF_BOOLEAN_CFG_S {
    std::vector<CONF_SWITCH_IN_CB_S> vecIn;
    std::vector<CONF_SWITCH_OUT_CB_S> vecOut;
    uint16_t u16State = kStateAbsent;
};

/* What a close timer closes. */
struct TimerCtx {
    // A copy of the code rather than a pointer to the output block, so the callback looks the
    // output up again in the table and is not tied to a block that a resize may have moved.
    VMP_RES_CODE_S stResCode;
    // Passed on as the opener field of the close action, which for a camera output goes out in the
    // message.
    uint16_t u16Oper;
};

// EntryOf, OutOf and InOf hand out pointers into these vectors. Such a pointer is good only until
// the table or the port vector is resized, so it should not be kept across requests.
std::vector<CONF_BOOLEAN_CFG_S> gpstBooleanCfg; /* entry 0 the recorder, k the camera of mapping index k */

/* The entry of a code, or nullptr ("Invalid resource code"). */
CONF_BOOLEAN_CFG_S *EntryOf(const VMP_RES_CODE_S &st)
{
    // Device type 16 is the recorder and its mapping index is not looked at. The empty test covers
    // calls made before Conf_Boolean_Init has sized the table.
    if (st.u8DevType == 16 && !gpstBooleanCfg.empty())
        return &gpstBooleanCfg[0];
    // Device type 17 is a camera. Index 0 is refused because that entry belongs to the recorder.
    // The entry's u16State is not tested, so ports of an offline camera are still found.
    if (st.u8DevType == 17 && st.u8MappingChlIndex >= 1 && st.u8MappingChlIndex < gpstBooleanCfg.size())
        return &gpstBooleanCfg[st.u8MappingChlIndex];
    CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid resource code[%d %d %d %d]", st.u8DevType, st.u8ResType,
             st.u8MappingChlIndex, st.u8ChlID);
    return nullptr;
}

// Finds the block of an output code (resource type 8), or returns nullptr. A wrong resource type
// returns without a log line here, while a bad device or port number is logged.
CONF_SWITCH_OUT_CB_S *OutOf(const VMP_RES_CODE_S &st)
{
    CONF_BOOLEAN_CFG_S *pstE = st.u8ResType == 8 ? EntryOf(st) : nullptr;
    if (pstE == nullptr)
        return nullptr;
    // With 4 outputs, numbers 1 to 4 pass and map to indexes 0 to 3; 0 and 5 are refused. Without
    // the test for 0, the subtraction below would wrap round to a huge index.
    if (st.u8ChlID == 0 || st.u8ChlID > pstE->vecOut.size()) {
        const int s32Index = static_cast<int>(pstE - gpstBooleanCfg.data());
        const int s32Num = static_cast<int>(pstE->vecOut.size());
        if (st.u8DevType == 16)
            CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "GetOutBoolean(Loc): u16Channel(%d) gpstBooleanCfg[u16Index(%d)].u16OutNum(%d)",
                     st.u8ChlID, s32Index, s32Num);
        else
            CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "GetOutBoolean(IPC): u16Channel(%d) gpstBooleanCfg[u16Index(%d)].u16OutNum(%d)",
                     st.u8ChlID, s32Index, s32Num);
        return nullptr;
    }
    return &pstE->vecOut[st.u8ChlID - 1u];
}

// The counterpart of OutOf for inputs (resource type 7), with the same 1-based numbering and the
// same nullptr result for a bad code.
CONF_SWITCH_IN_CB_S *InOf(const VMP_RES_CODE_S &st)
{
    CONF_BOOLEAN_CFG_S *pstE = st.u8ResType == 7 ? EntryOf(st) : nullptr;
    if (pstE == nullptr)
        return nullptr;
    if (st.u8ChlID == 0 || st.u8ChlID > pstE->vecIn.size()) {
        const int s32Index = static_cast<int>(pstE - gpstBooleanCfg.data());
        const int s32Num = static_cast<int>(pstE->vecIn.size());
        if (st.u8DevType == 16)
            CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "GetInBoolean(Loc): u16Channel(%d) >= gpstBooleanCfg[u16Index(%d)].u16InNum(%d)",
                     st.u8ChlID, s32Index, s32Num);
        else
            CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "GetInBoolean(IPC): u16Channel(%d) >= gpstBooleanCfg[u16Index(%d)].u16InNum(%d)",
                     st.u8ChlID, s32Index, s32Num);
        return nullptr;
    }
    return &pstE->vecIn[st.u8ChlID - 1u];
}

/* Every input (u8ResType 7) or output (8) of the usable entries, the
 * recorder's first, then by mapping index, by number: fn(code, block). */
template <class Fn>
void ForEachUsable(uint8_t u8ResType, Fn fn)
{
    for (size_t k = 0; k < gpstBooleanCfg.size(); k++) {
        CONF_BOOLEAN_CFG_S &stE = gpstBooleanCfg[k];
        if (stE.u16State != kStateUsable)
            continue;
        // An absent camera has been skipped by now, and a usable one without ports gives 0, so fn
        // is simply not called for it.
        const size_t ulNum = u8ResType == 7 ? stE.vecIn.size() : stE.vecOut.size();
        for (size_t n = 0; n < ulNum; n++) {
            // Rebuilds the code from the position in the table: entry 3, index 0 becomes device
            // type 17, mapping index 3, port number 1, while entry 0 becomes device type 16.
            // EntryOf undoes the same mapping.
            const VMP_RES_CODE_S stCode{static_cast<uint8_t>(k == 0 ? 16 : 17), 0, static_cast<uint8_t>(k), 0,
                                        u8ResType, 0, 0, static_cast<uint8_t>(n + 1)};
            // Chosen at compile time from the callback's parameter type, because a callback for
            // outputs would not compile against an input block. The run-time test inside then
            // drops a u8ResType that does not fit the callback.
            if constexpr (std::is_invocable_v<Fn, const VMP_RES_CODE_S &, CONF_SWITCH_OUT_CB_S &>) {
                if (u8ResType == 8)
                    fn(stCode, stE.vecOut[n]);
            } else {
                if (u8ResType == 7)
                    fn(stCode, stE.vecIn[n]);
            }
        }
    }
}

// Unregisters the close timer, if one is pending, and frees its context. It may be called with no
// timer: handle 0 skips the unregister and deleting a null pointer does nothing. Status, OperType
// and the open count are left to the caller.
void CancelTimer(CONF_SWITCH_OUT_CB_S &stOut)
{
    if (stOut.TimerHandle != 0)
        (void)BP_TMR_Unregist(gpstConfMod->stMod.hModHandle, stOut.TimerHandle);
    delete stOut.pstTimerCtx;
    stOut.pstTimerCtx = nullptr;
    stOut.TimerHandle = 0;
}

// The driver counts outputs from 0, so output 1 becomes driver channel 0. u8ChlID must be at least
// 1, which both callers have established through OutOf.
uint32_t SetRelay(uint8_t u8ChlID, uint8_t u8Open)
{
    DRV_ALARM_OUT_STATUS_S st{static_cast<uint32_t>(u8ChlID - 1u), u8Open, {}};
    const uint32_t u32Ret = DRV_PerpCtl(DRV_ALARM_SET_OUT_STATUS, &st, sizeof(st));
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_ALARM_SET_OUT_STATUS, DrvErr=%u", u32Ret);
    return u32Ret;
}

/* 1004 to "oag_ctrl" for one camera output (answer not awaited). */
uint32_t __Conf_Boolean_VmpMsgToIPC(const VMP_ALARM_OUT_ACTION_S &stAction, const VMP_RES_CODE_S &stCode)
{
    VMP_OBJ_PTR<VMP_MANUALLY_ACTION_OUTPUT_MSG_S> pstObj(
        VMP_CreateManuallyActionOutputMsg(gpstConfMod->stMod.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr)
        return BP_E_NOMEM;
    // The counts are set before the encode and the elements are filled in after it, an order kept
    // by the other messages built here. An empty user log is what marks the request as coming from
    // a module and not from a user.
    pstObj->stUserLog.SetCount(0);
    pstObj->stOutputs.SetCount(1);
    uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != 0) {
        if (pstObj->pstReqMsg != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        return u32Ret;
    }
    *pstObj->stAction.Body() = stAction;
    *pstObj->stOutputs.At(0) = stCode;
    return CONF_SendInner("oag_ctrl", VMP_MSG_MANUALLY_ACTION_OUTPUT, pstObj.get(), true);
}

void __Conf_Boolean_OnTimerCloseAlarmOutput(uint32_t, void *pvArg)
{
    // Runs when the one-shot timer of an output expires and closes that output through the same
    // path as a request.
    auto *pstCtx = static_cast<TimerCtx *>(pvArg);
    CONF_SWITCH_OUT_CB_S *pstOut = OutOf(pstCtx->stResCode);
    // Comparing the context pointer ties the expiry to the timer the output holds now, so a block
    // that was re-armed or recreated in the meantime is not closed by an older timer.
    if (pstOut == nullptr || pstOut->pstTimerCtx != pstCtx)
        return; /* cancelled with its output */
    // Cleared before the close so that CancelTimer, called from there, frees the context without
    // unregistering a timer that has already fired.
    pstOut->TimerHandle = 0; /* spent */
    const VMP_ALARM_OUT_ACTION_S stAction{0, static_cast<uint8_t>(pstCtx->u16Oper), {}};
    (void)Conf_Boolean_CloseAlarmOutput(&pstCtx->stResCode, &stAction);
}

/* Arms the close timer of an output (DurationSec), unless a manual open
 * holds it. */
uint32_t __Conf_Boolean_ActAlarmOutClosed(const VMP_RES_CODE_S &stCode, CONF_SWITCH_OUT_CB_S &stOut, uint16_t u16Oper)
{
    // Only a manual request, or a caller passing the output's own OperType as
    // CONF_ProcSwitchOutPlan does, gets past a manual open. The return is BP_OK because being
    // overruled is not an error for the linkage that asked.
    if (stOut.OperType == CONF_OPER_MANUAL && u16Oper != CONF_OPER_MANUAL) {
        CONF_LOG(BP_LOG_DETAIL, 0, "[%d %d %d] is opened by manual, oper is ignored[%d]", stCode.u8DevType,
                 stCode.u8MappingChlIndex, stCode.u8ChlID, u16Oper);
        return BP_OK;
    }
    // Drops an earlier timer first, so an output has at most one pending close and a repeated
    // trigger starts the delay again from the beginning.
    CancelTimer(stOut);
    auto *pstCtx = new TimerCtx{stCode, u16Oper};
    /* A delay of 0 closes at the next tick (the platform takes no 0 ms
     * timer, and the output must not stay open). */
    const uint32_t u32Ms = stOut.stBody.DurationSec != 0 ? stOut.stBody.DurationSec * 1000u : 1u;
    // DurationSec 5 gives 5000 ms, and 0 gives 1 ms. The timer is a one-shot, so each arming leads
    // to one expiry at most.
    BP_TMR_S stTmr{BP_TMR_ONESHOT, u32Ms, __Conf_Boolean_OnTimerCloseAlarmOutput, pstCtx, 0};
    const uint32_t u32Ret = BP_TMR_RegTimerProc(gpstConfMod->stMod.hModHandle, &stTmr);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to register timer, err=%d", static_cast<int>(u32Ret));
        // The output does not own the context until registration has succeeded, so it has to be
        // freed here. CancelTimer above has already left the block without a timer.
        delete pstCtx;
        return u32Ret;
    }
    stOut.pstTimerCtx = pstCtx;
    stOut.TimerHandle = stTmr.u32TimerId;
    // Once the close is scheduled no lasting alarm is counted any more. An alarm that starts
    // before the expiry counts from 1 again, and SwitchOn then cancels the timer.
    stOut.u32OpenCount = 0;
    return BP_OK;
}

/* Switches an output on: the relay or the camera. 0 or the failure. */
uint32_t SwitchOn(const VMP_RES_CODE_S &stCode, CONF_SWITCH_OUT_CB_S &stOut, uint16_t u16Oper,
                  const VMP_ALARM_OUT_ACTION_S *pstAction)
{
    if (stCode.u8DevType == 16) {
        (void)SetRelay(stCode.u8ChlID, 1); /* a driver error does not stop the state change */
    } else {
        // A request's own action is forwarded unchanged. Callers inside the recorder may pass
        // nullptr, and then an open action (state 1) is built from u16Oper.
        const VMP_ALARM_OUT_ACTION_S stAction =
            pstAction != nullptr ? *pstAction : VMP_ALARM_OUT_ACTION_S{1, static_cast<uint8_t>(u16Oper), {}};
        const uint32_t u32Ret = __Conf_Boolean_VmpMsgToIPC(stAction, stCode);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to send vmp msg to ipc[%u %u %u], err=%u", stCode.u8DevType,
                     stCode.u8MappingChlIndex, stCode.u8ChlID, u32Ret);
            // The block is untouched at this point, so after a failed send the table still shows
            // the camera output as it was, with any earlier close timer running.
            return u32Ret;
        }
    }
    stOut.Status = 1;
    // An open replaces any pending close. Without this, the timer of an earlier trigger would shut
    // an output that has just been opened by hand or by a lasting alarm.
    CancelTimer(stOut);
    stOut.OperType = u16Oper;
    return BP_OK;
}

// Cancels the timers before clearing the vectors, since clearing alone would lose the raw context
// pointers. The entry's u16State is left to the caller.
void FreeEntryPorts(CONF_BOOLEAN_CFG_S &stE)
{
    for (CONF_SWITCH_OUT_CB_S &stOut : stE.vecOut)
        CancelTimer(stOut);
    stE.vecOut.clear();
    stE.vecIn.clear();
}

} // namespace

// Removes the stored record and the linkage rule of inputs 1 to u32InNum. The device part of the
// key comes from the caller's code; resource type and port number are filled in here. The blocks
// in the table are not touched.
uint32_t CONF_SwitchInLinkage_Del(const VMP_RES_CODE_S *pstResCode, uint32_t u32InNum)
{
    uint32_t u32Result = 0;
    for (uint32_t n = 1; n <= u32InNum; n++) {
        CFG_SWITCH_IN_S stRec{*pstResCode, {}};
        stRec.stResCode.u8ResType = 7;
        stRec.stResCode.u8ChlID = static_cast<uint8_t>(n);
        uint32_t u32Ret = Cfg_Del(CFG_SWITCH_IN_CMD, &stRec);
        if (u32Ret != 0 && u32Ret != CFG_E_NOREC) { /* an input never set has nothing to remove */
            CONF_LOG(BP_LOG_ERROR, CONF_E_CFG_SET, "Failed to delete dev switch info, Error:%u", u32Ret);
            // A store failure ends the loop, so the inputs after this one keep their records and
            // rules.
            return CONF_E_CFG_SET;
        }
        u32Ret = LINK_DelActRule(&stRec.stResCode);
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Set failed! Error:%u", u32Ret);
        u32Result = u32Ret == 0 ? 0 : CONF_E_CFG_SET;
    }
    return u32Result;
}

// Builds the table afresh: one entry for the recorder plus one per digital channel, so mapping
// index k can be used directly. Camera entries start absent and without ports; the recorder's
// ports are loaded from their records and programmed into the driver.
uint32_t Conf_Boolean_Init()
{
    // On a repeated call the old outputs may still have close timers. They must go before the
    // assign below, which would drop the pointers to their contexts.
    for (CONF_BOOLEAN_CFG_S &stE : gpstBooleanCfg)
        FreeEntryPorts(stE);
    gpstBooleanCfg.assign(DEV_GET_DCHANN_NUM() + 1u, CONF_BOOLEAN_CFG_S{});
    gpstBooleanCfg[0].u16State = kStateUsable;
    CONF_BOOLEAN_CFG_S &stLocal = gpstBooleanCfg[0];
    stLocal.vecIn.resize(DEV_GET_ALARM_IN_NUM());
    for (uint32_t n = 1; n <= stLocal.vecIn.size(); n++) {
        CFG_SWITCH_IN_S stRec{VMP_RES_CODE_S{16, 0, 0, 0, 7, 0, 0, static_cast<uint8_t>(n)}, {}};
        const uint32_t u32Ret = Cfg_Get(CFG_SWITCH_IN_CMD, &stRec);
        if (u32Ret != 0) {
            if (u32Ret != CFG_E_NOREC) /* an input never set is no fault */
                CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to Cfg_Get, CFG_SWITCH_IN_CMD.");
            continue;
        }
        // The driver's value is the reverse of the record's: RunMode 1 is programmed as 0 and
        // anything else as 1. The channel is n - 1, so input 1 is driver channel 0.
        // __Conf_Boolean_SetAlarmInput uses the same mapping.
        DRV_ALARM_TYPE_S st{n - 1, 0, static_cast<uint8_t>(stRec.stBody.RunMode == 1 ? 0 : 1), 0};
        (void)DRV_PerpCtl(DRV_ALARM_SET_IN_TYPE, &st, sizeof(st));
        stLocal.vecIn[n - 1] = stRec.stBody;
    }
    stLocal.vecOut.resize(DEV_GET_ALARM_OUT_NUM());
    for (uint32_t n = 1; n <= stLocal.vecOut.size(); n++) {
        CFG_SWITCH_OUT_S stRec{VMP_RES_CODE_S{16, 0, 0, 0, 8, 0, 0, static_cast<uint8_t>(n)}, {}};
        // An output without a readable record keeps its zero-initialised body, and its type is not
        // programmed into the driver here.
        if (Cfg_Get(CFG_SWITCH_OUT_CMD, &stRec) != 0)
            continue;
        // Same reversal as for the inputs: DefaultStatus 1 is programmed as 0, anything else as 1.
        DRV_ALARM_TYPE_S st{n - 1, 0, static_cast<uint8_t>(stRec.stBody.DefaultStatus == 1 ? 0 : 1), 0};
        (void)DRV_PerpCtl(DRV_ALARM_SET_OUT_TYPE, &st, sizeof(st));
        stLocal.vecOut[n - 1].stBody = stRec.stBody;
    }
    return BP_OK;
}

namespace {

/* Channel online: the recorder's alarm-input flags (record 59) win over the
 * camera's; the inputs switched on by that are sent in one 10300. */
void __CONF_SetAlarmInputEnableStatus(const VMP_RES_CODE_S &stChl, CONF_BOOLEAN_CFG_S &stE)
{
    // Holds copies, so the message below is built from the values as they were when the flag
    // changed.
    struct ELEM_S {
        VMP_RES_CODE_S stCode;
        CONF_SWITCH_IN_CB_S stBody;
    };
    std::vector<ELEM_S> vecElem;
    for (uint32_t i = 1; i <= stE.vecIn.size(); i++) {
        VMP_RES_CODE_S stIn = stChl;
        stIn.u8ResType = 7;
        stIn.u8ChlID = static_cast<uint8_t>(i);
        CFG_ENABLE_FLAG_S stFlag{stIn, 0};
        // A missing or unreadable flag counts as off. An input the camera reported as enabled but
        // which has no record here is therefore switched off in the table.
        if (Cfg_Get(CFG_ALARM_IN_ENABLE_CMD, &stFlag) != 0)
            stFlag.u32Enable = 0;
        CONF_SWITCH_IN_CB_S &stBody = stE.vecIn[i - 1];
        // bIsEnable holds what the camera last reported, so inputs that already agree cost no
        // message.
        if (stBody.bIsEnable == stFlag.u32Enable)
            continue;
        stBody.bIsEnable = stFlag.u32Enable;
        // Only changes to on are collected. A change to off stays in the table and is not sent by
        // this function.
        if (stFlag.u32Enable != 0)
            vecElem.push_back({stIn, stBody});
    }
    if (vecElem.empty())
        return;
    VMP_OBJ_PTR<VMP_SET_ALARM_INPUT_INNER_MSG_S> pstObj(
        VMP_CreateSetAlarmInputInnerMsg(gpstConfMod->stMod.u32ModId, nullptr, nullptr));
    uint32_t u32Ret = BP_E_GENERAL;
    if (pstObj == nullptr) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to create msg");
    } else {
        const uint32_t u32Num = static_cast<uint32_t>(vecElem.size());
        pstObj->stResCode.SetCount(u32Num);
        pstObj->stInInfo.SetCount(u32Num);
        pstObj->stEnabled.SetCount(u32Num);
        u32Ret = VMP_Encode_Req(pstObj.get());
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed in VMP_ENCODE_REQ");
        } else {
            for (uint32_t i = 0; i < u32Num; i++) {
                *pstObj->stResCode.At(i) = vecElem[i].stCode;
                VMP_ALARM_IN_INFO_S *pstInfo = pstObj->stInInfo.At(i);
                *pstInfo = VMP_ALARM_IN_INFO_S{};
                memcpy(pstInfo->szName, vecElem[i].stBody.szNameDesc, sizeof(pstInfo->szName));
                // The copy takes the full size of the message field, so a name that fills it would
                // arrive without an end; the last byte is given up for the terminator.
                pstInfo->szName[sizeof(pstInfo->szName) - 1] = '\0';
                pstInfo->u8AlarmType = vecElem[i].stBody.RunMode;
                pstObj->stEnabled.At(i)->u32Value = vecElem[i].stBody.bIsEnable;
            }
            u32Ret = CONF_SendInner("oag_ctrl", VMP_MSG_SET_ALARM_INPUT_INNER, pstObj.get(), true);
        }
    }
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Failed to set alarm in enable", static_cast<unsigned long>(u32Ret));
}

/* Channel online: the recorder's detection and alarm-input flags pushed
 * to the camera where they differ; each step's failure ends only it. */
void __CONF_SetAlarmEnable(const VMP_RES_CODE_S &stChl, CONF_BOOLEAN_CFG_S &stE)
{
    RM_IPC_ABILITY_S stAbility{};
    const uint32_t u32Ret = RM_GetIPCAbility(&stChl, &stAbility);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to get IPC ability.[err:%u]", u32Ret);
        // Cleared after a failure so that half-filled abilities cannot start the motion or tamper
        // step. The alarm inputs do not depend on the abilities and are still handled below.
        stAbility = RM_IPC_ABILITY_S{};
    }
    if (stAbility.u8MotionSupport == 1)
        (void)__CONF_SetMotionEnableStatus(&stChl);
    if (stAbility.u8TamperSupport == 1)
        (void)__CONF_SetTamperEnableStatus(&stChl);
    if (!stE.vecIn.empty())
        __CONF_SetAlarmInputEnableStatus(stChl, stE);
}

} // namespace

void Conf_Boolean_ProcIPCEvent(const VMP_RES_CODE_S *pstResCode, uint32_t u32Minor)
{
    // Both checks are made here because the entry is then indexed directly, without EntryOf. They
    // also keep the recorder's entry 0 from being taken offline or emptied by a camera event.
    if (pstResCode->u8DevType != 17) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid parameter, not ipc resource code, type=%d", pstResCode->u8DevType);
        return;
    }
    if (pstResCode->u8MappingChlIndex < 1 || pstResCode->u8MappingChlIndex >= gpstBooleanCfg.size()) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid parameter, ipc index=%d", pstResCode->u8MappingChlIndex);
        return;
    }
    CONF_BOOLEAN_CFG_S &stE = gpstBooleanCfg[pstResCode->u8MappingChlIndex];
    switch (u32Minor) {
    // Camera online. The port counts used here are those last stored by
    // CONF_ProcPutIPCSwitchInfoMsg. If that report has not come yet the vectors are empty, and no
    // flags or delays are applied until the next online event.
    case 64:
        stE.u16State = kStateUsable;
        (void)PLAN_AddPlanNode4SwitchIn(pstResCode, static_cast<uint32_t>(stE.vecIn.size()));
        __CONF_SetAlarmEnable(*pstResCode, stE);
        (void)PLAN_AddPlanNode4SwitchOut(pstResCode, static_cast<uint32_t>(stE.vecOut.size()));
        for (uint32_t n = 1; n <= stE.vecOut.size(); n++) {
            /* The recorder's delay of each output outlives the camera's report. */
            CFG_SWITCH_OUT_S stRec{*pstResCode, {}};
            stRec.stResCode.u8ResType = 8;
            stRec.stResCode.u8ChlID = static_cast<uint8_t>(n);
            const uint32_t u32Get = Cfg_Get(CFG_SWITCH_OUT_CMD, &stRec);
            if (u32Get == CFG_E_NOREC)
                continue; /* never set: the camera's value stays */
            // A store error other than a missing record ends the loop; the remaining outputs keep
            // the delay the camera reported.
            if (u32Get != 0) {
                CONF_LOG(BP_LOG_ERROR, u32Get, "Set alarm out time failed");
                break;
            }
            stE.vecOut[n - 1].stBody.DurationSec = stRec.stBody.DurationSec;
        }
        break;
    // Camera offline. Ports, names and pending close timers are kept; only the listings that ask
    // for usable entries leave the camera out until it is online again.
    case 128:
        stE.u16State = kStateOffline;
        break;
    case 256: {
        /* A new camera on this channel starts without the old one's inputs
         * and their linkage. */
        const uint32_t u32Ret = CONF_SwitchInLinkage_Del(pstResCode, static_cast<uint32_t>(stE.vecIn.size()));
        if (u32Ret != 0)
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Del switchin linkage failed[%u]", u32Ret);
        stE.u16State = kStateAbsent;
        // Has to follow the linkage removal, which takes the number of inputs to remove from
        // vecIn.size(); after the clear that would be 0 and nothing would be removed.
        FreeEntryPorts(stE);
        break;
    }
    default:
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid IPC Event[%d]", static_cast<int>(u32Minor));
        break;
    }
}

// Applies one open request according to who asks. A manual open overrides the others and holds
// until a close; a timed one opens and arms the close timer; alarm start and alarm end count the
// lasting alarms and arm the timer when the last one ends.
uint32_t Conf_Boolean_OpenAlarmOutput(const VMP_RES_CODE_S *pstResCode, uint16_t u16Oper,
                                      const VMP_ALARM_OUT_ACTION_S *pstAction)
{
    const VMP_RES_CODE_S &stCode = *pstResCode;
    CONF_SWITCH_OUT_CB_S *pstOut = OutOf(stCode);
    if (pstOut == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get output boolean cb[%d %d %d]", stCode.u8DevType,
                 stCode.u8MappingChlIndex, stCode.u8ChlID);
        return BP_E_PARAM;
    }
    CONF_SWITCH_OUT_CB_S &stOut = *pstOut;
    switch (u16Oper) {
    case CONF_OPER_MANUAL:
        // Works whatever the schedule says, since u32PlanFlag is not tested, and arms no timer.
        // The exact failure code is logged in SwitchOn; the caller gets BP_E_GENERAL.
        return SwitchOn(stCode, stOut, u16Oper, pstAction) == 0 ? BP_OK : static_cast<uint32_t>(BP_E_GENERAL);
    case CONF_OPER_TIMED:
        if (stOut.OperType == CONF_OPER_MANUAL) {
            CONF_LOG(BP_LOG_DETAIL, 0, "[%u %u %u] is opened by manual, oper is ignored[%u]", stCode.u8DevType,
                     stCode.u8MappingChlIndex, stCode.u8ChlID, u16Oper);
        } else if (stOut.u32PlanFlag != 0 && SwitchOn(stCode, stOut, u16Oper, pstAction) != 0) {
            CONF_LOG(BP_LOG_ERROR, BP_E_GENERAL, "ERROR:[%u]Failed to __Conf_Boolean_ActAlarmOutOpen!", u16Oper);
        }
        // With two or more lasting alarms counted no close timer is armed, so a short trigger
        // cannot shut an output that they still hold open.
        if (stOut.u32OpenCount > 1)
            return BP_OK;
        return __Conf_Boolean_ActAlarmOutClosed(stCode, stOut, u16Oper);
    case CONF_OPER_ALARM:
        // Counted before the manual and schedule tests, so that the matching CONF_OPER_ALARM_END
        // finds its alarm even when this request did not switch anything.
        stOut.u32OpenCount++;
        if (stOut.OperType == CONF_OPER_MANUAL) {
            CONF_LOG(BP_LOG_DETAIL, 0, "[%u %u %u] is opened by manual, oper is ignored[%u]", stCode.u8DevType,
                     stCode.u8MappingChlIndex, stCode.u8ChlID, u16Oper);
            return BP_OK;
        }
        if (stOut.u32PlanFlag == 0)
            return BP_OK;
        return SwitchOn(stCode, stOut, u16Oper, pstAction) == 0 ? BP_OK : static_cast<uint32_t>(BP_E_GENERAL);
    case CONF_OPER_ALARM_END:
        // Two alarms start, count 2. The first one ends: count 1 and the output stays open. The
        // second one ends: the close timer is armed, the count becomes 0, and the output closes
        // after DurationSec.
        if (stOut.u32OpenCount > 1) {
            stOut.u32OpenCount--;
            return BP_OK;
        }
        return __Conf_Boolean_ActAlarmOutClosed(stCode, stOut, u16Oper);
    default:
        CONF_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Unknown oper type:%d.", u16Oper);
        return BP_E_GENERAL;
    }
}

// Closes an output whatever opened it, a manual open included, and returns its block to the idle
// state. Used by close requests and by the expired close timer.
uint32_t Conf_Boolean_CloseAlarmOutput(const VMP_RES_CODE_S *pstResCode, const VMP_ALARM_OUT_ACTION_S *pstAction)
{
    const VMP_RES_CODE_S &stCode = *pstResCode;
    CONF_SWITCH_OUT_CB_S *pstOut = OutOf(stCode);
    if (pstOut == nullptr)
        return BP_E_PARAM;
    if (stCode.u8DevType == 16) {
        (void)SetRelay(stCode.u8ChlID, 0); /* the close goes on */
    } else {
        // A camera needs the action as the body of its message. For a recorder output the relay is
        // driven directly, and nullptr is accepted.
        if (pstAction == nullptr) {
            CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid Msg!");
            return BP_E_PARAM;
        }
        const uint32_t u32Ret = __Conf_Boolean_VmpMsgToIPC(*pstAction, stCode);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to send vmp msg to ipc, err=%u", u32Ret);
            // The camera was not told, so the block keeps its open state and its timer context;
            // the next CancelTimer on this output frees that context.
            return u32Ret;
        }
    }
    // Nothing after this line may read pstResCode or stCode: when the close timer calls, they
    // point into the very context that is freed here.
    CancelTimer(*pstOut);
    pstOut->u32OpenCount = 0;
    pstOut->Status = 0;
    pstOut->OperType = CONF_OPER_NONE;
    return BP_OK;
}

// Reports the table's view of an output without asking the driver or the camera. On BP_E_PARAM the
// three results are left unwritten; on success all three pointers are written and must be valid.
uint32_t Conf_Boolean_GetOutState(const VMP_RES_CODE_S *pstResCode, uint16_t *pu16Status, uint16_t *pu16Oper,
                                  uint32_t *pu32OpenCount)
{
    const CONF_SWITCH_OUT_CB_S *pstOut = pstResCode == nullptr ? nullptr : OutOf(*pstResCode);
    if (pstOut == nullptr)
        return BP_E_PARAM;
    *pu16Status = pstOut->Status;
    *pu16Oper = pstOut->OperType;
    *pu32OpenCount = pstOut->u32OpenCount;
    return BP_OK;
}

// Gives the caller a copy of the input's block, which stays usable after the table changes.
// pstBody is left as it was when the code is bad.
uint32_t Conf_Boolean_GetAlarmInput(const VMP_RES_CODE_S *pstResCode, CONF_SWITCH_IN_CB_S *pstBody)
{
    const CONF_SWITCH_IN_CB_S *pstIn = InOf(*pstResCode);
    if (pstIn == nullptr)
        return BP_E_PARAM;
    *pstBody = *pstIn;
    return BP_OK;
}

// Copies the configured part only; whether the output is open comes from Conf_Boolean_GetOutState.
uint32_t Conf_Boolean_GetAlarmOutput(const VMP_RES_CODE_S *pstResCode, CONF_SWITCH_OUT_BODY_S *pstBody)
{
    const CONF_SWITCH_OUT_CB_S *pstOut = OutOf(*pstResCode);
    if (pstOut == nullptr)
        return BP_E_PARAM;
    *pstBody = pstOut->stBody;
    return BP_OK;
}

// Takes over an input's settings into the table. pvElem must hold a whole CFG_SWITCH_IN_S, the
// form in which __Conf_Boolean_SetAlarmInput queues a camera's change.
void Conf_Boolean_SaveAlarmInputInfo(const void *pvElem)
{
    CFG_SWITCH_IN_S stElem{};
    // Copied out bytewise because the element is untyped memory, so nothing is assumed about its
    // alignment.
    memcpy(&stElem, pvElem, sizeof(stElem));
    CONF_SWITCH_IN_CB_S *pstIn = InOf(stElem.stResCode);
    if (pstIn != nullptr)
        *pstIn = stElem.stBody;
}

void Conf_Boolean_SaveAlarmOutputInfo(const void *pvElem)
{
    CFG_SWITCH_OUT_S stElem{};
    memcpy(&stElem, pvElem, sizeof(stElem));
    CONF_SWITCH_OUT_CB_S *pstOut = OutOf(stElem.stResCode);
    // Only the settings are replaced. Status, the open count and a running close timer go on as
    // they were, so a new DurationSec takes effect the next time the timer is armed.
    if (pstOut != nullptr)
        pstOut->stBody = stElem.stBody;
}

// Changes one input. Each null pointer leaves its part as it is, and bName false keeps the old
// name while the type still changes. A recorder input is programmed, stored and updated at once; a
// camera input is only queued in pstCtx.
uint32_t __Conf_Boolean_SetAlarmInput(const VMP_RES_CODE_S &stT, bool bName, const VMP_ALARM_IN_INFO_S *pstInfo,
                                      const uint32_t *pu32Enable, CONF_PROXY_CTX_S *pstCtx)
{
    CONF_SWITCH_IN_CB_S *pstIn = InOf(stT);
    if (pstIn == nullptr)
        return BP_E_PARAM;
    // Starts from the current block, so fields the request does not carry are stored with their
    // present values.
    CFG_SWITCH_IN_S stRec{stT, *pstIn};
    if (pstInfo != nullptr) {
        stRec.stBody.RunMode = pstInfo->u8AlarmType;
        if (bName)
            CONF_CopyText(stRec.stBody.szNameDesc, sizeof(stRec.stBody.szNameDesc), pstInfo->szName,
                          sizeof(pstInfo->szName));
    }
    if (pu32Enable != nullptr)
        stRec.stBody.bIsEnable = *pu32Enable;
    if (stT.u8DevType == 17) {
        /* The block follows once the camera confirms. */
        CONF_Proxy_AddElem(pstCtx, &stRec, sizeof(stRec));
        return BP_OK;
    }
    // Compared while the table still holds the old mode, so the driver is called only for a real
    // change. A driver error is logged and the setting is stored all the same.
    if (stRec.stBody.RunMode != pstIn->RunMode) {
        DRV_ALARM_TYPE_S st{stT.u8ChlID - 1u, 0, static_cast<uint8_t>(stRec.stBody.RunMode == 1 ? 0 : 1), 0};
        const uint32_t u32Drv = DRV_PerpCtl(DRV_ALARM_SET_IN_TYPE, &st, sizeof(st));
        if (u32Drv != 0)
            CONF_LOG(BP_LOG_ERROR, u32Drv, "Failed to DRV_ALARM_SET_IN_TYPE, err=%d", static_cast<int>(u32Drv));
    }
    const uint32_t u32Ret = Cfg_Set(CFG_SWITCH_IN_CMD, &stRec);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set CFG_SWITCH_IN_CMD, err=%d", static_cast<int>(u32Ret));
        // The table is updated only after the store has accepted the record, so the two do not
        // drift apart on this failure.
        return CONF_E_CFG_SET;
    }
    *pstIn = stRec.stBody;
    return BP_OK;
}

// Changes one output's schedule, settings or both; a null pointer leaves that part alone. Unlike
// an input, a camera's output is stored here as well as queued in pstCtx.
uint32_t __Conf_Boolean_SetAlarmOutput(const VMP_RES_CODE_S &stT, const VMP_ALARM_OUT_INFO_S *pstInfo,
                                       const VMP_PLAN_S *pstPlan, CONF_PROXY_CTX_S *pstCtx)
{
    CONF_SWITCH_OUT_CB_S *pstOut = OutOf(stT);
    if (pstOut == nullptr)
        return BP_E_PARAM;
    // The schedule goes first, and if it is refused the settings are neither stored nor queued.
    if (pstPlan != nullptr) {
        const uint32_t u32Ret = plan_ModifyPlanNode(&stT, PLAN_TYPE_SWITCH_OUT, pstPlan, 1);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to modify plan.");
            return u32Ret;
        }
    }
    CFG_SWITCH_OUT_S stRec{stT, pstOut->stBody};
    if (pstInfo != nullptr) {
        stRec.stBody.DefaultStatus = pstInfo->u8AlarmType;
        stRec.stBody.DurationSec = pstInfo->u32Delay;
    }
    // Stored for cameras too, because Conf_Boolean_ProcIPCEvent reads the delay back from this
    // record when the camera comes online.
    const uint32_t u32Ret = Cfg_Set(CFG_SWITCH_OUT_CMD, &stRec);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to set CFG_SWITCH_OUT_CMD, err=%d", static_cast<int>(u32Ret));
        return CONF_E_CFG_SET;
    }
    if (stT.u8DevType == 17) {
        CONF_Proxy_AddElem(pstCtx, &stRec, sizeof(stRec));
        return BP_OK;
    }
    // Has to be tested before the table takes the new body, or the two values would always be
    // equal and the driver would not hear of the change.
    if (stRec.stBody.DefaultStatus != pstOut->stBody.DefaultStatus) {
        DRV_ALARM_TYPE_S st{stT.u8ChlID - 1u, 0, static_cast<uint8_t>(stRec.stBody.DefaultStatus == 1 ? 0 : 1), 0};
        (void)DRV_PerpCtl(DRV_ALARM_SET_OUT_TYPE, &st, sizeof(st));
    }
    // Sent whether or not the type changed, so that the driver is given the state the table holds:
    // an output that is open stays requested as open.
    DRV_ALARM_OUT_STATUS_S stStatus{static_cast<uint32_t>(stT.u8ChlID - 1u), static_cast<uint8_t>(pstOut->Status), {}};
    const uint32_t u32Drv = DRV_PerpCtl(DRV_ALARM_SET_OUT_STATUS, &stStatus, sizeof(stStatus));
    if (u32Drv != 0)
        CONF_LOG(BP_LOG_ERROR, u32Drv, "Failed to DRV_ALARM_SET_OUT_STATUS, err=%d", static_cast<int>(u32Drv));
    pstOut->stBody = stRec.stBody;
    return BP_OK;
}

// Lists the ports of one device; u32Kind 1 means inputs and any other value outputs. Block 0 is
// the recorder and block k the camera of mapping index k. The list comes back empty for a block
// out of range or not usable.
void Conf_Boolean_GetAlarmBooleanListInBlock(uint32_t u32Kind, uint8_t u8Block, std::vector<CONF_BOOLEAN_ELEM_S> *pvecList)
{
    pvecList->clear();
    if (u8Block >= gpstBooleanCfg.size() || gpstBooleanCfg[u8Block].u16State != kStateUsable)
        return;
    const CONF_BOOLEAN_CFG_S &stE = gpstBooleanCfg[u8Block];
    const uint8_t u8DevType = u8Block == 0 ? 16 : 17;
    const size_t ulNum = u32Kind == 1 ? stE.vecIn.size() : stE.vecOut.size();
    for (size_t n = 0; n < ulNum; n++) {
        CONF_BOOLEAN_ELEM_S stElem{};
        stElem.stResCode = VMP_RES_CODE_S{u8DevType, 0, u8Block, 0, static_cast<uint8_t>(u32Kind == 1 ? 7 : 8), 0, 0,
                                          static_cast<uint8_t>(n + 1)};
        if (u32Kind == 1) {
            CONF_CopyText(stElem.szName, sizeof(stElem.szName), stE.vecIn[n].szNameDesc, 63);
            stElem.u8Enable = static_cast<uint8_t>(stE.vecIn[n].bIsEnable);
            stElem.u8RunMode = stE.vecIn[n].RunMode;
        } else {
            // Outputs have no enable flag or run mode, so those two fields stay 0 from the
            // initialisation.
            CONF_CopyText(stElem.szName, sizeof(stElem.szName), stE.vecOut[n].stBody.szName, 63);
        }
        pvecList->push_back(stElem);
    }
}

std::string Conf_Boolean_Dump()
{
    std::string str;
    // Large enough for the longest row, an output's: 2 characters of line break, six columns of 12
    // and a name cut to 63 make 137, plus the terminator.
    char acLine[160];
    for (size_t k = 0; k < gpstBooleanCfg.size(); k++) {
        const CONF_BOOLEAN_CFG_S &stE = gpstBooleanCfg[k];
        if (stE.u16State == kStateOffline)
            continue;
        std::snprintf(acLine, sizeof(acLine), "\r\n%-12s%-12s%-12s\r\n%-12zu%-12zu%-12zu", "No(0/Local)", "IN_Num",
                      "Out_Num", k, stE.vecIn.size(), stE.vecOut.size());
        str += acLine;
        str += "\r\n   ---show input boolean status below---";
        std::snprintf(acLine, sizeof(acLine), "\r\n%-12s%-12s%-12s%-12s", "No", "szNameDesc", "bIsEnable", "RunMode");
        str += acLine;
        for (size_t n = 0; n < stE.vecIn.size(); n++) {
            std::snprintf(acLine, sizeof(acLine), "\r\n%-12zu%-12.63s%-12u%-12u", n + 1, stE.vecIn[n].szNameDesc,
                          stE.vecIn[n].bIsEnable, stE.vecIn[n].RunMode);
            str += acLine;
        }
        str += "\r\n   ---show output boolean status below---";
        std::snprintf(acLine, sizeof(acLine), "\r\n%-12s%-12s%-12s%-12s%-12s%-12s%-12s", "No", "Status", "OperType",
                      "TimerHandle", "Name", "DurationSec", "DefaultStatus");
        str += acLine;
        for (size_t n = 0; n < stE.vecOut.size(); n++) {
            const CONF_SWITCH_OUT_CB_S &stO = stE.vecOut[n];
            std::snprintf(acLine, sizeof(acLine), "\r\n%-12zu%-12u%-12u%-12u%-12.63s%-12u%-12u", n + 1, stO.Status,
                          stO.OperType, stO.TimerHandle, stO.stBody.szName, stO.stBody.DurationSec,
                          stO.stBody.DefaultStatus);
            str += acLine;
        }
        str += "\r\n" + std::string(54, '*');
    }
    return str;
}

/* ---- Requests ---- */

uint32_t CONF_ProcManuallyActionOutputReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_MANUALLY_ACTION_OUTPUT_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg[%d]", VMP_MSG_MANUALLY_ACTION_OUTPUT);
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, CONF_E_DECODE);
    }
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Count() != 0 ? pstMsg->stUserLog.At(0) : nullptr;
    /* Only modules inside the recorder act without a user. */
    if (pstUser == nullptr && CORE_IsFromGateway(hMod, pstMsg->pstReqMsg))
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, BP_E_NOAUTH);
    // An empty output list is refused and not taken to mean every output, unlike the status query,
    // where an empty list asks for all usable ones.
    if (pstMsg->stOutputs.Count() == 0) {
        CONF_LOG(BP_LOG_ERROR, CONF_E_NOT_IPC, "Invalid paramter.");
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, CONF_E_NOT_IPC);
    }
    // Checked once for the whole request, before anything is switched, so a refused user changes
    // no output at all.
    if (pstUser != nullptr) {
        u32Ret = CONF_CheckAuth(pstUser, nullptr, USER_AUTH_CONFIG);
        if (u32Ret != 0) {
            CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to check auth.");
            return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
        }
    }
    const VMP_ALARM_OUT_ACTION_S stAction = *pstMsg->stAction.Body();
    // A failing output does not stop the others. If the second of three fails, the first and third
    // are still switched and the answer carries the second's code; with several failures the last
    // one is reported.
    uint32_t u32Last = 0;
    for (uint32_t i = 0; i < pstMsg->stOutputs.Count(); i++) {
        const VMP_RES_CODE_S stCode = *pstMsg->stOutputs.At(i);
        // Logged before the attempt, so the operation log also records requests that then fail.
        // Requests from inside modules have no user and leave no entry.
        if (pstUser != nullptr)
            CONF_OptLog(stAction.u8State == 1 ? 518 : 519, &stCode, pstUser);
        if (stAction.u8State == 1) {
            // The opener in the request selects the transition, so state 1 with
            // CONF_OPER_ALARM_END counts an alarm down or arms the close, and opens nothing.
            u32Ret = Conf_Boolean_OpenAlarmOutput(&stCode, stAction.u8Opener, &stAction);
            if (u32Ret != 0)
                CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to open AlarmOutPut.");
        } else {
            u32Ret = Conf_Boolean_CloseAlarmOutput(&stCode, &stAction);
            if (u32Ret != 0)
                CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to close AlarmOutPut.");
        }
        if (u32Ret != 0)
            u32Last = u32Ret;
    }
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Last);
}

uint32_t CONF_ProcGetAlarmOutputStatusReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_GET_ALARM_OUTPUT_STATUS_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg[%d]", VMP_MSG_GET_ALARM_OUTPUT_STATUS);
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, CONF_E_DECODE);
    }
    // Points into the table instead of copying. The pointers are used up in this call, and nothing
    // between collecting and reading them may resize the port vectors.
    struct Item {
        VMP_RES_CODE_S stCode;
        const CONF_SWITCH_OUT_CB_S *pstOut;
    };
    std::vector<Item> vecItems;
    // Only the first code asked for is answered. It is looked up with OutOf, so the last known
    // state of an offline camera's output is returned too, whereas the full list below leaves
    // offline cameras out.
    if (pstMsg->stAskRes.Count() != 0) {
        const VMP_RES_CODE_S stCode = *pstMsg->stAskRes.At(0);
        const CONF_SWITCH_OUT_CB_S *pstOut = OutOf(stCode);
        if (pstOut == nullptr)
            return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, BP_E_PARAM);
        vecItems.push_back({stCode, pstOut});
    } else {
        ForEachUsable(8, [&](const VMP_RES_CODE_S &stCode, CONF_SWITCH_OUT_CB_S &stOut) {
            vecItems.push_back({stCode, &stOut});
        });
    }
    u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret == 0) {
        pstMsg->stOutRes.SetCount(static_cast<uint32_t>(vecItems.size()));
        pstMsg->stOutState.SetCount(static_cast<uint32_t>(vecItems.size()));
        u32Ret = VMP_Encode_Rsp(pstMsg);
    }
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%d", static_cast<int>(u32Ret));
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    // Filled after the encode, with both arrays in step: state i belongs to code i.
    for (uint32_t i = 0; i < vecItems.size(); i++) {
        *pstMsg->stOutRes.At(i) = vecItems[i].stCode;
        *pstMsg->stOutState.At(i) = VMP_ALARM_OUT_ACTION_S{static_cast<uint8_t>(vecItems[i].pstOut->Status),
                                                           static_cast<uint8_t>(vecItems[i].pstOut->OperType), {}};
    }
    CONF_SendObjRsp(pstMsg, 0);
    return 0;
}

uint32_t CONF_ProcSwitchOutPlan(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_ALARM_GUARD_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0)
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, CONF_E_DECODE);
    const VMP_GUARD_PLAN_S stPlan = *pstMsg->stGuardPlan.Body();
    CONF_SWITCH_OUT_CB_S *pstOut = OutOf(stPlan.stResCode);
    if (pstOut == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get CB");
        u32Ret = BP_E_PARAM;
    } else {
        // Only the low byte of the state counts: 0x0100 would read as off. Switching the schedule
        // on just permits later timed and alarm opens; it does not open an output whose alarm is
        // already running.
        pstOut->u32PlanFlag = stPlan.u16State & 0xFFu;
        /* Schedule off: closed after its delay, whatever opened it. */
        if (pstOut->u32PlanFlag == 0)
            u32Ret = __Conf_Boolean_ActAlarmOutClosed(stPlan.stResCode, *pstOut, pstOut->OperType);
    }
    if (u32Ret != 0)
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to stop switch out");
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, u32Ret);
}

uint32_t CONF_ProcPutIPCSwitchInfoMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PUT_IPC_SWITCH_INFO_INNER_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0)
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, CONF_E_DECODE);
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    if (stCode.u8MappingChlIndex < 1 || stCode.u8MappingChlIndex >= gpstBooleanCfg.size()) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, " Invalid parameter, ipc u8MappingChlIndex(%d) > DEV_DCHANN_NUM(%d)",
                 stCode.u8MappingChlIndex, static_cast<int>(gpstBooleanCfg.size() - 1));
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, BP_E_PARAM);
    }
    CONF_BOOLEAN_CFG_S &stE = gpstBooleanCfg[stCode.u8MappingChlIndex];
    // With an unchanged count the blocks are reused and overwritten by number below. A changed
    // count starts from empty blocks, so nothing is carried over from ports that may have been
    // renumbered.
    if (pstMsg->stSwitchIn.Count() != stE.vecIn.size())
        stE.vecIn.assign(pstMsg->stSwitchIn.Count(), CONF_SWITCH_IN_CB_S{});
    if (pstMsg->stSwitchOut.Count() != stE.vecOut.size()) {
        /* The old outputs' close timers go with them. */
        for (CONF_SWITCH_OUT_CB_S &stOut : stE.vecOut)
            CancelTimer(stOut);
        stE.vecOut.assign(pstMsg->stSwitchOut.Count(), CONF_SWITCH_OUT_CB_S{});
    }
    for (uint32_t i = 0; i < pstMsg->stSwitchIn.Count(); i++) {
        const VMP_SWITCH_IN_INFO_S *pstIn = pstMsg->stSwitchIn.At(i);
        const uint8_t n = pstIn->stResCode.u8ChlID;
        // Entries are placed by their port number, not by their position in the message. If a
        // camera reports two inputs numbered 1 and 3, number 3 is logged and skipped and the
        // second block stays as it was.
        if (n < 1 || n > stE.vecIn.size()) {
            CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid parameter, AlarmInput u16Idx(%d) >= pstBooleanCB->u16InNum(%d)",
                     n, static_cast<int>(stE.vecIn.size()));
            continue;
        }
        CONF_SWITCH_IN_CB_S &stCb = stE.vecIn[n - 1u];
        CONF_CopyText(stCb.szNameDesc, sizeof(stCb.szNameDesc), pstIn->szName, sizeof(pstIn->szName));
        stCb.bIsEnable = pstIn->u8Enabled;
        stCb.RunMode = pstIn->u8AlarmType;
        // Notes the input's code in a record of its own. A failure is only logged, since the table
        // has already been updated.
        const CFG_IPC_SWITCH_IN_S stKnown{pstIn->stResCode, 1};
        if (Cfg_Set(CFG_IPC_SWITCH_IN_CMD, &stKnown) != 0)
            CONF_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set alarm IN switch.");
    }
    for (uint32_t i = 0; i < pstMsg->stSwitchOut.Count(); i++) {
        const VMP_SWITCH_OUT_INFO_S *pstOutInfo = pstMsg->stSwitchOut.At(i);
        const uint8_t n = pstOutInfo->stResCode.u8ChlID;
        if (n < 1 || n > stE.vecOut.size()) {
            CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid parameter, AlarmOutput u16Idx(%d) >= pstBooleanCB->u16OutNum(%d)",
                     n, static_cast<int>(stE.vecOut.size()));
            continue;
        }
        CONF_SWITCH_OUT_CB_S &stOut = stE.vecOut[n - 1u];
        stOut.Status = 0;
        stOut.u32PlanFlag = 1;
        CONF_CopyText(stOut.stBody.szName, sizeof(stOut.stBody.szName), pstOutInfo->szName,
                      sizeof(pstOutInfo->szName));
        stOut.stBody.DefaultStatus = pstOutInfo->u8DefaultStatus;
        // The camera's own delay stands for now; a delay stored in the recorder replaces it when
        // the online event is processed.
        stOut.stBody.DurationSec = pstOutInfo->u32DurationSec;
    }
    return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, 0);
}

// Serves two commands with one message layout: the command number decides whether the names of
// inputs or of outputs are listed. Devices that are not usable are left out.
uint32_t CONF_ProcQueryBooleanListReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_QUERY_BOOLEAN_LIST_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg[%d]", pstMsg->pstReqMsg->u16Command);
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, CONF_E_DECODE);
    }
    pstMsg->u32IsAlarmIn = pstMsg->pstReqMsg->u16Command == VMP_MSG_QUERY_BOOLEAN_LIST ? 1 : 0;
    // The names are collected before the response is created, because the element count has to be
    // known for SetCount ahead of the encode.
    std::vector<VMP_RES_NAME_S> vecList;
    auto Add = [&vecList](const VMP_RES_CODE_S &stCode, const char *pszName) {
        VMP_RES_NAME_S st{stCode, {}};
        CONF_CopyText(st.szName, sizeof(st.szName), pszName, 63);
        vecList.push_back(st);
    };
    if (pstMsg->u32IsAlarmIn != 0) {
        ForEachUsable(7, [&](const VMP_RES_CODE_S &stCode, CONF_SWITCH_IN_CB_S &stIn) {
            Add(stCode, stIn.szNameDesc);
        });
    } else {
        ForEachUsable(8, [&](const VMP_RES_CODE_S &stCode, CONF_SWITCH_OUT_CB_S &stOut) {
            Add(stCode, stOut.stBody.szName);
        });
    }
    u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret == 0) {
        pstMsg->stList.SetCount(static_cast<uint32_t>(vecList.size()));
        u32Ret = VMP_Encode_Rsp(pstMsg);
    }
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%d", static_cast<int>(u32Ret));
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    for (uint32_t i = 0; i < pstMsg->stList.Count(); i++)
        *pstMsg->stList.At(i) = vecList[i];
    CONF_SendObjRsp(pstMsg, 0);
    return 0;
}

uint32_t CONF_ProcGetAlarmInInfoReqMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_GET_ALARM_IN_INFO_MSG_S>(pstObj);
    const uint32_t hMod = gpstConfMod->stMod.hModHandle;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode request msg[%d]", VMP_MSG_GET_ALARM_IN_INFO);
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, CONF_E_DECODE);
    }
    const VMP_RES_CODE_S stCode = *pstMsg->stResCode.Body();
    // Looked up before the response is created, so an unknown input is still answered with the
    // common error response.
    const CONF_SWITCH_IN_CB_S *pstIn = InOf(stCode);
    if (pstIn == nullptr) {
        CONF_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to get alarm info, err[%d]", BP_E_PARAM);
        return CONF_SendCommRsp(hMod, pstMsg->pstReqMsg, BP_E_PARAM);
    }
    u32Ret = VMP_CreateRspMsg(pstMsg, nullptr);
    if (u32Ret == 0)
        u32Ret = VMP_Encode_Rsp(pstMsg);
    if (u32Ret != 0) {
        CONF_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode response msg, err=%d", static_cast<int>(u32Ret));
        CONF_SendObjRsp(pstMsg, u32Ret);
        return u32Ret;
    }
    VMP_RES_NAME_S *pstInfo = pstMsg->stInName.Body();
    pstInfo->stResCode = stCode;
    // pstIn still points into the table here, which holds because nothing since the lookup has
    // changed the port vectors.
    CONF_CopyText(pstInfo->szName, sizeof(pstInfo->szName), pstIn->szNameDesc, 63);
    CONF_SendObjRsp(pstMsg, 0);
    return 0;
}
