/*
 * Analytics service (tan, ONVIF analytics WSDL 2.0): the modules and rules
 * of a video analytics configuration, read and written as tt:Config lists.
 * The analytics engine operations run on binding tan_ae, the rule engine
 * operations on tan_re.
 *
 * Departures from the published schema:
 *  - Config Type, ConfigDescription Name and the item descriptions' Type
 *    (xs:QName) are plain text: the client matches them by substring and
 *    writes a declared "tt:" or "xs:" prefix;
 *  - a description's Messages carry Source, Key and Data, no Extension.
 */

//gsoap tan schema namespace: http://www.onvif.org/ver20/analytics/wsdl
//gsoap tan schema elementForm: qualified
//gsoap tan schema attributeForm: unqualified

//gsoap tan_ae service name: AnalyticsEngineBinding
//gsoap tan_ae service namespace: http://www.onvif.org/ver20/analytics/wsdl/AnalyticsEngineBinding
//gsoap tan_re service name: RuleEngineBinding
//gsoap tan_re service namespace: http://www.onvif.org/ver20/analytics/wsdl/RuleEngineBinding

/* tt:ItemList (with its ElementItem) is declared with the event types. */
/* A module or a rule. */
struct tt__Config { struct tt__ItemList *Parameters 1; @char *Name 1; @char *Type 1; };
/* A parameter's name and type, simple or element alike. */
struct tt__ItemDescription { @char *Name 1; @char *Type 1; };
struct tt__ItemListDescription {
    $int __sizeSimpleItemDescription;
    struct tt__ItemDescription *SimpleItemDescription;
    $int __sizeElementItemDescription;
    struct tt__ItemDescription *ElementItemDescription;
};
/* An event a module or rule raises: its items and the topic it falls under. */
struct tt__ConfigMessageDescription {
    struct tt__ItemListDescription *Source 0;
    struct tt__ItemListDescription *Key 0;
    struct tt__ItemListDescription *Data 0;
    char *ParentTopic 1;
    @enum xsd__boolean *IsProperty 0;
};
struct tt__ConfigDescription {
    struct tt__ItemListDescription *Parameters 1;
    $int __sizeMessages;
    struct tt__ConfigMessageDescription *Messages;
    @char *Name 1;
};
struct tt__SupportedAnalyticsModules {
    $int __sizeAnalyticsModuleContentSchemaLocation;
    char **AnalyticsModuleContentSchemaLocation;
    $int __sizeAnalyticsModuleDescription;
    struct tt__ConfigDescription *AnalyticsModuleDescription;
};
struct tt__SupportedRules {
    $int __sizeRuleContentSchemaLocation;
    char **RuleContentSchemaLocation;
    $int __sizeRuleDescription;
    struct tt__ConfigDescription *RuleDescription;
};

struct _tan__GetSupportedAnalyticsModules { char *ConfigurationToken 1; };
struct _tan__GetSupportedAnalyticsModulesResponse {
    struct tt__SupportedAnalyticsModules *SupportedAnalyticsModules 1;
};
struct _tan__GetAnalyticsModules { char *ConfigurationToken 1; };
struct _tan__GetAnalyticsModulesResponse { $int __sizeAnalyticsModule; struct tt__Config *AnalyticsModule; };
struct _tan__ModifyAnalyticsModules {
    char *ConfigurationToken 1;
    $int __sizeAnalyticsModule 1;
    struct tt__Config *AnalyticsModule;
};
struct _tan__ModifyAnalyticsModulesResponse { };
struct _tan__GetSupportedRules { char *ConfigurationToken 1; };
struct _tan__GetSupportedRulesResponse { struct tt__SupportedRules *SupportedRules 1; };
struct _tan__GetRules { char *ConfigurationToken 1; };
struct _tan__GetRulesResponse { $int __sizeRule; struct tt__Config *Rule; };
struct _tan__CreateRules { char *ConfigurationToken 1; $int __sizeRule 1; struct tt__Config *Rule; };
struct _tan__CreateRulesResponse { };
struct _tan__ModifyRules { char *ConfigurationToken 1; $int __sizeRule 1; struct tt__Config *Rule; };
struct _tan__ModifyRulesResponse { };
struct _tan__DeleteRules { char *ConfigurationToken 1; $int __sizeRuleName 1; char **RuleName; };
struct _tan__DeleteRulesResponse { };

//gsoap tan_ae service method-action: GetSupportedAnalyticsModules http://www.onvif.org/ver20/analytics/wsdl/GetSupportedAnalyticsModules
int __tan_ae__GetSupportedAnalyticsModules(struct _tan__GetSupportedAnalyticsModules *tan__GetSupportedAnalyticsModules, struct _tan__GetSupportedAnalyticsModulesResponse *tan__GetSupportedAnalyticsModulesResponse);
//gsoap tan_ae service method-action: GetAnalyticsModules http://www.onvif.org/ver20/analytics/wsdl/GetAnalyticsModules
int __tan_ae__GetAnalyticsModules(struct _tan__GetAnalyticsModules *tan__GetAnalyticsModules, struct _tan__GetAnalyticsModulesResponse *tan__GetAnalyticsModulesResponse);
//gsoap tan_ae service method-action: ModifyAnalyticsModules http://www.onvif.org/ver20/analytics/wsdl/ModifyAnalyticsModules
int __tan_ae__ModifyAnalyticsModules(struct _tan__ModifyAnalyticsModules *tan__ModifyAnalyticsModules, struct _tan__ModifyAnalyticsModulesResponse *tan__ModifyAnalyticsModulesResponse);
//gsoap tan_re service method-action: GetSupportedRules http://www.onvif.org/ver20/analytics/wsdl/GetSupportedRules
int __tan_re__GetSupportedRules(struct _tan__GetSupportedRules *tan__GetSupportedRules, struct _tan__GetSupportedRulesResponse *tan__GetSupportedRulesResponse);
//gsoap tan_re service method-action: GetRules http://www.onvif.org/ver20/analytics/wsdl/GetRules
int __tan_re__GetRules(struct _tan__GetRules *tan__GetRules, struct _tan__GetRulesResponse *tan__GetRulesResponse);
//gsoap tan_re service method-action: CreateRules http://www.onvif.org/ver20/analytics/wsdl/CreateRules
int __tan_re__CreateRules(struct _tan__CreateRules *tan__CreateRules, struct _tan__CreateRulesResponse *tan__CreateRulesResponse);
//gsoap tan_re service method-action: ModifyRules http://www.onvif.org/ver20/analytics/wsdl/ModifyRules
int __tan_re__ModifyRules(struct _tan__ModifyRules *tan__ModifyRules, struct _tan__ModifyRulesResponse *tan__ModifyRulesResponse);
//gsoap tan_re service method-action: DeleteRules http://www.onvif.org/ver20/analytics/wsdl/DeleteRules
int __tan_re__DeleteRules(struct _tan__DeleteRules *tan__DeleteRules, struct _tan__DeleteRulesResponse *tan__DeleteRulesResponse);
