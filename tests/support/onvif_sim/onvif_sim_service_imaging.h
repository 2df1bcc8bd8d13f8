/*
 * The test camera's imaging requests: ONVIF imaging (timg, ver20) with
 * ImagingSettings20 as the published schema orders it, and the private
 * extension's imaging, privacy-mask and scene requests. Answers are canned.
 */

//gsoap timg schema namespace: http://www.onvif.org/ver20/imaging/wsdl
//gsoap timg schema elementForm: qualified
//gsoap timg schema attributeForm: unqualified
//gsoap timg service name: SimImaging
//gsoap timg service namespace: http://www.onvif.org/ver20/imaging/wsdl

enum tt__BacklightCompensationMode { tt__BacklightCompensationMode__OFF, tt__BacklightCompensationMode__ON };
enum tt__ExposurePriority { tt__ExposurePriority__LowNoise, tt__ExposurePriority__FrameRate };
enum tt__ExposureMode { tt__ExposureMode__AUTO, tt__ExposureMode__MANUAL };
enum tt__AutoFocusMode { tt__AutoFocusMode__AUTO, tt__AutoFocusMode__MANUAL };
// Values count up from 0 in the order listed, so ON is 0 here, while in tt__WideDynamicMode OFF is
// 0. Compare with the named constants: treating a mode as a true/false flag would read this one
// backwards.
enum tt__IrCutFilterMode { tt__IrCutFilterMode__ON, tt__IrCutFilterMode__OFF, tt__IrCutFilterMode__AUTO };
enum tt__WideDynamicMode { tt__WideDynamicMode__OFF, tt__WideDynamicMode__ON };
enum tt__WhiteBalanceMode { tt__WhiteBalanceMode__AUTO, tt__WhiteBalanceMode__MANUAL };

// The @ makes each edge an XML attribute, not a child element. The edges are pointers so that an
// edge left out (null) differs from one sent as 0.
struct tt__Rectangle { @float *bottom 0; @float *top 0; @float *right 0; @float *left 0; };
// The trailing 1 marks a member as required and 0 as optional. Mode is therefore held by value,
// while Level is a pointer that stays null when the element is absent, so check it before reading.
struct tt__BacklightCompensation20 { enum tt__BacklightCompensationMode Mode 1; float *Level 0; };
// Only Mode must be present. The limits and the fixed values sit side by side as optional
// pointers, and nothing here ties them to Mode: a MANUAL request without ExposureTime or Gain
// still fits this struct.
struct tt__Exposure20 {
  enum tt__ExposureMode Mode 1; enum tt__ExposurePriority *Priority 0; struct tt__Rectangle *Window 0;
  float *MinExposureTime 0; float *MaxExposureTime 0; float *MinGain 0; float *MaxGain 0; float *MinIris 0;
  float *MaxIris 0; float *ExposureTime 0; float *Gain 0; float *Iris 0;
};
struct tt__FocusConfiguration20 {
  enum tt__AutoFocusMode AutoFocusMode 1; float *DefaultSpeed 0; float *NearLimit 0; float *FarLimit 0;
};
struct tt__WideDynamicRange20 { enum tt__WideDynamicMode Mode 1; float *Level 0; };
struct tt__WhiteBalance20 { enum tt__WhiteBalanceMode Mode 1; float *CrGain 0; float *CbGain 0; };
// BoundaryType and ResponseTime are kept as plain text, so the parser neither checks the first
// against a list of names nor turns the second into a number. Code that uses them has to interpret
// the strings.
struct tt__IrCutFilterAutoAdjustment { char *BoundaryType 1; float *BoundaryOffset 0; char *ResponseTime 0; };
struct tt__ToneCompensation { char *Mode 1; float *Level 0; };
struct tt__Defogging { char *Mode 1; float *Level 0; };
// Level is the whole content of this type, so it is required and held by value, unlike the
// optional Level pointers of the two structs above.
struct tt__NoiseReduction { float Level 1; };
// Innermost of three nested extension levels. From a tt__ImagingSettings20, defogging is reached
// as Extension->Extension->Extension->Defogging, and each of those pointers may be null, so test
// them one by one.
struct tt__ImagingSettingsExtension203 {
  struct tt__ToneCompensation *ToneCompensation 0; struct tt__Defogging *Defogging 0;
  struct tt__NoiseReduction *NoiseReduction 0;
};
struct tt__ImagingSettingsExtension202 {
  // gSOAP pairs a __size member with the pointer right after it to hold a repeated element. Keep
  // the two adjacent and in this order; with a size of 2 the valid entries are [0] and [1], and 0
  // means that none were sent.
  $int __sizeIrCutFilterAutoAdjustment;
  struct tt__IrCutFilterAutoAdjustment *IrCutFilterAutoAdjustment;
  struct tt__ImagingSettingsExtension203 *Extension 0;
};
// Carries nothing but the next level. It has to stay, because the nesting of these structs is the
// nesting of the Extension elements in the message.
struct tt__ImagingSettingsExtension20 { struct tt__ImagingSettingsExtension202 *Extension 0; };
// Each member is optional, so a request can change one setting alone: with just Brightness sent,
// the other ten pointers are null, meaning not given rather than zero. Members are written out in
// the order declared, so new ones belong at their schema position, not at the end.
struct tt__ImagingSettings20 {
  struct tt__BacklightCompensation20 *BacklightCompensation 0; float *Brightness 0; float *ColorSaturation 0;
  float *Contrast 0; struct tt__Exposure20 *Exposure 0; struct tt__FocusConfiguration20 *Focus 0;
  enum tt__IrCutFilterMode *IrCutFilter 0; float *Sharpness 0; struct tt__WideDynamicRange20 *WideDynamicRange 0;
  struct tt__WhiteBalance20 *WhiteBalance 0; struct tt__ImagingSettingsExtension20 *Extension 0;
};
// Position is required and Speed optional. In tt__ContinuousFocus the speed is the movement
// itself, so there it is required and held by value.
struct tt__AbsoluteFocus { float Position 1; float *Speed 0; };
struct tt__RelativeFocus { float Distance 1; float *Speed 0; };
struct tt__ContinuousFocus { float Speed 1; };
// The kind of move is told by which pointer is not null. The declaration allows none or several to
// be set at once, so code that reads it needs a fixed order of tests and an answer for the empty
// case.
struct tt__FocusMove {
  struct tt__AbsoluteFocus *Absolute 0; struct tt__RelativeFocus *Relative 0; struct tt__ContinuousFocus *Continuous 0;
};

// The leading underscore makes this a message element in its own right, not a named schema type.
// The same pattern serves the requests and responses below.
struct _timg__GetOptions { char *VideoSourceToken 1; };
// With no members, this struct can carry no data back. Any content of an answer has to be written
// by the handler itself, not filled in through the response pointer.
struct _timg__GetOptionsResponse { };
struct _timg__GetImagingSettings { char *VideoSourceToken 1; };
struct _timg__GetImagingSettingsResponse { };
struct _timg__SetImagingSettings {
  // ForcePersistence is a pointer to keep three cases apart: absent (null), false and true.
  char *VideoSourceToken 1; struct tt__ImagingSettings20 *ImagingSettings 1; enum xsd__boolean *ForcePersistence 0;
};
struct _timg__SetImagingSettingsResponse { };
struct _timg__GetMoveOptions { char *VideoSourceToken 1; };
struct _timg__GetMoveOptionsResponse { };
struct _timg__Move { char *VideoSourceToken 1; struct tt__FocusMove *Focus 1; };
struct _timg__MoveResponse { };
struct _timg__Stop { char *VideoSourceToken 1; };
struct _timg__StopResponse { };
// The leading double underscore selects gSOAP's document/literal style: the parameter name, not
// the function name, gives the element in the SOAP body, so renaming a parameter changes the
// message. soapcpp2 adds a struct soap pointer in front of these parameters, and the int result is
// the gSOAP status, SOAP_OK on success.
int __timg__GetOptions(struct _timg__GetOptions *timg__GetOptions, struct _timg__GetOptionsResponse *timg__GetOptionsResponse);
int __timg__GetImagingSettings(struct _timg__GetImagingSettings *timg__GetImagingSettings, struct _timg__GetImagingSettingsResponse *timg__GetImagingSettingsResponse);
int __timg__SetImagingSettings(struct _timg__SetImagingSettings *timg__SetImagingSettings, struct _timg__SetImagingSettingsResponse *timg__SetImagingSettingsResponse);
int __timg__GetMoveOptions(struct _timg__GetMoveOptions *timg__GetMoveOptions, struct _timg__GetMoveOptionsResponse *timg__GetMoveOptionsResponse);
int __timg__Move(struct _timg__Move *timg__Move, struct _timg__MoveResponse *timg__MoveResponse);
int __timg__Stop(struct _timg__Stop *timg__Stop, struct _timg__StopResponse *timg__StopResponse);

/* Private imaging, masks and scenes. */
struct tplt__ImagingSlowShutter { int Enable 1; float *MaxExposureTime 0; };
// Not interchangeable with tt__Exposure20: Mode is an optional integer here instead of a required
// enum, and the type has no Priority or Window. Integers are not checked against a set of allowed
// values.
struct tplt__ImagingExposure {
  int *Mode 0; float *MinExposureTime 0; float *MaxExposureTime 0; float *MinGain 0; float *MaxGain 0;
  float *MinIris 0; float *MaxIris 0; float *ExposureTime 0; float *Gain 0; float *Iris 0;
  struct tplt__ImagingSlowShutter *SlowShutter 0; int *AntiFlicker 0; int *Compensation 0;
};
struct tplt__ImagingWhiteBalance { char *Mode 0; float *RedGain 0; float *BlueGain 0; };
// All members are optional, so an empty settings element is accepted and leaves each pointer null.
// The configuration token travels inside the settings, apart from the VideoSourceToken of the
// request around them.
struct tplt__ImagingSettings {
  float *PlusLevel 0; struct tplt__ImagingExposure *Exposure 0; int *Hue 0;
  struct tplt__ImagingWhiteBalance *WhiteBalance 0; char *VideoSourceConfigurationToken 0;
};
struct tplt__MaskVideoSource { char *VideoSourceToken 1; char *ConfigurationToken 0; };
// PointCount is an element the client sends, whereas __sizePoint is how many Point elements were
// really parsed. A message that claims 4 but holds 3 points gives PointCount 4 and __sizePoint 3,
// so loops over Point must stop at __sizePoint.
struct tplt__MaskPolygon { int PointCount 1; $int __sizePoint; struct tt__Vector *Point; };
// Shared by the create and set requests, which is why Token is optional: a mask being created need
// not have one yet. The parser will not insist on it for a set request either, so the handler has
// to test for null.
struct tplt__PrivacyMask {
  struct tplt__MaskVideoSource *VideoSource 1; int *Value 0; struct tplt__MaskPolygon *Area 0; char *Color 0;
  char *Token 0; char *Name 0;
};

// Has the same local name as the timg request above. The namespace prefix alone keeps the two
// apart, both as C types and as message elements.
struct _tpl__GetImagingSettings { char *VideoSourceToken 1; };
struct _tpl__GetImagingSettingsResponse { };
struct _tpl__SetImagingSettings { char *VideoSourceToken 1; struct tplt__ImagingSettings *ImagingSettings 1; };
struct _tpl__SetImagingSettingsResponse { };
struct _tpl__GetImagingOptions { char *VideoSourceToken 1; };
struct _tpl__GetImagingOptionsResponse { };
struct _tpl__SetImagingSettingDefault { char *VideoSourceToken 1; };
struct _tpl__SetImagingSettingDefaultResponse { };
struct _tpl__GetCurrentSceneType { char *VideoSourceToken 1; };
struct _tpl__GetCurrentSceneTypeResponse { };
// Addressed by CurrentSceneToken, unlike the scene queries around it, which take a
// VideoSourceToken. SceneType is a plain integer, so its range is not checked during parsing.
struct _tpl__SetCurrentSceneType { char *CurrentSceneToken 1; int SceneType 1; char *SceneName 1; };
struct _tpl__SetCurrentSceneTypeResponse { };
struct _tpl__GetSceneTypeOptions { char *VideoSourceToken 1; };
struct _tpl__GetSceneTypeOptionsResponse { };
struct _tpl__GetPrivacyMasks { char *VideoSourceToken 1; };
struct _tpl__GetPrivacyMasksResponse { };
struct _tpl__CreatePrivacyMask { struct tplt__PrivacyMask *PrivacyMask 1; };
struct _tpl__CreatePrivacyMaskResponse { };
struct _tpl__SetPrivacyMask { struct tplt__PrivacyMask *PrivacyMask 1; };
struct _tpl__SetPrivacyMaskResponse { };
// The mask token alone is required; VideoSourceToken may be null, although the other requests here
// that name a video source directly require it.
struct _tpl__DeletePrivacyMask { char *VideoSourceToken 0; char *Token 1; };
struct _tpl__DeletePrivacyMaskResponse { };
struct _tpl__GetPrivacyMaskOptions { char *VideoSourceToken 1; };
struct _tpl__GetPrivacyMaskOptionsResponse { };
// The tpl prefix sends these to the private namespace, so this handler and
// __timg__GetImagingSettings can coexist and are chosen by the qualified name of the body element.
int __tpl__GetImagingSettings(struct _tpl__GetImagingSettings *tpl__GetImagingSettings, struct _tpl__GetImagingSettingsResponse *tpl__GetImagingSettingsResponse);
int __tpl__SetImagingSettings(struct _tpl__SetImagingSettings *tpl__SetImagingSettings, struct _tpl__SetImagingSettingsResponse *tpl__SetImagingSettingsResponse);
int __tpl__GetImagingOptions(struct _tpl__GetImagingOptions *tpl__GetImagingOptions, struct _tpl__GetImagingOptionsResponse *tpl__GetImagingOptionsResponse);
int __tpl__SetImagingSettingDefault(struct _tpl__SetImagingSettingDefault *tpl__SetImagingSettingDefault, struct _tpl__SetImagingSettingDefaultResponse *tpl__SetImagingSettingDefaultResponse);
int __tpl__GetCurrentSceneType(struct _tpl__GetCurrentSceneType *tpl__GetCurrentSceneType, struct _tpl__GetCurrentSceneTypeResponse *tpl__GetCurrentSceneTypeResponse);
int __tpl__SetCurrentSceneType(struct _tpl__SetCurrentSceneType *tpl__SetCurrentSceneType, struct _tpl__SetCurrentSceneTypeResponse *tpl__SetCurrentSceneTypeResponse);
int __tpl__GetSceneTypeOptions(struct _tpl__GetSceneTypeOptions *tpl__GetSceneTypeOptions, struct _tpl__GetSceneTypeOptionsResponse *tpl__GetSceneTypeOptionsResponse);
int __tpl__GetPrivacyMasks(struct _tpl__GetPrivacyMasks *tpl__GetPrivacyMasks, struct _tpl__GetPrivacyMasksResponse *tpl__GetPrivacyMasksResponse);
int __tpl__CreatePrivacyMask(struct _tpl__CreatePrivacyMask *tpl__CreatePrivacyMask, struct _tpl__CreatePrivacyMaskResponse *tpl__CreatePrivacyMaskResponse);
int __tpl__SetPrivacyMask(struct _tpl__SetPrivacyMask *tpl__SetPrivacyMask, struct _tpl__SetPrivacyMaskResponse *tpl__SetPrivacyMaskResponse);
int __tpl__DeletePrivacyMask(struct _tpl__DeletePrivacyMask *tpl__DeletePrivacyMask, struct _tpl__DeletePrivacyMaskResponse *tpl__DeletePrivacyMaskResponse);
int __tpl__GetPrivacyMaskOptions(struct _tpl__GetPrivacyMaskOptions *tpl__GetPrivacyMaskOptions, struct _tpl__GetPrivacyMaskOptionsResponse *tpl__GetPrivacyMaskOptionsResponse);
