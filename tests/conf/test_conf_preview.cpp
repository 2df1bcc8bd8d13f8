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

VMP_RES_CODE_S CamChl(uint8_t m) { return VMP_RES_CODE_S{17, 0, m, 0, 1, 0, 0, static_cast<uint8_t>(m + 2)}; }

class ConfPreview : public ConfEnv {};

TEST_F(ConfPreview, SetAndQueryALayout)
{
    SYS_BoardSet("digital_channels", "4");
    m_pWatch->TakeEvents(3, 0x200);
    std::vector<CFG_IPC_INFO_S> vecCams(2);
    vecCams[0].stResCode = CamChl(1);
    vecCams[1].stResCode = CamChl(2);
    CFG_IPC_LIST_S stList = {2, vecCams.data()};
    ASSERT_EQ(0u, Cfg_Set(CFG_IPC_LIST_CMD, &stList));

    const VMP_RES_CODE_S stVo{16, 0, 0, 0, 0, 0, 1, 1};
    VmpRequest stSet = Req(VMP_MSG_SET_MMI_PREVIEW).Ie(VMP_IE_RES_CODE, stVo);
    const VMP_RES_CODE_S astShown[] = {CamChl(2), CamChl(2), VMP_RES_CODE_S{16, 0, 1, 0, 1, 0, 0, 1}, CamChl(1)};
    for (uint8_t i = 0; i < 4; i++)
        stSet.Ie(VMP_IE_SET_PREVIEW, VMP_SET_PREVIEW_S{static_cast<uint8_t>(i + 1), {}, astShown[i]});
    ASSERT_EQ(Status(stSet), 0u);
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
