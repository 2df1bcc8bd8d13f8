/*
 * gSOAP declarations of the camera-side ONVIF client: only the operations
 * and elements the client fills or reads, in the order of the published
 * ONVIF schema. soapcpp2 (-c -2 -x -L) turns this into the client stubs and the
 * server's dispatcher at build time; nothing generated is kept in the tree.
 *
 * Deliberate departures from the published schema:
 *  - tt:VideoEncoding carries H265 (cameras send it in ver10 answers);
 *  - encodings cameras extend (audio encoding, modes read as text) are plain
 *    strings, so an unknown word does not fail the whole answer;
 *  - the private extension's capability comes first in the capabilities and
 *    interface extensions (typed, tplt namespace);
 *  - ONVIF durations are text: the WS-Discovery import maps xsd:duration to
 *    64-bit milliseconds for its own use;
 *  - xsd:dateTime is time_t.
 */

#import "wsse.h"
#import "wsdd10.h"

//gsoap tt schema namespace: http://www.onvif.org/ver10/schema
//gsoap tt schema elementForm: qualified
//gsoap tt schema attributeForm: unqualified

//gsoap tplt schema namespace: urn:nvrcore:onvif-ext:schema
//gsoap tplt schema elementForm: qualified
//gsoap tplt schema attributeForm: unqualified


/* ------------------------------------------------------------------ tt -- */

enum xsd__boolean { false_, true_ };

enum tt__CapabilityCategory { tt__CapabilityCategory__All, tt__CapabilityCategory__Analytics,
    tt__CapabilityCategory__Device, tt__CapabilityCategory__Events, tt__CapabilityCategory__Imaging,
    tt__CapabilityCategory__Media, tt__CapabilityCategory__PTZ };

enum tt__VideoEncoding { tt__VideoEncoding__JPEG, tt__VideoEncoding__MPEG4, tt__VideoEncoding__H264,
    tt__VideoEncoding__H265 };

enum tt__StreamType { tt__StreamType__RTP_Unicast, tt__StreamType__RTP_Multicast };
enum tt__TransportProtocol { tt__TransportProtocol__UDP, tt__TransportProtocol__TCP,
    tt__TransportProtocol__RTSP, tt__TransportProtocol__HTTP };
enum tt__IPType { tt__IPType__IPv4, tt__IPType__IPv6 };
enum tt__FactoryDefaultType { tt__FactoryDefaultType__Hard, tt__FactoryDefaultType__Soft };
enum tt__RelayLogicalState { tt__RelayLogicalState__active, tt__RelayLogicalState__inactive };
enum tt__RelayIdleState { tt__RelayIdleState__closed, tt__RelayIdleState__open };
enum tt__RelayMode { tt__RelayMode__Monostable, tt__RelayMode__Bistable };
enum tt__SetDateTimeType { tt__SetDateTimeType__Manual, tt__SetDateTimeType__NTP };
enum tt__ScopeDefinition { tt__ScopeDefinition__Fixed, tt__ScopeDefinition__Configurable };

struct tt__IntRectangle { @int x 1; @int y 1; @int width 1; @int height 1; };
struct tt__VideoResolution { int Width 1; int Height 1; };

/* The capability answer (its sections: onvif_client_caps.h). */
struct tt__Capabilities;

struct tt__OnvifVersion { int Major 1; int Minor 1; };

struct tt__Scope { enum tt__ScopeDefinition ScopeDef 1; char *ScopeItem 1; };

/* Network interfaces. */
struct tt__NetworkInterfaceInfo { char *Name 0; char *HwAddress 1; int *MTU 0; };
struct tt__PrefixedIPv4Address { char *Address 1; int PrefixLength 1; };
struct tt__IPv4Configuration {
    $int __sizeManual;
    struct tt__PrefixedIPv4Address *Manual;
    struct tt__PrefixedIPv4Address *LinkLocal 0;
    struct tt__PrefixedIPv4Address *FromDHCP 0;
    enum xsd__boolean DHCP 1;
};
struct tt__IPv4NetworkInterface { enum xsd__boolean Enabled 1; struct tt__IPv4Configuration *Config 1; };
/* Duplex (Full, Half) and the IPv6 DHCP mode (Auto, Stateful, Stateless,
 * Off) stay text: a camera's other word does not fail the whole answer. */
struct tt__NetworkInterfaceConnectionSetting { enum xsd__boolean AutoNegotiation 1; int Speed 1; char *Duplex 1; };
struct tt__NetworkInterfaceLink {
    struct tt__NetworkInterfaceConnectionSetting *AdminSettings 1;
    struct tt__NetworkInterfaceConnectionSetting *OperSettings 1;
    int InterfaceType 1;   /* IANA ifType: 6 ethernetCsmacd */
};
struct tt__PrefixedIPv6Address { char *Address 1; int PrefixLength 1; };
struct tt__IPv6Configuration {
    enum xsd__boolean *AcceptRouterAdvert 0;
    char *DHCP 1;
    $int __sizeManual;
    struct tt__PrefixedIPv6Address *Manual;
};
struct tt__IPv6NetworkInterface { enum xsd__boolean Enabled 1; struct tt__IPv6Configuration *Config 0; };
struct tt__NetworkInterface {
    @char *token 1;
    enum xsd__boolean Enabled 1;
    struct tt__NetworkInterfaceInfo *Info 0;
    struct tt__NetworkInterfaceLink *Link 0;
    struct tt__IPv4NetworkInterface *IPv4 0;
    struct tt__IPv6NetworkInterface *IPv6 0;
};
struct tt__IPv4NetworkInterfaceSetConfiguration {
    enum xsd__boolean *Enabled 0;
    $int __sizeManual;
    struct tt__PrefixedIPv4Address *Manual;
    enum xsd__boolean *DHCP 0;
};
struct tplt__NetworkInterfaceExtension { char *DefaultGateway 0; };
struct tt__NetworkInterfaceSetConfigurationExtension {
    struct tplt__NetworkInterfaceExtension *tplt__Gateway 0;
};
struct tt__NetworkInterfaceSetConfiguration {
    enum xsd__boolean *Enabled 0;
    int *MTU 0;
    struct tt__IPv4NetworkInterfaceSetConfiguration *IPv4 0;
    struct tt__NetworkInterfaceSetConfigurationExtension *Extension 0;
};
struct tt__NetworkGateway { $int __sizeIPv4Address; char **IPv4Address; };

/* Relay outputs. */
struct tt__RelayOutputSettings {
    enum tt__RelayMode Mode 1;
    char *DelayTime 1;
    enum tt__RelayIdleState IdleState 1;
};
struct tt__RelayOutput { @char *token 1; struct tt__RelayOutputSettings *Properties 1; };

/* Clock. */
struct tt__TimeZone { char *TZ 1; };
struct tt__Time { int Hour 1; int Minute 1; int Second 1; };
struct tt__Date { int Year 1; int Month 1; int Day 1; };
struct tt__DateTime { struct tt__Time *Time 1; struct tt__Date *Date 1; };
struct tt__SystemDateTime {
    enum tt__SetDateTimeType DateTimeType 1;
    enum xsd__boolean DaylightSavings 1;
    struct tt__TimeZone *TimeZone 0;
    struct tt__DateTime *UTCDateTime 0;
    struct tt__DateTime *LocalDateTime 0;
};

/* Media profiles. */
struct tt__VideoSource { @char *token 1; float Framerate 1; struct tt__VideoResolution *Resolution 1; };
struct tt__IPAddress {
    enum tt__IPType Type 1;
    char *IPv4Address 0;
    char *IPv6Address 0;
};
struct tt__MulticastConfiguration {
    struct tt__IPAddress *Address 1;
    int Port 1;
    int TTL 1;
    enum xsd__boolean AutoStart 1;
};
struct tt__Rotate { char *Mode 1; int *Degree 0; };
struct tt__VideoSourceConfigurationExtension { struct tt__Rotate *Rotate 0; };
struct tt__VideoSourceConfiguration {
    char *Name 1;
    int UseCount 1;
    char *SourceToken 1;
    struct tt__IntRectangle *Bounds 1;
    struct tt__VideoSourceConfigurationExtension *Extension 0;
    @char *token 1;
};
struct tt__IntRange { int Min 1; int Max 1; };
struct tt__IntList { $int __sizeItems; int *Items; };
struct tt__RotateOptions { $int __sizeMode; char **Mode; struct tt__IntList *DegreeList 0; };
struct tt__VideoSourceConfigurationOptionsExtension { struct tt__RotateOptions *Rotate 0; };
struct tt__VideoSourceConfigurationOptions {
    struct tt__VideoSourceConfigurationOptionsExtension *Extension 0;
};
struct tt__H264Options {
    $int __sizeResolutionsAvailable;
    struct tt__VideoResolution *ResolutionsAvailable;
    struct tt__IntRange *GovLengthRange 0;
    struct tt__IntRange *FrameRateRange 0;
    struct tt__IntRange *EncodingIntervalRange 0;
    $int __sizeH264ProfilesSupported;
    char **H264ProfilesSupported;
};
struct tt__H264Options2 {
    $int __sizeResolutionsAvailable;
    struct tt__VideoResolution *ResolutionsAvailable;
    struct tt__IntRange *GovLengthRange 0;
    struct tt__IntRange *FrameRateRange 0;
    struct tt__IntRange *EncodingIntervalRange 0;
    $int __sizeH264ProfilesSupported;
    char **H264ProfilesSupported;
    struct tt__IntRange *BitrateRange 0;
};
struct tt__VideoEncoderOptionsExtension { struct tt__H264Options2 *H264 0; };
struct tt__VideoEncoderConfigurationOptions {
    struct tt__IntRange *QualityRange 1;
    struct tt__H264Options *H264 0;
    struct tt__VideoEncoderOptionsExtension *Extension 0;
};
struct tt__VideoRateControl { int FrameRateLimit 1; int EncodingInterval 1; int BitrateLimit 1; };
struct tt__H264Configuration { int GovLength 1; char *H264Profile 1; };
struct tt__VideoEncoderConfiguration {
    char *Name 1;
    int UseCount 1;
    enum tt__VideoEncoding Encoding 1;
    struct tt__VideoResolution *Resolution 1;
    float Quality 1;
    struct tt__VideoRateControl *RateControl 0;
    struct tt__H264Configuration *H264 0;
    struct tt__MulticastConfiguration *Multicast 0;
    char *SessionTimeout 0;
    @char *token 1;
};
struct tt__AudioEncoderConfiguration {
    char *Name 1;
    int UseCount 1;
    char *Encoding 1;
    int Bitrate 1;
    int SampleRate 1;
    struct tt__MulticastConfiguration *Multicast 1;
    char *SessionTimeout 1;
    @char *token 1;
};
struct tt__AnalyticsEngineConfiguration;
struct tt__RuleEngineConfiguration;
struct tt__VideoAnalyticsConfiguration {
    char *Name 1;
    int UseCount 1;
    struct tt__AnalyticsEngineConfiguration *AnalyticsEngineConfiguration 0;
    struct tt__RuleEngineConfiguration *RuleEngineConfiguration 0;
    @char *token 1;
};
/* The PTZ members after NodeToken are read by the PTZ client
 * (onvif_client_ptz.h declares their types). */
struct tt__PTZSpeed;
struct tt__PanTiltLimits;
struct tt__ZoomLimits;
struct tt__PTZConfiguration {
    char *Name 1;
    int UseCount 1;
    char *NodeToken 1;
    char *DefaultAbsolutePantTiltPositionSpace 0;
    char *DefaultAbsoluteZoomPositionSpace 0;
    char *DefaultRelativePanTiltTranslationSpace 0;
    char *DefaultRelativeZoomTranslationSpace 0;
    char *DefaultContinuousPanTiltVelocitySpace 0;
    char *DefaultContinuousZoomVelocitySpace 0;
    struct tt__PTZSpeed *DefaultPTZSpeed 0;
    char *DefaultPTZTimeout 0;
    struct tt__PanTiltLimits *PanTiltLimits 0;
    struct tt__ZoomLimits *ZoomLimits 0;
    @char *token 1;
};
struct tt__AudioSourceConfiguration;
struct tt__Profile {
    char *Name 1;
    struct tt__VideoSourceConfiguration *VideoSourceConfiguration 0;
    struct tt__AudioSourceConfiguration *AudioSourceConfiguration 0;
    struct tt__VideoEncoderConfiguration *VideoEncoderConfiguration 0;
    struct tt__AudioEncoderConfiguration *AudioEncoderConfiguration 0;
    struct tt__VideoAnalyticsConfiguration *VideoAnalyticsConfiguration 0;
    struct tt__PTZConfiguration *PTZConfiguration 0;
    @char *token 1;
    @enum xsd__boolean *fixed 0;
};
struct tt__Transport { enum tt__TransportProtocol Protocol 1; };
struct tt__StreamSetup { enum tt__StreamType Stream 1; struct tt__Transport *Transport 1; };
struct tt__MediaUri {
    char *Uri 1;
    enum xsd__boolean InvalidAfterConnect 1;
    enum xsd__boolean InvalidAfterReboot 1;
    char *Timeout 1;
};

/* ----------------------------------------------------------------- tds -- */

//gsoap tds schema namespace: http://www.onvif.org/ver10/device/wsdl
//gsoap tds schema elementForm: qualified
//gsoap tds schema attributeForm: unqualified
//gsoap tds service name: Device
//gsoap tds service namespace: http://www.onvif.org/ver10/device/wsdl

/* A service's capabilities: one XML text as the element's content. */
struct _tds__Service_Capabilities { _XML __any; };
struct tds__Service {
    char *Namespace 1;
    char *XAddr 1;
    struct _tds__Service_Capabilities *Capabilities 0;
    struct tt__OnvifVersion *Version 1;
};

struct _tds__GetServices { enum xsd__boolean IncludeCapability 1; };
struct _tds__GetServicesResponse { $int __sizeService; struct tds__Service *Service; };
struct _tds__GetDeviceInformation { };
struct _tds__GetDeviceInformationResponse {
    char *Manufacturer 1; char *Model 1; char *FirmwareVersion 1; char *SerialNumber 1; char *HardwareId 1;
};
struct _tds__SetSystemDateAndTime {
    enum tt__SetDateTimeType DateTimeType 1;
    enum xsd__boolean DaylightSavings 1;
    struct tt__TimeZone *TimeZone 0;
    struct tt__DateTime *UTCDateTime 0;
};
struct _tds__SetSystemDateAndTimeResponse { };
struct _tds__GetSystemDateAndTime { };
struct _tds__GetSystemDateAndTimeResponse { struct tt__SystemDateTime *SystemDateAndTime 1; };
struct _tds__SetSystemFactoryDefault { enum tt__FactoryDefaultType FactoryDefault 1; };
struct _tds__SetSystemFactoryDefaultResponse { };
struct _tds__SystemReboot { };
struct _tds__SystemRebootResponse { char *Message 1; };
struct _tds__GetScopes { };
struct _tds__GetScopesResponse { $int __sizeScopes; struct tt__Scope *Scopes; };
struct _tds__GetCapabilities { $int __sizeCategory; enum tt__CapabilityCategory *Category; };
struct _tds__GetCapabilitiesResponse { struct tt__Capabilities *Capabilities 1; };
struct _tds__GetNetworkInterfaces { };
struct _tds__GetNetworkInterfacesResponse {
    $int __sizeNetworkInterfaces; struct tt__NetworkInterface *NetworkInterfaces;
};
struct _tds__SetNetworkInterfaces {
    char *InterfaceToken 1;
    struct tt__NetworkInterfaceSetConfiguration *NetworkInterface 1;
};
struct _tds__SetNetworkInterfacesResponse { enum xsd__boolean RebootNeeded 1; };
struct _tds__GetNetworkDefaultGateway { };
struct _tds__GetNetworkDefaultGatewayResponse { struct tt__NetworkGateway *NetworkGateway 1; };
struct _tds__GetRelayOutputs { };
struct _tds__GetRelayOutputsResponse { $int __sizeRelayOutputs; struct tt__RelayOutput *RelayOutputs; };
struct _tds__SetRelayOutputSettings {
    char *RelayOutputToken 1;
    struct tt__RelayOutputSettings *Properties 1;
};
struct _tds__SetRelayOutputSettingsResponse { };
struct _tds__SetRelayOutputState { char *RelayOutputToken 1; enum tt__RelayLogicalState LogicalState 1; };
struct _tds__SetRelayOutputStateResponse { };
struct _tds__StartFirmwareUpgrade { };
struct _tds__StartFirmwareUpgradeResponse { char *UploadUri 1; char *UploadDelay 1; char *ExpectedDownTime 1; };

//gsoap tds service method-action: GetServices http://www.onvif.org/ver10/device/wsdl/GetServices
int __tds__GetServices(struct _tds__GetServices *tds__GetServices,
                       struct _tds__GetServicesResponse *tds__GetServicesResponse);
//gsoap tds service method-action: GetDeviceInformation http://www.onvif.org/ver10/device/wsdl/GetDeviceInformation
int __tds__GetDeviceInformation(struct _tds__GetDeviceInformation *tds__GetDeviceInformation,
                                struct _tds__GetDeviceInformationResponse *tds__GetDeviceInformationResponse);
//gsoap tds service method-action: SetSystemDateAndTime http://www.onvif.org/ver10/device/wsdl/SetSystemDateAndTime
int __tds__SetSystemDateAndTime(struct _tds__SetSystemDateAndTime *tds__SetSystemDateAndTime,
                                struct _tds__SetSystemDateAndTimeResponse *tds__SetSystemDateAndTimeResponse);
//gsoap tds service method-action: GetSystemDateAndTime http://www.onvif.org/ver10/device/wsdl/GetSystemDateAndTime
int __tds__GetSystemDateAndTime(struct _tds__GetSystemDateAndTime *tds__GetSystemDateAndTime,
                                struct _tds__GetSystemDateAndTimeResponse *tds__GetSystemDateAndTimeResponse);
//gsoap tds service method-action: SetSystemFactoryDefault http://www.onvif.org/ver10/device/wsdl/SetSystemFactoryDefault
int __tds__SetSystemFactoryDefault(struct _tds__SetSystemFactoryDefault *tds__SetSystemFactoryDefault,
                                   struct _tds__SetSystemFactoryDefaultResponse *tds__SetSystemFactoryDefaultResponse);
//gsoap tds service method-action: SystemReboot http://www.onvif.org/ver10/device/wsdl/SystemReboot
int __tds__SystemReboot(struct _tds__SystemReboot *tds__SystemReboot,
                        struct _tds__SystemRebootResponse *tds__SystemRebootResponse);
//gsoap tds service method-action: GetScopes http://www.onvif.org/ver10/device/wsdl/GetScopes
int __tds__GetScopes(struct _tds__GetScopes *tds__GetScopes, struct _tds__GetScopesResponse *tds__GetScopesResponse);
//gsoap tds service method-action: GetCapabilities http://www.onvif.org/ver10/device/wsdl/GetCapabilities
int __tds__GetCapabilities(struct _tds__GetCapabilities *tds__GetCapabilities,
                           struct _tds__GetCapabilitiesResponse *tds__GetCapabilitiesResponse);
//gsoap tds service method-action: GetNetworkInterfaces http://www.onvif.org/ver10/device/wsdl/GetNetworkInterfaces
int __tds__GetNetworkInterfaces(struct _tds__GetNetworkInterfaces *tds__GetNetworkInterfaces,
                                struct _tds__GetNetworkInterfacesResponse *tds__GetNetworkInterfacesResponse);
//gsoap tds service method-action: SetNetworkInterfaces http://www.onvif.org/ver10/device/wsdl/SetNetworkInterfaces
int __tds__SetNetworkInterfaces(struct _tds__SetNetworkInterfaces *tds__SetNetworkInterfaces,
                                struct _tds__SetNetworkInterfacesResponse *tds__SetNetworkInterfacesResponse);
//gsoap tds service method-action: GetNetworkDefaultGateway http://www.onvif.org/ver10/device/wsdl/GetNetworkDefaultGateway
int __tds__GetNetworkDefaultGateway(struct _tds__GetNetworkDefaultGateway *tds__GetNetworkDefaultGateway,
    struct _tds__GetNetworkDefaultGatewayResponse *tds__GetNetworkDefaultGatewayResponse);
//gsoap tds service method-action: GetRelayOutputs http://www.onvif.org/ver10/device/wsdl/GetRelayOutputs
int __tds__GetRelayOutputs(struct _tds__GetRelayOutputs *tds__GetRelayOutputs,
                           struct _tds__GetRelayOutputsResponse *tds__GetRelayOutputsResponse);
//gsoap tds service method-action: SetRelayOutputSettings http://www.onvif.org/ver10/device/wsdl/SetRelayOutputSettings
int __tds__SetRelayOutputSettings(struct _tds__SetRelayOutputSettings *tds__SetRelayOutputSettings,
                                  struct _tds__SetRelayOutputSettingsResponse *tds__SetRelayOutputSettingsResponse);
//gsoap tds service method-action: SetRelayOutputState http://www.onvif.org/ver10/device/wsdl/SetRelayOutputState
int __tds__SetRelayOutputState(struct _tds__SetRelayOutputState *tds__SetRelayOutputState,
                               struct _tds__SetRelayOutputStateResponse *tds__SetRelayOutputStateResponse);
//gsoap tds service method-action: StartFirmwareUpgrade http://www.onvif.org/ver10/device/wsdl/StartFirmwareUpgrade
int __tds__StartFirmwareUpgrade(struct _tds__StartFirmwareUpgrade *tds__StartFirmwareUpgrade,
                                struct _tds__StartFirmwareUpgradeResponse *tds__StartFirmwareUpgradeResponse);

/* ----------------------------------------------------------------- trt -- */

//gsoap trt schema namespace: http://www.onvif.org/ver10/media/wsdl
//gsoap trt schema elementForm: qualified
//gsoap trt schema attributeForm: unqualified
//gsoap trt service name: Media
//gsoap trt service namespace: http://www.onvif.org/ver10/media/wsdl

struct _trt__GetVideoSources { };
struct _trt__GetVideoSourcesResponse { $int __sizeVideoSources; struct tt__VideoSource *VideoSources; };
struct _trt__GetProfiles { };
struct _trt__GetProfilesResponse { $int __sizeProfiles; struct tt__Profile *Profiles; };
struct _trt__AddPTZConfiguration { char *ProfileToken 1; char *ConfigurationToken 1; };
struct _trt__AddPTZConfigurationResponse { };
struct _trt__GetAudioEncoderConfigurations { };
struct _trt__GetAudioEncoderConfigurationsResponse {
    $int __sizeConfigurations; struct tt__AudioEncoderConfiguration *Configurations;
};
struct _trt__GetAudioEncoderConfiguration { char *ConfigurationToken 1; };
struct _trt__GetAudioEncoderConfigurationResponse { struct tt__AudioEncoderConfiguration *Configuration 1; };
struct _trt__SetAudioEncoderConfiguration {
    struct tt__AudioEncoderConfiguration *Configuration 1;
    enum xsd__boolean ForcePersistence 1;
};
struct _trt__SetAudioEncoderConfigurationResponse { };
struct _trt__GetStreamUri { struct tt__StreamSetup *StreamSetup 1; char *ProfileToken 1; };
struct _trt__GetStreamUriResponse { struct tt__MediaUri *MediaUri 1; };
struct _trt__SetSynchronizationPoint { char *ProfileToken 1; };
struct _trt__SetSynchronizationPointResponse { };
struct _trt__GetSnapshotUri { char *ProfileToken 1; };
struct _trt__GetSnapshotUriResponse { struct tt__MediaUri *MediaUri 1; };

//gsoap trt service method-action: GetVideoSources http://www.onvif.org/ver10/media/wsdl/GetVideoSources
int __trt__GetVideoSources(struct _trt__GetVideoSources *trt__GetVideoSources,
                           struct _trt__GetVideoSourcesResponse *trt__GetVideoSourcesResponse);
//gsoap trt service method-action: GetProfiles http://www.onvif.org/ver10/media/wsdl/GetProfiles
int __trt__GetProfiles(struct _trt__GetProfiles *trt__GetProfiles, struct _trt__GetProfilesResponse *trt__GetProfilesResponse);
//gsoap trt service method-action: AddPTZConfiguration http://www.onvif.org/ver10/media/wsdl/AddPTZConfiguration
int __trt__AddPTZConfiguration(struct _trt__AddPTZConfiguration *trt__AddPTZConfiguration,
                               struct _trt__AddPTZConfigurationResponse *trt__AddPTZConfigurationResponse);
//gsoap trt service method-action: GetAudioEncoderConfigurations http://www.onvif.org/ver10/media/wsdl/GetAudioEncoderConfigurations
int __trt__GetAudioEncoderConfigurations(struct _trt__GetAudioEncoderConfigurations *trt__GetAudioEncoderConfigurations,
    struct _trt__GetAudioEncoderConfigurationsResponse *trt__GetAudioEncoderConfigurationsResponse);
//gsoap trt service method-action: GetAudioEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/GetAudioEncoderConfiguration
int __trt__GetAudioEncoderConfiguration(struct _trt__GetAudioEncoderConfiguration *trt__GetAudioEncoderConfiguration,
    struct _trt__GetAudioEncoderConfigurationResponse *trt__GetAudioEncoderConfigurationResponse);
//gsoap trt service method-action: SetAudioEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/SetAudioEncoderConfiguration
int __trt__SetAudioEncoderConfiguration(struct _trt__SetAudioEncoderConfiguration *trt__SetAudioEncoderConfiguration,
    struct _trt__SetAudioEncoderConfigurationResponse *trt__SetAudioEncoderConfigurationResponse);
//gsoap trt service method-action: GetStreamUri http://www.onvif.org/ver10/media/wsdl/GetStreamUri
int __trt__GetStreamUri(struct _trt__GetStreamUri *trt__GetStreamUri, struct _trt__GetStreamUriResponse *trt__GetStreamUriResponse);
//gsoap trt service method-action: SetSynchronizationPoint http://www.onvif.org/ver10/media/wsdl/SetSynchronizationPoint
int __trt__SetSynchronizationPoint(struct _trt__SetSynchronizationPoint *trt__SetSynchronizationPoint,
    struct _trt__SetSynchronizationPointResponse *trt__SetSynchronizationPointResponse);
//gsoap trt service method-action: GetSnapshotUri http://www.onvif.org/ver10/media/wsdl/GetSnapshotUri
int __trt__GetSnapshotUri(struct _trt__GetSnapshotUri *trt__GetSnapshotUri,
                          struct _trt__GetSnapshotUriResponse *trt__GetSnapshotUriResponse);

struct tt__AudioEncoderConfigurationOption {
    char *Encoding 1;
    struct tt__IntList *BitrateList 1;
    struct tt__IntList *SampleRateList 1;
};
struct tt__AudioEncoderConfigurationOptions {
    $int __sizeOptions;
    struct tt__AudioEncoderConfigurationOption *Options;
};
struct _trt__GetAudioEncoderConfigurationOptions { char *ConfigurationToken 0; char *ProfileToken 0; };
struct _trt__GetAudioEncoderConfigurationOptionsResponse { struct tt__AudioEncoderConfigurationOptions *Options 1; };

/* Video-source modes: a type of the media service's own schema. */
struct trt__VideoSourceMode {
    float MaxFramerate 1;
    struct tt__VideoResolution *MaxResolution 1;
    char *Encodings 1;
    enum xsd__boolean Reboot 1;
    char *Description 0;
    @char *token 1;
    @enum xsd__boolean *Enabled 0;
};
struct _trt__GetVideoSourceModes { char *VideoSourceToken 1; };
struct _trt__GetVideoSourceModesResponse { $int __sizeVideoSourceModes; struct trt__VideoSourceMode *VideoSourceModes; };
struct _trt__SetVideoSourceMode { char *VideoSourceToken 1; char *VideoSourceModeToken 1; };
struct _trt__SetVideoSourceModeResponse { enum xsd__boolean Reboot 1; };

//gsoap trt service method-action: GetAudioEncoderConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetAudioEncoderConfigurationOptions
int __trt__GetAudioEncoderConfigurationOptions(
    struct _trt__GetAudioEncoderConfigurationOptions *trt__GetAudioEncoderConfigurationOptions,
    struct _trt__GetAudioEncoderConfigurationOptionsResponse *trt__GetAudioEncoderConfigurationOptionsResponse);
//gsoap trt service method-action: GetVideoSourceModes http://www.onvif.org/ver10/media/wsdl/GetVideoSourceModes
int __trt__GetVideoSourceModes(struct _trt__GetVideoSourceModes *trt__GetVideoSourceModes,
                               struct _trt__GetVideoSourceModesResponse *trt__GetVideoSourceModesResponse);
//gsoap trt service method-action: SetVideoSourceMode http://www.onvif.org/ver10/media/wsdl/SetVideoSourceMode
int __trt__SetVideoSourceMode(struct _trt__SetVideoSourceMode *trt__SetVideoSourceMode,
                              struct _trt__SetVideoSourceModeResponse *trt__SetVideoSourceModeResponse);

struct _trt__GetVideoEncoderConfiguration { char *ConfigurationToken 1; };
struct _trt__GetVideoEncoderConfigurationResponse { struct tt__VideoEncoderConfiguration *Configuration 1; };
struct _trt__SetVideoEncoderConfiguration {
    struct tt__VideoEncoderConfiguration *Configuration 1;
    enum xsd__boolean ForcePersistence 1;
};
struct _trt__SetVideoEncoderConfigurationResponse { };
struct _trt__GetVideoEncoderConfigurationOptions { char *ConfigurationToken 0; char *ProfileToken 0; };
struct _trt__GetVideoEncoderConfigurationOptionsResponse { struct tt__VideoEncoderConfigurationOptions *Options 1; };
struct _trt__GetVideoSourceConfiguration { char *ConfigurationToken 1; };
struct _trt__GetVideoSourceConfigurationResponse { struct tt__VideoSourceConfiguration *Configuration 1; };
struct _trt__SetVideoSourceConfiguration {
    struct tt__VideoSourceConfiguration *Configuration 1;
    enum xsd__boolean ForcePersistence 1;
};
struct _trt__SetVideoSourceConfigurationResponse { };
struct _trt__GetVideoSourceConfigurationOptions { char *ConfigurationToken 0; char *ProfileToken 0; };
struct _trt__GetVideoSourceConfigurationOptionsResponse { struct tt__VideoSourceConfigurationOptions *Options 1; };

//gsoap trt service method-action: GetVideoEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/GetVideoEncoderConfiguration
int __trt__GetVideoEncoderConfiguration(struct _trt__GetVideoEncoderConfiguration *trt__GetVideoEncoderConfiguration,
    struct _trt__GetVideoEncoderConfigurationResponse *trt__GetVideoEncoderConfigurationResponse);
//gsoap trt service method-action: SetVideoEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/SetVideoEncoderConfiguration
int __trt__SetVideoEncoderConfiguration(struct _trt__SetVideoEncoderConfiguration *trt__SetVideoEncoderConfiguration,
    struct _trt__SetVideoEncoderConfigurationResponse *trt__SetVideoEncoderConfigurationResponse);
//gsoap trt service method-action: GetVideoEncoderConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetVideoEncoderConfigurationOptions
int __trt__GetVideoEncoderConfigurationOptions(
    struct _trt__GetVideoEncoderConfigurationOptions *trt__GetVideoEncoderConfigurationOptions,
    struct _trt__GetVideoEncoderConfigurationOptionsResponse *trt__GetVideoEncoderConfigurationOptionsResponse);
//gsoap trt service method-action: GetVideoSourceConfiguration http://www.onvif.org/ver10/media/wsdl/GetVideoSourceConfiguration
int __trt__GetVideoSourceConfiguration(struct _trt__GetVideoSourceConfiguration *trt__GetVideoSourceConfiguration,
    struct _trt__GetVideoSourceConfigurationResponse *trt__GetVideoSourceConfigurationResponse);
//gsoap trt service method-action: SetVideoSourceConfiguration http://www.onvif.org/ver10/media/wsdl/SetVideoSourceConfiguration
int __trt__SetVideoSourceConfiguration(struct _trt__SetVideoSourceConfiguration *trt__SetVideoSourceConfiguration,
    struct _trt__SetVideoSourceConfigurationResponse *trt__SetVideoSourceConfigurationResponse);
//gsoap trt service method-action: GetVideoSourceConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetVideoSourceConfigurationOptions
int __trt__GetVideoSourceConfigurationOptions(
    struct _trt__GetVideoSourceConfigurationOptions *trt__GetVideoSourceConfigurationOptions,
    struct _trt__GetVideoSourceConfigurationOptionsResponse *trt__GetVideoSourceConfigurationOptionsResponse);

/* On-screen display. */
struct tt__Vector { @float *x 0; @float *y 0; };
struct tt__OSDPosConfiguration { char *Type 1; struct tt__Vector *Pos 0; };
struct tt__Color { @float X 1; @float Y 1; @float Z 1; @char *Colorspace 0; };
struct tt__OSDColor { struct tt__Color *Color 1; @int *Transparent 0; };
/* Further text settings as one XML text. */
struct tt__OSDTextConfigurationExtension { _XML __any; };
struct tt__OSDTextConfiguration {
    char *Type 1;
    char *DateFormat 0;
    char *TimeFormat 0;
    int *FontSize 0;
    struct tt__OSDColor *FontColor 0;
    struct tt__OSDColor *BackgroundColor 0;
    char *PlainText 0;
    struct tt__OSDTextConfigurationExtension *Extension 0;
};
struct tt__OSDConfiguration {
    char *VideoSourceConfigurationToken 1;
    char *Type 1;
    struct tt__OSDPosConfiguration *Position 1;
    struct tt__OSDTextConfiguration *TextString 0;
    @char *token 1;
};
struct tt__MaximumNumberOfOSDs {
    @int Total 1; @int *Image 0; @int *PlainText 0; @int *Date 0; @int *Time 0; @int *DateAndTime 0;
};
struct tt__FloatRange { float Min 1; float Max 1; };
struct tt__DurationRange { char *Min 1; char *Max 1; };
struct tt__ColorspaceRange {
    struct tt__FloatRange *X 1; struct tt__FloatRange *Y 1; struct tt__FloatRange *Z 1; char *Colorspace 1;
};
/* A choice in the schema: a list of colours or of colour-space ranges. */
struct tt__ColorOptions {
    $int __sizeColorList;
    struct tt__Color *ColorList;
    $int __sizeColorspaceRange;
    struct tt__ColorspaceRange *ColorspaceRange;
};
struct tt__OSDColorOptions { struct tt__ColorOptions *Color 0; struct tt__IntRange *Transparent 0; };
struct tt__OSDTextOptions {
    $int __sizeType;
    char **Type;
    struct tt__IntRange *FontSizeRange 0;
    $int __sizeDateFormat;
    char **DateFormat;
    $int __sizeTimeFormat;
    char **TimeFormat;
    struct tt__OSDColorOptions *FontColor 0;
};
struct tt__OSDConfigurationOptions {
    struct tt__MaximumNumberOfOSDs *MaximumNumberOfOSDs 1;
    $int __sizeType;
    char **Type;
    $int __sizePositionOption;
    char **PositionOption;
    struct tt__OSDTextOptions *TextOption 0;
};
struct _trt__GetOSDOptions { char *ConfigurationToken 1; };
struct _trt__GetOSDOptionsResponse { struct tt__OSDConfigurationOptions *OSDOptions 1; };
struct _trt__GetOSDs { char *ConfigurationToken 0; };
struct _trt__GetOSDsResponse { $int __sizeOSDs; struct tt__OSDConfiguration *OSDs; };
struct _trt__GetOSD { char *OSDToken 1; };
struct _trt__GetOSDResponse { struct tt__OSDConfiguration *OSD 1; };
struct _trt__SetOSD { struct tt__OSDConfiguration *OSD 1; };
struct _trt__SetOSDResponse { };
struct _trt__CreateOSD { struct tt__OSDConfiguration *OSD 1; };
struct _trt__CreateOSDResponse { char *OSDToken 1; };
struct _trt__DeleteOSD { char *OSDToken 1; };
struct _trt__DeleteOSDResponse { };

//gsoap trt service method-action: GetOSDOptions http://www.onvif.org/ver10/media/wsdl/GetOSDOptions
int __trt__GetOSDOptions(struct _trt__GetOSDOptions *trt__GetOSDOptions,
                         struct _trt__GetOSDOptionsResponse *trt__GetOSDOptionsResponse);
//gsoap trt service method-action: GetOSDs http://www.onvif.org/ver10/media/wsdl/GetOSDs
int __trt__GetOSDs(struct _trt__GetOSDs *trt__GetOSDs, struct _trt__GetOSDsResponse *trt__GetOSDsResponse);
//gsoap trt service method-action: GetOSD http://www.onvif.org/ver10/media/wsdl/GetOSD
int __trt__GetOSD(struct _trt__GetOSD *trt__GetOSD, struct _trt__GetOSDResponse *trt__GetOSDResponse);
//gsoap trt service method-action: SetOSD http://www.onvif.org/ver10/media/wsdl/SetOSD
int __trt__SetOSD(struct _trt__SetOSD *trt__SetOSD, struct _trt__SetOSDResponse *trt__SetOSDResponse);
//gsoap trt service method-action: CreateOSD http://www.onvif.org/ver10/media/wsdl/CreateOSD
int __trt__CreateOSD(struct _trt__CreateOSD *trt__CreateOSD, struct _trt__CreateOSDResponse *trt__CreateOSDResponse);
//gsoap trt service method-action: DeleteOSD http://www.onvif.org/ver10/media/wsdl/DeleteOSD
int __trt__DeleteOSD(struct _trt__DeleteOSD *trt__DeleteOSD, struct _trt__DeleteOSDResponse *trt__DeleteOSDResponse);

/* ---------------------------------------------------------- tse, trp -- */

//gsoap wsnt schema namespace: http://docs.oasis-open.org/wsn/b-2
//gsoap wsnt schema elementForm: qualified
//gsoap wsnt schema attributeForm: unqualified

struct tt__SimpleItem { @char *Name 1; @char *Value 1; };
/* ElementItem: a named XML fragment (analytics modules and rules). */
struct _tt__ItemList_ElementItem { _XML __any; @char *Name 1; };
struct tt__ItemList {
    $int __sizeSimpleItem;
    struct tt__SimpleItem *SimpleItem;
    $int __sizeElementItem;
    struct _tt__ItemList_ElementItem *ElementItem;
};
enum tt__PropertyOperation { tt__PropertyOperation__Initialized, tt__PropertyOperation__Deleted,
    tt__PropertyOperation__Changed };
struct _tt__Message {
    struct tt__ItemList *Source 0;
    struct tt__ItemList *Key 0;
    struct tt__ItemList *Data 0;
    @time_t UtcTime 1;
    @enum tt__PropertyOperation *PropertyOperation 0;
};
struct _wsnt__NotificationMessageHolderType_Message { struct _tt__Message *tt__Message 0; };
/* A notification's topic: the path text, as mixed content. */
struct wsnt__TopicExpressionType { _XML __mixed; @char *Dialect 0; };
struct wsa5__EndpointReferenceType { char *Address 1; };
struct wsnt__NotificationMessageHolderType {
    struct wsa5__EndpointReferenceType *SubscriptionReference 0;
    struct wsnt__TopicExpressionType *Topic 0;
    struct wsa5__EndpointReferenceType *ProducerReference 0;
    struct _wsnt__NotificationMessageHolderType_Message *Message 1;
};
struct tt__FindEventResult {
    char *RecordingToken 1;
    char *TrackToken 1;
    time_t Time 1;
    struct wsnt__NotificationMessageHolderType *Event 1;
    enum xsd__boolean StartStateEvent 1;
};
struct tt__FindEventResultList {
    char *SearchState 1;
    $int __sizeResult;
    struct tt__FindEventResult *Result;
};
struct tt__SourceReference { char *Token 1; };
struct tt__SearchScope {
    $int __sizeIncludedSources;
    struct tt__SourceReference *IncludedSources;
    char *RecordingInformationFilter 0;
};
struct tt__EventFilter { };
struct tt__RecordingSummary { time_t DataFrom 1; time_t DataUntil 1; int NumberRecordings 1; };

//gsoap tse schema namespace: http://www.onvif.org/ver10/search/wsdl
//gsoap tse schema elementForm: qualified
//gsoap tse schema attributeForm: unqualified
//gsoap tse service name: Search
//gsoap tse service namespace: http://www.onvif.org/ver10/search/wsdl

struct _tse__GetRecordingSummary { };
struct _tse__GetRecordingSummaryResponse { struct tt__RecordingSummary *Summary 1; };
struct _tse__FindEvents {
    time_t StartPoint 1;
    time_t *EndPoint 0;
    struct tt__SearchScope *Scope 1;
    struct tt__EventFilter *SearchFilter 1;
    enum xsd__boolean IncludeStartState 1;
    int *MaxMatches 0;
    char *KeepAliveTime 1;
};
struct _tse__FindEventsResponse { char *SearchToken 1; };
struct _tse__GetEventSearchResults { char *SearchToken 1; int *MinResults 0; int *MaxResults 0; char *WaitTime 0; };
struct _tse__GetEventSearchResultsResponse { struct tt__FindEventResultList *ResultList 1; };
struct _tse__EndSearch { char *SearchToken 1; };
struct _tse__EndSearchResponse { time_t Endpoint 1; };

//gsoap tse service method-action: GetRecordingSummary http://www.onvif.org/ver10/search/wsdl/GetRecordingSummary
int __tse__GetRecordingSummary(struct _tse__GetRecordingSummary *tse__GetRecordingSummary,
                               struct _tse__GetRecordingSummaryResponse *tse__GetRecordingSummaryResponse);
//gsoap tse service method-action: FindEvents http://www.onvif.org/ver10/search/wsdl/FindEvents
int __tse__FindEvents(struct _tse__FindEvents *tse__FindEvents, struct _tse__FindEventsResponse *tse__FindEventsResponse);
//gsoap tse service method-action: GetEventSearchResults http://www.onvif.org/ver10/search/wsdl/GetEventSearchResults
int __tse__GetEventSearchResults(struct _tse__GetEventSearchResults *tse__GetEventSearchResults,
                                 struct _tse__GetEventSearchResultsResponse *tse__GetEventSearchResultsResponse);
//gsoap tse service method-action: EndSearch http://www.onvif.org/ver10/search/wsdl/EndSearch
int __tse__EndSearch(struct _tse__EndSearch *tse__EndSearch, struct _tse__EndSearchResponse *tse__EndSearchResponse);

//gsoap trp schema namespace: http://www.onvif.org/ver10/replay/wsdl
//gsoap trp schema elementForm: qualified
//gsoap trp schema attributeForm: unqualified
//gsoap trp service name: Replay
//gsoap trp service namespace: http://www.onvif.org/ver10/replay/wsdl

struct _trp__GetReplayUri { struct tt__StreamSetup *StreamSetup 1; char *RecordingToken 1; };
struct _trp__GetReplayUriResponse { char *Uri 1; };

//gsoap trp service method-action: GetReplayUri http://www.onvif.org/ver10/replay/wsdl/GetReplayUri
int __trp__GetReplayUri(struct _trp__GetReplayUri *trp__GetReplayUri, struct _trp__GetReplayUriResponse *trp__GetReplayUriResponse);

/* ----------------------------------------------------------------- tpl -- */

//gsoap tpl schema namespace: urn:nvrcore:onvif-ext:wsdl
//gsoap tpl schema elementForm: qualified
//gsoap tpl schema attributeForm: unqualified
//gsoap tpl service name: Extension
//gsoap tpl service namespace: urn:nvrcore:onvif-ext:wsdl

struct tplt__UpnpMapInfo { int Enable 1; };
struct _tpl__SendCommand { char *Token 1; char *Command 1; char *Value 1; };
struct _tpl__SendCommandResponse { };
struct _tpl__GetCommand { char *Token 1; char *Command 1; };
struct _tpl__GetCommandResponse { char *Value 0; };
struct _tpl__GetUpnpMapInfo { };
struct _tpl__GetUpnpMapInfoResponse { struct tplt__UpnpMapInfo *UpnpMapInfo 0; };
struct _tpl__SetUpnpMapInfo { struct tplt__UpnpMapInfo *UpnpMapInfo 1; };
struct _tpl__SetUpnpMapInfoResponse { };
struct _tpl__GetHttpUpdateStatus { };
struct _tpl__GetHttpUpdateStatusResponse { int Status 1; };

//gsoap tpl service method-action: SendCommand urn:nvrcore:onvif-ext:wsdl/SendCommand
int __tpl__SendCommand(struct _tpl__SendCommand *tpl__SendCommand, struct _tpl__SendCommandResponse *tpl__SendCommandResponse);
//gsoap tpl service method-action: GetCommand urn:nvrcore:onvif-ext:wsdl/GetCommand
int __tpl__GetCommand(struct _tpl__GetCommand *tpl__GetCommand, struct _tpl__GetCommandResponse *tpl__GetCommandResponse);
//gsoap tpl service method-action: GetUpnpMapInfo urn:nvrcore:onvif-ext:wsdl/GetUpnpMapInfo
int __tpl__GetUpnpMapInfo(struct _tpl__GetUpnpMapInfo *tpl__GetUpnpMapInfo,
                          struct _tpl__GetUpnpMapInfoResponse *tpl__GetUpnpMapInfoResponse);
//gsoap tpl service method-action: SetUpnpMapInfo urn:nvrcore:onvif-ext:wsdl/SetUpnpMapInfo
int __tpl__SetUpnpMapInfo(struct _tpl__SetUpnpMapInfo *tpl__SetUpnpMapInfo,
                          struct _tpl__SetUpnpMapInfoResponse *tpl__SetUpnpMapInfoResponse);
//gsoap tpl service method-action: GetHttpUpdateStatus urn:nvrcore:onvif-ext:wsdl/GetHttpUpdateStatus
int __tpl__GetHttpUpdateStatus(struct _tpl__GetHttpUpdateStatus *tpl__GetHttpUpdateStatus,
                               struct _tpl__GetHttpUpdateStatusResponse *tpl__GetHttpUpdateStatusResponse);

/* Private encoder settings and options (members in the extension's order). */
struct tplt__VideoEncoderConfiguration {
    char *Name 0;
    int *UseCount 0;
    char *token 1;
    int *Encoding 0;
    float *Quality 0;
    char *BitrateControl 0;
    char *ExtendEncodeMode 0;
    float *Smoothing 0;
};
struct tplt__VideoEncoderOptions {
    $int __sizeEncoding;
    int *Encoding;
    struct tt__IntRange *QualityRange 0;
    char *EncodeCap 0;
    $int __sizeH264ExtendEncodeMode;
    char **H264ExtendEncodeMode;
    $int __sizeH265ExtendEncodeMode;
    char **H265ExtendEncodeMode;
    struct tt__FloatRange *SmoothingRange 0;
};
struct _tpl__GetVideoEncoderConfiguration { char *ConfigurationToken 1; };
struct _tpl__GetVideoEncoderConfigurationResponse { struct tplt__VideoEncoderConfiguration *Configuration 0; };
struct _tpl__SetVideoEncoderConfiguration { struct tplt__VideoEncoderConfiguration *Configuration 1; };
struct _tpl__SetVideoEncoderConfigurationResponse { };
struct _tpl__GetVideoEncoderConfigurationOptions { char *ConfigurationToken 0; char *ProfileToken 0; };
struct _tpl__GetVideoEncoderConfigurationOptionsResponse { struct tplt__VideoEncoderOptions *Options 0; };

//gsoap tpl service method-action: GetVideoEncoderConfiguration urn:nvrcore:onvif-ext:wsdl/GetVideoEncoderConfiguration
int __tpl__GetVideoEncoderConfiguration(struct _tpl__GetVideoEncoderConfiguration *tpl__GetVideoEncoderConfiguration,
    struct _tpl__GetVideoEncoderConfigurationResponse *tpl__GetVideoEncoderConfigurationResponse);
//gsoap tpl service method-action: SetVideoEncoderConfiguration urn:nvrcore:onvif-ext:wsdl/SetVideoEncoderConfiguration
int __tpl__SetVideoEncoderConfiguration(struct _tpl__SetVideoEncoderConfiguration *tpl__SetVideoEncoderConfiguration,
    struct _tpl__SetVideoEncoderConfigurationResponse *tpl__SetVideoEncoderConfigurationResponse);
//gsoap tpl service method-action: GetVideoEncoderConfigurationOptions urn:nvrcore:onvif-ext:wsdl/GetVideoEncoderConfigurationOptions
int __tpl__GetVideoEncoderConfigurationOptions(
    struct _tpl__GetVideoEncoderConfigurationOptions *tpl__GetVideoEncoderConfigurationOptions,
    struct _tpl__GetVideoEncoderConfigurationOptionsResponse *tpl__GetVideoEncoderConfigurationOptionsResponse);

/* Camera inputs, disconnect store, services, stream mode. */
struct tplt__DigitalInput { char *Name 0; int Type 1; int Enable 1; };
struct tplt__DigitalInputList { $int __sizeInput; struct tplt__DigitalInput *Input; };
struct tplt__DisconnectStoreConfiguration {
    char *VideoSourceToken 1;
    $int __sizeServerAddress;
    char **ServerAddress;
    char *VideoEncoderToken 1;
    char *Reserved 0;
    char *Extension 0;
};
/* Flags 4 (privacy masks) and 8 (guard position) are the device kind's;
 * 3, 6 and 7 are passed on unread. */
struct tplt__ServiceCapabilities {
    int *Ability1 0; int *Ability2 0; int *Ability3 0; int *Ability4 0;
    int *Ability5 0; int *Ability6 0; int *Ability7 0; int *Ability8 0;
};
struct _tpl__GetDigitalInputs { };
struct _tpl__GetDigitalInputsResponse { struct tplt__DigitalInputList *DigitalInputs 0; };
struct _tpl__SetDigitalInputConfiguration { char *InputToken 1; int Type 1; int Enable 1; };
struct _tpl__SetDigitalInputConfigurationResponse { };
struct _tpl__SetDisconnectStoreConfiguration { struct tplt__DisconnectStoreConfiguration *Configuration 1; };
struct _tpl__SetDisconnectStoreConfigurationResponse { };
struct _tpl__GetServiceCapabilities { };
struct _tpl__GetServiceCapabilitiesResponse { struct tplt__ServiceCapabilities *Capabilities 0; };
struct _tpl__ChangeStreamMode { char *ProfileToken 1; int Mode 1; };
struct _tpl__ChangeStreamModeResponse { };

//gsoap tpl service method-action: GetDigitalInputs urn:nvrcore:onvif-ext:wsdl/GetDigitalInputs
int __tpl__GetDigitalInputs(struct _tpl__GetDigitalInputs *tpl__GetDigitalInputs,
                            struct _tpl__GetDigitalInputsResponse *tpl__GetDigitalInputsResponse);
//gsoap tpl service method-action: SetDigitalInputConfiguration urn:nvrcore:onvif-ext:wsdl/SetDigitalInputConfiguration
int __tpl__SetDigitalInputConfiguration(struct _tpl__SetDigitalInputConfiguration *tpl__SetDigitalInputConfiguration,
    struct _tpl__SetDigitalInputConfigurationResponse *tpl__SetDigitalInputConfigurationResponse);
//gsoap tpl service method-action: SetDisconnectStoreConfiguration urn:nvrcore:onvif-ext:wsdl/SetDisconnectStoreConfiguration
int __tpl__SetDisconnectStoreConfiguration(
    struct _tpl__SetDisconnectStoreConfiguration *tpl__SetDisconnectStoreConfiguration,
    struct _tpl__SetDisconnectStoreConfigurationResponse *tpl__SetDisconnectStoreConfigurationResponse);
//gsoap tpl service method-action: GetServiceCapabilities urn:nvrcore:onvif-ext:wsdl/GetServiceCapabilities
int __tpl__GetServiceCapabilities(struct _tpl__GetServiceCapabilities *tpl__GetServiceCapabilities,
                                  struct _tpl__GetServiceCapabilitiesResponse *tpl__GetServiceCapabilitiesResponse);
//gsoap tpl service method-action: ChangeStreamMode urn:nvrcore:onvif-ext:wsdl/ChangeStreamMode
int __tpl__ChangeStreamMode(struct _tpl__ChangeStreamMode *tpl__ChangeStreamMode,
                            struct _tpl__ChangeStreamModeResponse *tpl__ChangeStreamModeResponse);

/* ----------------------------------------------------------------- tmd -- */

//gsoap tmd schema namespace: http://www.onvif.org/ver10/deviceIO/wsdl
//gsoap tmd schema elementForm: qualified
//gsoap tmd schema attributeForm: unqualified
//gsoap tmd service name: DeviceIO
//gsoap tmd service namespace: http://www.onvif.org/ver10/deviceIO/wsdl

struct tt__DigitalInput { @char *token 1; };
struct tmd__RelayOutputOptions {
    $int __sizeMode;
    enum tt__RelayMode *Mode;
    char *DelayTimes 0;
    enum xsd__boolean *Discrete 0;
    @char *token 1;
};
struct _tmd__SetRelayOutputState { char *RelayOutputToken 1; enum tt__RelayLogicalState LogicalState 1; };
struct _tmd__SetRelayOutputStateResponse { };
struct _tmd__SetRelayOutputSettings { struct tt__RelayOutput *RelayOutput 1; };
struct _tmd__SetRelayOutputSettingsResponse { };
struct _tmd__GetRelayOutputs { };
struct _tmd__GetRelayOutputsResponse { $int __sizeRelayOutputs; struct tt__RelayOutput *RelayOutputs; };
struct _tmd__GetDigitalInputs { };
struct _tmd__GetDigitalInputsResponse { $int __sizeDigitalInputs; struct tt__DigitalInput *DigitalInputs; };
struct _tmd__GetRelayOutputOptions { char *RelayOutputToken 0; };
struct _tmd__GetRelayOutputOptionsResponse {
    $int __sizeRelayOutputOptions;
    struct tmd__RelayOutputOptions *RelayOutputOptions;
};

//gsoap tmd service method-action: SetRelayOutputState http://www.onvif.org/ver10/deviceIO/wsdl/SetRelayOutputState
int __tmd__SetRelayOutputState(struct _tmd__SetRelayOutputState *tmd__SetRelayOutputState,
                               struct _tmd__SetRelayOutputStateResponse *tmd__SetRelayOutputStateResponse);
//gsoap tmd service method-action: SetRelayOutputSettings http://www.onvif.org/ver10/deviceIO/wsdl/SetRelayOutputSettings
int __tmd__SetRelayOutputSettings(struct _tmd__SetRelayOutputSettings *tmd__SetRelayOutputSettings,
                                  struct _tmd__SetRelayOutputSettingsResponse *tmd__SetRelayOutputSettingsResponse);
//gsoap tmd service method-action: GetRelayOutputs http://www.onvif.org/ver10/deviceIO/wsdl/GetRelayOutputs
int __tmd__GetRelayOutputs(struct _tmd__GetRelayOutputs *tmd__GetRelayOutputs,
                           struct _tmd__GetRelayOutputsResponse *tmd__GetRelayOutputsResponse);
//gsoap tmd service method-action: GetDigitalInputs http://www.onvif.org/ver10/deviceIO/wsdl/GetDigitalInputs
int __tmd__GetDigitalInputs(struct _tmd__GetDigitalInputs *tmd__GetDigitalInputs,
                            struct _tmd__GetDigitalInputsResponse *tmd__GetDigitalInputsResponse);
//gsoap tmd service method-action: GetRelayOutputOptions http://www.onvif.org/ver10/deviceIO/wsdl/GetRelayOutputOptions
int __tmd__GetRelayOutputOptions(struct _tmd__GetRelayOutputOptions *tmd__GetRelayOutputOptions,
                                 struct _tmd__GetRelayOutputOptionsResponse *tmd__GetRelayOutputOptionsResponse);

/* Hot-standby link: the host's requests to a backup server. */
struct tplt__HostInfo {
    unsigned int *HostId 0;
    unsigned int *BackupServerId 0;
    struct tt__IPAddress *HostAddress 0;
    int *VmpPort 0;
    int *OnvifPort 0;
    char *Reserved 0;
    unsigned int *HostValue 0;
    char *Operation 0;
    char *Extension 0;
};
struct tplt__HostChlInfo { unsigned int HostId 1; };
struct tplt__HostStorageStatus { unsigned int HostId 1; char *Status 1; };
struct _tpl__AddHostToBackupServer { struct tplt__HostInfo *Host 1; };
struct _tpl__AddHostToBackupServerResponse { unsigned int HostId 1; };
struct _tpl__RemoveHostFromBackupServer { unsigned int HostId 1; };
struct _tpl__RemoveHostFromBackupServerResponse { };
struct _tpl__ChangeHostChlInfo { struct tplt__HostChlInfo *HostChlInfo 1; };
struct _tpl__ChangeHostChlInfoResponse { };
struct _tpl__SendHostStorageStatus { struct tplt__HostStorageStatus *StorageStatus 1; };
struct _tpl__SendHostStorageStatusResponse { };
struct _tpl__MoveBackComplete { unsigned int HostId 1; int FirstValue 1; int SecondValue 1; };
struct _tpl__MoveBackCompleteResponse { };
struct _tpl__UpdateMoveBackProgress { unsigned int HostId 1; float Progress 1; char *State 1; };
struct _tpl__UpdateMoveBackProgressResponse { };
//gsoap tpl service method-action: AddHostToBackupServer urn:nvrcore:onvif-ext:wsdl/AddHostToBackupServer
int __tpl__AddHostToBackupServer(struct _tpl__AddHostToBackupServer *tpl__AddHostToBackupServer, struct _tpl__AddHostToBackupServerResponse *tpl__AddHostToBackupServerResponse);
//gsoap tpl service method-action: RemoveHostFromBackupServer urn:nvrcore:onvif-ext:wsdl/RemoveHostFromBackupServer
int __tpl__RemoveHostFromBackupServer(struct _tpl__RemoveHostFromBackupServer *tpl__RemoveHostFromBackupServer, struct _tpl__RemoveHostFromBackupServerResponse *tpl__RemoveHostFromBackupServerResponse);
//gsoap tpl service method-action: ChangeHostChlInfo urn:nvrcore:onvif-ext:wsdl/ChangeHostChlInfo
int __tpl__ChangeHostChlInfo(struct _tpl__ChangeHostChlInfo *tpl__ChangeHostChlInfo, struct _tpl__ChangeHostChlInfoResponse *tpl__ChangeHostChlInfoResponse);
//gsoap tpl service method-action: SendHostStorageStatus urn:nvrcore:onvif-ext:wsdl/SendHostStorageStatus
int __tpl__SendHostStorageStatus(struct _tpl__SendHostStorageStatus *tpl__SendHostStorageStatus, struct _tpl__SendHostStorageStatusResponse *tpl__SendHostStorageStatusResponse);
//gsoap tpl service method-action: MoveBackComplete urn:nvrcore:onvif-ext:wsdl/MoveBackComplete
int __tpl__MoveBackComplete(struct _tpl__MoveBackComplete *tpl__MoveBackComplete, struct _tpl__MoveBackCompleteResponse *tpl__MoveBackCompleteResponse);
//gsoap tpl service method-action: UpdateMoveBackProgress urn:nvrcore:onvif-ext:wsdl/UpdateMoveBackProgress
int __tpl__UpdateMoveBackProgress(struct _tpl__UpdateMoveBackProgress *tpl__UpdateMoveBackProgress, struct _tpl__UpdateMoveBackProgressResponse *tpl__UpdateMoveBackProgressResponse);

/* Each further service area declares its types and operations in a header
 * of its own (onvif_client_<area>.h), imported here. */
#import "onvif_client_analytics.h"
#import "onvif_client_imaging.h"
#import "onvif_client_ptz.h"
#import "onvif_client_event.h"
#import "onvif_client_caps.h"

/* What only the recorder's own ONVIF server answers (onvif_server_<area>.h). */
#import "onvif_server_device.h"
#import "onvif_server_services.h"
#import "onvif_server_event.h"
#import "onvif_server_media.h"
