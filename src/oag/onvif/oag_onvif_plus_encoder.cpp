/*
 * Private-extension client, stream mode and extended video encoder (tpl):
 * the private encoder options and settings of the stream slots, the event
 * stream's encoder, the stream mode of a profile, and the fitting of the
 * camera's extended encode mode to what this recorder can decode.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/drv/drv.h"
#include "src/oag/onvif/oag_onvif_internal.h"

namespace {

// The position is the mode number used throughout: 0, 1 or 2 in u8CurExtMode and u8ExtMode, and
// the bit number in the offered-mode bytes. Reordering the names would change all of these.
const char *const kExtModes[] = {"NORMAL", "BASIC_TOLVA", "ADVANCED_TOLVA"};
constexpr uint32_t kExtModeNum = 3;
// Lies outside the table, so it cannot be mistaken for a real mode, and
// OAG_Onvif_Plus_SetVideoEncoder will not send it.
constexpr uint32_t kExtModeUnknown = 4;
// Bit n stands for mode n of kExtModes, so this is 2 for mode 1 and the next one is 4 for mode 2.
constexpr uint8_t kBitBasic = 1u << 1;
constexpr uint8_t kBitAdvanced = 1u << 2;

// Folds the camera's list of mode names into one byte, one bit per mode: "NORMAL" and
// "ADVANCED_TOLVA" give 1 | 4 = 5. Repeated names do no harm, since the bits are joined with OR.
uint8_t ExtModeByte(int s32Num, char *const *ppszModes)
{
    uint8_t u8Byte = 0;
    for (int i = 0; i < s32Num; i++) {
        // A null entry is logged and skipped, so the remaining names still count.
        if (!ppszModes[i]) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid param, Current Index[%u] ExtendEncodeModeType is Null.",
                    unsigned(i));
            continue;
        }
        u8Byte |= uint8_t(1u << OAG_Pub_GetEnumByString(kExtModes, kExtModeNum, ppszModes[i], kExtModeUnknown));
    }
    return u8Byte;
}

/* Level 1-9 whose value the camera's quality equals, else 5. */
uint8_t QualityLevel(float fQuality)
{
    // Compares with a small tolerance because the camera sends a float. 7.0 gives 7, while 7.5, 0
    // and 10 match no level and give the middle level 5.
    for (uint8_t u8Level = 1; u8Level <= 9; u8Level++)
        if (std::fabs(fQuality - float(u8Level)) < 0.000001f)
            return u8Level;
    return 5;
}

} // namespace

// Sends just the settings picked by u32Mask: 0x02 quality, 0x04 encoding, 0x08 rate control, 0x10
// extended mode. Members not picked stay null, and gSOAP leaves null optional members out of the
// message.
uint32_t OAG_Onvif_Plus_SetVideoEncoder(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                        const char *pszToken, const OAG_PLUS_VENC_CHANGE_S *pstChange)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszToken || !pstChange) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap object", 104);
    if (!pstSoap)
        return BP_E_NOMEM;
    struct tplt__VideoEncoderConfiguration stCfg = {};
    stCfg.token = soap_strdup(pstSoap, pszToken);
    // Zero is this service's code for H.265. stCfg holds the addresses of these two locals, so
    // they must live until the call has returned.
    int s32H265 = 0;
    float fQuality = float(pstChange->u32Quality);
    // The program's own code for H.265 is 7, the value that the configuration reader stores. Any
    // other encoding is left out of the request even when its mask bit is set.
    if ((pstChange->u32Mask & 0x04) && pstChange->u32Encoding == 7)
        stCfg.Encoding = &s32H265;
    if (pstChange->u32Mask & 0x02)
        stCfg.Quality = &fQuality;
    // 0 selects "cbr" and everything else "vbr". This fits the reader, which stores 2 for "vbr".
    if (pstChange->u32Mask & 0x08)
        stCfg.BitrateControl = soap_strdup(pstSoap, pstChange->u32RateControl == 0 ? "cbr" : "vbr");
    // The range check protects the table lookup. A mode of 3 or more, including kExtModeUnknown,
    // is left out without an error.
    if ((pstChange->u32Mask & 0x10) && pstChange->u8ExtMode < kExtModeNum)
        stCfg.ExtendEncodeMode = soap_strdup(pstSoap, kExtModes[pstChange->u8ExtMode]);
    struct _tpl__SetVideoEncoderConfiguration stReq = {&stCfg};
    struct _tpl__SetVideoEncoderConfigurationResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tpl__SetVideoEncoderConfiguration(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to call SetVideoEncoderConfiguration, url=%s", pszUrl);
        return BP_E_GENERAL;
    }
    return 0;
}

// Asks for the options of each valid slot and records what the camera offers. pstStreams must hold
// three slots. A slot that fails is logged and skipped, and the function still returns 0. Run it
// before OAG_Onvif_Plus_GetVideoEncoderConfigurations, which relies on these offers.
uint32_t OAG_Onvif_Plus_GetVideoEncoderOptions(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                               OAG_ONVIF_STREAM_INFO_S *pstStreams, int32_t *ps32EncCap)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstStreams || !ps32EncCap) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    // This context is made without credentials; they are set before each slot's request instead.
    OAG_SOAP_CTX_S *pstSoap = stCtx.Made("Failed to init soap object", 104);
    if (!pstSoap)
        return BP_E_NOMEM;
    for (int i = 0; i < 3; i++) {
        OAG_ONVIF_STREAM_INFO_S &stSlot = pstStreams[i];
        // Cleared before the validity check, so even an unused or failing slot does not keep
        // offers from an earlier run.
        stSlot.u32H265Offered = 0;
        stSlot.u8QualityOffered = 0;
        if (!stSlot.u32Valid)
            continue;
        struct _tpl__GetVideoEncoderConfigurationOptions stReq = {};
        // An empty token is left out of the request, not sent as an empty element; the same goes
        // for the profile token.
        if (stSlot.szVideoEncToken[0])
            stReq.ConfigurationToken = soap_strdup(pstSoap, stSlot.szVideoEncToken);
        if (stSlot.szProfileToken[0])
            stReq.ProfileToken = soap_strdup(pstSoap, stSlot.szProfileToken);
        struct _tpl__GetVideoEncoderConfigurationOptionsResponse stRsp = {};
        OAG_SOAP_PUB_SetAuth(pstSoap, pszUser, pszPasswd);
        if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tpl__GetVideoEncoderConfigurationOptions(pstSoap, pszUrl, nullptr, &stReq, &stRsp); }) ||
            !stRsp.Options) {
            OAG_SOAP_PRINT_ERR(pstSoap, "Failed to Get Video Encoder Options, url=%s", pszUrl);
            continue;
        }
        const struct tplt__VideoEncoderOptions *pstOpt = stRsp.Options;
        for (int k = 0; k < pstOpt->__sizeEncoding && pstOpt->Encoding; k++)
            if (pstOpt->Encoding[k] == 0)
                stSlot.u32H265Offered = 1;
        // The presence of a range is enough to mark quality as offered; its limits are not read.
        if (pstOpt->QualityRange)
            stSlot.u8QualityOffered = 1;
        // The encode capability is taken from the first slot alone. It arrives as text and is read
        // as decimal, and a negative number is stored as 0. If the member is absent, the caller's
        // value stays.
        if (i == 0 && pstOpt->EncodeCap) {
            long s64Cap = strtol(pstOpt->EncodeCap, nullptr, 10);
            if (s64Cap < 0) {
                OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid encode cap=%d, url=%s", int(s64Cap), pszUrl);
                *ps32EncCap = 0;
            } else {
                *ps32EncCap = int32_t(s64Cap);
            }
        }
        // The mode byte is replaced when the camera sends a non-empty list; otherwise it keeps its
        // earlier value. The H.265 list below follows the same rule.
        if (pstOpt->__sizeH264ExtendEncodeMode > 0 && pstOpt->H264ExtendEncodeMode)
            stSlot.u8H264ExtModes = ExtModeByte(pstOpt->__sizeH264ExtendEncodeMode, pstOpt->H264ExtendEncodeMode);
        if (pstOpt->__sizeH265ExtendEncodeMode > 0 && pstOpt->H265ExtendEncodeMode)
            stSlot.u8H265ExtModes = ExtModeByte(pstOpt->__sizeH265ExtendEncodeMode, pstOpt->H265ExtendEncodeMode);
    }
    return 0;
}

// Reads the current settings of the valid slots, using the offers gathered by
// OAG_Onvif_Plus_GetVideoEncoderOptions. It is not purely a read: on the first slot it may switch
// the camera from advanced to basic mode. Errors in a slot are logged and the next slot is tried,
// so 0 does not mean that every slot was filled.
uint32_t OAG_Onvif_Plus_GetVideoEncoderConfigurations(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                                      OAG_ONVIF_STREAM_INFO_S *pstStreams)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pstStreams) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Made("Failed to init soap object", 104);
    if (!pstSoap)
        return BP_E_NOMEM;
    for (int i = 0; i < 3; i++) {
        OAG_ONVIF_STREAM_INFO_S &stSlot = pstStreams[i];
        if (!stSlot.u32Valid)
            continue;
        struct _tpl__GetVideoEncoderConfiguration stReq = {soap_strdup(pstSoap, stSlot.szVideoEncToken)};
        struct _tpl__GetVideoEncoderConfigurationResponse stRsp = {};
        OAG_SOAP_PUB_SetAuth(pstSoap, pszUser, pszPasswd);
        if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tpl__GetVideoEncoderConfiguration(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
            OAG_SOAP_PRINT_ERR(pstSoap, "Failed to call tpl__GetVideoEncoderConfiguration, url=%s", pszUrl);
            continue;
        }
        const struct tplt__VideoEncoderConfiguration *pstCfg = stRsp.Configuration;
        if (!pstCfg) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid Configuration, pointer is null, url=%s", pszUrl);
            continue;
        }
        // H.265 is recorded when the camera both reports it and offered it in the options.
        // Otherwise u8VideoEnc keeps the value it had before.
        if (pstCfg->Encoding && *pstCfg->Encoding == 0 && stSlot.u32H265Offered == 1)
            stSlot.u8VideoEnc = 7;
        if (pstCfg->Quality && stSlot.u8QualityOffered == 1)
            stSlot.u8QualityLevel = QualityLevel(*pstCfg->Quality);
        // -1 marks a missing answer, 2 stands for text beginning with "vbr", and 0 for any other
        // text. The comparison is case-sensitive.
        if (!pstCfg->BitrateControl)
            stSlot.s32RateControl = -1;
        else
            stSlot.s32RateControl = strncmp(pstCfg->BitrateControl, "vbr", 3) == 0 ? 2 : 0;
        // Extended modes are handled for the first slot alone. The other slots get mode 0 and also
        // pass through this log line, so the message appears for them whatever the camera
        // answered.
        if (i != 0 || !pstCfg->ExtendEncodeMode) {
            stSlot.u8CurExtMode = 0;
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get tolva conf, url=%s", pszUrl);
            continue;
        }
        /* A camera must not run a mode this recorder cannot decode. */
        uint32_t u32Ability = DEV_GET_TOLVA_CAP();
        // True when bit 0 is set and bit 1 is not: an ability of 1 qualifies, while 0, 2 and 3 do
        // not.
        bool bBasicOnly = (u32Ability & 0x1) && !(u32Ability & 0x2);
        stSlot.u8CurExtMode =
            uint8_t(OAG_Pub_GetEnumByString(kExtModes, kExtModeNum, pstCfg->ExtendEncodeMode, kExtModeUnknown));
        // The camera is switched when it runs mode 2, the recorder is limited to basic, and the
        // camera offers basic for at least one of the two codecs.
        if (bBasicOnly && stSlot.u8CurExtMode == 2 &&
            ((stSlot.u8H264ExtModes & kBitBasic) || (stSlot.u8H265ExtModes & kBitBasic))) {
            // Mask 0x10 limits the change to the extended mode, and the final 1 is "BASIC_TOLVA".
            // The zeros between are not sent, because their mask bits are clear.
            OAG_PLUS_VENC_CHANGE_S stChange = {0x10, 0, 0, 0, 1};
            uint32_t u32Ret = OAG_Onvif_Plus_SetVideoEncoder(pszUrl, pszUser, pszPasswd, stSlot.szVideoEncToken, &stChange);
            if (u32Ret)
                OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to set basic tolva mode, ret=%u, url=%s", u32Ret, pszUrl);
            // After a failed switch the camera's mode is recorded as unknown, not as basic.
            stSlot.u8CurExtMode = u32Ret ? uint8_t(kExtModeUnknown) : 1;
            // The advanced bit is removed from what the camera offers, so it no longer shows as
            // available: 7 becomes 3.
            stSlot.u8H264ExtModes &= uint8_t(~kBitAdvanced);
            stSlot.u8H265ExtModes &= uint8_t(~kBitAdvanced);
        } else {
            OAG_LOG(BP_LOG_DETAIL, 0, "Tolva mode kept, ability=%u, mode=%u, url=%s", u32Ability, stSlot.u8CurExtMode,
                    pszUrl);
            // The running mode needs no change here, but a recorder limited to basic must still
            // not be offered the advanced one.
            if (bBasicOnly) {
                stSlot.u8H264ExtModes &= uint8_t(~kBitAdvanced);
                stSlot.u8H265ExtModes &= uint8_t(~kBitAdvanced);
            }
        }
    }
    return 0;
}

// Reads the event stream's encoder from the standard media service (trt) by its fixed token. A
// reply without rate control still returns 0, so callers must check u32Valid before using the
// slot.
uint32_t OAG_Onvif_Plus_GetEventStreamVideoEncoder(const char *pszMediaUrl, const char *pszUser, const char *pszPasswd,
                                                   OAG_ONVIF_STREAM_INFO_S *pstEvent)
{
    if (OAG_Onvif_BadArgs(pszMediaUrl, pszUser, pszPasswd) || !pstEvent) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap object");
    if (!pstSoap)
        return BP_E_GENERAL;
    // Cleared before the request and set again once the values are in, so a failed call cannot
    // leave the slot marked valid.
    pstEvent->u32Valid = 0;
    static const char kEventToken[] = "EventVideoEncoderConfig";
    struct _trt__GetVideoEncoderConfiguration stReq = {soap_strdup(pstSoap, kEventToken)};
    struct _trt__GetVideoEncoderConfigurationResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___trt__GetVideoEncoderConfiguration(pstSoap, pszMediaUrl, nullptr, &stReq, &stRsp); })) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to get event stream video encoder config, uri=%s", pszMediaUrl);
        return BP_E_GENERAL;
    }
    if (stRsp.Configuration && stRsp.Configuration->RateControl) {
        pstEvent->u8FrameRate = uint8_t(stRsp.Configuration->RateControl->FrameRateLimit);
        pstEvent->u32Bitrate = uint32_t(stRsp.Configuration->RateControl->BitrateLimit);
        pstEvent->u8StreamKind = 2;
        OAG_Onvif_CopyText(pstEvent->szVideoEncToken, sizeof(pstEvent->szVideoEncToken), kEventToken);
        pstEvent->u32Valid = 1;
    }
    return 0;
}

// Reads the stream slots first and the event stream second. Failures of either step are logged and
// 0 is returned regardless, so the result must be judged from the slots. Null pointers are turned
// away by the two called functions.
uint32_t OAG_Onvif_Plus_GetVideoEncoder(const char *pszUrl, const char *pszMediaUrl, const char *pszUser,
                                        const char *pszPasswd, OAG_ONVIF_STREAM_INFO_S *pstStreams,
                                        OAG_ONVIF_STREAM_INFO_S *pstEvent)
{
    if (OAG_Onvif_Plus_GetVideoEncoderConfigurations(pszUrl, pszUser, pszPasswd, pstStreams) != 0)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get plus video encoder, url=%s", pszUrl ? pszUrl : "");
    // The event slot starts as a copy of the first slot, so members the next call does not fill,
    // such as the codec and quality level, come from there. The copy must come first, or it would
    // overwrite the event stream's own values.
    if (pstStreams && pstEvent)
        *pstEvent = pstStreams[0];
    if (OAG_Onvif_Plus_GetEventStreamVideoEncoder(pszMediaUrl, pszUser, pszPasswd, pstEvent) != 0)
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get event video encoder, url=%s",
                pszMediaUrl ? pszMediaUrl : "");
    return 0;
}

// Sends a profile token with a flag reduced to 0 or 1, so a flag of 5 goes out as 1. The token may
// be empty but not null.
uint32_t OAG_Onvif_Plus_ChangeStreamMode(const char *pszUrl, const char *pszProfileToken, const char *pszUser,
                                         const char *pszPasswd, uint32_t u32Flag)
{
    if (OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszProfileToken) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param");
        return BP_E_PARAM;
    }
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap object", 104);
    if (!pstSoap)
        return BP_E_NOMEM;
    struct _tpl__ChangeStreamMode stReq = {soap_strdup(pstSoap, pszProfileToken), u32Flag != 0 ? 1 : 0};
    struct _tpl__ChangeStreamModeResponse stRsp = {};
    if (OAG_Onvif_Call(pstSoap, [&] { return soap_call___tpl__ChangeStreamMode(pstSoap, pszUrl, nullptr, &stReq, &stRsp); })) {
        OAG_SOAP_PRINT_ERR(pstSoap, "Failed to call change stream mode, url=%s", pszUrl);
        return BP_E_GENERAL;
    }
    return 0;
}
