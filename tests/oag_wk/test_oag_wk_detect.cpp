/*
 * Motion detection over several channels (10108): the batch rule decides
 * the answer from the channels' results, and each channel's IE 5009 entry
 * carries its own.
 */
#include "src/vmp_msg/vmp_msg_chl_detect.h"
#include "tests/oag_wk/wk_env.h"

namespace {

using namespace wktest;
using WkDetectTest = WkTest;

using Ctor = VMP_MSG_OBJ_S *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF);

// Runs each case as one request for three channels. 50004 does not end the batch: it becomes the
// status only when the last channel gives it, and a success after it turns the status into 3.
// Camera code 100 comes back as 51034 and ends the batch, so {0, 100, 0} yields just two handled
// channels.
TEST_F(WkDetectTest, MotionBatchRule)
{
    struct Case {
        const char *pszName;
        std::vector<uint32_t> vecCamera; /* the camera side's answer per channel */
        uint16_t u16Status;
        std::vector<uint32_t> vecEntries; /* IE 5009 results of the handled channels */
    };
    const Case astCases[] = {
        {"all set", {0, 0, 0}, 0, {0, 0, 0}},
        {"none offers it", {50004, 50004, 50004}, 50004, {50004, 50004, 50004}},
        {"an earlier one lacks it", {50004, 0, 0}, 3, {50004, 0, 0}},
        {"the last one lacks it", {0, 0, 50004}, 50004, {0, 0, 50004}},
        {"a failure stops", {0, 100, 0}, 51034, {0, 51034}},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        // assign replaces whatever the case before left queued, and the recorded calls are cleared
        // with it, so the counts below belong to this case alone.
        m_stKind.dqMotionResults.assign(c.vecCamera.begin(), c.vecCamera.end());
        m_stKind.vecMotion.clear();
        auto pRsp = AskWith<VMP_SET_IPC_MOV_DETECTION_INNER_MSG_S>(
            reinterpret_cast<Ctor>(VMP_CreateSetIpcMovDetectionInnerMsg), 10108,
            [](VMP_SET_IPC_MOV_DETECTION_INNER_MSG_S *pst) {
                // The count is set in the first callback because the second already writes through
                // At(i) for all three entries.
                pst->stResCode.SetCount(3);
                pst->u16AreaKind = VMP_AREA_GRID_EX;
            },
            [](VMP_SET_IPC_MOV_DETECTION_INNER_MSG_S *pst) {
                for (uint8_t i = 0; i < 3; i++) {
                    *pst->stResCode.At(i) = ResCode();
                    // Ids ten apart show that a result entry carries its own channel's id and not
                    // its position.
                    pst->stResCode.At(i)->u8ChlID = static_cast<uint8_t>(kGlobalChl + 10 * i);
                }
                pst->stEnabled.Body()->u32Value = 1;
                pst->stSensitive.Body()->u32Sensitive = 4;
                pst->stGridEx.Body()->au8Bitmap[5] = 0xAA;
                pst->stGridEx.Body()->u16AlarmOnDelay = 3;
            });
        ASSERT_NE(pRsp, nullptr);
        EXPECT_EQ(pRsp->u16Status, c.u16Status);
        EXPECT_EQ(m_stKind.vecMotion.size(), c.vecEntries.size());
        ReadRsp<VMP_SET_IPC_MOV_DETECTION_INNER_MSG_S>(
            reinterpret_cast<VMP_SET_IPC_MOV_DETECTION_INNER_MSG_S *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF)>(
                VMP_CreateSetIpcMovDetectionInnerMsg),
            pRsp, [&](VMP_SET_IPC_MOV_DETECTION_INNER_MSG_S *pst) {
                ASSERT_EQ(pst->stResult.Count(), 3u);
                // The answer keeps three entries even after a batch that stopped early; only those
                // of handled channels are compared, so the third is left open in the failing case.
                for (size_t i = 0; i < c.vecEntries.size(); i++) {
                    EXPECT_EQ(pst->stResult.At(i)->u8ChlID, kGlobalChl + 10 * i);
                    EXPECT_EQ(pst->stResult.At(i)->u32Result, c.vecEntries[i]);
                }
            });
    }
    /* the block carries the grid */
    ASSERT_FALSE(m_stKind.vecMotion.empty());
    // Index 0 is the first channel of the last case, since every case empties the list before it
    // asks.
    EXPECT_EQ(m_stKind.vecMotion[0].au8Grid[5], 0xAA);
    EXPECT_EQ(m_stKind.vecMotion[0].u32Sensitive, 4u);
    EXPECT_EQ(m_stKind.vecMotion[0].u16AlarmOnDelay, 3u);

    /* rectangles only: not supported, at the first channel */
    m_stKind.vecMotion.clear();
    auto pRect = AskWith<VMP_SET_IPC_MOV_DETECTION_INNER_MSG_S>(
        reinterpret_cast<Ctor>(VMP_CreateSetIpcMovDetectionInnerMsg), 10108,
        [](VMP_SET_IPC_MOV_DETECTION_INNER_MSG_S *pst) {
            pst->stResCode.SetCount(2);
            pst->u16AreaKind = VMP_AREA_RECT;
            pst->stArea.SetCount(1);
        },
        [](VMP_SET_IPC_MOV_DETECTION_INNER_MSG_S *pst) {
            *pst->stResCode.At(0) = ResCode();
            *pst->stResCode.At(1) = ResCode();
        });
    // Two channels were asked for, so the empty list below shows that the refusal comes before any
    // camera call.
    EXPECT_EQ(Status(pRect), 113u);
    EXPECT_TRUE(m_stKind.vecMotion.empty());
}

} // namespace
