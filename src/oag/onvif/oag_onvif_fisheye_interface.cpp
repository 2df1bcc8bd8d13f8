/*
 * Fisheye hooks: seven wrappers over one table that an optional fisheye
 * feature fills before the modules start. Nothing in this system fills it,
 * so every wrapper answers "not supported" (113), options excepted.
 */
#include "src/oag/onvif/oag_onvif_internal.h"

namespace {

// Zeroed at start, so a hook nobody has set is null, and null is what the wrappers test for. There
// is no lock, so the table has to be filled before other threads call the wrappers.
OAG_FISHEYE_IF_FUNC_S g_stFishEyeIf = {};

} // namespace

// Gives write access to the one static table, which is how the hooks are installed.
OAG_FISHEYE_IF_FUNC_S *OAG_FISHEYE_IF_Table() { return &g_stFishEyeIf; }

uint32_t OAG_FISHEYE_IF_SetFishEyeIpcConfig(OAG_DEV_S *pstDev, void *pvCfg)
{
    // Taken into a local once, so the test and the call use the same pointer.
    auto pfn = g_stFishEyeIf.pfnSetFishEyeIpcConfig;
    if (!pfn) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOTSUPP, "Not Support: SetFishEyeIpcConfig");
        return BP_E_NOTSUPP;
    }
    return pfn(pstDev, pvCfg);
}

uint32_t OAG_FISHEYE_IF_GetFishEyeIpcConfig(OAG_DEV_S *pstDev, void *pvCfg)
{
    auto pfn = g_stFishEyeIf.pfnGetFishEyeIpcConfig;
    if (!pfn) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOTSUPP, "Not Support: GetFishEyeIpcConfig");
        return BP_E_NOTSUPP;
    }
    return pfn(pstDev, pvCfg);
}

// With no hook this returns 0 and leaves pv1 to pv5 as they were, so a result of 0 alone does not
// show that options were read.
uint32_t OAG_FISHEYE_IF_GetFishEyeIpcOptions(const char *pszPlusUrl, const char *pszUser, const char *pszPasswd,
                                             void *pv1, void *pv2, void *pv3, void *pv4, void *pv5)
{
    auto pfn = g_stFishEyeIf.pfnGetFishEyeIpcOptions;
    if (!pfn)
        return 0;
    return pfn(pszPlusUrl, pszUser, pszPasswd, pv1, pv2, pv3, pv4, pv5);
}

// The settings come first and the channel second; OAG_FISHEYE_IF_ReFreshFishEyeBasicImageInfo has
// them the other way round.
uint32_t OAG_FISHEYE_IF_ReFreshFishEyeAdvancedImage(const OAG_IMAGE_ADVANCED_S *pstAdvanced, void *pvChl)
{
    auto pfn = g_stFishEyeIf.pfnReFreshFishEyeAdvancedImage;
    if (!pfn) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOTSUPP, "Not Support: ReFreshFishEyeAdvancedImage");
        return BP_E_NOTSUPP;
    }
    return pfn(pstAdvanced, pvChl);
}

uint32_t OAG_FISHEYE_IF_ReFreshFishEyeImageInfo(void *pvChl)
{
    auto pfn = g_stFishEyeIf.pfnReFreshFishEyeImageInfo;
    if (!pfn) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOTSUPP, "Not Support: ReFreshFishEyeImageInfo");
        return BP_E_NOTSUPP;
    }
    return pfn(pvChl);
}

// The channel comes first here. The hook's own result is passed back unchanged.
uint32_t OAG_FISHEYE_IF_ReFreshFishEyeBasicImageInfo(void *pvChl, const OAG_IMAGE_PARAM_S *pstParam)
{
    auto pfn = g_stFishEyeIf.pfnReFreshFishEyeBasicImageInfo;
    if (!pfn) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOTSUPP, "Not Support: ReFreshFishEyeBasicImageInfo");
        return BP_E_NOTSUPP;
    }
    return pfn(pvChl, pstParam);
}

// pvChl goes to the hook unchecked, so its validity is the caller's duty.
uint32_t OAG_FISHEYE_IF_ReFreshFishEyeIPCImageDefault(void *pvChl)
{
    auto pfn = g_stFishEyeIf.pfnReFreshFishEyeIPCImageDefault;
    if (!pfn) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOTSUPP, "Not Support: ReFreshFishEyeIPCImageDefault");
        return BP_E_NOTSUPP;
    }
    return pfn(pvChl);
}
