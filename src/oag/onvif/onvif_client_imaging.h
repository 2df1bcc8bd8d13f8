/*
 * gSOAP declarations of the imaging client: the ONVIF imaging service (timg,
 * ver20) with the parts of ImagingSettings20 / ImagingOptions20 the client
 * reads or writes, and the private extension's imaging, privacy-mask and
 * scene messages (tpl/tplt). Imported by onvif_client.h.
 *
 * Mode words of the ONVIF schema are enums; the private extension's mode
 * values travel as integers and its white-balance modes and scene names as
 * text.
 */

//gsoap timg schema namespace: http://www.onvif.org/ver20/imaging/wsdl
//gsoap timg schema elementForm: qualified
//gsoap timg schema attributeForm: unqualified
//gsoap timg service name: Imaging
//gsoap timg service namespace: http://www.onvif.org/ver20/imaging/wsdl

/* ------------------------------------------------------- tt, imaging -- */

enum tt__BacklightCompensationMode { tt__BacklightCompensationMode__OFF, tt__BacklightCompensationMode__ON };
// Optional where it is used, so the member is a pointer: LowNoise has the value 0, and only a null
// pointer tells "no priority given" from LowNoise.
enum tt__ExposurePriority { tt__ExposurePriority__LowNoise, tt__ExposurePriority__FrameRate };
enum tt__ExposureMode { tt__ExposureMode__AUTO, tt__ExposureMode__MANUAL };
// ON comes first, so a zeroed variable means ON here, while in the backlight and wide-dynamic
// enums 0 is OFF. Assign the named constants; a 0/1 flag copied in would come out reversed.
enum tt__IrCutFilterMode { tt__IrCutFilterMode__ON, tt__IrCutFilterMode__OFF, tt__IrCutFilterMode__AUTO };
enum tt__WideDynamicMode { tt__WideDynamicMode__OFF, tt__WideDynamicMode__ON };
enum tt__WhiteBalanceMode { tt__WhiteBalanceMode__AUTO, tt__WhiteBalanceMode__MANUAL };

/* A rectangle by its edges (tt:Rectangle). */
struct tt__Rectangle { @float *bottom 0; @float *top 0; @float *right 0; @float *left 0; };

// Mode is held by value and goes out whenever the struct does. Level is a pointer, so null leaves
// the element out while a pointer to 0.0 sends a real zero.
struct tt__BacklightCompensation20 { enum tt__BacklightCompensationMode Mode 1; float *Level 0; };
// Members stand in the schema's sequence, which is the order gSOAP writes them in; moving one
// changes the message. The Min/Max pairs bound automatic exposure, while ExposureTime, Gain and
// Iris are the fixed values of MANUAL mode.
struct tt__Exposure20 {
    enum tt__ExposureMode Mode 1;
    enum tt__ExposurePriority *Priority 0;
    // Null means no metering window. The rectangle's edges are optional attributes themselves, so
    // a window that is present may still lack an edge: check each pointer before reading it.
    struct tt__Rectangle *Window 0;
    float *MinExposureTime 0;
    float *MaxExposureTime 0;
    float *MinGain 0;
    float *MaxGain 0;
    float *MinIris 0;
    float *MaxIris 0;
    float *ExposureTime 0;
    float *Gain 0;
    float *Iris 0;
};
struct tt__WideDynamicRange20 { enum tt__WideDynamicMode Mode 1; float *Level 0; };
// CrGain is the red gain and CbGain the blue one. Their limits come under other names, YrGain and
// YbGain, in the white-balance options.
struct tt__WhiteBalance20 { enum tt__WhiteBalanceMode Mode 1; float *CrGain 0; float *CbGain 0; };
// ResponseTime is an xs:duration kept as text, such as "PT30S" for thirty seconds, so the caller
// does the formatting and parsing. BoundaryType is text too, and an unfamiliar word from a camera
// does not fail the parse as an unknown enum word would.
struct tt__IrCutFilterAutoAdjustment { char *BoundaryType 1; float *BoundaryOffset 0; char *ResponseTime 0; };
// Mode is text here, unlike the enum modes above, so compare it as a string; its possible values
// are listed in tt__DefoggingOptions.
struct tt__Defogging { char *Mode 1; float *Level 0; };
// Level is by value, so absence is told by the null NoiseReduction pointer in the parent, not by a
// level of 0.
struct tt__NoiseReduction { float Level 1; };
// Innermost of three nested extensions. Defogging is reached as
// settings->Extension->Extension->Extension->Defogging, and each of the three pointers can be null
// in a camera's answer.
struct tt__ImagingSettingsExtension203 {
    struct tt__Defogging *Defogging 0;
    struct tt__NoiseReduction *NoiseReduction 0;
};
struct tt__ImagingSettingsExtension202 {
    // Length of the array that follows; gSOAP needs the size member directly before its pointer.
    // It is not an element itself: with 0, no IrCutFilterAutoAdjustment is written.
    $int __sizeIrCutFilterAutoAdjustment;
    struct tt__IrCutFilterAutoAdjustment *IrCutFilterAutoAdjustment;
    struct tt__ImagingSettingsExtension203 *Extension 0;
};
// Carries no setting of its own. It keeps the nesting the schema prescribes, so it has to be
// allocated whenever anything deeper is sent.
struct tt__ImagingSettingsExtension20 { struct tt__ImagingSettingsExtension202 *Extension 0; };
// Used both for reading and writing. Null members are left out of a SetImagingSettings request, so
// a caller can send a single changed value, for instance Brightness alone. There is no Focus
// member, so focus settings cannot be carried in either direction.
struct tt__ImagingSettings20 {
    struct tt__BacklightCompensation20 *BacklightCompensation 0;
    float *Brightness 0;
    float *ColorSaturation 0;
    float *Contrast 0;
    struct tt__Exposure20 *Exposure 0;
    enum tt__IrCutFilterMode *IrCutFilter 0;
    float *Sharpness 0;
    struct tt__WideDynamicRange20 *WideDynamicRange 0;
    struct tt__WhiteBalance20 *WhiteBalance 0;
    struct tt__ImagingSettingsExtension20 *Extension 0;
};

// Mode lists the words the camera accepts, in the camera's order. An index into it is not an enum
// value: Mode[0] may well be ON, whose value is 1.
struct tt__BacklightCompensationOptions20 {
    $int __sizeMode;
    enum tt__BacklightCompensationMode *Mode;
    struct tt__FloatRange *Level 0;
};
// One range for each numeric member of tt__Exposure20, under the same name. A null range means the
// camera gave no limits for that value, which differs from a range of 0 to 0.
struct tt__ExposureOptions20 {
    $int __sizeMode;
    enum tt__ExposureMode *Mode;
    $int __sizePriority;
    enum tt__ExposurePriority *Priority;
    struct tt__FloatRange *MinExposureTime 0;
    struct tt__FloatRange *MaxExposureTime 0;
    struct tt__FloatRange *MinGain 0;
    struct tt__FloatRange *MaxGain 0;
    struct tt__FloatRange *MinIris 0;
    struct tt__FloatRange *MaxIris 0;
    struct tt__FloatRange *ExposureTime 0;
    struct tt__FloatRange *Gain 0;
    struct tt__FloatRange *Iris 0;
};
struct tt__WideDynamicRangeOptions20 {
    $int __sizeMode;
    enum tt__WideDynamicMode *Mode;
    struct tt__FloatRange *Level 0;
};
struct tt__WhiteBalanceOptions20 {
    $int __sizeMode;
    enum tt__WhiteBalanceMode *Mode;
    // Limits for CrGain in tt__WhiteBalance20; YbGain below does the same for CbGain.
    struct tt__FloatRange *YrGain 0;
    struct tt__FloatRange *YbGain 0;
};
// Describes the entries of the settings' IrCutFilterAutoAdjustment array, but occurs once itself:
// one set of options covers all boundary types.
struct tt__IrCutFilterAutoAdjustmentOptions {
    $int __sizeBoundaryType;
    char **BoundaryType;
    // A yes/no on whether an offset can be given, not a range for the float in the settings. As a
    // pointer it has three states: null (not told), false and true.
    enum xsd__boolean *BoundaryOffset 0;
    struct tt__DurationRange *ResponseTimeRange 0;
};
// Level tells whether a defogging level is supported; no numeric limits come with it.
struct tt__DefoggingOptions { $int __sizeMode; char **Mode; enum xsd__boolean Level 1; };
struct tt__NoiseReductionOptions { enum xsd__boolean Level 1; };
struct tt__ImagingOptions20Extension3 {
    struct tt__DefoggingOptions *DefoggingOptions 0;
    struct tt__NoiseReductionOptions *NoiseReductionOptions 0;
};
// Mirrors the settings' nesting: the IR-cut options sit at options->Extension->Extension, and the
// defogging and noise-reduction options one Extension deeper.
struct tt__ImagingOptions20Extension2 {
    struct tt__IrCutFilterAutoAdjustmentOptions *IrCutFilterAutoAdjustment 0;
    struct tt__ImagingOptions20Extension3 *Extension 0;
};
struct tt__ImagingOptions20Extension { struct tt__ImagingOptions20Extension2 *Extension 0; };
struct tt__ImagingOptions20 {
    struct tt__BacklightCompensationOptions20 *BacklightCompensation 0;
    struct tt__FloatRange *Brightness 0;
    struct tt__FloatRange *ColorSaturation 0;
    struct tt__FloatRange *Contrast 0;
    struct tt__ExposureOptions20 *Exposure 0;
    // The IR-cut modes are listed directly here, whereas the other mode lists sit inside an
    // options struct of their own. A size of 0 means that none were reported.
    $int __sizeIrCutFilterModes;
    enum tt__IrCutFilterMode *IrCutFilterModes;
    struct tt__FloatRange *Sharpness 0;
    struct tt__WideDynamicRangeOptions20 *WideDynamicRange 0;
    struct tt__WhiteBalanceOptions20 *WhiteBalance 0;
    struct tt__ImagingOptions20Extension *Extension 0;
};

// The sign of Speed gives the focus direction and its size the rate. It is held by value, so 0 is
// sent like any other speed.
struct tt__ContinuousFocus { float Speed 1; };
// Continuous is the one kind of move declared, so leaving it null would send a Focus that asks for
// no movement.
struct tt__FocusMove { struct tt__ContinuousFocus *Continuous 0; };
struct tt__ContinuousFocusOptions { struct tt__FloatRange *Speed 1; };
// A null Continuous means the camera offers no continuous focus; otherwise its Speed range bounds
// the value put in tt__ContinuousFocus.
struct tt__MoveOptions20 { struct tt__ContinuousFocusOptions *Continuous 0; };

/* ----------------------------------------------------------------- timg -- */

struct _timg__GetOptions { char *VideoSourceToken 1; };
// The payload is optional, so a call can succeed and still leave ImagingOptions null. The settings
// and move-options answers below behave the same way.
struct _timg__GetOptionsResponse { struct tt__ImagingOptions20 *ImagingOptions 0; };
struct _timg__GetImagingSettings { char *VideoSourceToken 1; };
struct _timg__GetImagingSettingsResponse { struct tt__ImagingSettings20 *ImagingSettings 0; };
// ForcePersistence is a pointer so that the request can stay silent: null omits it and leaves the
// choice to the camera, while false is an explicit request.
struct _timg__SetImagingSettings {
    char *VideoSourceToken 1;
    struct tt__ImagingSettings20 *ImagingSettings 1;
    enum xsd__boolean *ForcePersistence 0;
};
// Empty on purpose: success or failure shows in the call's return code alone.
struct _timg__SetImagingSettingsResponse { };
struct _timg__GetMoveOptions { char *VideoSourceToken 1; };
struct _timg__GetMoveOptionsResponse { struct tt__MoveOptions20 *MoveOptions 0; };
// A continuous move goes on after the response arrives; _timg__Stop with the same VideoSourceToken
// ends it.
struct _timg__Move { char *VideoSourceToken 1; struct tt__FocusMove *Focus 1; };
struct _timg__MoveResponse { };
struct _timg__Stop { char *VideoSourceToken 1; };
struct _timg__StopResponse { };

//gsoap timg service method-action: GetOptions http://www.onvif.org/ver20/imaging/wsdl/GetOptions
int __timg__GetOptions(struct _timg__GetOptions *timg__GetOptions, struct _timg__GetOptionsResponse *timg__GetOptionsResponse);
//gsoap timg service method-action: GetImagingSettings http://www.onvif.org/ver20/imaging/wsdl/GetImagingSettings
int __timg__GetImagingSettings(struct _timg__GetImagingSettings *timg__GetImagingSettings,
    struct _timg__GetImagingSettingsResponse *timg__GetImagingSettingsResponse);
//gsoap timg service method-action: SetImagingSettings http://www.onvif.org/ver20/imaging/wsdl/SetImagingSettings
int __timg__SetImagingSettings(struct _timg__SetImagingSettings *timg__SetImagingSettings,
    struct _timg__SetImagingSettingsResponse *timg__SetImagingSettingsResponse);
//gsoap timg service method-action: GetMoveOptions http://www.onvif.org/ver20/imaging/wsdl/GetMoveOptions
int __timg__GetMoveOptions(struct _timg__GetMoveOptions *timg__GetMoveOptions,
    struct _timg__GetMoveOptionsResponse *timg__GetMoveOptionsResponse);
//gsoap timg service method-action: Move http://www.onvif.org/ver20/imaging/wsdl/Move
int __timg__Move(struct _timg__Move *timg__Move, struct _timg__MoveResponse *timg__MoveResponse);
//gsoap timg service method-action: Stop http://www.onvif.org/ver20/imaging/wsdl/Stop
int __timg__Stop(struct _timg__Stop *timg__Stop, struct _timg__StopResponse *timg__StopResponse);

/* ------------------------------------------- private imaging (tpl/tplt) -- */

/* Slow shutter: enable 0/1 and the longest slow-shutter time (µs). */
struct tplt__ImagingSlowShutter { int Enable 1; float *MaxExposureTime 0; };
/* Exposure: mode value 0-7, the ONVIF limits and values, slow shutter, and
 * two members this client only passes through. */
struct tplt__ImagingExposure {
    // A pointer because 0 is a valid mode: null means that no mode was given. The modes a camera
    // offers are in tplt__ImagingExposureOptions.
    int *Mode 0;
    float *MinExposureTime 0;
    float *MaxExposureTime 0;
    float *MinGain 0;
    float *MaxGain 0;
    float *MinIris 0;
    float *MaxIris 0;
    float *ExposureTime 0;
    float *Gain 0;
    float *Iris 0;
    struct tplt__ImagingSlowShutter *SlowShutter 0;
    // To keep this and Compensation unchanged over a write, send back the pointers from the
    // settings that were read; a null one is simply left out.
    int *AntiFlicker 0;
    int *Compensation 0;
};
// The same idea as tt__WhiteBalance20 with different names and types: Mode is text rather than an
// enum, and the gains are called RedGain and BlueGain.
struct tplt__ImagingWhiteBalance { char *Mode 0; float *RedGain 0; float *BlueGain 0; };
struct tplt__ImagingSettings {
    float *PlusLevel 0;
    struct tplt__ImagingExposure *Exposure 0;
    // An integer, though its limits in tplt__ImagingOptions are a float range, so a range check
    // has to convert between the two.
    int *Hue 0;
    struct tplt__ImagingWhiteBalance *WhiteBalance 0;
    // The token of a video source configuration, not the VideoSourceToken that addresses the
    // request; the two are not interchangeable.
    char *VideoSourceConfigurationToken 0;
};
// Limits for MaxExposureTime in tplt__ImagingSlowShutter.
struct tplt__ImagingSlowShutterOptions { struct tt__FloatRange *ExposureTimeRange 0; };
// Gives no ranges for the time, gain and iris members of tplt__ImagingExposure.
struct tplt__ImagingExposureOptions {
    $int __sizeMode;
    // The mode values themselves, not a maximum: a size of 3 with 0, 1 and 5 offers those three
    // and not 2, 3 or 4.
    int *Mode;
    struct tt__FloatRange *Compensation 0;
    struct tplt__ImagingSlowShutterOptions *SlowShutter 0;
};
struct tplt__ImagingWhiteBalanceOptions {
    $int __sizeMode;
    char **Mode;
    struct tt__FloatRange *RedGain 0;
    struct tt__FloatRange *BlueGain 0;
};
struct tplt__ImagingOptions {
    struct tt__FloatRange *PlusLevel 0;
    struct tplt__ImagingExposureOptions *Exposure 0;
    struct tt__FloatRange *Hue 0;
    struct tplt__ImagingWhiteBalanceOptions *WhiteBalance 0;
};

/* Privacy masks: points in ONVIF's normalised coordinates (-1..1, y up). */
struct tplt__MaskVideoSource { char *VideoSourceToken 1; char *ConfigurationToken 0; };
// The number of points exists twice. PointCount travels as an element of the message, while
// __sizePoint is the in-memory length that makes gSOAP write the Point elements. A four-cornered
// mask needs 4 in both. When reading, loop by __sizePoint, which counts the points actually
// parsed, not by the camera's PointCount.
struct tplt__MaskPolygon { int PointCount 1; $int __sizePoint; struct tt__Vector *Point; };
// One shape for reading, creating and changing masks, which is why most members are optional.
// VideoSource is required in all three uses.
struct tplt__PrivacyMask {
    struct tplt__MaskVideoSource *VideoSource 1;
    int *Value 0;
    struct tplt__MaskPolygon *Area 0;
    char *Color 0;
    // Identifies an existing mask. A new one has none yet, and its token comes back in
    // _tpl__CreatePrivacyMaskResponse.
    char *Token 0;
    char *Name 0;
};
struct tplt__PrivacyMaskOptions { int MaximumNumber 1; $int __sizeMaskType; int *MaskType; };
// Two separate lists, each with its own size, and nothing here forces them to match. Code that
// pairs them by index must stop at the shorter: with 3 types and 2 names, index 2 has no name.
struct tplt__SceneTypeOptions {
    $int __sizeSceneType;
    int *SceneType;
    $int __sizeSceneName;
    char **SceneName;
};

// Shares its local name with the timg message, but the namespace and the payload type differ, so
// the two answers cannot be swapped.
struct _tpl__GetImagingSettings { char *VideoSourceToken 1; };
struct _tpl__GetImagingSettingsResponse { struct tplt__ImagingSettings *ImagingSettings 0; };
struct _tpl__SetImagingSettings { char *VideoSourceToken 1; struct tplt__ImagingSettings *ImagingSettings 1; };
struct _tpl__SetImagingSettingsResponse { };
struct _tpl__GetImagingOptions { char *VideoSourceToken 1; };
struct _tpl__GetImagingOptionsResponse { struct tplt__ImagingOptions *ImagingOptions 0; };
// Takes just the source and answers with nothing, so the values now in force have to be fetched
// again with GetImagingSettings.
struct _tpl__SetImagingSettingDefault { char *VideoSourceToken 1; };
struct _tpl__SetImagingSettingDefaultResponse { };
struct _tpl__GetCurrentSceneType { char *VideoSourceToken 1; };
// All three members can be missing. Check SceneType for null before copying it into the plain int
// of _tpl__SetCurrentSceneType.
struct _tpl__GetCurrentSceneTypeResponse { char *CurrentSceneToken 0; int *SceneType 0; char *SceneName 0; };
// Addressed by CurrentSceneToken, not by the video source, so GetCurrentSceneType has to come
// first to learn the token. Type and name are both required, even if just one of them changes.
struct _tpl__SetCurrentSceneType { char *CurrentSceneToken 1; int SceneType 1; char *SceneName 1; };
struct _tpl__SetCurrentSceneTypeResponse { };
struct _tpl__GetSceneTypeOptions { char *VideoSourceToken 1; };
struct _tpl__GetSceneTypeOptionsResponse { struct tplt__SceneTypeOptions *SceneTypeOptions 0; };
struct _tpl__GetPrivacyMasks { char *VideoSourceToken 1; };
// A size of 0 is a normal answer: the source has no masks.
struct _tpl__GetPrivacyMasksResponse { $int __sizePrivacyMask; struct tplt__PrivacyMask *PrivacyMask; };
struct _tpl__CreatePrivacyMask { struct tplt__PrivacyMask *PrivacyMask 1; };
// Token is optional, so it can be null even after a successful create. DeletePrivacyMask needs a
// token, and GetPrivacyMasks is the other way to find it.
struct _tpl__CreatePrivacyMaskResponse { char *Token 0; };
struct _tpl__SetPrivacyMask { struct tplt__PrivacyMask *PrivacyMask 1; };
struct _tpl__SetPrivacyMaskResponse { };
// The mask's token is what the request requires; the video source is an optional addition.
struct _tpl__DeletePrivacyMask { char *VideoSourceToken 0; char *Token 1; };
struct _tpl__DeletePrivacyMaskResponse { };
struct _tpl__GetPrivacyMaskOptions { char *VideoSourceToken 1; };
// MaximumNumber in Options can be compared with the size of a GetPrivacyMasks answer before
// another mask is created. A null Options means that no limit was told.
struct _tpl__GetPrivacyMaskOptionsResponse { struct tplt__PrivacyMaskOptions *Options 0; };

//gsoap tpl service method-action: GetImagingSettings urn:nvrcore:onvif-ext:wsdl/GetImagingSettings
int __tpl__GetImagingSettings(struct _tpl__GetImagingSettings *tpl__GetImagingSettings,
    struct _tpl__GetImagingSettingsResponse *tpl__GetImagingSettingsResponse);
//gsoap tpl service method-action: SetImagingSettings urn:nvrcore:onvif-ext:wsdl/SetImagingSettings
int __tpl__SetImagingSettings(struct _tpl__SetImagingSettings *tpl__SetImagingSettings,
    struct _tpl__SetImagingSettingsResponse *tpl__SetImagingSettingsResponse);
//gsoap tpl service method-action: GetImagingOptions urn:nvrcore:onvif-ext:wsdl/GetImagingOptions
int __tpl__GetImagingOptions(struct _tpl__GetImagingOptions *tpl__GetImagingOptions,
    struct _tpl__GetImagingOptionsResponse *tpl__GetImagingOptionsResponse);
//gsoap tpl service method-action: SetImagingSettingDefault urn:nvrcore:onvif-ext:wsdl/SetImagingSettingDefault
int __tpl__SetImagingSettingDefault(struct _tpl__SetImagingSettingDefault *tpl__SetImagingSettingDefault,
    struct _tpl__SetImagingSettingDefaultResponse *tpl__SetImagingSettingDefaultResponse);
//gsoap tpl service method-action: GetCurrentSceneType urn:nvrcore:onvif-ext:wsdl/GetCurrentSceneType
int __tpl__GetCurrentSceneType(struct _tpl__GetCurrentSceneType *tpl__GetCurrentSceneType,
    struct _tpl__GetCurrentSceneTypeResponse *tpl__GetCurrentSceneTypeResponse);
//gsoap tpl service method-action: SetCurrentSceneType urn:nvrcore:onvif-ext:wsdl/SetCurrentSceneType
int __tpl__SetCurrentSceneType(struct _tpl__SetCurrentSceneType *tpl__SetCurrentSceneType,
    struct _tpl__SetCurrentSceneTypeResponse *tpl__SetCurrentSceneTypeResponse);
//gsoap tpl service method-action: GetSceneTypeOptions urn:nvrcore:onvif-ext:wsdl/GetSceneTypeOptions
int __tpl__GetSceneTypeOptions(struct _tpl__GetSceneTypeOptions *tpl__GetSceneTypeOptions,
    struct _tpl__GetSceneTypeOptionsResponse *tpl__GetSceneTypeOptionsResponse);
//gsoap tpl service method-action: GetPrivacyMasks urn:nvrcore:onvif-ext:wsdl/GetPrivacyMasks
int __tpl__GetPrivacyMasks(struct _tpl__GetPrivacyMasks *tpl__GetPrivacyMasks,
    struct _tpl__GetPrivacyMasksResponse *tpl__GetPrivacyMasksResponse);
//gsoap tpl service method-action: CreatePrivacyMask urn:nvrcore:onvif-ext:wsdl/CreatePrivacyMask
int __tpl__CreatePrivacyMask(struct _tpl__CreatePrivacyMask *tpl__CreatePrivacyMask,
    struct _tpl__CreatePrivacyMaskResponse *tpl__CreatePrivacyMaskResponse);
//gsoap tpl service method-action: SetPrivacyMask urn:nvrcore:onvif-ext:wsdl/SetPrivacyMask
int __tpl__SetPrivacyMask(struct _tpl__SetPrivacyMask *tpl__SetPrivacyMask,
    struct _tpl__SetPrivacyMaskResponse *tpl__SetPrivacyMaskResponse);
//gsoap tpl service method-action: DeletePrivacyMask urn:nvrcore:onvif-ext:wsdl/DeletePrivacyMask
int __tpl__DeletePrivacyMask(struct _tpl__DeletePrivacyMask *tpl__DeletePrivacyMask,
    struct _tpl__DeletePrivacyMaskResponse *tpl__DeletePrivacyMaskResponse);
//gsoap tpl service method-action: GetPrivacyMaskOptions urn:nvrcore:onvif-ext:wsdl/GetPrivacyMaskOptions
int __tpl__GetPrivacyMaskOptions(struct _tpl__GetPrivacyMaskOptions *tpl__GetPrivacyMaskOptions,
    struct _tpl__GetPrivacyMaskOptionsResponse *tpl__GetPrivacyMaskOptionsResponse);
