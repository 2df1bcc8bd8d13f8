/*
 * Module "rm", the channel registry: life cycle, events, the "chanlist"
 * maintenance command and command dispatch.
 */
#include <new>
#include <span>

#include "src/frame/core_modules.h"
#include "src/rm/rm_handlers.h"
#include "src/rm/rm_internal.h"
#include "src/vmp_msg/vmp_msg_all.h"

namespace {

template <class T, T *(*Ctor)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF)>
VMP_MSG_OBJ_S *Make(uint32_t u32Owner, BP_MSG_HEAD_S *pstMsg, VMP_PROC_PF pfnProc)
{
    return Ctor(u32Owner, pstMsg, pfnProc);
}

struct RM_CMD_S {
    uint16_t u16Command;
    VMP_CREATE_PF pfnCreate;
    VMP_PROC_PF pfnProc;
};

#define RM_ROW(cmd, T, ctor, proc) {cmd, Make<T, ctor>, proc}

/* Requests rm serves. Rights are checked inside the handlers that need
 * them: several of these come from other modules, which pass no user. */
const RM_CMD_S s_astCmds[] = {
    RM_ROW(VMP_MSG_GET_VIDEO_CHL_LIST, VMP_GET_VIDEO_CHL_LIST_MSG_S, VMP_CreateGetVideoChlListMsg,
           RM_GetVideoChannelInfoList),
    RM_ROW(VMP_MSG_GET_UNUSUAL_IPC_INFO_LIST, VMP_GET_UNUSUAL_IPC_INFO_LIST_MSG_S, VMP_CreateGetUnusualIpcInfoListMsg,
           RM_GetUnusualIPCInfoList),
    RM_ROW(VMP_MSG_GET_CHL_DETAIL_INFO, VMP_GET_CHL_DETAIL_INFO_MSG_S, VMP_CreateGetChlDetailInfoMsg,
           RM_GetChlDetailInfo),
};

VMP_MSG_OBJ_S *__mod_recv(CORE_MOD_S *pstMod, BP_MSG_HEAD_S *pstMsg)
{
    if (pstMsg->u8Type != 0)
        return nullptr;
    for (const RM_CMD_S &stCmd : s_astCmds)
        if (stCmd.u16Command == pstMsg->u16Command)
            return stCmd.pfnCreate(pstMod->u32ModId, pstMsg, stCmd.pfnProc);
    return nullptr;
}

const BP_MT_DESC_S s_stMtChanList = {BP_MT_KIND_CMD, 0, "chanlist", "To Display register channel list", 0, 0};

uint32_t __mod_reg(CORE_MOD_S *pstMod)
{
    auto *pstRm = reinterpret_cast<RM_MOD_S *>(pstMod);
    uint32_t u32Ret = Module_DefaultReg(pstMod);
    if (u32Ret != BP_OK)
        return u32Ret;
    BP_EVENT_REG_S stSys = {.u32Major = 1, .u32MinorMask = 0x0C00, .pfnProc = RM_ProcEvent, .pArg = pstMod};
    u32Ret = BP_RegEvent(pstMod->hModHandle, &stSys);
    if (u32Ret != BP_OK)
        return u32Ret;
    BP_EVENT_REG_S stAlarm = {.u32Major = 0, .u32MinorMask = 2, .pfnProc = RM_ProcEvent, .pArg = pstMod};
    u32Ret = BP_RegEvent(pstMod->hModHandle, &stAlarm);
    if (u32Ret != BP_OK) {
        RM_LOG(BP_LOG_ERROR, u32Ret, "RM BP_RegEvent EVENT_TYPE_MAJOR_ALARM Failed[%u]", u32Ret);
        return u32Ret;
    }
    u32Ret = BP_MT_RegMtCmd(pstMod->hModHandle, RM_PrintChlList, 1, &s_stMtChanList, nullptr);
    if (u32Ret != BP_OK)
        return u32Ret;
    gpstRmMod = pstRm;
    return RM_Load(pstRm);
}

uint32_t __mod_init(CORE_MOD_S *pstMod, const char *pszName)
{
    Module_SetInfo(pstMod, pszName, 15);
    pstMod->pfnReg = __mod_reg;
    auto *pstRm = reinterpret_cast<RM_MOD_S *>(pstMod);
    pstRm->u32Seq = 1;
    return BP_OK;
}

} // namespace

CORE_MOD_S *Module_Rm_Create(const char *pszName)
{
    CORE_MOD_S *pstMod = Module_CreateObj(pszName, sizeof(RM_MOD_S), __mod_init, __mod_recv);
    if (pstMod != nullptr) {
        /* The object is zeroed memory: give its C++ members their life. */
        auto *pstRm = reinterpret_cast<RM_MOD_S *>(pstMod);
        new (&pstRm->vecChlUsed) std::vector<uint8_t>();
        new (&pstRm->stChlList) RM_CHL_LIST();
        new (&pstRm->stLock) std::mutex();
        pstRm->u32Seq = 1;
    }
    return pstMod;
}

void RM_ResetForTest()
{
    if (gpstRmMod == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lk(gpstRmMod->stLock);
        RM_FreeAllChl(gpstRmMod);
        std::vector<uint8_t>().swap(gpstRmMod->vecChlUsed);
    }
    gpstRmMod = nullptr;
    gbRmSerialChanged = 0;
}
