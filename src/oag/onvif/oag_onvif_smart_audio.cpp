/*
 * Abnormal audio ("Audio"): one module, no rules; its switch, detection
 * mode, difference value and threshold.
 */
#include "src/oag/onvif/oag_onvif_smart_internal.h"

namespace {

// Get and set both look the module up by this key, so they reach the same entry in the camera's
// list.
const char *const kAudioKey = "Audio";
// The false flag lets the visit run on past the first bound item; with true, just one of the four
// audio items would be handled.
const OAG_SMART_VISIT_S kAudioVisit = {"The simple item[%s] do not be concerned.", false};
const OAG_SMART_VISIT_S kSetVisit = {"The simpleitem name[%s] do not be concerned.", false};

/* No rules; a get words every failure after the list read alike. */
const OAG_SMART_LOGS_S kAudioLogs = {
    .stGetModules = "Failed to get url[%s], token[%s] modules.",
    .stNoModule = "Failed to parse audio module conf info, url is: %s, token is: %s.",
    .stParseModule = "Failed to parse audio module conf info, url is: %s, token is: %s.",
    .stGetModule = nullptr,
    .stParseRules = nullptr,
    .stParseRule = nullptr,
    .stGetRules = nullptr,
    .stSetModules = "Failed to get analytics modules, url is: %s, token is: %s.",
    .stNoParams = "Invalid input param Parameters or SimpleItem",
    .stModuleConf = "Failed to modify aduio module conf, url is: %s, token is: %s.",
    .stModuleWrite = "Failed to modify audio module, url is: %s, token is: %s.",
    .stSetModule = nullptr,
    .stSetRules = nullptr,
    .stRulesFailed = nullptr,
    .stRulesConf = nullptr,
    .stRuleWrite = nullptr,
    .stSetRule = nullptr,
};

/* The module's items of a record; the mode travels through u32Mode. */
struct AudioBinds {
    // The bindings keep pointers, so the record and the mode variable must outlive this object.
    // The mode has a pointer of its own because a binding takes a uint32_t, while the record holds
    // the mode in a narrower field.
    AudioBinds(OAG_SMART_AUDIO_DETECT_S &r, uint32_t *pu32Mode)
        : astSimple{{"Enable", OAG_SmartItemKind::kFlag, &r.u32Enable},
                    {"DetectMode", OAG_SmartItemKind::kAudioMode, pu32Mode},
                    {"DiffValue", OAG_SmartItemKind::kNumber, &r.u32DiffValue},
                    {"Threshold", OAG_SmartItemKind::kNumber, &r.u32Threshold}}
    {
    }
    OAG_SMART_SIMPLE_BIND_S astSimple[4];
};

} // namespace

// Sets just the two audio entries of the shared table; those of the other detections stay as they
// are.
void OAG_Onvif_SmartAudio_Ctor()
{
    gstOagOnvifSmartFunc.pfnGetAudio = OAG_Onvif_GetAudioModule;
    gstOagOnvifSmartFunc.pfnSetAudio = OAG_Onvif_ModifyAudioModule;
}

uint32_t OAG_Onvif_GetAudioModule(const char *pszUrl, const char *pszToken, const char *pszUser, const char *pszPasswd,
                                  OAG_SMART_AUDIO_DETECT_S *pstRec)
{
    const OAG_SMART_CALL_S stCall = {pszUrl, pszToken, pszUser, pszPasswd, "audio", &kAudioLogs};
    if (OAG_Smart_BadCall(stCall, pstRec))
        return BP_E_PARAM;
    return OAG_Smart_GetModule(stCall, kAudioKey, [&](const struct tt__ItemList *pstParams) -> uint32_t {
        // Simple items are enough here; element items are not required, unlike in
        // OAG_Smart_HasBothItems.
        if (!pstParams || pstParams->__sizeSimpleItem <= 0 || !pstParams->SimpleItem) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
            return BP_E_PARAM;
        }
        // Starts from the record's mode, so a module without a DetectMode item leaves that mode
        // unchanged when it is copied back.
        uint32_t u32Mode = pstRec->u8DetectMode;
        AudioBinds stBinds(*pstRec, &u32Mode);
        uint32_t u32Ret = OAG_Smart_ReadSimple(*pstParams, stBinds.astSimple, 4, kAudioVisit);
        // Runs before the result is returned, so the mode is stored even when the read failed. The
        // cast keeps the low eight bits: 256 would become 0.
        pstRec->u8DetectMode = uint8_t(u32Mode);
        return u32Ret;
    });
}

uint32_t OAG_Onvif_ModifyAudioModule(const char *pszUrl, const char *pszToken, const char *pszUser,
                                     const char *pszPasswd, const OAG_SMART_AUDIO_DETECT_S *pstRec)
{
    const OAG_SMART_CALL_S stCall = {pszUrl, pszToken, pszUser, pszPasswd, "audio", &kAudioLogs};
    if (OAG_Smart_BadCall(stCall, pstRec))
        return BP_E_PARAM;
    // The bindings need non-const pointers and the caller's record is const, so the write works
    // from a copy.
    OAG_SMART_AUDIO_DETECT_S stRec = *pstRec;
    uint32_t u32Mode = stRec.u8DetectMode;
    return OAG_Smart_SetModule(stCall, kAudioKey, [&](OAG_SOAP_CTX_S *pstSoap, struct tt__ItemList &stParams) {
        AudioBinds stBinds(stRec, &u32Mode);
        uint32_t u32Ret = OAG_Smart_WriteSimple(pstSoap, stParams, stBinds.astSimple, 4, kSetVisit);
        if (u32Ret != 0)
            OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to modify audio module SimpleItem.");
        // The code is passed on as well as logged, because it is how OAG_Smart_SetModule learns
        // that the change failed.
        return u32Ret;
    });
}
