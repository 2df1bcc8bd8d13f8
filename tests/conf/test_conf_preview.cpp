/*
 * Preview layouts of the local display (107, 108): cameras fill at most
 * one window each, local channels and repeats leave "!" windows; the
 * display program hears of the change.
 */
#include "src/conf/conf_preview.h"
#include "src/rm/rm_cfg.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "tests/conf/conf_env.h"

namespace {

// The last value, the channel ID, runs two ahead of the third, the mapping index: CamChl(1) is
// channel 3 and CamChl(2) is channel 4. The assertions below therefore name the IDs 4 and 3. The
// cast is needed because m + 2 is an int, which brace initialization would not narrow to uint8_t.
VMP_RES_CODE_S CamChl(uint8_t m) { return VMP_RES_CODE_S{17, 0, m, 0, 1, 0, 0, static_cast<uint8_t>(m + 2)}; }

class ConfPreview : public ConfEnv {};

TEST_F(ConfPreview, SetAndQueryALayout)
{
    // Four digital channels, together with two further ones, make the six windows that the query
    // returns; the request below names just four of them.
    SYS_BoardSet("digital_channels", "4");
    m_pWatch->TakeEvents(3, 0x200);
    std::vector<CFG_IPC_INFO_S> vecCams(2);
    vecCams[0].stResCode = CamChl(1);
    vecCams[1].stResCode = CamChl(2);
    CFG_IPC_LIST_S stList = {2, vecCams.data()};
    ASSERT_EQ(0u, Cfg_Set(CFG_IPC_LIST_CMD, &stList));

    const VMP_RES_CODE_S stVo{16, 0, 0, 0, 0, 0, 1, 1};
    VmpRequest stSet = Req(VMP_MSG_SET_MMI_PREVIEW).Ie(VMP_IE_RES_CODE, stVo);
    // Windows 1 to 4 ask for camera 4, camera 4 again, a local channel of device type 16 and
    // camera 3. The query gives back 4, '!', '!' and 3: a repeat or a local channel empties its
    // own window and does not shift those after it.
    const VMP_RES_CODE_S astShown[] = {CamChl(2), CamChl(2), VMP_RES_CODE_S{16, 0, 1, 0, 1, 0, 0, 1}, CamChl(1)};
    for (uint8_t i = 0; i < 4; i++)
        stSet.Ie(VMP_IE_SET_PREVIEW, VMP_SET_PREVIEW_S{static_cast<uint8_t>(i + 1), {}, astShown[i]});
    ASSERT_EQ(Status(stSet), 0u);
    // The event does not come with the response, so it is polled for; the size assertion then
    // guards the reads at bytes 4 and 8.
    ASSERT_TRUE(WaitUntil([&] { return !m_pWatch->Events().empty(); }));
    const auto vecEv = m_pWatch->Events();
    ASSERT_EQ(vecEv[0].size(), 136u);
    EXPECT_EQ(vecEv[0][4], 1) << "one video output";
    EXPECT_EQ(memcmp(vecEv[0].data() + 8, &stVo, sizeof(stVo)), 0);

    const VmpFrame stRsp = Call(Req(VMP_MSG_QRY_MMI_PREVIEW).Ie(VMP_IE_RES_CODE, stVo));
    ASSERT_EQ(stRsp.stHead.u16Status, 0u);
    std::vector<VMP_SET_PREVIEW_S> vecWin;
    for (const VmpIe &stIe : stRsp.vecIes) {
        if (stIe.u16Type != VMP_IE_SET_PREVIEW)
            continue;
        VMP_SET_PREVIEW_S st{};
        memcpy(&st, stIe.vecBody.data(), sizeof(st));
        vecWin.push_back(st);
    }
    ASSERT_EQ(vecWin.size(), 6u) << "A + D windows";
    EXPECT_EQ(vecWin[0].stResCode.u8ChlID, 4);
    EXPECT_EQ(vecWin[1].stResCode.u8DevType, '!') << "a camera shows once";
    EXPECT_EQ(vecWin[2].stResCode.u8DevType, '!') << "a local channel is not a camera of the list";
    EXPECT_EQ(vecWin[3].stResCode.u8ChlID, 3);
    EXPECT_EQ(vecWin[5].u8SeqNo, 6);

    /* From the gateway without a user: refused. */
    VmpRequest stAnon(VMP_MSG_SET_MMI_PREVIEW, m_stClient.NextSeq());
    stAnon.Ie(VMP_IE_RES_CODE, stVo).Ie(VMP_IE_SET_PREVIEW, VMP_SET_PREVIEW_S{1, {}, CamChl(1)});
    EXPECT_EQ(Status(stAnon), 105u);
}

} // namespace

namespace {

/* 644 changes A, B, C and E only and tells the display program what
 * changed; an output whose D is 1 changes A silently. */
TEST_F(ConfPreview, VideoOutputSettings)
{
    m_pWatch->TakeEvents(3, 0x400000);
    const VMP_RES_CODE_S stVo{16, 0, 0, 0, 0, 0, 1, 1};
    CFG_VO_S stRec{};
    stRec.u8SetA = 1;
    stRec.u8SetB = 2;
    stRec.u32ValF = 77;
    snprintf(stRec.szName, sizeof(stRec.szName), "%s", "HDMI");
    stRec.stVoCode = stVo;
    ASSERT_EQ(0u, Cfg_Set(CFG_VO_CMD, &stRec));

    // Writes the given A and B next to fixed values, none of which is 77. The stored F of 77 can
    // thus be told from anything the request carried when it is queried later.
    auto Set = [&](uint8_t u8A, uint8_t u8B) {
        VMP_VO_PARAM_S st{u8A, u8B, 0, 0, 999, 999, 999, 1};
        return Status(Req(VMP_MSG_VO_SET).Ie(VMP_IE_RES_CODE, stVo).Ie(VMP_IE_VO_PARAM, st));
    };
    // A repeats the stored 1 and B goes from 2 to 5, so just one of the four change flags may be
    // set.
    ASSERT_EQ(Set(1, 5), 0u);
    ASSERT_TRUE(WaitUntil([&] { return !m_pWatch->Events().empty(); }));
    std::vector<uint8_t> vecEv = m_pWatch->Events().at(0);
    ASSERT_EQ(vecEv.size(), 32u);
    uint32_t au32Changed[4] = {};
    memcpy(au32Changed, vecEv.data(), sizeof(au32Changed));
    EXPECT_EQ(au32Changed[0], 0u);
    EXPECT_EQ(au32Changed[1], 1u) << "only setting B changed";
    EXPECT_EQ(au32Changed[2], 0u);
    EXPECT_EQ(au32Changed[3], 0u);
    EXPECT_EQ(vecEv[19], 5);

    const VmpFrame stRsp = Call(Req(VMP_MSG_VO_QRY).Ie(VMP_IE_RES_CODE, stVo));
    VMP_VO_PARAM_S stGot{};
    ASSERT_TRUE(stRsp.IeAs(VMP_IE_VO_PARAM, &stGot));
    EXPECT_EQ(stGot.u8RecByte1, 5);
    EXPECT_EQ(stGot.u32RecWord8, 77u) << "F is not set by 644";
    EXPECT_EQ(stGot.u32RecByte3, 0u) << "nor D";

    // Puts B back to 2 along with D 1, so that Set(9, 2) changes A alone. The count stays at the
    // one event raised by the first change.
    CFG_VO_S stQuiet = stRec;
    stQuiet.u8SetD = 1;
    ASSERT_EQ(0u, Cfg_Set(CFG_VO_CMD, &stQuiet));
    ASSERT_EQ(Set(9, 2), 0u);
    EXPECT_EQ(SettledEvents().size(), 1u) << "D 1: a change of A raises nothing";

    /* 645: the outputs of the present slots. */
    SYS_BoardSet("slots", "2");
    auto pstSlot = std::make_unique<CFG_VO_SLOT_S>();
    // Both slots hold an output named HDMI, so the second name carries the slot number: VGA0 in
    // the list would show that absent slot 0 was read, while VGA1 comes from slot 1.
    for (uint32_t j = 0; j < 2; j++) {
        *pstSlot = CFG_VO_SLOT_S{};
        pstSlot->u32Slot = j;
        pstSlot->u32Present = j == 1 ? 1 : 0;
        pstSlot->u32VoNum = 2;
        pstSlot->astVo[0] = stRec;
        pstSlot->astVo[1] = stRec;
        snprintf(pstSlot->astVo[1].szName, sizeof(pstSlot->astVo[1].szName), "VGA%u", j);
        ASSERT_EQ(0u, Cfg_Set(CFG_VO_SLOT_CMD, pstSlot.get()));
    }
    const VmpFrame stList = Call(Req(VMP_MSG_VO_QRY_LIST));
    ASSERT_EQ(stList.stHead.u16Status, 0u);
    std::vector<std::string> vecNames;
    for (const VmpIe &stIe : stList.vecIes)
        if (stIe.u16Type == VMP_IE_VO_INFO)
            vecNames.emplace_back(reinterpret_cast<const char *>(stIe.vecBody.data()) + 12);
    EXPECT_EQ(vecNames, (std::vector<std::string>{"HDMI", "VGA1"})) << "the absent slot 0 is skipped";
}

} // namespace
