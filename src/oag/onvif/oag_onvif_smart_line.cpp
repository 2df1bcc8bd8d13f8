/*
 * Line crossing ("LineDetect"): the module's enable flag and field, and up
 * to four rules, each a line with its sensitivity, switch and direction.
 */
#include "src/oag/onvif/oag_onvif_smart_internal.h"

namespace {

// Handed to both the read and the write below, so the two always select their entries by the same
// text.
const char *const kLineKey = "LineDetect";
// The one conversion takes the name of an item that no bind claims. With the stop flag false the
// whole list is visited, so an unknown item never hides a later known one.
const OAG_SMART_VISIT_S kLineVisit = {"The simple item[%s] do not be concerned.", false};

// C++ wants designated initialisers in the struct's declaration order, so a new entry must go in
// its proper place. A member not named here, such as stNoRule, keeps its default.
const OAG_SMART_LOGS_S kLineLogs = {
    .stGetModules = "Failed to get url[%s], token[%s] modules.",
    .stNoModule = "Find no line detect module, url is: %s, token is: %s.",
    .stParseModule = "Failed to parse url[%s], token[%s] line module Parameters.",
    .stGetModule = "Failed to get url[%s], token[%s] line alarm module.",
    .stParseRules = "Failed to parse url[%s], token[%s] line rules info.",
    .stParseRule = nullptr,
    .stGetRules = "Failed to get url[%s], token[%s] line alarm rules.",
    .stSetModules = "Failed to get url[%s], token[%s] modules.",
    .stNoParams = "Invalid input param Parameters or SimpleItem",
    .stModuleConf = "Failed to modify line module conf, url is: %s, token is: %s.",
    .stModuleWrite = "Failed to modify line module, url is: %s, token is: %s.",
    .stSetModule = "Failed to modify line detect module, url is: %s, token is: %s.",
    .stSetRules = "Failed to get url[%s], token[%s] rules.",
    .stRulesFailed = "Failed to set Line rules.",
    .stRulesConf = "Failed to modify url[%s], token[%s] line rules config.",
    .stRuleWrite = "Failed to modify line rules, url is: %s, token is: %s.",
    .stSetRule = "Failed to modify line detect rules, url is: %s, token is: %s.",
    .stOverMax = "The line rule found over the max num.",
    .stParseOne = "Failed to parse line detect rule[%s].",
    .stParseAll = "Failed to parse all line rules.",
    .stModMax = "The line rule modified has reached the max.",
    .stModParam = "Failed to modify line rule param.",
};

/* The items of one rule (a copy of the record's rule for a write). */
struct LineBinds {
    // The binds keep the addresses of r's fields, so r must outlive this object. A read stores
    // through these pointers and a write takes its values from them, which lets one table serve
    // both directions.
    explicit LineBinds(OAG_SMART_LINE_RULE_S &r)
        : astSimple{{"Sensitivity", OAG_SmartItemKind::kNumber, &r.u32Sensitivity},
                    {"LineEnable", OAG_SmartItemKind::kFlag, &r.u32Enable},
                    {"TriggerDirec", OAG_SmartItemKind::kNumber, &r.u32TriggerDirec}},
          astElem{{"Segments", nullptr, &r.stStart, &r.stEnd}}
    {
    }
    // The size is repeated as the literal 3 in both functions below; a fourth bind is not looked
    // at until those counts change too.
    OAG_SMART_SIMPLE_BIND_S astSimple[3];
    // The null second member is the area pointer: it makes the element helpers treat Segments as a
    // two-point line.
    OAG_SMART_ELEM_BIND_S astElem[1];
};

// Simple items come first, and their failure skips the elements. Fields stored before a failure
// stay stored, and a field whose item is absent keeps its old value.
uint32_t LineParseRule(const struct tt__ItemList &stParams, OAG_SMART_LINE_RULE_S &stRule)
{
    LineBinds stBinds(stRule);
    uint32_t u32Ret = OAG_Smart_ReadSimple(stParams, stBinds.astSimple, 3, kLineVisit);
    return u32Ret != 0 ? u32Ret : OAG_Smart_ReadElements(stParams, stBinds.astElem, 1, kLineVisit);
}

// Edits the given list in place: only items already in it get new texts, none is added.
uint32_t LineWriteRule(OAG_SOAP_CTX_S *pstSoap, struct tt__ItemList &stParams, const OAG_SMART_LINE_RULE_S &stRec)
{
    // The binds need non-const pointers while stRec is const, hence the copy.
    OAG_SMART_LINE_RULE_S stRule = stRec;
    LineBinds stBinds(stRule);
    uint32_t u32Ret = OAG_Smart_WriteSimple(pstSoap, stParams, stBinds.astSimple, 3, kLineVisit);
    // Segments is still untouched at this point, though earlier simple items may already carry new
    // texts.
    if (u32Ret != 0) {
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to modify line detect rule simple item.");
        return u32Ret;
    }
    u32Ret = OAG_Smart_WriteElements(pstSoap, stParams, stBinds.astElem, 1, kLineVisit);
    if (u32Ret != 0)
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to modify line detect rule element item.");
    return u32Ret;
}

} // namespace

// The hook table starts zeroed, so line detection cannot be reached through it before this has
// run.
void OAG_Onvif_SmartLine_Ctor()
{
    gstOagOnvifSmartFunc.pfnGetLine = OAG_Onvif_GetLineDetectParam;
    gstOagOnvifSmartFunc.pfnSetLine = OAG_Onvif_ModifyLineDetectParam;
}

uint32_t OAG_Onvif_GetLineDetectParam(const char *pszUrl, const char *pszToken, const char *pszUser,
                                      const char *pszPasswd, OAG_SMART_LINE_DETECT_S *pstRec)
{
    return OAG_Smart_GetRuled<OAG_SMART_LINE_DETECT_S, OAG_SMART_LINE_RULE_S>(
        {pszUrl, pszToken, pszUser, pszPasswd, "line", &kLineLogs}, kLineKey, pstRec, LineParseRule);
}

uint32_t OAG_Onvif_ModifyLineDetectParam(const char *pszUrl, const char *pszToken, const char *pszUser,
                                         const char *pszPasswd, const OAG_SMART_LINE_DETECT_S *pstRec)
{
    return OAG_Smart_SetRuled<OAG_SMART_LINE_DETECT_S, OAG_SMART_LINE_RULE_S>(
        {pszUrl, pszToken, pszUser, pszPasswd, "line", &kLineLogs}, kLineKey, pstRec, LineWriteRule);
}
