/*
 * The device API as every caller uses it: argument checks, one log line on
 * failure and, for some calls, the mapping of the result; and the device
 * layer's start.
 */
#include <cstring>

#include "platform/bp/bp.h"
#include "src/oag/oag_dev_base.h"
#include "src/oag/oag_drv.h"
#include "src/oag/oag_onvif_kind.h"
#include "src/oag/oag_pub.h"

namespace {

// A start table with 3 entries is refused with BP_E_PARAM; one with 0 entries passes this check.
constexpr uint32_t kStartMax = 2;

// Holds the caller's table by pointer, not a copy, so the table must stay valid for as long as
// OAG_SM_UpdateLocalIp may run. Null means no table has been accepted yet.
OAG_SM_START_TABLE_S *g_pstStartTable = nullptr;

} // namespace

// Starts the device layer in a fixed order: table, alarm topic rows, event library, driver.
// Failures of the two middle steps are only logged; a refused table or a failed driver start
// decides the result.
uint32_t OAG_SM_Init(OAG_SM_START_TABLE_S *pstTable)
{
    if (pstTable == nullptr || pstTable->u32Num > kStartMax)
        return BP_E_PARAM;
    g_pstStartTable = pstTable;
    /* Without the topic file cameras open all the same, with no rows. */
    OAG_ONVIF_ALARM_CFG_S *pstRows = OAG_CFG_AlarmTable();
    // The rows are loaded only while row 0 has no topics. The && skips the load when they are
    // already there, so calling this again does not read them twice.
    if (pstRows[0].u32TopicNum == 0 && OAG_CFG_InitOnvifAlarmCfg(OAG_ALARM_CFG_ROWS, pstRows) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to get onvif Alarm Set.");
    if (OAG_EventInit() != BP_OK)
        OAG_LOG(BP_LOG_ERROR, OAG_E_EVENT_DLL_OPEN, "Failed to init onvif event library.");
    OAG_DRV_INIT_S stInit = {0, {0, 0}, pstTable};
    // The driver's own code is dropped here in favour of OAG_E_DRV_INIT; OAG_SM_UpdateLocalIp
    // hands it back unchanged.
    if (OAG_DRV_Init(&stInit) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_DRV_INIT, "OAG_DRV_Init fail.");
        return OAG_E_DRV_INIT;
    }
    return BP_OK;
}

// Runs the driver init again on the table kept by OAG_SM_Init, so it is refused until that call
// has accepted one.
uint32_t OAG_SM_UpdateLocalIp()
{
    if (g_pstStartTable == nullptr)
        return BP_E_PARAM;
    // The leading 1 sets this call apart from the first start, which passes 0.
    OAG_DRV_INIT_S stInit = {1, {0, 0}, g_pstStartTable};
    return OAG_DRV_Init(&stInit);
}

uint32_t OAG_SM_OpenDevice(const char *pszDevCode, OAG_DEV_PARAM_S *pstParam)
{
    if (pszDevCode == nullptr || pstParam == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = OAG_DRV_OpenDevice(pszDevCode, pstParam, OAG_CFG_AlarmTable());
    // OAG_E_PNP_NOT_READY is returned to the caller like a failure but leaves no log line. The log
    // shows a mask in place of the password; keep it so when changing the text.
    if (u32Ret != BP_OK && u32Ret != OAG_E_PNP_NOT_READY)
        OAG_LOG(BP_LOG_DETAIL, u32Ret,
                "Failed to open device [device code:%s, device ipaddr:%s, device port:%hu, user:%s, password:%s].",
                pszDevCode, pstParam->szAddress, pstParam->u16Port, pstParam->szUserName, OAG_LOG_PASSWD_MASK);
    return u32Ret;
}

// Narrows the driver's failures to two codes, so a caller sees success, OAG_E_NOT_OFFERED or
// OAG_E_SET_TIME beside the parameter error. The log line is written first because it is the only
// place here that still shows the driver's code.
uint32_t OAG_SM_SetDateAndTime(const char *pszDevCode, OAG_DEV_PARAM_S *pstParam)
{
    if (pszDevCode == nullptr || pstParam == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = OAG_DRV_SetDateAndTime(pszDevCode, pstParam);
    if (u32Ret == BP_OK)
        return BP_OK;
    OAG_LOG(BP_LOG_DETAIL, u32Ret,
            "Failed to set time [device code:%s, device ipaddr:%s, device port:%hu, user:%s, password:%s].", pszDevCode,
            pstParam->szAddress, pstParam->u16Port, pstParam->szUserName, OAG_LOG_PASSWD_MASK);
    /* A kind without a clock (RTSP-only) says so; every other failure is 51044. */
    return u32Ret == OAG_E_NOT_OFFERED ? u32Ret : OAG_E_SET_TIME;
}

uint32_t OAG_SM_OpenHADevice(const char *pszDevCode, OAG_HA_SERVER_S *pstHA)
{
    if (pszDevCode == nullptr || pstHA == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = OAG_DRV_OpenHADevice(pszDevCode, pstHA);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_DETAIL, u32Ret, "Failed to open device [ID:%u].", pstHA->u32HAId);
    return u32Ret;
}

// Closes by device code alone. The driver's code is logged and returned without mapping.
uint32_t OAG_SM_CloseDevice(const char *pszDevCode)
{
    if (pszDevCode == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = OAG_DRV_CloseDevice(pszDevCode);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to close device by device code:%s.", pszDevCode);
    return u32Ret;
}

// Channel indexes count from 0, so only negative ones are refused. The handle pointer is required
// because OAG_SM_StreamStart and OAG_SM_CloseChl take a handle by value and refuse a negative one.
uint32_t OAG_SM_StreamSetup(const char *pszDevCode, int32_t lIndex, int32_t lKind, void *pvParam, uint32_t u32Rsv,
                            int32_t *plHandle)
{
    if (pszDevCode == nullptr || pvParam == nullptr || plHandle == nullptr || lIndex < 0)
        return BP_E_PARAM;
    return OAG_DRV_StreamSetup(pszDevCode, lIndex, lKind, pvParam, u32Rsv, plHandle);
}

uint32_t OAG_SM_StreamStart(const char *pszDevCode, int32_t lIndex, int32_t lKind, void *pvParam, uint32_t u32Rsv,
                            int32_t lHandle)
{
    if (pszDevCode == nullptr || pvParam == nullptr || lIndex < 0 || lHandle < 0)
        return BP_E_PARAM;
    return OAG_DRV_StreamStart(pszDevCode, lIndex, lKind, pvParam, u32Rsv, lHandle);
}

// Takes no channel index: the device code, the close block and the handle go to the driver.
uint32_t OAG_SM_CloseChl(const char *pszDevCode, void *pvClose, int32_t lHandle)
{
    if (pszDevCode == nullptr || pvClose == nullptr || lHandle < 0)
        return BP_E_PARAM;
    return OAG_DRV_CloseChl(pszDevCode, pvClose, lHandle);
}

uint32_t OAG_SM_SynStreamIFrame(const char *pszDevCode, int32_t lIndex, void *pvReq)
{
    if (pszDevCode == nullptr || pvReq == nullptr)
        return BP_E_PARAM;
    return OAG_DRV_SynStreamIFrame(pszDevCode, lIndex, pvReq);
}

// Only the device code and the output buffer are checked; pszLoc goes down as it came, null
// included.
uint32_t OAG_SM_GetSnapshot(const char *pszDevCode, const char *pszLoc, int32_t lStream, char *pszOut)
{
    if (pszDevCode == nullptr || pszOut == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = OAG_DRV_GetSnapshot(pszDevCode, pszLoc, lStream, pszOut);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get snapshot, device code is %s.", pszDevCode);
    return u32Ret;
}

uint32_t OAG_SM_ActAlarmOut(const char *pszDevCode, int32_t lIndex, void *pvState)
{
    if (pszDevCode == nullptr || pvState == nullptr)
        return BP_E_PARAM;
    uint32_t u32Ret = OAG_DRV_ActAlarmOut(pszDevCode, lIndex, pvState);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "which device code is %s , channel index is %ld failed to action alarm out",
                pszDevCode, static_cast<long>(lIndex));
    return u32Ret;
}

// Writes no log line of its own on failure, unlike OAG_SM_SetDevConfig, so a caller that wants one
// must log the returned code itself.
uint32_t OAG_SM_GetDevConfig(const char *pszDevCode, int32_t lIndex, uint32_t u32Cfg, int32_t lExtra, void *pvOut)
{
    if (pszDevCode == nullptr || pvOut == nullptr || lIndex < 0)
        return BP_E_PARAM;
    return OAG_DRV_GetDevConfig(pszDevCode, lIndex, u32Cfg, lExtra, pvOut);
}

// The unnamed fourth argument is ignored and the driver gets 0 in its place. Failures are logged
// with the driver's code and then mapped: 51048 comes back as 51048, while a code outside the
// three listed below becomes OAG_E_SET_CFG.
uint32_t OAG_SM_SetDevConfig(const char *pszDevCode, int32_t lIndex, uint32_t u32Cfg, uint32_t, void *pvArg)
{
    if (pszDevCode == nullptr || lIndex < 0)
        return BP_E_PARAM;
    uint32_t u32Ret = OAG_DRV_SetDevConfig(pszDevCode, lIndex, u32Cfg, 0, pvArg);
    if (u32Ret == BP_OK)
        return BP_OK;
    OAG_LOG(OAG_FailLevel(u32Ret), u32Ret,
            "Failed to set configuration[device code:%s, channel index:%ld, command:%u, err is %u.",
            pszDevCode, static_cast<long>(lIndex), u32Cfg, u32Ret);
    /* address in use, not supported by the camera and not offered pass through */
    if (u32Ret == 50700 || u32Ret == 51048 || u32Ret == 50004)
        return u32Ret;
    return OAG_E_SET_CFG;
}
