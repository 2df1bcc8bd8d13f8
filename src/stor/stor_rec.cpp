/*
 * Module "stor": what a channel records and why. Schedule reports (11000)
 * and alarm or manual reports (300) change the channel object; one
 * decision turns the object into one stream command. Post-record is a
 * one-shot timer per alarm kind.
 */
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/drv/drv.h"
#include "platform/sys/sys_clock.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_proc.h"
#include "src/frame/user_func.h"
#include "src/stor/stor.h"
#include "src/vmp_msg/vmp_msg_record.h"

namespace {

/* The failure line of each alarm block's timer upkeep. */
const char *const s_apszTimerFail[STOR_ALARM_KIND_NUM] = {
    "STOR_ProcAlarmTimer failed.",              "STOR_ProcAlarmTimer failed.",
    "STOR_ProcAlarmTimer failed.",              "STOR_ProcAlarmTimer failed.",
    "STOR_ProcAlarmTimer(linedetect) failed.", "STOR_ProcAlarmTimer(facedetect) failed.",
    "STOR_ProcAlarmTimer(intrusion) failed.",  "STOR_ProcAlarmTimer(POS) failed."};

// Declared ahead because the calls run in a circle: ProcAlarmTimer registers this callback, and
// the callback goes through STOR_DoActionByStatus back into ProcAlarmTimer.
void StopAfterAlarm(uint32_t, void *pvArg);

// Brings one block's timer in line with its bAfterAlarm flag. Flag set and no timer id: arm one.
// Flag clear and an id held: cancel it. In the other two cases nothing is done, so calling this
// again is harmless and does not restart a countdown that is already running. u32Timer is 0
// exactly when the block holds no timer.
uint32_t ProcAlarmTimer(STOR_ALARM_STATUS_S *pstBlk)
{
    CFG_STOR_PARAM_S stPara{};
    uint32_t u32Ret = STOR_GetStorPara(pstBlk->pstStorChlObj->stResCode, &stPara);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get failed. enCmd=%u", CFG_STOR_PARAM_CMD);
        return u32Ret;
    }
    const uint32_t hMod = STOR_GetCtx()->hMod;
    if (pstBlk->bAfterAlarm == 1 && pstBlk->u32Timer == 0) {
        // The configured time is scaled by 1000, so 30 becomes 30000; the largest 16-bit value
        // still fits in 32 bits. The callback gets a raw pointer to the block, so the channel
        // object must neither move nor be freed while the timer is pending.
        BP_TMR_S stTmr = {BP_TMR_ONESHOT, stPara.u16AlmAftTime * 1000u, StopAfterAlarm, pstBlk, 0};
        u32Ret = BP_TMR_RegTimerProc(hMod, &stTmr);
        if (u32Ret != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "BP_TMR_RegTimerProc failed.");
            return u32Ret;
        }
        pstBlk->u32Timer = stTmr.u32TimerId;
    } else if (pstBlk->bAfterAlarm != 1 && pstBlk->u32Timer != 0) {
        // The id is dropped only after the cancel succeeds. On failure it stays in the block, so
        // the next pass tries again.
        u32Ret = BP_TMR_Unregist(hMod, pstBlk->u32Timer);
        if (u32Ret != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "BP_TMR_Unregist failed. ");
            return u32Ret;
        }
        pstBlk->u32Timer = 0;
    }
    return BP_OK;
}

// Walks the blocks in index order and stops at the first failure, leaving later blocks untouched
// until the next pass. The failure text is picked with the same index as the block, so the two
// tables must keep the same order.
uint32_t ProcTimer(STOR_CHL_OBJ_S *pstObj)
{
    for (uint32_t i = 0; i < STOR_ALARM_KIND_NUM; i++) {
        const uint32_t u32Ret = ProcAlarmTimer(&pstObj->astAlarm[i]);
        if (u32Ret != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "%s", s_apszTimerFail[i]);
            return u32Ret;
        }
    }
    return BP_OK;
}

void StopAfterAlarm(uint32_t, void *pvArg)
{
    auto *pstBlk = static_cast<STOR_ALARM_STATUS_S *>(pvArg);
    // The one-shot has fired, so its id is forgotten first. Otherwise the ProcTimer pass below
    // would find bAfterAlarm clear with an id still set and try to cancel a timer that has already
    // expired.
    pstBlk->u32Timer = 0;
    // A new alarm may have started while the timer was expiring. Its flags belong to that alarm
    // now, and clearing them would end its recording.
    if (pstBlk->AlmStartNums > 0)
        return;
    // Only here does bAlarmStor drop: AlarmEnd leaves it set so that recording runs on through the
    // post-record time. Both flags must be cleared before the decision is taken again, or the
    // alarm would still count as a reason.
    pstBlk->bAfterAlarm = 0;
    pstBlk->bAlarmStor = 0;
    const uint32_t u32Ret = STOR_DoActionByStatus(pstBlk->pstStorChlObj);
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "STOR_DoActionByStatus failed.");
}

/* Main stream switched to the event parameters while an event or manual
 * reason records, back to normal otherwise; failures are only logged. */
void StreamModeChange(STOR_CHL_OBJ_S *pstObj, uint64_t u64New, uint32_t u32Cmd)
{
    CFG_STOR_STREAM_S stStream{};
    stStream.stResCode = pstObj->stResCode;
    uint32_t u32Ret = Cfg_Get(CFG_STOR_STREAM_CMD, &stStream);
    // A channel with no stored record is not an error; the zeroed structure is used, whose
    // u8StorType of 0 lets the switch go on.
    if (u32Ret == CFG_E_NOREC)
        u32Ret = BP_OK;
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get failed. ulCmdType=%u", CFG_STOR_STREAM_CMD);
        STOR_LOG(BP_LOG_ERROR, u32Ret, "__STOR_MainStreamChange failed");
        return;
    }
    // The old mode is derived from RecvType, so the caller must not overwrite that field before
    // this call; with old and new equal, no switch would ever be sent.
    const uint32_t u32Old = __STOR_GetStreamMode(pstObj->RecvType), u32New = __STOR_GetStreamMode(u64New);
    if (stStream.u8StorType != 0 || u32Old == u32New)
        return;
    // A stop sends mode 0 whatever mode the new reasons give.
    const uint32_t u32Mode = u32Cmd == DRV_SR_STOP_STREAM ? 0 : u32New;
    const VMP_RES_CODE_S &r = pstObj->stResCode;
    // Device type 16 is set through the driver configuration; other types are told by message.
    if (r.u8DevType == 16) {
        u32Ret = STOR_SetMediaCfg2Drv(&r, static_cast<uint8_t>(u32Mode));
        if (u32Ret != BP_OK)
            STOR_LOG(BP_LOG_ERROR, u32Ret, "STOR_SetMediaCfg2Drv fail. u8ChlID:%u, u8StreamMode=%u", r.u8ChlID,
                     u32Mode);
    } else {
        u32Ret = __STOR_SendStreamModeMsg2Oag(&r, u32Mode);
        if (u32Ret != BP_OK)
            STOR_LOG(BP_LOG_ERROR, u32Ret, "__STOR_SendStreamModeMsg2Oag fail. u8ChlID:%u, u8StreamMode=%u",
                     r.u8ChlID, u32Mode);
    }
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "__STOR_MainStreamChange failed");
}

// Returns the index shared by g_astStorKinds and a channel's astAlarm, or -1 for a code that is
// not in the table. Callers must test for the negative value before indexing.
int32_t KindBlock(uint16_t u16Kind)
{
    for (uint32_t i = 0; i < STOR_ALARM_KIND_NUM; i++)
        if (g_astStorKinds[i].u16KindCode == u16Kind)
            return static_cast<int32_t>(i);
    return -1;
}

// Packs the alarm's source into one number, 0 when the report names none. The channel is stored
// counting from 0. Kind 2 also carries the mapping index: device type 16, index 3, channel 5 gives
// 0x14000304. For another kind on a device type other than 16, channel 5 gives 0x05000004.
uint32_t SourceKey(uint16_t u16Kind, const VMP_RES_CODE_S *pstSrc)
{
    if (pstSrc == nullptr)
        return 0;
    const uint32_t u32Chl = static_cast<uint8_t>(pstSrc->u8ChlID - 1);
    if (u16Kind == 2)
        return ((pstSrc->u8DevType == 16 ? 20u : 21u) << 24) | (uint32_t{pstSrc->u8MappingChlIndex} << 8) | u32Chl;
    return ((pstSrc->u8DevType == 16 ? 0u : 5u) << 24) | u32Chl;
}

/* Marks one finished alarm period in the recording index (and in the
 * redundancy copy's). */
uint32_t DrvSREventCtrl(STOR_CHL_OBJ_S *pstObj, uint16_t u16Kind, const VMP_RES_CODE_S *pstSrc)
{
    CFG_STOR_PARAM_S stPara{};
    uint32_t u32Ret = STOR_GetStorPara(pstObj->stResCode, &stPara);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get failed,enCmd=%u.", CFG_STOR_PARAM_CMD);
        return u32Ret;
    }
    const int32_t s32Blk = KindBlock(u16Kind);
    if (s32Blk < 0) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid alarm type %hu", u16Kind);
        return BP_E_PARAM;
    }
    const STOR_ALARM_STATUS_S &b = pstObj->astAlarm[s32Blk];
    const VMP_RES_CODE_S &r = pstObj->stResCode;
    SR_EVENT_INFO_S stEv{};
    stEv.u8ChanType = STOR_ChanType(r, pstObj->StreamIndex);
    stEv.u8SlotId = r.u8SlotID;
    stEv.u8PortId = r.u8PortID;
    stEv.u8ChanId = static_cast<uint8_t>(r.u8ChlID - 1);
    snprintf(stEv.szGroup, sizeof(stEv.szGroup), "%03u", stPara.u8DiskGroup);
    stEv.u32EvType = g_astStorKinds[s32Blk].u32EvType;
    // The times come from the alarm block, so AlarmEnd has to set the end time before this call
    // and may reset the pair only after it.
    stEv.u32StartTime = b.u32StartTime;
    stEv.u32EndTime = b.u32EndTime;
    stEv.u32Source = SourceKey(u16Kind, pstSrc);
    stEv.u8HostId = pstObj->u8HostId;
    STOR_LOG(BP_LOG_NOTICE, 0, "Begin Add Normal Event u32StartTime(%u),u32EndTime(%u),u32EvType(%u).",
             stEv.u32StartTime, stEv.u32EndTime, stEv.u32EvType);
    u32Ret = DRV_SRCtl(DRV_SR_ADD_EVENT, &stEv, sizeof(stEv));
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Add Event Normal DRV_DiskCtl Failed.");
    // The same record is sent a second time with u32Redun set and the group name emptied. A failed
    // first call does not prevent the second one.
    if (stPara.u8IsRedundancyStorage == 1) {
        stEv.u32Redun = 1;
        memset(stEv.szGroup, 0, sizeof(stEv.szGroup));
        STOR_LOG(BP_LOG_NOTICE, 0, "Begin Add Redun Event u32StartTime(%u),u32EndTime(%u),u32EvType(%u).",
                 stEv.u32StartTime, stEv.u32EndTime, stEv.u32EvType);
        u32Ret = DRV_SRCtl(DRV_SR_ADD_EVENT, &stEv, sizeof(stEv));
        if (u32Ret != BP_OK)
            STOR_LOG(BP_LOG_ERROR, u32Ret, "Add  Event Redundancy DRV_DiskCtl Failed.");
    }
    return u32Ret;
}

void SavePosData(const VMP_RECORD_CTRL_MSG_S *pstMsg, const STOR_CHL_OBJ_S *pstObj)
{
    const VMP_POS_DATA_S *pstPos = pstMsg->stPosData.Body();
    if (pstPos == nullptr) {
        STOR_LOG(BP_LOG_DETAIL, 0, "No Pos Data to save.");
        return;
    }
    const uint32_t T = pstObj->enTimeSection;
    if (T != 0 && T != 10 && T != 16) {
        STOR_LOG(BP_LOG_DETAIL, 0, "Not need to save POS, plan is %d.", static_cast<int>(T));
        return;
    }
    // The length reported in the message is capped at VMP_POS_DATA_MAX, so the copy below never
    // takes more than that.
    const uint32_t u32Len = pstPos->u32DataLen < VMP_POS_DATA_MAX ? pstPos->u32DataLen : VMP_POS_DATA_MAX;
    // The extra byte keeps the allocation non-empty when the length is 0. The driver is handed
    // this buffer's address as a 64-bit number, and the address is valid only until this function
    // returns.
    std::unique_ptr<uint8_t[]> pu8Copy(new (std::nothrow) uint8_t[u32Len + 1]);
    if (pu8Copy == nullptr) {
        STOR_LOG(BP_LOG_ERROR, BP_E_NOMEM, "No memory.");
        return;
    }
    memcpy(pu8Copy.get(), pstPos->au8Data, u32Len);
    SR_POS_DATA_S stBlk{};
    stBlk.u8Five = 5;
    stBlk.u8ChanId = static_cast<uint8_t>(pstObj->stResCode.u8ChlID - 1);
    // Block 7 supplies the start time, and the text is filed under the five seconds that follow: a
    // start at 1000 gives 1000 to 1005.
    stBlk.u32Begin = pstObj->astAlarm[7].u32StartTime;
    stBlk.u32End = stBlk.u32Begin + 5;
    stBlk.u32Len = u32Len;
    stBlk.u64Text = reinterpret_cast<uintptr_t>(pu8Copy.get());
    const uint32_t u32Ret = DRV_SRCtl(DRV_SR_SAVE_POS_DATA, &stBlk, sizeof(stBlk));
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "DRV_SRCtl save POS data failed. chl %u", pstObj->stResCode.u8ChlID);
}

/* The object of a reported channel, filled when a start names a channel
 * that has none yet; nullptr when there is none to act on (*pu32Ret says
 * what to answer). */
STOR_CHL_OBJ_S *ObjForReport(const VMP_RES_CODE_S &r, bool bMayFill, uint32_t *pu32Ret)
{
    *pu32Ret = BP_OK;
    STOR_CHL_OBJ_S *pstObj = STOR_FindStorChlObj(&r, 0);
    if (pstObj != nullptr)
        return pstObj;
    STOR_LOG(BP_LOG_DETAIL, 0, "STOR_FindStorChlObj failed.");
    if (!bMayFill)
        return nullptr;
    *pu32Ret = STOR_InitChl(&r);
    if (*pu32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, *pu32Ret, "STOR_InitChl failed when process store schedule.");
        return nullptr;
    }
    // STOR_InitChl returns only a status, so the object it filled has to be looked up again.
    pstObj = STOR_FindStorChlObj(&r, 0);
    if (pstObj == nullptr)
        STOR_LOG(BP_LOG_ERROR, 0, "STOR_FindStorChlObj failed.");
    return pstObj;
}

// Switches manual recording in the object and in the stored parameters. It starts or stops no
// stream itself; the caller does that through STOR_DoActionByStatus once this returns BP_OK. The
// quota is checked only when switching on, so a used-up quota cannot block switching off.
uint32_t ManualOn(STOR_CHL_OBJ_S *pstObj, const VMP_USER_LOG_INFO_S *pstUser, bool bOn)
{
    const VMP_RES_CODE_S &r = pstObj->stResCode;
    CFG_STOR_PARAM_S stPara{};
    uint32_t u32Ret = STOR_GetStorPara(r, &stPara);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Get stor param failed. cmd=%d", static_cast<int>(CFG_STOR_PARAM_CMD));
        return u32Ret;
    }
    if (bOn) {
        DRV_CHAN_USED_S stUsed{};
        // Slot, port and zero-based channel are packed below a leading 5: slot 1, port 2, channel
        // 3 gives 0x05010202. The group is written with three digits, so group 7 becomes "007".
        stUsed.u32ChanId = (5u << 24) | (uint32_t{r.u8SlotID} << 16) | (uint32_t{r.u8PortID} << 8) |
                           static_cast<uint8_t>(r.u8ChlID - 1);
        snprintf(stUsed.szGroup, sizeof(stUsed.szGroup), "%03u", stPara.u8DiskGroup);
        u32Ret = DRV_DiskCtl(DRV_DISK_CHAN_USED, &stUsed, sizeof(stUsed));
        if (u32Ret != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Ret, "Failed to get chan stor info, err=%u", u32Ret);
            return STOR_E_DRV;
        }
        if (stUsed.u32OverQuota == 1) {
            STOR_LOG(BP_LOG_ERROR, STOR_E_QUOTA_MANUAL, "chl %u manual recording refused: quota used up", r.u8ChlID);
            return STOR_E_QUOTA_MANUAL;
        }
    }
    pstObj->bManualStor = bOn ? 1 : 0;
    stPara.u8bIsManualStor = bOn ? 1 : 0;
    // Operation logging needs a user, so a report without one changes the state unlogged. The
    // log's result does not affect the switch.
    if (pstUser != nullptr)
        (void)CORE_WriteOptLog(3, bOn ? 455 : 456, &r, pstUser->szUserName, &pstUser->stUserAddr);
    u32Ret = Cfg_Set(CFG_STOR_PARAM_CMD, &stPara);
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Set fail");
    return u32Ret;
}

// Opens or extends an alarm period. Starts are counted because several may overlap, and each needs
// its own end before post-record begins. Clearing bAfterAlarm makes the next ProcTimer pass cancel
// a post-record timer still running from an earlier alarm.
void AlarmStart(STOR_CHL_OBJ_S *pstObj, int32_t s32Blk, uint32_t u32Now)
{
    STOR_ALARM_STATUS_S &b = pstObj->astAlarm[s32Blk];
    b.bAlarmStor = 1;
    b.bAfterAlarm = 0;
    b.AlmStartNums++;
    const bool bVideoLoss = g_astStorKinds[s32Blk].u16KindCode == 8;
    // The first start time is kept: starts at 100 and 110 leave 100. Outside any schedule section
    // the time stays 0, except for kind 8, and AlarmEnd then marks no event.
    if (b.u32StartTime == 0 && (bVideoLoss || pstObj->enTimeSection != STOR_SECTION_NONE))
        b.u32StartTime = u32Now;
    if (g_astStorKinds[s32Blk].u16KindCode == 16)
        STOR_LOG(BP_LOG_DETAIL, 0, "Chl_%u, stTime_%ld, pstStorChlObj->enTimeSection_%u\n",
                 pstObj->stResCode.u8ChlID, static_cast<long>(u32Now), pstObj->enTimeSection);
}

// Closes one start. Post-record begins only when the count reaches 0, and bAlarmStor stays set
// until StopAfterAlarm clears it. An end without a matching start cannot push the count below 0.
void AlarmEnd(STOR_CHL_OBJ_S *pstObj, int32_t s32Blk, uint32_t u32Now, const VMP_RES_CODE_S *pstSrc)
{
    STOR_ALARM_STATUS_S &b = pstObj->astAlarm[s32Blk];
    if (b.AlmStartNums > 0)
        b.AlmStartNums--;
    if (b.AlmStartNums == 0)
        b.bAfterAlarm = 1;
    b.u32EndTime = u32Now;
    // Each end marks an event from the shared first start: starts at 100 and 110 with ends at 130
    // and 150 give 100 to 130 and 100 to 150, each with its own source. A start time of 0 means
    // there is no period to mark.
    if (u32Now != 0 && b.u32StartTime != 0)
        (void)DrvSREventCtrl(pstObj, g_astStorKinds[s32Blk].u16KindCode, pstSrc);
    // While other starts are open the start time must survive for their ends. After the last one
    // it returns to 0 so that the next alarm opens a new period.
    if (b.AlmStartNums == 0) {
        b.u32StartTime = 0;
        b.u32EndTime = 0;
    }
}

} // namespace

// Applies the channel's present state. The schedule, alarm and maintenance paths and the timer
// callback change the object first and then call this. Section, alarm flags and manual flag become
// a set of reasons and a wish; timers are brought up to date, the stream is set up, and the
// resulting command goes to the driver.
uint32_t STOR_DoActionByStatus(STOR_CHL_OBJ_S *pstObj)
{
    uint32_t au32A[STOR_ALARM_KIND_NUM];
    for (uint32_t i = 0; i < STOR_ALARM_KIND_NUM; i++)
        au32A[i] = pstObj->astAlarm[i].bAlarmStor;
    const STOR_DECISION_S stDec = STOR_Decide(pstObj->enTimeSection, au32A, pstObj->bManualStor);
    uint32_t u32Ret = ProcTimer(pstObj);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "STOR_ProcTimer failed.");
        return u32Ret;
    }
    // Worked out from bEnable as it stood before this pass, so it must come before the update at
    // the end.
    const uint32_t u32Whence = STOR_Whence(stDec.u64Reasons, pstObj->bEnable);
    u32Ret = __STOR_SetupStreamByChl(pstObj, stDec.u64Reasons);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Setup Chl Stream ERROR.ulCmdType=%u", DRV_SR_SETUP_STREAM);
        return u32Ret;
    }
    const uint32_t u32Cmd = STOR_CommandFor(pstObj->bEnable, stDec.u32Wish);
    StreamModeChange(pstObj, stDec.u64Reasons, u32Cmd);
    // Stored only after StreamModeChange has compared the old reasons with the new ones.
    pstObj->RecvType = stDec.u64Reasons;
    CFG_STOR_PARAM_S stPara{};
    u32Ret = STOR_GetStorPara(pstObj->stResCode, &stPara);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Get failed. ulCmdType=%u", CFG_STOR_PARAM_CMD);
        return u32Ret;
    }
    // The value is 3 with redundancy storage on and 1 without it.
    const uint32_t u32Streams = stPara.u8IsRedundancyStorage == 1 ? 3u : 1u;
    STOR_LOG(BP_LOG_DETAIL, 0, "Begin Start/Stop u32StorTypeCmd(%u) stor.", u32Streams);
    u32Ret = STOR_SRCtl(&pstObj->stResCode, u32Cmd, u32Whence, stDec.u64Reasons, pstObj->StreamIndex, u32Streams);
    if (u32Ret != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, u32Ret, "STOR_SRCtl failed.ulCmdType=%u,u32StorTypeCmd=0x%08x chl %u", u32Cmd,
                 u32Streams, pstObj->stResCode.u8ChlID);
        return u32Ret;
    }
    // bEnable follows the driver: it changes only after the command was accepted, because the next
    // pass chooses its command from it. A command that is neither start nor stop leaves the flags
    // as they are.
    if (u32Cmd == DRV_SR_START_STREAM) {
        pstObj->bEnable = 1;
        if (stPara.u8IsRedundancyStorage == 1)
            pstObj->bRedunStarted = 1;
    } else if (u32Cmd == DRV_SR_STOP_STREAM) {
        pstObj->bEnable = 0;
        pstObj->bRedunStarted = 0;
        pstObj->RecvType = 0;
    }
    return BP_OK;
}

/* 11000 from the schedule module. */
uint32_t STOR_ProcStorSchedule(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PLAN_REPORT_STORE_INNER_MSG_S>(pstObj);
    if (VMP_Decode_Req(pstMsg) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "vmp_decode_req failed");
        STOR_SendRsp(pstMsg, BP_E_PARAM);
        return BP_OK;
    }
    const VMP_RES_CODE_S r = *pstMsg->stResCode.Body();
    const VMP_RECORD_CTRL_S stCtrl = *pstMsg->stCtrl.Body();
    STOR_LOG(BP_LOG_DETAIL, 0, "chl %u pstIERecordCtrl->u16AlarmType=%u\npstIERecordCtrl->u16StorEnableFlag=%u\n",
             r.u8ChlID, stCtrl.u16AlarmType, stCtrl.u16StorEnableFlag);
    // A report whose enable flag is not 1 ends the section, whatever type it carries. With the
    // flag at 1, type 16 becomes section 16.
    uint32_t T = STOR_SECTION_NONE;
    if (stCtrl.u16StorEnableFlag == 1) {
        if (stCtrl.u16AlarmType == 7)
            return BP_OK; /* the third-stream section: no answer */
        T = stCtrl.u16AlarmType;
    }
    uint32_t u32Ret = BP_OK;
    // Reports that end a section may fill the object too, so a channel is known from its first
    // schedule report on.
    STOR_CHL_OBJ_S *pstChl = ObjForReport(r, true, &u32Ret);
    if (pstChl != nullptr) {
        pstChl->enTimeSection = T;
        u32Ret = STOR_DoActionByStatus(pstChl);
        if (u32Ret != BP_OK)
            STOR_LOG(BP_LOG_ERROR, u32Ret, "STOR_DoActionByStatus failed.");
    }
    // The outcome travels in the answer; the handler itself returns BP_OK even when the action
    // failed.
    STOR_SendRsp(pstMsg, u32Ret);
    return BP_OK;
}

/* 300: alarm starts and ends from linkage, manual recording from clients. */
uint32_t STOR_ProcAlarmStor(VMP_MSG_OBJ_S *pstObj, void *)
{
    // Read once on entry, so a start or end is stamped with the time the report began to be
    // handled, not the time after the checks.
    const uint32_t u32Now = static_cast<uint32_t>(SYS_ClockRealTimeSec());
    auto *pstMsg = VMP_As<VMP_RECORD_CTRL_MSG_S>(pstObj);
    if (VMP_Decode_Req(pstMsg) != BP_OK) {
        STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "vmp_decode_req failed");
        STOR_SendRsp(pstMsg, BP_E_PARAM);
        return BP_OK;
    }
    const VMP_RES_CODE_S r = *pstMsg->stResCode.Body();
    const VMP_RECORD_CTRL_S stCtrl = *pstMsg->stCtrl.Body();
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    // A report with no user block is refused when it came through the gateway; other senders may
    // leave the block out.
    if (pstUser == nullptr && CORE_IsFromGateway(STOR_GetCtx()->hMod, pstMsg->pstReqMsg)) {
        STOR_LOG(BP_LOG_ERROR, BP_E_NOAUTH, "client record control without user. chl %u", r.u8ChlID);
        STOR_SendRsp(pstMsg, BP_E_NOAUTH);
        return BP_E_NOAUTH;
    }
    if (pstUser != nullptr) {
        const uint32_t u32Auth = USER_CheckAuth(pstUser->szUserName, pstUser->u32LoginID, &r, 7);
        if (u32Auth != BP_OK) {
            STOR_LOG(BP_LOG_ERROR, u32Auth, "No permission for user(%.20s) to config. chl %u", pstUser->szUserName,
                     r.u8ChlID);
            STOR_SendRsp(pstMsg, u32Auth);
            return BP_E_NOAUTH;
        }
    }
    uint32_t u32Ret = BP_OK;
    // Only a start may fill a new object. An end for an unknown channel has nothing to stop and is
    // answered with BP_OK.
    STOR_CHL_OBJ_S *pstChl = ObjForReport(r, stCtrl.u16StorEnableFlag == 1, &u32Ret);
    if (pstChl == nullptr) {
        STOR_SendRsp(pstMsg, u32Ret);
        return BP_OK;
    }
    STOR_LOG(BP_LOG_DETAIL, 0, "STOR_LINK_u16StorEnableFlag[%u], STOR_LINK_AlarmType[%u]", stCtrl.u16StorEnableFlag,
             stCtrl.u16AlarmType);
    const int32_t s32Blk = KindBlock(stCtrl.u16AlarmType);
    // With a flag other than 0 or 1 no state changes, but the decision below still runs and POS
    // data is still saved.
    if (stCtrl.u16StorEnableFlag == 1 || stCtrl.u16StorEnableFlag == 0) {
        const bool bStart = stCtrl.u16StorEnableFlag == 1;
        // Type 5 is manual recording and has no start count, so it is handled before the block
        // index is tested.
        if (stCtrl.u16AlarmType == 5) {
            u32Ret = ManualOn(pstChl, pstUser, bStart);
            if (u32Ret != BP_OK) {
                STOR_SendRsp(pstMsg, u32Ret);
                return BP_OK;
            }
        } else if (s32Blk < 0) {
            STOR_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid alarm type %hu", stCtrl.u16AlarmType);
            STOR_SendRsp(pstMsg, BP_E_PARAM);
            return BP_OK;
        } else if (bStart) {
            AlarmStart(pstChl, s32Blk, u32Now);
        } else {
            AlarmEnd(pstChl, s32Blk, u32Now, pstMsg->stSrcResCode.Body());
        }
    }
    u32Ret = STOR_DoActionByStatus(pstChl);
    if (u32Ret != BP_OK)
        STOR_LOG(BP_LOG_ERROR, u32Ret, "STOR_DoActionByStatus failed.");
    // Has to follow AlarmStart, which may just have set the start time that the text is filed
    // under. A failed save is logged and does not alter the answer.
    SavePosData(pstMsg, pstChl);
    STOR_SendRsp(pstMsg, u32Ret);
    return BP_OK;
}

/* Maintenance "plan <channel> <section type> <on>": a channel's record-plan
 * report as the schedule module sends it (black-box tests run recordings
 * by hand through it). */
void STOR_MtPlan(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    int64_t s64Chl = 0, s64Section = 0, s64On = 0;
    if (BP_MT_GetIntParam(pstParams, 0, &s64Chl) != BP_OK || BP_MT_GetIntParam(pstParams, 1, &s64Section) != BP_OK ||
        BP_MT_GetIntParam(pstParams, 2, &s64On) != BP_OK) {
        BP_MtPrint(hMod, "\r\n Get parameters failed");
        return;
    }
    const size_t ulNum = STOR_GetCtx()->vecChlObj.size();
    // Channels count from 1 and objects from 0, so channel 1 is element 0. The lower bound is
    // tested first, so that a negative number is never cast to unsigned.
    if (s64Chl < 1 || static_cast<uint64_t>(s64Chl) > ulNum) {
        BP_MtPrint(hMod, "\r\n invalid channel %lld", static_cast<long long>(s64Chl));
        return;
    }
    STOR_CHL_OBJ_S *pstObj = &STOR_GetCtx()->vecChlObj[static_cast<size_t>(s64Chl - 1)];
    if (pstObj->ChlValid == 0) {
        BP_MtPrint(hMod, "\r\n channel %lld has no object", static_cast<long long>(s64Chl));
        return;
    }
    // Sets the same field as a schedule report and runs the same decision, but works on an
    // existing object only and never fills one.
    pstObj->enTimeSection = s64On == 1 ? static_cast<uint32_t>(s64Section) : STOR_SECTION_NONE;
    const uint32_t u32Ret = STOR_DoActionByStatus(pstObj);
    BP_MtPrint(hMod, "\r\n plan chl %lld section %u: %u", static_cast<long long>(s64Chl), pstObj->enTimeSection,
               u32Ret);
}
