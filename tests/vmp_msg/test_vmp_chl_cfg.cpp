/*
 * Channel configuration codecs: the motion area chosen by its kind (the
 * rectangles left out above four, the kind decoded from what is found), the
 * privacy-mask answer whose decoder wants what its encoder may leave out,
 * and the camera's base information whose stream runs share a count.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_chl_cfg.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Checks the channel configuration messages by their IE types, decoding lists of types and
// comparing the types that encoders add. Area and Streams build the checks for decoded objects and
// SetArea builds the preparation for encoders, so a table row states just a kind and a count. The
// last test joins both directions by passing an encoded privacy-mask answer to the decoder of the
// same message.
class VmpChlCfg : public FamilyTest {};

// The row names use message numbers: 700 and 701 are the basic query and configuration, 712 and
// 713 motion, 716 and 717 the privacy mask, 10105 the base information and 10128 the last
// descriptor.
const VMP_MSG_DESC_S *const kBasicQry = &VMP_CreateChannelBasicQryReqMsg_stDesc;
const VMP_MSG_DESC_S *const kBasicCfg = &VMP_CreateChannelBasicCfgReqMsg_stDesc;
const VMP_MSG_DESC_S *const kMovQry = &VMP_CreateMovDetecQryMsg_stDesc;
const VMP_MSG_DESC_S *const kMovCfg = &VMP_CreateMovDetecCfgMsg_stDesc;
const VMP_MSG_DESC_S *const kMaskQry = &VMP_CreateAreamgrPrivacymaskQryMsg_stDesc;
const VMP_MSG_DESC_S *const kMaskSet = &VMP_CreateAreamgrPrivacymaskSetMsg_stDesc;
const VMP_MSG_DESC_S *const kBaseInfo = &VMP_CreatePutIpcBaseInfoInnerMsg_stDesc;
const VMP_MSG_DESC_S *const kNtp = &VMP_CreateNotifyNtpIsdoneInnerMsg_stDesc;

// Stands in front of the area IEs in the 713 decode rows. IE 8 and IE 525 could be left out, as
// the row with {2, 5} alone still returns 0.
const std::vector<uint16_t> kMovHead = {2, 5, 8, 525};

std::function<void(VMP_MSG_OBJ_S *)> Area(uint16_t u16Kind, uint32_t u32Rects)
{
    // Captures by value because the runner calls the check after this function has returned, when
    // references to its parameters would dangle.
    return [u16Kind, u32Rects](VMP_MSG_OBJ_S *pstObj) {
        auto *pstMsg = As<VMP_MOV_DETEC_CFG_MSG_S>(pstObj);
        // The kind follows from the IEs found: 764 gives 2, otherwise 631 gives 1, otherwise it is
        // 0. Rectangles are counted independently, so two of them next to IE 764 give kind 2 and
        // count 2.
        EXPECT_EQ(pstMsg->u16AreaKind, u16Kind);
        EXPECT_EQ(pstMsg->stArea.Count(), u32Rects);
        EXPECT_EQ(pstMsg->stArea.At(u32Rects), nullptr);
    };
}

std::function<void(VMP_MSG_OBJ_S *)> Streams(uint32_t u32Want, bool bMaskGw)
{
    return [u32Want, bMaskGw](VMP_MSG_OBJ_S *pstObj) {
        auto *pstMsg = As<VMP_PUT_IPC_BASE_INFO_INNER_MSG_S>(pstObj);
        // Both runs report the smaller number of entries: three IE 669 and two IE 882 give 2, and
        // two IE 669 without any IE 882 give 0.
        EXPECT_EQ(pstMsg->stStreamInfo.Count(), u32Want);
        EXPECT_EQ(pstMsg->stStreamExt.Count(), u32Want);
        EXPECT_EQ(pstMsg->stStreamExt.At(u32Want), nullptr);
        // A null body stands for a missing IE 670, which the decoder accepts.
        EXPECT_EQ(pstMsg->stMaskGw.Body() != nullptr, bMaskGw);
    };
}

TEST_F(VmpChlCfg, DecodersFollowTheirRules)
{
    const std::vector<uint16_t> vecBase = {5, 522, 5004};
    const std::vector<uint16_t> vecTail = {670, 849, 850};
    // The two stream runs of 10105 are not treated alike when missing: no IE 882 gives count 0 and
    // success, no IE 669 ends in BP_E_PARAM.
    const DecodeCase astCases[] = {
        {"701 with neither IE 518, 519 nor 520", kBasicCfg, Dir::Req, {2, 6}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) {
             // IEs 518 to 520 are optional in this request, whereas the 700 answer below fails
             // when IE 520 is missing.
             auto *pstMsg = As<VMP_CHANNEL_BASIC_CFG_MSG_S>(pstObj);
             EXPECT_EQ(pstMsg->stTimeDateOsd.u32Present, 0u);
             EXPECT_EQ(pstMsg->stNameOsd.u32Present, 0u);
             EXPECT_EQ(pstMsg->stOsdAttr.u32Present, 0u);
             EXPECT_EQ(pstMsg->stCopyTo.Count(), 0u);
         }},
        {"700 answer without IE 520: logged", kBasicQry, Dir::Rsp, {6, 518, 519}, BP_E_NOTFOUND,
         "Failed to get IE body[520]", BP_LOG_ERROR, nullptr},
        {"713 with rectangles and IE 764: kind 2", kMovCfg, Dir::Req, kMovHead + Repeat(526, 2) + Repeat(764, 1), 0,
         nullptr, 0, Area(2, 2)},
        {"713 with rectangles: kind 0", kMovCfg, Dir::Req, kMovHead + Repeat(526, 3), 0, nullptr, 0, Area(0, 3)},
        {"713 with six rectangles: not bounded", kMovCfg, Dir::Req, kMovHead + Repeat(526, 6), 0, nullptr, 0,
         Area(0, 6)},
        {"713 with a grid: kind 1", kMovCfg, Dir::Req, kMovHead + Repeat(631, 1), 0, nullptr, 0, Area(1, 0)},
        {"713 with both grids: the larger wins", kMovCfg, Dir::Req, kMovHead + std::vector<uint16_t>{764, 631}, 0,
         nullptr, 0, Area(2, 0)},
        {"713 without an area, runs or optional IEs", kMovCfg, Dir::Req, {2, 5}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_MOV_DETEC_CFG_MSG_S>(pstObj);
             // Kind 0 also results when no area was sent, so a reader needs the rectangle count to
             // tell the two cases apart.
             EXPECT_EQ(pstMsg->u16AreaKind, 0u);
             EXPECT_EQ(pstMsg->stEnabled.u32Present, 0u);
             EXPECT_EQ(pstMsg->stLinkage.Count(), 0u);
             EXPECT_EQ(pstMsg->stSnapChl.Count(), 0u);
         }},
        {"712 answer without IE 8: logged", kMovQry, Dir::Rsp, {6, 525, 631}, BP_E_NOTFOUND, "Failed to get IE body[8]",
         BP_LOG_ERROR, nullptr},
        {"716 answer without masks cannot be decoded", kMaskQry, Dir::Rsp, {6, 8}, BP_E_PARAM,
         "Failed to get IE body[526]", BP_LOG_ERROR, nullptr},
        {"716 answer with two masks", kMaskQry, Dir::Rsp, {6, 8, 526, 526}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_AREAMGR_PRIVACYMASK_QRY_MSG_S>(pstObj)->stMask.Count(), 2u); }},
        {"717 without its runs", kMaskSet, Dir::Req, {2, 5, 8}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) {
             // The request accepts a missing mask run as count 0; the 716 answer treats the same
             // gap as an error.
             auto *pstMsg = As<VMP_AREAMGR_PRIVACYMASK_SET_MSG_S>(pstObj);
             EXPECT_EQ(pstMsg->stCopyTo.Count(), 0u);
             EXPECT_EQ(pstMsg->stMask.Count(), 0u);
         }},
        {"10105 with three streams and two additions: two", kBaseInfo, Dir::Req,
         vecBase + Repeat(669, 3) + vecTail + Repeat(882, 2), 0, nullptr, 0, Streams(2, true)},
        {"10105 without additions: no stream", kBaseInfo, Dir::Req, vecBase + Repeat(669, 2) + vecTail, 0, nullptr, 0,
         Streams(0, true)},
        {"10105 without IE 670", kBaseInfo, Dir::Req,
         vecBase + Repeat(669, 1) + std::vector<uint16_t>{849, 850} + Repeat(882, 1), 0, nullptr, 0,
         Streams(1, false)},
        {"10105 without streams fails", kBaseInfo, Dir::Req, vecBase + vecTail + Repeat(882, 2), BP_E_PARAM,
         "Failed to get IE body[669]", BP_LOG_ERROR, nullptr},
        {"10128 has nothing to decode", kNtp, Dir::Req, {}, 0, nullptr, 0, nullptr},
    };
    RunDecodeCases(astCases);
}

/* Sets the area of a motion message before encoding. */
template <class T>
std::function<void(VMP_MSG_OBJ_S *)> SetArea(uint16_t u16Kind, uint32_t u32Rects)
{
    // T has to be the structure behind the row's descriptor, the CFG one for 713 and the QRY one
    // for 712; both have the two members set here.
    return [u16Kind, u32Rects](VMP_MSG_OBJ_S *pstObj) {
        auto *pstMsg = As<T>(pstObj);
        pstMsg->u16AreaKind = u16Kind;
        pstMsg->stArea.SetCount(u32Rects);
    };
}

TEST_F(VmpChlCfg, EncodersFollowTheirRules)
{
    // More than four rectangles are left out altogether, not cut to four: 5 gives {2, 5}, 4 gives
    // four IE 526. Kind 1 with count 2 adds IE 631 alone. For 10105 the count of stStreamInfo
    // drives both the 669 and the 882 run.
    const EncodeCase astCases[] = {
        {"713 with 5 rectangles of kind 0: no IE 526", kMovCfg, Dir::Req, SetArea<VMP_MOV_DETEC_CFG_MSG_S>(0, 5), -1, 0,
         {2, 5}, nullptr},
        {"713 with 4 rectangles of kind 0", kMovCfg, Dir::Req, SetArea<VMP_MOV_DETEC_CFG_MSG_S>(0, 4), -1, 0,
         {2, 5, 526, 526, 526, 526}, nullptr},
        {"713 of kind 1: the grid, no rectangle", kMovCfg, Dir::Req, SetArea<VMP_MOV_DETEC_CFG_MSG_S>(1, 2), -1, 0,
         {2, 5, 631}, nullptr},
        {"712 answer of kind 2: the larger grid", kMovQry, Dir::Rsp, SetArea<VMP_MOV_DETEC_QRY_MSG_S>(2, 0), -1, 0,
         {6, 8, 764}, nullptr},
        {"716 answer without masks: IE 6 and IE 8 only", kMaskQry, Dir::Rsp, nullptr, -1, 0, {6, 8}, nullptr},
        {"10105: both stream runs with one count, IE 670 always", kBaseInfo, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_PUT_IPC_BASE_INFO_INNER_MSG_S>(pstObj)->stStreamInfo.SetCount(2); }, -1,
         0, {5, 5004, 669, 669, 670, 849, 850, 882, 882}, nullptr},
        {"10105 with count 0: neither stream run", kBaseInfo, Dir::Req, nullptr, -1, 0, {5, 5004, 670, 849, 850},
         nullptr},
        {"10128 has nothing to encode", kNtp, Dir::Req, nullptr, -1, 0, {}, nullptr},
    };
    RunEncodeCases(astCases);
}

TEST_F(VmpChlCfg, PrivacyMaskAnswerWithoutMasksCannotBeTakenBack)
{
    Sender st(kMaskQry, Dir::Rsp);
    ASSERT_NE(st.pObj, nullptr);
    // No mask count was set, so the answer holds IE 6 and IE 8, and the encoder reports success.
    ASSERT_EQ(VMP_Encode_Rsp(st.pObj.get()), 0u);
    VmpMsgPtr pCopy = VmpExactCopy(kOwner, st.pRsp.get());
    // A new object receives the copy, so the mask count can come from the message alone and not
    // from the sender's state.
    VmpObjPtr pRx(kMaskQry->pfnCreate(kOwner, pCopy.get(), nullptr));
    ASSERT_EQ(VMP_CreateRspMsg(pRx.get(), pCopy.get()), 0u);
    VmpLogCapture stQuiet(BP_LOG_SEVERE);
    // The decoder counts the IE 526 run, finds no entry and refuses the answer.
    EXPECT_EQ(VMP_Decode_Rsp(pRx.get()), BP_E_PARAM);
}

} // namespace
