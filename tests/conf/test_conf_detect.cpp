/*
 * Motion detection through the gateway: local channels programmed into
 * the simulated board and stored, camera channels pushed through the
 * proxy (10108 at a fake "oag_ctrl"), one inner request per distinct set
 * of carried settings in turn, the cameras' reports (10111) cached.
 */
#include "platform/drv/drv.h"
#include "src/conf/conf_area.h"
#include "src/conf/conf_motion.h"
#include "src/conf/conf_tamper.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/conf/conf_env.h"
#include "tests/support/mt_client.h"

namespace {

// Sends motion, tamper and privacy-mask settings as a client would and checks them wherever they
// land: the simulated board, the stored records, the per-camera caches and the inner requests that
// reach the fake camera manager. ConfDetect builds the requests and reports and reads the caches
// inside conf; ConfTamperMask adds the other two kinds on top of it. A camera has to report before
// it can be set, so camera tests begin with PutReport. Tests that follow a chain step by step then
// turn the fake Silent and answer its kept requests by index.
VMP_RES_CODE_S Code(uint8_t u8DevType, uint8_t u8Chl)
{
    return VMP_RES_CODE_S{u8DevType, 0, u8Chl, 0, 1, 0, 0, u8Chl};
}
// Local channels are numbered from 1 but the board counts from 0, so settings for Local(2) are
// looked up with DRV_AreaGet(1).
VMP_RES_CODE_S Local(uint8_t u8Chl) { return Code(16, u8Chl); }
/* Camera channel u8Chl (global number) behind the two analog channels. */
VMP_RES_CODE_S Cam(uint8_t u8Chl) { return VMP_RES_CODE_S{17, 0, static_cast<uint8_t>(u8Chl - 2), 0, 1, 0, 0, u8Chl}; }

// The area is marked enabled, and the corners go in as left, top, right, bottom. An area not named
// in a request has no such entry, which is how tests tell a set area from an untouched one.
VMP_TAMPER_AREA_INFO_S Rect(uint8_t u8Idx, uint32_t x1, uint32_t y1, uint32_t x2, uint32_t y2)
{
    return VMP_TAMPER_AREA_INFO_S{u8Idx, 1, {}, x1, y1, x2, y2};
}

/* The IEs of one type in a message body, as raw values. */
std::vector<std::vector<uint8_t>> IesOf(const std::vector<uint8_t> &vecBody, uint16_t u16Want)
{
    std::vector<std::vector<uint8_t>> vec;
    // Each IE is a four-byte head, type then length, followed by its value. The length counts the
    // value alone, so an IE with 8 value bytes at offset 0 puts the next head at 12. The walk ends
    // once fewer than four bytes remain.
    for (size_t o = 0; o + 4 <= vecBody.size();) {
        uint16_t u16Type = 0, u16Len = 0;
        // Heads follow values of varying length and may sit at odd offsets, so they are copied out
        // instead of being read through a cast pointer.
        memcpy(&u16Type, &vecBody[o], 2);
        memcpy(&u16Len, &vecBody[o + 2], 2);
        if (u16Type == u16Want)
            vec.emplace_back(vecBody.begin() + static_cast<long>(o) + 4,
                             vecBody.begin() + static_cast<long>(o) + 4 + u16Len);
        o += 4 + u16Len;
    }
    return vec;
}

// Channel numbers are given in the order they stand in the message, without sorting, because tests
// also check the order of targets within one inner request.
std::vector<uint8_t> ChlIds(const std::vector<uint8_t> &vecBody)
{
    std::vector<uint8_t> vec;
    // Byte 7 is the last one-byte field of the resource code, the global channel number. A shorter
    // value makes at() throw, which fails the test.
    for (const auto &v : IesOf(vecBody, VMP_IE_RES_CODE))
        vec.push_back(v.at(7));
    return vec;
}

// Requests go in from two sides: client sets through m_stClient and camera reports through m_pOag,
// which also receives what conf sends to the cameras. The helpers only build or read messages and
// records; the order of steps is up to each test.
class ConfDetect : public ConfEnv {
protected:
    /* A camera's motion report as the camera manager sends it (coordinates
     * in the camera's hundredths). */
    VmpRequest Report(uint8_t u8Chl, uint32_t u32Sens, const std::vector<VMP_TAMPER_AREA_INFO_S> &vecRects,
                      bool bSens = true)
    {
        // Each kind of report has its own range of sequence numbers: camera 3 uses 903 here, 803
        // for tamper and 703 for masks.
        VmpRequest stReq(VMP_MSG_PUT_IPC_MOV_DETECT_INNER, 900 + u8Chl);
        // The camera reports detection as off, so a cached flag of 1 later can only come from a
        // set that conf saved.
        stReq.Ie(VMP_IE_RES_CODE, Cam(u8Chl)).Ie(VMP_IE_ENABLED, VMP_U32_S{0});
        // Leaving the sensitivity out produces an incomplete report, which conf must refuse.
        if (bSens)
            stReq.Ie(VMP_IE_MOTION_SENSITIVE, VMP_SENSITIVE_S{u32Sens});
        for (const auto &st : vecRects)
            stReq.Ie(VMP_IE_TAMPER_AREA_INFO, st);
        return stReq;
    }
    /* Sends a report and waits for conf's answer to it; its status. */
    uint16_t PutReport(const VmpRequest &stReq)
    {
        // The count is taken before sending, so it is also the index at which the answer will
        // arrive. This holds as long as nothing else is sent to the fake meanwhile, so reports are
        // made before a chain is started.
        const size_t ulBefore = m_pOag->Count();
        SendAs(*m_pOag, stReq);
        EXPECT_TRUE(m_pOag->WaitCount(ulBefore + 1)) << "the answer to 10111";
        return m_pOag->Head(ulBefore).u16Status;
    }
    // The first target is the request's own channel and the others are copy targets, so vecT must
    // hold at least one. A null sensitivity or an empty list of rectangles leaves those IEs out,
    // which asks conf to keep what each channel already has.
    VmpRequest SetMotion(const std::vector<VMP_RES_CODE_S> &vecT, const uint32_t *pu32Sens,
                         const std::vector<VMP_TAMPER_AREA_INFO_S> &vecRects, uint32_t u32Enable = 1)
    {
        VmpRequest stReq = Req(VMP_MSG_MOV_DETEC_CFG);
        stReq.Ie(VMP_IE_RES_CODE, vecT[0]).Ie(VMP_IE_ENABLED, VMP_U32_S{u32Enable});
        for (size_t i = 1; i < vecT.size(); i++)
            stReq.Ie(VMP_IE_COPY_TO_CHL, vecT[i]);
        if (pu32Sens != nullptr)
            stReq.Ie(VMP_IE_MOTION_SENSITIVE, VMP_SENSITIVE_S{*pu32Sens});
        for (const auto &st : vecRects)
            stReq.Ie(VMP_IE_TAMPER_AREA_INFO, st);
        return stReq;
    }
    /* IE 5009 entries for the channels of a kept 10108, all accepted but
     * the refused one. */
    static std::vector<uint8_t> Results(const std::vector<uint8_t> &vecChl, uint8_t u8Refused = 0)
    {
        // The request serves only as an encoder for the IEs. Its head is cut off again below,
        // since the fake puts its own head before the body.
        VmpRequest stBody(0, 0);
        for (uint8_t u8 : vecChl) {
            VMP_CHL_SET_RESULT_S st{};
            st.u8ChlID = u8;
            // The default of 0 refuses nobody, as the tests number channels from 1. Results({4,
            // 3}, 4) gives channel 4 the result 50100 and channel 3 a 0.
            st.u32Result = u8 == u8Refused ? 50100 : 0;
            stBody.Ie(VMP_IE_CHL_SET_RESULT, st);
        }
        const std::vector<uint8_t> vec = stBody.Bytes();
        return std::vector<uint8_t>(vec.begin() + BP_MSG_HEAD_LEN, vec.end());
    }
    CONF_IPC_MOTION_NODE_S Cached(uint8_t u8Chl)
    {
        CONF_IPC_MOTION_NODE_S st{};
        bool bFound = false;
        const VMP_RES_CODE_S stCode = Cam(u8Chl);
        // The lookup runs inside conf and fills the locals by reference, so they may be read as
        // soon as InConf returns. A missing camera fails the test but still yields a zeroed node,
        // so the caller goes on.
        InConf([&] { bFound = CONF_Motion_GetIpc(&stCode, &st); });
        EXPECT_TRUE(bFound) << "camera " << int(u8Chl);
        return st;
    }
    static std::unique_ptr<CFG_MOTION_AREA_S> Stored(const VMP_RES_CODE_S &stCode, uint32_t *pu32Ret)
    {
        // The record starts zeroed and the resource code is the key for the read, so it has to be
        // set before Cfg_Get. The read's result goes out through pu32Ret, for the caller to check
        // before using the fields.
        auto p = std::make_unique<CFG_MOTION_AREA_S>();
        p->stResCode = stCode;
        *pu32Ret = Cfg_Get(CFG_MOTION_AREA_CMD, p.get());
        return p;
    }
};

TEST_F(ConfDetect, LocalMotionProgramsTheBoardAndStoresTheRecord)
{
    // 300 does not fit the driver's one-byte sensitivity: 300 - 256 leaves 44 on the board, while
    // the stored record keeps the full 300.
    const uint32_t u32Sens = 300;
    ASSERT_EQ(Status(SetMotion({Local(2)}, &u32Sens, {Rect(0, 100, 200, 70000, 400), Rect(2, 1, 2, 3, 4)})), 0u);
    EXPECT_EQ(m_pOag->Count(), 0u) << "a local channel needs no camera";

    DRV_AREA_CHL_S stBoard{};
    ASSERT_TRUE(DRV_AreaGet(1, &stBoard));
    // Only areas 0 and 2 were asked for, yet all four are programmed with the common sensitivity
    // and detection flag. The areas not named go down with their own enable at 0, which clears
    // whatever the board held there.
    for (uint32_t i = 0; i < DRV_AREA_NUM; i++) {
        ASSERT_TRUE(stBoard.abMotionSet[i]) << "all four areas go to the driver, area " << i;
        EXPECT_EQ(stBoard.astMotion[i].u8Sensitivity, 44) << "300 in a byte";
        EXPECT_EQ(stBoard.astMotion[i].u32DetectOn, 1u);
        EXPECT_EQ(stBoard.astMotion[i].u32Chl, 1u);
    }
    // 70000 - 65536 leaves 4464 in the driver's field; the store is checked further down for the
    // uncut value.
    EXPECT_EQ(stBoard.astMotion[0].u16BottomRightX, 70000 & 0xFFFF) << "cut to the 16-bit field";
    EXPECT_EQ(stBoard.astMotion[0].u8Enable, 1);
    EXPECT_EQ(stBoard.astMotion[1].u8Enable, 0);
    EXPECT_EQ(stBoard.astMotion[2].u16BottomRightY, 4);
    EXPECT_NE(DRV_AreaDump().find("motion"), std::string::npos) << DRV_AreaDump();

    uint32_t u32Ret = 0;
    auto pstRec = Stored(Local(2), &u32Ret);
    ASSERT_EQ(u32Ret, 0u);
    EXPECT_EQ(pstRec->u32Sensitivity, 300u);
    EXPECT_EQ(pstRec->unArea.astArea[0].u32BottomRightX, 70000u) << "stored whole";
    // The on/off flag is a record of its own beside the areas. It starts at 0 here, so the 1 must
    // have come from the store.
    CFG_ENABLE_FLAG_S stFlag{Local(2), 0};
    ASSERT_EQ(Cfg_Get(CFG_MOTION_ENABLE_CMD, &stFlag), 0u);
    EXPECT_EQ(stFlag.u32Enable, 1u);

    /* Switched off: the areas still go, with detection off, and stay stored. */
    ASSERT_EQ(Status(SetMotion({Local(2)}, nullptr, {}, 0)), 0u);
    // The board is read afresh, because stBoard is a copy from before the second set. That set
    // carried no rectangle, so the 200 below can only come from the stored area.
    ASSERT_TRUE(DRV_AreaGet(1, &stBoard));
    EXPECT_EQ(stBoard.astMotion[0].u32DetectOn, 0u);
    EXPECT_EQ(stBoard.astMotion[0].u16TopLeftY, 200);
}

TEST_F(ConfDetect, BadMotionSetsChangeNothing)
{
    const uint32_t u32Sens = 50;
    // A valid set comes first so that there is something to damage: sensitivity 50 and area 1 must
    // survive each bad row, all of which would bring 99 or corners of 9.
    ASSERT_EQ(Status(SetMotion({Local(1)}, &u32Sens, {Rect(1, 1, 1, 2, 2)})), 0u);
    // Taken after the valid set, so its own driver calls are not counted against the bad ones.
    const size_t ulTrace = DRV_TraceGet().size();
    struct Row {
        const char *pszCase;
        VmpRequest stReq;
        uint16_t u16Status;
    };
    const uint32_t u32Other = 99;
    std::vector<Row> vecRows;
    // Each index lies within 0 to 3, with 0 given twice, so it is the count of five that is
    // refused and not an index.
    vecRows.push_back({"five rectangles", SetMotion({Local(1)}, &u32Other,
                                                    {Rect(0, 9, 9, 9, 9), Rect(1, 9, 9, 9, 9), Rect(2, 9, 9, 9, 9),
                                                     Rect(3, 9, 9, 9, 9), Rect(0, 9, 9, 9, 9)}),
                       102});
    // One rectangle passes the count check, so the index is what fails here. It is answered with
    // 50203, where too many rectangles give 102.
    vecRows.push_back({"area index 4", SetMotion({Local(1)}, &u32Other, {Rect(4, 9, 9, 9, 9)}), 50203});
    vecRows.push_back({"camera that never reported", SetMotion({Cam(5)}, &u32Other, {}), 102});
    // Without a resource code the request already fails to decode: the log names error 108, the
    // client gets 50101.
    vecRows.push_back({"no channel", Req(VMP_MSG_MOV_DETEC_CFG), 50101});
    for (const Row &r : vecRows)
        EXPECT_EQ(Status(r.stReq), r.u16Status) << r.pszCase;
    // Counting only the motion command in the new part of the trace leaves room for unrelated
    // driver calls.
    size_t ulMotionCalls = 0;
    const auto vecTrace = DRV_TraceGet();
    for (size_t i = ulTrace; i < vecTrace.size(); i++)
        ulMotionCalls += vecTrace[i].u32Cmd == DRV_AREA_SET_MOTION ? 1 : 0;
    EXPECT_EQ(ulMotionCalls, 0u) << "nothing reached the driver";
    uint32_t u32Ret = 0;
    auto pstRec = Stored(Local(1), &u32Ret);
    ASSERT_EQ(u32Ret, 0u);
    EXPECT_EQ(pstRec->u32Sensitivity, 50u);
    EXPECT_EQ(pstRec->unArea.astArea[1].u32BottomRightX, 2u);
    EXPECT_EQ(m_pOag->CountCmd(VMP_MSG_SET_IPC_MOV_DETECTION_INNER), 0u);
    /* Each refusal in the words operators grep for. */
    for (const char *pszText :
         {"areanum invalid,areanum is 5", "[102]Failed to config motion detect[16 1 1 1]",
          "[50203]Failed to config motion detect[16 1 1 1]", "Failed to set motion detection",
          "ERR IN __CONF_Get_MovDetectChanCB, resource code type[17]", "[102]Failed to config motion detect[17 1 3 5]",
          "Failed to decode request msg, command=713, err=108"})
        EXPECT_TRUE(m_pLog->HasText(pszText)) << pszText;
}

TEST_F(ConfDetect, CameraReportsAreCheckedAndScaled)
{
    // Coordinates are multiplied by 100 on their way into the cache: 10 becomes 1000 and 40
    // becomes 4000. The sensitivity is kept as it came.
    EXPECT_EQ(PutReport(Report(3, 40, {Rect(1, 10, 20, 30, 40)})), 0);
    const CONF_IPC_MOTION_NODE_S st = Cached(3);
    EXPECT_EQ(st.u32Sensitivity, 40u);
    EXPECT_EQ(st.unArea.astArea[1].u32TopLeftX, 1000u);
    EXPECT_EQ(st.unArea.astArea[1].u32BottomRightY, 4000u);
    EXPECT_EQ(st.u8AreaKind, 0);

    // Camera 4 has not reported before, so a refused report must leave it without any entry, not
    // merely with an old one.
    EXPECT_EQ(PutReport(Report(4, 40, {Rect(4, 1, 1, 1, 1)})), 102) << "area index beyond the node";
    EXPECT_EQ(PutReport(Report(4, 40, {}, false)), 102) << "no sensitivity";
    CONF_IPC_MOTION_NODE_S stNone{};
    // Starts as true, so that the false below has to come from the lookup.
    bool bFound = true;
    const VMP_RES_CODE_S stCode = Cam(4);
    InConf([&] { bFound = CONF_Motion_GetIpc(&stCode, &stNone); });
    EXPECT_FALSE(bFound) << "nothing stored";
}

/* Local 1, cameras 3 and 4 with equal caches, camera 5 with another: the
 * local channel at once, then one 10108 for 4 and 3, then one for 5. */
TEST_F(ConfDetect, CamerasWithDifferingSettingsGoInTurn)
{
    ASSERT_EQ(PutReport(Report(3, 40, {Rect(0, 10, 10, 20, 20)})), 0);
    ASSERT_EQ(PutReport(Report(4, 40, {Rect(0, 10, 10, 20, 20)})), 0);
    // Camera 5 differs in both sensitivity and area, which is what keeps it out of the request
    // shared by 3 and 4.
    ASSERT_EQ(PutReport(Report(5, 60, {Rect(1, 30, 30, 40, 40)})), 0);
    // From here the fake keeps requests without answering. It is switched after the reports, and
    // the test releases each step of the chain itself.
    m_pOag->SetMode(FakeModule::Mode::Silent);
    const VmpRequest stReq = SetMotion({Local(1), Cam(3), Cam(4), Cam(5)}, nullptr, {});
    ASSERT_TRUE(m_stClient.Send(stReq));
    ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_SET_IPC_MOV_DETECTION_INNER));
    DRV_AREA_CHL_S stBoard{};
    // The first camera request has already been seen, so the local channel must be on the board by
    // now although no camera has answered.
    EXPECT_TRUE(DRV_AreaGet(0, &stBoard)) << "the local channel is programmed at once";

    const size_t ulFirst = m_pOag->IndexOfCmd(VMP_MSG_SET_IPC_MOV_DETECTION_INNER, 0);
    const std::vector<uint8_t> vecFirst = m_pOag->Body(ulFirst);
    EXPECT_EQ(ChlIds(vecFirst), (std::vector<uint8_t>{4, 3})) << "newest target first";
    VMP_SENSITIVE_S stSens{};
    // at(0) makes a missing sensitivity fail at once. The client sent none, so the 40 comes from
    // the cache of the two cameras.
    memcpy(&stSens, IesOf(vecFirst, VMP_IE_MOTION_SENSITIVE).at(0).data(), sizeof(stSens));
    EXPECT_EQ(stSens.u32Sensitive, 40u);
    EXPECT_EQ(IesOf(vecFirst, VMP_IE_TAMPER_AREA_INFO).size(), 4u) << "no area asked: the cached four";

    VmpFrame stRsp;
    // The short wait shows that the client is not answered early, although the local channel is
    // done and the first camera request is out.
    EXPECT_FALSE(m_stClient.WaitResponse(stReq.Seq(), &stRsp, 100)) << "no answer before the chain ends";
    // Kept requests are answered by their index in order of arrival. The second request goes out
    // only after this answer, so the two cannot be awaited together.
    ASSERT_EQ(0u, m_pOag->AnswerKeptWith(0, Results({4, 3})));
    ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_SET_IPC_MOV_DETECTION_INNER, 2));
    const size_t ulSecond = m_pOag->IndexOfCmd(VMP_MSG_SET_IPC_MOV_DETECTION_INNER, 1);
    const std::vector<uint8_t> vecSecond = m_pOag->Body(ulSecond);
    EXPECT_EQ(ChlIds(vecSecond), (std::vector<uint8_t>{5}));
    memcpy(&stSens, IesOf(vecSecond, VMP_IE_MOTION_SENSITIVE).at(0).data(), sizeof(stSens));
    EXPECT_EQ(stSens.u32Sensitive, 60u) << "camera 5 keeps its own sensitivity";
    // Each step waits under a sequence number of its own, so an answer can only be matched to the
    // step it belongs to.
    EXPECT_NE(m_pOag->Head(ulFirst).u32SeqNum, m_pOag->Head(ulSecond).u32SeqNum) << "parked anew";

    ASSERT_EQ(0u, m_pOag->AnswerKeptWith(1, Results({5})));
    ASSERT_TRUE(m_stClient.WaitResponse(stReq.Seq(), &stRsp, kConfMs));
    EXPECT_EQ(stRsp.stHead.u16Status, 0);
    EXPECT_EQ(Cached(3).u32Enabled, 1u);
    EXPECT_EQ(Cached(5).u32Enabled, 1u);
    // Camera 5 reported area 1 from 30, cached as 3000. Camera 3 reported only area 0, so its area
    // 1 must stay 0; a mix-up between the steps would show in either value.
    EXPECT_EQ(Cached(5).unArea.astArea[1].u32TopLeftX, 3000u) << "each camera saved what it was sent";
    EXPECT_EQ(Cached(3).unArea.astArea[1].u32TopLeftX, 0u);
}

TEST_F(ConfDetect, MatchingCamerasShareOneRequestAndARefusedChannelKeepsItsCache)
{
    // Equal reports give equal caches, so after the client's sensitivity and rectangle are applied
    // the two cameras still need the same message and fit into one request.
    ASSERT_EQ(PutReport(Report(3, 40, {})), 0);
    ASSERT_EQ(PutReport(Report(4, 40, {})), 0);
    m_pOag->SetMode(FakeModule::Mode::Silent);
    const uint32_t u32Sens = 70;
    const VmpRequest stReq = SetMotion({Local(1), Cam(3), Cam(4)}, &u32Sens, {Rect(0, 5, 5, 6, 6)});
    ASSERT_TRUE(m_stClient.Send(stReq));
    ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_SET_IPC_MOV_DETECTION_INNER));
    const std::vector<uint8_t> vecBody = m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_SET_IPC_MOV_DETECTION_INNER, 0));
    EXPECT_EQ(ChlIds(vecBody), (std::vector<uint8_t>{4, 3}));
    // Rectangles in the client's request are passed on as they are. The cached four are used only
    // when the client sends none.
    EXPECT_EQ(IesOf(vecBody, VMP_IE_TAMPER_AREA_INFO).size(), 1u) << "the request's one rectangle";
    // The answer as a whole succeeds and only the entry for channel 4 carries 50100. The client
    // therefore still gets 0, but conf saves the new settings for camera 3 alone.
    ASSERT_EQ(0u, m_pOag->AnswerKeptWith(0, Results({4, 3}, 4)));
    VmpFrame stRsp;
    ASSERT_TRUE(m_stClient.WaitResponse(stReq.Seq(), &stRsp, kConfMs));
    EXPECT_EQ(stRsp.stHead.u16Status, 0);
    EXPECT_EQ(m_pOag->CountCmd(VMP_MSG_SET_IPC_MOV_DETECTION_INNER), 1u);
    EXPECT_EQ(Cached(3).u32Sensitivity, 70u);
    EXPECT_EQ(Cached(4).u32Sensitivity, 40u) << "camera 4 refused its channel";
}

TEST_F(ConfDetect, ChainEndsAtTheFirstFailureOrTheKeepTime)
{
    // Sensitivities of 30 and 40 make the caches differ, so a set for both cameras needs two
    // requests and forms a chain.
    for (uint8_t u8 : {3, 4})
        ASSERT_EQ(PutReport(Report(u8, 10u * u8, {})), 0);
    m_pOag->SetMode(FakeModule::Mode::Silent);

    /* The first camera side refuses: answered with its status, no second. */
    const VmpRequest stRefused = SetMotion({Cam(3), Cam(4)}, nullptr, {});
    ASSERT_TRUE(m_stClient.Send(stRefused));
    ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_SET_IPC_MOV_DETECTION_INNER));
    // The refusal stands in the head this time, not in a channel's entry, so it fails the whole
    // step. The client gets this status, and camera 4 is never asked.
    ASSERT_EQ(0u, m_pOag->AnswerKept(0, 50100));
    VmpFrame stRsp;
    ASSERT_TRUE(m_stClient.WaitResponse(stRefused.Seq(), &stRsp, kConfMs));
    EXPECT_EQ(stRsp.stHead.u16Status, 50100);
    EXPECT_EQ(m_pOag->CountCmd(VMP_MSG_SET_IPC_MOV_DETECTION_INNER), 1u);
    EXPECT_EQ(Cached(3).u32Enabled, 0u);

    /* The first accepted after 10 s, the second silent: 114 at 15 s. */
    const VmpRequest stSlow = SetMotion({Cam(3), Cam(4)}, nullptr, {});
    ASSERT_TRUE(m_stClient.Send(stSlow));
    // The count includes the request of the refused chain, so this chain's two steps are the
    // second and the third, kept at indexes 1 and 2.
    ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_SET_IPC_MOV_DETECTION_INNER, 2));
    // The keep time runs from the client's request and is not renewed by a new step. 10 + 4 s is
    // still inside the 15 s, another 1.5 s is past it; had the second step started the time again,
    // the client would wait until 25 s.
    Advance(10000);
    ASSERT_EQ(0u, m_pOag->AnswerKeptWith(1, Results({3})));
    ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_SET_IPC_MOV_DETECTION_INNER, 3));
    Advance(4000);
    EXPECT_FALSE(m_stClient.WaitResponse(stSlow.Seq(), &stRsp, 100));
    Advance(1500);
    ASSERT_TRUE(m_stClient.WaitResponse(stSlow.Seq(), &stRsp, kConfMs));
    EXPECT_EQ(stRsp.stHead.u16Status, 114);
    // Settings are saved step by step as answers come in. A chain that times out later does not
    // undo what a camera has already accepted.
    EXPECT_EQ(Cached(3).u32Enabled, 1u) << "the accepted step stays saved";

    /* The late answer is dropped; the command is free again. */
    ASSERT_EQ(0u, m_pOag->AnswerKeptWith(2, Results({4})));
    EXPECT_EQ(Cached(4).u32Enabled, 0u);
    m_pOag->SetMode(FakeModule::Mode::Answer);
    // A new set is answered normally, so the expired chain no longer holds the command.
    EXPECT_EQ(Status(SetMotion({Local(1)}, nullptr, {})), 0u);
}

/* ---- Tamper detection and privacy masks ---- */

class ConfTamperMask : public ConfDetect {
protected:
    // Follows the rules of SetMotion: vecT must not be empty, and a null sensitivity leaves the IE
    // out. Tamper detection has a single area, so any rectangle but one with index 0 is for the
    // refusal tests.
    VmpRequest SetTamper(const std::vector<VMP_RES_CODE_S> &vecT, const uint32_t *pu32Sens,
                         const std::vector<VMP_TAMPER_AREA_INFO_S> &vecRects, uint32_t u32Enable = 1)
    {
        VmpRequest stReq = Req(VMP_MSG_VIDEO_PROOF_CFG);
        stReq.Ie(VMP_IE_RES_CODE, vecT[0]);
        for (size_t i = 1; i < vecT.size(); i++)
            stReq.Ie(VMP_IE_COPY_TO_CHL, vecT[i]);
        stReq.Ie(VMP_IE_ENABLED, VMP_U32_S{u32Enable});
        if (pu32Sens != nullptr)
            stReq.Ie(VMP_IE_MOTION_SENSITIVE, VMP_SENSITIVE_S{*pu32Sens});
        for (const auto &st : vecRects)
            stReq.Ie(VMP_IE_TAMPER_AREA_INFO, st);
        return stReq;
    }
    // Masks have no sensitivity; up to four rectangles with indexes 0 to 3 are valid.
    VmpRequest SetMask(const std::vector<VMP_RES_CODE_S> &vecT, const std::vector<VMP_TAMPER_AREA_INFO_S> &vecRects,
                       uint32_t u32Enable = 1)
    {
        VmpRequest stReq = Req(VMP_MSG_AREAMGR_PRIVACYMASK_SET);
        stReq.Ie(VMP_IE_RES_CODE, vecT[0]);
        for (size_t i = 1; i < vecT.size(); i++)
            stReq.Ie(VMP_IE_COPY_TO_CHL, vecT[i]);
        stReq.Ie(VMP_IE_ENABLED, VMP_U32_S{u32Enable});
        for (const auto &st : vecRects)
            stReq.Ie(VMP_IE_TAMPER_AREA_INFO, st);
        return stReq;
    }
    // The enable state is a parameter here, unlike in the other reports, because a mask report
    // also changes the flag the recorder stores for that camera.
    VmpRequest MaskReport(uint8_t u8Chl, uint32_t u32Enable, const std::vector<VMP_TAMPER_AREA_INFO_S> &vecRects)
    {
        VmpRequest stReq(VMP_MSG_PUT_IPC_PRIVACY_MASK_INNER, 700 + u8Chl);
        stReq.Ie(VMP_IE_RES_CODE, Cam(u8Chl)).Ie(VMP_IE_ENABLED, VMP_U32_S{u32Enable});
        for (const auto &st : vecRects)
            stReq.Ie(VMP_IE_TAMPER_AREA_INFO, st);
        return stReq;
    }
    // Tamper is reported as off; tests vary just the sensitivity and the area.
    VmpRequest TamperReport(uint8_t u8Chl, uint32_t u32Sens, const std::vector<VMP_TAMPER_AREA_INFO_S> &vecRects)
    {
        VmpRequest stReq(VMP_MSG_PUT_IPC_TAMPER_PROOF_INNER, 800 + u8Chl);
        stReq.Ie(VMP_IE_RES_CODE, Cam(u8Chl)).Ie(VMP_IE_ENABLED, VMP_U32_S{0});
        stReq.Ie(VMP_IE_MOTION_SENSITIVE, VMP_SENSITIVE_S{u32Sens});
        for (const auto &st : vecRects)
            stReq.Ie(VMP_IE_TAMPER_AREA_INFO, st);
        return stReq;
    }
    CONF_IPC_MASK_NODE_S CachedMask(uint8_t u8Chl)
    {
        CONF_IPC_MASK_NODE_S st{};
        const VMP_RES_CODE_S stCode = Cam(u8Chl);
        bool bFound = false;
        // Same pattern as for the motion cache: the lookup runs inside conf, and a camera without
        // an entry fails the test and gives a zeroed node.
        InConf([&] { bFound = CONF_Mask_GetIpc(&stCode, &st); });
        EXPECT_TRUE(bFound) << "camera " << int(u8Chl);
        return st;
    }
};

TEST_F(ConfTamperMask, LocalTamperAndMasksReachTheBoard)
{
    const uint32_t u32Sens = 300;
    // As with motion, 300 arrives on the board as 44 and is stored as 300. Here there is one area
    // per channel, so the board has one tamper entry and not four.
    ASSERT_EQ(Status(SetTamper({Local(1)}, &u32Sens, {Rect(0, 10, 20, 30, 40)})), 0u);
    DRV_AREA_CHL_S stBoard{};
    ASSERT_TRUE(DRV_AreaGet(0, &stBoard));
    ASSERT_TRUE(stBoard.bTamperSet);
    EXPECT_EQ(stBoard.stTamper.u8Sensitivity, 44);
    EXPECT_EQ(stBoard.stTamper.u16BottomRightY, 40);
    EXPECT_EQ(stBoard.stTamper.u32DetectOn, 1u);
    CFG_TAMPER_AREA_S stTamper{};
    stTamper.stResCode = Local(1);
    ASSERT_EQ(Cfg_Get(CFG_TAMPER_AREA_CMD, &stTamper), 0u);
    EXPECT_EQ(stTamper.u32Sensitivity, 300u);

    ASSERT_EQ(Status(SetMask({Local(2)}, {Rect(0, 1, 2, 3, 4), Rect(2, 5, 6, 7, 8)})), 0u);
    ASSERT_TRUE(DRV_AreaGet(1, &stBoard));
    EXPECT_TRUE(stBoard.abMaskOn[0]);
    // Mask 1 was not named in the request, so it must be off while its neighbours are on.
    EXPECT_FALSE(stBoard.abMaskOn[1]);
    EXPECT_TRUE(stBoard.abMaskOn[2]);
    EXPECT_EQ(stBoard.astMask[2].u16BottomRightY, 8);
    EXPECT_NE(DRV_AreaDump().find("privacy-mask"), std::string::npos) << DRV_AreaDump();

    /* Off: every mask leaves the board, the areas stay stored. */
    ASSERT_EQ(Status(SetMask({Local(2)}, {}, 0)), 0u);
    ASSERT_TRUE(DRV_AreaGet(1, &stBoard));
    for (uint32_t i = 0; i < DRV_AREA_NUM; i++)
        EXPECT_FALSE(stBoard.abMaskOn[i]) << "mask " << i;
    // The stored record still has area 2 from the first set, although the switch-off sent no
    // rectangle. Masks can so be turned on again without being drawn anew.
    CFG_PRIVACY_MASK_S stMask{};
    stMask.stResCode = Local(2);
    ASSERT_EQ(Cfg_Get(CFG_PRIVACY_MASK_CMD, &stMask), 0u);
    EXPECT_EQ(stMask.astArea[2].u32TopLeftX, 5u);
    EXPECT_EQ(m_pOag->Count(), 0u);
}

TEST_F(ConfTamperMask, BadTamperMaskSetsAndReports)
{
    // Camera 3 gets both caches first. Its bad rows then fail for their area index and not because
    // the camera is unknown.
    ASSERT_EQ(PutReport(TamperReport(3, 10, {Rect(0, 1, 1, 2, 2)})), 0);
    ASSERT_EQ(PutReport(MaskReport(3, 1, {Rect(3, 1, 1, 2, 2)})), 0);
    const uint32_t u32Sens = 5;
    struct Row {
        const char *pszCase;
        VmpRequest stReq;
        uint16_t u16Status;
    };
    std::vector<Row> vecRows;
    // Both rectangles use index 0, which is valid by itself, so the count of two is what is
    // refused.
    vecRows.push_back({"local tamper, two areas",
                       SetTamper({Local(1)}, &u32Sens, {Rect(0, 1, 1, 2, 2), Rect(0, 1, 1, 2, 2)}), 102});
    // The same bad index is refused on two paths with different results: 50203 for a local
    // channel, 102 for a camera.
    vecRows.push_back({"local tamper, index 1", SetTamper({Local(1)}, &u32Sens, {Rect(1, 1, 1, 2, 2)}), 50203});
    vecRows.push_back({"camera tamper, index 1", SetTamper({Cam(3)}, &u32Sens, {Rect(1, 1, 1, 2, 2)}), 102});
    vecRows.push_back({"camera mask, index 4", SetMask({Cam(3)}, {Rect(4, 1, 1, 2, 2)}), 102});
    vecRows.push_back({"local mask, index 4", SetMask({Local(1)}, {Rect(4, 1, 1, 2, 2)}), 50203});
    vecRows.push_back({"mask of a camera that never reported", SetMask({Cam(6)}, {}), 102});
    // The flag is mandatory. Its absence fails the decoding, so the client gets 50101 and no
    // channel is looked at.
    vecRows.push_back({"mask without flag", Req(VMP_MSG_AREAMGR_PRIVACYMASK_SET).Ie(VMP_IE_RES_CODE, Local(1)), 50101});
    for (const Row &r : vecRows)
        EXPECT_EQ(Status(r.stReq), r.u16Status) << r.pszCase;
    DRV_AREA_CHL_S stBoard{};
    // DRV_AreaGet gives false for a channel that was never programmed, so this one check covers
    // both tamper and masks.
    EXPECT_FALSE(DRV_AreaGet(0, &stBoard)) << "nothing reached the board";
    EXPECT_EQ(m_pOag->CountCmd(VMP_MSG_SET_IPC_TAMPER_PROOF_INNER), 0u);
    EXPECT_EQ(m_pOag->CountCmd(VMP_MSG_SET_IPC_PRIVACY_MASK_INNER), 0u);

    EXPECT_EQ(PutReport(TamperReport(4, 10, {Rect(1, 1, 1, 2, 2)})), 102) << "tamper has area 0 only";
    EXPECT_EQ(PutReport(MaskReport(4, 1, {Rect(4, 1, 1, 2, 2)})), 102);
    CONF_IPC_TAMPER_NODE_S stNode{};
    const VMP_RES_CODE_S stCode = Cam(4);
    bool bFound = true;
    // Either lookup finding camera 4 would make this true, so a single false proves that neither
    // refused report left an entry. The mask lookup is only asked whether there is one and gets no
    // node to fill.
    InConf([&] { bFound = CONF_Tamper_GetIpc(&stCode, &stNode) || CONF_Mask_GetIpc(&stCode, nullptr); });
    EXPECT_FALSE(bFound);
    for (const char *pszText :
         {"areanum is invalid,areanum is 2", "[102]Failed to config video proof area[16 1 1 1]",
          "[50203]Failed to config video proof area[16 1 1 1]", "Failed to set tamper proof",
          "ERR IN __CONF_Get_PrivacyMaskChanCB, resource code type[17]",
          "ERR IN __CONF_Get_IPC_PrivacyMaskFromChanCB, resource code type[17]",
          "Failed to decode_req. err is 108"})
        EXPECT_TRUE(m_pLog->HasText(pszText)) << pszText;
}

TEST_F(ConfTamperMask, CameraMasksGoPerDistinctSetAndAreSaved)
{
    /* A report turns the recorder's flag to the camera's state. */
    ASSERT_EQ(PutReport(MaskReport(3, 0, {Rect(1, 10, 10, 20, 20)})), 0);
    // Starts at 1, so the 0 read back must have been stored by the report.
    CFG_ENABLE_FLAG_S stFlag{Cam(3), 1};
    ASSERT_EQ(Cfg_Get(CFG_PRIVACY_MASK_ENABLE_CMD, &stFlag), 0u);
    EXPECT_EQ(stFlag.u32Enable, 0u);
    EXPECT_EQ(CachedMask(3).astArea[1].u32BottomRightX, 2000u);
    ASSERT_EQ(PutReport(MaskReport(4, 0, {Rect(1, 10, 10, 20, 20)})), 0);
    // Camera 5 has its mask in area 2, cameras 3 and 4 in area 1, so the full sets still differ
    // after the client's area 0 is laid over them.
    ASSERT_EQ(PutReport(MaskReport(5, 0, {Rect(2, 10, 10, 20, 20)})), 0);

    /* 3 and 4 match, 5 differs: two 10110 in turn, each with its own areas. */
    m_pOag->SetMode(FakeModule::Mode::Silent);
    // Unlike motion, a mask set that names some areas is merged with each camera's cached ones.
    // Camera 5 ends with area 0 from the client and its own area 2, and that whole set is what
    // gets compared and sent.
    const VmpRequest stReq = SetMask({Cam(3), Cam(4), Cam(5)}, {Rect(0, 1, 2, 3, 4)});
    ASSERT_TRUE(m_stClient.Send(stReq));
    ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_SET_IPC_PRIVACY_MASK_INNER));
    std::vector<uint8_t> vecBody = m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_SET_IPC_PRIVACY_MASK_INNER, 0));
    EXPECT_EQ(ChlIds(vecBody), (std::vector<uint8_t>{4, 3}));
    ASSERT_EQ(IesOf(vecBody, VMP_IE_TAMPER_AREA_INFO).size(), 4u);
    // An answer without entries per channel counts as accepted for all the channels of that
    // request.
    ASSERT_EQ(0u, m_pOag->AnswerKept(0));
    ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_SET_IPC_PRIVACY_MASK_INNER, 2));
    vecBody = m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_SET_IPC_PRIVACY_MASK_INNER, 1));
    EXPECT_EQ(ChlIds(vecBody), (std::vector<uint8_t>{5}));
    VMP_TAMPER_AREA_INFO_S stArea2{};
    // All four areas are sent in index order, so the third IE is area 2. Its 20 was scaled to 2000
    // when the report was cached.
    memcpy(&stArea2, IesOf(vecBody, VMP_IE_TAMPER_AREA_INFO).at(2).data(), sizeof(stArea2));
    EXPECT_EQ(stArea2.u32BottomRightX, 2000u) << "camera 5's own mask 2";
    ASSERT_EQ(0u, m_pOag->AnswerKept(1));
    VmpFrame stRsp;
    ASSERT_TRUE(m_stClient.WaitResponse(stReq.Seq(), &stRsp, kConfMs));
    EXPECT_EQ(stRsp.stHead.u16Status, 0);
    EXPECT_EQ(CachedMask(4).u32Enabled, 1u);
    // Client coordinates are already in the recorder's scale and are saved unchanged, so the 4
    // stays 4; only camera reports are multiplied by 100.
    EXPECT_EQ(CachedMask(4).astArea[0].u32BottomRightY, 4u);
    EXPECT_EQ(CachedMask(5).astArea[2].u32BottomRightX, 2000u);
    EXPECT_EQ(CachedMask(5).astArea[1].u32BottomRightX, 0u) << "no other camera's mask";
}

TEST_F(ConfTamperMask, StartUpProgramsOnlyWhatIsSwitchedOn)
{
    struct Row {
        const char *pszCase;
        uint32_t u32MotionFlag;
        uint32_t u32MaskWord;
        bool bMotion;
        bool bMask;
    };
    // The second row shows that a motion flag of 2 does not count as on, and that the mask
    // record's own enable word can hold the masks back while the separate flag is on.
    const Row astRows[] = {
        {"motion on, mask word on", 1, 1, true, true},
        {"motion flag 2, mask word 0", 2, 0, false, false},
    };
    for (const Row &r : astRows) {
        // The board is emptied for each row, otherwise the second would see what the first one
        // programmed.
        DRV_AreaReset();
        CFG_ENABLE_FLAG_S stFlag{Local(1), r.u32MotionFlag};
        ASSERT_EQ(Cfg_Set(CFG_MOTION_ENABLE_CMD, &stFlag), 0u);
        // The mask flag is 1 in both rows, so the difference between them comes from the word
        // inside the record.
        stFlag = CFG_ENABLE_FLAG_S{Local(1), 1};
        ASSERT_EQ(Cfg_Set(CFG_PRIVACY_MASK_ENABLE_CMD, &stFlag), 0u);
        CFG_PRIVACY_MASK_S stMask{};
        stMask.stResCode = Local(1);
        stMask.u32Enable = r.u32MaskWord;
        // Only area 1 is enabled, so mask 0 must stay off even in the row where masks are
        // programmed.
        stMask.astArea[1] = CONF_AREA_S{1, {}, 1, 2, 3, 4};
        ASSERT_EQ(Cfg_Set(CFG_PRIVACY_MASK_CMD, &stMask), 0u);
        uint32_t u32Ret = 1;
        InConf([&] { u32Ret = CONF_Area_Init(); });
        EXPECT_EQ(u32Ret, 0u) << r.pszCase;
        // The second row may leave the channel without any entry, so the result of the read is
        // ignored. The zeroed copy then reads as nothing set, which is what that row expects.
        DRV_AREA_CHL_S stBoard{};
        (void)DRV_AreaGet(0, &stBoard);
        EXPECT_EQ(stBoard.abMotionSet[0], r.bMotion) << r.pszCase;
        EXPECT_EQ(stBoard.abMaskOn[1], r.bMask) << r.pszCase;
        EXPECT_FALSE(stBoard.abMaskOn[0]) << r.pszCase;
    }
}

TEST_F(ConfTamperMask, MaskQueryAnswersFourAreas)
{
    ASSERT_EQ(Status(SetMask({Local(2)}, {Rect(2, 5, 6, 7, 8)})), 0u);
    ASSERT_EQ(PutReport(MaskReport(3, 1, {Rect(1, 1, 2, 3, 4)})), 0);
    struct Row {
        const char *pszCase;
        VMP_RES_CODE_S stCode;
        uint16_t u16Status;
        uint32_t u32Enabled;
        uint8_t u8Area;
        uint32_t u32BottomRightY;
    };
    // The local corner comes back as the 8 that was set. The camera's 4 was scaled in the cache
    // and comes back as 400.
    const Row astRows[] = {
        {"local channel", Local(2), 0, 1, 2, 8},
        {"camera channel", Cam(3), 0, 1, 1, 400},
        {"camera that never reported", Cam(4), 112, 0, 0, 0},
    };
    for (const Row &r : astRows) {
        VmpFrame stRsp = Call(Req(VMP_MSG_AREAMGR_PRIVACYMASK_QRY).Ie(VMP_IE_RES_CODE, r.stCode));
        ASSERT_EQ(stRsp.stHead.u16Status, r.u16Status) << r.pszCase;
        // A refused query carries no areas, so there is nothing more to check in that row.
        if (r.u16Status != 0)
            continue;
        VMP_U32_S stFlag{};
        ASSERT_TRUE(stRsp.IeAs(VMP_IE_ENABLED, &stFlag)) << r.pszCase;
        EXPECT_EQ(stFlag.u32Value, r.u32Enabled) << r.pszCase;
        std::vector<VMP_TAMPER_AREA_INFO_S> vecAreas;
        for (const VmpIe &stIe : stRsp.vecIes) {
            if (stIe.u16Type != VMP_IE_TAMPER_AREA_INFO)
                continue;
            VMP_TAMPER_AREA_INFO_S st{};
            memcpy(&st, stIe.vecBody.data(), sizeof(st));
            vecAreas.push_back(st);
        }
        // Only one area was set on each channel, but the answer has all four in index order, so
        // the vector can be indexed by area number.
        ASSERT_EQ(vecAreas.size(), 4u) << r.pszCase;
        EXPECT_EQ(vecAreas[r.u8Area].u8AreaIndex, r.u8Area) << r.pszCase;
        EXPECT_EQ(vecAreas[r.u8Area].u32BottomRightY, r.u32BottomRightY) << r.pszCase;
        EXPECT_EQ(vecAreas[r.u8Area].u8Enable, 1) << r.pszCase;
    }
    /* The camera without a report is named with its resource code. */
    const VMP_RES_CODE_S stNone = Cam(4);
    char szLine[96];
    snprintf(szLine, sizeof(szLine), "[112]Failed to __CONF_GetIPCPrivacyMaskInfo area[%d %d %d %d]", stNone.u8DevType,
             stNone.u8ResType, stNone.u8MappingChlIndex, stNone.u8ChlID);
    EXPECT_TRUE(m_pLog->HasText("__CONF_Get_PrivacyMaskChanCB failed"));
    EXPECT_TRUE(m_pLog->HasText(szLine)) << szLine;
}

} // namespace

namespace {

/* Channel online (with the motion ability): the recorder's flag wins over
 * the camera's cached one, sent once with the cached area, not parked. */
TEST_F(ConfDetect, OnlinePushSendsOnlyADifferingMotionFlag)
{
    ASSERT_EQ(PutReport(Report(3, 40, {Rect(1, 10, 20, 30, 40)})), 0) << "the camera reports motion off";
    const VMP_RES_CODE_S stCode = Cam(3);
    struct CASE_S {
        uint32_t u32Stored;
        size_t ulSent; /* 10108 sent so far */
        uint32_t u32Cached;
    };
    // The camera starts as off. Stored 0 matches and sends nothing; stored 1 differs and sends one
    // request; the repeat finds the cache already at 1, so the running count stays at 1.
    const CASE_S astCases[] = {{0, 0, 0}, {1, 1, 1}, {1, 1, 1}};
    for (const CASE_S &c : astCases) {
        CFG_ENABLE_FLAG_S stFlag{stCode, c.u32Stored};
        ASSERT_EQ(Cfg_Set(CFG_MOTION_ENABLE_CMD, &stFlag), 0u);
        uint32_t u32Ret = 1;
        InConf([&] { u32Ret = __CONF_SetMotionEnableStatus(&stCode); });
        EXPECT_EQ(u32Ret, 0u);
        // Waiting makes sense only when a request is due. The exact count is checked afterwards,
        // so an extra request would be noticed as well.
        if (c.ulSent != 0) {
            EXPECT_TRUE(m_pOag->WaitCmd(VMP_MSG_SET_IPC_MOV_DETECTION_INNER, c.ulSent));
        }
        EXPECT_EQ(m_pOag->CountCmd(VMP_MSG_SET_IPC_MOV_DETECTION_INNER), c.ulSent) << "stored " << c.u32Stored;
        EXPECT_EQ(Cached(3).u32Enabled, c.u32Cached);
    }
    /* The maintenance print shows the camera's cache. */
    const std::string strMt = TestRunMt("run conf ipcmovdetect");
    EXPECT_NE(strMt.find("sensive"), std::string::npos) << strMt;
    EXPECT_NE(strMt.find("40"), std::string::npos) << strMt;
    const std::vector<uint8_t> vecBody = m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_SET_IPC_MOV_DETECTION_INNER));
    const auto vecRects = IesOf(vecBody, VMP_IE_TAMPER_AREA_INFO);
    ASSERT_EQ(vecRects.size(), 4u) << "the cached area travels, four rectangles";
    VMP_TAMPER_AREA_INFO_S stR{};
    // Area 1 is the one the camera reported. Its 40 leaves again as 4000, so the cached values are
    // sent without being scaled back.
    memcpy(&stR, vecRects[1].data(), sizeof(stR));
    EXPECT_EQ(stR.u32BottomRightY, 4000u) << "in the recorder's scale";
    const auto vecFlag = IesOf(vecBody, VMP_IE_ENABLED);
    ASSERT_EQ(vecFlag.size(), 1u);
    // The low byte of the 32-bit flag comes first, so byte 0 holds the 1.
    EXPECT_EQ(vecFlag[0].at(0), 1);
}

} // namespace

namespace {

/* What the maintenance console shows: each camera cache in its own table
 * (a camera appears only in the caches it reported to), and the board's
 * areas under "drv". */
TEST_F(ConfTamperMask, MaintenancePrintsShowTheCachesAndTheBoard)
{
    // Camera 3 reports only tamper and camera 4 only a mask. Each can then be looked for in one
    // table and must be absent from the others.
    ASSERT_EQ(PutReport(TamperReport(3, 17, {Rect(0, 12, 34, 56, 78)})), 0);
    ASSERT_EQ(PutReport(MaskReport(4, 1, {Rect(2, 21, 22, 23, 24)})), 0);
    ASSERT_EQ(Status(SetMask({Local(2)}, {Rect(1, 1, 2, 3, 4)})), 0u);
    CONF_IPC_TAMPER_NODE_S stTamper{};
    const VMP_RES_CODE_S stCam3 = Cam(3);
    // An ASSERT inside the lambda leaves only the lambda, not the test; a failed lookup is still
    // recorded as a failure.
    InConf([&] { ASSERT_TRUE(CONF_Tamper_GetIpc(&stCam3, &stTamper)); });
    const CONF_IPC_MASK_NODE_S stMask = CachedMask(4);

    // Gives the text of consecutive table cells, each left-aligned and padded to 12 characters:
    // Row({3, 17}) is a 3 with 11 blanks and a 17 with 10. A change of column width in the prints
    // has to be made here too.
    auto Row = [](std::initializer_list<uint32_t> lst) {
        std::string str;
        for (uint32_t u : lst)
            str += CONF_MtPrintf("%-12u", u);
        return str;
    };
    const CONF_AREA_S &stT = stTamper.stArea;
    const CONF_AREA_S &stM = stMask.astArea[2];
    struct CASE_S {
        const char *pszCmd;
        std::vector<std::string> vecHas;
        std::vector<std::string> vecNot;
    };
    // The expected rows are built from the cached nodes, so the scaling of coordinates is not
    // repeated here. The 17 after the channel number is the camera's device type. The motion table
    // must show neither camera, as no motion report was sent.
    const CASE_S astCases[] = {
        {"ipctamperproof",
         {"sensive", "areaId", Row({3, 17, stTamper.u32Enabled, stTamper.u32Sensitivity}),
          Row({0, stT.u8Enable, stT.u32TopLeftX, stT.u32TopLeftY, stT.u32BottomRightX, stT.u32BottomRightY})},
         {Row({4, 17})}},
        {"ipcprivacymask",
         {"channelId", "top.x", Row({4, 17, 1}),
          Row({2, stM.u8Enable, stM.u32TopLeftX, stM.u32TopLeftY, stM.u32BottomRightX, stM.u32BottomRightY}),
          Row({3, 0, 0, 0, 0, 0})},
         {Row({3, 17}), "sensive"}},
        {"ipcabnoraudio", {"AbnorType", "ThresholdValue"}, {Row({3, 17}), Row({4, 17})}},
        {"ipcmovdetect", {}, {Row({3, 17}), Row({4, 17})}},
        {"drv", {"privacy-mask"}, {}},
        {"boolean", {"No(0/Local)", "---show output boolean status below---"}, {}},
    };
    for (const CASE_S &c : astCases) {
        const std::string strOut = TestRunMt(std::string("run conf ") + c.pszCmd);
        for (const std::string &str : c.vecHas)
            EXPECT_NE(strOut.find(str), std::string::npos) << c.pszCmd << " lacks [" << str << "]:" << strOut;
        for (const std::string &str : c.vecNot)
            EXPECT_EQ(strOut.find(str), std::string::npos) << c.pszCmd << " shows [" << str << "]:" << strOut;
    }
    // An empty cache would give expected rows of zeros that an empty table could match. These last
    // checks make sure that the rows above held real values.
    EXPECT_NE(stT.u32BottomRightY, 0u) << "the tamper area is cached";
    EXPECT_EQ(stM.u8Enable, 1) << "the mask area is cached";
}

} // namespace
