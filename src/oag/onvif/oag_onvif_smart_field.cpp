/*
 * Intrusion ("FieldDetect"): the module's enable flag and field, and up to
 * four rules, each an area with sensitivity, switch, time threshold and
 * percentage.
 */
#include "src/oag/onvif/oag_onvif_smart_internal.h"

namespace {

const char *const kFieldKey = "FieldDetect";
// False because four simple items are bound per rule; the visit has to go on after the first
// match.
const OAG_SMART_VISIT_S kSimpleVisit = {"The simple item[%s] do not be concerned.", false};
/* Element items up to the first "Field" one. */
const OAG_SMART_VISIT_S kFieldVisit = {"The element item[%s] do not be concerned.", true};

// The number of %s decides what is printed: stGetModules has one, so it shows the token alone, and
// stParseModule has none, so it shows neither address nor token. stParseRule is null because this
// detection reads a rule list, not a first rule.
const OAG_SMART_LOGS_S kFieldLogs = {
    .stGetModules = "Failed to get analytics token[%s] modules.",
    .stNoModule = "Find no field detect module, url is: %s, token is: %s.",
    .stParseModule = "Failed to parse field module parameters.",
    .stGetModule = "Failed to get url[%s], token[%s] field alarm module.",
    .stParseRules = "Failed to parse url[%s], token[%s] field rules info.",
    .stParseRule = nullptr,
    .stGetRules = "Failed to get url[%s], token[%s] field alarm rule.",
    .stSetModules = "Failed to get url[%s], token[%s] analytics modules.",
    .stNoParams = "Invalid input param Parameters or SimpleItem.",
    .stModuleConf = "Failed to modify field module conf, url is: %s, token is: %s.",
    .stModuleWrite = "Failed to modify field module, url is: %s, token is: %s.",
    .stSetModule = "Failed to modify field detect module, url is: %s, token is: %s.",
    .stSetRules = "Failed to get url[%s], token[%s] analytics rules.",
    .stRulesFailed = nullptr,
    .stRulesConf = "Failed to modify url[%s], token[%s] field rules conf.",
    .stRuleWrite = "Failed to modify field rules, url is: %s, token is: %s.",
    .stSetRule = "Failed to modify field detect rules, url is: %s, token is: %s.",
    .stOverMax = "The field rule found over the max num.",
    .stParseOne = "Failed to parse field detect rule[%s].",
    .stParseAll = "Failed to parse all field rules.",
    .stModMax = "The field rule modified has reached the max.",
    .stModParam = "Failed to modify field rule param.",
};

/* The items of one rule (a copy of the record's rule for a write). */
struct FieldBinds {
    // Holds pointers into r, which must outlive the object. Threshold is a duration in seconds: 90
    // is written as "PT90S".
    explicit FieldBinds(OAG_SMART_FIELD_RULE_S &r)
        : astSimple{{"Sensitivity", OAG_SmartItemKind::kNumber, &r.u32Sensitivity},
                    {"FieldEnable", OAG_SmartItemKind::kFlag, &r.u32Enable},
                    {"Threshold", OAG_SmartItemKind::kDuration, &r.u32TimeThreshold,
                     "Failed to trans field detect threshold[%s] to second."},
                    {"Percent", OAG_SmartItemKind::kNumber, &r.u32Percent}},
          astElem{{"Field", &r.stArea, nullptr, nullptr}}
    {
    }
    // The readers and writers get the sizes as plain numbers, 4 here and 1 for astElem; adding an
    // item means changing those calls too.
    OAG_SMART_SIMPLE_BIND_S astSimple[4];
    OAG_SMART_ELEM_BIND_S astElem[1];
};

// Fills the slot OAG_Smart_GetRuleList offers. The rule count grows only on 0, so a failed rule's
// slot is reused: if the second of three rules fails, the third lands in astRule[1].
uint32_t FieldParseRule(const struct tt__ItemList &stParams, OAG_SMART_FIELD_RULE_S &stRule)
{
    FieldBinds stBinds(stRule);
    uint32_t u32Ret = OAG_Smart_ReadSimple(stParams, stBinds.astSimple, 4, kSimpleVisit);
    return u32Ret != 0 ? u32Ret : OAG_Smart_ReadElements(stParams, stBinds.astElem, 1, kFieldVisit);
}

uint32_t FieldWriteRule(OAG_SOAP_CTX_S *pstSoap, struct tt__ItemList &stParams, const OAG_SMART_FIELD_RULE_S &stRec)
{
    // Copied because FieldBinds needs a writable rule and the record is const.
    OAG_SMART_FIELD_RULE_S stRule = stRec;
    FieldBinds stBinds(stRule);
    uint32_t u32Ret = OAG_Smart_WriteSimple(pstSoap, stParams, stBinds.astSimple, 4, kSimpleVisit);
    if (u32Ret != 0) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to modify field rule simple item.");
        return u32Ret;
    }
    // No line is logged here for a failure; OAG_Smart_SetRuleList logs any nonzero code of a rule.
    return OAG_Smart_WriteElements(pstSoap, stParams, stBinds.astElem, 1, kFieldVisit);
}

} // namespace

void OAG_Onvif_SmartField_Ctor()
{
    gstOagOnvifSmartFunc.pfnGetField = OAG_Onvif_GetFieldDetectParam;
    gstOagOnvifSmartFunc.pfnSetField = OAG_Onvif_ModifyFieldDetectParam;
}

// Rules are appended from the record's current u32RuleNum, which is not reset here, so the caller
// must pass 0 to fill from astRule[0].
uint32_t OAG_Onvif_GetFieldDetectParam(const char *pszUrl, const char *pszToken, const char *pszUser,
                                       const char *pszPasswd, OAG_SMART_FIELD_DETECT_S *pstRec)
{
    // The rule type is spelled out because it cannot be deduced from a plain function passed as a
    // std::function.
    return OAG_Smart_GetRuled<OAG_SMART_FIELD_DETECT_S, OAG_SMART_FIELD_RULE_S>(
        {pszUrl, pszToken, pszUser, pszPasswd, "field", &kFieldLogs}, kFieldKey, pstRec, FieldParseRule);
}

// Rules are paired by position. With two in the record and three on the camera, the third keeps
// its values; with three and two, the record's third is ignored. A failed rule stops the rule list
// write, but the enable flag was handled in the earlier module phase.
uint32_t OAG_Onvif_ModifyFieldDetectParam(const char *pszUrl, const char *pszToken, const char *pszUser,
                                          const char *pszPasswd, const OAG_SMART_FIELD_DETECT_S *pstRec)
{
    return OAG_Smart_SetRuled<OAG_SMART_FIELD_DETECT_S, OAG_SMART_FIELD_RULE_S>(
        {pszUrl, pszToken, pszUser, pszPasswd, "field", &kFieldLogs}, kFieldKey, pstRec, FieldWriteRule);
}
