/*
 * onvif_sim: an ONVIF camera for tests, in its own process.
 *
 *   onvif_sim --bind ADDR --port N --port-file FILE --log FILE
 *             [--stream-port N] [--scenario FILE] [--discovery IFADDR]
 *             [--discovery-port N]
 *
 * The stream and replay addresses name ADDR:N of --stream-port, a port the
 * test owns (one it serves a stream on, or one it keeps closed), else the
 * simulator's own port: never a well-known port, where a recorder of
 * another test may be listening and would be sent this camera's login.
 *
 * Requests are read strictly against the simulator's own service
 * declarations (an undeclared element or namespace is a fault, logged as
 * "REJECT"); the WS-Security digest is checked (SHA-1 over nonce, Created and
 * password, Created within 5 minutes); every request is logged whole.
 * Answers are canned XML: built-in defaults, or what the scenario file says.
 *
 * Scenario file, one directive a line (re-read for every request):
 *   user NAME / password TEXT   credentials (none: no check)
 *   open OP                     OP needs no token even with credentials
 *   body OP FILE                answer body (inside SOAP Body) from FILE
 *   body-nth OP N FILE          the body of call N only (before "body")
 *   raw OP FILE                 whole HTTP body from FILE, sent as is
 *   fault OP REASON[|DETAIL]    a SOAP 1.2 Sender fault
 *   fault-first OP N REASON[|DETAIL]  the fault for the first N calls only
 *   fault-nth OP N REASON[|DETAIL]    the fault for call N only
 * Call counts start again whenever the scenario's text changes.
 *   digest-http OP              HTTP Digest required (401 challenge)
 *   delay OP MS                 wait before answering
 *   drop OP                     close the connection without answering
 *   scope TEXT                  a scope item (default: type NVT and a name)
 *   analytics TOKEN             the profiles carry analytics configuration TOKEN
 *   camera-state                the camera keeps what it is told: presets, preset
 *                               tours, encoder configurations and imaging settings
 *                               (onvif_sim_ops_state.cpp); it then also offers its
 *                               imaging service and one audio output
 *   audio-outputs N             the device I/O section counts N audio outputs
 *   private-camera              a camera of the private extension: its capabilities
 *                               name the extension's service, and its event-stream
 *                               encoder (EventVideoEncoderConfig) exists and keeps
 *                               what it is told (onvif_sim_ops_state.cpp)
 * An HTTP GET is answered with the file of that name next to the scenario
 * (e.g. "snap.jpg", the snapshot address), or 404; logged "=== GET PATH".
 * GET /clock/advance/MS moves the camera's own clock on by MS milliseconds
 * (it starts at 0 and moves only so): what the camera does over time, a
 * preset tour, happens then (onvif_sim_ops_state.cpp).
 * Events: a file "notify" next to the scenario is sent as Notify messages
 * to every subscriber (onvif_sim_ops_event.cpp).
 * OP is the operation's name; where the private extension or the device I/O
 * service repeats a name of another service, its operation is PlusNAME
 * (PlusGetVideoEncoderConfiguration, PlusGetDigitalInputs ...) or IONAME
 * (IOGetRelayOutputs ...).
 * OP "*" matches every operation. FILE paths are taken as given. In bodies
 * "{XADDR}" becomes http://ADDR:PORT, "{RTSP}" rtsp://ADDR:STREAMPORT and
 * "{HOST}" ADDR.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <stdsoap2.h>
#include "tests/support/onvif_sim/onvif_sim.h"

extern "C" {
#include "httpda.h"
#include "soapH.h"
}

extern "C" {
// The gSOAP runtime looks for a table of exactly this name, hence the C linkage. It matches a
// request's elements by URI, so a sender may pick other prefixes, while the prefixes here are
// those the generated code uses. The first row settles on SOAP 1.2, and the null row ends the
// table.
SOAP_NMAC struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", nullptr, nullptr},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", nullptr, nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", nullptr, nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", nullptr, nullptr},
    {"wsu", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd", nullptr, nullptr},
    {"wsse", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd", nullptr, nullptr},
    {"c14n", "http://www.w3.org/2001/10/xml-exc-c14n#", nullptr, nullptr},
    {"ds", "http://www.w3.org/2000/09/xmldsig#", nullptr, nullptr},
    {"xenc", "http://www.w3.org/2001/04/xmlenc#", nullptr, nullptr},
    {"wsc", "http://docs.oasis-open.org/ws-sx/ws-secureconversation/200512", nullptr, nullptr},
    {"saml1", "urn:oasis:names:tc:SAML:1.0:assertion", nullptr, nullptr},
    {"saml2", "urn:oasis:names:tc:SAML:2.0:assertion", nullptr, nullptr},
    {"tt", "http://www.onvif.org/ver10/schema", nullptr, nullptr},
    {"tds", "http://www.onvif.org/ver10/device/wsdl", nullptr, nullptr},
    {"trt", "http://www.onvif.org/ver10/media/wsdl", nullptr, nullptr},
    {"tptz", "http://www.onvif.org/ver20/ptz/wsdl", nullptr, nullptr},
    {"tplt", "urn:nvrcore:onvif-ext:schema", nullptr, nullptr},
    {"tpl", "urn:nvrcore:onvif-ext:wsdl", nullptr, nullptr},
    {"tmd", "http://www.onvif.org/ver10/deviceIO/wsdl", nullptr, nullptr},
    {"tse", "http://www.onvif.org/ver10/search/wsdl", nullptr, nullptr},
    {"trp", "http://www.onvif.org/ver10/replay/wsdl", nullptr, nullptr},
    {"wsnt", "http://docs.oasis-open.org/wsn/b-2", nullptr, nullptr},
    {"tev", "http://www.onvif.org/ver10/events/wsdl", nullptr, nullptr},
    {"wsa5", "http://www.w3.org/2005/08/addressing", nullptr, nullptr},
    {"wstop", "http://docs.oasis-open.org/wsn/t-1", nullptr, nullptr},
    {"tan", "http://www.onvif.org/ver20/analytics/wsdl", nullptr, nullptr},
    {"timg", "http://www.onvif.org/ver20/imaging/wsdl", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};
}

namespace {

/* Handlers return this after leaving the answer in t_strAnswer. */
constexpr int kRawAnswer = 9000;
// Tells Serve() to close without sending a byte. It must differ from the other results a handler
// can give, kRawAnswer and the HTTP status 401, as Serve() tells them apart by value alone.
constexpr int kDropAnswer = 9001;

// main() sets these before it starts a thread, and from then on they are read without a lock. Code
// that changes one later would need to add locking.
std::string g_strHost = "127.0.0.1";
int g_s32Port = 0;
int g_s32StreamPort = 0;
std::string g_strScenario;
std::string g_strLog;
std::mutex g_mtxLog;

// A connection is served from start to end on one thread, so thread-local variables carry the
// request and its answer between RecvLogged(), Handle() and Serve() without locks and without
// mixing connections.
thread_local std::string t_strRecv;   /* raw bytes of the request being read */
thread_local std::string t_strAnswer; /* answer body or whole HTTP body */
// When true, t_strAnswer is the complete HTTP body; when false, Serve() puts the SOAP envelope
// around it.
thread_local bool t_bRawBody = false;
thread_local int t_s32Status = 200;
thread_local std::string t_strOp;

// The runtime's own receive function, kept by main() so that RecvLogged() can do the real reading
// through it.
size_t (*g_pfnRecv)(struct soap *, char *, size_t) = nullptr;

// The file is opened and closed on each call, so a record is in the file by the time this returns
// and a test may read the log while the simulator runs. The stream is destroyed before the lock,
// which keeps the flush inside it and the records of parallel connections whole.
void Log(const std::string &strLine)
{
    std::lock_guard<std::mutex> lk(g_mtxLog);
    std::ofstream f(g_strLog, std::ios::app);
    f << strLine;
    if (strLine.empty() || strLine.back() != '\n')
        f << '\n';
}

// A file that cannot be opened gives an empty string, the same as an empty file: a missing
// scenario acts as one without directives, a missing body file as an empty body.
std::string ReadWhole(const std::string &strPath)
{
    std::ifstream f(strPath, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The rules stay in file order, and that order decides which of several matching lines wins in
// Rule().
struct Scenario {
    std::string strUser, strPasswd;
    std::vector<std::string> vecScopes;
    std::vector<std::vector<std::string>> vecRules; /* {directive, op, rest...} */
};

// Calls so far by operation name, counted over all connections together. g_mtxCalls guards both
// this map and g_strLastScenario, since the text check and the reset belong together.
std::map<std::string, int> g_mapCalls;
std::mutex g_mtxCalls;
std::string g_strLastScenario;

// Reads the scenario afresh on each call, so a test can rewrite the file while the simulator runs.
// It also has a side effect: a changed text resets the call counts, and Handle() relies on that
// happening before it counts.
Scenario LoadScenario()
{
    Scenario st;
    // Without a scenario file there is no user, hence no credential check, and there are no rules,
    // so the built-in answers are given.
    if (g_strScenario.empty())
        return st;
    const std::string strText = ReadWhole(g_strScenario);
    {
        std::lock_guard<std::mutex> lk(g_mtxCalls);
        // The whole text is compared, so even an edited remark restarts the counts. The first
        // request that sees the new text therefore becomes call 1 of its operation.
        if (strText != g_strLastScenario) {
            g_strLastScenario = strText;
            g_mapCalls.clear();
        }
    }
    std::istringstream f(strText);
    std::string strLine;
    while (std::getline(f, strLine)) {
        if (strLine.empty() || strLine[0] == '#')
            continue;
        // Splits at the first space only, so later spaces stay part of the value, such as a
        // password with spaces in it. A directive without a value, such as "camera-state", gets an
        // empty rest.
        std::string strKey = strLine.substr(0, strLine.find(' '));
        std::string strRest = strLine.size() > strKey.size() ? strLine.substr(strKey.size() + 1) : "";
        if (strKey == "user")
            st.strUser = strRest;
        else if (strKey == "password")
            st.strPasswd = strRest;
        else if (strKey == "scope")
            st.vecScopes.push_back(strRest);
        else {
            // "fault-nth GetProfiles 2 Busy|later" is stored as {"fault-nth", "GetProfiles", "2
            // Busy|later"}. The third part stays uncut, since its layout depends on the directive.
            // Each rule has three parts, possibly empty, so readers may index up to 2 without a
            // check.
            std::string strOp = strRest.substr(0, strRest.find(' '));
            std::string strArg = strRest.size() > strOp.size() ? strRest.substr(strOp.size() + 1) : "";
            st.vecRules.push_back({strKey, strOp, strArg});
        }
    }
    return st;
}

// The first match in file order wins, so a line for one operation must stand before a "*" line of
// the same directive to have an effect. The pointer leads into st and is good as long as that
// scenario lives unchanged.
const std::vector<std::string> *Rule(const Scenario &st, const std::string &strKey, const std::string &strOp)
{
    for (const auto &vec : st.vecRules)
        if (vec[0] == strKey && (vec[1] == strOp || vec[1] == "*"))
            return &vec;
    return nullptr;
}

std::string Expand(std::string str)
{
    const std::string strX = "http://" + g_strHost + ":" + std::to_string(g_s32Port);
    const std::string strRtsp = "rtsp://" + g_strHost + ":" + std::to_string(g_s32StreamPort);
    for (auto [pszKey, strVal] : {std::pair<const char *, std::string>{"{XADDR}", strX},
                                  {"{RTSP}", strRtsp},
                                  {"{HOST}", g_strHost}}) {
        // The search starts from the front after each replacement until the key is gone, so a
        // value must not contain its own key.
        size_t ulPos;
        while ((ulPos = str.find(pszKey)) != std::string::npos)
            str.replace(ulPos, strlen(pszKey), strVal);
    }
    return str;
}

// Works character by character, so the "&" of an entity it has just written is not escaped again.
// Quotes are left alone, which is right for element text but not for an attribute value.
std::string Escape(const std::string &str)
{
    std::string strOut;
    for (char c : str) {
        if (c == '<')
            strOut += "&lt;";
        else if (c == '&')
            strOut += "&amp;";
        else if (c == '>')
            strOut += "&gt;";
        else
            strOut += c;
    }
    return strOut;
}

// The prefixes declared here are the ones that the built-in answers and a scenario's body files
// can use without declaring them. A body with another prefix has to declare it itself, or the
// answer is not well-formed for a namespace-aware reader.
const char *const kEnvOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
    "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\" "
    "xmlns:tplt=\"urn:nvrcore:onvif-ext:schema\" xmlns:ter=\"http://www.onvif.org/ver10/error\" "
    "xmlns:tse=\"http://www.onvif.org/ver10/search/wsdl\" xmlns:trp=\"http://www.onvif.org/ver10/replay/wsdl\" "
    "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tpl=\"urn:nvrcore:onvif-ext:wsdl\" "
    "xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\">"
    "<SOAP-ENV:Body>";
const char *const kEnvClose = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// Splits at the first bar: "Busy|try later" gives the reason "Busy" and the detail "try later",
// and without a bar there is no Detail element. The subcode is ter:NotAuthorized whatever the
// reason says, so tests tell faults apart by their text.
std::string Fault(const std::string &strSpec)
{
    std::string strReason = strSpec, strDetail;
    size_t ulBar = strSpec.find('|');
    if (ulBar != std::string::npos) {
        strReason = strSpec.substr(0, ulBar);
        strDetail = strSpec.substr(ulBar + 1);
    }
    std::string str = "<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>"
                      "<SOAP-ENV:Subcode><SOAP-ENV:Value>ter:NotAuthorized</SOAP-ENV:Value></SOAP-ENV:Subcode>"
                      "</SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">" +
                      Escape(strReason) + "</SOAP-ENV:Text></SOAP-ENV:Reason>";
    if (!strDetail.empty())
        str += "<SOAP-ENV:Detail>" + Escape(strDetail) + "</SOAP-ENV:Detail>";
    return str + "</SOAP-ENV:Fault>";
}

std::string NowUtcFields()
{
    // gmtime_r() fills a caller's buffer, whereas gmtime() shares one among the connection
    // threads. struct tm counts years from 1900 and months from 0, so 126 and 0 are printed as
    // 2026 and 1.
    auto tNow = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    struct tm stTm;
    gmtime_r(&tNow, &stTm);
    char sz[400];
    snprintf(sz, sizeof(sz),
             "<tt:UTCDateTime><tt:Time><tt:Hour>%d</tt:Hour><tt:Minute>%d</tt:Minute><tt:Second>%d</tt:Second>"
             "</tt:Time><tt:Date><tt:Year>%d</tt:Year><tt:Month>%d</tt:Month><tt:Day>%d</tt:Day></tt:Date>"
             "</tt:UTCDateTime>",
             stTm.tm_hour, stTm.tm_min, stTm.tm_sec, stTm.tm_year + 1900, stTm.tm_mon + 1, stTm.tm_mday);
    return sz;
}

// The source, audio encoder and PTZ configurations have the same tokens in each profile, hence
// their use count of 3 for the three profiles GetProfiles lists. The video encoder is the
// profile's own: "main" gets "enc_main", the token that the built-in GetVideoEncoderConfiguration
// answer also names.
std::string Profile(const char *pszToken, int w, int h, const char *pszEnc, const std::string &strAnalytics = "")
{
    std::ostringstream ss;
    ss << "<trt:Profiles token=\"" << pszToken << "\" fixed=\"true\"><tt:Name>" << pszToken << "</tt:Name>"
       << "<tt:VideoSourceConfiguration token=\"vsc0\"><tt:Name>vsc0</tt:Name><tt:UseCount>3</tt:UseCount>"
       << "<tt:SourceToken>vs0</tt:SourceToken><tt:Bounds x=\"0\" y=\"0\" width=\"1920\" height=\"1080\"/>"
       << "</tt:VideoSourceConfiguration>"
       << "<tt:VideoEncoderConfiguration token=\"enc_" << pszToken << "\"><tt:Name>enc</tt:Name>"
       << "<tt:UseCount>1</tt:UseCount><tt:Encoding>" << pszEnc << "</tt:Encoding><tt:Resolution><tt:Width>" << w
       << "</tt:Width><tt:Height>" << h << "</tt:Height></tt:Resolution><tt:Quality>4</tt:Quality>"
       << "<tt:RateControl><tt:FrameRateLimit>25</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval>"
       << "<tt:BitrateLimit>4096</tt:BitrateLimit></tt:RateControl><tt:H264><tt:GovLength>50</tt:GovLength>"
       << "<tt:H264Profile>Main</tt:H264Profile></tt:H264><tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type>"
       << "<tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address><tt:Port>0</tt:Port><tt:TTL>1</tt:TTL>"
       << "<tt:AutoStart>false</tt:AutoStart></tt:Multicast><tt:SessionTimeout>PT60S</tt:SessionTimeout>"
       << "</tt:VideoEncoderConfiguration>"
       << "<tt:AudioEncoderConfiguration token=\"aec0\"><tt:Name>aec0</tt:Name><tt:UseCount>3</tt:UseCount>"
       << "<tt:Encoding>G711</tt:Encoding><tt:Bitrate>64</tt:Bitrate><tt:SampleRate>8</tt:SampleRate>"
       << "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address>"
       << "<tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>"
       << "<tt:SessionTimeout>PT60S</tt:SessionTimeout></tt:AudioEncoderConfiguration>"
       << "<tt:PTZConfiguration token=\"ptz0\"><tt:Name>ptz0</tt:Name><tt:UseCount>3</tt:UseCount>"
       << "<tt:NodeToken>node0</tt:NodeToken></tt:PTZConfiguration>";
    if (!strAnalytics.empty())
        ss << "<tt:VideoAnalyticsConfiguration token=\"" << strAnalytics << "\"><tt:Name>" << strAnalytics
           << "</tt:Name><tt:UseCount>3</tt:UseCount><tt:AnalyticsEngineConfiguration/>"
           << "<tt:RuleEngineConfiguration/></tt:VideoAnalyticsConfiguration>";
    ss << "</trt:Profiles>";
    return ss.str();
}

/* The stateful answers the areas registered. */
std::vector<SIM_STATE_PF> &AreaStates()
{
    // Built on first use, because the registering objects may be constructed before this file's
    // globals: the order of static construction between source files is not defined. A plain
    // global vector could be filled before it exists.
    static std::vector<SIM_STATE_PF> s_vec;
    return s_vec;
}

/* The built-in answers the service areas registered. */
std::vector<SIM_DEFAULTS_PF> &AreaDefaults()
{
    static std::vector<SIM_DEFAULTS_PF> s_vec;
    return s_vec;
}

/* The built-in answer of an operation. */
std::string DefaultBody(const std::string &strOp, const Scenario &st)
{
    // The placeholder is left in the text; Handle() expands it when the answer is finished. The
    // tests below run before the registered areas are asked, so an area cannot replace an answer
    // given here through its defaults, though it can through a registered state.
    const std::string strX = "{XADDR}/onvif/";
    if (strOp == "GetSystemDateAndTime")
        return "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>Manual</tt:DateTimeType>"
               "<tt:DaylightSavings>false</tt:DaylightSavings><tt:TimeZone><tt:TZ>UTC0</tt:TZ></tt:TimeZone>" +
               NowUtcFields() + "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>";
    if (strOp == "GetServices") {
        std::string str = "<tds:GetServicesResponse>";
        // Names three services. The event, device I/O, search and replay services are announced by
        // GetCapabilities alone, so a client that goes by this list does not learn of them.
        for (auto [pszNs, pszPath] : {std::pair<const char *, const char *>{"http://www.onvif.org/ver10/device/wsdl",
                                                                             "device_service"},
                                      {"http://www.onvif.org/ver10/media/wsdl", "media_service"},
                                      {"http://www.onvif.org/ver20/ptz/wsdl", "ptz_service"}})
            str += std::string("<tds:Service><tds:Namespace>") + pszNs + "</tds:Namespace><tds:XAddr>" + strX +
                   pszPath + "</tds:XAddr><tds:Version><tt:Major>2</tt:Major><tt:Minor>40</tt:Minor></tds:Version>"
                             "</tds:Service>";
        return str + "</tds:GetServicesResponse>";
    }
    if (strOp == "GetCapabilities")
        return "<tds:GetCapabilitiesResponse><tds:Capabilities>"
               "<tt:Device><tt:XAddr>" + strX + "device_service</tt:XAddr><tt:IO><tt:InputConnectors>1"
               "</tt:InputConnectors><tt:RelayOutputs>1</tt:RelayOutputs></tt:IO></tt:Device>"
               "<tt:Events><tt:XAddr>" + strX + "event_service</tt:XAddr><tt:WSSubscriptionPolicySupport>false"
               "</tt:WSSubscriptionPolicySupport><tt:WSPullPointSupport>false</tt:WSPullPointSupport>"
               "<tt:WSPausableSubscriptionManagerInterfaceSupport>false</tt:WSPausableSubscriptionManagerInterfaceSupport>"
               "</tt:Events>"
               "<tt:Media><tt:XAddr>" + strX + "media_service</tt:XAddr><tt:StreamingCapabilities>"
               "<tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true"
               "</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>"
               "<tt:PTZ><tt:XAddr>" + strX + "ptz_service</tt:XAddr></tt:PTZ>"
               "<tt:Extension><tt:DeviceIO><tt:XAddr>" + strX + "deviceio_service</tt:XAddr><tt:VideoSources>1"
               "</tt:VideoSources><tt:VideoOutputs>0</tt:VideoOutputs><tt:AudioSources>1</tt:AudioSources>"
               "<tt:AudioOutputs>0</tt:AudioOutputs><tt:RelayOutputs>1</tt:RelayOutputs></tt:DeviceIO>"
               "<tt:Search><tt:XAddr>" + strX + "search_service</tt:XAddr><tt:MetadataSearch>false"
               "</tt:MetadataSearch></tt:Search><tt:Replay><tt:XAddr>" + strX + "replay_service</tt:XAddr>"
               "</tt:Replay></tt:Extension></tds:Capabilities></tds:GetCapabilitiesResponse>";
    if (strOp == "GetDeviceInformation")
        return "<tds:GetDeviceInformationResponse><tds:Manufacturer>SimCam</tds:Manufacturer>"
               "<tds:Model>SIM-1</tds:Model><tds:FirmwareVersion>1.0.0</tds:FirmwareVersion>"
               "<tds:SerialNumber>SN0001</tds:SerialNumber><tds:HardwareId>HW1</tds:HardwareId>"
               "</tds:GetDeviceInformationResponse>";
    if (strOp == "GetScopes") {
        // A copy, because the defaults may have to be filled in. One scope line in the scenario
        // replaces the default set as a whole, so a test that still wants the type scopes has to
        // list them too.
        std::vector<std::string> vec = st.vecScopes;
        if (vec.empty())
            vec = {"onvif://www.onvif.org/type/NetworkVideoTransmitter", "onvif://www.onvif.org/type/IPC",
                   "onvif://www.onvif.org/name/SimCam"};
        std::string str = "<tds:GetScopesResponse>";
        for (const auto &s : vec)
            str += "<tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef><tt:ScopeItem>" + Escape(s) +
                   "</tt:ScopeItem></tds:Scopes>";
        return str + "</tds:GetScopesResponse>";
    }
    // The address is the one the simulator is bound to, so a client that compares it with the
    // address it connected to finds the two equal.
    if (strOp == "GetNetworkInterfaces")
        return "<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth0\"><tt:Enabled>true"
               "</tt:Enabled><tt:Info><tt:Name>eth0</tt:Name><tt:HwAddress>02:00:00:00:00:01</tt:HwAddress>"
               "</tt:Info><tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Config><tt:Manual><tt:Address>{HOST}"
               "</tt:Address><tt:PrefixLength>24</tt:PrefixLength></tt:Manual><tt:DHCP>false</tt:DHCP></tt:Config>"
               "</tt:IPv4></tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>";
    if (strOp == "GetNetworkDefaultGateway")
        return "<tds:GetNetworkDefaultGatewayResponse><tds:NetworkGateway><tt:IPv4Address>192.0.2.1</tt:IPv4Address>"
               "</tds:NetworkGateway></tds:GetNetworkDefaultGatewayResponse>";
    if (strOp == "GetRelayOutputs")
        return "<tds:GetRelayOutputsResponse><tds:RelayOutputs token=\"relay0\"><tt:Properties><tt:Mode>Bistable"
               "</tt:Mode><tt:DelayTime>PT5S</tt:DelayTime><tt:IdleState>open</tt:IdleState></tt:Properties>"
               "</tds:RelayOutputs></tds:GetRelayOutputsResponse>";
    if (strOp == "SetNetworkInterfaces")
        return "<tds:SetNetworkInterfacesResponse><tds:RebootNeeded>false</tds:RebootNeeded>"
               "</tds:SetNetworkInterfacesResponse>";
    if (strOp == "SystemReboot")
        return "<tds:SystemRebootResponse><tds:Message>Rebooting</tds:Message></tds:SystemRebootResponse>";
    if (strOp == "StartFirmwareUpgrade")
        return "<tds:StartFirmwareUpgradeResponse><tds:UploadUri>{XADDR}/upload</tds:UploadUri><tds:UploadDelay>PT1S"
               "</tds:UploadDelay><tds:ExpectedDownTime>PT60S</tds:ExpectedDownTime></tds:StartFirmwareUpgradeResponse>";
    if (strOp == "GetProfiles") {
        std::string strVac;
        // The last analytics line wins here, unlike with Rule(), where the first one does. The
        // chosen token goes into all three profiles.
        for (const auto &vec : st.vecRules)
            if (vec[0] == "analytics")
                strVac = vec[1];
        return "<trt:GetProfilesResponse>" + Profile("main", 1920, 1080, "H264", strVac) +
               Profile("sub", 1280, 720, "H264", strVac) + Profile("third", 640, 360, "H264", strVac) +
               "</trt:GetProfilesResponse>";
    }
    if (strOp == "GetVideoSources")
        return "<trt:GetVideoSourcesResponse><trt:VideoSources token=\"vs0\"><tt:Framerate>25</tt:Framerate>"
               "<tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution></trt:VideoSources>"
               "</trt:GetVideoSourcesResponse>";
    // The two answers differ in the element name and the address, so the operation's name is used
    // to build the element: GetStreamUri gives "trt:GetStreamUriResponse" with an rtsp address,
    // GetSnapshotUri an http address that ServeGet() answers.
    if (strOp == "GetStreamUri" || strOp == "GetSnapshotUri")
        return "<trt:" + strOp + "Response><trt:MediaUri><tt:Uri>" +
               (strOp == "GetStreamUri" ? std::string("{RTSP}/stream") : std::string("{XADDR}/snap.jpg")) +
               "</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false"
               "</tt:InvalidAfterReboot><tt:Timeout>PT60S</tt:Timeout></trt:MediaUri></trt:" + strOp + "Response>";
    // Shared by the list and the single answer so that the two agree. The values also repeat the
    // aec0 configuration in Profile() and have to be changed together with it.
    const char *pszAec = "<tt:Name>aec0</tt:Name><tt:UseCount>3</tt:UseCount><tt:Encoding>G711</tt:Encoding>"
                         "<tt:Bitrate>64</tt:Bitrate><tt:SampleRate>8</tt:SampleRate><tt:Multicast><tt:Address>"
                         "<tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address><tt:Port>0"
                         "</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>"
                         "<tt:SessionTimeout>PT60S</tt:SessionTimeout>";
    if (strOp == "GetAudioEncoderConfigurations")
        return std::string("<trt:GetAudioEncoderConfigurationsResponse><trt:Configurations token=\"aec0\">") + pszAec +
               "</trt:Configurations></trt:GetAudioEncoderConfigurationsResponse>";
    if (strOp == "GetAudioEncoderConfiguration")
        return std::string("<trt:GetAudioEncoderConfigurationResponse><trt:Configuration token=\"aec0\">") + pszAec +
               "</trt:Configuration></trt:GetAudioEncoderConfigurationResponse>";
    if (strOp == "GetVideoEncoderConfiguration")
        return "<trt:GetVideoEncoderConfigurationResponse><trt:Configuration token=\"enc_main\"><tt:Name>enc</tt:Name>"
               "<tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>1920</tt:Width>"
               "<tt:Height>1080</tt:Height></tt:Resolution><tt:Quality>4</tt:Quality><tt:H264><tt:GovLength>50"
               "</tt:GovLength><tt:H264Profile>Main</tt:H264Profile></tt:H264><tt:Multicast><tt:Address><tt:Type>IPv4"
               "</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address><tt:Port>0</tt:Port><tt:TTL>1</tt:TTL>"
               "<tt:AutoStart>false</tt:AutoStart></tt:Multicast><tt:SessionTimeout>PT60S</tt:SessionTimeout>"
               "</trt:Configuration></trt:GetVideoEncoderConfigurationResponse>";
    // The resolution 1920 by 1080 is listed twice, so a client that copies this list meets a
    // duplicate entry.
    if (strOp == "GetVideoEncoderConfigurationOptions")
        return "<trt:GetVideoEncoderConfigurationOptionsResponse><trt:Options><tt:QualityRange><tt:Min>0</tt:Min>"
               "<tt:Max>9</tt:Max></tt:QualityRange><tt:H264><tt:ResolutionsAvailable><tt:Width>1280</tt:Width>"
               "<tt:Height>720</tt:Height></tt:ResolutionsAvailable><tt:ResolutionsAvailable><tt:Width>1920</tt:Width>"
               "<tt:Height>1080</tt:Height></tt:ResolutionsAvailable><tt:ResolutionsAvailable><tt:Width>1920"
               "</tt:Width><tt:Height>1080</tt:Height></tt:ResolutionsAvailable><tt:GovLengthRange><tt:Min>1</tt:Min>"
               "<tt:Max>100</tt:Max></tt:GovLengthRange><tt:FrameRateRange><tt:Min>1</tt:Min><tt:Max>25</tt:Max>"
               "</tt:FrameRateRange></tt:H264></trt:Options></trt:GetVideoEncoderConfigurationOptionsResponse>";
    if (strOp == "GetVideoSourceConfiguration")
        return "<trt:GetVideoSourceConfigurationResponse><trt:Configuration token=\"vsc0\"><tt:Name>vsc0</tt:Name>"
               "<tt:UseCount>3</tt:UseCount><tt:SourceToken>vs0</tt:SourceToken><tt:Bounds x=\"0\" y=\"0\" "
               "width=\"1920\" height=\"1080\"/><tt:Extension><tt:Rotate><tt:Mode>ON</tt:Mode><tt:Degree>180"
               "</tt:Degree></tt:Rotate></tt:Extension></trt:Configuration></trt:GetVideoSourceConfigurationResponse>";
    // The rotation degrees come as 90, 180, 45: the list is not in ascending order, and a client
    // cannot take its first or last item as the limit.
    if (strOp == "GetVideoSourceConfigurationOptions")
        return "<trt:GetVideoSourceConfigurationOptionsResponse><trt:Options><tt:BoundsRange><tt:XRange><tt:Min>0"
               "</tt:Min><tt:Max>0</tt:Max></tt:XRange><tt:YRange><tt:Min>0</tt:Min><tt:Max>0</tt:Max></tt:YRange>"
               "<tt:WidthRange><tt:Min>1920</tt:Min><tt:Max>1920</tt:Max></tt:WidthRange><tt:HeightRange><tt:Min>1080"
               "</tt:Min><tt:Max>1080</tt:Max></tt:HeightRange></tt:BoundsRange><tt:VideoSourceTokensAvailable>vs0"
               "</tt:VideoSourceTokensAvailable><tt:Extension><tt:Rotate><tt:Mode>OFF</tt:Mode><tt:Mode>ON</tt:Mode>"
               "<tt:DegreeList><tt:Items>90</tt:Items><tt:Items>180</tt:Items><tt:Items>45</tt:Items></tt:DegreeList>"
               "</tt:Rotate></tt:Extension></trt:Options></trt:GetVideoSourceConfigurationOptionsResponse>";
    if (strOp == "FindEvents")
        return "<tse:FindEventsResponse><tse:SearchToken>search1</tse:SearchToken></tse:FindEventsResponse>";
    if (strOp == "EndSearch")
        return "<tse:EndSearchResponse><tse:Endpoint>2026-01-01T00:00:00Z</tse:Endpoint></tse:EndSearchResponse>";
    if (strOp == "GetReplayUri")
        return "<trp:GetReplayUriResponse><trp:Uri>{RTSP}/replay</trp:Uri></trp:GetReplayUriResponse>";
    if (strOp == "GetRecordingSummary")
        return "<tse:GetRecordingSummaryResponse><tse:Summary><tt:DataFrom>2026-01-01T00:00:00Z</tt:DataFrom>"
               "<tt:DataUntil>2026-01-02T00:00:00Z</tt:DataUntil><tt:NumberRecordings>2</tt:NumberRecordings>"
               "</tse:Summary></tse:GetRecordingSummaryResponse>";
    if (strOp == "GetCommand")
        return "<tpl:GetCommandResponse><tpl:Value>false</tpl:Value></tpl:GetCommandResponse>";
    if (strOp == "GetUpnpMapInfo")
        return "<tpl:GetUpnpMapInfoResponse><tpl:UpnpMapInfo><tplt:Enable>1</tplt:Enable></tpl:UpnpMapInfo>"
               "</tpl:GetUpnpMapInfoResponse>";
    if (strOp == "GetHttpUpdateStatus")
        return "<tpl:GetHttpUpdateStatusResponse><tpl:Status>3</tpl:Status></tpl:GetHttpUpdateStatusResponse>";
    if (strOp == "GetAudioEncoderConfigurationOptions")
        return "<trt:GetAudioEncoderConfigurationOptionsResponse><trt:Options><tt:Options><tt:Encoding>G711"
               "</tt:Encoding><tt:BitrateList><tt:Items>64</tt:Items></tt:BitrateList><tt:SampleRateList><tt:Items>8"
               "</tt:Items><tt:Items>16</tt:Items></tt:SampleRateList></tt:Options><tt:Options><tt:Encoding>AAC"
               "</tt:Encoding><tt:BitrateList><tt:Items>128</tt:Items></tt:BitrateList><tt:SampleRateList><tt:Items>"
               "48000</tt:Items></tt:SampleRateList></tt:Options></trt:Options>"
               "</trt:GetAudioEncoderConfigurationOptionsResponse>";
    // The three frame rates are written in different forms, "25.0", "30.5" and "60", so a reader
    // has to cope with a zero fraction, a real fraction and a plain integer.
    if (strOp == "GetVideoSourceModes") {
        std::string str = "<trt:GetVideoSourceModesResponse>";
        for (auto [pszTok, pszRate, pszW, pszH] : {std::tuple<const char *, const char *, const char *, const char *>{
                                                        "m1080", "25.0", "1920", "1080"},
                                                    {"m1080p30", "30.5", "1920", "1080"},
                                                    {"m720", "60", "1280", "720"}})
            str += std::string("<trt:VideoSourceModes token=\"") + pszTok + "\"><trt:MaxFramerate>" + pszRate +
                   "</trt:MaxFramerate><trt:MaxResolution><tt:Width>" + pszW + "</tt:Width><tt:Height>" + pszH +
                   "</tt:Height></trt:MaxResolution><trt:Encodings>H264 H265</trt:Encodings><trt:Reboot>true"
                   "</trt:Reboot></trt:VideoSourceModes>";
        return str + "</trt:GetVideoSourceModesResponse>";
    }
    if (strOp == "SetVideoSourceMode")
        return "<trt:SetVideoSourceModeResponse><trt:Reboot>true</trt:Reboot></trt:SetVideoSourceModeResponse>";
    if (strOp == "GetOSDOptions")
        return "<trt:GetOSDOptionsResponse><trt:OSDOptions><tt:MaximumNumberOfOSDs Total=\"4\" PlainText=\"3\" "
               "DateAndTime=\"1\"/><tt:Type>Text</tt:Type><tt:PositionOption>UpperLeft</tt:PositionOption>"
               "<tt:PositionOption>Custom</tt:PositionOption><tt:TextOption><tt:Type>Plain</tt:Type><tt:Type>"
               "DateAndTime</tt:Type><tt:FontSizeRange><tt:Min>16</tt:Min><tt:Max>64</tt:Max></tt:FontSizeRange>"
               "<tt:DateFormat>yyyy-MM-dd</tt:DateFormat><tt:DateFormat>MM/dd/yyyy</tt:DateFormat><tt:TimeFormat>"
               "HH:mm:ss</tt:TimeFormat><tt:TimeFormat>hh:mm:ss tt</tt:TimeFormat><tt:FontColor><tt:Color>"
               "<tt:ColorspaceRange><tt:X><tt:Min>16</tt:Min><tt:Max>235</tt:Max></tt:X><tt:Y><tt:Min>16</tt:Min>"
               "<tt:Max>240</tt:Max></tt:Y><tt:Z><tt:Min>16</tt:Min><tt:Max>240</tt:Max></tt:Z><tt:Colorspace>"
               "http://www.onvif.org/ver10/colorspace/YCbCr</tt:Colorspace></tt:ColorspaceRange></tt:Color>"
               "</tt:FontColor></tt:TextOption></trt:OSDOptions></trt:GetOSDOptionsResponse>";
    // "Plus" belongs to the simulator's operation name and not to the protocol, so the element is
    // a plain GetDigitalInputsResponse. The second input has no Name, which gives a client a
    // missing optional element to deal with.
    if (strOp == "PlusGetDigitalInputs")
        return "<tpl:GetDigitalInputsResponse><tpl:DigitalInputs><tplt:Input><tplt:Name>door</tplt:Name><tplt:Type>0"
               "</tplt:Type><tplt:Enable>1</tplt:Enable></tplt:Input><tplt:Input><tplt:Type>1</tplt:Type><tplt:Enable>0"
               "</tplt:Enable></tplt:Input></tpl:DigitalInputs></tpl:GetDigitalInputsResponse>";
    // Ability6 is sent as 0 while 2, 5 and 7 are left out, so a client meets both an explicit zero
    // and an absent element.
    if (strOp == "GetServiceCapabilities")
        return "<tpl:GetServiceCapabilitiesResponse><tpl:Capabilities><tplt:Ability1>1</tplt:Ability1>"
               "<tplt:Ability3>1</tplt:Ability3><tplt:Ability4>1</tplt:Ability4><tplt:Ability6>0</tplt:Ability6>"
               "<tplt:Ability8>1</tplt:Ability8></tpl:Capabilities></tpl:GetServiceCapabilitiesResponse>";
    if (strOp == "GetOSDs")
        return "<trt:GetOSDsResponse/>";
    if (strOp == "CreateOSD")
        return "<trt:CreateOSDResponse><trt:OSDToken>osd_new</trt:OSDToken></trt:CreateOSDResponse>";
    /* Operations whose answer is an empty element. */
    const char *pszPrefix = "tds";
    // This loop and the ones like it below only choose the namespace prefix; the empty element
    // itself is built at the very end. SetOSD ends up as "<trt:SetOSDResponse/>" and Stop as
    // "<tptz:StopResponse/>". An operation in none of the lists keeps "tds", so a new one of
    // another service needs an entry or an answer of its own.
    for (const char *pszMedia : {"SetSynchronizationPoint", "SetAudioEncoderConfiguration", "AddPTZConfiguration",
                                 "SetVideoEncoderConfiguration", "SetVideoSourceConfiguration", "SetOSD", "DeleteOSD"})
        if (strOp == pszMedia)
            pszPrefix = "trt";
    if (strOp == "AddHostToBackupServer")
        return "<tpl:AddHostToBackupServerResponse><tpl:HostId>77</tpl:HostId></tpl:AddHostToBackupServerResponse>";
    for (const char *pszPlus : {"SendCommand", "SetUpnpMapInfo", "RemoveHostFromBackupServer", "ChangeHostChlInfo",
                                "SendHostStorageStatus", "MoveBackComplete", "UpdateMoveBackProgress",
                                "SetDigitalInputConfiguration", "SetDisconnectStoreConfiguration", "ChangeStreamMode"})
        if (strOp == pszPlus)
            pszPrefix = "tpl";
    // Cuts the two letters "IO" off the simulator's name: IOSetRelayOutputState is answered with
    // "tmd:SetRelayOutputStateResponse".
    if (strOp == "IOSetRelayOutputState" || strOp == "IOSetRelayOutputSettings")
        return "<tmd:" + strOp.substr(2) + "Response/>";
    if (strOp == "IOGetRelayOutputs")
        return "<tmd:GetRelayOutputsResponse><tmd:RelayOutputs token=\"relay0\"><tt:Properties><tt:Mode>Bistable"
               "</tt:Mode><tt:DelayTime>PT5S</tt:DelayTime><tt:IdleState>open</tt:IdleState></tt:Properties>"
               "</tmd:RelayOutputs></tmd:GetRelayOutputsResponse>";
    if (strOp == "GetDigitalInputs")
        return "<tmd:GetDigitalInputsResponse><tmd:DigitalInputs token=\"in0\"/></tmd:GetDigitalInputsResponse>";
    if (strOp == "GetRelayOutputOptions")
        return "<tmd:GetRelayOutputOptionsResponse><tmd:RelayOutputOptions token=\"relay0\"><tmd:Mode>Bistable"
               "</tmd:Mode><tmd:DelayTimes>1 5 3600</tmd:DelayTimes></tmd:RelayOutputOptions>"
               "</tmd:GetRelayOutputOptionsResponse>";
    if (strOp == "PlusSetVideoEncoderConfiguration")
        return "<tpl:SetVideoEncoderConfigurationResponse/>";
    for (const char *pszPtz : {"ContinuousMove", "AbsoluteMove", "RelativeMove", "Stop"})
        if (strOp == pszPtz)
            pszPrefix = "tptz";
    // An empty string means that the area has no answer for this operation, so the next one is
    // asked and the first text wins.
    for (SIM_DEFAULTS_PF pfn : AreaDefaults()) {
        std::string str = pfn(strOp);
        if (!str.empty())
            return str;
    }
    return std::string("<") + pszPrefix + ":" + strOp + "Response/>";
}

// EVP_DecodeBlock() counts the padding as decoded bytes, so the "=" signs at the end are taken off
// its result. A SHA-1 digest of 20 bytes arrives as 28 characters with one "=": 21 bytes are
// reported and 20 are kept. Without this the size check in CheckToken() would refuse a correct
// digest. A negative result means the text was not base64.
bool Base64Decode(const std::string &strIn, std::string *pstrOut)
{
    std::vector<unsigned char> vec(strIn.size() + 4);
    int n = EVP_DecodeBlock(vec.data(), reinterpret_cast<const unsigned char *>(strIn.data()), int(strIn.size()));
    if (n < 0)
        return false;
    size_t ulPad = 0;
    for (size_t i = strIn.size(); i > 0 && strIn[i - 1] == '='; i--)
        ulPad++;
    pstrOut->assign(reinterpret_cast<char *>(vec.data()), size_t(n) - ulPad);
    return true;
}

/* The token's check: user, digest, Created within 5 minutes. Empty text
 * when it passes, else why not. */
std::string CheckToken(struct soap *pstSoap, const Scenario &st)
{
    // Elements the request left out are null after parsing, so each level is tested before the
    // next one is read. The text returned for a failure goes into the log behind AUTH-FAIL, while
    // the client gets one and the same fault for each reason.
    struct _wsse__UsernameToken *pstTok = nullptr;
    if (pstSoap->header && pstSoap->header->wsse__Security)
        pstTok = pstSoap->header->wsse__Security->UsernameToken;
    if (!pstTok)
        return "no token";
    if (!pstTok->Username || st.strUser != pstTok->Username)
        return "wrong user";
    if (!pstTok->Password || !pstTok->Password->__item || !pstTok->Nonce || !pstTok->Nonce->__item ||
        !pstTok->wsu__Created)
        return "incomplete token";
    // Only the end of the type URI is looked for. A token that sends its password as plain text
    // has another type and is refused here, even when the password is right.
    if (!pstTok->Password->Type || !strstr(pstTok->Password->Type, "#PasswordDigest"))
        return "not a digest";
    std::string strNonce, strDigest;
    if (!Base64Decode(pstTok->Nonce->__item, &strNonce) || !Base64Decode(pstTok->Password->__item, &strDigest))
        return "bad base64";
    // The nonce goes in as decoded bytes but Created as the text that was sent: parsing and
    // rewriting the time, for instance with another number of decimals, would change the hash.
    std::string strIn = strNonce + pstTok->wsu__Created + st.strPasswd;
    unsigned char au8[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(strIn.data()), strIn.size(), au8);
    // The size is compared first, as memcmp() would otherwise read past the end of a shorter
    // digest.
    if (strDigest.size() != SHA_DIGEST_LENGTH || memcmp(au8, strDigest.data(), SHA_DIGEST_LENGTH) != 0)
        return "digest mismatch";
    time_t tCreated = 0;
    if (soap_s2dateTime(pstSoap, pstTok->wsu__Created, &tCreated))
        return "bad Created";
    auto tNow = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // The window is 300 seconds to either side, limits included: at time 1000000 a Created from
    // 999700 to 1000300 passes. A client whose clock is off has to correct by the camera's time,
    // which it can ask for without a token.
    if (tCreated > tNow + 300 || tCreated < tNow - 300)
        return "Created out of window";
    return "";
}

/* Every handler: scenario, credentials, then the answer. */
int Handle(struct soap *pstSoap, const char *pszOp)
{
    // Set before anything can end the call, so that Serve() logs a dropped or refused request
    // under its name too and not as "?".
    t_strOp = pszOp;
    // Loaded before the call is counted: a changed scenario clears the counts, and this call then
    // has to count as 1.
    Scenario st = LoadScenario();
    int s32Nth;
    {
        // Each call counts, including one that is dropped or refused further down. With
        // digest-http the challenged first try is call 1 and the repeated request call 2, which
        // matters when choosing N for the counted directives.
        std::lock_guard<std::mutex> lk(g_mtxCalls);
        s32Nth = ++g_mapCalls[pszOp];
    }
    // One thread answers several requests on a kept-alive connection, so what the last request
    // left behind must be reset; otherwise the answer after a raw one would go out without its
    // envelope.
    t_bRawBody = false;
    t_s32Status = 200;
    // Runs ahead of the other directives, so a delay can be combined with a drop, a fault or a
    // body. It holds up this connection's thread and no other.
    if (const auto *pvec = Rule(st, "delay", pszOp))
        std::this_thread::sleep_for(std::chrono::milliseconds(atoi((*pvec)[2].c_str())));
    if (Rule(st, "drop", pszOp))
        return kDropAnswer;
    // A Basic login sends the password itself, so both fields are filled. The line in the log lets
    // a test notice that a client gave its password away in this form.
    if (pstSoap->userid && pstSoap->passwd)
        Log("BASIC " + std::string(pszOp));
    // The first request normally comes without a Digest login. The realm set here goes into the
    // 401 answer that Serve() has the runtime send, and the client then repeats the request with a
    // digest, which http_da_verify_post() checks by returning 0 when it matches.
    if (Rule(st, "digest-http", pszOp)) {
        if (!pstSoap->authrealm || !pstSoap->userid || st.strUser != pstSoap->userid ||
            http_da_verify_post(pstSoap, st.strPasswd.c_str())) {
            Log("CHALLENGE " + std::string(pszOp));
            pstSoap->authrealm = "onvif_sim";
            return 401;
        }
        Log("HTTP-DIGEST-OK " + std::string(pszOp));
    }
    // The camera's time is open to a client without a token, because the client needs it to write
    // a Created that falls inside the window CheckToken() allows.
    bool bOpen = std::string(pszOp) == "GetSystemDateAndTime" || Rule(st, "open", pszOp);
    // A scenario without a user line switches the token check off for every operation, whatever
    // token a request carries.
    if (!st.strUser.empty() && !bOpen) {
        std::string strWhy = CheckToken(pstSoap, st);
        if (!strWhy.empty()) {
            Log("AUTH-FAIL " + std::string(pszOp) + " " + strWhy);
            t_s32Status = 400;
            t_strAnswer = Fault("Sender not Authorized");
            return kRawAnswer;
        }
        Log("AUTH-OK " + std::string(pszOp));
    }
    // Goes through the rules itself, since Rule() stops at the first match while one operation may
    // have several counted lines with different numbers. "fault-first GetProfiles 2 Busy" fails
    // calls 1 and 2 and lets call 3 through; "fault-nth GetProfiles 2 Busy" fails call 2 alone.
    for (const auto &vec : st.vecRules) {
        bool bFirst = vec[0] == "fault-first";
        if ((!bFirst && vec[0] != "fault-nth") || (vec[1] != pszOp && vec[1] != "*"))
            continue;
        std::string strN = vec[2].substr(0, vec[2].find(' '));
        int s32N = atoi(strN.c_str());
        if (bFirst ? s32Nth <= s32N : s32Nth == s32N) {
            t_s32Status = 400;
            // Skips the number and its space: from "2 Busy|later" the fault gets "Busy|later". The
            // line must have that space after the number, as substr() would otherwise start past
            // the end.
            t_strAnswer = Fault(vec[2].substr(strN.size() + 1));
            return kRawAnswer;
        }
    }
    if (const auto *pvec = Rule(st, "fault", pszOp)) {
        t_s32Status = 400;
        t_strAnswer = Fault((*pvec)[2]);
        return kRawAnswer;
    }
    // The file replaces the envelope as well, so it can hold broken XML or no XML at all. The
    // placeholders are still expanded, and Serve() still writes the HTTP head, with status 200.
    if (const auto *pvec = Rule(st, "raw", pszOp)) {
        t_bRawBody = true;
        t_strAnswer = Expand(ReadWhole((*pvec)[2]));
        return kRawAnswer;
    }
    // Several body-nth lines can give one operation a different answer on each call. Calls whose
    // number no line names go on to the "body" rule or the built-in answer.
    for (const auto &vec : st.vecRules) {
        if (vec[0] != "body-nth" || vec[1] != pszOp)
            continue;
        std::string strN = vec[2].substr(0, vec[2].find(' '));
        if (s32Nth == atoi(strN.c_str())) {
            t_strAnswer = Expand(ReadWhole(vec[2].substr(strN.size() + 1)));
            return kRawAnswer;
        }
    }
    if (const auto *pvec = Rule(st, "body", pszOp)) {
        t_strAnswer = Expand(ReadWhole((*pvec)[2]));
        return kRawAnswer;
    }
    // The built-in answer is made first, because the registered states receive it along with the
    // request's raw bytes and the rules, and may build their own answer from it.
    t_strAnswer = DefaultBody(pszOp, st);
    const SIM_CALL_S stCall{pszOp, t_strRecv, t_strAnswer, &st.vecRules};
    // The states are asked in turn. 200 means the text replaces the answer and the search ends,
    // 400 means the text is a fault's reason, and another value passes the call on. If none takes
    // it, the built-in answer stands. The text variable is new for each state, so one that
    // declines leaves nothing behind for the next.
    for (SIM_STATE_PF pfnState : AreaStates()) {
        std::string strState;
        const int s32State = pfnState(stCall, &strState);
        if (s32State == 200) {
            t_strAnswer = strState;
            break;
        }
        if (s32State == 400) {
            t_s32Status = 400;
            t_strAnswer = Fault(strState);
            return kRawAnswer;
        }
    }
    // Done last, so that placeholders work in the built-in answers and in those of a state alike.
    t_strAnswer = Expand(t_strAnswer);
    return kRawAnswer;
}

// Installed in place of the runtime's receive function, so it sees the HTTP head as well as the
// body. A request may come in several pieces, and they add up in t_strRecv until Serve() clears it
// for the next request. At the end of the connection 0 bytes are added.
size_t RecvLogged(struct soap *pstSoap, char *pBuf, size_t ulLen)
{
    size_t ulGot = g_pfnRecv(pstSoap, pBuf, ulLen);
    t_strRecv.append(pBuf, ulGot);
    return ulGot;
}

void SendAll(int s32Fd, const std::string &str)
{
    // send() may take less than it is given, so the loop goes on from the offset reached.
    // MSG_NOSIGNAL matters because a client that has already closed would otherwise raise SIGPIPE
    // and end the whole simulator, not just this connection.
    size_t ulOff = 0;
    while (ulOff < str.size()) {
        ssize_t n = send(s32Fd, str.data() + ulOff, str.size() - ulOff, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            /* The runtime leaves accepted sockets non-blocking. */
            pollfd stPoll = {s32Fd, POLLOUT, 0};
            // Waits up to 30 seconds for room each time the client stops reading, then gives the
            // answer up. A broken connection also wakes poll(), and the next send() then reports
            // the error.
            if (poll(&stPoll, 1, 30000) <= 0)
                return;
            continue;
        }
        if (n <= 0)
            return;
        ulOff += size_t(n);
    }
}

std::vector<SIM_CLOCK_PF> &AreaClocks()
{
    static std::vector<SIM_CLOCK_PF> s_vec;
    return s_vec;
}

std::mutex g_mtxClock;      /* guards g_u64ClockMs and serialises the moves */
uint64_t g_u64ClockMs = 0;

/* GET /clock/advance/MS: the camera's clock moves on; the answer tells the
 * new reading. */
void AdvanceClock(struct soap *pstSoap, const std::string &strMs)
{
    uint64_t u64To = 0;
    {
        // The areas are called with the lock held, so two moves cannot overlap and the spans they
        // see join up: 0 to 500, then 500 to 800. An area's function must not move the clock
        // itself, since this mutex cannot be taken twice by one thread.
        std::lock_guard<std::mutex> lk(g_mtxClock);
        const uint64_t u64From = g_u64ClockMs;
        // Text that is not a number counts as 0, so "/clock/advance/0" returns the reading without
        // moving the clock.
        u64To = u64From + strtoull(strMs.c_str(), nullptr, 10);
        g_u64ClockMs = u64To;
        for (SIM_CLOCK_PF pfn : AreaClocks())
            pfn(u64From, u64To);
    }
    // Sent after the areas have run, so a test that has the answer knows that what was due in the
    // span has happened. The lock is already released, and a slow reader does not hold up the
    // clock.
    const std::string strBody = "clock " + std::to_string(u64To) + "\n";
    SendAll(pstSoap->socket, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                 std::to_string(strBody.size()) + "\r\nConnection: close\r\n\r\n" + strBody);
}

/* An HTTP GET: the file of that name next to the scenario (a camera's
 * picture), or 404; or a move of the camera's clock. The connection closes
 * after it. */
int ServeGet(struct soap *pstSoap)
{
    static const std::string kAdvance = "/clock/advance/";
    // A search backwards from position 0 can match at the very start only, which makes this a test
    // for the prefix. The rest of the path, as in "/clock/advance/1500", is the number.
    if (std::string(pstSoap->path).rfind(kAdvance, 0) == 0) {
        t_strOp = "GET";
        pstSoap->keep_alive = 0;
        AdvanceClock(pstSoap, pstSoap->path + kAdvance.size());
        return SOAP_OK;
    }
    // Only the part after the last slash is used, so "/a/b/snap.jpg" reads "snap.jpg" from the
    // scenario's directory, wherever the path seems to point.
    std::string strName = pstSoap->path;
    strName = strName.substr(strName.find_last_of('/') + 1);
    // Keeps the slash: "/tmp/t1/scenario" gives "/tmp/t1/". Without a slash find_last_of() returns
    // npos, adding 1 wraps to 0, and the empty result leaves the name relative to the working
    // directory.
    const std::string strDir = g_strScenario.substr(0, g_strScenario.find_last_of('/') + 1);
    std::ifstream f(strDir + strName, std::ios::binary);
    t_strOp = "GET";
    pstSoap->keep_alive = 0;
    /* logged before the answer: a test reads the log once the recorder has
     * its answer */
    Log(std::string("=== GET ") + pstSoap->path + "\n");
    // An empty name, from a path that ends in a slash, would open the directory itself. A leading
    // dot rules out ".." and hidden files.
    if (strName.empty() || strName[0] == '.' || !f) {
        SendAll(pstSoap->socket, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return SOAP_OK;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string strBody = ss.str();
    // The type is image/jpeg whatever the file holds. The length is counted from the bytes read,
    // so binary content with zero bytes goes out whole.
    SendAll(pstSoap->socket, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                 std::to_string(strBody.size()) + "\r\nConnection: close\r\n\r\n" + strBody);
    return SOAP_OK;
}

void Serve(struct soap *pstSoap)
{
    // Takes the requests of one connection in turn. The loop goes round again only after an answer
    // with keep-alive; the other ways through it end the connection.
    for (;;) {
        // The raw bytes and the name must belong to this request alone. The "?" stays when the
        // request fails before a handler is reached, and the log then shows it in place of an
        // operation.
        t_strRecv.clear();
        t_strOp = "?";
        soap_begin(pstSoap);
        int s32Err = soap_begin_serve(pstSoap);
        // Finds the handler by the body's element. That handler leads to Handle(), whose result
        // comes back here as the error code.
        if (!s32Err)
            s32Err = soap_serve_request(pstSoap);
        // A client that closes between two requests is the normal end and is not logged. If bytes
        // have arrived before the end, the request was cut short and goes on to be logged and
        // rejected.
        if (s32Err == SOAP_EOF && t_strRecv.empty())
            break;
        // ServeGet() has already sent its answer, and the runtime reports SOAP_STOP to say that
        // nothing is left to serve.
        if (s32Err == SOAP_STOP && t_strOp == "GET")
            break;
        // Written before the answer goes out, so a test that has its answer finds the request in
        // the log. A handled GetProfiles starts with "=== GetProfiles 9000", followed by the raw
        // bytes.
        Log("=== " + t_strOp + " " + std::to_string(s32Err) + "\n" + t_strRecv);
        if (s32Err == kDropAnswer)
            break;
        if (s32Err == kRawAnswer) {
            // A raw answer is sent as it stands; another one is the content of the SOAP body and
            // gets the envelope. The Content-Length below is taken from the finished text, since a
            // kept-alive client finds the end of the answer by it.
            std::string strBody = t_bRawBody ? t_strAnswer : kEnvOpen + t_strAnswer + kEnvClose;
            std::string strHead = "HTTP/1.1 " + std::to_string(t_s32Status) +
                                  (t_s32Status == 200 ? " OK" : " Bad Request") +
                                  "\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
                                  std::to_string(strBody.size()) + "\r\nConnection: " +
                                  (pstSoap->keep_alive ? "keep-alive" : "close") + "\r\n\r\n";
            SendAll(pstSoap->socket, strHead + strBody);
            // Frees what was parsed for this request, without which a long-lived connection would
            // keep growing. soap_destroy() has to come before soap_end(), which releases the
            // memory the objects lie in.
            soap_destroy(pstSoap);
            soap_end(pstSoap);
            if (!pstSoap->keep_alive)
                break;
            continue;
        }
        // 401 is the challenge a scenario asked for and no mistake of the client. The other codes
        // that get here mean the runtime could not take the request, for example because of an
        // undeclared element, and the REJECT line gives a test the reason.
        if (s32Err != 401) {
            char szWhy[256] = {0};
            soap_sprint_fault(pstSoap, szWhy, sizeof(szWhy));
            Log("REJECT " + t_strOp + " " + std::to_string(s32Err) + " " + szWhy);
        }
        // Cleared before the fault is sent, so that the answer announces the close that follows.
        pstSoap->keep_alive = 0;
        soap_send_fault(pstSoap);
        break;
    }
    // Needed for the paths that leave the loop early. The caller still closes the socket and frees
    // the context.
    soap_destroy(pstSoap);
    soap_end(pstSoap);
}

void DiscoveryLoop(const std::string &strIf, int s32Port)
{
    int s32Fd = socket(AF_INET, SOCK_DGRAM, 0);
    int s32One = 1;
    // Must be set before bind(). It lets several simulators on one host share the discovery port,
    // and each that has joined the group receives the multicast probes.
    setsockopt(s32Fd, SOL_SOCKET, SO_REUSEADDR, &s32One, sizeof(s32One));
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(uint16_t(s32Port));
    // Bound to any address, because a socket bound to the interface's own address would not
    // receive datagrams sent to the group. The interface is chosen by the join below instead.
    stAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s32Fd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0) {
        Log("DISCOVERY bind failed");
        return;
    }
    ip_mreq stReq{};
    inet_pton(AF_INET, "239.255.255.250", &stReq.imr_multiaddr);
    inet_pton(AF_INET, strIf.c_str(), &stReq.imr_interface);
    // A failed join is logged and the loop still runs, so a probe sent straight to this host's
    // address is answered even then.
    if (setsockopt(s32Fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &stReq, sizeof(stReq)) != 0)
        Log("DISCOVERY join failed");
    char acBuf[65536];
    for (;;) {
        sockaddr_in stFrom{};
        socklen_t ulFrom = sizeof(stFrom);
        ssize_t n = recvfrom(s32Fd, acBuf, sizeof(acBuf) - 1, 0, reinterpret_cast<sockaddr *>(&stFrom), &ulFrom);
        if (n <= 0)
            continue;
        std::string strMsg(acBuf, size_t(n));
        Log("=== Probe\n" + strMsg);
        // "ProbeMatches" contains "Probe", so the second test is what keeps the simulator from
        // answering the answers of other cameras.
        if (strMsg.find("Probe") == std::string::npos || strMsg.find("ProbeMatches") != std::string::npos)
            continue;
        std::string strId;
        // The element is found by its local name, since the sender is free to choose the prefix.
        // From "<a:MessageID>urn:uuid:1</a:MessageID>" this takes "urn:uuid:1". The prober matches
        // the answer to its probe by this id in RelatesTo; without one in the probe the element
        // goes out empty.
        size_t ulPos = strMsg.find("MessageID");
        if (ulPos != std::string::npos) {
            size_t ulStart = strMsg.find('>', ulPos);
            size_t ulEnd = strMsg.find('<', ulStart);
            if (ulStart != std::string::npos && ulEnd != std::string::npos)
                strId = strMsg.substr(ulStart + 1, ulEnd - ulStart - 1);
        }
        // Read for each probe, so a test can change the scopes between two searches.
        Scenario st = LoadScenario();
        std::string strScopes = st.vecScopes.empty()
                                    ? "onvif://www.onvif.org/type/NetworkVideoTransmitter onvif://www.onvif.org/name/SimCam"
                                    : "";
        // Scopes are a space-separated list in a ProbeMatch. A space goes in front of each item
        // but the first, and the defaults are used when the scenario names none.
        for (const auto &s : st.vecScopes)
            strScopes += (strScopes.empty() ? "" : " ") + s;
        // The message id ends in 100000000000 plus the port: port 40001 gives 100000040001, the 12
        // digits the last group of a UUID needs, and simulators on different ports differ. The
        // endpoint address, in contrast, is the same for each simulator, so clients must tell them
        // apart by XAddrs.
        std::string strAnswer =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
            "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
            "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
            "xmlns:wsdd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
            "xmlns:tdn=\"http://www.onvif.org/ver10/network/wsdl\"><SOAP-ENV:Header>"
            "<wsa:MessageID>urn:uuid:5f0c1d3e-0000-4000-8000-" + std::to_string(100000000000 + g_s32Port) +
            "</wsa:MessageID><wsa:RelatesTo>" + Escape(strId) +
            "</wsa:RelatesTo><wsa:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>"
            "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action></SOAP-ENV:Header>"
            "<SOAP-ENV:Body><wsdd:ProbeMatches><wsdd:ProbeMatch><wsa:EndpointReference><wsa:Address>"
            "urn:uuid:5f0c1d3e-0000-4000-8000-000000000001</wsa:Address></wsa:EndpointReference>"
            "<wsdd:Types>tdn:NetworkVideoTransmitter</wsdd:Types><wsdd:Scopes>" + Escape(strScopes) +
            "</wsdd:Scopes><wsdd:XAddrs>" + Expand("{XADDR}/onvif/device_service") +
            "</wsdd:XAddrs><wsdd:MetadataVersion>1</wsdd:MetadataVersion></wsdd:ProbeMatch></wsdd:ProbeMatches>"
            "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
        sendto(s32Fd, strAnswer.data(), strAnswer.size(), 0, reinterpret_cast<sockaddr *>(&stFrom), ulFrom);
        Log("ProbeMatches sent");
    }
}

} // namespace

/* ------------------------------------------------ the service operations */

SIM_DEFAULTS_REG::SIM_DEFAULTS_REG(SIM_DEFAULTS_PF pfnDefaults)
{
    // The three lists have no lock. Registering belongs in the construction of static objects,
    // before main() starts the threads that read them.
    AreaDefaults().push_back(pfnDefaults);
}

SIM_STATE_REG::SIM_STATE_REG(SIM_STATE_PF pfnState)
{
    // The order of registration is the order in which Handle() asks, and it is not defined between
    // source files. Two areas should therefore not both claim the same operation.
    AreaStates().push_back(pfnState);
}

SIM_CLOCK_REG::SIM_CLOCK_REG(SIM_CLOCK_PF pfnClock)
{
    AreaClocks().push_back(pfnClock);
}

// Gives the operation functions of other source files a way to Handle(), which is local to this
// file, so their calls get the same scenario rules, counts and credential check.
int SIM_Handle(struct soap *pstSoap, const char *pszOp)
{
    return Handle(pstSoap, pszOp);
}

void SIM_Log(const std::string &strLine) { Log(strLine); }
std::string SIM_Dir()
{
    // "/tmp/t1/scenario" gives "/tmp/t1", without the slash at the end, so callers have to add one
    // before a file name. A bare file name gives the working directory.
    size_t ulSlash = g_strScenario.rfind('/');
    return ulSlash == std::string::npos ? std::string(".") : g_strScenario.substr(0, ulSlash);
}
std::string SIM_Expand(const std::string &str) { return Expand(str); }

// The generated dispatcher calls one function for each declared operation, and the program does
// not link if one is undefined. An operation added to the declarations therefore needs an entry,
// and an answer in DefaultBody() or an area unless an empty response will do. The quoted names
// keep apart operations that several services share, in the scenario's rules and in the call
// counts.
SIM_OP(tds, GetSystemDateAndTime)
SIM_OP(tds, SetSystemDateAndTime)
SIM_OP(tds, GetServices)
SIM_OP(tds, GetCapabilities)
SIM_OP(tds, GetDeviceInformation)
SIM_OP(tds, GetScopes)
SIM_OP(tds, GetNetworkInterfaces)
SIM_OP(tds, SetNetworkInterfaces)
SIM_OP(tds, GetNetworkDefaultGateway)
SIM_OP(tds, GetRelayOutputs)
SIM_OP(tds, SetRelayOutputSettings)
SIM_OP(tds, SetRelayOutputState)
SIM_OP(tds, SetSystemFactoryDefault)
SIM_OP(tds, SystemReboot)
SIM_OP(tds, StartFirmwareUpgrade)
SIM_OP(trt, GetProfiles)
SIM_OP(trt, GetVideoSources)
SIM_OP(trt, GetStreamUri)
SIM_OP(trt, GetSnapshotUri)
SIM_OP(trt, SetSynchronizationPoint)
SIM_OP(trt, GetAudioEncoderConfigurations)
SIM_OP(trt, GetAudioEncoderConfiguration)
SIM_OP(trt, SetAudioEncoderConfiguration)
SIM_OP(trt, AddPTZConfiguration)
SIM_OP(trt, GetVideoEncoderConfiguration)
SIM_OP(trt, SetVideoEncoderConfiguration)
SIM_OP(trt, GetVideoEncoderConfigurationOptions)
SIM_OP(trt, GetVideoSourceConfiguration)
SIM_OP(trt, SetVideoSourceConfiguration)
SIM_OP(trt, GetVideoSourceConfigurationOptions)
SIM_OP(trt, GetOSDs)
SIM_OP(trt, GetOSD)
SIM_OP(trt, SetOSD)
SIM_OP(trt, CreateOSD)
SIM_OP(trt, DeleteOSD)
SIM_OP(tse, GetRecordingSummary)
SIM_OP(tse, FindEvents)
SIM_OP(tse, GetEventSearchResults)
SIM_OP(tse, EndSearch)
SIM_OP(trp, GetReplayUri)
SIM_OP(tpl, SendCommand)
SIM_OP(tpl, GetCommand)
SIM_OP(tpl, GetUpnpMapInfo)
SIM_OP(tpl, SetUpnpMapInfo)
SIM_OP(tpl, GetHttpUpdateStatus)

SIM_OP_AS(tpl, GetVideoEncoderConfiguration, "PlusGetVideoEncoderConfiguration")
SIM_OP_AS(tpl, SetVideoEncoderConfiguration, "PlusSetVideoEncoderConfiguration")
SIM_OP_AS(tpl, GetVideoEncoderConfigurationOptions, "PlusGetVideoEncoderConfigurationOptions")
SIM_OP_AS(tmd, SetRelayOutputState, "IOSetRelayOutputState")
SIM_OP_AS(tmd, SetRelayOutputSettings, "IOSetRelayOutputSettings")
SIM_OP_AS(tmd, GetRelayOutputs, "IOGetRelayOutputs")
SIM_OP(tmd, GetDigitalInputs)
SIM_OP(tmd, GetRelayOutputOptions)
SIM_OP(tpl, AddHostToBackupServer)
SIM_OP(tpl, RemoveHostFromBackupServer)
SIM_OP(tpl, ChangeHostChlInfo)
SIM_OP(tpl, SendHostStorageStatus)
SIM_OP(tpl, MoveBackComplete)
SIM_OP(tpl, UpdateMoveBackProgress)
SIM_OP(trt, GetAudioEncoderConfigurationOptions)
SIM_OP(trt, GetVideoSourceModes)
SIM_OP(trt, SetVideoSourceMode)
SIM_OP(trt, GetOSDOptions)
SIM_OP_AS(tpl, GetDigitalInputs, "PlusGetDigitalInputs")
SIM_OP(tpl, SetDigitalInputConfiguration)
SIM_OP(tpl, SetDisconnectStoreConfiguration)
SIM_OP(tpl, GetServiceCapabilities)
SIM_OP(tpl, ChangeStreamMode)
SIM_OP(tptz, ContinuousMove)
SIM_OP(tptz, AbsoluteMove)
SIM_OP(tptz, RelativeMove)
SIM_OP(tptz, Stop)

int main(int argc, char **argv)
{
    std::string strPortFile, strDiscIf;
    int s32DiscPort = 3702;
    // Options come in pairs of key and value. A last key without a value is ignored, as is an
    // unknown key together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string strKey = argv[i], strVal = argv[i + 1];
        if (strKey == "--bind")
            g_strHost = strVal;
        else if (strKey == "--port")
            g_s32Port = atoi(strVal.c_str());
        else if (strKey == "--port-file")
            strPortFile = strVal;
        else if (strKey == "--stream-port")
            g_s32StreamPort = atoi(strVal.c_str());
        else if (strKey == "--log")
            g_strLog = strVal;
        else if (strKey == "--scenario")
            g_strScenario = strVal;
        else if (strKey == "--discovery")
            strDiscIf = strVal;
        else if (strKey == "--discovery-port")
            s32DiscPort = atoi(strVal.c_str());
    }
    // Log() opens a path, so the default has to be one too and cannot be the stderr stream.
    if (g_strLog.empty())
        g_strLog = "/dev/stderr";
    // Strict mode is what turns an undeclared element into an error and so into a REJECT line;
    // without it the runtime would skip such elements. The string flag keeps text as UTF-8. Both
    // are set on the master because each connection's context is copied from it.
    struct soap *pstMaster = soap_new1(SOAP_XML_STRICT | SOAP_C_UTFSTRING);
    // Lets a simulator started again on the same port bind at once, while connections of the
    // previous one are still in TIME_WAIT.
    pstMaster->bind_flags = SO_REUSEADDR;
    // Positive values are seconds. A connection left idle ends after 30 of them, which also ends
    // its thread.
    pstMaster->recv_timeout = 30;
    pstMaster->send_timeout = 30;
    // Registered on the master before connections are copied from it, since http_da_verify_post()
    // needs the plugin in the context it is given.
    soap_register_plugin(pstMaster, http_da);
    if (!soap_valid_socket(soap_bind(pstMaster, g_strHost.c_str(), g_s32Port, 64))) {
        soap_print_fault(pstMaster, stderr);
        return 1;
    }
    sockaddr_in stAddr{};
    socklen_t ulLen = sizeof(stAddr);
    // With port 0 the system picks a free one, so the real number has to be read back. Expand()
    // and the port file both depend on it.
    getsockname(pstMaster->master, reinterpret_cast<sockaddr *>(&stAddr), &ulLen);
    g_s32Port = ntohs(stAddr.sin_port);
    // Comes after the port is known: earlier, with port 0, the stream addresses would name port 0.
    if (g_s32StreamPort == 0)
        g_s32StreamPort = g_s32Port;
    // Saved before it is replaced; the other way round RecvLogged() would call itself without end.
    g_pfnRecv = pstMaster->frecv;
    pstMaster->frecv = RecvLogged;
    pstMaster->fget = ServeGet;
    // Started after the port is final, because the answers to probes carry it in their XAddrs.
    if (!strDiscIf.empty())
        std::thread(DiscoveryLoop, strDiscIf, s32DiscPort).detach();
    if (!strPortFile.empty()) {
        // Written under another name and then renamed, so a waiting test sees either no file or
        // the complete number. The temporary stream is closed at the end of its statement, before
        // the rename. The socket is listening by now, so a client that connects at once waits in
        // the backlog and is not refused.
        std::string strTmp = strPortFile + ".tmp";
        std::ofstream(strTmp) << g_s32Port << "\n";
        rename(strTmp.c_str(), strPortFile.c_str());
    }
    for (;;) {
        if (!soap_valid_socket(soap_accept(pstMaster)))
            continue;
        // The copy takes over the accepted socket along with the settings, callbacks and plugin,
        // so the threads do not share a context. The thread owns the copy: it closes the socket
        // first and then frees it.
        struct soap *pstConn = soap_copy(pstMaster);
        if (!pstConn)
            continue;
        std::thread([pstConn] {
            Serve(pstConn);
            soap_closesock(pstConn);
            soap_free(pstConn);
        }).detach();
        // The socket now belongs to the copy. The master gives up its number so that later work on
        // the master does not touch a connection another thread is serving.
        pstMaster->socket = SOAP_INVALID_SOCKET;
    }
}
