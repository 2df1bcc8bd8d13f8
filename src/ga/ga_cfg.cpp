/*
 * Guard-agent settings (639 set, 640 get) with the capture schedule they
 * write into the schedule engine, and the operation-log report: the log
 * timer asks "conf" for the entries of the last period (1602) and sends
 * them as one document.
 */
#include <cstring>

#include "platform/cfg/cfg.h"
#include "src/frame/core_res.h"
#include "src/frame/core_sync.h"
#include "src/frame/user_func.h"
#include "src/ga/ga_internal.h"
#include "src/vmp_msg/vmp_msg_plan.h"
#include "src/vmp_msg/vmp_msg_time.h"

namespace {

// Both plan_ModifyPlanNode calls pass this type, so clearing and writing act on the same capture
// plan.
constexpr uint32_t kPlanType = 7;

// Works from the stored channel settings, not from the new request, so SetSteps has to call it
// before SaveGaInfo. After the save, a channel dropped by the request would no longer be found
// here and would keep its old schedule. Only a failed read is returned; a channel that cannot be
// cleared is logged and the rest go on.
uint32_t UnableCapturePlan()
{
    GA_BASIC_CFG_S stBasic{};
    std::vector<GA_CHL_CFG_S> vecChl;
    const uint32_t u32Ret = GA_ReadInfo(&stBasic, &vecChl);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Same size as the table in ConfigCapturePlan: 64 words of 4 bytes make 256 bytes.
    static const uint8_t s_au8Zero[256] = {};
    for (const GA_CHL_CFG_S &e : vecChl) {
        // ID 0 marks a slot SaveGaInfo left blank. A channel with random capture alone has no
        // schedule to clear.
        if (e.u8ChannelID == 0 || (e.u32TimePoint1Enable == 0 && e.u32TimePoint2Enable == 0))
            continue;
        VMP_RES_CODE_S stRes{};
        CORE_GetChlResCode(e.u8ChannelID, &stRes);
        const uint32_t u32R = plan_ModifyPlanNode(&stRes, kPlanType, s_au8Zero, 0);
        if (u32R != BP_OK)
            GA_LOG(BP_LOG_ERROR, u32R, "[err:%u]Failed to config default plan, ChlID:%u.", u32R, e.u8ChannelID);
    }
    return BP_OK;
}

// Writes one schedule for each entry of the request. A failing channel does not stop the others,
// but turns the result into BP_E_GENERAL, which makes SetSteps give up before anything is saved.
uint32_t ConfigCapturePlan(const VMP_SET_GA_INFO_MSG_S &stMsg)
{
    uint32_t u32Result = BP_OK;
    for (uint32_t i = 0; i < stMsg.stCaptures.Count(); i++) {
        const VMP_GA_CHL_CAPTURE_S &e = *stMsg.stCaptures.At(i);
        uint32_t au32Table[64] = {}; /* 8 days of 32 bytes; plan type 7 uses day 0 */
        uint32_t u32Word = 0;
        // The entry spreads its two time points over differently named fields: u32TimedCapture
        // enables the point in au32Value[0], and au32Value[1] enables the point in au32Value[2].
        const uint32_t au32Enable[2] = {e.u32TimedCapture, e.au32Value[1]};
        const uint32_t au32Point[2] = {e.au32Value[0], e.au32Value[2]};
        for (uint32_t k = 0; k < 2; k++)
            if (au32Enable[k] == 1) {
                // An enabled point takes three words: start, start + 3, and a word left zero.
                // Points 3600 and 7200 give 3600, 3603, 0, 7200, 7203, 0. The index moves only for
                // enabled points, so a lone second point still lands in words 0 and 1.
                au32Table[u32Word] = au32Point[k];
                au32Table[u32Word + 1] = au32Point[k] + 3;
                u32Word += 3;
            }
        // An entry with neither point enabled is written too, with the table still all zero.
        const uint32_t u32Ret = plan_ModifyPlanNode(&e.stResCode, kPlanType, au32Table, 1);
        if (u32Ret != BP_OK) {
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to modify plan, ChlID:%u", u32Ret,
                   e.stResCode.u8MappingChlIndex);
            u32Result = BP_E_GENERAL;
        }
    }
    if (u32Result != BP_OK)
        GA_LOG(BP_LOG_ERROR, u32Result, "Failed to modify plan.");
    return u32Result;
}

// Builds the full record on top of the stored basic settings, so fields the request does not
// carry, such as u8LogExpire and u8RandomCapExpire, survive the save. Channel settings are not
// merged: a channel missing from the request, or each channel when pstMsg is null, is stored
// blank.
uint32_t SaveGaInfo(const VMP_GA_INFO_S &stIe, const VMP_SET_GA_INFO_MSG_S *pstMsg)
{
    GA_BASIC_CFG_S stOld{};
    uint32_t u32Ret = GA_ReadBasic(&stOld);
    if (u32Ret != BP_OK)
        return u32Ret;
    const uint32_t u32Chls = GA_ChlNum();
    // One zeroed slot per channel. Slots that stay untouched keep channel ID 0, which
    // UnableCapturePlan skips.
    std::vector<GA_CHL_CFG_S> vecChl(u32Chls);
    GA_INFO_CFG_S stInfo{};
    stInfo.stBasic = stOld;
    memcpy(stInfo.stBasic.szDevAgentID, stIe.au8Head, sizeof(stInfo.stBasic.szDevAgentID));
    // The copy fills the whole array, so the last byte is overwritten to keep the ID a terminated
    // string.
    stInfo.stBasic.szDevAgentID[sizeof(stInfo.stBasic.szDevAgentID) - 1] = '\0';
    stInfo.stBasic.u32EnableFlag = stIe.u32Enable;
    memcpy(&stInfo.stBasic.stServerIP, stIe.au8Block, sizeof(stInfo.stBasic.stServerIP));
    stInfo.stBasic.u32BeforeAlarmTime = stIe.u32Value1;
    stInfo.stBasic.u32AfterAlarmTime = stIe.u32Value2;
    stInfo.stBasic.u16ServerPort = stIe.u16Value;
    stInfo.stBasic.u8CapInterval = stIe.u8Value1;
    stInfo.stBasic.u8Resolution = stIe.u8Value2;
    const uint32_t u32Count = pstMsg == nullptr ? 0 : pstMsg->stCaptures.Count();
    for (uint32_t i = 0; i < u32Count && i < u32Chls; i++) {
        const VMP_GA_CHL_CAPTURE_S &e = *pstMsg->stCaptures.At(i);
        // Channel numbers start at 1 and slots at 0, so channel 3 goes to vecChl[2]. Numbers
        // outside 1 to u32Chls are ignored, and if a channel is listed twice the later entry wins.
        const uint32_t n = e.stResCode.u8MappingChlIndex;
        if (n == 0 || n > u32Chls)
            continue;
        // The initialiser is positional: ID, an empty member, random flag, then enable and time
        // for the first point and for the second. GA_GetGaInfoProc maps the same fields back.
        vecChl[n - 1] = GA_CHL_CFG_S{static_cast<uint8_t>(n), {}, e.u32RandomCapture, e.u32TimedCapture,
                                     e.au32Value[0], e.au32Value[1], e.au32Value[2]};
    }
    // The record only borrows the vector's buffer, so vecChl has to live until Cfg_Set returns.
    stInfo.pstChl = vecChl.data();
    if ((u32Ret = Cfg_Set(CFG_GA_INFO_CMD, &stInfo)) != BP_OK)
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to set guard agent info, cmd: %u.", u32Ret, CFG_GA_INFO_CMD);
    return u32Ret;
}

// Takes one of three paths: enable with channel entries, enable without them, or disable. The
// enabling paths stop at the first failing step, so the agent is started only after its settings
// were stored. The disabling path carries on after a failed plan clear, so that the enable flag is
// still reset.
uint32_t SetSteps(const VMP_SET_GA_INFO_MSG_S &stMsg)
{
    const VMP_GA_INFO_S &stIe = *stMsg.stGaInfo.Body();
    GA_STATE_S &s = GaState();
    uint32_t u32Ret = BP_OK;
    if (stIe.u32Enable == 1 && stMsg.stCaptures.Count() != 0) {
        // Both counts are only tested against zero: they tell whether a schedule or the random
        // timer is needed at all.
        uint32_t u32Random = 0, u32Point = 0;
        for (uint32_t i = 0; i < stMsg.stCaptures.Count(); i++) {
            u32Random += stMsg.stCaptures.At(i)->u32RandomCapture == 1 ? 1 : 0;
            /* Either time point makes a schedule. */
            u32Point += (stMsg.stCaptures.At(i)->u32TimedCapture == 1 || stMsg.stCaptures.At(i)->au32Value[1] == 1)
                            ? 1
                            : 0;
        }
        // Old schedules go first because ConfigCapturePlan touches only the channels named in the
        // request. The else-if chain also keeps the random timer unchanged when either plan step
        // fails.
        if ((u32Ret = UnableCapturePlan()) != BP_OK)
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to unenable capture plan.", u32Ret);
        else if (u32Point != 0 && (u32Ret = ConfigCapturePlan(stMsg)) != BP_OK)
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to config capture plan.", u32Ret);
        else if (u32Random == 0) {
            // No channel wants random capture any more, so a timer left from earlier settings is
            // stopped.
            GA_StopTimer(s.u32RandomTimer);
        } else if (s.u32RandomTimer.load() == 0) {
            // Reached only when the timer ID is 0, so repeating the same settings does not start a
            // second timer. The stored expiry can be read before the save because SaveGaInfo
            // carries it over unchanged.
            GA_BASIC_CFG_S stBasic{};
            if ((u32Ret = GA_ReadBasic(&stBasic)) == BP_OK &&
                (u32Ret = GA_EnableRandomCapture(stBasic.u8RandomCapExpire)) != BP_OK)
                GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to enable random capture.", u32Ret);
        }
        if (u32Ret != BP_OK) {
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to proc plan and random capture.", u32Ret);
            return u32Ret;
        }
        if ((u32Ret = SaveGaInfo(stIe, &stMsg)) != BP_OK) {
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to save ga cfg.", u32Ret);
            return u32Ret;
        }
        if ((u32Ret = GA_ProcEnableGa()) != BP_OK)
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to enable ga.", u32Ret);
        return u32Ret;
    }
    if (stIe.u32Enable == 1) {
        if ((u32Ret = UnableCapturePlan()) != BP_OK) {
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to unenable capture plan.", u32Ret);
            return u32Ret;
        }
        // Without channel entries nothing is left to capture at random, and the null message below
        // makes SaveGaInfo blank the channel slots.
        GA_StopTimer(s.u32RandomTimer);
        if ((u32Ret = SaveGaInfo(stIe, nullptr)) != BP_OK) {
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to save ga cfg.", u32Ret);
            return u32Ret;
        }
        if ((u32Ret = GA_ProcEnableGa()) != BP_OK)
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to enable ga.", u32Ret);
        return u32Ret;
    }
    // Disabling stops the agent before its schedules and its stored flag are dealt with.
    GA_ProcUnEnableGa();
    if ((u32Ret = UnableCapturePlan()) != BP_OK)
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to unable capture plan.", u32Ret);
    GA_BASIC_CFG_S stBasic{};
    if ((u32Ret = GA_GetBasicRec(&stBasic)) != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to get guard agent basic cfg, cmd:%u.", u32Ret,
               CFG_GA_BASIC_CMD);
    } else {
        // Only the flag changes; the other basic fields are written back as read. The basic
        // command is used here instead of the info command, so no channel list is passed.
        stBasic.u32EnableFlag = 0;
        if ((u32Ret = Cfg_Set(CFG_GA_BASIC_CMD, &stBasic)) != BP_OK)
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to set guard agent basic cfg, cmd:%u.", u32Ret,
                   CFG_GA_BASIC_CMD);
    }
    if (u32Ret != BP_OK)
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to set guard agent config unenable.", u32Ret);
    return u32Ret;
}

/* ---- Operation log ---- */

uint32_t GetOperationLog(std::vector<GA_OPT_LOG_S> *pvecLog)
{
    // Runs a blocking query and appends the returned entries to pvecLog, which stays untouched on
    // failure. Up to the CORE_SyncAsk call each early return frees the request data; after it,
    // only the response is freed here.
    GA_MOD_S *pstMod = GaMod();
    VMP_OBJ_PTR<VMP_LOG_QUERY_BY_PAGE_MSG_S> pObj(VMP_CreateLogQueryByPageMsg(pstMod->stMod.u32ModId, nullptr, nullptr));
    // Gives each failure the same closing log line and passes the code through, so callers can
    // return it directly.
    auto fnFail = [](uint32_t u32Code) {
        GA_LOG(BP_LOG_ERROR, u32Code, "[err:%u]Falied to get operation log.", u32Code);
        return u32Code;
    };
    if (pObj == nullptr) {
        GA_LOG(BP_LOG_ERROR, GA_E_CODEC, "Failed to Create Qry Log by page msg.");
        return fnFail(GA_E_CODEC);
    }
    GA_BASIC_CFG_S stBasic{};
    uint32_t u32Ret = GA_ReadBasic(&stBasic);
    if (u32Ret != BP_OK) {
        BP_FreeMsgData(pObj->pstReqMsg);
        return fnFail(u32Ret);
    }
    // The two optional elements are marked absent before encoding, because the encoder has to see
    // which elements the request holds.
    pObj->stUserLog.u32Present = 0;
    pObj->stPageExtra.u32Present = 0;
    if ((u32Ret = VMP_Encode_Req(pObj.get())) != BP_OK) {
        GA_LOG(BP_LOG_ERROR, GA_E_ENCODE, "[err:%u]VMP Req encode failed.", GA_E_ENCODE);
        BP_FreeMsgData(pObj->pstReqMsg);
        return fnFail(GA_E_ENCODE);
    }
    // The range reaches back u8LogExpire from now: with now at 1000000 and an expiry of 60 it runs
    // from 999940 to 1000000. One request is made, for page 1 with GA_LOG_PAGE entries.
    const uint32_t u32Now = GA_Now();
    *pObj->stRange.Body() = VMP_TIME_RANGE_S{u32Now - stBasic.u8LogExpire, u32Now};
    *pObj->stType.Body() = VMP_LOG_TYPE_S{3, 257};
    *pObj->stPage.Body() = VMP_LOG_PAGE_S{GA_LOG_PAGE, 1};
    BP_MSG_HEAD_S *pstRsp = nullptr;
    CORE_SYNC_STEP_E eStep = CORE_SYNC_ANSWERED;
    // Sequence numbers come from a counter shared by the module's threads. Relaxed order is
    // enough, since the increment only has to hand out distinct values and orders no other data.
    u32Ret = CORE_SyncAsk({.hMod = GaHmod(), .u32SrcModId = pstMod->stMod.u32ModId, .pszDst = "conf",
                           .u16Command = VMP_MSG_LOG_QUERY_BY_PAGE,
                           .pfnSeq = [] { return __atomic_fetch_add(&GaMod()->u32Seq, 1, __ATOMIC_RELAXED); },
                           .u32WaitSec = 5},
                          pObj.get(), &pstRsp, &eStep);
    if (u32Ret != BP_OK) {
        if (eStep == CORE_SYNC_NO_MODULE)
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to get module id.", u32Ret);
        else
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to send query operation log message.", u32Ret);
        return fnFail(u32Ret);
    }
    // The call can succeed while the answer carries an error, so the status is checked before the
    // body is decoded.
    if (pstRsp->u16Status != 0) {
        u32Ret = pstRsp->u16Status;
        GA_LOG(BP_LOG_ERROR, u32Ret, "VMP response Status: %u", u32Ret);
        BP_FreeMsgData(pstRsp);
        return fnFail(u32Ret);
    }
    if ((u32Ret = CORE_SyncDecode(pObj.get(), pstRsp)) != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode response msg.");
        BP_FreeMsgData(pstRsp);
        return fnFail(u32Ret);
    }
    // Bounded by the page size as well, in case the answer holds more entries than were asked for.
    for (uint32_t i = 0; i < pObj->stEntries.Count() && i < GA_LOG_PAGE; i++) {
        const VMP_LOG_ENTRY_S &e = *pObj->stEntries.At(i);
        GA_OPT_LOG_S st{};
        st.u32Time = e.u32Time;
        st.u16Main = e.u16MajorType;
        st.u16Sub = e.u16MinorType;
        memcpy(st.au8Res, e.szResCode, sizeof(st.au8Res));
        // One byte less than the buffer is copied into a zeroed struct, so the text stays
        // terminated.
        memcpy(st.szText, e.szUserName, sizeof(st.szText) - 1);
        st.stClient = e.stClientAddr;
        pvecLog->push_back(st);
    }
    // The entries were copied by value, so the response can go now.
    BP_FreeMsgData(pstRsp);
    return BP_OK;
}

// Converts the entries to the guard agent's form and sends them together. An entry that cannot be
// converted is dropped, so that one unknown operation does not hold back the rest.
uint32_t OperationLogSend(const std::vector<GA_OPT_LOG_S> &vecLog)
{
    std::vector<GA_OPER_CMD_S> vecCmd;
    for (const GA_OPT_LOG_S &e : vecLog) {
        GA_OPER_CMD_S st{};
        uint32_t u32Ret = GA_PUB_TransMsgType(e.u16Main, e.u16Sub, &e.stClient, &st.u16Type);
        if (u32Ret != BP_OK) {
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to trans msg type.", u32Ret);
            continue;
        }
        std::string strDesc;
        if ((u32Ret = GA_PUB_GetOperationDescribe(e, &strDesc)) != BP_OK) {
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to get operation describe.", u32Ret);
            continue;
        }
        st.u16Channel = static_cast<uint16_t>(GA_IpcFlag(e));
        snprintf(st.szNote, sizeof(st.szNote), "%s", GA_Base64(strDesc).c_str());
        // An entry whose time cannot be written as text is skipped without a log line.
        if (!GA_TimeText(e.u32Time, st.szTriggerTime))
            continue;
        vecCmd.push_back(st);
    }
    GA_BASIC_CFG_S stBasic{};
    uint32_t u32Ret = GA_ReadBasic(&stBasic);
    if (u32Ret != BP_OK)
        return u32Ret;
    GA_SERVER_S stServer{};
    GA_MakeServer(stBasic, &stServer);
    // The same list is sent again after each failure, up to GA_ATTEMPTS times. A false GA_Sleep
    // ends the attempts early with the last send error.
    for (uint32_t i = 0; i < GA_ATTEMPTS; i++) {
        if ((u32Ret = GA_SendOperLogMessage(stServer, vecCmd)) == BP_OK)
            return BP_OK;
        GA_LOG(BP_LOG_DETAIL, u32Ret, "[err:%u]Falied to send log ga to ga, count[%u].", u32Ret, i + 1);
        if (!GA_Sleep(1000))
            return u32Ret;
    }
    GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Falied to send log message to guard agent.", u32Ret);
    return u32Ret;
}

// Thread body with two sources: argument 0 fetches the logged entries of the last period, another
// value reports that single operation at once without asking "conf".
void OperLogSend(void *pv)
{
    // The pointer is never dereferenced; it carries the minor type itself, as packed by
    // GA_OperLogThread.
    const auto u16Sub = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pv));
    std::vector<GA_OPT_LOG_S> vecLog;
    if (u16Sub != 0) {
        GA_OPT_LOG_S st{};
        st.u32Time = GA_Now();
        st.u16Main = 3;
        st.u16Sub = u16Sub;
        vecLog.push_back(st);
    } else {
        const uint32_t u32Ret = GetOperationLog(&vecLog);
        if (u32Ret != BP_OK) {
            GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to Get Operation Log.", u32Ret);
            return;
        }
        // A period without operations is normal, so nothing is sent and no error is logged.
        if (vecLog.empty())
            return;
    }
    const uint32_t u32Ret = OperationLogSend(vecLog);
    if (u32Ret != BP_OK)
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to Send Operation Log.", u32Ret);
}

} // namespace

// Passing the number inside the pointer avoids an allocation that the thread would have to free. A
// 16-bit value always survives the round trip, and 0 is reserved for the periodic report.
void GA_OperLogThread(uint16_t u16Sub)
{
    const uint32_t u32Ret = GA_ThreadStart(OperLogSend, reinterpret_cast<void *>(static_cast<uintptr_t>(u16Sub)));
    if (u32Ret != BP_OK)
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to call create operation log send thread", u32Ret);
}

uint32_t GA_StartLogTimer(uint32_t u32Seconds)
{
    // The callback only starts a thread, because the query may wait for its answer and the send
    // may sleep between attempts, which would hold up the timer. The product is 32 bits wide, so
    // 4294967 is the largest u32Seconds that fits.
    BP_TMR_S st{BP_TMR_PERIODIC, u32Seconds * 1000u, [](uint32_t, void *) { GA_OperLogThread(0); }, nullptr, 0};
    const uint32_t u32Ret = BP_TMR_RegTimerProc(GaHmod(), &st);
    if (u32Ret != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to reg cycle timer for log send.", u32Ret);
        return u32Ret;
    }
    // The ID is stored only if none is there yet. The caller that loses unregisters its own timer
    // and still returns BP_OK, since a log timer is running either way.
    uint32_t u32Zero = 0;
    /* Two heartbeats may finish together: one timer stays. */
    if (!GaState().u32LogTimer.compare_exchange_strong(u32Zero, st.u32TimerId))
        (void)BP_TMR_Unregist(GaHmod(), st.u32TimerId);
    return BP_OK;
}

// Until the response message exists a failure can only be returned; from then on each outcome is
// answered through GA_CommonRspSend.
uint32_t GA_GetGaInfoProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_GET_GA_INFO_MSG_S>(pstObj);
    if (pstMsg == nullptr || VMP_CreateRspMsg(pstMsg, nullptr) != BP_OK) {
        GA_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to create rsp msg. err is %u", BP_E_FAILED);
        return BP_E_FAILED;
    }
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "Failed in decode_req.err is %u", u32Ret);
        return GA_CommonRspSend(GA_E_DECODE, pstMsg);
    }
    /* The answer names the centre's address: the configuration right. */
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    if (pstUser == nullptr ||
        (u32Ret = USER_CheckAuth(VMP_UserName(*pstUser).c_str(), pstUser->u32LoginID, nullptr, 0)) != BP_OK) {
        // With the user element missing, USER_CheckAuth was never called and u32Ret is still BP_OK
        // from decoding. Without this line the refusal would be answered as a success.
        if (u32Ret == BP_OK)
            u32Ret = BP_E_NOAUTH;
        GA_LOG(BP_LOG_ERROR, u32Ret, "Failed to CheckAuth. err is %u", u32Ret);
        return GA_CommonRspSend(u32Ret, pstMsg);
    }
    GA_BASIC_CFG_S stBasic{};
    std::vector<GA_CHL_CFG_S> vecChl;
    if (GA_ReadInfo(&stBasic, &vecChl, true) != BP_OK)
        return GA_CommonRspSend(GA_E_CFG_GET, pstMsg);
    // The entries are counted first because the number has to be set before encoding. This
    // condition and the one in the filling loop must stay the same, or the answer would hold too
    // few or unfilled entries.
    uint32_t u32Count = 0;
    for (const GA_CHL_CFG_S &e : vecChl)
        u32Count += (e.u32TimePoint1Enable != 0 || e.u32TimePoint2Enable != 0 || e.u32EnableRandom != 0) ? 1 : 0;
    pstMsg->stCaptures.SetCount(u32Count);
    if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode_rsp.err is %u", u32Ret);
        return GA_CommonRspSend(GA_E_ENCODE, pstMsg);
    }
    VMP_GA_INFO_S *pstIe = pstMsg->stGaInfo.Body();
    if (pstIe == nullptr) {
        GA_LOG(BP_LOG_ERROR, BP_E_PARAM, "Fill Ga Rsp Msg failed.err is %u", BP_E_PARAM);
        return GA_CommonRspSend(BP_E_PARAM, pstMsg);
    }
    memcpy(pstIe->au8Head, stBasic.szDevAgentID, sizeof(pstIe->au8Head));
    pstIe->u32Enable = stBasic.u32EnableFlag;
    memcpy(pstIe->au8Block, &stBasic.stServerIP, sizeof(pstIe->au8Block));
    pstIe->u16Value = stBasic.u16ServerPort;
    pstIe->u8Value1 = stBasic.u8CapInterval;
    pstIe->u8Value2 = stBasic.u8Resolution;
    pstIe->u32Value1 = stBasic.u32BeforeAlarmTime;
    pstIe->u32Value2 = stBasic.u32AfterAlarmTime;
    uint32_t k = 0;
    // i walks the channel slots and k the answer entries. With slots 0 and 2 in use, u32Count is 2
    // and the entries are filled for channels 1 and 3.
    for (uint32_t i = 0; i < vecChl.size() && k < u32Count; i++) {
        const GA_CHL_CFG_S &e = vecChl[i];
        if (e.u32TimePoint1Enable == 0 && e.u32TimePoint2Enable == 0 && e.u32EnableRandom == 0)
            continue;
        VMP_GA_CHL_CAPTURE_S &o = *pstMsg->stCaptures.At(k++);
        CORE_GetChlResCode(i + 1, &o.stResCode);
        o.u32RandomCapture = e.u32EnableRandom;
        o.u32TimedCapture = e.u32TimePoint1Enable;
        o.au32Value[0] = e.u32TimePoint1;
        o.au32Value[1] = e.u32TimePoint2Enable;
        o.au32Value[2] = e.u32TimePoint2;
    }
    return GA_CommonRspSend(BP_OK, pstMsg);
}

// Checks the request and the user's right before SetSteps changes anything; the code SetSteps
// returns becomes the status of the answer.
uint32_t GA_SetGaInfoProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_SET_GA_INFO_MSG_S>(pstObj);
    if (pstMsg == nullptr || VMP_CreateRspMsg(pstMsg, nullptr) != BP_OK) {
        GA_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to create rsp msg. err is %u", BP_E_FAILED);
        return BP_E_FAILED;
    }
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode req.err is %u", u32Ret);
        return GA_CommonRspSend(GA_E_DECODE, pstMsg);
    }
    const VMP_USER_LOG_INFO_S &stUser = *pstMsg->stUserLog.Body();
    if ((u32Ret = USER_CheckAuth(VMP_UserName(stUser).c_str(), stUser.u32LoginID, nullptr, 0)) != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "Failed to CheckAuth. err is %u", u32Ret);
        return GA_CommonRspSend(u32Ret, pstMsg);
    }
    // The response is encoded before the settings are applied, so an encoding failure leaves the
    // configuration as it was.
    if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != BP_OK) {
        GA_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode_rsp.err is %u", u32Ret);
        return GA_CommonRspSend(GA_E_ENCODE, pstMsg);
    }
    // Disabling an agent that is not enabled is answered as a success, without touching plans,
    // timers or stored settings.
    if (pstMsg->stGaInfo.Body()->u32Enable == 0 && GaState().u32Enabled.load() != 1) {
        GA_LOG(BP_LOG_DETAIL, 0, "Guard agent is no need to change.");
        return GA_CommonRspSend(BP_OK, pstMsg);
    }
    if ((u32Ret = SetSteps(*pstMsg)) != BP_OK)
        GA_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Failed to fill ga rsp msg.", u32Ret);
    return GA_CommonRspSend(u32Ret, pstMsg);
}
