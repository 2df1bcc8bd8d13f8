/*
 * Every answer of the recorder's ONVIF server read against ONVIF's own
 * schemas, as a strict client reads it: the real binary with one ONVIF
 * camera online and one offline, every operation of every service it
 * offers (with the faults they give) asked once, each answer written to a
 * scratch folder and the lot checked by one xmllint run against the
 * service schemas taken out of ONVIF's WSDLs (../shared/onvif-schema
 * beside the checkout) under a SOAP 1.2 envelope whose faults must carry
 * a subcode and a reason text. The list of answers with valid or the
 * schema's complaint is printed; any invalid answer fails.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/nvr_binary.h"
#include "tests/e2e/nvr_camera_road.h"
#include "tests/ons/ons_e2e_client.h"
#include "tests/onvif/onvif_schema_caps.h"
#include "tests/support/onvif_sim/onvif_sim_peer.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

/* The WSDLs whose embedded schema the envelope schema imports (by the
 * same name with .xsd). */
const char *const kWsdls[] = {"devicemgmt", "media", "events",   "ptz",    "imaging", "deviceio",
                              "analytics",  "search", "replay", "receiver"};

/* Copies of the schema folder's files beside the WSDLs' schemas and the
 * envelope schema, in strDir; a failure says what is missing. */
::testing::AssertionResult BuildSchemaDir(const std::string &strSrc, const std::string &strDir)
{
    // onvif.xsd serves as the probe for the whole folder. The empty name is tested first, since
    // the path asked for would otherwise be /onvif.xsd at the root of the file system.
    struct stat st {};
    if (strSrc.empty() || stat((strSrc + "/onvif.xsd").c_str(), &st) != 0)
        return ::testing::AssertionFailure() << "ONVIF schema folder missing: " << strSrc
                                             << " (shared/onvif-schema beside the checkout or one of its parents, or $NVR_ONVIF_SCHEMA_DIR)";
    // The shared schemas are copied under their own names, extension or not, so that the
    // references between them still resolve in the scratch folder. xmllint runs with --nonet and
    // cannot fetch what is not there.
    for (const char *pszFile : {"onvif.xsd", "b-2.xsd", "bf-2.xsd", "t-1.xsd", "r-2.xsd", "ws-addr.xsd",
                                "xml.xsd", "envelope", "include", "xmlmime", "types.xsd"}) {
        const std::string strText = OnvifSchemaRead(strSrc + "/" + pszFile);
        // A file that reads as empty is passed over without a failure, and only a failed write
        // ends the build here. A schema that cannot do without the absent file shows later, when
        // the test looks for compile errors in xmllint's output.
        if (!strText.empty() && !OnvifSchemaWrite(strDir + "/" + pszFile, strText))
            return ::testing::AssertionFailure() << "cannot write " << strDir << "/" << pszFile;
    }
    for (const char *pszWsdl : kWsdls) {
        // A WSDL is not a schema that xmllint can take, so the embedded part is cut out and stored
        // as its own .xsd: media.wsdl becomes media.xsd. An unreadable WSDL and one without a
        // schema both end in the empty text tested next.
        const std::string strSchema = OnvifSchemaOfWsdl(OnvifSchemaRead(strSrc + "/" + pszWsdl + ".wsdl"));
        if (strSchema.empty())
            return ::testing::AssertionFailure() << "no schema in " << strSrc << "/" << pszWsdl << ".wsdl";
        if (!OnvifSchemaWrite(strDir + "/" + pszWsdl + ".xsd", strSchema))
            return ::testing::AssertionFailure() << "cannot write " << strDir << "/" << pszWsdl << ".xsd";
    }
    // The test's own two schemas come from the source tree and are both required, so here an empty
    // read is a failure, unlike in the first loop. onvif_answer_envelope.xsd is the one xmllint is
    // later started with.
    for (const char *pszOwn : {"onvif_answer_envelope.xsd", "onvif_answer_items.xsd"}) {
        const std::string strText = OnvifSchemaRead(std::string(NVR_TEST_SOURCE_DIR) + "/" + pszOwn);
        if (strText.empty() || !OnvifSchemaWrite(strDir + "/" + pszOwn, strText))
            return ::testing::AssertionFailure() << "no " << pszOwn << " in " << NVR_TEST_SOURCE_DIR;
    }
    return ::testing::AssertionSuccess();
}

/* A request's envelope: every service prefix declared. */
std::string Envelope(const std::string &strBody, const std::string &strHeader)
{
    // Declaring the prefixes once at the root lets the test join bodies from plain text, and lets
    // an element cut out of an answer go back into a request as it stands. strHeader goes before
    // the Body, where SOAP wants the header, and is empty for an unsigned request.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
           "xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\" "
           "xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\" xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\" "
           "xmlns:tan=\"http://www.onvif.org/ver20/analytics/wsdl\" xmlns:tse=\"http://www.onvif.org/ver10/search/wsdl\" "
           "xmlns:trp=\"http://www.onvif.org/ver10/replay/wsdl\" xmlns:trv=\"http://www.onvif.org/ver10/receiver/wsdl\" "
           "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:a=\"http://www.w3.org/2005/08/addressing\" "
           "xmlns:tt=\"http://www.onvif.org/ver10/schema\">" +
           strHeader + "<s:Body>" + strBody + "</s:Body></s:Envelope>";
}

/* The value of attribute strAttr of the first element strElem (any
 * prefix) in strXml; "" when none. */
std::string AttrOf(const std::string &strXml, const std::string &strElem, const std::string &strAttr)
{
    // The result is copied out of the match with str(), as the match itself only points into
    // strXml. The same holds in TextOf.
    std::smatch m;
    // The [^>]* parts keep the match inside one start tag, and an element without the attribute is
    // passed over for the next one that has it. Asked for RelayOutputs and token, a start tag
    // tds:RelayOutputs with token="r0" gives r0. strElem and strAttr enter the pattern unescaped,
    // so they must be plain names.
    const std::regex re("<[A-Za-z0-9_.-]*:?" + strElem + "\\b[^>]*\\b" + strAttr + "=\"([^\"]*)\"");
    return std::regex_search(strXml, m, re) ? m[1].str() : "";
}

/* The text of the first element strElem (any prefix); "" when none. */
std::string TextOf(const std::string &strXml, const std::string &strElem)
{
    std::smatch m;
    // After the name only white space or the end of the tag may follow, so Value does not match an
    // element called Values. The text stops at the next tag, so an element that starts with a
    // child gives "" or the white space before it. Entities stay as written, which lets a token go
    // back into a request unchanged.
    const std::regex re("<[A-Za-z0-9_.-]*:?" + strElem + "(?:\\s[^>]*)?>([^<]*)<");
    return std::regex_search(strXml, m, re) ? m[1].str() : "";
}

/* The first element strElem whole (any prefix), from its start tag to its
 * end tag; "" when none. */
std::string ElementOf(const std::string &strXml, const std::string &strPrefixed)
{
    // This is a plain text search: the prefix is part of the name passed in and has to be the one
    // the answer uses. When the start is not found, the second search begins at npos and finds
    // nothing either.
    const size_t ulFrom = strXml.find("<" + strPrefixed);
    const size_t ulTo = strXml.find("</" + strPrefixed + ">", ulFrom);
    // The 3 counts the characters of the end tag around the name, the opening bracket with its
    // slash and the closing bracket. For trt:Configuration, 17 characters long, the end tag is 20,
    // so the cut ends just behind it.
    return ulFrom == std::string::npos || ulTo == std::string::npos
               ? ""
               : strXml.substr(ulFrom, ulTo + strPrefixed.size() + 3 - ulFrom);
}

/* The path of an address the server handed out ("" for the device
 * service). */
std::string PathOf(const std::string &strAddr)
{
    // The search for the path starts 3 characters on, behind "://", so that those slashes are not
    // taken for it. A scheme followed by host:80/onvif/pull?id=4 gives /onvif/pull?id=4, with the
    // query kept. An address without a scheme or without a path gives "", which Soap sends to the
    // device service.
    const size_t ulHost = strAddr.find("://");
    const size_t ulPath = ulHost == std::string::npos ? ulHost : strAddr.find('/', ulHost + 3);
    return ulPath == std::string::npos ? "" : strAddr.substr(ulPath);
}

/* A fault's code, subcode and reason text, as a line shows them. */
std::string FaultSummary(const std::string &strBody)
{
    // A SOAP 1.2 fault holds a Value for the code and, inside Subcode, another. The first Value of
    // the body is therefore the code, and the first one after "Subcode>" the subcode. A line reads
    // like s:Sender / ter:NotAuthorized "text".
    const size_t ulSub = strBody.find("Subcode>");
    return TextOf(strBody, "Value") + " / " + (ulSub == std::string::npos ? "no subcode" : TextOf(strBody.substr(ulSub), "Value")) +
           " \"" + TextOf(strBody, "Text") + "\"";
}

/* What a case wants of its answer; NoSchema: an operation of a later
 * version than the schemas here, listed but not checked. */
enum class Want { Answer, Fault, Either, NoSchema };

// One question with its answer, filled in stages: Soap sets the status and the body, the asker
// adds the name and the expectation, and the loop that writes the files adds the path. The path
// stays empty for NoSchema, which is not written out.
struct Exchange {
    std::string strName;  /* the operation and, where one operation is asked twice, why */
    // Either accepts an answer and a fault alike, but what comes must still be valid against the
    // schema.
    Want enWant = Want::Either;
    std::string strBody;  /* the SOAP envelope of the answer */
    // Stays 0 when the reply does not start with an HTTP status line. It is printed in the report
    // and plays no part in the verdict.
    int s32Status = 0;    /* its HTTP status */
    std::string strFile;  /* where it is written for the check */
};

/* The recorder and its cameras, up once for the suite. */
struct SchemaEnv : NvrRecorderEnv {
    // Called before any question of the test. It puts its own first questions through
    // OnvifSchemaE2e::Soap, which reads s_pEnv, so the suite's pointer must already be set when
    // this runs.
    void Start();
    std::unique_ptr<OnvifSimPeer> pSim;
    // Index 0 is the camera on the simulator's port, index 1 the one on a closed port. The profile
    // tokens below are derived from these codes.
    VMP_RES_CODE_S astCode[2] = {};
    std::string strOnline;  /* the online camera's first profile */
    std::string strOffline; /* the offline camera's */
    std::vector<Exchange> vecEarly; /* asked before any camera was added */
    // The test pulls from it after both cameras were added, so that the answer holds real
    // notifications and their form is checked too.
    std::string strEarlyPull;       /* the path of a pull point made then */
};

// Soap is static and public because SchemaEnv::Start uses it as well, before any object of this
// class exists. Start and the test thus send their questions by the same road and their answers
// can share one list.
class OnvifSchemaE2e : public NvrSuite<SchemaEnv> {
protected:
    void SetUp() override
    {
        // Stands before the base SetUp because Start, on finding no schema folder, returns with no
        // recorder running and bReady unset.
        ONVIF_SCHEMA_OR_SKIP();
        NvrSuite<SchemaEnv>::SetUp();
    }

public:
    /* A signed request to the recorder's ONVIF port at strPath: the
     * answer's status and envelope. */
    static Exchange Soap(const std::string &strBody, const std::string &strPath = "", bool bSign = true)
    {
        // Shared by all calls in the process, so that each signed request passes another number to
        // the token: 7002 for the first, then 7003. A server may refuse a repeated nonce as a
        // replay, and that fault would look like the answer to the operation asked. Unsigned
        // requests do not count it up.
        static uint32_t s_u32Nonce = 0;
        // An empty path means the device service. That also holds for the empty result of PathOf,
        // so a subscription address that could not be read sends its request there instead of
        // stopping the run.
        const std::string strRsp = OnsE2ePost(
            "127.0.0.1", s_pEnv->u16Onvif, strPath.empty() ? "/onvif/device_service" : strPath,
            Envelope(strBody, bSign ? OnsE2eToken("admin", "123456", time(nullptr), ++s_u32Nonce + 7001) : ""));
        Exchange st;
        // In "HTTP/1.1 200 OK" the status begins at character 9, and atoi stops at the space
        // behind it. The test for the start of the line makes sure that there are 9 characters...
        // at least 7 of them the protocol name, before the number is read.
        if (strRsp.rfind("HTTP/1.", 0) == 0)
            st.s32Status = std::atoi(strRsp.c_str() + 9);
        // The envelope is what follows the first blank line, 4 characters on. Without a blank line
        // the body is empty, and the report counts an empty body as invalid.
        const size_t ulBody = strRsp.find("\r\n\r\n");
        st.strBody = ulBody == std::string::npos ? "" : strRsp.substr(ulBody + 4);
        return st;
    }
};

// The order matters: the simulator needs its scenario before the recorder meets it, the questions
// about an empty recorder must come before the cameras are added, and bReady is set last.
void SchemaEnv::Start()
{
    /* nothing to check the answers against: no recorder to start */
    if (OnvifSchemaFolder().empty())
        return;
    // A fatal assertion inside a helper ends only that helper. The wrapper makes Start return as
    // well, with bReady still unset, instead of going on with half an environment.
    ASSERT_NO_FATAL_FAILURE(MakeRoot());
    ASSERT_NO_FATAL_FAILURE(NvrSharedCameraStart(*pRoot, &pCamera, &u16CamPort));
    // The empty file is written for the sake of its folder, which the simulator is given on the
    // next line.
    pRoot->WriteFile("/tmp/cam/.keep", "");
    pSim = std::make_unique<OnvifSimPeer>(pRoot->Dir() + "/tmp/cam");
    ASSERT_TRUE(pSim->Started());
    // Two peers make up the online camera: the simulator answers its ONVIF requests, and the
    // stream address it hands out leads to the shared camera started above.
    const std::string strUri = NvrCameraStreamUri(u16CamPort);
    /* the camera's own capabilities with its analytics service: the
     * recorder's channel then has motion and tamper detection */
    const std::string strCaps =
        "<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Analytics><tt:XAddr>{XADDR}/onvif/analytics_service"
        "</tt:XAddr><tt:RuleSupport>true</tt:RuleSupport><tt:AnalyticsModuleSupport>true</tt:AnalyticsModuleSupport>"
        "</tt:Analytics><tt:Device><tt:XAddr>{XADDR}/onvif/device_service</tt:XAddr></tt:Device><tt:Events><tt:XAddr>"
        "{XADDR}/onvif/event_service</tt:XAddr><tt:WSSubscriptionPolicySupport>false</tt:WSSubscriptionPolicySupport>"
        "<tt:WSPullPointSupport>false</tt:WSPullPointSupport><tt:WSPausableSubscriptionManagerInterfaceSupport>false"
        "</tt:WSPausableSubscriptionManagerInterfaceSupport></tt:Events><tt:Media><tt:XAddr>{XADDR}/onvif/media_service"
        "</tt:XAddr><tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true</tt:RTP_TCP>"
        "<tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media><tt:PTZ><tt:XAddr>"
        "{XADDR}/onvif/ptz_service</tt:XAddr></tt:PTZ></tds:Capabilities></tds:GetCapabilitiesResponse>";
    // The scenario is one directive a line, and a body directive names an operation and the file
    // with its answer. The {XADDR} marks are left in the text for the simulator, whose own address
    // belongs there.
    pSim->SetScenario("user admin\npassword S1m-pass\ncamera-state\nanalytics VideoAnalytics_1\nbody GetStreamUri " +
                      pSim->WriteFile("uri.xml", strUri) + "\nbody GetCapabilities " +
                      pSim->WriteFile("caps.xml", strCaps) + "\n");
    // Also gives the login, u32LoginId, with which the cameras are added further down.
    ASSERT_NO_FATAL_FAILURE(StartLoggedIn(15000, true));
    /* a recorder without any channel, PTZ or not: lists, empty */
    for (const char *pszOp : {"tptz:GetNodes", "tptz:GetConfigurations", "trt:GetProfiles"}) {
        // These must be asked before the first NvrBinaryAddCamera, as an empty list is a different
        // document from a filled one. They end up as the first entries of the test's list.
        vecEarly.push_back(OnvifSchemaE2e::Soap("<" + std::string(pszOp) + "/>"));
        vecEarly.back().strName = std::string(pszOp) + " no camera";
        vecEarly.back().enWant = Want::Answer;
    }
    /* a pull point that sees the cameras come: its messages */
    vecEarly.push_back(OnvifSchemaE2e::Soap("<tev:CreatePullPointSubscription><tev:InitialTerminationTime>PT600S"
                                            "</tev:InitialTerminationTime></tev:CreatePullPointSubscription>"));
    // The reply to this one is read again at once for its address, so back() must still be this
    // entry when the path is taken.
    vecEarly.back().strName = "tev:CreatePullPointSubscription no camera";
    vecEarly.back().enWant = Want::Answer;
    // The pull point was asked to live 600 seconds. That has to cover adding the cameras, the wait
    // of up to 60 seconds below, and the questions the test asks before it pulls.
    strEarlyPull = PathOf(TextOf(vecEarly.back().strBody, "Address"));
    // The simulator's camera goes first and the closed port second; astCode, strOnline and
    // strOffline rely on that order.
    ASSERT_NO_FATAL_FAILURE(NvrBinaryAddCamera(stClient, u32LoginId, pSim->Port(), 1, &astCode[0]));
    ASSERT_NO_FATAL_FAILURE(NvrBinaryAddCamera(stClient, u32LoginId, VmpClosedPort(), 1, &astCode[1]));
    // Index 0 asks for the first profile of the channel. The tokens are worked out from the device
    // codes, not read from an answer, and the wait below confirms the online one.
    strOnline = NvrProfileToken(astCode[0], 0);
    strOffline = NvrProfileToken(astCode[1], 0);
    /* the online camera's streams are its channel's profiles */
    std::string strProfiles;
    // A camera comes online some time after it was added, so GetProfiles is repeated until the
    // online token appears, for up to 60 seconds. Without the wait the questions that want an
    // answer for this profile could meet a fault. The last list received is kept outside the
    // lambda for the failure message.
    ASSERT_TRUE(pProc->WaitFor(
        [&] {
            strProfiles = OnvifSchemaE2e::Soap("<trt:GetProfiles/>").strBody;
            return strProfiles.find(strOnline) != std::string::npos;
        },
        60000))
        << strProfiles;
    // Reached only when all the steps above held.
    bReady = true;
}

} // namespace

// One long test and not many small ones, because later requests use tokens and addresses out of
// earlier answers, and because one xmllint run then compiles the schemas once for all answers.
// Validity and the kind of answer are judged at the end, so one bad answer does not hide the rest.
TEST_F(OnvifSchemaE2e, EveryAnswerIsValidAgainstTheOnvifSchemas)
{
    SchemaEnv &st = *s_pEnv;
    const std::string strScratch = st.pRoot->Dir() + "/tmp/schema";
    // Makes the folder before BuildSchemaDir writes into it. The answers get a folder of their own
    // two lines on, so that the numbered files do not mix with the schemas.
    st.pRoot->WriteFile("/tmp/schema/.keep", "");
    ASSERT_TRUE(BuildSchemaDir(OnvifSchemaFolder(), strScratch));
    st.pRoot->WriteFile("/tmp/answers/.keep", "");

    // Starts with the four answers from Start, so the first question asked below takes index 4 and
    // is written to 004.xml.
    std::vector<Exchange> vecAll = st.vecEarly;
    // Sends one request, records it with its expectation and returns the body, from which the
    // caller picks tokens for later requests. It makes no assertion itself. strPath and bSign
    // follow Soap's defaults, so an unsigned request must spell out the empty path too.
    const auto Ask = [&](const std::string &strName, Want enWant, const std::string &strBody,
                         const std::string &strPath = "", bool bSign = true) {
        Exchange stEx = Soap(strBody, strPath, bSign);
        stEx.strName = strName;
        stEx.enWant = enWant;
        vecAll.push_back(stEx);
        return stEx.strBody;
    };
    const std::string &strOn = st.strOnline;
    const std::string &strOff = st.strOffline;
    // The element belongs to the media service's namespace. PTZ requests carry the same token in
    // an element of their own and use PtzProf.
    const auto Prof = [](const std::string &strProfile) { return "<trt:ProfileToken>" + strProfile + "</trt:ProfileToken>"; };

    /* ---- device */
    Ask("tds:GetDeviceInformation", Want::Answer, "<tds:GetDeviceInformation/>");
    // Asked with and without capabilities, since the two answers differ in form: with true, a
    // service entry may hold a further element that the schema has to accept.
    Ask("tds:GetServices", Want::Answer,
        "<tds:GetServices><tds:IncludeCapability>true</tds:IncludeCapability></tds:GetServices>");
    Ask("tds:GetServices no capabilities", Want::Answer,
        "<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability></tds:GetServices>");
    Ask("tds:GetServiceCapabilities", Want::Answer, "<tds:GetServiceCapabilities/>");
    // One question for each of the seven categories, each with its own line in the report, as the
    // answer may hold other sections for each.
    for (const char *pszCat : {"All", "Analytics", "Device", "Events", "Imaging", "Media", "PTZ"})
        Ask(std::string("tds:GetCapabilities ") + pszCat, Want::Answer,
            std::string("<tds:GetCapabilities><tds:Category>") + pszCat + "</tds:Category></tds:GetCapabilities>");
    Ask("tds:GetSystemDateAndTime", Want::Answer, "<tds:GetSystemDateAndTime/>");
    Ask("tds:GetHostname", Want::Answer, "<tds:GetHostname/>");
    Ask("tds:GetDNS", Want::Answer, "<tds:GetDNS/>");
    Ask("tds:GetNTP", Want::Answer, "<tds:GetNTP/>");
    Ask("tds:GetNetworkInterfaces", Want::Answer, "<tds:GetNetworkInterfaces/>");
    Ask("tds:GetNetworkProtocols", Want::Answer, "<tds:GetNetworkProtocols/>");
    Ask("tds:GetNetworkDefaultGateway", Want::Answer, "<tds:GetNetworkDefaultGateway/>");
    Ask("tds:GetScopes", Want::Answer, "<tds:GetScopes/>");
    // The answer is kept for a relay token, which the two relay requests further down need.
    const std::string strRelays = Ask("tds:GetRelayOutputs", Want::Answer, "<tds:GetRelayOutputs/>");
    // Whether the recorder takes the change or refuses it is not the matter here; both replies
    // have a form to check. The same goes for the other questions marked Either.
    Ask("tds:SetScopes", Want::Either,
        "<tds:SetScopes><tds:Scopes>onvif://www.onvif.org/location/schema-check</tds:Scopes></tds:SetScopes>");
    Ask("tds:SetHostname", Want::Either, "<tds:SetHostname><tds:Name>schema-check</tds:Name></tds:SetHostname>");
    Ask("tds:SetNTP", Want::Either,
        "<tds:SetNTP><tds:FromDHCP>false</tds:FromDHCP><tds:NTPManual><tt:Type>IPv4</tt:Type>"
        "<tt:IPv4Address>127.0.0.1</tt:IPv4Address></tds:NTPManual></tds:SetNTP>");
    /* the recorder's network and clock stay as they are: refused values */
    Ask("tds:SetDNS refused", Want::Either,
        "<tds:SetDNS><tds:FromDHCP>false</tds:FromDHCP><tds:DNSManual><tt:Type>IPv4</tt:Type>"
        "<tt:IPv4Address>not-an-address</tt:IPv4Address></tds:DNSManual></tds:SetDNS>");
    Ask("tds:SetNetworkDefaultGateway refused", Want::Either,
        "<tds:SetNetworkDefaultGateway><tds:IPv4Address>not-an-address</tds:IPv4Address>"
        "</tds:SetNetworkDefaultGateway>");
    // No interface has this token, so nothing can be changed and only a fault is right.
    Ask("tds:SetNetworkInterfaces refused", Want::Fault,
        "<tds:SetNetworkInterfaces><tds:InterfaceToken>no-such-nic</tds:InterfaceToken><tds:NetworkInterface>"
        "<tt:Enabled>true</tt:Enabled></tds:NetworkInterface></tds:SetNetworkInterfaces>");
    // Hour 25 and month 13 are both outside the calendar, so no clock can be set from them. Soap
    // signs with this process's own time, and a recorder whose clock had moved might refuse the
    // signed requests that follow.
    Ask("tds:SetSystemDateAndTime refused", Want::Fault,
        "<tds:SetSystemDateAndTime><tds:DateTimeType>Manual</tds:DateTimeType><tds:DaylightSavings>false"
        "</tds:DaylightSavings><tds:UTCDateTime><tt:Time><tt:Hour>25</tt:Hour><tt:Minute>0</tt:Minute>"
        "<tt:Second>0</tt:Second></tt:Time><tt:Date><tt:Year>2020</tt:Year><tt:Month>13</tt:Month><tt:Day>1"
        "</tt:Day></tt:Date></tds:UTCDateTime></tds:SetSystemDateAndTime>");
    /* these end or restart the recorder when they succeed: refused only */
    Ask("tds:StartFirmwareUpgrade unsigned", Want::Fault, "<tds:StartFirmwareUpgrade/>", "", false);
    // With bSign false the request has no security header, so the recorder has to refuse it. If it
    // did restart, the questions after this one would find no server.
    Ask("tds:SystemReboot unsigned", Want::Fault, "<tds:SystemReboot/>", "", false);
    Ask("tds:SetSystemFactoryDefault unsigned", Want::Fault,
        "<tds:SetSystemFactoryDefault><tds:FactoryDefault>Soft</tds:FactoryDefault></tds:SetSystemFactoryDefault>", "",
        false);
    // Without a relay output the token sent is "none". The request keeps its shape, the reply is
    // most likely a fault, and that fault is checked like any other answer, hence Either.
    const std::string strRelay = AttrOf(strRelays, "RelayOutputs", "token");
    Ask("tds:SetRelayOutputState", Want::Either,
        "<tds:SetRelayOutputState><tds:RelayOutputToken>" + (strRelay.empty() ? "none" : strRelay) +
            "</tds:RelayOutputToken><tds:LogicalState>inactive</tds:LogicalState></tds:SetRelayOutputState>");
    Ask("tds:SetRelayOutputSettings", Want::Either,
        "<tds:SetRelayOutputSettings><tds:RelayOutputToken>" + (strRelay.empty() ? "none" : strRelay) +
            "</tds:RelayOutputToken><tds:Properties><tt:Mode>Bistable</tt:Mode><tt:DelayTime>PT1S</tt:DelayTime>"
            "<tt:IdleState>open</tt:IdleState></tds:Properties></tds:SetRelayOutputSettings>");
    // The same operation is answered when signed, so the missing token is the one reason for the
    // fault.
    Ask("tds:GetDeviceInformation unsigned", Want::Fault, "<tds:GetDeviceInformation/>", "", false);
    Ask("tds:NoSuchOperation", Want::Fault, "<tds:NoSuchOperation/>");
    // The inner element is not closed, so the whole envelope cannot be parsed. The fault for it
    // must be a valid envelope all the same.
    Ask("tds:GetHostname not well-formed", Want::Fault, "<tds:GetHostname><tt:Open></tds:GetHostname>");

    /* ---- media */
    const std::string strProfiles = Ask("trt:GetProfiles", Want::Answer, "<trt:GetProfiles/>");
    Ask("trt:GetProfile", Want::Answer, "<trt:GetProfile>" + Prof(strOn) + "</trt:GetProfile>");
    Ask("trt:GetProfile offline camera", Want::Either, "<trt:GetProfile>" + Prof(strOff) + "</trt:GetProfile>");
    // The unknown token gives the fault of this operation itself, as against the missing signature
    // or the unknown operation above.
    Ask("trt:GetProfile unknown", Want::Fault, "<trt:GetProfile>" + Prof("no-such-profile") + "</trt:GetProfile>");
    Ask("trt:GetServiceCapabilities", Want::Answer, "<trt:GetServiceCapabilities/>");
    const std::string strSources = Ask("trt:GetVideoSources", Want::Answer, "<trt:GetVideoSources/>");
    Ask("trt:GetVideoSourceConfigurations", Want::Answer, "<trt:GetVideoSourceConfigurations/>");
    Ask("trt:GetVideoEncoderConfigurations", Want::Answer, "<trt:GetVideoEncoderConfigurations/>");
    Ask("trt:GetAudioSources", Want::Either, "<trt:GetAudioSources/>");
    // This list and the next are kept for their first tokens. Either, as a recorder without audio
    // may refuse them.
    const std::string strAsc = Ask("trt:GetAudioSourceConfigurations", Want::Either, "<trt:GetAudioSourceConfigurations/>");
    const std::string strAec =
        Ask("trt:GetAudioEncoderConfigurations", Want::Either, "<trt:GetAudioEncoderConfigurations/>");
    // The closing quote is part of the search, so a token ending in 1 does not match one ending in
    // 10. The text is then cut from there on, so that AttrOf and TextOf meet the online camera's
    // elements first and not those of a profile listed earlier.
    const size_t ulOn = strProfiles.find("token=\"" + strOn + "\"");
    const std::string strProfile = ulOn == std::string::npos ? "" : strProfiles.substr(ulOn);
    const std::string strVsc = AttrOf(strProfile, "VideoSourceConfiguration", "token");
    // This is the video source itself, not its configuration: the imaging requests name it, while
    // the media requests name strVsc.
    const std::string strSource = TextOf(strProfile, "SourceToken");
    const std::string strVec = AttrOf(strProfile, "VideoEncoderConfiguration", "token");
    // May be empty, as may the analytics token after it. Both have another value to fall back on
    // where they are used, so the check below leaves them out.
    const std::string strPtzCfg = AttrOf(strProfile, "PTZConfiguration", "token");
    const std::string strVac = AttrOf(strProfile, "VideoAnalyticsConfiguration", "token");
    // The requests built from these three want an answer, so an empty one would bring a row of
    // faults. The check names the cause but lets the run go on, so that the other services are
    // still reported.
    EXPECT_FALSE(strVsc.empty() || strSource.empty() || strVec.empty()) << strProfile.substr(0, 2000);
    const auto Cfg = [](const std::string &strToken) {
        return "<trt:ConfigurationToken>" + strToken + "</trt:ConfigurationToken>";
    };
    Ask("trt:GetVideoSourceConfiguration", Want::Answer,
        "<trt:GetVideoSourceConfiguration>" + Cfg(strVsc) + "</trt:GetVideoSourceConfiguration>");
    const std::string strEnc = Ask("trt:GetVideoEncoderConfiguration", Want::Answer,
                                   "<trt:GetVideoEncoderConfiguration>" + Cfg(strVec) + "</trt:GetVideoEncoderConfiguration>");
    // The same operation with a token that does not exist, to have its fault checked as well.
    Ask("trt:GetVideoEncoderConfiguration unknown", Want::Fault,
        "<trt:GetVideoEncoderConfiguration>" + Cfg("no-such-config") + "</trt:GetVideoEncoderConfiguration>");
    Ask("trt:GetVideoEncoderConfigurationOptions", Want::Answer,
        "<trt:GetVideoEncoderConfigurationOptions>" + Cfg(strVec) + "</trt:GetVideoEncoderConfigurationOptions>");
    // The options can be asked for by configuration or by profile; the answers come by different
    // ways through the request and are both checked.
    Ask("trt:GetVideoEncoderConfigurationOptions by profile", Want::Answer,
        "<trt:GetVideoEncoderConfigurationOptions>" + Prof(strOn) + "</trt:GetVideoEncoderConfigurationOptions>");
    // The configuration just read is sent back whole, so the request holds values the recorder
    // itself gave, and an answer can be expected. It relies on the answer using the prefix trt and
    // on the request's envelope declaring the prefixes inside the element.
    std::string strEncCfg = ElementOf(strEnc, "trt:Configuration");
    Ask("trt:SetVideoEncoderConfiguration", Want::Answer,
        "<trt:SetVideoEncoderConfiguration>" + strEncCfg +
            "<trt:ForcePersistence>true</trt:ForcePersistence></trt:SetVideoEncoderConfiguration>");
    // In these list answers the repeated element is called Configurations, and its first token is
    // taken. Where audio is refused or absent the token is empty and "none" is sent.
    const std::string strAscToken = AttrOf(strAsc, "Configurations", "token");
    const std::string strAecToken = AttrOf(strAec, "Configurations", "token");
    Ask("trt:GetAudioSourceConfiguration", Want::Either,
        "<trt:GetAudioSourceConfiguration>" + Cfg(strAscToken.empty() ? "none" : strAscToken) +
            "</trt:GetAudioSourceConfiguration>");
    Ask("trt:GetAudioEncoderConfiguration", Want::Either,
        "<trt:GetAudioEncoderConfiguration>" + Cfg(strAecToken.empty() ? "none" : strAecToken) +
            "</trt:GetAudioEncoderConfiguration>");
    // Shared by both GetStreamUri requests. It stands before the profile token because the
    // operation's schema is a sequence in that order.
    const std::string strSetup = "<trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP"
                                 "</tt:Protocol></tt:Transport></trt:StreamSetup>";
    Ask("trt:GetStreamUri", Want::Answer, "<trt:GetStreamUri>" + strSetup + Prof(strOn) + "</trt:GetStreamUri>");
    Ask("trt:GetStreamUri offline camera", Want::Either,
        "<trt:GetStreamUri>" + strSetup + Prof(strOff) + "</trt:GetStreamUri>");
    Ask("trt:GetSnapshotUri", Want::Answer, "<trt:GetSnapshotUri>" + Prof(strOn) + "</trt:GetSnapshotUri>");
    Ask("trt:GetSnapshotUri offline camera", Want::Either, "<trt:GetSnapshotUri>" + Prof(strOff) + "</trt:GetSnapshotUri>");
    Ask("trt:SetSynchronizationPoint", Want::Either,
        "<trt:SetSynchronizationPoint>" + Prof(strOn) + "</trt:SetSynchronizationPoint>");
    // Existing texts are listed first, so that GetOSD can use a token the recorder gave out.
    // CreateOSD comes only after that.
    const std::string strOsds =
        Ask("trt:GetOSDs", Want::Either, "<trt:GetOSDs>" + Cfg(strVsc) + "</trt:GetOSDs>");
    Ask("trt:GetOSDOptions", Want::Either, "<trt:GetOSDOptions>" + Cfg(strVsc) + "</trt:GetOSDOptions>");
    const std::string strOsd = AttrOf(strOsds, "OSDs", "token");
    Ask("trt:GetOSD", Want::Either,
        "<trt:GetOSD><trt:OSDToken>" + (strOsd.empty() ? "none" : strOsd) + "</trt:OSDToken></trt:GetOSD>");
    // Used for creating and for setting, so SetOSD repeats the values the text was made with.
    const std::string strOsdBody =
        "<tt:VideoSourceConfigurationToken>" + strVsc + "</tt:VideoSourceConfigurationToken><tt:Type>Text</tt:Type>"
        "<tt:Position><tt:Type>Custom</tt:Type><tt:Pos x=\"0.1\" y=\"0.1\"/></tt:Position><tt:TextString><tt:Type>Plain"
        "</tt:Type><tt:PlainText>schema</tt:PlainText></tt:TextString>";
    // The token is an attribute the type demands, but the new text has none yet, so it is sent
    // empty. The recorder's own token is read from the answer.
    const std::string strCreated =
        Ask("trt:CreateOSD", Want::Either, "<trt:CreateOSD><trt:OSD token=\"\">" + strOsdBody + "</trt:OSD></trt:CreateOSD>");
    const std::string strNewOsd = TextOf(strCreated, "OSDToken");
    Ask("trt:SetOSD", Want::Either,
        "<trt:SetOSD><trt:OSD token=\"" + (strNewOsd.empty() ? "none" : strNewOsd) + "\">" + strOsdBody +
            "</trt:OSD></trt:SetOSD>");
    // Removes what CreateOSD made, so it must stay the last of the three.
    Ask("trt:DeleteOSD", Want::Either,
        "<trt:DeleteOSD><trt:OSDToken>" + (strNewOsd.empty() ? "none" : strNewOsd) + "</trt:OSDToken></trt:DeleteOSD>");

    /* ---- events */
    Ask("tev:GetServiceCapabilities", Want::Answer, "<tev:GetServiceCapabilities/>");
    Ask("tev:GetEventProperties", Want::Answer, "<tev:GetEventProperties/>");
    const std::string strPull = Ask("tev:CreatePullPointSubscription", Want::Answer,
                                    "<tev:CreatePullPointSubscription><tev:InitialTerminationTime>PT60S"
                                    "</tev:InitialTerminationTime></tev:CreatePullPointSubscription>");
    // A subscription has its own address, and PullMessages, Renew and Unsubscribe are sent to its
    // path. That path is what tells the recorder which subscription is meant.
    const std::string strPullPath = PathOf(TextOf(strPull, "Address"));
    EXPECT_FALSE(strPullPath.empty()) << strPull;
    // The timeout of 1 second bounds how long an empty pull point may hold the request, and at
    // most 10 messages are asked for. The same text serves for the live, the early and the ended
    // subscription.
    const std::string kPullReq =
        "<tev:PullMessages><tev:Timeout>PT1S</tev:Timeout><tev:MessageLimit>10</tev:MessageLimit></tev:PullMessages>";
    Ask("tev:PullMessages", Want::Answer, kPullReq, strPullPath);
    // This pull point was made before the cameras were added, so their arrival waits in it as
    // messages.
    const std::string strMessages = Ask("tev:PullMessages cameras came", Want::Answer, kPullReq, st.strEarlyPull);
    // An answer without messages is valid too, so this makes sure that the form of a notification
    // really is among the things checked.
    EXPECT_NE(std::string::npos, strMessages.find("NotificationMessage>")) << strMessages;
    Ask("tev:SetSynchronizationPoint", Want::Answer, "<tev:SetSynchronizationPoint/>", strPullPath);
    Ask("wsnt:Renew pull point", Want::Answer,
        "<wsnt:Renew><wsnt:TerminationTime>PT120S</wsnt:TerminationTime></wsnt:Renew>", strPullPath);
    Ask("tev:Seek", Want::Either, "<tev:Seek><tev:UtcTime>2020-01-01T00:00:00Z</tev:UtcTime></tev:Seek>", strPullPath);
    // The three requests after this one repeat earlier operations on the same path and want
    // faults, so the subscription must have ended here.
    Ask("wsnt:Unsubscribe pull point", Want::Answer, "<wsnt:Unsubscribe/>", strPullPath);
    Ask("tev:PullMessages unsubscribed", Want::Fault, kPullReq, strPullPath);
    Ask("wsnt:Renew unsubscribed", Want::Fault,
        "<wsnt:Renew><wsnt:TerminationTime>PT120S</wsnt:TerminationTime></wsnt:Renew>", strPullPath);
    Ask("wsnt:Unsubscribe unsubscribed", Want::Fault, "<wsnt:Unsubscribe/>", strPullPath);
    // The consumer's address is a closed port of this host: nothing listens for the notifications,
    // and the subscription itself must still be accepted.
    const std::string strPush =
        Ask("wsnt:Subscribe", Want::Answer,
            "<wsnt:Subscribe><wsnt:ConsumerReference><a:Address>http://127.0.0.1:" + std::to_string(VmpClosedPort()) +
                "/consumer</a:Address></wsnt:ConsumerReference><wsnt:InitialTerminationTime>PT60S"
                "</wsnt:InitialTerminationTime></wsnt:Subscribe>");
    const std::string strPushPath = PathOf(TextOf(strPush, "Address"));
    Ask("wsnt:Renew push", Want::Answer, "<wsnt:Renew><wsnt:TerminationTime>PT120S</wsnt:TerminationTime></wsnt:Renew>",
        strPushPath);
    // Pausing is an optional part of WS-Notification, so a fault is as good as an answer. The
    // subscription must still be there, so this stands before the Unsubscribe.
    Ask("wsnt:PauseSubscription", Want::Either, "<wsnt:PauseSubscription/>", strPushPath);
    Ask("wsnt:ResumeSubscription", Want::Either, "<wsnt:ResumeSubscription/>", strPushPath);
    Ask("wsnt:Unsubscribe push", Want::Answer, "<wsnt:Unsubscribe/>", strPushPath);
    Ask("wsnt:GetCurrentMessage", Want::Either,
        "<wsnt:GetCurrentMessage><wsnt:Topic Dialect=\"http://docs.oasis-open.org/wsn/t-1/TopicExpression/Simple\">"
        "tns1:Device</wsnt:Topic></wsnt:GetCurrentMessage>");
    Ask("wsnt:GetMessages", Want::Either, "<wsnt:GetMessages/>");
    Ask("wsnt:CreatePullPoint", Want::Either, "<wsnt:CreatePullPoint/>");
    Ask("wsnt:DestroyPullPoint", Want::Either, "<wsnt:DestroyPullPoint/>");

    /* ---- PTZ */
    Ask("tptz:GetServiceCapabilities", Want::Answer, "<tptz:GetServiceCapabilities/>");
    const std::string strNodes = Ask("tptz:GetNodes", Want::Answer, "<tptz:GetNodes/>");
    const std::string strCfgs = Ask("tptz:GetConfigurations", Want::Answer, "<tptz:GetConfigurations/>");
    const std::string strNode = AttrOf(strNodes, "PTZNode", "token");
    // The configuration in the online camera's profile is preferred. Without one the first in the
    // service's own list is taken, and if that is empty too the requests send "none".
    const std::string strPtz = !strPtzCfg.empty() ? strPtzCfg : AttrOf(strCfgs, "PTZConfiguration", "token");
    Ask("tptz:GetNode", Want::Either,
        "<tptz:GetNode><tptz:NodeToken>" + (strNode.empty() ? "none" : strNode) + "</tptz:NodeToken></tptz:GetNode>");
    Ask("tptz:GetConfiguration", Want::Either,
        "<tptz:GetConfiguration><tptz:PTZConfigurationToken>" + (strPtz.empty() ? "none" : strPtz) +
            "</tptz:PTZConfigurationToken></tptz:GetConfiguration>");
    Ask("tptz:GetConfigurationOptions", Want::Either,
        "<tptz:GetConfigurationOptions><tptz:ConfigurationToken>" + (strPtz.empty() ? "none" : strPtz) +
            "</tptz:ConfigurationToken></tptz:GetConfigurationOptions>");
    const auto PtzProf = [](const std::string &strToken) {
        return "<tptz:ProfileToken>" + strToken + "</tptz:ProfileToken>";
    };
    // Followed at once by Stop for both axes, so that the camera is not left moving.
    Ask("tptz:ContinuousMove", Want::Either,
        "<tptz:ContinuousMove>" + PtzProf(strOn) +
            "<tptz:Velocity><tt:PanTilt x=\"0.5\" y=\"0\"/></tptz:Velocity></tptz:ContinuousMove>");
    Ask("tptz:Stop", Want::Either,
        "<tptz:Stop>" + PtzProf(strOn) + "<tptz:PanTilt>true</tptz:PanTilt><tptz:Zoom>true</tptz:Zoom></tptz:Stop>");
    // No preset token is sent, so the recorder chooses one and returns it. GetPresets comes before
    // RemovePreset, so a stored preset is still in the list that is checked.
    const std::string strSet = Ask("tptz:SetPreset", Want::Either,
                                   "<tptz:SetPreset>" + PtzProf(strOn) + "<tptz:PresetName>schema</tptz:PresetName>"
                                   "</tptz:SetPreset>");
    Ask("tptz:GetPresets", Want::Either, "<tptz:GetPresets>" + PtzProf(strOn) + "</tptz:GetPresets>");
    // If SetPreset was refused there is no token, and "1" is sent so that the next two requests
    // are complete.
    const std::string strPreset = TextOf(strSet, "PresetToken").empty() ? "1" : TextOf(strSet, "PresetToken");
    Ask("tptz:GotoPreset", Want::Either,
        "<tptz:GotoPreset>" + PtzProf(strOn) + "<tptz:PresetToken>" + strPreset + "</tptz:PresetToken></tptz:GotoPreset>");
    Ask("tptz:RemovePreset", Want::Either,
        "<tptz:RemovePreset>" + PtzProf(strOn) + "<tptz:PresetToken>" + strPreset +
            "</tptz:PresetToken></tptz:RemovePreset>");
    Ask("tptz:GetPresetTours", Want::Either, "<tptz:GetPresetTours>" + PtzProf(strOn) + "</tptz:GetPresetTours>");
    Ask("tptz:GetPresetTourOptions", Want::Either,
        "<tptz:GetPresetTourOptions>" + PtzProf(strOn) + "</tptz:GetPresetTourOptions>");
    // The tour takes the same course as the preset: created, read, changed, operated and removed
    // under one token, with "1" if none came back. GetPresetTour and the others would have nothing
    // to act on if the removal came earlier.
    const std::string strTour =
        Ask("tptz:CreatePresetTour", Want::Either, "<tptz:CreatePresetTour>" + PtzProf(strOn) + "</tptz:CreatePresetTour>");
    const std::string strTourToken = TextOf(strTour, "PresetTourToken").empty() ? "1" : TextOf(strTour, "PresetTourToken");
    Ask("tptz:GetPresetTour", Want::Either,
        "<tptz:GetPresetTour>" + PtzProf(strOn) + "<tptz:PresetTourToken>" + strTourToken +
            "</tptz:PresetTourToken></tptz:GetPresetTour>");
    Ask("tptz:ModifyPresetTour", Want::Either,
        "<tptz:ModifyPresetTour>" + PtzProf(strOn) + "<tptz:PresetTour token=\"" + strTourToken +
            "\"><tt:AutoStart>false</tt:AutoStart><tt:StartingCondition/></tptz:PresetTour></tptz:ModifyPresetTour>");
    // Stop is the one operation asked for, so no tour is set going.
    Ask("tptz:OperatePresetTour", Want::Either,
        "<tptz:OperatePresetTour>" + PtzProf(strOn) + "<tptz:PresetTourToken>" + strTourToken +
            "</tptz:PresetTourToken><tptz:Operation>Stop</tptz:Operation></tptz:OperatePresetTour>");
    Ask("tptz:RemovePresetTour", Want::Either,
        "<tptz:RemovePresetTour>" + PtzProf(strOn) + "<tptz:PresetTourToken>" + strTourToken +
            "</tptz:PresetTourToken></tptz:RemovePresetTour>");
    Ask("tptz:SendAuxiliaryCommand", Want::Either,
        "<tptz:SendAuxiliaryCommand>" + PtzProf(strOn) +
            "<tptz:AuxiliaryData>tt:Wiper|On</tptz:AuxiliaryData></tptz:SendAuxiliaryCommand>");
    // The velocity is the same as in the first ContinuousMove, so the profile is the only thing to
    // refuse.
    Ask("tptz:ContinuousMove unknown profile", Want::Fault,
        "<tptz:ContinuousMove>" + PtzProf("no-such-profile") +
            "<tptz:Velocity><tt:PanTilt x=\"0.5\" y=\"0\"/></tptz:Velocity></tptz:ContinuousMove>");

    /* ---- imaging */
    const std::string strVs = "<timg:VideoSourceToken>" + strSource + "</timg:VideoSourceToken>";
    Ask("timg:GetServiceCapabilities", Want::Answer, "<timg:GetServiceCapabilities/>");
    const std::string strImg =
        Ask("timg:GetImagingSettings", Want::Answer, "<timg:GetImagingSettings>" + strVs + "</timg:GetImagingSettings>");
    Ask("timg:GetOptions", Want::Answer, "<timg:GetOptions>" + strVs + "</timg:GetOptions>");
    Ask("timg:GetMoveOptions", Want::Answer, "<timg:GetMoveOptions>" + strVs + "</timg:GetMoveOptions>");
    // The brightness just read is written back, so the picture stays as it was; 128 is sent only
    // when the answer held none.
    Ask("timg:SetImagingSettings", Want::Either,
        "<timg:SetImagingSettings>" + strVs + "<timg:ImagingSettings><tt:Brightness>" +
            (TextOf(strImg, "Brightness").empty() ? "128" : TextOf(strImg, "Brightness")) +
            "</tt:Brightness></timg:ImagingSettings></timg:SetImagingSettings>");
    // Brightness 300 is to be refused, and the source is a real one, so the fault has to come from
    // the value.
    Ask("timg:SetImagingSettings out of range", Want::Fault,
        "<timg:SetImagingSettings>" + strVs +
            "<timg:ImagingSettings><tt:Brightness>300</tt:Brightness></timg:ImagingSettings></timg:SetImagingSettings>");
    Ask("timg:Move", Want::Either,
        "<timg:Move>" + strVs + "<timg:Focus><tt:Continuous><tt:Speed>0.5</tt:Speed></tt:Continuous></timg:Focus></timg:Move>");
    // Ends the focus movement started on the line before.
    Ask("timg:Stop", Want::Either, "<timg:Stop>" + strVs + "</timg:Stop>");
    Ask("timg:GetImagingSettings unknown source", Want::Fault,
        "<timg:GetImagingSettings><timg:VideoSourceToken>no-such-source</timg:VideoSourceToken></timg:GetImagingSettings>");

    /* ---- device IO: its video and audio sources and relay outputs are the
     * media and device service's elements in the schemas' version; the
     * service's own forms of later versions are asked but have no schema
     * here */
    const std::string kIo = "/onvif/deviceio_service";
    Ask("tmd:GetServiceCapabilities", Want::Answer, "<tmd:GetServiceCapabilities/>", kIo);
    // The body is the media service's element and only the path is that of device IO. The answer
    // then has a type in the schemas and can be checked, unlike the tmd form asked below.
    Ask("tmd:GetVideoSources (trt)", Want::Answer, "<trt:GetVideoSources/>", kIo);
    Ask("tmd:GetAudioSources (trt)", Want::Either, "<trt:GetAudioSources/>", kIo);
    Ask("tmd:GetRelayOutputs (tds)", Want::Either, "<tds:GetRelayOutputs/>", kIo);
    // Asked all the same, so that the report shows the HTTP status. The answer is neither written
    // to a file nor counted.
    Ask("tmd:GetVideoSources", Want::NoSchema, "<tmd:GetVideoSources/>", kIo);
    Ask("tmd:GetAudioSources", Want::NoSchema, "<tmd:GetAudioSources/>", kIo);
    Ask("tmd:GetDigitalInputs", Want::Either, "<tmd:GetDigitalInputs/>");
    const std::string strIoRelays = Ask("tmd:GetRelayOutputs", Want::NoSchema, "<tmd:GetRelayOutputs/>", kIo);
    // The answer is not checked against a schema, but it can still supply a token for the relay
    // requests that follow.
    const std::string strIoRelay = AttrOf(strIoRelays, "RelayOutputs", "token").empty()
                                       ? "none"
                                       : AttrOf(strIoRelays, "RelayOutputs", "token");
    Ask("tmd:GetRelayOutputOptions", Want::Either,
        "<tmd:GetRelayOutputOptions><tmd:RelayOutputToken>" + strIoRelay +
            "</tmd:RelayOutputToken></tmd:GetRelayOutputOptions>");
    Ask("tmd:SetRelayOutputState", Want::NoSchema,
        "<tmd:SetRelayOutputState><tmd:RelayOutputToken>" + strIoRelay +
            "</tmd:RelayOutputToken><tmd:LogicalState>inactive</tmd:LogicalState></tmd:SetRelayOutputState>", kIo);
    Ask("tmd:SetRelayOutputState (tds)", Want::Either,
        "<tds:SetRelayOutputState><tds:RelayOutputToken>" + strIoRelay +
            "</tds:RelayOutputToken><tds:LogicalState>inactive</tds:LogicalState></tds:SetRelayOutputState>", kIo);
    Ask("tmd:SetRelayOutputSettings", Want::Either,
        "<tmd:SetRelayOutputSettings><tmd:RelayOutput token=\"" + strIoRelay +
            "\"><tt:Properties><tt:Mode>Bistable</tt:Mode><tt:DelayTime>PT1S</tt:DelayTime><tt:IdleState>open"
            "</tt:IdleState></tt:Properties></tmd:RelayOutput></tmd:SetRelayOutputSettings>");

    /* ---- analytics */
    const std::string strAnaCfg = "<tan:ConfigurationToken>" + (strVac.empty() ? strVec : strVac) + "</tan:ConfigurationToken>";
    // The analytics requests below carry the profile's analytics configuration in strAnaCfg, or
    // the video encoder's token when the profile has none.
    Ask("tan:GetServiceCapabilities", Want::Answer, "<tan:GetServiceCapabilities/>");
    Ask("tan:GetSupportedAnalyticsModules", Want::Either,
        "<tan:GetSupportedAnalyticsModules>" + strAnaCfg + "</tan:GetSupportedAnalyticsModules>");
    Ask("tan:GetAnalyticsModules", Want::Either, "<tan:GetAnalyticsModules>" + strAnaCfg + "</tan:GetAnalyticsModules>");
    Ask("tan:GetSupportedRules", Want::Either, "<tan:GetSupportedRules>" + strAnaCfg + "</tan:GetSupportedRules>");
    Ask("tan:GetRules", Want::Either, "<tan:GetRules>" + strAnaCfg + "</tan:GetRules>");
    // The rule and the module are both called schema, and the Delete requests go by that name.
    // Creating, modifying and deleting must keep this order for the later steps to find anything.
    const std::string strRule = "<tan:Rule Name=\"schema\" Type=\"tt:CellMotionDetector\"><tt:Parameters/></tan:Rule>";
    const std::string strModule =
        "<tan:AnalyticsModule Name=\"schema\" Type=\"tt:CellMotionEngine\"><tt:Parameters/></tan:AnalyticsModule>";
    Ask("tan:CreateRules", Want::Either, "<tan:CreateRules>" + strAnaCfg + strRule + "</tan:CreateRules>");
    Ask("tan:ModifyRules", Want::Either, "<tan:ModifyRules>" + strAnaCfg + strRule + "</tan:ModifyRules>");
    Ask("tan:DeleteRules", Want::Either, "<tan:DeleteRules>" + strAnaCfg + "<tan:RuleName>schema</tan:RuleName></tan:DeleteRules>");
    Ask("tan:CreateAnalyticsModules", Want::Either,
        "<tan:CreateAnalyticsModules>" + strAnaCfg + strModule + "</tan:CreateAnalyticsModules>");
    Ask("tan:ModifyAnalyticsModules", Want::Either,
        "<tan:ModifyAnalyticsModules>" + strAnaCfg + strModule + "</tan:ModifyAnalyticsModules>");
    Ask("tan:DeleteAnalyticsModules", Want::Either,
        "<tan:DeleteAnalyticsModules>" + strAnaCfg +
            "<tan:AnalyticsModuleName>schema</tan:AnalyticsModuleName></tan:DeleteAnalyticsModules>");

    /* ---- recording search */
    Ask("tse:GetServiceCapabilities", Want::Answer, "<tse:GetServiceCapabilities/>");
    Ask("tse:GetRecordingSummary", Want::Answer, "<tse:GetRecordingSummary/>");
    // Starts a search and returns its token at once; the results are fetched with it afterwards.
    // The keep-alive time of 10 seconds has to bridge the gap between the questions.
    const std::string strFind = Ask("tse:FindRecordings", Want::Answer,
                                    "<tse:FindRecordings><tse:Scope/><tse:MaxMatches>10</tse:MaxMatches>"
                                    "<tse:KeepAliveTime>PT10S</tse:KeepAliveTime></tse:FindRecordings>");
    const std::string strSearch = TextOf(strFind, "SearchToken");
    Ask("tse:GetSearchState", Want::Either,
        "<tse:GetSearchState><tse:SearchToken>" + strSearch + "</tse:SearchToken></tse:GetSearchState>");
    // WaitTime PT0S asks for what there is now, even if that is less than MinResults.
    const std::string strResults =
        Ask("tse:GetRecordingSearchResults", Want::Answer,
            "<tse:GetRecordingSearchResults><tse:SearchToken>" + strSearch +
                "</tse:SearchToken><tse:MinResults>1</tse:MinResults><tse:MaxResults>10</tse:MaxResults>"
                "<tse:WaitTime>PT0S</tse:WaitTime></tse:GetRecordingSearchResults>");
    Ask("tse:EndSearch", Want::Either, "<tse:EndSearch><tse:SearchToken>" + strSearch + "</tse:SearchToken></tse:EndSearch>");
    // The token was good until EndSearch, so the fault shows that the search has really ended.
    Ask("tse:GetRecordingSearchResults ended", Want::Fault,
        "<tse:GetRecordingSearchResults><tse:SearchToken>" + strSearch +
            "</tse:SearchToken><tse:WaitTime>PT0S</tse:WaitTime></tse:GetRecordingSearchResults>");
    // A recorder that has not recorded anything yet gives no token. The name sent then brings a
    // fault, which is why the requests using strRecording accept either kind.
    const std::string strRecording =
        TextOf(strResults, "RecordingToken").empty() ? "no-such-recording" : TextOf(strResults, "RecordingToken");
    Ask("tse:GetRecordingInformation", Want::Either,
        "<tse:GetRecordingInformation><tse:RecordingToken>" + strRecording +
            "</tse:RecordingToken></tse:GetRecordingInformation>");
    Ask("tse:GetMediaAttributes", Want::Either,
        "<tse:GetMediaAttributes><tse:RecordingTokens>" + strRecording +
            "</tse:RecordingTokens><tse:Time>2020-01-01T00:00:00Z</tse:Time></tse:GetMediaAttributes>");
    // The event search is a second one with its own token, since the first was ended above.
    const std::string strEvents = Ask("tse:FindEvents", Want::Answer,
                                      "<tse:FindEvents><tse:StartPoint>2020-01-01T00:00:00Z</tse:StartPoint><tse:Scope/>"
                                      "<tse:SearchFilter/><tse:IncludeStartState>false</tse:IncludeStartState>"
                                      "<tse:KeepAliveTime>PT10S</tse:KeepAliveTime></tse:FindEvents>");
    const std::string strEventSearch = TextOf(strEvents, "SearchToken");
    Ask("tse:GetEventSearchResults", Want::Either,
        "<tse:GetEventSearchResults><tse:SearchToken>" + strEventSearch +
            "</tse:SearchToken><tse:MinResults>1</tse:MinResults><tse:WaitTime>PT0S</tse:WaitTime>"
            "</tse:GetEventSearchResults>");
    Ask("tse:EndSearch events", Want::Either,
        "<tse:EndSearch><tse:SearchToken>" + strEventSearch + "</tse:SearchToken></tse:EndSearch>");

    /* ---- replay */
    Ask("trp:GetServiceCapabilities", Want::Answer, "<trp:GetServiceCapabilities/>");
    Ask("trp:GetReplayUri", Want::Either,
        "<trp:GetReplayUri><trp:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport><tt:Protocol>RTSP"
        "</tt:Protocol></tt:Transport></trp:StreamSetup><trp:RecordingToken>" +
            strRecording + "</trp:RecordingToken></trp:GetReplayUri>");
    // Read before SetReplayConfiguration, so it shows the recorder's own value and not the one
    // sent by the test.
    Ask("trp:GetReplayConfiguration", Want::Answer, "<trp:GetReplayConfiguration/>");
    Ask("trp:SetReplayConfiguration", Want::Either,
        "<trp:SetReplayConfiguration><trp:Configuration><tt:SessionTimeout>PT60S</tt:SessionTimeout>"
        "</trp:Configuration></trp:SetReplayConfiguration>");

    /* ---- receiver */
    Ask("trv:GetServiceCapabilities", Want::Answer, "<trv:GetServiceCapabilities/>");
    const std::string strReceivers = Ask("trv:GetReceivers", Want::Answer, "<trv:GetReceivers/>");
    // The token is looked for as an attribute of Receivers first and then as an element. The
    // capital T counts, as both searches are case-sensitive.
    const std::string strReceiver = AttrOf(strReceivers, "Receivers", "Token").empty()
                                        ? TextOf(strReceivers, "Token")
                                        : AttrOf(strReceivers, "Receivers", "Token");
    Ask("trv:GetReceiver", Want::Either,
        "<trv:GetReceiver><trv:ReceiverToken>" + (strReceiver.empty() ? "none" : strReceiver) +
            "</trv:ReceiverToken></trv:GetReceiver>");
    Ask("trv:GetReceiver unknown", Want::Fault,
        "<trv:GetReceiver><trv:ReceiverToken>no-such-receiver</trv:ReceiverToken></trv:GetReceiver>");

    /* Every answer to its file, then one check of them all. */
    std::vector<std::string> vecArgv = {TestWhich("xmllint"), "--noout", "--nonet", "--schema",
                                         strScratch + "/onvif_answer_envelope.xsd"};
    // The file number is the position in vecAll. NoSchema entries are skipped but still counted,
    // so the numbers have gaps and still lead back to the entry.
    for (size_t i = 0; i < vecAll.size(); i++) {
        Exchange &stEx = vecAll[i];
        if (stEx.enWant == Want::NoSchema)
            continue;
        char szName[32];
        // Entry 7 becomes 007.xml; the leading zeros keep the folder in the order of asking.
        snprintf(szName, sizeof(szName), "%03zu.xml", i);
        // The full path is kept because xmllint begins its lines with the file name exactly as it
        // was given, and the report finds an answer's lines by it.
        stEx.strFile = st.pRoot->Dir() + "/tmp/answers/" + szName;
        ASSERT_TRUE(OnvifSchemaWrite(stEx.strFile, stEx.strBody));
        vecArgv.push_back(stEx.strFile);
    }
    TestProcess stLint(vecArgv, st.pRoot->Dir());
    int s32Code = -1;
    // The wait is bounded at 120 seconds for all files together. The exit code is not used: one
    // code stands for the whole run, while the report needs a verdict for each file.
    ASSERT_TRUE(stLint.Wait(120000, &s32Code)) << "xmllint did not finish";
    // xmllint writes its verdicts to the error stream; both streams are joined so that nothing
    // depends on which one is used.
    const std::string strLint = stLint.Stderr() + stLint.Stdout();
    // Without a single verdict line nothing was checked, for example because the program is
    // missing, and the answers must not be blamed for it.
    ASSERT_TRUE(strLint.find(" validates") != std::string::npos || strLint.find(" fails to validate") != std::string::npos)
        << "xmllint (libxml2-utils) did not check the answers: " << strLint.substr(0, 2000);
    // A schema that does not compile says nothing about the answers. This stops the test with the
    // schema's own error before the answers could be listed as invalid.
    ASSERT_EQ(std::string::npos, strLint.find("failed to compile")) << strLint.substr(0, 4000);
    ASSERT_EQ(std::string::npos, strLint.find("WXS schema")) << strLint.substr(0, 4000);

    std::string strReport;
    size_t ulInvalid = 0;
    for (const Exchange &stEx : vecAll) {
        if (stEx.enWant == Want::NoSchema) {
            strReport += "  " + stEx.strName + ": not checked, a later version than the schemas [HTTP " +
                         std::to_string(stEx.s32Status) + "]\n";
            continue;
        }
        // Looks for the prefix's colon and the closing bracket, so the word Fault inside a text or
        // a longer name does not count.
        const bool bFault = stEx.strBody.find(":Fault>") != std::string::npos;
        std::string strErrors;
        // The whole output is gone through again for each answer. Only lines with a colon right
        // behind the path are complaints: 007.xml:1: followed by a message is shown as "1:" and
        // the message, while the line with the verdict has a space there.
        std::istringstream iss(strLint);
        for (std::string strLine; std::getline(iss, strLine);)
            if (strLine.rfind(stEx.strFile + ":", 0) == 0)
                strErrors += "      " + strLine.substr(stEx.strFile.size() + 1) + "\n";
        // The line for a bad answer reads "fails to validate", which does not contain the path
        // followed by " validates". An answer that xmllint did not mention counts as invalid, and
        // so does an empty body.
        const bool bValid = !stEx.strBody.empty() &&
                            strLint.find(stEx.strFile + " validates") != std::string::npos;
        std::string strVerdict = bValid ? "valid" : "INVALID";
        if (bFault)
            strVerdict += " fault " + FaultSummary(stEx.strBody);
        // Kind and validity are judged apart: a well-formed fault where an answer was wanted is
        // printed as valid, with this note, and still counts against the test. Either leaves the
        // note empty.
        std::string strWrongKind;
        if (stEx.enWant == Want::Answer && bFault)
            strWrongKind = " (an answer was expected)";
        if (stEx.enWant == Want::Fault && !bFault)
            strWrongKind = " (a fault was expected)";
        strReport += "  " + stEx.strName + ": " + strVerdict + strWrongKind + " [HTTP " + std::to_string(stEx.s32Status) +
                     "]\n" + strErrors;
        if (!bValid || !strWrongKind.empty()) {
            ulInvalid++;
            // The excerpt begins behind the 5 characters of "Body>", skipping the namespace
            // declarations, and is cut at 1200 characters. Without a Body it starts at the
            // beginning of the text.
            const size_t ulBody = stEx.strBody.find("Body>");
            strReport += "      answer: " +
                         stEx.strBody.substr(ulBody == std::string::npos ? 0 : ulBody + 5, 1200) + "\n";
        }
    }
    // Printed on success as well, so the log always shows which operations were asked and what
    // each gave.
    std::printf("ONVIF answers against the schemas (%zu):\n%s", vecAll.size(), strReport.c_str());
    // One expectation for the whole list; the entries behind the number are in the report just
    // printed.
    EXPECT_EQ(0u, ulInvalid) << "invalid or unexpected answers: see the list above";
}
