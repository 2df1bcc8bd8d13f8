/*
 * Smart-alarm framework: the hook table, which detections a camera offers,
 * the module and rule list wrappers and the item helpers the detections
 * share. Module and rule lists always go back to the camera whole, as read,
 * with only changed value texts replaced.
 */
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src/oag/onvif/oag_onvif_smart_internal.h"

// Starts with all hooks null. Each detection's Ctor function fills in its own entries, so those
// must run before a caller goes through the table.
OAG_ONVIF_SMART_FUNC_S gstOagOnvifSmartFunc = {};

namespace {

/* Kind keys, in the order a description name is tested. */
enum SmartKind { kAudio, kLine, kField, kFace, kPeopleCnt, kKindNum };
// Indexed by SmartKind, so the order here and in the enum must change together.
const char *const kKindKeys[kKindNum] = {"Audio", "LineDetect", "FieldDetect", "FaceDetect", "CountAggregation"};

// Only ever sets flags to true and never clears one, so the caller must pass an array of kKindNum
// entries that starts out false.
void Classify(const struct tt__ConfigDescription *pstDesc, int s32Num, bool *pbFound)
{
    // A null array or a count of zero or less makes no pass at all, which leaves every flag as it
    // was.
    for (int i = 0; pstDesc && i < s32Num; i++) {
        // One description without a name is logged and passed over; the others still count.
        if (!pstDesc[i].Name) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Invalid input param.");
            continue;
        }
        int k = 0;
        // Stops at the first key that matches, so a description sets at most one flag. If k
        // reaches kKindNum, no key matched and pbFound must not be indexed with it.
        while (k < kKindNum && !BP_strnstr(pstDesc[i].Name, kKindKeys[k], strlen(kKindKeys[k])))
            k++;
        if (k < kKindNum)
            pbFound[k] = true;
        else
            OAG_LOG(BP_LOG_DETAIL, 0, "The alarm[%s] do not by concerned.", pstDesc[i].Name);
    }
}

/* The supported module kinds (bRules false) or rule kinds. */
void ReadSupported(const char *pszUrl, const char *pszUser, const char *pszPasswd, const char *pszToken, bool bRules,
                   bool *pbFound)
{
    OAG_OnvifSharedCtx stCtx;
    OAG_SOAP_CTX_S *pstSoap = stCtx.Open(pszUser, pszPasswd, "Failed to init soap object.");
    // Holds for an unopened context and for a failed call. It is replaced by 102 when the answer
    // lacks its list and by 0 once the descriptions were classified.
    uint32_t u32Ret = 112;
    if (pstSoap && !bRules) {
        // soap_strdup places the copy in memory managed by the gSOAP context, so nothing here
        // frees it.
        struct _tan__GetSupportedAnalyticsModules stReq = {soap_strdup(pstSoap, pszToken)};
        struct _tan__GetSupportedAnalyticsModulesResponse stRsp = {};
        int s32Err = OAG_Onvif_Call(pstSoap, [&] {
            return soap_call___tan_ae__GetSupportedAnalyticsModules(pstSoap, pszUrl, nullptr, &stReq, &stRsp);
        });
        // Reading this before the error check is fine because stRsp was zeroed: without an answer
        // the pointer is null.
        const struct tt__SupportedAnalyticsModules *pst = stRsp.SupportedAnalyticsModules;
        if (s32Err) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get GetSupportedAnalyticsModules, url is: %s, err is: %d.",
                    pszUrl, s32Err);
        } else if (!pst || (pst->__sizeAnalyticsModuleDescription > 0 && !pst->AnalyticsModuleDescription)) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Succeed to get url[%s] supported modules, but the config is null.",
                    pszUrl);
            u32Ret = 102;
        } else {
            // An empty list is a valid answer: it is only logged, Classify makes no pass, and the
            // result is 0 with no flag set.
            if (pst->__sizeAnalyticsModuleDescription <= 0)
                OAG_LOG(BP_LOG_DETAIL, 0, "Get url[%s] supported analytics modules succeed, but the num is zero.",
                        pszUrl);
            Classify(pst->AnalyticsModuleDescription, pst->__sizeAnalyticsModuleDescription, pbFound);
            u32Ret = 0;
        }
    } else if (pstSoap) {
        // The rule branch follows the same steps with the rule service's request. One call of this
        // function sends one of the two requests, never both.
        struct _tan__GetSupportedRules stReq = {soap_strdup(pstSoap, pszToken)};
        struct _tan__GetSupportedRulesResponse stRsp = {};
        int s32Err = OAG_Onvif_Call(pstSoap, [&] {
            return soap_call___tan_re__GetSupportedRules(pstSoap, pszUrl, nullptr, &stReq, &stRsp);
        });
        const struct tt__SupportedRules *pst = stRsp.SupportedRules;
        if (s32Err) {
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get GetSupportedRules, url is: %s, err is: %d.", pszUrl,
                    s32Err);
        } else if (!pst || (pst->__sizeRuleDescription > 0 && !pst->RuleDescription)) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Succeed to get url[%s] supported rules, but the config is null.",
                    pszUrl);
            u32Ret = 102;
        } else {
            if (pst->__sizeRuleDescription <= 0)
                OAG_LOG(BP_LOG_DETAIL, 0, "Get url[%s] supported rules succeed, but the num is zero.", pszUrl);
            Classify(pst->RuleDescription, pst->__sizeRuleDescription, pbFound);
            u32Ret = 0;
        }
    }
    // The code ends here, in the log. To the caller, a request that failed looks the same as a
    // camera offering none of the kinds.
    if (u32Ret != 0)
        OAG_LOG(BP_LOG_DETAIL, u32Ret, bRules ? "Failed to get url[%s], token[%s] support alarm Rules."
                                  : "Failed to get url[%s], token[%s] support alarm modules.",
                pszUrl, pszToken);
}

// Returns true when the arguments must be refused. On good ones it also sets the credentials on
// the context, so the list wrappers below have to call it before their request.
bool BadListArgs(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, const char *pszToken, const char *pszUser,
                 const char *pszPasswd, const void *pvList)
{
    // The order matters: pszToken is tested for null before its first character is read.
    if (!pstSoap || OAG_Onvif_BadArgs(pszUrl, pszUser, pszPasswd) || !pszToken || pszToken[0] == '\0' || !pvList) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
        return true;
    }
    // Set on each wrapper call, so a phase that reads and then writes on one context sets them
    // twice.
    OAG_SOAP_PUB_SetAuth(pstSoap, pszUser, pszPasswd);
    return false;
}

} // namespace

void OAG_Onvif_SmartAlarm_Ctor() { gstOagOnvifSmartFunc.pfnGetSmartAlarmCap = OAG_Onvif_GetSmartAlarmCap; }

// Looks at the first four characters only and ignores case: "TRUE" gives 1, while "1", "on" and a
// null pointer give 0.
uint32_t OAG_Onvif_SmartFlagValue(const char *pszText)
{
    return pszText && strncasecmp(pszText, "true", 4) == 0 ? 1 : 0;
}

// Only the value 1 becomes "true"; 0 and also 2 become "false".
const char *OAG_Onvif_SmartFlagText(uint32_t u32Flag) { return u32Flag == 1 ? "true" : "false"; }

// Asks for the supported modules and the supported rules, then combines the two sets of flags. It
// returns 0 once the arguments pass, even if both requests fail; the support flags and ranges are
// then all zero.
uint32_t OAG_Onvif_GetSmartAlarmCap(const char *pszUrl, const char *pszUser, const char *pszPasswd,
                                    const char *pszToken, OAG_CHL_ALARM_CAP_S *pstCap)
{
    if (!pszUrl || pszUrl[0] == '\0' || !pszToken || pszToken[0] == '\0' || !pszUser || !pszPasswd || !pstCap) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input Param.");
        return BP_E_PARAM;
    }
    // Classify only adds true values, so both arrays have to start as false.
    bool abModules[kKindNum] = {}, abRules[kKindNum] = {};
    ReadSupported(pszUrl, pszUser, pszPasswd, pszToken, false, abModules);
    ReadSupported(pszUrl, pszUser, pszPasswd, pszToken, true, abRules);
    OAG_SMART_ALARM_CAP_S &c = pstCap->stSmart;
    // A kind counts only when it is offered both as a module and as a rule: a line module without
    // a line rule gives 0.
    auto both = [&](SmartKind k) { return uint32_t(abModules[k] && abRules[k]); };
    // Audio is judged by its module alone; an audio rule in the answer makes no difference.
    c.u32AudioSupport = abModules[kAudio] ? 1 : 0;
    c.u16AudioMin = 0;
    // The ranges are fixed here, not read from the camera: 0 to 400 with audio support, otherwise
    // 0 to 0.
    c.u16AudioMax = c.u32AudioSupport ? 400 : 0;
    c.u32FaceSupport = both(kFace);
    c.u32FieldSupport = both(kField);
    // The field limits depend on the support flag set just before: times 1 to 10 and percentages 1
    // to 100 with support, all zero without it.
    c.u16FieldTimeMin = c.u32FieldSupport ? 1 : 0;
    c.u16FieldTimeMax = c.u32FieldSupport ? 10 : 0;
    c.u16FieldPercentMin = c.u32FieldSupport ? 1 : 0;
    c.u16FieldPercentMax = c.u32FieldSupport ? 100 : 0;
    c.u32LineSupport = both(kLine);
    c.u32PeopleCntSupport = both(kPeopleCnt);
    return 0;
}

// On success pstList receives just the count and the pointer of the answer's array. The entries
// stay in the context's memory, so the list may be used only as long as that memory lives. Edits
// made through it are what OAG_Onvif_ModifyModules later sends.
uint32_t OAG_Onvif_GetModules(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, const char *pszToken, const char *pszUser,
                              const char *pszPasswd, OAG_SMART_CFG_LIST_S *pstList)
{
    if (BadListArgs(pstSoap, pszUrl, pszToken, pszUser, pszPasswd, pstList))
        return BP_E_PARAM;
    struct _tan__GetAnalyticsModules stReq = {soap_strdup(pstSoap, pszToken)};
    struct _tan__GetAnalyticsModulesResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(
        pstSoap, [&] { return soap_call___tan_ae__GetAnalyticsModules(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get analytics modules,token is: %s, url: %s, err is: %d.",
                pszToken, pszUrl, s32Err);
        return BP_E_GENERAL;
    }
    // Unlike the supported-modules query, an empty list is an error here: there would be nothing
    // to search or to send back.
    if (stRsp.__sizeAnalyticsModule <= 0 || !stRsp.AnalyticsModule) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM,
                "Succeed to get url[%s], token[%s] modules, but the device have no modules config.", pszUrl, pszToken);
        return BP_E_PARAM;
    }
    *pstList = {stRsp.__sizeAnalyticsModule, stRsp.AnalyticsModule};
    return 0;
}

// The rule counterpart of OAG_Onvif_GetModules, with the same bond between the list and the
// context's memory. pstList is left alone on failure.
uint32_t OAG_Onvif_GetRules(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, const char *pszToken, const char *pszUser,
                            const char *pszPasswd, OAG_SMART_CFG_LIST_S *pstList)
{
    if (BadListArgs(pstSoap, pszUrl, pszToken, pszUser, pszPasswd, pstList))
        return BP_E_PARAM;
    struct _tan__GetRules stReq = {soap_strdup(pstSoap, pszToken)};
    struct _tan__GetRulesResponse stRsp = {};
    int s32Err =
        OAG_Onvif_Call(pstSoap, [&] { return soap_call___tan_re__GetRules(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to get analytics rules,token is: %s, url: %s, err is: %d.",
                pszToken, pszUrl, s32Err);
        return BP_E_GENERAL;
    }
    if (stRsp.__sizeRule <= 0 || !stRsp.Rule) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM,
                "Succeed to get url[%s], token[%s] rules, but the device have no rules config.", pszUrl, pszToken);
        return BP_E_PARAM;
    }
    *pstList = {stRsp.__sizeRule, stRsp.Rule};
    return 0;
}

// Sends the array the list points to, without copying it. The list should be the full one that was
// read, with the wanted texts replaced in place.
uint32_t OAG_Onvif_ModifyModules(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, const char *pszToken,
                                 const char *pszUser, const char *pszPasswd, const OAG_SMART_CFG_LIST_S *pstList)
{
    // BadListArgs refuses a null pstList first, which is why pstCfg can be read after it.
    if (BadListArgs(pstSoap, pszUrl, pszToken, pszUser, pszPasswd, pstList) || !pstList->pstCfg)
        return BP_E_PARAM;
    struct _tan__ModifyAnalyticsModules stReq = {soap_strdup(pstSoap, pszToken), pstList->s32Num, pstList->pstCfg};
    struct _tan__ModifyAnalyticsModulesResponse stRsp = {};
    int s32Err = OAG_Onvif_Call(
        pstSoap, [&] { return soap_call___tan_ae__ModifyAnalyticsModules(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to modify analytics modules, token is: %s, url: %s, err is: %d.",
                pszToken, pszUrl, s32Err);
        return BP_E_GENERAL;
    }
    return 0;
}

// Takes the full rule list, including the rules the caller did not change, in the way
// OAG_Onvif_ModifyModules does for modules.
uint32_t OAG_Onvif_ModifyRules(OAG_SOAP_CTX_S *pstSoap, const char *pszUrl, const char *pszToken, const char *pszUser,
                               const char *pszPasswd, const OAG_SMART_CFG_LIST_S *pstList)
{
    if (BadListArgs(pstSoap, pszUrl, pszToken, pszUser, pszPasswd, pstList) || !pstList->pstCfg)
        return BP_E_PARAM;
    // The initialisers fill token, count and array by position.
    struct _tan__ModifyRules stReq = {soap_strdup(pstSoap, pszToken), pstList->s32Num, pstList->pstCfg};
    struct _tan__ModifyRulesResponse stRsp = {};
    int s32Err =
        OAG_Onvif_Call(pstSoap, [&] { return soap_call___tan_re__ModifyRules(pstSoap, pszUrl, nullptr, &stReq, &stRsp); });
    if (s32Err) {
        OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to modify rules, token is: %s, url: %s, err is: %d.", pszToken,
                pszUrl, s32Err);
        return BP_E_GENERAL;
    }
    return 0;
}

// Gives 1 when the key matches Name or Type. Both must be present: a config lacking either gives 0
// and logs an error, even if the other would match.
uint32_t OAG_Onvif_bFindMatchAlarm(const struct tt__Config *pstCfg, const char *pszKey)
{
    if (!pstCfg || !pstCfg->Name || !pstCfg->Type || !pszKey) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return 0;
    }
    size_t ulLen = strlen(pszKey);
    // The || binds tighter than the ?:, so the 1 or 0 is chosen from both comparisons together.
    return BP_strnstr(pstCfg->Name, pszKey, ulLen) || BP_strnstr(pstCfg->Type, pszKey, ulLen) ? 1 : 0;
}

// Changes the first complete "Enable" item and stops there. Without one it returns BP_E_PARAM and
// the items stay as they were.
uint32_t OAG_Onvif_ModifyModuleEnable(OAG_SOAP_CTX_S *pstSoap, uint32_t u32Enable, int32_t s32Num,
                                      struct tt__SimpleItem *pstItems)
{
    if (!pstSoap || s32Num <= 0 || !pstItems) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    for (int32_t i = 0; i < s32Num; i++) {
        struct tt__SimpleItem &stItem = pstItems[i];
        // An incomplete item does not end the search, it only cannot be the one to change.
        if (!stItem.Name || !stItem.Value) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
            continue;
        }
        if (OAG_Onvif_ItemIs(stItem.Name, "Enable")) {
            // The new text goes into the context's memory, so it lasts beyond this function, until
            // the list is sent.
            stItem.Value = soap_strdup(pstSoap, OAG_Onvif_SmartFlagText(u32Enable));
            return 0;
        }
        OAG_LOG(BP_LOG_DETAIL, 0, "The simeple item[%s] do not be concerned.", stItem.Name);
    }
    return BP_E_PARAM;
}

// Works on the one item it is given and refuses any other name, so a caller may offer it items
// without sorting them first.
uint32_t OAG_Onvif_SetSensitivity(OAG_SOAP_CTX_S *pstSoap, uint32_t u32Value, struct tt__SimpleItem *pstItem)
{
    if (!pstSoap || !pstItem || !OAG_Onvif_ItemIs(pstItem->Name, "Sensitivity"))
        return BP_E_PARAM;
    // The largest value, 4294967295, takes 10 digits and the terminator, so 32 bytes always
    // suffice.
    char szNum[32];
    snprintf(szNum, sizeof(szNum), "%u", u32Value);
    pstItem->Value = soap_strdup(pstSoap, szNum);
    return 0;
}

// Read as a decimal number: "50" gives 50 and a text without leading digits gives 0. On an error
// return the output is not touched.
uint32_t OAG_Onvif_GetSensitivity(const struct tt__SimpleItem *pstItem, uint32_t *pu32Value)
{
    if (!pstItem || !pstItem->Value || !pu32Value || !OAG_Onvif_ItemIs(pstItem->Name, "Sensitivity"))
        return BP_E_PARAM;
    *pu32Value = uint32_t(strtoul(pstItem->Value, nullptr, 10));
    return 0;
}

// The two parts are treated differently: a missing "Enable" is tolerated and leaves u32Enable as
// the caller set it, while a missing "Field" is an error.
uint32_t OAG_Onvif_ParseModuleCommonParam(const struct tt__ItemList *pstParams, OAG_SMART_MODULE_COMMON_S *pstOut)
{
    if (!pstParams || !pstOut || pstParams->__sizeSimpleItem <= 0 || !pstParams->SimpleItem ||
        pstParams->__sizeElementItem <= 0 || !pstParams->ElementItem) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    for (int i = 0; i < pstParams->__sizeSimpleItem; i++) {
        const struct tt__SimpleItem &stItem = pstParams->SimpleItem[i];
        if (!stItem.Name || !stItem.Value) {
            OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
            continue;
        }
        if (OAG_Onvif_ItemIs(stItem.Name, "Enable")) {
            pstOut->u32Enable = OAG_Onvif_SmartFlagValue(stItem.Value);
            // Only the first "Enable" counts.
            break;
        }
    }
    for (int i = 0; i < pstParams->__sizeElementItem; i++) {
        // Reset on every pass, because the helper sets it to 1 but never back to 0.
        uint32_t u32Found = 0;
        uint32_t u32Ret = OAG_Onvif_GetFieldInfoByEleItem(&pstParams->ElementItem[i], &u32Found, &pstOut->stField);
        // The first Field decides the result, even when its text could not be parsed; later ones
        // are not tried.
        if (u32Found)
            return u32Ret;
    }
    OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Find no field info in element item.");
    return BP_E_PARAM;
}

// Reports through two channels: *pu32Found tells whether this was the Field item, the return value
// whether it could be handled. Another item returns 0 without touching *pu32Found, so the caller
// must clear it first.
uint32_t OAG_Onvif_GetFieldInfoByEleItem(const struct _tt__ItemList_ElementItem *pstItem, uint32_t *pu32Found,
                                         OAG_SMART_AREA_S *pstArea)
{
    if (!pstItem || !pstItem->Name || !pstItem->__any || !pu32Found || !pstArea) {
        OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
        return BP_E_PARAM;
    }
    if (!OAG_Onvif_ItemIs(pstItem->Name, "Field"))
        return 0;
    *pu32Found = 1;
    // The found flag is already set by now, which lets the caller tell a Field that fails to parse
    // from no Field at all.
    uint32_t u32Ret = OAG_Onvif_GetFieldInfoByXmlStr(pstItem->__any, pstArea);
    if (u32Ret != 0) {
        char szShown[257] = {}; /* the first 256 characters of the text */
        snprintf(szShown, sizeof(szShown), "%s", pstItem->__any);
        OAG_LOG(BP_LOG_ERROR, u32Ret, "Failed to parse field info by xmlstring[%s].", szShown);
    }
    return u32Ret;
}
