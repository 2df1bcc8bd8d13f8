/*
 * The discovery library binding of the device layer: not built yet, so
 * both calls answer that the library is not loaded.
 */
#include "src/frame/onvif_scopes.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_pub.h"

uint32_t OAG_SM_Dis_Init(const OAG_SM_DIS_INIT_S *pstInit)
{
    if (pstInit == nullptr)
        return BP_E_PARAM;
    OAG_LOG(BP_LOG_ERROR, OAG_E_DIS_NOT_LOADED, "The discovery's sdk is not loaded.");
    return OAG_E_DIS_NOT_LOADED;
}

uint32_t OAG_SM_Dis_SetNvtInfo(const OAG_DIS_NVT_INFO_S *pstInfo)
{
    if (pstInfo == nullptr)
        return BP_E_PARAM;
    return OAG_E_DIS_NOT_LOADED;
}
