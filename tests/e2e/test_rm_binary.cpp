/*
 * The channel registry in the real binary: cameras added by a client are
 * still there, byte for byte, after the process is killed with SIGKILL and
 * started again ("chanlist" and the stored camera records).
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/media/media_probe.h"
#include "tests/media/media_udp.h"
#include "tests/support/sgc_test_camera.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

constexpr uint32_t kWaitMs = kTestWaitMs; /* only a hang waits this long */

class RmBinary : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pRoot = NvrBinaryRoot({"analog_channels=4", "digital_channels=16", "alarm_in=4", "alarm_out=2", "nics=1"},
                                &m_u16Port);
        ASSERT_NE(0, m_u16Port);
    }
    /* bScaled: the platform clock runs 20 times as fast */
    void Start(bool bScaled = true)
    {
        ASSERT_NO_FATAL_FAILURE(
            NvrBinaryStart(*m_pRoot, bScaled ? std::vector<std::string>{"NVR_CLOCK=scale:20"} : std::vector<std::string>{},
                           &m_pProc));
        ASSERT_TRUE(m_stClient.Connect(m_u16Port));
        ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(m_stClient, kWaitMs, &m_u32LoginId));
        m_pKeeper = std::make_unique<NvrLoginKeeper>(m_u16Port, m_u32LoginId); /* the fast clock's 4.5 s */
    }
    void KillHard()
    {
        m_pKeeper.reset();
        m_stClient.Close();
        m_pProc->Kill();
        m_pProc.reset();
    }
    void TearDown() override
    {
        if (m_pProc != nullptr)
            KillHard();
        m_pRoot.reset();
    }
    VmpFrame Ask(VmpRequest stReq)
    {
        VmpFrame stRsp;
        EXPECT_TRUE(m_stClient.Call(stReq.UserLog(m_u32LoginId), &stRsp, kWaitMs));
        return stRsp;
    }
    uint16_t Add(const char *pszAddr)
    {
        VMP_SERVER_ADDR_S stAddr{};
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszAddr, &stAddr.stAddr);
        stAddr.u16Port = 80;
        VMP_LOGIN_ACCOUNT_S stAcc{};
        snprintf(stAcc.szUserName, sizeof(stAcc.szUserName), "%s", "admin");
        return Ask(VmpRequest(VMP_MSG_IPC_ADD, m_stClient.NextSeq())
                       .Ie(VMP_IE_SERVER_ADDR, stAddr)
                       .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                       .Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{1, 0, 1, 0}))
            .stHead.u16Status;
    }
    std::string ChanList()
    {
        TestProcess stMt({TestBinary("tools/nvrmt"), "--root", m_pRoot->Dir(), "run", "rm", "chanlist"}, m_pRoot->Dir());
        int s32Code = -1;
        EXPECT_TRUE(stMt.Wait(kWaitMs, &s32Code));
        EXPECT_EQ(0, s32Code) << stMt.Stderr();
        return stMt.Stdout();
    }
    /* Every camera's record as 1703 answers it. */
    std::vector<std::vector<uint8_t>> Cameras()
    {
        std::vector<std::vector<uint8_t>> vec;
        for (uint8_t m = 1; m <= 16; m++) {
            const VmpFrame stRsp = Ask(VmpRequest(VMP_MSG_IPC_QRY, m_stClient.NextSeq())
                                           .Ie(VMP_IE_RES_CODE, VMP_RES_CODE_S{17, 0, m, 0, 1, 0, 0,
                                                                               static_cast<uint8_t>(m + 4)}));
            vec.push_back(stRsp.vecBody);
        }
        return vec;
    }

    std::unique_ptr<TestRoot> m_pRoot;
    std::unique_ptr<TestProcess> m_pProc;
    VmpClient m_stClient;
    uint16_t m_u16Port = 0;
    uint32_t m_u32LoginId = 0;
    std::unique_ptr<NvrLoginKeeper> m_pKeeper;
};

/* At the real clock: under load a twentyfold clock ran the add's own
 * waits inside the recorder out (status 114). */
TEST_F(RmBinary, AddedCamerasSurviveSigkill)
{
    Start(false);
    for (const char *psz : {"10.30.0.1", "10.30.0.2", "10.30.0.3"})
        ASSERT_EQ(0u, Add(psz));
    const std::string strBefore = ChanList();
    ASSERT_NE(std::string::npos, strBefore.find("10.30.0.3:80")) << strBefore;
    const auto vecBefore = Cameras();
    KillHard();
    Start(false);
    EXPECT_EQ(strBefore, ChanList());
    EXPECT_EQ(vecBefore, Cameras());
}


/* A GB/T 28181 camera added by a client on channel 5: the camera side
 * listens on the port the factory settings give, the camera (the test, on
 * 127.0.0.2) registers with the channel's password, is learnt and the
 * channel goes on-line ("rm" channel list, "sgc-device-list"); a new port
 * set by a client moves the side there, a port in use is refused and the
 * side stays. */
TEST_F(RmBinary, GbCameraAddedByAClientRegistersAndFollowsThePort)
{
    using namespace sgctest;
    const char *const pszCode = "34020000001320000005";
    /* a board with the GB/T 28181 device side, which serves the SIP settings */
    m_pRoot = NvrBinaryRoot({"analog_channels=4", "digital_channels=16", "nics=1", "features=1"}, &m_u16Port);
    const uint16_t u16Sip = VmpFreePort();
    m_pRoot->WriteFactory("port.6.u16=" + std::to_string(m_u16Port) +
                                                        "\n131.4.u16=" + std::to_string(u16Sip) +
                                                        "\n131.6.u16=3600\n131.8.str48=" + kRealm + "\n");
    /* the platform's own clock: the manager's waits on other modules hold */
    ASSERT_NO_FATAL_FAILURE(Start(false));
    VMP_SERVER_ADDR_S stAddr{};
    BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.2", &stAddr.stAddr);
    stAddr.u16Port = 5060;
    VMP_LOGIN_ACCOUNT_S stAcc{};
    snprintf(stAcc.szPassword, sizeof(stAcc.szPassword), "%s", kPassword);
    VMP_RES_ID_S stId{};
    snprintf(stId.szResId, sizeof(stId.szResId), "%s", pszCode);
    const VmpFrame stAdd = Ask(VmpRequest(VMP_MSG_IPC_ADD, m_stClient.NextSeq())
                                   .Ie(VMP_IE_SERVER_ADDR, stAddr)
                                   .Ie(VMP_IE_LOGIN_ACCOUNT, stAcc)
                                   .Ie(VMP_IE_IPC_ATTR, VMP_IPC_ATTR_S{3, 1, 1, 0})
                                   .Ie(VMP_IE_CHL_SPECIFIED, VMP_CHL_SPECIFIED_S{1})
                                   .Ie(VMP_IE_IPC_CHL_MAP, VMP_IPC_CHL_MAP_S{1, 5, 0})
                                   .Ie(VMP_IE_RES_ID, stId));
    ASSERT_EQ(0u, stAdd.stHead.u16Status);

    Camera cam(u16Sip, pszCode);
    /* the channel's login follows the answer: until then the code is unknown */
    int s32Status = 0;
    for (int i = 0; i < 50 && s32Status != 401; i++) {
        cam.Register(3600);
        s32Status = cam.Status();
    }
    ASSERT_EQ(s32Status, 401);
    cam.Register(3600, cam.Nonce());
    ASSERT_EQ(cam.Status(), 200);
    ASSERT_NO_FATAL_FAILURE(cam.Learn({"34020000001340000001", "34020000001340000002"}, "6/3"));
    const std::regex reOnline("\r\n +[0-9]+ +IPC +Online");
    std::string strList;
    for (int i = 0; i < 50 && !std::regex_search(strList, reOnline); i++)
        strList = ChanList();
    EXPECT_TRUE(std::regex_search(strList, reOnline)) << strList;
    TestProcess stMt({TestBinary("tools/nvrmt"), "--root", m_pRoot->Dir(), "run", "oag_mgr", "sgc-device-list", "0"},
                     m_pRoot->Dir());
    int s32Code = -1;
    ASSERT_TRUE(stMt.Wait(kWaitMs, &s32Code));
    EXPECT_NE(stMt.Stdout().find(pszCode), std::string::npos) << stMt.Stdout();

    /* live: the recorder pulls the channel's stream with an INVITE to the
     * camera (the driver's stream-in address in the offer), the camera's
     * 200 is acknowledged, its PS over RTP comes in, and a client's UDP live
     * stream of the channel is H.264 RTP that ffprobe decodes */
    VMP_RES_CODE_S stCode{};
    ASSERT_TRUE(stAdd.IeAs(VMP_IE_RES_CODE, &stCode));
    const std::string strInvite = cam.NextRequest("^INVITE ");
    ASSERT_FALSE(strInvite.empty());
    const std::string strMediaAddr = Match(strInvite, "\r\nc=IN IP4 ([0-9.]+)\r\n");
    const std::string strMediaPort = Match(strInvite, "\r\nm=video ([0-9]+) RTP/AVP 96\r\n");
    const std::string strSsrc = Match(strInvite, "\r\ny= *([0-9]+)\r\n");
    ASSERT_FALSE(strMediaPort.empty()) << strInvite;
    EXPECT_NE(strInvite.find(std::string("Subject: ") + pszCode + ":0"), std::string::npos) << strInvite;
    EXPECT_NE(strInvite.find("\r\nf=v//"), std::string::npos) << strInvite;
    cam.Reply(strInvite, 200, "v=0\r\no=" + std::string(pszCode) + " 0 0 IN IP4 127.0.0.2\r\ns=Play\r\n"
                              "c=IN IP4 127.0.0.2\r\nt=0 0\r\nm=video 15060 RTP/AVP 96\r\na=sendonly\r\n"
                              "a=rtpmap:96 PS/90000\r\ny=" + strSsrc + "\r\n");
    EXPECT_FALSE(cam.NextRequest("^ACK ").empty());
    TestProcess stPs({TestBinary("tests/support/nvr_gst_rtsp_camera"), "--ps-rtp", strMediaAddr + ":" + strMediaPort,
                      "--ssrc", strSsrc, "--h264", "--size", "160x120"},
                     m_pRoot->Dir());
    uint16_t u16Recv = 0;
    const int s32Recv = MdUdpBound(&u16Recv);
    VMP_MEDIA_ADDR_S stTo{};
    stTo.u8Kind = 1;
    stTo.u16Port = u16Recv;
    BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stTo.stAddr);
    VmpFrame stLive;
    /* the stream-in is ready once the camera's first frames came in */
    for (int i = 0; i < 100 && stLive.stHead.u8Type != BP_MSG_TYPE_RSP_OK; i++) {
        if (i > 0)
            (void)poll(nullptr, 0, 100);
        stLive = Ask(VmpRequest(VMP_MSG_MEDIA_START_LIVE, m_stClient.NextSeq())
                         .Ie(VMP_IE_RES_CODE, stCode)
                         .Ie(VMP_IE_MEDIA_ADDR, stTo)
                         .Ie(502, VMP_U32_S{0})
                         .Ie(VMP_IE_STREAM_INDEX, VMP_U32_S{1}));
        EXPECT_TRUE(stLive.stHead.u8Type == BP_MSG_TYPE_RSP_OK || stLive.stHead.u16Status == 50301)
            << stLive.stHead.u16Status;
    }
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stLive.stHead.u8Type) << stLive.stHead.u16Status << stPs.Stderr() << strInvite;
    /* the answer names the video track as for any camera (IE 626, in a
     * live answer the kind first): H.264 rebuilt from the camera's program
     * stream, under the camera's payload type */
    struct {
        uint16_t u16Kind;
        uint16_t u16Pt;
    } stTrack{};
    ASSERT_TRUE(stLive.IeAs(VMP_IE_STREAM_TRACK, &stTrack));
    EXPECT_EQ("2/96", std::to_string(stTrack.u16Kind) + "/" + std::to_string(stTrack.u16Pt));
    size_t ulPackets = 0;
    for (pollfd stPfd{s32Recv, POLLIN, 0}; ulPackets < 50 && poll(&stPfd, 1, 5000) == 1; ulPackets++) {
        uint8_t au8[2048];
        (void)recv(s32Recv, au8, sizeof(au8), 0);
    }
    close(s32Recv);
    ASSERT_EQ(50u, ulPackets) << "RTP to the client's port" << stPs.Stderr();
    const std::string strSdp = m_pRoot->Dir() + "/client.sdp";
    MdWriteSdp(strSdp, "127.0.0.1", u16Recv, 96, "H264", "packetization-mode=1");
    /* joined mid-way: key frames come every 25 frames */
    TestProcess stProbe(MdProbeArgv(strSdp, 60), m_pRoot->Dir());
    ASSERT_TRUE(stProbe.Wait(kTestProcessWaitMs, &s32Code)) << stProbe.Stderr();
    EXPECT_EQ(0, s32Code) << stProbe.Stderr();
    EXPECT_GE(MdFramesDecoded(stProbe.Stdout()), 5u) << stProbe.Stdout() << stProbe.Stderr();
    stPs.Kill();

    /* a port in use is refused; a free one moves the side */
    auto setPort = [&](uint16_t u16Port) {
        VMP_SIP_INFO_S stSip{};
        stSip.u8Value = 3;
        stSip.u16LocalPort = u16Port;
        stSip.u16Value = 3600;
        snprintf(stSip.szLocalId, sizeof(stSip.szLocalId), "%s", kRealm);
        return Ask(VmpRequest(VMP_MSG_SET_SIP_INFO, m_stClient.NextSeq()).Ie(VMP_IE_SIP_INFO, stSip)).stHead;
    };
    Camera held(u16Sip, "34020000001320000099"); /* its socket holds a port */
    EXPECT_NE(setPort(held.Port()).u16Status, 0u);
    EXPECT_EQ(cam.RegisterFully(), 200) << "the old port still serves";
    const uint16_t u16New = VmpFreePort();
    EXPECT_EQ(setPort(u16New).u16Status, 0u);
    cam.Retarget(u16New);
    EXPECT_EQ(cam.RegisterFully(), 200);
}

} // namespace
