/*
 * The 5000 ms poll, the reachability check of each camera, MAC learning
 * and resolution, and the load thread that brings a camera online.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_net.h"
#include "src/net/net_cfg.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_pub.h"
#include "src/oag/oag_rtsp.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

constexpr uint32_t kArpWaitMs = 50;
// ArpPing takes this one CORE_ArpPing result as an answer; on any other it goes on to the next
// NIC.
constexpr uint32_t kArpReplied = 50700;

bool IsGb(const OAG_DEV_LIST_S *pstDev)
{
    return pstDev->stParam.u8AccessType == OAG_LINEIN_GB28181;
}

bool IsPnp(const OAG_DEV_LIST_S *pstDev)
{
    return pstDev->stParam.u8AddType == 1;
}

/* A camera that dropped its stream is often back within seconds (a relay,
 * a NAT or the camera's service restarting): it is checked every second for
 * a few seconds after the loss instead of at the next poll only. */
constexpr uint32_t kLostCheckMs = 1000;
// The chain starts with 6 checks left and counts down to 1, so the last check comes about 6 s
// after the loss.
constexpr uint32_t kLostChecks = 6;
/* A camera that passes the login check but refuses every stream (at its
 * limit of sessions) would otherwise go offline and online again every
 * second or two, an operation-log entry and log lines each time. The
 * losses of a run (no main stream started since the first) after the
 * first two wait instead, ever longer, so a run writes at most five
 * entries in its first minute and one a minute after that. Two: a camera
 * back from a cut that refuses only its first DESCRIBE is still recorded
 * within seconds. */
constexpr uint8_t kEarlyLosses = 2;
constexpr uint32_t kFirstHoldSec = 10;
constexpr uint32_t kLongestHoldSec = 60;

// Channels count from 1 and the array from 0. An index of 0, an index past the array or a missing
// manager context gives nullptr, which the callers treat as a channel without a loss record.
OAG_MGR_LOST_S *LostOf(uint32_t u32Chl)
{
    OAG_MGR_MOD_S *pstMgr = OAG_Mgr_Ctx();
    if (pstMgr == nullptr || u32Chl == 0 || u32Chl > std::size(pstMgr->astLost))
        return nullptr;
    return &pstMgr->astLost[u32Chl - 1];
}

/* The poll leaves a lost channel alone while its wait runs, and so does
 * another channel's check of the same camera. */
bool Held(const OAG_DEV_LIST_S *pstDev)
{
    const OAG_MGR_LOST_S *pstLost = LostOf(pstDev->u8LocalChlIndex);
    // An online channel is never held. A cleared record has a hold time of 0, which lies in the
    // past, so it holds nothing either.
    return pstLost != nullptr && pstDev->u8Status != OAG_DEV_STATE_ONLINE &&
           BP_GetMilliSecTime() < pstLost->u64HoldUntilMs;
}

void StopLostCheck(OAG_MGR_LOST_S *pstLost)
{
    // An id of 0 means that no timer is pending. Setting it back to 0 also disarms a callback
    // already on its way, because LostCheck compares its own timer id with this field.
    if (pstLost->u32CheckTimer != 0)
        (void)BP_TMR_Unregist(ghOagMgrModHdl, pstLost->u32CheckTimer);
    pstLost->u32CheckTimer = 0;
}

// LostCheck and ArmLostCheck call each other, so one of them has to be declared ahead.
void ArmLostCheck(uint32_t u32Chl, uint32_t u32Left);

/* Runs in the module's context: one early check of a lost channel (the
 * timer's argument: checks left above the channel index). */
void LostCheck(uint32_t u32TimerId, void *pvArg)
{
    // ArmLostCheck packs both values into the pointer: channel 3 with 6 checks left travels as
    // 0x60003, and the low 16 bits give back 3, the rest 6.
    const auto ulArg = reinterpret_cast<uintptr_t>(pvArg);
    const auto u32Chl = static_cast<uint32_t>(ulArg & 0xFFFFu);
    const auto u32Left = static_cast<uint32_t>(ulArg >> 16);
    OAG_MGR_LOST_S *pstLost = LostOf(u32Chl);
    // A timer that was stopped or replaced no longer matches the stored id; its callback must not
    // carry on a second chain beside the new one.
    if (pstLost == nullptr || pstLost->u32CheckTimer != u32TimerId)
        return;
    // This one-shot timer has fired, so its id is dropped before ArmLostCheck could try to
    // unregister it.
    pstLost->u32CheckTimer = 0;
    OAG_DEV_LIST_S *pstDev = nullptr;
    // OAG_Dev_GetDev returns 1 when it hands out the device; that reference has to be given back
    // with OAG_Dev_ReleaseDev on every path that follows.
    if (OAG_Dev_GetDev(u32Chl, &pstDev) != 1)
        return;
    // The load thread clears this flag from its own context, so it is read under the same mutex.
    bool bLoading = false;
    {
        std::lock_guard<std::mutex> lk(pstDev->mtxThread);
        bLoading = pstDev->u32IsProcByThread == 1;
    }
    // The state is taken before a new check starts. A camera that is online again, or in another
    // state such as a weak password, ends the chain here.
    const bool bLost = pstDev->u8Status == OAG_DEV_STATE_UNREACHABLE || pstDev->u8Status == OAG_DEV_STATE_OFFLINE;
    if (bLost && !bLoading)
        OAG_Mgr_ProcChannel(pstDev);
    OAG_Dev_ReleaseDev(pstDev);
    // A running load gets no second check, but it keeps the chain alive: should that load fail,
    // the next check a second later tries again.
    if ((bLost || bLoading) && u32Left > 1)
        ArmLostCheck(u32Chl, u32Left - 1);
}

/* One chain of early checks per channel: a new one replaces the old. */
void ArmLostCheck(uint32_t u32Chl, uint32_t u32Left)
{
    OAG_MGR_LOST_S *pstLost = LostOf(u32Chl);
    if (pstLost == nullptr)
        return;
    // Stopping first keeps the one-chain rule, and it leaves the id at 0 in case the registration
    // below fails.
    StopLostCheck(pstLost);
    BP_TMR_S stTmr = {.u32Type = BP_TMR_ONESHOT,
                      .u32Expire = kLostCheckMs,
                      .pfnProc = LostCheck,
                      .pArg = reinterpret_cast<void *>(static_cast<uintptr_t>((u32Left << 16) | (u32Chl & 0xFFFFu))),
                      .u32TimerId = 0};
    if (BP_TMR_RegTimerProc(ghOagMgrModHdl, &stTmr) != BP_OK)
        OAG_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Channel:%u is checked again at the next poll only.", u32Chl);
    else
        pstLost->u32CheckTimer = stTmr.u32TimerId;
}

/* One more loss of the channel's run: checked again at once, or held. */
void NoteLoss(uint32_t u32Chl)
{
    OAG_MGR_LOST_S *pstLost = LostOf(u32Chl);
    if (pstLost == nullptr)
        return;
    // The count stops at 255. Wrapping to 0 would make a long run look new and bring back the
    // checks every second.
    if (pstLost->u8Losses < UINT8_MAX)
        pstLost->u8Losses++;
    if (pstLost->u8Losses <= kEarlyLosses) {
        ArmLostCheck(u32Chl, kLostChecks);
        return;
    }
    // The third loss gives shift 0 and 10 s, the fourth 20 s, the fifth 40 s. From the sixth on
    // the shift stays at 3, and its 80 s are cut to 60 s. The limit on the shift also keeps a
    // count of 255 from shifting out of range.
    const uint32_t u32Shift = std::min<uint32_t>(pstLost->u8Losses - kEarlyLosses - 1, 3);
    const uint32_t u32HoldSec = std::min(kLongestHoldSec, kFirstHoldSec << u32Shift);
    // LostCheck does not look at the hold itself, so a chain still running from an earlier loss
    // would go on pinging the camera during the wait.
    StopLostCheck(pstLost);
    pstLost->u64HoldUntilMs = BP_GetMilliSecTime() + u32HoldSec * 1000ull;
    /* one line a run says why the camera stays offline longer */
    OAG_LOG(pstLost->u8Losses == kEarlyLosses + 1 ? BP_LOG_NOTICE : BP_LOG_DETAIL, 0,
            "Channel:%u lost its camera's stream %u times in a row without it starting, next try in %u s.", u32Chl,
            pstLost->u8Losses, u32HoldSec);
}

/* The camera's MAC by ARP from the NIC that answers (12 hex characters),
 * or "" when none answered. */
void ArpPing(const OAG_DEV_LIST_S *pstDev, char *pszMac, size_t ulSize)
{
    // The result is emptied first, so every early return below reads as "no answer" to the caller.
    pszMac[0] = '\0';
    uint8_t u8Mode = 0;
    if (CORE_GetNetWorkMode(&u8Mode) != BP_OK)
        return;
    uint32_t u32AddrCmd = 0;
    // The work mode decides under which configuration command the NICs' own addresses are stored.
    // With an unknown mode there is no source address to ask from, so no MAC is learnt.
    switch (u8Mode) {
    case 1:
        u32AddrCmd = CFG_IP_ADDR_CMD;
        break;
    case 2:
        u32AddrCmd = CFG_IP_ADDR_T15_CMD;
        break;
    case 4:
        u32AddrCmd = CFG_IP_ADDR_T14_CMD;
        break;
    default:
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "invalid u8WorkMode (%u).", u8Mode);
        return;
    }
    BP_ADDR_S stCam = {};
    // A camera address that does not convert ends the attempt with an empty MAC. PingCallBack then
    // treats the camera like one outside the broadcast domain.
    if (BP_inet_pton(2, pstDev->stParam.szAddress, &stCam) != BP_OK)
        return;
    uint32_t u32Target = 0;
    memcpy(&u32Target, stCam.au8Addr, 4);
    uint32_t u32Kind = 0;
    CORE_GetNicWorkMode(u8Mode, &u32Kind);
    // The NICs are asked one after another in index order and the first that gets an answer ends
    // the search, so the waits of silent NICs add up.
    for (uint32_t i = 0; i < CORE_GetDevNicNum(u8Mode); i++) {
        CFG_NIC_NAME_S stName = {};
        stName.u8NicIdx = static_cast<uint8_t>(i);
        CFG_IP_ADDR_S stIp = {};
        stIp.u32NicIdx = i;
        stIp.stIp.stAddr.u16Family = 2;
        DRV_ETH_MAC_S stMac = {};
        stMac.u8NicIdx = static_cast<uint8_t>(i);
        stMac.u32Kind = u32Kind;
        // A NIC without a readable name, address or MAC is passed over; the others are still
        // tried.
        if (Cfg_Get(CFG_NIC_NAME_CMD, &stName) != BP_OK || Cfg_Get(u32AddrCmd, &stIp) != BP_OK ||
            DRV_PerpCtl(DRV_ETH_GET_MAC_ADDRESS, &stMac, sizeof(stMac)) != BP_OK)
            continue;
        uint32_t u32Own = 0;
        memcpy(&u32Own, stIp.stIp.stAddr.au8Addr, 4);
        uint8_t au8Out[6] = {};
        /* Every reply counts: the camera's MAC is what is being learnt. */
        if (CORE_ArpPing(u32Target, u32Own, stName.szName, kArpWaitMs, nullptr, au8Out) == kArpReplied) {
            // Twelve hex characters and the terminator fit into the 16 bytes.
            char szMac[16] = {};
            CORE_TransMacToChar(au8Out, szMac);
            snprintf(pszMac, ulSize, "%s", szMac);
            OAG_LOG(BP_LOG_NOTICE, 0, "Arp responses IP:%s Mac:%s", pstDev->stParam.szAddress, szMac);
            return;
        }
    }
}

/* The periodic clock push: one camera per 1800 s. */
void PeriodicClockPush(OAG_DEV_LIST_S *pstDev)
{
    // The time of the last push belongs to the module and not to the camera, so the first online
    // camera to answer a ping after the interval gets the push and the others wait for a later
    // one.
    OAG_MGR_MOD_S *pstMgr = OAG_Mgr_Ctx();
    const int64_t s64Now = SYS_ClockRealTimeSec();
    int64_t s64Last = pstMgr->s64LastClockPushSec;
    // The wall clock was set back. Without a new start the difference would stay negative, and no
    // push would happen until the clock had caught up with the old time.
    if (s64Last > s64Now) {
        pstMgr->s64LastClockPushSec = s64Now;
        return;
    }
    if (s64Now - s64Last < OAG_MGR_CLOCK_PUSH_SEC)
        return;
    uint32_t u32Flag = pstMgr->u32SyncIpcTime;
    uint32_t u32Ret = OAG_SM_SetDevConfig(pstDev->szDevCode, 0, OAG_SM_CFG_DATE_TIME, 0, &u32Flag);
    if (u32Ret != BP_OK)
        OAG_LOG(OAG_FailLevel(u32Ret), u32Ret, "Failed to set time, dev %s with err %u", pstDev->szDevCode, u32Ret);
    // The time is also noted after a failed push, so a camera that refuses the call is not asked
    // again at its next ping.
    pstMgr->s64LastClockPushSec = s64Now;
}

/* State 9 at the next check: base information to "conf" and "rm", then 1. */
void Reannounce(OAG_DEV_LIST_S *pstDev)
{
    // Both modules have to take the information before the state changes. A failure at either
    // leaves state 9 in place, so the next check sends to both again, "conf" included.
    if (OAG_Mgr_PutIpcAudioVideoInfo("conf", pstDev) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "put ipc basic info to conf fail, szDevCode is: %s.", pstDev->szDevCode);
        return;
    }
    if (OAG_Mgr_PutIpcAudioVideoInfo("rm", pstDev) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "put ipc basic info to rm fail, szDevCode is: %s.", pstDev->szDevCode);
        return;
    }
    OAG_Mgr_SetDevStatusDirect(OAG_DEV_STATE_ONLINE, pstDev);
    VMP_RES_CODE_S stCode = pstDev->stResCode;
    BP_EVENT_S stEv = {.u32Major = 8, .u32Minor = 1, .u32DataLen = sizeof(stCode), .pData = &stCode};
    uint32_t u32Ret = BP_SendEvent(ghOagMgrModHdl, &stEv);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to send oag conf event, dev %s.", pstDev->szDevCode);
}

/* Runs in the module's context (the platform delivers it there). */
void PingCallBack(uint32_t u32Reachable, void *pvDev)
{
    // The device comes with the reference that OAG_Mgr_ProcChannel took for this callback; it is
    // released once at the end, whatever branch runs.
    auto *pstDev = static_cast<OAG_DEV_LIST_S *>(pvDev);
    // The state is read once and the branches work on that value, since a load thread may change
    // the field meanwhile.
    const uint8_t u8State = pstDev->u8Status;
    const OAG_QuietRetry stQuiet(u8State != OAG_DEV_STATE_ONLINE && OAG_Mgr_KnownOffline(pstDev));
    if (u8State == OAG_DEV_STATE_ONLINE) {
        // For an online GB/T 28181 camera the ping result changes nothing: neither the miss count
        // nor the state is touched.
        if (!IsGb(pstDev)) {
            if (u32Reachable != 0) {
                // Only misses in a row count. One answer starts the count again, so a single lost
                // ping does not take the camera offline.
                pstDev->u8MissCount = 0;
                PeriodicClockPush(pstDev);
            } else if (++pstDev->u8MissCount >= OAG_MGR_MISS_LIMIT) {
                (void)OAG_Mgr_UpdateDevStatus(OAG_DEV_STATE_UNREACHABLE, pstDev);
                OAG_Mgr_WriteOptLog(pstDev, OAG_MGR_OPTLOG_OFFLINE, pstDev->stParam.szAddress);
                OAG_Mgr_NoteOffline(pstDev, OAG_E_DEV_UNREACHABLE);
            }
        }
    } else if (u8State == OAG_DEV_STATE_GB_WAIT) {
    } else if (u8State == OAG_DEV_STATE_ANNOUNCE) {
        Reannounce(pstDev);
    } else if (u8State == OAG_DEV_STATE_GB_REFRESH) {
        // The channel's own configured address and port are passed on as if the camera had just
        // been reported online, through the same callback; the ping result plays no part.
        OAG_MGR_SGC_DEV_INFO_S stInfo = {};
        stInfo.u16Port = pstDev->stParam.u16Port;
        stInfo.u8State = OAG_DEV_STATE_ONLINE;
        (void)BP_inet_pton(2, pstDev->stParam.szAddress, &stInfo.stAddr);
        (void)OAG_Mgr_SGCDevCallBack(pstDev->u8LocalChlIndex, &stInfo);
    } else if (IsGb(pstDev)) {
        (void)OAG_Mgr_PutIpcOnline(pstDev, nullptr);
    } else if (Held(pstDev)) {
        /* a check that started before the channel's wait began */
    } else if (u32Reachable != 0) {
        // The MAC decides how a reachable camera goes online. With one, OAG_Mgr_PollByMacAndIP
        // picks the channel, which need not be this one; a PnP channel always goes online itself.
        char szMac[32] = {};
        ArpPing(pstDev, szMac, sizeof(szMac));
        const uint32_t u32Chl = pstDev->u8LocalChlIndex;
        if (IsPnp(pstDev)) {
            // A PnP channel needs both a MAC and its ready flag. Without either it stays as it is
            // until a later check.
            if (szMac[0] == '\0') {
                OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "PNP Channel:%u fail to get Mac by send ARP.", u32Chl);
            } else if (pstDev->stParam.u8PnpReady == 1) {
                OAG_LOG(BP_LOG_NOTICE, 0, "PNP Channel:%u is ready to GoOnLine.", u32Chl);
                (void)OAG_Mgr_PutIpcOnline(pstDev, szMac);
            }
        } else if (szMac[0] != '\0') {
            (void)OAG_Mgr_PollByMacAndIP(szMac, pstDev->stParam.szAddress);
        } else {
            // The ping was answered but ARP was not, as happens with a camera behind a router. No
            // MAC is then available to compare, so this channel itself goes online.
            OAG_LOG(BP_LOG_NOTICE, 0,
                    "Channel:%u can not get Mac by send ARP, not in the broadcast domain, GoOnLine.", u32Chl);
            (void)OAG_Mgr_PutIpcOnline(pstDev, nullptr);
        }
    } else {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to connect the device:%s.", pstDev->szDevCode);
        // While a load runs, its thread sets the final state. Writing "unreachable" here would
        // overwrite what that thread is doing.
        if (u8State != OAG_DEV_STATE_LOADING) {
            (void)OAG_Mgr_UpdateDevStatus(OAG_DEV_STATE_UNREACHABLE, pstDev);
            OAG_Mgr_NoteOffline(pstDev, OAG_E_DEV_UNREACHABLE);
        }
    }
    // This gives back the reference taken in OAG_Mgr_ProcChannel.
    OAG_Dev_ReleaseDev(pstDev);
}

/* Same-MAC cleaning after a camera came online with a MAC. */
void CleanSameMacChannel(OAG_DEV_LIST_S *pstDev)
{
    // An empty MAC would equal that of every other channel that has not learnt one, and those
    // would be cleaned by mistake.
    if (pstDev->szMac[0] == '\0')
        return;
    for (uint32_t i = 1; i <= OAG_Mgr_ChlTotal(); i++) {
        if (i == pstDev->u8LocalChlIndex)
            continue;
        OAG_DEV_LIST_S *pstOther = nullptr;
        if (OAG_Dev_GetDev(i, &pstOther) != 1)
            continue;
        // The MAC alone is not enough, as several channels may belong to one device: same MAC with
        // channel ids 0 and 1 are two cameras and both stay, while two entries with id 0 are the
        // same one.
        if (pstOther->stParam.ulChannelId == pstDev->stParam.ulChannelId &&
            strncmp(pstOther->szMac, pstDev->szMac, sizeof(pstDev->szMac)) == 0) {
            OAG_LOG(BP_LOG_NOTICE, 0, "Channel:%u is Online, Clean channel:%u's Mac which has the same Mac:%s.",
                    pstDev->u8LocalChlIndex, i, pstDev->szMac);
            // An online duplicate is taken offline before its MAC goes. A failed kick-off is
            // logged and the cleaning continues.
            if (pstOther->u8Status == OAG_DEV_STATE_ONLINE && OAG_Mgr_ProcKickOff(i, OAG_DEV_STATE_OFFLINE) != BP_OK)
                OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to kick off chl:%u", i);
            (void)OAG_Mgr_SendOneRarp(pstOther, 0);
            // From now on OAG_Mgr_PollByMacAndIP counts this channel among those without a MAC, so
            // it can be matched by its address only.
            pstOther->szMac[0] = '\0';
            OAG_MGR_MOD_S *pstMgr = OAG_Mgr_Ctx();
            VMP_OBJ_PTR<VMP_CLEAN_CHANNEL_MAC_MSG_S> pstObj(
                VMP_CreateCleanChannelMacMsg(pstMgr->stMod.u32ModId, nullptr, nullptr));
            uint32_t u32Ret = pstObj == nullptr ? BP_E_GENERAL : VMP_Encode_Req(pstObj.get());
            if (u32Ret == BP_OK) {
                *pstObj->stResCode.Body() = pstOther->stResCode;
                u32Ret = OAG_Mgr_SendReqObj("rm", VMP_MSG_CLEAN_CHANNEL_MAC, pstObj.get(), false);
            } else if (pstObj != nullptr) {
                // The object exists but its encoding failed, so the message never reached
                // OAG_Mgr_SendReqObj and its data is freed here. After a send this function leaves
                // the data alone.
                BP_FreeMsgData(pstObj->pstReqMsg);
            }
            if (u32Ret != BP_OK)
                OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to send clean channel mac msg.[err:%u]", u32Ret);
        }
        OAG_Dev_ReleaseDev(pstOther);
    }
}

/* The failed load's state by the device layer's code. */
void LoadFailed(OAG_DEV_LIST_S *pstDev, uint32_t u32Err)
{
    pstDev->u32LastErr = u32Err;
    // A PnP camera that is not ready shares the unreachable state, which LostCheck also accepts as
    // a reason to check again.
    if (u32Err == OAG_E_DEV_UNREACHABLE || u32Err == OAG_E_PNP_NOT_READY) {
        (void)OAG_Mgr_UpdateDevStatus(OAG_DEV_STATE_UNREACHABLE, pstDev);
    } else if (u32Err == OAG_E_WEAK_PASSWD) {
        (void)OAG_Mgr_UpdateDevStatus(OAG_DEV_STATE_WEAK_PASSWD, pstDev);
    } else {
        // Any other error may come from the login, so a default password is tried on a copy. When
        // one is adapted it is stored for the next attempt; this load still ends offline.
        std::unique_ptr<OAG_DEV_PARAM_S> pstParam = OAG_Dev_CopyParam(pstDev);
        if (pstParam != nullptr && OAG_Mgr_AdaptDefaultPasswd(pstParam.get()) == 1) {
            // The lock covers just the copy back, not the adaptation before it.
            std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
            memcpy(pstDev->stParam.szUserPasswd, pstParam->szUserPasswd, sizeof(pstParam->szUserPasswd));
            OAG_LOG(BP_LOG_NOTICE, 0, "Success to adapt passwd. DevCode:%s.", pstDev->szDevCode);
        }
        (void)OAG_Mgr_UpdateDevStatus(OAG_DEV_STATE_OFFLINE, pstDev);
    }
}

/* One DESCRIBE with the camera's login: the RTSP-only camera's proof that
 * the login is right. */
uint32_t SendDescribeForAuth(OAG_DEV_LIST_S *pstDev)
{
    const std::unique_ptr<OAG_DEV_PARAM_S> pstParam = OAG_Dev_CopyParam(pstDev);
    if (pstParam == nullptr)
        return BP_E_NOMEM;
    const OAG_STREAM_PROFILE_S &stMain = pstParam->astProfile[0];
    // The main stream's UDP URL comes first and the TCP URL stands in when it is empty. With
    // neither, the check fails before anything is sent.
    const char *pszUrl = stMain.szUdpUrl[0] != '\0' ? stMain.szUdpUrl : stMain.szTcpUrl;
    if (pszUrl[0] == '\0') {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid stream rtsp url.");
        return BP_E_GENERAL;
    }
    uint32_t u32Ret = OAG_RTSP_SendDescribe(pszUrl, pstParam->szUserName, pstParam->szUserPasswd, 0, 0, nullptr);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to send describe, url:%s.", pszUrl);
    return u32Ret;
}

/* Steps 2 to 9 of the load: the final state is set here. 0 when the camera
 * came online (or waits for its GB/T 28181 registration), else the code of
 * the step that failed. */
uint32_t LoadDev(OAG_DEV_LIST_S *pstDev)
{
    /* the camera calls work on a copy of the parameters (workers read and
     * write them under the settings lock); of what the open learns only the
     * camera's channel count goes back, so a modify meanwhile is kept */
    const std::unique_ptr<OAG_DEV_PARAM_S> pstParam = OAG_Dev_CopyParam(pstDev);
    if (pstParam == nullptr) {
        LoadFailed(pstDev, BP_E_NOMEM);
        return BP_E_NOMEM;
    }
    // A camera that refuses the clock is still loaded: the failure is logged, and the next step
    // overwrites the code.
    uint32_t u32Ret = OAG_SM_SetDateAndTime(pstDev->szDevCode, pstParam.get());
    if (u32Ret != BP_OK)
        OAG_LOG(OAG_FailLevel(u32Ret), u32Ret, "Failed to set time, dev %s with err %u", pstDev->szDevCode, u32Ret);
    /* a GB/T 28181 camera may register and be learnt as soon as its login
     * exists: it waits for that before the login, so its on-line report is
     * never overwritten by the wait */
    if (IsGb(pstDev))
        OAG_Mgr_SetDevStatusDirect(OAG_DEV_STATE_GB_WAIT, pstDev);
    u32Ret = OAG_SM_OpenDevice(pstDev->szDevCode, pstParam.get());
    if (u32Ret != BP_OK && u32Ret != OAG_E_PNP_NOT_READY)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to load dev %s with err %u", pstDev->szDevCode, u32Ret);
    if (u32Ret == BP_OK && pstParam->u8AccessType == OAG_LINEIN_RTSP) {
        u32Ret = OAG_SM_SetDevConfig(pstDev->szDevCode, 0, OAG_SM_CFG_BASIC_INFO, 0, pstParam.get());
        if (u32Ret != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set device basic info, DevCode:%s.", pstDev->szDevCode);
    }
    {
        // The channel count goes back before the result is looked at, so this happens after a
        // failed open as well.
        std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
        pstDev->stParam.u8IpcChlNum = pstParam->u8IpcChlNum;
    }
    // For a GB/T 28181 camera the failure state replaces the waiting state set before the login.
    if (u32Ret != BP_OK) {
        LoadFailed(pstDev, u32Ret);
        return u32Ret;
    }
    // The load counts as successful although the camera is not online yet. Its registration, not
    // this thread, moves it on from the waiting state.
    if (IsGb(pstDev))
        return BP_OK;
    /* An RTSP-only camera's open reaches nothing: its DESCRIBE is the first
     * word with it, so it answers before anything of it is pushed. A camera
     * that does not answer is then retried at every poll without touching
     * the modules' settings. */
    if (pstParam->u8AccessType == OAG_LINEIN_RTSP && (u32Ret = SendDescribeForAuth(pstDev)) != BP_OK) {
        (void)OAG_Mgr_UpdateDevStatus(OAG_DEV_STATE_OFFLINE, pstDev);
        return u32Ret;
    }
    u32Ret = OAG_Mgr_LoadCapsAndPush(pstDev);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "put ipc cap failed, szDevCode is: %s, err %u.", pstDev->szDevCode, u32Ret);
        OAG_Mgr_SetDevStatusDirect(OAG_DEV_STATE_OFFLINE, pstDev);
        return u32Ret;
    }
    // The first load to get this far sends the set command and later ones the reset command,
    // because u8AlarmSetOnce stays set in the device entry between loads. The outcome of the call
    // does not affect the load.
    uint32_t u32On = 1;
    (void)OAG_SM_SetDevConfig(pstDev->szDevCode, 0,
                              pstDev->u8AlarmSetOnce == 0 ? OAG_SM_CFG_SET_ALARM : OAG_SM_CFG_RESET_ALARM, 0, &u32On);
    pstDev->u8AlarmSetOnce = 1;
    // The bandwidth has to be granted before the camera may count as online; a refusal ends the
    // load in a state of its own.
    u32Ret = OAG_Mgr_DevBandwidthRegister(pstDev);
    if (u32Ret != BP_OK) {
        (void)OAG_Mgr_UpdateDevStatus(OAG_DEV_STATE_BANDWIDTH, pstDev);
        return u32Ret;
    }
    (void)OAG_Mgr_UpdateDevStatus(OAG_DEV_STATE_ONLINE, pstDev);
    // The cleaning follows the change to online, so the older holder of the MAC gives way only to
    // a channel that really completed its load.
    CleanSameMacChannel(pstDev);
    OAG_Mgr_WriteOptLog(pstDev, OAG_MGR_OPTLOG_ONLINE, pstParam->szAddress);
    return BP_OK;
}

// Body of the thread that OAG_Mgr_PutIpcOnline starts. It owns one device reference, the loading
// flag and the MAC announced for the load, and gives all three up at the end, after LoadDev has
// set the resulting state.
void *ProcOfflineDevThread(void *pvDev)
{
    auto *pstDev = static_cast<OAG_DEV_LIST_S *>(pvDev);
    const uint64_t u64Start = BP_GetMilliSecTime();
    uint32_t u32Err = BP_OK;
    {
        const OAG_QuietRetry stQuiet(OAG_Mgr_KnownOffline(pstDev));
        OAG_LOG(BP_LOG_NOTICE, 0, "New thread to put Chl:%u online.", pstDev->u8LocalChlIndex);
        (void)OAG_Mgr_UpdateDevStatus(OAG_DEV_STATE_LOADING, pstDev);
        u32Err = LoadDev(pstDev);
    }
    if (u32Err != BP_OK)
        OAG_Mgr_NoteOffline(pstDev, u32Err);
    // The MAC is cleared while the loading flag is still set. Once the flag falls, a new load may
    // write its own MAC here, and clearing it later would erase that one.
    pstDev->szGoingOnlineMac[0] = '\0';
    {
        std::lock_guard<std::mutex> lk(pstDev->mtxThread);
        pstDev->u32IsProcByThread = 0;
    }
    // The duration in milliseconds is kept only for a camera that is online now; a failed load
    // leaves the previous value.
    if (pstDev->u8Status == OAG_DEV_STATE_ONLINE)
        pstDev->u32GoOnlineTime = static_cast<uint32_t>(BP_GetMilliSecTime() - u64Start);
    // The thread's reference ends here, so the device must not be used after this line.
    OAG_Dev_ReleaseDev(pstDev);
    return nullptr;
}

/* 1 when another channel is loading the same camera channel of this MAC. */
uint32_t IsProcByOtherChannel(const OAG_DEV_LIST_S *pstDev, const char *pszMac)
{
    // The asking channel is not skipped, so its own running load of this MAC also answers 1. The
    // MAC must not be empty, since idle channels hold an empty one and would all match.
    for (uint32_t i = 1; i <= OAG_Mgr_ChlTotal(); i++) {
        OAG_DEV_LIST_S *pstOther = nullptr;
        if (OAG_Dev_GetDev(i, &pstOther) != 1)
            continue;
        const bool bSame = strncmp(pstOther->szGoingOnlineMac, pszMac, sizeof(pstOther->szGoingOnlineMac)) == 0 &&
                           pstOther->stParam.ulChannelId == pstDev->stParam.ulChannelId;
        // The comparison is finished before the release; afterwards only the loop index is used
        // for the log.
        OAG_Dev_ReleaseDev(pstOther);
        if (bSame) {
            OAG_LOG(BP_LOG_NOTICE, 0, "The IPC(Mac:%s) is going online on Channel:%u, Channel:%u will be ignored.",
                    pszMac, i, pstDev->u8LocalChlIndex);
            return 1;
        }
    }
    return 0;
}

/* Summary of one channel for the resolution by MAC. */
struct MAC_SUM_S {
    uint32_t u32Chl;
    bool bSameMac;
    bool bSameAddr;
    // Tells a channel that has learnt no MAC from one that recorded a different one; the two are
    // matched in separate passes.
    bool bNoMac;
    uint32_t ulChannelId;
    uint8_t u8AddType;
    uint8_t u8PnpReady;
};

// The caller works from a summary that may be out of date, so the device is fetched again and its
// state, its hold and other loads of the MAC are checked now. The priority changes only the log
// text.
void GoOnlineGuarded(uint32_t u32Chl, const char *pszMac, uint32_t u32Priority)
{
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(u32Chl, &pstDev) != 1)
        return;
    if (pstDev->u8Status != OAG_DEV_STATE_ONLINE && !Held(pstDev) && IsProcByOtherChannel(pstDev, pszMac) == 0) {
        OAG_LOG(BP_LOG_NOTICE, 0,
                u32Priority == 1 ? "Channel:%u [Priority 1] GoOnLine." : "Channel:%u [Priority 2] GoOnLine.", u32Chl);
        (void)OAG_Mgr_PutIpcOnline(pstDev, pszMac);
    }
    OAG_Dev_ReleaseDev(pstDev);
}

/* The channel recorded this MAC at another address: the camera moved. */
void MoveChannel(uint32_t u32Chl, const char *pszAddr)
{
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(u32Chl, &pstDev) != 1)
        return;
    (void)OAG_Mgr_UpdateDevStatus(OAG_DEV_STATE_OFFLINE, pstDev);
    OAG_MGR_MOD_S *pstMgr = OAG_Mgr_Ctx();
    VMP_OBJ_PTR<VMP_MOD_CHANNEL_IP_INNER_MSG_S> pstObj(
        VMP_CreateModChannelIpInnerMsg(pstMgr->stMod.u32ModId, nullptr, nullptr));
    uint32_t u32Ret = pstObj == nullptr ? BP_E_GENERAL : VMP_Encode_Req(pstObj.get());
    if (u32Ret == BP_OK) {
        *pstObj->stResCode.Body() = pstDev->stResCode;
        VMP_SERVER_ADDR_S *pstAddr = pstObj->stServerAddr.Body();
        (void)BP_inet_pton(2, pszAddr, &pstAddr->stAddr);
        // Only the address changes; the port stays the configured one.
        pstAddr->u16Port = pstDev->stParam.u16Port;
        OAG_LOG(BP_LOG_NOTICE, 0, "Send to %s to modify channel [Chl:%u  New IP:%s  Port:%u]", "rm", u32Chl, pszAddr,
                pstDev->stParam.u16Port);
        u32Ret = OAG_Mgr_SendReqObj("rm", VMP_MSG_MOD_CHANNEL_IP_INNER, pstObj.get(), false);
    } else if (pstObj != nullptr) {
        // Nothing was sent on this path, so the encoded data is freed here, as in
        // CleanSameMacChannel.
        BP_FreeMsgData(pstObj->pstReqMsg);
    }
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to send modify channel ip of chl %u.", u32Chl);
    OAG_Dev_ReleaseDev(pstDev);
}

} // namespace

// Each round does two jobs per channel: it starts a reachability check, and it compares the state
// with that of the last round to collect RARP entries for cameras that came or went. The entries
// leave in one message after the loop.
void OAG_Mgr_PollChannel()
{
    OAG_MGR_MOD_S *pstMgr = OAG_Mgr_Ctx();
    const int64_t s64Now = SYS_ClockRealTimeSec();
    // After the clock was set back, the old time would block polls until the clock had caught up.
    // With 0 the difference is large and the poll runs now.
    if (s64Now < pstMgr->s64LastPollSec)
        pstMgr->s64LastPollSec = 0;
    if (s64Now - pstMgr->s64LastPollSec < OAG_MGR_POLL_SKIP_SEC)
        return;
    std::vector<OAG_RARP_INFO_S> vecRarp;
    for (uint32_t i = 1; i <= OAG_Mgr_ChlTotal(); i++) {
        OAG_DEV_LIST_S *pstDev = nullptr;
        if (OAG_Dev_GetDev(i, &pstDev) != 1)
            continue;
        if (!Held(pstDev))
            OAG_Mgr_ProcChannel(pstDev);
        // The check started above reports through PingCallBack, so the state seen here generally
        // stems from earlier checks and loads.
        const bool bOnline = pstDev->u8Status == OAG_DEV_STATE_ONLINE;
        const bool bWasOnline = pstDev->u8LastStatus == OAG_DEV_STATE_ONLINE;
        // Only a change between online and not online matters. Going from offline to unreachable,
        // for example, leaves both values false and adds nothing.
        if (!IsPnp(pstDev) && bOnline != bWasOnline) {
            // The state is noted even when no entry follows, so a change without a usable MAC is
            // not taken up again in the next round.
            pstDev->u8LastStatus = pstDev->u8Status;
            OAG_RARP_INFO_S stEntry = {};
            if (pstDev->szMac[0] != '\0' && CORE_TransCharToMac(pstDev->szMac, stEntry.au8Mac) == BP_OK &&
                (bOnline || pstDev->u8Status == OAG_DEV_STATE_UNREACHABLE)) {
                stEntry.stResCode = pstDev->stResCode;
                snprintf(stEntry.szAddress, sizeof(stEntry.szAddress), "%.39s", pstDev->stParam.szAddress);
                // 1 for a camera that became unreachable, 0 for one that is back online.
                stEntry.NeedSendRarp = bOnline ? 0 : 1;
                vecRarp.push_back(stEntry);
            }
        }
        OAG_Dev_ReleaseDev(pstDev);
    }
    if (!vecRarp.empty()) {
        uint32_t u32Ret = OAG_Mgr_PutIpcSendRarpInfo("spnp", vecRarp);
        if (u32Ret != BP_OK)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]send rarp info failed.", u32Ret);
    }
    // The time is taken after the loop, so the minimum gap runs from the end of one poll to the
    // start of the next.
    pstMgr->s64LastPollSec = SYS_ClockRealTimeSec();
}

// Starts one asynchronous check; the result arrives in PingCallBack, which decides what happens to
// the channel. The caller keeps its own reference and may release it right after the call.
void OAG_Mgr_ProcChannel(OAG_DEV_LIST_S *pstDev)
{
    if (IsGb(pstDev)) {
        // The GB/T 28181 camera's data is fetched before the ping; if that fails, this round has
        // no check for the channel.
        uint32_t u32Ret = OAG_Mgr_GetSGCCamInfo(pstDev);
        if (u32Ret != BP_OK) {
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to cfg_get.err is %u.", u32Ret);
            return;
        }
    }
    // This second reference belongs to the callback and keeps the device alive until PingCallBack
    // releases it.
    uint32_t u32Ret = OAG_Dev_GetDev(pstDev->u8LocalChlIndex, &pstDev);
    if (u32Ret != 1)
        return;
    u32Ret = BP_IsNetDevConnectedAsyn(ghOagMgrModHdl, pstDev->stParam.szAddress, 2, 3, 1000, 1, PingCallBack, pstDev);
    if (u32Ret != BP_OK) {
        // The check did not start, so no callback will give the reference back.
        OAG_Dev_ReleaseDev(pstDev);
        OAG_LOG(BP_LOG_ERROR, u32Ret, "ping device failed, DevCode is : %s.", pstDev->szDevCode);
    }
}

// Starts the load thread and returns at once. BP_OK can also mean that a load is already running
// or the camera is online, so it does not say that this call started anything.
uint32_t OAG_Mgr_PutIpcOnline(OAG_DEV_LIST_S *pstDev, const char *pszMac)
{
    {
        std::lock_guard<std::mutex> lk(pstDev->mtxThread);
        if (pstDev->u32IsProcByThread == 1 || pstDev->u8Status == OAG_DEV_STATE_ONLINE)
            return BP_OK;
        // Test and claim happen under one lock; otherwise two callers could both see the flag
        // clear and start two loads of one channel.
        pstDev->u32IsProcByThread = 1;
    }
    // The MAC is published before the thread exists, so IsProcByOtherChannel already finds it when
    // another channel asks.
    if (pszMac != nullptr)
        snprintf(pstDev->szGoingOnlineMac, sizeof(pstDev->szGoingOnlineMac), "%s", pszMac);
    // The thread gets its own reference. The index must still lead to this same entry, otherwise
    // no thread is started.
    OAG_DEV_LIST_S *pstHeld = nullptr;
    uint32_t u32Ret = OAG_Dev_GetDev(pstDev->u8LocalChlIndex, &pstHeld) == 1 && pstHeld == pstDev
                          ? BP_thr_create(ProcOfflineDevThread, pstDev)
                          : BP_E_GENERAL;
    if (u32Ret != BP_OK) {
        // Without a thread nobody else would undo the claim, so the reference, the MAC and the
        // loading flag are taken back here, the flag last.
        if (pstHeld != nullptr)
            OAG_Dev_ReleaseDev(pstHeld);
        pstDev->szGoingOnlineMac[0] = '\0';
        std::lock_guard<std::mutex> lk(pstDev->mtxThread);
        pstDev->u32IsProcByThread = 0;
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to create thread, ProcOfflineIpc failed.");
    }
    return u32Ret;
}

void OAG_Mgr_CameraLost(uint32_t u32ChlIndex)
{
    // The work is posted to the module's context and carries the channel index instead of a device
    // pointer, so no reference has to survive until it runs; the device is looked up then.
    auto fnLost = [](void *pvChl) {
        const auto u32Chl = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pvChl));
        OAG_DEV_LIST_S *pstDev = nullptr;
        if (OAG_Dev_GetDev(u32Chl, &pstDev) != 1)
            return;
        // Several reports of one loss count once: the first makes the channel unreachable and the
        // later ones find it no longer online.
        if (pstDev->u8Status == OAG_DEV_STATE_ONLINE && !IsGb(pstDev)) {
            OAG_LOG(BP_LOG_NOTICE, 0, "Channel:%u lost its camera's stream connection, offline until the camera serves again.",
                    u32Chl);
            OAG_Mgr_WriteOptLog(pstDev, OAG_MGR_OPTLOG_OFFLINE, pstDev->stParam.szAddress);
            (void)OAG_Mgr_UpdateDevStatus(OAG_DEV_STATE_UNREACHABLE, pstDev);
            OAG_Mgr_NoteOffline(pstDev, OAG_E_DEV_UNREACHABLE);
            NoteLoss(u32Chl);
        }
        OAG_Dev_ReleaseDev(pstDev);
    };
    if (BP_ModPost(ghOagMgrModHdl, fnLost, reinterpret_cast<void *>(static_cast<uintptr_t>(u32ChlIndex))) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Channel:%u lost its camera, but the manager was not told.", u32ChlIndex);
}

void OAG_Mgr_ProcStreamsIn(const BP_EVENT_S *pstEvent, void *)
{
    /* resource code (8), stream count (4), started streams (4, bit 0 the main) */
    constexpr uint32_t kLen = 16;
    // Shorter events are ignored, longer ones are accepted and their tail is not read.
    if (pstEvent == nullptr || pstEvent->pData == nullptr || pstEvent->u32DataLen < kLen)
        return;
    VMP_RES_CODE_S stRes = {};
    uint32_t u32Started = 0;
    memcpy(&stRes, pstEvent->pData, sizeof(stRes));
    // The started streams follow the 8 bytes of the resource code and the 4 of the count, hence
    // offset 12. Copying avoids an unaligned read.
    memcpy(&u32Started, static_cast<const uint8_t *>(pstEvent->pData) + 12, sizeof(u32Started));
    // A value of 2 means that the main stream did not start and the run of losses goes on; 1 or 3
    // ends it.
    if ((u32Started & 1u) == 0)
        return;
    OAG_DEV_LIST_S *pstDev = nullptr;
    if (OAG_Dev_GetDev(stRes.u8MappingChlIndex, &pstDev) != 1)
        return;
    // The channel index alone could belong to a device of another type, so the type has to match
    // before the losses are forgotten.
    const bool bOurs = pstDev->stResCode.u8DevType == stRes.u8DevType;
    OAG_Dev_ReleaseDev(pstDev);
    if (bOurs)
        OAG_Mgr_ForgetLosses(stRes.u8MappingChlIndex);
}

void OAG_Mgr_ForgetLosses(uint32_t u32ChlIndex)
{
    OAG_MGR_LOST_S *pstLost = LostOf(u32ChlIndex);
    if (pstLost == nullptr)
        return;
    // The timer is stopped before the record is cleared, as its id would be lost otherwise.
    // Clearing also ends a hold, so the next loss counts as the first again.
    StopLostCheck(pstLost);
    *pstLost = {};
}

// Matches a camera found at an address to channels in three passes: first those that recorded its
// MAC, then those at the address without a MAC, and, if neither gave a match, those at the address
// with a different MAC.
uint32_t OAG_Mgr_PollByMacAndIP(const char *pszMac, const char *pszAddr)
{
    if (pszMac == nullptr || pszAddr == nullptr || pszMac[0] == '\0' || pszAddr[0] == '\0')
        return BP_E_GENERAL;
    // All channels are summarised first and released, so the passes decide on one picture while
    // their own calls already change states.
    std::vector<MAC_SUM_S> vecSum;
    for (uint32_t i = 1; i <= OAG_Mgr_ChlTotal(); i++) {
        OAG_DEV_LIST_S *pstDev = nullptr;
        if (OAG_Dev_GetDev(i, &pstDev) != 1)
            continue;
        vecSum.push_back({i, strncmp(pstDev->szMac, pszMac, sizeof(pstDev->szMac)) == 0,
                          strncmp(pstDev->stParam.szAddress, pszAddr, sizeof(pstDev->stParam.szAddress)) == 0,
                          pstDev->szMac[0] == '\0', pstDev->stParam.ulChannelId, pstDev->stParam.u8AddType,
                          pstDev->stParam.u8PnpReady});
        OAG_Dev_ReleaseDev(pstDev);
    }
    // One bit per camera channel id served in the first pass. Ids from 32 up do not fit and are
    // left out, because such a shift would be undefined.
    uint32_t u32Taken = 0;
    bool bFound = false;
    for (const MAC_SUM_S &st : vecSum) {
        if (!st.bSameMac)
            continue;
        if (st.bSameAddr) {
            // A PnP channel that is not ready neither goes online nor counts as a match, so the
            // later passes stay open to other channels.
            if (st.u8AddType == 1 && st.u8PnpReady == 0)
                continue;
            if (st.ulChannelId < 32)
                u32Taken |= 1u << st.ulChannelId;
            GoOnlineGuarded(st.u32Chl, pszMac, 1);
        } else {
            // A PnP channel with the MAC at another address is left alone: no move, no reserved
            // id, no match.
            if (st.u8AddType == 1)
                continue;
            if (st.ulChannelId < 32)
                u32Taken |= 1u << st.ulChannelId;
            MoveChannel(st.u32Chl, pszAddr);
        }
        // This counts as a match even when GoOnlineGuarded did nothing, for instance because the
        // channel is online already; the last pass then stays closed.
        bFound = true;
    }
    for (const MAC_SUM_S &st : vecSum) {
        // If the first pass served id 0, u32Taken is 1: a channel without a MAC at this address is
        // skipped with id 0 but goes online with id 1, since 1 & 2 is 0.
        if (st.bNoMac && st.bSameAddr && (st.ulChannelId >= 32 || (u32Taken & (1u << st.ulChannelId)) == 0)) {
            GoOnlineGuarded(st.u32Chl, pszMac, 2);
            bFound = true;
        }
    }
    // Last resort: the address is right but the channel remembers another MAC, as after a camera
    // was exchanged for a new one at the same address.
    if (!bFound) {
        for (const MAC_SUM_S &st : vecSum) {
            if (st.bSameAddr && !st.bSameMac && !st.bNoMac)
                GoOnlineGuarded(st.u32Chl, pszMac, 2);
        }
    }
    // The result is BP_OK even when no channel matched; an error is returned just for a missing or
    // empty MAC or address.
    return BP_OK;
}
