/*
 * The test camera's imaging area: ONVIF imaging (timg) and the private
 * extension's imaging, privacy masks and scenes, with their built-in
 * answers. Operation labels: the private GetImagingSettings and
 * SetImagingSettings are PlusGetImagingSettings and PlusSetImagingSettings;
 * the imaging Stop (PTZ has one) is ImgStop.
 */
#include <map>
#include <string>

#include <stdsoap2.h>
#include "tests/support/onvif_sim/onvif_sim.h"

extern "C" {
#include "soapH.h"
}

// Each macro line defines the C function that gSOAP's dispatcher calls, so these lines have to
// stay outside the unnamed namespace below. The prefix and name make up the function's symbol,
// while the label is what SIM_Handle receives and what ImagingDefaults looks up. The timg and tpl
// versions of GetImagingSettings are therefore two symbols with two labels, and with one shared
// label both would get the same answer. To add an operation, add a line here and an entry under
// the same label in the map.
SIM_OP(timg, GetOptions)
SIM_OP(timg, GetImagingSettings)
SIM_OP(timg, SetImagingSettings)
SIM_OP(timg, GetMoveOptions)
SIM_OP(timg, Move)
SIM_OP_AS(timg, Stop, "ImgStop")
SIM_OP_AS(tpl, GetImagingSettings, "PlusGetImagingSettings")
SIM_OP_AS(tpl, SetImagingSettings, "PlusSetImagingSettings")
SIM_OP(tpl, GetImagingOptions)
SIM_OP(tpl, SetImagingSettingDefault)
SIM_OP(tpl, GetCurrentSceneType)
SIM_OP(tpl, SetCurrentSceneType)
SIM_OP(tpl, GetSceneTypeOptions)
SIM_OP(tpl, GetPrivacyMasks)
SIM_OP(tpl, CreatePrivacyMask)
SIM_OP(tpl, SetPrivacyMask)
SIM_OP(tpl, DeletePrivacyMask)
SIM_OP(tpl, GetPrivacyMaskOptions)

namespace {

// Begins with a space so that it can be joined straight to an element name. The timg answers
// declare their prefix with it on the root element. The tpl and tplt answers below contain no
// declaration of their own, so those prefixes must already be declared around the body.
const char *const kTimgNs = " xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\"";

// Builds a minimum and maximum pair: Range("Iris", "-24", "0") gives
// <tt:Iris><tt:Min>-24</tt:Min><tt:Max>0</tt:Max></tt:Iris>. Limits are passed as text, so values
// such as "33333.33" reach the client digit for digit. The prefix applies to the outer element
// alone; Min and Max stay in tt even when the private extension passes "tplt".
std::string Range(const char *pszName, const char *pszMin, const char *pszMax, const char *pszPrefix = "tt")
{
    // Kept in one string because the opening and the closing tag must be identical.
    const std::string strTag = std::string(pszPrefix) + ":" + pszName;
    return "<" + strTag + "><tt:Min>" + pszMin + "</tt:Min><tt:Max>" + pszMax + "</tt:Max></" + strTag + ">";
}

// Answers come from fixed text, and nothing a client sets is stored here. After SetImagingSettings
// the built-in GetImagingSettings still reports brightness 50, and CreatePrivacyMask hands out
// token 0 while GetPrivacyMasks stays empty. A test that needs a change to be visible has to get
// it from the scenario or from a stateful answer (SIM_STATE_REG), not from this function.
std::string ImagingDefaults(const std::string &strOp)
{
    // Built on the first call and read-only afterwards; the language makes that first
    // initialization thread-safe. When editing, keep the settings inside the ranges offered by the
    // matching options: Iris -6 lies in -24 to 0, MaxExposureTime 40000 in 125 to 166666.67, and
    // CbGain 254 sits exactly on the upper limit of YbGain. The private pair is tied in the same
    // way: PlusLevel 25 lies in 0 to 100, Exposure mode 0 is among the listed 0 to 4, and the slow
    // shutter's 40000 lies in 33333.33 to 166666.67.
    static const std::map<std::string, std::string> s_map = {
        {"GetOptions",
         std::string("<timg:GetOptionsResponse") + kTimgNs + "><timg:ImagingOptions>"
             "<tt:BacklightCompensation><tt:Mode>OFF</tt:Mode><tt:Mode>ON</tt:Mode>" + Range("Level", "0", "100") +
             "</tt:BacklightCompensation>" + Range("Brightness", "0", "100") + Range("ColorSaturation", "0", "100") +
             Range("Contrast", "0", "100") +
             "<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:Mode>MANUAL</tt:Mode>" +
             Range("MinExposureTime", "125", "33333.33") + Range("MaxExposureTime", "125", "166666.67") +
             Range("MinGain", "0", "100") + Range("MaxGain", "0", "100") + Range("MinIris", "-24", "0") +
             Range("MaxIris", "-24", "0") + Range("ExposureTime", "125", "166666.67") + Range("Gain", "0", "100") +
             Range("Iris", "-24", "0") + "</tt:Exposure>"
             "<tt:IrCutFilterModes>ON</tt:IrCutFilterModes><tt:IrCutFilterModes>OFF</tt:IrCutFilterModes>"
             "<tt:IrCutFilterModes>AUTO</tt:IrCutFilterModes>" + Range("Sharpness", "0", "100") +
             "<tt:WideDynamicRange><tt:Mode>OFF</tt:Mode><tt:Mode>ON</tt:Mode>" + Range("Level", "0", "100") +
             "</tt:WideDynamicRange><tt:WhiteBalance><tt:Mode>AUTO</tt:Mode><tt:Mode>MANUAL</tt:Mode>" +
             Range("YrGain", "0", "254") + Range("YbGain", "0", "254") + "</tt:WhiteBalance>"
             "<tt:Extension><tt:Extension><tt:IrCutFilterAutoAdjustment><tt:BoundaryType>Common</tt:BoundaryType>"
             "<tt:BoundaryOffset>true</tt:BoundaryOffset><tt:ResponseTimeRange><tt:Min>PT0S</tt:Min>"
             "<tt:Max>PT1M</tt:Max></tt:ResponseTimeRange></tt:IrCutFilterAutoAdjustment><tt:Extension>"
             "<tt:DefoggingOptions><tt:Mode>OFF</tt:Mode><tt:Mode>ON</tt:Mode><tt:Mode>AUTO</tt:Mode>"
             "<tt:Level>true</tt:Level></tt:DefoggingOptions><tt:NoiseReductionOptions><tt:Level>true</tt:Level>"
             "</tt:NoiseReductionOptions></tt:Extension></tt:Extension></tt:Extension>"
             "</timg:ImagingOptions></timg:GetOptionsResponse>"},
        {"GetImagingSettings",
         std::string("<timg:GetImagingSettingsResponse") + kTimgNs + "><timg:ImagingSettings>"
             "<tt:BacklightCompensation><tt:Mode>ON</tt:Mode><tt:Level>50</tt:Level></tt:BacklightCompensation>"
             "<tt:Brightness>50</tt:Brightness><tt:ColorSaturation>40</tt:ColorSaturation><tt:Contrast>60</tt:Contrast>"
             "<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:Priority>LowNoise</tt:Priority>"
             "<tt:Window bottom=\"1\" top=\"0\" right=\"1\" left=\"0\"/><tt:MinExposureTime>125</tt:MinExposureTime>"
             "<tt:MaxExposureTime>40000</tt:MaxExposureTime><tt:MinGain>0</tt:MinGain><tt:MaxGain>100</tt:MaxGain>"
             "<tt:MinIris>-24</tt:MinIris><tt:MaxIris>0</tt:MaxIris><tt:ExposureTime>20000</tt:ExposureTime>"
             "<tt:Gain>30</tt:Gain><tt:Iris>-6</tt:Iris></tt:Exposure><tt:IrCutFilter>AUTO</tt:IrCutFilter>"
             "<tt:Sharpness>50</tt:Sharpness><tt:WideDynamicRange><tt:Mode>ON</tt:Mode><tt:Level>50</tt:Level>"
             "</tt:WideDynamicRange><tt:WhiteBalance><tt:Mode>MANUAL</tt:Mode><tt:CrGain>127</tt:CrGain>"
             "<tt:CbGain>254</tt:CbGain></tt:WhiteBalance><tt:Extension><tt:Extension><tt:IrCutFilterAutoAdjustment>"
             "<tt:BoundaryType>Common</tt:BoundaryType><tt:BoundaryOffset>0.0</tt:BoundaryOffset>"
             "<tt:ResponseTime>PT5S</tt:ResponseTime></tt:IrCutFilterAutoAdjustment><tt:Extension><tt:Defogging>"
             "<tt:Mode>ON</tt:Mode><tt:Level>0.5</tt:Level></tt:Defogging><tt:NoiseReduction><tt:Level>0.2</tt:Level>"
             "</tt:NoiseReduction></tt:Extension></tt:Extension></tt:Extension>"
             "</timg:ImagingSettings></timg:GetImagingSettingsResponse>"},
        {"SetImagingSettings", std::string("<timg:SetImagingSettingsResponse") + kTimgNs + "/>"},
        {"GetMoveOptions",
         std::string("<timg:GetMoveOptionsResponse") + kTimgNs + "><timg:MoveOptions><tt:Continuous>" +
             Range("Speed", "0", "8") + "</tt:Continuous></timg:MoveOptions></timg:GetMoveOptionsResponse>"},
        {"Move", std::string("<timg:MoveResponse") + kTimgNs + "/>"},
        {"ImgStop", std::string("<timg:StopResponse") + kTimgNs + "/>"},
        {"PlusGetImagingSettings",
         "<tpl:GetImagingSettingsResponse><tpl:ImagingSettings><tplt:PlusLevel>25</tplt:PlusLevel><tplt:Exposure>"
         "<tplt:Mode>0</tplt:Mode><tplt:Iris>-3</tplt:Iris><tplt:SlowShutter><tplt:Enable>1</tplt:Enable>"
         "<tplt:MaxExposureTime>40000</tplt:MaxExposureTime></tplt:SlowShutter><tplt:AntiFlicker>2</tplt:AntiFlicker>"
         "</tplt:Exposure><tplt:Hue>7</tplt:Hue></tpl:ImagingSettings></tpl:GetImagingSettingsResponse>"},
        {"PlusSetImagingSettings", "<tpl:SetImagingSettingsResponse/>"},
        {"GetImagingOptions",
         "<tpl:GetImagingOptionsResponse><tpl:ImagingOptions>" + Range("PlusLevel", "0", "100", "tplt") +
             "<tplt:Exposure><tplt:Mode>0</tplt:Mode><tplt:Mode>1</tplt:Mode><tplt:Mode>2</tplt:Mode>"
             "<tplt:Mode>3</tplt:Mode><tplt:Mode>4</tplt:Mode><tplt:SlowShutter>" +
             Range("ExposureTimeRange", "33333.33", "166666.67", "tplt") +
             "</tplt:SlowShutter></tplt:Exposure></tpl:ImagingOptions></tpl:GetImagingOptionsResponse>"},
        {"SetImagingSettingDefault", "<tpl:SetImagingSettingDefaultResponse/>"},
        {"GetCurrentSceneType",
         "<tpl:GetCurrentSceneTypeResponse><tpl:CurrentSceneToken>scene0</tpl:CurrentSceneToken>"
         "<tpl:SceneType>2</tpl:SceneType><tpl:SceneName>Common</tpl:SceneName></tpl:GetCurrentSceneTypeResponse>"},
        {"SetCurrentSceneType", "<tpl:SetCurrentSceneTypeResponse/>"},
        {"GetSceneTypeOptions",
         "<tpl:GetSceneTypeOptionsResponse><tpl:SceneTypeOptions><tplt:SceneType>0</tplt:SceneType>"
         "<tplt:SceneType>1</tplt:SceneType><tplt:SceneName>Custom</tplt:SceneName><tplt:SceneName>Indoor"
         "</tplt:SceneName></tpl:SceneTypeOptions></tpl:GetSceneTypeOptionsResponse>"},
        {"GetPrivacyMasks", "<tpl:GetPrivacyMasksResponse/>"},
        {"CreatePrivacyMask", "<tpl:CreatePrivacyMaskResponse><tpl:Token>0</tpl:Token></tpl:CreatePrivacyMaskResponse>"},
        {"SetPrivacyMask", "<tpl:SetPrivacyMaskResponse/>"},
        {"DeletePrivacyMask", "<tpl:DeletePrivacyMaskResponse/>"},
        {"GetPrivacyMaskOptions",
         "<tpl:GetPrivacyMaskOptionsResponse><tpl:Options><tplt:MaximumNumber>4</tplt:MaximumNumber>"
         "<tplt:MaskType>0</tplt:MaskType></tpl:Options></tpl:GetPrivacyMaskOptionsResponse>"},
    };
    // Keys are the labels from the SIM_OP lines and are compared exactly, including case. The
    // imaging stop is found as "ImgStop"; a plain "Stop" has no entry here, so the PTZ operation
    // of that name does not get the imaging answer.
    auto it = s_map.find(strOp);
    // An unknown operation gives the empty string that the SIM_DEFAULTS_PF contract asks for. A
    // known one is returned as a copy, so a caller can change its text without touching the map.
    return it == s_map.end() ? std::string() : it->second;
}

// The constructor registers ImagingDefaults during start-up. The map itself is not built at that
// point but when the function is first called.
const SIM_DEFAULTS_REG s_stImagingDefaults(ImagingDefaults);

} // namespace
