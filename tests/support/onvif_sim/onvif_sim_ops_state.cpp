/*
 * The test camera that keeps state (scenario line "camera-state"): presets
 * and preset tours per profile with a token of their own each (a started
 * tour walks its spots, each held for its stay, as the camera's clock is
 * moved on: "STATE tour TOKEN at PRESET +MS" at each arrival), encoder
 * configurations per token that a Set changes (each stream's options offer
 * the resolutions of all three), imaging settings per video
 * source that a Set changes; it offers its imaging service and, unless the
 * scenario says "audio-outputs N", one audio output. The state lives as
 * long as the simulator's process. "audio-outputs N" alone changes only the
 * device I/O count of the built-in capabilities. "private-camera" (with or
 * without the rest) makes it a camera of the private extension: its
 * capabilities name the extension's service, and it has the extension's
 * event stream, whose encoder configuration (1280x720 at 12 frames/s and
 * 512 kbit/s) reads and keeps what a Set writes.
 */
#include <cstdint>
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
    // Without a position from the caller the search begins at the start of the text.
    size_t ulPos = pulAt != nullptr ? *pulAt : 0;
    while ((ulPos = strXml.find(strName, ulPos)) != std::string::npos) {
        const size_t ulEnd = ulPos + strName.size();
        const size_t ulOpen = strXml.rfind('<', ulPos);
        // A hit counts only inside an opening tag's name: the tag does not begin with "</", no
        // space or ">" lies between its "<" and the hit, and the hit follows the "<" or a prefix's
        // colon. In "<tt:Name>" the hit at 4 follows the colon at 3 and passes; the same word in
        // an element's text does not.
        const bool bStart = ulOpen != std::string::npos && strXml[ulOpen + 1] != '/' &&
                            strXml.find_first_of("> ", ulOpen) >= ulPos &&
                            (ulOpen + 1 == ulPos || strXml[ulPos - 1] == ':');
        // The name has to end here as well, or a search for PresetTour would stop at
        // PresetTourToken.
        if (bStart && ulEnd < strXml.size() && (strXml[ulEnd] == '>' || strXml[ulEnd] == ' ')) {
            const size_t ulGt = strXml.find('>', ulEnd);
            if (ulGt == std::string::npos)
                return "";
            if (strXml[ulGt - 1] == '/')
                return "";
            // The text ends at the next "<" of any kind, so for an element with children only what
            // stands before the first child is returned.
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
    // The colon and the space make the whole name match, but they also mean that an element is
    // found only if it has a prefix and something after its name.
    while ((ulPos = strXml.find(":" + strName + " ", ulPos)) != std::string::npos) {
        const size_t ulGt = strXml.find('>', ulPos);
        const size_t ulAttr = strXml.find(strAttr + "=\"", ulPos);
        // An attribute found beyond the tag's ">" belongs to a later element; the search then goes
        // on with the next element of that name.
        if (ulAttr != std::string::npos && ulAttr < ulGt) {
            // The 2 skips the equals sign and the opening quote: for token="enc_sub" the value
            // starts 5 + 2 characters after the attribute's first letter.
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
    // Unlike Text, this wants the prefix in strTag and finds only a tag without attributes. If the
    // tag is missing or starts after ulTo, the text stays as it is, so a caller can confine the
    // change to one element.
    const size_t ulOpen = pstrXml->find("<" + strTag + ">", ulFrom);
    if (ulOpen == std::string::npos || ulOpen > ulTo)
        return;
    const size_t ulStart = ulOpen + strTag.size() + 2;
    const size_t ulClose = pstrXml->find("</" + strTag + ">", ulStart);
    // The new value may differ in length from the old one, so positions behind it that a caller
    // found earlier may no longer fit.
    if (ulClose != std::string::npos)
        pstrXml->replace(ulStart, ulClose - ulStart, strValue);
}

// Finds the first scenario rule whose first word is pszKey, or returns null. The pointer leads
// into the call's own rules, so it is good only as long as they are. Each rule must have at least
// one word.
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
// The values stay text, just as a request wrote them, so a later read returns them unchanged.
// EncoderOf fills this struct by position, so the order of the fields matters there.
struct Encoder {
    std::string strWidth, strHeight, strQuality, strRate, strInterval, strBitrate, strGov;
};

/* The private extension's event (alarm) stream encoder: no profile names
 * it; it is asked for by this token. */
const char *const kEventEncoder = "EventVideoEncoderConfig";

/* A preset tour: its spots in order (the camera's preset token and the
 * stay there); while it runs, the camera's clock at its start. */
struct Spot {
    std::string strPreset;
    uint64_t u64StayMs;
};
// u64StartMs has a meaning only while bRunning is set; a new start overwrites it.
struct Tour {
    std::string strToken;
    std::vector<Spot> vecSpots;
    bool bRunning;
    uint64_t u64StartMs;
};

// Guards all the state below. State and TourClock take it at the top and the helpers rely on it
// being held; a helper that locked it again would deadlock, since the mutex is not recursive.
std::mutex g_mtx;
std::map<std::string, std::vector<Preset>> g_mapPresets; /* by profile */
std::map<std::string, std::vector<Tour>> g_mapTours; /* by profile */
uint64_t g_u64NowMs = 0; /* the camera's clock as last moved */
// By configuration token; empty until EncoderOf is first called.
std::map<std::string, Encoder> g_mapEnc;
std::map<std::string, std::map<std::string, std::string>> g_mapImaging; /* by video source */
// The two counters are shared by all profiles and never go back, so the number of a removed preset
// or tour is not given out again.
unsigned g_uNextPreset = 1;
unsigned g_uNextTour = 1;

// A profile gets presets p1 and p2 when it is first asked for, whatever its token, even an empty
// one. The entry stays when its last preset is removed, so the two do not come back. The reference
// stays valid while other profiles are added, because a std::map does not move its elements.
std::vector<Preset> &PresetsOf(const std::string &strProfile)
{
    auto it = g_mapPresets.find(strProfile);
    if (it == g_mapPresets.end())
        it = g_mapPresets.emplace(strProfile, std::vector<Preset>{{"p1", "one"}, {"p2", "two"}}).first;
    return it->second;
}

// Works like PresetsOf: on first use a profile gets two idle tours, each with p1 held for 5000 ms
// and p2 for 60000 ms.
std::vector<Tour> &ToursOf(const std::string &strProfile)
{
    auto it = g_mapTours.find(strProfile);
    if (it == g_mapTours.end()) {
        const std::vector<Spot> vecSpots = {{"p1", 5000}, {"p2", 60000}};
        it = g_mapTours.emplace(strProfile, std::vector<Tour>{{"tour0", vecSpots, false, 0}, {"tour1", vecSpots, false, 0}})
                 .first;
    }
    return it->second;
}

// The first call fills in all four configurations, whatever token it asks for, and nothing removes
// one later. An unknown token gives null; otherwise the caller may write through the pointer to
// change the stored state.
Encoder *EncoderOf(const std::string &strToken)
{
    if (g_mapEnc.empty()) {
        g_mapEnc["enc_main"] = {"1920", "1080", "4", "25", "1", "4096", "50"};
        g_mapEnc["enc_sub"] = {"1280", "720", "4", "25", "1", "4096", "50"};
        g_mapEnc["enc_third"] = {"640", "360", "4", "25", "1", "4096", "50"};
        g_mapEnc[kEventEncoder] = {"1280", "720", "4", "12", "1", "512", "25"};
    }
    auto it = g_mapEnc.find(strToken);
    return it == g_mapEnc.end() ? nullptr : &it->second;
}

// The keys are element names without a prefix: Imaging looks for them like that in a request and
// puts "tt:" in front to write them into an answer.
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

// Gives only the inside of a configuration; the caller adds the outer element with the token. The
// seven stored values vary, the rest is fixed.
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
    // Goes by the stored encoders, so with an empty map the text would come back unchanged;
    // Encoders therefore has them filled in first.
    for (const auto &[strToken, e] : g_mapEnc) {
        const size_t ulAt = str.find("<tt:VideoEncoderConfiguration token=\"" + strToken + "\"");
        // An encoder that the profiles do not mention is passed over.
        if (ulAt == std::string::npos)
            continue;
        // The end of this configuration bounds the replacements, so a tag that is missing here is
        // not changed in the next configuration instead.
        const size_t ulEnd = str.find("</tt:VideoEncoderConfiguration>", ulAt);
        for (auto [pszTag, pstr] : {std::pair<const char *, const std::string *>{"tt:Width", &e.strWidth},
                                    {"tt:Height", &e.strHeight}, {"tt:Quality", &e.strQuality},
                                    {"tt:FrameRateLimit", &e.strRate}, {"tt:BitrateLimit", &e.strBitrate},
                                    {"tt:GovLength", &e.strGov}})
            SetText(&str, pszTag, *pstr, ulAt, ulEnd);
    }
    return str;
}

// Returns 200 with the answer, or 400 with a message and a fault code separated by a bar. The
// caller holds g_mtx, and vec refers to the stored list, so changes to it last.
int Presets(const SIM_CALL_S &c, std::string *pstrOut)
{
    const std::string strProfile = Text(c.strRequest, "ProfileToken");
    std::vector<Preset> &vec = PresetsOf(strProfile);
    const std::string strToken = Text(c.strRequest, "PresetToken");
    // The end iterator stands for "not found". A request without a token ends up there too, since
    // no stored token is empty.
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
        // A token that is given must exist. Without a token a new preset is made, and with a known
        // one the preset is kept and at most renamed.
        if (!strToken.empty() && itFound == vec.end()) {
            *pstrOut = "No such preset|ter:NoToken";
            return 400;
        }
        if (itFound == vec.end()) {
            // The first preset made is "preset1", the next "preset2", in whichever profile.
            // Without a name in the request the token serves as the name.
            const std::string strNew = "preset" + std::to_string(g_uNextPreset++);
            vec.push_back({strNew, strName.empty() ? strNew : strName});
            // push_back may move the whole vector, so the iterator has to be taken anew.
            itFound = vec.end() - 1;
        } else if (!strName.empty()) {
            itFound->strName = strName;
        }
        *pstrOut = "<tptz:SetPresetResponse><tptz:PresetToken>" + itFound->strToken +
                   "</tptz:PresetToken></tptz:SetPresetResponse>";
        return 200;
    }
    // Removing and going to a preset both need one that exists; the check also keeps the end
    // iterator away from erase().
    if (itFound == vec.end()) {
        *pstrOut = "No such preset|ter:NoToken";
        return 400;
    }
    // GotoPreset changes no state, so it gets just the empty answer that both share.
    if (c.strOp == "RemovePreset")
        vec.erase(itFound);
    *pstrOut = "<tptz:" + c.strOp + "Response/>";
    return 200;
}

/* "PT1M30S" and the like in milliseconds; 0 for what does not read. */
uint64_t DurationMs(const std::string &str)
{
    const size_t ulT = str.find('T');
    if (str.rfind("PT", 0) != 0 || ulT == std::string::npos)
        return 0;
    uint64_t u64Ms = 0;
    uint64_t u64Num = 0;
    // Digits build up a number until a letter gives its unit. For "PT1M30S" the 1 becomes 60000 at
    // M, the 30 adds 30000 at S, and the result is 90000.
    for (size_t i = ulT + 1; i < str.size(); i++) {
        const char c = str[i];
        if (c >= '0' && c <= '9') {
            u64Num = u64Num * 10 + static_cast<uint64_t>(c - '0');
            continue;
        }
        // An unknown letter has the unit 0, so its number is dropped and the reading goes on.
        const uint64_t u64Unit = c == 'H' ? 3600000 : c == 'M' ? 60000 : c == 'S' ? 1000 : 0;
        u64Ms += u64Num * u64Unit;
        u64Num = 0;
    }
    return u64Ms;
}

/* The spots of the first preset tour in strXml, in order. */
std::vector<Spot> SpotsOf(const std::string &strXml)
{
    std::vector<Spot> vec;
    // Without "<" and prefix the tag matches the opening and the closing form alike, whatever the
    // prefix.
    static const std::string kTag = "TourSpot>";
    for (size_t ulAt = strXml.find(kTag); ulAt != std::string::npos; ulAt = strXml.find(kTag, ulAt + kTag.size())) {
        const size_t ulOpen = strXml.rfind('<', ulAt);
        if (ulOpen == std::string::npos || strXml[ulOpen + 1] == '/')
            continue;
        // After an opening tag the next hit is its closing tag, so the text between them is one
        // spot. Moving ulAt to that closing tag makes the loop go on with the following spot.
        const size_t ulEnd = strXml.find(kTag, ulAt + kTag.size());
        const std::string strSpot = strXml.substr(ulAt, ulEnd == std::string::npos ? ulEnd : ulEnd - ulAt);
        // A spot without a stay gets 0 ms, and one without a preset gets an empty token.
        vec.push_back({Text(strSpot, "PresetToken"), DurationMs(Text(strSpot, "StayTime"))});
        if (ulEnd == std::string::npos)
            break;
        ulAt = ulEnd;
    }
    return vec;
}

// The token doubles as the tour's name. Stays are written in seconds only, so 60000 ms reads PT60S
// and not PT1M.
std::string TourXml(const Tour &st)
{
    std::string str = "<tptz:PresetTour token=\"" + st.strToken + "\"><tt:Name>" + st.strToken +
                      "</tt:Name><tt:Status><tt:State>" + (st.bRunning ? "Touring" : "Idle") +
                      "</tt:State></tt:Status><tt:AutoStart>false</tt:AutoStart><tt:StartingCondition/>";
    for (const Spot &sp : st.vecSpots)
        str += "<tt:TourSpot><tt:PresetDetail><tt:PresetToken>" + sp.strPreset +
               "</tt:PresetToken></tt:PresetDetail><tt:StayTime>PT" + std::to_string(sp.u64StayMs / 1000) +
               "S</tt:StayTime></tt:TourSpot>";
    return str + "</tptz:PresetTour>";
}

/* The head reaches spot i of a running tour: logged with the time since
 * the tour's start. */
void Arrive(const Tour &st, size_t i, uint64_t u64AtMs)
{
    // The time must not lie before the tour's start, since the unsigned difference would wrap
    // around, and i must be a valid index into the spots.
    SIM_Log("STATE tour " + st.strToken + " at " + st.vecSpots[i].strPreset + " +" +
            std::to_string(u64AtMs - st.u64StartMs));
}

// Creating and listing come first because they name no existing tour. The operations after them
// share one lookup and one error for an unknown token. The caller holds g_mtx.
int Tours(const SIM_CALL_S &c, std::string *pstrOut)
{
    std::vector<Tour> &vec = ToursOf(Text(c.strRequest, "ProfileToken"));
    if (c.strOp == "CreatePresetTour") {
        // A new tour has no spots, so it cannot be started until a ModifyPresetTour brings some.
        vec.push_back({"tour_" + std::to_string(g_uNextTour++), {}, false, 0});
        *pstrOut = "<tptz:CreatePresetTourResponse><tptz:PresetTourToken>" + vec.back().strToken +
                   "</tptz:PresetTourToken></tptz:CreatePresetTourResponse>";
        return 200;
    }
    if (c.strOp == "GetPresetTours") {
        *pstrOut = "<tptz:GetPresetToursResponse>";
        for (const Tour &st : vec)
            *pstrOut += TourXml(st);
        *pstrOut += "</tptz:GetPresetToursResponse>";
        return 200;
    }
    // A modify request carries the token as an attribute of the tour itself, the others as an
    // element of its own.
    const std::string strToken = c.strOp == "ModifyPresetTour" ? Attr(c.strRequest, "PresetTour", "token")
                                                                : Text(c.strRequest, "PresetTourToken");
    auto it = vec.begin();
    while (it != vec.end() && it->strToken != strToken)
        ++it;
    if (it == vec.end()) {
        *pstrOut = "No such preset tour|ter:NoToken";
        return 400;
    }
    if (c.strOp == "RemovePresetTour") {
        vec.erase(it);
        *pstrOut = "<tptz:RemovePresetTourResponse/>";
        return 200;
    }
    if (c.strOp == "GetPresetTour") {
        *pstrOut = "<tptz:GetPresetTourResponse>" + TourXml(*it) + "</tptz:GetPresetTourResponse>";
        return 200;
    }
    if (c.strOp == "ModifyPresetTour") {
        // The new spots replace the old ones as a whole. A running tour keeps its start time, so
        // TourClock works out its later arrivals from the new stays.
        it->vecSpots = SpotsOf(c.strRequest);
        std::string strLine = "STATE tour " + it->strToken + " spots";
        // With the default spots the line would end in "spots p1/5000 p2/60000".
        for (const Spot &sp : it->vecSpots)
            strLine += " " + sp.strPreset + "/" + std::to_string(sp.u64StayMs);
        SIM_Log(strLine);
        *pstrOut = "<tptz:ModifyPresetTourResponse/>";
        return 200;
    }
    /* OperatePresetTour: a start goes to the first spot at once and on
     * with the camera's clock; a stop or pause leaves the head where it is. */
    const std::string strOperation = Text(c.strRequest, "Operation");
    if (strOperation == "Start") {
        // Arrive reads spot 0, so a tour without spots has to be refused before that.
        if (it->vecSpots.empty()) {
            *pstrOut = "The preset tour has no spot|ter:ActionNotSupported";
            return 400;
        }
        it->bRunning = true;
        // The start is the camera's clock as last moved, not real time. A start of a tour already
        // running, or of a paused one, begins again at the first spot.
        it->u64StartMs = g_u64NowMs;
        Arrive(*it, 0, g_u64NowMs);
    } else if (strOperation == "Stop" || strOperation == "Pause") {
        // Stopping a tour that is not running succeeds as well but logs nothing, as there is no
        // start to measure from.
        if (it->bRunning)
            SIM_Log("STATE tour " + it->strToken + " " + (strOperation == "Stop" ? "stop" : "pause") + " +" +
                    std::to_string(g_u64NowMs - it->u64StartMs));
        it->bRunning = false;
    } else {
        *pstrOut = "Operation not supported|ter:ActionNotSupported";
        return 400;
    }
    *pstrOut = "<tptz:OperatePresetTourResponse/>";
    return 200;
}

/* The camera's clock moved: each running tour walks its spots, each spot
 * held for its stay, round and round. */
void TourClock(uint64_t u64FromMs, uint64_t u64ToMs)
{
    std::lock_guard lk(g_mtx);
    // Kept even when no tour runs, because the next start takes its time from here.
    g_u64NowMs = u64ToMs;
    for (auto &[strProfile, vec] : g_mapTours)
        for (const Tour &st : vec) {
            // The length of one full round. If it is 0 the tour is skipped, since the division
            // below would fail and the walk would never move on.
            uint64_t u64Round = 0;
            for (const Spot &sp : st.vecSpots)
                u64Round += sp.u64StayMs;
            if (!st.bRunning || u64Round == 0)
                continue;
            /* arrivals after u64FromMs up to u64ToMs, from the round under way */
            uint64_t u64At = st.u64StartMs + (u64FromMs - st.u64StartMs) / u64Round * u64Round;
            // With stays of 5000 and 60000, a start at 0 and a move from 70000 to 140000, the walk
            // begins at 65000 and logs p1 at 130000 and p2 at 135000; the next arrival, 195000, is
            // too late. At most 1000 arrivals are logged for a tour in one move.
            for (size_t i = 0, n = 0; u64At <= u64ToMs && n < 1000; i = (i + 1) % st.vecSpots.size()) {
                // An arrival exactly at u64FromMs is left out: the move that ended there, or the
                // start itself, has logged it already.
                if (u64At > u64FromMs) {
                    Arrive(st, i, u64At);
                    n++;
                }
                // Adds the stay of the spot just reached before the loop steps i on, so u64At is
                // then the arrival at the next spot.
                u64At += st.vecSpots[i].u64StayMs;
            }
        }
}

const SIM_CLOCK_REG g_stClockReg(TourClock);

int Encoders(const SIM_CALL_S &c, std::string *pstrOut)
{
    if (c.strOp == "GetProfiles") {
        (void)EncoderOf("");
        *pstrOut = Profiles(c.strDefault);
        return 200;
    }
    // A Set names its configuration by an attribute, a Get by an element.
    const std::string strToken = c.strOp == "SetVideoEncoderConfiguration" ? Attr(c.strRequest, "Configuration", "token")
                                                                            : Text(c.strRequest, "ConfigurationToken");
    Encoder *pst = EncoderOf(strToken);
    // The event stream's encoder is always stored but answers only on a private camera; otherwise
    // it is refused like an unknown token.
    if (pst == nullptr || (strToken == kEventEncoder && Rule(c, "private-camera") == nullptr)) {
        *pstrOut = "No such configuration|ter:NoConfig";
        return 400;
    }
    if (c.strOp == "GetVideoEncoderConfiguration") {
        *pstrOut = "<trt:GetVideoEncoderConfigurationResponse><trt:Configuration token=\"" + strToken + "\">" +
                   EncoderBody(strToken, *pst) + "</trt:Configuration></trt:GetVideoEncoderConfigurationResponse>";
        return 200;
    }
    // The pairs point into the stored encoder, so an assignment changes the state itself.
    for (auto [pszTag, pstr] : {std::pair<const char *, std::string *>{"Width", &pst->strWidth},
                                {"Height", &pst->strHeight}, {"Quality", &pst->strQuality},
                                {"FrameRateLimit", &pst->strRate}, {"EncodingInterval", &pst->strInterval},
                                {"BitrateLimit", &pst->strBitrate}, {"GovLength", &pst->strGov}}) {
        const std::string strVal = Text(c.strRequest, pszTag);
        // An element that is missing or empty keeps the stored value, so a Set may bring only a
        // part of them.
        if (!strVal.empty())
            *pstr = strVal;
    }
    *pstrOut = "<trt:SetVideoEncoderConfigurationResponse/>";
    return 200;
}

/* The options of every stream offer the resolutions of all three (the
 * built-in answer lacks the third stream's). */
int EncoderOptions(const SIM_CALL_S &c, std::string *pstrOut)
{
    *pstrOut = c.strDefault;
    // The extra resolution goes directly in front of the GOP length range. Without that element
    // there is no place for it and 0 is returned.
    const size_t ulGov = pstrOut->find("<tt:GovLengthRange>");
    if (ulGov == std::string::npos)
        return 0;
    pstrOut->insert(ulGov, "<tt:ResolutionsAvailable><tt:Width>640</tt:Width><tt:Height>360</tt:Height>"
                           "</tt:ResolutionsAvailable>");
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
        // A Set may name only some of the settings; the others keep their values, and the log line
        // shows all four afterwards.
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
    // A setting that the built-in answer does not contain is not added to it.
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
        // The count is rewritten if the rule is there, or to 1 for a camera that keeps state. With
        // "private-camera" alone the built-in count stays.
        if (pvecOut != nullptr || bState)
            SetText(pstrOut, "tt:AudioOutputs", strOuts);
        const size_t ulExt = pstrOut->find("<tt:Extension>");
        // 14 is the length of "<tt:Extension>", so the new element becomes the first one inside
        // it.
        if (Rule(c, "private-camera") != nullptr && ulExt != std::string::npos)
            pstrOut->insert(ulExt + 14, "<tplt:Capabilities><tplt:XAddr>{XADDR}/onvif/ext</tplt:XAddr><tplt:Enable>1"
                                        "</tplt:Enable><tplt:Support>1</tplt:Support></tplt:Capabilities>");
        // Looked up only now, because the changes above may have shifted the text. The imaging
        // service is added only if the answer does not name one already.
        const size_t ulMedia = pstrOut->find("<tt:Media>");
        if (bState && pstrOut->find("<tt:Imaging>") == std::string::npos && ulMedia != std::string::npos)
            pstrOut->insert(ulMedia, "<tt:Imaging><tt:XAddr>{XADDR}/onvif/imaging_service</tt:XAddr></tt:Imaging>");
        return 200;
    }
    if (c.strOp == "GetServices" && bState) {
        *pstrOut = c.strDefault;
        // The imaging service becomes the last entry of the list, just before the closing tag.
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

// Sends each operation to the function that keeps its state and returns that function's result. A
// return of 0 means that no answer of its own was made. The lock is held until the return, so a
// clock move cannot come in between.
int State(const SIM_CALL_S &c, std::string *pstrOut)
{
    const bool bState = Rule(c, "camera-state") != nullptr;
    std::lock_guard lk(g_mtx);
    // Comes before the test of bState, because "audio-outputs" and "private-camera" also work
    // without "camera-state".
    if (c.strOp == "GetCapabilities" || c.strOp == "GetServices")
        return Device(c, pstrOut, bState);
    // The token is looked for where each operation carries it: in an element for the Get, in an
    // attribute for the Set.
    const bool bEvent = (c.strOp == "GetVideoEncoderConfiguration" &&
                         Text(c.strRequest, "ConfigurationToken") == kEventEncoder) ||
                        (c.strOp == "SetVideoEncoderConfiguration" &&
                         Attr(c.strRequest, "Configuration", "token") == kEventEncoder);
    // Lets a private camera without "camera-state" still read and change its event encoder; other
    // encoder requests go on to the test below.
    if (bEvent && Rule(c, "private-camera") != nullptr)
        return Encoders(c, pstrOut);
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
    if (c.strOp == "GetVideoEncoderConfigurationOptions")
        return EncoderOptions(c, pstrOut);
    return 0;
}

// Hands State over during static initialization, as g_stClockReg does with TourClock.
const SIM_STATE_REG g_stReg(State);

} // namespace
