/*
 * Stream-in road of the media module: start-up tables, a camera's streams
 * brought in one after another with real RTP into the driver's mixer, the
 * node state table driven by the camera side's answers, the 300 s guard
 * and the growing retry delay on the virtual clock, and the video-loss
 * alarm.
 */
#include <set>
#include <thread>

#include "tests/media/media_env.h"
#include "tests/support/test_process.h"

namespace {

class MediaSi : public MediaEnv {
protected:
    /* Brings stream s of camera m from setup to READY (answers in order). */
    void BringIn(size_t ulSetupIdx, size_t ulStartIdx)
    {
        ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, ulSetupIdx + 1));
        AnswerSetup(ulSetupIdx);
        ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_START_FOR_IPC, ulStartIdx + 1));
        AnswerCmd(VMP_MSG_MEDIA_START_FOR_IPC, ulStartIdx);
        Settle();
    }
    std::vector<uint8_t> Body(uint16_t u16Cmd, size_t n)
    {
        return m_pOag->Body(m_pOag->IndexOfCmd(u16Cmd, n));
    }
    MD_SI_CCB_S *Node(uint8_t m, uint8_t s) { return MD_SI_ArrayGetNodeByEncCode(MD_EncPoint(MdCam(m), s)); }
};

/* Start-up: A + 3D nodes, each camera channel's main stream has its local
 * receive node READY, mixer ids start at 2 and never repeat across threads. */
TEST_F(MediaSi, StartupTablesAndStreamSequence)
{
    StartMedia(1);
    Settle();
    EXPECT_EQ(12u, gstMd.vecSi.size());
    std::vector<MdDrvCall> vecCalls = SdCalls();
    ASSERT_EQ(8u, vecCalls.size());
    for (uint8_t m = 1; m <= 4; m++) {
        SCOPED_TRACE(m);
        MD_SI_CCB_S *pstNode = Node(m, 1);
        ASSERT_NE(nullptr, pstNode);
        EXPECT_EQ(MD_SI_STATE_READY, pstNode->u8State);
        EXPECT_EQ(MD_SI_STAGE_LOCAL, pstNode->u8Stage);
        EXPECT_EQ(m + 1u, pstNode->u64MixerId);
        EXPECT_EQ(nullptr, Node(m, 2));
        /* local form: 196 at 76, kind 0x40000000, local code 5 << 24 | index */
        const MdDrvCall &stSetup = vecCalls[2 * (m - 1u)];
        EXPECT_EQ(DRV_SD_SETUP_NODE, stSetup.u32Cmd);
        EXPECT_EQ(196u, MdGet32(stSetup.vecIn, 76));
        EXPECT_EQ(0x40000000u, MdGet32(stSetup.vecIn, 136));
        EXPECT_EQ(5u << 24 | (m - 1u), MdGet32(stSetup.vecIn, 116));
        EXPECT_EQ(DRV_SD_START_NODE, vecCalls[2 * (m - 1u) + 1].u32Cmd);
    }
    std::vector<uint64_t> avecIds[2];
    std::thread th([&] {
        for (int i = 0; i < 2000; i++)
            avecIds[0].push_back(MD_GetStreamSeqNo());
    });
    for (int i = 0; i < 2000; i++)
        avecIds[1].push_back(MD_GetStreamSeqNo());
    th.join();
    std::set<uint64_t> setAll(avecIds[0].begin(), avecIds[0].end());
    setAll.insert(avecIds[1].begin(), avecIds[1].end());
    EXPECT_EQ(4000u, setAll.size());
    EXPECT_EQ(0u, setAll.count(0));
}

/* A camera with three streams: each stream is set up only after the one
 * before it started; the driver sees SETUP, SET_MEDIA_INFO, START per
 * stream; ffmpeg's RTP reaches the mixer; the state events never report
 * stream 3. */
TEST_F(MediaSi, CameraOnlineBringsStreamsInOneAfterAnother)
{
    StartMedia(1);
    ReportCamera(1, 3);
    Settle();
    SdCalls(true);
    Online(1);
    for (uint8_t s = 1; s <= 3; s++) {
        SCOPED_TRACE(static_cast<int>(s));
        ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, s)) << "streams " << int(gstMd.vecStgy[0].u8StreamNum);
        Settle();
        EXPECT_EQ(s, m_pOag->CountCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC)) << "a stream started before its turn";
        const BP_MSG_HEAD_S stHead = m_pOag->Head(m_pOag->IndexOfCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, s - 1u));
        EXPECT_EQ(m_pstMedia->u32ModId, stHead.u32SeqNum >> 28);
        const std::vector<uint8_t> vecBody = Body(VMP_MSG_MEDIA_SETUP_FOR_IPC, s - 1u);
        VMP_U32_S stStream{}, stHandle{};
        VMP_STREAM_NODE_S stMixer{};
        VMP_MEDIA_ADDR_S stAddr{};
        ASSERT_TRUE(MdIeOf(vecBody, VMP_IE_STREAM_INDEX, &stStream));
        ASSERT_TRUE(MdIeOf(vecBody, VMP_IE_STREAM_NODE, &stMixer));
        ASSERT_TRUE(MdIeOf(vecBody, VMP_IE_MEDIA_ADDR, &stAddr));
        ASSERT_TRUE(MdIeOf(vecBody, VMP_IE_HANDLE, &stHandle));
        EXPECT_EQ(s, stStream.u32Value);
        MD_SI_CCB_S *pstNode = Node(1, s);
        ASSERT_NE(nullptr, pstNode);
        EXPECT_EQ(pstNode->u64MixerId, static_cast<uint64_t>(stMixer.u32NodeHigh) << 32 | stMixer.u32NodeLow);
        EXPECT_EQ(pstNode->au32NodeId[MD_SI_STAGE_IN], stHandle.u32Value);
        EXPECT_NE(pstNode->au32NodeId[MD_SI_STAGE_LOCAL], stHandle.u32Value);
        DRV_SD_MIXER_STATS_S stStats{};
        ASSERT_TRUE(DRV_SDMixerGetStats(pstNode->u64MixerId, &stStats));
        EXPECT_EQ(stStats.u16UdpPort, stAddr.u16Port) << "the camera is told the mixer's stream-in port";
        EXPECT_EQ(1u, stAddr.u8Kind);

        AnswerSetup(s - 1u);
        ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_START_FOR_IPC, s));
        DRV_SD_MEDIA_INFO_S stInfo{};
        ASSERT_TRUE(DRV_SDMixerGetMediaInfo(pstNode->u64MixerId, &stInfo));
        EXPECT_EQ(4u, stInfo.u32LenA);
        EXPECT_EQ(0, memcmp(stInfo.au8ParamB, "\x67\x42\xc0", 3));
        EXPECT_EQ(96u, stInfo.u8VideoPt);
        if (s == 1) {
            /* the camera starts sending once asked to start */
            TestProcess stFfmpeg({TestWhich("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                  "testsrc=size=160x120:rate=25", "-frames:v", "30", "-c:v", "libx264", "-g", "10",
                                  "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(stAddr.u16Port)},
                                 m_pRoot->Dir());
            int s32Code = -1;
            ASSERT_TRUE(stFfmpeg.Wait(kTestProcessWaitMs, &s32Code));
            ASSERT_EQ(0, s32Code) << stFfmpeg.Stderr();
            EXPECT_TRUE(WaitUntil([&] {
                DRV_SD_MIXER_STATS_S st{};
                return DRV_SDMixerGetStats(pstNode->u64MixerId, &st) &&
                       st.astSlot[DRV_SD_SLOT_VIDEO_RTP].u64Frames >= 30;
            }));
        }
        AnswerCmd(VMP_MSG_MEDIA_START_FOR_IPC, s - 1u);
        Settle();
        EXPECT_EQ(MD_SI_STATE_READY, pstNode->u8State);
    }
    /* streams 2 and 3 get their local receive node first */
    std::vector<uint32_t> vecExpect;
    for (int s = 0; s < 3; s++) {
        if (s > 0)
            vecExpect.insert(vecExpect.end(), {DRV_SD_SETUP_NODE, DRV_SD_START_NODE});
        vecExpect.insert(vecExpect.end(), {DRV_SD_SETUP_NODE, DRV_SD_SET_MEDIA_INFO, DRV_SD_START_NODE});
    }
    EXPECT_EQ(vecExpect, SdCmds());
    ASSERT_TRUE(WaitUntil([&] { return m_pWatch->Events().size() == 3; }));
    const uint32_t au32Mask[] = {1, 3, 3};
    const std::vector<std::vector<uint8_t>> vecEvents = m_pWatch->Events();
    for (size_t i = 0; i < 3; i++) {
        const std::vector<uint8_t> &v = vecEvents[i];
        ASSERT_EQ(16u, v.size());
        const VMP_RES_CODE_S stCam = MdCam(1);
        EXPECT_EQ(0, memcmp(v.data(), &stCam, 8));
        EXPECT_EQ(3u, MdGet32(v, 8));
        EXPECT_EQ(au32Mask[i], MdGet32(v, 12)) << "event " << i;
    }
}

/* The node's state table as the camera side's answers drive it: each row
 * one camera (own channel), the answers given, the driver calls and
 * camera requests that follow. */
TEST_F(MediaSi, AnswersDriveTheStateTable)
{
    struct Case {
        const char *pszName;
        uint16_t u16SetupStatus;
        bool bWithAddr;
        uint16_t u16StartStatus; /* 0xFFFF: no start asked */
        std::vector<uint32_t> vecDrv;
        uint8_t u8State;
        size_t ulReleases;
    };
    const Case astCases[] = {
        {"setup refused", 50000, true, 0xFFFF, {DRV_SD_SETUP_NODE, DRV_SD_RELEASE_NODE}, MD_SI_STATE_INITIAL, 1},
        {"video without audio", MD_E_AUDIO_ONLY, true, 0,
         {DRV_SD_SETUP_NODE, DRV_SD_SET_MEDIA_INFO, DRV_SD_START_NODE}, MD_SI_STATE_READY, 0},
        /* undecodable: logged, the node waits for its guard */
        {"setup answer without an address", 0, false, 0xFFFF, {DRV_SD_SETUP_NODE}, MD_SI_STATE_SETUP, 0},
        {"start refused", 0, true, 50001, {DRV_SD_SETUP_NODE, DRV_SD_SET_MEDIA_INFO, DRV_SD_RELEASE_NODE},
         MD_SI_STATE_INITIAL, 1},
    };
    StartMedia(4);
    for (uint8_t m = 1; m <= 4; m++)
        ReportCamera(m, 1);
    Settle();
    size_t ulSetups = 0, ulStarts = 0, ulReleases = 0;
    for (size_t i = 0; i < std::size(astCases); i++) {
        const Case &c = astCases[i];
        SCOPED_TRACE(c.pszName);
        const auto m = static_cast<uint8_t>(i + 1);
        SdCalls(true);
        Online(m);
        ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, ++ulSetups));
        const uint32_t u32InId = Node(m, 1)->au32NodeId[MD_SI_STAGE_IN];
        AnswerSetup(ulSetups - 1, c.u16SetupStatus, c.bWithAddr);
        if (c.u16StartStatus != 0xFFFF) {
            ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_START_FOR_IPC, ++ulStarts));
            AnswerCmd(VMP_MSG_MEDIA_START_FOR_IPC, ulStarts - 1, c.u16StartStatus);
        }
        Settle();
        EXPECT_EQ(c.vecDrv, SdCmds());
        EXPECT_EQ(c.u8State, Node(m, 1)->u8State);
        ulReleases += c.ulReleases;
        ASSERT_EQ(ulReleases, m_pOag->CountCmd(VMP_MSG_MEDIA_RELEASE_FOR_IPC));
        if (c.ulReleases != 0) {
            VMP_U32_S stHandle{};
            ASSERT_TRUE(MdIeOf(Body(VMP_MSG_MEDIA_RELEASE_FOR_IPC, ulReleases - 1), VMP_IE_HANDLE, &stHandle));
            EXPECT_EQ(u32InId, stHandle.u32Value) << "10003 names the IN node";
        }
    }
    /* answers that match no request, or of type 1, are dropped */
    SdCalls(true);
    const size_t ulBefore = m_pOag->Count();
    for (uint8_t u8Type : {uint8_t{BP_MSG_TYPE_RSP_OK}, uint8_t{1}}) {
        VmpRequest stAns(VMP_MSG_MEDIA_START_FOR_IPC, 0x0ABCDEF);
        stAns.Type(u8Type);
        BP_MSG_HEAD_S *pstMsg = nullptr;
        std::vector<uint8_t> vec = stAns.Bytes();
        ASSERT_EQ(0u, BP_CreateLengthMsg(m_pOag->Id(), static_cast<uint32_t>(vec.size()), &pstMsg));
        memcpy(pstMsg, vec.data(), vec.size());
        ASSERT_EQ(0u, m_pOag->SendTo(m_pstMedia->u32ModId, pstMsg));
        BP_FreeMsgData(pstMsg);
    }
    Settle();
    EXPECT_TRUE(SdCmds().empty());
    EXPECT_EQ(ulBefore, m_pOag->Count());
    EXPECT_TRUE(m_pLog->Has("Fail to get SI block."));
    EXPECT_TRUE(m_pLog->Has("Fail to decode setup answer"));
}

/* Offline releases the IN node (10003) and keeps the mixer; back online
 * the same mixer is set up again, and its outs would be fed again. */
TEST_F(MediaSi, OfflineReleasesOnlineReusesMixer)
{
    StartMedia(1);
    ReportCamera(1, 1);
    Settle();
    Online(1);
    BringIn(0, 0);
    MD_SI_CCB_S *pstNode = Node(1, 1);
    ASSERT_EQ(MD_SI_STATE_READY, pstNode->u8State);
    const uint64_t u64Mixer = pstNode->u64MixerId;
    const uint32_t u32InId = pstNode->au32NodeId[MD_SI_STAGE_IN];
    SdCalls(true);
    Offline(1);
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_RELEASE_FOR_IPC, 1));
    Settle();
    std::vector<MdDrvCall> vecCalls = SdCalls(true);
    ASSERT_EQ(1u, vecCalls.size());
    EXPECT_EQ(DRV_SD_RELEASE_NODE, vecCalls[0].u32Cmd);
    EXPECT_EQ(std::to_string(u32InId), reinterpret_cast<const char *>(vecCalls[0].vecIn.data() + 12));
    EXPECT_EQ(MD_SI_STATE_INITIAL, pstNode->u8State);
    Online(1);
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, 2));
    VMP_STREAM_NODE_S stMixer{};
    ASSERT_TRUE(MdIeOf(Body(VMP_MSG_MEDIA_SETUP_FOR_IPC, 1), VMP_IE_STREAM_NODE, &stMixer));
    EXPECT_EQ(u64Mixer, static_cast<uint64_t>(stMixer.u32NodeHigh) << 32 | stMixer.u32NodeLow);
    BringIn(1, 1);
    EXPECT_EQ(MD_SI_STATE_READY, pstNode->u8State);
    EXPECT_EQ(u64Mixer, pstNode->u64MixerId);
}

/* On the virtual clock: a camera that never answers is released after
 * 300 s (10003); channel 1 is retried 2015 ms later, then after each
 * failure 12015, 22015, ..., 72015, and from then on every 82015 ms. */
TEST_F(MediaSi, GuardAndRetryDelays)
{
    StartMedia(1);
    ReportCamera(1, 1);
    Settle();
    Online(1);
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, 1));
    Settle(); /* the guard is armed right after the request goes out */
    Advance(299999);
    EXPECT_EQ(0u, m_pOag->CountCmd(VMP_MSG_MEDIA_RELEASE_FOR_IPC));
    Advance(1);
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_RELEASE_FOR_IPC, 1));
    /* The release goes out before the retry is armed: time may move on
     * only once it is. */
    const MD_SI_STRATEGY_S *pstRec = MD_SI_Strategy_Get(MdCam(1));
    ASSERT_NE(nullptr, pstRec);
    ASSERT_TRUE(WaitInMedia([&] { return pstRec->u32RetryTimer != 0; }));
    Settle();
    const uint32_t au32Delay[] = {2015, 12015, 22015, 32015, 42015, 52015, 62015, 72015, 82015, 82015, 82015};
    for (size_t i = 0; i < std::size(au32Delay); i++) {
        SCOPED_TRACE(au32Delay[i]);
        Advance(au32Delay[i] - 1);
        ASSERT_EQ(i + 1, m_pOag->CountCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC));
        Advance(1);
        ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, i + 2));
        AnswerSetup(i + 1, 50000);
        /* The refusal reaches media through the router: time may move on
         * only once it has armed the next retry. */
        ASSERT_TRUE(WaitInMedia([&] { return pstRec->u32RetryTimer != 0; }));
        Settle();
    }
}

/* Video loss: a silent or closed source of the main stream raises alarm
 * 10202 type 2 once; another stream's inform raises none; the start of
 * the stream ends it (1002); 11015 repeats a raised one; short events and
 * informs change nothing. */
TEST_F(MediaSi, VideoLossAlarm)
{
    StartMedia(1);
    ReportCamera(1, 2);
    Settle();
    Online(1);
    BringIn(0, 0);
    BringIn(1, 1);
    MD_SI_CCB_S *pstMain = Node(1, 1);
    MD_SI_CCB_S *pstSub = Node(1, 2);
    ASSERT_EQ(MD_SI_STATE_READY, pstSub->u8State);
    auto Alarms = [&] { return m_pAlarm->CountCmd(VMP_MSG_ALARM_REPORT); };
    /* the sub stream's node: no alarm */
    ASSERT_EQ(0u, DRV_SDInformRaise(pstSub->u64MixerId, std::to_string(pstSub->au32NodeId[1]).c_str(), 0));
    Settle();
    EXPECT_EQ(0u, Alarms());
    /* short event data: logged, nothing else */
    uint8_t au8Short[8] = {};
    Raise(3, EV_MEDIA_SD_INFORM, au8Short, sizeof(au8Short));
    Raise(1, 0x40, au8Short, 4);
    Settle();
    EXPECT_TRUE(m_pLog->Has("is short"));
    EXPECT_EQ(0u, Alarms());
    /* the main stream's source falls silent for 10 s of platform time */
    Advance(DRV_SD_SILENCE_MS + 1000);
    ASSERT_TRUE(WaitUntil([&] { return Alarms() >= 1; }));
    Settle();
    EXPECT_EQ(1u, pstMain->u8VideoLoss);
    VMP_ALARM_EVENT_S stAlarm{};
    ASSERT_TRUE(MdIeOf(m_pAlarm->Body(m_pAlarm->IndexOfCmd(VMP_MSG_ALARM_REPORT, 0)), 5007, &stAlarm));
    EXPECT_EQ(2u, stAlarm.u16AlarmType);
    const VMP_RES_CODE_S stCam = MdCam(1);
    EXPECT_EQ(0, memcmp(&stAlarm.stResCode, &stCam, 8));
    /* the plan module turns video loss on: the raised alarm is sent again */
    VmpRequest stEnable(VMP_MSG_VIDEOLOSS_ALARM_ENABLE_INNER, 7);
    stEnable.Ie(VMP_IE_RES_CODE, MdCam(1)).Ie(8, VMP_U32_S{1});
    std::vector<uint8_t> vec = stEnable.Bytes();
    BP_MSG_HEAD_S *pstMsg = nullptr;
    ASSERT_EQ(0u, BP_CreateLengthMsg(m_pMgr->Id(), static_cast<uint32_t>(vec.size()), &pstMsg));
    memcpy(pstMsg, vec.data(), vec.size());
    ASSERT_EQ(0u, m_pMgr->SendTo(m_pstMedia->u32ModId, pstMsg));
    BP_FreeMsgData(pstMsg);
    ASSERT_TRUE(WaitUntil([&] { return Alarms() == 2; }));
    /* the stream is brought in again: the loss ends with type 1002 */
    const size_t ulSetups = m_pOag->CountCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC);
    ASSERT_EQ(0u, m_pMgr->RaiseEvent(8, 1, &stCam, 8));
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, ulSetups + 1));
    BringIn(ulSetups, m_pOag->CountCmd(VMP_MSG_MEDIA_START_FOR_IPC));
    ASSERT_TRUE(WaitUntil([&] { return Alarms() == 3; }));
    ASSERT_TRUE(MdIeOf(m_pAlarm->Body(m_pAlarm->IndexOfCmd(VMP_MSG_ALARM_REPORT, 2)), 5007, &stAlarm));
    EXPECT_EQ(1002u, stAlarm.u16AlarmType);
    EXPECT_EQ(0u, pstMain->u8VideoLoss);
}

/* A stream-audio change (11020): a list naming the main stream rebuilds
 * only the main stream (release, then set up); one naming only the sub
 * stream rebuilds that one. */
TEST_F(MediaSi, StreamAudioChangeRebuilds)
{
    StartMedia(1);
    ReportCamera(1, 2);
    Settle();
    Online(1);
    BringIn(0, 0);
    BringIn(1, 1);
    struct Case {
        std::vector<uint8_t> vecStreams;
        uint8_t u8Rebuilt; /* the stream set up again */
    };
    const Case astCases[] = {{{0, 1}, 1}, {{1}, 2}};
    size_t ulSetups = 2, ulStarts = 2, ulReleases = 0;
    for (const Case &c : astCases) {
        SCOPED_TRACE(static_cast<int>(c.u8Rebuilt));
        VmpRequest stReq(VMP_MSG_SET_STREAM_AUDIO_INFO_INNER, 4);
        stReq.Ie(VMP_IE_RES_CODE, MdCam(1));
        for (uint8_t u8 : c.vecStreams) {
            VMP_STREAM_AUDIO_INFO_S st{};
            st.u8StreamIndex = u8;
            stReq.Ie(522, st);
        }
        EXPECT_EQ(0u, SendAs(*m_pMgr, stReq, m_pstMedia));
        ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, ++ulSetups));
        Settle();
        /* the main stream's stop takes every stream from it down */
        ulReleases += c.u8Rebuilt == 1 ? 2 : 1;
        EXPECT_EQ(ulReleases, m_pOag->CountCmd(VMP_MSG_MEDIA_RELEASE_FOR_IPC));
        EXPECT_EQ(ulSetups, m_pOag->CountCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC));
        VMP_U32_S stStream{};
        ASSERT_TRUE(MdIeOf(Body(VMP_MSG_MEDIA_SETUP_FOR_IPC, ulSetups - 1), VMP_IE_STREAM_INDEX, &stStream));
        EXPECT_EQ(c.u8Rebuilt, stStream.u32Value);
        BringIn(ulSetups - 1, ulStarts++);
        if (c.u8Rebuilt == 1) {
            /* stream 2 follows the main stream once it started */
            ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, ++ulSetups));
            BringIn(ulSetups - 1, ulStarts++);
        }
    }
}

} // namespace
