/*
 * What the five smart-alarm detections share: item bindings (a record field
 * and its encoding), the readers and writers of simple and element items,
 * and the module and rule phases of a get and a set.
 */
#ifndef NVR_OAG_ONVIF_OAG_ONVIF_SMART_INTERNAL_H
#define NVR_OAG_ONVIF_OAG_ONVIF_SMART_INTERNAL_H

#include <cstddef>
#include <functional>

#include "src/oag/onvif/oag_onvif_analytics_internal.h"

enum class OAG_SmartItemKind {
    kFlag,        /* "true" / "false" */
    kNumber,      /* "%u" */
    kDuration,    /* ISO 8601 duration, written "PT%uS"; unreadable reads 0 */
    kDurationHMS, /* the same, written "PT%uH%uM%uS" */
    kAudioMode,   /* "Rise", "Fall", "Mutation", "Limit" */
};


/* A log text of a detection's table. The detections word the same event
 * differently, so each keeps its own texts; a format holds only %s
 * conversions, at most N, counted when the table is compiled, which keeps a
 * format picked per detection as safe as a literal. Of its N arguments the
 * format takes the last s32Args (a detection that names only the token
 * drops the address). Null: the detection logs nothing there. */
template <int N>
struct OAG_SmartFmt {
    consteval OAG_SmartFmt(std::nullptr_t) : pszFmt(nullptr), s32Args(0) {}
    consteval OAG_SmartFmt(const char *psz) : pszFmt(psz), s32Args(Count(psz)) {}
    const char *pszFmt;
    int s32Args;

private:
    static consteval int Count(const char *psz)
    {
        int n = 0;
        for (; *psz != '\0'; psz++) {
            if (*psz != '%')
                continue;
            psz++;
            if (*psz == '%')
                continue;
            if (*psz != 's')
                throw "a table format takes %s only";
            n++;
        }
        if (n > N)
            throw "a table format takes too many arguments";
        return n;
    }
};
using OAG_SmartCallFmt = OAG_SmartFmt<2>; /* url, token */
using OAG_SmartItemFmt = OAG_SmartFmt<1>; /* an item's name */

/* A SimpleItem name and the record field it reads into or writes from. */
struct OAG_SMART_SIMPLE_BIND_S {
    const char *pszName;
    OAG_SmartItemKind eKind;
    uint32_t *pu32Field;
    OAG_SmartFmt<1> stTrans = nullptr; /* a duration that cannot be read (the value); null: named by pszName */
};

/* Logs a table text with the last of pszA, pszB that it takes. */
void OAG_Smart_LogFmt(uint32_t u32Level, uint32_t u32Code, const char *pszFmt, int s32Args, const char *pszA,
                      const char *pszB);

/* The texts of one detection for the steps each detection words its own way. */
struct OAG_SMART_LOGS_S {
    OAG_SmartCallFmt stGetModules;  /* get: the module list not read */
    OAG_SmartCallFmt stNoModule;    /* get: no module of the key */
    OAG_SmartCallFmt stParseModule; /* get: the module not read */
    OAG_SmartCallFmt stGetModule;   /* get: any failure of the module phase */
    OAG_SmartCallFmt stParseRules;  /* get: a rule of the list failed */
    OAG_SmartCallFmt stParseRule;   /* get: the first rule not read */
    OAG_SmartCallFmt stGetRules;    /* get: any failure of the rule phase */
    OAG_SmartCallFmt stSetModules;  /* set: the module list not read */
    OAG_SmartCallFmt stNoParams;    /* set: the module without Parameters or SimpleItem */
    OAG_SmartCallFmt stModuleConf;  /* set: any failure before the module write */
    OAG_SmartCallFmt stModuleWrite; /* set: the module list not written */
    OAG_SmartCallFmt stSetModule;   /* set: any failure of the module phase */
    OAG_SmartCallFmt stSetRules;    /* set: the rule list not read */
    OAG_SmartCallFmt stRulesFailed; /* set: a rule failed, first line */
    OAG_SmartCallFmt stRulesConf;   /* set: a rule failed, second line */
    OAG_SmartCallFmt stRuleWrite;   /* set: the rule list not written */
    OAG_SmartCallFmt stSetRule;     /* set: any failure of the rule phase */
    /* The lines below name the detection in its own words; null: the line
     * all detections word alike, with pszWhat. */
    OAG_SmartCallFmt stOverMax = nullptr;  /* get: a rule beyond the most kept */
    OAG_SmartItemFmt stParseOne = nullptr; /* get: a rule not read (the rule's name) */
    OAG_SmartCallFmt stParseAll = nullptr; /* get: some rule not read */
    OAG_SmartCallFmt stModMax = nullptr;   /* set: more rules than the record holds */
    OAG_SmartCallFmt stModParam = nullptr; /* set: a rule not written */
    OAG_SmartCallFmt stNoRule = nullptr;   /* set: no rule of the key */
};

/* An ElementItem name and the area, or the line's two points. */
struct OAG_SMART_ELEM_BIND_S {
    const char *pszName;
    OAG_SMART_AREA_S *pstArea;  /* null: a line */
    OAG_SMART_POINT_S *pstStart;
    OAG_SMART_POINT_S *pstEnd;
    const char *pszReadFail = nullptr;  /* the item's own line when it is not read; null: the common one */
    const char *pszWriteFail = nullptr; /* the item's own line when it is not written; null: none */
};

/* How a visit treats items the bindings do not name, and items without a
 * name or value. */
struct OAG_SMART_VISIT_S {
    OAG_SmartItemFmt stOther; /* the level-1 line of an item the bindings do not name */
    bool bStopAtFirst;        /* end the visit at the first bound item */
};

/* Reads the bound SimpleItems in order (the first binding that matches an
 * item decides); an item without name or value gives 102. */
uint32_t OAG_Smart_ReadSimple(const struct tt__ItemList &stParams, const OAG_SMART_SIMPLE_BIND_S *pstBinds,
                              uint32_t u32Num, const OAG_SMART_VISIT_S &stVisit);
/* Writes the bound SimpleItems' new texts (copies in the context). */
uint32_t OAG_Smart_WriteSimple(OAG_SOAP_CTX_S *pstSoap, struct tt__ItemList &stParams,
                               const OAG_SMART_SIMPLE_BIND_S *pstBinds, uint32_t u32Num,
                               const OAG_SMART_VISIT_S &stVisit);
/* Reads the bound ElementItems (areas and two-point lines). */
uint32_t OAG_Smart_ReadElements(const struct tt__ItemList &stParams, const OAG_SMART_ELEM_BIND_S *pstBinds,
                                uint32_t u32Num, const OAG_SMART_VISIT_S &stVisit);
/* Rewrites the bound ElementItems' content. */
uint32_t OAG_Smart_WriteElements(OAG_SOAP_CTX_S *pstSoap, struct tt__ItemList &stParams,
                                 const OAG_SMART_ELEM_BIND_S *pstBinds, uint32_t u32Num,
                                 const OAG_SMART_VISIT_S &stVisit);

/* The line text of a start and an end point into pszOut (256 bytes);
 * 102 when it does not fit. */
uint32_t OAG_Smart_LineText(const OAG_SMART_POINT_S &stStart, const OAG_SMART_POINT_S &stEnd, char *pszOut,
                            uint32_t u32Size);

/* A call's address, token and login. */
struct OAG_SMART_CALL_S {
    const char *pszUrl;
    const char *pszToken;
    const char *pszUser;
    const char *pszPasswd;
    const char *pszWhat; /* the detection in the log lines all detections word alike */
    const OAG_SMART_LOGS_S *pstLogs;
};

/* A table text of the call, with its address and token. */
inline void OAG_Smart_Log(uint32_t u32Level, uint32_t u32Code, const OAG_SmartCallFmt &stFmt,
                          const OAG_SMART_CALL_S &stCall)
{
    OAG_Smart_LogFmt(u32Level, u32Code, stFmt.pszFmt, stFmt.s32Args, stCall.pszUrl, stCall.pszToken);
}
bool OAG_Smart_BadCall(const OAG_SMART_CALL_S &stCall, const void *pvRec);

/* One phase on a context of its own: reads the module (bRules false) or
 * rule list, runs fnWork on it and, when fnWork asks (bWrite), writes the
 * whole list back. The list read failure (logged as stReadFail), fnWork's
 * and the write's code (logged as stWriteFail). */
using OAG_SmartWorkFn = std::function<uint32_t(OAG_SOAP_CTX_S *, OAG_SMART_CFG_LIST_S &, bool *pbWrite)>;
uint32_t OAG_Smart_Phase(const OAG_SMART_CALL_S &stCall, bool bRules, const OAG_SmartCallFmt &stReadFail,
                         const OAG_SmartCallFmt &stWriteFail, const OAG_SmartWorkFn &fnWork);

/* The rule list read of a get, which every detection words alike. */
inline constexpr OAG_SmartCallFmt kOAG_SmartRulesRead{"Failed to get url[%s], token[%s] rules."};

/* The first entry that matches the key, or null. */
struct tt__Config *OAG_Smart_FindFirst(OAG_SMART_CFG_LIST_S &stList, const char *pszKey);

/* The module phase of a set: the detection's module, with Parameters and a
 * SimpleItem list (else 101), is changed by fnChange and the whole module
 * list written back. No module: 112. */
uint32_t OAG_Smart_SetModule(const OAG_SMART_CALL_S &stCall, const char *pszKey,
                             const std::function<uint32_t(OAG_SOAP_CTX_S *, struct tt__ItemList &)> &fnChange);

/* The common module parameters into a record's enable and field. */
inline uint32_t OAG_Smart_ReadCommon(const struct tt__ItemList *pstParams, uint32_t *pu32Enable,
                                     OAG_SMART_AREA_S *pstField)
{
    OAG_SMART_MODULE_COMMON_S stCommon = {*pu32Enable, *pstField};
    uint32_t u32Ret = OAG_Onvif_ParseModuleCommonParam(pstParams, &stCommon);
    *pu32Enable = stCommon.u32Enable;
    *pstField = stCommon.stField;
    return u32Ret;
}

/* Parameters with at least one SimpleItem and one ElementItem. */
inline bool OAG_Smart_HasBothItems(const struct tt__ItemList *pstParams)
{
    return pstParams && pstParams->__sizeSimpleItem > 0 && pstParams->SimpleItem &&
           pstParams->__sizeElementItem > 0 && pstParams->ElementItem;
}

/* The rule phase of a get with up to four rules (line crossing, intrusion):
 * every rule of the key is parsed into the record's next rule; a failed
 * rule is logged and the rest still read; 112 when any failed. */
template <typename R>
uint32_t OAG_Smart_GetRuleList(const OAG_SMART_CALL_S &stCall, const char *pszKey, uint32_t *pu32Num, R *pstRules,
                               const std::function<uint32_t(const struct tt__ItemList &, R &)> &fnParse)
{
    const OAG_SMART_LOGS_S &stLogs = *stCall.pstLogs;
    uint32_t u32Ret = OAG_Smart_Phase(stCall, true, kOAG_SmartRulesRead, nullptr,
                                      [&](OAG_SOAP_CTX_S *, OAG_SMART_CFG_LIST_S &stList, bool *) -> uint32_t {
        bool bFailed = false;
        for (int32_t i = 0; i < stList.s32Num; i++) {
            const struct tt__Config &stRule = stList.pstCfg[i];
            if (!stRule.Name || !stRule.Type || !OAG_Onvif_bFindMatchAlarm(&stRule, pszKey))
                continue;
            if (!stRule.Parameters) {
                OAG_LOG(BP_LOG_ERROR, BP_E_PARAM, "Invalid input param.");
                continue;
            }
            if (*pu32Num >= OAG_SMART_MAX_RULES) {
                if (stLogs.stOverMax.pszFmt != nullptr)
                    OAG_Smart_Log(BP_LOG_ERROR, 0, stLogs.stOverMax, stCall);
                else
                    OAG_LOG(BP_LOG_ERROR, 0, "The %s rule found over the max num.", stCall.pszWhat);
                continue;
            }
            uint32_t u32Parse = OAG_Smart_HasBothItems(stRule.Parameters) ? fnParse(*stRule.Parameters, pstRules[*pu32Num])
                                                                           : 102;
            if (u32Parse == 0) {
                (*pu32Num)++;
                continue;
            }
            if (stLogs.stParseOne.pszFmt != nullptr)
                OAG_Smart_LogFmt(BP_LOG_ERROR, u32Parse, stLogs.stParseOne.pszFmt, stLogs.stParseOne.s32Args, nullptr,
                                 stRule.Name);
            else
                OAG_LOG(BP_LOG_ERROR, u32Parse, "Failed to parse %s detect rule[%s].", stCall.pszWhat, stRule.Name);
            bFailed = true;
        }
        if (!bFailed)
            return 0u;
        if (stLogs.stParseAll.pszFmt != nullptr)
            OAG_Smart_Log(BP_LOG_ERROR, BP_E_GENERAL, stLogs.stParseAll, stCall);
        else
            OAG_LOG(BP_LOG_ERROR, BP_E_GENERAL, "Failed to parse all %s rules.", stCall.pszWhat);
        OAG_Smart_Log(BP_LOG_ERROR, BP_E_GENERAL, stLogs.stParseRules, stCall);
        return BP_E_GENERAL;
    });
    if (u32Ret != 0)
        OAG_Smart_Log(BP_LOG_ERROR, u32Ret, stLogs.stGetRules, stCall);
    return u32Ret;
}

/* The rule phase of a set with up to four rules: the camera's i-th rule of
 * the key gets the record's i-th rule; rules past the record's count keep
 * their values; nothing is written when a rule failed (112). */
template <typename R>
uint32_t OAG_Smart_SetRuleList(const OAG_SMART_CALL_S &stCall, const char *pszKey, uint32_t u32Num, const R *pstRules,
                               const std::function<uint32_t(OAG_SOAP_CTX_S *, struct tt__ItemList &, const R &)> &fnWrite)
{
    uint32_t u32Max = u32Num < OAG_SMART_MAX_RULES ? u32Num : OAG_SMART_MAX_RULES;
    const OAG_SMART_LOGS_S &stLogs = *stCall.pstLogs;
    uint32_t u32Ret = OAG_Smart_Phase(stCall, true, stLogs.stSetRules, stLogs.stRuleWrite,
                                      [&](OAG_SOAP_CTX_S *pstSoap, OAG_SMART_CFG_LIST_S &stList,
                                          bool *pbWrite) -> uint32_t {
        uint32_t u32Done = 0;
        bool bFailed = false;
        for (int32_t i = 0; i < stList.s32Num; i++) {
            struct tt__Config &stRule = stList.pstCfg[i];
            if (!stRule.Parameters || !stRule.Name || !stRule.Type)
                continue;
            if (u32Done >= u32Max) {
                if (stLogs.stModMax.pszFmt != nullptr)
                    OAG_Smart_Log(1, 0, stLogs.stModMax, stCall);
                else
                    OAG_LOG(BP_LOG_DETAIL, 0, "The %s rule modified has reached the max.", stCall.pszWhat);
                break;
            }
            if (!OAG_Onvif_bFindMatchAlarm(&stRule, pszKey)) {
                OAG_LOG(BP_LOG_DETAIL, 0, "The alarm[%s] do not be concerned.", stRule.Name);
                continue;
            }
            const R &stRec = pstRules[u32Done++];
            uint32_t u32Write = OAG_Smart_HasBothItems(stRule.Parameters) ? fnWrite(pstSoap, *stRule.Parameters, stRec)
                                                                           : 102;
            if (u32Write != 0) {
                if (stLogs.stModParam.pszFmt != nullptr)
                    OAG_Smart_Log(BP_LOG_ERROR, u32Write, stLogs.stModParam, stCall);
                else
                    OAG_LOG(BP_LOG_ERROR, u32Write, "Failed to modify %s rule param.", stCall.pszWhat);
                bFailed = true;
            }
        }
        if (bFailed) {
            OAG_Smart_Log(BP_LOG_ERROR, BP_E_GENERAL, stLogs.stRulesFailed, stCall);
            OAG_Smart_Log(BP_LOG_ERROR, BP_E_GENERAL, stLogs.stRulesConf, stCall);
            return BP_E_GENERAL;
        }
        *pbWrite = true;
        return 0u;
    });
    if (u32Ret != 0)
        OAG_Smart_Log(BP_LOG_ERROR, u32Ret, stLogs.stSetRule, stCall);
    return u32Ret;
}

/* The module phase of a get: the first module of the key read by fnParse;
 * no such module: 112. */
uint32_t OAG_Smart_GetModule(const OAG_SMART_CALL_S &stCall, const char *pszKey,
                             const std::function<uint32_t(const struct tt__ItemList *)> &fnParse);
/* The single-rule phases (face detection, people counting): the first rule
 * of the key. A get without it: 112; a set without it: 102. */
uint32_t OAG_Smart_GetFirstRule(const OAG_SMART_CALL_S &stCall, const char *pszKey,
                                const std::function<uint32_t(const struct tt__ItemList &)> &fnParse);
uint32_t OAG_Smart_SetFirstRule(const OAG_SMART_CALL_S &stCall, const char *pszKey,
                                const std::function<uint32_t(OAG_SOAP_CTX_S *, struct tt__ItemList &)> &fnWrite);

/* Get and set of a detection whose module holds an enable flag and a field
 * and whose rules (up to four) are the record's rule list: line crossing
 * and intrusion. */
template <typename D, typename R>
uint32_t OAG_Smart_GetRuled(const OAG_SMART_CALL_S &stCall, const char *pszKey, D *pstRec,
                            const std::function<uint32_t(const struct tt__ItemList &, R &)> &fnParse)
{
    if (OAG_Smart_BadCall(stCall, pstRec))
        return BP_E_PARAM;
    uint32_t u32Ret = OAG_Smart_GetModule(stCall, pszKey, [&](const struct tt__ItemList *pstParams) {
        return OAG_Smart_ReadCommon(pstParams, &pstRec->u32Enable, &pstRec->stField);
    });
    if (u32Ret != 0)
        return u32Ret;
    return OAG_Smart_GetRuleList<R>(stCall, pszKey, &pstRec->u32RuleNum, pstRec->astRule, fnParse);
}

template <typename D, typename R>
uint32_t OAG_Smart_SetRuled(const OAG_SMART_CALL_S &stCall, const char *pszKey, const D *pstRec,
                            const std::function<uint32_t(OAG_SOAP_CTX_S *, struct tt__ItemList &, const R &)> &fnWrite)
{
    if (OAG_Smart_BadCall(stCall, pstRec))
        return BP_E_PARAM;
    uint32_t u32Ret = OAG_Smart_SetModule(stCall, pszKey, [&](OAG_SOAP_CTX_S *pstSoap, struct tt__ItemList &stParams) {
        return OAG_Onvif_ModifyModuleEnable(pstSoap, pstRec->u32Enable, stParams.__sizeSimpleItem, stParams.SimpleItem);
    });
    if (u32Ret != 0)
        return u32Ret;
    return OAG_Smart_SetRuleList<R>(stCall, pszKey, pstRec->u32RuleNum, pstRec->astRule, fnWrite);
}

#endif
