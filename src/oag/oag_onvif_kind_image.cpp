/*
 * Picture, overlay and encoder slots of the ONVIF kind and of the
 * private-extension kind: display and advanced image settings through the
 * imaging service (mirror through the media service), overlays, encoder
 * writes, and the private kind's extended encoder, image template, default
 * image and encoder re-read. A change of a stream's encoding makes its
 * running live client describe the stream again, which tells the modules
 * of the new encoding. The image settings and overlays as the
 * basic-information read of both kinds takes them into the camera record.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/bp/bp.h"
#include "src/oag/oag_onvif_kind.h"
#include "src/oag/oag_pub.h"
#include "src/oag/oag_rtsp.h"

namespace {

// Value of u32ModifyType that sends a display write to the media service instead of the imaging
// service; see __Onvif_SetDisplayParam.
constexpr uint32_t kItemMirror = 5;
// 30 is 2 + 4 + 8 + 16, one bit for each of the four fields; the bit worth 4 is the encoding and
// also stands alone below.
constexpr uint32_t kPlusMaskAll = 30; /* quality, encoding, rate control, extended mode */
constexpr uint32_t kPlusMaskEncoding = 4;

// The address lies inside the device record, so the pointer holds as long as the record does. An
// empty string means the camera reported no imaging service, which EnsureImagingRange tests for.
const char *Imaging(const OAG_ONVIF_DEV_S *pst) { return pst->stService.stImaging.szAddr; }
/* The private kind also hands the imaging calls its extension address. */
const char *PlusOf(const OAG_ONVIF_DEV_S *pst)
{
    // A null extension address marks the plain ONVIF kind for the imaging calls, so the same
    // handlers can serve both kinds.
    return pst->u8AccessType == OAG_LINEIN_PRIVATE ? OAG_Onvif_PlusAddr(pst) : nullptr;
}

/* The ranges the picture and encoder values are scaled in come with the
 * camera's capabilities; a camera whose capabilities were not read yet has
 * them read on first use. */
void EnsureImagingRange(OAG_ONVIF_DEV_S *pst)
{
    // Four maxima of zero stand for "not read yet". One non-zero maximum is enough to skip the
    // request, and while all four stay zero each further call asks the camera again.
    const OAG_ONVIF_IMAGING_RANGE_S &st = pst->stImgRange;
    if (st.stBrightness.fMax != 0 || st.stContrast.fMax != 0 || st.stSaturation.fMax != 0 || st.stSharpness.fMax != 0)
        return;
    // The options call fills ranges and capabilities together. The ranges go into the device
    // record; this capability block is a local that is dropped on return.
    OAG_ONVIF_IMAGING_CAP_S stCap = {};
    (void)OAG_Onvif_Imaging_InitOptions(&stCap);
    /* a camera without the imaging service has no address for it: no fault */
    const bool bNoService = Imaging(pst)[0] == '\0';
    // Without a service address no request is sent and BP_E_PARAM stands in for the result, which
    // lowers the log entry from error to detail level. Callers get no result and carry on with
    // whatever stImgRange holds.
    uint32_t u32Ret = bNoService ? BP_E_PARAM
                                 : OAG_Onvif_Imaging_GetOptions(Imaging(pst), PlusOf(pst),
                                                                pst->astStream[0].szVideoSrcToken, pst->szUserName,
                                                                pst->szPassword, &pst->stImgRange, &stCap);
    if (u32Ret != BP_OK)
        OAG_LOG(bNoService ? BP_LOG_DETAIL : BP_LOG_ERROR, u32Ret, "Failed to get imaging options, ImagingURL:%s",
                Imaging(pst));
}

// Fills the quality limits that SetEncoder hands to the encoder write. As with the imaging ranges,
// zero in both limits means they are still to be read, so a failed read is tried again at the next
// encoder write.
void EnsureQualityRange(OAG_ONVIF_DEV_S *pst)
{
    if (pst->u16QualityMin != 0 || pst->u16QualityMax != 0)
        return;
    // The capability structure is needed for the call but not kept; the quality range is the part
    // that is stored.
    OAG_ONVIF_VENC_CAP_S stCap = {};
    OAG_ONVIF_QUALITY_RANGE_S stRange = {};
    uint32_t u32Ret = OAG_Onvif_Media_GetVideoEncoderCapability(OAG_Onvif_MediaAddr(pst), pst->szUserName,
                                                                pst->szPassword, pst->astStream, &stCap, &stRange);
    // Freed before the result is looked at, so that the failure path below releases it as well.
    // Nothing may read stCap after this line.
    __Media_FreeVideoEncoderCap(&stCap);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get video encoder capability");
        return;
    }
    // The signed limits are kept in unsigned fields and SetEncoder casts them back, so the value
    // survives the round trip: -1 is stored as 65535 and comes out as -1 again.
    pst->u16QualityMin = static_cast<uint16_t>(stRange.s16Min);
    pst->u16QualityMax = static_cast<uint16_t>(stRange.s16Max);
}

// Translates the stream settings into the parameters of the standard encoder write. Encoding,
// smoothing and the private modes are not carried over here; the private kind sends those through
// SetVideoStreamEx. Fields not assigned stay zero.
OAG_ONVIF_VENC_PARAM_S VencParam(const OAG_VIDEO_STREAM_CFG_S &st)
{
    OAG_ONVIF_VENC_PARAM_S stParam = {};
    stParam.u8StreamKind = st.u8StreamIndex;
    stParam.u16Height = st.u16Height;
    stParam.u16Width = st.u16Width;
    stParam.u32Bitrate = st.u32BitRate;
    stParam.u32Quality = st.u32Quality;
    stParam.u32FrameRate = st.u32FrameRate;
    stParam.u32Gov = st.u32Gop;
    return stParam;
}

// Standard encoder write shared by both kinds. The whole astStream array is passed, and the stream
// meant travels as u8StreamKind in the parameters. pstEvent is null for the plain kind and the
// event stream's record for the private kind.
uint32_t SetEncoder(OAG_ONVIF_DEV_S *pst, const OAG_VIDEO_STREAM_CFG_S &stCfg, const OAG_ONVIF_STREAM_INFO_S *pstEvent)
{
    // Has to come before stRange is built, which copies the limits. A failed read does not stop
    // the write; the range then goes out as 0 to 0.
    EnsureQualityRange(pst);
    const OAG_ONVIF_QUALITY_RANGE_S stRange = {static_cast<int16_t>(pst->u16QualityMin),
                                               static_cast<int16_t>(pst->u16QualityMax)};
    const OAG_ONVIF_VENC_PARAM_S stParam = VencParam(stCfg);
    return OAG_Onvif_Media_SetVideoEncoder(OAG_Onvif_MediaAddr(pst), pst->szUserName, pst->szPassword, pst->astStream,
                                           pstEvent, &stRange, &stParam);
}

uint32_t __Onvif_SetVideoStream(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    if (pvArg == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    // pvArg must point to an OAG_VIDEO_STREAM_CFG_S. The plain kind has no event stream to pass,
    // and it returns the code of the write unchanged, where the private kind turns failures into
    // OAG_E_SET_FAIL.
    uint32_t u32Ret = SetEncoder(pst, *static_cast<const OAG_VIDEO_STREAM_CFG_S *>(pvArg), nullptr);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "OAG_Onvif_SetVideoStream fail, url is %s, err is:%u.", OAG_Onvif_MediaAddr(pst),
                u32Ret);
    return u32Ret;
}

uint32_t __Onvif_SetDisplayParam(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    auto *pstParam = static_cast<const OAG_IMAGE_PARAM_S *>(pvArg);
    if (pstParam == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    // The write below scales its values in stImgRange, so the ranges are fetched first if the
    // record has none.
    EnsureImagingRange(pst);
    uint32_t u32Ret = BP_OK;
    // The two services want different tokens: mirror is a property of the video source
    // configuration, while the picture settings are addressed by the video source itself. With
    // u32ModifyType 5 just the mirror mode is sent.
    if (pstParam->u32ModifyType == kItemMirror)
        u32Ret = OAG_Onvif_Media_SetRotate(OAG_Onvif_MediaAddr(pst), pst->astStream[0].szVideoSrcCfgToken,
                                           pst->szUserName, pst->szPassword, pstParam->stDisplay.u8MirrorMode);
    else
        u32Ret = OAG_Onvif_Imaging_SetSettings(Imaging(pst), PlusOf(pst), pst->astStream[0].szVideoSrcToken,
                                               pst->astStream[0].szVideoSrcCfgToken, pst->szUserName,
                                               pst->szPassword, &pst->stImgRange, pstParam);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set display param, item is %u.", pstParam->u32ModifyType);
        // The detailed code ends in the log; the caller sees one general error for both branches.
        return BP_E_GENERAL;
    }
    return BP_OK;
}

/* Output: the 12 display bytes of the device record. */
uint32_t __Onvif_GetDisplayParam(OAG_DEV_S *pstDev, int32_t, void *pvOut)
{
    // The caller's buffer must hold a whole OAG_IMAGE_DISPLAY_S, since the copy at the end is not
    // bounded by a size from the caller.
    if (pvOut == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    EnsureImagingRange(pst);
    OAG_IMAGE_DISPLAY_S stDisplay = {};
    // Gives the fields their starting values, which stand for whatever the reads below do not
    // bring. The null is for the advanced half, which is not wanted here.
    OAG_Onvif_Imaging_InitSettings(&stDisplay, nullptr);
    uint32_t u32Ret = OAG_Onvif_Imaging_GetSettings(Imaging(pst), PlusOf(pst), pst->astStream[0].szVideoSrcToken,
                                                    pst->szUserName, pst->szPassword, &pst->stImgRange, &stDisplay,
                                                    nullptr);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Get Imaging Info Failed.", static_cast<unsigned long>(u32Ret));
    // Runs even when the settings read failed, as the mirror mode comes from another service. It
    // follows that read so that its answer is the last word on u8MirrorMode.
    u32Ret = OAG_Onvif_Media_GetRotate(OAG_Onvif_MediaAddr(pst), pst->astStream[0].szVideoSrcCfgToken, pst->szUserName,
                                       pst->szPassword, &stDisplay.u8MirrorMode);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Get MirrorMode Failed.", static_cast<unsigned long>(u32Ret));
    memcpy(pvOut, &stDisplay, sizeof(stDisplay));
    // Both reads are best effort: failures are logged and the caller still gets BP_OK together
    // with the values at hand.
    return BP_OK;
}

uint32_t __Onvif_SetOSDInfo(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    if (pvArg == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    // The flag 1 tells the overlay call that it deals with the private kind. stOsdCap is the same
    // record field that OAG_Onvif_BasicOsd hands to the overlay read. pvArg must be an
    // OAG_ONVIF_OSD_CFG_S, not the OAG_DEV_OSD_S layout of the camera record.
    return OAG_Onvif_Media_SetOSD(OAG_Onvif_MediaAddr(pst), pst->szUserName, pst->szPassword,
                                  pst->astStream[0].szVideoSrcCfgToken, pst->u8AccessType == OAG_LINEIN_PRIVATE ? 1 : 0,
                                  &pst->stOsdCap, static_cast<OAG_ONVIF_OSD_CFG_S *>(pvArg));
}

uint32_t __Onvif_GetAdvancedImage(OAG_DEV_S *pstDev, int32_t, void *pvOut)
{
    if (pvOut == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    EnsureImagingRange(pst);
    // The null leaves out the display half. The caller's buffer goes straight to the read without
    // OAG_Onvif_Imaging_InitSettings, so the returned code decides whether its content counts.
    return OAG_Onvif_Imaging_GetSettings(Imaging(pst), PlusOf(pst), pst->astStream[0].szVideoSrcToken,
                                         pst->szUserName, pst->szPassword, &pst->stImgRange, nullptr,
                                         static_cast<OAG_IMAGE_ADVANCED_S *>(pvOut));
}

// Takes the same OAG_IMAGE_PARAM_S as the display write and makes the same imaging call;
// u32ModifyType in it names the item to change.
uint32_t __Onvif_SetAdvancedImage(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    auto *pstParam = static_cast<const OAG_IMAGE_PARAM_S *>(pvArg);
    if (pstParam == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    EnsureImagingRange(pst);
    const OAG_IMAGE_ADVANCED_S &st = pstParam->stAdvanced;
    // Logged ahead of the request, so the wanted values are on record even if the camera refuses
    // them. The arguments must keep the order and count of the format above them.
    OAG_LOG(BP_LOG_NOTICE, BP_OK,
            "Advanced image: item %u, exposure %u, iris %u (%u-%u), shutter %u (%u-%u), gain %u (%u-%u), slow shutter "
            "%u/%u, compensation %u/%d, wdr %u/%u, day-night %u/%u/%u, white balance %u (%d, %d), defog %u/%u.",
            pstParam->u32ModifyType, st.u32ExpMode, st.u32Iris, st.u32IrisMin, st.u32IrisMax, st.u32Shutter,
            st.u32ShutterMin, st.u32ShutterMax, st.u32Gain, st.u32GainMin, st.u32GainMax, st.bEnableSlowShutter,
            st.u32MaxSlowShutter, st.u32ExpCompMode, st.s32ExpCompLevel, st.u32WdrMode, st.u32WdrLevel,
            st.u32DayNightMode, st.u32DayNightSense, st.u32DayNightTime, st.u32WhiteBalanceMode, st.sRed, st.sBlue,
            st.u32DefogMode, st.u32Sence);
    uint32_t u32Ret = OAG_Onvif_Imaging_SetSettings(Imaging(pst), PlusOf(pst), pst->astStream[0].szVideoSrcToken,
                                                    pst->astStream[0].szVideoSrcCfgToken, pst->szUserName,
                                                    pst->szPassword, &pst->stImgRange, pstParam);
    // The private kind reports a general error, the plain kind the code of the imaging call
    // itself.
    if (u32Ret != BP_OK && pst->u8AccessType == OAG_LINEIN_PRIVATE)
        return BP_E_GENERAL;
    return u32Ret;
}

/* ---- Private-extension kind ---- */

/* A changed encoding of the main or sub stream: the running live client of
 * that stream describes it again (its answer raises the encoding event). */
void ChangeVideoEncode(OAG_ONVIF_DEV_S *pst, const OAG_VIDEO_STREAM_CFG_S &stCfg)
{
    // Serves as a check of the device code and is not used further: "IPC3" parses and goes on,
    // "NVR3" ends here with the stored encoding untouched.
    unsigned int uChl = 0;
    if (sscanf(pst->szDevCode, "IPC%u", &uChl) != 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Failed to parse chanidx");
        return;
    }
    const uint8_t u8Stream = stCfg.u8StreamIndex;
    OAG_ONVIF_STREAM_INFO_S &stProfile = pst->astStream[u8Stream];
    // An unchanged encoding needs no new description, so ordinary bit rate or size changes leave
    // the live client alone.
    if (stCfg.u8Encoding == stProfile.u8VideoEnc)
        return;
    // Stored before the client is asked, and kept even if that fails, for example because nobody
    // is watching. A later write with the same encoding then counts as no change and does not
    // describe again.
    stProfile.u8VideoEnc = stCfg.u8Encoding;
    (void)OAG_Priv_DescribeLiveAgain(pst, u8Stream);
}

// Sends the fields the standard write does not carry through the private extension. The stream
// index is first mapped to a profile and a mask: 0 to profile 0, 1 to profile 1, 3 to profile 2,
// each with mask 30, while 2 goes to profile 0 with mask 4.
uint32_t SetVideoStreamEx(OAG_ONVIF_DEV_S *pst, const OAG_VIDEO_STREAM_CFG_S &stCfg)
{
    uint32_t u32Profile = 0;
    uint32_t u32Mask = kPlusMaskAll;
    switch (stCfg.u8StreamIndex) {
    case 0: break;
    case 1: u32Profile = 1; break;
    // Index 2 has no profile of its own here: it uses the encoder token of profile 0, and the mask
    // limits the change to the encoding.
    case 2: u32Mask = kPlusMaskEncoding; break;
    case 3: u32Profile = 2; break;
    default:
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid strean index(%u)", stCfg.u8StreamIndex);
        return BP_E_PARAM;
    }
    OAG_PLUS_VENC_CHANGE_S stChange = {};
    // The fields below are filled for each index; the mask tells which of them are meant to be
    // changed.
    stChange.u32Mask = u32Mask;
    // The quality field of the extension carries the smoothing value. The stream's own u32Quality
    // has already gone out with the standard write.
    stChange.u32Quality = stCfg.u32Smooth;
    stChange.u32Encoding = stCfg.u8Encoding;
    stChange.u32RateControl = stCfg.u8PrivVidMode;
    stChange.u8ExtMode = stCfg.u8RecStreamMode;
    if (OAG_Onvif_Plus_SetVideoEncoder(OAG_Onvif_PlusAddr(pst), pst->szUserName, pst->szPassword,
                                       pst->astStream[u32Profile].szVideoEncToken, &stChange) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set plus video encoder, url=%s", OAG_Onvif_PlusAddr(pst));
        return BP_E_GENERAL;
    }
    // Reached after the camera accepted the change, so the record never takes an encoding from a
    // refused write. Just main and sub stream, index 0 and 1, are compared and described again.
    if (stCfg.u8StreamIndex <= 1)
        ChangeVideoEncode(pst, stCfg);
    return BP_OK;
}

uint32_t __Priv_SetVideoStream(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    if (pvArg == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    const auto &stCfg = *static_cast<const OAG_VIDEO_STREAM_CFG_S *>(pvArg);
    // The standard write goes first, and its failure keeps the extension write from being sent.
    // The event stream's record passed here is the one __Priv_GetVideoEncFromRemote fills.
    if (SetEncoder(pst, stCfg, &pst->stEventStream) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_SET_FAIL, "Failed to set video encoder, url=%s", OAG_Onvif_MediaAddr(pst));
        return OAG_E_SET_FAIL;
    }
    // If this second step fails, the standard settings already sent stay on the camera; nothing is
    // rolled back, and the caller gets the same OAG_E_SET_FAIL as for the first step.
    if (SetVideoStreamEx(pst, stCfg) != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, OAG_E_SET_FAIL, "Failed to set video stream ex, url=%s", OAG_Onvif_PlusAddr(pst));
        return OAG_E_SET_FAIL;
    }
    return BP_OK;
}

/* The encoders read again from the camera, into the kind data and the
 * camera parameters of the output. */
uint32_t __Priv_GetVideoEncFromRemote(OAG_DEV_S *pstDev, int32_t lArg, void *pvOut)
{
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    // The three camera reads are best effort: each failure is logged and the next read still runs,
    // so the record may end up partly refreshed.
    if (OAG_Onvif_Media_UpdateProfiles(OAG_Onvif_MediaAddr(pst), pst->szUserName, pst->szPassword,
                                       OAG_STREAM_PROFILE_NUM, pst->astStream) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to update profiles info, url=%s", OAG_Onvif_MediaAddr(pst));
    // Works on the astStream entries the profile update has just refreshed, so it has to follow
    // that call.
    if (OAG_Onvif_Plus_GetVideoEncoderConfigurations(OAG_Onvif_PlusAddr(pst), pst->szUserName, pst->szPassword,
                                                     pst->astStream) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to get plus video encoder, url=%s", OAG_Onvif_PlusAddr(pst));
    // The event stream starts as a copy of the main stream and keeps those values where the read
    // below brings none. The copy must come after both reads above, or it would hold the old main
    // stream.
    pst->stEventStream = pst->astStream[0];
    if (OAG_Onvif_Plus_GetEventStreamVideoEncoder(OAG_Onvif_MediaAddr(pst), pst->szUserName, pst->szPassword,
                                                  &pst->stEventStream) != BP_OK)
        OAG_LOG(BP_LOG_ERROR, BP_E_FAILED, "Failed to get event video encoder, url=%s", OAG_Onvif_MediaAddr(pst));
    // The basic-information slot writes the output from the refreshed record, so it runs last. Its
    // code alone is returned; an unset slot counts as BP_E_PARAM.
    uint32_t u32Ret = pstDev->_GetDevBasicInfo != nullptr ? pstDev->_GetDevBasicInfo(pstDev, lArg, pvOut) : BP_E_PARAM;
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get camera info");
    return u32Ret;
}

uint32_t __Priv_SetDevImageTemplate(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    if (pvArg == nullptr)
        return BP_E_NULL;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    // The argument is at least two 32-bit words with the template number in the second, the same
    // layout __Priv_GetDevImageTemplate writes. The first word is not read here.
    const uint32_t u32Scene = static_cast<const uint32_t *>(pvArg)[1];
    uint32_t u32Ret = OAG_Onvif_Imaging_SetScene(OAG_Onvif_PlusAddr(pst), pst->astStream[0].szVideoSrcToken,
                                                 pst->szUserName, pst->szPassword, u32Scene);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%lu]Fail to Set image template cfg", static_cast<unsigned long>(u32Ret));
        return BP_E_GENERAL;
    }
    return BP_OK;
}

/* Output: two words, the template number in the second. */
uint32_t __Priv_GetDevImageTemplate(OAG_DEV_S *pstDev, int32_t, void *pvOut)
{
    if (pvOut == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    // The request needs a video source token, and the camera must have reported an imaging
    // service, although the call itself goes to the extension address.
    if (pst->astStream[0].szVideoSrcToken[0] == '\0' || pst->stService.stImaging.u32Present == 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The Image service is not support, deviceURL:%s.", pst->szServiceUrl);
        return BP_E_GENERAL;
    }
    // One word past the start, so the caller's first word stays as it was.
    return OAG_Onvif_Imaging_GetScene(OAG_Onvif_PlusAddr(pst), pst->astStream[0].szVideoSrcToken, pst->szUserName,
                                      pst->szPassword, static_cast<uint32_t *>(pvOut) + 1);
}

// Takes no argument, so the pointer is ignored and may be null. The image ranges and settings held
// in the record are not read again here.
uint32_t __Priv_SetDefaultImage(OAG_DEV_S *pstDev, int32_t, void *)
{
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    uint32_t u32Ret = OAG_Onvif_Imaging_SetDefault(OAG_Onvif_PlusAddr(pst), pst->astStream[0].szVideoSrcToken,
                                                   pst->szUserName, pst->szPassword);
    if (u32Ret != BP_OK) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Fail to Set default image", u32Ret);
        return BP_E_GENERAL;
    }
    return BP_OK;
}

uint32_t __Priv_SetVideoMode(OAG_DEV_S *pstDev, int32_t, void *pvArg)
{
    if (pvArg == nullptr)
        return BP_E_PARAM;
    OAG_ONVIF_DEV_S *pst = OAG_Onvif_Kind(pstDev);
    // Addressed by the video source token but sent to the media service. pvArg must be an
    // OAG_ONVIF_VIN_MODE_S, and the code of the call is returned as it is.
    uint32_t u32Ret =
        OAG_Onvif_Media_SetVinMode(OAG_Onvif_MediaAddr(pst), pst->astStream[0].szVideoSrcToken, pst->szUserName,
                                   pst->szPassword, static_cast<const OAG_ONVIF_VIN_MODE_S *>(pvArg));
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to set video mode, url=%s", OAG_Onvif_MediaAddr(pst));
    return u32Ret;
}

} // namespace

void OAG_Onvif_BasicImage(OAG_ONVIF_DEV_S *pst, OAG_DEV_PARAM_S *pstOut)
{
    // Both structures are copied as raw bytes. The display part may be smaller than its field,
    // since the rest is cleared below; the advanced part must match exactly, as its field is not
    // cleared first. Growing either structure fails the build here.
    static_assert(sizeof(OAG_IMAGE_DISPLAY_S) <= sizeof(pstOut->au8Display));
    static_assert(sizeof(OAG_IMAGE_ADVANCED_S) == sizeof(pstOut->au32AdvImage));
    EnsureImagingRange(pst);
    OAG_IMAGE_DISPLAY_S stDisplay = {};
    OAG_IMAGE_ADVANCED_S stAdv = {};
    // Here both halves are wanted, so both get starting values, and one settings read below serves
    // the two.
    OAG_Onvif_Imaging_InitSettings(&stDisplay, &stAdv);
    uint32_t u32Ret = OAG_Onvif_Imaging_GetSettings(Imaging(pst), PlusOf(pst), pst->astStream[0].szVideoSrcToken,
                                                    pst->szUserName, pst->szPassword, &pst->stImgRange, &stDisplay,
                                                    &stAdv);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_DETAIL, u32Ret, "[err:%u]Get Imaging Info Failed", u32Ret);
    u32Ret = OAG_Onvif_Media_GetRotate(OAG_Onvif_MediaAddr(pst), pst->astStream[0].szVideoSrcCfgToken, pst->szUserName,
                                       pst->szPassword, &stDisplay.u8MirrorMode);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Get MirrorMode Failed.", u32Ret);
    // Clears the tail of the field that the shorter display structure does not reach.
    memset(pstOut->au8Display, 0, sizeof(pstOut->au8Display));
    memcpy(pstOut->au8Display, &stDisplay, sizeof(stDisplay));
    memcpy(pstOut->au32AdvImage, &stAdv, sizeof(stAdv));
    // Set whatever the two reads returned; fields that were not read hold their starting values.
    pstOut->u32ImageRead = 1;
}

void OAG_Onvif_BasicOsd(OAG_ONVIF_DEV_S *pst, OAG_DEV_PARAM_S *pstOut)
{
    // Cleared before the request, so a failed read leaves an empty overlay block marked as not
    // read instead of the one from an earlier call.
    pstOut->u32OsdRead = 0;
    pstOut->stOsd = {};
    // Held on the heap and value-initialised; the unique_ptr also releases it on the early return
    // below.
    auto pstCfg = std::make_unique<OAG_ONVIF_OSD_CFG_S>();
    uint32_t u32Ret = OAG_Onvif_Media_GetOSDsInfo(OAG_Onvif_MediaAddr(pst), pst->szUserName, pst->szPassword,
                                                  pst->astStream[0].szVideoSrcCfgToken,
                                                  pst->u8AccessType == OAG_LINEIN_PRIVATE ? 1 : 0, &pst->stOsdCap,
                                                  pstCfg.get());
    if (u32Ret != BP_OK) {
        /* Each kind words the failure its own way. */
        if (pst->u8AccessType == OAG_LINEIN_PRIVATE) {
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get osds info, url=%s", OAG_Onvif_MediaAddr(pst));
            OAG_LOG(BP_LOG_ERROR, u32Ret, "[err:%u]Get OSD Info Failed", u32Ret);
        } else {
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to Get OSDs Info.");
        }
        return;
    }
    const OAG_ONVIF_OSD_CFG_S &stIn = *pstCfg;
    // From here the camera's layout is copied field by field into the record's own. Strings are
    // cut to 63 characters, which with the terminator fills 64 bytes.
    OAG_DEV_OSD_S &st = pstOut->stOsd;
    (void)BP_snprintf(st.szName, sizeof(st.szName), "%.63s", stIn.szChannelName);
    st.u32NameEnable = stIn.u32NameEnable;
    st.u32NameX = stIn.stNamePos.u32X;
    st.u32NameY = stIn.stNamePos.u32Y;
    st.u32TimeEnable = stIn.u32TimeEnable;
    st.u32TimeX = stIn.stTimePos.u32X;
    st.u32TimeY = stIn.stTimePos.u32Y;
    st.u8TimeFormat = stIn.u8TimeFormat;
    st.u8DateFormat = stIn.u8DateFormat;
    st.u8FontLevel = stIn.u8FontLevel;
    st.u8FontPoints = stIn.u8FontPoints;
    st.u8Red = stIn.u8Red;
    st.u8Green = stIn.u8Green;
    st.u8Blue = stIn.u8Blue;
    // At most 6 texts are taken over: a camera reporting 8 yields 6, one reporting 2 yields 2. The
    // explicit type is needed because the count is an 8-bit field and the limit an int.
    st.u32TextNum = std::min<uint32_t>(stIn.u8TextNum, 6);
    for (uint32_t i = 0; i < st.u32TextNum; i++) {
        st.astText[i].u32Enable = stIn.astText[i].u32Enable;
        st.astText[i].u32X = stIn.astText[i].stPos.u32X;
        st.astText[i].u32Y = stIn.astText[i].stPos.u32Y;
        (void)BP_snprintf(st.astText[i].szText, sizeof(st.astText[i].szText), "%.63s", stIn.astText[i].szText);
    }
    (void)BP_snprintf(st.aszToken[0], 64, "%.63s", stIn.szTimeToken);
    (void)BP_snprintf(st.aszToken[1], 64, "%.63s", stIn.szNameToken);
    // Slots 0 and 1 hold the time and name tokens, so text i goes to slot i + 2: text 0 to slot 2,
    // text 5 to slot 7. The six are copied regardless of u32TextNum.
    for (uint32_t i = 0; i < 6; i++)
        (void)BP_snprintf(st.aszToken[i + 2], 64, "%.63s", stIn.aszTextToken[i]);
    // Set last, once the block is complete; a reader can take 1 to mean the overlays came from the
    // camera.
    pstOut->u32OsdRead = 1;
}

// Walks from the device's channel to its live channel, on to the real-data channel of the stream
// and its RTSP client, then has that client describe the stream again. ChangeVideoEncode ignores
// the result, so a missing client does not fail an encoder write.
uint32_t OAG_Priv_DescribeLiveAgain(OAG_DEV_S *pstDev, uint8_t u8Stream)
{
    // Used for the log texts alone; a device code of another form leaves it 0 and does not stop
    // the work, unlike in ChangeVideoEncode.
    unsigned int uChl = 0;
    (void)sscanf(pstDev->szDevCode, "IPC%u", &uChl);
    // The channel number is the camera's index added to the first channel number of the device:
    // index 2 with a first number of 1 looks up channel 3.
    OAG_CHL_S *pstDevChl = Dev_GetChannel(pstDev, pstDev->u8IpcChlIndex + Dev_GetFirstChlNo(pstDev));
    if (pstDevChl == nullptr) {
        OAG_LOG(BP_LOG_NOTICE, BP_OK, "Failed to get dev channel, chlIdx=%u", uChl);
        return OAG_E_DEV_NOT_CREATED;
    }
    // Each step depends on the one before, and a missing link carries null through to pstClient,
    // so one test below covers the three lookups.
    OAG_CHL_S *pstLive = Chl_getVirtualChan(pstDevChl, OAG_CHL_TYPE_LIVE);
    OAG_CHL_S *pstReal = pstLive != nullptr ? Chl_GetRealdata(pstLive, u8Stream) : nullptr;
    OAG_RTSP_CLIENT_S *pstClient = pstReal != nullptr ? Chl_GetRealdataClient(pstReal) : nullptr;
    if (pstClient == nullptr) {
        // Logged as a notice, not an error: a stream without a running live client has nothing to
        // describe again.
        OAG_LOG(BP_LOG_NOTICE, BP_OK, "Failed to get virtual channel, streamIdx=%hhu", u8Stream);
        return OAG_E_DATA_CHL;
    }
    uint32_t u32Ret = Rtsp_getSdpByDescribe(pstClient);
    if (u32Ret != BP_OK)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to get sdp by describe, chan=%u, type=%hhu", uChl, u8Stream);
    return u32Ret;
}

// Installs the handlers written for both kinds; those that differ look at u8AccessType or PlusOf
// at run time.
void OAG_Onvif_FillImageSlots(OAG_DEV_S *pstDev)
{
    pstDev->_SetVideoStream = __Onvif_SetVideoStream;
    pstDev->_SetDisplayParam = __Onvif_SetDisplayParam;
    pstDev->_GetDisplayParam = __Onvif_GetDisplayParam;
    pstDev->_SetOSDInfo = __Onvif_SetOSDInfo;
    pstDev->_GetAdvancedImage = __Onvif_GetAdvancedImage;
    pstDev->_SetAdvancedImage = __Onvif_SetAdvancedImage;
}

// Sets its own encoder write and the slots that exist for the private kind alone. Display, overlay
// and advanced image slots are not touched. _SetVideoStream is also set by
// OAG_Onvif_FillImageSlots, so where both run on one device, this one has to come second.
void OAG_Priv_FillImageSlots(OAG_DEV_S *pstDev)
{
    pstDev->_SetVideoStream = __Priv_SetVideoStream;
    pstDev->_GetVideoEncFromRemote = __Priv_GetVideoEncFromRemote;
    pstDev->_SetDevImageTemplate = __Priv_SetDevImageTemplate;
    pstDev->_GetDevImageTemplate = __Priv_GetDevImageTemplate;
    pstDev->_SetDefaultImage = __Priv_SetDefaultImage;
    pstDev->_SetVideoMode = __Priv_SetVideoMode;
}
