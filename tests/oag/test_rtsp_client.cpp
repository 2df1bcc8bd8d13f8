/*
 * RTSP client and manager: against gst-rtsp-server serving clips made by
 * ffmpeg (the media really received by the simulated driver), and against
 * the scripted Python peer on the virtual clock (time-outs, keep-alive,
 * authorization, camera requests), plus the answer parser fed directly.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "src/oag/oag_pub.h"
#include "src/oag/oag_rtsp.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"
#include "tests/oag/oag_test_env.h"

namespace {

using namespace oagtest;

constexpr VMP_RES_CODE_S kResCode = {17, 0, 3, 0, 1, 0, 0, 7}; /* mapping 3, global 7 */

// Copies of what a set-up answer says, so they stay usable after the message is freed. The address
// and the description mean something only when bDecoded is true.
struct SetupAnswer {
    uint8_t u8Type = 0;
    uint16_t u16Status = 0;
    VMP_MEDIA_ADDR_S stAddr = {};
    VMP_MEDIA_DESC_S stDesc = {};
    bool bDecoded = false;
};

// Reads an answer without taking it over: the caller still owns pstRsp. A refusal, or an answer
// without exactly one address and a description, comes back with its type and status but bDecoded
// false.
SetupAnswer DecodeSetup(BP_MSG_HEAD_S *pstRsp)
{
    SetupAnswer st;
    st.u8Type = pstRsp->u8Type;
    st.u16Status = pstRsp->u16Status;
    VMP_OBJ_PTR<VMP_MEDIA_SETUP_FOR_IPC_MSG_S> pObj(
        static_cast<VMP_MEDIA_SETUP_FOR_IPC_MSG_S *>(VMP_CreateMediaSetupForIpcMsg(0, nullptr, nullptr)));
    // The new object's own request message is remembered before the answer is attached to it, so
    // that it can be freed separately at the end.
    BP_MSG_HEAD_S *pstOwn = pObj->pstReqMsg;
    VMP_CreateRspMsg(pObj.get(), pstRsp);
    if (VMP_Decode_Rsp(pObj.get()) == 0 && pObj->stRspMediaAddr.Count() == 1 && pObj->stMediaDesc.Body() != nullptr) {
        st.stAddr = *pObj->stRspMediaAddr.At(0);
        st.stDesc = *pObj->stMediaDesc.Body();
        st.bDecoded = true;
    }
    BP_FreeMsgData(pstOwn);
    return st;
}

// Drives the RTSP client without the real modules. Three collectors take the places of the router,
// the common module and the requester, so a test sees each answer as the requester would. Setup
// and Start play the part of the live data channel.
class RtspTest : public ::testing::Test {
protected:
    RtspTest() : m_root({"analog_channels = 4", "digital_channels = 16"}) {}
    void SetUp() override
    {
        BP_ModResetAll();
        // Set before the manager is initialised, so that its request time-outs and keep-alives
        // follow Advance and not the wall clock.
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        m_ctrl.Start("oag_ctrl");
        m_common.Start("oag_common");
        m_media.Start("media");
        // The client's side is told which modules are the router and the common module before the
        // manager comes up. The identifiers exist only once the collectors have started.
        OAG_SetCtrlModule(m_ctrl.Handle(), m_ctrl.Id());
        OAG_SetCommonModule(m_common.Handle(), m_common.Id());
        ASSERT_EQ(OAG_RTSPMgr_Init(), 0u);
    }
    void TearDown() override
    {
        DRV_SDResetAll();
        BP_ModResetAll();
        SYS_ClockSetMode(SYS_CLOCK_REAL);
        // Looked at last, so that severe lines logged while the driver and the modules are reset
        // count as well.
        EXPECT_TRUE(m_log.Severe().empty());
    }
    // Builds the request a client is to answer: from the media collector to the router, with a
    // fresh sequence number. The returned pointer frees it, so it lives only as long as the caller
    // keeps it.
    MsgPtr Request(uint16_t u16Cmd)
    {
        BP_MSG_HEAD_S *pstMsg = nullptr;
        EXPECT_EQ(BP_AllocMsgData(m_media.Id(), &pstMsg), 0u);
        pstMsg->u16Command = u16Cmd;
        pstMsg->u32SeqNum = ++m_u32Seq;
        pstMsg->u32SrcModId = m_media.Id();
        pstMsg->u32DstModId = m_ctrl.Id();
        return MsgPtr(pstMsg);
    }
    /* The live data channel's setup order, ending with the first DESCRIBE. */
    void Setup(OAG_RTSP_CLIENT_S &stClient, uint16_t u16Port, const std::string &strURL, uint32_t u32Transport,
               const char *pszUser = "", const char *pszPassword = "", bool bAudio = true, uint16_t u16ClientPort = 0)
    {
        ASSERT_EQ(Rtsp_init(&stClient, "127.0.0.1", u16Port, "nvrcore-test", pszUser, pszPassword, u32Transport,
                            m_u64Mixer),
                  0u);
        ASSERT_EQ(Rtsp_setEnableRequestAudio(&stClient, bAudio ? 1 : 0), 0u);
        ASSERT_EQ(Rtsp_setURL(&stClient, strURL.c_str()), 0u);
        ASSERT_EQ(Rtsp_setResCode(&stClient, &kResCode, 0), 0u);
        ASSERT_EQ(Rtsp_setClientPort(&stClient, u16ClientPort), 0u);
        // The request is handed over before the DESCRIBE goes out, because the answer can arrive
        // at any moment after that. It is freed when Setup returns, earlier than the answer is
        // read, so the client has to keep what it needs from it.
        MsgPtr pReq = Request(10001);
        ASSERT_EQ(Rtsp_setVmpResponseMsgByRequest(&stClient, pReq.get()), 0u);
        ASSERT_EQ(Rtsp_describe(&stClient), 0u);
    }
    // Hands over a new request, since the 10001 one is already answered, then sends PLAY and
    // waits. Gives null when no answer comes, so callers check the pointer first.
    MsgPtr Start(OAG_RTSP_CLIENT_S &stClient)
    {
        MsgPtr pReq = Request(10002);
        EXPECT_EQ(Rtsp_setVmpResponseMsgByRequest(&stClient, pReq.get()), 0u);
        EXPECT_EQ(Rtsp_play(&stClient), 0u);
        return m_media.Wait(10002);
    }
    /* Moves the virtual clock and returns once every timer due by then has
     * run its callback (they only queue manager jobs). */
    void Advance(uint32_t u32Ms) { AdvanceSettled(m_common.Handle(), u32Ms); }
    // The interpreter is given by its found path and the script by the source directory, so the
    // peer does not depend on the working directory. The extra options follow the script name.
    std::vector<std::string> PeerArgs(const std::vector<std::string> &vecExtra)
    {
        std::vector<std::string> vec = {Which("python3"), TestSourceDir() + "/tests/oag/rtsp_peer.py"};
        vec.insert(vec.end(), vecExtra.begin(), vecExtra.end());
        return vec;
    }
    static std::string Url(uint16_t u16Port, const char *pszPath = "/cam")
    {
        return "rtsp://127.0.0.1:" + std::to_string(u16Port) + pszPath;
    }

    TestRoot m_root;
    LogTrap m_log;
    Collector m_ctrl, m_common, m_media;
    uint32_t m_u32Seq = 0;
    // Tests that open several streams raise this first, so that each stream has a mixer and
    // statistics of its own.
    uint64_t m_u64Mixer = 0x100000001ull;
};

/* ---- gst-rtsp-server ---- */

struct GstCase {
    const char *pszName;
    ClipKind enClip;
    // 1 asks for interleaved media on the RTSP connection, 0 for UDP to the client's own ports.
    uint32_t u32Transport;
    bool bAudio;
    bool bDigest;
};

// Audio is asked for only in interleaved cases. The login is tested once, with the same clip as
// the first case, so a failure of the last case alone points to the authorization.
const GstCase g_astGstCases[] = {
    {"h264_pcmu_interleaved", CLIP_H264_PCMU, 1, true, false},
    {"h264_udp", CLIP_H264, 0, false, false},
    {"h265_interleaved", CLIP_H265, 1, false, false},
    {"h264_pcmu_digest", CLIP_H264_PCMU, 1, true, true},
};

// For each case: set up, compare the answer with the clip, play, wait until the driver has all
// frames, look for gaps in the packets, tear down. A fresh camera and client each time keep the
// cases apart.
TEST_F(RtspTest, GstServerStreamsReachTheDriverWhole)
{
    for (const GstCase &stCase : g_astGstCases) {
        SCOPED_TRACE(stCase.pszName);
        const Clip &stClip = GetClip(stCase.enClip);
        // A clip with no frames would make the wait for "at least that many" succeed at once and
        // prove nothing.
        ASSERT_GT(stClip.u32VideoFrames, 0u);
        std::vector<std::string> vecArgv = {TestBinary("tests/support/nvr_gst_rtsp_camera")};
        if (stCase.bDigest)
            vecArgv.insert(vecArgv.end(), {"--user", "admin", "--password", "s3cret", "--digest"});
        vecArgv.insert(vecArgv.end(), {"/cam", stClip.strLaunch});
        Peer camera(vecArgv, m_root.Dir());
        ASSERT_NE(camera.Port(), 0);
        m_u64Mixer++;
        // Over UDP the port pair is opened first, because its number goes into the client's SETUP.
        uint16_t u16ClientPort = stCase.u32Transport == 0 ? OpenUdpPair(m_u64Mixer) : 0;
        OAG_RTSP_CLIENT_S stClient;
        Setup(stClient, camera.Port(), Url(camera.Port()), stCase.u32Transport, stCase.bDigest ? "admin" : "",
              stCase.bDigest ? "s3cret" : "", stCase.bAudio, u16ClientPort);
        MsgPtr pRsp = m_media.Wait(10001);
        ASSERT_NE(pRsp, nullptr);
        SetupAnswer stAns = DecodeSetup(pRsp.get());
        ASSERT_EQ(stAns.u8Type, BP_MSG_TYPE_RSP_OK);
        ASSERT_TRUE(stAns.bDecoded);
        EXPECT_EQ(stAns.stAddr.u8Kind, 3);
        EXPECT_EQ(stAns.stAddr.u16Port, camera.Port());
        EXPECT_EQ(stAns.stAddr.stAddr.u16Family, BP_ADDR_FAMILY_IPV4);
        EXPECT_EQ(memcmp(stAns.stAddr.stAddr.au8Addr, "\x7f\x00\x00\x01", 4), 0);
        // Read by byte offset and not by field name, so the check also holds the layout of the
        // description: byte 2058 is 3 for H.265 and 2 for H.264, and byte 2059 tells whether there
        // is audio.
        const auto *pu8Desc = reinterpret_cast<const uint8_t *>(&stAns.stDesc);
        EXPECT_EQ(pu8Desc[2058], stCase.enClip == CLIP_H265 ? 3 : 2);
        EXPECT_EQ(pu8Desc[2059], stCase.bAudio ? 1 : 0);
        EXPECT_EQ(stAns.stDesc.u8VideoPt, 96);
        if (stCase.enClip != CLIP_H265) {
            ASSERT_FALSE(stClip.vecSps.empty());
            // ParamB is compared with the SPS and ParamA with the PPS. The H.265 clip is left out
            // of this comparison.
            EXPECT_EQ(std::vector<uint8_t>(stAns.stDesc.au8ParamB, stAns.stDesc.au8ParamB + stAns.stDesc.u32ParamBLen),
                      stClip.vecSps);
            EXPECT_EQ(std::vector<uint8_t>(stAns.stDesc.au8ParamA, stAns.stDesc.au8ParamA + stAns.stDesc.u32ParamALen),
                      stClip.vecPps);
        }

        MsgPtr pStart = Start(stClient);
        ASSERT_NE(pStart, nullptr);
        EXPECT_EQ(pStart->u8Type, BP_MSG_TYPE_RSP_OK);
        EXPECT_EQ(pStart->u16Status, 0);

        DRV_SD_MIXER_STATS_S stStats = {};
        EXPECT_TRUE(WaitFor(
            [&] {
                return DRV_SDMixerGetStats(m_u64Mixer, &stStats) &&
                       stStats.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Frames >= stClip.u32VideoFrames;
            },
            std::chrono::milliseconds(20000)));
        // Equality after a wait for "at least": too many frames fail here, and too few fail the
        // wait.
        EXPECT_EQ(stStats.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Frames, stClip.u32VideoFrames);
        EXPECT_EQ(stStats.u64Dropped, 0u);
        if (stCase.bAudio) {
            EXPECT_GT(stStats.astSlot[DRV_SD_SLOT_AUDIO_RTP].u64Packets, 0u);
        }
        std::vector<DRV_SD_PACKET_S> vecPkts;
        DRV_SDTapTake(m_u64Mixer, &vecPkts, 1u << 20);
        // -1 means no packet seen yet, so the first one is not compared. Streams may start at any
        // sequence number.
        int32_t s32Prev = -1;
        uint64_t u64Video = 0;
        for (const auto &stPkt : vecPkts) {
            if (stPkt.u32Slot != DRV_SD_SLOT_VIDEO_RTP)
                continue;
            ASSERT_GE(stPkt.vecData.size(), 12u);
            // Bytes 2 and 3 of the RTP header hold the sequence number, high byte first: 0x12 0x34
            // is 4660. The header has at least 12 bytes, which the line before makes sure of.
            int32_t s32Seq = stPkt.vecData[2] << 8 | stPkt.vecData[3];
            if (s32Prev >= 0) {
                // The mask handles the wrap: after 65535 the next number expected is 0.
                EXPECT_EQ(s32Seq, (s32Prev + 1) & 0xFFFF) << "gap after packet " << u64Video;
            }
            s32Prev = s32Seq;
            u64Video++;
        }
        // The gap check sees nothing lost before the first or after the last tapped packet.
        // Comparing the tap's count with the driver's own closes that hole.
        EXPECT_EQ(u64Video, stStats.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Packets);

        int32_t s32Fd = -1;
        // The descriptor is fetched while the session still has it; after the release it serves
        // only to show that the connection is gone.
        ASSERT_EQ(Rtsp_getSessionFD(&stClient, &s32Fd), 0u);
        EXPECT_EQ(Rtsp_tearDown(&stClient), 0u);
        EXPECT_EQ(Rtsp_getSessionState(&stClient), static_cast<uint32_t>(OAG_RTSP_STATE_TEARDOWN));
        EXPECT_EQ(Rtsp_release(&stClient), 0u);
        EXPECT_EQ(DRV_SDSocketWrite(s32Fd, "x", 1), 102u); /* the driver closed it */
        ASSERT_TRUE(DRV_SDMixerGetStats(m_u64Mixer, &stStats));
        EXPECT_EQ(stStats.s32Fd, -1);
        // Tearing down and releasing must not send the requester anything: both of its requests
        // were already answered.
        EXPECT_EQ(m_media.Pending(), 0u);
    }
}

/* With the camera's session time-out at 10 s, every 5 s tick of the
 * virtual clock sends a keep-alive that gst-rtsp-server answers within the
 * session: after a minute the session still plays and the TEARDOWN finds it. */
TEST_F(RtspTest, GstSessionWithTenSecondTimeOutOutlivesAMinute)
{
    const Clip &stClip = GetClip(CLIP_H264);
    Peer camera({TestBinary("tests/support/nvr_gst_rtsp_camera"), "--timeout", "10", "/cam", stClip.strLaunch},
                m_root.Dir());
    ASSERT_NE(camera.Port(), 0);
    m_u64Mixer++;
    OAG_RTSP_CLIENT_S stClient;
    Setup(stClient, camera.Port(), Url(camera.Port()), 1, "", "", false);
    MsgPtr pRsp = m_media.Wait(10001);
    ASSERT_NE(pRsp, nullptr);
    ASSERT_EQ(pRsp->u16Status, 0);
    MsgPtr pStart = Start(stClient);
    ASSERT_NE(pStart, nullptr);
    ASSERT_EQ(pStart->u16Status, 0);
    // Gives the next CSeq to send and the last one answered, read together under the client's lock
    // because the manager's thread changes them. When the second plus 1 equals the first, nothing
    // is outstanding: next 5 with last answer 4.
    auto fnCSeq = [&] {
        std::lock_guard<std::recursive_mutex> lk(stClient.mtxClient);
        return std::make_pair(stClient.m_poSession->u16NextCSeq, stClient.m_poSession->u16RspCSeq);
    };
    {
        std::lock_guard<std::recursive_mutex> lk(stClient.mtxClient);
        EXPECT_EQ(stClient.m_poSession->m_ulTimeOut, 10u);
    }
    /* the answer to the keep-alive sent with the PLAY answer */
    ASSERT_TRUE(WaitFor([&] { auto pr = fnCSeq(); return pr.second + 1 == pr.first; }));
    // Taken once nothing is outstanding, as the base the ticks are counted from.
    const uint16_t u16First = fnCSeq().first;
    for (uint32_t i = 1; i <= 12; i++) {
        SCOPED_TRACE(i);
        // A time-out of 10 s gives a period of 5000 ms, so 12 rounds make 60 s. Each round waits
        // for its answer in real time before the clock moves again.
        Advance(OAG_RTSP_KeepAliveMs(10));
        /* sent and answered 200 by the camera within its session */
        EXPECT_TRUE(WaitFor([&] {
            auto pr = fnCSeq();
            // The cast keeps the sum in 16 bits, so the comparison still holds if the counter
            // wraps.
            return pr.first == static_cast<uint16_t>(u16First + i) && pr.second + 1 == pr.first;
        }));
        uint32_t u32Status = 0;
        ASSERT_EQ(Rtsp_getStatusCode(&stClient, &u32Status), 0u);
        EXPECT_EQ(u32Status, 200u);
    }
    EXPECT_EQ(Rtsp_getSessionState(&stClient), static_cast<uint32_t>(OAG_RTSP_STATE_PLAY));
    EXPECT_EQ(Rtsp_tearDown(&stClient), 0u);
    // Waits for the answer to the TEARDOWN. Without this the status read next could still be that
    // of the last keep-alive.
    EXPECT_TRUE(WaitFor([&] { auto pr = fnCSeq(); return pr.second + 1 == pr.first; }));
    uint32_t u32Status = 0;
    ASSERT_EQ(Rtsp_getStatusCode(&stClient, &u32Status), 0u);
    EXPECT_EQ(u32Status, 200u); /* not 454: the session lived */
    EXPECT_EQ(Rtsp_release(&stClient), 0u);
}

/* ---- Scripted peer ---- */

TEST_F(RtspTest, SdpAboveTheReadSizeIsSetUpInOneGo)
{
    Peer peer(PeerArgs({"--big-sdp", "--audio", "--extra-answer"}), m_root.Dir());
    OAG_RTSP_CLIENT_S stClient;
    Setup(stClient, peer.Port(), Url(peer.Port()), 1);
    MsgPtr pRsp = m_media.Wait(10001);
    ASSERT_NE(pRsp, nullptr);
    EXPECT_EQ(pRsp->u16Status, 0);
    auto vecReq = peer.Lines("REQ ");
    // One DESCRIBE and two SETUPs, video then audio. A long SDP that arrives in several reads must
    // not cause a repeated request, and the CSeq rises by one each time.
    ASSERT_EQ(vecReq.size(), 3u);
    EXPECT_NE(vecReq[0].find("REQ DESCRIBE cseq=0"), std::string::npos);
    EXPECT_NE(vecReq[1].find("REQ SETUP cseq=1"), std::string::npos);
    EXPECT_NE(vecReq[1].find("interleaved=0-1"), std::string::npos);
    EXPECT_NE(vecReq[2].find("session=5e55"), std::string::npos); /* lower-case "session:" read */
    EXPECT_NE(vecReq[2].find("interleaved=2-3"), std::string::npos);
    /* the unmatched answer behind the DESCRIBE answer in the same read */
    EXPECT_TRUE(WaitFor([&] { return m_log.Has("Can not find rtsp msg CB by RspSeq:77."); }));
    Rtsp_release(&stClient);
}

// Runs the same time-out at two stages. The peer leaves one method unanswered; after 10 s the
// client sends TEARDOWN and fails whichever request is open at that moment.
TEST_F(RtspTest, UnansweredSetupOrPlayTearsDownThenAnswers114)
{
    for (const char *pszMethod : {"SETUP", "PLAY"}) {
        SCOPED_TRACE(pszMethod);
        Peer peer(PeerArgs({"--no-answer", pszMethod}), m_root.Dir());
        OAG_RTSP_CLIENT_S stClient;
        Setup(stClient, peer.Port(), Url(peer.Port()), 1);
        uint16_t u16Cmd = 10001;
        if (strcmp(pszMethod, "PLAY") == 0) {
            ASSERT_NE(m_media.Wait(10001), nullptr);
            // Done by hand and not through Start, which would already wait for the answer that
            // must not come yet.
            MsgPtr pReq = Request(10002);
            ASSERT_EQ(Rtsp_setVmpResponseMsgByRequest(&stClient, pReq.get()), 0u);
            ASSERT_EQ(Rtsp_play(&stClient), 0u);
            u16Cmd = 10002;
        }
        // The clock stands until the peer has seen the request, so the 10 s are measured for a
        // request that really went out.
        ASSERT_TRUE(peer.WaitLines(std::string("REQ ") + pszMethod, 1));
        // 9999 ms brings no answer and 1 ms more does, which pins the time-out at exactly 10000
        // ms.
        Advance(9999);
        EXPECT_EQ(m_media.Wait(u16Cmd, std::chrono::milliseconds(50)), nullptr); /* not yet */
        Advance(1);
        MsgPtr pRsp = m_media.Wait(u16Cmd);
        ASSERT_NE(pRsp, nullptr);
        EXPECT_EQ(pRsp->u8Type, BP_MSG_TYPE_RSP_FAIL);
        EXPECT_EQ(pRsp->u16Status, 114);
        ASSERT_TRUE(peer.WaitLines("REQ TEARDOWN", 1));
        /* a SETUP never answered left no session id */
        std::string strSession = strcmp(pszMethod, "PLAY") == 0 ? "session=5e55 " : "session= ";
        // The blank after the session value is part of the search, so a longer id does not match,
        // and "session= " matches only an empty one.
        EXPECT_NE(peer.Lines("REQ TEARDOWN")[0].find("cseq=0 " + strSession), std::string::npos);
        Rtsp_release(&stClient);
    }
}

/* A stream set up again on the same client (the recorder restarting it)
 * closes the old connection before it opens the new one: the camera never
 * holds a session beside one nobody reads any more. This peer serves one
 * connection, so the new one is refused. */
TEST_F(RtspTest, SettingUpAgainClosesTheOldConnectionFirst)
{
    Peer peer(PeerArgs({}), m_root.Dir());
    OAG_RTSP_CLIENT_S stClient;
    Setup(stClient, peer.Port(), Url(peer.Port()), 1);
    ASSERT_NE(m_media.Wait(10001), nullptr);
    ASSERT_TRUE(peer.WaitLines("REQ SETUP", 1));
    // Shows that the connection was still open before the second Rtsp_init, so the CLOSED line
    // awaited below is the work of that call.
    EXPECT_TRUE(peer.Lines("CLOSED").empty());
    (void)Rtsp_init(&stClient, "127.0.0.1", peer.Port(), "nvrcore-test", "", "", 1, m_u64Mixer);
    EXPECT_TRUE(peer.WaitLines("CLOSED", 1));
    EXPECT_TRUE(m_log.Has("restarted, the old connection closed"));
    Rtsp_release(&stClient);
}

/* Half the camera's time-out, never more often than once a second, never
 * less often than once a minute: a keep-alive always comes before the
 * camera's session ends, whatever time-out it names. */
TEST(RtspKeepAlive, PeriodIsHalfTheTimeOutAndAtLeastOneSecond)
{
    for (uint32_t u32TimeOut = 1; u32TimeOut <= 60; u32TimeOut++) {
        SCOPED_TRACE(u32TimeOut);
        const uint32_t u32Ms = OAG_RTSP_KeepAliveMs(u32TimeOut);
        // Worked through: 1 s gives 1000 ms, 3 s gives 1500 ms, 60 s gives 30000 ms.
        EXPECT_EQ(u32Ms, std::max(1000u, u32TimeOut * 500u));
        // At 1 s the lower bound makes the period equal to the time-out, so the strict comparison
        // starts at 2 s.
        if (u32TimeOut >= 2) {
            EXPECT_LT(u32Ms, u32TimeOut * 1000u);
        }
    }
    EXPECT_EQ(OAG_RTSP_KeepAliveMs(0), 20000u); /* none named: the default 40 s */
    // Half of 121 s would be 60500 ms, just above the cap; the largest value there is ends at the
    // cap too.
    EXPECT_EQ(OAG_RTSP_KeepAliveMs(121), 60000u);
    EXPECT_EQ(OAG_RTSP_KeepAliveMs(UINT32_MAX), 60000u);
}

/* The timer sends one keep-alive per period of the camera's time-out, also
 * for the short ones (1, 3, 5 s) that used to turn keep-alives off. */
TEST_F(RtspTest, KeepAliveFollowsTheCameraTimeOut)
{
    const int s32Ticks = 4;
    // The periods that follow are 20000, 30000, 2500, 1500 and 1000 ms, in this order.
    for (int s32TimeOut : {0, 60, 5, 3, 1}) {
        SCOPED_TRACE(s32TimeOut);
        Peer peer(PeerArgs({"--timeout", std::to_string(s32TimeOut)}), m_root.Dir());
        OAG_RTSP_CLIENT_S stClient;
        Setup(stClient, peer.Port(), Url(peer.Port()), 1);
        ASSERT_NE(m_media.Wait(10001), nullptr);
        MsgPtr pStart = Start(stClient);
        ASSERT_NE(pStart, nullptr);
        ASSERT_EQ(pStart->u16Status, 0);
        /* the timer is armed by the manager thread after the PLAY answer: a
         * tick counted before it exists would be lost */
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard<std::recursive_mutex> lk(stClient.mtxClient);
            return stClient.m_ulKeepAliveTimeId != 0;
        }));
        const uint32_t u32Period = OAG_RTSP_KeepAliveMs(static_cast<uint32_t>(s32TimeOut));
        /* virtual time must not outrun the camera's real answers: each tick's
         * OPTIONS is sent and answered before time moves on */
        auto Answered = [&](size_t ulOptions) {
            std::lock_guard<std::recursive_mutex> lk(stClient.mtxClient);
            // The pending requests form a ring around stPending; a head that points to itself
            // means none is waiting for its answer. The count alone would not do, as the peer
            // prints a request before its answer has been handled.
            return peer.Lines("REQ OPTIONS").size() >= ulOptions && stClient.stPending.pstNext == &stClient.stPending;
        };
        ASSERT_TRUE(WaitFor([&] { return Answered(1); })); /* the one sent with the PLAY answer */
        for (int i = 1; i <= s32Ticks; i++) {
            SCOPED_TRACE(i);
            // The period is passed in two steps, up to its last millisecond and then over it. A
            // keep-alive sent too early would be one more in the total checked at the end.
            Advance(u32Period - 1);
            Advance(1);
            ASSERT_TRUE(WaitFor([&] { return Answered(1 + static_cast<size_t>(i)); }));
        }
        Rtsp_release(&stClient);
        // The count is taken only after the peer has reported the end of the connection, so no
        // request can still be on its way.
        ASSERT_TRUE(peer.WaitLines("CLOSED", 1));
        /* one per period, none early */
        EXPECT_EQ(peer.Lines("REQ OPTIONS").size(), static_cast<size_t>(1 + s32Ticks));
    }
}

// Three attempts, each with its own peer and client: a login accepted on the repeat, one refused
// twice, and one with Basic instead of Digest.
TEST_F(RtspTest, DigestIsRepeatedOnceAndASecond401EndsTheAttempt)
{
    {
        Peer peer(PeerArgs({"--user", "admin", "--password", "pw"}), m_root.Dir());
        OAG_RTSP_CLIENT_S stClient;
        Setup(stClient, peer.Port(), Url(peer.Port()), 1, "admin", "pw");
        MsgPtr pRsp = m_media.Wait(10001);
        ASSERT_NE(pRsp, nullptr);
        EXPECT_EQ(pRsp->u16Status, 0);
        auto vecDescribe = peer.Lines("REQ DESCRIBE");
        // The first DESCRIBE goes out without a login, since the realm and nonce come with the
        // 401. The second, at index 1, carries them.
        ASSERT_EQ(vecDescribe.size(), 2u);
        EXPECT_NE(vecDescribe[1].find("auth=Digest username=\"admin\", realm=\"peer\", nonce=\"n0nce\""),
                  std::string::npos);
        // The SETUP has the authorization from the start, so the challenge is not gone through
        // again for each method.
        EXPECT_NE(peer.Lines("REQ SETUP")[0].find("auth=Digest"), std::string::npos);
        Rtsp_release(&stClient);
    }
    {
        Peer peer(PeerArgs({"--user", "admin", "--password", "pw", "--always-401"}), m_root.Dir());
        OAG_RTSP_CLIENT_S stClient;
        Setup(stClient, peer.Port(), Url(peer.Port()), 1, "admin", "pw");
        /* answered at once, the clock standing: not left to the router's
         * time-out */
        MsgPtr pRsp = m_media.Wait(10001);
        ASSERT_NE(pRsp, nullptr);
        EXPECT_EQ(pRsp->u8Type, BP_MSG_TYPE_RSP_FAIL);
        EXPECT_EQ(pRsp->u16Status, OAG_RTSP_E_SDP);
        Rtsp_release(&stClient);
        // Waiting for the close first makes the count below final: a third DESCRIBE would have
        // been printed by then.
        ASSERT_TRUE(peer.WaitLines("CLOSED", 1));
        EXPECT_EQ(peer.Lines("REQ DESCRIBE").size(), 2u); /* no third DESCRIBE */
    }
    {
        Peer peer(PeerArgs({"--user", "admin", "--password", "pw", "--auth", "basic"}), m_root.Dir());
        OAG_RTSP_CLIENT_S stClient;
        Setup(stClient, peer.Port(), Url(peer.Port()), 1, "admin", "pw");
        MsgPtr pRsp = m_media.Wait(10001);
        ASSERT_NE(pRsp, nullptr);
        EXPECT_EQ(pRsp->u16Status, 0);
        // Basic sends user and password joined by a colon in Base64. Index 1 is again the repeated
        // DESCRIBE.
        EXPECT_NE(peer.Lines("REQ DESCRIBE")[1].find("auth=Basic YWRtaW46cHc="), std::string::npos);
        Rtsp_release(&stClient);
    }
}

/* A DESCRIBE refused for good (a camera rebuilding its media answers 503
 * and keeps the connection) answers the stream's set-up request at once
 * with a failure, the clock standing, so the stream is asked for again
 * as soon as the camera serves; a 551, and a 401 to a client with a
 * login, are asked once more first. */
TEST_F(RtspTest, RefusedDescribeAnswersTheSetupAtOnce)
{
    struct {
        const char *pszName;
        std::vector<std::string> vecArgs;
        // How many DESCRIBEs the camera must have seen: 1 when the refusal is final at once, 2
        // when the client asks once more.
        size_t ulDescribes;
    } const astCases[] = {
        {"busy", {"--describe-status", "503"}, 1},
        {"no such path", {"--describe-status", "404"}, 1},
        {"use a proxy", {"--describe-status", "551"}, 2},
        {"login needed, none known", {"--user", "admin", "--password", "pw"}, 1},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        Peer peer(PeerArgs(stCase.vecArgs), m_root.Dir());
        OAG_RTSP_CLIENT_S stClient;
        // No login is given in any of these cases, which is why the 401 of the last one is not
        // repeated.
        Setup(stClient, peer.Port(), Url(peer.Port()), 1);
        MsgPtr pRsp = m_media.Wait(10001);
        ASSERT_NE(pRsp, nullptr);
        EXPECT_EQ(pRsp->u8Type, BP_MSG_TYPE_RSP_FAIL);
        EXPECT_EQ(pRsp->u16Status, OAG_RTSP_E_SDP);
        EXPECT_EQ(peer.Lines("REQ DESCRIBE").size(), stCase.ulDescribes);
        EXPECT_TRUE(peer.Lines("CLOSED").empty()); /* the camera's connection was its to keep */
        Rtsp_release(&stClient);
        ASSERT_TRUE(peer.WaitLines("CLOSED", 1));
        // A refused DESCRIBE must not be followed by a SETUP. This is checked after the close,
        // when the peer's output is complete.
        EXPECT_TRUE(peer.Lines("REQ SETUP").empty());
        EXPECT_EQ(m_media.Pending(), 0u); /* one answer */
    }
}

// Covers requests coming from the camera and refusals of PLAY. An ANNOUNCE is answered 200
// whatever session it names; the callback is what tells the two apart, with 0 for the own session
// and 112 for a foreign one.
TEST_F(RtspTest, CameraRequestsAndPlayAnswers)
{
    struct Case {
        const char *pszName;
        std::vector<std::string> vecArgs;
        // Status expected for the start request: a 503 to PLAY becomes 50404 and a 454 becomes
        // 112.
        uint16_t u16StartStatus;
        int s32Announce; /* expected callback result, -1 none */
    };
    const Case astCases[] = {
        {"foreign announce", {"--announce", "other"}, 0, 112},
        {"own announce", {"--announce", "5e55"}, 0, 0},
        {"busy", {"--play-status", "503"}, 50404, -1},
        {"refused", {"--play-status", "454"}, 112, -1},
    };
    // Static because the callback is a lambda without captures, which can reach it only that way,
    // and atomic because the callback and the test may run on different threads.
    static std::atomic<int> s_s32Announce{-1};
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // Set back for each case, so a result of the case before cannot pass for this one's.
        s_s32Announce = -1;
        Peer peer(PeerArgs(stCase.vecArgs), m_root.Dir());
        OAG_RTSP_CLIENT_S stClient;
        Setup(stClient, peer.Port(), Url(peer.Port()), 1);
        // Registered before Start, so it is in place when an ANNOUNCE comes during play. It notes
        // the result only for global channel 7, the last byte of kResCode, so a wrong resource
        // code leaves -1.
        Rtsp_SetAnnounceCallback(&stClient, [](const VMP_RES_CODE_S *pstRes, uint32_t u32Result) {
            if (pstRes->u8ChlID == 7)
                s_s32Announce = static_cast<int>(u32Result);
        });
        ASSERT_NE(m_media.Wait(10001), nullptr);
        MsgPtr pStart = Start(stClient);
        ASSERT_NE(pStart, nullptr);
        EXPECT_EQ(pStart->u16Status, stCase.u16StartStatus);
        if (stCase.s32Announce >= 0) {
            ASSERT_TRUE(peer.WaitLines("REPLY", 1));
            EXPECT_EQ(peer.Lines("REPLY")[0], "REPLY RTSP/1.0 200 OK");
            // Read as soon as the peer has the reply, without waiting, so the client must run the
            // callback before it sends the reply.
            EXPECT_EQ(s_s32Announce.load(), stCase.s32Announce);
        }
        Rtsp_release(&stClient);
        ASSERT_TRUE(peer.WaitLines("CLOSED", 1));
        EXPECT_TRUE(peer.Lines("LEFTOVER").empty()); /* the reply ends with one empty line */
        if (stCase.u16StartStatus != 0) {
            EXPECT_TRUE(peer.Lines("REQ OPTIONS").empty()); /* no keep-alive after a failed PLAY */
        }
    }
}

/* ---- Hostile cameras ---- */

/* A camera that floods refused requests after PLAY and never reads the
 * answers is dropped, and while it floods another camera is set up and
 * started at once and both release without waiting on the manager. */
TEST_F(RtspTest, FloodingCameraIsDroppedWhileAnotherCameraPlays)
{
    m_root.WriteFile("/hostile/.keep", ""); /* its own log: both peers are "python3" */
    Peer hostile({Which("python3"), TestSourceDir() + "/tests/support/hostile_rtsp_camera.py", "--mode", "flood"},
                 m_root.Dir() + "/hostile");
    OAG_RTSP_CLIENT_S stHostile;
    Setup(stHostile, hostile.Port(), Url(hostile.Port()), 1, "", "", false);
    ASSERT_NE(m_media.Wait(10001), nullptr);
    MsgPtr pStart = Start(stHostile);
    ASSERT_NE(pStart, nullptr);
    EXPECT_EQ(pStart->u16Status, 0);
    ASSERT_TRUE(hostile.WaitLines("PLAYING 1", 1));
    // Looks at the closed flag under the client's lock, as the manager changes it while the flood
    // goes on.
    auto Dropped = [&] {
        std::lock_guard<std::recursive_mutex> lk(stHostile.mtxClient);
        return stHostile.m_poSession->bClosed != 0;
    };
    /* the flood has reached the manager: all of it taken in, or cut */
    ASSERT_TRUE(WaitFor([&] { return !hostile.Lines("SENT ").empty() || Dropped(); }));

    Peer good(PeerArgs({}), m_root.Dir());
    m_u64Mixer++;
    // The limit is in real time: a manager kept busy by the flood would delay the second camera's
    // set-up or start beyond 2 s.
    const auto tpBegin = std::chrono::steady_clock::now();
    OAG_RTSP_CLIENT_S stGood;
    Setup(stGood, good.Port(), Url(good.Port()), 1, "", "", false);
    MsgPtr pSetup = m_media.Wait(10001, std::chrono::milliseconds(2000));
    ASSERT_NE(pSetup, nullptr);
    EXPECT_EQ(pSetup->u16Status, 0);
    MsgPtr pGoodStart = Start(stGood);
    ASSERT_NE(pGoodStart, nullptr);
    EXPECT_EQ(pGoodStart->u16Status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - tpBegin, std::chrono::seconds(2));

    /* dropped by the refused-request limit or by the full text queue,
     * whichever the flood reaches first */
    EXPECT_TRUE(Dropped());
    EXPECT_TRUE(hostile.Lines("SENT ").empty()) << "every request taken in";
    EXPECT_TRUE(m_log.Has("too many refused requests of the camera") ||
                m_log.Has("comes faster than it is handled"));
    {
        std::lock_guard<std::recursive_mutex> lk(stHostile.mtxClient);
        // The request that breaks the limit is counted before the connection is cut, hence the one
        // above the maximum.
        EXPECT_LE(stHostile.m_poSession->u32Refused, OAG_RTSP_REFUSED_MAX + 1);
        // Dropping the camera also empties its queue: answers it did not read are not kept.
        EXPECT_EQ(stHostile.m_poSession->u32OutLen, 0u);
    }
    EXPECT_EQ(Rtsp_getSessionState(&stGood), static_cast<uint32_t>(OAG_RTSP_STATE_PLAY));
    const auto tpRelease = std::chrono::steady_clock::now();
    EXPECT_EQ(Rtsp_release(&stHostile), 0u);
    EXPECT_EQ(Rtsp_release(&stGood), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - tpRelease, std::chrono::seconds(1));
    ASSERT_TRUE(hostile.WaitLines("CLOSED 1", 1)) << hostile.Out();
}

/* ---- Parser fed directly ---- */

class ParserTest : public RtspTest {
protected:
    // Gives the client a real connection to a peer that says nothing, so the test alone decides
    // what the parser gets. Port 0 lets the system choose, and getsockname reads the choice back.
    // The connection completes in the listen queue, so Setup can return before accept is called on
    // the same thread.
    void SetUp() override
    {
        RtspTest::SetUp();
        m_s32Listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in st = {};
        st.sin_family = AF_INET;
        st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_s32Listen, reinterpret_cast<sockaddr *>(&st), sizeof(st));
        socklen_t ul = sizeof(st);
        getsockname(m_s32Listen, reinterpret_cast<sockaddr *>(&st), &ul);
        listen(m_s32Listen, 1);
        m_u16Port = ntohs(st.sin_port);
    }
    void TearDown() override
    {
        close(m_s32Listen);
        RtspTest::TearDown();
    }
    /* Feeds the text in pieces of u32Step bytes. */
    void Feed(OAG_RTSP_CLIENT_S &stClient, const std::string &strText, uint32_t u32Step)
    {
        // The last piece may be shorter: 10 bytes in steps of 7 go in as 7 and 3.
        for (size_t i = 0; i < strText.size(); i += u32Step) {
            size_t ulLen = std::min<size_t>(u32Step, strText.size() - i);
            ASSERT_EQ(Rtsp_ResponseProc(&stClient, strText.data() + i, static_cast<uint32_t>(ulLen)), 0u);
        }
    }
    int m_s32Listen = -1;
    uint16_t m_u16Port = 0;
};

// Feeds the same two answers in pieces of 1, 2 and 7 bytes and in one go. State, addresses and
// session values must come out the same, wherever a header name, a line end or the SDP is cut.
TEST_F(ParserTest, AnswersSplitAtEveryByteAreAssembled)
{
    const std::string strSdp = "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n";
    // Content-Base ends with a slash and a blank, and the length header is in lower case. The
    // Content-Length must be the SDP's exact size, as it tells the parser where the answer ends.
    const std::string strDescribe = "RTSP/1.0 200 OK\r\nCSeq: 0\r\nContent-Base: rtsp://127.0.0.1/x/ \r\n"
                                    "content-length: " + std::to_string(strSdp.size()) + "\r\n\r\n" + strSdp;
    // The camera offers channels 4-5, so the test can tell whether the client takes them over or
    // keeps numbers of its own choice.
    const std::string strSetup = "RTSP/1.0 200 OK\r\nCSEQ: 1\r\nSession: abc;timeout=60\r\n"
                                 "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\n\r\n";
    for (uint32_t u32Step : {1u, 2u, 7u, 4096u}) {
        SCOPED_TRACE(u32Step);
        OAG_RTSP_CLIENT_S stClient;
        Setup(stClient, m_u16Port, "rtsp://127.0.0.1/x", 1, "", "", false);
        // Takes the camera's end of the connection so that it stays open through the round.
        int s32Peer = accept(m_s32Listen, nullptr, nullptr);
        Feed(stClient, strDescribe, u32Step);
        EXPECT_EQ(Rtsp_getSessionState(&stClient), static_cast<uint32_t>(OAG_RTSP_STATE_SETUP_VIDEO));
        {
            std::lock_guard<std::recursive_mutex> lk(stClient.mtxClient);
            // The blank and the closing slash of the Content-Base are gone, so joining it with the
            // control name "trackID=1" gives one slash and not two.
            EXPECT_STREQ(stClient.m_poSession->szSessionURL, "rtsp://127.0.0.1/x");
            EXPECT_STREQ(stClient.m_poSession->szVideoURL, "rtsp://127.0.0.1/x/trackID=1");
        }
        Feed(stClient, strSetup, u32Step);
        MsgPtr pRsp = m_media.Wait(10001);
        ASSERT_NE(pRsp, nullptr);
        EXPECT_EQ(pRsp->u16Status, 0);
        {
            std::lock_guard<std::recursive_mutex> lk(stClient.mtxClient);
            OAG_RTSP_SESSION_S *pstSess = stClient.m_poSession;
            EXPECT_STREQ(pstSess->szVideoSessionId, "abc");
            EXPECT_EQ(pstSess->m_ulTimeOut, 60u);
            EXPECT_EQ(pstSess->au8Interleaved[0], 4);
            EXPECT_EQ(pstSess->au8Interleaved[1], 5);
            // Both answers were used up to their last byte: no part is awaited and nothing is left
            // in the buffer.
            EXPECT_EQ(pstSess->bNeedContinue, 0u);
            EXPECT_EQ(pstSess->u32BufLen, 0u);
        }
        /* an oversize text is dropped whole and the buffer starts afresh */
        Feed(stClient, std::string(OAG_RTSP_BUF_LEN + 1, 'a'), OAG_RTSP_BUF_LEN + 1);
        // This answer lacks its closing empty line, so it waits in the buffer. The text fed after
        // it takes the sum over the limit, although each piece is small: the limit holds for what
        // has been collected, not just for one piece.
        Feed(stClient, "RTSP/1.0 200 OK\r\nCSeq: 1\r\n", 4096);
        Feed(stClient, std::string(OAG_RTSP_BUF_LEN, 'b'), 4096);
        {
            std::lock_guard<std::recursive_mutex> lk(stClient.mtxClient);
            EXPECT_EQ(stClient.m_poSession->u32BufLen, 0u);
        }
        EXPECT_TRUE(m_log.Has("lDataLength is too long."));
        Rtsp_release(&stClient);
        close(s32Peer);
    }
}

/* Answers to the camera's requests go out through the session's queue:
 * more than OAG_RTSP_REFUSED_MAX refused requests, or a camera that reads
 * nothing until the queue is full, drop the connection, and a dropped
 * camera is neither heard nor written to again. */
TEST_F(ParserTest, RefusedRequestsOrAnUnreadQueueDropTheCamera)
{
    const std::string strBogus = "BOGUS rtsp://x/1 RTSP/1.0\r\nCSeq: 5\r\n\r\n";
    // Names a session although none has been set up here. It is still answered 200, which makes it
    // fit for filling the queue with accepted requests.
    const std::string strAnnounce = "ANNOUNCE rtsp://x RTSP/1.0\r\nCSeq: 6\r\nSession: abc\r\n\r\n";
    {
        SCOPED_TRACE("refused");
        OAG_RTSP_CLIENT_S stClient;
        Setup(stClient, m_u16Port, "rtsp://127.0.0.1/x", 1, "", "", false);
        int s32Peer = accept(m_s32Listen, nullptr, nullptr);
        for (uint32_t i = 0; i < OAG_RTSP_REFUSED_MAX; i++)
            Feed(stClient, strBogus, 4096);
        {
            // At exactly OAG_RTSP_REFUSED_MAX refusals the connection is still open; the next one
            // ends it.
            std::lock_guard<std::recursive_mutex> lk(stClient.mtxClient);
            EXPECT_EQ(stClient.m_poSession->bClosed, 0u);
        }
        Feed(stClient, strBogus + strAnnounce, 4096); /* the one too many; the ANNOUNCE behind it is not heard */
        /* the camera gets the DESCRIBE, the refusals it was owed, then the end */
        std::string strWire;
        char acBuf[4096];
        // Reads until recv gives 0, which happens once the client has closed its side. What was
        // queued before the close must still arrive.
        for (ssize_t l; (l = recv(s32Peer, acBuf, sizeof(acBuf), 0)) > 0;)
            strWire.append(acBuf, static_cast<size_t>(l));
        size_t ulRefusals = 0;
        // Stepping one past each hit lets the search find the next one. The total equals the
        // limit, so the request that broke it got no answer.
        for (size_t ul = 0; (ul = strWire.find("RTSP/1.0 400 Bad Request", ul)) != std::string::npos; ul++)
            ulRefusals++;
        EXPECT_EQ(ulRefusals, OAG_RTSP_REFUSED_MAX);
        EXPECT_EQ(strWire.find("200 OK"), std::string::npos);
        EXPECT_TRUE(m_log.Has("closed, too many refused requests of the camera"));
        EXPECT_EQ(Rtsp_options(&stClient), 0u); /* a keep-alive goes nowhere, and says 0 as always */
        // The drop leaves the state where it was, at DESCRIBE, so the state alone does not show
        // that the connection is closed.
        EXPECT_EQ(Rtsp_getSessionState(&stClient), static_cast<uint32_t>(OAG_RTSP_STATE_DESCRIBE));
        Rtsp_release(&stClient);
        close(s32Peer);
    }
    {
        SCOPED_TRACE("unread");
        OAG_RTSP_CLIENT_S stClient;
        Setup(stClient, m_u16Port, "rtsp://127.0.0.1/x", 1, "", "", false);
        int s32Peer = accept(m_s32Listen, nullptr, nullptr);
        /* small socket buffers on both ends: the socket fills soon */
        int32_t s32Fd = -1;
        // The client's own descriptor is needed to shrink its send buffer; otherwise the system
        // would take in far more before the session's queue starts to fill.
        ASSERT_EQ(Rtsp_getSessionFD(&stClient, &s32Fd), 0u);
        const int s32Small = 4096;
        setsockopt(s32Fd, SOL_SOCKET, SO_SNDBUF, &s32Small, sizeof(s32Small));
        setsockopt(s32Peer, SOL_SOCKET, SO_RCVBUF, &s32Small, sizeof(s32Small));
        /* accepted requests, each answered "200 OK", that the camera never
         * reads: the socket fills, then the queue, and nothing waits */
        const auto tpBegin = std::chrono::steady_clock::now();
        bool bClosed = false;
        // The bound only ends the loop when the drop never comes; the check below then fails.
        for (uint32_t i = 0; i < 1000000 && !bClosed; i++) {
            Feed(stClient, strAnnounce, 4096);
            std::lock_guard<std::recursive_mutex> lk(stClient.mtxClient);
            bClosed = stClient.m_poSession->bClosed != 0;
            // Checked after each request: the queue may reach its size but not pass it, also on
            // the round that closes the connection.
            EXPECT_LE(stClient.m_poSession->u32OutLen, OAG_RTSP_OUT_LEN);
        }
        EXPECT_TRUE(bClosed);
        // A send that waited for the camera would block in Feed, so finishing in time shows that
        // none does.
        EXPECT_LT(std::chrono::steady_clock::now() - tpBegin, std::chrono::seconds(20));
        EXPECT_TRUE(m_log.Has("closed, the camera does not read what is sent"));
        Rtsp_release(&stClient);
        close(s32Peer);
    }
}

TEST_F(ParserTest, DigestValuesMatchPythonsHashlib)
{
    // The order ties three lists together: the slots of aszAuth, these names and the methods in
    // the Python text below. Changing one means changing all.
    const char *const apszMethods[OAG_RTSP_AUTH_NUM] = {"DESCRIBE", "SETUP", "PLAY",
                                                         "OPTIONS", "SET_PARAMETER", "TEARDOWN"};
    char aszAuth[OAG_RTSP_AUTH_NUM][384] = {};
    // The realm has brackets, a blank and digits, and a stale field follows the nonce, so the
    // values must be cut at their quotes.
    const char *pszChallenge = "RTSP/1.0 401 Unauthorized\r\nCSeq: 3\r\n"
                               "WWW-Authenticate: Digest realm=\"IP Camera(21388)\", nonce=\"ab12cd34\", stale=\"FALSE\"\r\n\r\n";
    // The password contains a colon, the sign that also separates the hashed parts, so it has to
    // enter the hash unchanged.
    ASSERT_EQ(OAG_RTSP_BuildAuth(pszChallenge, "admin", "pa:ss", "rtsp://10.0.0.9:554/Streaming/1", apszMethods,
                                 OAG_RTSP_AUTH_NUM, aszAuth),
              0u);
    std::string strPy = RunCapture(
        {"python3", "-c",
         "import hashlib\n"
         "h=lambda s: hashlib.md5(s.encode()).hexdigest()\n"
         "ha1=h('admin:IP Camera(21388):pa:ss')\n"
         "for m in ['DESCRIBE','SETUP','PLAY','OPTIONS','SET_PARAMETER','TEARDOWN']:\n"
         "  print(h(ha1+':ab12cd34:'+h(m+':rtsp://10.0.0.9:554/Streaming/1')))\n"},
        m_root.Dir());
    std::set<std::string> setSeen;
    for (uint32_t i = 0; i < OAG_RTSP_AUTH_NUM; i++) {
        // Each line printed is 32 hex digits and a line end, 33 characters, so method 2 starts at
        // 66.
        std::string strExpect = strPy.substr(i * 33, 32);
        std::string strValue = aszAuth[i];
        EXPECT_EQ(strValue, "Digest username=\"admin\", realm=\"IP Camera(21388)\", nonce=\"ab12cd34\", "
                            "uri=\"rtsp://10.0.0.9:554/Streaming/1\", response=\"" + strExpect + "\"")
            << apszMethods[i];
        setSeen.insert(strValue);
    }
    // The method is part of the hash, so the six values must all differ.
    EXPECT_EQ(setSeen.size(), static_cast<size_t>(OAG_RTSP_AUTH_NUM));
    /* no Digest realm: six equal Basic values */
    ASSERT_EQ(OAG_RTSP_BuildAuth("RTSP/1.0 401 X\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n", "admin", "pw", "u",
                                 apszMethods, OAG_RTSP_AUTH_NUM, aszAuth),
              0u);
    for (uint32_t i = 0; i < OAG_RTSP_AUTH_NUM; i++)
        EXPECT_STREQ(aszAuth[i], "Basic YWRtaW46cHc=");
}

TEST(RtpH264, SpropAndRtpmapSplit)
{
    uint8_t au8Buf[1000];
    uint32_t u32Len = 0;
    // The value starts at its equals sign, and the length counts it: 1 + 16 + 1 + 8 = 26
    // characters for two Base64 parts and the comma. The results begin with 0x67 and 0x68, whose
    // low five bits are 7 for an SPS and 8 for a PPS.
    ASSERT_EQ(OAG_RTPH264_Parse_Sprop_Packet("=Z0IAH5WoFAFuQA==,aM48gA==", 26, sizeof(au8Buf), au8Buf, &u32Len), 0u);
    const std::vector<uint8_t> vecSps = {0x67, 0x42, 0x00, 0x1f, 0x95, 0xa8, 0x14, 0x01, 0x6e, 0x40};
    const std::vector<uint8_t> vecPps = {0x68, 0xce, 0x3c, 0x80};
    uint8_t au8First[1024], au8Second[1024];
    uint32_t u32First = 0, u32Second = 0;
    ASSERT_EQ(OAG_RTPH264_GetSpsPps(au8Buf, u32Len, au8First, &u32First, au8Second, &u32Second), 0u);
    EXPECT_EQ(std::vector<uint8_t>(au8First, au8First + u32First), vecSps);
    EXPECT_EQ(std::vector<uint8_t>(au8Second, au8Second + u32Second), vecPps);
    ASSERT_EQ(OAG_RTPH264_Parse_Sprop_Packet("=Z0IAH5WoFAFuQA==", 17, sizeof(au8Buf), au8Buf, &u32Len), 0u);
    // With one part there is no PPS to split off: decoding succeeds, and it is the split that
    // answers 100.
    EXPECT_EQ(OAG_RTPH264_GetSpsPps(au8Buf, u32Len, au8First, &u32First, au8Second, &u32Second), 100u);
    EXPECT_EQ(OAG_RTPH264_Parse_Sprop_Packet("=Z0I*", 5, sizeof(au8Buf), au8Buf, &u32Len), OAG_RTPH264_E_BASE64);

    struct Case {
        const char *pszValue;
        uint32_t u32Ret;
        uint8_t u8Pt;
        const char *pszName;
    };
    // A payload type without a name is accepted and gives an empty name; an empty value is an
    // error.
    const Case astCases[] = {{"96 H265", 0, 96, "H265"}, {"0 PCMU", 0, 0, "PCMU"}, {"97", 0, 97, ""}, {"", 54007, 0, ""}};
    for (const Case &stCase : astCases) {
        uint8_t u8Pt = 0;
        // Filled beforehand, so that an empty result for "97" shows the name was really written.
        char szName[16] = "zz";
        EXPECT_EQ(OAG_RTPH264_Parse_VRMP(stCase.pszValue, &u8Pt, szName), stCase.u32Ret) << stCase.pszValue;
        // After an error the outputs are not looked at, since nothing is promised about them.
        if (stCase.u32Ret == 0) {
            EXPECT_EQ(u8Pt, stCase.u8Pt);
            EXPECT_STREQ(szName, stCase.pszName);
        }
    }
}

} // namespace

namespace {

// One call does the whole exchange, including the repeat after the Digest challenge. An unknown
// path and a wrong password both come back as 112, so the caller cannot tell them apart by the
// result.
TEST_F(RtspTest, OneShotDescribeSucceedsOnlyOn200)
{
    const Clip &stClip = GetClip(CLIP_H264_PCMU);
    Peer camera({TestBinary("tests/support/nvr_gst_rtsp_camera"), "--user", "admin", "--password", "s3cret",
                 "--digest", "/cam", stClip.strLaunch},
                m_root.Dir());
    struct Case {
        const char *pszPath;
        const char *pszPassword;
        uint32_t u32Ret;
    };
    const Case astCases[] = {{"/cam", "s3cret", 0}, {"/nope", "s3cret", 112}, {"/cam", "wrong", 112}};
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(std::string(stCase.pszPath) + " " + stCase.pszPassword);
        char szOut[2048] = {};
        EXPECT_EQ(OAG_RTSP_SendDescribe(Url(camera.Port(), stCase.pszPath).c_str(), "admin", stCase.pszPassword, 0,
                                        sizeof(szOut), szOut),
                  stCase.u32Ret);
        if (stCase.u32Ret == 0) {
            EXPECT_NE(strstr(szOut, "m=video"), nullptr);
        }
    }
    // Without an address and an output buffer the call answers 102, a different result from that
    // of a camera's refusal.
    EXPECT_EQ(OAG_RTSP_SendDescribe(nullptr, "admin", "x", 0, 0, nullptr), 102u);
}

} // namespace

/* An audio-only (talk) client accepts the camera's audio only in a format
 * and sampling the recorder can talk with (board: formats 0x3 = A-law and
 * u-law, rates 0x1 = 8000). */
TEST_F(ParserTest, TalkAudioTestChecksTheRecordersTalkFormats)
{
    struct Case {
        const char *pszName;
        const char *pszAudio; /* m=audio payload and rtpmap */
        const char *pszLog;   /* nullptr: accepted, the audio SETUP follows */
        const char *pszSdpLog = nullptr; /* what reading the rtpmap logged */
    };
    // The 16 kHz case shows the rate test: the sampling index is 1, while the recorder's mask 0x1
    // has only bit 0 set, which stands for 8000. G.722 fails earlier, because its format is not
    // known.
    const Case astCases[] = {
        {"pcmu", "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000", nullptr},
        {"pcma", "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000", nullptr},
        {"g722", "m=audio 0 RTP/AVP 9\r\na=rtpmap:9 G722/8000", "Failed to get audio format(9)."},
        {"pcmu_16k", "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/16000",
         "Not support IPC audio-SamRat(IPC u8DrvAudioSampling:1,NVR audio-sample-rate cap:1(bit))."},
        /* A clock rate that cannot be read leaves the sampling at the first
         * rate, which the recorder takes. */
        {"no rate", "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU", nullptr, "Failed to find '/',pcAudioMap is 0 PCMU."},
        {"rate 0", "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/0/1", nullptr, "dulSampleRate is 0,pcTmp is 0."},
        {"unlisted rate", "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/12345", nullptr, "Failed to get enum(12345)."},
    };
    for (const Case &st : astCases) {
        SCOPED_TRACE(st.pszName);
        // The SDP offers video first. An audio-only client has to pass over it and go straight to
        // the audio track.
        const std::string strSdp = std::string("v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                                               "a=control:trackID=1\r\n") +
                                   st.pszAudio + "\r\na=control:trackID=2\r\n";
        const std::string strDescribe = "RTSP/1.0 200 OK\r\nCSeq: 0\r\nContent-Length: " +
                                        std::to_string(strSdp.size()) + "\r\n\r\n" + strSdp;
        OAG_RTSP_CLIENT_S stClient;
        Setup(stClient, m_u16Port, "rtsp://127.0.0.1/talk", 1, "", "", true);
        int s32Peer = accept(m_s32Listen, nullptr, nullptr);
        {
            /* the talk channel's own flag, written before the answer comes */
            std::lock_guard<std::recursive_mutex> lk(stClient.mtxClient);
            stClient.m_poSession->u32AudioOnly = 1;
        }
        Feed(stClient, strDescribe, 4096);
        if (st.pszSdpLog != nullptr) {
            EXPECT_TRUE(m_log.HasText(st.pszSdpLog));
            EXPECT_TRUE(m_log.HasText(std::string("getAudioSampleRate fail(szAudioMap is 0 PCMU).")));
        }
        if (st.pszLog == nullptr) {
            // Accepted means the audio SETUP is out, so the set-up request is still open and no
            // answer may be there yet.
            EXPECT_EQ(Rtsp_getSessionState(&stClient), static_cast<uint32_t>(OAG_RTSP_STATE_SETUP_AUDIO));
            EXPECT_EQ(m_media.Pending(), 0u);
        } else {
            MsgPtr pRsp = m_media.Wait(10001);
            ASSERT_NE(pRsp, nullptr);
            EXPECT_EQ(pRsp->u8Type, BP_MSG_TYPE_RSP_FAIL);
            // A refused format ends the attempt at once with 112, while the clock stands and
            // without any SETUP answer being fed.
            EXPECT_EQ(pRsp->u16Status, 112);
            EXPECT_TRUE(m_log.Has(st.pszLog));
            EXPECT_TRUE(m_log.Has("Failed to Rtsp_CheckAudioPara"));
        }
        Rtsp_release(&stClient);
        close(s32Peer);
    }
}
