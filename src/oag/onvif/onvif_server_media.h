/*
 * gSOAP declarations the recorder's own media and receiver services answer
 * and the camera-side client never reads: audio sources and their
 * configurations, the analytics engine and rule lists of a configuration,
 * PTZ limits, the media and receiver capabilities, the receivers, and the
 * list of the private encoder settings.
 * Imported by onvif_client.h, so client and server share every type.
 */

//gsoap trv schema namespace: http://www.onvif.org/ver10/receiver/wsdl
//gsoap trv schema elementForm: qualified
//gsoap trv schema attributeForm: unqualified
//gsoap trv service name: Receiver
//gsoap trv service namespace: http://www.onvif.org/ver10/receiver/wsdl

struct tt__AudioSource { @char *token 1; int Channels 1; };
struct tt__AudioSourceConfiguration {
    char *Name 1;
    int UseCount 1;
    char *SourceToken 1;
    @char *token 1;
};
struct tt__AnalyticsEngineConfiguration { $int __sizeAnalyticsModule; struct tt__Config *AnalyticsModule; };
struct tt__RuleEngineConfiguration { $int __sizeRule; struct tt__Config *Rule; };
struct tt__PanTiltLimits { struct tt__Space2DDescription *Range 1; };
struct tt__ZoomLimits { struct tt__Space1DDescription *Range 1; };

struct tt__RealTimeStreamingCapabilities {
    enum xsd__boolean *RTPMulticast 0;
    enum xsd__boolean *RTP_USCORETCP 0;
    enum xsd__boolean *RTP_USCORERTSP_USCORETCP 0;
};
struct tt__ProfileCapabilities { int MaximumNumberOfProfiles 1; };
struct tt__MediaCapabilitiesExtension { struct tt__ProfileCapabilities *ProfileCapabilities 1; };
struct tt__MediaCapabilities {
    char *XAddr 1;
    struct tt__RealTimeStreamingCapabilities *StreamingCapabilities 0;
    struct tt__MediaCapabilitiesExtension *Extension 0;
};
struct tt__ReceiverCapabilities {
    char *XAddr 1;
    enum xsd__boolean RTP_USCOREMulticast 1;
    enum xsd__boolean RTP_USCORETCP 1;
    enum xsd__boolean RTP_USCORERTSP_USCORETCP 1;
    int SupportedReceivers 1;
    int MaximumRTSPURILength 1;
};

/* Media service capabilities. */
struct trt__ProfileCapabilities { @int *MaximumNumberOfProfiles 0; };
struct trt__StreamingCapabilities {
    @enum xsd__boolean *RTPMulticast 0;
    @enum xsd__boolean *RTP_USCORETCP 0;
    @enum xsd__boolean *RTP_USCORERTSP_USCORETCP 0;
    @enum xsd__boolean *NonAggregateControl 0;
    @enum xsd__boolean *NoRTSPStreaming 0;
};
struct trt__Capabilities {
    struct trt__ProfileCapabilities *ProfileCapabilities 1;
    struct trt__StreamingCapabilities *StreamingCapabilities 1;
    @enum xsd__boolean *SnapshotUri 0;
    @enum xsd__boolean *Rotation 0;
    @enum xsd__boolean *VideoSourceMode 0;
    @enum xsd__boolean *OSD 0;
};

struct _trt__GetServiceCapabilities { };
struct _trt__GetServiceCapabilitiesResponse { struct trt__Capabilities *Capabilities 1; };
struct _trt__GetProfile { char *ProfileToken 1; };
struct _trt__GetProfileResponse { struct tt__Profile *Profile 1; };
struct _trt__GetAudioSources { };
struct _trt__GetAudioSourcesResponse { $int __sizeAudioSources; struct tt__AudioSource *AudioSources; };
struct _trt__GetVideoSourceConfigurations { };
struct _trt__GetVideoSourceConfigurationsResponse {
    $int __sizeConfigurations; struct tt__VideoSourceConfiguration *Configurations;
};
struct _trt__GetAudioSourceConfigurations { };
struct _trt__GetAudioSourceConfigurationsResponse {
    $int __sizeConfigurations; struct tt__AudioSourceConfiguration *Configurations;
};
struct _trt__GetVideoEncoderConfigurations { };
struct _trt__GetVideoEncoderConfigurationsResponse {
    $int __sizeConfigurations; struct tt__VideoEncoderConfiguration *Configurations;
};
struct _trt__GetAudioSourceConfiguration { char *ConfigurationToken 1; };
struct _trt__GetAudioSourceConfigurationResponse { struct tt__AudioSourceConfiguration *Configuration 1; };

//gsoap trt service method-action: GetServiceCapabilities http://www.onvif.org/ver10/media/wsdl/GetServiceCapabilities
int __trt__GetServiceCapabilities(struct _trt__GetServiceCapabilities *trt__GetServiceCapabilities,
    struct _trt__GetServiceCapabilitiesResponse *trt__GetServiceCapabilitiesResponse);
//gsoap trt service method-action: GetProfile http://www.onvif.org/ver10/media/wsdl/GetProfile
int __trt__GetProfile(struct _trt__GetProfile *trt__GetProfile, struct _trt__GetProfileResponse *trt__GetProfileResponse);
//gsoap trt service method-action: GetAudioSources http://www.onvif.org/ver10/media/wsdl/GetAudioSources
int __trt__GetAudioSources(struct _trt__GetAudioSources *trt__GetAudioSources,
    struct _trt__GetAudioSourcesResponse *trt__GetAudioSourcesResponse);
//gsoap trt service method-action: GetVideoSourceConfigurations http://www.onvif.org/ver10/media/wsdl/GetVideoSourceConfigurations
int __trt__GetVideoSourceConfigurations(struct _trt__GetVideoSourceConfigurations *trt__GetVideoSourceConfigurations,
    struct _trt__GetVideoSourceConfigurationsResponse *trt__GetVideoSourceConfigurationsResponse);
//gsoap trt service method-action: GetAudioSourceConfigurations http://www.onvif.org/ver10/media/wsdl/GetAudioSourceConfigurations
int __trt__GetAudioSourceConfigurations(struct _trt__GetAudioSourceConfigurations *trt__GetAudioSourceConfigurations,
    struct _trt__GetAudioSourceConfigurationsResponse *trt__GetAudioSourceConfigurationsResponse);
//gsoap trt service method-action: GetVideoEncoderConfigurations http://www.onvif.org/ver10/media/wsdl/GetVideoEncoderConfigurations
int __trt__GetVideoEncoderConfigurations(struct _trt__GetVideoEncoderConfigurations *trt__GetVideoEncoderConfigurations,
    struct _trt__GetVideoEncoderConfigurationsResponse *trt__GetVideoEncoderConfigurationsResponse);
//gsoap trt service method-action: GetAudioSourceConfiguration http://www.onvif.org/ver10/media/wsdl/GetAudioSourceConfiguration
int __trt__GetAudioSourceConfiguration(struct _trt__GetAudioSourceConfiguration *trt__GetAudioSourceConfiguration,
    struct _trt__GetAudioSourceConfigurationResponse *trt__GetAudioSourceConfigurationResponse);

/* The private encoder settings of every stream, as the extension's clients
 * list them before they read or write one. */
struct _tpl__GetVideoEncoderConfigurations { };
struct _tpl__GetVideoEncoderConfigurationsResponse {
    $int __sizeConfigurations;
    struct tplt__VideoEncoderConfiguration *Configurations;
};
//gsoap tpl service method-action: GetVideoEncoderConfigurations urn:nvrcore:onvif-ext:wsdl/GetVideoEncoderConfigurations
int __tpl__GetVideoEncoderConfigurations(struct _tpl__GetVideoEncoderConfigurations *tpl__GetVideoEncoderConfigurations,
    struct _tpl__GetVideoEncoderConfigurationsResponse *tpl__GetVideoEncoderConfigurationsResponse);

/* Receivers. */
enum tt__ReceiverMode { tt__ReceiverMode__AutoConnect, tt__ReceiverMode__AlwaysConnect,
    tt__ReceiverMode__NeverConnect, tt__ReceiverMode__Unknown };
struct tt__ReceiverConfiguration {
    enum tt__ReceiverMode Mode 1;
    char *MediaUri 1;
    struct tt__StreamSetup *StreamSetup 1;
};
struct tt__Receiver { char *Token 1; struct tt__ReceiverConfiguration *Configuration 1; };
struct trv__Capabilities {
    @enum xsd__boolean *RTP_USCOREMulticast 0;
    @enum xsd__boolean *RTP_USCORETCP 0;
    @enum xsd__boolean *RTP_USCORERTSP_USCORETCP 0;
    @int SupportedReceivers 1;
    @int *MaximumRTSPURILength 0;
};
struct _trv__GetServiceCapabilities { };
struct _trv__GetServiceCapabilitiesResponse { struct trv__Capabilities *Capabilities 1; };
struct _trv__GetReceivers { };
struct _trv__GetReceiversResponse { $int __sizeReceivers; struct tt__Receiver *Receivers; };
struct _trv__GetReceiver { char *ReceiverToken 1; };
struct _trv__GetReceiverResponse { struct tt__Receiver *Receiver 1; };

//gsoap trv service method-action: GetServiceCapabilities http://www.onvif.org/ver10/receiver/wsdl/GetServiceCapabilities
int __trv__GetServiceCapabilities(struct _trv__GetServiceCapabilities *trv__GetServiceCapabilities,
    struct _trv__GetServiceCapabilitiesResponse *trv__GetServiceCapabilitiesResponse);
//gsoap trv service method-action: GetReceivers http://www.onvif.org/ver10/receiver/wsdl/GetReceivers
int __trv__GetReceivers(struct _trv__GetReceivers *trv__GetReceivers,
    struct _trv__GetReceiversResponse *trv__GetReceiversResponse);
//gsoap trv service method-action: GetReceiver http://www.onvif.org/ver10/receiver/wsdl/GetReceiver
int __trv__GetReceiver(struct _trv__GetReceiver *trv__GetReceiver,
    struct _trv__GetReceiverResponse *trv__GetReceiverResponse);
