/*
 * The real binary with two cameras that keep state (the ONVIF simulator's
 * "camera-state", their stream from one GStreamer camera), started once for
 * the suite: a private-extension camera with an event stream on channel 1
 * and a plain ONVIF camera with a PTZ head on channel 2. A client (the client message port) and raw envelopes
 * to the recorder's ONVIF server see the event stream, set every edge the
 * encoder options offer, and run a preset tour that the camera walks on
 * its own clock.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/e2e/nvr_camera_road.h"
#include "tests/ons/ons_e2e_client.h"
#include "tests/support/onvif_sim/onvif_sim_peer.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

/* The text of the first element named strName (any prefix) in strXml,
 * from ulFrom on. */
std::string TextOf(const std::string &strXml, const std::string &strName, size_t ulFrom = 0)
{
    for (size_t ulAt = strXml.find(strName + ">", ulFrom); ulAt != std::string::npos;
         ulAt = strXml.find(strName + ">", ulAt + 1)) {
        const size_t ulOpen = strXml.rfind('<', ulAt);
        if (ulOpen == std::string::npos || strXml[ulOpen + 1] == '/' ||
            (strXml[ulAt - 1] != ':' && strXml[ulAt - 1] != '<'))
            continue;
        const size_t ulText = ulAt + strName.size() + 1;
        return strXml.substr(ulText, strXml.find('<', ulText) - ulText);
    }
    return "";
}

/* What a failed check shows of an answer: its body. */
std::string Brief(const std::string &strAns)
{
    const size_t ulBody = strAns.find("Body>");
    return ulBody == std::string::npos ? strAns.substr(0, 300) : strAns.substr(ulBody + 5, 1500);
}

/* The Min and Max of the first range element strRange in strXml. */
std::pair<int, int> RangeOf(const std::string &strXml, const std::string &strRange)
{
    const size_t ulAt = strXml.find(strRange + ">");
    if (ulAt == std::string::npos)
        return {-1, -1};
    return {std::stoi(std::string("0").append(TextOf(strXml, "Min", ulAt))),
            std::stoi(std::string("0").append(TextOf(strXml, "Max", ulAt)))};
}

/* What a failed check shows of a camera: the operations it was asked
 * for and its own lines (state, refusals), in order. */
std::string Seen(const OnvifSimPeer &stSim)
{
    std::string strOut;
    for (const std::string &str : stSim.LogLines(""))
        if (str.rfind("=== ", 0) == 0 || str.rfind("STATE", 0) == 0 || str.rfind("REJECT", 0) == 0 ||
            str.rfind("AUTH-FAIL", 0) == 0)
            strOut += str + "\n";
    return strOut;
}

const char *const kTptz = " xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\"";

/* The recorder with its two cameras online; built once for the suite. */
struct CamerasEnv : NvrRecorderEnv {
    void Start();
    std::unique_ptr<OnvifSimPeer> pPriv; /* channel 1 */
    std::unique_ptr<OnvifSimPeer> pOnvif; /* channel 2 */
    VMP_RES_CODE_S astCode[2] = {};
};

class CamerasE2e : public NvrSuite<CamerasEnv> {
public:
    /* A signed envelope to the recorder's ONVIF port: the whole answer. */
    static std::string Soap(const std::string &strBody)
    {
        static uint32_t s_u32Nonce = 0;
        return OnsE2ePost("127.0.0.1", s_pEnv->u16Onvif, "/onvif/device_service",
                          OnsE2eEnvelope(strBody, OnsE2eToken("admin", "123456", time(nullptr), ++s_u32Nonce + 9001)));
    }

    /* The recorder's profile token of stream s of camera i (0 private, 1
     * ONVIF). */
    static std::string ProfileToken(size_t i, int s) { return NvrProfileToken(s_pEnv->astCode[i], s); }
    /* Its video encoder configuration token. */
    static std::string EncoderToken(size_t i, int s)
    {
        char sz[16];
        snprintf(sz, sizeof(sz), "%03u%02d", s_pEnv->astCode[i].u8MappingChlIndex, s);
        return sz;
    }
};

void CamerasEnv::Start()
{
    /* the recorder's RTSP server off the well-known port; the cameras'
     * stream (a channel whose camera serves no stream goes offline) from
     * one GStreamer camera, one pipeline for every client */
    ASSERT_NO_FATAL_FAILURE(MakeRoot());
    ASSERT_NO_FATAL_FAILURE(NvrSharedCameraStart(*pRoot, &pCamera, &u16CamPort));
    pRoot->WriteFile("/tmp/priv/.keep", "");
    pRoot->WriteFile("/tmp/onvif/.keep", "");
    pPriv = std::make_unique<OnvifSimPeer>(pRoot->Dir() + "/tmp/priv");
    pOnvif = std::make_unique<OnvifSimPeer>(pRoot->Dir() + "/tmp/onvif");
    ASSERT_TRUE(pPriv->Started() && pOnvif->Started());
    const std::string strUri = NvrCameraStreamUri(u16CamPort);
    const std::string strCommon = "user admin\npassword S1m-pass\ncamera-state\nbody GetStreamUri ";
    pPriv->SetScenario(strCommon + pPriv->WriteFile("uri.xml", strUri) + "\nprivate-camera\n");
    pOnvif->SetScenario(strCommon + pOnvif->WriteFile("uri.xml", strUri) + "\n");
    ASSERT_NO_FATAL_FAILURE(StartLoggedIn(15000, true));
    ASSERT_NO_FATAL_FAILURE(NvrBinaryAddCamera(stClient, u32LoginId, pPriv->Port(), 2, &astCode[0]));
    ASSERT_NO_FATAL_FAILURE(NvrBinaryAddCamera(stClient, u32LoginId, pOnvif->Port(), 1, &astCode[1]));
    /* online: the cameras' streams are the channels' profiles */
    std::string strProfiles;
    ASSERT_TRUE(pProc->WaitFor(
        [&] {
            strProfiles = CamerasE2e::Soap("<trt:GetProfiles/>");
            return strProfiles.find(NvrProfileToken(astCode[0], 2)) != std::string::npos &&
                   strProfiles.find(NvrProfileToken(astCode[1], 2)) != std::string::npos;
        },
        60000))
        << Brief(strProfiles);
    bReady = true;
}

/* What a failed check shows of the recorder: its refusals and failures. */
std::string Refusals()
{
    std::string strOut;
    for (const char *pszLog : {"/var/log/core.log", "/var/log/oag.log"}) {
        const std::string strLog = CamerasE2e::s_pEnv->pRoot->ReadFile(pszLog);
        for (const char *pszWhat : {"Invalid input", "Token ", "locked"})
            for (size_t ulAt = strLog.find(pszWhat); ulAt != std::string::npos; ulAt = strLog.find(pszWhat, ulAt + 1)) {
                const size_t ulFrom = strLog.rfind('\n', ulAt) + 1;
                strOut += strLog.substr(ulFrom, strLog.find('\n', ulAt) + 1 - ulFrom);
            }
    }
    return strOut;
}

} // namespace

/* The private camera's event stream is the channel's fourth stream: a
 * client's stream query lists it (type 2) with the rates the camera's
 * event encoder has; the ONVIF server keeps its three profiles for the
 * other streams and writes the event stream back to the camera's own
 * event encoder when the main stream is set. */
TEST_F(CamerasE2e, PrivateCamerasEventStreamIsTheFourthStream)
{
    CamerasEnv &st = *s_pEnv;
    /* a client's stream query (706) of camera i: its stream entries */
    const auto Streams = [&](size_t i) {
        std::vector<VMP_VIDEO_INFO_V2_S> vec;
        VmpFrame stRsp;
        EXPECT_TRUE(st.stClient.Call(VmpRequest(VMP_MSG_QUERY_STREAM_INFO, st.stClient.NextSeq())
                                         .UserLog(st.u32LoginId)
                                         .Ie(VMP_IE_RES_CODE, st.astCode[i]),
                                     &stRsp, 15000));
        EXPECT_EQ(0u, stRsp.stHead.u16Status);
        for (const VmpIe &stIe : stRsp.vecIes)
            if (stIe.u16Type == VMP_IE_VIDEO_INFO_V2 && stIe.vecBody.size() == sizeof(VMP_VIDEO_INFO_V2_S)) {
                VMP_VIDEO_INFO_V2_S stV{};
                memcpy(&stV, stIe.vecBody.data(), sizeof(stV));
                vec.push_back(stV);
            }
        return vec;
    };
    /* the ONVIF camera has no event stream: three */
    std::vector<uint8_t> vecOnvif;
    for (const VMP_VIDEO_INFO_V2_S &stV : Streams(1))
        vecOnvif.push_back(stV.u8StreamSlot);
    EXPECT_EQ((std::vector<uint8_t>{0, 1, 3}), vecOnvif);
    const std::vector<VMP_VIDEO_INFO_V2_S> vecStreams = Streams(0);
    ASSERT_EQ(4u, vecStreams.size());
    struct Want {
        uint8_t u8Slot;
        uint16_t u16Width;
        uint32_t u32Rate, u32BitRate;
    } const kWant[] = {
        {0, 1920, 25, 4096}, {1, 1280, 25, 4096}, {2, 1920, 12, 512}, {3, 640, 25, 4096},
    };
    for (const Want &w : kWant) {
        SCOPED_TRACE(int(w.u8Slot));
        const VMP_VIDEO_INFO_V2_S *pst = nullptr;
        for (const VMP_VIDEO_INFO_V2_S &stV : vecStreams)
            pst = stV.u8StreamSlot == w.u8Slot ? &stV : pst;
        ASSERT_NE(nullptr, pst);
        EXPECT_EQ(1u, pst->u8StreamStatus);
        EXPECT_EQ(w.u16Width, pst->u16Width);
        EXPECT_EQ(w.u32Rate, pst->u32FrameRate);
        EXPECT_EQ(w.u32BitRate, pst->u32BitRate);
    }

    /* three profiles, the third one the third stream */
    const std::string strProfiles = Soap("<trt:GetProfiles/>");
    EXPECT_EQ(std::string::npos, strProfiles.find(ProfileToken(0, 3))) << Brief(strProfiles);
    const std::string strThird = Soap("<trt:GetVideoEncoderConfiguration><trt:ConfigurationToken>" + EncoderToken(0, 2) +
                                      "</trt:ConfigurationToken></trt:GetVideoEncoderConfiguration>");
    EXPECT_EQ("640", TextOf(strThird, "Width")) << Brief(strThird);

    /* the main stream set: the camera's event encoder gets its own rates */
    std::string strMain = Soap("<trt:GetVideoEncoderConfiguration><trt:ConfigurationToken>" + EncoderToken(0, 0) +
                               "</trt:ConfigurationToken></trt:GetVideoEncoderConfiguration>");
    strMain = strMain.substr(strMain.find("<trt:Configuration"));
    strMain = strMain.substr(0, strMain.find("</trt:Configuration>") + 20);
    st.pPriv->ClearLog();
    const std::string strAns = Soap("<trt:SetVideoEncoderConfiguration>" + strMain +
                                    "<trt:ForcePersistence>true</trt:ForcePersistence></trt:SetVideoEncoderConfiguration>");
    EXPECT_NE(std::string::npos, strAns.find("SetVideoEncoderConfigurationResponse")) << Brief(strAns) << Refusals();
    std::string strEvent;
    EXPECT_TRUE(st.pProc->WaitFor(
        [&] {
            for (const std::string &str : st.pPriv->Requests("SetVideoEncoderConfiguration"))
                if (str.find("token=\"EventVideoEncoderConfig\"") != std::string::npos)
                    strEvent = str;
            return !strEvent.empty();
        },
        15000))
        << Seen(*st.pPriv);
    EXPECT_EQ("12", TextOf(strEvent, "FrameRateLimit")) << Brief(strEvent);
    EXPECT_EQ("512", TextOf(strEvent, "BitrateLimit")) << Brief(strEvent);
    EXPECT_TRUE(st.pPriv->LogLines("REJECT").empty()) << Seen(*st.pPriv);
}

namespace {

/* strCfg with the text of its first element strTag (any prefix) set. */
std::string With(std::string strCfg, const std::string &strTag, const std::string &strValue)
{
    const size_t ulAt = strCfg.find(":" + strTag + ">");
    const size_t ulFrom = ulAt == std::string::npos ? ulAt : ulAt + strTag.size() + 2;
    if (ulFrom != std::string::npos)
        strCfg.replace(ulFrom, strCfg.find('<', ulFrom) - ulFrom, strValue);
    return strCfg;
}

} // namespace

/* Every edge of every range the encoder options offer for a stream is
 * taken by SetVideoEncoderConfiguration, reaches the camera and reads back;
 * one step beyond an edge is refused. */
TEST_F(CamerasE2e, EveryEdgeTheEncoderOptionsOfferIsAccepted)
{
    CamerasEnv &st = *s_pEnv;
    const OnvifSimPeer *const apSim[2] = {st.pPriv.get(), st.pOnvif.get()};
    const char *const apszCameraToken[3] = {"enc_main", "enc_sub", "enc_third"};
    for (size_t i = 0; i < 2; i++)
        for (int s = 0; s < 3; s++) {
            SCOPED_TRACE("camera " + std::to_string(i) + " stream " + std::to_string(s));
            const std::string strToken = EncoderToken(i, s);
            const std::string strOpt = Soap("<trt:GetVideoEncoderConfigurationOptions><trt:ConfigurationToken>" +
                                            strToken + "</trt:ConfigurationToken></trt:GetVideoEncoderConfigurationOptions>");
            const auto [s32GovMin, s32GovMax] = RangeOf(strOpt, "GovLengthRange");
            const auto [s32RateMin, s32RateMax] = RangeOf(strOpt, "FrameRateRange");
            const auto [s32QualityMin, s32QualityMax] = RangeOf(strOpt, "QualityRange");
            const auto [s32BitMin, s32BitMax] = RangeOf(strOpt, "BitrateRange");
            ASSERT_GT(s32GovMax, 0) << Brief(strOpt) << Refusals();
            ASSERT_GT(s32BitMax, 0) << Brief(strOpt);
            std::vector<std::pair<std::string, std::string>> vecRes;
            for (size_t ulAt = strOpt.find("ResolutionsAvailable>"); ulAt != std::string::npos;
                 ulAt = strOpt.find("ResolutionsAvailable>", ulAt + 1))
                if (strOpt[strOpt.rfind('<', ulAt) + 1] != '/')
                    vecRes.emplace_back(TextOf(strOpt, "Width", ulAt), TextOf(strOpt, "Height", ulAt));
            ASSERT_FALSE(vecRes.empty()) << Brief(strOpt);
            std::string strCfg = Soap("<trt:GetVideoEncoderConfiguration><trt:ConfigurationToken>" + strToken +
                                      "</trt:ConfigurationToken></trt:GetVideoEncoderConfiguration>");
            strCfg = strCfg.substr(strCfg.find("<trt:Configuration"));
            strCfg = strCfg.substr(0, strCfg.find("</trt:Configuration>") + 20);
            struct Edge {
                std::string strName;
                std::vector<std::pair<std::string, std::string>> vecSet; /* element, value */
                bool bTaken;
            };
            const std::vector<Edge> vecEdges = {
                {"gov min", {{"GovLength", std::to_string(s32GovMin)}}, true},
                {"gov max", {{"GovLength", std::to_string(s32GovMax)}}, true},
                {"rate min", {{"FrameRateLimit", std::to_string(s32RateMin)}}, true},
                {"rate max", {{"FrameRateLimit", std::to_string(s32RateMax)}}, true},
                {"quality min", {{"Quality", std::to_string(s32QualityMin)}}, true},
                {"quality max", {{"Quality", std::to_string(s32QualityMax)}}, true},
                {"bitrate min", {{"BitrateLimit", std::to_string(s32BitMin)}}, true},
                {"bitrate max", {{"BitrateLimit", std::to_string(s32BitMax)}}, true},
                {"first resolution", {{"Width", vecRes.front().first}, {"Height", vecRes.front().second}}, true},
                {"last resolution", {{"Width", vecRes.back().first}, {"Height", vecRes.back().second}}, true},
                {"beyond gov max", {{"GovLength", std::to_string(s32GovMax + 1)}}, false},
                {"below gov min", {{"GovLength", std::to_string(s32GovMin - 1)}}, false},
                {"beyond rate max", {{"FrameRateLimit", std::to_string(s32RateMax + 1)}}, false},
                {"beyond bitrate max", {{"BitrateLimit", std::to_string(s32BitMax + 1)}}, false},
            };
            for (const Edge &e : vecEdges) {
                SCOPED_TRACE(e.strName);
                std::string strSet = strCfg;
                for (const auto &[strTag, strValue] : e.vecSet)
                    strSet = With(strSet, strTag, strValue);
                apSim[i]->ClearLog();
                const std::string strAns = Soap("<trt:SetVideoEncoderConfiguration>" + strSet +
                                                "<trt:ForcePersistence>true</trt:ForcePersistence>"
                                                "</trt:SetVideoEncoderConfiguration>");
                EXPECT_EQ(e.bTaken, strAns.find("SetVideoEncoderConfigurationResponse") != std::string::npos)
                    << Brief(strAns) << Refusals() << Brief(strOpt);
                if (!e.bTaken) {
                    EXPECT_NE(std::string::npos, strAns.find("InvalidArgVal")) << Brief(strAns);
                    continue;
                }
                const std::string strBack = Soap("<trt:GetVideoEncoderConfiguration><trt:ConfigurationToken>" +
                                                 strToken + "</trt:ConfigurationToken></trt:GetVideoEncoderConfiguration>");
                /* the camera's own configuration of the stream takes it */
                std::string strCamera;
                const auto CameraHas = [&] {
                    for (const std::string &str : apSim[i]->Requests("SetVideoEncoderConfiguration"))
                        if (str.find(std::string("token=\"") + apszCameraToken[s] + "\"") != std::string::npos)
                            strCamera = str;
                    for (const auto &[strTag, strValue] : e.vecSet)
                        if (strTag != "Quality" && TextOf(strCamera, strTag) != strValue)
                            return false;
                    return true;
                };
                EXPECT_TRUE(st.pProc->WaitFor(CameraHas, 15000)) << Brief(strCamera);
                for (const auto &[strTag, strValue] : e.vecSet) {
                    if (strTag == "Quality")
                        continue; /* read back in the recorder's steps of ten */
                    EXPECT_EQ(strValue, TextOf(strBack, strTag)) << Brief(strBack);
                }
            }
            /* as it was, for the suite's other cases */
            const std::string strAns = Soap("<trt:SetVideoEncoderConfiguration>" + strCfg +
                                            "<trt:ForcePersistence>true</trt:ForcePersistence>"
                                            "</trt:SetVideoEncoderConfiguration>");
            EXPECT_NE(std::string::npos, strAns.find("SetVideoEncoderConfigurationResponse")) << Brief(strAns) << Refusals();
        }
}

/* A preset tour set, started and stopped through the recorder's ONVIF
 * server: the camera walks its presets in the tour's order, each for its
 * stay on the camera's own clock, until the stop. */
TEST_F(CamerasE2e, PresetTourWalksItsPresetsInOrderWithTheirStays)
{
    CamerasEnv &st = *s_pEnv;
    OnvifSimPeer &stSim = *st.pOnvif;
    const auto Ptz = [&](const std::string &strOp, const std::string &strMore) {
        return Soap("<tptz:" + strOp + kTptz + "><tptz:ProfileToken>" + ProfileToken(1, 0) + "</tptz:ProfileToken>" +
                    strMore + "</tptz:" + strOp + ">");
    };
    /* three presets; the camera's token of each, as a goto names it */
    std::vector<std::string> vecCamera;
    for (const char *psz : {"1", "2", "3"}) {
        std::string strAns = Ptz("SetPreset", std::string("<tptz:PresetName>") + psz + "</tptz:PresetName>");
        ASSERT_EQ(psz, TextOf(strAns, "PresetToken")) << Brief(strAns) << Refusals();
        stSim.ClearLog();
        strAns = Ptz("GotoPreset", std::string("<tptz:PresetToken>") + psz + "</tptz:PresetToken>");
        ASSERT_NE(std::string::npos, strAns.find("GotoPresetResponse")) << Brief(strAns);
        std::vector<std::string> vecGoto;
        ASSERT_TRUE(st.pProc->WaitFor([&] { return !(vecGoto = stSim.Requests("GotoPreset")).empty(); }, 15000));
        vecCamera.push_back(TextOf(vecGoto[0], "PresetToken"));
    }
    EXPECT_NE(vecCamera[0], vecCamera[1]);
    EXPECT_NE(vecCamera[1], vecCamera[2]);

    std::string strAns = Ptz("CreatePresetTour", "");
    const std::string strTour = TextOf(strAns, "PresetTourToken");
    ASSERT_FALSE(strTour.empty()) << Brief(strAns);
    /* presets 3, 1, 2 for 5, 7 and 6 s */
    const std::pair<const char *, const char *> kSpots[] = {{"3", "PT5S"}, {"1", "PT7S"}, {"2", "PT6S"}};
    std::string strSpots;
    for (const auto &[pszPreset, pszStay] : kSpots)
        strSpots += std::string("<tt:TourSpot><tt:PresetDetail><tt:PresetToken>") + pszPreset +
                    "</tt:PresetToken></tt:PresetDetail><tt:StayTime>" + pszStay + "</tt:StayTime></tt:TourSpot>";
    strAns = Ptz("ModifyPresetTour", "<tptz:PresetTour token=\"" + strTour +
                                         "\"><tt:Status><tt:State>Idle</tt:State></tt:Status><tt:AutoStart>false"
                                         "</tt:AutoStart>" + strSpots + "</tptz:PresetTour>");
    ASSERT_NE(std::string::npos, strAns.find("ModifyPresetTourResponse")) << Brief(strAns);
    /* the recorder keeps the tour as it was set */
    strAns = Ptz("GetPresetTour", "<tptz:PresetTourToken>" + strTour + "</tptz:PresetTourToken>");
    std::vector<std::string> vecKept;
    for (size_t ulAt = strAns.find("PresetToken>"); ulAt != std::string::npos;
         ulAt = strAns.find("PresetToken>", ulAt + 1))
        if (strAns[strAns.rfind('<', ulAt) + 1] != '/')
            vecKept.push_back(TextOf(strAns, "PresetToken", ulAt - 4));
    EXPECT_EQ((std::vector<std::string>{"3", "1", "2"}), vecKept) << Brief(strAns);

    /* the camera walks it from the start on */
    std::string strCameraTour;
    ASSERT_TRUE(st.pProc->WaitFor(
        [&] {
            const std::vector<std::string> vec = stSim.LogLines("STATE tour ");
            for (const std::string &str : vec)
                if (str.find(" spots ") != std::string::npos)
                    strCameraTour = str.substr(11, str.find(' ', 11) - 11);
            return !strCameraTour.empty();
        },
        15000))
        << Seen(stSim);
    EXPECT_EQ(1u, stSim.LogLines("STATE tour " + strCameraTour + " spots " + vecCamera[2] + "/5000 " + vecCamera[0] +
                                 "/7000 " + vecCamera[1] + "/6000")
                      .size())
        << Seen(stSim);
    stSim.ClearLog();
    strAns = Ptz("OperatePresetTour", "<tptz:PresetTourToken>" + strTour +
                                          "</tptz:PresetTourToken><tptz:Operation>Start</tptz:Operation>");
    ASSERT_NE(std::string::npos, strAns.find("OperatePresetTourResponse")) << Brief(strAns);
    const std::string strAt = "STATE tour " + strCameraTour + " at ";
    ASSERT_TRUE(st.pProc->WaitFor([&] { return !stSim.LogLines(strAt).empty(); }, 15000)) << Seen(stSim);
    std::vector<std::string> vecWant = {strAt + vecCamera[2] + " +0"};
    EXPECT_EQ(vecWant, stSim.LogLines(strAt));
    /* each stay to the millisecond, and round again */
    const std::pair<uint32_t, std::string> kSteps[] = {
        {4999, ""}, {1, vecCamera[0] + " +5000"}, {6999, ""}, {1, vecCamera[1] + " +12000"},
        {6000, vecCamera[2] + " +18000"},
    };
    for (const auto &[u32Ms, strArrive] : kSteps) {
        ASSERT_TRUE(stSim.Advance(u32Ms));
        if (!strArrive.empty())
            vecWant.push_back(strAt + strArrive);
        EXPECT_EQ(vecWant, stSim.LogLines(strAt)) << u32Ms;
    }
    /* stopped: the head stays */
    strAns = Ptz("OperatePresetTour", "<tptz:PresetTourToken>" + strTour +
                                          "</tptz:PresetTourToken><tptz:Operation>Stop</tptz:Operation>");
    ASSERT_NE(std::string::npos, strAns.find("OperatePresetTourResponse")) << Brief(strAns);
    ASSERT_TRUE(st.pProc->WaitFor([&] { return !stSim.LogLines("STATE tour " + strCameraTour + " stop").empty(); },
                                  15000))
        << Seen(stSim);
    ASSERT_TRUE(stSim.Advance(60000));
    EXPECT_EQ(vecWant, stSim.LogLines(strAt));
    EXPECT_TRUE(stSim.LogLines("REJECT").empty()) << Seen(stSim);
}
