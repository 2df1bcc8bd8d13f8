/*
 * Face detection ("FaceDetect"): the module's switches and field, and the
 * first rule's sensitivity, detection area and mark area.
 */
#include "src/oag/onvif/oag_onvif_smart_internal.h"

namespace {

// Names both the module and the rule: the module phase and the rule phase search their lists with
// this same key.
const char *const kFaceKey = "FaceDetect";
const OAG_SMART_VISIT_S kFaceModuleVisit = {"The simeple item[%s] do not be concerned.", false};
// True fits here because Field is the one element bound in the module; the visit can end once it
// is found.
const OAG_SMART_VISIT_S kFaceFieldVisit = {"The element item[%s] do not be concerned.", true};
// Sensitivity is the one simple item bound in the rule, so the visit may stop at it.
const OAG_SMART_VISIT_S kSensVisit = {"The simeple item[%s] do not be concerned.", true};
// Must stay false: DetectArea and MarkArea are both bound, and stopping at the first would skip
// the other.
const OAG_SMART_VISIT_S kAreaVisit = {"The element item[%s] do not be concerned.", false};

// The designators must follow the member order of OAG_SMART_LOGS_S. Members left out, such as
// stOverMax and stModMax, default to null; they belong to the rule list phases, while face
// detection uses the first-rule ones.
const OAG_SMART_LOGS_S kFaceLogs = {
    .stGetModules = "Failed to get url[%s], token[%s] modules.",
    .stNoModule = "Find no face module, url is: %s, token is: %s.",
    .stParseModule = "Failed to parse url[%s], token[%s] face module info.",
    .stGetModule = "Failed to get url[%s], token[%s] face alarm module.",
    .stParseRules = nullptr,
    .stParseRule = "Failed to parse url[%s], token[%s] face rule info.",
    .stGetRules = "Failed to get url[%s], token[%s] face alarm rule.",
    .stSetModules = "Failed to get url[%s], token[%s] modules.",
    .stNoParams = "Invalid input param Parameters or SimpleItem",
    .stModuleConf = "Failed to modify face module conf, url is: %s, token is: %s.",
    .stModuleWrite = "Failed to modify face module, url is: %s, token is: %s.",
    .stSetModule = "Failed to modify face detect module, url is: %s, token is: %s.",
    .stSetRules = "Failed to get url[%s], token[%s] rules.",
    .stRulesFailed = nullptr,
    .stRulesConf = "Failed to modify url[%s], token[%s] face rule conf.",
    .stRuleWrite = "Failed to modify face rule, url is: %s, token is: %s.",
    .stSetRule = "Failed to modify face detect rule, url is: %s, token is: %s.",
    .stModParam = "Failed to modify face rule param.",
    .stNoRule = "Failed to find face rule.",
};

} // namespace

void OAG_Onvif_SmartFace_Ctor()
{
    gstOagOnvifSmartFunc.pfnGetFace = OAG_Onvif_GetFaceDetectParam;
    gstOagOnvifSmartFunc.pfnSetFace = OAG_Onvif_ModifyFaceDetectParam;
}

// Runs the module phase, then the rule phase, and fills the caller's record directly. A module
// failure returns before any rule is read. After a rule failure the module's values are already in
// the record, so a caller must check the result before using it.
uint32_t OAG_Onvif_GetFaceDetectParam(const char *pszUrl, const char *pszToken, const char *pszUser,
                                      const char *pszPasswd, OAG_SMART_FACE_DETECT_S *pstRec)
{
    const OAG_SMART_CALL_S stCall = {pszUrl, pszToken, pszUser, pszPasswd, "face", &kFaceLogs};
    if (OAG_Smart_BadCall(stCall, pstRec))
        return BP_E_PARAM;
    uint32_t u32Ret = OAG_Smart_GetModule(stCall, kFaceKey, [&](const struct tt__ItemList *pstParams) -> uint32_t {
        // Both lists are needed, since the two flags are simple items and Field is an element
        // item. An empty or null list ends the phase with BP_E_PARAM.
        if (!OAG_Smart_HasBothItems(pstParams))
            return BP_E_PARAM;
        const OAG_SMART_SIMPLE_BIND_S astSimple[] = {
            {"Enable", OAG_SmartItemKind::kFlag, &pstRec->u32Enable},
            {"DynamicModeEnable", OAG_SmartItemKind::kFlag, &pstRec->u32DynamicModeEnable},
        };
        // A non-null area pointer marks the item as an area, so the two line points stay null.
        const OAG_SMART_ELEM_BIND_S astElem[] = {{"Field", &pstRec->stField, nullptr, nullptr}};
        uint32_t u32Parse = OAG_Smart_ReadSimple(*pstParams, astSimple, 2, kFaceModuleVisit);
        // Elements are read only after the simple items gave 0; otherwise the first error code is
        // the one returned.
        return u32Parse != 0 ? u32Parse : OAG_Smart_ReadElements(*pstParams, astElem, 1, kFaceFieldVisit);
    });
    if (u32Ret != 0)
        return u32Ret;
    return OAG_Smart_GetFirstRule(stCall, kFaceKey, [&](const struct tt__ItemList &stParams) {
        const OAG_SMART_SIMPLE_BIND_S astSens[] = {{"Sensitivity", OAG_SmartItemKind::kNumber, &pstRec->u32Sensitivity}};
        // The last two texts of each binding are its own read and write failure lines. The set
        // repeats this table on its copy of the record, so a changed item name has to be changed
        // in both.
        const OAG_SMART_ELEM_BIND_S astElem[] = {
            {"DetectArea", &pstRec->stDetectArea, nullptr, nullptr, "Failed to parse face alarm detect area info.",
             "Failed to modify face detect area info."},
            {"MarkArea", &pstRec->stMarkArea, nullptr, nullptr, "Failed to parse face alarm mark area info.",
             "Failed to modify face mark area info."}};
        uint32_t u32Parse = OAG_Smart_ReadSimple(stParams, astSens, 1, kSensVisit);
        return u32Parse != 0 ? u32Parse : OAG_Smart_ReadElements(stParams, astElem, 2, kAreaVisit);
    });
}

// Module and rule are changed in two separate phases, module first. If the rule phase then fails,
// the module change is not undone here, so an error can mean that the flags are already changed on
// the camera.
uint32_t OAG_Onvif_ModifyFaceDetectParam(const char *pszUrl, const char *pszToken, const char *pszUser,
                                         const char *pszPasswd, const OAG_SMART_FACE_DETECT_S *pstRec)
{
    const OAG_SMART_CALL_S stCall = {pszUrl, pszToken, pszUser, pszPasswd, "face", &kFaceLogs};
    if (OAG_Smart_BadCall(stCall, pstRec))
        return BP_E_PARAM;
    // One copy serves both phases. The bindings want writable pointers, and the caller's record is
    // const.
    OAG_SMART_FACE_DETECT_S stRec = *pstRec;
    // Just the two flags are bound for the module write; the record's stField, which the get
    // fills, is not sent back.
    uint32_t u32Ret = OAG_Smart_SetModule(stCall, kFaceKey, [&](OAG_SOAP_CTX_S *pstSoap, struct tt__ItemList &stParams) {
        const OAG_SMART_SIMPLE_BIND_S astSimple[] = {
            {"Enable", OAG_SmartItemKind::kFlag, &stRec.u32Enable},
            {"DynamicModeEnable", OAG_SmartItemKind::kFlag, &stRec.u32DynamicModeEnable},
        };
        uint32_t u32Write = OAG_Smart_WriteSimple(pstSoap, stParams, astSimple, 2, kFaceModuleVisit);
        if (u32Write != 0)
            OAG_LOG(BP_LOG_ERROR, u32Write, "Failed to modify face module simple item.");
        return u32Write;
    });
    // Stops before the rule phase, so a failed module change leaves the rule untouched.
    if (u32Ret != 0)
        return u32Ret;
    return OAG_Smart_SetFirstRule(stCall, kFaceKey, [&](OAG_SOAP_CTX_S *pstSoap, struct tt__ItemList &stParams) {
        const OAG_SMART_SIMPLE_BIND_S astSens[] = {{"Sensitivity", OAG_SmartItemKind::kNumber, &stRec.u32Sensitivity}};
        const OAG_SMART_ELEM_BIND_S astElem[] = {
            {"DetectArea", &stRec.stDetectArea, nullptr, nullptr, "Failed to parse face alarm detect area info.",
             "Failed to modify face detect area info."},
            {"MarkArea", &stRec.stMarkArea, nullptr, nullptr, "Failed to parse face alarm mark area info.",
             "Failed to modify face mark area info."}};
        // The count must match the array: 1 for astSens here, 2 for astElem in the next call.
        uint32_t u32Write = OAG_Smart_WriteSimple(pstSoap, stParams, astSens, 1, kSensVisit);
        return u32Write != 0 ? u32Write : OAG_Smart_WriteElements(pstSoap, stParams, astElem, 2, kAreaVisit);
    });
}
