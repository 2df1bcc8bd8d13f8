/*
 * OSD through the gateway and the simulated board: start-up draws every
 * local region, 721 keeps the overlays it does not name, 705 renames
 * (GB/T 28181 event only on a change), 10114 mirrors a camera's OSD.
 */
#include "platform/drv/drv_osd.h"
#include "src/conf/conf_osd.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/conf/conf_env.h"

namespace {

// Local channel n, counted from 1. The driver counts its inputs from 0, so Local(1) is read back
// as input 0 and Local(2) as input 1.
VMP_RES_CODE_S Local(uint8_t n) { return VMP_RES_CODE_S{16, 0, n, 0, 1, 0, 0, n}; }
/* Camera channel of mapping index m behind the two analog channels. */
VMP_RES_CODE_S Cam(uint8_t m) { return VMP_RES_CODE_S{17, 0, m, 0, 1, 0, 0, static_cast<uint8_t>(m + 2)}; }

// An enabled overlay at a fixed height; the text and u32X tell one from another. snprintf cuts a
// text that is too long and keeps the terminator.
VMP_TEXT_OVERLAY_S Text(const char *psz, uint32_t u32X)
{
    VMP_TEXT_OVERLAY_S st{};
    st.u32Enable = 1;
    st.u32X = u32X;
    st.u32Y = 100;
    snprintf(st.szText, sizeof(st.szText), "%s", psz);
    return st;
}

// Checks on-screen text at both ends: local channels by what the simulated driver shows, cameras
// by the frames that reach the camera side and by the node conf keeps for them. Tests that need
// the node list set up configuration and board first and then call CONF_OSD_CreateList through
// InConf, because the list is made from what is there at that moment.
class ConfOsd : public ConfEnv {
protected:
    void TearDown() override
    {
        // Driver regions are reached through free functions and not through the fixture, so they
        // are cleared here to keep one test's text out of the next. The base TearDown is hidden by
        // this override and has to be called by hand.
        DRV_OsdReset();
        ConfEnv::TearDown();
    }
    // The marker keeps a region that is not shown apart from one that is shown with an empty text.
    static std::string Shown(uint32_t u32Input, uint32_t u32Kind, uint32_t u32Index)
    {
        DRV_OSD_STATE_S st;
        return DRV_OsdGet(u32Input, u32Kind, u32Index, &st) ? std::string(st.stRegion.szText) : "<hidden>";
    }
};

TEST_F(ConfOsd, StartUpDrawsEveryLocalRegion)
{
    // The time block has format 7 and date format 2. The driver uses its own numbering, so the
    // checks below expect 1 and 4 and not the configured values.
    CFG_OSD_S stOsd{Local(1), {1, 500, 600}, {1, 0, 10, 20, 7, 2, {}}, {}};
    stOsd.stAttr.u8AttrA = 3;
    ASSERT_EQ(Cfg_Set(CFG_OSD_CMD, &stOsd), 0u);
    CFG_TEXT_OVERLAY_S stText{Local(1), {}};
    for (uint32_t i = 0; i < CONF_OSD_TEXT_NUM; i++) {
        // Overlays 0, 2 and 4 are on. The odd ones have a text too, so a region drawn in spite of
        // its switch would show up by name.
        stText.astText[i].u32Enable = i % 2 == 0 ? 1 : 0;
        snprintf(stText.astText[i].szText, sizeof(stText.astText[i].szText), "t%u", i);
    }
    ASSERT_EQ(Cfg_Set(CFG_TEXT_OVERLAY_CMD, &stText), 0u);
    CFG_CHL_NAME_S stName{Local(1), "Gate"};
    ASSERT_EQ(Cfg_Set(CFG_CHL_NAME_CMD, &stName), 0u);
    // Starts as a failure value, so a lambda that never ran cannot pass for success.
    uint32_t u32Ret = 1;
    InConf([&] { u32Ret = CONF_OSD_CreateList(); });
    ASSERT_EQ(u32Ret, 0u);

    DRV_OSD_STATE_S st;
    ASSERT_TRUE(DRV_OsdGet(0, DRV_OSD_KIND_TIME, 0, &st));
    EXPECT_EQ(st.stRegion.u8TimeFormat, 1) << "time format 7 has no driver value: 1";
    EXPECT_EQ(st.stRegion.u8DateFormat, 4) << "date format 2";
    // Unlike the two formats, this attribute reaches the driver unchanged.
    EXPECT_EQ(st.stRegion.u8AttrA, 3);
    EXPECT_EQ(Shown(0, DRV_OSD_KIND_NAME, 0), "Gate");
    for (uint32_t i = 0; i < CONF_OSD_TEXT_NUM; i++) {
        std::string strText = "t"; /* appended: a prefixed temporary trips GCC 12's -Wrestrict at -O3 */
        strText += std::to_string(i);
        EXPECT_EQ(Shown(0, DRV_OSD_KIND_TEXT, i), i % 2 == 0 ? strText : "<hidden>") << i;
    }
    EXPECT_EQ(Shown(1, DRV_OSD_KIND_TIME, 0), "<hidden>") << "channel 2 has its regions off";
    EXPECT_NE(DRV_OsdDump().find("Gate"), std::string::npos);
}

TEST_F(ConfOsd, TextOverlayOfALocalChannelKeepsTheOthers)
{
    // Fills every overlay of the channel first, so the second request has something to preserve.
    // Entries 6 and 7 are dropped without an error.
    VmpRequest stFirst = Req(VMP_MSG_TEXT_OVERLAY_CFG).Ie(VMP_IE_RES_CODE, Local(2));
    for (uint32_t i = 0; i < 8; i++)
        stFirst.Ie(VMP_IE_TEXT_OVERLAY, Text(("old" + std::to_string(i)).c_str(), i));
    ASSERT_EQ(Status(stFirst), 0u) << "eight entries: the first six count";
    // Overlays are matched by their position in the request: these two replace 0 and 1, while
    // "old2" to "old5" stay.
    ASSERT_EQ(Status(Req(VMP_MSG_TEXT_OVERLAY_CFG)
                         .Ie(VMP_IE_RES_CODE, Local(2))
                         .Ie(VMP_IE_TEXT_OVERLAY, Text("new0", 0))
                         .Ie(VMP_IE_TEXT_OVERLAY, Text("new1", 1))),
              0u);
    const char *const apszWant[] = {"new0", "new1", "old2", "old3", "old4", "old5"};
    // The channel code in the record is the key for Cfg_Get, so it is filled in before the call.
    // Screen and stored record must agree, as either could be updated without the other.
    CFG_TEXT_OVERLAY_S stRec{Local(2), {}};
    ASSERT_EQ(Cfg_Get(CFG_TEXT_OVERLAY_CMD, &stRec), 0u);
    for (uint32_t i = 0; i < CONF_OSD_TEXT_NUM; i++) {
        EXPECT_EQ(Shown(1, DRV_OSD_KIND_TEXT, i), apszWant[i]) << i;
        EXPECT_STREQ(stRec.astText[i].szText, apszWant[i]) << i;
    }
    const VmpFrame stRsp = Call(Req(VMP_MSG_TEXT_OVERLAY_QRY).Ie(VMP_IE_RES_CODE, Local(2)));
    ASSERT_EQ(stRsp.stHead.u16Status, 0u);
    size_t ulNum = 0;
    for (const VmpIe &stIe : stRsp.vecIes)
        ulNum += stIe.u16Type == VMP_IE_TEXT_OVERLAY ? 1 : 0;
    // The query lists all six overlays, not just the two named last.
    EXPECT_EQ(ulNum, CONF_OSD_TEXT_NUM);
    EXPECT_EQ(Status(Req(VMP_MSG_TEXT_OVERLAY_CFG).Ie(VMP_IE_RES_CODE, Local(2))), 102u) << "no overlay";
}

TEST_F(ConfOsd, RenameRaisesTheEventOnlyOnAChange)
{
    // The watcher has to be listening before the first rename, or the event would be missed.
    m_pWatch->TakeEvents(6, EV_GB_DEV_NAME_CHANGED);
    const VMP_RES_NAME_S stNew{Local(1), "Lobby"};
    ASSERT_EQ(Status(Req(VMP_MSG_SET_CHANNEL_NAME).Ie(VMP_IE_CHL_HEADER, stNew)), 0u);
    // Waits for the first event before repeating the name, so that the repeat meets a finished
    // change.
    ASSERT_TRUE(WaitUntil([&] { return !m_pWatch->Events().empty(); }));
    ASSERT_EQ(Status(Req(VMP_MSG_SET_CHANNEL_NAME).Ie(VMP_IE_CHL_HEADER, stNew)), 0u);
    const auto vecEv = SettledEvents();
    ASSERT_EQ(vecEv.size(), 1u) << "the same name again raises none";
    // The size is asserted before the copy, which reads exactly one struct from the event bytes.
    ASSERT_EQ(vecEv[0].size(), sizeof(CONF_GB_DEV_NAME_EV_S));
    CONF_GB_DEV_NAME_EV_S stEv{};
    memcpy(&stEv, vecEv[0].data(), sizeof(stEv));
    EXPECT_STREQ(stEv.szName, "Lobby");
    EXPECT_EQ(stEv.stResCode.u8ChlID, 1);
    EXPECT_EQ(Shown(0, DRV_OSD_KIND_NAME, 0), "<hidden>") << "the name region stays as its block says";
}

TEST_F(ConfOsd, CameraReportIsMirroredAndItsNameCut)
{
    // Set before the list is created, so that the list has a node for the camera channel.
    SYS_BoardSet("digital_channels", "4");
    uint32_t u32Ret = 1;
    InConf([&] { u32Ret = CONF_OSD_CreateList(); });
    ASSERT_EQ(u32Ret, 0u);
    VMP_RES_NAME_S stHdr{Cam(1), {}};
    // One byte less than the array: the last one stays 0 from the initialisation and ends the
    // string.
    memset(stHdr.szName, 'N', sizeof(stHdr.szName) - 1); /* a 63-byte name; stored as 63 */
    VmpRequest stReq(VMP_MSG_PUT_IPC_OSD_INNER, 901);
    stReq.Ie(VMP_IE_CHL_HEADER, stHdr)
        .Ie(VMP_IE_TIME_DATE_OSD, VMP_TIME_DATE_OSD_S{1, 0, 1, 2, 3, 4, {}})
        .Ie(VMP_IE_NAME_OSD, VMP_NAME_OSD_S{1, 5, 6})
        .Ie(VMP_IE_OSD_ATTR, VMP_OSD_ATTR_S{})
        .Ie(VMP_IE_TEXT_OVERLAY, Text("cam0", 7));
    // The count taken before sending doubles as the index of the reply, which Head reads below.
    const size_t ulBefore = m_pWatch->Count();
    SendAs(*m_pWatch, stReq);
    ASSERT_TRUE(m_pWatch->WaitCount(ulBefore + 1));
    EXPECT_EQ(m_pWatch->Head(ulBefore).u16Status, 0u);
    CFG_CHL_NAME_S stName{Cam(1), {}};
    ASSERT_EQ(Cfg_Get(CFG_CHL_NAME_CMD, &stName), 0u);
    EXPECT_EQ(strlen(stName.szName), 63u);
    CONF_OSD_NODE_S stNode{};
    bool bFound = false;
    const VMP_RES_CODE_S stCode = Cam(1);
    // The node is read through InConf, the same way the list was created, and copied into stNode
    // for checks outside.
    InConf([&] { bFound = CONF_OSD_GetNode(&stCode, &stNode); });
    ASSERT_TRUE(bFound);
    EXPECT_STREQ(stNode.astText[0].szText, "cam0");
    // The node holds the value as the camera reported it, not a driver number.
    EXPECT_EQ(stNode.stTime.u8DateFormat, 4);

    /* 721 on the camera: the camera keeps the overlays not named. */
    m_pOag->SetCmdMode(VMP_MSG_SET_OSD_INNER, FakeModule::Mode::Silent);
    // Kept in a variable because its sequence number is needed again to find the answer. It is
    // sent without waiting, since the answer depends on the camera side, which is silent for now.
    const VmpRequest stSet =
        Req(VMP_MSG_TEXT_OVERLAY_CFG).Ie(VMP_IE_RES_CODE, Cam(1)).Ie(VMP_IE_TEXT_OVERLAY, Text("x", 1));
    ASSERT_TRUE(m_stClient.Send(stSet));
    ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_SET_OSD_INNER));
    VmpFrame stPush;
    const std::vector<uint8_t> vec = m_pOag->Bytes(m_pOag->IndexOfCmd(VMP_MSG_SET_OSD_INNER));
    ASSERT_TRUE(VmpParseFrame(vec.data(), vec.size(), &stPush));
    std::vector<std::string> vecTexts;
    // The text begins 20 bytes into the overlay body, behind the fixed fields.
    for (const VmpIe &stIe : stPush.vecIes)
        if (stIe.u16Type == VMP_IE_TEXT_OVERLAY)
            vecTexts.emplace_back(reinterpret_cast<const char *>(stIe.vecBody.data()) + 20);
    // One overlay was named but six are pushed: conf fills the rest from its node. "x" takes
    // position 0, where "cam0" was.
    ASSERT_EQ(vecTexts.size(), CONF_OSD_TEXT_NUM);
    EXPECT_EQ(vecTexts[0], "x");
    EXPECT_EQ(vecTexts[1], "") << "the node's overlay 1 was empty";

    /* The camera side refuses: the client hears it, the node keeps its own. */
    ASSERT_EQ(m_pOag->AnswerKept(0, 50100), 0u);
    VmpFrame stAns;
    ASSERT_TRUE(m_stClient.WaitResponse(stSet.Seq(), &stAns, kConfMs));
    EXPECT_EQ(stAns.stHead.u16Status, 50100u);
    // The new text must not be written to the node before the camera side accepts. After the
    // refusal it still reads "cam0", and not the "x" that was pushed.
    InConf([&] { bFound = CONF_OSD_GetNode(&stCode, &stNode); });
    EXPECT_STREQ(stNode.astText[0].szText, "cam0");
}

/* 701 names a local channel and moves its regions, copies the blocks to a
 * camera (which keeps its own name) through 10302; 700 reads them back. */
TEST_F(ConfOsd, ChannelBasicInformationSetAndQuery)
{
    SYS_BoardSet("digital_channels", "4");
    uint32_t u32Ret = 1;
    InConf([&] { u32Ret = CONF_OSD_CreateList(); });
    ASSERT_EQ(u32Ret, 0u);
    m_pWatch->TakeEvents(6, EV_GB_DEV_NAME_CHANGED);
    // Gives the camera a name of its own, different from "Yard", so the pushed header shows which
    // of the two was used.
    CFG_CHL_NAME_S stCamName{Cam(1), "porch"};
    ASSERT_EQ(Cfg_Set(CFG_CHL_NAME_CMD, &stCamName), 0u);

    const VMP_RES_NAME_S stHdr{Local(1), "Yard"};
    const VMP_TIME_DATE_OSD_S stTime{1, 0, 30, 40, 1, 2, {}};
    const VMP_NAME_OSD_S stNameOsd{1, 50, 60};
    // Each call builds a fresh request with the same blocks; the flag only adds the camera as a
    // copy target.
    auto Set = [&](const VMP_RES_NAME_S &stH, bool bCopyToCam) {
        VmpRequest stReq = Req(VMP_MSG_CHANNEL_BASIC_CFG)
                               .Ie(VMP_IE_CHL_HEADER, stH)
                               .Ie(VMP_IE_TIME_DATE_OSD, stTime)
                               .Ie(VMP_IE_NAME_OSD, stNameOsd)
                               .Ie(VMP_IE_OSD_ATTR, VMP_OSD_ATTR_S{});
        if (bCopyToCam)
            stReq.Ie(VMP_IE_COPY_TO_CHL, Cam(1));
        return stReq;
    };
    // Unlike the plain rename, this request carries the name block with its switch on, so the name
    // appears on the screen.
    ASSERT_EQ(Status(Set(stHdr, false)), 0u);
    EXPECT_EQ(Shown(0, DRV_OSD_KIND_NAME, 0), "Yard");
    DRV_OSD_STATE_S st;
    ASSERT_TRUE(DRV_OsdGet(0, DRV_OSD_KIND_TIME, 0, &st));
    EXPECT_EQ(st.stRegion.u16X, 30u);

    /* With a camera copy-to channel: its element carries the blocks and its
     * own stored name; the camera side's refusal is the client's answer. */
    m_pOag->SetCmdMode(VMP_MSG_SET_OSD_INNER, FakeModule::Mode::Silent);
    const VmpRequest stSet = Set(stHdr, true);
    ASSERT_TRUE(m_stClient.Send(stSet));
    ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_SET_OSD_INNER));
    VmpFrame stPush;
    const std::vector<uint8_t> vec = m_pOag->Bytes(m_pOag->IndexOfCmd(VMP_MSG_SET_OSD_INNER));
    ASSERT_TRUE(VmpParseFrame(vec.data(), vec.size(), &stPush));
    VMP_RES_NAME_S stPushed{};
    ASSERT_TRUE(stPush.IeAs(VMP_IE_CHL_HEADER, &stPushed));
    EXPECT_STREQ(stPushed.szName, "porch");
    VMP_NAME_OSD_S stPushedName{};
    ASSERT_TRUE(stPush.IeAs(VMP_IE_NAME_OSD, &stPushedName));
    // The position comes from the request although the name does not: 50 is the value in
    // stNameOsd.
    EXPECT_EQ(stPushedName.u32X, 50u);
    ASSERT_EQ(m_pOag->AnswerKept(0, 50100), 0u);
    VmpFrame stAns;
    ASSERT_TRUE(m_stClient.WaitResponse(stSet.Seq(), &stAns, kConfMs));
    EXPECT_EQ(stAns.stHead.u16Status, 50100u);

    // The first set already stored these values, and the refusal of the camera copy must not undo
    // them.
    const VmpFrame stRsp = Call(Req(VMP_MSG_CHANNEL_BASIC_QUERY).Ie(VMP_IE_RES_CODE, Local(1)));
    ASSERT_EQ(stRsp.stHead.u16Status, 0u);
    VMP_RES_NAME_S stGotHdr{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_CHL_HEADER, &stGotHdr));
    EXPECT_STREQ(stGotHdr.szName, "Yard");
    VMP_TIME_DATE_OSD_S stGotTime{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_TIME_DATE_OSD, &stGotTime));
    EXPECT_EQ(stGotTime.u32Y, 40u);
    // The answer gives the configured format 2, not the driver's 4 for the same format.
    EXPECT_EQ(stGotTime.u8DateFormat, 2);
    CFG_OSD_S stRec{Local(1), {}, {}, {}};
    ASSERT_EQ(Cfg_Get(CFG_OSD_CMD, &stRec), 0u);
    EXPECT_EQ(stRec.stName.u32Y, 60u) << "record 31 follows";

    /* The event once: the same name again raises none. */
    ASSERT_EQ(Status(Set(stHdr, false)), 0u);
    // Three requests in this test named the channel "Yard", and only the first of them changed
    // anything.
    EXPECT_EQ(SettledEvents().size(), 1u);
}

} // namespace
