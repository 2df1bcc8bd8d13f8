/*
 * Module "vod" inside: its control blocks and the helpers its files share
 * (module_vod.cpp: frame, callers, answers; vod_session.cpp: sessions and
 * play control; vod_search.cpp: record, event and smart searches;
 * vod_backup.cpp: backups; vod_lock.cpp: locks and tags; vod_local.cpp:
 * the local display and integrated opens; vod_event.cpp: the driver's events).
 */
#ifndef NVR_VOD_VOD_INTERNAL_H
#define NVR_VOD_VOD_INTERNAL_H

#include <arpa/inet.h>
#include <climits>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "platform/bp/bp.h"
#include "platform/bp/bp_mt.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_stor.h"
#include "platform/drv/drv_stor_lock.h"
#include "platform/drv/drv_vod.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_path.h"
#include "src/conf/conf_main.h"
#include "src/conf/conf_time.h"
#include "src/frame/core_backup_path.h"
#include "src/frame/core_cmd_table.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_proc.h"
#include "src/frame/core_sysval.h"
#include "src/frame/port_cfg.h"
#include "src/frame/user_func.h"
#include "src/media/media.h"
#include "src/net/net_bw.h"
#include "src/stor/stor_cfg.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "src/vmp_msg/vmp_sched.h"
#include "src/vmp_msg/vmp_vod_tables.h"

namespace vod {

#define VOD_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_CORE, __VA_ARGS__)

constexpr uint32_t VOD_ERR_DRV_CTRL = 50402;
constexpr uint32_t kFlushWaitMs = 50; /* longest a board's flush takes */
constexpr uint32_t VOD_ERR_NO_CB = 50403;
constexpr uint32_t VOD_ERR_OVER_ABILITY = 50404;
constexpr uint32_t VOD_ERR_NET_BW = 50712;
constexpr uint32_t VOD_PLAY_INIT = 3029;
constexpr int32_t VOD_DRV_INIT = 3003;

enum VOD_SESSION_KIND_E : uint32_t {
    VOD_KIND_LOCAL = 0,
    VOD_KIND_MEDIA_PORT = 1,
    VOD_KIND_NO_PORT = 3,
    VOD_KIND_RTSP = 4,
};

struct VOD_CHL_S {
    uint32_t VodChlHdle;
    VMP_RES_CODE_S stResCode;
};

struct VOD_CB_S {
    uint32_t ChlCount = 0;
    uint32_t LoginHandle = 0;
    uint32_t VodHandle = 0;
    uint32_t BeginTime = 0, EndTime = 0;
    uint32_t PlayStat = VOD_PLAY_INIT;
    uint32_t SessionKind = VOD_KIND_LOCAL;
    uint64_t SessionSeq = 0;
    int32_t DrvStat = VOD_DRV_INIT;
    uint32_t PreStat = VOD_PLAY_INIT;
    int32_t PreDrvStat = VOD_DRV_INIT;
    uint32_t AbilityFlag = 0;
    uint32_t OperaType = 0;
    /* An RTSP session's plays are gated: the RTSP server opens the task's
     * output once its PLAY answer is out (drv_vod.h, 6422-6424). */
    bool bGated = false;
    std::list<VOD_CHL_S> lstChl; /* newest first */
};

struct VOD_BACKUP_CB_S {
    uint32_t u32LoginId;
    uint32_t u32Handle;
};

/* Lists guarded by mtx: handlers, event callbacks and the maintenance
 * print may run on different threads. */
struct VOD_CTX_S {
    std::mutex mtx;
    std::list<VOD_CB_S> lstCb;          /* newest first */
    std::list<VOD_BACKUP_CB_S> lstBackup; /* newest first */
    uint32_t u32NotifySeq = 0;
    /* Tasks and backups this module stopped, oldest first: the driver may
     * have raised their end just before the stop, and that event is then
     * queued behind the stop's handler. Its own lock: the stops of module
     * shutdown run without mtx. */
    std::mutex mtxStopped;
    std::deque<uint32_t> dqStopped;
};

struct VOD_MOD_S {
    CORE_MOD_S stMod;
    VOD_CTX_S *pstCtx;
};

extern VOD_MOD_S *g_pstVod;

/* ---- Shared by the files of the module ---- */

uint32_t Hmod();
VOD_CTX_S &Ctx();
/* A command on a task or backup handle; a stop or cancel done is
 * remembered for StoppedHere. */
uint32_t DrvTask(uint32_t u32Cmd, uint32_t u32Task);
/* True when this module stopped the task or backup lately: an end event
 * for it raced the stop and tells no one anything. */
bool StoppedHere(uint32_t u32Handle);
/* The level to log a driver's refusal to make a playback task at: its
 * "no recording there" (108) is the asker's window, not a fault, though
 * the answer stays 50402. (To a join or a further track, 108 may also be
 * a task gone: an error there.) */
inline uint32_t SetUpLogLevel(uint32_t u32Drv)
{
    return u32Drv == BP_E_NOTFOUND ? BP_LOG_NOTICE : BP_LOG_ERROR;
}
uint32_t __VOD_GetBlockTime();
uint32_t ResIdOf(const VMP_RES_CODE_S &stRes, const VMP_U32_S *pstStorType);
uint32_t NamedFileOk(const VMP_RECORD_FILE_S &stFile, const VMP_RES_CODE_S &stRes);
uint32_t CheckRight(const VMP_USER_LOG_INFO_S *pstUser, const VMP_RES_CODE_S *pstRes, uint32_t u32Right);
uint32_t DecodeFailCode(BP_MSG_HEAD_S *pstReq, uint32_t u32Decode);
void OptLog(uint16_t u16Minor, const VMP_RES_CODE_S *pstRes, const VMP_USER_LOG_INFO_S *pstUser);
uint32_t Answer(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code);
VOD_CB_S *VOD_FindCB(uint32_t u32Task);
VOD_CB_S *FindOwnCB(VMP_MSG_OBJ_S *pstObj, const VMP_USER_LOG_INFO_S *pstUser, uint32_t u32Task);
uint32_t VOD_GetAbilityWeight(uint32_t u32Code, uint32_t n);
uint32_t VOD_CountUseAbility(uint32_t u32Mode, const VOD_CB_S *pstSkip, uint32_t *pu32Sum);
uint32_t CheckAbility(uint32_t u32Mode, uint32_t u32Code, const VOD_CB_S *pstCb, uint32_t u32Extra);
/* CheckAbility's answer as a yes or no (caller holds mtx): false, logged,
 * when the session does not fit. */
bool RoomFor(uint32_t u32Mode, uint32_t u32Code, const VOD_CB_S *pstCb, uint32_t u32Extra);
/* Room for one more session of its own. */
bool RoomForOne();
/* Room for one more channel joining the session. */
bool RoomToJoin(const VOD_CB_S &stCb);
void ReleaseSession(std::list<VOD_CB_S>::iterator it, bool bStop, bool bBandwidth);
std::list<VOD_CB_S>::iterator IterOf(const VOD_CB_S *pstCb);
uint32_t VOD_AdaptHighDownAbty(uint32_t u32Remain, uint32_t *pu32Code);
uint32_t AdmitPlay(const VOD_CB_S &stCb, uint32_t *pu32Code);
uint32_t __Play(VMP_VOD_PLAY_MSG_S *pstMsg, VOD_CB_S *pstCb);
uint32_t VOD_PlayProc(VMP_MSG_OBJ_S *pstObj, VMP_VOD_PLAY_MSG_S *pstMsg, VOD_CB_S *pstCb);
uint32_t VOD_CloseProc(VMP_MSG_OBJ_S *pstObj, VMP_VOD_CLOSE_MSG_S *pstMsg, VOD_CB_S *pstCb);
uint32_t VOD_GetPlayStatusProc(VMP_MSG_OBJ_S *pstObj, VMP_VOD_GET_PLAYSTATUS_MSG_S *pstMsg, VOD_CB_S *pstCb);
uint32_t VOD_GetAbilityProc(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t __VOD_Conver2DrvTransMode(uint32_t u32Trans);
void FillClient(const VMP_MEDIA_ADDR_S &stClient, DRV_VOD_SETUP_S *pstBlk);
uint32_t VOD_OpenProc(VMP_MSG_OBJ_S *pstObj, VMP_VOD_OPEN_MSG_S *pstMsg);
uint32_t VOD_DescribeProc(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t __GroupOpen(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t __GroupRestore(VMP_MSG_OBJ_S *pstObj, VMP_VOD_GROUP_RESTORE_MSG_S *pstMsg, VOD_CB_S *pstCb);
uint32_t __JoinGroup(VMP_MSG_OBJ_S *pstObj, VMP_VOD_JOIN_MSG_S *pstMsg);
uint32_t __LeaveGroup(VMP_MSG_OBJ_S *pstObj, VMP_VOD_LEAVE_MSG_S *pstMsg, VOD_CB_S *pstCb);
uint32_t __VOD_Setup(VMP_MSG_OBJ_S *pstObj, void *);
bool FlushDone(uint32_t u32Ret);
bool FlushChannel(const VMP_RES_CODE_S &stRes, uint32_t u32ResId);
uint32_t __MonthQryFromDrv(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t __RecQryFromDrv(VMP_MSG_OBJ_S *pstObj, void *);
std::list<VOD_BACKUP_CB_S>::iterator VOD_FindBackupCB(VMP_MSG_OBJ_S *pstObj, const VMP_USER_LOG_INFO_S *pstUser,
                                                      uint32_t u32Handle);
void VOD_GetPosDisplayInfo(uint32_t u32Word0, uint32_t u32Word1, uint8_t au8Blk[28]);
uint32_t __FillBackUpDrvInfo(VMP_VOD_BACKUP_MSG_S *pstMsg, const std::string &strDir, DRV_VOD_BACKUP_S *pstBlk,
                             std::vector<DRV_VOD_BACKUP_FILE_S> *pvecFiles);
uint32_t __BackUp(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t __BackUpCancel(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t __BackUpProgress(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t VOD_ReplayUrlQryProc(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t LockRight(const VMP_USER_LOG_INFO_S *pstUser, const VMP_RES_CODE_S *pstRes, uint32_t u32Right);
VMP_RES_CODE_S ResOfIndex(const VMP_IE_RUN<VMP_RES_CODE_S> &stRes, uint32_t u32Idx);
uint32_t FileOfChannel(const char *pszName, const VMP_RES_CODE_S &stRes, DRV_FILE_INFO_S *pstInfo);
uint32_t SetLock(const char *pszName, uint32_t u32Lock);
uint32_t __LockFileQry(VMP_MSG_OBJ_S *pstObj, VMP_VOD_QRY_LOCK_FILE_MSG_S *pstMsg);
uint32_t __LockFileSet(VMP_MSG_OBJ_S *pstObj, VMP_VOD_SET_LOCK_FILE_MSG_S *pstMsg);
uint32_t __GetLockFileInfo(VMP_MSG_OBJ_S *pstObj, VMP_VOD_QRY_FILE_INFO_MSG_S *pstMsg);
uint32_t __TimeRangeQry(VMP_MSG_OBJ_S *pstObj, VMP_VOD_QRY_TIME_RANGE_MSG_S *pstMsg);
uint32_t __VOD_LockByFileName(VMP_MSG_OBJ_S *pstObj, VMP_VOD_LOCK_BY_FILE_NAME_MSG_S *pstMsg);
uint32_t __VOD_LockByTime(VMP_MSG_OBJ_S *pstObj, VMP_VOD_LOCK_BY_TIME_MSG_S *pstMsg);
uint64_t TagIdOf(uint32_t u32Lo, uint32_t u32Hi);
VMP_TAG_S TagOut(const VMP_RES_CODE_S &stRes, const DRV_REC_TAG_S &stT);
uint32_t VOD_AddRecordTagProc(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t VOD_DelRecordTagProc(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t VOD_CfgRecordTagProc(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t VOD_QryRecordTagProc(VMP_MSG_OBJ_S *pstObj, void *);
uint64_t LocalSeq(uint32_t u32Display);
VOD_CB_S &AddSession(uint32_t u32Login, uint32_t u32Task, uint32_t u32Begin, uint32_t u32End, uint32_t u32Kind,
                     uint32_t u32Ability, uint32_t u32Opera, const VMP_RES_CODE_S &stRes);
uint32_t __OpenMMI(VMP_MSG_OBJ_S *pstObj, VMP_VOD_OPEN_MMI_MSG_S *pstMsg);
uint32_t VOD_OpenExternalFile(const char *pszPath, size_t ulMax, int *ps32Fd, std::string *pstrReal);
uint32_t __OpenExFileMMI(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t __JoinGroupMMI(VMP_MSG_OBJ_S *pstObj, VMP_VOD_JOIN_MMI_MSG_S *pstMsg);
uint32_t __VOD_OpenMMIByIntg(VMP_MSG_OBJ_S *pstObj, VMP_VOD_OPEN_MMI_BY_INTG_MSG_S *pstMsg);
uint32_t VOD_ConverTransType(const VMP_U32_S *pstTrans);
uint32_t __VOD_OpenNetByIntg(VMP_MSG_OBJ_S *pstObj, VMP_VOD_OPEN_NET_BY_INTG_MSG_S *pstMsg);
bool EventSearchRight(const VMP_USER_LOG_INFO_S *pstUser, const VMP_RES_CODE_S &stRes, uint32_t *pu32Ret);
uint32_t VOD_QryRecordEventProc(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t __VOD_QryMMIByIntg(VMP_MSG_OBJ_S *pstObj, void *);
void SendNotify(uint32_t u32Login, uint32_t u32Handle, const VMP_RES_CODE_S &stRes, uint32_t u32Code);
uint32_t __ProcVodEndOrAbend(uint32_t u32Task, uint32_t u32Minor);
void __ProcUserOffline(uint32_t u32Login);
uint32_t __ProcBackupEndOrAbend(uint32_t u32Handle, uint32_t u32Minor);
void __VOD_StopAllNetPlayBack();
void VOD_PlayBackEventProc(const BP_EVENT_S *pstEv, void *);
void VOD_MtShowStatus(uint32_t hMod, const BP_MT_PARAMS_S *pstParams);
VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg);
uint32_t __mod_reg(CORE_MOD_S *pstMod);
uint32_t __mod_deinit(CORE_MOD_S *pstMod);
uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName);

/* Creates the response and decodes the request; false when the handler
 * is done (answered or unanswerable). */
template <class T> bool Begin(VMP_MSG_OBJ_S *pstObj, T **ppstMsg)
{
    *ppstMsg = VMP_As<T>(pstObj);
    const uint32_t u32Create = VMP_CreateRspMsg(pstObj, nullptr);
    if (u32Create != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Create, "Failed to call VMP_CreateRspMsg .err is %u", u32Create);
        return false;
    }
    const uint32_t u32Ret = VMP_Decode_Req(pstObj);
    bool bNoUser = false;
    if constexpr (requires { (*ppstMsg)->stUserLog; })
        bNoUser = (*ppstMsg)->stUserLog.Body() == nullptr && CORE_IsFromGateway(Hmod(), pstObj->pstReqMsg);
    if (u32Ret != BP_OK || bNoUser) {
        (void)Answer(pstObj, DecodeFailCode(pstObj->pstReqMsg, u32Ret));
        return false;
    }
    return true;
}

/* ---- The rights column ----
 * The right a request's caller must hold before its handler runs, checked
 * once by the request's row: on the channel of its IE 10, or on every
 * channel it lists. The lock and backup requests log their refusal a
 * second time (LockRight); the console's requests without a user (from
 * the local display) pass. A refusal is answered with the check's code;
 * the handler gets the decoded request. */
enum class VOD_SCOPE_E { CHANNEL, EVERY_CHANNEL };
struct VOD_RIGHT_S {
    uint32_t u32Right;
    VOD_SCOPE_E enScope;
    bool bLockLog;
    bool bUserOptional;
};
inline constexpr VOD_RIGHT_S kPlayRight{USER_AUTH_PLAYBACK, VOD_SCOPE_E::CHANNEL, false, false};
inline constexpr VOD_RIGHT_S kConsolePlayRight{USER_AUTH_PLAYBACK, VOD_SCOPE_E::CHANNEL, false, true};
inline constexpr VOD_RIGHT_S kLockRight{USER_AUTH_PLAYBACK, VOD_SCOPE_E::CHANNEL, true, false};
inline constexpr VOD_RIGHT_S kLockEveryRight{USER_AUTH_PLAYBACK, VOD_SCOPE_E::EVERY_CHANNEL, true, false};
inline constexpr VOD_RIGHT_S kBackupEveryRight{USER_AUTH_BACKUP, VOD_SCOPE_E::EVERY_CHANNEL, true, false};

template <class T, VOD_RIGHT_S Right, uint32_t (*Proc)(VMP_MSG_OBJ_S *, T *)>
uint32_t WithRight(VMP_MSG_OBJ_S *pstObj, void *)
{
    T *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const auto pfnCheck = Right.bLockLog ? LockRight : CheckRight;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    uint32_t u32Ret = BP_OK;
    if (Right.bUserOptional && pstUser == nullptr)
        return Proc(pstObj, pstMsg);
    if constexpr (Right.enScope == VOD_SCOPE_E::CHANNEL)
        u32Ret = pfnCheck(pstUser, pstMsg->stResCode.Body(), Right.u32Right);
    else
        for (uint32_t i = 0; i < pstMsg->stResCode.Count() && u32Ret == BP_OK; i++)
            u32Ret = pfnCheck(pstUser, pstMsg->stResCode.At(i), Right.u32Right);
    if (u32Ret != BP_OK)
        return Answer(pstObj, u32Ret);
    return Proc(pstObj, pstMsg);
}

/* A request on a session of the caller's own (IE 3): the handler runs
 * under the module's lock with the session, which FindOwnCB found (else
 * the request is answered VOD_ERR_NO_CB). */
template <class T, uint32_t (*Proc)(VMP_MSG_OBJ_S *, T *, VOD_CB_S *)>
uint32_t WithOwnSession(VMP_MSG_OBJ_S *pstObj, void *)
{
    T *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    VOD_CB_S *pstCb = FindOwnCB(pstObj, pstMsg->stUserLog.Body(), pstMsg->stHandle.Body()->u32Value);
    if (pstCb == nullptr)
        return Answer(pstObj, VOD_ERR_NO_CB);
    return Proc(pstObj, pstMsg, pstCb);
}

/* The selection of a backup or a lock-file query: the channels, the range,
 * the record-type mask and its relation, and the lock flag. */
template <typename MSG>
void FillLockSel(const MSG &stMsg, DRV_REC_SEL_S *pstSel)
{
    snprintf(pstSel->szGroup, sizeof(pstSel->szGroup), "001");
    pstSel->u32IdCount = std::min(stMsg.stResCode.Count(), VMP_VOD_QRY_CHL_MAX);
    for (uint32_t i = 0; i < pstSel->u32IdCount; i++)
        pstSel->au32ResId[i] = ResIdOf(*stMsg.stResCode.At(i), nullptr);
    pstSel->u32Begin = stMsg.stTimeRange.Body()->u32Begin;
    pstSel->u32End = stMsg.stTimeRange.Body()->u32End;
    pstSel->u32BlockTime = __VOD_GetBlockTime();
    if (stMsg.stRecordType.Body() != nullptr) {
        const uint32_t u32Type = stMsg.stRecordType.Body()->u32Value;
        uint64_t u64Mask = 0;
        (void)VMP_RecTypeToMask(u32Type, &u64Mask, nullptr);
        pstSel->u64Mask = u64Mask;
        pstSel->u32Relation = u32Type == 4 || u32Type == 10 || u32Type == 15 ? 1 : 0;
    }
    pstSel->u32Lock = stMsg.stLockFlag.Body()->u32Value;
}

/* Decodes a backup request and finds the caller's backup (mtx held by the
 * caller); false when answered. */
template <class T>
bool BackupOf(VMP_MSG_OBJ_S *pstObj, T **ppstMsg, std::list<VOD_BACKUP_CB_S>::iterator *pit)
{
    if (!Begin(pstObj, ppstMsg))
        return false;
    *pit = VOD_FindBackupCB(pstObj, (*ppstMsg)->stUserLog.Body(), (*ppstMsg)->stHandle.Body()->u32Value);
    if (*pit != Ctx().lstBackup.end())
        return true;
    (void)Answer(pstObj, VOD_ERR_NO_CB);
    return false;
}

/* Entries first..last of a page in 32-bit arithmetic into a driver
 * block; false when the last wraps below the first. */
template <class T> bool PageSpan(uint32_t u32Size, uint32_t u32No, T *pstBlk)
{
    const uint32_t u32First = u32Size * u32No;
    const uint32_t u32Last = u32First + u32Size - 1;
    pstBlk->u32First = u32First;
    pstBlk->u32Last = u32Last;
    return u32Last >= u32First;
}

} // namespace vod

#endif
