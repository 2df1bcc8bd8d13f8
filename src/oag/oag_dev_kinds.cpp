/*
 * The two small camera kinds: RTSP only (keeps the stream records the camera
 * manager hands it) and GB/T 28181 (logs the camera in and out at the SIP
 * camera side and describes its streams from the GB/T 28181 settings).
 */
#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/bp/bp.h"
#include "platform/cfg/cfg.h"
#include "src/frame/core_proc.h"
#include "src/frame/core_res.h"
#include "src/oag/oag_dev_base.h"
#include "src/oag/oag_pub.h"
#include "src/rm/rm_cfg.h"
#include "src/sip/sgc_camera.h"

namespace {

// Builds the device objects of two camera kinds by filling the operation pointers of an OAG_DEV_S,
// through which the rest of the program then drives the camera. The RTSP kind is passive: opening
// sets a flag, and basic information is a copy of stored stream records. The GB/T 28181 kind is
// fed in steps: __Sgc_SetDevCamInfo and __Sgc_SetConnectParam store settings in the object,
// __Sgc_OpenDev copies the registration settings into a login, and later requests use the login id
// and the stored SIP target. The two callbacks are shared by every camera of that kind.
constexpr uint32_t kSgcRegPeriod = 3600;
std::atomic<OAG_SGC_REG_CB_PF> g_pfnSgcReg{nullptr};
std::atomic<OAG_SGC_UPDATE_CB_PF> g_pfnSgcUpdate{nullptr};

// Returns nullptr both when memory runs out and when the base part cannot be set up; in the second
// case the object is freed here first. Nothing is logged, and on success the caller owns the
// object.
template <typename T>
T *NewDev()
{
    T *pst = new (std::nothrow) T();
    if (pst == nullptr)
        return nullptr;
    if (OAG_DEV_Base_Init(pst) != BP_OK) {
        delete pst;
        return nullptr;
    }
    return pst;
}

uint32_t __Zero(OAG_DEV_S *) { return BP_OK; }
void __CfgNothing(OAG_DEV_S *, int32_t, void *) {}
// Answers 1 without looking at the login, so for the GB/T 28181 kind this result says nothing
// about whether the camera has registered.
uint32_t __Reachable(OAG_DEV_S *) { return 1; }
uint32_t __SnapZero(OAG_DEV_S *, const char *, int32_t, char *) { return BP_OK; }

/* ---- RTSP only ---- */

uint32_t __Rtsp_OpenDev(OAG_DEV_S *pstDev, OAG_DEV_OPEN_PARAM_S *)
{
    // No connection is made here; the flag is all that __Rtsp_IsConnected looks at.
    pstDev->u32Opened = 1;
    return BP_OK;
}

uint32_t __Rtsp_CloseDev(OAG_DEV_S *pstDev)
{
    OAG_DEV_CloseChannels(pstDev);
    return BP_OK;
}

/* Reachable once opened. */
uint32_t __Rtsp_IsConnected(OAG_DEV_S *pstDev) { return pstDev->u32Opened == 1 ? 1 : 0; }

// The caller's u32StreamNum decides whether anything is copied, not how much: 1 already copies the
// whole profile array, while 0 or a number above OAG_STREAM_PROFILE_NUM leaves the output
// untouched and still returns BP_OK.
uint32_t __Rtsp_GetDevBasicInfo(OAG_DEV_S *pstDev, int32_t, void *pvOut)
{
    auto *pstOut = static_cast<OAG_DEV_PARAM_S *>(pvOut);
    if (pstOut == nullptr)
        return BP_E_PARAM;
    if (pstOut->u32StreamNum >= 1 && pstOut->u32StreamNum <= OAG_STREAM_PROFILE_NUM)
        memcpy(pstOut->astProfile, static_cast<OAG_RTSP_DEV_S *>(pstDev)->astProfile,
               sizeof(OAG_RTSP_DEV_S::astProfile));
    return BP_OK;
}

// Mirror of __Rtsp_GetDevBasicInfo with the same gate: a block that counts no streams leaves the
// stored records as they are, so it cannot wipe them. The copy length is that of the object's
// array, so both arrays must keep the same size.
uint32_t __Rtsp_SetDevBasicInfo(OAG_DEV_S *pstDev, int32_t, void *pvIn)
{
    auto *pstIn = static_cast<const OAG_DEV_PARAM_S *>(pvIn);
    if (pstIn == nullptr)
        return BP_E_PARAM;
    if (pstIn->u32StreamNum >= 1 && pstIn->u32StreamNum <= OAG_STREAM_PROFILE_NUM)
        memcpy(static_cast<OAG_RTSP_DEV_S *>(pstDev)->astProfile, pstIn->astProfile,
               sizeof(OAG_RTSP_DEV_S::astProfile));
    return BP_OK;
}

/* ---- GB/T 28181 ---- */

OAG_SGC_DEV_S *Sgc(OAG_DEV_S *pstDev) { return static_cast<OAG_SGC_DEV_S *>(pstDev); }

// Built afresh for each request from what __Sgc_SetConnectParam last stored, so a changed domain,
// address or port takes effect with the next message without a new login.
SGC_SIP_TARGET_S SgcConnTarget(const OAG_SGC_DEV_S *pst)
{
    SGC_SIP_TARGET_S stTarget = {};
    memcpy(stTarget.szDomainCode, pst->szDomainCode, sizeof(stTarget.szDomainCode));
    stTarget.u32Addr = pst->u32LocalAddr;
    stTarget.u32SipPort = pst->u32LocalSipPort;
    return stTarget;
}

uint32_t __Sgc_OpenDev(OAG_DEV_S *pstDev, OAG_DEV_OPEN_PARAM_S *)
{
    if (pstDev == nullptr)
        return BP_E_PARAM;
    OAG_SGC_DEV_S *pst = Sgc(pstDev);
    // The login id is the number behind the three-letter prefix of the device code: "IPC12" gives
    // 12. Without digits there it stays 0, the value __Sgc_CloseDev takes for not logged in.
    unsigned int u32Id = 0;
    (void)sscanf(pst->szDevCode + 3, "%u", &u32Id);
    // Stored before the login and kept if that fails, so a later close still calls SGC_RM_Logout
    // for this id.
    pst->u32LoginId = u32Id;
    SGC_RM_LOGIN_S stLogin = {};
    memcpy(stLogin.szGBCode, pst->szGBCode, sizeof(stLogin.szGBCode));
    (void)BP_snprintf(stLogin.szUser, sizeof(stLogin.szUser), "%s", pst->szUserName);
    (void)BP_snprintf(stLogin.szPassword, sizeof(stLogin.szPassword), "%s", pst->szPassword);
    stLogin.u32RegPeriod = pst->u32RegPeriod;
    stLogin.u16KAInterval = pst->u16KAInterval;
    stLogin.u8KAFailCount = pst->u8KAFailCount;
    // The callbacks are read at this moment, so a login made before OAG_DEV_SetSgcCallbacks has
    // run passes null pointers.
    uint32_t u32Ret = SGC_RM_Login(pst->u32LoginId, &stLogin, g_pfnSgcReg.load(), g_pfnSgcUpdate.load());
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to Login device:%s.", pst->szDevCode);
    return u32Ret;
}

uint32_t __Sgc_CloseDev(OAG_DEV_S *pstDev)
{
    if (pstDev == nullptr)
        return BP_E_PARAM;
    // Channels are closed while the login id is still set; the logout and the reset of the id come
    // after.
    OAG_DEV_CloseChannels(pstDev);
    OAG_SGC_DEV_S *pst = Sgc(pstDev);
    // A camera never opened, or closed before, ends here, which makes a repeated close harmless to
    // the login.
    if (pst->u32LoginId == 0)
        return BP_OK;
    uint32_t u32Ret = SGC_RM_Logout(pst->u32LoginId);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Logout failed, handle %d, err %d.", static_cast<int>(pst->u32LoginId),
                static_cast<int>(u32Ret));
    // Cleared even when the logout failed, so a failed logout is reported once and not tried again
    // by the next close.
    pst->u32LoginId = 0;
    return u32Ret;
}

void __Sgc_RebootIpc(OAG_DEV_S *pstDev, int32_t, void *)
{
    SGC_SIP_TARGET_S stTarget = SgcConnTarget(Sgc(pstDev));
    (void)SGC_IM_RebootIPC(Sgc(pstDev)->u32LoginId, &stTarget);
}

// Fills the block mostly with fixed values; only the picture sizes are looked up. The block is
// also input: u32ChlIndex selects the channel and u32StreamNum the number of profiles described,
// with 0 raised to 1.
uint32_t __Sgc_GetDevBasicInfo(OAG_DEV_S *, int32_t, void *pvOut)
{
    auto *pstOut = static_cast<OAG_DEV_PARAM_S *>(pvOut);
    if (pstOut == nullptr)
        return BP_E_PARAM;
    pstOut->u32AudioFlag = 1;
    if (pstOut->u32StreamNum == 0)
        pstOut->u32StreamNum = 1;
    pstOut->u32PtzFlag = 1;
    // Only empty names are replaced, so values the caller already holds survive. The length 64 is
    // written out because psz is a plain pointer here; the three arrays must not become shorter
    // than that.
    for (char *psz : {pstOut->szManufacturer, pstOut->szModel, pstOut->szFirmware}) {
        if (psz[0] == '\0')
            (void)BP_snprintf(psz, 64, "NONE");
    }
    uint32_t au32Res[4] = {};
    // The block counts channels from 1 and this call from 0, so channel 1 asks for 0 and an index
    // of 0 must not get here. On failure the flags, stream count and names above have already been
    // written.
    uint32_t u32Ret = PTM_GetResolutionInfo(pstOut->u32ChlIndex - 1, au32Res);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get resolution of chl [%u].", pstOut->u32ChlIndex);
        return u32Ret;
    }
    // Both bounds are needed: the caller's stream count may be larger than the profile array.
    for (uint32_t i = 0; i < pstOut->u32StreamNum && i < OAG_STREAM_PROFILE_NUM; i++) {
        OAG_STREAM_PROFILE_S &st = pstOut->astProfile[i];
        // The stream kind equals the index except for the third profile: indexes 0, 1 and 2 give
        // kinds 0, 1 and 3.
        st.u8StreamKind = static_cast<uint8_t>(i == 2 ? 3 : i);
        st.u32AudioPresent = 1;
        st.u8Encoding = 6;
        st.u32Valid = 1;
        uint16_t u16W = 0;
        uint16_t u16H = 0;
        CORE_GetResolutionByCode(au32Res[i], &u16W, &u16H);
        st.u32Width = u16W;
        st.u32Height = u16H;
    }
    pstOut->astProfile[0].u32BitRateLimit = 4096;
    return BP_OK;
}

// The argument is passed on as a C string and must be terminated. The result of the request is
// dropped, so BP_OK only tells that both pointers were given.
uint32_t __Sgc_SetOSDInfo(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    if (pstDev == nullptr || pvArg == nullptr)
        return BP_E_NULL;
    SGC_SIP_TARGET_S stTarget = SgcConnTarget(Sgc(pstDev));
    (void)SGC_IM_ModIPCName(Sgc(pstDev)->u32LoginId, static_cast<const char *>(pvArg), &stTarget);
    return BP_OK;
}

uint32_t __Sgc_ModifyDevBasicConf(OAG_DEV_S *pstDev, int32_t, void *)
{
    uint32_t u32Ret = SGC_ModifySGCConf(Sgc(pstDev)->u32LoginId);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]SGC_ModifySGCConf failed, device code is %s", u32Ret,
                pstDev->szDevCode);
    return u32Ret;
}

// Changes only the address text and port kept in the object; no message goes to the camera and the
// login is left alone.
uint32_t __Sgc_SetSgcDevIp(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    auto *pstIp = static_cast<const OAG_SGC_DEV_IP_S *>(pvArg);
    if (pstIp == nullptr)
        return BP_E_PARAM;
    (void)BP_inet_ntop(&pstIp->stAddr, pstDev->szAddress, sizeof(pstDev->szAddress));
    pstDev->u16Port = pstIp->u16Port;
    return BP_OK;
}

// Stores the SIP target without contacting anyone. SgcConnTarget reads it for the reboot and
// rename requests, so it has to be set before those are sent.
uint32_t __Sgc_SetConnectParam(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    auto *pstConn = static_cast<const OAG_SGC_CONN_PARAM_S *>(pvArg);
    if (pstConn == nullptr)
        return BP_E_PARAM;
    OAG_SGC_DEV_S *pst = Sgc(pstDev);
    memcpy(pst->szDomainCode, pstConn->szDomainCode, sizeof(pst->szDomainCode));
    pst->u32LocalAddr = pstConn->u32LocalAddr;
    pst->u32LocalSipPort = pstConn->u32SipPort;
    return BP_OK;
}

uint32_t __Sgc_GetConnectParam(OAG_DEV_S *pstDev, int32_t, void *pvOut)
{
    auto *pstConn = static_cast<OAG_SGC_CONN_PARAM_S *>(pvOut);
    if (pstConn == nullptr)
        return BP_E_PARAM;
    OAG_SGC_DEV_S *pst = Sgc(pstDev);
    memcpy(pstConn->szDomainCode, pst->szDomainCode, sizeof(pstConn->szDomainCode));
    pstConn->u32LocalAddr = pst->u32LocalAddr;
    pstConn->u32SipPort = pst->u32LocalSipPort;
    return BP_OK;
}

/* The camera parameter block of the channel: SIP settings and the camera's
 * GB/T 28181 code from the configuration store. */
uint32_t __Sgc_SetDevCamInfo(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    // Runs before __Sgc_OpenDev, which copies these fields into the login. The two configuration
    // reads are not undone together: if the second fails, the keep-alive settings are already new
    // while the GB/T 28181 code is still the old one.
    auto *pstParam = static_cast<const OAG_DEV_PARAM_S *>(pvArg);
    if (pstParam == nullptr)
        return BP_E_PARAM;
    OAG_SGC_DEV_S *pst = Sgc(pstDev);
    uint8_t au8Sip[56] = {};
    uint32_t u32Ret = Cfg_Get(CFG_SIP_CMD, au8Sip);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get local sip cfg.");
        return u32Ret;
    }
    pst->u32RegPeriod = kSgcRegPeriod;
    // The interval is the 16-bit value in bytes 6 and 7 of the raw block, copied bytewise because
    // a byte buffer promises no alignment for a wider read. Byte 0 holds the fail count.
    memcpy(&pst->u16KAInterval, au8Sip + 6, sizeof(pst->u16KAInterval));
    pst->u8KAFailCount = au8Sip[0];
    // The resource code set below is the key for the read. The code string that comes back is
    // copied with its array size as limit, since it may fill the array without a terminator.
    CFG_IPC_INFO_S stInfo = {};
    CORE_GetChlResCode(OAG_PUB_GlobalChlOfMapping(pstParam->u32ChlIndex), &stInfo.stResCode);
    u32Ret = Cfg_Get(CFG_IPC_INFO_CMD, &stInfo);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get ipc cfg of chl [%u].", pstParam->u32ChlIndex);
        return u32Ret;
    }
    (void)BP_snprintf(pst->szGBCode, sizeof(pst->szGBCode), "%.*s", static_cast<int>(sizeof(stInfo.szResId)),
                      stInfo.szResId);
    return BP_OK;
}

/* Capabilities: streams from the login block's resolution codes. */
uint32_t __Sgc_GetIpcCap(OAG_DEV_S *pstDev, int32_t, void *pvOut)
{
    auto *pstCap = static_cast<OAG_SGC_CAP_S *>(pvOut);
    if (pstCap == nullptr)
        return BP_E_PARAM;
    pstCap->u8PtzPresent = 1;
    pstCap->u8MotionPresent = 1;
    pstCap->u8SmartCap = 0;
    uint32_t au32Res[4] = {};
    if (SGC_Dev_GetLoginRes(Sgc(pstDev)->u32LoginId, au32Res) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_SGC_NO_LOGIN, "Failed to find login cb by id [%u].", Sgc(pstDev)->u32LoginId);
        return OAG_E_SGC_NO_LOGIN;
    }
    // Counting stops at the first zero code, so codes {a, b, 0, c} count as two streams and the
    // fourth is ignored.
    uint32_t u32Counted = 0;
    while (u32Counted < 4 && au32Res[u32Counted] != 0)
        u32Counted++;
    // At least one stream is reported even when no resolution is known; its entry then has
    // u32ResNum 0 and no size.
    pstCap->u32StreamNum = u32Counted == 0 ? 1 : u32Counted;
    // All four entries are reset, also those beyond the count, so nothing from an earlier use of
    // the block remains.
    for (uint32_t i = 0; i < 4; i++) {
        pstCap->astStream[i] = {};
        if (i < u32Counted) {
            pstCap->astStream[i].u32ResNum = 1;
            CORE_GetResolutionByCode(au32Res[i], &pstCap->astStream[i].u16Width, &pstCap->astStream[i].u16Height);
        }
    }
    return BP_OK;
}

// Gives the operations without code of their own here a fixed answer, so their pointers are not
// left null. The loops run over the addresses of the pointers. An operation belongs in one list
// only: if it stood in both, the second loop would win.
void FillSgcFixed(OAG_DEV_S *pst)
{
    for (OAG_DEV_CFG_PF *pp : {&pst->_SetAlarm, &pst->_SetDateAndTime, &pst->_ResetAlarm, &pst->_SetDevBasicInfo,
                               &pst->_SetAlarmInfo, &pst->_SetVideoStream, &pst->_SetMovDetect, &pst->_GetMovDetect,
                               &pst->_SetTamperProof, &pst->_GetTamperProof, &pst->_SetPrivacyMask,
                               &pst->_GetPrivacyMask, &pst->_SetDisplayParam, &pst->_SetAlarmInput,
                               &pst->_GetDevImageTemplate, &pst->_GetDisplayParam, &pst->_SetDst, &pst->_SetStreamMode,
                               &pst->_SetIpcFactoryDefault, &pst->_GetAlarmInfo, &pst->_UpgradeIpc,
                               &pst->_UpgradeIpcStat, &pst->_GetAdvancedImage, &pst->_SetAdvancedImage,
                               &pst->_SetDefaultImage})
        *pp = OAG_DEV_CfgZero;
    for (OAG_DEV_CFG_PF *pp :
         {&pst->_SetAlarmOutput, &pst->_SetDevIpCfg, &pst->_SetDevImageTemplate, &pst->_CreatePreset,
          &pst->_CreateCruise, &pst->_ActAlarmOut, &pst->_GetAudioDetect, &pst->_SetAudioDetect, &pst->_GetRecordFiles,
          &pst->_SetDisconnectStore, &pst->_GetSmartBasicInfo, &pst->_SetSmartBasicInfo, &pst->_GetLineCrossDetect,
          &pst->_SetLineCrossDetect, &pst->_GetFieldDetect, &pst->_SetFieldDetect, &pst->_GetFaceDetect,
          &pst->_SetFaceDetect, &pst->_GetPeopleCount, &pst->_SetPeopleCount})
        *pp = OAG_DEV_CfgNotOffered;
    pst->_UnInitDev = __Zero;
    pst->_GetFirstChlNo = OAG_DEV_FirstChlZero;
    pst->_ClearAlarmControl = __CfgNothing;
    pst->_GetSnapshot = __SnapZero;
}

} // namespace

// The two pointers are stored one after the other, not as a pair, so this belongs before the first
// GB/T 28181 camera is opened.
void OAG_DEV_SetSgcCallbacks(OAG_SGC_REG_CB_PF pfnReg, OAG_SGC_UPDATE_CB_PF pfnUpdate)
{
    g_pfnSgcReg = pfnReg;
    g_pfnSgcUpdate = pfnUpdate;
}

OAG_DEV_S *Dev_CreatRtspDev()
{
    auto *pst = new (std::nothrow) OAG_RTSP_DEV_S();
    if (pst == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory.");
        return nullptr;
    }
    // The base part comes first: the assignments below replace entries it may have set, and the
    // null test at the end keeps those it has filled.
    if (OAG_DEV_Base_Init(pst) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to init base dev.");
        delete pst;
        return nullptr;
    }
    pst->_OpenDev = __Rtsp_OpenDev;
    pst->_CloseDev = __Rtsp_CloseDev;
    pst->_IsConnected = __Rtsp_IsConnected;
    pst->_GetFirstChlNo = OAG_DEV_FirstChlOne;
    pst->_GetDevBasicInfo = __Rtsp_GetDevBasicInfo;
    pst->_SetDevBasicInfo = __Rtsp_SetDevBasicInfo;
    /* What the camera manager pushes to every camera coming online, which
     * a camera of nothing but RTSP streams cannot take: said as not
     * offered (logged as no fault) rather than as a bad parameter. */
    for (OAG_DEV_CFG_PF *pp : {&pst->_SetAlarm, &pst->_SetDateAndTime, &pst->_SetMovDetect, &pst->_GetMovDetect,
                               &pst->_SetDst, &pst->_SetStreamMode})
        if (*pp == nullptr)
            *pp = OAG_DEV_CfgNotOffered;
    return pst;
}

OAG_DEV_S *Dev_CreatSgcDev()
{
    auto *pst = NewDev<OAG_SGC_DEV_S>();
    if (pst == nullptr)
        return nullptr;
    FillSgcFixed(pst);
    // Gives a login a valid period even before __Sgc_SetDevCamInfo has run, which sets the same
    // value.
    pst->u32RegPeriod = kSgcRegPeriod;
    pst->_OpenDev = __Sgc_OpenDev;
    pst->_CloseDev = __Sgc_CloseDev;
    pst->_IsConnected = __Reachable;
    pst->_RebootIpc = __Sgc_RebootIpc;
    pst->_GetDevBasicInfo = __Sgc_GetDevBasicInfo;
    pst->_SetOSDInfo = __Sgc_SetOSDInfo;
    pst->_GetIpcCap = __Sgc_GetIpcCap;
    pst->_ModifyDevBasicConf = __Sgc_ModifyDevBasicConf;
    pst->_SetSgcDevIp = __Sgc_SetSgcDevIp;
    pst->_SetConnectParam = __Sgc_SetConnectParam;
    pst->_GetConnectParam = __Sgc_GetConnectParam;
    pst->_SetDevCamInfo = __Sgc_SetDevCamInfo;
    return pst;
}
