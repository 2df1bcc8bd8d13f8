/*
 * The stand-in's analytics service (tan): module and rule lists of one
 * video analytics configuration, read strictly as the published schema
 * has them (Config: Parameters, Name and Type required; ElementItem: one
 * element of any content).
 */

//gsoap tan schema namespace: http://www.onvif.org/ver20/analytics/wsdl
//gsoap tan schema elementForm: qualified
//gsoap tan schema attributeForm: unqualified
//gsoap tan service name: Analytics
//gsoap tan service namespace: http://www.onvif.org/ver20/analytics/wsdl

struct _tt__AnalyticsItem_SimpleItem { @char *Name 1; @char *Value 1; };
struct _tt__AnalyticsItem_ElementItem { _XML __any; @char *Name 1; };
struct tt__AnalyticsItemList {
    $int __sizeSimpleItem;
    struct _tt__AnalyticsItem_SimpleItem *SimpleItem;
    $int __sizeElementItem;
    struct _tt__AnalyticsItem_ElementItem *ElementItem;
};
struct tt__Config { struct tt__AnalyticsItemList *Parameters 1; @char *Name 1; @char *Type 1; };

struct _tan__GetSupportedAnalyticsModules { char *ConfigurationToken 1; };
struct _tan__GetSupportedAnalyticsModulesResponse { };
struct _tan__GetAnalyticsModules { char *ConfigurationToken 1; };
struct _tan__GetAnalyticsModulesResponse { };
struct _tan__ModifyAnalyticsModules {
    char *ConfigurationToken 1;
    $int __sizeAnalyticsModule 1;
    struct tt__Config *AnalyticsModule;
};
struct _tan__ModifyAnalyticsModulesResponse { };
struct _tan__GetSupportedRules { char *ConfigurationToken 1; };
struct _tan__GetSupportedRulesResponse { };
struct _tan__GetRules { char *ConfigurationToken 1; };
struct _tan__GetRulesResponse { };
struct _tan__CreateRules { char *ConfigurationToken 1; $int __sizeRule 1; struct tt__Config *Rule; };
struct _tan__CreateRulesResponse { };
struct _tan__ModifyRules { char *ConfigurationToken 1; $int __sizeRule 1; struct tt__Config *Rule; };
struct _tan__ModifyRulesResponse { };
struct _tan__DeleteRules { char *ConfigurationToken 1; $int __sizeRuleName 1; char **RuleName; };
struct _tan__DeleteRulesResponse { };

int __tan__GetSupportedAnalyticsModules(struct _tan__GetSupportedAnalyticsModules *tan__GetSupportedAnalyticsModules, struct _tan__GetSupportedAnalyticsModulesResponse *tan__GetSupportedAnalyticsModulesResponse);
int __tan__GetAnalyticsModules(struct _tan__GetAnalyticsModules *tan__GetAnalyticsModules, struct _tan__GetAnalyticsModulesResponse *tan__GetAnalyticsModulesResponse);
int __tan__ModifyAnalyticsModules(struct _tan__ModifyAnalyticsModules *tan__ModifyAnalyticsModules, struct _tan__ModifyAnalyticsModulesResponse *tan__ModifyAnalyticsModulesResponse);
int __tan__GetSupportedRules(struct _tan__GetSupportedRules *tan__GetSupportedRules, struct _tan__GetSupportedRulesResponse *tan__GetSupportedRulesResponse);
int __tan__GetRules(struct _tan__GetRules *tan__GetRules, struct _tan__GetRulesResponse *tan__GetRulesResponse);
int __tan__CreateRules(struct _tan__CreateRules *tan__CreateRules, struct _tan__CreateRulesResponse *tan__CreateRulesResponse);
int __tan__ModifyRules(struct _tan__ModifyRules *tan__ModifyRules, struct _tan__ModifyRulesResponse *tan__ModifyRulesResponse);
int __tan__DeleteRules(struct _tan__DeleteRules *tan__DeleteRules, struct _tan__DeleteRulesResponse *tan__DeleteRulesResponse);
