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
#include <arpa/inet.h>
#include <climits>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

namespace {

#define VOD_LOG(level, code, ...) BP_LOG((level), (code), 0x10000u, __VA_ARGS__)

constexpr uint32_t VOD_LOG_WARN = 3;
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
};

struct VOD_MOD_S {
    CORE_MOD_S stMod;
    VOD_CTX_S *pstCtx;
};

VOD_MOD_S *g_pstVod = nullptr;

VOD_CTX_S &Ctx()
{
    return *g_pstVod->pstCtx;
}
uint32_t Hmod()
{
    return g_pstVod->stMod.hModHandle;
}

/* ---- Driver helpers ---- */

uint32_t DrvTask(uint32_t u32Cmd, uint32_t u32Task)
{
    DRV_VOD_TASK_S st{u32Task};
    return DRV_VodCtl(u32Cmd, &st, sizeof(st));
}

/* Auto-delete horizon: nothing older plays or is found. */
uint32_t __VOD_GetBlockTime()
{
    CORE_CFG_AUTO_MAINT_S st{};
    const uint32_t u32Ret = Cfg_Get(CFG_AUTO_MAINTENANCE_CMD, &st);
    if (u32Ret != BP_OK) {
        VOD_LOG(VOD_LOG_WARN, u32Ret, "Failed to GET CFG_AUTO_MAINTENANCE_CMD .err is %u", u32Ret);
        return 0;
    }
    if (st.u8AutoDelete == 0)
        return 0;
    const int64_t s64Hour = SYS_ClockRealTimeSec() / 3600 * 3600;
    const int64_t s64Block = s64Hour - static_cast<int64_t>(st.u8KeepDays) * 86400;
    return s64Block < 0 ? 0 : static_cast<uint32_t>(s64Block);
}

uint32_t ResIdOf(const VMP_RES_CODE_S &stRes, const VMP_U32_S *pstStorType)
{
    uint32_t u32Kind = stRes.u8DevType == 16 ? 0 : 5;
    if (u32Kind == 5 && pstStorType != nullptr && pstStorType->u32Value == 2)
        u32Kind = 7;
    return (u32Kind << 24) | static_cast<uint8_t>(stRes.u8ChlID - 1);
}

/* Defined with the locks: whether the store's file belongs to a channel. */
uint32_t FileOfChannel(const char *pszName, const VMP_RES_CODE_S &stRes, DRV_FILE_INFO_S *pstInfo);

/* A segment named in an open (IE 510) plays only when it is a file of the
 * channel whose right was checked; no name: the range decides. */
uint32_t NamedFileOk(const VMP_RECORD_FILE_S &stFile, const VMP_RES_CODE_S &stRes)
{
    char szName[sizeof(stFile.szFileName) + 1] = {};
    memcpy(szName, stFile.szFileName, sizeof(stFile.szFileName));
    if (szName[0] == '\0')
        return BP_OK;
    auto pstInfo = std::make_unique<DRV_FILE_INFO_S>();
    return FileOfChannel(szName, stRes, pstInfo.get()) == BP_OK ? BP_OK : BP_E_PARAM;
}

/* ---- Callers ---- */

/* Right u32Right on a channel for the caller of IE 2; requests from other
 * modules (login id 0xFFFFFFFF) pass. */
uint32_t CheckRight(const VMP_USER_LOG_INFO_S *pstUser, const VMP_RES_CODE_S *pstRes, uint32_t u32Right)
{
    if (pstUser == nullptr)
        return BP_E_NOAUTH;
    if (pstUser->u32LoginID == VMP_LOGIN_ID_INNER)
        return BP_OK;
    const uint32_t u32Ret = USER_CheckAuth(VMP_UserName(*pstUser).c_str(), pstUser->u32LoginID, pstRes, u32Right);
    if (u32Ret != BP_OK)
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to CheckAuth .err is %u", u32Ret);
    return u32Ret;
}

/* A gateway request without IE 2 is refused as such, whatever else its
 * decoder found missing. */
uint32_t DecodeFailCode(BP_MSG_HEAD_S *pstReq, uint32_t u32Decode)
{
    BP_MSG_IE_S *pstIe = nullptr;
    if (CORE_IsFromGateway(Hmod(), pstReq) && BP_FindMsgIE(pstReq, VMP_IE_USER_LOG, &pstIe) != 0)
        return BP_E_NOAUTH;
    return u32Decode != 0 ? u32Decode : BP_E_PARAM;
}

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
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    pstObj->pstRspMsg = nullptr;
    if (pstRsp == nullptr)
        return CORE_SendNoBobyRspByReqHeader(Hmod(), u32Code, pstObj->pstReqMsg);
    pstRsp->u8Type = u32Code == 0 ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    pstRsp->u16Status = static_cast<uint16_t>(u32Code);
    if (u32Code != 0)
        pstRsp->u32ContentLength = 0;
    const uint32_t u32Ret = BP_SendRespMsg(Hmod(), pstRsp);
    if (u32Ret != BP_OK)
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_SendRespMsg .err is %u", u32Ret);
    BP_FreeMsgData(pstRsp);
    return u32Code;
}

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

/* ---- Sessions ---- */

/* The session of a task number the caller may steer; caller holds mtx. */
VOD_CB_S *VOD_FindCB(uint32_t u32Task)
{
    for (VOD_CB_S &st : Ctx().lstCb)
        if (st.VodHandle == u32Task)
            return &st;
    return nullptr;
}

/* The caller's session: through the gateway only the opener's login. */
VOD_CB_S *FindOwnCB(VMP_MSG_OBJ_S *pstObj, const VMP_USER_LOG_INFO_S *pstUser, uint32_t u32Task)
{
    VOD_CB_S *pstCb = VOD_FindCB(u32Task);
    if (pstCb == nullptr) {
        VOD_LOG(BP_LOG_ERROR, VOD_ERR_NO_CB, "Failed to find VOD CB, the task_no is %u!", u32Task);
        return nullptr;
    }
    if (CORE_IsFromGateway(Hmod(), pstObj->pstReqMsg) &&
        (pstUser == nullptr || pstUser->u32LoginID != pstCb->LoginHandle)) {
        VOD_LOG(BP_LOG_ERROR, VOD_ERR_NO_CB, "Failed to find VOD CB, the task_no is %u!", u32Task);
        return nullptr;
    }
    return pstCb;
}

uint32_t VOD_GetAbilityWeight(uint32_t u32Code, uint32_t n)
{
    switch (u32Code) {
    case 22:
    case 52:
    case 3025:
        return n * 2;
    case 23:
    case 53:
    case 3026:
        return n * 4;
    case 24:
    case 54:
    case 3027:
        return n * 8;
    case 25:
    case 3028:
        return n * 16;
    default:
        return n;
    }
}

uint32_t VOD_CountUseAbility(uint32_t u32Mode, const VOD_CB_S *pstSkip, uint32_t *pu32Sum)
{
    if (pu32Sum == nullptr)
        return BP_E_PARAM;
    uint32_t u32Sum = 0;
    for (const VOD_CB_S &st : Ctx().lstCb) {
        if (st.AbilityFlag == 0 || (u32Mode == 2 && pstSkip != nullptr && st.VodHandle == pstSkip->VodHandle))
            continue;
        u32Sum += VOD_GetAbilityWeight(st.PlayStat == 100 ? st.PreStat : st.PlayStat, st.ChlCount);
    }
    u32Sum += static_cast<uint32_t>(Ctx().lstBackup.size());
    *pu32Sum = u32Sum;
    return BP_OK;
}

uint32_t CheckAbility(uint32_t u32Mode, uint32_t u32Code, const VOD_CB_S *pstCb, uint32_t u32Extra)
{
    uint32_t u32Used = 0;
    const uint32_t u32Ret = VOD_CountUseAbility(u32Mode, pstCb, &u32Used);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to VOD_CountUseAbility, err=%u", u32Ret);
        return u32Ret;
    }
    if (u32Mode == 2 && pstCb != nullptr)
        u32Used += VOD_GetAbilityWeight(u32Code, pstCb->ChlCount + (u32Extra == 1 ? 1 : 0));
    else
        u32Used += 1;
    return DEV_GET_MAX_PLAYBACK_NUM() < u32Used ? BP_E_NOAUTH : BP_OK;
}

/* Stops a session's task and frees it with its bandwidth. Caller holds
 * mtx. */
void ReleaseSession(std::list<VOD_CB_S>::iterator it, bool bStop, bool bBandwidth)
{
    if (bStop) {
        const uint32_t u32Ret = DrvTask(DRV_VOD_STOP, it->VodHandle);
        if (u32Ret != BP_OK)
            VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to stop VOD .err is %u", u32Ret);
    }
    if (bBandwidth)
        for (const VOD_CHL_S &stChl : it->lstChl)
            NETWORKBW_StopPlayBackOutputBw(it->LoginHandle, stChl.VodChlHdle);
    Ctx().lstCb.erase(it);
}

std::list<VOD_CB_S>::iterator IterOf(const VOD_CB_S *pstCb)
{
    for (auto it = Ctx().lstCb.begin(); it != Ctx().lstCb.end(); ++it)
        if (&*it == pstCb)
            return it;
    return Ctx().lstCb.end();
}

/* ---- Play control ---- */

uint32_t VOD_AdaptHighDownAbty(uint32_t u32Remain, uint32_t *pu32Code)
{
    if (u32Remain >= 4 && u32Remain <= 7)
        *pu32Code = 53;
    else if (u32Remain == 2 || u32Remain == 3)
        *pu32Code = 52;
    else if (u32Remain == 1)
        *pu32Code = 51;
    else
        return BP_E_PARAM;
    return BP_OK;
}

/* Ability check of a play command; the code may be lowered to fit. */
uint32_t AdmitPlay(const VOD_CB_S &stCb, uint32_t *pu32Code)
{
    if (*pu32Code == 2016 && CheckAbility(2, 3025, &stCb, 0) == BP_OK)
        *pu32Code = 3025;
    else if (*pu32Code == 2017 && stCb.SessionKind != VOD_KIND_LOCAL && CheckAbility(2, 3026, &stCb, 0) == BP_OK)
        *pu32Code = 3026;
    uint32_t u32Ret = CheckAbility(2, *pu32Code, &stCb, 0);
    if (u32Ret == BP_OK)
        return BP_OK;
    if (*pu32Code != 54) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "VOD over Ability, err=%u", u32Ret);
        return VOD_ERR_OVER_ABILITY;
    }
    uint32_t u32Used = 0;
    if ((u32Ret = VOD_CountUseAbility(2, &stCb, &u32Used)) != BP_OK)
        return u32Ret;
    const uint32_t u32Max = DEV_GET_MAX_PLAYBACK_NUM();
    const uint32_t u32Remain = u32Max > u32Used ? u32Max - u32Used : 0;
    uint32_t u32Code = 0;
    if ((u32Ret = VOD_AdaptHighDownAbty(u32Remain, &u32Code)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Vod ability is used[%u], reamin[%u], can't high download.", u32Used, u32Remain);
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to __VOD_AdaptAbility, err=%u", u32Ret);
        return VOD_ERR_OVER_ABILITY;
    }
    VOD_LOG(BP_LOG_NOTICE, 0, "Remain ability is [%u], High download Speed Drop to [%u]", u32Remain, u32Code);
    *pu32Code = u32Code;
    return BP_OK;
}

uint32_t __Play(VMP_VOD_PLAY_MSG_S *pstMsg, VOD_CB_S *pstCb)
{
    uint32_t u32Code = pstMsg->stPlayCtrl.Body()->u32PlayCmd;
    int32_t s32Drv = 0;
    uint32_t u32Ret;
    if (u32Code == 100) {
        u32Ret = DrvTask(DRV_VOD_PAUSE, pstCb->VodHandle);
    } else {
        if (pstCb->AbilityFlag == 1 && (u32Ret = AdmitPlay(*pstCb, &u32Code)) != BP_OK)
            return u32Ret;
        const VMP_PLAY_CMD_INFO_S *pstInfo = VMP_VodPlayCmdInfo(u32Code);
        if (pstInfo == nullptr)
            return BP_E_PARAM;
        s32Drv = u32Code == 101 ? pstCb->PreDrvStat : pstInfo->s32Speed;
        DRV_VOD_PLAY_S stPlay{};
        stPlay.u32Task = pstCb->VodHandle;
        const uint32_t u32Start = pstMsg->stPlayCtrl.Body()->u32Time;
        stPlay.u32Start = u32Start == 0xFFFFFFFFu ? 0 : u32Start;
        stPlay.u32End = pstMsg->stPlayEnd.Body() != nullptr ? pstMsg->stPlayEnd.Body()->u32Value : 0;
        stPlay.s32Speed = s32Drv;
        stPlay.u32Extra = pstMsg->stPlayRef.Body() != nullptr ? pstMsg->stPlayRef.Body()->u32Value : 0;
        u32Ret = DRV_VodCtl(DRV_VOD_PLAY, &stPlay, sizeof(stPlay));
    }
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to play VOD. err is %u.", u32Ret);
        return VOD_ERR_DRV_CTRL;
    }
    if (u32Code != 104) {
        pstCb->PlayStat = u32Code;
        pstCb->DrvStat = s32Drv;
    }
    if (u32Code < 100 || u32Code > 104) {
        pstCb->PreStat = pstCb->PlayStat;
        pstCb->PreDrvStat = pstCb->DrvStat;
    }
    pstCb->OperaType = 2;
    VOD_LOG(BP_LOG_DETAIL, 0, "Succeed ,the u32VodId is %u", pstCb->VodHandle);
    return BP_OK;
}

uint32_t VOD_PlayProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_PLAY_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    VOD_CB_S *pstCb = FindOwnCB(pstObj, pstMsg->stUserLog.Body(), pstMsg->stHandle.Body()->u32Value);
    if (pstCb == nullptr)
        return Answer(pstObj, VOD_ERR_NO_CB);
    const uint32_t u32Ret = __Play(pstMsg, pstCb);
    if (u32Ret != BP_OK)
        return Answer(pstObj, u32Ret);
    pstMsg->stRspHandle.u32Present = 1;
    const uint32_t u32Enc = VMP_Encode_Rsp(pstObj);
    if (u32Enc != BP_OK) {
        ReleaseSession(IterOf(pstCb), true, true);
        return Answer(pstObj, u32Enc);
    }
    pstMsg->stRspHandle.Body()->u32Value = pstCb->VodHandle;
    return Answer(pstObj, BP_OK);
}

uint32_t VOD_CloseProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_CLOSE_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    VOD_CB_S *pstCb = FindOwnCB(pstObj, pstMsg->stUserLog.Body(), pstMsg->stHandle.Body()->u32Value);
    if (pstCb == nullptr)
        return Answer(pstObj, VOD_ERR_NO_CB);
    const uint32_t u32Ret = DrvTask(DRV_VOD_STOP, pstCb->VodHandle);
    if (u32Ret != BP_OK)
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to stop VOD. err is %u.", u32Ret);
    const uint32_t u32Closer = pstMsg->stUserLog.Body() != nullptr ? pstMsg->stUserLog.Body()->u32LoginID : 0;
    if (u32Closer != pstCb->LoginHandle)
        VOD_LOG(BP_LOG_ERROR, 0, "VOD abnormity stop!!! Open UserID is %u, Close UserID is %u.", pstCb->LoginHandle,
                u32Closer);
    ReleaseSession(IterOf(pstCb), false, true);
    return Answer(pstObj, BP_OK);
}

uint32_t VOD_GetPlayStatusProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_GET_PLAYSTATUS_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    const uint32_t u32Task = pstMsg->stHandle.Body()->u32Value;
    VOD_CB_S *pstCb = FindOwnCB(pstObj, pstMsg->stUserLog.Body(), u32Task);
    if (pstCb == nullptr)
        return Answer(pstObj, VOD_ERR_NO_CB);
    DRV_VOD_POS_S stPos{pstCb->VodHandle, 0};
    uint32_t u32Ret = DRV_VodCtl(DRV_VOD_GET_POS, &stPos, sizeof(stPos));
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to get VOD play time .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK)
        return Answer(pstObj, u32Ret);
    pstMsg->stRspHandle.Body()->u32Value = u32Task;
    *pstMsg->stRspPlayCtrl.Body() = VMP_PLAY_CTRL_S{stPos.u32Pos, pstCb->PlayStat};
    return Answer(pstObj, BP_OK);
}

uint32_t VOD_GetAbilityProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_GET_PLAYBACK_ABILITY_INNER_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    uint32_t u32Used = 0;
    uint32_t u32Ret = VOD_CountUseAbility(3, nullptr, &u32Used);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to count the ability of vod.");
        return Answer(pstObj, u32Ret);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode rsp");
        return Answer(pstObj, u32Ret);
    }
    const uint32_t u32Max = DEV_GET_MAX_PLAYBACK_NUM();
    pstMsg->stAbility.Body()->u32FreeNum = u32Max > u32Used ? u32Max - u32Used : 0;
    return Answer(pstObj, BP_OK);
}

/* ---- Opening ---- */

uint32_t __VOD_Conver2DrvTransMode(uint32_t u32Trans)
{
    if (u32Trans <= 2)
        return u32Trans;
    VOD_LOG(VOD_LOG_WARN, 0, "Warning: Default transtype(%u).", u32Trans);
    return 0;
}

/* The client's address with its port in network order at offset 310, and
 * the recorder side's family. */
void FillClient(const VMP_MEDIA_ADDR_S &stClient, DRV_VOD_SETUP_S *pstBlk)
{
    pstBlk->stClient = stClient.stAddr;
    const uint16_t u16Port = htons(stClient.u16Port);
    memcpy(pstBlk->stClient.au8Reserved, &u16Port, 2);
    pstBlk->stLocal.u16Family = stClient.stAddr.u16Family;
}

uint32_t VOD_OpenProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_OPEN_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    uint32_t u32Ret = CheckRight(pstUser, &stRes, USER_AUTH_PLAYBACK);
    if (u32Ret != BP_OK)
        return Answer(pstObj, u32Ret);
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    if (CheckAbility(1, VOD_PLAY_INIT, nullptr, 0) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, VOD_ERR_OVER_ABILITY, "VOD over Ability");
        return Answer(pstObj, VOD_ERR_OVER_ABILITY);
    }
    auto Opt = [](const VMP_IE_OPT<VMP_U32_S> &st, uint32_t u32Def) {
        return st.Body() != nullptr ? st.Body()->u32Value : u32Def;
    };
    const uint32_t T = Opt(pstMsg->stTransport, 1), E = Opt(pstMsg->stEncType, 3), P = Opt(pstMsg->stStreamPrefix, 2);
    const uint32_t L = Opt(pstMsg->stLinkMode, 0), N = E == 2 ? 0 : 2;
    const VMP_RECORD_FILE_S &stFile = *pstMsg->stRecordFile.Body();
    const VMP_MEDIA_ADDR_S &stClient = *pstMsg->stClientAddr.Body();
    if ((u32Ret = NamedFileOk(stFile, stRes)) != BP_OK)
        return Answer(pstObj, u32Ret);

    DRV_VOD_SETUP_S stBlk{};
    stBlk.u32ResId = ResIdOf(stRes, pstMsg->stStorType.Body());
    stBlk.u32Begin = stFile.u32BeginTime;
    stBlk.u32End = stFile.u32EndTime;
    stBlk.u32Net = 1;
    memcpy(stBlk.szName, stFile.szFileName, strnlen(stFile.szFileName, sizeof(stFile.szFileName)));
    stBlk.u64SessionSeq = MD_GetStreamSeqNo();
    uint32_t u32Mode = 0;
    CORE_Conver2DrvStreamMode(E, P, &u32Mode);
    stBlk.u32StreamMode = u32Mode;
    stBlk.u32Trans = __VOD_Conver2DrvTransMode(T);
    FillClient(stClient, &stBlk);
    CORE_Conver2DrvLinkMode(L, &u32Mode);
    stBlk.u32LinkMode = u32Mode;
    CORE_Conver2DrvNatMode(N, &u32Mode);
    stBlk.u32NatMode = u32Mode;
    stBlk.s32RtspFd = -1;
    const bool bSsrc = pstMsg->stSsrc.Body() != nullptr && (P == 1 || P == 2 || P == 4);
    stBlk.s32Ssrc = bSsrc ? static_cast<int32_t>(pstMsg->stSsrc.Body()->u32Value) : -1;
    stBlk.s32Ssrc2 = bSsrc ? 0 : -1;
    stBlk.u32ClientType = Opt(pstMsg->stProtocol, 0) == 3 ? 1 : 0;
    stBlk.u32BlockTime = __VOD_GetBlockTime();

    CFG_PORT_S stPort{};
    if ((u32Ret = Cfg_Get(CFG_PORT_CMD, &stPort)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Fail to get port map cmd cfg,err is %u", u32Ret);
        return Answer(pstObj, BP_E_GENERAL);
    }
    const bool bNoPort = T == 0 || (T == 1 && (L == 1 || L == 2));
    const uint16_t u16RecPort = htons(bNoPort ? 0 : stPort.u16MediaPort);
    memcpy(stBlk.stLocal.au8Reserved, &u16RecPort, 2);

    if ((u32Ret = DRV_VodCtl(DRV_VOD_SETUP, &stBlk, sizeof(stBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_VodCtl .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    const uint32_t u32Login = pstUser != nullptr ? pstUser->u32LoginID : 0;
    uint32_t u32Admitted = 0;
    u32Ret = NETWORKBW_StartPlayBackOutputBw(u32Login, stBlk.u32Task, &u32Admitted);
    if (u32Ret != BP_OK || u32Admitted == 0) {
        if (u32Ret != BP_OK)
            VOD_LOG(VOD_LOG_WARN, u32Ret, "Failed to start playback output bw count. err is %u.", u32Ret);
        else
            VOD_LOG(BP_LOG_ERROR, VOD_ERR_NET_BW, "Failed to start playback. err is %u.", VOD_ERR_NET_BW);
        (void)DrvTask(DRV_VOD_STOP, stBlk.u32Task);
        NETWORKBW_StopPlayBackOutputBw(u32Login, stBlk.u32Task);
        return Answer(pstObj, u32Ret != BP_OK ? u32Ret : VOD_ERR_NET_BW);
    }
    DRV_REC_SIZE_S stSize{};
    const bool bDownload = Opt(pstMsg->stDownload, 0) == 1;
    if (bDownload) {
        stSize.u32ResId = stBlk.u32ResId;
        stSize.u32Begin = stFile.u32BeginTime;
        stSize.u32End = stFile.u32EndTime;
        if ((u32Ret = DRV_DiskCtl(DRV_DISK_OPEN_CHECK, &stSize, sizeof(stSize))) != BP_OK) {
            VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to get file Size. err is %u", u32Ret);
            (void)DrvTask(DRV_VOD_STOP, stBlk.u32Task);
            NETWORKBW_StopPlayBackOutputBw(u32Login, stBlk.u32Task);
            return Answer(pstObj, VOD_ERR_DRV_CTRL);
        }
    }
    VOD_CB_S stCb;
    stCb.LoginHandle = u32Login;
    stCb.VodHandle = stBlk.u32Task;
    stCb.BeginTime = stFile.u32BeginTime;
    stCb.EndTime = stFile.u32EndTime;
    stCb.SessionKind = bNoPort ? VOD_KIND_NO_PORT : VOD_KIND_MEDIA_PORT;
    stCb.AbilityFlag = 1;
    stCb.OperaType = 1;
    stCb.ChlCount = 1;
    stCb.lstChl.push_back(VOD_CHL_S{stBlk.u32Task, stRes});
    pstMsg->stRspFileSize.u32Present = bDownload ? 1 : 0;
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Rsp fail. err is %u", u32Ret);
        (void)DrvTask(DRV_VOD_STOP, stBlk.u32Task);
        NETWORKBW_StopPlayBackOutputBw(u32Login, stBlk.u32Task);
        return Answer(pstObj, u32Ret);
    }
    Ctx().lstCb.push_front(std::move(stCb));
    pstMsg->stRspHandle.Body()->u32Value = stBlk.u32Task;
    VMP_MEDIA_ADDR_S *pstAddr = pstMsg->stRspMediaAddr.Body();
    pstAddr->u8Kind = 4;
    pstAddr->u8Reserved = 0;
    uint16_t u16Local = 0;
    memcpy(&u16Local, stBlk.stLocal.au8Reserved, 2);
    pstAddr->u16Port = N == 2 ? stPort.u16HttpPort : ntohs(u16Local);
    pstAddr->stAddr = stBlk.stLocal;
    memcpy(pstMsg->stRspSession.Body(), stBlk.au8Token, 16);
    if (bDownload)
        pstMsg->stRspFileSize.Body()->u64Size = stSize.u64Size;
    OptLog(457, &stRes, pstUser);
    return Answer(pstObj, BP_OK);
}

uint32_t VOD_DescribeProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_DESCRIBE_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    auto pu8Pps = std::make_unique<uint8_t[]>(DRV_VOD_PARAM_MAX);
    auto pu8Sps = std::make_unique<uint8_t[]>(DRV_VOD_PARAM_MAX);
    DRV_VOD_DESCRIBE_S stBlk{};
    stBlk.u32ResId = ResIdOf(*pstMsg->stResCode.Body(), nullptr);
    if (pstMsg->stHaHost.Body() != nullptr)
        stBlk.u32ResId |= (pstMsg->stHaHost.Body()->u32HostId & 0xFF) << 16;
    stBlk.u32Mode = 0x44;
    stBlk.u32Begin = pstMsg->stTimeRange.Body()->u32Begin;
    stBlk.u32End = pstMsg->stTimeRange.Body()->u32End;
    stBlk.pu8Pps = pu8Pps.get();
    stBlk.pu8Sps = pu8Sps.get();
    uint32_t u32Ret = DRV_VodCtl(DRV_VOD_DESCRIBE, &stBlk, sizeof(stBlk));
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "DRV_VodCtl fail. err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Rsp fail. err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    VMP_MEDIA_DESC_S &stDesc = *pstMsg->stRspMediaDesc.Body();
    stDesc = VMP_MEDIA_DESC_S{};
    stDesc.u32ParamALen = std::min(stBlk.u32PpsLen, DRV_VOD_PARAM_MAX);
    stDesc.u32ParamBLen = std::min(stBlk.u32SpsLen, DRV_VOD_PARAM_MAX);
    memcpy(stDesc.au8ParamA, pu8Pps.get(), stDesc.u32ParamALen);
    memcpy(stDesc.au8ParamB, pu8Sps.get(), stDesc.u32ParamBLen);
    stDesc.u8VideoPt = stBlk.u8VideoPt;
    stDesc.u8AudioPt = stBlk.u8AudioPt;
    stDesc.u8FrameRate = stBlk.u8FrameRate;
    stDesc.u8PacketMode = stBlk.u8PackMode;
    stDesc.u32VideoEncode = stBlk.u32VideoEnc;
    stDesc.u32VideoClock = stBlk.u32VideoClock;
    stDesc.u32AudioEncode = stBlk.u32AudioEnc;
    stDesc.u32AudioClock = stBlk.u32AudioClock;
    return Answer(pstObj, BP_OK);
}

/* ---- Groups ---- */

uint32_t __GroupOpen(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_GROUP_OPEN_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    if (CheckAbility(1, VOD_PLAY_INIT, nullptr, 0) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, VOD_ERR_OVER_ABILITY, "VOD over Ability");
        return Answer(pstObj, VOD_ERR_OVER_ABILITY);
    }
    DRV_VOD_TASK_S stTask{};
    uint32_t u32Ret = DRV_VodCtl(DRV_VOD_GROUP_CREATE, &stTask, sizeof(stTask));
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to Create Group Vod .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        (void)DrvTask(DRV_VOD_STOP, stTask.u32Task);
        return Answer(pstObj, u32Ret);
    }
    VOD_CB_S stCb;
    stCb.LoginHandle = pstMsg->stUserLog.Body() != nullptr ? pstMsg->stUserLog.Body()->u32LoginID : 0;
    stCb.VodHandle = stTask.u32Task;
    stCb.AbilityFlag = 1;
    stCb.OperaType = 1;
    Ctx().lstCb.push_front(std::move(stCb));
    pstMsg->stRspHandle.Body()->u32Value = stTask.u32Task;
    VOD_LOG(BP_LOG_DETAIL, 0, "Succeed ,the u32VodId is %u", stTask.u32Task);
    OptLog(457, nullptr, pstMsg->stUserLog.Body());
    return Answer(pstObj, BP_OK);
}

uint32_t __GroupRestore(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_GROUP_RESTORE_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    VOD_CB_S *pstCb = FindOwnCB(pstObj, pstMsg->stUserLog.Body(), pstMsg->stHandle.Body()->u32Value);
    if (pstCb == nullptr)
        return Answer(pstObj, VOD_ERR_NO_CB);
    const uint32_t u32Ret = DrvTask(DRV_VOD_GROUP_RESTORE, pstCb->VodHandle);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to Resume Group VOD .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    pstCb->PlayStat = pstCb->PreStat = VOD_PLAY_INIT;
    pstCb->DrvStat = pstCb->PreDrvStat = VOD_DRV_INIT;
    pstCb->OperaType = 1;
    return Answer(pstObj, BP_OK);
}

uint32_t __JoinGroup(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_JOIN_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    uint32_t u32Ret = CheckRight(pstUser, &stRes, USER_AUTH_PLAYBACK);
    if (u32Ret != BP_OK)
        return Answer(pstObj, u32Ret);
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    VOD_CB_S *pstCb = FindOwnCB(pstObj, pstUser, pstMsg->stHandle.Body()->u32Value);
    if (pstCb == nullptr)
        return Answer(pstObj, VOD_ERR_NO_CB);
    u32Ret = pstCb->OperaType == 2 ? CheckAbility(2, pstCb->PreStat, pstCb, 1)
                                   : CheckAbility(pstCb->OperaType, VOD_PLAY_INIT, pstCb, 0);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, VOD_ERR_OVER_ABILITY, "VOD over Ability");
        return Answer(pstObj, VOD_ERR_OVER_ABILITY);
    }
    CFG_PORT_S stPort{};
    if ((u32Ret = Cfg_Get(CFG_PORT_CMD, &stPort)) != BP_OK)
        return Answer(pstObj, BP_E_GENERAL);
    DRV_VOD_JOIN_S stBlk{};
    stBlk.u32Group = pstCb->VodHandle;
    DRV_VOD_SETUP_S &stS = stBlk.stSetup;
    stS.u32ResId = ResIdOf(stRes, pstMsg->stStorType.Body());
    stS.u32Net = 1;
    stS.u64SessionSeq = MD_GetStreamSeqNo();
    uint32_t u32Mode = 0;
    CORE_Conver2DrvStreamMode(pstMsg->stEncType.Body() != nullptr ? pstMsg->stEncType.Body()->u32Value : 3, 2, &u32Mode);
    stS.u32StreamMode = u32Mode;
    stS.u32Trans = DRV_VOD_TRANS_MEDIA_PORT;
    const VMP_MEDIA_ADDR_S &stClient = *pstMsg->stClientAddr.Body();
    FillClient(stClient, &stS);
    const uint16_t u16RecPort = htons(stPort.u16MediaPort);
    memcpy(stS.stLocal.au8Reserved, &u16RecPort, 2);
    CORE_Conver2DrvLinkMode(0, &u32Mode);
    stS.u32LinkMode = u32Mode;
    CORE_Conver2DrvNatMode(2, &u32Mode);
    stS.u32NatMode = u32Mode;
    stS.s32RtspFd = -1;
    stS.s32Ssrc = stS.s32Ssrc2 = -1;
    stS.u32BlockTime = __VOD_GetBlockTime();
    if ((u32Ret = DRV_VodCtl(DRV_VOD_JOIN, &stBlk, sizeof(stBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_VodCtl .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    const uint32_t u32Chl = stS.u32Task;
    uint32_t u32Admitted = 0;
    u32Ret = NETWORKBW_StartPlayBackOutputBw(pstCb->LoginHandle, u32Chl, &u32Admitted);
    if (u32Ret == BP_OK && u32Admitted != 0)
        u32Ret = VMP_Encode_Rsp(pstObj);
    else if (u32Ret == BP_OK)
        u32Ret = VOD_ERR_NET_BW;
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to start playback. err is %u.", u32Ret);
        (void)DrvTask(DRV_VOD_LEAVE, u32Chl);
        NETWORKBW_StopPlayBackOutputBw(pstCb->LoginHandle, u32Chl);
        return Answer(pstObj, u32Ret);
    }
    pstCb->lstChl.push_front(VOD_CHL_S{u32Chl, stRes});
    pstCb->ChlCount++;
    pstCb->SessionKind = VOD_KIND_MEDIA_PORT;
    VMP_MEDIA_ADDR_S *pstAddr = pstMsg->stRspMediaAddr.Body();
    *pstAddr = VMP_MEDIA_ADDR_S{4, 0, stPort.u16HttpPort, stS.stLocal};
    memcpy(pstMsg->stRspSession.Body(), stS.au8Token, 16);
    return Answer(pstObj, BP_OK);
}

uint32_t __LeaveGroup(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_LEAVE_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    VOD_CB_S *pstCb = FindOwnCB(pstObj, pstMsg->stUserLog.Body(), pstMsg->stHandle.Body()->u32Value);
    if (pstCb == nullptr)
        return Answer(pstObj, VOD_ERR_NO_CB);
    const uint8_t u8Chl = pstMsg->stResCode.Body()->u8ChlID;
    auto it = std::find_if(pstCb->lstChl.begin(), pstCb->lstChl.end(),
                           [&](const VOD_CHL_S &c) { return c.stResCode.u8ChlID == u8Chl; });
    if (it == pstCb->lstChl.end()) {
        VOD_LOG(BP_LOG_ERROR, BP_E_NULL, "Failed to find AUX VodChan(%u)!", u8Chl);
        return Answer(pstObj, BP_E_NULL);
    }
    const uint32_t u32Ret = DrvTask(DRV_VOD_LEAVE, it->VodChlHdle);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to leave VOD .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    NETWORKBW_StopPlayBackOutputBw(pstCb->LoginHandle, it->VodChlHdle);
    pstCb->lstChl.erase(it);
    if (pstCb->ChlCount != 0)
        pstCb->ChlCount--;
    return Answer(pstObj, BP_OK);
}

/* ---- RTSP setup ---- */

/* The first track creates the session; a further track (IE 3) joins the
 * task the first one made. */
uint32_t __VOD_Setup(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_SETUP_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    VOD_CB_S *pstCb = nullptr;
    if (pstMsg->stHandle.Body() != nullptr) {
        pstCb = VOD_FindCB(pstMsg->stHandle.Body()->u32Value);
        if (pstCb == nullptr) {
            VOD_LOG(BP_LOG_ERROR, VOD_ERR_NO_CB, "Failed to find VOD CB, the task_no is %u!",
                    pstMsg->stHandle.Body()->u32Value);
            return Answer(pstObj, VOD_ERR_NO_CB);
        }
    } else {
        OptLog(457, &stRes, pstUser);
        if (CheckAbility(1, VOD_PLAY_INIT, nullptr, 0) != BP_OK) {
            VOD_LOG(BP_LOG_ERROR, VOD_ERR_OVER_ABILITY, "VOD over Ability");
            return Answer(pstObj, VOD_ERR_OVER_ABILITY);
        }
    }
    CFG_PORT_S stPort{};
    uint32_t u32Ret = Cfg_Get(CFG_PORT_CMD, &stPort);
    if (u32Ret != BP_OK)
        return Answer(pstObj, BP_E_GENERAL);
    const VMP_RECORD_FILE_S &stFile = *pstMsg->stRecordFile.Body();
    if (pstCb == nullptr && (u32Ret = NamedFileOk(stFile, stRes)) != BP_OK)
        return Answer(pstObj, u32Ret);
    DRV_VOD_SETUP_S stBlk{};
    stBlk.u32Net = 1;
    const uint32_t u32Trans = pstMsg->stTransport.Body()->u32Value;
    stBlk.u32Trans = __VOD_Conver2DrvTransMode(u32Trans);
    stBlk.u32NatMode = 2;
    FillClient(*pstMsg->stClientAddr.Body(), &stBlk);
    stBlk.u32LinkMode = 1;
    stBlk.u32StreamMode = stBlk.u32Trans != 0 ? 0xC4 : 0x44;
    stBlk.u32Flags = pstMsg->stVodType.Body()->u32Value == 2 ? 0x10 : 0x20;
    stBlk.s32RtspFd = static_cast<int32_t>(pstMsg->stFd.Body()->u32Value);
    stBlk.s32Ssrc = stBlk.s32Ssrc2 = -1;
    const uint16_t u16RecPort = htons(u32Trans == 0 ? 0 : stPort.u16MediaPort);
    memcpy(stBlk.stLocal.au8Reserved, &u16RecPort, 2);
    stBlk.u32BlockTime = __VOD_GetBlockTime();
    if (pstMsg->stTypeMask.Body() != nullptr)
        stBlk.u64RecType = pstMsg->stTypeMask.Body()->u64Mask;
    if (pstMsg->stTypeRelation.Body() != nullptr)
        stBlk.u32Relation = pstMsg->stTypeRelation.Body()->u32Value == 1 ? 1 : 0;
    if (pstCb != nullptr) {
        stBlk.u32Begin = pstCb->BeginTime;
        stBlk.u32End = pstCb->EndTime;
        stBlk.u64SessionSeq = pstCb->SessionSeq;
        stBlk.u32Task = pstCb->VodHandle;
    } else {
        stBlk.u32ResId = ResIdOf(stRes, nullptr);
        if (pstMsg->stHaHost.Body() != nullptr)
            stBlk.u32ResId |= (pstMsg->stHaHost.Body()->u32HostId & 0xFF) << 16;
        stBlk.u32Begin = stFile.u32BeginTime;
        stBlk.u32End = stFile.u32EndTime;
        stBlk.u64SessionSeq = MD_GetStreamSeqNo();
    }
    if ((u32Ret = DRV_VodCtl(DRV_VOD_SETUP, &stBlk, sizeof(stBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_VodCtl .err is %u", u32Ret);
        VOD_LOG(BP_LOG_ERROR, VOD_ERR_DRV_CTRL, "Failed to  __VOD_Setup. Err[%u]", VOD_ERR_DRV_CTRL);
        if (pstCb != nullptr)
            ReleaseSession(IterOf(pstCb), true, true);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    const uint32_t u32Login = pstUser != nullptr ? pstUser->u32LoginID : 0;
    if (pstCb == nullptr) {
        uint32_t u32Admitted = 0;
        u32Ret = NETWORKBW_StartPlayBackOutputBw(u32Login, stBlk.u32Task, &u32Admitted);
        if (u32Ret != BP_OK || u32Admitted == 0) {
            (void)DrvTask(DRV_VOD_STOP, stBlk.u32Task);
            NETWORKBW_StopPlayBackOutputBw(u32Login, stBlk.u32Task);
            return Answer(pstObj, u32Ret != BP_OK ? u32Ret : VOD_ERR_NET_BW);
        }
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to __VOD_EncodeSetupOkMsg!");
        if (pstCb != nullptr) {
            ReleaseSession(IterOf(pstCb), true, true);
        } else {
            (void)DrvTask(DRV_VOD_STOP, stBlk.u32Task);
            NETWORKBW_StopPlayBackOutputBw(u32Login, stBlk.u32Task);
        }
        return Answer(pstObj, u32Ret);
    }
    if (pstCb == nullptr) {
        VOD_CB_S stCb;
        stCb.LoginHandle = u32Login;
        stCb.VodHandle = stBlk.u32Task;
        stCb.BeginTime = stFile.u32BeginTime;
        stCb.EndTime = stFile.u32EndTime;
        stCb.SessionKind = VOD_KIND_RTSP;
        stCb.SessionSeq = stBlk.u64SessionSeq;
        stCb.AbilityFlag = 1;
        stCb.OperaType = 1;
        stCb.ChlCount = 1;
        stCb.lstChl.push_back(VOD_CHL_S{stBlk.u32Task, stRes});
        Ctx().lstCb.push_front(std::move(stCb));
    }
    pstMsg->stRspHandle.Body()->u32Value = stBlk.u32Task;
    uint16_t u16Local = 0;
    memcpy(&u16Local, stBlk.stLocal.au8Reserved, 2);
    *pstMsg->stRspMediaAddr.Body() = VMP_MEDIA_ADDR_S{4, 0, ntohs(u16Local), stBlk.stLocal};
    memcpy(pstMsg->stRspSession.Body(), stBlk.au8Token, 16);
    return Answer(pstObj, BP_OK);
}

/* ---- Search ---- */

/* A flush the store answered is done: BP_OK once what the stream held is
 * in its file and in the index, BP_E_NOTFOUND when no stream of the channel
 * is open (nothing to flush). */
bool FlushDone(uint32_t u32Ret)
{
    return u32Ret == BP_OK || u32Ret == BP_E_NOTFOUND;
}

/* Pushes a channel's buffered recording to disk so the query sees it.
 * True when the store confirmed every flush done (or had no open stream to
 * flush); false when one is still on its way and the caller must give the
 * disk its time. */
bool FlushChannel(const VMP_RES_CODE_S &stRes, uint32_t u32ResId)
{
    CFG_STOR_PARAM_S stStor{};
    stStor.stResCode = stRes;
    const uint32_t u32Cfg = Cfg_Get(CFG_STOR_PARAM_CMD, &stStor);
    if (u32Cfg == CFG_E_NOREC) {
        /* A channel whose storage was never set records as the store
         * module's defaults say: disk group 1, no redundant copy. */
        stStor = CFG_STOR_PARAM_S{};
        stStor.stResCode = stRes;
        stStor.u8DiskGroup = 1;
    } else if (u32Cfg != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to get stor param.");
        return false;
    }
    SR_FLUSH_S st{};
    st.au8Chan[0] = static_cast<uint8_t>(u32ResId >> 24);
    st.au8Chan[1] = static_cast<uint8_t>(u32ResId >> 16);
    st.au8Chan[3] = static_cast<uint8_t>(u32ResId);
    snprintf(st.szGroup, sizeof(st.szGroup), "%03u", stStor.u8DiskGroup);
    st.u8HostId = CORE_GetHostId();
    uint32_t u32Ret = DRV_SRCtl(DRV_SR_FLUSH_RES, &st, sizeof(st));
    bool bDone = FlushDone(u32Ret);
    if (u32Ret != BP_OK)
        VOD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to call DRV_SRCtl:DRV_SR_FLUSH_RES normal.");
    if (stStor.u8IsRedundancyStorage == 1) {
        SR_FLUSH_S stR = st;
        memset(stR.szGroup, 0, sizeof(stR.szGroup));
        stR.u32Redun = 1;
        u32Ret = DRV_SRCtl(DRV_SR_FLUSH_RES, &stR, sizeof(stR));
        bDone = FlushDone(u32Ret) && bDone;
        if (u32Ret != BP_OK)
            VOD_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to call DRV_SRCtl:DRV_SR_FLUSH_RES redun.");
    }
    if ((u32ResId >> 24) == 5) {
        SR_FLUSH_S stA = st;
        stA.au8Chan[0] = DRV_SR_TYPE_ANR;
        stA.au8Chan[1] = 0;
        u32Ret = DRV_SRCtl(DRV_SR_FLUSH_RES, &stA, sizeof(stA));
        bDone = FlushDone(u32Ret) && bDone;
        if (u32Ret != BP_OK)
            VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call DRV_SRCtl:DRV_SR_FLUSH_RES .err is %u", u32Ret);
    }
    return bDone;
}

uint32_t __MonthQryFromDrv(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_QRY_MONTH_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    CORE_CFG_AUTO_MAINT_S stMaint{};
    uint32_t u32Ret = Cfg_Get(CFG_AUTO_MAINTENANCE_CMD, &stMaint);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to GET CFG_AUTO_MAINTENANCE_CMD .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    auto pstBlk = std::make_unique<DRV_REC_DAY_S>();
    memset(pstBlk.get(), 0, sizeof(*pstBlk));
    snprintf(pstBlk->szGroup, sizeof(pstBlk->szGroup), "001");
    pstBlk->u32IdCount = std::min(pstMsg->stResCode.Count(), VMP_VOD_QRY_CHL_MAX);
    for (uint32_t i = 0; i < pstBlk->u32IdCount; i++) {
        const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.At(i);
        if ((u32Ret = CheckRight(pstMsg->stUserLog.Body(), &stRes, USER_AUTH_PLAYBACK)) != BP_OK) {
            VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call USER_CheckAuth .err is %u", u32Ret);
            return Answer(pstObj, u32Ret);
        }
        pstBlk->au32ResId[i] = ResIdOf(stRes, pstMsg->stStorType.Body());
    }
    if (pstMsg->stTimeRange.Count() == 0) {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid param TimeRange:%u", 0u);
        return Answer(pstObj, BP_E_PARAM);
    }
    pstBlk->u32RangeCount = std::min(pstMsg->stTimeRange.Count(), VMP_VOD_QRY_DAY_MAX);
    for (uint32_t i = 0; i < pstBlk->u32RangeCount; i++) {
        pstBlk->au32Range[i][0] = pstMsg->stTimeRange.At(i)->u32Begin;
        pstBlk->au32Range[i][1] = pstMsg->stTimeRange.At(i)->u32End;
    }
    pstBlk->u32BlockTime = __VOD_GetBlockTime();
    if ((u32Ret = DRV_DiskCtl(DRV_OSTRA_REC_QUERY_DAY, pstBlk.get(), sizeof(*pstBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call DRV_DiskCtl:DRV_OSTRA_REC_QUERY_DAY .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK)
        return Answer(pstObj, u32Ret);
    VMP_MONTH_MAP_S &stMap = *pstMsg->stRspMonthMap.Body();
    stMap = VMP_MONTH_MAP_S{};
    memcpy(stMap.au8DayResult, pstBlk->au8Result, sizeof(stMap.au8DayResult));
    return Answer(pstObj, BP_OK);
}

uint32_t __RecQryFromDrv(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_QRY_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    auto pstBlk = std::make_unique<DRV_REC_QUERY_S>();
    memset(pstBlk.get(), 0, sizeof(*pstBlk));
    snprintf(pstBlk->szGroup, sizeof(pstBlk->szGroup), "001");
    const uint32_t u32Chls = std::min(pstMsg->stResCode.Count(), VMP_VOD_QRY_CHL_MAX);
    uint32_t u32Ret;
    bool bFlushed = true;
    for (uint32_t i = 0; i < u32Chls; i++) {
        const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.At(i);
        if ((u32Ret = CheckRight(pstUser, &stRes, USER_AUTH_PLAYBACK)) != BP_OK)
            return Answer(pstObj, u32Ret);
        uint32_t u32ResId = ResIdOf(stRes, pstMsg->stStorType.Body());
        if (pstMsg->stHaHost.Body() != nullptr)
            u32ResId |= (pstMsg->stHaHost.Body()->u32HostId & 0xFF) << 16;
        pstBlk->au32ResId[i] = u32ResId;
        bFlushed = FlushChannel(stRes, u32ResId) && bFlushed;
    }
    pstBlk->u32IdCount = u32Chls;
    std::vector<uint32_t> vecTypes;
    for (uint32_t i = 0; i < pstMsg->stRecordType.Count(); i++) {
        const uint32_t u32Type = pstMsg->stRecordType.At(i)->u32Value;
        if (u32Type > 254) {
            VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Vod invalid param(%u).", u32Type);
            return Answer(pstObj, BP_E_PARAM);
        }
        vecTypes.push_back(u32Type);
    }
    const uint32_t u32Rel = pstMsg->stTypeRelation.Body() != nullptr ? pstMsg->stTypeRelation.Body()->u32Value : 0;
    const uint32_t *pu32Rel = pstMsg->stTypeRelation.Body() != nullptr ? &u32Rel : nullptr;
    VMP_VOD_REC_FILTER_S stFilter{};
    if (VMP_VodSearchRecType(vecTypes.data(), static_cast<uint32_t>(vecTypes.size()), pu32Rel, &stFilter) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Vod mix recode type(%u) can't use with relation(%u).",
                vecTypes.empty() ? 0 : vecTypes.back(), pu32Rel != nullptr ? *pu32Rel : 0);
        return Answer(pstObj, BP_E_PARAM);
    }
    pstBlk->u64Mask = stFilter.u64Mask;
    /* Any type that stands for several asks for "or", wherever it stands. */
    for (uint32_t u32Type : vecTypes)
        if (u32Type == 4 || u32Type == 10 || u32Type == 15)
            pstBlk->u32Relation = 1;
    if (pu32Rel != nullptr) {
        if (*pu32Rel >= 6)
            VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Vod rec type realtion(%u) invalid.", *pu32Rel);
        else
            pstBlk->u32Relation = *pu32Rel == 1 ? 1 : 0;
    }
    pstBlk->u32Begin = pstMsg->stTimeRange.Body()->u32Begin;
    pstBlk->u32End = pstMsg->stTimeRange.Body()->u32End;
    pstBlk->u32Ie3 = pstMsg->stHandle.Body() != nullptr ? pstMsg->stHandle.Body()->u32Value : 0;
    pstBlk->u32BlockTime = __VOD_GetBlockTime();
    /* The query follows the flushes. A flush the store confirmed is on disk
     * already; one it did not is given the 50 ms a board's flush takes. */
    if (!bFlushed)
        SYS_ClockSleepMs(kFlushWaitMs);
    if ((u32Ret = DRV_DiskCtl(DRV_OSTRA_REC_QUERY, pstBlk.get(), sizeof(*pstBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call DRV_DiskCtl:DRV_OSTRA_REC_QUERY .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    const uint32_t u32Count = std::min(pstBlk->u32Count, VMP_VOD_QRY_RESULT_MAX);
    pstMsg->stRspRecordFile.SetCount(u32Count);
    pstMsg->stRspTypeMask.SetCount(u32Count);
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Encode_Rsp .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    for (uint32_t i = 0; i < u32Count; i++) {
        const DRV_REC_RESULT_S &stR = pstBlk->astResult[i];
        *pstMsg->stRspRecordFile.At(i) = VMP_RECORD_FILE_S{{}, VMP_RecMaskToType(stR.u64Bits), stR.u32Begin, stR.u32End};
        *pstMsg->stRspTypeMask.At(i) = VMP_RECORD_TYPE_MASK_S{0, stR.u64Bits};
    }
    return Answer(pstObj, BP_OK);
}

/* ---- Backup ---- */

/* The caller's backup entry: through the gateway only the starter's. */
std::list<VOD_BACKUP_CB_S>::iterator VOD_FindBackupCB(VMP_MSG_OBJ_S *pstObj, const VMP_USER_LOG_INFO_S *pstUser,
                                                      uint32_t u32Handle)
{
    auto &lst = Ctx().lstBackup;
    for (auto it = lst.begin(); it != lst.end(); ++it) {
        if (it->u32Handle != u32Handle)
            continue;
        if (CORE_IsFromGateway(Hmod(), pstObj->pstReqMsg) &&
            (pstUser == nullptr || pstUser->u32LoginID != it->u32LoginId))
            break;
        return it;
    }
    VOD_LOG(BP_LOG_ERROR, VOD_ERR_NO_CB, "Failed to find BackUp CB!");
    return lst.end();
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

/* The POS display block of a playback or backup: the client's two words
 * around the recorder's display settings (zero when they cannot be read). */
void VOD_GetPosDisplayInfo(uint32_t u32Word0, uint32_t u32Word1, uint8_t au8Blk[28])
{
    uint8_t au8Rec[28] = {};
    memset(au8Blk, 0, 28);
    memcpy(au8Blk, &u32Word0, 4);
    memcpy(au8Blk + 24, &u32Word1, 4);
    if (Cfg_Get(CFG_POS_DISPLAY_CMD, au8Rec) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get pos display cfg.");
        memset(au8Blk, 0, 28);
        return;
    }
    for (uint32_t i = 0; i < 4; i++)
        memcpy(au8Blk + 8 + 2 * i, au8Rec + 12 + 4 * i, 2); /* the low half, little-endian */
    const uint32_t u32First = au8Rec[0];
    memcpy(au8Blk + 16, &u32First, 4);
    memcpy(au8Blk + 21, au8Rec + 4, 3);
}

uint32_t __FillBackUpDrvInfo(VMP_VOD_BACKUP_MSG_S *pstMsg, const std::string &strDir, DRV_VOD_BACKUP_S *pstBlk,
                             std::vector<DRV_VOD_BACKUP_FILE_S> *pvecFiles)
{
    DRV_REC_SEL_S &sel = pstBlk->stSel;
    FillLockSel(*pstMsg, &sel);
    pstBlk->u32ByRange = pstMsg->stLockFile.Count() == 0 ? 1 : 0;
    CONF_DST_TIME_S stDst{};
    const uint32_t u32Ret = CONF_GetSysTimeInfo(&stDst);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to get system time info.");
        return u32Ret;
    }
    memcpy(pstBlk->au8Dst, &stDst, sizeof(pstBlk->au8Dst));
    for (uint32_t i = 0; i < pstMsg->stLockFile.Count(); i++) {
        const VMP_LOCK_FILE_S &stF = *pstMsg->stLockFile.At(i);
        DRV_VOD_BACKUP_FILE_S stFile{};
        memcpy(stFile.szName, stF.szFileName, std::min(sizeof(stFile.szName) - 1, sizeof(stF.szFileName)));
        stFile.u32WordA = stF.u32WordA;
        stFile.u32WordB = stF.u32WordB;
        stFile.u32WordE = stF.u32WordE;
        pvecFiles->push_back(stFile);
    }
    pstBlk->u32FileCount = static_cast<uint32_t>(pvecFiles->size());
    pstBlk->pstFiles = pvecFiles->empty() ? nullptr : pvecFiles->data();
    snprintf(pstBlk->szPath, sizeof(pstBlk->szPath), "%s", strDir.c_str());
    const uint32_t u32Mode = pstMsg->stBackupMode.Body() != nullptr ? pstMsg->stBackupMode.Body()->u32Value : 0;
    pstBlk->u32Mode = u32Mode == 0 ? 1 : u32Mode;
    if (const VMP_VOD_POS_DISPLAY_S *pstPos = pstMsg->stPosDisplay.Body())
        VOD_GetPosDisplayInfo(pstPos->u32Display0, pstPos->u32Display1, pstBlk->au8Pos);
    return BP_OK;
}

uint32_t __BackUp(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_BACKUP_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    uint32_t u32Ret;
    for (uint32_t i = 0; i < pstMsg->stResCode.Count(); i++)
        if ((u32Ret = CheckRight(pstUser, pstMsg->stResCode.At(i), USER_AUTH_BACKUP)) != BP_OK) {
            VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call USER_CheckAuth .err is %u", u32Ret);
            return Answer(pstObj, u32Ret);
        }
    /* Listed files only of the channels whose backup right was checked. */
    for (uint32_t k = 0; k < pstMsg->stLockFile.Count(); k++) {
        VMP_RECORD_FILE_S stF{};
        memcpy(stF.szFileName, pstMsg->stLockFile.At(k)->szFileName, sizeof(stF.szFileName));
        bool bOwned = false;
        for (uint32_t i = 0; i < pstMsg->stResCode.Count() && !bOwned; i++)
            bOwned = NamedFileOk(stF, *pstMsg->stResCode.At(i)) == BP_OK;
        if (!bOwned || stF.szFileName[0] == '\0') {
            VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Backup file is not of the channels.");
            return Answer(pstObj, BP_E_PARAM);
        }
    }
    std::string strDir;
    if ((u32Ret = CORE_CheckBackupDir(pstMsg->stFilePath.Body()->szPath, sizeof(VMP_FILE_PATH_EX_S), &strDir)) !=
        BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Invalid backup path.");
        return Answer(pstObj, u32Ret);
    }
    OptLog(472, nullptr, pstUser);
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    if (CheckAbility(0, VOD_PLAY_INIT, nullptr, 0) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, VOD_ERR_OVER_ABILITY, "VOD over Ability");
        return Answer(pstObj, VOD_ERR_OVER_ABILITY);
    }
    DRV_VOD_BACKUP_S stBlk{};
    std::vector<DRV_VOD_BACKUP_FILE_S> vecFiles;
    if ((u32Ret = __FillBackUpDrvInfo(pstMsg, strDir, &stBlk, &vecFiles)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call __FillBackUpDrvInfo");
        return Answer(pstObj, u32Ret);
    }
    if ((u32Ret = DRV_VodCtl(DRV_VOD_BACKUP_START, &stBlk, sizeof(stBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_VodCtl .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Encode_Rsp .err is %u", u32Ret);
        (void)DrvTask(DRV_VOD_BACKUP_CANCEL, stBlk.u32Handle);
        return Answer(pstObj, u32Ret);
    }
    pstMsg->stRspHandle.Body()->u32Value = stBlk.u32Handle;
    Ctx().lstBackup.push_front(VOD_BACKUP_CB_S{pstUser != nullptr ? pstUser->u32LoginID : 0, stBlk.u32Handle});
    return Answer(pstObj, BP_OK);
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

uint32_t __BackUpCancel(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_BACKUP_CANCEL_MSG_S *pstMsg;
    std::list<VOD_BACKUP_CB_S>::iterator it;
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    if (!BackupOf(pstObj, &pstMsg, &it))
        return BP_OK;
    const uint32_t u32Ret = DrvTask(DRV_VOD_BACKUP_CANCEL, it->u32Handle);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_VodCtl .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    Ctx().lstBackup.erase(it);
    return Answer(pstObj, BP_OK);
}

uint32_t __BackUpProgress(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_GET_BACKUP_PROGRESS_MSG_S *pstMsg;
    std::list<VOD_BACKUP_CB_S>::iterator it;
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    if (!BackupOf(pstObj, &pstMsg, &it))
        return BP_OK;
    DRV_VOD_BACKUP_PROGRESS_S stBk{it->u32Handle, 0, 0, 0, 0};
    uint32_t u32Ret = DRV_VodCtl(DRV_VOD_BACKUP_PROGRESS, &stBk, sizeof(stBk));
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to DRV_VodCtl .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    if (stBk.u32Blocks == 0) {
        VOD_LOG(BP_LOG_ERROR, BP_E_GENERAL, "stDrvBkStatus.u32BlockSize is 0");
        return Answer(pstObj, BP_E_GENERAL);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK)
        return Answer(pstObj, u32Ret);
    const float fPercent = static_cast<float>(stBk.u32Done) / static_cast<float>(stBk.u32Blocks) * 100.0f;
    *pstMsg->stProgress.Body() = VMP_BACKUP_PROGRESS_S{stBk.u32StatusA, stBk.u32StatusB, static_cast<uint32_t>(fPercent)};
    return Answer(pstObj, BP_OK);
}

/* ---- Replay URL ---- */

uint32_t VOD_ReplayUrlQryProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_GET_REPLAY_URL_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    uint32_t u32Ret = CheckRight(pstMsg->stUserLog.Body(), pstMsg->stResCode.Body(), USER_AUTH_PLAYBACK);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Check user author failed.");
        return Answer(pstObj, u32Ret);
    }
    CFG_PORT_S stPort{};
    if ((u32Ret = Cfg_Get(CFG_PORT_CMD, &stPort)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Fail to get ports cfg.");
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to get rtsp port.");
        return Answer(pstObj, u32Ret);
    }
    char szHost[64] = {};
    (void)BP_inet_ntop(&pstMsg->stNetAddr.Body()->stAddr, szHost, sizeof(szHost));
    const uint64_t u64Mask = pstMsg->stTypeMask.Body() != nullptr ? pstMsg->stTypeMask.Body()->u64Mask : 0;
    const uint64_t *pu64Mask = pstMsg->stTypeMask.Body() != nullptr ? &u64Mask : nullptr;
    const uint32_t u32Rel = pstMsg->stTypeRelation.Body() != nullptr ? pstMsg->stTypeRelation.Body()->u32Value : 0;
    const uint32_t *pu32Rel = pu64Mask != nullptr && pstMsg->stTypeRelation.Body() != nullptr ? &u32Rel : nullptr;
    if (pu32Rel != nullptr && *pu32Rel > 1) {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input replay type relation[%u].", *pu32Rel);
        return Answer(pstObj, BP_E_PARAM);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode get replay url response.");
        return Answer(pstObj, u32Ret);
    }
    char *pszUrl = pstMsg->stRspReplayUrl.Body()->szUrl;
    u32Ret = VMP_VodBuildReplayUrl(pszUrl, szHost, stPort.u16RtspPort, pstMsg->stResCode.Body()->u8MappingChlIndex,
                                   pstMsg->stTimeRange.Body(), pu64Mask, pu32Rel);
    if (u32Ret != BP_OK) {
        if (u32Ret == BP_E_GENERAL)
            VOD_LOG(BP_LOG_ERROR, u32Ret, "The Url exceed the max len.");
        VOD_LOG(BP_LOG_ERROR, u32Ret,
                pstMsg->stTimeRange.Body() != nullptr ? "Failed to pack replay url with time."
                                                      : "Failed to pack replay url without time.");
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to package get replay url response.");
        return Answer(pstObj, u32Ret);
    }
    return Answer(pstObj, BP_OK);
}

/* ---- Locks and tags ---- */

uint32_t LockRight(const VMP_USER_LOG_INFO_S *pstUser, const VMP_RES_CODE_S *pstRes, uint32_t u32Right)
{
    const uint32_t u32Ret = CheckRight(pstUser, pstRes, u32Right);
    if (u32Ret != BP_OK)
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call USER_CheckAuth .err is %u", u32Ret);
    return u32Ret;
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

/* The requested channel a stored channel index (res id byte 0) belongs
 * to; zero when none of them. */
VMP_RES_CODE_S ResOfIndex(const VMP_IE_RUN<VMP_RES_CODE_S> &stRes, uint32_t u32Idx)
{
    for (uint32_t i = 0; i < stRes.Count(); i++)
        if (stRes.At(i)->u8ChlID == ((u32Idx & 0xFFu) + 1))
            return *stRes.At(i);
    return VMP_RES_CODE_S{};
}

/* A file name only acts on the channel whose right was checked: the
 * store's owner of the file must be that channel. */
uint32_t FileOfChannel(const char *pszName, const VMP_RES_CODE_S &stRes, DRV_FILE_INFO_S *pstInfo)
{
    memset(pstInfo, 0, sizeof(*pstInfo));
    memcpy(pstInfo->szName, pszName, strnlen(pszName, sizeof(pstInfo->szName) - 1));
    const uint32_t u32Ret = DRV_DiskCtl(DRV_DISK_FILE_INFO, pstInfo, sizeof(*pstInfo));
    if (u32Ret != BP_OK)
        return u32Ret;
    const uint32_t u32Want = ResIdOf(stRes, nullptr);
    const bool bLocal = (pstInfo->u32ResId >> 24) == DRV_SR_TYPE_LOCAL_MAIN;
    if ((pstInfo->u32ResId & 0xFFu) != (u32Want & 0xFFu) || bLocal != ((u32Want >> 24) == 0)) {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "File %s is not of channel %u.", pstInfo->szName, stRes.u8ChlID);
        return BP_E_PARAM;
    }
    return BP_OK;
}

uint32_t SetLock(const char *pszName, uint32_t u32Lock)
{
    DRV_LOCK_FILE_SET_S st{};
    memcpy(st.szName, pszName, strnlen(pszName, sizeof(st.szName) - 1));
    st.u32Lock = u32Lock;
    return DRV_DiskCtl(DRV_DISK_LOCK_FILE_SET, &st, sizeof(st));
}

uint32_t __LockFileQry(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_QRY_LOCK_FILE_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    uint32_t u32Ret;
    for (uint32_t i = 0; i < pstMsg->stResCode.Count(); i++)
        if ((u32Ret = LockRight(pstMsg->stUserLog.Body(), pstMsg->stResCode.At(i), USER_AUTH_BACKUP)) != BP_OK)
            return Answer(pstObj, u32Ret);
    auto pstBlk = std::make_unique<DRV_LOCK_FILE_QUERY_S>();
    memset(pstBlk.get(), 0, sizeof(*pstBlk));
    DRV_REC_SEL_S &sel = pstBlk->stSel;
    FillLockSel(*pstMsg, &sel);
    const VMP_LOCK_PAGE_S &stPage = *pstMsg->stLockPage.Body();
    (void)PageSpan(stPage.u32PageSize, stPage.u32PageNo, pstBlk.get());
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_LOCK_FILE_QUERY, pstBlk.get(), sizeof(*pstBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call DRV_DiskCtl .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    const uint32_t u32Count = std::min(pstBlk->u32Count, DRV_LOCK_FILES_MAX);
    pstMsg->stRspLockFile.SetCount(u32Count);
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Encode_Rsp .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    pstMsg->stRspTotal.Body()->u32Value = pstBlk->u32Total;
    for (uint32_t i = 0; i < u32Count; i++) {
        const DRV_LOCK_FILE_S &stF = pstBlk->astFile[i];
        VMP_LOCK_FILE_S &stOut = *pstMsg->stRspLockFile.At(i);
        stOut = VMP_LOCK_FILE_S{};
        stOut.stResCode = ResOfIndex(pstMsg->stResCode, stF.u32ChlIdx);
        stOut.u32WordD = stF.u32Locked;
        stOut.u32RecordType = VMP_RecMaskToType(stF.u64Bits);
        memcpy(stOut.szFileName, stF.szName, strnlen(stF.szName, sizeof(stOut.szFileName) - 1));
        stOut.u32WordA = stF.u32Begin;
        stOut.u32WordB = stF.u32End;
        stOut.u32WordE = stF.u32SizeKb;
    }
    return Answer(pstObj, BP_OK);
}

uint32_t __LockFileSet(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_SET_LOCK_FILE_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    uint32_t u32Ret = LockRight(pstMsg->stUserLog.Body(), &stRes, USER_AUTH_PLAYBACK);
    if (u32Ret != BP_OK)
        return Answer(pstObj, u32Ret);
    auto pstInfo = std::make_unique<DRV_FILE_INFO_S>();
    const char *pszName = pstMsg->stFileName.Body()->szFileName;
    if ((u32Ret = FileOfChannel(pszName, stRes, pstInfo.get())) == BP_OK)
        u32Ret = SetLock(pszName, pstMsg->stLockFlag.Body()->u32Value);
    if (u32Ret != BP_OK)
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call DRV_DiskCtl .err is %u", u32Ret);
    return Answer(pstObj, u32Ret);
}

uint32_t __GetLockFileInfo(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_QRY_FILE_INFO_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    uint32_t u32Ret = LockRight(pstMsg->stUserLog.Body(), &stRes, USER_AUTH_PLAYBACK);
    if (u32Ret != BP_OK)
        return Answer(pstObj, u32Ret);
    auto pstInfo = std::make_unique<DRV_FILE_INFO_S>();
    if ((u32Ret = FileOfChannel(pstMsg->stFileName.Body()->szFileName, stRes, pstInfo.get())) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call DRV_DiskCtl .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    const uint32_t u32Count = std::min(pstInfo->u32Count, 256u);
    pstMsg->stRspFileInfo.SetCount(u32Count);
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Encode_Rsp .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    for (uint32_t i = 0; i < u32Count; i++) {
        const DRV_FILE_PART_S &stP = pstInfo->astPart[i];
        *pstMsg->stRspFileInfo.At(i) = VMP_FILE_INFO_S{VMP_RecMaskToType(stP.u64Bits), stP.u32Begin, stP.u32End};
    }
    return Answer(pstObj, BP_OK);
}

uint32_t __TimeRangeQry(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_QRY_TIME_RANGE_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    uint32_t u32Ret;
    for (uint32_t i = 0; i < pstMsg->stResCode.Count(); i++)
        if ((u32Ret = LockRight(pstMsg->stUserLog.Body(), pstMsg->stResCode.At(i), USER_AUTH_PLAYBACK)) != BP_OK)
            return Answer(pstObj, u32Ret);
    DRV_REC_TIME_RANGE_S stBlk{};
    snprintf(stBlk.szGroup, sizeof(stBlk.szGroup), "001");
    stBlk.u32IdCount = std::min(pstMsg->stResCode.Count(), VMP_VOD_QRY_CHL_MAX);
    for (uint32_t i = 0; i < stBlk.u32IdCount; i++)
        stBlk.au32ResId[i] = ResIdOf(*pstMsg->stResCode.At(i), nullptr);
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_TIME_RANGE, &stBlk, sizeof(stBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call DRV_DiskCtl .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Encode_Rsp .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    *pstMsg->stRspTimeRange.Body() = VMP_TIME_RANGE_S{stBlk.u32Earliest, stBlk.u32Latest};
    return Answer(pstObj, BP_OK);
}

uint32_t __VOD_LockByFileName(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_LOCK_BY_FILE_NAME_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const uint32_t u32Files = pstMsg->stResCode.Count();
    uint32_t u32Ret;
    for (uint32_t i = 0; i < u32Files; i++)
        if ((u32Ret = LockRight(pstUser, pstMsg->stResCode.At(i), USER_AUTH_PLAYBACK)) != BP_OK)
            return Answer(pstObj, u32Ret);
    pstMsg->stRspFileName.SetCount(u32Files);
    pstMsg->stRspResCode.SetCount(u32Files);
    pstMsg->stRspLockStatus.SetCount(u32Files);
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Encode_Rsp.");
        return Answer(pstObj, u32Ret);
    }
    auto pstInfo = std::make_unique<DRV_FILE_INFO_S>();
    for (uint32_t i = 0; i < u32Files; i++) {
        const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.At(i);
        const uint32_t u32Lock = pstMsg->stLockFlag.At(i)->u32Value;
        const char *pszName = pstMsg->stFileName.At(i)->szFileName;
        OptLog(u32Lock != 0 ? 535 : 534, &stRes, pstUser);
        if ((u32Ret = FileOfChannel(pszName, stRes, pstInfo.get())) == BP_OK)
            u32Ret = SetLock(pszName, u32Lock);
        if (u32Ret != BP_OK)
            VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call DRV_DiskCtl .err is %u", u32Ret);
        pstMsg->stRspLockStatus.At(i)->u32Value = u32Ret == BP_OK ? 1 : 0;
        *pstMsg->stRspFileName.At(i) = *pstMsg->stFileName.At(i);
        *pstMsg->stRspResCode.At(i) = stRes;
    }
    return Answer(pstObj, BP_OK);
}

/* The store finds the file that holds the second; the lock flag of the
 * request is then set on it (the store's lookup takes no flag). */
uint32_t __VOD_LockByTime(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_LOCK_BY_TIME_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    uint32_t u32Ret = LockRight(pstUser, &stRes, USER_AUTH_PLAYBACK);
    if (u32Ret != BP_OK)
        return Answer(pstObj, u32Ret);
    const uint32_t u32Lock = pstMsg->stLockFlag.Body()->u32Value;
    OptLog(u32Lock != 0 ? 535 : 534, &stRes, pstUser);
    DRV_FILE_AT_TIME_S stBlk{};
    stBlk.u32ResId = ResIdOf(stRes, nullptr);
    stBlk.u32Time = pstMsg->stTimeRange.Body()->u32Begin;
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_FILE_AT_TIME, &stBlk, sizeof(stBlk))) == BP_OK &&
        (u32Ret = SetLock(stBlk.szName, u32Lock)) == BP_OK)
        stBlk.u32Locked = u32Lock != 0 ? 1 : 0;
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call DRV_DiskCtl .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Encode_Rsp.");
        return Answer(pstObj, u32Ret);
    }
    *pstMsg->stRspResCode.Body() = stRes;
    VMP_FILE_NAME_S &stName = *pstMsg->stRspFileName.Body();
    stName = VMP_FILE_NAME_S{};
    memcpy(stName.szFileName, stBlk.szName, strnlen(stBlk.szName, sizeof(stName.szFileName) - 1));
    *pstMsg->stRspTimeRange.Body() = VMP_TIME_RANGE_S{stBlk.u32Begin, stBlk.u32End};
    pstMsg->stRspLockResult.Body()->u32Value = stBlk.u32Locked;
    return Answer(pstObj, BP_OK);
}

uint64_t TagIdOf(uint32_t u32Lo, uint32_t u32Hi)
{
    return (static_cast<uint64_t>(u32Hi) << 32) | u32Lo;
}

VMP_TAG_S TagOut(const VMP_RES_CODE_S &stRes, const DRV_REC_TAG_S &stT)
{
    VMP_TAG_S st{};
    st.stResCode = stRes;
    st.u32TagId0 = static_cast<uint32_t>(stT.u64Id);
    st.u32TagId1 = static_cast<uint32_t>(stT.u64Id >> 32);
    memcpy(st.szTagName, stT.szName, strnlen(stT.szName, sizeof(st.szTagName) - 1));
    st.u32TagTime = stT.u32Time;
    return st;
}

uint32_t VOD_AddRecordTagProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_TAG_ADD_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const uint32_t u32Tags = pstMsg->stTag.Count();
    uint32_t u32Ret;
    for (uint32_t i = 0; i < u32Tags; i++)
        if ((u32Ret = CheckRight(pstUser, &pstMsg->stTag.At(i)->stResCode, USER_AUTH_PLAYBACK)) != BP_OK)
            return Answer(pstObj, u32Ret);
    std::vector<VMP_TAG_S> vecAdded;
    uint32_t u32Last = BP_OK;
    for (uint32_t i = 0; i < u32Tags; i++) {
        const VMP_TAG_S &stIn = *pstMsg->stTag.At(i);
        DRV_REC_TAG_S stBlk{};
        stBlk.u32ResId = ResIdOf(stIn.stResCode, nullptr);
        stBlk.u32Time = stIn.u32TagTime;
        memcpy(stBlk.szName, stIn.szTagName, strnlen(stIn.szTagName, sizeof(stIn.szTagName)));
        if ((u32Ret = DRV_DiskCtl(DRV_DISK_TAG_ADD, &stBlk, sizeof(stBlk))) != BP_OK) {
            VOD_LOG(BP_LOG_ERROR, u32Ret, "Add Tag DRV_DiskCtl Failed, err is %u.", u32Ret);
            u32Last = u32Ret == DRV_TAG_E_FULL ? 50405u : u32Ret;
            continue;
        }
        OptLog(531, &stIn.stResCode, pstUser);
        vecAdded.push_back(TagOut(stIn.stResCode, stBlk));
    }
    if (vecAdded.empty())
        return Answer(pstObj, u32Last != BP_OK ? u32Last : BP_E_PARAM);
    pstMsg->stRspTag.SetCount(static_cast<uint32_t>(vecAdded.size()));
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Encode_Rsp .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    for (size_t i = 0; i < vecAdded.size(); i++)
        *pstMsg->stRspTag.At(static_cast<uint32_t>(i)) = vecAdded[i];
    return Answer(pstObj, BP_OK);
}

/* Each tag goes only when it belongs to one of the channels whose right
 * was checked. */
uint32_t VOD_DelRecordTagProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_TAG_DEL_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    uint32_t u32Ret;
    for (uint32_t i = 0; i < pstMsg->stResCode.Count(); i++) {
        if ((u32Ret = CheckRight(pstUser, pstMsg->stResCode.At(i), USER_AUTH_PLAYBACK)) != BP_OK)
            return Answer(pstObj, u32Ret);
        OptLog(532, pstMsg->stResCode.At(i), pstUser);
    }
    for (uint32_t k = 0; k < pstMsg->stTagKey.Count(); k++) {
        const VMP_TAG_KEY_S &stKey = *pstMsg->stTagKey.At(k);
        DRV_REC_TAG_S stBlk{};
        stBlk.u64Id = TagIdOf(stKey.u32TagId0, stKey.u32TagId1);
        stBlk.u32Time = 1;
        u32Ret = BP_E_NOTFOUND;
        for (uint32_t i = 0; i < pstMsg->stResCode.Count() && u32Ret == BP_E_NOTFOUND; i++) {
            stBlk.u32ResId = ResIdOf(*pstMsg->stResCode.At(i), nullptr);
            u32Ret = DRV_DiskCtl(DRV_DISK_TAG_DEL, &stBlk, sizeof(stBlk));
        }
        if (u32Ret != BP_OK) {
            VOD_LOG(BP_LOG_ERROR, u32Ret, "Del Tag (%lu) DRV_DiskCtl Failed, err is %u.",
                    static_cast<unsigned long>(stBlk.u64Id), u32Ret);
            return Answer(pstObj, u32Ret);
        }
    }
    return Answer(pstObj, BP_OK);
}

uint32_t VOD_CfgRecordTagProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_TAG_CFG_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_TAG_S &stIn = *pstMsg->stTag.Body();
    uint32_t u32Ret = CheckRight(pstMsg->stUserLog.Body(), &stIn.stResCode, USER_AUTH_PLAYBACK);
    if (u32Ret != BP_OK)
        return Answer(pstObj, u32Ret);
    OptLog(533, &stIn.stResCode, pstMsg->stUserLog.Body());
    DRV_REC_TAG_S stBlk{};
    stBlk.u64Id = TagIdOf(stIn.u32TagId0, stIn.u32TagId1);
    stBlk.u32ResId = ResIdOf(stIn.stResCode, nullptr);
    stBlk.u32Time = 1;
    memcpy(stBlk.szName, stIn.szTagName, strnlen(stIn.szTagName, sizeof(stIn.szTagName)));
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_TAG_SET, &stBlk, sizeof(stBlk))) != BP_OK)
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call DRV_DiskCtl .err is %u", u32Ret);
    return Answer(pstObj, u32Ret);
}

/* Tags are read with the recordings: right 6 on every channel. */
uint32_t VOD_QryRecordTagProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    CORE_CFG_AUTO_MAINT_S stMaint{};
    uint32_t u32Ret = Cfg_Get(CFG_AUTO_MAINTENANCE_CMD, &stMaint);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to GET CFG_AUTO_MAINTENANCE_CMD .err is %u.", u32Ret);
        return BP_OK;
    }
    VMP_VOD_TAG_QRY_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    if (pstMsg->stResCode.Count() == 0) {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid ResCodeCnt is 0");
        return Answer(pstObj, BP_E_PARAM);
    }
    for (uint32_t i = 0; i < pstMsg->stResCode.Count(); i++)
        if ((u32Ret = CheckRight(pstMsg->stUserLog.Body(), pstMsg->stResCode.At(i), USER_AUTH_PLAYBACK)) != BP_OK)
            return Answer(pstObj, u32Ret);
    auto pstBlk = std::make_unique<DRV_TAG_QUERY_S>();
    memset(pstBlk.get(), 0, sizeof(*pstBlk));
    pstBlk->u32IdCount = std::min(pstMsg->stResCode.Count(), VMP_VOD_QRY_CHL_MAX);
    for (uint32_t i = 0; i < pstBlk->u32IdCount; i++)
        pstBlk->au32ResId[i] = ResIdOf(*pstMsg->stResCode.At(i), nullptr);
    const VMP_TAG_NAME_S &stFilter = *pstMsg->stTagName.Body();
    memcpy(pstBlk->szName, stFilter.szTagName, strnlen(stFilter.szTagName, sizeof(stFilter.szTagName)));
    pstBlk->u32Begin = pstMsg->stTimeRange.Body()->u32Begin;
    pstBlk->u32End = pstMsg->stTimeRange.Body()->u32End;
    pstBlk->u32BlockTime = __VOD_GetBlockTime();
    const VMP_PAGING_S &stPage = *pstMsg->stPaging.Body();
    if (!PageSpan(stPage.u32PageSize, stPage.u32PageNo, pstBlk.get())) {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid PageInfo, To Less Than From!");
        return Answer(pstObj, BP_E_PARAM);
    }
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_TAG_QUERY, pstBlk.get(), sizeof(*pstBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Qry Tag DRV_DiskCtl Failed, err is %u.", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    const uint32_t u32Count = std::min(pstBlk->u32Count, DRV_TAGS_MAX);
    pstMsg->stRspTag.SetCount(u32Count);
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Encode_Rsp .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    pstMsg->stRspTotal.Body()->u32Value = pstBlk->u32Total;
    for (uint32_t i = 0; i < u32Count; i++)
        *pstMsg->stRspTag.At(i) =
            TagOut(ResOfIndex(pstMsg->stResCode, pstBlk->astTag[i].u32ResId), pstBlk->astTag[i]);
    return Answer(pstObj, BP_OK);
}

/* ---- Local display and integrated opens ---- */

/* The session sequence number of a local-display open: the low word is
 * the display's value (IE 10). */
uint64_t LocalSeq(uint32_t u32Display)
{
    return (MD_GetStreamSeqNo() & 0xFFFFFFFF00000000ull) | u32Display;
}

/* Creates the session of a successful open (caller holds mtx). */
VOD_CB_S &AddSession(uint32_t u32Login, uint32_t u32Task, uint32_t u32Begin, uint32_t u32End, uint32_t u32Kind,
                     uint32_t u32Ability, uint32_t u32Opera, const VMP_RES_CODE_S &stRes)
{
    VOD_CB_S stCb;
    stCb.LoginHandle = u32Login;
    stCb.VodHandle = u32Task;
    stCb.BeginTime = u32Begin;
    stCb.EndTime = u32End;
    stCb.SessionKind = u32Kind;
    stCb.AbilityFlag = u32Ability;
    stCb.OperaType = u32Opera;
    stCb.ChlCount = 1;
    stCb.lstChl.push_back(VOD_CHL_S{u32Task, stRes});
    Ctx().lstCb.push_front(std::move(stCb));
    return Ctx().lstCb.front();
}

uint32_t __OpenMMI(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_OPEN_MMI_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    uint32_t u32Ret;
    if (pstUser != nullptr && (u32Ret = CheckRight(pstUser, &stRes, USER_AUTH_PLAYBACK)) != BP_OK)
        return Answer(pstObj, u32Ret);
    const bool bCounted = pstMsg->stAbilityExempt.Body()->u32Value != 1;
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    if (bCounted && CheckAbility(1, VOD_PLAY_INIT, nullptr, 0) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, VOD_ERR_OVER_ABILITY, "VOD over Ability");
        return Answer(pstObj, VOD_ERR_OVER_ABILITY);
    }
    const VMP_RECORD_FILE_S &stFile = *pstMsg->stRecordFile.Body();
    if ((u32Ret = NamedFileOk(stFile, stRes)) != BP_OK)
        return Answer(pstObj, u32Ret);
    DRV_VOD_SETUP_S stBlk{};
    stBlk.u32ResId = ResIdOf(stRes, pstMsg->stStorType.Body());
    stBlk.u32Begin = stFile.u32BeginTime;
    stBlk.u32End = stFile.u32EndTime;
    memcpy(stBlk.szName, stFile.szFileName, strnlen(stFile.szFileName, sizeof(stFile.szFileName)));
    stBlk.u64SessionSeq = LocalSeq(pstMsg->stDecodePoint.Body()->u32Value);
    stBlk.s32RtspFd = -1;
    stBlk.u32BlockTime = __VOD_GetBlockTime();
    if ((u32Ret = DRV_VodCtl(DRV_VOD_SETUP, &stBlk, sizeof(stBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to setup VOD .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Rsp fail. err is %u", u32Ret);
        (void)DrvTask(DRV_VOD_STOP, stBlk.u32Task);
        return Answer(pstObj, u32Ret);
    }
    (void)AddSession(pstUser != nullptr ? pstUser->u32LoginID : 0, stBlk.u32Task, stFile.u32BeginTime,
                     stFile.u32EndTime, VOD_KIND_LOCAL, bCounted ? 1 : 0, 0, stRes);
    pstMsg->stRspHandle.Body()->u32Value = stBlk.u32Task;
    VOD_LOG(BP_LOG_DETAIL, 0, "Succeed ,the u32VodId is %u", stBlk.u32Task);
    if (pstUser != nullptr)
        OptLog(457, &stRes, pstUser);
    else
        (void)CORE_WriteOptLog(3, 457, &stRes, "", nullptr);
    return Answer(pstObj, BP_OK);
}

/* The non-empty components of a path. */
/* An external file for the local display: a regular file inside a
 * mounted backup root, given as the device sees it. Control characters,
 * "." and ".." components and symbolic links anywhere on the way are
 * refused (102); the file is opened from the root's descriptor one
 * component at a time without following links. *ps32Fd owns the file,
 * *pstrReal its rooted path. */
uint32_t VOD_OpenExternalFile(const char *pszPath, size_t ulMax, int *ps32Fd, std::string *pstrReal)
{
    std::string strRooted;
    if (CORE_BackupPathRooted(pszPath, ulMax, &strRooted) != BP_OK)
        return BP_E_PARAM;
    char acReal[PATH_MAX];
    if (realpath(strRooted.c_str(), acReal) == nullptr || strRooted != acReal)
        return BP_E_PARAM;
    for (const std::string &strRoot : DRV_BackupRoots()) {
        if (strRooted.rfind(strRoot + "/", 0) != 0)
            continue;
        int s32Dir = open(strRoot.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const std::vector<std::string> vecBelow = CORE_SplitPath(strRooted.substr(strRoot.size() + 1));
        for (size_t i = 0; s32Dir >= 0 && i < vecBelow.size(); i++) {
            const bool bLast = i + 1 == vecBelow.size();
            const int s32Next = openat(s32Dir, vecBelow[i].c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (bLast ? O_NONBLOCK : O_DIRECTORY));
            close(s32Dir);
            s32Dir = s32Next;
        }
        struct stat st;
        if (s32Dir < 0 || vecBelow.empty() || fstat(s32Dir, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (s32Dir >= 0)
                close(s32Dir);
            return BP_E_PARAM;
        }
        *ps32Fd = s32Dir;
        *pstrReal = strRooted;
        return BP_OK;
    }
    return BP_E_PARAM;
}

uint32_t __OpenExFileMMI(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_OPEN_EX_FILE_MMI_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    if (CheckAbility(1, VOD_PLAY_INIT, nullptr, 0) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, VOD_ERR_OVER_ABILITY, "VOD over Ability");
        return Answer(pstObj, VOD_ERR_OVER_ABILITY);
    }
    const char *pszPath = pstMsg->stFilePath.Body()->szPath;
    int s32Fd = -1;
    std::string strReal;
    if (pszPath[0] == '\0' || VOD_OpenExternalFile(pszPath, sizeof(VMP_FILE_PATH_EX_S), &s32Fd, &strReal) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Extern File is Invalid!");
        return Answer(pstObj, BP_E_PARAM);
    }
    /* The driver plays the file this module opened, not the name. */
    DRV_VOD_SETUP_S stBlk{};
    snprintf(stBlk.szName, sizeof(stBlk.szName), "%s", strReal.c_str());
    stBlk.u64SessionSeq = LocalSeq(pstMsg->stDecodePoint.Body()->u32Value);
    stBlk.s32RtspFd = s32Fd;
    stBlk.u32BlockTime = __VOD_GetBlockTime();
    uint32_t u32Ret = DRV_VodCtl(DRV_VOD_SETUP, &stBlk, sizeof(stBlk));
    close(s32Fd);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to setup VOD .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Rsp fail. err is %u", u32Ret);
        (void)DrvTask(DRV_VOD_STOP, stBlk.u32Task);
        return Answer(pstObj, u32Ret);
    }
    (void)AddSession(pstUser != nullptr ? pstUser->u32LoginID : 0, stBlk.u32Task, 0, stBlk.u32FileLen, VOD_KIND_LOCAL,
                     1, 0, VMP_RES_CODE_S{});
    pstMsg->stRspHandle.Body()->u32Value = stBlk.u32Task;
    *pstMsg->stRspTimeRange.Body() = VMP_TIME_RANGE_S{10000, stBlk.u32FileLen + 10000};
    VOD_LOG(BP_LOG_DETAIL, 0, "Succeed ,the u32VodId is %u", stBlk.u32Task);
    OptLog(457, nullptr, pstUser);
    return Answer(pstObj, BP_OK);
}

uint32_t __JoinGroupMMI(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_JOIN_MMI_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    uint32_t u32Ret;
    if (pstUser != nullptr && (u32Ret = CheckRight(pstUser, &stRes, USER_AUTH_PLAYBACK)) != BP_OK)
        return Answer(pstObj, u32Ret);
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    VOD_CB_S *pstCb = FindOwnCB(pstObj, pstUser, pstMsg->stHandle.Body()->u32Value);
    if (pstCb == nullptr)
        return Answer(pstObj, VOD_ERR_NO_CB);
    u32Ret = pstCb->OperaType == 2 ? CheckAbility(2, pstCb->PreStat, pstCb, 1)
                                   : CheckAbility(pstCb->OperaType, VOD_PLAY_INIT, pstCb, 0);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, VOD_ERR_OVER_ABILITY, "VOD over Ability");
        return Answer(pstObj, VOD_ERR_OVER_ABILITY);
    }
    DRV_VOD_JOIN_S stBlk{};
    stBlk.u32Group = pstCb->VodHandle;
    stBlk.stSetup.u32ResId = ResIdOf(stRes, pstMsg->stStorType.Body());
    stBlk.stSetup.u64SessionSeq = LocalSeq(pstMsg->stDecodePoint.Body()->u32Value);
    stBlk.stSetup.s32RtspFd = -1;
    stBlk.stSetup.u32BlockTime = __VOD_GetBlockTime();
    if ((u32Ret = DRV_VodCtl(DRV_VOD_JOIN, &stBlk, sizeof(stBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to setup VOD .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    pstCb->lstChl.push_front(VOD_CHL_S{stBlk.stSetup.u32Task, stRes});
    pstCb->ChlCount++;
    pstCb->SessionKind = VOD_KIND_LOCAL;
    return Answer(pstObj, BP_OK);
}

uint32_t __VOD_OpenMMIByIntg(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_OPEN_MMI_BY_INTG_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    uint32_t u32Ret = CheckRight(pstUser, &stRes, USER_AUTH_PLAYBACK);
    if (u32Ret != BP_OK)
        return Answer(pstObj, u32Ret);
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    if (CheckAbility(1, VOD_PLAY_INIT, nullptr, 0) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, VOD_ERR_OVER_ABILITY, "VOD over Ability");
        return Answer(pstObj, VOD_ERR_OVER_ABILITY);
    }
    const VMP_TIME_RANGE_S &stSpan = *pstMsg->stTimeRange.Body();
    DRV_VOD_INTG_S stBlk{};
    stBlk.u32ResId = ResIdOf(stRes, nullptr);
    stBlk.u32Begin = stSpan.u32Begin;
    stBlk.u32End = stSpan.u32End;
    stBlk.u64SessionSeq = pstMsg->stDecodePoint.Body()->u32Value;
    stBlk.u32BlockTime = __VOD_GetBlockTime();
    if ((u32Ret = DRV_VodCtl(DRV_VOD_SETUP_INTG, &stBlk, sizeof(stBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to setup VOD .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Rsp fail. err is %u", u32Ret);
        (void)DrvTask(DRV_VOD_STOP, stBlk.u32Task);
        return Answer(pstObj, u32Ret);
    }
    (void)AddSession(pstUser != nullptr ? pstUser->u32LoginID : 0, stBlk.u32Task, stSpan.u32Begin, stSpan.u32End,
                     VOD_KIND_LOCAL, 1, 1, stRes);
    pstMsg->stRspHandle.Body()->u32Value = stBlk.u32Task;
    VOD_LOG(BP_LOG_DETAIL, 0, "Succeed ,the u32VodId is %u", stBlk.u32Task);
    OptLog(457, &stRes, pstUser);
    return Answer(pstObj, BP_OK);
}

uint32_t VOD_ConverTransType(const VMP_U32_S *pstTrans)
{
    if (pstTrans == nullptr)
        return 1;
    return pstTrans->u32Value == 1 || pstTrans->u32Value == 2 ? pstTrans->u32Value : 0;
}

uint32_t __VOD_OpenNetByIntg(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_OPEN_NET_BY_INTG_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    uint32_t u32Ret = CheckRight(pstUser, &stRes, USER_AUTH_PLAYBACK);
    if (u32Ret != BP_OK)
        return Answer(pstObj, u32Ret);
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    if (CheckAbility(1, VOD_PLAY_INIT, nullptr, 0) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, VOD_ERR_OVER_ABILITY, "VOD over Ability");
        return Answer(pstObj, VOD_ERR_OVER_ABILITY);
    }
    CFG_PORT_S stPort{};
    if ((u32Ret = Cfg_Get(CFG_PORT_CMD, &stPort)) != BP_OK)
        return Answer(pstObj, u32Ret);
    const VMP_TIME_RANGE_S &stSpan = *pstMsg->stTimeRange.Body();
    const VMP_MEDIA_ADDR_S &stClient = *pstMsg->stClientAddr.Body();
    DRV_VOD_INTG_S stBlk{};
    stBlk.u32ResId = ResIdOf(stRes, nullptr);
    stBlk.u32Begin = stSpan.u32Begin;
    stBlk.u32End = stSpan.u32End;
    stBlk.u32Net = 1;
    stBlk.u64SessionSeq = MD_GetStreamSeqNo();
    stBlk.u32StreamMode = (pstMsg->stEncType.Body() != nullptr ? pstMsg->stEncType.Body()->u32Value + 1 : 4) | 0xC0;
    stBlk.s32Ssrc = stBlk.s32Ssrc2 = -1;
    stBlk.u32Trans = VOD_ConverTransType(pstMsg->stTransport.Body());
    stBlk.stClient = stClient.stAddr;
    const uint16_t u16Client = htons(stClient.u16Port);
    memcpy(stBlk.stClient.au8Reserved, &u16Client, 2);
    stBlk.stLocal.u16Family = stClient.stAddr.u16Family;
    const bool bUdp = pstMsg->stTransport.Body() != nullptr && pstMsg->stTransport.Body()->u32Value == 0;
    const uint16_t u16RecPort = htons(bUdp ? 0 : stPort.u16MediaPort);
    memcpy(stBlk.stLocal.au8Reserved, &u16RecPort, 2);
    stBlk.u32One = 1;
    stBlk.u32NatMode = 2;
    stBlk.s32RtspFd = pstMsg->stFd.Body() != nullptr ? static_cast<int32_t>(pstMsg->stFd.Body()->u32Value) : -1;
    stBlk.u32BlockTime = __VOD_GetBlockTime();
    if ((u32Ret = DRV_VodCtl(DRV_VOD_SETUP_INTG, &stBlk, sizeof(stBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to setup VOD .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Rsp fail. err is %u", u32Ret);
        (void)DrvTask(DRV_VOD_STOP, stBlk.u32Task);
        return Answer(pstObj, u32Ret);
    }
    (void)AddSession(pstUser != nullptr ? pstUser->u32LoginID : 0, stBlk.u32Task, stSpan.u32Begin, stSpan.u32End,
                     VOD_KIND_MEDIA_PORT, 1, 1, stRes);
    pstMsg->stRspHandle.Body()->u32Value = stBlk.u32Task;
    *pstMsg->stRspMediaAddr.Body() = VMP_MEDIA_ADDR_S{4, 0, stPort.u16HttpPort, stBlk.stLocal};
    memcpy(pstMsg->stRspSession.Body(), stBlk.au8Token, 16);
    VOD_LOG(BP_LOG_DETAIL, 0, "Succeed ,the u32VodId is %u", stBlk.u32Task);
    OptLog(457, &stRes, pstUser);
    return Answer(pstObj, BP_OK);
}

/* ---- Event and smart searches ---- */

/* The channel whose playback right an event search needs: a camera's
 * alarm input counts as the camera's channel; nullptr for a local alarm
 * input (a live login is enough). */
bool EventSearchRight(const VMP_USER_LOG_INFO_S *pstUser, const VMP_RES_CODE_S &stRes, uint32_t *pu32Ret)
{
    if (pstUser == nullptr) {
        *pu32Ret = BP_E_NOAUTH;
        return false;
    }
    if (stRes.u8ResType == 7 && stRes.u8DevType == 16) {
        if (pstUser->u32LoginID == VMP_LOGIN_ID_INNER)
            return true;
        *pu32Ret = USER_CheckLoginId(pstUser->u32LoginID, VMP_UserName(*pstUser).c_str());
        return *pu32Ret == BP_OK;
    }
    VMP_RES_CODE_S stChl = stRes;
    stChl.u8ResType = 1;
    stChl.u8PortID = 0;
    *pu32Ret = CheckRight(pstUser, &stChl, USER_AUTH_PLAYBACK);
    return *pu32Ret == BP_OK;
}

uint32_t VOD_QryRecordEventProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    CORE_CFG_AUTO_MAINT_S stMaint{};
    uint32_t u32Ret = Cfg_Get(CFG_AUTO_MAINTENANCE_CMD, &stMaint);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to GET CFG_AUTO_MAINTENANCE_CMD .err is %u.", u32Ret);
        return BP_OK;
    }
    VMP_VOD_EVENT_RECORD_QRY_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    if (pstMsg->stResCode.Count() == 0) {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid ResCodeCnt is 0");
        return Answer(pstObj, BP_E_PARAM);
    }
    auto pstBlk = std::make_unique<DRV_REC_EVENT_QUERY_S>();
    memset(pstBlk.get(), 0, sizeof(*pstBlk));
    const uint32_t u32Res = std::min(pstMsg->stResCode.Count(), VMP_VOD_QRY_CHL_MAX);
    for (uint32_t i = 0; i < u32Res; i++) {
        const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.At(i);
        if (!EventSearchRight(pstMsg->stUserLog.Body(), stRes, &u32Ret))
            return Answer(pstObj, u32Ret);
        const uint32_t u32Idx = static_cast<uint8_t>(stRes.u8ChlID - 1);
        /* Other resource kinds name nothing the store keeps events of. */
        if (stRes.u8ResType == 1)
            pstBlk->au32ResId[pstBlk->u32IdCount++] = ((stRes.u8DevType == 16 ? 0u : 5u) << 24) | u32Idx;
        else if (stRes.u8ResType == 7)
            pstBlk->au32ResId[pstBlk->u32IdCount++] =
                ((stRes.u8DevType == 16 ? 20u : 21u) << 24) | (static_cast<uint32_t>(stRes.u8MappingChlIndex) << 8) |
                u32Idx;
    }
    const VMP_PAGING_S &stPage = *pstMsg->stPaging.Body();
    if (!PageSpan(stPage.u32PageSize, stPage.u32PageNo, pstBlk.get())) {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid PageInfo, To Less Than From!");
        return Answer(pstObj, BP_E_PARAM);
    }
    pstBlk->u32EvType = pstMsg->stRecordType.Body()->u32Value;
    pstBlk->u32Begin = pstMsg->stTimeRange.Body()->u32Begin;
    pstBlk->u32End = pstMsg->stTimeRange.Body()->u32End;
    pstBlk->u32BlockTime = __VOD_GetBlockTime();
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_REC_EVENT, pstBlk.get(), sizeof(*pstBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Qry RecordEvent DRV_DiskCtl Failed, err is %u.", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    const uint32_t u32Count = std::min(pstBlk->u32Count, 100u);
    pstMsg->stRspEvent.SetCount(u32Count);
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call VMP_Encode_Rsp .err is %u", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    pstMsg->stRspTotal.Body()->u32Value = pstBlk->u32Total;
    const uint32_t u32Local = DEV_GET_ACHANN_NUM();
    for (uint32_t i = 0; i < u32Count; i++) {
        const DRV_REC_EVENT_S &stE = pstBlk->astEvent[i];
        VMP_EVENT_RECORD_S &stOut = *pstMsg->stRspEvent.At(i);
        stOut = VMP_EVENT_RECORD_S{};
        VMP_RES_CODE_S &stRes = stOut.stResCode;
        stRes.u8ChlID = static_cast<uint8_t>((stE.u32ResId & 0xFFu) + 1);
        if ((stE.u32ResId >> 24) != 0) {
            stRes.u8DevType = 17;
            stRes.u8MappingChlIndex = static_cast<uint8_t>(stRes.u8ChlID - u32Local);
        } else {
            stRes.u8DevType = 16;
            stRes.u8MappingChlIndex = stRes.u8ChlID;
        }
        stRes.u8ResType = 1;
        stRes.u8SlotID = static_cast<uint8_t>(stE.u32ResId >> 16);
        stRes.u8PortID = static_cast<uint8_t>(stE.u32ResId >> 8);
        stOut.u32EventWord1 = stE.u32EvType;
        stOut.u32EventWord2 = stE.u32Begin;
        stOut.u32EventWord3 = stE.u32End;
    }
    return Answer(pstObj, BP_OK);
}

uint32_t __VOD_QryMMIByIntg(VMP_MSG_OBJ_S *pstObj, void *)
{
    VMP_VOD_QRY_MMI_BY_INTG_MSG_S *pstMsg;
    if (!Begin(pstObj, &pstMsg))
        return BP_OK;
    const VMP_RES_CODE_S &stRes = *pstMsg->stResCode.Body();
    uint32_t u32Ret = CheckRight(pstMsg->stUserLog.Body(), &stRes, USER_AUTH_PLAYBACK);
    if (u32Ret != BP_OK)
        return Answer(pstObj, u32Ret);
    CORE_CFG_AUTO_MAINT_S stMaint{};
    if ((u32Ret = Cfg_Get(CFG_AUTO_MAINTENANCE_CMD, &stMaint)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to GET CFG_AUTO_MAINTENANCE_CMD .err is %u.", u32Ret);
        return Answer(pstObj, u32Ret);
    }
    if (pstMsg->stIntgFilter.Body() == nullptr) {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid Param.");
        return Answer(pstObj, BP_E_PARAM);
    }
    const VMP_INTG_FILTER_S &stF = *pstMsg->stIntgFilter.Body();
    DRV_INTG_COND_S stCond{};
    stCond.u8Rule = stF.u8Rule;
    memcpy(stCond.szRule, stF.szRule, sizeof(stCond.szRule));
    auto pstBlk = std::make_unique<DRV_INTG_QUERY_S>();
    memset(pstBlk.get(), 0, sizeof(*pstBlk));
    pstBlk->u32ResId = ResIdOf(stRes, nullptr);
    pstBlk->u32Begin = pstMsg->stTimeRange.Body()->u32Begin;
    pstBlk->u32End = pstMsg->stTimeRange.Body()->u32End;
    pstBlk->u32BlockTime = __VOD_GetBlockTime();
    pstBlk->u64Cond = reinterpret_cast<uintptr_t>(&stCond);
    if ((u32Ret = DRV_DiskCtl(DRV_DISK_INTG_QUERY, pstBlk.get(), sizeof(*pstBlk))) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to setup VOD .err is %u", u32Ret);
        return Answer(pstObj, VOD_ERR_DRV_CTRL);
    }
    const uint32_t u32Count = std::min(pstBlk->u32Count, VMP_VOD_QRY_RESULT_MAX);
    pstMsg->stRspTimeRange.SetCount(u32Count);
    if ((u32Ret = VMP_Encode_Rsp(pstObj)) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Rsp fail. err is %u", u32Ret);
        return Answer(pstObj, 50102);
    }
    for (uint32_t i = 0; i < u32Count; i++)
        *pstMsg->stRspTimeRange.At(i) = VMP_TIME_RANGE_S{pstBlk->astSpan[i][0], pstBlk->astSpan[i][1]};
    return Answer(pstObj, BP_OK);
}

/* ---- Events ---- */

/* 207 to the gateway, once per channel of a playback (once for a
 * backup), addressed to the opener's login. */
void SendNotify(uint32_t u32Login, uint32_t u32Handle, const VMP_RES_CODE_S &stRes, uint32_t u32Code)
{
    uint32_t u32Dst = 0;
    uint32_t u32Ret = BP_GetModuleID(Hmod(), "adapter", &u32Dst);
    if (u32Ret != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to call BP_GetModuleID .err is %u", u32Ret);
        return;
    }
    VMP_OBJ_PTR<VMP_VOD_NOTIFY_MSG_S> pstObj(VMP_CreateVodNotifyMsg(g_pstVod->stMod.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr) {
        VOD_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to call VMP_CreateVodNotifyMsg!");
        return;
    }
    if ((u32Ret = VMP_Encode_Req(pstObj.get())) != BP_OK) {
        VOD_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Req fail. err is %u", u32Ret);
        return;
    }
    VMP_SetReqMsgHead(VMP_MSG_VOD_NOTIFY_EXCEPTION, Ctx().u32NotifySeq++, g_pstVod->stMod.u32ModId, u32Dst, Hmod(),
                      pstObj.get());
    pstObj->pstReqMsg->u32LoginID = u32Login;
    pstObj->stHandle.Body()->u32Value = u32Handle;
    *pstObj->stResCode.Body() = stRes;
    *pstObj->stException.Body() = VMP_DEV_STATUS_S{u32Code, 0};
    BP_MSG_HEAD_S *pstReq = pstObj->pstReqMsg;
    pstObj->pstReqMsg = nullptr;
    if ((u32Ret = BP_SendAsyncMsg(Hmod(), u32Dst, pstReq)) != BP_OK)
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to send 207 .err is %u", u32Ret);
    BP_FreeMsgData(pstReq);
}

void __ProcVodEndOrAbend(uint32_t u32Task, uint32_t u32Minor)
{
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    const VOD_CB_S *pstCb = VOD_FindCB(u32Task);
    if (pstCb == nullptr) {
        VOD_LOG(BP_LOG_ERROR, VOD_ERR_NO_CB, "Failed to find VOD CB, the vod handle is %u!", u32Task);
        return;
    }
    for (const VOD_CHL_S &stChl : pstCb->lstChl)
        SendNotify(pstCb->LoginHandle, u32Task, stChl.stResCode, u32Minor == DRV_VOD_EV_END ? 300 : 301);
}

void __ProcUserOffline(uint32_t u32Login)
{
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    for (auto it = Ctx().lstCb.begin(); it != Ctx().lstCb.end();) {
        auto itNext = std::next(it);
        if (it->LoginHandle == u32Login)
            ReleaseSession(it, true, it->SessionKind != VOD_KIND_LOCAL);
        it = itNext;
    }
    for (auto it = Ctx().lstBackup.begin(); it != Ctx().lstBackup.end();) {
        if (it->u32LoginId != u32Login) {
            ++it;
            continue;
        }
        const uint32_t u32Ret = DrvTask(DRV_VOD_STOP, it->u32Handle);
        if (u32Ret != BP_OK)
            VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to stop BACKUP .err is %u", u32Ret);
        it = Ctx().lstBackup.erase(it);
    }
}

void __ProcBackupEndOrAbend(uint32_t u32Handle, uint32_t u32Minor)
{
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    for (const VOD_BACKUP_CB_S &st : Ctx().lstBackup)
        if (st.u32Handle == u32Handle) {
            SendNotify(st.u32LoginId, u32Handle, VMP_RES_CODE_S{}, u32Minor == DRV_VOD_EV_BACKUP_END ? 302 : 305);
            return;
        }
    VOD_LOG(BP_LOG_ERROR, VOD_ERR_NO_CB, "Failed to find VOD CB, the vod handle is %u!", u32Handle);
}

void __VOD_StopAllNetPlayBack()
{
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    for (auto it = Ctx().lstCb.begin(); it != Ctx().lstCb.end();) {
        auto itNext = std::next(it);
        if (it->SessionKind == VOD_KIND_MEDIA_PORT)
            ReleaseSession(it, true, true);
        it = itNext;
    }
}

void VOD_PlayBackEventProc(const BP_EVENT_S *pstEv, void *)
{
    uint32_t u32Word = 0;
    const bool bData = pstEv->pData != nullptr && pstEv->u32DataLen >= 4;
    if (bData)
        memcpy(&u32Word, pstEv->pData, 4);
    if (pstEv->u32Major == DRV_SR_EV_MAJOR) {
        if ((pstEv->u32Minor == DRV_VOD_EV_END || pstEv->u32Minor == DRV_VOD_EV_ABEND) && bData)
            __ProcVodEndOrAbend(u32Word, pstEv->u32Minor);
        else if ((pstEv->u32Minor == DRV_VOD_EV_BACKUP_END || pstEv->u32Minor == DRV_VOD_EV_BACKUP_FAIL) && bData)
            __ProcBackupEndOrAbend(u32Word, pstEv->u32Minor);
        return;
    }
    if (pstEv->u32Major != 1) {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid event type .type is %u", pstEv->u32Major);
        return;
    }
    if (pstEv->u32Minor == 0x20) {
        if (!bData) {
            VOD_LOG(BP_LOG_ERROR, BP_E_NULL, "Failed to call __ProcUserOffline .err is %u", BP_E_NULL);
            return;
        }
        __ProcUserOffline(u32Word);
    } else if (pstEv->u32Minor == 0x10000 || pstEv->u32Minor == 0x400000) {
        __VOD_StopAllNetPlayBack();
    } else {
        VOD_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unknown u32EvTypeMinor:%u.", pstEv->u32Minor);
    }
}

/* ---- Maintenance ---- */

void VOD_MtShowStatus(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    int64_t s64Chl = 0;
    if (BP_MT_GetIntParam(pstParams, 0, &s64Chl) != BP_OK && pstParams != nullptr)
        s64Chl = 0;
    if (s64Chl < 0 || s64Chl > 255) {
        BP_MtPrint(hMod, "\r\n Get Channel Id failed");
        return;
    }
    BP_MtPrint(hMod, "\r\n%-12s%-12s%-12s%-12s%-12s%-12s%-12s%-12s%-12s%-12s%-12s%-12s%-12s", "DevType", "ChanelID",
               "ResType", "LoginHandle", "VodHandle", "VodChlHdle", "BeginTime", "EndTime", "PlayStat", "DrvStat",
               "PreStat", "PreDrvStat", "OperaType");
    if (g_pstVod == nullptr)
        return;
    std::lock_guard<std::mutex> lk(Ctx().mtx);
    for (const VOD_CB_S &st : Ctx().lstCb)
        for (const VOD_CHL_S &c : st.lstChl) {
            if (s64Chl != 0 && c.stResCode.u8MappingChlIndex != s64Chl)
                continue;
            BP_MtPrint(hMod, "\r\n%-12u%-12u%-12u%-12u%-12u%-12u%-12u%-12u%-12u%-12d%-12u%-12d%-12u",
                       c.stResCode.u8DevType, c.stResCode.u8MappingChlIndex, c.stResCode.u8ResType, st.LoginHandle,
                       st.VodHandle, c.VodChlHdle, st.BeginTime, st.EndTime, st.PlayStat, st.DrvStat, st.PreStat,
                       st.PreDrvStat, st.OperaType);
        }
    BP_MtPrint(hMod, "\r\n");
}

const BP_MT_DESC_S g_stMtStatus = {BP_MT_KIND_CMD, 0, "status", "playback sessions", 0, 0};
const BP_MT_DESC_S g_stMtChl = {BP_MT_KIND_PARAM, BP_MT_PARAM_INT, "<Integer>", "channel (0 all)", 0, 255};

/* ---- Module ---- */

const CORE_CMD_ROW_S g_astVodReqs[] = {
    CORE_CMD_ROW(200, VMP_VOD_QRY_MONTH_MSG_S, VMP_CreateVodQryMonthMsg, __MonthQryFromDrv),
    CORE_CMD_ROW(201, VMP_VOD_QRY_MSG_S, VMP_CreateVodQryMsg, __RecQryFromDrv),
    CORE_CMD_ROW(202, VMP_VOD_OPEN_MSG_S, VMP_CreateVodOpenMsg, VOD_OpenProc),
    CORE_CMD_ROW(203, VMP_VOD_OPEN_MMI_MSG_S, VMP_CreateVodOpenMmiMsg, __OpenMMI),
    CORE_CMD_ROW(204, VMP_VOD_PLAY_MSG_S, VMP_CreateVodPlayMsg, VOD_PlayProc),
    CORE_CMD_ROW(205, VMP_VOD_CLOSE_MSG_S, VMP_CreateVodCloseMsg, VOD_CloseProc),
    CORE_CMD_ROW(206, VMP_VOD_GET_PLAYSTATUS_MSG_S, VMP_CreateVodGetPlaystatusMsg, VOD_GetPlayStatusProc),
    CORE_CMD_ROW(208, VMP_VOD_JOIN_MSG_S, VMP_CreateVodJoinMsg, __JoinGroup),
    CORE_CMD_ROW(209, VMP_VOD_JOIN_MMI_MSG_S, VMP_CreateVodJoinMmiMsg, __JoinGroupMMI),
    CORE_CMD_ROW(210, VMP_VOD_LEAVE_MSG_S, VMP_CreateVodLeaveMsg, __LeaveGroup),
    CORE_CMD_ROW(211, VMP_VOD_QRY_LOCK_FILE_MSG_S, VMP_CreateVodQryLockFileMsg, __LockFileQry),
    CORE_CMD_ROW(212, VMP_VOD_SET_LOCK_FILE_MSG_S, VMP_CreateVodSetLockFileMsg, __LockFileSet),
    CORE_CMD_ROW(213, VMP_VOD_QRY_FILE_INFO_MSG_S, VMP_CreateVodQryFileInfoMsg, __GetLockFileInfo),
    CORE_CMD_ROW(214, VMP_VOD_QRY_TIME_RANGE_MSG_S, VMP_CreateVodQryTimeRangeMsg, __TimeRangeQry),
    CORE_CMD_ROW(215, VMP_VOD_BACKUP_MSG_S, VMP_CreateVodBackupMsg, __BackUp),
    CORE_CMD_ROW(216, VMP_BACKUP_CANCEL_MSG_S, VMP_CreateBackupCancelMsg, __BackUpCancel),
    CORE_CMD_ROW(217, VMP_GET_BACKUP_PROGRESS_MSG_S, VMP_CreateGetBackupProgressMsg, __BackUpProgress),
    CORE_CMD_ROW(218, VMP_VOD_TAG_ADD_MSG_S, VMP_CreateVodTagAddMsg, VOD_AddRecordTagProc),
    CORE_CMD_ROW(219, VMP_VOD_TAG_DEL_MSG_S, VMP_CreateVodTagDelMsg, VOD_DelRecordTagProc),
    CORE_CMD_ROW(220, VMP_VOD_TAG_CFG_MSG_S, VMP_CreateVodTagCfgMsg, VOD_CfgRecordTagProc),
    CORE_CMD_ROW(221, VMP_VOD_TAG_QRY_MSG_S, VMP_CreateVodTagQryMsg, VOD_QryRecordTagProc),
    CORE_CMD_ROW(222, VMP_VOD_EVENT_RECORD_QRY_MSG_S, VMP_CreateVodEventRecordQryMsg, VOD_QryRecordEventProc),
    CORE_CMD_ROW(223, VMP_VOD_OPEN_EX_FILE_MMI_MSG_S, VMP_CreateVodOpenExFileMmiMsg, __OpenExFileMMI),
    CORE_CMD_ROW(224, VMP_VOD_LOCK_BY_FILE_NAME_MSG_S, VMP_CreateVodLockByFileNameMsg, __VOD_LockByFileName),
    CORE_CMD_ROW(225, VMP_VOD_LOCK_BY_TIME_MSG_S, VMP_CreateVodLockByTimeMsg, __VOD_LockByTime),
    CORE_CMD_ROW(226, VMP_VOD_QRY_MMI_BY_INTG_MSG_S, VMP_CreateVodQryMmiByIntgMsg, __VOD_QryMMIByIntg),
    CORE_CMD_ROW(227, VMP_VOD_OPEN_MMI_BY_INTG_MSG_S, VMP_CreateVodOpenMmiByIntgMsg, __VOD_OpenMMIByIntg),
    CORE_CMD_ROW(228, VMP_VOD_GROUP_OPEN_MSG_S, VMP_CreateVodGroupOpenMsg, __GroupOpen),
    CORE_CMD_ROW(229, VMP_VOD_GROUP_RESTORE_MSG_S, VMP_CreateVodGroupRestoreMsg, __GroupRestore),
    CORE_CMD_ROW(230, VMP_VOD_OPEN_NET_BY_INTG_MSG_S, VMP_CreateVodOpenNetByIntgMsg, __VOD_OpenNetByIntg),
    CORE_CMD_ROW(231, VMP_VOD_GET_REPLAY_URL_MSG_S, VMP_CreateVodGetReplayUrlMsg, VOD_ReplayUrlQryProc),
    CORE_CMD_ROW(10400, VMP_VOD_DESCRIBE_MSG_S, VMP_CreateVodDescribeMsg, VOD_DescribeProc),
    CORE_CMD_ROW(10401, VMP_VOD_SETUP_MSG_S, VMP_CreateVodSetupMsg, __VOD_Setup),
    CORE_CMD_ROW(11041, VMP_GET_PLAYBACK_ABILITY_INNER_MSG_S, VMP_CreateGetPlaybackAbilityInnerMsg, VOD_GetAbilityProc),
};

VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg->u8Type != BP_MSG_TYPE_REQ)
        return nullptr;
    VMP_MSG_OBJ_S *pstObj = CORE_CreateFromTable(g_astVodReqs, pstMod->u32ModId, pstMsg);
    if (pstObj == nullptr)
        (void)CORE_SendNoBobyRspByReqHeader(pstMod->hModHandle, BP_E_PARAM, pstMsg);
    return pstObj;
}

uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    uint32_t u32Ret = Module_DefaultReg(pstMod);
    if (u32Ret != BP_OK)
        return u32Ret;
    static const BP_EVENT_REG_S s_astEv[] = {
        {.u32Major = DRV_SR_EV_MAJOR, .u32MinorMask = DRV_VOD_EV_END | DRV_VOD_EV_ABEND | DRV_VOD_EV_BACKUP_END | DRV_VOD_EV_BACKUP_FAIL,
         .pfnProc = VOD_PlayBackEventProc, .pArg = nullptr},
        {.u32Major = 1, .u32MinorMask = 0x20u | 0x10000u | 0x400000u, .pfnProc = VOD_PlayBackEventProc,
         .pArg = nullptr},
    };
    for (const BP_EVENT_REG_S &stEv : s_astEv)
        if ((u32Ret = BP_RegEvent(pstMod->hModHandle, &stEv)) != BP_OK)
            return u32Ret;
    DRV_VodSetEventSender(pstMod->hModHandle);
    if ((u32Ret = BP_MT_RegMtCmd(pstMod->hModHandle, VOD_MtShowStatus, 1, &g_stMtStatus, &g_stMtChl, nullptr)) != BP_OK)
        VOD_LOG(BP_LOG_ERROR, u32Ret, "Failed to reg mt(status)");
    return BP_OK;
}

uint32_t __mod_deinit(CORE_MOD_S *pstMod)
{
    auto *pstVod = reinterpret_cast<VOD_MOD_S *>(pstMod);
    DRV_VodSetEventSender(0);
    const uint32_t u32Ret = Module_DefaultDeInit(pstMod);
    if (pstVod->pstCtx != nullptr) {
        for (const VOD_CB_S &st : pstVod->pstCtx->lstCb)
            (void)DrvTask(DRV_VOD_STOP, st.VodHandle);
        delete pstVod->pstCtx;
        pstVod->pstCtx = nullptr;
    }
    if (g_pstVod == pstVod)
        g_pstVod = nullptr;
    return u32Ret;
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    auto *pstVod = reinterpret_cast<VOD_MOD_S *>(pstMod);
    Module_SetInfo(pstMod, pszName, 15);
    pstVod->pstCtx = new VOD_CTX_S();
    g_pstVod = pstVod;
    pstMod->pfnReg = __mod_reg;
    pstMod->pfnDeInit = __mod_deinit;
    return BP_OK;
}

} // namespace

CORE_MOD_S *Module_Vod_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(VOD_MOD_S), __mod_init, __mod_recv);
}
