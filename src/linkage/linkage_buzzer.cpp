/*
 * Buzzer linkage: the buzzer sounds while at least one linked alarm holds
 * it, each holder for at most the configured duration counted down by a
 * one-second tick on the platform clock; the last holder leaving (end,
 * expiry or a client's stop) silences it. The illegal-access alarm only
 * beeps three times, and only from silence.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/drv/drv.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_optlog.h"
#include "src/frame/user_func.h"
#include "src/linkage/linkage_internal.h"
#include "src/vmp_msg/vmp_msg_alarm_link.h"

namespace {

// Must stay one second: TimeoutProc takes 1 off u32SecLeft per tick, so another period would
// stretch or shrink every configured duration.
constexpr uint32_t kTickMs = 1000;
// Seconds used in place of a configured 0, which means no limit. It is counted down like any other
// value, but 858993459 seconds is about 27 years, so in practice the end of the alarm comes first.
constexpr uint32_t kUntilEnd = 0x33333333u;
// Seconds a system alarm may hold the buzzer when the setting gives no limit.
constexpr uint32_t kSysAlarmCap = 600;
constexpr uint32_t kIllegalAccessBeeps = 3;
constexpr uint16_t kOptMajorCfg = 3;
constexpr uint16_t kOptMinorBuzzer = 578;
constexpr uint32_t kRightCfg = 0;

// u32Count is the number of beeps after which the driver stops by itself, or DRV_BUZZER_FOREVER to
// sound until BuzzerStop.
uint32_t BuzzerStart(uint32_t u32Count)
{
    DRV_BUZZER_S st{0, DRV_BUZZER_OP_START, u32Count, 100, 100};
    return DRV_PerpCtl(DRV_PERP_SET_BUZZER, &st, sizeof(st));
}

uint32_t BuzzerStop()
{
    DRV_BUZZER_S st{0, DRV_BUZZER_OP_STOP, 0, 0, 0};
    return DRV_PerpCtl(DRV_PERP_SET_BUZZER, &st, sizeof(st));
}

// Declared ahead because the calls form a circle: TimerStart registers TimeoutProc, which may call
// StopProc, which may call TimerStart again.
void TimeoutProc(uint32_t, void *);

// Returns the timer's id, or 0 on failure; callers and u32BuzzerTimer use 0 for "no tick running".
uint32_t TimerStart()
{
    BP_TMR_S stTmr{BP_TMR_PERIODIC, kTickMs, TimeoutProc, nullptr, 0};
    const uint32_t u32Ret = BP_TMR_RegTimerProc(LinkCtrl().hBuzzerMod, &stTmr);
    if (u32Ret != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg cycle timer of buzzer.[err:%u]", u32Ret);
        return 0;
    }
    return stTmr.u32TimerId;
}

/* Silences the buzzer. A stop the driver refuses keeps the tick running
 * so the next empty tick tries again a second later. */
uint32_t StopProc()
{
    LINK_CTRL_S &c = LinkCtrl();
    uint32_t u32Ret = 0;
    if (c.u32BuzzerTimer != 0) {
        // If the tick cannot be removed, its id is kept and the buzzer is left alone; the next
        // tick that finds no holder comes back here.
        if ((u32Ret = BP_TMR_Unregist(c.hBuzzerMod, c.u32BuzzerTimer)) != 0) {
            LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to stop timer of buzzer");
            LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to stop timer of buzzer.[err:%u]", u32Ret);
            return u32Ret;
        }
        // Cleared before the driver call, because the failure path below stores the id of a new
        // tick.
        c.u32BuzzerTimer = 0;
    }
    if ((u32Ret = BuzzerStop()) != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to stop buzzer.[err:%u]", u32Ret);
        c.u32BuzzerTimer = TimerStart();
        return u32Ret;
    }
    return 0;
}

void TimeoutProc(uint32_t, void *)
{
    // A tick may still arrive when the module's state is gone; there are no holders to count then.
    if (g_pstLink == nullptr)
        return;
    LinkCtrl().u32BuzzerTicks++;
    auto &lst = LinkCtrl().lstBuzzer;
    for (auto it = lst.begin(); it != lst.end();) {
        // The check keeps an entry added with 0 seconds from wrapping round to a huge value; such
        // an entry is removed at once.
        if (it->u32SecLeft > 0)
            it->u32SecLeft--;
        // With 3 seconds the entry goes 2, 1, 0 and is removed on the third tick. As the tick may
        // already be running when a holder joins, the hold lasts between 2 and 3 seconds.
        it = it->u32SecLeft == 0 ? lst.erase(it) : std::next(it);
    }
    // Tests the list, not whether something expired just now. That way the same branch also
    // retries a refused stop and silences a buzzer whose holder could not be added.
    if (lst.empty()) {
        const uint32_t u32Ret = StopProc();
        if (u32Ret != 0)
            LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to clean buzzer proc.[err:%u]", u32Ret);
    }
}

/* Seconds an alarm may hold the buzzer; 0 when the setting cannot be
 * read (the caller then adds no holder). */
uint32_t GetDuration(uint32_t u32Type, uint32_t *pu32Sec)
{
    CFG_U32_S st{};
    const uint32_t u32Ret = Cfg_Get(CFG_BUZZER_CMD, &st);
    if (u32Ret != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to get buzzer duration.[err:%u]", u32Ret);
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to get duration of buzzer.[err:%u]", u32Ret);
        return u32Ret;
    }
    // For types 401 to 999 a setting of 0 first becomes kUntilEnd and is then cut to 600 seconds,
    // while 30 or 3600 stays as configured. Other types keep kUntilEnd.
    uint32_t u32Sec = st.u32Value == 0 ? kUntilEnd : st.u32Value;
    /* System alarms such as a disk failure never end: never hold forever. */
    if (u32Type >= 401 && u32Type <= 999 && u32Sec > kUntilEnd - 1)
        u32Sec = kSysAlarmCap;
    *pu32Sec = u32Sec;
    return 0;
}

} // namespace

// Starts from silence with no holders. The timer id is overwritten without being unregistered, so
// a tick from an earlier run must have been removed by LINK_BuzzerFini before.
uint32_t LINK_BuzzerInit(uint32_t hMod)
{
    LINK_CTRL_S &c = LinkCtrl();
    c.hBuzzerMod = hMod;
    c.lstBuzzer.clear();
    c.u32BuzzerTimer = 0;
    const uint32_t u32Ret = BuzzerStop();
    if (u32Ret != 0)
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to stop buzzer.[err:%u]", u32Ret);
    return u32Ret;
}

void LINK_BuzzerFini()
{
    LINK_CTRL_S &c = LinkCtrl();
    // The tick is removed before the list is cleared, using the module handle it was registered
    // with.
    if (c.u32BuzzerTimer != 0)
        (void)BP_TMR_Unregist(c.hBuzzerMod, c.u32BuzzerTimer);
    c.u32BuzzerTimer = 0;
    c.lstBuzzer.clear();
}

// Tells whether a holder exists, not whether the buzzer sounds: the illegal-access beeps add no
// holder and do not count.
bool LINK_BuzzerIsActive() { return !LinkCtrl().lstBuzzer.empty(); }

// Sound and tick are started before the holder is added, so a failed start leaves no entry behind.
// Only the first holder starts them; later ones just join the list.
uint32_t LINK_BuzzerLinkProc(const VMP_RES_CODE_S *pstCode, uint32_t u32Type)
{
    if (pstCode == nullptr)
        return BP_E_NULL;
    // Types from the offset upwards are end messages, which belong to LINK_BuzzerLinkResumeProc.
    if (u32Type >= ALARM_TYPE_END_OFFSET) {
        LINK_LOG(BP_LOG_ERROR, BP_E_PARAM, "Illegal alarm type.[type:%u]", u32Type);
        return BP_E_PARAM;
    }
    LINK_CTRL_S &c = LinkCtrl();
    uint32_t u32Ret = 0;
    if (u32Type == ALARM_TYPE_ILLEGAL_ACCESS) {
        // A sounding buzzer already draws attention, and a start with three beeps would replace
        // the continuous sound of the holders.
        if (!c.lstBuzzer.empty())
            return 0;
        if ((u32Ret = BuzzerStart(kIllegalAccessBeeps)) != 0) {
            LINK_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to start buzzer.[err:%u]", u32Ret);
            LINK_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to proc illegal access.[err:%u]", BP_E_GENERAL);
            return BP_E_GENERAL;
        }
        // Neither holder nor tick is needed, as the driver ends the sound after the three beeps.
        return 0;
    }
    if (c.lstBuzzer.empty()) {
        if ((u32Ret = BuzzerStart(DRV_BUZZER_FOREVER)) != 0) {
            LINK_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to start buzzer.[err:%u]", u32Ret);
            LINK_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to start buzzer proc.[err:%u]", BP_E_GENERAL);
            return BP_E_GENERAL;
        }
        /* A tick may survive a failed stop: it is the one to keep. */
        if (c.u32BuzzerTimer == 0)
            c.u32BuzzerTimer = TimerStart();
        // Without a tick no holder would ever expire, so the sound just started is stopped again
        // and the alarm is refused.
        if (c.u32BuzzerTimer == 0) {
            LINK_LOG(BP_LOG_ERROR, BP_E_TIMEOUT, "Failed to start timer of buzzer.[err:%u]", BP_E_GENERAL);
            (void)BuzzerStop();
            LINK_LOG(BP_LOG_ERROR, BP_E_TIMEOUT, "Failed to start buzzer proc.[err:%u]", 110u);
            return 110;
        }
    }
    uint32_t u32Sec = 0;
    // A first alarm that fails here leaves the buzzer sounding without a holder; the tick is
    // already running, finds the list empty and silences it within about a second. Existing
    // holders are not affected.
    if ((u32Ret = GetDuration(u32Type, &u32Sec)) != 0)
        return u32Ret;
    try {
        // The list is not searched for duplicates: the same alarm reported twice gives two entries
        // with their own countdown, and its end removes both.
        c.lstBuzzer.push_back(LINK_BUZZER_ENTRY_S{*pstCode, static_cast<uint16_t>(u32Type), u32Sec});
    } catch (const std::bad_alloc &) {
        LINK_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No memory!");
        LINK_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to add info of buzzer.[err:%u]", BP_E_NOMEM);
        return BP_E_NOMEM;
    }
    return 0;
}

uint32_t LINK_BuzzerLinkResumeProc(const VMP_RES_CODE_S *pstCode, uint32_t u32Type)
{
    if (pstCode == nullptr)
        return BP_E_NULL;
    // The offset itself is refused too, since it would give start type 0.
    if (u32Type <= ALARM_TYPE_END_OFFSET) {
        LINK_LOG(BP_LOG_ERROR, BP_E_PARAM, "Illegal alarm resume type.[type:%u]", u32Type);
        LINK_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to change alarm type.[err:%u]", BP_E_PARAM);
        return BP_E_PARAM;
    }
    const uint32_t u32Start = u32Type - ALARM_TYPE_END_OFFSET;
    auto &lst = LinkCtrl().lstBuzzer;
    // Removes every entry of this source and type, however many there are. The resource codes must
    // agree in all bytes.
    lst.remove_if([&](const LINK_BUZZER_ENTRY_S &st) {
        return st.u16AlarmType == u32Start && memcmp(&st.stResCode, pstCode, sizeof(st.stResCode)) == 0;
    });
    // Others still hold the buzzer, so it goes on sounding. Past this point the list is empty, and
    // the stop is sent even if no entry matched.
    if (!lst.empty())
        return 0;
    const uint32_t u32Ret = StopProc();
    if (u32Ret != 0)
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to clean buzzer proc.[err:%u]", u32Ret);
    return u32Ret;
}

// Ends the sound for all holders at once. The list is cleared only after the stop succeeded; on
// failure the holders stay and go on counting down.
uint32_t LINK_BuzzerCleanProc()
{
    const uint32_t u32Ret = StopProc();
    if (u32Ret != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to clean buzzer proc.[err:%u]", u32Ret);
        return u32Ret;
    }
    LinkCtrl().lstBuzzer.clear();
    return 0;
}

uint32_t LINK_BuzzerStatQryRsp(VMP_MSG_OBJ_S *pstObj)
{
    // VMP_As yields null for an object that is not this kind of message, which is answered with
    // BP_E_PARAM.
    auto *pstMsg = VMP_As<VMP_BUZZER_STAT_QRY_MSG_S>(pstObj);
    if (pstMsg == nullptr)
        return BP_E_PARAM;
    // The answer is written into the query's own state body, for the caller to send back.
    pstMsg->stState.Body()->u32Value = LINK_BuzzerIsActive() ? 1 : 0;
    return 0;
}

// Checks the user's right first, then writes the operation log, then acts. The log entry is thus
// written for an authorised request even if the operation is refused or fails.
uint32_t LINK_BuzzerOperateReq(VMP_MSG_OBJ_S *pstObj)
{
    auto *pstMsg = VMP_As<VMP_BUZZER_OPERATE_MSG_S>(pstObj);
    if (pstMsg == nullptr)
        return BP_E_PARAM;
    const VMP_USER_LOG_INFO_S &stUser = *pstMsg->stUserLog.Body();
    // One byte longer than the message field and zero-filled, so a name that uses the whole field
    // still ends in a null character.
    char szName[sizeof(stUser.szUserName) + 1] = {};
    memcpy(szName, stUser.szUserName, sizeof(stUser.szUserName));
    uint32_t u32Ret = USER_CheckAuth(szName, stUser.u32LoginID, nullptr, kRightCfg);
    if (u32Ret != 0) {
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to checkauth.[err:%u]", u32Ret);
        return u32Ret;
    }
    // The address is copied bytewise out of the message into the type the log call expects.
    BP_ADDR_S stAddr;
    memcpy(&stAddr, &stUser.stUserAddr, sizeof(stAddr));
    (void)CORE_WriteOptLog(kOptMajorCfg, kOptMinorBuzzer, nullptr, szName, &stAddr);
    // Clients can only silence the buzzer: state 0 stops it, any other value is refused.
    if (pstMsg->stState.Body()->u32Value != 0) {
        LINK_LOG(BP_LOG_NOTICE, BP_E_NOTSUPP, "Failed to start buzzer(not supported).");
        return BP_E_NOTSUPP;
    }
    if ((u32Ret = LINK_BuzzerCleanProc()) != 0)
        LINK_LOG(BP_LOG_ERROR, u32Ret, "Failed to clean buzzer.[err:%u]", u32Ret);
    return u32Ret;
}
