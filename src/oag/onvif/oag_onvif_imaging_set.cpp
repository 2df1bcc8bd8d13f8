/*
 * One change of image settings: the value u32ModifyType names goes to the
 * camera through ONVIF imaging, or through the private extension's imaging
 * at the plus address for what ONVIF has no place for.
 */
#include <cstdio>
#include <cstring>

#include "src/oag/onvif/oag_onvif_imaging_internal.h"

namespace {

/* The request being built: ONVIF settings or private settings. */
struct ImgChange {
    // Owns everything the helpers below allocate, so the change may be used only while this
    // context is open.
    OAG_SOAP_CTX_S *pstSoap;
    // The ONVIF imaging address, which the builders use in their log texts only, even for a change
    // that goes to the plus address.
    const char *pszUrl;
    // Used without a null check by the builders; SetSettings tests it beforehand.
    const OAG_ONVIF_IMAGING_RANGE_S *pstRange;
    // Starts zeroed. Optional elements left null are not written into the request, which is how
    // only the changed value reaches the camera.
    struct tt__ImagingSettings20 stOnvif;
    struct tplt__ImagingSettings stPlus;
    // Decides which of the two records is sent; once set, stOnvif is ignored. Any builder that
    // fills stPlus has to set it, directly or through PlusExposure.
    bool bPlus;
    // Collects failed allocations. Most builders simply return 0 when an allocation fails and rely
    // on SetSettings testing this flag before sending; without that test, a value would silently
    // drop out of the request.
    bool bNoMem;

    // Lets a builder store the result without a check of its own, as a null is remembered in
    // bNoMem.
    float *Float(float f)
    {
        float *pf = OAG_Img_Float(pstSoap, f);
        // The OR keeps an earlier failure when a later allocation succeeds.
        bNoMem |= !pf;
        return pf;
    }
    // Returns zeroed memory, so the optional members of a new element start out absent. A failure
    // is recorded as in Float.
    template <typename T>
    T *New()
    {
        T *p = OAG_Img_New<T>(pstSoap);
        bNoMem |= !p;
        return p;
    }
    // Creates the three nested extension levels as needed and returns the innermost, which holds
    // defogging and noise reduction. Existing levels are reused, so elements already set are not
    // lost. A non-null result also guarantees that both outer levels exist.
    struct tt__ImagingSettingsExtension203 *Ext3()
    {
        if (!stOnvif.Extension && (stOnvif.Extension = New<struct tt__ImagingSettingsExtension20>()) == nullptr)
            return nullptr;
        if (!stOnvif.Extension->Extension &&
            (stOnvif.Extension->Extension = New<struct tt__ImagingSettingsExtension202>()) == nullptr)
            return nullptr;
        if (!stOnvif.Extension->Extension->Extension)
            stOnvif.Extension->Extension->Extension = New<struct tt__ImagingSettingsExtension203>();
        return stOnvif.Extension->Extension->Extension;
    }
    // Marks the change as private even when the allocation fails; bNoMem then stops it before the
    // address is chosen.
    struct tplt__ImagingExposure *PlusExposure()
    {
        bPlus = true;
        if (!stPlus.Exposure)
            stPlus.Exposure = New<struct tplt__ImagingExposure>();
        return stPlus.Exposure;
    }
};

/* Private exposure mode value of an exposure mode value; -1 for none. */
int PlusModeOf(uint32_t u32ExpMode)
{
    // The results are the mode numbers SetExposure sends and branches on: 1 takes limits, 3 an
    // exposure time, 4 an iris and 5 a gain, while 6 and 7 go out with the mode alone.
    switch (u32ExpMode) {
    case OAG_IMAGE_EXP_PLUS1: return 1;
    case OAG_IMAGE_EXP_PLUS3: return 3;
    case OAG_IMAGE_EXP_PLUS4: return 4;
    case OAG_IMAGE_EXP_PLUS5: return 5;
    case OAG_IMAGE_EXP_PLUS6: return 6;
    case OAG_IMAGE_EXP_PLUS7: return 7;
    default: return -1;
    }
}

/* The exposure element of types 8-17. 0, or the first refusing code. */
uint32_t SetExposure(ImgChange &stChg, const OAG_IMAGE_PARAM_S &stParam)
{
    const OAG_IMAGE_ADVANCED_S &stAdv = stParam.stAdvanced;
    const OAG_ONVIF_IMAGING_RANGE_S &stR = *stChg.pstRange;
    // Manual and auto have an ONVIF form; the modes known to PlusModeOf go to the private
    // extension. A mode in neither group is refused before any value is converted.
    const bool bOnvif = stAdv.u32ExpMode == OAG_IMAGE_EXP_MANUAL || stAdv.u32ExpMode == OAG_IMAGE_EXP_AUTO;
    const int s32PlusMode = PlusModeOf(stAdv.u32ExpMode);
    if (!bOnvif && s32PlusMode < 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set imaging, exposure mode:%u is invalid, ImagingURL:%s.",
                stAdv.u32ExpMode, stChg.pszUrl);
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set imaging, convert exposure parameters error, ImagingURL:%s.",
                stChg.pszUrl);
        return BP_E_PARAM;
    }
    float fMinTime = 0, fMaxTime = 0, fMinIris = 0, fMaxIris = 0, fTime = 0, fIris = 0;
    uint32_t u32First = 0;
    // Keeps the first non-zero code while the remaining conversions still run, so the result does
    // not depend on how many of them fail.
    auto fnKeep = [&u32First](uint32_t u32Ret) {
        if (u32First == 0)
            u32First = u32Ret;
    };
    // A mode change sends the mode alone. Each of the other exposure types sends all the values
    // belonging to the current mode, not just the one it names: a gain change in manual mode also
    // carries shutter and iris, so stParam has to hold valid values for those too.
    const bool bValues = stParam.u32ModifyType != OAG_IMAGE_MODIFY_EXP_MODE;
    // Auto and private mode 1 work within limits, so both take a lowest and a highest time, iris
    // and gain.
    const bool bLimits = bValues && (stAdv.u32ExpMode == OAG_IMAGE_EXP_AUTO || s32PlusMode == 1);
    const bool bManual = bValues && stAdv.u32ExpMode == OAG_IMAGE_EXP_MANUAL;
    if (bLimits) {
        fnKeep(__OAG_Onvif_Imaging_SetExposureTime(stAdv.u32ShutterMin, &fMinTime));
        fnKeep(__OAG_Onvif_Imaging_SetExposureTime(stAdv.u32ShutterMax, &fMaxTime));
        // The lower and upper iris limits each have a window and a value range of their own in the
        // camera's record, whereas the single iris below is converted from a fixed window of 0 to
        // 100.
        fnKeep(__OAG_Onvif_Imaging_SetIris(stAdv.u32IrisMin, stR.u32MinIrisWinMin, stR.u32MinIrisWinMax,
                                           stR.stMinIris.fMin, stR.stMinIris.fMax, &fMinIris));
        fnKeep(__OAG_Onvif_Imaging_SetIris(stAdv.u32IrisMax, stR.u32MaxIrisWinMin, stR.u32MaxIrisWinMax,
                                           stR.stMaxIris.fMin, stR.stMaxIris.fMax, &fMaxIris));
    }
    // Manual mode needs both the time and the iris; private mode 3 needs only the time and mode 4
    // only the iris. Values that are not needed are not converted, so a bad one there does not
    // refuse the change.
    if ((bManual || (bValues && s32PlusMode == 3)))
        fnKeep(__OAG_Onvif_Imaging_SetExposureTime(stAdv.u32Shutter, &fTime));
    if ((bManual || (bValues && s32PlusMode == 4)))
        fnKeep(__OAG_Onvif_Imaging_SetIris(stAdv.u32Iris, 0, 100, stR.stIris.fMin, stR.stIris.fMax, &fIris));
    // Nothing has been placed in the change up to here, so a failed conversion leaves no
    // half-filled exposure behind.
    if (u32First != 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to convert exposure parameter, ImagingURL:%s.", stChg.pszUrl);
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set imaging, convert exposure parameters error, ImagingURL:%s.",
                stChg.pszUrl);
        return u32First;
    }
    if (bOnvif) {
        auto *pstExp = stChg.New<struct tt__Exposure20>();
        // Returns 0 although nothing was built: New has set bNoMem, and SetSettings turns that
        // into the error.
        if (!pstExp)
            return 0;
        stChg.stOnvif.Exposure = pstExp;
        pstExp->Mode = stAdv.u32ExpMode == OAG_IMAGE_EXP_AUTO ? tt__ExposureMode__AUTO : tt__ExposureMode__MANUAL;
        // With a plain mode change both flags are false, and the element goes out with only its
        // mode. Gains are passed on as plain numbers, without the scaling that the iris goes
        // through.
        if (bLimits) {
            pstExp->MinExposureTime = stChg.Float(fMinTime);
            pstExp->MaxExposureTime = stChg.Float(fMaxTime);
            pstExp->MinIris = stChg.Float(fMinIris);
            pstExp->MaxIris = stChg.Float(fMaxIris);
            pstExp->MinGain = stChg.Float(float(stAdv.u32GainMin));
            pstExp->MaxGain = stChg.Float(float(stAdv.u32GainMax));
        } else if (bManual) {
            pstExp->ExposureTime = stChg.Float(fTime);
            pstExp->Iris = stChg.Float(fIris);
            pstExp->Gain = stChg.Float(float(stAdv.u32Gain));
        }
        return 0;
    }
    struct tplt__ImagingExposure *pstExp = stChg.PlusExposure();
    if (!pstExp)
        return 0;
    // Allocated directly and not through New, so a failure has to be entered in bNoMem by hand.
    pstExp->Mode = static_cast<int *>(soap_malloc(stChg.pstSoap, sizeof(int)));
    if (!pstExp->Mode) {
        stChg.bNoMem = true;
        return 0;
    }
    *pstExp->Mode = s32PlusMode;
    // Each private mode gets just the values it works with. Modes 6 and 7 match no branch and send
    // the mode only, as does any mode-only change.
    if (bLimits) {
        pstExp->MinExposureTime = stChg.Float(fMinTime);
        pstExp->MaxExposureTime = stChg.Float(fMaxTime);
        pstExp->MinIris = stChg.Float(fMinIris);
        pstExp->MaxIris = stChg.Float(fMaxIris);
        pstExp->MinGain = stChg.Float(float(stAdv.u32GainMin));
        pstExp->MaxGain = stChg.Float(float(stAdv.u32GainMax));
    } else if (bValues && s32PlusMode == 3) {
        pstExp->ExposureTime = stChg.Float(fTime);
    } else if (bValues && s32PlusMode == 4) {
        pstExp->Iris = stChg.Float(fIris);
    } else if (bValues && s32PlusMode == 5) {
        pstExp->Gain = stChg.Float(float(stAdv.u32Gain));
    }
    return 0;
}

// Builds the slow shutter part of the private exposure element; its Mode stays unset, so the
// exposure mode is not touched. The longest time is converted for both modify types, so an
// unusable one also refuses a plain on/off change.
uint32_t SetSlowShutter(ImgChange &stChg, const OAG_IMAGE_PARAM_S &stParam)
{
    const OAG_IMAGE_ADVANCED_S &stAdv = stParam.stAdvanced;
    float fTime = 0;
    uint32_t u32Ret = __OAG_Onvif_Imaging_SetExposureTime(stAdv.u32MaxSlowShutter, &fTime);
    if (u32Ret != 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL,
                "Failed to set imaging, convert slow shutter parameters error, ImagingURL:%s.", stChg.pszUrl);
        return u32Ret;
    }
    // The switch is an unsigned number, not a true bool, and anything but 0 or 1 is refused.
    if (stAdv.bEnableSlowShutter > 1) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set imaging, slow shutter enable:%u is error, ImagingURL:%s.",
                stAdv.bEnableSlowShutter, stChg.pszUrl);
        return BP_E_PARAM;
    }
    struct tplt__ImagingExposure *pstExp = stChg.PlusExposure();
    if (!pstExp || (pstExp->SlowShutter = stChg.New<struct tplt__ImagingSlowShutter>()) == nullptr)
        return 0;
    pstExp->SlowShutter->Enable = int(stAdv.bEnableSlowShutter);
    // The enable value goes out with either type, so changing the time also restates whether slow
    // shutter is on.
    if (stParam.u32ModifyType == OAG_IMAGE_MODIFY_MAX_SLOW_SHUTTER)
        pstExp->SlowShutter->MaxExposureTime = stChg.Float(fTime);
    return 0;
}

// Modes 1 and 2 go through ONVIF and the tabled ones through the private extension. The mode is
// sent even for a gain change, so stParam has to carry the current mode along with the gains.
uint32_t SetWhiteBalance(ImgChange &stChg, const OAG_IMAGE_PARAM_S &stParam)
{
    // The values are single bits, and so are 1 and 2 handled below. They are compared for
    // equality, so a combination such as 12 matches no row and is refused.
    static const struct {
        uint32_t u32Mode;
        const char *pszText;
    } kPlusModes[] = {{4, "Indoor"}, {8, "Outdoor"}, {16, "AutoMercury"}, {32, "FinetuneNight"}, {64, "AutoSodium"},
                      {128, "Locked"}};
    const OAG_IMAGE_ADVANCED_S &stAdv = stParam.stAdvanced;
    const OAG_ONVIF_IMAGING_RANGE_S &stR = *stChg.pstRange;
    const bool bGains = stParam.u32ModifyType == OAG_IMAGE_MODIFY_WB_GAIN;
    // Spreads -127 to 127 evenly over the camera's gain range: with a range of 0 to 100, -127
    // gives 0, 0 gives 127 * 100 / 254 = 50 and 127 gives 100. The sum is computed as int, so it
    // cannot overflow. Nothing is clamped here.
    auto fnGain = [](int16_t s16, const OAG_F32_RANGE_S &st) {
        return st.fMin + float(s16 + 127) * (st.fMax - st.fMin) / 254.0f;
    };
    if (stAdv.u32WhiteBalanceMode == 1 || stAdv.u32WhiteBalanceMode == 2) {
        auto *pstWb = stChg.New<struct tt__WhiteBalance20>();
        if (!pstWb)
            return 0;
        stChg.stOnvif.WhiteBalance = pstWb;
        pstWb->Mode = stAdv.u32WhiteBalanceMode == 1 ? tt__WhiteBalanceMode__AUTO : tt__WhiteBalanceMode__MANUAL;
        // A mode change leaves both gains out of the request. In the ONVIF element red goes to
        // CrGain and blue to CbGain.
        if (bGains) {
            pstWb->CrGain = stChg.Float(fnGain(stAdv.sRed, stR.stRedGain));
            pstWb->CbGain = stChg.Float(fnGain(stAdv.sBlue, stR.stBlueGain));
        }
        return 0;
    }
    for (const auto &row : kPlusModes) {
        if (row.u32Mode != stAdv.u32WhiteBalanceMode)
            continue;
        // Set only once a row has matched, as this branch fills stPlus without the help of
        // PlusExposure.
        stChg.bPlus = true;
        auto *pstWb = stChg.New<struct tplt__ImagingWhiteBalance>();
        if (!pstWb)
            return 0;
        stChg.stPlus.WhiteBalance = pstWb;
        pstWb->Mode = soap_strdup(stChg.pstSoap, row.pszText);
        if (bGains) {
            pstWb->RedGain = stChg.Float(fnGain(stAdv.sRed, stR.stRedGain));
            pstWb->BlueGain = stChg.Float(fnGain(stAdv.sBlue, stR.stBlueGain));
        }
        return 0;
    }
    OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set imaging, WhiteBalance mode:%u is error, ImagingURL:%s.",
            stAdv.u32WhiteBalanceMode, stChg.pszUrl);
    return BP_E_PARAM;
}

// Both day/night types send the filter mode. The sense type adds the automatic switching details,
// which sit in the second extension level.
uint32_t SetDayNight(ImgChange &stChg, const OAG_IMAGE_PARAM_S &stParam)
{
    const OAG_IMAGE_ADVANCED_S &stAdv = stParam.stAdvanced;
    enum tt__IrCutFilterMode eMode;
    // Modes are single values of 1, 2 or 4. The check comes before any allocation, so a bad mode
    // leaves the change empty.
    switch (stAdv.u32DayNightMode) {
    case 1: eMode = tt__IrCutFilterMode__OFF; break;
    case 2: eMode = tt__IrCutFilterMode__ON; break;
    case 4: eMode = tt__IrCutFilterMode__AUTO; break;
    default:
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set imaging, DayNight mode:%u is error, ImagingURL:%s.",
                stAdv.u32DayNightMode, stChg.pszUrl);
        return BP_E_PARAM;
    }
    stChg.stOnvif.IrCutFilter = stChg.New<enum tt__IrCutFilterMode>();
    if (stChg.stOnvif.IrCutFilter)
        *stChg.stOnvif.IrCutFilter = eMode;
    if (stParam.u32ModifyType != OAG_IMAGE_MODIFY_DAYNIGHT_SENSE)
        return 0;
    // The sense is judged only for its own modify type; a plain mode change has already returned
    // and does not care what it holds.
    float fOffset = 0;
    if (!OAG_Img_SenseToOffset(stAdv.u32DayNightSense, &fOffset)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set imaging, DayNight sense:%u is error, ImagingURL:%s.",
                stAdv.u32DayNightSense, stChg.pszUrl);
        return BP_E_PARAM;
    }
    // Only the second level is needed here, but Ext3 is the helper that creates it, and its
    // success is what allows the unchecked access on the next line.
    if (!stChg.Ext3())
        return 0;
    struct tt__ImagingSettingsExtension202 *pstExt2 = stChg.stOnvif.Extension->Extension;
    auto *pstAuto = stChg.New<struct tt__IrCutFilterAutoAdjustment>();
    char szTime[32];
    // The response time is written as an XML duration in seconds, so 30 becomes "PT30S". The
    // longest possible text has 13 characters and fits the buffer.
    snprintf(szTime, sizeof(szTime), "PT%uS", stAdv.u32DayNightTime);
    char *pszTime = soap_strdup(stChg.pstSoap, szTime);
    if (!pstAuto || !pszTime) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to malloc memory.");
        return BP_E_PARAM;
    }
    pstAuto->BoundaryType = soap_strdup(stChg.pstSoap, "Common");
    pstAuto->BoundaryOffset = stChg.Float(fOffset);
    pstAuto->ResponseTime = pszTime;
    // The list is a count with a pointer to its first element, so the two have to be set together;
    // here it is a list of one.
    pstExt2->__sizeIrCutFilterAutoAdjustment = 1;
    pstExt2->IrCutFilterAutoAdjustment = pstAuto;
    /* The third extension level stays out unless something fills it. */
    pstExt2->Extension = nullptr;
    return 0;
}

// The mode goes out for both defog types, and the level only for its own. Everything sits in the
// third extension level, which is why this goes through Ext3.
uint32_t SetDefog(ImgChange &stChg, const OAG_IMAGE_PARAM_S &stParam)
{
    const OAG_IMAGE_ADVANCED_S &stAdv = stParam.stAdvanced;
    // Only exactly 1, 2 and 4 have a text. A combination such as 3 gives null and is refused
    // below.
    const char *pszMode = stAdv.u32DefogMode == 1 ? "OFF" : stAdv.u32DefogMode == 2 ? "ON"
                                                        : stAdv.u32DefogMode == 4 ? "AUTO"
                                                                                  : nullptr;
    if (!pszMode) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set imaging, Defogging mode:%u is error, ImagingURL:%s.",
                stAdv.u32DefogMode, stChg.pszUrl);
        return BP_E_PARAM;
    }
    struct tt__ImagingSettingsExtension203 *pstExt3 = stChg.Ext3();
    if (!pstExt3 || (pstExt3->Defogging = stChg.New<struct tt__Defogging>()) == nullptr)
        return 0;
    pstExt3->Defogging->Mode = soap_strdup(stChg.pstSoap, pszMode);
    // Maps levels 1 to 5 onto 0 to 1 in quarters: 1 gives 0, 3 gives 0.5 and 5 gives 1. Converting
    // to double before subtracting keeps the unsigned value from wrapping round.
    if (stParam.u32ModifyType == OAG_IMAGE_MODIFY_DEFOG_LEVEL)
        pstExt3->Defogging->Level = stChg.Float(static_cast<float>((double(stAdv.u32Sence) - 1.0) * 0.25));
    return 0;
}

/* Builds the change; 0 or the refusal's code (nothing is then sent). */
uint32_t BuildChange(ImgChange &stChg, const OAG_IMAGE_PARAM_S &stParam)
{
    const OAG_IMAGE_DISPLAY_S &stDisp = stParam.stDisplay;
    const OAG_IMAGE_ADVANCED_S &stAdv = stParam.stAdvanced;
    const OAG_ONVIF_IMAGING_RANGE_S &stR = *stChg.pstRange;
    // Exactly one modify type is handled per call. Values in stParam that belong to other types
    // are not sent, except where a helper needs them to complete its element.
    switch (stParam.u32ModifyType) {
    case OAG_IMAGE_MODIFY_BRIGHTNESS:
        // Display bytes are spread over the camera's own range, so 51 with a range of 0 to 100
        // becomes 20. An empty range gives its minimum whatever the byte is.
        stChg.stOnvif.Brightness = stChg.Float(OAG_Img_ByteToValue(stDisp.u8Brightness, stR.stBrightness));
        return 0;
    case OAG_IMAGE_MODIFY_CONTRAST:
        stChg.stOnvif.Contrast = stChg.Float(OAG_Img_ByteToValue(stDisp.u8Contrast, stR.stContrast));
        return 0;
    case OAG_IMAGE_MODIFY_SATURATION:
        stChg.stOnvif.ColorSaturation = stChg.Float(OAG_Img_ByteToValue(stDisp.u8Saturation, stR.stSaturation));
        return 0;
    case OAG_IMAGE_MODIFY_SHARPNESS:
        stChg.stOnvif.Sharpness = stChg.Float(OAG_Img_ByteToValue(stDisp.u8Sharpness, stR.stSharpness));
        return 0;
    case OAG_IMAGE_MODIFY_PLUS_LEVEL:
        // Set by hand, because this value sits directly in stPlus and no helper marks the change
        // as private.
        stChg.bPlus = true;
        stChg.stPlus.PlusLevel = stChg.Float(OAG_Img_ByteToValue(stDisp.u8PlusLevel, stR.stPlusLevel));
        return 0;
    case OAG_IMAGE_MODIFY_NOISE_REDUCTION: {
        struct tt__ImagingSettingsExtension203 *pstExt3 = stChg.Ext3();
        // The noise level does not use the camera's range: 0 to 255 always becomes 0 to 1, so 51
        // gives 0.2.
        if (pstExt3 && (pstExt3->NoiseReduction = stChg.New<struct tt__NoiseReduction>()) != nullptr)
            pstExt3->NoiseReduction->Level = static_cast<float>(double(stDisp.u8NoiseReduction) / 255.0);
        return 0;
    }
    // All ten go to SetExposure, which distinguishes only the mode change from the rest; which
    // value was changed makes no difference there.
    case OAG_IMAGE_MODIFY_EXP_MODE:
    case OAG_IMAGE_MODIFY_IRIS:
    case OAG_IMAGE_MODIFY_IRIS_MIN:
    case OAG_IMAGE_MODIFY_IRIS_MAX:
    case OAG_IMAGE_MODIFY_SHUTTER:
    case OAG_IMAGE_MODIFY_SHUTTER_MIN:
    case OAG_IMAGE_MODIFY_SHUTTER_MAX:
    case OAG_IMAGE_MODIFY_GAIN:
    case OAG_IMAGE_MODIFY_GAIN_MIN:
    case OAG_IMAGE_MODIFY_GAIN_MAX:
        return SetExposure(stChg, stParam);
    case OAG_IMAGE_MODIFY_SLOW_SHUTTER:
    case OAG_IMAGE_MODIFY_MAX_SLOW_SHUTTER:
        return SetSlowShutter(stChg, stParam);
    case OAG_IMAGE_MODIFY_BLC: {
        if (stAdv.u32ExpCompMode != 1 && stAdv.u32ExpCompMode != 2) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL,
                    "Failed to set imaging, BacklightCompensation mode:%u is error, ImagingURL:%s.",
                    stAdv.u32ExpCompMode, stChg.pszUrl);
            return BP_E_PARAM;
        }
        auto *pstBlc = stChg.New<struct tt__BacklightCompensation20>();
        if (!pstBlc)
            return 0;
        stChg.stOnvif.BacklightCompensation = pstBlc;
        pstBlc->Mode =
            stAdv.u32ExpCompMode == 1 ? tt__BacklightCompensationMode__OFF : tt__BacklightCompensationMode__ON;
        // The compensation runs from -100 to 100 and is shifted to 0 to 200 before scaling: with a
        // range of 0 to 10, a level of 0 becomes 5. It is sent for both modes, off included.
        pstBlc->Level = stChg.Float(stR.stBlcLevel.fMin + float(stAdv.s32ExpCompLevel + 100) *
                                                              (stR.stBlcLevel.fMax - stR.stBlcLevel.fMin) / 200.0f);
        return 0;
    }
    case OAG_IMAGE_MODIFY_WDR_MODE:
    case OAG_IMAGE_MODIFY_WDR_LEVEL: {
        if (stAdv.u32WdrMode != 1 && stAdv.u32WdrMode != 2) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set imaging, WideDynamic mode:%u is error, ImagingURL:%s.",
                    stAdv.u32WdrMode, stChg.pszUrl);
            return BP_E_PARAM;
        }
        auto *pstWdr = stChg.New<struct tt__WideDynamicRange20>();
        if (!pstWdr)
            return 0;
        stChg.stOnvif.WideDynamicRange = pstWdr;
        // The level, sent only for its own type, counts from 1 to 9 in eighths of the range: 1
        // gives the minimum, 5 the middle and 9 the maximum.
        pstWdr->Mode = stAdv.u32WdrMode == 1 ? tt__WideDynamicMode__OFF : tt__WideDynamicMode__ON;
        /* Level 0 sits one step below the range (the formula's own reading). */
        if (stParam.u32ModifyType == OAG_IMAGE_MODIFY_WDR_LEVEL)
            pstWdr->Level = stChg.Float(stR.stWdrLevel.fMin + (float(stAdv.u32WdrLevel) - 1.0f) *
                                                                  (stR.stWdrLevel.fMax - stR.stWdrLevel.fMin) * 0.125f);
        return 0;
    }
    case OAG_IMAGE_MODIFY_DAYNIGHT_MODE:
    case OAG_IMAGE_MODIFY_DAYNIGHT_SENSE:
        return SetDayNight(stChg, stParam);
    case OAG_IMAGE_MODIFY_WB_MODE:
    case OAG_IMAGE_MODIFY_WB_GAIN:
        return SetWhiteBalance(stChg, stParam);
    case OAG_IMAGE_MODIFY_DEFOG_MODE:
    case OAG_IMAGE_MODIFY_DEFOG_LEVEL:
        return SetDefog(stChg, stParam);
    default:
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set imaging, modify type:%u is error, ImagingURL:%s.",
                stParam.u32ModifyType, stChg.pszUrl);
        return BP_E_PARAM;
    }
}

} // namespace

// Checks the arguments, builds the change in memory and only then picks the address by bPlus. The
// plus address and the configuration token are not checked at the start, because an ONVIF change
// works without them.
uint32_t OAG_Onvif_Imaging_SetSettings(const char *pszImagingUrl, const char *pszPlusUrl,
                                       const char *pszVideoSourceToken, const char *pszVideoSourceConfigToken,
                                       const char *pszUser, const char *pszPasswd,
                                       const OAG_ONVIF_IMAGING_RANGE_S *pstRange, const OAG_IMAGE_PARAM_S *pstParam)
{
    if (!OAG_Img_Text(pszImagingUrl) || !OAG_Img_Text(pszVideoSourceToken) || !pszUser || !pszPasswd || !pstRange ||
        !pstParam) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(__OAG_Onvif_Imaging_SoapInit, __OAG_Onvif_Imaging_SoapDeinit);
    if (stCtx.InitResult() != 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Init image soap failed.");
        return stCtx.InitResult();
    }
    OAG_LOG(BP_LOG_NOTICE, BP_E_GENERAL, "Modify Type:%u", pstParam->u32ModifyType);
    // Filled by position, so the order has to follow the fields of ImgChange. The empty braces
    // zero both records, which the builders depend on for absent elements.
    ImgChange stChg = {stCtx.Get(), pszImagingUrl, pstRange, {}, {}, false, false};
    uint32_t u32Ret = BuildChange(stChg, *pstParam);
    // A refusal by the builder is returned ahead of any memory failure noted in bNoMem.
    if (u32Ret != 0)
        return u32Ret;
    // Has to come before either send: an element whose allocation failed is merely null, and the
    // camera would get a request lacking the very value being changed.
    if (stChg.bNoMem) {
        OAG_LOG(BP_LOG_ERROR, BP_E_NOMEM, "Failed to malloc memory.");
        return BP_E_NOMEM;
    }
    OAG_SOAP_CTX_S *pstSoap = stChg.pstSoap;
    if (!stChg.bPlus) {
        __OAG_Onvif_Imaging_SoapAuth(pstSoap, pszUser, pszPasswd);
        enum xsd__boolean ePersist = true_;
        struct _timg__SetImagingSettings stReq = {soap_strdup(pstSoap, pszVideoSourceToken), &stChg.stOnvif, &ePersist};
        struct _timg__SetImagingSettingsResponse stRsp = {};
        int s32Err = OAG_Onvif_Call(
            pstSoap, [&] { return soap_call___timg__SetImagingSettings(pstSoap, pszImagingUrl, nullptr, &stReq, &stRsp); });
        if (s32Err) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "err:%ld, Failed to set imaging settings, ImagingURL:%s.", long(s32Err),
                    pszImagingUrl);
            return BP_E_GENERAL;
        }
        return 0;
    }
    /* A private change goes nowhere without both: refused, nothing sent. */
    if (!OAG_Img_Text(pszPlusUrl) || !OAG_Img_Text(pszVideoSourceConfigToken)) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL,
                "Failed to set imaging settings, OnvifPlusURL or VideoSourceConfigToken is empty.");
        return BP_E_NOTSUPP;
    }
    // Two tokens travel with a private change: the configuration token inside the settings and the
    // video source token on the request around them.
    stChg.stPlus.VideoSourceConfigurationToken = soap_strdup(pstSoap, pszVideoSourceConfigToken);
    __OAG_Onvif_Imaging_SoapAuth(pstSoap, pszUser, pszPasswd);
    struct _tpl__SetImagingSettings stReq = {soap_strdup(pstSoap, pszVideoSourceToken), &stChg.stPlus};
    struct _tpl__SetImagingSettingsResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(
        pstSoap, [&] { return soap_call___tpl__SetImagingSettings(pstSoap, pszPlusUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "err:%ld, Failed to set imaging settings, OnvifPlusURL:%s.", long(s32Err),
                pszPlusUrl);
        return BP_E_GENERAL;
    }
    return 0;
}
