/*
 * Imaging client (timg, and the private extension's imaging at the plus
 * address): defaults, the conversion tables, the camera's options and its
 * current settings.
 */
#include <cmath>
#include <cstring>

#include "src/oag/onvif/oag_onvif_imaging_internal.h"

namespace {

/* Shutter codes 1-21: exposure time 1/D s. */
constexpr uint32_t kShutterDiv[21] = {6, 8, 10, 12, 15, 20, 25, 30, 50, 60, 100,
                                      120, 150, 180, 200, 250, 500, 1000, 2000, 4000, 8000};
// Has to match the number of entries in kShutterDiv, since the searches below run up to it.
constexpr uint32_t kShutterCodes = 21;

// Exposure time in microseconds, the unit of the ONVIF exposure fields: code 1 gives 166666.67 and
// code 21 gives 125. The code must be 1 to 21, as it is used as an index without a check.
double ShutterMicros(uint32_t u32Code) { return 1000000.0 / kShutterDiv[u32Code - 1]; }

/* Private exposure mode value 0-7 -> exposure mode value (0: none). */
constexpr uint32_t kPlusExpMode[8] = {OAG_IMAGE_EXP_AUTO,  OAG_IMAGE_EXP_PLUS1, OAG_IMAGE_EXP_MANUAL,
                                      OAG_IMAGE_EXP_PLUS3, OAG_IMAGE_EXP_PLUS4, OAG_IMAGE_EXP_PLUS5,
                                      OAG_IMAGE_EXP_PLUS6, OAG_IMAGE_EXP_PLUS7};

/* White-balance mode texts of the private extension, bit i = 1 << i. */
constexpr const char *kWbTexts[8] = {"Auto", "Finetune", "Indoor", "Outdoor",
                                     "AutoMercury", "FinetuneNight", "AutoSodium", "Locked"};

// The comparison is exact, including case. "Indoor" is entry 2 and gives 1 << 2 = 4. Null or
// unknown text gives 0, which callers treat as undefined.
uint32_t WbTextToMode(const char *pszText)
{
    for (uint32_t i = 0; i < 8; i++)
        if (pszText && !strcmp(pszText, kWbTexts[i]))
            return 1u << i;
    return 0;
}

// The results are single bits, so they serve both as a mode value and as part of a mode mask. 0
// means null or unknown text.
uint32_t DefogTextToMode(const char *pszText)
{
    if (!pszText)
        return 0;
    if (!strcmp(pszText, "OFF"))
        return 1;
    if (!strcmp(pszText, "ON"))
        return 2;
    if (!strcmp(pszText, "AUTO"))
        return 4;
    return 0;
}

// A range the camera left out keeps what the caller had in *pstOut.
void TakeRange(const struct tt__FloatRange *pstIn, OAG_F32_RANGE_S *pstOut)
{
    if (pstIn) {
        pstOut->fMin = pstIn->Min;
        pstOut->fMax = pstIn->Max;
    }
}

/* Rows of a time range: the lower code of its maximum, the higher code of
 * its minimum. */
void TimeCodes(const struct tt__FloatRange &stRange, uint32_t *pu32Low, uint32_t *pu32High)
{
    // Codes run against time: a longer exposure has a lower code. A range of 125 to 40000
    // microseconds gives low code 7 (1/25 s) from its maximum and high code 21 (1/8000 s) from its
    // minimum.
    __OAG_Onvif_Imaging_GetExposureTimeLower(stRange.Max, pu32Low);
    __OAG_Onvif_Imaging_GetExposureTimeHigher(stRange.Min, pu32High);
}

/* Exposure options (ONVIF) into the ranges and capability. */
void ReadExposureOptions(const struct tt__ExposureOptions20 &stExp, const char *pszUrl,
                         OAG_ONVIF_IMAGING_RANGE_S *pstRange, OAG_ONVIF_IMAGING_CAP_S *pstCap)
{
    uint32_t u32Mask = 0;
    // Just the low byte of the count is used, so at most 255 entries are read.
    const int s32Num = stExp.__sizeMode & 0xFF;
    for (int i = 0; stExp.Mode && i < s32Num; i++) {
        if (stExp.Mode[i] == tt__ExposureMode__AUTO)
            u32Mask |= OAG_IMAGE_EXP_AUTO;
        else if (stExp.Mode[i] == tt__ExposureMode__MANUAL)
            u32Mask |= OAG_IMAGE_EXP_MANUAL;
        else
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "the Exposure mode:%u is undefined, ImagingURL:%s.",
                    unsigned(stExp.Mode[i]), pszUrl);
    }
    // Without a single known mode the whole exposure section is dropped, ranges included, and the
    // defaults stay in place.
    if (u32Mask == 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The exposure mode in soap response is error, ImagingURL:%s.", pszUrl);
        return;
    }
    pstCap->u32ExposureFlag = 1;
    // Or-ed in and not assigned, because ReadPlusExposureOptions adds its own modes to the same
    // mask.
    pstCap->u32ExpModeMask |= u32Mask;
    // Either of the two time limits is enough to set the limit flag. The one the camera leaves out
    // keeps its default codes.
    if (stExp.MinExposureTime) {
        pstCap->u32ExpTimeLimitFlag = 1;
        pstCap->fMinExpTimeMin = stExp.MinExposureTime->Min;
        pstCap->fMinExpTimeMax = stExp.MinExposureTime->Max;
        TimeCodes(*stExp.MinExposureTime, &pstCap->u32MinExpTimeCodeLow, &pstCap->u32MinExpTimeCodeHigh);
    }
    if (stExp.MaxExposureTime) {
        pstCap->u32ExpTimeLimitFlag = 1;
        pstCap->fMaxExpTimeMin = stExp.MaxExposureTime->Min;
        pstCap->fMaxExpTimeMax = stExp.MaxExposureTime->Max;
        TimeCodes(*stExp.MaxExposureTime, &pstCap->u32MaxExpTimeCodeLow, &pstCap->u32MaxExpTimeCodeHigh);
    }
    // As with the times, one gain limit alone sets the common flag.
    if (stExp.MinGain) {
        pstCap->u32GainLimitFlag = 1;
        pstCap->u32MinGainMin = OAG_Img_TruncU(stExp.MinGain->Min);
        pstCap->u32MinGainMax = OAG_Img_TruncU(stExp.MinGain->Max);
    }
    if (stExp.MaxGain) {
        pstCap->u32GainLimitFlag = 1;
        pstCap->u32MaxGainMin = OAG_Img_TruncU(stExp.MaxGain->Min);
        pstCap->u32MaxGainMax = OAG_Img_TruncU(stExp.MaxGain->Max);
    }
    // The limit is stored twice: in pstRange, where ReadExposure later needs it to convert the
    // current value, and in pstCap.
    if (stExp.MinIris) {
        pstRange->u32MinIrisFlag = 1;
        TakeRange(stExp.MinIris, &pstRange->stMinIris);
        pstCap->u32IrisLimitFlag = 1;
        pstCap->fMinIrisMin = stExp.MinIris->Min;
        pstCap->fMinIrisMax = stExp.MinIris->Max;
        // Places the limit's range inside the full iris range as a percent window. With a full
        // range of 0 to 20 and a limit range of 5 to 15 the window is 25 to 75. Ranges that do not
        // fit together leave the window at its former values.
        __OAG_Onvif_Imaging_GetIrisRange(stExp.MinIris, stExp.Iris, &pstCap->u32MinIrisWinMin,
                                         &pstCap->u32MinIrisWinMax);
        __OAG_Onvif_Imaging_GetIrisRange(stExp.MinIris, stExp.Iris, &pstRange->u32MinIrisWinMin,
                                         &pstRange->u32MinIrisWinMax);
    }
    if (stExp.MaxIris) {
        pstRange->u32MaxIrisFlag = 1;
        TakeRange(stExp.MaxIris, &pstRange->stMaxIris);
        pstCap->u32IrisLimitFlag = 1;
        pstCap->fMaxIrisMin = stExp.MaxIris->Min;
        pstCap->fMaxIrisMax = stExp.MaxIris->Max;
        __OAG_Onvif_Imaging_GetIrisRange(stExp.MaxIris, stExp.Iris, &pstCap->u32MaxIrisWinMin,
                                         &pstCap->u32MaxIrisWinMax);
        __OAG_Onvif_Imaging_GetIrisRange(stExp.MaxIris, stExp.Iris, &pstRange->u32MaxIrisWinMin,
                                         &pstRange->u32MaxIrisWinMax);
    }
    // The range for manual exposure, apart from the two limits that bound automatic exposure.
    if (stExp.ExposureTime) {
        pstCap->u32ExpTimeFlag = 1;
        pstCap->fExpTimeMin = stExp.ExposureTime->Min;
        pstCap->fExpTimeMax = stExp.ExposureTime->Max;
        TimeCodes(*stExp.ExposureTime, &pstCap->u32ExpTimeCodeLow, &pstCap->u32ExpTimeCodeHigh);
    }
    if (stExp.Gain) {
        pstCap->u32GainFlag = 1;
        pstCap->u32GainMin = OAG_Img_TruncU(stExp.Gain->Min);
        pstCap->u32GainMax = OAG_Img_TruncU(stExp.Gain->Max);
    }
    // The full range is the scale for the other iris values, so its own window is 0 to 100. A
    // range with a single value leaves nothing to adjust and gets 0 to 0.
    if (stExp.Iris) {
        pstRange->u32IrisFlag = 1;
        TakeRange(stExp.Iris, &pstRange->stIris);
        pstCap->u32IrisFlag = 1;
        pstCap->fIrisMin = stExp.Iris->Min;
        pstCap->fIrisMax = stExp.Iris->Max;
        pstCap->u32IrisWinMin = 0;
        pstCap->u32IrisWinMax = stExp.Iris->Min == stExp.Iris->Max ? 0 : 100;
    }
}

// Adds the private extension's exposure options to those of ReadExposureOptions. It runs second
// and or-s its modes in, so it adds to the standard modes without removing them.
void ReadPlusExposureOptions(const struct tplt__ImagingExposureOptions &stExp, const char *pszPlusUrl,
                             OAG_ONVIF_IMAGING_CAP_S *pstCap)
{
    if (stExp.SlowShutter && stExp.SlowShutter->ExposureTimeRange) {
        const struct tt__FloatRange &stTime = *stExp.SlowShutter->ExposureTimeRange;
        pstCap->u32SlowShutterFlag = 1;
        pstCap->fSlowShutterMin = stTime.Min;
        pstCap->fSlowShutterMax = stTime.Max;
        // A range with a single value offers no choice of slow shutter; both codes become 0, which
        // lies outside the valid codes 1 to 21.
        if (stTime.Min == stTime.Max) {
            pstCap->u32SlowShutterCodeLow = 0;
            pstCap->u32SlowShutterCodeHigh = 0;
        } else {
            TimeCodes(stTime, &pstCap->u32SlowShutterCodeLow, &pstCap->u32SlowShutterCodeHigh);
        }
    }
    uint32_t u32Mask = 0;
    const int s32Num = stExp.__sizeMode & 0xFF;
    for (int i = 0; stExp.Mode && i < s32Num; i++) {
        const int s32Mode = stExp.Mode[i];
        // Mode 0 adds no bit to the mask here. Values 1 to 7 are looked up in kPlusExpMode, and
        // the bounds test protects that index.
        if (s32Mode == 0)
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "the Exposure mode:%u is not support, OnvifPlusURL:%s.",
                    unsigned(s32Mode), pszPlusUrl);
        else if (s32Mode > 0 && s32Mode < 8)
            u32Mask |= kPlusExpMode[s32Mode];
        else
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "the Exposure mode:%u is undefined, OnvifPlusURL:%s.",
                    unsigned(s32Mode), pszPlusUrl);
    }
    // Unlike the standard section, an extension without a usable mode is passed over quietly, and
    // the slow-shutter data read above is kept.
    if (u32Mask != 0) {
        pstCap->u32ExpModeMask |= u32Mask;
        pstCap->u32ExposureFlag = 1;
    }
}

// Mask bits are 1 for off, 2 for on and 4 for auto, the same values ReadIrCut stores as the
// current day/night mode. Without a known mode the function returns before the automatic-switch
// options are read.
void ReadIrCutOptions(const struct tt__ImagingOptions20 &stOpt, const char *pszUrl, OAG_ONVIF_IMAGING_CAP_S *pstCap)
{
    if (!stOpt.IrCutFilterModes || stOpt.__sizeIrCutFilterModes <= 0)
        return;
    uint32_t u32Mask = 0;
    const int s32Num = stOpt.__sizeIrCutFilterModes & 0xFF;
    for (int i = 0; i < s32Num; i++) {
        switch (stOpt.IrCutFilterModes[i]) {
        case tt__IrCutFilterMode__ON: u32Mask |= 2; break;
        case tt__IrCutFilterMode__OFF: u32Mask |= 1; break;
        case tt__IrCutFilterMode__AUTO: u32Mask |= 4; break;
        default:
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "the IrCutFilter mode:%u is undefined, ImagingURL:%s.",
                    unsigned(stOpt.IrCutFilterModes[i]), pszUrl);
        }
    }
    if (u32Mask == 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The IrCutFilter mode in soap response is error, ImagingURL:%s.", pszUrl);
        return;
    }
    pstCap->u32IrCutFlag = 1;
    pstCap->u32IrCutModeMask |= u32Mask;
    // Extensions nest one inside the other and each level is optional, so both are tested before
    // the inner pointer is taken.
    const struct tt__IrCutFilterAutoAdjustmentOptions *pstAuto =
        stOpt.Extension && stOpt.Extension->Extension ? stOpt.Extension->Extension->IrCutFilterAutoAdjustment
                                                      : nullptr;
    if (!pstAuto)
        return;
    // Written as 0 or 1 once the automatic options exist, so a value from an earlier camera does
    // not survive.
    pstCap->u32BoundaryOffsetFlag = pstAuto->BoundaryOffset && *pstAuto->BoundaryOffset == true_ ? 1 : 0;
    if (!pstAuto->ResponseTimeRange) {
        pstCap->u32ResponseTimeFlag = 0;
        return;
    }
    pstCap->u32ResponseTimeFlag = 1;
    const struct tt__DurationRange &stTimes = *pstAuto->ResponseTimeRange;
    // A minimum that cannot be parsed is replaced by 3 seconds and the maximum below by 120, so
    // the response time stays usable with its flag set.
    if (OAG_Onvif_PtDurationToSecond(stTimes.Min, &pstCap->u32ResponseTimeMin) != 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The min response time:%s of IrCut is error, ImagingURL:%s.",
                stTimes.Min ? stTimes.Min : "", pszUrl);
        pstCap->u32ResponseTimeMin = 3;
    }
    if (OAG_Onvif_PtDurationToSecond(stTimes.Max, &pstCap->u32ResponseTimeMax) != 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The max response time:%s of IrCut is error, ImagingURL:%s.",
                stTimes.Max ? stTimes.Max : "", pszUrl);
        pstCap->u32ResponseTimeMax = 120;
    }
}

// The private extension takes precedence: if it has a white-balance section, the standard one is
// not looked at, even when the extension's modes turn out unusable. Gain ranges are taken after at
// least one mode was recognised.
void ReadWhiteBalanceOptions(const struct tt__ImagingOptions20 &stOpt, const struct tplt__ImagingOptions *pstPlus,
                             const char *pszUrl, const char *pszPlusUrl, OAG_ONVIF_IMAGING_RANGE_S *pstRange,
                             OAG_ONVIF_IMAGING_CAP_S *pstCap)
{
    uint32_t u32Mask = 0;
    if (pstPlus && pstPlus->WhiteBalance) {
        const struct tplt__ImagingWhiteBalanceOptions &stWb = *pstPlus->WhiteBalance;
        const uint8_t u8Num = static_cast<uint8_t>(stWb.__sizeMode);
        // The signed count is tested beside the 8-bit one, because the cast would turn -1 into
        // 255.
        for (uint8_t i = 0; stWb.__sizeMode > 0 && i < u8Num; i++) {
            const char *pszMode = stWb.Mode ? stWb.Mode[i] : nullptr;
            if (!pszMode) {
                OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "the WhiteBalanceMode[%u] is error, OnvifPlusURL:%s.", unsigned(i),
                        pszPlusUrl);
                // A missing entry ends the list, but the modes found before it still count.
                break;
            }
            uint32_t u32Bit = WbTextToMode(pszMode);
            if (u32Bit == 0)
                OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "the WhiteBalance mode:%s is undefined, OnvifPlusURL:%s.", pszMode,
                        pszPlusUrl);
            u32Mask |= u32Bit;
        }
        if (u32Mask == 0) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "The WhiteBalance mode in soap response is error, OnvifPlusURL:%s.",
                    pszPlusUrl);
            return;
        }
        pstCap->u32WhiteBalanceFlag = 1;
        pstCap->u32WhiteBalanceModeMask |= u32Mask;
        TakeRange(stWb.RedGain, &pstRange->stRedGain);
        TakeRange(stWb.BlueGain, &pstRange->stBlueGain);
        return;
    }
    if (!stOpt.WhiteBalance)
        return;
    const struct tt__WhiteBalanceOptions20 &stWb = *stOpt.WhiteBalance;
    const int s32Num = stWb.__sizeMode & 0xFF;
    for (int i = 0; stWb.Mode && i < s32Num; i++) {
        // Auto and manual share bits 1 and 2 with the extension's "Auto" and "Finetune", so the
        // mask reads alike from either source.
        if (stWb.Mode[i] == tt__WhiteBalanceMode__AUTO)
            u32Mask |= 1;
        else if (stWb.Mode[i] == tt__WhiteBalanceMode__MANUAL)
            u32Mask |= 2;
        else
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "the WhiteBalance mode:%u is undefined, ImagingURL:%s.",
                    unsigned(stWb.Mode[i]), pszUrl);
    }
    if (u32Mask == 0) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The WhiteBalance mode in soap response is error, ImagingURL:%s.", pszUrl);
        return;
    }
    pstCap->u32WhiteBalanceFlag = 1;
    pstCap->u32WhiteBalanceModeMask |= u32Mask;
    // The ONVIF red and blue gains go into the same two ranges the extension fills, so
    // ReadWhiteBalance can convert from either source.
    TakeRange(stWb.YrGain, &pstRange->stRedGain);
    TakeRange(stWb.YbGain, &pstRange->stBlueGain);
}

// Defogging and noise reduction sit three extension levels down. The two are independent: a
// defogging section without a usable mode does not stop the noise-reduction test.
void ReadExtensionOptions(const struct tt__ImagingOptions20 &stOpt, const char *pszUrl, OAG_ONVIF_IMAGING_CAP_S *pstCap)
{
    const struct tt__ImagingOptions20Extension3 *pstExt3 =
        stOpt.Extension && stOpt.Extension->Extension ? stOpt.Extension->Extension->Extension : nullptr;
    if (!pstExt3)
        return;
    if (const struct tt__DefoggingOptions *pstDefog = pstExt3->DefoggingOptions) {
        uint32_t u32Mask = 0;
        const int s32Num = pstDefog->__sizeMode & 0xFF;
        for (int i = 0; i < s32Num; i++) {
            // A missing mode list yields a null text for each entry, which counts as undefined.
            uint32_t u32Bit = DefogTextToMode(pstDefog->Mode ? pstDefog->Mode[i] : nullptr);
            if (u32Bit == 0)
                OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "the Defogging mode:%u is undefined, ImagingURL:%s.", unsigned(i),
                        pszUrl);
            u32Mask |= u32Bit;
        }
        if (u32Mask == 0) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The Defogging mode in soap response is error, ImagingURL:%s.", pszUrl);
        } else {
            pstCap->u32DefogFlag = 1;
            pstCap->u32DefogModeMask |= u32Mask;
            // The level flag is set just when a mode was accepted too.
            if (pstDefog->Level == true_)
                pstCap->u32DefogLevelFlag = 1;
        }
    }
    if (pstExt3->NoiseReductionOptions && pstExt3->NoiseReductionOptions->Level == true_)
        pstCap->u32NoiseReductionFlag = 1;
}

// Turns the camera's answers into two results: pstRange holds the raw ranges that ReadSettings
// later needs as scales, pstCap the flags and masks. Sections missing from the answer leave their
// fields alone, so both should hold defaults beforehand. pstPlus may be null.
void ReadOptions(const struct tt__ImagingOptions20 &stOpt, const struct tplt__ImagingOptions *pstPlus,
                 const char *pszUrl, const char *pszPlusUrl, OAG_ONVIF_IMAGING_RANGE_S *pstRange,
                 OAG_ONVIF_IMAGING_CAP_S *pstCap)
{
    // Bit 1 stands for off and bit 2 for on, the same values ReadSettings stores in
    // u32ExpCompMode.
    if (const struct tt__BacklightCompensationOptions20 *pstBlc = stOpt.BacklightCompensation) {
        uint32_t u32Mask = 0;
        const int s32Num = pstBlc->__sizeMode & 0xFF;
        for (int i = 0; pstBlc->Mode && i < s32Num; i++) {
            if (pstBlc->Mode[i] == tt__BacklightCompensationMode__OFF)
                u32Mask |= 1;
            else if (pstBlc->Mode[i] == tt__BacklightCompensationMode__ON)
                u32Mask |= 2;
            else
                OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL,
                        "the BacklightCompensation mode[%u]:%u is undefined, ImagingURL:%s.", unsigned(i),
                        unsigned(pstBlc->Mode[i]), pszUrl);
        }
        if (u32Mask != 0) {
            pstCap->u32BlcFlag = 1;
            pstCap->u32BlcModeMask |= u32Mask;
            if (pstBlc->Level) {
                pstRange->u32BlcLevelFlag = 1;
                TakeRange(pstBlc->Level, &pstRange->stBlcLevel);
            }
        } else {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL,
                    "The BacklightCompensation mode in soap response is error, ImagingURL:%s.", pszUrl);
        }
    }
    // These three have no capability flag of their own. A range the camera omits keeps the
    // caller's values.
    TakeRange(stOpt.Brightness, &pstRange->stBrightness);
    TakeRange(stOpt.ColorSaturation, &pstRange->stSaturation);
    TakeRange(stOpt.Contrast, &pstRange->stContrast);
    if (pstPlus) {
        // Records that the extension answered at all, apart from what it offers.
        pstCap->u32PlusOptionsFlag = 1;
        if (pstPlus->PlusLevel) {
            pstCap->u32PlusLevelFlag = 1;
            TakeRange(pstPlus->PlusLevel, &pstRange->stPlusLevel);
        }
    }
    // The standard section goes first, as the extension adds to its mask and flag.
    if (stOpt.Exposure)
        ReadExposureOptions(*stOpt.Exposure, pszUrl, pstRange, pstCap);
    if (pstPlus && pstPlus->Exposure)
        ReadPlusExposureOptions(*pstPlus->Exposure, pszPlusUrl, pstCap);
    ReadIrCutOptions(stOpt, pszUrl, pstCap);
    if (stOpt.Sharpness) {
        pstCap->u32SharpnessFlag = 1;
        TakeRange(stOpt.Sharpness, &pstRange->stSharpness);
    }
    // Same pattern as backlight compensation: 1 for off, 2 for on, and the level range is taken
    // just when a mode was recognised.
    if (const struct tt__WideDynamicRangeOptions20 *pstWdr = stOpt.WideDynamicRange) {
        uint32_t u32Mask = 0;
        const int s32Num = pstWdr->__sizeMode & 0xFF;
        for (int i = 0; pstWdr->Mode && i < s32Num; i++) {
            if (pstWdr->Mode[i] == tt__WideDynamicMode__OFF)
                u32Mask |= 1;
            else if (pstWdr->Mode[i] == tt__WideDynamicMode__ON)
                u32Mask |= 2;
            else
                OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "the WideDynamic mode:%u is undefined, ImagingURL:%s.",
                        unsigned(pstWdr->Mode[i]), pszUrl);
        }
        if (u32Mask != 0) {
            pstCap->u32WdrFlag = 1;
            pstCap->u32WdrModeMask |= u32Mask;
            if (pstWdr->Level) {
                pstCap->u32WdrLevelFlag = 1;
                TakeRange(pstWdr->Level, &pstRange->stWdrLevel);
            }
        } else {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The WideDynamic mode in soap response is error, ImagingURL:%s.",
                    pszUrl);
        }
    }
    ReadWhiteBalanceOptions(stOpt, pstPlus, pszUrl, pszPlusUrl, pstRange, pstCap);
    ReadExtensionOptions(stOpt, pszUrl, pstCap);
}

/* ------------------------------------------------------------- settings */

void ReadExposure(const struct tt__Exposure20 &stExp, const OAG_ONVIF_IMAGING_RANGE_S &stRange, const char *pszUrl,
                  OAG_IMAGE_ADVANCED_S *pstAdv)
{
    // An undefined mode is logged and the mode held so far stays.
    if (stExp.Mode == tt__ExposureMode__AUTO)
        pstAdv->u32ExpMode = OAG_IMAGE_EXP_AUTO;
    else if (stExp.Mode == tt__ExposureMode__MANUAL)
        pstAdv->u32ExpMode = OAG_IMAGE_EXP_MANUAL;
    else
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "the Exposure mode:%u is undefined, ImagingURL:%s.", unsigned(stExp.Mode),
                pszUrl);
    // Each time is turned into the nearest code whose shutter is not longer: 9000 microseconds
    // gives code 12 (1/120 s). u32ShutterMin thus holds the shortest time and is usually the
    // higher number of the two.
    if (stExp.MinExposureTime)
        __OAG_Onvif_Imaging_GetExposureTimeLower(*stExp.MinExposureTime, &pstAdv->u32ShutterMin);
    if (stExp.MaxExposureTime)
        __OAG_Onvif_Imaging_GetExposureTimeLower(*stExp.MaxExposureTime, &pstAdv->u32ShutterMax);
    if (stExp.MinGain)
        pstAdv->u32GainMin = OAG_Img_TruncU(*stExp.MinGain);
    if (stExp.MaxGain)
        pstAdv->u32GainMax = OAG_Img_TruncU(*stExp.MaxGain);
    // Maps an iris limit from the camera's scale into its percent window. With range 0 to 5,
    // window 25 to 75 and value 2 the result is 2 * 50 / 5 + 25 = 45. __OAG_Onvif_Imaging_SetIris
    // goes the other way.
    auto fnSubIris = [](float f, uint32_t u32Flag, const OAG_F32_RANGE_S &stR, uint32_t u32WMin, uint32_t u32WMax,
                        uint32_t *pu32) {
        // The formula divides by the width of the range, so an empty range, or one the options did
        // not report, leaves the old value.
        if (u32Flag != 1 || OAG_Img_Empty(stR))
            return;
        *pu32 = OAG_Img_TruncU((f - stR.fMin) * float(int64_t(u32WMax) - int64_t(u32WMin)) / (stR.fMax - stR.fMin)) +
               u32WMin;
    };
    if (stExp.MinIris)
        fnSubIris(*stExp.MinIris, stRange.u32MinIrisFlag, stRange.stMinIris, stRange.u32MinIrisWinMin,
                  stRange.u32MinIrisWinMax, &pstAdv->u32IrisMin);
    if (stExp.MaxIris)
        fnSubIris(*stExp.MaxIris, stRange.u32MaxIrisFlag, stRange.stMaxIris, stRange.u32MaxIrisWinMin,
                  stRange.u32MaxIrisWinMax, &pstAdv->u32IrisMax);
    if (stExp.ExposureTime)
        __OAG_Onvif_Imaging_GetExposureTimeLower(*stExp.ExposureTime, &pstAdv->u32Shutter);
    if (stExp.Gain)
        pstAdv->u32Gain = OAG_Img_TruncU(*stExp.Gain);
    // The manual iris uses the full range as its scale: 5 in a range of 0 to 20 gives 25.
    if (stExp.Iris && stRange.u32IrisFlag == 1 && !OAG_Img_Empty(stRange.stIris))
        pstAdv->u32Iris =
            OAG_Img_TruncU((*stExp.Iris - stRange.stIris.fMin) * 100.0f / (stRange.stIris.fMax - stRange.stIris.fMin));
}

// Runs after ReadExposure and overrides what it stored, since the extension knows modes the
// standard lacks.
void ReadPlusExposure(const struct tplt__ImagingExposure &stExp, const OAG_ONVIF_IMAGING_RANGE_S &stRange,
                      const char *pszPlusUrl, OAG_IMAGE_ADVANCED_S *pstAdv)
{
    if (stExp.Mode) {
        if (*stExp.Mode >= 0 && *stExp.Mode < 8)
            pstAdv->u32ExpMode = kPlusExpMode[*stExp.Mode];
        else
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "the Exposure mode:%u is undefined, OnvifPlusURL:%s.",
                    unsigned(*stExp.Mode), pszPlusUrl);
    }
    // Read back from the result and not from the answer, because the extension may omit its mode
    // and the one set by ReadExposure then decides. The >= test depends on the numeric order of
    // the OAG_IMAGE_EXP constants, so a new constant must respect it. For the remaining modes the
    // values of ReadExposure stand.
    const uint32_t u32Mode = pstAdv->u32ExpMode;
    if (u32Mode == OAG_IMAGE_EXP_PLUS1 || u32Mode >= OAG_IMAGE_EXP_PLUS3) {
        if (stExp.ExposureTime)
            __OAG_Onvif_Imaging_GetExposureTimeLower(*stExp.ExposureTime, &pstAdv->u32Shutter);
        if (stExp.Gain)
            pstAdv->u32Gain = OAG_Img_TruncU(*stExp.Gain);
        if (stExp.Iris && stRange.u32IrisFlag == 1 && !OAG_Img_Empty(stRange.stIris))
            pstAdv->u32Iris = OAG_Img_TruncU((*stExp.Iris - stRange.stIris.fMin) * 100.0f /
                                             (stRange.stIris.fMax - stRange.stIris.fMin));
    }
    if (stExp.SlowShutter) {
        // Values other than 0 and 1 are logged and the previous setting is kept.
        if (stExp.SlowShutter->Enable == 0 || stExp.SlowShutter->Enable == 1)
            pstAdv->bEnableSlowShutter = uint32_t(stExp.SlowShutter->Enable);
        else
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "the Slowshutter enable flag:%u is undefined, OnvifPlusURL:%s.",
                    unsigned(stExp.SlowShutter->Enable), pszPlusUrl);
        // Read whatever the enable flag says, so a disabled slow shutter still shows its limit.
        if (stExp.SlowShutter->MaxExposureTime)
            __OAG_Onvif_Imaging_GetExposureTimeLower(*stExp.SlowShutter->MaxExposureTime, &pstAdv->u32MaxSlowShutter);
    }
}

// Reads the current filter mode and then the automatic switch settings. A value that is missing or
// undefined leaves the matching field as it was.
void ReadIrCut(const struct tt__ImagingSettings20 &stSet, const char *pszUrl, OAG_IMAGE_ADVANCED_S *pstAdv)
{
    if (stSet.IrCutFilter) {
        switch (*stSet.IrCutFilter) {
        case tt__IrCutFilterMode__ON: pstAdv->u32DayNightMode = 2; break;
        case tt__IrCutFilterMode__OFF: pstAdv->u32DayNightMode = 1; break;
        case tt__IrCutFilterMode__AUTO: pstAdv->u32DayNightMode = 4; break;
        default:
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "the DayNight mode:%u is undefined, ImagingURL:%s.",
                    unsigned(*stSet.IrCutFilter), pszUrl);
        }
    }
    const struct tt__ImagingSettingsExtension202 *pstExt2 = stSet.Extension ? stSet.Extension->Extension : nullptr;
    if (!pstExt2 || pstExt2->__sizeIrCutFilterAutoAdjustment <= 0 || !pstExt2->IrCutFilterAutoAdjustment)
        return;
    // The list may have several entries; the first one is used.
    const struct tt__IrCutFilterAutoAdjustment &stAuto = pstExt2->IrCutFilterAutoAdjustment[0];
    // Another boundary type is just worth a warning: the offset and the time below are still
    // taken.
    if (!stAuto.BoundaryType || strcmp(stAuto.BoundaryType, "Common") != 0)
        OAG_LOG(BP_LOG_WARN, BP_E_GENERAL, "the DayNight BoundaryType:%s is not support, ImagingURL:%s.",
                stAuto.BoundaryType ? stAuto.BoundaryType : "", pszUrl);
    if (stAuto.BoundaryOffset) {
        const double d = *stAuto.BoundaryOffset;
        // Four bands map the offset to a sensitivity: -1.0 up to but not including -0.5 gives 1,
        // up to 0.0 gives 2, up to 0.5 gives 4, and 0.5 to 1.0 inclusive gives 8. The offsets
        // OAG_Img_SenseToOffset produces fall into their own bands, so a value written and read
        // back is unchanged.
        if (d < -1.0)
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "the DayNight BoundaryOffset:%f is less than -1.0, ImagingURL:%s.", d,
                    pszUrl);
        else if (d < -0.5)
            pstAdv->u32DayNightSense = 1;
        else if (d < 0.0)
            pstAdv->u32DayNightSense = 2;
        else if (d < 0.5)
            pstAdv->u32DayNightSense = 4;
        else if (d <= 1.0)
            pstAdv->u32DayNightSense = 8;
        else
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "the DayNight BoundaryOffset:%f is more than 1.0, ImagingURL:%s.", d,
                    pszUrl);
    }
    if (stAuto.ResponseTime) {
        uint32_t u32Sec = 0;
        // Parsed into a local first, so a bad duration cannot disturb the stored time.
        if (OAG_Onvif_PtDurationToSecond(stAuto.ResponseTime, &u32Sec) == 0)
            pstAdv->u32DayNightTime = u32Sec;
        else
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The response time:%s of IrCut is error, ImagingURL:%s.",
                    stAuto.ResponseTime, pszUrl);
    }
}

// Chooses the source as ReadWhiteBalanceOptions does, extension before standard. Both must agree,
// because the gain ranges in stRange come from the source chosen there.
void ReadWhiteBalance(const struct tt__ImagingSettings20 &stSet, const struct tplt__ImagingSettings *pstPlus,
                      const OAG_ONVIF_IMAGING_RANGE_S &stRange, const char *pszUrl, const char *pszPlusUrl,
                      OAG_IMAGE_ADVANCED_S *pstAdv)
{
    // Maps a gain onto -127 to 127 with the middle of the range at 0. In a range of 0 to 100, the
    // gains 0, 50 and 100 give -127, 0 and 127. An empty range is skipped, as its width is the
    // divisor.
    auto fnGain = [](float f, const OAG_F32_RANGE_S &stR, int16_t *ps16) {
        if (!OAG_Img_Empty(stR))
            *ps16 = static_cast<int16_t>(OAG_Img_TruncS((f - stR.fMin) * 254.0f / (stR.fMax - stR.fMin) - 127.0f));
    };
    if (pstPlus && pstPlus->WhiteBalance) {
        const struct tplt__ImagingWhiteBalance &stWb = *pstPlus->WhiteBalance;
        if (stWb.Mode) {
            uint32_t u32Mode = WbTextToMode(stWb.Mode);
            if (u32Mode)
                pstAdv->u32WhiteBalanceMode = u32Mode;
            else
                OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "the WhiteBalance mode:%s is undefined, OnvifPlusURL:%s.", stWb.Mode,
                        pszPlusUrl);
        }
        if (stWb.RedGain)
            fnGain(*stWb.RedGain, stRange.stRedGain, &pstAdv->sRed);
        if (stWb.BlueGain)
            fnGain(*stWb.BlueGain, stRange.stBlueGain, &pstAdv->sBlue);
        // The standard section is not consulted once the extension has one, even if its mode was
        // undefined.
        return;
    }
    if (!stSet.WhiteBalance)
        return;
    const struct tt__WhiteBalance20 &stWb = *stSet.WhiteBalance;
    // 1 and 2 equal the mode bits of "Auto" and "Finetune" in kWbTexts.
    if (stWb.Mode == tt__WhiteBalanceMode__AUTO)
        pstAdv->u32WhiteBalanceMode = 1;
    else if (stWb.Mode == tt__WhiteBalanceMode__MANUAL)
        pstAdv->u32WhiteBalanceMode = 2;
    else
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "the WhiteBalance mode:%u is undefined, ImagingURL:%s.",
                unsigned(stWb.Mode), pszUrl);
    if (stWb.CrGain)
        fnGain(*stWb.CrGain, stRange.stRedGain, &pstAdv->sRed);
    if (stWb.CbGain)
        fnGain(*stWb.CbGain, stRange.stBlueGain, &pstAdv->sBlue);
}

// Converts the camera's values into the recorder's scales, using the ranges ReadOptions gathered.
// pstDisp and pstAdv may each be null, and the fields meant for a null one are skipped. Fields the
// camera does not report keep the caller's values.
void ReadSettings(const struct tt__ImagingSettings20 &stSet, const struct tplt__ImagingSettings *pstPlus,
                  const OAG_ONVIF_IMAGING_RANGE_S &stRange, const char *pszUrl, const char *pszPlusUrl,
                  OAG_IMAGE_DISPLAY_S *pstDisp, OAG_IMAGE_ADVANCED_S *pstAdv)
{
    if (stSet.BacklightCompensation && pstAdv) {
        const struct tt__BacklightCompensation20 &stBlc = *stSet.BacklightCompensation;
        if (stBlc.Mode == tt__BacklightCompensationMode__OFF) {
            // Off resets the level to 0, whereas on leaves it until a level is read below.
            pstAdv->u32ExpCompMode = 1;
            pstAdv->s32ExpCompLevel = 0;
        } else if (stBlc.Mode == tt__BacklightCompensationMode__ON) {
            pstAdv->u32ExpCompMode = 2;
        } else {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "the BacklightCompensation mode:%u is undefined, ImagingURL:%s.",
                    unsigned(stBlc.Mode), pszUrl);
        }
        // Maps the level onto -100 to 100: 7.5 in a range of 0 to 10 gives 150 - 100 = 50. This
        // also happens with the mode off, so a reported level replaces the 0 set above.
        if (stBlc.Level && !OAG_Img_Empty(stRange.stBlcLevel))
            pstAdv->s32ExpCompLevel = OAG_Img_TruncS((*stBlc.Level - stRange.stBlcLevel.fMin) * 200.0f /
                                                         (stRange.stBlcLevel.fMax - stRange.stBlcLevel.fMin) -
                                                     100.0f);
    }
    if (pstDisp) {
        // Each value is converted with its own range from the options, so pstRange has to belong
        // to the same camera.
        if (stSet.Brightness)
            OAG_Img_ValueToByte(*stSet.Brightness, stRange.stBrightness, &pstDisp->u8Brightness);
        if (stSet.ColorSaturation)
            OAG_Img_ValueToByte(*stSet.ColorSaturation, stRange.stSaturation, &pstDisp->u8Saturation);
        if (stSet.Contrast)
            OAG_Img_ValueToByte(*stSet.Contrast, stRange.stContrast, &pstDisp->u8Contrast);
        if (pstPlus && pstPlus->PlusLevel)
            OAG_Img_ValueToByte(*pstPlus->PlusLevel, stRange.stPlusLevel, &pstDisp->u8PlusLevel);
    }
    if (pstAdv) {
        // The standard exposure first, then the extension, which overrides it and may rely on the
        // mode just stored.
        if (stSet.Exposure)
            ReadExposure(*stSet.Exposure, stRange, pszUrl, pstAdv);
        if (pstPlus && pstPlus->Exposure)
            ReadPlusExposure(*pstPlus->Exposure, stRange, pszPlusUrl, pstAdv);
        ReadIrCut(stSet, pszUrl, pstAdv);
    }
    if (pstDisp && stSet.Sharpness)
        OAG_Img_ValueToByte(*stSet.Sharpness, stRange.stSharpness, &pstDisp->u8Sharpness);
    if (pstAdv && stSet.WideDynamicRange) {
        const struct tt__WideDynamicRange20 &stWdr = *stSet.WideDynamicRange;
        if (stWdr.Mode == tt__WideDynamicMode__OFF)
            pstAdv->u32WdrMode = 1;
        else if (stWdr.Mode == tt__WideDynamicMode__ON)
            pstAdv->u32WdrMode = 2;
        else
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "the WideDynamic mode:%u is undefined, ImagingURL:%s.",
                    unsigned(stWdr.Mode), pszUrl);
        // Levels run from 1 to 9, hence eight steps plus 1: 50 in a range of 0 to 100 gives 5, the
        // default of OAG_Onvif_Imaging_InitSettings.
        if (stWdr.Level && !OAG_Img_Empty(stRange.stWdrLevel))
            pstAdv->u32WdrLevel = OAG_Img_TruncU((*stWdr.Level - stRange.stWdrLevel.fMin) * 8.0f /
                                                     (stRange.stWdrLevel.fMax - stRange.stWdrLevel.fMin) +
                                                 1.0f);
    }
    if (pstAdv)
        ReadWhiteBalance(stSet, pstPlus, stRange, pszUrl, pszPlusUrl, pstAdv);
    // Null if an extension level is missing. The early return below is harmless to the other
    // settings because defogging and noise reduction are the last ones read.
    const struct tt__ImagingSettingsExtension203 *pstExt3 =
        stSet.Extension && stSet.Extension->Extension ? stSet.Extension->Extension->Extension : nullptr;
    if (!pstExt3)
        return;
    if (pstAdv && pstExt3->Defogging) {
        uint32_t u32Mode = DefogTextToMode(pstExt3->Defogging->Mode);
        if (u32Mode)
            pstAdv->u32DefogMode = u32Mode;
        else
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "the Defogging mode:%s is undefined, ImagingURL:%s.",
                    pstExt3->Defogging->Mode ? pstExt3->Defogging->Mode : "", pszUrl);
        // The level counts from 0.0 to 1.0 in the camera and from 1 to 5 here: 0.5 gives 3. The
        // product is computed in double.
        if (pstExt3->Defogging->Level)
            pstAdv->u32Sence = OAG_Img_TruncU(double(*pstExt3->Defogging->Level) * 4.0 + 1.0);
    }
    // A level of 1.0 becomes 255. The mask keeps the low byte, which is what the field can hold.
    if (pstDisp && pstExt3->NoiseReduction)
        pstDisp->u8NoiseReduction =
            static_cast<uint8_t>(OAG_Img_TruncU(double(pstExt3->NoiseReduction->Level) * 255.0) & 0xFF);
}

} // namespace

/* ------------------------------------------------------------ conversions */

uint32_t __OAG_Onvif_Imaging_SetExposureTime(uint32_t u32Code, float *pfTime)
{
    if (!pfTime) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    // This test protects the table index in ShutterMicros. On a refused code *pfTime is not
    // written; code 15 gives 1000000 / 200 = 5000 microseconds.
    if (u32Code < 1 || u32Code > kShutterCodes) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The Exposure time:%u is undefined.", u32Code);
        return BP_E_PARAM;
    }
    *pfTime = static_cast<float>(ShutterMicros(u32Code));
    return 0;
}

// Finds the longest shutter that does not exceed the given time, by going from code 1, the
// longest, towards the shorter ones. 9000 microseconds gives code 12, because 1/100 s is 10000 and
// 1/120 s is 8333. A time shorter than the whole table gets code 21.
void __OAG_Onvif_Imaging_GetExposureTimeLower(float fTime, uint32_t *pu32Code)
{
    if (!pu32Code) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return;
    }
    for (uint32_t n = 1; n <= kShutterCodes; n++) {
        // The 0.01 allows for rounding in the float: 1/6 s has no exact float value, and without
        // the allowance a time could slip to the neighbouring code.
        if (ShutterMicros(n) - double(fTime) <= 0.01) {
            *pu32Code = n;
            return;
        }
    }
    OAG_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "The exposure time[%f] is less than 1/8000 S.", double(fTime));
    *pu32Code = kShutterCodes;
}

// The counterpart of the search above: it goes from code 21 upwards in time and stops at the
// shortest shutter not below the given time. 9000 microseconds gives code 11 (1/100 s) here and 12
// there; a time that is in the table gives the same code in both.
void __OAG_Onvif_Imaging_GetExposureTimeHigher(float fTime, uint32_t *pu32Code)
{
    if (!pu32Code) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return;
    }
    // n is unsigned, and the loop ends properly because n reaches 0 and fails the test before it
    // could wrap.
    for (uint32_t n = kShutterCodes; n >= 1; n--) {
        if (double(fTime) - ShutterMicros(n) <= 0.01) {
            *pu32Code = n;
            return;
        }
    }
    OAG_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "The exposure time[%f] is longer than 1/6 S.", double(fTime));
    *pu32Code = 1;
}

// Converts a percent value within its window to the camera's iris scale. With window 25 to 75,
// range 0 to 5 and value 45 the result is 20 * 5 / 50 = 2.0. On bad input *pfIris is not written.
uint32_t __OAG_Onvif_Imaging_SetIris(uint32_t u32Iris, uint32_t u32IrisUIMin, uint32_t u32IrisUIMax, float fIrisMin,
                                     float fIrisMax, float *pfIris)
{
    if (!pfIris) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param, pfIris is NULL.");
        return BP_E_PARAM;
    }
    // The order of window and range is checked first, because the unsigned subtraction below would
    // wrap with a reversed window.
    if (u32IrisUIMin > 100 || u32Iris > 100 || u32IrisUIMin > u32IrisUIMax || u32IrisUIMax > 100 ||
        fIrisMin > fIrisMax) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL,
                "Invalid input Param. u32Iris:%u, u32IrisUIMin:%u, u32IrisUIMax:%u, fIrisMin:%f, fIrisMax:%f.", u32Iris,
                u32IrisUIMin, u32IrisUIMax, double(fIrisMin), double(fIrisMax));
        return BP_E_PARAM;
    }
    // A window without width would be a division by zero, so the lower end of the range is
    // returned.
    if (u32IrisUIMax == u32IrisUIMin) {
        *pfIris = fIrisMin;
        return 0;
    }
    /* A value below the window sits at its lower end. */
    const uint32_t u32Pos = u32Iris < u32IrisUIMin ? u32IrisUIMin : u32Iris;
    *pfIris = fIrisMin + float(u32Pos - u32IrisUIMin) * (fIrisMax - fIrisMin) / float(u32IrisUIMax - u32IrisUIMin);
    return 0;
}

// Expresses a limit's range as percent of the full iris range: 5 to 15 within 0 to 20 gives 25 to
// 75. If the ranges are reversed or do not fit together, both outputs keep their former values.
void __OAG_Onvif_Imaging_GetIrisRange(const struct tt__FloatRange *pstSub, const struct tt__FloatRange *pstFull,
                                      uint32_t *pu32WinMin, uint32_t *pu32WinMax)
{
    if (!pstSub || !pu32WinMin || !pu32WinMax) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return;
    }
    // With no full range there is nothing to measure against, so the limit gets the whole window.
    if (!pstFull) {
        *pu32WinMin = 0;
        *pu32WinMax = 100;
        return;
    }
    if (pstSub->Min > pstSub->Max) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The minimum Iris[%f db] is bigger than maximum Iris[%f db].",
                double(pstSub->Min), double(pstSub->Max));
        return;
    }
    if (pstFull->Min > pstFull->Max) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The minimum manual Iris[%f db] is bigger than maximum manual Iris[%f db].",
                double(pstFull->Min), double(pstFull->Max));
        return;
    }
    // This test and the next make sure the limit lies inside the full range, which keeps both
    // percentages between 0 and 100.
    if (pstSub->Min < pstFull->Min) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The minimum Iris[%f db] is less than minimum manual Iris[%f db].",
                double(pstSub->Min), double(pstFull->Min));
        return;
    }
    if (pstSub->Max > pstFull->Max) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "The maximum Iris[%f db] is bigger than maximum manual Iris[%f db].",
                double(pstSub->Max), double(pstFull->Max));
        return;
    }
    // A full range with a single value has no width, so the division below is avoided.
    if (pstFull->Min == pstFull->Max) {
        *pu32WinMin = OAG_Img_TruncU(pstFull->Min);
        *pu32WinMax = OAG_Img_TruncU(pstFull->Max);
        return;
    }
    const float fSpan = pstFull->Max - pstFull->Min;
    *pu32WinMin = OAG_Img_TruncU((pstSub->Min - pstFull->Min) * 100.0f / fSpan);
    *pu32WinMax = OAG_Img_TruncU((pstSub->Max - pstFull->Min) * 100.0f / fSpan);
}

// Gives the offset to send for a sensitivity, the reverse of the bands in ReadIrCut. For a value
// other than 1, 2, 4 or 8 it returns false and *pfOffset is not written.
bool OAG_Img_SenseToOffset(uint32_t u32Sense, float *pfOffset)
{
    switch (u32Sense) {
    case 1: *pfOffset = -1.0f; return true;
    case 2: *pfOffset = -0.5f; return true;
    case 4: *pfOffset = 0.0f; return true;
    case 8: *pfOffset = 1.0f; return true;
    default: return false;
    }
}

// Used by the request functions below to add credentials before the second request on the same
// context. The outcome is not reported; a refusal shows up when that request fails.
void __OAG_Onvif_Imaging_SoapAuth(OAG_SOAP_CTX_S *pstCtx, const char *pszUser, const char *pszPasswd)
{
    if (!pstCtx || !pszUser || !pszPasswd) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return;
    }
    (void)OAG_Onvif_AddAuth(pstCtx, pszUser, pszPasswd);
}

/* ------------------------------------------------------------- defaults */

void OAG_Onvif_Imaging_InitSettings(OAG_IMAGE_DISPLAY_S *pstDisplay, OAG_IMAGE_ADVANCED_S *pstAdvanced)
{
    // Both structures are required; with one of them null neither is touched.
    if (!pstDisplay || !pstAdvanced)
        return;
    // Carried over the reset, so this byte stays as the caller had it.
    const uint8_t u8Keep = pstDisplay->u8Reserved;
    *pstDisplay = {};
    pstDisplay->u8MirrorMode = 1;
    pstDisplay->u8Reserved = u8Keep;
    *pstAdvanced = {};
    pstAdvanced->u32Iris = 100;
    pstAdvanced->u32IrisMax = 100;
    // Shutter codes: 9 is 1/50 s, 21 is 1/8000 s as the shortest limit, 1 is 1/6 s as the longest,
    // and 7 is 1/25 s for the slow shutter.
    pstAdvanced->u32Shutter = 9;
    pstAdvanced->u32ShutterMin = 21;
    pstAdvanced->u32ShutterMax = 1;
    pstAdvanced->u32MaxSlowShutter = 7;
    pstAdvanced->u32WdrLevel = 5;
    // 4 corresponds to a boundary offset of 0.0, the middle of the scale, and 3 below is the
    // response time in seconds.
    pstAdvanced->u32DayNightSense = 4;
    pstAdvanced->u32DayNightTime = 3;
    // The lowest defogging level, the one ReadSettings computes from a level of 0.0.
    pstAdvanced->u32Sence = 1;
}

OAG_ONVIF_IMAGING_CAP_S *OAG_Onvif_Imaging_InitOptions(OAG_ONVIF_IMAGING_CAP_S *pstCap)
{
    if (!pstCap)
        return nullptr;
    /* Words the defaults leave as the caller had them. */
    const OAG_ONVIF_IMAGING_CAP_S stKeep = *pstCap;
    *pstCap = {};
    // Bit 0 is set and the caller's other bits are kept.
    pstCap->u32Flags = stKeep.u32Flags | 1u;
    // The kept flags are set but not cleared by ReadExposureOptions, so a 1 brought in here
    // remains even if the camera reports no such limit.
    pstCap->u32GainLimitFlag = stKeep.u32GainLimitFlag;
    pstCap->u32ExpTimeLimitFlag = stKeep.u32ExpTimeLimitFlag;
    pstCap->u32IrisLimitFlag = stKeep.u32IrisLimitFlag;
    pstCap->u32ResponseTimeFlag = stKeep.u32ResponseTimeFlag;
    pstCap->u32PlusOptionsFlag = stKeep.u32PlusOptionsFlag;
    // The code windows start with both ends on one default shutter: 1/8000 s for the minimum, 1/6
    // s for the maximum, and further down 1/50 s for manual exposure and 1/25 s for the slow
    // shutter. They match the values in OAG_Onvif_Imaging_InitSettings.
    pstCap->u32MinExpTimeCodeLow = pstCap->u32MinExpTimeCodeHigh = 21;
    pstCap->u32MaxExpTimeCodeLow = pstCap->u32MaxExpTimeCodeHigh = 1;
    // The window of the lower iris limit stays at 0 from the reset, while the upper limit starts
    // at 100.
    pstCap->u32MaxIrisWinMin = pstCap->u32MaxIrisWinMax = 100;
    pstCap->u32ExpTimeCodeLow = pstCap->u32ExpTimeCodeHigh = 9;
    pstCap->u32IrisWinMin = pstCap->u32IrisWinMax = 100;
    pstCap->u32SlowShutterCodeLow = pstCap->u32SlowShutterCodeHigh = 7;
    pstCap->u32ResponseTimeMin = pstCap->u32ResponseTimeMax = 3;
    // Returns its argument, so the call can be used inside an expression.
    return pstCap;
}

/* --------------------------------------------------------------- requests */

uint32_t OAG_Onvif_Imaging_GetOptions(const char *pszImagingUrl, const char *pszPlusUrl, const char *pszVideoSourceToken,
                                      const char *pszUser, const char *pszPasswd, OAG_ONVIF_IMAGING_RANGE_S *pstRange,
                                      OAG_ONVIF_IMAGING_CAP_S *pstCap)
{
    // Asks for the ONVIF options and, if there is a plus address, for the private ones, then lets
    // ReadOptions fill both results. The plus address may be null or empty. Neither result is
    // written unless the ONVIF request succeeds.
    if (!OAG_Img_Text(pszImagingUrl) || !OAG_Img_Text(pszVideoSourceToken) || !pszUser || !pszPasswd || !pstRange ||
        !pstCap) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(__OAG_Onvif_Imaging_SoapInit, __OAG_Onvif_Imaging_SoapDeinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Init stDevSoap fail.");
    if (!pstSoap)
        return stCtx.InitResult();
    // The generated request has a non-const text field, so the token is copied into the context's
    // memory, which is released with the context.
    struct _timg__GetOptions stReq = {soap_strdup(pstSoap, pszVideoSourceToken)};
    struct _timg__GetOptionsResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___timg__GetOptions(pstSoap, pszImagingUrl, nullptr, &stReq, &stRsp); })) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get imaging options, ImagingURL:%s.", pszImagingUrl);
        return BP_E_GENERAL;
    }
    // A call can succeed and still bring no options, so the pointer is tested before it is
    // dereferenced below.
    if (!stRsp.ImagingOptions) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "ImagingOptions field is empty, ImagingURL:%s.", pszImagingUrl);
        return BP_E_GENERAL;
    }
    struct tplt__ImagingOptions *pstPlus = nullptr;
    // The private request is optional: if it fails, pstPlus stays null and the standard options
    // are used alone.
    if (OAG_Img_Text(pszPlusUrl)) {
        // The header is prepared again for the second request on this context.
        __OAG_Onvif_Imaging_SoapAuth(pstSoap, pszUser, pszPasswd);
        struct _tpl__GetImagingOptions stPReq = {soap_strdup(pstSoap, pszVideoSourceToken)};
        // stPRsp ends with this block, but the options it points to belong to the context, so
        // pstPlus stays valid until stCtx goes.
        struct _tpl__GetImagingOptionsResponse stPRsp = {};
        if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tpl__GetImagingOptions(pstSoap, pszPlusUrl, nullptr, &stPReq, &stPRsp); }))
            OAG_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "Failed to get plus options, OnvifPlusURL:%s.", pszPlusUrl);
        else
            pstPlus = stPRsp.ImagingOptions;
    }
    // Has to run before stCtx is released, because both answers live in its memory. A null plus
    // address becomes an empty text, as it is printed with %s.
    ReadOptions(*stRsp.ImagingOptions, pstPlus, pszImagingUrl, pszPlusUrl ? pszPlusUrl : "", pstRange, pstCap);
    return 0;
}

// Reads the current settings the way OAG_Onvif_Imaging_GetOptions reads the options, and needs the
// ranges from that call as scales. Settings the camera leaves out are not written, so the caller
// fills in the defaults first.
uint32_t OAG_Onvif_Imaging_GetSettings(const char *pszImagingUrl, const char *pszPlusUrl,
                                       const char *pszVideoSourceToken, const char *pszUser, const char *pszPasswd,
                                       const OAG_ONVIF_IMAGING_RANGE_S *pstRange, OAG_IMAGE_DISPLAY_S *pstDisplay,
                                       OAG_IMAGE_ADVANCED_S *pstAdvanced)
{
    // pstDisplay and pstAdvanced are not tested, since ReadSettings accepts null for either of
    // them.
    if (!OAG_Img_Text(pszImagingUrl) || !OAG_Img_Text(pszVideoSourceToken) || !pszUser || !pszPasswd || !pstRange) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifLocalCtx stCtx(__OAG_Onvif_Imaging_SoapInit, __OAG_Onvif_Imaging_SoapDeinit);
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Init image soap failed.");
    if (!pstSoap)
        return stCtx.InitResult();
    struct _timg__GetImagingSettings stReq = {soap_strdup(pstSoap, pszVideoSourceToken)};
    struct _timg__GetImagingSettingsResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(
        pstSoap, [&] { return soap_call___timg__GetImagingSettings(pstSoap, pszImagingUrl, nullptr, &stReq, &stRsp); });
    // A failure of the standard request ends the function before anything is written to the
    // results.
    if (s32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "err:%ld Failed to get imaging settings, ImagingURL:%s.", long(s32Err),
                pszImagingUrl);
        return BP_E_GENERAL;
    }
    if (!stRsp.ImagingSettings) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "ImagingSettings field is empty, ImagingURL:%s.", pszImagingUrl);
        return BP_E_GENERAL;
    }
    struct tplt__ImagingSettings *pstPlus = nullptr;
    // As with the options, a failed private request costs just the extension's values and the
    // function still returns 0.
    if (OAG_Img_Text(pszPlusUrl)) {
        __OAG_Onvif_Imaging_SoapAuth(pstSoap, pszUser, pszPasswd);
        struct _tpl__GetImagingSettings stPReq = {soap_strdup(pstSoap, pszVideoSourceToken)};
        struct _tpl__GetImagingSettingsResponse stPRsp = {};
        s32Err = OAG_Onvif_Call(
            pstSoap, [&] { return soap_call___tpl__GetImagingSettings(pstSoap, pszPlusUrl, nullptr, &stPReq, &stPRsp); });
        if (s32Err)
            OAG_LOG(BP_LOG_DETAIL, BP_E_GENERAL, "err:%d Failed to get plus image seting, ImagingURL:%s.", s32Err,
                    pszPlusUrl);
        else
            pstPlus = stPRsp.ImagingSettings;
    }
    // Copies everything needed out of the context's memory before it is released on return.
    ReadSettings(*stRsp.ImagingSettings, pstPlus, *pstRange, pszImagingUrl, pszPlusUrl ? pszPlusUrl : "", pstDisplay,
                 pstAdvanced);
    return 0;
}
