/*
 * Module "ptz": client PTZ messages 400-414, the camera side's 11053 and
 * 11060 and its answers to 407, 11054, 11061 and 11066.
 */
#include "src/ptz/ptz_internal.h"

namespace ptz {

// Ties the PTZ code to the module framework and holds the pointer to its one shared object.
// Module_Ptz_Create allocates the object, __mod_init gives it a control block, and __mod_reg
// subscribes two events, has PTZ_Init size the channel table and starts the timers last. Messages
// go through __mod_recv, which picks the request or the answer table by message type. The events
// clear a deleted device's presets and cruises, and restart a stored cruise or track when a stream
// starts. __mod_deinit frees the parked answers with the control block.
PTZ_MOD_S *g_pstPtz = nullptr;

namespace {

/* ---- Events ---- */

void PTZ_DeleteDevice(const VMP_RES_CODE_S &stRes)
{
    const int s32No = __PTZ_GetChlNo(&stRes);
    if (s32No < 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "__PTZ_GetChlNo fail");
        return;
    }
    const uint32_t u32No = static_cast<uint32_t>(s32No);
    Ctrl().vecChl[u32No].lstCruise.clear();
    // Only the key is filled in below; make_unique zeroes the rest, so one write marks all 256
    // presets free. The record is over 10 KB, hence the heap.
    auto pstRec = std::make_unique<CFG_PRESET_S>();
    pstRec->stResCode = stRes;
    if (Cfg_Set(CFG_PRESET_CMD, pstRec.get()) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set cfg");
        return;
    }
    // PTZ_CfgCruiseDel returns 0 without writing when an id is absent, so trying ids 1 to 4 writes
    // only for cruises that are stored.
    for (uint32_t u32Id = 1; u32Id <= PTZ_CRUISE_NUM; u32Id++)
        (void)PTZ_CfgCruiseDel(&stRes, u32Id);
    // Must follow the deletes: it reloads the cruise list from the store, and running it earlier
    // would bring the deleted cruises back into memory.
    __PTZ_InitPtzStatus(u32No);
}

void PTZ_EveReport(const BP_EVENT_S *pstEv, void *)
{
    if (pstEv == nullptr) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_NULL, "Input pstEventInfo is NULL");
        return;
    }
    // A longer payload is accepted because only the leading resource code is used; a shorter one
    // would make the copy read past its end.
    if (pstEv->pData == nullptr || pstEv->u32DataLen < sizeof(VMP_RES_CODE_S))
        return;
    VMP_RES_CODE_S stRes;
    memcpy(&stRes, pstEv->pData, sizeof(stRes));
    PTZ_DeleteDevice(stRes);
}

} // namespace

/* Data of the media module's stream-start report. */
struct __attribute__((packed)) PTZ_MEDIA_SR_S {
    VMP_RES_CODE_S stRes;   /*  0 */
    uint32_t u32StreamNum;  /*  8 */
    uint32_t u32StreamMask; /* 12 bit k: stream k started */
};
namespace {

static_assert(sizeof(PTZ_MEDIA_SR_S) == 16);

// Asks the camera side, with an ordinary 407 command, to resume what stStatus describes. A kind
// other than 0 or 1 sends nothing and still counts as success, so the caller logs no error for it.
uint32_t __PTZ_ProcCruiseStatus(const CFG_CRUISE_STATUS_S &stStatus)
{
    uint32_t u32Cmd = 0;
    if (stStatus.u8Kind == 0)
        u32Cmd = PTZ_CRUISERUN;
    else if (stStatus.u8Kind == 1)
        u32Cmd = PTZ_TRACKRUN;
    else
        return BP_OK;
    /* No entry is parked: the camera side's answer is dropped. */
    uint32_t u32Counter = 0;
    (void)NextSeq(&u32Counter);
    // The stored number counts from 1 and the command's parameter from 0: cruise 3 is sent as 2.
    const uint32_t u32Ret =
        SendInner(VMP_CreatePtzCommandMsg, VMP_MSG_PTZ_COMMAND, u32Counter, [&](VMP_PTZ_COMMAND_MSG_S &stReq) {
            *stReq.stResCode.Body() = stStatus.stResCode;
            *stReq.stPtzCmd.Body() =
                VMP_PTZ_CMD_S{static_cast<uint16_t>(u32Cmd), static_cast<uint8_t>(stStatus.u8Number - 1), 0, {}};
        });
    if (u32Ret != 0)
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to send ptz cmd msg.");
    return u32Ret;
}

void PTZ_ProcEventAppMedia(const BP_EVENT_S *pstEv, void *)
{
    if (pstEv == nullptr || pstEv->pData == nullptr || pstEv->u32DataLen < sizeof(PTZ_MEDIA_SR_S))
        return;
    PTZ_MEDIA_SR_S stSr;
    memcpy(&stSr, pstEv->pData, sizeof(stSr));
    // The whole mask must equal 1, so only a report for stream 0 alone goes on; a mask of 3,
    // streams 0 and 1 together, is ignored just as 2 is.
    if (stSr.u32StreamMask != 1)
        return;
    CFG_CRUISE_STATUS_S stStatus{};
    // The resource code is the record's key and has to be set before Cfg_Get looks the record up.
    stStatus.stResCode = stSr.stRes;
    /* A channel that never ran a cruise has no record: nothing to restore. */
    if (Cfg_Get(CFG_CRUISE_STATUS_CMD, &stStatus) != 0) {
        PTZ_LOG(BP_LOG_NOTICE, 0, "Failed to get cruise status info.");
        return;
    }
    if (stStatus.u8State == 1 && __PTZ_ProcCruiseStatus(stStatus) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to proc cruise status.");
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to proc event %u.", pstEv->u32Minor);
    }
}

/* ---- Maintenance prints ---- */

const BP_MT_DESC_S g_stMtGuard = {BP_MT_KIND_CMD, 0, "guard", "To display guard info", 0, 0};
const BP_MT_DESC_S g_stMtCb = {BP_MT_KIND_CMD, 0, "cb", "To display cb", 0, 0};
const BP_MT_DESC_S g_stMtCache = {BP_MT_KIND_CMD, 0, "cache", "To display cache", 0, 0};
const BP_MT_DESC_S g_stMtPreset = {BP_MT_KIND_CMD, 0, "preset", "To display preset info", 0, 0};

// The shared lock is held for the whole print, so the rows come from one state of the list; a
// handler that wants to change it waits until the print is done.
void MtGuardCb(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "%-12s%-12s%-12s%-12s%-12s\n", "ChlId", "Enable", "Time(s)", "Mode", "Index");
    std::shared_lock lk(Ctrl().mtxGuardCb);
    for (const PTZ_GUARD_CB_S &st : Ctrl().lstGuardCb)
        BP_MtPrint(hMod, "%-12u%-12u%-12u%-12u%-12u\n", st.stRes.u8MappingChlIndex, st.stInfo.u32Enable,
                   st.stInfo.u32Idle, st.stInfo.u32Mode, st.stInfo.u32Index);
}

void MtGuardCache(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "%-12s%-12s%-12s%-12s\n", "ChlId", "SrcModId", "MsgId", "TimeOut(s)");
    std::shared_lock lk(Ctrl().mtxGuardReq);
    for (const PTZ_GUARD_REQ_S &st : Ctrl().lstGuardReq)
        BP_MtPrint(hMod, "%-12u%-12u%-12u%-12u\n", st.stRes.u8MappingChlIndex, st.u32SrcModId, st.u16Cmd,
                   st.u32Countdown);
}

void MtPresetCache(uint32_t hMod, const BP_MT_PARAMS_S *)
{
    BP_MtPrint(hMod, "%-12s%-12s%-12s%-12s%-12s%-12s\n", "ChlId", "PresetId", "Enable", "TokenId", "MsgId",
               "TimeOut(s)");
    std::shared_lock lk(Ctrl().mtxPending);
    // Enable and TokenId are printed as a constant 0, so those two columns say nothing about the
    // request; the others come from the parked entry.
    for (const PTZ_PENDING_REQ_S &st : Ctrl().lstPending)
        BP_MtPrint(hMod, "%-12u%-12u%-12u%-12u%-12u%-12u\n", st.stRes.u8MappingChlIndex, st.u32PresetIdx, 0u, 0u,
                   st.u32Cmd, st.u32Countdown);
}

} // namespace

/* ---- Module ---- */

const CORE_CMD_ROW_S g_astPtzReqs[] = {
    CORE_CMD_ROW(400, VMP_SET_PRESET_MSG_S, VMP_CreateSetPresetMsg, PTZ_PresetSetProc),
    CORE_CMD_ROW(401, VMP_QUERY_PRESET_MSG_S, VMP_CreateQueryPresetMsg, PTZ_ProcVmpMsg),
    CORE_CMD_ROW(402, VMP_QUERY_TRACK_MSG_S, VMP_CreateQueryTrackMsg, PTZ_ProcVmpMsg),
    CORE_CMD_ROW(403, VMP_START_RECORD_TRACK_MSG_S, VMP_CreateStartRecordTrackMsg, PTZ_ProcVmpMsg),
    CORE_CMD_ROW(404, VMP_STOP_RECORD_TRACK_MSG_S, VMP_CreateStopRecordTrackMsg, PTZ_ProcVmpMsg),
    CORE_CMD_ROW(405, VMP_QUERY_CRUISE_MSG_S, VMP_CreateQueryCruiseMsg, PTZ_ProcVmpMsg),
    CORE_CMD_ROW(406, VMP_SET_CRUISE_MSG_S, VMP_CreateSetCruiseMsg, PTZ_ProcVmpMsg),
    CORE_CMD_ROW(407, VMP_PTZ_COMMAND_MSG_S, VMP_CreatePtzCommandMsg, PTZ_ProcCommandVmpMsg),
    CORE_CMD_ROW(408, VMP_PTZ_ZOOM_MSG_S, VMP_CreatePtzZoomMsg, PTZ_ProcVmpMsg),
    CORE_CMD_ROW(409, VMP_DEL_PRESET_MSG_S, VMP_CreateDelPresetMsg, PTZ_PresetDelProc),
    CORE_CMD_ROW(410, VMP_CREATE_PRESET_MSG_S, VMP_CreateCreatePresetMsg, PTZ_ProcVmpMsg),
    CORE_CMD_ROW(411, VMP_CREATE_CRUISE_MSG_S, VMP_CreateCreateCruiseMsg, PTZ_ProcVmpMsg),
    CORE_CMD_ROW(412, VMP_DEL_CRUISE_MSG_S, VMP_CreateDelCruiseMsg, PTZ_ProcVmpMsg),
    CORE_CMD_ROW(413, VMP_PTZ_GUARD_SET_MSG_S, VMP_CreatePtzGuardSetMsg, PTZ_GuardSetProc),
    CORE_CMD_ROW(414, VMP_PTZ_GUARD_QRY_MSG_S, VMP_CreatePtzGuardQryMsg, PTZ_GuardQryProc),
    CORE_CMD_ROW(11053, VMP_PTZ_GUARD_PUT_INNER_MSG_S, VMP_CreatePtzGuardPutInnerMsg, PTZ_GuardPutInnerProc),
    CORE_CMD_ROW(11060, VMP_PTZ_PRESET_PUT_INNER_MSG_S, VMP_CreatePtzPresetPutInnerMsg, PTZ_PresetPutInnerProc),
};

// 407 is in both tables with different handlers: here it is the camera side's answer to a
// forwarded command, not a new command from a client.
const CORE_CMD_ROW_S g_astPtzRsps[] = {
    CORE_CMD_ROW(407, VMP_PTZ_COMMAND_MSG_S, VMP_CreatePtzCommandMsg, PTZ_ProcCommandInnerRspVmpMsg),
    CORE_CMD_ROW(11054, VMP_PTZ_GUARD_SET_INNER_MSG_S, VMP_CreatePtzGuardSetInnerMsg, PTZ_GuardSetInnerRspProc),
    CORE_CMD_ROW(11061, VMP_PTZ_PRESET_SET_INNER_MSG_S, VMP_CreatePtzPresetSetInnerMsg, PTZ_PresetSetInnerRspProc),
    CORE_CMD_ROW(11066, VMP_DEL_PRESET_MSG_S, VMP_CreateDelPresetMsg, PTZ_PresetDelInnerRspProc),
};

VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    const bool bReq = pstMsg->u8Type == BP_MSG_TYPE_REQ;
    if (!bReq && pstMsg->u8Type != BP_MSG_TYPE_RSP_OK && pstMsg->u8Type != BP_MSG_TYPE_RSP_FAIL) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unexpected command[type:%u]", pstMsg->u8Type);
        return nullptr;
    }
    // The type selects the table before the command is looked up. With a single table an answer to
    // 407 could reach the request handler and be taken for a new command.
    VMP_MSG_OBJ_S *pstObj = bReq ? CORE_CreateFromTable(g_astPtzReqs, pstMod->u32ModId, pstMsg)
                                 : CORE_CreateFromTable(g_astPtzRsps, pstMod->u32ModId, pstMsg);
    if (pstObj == nullptr)
        PTZ_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unexpected command[cmd:%u]", pstMsg->u16Command);
    return pstObj;
}

namespace {

uint32_t PTZ_Init(PTZ_MOD_S *pstPtz)
{
    g_pstPtz = pstPtz;
    PTZ_CTRL_S &c = Ctrl();
    c.u32LocalNum = DEV_GET_ACHANN_NUM();
    c.u32IpNum = DEV_GET_DCHANN_NUM();
    // Templates serve heads on local channels, so a recorder without any skips the load and starts
    // even if the template directory cannot be read.
    if (c.u32LocalNum != 0) {
        const std::string strDir = SYS_Path(PTZ_TEMPLATE_DIR);
        if (PTZLIB_Init(strDir.c_str()) != 0) {
            PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "PTZLIB_Init fail, path=%s", strDir.c_str());
            return BP_E_GENERAL;
        }
        c.bTemplates = true;
    }
    // The index is the channel number, local channels first: with 4 local and 8 IP channels, 0 to
    // 3 are local and 4 to 11 are IP. The loop below needs the table at full size.
    c.vecChl.assign(c.u32LocalNum + c.u32IpNum, PTZ_CHL_S{});
    for (uint32_t i = 0; i < c.vecChl.size(); i++)
        __PTZ_InitPtzStatus(i);
    return BP_OK;
}

// Brings the module up in steps. A failure in registration, events, initialisation or timers is
// returned to the caller; a maintenance command that cannot be registered is only logged, since
// PTZ control does not depend on it.
uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    // This cast needs the CORE_MOD_S to be the first member of PTZ_MOD_S; the other callbacks rely
    // on the same layout.
    auto *pstPtz = reinterpret_cast<PTZ_MOD_S *>(pstMod);
    MODULE_REG_STEP_E enStep = MODULE_REG_INIT;
    uint32_t u32Ret = Module_RegProc(pstMod, Module_DefaultMsgProc, pstMod, &enStep);
    if (u32Ret != 0) {
        if (enStep == MODULE_REG_INIT)
            PTZ_LOG(BP_LOG_ERROR, u32Ret, "Init PTZ mod error");
        else if (enStep == MODULE_REG_MODULE_ID)
            PTZ_LOG(BP_LOG_ERROR, u32Ret, "Get module id error");
        else
            PTZ_LOG(BP_LOG_ERROR, u32Ret, "Fail to call BP_RegMsgProc");
        return u32Ret;
    }
    const BP_EVENT_REG_S stDel = {.u32Major = 1, .u32MinorMask = 256, .pfnProc = PTZ_EveReport, .pArg = pstMod};
    const BP_EVENT_REG_S stMedia = {.u32Major = 5, .u32MinorMask = 4, .pfnProc = PTZ_ProcEventAppMedia, .pArg = pstMod};
    if ((u32Ret = BP_RegEvent(pstMod->hModHandle, &stDel)) != 0 ||
        (u32Ret = BP_RegEvent(pstMod->hModHandle, &stMedia)) != 0)
        return u32Ret;
    if (PTZ_Init(pstPtz) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "PTZ init fail");
        return BP_E_GENERAL;
    }
    if (BP_MT_RegMtCmd(pstMod->hModHandle, MtGuardCb, 2, &g_stMtGuard, &g_stMtCb, nullptr) != 0)
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to reg mt(guard cb)");
    if (BP_MT_RegMtCmd(pstMod->hModHandle, MtGuardCache, 2, &g_stMtGuard, &g_stMtCache, nullptr) != 0)
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to reg mt(guard cache)");
    if (BP_MT_RegMtCmd(pstMod->hModHandle, MtPresetCache, 2, &g_stMtPreset, &g_stMtCache, nullptr) != 0)
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to reg mt(preset cache)");
    // The timers come last, so an earlier step that fails leaves no timer running on a module
    // without its channel table.
    BP_TMR_S stGuard = {.u32Type = BP_TMR_PERIODIC, .u32Expire = PTZ_TIMER_MS, .pfnProc = PTZ_GuardCacheTimeOut,
                        .pArg = pstMod, .u32TimerId = 0};
    BP_TMR_S stPreset = {.u32Type = BP_TMR_PERIODIC, .u32Expire = PTZ_TIMER_MS, .pfnProc = PTZ_PresetCacheTimeOut,
                         .pArg = pstMod, .u32TimerId = 0};
    if ((u32Ret = BP_TMR_RegTimerProc(pstMod->hModHandle, &stGuard)) != 0 ||
        (u32Ret = BP_TMR_RegTimerProc(pstMod->hModHandle, &stPreset)) != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg timer");
        return u32Ret;
    }
    return BP_OK;
}

/* Tests take the module down: parked answers are dropped with it. */
uint32_t __mod_deinit(CORE_MOD_S *pstMod)
{
    auto *pstPtz = reinterpret_cast<PTZ_MOD_S *>(pstMod);
    const uint32_t u32Ret = Module_DefaultDeInit(pstMod);
    if (pstPtz->pstCtrl != nullptr) {
        // Each entry holds a prepared answer through a plain pointer; deleting the control block
        // would free the list nodes but not these messages.
        for (PTZ_PENDING_REQ_S &st : pstPtz->pstCtrl->lstPending)
            BP_FreeMsgData(st.pstRsp);
        for (PTZ_GUARD_REQ_S &st : pstPtz->pstCtrl->lstGuardReq)
            BP_FreeMsgData(st.pstRsp);
        if (pstPtz->pstCtrl->bTemplates)
            PTZLIB_DeInit();
        delete pstPtz->pstCtrl;
        pstPtz->pstCtrl = nullptr;
    }
    // The global is cleared only if it points at this object, so taking one instance down does not
    // cut off another that registered later.
    if (g_pstPtz == pstPtz)
        g_pstPtz = nullptr;
    return u32Ret;
}

} // namespace

// Prepares an object already allocated at the size of PTZ_MOD_S. The channel table stays empty and
// g_pstPtz unset until PTZ_Init runs at registration.
uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    auto *pstPtz = reinterpret_cast<PTZ_MOD_S *>(pstMod);
    Module_SetInfo(pstMod, pszName, 7);
    pstPtz->pstCtrl = new PTZ_CTRL_S();
    pstMod->pfnReg = __mod_reg;
    pstMod->pfnDeInit = __mod_deinit;
    return BP_OK;
}


} // namespace ptz

// Refuses calls before registration and after deinit, as well as a null command or a channel
// beyond the table. The pointer is tested first because Ctrl() needs a live module.
uint32_t PTZ_SendPtzCmd(uint32_t u32ChlNo, const PTZ_CMD_S *pstCmd)
{
    if (ptz::g_pstPtz == nullptr || pstCmd == nullptr || u32ChlNo >= ptz::Ctrl().vecChl.size())
        return BP_E_PARAM;
    return ptz::__PTZ_SendPtzCmd(u32ChlNo, *pstCmd);
}

// The span views a static table, so it is valid even when no module object exists. It covers
// requests only, not the answers the module accepts.
std::span<const CORE_CMD_ROW_S> Module_Ptz_CmdRows()
{
    return ptz::g_astPtzReqs;
}

CORE_MOD_S *Module_Ptz_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(ptz::PTZ_MOD_S), ptz::__mod_init, ptz::__mod_recv);
}
