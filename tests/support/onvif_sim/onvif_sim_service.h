/*
 * gSOAP declarations of the test camera's ONVIF services (soapcpp2 -c -2
 * -S): the request elements as the public ONVIF service descriptions define
 * them, checked strictly on input. Answers are canned XML written by the
 * simulator, so the answer elements stay empty here.
 */

#import "wsse.h"

//gsoap tt schema namespace: http://www.onvif.org/ver10/schema
//gsoap tt schema elementForm: qualified
//gsoap tt schema attributeForm: unqualified
//gsoap tplt schema namespace: urn:nvrcore:onvif-ext:schema
//gsoap tplt schema elementForm: qualified
//gsoap tplt schema attributeForm: unqualified

enum xsd__boolean { false_, true_ };

// Enumerator names carry the XML text: soapcpp2 strips the type name and the double underscore, so
// tt__CapabilityCategory__PTZ is read from the text PTZ. A new value has to repeat the enum's full
// name as its prefix, or the text it matches changes.
enum tt__CapabilityCategory { tt__CapabilityCategory__All, tt__CapabilityCategory__Analytics,
  tt__CapabilityCategory__Device, tt__CapabilityCategory__Events, tt__CapabilityCategory__Imaging,
  tt__CapabilityCategory__Media, tt__CapabilityCategory__PTZ };
// A single underscore in a gSOAP name stands for a hyphen in XML, so tt__StreamType__RTP_Unicast
// matches the text RTP-Unicast.
enum tt__StreamType { tt__StreamType__RTP_Unicast, tt__StreamType__RTP_Multicast };
enum tt__TransportProtocol { tt__TransportProtocol__UDP, tt__TransportProtocol__TCP, tt__TransportProtocol__RTSP,
  tt__TransportProtocol__HTTP };
enum tt__FactoryDefaultType { tt__FactoryDefaultType__Hard, tt__FactoryDefaultType__Soft };
// The text is matched with its case, so active and inactive have to stay lower case while
// Monostable and Bistable keep their capitals.
enum tt__RelayLogicalState { tt__RelayLogicalState__active, tt__RelayLogicalState__inactive };
enum tt__RelayIdleState { tt__RelayIdleState__closed, tt__RelayIdleState__open };
enum tt__RelayMode { tt__RelayMode__Monostable, tt__RelayMode__Bistable };
enum tt__SetDateTimeType { tt__SetDateTimeType__Manual, tt__SetDateTimeType__NTP };
enum tt__IPType { tt__IPType__IPv4, tt__IPType__IPv6 };
enum tt__AudioEncoding { tt__AudioEncoding__G711, tt__AudioEncoding__G726, tt__AudioEncoding__AAC };

// The number after a member is its minimum occurrence: 1 makes the element required, 0 lets a
// request leave it out. Optional members are pointers, so a missing element arrives as null and a
// handler has to test for that before reading it. Tunnel points to its own type, which lets one
// transport be nested in another.
struct tt__Transport { enum tt__TransportProtocol Protocol 1; struct tt__Transport *Tunnel 0; };
// Shared by GetStreamUri and GetReplayUri, so a change here alters what both the media and the
// replay service accept. A unicast RTSP request has Stream RTP-Unicast and Transport/Protocol
// RTSP.
struct tt__StreamSetup { enum tt__StreamType Stream 1; struct tt__Transport *Transport 1; };
// The mask is given as a bit count, so 24 means 255.255.255.0. The type is a plain int and sets no
// upper limit itself.
struct tt__PrefixedIPv4Address { char *Address 1; int PrefixLength 1; };
struct tt__IPv4NetworkInterfaceSetConfiguration {
  enum xsd__boolean *Enabled 0;
  // The dollar sign marks a bookkeeping member that has no element of its own. gSOAP counts the
  // repeated Manual elements into it, and Manual points to that many structs in a row. The count
  // has to stand directly before its pointer; with no Manual element it is 0.
  $int __sizeManual;
  struct tt__PrefixedIPv4Address *Manual 0;
  enum xsd__boolean *DHCP 0;
};
// A gateway for an interface travels inside the interface settings, as Extension, then
// tplt:Gateway, then tplt:DefaultGateway. The prefix in the member name tplt__Gateway puts that
// element in the private namespace although the struct around it belongs to tt; without the prefix
// the element would be expected in the tt namespace.
struct tplt__NetworkInterfaceExtension { char *DefaultGateway 0; };
struct tt__NetworkInterfaceSetConfigurationExtension { struct tplt__NetworkInterfaceExtension *tplt__Gateway 0; };
// Each part is optional, so a request may change one setting and leave out the rest. Null means
// the request didn't mention it, which differs from an Enabled that is present and false.
struct tt__NetworkInterfaceSetConfiguration {
  enum xsd__boolean *Enabled 0;
  int *MTU 0;
  struct tt__IPv4NetworkInterfaceSetConfiguration *IPv4 0;
  struct tt__NetworkInterfaceSetConfigurationExtension *Extension 0;
};
// DelayTime is an XML duration kept as text, so a handler sees the string as sent, for example
// PT5S for five seconds, and has to parse it if it needs the number.
struct tt__RelayOutputSettings { enum tt__RelayMode Mode 1; char *DelayTime 1; enum tt__RelayIdleState IdleState 1; };
struct tt__TimeZone { char *TZ 1; };
// These are plain ints without a range, so an Hour of 25 still parses as a number. A handler that
// depends on a valid time has to check the values itself.
struct tt__Time { int Hour 1; int Minute 1; int Second 1; };
struct tt__Date { int Year 1; int Month 1; int Day 1; };
// Time stands before Date, in the order the ONVIF schema gives them.
struct tt__DateTime { struct tt__Time *Time 1; struct tt__Date *Date 1; };
// Type tells which of the two strings applies, but the declaration doesn't tie them together. A
// request with Type IPv4 and no IPv4Address still fits, and then that pointer is null.
struct tt__IPAddress { enum tt__IPType Type 1; char *IPv4Address 0; char *IPv6Address 0; };
// Used by both the audio and the video encoder configuration, where it is a required part; the
// address and both numbers must be sent even if multicast isn't in use.
struct tt__MulticastConfiguration { struct tt__IPAddress *Address 1; int Port 1; int TTL 1; enum xsd__boolean AutoStart 1; };
// Every member is required, so a client can't send only the field it wants to change: it has to
// send the whole configuration back, including Name, UseCount and the multicast block.
struct tt__AudioEncoderConfiguration {
  char *Name 1; int UseCount 1; enum tt__AudioEncoding Encoding 1; int Bitrate 1; int SampleRate 1;
  // The @ makes token an XML attribute of the configuration element instead of a child element.
  // SessionTimeout is a duration in text form, such as PT60S.
  struct tt__MulticastConfiguration *Multicast 1; char *SessionTimeout 1; @char *token 1;
};
// The list is closed: under strict input a codec name outside these three fails while the request
// is parsed, before the operation's handler runs.
enum tt__VideoEncoding { tt__VideoEncoding__JPEG, tt__VideoEncoding__MPEG4, tt__VideoEncoding__H264 };
enum tt__RotateMode { tt__RotateMode__OFF, tt__RotateMode__ON, tt__RotateMode__AUTO };
struct tt__VideoResolution { int Width 1; int Height 1; };
struct tt__VideoRateControl { int FrameRateLimit 1; int EncodingInterval 1; int BitrateLimit 1; };
struct tt__Mpeg4Configuration { int GovLength 1; char *Mpeg4Profile 1; };
struct tt__H264Configuration { int GovLength 1; char *H264Profile 1; };
// RateControl and the codec blocks are optional, and nothing here links them to Encoding. A
// request with Encoding H264 and no H264 block still fits, so a handler reading GovLength or
// H264Profile has to test the pointer first.
struct tt__VideoEncoderConfiguration {
  char *Name 1; int UseCount 1; enum tt__VideoEncoding Encoding 1; struct tt__VideoResolution *Resolution 1;
  float Quality 1; struct tt__VideoRateControl *RateControl 0; struct tt__Mpeg4Configuration *MPEG4 0;
  struct tt__H264Configuration *H264 0; struct tt__MulticastConfiguration *Multicast 1; char *SessionTimeout 1;
  // GuaranteedFrameRate is an optional attribute, so absent, false and true are three separate
  // cases.
  @char *token 1; @enum xsd__boolean *GuaranteedFrameRate 0;
};
// All four numbers are attributes of one element, as in x="0" y="0" width="1920" height="1080",
// and none may be left out.
struct tt__IntRectangle { @int x 1; @int y 1; @int width 1; @int height 1; };
// Degree is separate from Mode and optional, so a request can switch rotation on without naming an
// angle; the pointer is null then.
struct tt__Rotate { enum tt__RotateMode Mode 1; int *Degree 0; };
struct tt__VideoSourceConfigurationExtension { struct tt__Rotate *Rotate 0; };
// Rotation sits two optional levels down, in Extension and then Rotate, so a handler has to test
// both pointers before it reads Mode.
struct tt__VideoSourceConfiguration {
  char *Name 1; int UseCount 1; char *SourceToken 1; struct tt__IntRectangle *Bounds 1;
  struct tt__VideoSourceConfigurationExtension *Extension 0; @char *token 1; @char *ViewMode 0;
};
enum tt__OSDType { tt__OSDType__Text, tt__OSDType__Image, tt__OSDType__Extended };
// Both coordinates are optional, so a missing x is null and can be told from an x of 0. The PTZ
// vectors further down differ: there the coordinates are required and held by value.
struct tt__Vector { @float *x 0; @float *y 0; };
// Type is free text here, not an enum, so an unknown position type passes the parser. Pos may be
// absent, which suits types that name a corner and need no coordinates.
struct tt__OSDPosConfiguration { char *Type 1; struct tt__Vector *Pos 0; };
struct tt__Color { @float X 1; @float Y 1; @float Z 1; @char *Colorspace 0; };
struct tt__OSDColor { struct tt__Color *Color 1; @int *Transparent 0; };
// Only Type is required. The date, time and plain text members are all optional whatever Type
// says, so a handler has to pick the ones that matter and allow for null.
struct tt__OSDTextConfiguration {
  char *Type 1; char *DateFormat 0; char *TimeFormat 0; int *FontSize 0; struct tt__OSDColor *FontColor 0;
  struct tt__OSDColor *BackgroundColor 0; char *PlainText 0; @enum xsd__boolean *IsPersistentText 0;
};
// Serves both CreateOSD and SetOSD. Because token is a required attribute, a create request has to
// carry it too, although the OSD doesn't exist yet.
struct tt__OSDConfiguration {
  char *VideoSourceConfigurationToken 1; enum tt__OSDType Type 1; struct tt__OSDPosConfiguration *Position 1;
  struct tt__OSDTextConfiguration *TextString 0; @char *token 1;
};
// The coordinates are by value and required, so a 0 was really sent. The optional space attribute
// names the coordinate space the numbers belong to.
struct tt__Vector2D { @float x 1; @float y 1; @char *space 0; };
struct tt__Vector1D { @float x 1; @char *space 0; };
// A null PanTilt or Zoom means the request leaves that axis group out, which is not the same as
// sending 0 for it. PTZSpeed below has the same shape but stays a type of its own, as in the ONVIF
// schema.
struct tt__PTZVector { struct tt__Vector2D *PanTilt 0; struct tt__Vector1D *Zoom 0; };
struct tt__PTZSpeed { struct tt__Vector2D *PanTilt 0; struct tt__Vector1D *Zoom 0; };

//gsoap tds schema namespace: http://www.onvif.org/ver10/device/wsdl
//gsoap tds schema elementForm: qualified
//gsoap tds schema attributeForm: unqualified
//gsoap tds service name: SimDevice
//gsoap tds service namespace: http://www.onvif.org/ver10/device/wsdl

struct _tds__GetSystemDateAndTime { };
// The leading underscore in the struct name tells gSOAP that this is a top-level element of the
// tds schema and not a named type. Requests and answers throughout follow this form.
struct _tds__GetSystemDateAndTimeResponse { };
// DateTimeType and DaylightSavings must be sent; the time itself is optional, so a switch to NTP
// can come without UTCDateTime. A handler for Manual has to allow for null there.
struct _tds__SetSystemDateAndTime {
  enum tt__SetDateTimeType DateTimeType 1; enum xsd__boolean DaylightSavings 1;
  struct tt__TimeZone *TimeZone 0; struct tt__DateTime *UTCDateTime 0;
};
struct _tds__SetSystemDateAndTimeResponse { };
struct _tds__GetServices { enum xsd__boolean IncludeCapability 1; };
struct _tds__GetServicesResponse { };
// Category may appear several times or not at all. With Device and Media requested the count is 2
// and Category points to two enum values; with none the count is 0.
struct _tds__GetCapabilities { $int __sizeCategory; enum tt__CapabilityCategory *Category 0; };
struct _tds__GetCapabilitiesResponse { };
struct _tds__GetDeviceInformation { };
struct _tds__GetDeviceInformationResponse { };
struct _tds__GetScopes { };
struct _tds__GetScopesResponse { };
struct _tds__GetNetworkInterfaces { };
struct _tds__GetNetworkInterfacesResponse { };
struct _tds__SetNetworkInterfaces { char *InterfaceToken 1; struct tt__NetworkInterfaceSetConfiguration *NetworkInterface 1; };
struct _tds__SetNetworkInterfacesResponse { };
struct _tds__GetNetworkDefaultGateway { };
struct _tds__GetNetworkDefaultGatewayResponse { };
struct _tds__GetRelayOutputs { };
struct _tds__GetRelayOutputsResponse { };
// The token and the settings are two sibling elements here. The deviceIO operation of the same
// name wraps them in one RelayOutput element with the token as attribute, so the two requests
// can't share a struct.
struct _tds__SetRelayOutputSettings { char *RelayOutputToken 1; struct tt__RelayOutputSettings *Properties 1; };
struct _tds__SetRelayOutputSettingsResponse { };
struct _tds__SetRelayOutputState { char *RelayOutputToken 1; enum tt__RelayLogicalState LogicalState 1; };
struct _tds__SetRelayOutputStateResponse { };
struct _tds__SetSystemFactoryDefault { enum tt__FactoryDefaultType FactoryDefault 1; };
struct _tds__SetSystemFactoryDefaultResponse { };
struct _tds__SystemReboot { };
struct _tds__SystemRebootResponse { };
struct _tds__StartFirmwareUpgrade { };
struct _tds__StartFirmwareUpgradeResponse { };

// The double underscore at the front marks a document-style operation: the function name adds no
// element, and the body is the element named by the parameter. The last parameter is the answer.
// In the generated code each function also gets a leading struct soap pointer, and the generated
// dispatcher calls it by this name, so a new operation needs its request struct, its response
// struct, this prototype and an implementation, or linking fails.
int __tds__GetSystemDateAndTime(struct _tds__GetSystemDateAndTime *tds__GetSystemDateAndTime, struct _tds__GetSystemDateAndTimeResponse *tds__GetSystemDateAndTimeResponse);
int __tds__SetSystemDateAndTime(struct _tds__SetSystemDateAndTime *tds__SetSystemDateAndTime, struct _tds__SetSystemDateAndTimeResponse *tds__SetSystemDateAndTimeResponse);
int __tds__GetServices(struct _tds__GetServices *tds__GetServices, struct _tds__GetServicesResponse *tds__GetServicesResponse);
int __tds__GetCapabilities(struct _tds__GetCapabilities *tds__GetCapabilities, struct _tds__GetCapabilitiesResponse *tds__GetCapabilitiesResponse);
int __tds__GetDeviceInformation(struct _tds__GetDeviceInformation *tds__GetDeviceInformation, struct _tds__GetDeviceInformationResponse *tds__GetDeviceInformationResponse);
int __tds__GetScopes(struct _tds__GetScopes *tds__GetScopes, struct _tds__GetScopesResponse *tds__GetScopesResponse);
int __tds__GetNetworkInterfaces(struct _tds__GetNetworkInterfaces *tds__GetNetworkInterfaces, struct _tds__GetNetworkInterfacesResponse *tds__GetNetworkInterfacesResponse);
int __tds__SetNetworkInterfaces(struct _tds__SetNetworkInterfaces *tds__SetNetworkInterfaces, struct _tds__SetNetworkInterfacesResponse *tds__SetNetworkInterfacesResponse);
int __tds__GetNetworkDefaultGateway(struct _tds__GetNetworkDefaultGateway *tds__GetNetworkDefaultGateway, struct _tds__GetNetworkDefaultGatewayResponse *tds__GetNetworkDefaultGatewayResponse);
int __tds__GetRelayOutputs(struct _tds__GetRelayOutputs *tds__GetRelayOutputs, struct _tds__GetRelayOutputsResponse *tds__GetRelayOutputsResponse);
int __tds__SetRelayOutputSettings(struct _tds__SetRelayOutputSettings *tds__SetRelayOutputSettings, struct _tds__SetRelayOutputSettingsResponse *tds__SetRelayOutputSettingsResponse);
int __tds__SetRelayOutputState(struct _tds__SetRelayOutputState *tds__SetRelayOutputState, struct _tds__SetRelayOutputStateResponse *tds__SetRelayOutputStateResponse);
int __tds__SetSystemFactoryDefault(struct _tds__SetSystemFactoryDefault *tds__SetSystemFactoryDefault, struct _tds__SetSystemFactoryDefaultResponse *tds__SetSystemFactoryDefaultResponse);
int __tds__SystemReboot(struct _tds__SystemReboot *tds__SystemReboot, struct _tds__SystemRebootResponse *tds__SystemRebootResponse);
int __tds__StartFirmwareUpgrade(struct _tds__StartFirmwareUpgrade *tds__StartFirmwareUpgrade, struct _tds__StartFirmwareUpgradeResponse *tds__StartFirmwareUpgradeResponse);

//gsoap trt schema namespace: http://www.onvif.org/ver10/media/wsdl
//gsoap trt schema elementForm: qualified
//gsoap trt schema attributeForm: unqualified
//gsoap trt service name: SimMedia
//gsoap trt service namespace: http://www.onvif.org/ver10/media/wsdl

struct _trt__GetProfiles { };
struct _trt__GetProfilesResponse { };
struct _trt__GetVideoSources { };
struct _trt__GetVideoSourcesResponse { };
// Both members are required, so a client has to say how it wants the stream as well as which
// profile it means.
struct _trt__GetStreamUri { struct tt__StreamSetup *StreamSetup 1; char *ProfileToken 1; };
struct _trt__GetStreamUriResponse { };
struct _trt__GetSnapshotUri { char *ProfileToken 1; };
struct _trt__GetSnapshotUriResponse { };
struct _trt__SetSynchronizationPoint { char *ProfileToken 1; };
struct _trt__SetSynchronizationPointResponse { };
struct _trt__GetAudioEncoderConfigurations { };
struct _trt__GetAudioEncoderConfigurationsResponse { };
struct _trt__GetAudioEncoderConfiguration { char *ConfigurationToken 1; };
struct _trt__GetAudioEncoderConfigurationResponse { };
// ForcePersistence is a required sibling of Configuration, not a part of it; a request without it
// is turned down by the strict check even if the configuration is complete.
struct _trt__SetAudioEncoderConfiguration {
  struct tt__AudioEncoderConfiguration *Configuration 1; enum xsd__boolean ForcePersistence 1;
};
struct _trt__SetAudioEncoderConfigurationResponse { };
// Takes two tokens of the same C type. The element names alone tell them apart, so swapping them
// in a handler would still compile.
struct _trt__AddPTZConfiguration { char *ProfileToken 1; char *ConfigurationToken 1; };
struct _trt__AddPTZConfigurationResponse { };

struct _trt__GetVideoEncoderConfiguration { char *ConfigurationToken 1; };
struct _trt__GetVideoEncoderConfigurationResponse { };
// Same pattern as the audio setter: a full configuration whose token attribute says which one is
// meant, plus the persistence flag. There is no separate ConfigurationToken as in the matching Get
// request.
struct _trt__SetVideoEncoderConfiguration { struct tt__VideoEncoderConfiguration *Configuration 1; enum xsd__boolean ForcePersistence 1; };
struct _trt__SetVideoEncoderConfigurationResponse { };
// Either token may be left out, so a request can ask by configuration, by profile, by both or by
// neither. The handler has to accept null in both places; the other options requests that take
// this pair work the same way.
struct _trt__GetVideoEncoderConfigurationOptions { char *ConfigurationToken 0; char *ProfileToken 0; };
struct _trt__GetVideoEncoderConfigurationOptionsResponse { };
struct _trt__GetVideoSourceConfiguration { char *ConfigurationToken 1; };
struct _trt__GetVideoSourceConfigurationResponse { };
struct _trt__SetVideoSourceConfiguration { struct tt__VideoSourceConfiguration *Configuration 1; enum xsd__boolean ForcePersistence 1; };
struct _trt__SetVideoSourceConfigurationResponse { };
struct _trt__GetVideoSourceConfigurationOptions { char *ConfigurationToken 0; char *ProfileToken 0; };
struct _trt__GetVideoSourceConfigurationOptionsResponse { };

struct _trt__GetAudioEncoderConfigurationOptions { char *ConfigurationToken 0; char *ProfileToken 0; };
struct _trt__GetAudioEncoderConfigurationOptionsResponse { };
struct _trt__GetVideoSourceModes { char *VideoSourceToken 1; };
struct _trt__GetVideoSourceModesResponse { };
// The mode is chosen by its token, the name under which GetVideoSourceModes lists it, and not by
// an index.
struct _trt__SetVideoSourceMode { char *VideoSourceToken 1; char *VideoSourceModeToken 1; };
struct _trt__SetVideoSourceModeResponse { };
struct _trt__GetOSDOptions { char *ConfigurationToken 1; };
struct _trt__GetOSDOptionsResponse { };
// Prototypes may stand in any order, but each has to follow the structs it names, since soapcpp2
// reads the declarations from top to bottom.
int __trt__GetAudioEncoderConfigurationOptions(struct _trt__GetAudioEncoderConfigurationOptions *trt__GetAudioEncoderConfigurationOptions, struct _trt__GetAudioEncoderConfigurationOptionsResponse *trt__GetAudioEncoderConfigurationOptionsResponse);
int __trt__GetVideoSourceModes(struct _trt__GetVideoSourceModes *trt__GetVideoSourceModes, struct _trt__GetVideoSourceModesResponse *trt__GetVideoSourceModesResponse);
int __trt__SetVideoSourceMode(struct _trt__SetVideoSourceMode *trt__SetVideoSourceMode, struct _trt__SetVideoSourceModeResponse *trt__SetVideoSourceModeResponse);
int __trt__GetOSDOptions(struct _trt__GetOSDOptions *trt__GetOSDOptions, struct _trt__GetOSDOptionsResponse *trt__GetOSDOptionsResponse);
int __trt__GetVideoEncoderConfiguration(struct _trt__GetVideoEncoderConfiguration *trt__GetVideoEncoderConfiguration, struct _trt__GetVideoEncoderConfigurationResponse *trt__GetVideoEncoderConfigurationResponse);
int __trt__SetVideoEncoderConfiguration(struct _trt__SetVideoEncoderConfiguration *trt__SetVideoEncoderConfiguration, struct _trt__SetVideoEncoderConfigurationResponse *trt__SetVideoEncoderConfigurationResponse);
int __trt__GetVideoEncoderConfigurationOptions(struct _trt__GetVideoEncoderConfigurationOptions *trt__GetVideoEncoderConfigurationOptions, struct _trt__GetVideoEncoderConfigurationOptionsResponse *trt__GetVideoEncoderConfigurationOptionsResponse);
int __trt__GetVideoSourceConfiguration(struct _trt__GetVideoSourceConfiguration *trt__GetVideoSourceConfiguration, struct _trt__GetVideoSourceConfigurationResponse *trt__GetVideoSourceConfigurationResponse);
int __trt__SetVideoSourceConfiguration(struct _trt__SetVideoSourceConfiguration *trt__SetVideoSourceConfiguration, struct _trt__SetVideoSourceConfigurationResponse *trt__SetVideoSourceConfigurationResponse);
int __trt__GetVideoSourceConfigurationOptions(struct _trt__GetVideoSourceConfigurationOptions *trt__GetVideoSourceConfigurationOptions, struct _trt__GetVideoSourceConfigurationOptionsResponse *trt__GetVideoSourceConfigurationOptionsResponse);
// The token here is optional and belongs to a video source configuration, so it narrows the list
// when present. GetOSD and DeleteOSD below instead need the token of the OSD itself.
struct _trt__GetOSDs { char *ConfigurationToken 0; };
struct _trt__GetOSDsResponse { };
struct _trt__GetOSD { char *OSDToken 1; };
struct _trt__GetOSDResponse { };
struct _trt__SetOSD { struct tt__OSDConfiguration *OSD 1; };
struct _trt__SetOSDResponse { };
// Has the same body as SetOSD, so only the element name tells a create from a change.
struct _trt__CreateOSD { struct tt__OSDConfiguration *OSD 1; };
struct _trt__CreateOSDResponse { };
struct _trt__DeleteOSD { char *OSDToken 1; };
struct _trt__DeleteOSDResponse { };
int __trt__GetOSDs(struct _trt__GetOSDs *trt__GetOSDs, struct _trt__GetOSDsResponse *trt__GetOSDsResponse);
int __trt__GetOSD(struct _trt__GetOSD *trt__GetOSD, struct _trt__GetOSDResponse *trt__GetOSDResponse);
int __trt__SetOSD(struct _trt__SetOSD *trt__SetOSD, struct _trt__SetOSDResponse *trt__SetOSDResponse);
int __trt__CreateOSD(struct _trt__CreateOSD *trt__CreateOSD, struct _trt__CreateOSDResponse *trt__CreateOSDResponse);
int __trt__DeleteOSD(struct _trt__DeleteOSD *trt__DeleteOSD, struct _trt__DeleteOSDResponse *trt__DeleteOSDResponse);
int __trt__GetProfiles(struct _trt__GetProfiles *trt__GetProfiles, struct _trt__GetProfilesResponse *trt__GetProfilesResponse);
int __trt__GetVideoSources(struct _trt__GetVideoSources *trt__GetVideoSources, struct _trt__GetVideoSourcesResponse *trt__GetVideoSourcesResponse);
int __trt__GetStreamUri(struct _trt__GetStreamUri *trt__GetStreamUri, struct _trt__GetStreamUriResponse *trt__GetStreamUriResponse);
int __trt__GetSnapshotUri(struct _trt__GetSnapshotUri *trt__GetSnapshotUri, struct _trt__GetSnapshotUriResponse *trt__GetSnapshotUriResponse);
int __trt__SetSynchronizationPoint(struct _trt__SetSynchronizationPoint *trt__SetSynchronizationPoint, struct _trt__SetSynchronizationPointResponse *trt__SetSynchronizationPointResponse);
int __trt__GetAudioEncoderConfigurations(struct _trt__GetAudioEncoderConfigurations *trt__GetAudioEncoderConfigurations, struct _trt__GetAudioEncoderConfigurationsResponse *trt__GetAudioEncoderConfigurationsResponse);
int __trt__GetAudioEncoderConfiguration(struct _trt__GetAudioEncoderConfiguration *trt__GetAudioEncoderConfiguration, struct _trt__GetAudioEncoderConfigurationResponse *trt__GetAudioEncoderConfigurationResponse);
int __trt__SetAudioEncoderConfiguration(struct _trt__SetAudioEncoderConfiguration *trt__SetAudioEncoderConfiguration, struct _trt__SetAudioEncoderConfigurationResponse *trt__SetAudioEncoderConfigurationResponse);
int __trt__AddPTZConfiguration(struct _trt__AddPTZConfiguration *trt__AddPTZConfiguration, struct _trt__AddPTZConfigurationResponse *trt__AddPTZConfigurationResponse);

//gsoap tptz schema namespace: http://www.onvif.org/ver20/ptz/wsdl
//gsoap tptz schema elementForm: qualified
//gsoap tptz schema attributeForm: unqualified
//gsoap tptz service name: SimPTZ
//gsoap tptz service namespace: http://www.onvif.org/ver20/ptz/wsdl

struct _tptz__ContinuousMove { char *ProfileToken 1; struct tt__PTZSpeed *Velocity 1; char *Timeout 0; };
struct _tptz__ContinuousMoveResponse { };
// Position is a target and Translation in RelativeMove is an offset, though both use PTZVector.
// The vector element is required but its PanTilt and Zoom are not, so an empty one still parses
// and both pointers are null.
struct _tptz__AbsoluteMove { char *ProfileToken 1; struct tt__PTZVector *Position 1; struct tt__PTZSpeed *Speed 0; };
struct _tptz__AbsoluteMoveResponse { };
struct _tptz__RelativeMove { char *ProfileToken 1; struct tt__PTZVector *Translation 1; struct tt__PTZSpeed *Speed 0; };
struct _tptz__RelativeMoveResponse { };
// Both flags are optional, so a handler must tell null from false_. In the ONVIF PTZ service,
// leaving both out means that all movement stops.
struct _tptz__Stop { char *ProfileToken 1; enum xsd__boolean *PanTilt 0; enum xsd__boolean *Zoom 0; };
struct _tptz__StopResponse { };

// Timeout in a ContinuousMove request may be absent; the handler then gets null and no end time
// from the request, and Stop is the request that ends the move.
int __tptz__ContinuousMove(struct _tptz__ContinuousMove *tptz__ContinuousMove, struct _tptz__ContinuousMoveResponse *tptz__ContinuousMoveResponse);
int __tptz__AbsoluteMove(struct _tptz__AbsoluteMove *tptz__AbsoluteMove, struct _tptz__AbsoluteMoveResponse *tptz__AbsoluteMoveResponse);
int __tptz__RelativeMove(struct _tptz__RelativeMove *tptz__RelativeMove, struct _tptz__RelativeMoveResponse *tptz__RelativeMoveResponse);
int __tptz__Stop(struct _tptz__Stop *tptz__Stop, struct _tptz__StopResponse *tptz__StopResponse);

struct tt__SourceReference { char *Token 1; @char *Type 0; };
struct tt__SearchScope {
  // Two repeated elements, each with its own count. IncludedSources is an array of structs and
  // IncludedRecordings an array of string pointers, so the entries are IncludedSources[i].Token
  // and IncludedRecordings[i]. Each count has to stay directly in front of its pointer.
  $int __sizeIncludedSources; struct tt__SourceReference *IncludedSources 0;
  $int __sizeIncludedRecordings; char **IncludedRecordings 0;
  char *RecordingInformationFilter 0;
};
// Has no members, so nothing inside a filter reaches the handler. The type exists because
// FindEvents requires the SearchFilter element.
struct tt__EventFilter { };

//gsoap tse schema namespace: http://www.onvif.org/ver10/search/wsdl
//gsoap tse schema elementForm: qualified
//gsoap tse schema attributeForm: unqualified
//gsoap tse service name: SimSearch
//gsoap tse service namespace: http://www.onvif.org/ver10/search/wsdl

struct _tse__GetRecordingSummary { };
struct _tse__GetRecordingSummaryResponse { };
struct _tse__FindEvents {
  // gSOAP maps time_t to xsd:dateTime and converts it to seconds since the epoch in UTC, so
  // 1970-01-02T00:00:00Z arrives as 86400. EndPoint is a pointer so that an open-ended search is
  // null and not time 0.
  time_t StartPoint 1; time_t *EndPoint 0; struct tt__SearchScope *Scope 1; struct tt__EventFilter *SearchFilter 1;
  // KeepAliveTime is a duration kept as text; a null MaxMatches means the client named no limit.
  enum xsd__boolean IncludeStartState 1; int *MaxMatches 0; char *KeepAliveTime 1;
};
struct _tse__FindEventsResponse { };
// SearchToken is the one the client got in the FindEvents answer. That answer struct has no member
// for it, so the token comes out of the canned XML, and a scenario has to keep the two consistent.
// EndSearch takes the same token to close the search.
struct _tse__GetEventSearchResults { char *SearchToken 1; int *MinResults 0; int *MaxResults 0; char *WaitTime 0; };
struct _tse__GetEventSearchResultsResponse { };
struct _tse__EndSearch { char *SearchToken 1; };
struct _tse__EndSearchResponse { };
int __tse__GetRecordingSummary(struct _tse__GetRecordingSummary *tse__GetRecordingSummary, struct _tse__GetRecordingSummaryResponse *tse__GetRecordingSummaryResponse);
int __tse__FindEvents(struct _tse__FindEvents *tse__FindEvents, struct _tse__FindEventsResponse *tse__FindEventsResponse);
int __tse__GetEventSearchResults(struct _tse__GetEventSearchResults *tse__GetEventSearchResults, struct _tse__GetEventSearchResultsResponse *tse__GetEventSearchResultsResponse);
int __tse__EndSearch(struct _tse__EndSearch *tse__EndSearch, struct _tse__EndSearchResponse *tse__EndSearchResponse);

//gsoap trp schema namespace: http://www.onvif.org/ver10/replay/wsdl
//gsoap trp schema elementForm: qualified
//gsoap trp schema attributeForm: unqualified
//gsoap trp service name: SimReplay
//gsoap trp service namespace: http://www.onvif.org/ver10/replay/wsdl

struct _trp__GetReplayUri { struct tt__StreamSetup *StreamSetup 1; char *RecordingToken 1; };
struct _trp__GetReplayUriResponse { };
// Takes the same StreamSetup as GetStreamUri but names a recording instead of a profile.
int __trp__GetReplayUri(struct _trp__GetReplayUri *trp__GetReplayUri, struct _trp__GetReplayUriResponse *trp__GetReplayUriResponse);

/* The private extension as the recorder's own cameras offer it. */
//gsoap tpl schema namespace: urn:nvrcore:onvif-ext:wsdl
//gsoap tpl schema elementForm: qualified
//gsoap tpl schema attributeForm: unqualified
//gsoap tpl service name: SimExtension
//gsoap tpl service namespace: urn:nvrcore:onvif-ext:wsdl

struct tplt__UpnpMapInfo { int Enable 1; };
// A general-purpose setter: Command and Value are free text, so a new command needs no change to
// these declarations, and checking the text is left to the handler. GetCommand takes the same pair
// of names without a value.
struct _tpl__SendCommand { char *Token 1; char *Command 1; char *Value 1; };
struct _tpl__SendCommandResponse { };
struct _tpl__GetCommand { char *Token 1; char *Command 1; };
struct _tpl__GetCommandResponse { };
struct _tpl__GetUpnpMapInfo { };
struct _tpl__GetUpnpMapInfoResponse { };
// Enable inside this block is an int and not xsd__boolean, so the request has to send a number;
// the text true doesn't parse as an int.
struct _tpl__SetUpnpMapInfo { struct tplt__UpnpMapInfo *UpnpMapInfo 1; };
struct _tpl__SetUpnpMapInfoResponse { };
struct _tpl__GetHttpUpdateStatus { };
struct _tpl__GetHttpUpdateStatusResponse { };
int __tpl__SendCommand(struct _tpl__SendCommand *tpl__SendCommand, struct _tpl__SendCommandResponse *tpl__SendCommandResponse);
int __tpl__GetCommand(struct _tpl__GetCommand *tpl__GetCommand, struct _tpl__GetCommandResponse *tpl__GetCommandResponse);
int __tpl__GetUpnpMapInfo(struct _tpl__GetUpnpMapInfo *tpl__GetUpnpMapInfo, struct _tpl__GetUpnpMapInfoResponse *tpl__GetUpnpMapInfoResponse);
int __tpl__SetUpnpMapInfo(struct _tpl__SetUpnpMapInfo *tpl__SetUpnpMapInfo, struct _tpl__SetUpnpMapInfoResponse *tpl__SetUpnpMapInfoResponse);
int __tpl__GetHttpUpdateStatus(struct _tpl__GetHttpUpdateStatus *tpl__GetHttpUpdateStatus, struct _tpl__GetHttpUpdateStatusResponse *tpl__GetHttpUpdateStatusResponse);

// The private counterpart of tt__VideoEncoderConfiguration, with other rules. The token is a child
// element here instead of an attribute, Encoding is a number instead of an enum, and everything
// except the token may be left out, so a request can change a single field.
struct tplt__VideoEncoderConfiguration {
  char *Name 0; int *UseCount 0; char *token 1; int *Encoding 0; float *Quality 0; char *BitrateControl 0;
  char *ExtendEncodeMode 0;
};
// Shares its local name with the media service's request; the tpl and trt prefixes keep both the C
// names and the XML namespaces apart. The same holds for the setter and the options request.
struct _tpl__GetVideoEncoderConfiguration { char *ConfigurationToken 1; };
struct _tpl__GetVideoEncoderConfigurationResponse { };
struct _tpl__SetVideoEncoderConfiguration { struct tplt__VideoEncoderConfiguration *Configuration 1; };
struct _tpl__SetVideoEncoderConfigurationResponse { };
struct _tpl__GetVideoEncoderConfigurationOptions { char *ConfigurationToken 0; char *ProfileToken 0; };
struct _tpl__GetVideoEncoderConfigurationOptionsResponse { };
int __tpl__GetVideoEncoderConfiguration(struct _tpl__GetVideoEncoderConfiguration *tpl__GetVideoEncoderConfiguration, struct _tpl__GetVideoEncoderConfigurationResponse *tpl__GetVideoEncoderConfigurationResponse);
int __tpl__SetVideoEncoderConfiguration(struct _tpl__SetVideoEncoderConfiguration *tpl__SetVideoEncoderConfiguration, struct _tpl__SetVideoEncoderConfigurationResponse *tpl__SetVideoEncoderConfigurationResponse);
int __tpl__GetVideoEncoderConfigurationOptions(struct _tpl__GetVideoEncoderConfigurationOptions *tpl__GetVideoEncoderConfigurationOptions, struct _tpl__GetVideoEncoderConfigurationOptionsResponse *tpl__GetVideoEncoderConfigurationOptionsResponse);

struct tplt__DisconnectStoreConfiguration {
  // ServerAddress is a repeated string and required, so under strict input at least one address
  // must be sent. With two addresses the count is 2 and ServerAddress[0] and ServerAddress[1] are
  // valid. Reserved and Extension are plain strings here, not nested types.
  char *VideoSourceToken 1; $int __sizeServerAddress; char **ServerAddress 1; char *VideoEncoderToken 1;
  char *Reserved 0; char *Extension 0;
};
struct _tpl__GetDigitalInputs { };
struct _tpl__GetDigitalInputsResponse { };
// Type and Enable are both required ints, so they arrive by value and a 0 was really sent by the
// client.
struct _tpl__SetDigitalInputConfiguration { char *InputToken 1; int Type 1; int Enable 1; };
struct _tpl__SetDigitalInputConfigurationResponse { };
struct _tpl__SetDisconnectStoreConfiguration { struct tplt__DisconnectStoreConfiguration *Configuration 1; };
struct _tpl__SetDisconnectStoreConfigurationResponse { };
struct _tpl__GetServiceCapabilities { };
struct _tpl__GetServiceCapabilitiesResponse { };
// Mode is a bare number without an enum, so the parser lets any int through and the handler has to
// decide which ones it knows.
struct _tpl__ChangeStreamMode { char *ProfileToken 1; int Mode 1; };
struct _tpl__ChangeStreamModeResponse { };
// The deviceIO service further down declares a GetDigitalInputs as well. They are separate
// operations, told apart by namespace, so each needs its own implementation.
int __tpl__GetDigitalInputs(struct _tpl__GetDigitalInputs *tpl__GetDigitalInputs, struct _tpl__GetDigitalInputsResponse *tpl__GetDigitalInputsResponse);
int __tpl__SetDigitalInputConfiguration(struct _tpl__SetDigitalInputConfiguration *tpl__SetDigitalInputConfiguration, struct _tpl__SetDigitalInputConfigurationResponse *tpl__SetDigitalInputConfigurationResponse);
int __tpl__SetDisconnectStoreConfiguration(struct _tpl__SetDisconnectStoreConfiguration *tpl__SetDisconnectStoreConfiguration, struct _tpl__SetDisconnectStoreConfigurationResponse *tpl__SetDisconnectStoreConfigurationResponse);
int __tpl__GetServiceCapabilities(struct _tpl__GetServiceCapabilities *tpl__GetServiceCapabilities, struct _tpl__GetServiceCapabilitiesResponse *tpl__GetServiceCapabilitiesResponse);
int __tpl__ChangeStreamMode(struct _tpl__ChangeStreamMode *tpl__ChangeStreamMode, struct _tpl__ChangeStreamModeResponse *tpl__ChangeStreamModeResponse);

//gsoap tmd schema namespace: http://www.onvif.org/ver10/deviceIO/wsdl
//gsoap tmd schema elementForm: qualified
//gsoap tmd schema attributeForm: unqualified
//gsoap tmd service name: SimDeviceIO
//gsoap tmd service namespace: http://www.onvif.org/ver10/deviceIO/wsdl

struct tt__RelayOutput { @char *token 1; struct tt__RelayOutputSettings *Properties 1; };
// Has the same members as the device service's request, but a separate struct is needed because
// the element belongs to the tmd namespace.
struct _tmd__SetRelayOutputState { char *RelayOutputToken 1; enum tt__RelayLogicalState LogicalState 1; };
struct _tmd__SetRelayOutputStateResponse { };
// The relay's token is an attribute of RelayOutput and its settings sit in Properties below it, so
// a handler reads RelayOutput->token and RelayOutput->Properties->Mode.
struct _tmd__SetRelayOutputSettings { struct tt__RelayOutput *RelayOutput 1; };
struct _tmd__SetRelayOutputSettingsResponse { };
struct _tmd__GetRelayOutputs { };
struct _tmd__GetRelayOutputsResponse { };
struct _tmd__GetDigitalInputs { };
struct _tmd__GetDigitalInputsResponse { };
// The token is optional; without it the pointer is null and the request isn't tied to one relay.
struct _tmd__GetRelayOutputOptions { char *RelayOutputToken 0; };
struct _tmd__GetRelayOutputOptionsResponse { };
int __tmd__SetRelayOutputState(struct _tmd__SetRelayOutputState *tmd__SetRelayOutputState, struct _tmd__SetRelayOutputStateResponse *tmd__SetRelayOutputStateResponse);
int __tmd__SetRelayOutputSettings(struct _tmd__SetRelayOutputSettings *tmd__SetRelayOutputSettings, struct _tmd__SetRelayOutputSettingsResponse *tmd__SetRelayOutputSettingsResponse);
int __tmd__GetRelayOutputs(struct _tmd__GetRelayOutputs *tmd__GetRelayOutputs, struct _tmd__GetRelayOutputsResponse *tmd__GetRelayOutputsResponse);
int __tmd__GetDigitalInputs(struct _tmd__GetDigitalInputs *tmd__GetDigitalInputs, struct _tmd__GetDigitalInputsResponse *tmd__GetDigitalInputsResponse);
int __tmd__GetRelayOutputOptions(struct _tmd__GetRelayOutputOptions *tmd__GetRelayOutputOptions, struct _tmd__GetRelayOutputOptionsResponse *tmd__GetRelayOutputOptionsResponse);

/* Hot-standby link: the host's requests to a backup server. */
struct tplt__HostInfo {
    // All members of this struct are optional pointers, numbers included, so a missing id is null
    // and not 0. An empty Host element therefore still parses, and a handler has to test each
    // value it uses.
    unsigned int *HostId 0;
    unsigned int *BackupServerId 0;
    // The address itself may be absent, but if it is sent its Type is required, as the shared tt
    // type demands.
    struct tt__IPAddress *HostAddress 0;
    int *VmpPort 0;
    int *OnvifPort 0;
    char *Reserved 0;
    unsigned int *HostValue 0;
    char *Operation 0;
    char *Extension 0;
};
// From here on HostId is required and held by value, unlike in HostInfo, so these requests can't
// be parsed under strict input without naming a host.
struct tplt__HostChlInfo { unsigned int HostId 1; };
struct tplt__HostStorageStatus { unsigned int HostId 1; char *Status 1; };
// The id is inside the Host block here, while RemoveHostFromBackupServer takes it as a direct
// child; a client has to use a different path for each.
struct _tpl__AddHostToBackupServer { struct tplt__HostInfo *Host 1; };
struct _tpl__AddHostToBackupServerResponse { };
struct _tpl__RemoveHostFromBackupServer { unsigned int HostId 1; };
struct _tpl__RemoveHostFromBackupServerResponse { };
struct _tpl__ChangeHostChlInfo { struct tplt__HostChlInfo *HostChlInfo 1; };
struct _tpl__ChangeHostChlInfoResponse { };
struct _tpl__SendHostStorageStatus { struct tplt__HostStorageStatus *StorageStatus 1; };
struct _tpl__SendHostStorageStatusResponse { };
struct _tpl__MoveBackComplete { unsigned int HostId 1; int FirstValue 1; int SecondValue 1; };
struct _tpl__MoveBackCompleteResponse { };
// Progress is a float without a range, and State is free text, so neither the scale nor the set of
// states is checked when the request is parsed.
struct _tpl__UpdateMoveBackProgress { unsigned int HostId 1; float Progress 1; char *State 1; };
struct _tpl__UpdateMoveBackProgressResponse { };
// These operations share the tpl prefix with the camera extension above, so they belong to the
// same SimExtension service and their names must not clash with the ones declared there.
int __tpl__AddHostToBackupServer(struct _tpl__AddHostToBackupServer *tpl__AddHostToBackupServer, struct _tpl__AddHostToBackupServerResponse *tpl__AddHostToBackupServerResponse);
int __tpl__RemoveHostFromBackupServer(struct _tpl__RemoveHostFromBackupServer *tpl__RemoveHostFromBackupServer, struct _tpl__RemoveHostFromBackupServerResponse *tpl__RemoveHostFromBackupServerResponse);
int __tpl__ChangeHostChlInfo(struct _tpl__ChangeHostChlInfo *tpl__ChangeHostChlInfo, struct _tpl__ChangeHostChlInfoResponse *tpl__ChangeHostChlInfoResponse);
int __tpl__SendHostStorageStatus(struct _tpl__SendHostStorageStatus *tpl__SendHostStorageStatus, struct _tpl__SendHostStorageStatusResponse *tpl__SendHostStorageStatusResponse);
int __tpl__MoveBackComplete(struct _tpl__MoveBackComplete *tpl__MoveBackComplete, struct _tpl__MoveBackCompleteResponse *tpl__MoveBackCompleteResponse);
int __tpl__UpdateMoveBackProgress(struct _tpl__UpdateMoveBackProgress *tpl__UpdateMoveBackProgress, struct _tpl__UpdateMoveBackProgressResponse *tpl__UpdateMoveBackProgressResponse);

/* Each further service area declares its requests in a header of its own
 * (onvif_sim_service_<area>.h), imported here. */
#import "onvif_sim_service_analytics.h"
#import "onvif_sim_service_imaging.h"
#import "onvif_sim_service_ptz.h"
#import "onvif_sim_service_event.h"
