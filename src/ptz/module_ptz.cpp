/*
 * Module "ptz": client PTZ messages 400-414, the camera side's 11053 and
 * 11060 and its answers to 407, 11054, 11061 and 11066.
 */
#include "src/ptz/ptz.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/drv/drv.h"
#include "platform/sys/sys_clock.h"
#include "platform/sys/sys_path.h"
#include "src/conf/conf_main.h"
#include "src/conf/conf_ptz.h"
#include "src/frame/core_cmd_table.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_proc.h"
#include "src/frame/user_func.h"
#include "src/ptz/ptz_cfg.h"
#include "src/serial/serial.h"
#include "src/vmp_msg/vmp_msg_chl_preset.h"
#include "src/vmp_msg/vmp_msg_ptz.h"

namespace {

#define PTZ_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_CORE, __VA_ARGS__)

constexpr uint32_t PTZ_E_INDEX = 50103;
constexpr uint32_t PTZ_E_PRESET = 50500;
constexpr uint32_t PTZ_E_PRESET_QRY = 50501;
constexpr uint32_t PTZ_E_TRACK_START = 50503;
constexpr uint32_t PTZ_E_TRACK_STOP = 50504;
constexpr uint32_t PTZ_E_CRUISE_QRY = 50505;
constexpr uint32_t PTZ_E_CRUISE = 50506;
constexpr uint32_t PTZ_E_CMD = 50507;
constexpr uint32_t PTZ_COUNTDOWN = 20;
constexpr int64_t PTZ_OPLOG_BURST_SEC = 20;
constexpr uint32_t PTZ_TIMER_MS = 1000;
constexpr uint8_t PTZ_DEV_LOCAL = 16;
constexpr uint8_t PTZ_DEV_CAMERA = 17;

struct PTZ_CHL_S {
    uint32_t u32No;
    int64_t s64LastTime; /* of the last PTZ command, platform seconds */
    char szUser[20];
    BP_ADDR_S stAddr;
    std::list<PTZ_CRUISE_S> lstCruise;
    uint32_t u32Track; /* bit k: track k + 1 is being recorded */
};

struct PTZ_PENDING_REQ_S {
    uint32_t u32Seq;        /* of the forwarded request */
    BP_MSG_HEAD_S *pstRsp;  /* prepared for the sender; owned by the entry */
    VMP_RES_CODE_S stRes;
    uint32_t u32PresetIdx;
    uint32_t u32Cmd;
    uint32_t u32Countdown;
};

struct PTZ_GUARD_INFO_S {
    uint32_t u32Enable;
    uint32_t u32Idle;
    uint32_t u32Mode;
    uint32_t u32Index;
};

struct PTZ_GUARD_CB_S {
    VMP_RES_CODE_S stRes;
    PTZ_GUARD_INFO_S stInfo;
};

struct PTZ_GUARD_REQ_S {
    uint32_t u32Seq;
    BP_MSG_HEAD_S *pstRsp;
    VMP_RES_CODE_S stRes;
    PTZ_GUARD_INFO_S stInfo;
    uint32_t u32Countdown;
    uint32_t u32SrcModId;
    uint16_t u16Cmd;
};

/* The control block and the lists; C++ members live here because the
 * module object itself is zeroed memory. */
struct PTZ_CTRL_S {
    uint32_t u32ReqSeq = 1;
    uint32_t u32LocalNum = 0;
    uint32_t u32IpNum = 0;
    bool bTemplates = false;
    std::vector<PTZ_CHL_S> vecChl;
    std::shared_mutex mtxPending;
    std::list<PTZ_PENDING_REQ_S> lstPending; /* under mtxPending */
    std::shared_mutex mtxGuardCb;
    std::list<PTZ_GUARD_CB_S> lstGuardCb; /* under mtxGuardCb */
    std::shared_mutex mtxGuardReq;
    std::list<PTZ_GUARD_REQ_S> lstGuardReq; /* under mtxGuardReq */
};

struct PTZ_MOD_S {
    CORE_MOD_S stMod;
    PTZ_CTRL_S *pstCtrl;
};

PTZ_MOD_S *g_pstPtz = nullptr;

PTZ_CTRL_S &Ctrl() { return *g_pstPtz->pstCtrl; }
uint32_t Hmod() { return g_pstPtz->stMod.hModHandle; }

/* ---- Channels ---- */

int __PTZ_GetChlNo(const VMP_RES_CODE_S *pstRes)
{
    const PTZ_CTRL_S &c = Ctrl();
    const uint32_t u32Total = c.u32LocalNum + c.u32IpNum;
    if (pstRes == nullptr)
        return -1;
    if (pstRes->u8ResType != 1) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_PARAM, "Param wrong: ResType=%u", pstRes->u8ResType);
        return -1;
    }
    if (pstRes->u8DevType != PTZ_DEV_LOCAL && pstRes->u8DevType != PTZ_DEV_CAMERA) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_PARAM, "Param wrong: DevType=%u", pstRes->u8DevType);
        return -1;
    }
    const uint32_t u32Max = pstRes->u8DevType == PTZ_DEV_LOCAL ? c.u32LocalNum : c.u32IpNum;
    if (pstRes->u8MappingChlIndex > u32Max) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_PARAM, "Param wrong: MapChlIdx=%d, MappingChlIndex=%u", static_cast<int>(u32Max),
                pstRes->u8MappingChlIndex);
        return -1;
    }
    if (pstRes->u8ChlID < 1 || pstRes->u8ChlID > u32Total) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_PARAM, "Param wrong: ChlID=%u, TotalChl=%u", pstRes->u8ChlID, u32Total);
        return -1;
    }
    return pstRes->u8ChlID - 1;
}

uint32_t __PTZ_SetResourceCode(uint32_t u32No, VMP_RES_CODE_S *pstRes)
{
    const PTZ_CTRL_S &c = Ctrl();
    if (u32No >= c.u32LocalNum + c.u32IpNum) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_PARAM, "ChlNo invalid ,chlNo=%d", static_cast<int>(u32No));
        return BP_E_PARAM;
    }
    *pstRes = VMP_RES_CODE_S{};
    pstRes->u8ResType = 1;
    pstRes->u8ChlID = static_cast<uint8_t>(u32No + 1);
    const bool bLocal = u32No < c.u32LocalNum;
    pstRes->u8DevType = bLocal ? PTZ_DEV_LOCAL : PTZ_DEV_CAMERA;
    pstRes->u8MappingChlIndex = static_cast<uint8_t>(bLocal ? u32No + 1 : u32No - c.u32LocalNum + 1);
    return BP_OK;
}

bool __PTZ_IsLocalChl(uint32_t u32No) { return u32No < Ctrl().u32LocalNum; }

bool IsCamera(const VMP_RES_CODE_S &stRes) { return stRes.u8DevType == PTZ_DEV_CAMERA; }

/* ---- Callers, rights, operation log ---- */

/* A client (through the gateway) names itself in IE 2; other modules may
 * leave it out. bRight: the PTZ right for the channel; else a live login. */
uint32_t CheckCaller(BP_MSG_HEAD_S *pstReq, const VMP_USER_LOG_INFO_S *pstUser, const VMP_RES_CODE_S *pstRes,
                     bool bRight)
{
    if (pstUser == nullptr)
        return CORE_IsFromGateway(Hmod(), pstReq) ? BP_E_NOAUTH : BP_OK;
    if (!bRight)
        return CORE_CheckLiveCaller(Hmod(), pstReq, pstUser);
    if (pstUser->u32LoginID == VMP_LOGIN_ID_INNER) {
        PTZ_LOG(BP_LOG_DETAIL, 0, "USER_CheckAuth(ONS)");
        return BP_OK;
    }
    char szName[sizeof(pstUser->szUserName) + 1] = {};
    memcpy(szName, pstUser->szUserName, sizeof(pstUser->szUserName));
    const uint32_t u32Ret = USER_CheckAuth(szName, pstUser->u32LoginID, pstRes, USER_AUTH_PTZ);
    if (u32Ret != 0)
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "USER_CheckAuth fail(err:%u)", u32Ret);
    return u32Ret;
}

/* A client's request without IE 2 is refused as such (105), whatever else
 * its decoder found missing. */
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
    char szName[sizeof(pstUser->szUserName) + 1] = {};
    memcpy(szName, pstUser->szUserName, sizeof(pstUser->szUserName));
    (void)CORE_WriteOptLog(3, u16Minor, pstRes, szName, &pstUser->stUserAddr);
}

/* The time of the previous command when the same user and address sent it,
 * else 0; records this one. */
int64_t PTZ_UpdateOperInfo(uint32_t u32No, const VMP_USER_LOG_INFO_S &stUser)
{
    PTZ_CHL_S &stChl = Ctrl().vecChl[u32No];
    const int64_t s64Now = SYS_ClockRealTimeSec();
    int64_t s64Last = 0;
    if (memcmp(stChl.szUser, stUser.szUserName, sizeof(stChl.szUser)) == 0 &&
        memcmp(&stChl.stAddr, &stUser.stUserAddr, sizeof(stChl.stAddr)) == 0) {
        s64Last = stChl.s64LastTime;
    } else {
        memcpy(stChl.szUser, stUser.szUserName, sizeof(stChl.szUser));
        stChl.stAddr = stUser.stUserAddr;
    }
    stChl.s64LastTime = s64Now;
    return s64Last;
}

/* ---- Answers ---- */

/* Sends a prepared response with the code (a failure carries no IEs) and
 * frees it. */
void __PTZ_PresetSetMsgAck(BP_MSG_HEAD_S *pstRsp, uint32_t u32Code)
{
    if (pstRsp == nullptr)
        return;
    pstRsp->u8Type = u32Code == 0 ? BP_MSG_TYPE_RSP_OK : BP_MSG_TYPE_RSP_FAIL;
    pstRsp->u16Status = static_cast<uint16_t>(u32Code);
    if (u32Code != 0)
        pstRsp->u32ContentLength = 0;
    if (BP_SendRespMsg(Hmod(), pstRsp) != 0)
        PTZ_LOG(BP_LOG_ERROR, u32Code, "Failed to send msg");
    BP_FreeMsgData(pstRsp);
}

/* The codec object's own response (created by the handler), sent once. */
uint32_t AnswerObj(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code)
{
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    pstObj->pstRspMsg = nullptr;
    if (pstRsp == nullptr)
        (void)CORE_SendNoBobyRspByReqHeader(Hmod(), u32Code, pstObj->pstReqMsg);
    else
        __PTZ_PresetSetMsgAck(pstRsp, u32Code);
    return u32Code;
}

/* Takes the codec object's prepared response out of it. */
BP_MSG_HEAD_S *TakeRsp(VMP_MSG_OBJ_S *pstObj)
{
    BP_MSG_HEAD_S *pstRsp = pstObj->pstRspMsg;
    pstObj->pstRspMsg = nullptr;
    return pstRsp;
}

uint32_t NextSeq(uint32_t *pu32Counter)
{
    PTZ_CTRL_S &c = Ctrl();
    *pu32Counter = c.u32ReqSeq++;
    return VMP_SeqForModule(*pu32Counter, g_pstPtz->stMod.u32ModId);
}

/* Heads the object's request for "oag_ctrl" and sends it; *pu32Seq is its
 * sequence number. */
uint32_t SendToOag(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd, uint32_t u32Counter)
{
    uint32_t u32OagId = 0;
    uint32_t u32Ret = BP_GetModuleID(Hmod(), "oag_ctrl", &u32OagId);
    if (u32Ret != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_NOMOD, "Failed to get module ID: MOD_CORE_OAG");
        return BP_E_NOMOD;
    }
    VMP_SetReqMsgHead(u16Cmd, u32Counter, g_pstPtz->stMod.u32ModId, u32OagId, Hmod(), pstObj);
    if ((u32Ret = BP_SendAsyncMsg(Hmod(), u32OagId, pstObj->pstReqMsg)) != 0)
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to send async msg(PTZ-->OAG).");
    return u32Ret;
}

/* Forwards a received client request itself to the camera side. */
uint32_t __PTZ_VmpMsgToIPC(VMP_MSG_OBJ_S *pstObj)
{
    uint32_t u32Counter = 0;
    (void)NextSeq(&u32Counter);
    return SendToOag(pstObj, pstObj->pstReqMsg->u16Command, u32Counter);
}

/* Sends a built request to the camera side and waits (3 s) for its answer:
 * 0 with *ppstRsp the caller's, or the code. */
uint32_t __PTZ_VmpSynMsgToOAG(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd, BP_MSG_HEAD_S **ppstRsp)
{
    uint32_t u32OagId = 0;
    if (BP_GetModuleID(Hmod(), "oag_ctrl", &u32OagId) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_NOMOD, "Failed to get module ID: MOD_CORE_OAG");
        return BP_E_NOMOD;
    }
    uint32_t u32Counter = 0;
    (void)NextSeq(&u32Counter);
    VMP_SetReqMsgHead(u16Cmd, u32Counter, g_pstPtz->stMod.u32ModId, u32OagId, Hmod(), pstObj);
    const uint32_t u32Ret = BP_SendSyncMsg(Hmod(), u32OagId, pstObj->pstReqMsg, 3, ppstRsp);
    if (u32Ret != 0)
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "bp_sendsynMsg err");
    return u32Ret;
}

/* Decodes a received answer with its codec object (the message stays the
 * platform's). */
uint32_t DecodeAnswer(VMP_MSG_OBJ_S *pstObj, BP_MSG_HEAD_S *pstAnswer)
{
    (void)VMP_CreateRspMsg(pstObj, pstAnswer);
    const uint32_t u32Ret = VMP_Decode_Rsp(pstObj);
    pstObj->pstRspMsg = nullptr;
    return u32Ret;
}

/* ---- Parked requests (both lists: entries with u32Seq, pstRsp, u32Countdown) ---- */

/* Takes the entry of that sequence number out under the write lock: true
 * when there was one. */
template <class T>
bool TakeBySeq(std::list<T> &lst, std::shared_mutex &mtx, uint32_t u32Seq, T *pstOut)
{
    std::unique_lock lk(mtx);
    for (auto it = lst.begin(); it != lst.end(); ++it) {
        if (it->u32Seq == u32Seq) {
            *pstOut = *it;
            lst.erase(it);
            return true;
        }
    }
    return false;
}

/* One second of every countdown; the entries that ran out are answered 114
 * (outside the lock) and removed. */
template <class T>
void CountDown(std::list<T> &lst, std::shared_mutex &mtx, void *pvArg)
{
    if (pvArg == nullptr) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid parameter");
        return;
    }
    std::vector<BP_MSG_HEAD_S *> vecDue;
    {
        std::unique_lock lk(mtx);
        for (auto it = lst.begin(); it != lst.end();) {
            if (--it->u32Countdown == 0) {
                vecDue.push_back(it->pstRsp);
                it = lst.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (BP_MSG_HEAD_S *pstRsp : vecDue)
        __PTZ_PresetSetMsgAck(pstRsp, BP_E_TIMEOUT);
}

/* ---- Pending camera requests ---- */

uint32_t __PTZ_PresetCacheAdd(uint32_t u32Seq, BP_MSG_HEAD_S *pstRsp, const VMP_RES_CODE_S &stRes,
                              uint32_t u32PresetIdx, uint32_t u32Cmd)
{
    if (pstRsp == nullptr)
        return BP_E_NULL;
    std::unique_lock lk(Ctrl().mtxPending);
    Ctrl().lstPending.remove_if([&](const PTZ_PENDING_REQ_S &st) { return st.u32Seq == u32Seq; });
    Ctrl().lstPending.push_back(PTZ_PENDING_REQ_S{u32Seq, pstRsp, stRes, u32PresetIdx, u32Cmd, PTZ_COUNTDOWN});
    return BP_OK;
}

/* Takes the entry of that sequence number out: 0, or 112 when none. */
uint32_t __PTZ_PresetCacheTake(uint32_t u32Seq, PTZ_PENDING_REQ_S *pstOut)
{
    return TakeBySeq(Ctrl().lstPending, Ctrl().mtxPending, u32Seq, pstOut) ? BP_OK : BP_E_GENERAL;
}

void PTZ_PresetCacheTimeOut(uint32_t, void *pvArg) { CountDown(Ctrl().lstPending, Ctrl().mtxPending, pvArg); }

/* Builds a request of the camera side with its codec, lets fnFill write
 * its IEs and sends it under the counter's sequence number: 0 or the code
 * (u32NoObj when the codec object was not made). */
template <class T, class F>
uint32_t SendInner(T *(*pfnCreate)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF), uint16_t u16Cmd, uint32_t u32Counter,
                   F fnFill, uint32_t u32NoObj = BP_E_NOMEM)
{
    VMP_OBJ_PTR<T> pstReq(pfnCreate(g_pstPtz->stMod.u32ModId, nullptr, nullptr));
    if (pstReq == nullptr) {
        PTZ_LOG(BP_LOG_ERROR, u32NoObj, "Failed to create msg");
        return u32NoObj;
    }
    uint32_t u32Ret = VMP_Encode_Req(pstReq.get());
    if (u32Ret != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode msg");
    } else {
        fnFill(*pstReq);
        if ((u32Ret = SendToOag(pstReq.get(), u16Cmd, u32Counter)) != 0)
            PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to send msg");
    }
    BP_FreeMsgData(pstReq->pstReqMsg);
    return u32Ret;
}

/* Answers and drops a parked request whose forwarding failed. */
void DropPending(uint32_t u32Seq, uint32_t u32Code)
{
    PTZ_PENDING_REQ_S st{};
    if (__PTZ_PresetCacheTake(u32Seq, &st) == 0)
        __PTZ_PresetSetMsgAck(st.pstRsp, u32Code);
}

/* ---- Preset table (53) ---- */

uint32_t ReadPresets(const VMP_RES_CODE_S &stRes, CFG_PRESET_S *pstRec)
{
    *pstRec = CFG_PRESET_S{};
    pstRec->stResCode = stRes;
    const uint32_t u32Ret = Cfg_Get(CFG_PRESET_CMD, pstRec);
    if (u32Ret == CFG_E_NOREC) {
        *pstRec = CFG_PRESET_S{};
        pstRec->stResCode = stRes;
        return BP_OK;
    }
    return u32Ret;
}

/* Sets (with the camera's name) or frees one entry. */
uint32_t UpdatePreset(const VMP_RES_CODE_S &stRes, uint32_t u32Idx, bool bSet, const char *pszName)
{
    auto pstRec = std::make_unique<CFG_PRESET_S>();
    uint32_t u32Ret = ReadPresets(stRes, pstRec.get());
    if (u32Ret != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to get cfg");
        return u32Ret;
    }
    if (u32Idx >= PTZ_PRESET_NUM)
        return BP_E_PARAM;
    PTZ_PRESET_ENTRY_S &stEnt = pstRec->astEntry[u32Idx];
    if (bSet) {
        stEnt.u32Status = 1;
        stEnt.u32PresetNo = u32Idx + 1;
        memset(stEnt.szToken, 0, sizeof(stEnt.szToken));
        if (pszName != nullptr)
            memcpy(stEnt.szToken, pszName, sizeof(stEnt.szToken) - 1);
    } else {
        stEnt.u32Status = 0;
        memset(stEnt.szToken, 0, sizeof(stEnt.szToken));
    }
    if ((u32Ret = Cfg_Set(CFG_PRESET_CMD, pstRec.get())) != 0)
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to set cfg");
    return u32Ret;
}

/* The prepared answer to a 407 preset save gets the camera's name. */
void AddToken(BP_MSG_HEAD_S **ppstRsp, const VMP_PRESET_TOKEN_S &stToken)
{
    VMP_OBJ_PTR<VMP_PTZ_COMMAND_MSG_S> pstObj(VMP_CreatePtzCommandMsg(g_pstPtz->stMod.u32ModId, nullptr, nullptr));
    if (pstObj == nullptr)
        return;
    BP_FreeMsgData(pstObj->pstReqMsg);
    pstObj->pstReqMsg = nullptr;
    (void)VMP_CreateRspMsg(pstObj.get(), *ppstRsp);
    pstObj->stPresetToken.u32Present = 1;
    if (VMP_Encode_Rsp(pstObj.get()) == 0 && pstObj->stPresetToken.Body() != nullptr)
        *pstObj->stPresetToken.Body() = stToken;
    *ppstRsp = pstObj->pstRspMsg;
    pstObj->pstRspMsg = nullptr;
}

/* ---- Local heads ---- */

uint32_t WritePort(uint32_t u32Port, const PTZLIB_CMD_BUF_S &stBuf)
{
    return SERIAL_Write(u32Port, stBuf.au8Cmd, std::min<uint32_t>(stBuf.u32Len, PTZLIB_CMD_MAX_BYTES));
}

uint32_t __PTZ_SendPtzCmd(uint32_t u32No, const PTZ_CMD_S &stCmd)
{
    VMP_RES_CODE_S stRes{};
    if (__PTZ_SetResourceCode(u32No, &stRes) != 0)
        return BP_E_GENERAL;
    CFG_PTZ_S stPtz{};
    stPtz.stResCode = stRes;
    if (Cfg_Get(CFG_PTZ_CMD, &stPtz) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Cfg_Get fail: CFG_PTZ_CMD, channel=%d", static_cast<int>(u32No));
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "__PTZ_GetPtzPara fail, channel=%d", static_cast<int>(u32No));
        return BP_E_GENERAL;
    }
    CFG_SERIAL_S stSer{};
    stSer.u32PortIdx = stPtz.u8SerialIdx;
    if (Cfg_Get(CFG_SERIAL_CMD, &stSer) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get serial(index:%u) config.", stPtz.u8SerialIdx);
        return BP_E_GENERAL;
    }
    if (stPtz.u8Enable != 1 || stSer.u32Mode != SERIAL_MODE_PTZ) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Camera type invalid: %u", stPtz.u8Enable);
        return BP_E_GENERAL;
    }
    PTZLIB_CMD_BUF_S stBuf{};
    uint32_t u32Ret = 0;
    if (stPtz.u8Protocol == 5 && stCmd.u32Cmd == PTZ_ALLSTOP) {
        const PTZ_CMD_S stZoom{PTZ_ZOOMTELESTOP, 0, 0, 0};
        if ((u32Ret = PTZLIB_GetPtzCmdBuffer(5, &stZoom, stPtz.u8PtzAddr, &stBuf)) != 0) {
            PTZ_LOG(BP_LOG_ERROR, u32Ret, "PTZLIB_GetPtzCmdBuffer fail");
            return u32Ret;
        }
        if (WritePort(stPtz.u8SerialIdx, stBuf) != 0) {
            PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "__PTZ_CmdBufProc fail");
            return BP_OK;
        }
        /* This protocol's heads miss an all-stop right behind a zoom stop. */
        SYS_ClockSleepMs(50);
    }
    stBuf = PTZLIB_CMD_BUF_S{};
    if ((u32Ret = PTZLIB_GetPtzCmdBuffer(stPtz.u8Protocol, &stCmd, stPtz.u8PtzAddr, &stBuf)) != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "PTZLIB_GetPtzCmdBuffer fail");
        return u32Ret;
    }
    if (stBuf.u32SpeedSet == 1 && stCmd.u32Cmd != PTZ_PRECALL && (stCmd.u32Cmd & 1) == 0 && stCmd.u32Cmd > 0x0100 &&
        stCmd.u32Cmd <= 0x0824) {
        PTZLIB_CMD_BUF_S stSpeed{};
        const PTZ_CMD_S stSet{PTZ_SPEEDSET, stCmd.u32Param1, stCmd.u32Param2, stCmd.u32Param3};
        if ((u32Ret = PTZLIB_GetPtzCmdBuffer(stPtz.u8Protocol, &stSet, stPtz.u8PtzAddr, &stSpeed)) != 0)
            PTZ_LOG(BP_LOG_ERROR, u32Ret, "PTZLIB_GetPtzCmdBuffer fail");
        if (u32Ret != 0 || WritePort(stPtz.u8SerialIdx, stSpeed) != 0) {
            PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "__PTZ_SetSpeed fail");
            return BP_OK;
        }
    }
    if (WritePort(stPtz.u8SerialIdx, stBuf) != 0)
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "__PTZ_CmdBufProc fail");
    return BP_OK;
}

/* ---- Cruises ---- */

uint32_t __PTZ_SetCruiseOnPtz(uint32_t u32No, const PTZ_CRUISE_S &stCruise)
{
    (void)__PTZ_SendPtzCmd(u32No, PTZ_CMD_S{PTZ_CRUISEDEL, stCruise.u32CruiseId, 0, 0});
    uint32_t u32Ret = __PTZ_SendPtzCmd(u32No, PTZ_CMD_S{PTZ_CRUISEADDSTART, stCruise.u32CruiseId, 0, 0});
    if (u32Ret != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "__PTZ_SendPtzCmd fail: PTZ_CRUISEADDSTART");
    } else {
        for (uint32_t k = 1; k <= stCruise.u32PointNum && k <= PTZ_CRUISE_POINTS; k++) {
            const PTZ_CRUISE_POINT_S &stPt = stCruise.astPoint[k - 1];
            u32Ret = __PTZ_SendPtzCmd(u32No, PTZ_CMD_S{PTZ_CRUISEADDPRESET, stPt.u16PresetNo + (k << 16),
                                                       stPt.u8Speed, stPt.u16Dwell});
            if (u32Ret != 0) {
                PTZ_LOG(BP_LOG_ERROR, u32Ret, "__PTZ_SendPtzCmd fail: PTZ_CRUISEADDPRESET");
                break;
            }
        }
        const uint32_t u32Stop = __PTZ_SendPtzCmd(u32No, PTZ_CMD_S{PTZ_CRUISEADDSTOP, 0, 0, 0});
        if (u32Stop != 0)
            PTZ_LOG(BP_LOG_ERROR, u32Stop, "__PTZ_SendPtzCmd fail: PTZ_CRUISEADDSTOP");
        if (u32Ret == 0)
            u32Ret = u32Stop;
    }
    if (u32Ret != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "__PTZ_SetCruiseOnPtz fail: ChlNo=%d, CruiseId=%u", static_cast<int>(u32No),
                stCruise.u32CruiseId);
        return BP_E_GENERAL;
    }
    return BP_OK;
}

uint32_t __PTZ_DelCruise(uint32_t u32No, uint32_t u32Id)
{
    PTZ_CHL_S &stChl = Ctrl().vecChl[u32No];
    auto it = std::find_if(stChl.lstCruise.begin(), stChl.lstCruise.end(),
                           [&](const PTZ_CRUISE_S &st) { return st.u32CruiseId == u32Id && st.u32Enable == 1; });
    if (it == stChl.lstCruise.end())
        return BP_OK;
    stChl.lstCruise.erase(it);
    VMP_RES_CODE_S stRes{};
    (void)__PTZ_SetResourceCode(u32No, &stRes);
    const uint32_t u32Ret = PTZ_CfgCruiseDel(&stRes, u32Id);
    if (u32Ret != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Set fail: CFG_CRUISE_DEL_CMD");
        return BP_E_GENERAL;
    }
    return BP_OK;
}

uint32_t __PTZ_AddCruise(uint32_t u32No, const PTZ_CRUISE_S &stCruise)
{
    VMP_RES_CODE_S stRes{};
    (void)__PTZ_SetResourceCode(u32No, &stRes);
    const uint32_t u32Ret = PTZ_CfgCruiseAdd(&stRes, &stCruise);
    if (u32Ret != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Cfg_Set fail: CFG_CRUISE_ADD_CMD");
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "__PTZ_AddCruise fail: ChlNo=%d, CruiseId=%u", static_cast<int>(u32No),
                stCruise.u32CruiseId);
        return BP_E_GENERAL;
    }
    std::list<PTZ_CRUISE_S> &lst = Ctrl().vecChl[u32No].lstCruise;
    lst.remove_if([&](const PTZ_CRUISE_S &st) { return st.u32CruiseId == stCruise.u32CruiseId; });
    lst.push_back(stCruise);
    return BP_OK;
}

uint32_t PTZ_SetCruise(const VMP_RES_CODE_S &stRes, const PTZ_CRUISE_S &stCruise)
{
    const int s32No = __PTZ_GetChlNo(&stRes);
    if (s32No < 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "__PTZ_GetChlNo fail");
        return BP_E_GENERAL;
    }
    const uint32_t u32No = static_cast<uint32_t>(s32No);
    if (__PTZ_DelCruise(u32No, stCruise.u32CruiseId) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "__PTZ_DelCruise fail: ChlNo=%d, CruiseId=%u", s32No, stCruise.u32CruiseId);
        return BP_E_GENERAL;
    }
    if (__PTZ_IsLocalChl(u32No)) {
        CFG_PTZ_S stPtz{};
        stPtz.stResCode = stRes;
        if (Cfg_Get(CFG_PTZ_CMD, &stPtz) == 0 && stPtz.u8Enable == 1 && PTZLIB_IsCruiseSupported(stPtz.u8Protocol) &&
            __PTZ_SetCruiseOnPtz(u32No, stCruise) != 0)
            return BP_E_GENERAL;
    }
    return __PTZ_AddCruise(u32No, stCruise);
}

void __PTZ_GetCruiseList(uint32_t u32No)
{
    PTZ_CHL_S &stChl = Ctrl().vecChl[u32No];
    stChl.lstCruise.clear();
    CFG_CRUISE_S stRec{};
    (void)__PTZ_SetResourceCode(u32No, &stRec.stResCode);
    if (PTZ_CfgCruiseGet(&stRec) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Cfg_Get fail: CFG_CRUISE_QUERYCMD, channel=%d", static_cast<int>(u32No));
        return;
    }
    const uint32_t u32Num = std::min(stRec.u32Num, PTZ_CRUISE_NUM);
    bool bValid = true;
    for (uint32_t i = 0; i < u32Num && bValid; i++) {
        const uint32_t u32Id = stRec.astCruise[i].u32CruiseId;
        bValid = u32Id >= 1 && u32Id <= PTZ_CRUISE_NUM;
        for (uint32_t j = 0; j < i && bValid; j++)
            bValid = stRec.astCruise[j].u32CruiseId != u32Id;
    }
    if (bValid) {
        for (uint32_t i = 0; i < u32Num; i++)
            stChl.lstCruise.push_back(stRec.astCruise[i]);
        return;
    }
    /* A damaged record: keep each slot's enable flag under the ids 1 to 4
     * without points, and store that. */
    CFG_CRUISE_S stReset{};
    stReset.stResCode = stRec.stResCode;
    stReset.u32Num = u32Num;
    for (uint32_t i = 0; i < u32Num; i++) {
        PTZ_CRUISE_S st{};
        st.u32Enable = stRec.astCruise[i].u32Enable;
        st.u32CruiseId = i + 1;
        stReset.astCruise[i] = st;
        stChl.lstCruise.push_back(st);
    }
    if (PTZ_CfgCruiseReset(&stReset) != 0)
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Cfg_Set fail: CFG_CRUISE_RESET_CMD, channel=%d", static_cast<int>(u32No));
}

void __PTZ_InitPtzStatus(uint32_t u32No)
{
    PTZ_CHL_S &stChl = Ctrl().vecChl[u32No];
    stChl.u32No = u32No;
    stChl.s64LastTime = 0;
    memset(stChl.szUser, 0, sizeof(stChl.szUser));
    stChl.stAddr = BP_ADDR_S{};
    stChl.u32Track = 0;
    __PTZ_GetCruiseList(u32No);
}

/* ---- 407 ---- */

uint32_t PTZ_ProcCommandVmpMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PTZ_COMMAND_MSG_S>(pstObj);
    if (VMP_CreateRspMsg(pstMsg, nullptr) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_FAILED, "VMP_CreateRspMsg fail");
        return BP_E_FAILED;
    }
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0 || pstMsg->stResCode.Body() == nullptr || pstMsg->stPtzCmd.Body() == nullptr) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode msg");
        return AnswerObj(pstMsg, DecodeFailCode(pstMsg->pstReqMsg, u32Ret));
    }
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    const VMP_PTZ_CMD_S stCmd = *pstMsg->stPtzCmd.Body();
    const VMP_USER_LOG_INFO_S *pstUser = pstMsg->stUserLog.Body();
    const int s32No = __PTZ_GetChlNo(&stRes);
    if (s32No < 0)
        return AnswerObj(pstMsg, BP_E_PARAM);
    /* "linkage" is known by the header's source, which the platform sets. */
    uint32_t u32LinkId = 0;
    if (BP_GetModuleID(Hmod(), "linkage", &u32LinkId) != 0)
        PTZ_LOG(BP_LOG_ERROR, BP_E_NOMOD, "Failed to get module ID: MOD_CORE_LINKAGE");
    const bool bLinkage = u32LinkId != 0 && pstMsg->pstReqMsg->u32SrcModId == u32LinkId;
    if (!bLinkage) {
        if ((u32Ret = CheckCaller(pstMsg->pstReqMsg, pstUser, &stRes, true)) != 0) {
            PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to through authentication(PTZ).");
            return AnswerObj(pstMsg, u32Ret);
        }
        if (pstUser != nullptr) {
            const int64_t s64Last = PTZ_UpdateOperInfo(static_cast<uint32_t>(s32No), *pstUser);
            const int64_t s64Diff = SYS_ClockRealTimeSec() - s64Last;
            if (s64Diff > PTZ_OPLOG_BURST_SEC || s64Diff < -PTZ_OPLOG_BURST_SEC)
                OptLog(459, &stRes, pstUser);
        }
    }
    if (!IsCamera(stRes)) {
        PTZ_LOG(BP_LOG_NOTICE, PTZ_E_CMD, "The DevType is not DEV_DIGITAL_ENCODER");
        return AnswerObj(pstMsg, 0);
    }
    uint32_t u32Counter = 0;
    const uint32_t u32Seq = NextSeq(&u32Counter);
    const uint32_t u32PresetIdx = stCmd.u16Cmd == PTZ_PRESAVE || stCmd.u16Cmd == PTZ_PREDEL ? stCmd.u8Param1 : 0;
    if ((u32Ret = __PTZ_PresetCacheAdd(u32Seq, TakeRsp(pstMsg), stRes, u32PresetIdx, stCmd.u16Cmd)) != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to add cache");
        return AnswerObj(pstMsg, u32Ret);
    }
    u32Ret = SendInner(VMP_CreatePtzCommandMsg, VMP_MSG_PTZ_COMMAND, u32Counter, [&](VMP_PTZ_COMMAND_MSG_S &stReq) {
        *stReq.stResCode.Body() = stRes;
        /* Only the code and the two parameters travel on. */
        *stReq.stPtzCmd.Body() = VMP_PTZ_CMD_S{stCmd.u16Cmd, stCmd.u8Param1, stCmd.u8Param2, {}};
    });
    if (u32Ret != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "__PTZ_CommandInnerReqProc fail");
        DropPending(u32Seq, u32Ret);
    }
    return u32Ret;
}

uint32_t PTZ_ProcCommandInnerRspVmpMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PTZ_COMMAND_MSG_S>(pstObj);
    PTZ_PENDING_REQ_S stEnt{};
    if (__PTZ_PresetCacheTake(pstMsg->pstReqMsg->u32SeqNum, &stEnt) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to put cache");
        return BP_E_GENERAL;
    }
    const uint32_t u32Status = pstMsg->pstReqMsg->u8Type == BP_MSG_TYPE_RSP_OK ? 0 : pstMsg->pstReqMsg->u16Status;
    if (DecodeAnswer(pstMsg, pstMsg->pstReqMsg) != 0)
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to decode msg");
    uint32_t u32Code = u32Status;
    if (u32Status != 0 && stEnt.u32Cmd != PTZ_PREDEL)
        PTZ_LOG(BP_LOG_ERROR, u32Status, "Oag failed");
    if ((u32Status == 0 && stEnt.u32Cmd == PTZ_PRESAVE) || stEnt.u32Cmd == PTZ_PREDEL) {
        const VMP_PRESET_TOKEN_S *pstToken = pstMsg->stPresetToken.Body();
        u32Code = UpdatePreset(stEnt.stRes, stEnt.u32PresetIdx, stEnt.u32Cmd == PTZ_PRESAVE,
                               pstToken != nullptr ? pstToken->szToken : nullptr);
        if (u32Code == 0 && pstToken != nullptr && stEnt.u32Cmd == PTZ_PRESAVE)
            AddToken(&stEnt.pstRsp, *pstToken);
    }
    __PTZ_PresetSetMsgAck(stEnt.pstRsp, stEnt.u32Cmd == PTZ_PRESAVE ? u32Code : 0);
    return BP_OK;
}

/* ---- 400, 409 and their inner answers ---- */

template <class TReq, class TInner>
uint32_t PresetToCamera(VMP_MSG_OBJ_S *pstObj, VMP_U32_S *(*pfnIdx)(TReq *), uint16_t u16Minor, uint16_t u16InnerCmd,
                        TInner *(*pfnCreate)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF), const char *pszFail)
{
    auto *pstMsg = VMP_As<TReq>(pstObj);
    if (VMP_CreateRspMsg(pstMsg, nullptr) != 0)
        return BP_E_FAILED;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    const VMP_RES_CODE_S *pstRes = u32Ret == 0 ? pstMsg->stResCode.Body() : nullptr;
    const VMP_U32_S *pstIdx = u32Ret == 0 ? pfnIdx(pstMsg) : nullptr;
    if (pstRes == nullptr || pstIdx == nullptr) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode msg");
        return AnswerObj(pstMsg, DecodeFailCode(pstMsg->pstReqMsg, u32Ret));
    }
    const VMP_RES_CODE_S stRes = *pstRes;
    const uint32_t u32Idx = pstIdx->u32Value & 0xFF;
    if (__PTZ_GetChlNo(&stRes) < 0)
        return AnswerObj(pstMsg, BP_E_PARAM);
    if ((u32Ret = CheckCaller(pstMsg->pstReqMsg, pstMsg->stUserLog.Body(), &stRes, true)) != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to through authentication(PTZ).");
        return AnswerObj(pstMsg, u32Ret);
    }
    OptLog(u16Minor, &stRes, pstMsg->stUserLog.Body());
    if (!IsCamera(stRes)) {
        PTZ_LOG(BP_LOG_NOTICE, 0, "The DevType is not DEV_DIGITAL_ENCODER");
        return AnswerObj(pstMsg, 0);
    }
    uint32_t u32Counter = 0;
    const uint32_t u32Seq = NextSeq(&u32Counter);
    if ((u32Ret = __PTZ_PresetCacheAdd(u32Seq, TakeRsp(pstMsg), stRes, u32Idx, u16InnerCmd)) != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to add cache");
        return AnswerObj(pstMsg, u32Ret);
    }
    u32Ret = SendInner(pfnCreate, u16InnerCmd, u32Counter, [&](TInner &stReq) {
        *stReq.stResCode.Body() = stRes;
        *stReq.stPresetId.Body() = VMP_U32_S{u32Idx};
    });
    if (u32Ret != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "%s", pszFail);
        DropPending(u32Seq, u32Ret);
    }
    return u32Ret;
}

uint32_t PTZ_PresetSetProc(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t PTZ_PresetDelProc(VMP_MSG_OBJ_S *pstObj, void *);

uint32_t PTZ_PresetSetInnerRspProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PTZ_PRESET_SET_INNER_MSG_S>(pstObj);
    PTZ_PENDING_REQ_S stEnt{};
    if (__PTZ_PresetCacheTake(pstMsg->pstReqMsg->u32SeqNum, &stEnt) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to put cache");
        return BP_E_GENERAL;
    }
    uint32_t u32Code = pstMsg->pstReqMsg->u8Type == BP_MSG_TYPE_RSP_OK ? 0 : pstMsg->pstReqMsg->u16Status;
    if (u32Code != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Code, "Oag failed");
    } else {
        if (DecodeAnswer(pstMsg, pstMsg->pstReqMsg) != 0)
            PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to decode msg");
        const VMP_PRESET_TOKEN_S *pstToken = pstMsg->stPresetToken.Body();
        u32Code = UpdatePreset(stEnt.stRes, stEnt.u32PresetIdx, true, pstToken != nullptr ? pstToken->szToken : nullptr);
    }
    __PTZ_PresetSetMsgAck(stEnt.pstRsp, u32Code);
    return BP_OK;
}

/* The camera's status is not looked at: the preset goes either way. */
uint32_t PTZ_PresetDelInnerRspProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    PTZ_PENDING_REQ_S stEnt{};
    if (__PTZ_PresetCacheTake(pstObj->pstReqMsg->u32SeqNum, &stEnt) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to put cache");
        return BP_E_GENERAL;
    }
    __PTZ_PresetSetMsgAck(stEnt.pstRsp, UpdatePreset(stEnt.stRes, stEnt.u32PresetIdx, false, nullptr));
    return BP_OK;
}

uint32_t PTZ_PresetPutInnerProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PTZ_PRESET_PUT_INNER_MSG_S>(pstObj);
    if (VMP_CreateRspMsg(pstMsg, nullptr) != 0)
        return BP_E_FAILED;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0 || pstMsg->stResCode.Body() == nullptr) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode msg");
        return AnswerObj(pstMsg, DecodeFailCode(pstMsg->pstReqMsg, u32Ret));
    }
    auto pstRec = std::make_unique<CFG_PRESET_S>();
    if ((u32Ret = ReadPresets(*pstMsg->stResCode.Body(), pstRec.get())) != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to get cfg");
        return AnswerObj(pstMsg, u32Ret);
    }
    std::vector<bool> vecKeep(PTZ_PRESET_NUM, false);
    for (uint32_t n = 0; n < pstMsg->stPresetToken.Count(); n++) {
        const VMP_PRESET_TOKEN_S *pstTok = pstMsg->stPresetToken.At(n);
        for (uint32_t i = 0; i < PTZ_PRESET_NUM; i++) {
            if (strncmp(pstRec->astEntry[i].szToken, pstTok->szToken, sizeof(pstTok->szToken)) == 0) {
                vecKeep[i] = true;
                break;
            }
        }
    }
    for (uint32_t i = 0; i < PTZ_PRESET_NUM; i++) {
        if (!vecKeep[i]) {
            pstRec->astEntry[i].u32Status = 0;
            memset(pstRec->astEntry[i].szToken, 0, sizeof(pstRec->astEntry[i].szToken));
        }
    }
    if ((u32Ret = Cfg_Set(CFG_PRESET_CMD, pstRec.get())) != 0)
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to set cfg");
    return AnswerObj(pstMsg, u32Ret);
}

/* ---- PTZ_ProcVmpMsg: the other client requests ---- */

/* The opening shared by them: response, decode, channel, caller. */
template <class T>
uint32_t Opening(T *pstMsg, bool bRight, int *ps32No)
{
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0 || pstMsg->stResCode.Body() == nullptr) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode msg");
        return DecodeFailCode(pstMsg->pstReqMsg, u32Ret);
    }
    if ((*ps32No = __PTZ_GetChlNo(pstMsg->stResCode.Body())) < 0)
        return BP_E_PARAM;
    if ((u32Ret = CheckCaller(pstMsg->pstReqMsg, pstMsg->stUserLog.Body(), pstMsg->stResCode.Body(), bRight)) != 0)
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to through authentication(PTZ).");
    return u32Ret;
}

uint32_t QueryPreset(VMP_QUERY_PRESET_MSG_S *pstMsg)
{
    int s32No = -1;
    uint32_t u32Ret = Opening(pstMsg, false, &s32No);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    if (VMP_Encode_Rsp(pstMsg) != 0) {
        PTZ_LOG(BP_LOG_ERROR, PTZ_E_PRESET_QRY, "VMP_Encode_Rsp fail");
        return PTZ_E_PRESET_QRY;
    }
    auto pstRec = std::make_unique<CFG_PRESET_S>();
    if (ReadPresets(stRes, pstRec.get()) != 0) {
        PTZ_LOG(BP_LOG_ERROR, PTZ_E_PRESET_QRY, "PTZ_QueryPreset fail");
        return PTZ_E_PRESET_QRY;
    }
    VMP_PRESET_MAP_S *pstMap = pstMsg->stRspPresetMap.Body();
    *pstMap = VMP_PRESET_MAP_S{};
    for (uint32_t i = 0; i < PTZ_PRESET_NUM; i++) {
        if (pstRec->astEntry[i].u32Status == 1)
            pstMap->au8Map[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        else if (pstRec->astEntry[i].u32Status != 0)
            PTZ_LOG(BP_LOG_ERROR, 0, "Preset status invalid");
    }
    return BP_OK;
}

uint32_t QueryTrack(VMP_QUERY_TRACK_MSG_S *pstMsg)
{
    int s32No = -1;
    uint32_t u32Ret = Opening(pstMsg, false, &s32No);
    if (u32Ret != 0)
        return u32Ret;
    if (VMP_Encode_Rsp(pstMsg) != 0) {
        PTZ_LOG(BP_LOG_ERROR, 50102, "VMP_Encode_Rsp fail.[err:%u]", 50102u);
        return 50102;
    }
    const uint32_t u32Bits = Ctrl().vecChl[static_cast<uint32_t>(s32No)].u32Track;
    memcpy(pstMsg->stRspTrackStatus.Body()->au8TrackMap, &u32Bits, sizeof(u32Bits));
    return BP_OK;
}

uint32_t RecordTrack(VMP_START_RECORD_TRACK_MSG_S *pstMsg, bool bStart)
{
    int s32No = -1;
    uint32_t u32Ret = Opening(pstMsg, true, &s32No);
    if (u32Ret != 0)
        return u32Ret;
    OptLog(bStart ? 461 : 462, pstMsg->stResCode.Body(), pstMsg->stUserLog.Body());
    const VMP_TRACK_INDEX_S *pstIdx = pstMsg->stTrackIndex.Body();
    if (pstIdx == nullptr || pstIdx->u8TrackIndex != 0) {
        PTZ_LOG(BP_LOG_ERROR, PTZ_E_INDEX, "Track index invalid: %u", pstIdx == nullptr ? 0 : pstIdx->u8TrackIndex);
        return PTZ_E_INDEX;
    }
    const uint32_t u32Fail = bStart ? PTZ_E_TRACK_START : PTZ_E_TRACK_STOP;
    if (IsCamera(*pstMsg->stResCode.Body()) && __PTZ_VmpMsgToIPC(pstMsg) != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Fail, "__PTZ_VmpMsgToIPC fail.[err:%u]", u32Fail);
        return u32Fail;
    }
    uint32_t &u32Bits = Ctrl().vecChl[static_cast<uint32_t>(s32No)].u32Track;
    u32Bits = bStart ? (u32Bits | 1u) : (u32Bits & ~1u);
    return BP_OK;
}

uint32_t QueryCruise(VMP_QUERY_CRUISE_MSG_S *pstMsg)
{
    int s32No = -1;
    uint32_t u32Ret = Opening(pstMsg, false, &s32No);
    if (u32Ret != 0)
        return u32Ret;
    pstMsg->stRspCruise.SetCount(PTZ_CRUISE_NUM);
    pstMsg->stRspCruiseState.SetCount(PTZ_CRUISE_NUM);
    if (VMP_Encode_Rsp(pstMsg) != 0) {
        PTZ_LOG(BP_LOG_ERROR, PTZ_E_CRUISE_QRY, "VMP_Encode_Rsp fail");
        return PTZ_E_CRUISE_QRY;
    }
    uint32_t k = 0;
    for (const PTZ_CRUISE_S &st : Ctrl().vecChl[static_cast<uint32_t>(s32No)].lstCruise) {
        if (k >= PTZ_CRUISE_NUM)
            break;
        VMP_CRUISE_S *pstOut = pstMsg->stRspCruise.At(k);
        *pstOut = VMP_CRUISE_S{};
        pstOut->u16CruiseNo = static_cast<uint16_t>(st.u32CruiseId - 1);
        pstOut->u16PointNum = static_cast<uint16_t>(st.u32PointNum);
        for (uint32_t i = 0; i < st.u32PointNum && i < PTZ_CRUISE_POINTS; i++) {
            pstOut->astPoint[i].u8PresetNo = static_cast<uint8_t>(st.astPoint[i].u16PresetNo - 1);
            pstOut->astPoint[i].u16DwellTime = st.astPoint[i].u16Dwell;
            pstOut->astPoint[i].u8Speed = st.astPoint[i].u8Speed;
        }
        pstMsg->stRspCruiseState.At(k)->u32Value = st.u32Enable;
        k++;
    }
    return BP_OK;
}

PTZ_CRUISE_S CruiseOf(const VMP_CRUISE_S &stIe)
{
    PTZ_CRUISE_S st{};
    st.u32Enable = 1;
    st.u32CruiseId = stIe.u16CruiseNo + 1u;
    st.u32PointNum = stIe.u16PointNum;
    for (uint32_t i = 0; i < stIe.u16PointNum && i < PTZ_CRUISE_POINTS; i++) {
        st.astPoint[i].u16PresetNo = static_cast<uint16_t>(stIe.astPoint[i].u8PresetNo + 1);
        st.astPoint[i].u8Speed = stIe.astPoint[i].u8Speed;
        st.astPoint[i].u16Dwell = stIe.astPoint[i].u16DwellTime;
    }
    return st;
}

uint32_t SetCruise(VMP_SET_CRUISE_MSG_S *pstMsg)
{
    int s32No = -1;
    uint32_t u32Ret = Opening(pstMsg, true, &s32No);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    OptLog(508, &stRes, pstMsg->stUserLog.Body());
    const VMP_CRUISE_S *pstIe = pstMsg->stCruise.Body();
    if (pstIe == nullptr || pstIe->u16CruiseNo > 3 || pstIe->u16PointNum > PTZ_CRUISE_POINTS) {
        PTZ_LOG(BP_LOG_ERROR, PTZ_E_INDEX, "Cruise wrong, CruiseIndex=%u, PresetNum=%u",
                pstIe == nullptr ? 0 : pstIe->u16CruiseNo, pstIe == nullptr ? 0 : pstIe->u16PointNum);
        return PTZ_E_INDEX;
    }
    const PTZ_CRUISE_S stCruise = CruiseOf(*pstIe);
    if (IsCamera(stRes) && __PTZ_VmpMsgToIPC(pstMsg) != 0) {
        PTZ_LOG(BP_LOG_ERROR, PTZ_E_CRUISE, "__PTZ_VmpMsgToIPC fail");
        return PTZ_E_CRUISE;
    }
    if (PTZ_SetCruise(stRes, stCruise) != 0) {
        PTZ_LOG(BP_LOG_ERROR, PTZ_E_CRUISE, "Set cruise error");
        return PTZ_E_CRUISE;
    }
    return BP_OK;
}

uint32_t DelCruise(VMP_DEL_CRUISE_MSG_S *pstMsg)
{
    int s32No = -1;
    uint32_t u32Ret = Opening(pstMsg, true, &s32No);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    OptLog(549, &stRes, pstMsg->stUserLog.Body());
    const VMP_CRUISE_ID_S *pstId = pstMsg->stCruiseId.Body();
    const uint32_t u32Id = pstId == nullptr ? 0 : pstId->u32CruiseNo + 1;
    if (pstId == nullptr || pstId->u32CruiseNo >= PTZ_CRUISE_NUM) {
        PTZ_LOG(BP_LOG_ERROR, PTZ_E_INDEX, "Cruise wrong, CruiseIndex=%u", u32Id);
        return PTZ_E_INDEX;
    }
    if (IsCamera(stRes) && __PTZ_VmpMsgToIPC(pstMsg) != 0) {
        PTZ_LOG(BP_LOG_ERROR, PTZ_E_CRUISE, "__PTZ_VmpMsgToIPC fail");
        return PTZ_E_CRUISE;
    }
    if ((u32Ret = __PTZ_DelCruise(static_cast<uint32_t>(s32No), u32Id)) != 0)
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "PTZ DelCruise fail: CruiseId=%u", u32Id);
    return u32Ret;
}

/* 410 and 411 ask the camera synchronously; a camera failure answers its
 * own status. */
template <class T>
uint32_t AskCamera(T *pstMsg, uint16_t u16Cmd, T **ppstAnswer, VMP_OBJ_PTR<T> *ppstObj, BP_MSG_HEAD_S **ppstRsp,
                   T *(*pfnCreate)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF))
{
    ppstObj->reset(pfnCreate(g_pstPtz->stMod.u32ModId, nullptr, nullptr));
    if (*ppstObj == nullptr)
        return BP_E_NULL;
    T *pstReq = ppstObj->get();
    uint32_t u32Ret = VMP_Encode_Req(pstReq);
    if (u32Ret != 0)
        return u32Ret;
    *pstReq->stResCode.Body() = *pstMsg->stResCode.Body();
    if (pstMsg->stUserLog.Body() != nullptr && pstReq->stUserLog.Body() != nullptr)
        *pstReq->stUserLog.Body() = *pstMsg->stUserLog.Body();
    u32Ret = __PTZ_VmpSynMsgToOAG(pstReq, u16Cmd, ppstRsp);
    BP_FreeMsgData(pstReq->pstReqMsg);
    pstReq->pstReqMsg = nullptr;
    if (u32Ret != 0)
        return PTZ_E_PRESET;
    if ((*ppstRsp)->u8Type != BP_MSG_TYPE_RSP_OK)
        return (*ppstRsp)->u16Status != 0 ? static_cast<uint32_t>((*ppstRsp)->u16Status)
                                          : static_cast<uint32_t>(BP_E_GENERAL);
    if ((u32Ret = DecodeAnswer(pstReq, *ppstRsp)) != 0)
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode response msg, err[%u].", u32Ret);
    *ppstAnswer = pstReq;
    return u32Ret;
}

uint32_t CreatePreset(VMP_CREATE_PRESET_MSG_S *pstMsg)
{
    int s32No = -1;
    uint32_t u32Ret = Opening(pstMsg, true, &s32No);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    OptLog(548, &stRes, pstMsg->stUserLog.Body());
    if (!IsCamera(stRes))
        return BP_OK;
    VMP_OBJ_PTR<VMP_CREATE_PRESET_MSG_S> pstObj;
    VMP_CREATE_PRESET_MSG_S *pstAnswer = nullptr;
    BP_MSG_HEAD_S *pstRsp = nullptr;
    u32Ret = AskCamera(pstMsg, VMP_MSG_CREATE_PRESET, &pstAnswer, &pstObj, &pstRsp, VMP_CreateCreatePresetMsg);
    std::unique_ptr<BP_MSG_HEAD_S, void (*)(BP_MSG_HEAD_S *)> pstOwn(pstRsp, [](BP_MSG_HEAD_S *p) {
        if (p != nullptr)
            BP_FreeMsgData(p);
    });
    if (u32Ret != 0 || pstAnswer == nullptr || pstAnswer->stPresetId.Body() == nullptr) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Create preset on IPC fail.");
        return u32Ret != 0 ? u32Ret : PTZ_E_PRESET;
    }
    const uint32_t u32Idx = pstAnswer->stPresetId.Body()->u32Value & 0xFF;
    if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != 0)
        return u32Ret;
    pstMsg->stPresetId.Body()->u32Value = u32Idx;
    auto pstRec = std::make_unique<CFG_PRESET_S>();
    if (ReadPresets(stRes, pstRec.get()) == 0) {
        pstRec->astEntry[u32Idx].u32Status = 1;
        if (Cfg_Set(CFG_PRESET_CMD, pstRec.get()) == 0)
            return BP_OK;
    }
    PTZ_LOG(BP_LOG_ERROR, PTZ_E_PRESET, "Set preset on IPC fail, preset index: %u, err[%u].", u32Idx, PTZ_E_PRESET);
    return PTZ_E_PRESET;
}

uint32_t CreateCruise(VMP_CREATE_CRUISE_MSG_S *pstMsg)
{
    int s32No = -1;
    uint32_t u32Ret = Opening(pstMsg, true, &s32No);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    OptLog(550, &stRes, pstMsg->stUserLog.Body());
    if (!IsCamera(stRes)) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid resource Type[%u]", stRes.u8DevType);
        return BP_E_PARAM;
    }
    VMP_OBJ_PTR<VMP_CREATE_CRUISE_MSG_S> pstObj;
    VMP_CREATE_CRUISE_MSG_S *pstAnswer = nullptr;
    BP_MSG_HEAD_S *pstRsp = nullptr;
    u32Ret = AskCamera(pstMsg, VMP_MSG_CREATE_CRUISE, &pstAnswer, &pstObj, &pstRsp, VMP_CreateCreateCruiseMsg);
    std::unique_ptr<BP_MSG_HEAD_S, void (*)(BP_MSG_HEAD_S *)> pstOwn(pstRsp, [](BP_MSG_HEAD_S *p) {
        if (p != nullptr)
            BP_FreeMsgData(p);
    });
    if (u32Ret != 0 || pstAnswer == nullptr || pstAnswer->stCruise.Body() == nullptr) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Create preset on IPC fail.");
        return u32Ret != 0 ? u32Ret : PTZ_E_PRESET;
    }
    const VMP_CRUISE_S stIe = *pstAnswer->stCruise.Body();
    if (stIe.u16CruiseNo >= PTZ_CRUISE_NUM || stIe.u16PointNum > PTZ_CRUISE_POINTS) {
        PTZ_LOG(BP_LOG_ERROR, PTZ_E_INDEX, "Cruise wrong, CruiseIndex=%u", stIe.u16CruiseNo);
        return PTZ_E_INDEX;
    }
    if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != 0)
        return u32Ret;
    *pstMsg->stCruise.Body() = stIe;
    if ((u32Ret = PTZ_SetCruise(stRes, CruiseOf(stIe))) != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Set cruise error, err[%u]", u32Ret);
        return PTZ_E_CRUISE;
    }
    return BP_OK;
}

uint32_t Zoom(VMP_PTZ_ZOOM_MSG_S *pstMsg)
{
    int s32No = -1;
    uint32_t u32Ret = Opening(pstMsg, true, &s32No);
    if (u32Ret != 0)
        return u32Ret;
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    OptLog(551, &stRes, pstMsg->stUserLog.Body());
    const VMP_PTZ_ZOOM_AREA_S *pstArea = pstMsg->stZoomArea.Body();
    if (pstArea == nullptr)
        return BP_E_PARAM;
    /* au16Area: centre x, centre y, width, height, picture width, picture height. */
    if (pstArea->u16ZoomCmd == PTZ_ZOOMLOCATION) {
        const bool bEmpty = pstArea->au16Area[2] == 0 && pstArea->au16Area[3] == 0;
        const bool bWhole = pstArea->au16Area[2] == pstArea->au16Area[4] && pstArea->au16Area[3] == pstArea->au16Area[5];
        if (!bEmpty && !bWhole) {
            PTZ_LOG(BP_LOG_ERROR, PTZ_E_CMD, "PTZ 3D-location parameter error");
            return PTZ_E_CMD;
        }
    }
    if (IsCamera(stRes) && __PTZ_VmpMsgToIPC(pstMsg) != 0) {
        PTZ_LOG(BP_LOG_ERROR, PTZ_E_CMD, "__PTZ_VmpMsgToIPC fail");
        return PTZ_E_CMD;
    }
    return BP_OK;
}

uint32_t PTZ_ProcVmpMsg(VMP_MSG_OBJ_S *pstObj, void *)
{
    if (VMP_CreateRspMsg(pstObj, nullptr) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_FAILED, "VMP_CreateRspMsg fail");
        return BP_E_FAILED;
    }
    uint32_t u32Ret = BP_E_PARAM;
    switch (pstObj->pstReqMsg->u16Command) {
    case VMP_MSG_QUERY_PRESET: u32Ret = QueryPreset(VMP_As<VMP_QUERY_PRESET_MSG_S>(pstObj)); break;
    case VMP_MSG_QUERY_TRACK: u32Ret = QueryTrack(VMP_As<VMP_QUERY_TRACK_MSG_S>(pstObj)); break;
    case VMP_MSG_START_RECORD_TRACK: u32Ret = RecordTrack(VMP_As<VMP_START_RECORD_TRACK_MSG_S>(pstObj), true); break;
    case VMP_MSG_STOP_RECORD_TRACK:
        u32Ret = RecordTrack(static_cast<VMP_START_RECORD_TRACK_MSG_S *>(VMP_As<VMP_STOP_RECORD_TRACK_MSG_S>(pstObj)),
                             false);
        break;
    case VMP_MSG_QUERY_CRUISE: u32Ret = QueryCruise(VMP_As<VMP_QUERY_CRUISE_MSG_S>(pstObj)); break;
    case VMP_MSG_SET_CRUISE: u32Ret = SetCruise(VMP_As<VMP_SET_CRUISE_MSG_S>(pstObj)); break;
    case VMP_MSG_PTZ_ZOOM: u32Ret = Zoom(VMP_As<VMP_PTZ_ZOOM_MSG_S>(pstObj)); break;
    case VMP_MSG_CREATE_PRESET: u32Ret = CreatePreset(VMP_As<VMP_CREATE_PRESET_MSG_S>(pstObj)); break;
    case VMP_MSG_CREATE_CRUISE: u32Ret = CreateCruise(VMP_As<VMP_CREATE_CRUISE_MSG_S>(pstObj)); break;
    case VMP_MSG_DEL_CRUISE: u32Ret = DelCruise(VMP_As<VMP_DEL_CRUISE_MSG_S>(pstObj)); break;
    default: PTZ_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unexpected command %d.", pstObj->pstReqMsg->u16Command); break;
    }
    return AnswerObj(pstObj, u32Ret);
}

/* ---- Guard position ---- */

uint32_t __PTZ_GuardCbGet(const VMP_RES_CODE_S &stRes, PTZ_GUARD_INFO_S *pstInfo)
{
    std::shared_lock lk(Ctrl().mtxGuardCb);
    for (const PTZ_GUARD_CB_S &st : Ctrl().lstGuardCb) {
        if (memcmp(&st.stRes, &stRes, sizeof(stRes)) == 0) {
            *pstInfo = st.stInfo;
            return BP_OK;
        }
    }
    return BP_E_GENERAL;
}

void __PTZ_GuardCbPut(const VMP_RES_CODE_S &stRes, const PTZ_GUARD_INFO_S &stInfo)
{
    std::unique_lock lk(Ctrl().mtxGuardCb);
    for (PTZ_GUARD_CB_S &st : Ctrl().lstGuardCb) {
        if (memcmp(&st.stRes, &stRes, sizeof(stRes)) == 0) {
            st.stInfo = stInfo;
            return;
        }
    }
    Ctrl().lstGuardCb.push_back(PTZ_GUARD_CB_S{stRes, stInfo});
}

void __PTZ_GuardSetMsgAck(BP_MSG_HEAD_S *pstRsp, uint32_t u32Code) { __PTZ_PresetSetMsgAck(pstRsp, u32Code); }

uint32_t PTZ_GuardSetProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PTZ_GUARD_SET_MSG_S>(pstObj);
    if (VMP_CreateRspMsg(pstMsg, nullptr) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to create rsp msg");
        return BP_E_FAILED;
    }
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0 || pstMsg->stResCode.Body() == nullptr || pstMsg->stEnabled.Body() == nullptr) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode msg");
        return AnswerObj(pstMsg, DecodeFailCode(pstMsg->pstReqMsg, u32Ret));
    }
    const VMP_RES_CODE_S stRes = *pstMsg->stResCode.Body();
    if ((u32Ret = CheckCaller(pstMsg->pstReqMsg, pstMsg->stUserLog.Body(), &stRes, true)) != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to check auth");
        return AnswerObj(pstMsg, u32Ret);
    }
    OptLog(706, &stRes, pstMsg->stUserLog.Body());
    PTZ_GUARD_INFO_S stInfo{};
    stInfo.u32Enable = pstMsg->stEnabled.Body()->u32Value;
    if (stInfo.u32Enable == 1) {
        if (pstMsg->stGuard.Body() == nullptr)
            return AnswerObj(pstMsg, BP_E_PARAM);
        stInfo.u32Idle = pstMsg->stGuard.Body()->u32IdleSec;
        stInfo.u32Mode = pstMsg->stGuard.Body()->u32GuardMode;
        stInfo.u32Index = pstMsg->stGuard.Body()->u32GuardIndex;
    } else {
        PTZ_GUARD_INFO_S stOld{};
        if (__PTZ_GuardCbGet(stRes, &stOld) != 0) {
            PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to qry info");
            PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get cb");
            return AnswerObj(pstMsg, BP_E_GENERAL);
        }
        stInfo.u32Idle = stOld.u32Idle;
        stInfo.u32Mode = stOld.u32Mode;
        stInfo.u32Index = stOld.u32Index;
    }
    uint32_t u32Counter = 0;
    const uint32_t u32Seq = NextSeq(&u32Counter);
    {
        std::unique_lock lk(Ctrl().mtxGuardReq);
        /* A newer request for the channel replaces the parked one, whose
         * sender this module does not answer. */
        for (auto it = Ctrl().lstGuardReq.begin(); it != Ctrl().lstGuardReq.end();) {
            if (memcmp(&it->stRes, &stRes, sizeof(stRes)) == 0) {
                BP_FreeMsgData(it->pstRsp);
                it = Ctrl().lstGuardReq.erase(it);
            } else {
                ++it;
            }
        }
        Ctrl().lstGuardReq.push_back(PTZ_GUARD_REQ_S{u32Seq, TakeRsp(pstMsg), stRes, stInfo, PTZ_COUNTDOWN,
                                                     pstMsg->pstReqMsg->u32SrcModId, pstMsg->pstReqMsg->u16Command});
    }
    u32Ret = SendInner(
        VMP_CreatePtzGuardSetInnerMsg, VMP_MSG_PTZ_GUARD_SET_INNER, u32Counter,
        [&](VMP_PTZ_GUARD_SET_INNER_MSG_S &stReq) {
            *stReq.stResCode.Body() = stRes;
            stReq.stEnabled.Body()->u32Value = stInfo.u32Enable;
            *stReq.stGuard.Body() = VMP_PTZ_GUARD_S{stInfo.u32Idle, stInfo.u32Mode, stInfo.u32Index};
        },
        BP_E_NOMOD);
    if (u32Ret != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to send2oag");
        PTZ_GUARD_REQ_S stReq{};
        if (TakeBySeq(Ctrl().lstGuardReq, Ctrl().mtxGuardReq, u32Seq, &stReq))
            __PTZ_GuardSetMsgAck(stReq.pstRsp, u32Ret);
    }
    return u32Ret;
}

uint32_t PTZ_GuardSetInnerRspProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    PTZ_GUARD_REQ_S stReq{};
    if (!TakeBySeq(Ctrl().lstGuardReq, Ctrl().mtxGuardReq, pstObj->pstReqMsg->u32SeqNum, &stReq)) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to qry info");
        return BP_E_GENERAL;
    }
    const uint32_t u32Code = pstObj->pstReqMsg->u8Type == BP_MSG_TYPE_RSP_OK ? 0 : pstObj->pstReqMsg->u16Status;
    if (u32Code != 0)
        PTZ_LOG(BP_LOG_ERROR, u32Code, "Oag failed");
    else
        __PTZ_GuardCbPut(stReq.stRes, stReq.stInfo);
    __PTZ_GuardSetMsgAck(stReq.pstRsp, u32Code);
    return BP_OK;
}

void PTZ_GuardCacheTimeOut(uint32_t, void *pvArg) { CountDown(Ctrl().lstGuardReq, Ctrl().mtxGuardReq, pvArg); }

uint32_t PTZ_GuardQryProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PTZ_GUARD_QRY_MSG_S>(pstObj);
    if (VMP_CreateRspMsg(pstMsg, nullptr) != 0)
        return BP_E_FAILED;
    int s32No = -1;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0 || pstMsg->stResCode.Body() == nullptr) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode msg");
        return AnswerObj(pstMsg, DecodeFailCode(pstMsg->pstReqMsg, u32Ret));
    }
    (void)s32No;
    if ((u32Ret = CheckCaller(pstMsg->pstReqMsg, pstMsg->stUserLog.Body(), pstMsg->stResCode.Body(), false)) != 0)
        return AnswerObj(pstMsg, u32Ret);
    PTZ_GUARD_INFO_S stInfo{};
    if (__PTZ_GuardCbGet(*pstMsg->stResCode.Body(), &stInfo) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to qry info");
        return AnswerObj(pstMsg, BP_E_GENERAL);
    }
    if ((u32Ret = VMP_Encode_Rsp(pstMsg)) != 0) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to encode msg");
        return AnswerObj(pstMsg, u32Ret);
    }
    pstMsg->stEnabled.Body()->u32Value = stInfo.u32Enable;
    *pstMsg->stGuard.Body() = VMP_PTZ_GUARD_S{stInfo.u32Idle, stInfo.u32Mode, stInfo.u32Index};
    return AnswerObj(pstMsg, 0);
}

uint32_t PTZ_GuardPutInnerProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    auto *pstMsg = VMP_As<VMP_PTZ_GUARD_PUT_INNER_MSG_S>(pstObj);
    if (VMP_CreateRspMsg(pstMsg, nullptr) != 0)
        return BP_E_FAILED;
    uint32_t u32Ret = VMP_Decode_Req(pstMsg);
    if (u32Ret != 0 || pstMsg->stResCode.Body() == nullptr || pstMsg->stEnabled.Body() == nullptr ||
        pstMsg->stGuard.Body() == nullptr) {
        PTZ_LOG(BP_LOG_ERROR, u32Ret, "Failed to decode msg");
        return AnswerObj(pstMsg, DecodeFailCode(pstMsg->pstReqMsg, u32Ret));
    }
    const VMP_PTZ_GUARD_S &stG = *pstMsg->stGuard.Body();
    __PTZ_GuardCbPut(*pstMsg->stResCode.Body(),
                     PTZ_GUARD_INFO_S{pstMsg->stEnabled.Body()->u32Value, stG.u32IdleSec, stG.u32GuardMode,
                                      stG.u32GuardIndex});
    return AnswerObj(pstMsg, 0);
}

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
    auto pstRec = std::make_unique<CFG_PRESET_S>();
    pstRec->stResCode = stRes;
    if (Cfg_Set(CFG_PRESET_CMD, pstRec.get()) != 0) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set cfg");
        return;
    }
    for (uint32_t u32Id = 1; u32Id <= PTZ_CRUISE_NUM; u32Id++)
        (void)PTZ_CfgCruiseDel(&stRes, u32Id);
    __PTZ_InitPtzStatus(u32No);
}

void PTZ_EveReport(const BP_EVENT_S *pstEv, void *)
{
    if (pstEv == nullptr) {
        PTZ_LOG(BP_LOG_ERROR, BP_E_NULL, "Input pstEventInfo is NULL");
        return;
    }
    if (pstEv->pData == nullptr || pstEv->u32DataLen < sizeof(VMP_RES_CODE_S))
        return;
    VMP_RES_CODE_S stRes;
    memcpy(&stRes, pstEv->pData, sizeof(stRes));
    PTZ_DeleteDevice(stRes);
}

/* Data of the media module's stream-start report. */
struct __attribute__((packed)) PTZ_MEDIA_SR_S {
    VMP_RES_CODE_S stRes;   /*  0 */
    uint32_t u32StreamNum;  /*  8 */
    uint32_t u32StreamMask; /* 12 bit k: stream k started */
};
static_assert(sizeof(PTZ_MEDIA_SR_S) == 16);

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
    if (stSr.u32StreamMask != 1)
        return;
    CFG_CRUISE_STATUS_S stStatus{};
    stStatus.stResCode = stSr.stRes;
    if (Cfg_Get(CFG_CRUISE_STATUS_CMD, &stStatus) != 0) {
        PTZ_LOG(BP_LOG_NOTICE, 0, "Failed to get cruise status info.");
        return;
    }
    if (stStatus.u8State == 1 && __PTZ_ProcCruiseStatus(stStatus) != 0)
        PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to proc cruise status.");
}

/* ---- Maintenance prints ---- */

const BP_MT_DESC_S g_stMtGuard = {BP_MT_KIND_CMD, 0, "guard", "To display guard info", 0, 0};
const BP_MT_DESC_S g_stMtCb = {BP_MT_KIND_CMD, 0, "cb", "To display cb", 0, 0};
const BP_MT_DESC_S g_stMtCache = {BP_MT_KIND_CMD, 0, "cache", "To display cache", 0, 0};
const BP_MT_DESC_S g_stMtPreset = {BP_MT_KIND_CMD, 0, "preset", "To display preset info", 0, 0};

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
    for (const PTZ_PENDING_REQ_S &st : Ctrl().lstPending)
        BP_MtPrint(hMod, "%-12u%-12u%-12u%-12u%-12u%-12u\n", st.stRes.u8MappingChlIndex, st.u32PresetIdx, 0u, 0u,
                   st.u32Cmd, st.u32Countdown);
}

/* ---- Module ---- */

uint32_t PTZ_PresetSetProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    return PresetToCamera<VMP_SET_PRESET_MSG_S, VMP_PTZ_PRESET_SET_INNER_MSG_S>(
        pstObj, [](VMP_SET_PRESET_MSG_S *p) { return p->stPresetIndex.Body(); }, 509, VMP_MSG_PTZ_PRESET_SET_INNER, VMP_CreatePtzPresetSetInnerMsg, "Set preset to IPC fail");
}

uint32_t PTZ_PresetDelProc(VMP_MSG_OBJ_S *pstObj, void *)
{
    return PresetToCamera<VMP_DEL_PRESET_MSG_S, VMP_PTZ_PRESET_DEL_INNER_MSG_S>(
        pstObj, [](VMP_DEL_PRESET_MSG_S *p) { return p->stPresetId.Body(); }, 547, VMP_MSG_PTZ_PRESET_DEL_INNER, VMP_CreatePtzPresetDelInnerMsg, "Del preset IPC fail");
}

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
    VMP_MSG_OBJ_S *pstObj = bReq ? CORE_CreateFromTable(g_astPtzReqs, pstMod->u32ModId, pstMsg)
                                 : CORE_CreateFromTable(g_astPtzRsps, pstMod->u32ModId, pstMsg);
    if (pstObj == nullptr)
        PTZ_LOG(BP_LOG_ERROR, BP_E_PARAM, "Unexpected command[cmd:%u]", pstMsg->u16Command);
    return pstObj;
}

uint32_t PTZ_Init(PTZ_MOD_S *pstPtz)
{
    g_pstPtz = pstPtz;
    PTZ_CTRL_S &c = Ctrl();
    c.u32LocalNum = DEV_GET_ACHANN_NUM();
    c.u32IpNum = DEV_GET_DCHANN_NUM();
    if (c.u32LocalNum != 0) {
        const std::string strDir = SYS_Path(PTZ_TEMPLATE_DIR);
        if (PTZLIB_Init(strDir.c_str()) != 0) {
            PTZ_LOG(BP_LOG_ERROR, BP_E_GENERAL, "PTZLIB_Init fail, path=%s", strDir.c_str());
            return BP_E_GENERAL;
        }
        c.bTemplates = true;
    }
    c.vecChl.assign(c.u32LocalNum + c.u32IpNum, PTZ_CHL_S{});
    for (uint32_t i = 0; i < c.vecChl.size(); i++)
        __PTZ_InitPtzStatus(i);
    return BP_OK;
}

uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    auto *pstPtz = reinterpret_cast<PTZ_MOD_S *>(pstMod);
    uint32_t u32Ret = Module_RegProc(pstMod, Module_DefaultMsgProc, pstMod);
    if (u32Ret != 0)
        return u32Ret;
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
        for (PTZ_PENDING_REQ_S &st : pstPtz->pstCtrl->lstPending)
            BP_FreeMsgData(st.pstRsp);
        for (PTZ_GUARD_REQ_S &st : pstPtz->pstCtrl->lstGuardReq)
            BP_FreeMsgData(st.pstRsp);
        if (pstPtz->pstCtrl->bTemplates)
            PTZLIB_DeInit();
        delete pstPtz->pstCtrl;
        pstPtz->pstCtrl = nullptr;
    }
    if (g_pstPtz == pstPtz)
        g_pstPtz = nullptr;
    return u32Ret;
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    auto *pstPtz = reinterpret_cast<PTZ_MOD_S *>(pstMod);
    Module_SetInfo(pstMod, pszName, 7);
    pstPtz->pstCtrl = new PTZ_CTRL_S();
    pstMod->pfnReg = __mod_reg;
    pstMod->pfnDeInit = __mod_deinit;
    return BP_OK;
}

} // namespace

uint32_t PTZ_SendPtzCmd(uint32_t u32ChlNo, const PTZ_CMD_S *pstCmd)
{
    if (g_pstPtz == nullptr || pstCmd == nullptr || u32ChlNo >= Ctrl().vecChl.size())
        return BP_E_PARAM;
    return __PTZ_SendPtzCmd(u32ChlNo, *pstCmd);
}

CORE_MOD_S *Module_Ptz_Create(const char *pszName)
{
    return Module_CreateObj(pszName, sizeof(PTZ_MOD_S), __mod_init, __mod_recv);
}
