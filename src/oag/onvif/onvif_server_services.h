/*
 * gSOAP declarations that only the recorder's own ONVIF server answers, in
 * the PTZ, imaging, device IO, analytics, search and replay services and in
 * the private extension (tracks, privacy masks, the extended recording
 * search, the host side of a backup server). Imported by onvif_client.h, so
 * client and server come from one soapcpp2 run and share every type.
 *
 * Departures from the published schema:
 *  - the extended search's times are seconds since 1970 (u32), as the
 *    recorder's own clients send them;
 *  - a private recording result's SearchState is the number (0 queued,
 *    1 searching, 2 completed), as the standard tt:SearchState orders it.
 */

/* ------------------------------------------------- service capabilities -- */

struct tptz__Capabilities {
    @enum xsd__boolean *EFlip 0;
    @enum xsd__boolean *Reverse 0;
    @enum xsd__boolean *GetCompatibleConfigurations 0;
};
struct timg__Capabilities { @enum xsd__boolean *ImageStabilization 0; };
struct tmd__Capabilities {
    @int *VideoSources 0;
    @int *VideoOutputs 0;
    @int *AudioSources 0;
    @int *AudioOutputs 0;
    @int *RelayOutputs 0;
    @int *SerialPorts 0;
    @int *DigitalInputs 0;
};
struct tan__Capabilities {
    @enum xsd__boolean *RuleSupport 0;
    @enum xsd__boolean *AnalyticsModuleSupport 0;
    @enum xsd__boolean *CellBasedSceneDescriptionSupported 0;
};
struct tse__Capabilities {
    @enum xsd__boolean *MetadataSearch 0;
    @enum xsd__boolean *GeneralStartEvents 0;
};
struct trp__Capabilities {
    @enum xsd__boolean *ReversePlayback 0;
    @char *SessionTimeoutRange 0;   /* a list of two floats */
    @enum xsd__boolean *RTP_USCORERTSP_USCORETCP 0;
};

struct _tptz__GetServiceCapabilities { };
struct _tptz__GetServiceCapabilitiesResponse { struct tptz__Capabilities *Capabilities 1; };
struct _timg__GetServiceCapabilities { };
struct _timg__GetServiceCapabilitiesResponse { struct timg__Capabilities *Capabilities 1; };
struct _tmd__GetServiceCapabilities { };
struct _tmd__GetServiceCapabilitiesResponse { struct tmd__Capabilities *Capabilities 1; };
struct _tan__GetServiceCapabilities { };
struct _tan__GetServiceCapabilitiesResponse { struct tan__Capabilities *Capabilities 1; };
struct _tse__GetServiceCapabilities { };
struct _tse__GetServiceCapabilitiesResponse { struct tse__Capabilities *Capabilities 1; };
struct _trp__GetServiceCapabilities { };
struct _trp__GetServiceCapabilitiesResponse { struct trp__Capabilities *Capabilities 1; };

//gsoap tptz service method-action: GetServiceCapabilities http://www.onvif.org/ver20/ptz/wsdl/GetServiceCapabilities
int __tptz__GetServiceCapabilities(struct _tptz__GetServiceCapabilities *tptz__GetServiceCapabilities,
    struct _tptz__GetServiceCapabilitiesResponse *tptz__GetServiceCapabilitiesResponse);
//gsoap timg service method-action: GetServiceCapabilities http://www.onvif.org/ver20/imaging/wsdl/GetServiceCapabilities
int __timg__GetServiceCapabilities(struct _timg__GetServiceCapabilities *timg__GetServiceCapabilities,
    struct _timg__GetServiceCapabilitiesResponse *timg__GetServiceCapabilitiesResponse);
//gsoap tmd service method-action: GetServiceCapabilities http://www.onvif.org/ver10/deviceIO/wsdl/GetServiceCapabilities
int __tmd__GetServiceCapabilities(struct _tmd__GetServiceCapabilities *tmd__GetServiceCapabilities,
    struct _tmd__GetServiceCapabilitiesResponse *tmd__GetServiceCapabilitiesResponse);
//gsoap tan_ae service method-action: GetServiceCapabilities http://www.onvif.org/ver20/analytics/wsdl/GetServiceCapabilities
int __tan_ae__GetServiceCapabilities(struct _tan__GetServiceCapabilities *tan__GetServiceCapabilities,
    struct _tan__GetServiceCapabilitiesResponse *tan__GetServiceCapabilitiesResponse);
//gsoap tse service method-action: GetServiceCapabilities http://www.onvif.org/ver10/search/wsdl/GetServiceCapabilities
int __tse__GetServiceCapabilities(struct _tse__GetServiceCapabilities *tse__GetServiceCapabilities,
    struct _tse__GetServiceCapabilitiesResponse *tse__GetServiceCapabilitiesResponse);
//gsoap trp service method-action: GetServiceCapabilities http://www.onvif.org/ver10/replay/wsdl/GetServiceCapabilities
int __trp__GetServiceCapabilities(struct _trp__GetServiceCapabilities *trp__GetServiceCapabilities,
    struct _trp__GetServiceCapabilitiesResponse *trp__GetServiceCapabilitiesResponse);

/* --------------------------------------------------- PTZ nodes, analytics -- */

struct _tptz__GetNodes { };
struct _tptz__GetNodesResponse { $int __sizePTZNode; struct tt__PTZNode *PTZNode; };

//gsoap tptz service method-action: GetNodes http://www.onvif.org/ver20/ptz/wsdl/GetNodes
int __tptz__GetNodes(struct _tptz__GetNodes *tptz__GetNodes, struct _tptz__GetNodesResponse *tptz__GetNodesResponse);

struct _tan__CreateAnalyticsModules {
    char *ConfigurationToken 1;
    $int __sizeAnalyticsModule 1;
    struct tt__Config *AnalyticsModule;
};
struct _tan__CreateAnalyticsModulesResponse { };
struct _tan__DeleteAnalyticsModules {
    char *ConfigurationToken 1;
    $int __sizeAnalyticsModuleName 1;
    char **AnalyticsModuleName;
};
struct _tan__DeleteAnalyticsModulesResponse { };

//gsoap tan_ae service method-action: CreateAnalyticsModules http://www.onvif.org/ver20/analytics/wsdl/CreateAnalyticsModules
int __tan_ae__CreateAnalyticsModules(struct _tan__CreateAnalyticsModules *tan__CreateAnalyticsModules,
    struct _tan__CreateAnalyticsModulesResponse *tan__CreateAnalyticsModulesResponse);
//gsoap tan_ae service method-action: DeleteAnalyticsModules http://www.onvif.org/ver20/analytics/wsdl/DeleteAnalyticsModules
int __tan_ae__DeleteAnalyticsModules(struct _tan__DeleteAnalyticsModules *tan__DeleteAnalyticsModules,
    struct _tan__DeleteAnalyticsModulesResponse *tan__DeleteAnalyticsModulesResponse);

/* -------------------------------------------------------------- search -- */

enum tt__SearchState { tt__SearchState__Queued, tt__SearchState__Searching, tt__SearchState__Completed,
    tt__SearchState__Unknown };
enum tt__TrackType { tt__TrackType__Video, tt__TrackType__Audio, tt__TrackType__Metadata,
    tt__TrackType__Extended };
enum tt__RecordingStatus { tt__RecordingStatus__Initiated, tt__RecordingStatus__Recording,
    tt__RecordingStatus__Stopped, tt__RecordingStatus__Removing, tt__RecordingStatus__Removed,
    tt__RecordingStatus__Unknown };

struct tt__RecordingSourceInformation {
    char *SourceId 1;
    char *Name 1;
    char *Location 1;
    char *Description 1;
    char *Address 1;
};
struct tt__TrackInformation {
    char *TrackToken 1;
    enum tt__TrackType TrackType 1;
    char *Description 1;
    time_t DataFrom 1;
    time_t DataTo 1;
};
struct tt__RecordingInformation {
    char *RecordingToken 1;
    struct tt__RecordingSourceInformation *Source 1;
    time_t *EarliestRecording 0;
    time_t *LatestRecording 0;
    char *Content 1;
    $int __sizeTrack;
    struct tt__TrackInformation *Track;
    enum tt__RecordingStatus RecordingStatus 1;
};
struct tt__FindRecordingResultList {
    enum tt__SearchState SearchState 1;
    $int __sizeRecordingInformation;
    struct tt__RecordingInformation *RecordingInformation;
};
struct tt__TrackAttributes { struct tt__TrackInformation *TrackInformation 1; };
struct tt__MediaAttributes {
    char *RecordingToken 1;
    $int __sizeTrackAttributes;
    struct tt__TrackAttributes *TrackAttributes;
    time_t From 1;
    time_t Until 1;
};

struct _tse__FindRecordings {
    struct tt__SearchScope *Scope 1;
    int *MaxMatches 0;
    char *KeepAliveTime 1;
};
struct _tse__FindRecordingsResponse { char *SearchToken 1; };
struct _tse__GetRecordingSearchResults {
    char *SearchToken 1;
    int *MinResults 0;
    int *MaxResults 0;
    char *WaitTime 0;
};
struct _tse__GetRecordingSearchResultsResponse { struct tt__FindRecordingResultList *ResultList 1; };
struct _tse__GetRecordingInformation { char *RecordingToken 1; };
struct _tse__GetRecordingInformationResponse { struct tt__RecordingInformation *RecordingInformation 1; };
struct _tse__GetMediaAttributes {
    $int __sizeRecordingTokens;
    char **RecordingTokens;
    time_t Time 1;
};
struct _tse__GetMediaAttributesResponse { $int __sizeMediaAttributes; struct tt__MediaAttributes *MediaAttributes; };
struct _tse__GetSearchState { char *SearchToken 1; };
struct _tse__GetSearchStateResponse { enum tt__SearchState State 1; };

//gsoap tse service method-action: FindRecordings http://www.onvif.org/ver10/search/wsdl/FindRecordings
int __tse__FindRecordings(struct _tse__FindRecordings *tse__FindRecordings,
    struct _tse__FindRecordingsResponse *tse__FindRecordingsResponse);
//gsoap tse service method-action: GetRecordingSearchResults http://www.onvif.org/ver10/search/wsdl/GetRecordingSearchResults
int __tse__GetRecordingSearchResults(struct _tse__GetRecordingSearchResults *tse__GetRecordingSearchResults,
    struct _tse__GetRecordingSearchResultsResponse *tse__GetRecordingSearchResultsResponse);
//gsoap tse service method-action: GetRecordingInformation http://www.onvif.org/ver10/search/wsdl/GetRecordingInformation
int __tse__GetRecordingInformation(struct _tse__GetRecordingInformation *tse__GetRecordingInformation,
    struct _tse__GetRecordingInformationResponse *tse__GetRecordingInformationResponse);
//gsoap tse service method-action: GetMediaAttributes http://www.onvif.org/ver10/search/wsdl/GetMediaAttributes
int __tse__GetMediaAttributes(struct _tse__GetMediaAttributes *tse__GetMediaAttributes,
    struct _tse__GetMediaAttributesResponse *tse__GetMediaAttributesResponse);
//gsoap tse service method-action: GetSearchState http://www.onvif.org/ver10/search/wsdl/GetSearchState
int __tse__GetSearchState(struct _tse__GetSearchState *tse__GetSearchState,
    struct _tse__GetSearchStateResponse *tse__GetSearchStateResponse);

/* -------------------------------------------------------------- replay -- */

struct tt__ReplayConfiguration { char *SessionTimeout 1; };
struct _trp__GetReplayConfiguration { };
struct _trp__GetReplayConfigurationResponse { struct tt__ReplayConfiguration *Configuration 1; };
struct _trp__SetReplayConfiguration { struct tt__ReplayConfiguration *Configuration 1; };
struct _trp__SetReplayConfigurationResponse { };

//gsoap trp service method-action: GetReplayConfiguration http://www.onvif.org/ver10/replay/wsdl/GetReplayConfiguration
int __trp__GetReplayConfiguration(struct _trp__GetReplayConfiguration *trp__GetReplayConfiguration,
    struct _trp__GetReplayConfigurationResponse *trp__GetReplayConfigurationResponse);
//gsoap trp service method-action: SetReplayConfiguration http://www.onvif.org/ver10/replay/wsdl/SetReplayConfiguration
int __trp__SetReplayConfiguration(struct _trp__SetReplayConfiguration *trp__SetReplayConfiguration,
    struct _trp__SetReplayConfigurationResponse *trp__SetReplayConfigurationResponse);

/* ------------------------------------- private: tracks, privacy masks -- */

struct _tpl__GetTrack { char *ProfileToken 1; char *TrackToken 1; };
struct _tpl__GetTrackResponse { struct tplt__Track *Track 0; };
struct _tpl__DeleteTrack { char *ProfileToken 1; char *TrackToken 1; };
struct _tpl__DeleteTrackResponse { };
struct _tpl__GetPrivacyMask { char *VideoSourceToken 1; char *Token 1; };
struct _tpl__GetPrivacyMaskResponse { struct tplt__PrivacyMask *PrivacyMask 0; };

//gsoap tpl service method-action: GetTrack urn:nvrcore:onvif-ext:wsdl/GetTrack
int __tpl__GetTrack(struct _tpl__GetTrack *tpl__GetTrack, struct _tpl__GetTrackResponse *tpl__GetTrackResponse);
//gsoap tpl service method-action: DeleteTrack urn:nvrcore:onvif-ext:wsdl/DeleteTrack
int __tpl__DeleteTrack(struct _tpl__DeleteTrack *tpl__DeleteTrack, struct _tpl__DeleteTrackResponse *tpl__DeleteTrackResponse);
//gsoap tpl service method-action: GetPrivacyMask urn:nvrcore:onvif-ext:wsdl/GetPrivacyMask
int __tpl__GetPrivacyMask(struct _tpl__GetPrivacyMask *tpl__GetPrivacyMask,
    struct _tpl__GetPrivacyMaskResponse *tpl__GetPrivacyMaskResponse);

/* -------------------------------------- private: extended recording search -- */

struct tplt__SmartCondition {
    unsigned int Value1 1;
    unsigned int Value2 1;
    int Kind 1;               /* one byte */
    char *Condition 1;        /* at most 256 characters */
};
struct tplt__RecordingSearchFilter {
    $int __sizeRecordingType;
    char **RecordingType;
    char *RelationType 0;     /* "and" or "or" */
    struct tplt__SmartCondition *SmartCondition 0;
};
struct tplt__RecordingSearchScope {
    $int __sizeIncludedSources;
    char **IncludedSources;   /* video source tokens */
    struct tplt__RecordingSearchFilter *SearchFilter 0;
};
struct tplt__TimeRange { unsigned int Begin 1; unsigned int End 1; };
struct tplt__RecordingResult {
    char *RecordingToken 1;
    struct tplt__TimeRange *Time 1;
    $int __sizeRecordingType;
    char **RecordingType;
};
struct tplt__RecordingResultList {
    unsigned int SearchState 1;
    $int __sizeResult;
    struct tplt__RecordingResult *Result;
};

struct _tpl__StartRecordingSearch {
    unsigned int StartTime 1;
    unsigned int EndTime 1;
    struct tplt__RecordingSearchScope *Scope 1;
    int *MaxMatches 0;
    char *KeepAliveTime 1;
};
struct _tpl__StartRecordingSearchResponse { char *SearchToken 1; };
struct _tpl__GetRecordingSearchResults {
    char *SearchToken 1;
    int *MinResults 0;
    int *MaxResults 0;
    char *WaitTime 0;
};
struct _tpl__GetRecordingSearchResultsResponse { struct tplt__RecordingResultList *ResultList 1; };
struct _tpl__EndRecordingSearch { char *SearchToken 1; };
struct _tpl__EndRecordingSearchResponse { };

//gsoap tpl service method-action: StartRecordingSearch urn:nvrcore:onvif-ext:wsdl/StartRecordingSearch
int __tpl__StartRecordingSearch(struct _tpl__StartRecordingSearch *tpl__StartRecordingSearch,
    struct _tpl__StartRecordingSearchResponse *tpl__StartRecordingSearchResponse);
//gsoap tpl service method-action: GetRecordingSearchResults urn:nvrcore:onvif-ext:wsdl/GetRecordingSearchResults
int __tpl__GetRecordingSearchResults(struct _tpl__GetRecordingSearchResults *tpl__GetRecordingSearchResults,
    struct _tpl__GetRecordingSearchResultsResponse *tpl__GetRecordingSearchResultsResponse);
//gsoap tpl service method-action: EndRecordingSearch urn:nvrcore:onvif-ext:wsdl/EndRecordingSearch
int __tpl__EndRecordingSearch(struct _tpl__EndRecordingSearch *tpl__EndRecordingSearch,
    struct _tpl__EndRecordingSearchResponse *tpl__EndRecordingSearchResponse);

/* --------------------------- private: the recorder as a backup server's host -- */

struct tplt__ChannelExtension { char *Text 0; };
struct tplt__ChannelBasicInfo {
    char *VideoSourceToken 1;
    char *SerialNumber 0;
    struct tt__IPAddress *Address 0;
    char *MAC 0;              /* 12 lower-case hexadecimal digits */
    char *Name 0;
    struct tplt__ChannelExtension *Extension 0;
};
struct tplt__RecordingControl {
    char *VideoSourceToken 1;
    char *Reserved 0;
    char *RecordStoreType 1;  /* "Manual" */
    int Start 1;              /* 1 start, else stop */
};
struct tplt__DiskInfo {
    int PortID 1;
    int SlotID 1;
    unsigned int Capacity 1;  /* MB */
    unsigned int UsedSpace 1; /* MB */
    char *Status 1;
    char *Description 0;
};

struct _tpl__GetChannelBasicInfo { char *VideoSourceToken 0; };
struct _tpl__GetChannelBasicInfoResponse { $int __sizeChannel; struct tplt__ChannelBasicInfo *Channel; };
struct _tpl__SetRecordingControl { struct tplt__RecordingControl *RecordingControl 1; };
struct _tpl__SetRecordingControlResponse { };
struct _tpl__GetDisksInfo { };
struct _tpl__GetDisksInfoResponse { $int __sizeDisk; struct tplt__DiskInfo *Disk; };

//gsoap tpl service method-action: GetChannelBasicInfo urn:nvrcore:onvif-ext:wsdl/GetChannelBasicInfo
int __tpl__GetChannelBasicInfo(struct _tpl__GetChannelBasicInfo *tpl__GetChannelBasicInfo,
    struct _tpl__GetChannelBasicInfoResponse *tpl__GetChannelBasicInfoResponse);
//gsoap tpl service method-action: SetRecordingControl urn:nvrcore:onvif-ext:wsdl/SetRecordingControl
int __tpl__SetRecordingControl(struct _tpl__SetRecordingControl *tpl__SetRecordingControl,
    struct _tpl__SetRecordingControlResponse *tpl__SetRecordingControlResponse);
//gsoap tpl service method-action: GetDisksInfo urn:nvrcore:onvif-ext:wsdl/GetDisksInfo
int __tpl__GetDisksInfo(struct _tpl__GetDisksInfo *tpl__GetDisksInfo,
    struct _tpl__GetDisksInfoResponse *tpl__GetDisksInfoResponse);
