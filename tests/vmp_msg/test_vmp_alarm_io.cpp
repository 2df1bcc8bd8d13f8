/*
 * Alarm input, alarm output and exception codecs: optional IEs carried as
 * runs of their mark, runs sharing one count (refused when unequal, or read
 * to the shortest), the set request whose decoder reads only the first of
 * three runs its encoder adds whole, and required or empty-able runs.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_alarm_io.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Runs the alarm message codecs in both directions on small messages described by their list of IE
// types. The decode table feeds such a list through a descriptor and checks the return code, the
// run counts and some payload offsets. The encode tests set counts on a fresh object, encode it
// and compare the IE types that come out, in order. Two tests join the directions by passing a
// decoded count to an encoder, or an encoded message to a decoder, since the two sides need not
// treat a run alike.
class VmpAlarmIo : public FamilyTest {};

TEST_F(VmpAlarmIo, DecodeEdgeCases)
{
    const VMP_MSG_DESC_S *pstManual = &VMP_CreateManuallyActionOutputMsg_stDesc;
    const VMP_MSG_DESC_S *pstStatus = &VMP_CreateGetAlarmOutputStatusMsg_stDesc;
    const VMP_MSG_DESC_S *pstSetIn = &VMP_CreateSetAlarmInputMsg_stDesc;
    const VMP_MSG_DESC_S *pstQryIn = &VMP_CreateQueryAlarmInputMsg_stDesc;
    // Each row gives a name, descriptor, direction, the IE types in message order, the expected
    // return code and a check of the decoded object. Refused messages have no check. In these rows
    // a missing single IE gives BP_E_NOTFOUND, while an empty required run or unequal counts give
    // BP_E_PARAM.
    RunDecodeCases({
        {"manual action without IE 2: mark 0, no address", pstManual, Dir::Req, {536, 5, 5}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_MANUALLY_ACTION_OUTPUT_MSG_S>();
             EXPECT_EQ(p->stUserLog.Count(), 0u);
             // An index at or beyond the count yields null, so a caller can test the pointer
             // instead of the count.
             EXPECT_EQ(p->stUserLog.At(0), nullptr);
             EXPECT_EQ(p->stOutputs.Count(), 2u);
         }},
        {"manual action with IE 2 twice: mark 1", pstManual, Dir::Req, {2, 2, 536, 5}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_MANUALLY_ACTION_OUTPUT_MSG_S>();
             EXPECT_EQ(p->stUserLog.Count(), 1u);
             // 36 bytes come before the first IE and its payload starts 4 bytes into it, so offset
             // 40 is the first of the two IE 2; the second is passed over.
             EXPECT_EQ(st.Off(p->stUserLog.At(0)), 36u + 4u);
         }},
        {"manual action without any output", pstManual, Dir::Req, {2, 536}, BP_E_PARAM, nullptr},
        {"manual action without IE 536", pstManual, Dir::Req, {2, 5}, BP_E_NOTFOUND, nullptr},
        {"status request without IE 5 asks for all", pstStatus, Dir::Req, {2}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_GET_ALARM_OUTPUT_STATUS_MSG_S>()->stAskRes.Count(), 0u); }},
        {"status answer with three IE 5 and two IE 536", pstStatus, Dir::Rsp, {5, 5, 5, 536, 536}, BP_E_PARAM,
         nullptr},
        {"status answer with two of each", pstStatus, Dir::Rsp, {5, 5, 536, 536}, 0,
         [](const Decoded &st) {
             // Two and two are accepted, whereas the three and two of the row above are refused
             // rather than cut to the shorter run.
             auto *p = st.As<VMP_GET_ALARM_OUTPUT_STATUS_MSG_S>();
             EXPECT_EQ(p->stOutRes.Count(), 2u);
             EXPECT_EQ(p->stOutState.Count(), 2u);
         }},
        {"status answer without outputs", pstStatus, Dir::Rsp, {}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_GET_ALARM_OUTPUT_STATUS_MSG_S>()->stOutRes.Count(), 0u); }},
        {"input set with two IE 534: the first one only", pstSetIn, Dir::Req, {2, 5, 534, 534, 8, 9, 527, 527}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_SET_ALARM_INPUT_MSG_S>();
             EXPECT_EQ(p->stInInfo.Count(), 1u);
             // The first IE 534 follows 36 bytes of header, 48 of IE 2 and 12 of IE 5, and its
             // payload is 4 bytes further on, at offset 100.
             EXPECT_EQ(st.Off(p->stInInfo.At(0)), 36u + 48u + 12u + 4u);
             EXPECT_EQ(p->stInInfo.At(1), nullptr);
             EXPECT_EQ(p->stEnabled.Count(), 1u);
             EXPECT_EQ(p->stPlan.Count(), 1u);
             // Both IE 527 are kept, unlike the second IE 534: the limit of one applies to the
             // first three runs, not to the whole message.
             EXPECT_EQ(p->stLinkage.Count(), 2u);
             EXPECT_EQ(p->stExtraRes.Count(), 0u);
             EXPECT_EQ(p->stSnapChl.Count(), 0u);
         }},
        {"input set with only IE 2 and 5", pstSetIn, Dir::Req, {2, 5}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_SET_ALARM_INPUT_MSG_S>();
             // The counts are unsigned, so a sum of 0 stands for three empty runs.
             EXPECT_EQ(p->stInInfo.Count() + p->stEnabled.Count() + p->stPlan.Count(), 0u);
         }},
        {"input set without IE 5", pstSetIn, Dir::Req, {2, 534}, BP_E_NOTFOUND, nullptr},
        {"inner input set of 3, 3 and 2 entries: count 2", &VMP_CreateSetAlarmInputInnerMsg_stDesc, Dir::Req,
         {5, 5, 5, 534, 534, 534, 8, 8}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_SET_ALARM_INPUT_INNER_MSG_S>();
             // The shared count is the smallest of 3, 3 and 2. The third IE 5 and the third IE 534
             // are present in the message but not counted.
             EXPECT_EQ(p->stResCode.Count(), 2u);
             EXPECT_EQ(p->stInInfo.Count(), 2u);
             EXPECT_EQ(p->stEnabled.Count(), 2u);
         }},
        {"inner output set without IE 535: count 0", &VMP_CreateSetAlarmOutputInnerMsg_stDesc, Dir::Req, {5, 5}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_SET_ALARM_OUTPUT_INNER_MSG_S>();
             // Two IE 5 and no IE 535 give a shared count of 0, so even the run that did arrive
             // reads as empty.
             EXPECT_EQ(p->stResCode.Count(), 0u);
             EXPECT_EQ(p->stResCode.At(0), nullptr);
         }},
        {"input answer without linkage", pstQryIn, Dir::Rsp, {534, 8, 9, 744}, BP_E_PARAM, nullptr},
        {"input answer on 36 channels without snapshot words", pstQryIn, Dir::Rsp, {534, 8, 9, 527, 527}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_QUERY_ALARM_INPUT_MSG_S>();
             EXPECT_EQ(p->stLinkage.Count(), 2u);
             // Missing IE 744 is accepted here, while the row above shows that missing IE 527 is
             // not.
             EXPECT_EQ(p->stSnapChl.Count(), 0u);
         }},
        {"output answer without schedule", &VMP_CreateQueryAlarmOutputMsg_stDesc, Dir::Rsp, {535}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QUERY_ALARM_OUTPUT_MSG_S>()->stPlan.u32Present, 0u); }},
        {"output set with further outputs, no optional IE", &VMP_CreateSetAlarmOutputMsg_stDesc, Dir::Req,
         {2, 5, 7, 7, 7}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_SET_ALARM_OUTPUT_MSG_S>();
             EXPECT_EQ(p->stExtraRes.Count(), 3u);
             // Both marks are 0, so code using this message must look at u32Present before it
             // reads either optional IE.
             EXPECT_EQ(p->stOutInfo.u32Present + p->stPlan.u32Present, 0u);
         }},
        {"boolean list without entries is empty", &VMP_CreateQueryBooleanListMsg_stDesc, Dir::Rsp, {}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QUERY_BOOLEAN_LIST_MSG_S>()->stList.Count(), 0u); }},
        {"exception rule answer without linkage", &VMP_CreateExcepCfgQryMsg_stDesc, Dir::Rsp, {}, BP_E_PARAM,
         nullptr},
        {"exception rule set without linkage decodes empty", &VMP_CreateExcepCfgMsg_stDesc, Dir::Req, {2}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_EXCEP_CFG_MSG_S>()->stLinkage.Count(), 0u); }},
    });
}

/* The mark of an optional IE carried as a run is its count: a request
 * decoded without IE 5 encodes again without it. */
TEST_F(VmpAlarmIo, StatusRequestMarkSurvivesReEncoding)
{
    Decoded st = DecodeTypes(&VMP_CreateGetAlarmOutputStatusMsg_stDesc, Dir::Req, {2});
    ASSERT_EQ(st.u32Ret, 0u);
    Sender stTx(&VMP_CreateGetAlarmOutputStatusMsg_stDesc, false);
    auto *p = stTx.As<VMP_GET_ALARM_OUTPUT_STATUS_MSG_S>();
    // The decoded count, 0 here, is handed over unchanged. If the decoder left another value
    // behind, IE 5 would appear in the new message.
    p->stAskRes.SetCount(st.As<VMP_GET_ALARM_OUTPUT_STATUS_MSG_S>()->stAskRes.Count());
    ASSERT_EQ(VMP_Encode_Req(stTx.pObj.get()), 0u);
    EXPECT_EQ(TypesOf(stTx.pReq.get()), (std::vector<uint16_t>{2}));

    Sender stTx1(&VMP_CreateGetAlarmOutputStatusMsg_stDesc, false);
    // The opposite case: a count of 1 makes the encoder add IE 5, which shows that its absence
    // above came from the count.
    stTx1.As<VMP_GET_ALARM_OUTPUT_STATUS_MSG_S>()->stAskRes.SetCount(1);
    ASSERT_EQ(VMP_Encode_Req(stTx1.pObj.get()), 0u);
    EXPECT_EQ(TypesOf(stTx1.pReq.get()), (std::vector<uint16_t>{2, 5}));
}

/* The input set adds every run with its own count, though its decoder
 * reads only the first IE 534, 8 and 9. */
TEST_F(VmpAlarmIo, InputSetEncodesWholeRunsDecodesFirstOnly)
{
    Sender stTx(&VMP_CreateSetAlarmInputMsg_stDesc, false);
    auto *p = stTx.As<VMP_SET_ALARM_INPUT_MSG_S>();
    // The counts differ on purpose: two IE 534 and two IE 8 but one IE 9. An encoder that applied
    // one shared count to these runs would give a different list below.
    p->stExtraRes.SetCount(1);
    p->stInInfo.SetCount(2);
    p->stEnabled.SetCount(2);
    p->stPlan.SetCount(1);
    p->stLinkage.SetCount(2);
    p->stSnapChl.SetCount(2);
    ASSERT_EQ(VMP_Encode_Req(stTx.pObj.get()), 0u);
    // Each run is written out in full before the next begins, so the list reads 534, 534, 8, 8 and
    // not 534, 8, 534, 8.
    EXPECT_EQ(TypesOf(stTx.pReq.get()), (std::vector<uint16_t>{2, 5, 7, 534, 534, 8, 8, 9, 527, 527, 744, 744}));

    Decoded st = DecodeMsg(&VMP_CreateSetAlarmInputMsg_stDesc, Dir::Req, VmpExactCopy(kOwner, stTx.pReq.get()));
    ASSERT_EQ(st.u32Ret, 0u);
    auto *q = st.As<VMP_SET_ALARM_INPUT_MSG_S>();
    // Two IE 534 and two IE 8 went in and one of each is read back, so these counts do not survive
    // a round trip. The linkage and snapshot runs keep both entries.
    EXPECT_EQ(q->stInInfo.Count(), 1u);
    EXPECT_EQ(q->stEnabled.Count(), 1u);
    EXPECT_EQ(q->stLinkage.Count(), 2u);
    EXPECT_EQ(q->stSnapChl.Count(), 2u);
}

/* The inner messages add every run with the first run's count, nothing
 * when it is 0. */
TEST_F(VmpAlarmIo, InnerSetRunsShareOneCount)
{
    struct Case {
        uint32_t u32Count;
        std::vector<uint16_t> vecWant;
    };
    const Case astCases[] = {{0, {}}, {2, {5, 5, 534, 534, 8, 8}}};
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.u32Count);
        Sender stTx(&VMP_CreateSetAlarmInputInnerMsg_stDesc, false);
        // The first run alone gets a count. The IE 534 and IE 8 expected for a count of 2
        // therefore have to come from this value, as the test sets nothing on their own runs.
        stTx.As<VMP_SET_ALARM_INPUT_INNER_MSG_S>()->stResCode.SetCount(stCase.u32Count);
        ASSERT_EQ(VMP_Encode_Req(stTx.pObj.get()), 0u);
        // With a count of 0 encoding still succeeds and leaves a message without any IE.
        EXPECT_EQ(TypesOf(stTx.pReq.get()), stCase.vecWant);
    }
}

/* One codec serves 502 and 503; the word telling inputs from outputs is
 * the builder's, never touched by coding. */
TEST_F(VmpAlarmIo, BooleanListWordIsLeftToItsBuilder)
{
    VmpMsgPtr pMsg = VmpBuildMsg(kOwner, IesOf(&VMP_CreateQueryBooleanListMsg_stDesc, Dir::Req, {2}));
    VMP_OBJ_PTR<VMP_QUERY_BOOLEAN_LIST_MSG_S> pObj(VMP_CreateQueryBooleanListMsg(kOwner, pMsg.get(), nullptr));
    // Set before decoding, and to 1 rather than 0, so that a decoder which cleared the object or
    // this word would be noticed.
    pObj->u32IsAlarmIn = 1;
    ASSERT_EQ(VMP_Decode_Req(pObj.get()), 0u);
    EXPECT_EQ(pObj->u32IsAlarmIn, 1u);
    const VMP_CMD_LIST_S &stCmd = pObj->pstDesc->stCmd;
    // The number of commands is checked first, because the two entries read below mean something
    // only if the list holds both.
    ASSERT_EQ(stCmd.u8Num, 2u);
    EXPECT_EQ(stCmd.au16Cmd[0], VMP_MSG_QUERY_BOOLEAN_LIST);
    EXPECT_EQ(stCmd.au16Cmd[1], VMP_MSG_QUERY_BOOLEAN_LIST_EX);
}

} // namespace
