/*
 * Camera-side settings through the proxy (703 against a fake "oag_ctrl")
 * and stream changes with the input bandwidth account (707).
 */
#include "src/vmp_msg/vmp_msg_all.h"
#include "platform/cfg/cfg_writes.h"
#include "src/conf/conf_proxy.h"
#include "tests/conf/conf_env.h"

namespace {

// Mapping index and channel ID both take u8Chl here, so a test can name a camera by one number and
// find the same number in u8ChlID of whatever comes back. The remaining fields stay zero.
VMP_RES_CODE_S Cam(uint8_t u8Chl)
{
    VMP_RES_CODE_S st{};
    st.u8DevType = 17;
    st.u8MappingChlIndex = u8Chl;
    st.u8ResType = 1;
    st.u8ChlID = u8Chl;
    return st;
}

// One row serves both directions: PutCamera reports it as the camera, SetStream requests it as the
// client. The default of the last field lets rows be written with three values, as in {0, 1,
// 4096}; SetStream does not read it.
struct StreamRow {
    uint8_t u8Slot;
    uint8_t u8Status;
    uint32_t u32BitRate;
    uint8_t u8RecMode = 0; /* the recorded stream's mode the camera reports */
};

/* The IE 5 codes of a message body, in order. */
std::vector<VMP_RES_CODE_S> ResCodes(const std::vector<uint8_t> &vecBody)
{
    std::vector<VMP_RES_CODE_S> vec;
    // Each element is a 2-byte type, a 2-byte length and the body. A step is 4 plus the length: an
    // 8-byte code at offset 0 puts the next header at 12. The bound is written as an addition
    // because size() - 4 would wrap for a body shorter than 4.
    for (size_t o = 0; o + 4 <= vecBody.size();) {
        uint16_t u16Type = 0, u16Len = 0;
        memcpy(&u16Type, &vecBody[o], 2);
        memcpy(&u16Len, &vecBody[o + 2], 2);
        if (u16Type == VMP_IE_RES_CODE && u16Len == 8) {
            VMP_RES_CODE_S st{};
            memcpy(&st, &vecBody[o + 4], 8);
            vec.push_back(st);
        }
        o += 4 + u16Len;
    }
    return vec;
}

// Takes the same steps as ResCodes but compares the type alone, so an element of any length
// counts, an empty one too.
bool HasIe(const std::vector<uint8_t> &vecBody, uint16_t u16Want)
{
    for (size_t o = 0; o + 4 <= vecBody.size();) {
        uint16_t u16Type = 0, u16Len = 0;
        memcpy(&u16Type, &vecBody[o], 2);
        memcpy(&u16Len, &vecBody[o + 2], 2);
        if (u16Type == u16Want)
            return true;
        o += 4 + u16Len;
    }
    return false;
}

// Fixture whose helpers speak for the camera side (PutCamera, PutImage) and for the client
// (SetVideo, SetStream, QueryVideo), while Account reads the bandwidth kept for a camera. A test
// reports its cameras first, then sends changes to them.
class ConfProxy : public ConfEnv {
protected:
    /* A camera's basic information as the camera manager reports it. */
    void PutCamera(uint8_t u8Chl, const std::vector<StreamRow> &vecStreams)
    {
        InConf([&] {
            VMP_OBJ_PTR<VMP_PUT_IPC_BASE_INFO_INNER_MSG_S> pstObj(
                VMP_CreatePutIpcBaseInfoInnerMsg(m_pstConf->u32ModId, nullptr, nullptr));
            ASSERT_NE(nullptr, pstObj);
            // The counts come before the encoding and the bodies after it, an order to keep: each
            // stream then has an info entry and an extension entry at the same index.
            pstObj->stStreamInfo.SetCount(static_cast<uint32_t>(vecStreams.size()));
            pstObj->stStreamExt.SetCount(static_cast<uint32_t>(vecStreams.size()));
            ASSERT_EQ(0u, VMP_Encode_Req(pstObj.get()));
            *pstObj->stResCode.Body() = Cam(u8Chl);
            for (size_t i = 0; i < vecStreams.size(); i++) {
                VMP_VIDEO_INFO_V2_S *pst = pstObj->stStreamInfo.At(static_cast<uint32_t>(i));
                pst->u8StreamSlot = vecStreams[i].u8Slot;
                pst->u8StreamStatus = vecStreams[i].u8Status;
                pst->u32BitRate = vecStreams[i].u32BitRate;
                pst->u16Width = 1920;
                pst->u16Height = 1080;
                pst->u32FrameRate = 25;
                pstObj->stStreamExt.At(static_cast<uint32_t>(i))->u8RecStreamMode = vecStreams[i].u8RecMode;
            }
            // Checked with EXPECT so that a failure still goes on to the line that frees the
            // message.
            EXPECT_EQ(0u, Conf_VP_PutIPCBasicInfo(pstObj.get()));
            BP_FreeMsgData(pstObj->pstReqMsg);
        });
    }
    /* A camera's image report (10134) sent as the camera manager. */
    void PutImage(uint8_t u8Chl, uint8_t u8Ext)
    {
        VMP_VIDEO_DISPLAY_PARAM_EXT_S stExt{};
        // Fills the first five bytes with one value, which marks whose further settings a later
        // query shows: 11 for camera 1 and 22 for camera 2.
        memset(&stExt, u8Ext, 5);
        VmpRequest stReq(VMP_MSG_PUT_IPC_IMAGE_INFO_INNER, 77);
        stReq.Ie(VMP_IE_RES_CODE, Cam(u8Chl))
            .Ie(VMP_IE_VIDEO_DISPLAY_PARAM, VMP_VIDEO_DISPLAY_PARAM_S{})
            .Ie(VMP_IE_VIDEO_DISPLAY_PARAM_EXT, stExt)
            .Ie(711, VMP_IMAGE_EXPOSURE_S{})
            .Ie(712, VMP_IMAGE_SLOW_SHUTTER_S{})
            .Ie(713, VMP_IMAGE_BACKLIGHT_WDR_S{})
            .Ie(714, VMP_IMAGE_DAY_NIGHT_S{})
            .Ie(715, VMP_IMAGE_WHITE_BALANCE_S{})
            .Ie(716, VMP_IMAGE_DEFOG_S{});
        // Taken before sending, so a quick answer is counted as well. Waiting for it means the
        // report has been handled before the test goes on.
        const size_t ulBefore = m_pOag->Count();
        SendAs(*m_pOag, stReq);
        ASSERT_TRUE(m_pOag->WaitCount(ulBefore + 1)) << "the answer to 10134";
    }
    // The first entry of vecChl is the addressed camera and the others become copy-to targets, so
    // the list must not be empty. With bExt the request also carries the further settings, zero
    // apart from a sharpness of 99.
    VmpRequest SetVideo(const std::vector<uint8_t> &vecChl, uint8_t u8Bright, bool bExt)
    {
        VMP_VIDEO_DISPLAY_PARAM_S stDisp{};
        stDisp.u8Brightness = u8Bright;
        VmpRequest stReq = Req(VMP_MSG_SET_VIDEO_PARAMETER);
        stReq.Ie(VMP_IE_RES_CODE, Cam(vecChl[0]));
        for (size_t i = 1; i < vecChl.size(); i++)
            stReq.Ie(VMP_IE_COPY_TO_CHL, Cam(vecChl[i]));
        stReq.Ie(VMP_IE_VIDEO_DISPLAY_PARAM, stDisp);
        if (bExt) {
            VMP_VIDEO_DISPLAY_PARAM_EXT_S stExt{};
            stExt.u8Sharpness = 99;
            stReq.Ie(VMP_IE_VIDEO_DISPLAY_PARAM_EXT, stExt);
        }
        return stReq;
    }
    std::pair<VMP_VIDEO_DISPLAY_PARAM_S, VMP_VIDEO_DISPLAY_PARAM_EXT_S> QueryVideo(uint8_t u8Chl)
    {
        VmpFrame stRsp = Call(Req(VMP_MSG_QUERY_VIDEO_PARAMETER).Ie(VMP_IE_RES_CODE, Cam(u8Chl)));
        std::pair<VMP_VIDEO_DISPLAY_PARAM_S, VMP_VIDEO_DISPLAY_PARAM_EXT_S> pr{};
        EXPECT_TRUE(stRsp.IeAs(VMP_IE_VIDEO_DISPLAY_PARAM, &pr.first));
        EXPECT_TRUE(stRsp.IeAs(VMP_IE_VIDEO_DISPLAY_PARAM_EXT, &pr.second));
        return pr;
    }
    VmpRequest SetStream(const std::vector<uint8_t> &vecChl, const std::vector<StreamRow> &vecStreams,
                         bool bStorType = false)
    {
        VmpRequest stReq = Req(VMP_MSG_SET_STREAM_INFO);
        stReq.Ie(VMP_IE_RES_CODE, Cam(vecChl[0]));
        for (size_t i = 1; i < vecChl.size(); i++)
            stReq.Ie(VMP_IE_COPY_TO_CHL, Cam(vecChl[i]));
        stReq.Ie(VMP_IE_STREAM_AUDIO_INFO, VMP_STREAM_AUDIO_INFO_S{});
        for (const StreamRow &r : vecStreams) {
            VMP_VIDEO_INFO_V1_S st{};
            st.u8StreamSlot = r.u8Slot;
            st.u8StreamStatus = r.u8Status;
            // The field has 16 bits, so a rate above 65535 would wrap; the highest one requested
            // here is 6000.
            st.u16BitRate = static_cast<uint16_t>(r.u32BitRate);
            st.u16Width = 1280;
            st.u16Height = 720;
            st.u8FrameRate = 15;
            stReq.Ie(VMP_IE_VIDEO_INFO_V1, st);
        }
        if (bStorType)
            stReq.Ie(VMP_IE_STOR_TYPE, VMP_U32_S{1});
        return stReq;
    }
    NETWORKBW_INPUT_BW_S Account(uint8_t u8Chl)
    {
        NETWORKBW_INPUT_BW_S st{};
        VMP_RES_CODE_S stCode = Cam(u8Chl);
        EXPECT_EQ(0u, NETWORKBW_InputBwGet(&stCode, &st));
        return st;
    }
};

} // namespace

/* A camera reports its streams at every load: the recorded stream's mode is
 * written when it is new or changed, never again while it stays the same. */
TEST_F(ConfProxy, RecordedStreamModeIsWrittenOnlyWhenItChanges)
{
    // Each row builds on the one before: the first 1 is new and costs a write, two repeats cost
    // none, the 0 is a change and costs one, its repeat none.
    const struct {
        uint8_t u8Mode;
        uint64_t u64Writes;
    } kRows[] = {{1, 1}, {1, 0}, {1, 0}, {0, 1}, {0, 0}};
    for (const auto &r : kRows) {
        SCOPED_TRACE(testing::Message() << "mode " << unsigned(r.u8Mode) << ", writes " << r.u64Writes);
        // The difference takes in whatever the report writes, so a 0 means that nothing at all was
        // written, not just that the mode was left alone.
        const uint64_t u64Before = Cfg_WriteCount();
        PutCamera(5, {{0, 1, 4096, r.u8Mode}});
        EXPECT_EQ(Cfg_WriteCount() - u64Before, r.u64Writes);
        // Starts at 9, which no row uses, so a read that left the mode untouched would not match.
        CFG_STOR_STREAM_MODE_S stMode{Cam(5), 9, {}};
        ASSERT_EQ(0u, Cfg_Get(CFG_STOR_STREAM_MODE_CMD, &stMode));
        EXPECT_EQ(stMode.u8Mode, r.u8Mode);
    }
}

TEST_F(ConfProxy, PictureAdjustmentWaitsForTheCameraSide)
{
    PutCamera(1, {{0, 1, 4096}});
    PutCamera(2, {{0, 1, 4096}});
    PutImage(1, 11);
    PutImage(2, 22);

    /* Success: stored only now; refusal: the camera's status, nothing stored. */
    const struct {
        FakeModule::Mode enMode;
        uint16_t u16Fail;
        uint8_t u8Bright;
        uint32_t u32Status;
        uint8_t u8Stored;
    } kRows[] = {
        {FakeModule::Mode::Answer, 0, 40, 0, 40},
        {FakeModule::Mode::Fail, 50100, 50, 50100, 40},
    };
    for (const auto &r : kRows) {
        // The second row relies on the first: the refused 50 must leave the 40 stored a moment
        // earlier.
        m_pOag->SetMode(r.enMode);
        m_pOag->SetFailStatus(r.u16Fail);
        EXPECT_EQ(Status(SetVideo({1}, r.u8Bright, true)), r.u32Status);
        EXPECT_EQ(QueryVideo(1).first.u8Brightness, r.u8Stored);
    }
    EXPECT_EQ(QueryVideo(1).second.u8Sharpness, 99);

    /* Two cameras without IE 630: one inner request without it, the codes
     * newest first, each camera keeping its own further settings. */
    m_pOag->SetMode(FakeModule::Mode::Answer);
    const size_t ulBefore = m_pOag->CountCmd(VMP_MSG_SET_VIDEO_PARAMETER_INNER);
    // The requests above replaced camera 1's further settings; this report sets them back to 11,
    // which the query must still show after a change without IE 630.
    PutImage(1, 11);
    EXPECT_EQ(Status(SetVideo({1, 2}, 60, false)), 0u);
    ASSERT_EQ(m_pOag->CountCmd(VMP_MSG_SET_VIDEO_PARAMETER_INNER), ulBefore + 1);
    const size_t ulIdx = m_pOag->IndexOfCmd(VMP_MSG_SET_VIDEO_PARAMETER_INNER, ulBefore);
    const std::vector<uint8_t> vecBody = m_pOag->Body(ulIdx);
    EXPECT_FALSE(HasIe(vecBody, VMP_IE_VIDEO_DISPLAY_PARAM_EXT));
    const std::vector<VMP_RES_CODE_S> vecCodes = ResCodes(vecBody);
    ASSERT_EQ(vecCodes.size(), 2u);
    EXPECT_EQ(vecCodes[0].u8ChlID, 2);
    EXPECT_EQ(vecCodes[1].u8ChlID, 1);
    EXPECT_EQ(QueryVideo(1).first.u8Brightness, 60);
    EXPECT_EQ(QueryVideo(1).second.au8Setting0[0], 11);
    EXPECT_EQ(QueryVideo(2).second.au8Setting0[0], 22);
    EXPECT_EQ(QueryVideo(2).first.u8Brightness, 60);
}

TEST_F(ConfProxy, SilenceTimesOutLateAnswerIsDroppedSecondRequestRefused)
{
    PutCamera(1, {{0, 1, 4096}});
    m_pOag->SetMode(FakeModule::Mode::Silent);
    const VmpRequest stFirst = SetVideo({1}, 70, true);
    ASSERT_TRUE(m_stClient.Send(stFirst));
    // The request reaching the fake shows that conf has parked it, which the second request
    // depends on to be refused.
    ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_SET_VIDEO_PARAMETER_INNER));

    /* The same client command while the first is parked. */
    EXPECT_EQ(Status(SetVideo({1}, 71, true)), 50225u);

    /* 15 s of platform time: 114 from conf, before the gateway's 24 s. */
    Advance(14000);
    VmpFrame stRsp;
    // 200 ms of real waiting after 14 s of platform time: nothing may come yet. The next 1.5 s
    // bring the total to 15.5 s, past the limit of 15.
    EXPECT_FALSE(m_stClient.WaitResponse(stFirst.Seq(), &stRsp, 200));
    Advance(1500);
    ASSERT_TRUE(m_stClient.WaitResponse(stFirst.Seq(), &stRsp, kConfMs));
    EXPECT_EQ(stRsp.stHead.u16Status, 114);
    EXPECT_EQ(stRsp.stHead.u8Type, 3);

    /* The camera's late answer changes nothing and answers nobody. */
    ASSERT_EQ(0u, m_pOag->AnswerKept(0));
    m_pOag->SetMode(FakeModule::Mode::Answer);
    // Still 0, as the 70 was stored neither at the time-out nor by the late answer. The next
    // request succeeding shows that the time-out also freed the command for a new one.
    EXPECT_EQ(QueryVideo(1).first.u8Brightness, 0);
    EXPECT_EQ(Status(SetVideo({1}, 72, true)), 0u);
    EXPECT_EQ(QueryVideo(1).first.u8Brightness, 72);
}

TEST_F(ConfProxy, StreamChangeIsAdmittedAgainstTheInputAccount)
{
    // The reported rates are 9000, 1500, 1000 and 1000, together 12500. Camera 3 going from 1000
    // to 4096 + 1024 = 5120 makes 16620, which fits in 20000.
    SYS_BoardSet("netbw_input", "20000");
    PutCamera(1, {{0, 1, 8000}, {1, 1, 1000}});
    PutCamera(2, {{0, 1, 1000}, {1, 1, 500}});
    PutCamera(3, {{0, 1, 1000}});
    PutCamera(4, {{0, 1, 1000}});

    /* Rates that sum to 0 are accounted as 4096 + 1024. */
    const size_t ulEvBefore = m_pWatch->Events().size();
    ASSERT_EQ(Status(SetStream({3}, {{0, 1, 0}, {1, 1, 0}})), 0u);
    EXPECT_EQ(Account(3).u32MainBw, 4096u);
    EXPECT_EQ(Account(3).u32SubBw, 1024u);
    EXPECT_EQ(Account(3).u32ThirdBw, 0u);

    /* The record follows, and a 24-byte event per stream tells the others
     * (events of the cameras put before may still be on the way). */
    auto EventsOf3 = [&] {
        // Read anew at each call, since WaitUntil polls it. Events of another size are passed over
        // before the copy, and those of other cameras after it.
        std::vector<CONF_VIDEO_INFO_EV_S> vec;
        const std::vector<std::vector<uint8_t>> vecEvs = m_pWatch->Events();
        for (size_t i = ulEvBefore; i < vecEvs.size(); i++) {
            CONF_VIDEO_INFO_EV_S st{};
            if (vecEvs[i].size() != sizeof(st))
                continue;
            memcpy(&st, vecEvs[i].data(), sizeof(st));
            if (st.stResCode.u8ChlID == 3)
                vec.push_back(st);
        }
        return vec;
    };
    ASSERT_TRUE(WaitUntil([&] { return EventsOf3().size() >= 2; }));
    const CONF_VIDEO_INFO_EV_S stEv = EventsOf3().back();
    EXPECT_EQ(stEv.u8StreamNum, 2);
    // Size and rate are those of SetStream (1280 x 720 at 15), not the 1920 x 1080 at 25 that
    // PutCamera reported.
    EXPECT_EQ(stEv.u16Width, 1280);
    EXPECT_EQ(stEv.u16Height, 720);
    EXPECT_EQ(stEv.u32FrameRate, 15u);

    /* A full account refuses a raise, not a cut. */
    NETWORKBW_INPUT_BW_S stOther{Cam(9), 20000, 0, 0};
    uint32_t u32Admitted = 0;
    // Camera 9 alone takes the whole 20000, so nothing is left to raise a rate. Camera 2 asks for
    // 3500 after 1500 and is refused; camera 1 goes from 9000 to 7000 and passes.
    ASSERT_EQ(0u, NETWORKBW_InputBwJudge(&stOther, 0, &u32Admitted));
    EXPECT_EQ(Status(SetStream({2}, {{0, 1, 3000}, {1, 1, 500}})), 50712u);
    EXPECT_EQ(Status(SetStream({1}, {{0, 1, 6000}, {1, 1, 1000}})), 0u);
    EXPECT_EQ(Account(1).u32MainBw, 6000u);

    /* A copy-to target refused gives back what the targets before it got:
     * camera 1 lowers (admitted), camera 2 raises (refused). */
    EXPECT_EQ(Status(SetStream({1, 2}, {{0, 1, 3000}, {1, 1, 1000}})), 50712u);
    // Camera 1 had gone from 7000 to 4000 before camera 2, going from 1500 to 4000, was refused;
    // 6000 shows its main rate restored.
    EXPECT_EQ(Account(1).u32MainBw, 6000u);
    // Camera 9 leaves the account, or the raise to 2500 below would already be refused there and
    // not reach the camera.
    NETWORKBW_InputBwDel(&stOther.stResCode);

    /* The camera refuses: its account gets the old rates back, the record
     * keeps the old stream. */
    m_pOag->SetCmdMode(VMP_MSG_SET_STREAM_INFO, FakeModule::Mode::Fail);
    m_pOag->SetFailStatus(50100);
    EXPECT_EQ(Status(SetStream({4}, {{0, 1, 2500}})), 50100u);
    // The 2500 passes the account first; 1000 afterwards shows that the refusal undid that step.
    EXPECT_EQ(Account(4).u32MainBw, 1000u);
    m_pOag->SetCmdMode(VMP_MSG_SET_STREAM_INFO, FakeModule::Mode::Answer);

    /* IE 629 with three further targets: one 11006 naming all four. */
    ASSERT_EQ(Status(SetStream({4, 3, 2, 1}, {{0, 1, 900}}, true)), 0u);
    ASSERT_TRUE(m_pStor->WaitCmd(VMP_MSG_SET_STOR_TYPE_INNER));
    const std::vector<VMP_RES_CODE_S> vecCodes =
        ResCodes(m_pStor->Body(m_pStor->IndexOfCmd(VMP_MSG_SET_STOR_TYPE_INNER)));
    ASSERT_EQ(vecCodes.size(), 4u);
    EXPECT_EQ(vecCodes[0].u8ChlID, 4);
    EXPECT_EQ(vecCodes[3].u8ChlID, 1);
    // Camera 2 is a copy-to target, so reading its record shows that the storage type 1 went to
    // the copies as well.
    CFG_STOR_STREAM_S stStor{Cam(2), 0, {}};
    ASSERT_EQ(0u, Cfg_Get(CFG_STOR_STREAM_CMD, &stStor));
    EXPECT_EQ(stStor.u8StorType, 1);

    /* A camera record made by an image report has no streams: 102. */
    PutImage(5, 1);
    EXPECT_EQ(Status(SetStream({5}, {{0, 1, 900}})), 102u);
}

TEST_F(ConfProxy, LocalPictureAdjustmentGoesToTheCaptureDriverAtOnce)
{
    VMP_RES_CODE_S stLocal{16, 0, 2, 0, 1, 0, 0, 2};
    VMP_VIDEO_DISPLAY_PARAM_S stDisp{10, 20, 30, 40, {}};
    VMP_VIDEO_DISPLAY_PARAM_EXT_S stExt{};
    stExt.u8Sharpness = 9;
    ASSERT_EQ(0u, Status(Req(VMP_MSG_SET_VIDEO_PARAMETER)
                             .Ie(VMP_IE_RES_CODE, stLocal)
                             .Ie(VMP_IE_VIDEO_DISPLAY_PARAM, stDisp)
                             .Ie(VMP_IE_VIDEO_DISPLAY_PARAM_EXT, stExt)));
    EXPECT_EQ(m_pOag->Count(), 0u) << "a local channel needs no camera";
    DRV_VCAP_PARAM_S stDrv{};
    // The driver counts from 0, so channel 2 is its index 1. The picture bytes 0x0a, 0x14, 0x1e
    // and 0x28 are the 10, 20, 30 and 40 requested.
    ASSERT_TRUE(DRV_VcapGetParam(1, &stDrv));
    EXPECT_EQ(stDrv.u8Mask, 0x80);
    EXPECT_EQ(0, memcmp(stDrv.au8Picture, "\x0a\x14\x1e\x28", 4));
    CFG_CHL_AD_S stAd{stLocal, {}};
    ASSERT_EQ(0u, Cfg_Get(CFG_CHL_AD_CMD, &stAd));
    EXPECT_EQ(stAd.stParam.au8Display[3], 40);
    EXPECT_EQ(stAd.stParam.au8Ext[2], 0) << "only IE 521's four bytes are taken";
    EXPECT_NE(DRV_VcapDump().find("\r\n 2    10     20       30    40"), std::string::npos) << DRV_VcapDump();
}

/* A channel name is the recorder's: a camera refusing it still answers 0;
 * a text overlay refused answers the camera's status. */
TEST_F(ConfProxy, ChannelNameAnswerIsAlwaysSuccess)
{
    m_pOag->SetMode(FakeModule::Mode::Fail);
    m_pOag->SetFailStatus(50100);
    const struct {
        uint16_t u16Client;
        uint16_t u16Status;
    } kRows[] = {{VMP_MSG_SET_CHANNEL_NAME, 0}, {721, 50100}};
    uint32_t u32Seq = 500;
    for (const auto &r : kRows) {
        SCOPED_TRACE(r.u16Client);
        const size_t ulBefore = m_pWatch->CountCmd(r.u16Client);
        // Builds the client request and the context by hand, without a handler in between. The
        // watcher is the source module, which is why conf's answer arrives at m_pWatch; the camera
        // is the element added to the context. The context is not freed here after the commit,
        // while both messages are.
        InConf([&] {
            BP_MSG_HEAD_S *pstReq = nullptr;
            ASSERT_EQ(0u, BP_AllocMsgData(m_pWatch->Id(), &pstReq));
            pstReq->u16Command = r.u16Client;
            pstReq->u32SeqNum = ++u32Seq;
            pstReq->u32SrcModId = m_pWatch->Id();
            pstReq->u32DstModId = m_pstConf->u32ModId;
            CONF_PROXY_CTX_S *pstCtx = CONF_Proxy_Alloc(m_pstConf->hModHandle, pstReq);
            ASSERT_NE(nullptr, pstCtx);
            const VMP_RES_CODE_S stCam = Cam(1);
            CONF_Proxy_AddElem(pstCtx, &stCam, sizeof(stCam));
            BP_MSG_HEAD_S *pstInner = nullptr;
            ASSERT_EQ(0u, BP_AllocMsgData(m_pstConf->u32ModId, &pstInner));
            pstInner->u16Command = VMP_MSG_SET_OSD_INNER;
            ASSERT_EQ(0u, CONF_Proxy_Commit(pstCtx, pstInner));
            BP_FreeMsgData(pstInner);
            BP_FreeMsgData(pstReq);
        });
        ASSERT_TRUE(m_pWatch->WaitCmd(r.u16Client, ulBefore + 1));
        const BP_MSG_HEAD_S stAns = m_pWatch->Head(m_pWatch->IndexOfCmd(r.u16Client, ulBefore));
        EXPECT_EQ(stAns.u16Status, r.u16Status);
        // Type 2 marks success and type 3 failure, so the camera's refusal of a name must not show
        // in the type either.
        EXPECT_EQ(stAns.u8Type, r.u16Status == 0 ? 2 : 3);
    }
}

TEST_F(ConfProxy, CameraReportsAreCappedAndKept)
{
    /* Six audio entries reported: the table keeps four. */
    InConf([&] {
        VMP_OBJ_PTR<VMP_PUT_IPC_BASE_INFO_INNER_MSG_S> pstObj(
            VMP_CreatePutIpcBaseInfoInnerMsg(m_pstConf->u32ModId, nullptr, nullptr));
        ASSERT_NE(nullptr, pstObj);
        pstObj->stStreamInfo.SetCount(1);
        pstObj->stStreamExt.SetCount(1);
        pstObj->stAvItem.SetCount(6);
        ASSERT_EQ(0u, VMP_Encode_Req(pstObj.get()));
        *pstObj->stResCode.Body() = Cam(7);
        // Words 100 to 105 tell the entries apart; 103 at index 3 is the fourth reported entry, so
        // the last two are the ones dropped.
        for (uint32_t i = 0; i < 6; i++) {
            pstObj->stAvItem.At(i)->u8StreamIndex = static_cast<uint8_t>(i);
            pstObj->stAvItem.At(i)->u32AudioWord = 100 + i;
        }
        EXPECT_EQ(0u, Conf_VP_PutIPCBasicInfo(pstObj.get()));
        // Freed before the queries, whose results must therefore come from conf's own records.
        BP_FreeMsgData(pstObj->pstReqMsg);
        VMP_RES_CODE_S stCam = Cam(7);
        std::array<CONF_AUDIO_STREAM_S, 4> astAudio{};
        uint16_t u16Count = 0;
        ASSERT_EQ(0u, Conf_VP_GetAudioStreamParam(&stCam, &astAudio, &u16Count));
        EXPECT_EQ(u16Count, 4);
        EXPECT_EQ(astAudio[3].u32Audio, 103u);

        // The bytes are 1 to 64. Byte 24 comes back as 25 and byte 25 reads 0, so the first 25 of
        // the 64 bytes are kept.
        uint8_t au8Ptz[64];
        for (uint8_t i = 0; i < 64; i++)
            au8Ptz[i] = static_cast<uint8_t>(i + 1);
        ASSERT_EQ(0u, Conf_VP_PutIPCPtzInfo(&stCam, au8Ptz));
        uint8_t au8Back[64] = {};
        uint32_t u32Flag = 0;
        ASSERT_EQ(0u, Conf_VP_GetOnsPtzParam(&stCam, &u32Flag, au8Back));
        EXPECT_EQ(u32Flag, 1u);
        EXPECT_EQ(au8Back[24], 25);
        EXPECT_EQ(au8Back[25], 0);
        // Camera 8 was never reported: storing for it gives 108 and reading gives 102.
        VMP_RES_CODE_S stNone = Cam(8);
        EXPECT_EQ(Conf_VP_PutIPCPtzInfo(&stNone, au8Ptz), 108u);
        EXPECT_EQ(Conf_VP_GetOnsPtzParam(&stNone, &u32Flag, au8Back), 102u);
    });
}

TEST_F(ConfProxy, PtzValuesAndOsdChannelLookUp)
{
    InConf([&] {
        /* Two analog and sixteen camera channels; no PTZ record yet. */
        const VMP_RES_CODE_S stLocal{16, 0, 1, 0, 1, 0, 0, 1};
        EXPECT_EQ(CONF_GetChlPtzValue(&stLocal), 0u) << "unreadable PTZ record";
        const struct {
            VMP_RES_CODE_S stCode;
            uint32_t u32Get;
        } kRows[] = {
            {Cam(3), 7},
            {VMP_RES_CODE_S{32, 0, 3, 0, 1, 0, 0, 3}, 255},
            {VMP_RES_CODE_S{17, 0, 3, 0, 7, 0, 0, 3}, 255},
            {Cam(19), 255},
            {Cam(18), 7},
        };
        // 255 stands for a code without a value: another device type, another resource type, or a
        // channel past 2 + 16 = 18. Channel 18 is the last that keeps the 7.
        for (const auto &r : kRows) {
            CONF_SetChlPtzValue(&r.stCode, 7);
            EXPECT_EQ(CONF_GetChlPtzValue(&r.stCode), r.u32Get) << int(r.stCode.u8ChlID);
        }
        // Three entries of 24 bytes with the channel ID at byte 4 of each: 5 in entry 0, 9 in
        // entry 1. The index starts at 0xFF, so the 1 must have been written by the look-up.
        uint8_t au8Entries[3 * 24] = {};
        au8Entries[4] = 5;
        au8Entries[24 + 4] = 9;
        uint8_t u8Idx = 0xFF;
        const VMP_RES_CODE_S stNine = Cam(9);
        EXPECT_EQ(CONF_FindChl(&stNine, au8Entries, 3, &u8Idx), 0u);
        EXPECT_EQ(u8Idx, 1);
        const VMP_RES_CODE_S stTen = Cam(10);
        EXPECT_EQ(CONF_FindChl(&stTen, au8Entries, 3, &u8Idx), 112u);
        EXPECT_EQ(CONF_FindChl(&stNine, au8Entries, 0, &u8Idx), 112u);
        EXPECT_EQ(CONF_FindChl(nullptr, au8Entries, 3, &u8Idx), 101u);
    });
}

/* A request passed on to another module is copied by the bytes it really
 * holds: a header that claims more (in either byte order) reads nothing
 * beyond them. */
TEST_F(ConfProxy, PassingOnCopiesOnlyTheBytesTheRequestHolds)
{
    /* No answer comes back: nothing of conf's is parked for these. */
    m_pOag->SetMode(FakeModule::Mode::Silent);
    BP_MSG_HEAD_S *pstReq = nullptr;
    ASSERT_EQ(0u, BP_AllocMsgData(0, &pstReq));
    pstReq->u16Command = VMP_MSG_SET_VIDEO_PARAMETER_INNER;
    BP_MSG_IE_S *pstIe = nullptr;
    ASSERT_EQ(0u, BP_AddMsgIEOne(pstReq, VMP_IE_RES_CODE, sizeof(VMP_RES_CODE_S), &pstIe));
    const VMP_RES_CODE_S stCam = Cam(1);
    memcpy(BP_IeBody(pstIe), &stCam, sizeof(stCam));
    /* A buffer of exactly the message's size, as a delivered one is. */
    const uint32_t u32Len = BP_MsgValidLen(pstReq);
    BP_MSG_HEAD_S *pstExact = nullptr;
    ASSERT_EQ(0u, BP_CreateLengthMsg(0, u32Len, &pstExact));
    memcpy(pstExact, pstReq, u32Len);
    BP_FreeMsgData(pstReq);
    for (uint8_t u8Order : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(u8Order));
        pstExact->u8ByteOrder = u8Order;
        // Claims 1 MiB, written in the byte order that the header names: 0 little-endian, 1
        // big-endian. Honouring the claim in either form would read far past the buffer.
        pstExact->u32ContentLength = u8Order != 0 ? htobe32(1u << 20) : htole32(1u << 20);
        const size_t ulBefore = m_pOag->Count();
        // The same buffer serves both rounds and is freed after the loop, so the call must not
        // take it over.
        ASSERT_EQ(0u, CONF_PassOnAsync("oag_ctrl", pstExact));
        ASSERT_TRUE(m_pOag->WaitCount(ulBefore + 1));
        EXPECT_EQ(u32Len - BP_MSG_HEAD_LEN, m_pOag->Body(ulBefore).size());
        const std::vector<VMP_RES_CODE_S> vecCodes = ResCodes(m_pOag->Body(ulBefore));
        ASSERT_EQ(1u, vecCodes.size());
        EXPECT_EQ(0, memcmp(&stCam, &vecCodes[0], sizeof(stCam)));
    }
    BP_FreeMsgData(pstExact);
}
