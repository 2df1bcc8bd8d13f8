/*
 * The test camera's PTZ service: configurations, node, presets, auxiliary
 * commands and preset tours, and the private extension's tracks, guard
 * position and PTZ areas, with their built-in answers.
 */
#include <string>

#include <stdsoap2.h>
#include "tests/support/onvif_sim/onvif_sim.h"

extern "C" {
#include "soapH.h"
}

namespace {

// Both lists of tours and single tours are built here, so the two answers agree on what a tour
// holds: it is idle, holds p1 for five seconds and then p2 for one minute. Token and name are
// pasted in without escaping, so a caller passes text that is free of XML special characters.
std::string Tour(const char *pszToken, const char *pszName)
{
    return std::string("<tptz:PresetTour token=\"") + pszToken + "\"><tt:Name>" + pszName +
           "</tt:Name><tt:Status><tt:State>Idle</tt:State></tt:Status><tt:AutoStart>false</tt:AutoStart>"
           "<tt:StartingCondition/><tt:TourSpot><tt:PresetDetail><tt:PresetToken>p1</tt:PresetToken></tt:PresetDetail>"
           "<tt:StayTime>PT5S</tt:StayTime></tt:TourSpot><tt:TourSpot><tt:PresetDetail><tt:PresetToken>p2"
           "</tt:PresetToken></tt:PresetDetail><tt:StayTime>PT1M</tt:StayTime></tt:TourSpot></tptz:PresetTour>";
}

// Looks the operation's name up in a chain of exact comparisons and returns the response element
// as text. Only the name is passed in, so an answer cannot depend on the token or the values of a
// request. The fragments use the prefixes tptz, tpl, tt and tplt without declaring them.
std::string PtzDefaults(const std::string &strOp)
{
    // The token ptz0 comes back in the single configuration below, and node0 is the token that the
    // node's answer carries; a change to one has to be made in the other.
    if (strOp == "PtzGetConfigurations")
        return "<tptz:GetConfigurationsResponse><tptz:PTZConfiguration token=\"ptz0\"><tt:Name>ptz0</tt:Name>"
               "<tt:UseCount>1</tt:UseCount><tt:NodeToken>node0</tt:NodeToken></tptz:PTZConfiguration>"
               "</tptz:GetConfigurationsResponse>";
    // Pan, tilt and zoom speeds each run from -1 to 1, and a timeout may be 1 to 60 seconds.
    if (strOp == "PtzGetConfigurationOptions")
        return "<tptz:GetConfigurationOptionsResponse><tptz:PTZConfigurationOptions><tt:Spaces>"
               "<tt:ContinuousPanTiltVelocitySpace><tt:URI>http://www.onvif.org/ver10/tptz/PanTiltSpaces/"
               "VelocityGenericSpace</tt:URI><tt:XRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:XRange><tt:YRange>"
               "<tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:YRange></tt:ContinuousPanTiltVelocitySpace>"
               "<tt:ContinuousZoomVelocitySpace><tt:URI>http://www.onvif.org/ver10/tptz/ZoomSpaces/"
               "VelocityGenericSpace</tt:URI><tt:XRange><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:XRange>"
               "</tt:ContinuousZoomVelocitySpace></tt:Spaces><tt:PTZTimeout><tt:Min>PT1S</tt:Min><tt:Max>PT60S"
               "</tt:Max></tt:PTZTimeout></tptz:PTZConfigurationOptions></tptz:GetConfigurationOptionsResponse>";
    // The auxiliary commands are a repeated element with one command in each, so a reader has to
    // collect all three and not stop at the first.
    if (strOp == "PtzGetNode")
        return "<tptz:GetNodeResponse><tptz:PTZNode token=\"node0\"><tt:Name>node0</tt:Name><tt:SupportedPTZSpaces/>"
               "<tt:MaximumNumberOfPresets>255</tt:MaximumNumberOfPresets><tt:HomeSupported>true</tt:HomeSupported>"
               "<tt:AuxiliaryCommands>tt:Wiper|On</tt:AuxiliaryCommands><tt:AuxiliaryCommands>tt:Wiper|Off"
               "</tt:AuxiliaryCommands><tt:AuxiliaryCommands>tt:Lamp|On</tt:AuxiliaryCommands>"
               "</tptz:PTZNode></tptz:GetNodeResponse>";
    // Pan, tilt and zoom speed have different values (0.5, 0.25, 0.75), so a reader that mixes
    // them up gets a visibly wrong result. The timeout combines two units: PT1M30S is 90 seconds.
    if (strOp == "PtzGetConfiguration")
        return "<tptz:GetConfigurationResponse><tptz:PTZConfiguration token=\"ptz0\"><tt:Name>ptz0</tt:Name>"
               "<tt:UseCount>1</tt:UseCount><tt:NodeToken>node0</tt:NodeToken><tt:DefaultContinuousPanTiltVelocitySpace>"
               "http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace"
               "</tt:DefaultContinuousPanTiltVelocitySpace><tt:DefaultContinuousZoomVelocitySpace>"
               "http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace</tt:DefaultContinuousZoomVelocitySpace>"
               "<tt:DefaultPTZSpeed><tt:PanTilt x=\"0.5\" y=\"0.25\"/><tt:Zoom x=\"0.75\"/></tt:DefaultPTZSpeed>"
               "<tt:DefaultPTZTimeout>PT1M30S</tt:DefaultPTZTimeout></tptz:PTZConfiguration>"
               "</tptz:GetConfigurationResponse>";
    // p1 and p2 are also the presets that the spots of Tour() and the guard position's target
    // name, so these tokens belong together.
    if (strOp == "GetPresets")
        return "<tptz:GetPresetsResponse><tptz:Preset token=\"p1\"><tt:Name>one</tt:Name></tptz:Preset>"
               "<tptz:Preset token=\"p2\"><tt:Name>two</tt:Name></tptz:Preset></tptz:GetPresetsResponse>";
    if (strOp == "SetPreset")
        return "<tptz:SetPresetResponse><tptz:PresetToken>pnew</tptz:PresetToken></tptz:SetPresetResponse>";
    if (strOp == "SendAuxiliaryCommand")
        return "<tptz:SendAuxiliaryCommandResponse><tptz:AuxiliaryResponse>ok</tptz:AuxiliaryResponse>"
               "</tptz:SendAuxiliaryCommandResponse>";
    // The stay is a range here, with a minimum of 10 seconds and a maximum of 5 minutes, while a
    // tour itself carries a single duration in the element of the same name.
    if (strOp == "GetPresetTourOptions")
        return "<tptz:GetPresetTourOptionsResponse><tptz:Options><tt:AutoStart>true</tt:AutoStart>"
               "<tt:StartingCondition/><tt:TourSpot><tt:PresetDetail/><tt:StayTime><tt:Min>PT10S</tt:Min><tt:Max>PT5M"
               "</tt:Max></tt:StayTime></tt:TourSpot></tptz:Options></tptz:GetPresetTourOptionsResponse>";
    if (strOp == "GetPresetTours")
        return "<tptz:GetPresetToursResponse>" + Tour("tour0", "first") + Tour("tour1", "second") +
               "</tptz:GetPresetToursResponse>";
    // Answers with tour0 whichever tour was asked for.
    if (strOp == "GetPresetTour")
        return "<tptz:GetPresetTourResponse>" + Tour("tour0", "first") + "</tptz:GetPresetTourResponse>";
    if (strOp == "CreatePresetTour")
        return "<tptz:CreatePresetTourResponse><tptz:PresetTourToken>tour_new</tptz:PresetTourToken>"
               "</tptz:CreatePresetTourResponse>";
    // These operations return no data, so one empty element built from the name will do:
    // GotoPreset gives <tptz:GotoPresetResponse/>.
    for (const char *pszEmpty : {"GotoPreset", "RemovePreset", "ModifyPresetTour", "OperatePresetTour",
                                 "RemovePresetTour"})
        if (strOp == pszEmpty)
            return "<tptz:" + strOp + "Response/>";
    if (strOp == "GetTrackOptions")
        return "<tpl:GetTrackOptionsResponse><tpl:Options><tplt:MaximumNumberOfTracks>1</tplt:MaximumNumberOfTracks>"
               "</tpl:Options></tpl:GetTrackOptionsResponse>";
    if (strOp == "GetTracks")
        return "<tpl:GetTracksResponse><tpl:Track token=\"track0\"><tplt:Name>t</tplt:Name></tpl:Track>"
               "</tpl:GetTracksResponse>";
    if (strOp == "CreateTrack")
        return "<tpl:CreateTrackResponse><tpl:TrackToken>track_new</tpl:TrackToken></tpl:CreateTrackResponse>";
    // The guard mode is PresetGuard, so the target token is a preset, p2 from the preset list; the
    // guard time is 90 seconds.
    if (strOp == "GetPTZGuardInfo")
        return "<tpl:GetPTZGuardInfoResponse><tpl:GuardInfo><tplt:Enabled>true</tplt:Enabled><tplt:GuardTime>PT1M30S"
               "</tplt:GuardTime><tplt:GuardMode>PresetGuard</tplt:GuardMode><tplt:TargetToken>p2</tplt:TargetToken>"
               "</tpl:GuardInfo></tpl:GetPTZGuardInfoResponse>";
    if (strOp == "GetPTZGuardInfoOptions")
        return "<tpl:GetPTZGuardInfoOptionsResponse><tpl:Options><tplt:GuardMode>PresetGuard</tplt:GuardMode>"
               "<tplt:GuardMode>TrackGuard</tplt:GuardMode><tplt:GuardTimeRange><tt:Min>PT5S</tt:Min><tt:Max>PT1H"
               "</tt:Max></tplt:GuardTimeRange></tpl:Options></tpl:GetPTZGuardInfoOptionsResponse>";
    // The same empty answers as above, but in the private extension's namespace. The two lists
    // stay apart because the prefix differs.
    for (const char *pszEmpty : {"OperateTrack", "OperateTrackRecord", "SetPTZGuardInfo", "OperatePTZArea"})
        if (strOp == pszEmpty)
            return "<tpl:" + strOp + "Response/>";
    // A name that matches no case gives an empty string, not an error.
    return "";
}

// Nothing in the code here calls PtzDefaults directly; this object hands it over when it is
// constructed, before main() runs.
const SIM_DEFAULTS_REG g_stReg(PtzDefaults);

} // namespace

// The quoted names are the ones PtzDefaults compares with, so the spelling has to be the same in
// both places. An operation added here also needs a case there, or the function returns an empty
// string for it.
SIM_OP_AS(tptz, GetConfigurations, "PtzGetConfigurations")
SIM_OP_AS(tptz, GetConfigurationOptions, "PtzGetConfigurationOptions")
SIM_OP_AS(tptz, GetNode, "PtzGetNode")
SIM_OP_AS(tptz, GetConfiguration, "PtzGetConfiguration")
SIM_OP(tptz, GetPresets)
SIM_OP(tptz, SetPreset)
SIM_OP(tptz, GotoPreset)
SIM_OP(tptz, RemovePreset)
SIM_OP(tptz, SendAuxiliaryCommand)
SIM_OP(tptz, GetPresetTourOptions)
SIM_OP(tptz, GetPresetTours)
SIM_OP(tptz, GetPresetTour)
SIM_OP(tptz, CreatePresetTour)
SIM_OP(tptz, ModifyPresetTour)
SIM_OP(tptz, OperatePresetTour)
SIM_OP(tptz, RemovePresetTour)
SIM_OP(tpl, GetTrackOptions)
SIM_OP(tpl, GetTracks)
SIM_OP(tpl, CreateTrack)
SIM_OP(tpl, OperateTrack)
SIM_OP(tpl, OperateTrackRecord)
SIM_OP(tpl, SetPTZGuardInfo)
SIM_OP(tpl, GetPTZGuardInfo)
SIM_OP(tpl, GetPTZGuardInfoOptions)
SIM_OP(tpl, OperatePTZArea)
