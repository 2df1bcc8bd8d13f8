/*
 * People counting ("CountAggregation"): the module's switches and field,
 * and the first rule's sensitivity, direction, intervals and the counting
 * and shoulder lines.
 */
#include "src/oag/onvif/oag_onvif_smart_internal.h"

namespace {

// OAG_Smart_FindFirst compares this with a config's Name and Type. The module phase and the rule
// phase share it, and the first matching entry wins in each.
const char *const kPeopleCntKey = "CountAggregation";
const OAG_SMART_VISIT_S kPeopleCntModuleVisit = {"The simeple item[%s] do not support.", false};
// Behaves as the read's visit does and differs only in the logged wording.
const OAG_SMART_VISIT_S kModuleSetVisit = {"The simeple item[%s] do not be concerned.", false};
// The true flag changes more than the loop's end: OAG_Smart_ReadElements then skips incomplete
// items and reports an error when no Field turns up at all.
const OAG_SMART_VISIT_S kPeopleCntFieldVisit = {"The element item[%s] do not be concerned.", true};
// Serves the rule's simple and element items in both directions. An incomplete item ends the visit
// with an error here, because the stop flag is false.
const OAG_SMART_VISIT_S kRuleVisit = {"The item[%s] do not be concerned.", false};

/* A failed module write is worded as any module-phase failure, and a failed
 * rule write as any rule-phase failure: logged once, by the phase. */
const OAG_SMART_LOGS_S kPeopleCntLogs = {
    .stGetModules = "Failed to get url[%s], token[%s] modules.",
    .stNoModule = "Find no people count module, url is: %s, token is: %s.",
    .stParseModule = "Failed to parse url[%s], token[%s] people count module conf info.",
    .stGetModule = "Failed to get url[%s], token[%s] people count module.",
    .stParseRules = nullptr,
    .stParseRule = "Failed to parse url[%s], token[%s] people count config info.",
    .stGetRules = "Failed to get url[%s], token[%s] people count rule.",
    .stSetModules = "Failed to get url[%s], token[%s] modules.",
    .stNoParams = "Invalid input param Parameters or SimpleItem",
    .stModuleConf = "Failed to find and set people count module conf, url is: %s, token is: %s.",
    .stModuleWrite = nullptr,
    .stSetModule = "Failed to modify people count module, url is: %s, token is: %s.",
    .stSetRules = "Failed to get url[%s], token[%s] rules.",
    .stRulesFailed = nullptr,
    .stRulesConf = "Failed to modify url[%s], token[%s] people count rule conf.",
    .stRuleWrite = nullptr,
    .stSetRule = "Failed to modify people count rule, url is: %s, token is: %s.",
    .stModParam = "Failed to modify people count rule param.",
    .stNoRule = "Failed to find people count rule.",
};

/* The rule's items of a record (a copy for a set). */
struct RuleBinds {
    // The two intervals are sent in different notations: a report interval of 90 goes out as
    // PT90S, a reset interval of 3725 as PT1H2M5S. Both are read by the same conversion, and their
    // own texts are logged when it fails. The binds point into r, which must outlive them.
    explicit RuleBinds(OAG_SMART_PEOPLE_COUNT_S &r)
        : astSimple{{"Sensitivity", OAG_SmartItemKind::kNumber, &r.u32Sensitivity},
                    {"TriggerDirec", OAG_SmartItemKind::kNumber, &r.u32TriggerDirec},
                    {"ReportTimeInterVal", OAG_SmartItemKind::kDuration, &r.u32ReportInterval,
                     "Failed to trans report time[%s] to second."},
                    {"ResetTimeInterVal", OAG_SmartItemKind::kDurationHMS, &r.u32ResetInterval,
                     "Failed to trans reset time[%s] to second."},
                    {"ShoulderEnable", OAG_SmartItemKind::kFlag, &r.u32ShoulderEnable}},
          astElem{{"DetectLine", nullptr, &r.stDetectStart, &r.stDetectEnd},
                  {"ShoulderLine", nullptr, &r.stShoulderStart, &r.stShoulderEnd}}
    {
    }
    // The lambdas below pass 5 and 2 as literal counts, which must follow any change of these two
    // sizes.
    OAG_SMART_SIMPLE_BIND_S astSimple[5];
    OAG_SMART_ELEM_BIND_S astElem[2];
};

/* The module's switches of a record. */
struct ModuleBinds {
    // Covers only the simple items of the module. Its Field is bound separately, in the read
    // alone.
    explicit ModuleBinds(OAG_SMART_PEOPLE_COUNT_S &r)
        : astSimple{{"Enable", OAG_SmartItemKind::kFlag, &r.u32Enable},
                    {"Reset", OAG_SmartItemKind::kFlag, &r.u32Reset},
                    {"TimeReset", OAG_SmartItemKind::kFlag, &r.u32TimeReset}}
    {
    }
    OAG_SMART_SIMPLE_BIND_S astSimple[3];
};

} // namespace

// Both hooks are null in the zeroed table until this has run.
void OAG_Onvif_SmartPeopleCnt_Ctor()
{
    gstOagOnvifSmartFunc.pfnGetPeopleCnt = OAG_Onvif_GetPeopleCntParam;
    gstOagOnvifSmartFunc.pfnSetPeopleCnt = OAG_Onvif_ModifyPeopleCntParam;
}

// Runs two phases, each with its own request: the module fills the switches and the field, then
// the first matching rule fills the rest of the record.
uint32_t OAG_Onvif_GetPeopleCntParam(const char *pszUrl, const char *pszToken, const char *pszUser,
                                     const char *pszPasswd, OAG_SMART_PEOPLE_COUNT_S *pstRec)
{
    const OAG_SMART_CALL_S stCall = {pszUrl, pszToken, pszUser, pszPasswd, "people count", &kPeopleCntLogs};
    // Has to come first, since both lambdas dereference pstRec unchecked.
    if (OAG_Smart_BadCall(stCall, pstRec))
        return BP_E_PARAM;
    uint32_t u32Ret = OAG_Smart_GetModule(stCall, kPeopleCntKey, [&](const struct tt__ItemList *pstParams) -> uint32_t {
        // OAG_Smart_GetModule passes the module's Parameters on without testing them, so this
        // check guards the dereferences below.
        if (!OAG_Smart_HasBothItems(pstParams))
            return BP_E_PARAM;
        ModuleBinds stBinds(*pstRec);
        // Only the read binds Field. The modify function leaves that element as the camera sent
        // it, so a changed stField has no effect there.
        const OAG_SMART_ELEM_BIND_S astElem[] = {{"Field", &pstRec->stField, nullptr, nullptr}};
        uint32_t u32Parse = OAG_Smart_ReadSimple(*pstParams, stBinds.astSimple, 3, kPeopleCntModuleVisit);
        return u32Parse != 0 ? u32Parse : OAG_Smart_ReadElements(*pstParams, astElem, 1, kPeopleCntFieldVisit);
    });
    // A failed module phase ends the call before any rule is requested, with the rule's fields
    // unchanged.
    if (u32Ret != 0)
        return u32Ret;
    return OAG_Smart_GetFirstRule(stCall, kPeopleCntKey, [&](const struct tt__ItemList &stParams) {
        RuleBinds stBinds(*pstRec);
        uint32_t u32Parse = OAG_Smart_ReadSimple(stParams, stBinds.astSimple, 5, kRuleVisit);
        return u32Parse != 0 ? u32Parse : OAG_Smart_ReadElements(stParams, stBinds.astElem, 2, kRuleVisit);
    });
}

// The module is sent to the camera before the rules are even read, so a failing rule phase leaves
// the module's change in place.
uint32_t OAG_Onvif_ModifyPeopleCntParam(const char *pszUrl, const char *pszToken, const char *pszUser,
                                        const char *pszPasswd, const OAG_SMART_PEOPLE_COUNT_S *pstRec)
{
    const OAG_SMART_CALL_S stCall = {pszUrl, pszToken, pszUser, pszPasswd, "people count", &kPeopleCntLogs};
    if (OAG_Smart_BadCall(stCall, pstRec))
        return BP_E_PARAM;
    // One non-const copy feeds the binds of both phases. It must live until the second has
    // returned, as the lambdas hold it by reference.
    OAG_SMART_PEOPLE_COUNT_S stRec = *pstRec;
    uint32_t u32Ret = OAG_Smart_SetModule(stCall, kPeopleCntKey, [&](OAG_SOAP_CTX_S *pstSoap, struct tt__ItemList &stParams) {
        ModuleBinds stBinds(stRec);
        uint32_t u32Write = OAG_Smart_WriteSimple(pstSoap, stParams, stBinds.astSimple, 3, kModuleSetVisit);
        if (u32Write != 0)
            OAG_LOG(BP_LOG_ERROR, u32Write, "Failed to modify people count module simple item.");
        return u32Write;
    });
    if (u32Ret != 0)
        return u32Ret;
    // Only the first matching rule is changed, yet the whole rule list is sent back with it.
    return OAG_Smart_SetFirstRule(stCall, kPeopleCntKey, [&](OAG_SOAP_CTX_S *pstSoap, struct tt__ItemList &stParams) {
        RuleBinds stBinds(stRec);
        uint32_t u32Write = OAG_Smart_WriteSimple(pstSoap, stParams, stBinds.astSimple, 5, kRuleVisit);
        // The lines are rewritten only after all simple items succeeded; a nonzero code from
        // either step keeps the list from being sent.
        return u32Write != 0 ? u32Write : OAG_Smart_WriteElements(pstSoap, stParams, stBinds.astElem, 2, kRuleVisit);
    });
}
