/*
 * Slots of the ONVIF and private-extension kinds beyond the open: the
 * camera's relay settings (both kinds), and for the private kind its alarm
 * inputs, network address, and the firmware upgrade with its status poll.
 *
 * The upgrade status poll runs on timers of "oag_ctrl" with a context of
 * its own (it touches no kind data): 25 s after the start, then every 3 s,
 * until the maintenance module's state for the channel is final or a read
 * or write fails.
 */
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/bp/bp.h"
#include "platform/bp/bp_reach.h"
#include "src/conf/conf_boolean.h"
#include "src/mt/mt.h"
#include "src/oag/oag_dev.h"
#include "src/oag/oag_dev_cfg.h"
#include "src/oag/oag_onvif_kind.h"
#include "src/oag/oag_pub.h"

namespace {

// Returned by most slots here when pvArg is null; __Priv_GetRecordFiles answers BP_E_PARAM
// instead.
constexpr uint32_t kNoArg = 101;
// Tells the caller of __Priv_SetDevIpCfg that the wanted address is already in use, as opposed to
// a camera that refused it.
constexpr uint32_t kAddrConflict = 50700;
// Plan type that goes with an input number in OAG_Onvif_Plus_EnablePlan; the detection plans pass
// 0 there.
constexpr uint32_t kPlanInput = 3;
constexpr uint32_t kUpgradeFirstMs = 25000;
constexpr uint32_t kUpgradeTickMs = 3000;
// Both steps are fed to MT_Upgrade_FSM by __Priv_UpgradeIpc: this one when no upload address could
// be obtained, the next one once the address has been fetched.
constexpr uint32_t kStepUploadFail = 6;
constexpr uint32_t kStepPostFirmware = 4;

/* Upgrade status poll context: what the ticks need, copied at the start. */
struct UpgradeCtx {
    char szUser[64];
    char szPasswd[64];
    char szPlusUrl[256];
    uint8_t u8Chl;
    // 0 while only the one-shot timer exists, then the id of the periodic timer. EndPoll
    // unregisters nothing when it is 0.
    uint32_t u32TimerId;
};

// The one place where a poll context is released, used after a failed timer registration and after
// the last tick. The caller must not touch the context afterwards. The timer is unregistered
// before the memory is freed, since it holds a pointer to it.
void EndPoll(UpgradeCtx *pstCtx)
{
    if (pstCtx->u32TimerId != 0)
        (void)BP_TMR_Unregist(OAG_Ctrl_GetHandle(), pstCtx->u32TimerId);
    // Wipes the password copy before the block goes back to the allocator.
    memset(pstCtx->szPasswd, 0, sizeof(pstCtx->szPasswd));
    BP_MEM_FreeEx(&pstCtx, __FILE__, __LINE__);
}

/* The camera's status s as {state, progress} of the maintenance module. */
MT_UPGRADE_STAT_S MapStatus(uint32_t u32Status)
{
    // Turns the camera's number into a module state with a percentage: 0 gives {3, 100}, 1 gives
    // {3, 0}, and 1037 gives {3, 37}. States 3 and 4 keep UpgradeTick polling, while 8 and 5 make
    // its next run stop.
    if (u32Status == 0)
        return {3, 100};
    if (u32Status == 1)
        return {3, 0};
    // The range limits keep the result between 1 and 100 percent; 1000 and 1101 fall through to
    // the error state.
    if (u32Status >= 1001 && u32Status <= 1100)
        return {3, static_cast<uint16_t>(u32Status - 1000)};
    if (u32Status == 2)
        return {4, 0};
    if (u32Status == 4)
        return {8, 0};
    // Any other number, such as 3, is logged and reported as state 5, which ends the poll.
    OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to upgrade IPC, UpgradeStat:%u", u32Status);
    return {5, 0};
}

/* __OAG_Private_UpgradeIpcStatTmr: true while the poll goes on. */
bool UpgradeTick(UpgradeCtx *pstCtx)
{
    // The module's own record is read before the camera is asked. A final state therefore stops
    // the poll whether the previous tick wrote it or something else did, and no needless request
    // is sent.
    uint32_t u32Idx = pstCtx->u8Chl;
    MT_UPGRADE_STAT_S stStat = {};
    uint32_t u32Ret = MT_Upgrade_QueryDataProc(MT_FIELD_STAT, &u32Idx, &stStat);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to get upgrade info.[err:%u][Chl:%d]", u32Ret,
                static_cast<int>(pstCtx->u8Chl));
        return false;
    }
    // These four states are final. UpgradeTick itself can write 5, 8 and 9; it still returns true
    // then, and the poll stops here one tick later.
    if (stStat.u16State == 0 || stStat.u16State == 5 || stStat.u16State == 8 || stStat.u16State == 9)
        return false;
    uint32_t u32Status = 0;
    u32Ret = OAG_Onvif_Plus_GetUpdateStatus(pstCtx->szPlusUrl, pstCtx->szUser, pstCtx->szPasswd, &u32Status);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get device upgrade status.");
        stStat = {9, 0}; /* the next tick ends the poll */
    } else {
        stStat = MapStatus(u32Status);
    }
    // The result is stored even when the camera could not be read, so the channel shows the
    // failure instead of its last progress.
    u32Ret = MT_Upgrade_ModifyDataProc(MT_FIELD_STAT, pstCtx->u8Chl, &stStat);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to set upgrade info.[err:%u]", u32Ret);
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to call __OAG_Private_UpgradeIpcStat.[err:%u]", u32Ret);
        return false;
    }
    return true;
}

// Runs for each periodic tick. When the poll is over, EndPoll removes this very timer from inside
// its callback and frees pstCtx, so nothing may follow that call.
void UpgradeTickTmr(uint32_t, void *pvArg)
{
    auto *pstCtx = static_cast<UpgradeCtx *>(pvArg);
    if (!UpgradeTick(pstCtx))
        EndPoll(pstCtx);
}

/* First tick of an upgrade: arms the periodic timer that follows it. */
void UpgradeFirstTmr(uint32_t, void *pvArg)
{
    // No status is read in this callback; the first read comes with the first run of the periodic
    // timer.
    auto *pstCtx = static_cast<UpgradeCtx *>(pvArg);
    // The one-shot timer is not tracked, so the id must be 0 in case the registration below fails:
    // EndPoll then only frees the context.
    pstCtx->u32TimerId = 0;
    BP_TMR_S stTmr = {BP_TMR_PERIODIC, kUpgradeTickMs, UpgradeTickTmr, pstCtx, 0};
    uint32_t u32Ret = BP_TMR_RegTimerProc(OAG_Ctrl_GetHandle(), &stTmr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to reg cycle timer of __OAG_Private_UpgradeIpcStatTmr.");
        EndPoll(pstCtx);
        return;
    }
    // The registration hands the id back in stTmr. It is kept so that EndPoll can remove the timer
    // later.
    pstCtx->u32TimerId = stTmr.u32TimerId;
}

// Only starts the poll and returns; the outcome shows up later in the maintenance module's record
// of the channel. pvArg points to the channel number as one byte.
uint32_t __Priv_UpgradeIpcStat(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    if (pvArg == nullptr)
        return kNoArg;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    // Once the timer is registered the context belongs to the timer callbacks, and this function
    // must not free it. Until then a failure has to release it here.
    auto *pstCtx = static_cast<UpgradeCtx *>(
        BP_MEM_CallocEx(OAG_Ctrl_GetHandle(), 1, sizeof(UpgradeCtx), __FILE__, __LINE__));
    if (pstCtx == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "[IpcUpgrade]Out of memory.");
        return BP_E_NOMEM;
    }
    (void)BP_snprintf(pstCtx->szUser, sizeof(pstCtx->szUser), "%s", pst->szUserName);
    (void)BP_snprintf(pstCtx->szPasswd, sizeof(pstCtx->szPasswd), "%s", pst->szPassword);
    (void)BP_snprintf(pstCtx->szPlusUrl, sizeof(pstCtx->szPlusUrl), "%s", OAG_Onvif_PlusAddr(pst));
    // Names the maintenance module's record that each tick reads and updates.
    pstCtx->u8Chl = *static_cast<const uint8_t *>(pvArg);
    BP_TMR_S stTmr = {BP_TMR_ONESHOT, kUpgradeFirstMs, UpgradeFirstTmr, pstCtx, 0};
    uint32_t u32Ret = BP_TMR_RegTimerProc(OAG_Ctrl_GetHandle(), &stTmr);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to reg once timer of BP_TMR_RegTimerProc.");
        // No timer holds the context at this point, so it is released here, password included.
        EndPoll(pstCtx);
        return u32Ret;
    }
    return BP_OK;
}

// Asks the camera where to upload, stores that address for the channel and then moves the upgrade
// state machine on. The transfer itself is not done here. An error of the state machine takes
// precedence in the return value over an earlier one.
uint32_t __Priv_UpgradeIpc(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    if (pvArg == nullptr)
        return kNoArg;
    const uint8_t u8Chl = *static_cast<const uint8_t *>(pvArg);
    char szUri[256] = {};
    uint32_t u32Ret = OAG_Onvif_Devicemgmt_GetUploadURI(pstDev->szServiceUrl, pstDev->szUserName,
                                                        pstDev->szPassword, sizeof(szUri), szUri);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to get device upgrade URL.[err:%u]", u32Ret);
        // The state machine has to hear of the failure as well. If it accepts the step, the caller
        // still gets the original error of the address request.
        uint32_t u32Fsm = MT_Upgrade_FSM(kStepUploadFail, u8Chl);
        return u32Fsm != BP_OK ? u32Fsm : u32Ret;
    }
    u32Ret = MT_Upgrade_ModifyDataProc(MT_FIELD_IPC_URL, u8Chl, szUri);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[IpcUpgrade]Failed to set upgrade info.[err:%u][Chl:%d]", u32Ret,
                static_cast<int>(u8Chl));
    // u32Ret still holds the result of storing the address and is returned when this step
    // succeeds.
    uint32_t u32Fsm = MT_Upgrade_FSM(kStepPostFirmware, u8Chl);
    return u32Fsm != BP_OK ? u32Fsm : u32Ret;
}

/* A disable also ends the input's standing alarm (input numbers from 1,
 * 0 meaning the first). */
uint32_t __Priv_SetAlarmInput(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    if (pvArg == nullptr)
        return kNoArg;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    const auto *pstIn = static_cast<const CFG_SWITCH_IN_S *>(pvArg);
    uint32_t u32Ret = OAG_Onvif_Plus_SetDigitalInput(OAG_Onvif_PlusAddr(pst), pst->stService.stDeviceIO.szAddr,
                                                     pst->szUserName, pst->szPassword, pstIn);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set digital input, url=%s", OAG_Onvif_PlusAddr(pst));
    const uint32_t u32Input = pstIn->stResCode.u8ChlID;
    // The slot's result comes from this plan switch; the result of the input settings above is
    // only logged. The input number is passed as the record gives it, without the shift used
    // below.
    u32Ret = OAG_Onvif_Plus_EnablePlan(OAG_Onvif_PlusAddr(pst), pst->astStream[0].szProfileToken, pst->szUserName,
                                       pst->szPassword, kPlanInput, u32Input, pstIn->stBody.bIsEnable);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to enable input plan, url=%s", OAG_Onvif_PlusAddr(pst));
        return OAG_E_SET_FAIL;
    }
    if (pstIn->stBody.bIsEnable == 0) {
        // Turns the number into an array index: 0 and 1 both give index 0, and 3 gives index 2.
        const uint32_t i = u32Input == 0 ? 0 : u32Input - 1;
        // mtxKind guards the alarm flags. It is taken only now, after the camera requests, so
        // other users of the lock do not wait for the network.
        std::lock_guard<std::mutex> lock(pst->mtxKind);
        // The number comes from the caller's record and may exceed the array, in which case no
        // flag is cleared.
        if (i < OAG_ONVIF_ALARM_IN_MAX)
            pst->au32AlarmInActive[i] = 0;
    }
    return BP_OK;
}

/* Refuses an address that already answers; otherwise the camera moves. */
uint32_t __Priv_SetDevIpCfg(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    if (pvArg == nullptr)
        return kNoArg;
    const auto *pstNew = static_cast<const OAG_DEV_NET_ADDR_S *>(pvArg);
    uint32_t u32Reached = 0;
    // Only a successful probe that reached something counts as a conflict. If the probe itself
    // fails, the change goes ahead.
    if (BP_IsNetDevConnected(pstNew->szAddr, 2, 1, 500, &u32Reached) == BP_OK && u32Reached == 1) {
        OAG_LOG(BP_LOG_ERROR, kAddrConflict, "Ip is conflict(%s)", pstNew->szAddr);
        return kAddrConflict;
    }
    // u32Netmask may come in two forms: 24 is used as it is, while 0xFFFFFF00 has 24 bits set and
    // also gives 24. Counting bits makes the byte order of the mask irrelevant.
    OAG_ONVIF_NET_CFG_S stCfg = {};
    (void)BP_snprintf(stCfg.szIPv4, sizeof(stCfg.szIPv4), "%s", pstNew->szAddr);
    (void)BP_snprintf(stCfg.szGateway, sizeof(stCfg.szGateway), "%s", pstNew->szGateway);
    /* a prefix length, or a mask whose set bits count it */
    stCfg.u32PrefixLen = pstNew->u32Netmask <= 32 ? pstNew->u32Netmask
                                                   : static_cast<uint32_t>(__builtin_popcount(pstNew->u32Netmask));
    uint32_t u32Ret = OAG_Onvif_Devicemgmt_SetNetworkInterfaces(pstDev->szServiceUrl, pstDev->szUserName,
                                                                pstDev->szPassword, pstDev->szAddress, &stCfg);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set network interfaces, url=%s", pstDev->szServiceUrl);
        return OAG_E_SET_FAIL;
    }
    return BP_OK;
}

/* A camera or hot-standby server that was never opened has no search
 * service: every search call, and the replay address, go to the device
 * service then. */
uint32_t __Priv_GetRecordFiles(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    auto *pstReq = static_cast<OAG_RECORD_REQ_S *>(pvArg);
    if (pstReq == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    // stSearch is filled by the capabilities step of an open, so its presence flag decides between
    // the two services. The chosen address serves both the search and the replay request.
    const char *pszUrl =
        pst->stService.stSearch.u32Present != 0 ? pst->stService.stSearch.szAddr : pst->szServiceUrl;
    const OAG_RECORD_QUERY_S &stIn = pstReq->stQuery;
    // Initialised by position, so the values must follow the field order of
    // OAG_ONVIF_EVENT_QUERY_S.
    const OAG_ONVIF_EVENT_QUERY_S stQuery = {stIn.u32Begin,      stIn.u32End,      0,          60,
                                             stIn.u32HaPresent,  stIn.u32SeqPresent, stIn.u32SeqValue, stIn.u32Chl};
    return OAG_Onvif_SearchRecords(pst, pszUrl, pszUrl, stQuery, pstReq);
}

/* The analytics reads and writes through the smart-alarm hook table
 * (analytics service, analytics token of profile 0); a write then switches
 * the detection's own plan with the record's enable word. */
/* The lines of one analytics kind: its missing read and write hooks, the
 * failed read and write (url, token) and the failed plan switch. */
struct SMART_TEXTS_S {
    const char *pszNoGet;
    // This text and pszSetFail are used as format strings and must hold exactly two %s, first the
    // url and then the token. The other three are printed as plain text.
    const char *pszGetFail;
    const char *pszNoSet;
    const char *pszSetFail;
    const char *pszPlanFail;
};

constexpr SMART_TEXTS_S kTxtAudio = {"The get audio detect param func isn't exist.",
                                "Failed to get audio detect param, url is: %s, token is: %s.",
                                "The set audio detect param func isn't exist.",
                                "Failed to set audio detect param, url is: %s, token is: %s.", "Failed to set audio detect enable plan."};
constexpr SMART_TEXTS_S kTxtLine = {"The get line detect param func isn't exist.",
                                "Failed to get line detect param, url is: %s, token is: %s.",
                                "The set line detect param func isn't exist.",
                                "Failed to set line detect param, url is: %s, token is: %s.", "Failed to set line detect plan enable."};
constexpr SMART_TEXTS_S kTxtField = {"The get field detect param func isn't exist.",
                                "Failed to get field detect param, url is: %s, token is: %s.",
                                "The set field detect param func isn't exist.",
                                "Failed to set field detect param, url is: %s, token is: %s.", "Failed to set field detect plan enable."};
constexpr SMART_TEXTS_S kTxtFace = {"The get face detect param func isn't exist.",
                                "Failed to get face detect param, url is: %s, token is: %s.",
                                "The set face detect param func isn't exist.",
                                "Failed to set face detect param, url is: %s, token is: %s.", "Failed to set face detect plan enable."};
constexpr SMART_TEXTS_S kTxtPeople = {"The get people count param func isn't exist.",
                                "Failed to get people count param, url is: %s, token is: %s.",
                                "The set people count param func isn't exist.",
                                "Failed to set people count param, url is: %s, token is: %s.", "Failed to set people count plan enable."};

/* Texts come from the tables above only. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void LogSmartFail(const char *pszFmt, uint32_t u32Err, const char *pszUrl, const char *pszToken)
{
    // The format is not a literal, so the compiler cannot check it against the two arguments; a
    // new text has to keep to the two %s.
    OAG_LOG(BP_LOG_ERROR, u32Err, pszFmt, pszUrl, pszToken);
}
#pragma GCC diagnostic pop

// Common body of the detection reads. T fixes both the hook's type and the cast of pvArg, so a
// hook cannot be paired with the wrong record type. The hook writes straight into the caller's
// record.
template <typename T>
uint32_t SmartGet(OAG_DEV_S *pstDev, void *pvArg, OAG_SMART_GET_PF<T> pfn, const SMART_TEXTS_S &stTxt)
{
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    // An entry of the hook table may be empty; the call is then refused instead of jumping through
    // a null pointer.
    if (pfn == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "%s", stTxt.pszNoGet);
        return BP_E_PARAM;
    }
    const char *pszUrl = pst->stService.stAnalytics.szAddr;
    const char *pszToken = pst->astStream[0].szAnalyticsToken;
    uint32_t u32Ret = pfn(pszUrl, pszToken, pst->szUserName, pst->szPassword, static_cast<T *>(pvArg));
    if (u32Ret != BP_OK)
        LogSmartFail(stTxt.pszGetFail, u32Ret, pszUrl, pszToken);
    return u32Ret;
}

// Common body of the detection writes: first the parameters, then the plan. T must have a
// u32Enable member, which is read for the plan switch. If the write fails, the plan is not
// touched; if only the plan switch fails, the new parameters are already on the camera and the
// caller gets the plan's error.
template <typename T>
uint32_t SmartSet(OAG_DEV_S *pstDev, void *pvArg, OAG_SMART_SET_PF<T> pfn, const SMART_TEXTS_S &stTxt, uint32_t u32Plan)
{
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    // Tested before the argument, so a missing hook gives BP_E_PARAM even when pvArg is null too.
    if (pfn == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "%s", stTxt.pszNoSet);
        return BP_E_PARAM;
    }
    if (pvArg == nullptr)
        return kNoArg;
    const auto *pstParam = static_cast<const T *>(pvArg);
    const char *pszUrl = pst->stService.stAnalytics.szAddr;
    const char *pszToken = pst->astStream[0].szAnalyticsToken;
    uint32_t u32Ret = pfn(pszUrl, pszToken, pst->szUserName, pst->szPassword, pstParam);
    if (u32Ret != BP_OK) {
        LogSmartFail(stTxt.pszSetFail, u32Ret, pszUrl, pszToken);
        return u32Ret;
    }
    u32Ret = OAG_Onvif_Plus_EnablePlan(OAG_Onvif_PlusAddr(pst), pst->astStream[0].szProfileToken, pst->szUserName,
                                       pst->szPassword, u32Plan, 0, pstParam->u32Enable);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "%s", stTxt.pszPlanFail);
    return u32Ret;
}

// Each use creates one read and one write slot: AudioDetect becomes __Priv_GetAudioDetect and
// __Priv_SetAudioDetect. The hook is looked up in gstOagOnvifSmartFunc at every call, so a hook
// entered in the table later still takes effect.
#define SMART_SLOTS(Name, T, pfnGet, pfnSet, Texts, Plan)                                                            \
    uint32_t __Priv_Get##Name(OAG_DEV_S *pstDev, int32_t, void *pvArg)                                                 \
    {                                                                                                                  \
        return SmartGet<T>(pstDev, pvArg, gstOagOnvifSmartFunc.pfnGet, Texts);                                        \
    }                                                                                                                  \
    uint32_t __Priv_Set##Name(OAG_DEV_S *pstDev, int32_t, void *pvArg)                                                 \
    {                                                                                                                  \
        return SmartSet<T>(pstDev, pvArg, gstOagOnvifSmartFunc.pfnSet, Texts, Plan);                                  \
    }
// A further detection needs a line here, its own text table and two assignments in
// OAG_Priv_FillExtSlots, since the generated functions are reached only through the slots.
SMART_SLOTS(AudioDetect, OAG_SMART_AUDIO_DETECT_S, pfnGetAudio, pfnSetAudio, kTxtAudio, OAG_PLUS_PLAN_SOUND)
SMART_SLOTS(LineCrossDetect, OAG_SMART_LINE_DETECT_S, pfnGetLine, pfnSetLine, kTxtLine, OAG_PLUS_PLAN_CROSS_LINE)
SMART_SLOTS(FieldDetect, OAG_SMART_FIELD_DETECT_S, pfnGetField, pfnSetField, kTxtField, OAG_PLUS_PLAN_INTRUSION)
SMART_SLOTS(FaceDetect, OAG_SMART_FACE_DETECT_S, pfnGetFace, pfnSetFace, kTxtFace, OAG_PLUS_PLAN_FACE)
SMART_SLOTS(PeopleCount, OAG_SMART_PEOPLE_COUNT_S, pfnGetPeopleCnt, pfnSetPeopleCnt, kTxtPeople, OAG_PLUS_PLAN_PEOPLE_COUNT)
#undef SMART_SLOTS

/* The smart snapshot switch (plan type 5) stands for the analytics basic
 * setting. */
uint32_t __Priv_GetSmartBasicInfo(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    if (pvArg == nullptr)
        return kNoArg;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    // pvArg must point to a uint32_t, which receives the switch state.
    uint32_t u32Ret = OAG_Onvif_Plus_GetCommandEnable(OAG_Onvif_PlusAddr(pst), pst->astStream[0].szProfileToken,
                                                      pst->szUserName, pst->szPassword, OAG_PLUS_PLAN_SMART_SNAPSHOT, 0,
                                                      static_cast<uint32_t *>(pvArg));
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get snapshot switch status, url is: %s, profiletoken is: %s.",
                OAG_Onvif_PlusAddr(pst), pst->astStream[0].szProfileToken);
    return u32Ret;
}

uint32_t __Priv_SetSmartBasicInfo(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    if (pvArg == nullptr)
        return kNoArg;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    // Here pvArg is read as one uint32_t, the wanted state; the same plan type as in the read
    // keeps the two slots in step.
    uint32_t u32Ret = OAG_Onvif_Plus_EnablePlan(OAG_Onvif_PlusAddr(pst), pst->astStream[0].szProfileToken,
                                                pst->szUserName, pst->szPassword, OAG_PLUS_PLAN_SMART_SNAPSHOT, 0,
                                                *static_cast<const uint32_t *>(pvArg));
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set smart alarm snapshot enable.");
    return u32Ret;
}

} // namespace

/* The result list of get code 48 is filled as the client's span list. */
static_assert(sizeof(OAG_RECORD_RESULT_S) == sizeof(OAG_ONVIF_RECORD_SPAN_LIST_S));
// OAG_Onvif_SearchRecords casts one list type to the other. Only the total size and the position
// of the pointer are compared, so a change to any other field has to be made in both structures.
static_assert(offsetof(OAG_RECORD_RESULT_S, pstList) == offsetof(OAG_ONVIF_RECORD_SPAN_LIST_S, pstSpans));
// The spans are an array, so a different element size would shift every entry after the first.
static_assert(sizeof(OAG_RECORD_SPAN_S) == sizeof(OAG_ONVIF_RECORD_SPAN_S));

// Runs one search from start to end: open it, fetch the results into the request, close it, then
// ask for the replay address of the recording found. The search token links the first three calls.
// Only a missing replay address is tolerated.
uint32_t OAG_Onvif_SearchRecords(OAG_ONVIF_DEV_S *pst, const char *pszUrl, const char *pszReplayUrl,
                                 const OAG_ONVIF_EVENT_QUERY_S &stQuery, OAG_RECORD_REQ_S *pstReq)
{
    // The list is the caller's own result memory seen as the client's type, so the spans need no
    // copying afterwards.
    auto *pstList = reinterpret_cast<OAG_ONVIF_RECORD_SPAN_LIST_S *>(&pstReq->stResult);
    char szSearch[64] = {};
    uint32_t u32Ret = OAG_Onvif_Search_FindEvents(pszUrl, pst->szUserName, pst->szPassword, &stQuery, sizeof(szSearch),
                                                  szSearch);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to find events, url:%s.", pszUrl);
        return u32Ret;
    }
    OAG_ONVIF_EVENT_FETCH_S stFetch = {};
    (void)BP_snprintf(stFetch.szSearchToken, sizeof(stFetch.szSearchToken), "%s", szSearch);
    stFetch.u32WaitSec = 10;
    // The fetch is given the end of the requested period along with the token.
    stFetch.u32SearchEnd = stQuery.u32End;
    char szRec[64] = {};
    u32Ret = OAG_Onvif_Search_GetEventSearchResults(pszUrl, pst->szUserName, pst->szPassword, &stFetch, sizeof(szRec),
                                                    szRec, pstList);
    if (u32Ret != BP_OK) {
        // The search is already open on the camera, so it is closed on this path too. The result
        // of the close is dropped because the fetch error is what the caller needs.
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to GetEventSearchResults, url:%s.", pszUrl);
        (void)OAG_Onvif_Search_EndSearch(pszUrl, pst->szUserName, pst->szPassword, szSearch);
        return u32Ret;
    }
    // On the normal path a failed close is an error of its own, and no replay address is requested
    // then.
    u32Ret = OAG_Onvif_Search_EndSearch(pszUrl, pst->szUserName, pst->szPassword, szSearch);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to EndSearch, token:%s, url:%s.", szSearch, pszUrl);
        return u32Ret;
    }
    // szRec was filled by the result fetch, so this has to come after it. The address goes
    // directly into the kind's szReplayUrl, and a failure is only logged because the record list
    // is already complete.
    if (OAG_Onvif_Replay_GetReplayUrl(pszReplayUrl, pst->szUserName, pst->szPassword, szRec, sizeof(pst->szReplayUrl),
                                      pst->szReplayUrl) != BP_OK)
        OAG_LOG(BP_LOG_DETAIL, BP_E_FAILED, "Failed to get replay url, token:%s, url:%s.", szRec, pszReplayUrl);
    return BP_OK;
}

/* _SetAlarmOutput of both kinds: the block's output number counts from
 * the kind's first channel number. */
uint32_t OAG_Onvif_SetAlarmOutputSlot(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    if (pvArg == nullptr)
        return kNoArg;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    const auto *pstOut = static_cast<const CFG_SWITCH_OUT_S *>(pvArg);
    // With a first channel number of 1, output 2 becomes index 1. Signed arithmetic lets a number
    // below the first one show up as negative and be refused.
    const int32_t s32Idx = static_cast<int32_t>(pstOut->stResCode.u8ChlID) - Dev_GetFirstChlNo(pstDev);
    // At most two relays can be set: a camera reporting four accepts index 0 and 1, a camera
    // reporting one accepts only 0.
    if (s32Idx < 0 || s32Idx >= std::min<int32_t>(pst->stRelay.u16Num, 2)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input ChlIndex[%ld].", static_cast<long>(pstOut->stResCode.u8ChlID));
        return BP_E_PARAM;
    }
    OAG_ONVIF_RELAY_CFG_S stCfg = {};
    memcpy(stCfg.szToken, pst->stRelay.astOutput[s32Idx].szToken, sizeof(stCfg.szToken));
    stCfg.u32DelayTime = pstOut->stBody.DurationSec;
    stCfg.u8IdleState = pstOut->stBody.DefaultStatus;
    // The device service is tried first and the device I/O service second with the same settings.
    // One success is enough, so OAG_E_SET_FAIL means that both refused.
    if (OAG_Onvif_Devicemgmt_SetRelayOutputs(pst->szServiceUrl, pst->szUserName, pst->szPassword, &stCfg) == BP_OK)
        return BP_OK;
    if (OAG_Onvif_DeviceIO_SetRelayOutputs(pst->stService.stDeviceIO.szAddr, pst->szUserName, pst->szPassword,
                                           &stCfg) == BP_OK)
        return BP_OK;
    // The access type changes only the log text, not the result.
    if (pst->u8AccessType == OAG_LINEIN_PRIVATE)
        OAG_LOG(BP_LOG_ERROR, OAG_E_SET_FAIL, "[err:%u]Failed to set Alarm Output.", OAG_E_SET_FAIL);
    else
        OAG_LOG(BP_LOG_ERROR, OAG_E_SET_FAIL, "Fail to set Alarm Output");
    return OAG_E_SET_FAIL;
}

// Called by Dev_CreatPrivateDev on a device that already has the ONVIF slots, which these
// assignments replace. A slot function written in this file has no effect on the private kind
// until it is assigned here.
void OAG_Priv_FillExtSlots(OAG_DEV_S *pstDev)
{
    pstDev->_SetAlarmOutput = OAG_Onvif_SetAlarmOutputSlot;
    pstDev->_SetAlarmInput = __Priv_SetAlarmInput;
    pstDev->_SetDevIpCfg = __Priv_SetDevIpCfg;
    pstDev->_UpgradeIpc = __Priv_UpgradeIpc;
    pstDev->_UpgradeIpcStat = __Priv_UpgradeIpcStat;
    pstDev->_GetRecordFiles = __Priv_GetRecordFiles;
    // The next ten slots are the functions generated by SMART_SLOTS, a read and a write for each
    // detection.
    pstDev->_GetAudioDetect = __Priv_GetAudioDetect;
    pstDev->_SetAudioDetect = __Priv_SetAudioDetect;
    pstDev->_GetLineCrossDetect = __Priv_GetLineCrossDetect;
    pstDev->_SetLineCrossDetect = __Priv_SetLineCrossDetect;
    pstDev->_GetFieldDetect = __Priv_GetFieldDetect;
    pstDev->_SetFieldDetect = __Priv_SetFieldDetect;
    pstDev->_GetFaceDetect = __Priv_GetFaceDetect;
    pstDev->_SetFaceDetect = __Priv_SetFaceDetect;
    pstDev->_GetPeopleCount = __Priv_GetPeopleCount;
    pstDev->_SetPeopleCount = __Priv_SetPeopleCount;
    pstDev->_GetSmartBasicInfo = __Priv_GetSmartBasicInfo;
    pstDev->_SetSmartBasicInfo = __Priv_SetSmartBasicInfo;
}
