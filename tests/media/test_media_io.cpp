/*
 * Live sessions through the real gateway: a client's 100 attaches an out
 * to the READY stream of a camera whose RTP comes from ffmpeg, and
 * ffprobe, given an SDP built from the answer and the stream description,
 * decodes what reaches the client's UDP port; a second client shares the
 * stream; admission by output bandwidth; who may stop a session.
 */
#include <poll.h>

#include <fstream>
#include <sstream>

#include "platform/bp/bp_sock.h"
#include "platform/sys/sys_clock.h"
#include "src/frame/core_text.h"
#include "src/frame/user_func.h"
#include "src/vmp_msg/vmp_msg_chl_talk.h"
#include "tests/media/media_env.h"
#include "tests/media/media_probe.h"
#include "tests/support/mt_client.h"
#include "tests/support/netns_lab.h"
#include "tests/support/ps_check.h"
#include "tests/support/test_process.h"
#include "tests/support/vmp_client.h"
#include "tests/support/webserver_sim.h"

namespace {

/* The parameter sets x264 writes for the test picture, as ffmpeg's SDP
 * gives them (base64 text and bytes). */
struct ParamSets {
    std::string strSprop; /* H.265: the whole fmtp text after the payload type */
    std::vector<uint8_t> vecSps, vecPps;
    std::string strCodec = "H264";
    uint8_t u8Enc() const { return strCodec == "H265" ? 3 : 2; }
};

/* The stand-in camera: the test picture, a key frame every 10, parameter
 * sets out of band only (the client needs them from the description). */
std::vector<std::string> CameraArgs(const std::string &strCodec = "H264")
{
    std::vector<std::string> vec = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25"};
    if (strCodec == "H265")
        vec.insert(vec.end(), {"-c:v", "libx265", "-x265-params", "log-level=error"});
    else
        vec.insert(vec.end(), {"-c:v", "libx264"});
    vec.insert(vec.end(), {"-g", "10", "-bf", "0", "-flags", "+global_header"});
    return vec;
}

std::vector<uint8_t> Base64Bytes(const std::string &str)
{
    std::vector<uint8_t> vec(1024);
    uint32_t u32Len = static_cast<uint32_t>(vec.size());
    EXPECT_EQ(0u, CORE_Base64Decode(str.c_str(), vec.data(), &u32Len)) << str;
    vec.resize(u32Len);
    return vec;
}

/* The value of "name=" in an fmtp text, up to ';' or the line's end. */
std::string FmtpValue(const std::string &strText, const std::string &strName)
{
    size_t ulPos = strText.find(strName + "=");
    if (ulPos == std::string::npos)
        return {};
    ulPos += strName.size() + 1;
    return strText.substr(ulPos, strText.find_first_of(";\r\n", ulPos) - ulPos);
}

class MediaIo : public MediaEnv {
protected:
    ParamSets Sets(const std::string &strCodec = "H264")
    {
        const std::string strSdp = m_pRoot->Dir() + "/cam.sdp";
        std::vector<std::string> vec = {TestWhich("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
        const std::vector<std::string> vecCam = CameraArgs(strCodec);
        vec.insert(vec.end(), vecCam.begin(), vecCam.end());
        vec.insert(vec.end(), {"-frames:v", "1", "-f", "rtp", "-sdp_file", strSdp,
                               "rtp://127.0.0.1:" + std::to_string(VmpClosedPort())});
        TestProcess stRun(vec, m_pRoot->Dir());
        int s32Code = -1;
        EXPECT_TRUE(stRun.Wait(kTestProcessWaitMs, &s32Code));
        std::ifstream ifs(strSdp);
        std::stringstream ss;
        ss << ifs.rdbuf();
        const std::string strText = ss.str();
        ParamSets st;
        st.strCodec = strCodec;
        if (strCodec == "H265") {
            const size_t ulFmtp = strText.find("a=fmtp:96 ");
            EXPECT_NE(std::string::npos, ulFmtp) << strText;
            if (ulFmtp == std::string::npos)
                return st;
            st.strSprop = strText.substr(ulFmtp + 10, strText.find_first_of("\r\n", ulFmtp) - ulFmtp - 10);
            st.vecSps = Base64Bytes(FmtpValue(strText, "sprop-sps"));
            st.vecPps = Base64Bytes(FmtpValue(strText, "sprop-pps"));
            return st;
        }
        st.strSprop = FmtpValue(strText, "sprop-parameter-sets");
        EXPECT_FALSE(st.strSprop.empty()) << strText;
        if (st.strSprop.empty())
            return st;
        st.vecSps = Base64Bytes(st.strSprop.substr(0, st.strSprop.find(',')));
        st.vecPps = Base64Bytes(st.strSprop.substr(st.strSprop.find(',') + 1));
        return st;
    }

    /* Camera 1 with one stream, brought in with the given sets; the
     * mixer's stream-in port. */
    uint16_t CameraReady(const ParamSets &stSets)
    {
        ReportCamera(1, 1);
        Settle();
        Online(1);
        EXPECT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, 1));
        VMP_MEDIA_ADDR_S stAddr{};
        EXPECT_TRUE(MdIeOf(m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, 0)), VMP_IE_MEDIA_ADDR, &stAddr));
        AnswerSetup(0, 0, true, 96, stSets.vecSps, stSets.vecPps, stSets.u8Enc());
        EXPECT_TRUE(WaitCmd(VMP_MSG_MEDIA_START_FOR_IPC, 1));
        AnswerCmd(VMP_MSG_MEDIA_START_FOR_IPC, 0);
        Settle();
        return stAddr.u16Port;
    }

    /* ffprobe reads the SDP (connection line strConn, the answer's video
     * track on u16Port) while ffmpeg plays the camera into u16In, once
     * ffprobe holds its port pair; the frames it decoded at the test
     * picture's size. */
    size_t ProbeFrames(const ParamSets &stSets, const std::string &strConn, uint16_t u16Port, uint16_t u16Pt,
                       uint16_t u16In)
    {
        const std::string strSdp = m_pRoot->Dir() + "/client.sdp";
        MdWriteSdp(strSdp, strConn, u16Port, u16Pt, stSets.strCodec,
                   (stSets.strCodec == "H265" ? "" : "packetization-mode=1; sprop-parameter-sets=") + stSets.strSprop);
        TestProcess stProbe(MdProbeArgv(strSdp), m_pRoot->Dir());
        EXPECT_TRUE(stProbe.WaitFor([&] { return MdRtpPairTaken(u16Port); }, 10000))
            << "ffprobe does not listen: " << stProbe.Stderr();
        std::vector<std::string> vec = {TestWhich("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "error", "-re"};
        const std::vector<std::string> vecCam = CameraArgs(stSets.strCodec);
        vec.insert(vec.end(), vecCam.begin(), vecCam.end());
        vec.insert(vec.end(), {"-frames:v", "50", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(u16In)});
        TestProcess stCam(vec, m_pRoot->Dir());
        int s32Code = -1;
        EXPECT_TRUE(stProbe.Wait(kTestProcessWaitMs, &s32Code)) << stProbe.Stderr();
        EXPECT_EQ(0, s32Code) << stProbe.Stderr();
        EXPECT_TRUE(stCam.Wait(kTestProcessWaitMs, &s32Code));
        return MdFramesDecoded(stProbe.Stdout());
    }

    VmpRequest StopReq(uint32_t u32Task, bool bWithUser = true)
    {
        VmpRequest st = bWithUser ? Req(VMP_MSG_MEDIA_STOP_LIVE)
                                  : VmpRequest(VMP_MSG_MEDIA_STOP_LIVE, m_stClient.NextSeq());
        return st.Ie(VMP_IE_HANDLE, VMP_U32_S{u32Task});
    }
    static uint32_t TaskOf(const VmpFrame &stRsp)
    {
        VMP_U32_S st{};
        return stRsp.IeAs(VMP_IE_HANDLE, &st) ? st.u32Value : 0;
    }
};

/* A receiver's pair counts as taken only by the local ports bound: a
 * socket merely aimed at the port (its remote column names it) does not
 * count, one port of the two is not enough, and an IPv6 bind counts. */
TEST(MediaUdp, PairTakenReadsOnlyBoundLocalPorts)
{
    const uint16_t u16Port = MdFreeUdpPort();
    ASSERT_NE(0, u16Port);
    auto fnBind = [](int s32Family, uint16_t u16At) {
        const int s32Fd = socket(s32Family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int s32Ret = -1;
        if (s32Family == AF_INET6) {
            sockaddr_in6 st{};
            st.sin6_family = AF_INET6;
            st.sin6_addr = in6addr_loopback;
            st.sin6_port = htons(u16At);
            s32Ret = bind(s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st));
        } else {
            sockaddr_in st{};
            st.sin_family = AF_INET;
            st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            st.sin_port = htons(u16At);
            s32Ret = bind(s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st));
        }
        if (s32Ret != 0 && s32Fd >= 0) {
            close(s32Fd);
            return -1;
        }
        return s32Fd;
    };
    VmpClient stAimed, stAimedRtcp;
    ASSERT_TRUE(stAimed.OpenUdp(u16Port));
    ASSERT_TRUE(stAimedRtcp.OpenUdp(static_cast<uint16_t>(u16Port + 1)));
    EXPECT_FALSE(VmpUdpPortBound(u16Port)) << "a socket sending to the port does not hold it";
    EXPECT_FALSE(MdRtpPairTaken(u16Port));
    const int s32Rtp = fnBind(AF_INET, u16Port);
    ASSERT_GE(s32Rtp, 0);
    EXPECT_TRUE(VmpUdpPortBound(u16Port));
    EXPECT_FALSE(MdRtpPairTaken(u16Port)) << "RTCP's port is not bound yet";
    int s32Rtcp = fnBind(AF_INET6, static_cast<uint16_t>(u16Port + 1));
    if (s32Rtcp < 0) /* a host without IPv6 */
        s32Rtcp = fnBind(AF_INET, static_cast<uint16_t>(u16Port + 1));
    ASSERT_GE(s32Rtcp, 0);
    EXPECT_TRUE(MdRtpPairTaken(u16Port));
    close(s32Rtcp);
    close(s32Rtp);
    EXPECT_FALSE(VmpUdpPortBound(u16Port));
}

/* Sends one datagram, as the camera would, to a loopback port. */
ssize_t SendLoopback(uint16_t u16Port, const std::vector<uint8_t> &vecData)
{
    int s32Cam = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in stDst{};
    stDst.sin_family = AF_INET;
    stDst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stDst.sin_port = htons(u16Port);
    const ssize_t l = sendto(s32Cam, vecData.data(), vecData.size(), 0, reinterpret_cast<sockaddr *>(&stDst),
                             sizeof(stDst));
    close(s32Cam);
    return l;
}

/* Sends one RTP packet to a port and waits for it on a socket. */
bool RtpThrough(uint16_t u16In, int s32Recv)
{
    std::vector<uint8_t> vecRtp(30, 0x22);
    vecRtp[0] = 0x80;
    vecRtp[1] = 96;
    (void)SendLoopback(u16In, vecRtp);
    pollfd stPfd{s32Recv, POLLIN, 0};
    uint8_t au8Got[64];
    return poll(&stPfd, 1, 3000) == 1 && recv(s32Recv, au8Got, sizeof(au8Got), 0) == 30;
}

/* A client's live to its UDP port: the answer names the HTTP port, the
 * driver's 16 bytes and the video track; ffprobe decodes what arrives;
 * a second client on another port shares the same stream-in node. */
TEST_F(MediaIo, LiveToUdpReceiverDecodes)
{
    StartMedia(1, true);
    const ParamSets stSets = Sets();
    ASSERT_FALSE(stSets.vecSps.empty());
    const uint16_t u16In = CameraReady(stSets);
    ASSERT_EQ(MD_SI_STATE_READY, MD_SI_ArrayGetNodeByEncCode(MD_EncPoint(MdCam(1), 1))->u8State);

    const uint16_t u16Recv = MdFreeUdpPort();
    VmpFrame stRsp = Call(LiveReq(u16Recv));
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type) << stRsp.stHead.u16Status;
    const uint32_t u32Task = TaskOf(stRsp);
    EXPECT_NE(0u, u32Task);
    VMP_MEDIA_ADDR_S stAddr{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_MEDIA_ADDR, &stAddr));
    CFG_PORT_S stPort{};
    ASSERT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stPort));
    EXPECT_EQ(stPort.u16HttpPort, stAddr.u16Port);
    VMP_STREAM_SESSION_S stToken{};
    ASSERT_TRUE(stRsp.IeAs(573, &stToken));
    uint8_t au8Track[4] = {};
    ASSERT_TRUE(stRsp.IeAs(626, &au8Track));
    uint16_t au16Track[2];
    memcpy(au16Track, au8Track, 4);
    EXPECT_EQ(2u, au16Track[0]) << "video encoding H.264";
    EXPECT_EQ(96u, au16Track[1]) << "payload type";
    bool bTokenMatches = false;
    for (const auto &st : DRV_SDNodeList())
        if (st.strNodeId == std::to_string(u32Task))
            bTokenMatches = st.bStarted && st.u32Kind == DRV_SD_NODE_KIND_NET_OUT;
    EXPECT_TRUE(bTokenMatches);

    /* a second viewer on its own port shares the node */
    uint16_t u16Second = 0;
    const int s32Second = MdUdpBound(&u16Second);
    VmpFrame stRsp2 = Call(LiveReq(u16Second));
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp2.stHead.u8Type);
    EXPECT_NE(u32Task, TaskOf(stRsp2));
    EXPECT_EQ(2u, gstMd.lstIo.size());
    EXPECT_EQ(gstMd.lstIo.front().u64MixerId, gstMd.lstIo.back().u64MixerId);
    /* the maintenance print lists both sessions with their receivers */
    const std::string strIo = TestRunMt("run media media io");
    EXPECT_NE(std::string::npos, strIo.find("127.0.0.1:" + std::to_string(u16Recv))) << strIo;
    EXPECT_NE(std::string::npos, strIo.find("127.0.0.1:" + std::to_string(u16Second))) << strIo;
    EXPECT_NE(std::string::npos, strIo.find("\r\n " + std::to_string(u32Task) + " ")) << strIo;
    size_t ulBlocks = 0;
    for (size_t ul = strIo.find(std::string(54, '*')); ul != std::string::npos; ul = strIo.find(std::string(54, '*'), ul + 54))
        ulBlocks++;
    EXPECT_EQ(2u, ulBlocks) << strIo;

    /* the client decodes: SDP from the answer's track and the sets; the
     * second viewer gets the stream too */
    EXPECT_GE(ProbeFrames(stSets, "127.0.0.1", u16Recv, au16Track[1], u16In), 5u);
    pollfd stPfd{s32Second, POLLIN, 0};
    EXPECT_EQ(1, poll(&stPfd, 1, 3000)) << "the second viewer gets the stream too";
    close(s32Second);

    /* stop rules through the gateway: only the owner named in IE 2 */
    EXPECT_EQ(BP_E_NOAUTH, Call(StopReq(u32Task, false)).stHead.u16Status);
    EXPECT_EQ(2u, gstMd.lstIo.size());
    EXPECT_EQ(0u, Call(StopReq(u32Task)).stHead.u16Status);
    EXPECT_EQ(1u, gstMd.lstIo.size());
    EXPECT_EQ(0u, Call(StopReq(u32Task)).stHead.u16Status) << "an unknown task number answers success";
    /* a module stops without IE 2 */
    VmpRequest stStop(VMP_MSG_MEDIA_STOP_LIVE, 5);
    stStop.Ie(VMP_IE_HANDLE, VMP_U32_S{TaskOf(stRsp2)});
    EXPECT_EQ(0u, SendAs(*m_pMgr, stStop, m_pstMedia));
    EXPECT_TRUE(gstMd.lstIo.empty());
    bool bOutLeft = false;
    for (const auto &st : DRV_SDNodeList())
        bOutLeft |= st.u32Kind == DRV_SD_NODE_KIND_NET_OUT;
    EXPECT_FALSE(bOutLeft);
}

/* Splits '$' frames off the front of a connection's bytes: the RTP
 * packets of channel 0 (video) go to vecOut, others are skipped; what is
 * left is an unfinished frame. */
void TakeFramed(std::vector<uint8_t> *pvecBuf, std::vector<std::vector<uint8_t>> *pvecOut, bool *pbBad)
{
    size_t ulPos = 0;
    std::vector<uint8_t> &v = *pvecBuf;
    while (v.size() - ulPos >= 4) {
        if (v[ulPos] != '$') {
            *pbBad = true;
            break;
        }
        const size_t ulLen = static_cast<size_t>(v[ulPos + 2]) << 8 | v[ulPos + 3];
        if (v.size() - ulPos < 4 + ulLen)
            break;
        if (v[ulPos + 1] == 0)
            pvecOut->emplace_back(v.begin() + static_cast<long>(ulPos) + 4,
                                  v.begin() + static_cast<long>(ulPos + 4 + ulLen));
        ulPos += 4 + ulLen;
    }
    v.erase(v.begin(), v.begin() + static_cast<long>(ulPos));
}

/* Transport 1: the client connects to the answer's HTTP port, the web
 * server hands the connection over (kind 1000) and the client writes the
 * answer's 16 bytes; the driver pairs it with the out and the client reads
 * the camera's RTP in '$' framing, packet for packet what a UDP viewer of
 * the same stream receives. A connection with a wrong token gets nothing. */
TEST_F(MediaIo, HandedOverConnectionGetsTheSameFramesAsUdp)
{
    StartMedia(1, true);
    ASSERT_EQ(0u, BP_SOCK_StartServer());
    const uint16_t u16In = CameraReady(ParamSets{"", {0x67, 0x42}, {0x68, 0xce}});
    uint16_t u16Udp = 0;
    const int s32Udp = MdUdpBound(&u16Udp);
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, Call(LiveReq(u16Udp)).stHead.u8Type);

    VmpFrame stRsp = Call(LiveReq(MdFreeUdpPort(), 1, 1));
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type) << stRsp.stHead.u16Status;
    const std::string strTask = std::to_string(TaskOf(stRsp));
    VMP_MEDIA_ADDR_S stAddr{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_MEDIA_ADDR, &stAddr));
    CFG_PORT_S stPort{};
    ASSERT_EQ(0u, Cfg_Get(CFG_PORT_CMD, &stPort));
    EXPECT_EQ(stPort.u16HttpPort, stAddr.u16Port) << "the client connects to the web server";
    uint8_t au8Token[16] = {};
    ASSERT_TRUE(stRsp.IeAs(573, &au8Token));

    /* the web server accepted two connections: one with a wrong token
     * (dropped), then the client's */
    WebServerSim stWeb;
    ASSERT_TRUE(stWeb.Connect());
    int s32Wrong = -1, s32WrongSrv = -1, s32Client = -1, s32Server = -1;
    ASSERT_TRUE(TestTcpPair(&s32Wrong, &s32WrongSrv));
    ASSERT_TRUE(stWeb.HandOver(BP_SOCK_KIND_MEDIA, s32WrongSrv));
    close(s32WrongSrv);
    uint8_t au8Bad[16];
    memcpy(au8Bad, au8Token, 16);
    au8Bad[15] ^= 1;
    ASSERT_EQ(16, send(s32Wrong, au8Bad, 16, MSG_NOSIGNAL));
    char szSink[16];
    EXPECT_EQ(0, TestReadWithin(s32Wrong, szSink, sizeof(szSink), 10000)) << "a wrong token is closed";
    close(s32Wrong);
    ASSERT_TRUE(TestTcpPair(&s32Client, &s32Server));
    ASSERT_TRUE(stWeb.HandOver(BP_SOCK_KIND_MEDIA, s32Server));
    close(s32Server);
    ASSERT_EQ(16, send(s32Client, au8Token, 16, MSG_NOSIGNAL));
    auto Paired = [&] {
        for (const auto &st : DRV_SDNodeList())
            if (st.strNodeId == strTask)
                return st.bPaired && st.bStarted && st.u32Transport == 1;
        return false;
    };
    ASSERT_TRUE(WaitUntil(Paired, 10000)) << "the driver pairs the connection with the out";

    /* the camera plays; both viewers read until it has ended and a quiet
     * second passed */
    std::vector<std::string> vec = {TestWhich("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "error", "-re"};
    const std::vector<std::string> vecCam = CameraArgs();
    vec.insert(vec.end(), vecCam.begin(), vecCam.end());
    vec.insert(vec.end(), {"-frames:v", "40", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(u16In)});
    TestProcess stCam(vec, m_pRoot->Dir());
    std::vector<std::vector<uint8_t>> vecFromUdp, vecFromTcp;
    std::vector<uint8_t> vecBuf;
    bool bBad = false;
    for (;;) {
        pollfd astPfd[2] = {{s32Udp, POLLIN, 0}, {s32Client, POLLIN, 0}};
        if (poll(astPfd, 2, 1000) <= 0) {
            if (!stCam.Running())
                break;
            continue;
        }
        uint8_t au8[65536];
        if ((astPfd[0].revents & POLLIN) != 0) {
            ssize_t l = recv(s32Udp, au8, sizeof(au8), 0);
            if (l > 0)
                vecFromUdp.emplace_back(au8, au8 + l);
        }
        if ((astPfd[1].revents & (POLLIN | POLLHUP)) != 0) {
            ssize_t l = recv(s32Client, au8, sizeof(au8), 0);
            ASSERT_GT(l, 0) << "the connection stays open";
            vecBuf.insert(vecBuf.end(), au8, au8 + l);
            TakeFramed(&vecBuf, &vecFromTcp, &bBad);
            ASSERT_FALSE(bBad) << "framing broken";
        }
    }
    int s32Code = -1;
    EXPECT_TRUE(stCam.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(0, s32Code) << stCam.Stderr();
    EXPECT_TRUE(vecBuf.empty()) << "no frame left half-sent";
    size_t ulFrames = 0;
    for (const auto &v : vecFromTcp)
        ulFrames += v.size() > 1 && (v[1] & 0x80) != 0 ? 1 : 0; /* the marker ends a picture */
    EXPECT_EQ(40u, ulFrames);
    EXPECT_EQ(vecFromUdp.size(), vecFromTcp.size());
    EXPECT_TRUE(vecFromUdp == vecFromTcp) << "the same packets, in the same order";

    /* the client closes: the driver tells media, which ends the session */
    close(s32Client);
    EXPECT_TRUE(WaitUntil(
        [&] {
            (void)RtpThrough(u16In, s32Udp); /* a send finds the connection gone */
            Settle();
            return gstMd.lstIo.size() == 1;
        },
        10000));
    close(s32Udp);
    BP_SOCK_StopServer();
}

/* H.265: the camera's answer describes an H.265 stream; the client's
 * answer names encoding 3 and the SDP built from it with the camera's
 * parameter sets decodes. */
TEST_F(MediaIo, H265LiveDecodes)
{
    StartMedia(1, true);
    const ParamSets stSets = Sets("H265");
    ASSERT_FALSE(stSets.vecSps.empty());
    const uint16_t u16In = CameraReady(stSets);
    DRV_SD_MEDIA_INFO_S stKept{};
    ASSERT_TRUE(DRV_SDMixerGetMediaInfo(MD_SI_ArrayGetNodeByEncCode(MD_EncPoint(MdCam(1), 1))->u64MixerId, &stKept));
    EXPECT_EQ(33, stKept.au8ParamB[0] >> 1 & 0x3F) << "the driver keeps the H.265 sequence set";
    const uint16_t u16Recv = MdFreeUdpPort();
    VmpFrame stRsp = Call(LiveReq(u16Recv));
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type) << stRsp.stHead.u16Status;
    uint8_t au8Track[4] = {};
    ASSERT_TRUE(stRsp.IeAs(626, &au8Track));
    uint16_t au16Track[2];
    memcpy(au16Track, au8Track, 4);
    EXPECT_EQ(3u, au16Track[0]) << "video encoding H.265";
    EXPECT_EQ(96u, au16Track[1]);
    EXPECT_GE(ProbeFrames(stSets, "127.0.0.1", u16Recv, au16Track[1], u16In), 5u);
}

/* Admission and refusals: a stream that is not READY (50301), a failed 706
 * (its code), the output maximum reached (50712, nothing left behind), a
 * bit rate of 0 counted as 4096, the same endpoint starting twice, and an
 * undecodable request (50101). */
TEST_F(MediaIo, AdmissionAndRefusals)
{
    SYS_BoardSet("netbw_output", "5000");
    StartMedia(1, true);
    /* the camera reported no sub stream: no node of stream 2 */
    EXPECT_EQ(MD_E_NO_READY_SI, Call(LiveReq(MdFreeUdpPort(), 2)).stHead.u16Status);
    CameraReady(ParamSets{"", {0x67, 0x42}, {0x68, 0xce}});
    EXPECT_EQ(MD_E_NO_READY_SI, Call(LiveReq(MdFreeUdpPort(), 2)).stHead.u16Status);

    m_pConf->u16Fail = 50230;
    EXPECT_EQ(50230u, Call(LiveReq(MdFreeUdpPort())).stHead.u16Status);
    EXPECT_TRUE(gstMd.lstIo.empty());
    m_pConf->u16Fail = 0;

    m_pConf->vecRates = {0};
    const uint16_t u16Port = MdFreeUdpPort();
    VmpFrame stFirst = Call(LiveReq(u16Port));
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stFirst.stHead.u8Type);
    NETWORKBW_TOTALS_S stTotals{};
    NETWORKBW_GetTotals(&stTotals);
    EXPECT_EQ(4096u, stTotals.u32OutputLiveBW);
    /* the same endpoint again: one session, the second */
    VmpFrame stAgain = Call(LiveReq(u16Port));
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stAgain.stHead.u8Type);
    EXPECT_EQ(1u, gstMd.lstIo.size());
    EXPECT_EQ(TaskOf(stAgain), gstMd.lstIo.front().u32TaskNo);
    NETWORKBW_GetTotals(&stTotals);
    EXPECT_EQ(4096u, stTotals.u32OutputLiveBW);
    /* a second endpoint passes (the total was below the maximum), a third
     * finds it reached */
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, Call(LiveReq(MdFreeUdpPort() + 2)).stHead.u8Type);
    const size_t ulNodes = DRV_SDNodeList().size();
    EXPECT_EQ(MD_E_LIVE_BW, Call(LiveReq(MdFreeUdpPort() + 4)).stHead.u16Status);
    EXPECT_EQ(2u, gstMd.lstIo.size());
    EXPECT_EQ(ulNodes, DRV_SDNodeList().size()) << "a refused live leaves no driver node";
    /* a client asks for an I-frame: the camera side is told, unanswered */
    EXPECT_EQ(0u, Call(Req(VMP_MSG_FORCE_IFRAME).Ie(VMP_IE_RES_CODE, MdCam(1)).Ie(VMP_IE_STREAM_INDEX, VMP_U32_S{1}))
                      .stHead.u16Status);
    ASSERT_TRUE(WaitCmd(VMP_MSG_FORCE_IFRAME, 1));
    EXPECT_EQ(BP_MSG_TYPE_NOTIFY, m_pOag->Head(m_pOag->IndexOfCmd(VMP_MSG_FORCE_IFRAME)).u8Type);
    /* a request that cannot be decoded */
    EXPECT_EQ(MD_E_DECODE, Call(Req(VMP_MSG_MEDIA_START_LIVE).Ie(VMP_IE_RES_CODE, MdCam(1))).stHead.u16Status);
    /* the user logs out: his lives end */
    const uint32_t u32Login = m_u32LoginId;
    Raise(1, 0x20, &u32Login, 4);
    Settle();
    EXPECT_TRUE(gstMd.lstIo.empty());
    NETWORKBW_GetTotals(&stTotals);
    EXPECT_EQ(0u, stTotals.u32OutputLiveBW);
}

/* The camera goes offline: its stream is released (10003), the client's
 * session stays on the mixer; back online, the same mixer is fed again
 * and the client gets packets again. */
TEST_F(MediaIo, SessionOutlivesCameraOffline)
{
    StartMedia(1, true);
    const uint16_t u16In = CameraReady(ParamSets{"", {0x67, 0x42}, {0x68, 0xce}});
    uint16_t u16Recv = 0;
    const int s32Recv = MdUdpBound(&u16Recv);
    VmpFrame stRsp = Call(LiveReq(u16Recv));
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type);
    EXPECT_TRUE(RtpThrough(u16In, s32Recv));
    const uint64_t u64Mixer = gstMd.lstIo.front().u64MixerId;
    Offline(1);
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_RELEASE_FOR_IPC, 1));
    Settle();
    EXPECT_EQ(1u, gstMd.lstIo.size()) << "the session stays";
    Online(1);
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, 2));
    VMP_MEDIA_ADDR_S stAddr{};
    ASSERT_TRUE(MdIeOf(m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, 1)), VMP_IE_MEDIA_ADDR, &stAddr));
    VMP_STREAM_NODE_S stMixer{};
    ASSERT_TRUE(MdIeOf(m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, 1)), VMP_IE_STREAM_NODE, &stMixer));
    EXPECT_EQ(u64Mixer, static_cast<uint64_t>(stMixer.u32NodeHigh) << 32 | stMixer.u32NodeLow);
    AnswerSetup(1);
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_START_FOR_IPC, 2));
    AnswerCmd(VMP_MSG_MEDIA_START_FOR_IPC, 1);
    Settle();
    EXPECT_TRUE(RtpThrough(stAddr.u16Port, s32Recv)) << "the client gets the stream again";
    close(s32Recv);
}

/* A client that asks the moment the channel is online is not told "not
 * ready" while the stream is on its way in: set up and not yet answered,
 * failed and waiting for its retry, started and not yet answered. Each is
 * answered at once and gets the stream when it flows. */
TEST_F(MediaIo, LiveWhileTheStreamComesIn)
{
    StartMedia(1, true);
    ReportCamera(1, 1);
    Settle();
    Online(1);
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, 1));
    int as32Recv[3];
    auto Live = [&](int i) {
        uint16_t u16Recv = 0;
        as32Recv[i] = MdUdpBound(&u16Recv);
        const VmpFrame stRsp = Call(LiveReq(u16Recv));
        EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type) << "ask " << i << ": " << stRsp.stHead.u16Status;
    };
    Live(0);
    AnswerSetup(0, 112); /* the camera refuses once */
    Settle();
    Live(1);
    SYS_ClockAdvance(2100); /* channel 1's first retry: 2015 ms */
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, 2));
    VMP_MEDIA_ADDR_S stAddr{};
    ASSERT_TRUE(MdIeOf(m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, 1)), VMP_IE_MEDIA_ADDR, &stAddr));
    AnswerSetup(1);
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_START_FOR_IPC, 1));
    Live(2);
    AnswerCmd(VMP_MSG_MEDIA_START_FOR_IPC, 0);
    Settle();
    for (int s32Recv : as32Recv) {
        EXPECT_TRUE(RtpThrough(stAddr.u16Port, s32Recv));
        close(s32Recv);
    }
    EXPECT_EQ(3u, gstMd.lstIo.size());
}

/* The local display (101): its decoder is bound to the stream's local
 * node, the camera is asked for an I-frame; the display's 102 unbinds. */
TEST_F(MediaIo, LocalDisplayBindsItsDecoder)
{
    StartMedia(1, false);
    FakeModule &stMmi = AddModule("mmi", FakeModule::Mode::Answer);
    CameraReady(ParamSets{"", {0x67, 0x42}, {0x68, 0xce}});
    VMP_USER_LOG_INFO_S stUser{};
    snprintf(stUser.szUserName, sizeof(stUser.szUserName), "%s", "admin");
    stUser.u32LoginID = VMP_LOGIN_ID_INNER;
    const uint32_t u32Dec = 0x04020300; /* top byte 4: slot and port go into the code */
    VmpRequest stReq(VMP_MSG_MEDIA_START_LIVE_FOR_MMI, 1);
    stReq.Ie(VMP_IE_USER_LOG, stUser)
        .Ie(VMP_IE_RES_CODE, MdCam(1))
        .Ie(10, VMP_U32_S{u32Dec})
        .Ie(VMP_IE_STREAM_INDEX, VMP_U32_S{1});
    VmpFrame stRsp = AskAs(stMmi, stReq, m_pstMedia);
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type) << stRsp.stHead.u16Status;
    VMP_U32_S stTask{};
    ASSERT_TRUE(MdIeOf(stRsp.vecBody, VMP_IE_HANDLE, &stTask));
    const auto vecBind = DRV_MediaBindings();
    ASSERT_EQ(1u, vecBind.size());
    EXPECT_EQ(u32Dec, vecBind[0].first);
    EXPECT_EQ(5u << 24 | 0x020300u, vecBind[0].second);
    ASSERT_TRUE(WaitCmd(VMP_MSG_FORCE_IFRAME, 1));
    VmpRequest stStop(VMP_MSG_MEDIA_STOP_LIVE, 2);
    stStop.Ie(VMP_IE_HANDLE, stTask);
    EXPECT_EQ(0u, SendAs(stMmi, stStop, m_pstMedia));
    EXPECT_TRUE(DRV_MediaBindings().empty());
    EXPECT_TRUE(gstMd.lstIo.empty());
}

/* The RTSP server's two steps: 10008 hands over its client socket (IE
 * 5016), 10009 plays (one of two pairs failing still answers success), the
 * RTP arrives interleaved on that socket; 10010 ends the session. */
TEST_F(MediaIo, RtspTwoStep)
{
    StartMedia(1, false);
    FakeModule &stOns = AddModule("ons", FakeModule::Mode::Answer);
    const uint16_t u16In = CameraReady(ParamSets{"", {0x67, 0x42}, {0x68, 0xce}});
    int as32Sock[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, as32Sock));
    VMP_USER_LOG_INFO_S stUser{};
    snprintf(stUser.szUserName, sizeof(stUser.szUserName), "%s", "admin");
    stUser.u32LoginID = 77;
    VMP_MEDIA_ADDR_S stClient{};
    stClient.u8Kind = 1;
    BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stClient.stAddr);
    VmpRequest stSetup(VMP_MSG_MEDIA_SETUP, 1);
    stSetup.Ie(VMP_IE_USER_LOG, stUser)
        .Ie(VMP_IE_RES_CODE, MdCam(1))
        .Ie(502, VMP_U32_S{2})
        .Ie(VMP_IE_STREAM_INDEX, VMP_U32_S{1})
        .Ie(VMP_IE_MEDIA_ADDR, stClient)
        .Ie(5016, VMP_U32_S{static_cast<uint32_t>(as32Sock[1])})
        .Ie(5017, VMP_U32_S{0});
    VmpFrame stRsp = AskAs(stOns, stSetup, m_pstMedia);
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type) << stRsp.stHead.u16Status;
    const uint32_t u32Task = [&] {
        VMP_U32_S st{};
        return MdIeOf(stRsp.vecBody, VMP_IE_HANDLE, &st) ? st.u32Value : 0;
    }();
    ASSERT_NE(0u, u32Task);
    auto PlayOrStop = [&](uint16_t u16Cmd, std::vector<uint32_t> vecTasks) {
        VmpRequest st(u16Cmd, 2);
        st.Ie(VMP_IE_USER_LOG, stUser);
        for (size_t i = 0; i < vecTasks.size(); i++)
            st.Ie(5017, VMP_U32_S{0});
        for (uint32_t u32 : vecTasks)
            st.Ie(VMP_IE_HANDLE, VMP_U32_S{u32});
        return AskAs(stOns, st, m_pstMedia).stHead;
    };
    BP_MSG_HEAD_S stHead = PlayOrStop(VMP_MSG_MEDIA_PLAY, {u32Task, u32Task + 1000});
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stHead.u8Type) << stHead.u16Status;
    /* RTP into the camera's port comes out framed on the RTSP socket */
    std::vector<uint8_t> vecRtp(40, 0x5A);
    vecRtp[0] = 0x80;
    vecRtp[1] = 0x80 | 96;
    ASSERT_EQ(40, SendLoopback(u16In, vecRtp));
    uint8_t au8Frame[44] = {};
    size_t ulGot = 0;
    while (ulGot < sizeof(au8Frame)) {
        pollfd stPfd{as32Sock[0], POLLIN, 0};
        ASSERT_EQ(1, poll(&stPfd, 1, 3000));
        ssize_t l = recv(as32Sock[0], au8Frame + ulGot, sizeof(au8Frame) - ulGot, 0);
        ASSERT_GT(l, 0);
        ulGot += static_cast<size_t>(l);
    }
    EXPECT_EQ('$', au8Frame[0]);
    EXPECT_EQ(0, au8Frame[1]);
    EXPECT_EQ(40, au8Frame[2] << 8 | au8Frame[3]);
    EXPECT_EQ(0, memcmp(au8Frame + 4, vecRtp.data(), 40));
    /* both pairs failing answers the failure */
    stHead = PlayOrStop(VMP_MSG_MEDIA_PLAY, {u32Task + 1000, u32Task + 2000});
    EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, stHead.u8Type);
    EXPECT_EQ(BP_E_GENERAL, stHead.u16Status);
    stHead = PlayOrStop(VMP_MSG_MEDIA_STOP, {u32Task});
    EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stHead.u8Type);
    EXPECT_TRUE(gstMd.lstIo.empty());
    EXPECT_EQ(BP_E_GENERAL, PlayOrStop(VMP_MSG_MEDIA_STOP, {u32Task}).u16Status);
    close(as32Sock[0]);
    close(as32Sock[1]);
}

/* GB/T 28181 live: 10013 sets up a marked out to the platform's UDP
 * port, 10014 starts it (bandwidth admitted), RTP arrives; the device
 * side's 102 without IE 2 ends it. */
TEST_F(MediaIo, GbSetupAndStart)
{
    StartMedia(1, false);
    FakeModule &stGb = AddModule("sgs_dsm", FakeModule::Mode::Answer);
    const uint16_t u16In = CameraReady(ParamSets{"", {0x67, 0x42}, {0x68, 0xce}});
    uint16_t u16Recv = 0;
    const int s32Recv = MdUdpBound(&u16Recv);
    VMP_USER_LOG_INFO_S stUser{};
    stUser.u32LoginID = 9;
    VMP_MEDIA_ADDR_S stPeer{};
    stPeer.u8Kind = 1;
    stPeer.u16Port = u16Recv;
    BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stPeer.stAddr);
    VmpRequest stSetup(VMP_MSG_GB_MEDIA_SETUP, 1);
    stSetup.Ie(VMP_IE_USER_LOG, stUser)
        .Ie(VMP_IE_RES_CODE, MdCam(1))
        .Ie(502, VMP_U32_S{0})
        .Ie(VMP_IE_STREAM_INDEX, VMP_U32_S{1})
        .Ie(VMP_IE_MEDIA_ADDR, stPeer)
        .Ie(728, VMP_U32_S{2})
        .Ie(729, VMP_U32_S{1})
        .Ie(737, VMP_U32_S{123456})
        .Ie(5039, VMP_U32_S{0});
    SdCalls(true);
    VmpFrame stRsp = AskAs(stGb, stSetup, m_pstMedia);
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type) << stRsp.stHead.u16Status;
    VMP_U32_S stTask{};
    ASSERT_TRUE(MdIeOf(stRsp.vecBody, VMP_IE_HANDLE, &stTask));
    std::vector<MdDrvCall> vecCalls = SdCalls();
    ASSERT_EQ(1u, vecCalls.size());
    EXPECT_EQ(1u, MdGet32(vecCalls[0].vecIn, 180)) << "a GB/T 28181 out is marked";
    EXPECT_EQ(123456u, MdGet32(vecCalls[0].vecIn, 108)) << "the SSRC goes with prefix 1";
    EXPECT_EQ(123456u, MdGet32(vecCalls[0].vecIn, 184)) << "and where the board packs GB outs";
    VmpRequest stStart(VMP_MSG_GB_MEDIA_START, 2);
    stStart.Ie(VMP_IE_USER_LOG, stUser).Ie(VMP_IE_HANDLE, stTask);
    stRsp = AskAs(stGb, stStart, m_pstMedia);
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type) << stRsp.stHead.u16Status;
    EXPECT_EQ(1, m_pConf->nAsked.load()) << "the start is admitted by bandwidth";
    {
        /* The board packs a key frame (one IDR NAL unit, marker set) as
         * program stream: a pack header first, the offer's SSRC. */
        std::vector<uint8_t> vecRtp = {0x80, 0x80 | 96, 0, 1, 0, 0, 0x0E, 0x10, 0, 0, 0, 7, 0x65, 0x88, 0x84, 0x21};
        (void)SendLoopback(u16In, vecRtp);
        pollfd stPfd{s32Recv, POLLIN, 0};
        uint8_t au8Got[1500];
        ASSERT_EQ(1, poll(&stPfd, 1, 3000));
        const ssize_t n = recv(s32Recv, au8Got, sizeof(au8Got), 0);
        ASSERT_GT(n, 16);
        EXPECT_EQ(0x80 | 96, au8Got[1]);
        EXPECT_EQ(123456u, (static_cast<uint32_t>(au8Got[8]) << 24) | (au8Got[9] << 16) | (au8Got[10] << 8) | au8Got[11]);
        const uint8_t au8Pack[4] = {0, 0, 1, 0xBA};
        EXPECT_EQ(0, memcmp(au8Got + 12, au8Pack, 4));
    }
    close(s32Recv);
    VmpRequest stStop(VMP_MSG_MEDIA_STOP_LIVE, 3);
    stStop.Ie(VMP_IE_HANDLE, stTask);
    EXPECT_EQ(0u, SendAs(stGb, stStop, m_pstMedia));
    EXPECT_TRUE(gstMd.lstIo.empty());
}

/* A GB/T 28181 live out with a real camera (ffmpeg's RTP) through the real
 * "media" and the board, over UDP and over TCP with RFC 4571 framing, the
 * board connecting to the platform (5039 = 1) or taking its connection on
 * the answered port (5039 = 0): MPEG-PS over RTP with the offer's SSRC,
 * every frame from the first key frame, passing the byte check and ffprobe
 * at the camera's size; after 102 nothing more arrives. */
TEST_F(MediaIo, GbLiveIsProgramStreamWithTheOffersSsrc)
{
    struct Case {
        const char *pszName;
        uint32_t u32Tcp, u32Setup;
    };
    const Case astCases[] = {
        {"udp", 0, 0},
        {"tcp, the recorder active", 1, 1},
        {"tcp, the recorder passive", 1, 0},
    };
    StartMedia(1, false);
    FakeModule &stGb = AddModule("sgs_dsm", FakeModule::Mode::Answer);
    const ParamSets stSets = Sets();
    ASSERT_FALSE(stSets.vecSps.empty());
    const uint16_t u16In = CameraReady(stSets);
    auto Camera = [&](const char *pszFrames) {
        std::vector<std::string> vec = {TestWhich("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "error"};
        const std::vector<std::string> vecCam = CameraArgs();
        vec.insert(vec.end(), vecCam.begin(), vecCam.end());
        vec.insert(vec.end(), {"-frames:v", pszFrames, "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(u16In)});
        TestProcess stCam(vec, m_pRoot->Dir());
        int s32Code = -1;
        EXPECT_TRUE(stCam.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ(0, s32Code) << stCam.Stderr();
    };
    uint16_t u16Seq = 10;
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        /* the platform's side: a UDP capture or a TCP listener */
        uint16_t u16Recv = 0;
        int s32Recv = -1, s32Listen = -1;
        if (c.u32Tcp == 0) {
            s32Recv = MdUdpBound(&u16Recv);
            const int s32Buf = 8 << 20;
            (void)setsockopt(s32Recv, SOL_SOCKET, SO_RCVBUF, &s32Buf, sizeof(s32Buf));
        } else {
            s32Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in stA{};
            stA.sin_family = AF_INET;
            stA.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t ul = sizeof(stA);
            ASSERT_EQ(0, bind(s32Listen, reinterpret_cast<sockaddr *>(&stA), sizeof(stA)));
            ASSERT_EQ(0, listen(s32Listen, 1));
            getsockname(s32Listen, reinterpret_cast<sockaddr *>(&stA), &ul);
            u16Recv = ntohs(stA.sin_port);
        }
        VMP_USER_LOG_INFO_S stUser{};
        stUser.u32LoginID = 9;
        VMP_MEDIA_ADDR_S stPeer{};
        stPeer.u16Port = u16Recv;
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stPeer.stAddr);
        VmpRequest stSetup(VMP_MSG_GB_MEDIA_SETUP, u16Seq++);
        stSetup.Ie(VMP_IE_USER_LOG, stUser)
            .Ie(VMP_IE_RES_CODE, MdCam(1))
            .Ie(502, VMP_U32_S{c.u32Tcp})
            .Ie(VMP_IE_STREAM_INDEX, VMP_U32_S{1})
            .Ie(VMP_IE_MEDIA_ADDR, stPeer)
            .Ie(728, VMP_U32_S{2})
            .Ie(729, VMP_U32_S{c.u32Tcp != 0 ? 4u : 1u})
            .Ie(737, VMP_U32_S{100000001})
            .Ie(5039, VMP_U32_S{c.u32Setup});
        VmpFrame stRsp = AskAs(stGb, stSetup, m_pstMedia);
        ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type) << stRsp.stHead.u16Status;
        VMP_U32_S stTask{};
        ASSERT_TRUE(MdIeOf(stRsp.vecBody, VMP_IE_HANDLE, &stTask));
        VMP_MEDIA_ADDR_S stLocal{};
        ASSERT_TRUE(MdIeOf(stRsp.vecBody, VMP_IE_MEDIA_ADDR, &stLocal));
        int s32Conn = -1;
        if (c.u32Tcp != 0 && c.u32Setup == 1) {
            s32Conn = accept4(s32Listen, nullptr, nullptr, SOCK_CLOEXEC);
        } else if (c.u32Tcp != 0) {
            ASSERT_NE(0, stLocal.u16Port) << "the answer names where the board listens";
            s32Conn = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in stA{};
            stA.sin_family = AF_INET;
            stA.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            stA.sin_port = htons(stLocal.u16Port);
            ASSERT_EQ(0, connect(s32Conn, reinterpret_cast<sockaddr *>(&stA), sizeof(stA)));
        }
        if (s32Listen >= 0)
            close(s32Listen);
        const int s32Rd = c.u32Tcp != 0 ? s32Conn : s32Recv;
        ASSERT_GE(s32Rd, 0);
        VmpRequest stStart(VMP_MSG_GB_MEDIA_START, u16Seq++);
        stStart.Ie(VMP_IE_USER_LOG, stUser).Ie(VMP_IE_HANDLE, stTask);
        stRsp = AskAs(stGb, stStart, m_pstMedia);
        ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type) << stRsp.stHead.u16Status;
        Camera("50");
        std::vector<PsRtpPacket> vecPkts;
        std::vector<uint8_t> vecWire;
        uint8_t au8[65536];
        for (;;) {
            pollfd stPfd{s32Rd, POLLIN, 0};
            if (poll(&stPfd, 1, 1000) != 1)
                break;
            const ssize_t n = recv(s32Rd, au8, sizeof(au8), 0);
            if (n <= 0)
                break;
            if (c.u32Tcp != 0) {
                vecWire.insert(vecWire.end(), au8, au8 + n);
                continue;
            }
            PsRtpPacket st;
            ASSERT_TRUE(PsRtpParse(au8, static_cast<size_t>(n), &st));
            vecPkts.push_back(std::move(st));
        }
        if (c.u32Tcp != 0)
            vecPkts = PsRfc4571Split(vecWire);
        std::vector<uint8_t> vecPs;
        ASSERT_EQ("", PsRtpCheck(vecPkts, 100000001u, &vecPs));
        const PsCheckResult r = PsCheck(vecPs);
        ASSERT_EQ("", r.strError);
        /* the camera starts with a key frame: all 50 go, 5 of them keys */
        EXPECT_EQ(50u, r.ulVideoFrames);
        EXPECT_EQ(5u, r.ulKeyFrames);
        const PsProbeRun stProbe = PsProbeBytes(vecPs, m_pRoot->Dir() + "/gb.ps", m_pRoot->Dir(), 30000);
        ASSERT_TRUE(stProbe.bDone);
        EXPECT_EQ(0, stProbe.s32Code) << stProbe.strErr;
        EXPECT_EQ("h264,160,120," + std::to_string(r.ulVideoFrames) + "\n", stProbe.strOut);
        VmpRequest stStop(VMP_MSG_MEDIA_STOP_LIVE, u16Seq++);
        stStop.Ie(VMP_IE_HANDLE, stTask);
        EXPECT_EQ(0u, SendAs(stGb, stStop, m_pstMedia));
        Settle();
        Camera("10");
        pollfd stPfd{s32Rd, POLLIN, 0};
        if (poll(&stPfd, 1, 1000) == 1) {
            /* TCP: the board closes the connection, no bytes come */
            EXPECT_EQ(0, recv(s32Rd, au8, sizeof(au8), 0)) << "a packet after the stop";
        }
        close(s32Rd);
    }
}

} // namespace

/* ---- Multicast live ---- */

class MediaMcast : public MediaIo {
protected:
    static constexpr const char *kGroup = "239.255.7.7";

    VmpFrame SetMcast(uint32_t u32Enable, uint16_t u16Base, const char *pszGroup = kGroup)
    {
        VMP_SERVER_ADDR_S stAddr{};
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, pszGroup, &stAddr.stAddr);
        stAddr.u16Port = u16Base;
        return Call(Req(VMP_MSG_SET_MULTICAST_INFO).Ie(VMP_IE_ENABLED, VMP_U32_S{u32Enable}).Ie(1, stAddr));
    }
    VmpFrame StartMcast(uint8_t u8Stream = 1, uint32_t u32Login = 0)
    {
        return Call(VmpRequest(VMP_MSG_START_LIVE_MULTICAST, m_stClient.NextSeq())
                        .UserLog(u32Login != 0 ? u32Login : m_u32LoginId)
                        .Ie(VMP_IE_RES_CODE, MdCam(1))
                        .Ie(VMP_IE_STREAM_INDEX, VMP_U32_S{u8Stream}));
    }
    VmpFrame StopMcast(uint32_t u32Task, uint32_t u32Login = 0)
    {
        return Call(VmpRequest(VMP_MSG_STOP_LIVE_MULTICAST, m_stClient.NextSeq())
                        .UserLog(u32Login != 0 ? u32Login : m_u32LoginId)
                        .Ie(VMP_IE_HANDLE, VMP_U32_S{u32Task}));
    }
    static size_t Sessions() { return gstMd.lstIo.size(); }
};

/* Settings, the group session shared by its viewers and who ends it, with
 * no media flowing (nothing reaches the host's network). */
TEST_F(MediaMcast, SettingsViewersAndStops)
{
    StartMedia(1, true);
    (void)CameraReady(ParamSets{"", {0x67, 0x42}, {0x68, 0xce}});

    /* disabled (the factory state) refuses */
    EXPECT_EQ(MD_E_MULTICAST_OFF, StartMcast().stHead.u16Status);
    EXPECT_EQ(0u, Sessions());

    ASSERT_EQ(0u, SetMcast(1, 10000).stHead.u16Status);
    VmpFrame stQ = Call(Req(VMP_MSG_QUERY_MULTICAST_INFO));
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stQ.stHead.u8Type) << stQ.stHead.u16Status;
    VMP_U32_S stOn{};
    VMP_SERVER_ADDR_S stQAddr{};
    ASSERT_TRUE(stQ.IeAs(VMP_IE_ENABLED, &stOn));
    ASSERT_TRUE(stQ.IeAs(1, &stQAddr));
    EXPECT_EQ(1u, stOn.u32Value);
    EXPECT_EQ(10000u, stQAddr.u16Port);
    char szText[64] = {};
    BP_inet_ntop(&stQAddr.stAddr, szText, sizeof(szText));
    EXPECT_STREQ(kGroup, szText);
    /* through the gateway the query needs a live login */
    EXPECT_EQ(USER_ERR_NOT_LOGIN,
              Call(VmpRequest(VMP_MSG_QUERY_MULTICAST_INFO, m_stClient.NextSeq()).UserLog(m_u32LoginId + 77))
                  .stHead.u16Status);

    /* ports: base - 4 + stream + 3 x channel id; camera 1 stream 3 is base + 2 */
    struct PortCase {
        uint16_t u16Base;
        uint8_t u8Stream;
        uint16_t u16Status;
        uint16_t u16Port;
    } astPorts[] = {
        {10000, 1, 0, 10000},
        {65535, 1, 0, 65535},
        {65534, 3, BP_E_PARAM, 0}, /* past 65535 */
    };
    for (const PortCase &st : astPorts) {
        SCOPED_TRACE(st.u16Base);
        ASSERT_EQ(0u, SetMcast(1, st.u16Base).stHead.u16Status);
        VmpFrame stRsp = StartMcast(st.u8Stream);
        EXPECT_EQ(st.u16Status, stRsp.stHead.u16Status);
        if (st.u16Status == 0) {
            VMP_SERVER_ADDR_S stAddr{};
            EXPECT_TRUE(stRsp.IeAs(1, &stAddr));
            EXPECT_EQ(st.u16Port, stAddr.u16Port);
            EXPECT_EQ(0u, StopMcast(TaskOf(stRsp)).stHead.u16Status);
        }
        EXPECT_EQ(0u, Sessions());
    }

    ASSERT_EQ(0u, SetMcast(1, 10000).stHead.u16Status);
    VmpFrame stFirst = StartMcast();
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stFirst.stHead.u8Type) << stFirst.stHead.u16Status;
    const uint32_t u32Task = TaskOf(stFirst);
    uint8_t au8Track[4] = {};
    ASSERT_TRUE(stFirst.IeAs(626, &au8Track));
    uint16_t au16Track[2];
    memcpy(au16Track, au8Track, 4);
    EXPECT_EQ(96u, au16Track[1]);
    /* the out sends to the group */
    bool bGroupOut = false;
    for (const auto &st : DRV_SDNodeList())
        bGroupOut |= st.strNodeId == std::to_string(u32Task) && st.bStarted && st.u32Transport == 0;
    EXPECT_TRUE(bGroupOut);

    /* a second viewer (another login) joins: same task number, I-frame asked */
    const uint32_t u32Other = Login("admin", "123456");
    const size_t ulIFrames = m_pOag->CountCmd(VMP_MSG_FORCE_IFRAME);
    VmpFrame stSecond = StartMcast(1, u32Other);
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stSecond.stHead.u8Type) << stSecond.stHead.u16Status;
    EXPECT_EQ(u32Task, TaskOf(stSecond));
    EXPECT_TRUE(m_pOag->WaitCmd(VMP_MSG_FORCE_IFRAME, ulIFrames + 1));
    /* the first login starting again is listed twice */
    EXPECT_EQ(u32Task, TaskOf(StartMcast()));
    EXPECT_EQ(1u, Sessions());

    /* stops: unknown task 112; each stop removes one viewer node */
    EXPECT_EQ(BP_E_GENERAL, StopMcast(u32Task + 1).stHead.u16Status);
    EXPECT_EQ(0u, StopMcast(u32Task).stHead.u16Status);
    EXPECT_EQ(0u, StopMcast(u32Task).stHead.u16Status);
    EXPECT_EQ(1u, Sessions()) << "the other viewer still watches";
    EXPECT_EQ(0u, StopMcast(u32Task, u32Other).stHead.u16Status);
    EXPECT_EQ(0u, Sessions());

    /* settings changes: equal values keep sessions, any change stops them */
    struct SetCase {
        uint32_t u32Enable;
        uint16_t u16Base;
        const char *pszGroup;
        bool bKept;
    } astSets[] = {
        {1, 10000, kGroup, true},
        {1, 10003, kGroup, false},
        {1, 10000, "239.255.7.8", false},
        {0, 10000, kGroup, false},
    };
    for (const SetCase &st : astSets) {
        SCOPED_TRACE(std::to_string(st.u32Enable) + " " + std::to_string(st.u16Base) + " " + st.pszGroup);
        ASSERT_EQ(0u, SetMcast(1, 10000).stHead.u16Status);
        ASSERT_EQ(BP_MSG_TYPE_RSP_OK, StartMcast().stHead.u8Type);
        ASSERT_EQ(0u, SetMcast(st.u32Enable, st.u16Base, st.pszGroup).stHead.u16Status);
        EXPECT_EQ(st.bKept ? 1u : 0u, Sessions());
        MD_IO_StopAllMulticastLive();
    }
    EXPECT_EQ(MD_E_MULTICAST_OFF, StartMcast().stHead.u16Status);

    /* a viewer's logout leaves the group; the session ends with its last viewer */
    ASSERT_EQ(0u, SetMcast(1, 10000).stHead.u16Status);
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, StartMcast().stHead.u8Type);
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, StartMcast(1, u32Other).stHead.u8Type);
    (void)MD_IO_StopLiveByLogin(u32Other);
    EXPECT_EQ(1u, Sessions());
    (void)MD_IO_StopLiveByLogin(m_u32LoginId);
    EXPECT_EQ(0u, Sessions());
}

/* Real media on the group: ffprobe joins it from the start answer's IE 1
 * and decodes what the camera's RTP becomes. Multicast must not leave the
 * host, so the test runs itself again inside a network namespace of its
 * own whose loopback carries the group; without root it is skipped. */
TEST_F(MediaMcast, GroupDecodesInNamespace)
{
    if (getenv("NVR_MEDIA_MCAST_NETNS") == nullptr) {
        if (!NetNsLab::Usable())
            GTEST_SKIP() << "network namespaces need root and iproute2";
        NetNsLab stLab(m_pRoot->Dir());
        const std::string strNs = stLab.AddNs("mc");
        ASSERT_FALSE(strNs.empty());
        ASSERT_EQ(0, stLab.Exec(strNs, {TestWhich("ip"), "link", "set", "lo", "multicast", "on"}));
        ASSERT_EQ(0, stLab.Exec(strNs, {TestWhich("ip"), "route", "add", "224.0.0.0/4", "dev", "lo"}));
        char szSelf[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1), 0);
        TestProcess stInner(NetNsLab::ExecArgv(strNs, {szSelf, "--gtest_filter=MediaMcast.GroupDecodesInNamespace"}),
                            m_pRoot->Dir(), {"NVR_MEDIA_MCAST_NETNS=1"});
        int s32Code = -1;
        ASSERT_TRUE(stInner.Wait(120000, &s32Code)) << stInner.Stdout();
        EXPECT_EQ(0, s32Code) << stInner.Stdout().substr(stInner.Stdout().size() > 20000 ? stInner.Stdout().size() - 20000 : 0);
        EXPECT_NE(std::string::npos, stInner.Stdout().find("[  PASSED  ] 1 test")) << "the inner run must not skip";
        return;
    }
    StartMedia(1, true);
    const ParamSets stSets = Sets();
    ASSERT_FALSE(stSets.vecSps.empty());
    const uint16_t u16In = CameraReady(stSets);
    ASSERT_EQ(0u, SetMcast(1, 20000).stHead.u16Status);
    VmpFrame stRsp = StartMcast();
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type) << stRsp.stHead.u16Status;
    VMP_SERVER_ADDR_S stGroup{};
    ASSERT_TRUE(stRsp.IeAs(1, &stGroup));
    char szGroup[64] = {};
    BP_inet_ntop(&stGroup.stAddr, szGroup, sizeof(szGroup));
    ASSERT_STREQ(kGroup, szGroup);
    uint8_t au8Track[4] = {};
    ASSERT_TRUE(stRsp.IeAs(626, &au8Track));
    uint16_t au16Track[2];
    memcpy(au16Track, au8Track, 4);

    EXPECT_GE(ProbeFrames(stSets, std::string(szGroup) + "/1", stGroup.u16Port, au16Track[1], u16In), 5u);
    EXPECT_EQ(0u, StopMcast(TaskOf(stRsp)).stHead.u16Status);
    EXPECT_EQ(0u, Sessions());
}

/* ---- RTSP describe ---- */

/* 10007 from the RTSP server: a camera stream is described from the
 * driver's local node of it (the sets and payload type the camera's answer
 * gave), the recorder's own talk audio by fixed values; a stream that is
 * not up and an analog channel's live answer as they must. */
TEST_F(MediaIo, DescribeFromTheDriver)
{
    StartMedia(1, false);
    FakeModule &stOns = AddModule("ons", FakeModule::Mode::Answer);
    const std::vector<uint8_t> vecSps = {0x67, 0x42, 0xc0, 0x1e, 0xd9};
    const std::vector<uint8_t> vecPps = {0x68, 0xce, 0x38, 0x80};
    (void)CameraReady(ParamSets{"", vecSps, vecPps});
    DRV_SD_MEDIA_INFO_S stKept{};
    ASSERT_TRUE(DRV_SDMixerGetMediaInfo(MD_SI_ArrayGetNodeByEncCode(MD_EncPoint(MdCam(1), 1))->u64MixerId, &stKept));

    auto Describe = [&](VMP_RES_CODE_S stCode, uint32_t u32Stream, uint32_t u32Talk) {
        VmpRequest st(VMP_MSG_MEDIA_DESCRIBE, 3);
        st.UserLog(77)
            .Ie(VMP_IE_RES_CODE, stCode)
            .Ie(VMP_IE_STREAM_INDEX, VMP_U32_S{u32Stream})
            .Ie(VMP_IE_DESCRIBE_TYPE, VMP_U32_S{0})
            .Ie(VMP_IE_ENABLED, VMP_U32_S{u32Talk});
        return AskAs(stOns, st, m_pstMedia);
    };

    VmpFrame stRsp = Describe(MdCam(1), 1, 0);
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type) << stRsp.stHead.u16Status;
    VMP_MEDIA_DESC_S stDesc{};
    ASSERT_TRUE(MdIeOf(stRsp.vecBody, VMP_IE_MEDIA_DESC, &stDesc));
    EXPECT_EQ(stKept.u32LenA, stDesc.u32ParamALen);
    EXPECT_EQ(stKept.u32LenB, stDesc.u32ParamBLen);
    EXPECT_EQ(0, memcmp(stKept.au8ParamA, stDesc.au8ParamA, stKept.u32LenA));
    EXPECT_EQ(0, memcmp(stKept.au8ParamB, stDesc.au8ParamB, stKept.u32LenB));
    const std::vector<uint8_t> vecA(stDesc.au8ParamA, stDesc.au8ParamA + stDesc.u32ParamALen);
    const std::vector<uint8_t> vecB(stDesc.au8ParamB, stDesc.au8ParamB + stDesc.u32ParamBLen);
    EXPECT_TRUE((vecA == vecSps && vecB == vecPps) || (vecA == vecPps && vecB == vecSps));
    EXPECT_EQ(96u, stDesc.u8VideoPt);
    EXPECT_EQ(2u, stDesc.u32VideoEncode) << "H.264";
    EXPECT_EQ(90000u, stDesc.u32VideoClock);
    EXPECT_EQ(0u, stDesc.u8AudioPt);

    /* the recorder's own talk: u-law at 8 kHz */
    VMP_RES_CODE_S stLocal = MdCam(1);
    stLocal.u8DevType = 16;
    stRsp = Describe(stLocal, 1, 1);
    ASSERT_EQ(BP_MSG_TYPE_RSP_OK, stRsp.stHead.u8Type) << stRsp.stHead.u16Status;
    uint32_t au32Setup[2] = {9, 9};
    ASSERT_TRUE(MdIeOf(stRsp.vecBody, VMP_IE_AUDIO_SETUP, &au32Setup));
    EXPECT_EQ(0u, au32Setup[0]);
    EXPECT_EQ(2u, au32Setup[1]);
    ASSERT_TRUE(MdIeOf(stRsp.vecBody, VMP_IE_MEDIA_DESC, &stDesc));
    EXPECT_EQ(2u, stDesc.u32AudioEncode);
    EXPECT_EQ(0u, stDesc.u8AudioPt);

    struct Case {
        const char *pszName;
        uint8_t u8DevType;
        uint32_t u32Stream, u32Talk;
        uint8_t u8Type;
        uint16_t u16Status;
        bool bDesc;
    } astCases[] = {
        {"stream not set up", 17, 2, 0, BP_MSG_TYPE_RSP_FAIL, BP_E_NOTFOUND, false},
        {"analog live", 16, 1, 0, BP_MSG_TYPE_RSP_OK, 0, false},
    };
    for (const Case &st : astCases) {
        SCOPED_TRACE(st.pszName);
        VMP_RES_CODE_S stCode = MdCam(1);
        stCode.u8DevType = st.u8DevType;
        stRsp = Describe(stCode, st.u32Stream, st.u32Talk);
        EXPECT_EQ(st.u8Type, stRsp.stHead.u8Type);
        EXPECT_EQ(st.u16Status, stRsp.stHead.u16Status);
        EXPECT_EQ(st.bDesc, MdIeOf(stRsp.vecBody, VMP_IE_MEDIA_DESC, &stDesc));
    }
}

/* A camera's talk describe goes on to the camera side as 10046 and its
 * answer, success or failure, comes back to the RTSP server as the answer
 * of its own 10007 (its sequence number, the camera's description); two
 * describes may be outstanding at once. */
TEST_F(MediaIo, CameraTalkDescribeIsRelayed)
{
    StartMedia(1, false);
    FakeModule &stOns = AddModule("ons", FakeModule::Mode::Answer);
    auto Send = [&](uint32_t u32Seq) {
        VmpRequest st(VMP_MSG_MEDIA_DESCRIBE, u32Seq);
        st.UserLog(77)
            .Ie(VMP_IE_RES_CODE, MdCam(1))
            .Ie(VMP_IE_STREAM_INDEX, VMP_U32_S{1})
            .Ie(VMP_IE_DESCRIBE_TYPE, VMP_U32_S{0})
            .Ie(VMP_IE_ENABLED, VMP_U32_S{1});
        const std::vector<uint8_t> vecBytes = st.Bytes();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        ASSERT_EQ(0u, BP_CreateLengthMsg(stOns.Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
        memcpy(pstMsg, vecBytes.data(), vecBytes.size());
        pstMsg->u32ContentLength = static_cast<uint32_t>(vecBytes.size()) - BP_MSG_HEAD_LEN;
        EXPECT_EQ(0u, stOns.SendTo(m_pstMedia->u32ModId, pstMsg));
        BP_FreeMsgData(pstMsg);
    };
    Send(41);
    Send(42);
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_DESCRIBE_FOR_IPC, 2));
    EXPECT_EQ(0u, stOns.Count()) << "nothing is answered before the camera side";
    const size_t ulFirst = m_pOag->IndexOfCmd(VMP_MSG_MEDIA_DESCRIBE_FOR_IPC, 0);
    VMP_RES_CODE_S stCode{};
    EXPECT_TRUE(MdIeOf(m_pOag->Body(ulFirst), VMP_IE_RES_CODE, &stCode)) << "forwarded unchanged but its header";
    const VMP_RES_CODE_S stCam = MdCam(1);
    EXPECT_EQ(0, memcmp(&stCode, &stCam, sizeof(stCode)));

    /* the second answered first, with a failure; then the first with the
     * camera's description */
    ASSERT_EQ(0u, m_pOag->AnswerKept(m_pOag->IndexOfCmd(VMP_MSG_MEDIA_DESCRIBE_FOR_IPC, 1), 51302));
    VMP_MEDIA_DESC_S stDesc{};
    stDesc.u8AudioPt = 8;
    stDesc.u32AudioEncode = 2;
    VmpRequest stBody(0, 0);
    stBody.Ie(VMP_IE_MEDIA_DESC, stDesc).Ie(VMP_IE_AUDIO_SETUP, VMP_AUDIO_SETUP_S{});
    std::vector<uint8_t> vec = stBody.Bytes();
    vec.erase(vec.begin(), vec.begin() + BP_MSG_HEAD_LEN);
    ASSERT_EQ(0u, m_pOag->AnswerKeptWith(ulFirst, vec));
    ASSERT_TRUE(stOns.WaitCount(2));
    for (size_t i = 0; i < 2; i++) {
        const BP_MSG_HEAD_S stHead = stOns.Head(i);
        SCOPED_TRACE(stHead.u32SeqNum);
        EXPECT_EQ(VMP_MSG_MEDIA_DESCRIBE, stHead.u16Command);
        if (stHead.u32SeqNum == 42) {
            EXPECT_EQ(BP_MSG_TYPE_RSP_FAIL, stHead.u8Type);
            EXPECT_EQ(51302u, stHead.u16Status);
        } else {
            EXPECT_EQ(41u, stHead.u32SeqNum);
            EXPECT_EQ(BP_MSG_TYPE_RSP_OK, stHead.u8Type);
            VMP_MEDIA_DESC_S stGot{};
            ASSERT_TRUE(MdIeOf(stOns.Body(i), VMP_IE_MEDIA_DESC, &stGot));
            EXPECT_EQ(8u, stGot.u8AudioPt);
        }
    }
    /* an answer nobody waits for is dropped */
    ASSERT_EQ(0u, m_pOag->AnswerKept(ulFirst, 0));
    Settle();
    EXPECT_EQ(2u, stOns.Count());
    EXPECT_TRUE(m_pLog->Has("No parked request for the answer of seq"));
}
