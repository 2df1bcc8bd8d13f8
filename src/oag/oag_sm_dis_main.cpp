/*
 * The discovery library binding: the one handle of the library, its entry
 * points and the wrappers OAG_SM_*.
 */
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/bp/bp_log.h"
#include "platform/drv/drv.h"
#include "platform/sys/sys_path.h"
#include "src/frame/core_net.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_pub.h"
#include "src/oag/oag_sm_dis.h"

namespace {

const char *const kDllName = "liboag_onvif_discovery.so";

/* The handle is opened once and shared by every user; the lock guards
 * opening and closing, and the wrappers read the entry-point record, filled
 * once at load, without it. */
std::mutex g_mtxOpen;
// Set as soon as the library is open, which can be well before g_stSdkInfo.pvHandle is set: after
// the pre-init alone this one is filled and the record is still empty.
void *g_pvDll = nullptr;
OAG_SDK_LOAD_INFO_S g_stSdkInfo = {};
// Replaced by OAG_SM_Dis_Init and put back to 256 by OAG_SM_Dis_Unload.
uint32_t g_u32Capacity = 256;

// Returns the shared handle, opening the library on the first call. A failed open leaves the
// handle null, so the next call tries again.
void *OpenDll()
{
    std::lock_guard<std::mutex> lk(g_mtxOpen);
    if (g_pvDll == nullptr) {
        std::string strPath = SYS_Path(OAG_DIS_LIB_PATH);
        (void)dlerror();
        // An empty path skips dlopen, because dlopen with an empty name would not name this
        // library. RTLD_LAZY puts off resolving the library's function references until they are
        // first used.
        g_pvDll = strPath.empty() ? nullptr : dlopen(strPath.c_str(), RTLD_LAZY);
        // dlerror reports the latest error since it was last read. The read before dlopen drops
        // any older message, so text found here belongs to this attempt; with an empty path there
        // is none and nothing is logged.
        const char *pszErr = dlerror();
        if (pszErr != nullptr)
            OAG_LOG(BP_LOG_ERROR, OAG_E_DIS_NO_DLL, "get last err, %s.", pszErr);
    }
    return g_pvDll;
}

void CloseDll()
{
    std::lock_guard<std::mutex> lk(g_mtxOpen);
    if (g_pvDll != nullptr && dlclose(g_pvDll) != 0)
        OAG_LOG(BP_LOG_ERROR, OAG_E_DIS_NO_ENTRY, "Failed to close DLL, liboag_onvif_discovery.so");
    // The handle is forgotten even when dlclose fails, so the next OpenDll calls dlopen again and
    // does not hand out the old value.
    g_pvDll = nullptr;
}

// Tests the record's handle, not g_pvDll: an open library is not enough, all entry points must
// have been resolved as well.
bool Loaded()
{
    if (g_stSdkInfo.pvHandle != nullptr)
        return true;
    OAG_LOG(BP_LOG_ERROR, OAG_E_DIS_NOT_LOADED, "The discovery's sdk is not loaded.");
    return false;
}

/* Calls one entry point: 51023 when not loaded, its result otherwise (a
 * failure logged with the entry's text). */
template <typename F, typename... A>
uint32_t Call(F pfn, const char *pszFail, A... args)
{
    // The check must come before the call: while nothing is loaded the wrappers pass a null
    // function pointer read from the empty record, and this return keeps it from being called.
    if (!Loaded())
        return OAG_E_DIS_NOT_LOADED;
    uint32_t u32Ret = pfn(args...);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "%s", pszFail);
    return u32Ret;
}

/* What the library calls back in this process (besides the ONVIF client
 * it carries), referenced here so every executable that loads it also
 * links them (and exports them). */
[[gnu::used]] const void *const g_apvDisHostServices[] = {
    reinterpret_cast<const void *>(&OAG_Mgr_GetDefaultCred),
    reinterpret_cast<const void *>(&CORE_ArpExplore),
    reinterpret_cast<const void *>(&CORE_ArpPing),
    reinterpret_cast<const void *>(&CORE_GetDevNicNum),
    reinterpret_cast<const void *>(&CORE_GetEtnNameByNicNum),
    reinterpret_cast<const void *>(&DEV_GET_SWITCH_NUM),
    reinterpret_cast<const void *>(&SYS_Path),
};

/* A wrapper with an argument: 102 (logged) without it, else the call. */
template <typename F, typename T>
uint32_t CallWith(F pfn, const char *pszNoArg, const char *pszFail, T *pArg)
{
    // The argument is tested before the load state, so a null argument gives 102 even when the
    // library is not loaded.
    if (pArg == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "%s", pszNoArg);
        return BP_E_PARAM;
    }
    return Call(pfn, pszFail, pArg);
}

} // namespace

// Looks up its one entry point directly and leaves the record alone, so the wrappers still answer
// 51023 afterwards. The library stays open, and OAG_SM_LoadDisDll later reuses the same handle.
uint32_t OAG_SM_Dis_PreInitMulCastPort()
{
    void *pvDll = OpenDll();
    if (pvDll == nullptr) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_DIS_NO_DLL, "Failed to open DLL: liboag_onvif_discovery.");
        return BP_OK;
    }
    auto pfn = reinterpret_cast<OAG_DIS_PRE_INIT_PF>(dlsym(pvDll, "OAG_DRV_Dis_PreInitMulCastPort"));
    if (pfn == nullptr) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_DIS_NO_ENTRY, "Failed to get function address for OAG_DRV_Dis_PreInitMulCastPort.");
        return BP_OK;
    }
    uint32_t u32Ret = pfn();
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "OAG_DRV_Dis_PreInitMulCastPort fail.");
    // Only a missing library or entry point is turned into success; a failure code from the
    // library's own function reaches the caller.
    return u32Ret;
}

// Resolves the nine entry points into a local array first and fills the shared record only when
// all were found, so a library lacking one of them never leaves a half-filled record.
uint32_t OAG_SM_LoadDisDll()
{
    void *pvDll = OpenDll();
    if (pvDll == nullptr) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_DIS_NO_DLL, "Failed to open DLL: liboag_onvif_discovery.");
        return OAG_E_DIS_NO_DLL;
    }
    // The position ties everything together: name i, its message in apszMissing, apvEntry[i] and
    // the cast below must stay in the same order. A swapped pair would still compile, because the
    // casts hide the wrong function type.
    const char *const apszNames[] = {
        "OAG_DRV_Dis_Init",
        "OAG_DRV_Dis_DiscoverByFamily",
        "OAG_DRV_Dis_DiscoverByIP",
        "OAG_DRV_Dis_DiscoverBySpecifyIP",
        "OAG_DRV_Dis_GetOnvifDev",
        "OAG_DRV_Dis_Free",
        "OAG_DRV_Dis_ClearDevInfo",
        "OAG_DRV_Dis_SetNvtInfo",
        "OAG_DRV_Dis_SetIpcAddr",
    };
    /* the line when the library lacks the entry point of the same place */
    const char *const apszMissing[] = {
        "Failed to get function address for OAG_DRV_Dis_Init.",
        "Failed to get function address for OAG_DRV_Dis_DiscoverByFamily.",
        "Failed to get function address for OAG_DRV_Dis_DiscoverByIP.",
        "Failed to get function address for OAG_DRV_Dis_DiscoverBySpecifyIP.",
        "Failed to get function address for OAG_DRV_Dis_GetOnvifDev.",
        "Failed to get function address for OAG_DRV_Dis_Free.",
        "Failed to get function address for OAG_DRV_Dis_ClearDevInfo.",
        "Failed to get function address for OAG_DRV_Dis_SetNvtInfo.",
        "Failed to get function address for OAG_DRV_Dis_SetIpcAddr.",
    };
    void *apvEntry[9] = {};
    for (size_t i = 0; i < 9; i++) {
        apvEntry[i] = dlsym(pvDll, apszNames[i]);
        if (apvEntry[i] == nullptr) {
            OAG_LOG(BP_LOG_ERROR, OAG_E_DIS_NO_ENTRY, "%s", apszMissing[i]);
            // This closes the handle that OAG_SM_Dis_PreInitMulCastPort may have opened, since
            // both share it; a later load opens the library anew.
            CloseDll();
            return OAG_E_DIS_NO_ENTRY;
        }
    }
    OAG_SDK_LOAD_INFO_S &st = g_stSdkInfo;
    st.pfnMWDisDrvInit = reinterpret_cast<OAG_DIS_INIT_PF>(apvEntry[0]);
    st.pfnMWDisDrvDisByFam = reinterpret_cast<OAG_DIS_BY_FAMILY_PF>(apvEntry[1]);
    st.pfnMWDisDrvDisByIp = reinterpret_cast<OAG_DIS_BY_IP_PF>(apvEntry[2]);
    st.pfnMWDisDrvDisBySpeicfyIp = reinterpret_cast<OAG_DIS_BY_SPECIFY_PF>(apvEntry[3]);
    st.pfnMWDisDrvGetDevInfo = reinterpret_cast<OAG_DIS_GET_DEV_PF>(apvEntry[4]);
    st.pfnMWDisDrvFree = reinterpret_cast<OAG_DIS_FREE_PF>(apvEntry[5]);
    st.pfnMWDisDrvClearDevInfo = reinterpret_cast<OAG_DIS_CLEAR_PF>(apvEntry[6]);
    st.pfnMWDisSetNvtInfo = reinterpret_cast<OAG_DIS_SET_NVT_PF>(apvEntry[7]);
    st.pfnMWDisSetIpcAddr = reinterpret_cast<OAG_DIS_SET_ADDR_PF>(apvEntry[8]);
    (void)snprintf(st.szSdkName, sizeof(st.szSdkName), "%s", "Onvif1.0");
    st.u32Word = 0;
    // Loaded() looks at this field alone, so it is set last, after every pointer it vouches for.
    st.pvHandle = pvDll;
    return BP_OK;
}

// Must succeed in loading before the wrappers work. It may be called again: the open handle is
// reused, the entry points are looked up anew and the library's init runs once more.
uint32_t OAG_SM_Dis_Init(const OAG_SM_DIS_INIT_S *pstInit)
{
    if (pstInit == nullptr)
        return BP_E_PARAM;
    // Cleared first, so that a failed load leaves Loaded() false and no pointers from an earlier
    // load in use.
    g_stSdkInfo = {};
    uint32_t u32Ret = OAG_SM_LoadDisDll();
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "OAG_SM_LoadDisDll fail.");
        return u32Ret;
    }
    if (!Loaded())
        return OAG_E_DIS_NOT_LOADED;
    // Stored before the library's init runs, so the new capacity stays even when that init fails;
    // a failed load keeps the former one.
    g_u32Capacity = pstInit->u32Capacity;
    return Call(g_stSdkInfo.pfnMWDisDrvInit, "pfnMWDisDrvInit process fail.", pstInit);
}

uint32_t OAG_SM_ProbeFamilyReq(const OAG_DIS_FAMILY_REQ_S *pstProQuestInfo)
{
    return CallWith(g_stSdkInfo.pfnMWDisDrvDisByFam, "Param invalid, pstProQuestInfo is null.",
                    "pfnMWDisDrvDisByFam process fail.", pstProQuestInfo);
}

uint32_t OAG_SM_ProbeIpReq(const OAG_DIS_IP_REQ_S *pstProQuestInfo)
{
    return CallWith(g_stSdkInfo.pfnMWDisDrvDisByIp, "Param invalid, pstProQuestInfo is null.",
                    "pfnMWDisDrvDisByIp process fail.", pstProQuestInfo);
}

uint32_t OAG_SM_ProbeSpecifyReq(const OAG_DIS_SPECIFY_REQ_S *pstProQuestInfo)
{
    return CallWith(g_stSdkInfo.pfnMWDisDrvDisBySpeicfyIp, "Input Param invalid.",
                    "pfnMWDisDrvDisBySpeicfyIp process fail.", pstProQuestInfo);
}

uint32_t OAG_SM_GetMatchDevInfo(OAG_DIS_MATCH_REQ_S *pstProMatchInfo)
{
    return CallWith(g_stSdkInfo.pfnMWDisDrvGetDevInfo, "Param invalid, pstProMatchInfo is null.",
                    "pfnMWDisDrvGetDevInfo process fail.", pstProMatchInfo);
}

uint32_t OAG_SM_ClearDevInfo()
{
    // Takes no argument, so it goes straight to Call with an empty argument list.
    return Call(g_stSdkInfo.pfnMWDisDrvClearDevInfo, "pfnMWDisDrvClearDevInfo process fail.");
}

uint32_t OAG_SM_Dis_SetNvtInfo(const OAG_DIS_NVT_INFO_S *pstInfo)
{
    // Unlike the wrappers built on CallWith, a missing argument is answered here without a log
    // line.
    if (pstInfo == nullptr)
        return BP_E_PARAM;
    return Call(g_stSdkInfo.pfnMWDisSetNvtInfo, "pfnMWDisSetNvtInfo process fail.", pstInfo);
}

uint32_t OAG_SM_SetIpcAddr(const OAG_DIS_MOD_ADDR_S *pstModAddr)
{
    return CallWith(g_stSdkInfo.pfnMWDisSetIpcAddr, "Param invalid, pstModAddr is null.",
                    "pfnMWDisSetIpcAddr process fail.", pstModAddr);
}

// The result is a count-like value, not a status: 1 means the record was copied, 0 means nothing
// is loaded and the output is untouched. BP_OK must not be used to test for success here.
uint32_t OAG_SM_GetSdkInfo(OAG_SDK_LOAD_INFO_S *ppstSdkLoadInfo)
{
    if (ppstSdkLoadInfo == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Param invalid, ppstSdkLoadInfo is null.");
        return BP_E_PARAM;
    }
    if (g_stSdkInfo.pvHandle == nullptr) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_DIS_NOT_LOADED, "Not find discovery sdk info.");
        return 0;
    }
    *ppstSdkLoadInfo = g_stSdkInfo;
    // The caller holds a snapshot: its function pointers and handle are not updated by a later
    // OAG_SM_Dis_Unload and must not be used after it.
    return 1;
}

uint32_t OAG_SM_Dis_GetCapacity()
{
    return g_u32Capacity;
}

void OAG_SM_Dis_Unload()
{
    // The record is emptied before the library is closed, so Loaded() turns false before the entry
    // points go away. The lock does not cover running wrapper calls, so none may be in progress.
    g_stSdkInfo = {};
    g_u32Capacity = 256;
    CloseDll();
}

OAG_SDK_MGR_S *OAG_SdkMgr_Create()
{
    // Gives a zeroed record with an empty name, or nullptr when memory runs out. The caller owns
    // it and releases it with OAG_SdkMgr_Destroy.
    return new (std::nothrow) OAG_SDK_MGR_S{};
}

void OAG_SdkMgr_SetInfo(OAG_SDK_MGR_S *pstMgr, const char *pszName, uint16_t u16Value)
{
    // With either pointer null the record keeps its former name and value. A name over 39
    // characters is cut to fit the 40-byte field with its terminator.
    if (pstMgr == nullptr || pszName == nullptr)
        return;
    (void)snprintf(pstMgr->szName, sizeof(pstMgr->szName), "%s", pszName);
    pstMgr->u16Value = u16Value;
}

OAG_SDK_MGR_S *OAG_SdkMgr_Load(OAG_SDK_MGR_S *pstMgr)
{
    // Hands back the same pointer, null included, without copying, so there is still one record to
    // destroy.
    return pstMgr;
}

uint32_t OAG_SdkMgr_Check(const OAG_SDK_MGR_S *pstMgr)
{
    // Tests only that the record exists; an empty name or a zero value passes.
    return pstMgr == nullptr ? BP_E_PARAM : BP_OK;
}

void OAG_SdkMgr_Destroy(OAG_SDK_MGR_S *pstMgr)
{
    // Null is accepted, as delete ignores it.
    delete pstMgr;
}
