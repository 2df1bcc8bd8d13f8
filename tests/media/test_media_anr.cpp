/*
 * Replenishment streams of the media module: a test "anr" asks for a
 * camera's replay (11024) and its speed (11043); the test "oag_ctrl" plays
 * the camera side. The start's answer is held until the camera side
 * started the replay, refused it or timed out (virtual clock); stop and
 * delete answer at once; requests for channels without a block are
 * refused.
 */
#include "platform/drv/drv_stor.h"
#include "platform/sys/sys_clock.h"
#include "src/stor/stor.h"
#include "tests/media/media_env.h"
#include "tests/stor/stor_feeder.h"
#include "tests/support/mt_client.h"

namespace {

constexpr uint32_t kBeg = 1797000000, kEnd = 1797001200;

class MediaAnr : public MediaEnv {
protected:
    void SetUp() override
    {
        MediaEnv::SetUp();
        MD_Anr_HookCtor();
        MD_Anr_MtHookCtor();
        m_pAnr = &AddModule("anr", FakeModule::Mode::Answer);
    }
    void TearDown() override
    {
        MediaEnv::TearDown();
        gstMdAnrHook = MD_ANR_HOOK_S{};
    }
    /* Cameras 1..4 reported (loopback, VmpClosedPort), none online. */
    void StartCams()
    {
        StartMedia(4);
        for (uint8_t m = 1; m <= 4; m++)
            ReportCamera(m, 1);
        Settle();
    }
    static VmpRequest Ctrl(const VMP_RES_CODE_S &stCode, uint8_t u8Op, uint32_t u32Tag = 0)
    {
        VmpRequest st(VMP_MSG_ANR_MEDIA_CTRL_INNER, 0);
        st.Ie(VMP_IE_RES_CODE, stCode)
            .Ie(VMP_IE_ANR_MEDIA_OP, VMP_ANR_MEDIA_OP_S{u8Op, {}})
            .Ie(VMP_IE_TIME_RANGE, VMP_TIME_RANGE_S{kBeg, kEnd});
        if (u32Tag != 0)
            st.Ie(VMP_IE_HA_SERV_ID, VMP_HA_SERV_ID_S{u32Tag, {}});
        return st;
    }
    /* Sends as "anr" without waiting; the answer, when one comes, is the
     * next message "anr" receives. */
    size_t Post(const VmpRequest &stReq)
    {
        const std::vector<uint8_t> vecBytes = stReq.Bytes();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        EXPECT_EQ(0u, BP_CreateLengthMsg(m_pAnr->Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
        memcpy(pstMsg, vecBytes.data(), vecBytes.size());
        pstMsg->u32ContentLength = static_cast<uint32_t>(vecBytes.size()) - BP_MSG_HEAD_LEN;
        const size_t ulBefore = m_pAnr->Count();
        EXPECT_EQ(0u, m_pAnr->SendTo(m_pstMedia->u32ModId, pstMsg));
        BP_FreeMsgData(pstMsg);
        return ulBefore;
    }
    /* Status of the answer at index i, 0xFFFF when none came. */
    uint16_t AnswerAt(size_t i)
    {
        if (!m_pAnr->WaitCount(i + 1))
            return 0xFFFF;
        return m_pAnr->Head(i).u16Status;
    }
    uint16_t Ask(const VmpRequest &stReq) { return AnswerAt(Post(stReq)); }
    std::vector<uint8_t> Body(uint16_t u16Cmd, size_t n) { return m_pOag->Body(m_pOag->IndexOfCmd(u16Cmd, n)); }
    static MD_SI_CCB_S *Node(uint8_t m) { return MD_SI_ArrayGetNodeByEncCode(MD_EncPoint(MdCam(m), 4)); }
    static size_t UsedNodes()
    {
        size_t n = 0;
        for (const MD_SI_CCB_S &st : gstMd.vecSi)
            n += st.u8Used;
        return n;
    }

    FakeModule *m_pAnr = nullptr;
};

/* A start: one node per camera channel more; the local node is of kind
 * 30; 10001 asks for stream 4, 10002 carries the gap, both the server
 * sequence number; the answer comes only with the start answer. A second
 * start reuses the node; a stop answers at once and keeps the block; a
 * delete frees the node and clears the block. */
TEST_F(MediaAnr, StartIsAnsweredWhenTheReplayRunsStopAndDeleteAtOnce)
{
    StartCams();
    EXPECT_EQ(16u, gstMd.vecSi.size()) << "4 camera channels, 3 live streams and a replay each";
    const size_t ulUsed = UsedNodes();
    SdCalls(true);

    const size_t ulAns = Post(Ctrl(MdCam(2), 0, 7));
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, 1));
    Settle();
    EXPECT_EQ(ulAns, m_pAnr->Count()) << "answered before the camera side set the replay up";
    MD_SI_CCB_S *pstNode = Node(2);
    ASSERT_NE(nullptr, pstNode);
    EXPECT_EQ(ulUsed + 1, UsedNodes());
    const std::vector<MdDrvCall> vecCalls = SdCalls();
    ASSERT_GE(vecCalls.size(), 3u);
    EXPECT_EQ((30u << 24) | 1u, MdGet32(vecCalls[0].vecIn, 116)) << "the local node of a replay is kind 30";

    std::vector<uint8_t> vecBody = Body(VMP_MSG_MEDIA_SETUP_FOR_IPC, 0);
    VMP_U32_S stStream{}, stHandle{};
    VMP_HA_SERV_ID_S stServ{};
    VMP_MEDIA_ADDR_S stAddr{};
    ASSERT_TRUE(MdIeOf(vecBody, VMP_IE_STREAM_INDEX, &stStream));
    ASSERT_TRUE(MdIeOf(vecBody, VMP_IE_HANDLE, &stHandle));
    ASSERT_TRUE(MdIeOf(vecBody, VMP_IE_HA_SERV_ID, &stServ));
    ASSERT_TRUE(MdIeOf(vecBody, VMP_IE_MEDIA_ADDR, &stAddr));
    EXPECT_EQ(4u, stStream.u32Value);
    EXPECT_EQ(pstNode->au32NodeId[MD_SI_STAGE_IN], stHandle.u32Value);
    EXPECT_EQ(7u, stServ.u32ServId);
    DRV_SD_MIXER_STATS_S stStats{};
    ASSERT_TRUE(DRV_SDMixerGetStats(pstNode->u64MixerId, &stStats));
    EXPECT_EQ(stStats.u16UdpPort, stAddr.u16Port) << "the camera replays into the node's mixer";

    AnswerSetup(0);
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_START_FOR_IPC, 1));
    Settle();
    EXPECT_EQ(ulAns, m_pAnr->Count()) << "answered before the camera side started the replay";
    vecBody = Body(VMP_MSG_MEDIA_START_FOR_IPC, 0);
    VMP_TIME_RANGE_S stRange{};
    ASSERT_TRUE(MdIeOf(vecBody, VMP_IE_TIME_RANGE, &stRange));
    EXPECT_EQ(kBeg, stRange.u32Begin);
    EXPECT_EQ(kEnd, stRange.u32End);
    ASSERT_TRUE(MdIeOf(vecBody, VMP_IE_HA_SERV_ID, &stServ));
    EXPECT_EQ(7u, stServ.u32ServId);
    AnswerCmd(VMP_MSG_MEDIA_START_FOR_IPC, 0);
    EXPECT_EQ(0u, AnswerAt(ulAns));
    Settle();
    EXPECT_EQ(MD_SI_STATE_READY, pstNode->u8State);
    EXPECT_EQ(nullptr, pstNode->pstStages) << "stage records are freed once running";

    const std::string strMt = TestRunMt("run media media Anr");
    EXPECT_NE(std::string::npos, strMt.find("ChlID       IPAddr      Port")) << strMt;
    char acLine[128];
    snprintf(acLine, sizeof(acLine), "\r\n %-12u%-24s%-12u%-12u%-12u", 2u, "127.0.0.1", unsigned{VmpClosedPort()}, kBeg,
             kEnd);
    EXPECT_NE(std::string::npos, strMt.find(acLine)) << strMt;

    /* stop: at once, 10003 for the IN node with the tag; the block stays */
    const uint32_t u32InId = pstNode->au32NodeId[MD_SI_STAGE_IN];
    const uint64_t u64Mixer = pstNode->u64MixerId;
    EXPECT_EQ(0u, Ask(Ctrl(MdCam(2), 1)));
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_RELEASE_FOR_IPC, 1));
    vecBody = Body(VMP_MSG_MEDIA_RELEASE_FOR_IPC, 0);
    ASSERT_TRUE(MdIeOf(vecBody, VMP_IE_HANDLE, &stHandle));
    EXPECT_EQ(u32InId, stHandle.u32Value);
    EXPECT_TRUE(MdIeOf(vecBody, VMP_IE_HA_SERV_ID, &stServ));
    EXPECT_EQ(MD_SI_STATE_INITIAL, pstNode->u8State);
    ASSERT_NE(nullptr, MD_Anr_GetCCB(MdCam(2)));
    EXPECT_EQ(kBeg, MD_Anr_GetCCB(MdCam(2))->u32BegTime);

    /* a second start reuses the node and its mixer */
    const size_t ulAns2 = Post(Ctrl(MdCam(2), 0));
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, 2));
    Settle();
    EXPECT_EQ(pstNode, Node(2));
    EXPECT_EQ(u64Mixer, pstNode->u64MixerId);
    EXPECT_EQ(ulUsed + 1, UsedNodes());
    EXPECT_FALSE(MdIeOf(Body(VMP_MSG_MEDIA_SETUP_FOR_IPC, 1), VMP_IE_HA_SERV_ID, &stServ))
        << "no server sequence number without IE 861";
    AnswerSetup(1);
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_START_FOR_IPC, 2));
    AnswerCmd(VMP_MSG_MEDIA_START_FOR_IPC, 1);
    EXPECT_EQ(0u, AnswerAt(ulAns2));

    /* delete: released, the local node goes too, the block is cleared */
    SdCalls(true);
    EXPECT_EQ(0u, Ask(Ctrl(MdCam(2), 2)));
    Settle();
    EXPECT_EQ(nullptr, Node(2));
    EXPECT_EQ(ulUsed, UsedNodes());
    EXPECT_EQ((std::vector<uint32_t>{DRV_SD_RELEASE_NODE, DRV_SD_RELEASE_NODE}), SdCmds());
    EXPECT_EQ(0u, MD_Anr_GetCCB(MdCam(2))->stResCode.u8ChlID);
    EXPECT_EQ(0u, MD_Anr_GetCCB(MdCam(2))->u32BegTime);
}

/* The held answer carries what ended the start: the camera side's refusal
 * of the set-up or of the start, or 114 after 300 s without an answer
 * (virtual). Each time the IN node is released and a new start works. */
TEST_F(MediaAnr, HeldAnswerCarriesTheFailure)
{
    struct Case {
        const char *pszName;
        uint16_t u16Setup; /* 0xFFFF: never answered */
        uint16_t u16Start; /* 0xFFFF: never answered or not asked */
        uint16_t u16Expect;
    };
    const Case astCases[] = {
        {"set-up refused", 51300, 0xFFFF, 51300},
        {"start refused", 0, 50404, 50404},
        {"camera silent", 0xFFFF, 0xFFFF, 114},
        {"start never answered", 0, 0xFFFF, 114},
    };
    StartCams();
    size_t ulSetups = 0, ulStarts = 0, ulReleases = 0;
    for (size_t i = 0; i < std::size(astCases); i++) {
        const Case &c = astCases[i];
        SCOPED_TRACE(c.pszName);
        const auto m = static_cast<uint8_t>(i + 1);
        const size_t ulAns = Post(Ctrl(MdCam(m), 0));
        ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, ++ulSetups));
        Settle();
        if (c.u16Setup != 0xFFFF) {
            AnswerSetup(ulSetups - 1, c.u16Setup);
            if (c.u16Setup == 0) {
                ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_START_FOR_IPC, ++ulStarts));
            }
        }
        if (c.u16Start != 0xFFFF)
            AnswerCmd(VMP_MSG_MEDIA_START_FOR_IPC, ulStarts - 1, c.u16Start);
        Settle();
        if (c.u16Expect == 114) {
            EXPECT_EQ(ulAns, m_pAnr->Count());
            Advance(299999);
            Settle();
            EXPECT_EQ(ulAns, m_pAnr->Count()) << "answered before the guard ran out";
            Advance(1);
        }
        EXPECT_EQ(c.u16Expect, AnswerAt(ulAns));
        ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_RELEASE_FOR_IPC, ++ulReleases));
        Settle();
        ASSERT_NE(nullptr, Node(m));
        EXPECT_EQ(MD_SI_STATE_INITIAL, Node(m)->u8State);

        /* the channel can be replenished again */
        const size_t ulAgain = Post(Ctrl(MdCam(m), 0));
        ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, ++ulSetups));
        AnswerSetup(ulSetups - 1);
        ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_START_FOR_IPC, ++ulStarts));
        AnswerCmd(VMP_MSG_MEDIA_START_FOR_IPC, ulStarts - 1);
        EXPECT_EQ(0u, AnswerAt(ulAgain));
    }
}

/* Requests the module refuses, answered at once: channels without a block
 * (0, beyond the digital channels), an unknown operation, an undecodable
 * request, a delete or speed change without a replay node. */
TEST_F(MediaAnr, BadRequestsAreRefused)
{
    StartCams();
    VMP_RES_CODE_S stBeyond = MdCam(5);
    VMP_RES_CODE_S stZero = MdCam(1);
    stZero.u8ChlID = 0;
    struct Case {
        const char *pszName;
        VmpRequest stReq;
        uint16_t u16Expect;
    };
    const Case astCases[] = {
        {"start beyond the table", Ctrl(stBeyond, 0), 101},
        {"stop beyond the table", Ctrl(stBeyond, 1), 101},
        {"start for channel 0", Ctrl(stZero, 0), 101},
        {"unknown operation", Ctrl(MdCam(1), 3), 102},
        {"delete without a node", Ctrl(MdCam(1), 2), 102},
        {"no operation IE", VmpRequest(VMP_MSG_ANR_MEDIA_CTRL_INNER, 0).Ie(VMP_IE_RES_CODE, MdCam(1)), 50101},
        {"speed without a node",
         VmpRequest(VMP_MSG_PLAY_SPEED_FWD_INNER, 0)
             .Ie(VMP_IE_RES_CODE, MdCam(1))
             .Ie(VMP_IE_HANDLE, VMP_U32_S{0})
             .Ie(VMP_IE_PLAY_SPEED, VMP_PLAY_SPEED_S{22}),
         101},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(c.u16Expect, Ask(c.stReq));
    }
    Settle();
    EXPECT_EQ(0u, m_pOag->Count()) << "nothing reached the camera side";
    EXPECT_EQ(nullptr, Node(1));
}

/* 11043 goes to "oag_ctrl" synchronously with the replay's IN node id and
 * the speed; its answer's status comes back; no answer in 10 s → 114. */
TEST_F(MediaAnr, PlaySpeedIsForwardedWithTheInNode)
{
    StartCams();
    const size_t ulAns = Post(Ctrl(MdCam(3), 0));
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, 1));
    AnswerSetup(0);
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_START_FOR_IPC, 1));
    AnswerCmd(VMP_MSG_MEDIA_START_FOR_IPC, 0);
    ASSERT_EQ(0u, AnswerAt(ulAns));
    const uint32_t u32InId = Node(3)->au32NodeId[MD_SI_STAGE_IN];
    ASSERT_NE(0u, u32InId);

    const uint16_t au16Status[] = {0, 51300, 0xFFFF};
    for (size_t i = 0; i < std::size(au16Status); i++) {
        SCOPED_TRACE(au16Status[i]);
        const uint32_t u32Speed = i == 0 ? 22 : 23;
        const size_t ulReq = Post(VmpRequest(VMP_MSG_PLAY_SPEED_FWD_INNER, 0)
                                      .Ie(VMP_IE_RES_CODE, MdCam(3))
                                      .Ie(VMP_IE_HANDLE, VMP_U32_S{0})
                                      .Ie(VMP_IE_PLAY_SPEED, VMP_PLAY_SPEED_S{u32Speed}));
        ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_PLAY_SPEED_FWD_INNER, i + 1));
        const size_t ulFwd = m_pOag->IndexOfCmd(VMP_MSG_PLAY_SPEED_FWD_INNER, i);
        const std::vector<uint8_t> vecBody = m_pOag->Body(ulFwd);
        VMP_RES_CODE_S stCode{};
        VMP_U32_S stHandle{};
        VMP_PLAY_SPEED_S stSpeed{};
        ASSERT_TRUE(MdIeOf(vecBody, VMP_IE_RES_CODE, &stCode));
        ASSERT_TRUE(MdIeOf(vecBody, VMP_IE_HANDLE, &stHandle));
        ASSERT_TRUE(MdIeOf(vecBody, VMP_IE_PLAY_SPEED, &stSpeed));
        const VMP_RES_CODE_S stCam = MdCam(3);
        EXPECT_EQ(0, memcmp(&stCode, &stCam, sizeof(stCode)));
        EXPECT_EQ(u32InId, stHandle.u32Value);
        EXPECT_EQ(u32Speed, stSpeed.u32Speed);
        EXPECT_EQ(0u, m_pOag->Head(ulFwd).u32SeqNum >> 28) << "the counter without module bits";
        if (au16Status[i] != 0xFFFF) {
            ASSERT_EQ(0u, m_pOag->AnswerKept(m_pOag->KeptCount() - 1, au16Status[i]));
            EXPECT_EQ(au16Status[i], AnswerAt(ulReq));
        } else {
            Advance(9999);
            EXPECT_FALSE(m_pAnr->WaitCount(ulReq + 1, 200));
            Advance(1);
            EXPECT_EQ(114u, AnswerAt(ulReq));
        }
    }
}

/* Without the constructors the module has no replenishment: no stream-4
 * nodes, no "Anr" print, and 11024/11043 are dropped unanswered. */
TEST_F(MediaAnr, WithoutTheHooksNothingIsServed)
{
    gstMdAnrHook = MD_ANR_HOOK_S{};
    StartCams();
    EXPECT_EQ(12u, gstMd.vecSi.size());
    const size_t ulAns = Post(Ctrl(MdCam(1), 0));
    Post(VmpRequest(VMP_MSG_PLAY_SPEED_FWD_INNER, 0)
             .Ie(VMP_IE_RES_CODE, MdCam(1))
             .Ie(VMP_IE_HANDLE, VMP_U32_S{0})
             .Ie(VMP_IE_PLAY_SPEED, VMP_PLAY_SPEED_S{22}));
    Settle();
    EXPECT_EQ(ulAns, m_pAnr->Count());
    EXPECT_EQ(0u, m_pOag->Count());
    EXPECT_EQ(std::string::npos, TestRunMt("run media media Anr").find("ChlID"));
}

/* With the real "stor": the replay the camera sends into the stream-4
 * node's receive port is recorded by the store as the channel's
 * replenishment stream (kind 30), from the gap's start, and the store's
 * query finds it there. */
class MediaAnrStore : public MediaAnr {
protected:
    void SetUp() override
    {
        MediaAnr::SetUp();
        for (const char *psz : {"disks=2", "disk0.size_mb=256", "disk1.size_mb=256"}) {
            const std::string str = psz;
            const size_t ul = str.find('=');
            SYS_BoardSet(str.substr(0, ul).c_str(), str.substr(ul + 1).c_str());
        }
        SYS_ClockSetRealTime(kEnd + 3600);
        DRV_SRReset();
        STOR_AnrHookInstall();
    }
    void TearDown() override
    {
        m_pFeed.reset();
        if (m_pstStor != nullptr)
            (void)BP_ModDeInit(m_pstStor->hModHandle);
        STOR_ResetForTest();
        DRV_SRReset();
        MediaAnr::TearDown();
        /* the store's pump thread waits for virtual time that never comes */
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    }
    CORE_MOD_S *m_pstStor = nullptr;
    std::unique_ptr<StorFeeder> m_pFeed;
};

TEST_F(MediaAnrStore, ReplayIsRecordedAsTheReplenishmentStream)
{
    StartCams();
    m_pstStor = Start(Module_Stor_Create("stor"));
    DRV_TraceClear();
    const size_t ulAns = Post(Ctrl(MdCam(1), 0));
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, 1));
    VMP_MEDIA_ADDR_S stAddr{};
    ASSERT_TRUE(MdIeOf(Body(VMP_MSG_MEDIA_SETUP_FOR_IPC, 0), VMP_IE_MEDIA_ADDR, &stAddr));
    AnswerSetup(0, 0, true, 96, {}, {});
    ASSERT_TRUE(WaitCmd(VMP_MSG_MEDIA_START_FOR_IPC, 1));
    AnswerCmd(VMP_MSG_MEDIA_START_FOR_IPC, 0);
    ASSERT_EQ(0u, AnswerAt(ulAns));

    /* "anr" has the store record the replay from the gap's start */
    VMP_ANR_STOR_CTRL_S stCtl{kBeg, 0, {}};
    ASSERT_EQ(0u, SendAs(*m_pAnr,
                         VmpRequest(VMP_MSG_ANR_STOR_CTRL_INNER, 1).Ie(VMP_IE_RES_CODE, MdCam(1)).Ie(VMP_IE_ANR_STOR_CTRL,
                                                                                                     stCtl),
                         m_pstStor));
    m_pFeed = std::make_unique<StorFeeder>(StorClipGet(m_pRoot->Dir()), Node(1)->u64MixerId,
                                           static_cast<uint16_t>(stAddr.u16Port));
    m_pFeed->Play(20000);
    stCtl.u8Op = 2;
    ASSERT_EQ(0u, SendAs(*m_pAnr,
                         VmpRequest(VMP_MSG_ANR_STOR_CTRL_INNER, 2).Ie(VMP_IE_RES_CODE, MdCam(1)).Ie(VMP_IE_ANR_STOR_CTRL,
                                                                                                     stCtl),
                         m_pstStor));

    bool bKind30 = false;
    for (const DRV_TRACE_REC_S &st : DRV_TraceGet())
        if (st.strFunc == "DRV_SRCtl" && st.u32Cmd == DRV_SR_SETUP_STREAM && st.vecIn.size() >= sizeof(SR_STREAM_INFO_S))
            bKind30 |= reinterpret_cast<const SR_STREAM_INFO_S *>(st.vecIn.data())->u8ChanType == DRV_SR_TYPE_ANR;
    EXPECT_TRUE(bKind30) << "the store set up a kind-30 stream";
    auto pstQuery = std::make_unique<DRV_REC_QUERY_S>();
    memset(pstQuery.get(), 0, sizeof(*pstQuery));
    pstQuery->u32IdCount = 1;
    pstQuery->au32ResId[0] = 5u << 24; /* camera channel 1 */
    pstQuery->u32Begin = kBeg - 600;
    pstQuery->u32End = kEnd;
    pstQuery->u32Relation = 1;
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_OSTRA_REC_QUERY, pstQuery.get(), sizeof(*pstQuery)));
    ASSERT_EQ(1u, pstQuery->u32Count);
    EXPECT_NEAR(kBeg, pstQuery->astResult[0].u32Begin, 1) << "recorded where the gap was, not now";
    EXPECT_NEAR(kBeg + 20, pstQuery->astResult[0].u32End, 1);
}

} // namespace
