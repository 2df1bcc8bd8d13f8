/*
 * A simulator scenario with every service the camera kinds use: analytics,
 * imaging, PTZ, device I/O, search, replay and the private extension, and
 * profiles that carry an analytics configuration.
 */
#ifndef NVR_TESTS_OAG_ONVIF_KIND_SCENARIO_H
#define NVR_TESTS_OAG_ONVIF_KIND_SCENARIO_H

#include <string>

#include "tests/support/onvif_sim/onvif_sim_peer.h"

/* Every service the readers ask, with the private extension. */
inline const char kAllCaps[] =
    "<tds:GetCapabilitiesResponse><tds:Capabilities>"
    "<tt:Analytics><tt:XAddr>{XADDR}/onvif/analytics_service</tt:XAddr><tt:RuleSupport>true</tt:RuleSupport>"
    "<tt:AnalyticsModuleSupport>true</tt:AnalyticsModuleSupport></tt:Analytics>"
    "<tt:Device><tt:XAddr>{XADDR}/onvif/device_service</tt:XAddr><tt:IO><tt:InputConnectors>2"
    "</tt:InputConnectors><tt:RelayOutputs>1</tt:RelayOutputs></tt:IO></tt:Device>"
    "<tt:Imaging><tt:XAddr>{XADDR}/onvif/imaging_service</tt:XAddr></tt:Imaging>"
    "<tt:Media><tt:XAddr>{XADDR}/onvif/media_service</tt:XAddr><tt:StreamingCapabilities>"
    "<tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true"
    "</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>"
    "<tt:PTZ><tt:XAddr>{XADDR}/onvif/ptz_service</tt:XAddr></tt:PTZ>"
    "<tt:Extension><tplt:Capabilities><tplt:XAddr>{XADDR}/onvif/plus_service</tplt:XAddr>"
    "<tplt:Enable>1</tplt:Enable><tplt:Support>1</tplt:Support></tplt:Capabilities>"
    "<tt:DeviceIO><tt:XAddr>{XADDR}/onvif/deviceio_service</tt:XAddr><tt:VideoSources>1</tt:VideoSources>"
    "<tt:VideoOutputs>0</tt:VideoOutputs><tt:AudioSources>1</tt:AudioSources><tt:AudioOutputs>0"
    "</tt:AudioOutputs><tt:RelayOutputs>1</tt:RelayOutputs></tt:DeviceIO>"
    "<tt:Search><tt:XAddr>{XADDR}/onvif/search_service</tt:XAddr><tt:MetadataSearch>false"
    "</tt:MetadataSearch></tt:Search><tt:Replay><tt:XAddr>{XADDR}/onvif/replay_service</tt:XAddr>"
    "</tt:Replay></tt:Extension></tds:Capabilities></tds:GetCapabilitiesResponse>";

/* The private encoder options: H.265 offered, basic and advanced modes. */
inline const char kPlusOpts[] =
    "<tpl:GetVideoEncoderConfigurationOptionsResponse><tpl:Options><tplt:Encoding>1</tplt:Encoding>"
    "<tplt:Encoding>0</tplt:Encoding><tplt:QualityRange><tt:Min>1</tt:Min><tt:Max>9</tt:Max>"
    "</tplt:QualityRange><tplt:EncodeCap>12</tplt:EncodeCap>"
    "<tplt:H264ExtendEncodeMode>NORMAL</tplt:H264ExtendEncodeMode>"
    "<tplt:H264ExtendEncodeMode>BASIC_TOLVA</tplt:H264ExtendEncodeMode>"
    "<tplt:H265ExtendEncodeMode>NORMAL</tplt:H265ExtendEncodeMode>"
    "<tplt:H265ExtendEncodeMode>ADVANCED_TOLVA</tplt:H265ExtendEncodeMode>"
    "</tpl:Options></tpl:GetVideoEncoderConfigurationOptionsResponse>";

/* A profile with an analytics configuration (the motion and tamper
 * detectors hang off its token). */
inline std::string AnalyticsProfile(const std::string &strToken, int w, int h)
{
    /* The block runs past the closing Multicast tag and takes in the session timeout, so it must
       be the last piece before the closing tag of an encoder configuration. The video and the
       audio encoder both end this way and share it. */
    const std::string strMc = "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0"
                              "</tt:IPv4Address></tt:Address><tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>"
                              "false</tt:AutoStart></tt:Multicast><tt:SessionTimeout>PT60S</tt:SessionTimeout>";
    /* The token names the profile and, with "enc_" before it, the encoder configuration: "sub"
       with 1280 and 720 gives the encoder enc_sub at 1280 x 720. The size goes into the encoder
       resolution alone; the source bounds stay 1920 x 1080. The other tokens are fixed (vsc0,
       aec0, va0, ptz0), so profiles built here share those configurations, as the use count of 3
       says for the video source. The token is inserted without escaping and must hold no XML
       markup characters. */
    return "<trt:Profiles token=\"" + strToken + "\" fixed=\"true\"><tt:Name>" + strToken +
           "</tt:Name><tt:VideoSourceConfiguration token=\"vsc0\"><tt:Name>vsc0</tt:Name><tt:UseCount>3"
           "</tt:UseCount><tt:SourceToken>vs0</tt:SourceToken><tt:Bounds x=\"0\" y=\"0\" width=\"1920\" "
           "height=\"1080\"/></tt:VideoSourceConfiguration><tt:VideoEncoderConfiguration token=\"enc_" +
           strToken + "\"><tt:Name>enc</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding>"
           "<tt:Resolution><tt:Width>" + std::to_string(w) + "</tt:Width><tt:Height>" + std::to_string(h) +
           "</tt:Height></tt:Resolution><tt:Quality>4</tt:Quality><tt:RateControl><tt:FrameRateLimit>25"
           "</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>4096</tt:BitrateLimit>"
           "</tt:RateControl><tt:H264><tt:GovLength>50</tt:GovLength><tt:H264Profile>Main</tt:H264Profile></tt:H264>" +
           strMc + "</tt:VideoEncoderConfiguration><tt:AudioEncoderConfiguration token=\"aec0\"><tt:Name>aec0"
           "</tt:Name><tt:UseCount>3</tt:UseCount><tt:Encoding>G711</tt:Encoding><tt:Bitrate>64</tt:Bitrate>"
           "<tt:SampleRate>8</tt:SampleRate>" + strMc + "</tt:AudioEncoderConfiguration>"
           "<tt:VideoAnalyticsConfiguration token=\"va0\"><tt:Name>va0</tt:Name><tt:UseCount>1</tt:UseCount>"
           "<tt:AnalyticsEngineConfiguration></tt:AnalyticsEngineConfiguration><tt:RuleEngineConfiguration>"
           "</tt:RuleEngineConfiguration></tt:VideoAnalyticsConfiguration>"
           "<tt:PTZConfiguration token=\"ptz0\"><tt:Name>ptz0</tt:Name><tt:UseCount>3</tt:UseCount>"
           "<tt:NodeToken>node0</tt:NodeToken></tt:PTZConfiguration></trt:Profiles>";
}

/* The private extension with an analytics service only. */
inline const char kPlusAnalyticsCaps[] =
    "<tds:GetCapabilitiesResponse><tds:Capabilities>"
    "<tt:Analytics><tt:XAddr>{XADDR}/onvif/analytics_service</tt:XAddr><tt:RuleSupport>true</tt:RuleSupport>"
    "<tt:AnalyticsModuleSupport>true</tt:AnalyticsModuleSupport></tt:Analytics>"
    "<tt:Device><tt:XAddr>{XADDR}/onvif/device_service</tt:XAddr></tt:Device>"
    "<tt:Media><tt:XAddr>{XADDR}/onvif/media_service</tt:XAddr><tt:StreamingCapabilities>"
    "<tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true"
    "</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>"
    "<tt:Extension><tplt:Capabilities><tplt:XAddr>{XADDR}/onvif/plus_service</tplt:XAddr>"
    "<tplt:Enable>1</tplt:Enable><tplt:Support>1</tplt:Support></tplt:Capabilities></tt:Extension>"
    "</tds:Capabilities></tds:GetCapabilitiesResponse>";

/* Those capabilities, the profiles carrying analytics configuration
 * "vac0". */
inline std::string PlusAnalyticsScenario(OnvifSimPeer &sim)
{
    /* Two directives, each ended by a newline so that a caller can append more. The body directive
       ties the operation name to what WriteFile returned for the stored answer. The {XADDR} marks
       are written to the file as they stand; nothing here replaces them. */
    return "analytics vac0\nbody GetCapabilities " + sim.WriteFile("pluscaps_va.xml", kPlusAnalyticsCaps) + "\n";
}

/* Makes a scenario text for UseScenario; it does not apply it. Each call stores its answers under
   the same three file names with the same text, so a test can call it again before every step. The
   tests pass fault lines, or a body line for another operation, in strExtra, and each of these
   must end in its own newline. */
inline std::string AllServicesScenario(OnvifSimPeer &sim, const std::string &strExtra = "")
{
    /* The order of the profiles counts: "main" comes first, and the capability test expects
       profile 0 to carry audio. Three profiles also fit the use count of 3 on the video source,
       audio encoder and PTZ configurations they share. All three carry the analytics configuration
       va0, so the result does not depend on which profile a reader takes it from. */
    const std::string strProfiles =
        "<trt:GetProfilesResponse>" + AnalyticsProfile("main", 1920, 1080) + AnalyticsProfile("sub", 1280, 720) +
        AnalyticsProfile("third", 640, 360) + "</trt:GetProfilesResponse>";
    /* The newlines separate the directives, and the last one leaves strExtra at the start of a
       line of its own, so strExtra needs no leading newline. Only these three operations get a
       body here. Others the tests look for, such as GetOptions or GetOSDOptions, are answered
       without one, unless strExtra names them. */
    return "body GetCapabilities " + sim.WriteFile("capcaps.xml", kAllCaps) +
           "\nbody PlusGetVideoEncoderConfigurationOptions " + sim.WriteFile("capopts.xml", kPlusOpts) +
           "\nbody GetProfiles " + sim.WriteFile("capprofiles.xml", strProfiles) + "\n" + strExtra;
}

#endif
