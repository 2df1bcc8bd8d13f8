/*
 * Module "vod": playback sessions of recorded video (open, play, status,
 * close, groups), record search, replay URLs, the playback ability and
 * the notifications of a playback's end. The media driver's playback
 * engine (DRV_VodCtl) moves the video; this module keeps one control
 * block per driver task.
 *
 * Ownership: through the client gateway a session is steered only by the
 * login that opened it (another login's task answers 50403); modules and
 * the local display act on any session.
 */
#include "src/vod/vod_internal.h"

namespace vod {

// Set by __mod_init and cleared by __mod_deinit. Ctx() and Hmod() follow it without a null test,
// so they may run only between the two; code that can run outside that span tests the pointer
// first, as VOD_MtShowStatus does.
VOD_MOD_S *g_pstVod = nullptr;
// The reference dies with the context in __mod_deinit, so it must not be kept across a shutdown.
VOD_CTX_S &Ctx()
{
    return *g_pstVod->pstCtx;
}
uint32_t Hmod()
{
    return g_pstVod->stMod.hModHandle;
}

/* ---- Driver helpers ---- */

/* Enough for every session and backup of a board stopped at once (a user
 * offline, a port change) before the events queued meanwhile are read. */
constexpr size_t kStoppedKept = 256;

// Sends a driver command that takes just a task handle. Stops and backup cancels that succeed are
// also noted in dqStopped, which lets StoppedHere tell an end this module asked for from one the
// driver came to by itself.
uint32_t DrvTask(uint32_t u32Cmd, uint32_t u32Task)
{
    DRV_VOD_TASK_S st{u32Task};
    const uint32_t u32Ret = DRV_VodCtl(u32Cmd, &st, sizeof(st));
    if (u32Ret == BP_OK && (u32Cmd == DRV_VOD_STOP || u32Cmd == DRV_VOD_BACKUP_CANCEL)) {
        // Taken only after the driver call has returned, so mtxStopped is not held while the
        // driver works.
        std::lock_guard<std::mutex> lk(Ctx().mtxStopped);
        std::deque<uint32_t> &dq = Ctx().dqStopped;
        // A bounded history: with 256 handles kept, the next stop pushes out the oldest, so the
        // queue cannot grow without end.
        if (dq.size() == kStoppedKept)
            dq.pop_front();
        dq.push_back(u32Task);
    }
    return u32Ret;
}

// The search does not consume the entry; a handle goes on answering true until enough later stops
// have pushed it out.
bool StoppedHere(uint32_t u32Handle)
{
    std::lock_guard<std::mutex> lk(Ctx().mtxStopped);
    const std::deque<uint32_t> &dq = Ctx().dqStopped;
    return std::find(dq.begin(), dq.end(), u32Handle) != dq.end();
}

/* Auto-delete horizon: nothing older plays or is found. */
uint32_t __VOD_GetBlockTime()
{
    CORE_CFG_AUTO_MAINT_S st{};
    const uint32_t u32Ret = Cfg_Get(CFG_AUTO_MAINTENANCE_CMD, &st);
    // A configuration that cannot be read gives 0, the same as auto-delete switched off: no
    // horizon, so old recordings stay visible.
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_WARN, u32Ret, "Failed to GET CFG_AUTO_MAINTENANCE_CMD .err is %u", u32Ret);
        return 0;
    }
    if (st.u8AutoDelete == 0)
        return 0;
    // Rounded down to the full hour, so the horizon moves once an hour and not with each second.
    // At 1000000 the hour starts at 997200; with 7 days kept the horizon is 392400.
    const int64_t s64Hour = SYS_ClockRealTimeSec() / 3600 * 3600;
    const int64_t s64Block = s64Hour - static_cast<int64_t>(st.u8KeepDays) * 86400;
    // The signed 64-bit difference matters when the clock stands close to 1970: an unsigned one
    // would wrap to a time far ahead and hide everything.
    return s64Block < 0 ? 0 : static_cast<uint32_t>(s64Block);
}

// Packs the kind into the top byte and the zero-based channel into the low one. Channel 3 gives
// 0x00000002 for device type 16, 0x05000002 for another type, and 0x07000002 for another type with
// storage word 2, which has no effect on type 16.
uint32_t ResIdOf(const VMP_RES_CODE_S &stRes, const VMP_U32_S *pstStorType)
{
    uint32_t u32Kind = stRes.u8DevType == 16 ? 0 : 5;
    if (u32Kind == 5 && pstStorType != nullptr && pstStorType->u32Value == 2)
        u32Kind = 7;
    // The cast keeps the channel within its byte: a u8ChlID of 0 becomes 0xFF instead of a -1 that
    // would overwrite the kind.
    return (u32Kind << 24) | static_cast<uint8_t>(stRes.u8ChlID - 1);
}

/* Defined with the locks: whether the store's file belongs to a channel. */
uint32_t FileOfChannel(const char *pszName, const VMP_RES_CODE_S &stRes, DRV_FILE_INFO_S *pstInfo);

/* A segment named in an open (IE 510) plays only when it is a file of the
 * channel whose right was checked; no name: the range decides. */
uint32_t NamedFileOk(const VMP_RECORD_FILE_S &stFile, const VMP_RES_CODE_S &stRes)
{
    // One byte longer than the field and zeroed, so a name that fills the whole field still ends
    // in a NUL.
    char szName[sizeof(stFile.szFileName) + 1] = {};
    memcpy(szName, stFile.szFileName, sizeof(stFile.szFileName));
    if (szName[0] == '\0')
        return BP_OK;
    auto pstInfo = std::make_unique<DRV_FILE_INFO_S>();
    // Whatever makes the lookup fail, the caller gets BP_E_PARAM; the code does not tell a missing
    // file from one of another channel.
    return FileOfChannel(szName, stRes, pstInfo.get()) == BP_OK ? BP_OK : BP_E_PARAM;
}

/* ---- Callers ---- */

/* Right u32Right on a channel for the caller of IE 2; requests from other
 * modules (login id 0xFFFFFFFF) pass. */
uint32_t CheckRight(const VMP_USER_LOG_INFO_S *pstUser, const VMP_RES_CODE_S *pstRes, uint32_t u32Right)
{
    // A request without IE 2 names nobody whose right could be looked up, so it is refused before
    // anything else.
    if (pstUser == nullptr)
        return BP_E_NOAUTH;
    if (pstUser->u32LoginID == VMP_LOGIN_ID_INNER)
        return BP_OK;
    // The temporary string lives until the call returns; the pointer from c_str() must not be kept
    // longer.
    const uint32_t u32Ret = USER_CheckAuth(VMP_UserName(*pstUser).c_str(), pstUser->u32LoginID, pstRes, u32Right);
    if (u32Ret != BP_OK)
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to CheckAuth .err is %u", u32Ret);
    return u32Ret;
}

uint32_t DecodeFailCode(BP_MSG_HEAD_S *pstReq, uint32_t u32Decode)
{
    return CORE_DecodeFailCode(Hmod(), pstReq, u32Decode);
}

// Needs IE 2 for the user name and address and writes nothing without it. The result is dropped,
// so a failing log never changes the outcome of the request.
void OptLog(uint16_t u16Minor, const VMP_RES_CODE_S *pstRes, const VMP_USER_LOG_INFO_S *pstUser)
{
    if (pstUser == nullptr)
        return;
    (void)CORE_WriteOptLog(3, u16Minor, pstRes, VMP_UserName(*pstUser).c_str(), &pstUser->stUserAddr);
}

/* ---- Answers ---- */

/* Sends the object's response with the code (a failure without IEs). */
uint32_t Answer(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code)
{
    // The response is taken out of the object before it is sent and freed, so no dangling pointer
    // stays behind; a second call would take the path without a prepared response.
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    pstObj->pstRspMsg = nullptr;
    if (pstRsp == nullptr)
        return CORE_SendNoBobyRspByReqHeader(Hmod(), u32Code, pstObj->pstReqMsg);
    pstRsp->u8Type = u32Code == 0 ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    // The status has 16 bits. The type set above still marks a failure if the cut leaves 0, and
    // VMP_GetRspStatus then reads it as 112.
    pstRsp->u16Status = static_cast<uint16_t>(u32Code);
    // Drops IEs a handler had already added before it failed.
    if (u32Code != 0)
        pstRsp->u32ContentLength = 0;
    const uint32_t u32Ret = BP_SendRespMsg(Hmod(), pstRsp);
    if (u32Ret != BP_OK)
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_SendRespMsg .err is %u", u32Ret);
    // Freed whether or not sending worked; a send error is only logged.
    BP_FreeMsgData(pstRsp);
    // Returns the code that was answered, not the result of sending it, so handlers can end with
    // "return Answer(...)".
    return u32Code;
}

/* ---- Maintenance ---- */

void VOD_MtShowStatus(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    int64_t s64Chl = 0;
    // A parameter that cannot be read falls back to 0, which lists every channel.
    if (BP_MT_GetIntParam(pstParams, 0, &s64Chl) != BP_OK && pstParams != nullptr)
        s64Chl = 0;
    if (s64Chl < 0 || s64Chl > 255) {
        BP_MtPrint(hMod, "\r\n Get Channel Id failed");
        return;
    }
    BP_MtPrint(hMod, "\r\n%-12s%-12s%-12s%-12s%-12s%-12s%-12s%-12s%-12s%-12s%-12s%-12s%-12s", "DevType", "ChanelID",
               "ResType", "LoginHandle", "VodHandle", "VodChlHdle", "BeginTime", "EndTime", "PlayStat", "DrvStat",
               "PreStat", "PreDrvStat", "OperaType");
    // The column titles are already out at this point; without a module the table just stays
    // empty, and Ctx() is not touched.
    if (g_pstVod == nullptr)
        return;
    // Held for the whole listing, so the session list cannot change under the loops as long as
    // writers take mtx; they wait until the printing is done.
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    for (const VOD_CB_S &st : Ctx().lstCb)
        for (const VOD_CHL_S &c : st.lstChl) {
            // Compares the index within the device type, not the global u8ChlID, so a local and an
            // IP channel with the same index are both shown.
            if (s64Chl != 0 && c.stResCode.u8MappingChlIndex != s64Chl)
                continue;
            // One line per channel, with the session's own fields repeated on each; a session
            // without channels prints nothing. The formats must keep the order of the titles, with
            // DrvStat and PreDrvStat the two signed columns.
            BP_MtPrint(hMod, "\r\n%-12u%-12u%-12u%-12u%-12u%-12u%-12u%-12u%-12u%-12d%-12u%-12d%-12u",
                       c.stResCode.u8DevType, c.stResCode.u8MappingChlIndex, c.stResCode.u8ResType, st.LoginHandle,
                       st.VodHandle, c.VodChlHdle, st.BeginTime, st.EndTime, st.PlayStat, st.DrvStat, st.PreStat,
                       st.PreDrvStat, st.OperaType);
        }
    BP_MtPrint(hMod, "\r\n");
}

const BP_MT_DESC_S g_stMtStatus = {BP_MT_KIND_CMD, 0, "status", "playback sessions", 0, 0};
// The bounds 0 to 255 match the test in VOD_MtShowStatus; change both together.
const BP_MT_DESC_S g_stMtChl = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", "channel (0 all)", 0, 255};

/* ---- Module ---- */

/* A row whose handler runs once the caller's right is checked (the
 * rights column); the other handlers check what they need themselves. */
#define VOD_ROW_RIGHT(cmd, T, ctor, right, proc) CORE_CMD_ROW(cmd, T, ctor, (WithRight<T, right, proc>))
/* A row whose handler works on a session of the caller's own. */
#define VOD_ROW_SESSION(cmd, T, ctor, proc) CORE_CMD_ROW(cmd, T, ctor, (WithOwnSession<T, proc>))

// Each row ties a command to its message type, the constructor of that type and the handler, and
// the three must agree. The macro chosen decides what is checked before the handler runs: a row
// moved from VOD_ROW_RIGHT or VOD_ROW_SESSION to plain CORE_CMD_ROW loses that check, and its
// handler then has to do it. Command 207 has no row.
const CORE_CMD_ROW_S g_astVodReqs[] = {
    CORE_CMD_ROW(200, VMP_VOD_QRY_MONTH_MSG_S, VMP_CreateVodQryMonthMsg, __MonthQryFromDrv),
    CORE_CMD_ROW(201, VMP_VOD_QRY_MSG_S, VMP_CreateVodQryMsg, __RecQryFromDrv),
    VOD_ROW_RIGHT(202, VMP_VOD_OPEN_MSG_S, VMP_CreateVodOpenMsg, kPlayRight, VOD_OpenProc),
    VOD_ROW_RIGHT(203, VMP_VOD_OPEN_MMI_MSG_S, VMP_CreateVodOpenMmiMsg, kConsolePlayRight, __OpenMMI),
    VOD_ROW_SESSION(204, VMP_VOD_PLAY_MSG_S, VMP_CreateVodPlayMsg, VOD_PlayProc),
    VOD_ROW_SESSION(205, VMP_VOD_CLOSE_MSG_S, VMP_CreateVodCloseMsg, VOD_CloseProc),
    VOD_ROW_SESSION(206, VMP_VOD_GET_PLAYSTATUS_MSG_S, VMP_CreateVodGetPlaystatusMsg, VOD_GetPlayStatusProc),
    VOD_ROW_RIGHT(208, VMP_VOD_JOIN_MSG_S, VMP_CreateVodJoinMsg, kPlayRight, __JoinGroup),
    VOD_ROW_RIGHT(209, VMP_VOD_JOIN_MMI_MSG_S, VMP_CreateVodJoinMmiMsg, kConsolePlayRight, __JoinGroupMMI),
    VOD_ROW_SESSION(210, VMP_VOD_LEAVE_MSG_S, VMP_CreateVodLeaveMsg, __LeaveGroup),
    VOD_ROW_RIGHT(211, VMP_VOD_QRY_LOCK_FILE_MSG_S, VMP_CreateVodQryLockFileMsg, kBackupEveryRight, __LockFileQry),
    VOD_ROW_RIGHT(212, VMP_VOD_SET_LOCK_FILE_MSG_S, VMP_CreateVodSetLockFileMsg, kLockRight, __LockFileSet),
    VOD_ROW_RIGHT(213, VMP_VOD_QRY_FILE_INFO_MSG_S, VMP_CreateVodQryFileInfoMsg, kLockRight, __GetLockFileInfo),
    VOD_ROW_RIGHT(214, VMP_VOD_QRY_TIME_RANGE_MSG_S, VMP_CreateVodQryTimeRangeMsg, kLockEveryRight, __TimeRangeQry),
    CORE_CMD_ROW(215, VMP_VOD_BACKUP_MSG_S, VMP_CreateVodBackupMsg, __BackUp),
    CORE_CMD_ROW(216, VMP_BACKUP_CANCEL_MSG_S, VMP_CreateBackupCancelMsg, __BackUpCancel),
    CORE_CMD_ROW(217, VMP_GET_BACKUP_PROGRESS_MSG_S, VMP_CreateGetBackupProgressMsg, __BackUpProgress),
    CORE_CMD_ROW(218, VMP_VOD_TAG_ADD_MSG_S, VMP_CreateVodTagAddMsg, VOD_AddRecordTagProc),
    CORE_CMD_ROW(219, VMP_VOD_TAG_DEL_MSG_S, VMP_CreateVodTagDelMsg, VOD_DelRecordTagProc),
    CORE_CMD_ROW(220, VMP_VOD_TAG_CFG_MSG_S, VMP_CreateVodTagCfgMsg, VOD_CfgRecordTagProc),
    CORE_CMD_ROW(221, VMP_VOD_TAG_QRY_MSG_S, VMP_CreateVodTagQryMsg, VOD_QryRecordTagProc),
    CORE_CMD_ROW(222, VMP_VOD_EVENT_RECORD_QRY_MSG_S, VMP_CreateVodEventRecordQryMsg, VOD_QryRecordEventProc),
    CORE_CMD_ROW(223, VMP_VOD_OPEN_EX_FILE_MMI_MSG_S, VMP_CreateVodOpenExFileMmiMsg, __OpenExFileMMI),
    VOD_ROW_RIGHT(224, VMP_VOD_LOCK_BY_FILE_NAME_MSG_S, VMP_CreateVodLockByFileNameMsg, kLockEveryRight,
                  __VOD_LockByFileName),
    VOD_ROW_RIGHT(225, VMP_VOD_LOCK_BY_TIME_MSG_S, VMP_CreateVodLockByTimeMsg, kLockRight, __VOD_LockByTime),
    CORE_CMD_ROW(226, VMP_VOD_QRY_MMI_BY_INTG_MSG_S, VMP_CreateVodQryMmiByIntgMsg, __VOD_QryMMIByIntg),
    VOD_ROW_RIGHT(227, VMP_VOD_OPEN_MMI_BY_INTG_MSG_S, VMP_CreateVodOpenMmiByIntgMsg, kPlayRight,
                  __VOD_OpenMMIByIntg),
    CORE_CMD_ROW(228, VMP_VOD_GROUP_OPEN_MSG_S, VMP_CreateVodGroupOpenMsg, __GroupOpen),
    VOD_ROW_SESSION(229, VMP_VOD_GROUP_RESTORE_MSG_S, VMP_CreateVodGroupRestoreMsg, __GroupRestore),
    VOD_ROW_RIGHT(230, VMP_VOD_OPEN_NET_BY_INTG_MSG_S, VMP_CreateVodOpenNetByIntgMsg, kPlayRight, __VOD_OpenNetByIntg),
    CORE_CMD_ROW(231, VMP_VOD_GET_REPLAY_URL_MSG_S, VMP_CreateVodGetReplayUrlMsg, VOD_ReplayUrlQryProc),
    CORE_CMD_ROW(10400, VMP_VOD_DESCRIBE_MSG_S, VMP_CreateVodDescribeMsg, VOD_DescribeProc),
    CORE_CMD_ROW(10401, VMP_VOD_SETUP_MSG_S, VMP_CreateVodSetupMsg, __VOD_Setup),
    CORE_CMD_ROW(11041, VMP_GET_PLAYBACK_ABILITY_INNER_MSG_S, VMP_CreateGetPlaybackAbilityInnerMsg, VOD_GetAbilityProc),
};

VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    // Responses and notifications are dropped without an answer; answering a response could set
    // two modules replying to each other.
    if (pstMsg->u8Type != BP_MSG_TYPE_REQ)
        return nullptr;
    VMP_MSG_OBJ_S *pstObj = CORE_CreateFromTable(g_astVodReqs, pstMod->u32ModId, pstMsg);
    // No object means no handler will run, so the refusal has to be sent here or the requester
    // would wait in vain.
    if (pstObj == nullptr)
        (void)CORE_SendNoBobyRspByReqHeader(pstMod->hModHandle, BP_E_PARAM, pstMsg);
    return pstObj;
}

uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    // Everything below works with hModHandle and runs only once the default registration has
    // succeeded.
    uint32_t u32Ret = Module_DefaultReg(pstMod);
    if (u32Ret != BP_OK)
        return u32Ret;
    // Both majors lead to the same handler, which has to tell them apart itself. A minor mask
    // joins several events in one entry; the second stands for three bits, 0x410020.
    static const BP_EVENT_REG_S s_astEv[] = {
        {.u32Major = DRV_SR_EV_MAJOR, .u32MinorMask = DRV_VOD_EV_END | DRV_VOD_EV_ABEND | DRV_VOD_EV_BACKUP_END | DRV_VOD_EV_BACKUP_FAIL,
         .pfnProc = VOD_PlayBackEventProc, .pArg = nullptr},
        {.u32Major = 1, .u32MinorMask = 0x20u | 0x10000u | 0x400000u, .pfnProc = VOD_PlayBackEventProc,
         .pArg = nullptr},
    };
    // The first refused subscription ends the registration with its code, and the driver is then
    // not given this module as sender.
    for (const BP_EVENT_REG_S &stEv : s_astEv)
        if ((u32Ret = BP_RegEvent(pstMod->hModHandle, &stEv)) != BP_OK)
            return u32Ret;
    // Set after the subscriptions, so the events the driver sends under this handle already have a
    // receiver.
    DRV_VodSetEventSender(pstMod->hModHandle);
    // Only logged on failure: playback does not depend on the maintenance command, so the module
    // still registers.
    if ((u32Ret = BP_MT_RegMtCmd(pstMod->hModHandle, VOD_MtShowStatus, 1, &g_stMtStatus, &g_stMtChl, nullptr)) != BP_OK)
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg mt(status)");
    return BP_OK;
}

uint32_t __mod_deinit(CORE_MOD_S *pstMod)
{
    auto *pstVod = reinterpret_cast<VOD_MOD_S *>(pstMod);
    // Cleared first, so the driver no longer holds the handle of a module that is going away.
    DRV_VodSetEventSender(0);
    const uint32_t u32Ret = Module_DefaultDeInit(pstMod);
    if (pstVod->pstCtx != nullptr) {
        // DrvTask notes each stop through Ctx(), so the context and g_pstVod must both still be in
        // place here; deleting or clearing either before this loop would crash. It leaves lstCb
        // alone, so the iteration stays valid.
        for (const VOD_CB_S &st : pstVod->pstCtx->lstCb)
            (void)DrvTask(DRV_VOD_STOP, st.VodHandle);
        delete pstVod->pstCtx;
        pstVod->pstCtx = nullptr;
    }
    // Clears the global only if it still names this instance, so another one initialised since
    // keeps its pointer.
    if (g_pstVod == pstVod)
        g_pstVod = nullptr;
    return u32Ret;
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    // The cast needs the CORE_MOD_S to be the first member of VOD_MOD_S, and an object of the full
    // size, which Module_Vod_Create asks for.
    auto *pstVod = reinterpret_cast<VOD_MOD_S *>(pstMod);
    Module_SetInfo(pstMod, pszName, 15);
    pstVod->pstCtx = new VOD_CTX_S();
    // Published only after the context exists, because Ctx() follows both pointers.
    g_pstVod = pstVod;
    pstMod->pfnReg = __mod_reg;
    pstMod->pfnDeInit = __mod_deinit;
    return BP_OK;
}

} // namespace vod

// The span points at the static table and copies nothing, so it stays valid for the life of the
// process.
std::span<const CORE_CMD_ROW_S> Module_Vod_CmdRows()
{
    return vod::g_astVodReqs;
}

// Allocates by the size of VOD_MOD_S, not of CORE_MOD_S; __mod_init relies on the extra room for
// pstCtx.
CORE_MOD_S *Module_Vod_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(vod::VOD_MOD_S), vod::__mod_init, vod::__mod_recv);
}
