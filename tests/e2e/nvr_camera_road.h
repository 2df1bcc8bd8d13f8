/*
 * A camera on the client's camera road for black-box tests: an ffmpeg
 * clip served by the gst-rtsp-server test camera on loopback (parameter
 * sets in band), its RTSP access stored as a custom protocol and the camera
 * added on channel 1 through the gateway. Call under
 * ASSERT_NO_FATAL_FAILURE.
 */
#ifndef NVR_TESTS_E2E_NVR_CAMERA_ROAD_H
#define NVR_TESTS_E2E_NVR_CAMERA_ROAD_H

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "src/conf/conf_custom_protocol.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

/* One line of the recorder's "oag_ctrl rtspclient" listing: a camera
 * stream it pulls, its state (4 playing) and the time from the client's
 * start to its PLAY answer (0 before). */
struct NvrRtspClient {
    std::string strAddr;
    uint32_t u32Port = 0;
    uint32_t u32State = 0;
    uint64_t u64PlayMs = 0;
};

inline std::vector<NvrRtspClient> NvrRtspClients(const std::string &strOut)
{
    std::vector<NvrRtspClient> vec;
    std::istringstream iss(strOut);
    std::string strLine;
    while (std::getline(iss, strLine)) {
        std::istringstream issLine(strLine);
        NvrRtspClient st;
        std::string strType, strUri;
        if (issLine >> st.strAddr >> st.u32Port >> strType >> st.u32State >> st.u64PlayMs >> strUri &&
            (strType == "TCP" || strType == "UDP"))
            vec.push_back(st);
    }
    return vec;
}

/* The rows of "sdstreams", the driver's stream counters in its column order
 * (mixer, fd, udp, vrtp-pkts, vrtp-bytes, v-frames, artp-pkts, a-frames,
 * rtcp-pkts, kept, unread, dropped); the header and short rows left out. */
inline std::vector<std::array<uint64_t, 12>> NvrSdStreams(const std::string &strOut)
{
    std::vector<std::array<uint64_t, 12>> vec;
    std::istringstream iss(strOut);
    std::string strLine;
    while (std::getline(iss, strLine)) {
        std::istringstream issLine(strLine);
        std::array<uint64_t, 12> au64{};
        size_t ulNum = 0;
        while (ulNum < au64.size() && issLine >> au64[ulNum])
            ulNum++;
        if (ulNum >= 11)
            vec.push_back(au64);
    }
    return vec;
}

/* How many streams of the loopback camera at u16Port the listing shows
 * playing. */
inline size_t NvrRtspPlaying(const std::string &strOut, uint16_t u16Port)
{
    size_t n = 0;
    for (const NvrRtspClient &st : NvrRtspClients(strOut))
        n += st.strAddr == "127.0.0.1" && st.u32Port == u16Port && st.u32State == 4 && st.u64PlayMs != 0 ? 1 : 0;
    return n;
}

/* u32Sec seconds of the test picture of that size with a key frame every
 * u32Gop frames; the camera's RTSP port in *pu16Port (u16At when not 0: a
 * port the test chose, where a camera it added is expected). The camera
 * plays the clip once per client, or with bLoop over and over until it is
 * killed (its times running on): a test whose waits may outlast any clip
 * takes that. It prints each answer it sends and the time it took
 * (NvrCameraAnswerMs). */
inline void NvrCameraStart(const TestRoot &stRoot, const std::string &strSize, uint32_t u32Gop,
                           std::unique_ptr<TestProcess> *ppCamera, uint16_t *pu16Port, uint32_t u32Sec = 60,
                           bool bLoop = false, uint16_t u16At = 0)
{
    const std::string strClip = stRoot.Dir() + (bLoop ? "/clip.h264" : "/clip.mov");
    std::vector<std::string> vecMake = {TestWhich("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                        "-f", "lavfi", "-i", "testsrc=size=" + strSize + ":rate=25", "-t",
                                        std::to_string(u32Sec), "-pix_fmt", "yuv420p", "-g", std::to_string(u32Gop),
                                        "-bf", "0", "-c:v", "libx264"};
    if (bLoop) /* an elementary stream with its parameter sets before each key frame */
        vecMake.insert(vecMake.end(), {"-bsf:v", "h264_mp4toannexb", "-f", "h264"});
    vecMake.push_back(strClip);
    TestProcess stMake(vecMake, stRoot.Dir());
    int s32Code = -1;
    /* a loaded machine encodes a long clip slower than it plays */
    ASSERT_TRUE(stMake.Wait(std::max<uint32_t>(60000, 2000 * u32Sec), &s32Code));
    ASSERT_EQ(0, s32Code) << stMake.Stderr();
    const std::string strSource =
        bLoop ? "multifilesrc location=" + strClip +
                    " loop=true caps=\"video/x-h264,stream-format=byte-stream,framerate=25/1\" ! h264parse ! "
                    "identity name=stamp"
              : "filesrc location=" + strClip + " ! qtdemux name=d d.video_0 ! queue ! h264parse";
    std::vector<std::string> vecCam = {TestBinary("tests/support/nvr_gst_rtsp_camera"), "--log-answers"};
    if (u16At != 0)
        vecCam.insert(vecCam.end(), {"--port", std::to_string(u16At)});
    vecCam.insert(vecCam.end(), {"/cam", "( " + strSource + " ! rtph264pay name=pay0 pt=96 config-interval=-1 )"});
    *ppCamera = std::make_unique<TestProcess>(vecCam, stRoot.Dir());
    TestProcess &stCam = **ppCamera;
    ASSERT_TRUE(stCam.WaitFor([&] { return stCam.Stdout().find("READY ") != std::string::npos; }, 30000))
        << stCam.Stderr();
    const std::string strOut = stCam.Stdout();
    *pu16Port = static_cast<uint16_t>(std::stoul(strOut.substr(strOut.find("READY ") + 6)));
}

/* A live 320x240 test picture at 10 frames a second, one GStreamer
 * pipeline for every client; the camera's RTSP port in *pu16Port. */
inline void NvrSharedCameraStart(const TestRoot &stRoot, std::unique_ptr<TestProcess> *ppCamera, uint16_t *pu16Port)
{
    *ppCamera = std::make_unique<TestProcess>(
        std::vector<std::string>{TestBinary("tests/support/nvr_gst_rtsp_camera"), "--shared", "/cam",
                                 "( videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=10/1 ! "
                                 "openh264enc ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=1 )"},
        stRoot.Dir());
    TestProcess &stCam = **ppCamera;
    ASSERT_TRUE(stCam.WaitFor([&] { return stCam.Stdout().find("READY ") != std::string::npos; }, 30000))
        << stCam.Stderr();
    const std::string strOut = stCam.Stdout();
    *pu16Port = static_cast<uint16_t>(std::stoul(strOut.substr(strOut.find("READY ") + 6)));
}

/* A recorder started once for a suite (the Env of an NvrSuite derives from
 * it): a root with IP channels whose web, RTSP, client message and ONVIF
 * servers are on free ports, a test camera (pCamera, its RTSP port in
 * u16CamPort), the binary, and stClient logged in as the factory
 * administrator. The Env's Start makes the root, starts its camera and
 * peers, then the binary, each step under ASSERT_NO_FATAL_FAILURE. */
struct NvrRecorderEnv {
    /* The root with these board keys and the free service ports. */
    void MakeRoot(const std::vector<std::string> &vecBoard = {"analog_channels=0", "digital_channels=4", "nics=1"})
    {
        pRoot = NvrBinaryRoot(vecBoard, &u16Sdk);
        ASSERT_NE(0, u16Sdk);
        ASSERT_NO_FATAL_FAILURE(NvrBinaryServicePorts(*pRoot, u16Sdk, &u16Http, &u16Rtsp, &u16Onvif));
    }
    /* Starts the binary and logs stClient in; with bKeep, pKeeper keeps the
     * login alive through a suite whose clock may outrun it. */
    void StartLoggedIn(uint32_t u32WaitMs, bool bKeep = false)
    {
        ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*pRoot, {}, &pProc));
        ASSERT_TRUE(stClient.Connect(u16Sdk));
        ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(stClient, u32WaitMs, &u32LoginId));
        if (bKeep)
            pKeeper = std::make_unique<NvrLoginKeeper>(u16Sdk, u32LoginId);
    }

    std::unique_ptr<TestRoot> pRoot;
    std::unique_ptr<TestProcess> pCamera;
    std::unique_ptr<TestProcess> pProc;
    std::unique_ptr<NvrLoginKeeper> pKeeper;
    VmpClient stClient;
    uint16_t u16Sdk = 0;
    uint16_t u16Http = 0;
    uint16_t u16Rtsp = 0;
    uint16_t u16Onvif = 0;
    uint16_t u16CamPort = 0;
    uint32_t u32LoginId = 0;
    bool bReady = false;
};

/* The recorder's ONVIF profile token of stream s of the channel with that
 * resource code. */
inline std::string NvrProfileToken(const VMP_RES_CODE_S &st, int s)
{
    return "token:" + std::to_string(st.u8DevType) + "/" + std::to_string(st.u8DevIndex) + "/" +
           std::to_string(st.u8MappingChlIndex) + "/" + std::to_string(st.u8ResType) + "/" +
           std::to_string(st.u8ChlID) + "/s" + std::to_string(s);
}

/* An ONVIF camera's GetStreamUri answer naming the stream of the camera on
 * loopback port u16Port. */
inline std::string NvrCameraStreamUri(uint16_t u16Port)
{
    return "<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://127.0.0.1:" + std::to_string(u16Port) +
           "/cam</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false"
           "</tt:InvalidAfterReboot><tt:Timeout>PT60S</tt:Timeout></trt:MediaUri></trt:GetStreamUriResponse>";
}

/* The time the camera took over the answers it printed from byte ulFrom of
 * its output on: what a client's set-up spent waiting on the camera. */
inline uint64_t NvrCameraAnswerMs(const TestProcess &stCam, size_t ulFrom)
{
    std::istringstream iss(stCam.Stdout().substr(std::min(ulFrom, stCam.Stdout().size())));
    uint64_t u64Ms = 0;
    for (std::string strLine; std::getline(iss, strLine);) {
        unsigned uCode = 0;
        unsigned long long ullMs = 0;
        if (sscanf(strLine.c_str(), "ANSWER %u %llu ms", &uCode, &ullMs) == 2)
            u64Ms += ullMs;
    }
    return u64Ms;
}

/* The camera's RTSP access as custom protocol u32Protocol (interleaved),
 * then the camera itself at pszAddr; its resource code in *pstCode. The
 * registry keeps one channel per camera address and port: several channels
 * of the same RTSP camera each name another u16AddrPort (the RTSP port is
 * the protocol's). The camera has a main and, unless bSub is false, a sub
 * stream, on the same path unless pszSubPath names another: the recorder
 * pulls every stream a camera has. */
inline void NvrCameraAdd(VmpClient &stClient, uint32_t u32LoginId, uint32_t u32WaitMs, uint32_t u32Protocol,
                         uint16_t u16CamPort, VMP_RES_CODE_S *pstCode, uint16_t u16AddrPort = 80,
                         const char *pszAddr = "127.0.0.1", bool bSub = true, const char *pszSubPath = "cam")
{
    auto Ask = [&](VmpRequest stReq) {
        VmpFrame stRsp;
        EXPECT_TRUE(stClient.Call(stReq.UserLog(u32LoginId), &stRsp, u32WaitMs));
        return stRsp;
    };
    CFG_CUSTOM_PROTOCOL_S stProto = {};
    stProto.u32ProtocolNo = u32Protocol;
    stProto.u32MainEnable = 1;
    stProto.u32SubEnable = bSub ? 1 : 0;
    stProto.u32ProtocolType = CONF_CUSTOM_PROTOCOL_TYPE_RTSP;
    stProto.u32Transport = 1; /* interleaved */
    stProto.u16Port = u16CamPort;
    snprintf(stProto.szMainPath, sizeof(stProto.szMainPath), "cam");
    snprintf(stProto.szSubPath, sizeof(stProto.szSubPath), "%s", pszSubPath);
    VMP_CUSTOM_PROTOCOL_S stIe = {};
    memcpy(&stIe, &stProto, sizeof(stIe));
    VmpFrame stRsp = Ask(VmpRequest(VMP_MSG_SET_CPROTOCOL, stClient.NextSeq()).Ie(VMP_IE_CUSTOM_PROTOCOL, stIe));
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type) << stRsp.stHead.u16Status;
    VMP_SERVER_ADDR_S stAddr{};
    BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszAddr, &stAddr.stAddr);
    stAddr.u16Port = u16AddrPort;
    VMP_LOGIN_ACCOUNT_S stAcc{};
    snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", "admin");
    stRsp = Ask(VmpRequest(VMP_MSG_IPC_ADD, stClient.NextSeq())
                    .Ie(VMP_IE_SERVER_ADDR, stAddr)
                    .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                    .Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{static_cast<uint8_t>(u32Protocol), 0, 1, 0})
                    .Ie(VMP_IE_IPC_CHL_MAP, VMP_IPC_CHL_MAP_S{1, 0, 0}));
    ASSERT_EQ(0u, stRsp.stHead.u16Status);
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_RES_CODE, pstCode));
}

#endif
