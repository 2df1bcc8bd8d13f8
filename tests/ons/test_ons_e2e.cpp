/*
 * The real binary's ONVIF server against an independent client (npm
 * "onvif"), on loopback.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <openssl/sha.h>

#include <ctime>

#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/e2e/nvr_camera_road.h"
#include "tests/ons/ons_e2e_client.h"
#include "tests/support/onvif_sim/onvif_sim_peer.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"
#include "src/vmp_msg/vmp_msg_net.h"

namespace {

/* Runs the npm client script against the port; its JSON line. */
std::string RunClient(uint16_t u16Port, const std::vector<std::string> &vecExtra)
{
    TestRoot stNodeDir;
    std::vector<std::string> vecArgv = {OnsE2eNode(), TestSourceDir() + "/tests/ons/npm_onvif_server.js", "127.0.0.1",
                                        std::to_string(u16Port), "admin", "123456"};
    vecArgv.insert(vecArgv.end(), vecExtra.begin(), vecExtra.end());
    TestProcess stNode(vecArgv, stNodeDir.Dir(), {"NODE_PATH=" + OnsE2eNpmModules()});
    int s32Code = -1;
    EXPECT_TRUE(stNode.Wait(90000, &s32Code));
    EXPECT_EQ(0, s32Code) << stNode.Stderr();
    return stNode.Stdout();
}

std::string SignedEnvelope(const std::string &strBody, const std::string &strUser, const std::string &strPwd);

/* A raw envelope by curl to a service path: the answer. */
std::string Curl(uint16_t u16Port, const std::string &strPath, const std::string &strBody)
{
    TestRoot stDir;
    TestProcess stCurl({TestWhich("curl"), "-s", "-X", "POST", "-H", "Content-Type: application/soap+xml",
                        "--data-binary", SignedEnvelope(strBody, "admin", "123456"),
                        "http://127.0.0.1:" + std::to_string(u16Port) + strPath},
                       stDir.Dir());
    int s32Code = -1;
    EXPECT_TRUE(stCurl.Wait(kTestProcessWaitMs, &s32Code));
    return stCurl.Stdout();
}

TEST(OnsE2e, IndependentClientUsesTheDeviceServiceThenReboots)
{
    if (!OnsE2eHaveNpmOnvif())
        GTEST_SKIP() << "npm onvif not installed (tools/setup.sh)";
    uint16_t u16Sdk = 0;
    std::unique_ptr<TestRoot> pRoot = NvrBinaryRoot({"analog_channels=1", "digital_channels=4", "nics=1"}, &u16Sdk);
    ASSERT_NE(0, u16Sdk);
    const uint16_t u16Onvif = VmpFreePort();
    ASSERT_NE(0, u16Onvif);
    /* The web server's stand-in serves it; the client here is pointed at
     * the ONVIF port and takes the service addresses as they come. */
    const uint16_t u16Http = VmpFreePort();
    pRoot->WriteFactory("port.0.u16=" + std::to_string(u16Http) + "\nport.6.u16=" +
                                                      std::to_string(u16Sdk) + "\nport.10.u16=" +
                                                      std::to_string(u16Onvif) + "\n");
    std::unique_ptr<TestProcess> pProc;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*pRoot, {}, &pProc));
    ASSERT_TRUE(OnsE2eServed(*pProc, pRoot->Dir(), u16Http, u16Onvif));
    /* The root's reboot stand-in ends the recorder through the pid file. */
    pRoot->WriteFile("/var/run/nvrcore.pid", std::to_string(pProc->Pid()) + "\n");
    std::ifstream ifsStandin(TestSourceDir() + "/tools/stand-ins/reboot.sh");
    pRoot->WriteFile("/usr/bin/reboot.sh", std::string(std::istreambuf_iterator<char>(ifsStandin), {}));
    ASSERT_EQ(0, chmod((pRoot->Dir() + "/usr/bin/reboot.sh").c_str(), 0755));
    std::string strOut = RunClient(u16Onvif, {"probe"});
    const auto Failed = [&](const std::string &strStep) {
        return strOut.find("\"" + strStep + "\":{\"error\"") != std::string::npos;
    };
    EXPECT_FALSE(Failed("time") || Failed("info")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("\"manufacturer\"")) << strOut;
    /* A local relay switched on and off by raw envelopes: the board's output
     * follows; a privacy mask on the local channel: the board's mask area
     * holds the rectangle. */
    const std::regex reOpen("out +1 +\\S+ +open");
    const std::regex reClosed("out +1 +\\S+ +closed");
    const auto RelayState = [&](const char *pszState) {
        return Curl(u16Onvif, "/onvif/deviceio", std::string("<tmd:SetRelayOutputState xmlns:tmd=\"http://www.onvif.org/"
                                                             "ver10/deviceIO/wsdl\"><tmd:RelayOutputToken>AlarmOutput_1"
                                                             "</tmd:RelayOutputToken><tmd:LogicalState>") +
                                                     pszState + "</tmd:LogicalState></tmd:SetRelayOutputState>");
    };
    std::string strAns = RelayState("active");
    EXPECT_NE(std::string::npos, strAns.find("SetRelayOutputStateResponse")) << strAns;
    std::string strDrv = NvrBinaryMt(*pRoot, "conf drv", 5000);
    EXPECT_TRUE(std::regex_search(strDrv, reOpen)) << strDrv;
    strAns = RelayState("inactive");
    EXPECT_NE(std::string::npos, strAns.find("SetRelayOutputStateResponse")) << strAns;
    strDrv = NvrBinaryMt(*pRoot, "conf drv", 5000);
    EXPECT_TRUE(std::regex_search(strDrv, reClosed)) << strDrv;
    strAns = Curl(u16Onvif, "/onvif/plus",
                  "<tpl:CreatePrivacyMask xmlns:tpl=\"urn:nvrcore:onvif-ext:wsdl\" xmlns:tplt=\"urn:nvrcore:onvif-ext:"
                  "schema\"><tpl:PrivacyMask><tplt:VideoSource><tplt:VideoSourceToken>00100</tplt:VideoSourceToken>"
                  "</tplt:VideoSource><tplt:Area><tplt:PointCount>4</tplt:PointCount><tplt:Point x=\"-1\" y=\"1\"/>"
                  "<tplt:Point x=\"0\" y=\"1\"/><tplt:Point x=\"0\" y=\"0\"/><tplt:Point x=\"-1\" y=\"0\"/>"
                  "</tplt:Area></tpl:PrivacyMask></tpl:CreatePrivacyMask>");
    EXPECT_NE(std::string::npos, strAns.find("privacy_mask_token_1_1")) << strAns;
    strDrv = NvrBinaryMt(*pRoot, "conf drv", 5000);
    EXPECT_TRUE(std::regex_search(strDrv, std::regex("privacy-mask +0 +1 +0 +0 +5000 +5000"))) << strDrv;
    /* The ONVIF port moves (set through the client message port like any
     * port): the server listens on the new one and no longer on the old. */
    VmpClient stVmp;
    ASSERT_TRUE(stVmp.Connect(u16Sdk));
    uint32_t u32Login = 0;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stVmp, kTestWaitMs, &u32Login));
    VmpFrame stRsp;
    ASSERT_TRUE(stVmp.Call(VmpRequest(VMP_MSG_QUERY_PORT_INFO, stVmp.NextSeq()).UserLog(u32Login), &stRsp));
    VMP_PORT_INFO_S stPorts{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_PORT_INFO, &stPorts));
    EXPECT_EQ(u16Onvif, stPorts.u16OnvifPort);
    const uint16_t u16NewOnvif = VmpFreePort();
    ASSERT_NE(0, u16NewOnvif);
    stPorts.u16OnvifPort = u16NewOnvif;
    ASSERT_TRUE(stVmp.Call(
        VmpRequest(VMP_MSG_SET_PORT_INFO, stVmp.NextSeq()).UserLog(u32Login).Ie(VMP_IE_PORT_INFO, stPorts), &stRsp));
    ASSERT_EQ(0, stRsp.stHead.u16Status);
    ASSERT_TRUE(pProc->WaitFor([&] { return OnsE2eAccepts(u16NewOnvif); }, kTestWaitMs));
    EXPECT_FALSE(OnsE2eAccepts(u16Onvif));
    stVmp.Close();
    strOut = RunClient(u16NewOnvif, {});
    for (const char *pszStep : {"time", "capabilities", "services", "info", "hostname", "scopes", "ntpBefore", "setNtp",
                                "ntpAfter", "interfaces", "afterGhosts", "otherAddress", "reboot"}) {
        SCOPED_TRACE(pszStep);
        EXPECT_FALSE(Failed(pszStep)) << strOut;
    }
    for (const char *pszStep : {"ghost0", "ghost5", "wrong0", "wrong4", "locked"}) {
        SCOPED_TRACE(pszStep);
        EXPECT_TRUE(Failed(pszStep)) << strOut;
    }
    /* Service addresses carry the HTTP port (the web server hands them over). */
    const std::string strHttp = "127.0.0.1:" + std::to_string(u16Http) + "/onvif/device_service";
    EXPECT_NE(std::string::npos, strOut.find(strHttp)) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("\"manufacturer\"")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("onvif://www.onvif.org/name/")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("192.0.2.10")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("System is Rebooting, please wait.")) << strOut;
    /* SystemReboot last: "mt" hands the box to the reboot tool, which ends the recorder. */
    int s32Code = -1;
    EXPECT_TRUE(pProc->Wait(60000, &s32Code));
    EXPECT_NE(std::string::npos, pRoot->ReadFile("/var/log/tools.log").find("reboot.sh"));
}

/* A SOAP 1.2 envelope with a digest UsernameToken dated now. */
std::string SignedEnvelope(const std::string &strBody, const std::string &strUser, const std::string &strPwd)
{
    /* A fresh nonce on every call, also within one second. */
    static uint32_t s_u32Calls = 0;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:trv=\"http://www.onvif.org/ver10/receiver/wsdl\">" +
           OnsE2eToken(strUser, strPwd, time(nullptr), static_cast<uint32_t>(time(nullptr)) * 131 + ++s_u32Calls) +
           "<s:Body>" + strBody + "</s:Body></s:Envelope>";
}

/* A camera (the ONVIF simulator, whose stream address names a
 * gst-rtsp-server camera with an ONVIF back channel) added through the
 * gateway on the first channel of the real binary; npm "onvif" then walks
 * the media service, GStreamer talks to the camera through the recorder's
 * RTSP server, curl asks for the receivers. */
TEST(OnsE2e, IndependentClientUsesTheMediaServiceOfAnOnlineCamera)
{
    if (!OnsE2eHaveNpmOnvif())
        GTEST_SKIP() << "npm onvif not installed (tools/setup.sh)";
    uint16_t u16Sdk = 0;
    std::unique_ptr<TestRoot> pRoot = NvrBinaryRoot({"analog_channels=0", "digital_channels=4", "nics=1"}, &u16Sdk);
    ASSERT_NE(0, u16Sdk);
    uint16_t u16Http = 0;
    uint16_t u16Rtsp = 0;
    uint16_t u16Onvif = 0;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryServicePorts(*pRoot, u16Sdk, &u16Http, &u16Rtsp, &u16Onvif));
    pRoot->WriteFile("/tmp/sim/.keep", "");
    const std::string strHeard = pRoot->Dir() + "/tmp/camera_heard.ulaw";
    TestProcess stCam({TestBinary("tests/support/nvr_gst_rtsp_camera"), "--onvif", "--backchannel", "/cam",
                       "( capsfilter caps=\"application/x-rtp, media=audio, payload=0, clock-rate=8000, "
                       "encoding-name=PCMU\" name=depay_backchannel ! rtppcmudepay ! filesink location=" +
                           strHeard + " buffer-mode=2 async=false )",
                       "/cam",
                       "( videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=25/1 ! openh264enc ! "
                       "h264parse ! tee allow-not-linked=true ! rtph264pay name=pay0 pt=96 config-interval=1 "
                       "audiotestsrc is-live=true ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! "
                       "tee allow-not-linked=true ! rtppcmupay name=pay1 pt=0 )"},
                      pRoot->Dir());
    ASSERT_TRUE(stCam.WaitFor([&] { return stCam.Stdout().find("READY ") != std::string::npos; }, 30000))
        << stCam.Stderr();
    const uint16_t u16CamPort =
        static_cast<uint16_t>(std::stoul(stCam.Stdout().substr(stCam.Stdout().find("READY ") + 6)));
    OnvifSimPeer stSim(pRoot->Dir() + "/tmp/sim");
    ASSERT_TRUE(stSim.Started());
    const std::string strUri =
        "<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://127.0.0.1:" + std::to_string(u16CamPort) +
        "/cam</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false"
        "</tt:InvalidAfterReboot><tt:Timeout>PT60S</tt:Timeout></trt:MediaUri></trt:GetStreamUriResponse>";
    /* The camera has PTZ, imaging and analytics: the recorder's own PTZ,
     * imaging and analytics services reach them. One audio output: the
     * camera takes talk audio. */
    const std::string strCaps =
        "<tds:GetCapabilitiesResponse><tds:Capabilities>"
        "<tt:Analytics><tt:XAddr>{XADDR}/onvif/analytics_service</tt:XAddr></tt:Analytics>"
        "<tt:Device><tt:XAddr>{XADDR}/onvif/device_service</tt:XAddr><tt:IO><tt:InputConnectors>1"
        "</tt:InputConnectors><tt:RelayOutputs>1</tt:RelayOutputs></tt:IO></tt:Device>"
        "<tt:Imaging><tt:XAddr>{XADDR}/onvif/imaging_service</tt:XAddr></tt:Imaging>"
        "<tt:Media><tt:XAddr>{XADDR}/onvif/media_service</tt:XAddr><tt:StreamingCapabilities>"
        "<tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true"
        "</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>"
        "<tt:PTZ><tt:XAddr>{XADDR}/onvif/ptz_service</tt:XAddr></tt:PTZ>"
        "<tt:Extension><tt:DeviceIO><tt:XAddr>{XADDR}/onvif/deviceio_service</tt:XAddr><tt:VideoSources>1"
        "</tt:VideoSources><tt:VideoOutputs>0</tt:VideoOutputs><tt:AudioSources>1</tt:AudioSources>"
        "<tt:AudioOutputs>1</tt:AudioOutputs><tt:RelayOutputs>1</tt:RelayOutputs></tt:DeviceIO></tt:Extension>"
        "</tds:Capabilities></tds:GetCapabilitiesResponse>";
    stSim.SetScenario("# media\nuser admin\npassword S1m-pass\nanalytics vac0\nbody GetStreamUri " +
                      stSim.WriteFile("uri.xml", strUri) + "\nbody GetCapabilities " + stSim.WriteFile("caps.xml", strCaps) + "\n");
    std::unique_ptr<TestProcess> pProc;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*pRoot, {}, &pProc));
    ASSERT_TRUE(OnsE2eServed(*pProc, pRoot->Dir(), u16Http, u16Onvif));
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(u16Sdk));
    uint32_t u32LoginId = 0;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stClient, 15000, &u32LoginId));
    VMP_RES_CODE_S stCamCode{};
    ASSERT_NO_FATAL_FAILURE(NvrBinaryAddCamera(stClient, u32LoginId, stSim.Port(), 1, &stCamCode));

    TestRoot stNodeDir;
    TestProcess stNode({OnsE2eNode(), TestSourceDir() + "/tests/ons/npm_onvif_media.js", "127.0.0.1",
                        std::to_string(u16Onvif), "admin", "123456"},
                       stNodeDir.Dir(), {"NODE_PATH=" + OnsE2eNpmModules()});
    ASSERT_TRUE(stNode.WaitFor([&] { return stNode.Stdout().find("\"done\":true") != std::string::npos; }, 240000))
        << stNode.Stdout() << stNode.Stderr();
    const std::string strOut = stNode.Stdout();
    const auto Failed = [&](const std::string &strStep) {
        return strOut.find("\"" + strStep + "\":{\"error\"") != std::string::npos;
    };
    for (const char *pszStep : {"time", "capabilities", "services", "profiles", "uriRtsp", "uriUdp", "snapshot",
                                "encoderOptions", "setEncoder", "osds", "createOsd", "deleteOsd"}) {
        SCOPED_TRACE(pszStep);
        EXPECT_FALSE(Failed(pszStep)) << strOut;
    }
    EXPECT_TRUE(Failed("uriTcp")) << strOut;
    /* The device audio profile first, then the camera's streams with their
     * real sizes. */
    EXPECT_NE(std::string::npos, strOut.find("\"profileTokens\":[\"token:16/0/0/3/1/s0\",\"token:17/0/1/1/1/s0\","
                                             "\"token:17/0/1/1/1/s1\",\"token:17/0/1/1/1/s2\"]")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("\"profileSizes\":[\"\",\"1920x1080\",\"1280x720\",\"640x360\"]"))
        << strOut;
    const std::string strLive = "rtsp://127.0.0.1:" + std::to_string(u16Rtsp) + "/unicast/c1/s1/live";
    EXPECT_NE(std::string::npos, strOut.find("\"uriRtsp\":{\"uri\":\"" + strLive)) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("\"uriUdp\":{\"uri\":\"" + strLive)) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("json=%7B%22cmd%22:827,%22url%22:%2200101%22%7D")) << strOut;
    EXPECT_NE(std::string::npos, strOut.find("\"OSDToken\":\"001")) << strOut;
    /* The encoder write reached the camera. */
    EXPECT_FALSE(stSim.Requests("SetVideoEncoderConfiguration").empty()) << stSim.Log();
    for (const char *pszStep : {"ptzNodes", "ptzConfigurations", "moveTimeout", "stop", "presets", "setPreset",
                                "gotoPreset", "removePreset", "imaging", "setImaging", "imagingMove"}) {
        SCOPED_TRACE(pszStep);
        EXPECT_FALSE(Failed(pszStep)) << strOut;
    }
    /* What reached the camera, in order: the move, the stop its time-out
     * sent, the client's stop, the preset save, call and removal, the
     * brightness and the focus move; the get calls were answered from the
     * recorder's records. */
    std::vector<std::string> vecOps;
    const std::string strLog = stSim.Log();
    for (size_t ulAt = strLog.find("=== "); ulAt != std::string::npos; ulAt = strLog.find("=== ", ulAt + 4))
        vecOps.push_back(strLog.substr(ulAt + 4, strLog.find_first_of(" \n", ulAt + 4) - ulAt - 4));
    const auto itMove = std::find(vecOps.begin(), vecOps.end(), "ContinuousMove");
    ASSERT_NE(vecOps.end(), itMove) << strLog;
    std::vector<std::string> vecAfter;
    for (auto it = itMove; it != vecOps.end(); ++it)
        if (*it != "GetMoveOptions")
            vecAfter.push_back(*it);
    EXPECT_EQ((std::vector<std::string>{"ContinuousMove", "Stop", "Stop", "SetPreset", "GotoPreset", "RemovePreset",
                                        "SetImagingSettings", "Move"}),
              vecAfter);

    /* Analytics by raw envelopes: the modules and rules a client sends
     * back, layout, transformations and fields included, are read in full
     * (no parse is logged as failed) and their values reach the camera. */
    const std::string strTan = " xmlns:tan=\"http://www.onvif.org/ver20/analytics/wsdl\" "
                               "xmlns:tt=\"http://www.onvif.org/ver10/schema\"";
    const auto Transformation = [](const char *pszX, const char *pszScale) {
        return std::string("<tt:Transformation><tt:Translate x=\"") + pszX + "\" y=\"-1\"/><tt:Scale x=\"" + pszScale +
               "\" y=\"" + pszScale + "\"/></tt:Transformation>";
    };
    const std::string strField = "<tt:PolygonConfiguration><tt:Polygon><tt:Point x=\"10\" y=\"20\"/><tt:Point "
                                 "x=\"60\" y=\"20\"/><tt:Point x=\"60\" y=\"70\"/><tt:Point x=\"10\" y=\"70\"/>"
                                 "</tt:Polygon></tt:PolygonConfiguration>";
    std::string strAna = Curl(u16Onvif, "/onvif/analytics",
                              "<tan:ModifyAnalyticsModules" + strTan + "><tan:ConfigurationToken>00100"
                              "</tan:ConfigurationToken><tan:AnalyticsModule Name=\"MyCellMotionModule\" "
                              "Type=\"tt:CellMotionEngine\"><tt:Parameters><tt:SimpleItem Name=\"Sensitivity\" "
                              "Value=\"80\"/><tt:ElementItem Name=\"Layout\"><tt:CellLayout Columns=\"22\" Rows=\"18\">" +
                                  Transformation("-1", "0.1") +
                                  "</tt:CellLayout></tt:ElementItem></tt:Parameters></tan:AnalyticsModule>"
                                  "<tan:AnalyticsModule Name=\"MyTamperModule\" Type=\"tt:TamperEngine\"><tt:Parameters>"
                                  "<tt:SimpleItem Name=\"Sensitivity\" Value=\"55\"/><tt:ElementItem "
                                  "Name=\"Transformation\">" +
                                  Transformation("-2", "0.002") + "</tt:ElementItem><tt:ElementItem Name=\"Field\">" +
                                  strField + "</tt:ElementItem></tt:Parameters></tan:AnalyticsModule>"
                                  "</tan:ModifyAnalyticsModules>");
    EXPECT_NE(std::string::npos, strAna.find("ModifyAnalyticsModulesResponse")) << strAna;
    strAna = Curl(u16Onvif, "/onvif/analytics",
                  "<tan:ModifyRules" + strTan + "><tan:ConfigurationToken>00100</tan:ConfigurationToken>"
                  "<tan:Rule Name=\"MyMotionDetectorRule\" Type=\"tt:CellMotionDetector\"><tt:Parameters>"
                  "<tt:SimpleItem Name=\"MinCount\" Value=\"40\"/><tt:SimpleItem Name=\"AlarmOnDelay\" Value=\"3000\"/>"
                  "<tt:SimpleItem Name=\"AlarmOffDelay\" Value=\"2\"/><tt:SimpleItem Name=\"ActiveCells\" "
                  "Value=\"z/8=\"/></tt:Parameters></tan:Rule><tan:Rule Name=\"MyTamperDetectorRule\" "
                  "Type=\"tt:TamperDetector\"><tt:Parameters><tt:ElementItem Name=\"Field\">" +
                      strField + "</tt:ElementItem></tt:Parameters></tan:Rule></tan:ModifyRules>");
    EXPECT_NE(std::string::npos, strAna.find("ModifyRulesResponse")) << strAna;
    strAna = Curl(u16Onvif, "/onvif/analytics",
                  "<tan:GetSupportedRules" + strTan + "><tan:ConfigurationToken>00100</tan:ConfigurationToken>"
                  "</tan:GetSupportedRules>");
    EXPECT_NE(std::string::npos, strAna.find("ActiveCells")) << strAna;
    /* The camera got the values, converted to its own units: 40 cells are
     * 11 % of the reference grid, 43 of its cells; the field in its
     * 704 x 576 frame. */
    const std::vector<std::string> vecAtCamera = {
        "LIST ModifyAnalyticsModules MyCellMotionEngine|tt:CellMotionEngine|S|Sensitivity=80",
        "LIST ModifyAnalyticsModules MyTamperEngine|tt:TamperEngine|S|Sensitivity=55",
        "LIST ModifyRules MyMotionDetector|tt:CellMotionDetector|S|MinCount=43",
        "LIST ModifyRules MyMotionDetector|tt:CellMotionDetector|S|AlarmOnDelay=3000",
        "LIST ModifyRules MyMotionDetector|tt:CellMotionDetector|S|ActiveCells=z/8=",
        "<tt:Point x=\"70.400002\" y=\"115.199997\"/>",
        "<tt:Point x=\"422.399994\" y=\"403.200012\"/>"};
    const auto AllAtCamera = [&] {
        const std::string strSimLog = stSim.Log();
        return std::all_of(vecAtCamera.begin(), vecAtCamera.end(),
                           [&](const std::string &str) { return strSimLog.find(str) != std::string::npos; });
    };
    EXPECT_TRUE(pProc->WaitFor(AllAtCamera, 15000)) << testing::PrintToString(stSim.LogLines("LIST "));
    /* A layout under another prefix is not found: that module's parse
     * fails and is logged, the only parse failure of the run. */
    strAna = Curl(u16Onvif, "/onvif/analytics",
                  "<tan:ModifyAnalyticsModules" + strTan + " xmlns:x=\"http://www.onvif.org/ver10/schema\">"
                  "<tan:ConfigurationToken>00100</tan:ConfigurationToken><tan:AnalyticsModule Name=\"MyCellMotionModule\" "
                  "Type=\"tt:CellMotionEngine\"><tt:Parameters><tt:SimpleItem Name=\"Sensitivity\" Value=\"70\"/>"
                  "<tt:ElementItem Name=\"Layout\"><x:CellLayout Columns=\"22\" Rows=\"18\"/></tt:ElementItem>"
                  "</tt:Parameters></tan:AnalyticsModule></tan:ModifyAnalyticsModules>");
    EXPECT_NE(std::string::npos, strAna.find("ModifyAnalyticsModulesResponse")) << strAna;
    const auto Count = [](const std::string &strHay, const std::string &strNeedle) {
        size_t n = 0;
        for (size_t ulAt = strHay.find(strNeedle); ulAt != std::string::npos; ulAt = strHay.find(strNeedle, ulAt + 1))
            n++;
        return n;
    };
    std::string strRecLog;
    EXPECT_TRUE(pProc->WaitFor(
        [&] {
            strRecLog = pRoot->ReadFile("/var/log/oag.log");
            return Count(strRecLog, "ParseModuleParameters CELLMOTION failed.") > 0;
        },
        15000));
    EXPECT_EQ(1u, Count(strRecLog, "ParseModuleParameters CELLMOTION failed.")) << strRecLog;
    EXPECT_EQ(1u, Count(strRecLog, "Failed to get Parameters")) << strRecLog;
    EXPECT_EQ(0u, Count(strRecLog, "ParseModuleParameters TAMPER failed.")) << strRecLog;
    EXPECT_EQ(0u, Count(strRecLog, "rule parameters failed.")) << strRecLog;

    /* Talk on the camera's channel: GStreamer's back-channel client sends
     * a 2 kHz tone (the board's own back-channel tone is 1 kHz), which the
     * recorder relays to the camera's back channel. */
    {
        TestProcess stTalk({TestBinary("tests/support/nvr_gst_talk_client"),
                            "rtsp://admin:123456@127.0.0.1:" + std::to_string(u16Rtsp) + "/unicast/c1/s0/live", "150",
                            "2000"},
                           pRoot->Dir());
        int s32Talk = -1;
        ASSERT_TRUE(stTalk.Wait(kTestProcessWaitMs, &s32Talk));
        EXPECT_EQ(0, s32Talk) << stTalk.Stdout() << stTalk.Stderr();
        EXPECT_NE(std::string::npos, stTalk.Stdout().find("pushed 150")) << stTalk.Stdout() << stTalk.Stderr();
        std::string strTone;
        EXPECT_TRUE(pProc->WaitFor(
            [&] {
                TestProcess stTone({TestWhich("python3"), TestSourceDir() + "/tests/support/wav_tone.py", strHeard,
                                    "2000", "8000"},
                                   pRoot->Dir());
                int s32Tone = -1;
                strTone.clear();
                if (!stTone.Wait(kTestProcessWaitMs, &s32Tone))
                    return false;
                strTone = stTone.Stdout() + stTone.Stderr();
                return s32Tone == 0;
            },
            15000))
            << strTone;
    }

    /* The client now listens on a pull point; the channel goes offline (a
     * changed login takes the camera off, and the wrong password keeps it
     * off): the profile message says Configuration 0 for its source. */
    ASSERT_TRUE(pProc->WaitFor([&] { return NvrBinaryMt(*pRoot, "ons subscribe", 5000).find("Pull") != std::string::npos; },
                               30000))
        << stNode.Stdout() << stNode.Stderr();
    VMP_SERVER_ADDR_S stAddr{};
    BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr);
    stAddr.u16Port = stSim.Port();
    VMP_LOGIN_ACCOUNT_S stAcc{};
    snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "admin");
    snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "not-the-password");
    VmpFrame stRsp;
    ASSERT_TRUE(stClient.Call(VmpRequest(VMP_MSG_IPC_MOD, stClient.NextSeq())
                                  .Ie(VMP_IE_RES_CODE, stCamCode)
                                  .Ie(VMP_IE_SERVER_ADDR, stAddr)
                                  .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                                  .Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{1, 0, 1, 0})
                                  .UserLog(u32LoginId),
                              &stRsp, 15000));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    int s32Code = -1;
    ASSERT_TRUE(stNode.Wait(90000, &s32Code));
    EXPECT_EQ(0, s32Code) << stNode.Stderr();
    const std::string strEvents = stNode.Stdout().substr(strOut.size());
    EXPECT_NE(std::string::npos,
              strEvents.find("\"topic\":\"tns1:Configuration/Profile\",\"token\":\"00100\",\"configuration\":\"0\"}"))
        << strEvents;

    /* The receivers by a raw envelope. */
    const std::string strEnv = SignedEnvelope("<trv:GetReceivers/>", "admin", "123456");
    TestProcess stCurl({TestWhich("curl"), "-s", "-X", "POST", "-H", "Content-Type: application/soap+xml",
                        "--data-binary", strEnv, "http://127.0.0.1:" + std::to_string(u16Onvif) + "/onvif/receiver"},
                       stNodeDir.Dir());
    ASSERT_TRUE(stCurl.Wait(kTestProcessWaitMs, &s32Code));
    const std::string strRecv = stCurl.Stdout();
    EXPECT_NE(std::string::npos, strRecv.find("<tt:Token>ReceiverToken3</tt:Token>")) << strRecv;
    EXPECT_NE(std::string::npos,
              strRecv.find("rtsp://127.0.0.1:" + std::to_string(u16Rtsp) + "/unicast/c4/s0/live")) << strRecv;
    EXPECT_EQ(std::string::npos, strRecv.find("ReceiverToken4")) << strRecv;
    pProc->Kill();
}

} // namespace
