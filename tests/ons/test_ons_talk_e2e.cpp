/*
 * The real binary with an ONVIF camera that keeps state (the simulator's
 * "camera-state") and streams from a GStreamer ONVIF server with an A-law
 * back channel: a GStreamer back-channel client talks to the camera through
 * the recorder's RTSP server, and raw envelopes drive the recorder's
 * imaging, preset and encoder operations down to the camera and back.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/ons/ons_e2e_client.h"
#include "tests/support/onvif_sim/onvif_sim_peer.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

size_t KeepText(char *pc, size_t ulSize, size_t ulNum, void *pv)
{
    static_cast<std::string *>(pv)->append(pc, ulSize * ulNum);
    return ulSize * ulNum;
}

/* A talk DESCRIBE (the back-channel Require) by libcurl with Digest: the
 * status and the SDP. */
long TalkDescribe(const std::string &strUrl, std::string *pstrSdp)
{
    CURL *pstCurl = curl_easy_init();
    if (pstCurl == nullptr)
        return 0;
    curl_slist *pstHeads = curl_slist_append(nullptr, "Require: www.onvif.org/ver20/backchannel");
    curl_easy_setopt(pstCurl, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(pstCurl, CURLOPT_RTSP_STREAM_URI, strUrl.c_str());
    curl_easy_setopt(pstCurl, CURLOPT_RTSP_REQUEST, static_cast<long>(CURL_RTSPREQ_DESCRIBE));
    curl_easy_setopt(pstCurl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
    curl_easy_setopt(pstCurl, CURLOPT_USERPWD, "admin:123456");
    curl_easy_setopt(pstCurl, CURLOPT_HTTPHEADER, pstHeads);
    curl_easy_setopt(pstCurl, CURLOPT_WRITEFUNCTION, KeepText);
    curl_easy_setopt(pstCurl, CURLOPT_WRITEDATA, pstrSdp);
    curl_easy_setopt(pstCurl, CURLOPT_TIMEOUT, 30L);
    (void)curl_easy_perform(pstCurl);
    long lCode = 0;
    curl_easy_getinfo(pstCurl, CURLINFO_RESPONSE_CODE, &lCode);
    curl_easy_cleanup(pstCurl);
    curl_slist_free_all(pstHeads);
    return lCode;
}

/* One talk road on one connection by libcurl with Digest: DESCRIBE and the
 * back channel's SETUP with the back-channel Require, the audio's SETUP
 * without it (as GStreamer does), then PLAY; each request's status. */
std::vector<long> TalkRoad(const std::string &strUrl)
{
    std::vector<long> vecCodes;
    CURL *pstCurl = curl_easy_init();
    if (pstCurl == nullptr)
        return vecCodes;
    std::string strSink;
    curl_slist *pstRequire = curl_slist_append(nullptr, "Require: www.onvif.org/ver20/backchannel");
    curl_easy_setopt(pstCurl, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(pstCurl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
    curl_easy_setopt(pstCurl, CURLOPT_USERPWD, "admin:123456");
    curl_easy_setopt(pstCurl, CURLOPT_WRITEFUNCTION, KeepText);
    curl_easy_setopt(pstCurl, CURLOPT_WRITEDATA, &strSink);
    curl_easy_setopt(pstCurl, CURLOPT_INTERLEAVEFUNCTION, KeepText);
    curl_easy_setopt(pstCurl, CURLOPT_INTERLEAVEDATA, &strSink);
    curl_easy_setopt(pstCurl, CURLOPT_TIMEOUT, 30L);
    struct Step {
        long lRequest;
        std::string strUri;
        const char *pszTransport;
        bool bRequire;
    } const astStep[] = {
        {CURL_RTSPREQ_DESCRIBE, strUrl, nullptr, true},
        {CURL_RTSPREQ_SETUP, strUrl + "/audio", "RTP/AVP/TCP;unicast;interleaved=0-1", false},
        {CURL_RTSPREQ_SETUP, strUrl + "/backchl", "RTP/AVP/TCP;unicast;interleaved=2-3", true},
        {CURL_RTSPREQ_PLAY, strUrl, nullptr, false},
    };
    for (const Step &st : astStep) {
        curl_easy_setopt(pstCurl, CURLOPT_RTSP_REQUEST, st.lRequest);
        curl_easy_setopt(pstCurl, CURLOPT_RTSP_STREAM_URI, st.strUri.c_str());
        curl_easy_setopt(pstCurl, CURLOPT_RTSP_TRANSPORT, st.pszTransport);
        curl_easy_setopt(pstCurl, CURLOPT_RTSPHEADER, st.bRequire ? pstRequire : nullptr);
        long lCode = 0;
        if (curl_easy_perform(pstCurl) != CURLE_OK ||
            curl_easy_getinfo(pstCurl, CURLINFO_RESPONSE_CODE, &lCode) != CURLE_OK)
            lCode = -1;
        vecCodes.push_back(lCode);
    }
    curl_easy_cleanup(pstCurl);
    curl_slist_free_all(pstRequire);
    return vecCodes;
}

/* The m-line blocks of an SDP, each from "m=" to the next. */
std::vector<std::string> Media(const std::string &strSdp)
{
    std::vector<std::string> vec;
    size_t ulAt = strSdp.find("m=");
    while (ulAt != std::string::npos) {
        const size_t ulNext = strSdp.find("\nm=", ulAt);
        vec.push_back(strSdp.substr(ulAt, ulNext == std::string::npos ? std::string::npos : ulNext + 1 - ulAt));
        ulAt = ulNext == std::string::npos ? ulNext : ulNext + 1;
    }
    return vec;
}

std::string ReadAll(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/* The longest run of 160-byte packets of strSent, in order and whole,
 * that strHeard holds contiguously; *pulFrom: the index in strSent of its
 * first packet (a run that starts late lost the talk's start, one that
 * ends early its end). */
size_t HeardRun(const std::string &strSent, const std::string &strHeard, size_t *pulFrom)
{
    constexpr size_t kPacket = 160;
    size_t ulBest = 0;
    for (size_t ulFirst = 0; ulFirst + kPacket <= strSent.size(); ulFirst += kPacket) {
        const size_t ulAt = strHeard.find(strSent.substr(ulFirst, kPacket));
        if (ulAt == std::string::npos)
            continue;
        size_t ulRun = 0;
        while (ulFirst + (ulRun + 1) * kPacket <= strSent.size() &&
               strHeard.compare(ulAt + ulRun * kPacket, kPacket, strSent, ulFirst + ulRun * kPacket, kPacket) == 0)
            ulRun++;
        if (ulRun > ulBest) {
            ulBest = ulRun;
            *pulFrom = ulFirst / kPacket;
        }
        ulFirst += ulRun * kPacket;
    }
    return ulBest;
}

/* The text of the first element named strName (any prefix) in strXml. */
std::string TextOf(const std::string &strXml, const std::string &strName)
{
    for (size_t ulAt = strXml.find(strName + ">"); ulAt != std::string::npos;
         ulAt = strXml.find(strName + ">", ulAt + 1)) {
        const size_t ulOpen = strXml.rfind('<', ulAt);
        if (ulOpen == std::string::npos || strXml[ulOpen + 1] == '/')
            continue;
        const size_t ulFrom = ulAt + strName.size() + 1;
        return strXml.substr(ulFrom, strXml.find('<', ulFrom) - ulFrom);
    }
    return "";
}

/* The lines of a log that hold strWhat. */
std::string Lines(const std::string &strLog, const std::string &strWhat)
{
    std::string strOut;
    for (size_t ulAt = strLog.find(strWhat); ulAt != std::string::npos; ulAt = strLog.find(strWhat, ulAt + 1)) {
        const size_t ulFrom = strLog.rfind('\n', ulAt) + 1;
        strOut += strLog.substr(ulFrom, strLog.find('\n', ulAt) + 1 - ulFrom);
    }
    return strOut;
}

class TalkE2e : public ::testing::Test {
protected:
    /* A signed envelope to the recorder's ONVIF port: the whole answer. */
    std::string Soap(const std::string &strBody)
    {
        static uint32_t s_u32Nonce = 0;
        return OnsE2ePost("127.0.0.1", m_u16Onvif, "/onvif/device_service",
                          OnsE2eEnvelope(strBody, OnsE2eToken("admin", "123456", time(nullptr), ++s_u32Nonce + 7001)));
    }

    std::unique_ptr<TestRoot> m_pRoot;
    uint16_t m_u16Sdk = 0;
    uint16_t m_u16Onvif = 0;
    uint16_t m_u16Rtsp = 0;
};

const char *const kTimg = " xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\"";
const char *const kTptz = " xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\"";

} // namespace

TEST_F(TalkE2e, ALawTalkReachesTheCameraAndTheCameraKeepsWhatTheRecorderSets)
{
    m_pRoot = NvrBinaryRoot({"analog_channels=0", "digital_channels=4", "nics=1"}, &m_u16Sdk);
    ASSERT_NE(0, m_u16Sdk);
    uint16_t u16Http = 0;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryServicePorts(*m_pRoot, m_u16Sdk, &u16Http, &m_u16Rtsp, &m_u16Onvif));
    m_pRoot->WriteFile("/tmp/sim/.keep", "");
    const std::string strHeard = m_pRoot->Dir() + "/tmp/camera_heard.alaw";
    const std::string strSent = m_pRoot->Dir() + "/tmp/client_sent.alaw";
    TestProcess stCam({TestBinary("tests/support/nvr_gst_rtsp_camera"), "--onvif", "--backchannel", "/cam",
                       "( capsfilter caps=\"application/x-rtp, media=audio, payload=8, clock-rate=8000, "
                       "encoding-name=PCMA\" name=depay_backchannel ! rtppcmadepay ! filesink location=" +
                           strHeard + " buffer-mode=2 async=false )",
                       "/cam",
                       "( videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=25/1 ! openh264enc ! "
                       "h264parse ! tee allow-not-linked=true ! rtph264pay name=pay0 pt=96 config-interval=1 "
                       "audiotestsrc is-live=true ! audio/x-raw,rate=8000,channels=1 ! alawenc ! "
                       "tee allow-not-linked=true ! rtppcmapay name=pay1 pt=8 )"},
                      m_pRoot->Dir());
    ASSERT_TRUE(stCam.WaitFor([&] { return stCam.Stdout().find("READY ") != std::string::npos; }, 30000))
        << stCam.Stderr();
    const uint16_t u16CamPort =
        static_cast<uint16_t>(std::stoul(stCam.Stdout().substr(stCam.Stdout().find("READY ") + 6)));
    OnvifSimPeer stSim(m_pRoot->Dir() + "/tmp/sim");
    ASSERT_TRUE(stSim.Started());
    const std::string strUri =
        "<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://127.0.0.1:" + std::to_string(u16CamPort) +
        "/cam</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false"
        "</tt:InvalidAfterReboot><tt:Timeout>PT60S</tt:Timeout></trt:MediaUri></trt:GetStreamUriResponse>";
    /* the camera keeps state, offers imaging and one audio output */
    stSim.SetScenario("user admin\npassword S1m-pass\ncamera-state\nbody GetStreamUri " +
                      stSim.WriteFile("uri.xml", strUri) + "\n");
    std::unique_ptr<TestProcess> pProc;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*m_pRoot, {}, &pProc));
    VmpClient stClient;
    ASSERT_TRUE(stClient.Connect(m_u16Sdk));
    uint32_t u32LoginId = 0;
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stClient, 15000, &u32LoginId));
    ASSERT_NO_FATAL_FAILURE(NvrBinaryAddCamera(stClient, u32LoginId, stSim.Port(), 1));
    /* online: the camera's streams are the channel's profiles */
    std::string strProfiles;
    ASSERT_TRUE(pProc->WaitFor(
        [&] {
            strProfiles = Soap("<trt:GetProfiles/>");
            return strProfiles.find("token:17/0/1/1/1/s1") != std::string::npos;
        },
        60000))
        << strProfiles;

    /* The talk's description: the stream's H.264 video and A-law audio to
     * the client, each with the payload type of its codec, and the A-law
     * back channel from it. */
    const std::string strLive = "rtsp://127.0.0.1:" + std::to_string(m_u16Rtsp) + "/unicast/c1/s0/live";
    std::string strSdp;
    std::vector<std::string> vecMedia;
    ASSERT_TRUE(pProc->WaitFor(
        [&] {
            strSdp.clear();
            return TalkDescribe(strLive, &strSdp) == 200 && (vecMedia = Media(strSdp)).size() == 3;
        },
        30000))
        << strSdp;
    EXPECT_EQ(0u, vecMedia[0].find("m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1;"
                                   "profile-level-id="))
        << strSdp;
    EXPECT_NE(std::string::npos, vecMedia[0].find("sprop-parameter-sets=Z")) << strSdp;
    EXPECT_NE(std::string::npos, vecMedia[0].find("a=control:video\r\na=recvonly")) << strSdp;
    EXPECT_EQ("m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:audio\r\na=recvonly\r\n", vecMedia[1]);
    EXPECT_EQ("m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:backchl\r\na=sendonly\r\n", vecMedia[2]);

    /* GStreamer's back-channel client sends A-law through the recorder;
     * the camera's back channel gets the very samples, packet for packet,
     * barring those the talk's start takes (over a second of them on a
     * machine loaded to three times its CPUs: 8 s are sent, 4 s must
     * arrive whole). The session stays up
     * until the camera has them: at its end the camera drops what its own
     * pipeline still holds, and on a busy machine that can be much. */
    const std::string strHold = m_pRoot->Dir() + "/tmp/talk_done";
    TestProcess stTalk({TestBinary("tests/support/nvr_gst_talk_client"),
                        "rtsp://admin:123456@127.0.0.1:" + std::to_string(m_u16Rtsp) + "/unicast/c1/s0/live", "400",
                        "1000", strSent, strHold},
                       m_pRoot->Dir());
    EXPECT_TRUE(stTalk.WaitFor([&] { return stTalk.Stdout().find("pushed 400") != std::string::npos; }, 60000))
        << stTalk.Stdout() << stTalk.Stderr();
    const std::string strSentBytes = ReadAll(strSent);
    EXPECT_EQ(400u * 160u, strSentBytes.size());
    size_t ulRun = 0, ulFrom = 0;
    EXPECT_TRUE(pProc->WaitFor(
        [&] {
            ulRun = HeardRun(strSentBytes, ReadAll(strHeard), &ulFrom);
            return ulRun >= 200;
        },
        15000))
        << "longest run " << ulRun << " of 400 packets, from packet " << ulFrom << "; heard "
        << ReadAll(strHeard).size() << " bytes";
    m_pRoot->WriteFile("/tmp/talk_done", "");
    int s32Talk = -1;
    ASSERT_TRUE(stTalk.Wait(kTestProcessWaitMs, &s32Talk));
    EXPECT_EQ(0, s32Talk) << stTalk.Stdout() << stTalk.Stderr();
    EXPECT_NE(std::string::npos, stTalk.Stdout().find("encoding PCMA")) << stTalk.Stdout();

    /* Imaging: a brightness set through the recorder reaches the camera
     * in the camera's own range (0 to 100) and reads back. */
    std::string strAns = Soap(std::string("<timg:SetImagingSettings") + kTimg +
                              "><timg:VideoSourceToken>00100</timg:VideoSourceToken><timg:ImagingSettings>"
                              "<tt:Brightness>204</tt:Brightness></timg:ImagingSettings></timg:SetImagingSettings>");
    EXPECT_NE(std::string::npos, strAns.find("SetImagingSettingsResponse")) << strAns;
    EXPECT_TRUE(pProc->WaitFor([&] { return !stSim.LogLines("STATE imaging Brightness=80").empty(); }, 15000))
        << testing::PrintToString(stSim.LogLines("STATE imaging"));
    strAns = Soap(std::string("<timg:GetImagingSettings") + kTimg +
                  "><timg:VideoSourceToken>00100</timg:VideoSourceToken></timg:GetImagingSettings>");
    EXPECT_EQ("204", TextOf(strAns, "Brightness")) << strAns;
    /* A focus move the camera refuses is a failed move, not a 200. */
    const std::string strMove = std::string("<timg:Move") + kTimg +
                                "><timg:VideoSourceToken>00100</timg:VideoSourceToken><timg:Focus><tt:Continuous>"
                                "<tt:Speed>0.5</tt:Speed></tt:Continuous></timg:Focus></timg:Move>";
    strAns = Soap(strMove);
    EXPECT_NE(std::string::npos, strAns.find("MoveResponse")) << strAns;
    stSim.SetScenario("user admin\npassword S1m-pass\ncamera-state\nfault Move Focus stuck\nbody GetStreamUri " +
                      stSim.WriteFile("uri.xml", strUri) + "\n");
    strAns = Soap(strMove);
    EXPECT_EQ(std::string::npos, strAns.find("MoveResponse")) << strAns;
    EXPECT_NE(std::string::npos, strAns.find("ter:Action")) << strAns;
    EXPECT_EQ(2u, stSim.Requests("Move").size()) << stSim.Log();

    /* Presets: two set through the recorder get two tokens at the camera;
     * each call and removal names its own. */
    const auto Ptz = [&](const std::string &strOp, const std::string &strMore) {
        return Soap("<tptz:" + strOp + kTptz + "><tptz:ProfileToken>token:17/0/1/1/1/s0</tptz:ProfileToken>" + strMore +
                    "</tptz:" + strOp + ">");
    };
    for (const char *psz : {"5", "6"}) {
        strAns = Ptz("SetPreset", std::string("<tptz:PresetName>") + psz + "</tptz:PresetName>");
        EXPECT_EQ(psz, TextOf(strAns, "PresetToken")) << strAns;
    }
    strAns = Ptz("GetPresets", "");
    EXPECT_NE(std::string::npos, strAns.find("token=\"5\"")) << strAns;
    EXPECT_NE(std::string::npos, strAns.find("token=\"6\"")) << strAns;
    for (const char *pszOp : {"GotoPreset", "RemovePreset"})
        for (const char *psz : {"5", "6"}) {
            strAns = Ptz(pszOp, std::string("<tptz:PresetToken>") + psz + "</tptz:PresetToken>");
            EXPECT_NE(std::string::npos, strAns.find(std::string(pszOp) + "Response")) << pszOp << psz << strAns;
        }
    const auto TokensOf = [&](const char *pszOp) {
        std::vector<std::string> vec;
        for (const std::string &str : stSim.Requests(pszOp))
            vec.push_back(TextOf(str, "PresetToken"));
        return vec;
    };
    EXPECT_TRUE(pProc->WaitFor([&] { return TokensOf("RemovePreset").size() == 2; }, 15000)) << stSim.Log();
    const std::vector<std::string> vecGoto = TokensOf("GotoPreset");
    ASSERT_EQ(2u, vecGoto.size()) << stSim.Log();
    EXPECT_NE(vecGoto[0], vecGoto[1]);
    EXPECT_EQ(vecGoto, TokensOf("RemovePreset"));
    EXPECT_TRUE(stSim.LogLines("REJECT").empty()) << stSim.Log();

    /* Encoders: the sub stream's frame rate set through the recorder
     * changes the camera's sub-stream configuration only. */
    const auto Encoder = [&](const char *pszToken) {
        return Soap(std::string("<trt:GetVideoEncoderConfiguration><trt:ConfigurationToken>") + pszToken +
                    "</trt:ConfigurationToken></trt:GetVideoEncoderConfiguration>");
    };
    std::string strSub = Encoder("00101");
    const std::string strMain = Encoder("00100");
    EXPECT_EQ("1280", TextOf(strSub, "Width")) << strSub;
    EXPECT_EQ("1920", TextOf(strMain, "Width")) << strMain;
    std::string strSet = strSub.substr(strSub.find("<trt:Configuration"));
    strSet = strSet.substr(0, strSet.find("</trt:Configuration>") + 20);
    const size_t ulRate = strSet.find("FrameRateLimit>25<");
    ASSERT_NE(std::string::npos, ulRate) << strSet;
    strSet.replace(ulRate + 15, 2, "20");
    /* the GOP as the recorder's options allow it (its answer's own 50 is
     * outside them) */
    const std::string strOpt = Soap("<trt:GetVideoEncoderConfigurationOptions><trt:ConfigurationToken>00101"
                                    "</trt:ConfigurationToken></trt:GetVideoEncoderConfigurationOptions>");
    const size_t ulGovRange = strOpt.find("GovLengthRange>");
    ASSERT_NE(std::string::npos, ulGovRange) << strOpt;
    const std::string strGovMax = TextOf(strOpt.substr(ulGovRange), "Max");
    const std::string strGov = "GovLength>" + TextOf(strSet, "GovLength") + "<";
    const size_t ulGov = strSet.find(strGov);
    ASSERT_NE(std::string::npos, ulGov) << strSet;
    strSet.replace(ulGov, strGov.size(), "GovLength>" + strGovMax + "<");
    strAns = Soap("<trt:SetVideoEncoderConfiguration>" + strSet +
                  "<trt:ForcePersistence>true</trt:ForcePersistence></trt:SetVideoEncoderConfiguration>");
    EXPECT_NE(std::string::npos, strAns.find("SetVideoEncoderConfigurationResponse"))
        << strAns << strSet << Lines(m_pRoot->ReadFile("/var/log/oag.log") + m_pRoot->ReadFile("/var/log/core.log"),
                                     "Invalid input");
    /* the recorder writes every stream back; each to its own configuration */
    const auto SetOf = [&](const std::string &strToken) {
        for (const std::string &str : stSim.Requests("SetVideoEncoderConfiguration"))
            if (str.find("token=\"" + strToken + "\"") != std::string::npos)
                return str;
        return std::string();
    };
    EXPECT_TRUE(pProc->WaitFor([&] { return !SetOf("enc_third").empty(); }, 15000)) << stSim.Log();
    EXPECT_EQ("20", TextOf(SetOf("enc_sub"), "FrameRateLimit")) << SetOf("enc_sub");
    EXPECT_EQ("1280", TextOf(SetOf("enc_sub"), "Width")) << SetOf("enc_sub");
    EXPECT_EQ("25", TextOf(SetOf("enc_main"), "FrameRateLimit")) << SetOf("enc_main");
    EXPECT_EQ("1920", TextOf(SetOf("enc_main"), "Width")) << SetOf("enc_main");
    EXPECT_EQ("20", TextOf(Encoder("00101"), "FrameRateLimit"));
    EXPECT_EQ(TextOf(strMain, "FrameRateLimit"), TextOf(Encoder("00100"), "FrameRateLimit"));

    /* The same stream behind a camera that lists no audio output: it has
     * no talk point, so its back channel's SETUP fails, and the PLAY that
     * follows fails too rather than answer 200 for a talk never started. */
    m_pRoot->WriteFile("/tmp/sim2/.keep", "");
    OnvifSimPeer stMute(m_pRoot->Dir() + "/tmp/sim2");
    ASSERT_TRUE(stMute.Started());
    stMute.SetScenario("user admin\npassword S1m-pass\nbody GetStreamUri " + stMute.WriteFile("uri.xml", strUri) +
                       "\n");
    ASSERT_NO_FATAL_FAILURE(NvrBinaryAddCamera(stClient, u32LoginId, stMute.Port(), 1));
    ASSERT_TRUE(pProc->WaitFor(
        [&] {
            strProfiles = Soap("<trt:GetProfiles/>");
            return strProfiles.find("token:17/0/2/1/2/s0") != std::string::npos;
        },
        60000))
        << strProfiles;
    const std::string strMute = "rtsp://127.0.0.1:" + std::to_string(m_u16Rtsp) + "/unicast/c2/s0/live";
    std::vector<long> vecCodes;
    ASSERT_TRUE(pProc->WaitFor(
        [&] {
            vecCodes = TalkRoad(strMute);
            return !vecCodes.empty() && vecCodes[0] == 200;
        },
        30000))
        << testing::PrintToString(vecCodes);
    EXPECT_EQ((std::vector<long>{200, 200, 500, 500}), vecCodes);
    /* the refusal is the talk's check of the camera's audio output point
     * (50902), and the start of a talk without back channel fails too */
    const std::string strLogs = m_pRoot->ReadFile("/var/log/oag.log") + m_pRoot->ReadFile("/var/log/core.log");
    EXPECT_NE(std::string::npos, strLogs.find("(50902) Rsp error, rtsp is 10047.ChlId is 2.")) << Lines(strLogs, "Rsp");
    EXPECT_NE(std::string::npos, strLogs.find("Rsp error, rtsp is 10048.ChlId is 2.")) << Lines(strLogs, "Rsp");
}
