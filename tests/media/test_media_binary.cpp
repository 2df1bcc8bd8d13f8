/*
 * The real camera road through the real binary: a gst-rtsp-server camera
 * on loopback is added by a client through a custom RTSP protocol; once it
 * is online the media module has brought its main stream in, and a second
 * client's live (100) to its own UDP port gets RTP and ffprobe decodes it.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "src/conf/conf_custom_protocol.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/e2e/nvr_binary.h"
#include "tests/e2e/nvr_camera_road.h"
#include "tests/media/media_probe.h"
#include "tests/media/media_udp.h"
#include "tests/support/fake_module.h"
#include "tests/support/test_process.h"
#include "tests/support/test_root.h"
#include "tests/support/vmp_client.h"

namespace {

constexpr uint32_t kWaitMs = kTestWaitMs; /* only a hang waits this long */
constexpr uint32_t kProtocol = 120;

std::string Tail(const std::string &str) { return str.size() > 6000 ? str.substr(str.size() - 6000) : str; }

class MediaBinary : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pRoot = NvrBinaryRoot({"analog_channels=0", "digital_channels=4", "nics=1"}, &m_u16Port);
        ASSERT_NE(0, m_u16Port);
    }
    void TearDown() override
    {
        m_pKeeper.reset();
        m_stClient.Close();
        m_pProc.reset();
        m_pCamera.reset();
        m_pRoot.reset();
    }
    std::string Mt(const std::string &strCmd) { return NvrBinaryMt(*m_pRoot, strCmd, kWaitMs); }
    VmpFrame Ask(VmpRequest stReq)
    {
        VmpFrame stRsp;
        EXPECT_TRUE(m_stClient.Call(stReq.UserLog(m_u32LoginId), &stRsp, kWaitMs));
        return stRsp;
    }
    /* The test picture, a key frame every 4 (the client decodes from the
     * first one within the dozen frames it reads), served with its
     * parameter sets in band (the client's SDP names none), in a loop: it
     * streams however long the camera takes to come online. */
    void StartCamera() { NvrCameraStart(*m_pRoot, "160x120", 4, &m_pCamera, &m_u16CamPort, 8, true); }

    std::unique_ptr<TestRoot> m_pRoot;
    std::unique_ptr<TestProcess> m_pProc;
    std::unique_ptr<TestProcess> m_pCamera;
    VmpClient m_stClient;
    uint16_t m_u16Port = 0;
    uint16_t m_u16CamPort = 0;
    uint32_t m_u32LoginId = 0;
    std::unique_ptr<NvrLoginKeeper> m_pKeeper;
};

/* The camera is set to interleaved: its stream address is kept only for
 * that transport, so the whole road (base information, the registry's
 * connect type, media's setup, the camera side's RTSP client) must carry
 * it for any RTP to arrive. */
TEST_F(MediaBinary, AddedRtspCameraIsLiveForAClient)
{
    ASSERT_NO_FATAL_FAILURE(StartCamera());
    ASSERT_NO_FATAL_FAILURE(NvrBinaryStart(*m_pRoot, {"NVR_CLOCK=scale:20"}, &m_pProc));
    ASSERT_TRUE(m_stClient.Connect(m_u16Port));
    ASSERT_NO_FATAL_FAILURE(NvrBinaryLoginAdmin(m_stClient, kWaitMs, &m_u32LoginId));
    /* the fast clock runs through a login's keep-alive time in 4.5 s; its
     * lapse would end the live while ffprobe starts */
    m_pKeeper = std::make_unique<NvrLoginKeeper>(m_u16Port, m_u32LoginId);

    /* the camera's RTSP access as a custom protocol, then the camera */
    VMP_RES_CODE_S stCode{};
    ASSERT_NO_FATAL_FAILURE(NvrCameraAdd(m_stClient, m_u32LoginId, kWaitMs, kProtocol, m_u16CamPort, &stCode));
    VmpFrame stRsp;

    /* the camera goes online, media brings its main stream in and the
     * camera's stream settings reach "conf" (the admission reads the bit
     * rate there): until then a live is refused */
    uint16_t u16Recv = 0;
    auto Live = [&] {
        VMP_MEDIA_ADDR_S stTo{};
        stTo.u8Kind = 1;
        stTo.u16Port = u16Recv;
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stTo.stAddr);
        return Ask(VmpRequest(VMP_MSG_MEDIA_START_LIVE, m_stClient.NextSeq())
                       .Ie(VMP_IE_RES_CODE, stCode)
                       .Ie(VMP_IE_MEDIA_ADDR, stTo)
                       .Ie(502, VMP_U32_S{0})
                       .Ie(VMP_IE_STREAM_INDEX, VMP_U32_S{1}));
    };
    const int s32Recv = MdUdpBound(&u16Recv);
    auto tNext = std::chrono::steady_clock::now();
    std::vector<uint16_t> vecRefusals;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (std::chrono::steady_clock::now() < tNext)
                return false;
            tNext += std::chrono::milliseconds(250); /* one ask a quarter second */
            stRsp = Live();
            if (stRsp.stHead.u8Type != BP_MSG_TYPE_RSP_OK && (vecRefusals.empty() || vecRefusals.back() != stRsp.stHead.u16Status))
                vecRefusals.push_back(stRsp.stHead.u16Status);
            return stRsp.stHead.u8Type == BP_MSG_TYPE_RSP_OK;
        },
        60000))
        << "the camera's stream never became live; last refusal " << stRsp.stHead.u16Status << Tail(m_pProc->Stdout());
    for (uint16_t u16 : vecRefusals)
        EXPECT_TRUE(u16 == 50301 || u16 == 102) << "refused with " << u16 << " while coming online";
    /* the track names the camera's payload type when the camera side
     * reported one; the clip's payloader uses 96 */
    uint16_t au16Track[2] = {2, 96};
    uint8_t au8Track[4] = {};
    if (stRsp.IeAs(626, &au8Track))
        memcpy(au16Track, au8Track, 4);
    EXPECT_EQ(2u, au16Track[0]) << "H.264";
    VMP_MEDIA_ADDR_S stHttp{};
    EXPECT_TRUE(stRsp.IeAs(VMP_IE_MEDIA_ADDR, &stHttp));

    /* RTP reaches the client's port */
    size_t ulPackets = 0;
    for (pollfd stPfd{s32Recv, POLLIN, 0}; ulPackets < 50 && poll(&stPfd, 1, 5000) == 1; ulPackets++) {
        uint8_t au8[2048];
        (void)recv(s32Recv, au8, sizeof(au8), 0);
    }
    close(s32Recv);
    ASSERT_EQ(50u, ulPackets) << "RTP to the client's port" << Mt("oag_ctrl sdstreams") << Mt("media media in")
                              << Mt("media media io") << Tail(m_pProc->Stdout());

    /* the client decodes what reaches its port */
    const std::string strSdp = m_pRoot->Dir() + "/client.sdp";
    MdWriteSdp(strSdp, "127.0.0.1", u16Recv, au16Track[1], "H264", "packetization-mode=1");
    TestProcess stProbe(MdProbeArgv(strSdp), m_pRoot->Dir());
    int s32Code = -1;
    ASSERT_TRUE(stProbe.Wait(kTestProcessWaitMs, &s32Code)) << stProbe.Stderr() << Mt("oag_ctrl sdstreams") << Mt("media media io")
                                                 << Tail(m_pProc->Stdout());
    EXPECT_EQ(0, s32Code) << stProbe.Stderr();
    EXPECT_GE(MdFramesDecoded(stProbe.Stdout()), 5u) << stProbe.Stdout() << stProbe.Stderr()
                                                     << Mt("oag_ctrl sdstreams") << Mt("media media io");

    /* the process's start-up constructors gave media its replenishment side */
    const std::string strAnr = Mt("media media Anr");
    EXPECT_NE(std::string::npos, strAnr.find("ChlID       IPAddr")) << strAnr;
}

} // namespace
