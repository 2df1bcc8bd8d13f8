/*
 * Intrusion ("FieldDetect"): the module's enable flag and field, and up to
 * four rules, each an area with sensitivity, switch, time threshold and
 * percentage.
 */
#include "src/oag/onvif/oag_onvif_smart_internal.h"

namespace {

const char *const kKey = "FieldDetect";
const OAG_SMART_VISIT_S kSimpleVisit = {"simple item", false};
const OAG_SMART_VISIT_S kFieldVisit = {"element item", true};

uint32_t ParseRule(const struct tt__ItemList &stParams, OAG_SMART_FIELD_RULE_S &stRule)
{
    const OAG_SMART_SIMPLE_BIND_S astSimple[] = {
        {"Sensitivity", OAG_SmartItemKind::kNumber, &stRule.u32Sensitivity},
        {"FieldEnable", OAG_SmartItemKind::kFlag, &stRule.u32Enable},
        {"Threshold", OAG_SmartItemKind::kDuration, &stRule.u32TimeThreshold},
        {"Percent", OAG_SmartItemKind::kNumber, &stRule.u32Percent},
    };
    const OAG_SMART_ELEM_BIND_S astElem[] = {{"Field", &stRule.stArea, nullptr, nullptr}};
    uint32_t u32Ret = OAG_Smart_ReadSimple(stParams, astSimple, 4, kSimpleVisit);
    return u32Ret != 0 ? u32Ret : OAG_Smart_ReadElements(stParams, astElem, 1, kFieldVisit);
}

uint32_t WriteRule(OAG_SOAP_CTX_S *pstSoap, struct tt__ItemList &stParams, const OAG_SMART_FIELD_RULE_S &stRec)
{
    OAG_SMART_FIELD_RULE_S stRule = stRec;
    const OAG_SMART_SIMPLE_BIND_S astSimple[] = {
        {"Sensitivity", OAG_SmartItemKind::kNumber, &stRule.u32Sensitivity},
        {"FieldEnable", OAG_SmartItemKind::kFlag, &stRule.u32Enable},
        {"Threshold", OAG_SmartItemKind::kDuration, &stRule.u32TimeThreshold},
        {"Percent", OAG_SmartItemKind::kNumber, &stRule.u32Percent},
    };
    const OAG_SMART_ELEM_BIND_S astElem[] = {{"Field", &stRule.stArea, nullptr, nullptr}};
    uint32_t u32Ret = OAG_Smart_WriteSimple(pstSoap, stParams, astSimple, 4, kSimpleVisit);
    if (u32Ret != 0) {
        OAG_LOG(4, u32Ret, "Failed to modify field rule simple item.");
        return u32Ret;
    }
    return OAG_Smart_WriteElements(pstSoap, stParams, astElem, 1, kFieldVisit);
}

} // namespace

void OAG_Onvif_SmartField_Ctor()
{
    gstOagOnvifSmartFunc.pfnGetField = OAG_Onvif_GetFieldDetectParam;
    gstOagOnvifSmartFunc.pfnSetField = OAG_Onvif_ModifyFieldDetectParam;
}

uint32_t OAG_Onvif_GetFieldDetectParam(const char *pszUrl, const char *pszToken, const char *pszUser,
                                       const char *pszPasswd, OAG_SMART_FIELD_DETECT_S *pstRec)
{
    const OAG_SMART_CALL_S stCall = {pszUrl, pszToken, pszUser, pszPasswd, "field"};
    if (OAG_Smart_BadCall(stCall, pstRec))
        return 102;
    uint32_t u32Ret = OAG_Smart_GetModule(stCall, kKey, [&](const struct tt__ItemList *pstParams) {
        return OAG_Smart_ReadCommon(pstParams, &pstRec->u32Enable, &pstRec->stField);
    });
    if (u32Ret != 0)
        return u32Ret;
    return OAG_Smart_GetRuleList<OAG_SMART_FIELD_RULE_S>(stCall, kKey, &pstRec->u32RuleNum, pstRec->astRule,
                                                         ParseRule);
}

uint32_t OAG_Onvif_ModifyFieldDetectParam(const char *pszUrl, const char *pszToken, const char *pszUser,
                                          const char *pszPasswd, const OAG_SMART_FIELD_DETECT_S *pstRec)
{
    const OAG_SMART_CALL_S stCall = {pszUrl, pszToken, pszUser, pszPasswd, "field"};
    if (OAG_Smart_BadCall(stCall, pstRec))
        return 102;
    uint32_t u32Ret = OAG_Smart_SetModule(stCall, kKey, [&](OAG_SOAP_CTX_S *pstSoap, struct tt__ItemList &stParams) {
        return OAG_Onvif_ModifyModuleEnable(pstSoap, pstRec->u32Enable, stParams.__sizeSimpleItem, stParams.SimpleItem);
    });
    if (u32Ret != 0)
        return u32Ret;
    return OAG_Smart_SetRuleList<OAG_SMART_FIELD_RULE_S>(stCall, kKey, pstRec->u32RuleNum, pstRec->astRule,
                                                         WriteRule);
}
