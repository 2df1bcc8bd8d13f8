/*
 * Recording and storage-setting codecs: the record request's three optional
 * IEs with their two flag rules, runs sharing one count read to the
 * shortest, an IE whose absence is logged but accepted, an IE found without
 * its flag, and the stream-type notice of no channel.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_record.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Checks the record messages both ways. DecodeEdgeCases hands a table of IE type lists to
// RunDecodeCases and compares the return code, the present flags and the run counts. The other two
// tests work on a Sender: they set flags or a run count in its object, encode it, and compare the
// IE types read back from the message with an expected list. A decode row names the IEs that are
// in the message, and an encode row names those that must come out.
class VmpRecord : public FamilyTest {};

TEST_F(VmpRecord, DecodeEdgeCases)
{
    const VMP_MSG_DESC_S *pstCtrl = &VMP_CreateRecordCtrlMsg_stDesc;
    const VMP_MSG_DESC_S *pstStatus = &VMP_CreateQryRecordStatusMsg_stDesc;
    const VMP_MSG_DESC_S *pstVod = &VMP_CreateQryVodStatusMsg_stDesc;
    const VMP_MSG_DESC_S *pstAdv = &VMP_CreateRecordAdvancedMsg_stDesc;
    // Returns a check for RunDecodeCases, with the wanted count captured by value because the
    // check runs after this call has returned. Both runs must report the same number: 687, 687,
    // 509 holds two of one and one of the other, so both counts are 1.
    auto StatusCount = [](uint32_t u32Want) {
        return [u32Want](const Decoded &st) {
            auto *p = st.As<VMP_QRY_RECORD_STATUS_MSG_S>();
            EXPECT_EQ(p->stRecType.Count(), u32Want);
            EXPECT_EQ(p->stRecFlag.Count(), u32Want);
        };
    };
    // A row gives the name, descriptor, direction, IE types in the message, expected return code
    // and a check of the decoded object. Rows that expect an error pass nullptr, since there the
    // return code is the whole result.
    RunDecodeCases({
        {"record request of an inner sender", pstCtrl, Dir::Req, {5, 508}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_RECORD_CTRL_MSG_S>();
             // The flags are unsigned, so a sum of 0 proves that all three are 0.
             EXPECT_EQ(p->stUserLog.u32Present + p->stSrcResCode.u32Present + p->stPosData.u32Present, 0u);
         }},
        {"record request with every optional IE", pstCtrl, Dir::Req, {2, 5, 508, 12, 5037}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_RECORD_CTRL_MSG_S>();
             // The same sum with all three optional IEs in the message: one from each flag makes
             // 3.
             EXPECT_EQ(p->stUserLog.u32Present + p->stSrcResCode.u32Present + p->stPosData.u32Present, 3u);
         }},
        {"record request without IE 508", pstCtrl, Dir::Req, {2, 5, 12}, BP_E_NOTFOUND, nullptr},
        {"record request without IE 5", pstCtrl, Dir::Req, {2, 508}, BP_E_NOTFOUND, nullptr},
        {"status request without IE 2", pstStatus, Dir::Req, {}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QRY_RECORD_STATUS_MSG_S>()->stUserLog.u32Present, 0u); }},
        {"status of 33 channels", pstStatus, Dir::Rsp, {687, 687, 509, 509}, 0, StatusCount(2)},
        {"status with a flag group missing", pstStatus, Dir::Rsp, {687, 687, 509}, 0, StatusCount(1)},
        {"status without flags", pstStatus, Dir::Rsp, {687}, BP_E_PARAM, nullptr},
        {"status without anything", pstStatus, Dir::Rsp, {}, BP_E_PARAM, nullptr},
        {"stream status of no channel in use", pstVod, Dir::Rsp, {}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QRY_VOD_STATUS_MSG_S>()->stStatus.Count(), 0u); }},
        {"stream status of two codes and one status", pstVod, Dir::Rsp, {5, 5, 675}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_QRY_VOD_STATUS_MSG_S>();
             // Two IEs 5 against one IE 675 leave one complete pair, so both runs report 1 and the
             // second IE 5 is not counted. The surplus is no error.
             EXPECT_EQ(p->stResCode.Count(), 1u);
             EXPECT_EQ(p->stStatus.Count(), 1u);
         }},
        {"recording settings answer without optional IEs", &VMP_CreateVideoStoreQryMsg_stDesc, Dir::Rsp,
         {6, 8, 812}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_VIDEO_STORE_QRY_MSG_S>();
             EXPECT_EQ(p->stPlan.u32Present + p->stAlarmTime.u32Present, 0u);
         }},
        {"recording settings answer without IE 812", &VMP_CreateVideoStoreQryMsg_stDesc, Dir::Rsp, {6, 8, 9},
         BP_E_NOTFOUND, nullptr},
        {"recording settings without IE 812", &VMP_CreateVideoStoreCfgMsg_stDesc, Dir::Req, {2, 5, 8, 524}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_VIDEO_STORE_CFG_MSG_S>();
             // Without IE 812 the decode still returns 0 and leaves no body, so a reader of the
             // settings has to test Body() before use. The settings answer above fails with
             // BP_E_NOTFOUND for the same missing IE.
             EXPECT_EQ(p->stRedundancy.Body(), nullptr);
             EXPECT_EQ(p->stAlarmTime.u32Present, 1u);
             EXPECT_EQ(p->stExtraRes.Count(), 0u);
         }},
        {"recording settings without IE 8", &VMP_CreateVideoStoreCfgMsg_stDesc, Dir::Req, {2, 5, 812},
         BP_E_NOTFOUND, nullptr},
        {"advanced settings without IE 812", pstAdv, Dir::Req, {5, 7, 524}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_RECORD_ADVANCED_MSG_S>();
             // The advanced settings treat a missing IE 812 like the recording settings do:
             // success and a null body.
             EXPECT_EQ(p->stRedundancy.Body(), nullptr);
             EXPECT_EQ(p->stExtraRes.Count(), 1u);
         }},
        {"advanced settings with IE 812: address, no flag", pstAdv, Dir::Req, {5, 524, 812}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_RECORD_ADVANCED_MSG_S>();
             // Here the address is the sign that IE 812 came, because the present flag stays 0
             // even when the IE is found. Code that tested the flag would take the IE for absent.
             EXPECT_NE(p->stRedundancy.Body(), nullptr);
             EXPECT_EQ(p->stRedundancy.u32Present, 0u);
         }},
        {"advanced settings without IE 524", pstAdv, Dir::Req, {5, 812}, BP_E_NOTFOUND, nullptr},
        {"stream-type notice of no channel", &VMP_CreateSetStorTypeInnerMsg_stDesc, Dir::Req, {629}, BP_E_PARAM,
         nullptr},
        {"picture redundancy without further channels", &VMP_CreateRedundancyStorMsg_stDesc, Dir::Req, {5, 812}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_REDUNDANCY_STOR_MSG_S>()->stExtraRes.Count(), 0u); }},
        {"plan report without IE 508", &VMP_CreatePlanReportStoreInnerMsg_stDesc, Dir::Req, {5}, BP_E_NOTFOUND,
         nullptr},
    });
}

/* IE 2 and IE 5037 go in for any set flag, IE 12 only for flag 1. */
TEST_F(VmpRecord, RecordRequestFlagRules)
{
    // The three flag values go into the object before encoding, and vecWant is the full list of IE
    // types expected in the message, in order.
    struct Case {
        uint32_t u32User, u32Src, u32Pos;
        std::vector<uint16_t> vecWant;
    };
    // The row of 2s tells the two rules apart: a flag of 2 brings in IE 2 and IE 5037 but leaves
    // IE 12 out. With flags of only 0 and 1 both rules would give the same result.
    const Case astCases[] = {
        {0, 0, 0, {5, 508}},
        {0, 1, 0, {5, 508, 12}},
        {2, 2, 2, {2, 5, 508, 5037}},
        {1, 1, 1, {2, 5, 508, 12, 5037}},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(testing::PrintToString(stCase.vecWant));
        // The false selects the request side; SharedCountEncoders passes its bRsp in the same
        // place.
        Sender stTx(&VMP_CreateRecordCtrlMsg_stDesc, false);
        auto *p = stTx.As<VMP_RECORD_CTRL_MSG_S>();
        p->stUserLog.u32Present = stCase.u32User;
        p->stSrcResCode.u32Present = stCase.u32Src;
        p->stPosData.u32Present = stCase.u32Pos;
        // A failed encode ends the test here, as the list of types would say nothing about the
        // flag rules.
        ASSERT_EQ(VMP_Encode_Req(stTx.pObj.get()), 0u);
        // Comparing whole vectors checks the order and the number of IEs as well as their types.
        EXPECT_EQ(TypesOf(stTx.pReq.get()), stCase.vecWant);
    }
}

/* Runs of one count: nothing for 0, each run whole otherwise; the
 * stream-type notice of no channel carries IE 629 alone. */
TEST_F(VmpRecord, SharedCountEncoders)
{
    // bRsp picks the IE list searched for a run, the encoder called and the message read back, so
    // the three stay on the same direction.
    struct Case {
        const VMP_MSG_DESC_S *pstDesc;
        bool bRsp;
        uint32_t u32Count;
        std::vector<uint16_t> vecWant;
    };
    // A count of 2 gives 687, 687, 509, 509: one run is written to its end before the next starts,
    // not in pairs.
    const Case astCases[] = {
        {&VMP_CreateQryRecordStatusMsg_stDesc, true, 0, {}},
        {&VMP_CreateQryRecordStatusMsg_stDesc, true, 2, {687, 687, 509, 509}},
        {&VMP_CreateQryVodStatusMsg_stDesc, true, 1, {5, 675}},
        {&VMP_CreateSetStorTypeInnerMsg_stDesc, false, 0, {629}},
        {&VMP_CreateSetStorTypeInnerMsg_stDesc, false, 2, {629, 5, 5}},
    };
    for (const Case &stCase : astCases) {
        // One codec appears with several counts, so the trace needs the count to tell its rows
        // apart.
        SCOPED_TRACE(std::string(stCase.pstDesc->pszName) + " " + std::to_string(stCase.u32Count));
        Sender stTx(stCase.pstDesc, stCase.bRsp);
        const VMP_DIR_DESC_S &stDir = stCase.bRsp ? stCase.pstDesc->stRsp : stCase.pstDesc->stReq;
        for (uint32_t i = 0; i < stDir.u8IeNum; ++i) {
            if (stDir.pstIe[i].u8Kind == VMP_KIND_RUN) {
                // Only the first run gets a count. The later run of the group still has to come
                // out whole, which shows that the encoder takes one count for both. Entries of
                // another kind are passed over on the way.
                VMP_SlotSetNum(stTx.pObj.get(), &stDir.pstIe[i], stCase.u32Count);
                break; /* the first run carries the group's count */
            }
        }
        ASSERT_EQ(stCase.bRsp ? VMP_Encode_Rsp(stTx.pObj.get()) : VMP_Encode_Req(stTx.pObj.get()), 0u);
        EXPECT_EQ(TypesOf(stCase.bRsp ? stTx.pRsp.get() : stTx.pReq.get()), stCase.vecWant);
    }
}

} // namespace
