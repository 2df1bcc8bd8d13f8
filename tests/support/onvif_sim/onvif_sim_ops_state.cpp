/*
 * The test camera that keeps state (scenario line "camera-state"): presets
 * and preset tours per profile with a token of their own each, encoder
 * configurations per token that a Set changes, imaging settings per video
 * source that a Set changes; it offers its imaging service and, unless the
 * scenario says "audio-outputs N", one audio output. The state lives as
 * long as the simulator's process. "audio-outputs N" alone changes only the
 * device I/O count of the built-in capabilities.
 */
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/onvif_sim/onvif_sim.h"

namespace {

/* Text of the first element named strName (any prefix) in strXml; "" when
 * there is none. pulAt: where to start, set past the element. */
std::string Text(const std::string &strXml, const std::string &strName, size_t *pulAt = nullptr)
{
    size_t ulPos = pulAt != nullptr ? *pulAt : 0;
    while ((ulPos = strXml.find(strName, ulPos)) != std::string::npos) {
        const size_t ulEnd = ulPos + strName.size();
        const size_t ulOpen = strXml.rfind('<', ulPos);
        const bool bStart = ulOpen != std::string::npos && strXml[ulOpen + 1] != '/' &&
                            strXml.find_first_of("> ", ulOpen) >= ulPos &&
                            (ulOpen + 1 == ulPos || strXml[ulPos - 1] == ':');
        if (bStart && ulEnd < strXml.size() && (strXml[ulEnd] == '>' || strXml[ulEnd] == ' ')) {
            const size_t ulGt = strXml.find('>', ulEnd);
            if (ulGt == std::string::npos)
                return "";
            if (strXml[ulGt - 1] == '/')
                return "";
            const size_t ulLt = strXml.find('<', ulGt);
            if (pulAt != nullptr)
                *pulAt = ulLt;
            return strXml.substr(ulGt + 1, ulLt == std::string::npos ? std::string::npos : ulLt - ulGt - 1);
        }
        ulPos = ulEnd;
    }
    return "";
}

/* The value of attribute strAttr of the first element named strName. */
std::string Attr(const std::string &strXml, const std::string &strName, const std::string &strAttr)
{
    size_t ulPos = 0;
    while ((ulPos = strXml.find(":" + strName + " ", ulPos)) != std::string::npos) {
        const size_t ulGt = strXml.find('>', ulPos);
        const size_t ulAttr = strXml.find(strAttr + "=\"", ulPos);
        if (ulAttr != std::string::npos && ulAttr < ulGt) {
            const size_t ulFrom = ulAttr + strAttr.size() + 2;
            return strXml.substr(ulFrom, strXml.find('"', ulFrom) - ulFrom);
        }
        ulPos = ulGt;
    }
    return "";
}

/* strXml with the text of the first element named strTag ("tt:Width")
 * after ulFrom replaced. */
void SetText(std::string *pstrXml, const std::string &strTag, const std::string &strValue, size_t ulFrom = 0,
             size_t ulTo = std::string::npos)
{
    const size_t ulOpen = pstrXml->find("<" + strTag + ">", ulFrom);
    if (ulOpen == std::string::npos || ulOpen > ulTo)
        return;
    const size_t ulStart = ulOpen + strTag.size() + 2;
    const size_t ulClose = pstrXml->find("</" + strTag + ">", ulStart);
    if (ulClose != std::string::npos)
        pstrXml->replace(ulStart, ulClose - ulStart, strValue);
}

const std::vector<std::string> *Rule(const SIM_CALL_S &stCall, const char *pszKey)
{
    for (const auto &vec : *stCall.pvecRules)
        if (vec[0] == pszKey)
            return &vec;
    return nullptr;
}

struct Preset {
    std::string strToken, strName;
};
struct Encoder {
    std::string strWidth, strHeight, strQuality, strRate, strInterval, strBitrate, strGov;
};

std::mutex g_mtx;
std::map<std::string, std::vector<Preset>> g_mapPresets; /* by profile */
std::map<std::string, std::vector<std::string>> g_mapTours; /* by profile */
std::map<std::string, Encoder> g_mapEnc;
std::map<std::string, std::map<std::string, std::string>> g_mapImaging; /* by video source */
unsigned g_uNextPreset = 1;
unsigned g_uNextTour = 1;

std::vector<Preset> &PresetsOf(const std::string &strProfile)
{
    auto it = g_mapPresets.find(strProfile);
    if (it == g_mapPresets.end())
        it = g_mapPresets.emplace(strProfile, std::vector<Preset>{{"p1", "one"}, {"p2", "two"}}).first;
    return it->second;
}

std::vector<std::string> &ToursOf(const std::string &strProfile)
{
    auto it = g_mapTours.find(strProfile);
    if (it == g_mapTours.end())
        it = g_mapTours.emplace(strProfile, std::vector<std::string>{"tour0", "tour1"}).first;
    return it->second;
}

Encoder *EncoderOf(const std::string &strToken)
{
    if (g_mapEnc.empty()) {
        g_mapEnc["enc_main"] = {"1920", "1080", "4", "25", "1", "4096", "50"};
        g_mapEnc["enc_sub"] = {"1280", "720", "4", "25", "1", "4096", "50"};
        g_mapEnc["enc_third"] = {"640", "360", "4", "25", "1", "4096", "50"};
    }
    auto it = g_mapEnc.find(strToken);
    return it == g_mapEnc.end() ? nullptr : &it->second;
}

std::map<std::string, std::string> &ImagingOf(const std::string &strSource)
{
    auto it = g_mapImaging.find(strSource);
    if (it == g_mapImaging.end())
        it = g_mapImaging
                 .emplace(strSource, std::map<std::string, std::string>{
                                         {"Brightness", "50"}, {"ColorSaturation", "40"}, {"Contrast", "60"}, {"Sharpness", "50"}})
                 .first;
    return it->second;
}

std::string EncoderBody(const std::string &strToken, const Encoder &e)
{
    return "<tt:Name>" + strToken + "</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding>"
           "<tt:Resolution><tt:Width>" + e.strWidth + "</tt:Width><tt:Height>" + e.strHeight +
           "</tt:Height></tt:Resolution><tt:Quality>" + e.strQuality + "</tt:Quality><tt:RateControl>"
           "<tt:FrameRateLimit>" + e.strRate + "</tt:FrameRateLimit><tt:EncodingInterval>" + e.strInterval +
           "</tt:EncodingInterval><tt:BitrateLimit>" + e.strBitrate + "</tt:BitrateLimit></tt:RateControl><tt:H264>"
           "<tt:GovLength>" + e.strGov + "</tt:GovLength><tt:H264Profile>Main</tt:H264Profile></tt:H264>"
           "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address>"
           "<tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>"
           "<tt:SessionTimeout>PT60S</tt:SessionTimeout>";
}

/* The built-in profiles with each encoder's current values. */
std::string Profiles(std::string str)
{
    for (const auto &[strToken, e] : g_mapEnc) {
        const size_t ulAt = str.find("<tt:VideoEncoderConfiguration token=\"" + strToken + "\"");
        if (ulAt == std::string::npos)
            continue;
        const size_t ulEnd = str.find("</tt:VideoEncoderConfiguration>", ulAt);
        for (auto [pszTag, pstr] : {std::pair<const char *, const std::string *>{"tt:Width", &e.strWidth},
                                    {"tt:Height", &e.strHeight}, {"tt:Quality", &e.strQuality},
                                    {"tt:FrameRateLimit", &e.strRate}, {"tt:BitrateLimit", &e.strBitrate},
                                    {"tt:GovLength", &e.strGov}})
            SetText(&str, pszTag, *pstr, ulAt, ulEnd);
    }
    return str;
}

int Presets(const SIM_CALL_S &c, std::string *pstrOut)
{
    const std::string strProfile = Text(c.strRequest, "ProfileToken");
    std::vector<Preset> &vec = PresetsOf(strProfile);
    const std::string strToken = Text(c.strRequest, "PresetToken");
    auto itFound = vec.end();
    for (auto it = vec.begin(); it != vec.end(); ++it)
        if (it->strToken == strToken)
            itFound = it;
    if (c.strOp == "GetPresets") {
        *pstrOut = "<tptz:GetPresetsResponse>";
        for (const Preset &st : vec)
            *pstrOut += "<tptz:Preset token=\"" + st.strToken + "\"><tt:Name>" + st.strName + "</tt:Name></tptz:Preset>";
        *pstrOut += "</tptz:GetPresetsResponse>";
        return 200;
    }
    if (c.strOp == "SetPreset") {
        std::string strName = Text(c.strRequest, "PresetName");
        if (!strToken.empty() && itFound == vec.end()) {
            *pstrOut = "No such preset|ter:NoToken";
            return 400;
        }
        if (itFound == vec.end()) {
            const std::string strNew = "preset" + std::to_string(g_uNextPreset++);
            vec.push_back({strNew, strName.empty() ? strNew : strName});
            itFound = vec.end() - 1;
        } else if (!strName.empty()) {
            itFound->strName = strName;
        }
        *pstrOut = "<tptz:SetPresetResponse><tptz:PresetToken>" + itFound->strToken +
                   "</tptz:PresetToken></tptz:SetPresetResponse>";
        return 200;
    }
    if (itFound == vec.end()) {
        *pstrOut = "No such preset|ter:NoToken";
        return 400;
    }
    if (c.strOp == "RemovePreset")
        vec.erase(itFound);
    *pstrOut = "<tptz:" + c.strOp + "Response/>";
    return 200;
}

int Tours(const SIM_CALL_S &c, std::string *pstrOut)
{
    std::vector<std::string> &vec = ToursOf(Text(c.strRequest, "ProfileToken"));
    if (c.strOp == "CreatePresetTour") {
        vec.push_back("tour_" + std::to_string(g_uNextTour++));
        *pstrOut = "<tptz:CreatePresetTourResponse><tptz:PresetTourToken>" + vec.back() +
                   "</tptz:PresetTourToken></tptz:CreatePresetTourResponse>";
        return 200;
    }
    if (c.strOp == "GetPresetTours") {
        /* the built-in tour with each token */
        const size_t ulFrom = c.strDefault.find("<tptz:PresetTour ");
        const size_t ulTo = c.strDefault.find("</tptz:PresetTour>", ulFrom);
        if (ulFrom == std::string::npos || ulTo == std::string::npos)
            return 0;
        const std::string strTour = c.strDefault.substr(ulFrom, ulTo + 18 - ulFrom);
        const std::string strOldToken = Attr(strTour, "PresetTour", "token");
        *pstrOut = "<tptz:GetPresetToursResponse>";
        for (const std::string &strToken : vec) {
            std::string str = strTour;
            str.replace(str.find(strOldToken), strOldToken.size(), strToken);
            *pstrOut += str;
        }
        *pstrOut += "</tptz:GetPresetToursResponse>";
        return 200;
    }
    const std::string strToken = Text(c.strRequest, "PresetTourToken");
    for (auto it = vec.begin(); it != vec.end(); ++it) {
        if (*it != strToken)
            continue;
        if (c.strOp == "RemovePresetTour") {
            vec.erase(it);
            *pstrOut = "<tptz:RemovePresetTourResponse/>";
            return 200;
        }
        return 0; /* the built-in answer for a tour it has */
    }
    *pstrOut = "No such preset tour|ter:NoToken";
    return 400;
}

int Encoders(const SIM_CALL_S &c, std::string *pstrOut)
{
    if (c.strOp == "GetProfiles") {
        (void)EncoderOf("");
        *pstrOut = Profiles(c.strDefault);
        return 200;
    }
    const std::string strToken = c.strOp == "SetVideoEncoderConfiguration" ? Attr(c.strRequest, "Configuration", "token")
                                                                            : Text(c.strRequest, "ConfigurationToken");
    Encoder *pst = EncoderOf(strToken);
    if (pst == nullptr) {
        *pstrOut = "No such configuration|ter:NoConfig";
        return 400;
    }
    if (c.strOp == "GetVideoEncoderConfiguration") {
        *pstrOut = "<trt:GetVideoEncoderConfigurationResponse><trt:Configuration token=\"" + strToken + "\">" +
                   EncoderBody(strToken, *pst) + "</trt:Configuration></trt:GetVideoEncoderConfigurationResponse>";
        return 200;
    }
    for (auto [pszTag, pstr] : {std::pair<const char *, std::string *>{"Width", &pst->strWidth},
                                {"Height", &pst->strHeight}, {"Quality", &pst->strQuality},
                                {"FrameRateLimit", &pst->strRate}, {"EncodingInterval", &pst->strInterval},
                                {"BitrateLimit", &pst->strBitrate}, {"GovLength", &pst->strGov}}) {
        const std::string strVal = Text(c.strRequest, pszTag);
        if (!strVal.empty())
            *pstr = strVal;
    }
    *pstrOut = "<trt:SetVideoEncoderConfigurationResponse/>";
    return 200;
}

int Imaging(const SIM_CALL_S &c, std::string *pstrOut)
{
    const std::string strSource = Text(c.strRequest, "VideoSourceToken");
    if (strSource != "vs0") {
        *pstrOut = "No such video source|ter:NoSource";
        return 400;
    }
    std::map<std::string, std::string> &map = ImagingOf(strSource);
    if (c.strOp == "SetImagingSettings") {
        for (auto &[strName, strValue] : map) {
            const std::string strNew = Text(c.strRequest, strName);
            if (!strNew.empty())
                strValue = strNew;
        }
        SIM_Log("STATE imaging Brightness=" + map["Brightness"] + " ColorSaturation=" + map["ColorSaturation"] +
                " Contrast=" + map["Contrast"] + " Sharpness=" + map["Sharpness"]);
        return 0; /* the built-in (empty) answer */
    }
    if (c.strOp != "GetImagingSettings")
        return 0;
    *pstrOut = c.strDefault;
    for (const auto &[strName, strValue] : map)
        SetText(pstrOut, "tt:" + strName, strValue);
    return 200;
}

/* The device's services: imaging besides, one audio output. */
int Device(const SIM_CALL_S &c, std::string *pstrOut, bool bState)
{
    const auto *pvecOut = Rule(c, "audio-outputs");
    const std::string strOuts = pvecOut != nullptr ? (*pvecOut)[1] : "1";
    if (c.strOp == "GetCapabilities") {
        *pstrOut = c.strDefault;
        if (pvecOut != nullptr || bState)
            SetText(pstrOut, "tt:AudioOutputs", strOuts);
        const size_t ulMedia = pstrOut->find("<tt:Media>");
        if (bState && pstrOut->find("<tt:Imaging>") == std::string::npos && ulMedia != std::string::npos)
            pstrOut->insert(ulMedia, "<tt:Imaging><tt:XAddr>{XADDR}/onvif/imaging_service</tt:XAddr></tt:Imaging>");
        return 200;
    }
    if (c.strOp == "GetServices" && bState) {
        *pstrOut = c.strDefault;
        const size_t ulEnd = pstrOut->find("</tds:GetServicesResponse>");
        if (ulEnd == std::string::npos)
            return 0;
        pstrOut->insert(ulEnd, "<tds:Service><tds:Namespace>http://www.onvif.org/ver20/imaging/wsdl</tds:Namespace>"
                               "<tds:XAddr>{XADDR}/onvif/imaging_service</tds:XAddr><tds:Version><tt:Major>2</tt:Major>"
                               "<tt:Minor>40</tt:Minor></tds:Version></tds:Service>");
        return 200;
    }
    return 0;
}

int State(const SIM_CALL_S &c, std::string *pstrOut)
{
    const bool bState = Rule(c, "camera-state") != nullptr;
    std::lock_guard lk(g_mtx);
    if (c.strOp == "GetCapabilities" || c.strOp == "GetServices")
        return Device(c, pstrOut, bState);
    if (!bState)
        return 0;
    for (const char *psz : {"GetPresets", "SetPreset", "RemovePreset", "GotoPreset"})
        if (c.strOp == psz)
            return Presets(c, pstrOut);
    for (const char *psz : {"CreatePresetTour", "GetPresetTours", "GetPresetTour", "RemovePresetTour",
                            "ModifyPresetTour", "OperatePresetTour"})
        if (c.strOp == psz)
            return Tours(c, pstrOut);
    for (const char *psz : {"GetProfiles", "GetVideoEncoderConfiguration", "SetVideoEncoderConfiguration"})
        if (c.strOp == psz)
            return Encoders(c, pstrOut);
    for (const char *psz : {"GetImagingSettings", "SetImagingSettings"})
        if (c.strOp == psz)
            return Imaging(c, pstrOut);
    return 0;
}

const SIM_STATE_REG g_stReg(State);

} // namespace
