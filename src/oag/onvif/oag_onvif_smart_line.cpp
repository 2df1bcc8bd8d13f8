/*
 * Line crossing ("LineDetect"): the module's enable flag and field, and up
 * to four rules, each a line with its sensitivity, switch and direction.
 */
#include "src/oag/onvif/oag_onvif_smart_internal.h"

namespace {

const char *const kKey = "LineDetect";

uint32_t ParseRule(const struct tt__ItemList &stParams, OAG_SMART_LINE_RULE_S &stRule)
{
    const OAG_SMART_SIMPLE_BIND_S astSimple[] = {
        {"Sensitivity", OAG_SmartItemKind::kNumber, &stRule.u32Sensitivity},
        {"LineEnable", OAG_SmartItemKind::kFlag, &stRule.u32Enable},
        {"TriggerDirec", OAG_SmartItemKind::kNumber, &stRule.u32TriggerDirec},
    };
    const OAG_SMART_ELEM_BIND_S astElem[] = {{"Segments", nullptr, &stRule.stStart, &stRule.stEnd}};
    const OAG_SMART_VISIT_S stVisit = {"simple item", false};
    uint32_t u32Ret = OAG_Smart_ReadSimple(stParams, astSimple, 3, stVisit);
    return u32Ret != 0 ? u32Ret : OAG_Smart_ReadElements(stParams, astElem, 1, stVisit);
}

uint32_t WriteRule(OAG_SOAP_CTX_S *pstSoap, struct tt__ItemList &stParams, const OAG_SMART_LINE_RULE_S &stRec)
{
    OAG_SMART_LINE_RULE_S stRule = stRec;
    const OAG_SMART_SIMPLE_BIND_S astSimple[] = {
        {"Sensitivity", OAG_SmartItemKind::kNumber, &stRule.u32Sensitivity},
        {"LineEnable", OAG_SmartItemKind::kFlag, &stRule.u32Enable},
        {"TriggerDirec", OAG_SmartItemKind::kNumber, &stRule.u32TriggerDirec},
    };
    const OAG_SMART_ELEM_BIND_S astElem[] = {{"Segments", nullptr, &stRule.stStart, &stRule.stEnd}};
    const OAG_SMART_VISIT_S stVisit = {"simple item", false};
    uint32_t u32Ret = OAG_Smart_WriteSimple(pstSoap, stParams, astSimple, 3, stVisit);
    if (u32Ret != 0) {
        OAG_LOG(4, u32Ret, "Failed to modify line detect rule simple item.");
        return u32Ret;
    }
    u32Ret = OAG_Smart_WriteElements(pstSoap, stParams, astElem, 1, stVisit);
    if (u32Ret != 0)
        OAG_LOG(4, u32Ret, "Failed to modify line detect rule element item.");
    return u32Ret;
}

} // namespace

void OAG_Onvif_SmartLine_Ctor()
{
    gstOagOnvifSmartFunc.pfnGetLine = OAG_Onvif_GetLineDetectParam;
    gstOagOnvifSmartFunc.pfnSetLine = OAG_Onvif_ModifyLineDetectParam;
}

uint32_t OAG_Onvif_GetLineDetectParam(const char *pszUrl, const char *pszToken, const char *pszUser,
                                      const char *pszPasswd, OAG_SMART_LINE_DETECT_S *pstRec)
{
    const OAG_SMART_CALL_S stCall = {pszUrl, pszToken, pszUser, pszPasswd, "line"};
    if (OAG_Smart_BadCall(stCall, pstRec))
        return 102;
    uint32_t u32Ret = OAG_Smart_GetModule(stCall, kKey, [&](const struct tt__ItemList *pstParams) {
        return OAG_Smart_ReadCommon(pstParams, &pstRec->u32Enable, &pstRec->stField);
    });
    if (u32Ret != 0)
        return u32Ret;
    return OAG_Smart_GetRuleList<OAG_SMART_LINE_RULE_S>(stCall, kKey, &pstRec->u32RuleNum, pstRec->astRule, ParseRule);
}

uint32_t OAG_Onvif_ModifyLineDetectParam(const char *pszUrl, const char *pszToken, const char *pszUser,
                                         const char *pszPasswd, const OAG_SMART_LINE_DETECT_S *pstRec)
{
    const OAG_SMART_CALL_S stCall = {pszUrl, pszToken, pszUser, pszPasswd, "line"};
    if (OAG_Smart_BadCall(stCall, pstRec))
        return 102;
    uint32_t u32Ret = OAG_Smart_SetModule(stCall, kKey, [&](OAG_SOAP_CTX_S *pstSoap, struct tt__ItemList &stParams) {
        return OAG_Onvif_ModifyModuleEnable(pstSoap, pstRec->u32Enable, stParams.__sizeSimpleItem, stParams.SimpleItem);
    });
    if (u32Ret != 0)
        return u32Ret;
    return OAG_Smart_SetRuleList<OAG_SMART_LINE_RULE_S>(stCall, kKey, pstRec->u32RuleNum, pstRec->astRule, WriteRule);
}
