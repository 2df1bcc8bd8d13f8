/*
 * Snapshot codecs: optional and required runs, the optional picture type
 * and preview option, and the encoders that answer 100 where the others
 * pass the platform's code on.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_chl_snap.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Both ends of the snapshot codecs are driven through message descriptors. The decode tests build
// a message from a list of IE types, then check the return code and the fields of the decoded
// object. The encode tests set counts on an object, encode it and read back the IE types that were
// added. The failure test hands the encoder a buffer of limited room, so that a chosen add fails.
// After each test the fixture expects no blocks left under kOwner.
const VMP_MSG_DESC_S *const kGrabStatus = &VMP_CreateQryPicGrabStatusMsg_stDesc;
const VMP_MSG_DESC_S *const kSnapParam = &VMP_CreateQuerySnapParameterMsg_stDesc;
const VMP_MSG_DESC_S *const kSnapInfo = &VMP_CreateQuerySnapInfoMsg_stDesc;
const VMP_MSG_DESC_S *const kPreview = &VMP_CreateSnapPreviewSetupMsg_stDesc;

class VmpChlSnap : public ::testing::Test {
protected:
    // The locals of a test body are destroyed before TearDown runs, so a block still counted here
    // has outlived its test.
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u); }
};

TEST_F(VmpChlSnap, DecodeTable)
{
    // The list holds 2, then 300 times 5, then 4 and 652, which makes 303 IEs. An 8-bit count
    // would wrap 300 to 44 (300 - 256), so the check for 300 fails if the count is ever narrowed.
    std::vector<uint16_t> vec300{2};
    vec300.insert(vec300.end(), 300, 5);
    vec300.insert(vec300.end(), {4, 652});
    // A missing required run, such as IE 5 in the search, gives BP_E_PARAM, while a missing single
    // element, such as IE 652, gives BP_E_NOTFOUND. Optional parts decode with 0 and show their
    // absence as a count or flag of 0.
    const std::vector<DecodeCase> vecCases = {
        {"grab status: no channel takes pictures", kGrabStatus, Dir::Rsp, {}, BP_E_PARAM, nullptr},
        {"grab status: two channels", kGrabStatus, Dir::Rsp, {746, 746}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QRY_PIC_GRAB_STATUS_MSG_S>()->stRspGrabStatus.Count(), 2u); }},
        {"resolutions missing", &VMP_CreateQryResolutionCapMsg_stDesc, Dir::Rsp, {}, BP_E_PARAM, nullptr},
        {"parameters set without copies or entries", &VMP_CreateSetSnapParameterMsg_stDesc, Dir::Req, {2, 5}, 0,
         nullptr},
        {"parameters answer without minimum interval", kSnapParam, Dir::Rsp, {650, 650}, BP_E_NOTFOUND, nullptr},
        {"parameters answer without entries", kSnapParam, Dir::Rsp, {946}, BP_E_PARAM, nullptr},
        {"search without picture type", kSnapInfo, Dir::Req, {2, 5, 4, 652}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QUERY_SNAP_INFO_MSG_S>()->stPicType.u32Present, 0u); }},
        {"search with 300 channels (16-bit count)", kSnapInfo, Dir::Req, vec300, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QUERY_SNAP_INFO_MSG_S>()->stResCode.u16Count, 300u); }},
        {"search without channel", kSnapInfo, Dir::Req, {2, 4, 651, 652}, BP_E_PARAM, nullptr},
        {"search without page", kSnapInfo, Dir::Req, {2, 5, 4, 651}, BP_E_NOTFOUND, nullptr},
        {"search answer without pictures", kSnapInfo, Dir::Rsp, {648}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QUERY_SNAP_INFO_MSG_S>()->stRspPicInfo.Count(), 0u); }},
        {"cache list answer without summary", &VMP_CreateQueryVodSnapListMsg_stDesc, Dir::Rsp, {649},
         BP_E_NOTFOUND, nullptr},
        {"backup without pictures", &VMP_CreateSnapInfoBackupMsg_stDesc, Dir::Req, {2, 603}, BP_E_PARAM, nullptr},
        {"whole backup without path", &VMP_CreateSnapWholebackupMsg_stDesc, Dir::Req, {2, 5, 4, 651},
         BP_E_NOTFOUND, nullptr},
        {"preview without areas", kPreview, Dir::Req, {2, 656, 10, 881}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_SNAP_PREVIEW_SETUP_MSG_S>();
             EXPECT_EQ(pstMsg->stDetectArea.Count(), 0u);
             EXPECT_EQ(pstMsg->stPreviewOption.u32Present, 1u);
         }},
        {"preview without pictures", kPreview, Dir::Req, {2, 10}, BP_E_PARAM, nullptr},
        {"snapshot plan answer without schedule", &VMP_CreateQuerySnapPlanMsg_stDesc, Dir::Rsp, {6, 8}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QUERY_SNAP_PLAN_MSG_S>()->stRspPlan.u32Present, 0u); }},
    };
    RunDecodeCases(vecCases);
}

TEST_F(VmpChlSnap, PreviewWithoutOptionLogsOnceAtNotice)
{
    // The capture is set up ahead of the decode so that it sees what the decoder logs.
    VmpLogCapture stLog;
    Decoded st = DecodeTypes(kPreview, Dir::Req, {2, 656, 10});
    EXPECT_EQ(st.u32Ret, 0u);
    // This is an ASSERT because the next line reads record 0, which an empty list does not have.
    ASSERT_EQ(stLog.Records().size(), 1u);
    EXPECT_EQ(stLog.Records()[0].u32Level, BP_LOG_NOTICE);
    EXPECT_NE(stLog.Find("Failed to get IE body[881]"), nullptr);
}

TEST_F(VmpChlSnap, EncodeShapes)
{
    /* Nobody takes pictures: an answer without IE. */
    Sender stNone(kGrabStatus, true);
    ASSERT_EQ(VMP_Encode_Rsp(stNone.pObj.get()), 0u);
    EXPECT_EQ(BP_MsgContentLen(stNone.pRsp.get()), 0u);
    /* The parameters answer: both kinds, then the minimum interval. */
    Sender stParam(kSnapParam, true);
    // A count of 2 becomes two IEs of type 650, and 946 follows once.
    stParam.As<VMP_QUERY_SNAP_PARAMETER_MSG_S>()->stRspSnapParam.SetCount(2);
    ASSERT_EQ(VMP_Encode_Rsp(stParam.pObj.get()), 0u);
    EXPECT_EQ(TypesOf(stParam.pRsp.get()), (std::vector<uint16_t>{650, 650, 946}));
}

TEST_F(VmpChlSnap, FailedAdds)
{
    struct Case {
        const char *pszName;
        const VMP_MSG_DESC_S *pstDesc;
        Dir enDir;
        // The room decides which add fails. IE 2 takes 48 bytes, so a room of 48 accepts it and
        // refuses the next IE, while a room of 0 refuses the first one.
        uint32_t u32Room;
        uint32_t u32Want;
        const char *pszLog;
    };
    const Case astCases[] = {
        {"cache start answer", &VMP_CreateVodSnapCacheStartMsg_stDesc, Dir::Rsp, 0, BP_E_FAILED,
         "Failed to add IE body[3]"},
        {"cache list summary", &VMP_CreateQueryVodSnapListMsg_stDesc, Dir::Rsp, 0, BP_E_FAILED,
         "Failed to add IE body[648]"},
        {"backup cancel", &VMP_CreateSnapBackupCancelMsg_stDesc, Dir::Req, 48, BP_E_FAILED,
         "Failed to add IE body[3]"},
        {"preview pictures", kPreview, Dir::Req, 48, BP_E_FAILED, "Failed to add IE body[656]"},
        {"preview answer", kPreview, Dir::Rsp, 0, BP_E_FAILED, "Failed to add IE body[3]"},
        {"minimum interval", kSnapParam, Dir::Rsp, 0, BP_E_NOMEM, "Failed to add IE body[946]."},
        {"search: the platform's code", kSnapInfo, Dir::Req, 48, BP_E_NOMEM, "Failed to add IE body[5]"},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        VmpLogCapture stLog;
        // The room is declared ahead of the object that is given its raw pointer, so it is
        // destroyed after that object.
        VmpMsgPtr pRoom = Room(stCase.u32Room);
        uint32_t u32Ret;
        if (stCase.enDir == Dir::Req) {
            VmpObjPtr pObj(stCase.pstDesc->pfnCreate(kOwner, pRoom.get(), nullptr));
            // One entry gives the encoder an IE 656 to add after IE 2 has filled the 48 bytes.
            if (stCase.pstDesc == kPreview)
                VMP_As<VMP_SNAP_PREVIEW_SETUP_MSG_S>(pObj.get())->stPreviewPic.SetCount(1);
            // Likewise one channel makes IE 5 the add that fails.
            if (stCase.pstDesc == kSnapInfo)
                VMP_As<VMP_QUERY_SNAP_INFO_MSG_S>(pObj.get())->stResCode.SetCount(1);
            u32Ret = VMP_Encode_Req(pObj.get());
        } else {
            Sender stS(stCase.pstDesc, false);
            // The Sender is built with false because the answer buffer under test is attached here
            // instead, and this must happen before the encode.
            ASSERT_EQ(VMP_CreateRspMsg(stS.pObj.get(), pRoom.get()), 0u);
            // With no entries there is no 650 to add, so 946 is the first add to meet the empty
            // room.
            if (stCase.pstDesc == kSnapParam)
                VMP_As<VMP_QUERY_SNAP_PARAMETER_MSG_S>(stS.pObj.get())->stRspSnapParam.SetCount(0);
            u32Ret = VMP_Encode_Rsp(stS.pObj.get());
        }
        EXPECT_EQ(u32Ret, stCase.u32Want);
        EXPECT_NE(stLog.Find(stCase.pszLog), nullptr) << (stLog.Records().empty() ? "" : stLog.Records()[0].strLine);
    }
}

} // namespace
