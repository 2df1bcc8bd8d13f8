/*
 * Capability reads of the ONVIF kind and of the private-extension kind
 * (get code 35): each capability kind is read from the camera into the
 * capability block of the camera manager. A kind that fails is logged and
 * the read goes on; the ranges the setting slots scale in (imaging,
 * encoder quality) are kept in the kind data as well, and the ONVIF kind's
 * motion slot learns here whether the camera has a motion detector.
 */
#include <algorithm>
#include <cstring>

#include "platform/bp/bp.h"
#include "src/oag/oag_ipc_cap.h"
#include "src/oag/oag_onvif_kind.h"
#include "src/oag/oag_pub.h"

namespace {

constexpr uint8_t kKindCode = 3;         /* alarm inputs and relays: both counted as 3 */
constexpr uint16_t kRelayDelayMin = 5;   /* seconds, when the camera does not say */
constexpr uint16_t kRelayDelayMax = 3600;
constexpr uint8_t kTourMin = 1;
constexpr uint8_t kTourMax = 30;
constexpr uint32_t kH265Bit = 1u << 7;

bool IsPrivate(const OAG_ONVIF_DEV_S *pst) { return pst->u8AccessType == OAG_LINEIN_PRIVATE; }

/* 1: imaging options (with their ranges into the kind data), rotation and,
 * for the private kind, the image templates. */
uint32_t ReadImage(OAG_ONVIF_DEV_S *pst, OAG_MGR_IPC_CAP_S *pstCap)
{
    const char *pszImaging = pst->stService.stImaging.szAddr;
    (void)OAG_Onvif_Imaging_InitOptions(&pstCap->stImaging);
    /* a camera without the imaging service has no address for it: no fault */
    const bool bNoService = pszImaging[0] == '\0';
    uint32_t u32Ret = bNoService ? BP_E_PARAM
                                 : OAG_Onvif_Imaging_GetOptions(pszImaging,
                                                                IsPrivate(pst) ? OAG_Onvif_PlusAddr(pst) : nullptr,
                                                                pst->astStream[0].szVideoSrcToken, pst->szUserName,
                                                                pst->szPassword, &pst->stImgRange, &pstCap->stImaging);
    if (u32Ret != BP_OK)
        OAG_LOG(bNoService ? BP_LOG_DETAIL : BP_LOG_ERROR, u32Ret, "Failed to get imaging options, ImagingURL:%s",
                pszImaging);
    uint32_t u32Rot = OAG_Onvif_Media_GetRotateOptions(OAG_Onvif_MediaAddr(pst), pst->astStream[0].szVideoSrcCfgToken,
                                                       pst->szUserName, pst->szPassword, &pstCap->u32RotateBits);
    if (u32Rot != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Rot, "Failed to get rotate options, MediaURL:%s", OAG_Onvif_MediaAddr(pst));
    if (IsPrivate(pst) &&
        OAG_Onvif_Imaging_GetSceneOptions(OAG_Onvif_PlusAddr(pst), pst->astStream[0].szVideoSrcToken, pst->szUserName,
                                          pst->szPassword, &pstCap->u32SceneMask) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to get scene options, PlusURL:%s", OAG_Onvif_PlusAddr(pst));
    return u32Ret != BP_OK ? u32Ret : u32Rot;
}

/* 2: alarm inputs and relay outputs with the relay's delay range. */
uint32_t ReadAlarmIo(OAG_ONVIF_DEV_S *pst, OAG_MGR_IPC_CAP_S *pstCap)
{
    pstCap->u8AlarmInNum = static_cast<uint8_t>(pst->u32AlarmInNum);
    pstCap->u8AlarmInKind = kKindCode;
    pstCap->u8RelayNum = static_cast<uint8_t>(pst->u32RelayNum);
    pstCap->u8RelayKind = kKindCode;
    pstCap->au16RelayDelay[0] = kRelayDelayMin;
    pstCap->au16RelayDelay[1] = kRelayDelayMax;
    const char *pszIo = pst->stService.stDeviceIO.szAddr;
    /* the ONVIF kind asks only a camera with a device I/O service */
    if (!IsPrivate(pst) && pszIo[0] == '\0')
        return BP_OK;
    OAG_ONVIF_RELAY_CAP_S stRelay = {};
    uint32_t u32Ret = OAG_Onvif_DeviceIO_GetRelayOutputCap(pszIo, pst->stRelay.astOutput[0].szToken, pst->szUserName,
                                                           pst->szPassword, &stRelay);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to relay output cap, url=%s, use default relayout param", pszIo);
        return u32Ret;
    }
    pstCap->au16RelayDelay[0] = stRelay.u16DelayMin;
    pstCap->au16RelayDelay[1] = stRelay.u16DelayMax;
    return BP_OK;
}

/* 3, standard part: resolutions, frame rates, GOP and quality range of the
 * encoders; the quality range also into the kind data. */
uint32_t ReadEncoder(OAG_ONVIF_DEV_S *pst, OAG_MGR_IPC_CAP_S *pstCap)
{
    OAG_ONVIF_VENC_CAP_S stVenc = {};
    OAG_ONVIF_QUALITY_RANGE_S stRange = {};
    uint32_t u32Ret = OAG_Onvif_Media_GetVideoEncoderCapability(OAG_Onvif_MediaAddr(pst), pst->szUserName,
                                                                pst->szPassword, pst->astStream, &stVenc, &stRange);
    if (u32Ret != BP_OK) {
        __Media_FreeVideoEncoderCap(&stVenc);
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get video encoder capability");
        return u32Ret;
    }
    pstCap->u8EncoderPresent = 1;
    pstCap->stQuality = stRange;
    pstCap->u16GovMin = stVenc.u16GovMin;
    pstCap->u16GovMax = stVenc.u16GovMax;
    pstCap->u16StreamNum = std::min<uint16_t>(stVenc.u16StreamNum, OAG_CAP_STREAM_MAX);
    for (uint32_t i = 0; i < pstCap->u16StreamNum && stVenc.pstStream != nullptr; i++) {
        const OAG_ONVIF_VENC_STREAM_CAP_S &stIn = stVenc.pstStream[i];
        OAG_CAP_STREAM_S &stOut = pstCap->astStream[i];
        stOut.u16ResNum = std::min<uint16_t>(stIn.u16ResNum, OAG_CAP_RES_MAX);
        for (uint32_t j = 0; j < stOut.u16ResNum && stIn.pstRes != nullptr; j++)
            stOut.astRes[j] = stIn.pstRes[j];
        stOut.u32FrameRateNum = std::min<uint32_t>(stIn.u32FrameRateNum, 30);
        memcpy(stOut.au16FrameRate, stIn.au16FrameRate, sizeof(stOut.au16FrameRate));
    }
    __Media_FreeVideoEncoderCap(&stVenc);
    pstCap->u8StreamCapValid = 1;
    pst->u16QualityMin = static_cast<uint16_t>(stRange.s16Min);
    pst->u16QualityMax = static_cast<uint16_t>(stRange.s16Max);
    return BP_OK;
}

/* 3, private part: the extended encode modes of every valid profile, the
 * H.265 and quality-level offers, the video-input modes and whether the
 * encoder may be set from the recorder. Read into copies of the profiles:
 * the kind's own profiles keep what the open stored. */
uint32_t ReadPrivateEncoder(OAG_ONVIF_DEV_S *pst, OAG_MGR_IPC_CAP_S *pstCap)
{
    uint32_t u32Ret = ReadEncoder(pst, pstCap);
    OAG_ONVIF_STREAM_INFO_S astCopy[OAG_STREAM_PROFILE_NUM];
    memcpy(astCopy, pst->astStream, sizeof(astCopy));
    int32_t s32EncCap = 0;
    uint32_t u32Opt = OAG_Onvif_Plus_GetVideoEncoderOptions(OAG_Onvif_PlusAddr(pst), pst->szUserName, pst->szPassword,
                                                            astCopy, &s32EncCap);
    if (u32Opt != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Opt, "[err:%u]Failed to Get Video Encoder Options, URL:%s.", u32Opt,
                OAG_Onvif_PlusAddr(pst));
    pstCap->u32PlusCapWord = static_cast<uint32_t>(s32EncCap);
    bool bH265 = false;
    for (uint32_t i = 0; i < OAG_STREAM_PROFILE_NUM; i++) {
        if (astCopy[i].u32Valid != 1)
            continue;
        pstCap->au8ExtEncodeMode[i][0] = static_cast<uint8_t>(astCopy[i].u8H264ExtModes | 1u);
        pstCap->au8ExtEncodeMode[i][1] = static_cast<uint8_t>(astCopy[i].u8H265ExtModes | 1u);
        bH265 = bH265 || astCopy[i].u32H265Offered == 1;
    }
    if (astCopy[0].u32Valid == 1) {
        if (bH265)
            pstCap->u32EncodeCap |= kH265Bit;
        pstCap->u8QualityLevelCap = astCopy[0].u8QualityOffered == 1 ? 1 : 0;
        /* the main stream's modes decide the automatic switch */
        pstCap->au8SmartEncodeCap[0] = pstCap->au8ExtEncodeMode[0][0];
        pstCap->au8SmartEncodeCap[1] = pstCap->au8ExtEncodeMode[0][1];
    }
    OAG_ONVIF_VIN_MODE_CAP_S stVin = {};
    uint32_t u32Vin = OAG_Onvif_Media_GetVinModeCapability(OAG_Onvif_MediaAddr(pst), pst->astStream[0].szVideoSrcToken,
                                                           pst->szUserName, pst->szPassword, &stVin);
    if (u32Vin == BP_OK) {
        pstCap->u32VinModeNum = std::min<uint32_t>(stVin.u32Num, OAG_CAP_VIN_MODE_MAX);
        for (uint32_t i = 0; i < pstCap->u32VinModeNum && stVin.pstModes != nullptr; i++)
            pstCap->astVinMode[i] = stVin.pstModes[i];
    } else {
        OAG_LOG(BP_LOG_ERROR, u32Vin, "Failed to get vin mode capability, url=%s", OAG_Onvif_MediaAddr(pst));
    }
    if (stVin.pstModes != nullptr)
        BP_MEM_FreeEx(&stVin.pstModes, __FILE__, __LINE__);
    OAG_Onvif_Plus_GetIPCShowUpgradeCap(static_cast<int32_t>(pst->stPlusCap.u32VerMajor),
                                        static_cast<int32_t>(pst->stPlusCap.u32VerMinor),
                                        static_cast<int32_t>(pst->astStream[0].u32H265Offered),
                                        &pstCap->stShowUpgrade);
    return u32Ret;
}

/* 5: overlays and, where the camera has them, privacy masks. */
uint32_t ReadOsd(OAG_ONVIF_DEV_S *pst, OAG_MGR_IPC_CAP_S *pstCap)
{
    pst->stOsdCap = {};
    uint32_t u32Ret = OAG_Onvif_Media_GetOSDCapability(OAG_Onvif_MediaAddr(pst), pst->szUserName, pst->szPassword,
                                                       pst->astStream[0].szVideoSrcCfgToken, IsPrivate(pst) ? 1 : 0,
                                                       &pst->stOsdCap, &pstCap->stOsdAbility);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get osd cap, url=%s", OAG_Onvif_MediaAddr(pst));
    pstCap->stOsd = pst->stOsdCap;
    if (pst->stService.u32PlusFlag == 0)
        return u32Ret;
    uint32_t u32Mask = OAG_Onvif_Mask_GetPrivacyMaskCap(OAG_Onvif_PlusAddr(pst), pst->szUserName, pst->szPassword,
                                                        pst->astStream[0].szVideoSrcToken, &pstCap->stMask);
    if (u32Mask != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Mask, "Failed to get privacy mask cap, url=%s", OAG_Onvif_PlusAddr(pst));
        return u32Ret != BP_OK ? u32Ret : u32Mask;
    }
    pstCap->u8MaskPresent = 1;
    return u32Ret;
}

/* 8: motion and tamper detectors; the private kind also its analytics. */
uint32_t ReadAnalytics(OAG_ONVIF_DEV_S *pst, OAG_MGR_IPC_CAP_S *pstCap)
{
    const char *pszUrl = pst->stService.stAnalytics.szAddr;
    const char *pszToken = pst->astStream[0].szAnalyticsToken;
    /* a camera without the analytics service has no address for it: no fault */
    const bool bNoService = pszUrl[0] == '\0';
    uint32_t u32Ret = bNoService ? BP_E_PARAM
                                 : OAG_Onvif_Analytics_GetAnalyticsCap(pszUrl, pst->szUserName, pst->szPassword,
                                                                       pszToken, &pstCap->stAnalytics,
                                                                       &pstCap->stAlarm.stAnalytics);
    if (u32Ret != BP_OK) {
        const uint32_t u32Level = bNoService ? BP_LOG_DETAIL : BP_LOG_ERROR;
        if (IsPrivate(pst))
            OAG_LOG(u32Level, u32Ret, "Failed to get analytics cap, url=%s", pszUrl);
        else
            OAG_LOG(u32Level, u32Ret, "GetAnalyticsCap failed, err is: %u.", u32Ret);
    } else {
        pstCap->u8MotionPresent = pstCap->stAnalytics.u32CellMotion != 0 ? 1 : 0;
        pstCap->u8TamperPresent = pstCap->stAnalytics.u32Tamper != 0 ? 1 : 0;
    }
    pst->u32MotionSupported = pstCap->u8MotionPresent;
    if (!IsPrivate(pst))
        return u32Ret;
    if (gstOagOnvifSmartFunc.pfnGetSmartAlarmCap == nullptr)
        return u32Ret;
    uint32_t u32Smart = gstOagOnvifSmartFunc.pfnGetSmartAlarmCap(pszUrl, pst->szUserName, pst->szPassword, pszToken,
                                                                 &pstCap->stAlarm);
    if (u32Smart != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Smart, "Failed to get smart alarm cap.");
        return u32Ret != BP_OK ? u32Ret : u32Smart;
    }
    pstCap->u8SmartPresent = 1;
    return u32Ret;
}

/* 11: audio encoders; the private kind rebuilds the stream mask from the
 * profiles that carry audio. */
uint32_t ReadAudio(OAG_ONVIF_DEV_S *pst, OAG_MGR_IPC_CAP_S *pstCap)
{
    uint32_t u32Ret = OAG_Onvif_Media_GetAudioEncoderCapability(OAG_Onvif_MediaAddr(pst), pst->szUserName,
                                                                pst->szPassword, pst->astStream, &pstCap->stAudio);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get audio encoder capability, url=%s", OAG_Onvif_MediaAddr(pst));
        return u32Ret;
    }
    /* a camera that can play talk audio says so in its device I/O section */
    pstCap->stAudio.u8AudioOutNum = static_cast<uint8_t>(std::min<uint32_t>(pst->stService.u32AudioOutNum, 255));
    if (IsPrivate(pst)) {
        uint8_t u8Mask = 0;
        for (uint32_t i = 0; i < OAG_STREAM_PROFILE_NUM; i++)
            if (pst->astStream[i].u32Valid == 1 && pst->astStream[i].u32AudioPresent == 1)
                u8Mask = static_cast<uint8_t>(u8Mask | (1u << i));
        pstCap->stAudio.u8AudioMask = u8Mask;
    }
    return BP_OK;
}

/* 12: preset tours, tracks and, for the private kind, the guard position. */
uint32_t ReadPtz(OAG_ONVIF_DEV_S *pst, OAG_MGR_IPC_CAP_S *pstCap)
{
    if (pst->stPtz.u32OptionsValid != 1) {
        pstCap->u8PtzPresent = 0;
        return BP_OK;
    }
    pstCap->u8PtzPresent = 1;
    uint32_t u32Ret = OAG_Onvif_GetPresetTourOptions(pst->stService.stPtz.szAddr, pst->stPtz.szProfileToken,
                                                     pst->szUserName, pst->szPassword, &pstCap->stPtz);
    if (u32Ret != BP_OK) {
        pstCap->stPtz.u16MinStay = kTourMin;
        pstCap->stPtz.u16MaxStay = kTourMax;
        return u32Ret;
    }
    pstCap->u16TourNum = pst->stPtz.u16TourNum;
    pstCap->u8TrackNum = pst->stPtz.u8TrackNum;
    if (!IsPrivate(pst) || pst->stPlusCap.u32FlagC != 1)
        return BP_OK;
    pstCap->u8GuardPresent = 1;
    u32Ret = OAG_Onvif_GetPtzGuardInfoOptions(OAG_Onvif_PlusAddr(pst), pst->szUserName, pst->szPassword,
                                              pst->stPtz.szProfileToken, &pstCap->stPtz);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to Get Ptz Guard Info Options, url=%s", OAG_Onvif_PlusAddr(pst));
    return u32Ret;
}

/* 13: replay of the camera's own recordings; the private kind also wants
 * recordings on the camera. */
uint32_t ReadVideoRestore(OAG_ONVIF_DEV_S *pst, OAG_MGR_IPC_CAP_S *pstCap)
{
    const OAG_ONVIF_SERVICE_ADDR_S &stSvc = pst->stService;
    if (stSvc.stSearch.u32Present == 0 || stSvc.stReplay.u32Present == 0) {
        OAG_LOG(BP_LOG_DETAIL, BP_OK, "The device is not support video restore, url:%s.", pst->szServiceUrl);
        return BP_OK;
    }
    if (!IsPrivate(pst)) {
        pstCap->u8VideoRestore = 1;
        return BP_OK;
    }
    OAG_ONVIF_RECORDING_SUMMARY_S stSum = {};
    uint32_t u32Ret =
        OAG_Onvif_Search_GetRecordingSummary(stSvc.stSearch.szAddr, pst->szUserName, pst->szPassword, &stSum);
    if (u32Ret != BP_OK)
        return u32Ret;
    pstCap->u8VideoRestore = stSum.u32NumRecordings != 0 ? 1 : 0;
    return BP_OK;
}

/* 14: fisheye options; no fisheye feature is built in, so nothing is read. */
uint32_t ReadFishEye(OAG_ONVIF_DEV_S *pst, OAG_MGR_IPC_CAP_S *)
{
    uint32_t u32Ret = OAG_FISHEYE_IF_GetFishEyeIpcOptions(OAG_Onvif_PlusAddr(pst), pst->szUserName, pst->szPassword,
                                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get FishEye IPC options, FishEyeIPCURL:%s", OAG_Onvif_PlusAddr(pst));
    return u32Ret;
}

using READER_PF = uint32_t (*)(OAG_ONVIF_DEV_S *, OAG_MGR_IPC_CAP_S *);
struct READER_S {
    uint32_t u32Kind;
    READER_PF pfnOnvif;
    READER_PF pfnPrivate;
};
const READER_S kReaders[] = {
    {OAG_CAP_KIND_IMAGE, ReadImage, ReadImage},
    {OAG_CAP_KIND_ALARM_IO, ReadAlarmIo, ReadAlarmIo},
    {OAG_CAP_KIND_ENCODER, ReadEncoder, ReadPrivateEncoder},
    {OAG_CAP_KIND_OSD, ReadOsd, ReadOsd},
    {OAG_CAP_KIND_ANALYTICS, ReadAnalytics, ReadAnalytics},
    {OAG_CAP_KIND_AUDIO, ReadAudio, ReadAudio},
    {OAG_CAP_KIND_PTZ, ReadPtz, ReadPtz},
    {OAG_CAP_KIND_VRESTORE, ReadVideoRestore, ReadVideoRestore},
    {OAG_CAP_KIND_FISHEYE, nullptr, ReadFishEye},
};

/* The ONVIF kind reads every kind it knows; the private kind the kinds of
 * the request's mask. */
uint32_t __Onvif_GetIpcCap(OAG_DEV_S *pstDev, int32_t, void *pvOut)
{
    auto *pstCap = static_cast<OAG_MGR_IPC_CAP_S *>(pvOut);
    if (pstDev == nullptr || pstCap == nullptr) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param");
        return BP_E_PARAM;
    }
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    const bool bPrivate = IsPrivate(pst);
    /* the serial number the load reports to the registry */
    (void)BP_snprintf(pstCap->szSerialNum, sizeof(pstCap->szSerialNum), "%.31s", pst->stDevInfo.szSerialNumber);
    for (const READER_S &stRow : kReaders) {
        READER_PF pfn = bPrivate ? stRow.pfnPrivate : stRow.pfnOnvif;
        if (pfn == nullptr || (bPrivate && (pstCap->u32Mask & (1u << stRow.u32Kind)) == 0))
            continue;
        uint32_t u32Ret = pfn(pst, pstCap);
        if (u32Ret == BP_OK)
            pstCap->u32Read |= 1u << stRow.u32Kind;
        else if (!bPrivate)
            OAG_LOG(BP_LOG_DETAIL, u32Ret, "Fail to get IPC Cap, type=[%u].", stRow.u32Kind);
    }
    return BP_OK;
}

} // namespace

void OAG_Onvif_FillCapSlots(OAG_DEV_S *pstDev) { pstDev->_GetIpcCap = __Onvif_GetIpcCap; }
