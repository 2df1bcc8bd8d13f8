/*
 * Display (10135) and advanced image (10052) settings: the compare with the
 * device record decides whether the camera is written and which changed
 * item it gets; the read-back of the items the camera may round and the
 * push to "conf".
 */
#include <array>

#include "src/vmp_msg/vmp_msg_chl_image.h"
#include "src/vmp_msg/vmp_msg_chl_stream.h"
#include "tests/oag_wk/wk_env.h"

namespace {

using namespace wktest;
using WkImageTest = WkTest;

using Ctor = VMP_MSG_OBJ_S *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF);

struct RecordSettings {
    uint8_t au8Display[12];
    uint32_t au32Adv[23];
};

RecordSettings Stored()
{
    RecordSettings st = {};
    OAG_DEV_LIST_S *pstDev = nullptr;
    EXPECT_EQ(OAG_Dev_GetDev(kMapping, &pstDev), 1u);
    if (pstDev == nullptr)
        return st;
    {
        std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
        memcpy(st.au8Display, pstDev->au8Display, sizeof(st.au8Display));
        memcpy(st.au32Adv, pstDev->au32AdvImage, sizeof(st.au32Adv));
    }
    OAG_Dev_ReleaseDev(pstDev);
    return st;
}

TEST_F(WkImageTest, DisplayWritesOnlyTheFirstDifference)
{
    struct Case {
        const char *pszName;
        std::array<uint8_t, 4> au8Basic;
        bool bExt;
        std::array<uint8_t, 5> au8Ext;
        uint32_t u32Item; /* 0: no camera call */
    };
    const Case astCases[] = {
        {"all as stored (zero)", {0, 0, 0, 0}, false, {}, 0},
        {"contrast", {0, 60, 0, 0}, false, {}, 2},
        {"same again", {0, 60, 0, 0}, false, {}, 0},
        {"brightness before saturation", {40, 60, 70, 0}, false, {}, 1},
        {"saturation stored with it", {40, 60, 70, 0}, false, {}, 0},
        {"byte 5 alone takes no part", {40, 60, 70, 0}, true, {0, 9, 0, 0, 0}, 0},
        {"mirror 0 matches anything", {40, 60, 70, 0}, true, {0, 0, 0, 0, 0}, 0},
        {"mirror", {40, 60, 70, 0}, true, {3, 0, 0, 0, 0}, 5},
        {"sharpness", {40, 60, 70, 0}, true, {3, 0, 8, 0, 0}, 6},
        {"byte 8 alone takes no part", {40, 60, 70, 0}, true, {3, 0, 8, 0, 7}, 0},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        uint32_t u32Before = m_stKind.u32DisplaySets;
        m_stKind.u32LastItem = 0;
        auto pRsp = AskWith<VMP_SET_VIDEO_PARAMETER_INNER_MSG_S>(
            reinterpret_cast<Ctor>(VMP_CreateSetVideoParameterInnerMsg), 10135,
            [&](VMP_SET_VIDEO_PARAMETER_INNER_MSG_S *pst) {
                pst->stResCode.SetCount(1);
                pst->stDisplayExt.u32Present = c.bExt ? 1 : 0;
            },
            [&](VMP_SET_VIDEO_PARAMETER_INNER_MSG_S *pst) {
                *pst->stResCode.At(0) = ResCode();
                memcpy(pst->stDisplay.Body(), c.au8Basic.data(), 4);
                if (c.bExt)
                    memcpy(pst->stDisplayExt.Body(), c.au8Ext.data(), 5);
            });
        EXPECT_EQ(Status(pRsp), 0u);
        EXPECT_EQ(m_stKind.u32DisplaySets - u32Before, c.u32Item != 0 ? 1u : 0u);
        EXPECT_EQ(m_stKind.u32LastItem, c.u32Item);
    }
    /* the record holds what the camera took, all twelve bytes */
    RecordSettings st = Stored();
    EXPECT_EQ(st.au8Display[0], 40u);
    EXPECT_EQ(st.au8Display[4], 3u);
    EXPECT_EQ(st.au8Display[6], 8u);
    /* nothing put to "conf" by display writes */
    EXPECT_EQ(m_conf.Wait(VMP_MSG_PUT_IPC_IMAGE_INFO_INNER, std::chrono::milliseconds(50)), nullptr);
}

TEST_F(WkImageTest, AdvancedCompareReadBackAndPush)
{
    auto Send = [&](uint32_t u32ExpMode, uint32_t u32Iris, uint32_t u32Wdr) {
        return AskWith<VMP_SET_ADVANCED_IMAGE_PARA_INNER_MSG_S>(
            reinterpret_cast<Ctor>(VMP_CreateSetAdvancedImageParaInnerMsg), 10052,
            [](VMP_SET_ADVANCED_IMAGE_PARA_INNER_MSG_S *pst) { pst->stResCode.SetCount(1); },
            [&](VMP_SET_ADVANCED_IMAGE_PARA_INNER_MSG_S *pst) {
                *pst->stResCode.At(0) = ResCode();
                pst->stExposure.Body()->u32ExposureMode = u32ExpMode;
                pst->stExposure.Body()->au32Value[0] = u32Iris;
                memcpy(reinterpret_cast<uint8_t *>(pst->stBacklightWdr.Body()) + 8, &u32Wdr, 4);
            });
    };
    /* exposure mode 0 matches anything: nothing to write */
    EXPECT_EQ(Status(Send(0, 0, 0)), 0u);
    EXPECT_EQ(m_stKind.u32AdvancedSets.load(), 0u);
    /* exposure mode: item 8, read back (the camera rounds the iris) and put */
    m_stKind.u32ReadBackIris = 33;
    EXPECT_EQ(Status(Send(2, 30, 0)), 0u);
    EXPECT_EQ(m_stKind.u32AdvancedSets.load(), 1u);
    EXPECT_EQ(m_stKind.u32LastItem, 8u);
    EXPECT_EQ(m_stKind.u32AdvancedReads.load(), 1u);
    EXPECT_NE(m_conf.Wait(VMP_MSG_PUT_IPC_IMAGE_INFO_INNER), nullptr);
    EXPECT_EQ(Stored().au32Adv[1], 33u);
    /* the iris now differs from the read-back value: item 9, no read-back */
    EXPECT_EQ(Status(Send(2, 30, 0)), 0u);
    EXPECT_EQ(m_stKind.u32LastItem, 9u);
    EXPECT_EQ(m_stKind.u32AdvancedReads.load(), 1u);
    EXPECT_EQ(Stored().au32Adv[1], 30u);
    /* a zero-matches-anything field changed to 0 is no change */
    EXPECT_EQ(Status(Send(0, 30, 0)), 0u);
    EXPECT_EQ(m_stKind.u32AdvancedSets.load(), 2u);
    /* WDR mode (field 15): item 21, read back */
    EXPECT_EQ(Status(Send(2, 30, 2)), 0u);
    EXPECT_EQ(m_stKind.u32LastItem, 21u);
    EXPECT_EQ(m_stKind.u32AdvancedReads.load(), 2u);
}

} // namespace
