/*
 * Module "ptz" inside: the control block, its lists and the helpers the
 * handler files share (module frame, channel and preset functions, client
 * requests, guard positions).
 */
#ifndef NVR_PTZ_PTZ_INTERNAL_H
#define NVR_PTZ_PTZ_INTERNAL_H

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
#include "src/frame/core_sync.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_optlog.h"
#include "src/frame/core_proc.h"
#include "src/frame/user_func.h"
#include "src/ptz/ptz_cfg.h"
#include "src/serial/serial.h"
#include "src/vmp_msg/vmp_msg_chl_preset.h"
#include "src/vmp_msg/vmp_msg_ptz.h"
#include "src/ptz/ptz.h"

namespace ptz {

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

extern PTZ_MOD_S *g_pstPtz;

inline PTZ_CTRL_S &Ctrl() { return *g_pstPtz->pstCtrl; }
inline uint32_t Hmod() { return g_pstPtz->stMod.hModHandle; }

/* Channels, callers, answers, pending camera requests, presets, cruises (ptz_func.cpp). */
int __PTZ_GetChlNo(const VMP_RES_CODE_S *pstRes);
bool IsCamera(const VMP_RES_CODE_S &stRes);
uint32_t CheckCaller(BP_MSG_HEAD_S *pstReq, const VMP_USER_LOG_INFO_S *pstUser, const VMP_RES_CODE_S *pstRes,
                     bool bRight);
uint32_t DecodeFailCode(BP_MSG_HEAD_S *pstReq, uint32_t u32Decode);
void OptLog(uint16_t u16Minor, const VMP_RES_CODE_S *pstRes, const VMP_USER_LOG_INFO_S *pstUser);
int64_t PTZ_UpdateOperInfo(uint32_t u32No, const VMP_USER_LOG_INFO_S &stUser);
void __PTZ_PresetSetMsgAck(BP_MSG_HEAD_S *pstRsp, uint32_t u32Code);
uint32_t AnswerObj(VMP_MSG_OBJ_S *pstObj, uint32_t u32Code);
BP_MSG_HEAD_S *TakeRsp(VMP_MSG_OBJ_S *pstObj);
uint32_t NextSeq(uint32_t *pu32Counter);
uint32_t SendToOag(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd, uint32_t u32Counter);
uint32_t __PTZ_VmpMsgToIPC(VMP_MSG_OBJ_S *pstObj);
uint32_t __PTZ_VmpSynMsgToOAG(VMP_MSG_OBJ_S *pstObj, uint16_t u16Cmd, BP_MSG_HEAD_S **ppstRsp);
uint32_t __PTZ_PresetCacheAdd(uint32_t u32Seq, BP_MSG_HEAD_S *pstRsp, const VMP_RES_CODE_S &stRes,
                              uint32_t u32PresetIdx, uint32_t u32Cmd);
uint32_t __PTZ_PresetCacheTake(uint32_t u32Seq, PTZ_PENDING_REQ_S *pstOut);
void PTZ_PresetCacheTimeOut(uint32_t, void *pvArg);
void DropPending(uint32_t u32Seq, uint32_t u32Code);
uint32_t ReadPresets(const VMP_RES_CODE_S &stRes, CFG_PRESET_S *pstRec);
uint32_t UpdatePreset(const VMP_RES_CODE_S &stRes, uint32_t u32Idx, bool bSet, const char *pszName);
void AddToken(BP_MSG_HEAD_S **ppstRsp, const VMP_PRESET_TOKEN_S &stToken);
uint32_t __PTZ_SendPtzCmd(uint32_t u32No, const PTZ_CMD_S &stCmd);
uint32_t __PTZ_DelCruise(uint32_t u32No, uint32_t u32Id);
uint32_t PTZ_SetCruise(const VMP_RES_CODE_S &stRes, const PTZ_CRUISE_S &stCruise);
void __PTZ_InitPtzStatus(uint32_t u32No);

/* Client requests and the camera side's answers (ptz_vmp_proc.cpp). */
uint32_t PTZ_ProcCommandVmpMsg(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t PTZ_ProcCommandInnerRspVmpMsg(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t PTZ_PresetSetProc(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t PTZ_PresetDelProc(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t PTZ_PresetSetInnerRspProc(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t PTZ_PresetDelInnerRspProc(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t PTZ_PresetPutInnerProc(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t PTZ_ProcVmpMsg(VMP_MSG_OBJ_S *pstObj, void *);

/* Guard positions (ptz_guard.cpp). */
uint32_t PTZ_GuardSetProc(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t PTZ_GuardSetInnerRspProc(VMP_MSG_OBJ_S *pstObj, void *);
void PTZ_GuardCacheTimeOut(uint32_t, void *pvArg);
uint32_t PTZ_GuardQryProc(VMP_MSG_OBJ_S *pstObj, void *);
uint32_t PTZ_GuardPutInnerProc(VMP_MSG_OBJ_S *pstObj, void *);

/* Module frame (module_ptz.cpp). */
VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg);
uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName);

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

} // namespace ptz

#endif
