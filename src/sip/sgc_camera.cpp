/*
 * The GB/T 28181 camera side as the camera access layer reaches it: every
 * call goes through the hook the camera side installed, or answers 113.
 */
#include "src/sip/sgc_camera.h"

#include <atomic>
#include <mutex>

#include "platform/bp/bp_mt.h"
#include "platform/bp/bp_types.h"

namespace {
// Forwards calls to a table of function pointers held in one atomic pointer. SGC_SetHooks swaps
// that pointer and the forwarding functions load it anew on each call, so a table can come or go
// while other threads are calling. Only the pointer is kept, so the table itself must outlive any
// call that has already loaded it. SGC_GetSN stands apart and works with no table installed.
std::atomic<const SGC_HOOKS_S *> g_pstHooks{nullptr};

// One body serves hooks of different signatures, because the entry is chosen by pointer to member.
// The table is loaded once into a local: if SGC_SetHooks(nullptr) runs between the test and the
// call, the tested pointer stays usable.
template <typename Pf, typename... Args>
uint32_t Call(Pf SGC_HOOKS_S::*pfn, Args... args)
{
    const SGC_HOOKS_S *pst = g_pstHooks.load();
    // A table may leave entries empty; such an entry answers like a missing table.
    if (pst == nullptr || pst->*pfn == nullptr)
        return BP_E_NOTSUPP;
    return (pst->*pfn)(args...);
}
} // namespace

uint32_t SGC_GetSN()
{
    static std::mutex s_mtx;
    static uint32_t s_u32SN = 0;
    // Held over both the wrap test and the increment, so two threads cannot draw the same number.
    std::lock_guard<std::mutex> lk(s_mtx);
    // With 65534 stored the call returns 65535; the next one sets 1 here and the increment returns
    // 2. 0 is never handed out.
    if (s_u32SN == 65535)
        s_u32SN = 1;
    return ++s_u32SN;
}

void SGC_SetHooks(const SGC_HOOKS_S *pstHooks)
{
    g_pstHooks = pstHooks;
}

uint32_t SGC_RM_Login(uint32_t u32LoginId, const SGC_RM_LOGIN_S *pstLogin, SGC_REG_CB_PF pfnReg,
                      SGC_UPDATE_CB_PF pfnUpdate)
{
    // Tested ahead of the hook, so a null record answers BP_E_PARAM even with no table installed.
    if (pstLogin == nullptr)
        return BP_E_PARAM;
    return Call(&SGC_HOOKS_S::pfnRmLogin, u32LoginId, pstLogin, pfnReg, pfnUpdate);
}

uint32_t SGC_RM_Logout(uint32_t u32LoginId) { return Call(&SGC_HOOKS_S::pfnRmLogout, u32LoginId); }

uint32_t SGC_IM_PtzCfg(uint32_t u32LoginId, SGC_SEND_S *pstSend, const SGC_PTZ_CMD_S *pstCmd)
{
    return Call(&SGC_HOOKS_S::pfnPtzCfg, u32LoginId, pstSend, pstCmd);
}

uint32_t SGC_IM_ZoomCfg(uint32_t u32LoginId, SGC_SEND_S *pstSend, const SGC_PTZ_CMD_S *pstZoom)
{
    return Call(&SGC_HOOKS_S::pfnZoomCfg, u32LoginId, pstSend, pstZoom);
}

uint32_t SGC_IM_SynChlIFrame(uint32_t u32LoginId, SGC_SEND_S *pstSend)
{
    return Call(&SGC_HOOKS_S::pfnSynChlIFrame, u32LoginId, pstSend);
}

uint32_t SGC_IM_RebootIPC(uint32_t u32LoginId, SGC_SIP_TARGET_S *pstTarget)
{
    if (pstTarget == nullptr)
        return BP_E_PARAM;
    return Call(&SGC_HOOKS_S::pfnRebootIPC, u32LoginId, pstTarget);
}

uint32_t SGC_IM_ModIPCName(uint32_t u32LoginId, const char *pszName, SGC_SIP_TARGET_S *pstTarget)
{
    if (pszName == nullptr || pstTarget == nullptr)
        return BP_E_NULL;
    return Call(&SGC_HOOKS_S::pfnModIPCName, u32LoginId, pszName, pstTarget);
}

uint32_t SGC_ModifySGCConf(uint32_t u32LoginId) { return Call(&SGC_HOOKS_S::pfnModifySGCConf, u32LoginId); }

uint32_t SGC_Dev_GetLoginRes(uint32_t u32LoginId, uint32_t au32Res[4])
{
    return Call(&SGC_HOOKS_S::pfnGetLoginRes, u32LoginId, au32Res);
}

uint32_t SGC_DSM_SendInvite(void *pvDev, const SGC_INVITE_PARAM_S *pstParam, uint32_t *pu32DsmIndex,
                            const char *pszDevCode)
{
    return Call(&SGC_HOOKS_S::pfnSendInvite, pvDev, pstParam, pu32DsmIndex, pszDevCode);
}

uint32_t SGC_DSM_StartProc(uint32_t u32DsmIndex, const void *pvStartReq)
{
    return Call(&SGC_HOOKS_S::pfnStartProc, u32DsmIndex, pvStartReq);
}
uint32_t SGC_DSM_SendBYE(uint32_t u32DsmIndex) { return Call(&SGC_HOOKS_S::pfnSendBYE, u32DsmIndex); }

uint32_t PTM_GetResolutionInfo(uint32_t u32ChlIndex, uint32_t au32Res[4])
{
    if (au32Res == nullptr)
        return BP_E_PARAM;
    return Call(&SGC_HOOKS_S::pfnGetResolution, u32ChlIndex, au32Res);
}

void SGC_MtDevList(uint32_t hMod, const BP_MT_PARAMS_S *pstParams)
{
    // The hook returns nothing, so Call with its result code does not fit; the single load is
    // repeated here.
    const SGC_HOOKS_S *pst = g_pstHooks.load();
    if (pst != nullptr && pst->pfnMtDevList != nullptr)
        pst->pfnMtDevList(hMod, pstParams);
    else
        BP_MtPrint(hMod, "\r\n GB/T 28181 camera side not started");
}
