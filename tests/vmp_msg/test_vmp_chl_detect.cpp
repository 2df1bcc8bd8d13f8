/*
 * Detection, mask and abnormal-audio codecs: the area kind of the motion
 * messages (only the kind's form is added, the last form found wins), the
 * rectangle bounds, the per-channel results, the inner sets that require
 * their lists, the empty abnormal-audio push refused with 102, and the
 * profile answer whose single IEs fail with 112.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_chl_detect.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Tests the detection, mask and abnormal-audio messages in both directions, with the weight on how
// many rectangles pass and which area form is chosen. The decode table turns lists of IE types
// into messages and inspects the resulting objects, while the encoder tests fill a sender object,
// encode it and compare the IE types in the message. The last test also shrinks the room of an
// answer step by step, to see which IE fails first and with which code. After each test the
// fixture checks that the memory owner holds no blocks.
const VMP_MSG_DESC_S *const kMovSet = &VMP_CreateSetIpcMovDetectionInnerMsg_stDesc;
// In the row names 10108 is kMovSet, 10111 is kMovPut and 11009 is kProfiles.
const VMP_MSG_DESC_S *const kMovPut = &VMP_CreatePutIPCMovDetectMsg_stDesc;
const VMP_MSG_DESC_S *const kProfiles = &VMP_CreateQryProfilesInfoInnerMsg_stDesc;

class VmpChlDetect : public ::testing::Test {
protected:
    // Messages and objects created under kOwner must be gone when the test body ends; a block left
    // over fails the test that left it.
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u); }
};

/* Area kind and rectangle count of a decoded motion message. */
template <class T>
void ExpectArea(const Decoded &st, uint16_t u16Kind, uint32_t u32Rects)
{
    T *pstMsg = st.As<T>();
    // A failed ASSERT leaves just this helper, and the calling check goes on, so callers must not
    // rely on it to stop them.
    ASSERT_NE(pstMsg, nullptr);
    // A grid decides the kind but does not clear the rectangles: two IE 526 with one IE 631 give
    // VMP_AREA_GRID and count 2.
    EXPECT_EQ(pstMsg->u16AreaKind, u16Kind);
    EXPECT_EQ(pstMsg->stArea.Count(), u32Rects);
}

TEST_F(VmpChlDetect, DecodeTable)
{
    using MovSet = VMP_SET_IPC_MOV_DETECTION_INNER_MSG_S;
    using MovPut = VMP_PUT_IPC_MOV_DETECT_INNER_MSG_S;
    // The set and put messages differ in what they demand. 10108 fails without IE 525 and 10109
    // without a rectangle, while 10111, 10112 and 10113 decode with IE 5 alone.
    const std::vector<DecodeCase> vecCases = {
        {"10108 with both grids: kind 2", kMovSet, Dir::Req, {5, 8, 525, 631, 764}, 0,
         [](const Decoded &st) { ExpectArea<MovSet>(st, VMP_AREA_GRID_EX, 0); }},
        {"10108 with rectangles and the small grid: kind 1", kMovSet, Dir::Req, {5, 8, 525, 526, 526, 631}, 0,
         [](const Decoded &st) { ExpectArea<MovSet>(st, VMP_AREA_GRID, 2); }},
        {"10108 without area: kind 0, no rectangles", kMovSet, Dir::Req, {5, 5, 8, 525}, 0,
         [](const Decoded &st) {
             ExpectArea<MovSet>(st, VMP_AREA_RECT, 0);
             // IE 5 is a run in 10108, so two of them count as 2 and none gives BP_E_PARAM. In
             // 10111 it is a single IE, and its absence gives BP_E_NOTFOUND.
             EXPECT_EQ(st.As<MovSet>()->stResCode.Count(), 2u);
         }},
        {"10108 with six rectangles keeps them all", kMovSet, Dir::Req, {5, 8, 525, 526, 526, 526, 526, 526, 526}, 0,
         [](const Decoded &st) { ExpectArea<MovSet>(st, VMP_AREA_RECT, 6); }},
        {"10108 without channels", kMovSet, Dir::Req, {8, 525}, BP_E_PARAM, nullptr},
        {"10108 without sensitivity", kMovSet, Dir::Req, {5, 8}, BP_E_NOTFOUND, nullptr},
        {"10108 answer for three channels", kMovSet, Dir::Rsp, {5009, 5009, 5009}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<MovSet>()->stResult.Count(), 3u); }},
        {"10108 answer without results", kMovSet, Dir::Rsp, {}, BP_E_PARAM, nullptr},
        {"10111 with both grids: kind 2", kMovPut, Dir::Req, {5, 8, 525, 631, 764}, 0,
         [](const Decoded &st) { ExpectArea<MovPut>(st, VMP_AREA_GRID_EX, 0); }},
        {"10111 with rectangles and the small grid: kind 1", kMovPut, Dir::Req, {5, 526, 631}, 0,
         [](const Decoded &st) { ExpectArea<MovPut>(st, VMP_AREA_GRID, 1); }},
        {"10111 with IE 5 only", kMovPut, Dir::Req, {5}, 0,
         [](const Decoded &st) {
             ExpectArea<MovPut>(st, VMP_AREA_RECT, 0);
             // A null IE pointer marks the missing IE 8.
             EXPECT_EQ(st.As<MovPut>()->stEnabled.pstIe, nullptr);
         }},
        {"10111 without IE 5", kMovPut, Dir::Req, {8, 525}, BP_E_NOTFOUND, nullptr},
        {"10109 without a rectangle", &VMP_CreateSetIpcTamperProofInnerMsg_stDesc, Dir::Req, {5, 8, 525},
         BP_E_PARAM, nullptr},
        {"10110 without mask areas", &VMP_CreateSetIpcPrivacyMaskInnerMsg_stDesc, Dir::Req, {5, 8}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_SET_IPC_PRIVACY_MASK_INNER_MSG_S>()->stArea.Count(), 0u); }},
        {"10112 with IE 5 only", &VMP_CreatePutIPCTamperProofMsg_stDesc, Dir::Req, {5}, 0, nullptr},
        {"10113 with IE 5 only", &VMP_CreatePutIpcPrivacyMaskInnerMsg_stDesc, Dir::Req, {5}, 0, nullptr},
        {"10139 answer without results", &VMP_CreateSetAbnorAudioInnerMsg_stDesc, Dir::Rsp, {}, BP_E_PARAM, nullptr},
        {"11009 answer without IE 679", kProfiles, Dir::Rsp, {6, 523, 669, 8, 8, 525, 631, 681, 526, 882}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_QRY_PROFILES_INFO_INNER_MSG_S>();
             EXPECT_EQ(pstMsg->stPtzInfo.u32Present, 0u);
             EXPECT_EQ(pstMsg->stAudio.Count(), 0u);
             /* entry 0 motion, entry 1 tamper */
             ASSERT_EQ(pstMsg->stEnable.Count(), 2u);
             // The expected values show that the test bodies are filled with the IE's position in
             // the list. The two IE 8 are fourth and fifth, hence 0x04 and 0x05 in all bytes,
             // which proves that message order is kept.
             EXPECT_EQ(pstMsg->stEnable.At(0)->u32Value, 0x04040404u);
             EXPECT_EQ(pstMsg->stEnable.At(1)->u32Value, 0x05050505u);
         }},
        {"11009 answer without IE 681", kProfiles, Dir::Rsp, {6, 523, 669, 8, 8, 525, 631, 526, 882},
         BP_E_NOTFOUND, nullptr},
        {"11009 answer without IE 882", kProfiles, Dir::Rsp, {6, 523, 669, 8, 8, 525, 631, 681, 526}, BP_E_PARAM,
         nullptr},
        {"11009 answer with streams of unequal runs: the shortest", kProfiles, Dir::Rsp,
         {6, 523, 523, 669, 669, 669, 522, 679, 8, 8, 525, 631, 681, 526, 882, 882}, 0,
         [](const Decoded &st) {
             // Two IE 523, three IE 669 and two IE 882 give min(2, 3, 2) = 2 for all three stream
             // runs. The audio run is counted apart, with one IE 522.
             auto *pstMsg = st.As<VMP_QRY_PROFILES_INFO_INNER_MSG_S>();
             EXPECT_EQ(pstMsg->stVideoInfoV1.Count(), 2u);
             EXPECT_EQ(pstMsg->stVideoInfoV2.Count(), 2u);
             EXPECT_EQ(pstMsg->stExtendStream.Count(), 2u);
             EXPECT_EQ(pstMsg->stAudio.Count(), 1u);
             EXPECT_EQ(pstMsg->stPtzInfo.u32Present, 1u);
         }},
        {"11009 request without IE 2", kProfiles, Dir::Req, {5}, 0, nullptr},
        {"714 request without IE 5", &VMP_CreateVideoLossQryMsg_stDesc, Dir::Req, {2}, BP_E_NOTFOUND, nullptr},
        {"714 answer with two channel blocks", &VMP_CreateVideoLossQryMsg_stDesc, Dir::Rsp, {6, 8, 527, 527, 744}, 0,
         [](const Decoded &st) {
             // Here the runs do not share a count: two IE 527 and one IE 744 keep their own
             // numbers.
             auto *pstMsg = st.As<VMP_VIDEO_LOSS_QRY_MSG_S>();
             EXPECT_EQ(pstMsg->stLinkAction.Count(), 2u);
             EXPECT_EQ(pstMsg->stLinkSnap.Count(), 1u);
             EXPECT_EQ(pstMsg->stPlan.u32Present, 0u);
         }},
        {"1303 answer with IE 6 only", &VMP_CreateQryAbnorAudioMsg_stDesc, Dir::Rsp, {6}, 0, nullptr},
        {"1302 with IE 2 and 5 only", &VMP_CreateSetAbnorAudioMsg_stDesc, Dir::Req, {2, 5}, 0, nullptr},
    };
    RunDecodeCases(vecCases);
}

/* A 719 rectangle count is one byte: 256 entries cannot be counted. */
TEST_F(VmpChlDetect, TamperSetRectangleCountIsOneByte)
{
    std::vector<uint16_t> vecTypes = {2, 5};
    vecTypes.insert(vecTypes.end(), 256, VMP_IE_TAMPER_AREA_INFO);
    Decoded st = DecodeTypes(&VMP_CreateVideoProofCfgMsg_stDesc, Dir::Req, vecTypes);
    ASSERT_EQ(st.u32Ret, 0u);
    auto *pstMsg = st.As<VMP_VIDEO_PROOF_CFG_MSG_S>();
    // The count holds at 255 instead of wrapping to 0, and the last entry of the message stays out
    // of reach.
    EXPECT_EQ(pstMsg->stArea.Count(), 255u);
    EXPECT_EQ(pstMsg->stArea.At(255), nullptr);
}

/* What the motion encoders add for each area kind and rectangle count. */
TEST_F(VmpChlDetect, MotionEncodersAddOnlyTheKindsForm)
{
    struct Case {
        const VMP_MSG_DESC_S *pstDesc;
        uint16_t u16Kind;
        uint32_t u32Rects;
        std::vector<uint16_t> vecArea; /* the IEs after IE 525 */
    };
    const std::vector<uint16_t> vecFour(4, VMP_IE_TAMPER_AREA_INFO);
    const std::vector<uint16_t> vecFive(5, VMP_IE_TAMPER_AREA_INFO);
    // The bound of four belongs to 10108 alone: five rectangles vanish completely there, but 10111
    // adds all five. A grid kind ignores the rectangle count, and the unknown kind 3 adds no area.
    const Case astCases[] = {
        {kMovSet, VMP_AREA_RECT, 4, vecFour},
        {kMovSet, VMP_AREA_RECT, 5, {}},
        {kMovSet, VMP_AREA_RECT, 0, {}},
        {kMovSet, VMP_AREA_GRID, 2, {631}},
        {kMovSet, VMP_AREA_GRID_EX, 2, {764}},
        {kMovSet, 3, 2, {}},
        {kMovPut, VMP_AREA_RECT, 5, vecFive},
        {kMovPut, VMP_AREA_RECT, 0, {}},
        {kMovPut, VMP_AREA_GRID_EX, 1, {764}},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(::testing::Message() << stCase.pstDesc->pszName << " kind " << stCase.u16Kind << " rects "
                                          << stCase.u32Rects);
        Sender stTx(stCase.pstDesc, false);
        // The two messages have different structures, so the cast has to follow the descriptor.
        if (stCase.pstDesc == kMovSet) {
            auto *pstMsg = stTx.As<VMP_SET_IPC_MOV_DETECTION_INNER_MSG_S>();
            // 10108 adds one IE 5 per channel, so a count of 1 yields the single 5 that both
            // messages share in the expected list.
            pstMsg->stResCode.SetCount(1);
            pstMsg->u16AreaKind = stCase.u16Kind;
            pstMsg->stArea.SetCount(stCase.u32Rects);
        } else {
            auto *pstMsg = stTx.As<VMP_PUT_IPC_MOV_DETECT_INNER_MSG_S>();
            pstMsg->u16AreaKind = stCase.u16Kind;
            pstMsg->stArea.SetCount(stCase.u32Rects);
        }
        ASSERT_EQ(VMP_Encode_Req(stTx.pObj.get()), 0u);
        std::vector<uint16_t> vecWant = {5, 8, 525};
        vecWant.insert(vecWant.end(), stCase.vecArea.begin(), stCase.vecArea.end());
        EXPECT_EQ(TypesOf(stTx.pReq.get()), vecWant);
    }
}

TEST_F(VmpChlDetect, EncoderRefusals)
{
    /* 10139 with no channel: 102 and its own log. */
    {
        Sender stTx(&VMP_CreateSetAbnorAudioInnerMsg_stDesc, false);
        VmpLogCapture stLog;
        EXPECT_EQ(VMP_Encode_Req(stTx.pObj.get()), BP_E_PARAM);
        EXPECT_NE(stLog.Find("Invalid param! ChlNum: 0"), nullptr);
        // The refusal comes before the first add, so the request holds no IE.
        EXPECT_TRUE(TypesOf(stTx.pReq.get()).empty());
    }
    /* 718 answer: no rectangles for 0 or 5, all for 4. */
    for (uint32_t u32Rects : {0u, 4u, 5u}) {
        SCOPED_TRACE(u32Rects);
        Sender stTx(&VMP_CreateVideoProofQryMsg_stDesc, true);
        stTx.As<VMP_VIDEO_PROOF_QRY_MSG_S>()->stArea.SetCount(u32Rects);
        // Leaving the rectangles out is not a failure; the encoder returns 0 for a count of 5 as
        // well.
        ASSERT_EQ(VMP_Encode_Rsp(stTx.pObj.get()), 0u);
        std::vector<uint16_t> vecWant = {6, 8};
        if (u32Rects == 4)
            vecWant.insert(vecWant.end(), 4, VMP_IE_TAMPER_AREA_INFO);
        EXPECT_EQ(TypesOf(stTx.pRsp.get()), vecWant);
    }
    /* 11009 answer: a single IE of the second half that does not fit fails
     * with 112 and names its member; a run that does not fit returns the
     * platform's code. */
    struct Case {
        uint32_t u32Room;
        // A 0 here does not mean success: it asks for some non-zero code other than BP_E_GENERAL.
        uint32_t u32Want;
        const char *pszLog;
    };
    // Each room ends right before the IE named in the log. IE 6 takes 76 bytes, IE 679 another 68
    // and the two IE 8 together 16, so with 76 + 68 + 16 = 160 bytes IE 525 is the first without
    // room. In the last row the 10 bytes left are too few for one IE 523.
    const Case astCases[] = {
        {76, BP_E_GENERAL, "Failed to encode IE pstIEPtzInfo[679]"},
        {76 + 68, BP_E_GENERAL, "Failed to encode IE pstEnable[8]"},
        {76 + 68 + 16, BP_E_GENERAL, "Failed to encode IE pstIeMotionSensitive[525]"},
        {76 + 10, 0, "Failed to add IE body[523]"},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszLog);
        VmpMsgPtr pRoom = Room(stCase.u32Room);
        VmpObjPtr pObj(kProfiles->pfnCreate(kOwner, nullptr, nullptr));
        // The object was created without a request, so the one it now points to is taken over here
        // and released with the iteration; otherwise the block check in TearDown would find it.
        VmpMsgPtr pReq(pObj->pstReqMsg);
        ASSERT_EQ(VMP_CreateRspMsg(pObj.get(), pRoom.get()), 0u);
        auto *pstMsg = VMP_As<VMP_QRY_PROFILES_INFO_INNER_MSG_S>(pObj.get());
        // One IE 523 is wanted just in the last row. In the others the count is 0, so IE 679
        // follows IE 6 directly and the byte sums hold.
        pstMsg->stVideoInfoV1.SetCount(stCase.u32Room == 76 + 10 ? 1 : 0);
        pstMsg->stPtzInfo.u32Present = 1;
        // Two entries make up the 16 bytes counted in the third row.
        pstMsg->stEnable.SetCount(2);
        VmpLogCapture stLog;
        uint32_t u32Ret = VMP_Encode_Rsp(pObj.get());
        if (stCase.u32Want != 0) {
            EXPECT_EQ(u32Ret, stCase.u32Want);
        } else {
            EXPECT_NE(u32Ret, 0u);
            EXPECT_NE(u32Ret, BP_E_GENERAL);
        }
        EXPECT_NE(stLog.Find(stCase.pszLog), nullptr);
    }
}

} // namespace
