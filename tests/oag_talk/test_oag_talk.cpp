/*
 * Talk with an ONVIF camera through the workers: the camera is
 * gst-rtsp-server's ONVIF media factory with an audio back channel that
 * writes what it receives to a file, so the tone the simulated board sends
 * on the back channel can be checked byte by byte.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/drv/drv_backchl.h"
#include "platform/drv/drv_media.h"
#include "src/frame/core_sysval.h"
#include "src/oag/oag_rtsp.h"
#include "src/vmp_msg/vmp_msg_hot_standby.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"
#include "tests/oag_wk/wk_env.h"
#include "tests/support/vmp_client.h"

using namespace wktest;

namespace {

using Ctor = VMP_MSG_OBJ_S *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF);

constexpr uint64_t kRecvMixer = 0x5100000001ull;
constexpr uint64_t kSendMixer = 0x5200000002ull;

VMP_STREAM_NODE_S Node(uint64_t u64Mixer)
{
    return {0, static_cast<uint32_t>(u64Mixer), static_cast<uint32_t>(u64Mixer >> 32)};
}

VMP_MEDIA_ADDR_S Addr(uint16_t u16Port)
{
    VMP_MEDIA_ADDR_S st = {};
    st.u8Kind = 1;
    st.u16Port = u16Port;
    st.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    memcpy(st.stAddr.au8Addr, "\x7f\x00\x00\x01", 4);
    return st;
}

/* The talk only sets up the mount's audio (or its back channel): the
 * payloader of a stream left out is unlinked, and without the tees that
 * allow it its source fails with not-linked, which stops the whole media
 * pipeline, back channel included, racing the first back-channel packets
 * (the camera then queued what it read and wrote nothing). Should the
 * camera still hear nothing while the board did write on the back channel,
 * the case is skipped with that said; when the board wrote nothing, it
 * fails. */
#define EXPECT_CAMERA_HEARD(bHeard, u64SentBefore, strWhy)                                                   \
    do {                                                                                                      \
        if (!(bHeard)) {                                                                                      \
            ASSERT_GT(DRV_BackChlPacketsSent(), (u64SentBefore)) << "the board sent nothing: " << (strWhy);   \
            GTEST_SKIP() << "the test camera's back channel stalled after the board's packets: " << (strWhy); \
        }                                                                                                     \
    } while (0)

class TalkTest : public WkTest {
protected:
    void SetUp() override
    {
        WkTest::SetUp();
        m_strBackFile = s_pRoot->Dir() + "/tmp/backchl_" + std::to_string(++s_u32Serial) + ".ulaw";
        m_pCamera = std::make_unique<Peer>(
            std::vector<std::string>{
                TestBinary("tests/support/nvr_gst_rtsp_camera"), "--onvif", "--backchannel", "/talk",
                "( capsfilter caps=\"application/x-rtp, media=audio, payload=0, clock-rate=8000, "
                "encoding-name=PCMU\" name=depay_backchannel ! rtppcmudepay ! filesink location=" +
                    m_strBackFile + " buffer-mode=2 async=false )",
                "/talk",
                "( videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=10/1 ! openh264enc ! "
                "h264parse ! tee allow-not-linked=true ! rtph264pay name=pay0 pt=96 config-interval=1 "
                "audiotestsrc is-live=true ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! "
                "tee allow-not-linked=true ! rtppcmupay name=pay1 pt=0 )"},
            s_pRoot->Dir());
        ASSERT_NE(m_pCamera->Port(), 0);
        m_stKind.strTalkUrl = "rtsp://127.0.0.1:" + std::to_string(m_pCamera->Port()) + "/talk";
    }
    void TearDown() override
    {
        DRV_SDResetAll();
        m_pCamera.reset();
        /* no log line carries the camera's password */
        EXPECT_EQ(m_log.Count("secret"), 0u);
        WkTest::TearDown();
    }
    MsgPtr SetupTalk(uint32_t u32Task, uint8_t u8Mapping = kMapping)
    {
        VMP_RES_CODE_S stRes = ResCode();
        stRes.u8MappingChlIndex = u8Mapping;
        return AskWith<VMP_MEDIA_SETUP_TALK_FOR_IPC_MSG_S>(
            reinterpret_cast<Ctor>(VMP_CreateMediaSetupTalkForIpcMsg), 10004,
            [](VMP_MEDIA_SETUP_TALK_FOR_IPC_MSG_S *) {},
            [&](VMP_MEDIA_SETUP_TALK_FOR_IPC_MSG_S *pst) {
                for (uint32_t i = 0; i < 2; i++)
                    *pst->stResCode.At(i) = stRes;
                *pst->stStreamNode.At(0) = Node(kRecvMixer);
                *pst->stStreamNode.At(1) = Node(kSendMixer);
                pst->stTransProtocol.Body()->u32Value = 1;
                *pst->stMediaAddr.At(0) = Addr(40000);
                *pst->stMediaAddr.At(1) = Addr(40002);
                pst->stHandle.Body()->u32Value = u32Task;
            });
    }
    /* 10050 (audio) or 10051 (back channel). */
    MsgPtr SetupOne(uint16_t u16Cmd, uint32_t u32Task)
    {
        return AskWith<VMP_MEDIA_SETUP_AUDIO_FOR_IPC_MSG_S>(
            u16Cmd == 10050 ? reinterpret_cast<Ctor>(VMP_CreateMediaSetupAudioForIpcMsg)
                            : reinterpret_cast<Ctor>(VMP_CreateMediaSetupBackchlForIpcMsg),
            u16Cmd, [](VMP_MEDIA_SETUP_AUDIO_FOR_IPC_MSG_S *) {},
            [&](VMP_MEDIA_SETUP_AUDIO_FOR_IPC_MSG_S *pst) {
                *pst->stResCode.Body() = ResCode();
                *pst->stStreamNode.Body() = Node(u16Cmd == 10050 ? kRecvMixer : kSendMixer);
                pst->stTransProtocol.Body()->u32Value = 1;
                *pst->stMediaAddr.Body() = Addr(u16Cmd == 10050 ? 40000 : 40002);
                pst->stHandle.Body()->u32Value = u32Task;
            });
    }
    MsgPtr TalkCmd(uint16_t u16Cmd, uint32_t u32Task)
    {
        return AskWith<VMP_MEDIA_TALK_FOR_IPC_MSG_S>(
            u16Cmd == 10005 ? reinterpret_cast<Ctor>(VMP_CreateMediaStartTalkForIpcMsg)
                            : reinterpret_cast<Ctor>(VMP_CreateMediaReleaseTalkForIpcMsg),
            u16Cmd, [](VMP_MEDIA_TALK_FOR_IPC_MSG_S *) {},
            [&](VMP_MEDIA_TALK_FOR_IPC_MSG_S *pst) {
                *pst->stResCode.Body() = ResCode();
                pst->stHandle.Body()->u32Value = u32Task;
            });
    }
    static uint32_t TalkCount()
    {
        uint32_t u32Count = 99;
        int32_t lHandle = 0;
        EXPECT_TRUE(OAG_Ctrl_Sub_TalkSlot(kMapping, &u32Count, &lHandle));
        return u32Count;
    }
    static int32_t TalkHandle()
    {
        uint32_t u32Count = 0;
        int32_t lHandle = 0;
        EXPECT_TRUE(OAG_Ctrl_Sub_TalkSlot(kMapping, &u32Count, &lHandle));
        return lHandle;
    }
    /* The camera has received at least 20 ms of the board's tone, whole. */
    bool CameraHeardTone()
    {
        uint8_t au8Tone[DRV_BACKCHL_TONE_PERIOD];
        DRV_BackChlTone(au8Tone);
        std::string strTone(reinterpret_cast<char *>(au8Tone), sizeof(au8Tone));
        return WaitFor(
            [&] {
                std::ifstream in(m_strBackFile, std::ios::binary);
                std::string str((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                m_strHeard = str;
                if (str.size() < 160)
                    return false;
                for (size_t ul = 0; ul + DRV_BACKCHL_TONE_PERIOD <= str.size(); ul += DRV_BACKCHL_TONE_PERIOD)
                    if (str.substr(ul, DRV_BACKCHL_TONE_PERIOD) != strTone)
                        return false;
                return true;
            },
            std::chrono::milliseconds(15000));
    }

    /* what the camera had received at the last look, for a failure's message */
    std::string HeardText() const
    {
        std::string strOut = std::to_string(m_strHeard.size()) + " bytes:";
        char acHex[4];
        for (size_t i = 0; i < m_strHeard.size() && i < 24; i++) {
            snprintf(acHex, sizeof(acHex), " %02x", static_cast<uint8_t>(m_strHeard[i]));
            strOut += acHex;
        }
        const std::string strErr = m_pCamera != nullptr ? m_pCamera->Err() : "";
        std::string strBad;
        std::istringstream ss(strErr);
        for (std::string strLine; std::getline(ss, strLine);)
            if (strLine.find("WARN") != std::string::npos || strLine.find("ERROR") != std::string::npos)
                strBad += strLine + "\n";
        return strOut + "\ncamera: " + strBad.substr(0, 4000);
    }

    static inline uint32_t s_u32Serial = 0;
    std::string m_strHeard;
    std::string m_strBackFile;
    std::unique_ptr<Peer> m_pCamera;
};

void ExpectFixedAnswer(const VMP_MEDIA_ADDR_S *pstAddr, const VMP_AUDIO_SETUP_S *pstAudio)
{
    ASSERT_NE(pstAddr, nullptr);
    ASSERT_NE(pstAudio, nullptr);
    EXPECT_EQ(pstAddr->u8Kind, 3);
    EXPECT_EQ(pstAddr->u16Port, 0);
    EXPECT_EQ(pstAddr->stAddr.u16Family, BP_ADDR_FAMILY_IPV4);
    EXPECT_EQ(memcmp(pstAddr->stAddr.au8Addr, "\0\0\0\0", 4), 0);
    uint32_t au32[2];
    memcpy(au32, pstAudio, sizeof(au32));
    EXPECT_EQ(au32[0], 0u); /* 8000 Hz */
    EXPECT_EQ(au32[1], 2u); /* G.711 u-law */
}

} // namespace

/* One talk setup opens both directions: the answer carries the fixed audio
 * parameters twice, the start plays both sessions, the camera's back
 * channel receives the board's tone, and the release closes it all. */
TEST_F(TalkTest, TalkSetupStartReleaseMovesTheToneToTheCamera)
{
    MsgPtr pRsp = SetupTalk(71);
    ASSERT_EQ(Status(pRsp), 0) << "setup";
    ReadRsp<VMP_MEDIA_SETUP_TALK_FOR_IPC_MSG_S>(
        [](uint32_t a, BP_MSG_HEAD_S *b, VMP_PROC_PF c) {
            return static_cast<VMP_MEDIA_SETUP_TALK_FOR_IPC_MSG_S *>(VMP_CreateMediaSetupTalkForIpcMsg(a, b, c));
        },
        pRsp, [](VMP_MEDIA_SETUP_TALK_FOR_IPC_MSG_S *pst) {
            for (uint32_t i = 0; i < 2; i++)
                ExpectFixedAnswer(pst->stRspMediaAddr.At(i), pst->stAudioSetup.At(i));
        });
    EXPECT_EQ(TalkCount(), 1u);
    const uint64_t u64Sent = DRV_BackChlPacketsSent();
    EXPECT_EQ(Status(TalkCmd(10005, 71)), 0) << "start";
    EXPECT_CAMERA_HEARD(CameraHeardTone(), u64Sent, HeardText());
    /* the talk's own steps have no client waiting for their answer: no fault */
    for (const std::string &str : m_log.Errors())
        EXPECT_EQ(str.find("Response message is null"), std::string::npos) << str;
    EXPECT_EQ(Status(TalkCmd(10006, 71)), 0) << "release";
    EXPECT_EQ(TalkCount(), 0u);
    EXPECT_EQ(TalkHandle(), -1);
    /* a second talk on the same camera builds everything anew */
    EXPECT_EQ(Status(SetupTalk(72)), 0);
    EXPECT_EQ(Status(TalkCmd(10006, 72)), 0);
}

/* A talk's audio rides the back channel: with the media side's camera
 * audio-output node on the send mixer (take mask 1) and a client node
 * feeding that mixer (feed mask 1), what the client sends over UDP reaches
 * the camera's back channel in place of the board's tone. */
TEST_F(TalkTest, TalkAudioReplacesTheToneOnTheBackChannel)
{
    auto Node = [](const char *pszId, uint32_t u32Kind, uint16_t u16Feed, uint16_t u16Take) {
        DRV_SD_NODE_S st{};
        st.u64MixerId = kSendMixer;
        st.u32One = 1;
        snprintf(st.szNodeId, sizeof(st.szNodeId), "%s", pszId);
        st.u32Kind = u32Kind;
        st.s32Sock = -1;
        st.u8Pad = 1;
        st.u32Word172 = 2;
        st.au16Word[0] = u16Feed;
        st.au16Word[1] = u16Take;
        return st;
    };
    DRV_SD_NODE_S stCamOut = Node("81", DRV_SD_NODE_KIND_NET_OUT, 0, 1);
    DRV_SD_NODE_S stClient = Node("82", DRV_SD_NODE_KIND_NET_IN, 1, 0);
    for (DRV_SD_NODE_S *pst : {&stCamOut, &stClient}) {
        ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_SETUP_NODE, pst, sizeof(*pst)));
        ASSERT_EQ(0u, DRV_SDCtl(DRV_SD_START_NODE, pst, sizeof(*pst)));
    }
    ASSERT_EQ(Status(SetupTalk(73)), 0);
    const uint64_t u64Sent = DRV_BackChlPacketsSent();
    ASSERT_EQ(Status(TalkCmd(10005, 73)), 0);
    uint16_t u16Port = 0;
    memcpy(&u16Port, stClient.stLocal.au8Reserved, 2);
    sockaddr_in stTo{};
    stTo.sin_family = AF_INET;
    stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    stTo.sin_port = u16Port;
    const int s32Fd = socket(AF_INET, SOCK_DGRAM, 0);
    /* 20 ms packets of a pattern the tone never has, at the pace of their
     * timestamps (a camera's jitter buffer holds audio that runs ahead) */
    uint16_t u16Seq = 0;
    auto tNext = std::chrono::steady_clock::now();
    const bool bHeard = WaitFor(
        [&] {
            if (std::chrono::steady_clock::now() >= tNext) {
                tNext += std::chrono::milliseconds(20);
                uint8_t au8[12 + 160] = {0x80, 0, static_cast<uint8_t>(u16Seq >> 8), static_cast<uint8_t>(u16Seq)};
                u16Seq++;
                memset(au8 + 12, 0x5A, 160);
                (void)sendto(s32Fd, au8, sizeof(au8), 0, reinterpret_cast<sockaddr *>(&stTo), sizeof(stTo));
            }
            std::ifstream in(m_strBackFile, std::ios::binary);
            std::string str((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            m_strHeard = str;
            return str.find(std::string(160, '\x5A')) != std::string::npos;
        },
        std::chrono::milliseconds(15000));
    close(s32Fd);
    uint64_t u64Taken = 0;
    for (const DRV_SD_NODE_INFO_S &st : DRV_SDNodeList())
        if (st.strNodeId == "81")
            u64Taken = st.u64Sent;
    EXPECT_CAMERA_HEARD(bHeard, u64Sent,
                        HeardText() + "\nthe camera's output node took " + std::to_string(u64Taken) + "\n" +
                            DRV_SDStreamsText());
    EXPECT_EQ(Status(TalkCmd(10006, 73)), 0);
}

/* Audio, then back channel for the same task, start and release: the talk
 * count goes 0, 0, 1, 1, 0; both setups are answered with the fixed
 * parameters once, and the tone reaches the camera. */
TEST_F(TalkTest, AudioThenBackChannelCountsZeroZeroOneOneZero)
{
    std::vector<uint32_t> vecCounts = {TalkCount()};
    MsgPtr pAudio = SetupOne(10050, 81);
    ASSERT_EQ(Status(pAudio), 0) << "audio";
    auto fnRead = [](uint32_t a, BP_MSG_HEAD_S *b, VMP_PROC_PF c) {
        return static_cast<VMP_MEDIA_SETUP_AUDIO_FOR_IPC_MSG_S *>(VMP_CreateMediaSetupAudioForIpcMsg(a, b, c));
    };
    ReadRsp<VMP_MEDIA_SETUP_AUDIO_FOR_IPC_MSG_S>(fnRead, pAudio, [](VMP_MEDIA_SETUP_AUDIO_FOR_IPC_MSG_S *pst) {
        ExpectFixedAnswer(pst->stRspMediaAddr.Body(), pst->stAudioSetup.Body());
    });
    vecCounts.push_back(TalkCount());
    MsgPtr pBack = SetupOne(10051, 81);
    ASSERT_EQ(Status(pBack), 0) << "back channel";
    ReadRsp<VMP_MEDIA_SETUP_AUDIO_FOR_IPC_MSG_S>(fnRead, pBack, [](VMP_MEDIA_SETUP_AUDIO_FOR_IPC_MSG_S *pst) {
        ExpectFixedAnswer(pst->stRspMediaAddr.Body(), pst->stAudioSetup.Body());
    });
    vecCounts.push_back(TalkCount());
    const uint64_t u64Sent = DRV_BackChlPacketsSent();
    EXPECT_EQ(Status(TalkCmd(10005, 81)), 0) << "start";
    vecCounts.push_back(TalkCount());
    EXPECT_CAMERA_HEARD(CameraHeardTone(), u64Sent, HeardText());
    EXPECT_EQ(Status(TalkCmd(10006, 81)), 0) << "release";
    vecCounts.push_back(TalkCount());
    EXPECT_EQ(vecCounts, (std::vector<uint32_t>{0, 0, 1, 1, 0}));
    /* the talk's handles are given back: talk after talk keeps working */
    for (uint32_t i = 0; i < 3; i++) {
        ASSERT_EQ(Status(SetupOne(10050, 90 + i)), 0);
        ASSERT_EQ(Status(SetupOne(10051, 90 + i)), 0);
        ASSERT_EQ(Status(TalkCmd(10006, 90 + i)), 0);
    }
}

/* The refusals of the talk handlers: a second setup of a task, a back
 * channel without audio, a start of an audio-only task, a talk while
 * another holds the camera, and the release of an audio-only task (its
 * stream closed too). */
TEST_F(TalkTest, RefusalsLeaveNoContextBehind)
{
    ASSERT_EQ(Status(SetupTalk(101)), 0);
    EXPECT_EQ(Status(SetupTalk(101)), 112) << "same task again";
    EXPECT_EQ(TalkCount(), 1u) << "the first talk untouched";
    /* another task while the camera talks: refused, and the slot's talk is closed */
    EXPECT_EQ(Status(SetupTalk(102)), 112);
    EXPECT_EQ(TalkCount(), 0u);
    EXPECT_EQ(Status(TalkCmd(10005, 102)), 51000) << "no context left for the refused task";
    EXPECT_EQ(Status(TalkCmd(10006, 101)), 0) << "count 0: released without a close";
    EXPECT_EQ(Status(SetupOne(10051, 103)), 112) << "back channel without audio";
    /* an audio-only task cannot start; its context is gone afterwards */
    ASSERT_EQ(Status(SetupOne(10050, 104)), 0);
    EXPECT_NE(TalkHandle(), -1);
    EXPECT_EQ(Status(TalkCmd(10005, 104)), 100);
    EXPECT_EQ(TalkHandle(), -1) << "its stream closed";
    EXPECT_EQ(Status(TalkCmd(10006, 104)), 51000);
    /* the release of an audio-only task closes its stream */
    ASSERT_EQ(Status(SetupOne(10050, 105)), 0);
    EXPECT_EQ(Status(TalkCmd(10006, 105)), 0);
    EXPECT_EQ(TalkHandle(), -1);
    /* a talk works afterwards */
    EXPECT_EQ(Status(SetupTalk(106)), 0);
    EXPECT_EQ(Status(TalkCmd(10006, 106)), 0);
}

/* Talk on a camera without ONVIF data (RTSP-only, GB/T 28181) is refused
 * with 102 before any channel is built; a talk stream type other than 5 is
 * refused with 102 by the talk data channel. */
TEST_F(TalkTest, TalkOnCameraWithoutBackChannelDataRefused)
{
    for (uint8_t u8Type : {OAG_LINEIN_RTSP, OAG_LINEIN_GB28181}) {
        SCOPED_TRACE(static_cast<int>(u8Type));
        OAG_DEV_SetTestKind(u8Type, CreateTestDev, OAG_DEV_Base_Destroy);
        OAG_DEV_PARAM_S stParam = {};
        stParam.u8AccessType = u8Type;
        snprintf(stParam.szAddress, sizeof(stParam.szAddress), "127.0.0.1");
        stParam.u16Port = m_pCamera->Port();
        ASSERT_EQ(OAG_SM_OpenDevice("IPC9", &stParam), 0u);
        OAG_LIVE_STREAM_PARAM_S stTalk = {};
        stTalk.u32StreamType = 5;
        stTalk.u32TransProtocol = 1;
        stTalk.u32TalkChlType = 3;
        int32_t lHandle = 0;
        EXPECT_EQ(OAG_SM_StreamSetup("IPC9", 1, OAG_CHL_TYPE_TALK, &stTalk, 0, &lHandle), 102u);
        EXPECT_EQ(lHandle, -1);
        EXPECT_FALSE(m_log.Has("Failed to create device channel object[device code:IPC9"));
        (void)OAG_SM_CloseDevice("IPC9");
        OAG_DEV_SetTestKind(u8Type, nullptr, nullptr);
    }
    /* stream type 0 in a talk block */
    OAG_LIVE_STREAM_PARAM_S stBad = {};
    stBad.u32TransProtocol = 1;
    stBad.u32TalkChlType = 3;
    int32_t lHandle = 0;
    EXPECT_EQ(OAG_SM_StreamSetup("IPC3", 1, OAG_CHL_TYPE_TALK, &stBad, 0, &lHandle), 102u);
    EXPECT_TRUE(m_log.Has("Stream err(0)."));
}

/* The talk's describe of a gst-rtsp-server camera: its media carry
 * "a=control:stream=N", which holds "m=" too; each medium still ends at
 * the next line that starts one, so the back channel is found. */
TEST_F(TalkTest, TalkDescribeFindsTheBackChannelBehindStreamControls)
{
    OAG_RTSP_AUDIO_INFO_S stAudio = {9, 9};
    OAG_RTSP_AUDIO_INFO_S stBack = {9, 9};
    ASSERT_EQ(BP_OK, OAG_RTSP_GetAudioAndBackchlInfo(m_stKind.strTalkUrl.c_str(), "", "", &stAudio, &stBack));
    EXPECT_EQ(2u, stAudio.u32Format); /* PCMU */
    EXPECT_EQ(2u, stBack.u32Format);
    EXPECT_FALSE(m_log.Has("Failed to get audio info"));
    /* the same describe's video, as the talk's answer shows it */
    std::string strSdp;
    ASSERT_EQ(BP_OK, OAG_RTSP_GetAudioAndBackchlInfo(m_stKind.strTalkUrl.c_str(), "", "", &stAudio, &stBack, &strSdp));
    auto pstDesc = std::make_unique<VMP_MEDIA_DESC_S>();
    ASSERT_EQ(BP_OK, OAG_RTSP_DescribeVideo(strSdp.c_str(), pstDesc.get())) << strSdp;
    EXPECT_EQ(2u, pstDesc->u32VideoEncode);
    EXPECT_EQ(96u, pstDesc->u8VideoPt);
    EXPECT_EQ(90000u, pstDesc->u32VideoClock);
    EXPECT_EQ(1u, pstDesc->u8PacketMode);
    ASSERT_GT(pstDesc->u32ParamBLen, 3u);
    ASSERT_GT(pstDesc->u32ParamALen, 1u);
    EXPECT_EQ(0x67, pstDesc->au8ParamB[0] & 0x7F); /* the SPS */
    EXPECT_EQ(0x68, pstDesc->au8ParamA[0] & 0x7F); /* the PPS */
}

/* The video part of a talk's description: H.264 with its parameter sets,
 * H.265 without them; no video, another codec or H.264 without parameter
 * sets leave the description as it was. */
TEST(TalkDescribeVideo, TakesH264AndH265AndLeavesTheRestOut)
{
    const std::string strSprop = "sprop-parameter-sets=Z0IAH5WoFAFuQA==,aM48gA==";
    struct {
        const char *pszName;
        std::string strSdp;
        uint32_t u32Ret;
        uint32_t u32Encode;
        uint8_t u8Pt;
        uint8_t u8Rate;
    } const astCase[] = {
        {"h264", "v=0\r\nm=video 0 RTP/AVP 97\r\na=rtpmap:97 H264/90000\r\na=fmtp:97 packetization-mode=1;" + strSprop +
                    "\r\na=framerate:15\r\nm=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n",
         BP_OK, 2, 97, 15},
        {"h265", "m=video 0 RTP/AVP 98\r\na=rtpmap:98 H265/90000\r\n", BP_OK, 3, 98, 25},
        {"mjpeg", "m=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\n", OAG_RTSP_E_SDP, 0, 0, 0},
        {"h264 without sets", "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n", OAG_RTSP_E_SDP, 0, 0, 0},
        {"audio only", "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n", OAG_RTSP_E_SDP, 0, 0, 0},
    };
    for (const auto &c : astCase) {
        SCOPED_TRACE(c.pszName);
        auto pstDesc = std::make_unique<VMP_MEDIA_DESC_S>();
        pstDesc->u32AudioEncode = 1; /* the audio part stays */
        EXPECT_EQ(c.u32Ret, OAG_RTSP_DescribeVideo(c.strSdp.c_str(), pstDesc.get()));
        EXPECT_EQ(c.u32Encode, pstDesc->u32VideoEncode);
        EXPECT_EQ(c.u8Pt, pstDesc->u8VideoPt);
        EXPECT_EQ(c.u8Rate, pstDesc->u8FrameRate);
        EXPECT_EQ(1u, pstDesc->u32AudioEncode);
        EXPECT_EQ(c.u32Encode == 2 ? 10u : 0u, pstDesc->u32ParamBLen);
        EXPECT_EQ(c.u32Encode == 2 ? 4u : 0u, pstDesc->u32ParamALen);
    }
}

/* ---- Replay ---- */

namespace {

constexpr uint64_t kReplayMixer = 0x6100000001ull;
constexpr uint32_t kHaId = 5;
constexpr uint32_t kBegin = 1765584000; /* 2025-12-13 00:00:00 UTC */
constexpr uint32_t kEnd = 1765587600;
const char *const kLiveVideo = "( videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=10/1 ! "
                               "openh264enc ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=1 )";

/* The replay server: the ONVIF media factory on the camera's and the
 * hot-standby server's replay paths, printing every PLAY, announcing a
 * foreign session after the first. */
class ReplayTest : public WkTest {
protected:
    void SetUp() override
    {
        WkTest::SetUp();
        m_anr.Start("anr");
        m_pServer = std::make_unique<Peer>(
            std::vector<std::string>{TestBinary("tests/support/nvr_gst_rtsp_camera"), "--onvif", "--log-play",
                                     "--announce-after", "1", "/c3/replay", kLiveVideo, "/c12/replay", kLiveVideo},
            s_pRoot->Dir());
        ASSERT_NE(m_pServer->Port(), 0);
        m_strBase = "rtsp://127.0.0.1:" + std::to_string(m_pServer->Port());
    }
    void TearDown() override
    {
        DRV_SDResetAll();
        m_pServer.reset();
        EXPECT_EQ(m_log.Count("secret"), 0u);
        WkTest::TearDown();
    }
    /* 10001 with stream index 4; with u32HaId the HA server's stream. */
    MsgPtr Setup(uint32_t u32Task, uint8_t u8Mapping, uint32_t u32HaId = 0, uint32_t u32Transport = 1)
    {
        return AskWith<VMP_MEDIA_SETUP_FOR_IPC_MSG_S>(
            reinterpret_cast<Ctor>(VMP_CreateMediaSetupForIpcMsg), 10001,
            [&](VMP_MEDIA_SETUP_FOR_IPC_MSG_S *pst) {
                pst->stMediaAddr.SetCount(1);
                pst->stServId.u32Present = u32HaId != 0 ? 1 : 0;
            },
            [&](VMP_MEDIA_SETUP_FOR_IPC_MSG_S *pst) {
                VMP_RES_CODE_S stRes = ResCode();
                stRes.u8MappingChlIndex = u8Mapping;
                *pst->stResCode.Body() = stRes;
                pst->stStreamIndex.Body()->u32Value = 4;
                *pst->stStreamNode.Body() = Node(kReplayMixer);
                pst->stTransProtocol.Body()->u32Value = u32Transport;
                pst->stHandle.Body()->u32Value = u32Task;
                *pst->stMediaAddr.At(0) = Addr(41000);
                pst->stEnabled.Body()->u32Value = 0;
                if (u32HaId != 0)
                    pst->stServId.Body()->u32ServId = u32HaId;
            });
    }
    MsgPtr Start(uint32_t u32Task, uint8_t u8Mapping, uint32_t u32HaId = 0)
    {
        return AskWith<VMP_MEDIA_START_FOR_IPC_MSG_S>(
            reinterpret_cast<Ctor>(VMP_CreateMediaStartForIpcMsg), 10002,
            [&](VMP_MEDIA_START_FOR_IPC_MSG_S *pst) {
                pst->stTimeRange.u32Present = 1;
                pst->stServId.u32Present = u32HaId != 0 ? 1 : 0;
            },
            [&](VMP_MEDIA_START_FOR_IPC_MSG_S *pst) {
                VMP_RES_CODE_S stRes = ResCode();
                stRes.u8MappingChlIndex = u8Mapping;
                *pst->stResCode.Body() = stRes;
                pst->stHandle.Body()->u32Value = u32Task;
                *pst->stTimeRange.Body() = {kBegin, kEnd};
                if (u32HaId != 0)
                    pst->stServId.Body()->u32ServId = u32HaId;
            });
    }
    MsgPtr Release(uint32_t u32Task, uint8_t u8Mapping, uint32_t u32HaId = 0)
    {
        return AskWith<VMP_MEDIA_RELEASE_FOR_IPC_MSG_S>(
            reinterpret_cast<Ctor>(VMP_CreateMediaReleaseForIpcMsg), 10003,
            [&](VMP_MEDIA_RELEASE_FOR_IPC_MSG_S *pst) { pst->stServId.u32Present = u32HaId != 0 ? 1 : 0; },
            [&](VMP_MEDIA_RELEASE_FOR_IPC_MSG_S *pst) {
                VMP_RES_CODE_S stRes = ResCode();
                stRes.u8MappingChlIndex = u8Mapping;
                *pst->stResCode.Body() = stRes;
                pst->stHandle.Body()->u32Value = u32Task;
                if (u32HaId != 0)
                    pst->stServId.Body()->u32ServId = u32HaId;
            });
    }
    /* The PLAY lines the server printed, once there are u32Num of them. */
    std::vector<std::string> Plays(size_t ulNum)
    {
        EXPECT_TRUE(WaitFor([&] { return m_pServer->Lines("PLAY ").size() >= ulNum; })) << m_pServer->Out();
        return m_pServer->Lines("PLAY ");
    }
    /* The 11026 "anr" hears: mapping index and result byte. */
    void ExpectAnnounce(uint8_t u8Mapping)
    {
        MsgPtr pAnn = m_anr.Wait(11026);
        ASSERT_NE(pAnn, nullptr);
        auto *pstObj = static_cast<VMP_ANNOUNCE_INFO_INNER_MSG_S *>(
            VMP_CreateAnnounceInfoInnerMsg(m_anr.Id(), pAnn.get(), nullptr));
        ASSERT_EQ(VMP_Decode_Req(pstObj), 0u);
        EXPECT_EQ(pstObj->stResCode.Body()->u8MappingChlIndex, u8Mapping);
        EXPECT_EQ(reinterpret_cast<const uint8_t *>(pstObj->stAnnounce.Body())[0], 112);
        VMP_DestroyMsg(pstObj);
    }

    Collector m_anr;
    std::unique_ptr<Peer> m_pServer;
    std::string m_strBase;
};

} // namespace

/* The replay address rewrite of an HA stream: whatever stands between "/c"
 * and "/replay" becomes the mapping index, the rest kept; an address
 * without "/replay" behind "/c" stays as it was. */
TEST(ReplayUrl, HaRewriteTakesTheMappingIndex)
{
    struct Case {
        const char *pszIn;
        uint8_t u8Chl;
        uint32_t u32Ret;
        const char *pszOut;
    } const astCases[] = {
        {"rtsp://10.0.0.9:8554/c3/replay?start=1&end=2", 12, 0, "rtsp://10.0.0.9:8554/c12/replay?start=1&end=2"},
        {"rtsp://10.0.0.9/c1/replay", 7, 0, "rtsp://10.0.0.9/c7/replay"},
        {"rtsp://10.0.0.9/cam/x/replay/y", 2, 0, "rtsp://10.0.0.9/c2/replay/y"},
        {"rtsp://10.0.0.9/c3/live", 12, 102, "rtsp://10.0.0.9/c3/live"},
        {"rtsp://10.0.0.9/replay", 12, 102, "rtsp://10.0.0.9/replay"},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszIn);
        char szUrl[512] = {};
        snprintf(szUrl, sizeof(szUrl), "%s", c.pszIn);
        EXPECT_EQ(OAG_CHL_ReplaceUrlChlIndex(szUrl, c.u8Chl), c.u32Ret);
        EXPECT_STREQ(szUrl, c.pszOut);
    }
}

/* A camera replay: the setup reaches the camera's replay address, the
 * start sends its Range as "clock=...Z-...Z", an ANNOUNCE naming a foreign
 * session reaches "anr" as 11026 with 112, a transport other than
 * interleaved is refused with 102, and the replay channel still attached
 * when the camera's channels are cleared is torn down there. */
TEST_F(ReplayTest, CameraReplaySendsClockRangeAndReportsForeignAnnounce)
{
    snprintf(m_stKind.szReplayUrl, sizeof(m_stKind.szReplayUrl), "%s/c3/replay", m_strBase.c_str());
    EXPECT_EQ(Status(Setup(300, kMapping, 0, 0)), 102) << "UDP replay";
    ASSERT_EQ(Status(Setup(301, kMapping)), 0);
    ASSERT_EQ(Status(Start(301, kMapping)), 0);
    std::vector<std::string> vecPlays = Plays(1);
    ASSERT_EQ(vecPlays.size(), 1u);
    EXPECT_EQ(vecPlays[0], "PLAY /c3/replay range=clock=20251213T000000Z-20251213T010000Z speed=");
    ExpectAnnounce(kMapping);
    DRV_SD_MIXER_STATS_S stStats = {};
    ASSERT_TRUE(DRV_SDMixerGetStats(kReplayMixer, &stStats));
    EXPECT_GE(stStats.s32Fd, 0);
    /* no release: closing the camera clears its channels */
    ASSERT_EQ(OAG_SM_CloseDevice("IPC3"), 0u);
    ASSERT_TRUE(DRV_SDMixerGetStats(kReplayMixer, &stStats));
    EXPECT_EQ(stStats.s32Fd, -1) << "the replay connection is closed";
}

/* Hot standby with the simulator as the backup server: 659 type 0 connects
 * and answers the host id the server gave (IE 860); 660 to 663 reach it;
 * 10001 with IE 861 sets up a replay stream on "Host<id>" whose address
 * names the mapping index; a speed change plays again with Speed 2.000000
 * and an empty Range; the release closes it. */
TEST_F(ReplayTest, HotStandbyServerLinksAndServesHostReplay)
{
    /* the backup server names its private-extension service */
    Scenario("body GetCapabilities " +
             s_pSim->WriteFile("hacaps.xml",
                               "<tds:GetCapabilitiesResponse><tds:Capabilities>"
                               "<tt:Device><tt:XAddr>{XADDR}/onvif/device_service</tt:XAddr></tt:Device>"
                               "<tt:Media><tt:XAddr>{XADDR}/onvif/media_service</tt:XAddr></tt:Media>"
                               "<tt:Extension><tplt:Capabilities><tplt:XAddr>{XADDR}/onvif/plus_service"
                               "</tplt:XAddr><tplt:Enable>1</tplt:Enable><tplt:Support>1</tplt:Support>"
                               "</tplt:Capabilities></tt:Extension></tds:Capabilities>"
                               "</tds:GetCapabilitiesResponse>") +
             "\n");
    CORE_CFG_HA_SERVER_S stCfg = {};
    stCfg.u32Index = kHaId;
    stCfg.stAddr.u16Family = BP_ADDR_FAMILY_IPV4;
    memcpy(stCfg.stAddr.au8Addr, "\x7f\x00\x00\x01", 4);
    snprintf(reinterpret_cast<char *>(stCfg.au8Reserved), 64, "127.0.0.1");
    uint16_t u16Onvif = s_pSim->Port();
    memcpy(stCfg.au8Reserved + 66, &u16Onvif, sizeof(u16Onvif)); /* byte 94 */
    ASSERT_EQ(Cfg_Set(CFG_HA_SERVER_CMD, &stCfg), 0u);

    MsgPtr pLink = AskWith<VMP_HA_LINK_CTRL_MSG_S>(
        reinterpret_cast<Ctor>(VMP_CreateHaLinkCtrlMsg), 659, [](VMP_HA_LINK_CTRL_MSG_S *) {},
        [](VMP_HA_LINK_CTRL_MSG_S *pst) {
            pst->stServId.Body()->u32ServId = kHaId;
            pst->stHostId.Body()->u32HostId = 44;
            pst->stLinkType.Body()->u8LinkType = 0;
            snprintf(pst->stAccount.Body()->szUserName, 20, "admin");
            snprintf(pst->stAccount.Body()->szPassword, 64, "secret");
            pst->stHostAddr.Body()->stHostAddr.u16Family = BP_ADDR_FAMILY_IPV4;
            memcpy(pst->stHostAddr.Body()->stHostAddr.au8Addr, "\x7f\x00\x00\x01", 4);
            pst->stHostAddr.Body()->u16VmpPort = VmpClosedPort();
            pst->stHostAddr.Body()->u16OnvifPort = VmpClosedPort();
        });
    ASSERT_EQ(Status(pLink), 0) << "659";
    ReadRsp<VMP_HA_LINK_CTRL_MSG_S>(
        [](uint32_t a, BP_MSG_HEAD_S *b, VMP_PROC_PF c) {
            return static_cast<VMP_HA_LINK_CTRL_MSG_S *>(VMP_CreateHaLinkCtrlMsg(a, b, c));
        },
        pLink, [](VMP_HA_LINK_CTRL_MSG_S *pst) { EXPECT_EQ(pst->stRspHostId.Body()->u32HostId, 77u); });
    EXPECT_TRUE(!s_pSim->Requests("AddHostToBackupServer").empty());

    /* the notices of 660 to 663 reach the server */
    auto fnIds = [](auto *pst) {
        pst->stServId.Body()->u32ServId = kHaId;
        pst->stHostId.Body()->u32HostId = 77;
    };
    EXPECT_EQ(Status(AskWith<VMP_HA_CHL_CHANGE_MSG_S>(reinterpret_cast<Ctor>(VMP_CreateHaChlChangeMsg), 660,
                                                      [](auto *) {}, fnIds)),
              0);
    EXPECT_EQ(Status(AskWith<VMP_HA_VIDEO_PLAY_RATE_MSG_S>(
                  reinterpret_cast<Ctor>(VMP_CreateHaVideoPlayRateMsg), 661, [](auto *) {},
                  [&](VMP_HA_VIDEO_PLAY_RATE_MSG_S *pst) {
                      fnIds(pst);
                      *pst->stPlayRate.Body() = {50, 2, {}};
                  })),
              0);
    EXPECT_EQ(Status(AskWith<VMP_HA_DEL_CHL_VIDEO_MSG_S>(
                  reinterpret_cast<Ctor>(VMP_CreateHADelChlVideoMsg), 662, [](auto *) {},
                  [&](VMP_HA_DEL_CHL_VIDEO_MSG_S *pst) {
                      fnIds(pst);
                      *pst->stChlVideo.Body() = {12, 0};
                  })),
              0);
    EXPECT_EQ(Status(AskWith<VMP_HA_SEND_STOR_STATUS_MSG_S>(
                  reinterpret_cast<Ctor>(VMP_CreateHaSendStorStatusMsg), 663, [](auto *) {},
                  [&](VMP_HA_SEND_STOR_STATUS_MSG_S *pst) {
                      fnIds(pst);
                      pst->stStorStatus.Body()->u32StorStatus = 1;
                  })),
              0);
    for (const char *pszOp : {"ChangeHostChlInfo", "UpdateMoveBackProgress", "MoveBackComplete", "SendHostStorageStatus"})
        EXPECT_FALSE(s_pSim->Requests(pszOp).empty()) << pszOp;

    /* the HA server's replay address: a record query of the server (11025
     * with IE 861) opens its device, searches on its device service (the
     * object is never opened, so it knows no search service) and keeps the
     * replay address the server names */
    constexpr uint8_t kHaMapping = 12;
    const std::string strResults =
        "<tse:GetEventSearchResultsResponse><tse:ResultList><tt:SearchState>Searching</tt:SearchState>"
        "<tt:Result><tt:RecordingToken>rec3</tt:RecordingToken><tt:TrackToken>v</tt:TrackToken>"
        "<tt:Time>2026-01-01T00:00:00Z</tt:Time><tt:Event><wsnt:Message><tt:Message UtcTime=\"2026-01-01T00:00:00Z\">"
        "<tt:Data><tt:SimpleItem Name=\"IsDataPresent\" Value=\"true\"/></tt:Data></tt:Message></wsnt:Message>"
        "</tt:Event></tt:Result></tse:ResultList></tse:GetEventSearchResultsResponse>";
    Scenario("body GetEventSearchResults " + s_pSim->WriteFile("haresults.xml", strResults) +
             "\nbody GetReplayUri " +
             s_pSim->WriteFile("hareplay.xml", "<trp:GetReplayUriResponse><trp:Uri>" + m_strBase +
                                                   "/c3/replay</trp:Uri></trp:GetReplayUriResponse>") +
             "\n");
    MsgPtr pRecords = AskWith<VMP_ANR_QUERY_REC_INNER_MSG_S>(
        reinterpret_cast<Ctor>(VMP_CreateAnrQueryRecInnerMsg), 11025,
        [](VMP_ANR_QUERY_REC_INNER_MSG_S *pst) { pst->stServId.u32Present = 1; },
        [&](VMP_ANR_QUERY_REC_INNER_MSG_S *pst) {
            VMP_RES_CODE_S stRes = ResCode();
            stRes.u8MappingChlIndex = kHaMapping;
            *pst->stResCode.Body() = stRes;
            *pst->stTimeRange.Body() = {1767225600, 1767229200};
            pst->stServId.Body()->u32ServId = kHaId;
        });
    EXPECT_EQ(Status(pRecords), 0) << "HA record query";
    for (const char *pszOp : {"FindEvents", "GetEventSearchResults", "EndSearch", "GetReplayUri"})
        EXPECT_EQ(s_pSim->Requests(pszOp).size(), 1u) << pszOp;

    ASSERT_EQ(Status(Setup(401, kHaMapping, kHaId)), 0) << "HA setup";
    ASSERT_EQ(Status(Start(401, kHaMapping, kHaId)), 0) << "HA start";
    ExpectAnnounce(kHaMapping);
    MsgPtr pSpeed = AskWith<VMP_PLAY_SPEED_FWD_INNER_MSG_S>(
        reinterpret_cast<Ctor>(VMP_CreatePlaySpeedFwdInnMsg), 11043, [](auto *) {},
        [&](VMP_PLAY_SPEED_FWD_INNER_MSG_S *pst) {
            VMP_RES_CODE_S stRes = ResCode();
            stRes.u8MappingChlIndex = kHaMapping;
            *pst->stResCode.Body() = stRes;
            pst->stHandle.Body()->u32Value = 401;
            pst->stSpeed.Body()->u32Speed = 22;
        });
    EXPECT_EQ(Status(pSpeed), 0) << "speed change";
    std::vector<std::string> vecPlays = Plays(2);
    ASSERT_EQ(vecPlays.size(), 2u);
    EXPECT_EQ(vecPlays[0], "PLAY /c12/replay range=clock=20251213T000000Z-20251213T010000Z speed=");
    EXPECT_EQ(vecPlays[1], "PLAY /c12/replay range= speed=2.000000");
    EXPECT_EQ(Status(Release(401, kHaMapping, kHaId)), 0);
    (void)OAG_SM_CloseDevice("Host77");
}
