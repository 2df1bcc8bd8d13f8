/*
 * The camera side's entry points for the camera manager: start-up on the
 * manager's module (workers, lists, poll timer, then the SIP stack), the
 * restart on a new port, the basic configuration and the probing commands.
 * Everything else of the camera side runs behind the hook table installed
 * here.
 */
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/bp/bp_log.h"
#include "src/sip/sadpt_main.h"
#include "src/sip/sgc_main.h"

#define SGC_LOG(level, code, ...) BP_LOG((level), (code), BP_LOG_CHL_OAG, __VA_ARGS__)

namespace {

/* Start, restart and stop never overlap. */
std::mutex g_mtxLife;
bool g_bRunning = false; /* g_mtxLife */

} // namespace

uint32_t SGC_Init(uint32_t u32Mode, uint16_t u16Port)
{
    std::lock_guard<std::mutex> lk(g_mtxLife);
    static std::once_flag s_once;
    /* a process that ends without SGC_Fini must not die on running
     * workers: they are stopped before their objects are destroyed */
    std::call_once(s_once, [] { (void)std::atexit(SGC_Fini); });
    if (SGC_GetModHandle() == 0) {
        SGC_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to Init SGC list and Timer. err is %u", BP_E_GENERAL);
        return BP_E_GENERAL;
    }
    if (g_bRunning && u32Mode != 1)
        return BP_OK;
    if (!g_bRunning) {
        uint32_t u32Ret = SGC_Dim_Init();
        if (u32Ret != BP_OK) {
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Init DIM .err is %u", u32Ret);
            SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Init SGC list and Timer. err is %u", u32Ret);
            return u32Ret;
        }
    }
    /* a stack left from an earlier run is replaced, as on a port change */
    SGC_BASIC_CONF_S stConf{};
    SGC_GetBasicConf(&stConf);
    const uint32_t u32Ret = SGC_Init_SipServer(stConf.u32Started != 0 ? 1u : 0u, u16Port);
    if (u32Ret != BP_OK) {
        SGC_LOG(BP_LOG_ERROR, u32Ret, "Failed to Init SIP Server, Port:%u.err is %u", u16Port, u32Ret);
        if (!g_bRunning)
            SGC_Dim_Destroy();
        return u32Ret;
    }
    g_bRunning = true;
    SGC_SetHooks(SGC_CameraHooks());
    return BP_OK;
}

void SGC_Fini()
{
    std::lock_guard<std::mutex> lk(g_mtxLife);
    SGC_SetHooks(nullptr);
    if (!g_bRunning)
        return;
    g_bRunning = false;
    SGC_BASIC_CONF_S stConf{};
    SGC_GetBasicConf(&stConf);
    if (stConf.u32Started != 0)
        (void)SA_Close(stConf.u16SipHandle);
    stConf.u32Started = 0;
    stConf.u16SipHandle = 0;
    stConf.u16SipPort = 0;
    SGC_SetBasicConf(&stConf);
    SGC_Dim_Destroy();
}

uint16_t SGC_LocalPort()
{
    SGC_BASIC_CONF_S stConf{};
    SGC_GetBasicConf(&stConf);
    uint16_t u16Port = 0;
    if (stConf.u32Started == 0 || !SA_StackInfo(stConf.u16SipHandle, &u16Port, nullptr, nullptr))
        return 0;
    return u16Port;
}

uint32_t SGC_GetConfig(uint32_t u32Cmd, void *pvBuf)
{
    if (pvBuf == nullptr)
        return BP_E_PARAM;
    switch (u32Cmd) {
    case SGC_CONF_BASE: {
        SGC_BASIC_CONF_S stConf{};
        SGC_GetBasicConf(&stConf);
        SGC_BASE_CONF_S stOut{};
        memcpy(stOut.szDomainCode, stConf.szLocalCode, sizeof(stOut.szDomainCode) - 1);
        stOut.u32SipPort = stConf.u16SipPort;
        memcpy(pvBuf, &stOut, sizeof(stOut));
        return BP_OK;
    }
    case SGC_CONF_PLACE_PROBED:
        return SGC_Dev_GetFindList(static_cast<SGC_PROBED_LIST_S *>(pvBuf));
    case SGC_CONF_LOGIN_CB:
        return SGC_Dev_CopyLoginCB(static_cast<SGC_LOGIN_COPY_S *>(pvBuf));
    default:
        SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "Error command %u.", u32Cmd);
        return BP_E_PARAM;
    }
}

uint32_t SGC_ModifyConfig(uint32_t u32Cmd, const void *pvBuf)
{
    if (pvBuf == nullptr)
        return BP_E_PARAM;
    switch (u32Cmd) {
    case SGC_CONF_BASE: {
        SGC_BASE_CONF_S stIn{};
        memcpy(&stIn, pvBuf, sizeof(stIn));
        SGC_BASIC_CONF_S stConf{};
        SGC_GetBasicConf(&stConf);
        memcpy(stConf.szLocalCode, stIn.szDomainCode, sizeof(stConf.szLocalCode) - 1);
        stConf.szLocalCode[sizeof(stConf.szLocalCode) - 1] = '\0';
        SGC_SetBasicConf(&stConf);
        return BP_OK;
    }
    case SGC_CONF_PROBE_RANGE: {
        SGC_FIND_FILTER_S stFilter{};
        static_assert(sizeof(SGC_FIND_FILTER_S) == sizeof(SGC_PROBE_RANGE_S));
        memcpy(&stFilter, pvBuf, sizeof(stFilter));
        SGC_Dev_SetFindFilter(&stFilter);
        return BP_OK;
    }
    default:
        SGC_LOG(BP_LOG_ERROR, BP_E_PARAM, "Error command %u.", u32Cmd);
        return BP_E_PARAM;
    }
}

uint32_t SGC_IM_QueryCatalog(uint32_t u32LoginId)
{
    SGC_LOGIN_CB_S *pstCB = SGC_Dev_GetLoginCB(u32LoginId);
    if (pstCB == nullptr)
        return SGC_E_NO_BLOCK;
    bool bOnline = false;
    {
        std::lock_guard<std::mutex> lk(pstCB->mtx);
        bOnline = pstCB->u8IsOnline != 0;
    }
    const uint32_t u32Ret = bOnline ? SGC_IM_SendCatalogMsg(pstCB) : static_cast<uint32_t>(BP_E_GENERAL);
    SGC_Dev_ReleaseDev(pstCB);
    return u32Ret;
}

#undef SGC_LOG
