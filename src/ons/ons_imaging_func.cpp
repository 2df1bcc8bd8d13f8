/*
 * Imaging service: a channel's brightness, saturation, contrast and
 * sharpness belong to "conf" (702 reads them, 703 writes them); iris and
 * focus are PTZ commands through the PTZ command sender.
 */
#include <cstdio>
#include <cstring>

#include "platform/bp/bp.h"
#include "src/frame/user_func.h"
#include "src/ons/ons.h"
#include "src/ons/ons_internal.h"
#include "src/ons/ons_media.h"
#include "src/ons/ons_media_internal.h"
#include "src/ons/ons_ptz.h"
#include "src/ons/ons_req_util.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"
#include "src/vmp_msg/vmp_msg_chl_stream.h"

namespace {

using ons_fault::kInvalidArgVal;
using ons_fault::kInvalidArgs;
// These three are codes of the fault table: ter:NoSource, ter:NoImagingForSource and
// ter:SettingsInvalid. ONS_ProcessResult finds the row by number, so they must stay equal to the
// table's first column.
constexpr uint32_t kNoSource = 286;
constexpr uint32_t kNoImaging = 287;
constexpr uint32_t kSettingsInvalid = 288;
using ons_fault::kAction;
using ons_fault::kInvalidInputToken;
// Used for both the read and the write of display values at "conf"; the capability query to "rm"
// passes its own 5.
constexpr uint32_t kImagingWait = 3;

/* A channel's display values during one request. */
struct DISPLAY_S {
    VMP_VIDEO_DISPLAY_PARAM_S stMain;
    // True only if the answer to the read carried the extended part. SetDisplayParam then sends
    // that part back, and otherwise leaves it out.
    bool bExt;
    VMP_VIDEO_DISPLAY_PARAM_EXT_S stExt;
};

// Reads the stored display values of one channel. On failure the code comes back and pstOut is
// left alone. On success it is cleared first, so a part missing from the answer reads as zeros.
uint32_t GetDisplayParam(const VMP_RES_CODE_S &stCode, DISPLAY_S *pstOut)
{
    VMP_OBJ_PTR<VMP_QUERY_VIDEO_PARAMETER_MSG_S> pstObj(
        VMP_CreateQueryVideoParameterMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (!ONS_PrepareReq(pstObj.get(), stCode))
        return BP_E_NOMEM;
    // Declared after pstObj and so destroyed before it, while the message it points to still
    // exists. The answer's bodies are copied into pstOut for the same reason: they cannot be used
    // once this function returns.
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    const uint32_t u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_QUERY_VIDEO_PARAMETER, "conf", kImagingWait);
    if (u32Ret != 0)
        return u32Ret;
    *pstOut = DISPLAY_S{};
    if (const auto *p = pstObj->stDisplay.Body())
        pstOut->stMain = *p;
    if (const auto *p = pstObj->stDisplayExt.Body()) {
        pstOut->stExt = *p;
        pstOut->bExt = true;
    }
    return 0;
}

// Writes the whole set of display values, not just one. The caller must start from what
// GetDisplayParam returned and change single members, or the other stored values would be
// overwritten.
uint32_t SetDisplayParam(const VMP_RES_CODE_S &stCode, const DISPLAY_S &st)
{
    VMP_OBJ_PTR<VMP_SET_VIDEO_PARAMETER_MSG_S> pstObj(
        VMP_CreateSetVideoParameterMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    // The next step already writes into the message, so null has to be caught before it.
    if (pstObj == nullptr)
        return BP_E_GENERAL;
    // Whether the extended part is present is fixed before the request is prepared; the bodies are
    // filled in only afterwards. Writing stDisplayExt below relies on this flag having been set
    // first.
    pstObj->stDisplayExt.u32Present = st.bExt ? 1 : 0;
    if (!ONS_PrepareReq(pstObj.get(), stCode))
        return BP_E_GENERAL;
    *pstObj->stDisplay.Body() = st.stMain;
    if (st.bExt)
        *pstObj->stDisplayExt.Body() = st.stExt;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    return ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_SET_VIDEO_PARAMETER, "conf", kImagingWait);
}

/* IE 717 of 506 (mask 0x201): 0 and the capability, or a code. */
uint32_t GetImageCap(const VMP_RES_CODE_S &stCode, VMP_IMAGE_CAP_S *pstCap)
{
    VMP_OBJ_PTR<VMP_QRY_CHL_CAP_MSG_S> pstObj(VMP_CreateQryChlCapMsg(ONS_PUB_GetModuleID(), nullptr, nullptr));
    if (pstObj == nullptr) {
        ONS_LOG(BP_LOG_ERROR, BP_E_NOMEM, "VMP_CreateQryChlCapMsg Enable failed");
        return BP_E_NOMEM;
    }
    // Encoding comes before filling here: the channel and the mask are written through Body() once
    // this has succeeded.
    uint32_t u32Ret = VMP_Encode_Req(pstObj.get());
    if (u32Ret != 0) {
        // The guard that covers the later paths does not exist yet, so a request message that
        // encoding has left behind is released by hand.
        if (pstObj->pstReqMsg != nullptr)
            BP_FreeMsgData(pstObj->pstReqMsg);
        ONS_LOG(BP_LOG_ERROR, u32Ret, "VMP_Encode_Req fail[%u]", u32Ret);
        return BP_E_GENERAL;
    }
    ONS_InnerLog(pstObj->stUserLog.Body());
    pstObj->stChlHeader.Body()->stResCode = stCode;
    pstObj->stCapMask.Body()->u32CapMask = 0x201;
    const ONS_RSP_GUARD_S stGuard{pstObj.get()};
    // Filled in by ONS_MEDIA_Ask with the stage the exchange reached. It serves only to choose the
    // log text in the switch; success or failure is decided by u32Ret.
    ONS_ASK_STEP_E eStep = ONS_ASK_DONE;
    u32Ret = ONS_MEDIA_Ask(pstObj.get(), VMP_MSG_QRY_CHL_CAP, "rm", 5, &eStep);
    switch (eStep) {
    case ONS_ASK_DONE: break;
    case ONS_ASK_NO_MODULE: ONS_LOG(BP_LOG_ERROR, u32Ret, "BP_GetModuleID failed[%u]", u32Ret); break;
    case ONS_ASK_NOT_SENT: ONS_LOG(BP_LOG_ERROR, u32Ret, "Send get image cap msg failed[%u]", u32Ret); break;
    case ONS_ASK_REFUSED: ONS_LOG(BP_LOG_ERROR, u32Ret, "Get image cap msg Rsp Failed[%u]", u32Ret); break;
    case ONS_ASK_UNDECODED: ONS_LOG(BP_LOG_ERROR, u32Ret, "VMP_Decode_Rsp Rsp Failed[%u]", u32Ret); break;
    }
    if (u32Ret != 0)
        return u32Ret;
    *pstCap = VMP_IMAGE_CAP_S{};
    // An answer without the capability part still counts as success and leaves all values zero.
    // GetOptions then offers no sharpness.
    if (const auto *p = pstObj->stImageCap.Body())
        *pstCap = *p;
    return 0;
}

// Optional elements are pointers in gSOAP, and a null one is left out of the reply. If the
// allocation fails, the null goes into the settings as it is, so that value is missing from the
// answer while the rest is sent.
float *Value(uint8_t u8)
{
    auto *p = ONS_SoapZero<float>();
    if (p != nullptr)
        *p = u8;
    return p;
}

// Null means out of memory. GetOptions and GetMoveOptions test for it and end with BP_E_NOMEM.
struct tt__FloatRange *Range(float fMin, float fMax)
{
    auto *p = ONS_SoapZero<struct tt__FloatRange>();
    if (p != nullptr) {
        p->Min = fMin;
        p->Max = fMax;
    }
    return p;
}

/* bFocusMove: the focus move's log, which carries the code. */
uint32_t ResCode(const char *pszToken, VMP_RES_CODE_S *pstCode, bool bFocusMove = false)
{
    *pstCode = VMP_RES_CODE_S{};
    // Whatever code the lookup gives, the client is told 286, ter:NoSource.
    if (ONS_MEDIA_GetResCodeByConfigToken(pszToken, pstCode) != 0) {
        if (bFocusMove)
            ONS_LOG(BP_LOG_ERROR, kNoSource, "[err:%u]The videosource[%s] is not exist.", kNoSource, pszToken);
        else
            ONS_LOG(BP_LOG_ERROR, kNoSource, "The videosource[%s] is not exist.", pszToken);
        return kNoSource;
    }
    return 0;
}

// Returns the four stored bytes as floats without scaling: a stored 128 is reported as 128.0. That
// matches the 0 to 255 ranges GetOptions announces and the values SetImagingSettings takes.
uint32_t GetImagingSettings(const struct _timg__GetImagingSettings *pstReq,
                            struct _timg__GetImagingSettingsResponse *pstRsp)
{
    if (pstReq == nullptr || pstReq->VideoSourceToken == nullptr || pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Invalid input param.");
        return kInvalidArgVal;
    }
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = ResCode(pstReq->VideoSourceToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    DISPLAY_S st{};
    if (GetDisplayParam(stCode, &st) != 0) {
        ONS_LOG(BP_LOG_ERROR, kNoImaging, "Get videosource[%s]'s imaging settings failed.", pstReq->VideoSourceToken);
        return kNoImaging;
    }
    auto *pstSet = ONS_SoapZero<struct tt__ImagingSettings20>();
    if (pstSet == nullptr)
        return BP_E_NOMEM;
    pstSet->Brightness = Value(st.stMain.u8Brightness);
    pstSet->ColorSaturation = Value(st.stMain.u8Saturation);
    pstSet->Contrast = Value(st.stMain.u8Contrast);
    // Sharpness is the one value kept in the extended part. If "conf" did not send that part, this
    // reports 0.
    pstSet->Sharpness = Value(st.stExt.u8Sharpness);
    // Attached last, so every earlier return leaves the reply untouched.
    pstRsp->ImagingSettings = pstSet;
    return 0;
}

// Checks the request, reads the stored values, writes each one that differs, and steps the iris
// last. Nothing is rolled back: if a later step fails, the values already written stay in force
// although the client gets a fault.
uint32_t SetImagingSettings(const struct _timg__SetImagingSettings *pstReq)
{
    if (pstReq == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "The imaging settings is null.");
        return kInvalidArgVal;
    }
    if (pstReq->VideoSourceToken == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidInputToken, "Invalid input param.");
        return kInvalidInputToken;
    }
    const struct tt__ImagingSettings20 *pstSet = pstReq->ImagingSettings;
    if (pstSet == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Invalid input ImagingSettings.");
        return kInvalidArgVal;
    }
    // These settings are refused before anything is read or written, so a request that mixes them
    // with supported ones changes nothing.
    if (pstSet->BacklightCompensation != nullptr || pstSet->IrCutFilter != nullptr ||
        pstSet->WideDynamicRange != nullptr || pstSet->WhiteBalance != nullptr || pstSet->Extension != nullptr) {
        ONS_LOG(BP_LOG_ERROR, kNoImaging, "The image setting is not support.");
        return kNoImaging;
    }
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = ResCode(pstReq->VideoSourceToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    // The stored values are the base for the writes below, since SetDisplayParam sends all of them
    // each time.
    DISPLAY_S st{};
    if (GetDisplayParam(stCode, &st) != 0) {
        ONS_LOG(BP_LOG_ERROR, kNoSource, "Get videosource[%s]'s imaging settings failed.", pstReq->VideoSourceToken);
        return kNoSource;
    }
    // Pairs each requested value with its byte in st. The pointers lead into st itself, so storing
    // through them changes what the next SetDisplayParam sends.
    const struct {
        const float *pfValue;
        uint8_t *pu8Stored;
        const char *pszTooLarge;
    } astValues[] = {
        {pstSet->Brightness, &st.stMain.u8Brightness, "The brightness is larger than the max."},
        {pstSet->ColorSaturation, &st.stMain.u8Saturation, "The colorsaturation is larger than the max."},
        {pstSet->Contrast, &st.stMain.u8Contrast, "The contrast is larger than the max."},
        {pstSet->Sharpness, &st.stExt.u8Sharpness, "The sharpness is lager than the max."},
    };
    for (const auto &stVal : astValues) {
        // A null pointer means the client did not send this value, and the stored one is kept.
        if (stVal.pfValue == nullptr)
            continue;
        const float f = *stVal.pfValue;
        // Written as a negated range test so that NaN, which fails both comparisons, is refused
        // too. It must stay ahead of the cast, because converting a float outside the range of
        // uint8_t is undefined. Negative values end here as well, under the same log text.
        if (!(f >= 0.0f && f <= 255.0f)) {
            ONS_LOG(BP_LOG_ERROR, kSettingsInvalid, "%s", stVal.pszTooLarge);
            return kSettingsInvalid;
        }
        // The fraction is dropped before the comparison: 127.9 becomes 127, and if 127 is already
        // stored nothing is sent.
        const auto u8New = static_cast<uint8_t>(f);
        if (u8New == *stVal.pu8Stored)
            continue;
        *stVal.pu8Stored = u8New;
        // One write for each changed value. With brightness going from 100 to 120 and contrast
        // from 50 to 60 there are two, the second carrying both new values. A value out of range
        // further down the list stops the loop after the earlier ones have been written.
        if ((u32Ret = SetDisplayParam(stCode, st)) != 0) {
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Set videosource[%s]'s imaging settings failed.", pstReq->VideoSourceToken);
            return kNoImaging;
        }
    }
    // Only the sign of the iris value counts: 0.5 and 1.0 both send 0x104, while 0 and -1 send
    // 0x102. Nothing is stored for it; Stop later sends the matching 0x101.
    if (pstSet->Exposure != nullptr && pstSet->Exposure->Iris != nullptr) {
        const ONS_PTZ_CMD_S stCmd{static_cast<uint16_t>(*pstSet->Exposure->Iris > 0.0f ? 0x104 : 0x102), 0, 0};
        if ((u32Ret = ONS_PTZ_SendCommand(&stCode, &stCmd)) != 0) {
            ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Img send iris cmd failed, err:%u", u32Ret);
            return kAction;
        }
    }
    return 0;
}

// Announces the limits SetImagingSettings works with. The ranges are fixed here; only whether
// sharpness is offered depends on the channel's capability.
uint32_t GetOptions(const struct _timg__GetOptions *pstReq, struct _timg__GetOptionsResponse *pstRsp)
{
    if (pstReq == nullptr || pstReq->VideoSourceToken == nullptr || pstRsp == nullptr)
        return kInvalidArgVal;
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = ResCode(pstReq->VideoSourceToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    VMP_IMAGE_CAP_S stCap{};
    // The client gets 286 for any failure of the query; the real code is kept in the log.
    if ((u32Ret = GetImageCap(stCode, &stCap)) != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Get Chl:%u image cap failed[err:%u].", stCode.u8ChlID, u32Ret);
        return kNoSource;
    }
    auto *pstOpt = ONS_SoapZero<struct tt__ImagingOptions20>();
    // The chain stops at the first null, so Exposure is set before its Iris is touched. The reply
    // is not linked yet, so nothing half built reaches the client.
    if (pstOpt == nullptr || (pstOpt->Brightness = Range(0, 255)) == nullptr ||
        (pstOpt->ColorSaturation = Range(0, 255)) == nullptr || (pstOpt->Contrast = Range(0, 255)) == nullptr ||
        (pstOpt->Exposure = ONS_SoapZero<struct tt__ExposureOptions20>()) == nullptr ||
        (pstOpt->Exposure->Iris = Range(-1, 1)) == nullptr)
        return BP_E_NOMEM;
    /* The schema wants at least one exposure mode before the ranges: the
     * iris is only ever stepped by hand. */
    auto *penMode = ONS_SoapZero<enum tt__ExposureMode>();
    if (penMode == nullptr)
        return BP_E_NOMEM;
    *penMode = tt__ExposureMode__MANUAL;
    // gSOAP takes the array as a count and a pointer. The count of 1 matches the single mode
    // allocated above and must change with it.
    pstOpt->Exposure->__sizeMode = 1;
    pstOpt->Exposure->Mode = penMode;
    // Without the capability the right-hand side is not evaluated, Sharpness stays null, and the
    // element is left out of the options.
    if (stCap.au32Value[3] == 1 && (pstOpt->Sharpness = Range(0, 255)) == nullptr)
        return BP_E_NOMEM;
    pstRsp->ImagingOptions = pstOpt;
    return 0;
}

// Starts a continuous focus move, the only kind handled: a request without the Continuous part is
// refused as an invalid argument.
uint32_t Move(const struct _timg__Move *pstReq)
{
    if (pstReq == nullptr || pstReq->VideoSourceToken == nullptr || pstReq->Focus == nullptr ||
        pstReq->Focus->Continuous == nullptr)
        return kInvalidArgVal;
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = ResCode(pstReq->VideoSourceToken, &stCode, true);
    if (u32Ret != 0)
        return u32Ret;
    // The speed gives only the direction: 0.3 and 1.0 both send 0x204, and zero or a negative
    // speed sends 0x202.
    const ONS_PTZ_CMD_S stCmd{static_cast<uint16_t>(pstReq->Focus->Continuous->Speed > 0.0f ? 0x204 : 0x202), 0, 0};
    if ((u32Ret = ONS_PTZ_SendCommand(&stCode, &stCmd)) != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Img send focus cmd failed, err:%u", u32Ret);
        return kAction;
    }
    return 0;
}

// The request names only the source, not what is moving, so both iris and focus are stopped. The
// iris goes first, and if its command fails the function returns before the focus command is sent.
uint32_t Stop(const struct _timg__Stop *pstReq)
{
    if (pstReq == nullptr || pstReq->VideoSourceToken == nullptr)
        return kInvalidArgVal;
    VMP_RES_CODE_S stCode{};
    uint32_t u32Ret = ResCode(pstReq->VideoSourceToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    const ONS_PTZ_CMD_S stIris{0x101, 0, 0};
    if ((u32Ret = ONS_PTZ_SendCommand(&stCode, &stIris)) != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Img Stop Iris failed, err:%u", u32Ret);
        return kAction;
    }
    const ONS_PTZ_CMD_S stFocus{0x201, 0, 0};
    if ((u32Ret = ONS_PTZ_SendCommand(&stCode, &stFocus)) != 0) {
        ONS_LOG(BP_LOG_ERROR, u32Ret, "Ons Img Stop Focus failed, err:%u", u32Ret);
        return kAction;
    }
    return 0;
}

// Offers continuous focus only, as Move supports nothing else. The device is not asked; the token
// just has to name a known source.
uint32_t GetMoveOptions(const struct _timg__GetMoveOptions *pstReq, struct _timg__GetMoveOptionsResponse *pstRsp)
{
    if (pstReq == nullptr || pstReq->VideoSourceToken == nullptr || pstRsp == nullptr)
        return kInvalidArgVal;
    VMP_RES_CODE_S stCode{};
    const uint32_t u32Ret = ResCode(pstReq->VideoSourceToken, &stCode);
    if (u32Ret != 0)
        return u32Ret;
    auto *pstOpt = ONS_SoapZero<struct tt__MoveOptions20>();
    if (pstOpt == nullptr || (pstOpt->Continuous = ONS_SoapZero<struct tt__ContinuousFocusOptions>()) == nullptr ||
        (pstOpt->Continuous->Speed = Range(-1, 1)) == nullptr)
        return BP_E_NOMEM;
    pstRsp->MoveOptions = pstOpt;
    return 0;
}

/* The right check of Move and Stop: PTZ on the source's channel (a token
 * that names no channel is refused before any login). */
int VerifyPtzBySource(const char *pszToken, bool bRequest)
{
    // When this function refuses, the fault has already been built by ONS_ProcessResult, so the
    // callers return its result unchanged.
    if (!bRequest)
        return ONS_ProcessResult(kInvalidArgs);
    uint8_t u8Chl = 0;
    const uint32_t u32Ret = ONS_MEDIA_GetChlIndexByVideoSrcToken(pszToken, &u8Chl);
    if (u32Ret != 0) {
        ONS_LOG(BP_LOG_DETAIL, u32Ret, "Invalid VedioSourceToken.");
        return ONS_ProcessResult(kInvalidArgs);
    }
    // The right is asked for on the very channel the token names, which is why the lookup has to
    // come first.
    return ONS_PUB_VerifyByChl(USER_AUTH_PTZ, u8Chl);
}

} // namespace

extern "C" {

int __timg__GetImagingSettings(struct soap *pstSoap, struct _timg__GetImagingSettings *pstReq,
                               struct _timg__GetImagingSettingsResponse *pstRsp)
{
    // Stored before anything else, since neither the login check nor ONS_ProcessResult is given
    // the context as a parameter. The operations below start the same way for the same reason.
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(GetImagingSettings(pstReq, pstRsp));
}

// Changing values takes the configuration right, not just a login as the reading operations do.
// The right is asked for with channel 0, whichever source the request names.
int __timg__SetImagingSettings(struct soap *pstSoap, struct _timg__SetImagingSettings *pstReq,
                               struct _timg__SetImagingSettingsResponse *)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_VerifyByChl(USER_AUTH_CONFIG, 0) != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(SetImagingSettings(pstReq));
}

int __timg__GetOptions(struct soap *pstSoap, struct _timg__GetOptions *pstReq, struct _timg__GetOptionsResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(GetOptions(pstReq, pstRsp));
}

int __timg__Move(struct soap *pstSoap, struct _timg__Move *pstReq, struct _timg__MoveResponse *)
{
    gpstOnsCurSoap = pstSoap;
    // The request pointer is tested before its token is read; the second argument lets the check
    // tell a missing request from a missing token.
    const int s32Chk = VerifyPtzBySource(pstReq != nullptr ? pstReq->VideoSourceToken : nullptr, pstReq != nullptr);
    if (s32Chk != SOAP_OK)
        return s32Chk;
    return ONS_ProcessResult(Move(pstReq));
}

int __timg__Stop(struct soap *pstSoap, struct _timg__Stop *pstReq, struct _timg__StopResponse *)
{
    gpstOnsCurSoap = pstSoap;
    // Stopping needs the same PTZ right on the same channel as moving.
    const int s32Chk = VerifyPtzBySource(pstReq != nullptr ? pstReq->VideoSourceToken : nullptr, pstReq != nullptr);
    if (s32Chk != SOAP_OK)
        return s32Chk;
    return ONS_ProcessResult(Stop(pstReq));
}

int __timg__GetMoveOptions(struct soap *pstSoap, struct _timg__GetMoveOptions *pstReq,
                           struct _timg__GetMoveOptionsResponse *pstRsp)
{
    gpstOnsCurSoap = pstSoap;
    if (ONS_PUB_Verify() != SOAP_OK)
        return SOAP_FAULT;
    return ONS_ProcessResult(GetMoveOptions(pstReq, pstRsp));
}

int __timg__GetServiceCapabilities(struct soap *pstSoap, struct _timg__GetServiceCapabilities *pstReq,
                                   struct _timg__GetServiceCapabilitiesResponse *pstRsp)
{
    // Stands in place of the context assignment and login check of the other operations: the
    // capabilities are given without a login.
    ONS_PUB_NoVerify(pstSoap);
    if (pstReq == nullptr || pstRsp == nullptr) {
        ONS_LOG(BP_LOG_ERROR, kInvalidArgVal, "Invalid param");
        return ONS_ProcessResult(kInvalidArgVal);
    }
    auto *pstCaps = ONS_SoapZero<struct timg__Capabilities>();
    auto *peTrue = ONS_SoapZero<enum xsd__boolean>();
    // Both allocations are tested before either is linked, so the reply is complete or not touched
    // at all.
    if (pstCaps == nullptr || peTrue == nullptr)
        return ONS_ProcessResult(BP_E_NOMEM);
    *peTrue = true_;
    pstCaps->ImageStabilization = peTrue;
    pstRsp->Capabilities = pstCaps;
    return SOAP_OK;
}

} // extern "C"

// Fills this service's entry for the device's service list, with its address built from the given
// host and port.
void ONS_IMG_GetService(int s32IncludeCap, const char *pszAddr, uint16_t u16Port, struct tds__Service *pstSvc)
{
    // Scheme, port and path take up to 27 characters, which leaves 100 for the host before
    // snprintf cuts the address.
    char szXAddr[128];
    (void)snprintf(szXAddr, sizeof(szXAddr), "http://%s:%u/onvif/imaging", pszAddr != nullptr ? pszAddr : "",
                   static_cast<unsigned>(u16Port));
    // The capability text must say the same as __timg__GetServiceCapabilities, which reports image
    // stabilization as true; change the two together.
    ONS_PUB_FillService(pstSvc, pszAddr, szXAddr, 2, 40, s32IncludeCap,
                        "<timg:Capabilities ImageStabilization=\"true\"></timg:Capabilities>");
}
