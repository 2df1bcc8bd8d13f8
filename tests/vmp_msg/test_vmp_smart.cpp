/*
 * Analytics codecs: partial client sets (absent optional IEs and empty runs
 * decode, each miss logged at its level), area runs with counts of their
 * own, and the retrieval backup's picture/channel pairs and its optional
 * handle/total pair.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_smart.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Feeds lists of IE types to the codecs of the analytics messages and checks the return code, the
// presence flags and run counts, and the log lines. The descriptors below name the message under
// test. Table rows go through RunDecodeCases, while the log test decodes by hand because it has to
// look into a capture. The encoding tests go the other way: they fill an object, encode it and
// compare the types written or the code returned.
const VMP_MSG_DESC_S *const kSetFace = &VMP_CreateSmartSetFacedetectInfoMsg_stDesc;
const VMP_MSG_DESC_S *const kSetField = &VMP_CreateSmartSetIntrusionInfoMsg_stDesc;
const VMP_MSG_DESC_S *const kSetLine = &VMP_CreateSmartSetLinedetectInfoMsg_stDesc;
const VMP_MSG_DESC_S *const kBackup = &VMP_CreateSmartRetrievalBackupMsg_stDesc;

class VmpSmart : public ::testing::Test {
protected:
    // Runs after the locals of the test body are destroyed, so a block still booked on kOwner here
    // is a leak. Messages must stay local to the test: a fixture member would still be alive at
    // this point and be counted.
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u); }
};

TEST_F(VmpSmart, DecodeTable)
{
    // A row holds the name, descriptor, direction, IE types in message order, expected return code
    // and a check of the decoded object, or nullptr where the code says enough.
    const std::vector<DecodeCase> vecCases = {
        {"intrusion set: only the switch", kSetField, Dir::Req, {2, 5, 8}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_SMART_SET_INTRUSION_INFO_MSG_S>();
             EXPECT_EQ(pstMsg->stEnabled.u32Present, 1u);
             // An absent run gives count 0 and an absent single IE gives flag 0; neither turns the
             // return code into an error. Only IE 5, left out in the next row, is required here.
             EXPECT_EQ(pstMsg->stDetectArea.Count(), 0u);
             EXPECT_EQ(pstMsg->stAreaConf.Count(), 0u);
             EXPECT_EQ(pstMsg->stPlan.u32Present, 0u);
             EXPECT_EQ(pstMsg->stLinkage.Count(), 0u);
         }},
        {"intrusion set without channel", kSetField, Dir::Req, {2, 8}, BP_E_NOTFOUND, nullptr},
        {"intrusion answer for a camera without areas", &VMP_CreateSmartQryIntrusionInfoMsg_stDesc, Dir::Rsp,
         {8, 9, 527, 527}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_SMART_QRY_INTRUSION_INFO_MSG_S>();
             EXPECT_EQ(pstMsg->stRspDetectArea.Count(), 0u);
             EXPECT_EQ(pstMsg->stRspAreaConf.Count(), 0u);
             // The two 527 in the list become a run of 2, found although both area runs before it
             // are empty.
             EXPECT_EQ(pstMsg->stRspLinkage.Count(), 2u);
         }},
        {"face set with nominal area, without detect area", kSetFace, Dir::Req, {2, 5, 826}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_SMART_SET_FACEDETECT_INFO_MSG_S>();
             EXPECT_EQ(pstMsg->stNominalArea.u32Present, 1u);
             EXPECT_EQ(pstMsg->stDetectArea.u32Present, 0u);
         }},
        {"face answer without schedule", &VMP_CreateSmartQryFacedetectInfoMsg_stDesc, Dir::Rsp,
         {8, 825, 826, 827, 525, 527}, BP_E_NOTFOUND, nullptr},
        {"inner intrusion set: area counts of their own", &VMP_CreateSmartSetIntrusionInfoInnerMsg_stDesc,
         Dir::Req, {5, 8, 827, 827, 827, 828, 828}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_SMART_SET_INTRUSION_INFO_INNER_MSG_S>();
             EXPECT_EQ(pstMsg->stDetectArea.Count(), 3u);
             // Three 827 and two 828 decode with 0 and keep their counts of 3 and 2. The backup
             // rows below differ: there three 654 against two 5 is refused with BP_E_PARAM.
             EXPECT_EQ(pstMsg->stAreaConf.Count(), 2u) << "the camera side compares them";
         }},
        {"put of a camera without rule", &VMP_CreateSmartPutLinedetectInfoInnerMsg_stDesc, Dir::Req, {5, 8}, 0,
         nullptr},
        {"people counting put without report interval", &VMP_CreateSmartPutPeoplecntInfoInnerMsg_stDesc,
         Dir::Req, {5, 8, 842, 831, 827, 830}, BP_E_NOTFOUND, nullptr},

        /* Retrieval. */
        {"behaviour result without results", &VMP_CreateSmartRetrievalBehaviorResultMsg_stDesc, Dir::Rsp, {834}, 0,
         [](const Decoded &st) {
             EXPECT_EQ(st.As<VMP_SMART_RETRIEVAL_BEHAVIOR_RESULT_MSG_S>()->stRspResult.Count(), 0u);
         }},
        {"backup: three pictures, two channels", kBackup, Dir::Req, {2, 832, 654, 654, 654, 5, 5, 603},
         BP_E_PARAM, nullptr},
        {"backup: two and two, no handle", kBackup, Dir::Req, {2, 832, 654, 654, 5, 5, 603}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_SMART_RETRIEVAL_BACKUP_MSG_S>();
             EXPECT_EQ(pstMsg->stPicItem.Count(), 2u);
             EXPECT_EQ(pstMsg->stHandle.u32Present, 0u);
             // The total is looked up only after a handle was found. Without IE 3 its address
             // stays null, even when IE 662 is in the message, as the last row shows.
             EXPECT_EQ(pstMsg->stTotalCount.pstIe, nullptr);
         }},
        {"backup: pictures without channels", kBackup, Dir::Req, {2, 832, 654, 603}, BP_E_PARAM, nullptr},
        {"backup: no pictures at all", kBackup, Dir::Req, {2, 832, 603}, 0, nullptr},
        {"backup: handle without total", kBackup, Dir::Req, {2, 832, 603, 3}, BP_E_NOTFOUND, nullptr},
        {"backup: handle and total", kBackup, Dir::Req, {2, 832, 603, 3, 662}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_SMART_RETRIEVAL_BACKUP_MSG_S>();
             EXPECT_EQ(pstMsg->stHandle.u32Present, 1u);
             // With IE 3 present IE 662 becomes mandatory: the same list without it ends in
             // BP_E_NOTFOUND.
             EXPECT_NE(pstMsg->stTotalCount.Body(), nullptr);
         }},
        {"backup: total without handle is not read", kBackup, Dir::Req, {2, 832, 603, 662}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_SMART_RETRIEVAL_BACKUP_MSG_S>()->stTotalCount.pstIe, nullptr); }},
    };
    RunDecodeCases(vecCases);
}

/* Each miss of a client set is logged at the level of its message. */
TEST_F(VmpSmart, MissesOfClientSetsAreLoggedAtTheirLevel)
{
    struct Case {
        const char *pszName;
        const VMP_MSG_DESC_S *pstDesc;
        // The IE type left out of the message, whose number the log text must carry.
        uint16_t u16Type;
        uint32_t u32Level;
    };
    // The level belongs to the pair of message and IE, not to the IE alone: a missing IE 8 is an
    // error in the face and intrusion sets but a notice in the line set.
    const Case astCases[] = {
        {"face: switch", kSetFace, 8, BP_LOG_ERROR},
        {"face: schedule", kSetFace, 9, BP_LOG_ERROR},
        {"face: linkage run", kSetFace, 527, BP_LOG_NOTICE},
        {"intrusion: switch", kSetField, 8, BP_LOG_ERROR},
        {"intrusion: areas", kSetField, 827, BP_LOG_NOTICE},
        {"line: switch", kSetLine, 8, BP_LOG_NOTICE},
        {"line: schedule", kSetLine, 9, BP_LOG_NOTICE},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // Must exist before the decode to catch its lines, and is made anew for each row so that a
        // row sees only its own misses.
        VmpLogCapture stLog;
        // IEs 2 and 5 are enough for all three sets to return 0, so one decode produces every miss
        // the table asks about.
        Decoded st = DecodeTypes(stCase.pstDesc, Dir::Req, {2, 5});
        ASSERT_EQ(st.u32Ret, 0u);
        // The closing bracket belongs to the search text: without it the 8 of the switch would
        // also fit the line for 827.
        const VmpLogCapture::Record *pstRec =
            stLog.Find("Failed to get IE body[" + std::to_string(stCase.u16Type) + "]");
        ASSERT_NE(pstRec, nullptr);
        EXPECT_EQ(pstRec->u32Level, stCase.u32Level);
    }
    VmpLogCapture stLog;
    // Here the miss is fatal, unlike those above: the unequal runs, 3 against 2, fail the decode,
    // yet the line is logged only as a notice.
    EXPECT_EQ(DecodeTypes(kBackup, Dir::Req, {2, 832, 654, 654, 654, 5, 5, 603}).u32Ret, BP_E_PARAM);
    const VmpLogCapture::Record *pstRec = stLog.Find("Failed to match IE");
    ASSERT_NE(pstRec, nullptr);
    EXPECT_EQ(pstRec->u32Level, BP_LOG_NOTICE);
}

TEST_F(VmpSmart, BackupPairsEncodeTogether)
{
    for (uint32_t u32Flag : {1u, 0u}) {
        SCOPED_TRACE(u32Flag);
        Sender stS(kBackup, false);
        auto *pstMsg = stS.As<VMP_SMART_RETRIEVAL_BACKUP_MSG_S>();
        // Only the picture count is set. The two IEs 5 expected below show that the encoder takes
        // the channel count from it, which keeps the pairs equal for the decoder.
        pstMsg->stPicItem.SetCount(2);
        pstMsg->stHandle.u32Present = u32Flag;
        ASSERT_EQ(VMP_Encode_Req(stS.pObj.get()), 0u);
        std::vector<uint16_t> vecWant{2, 832, 654, 654, 5, 5, 603};
        // One flag governs both IEs, so an encoded backup never has the handle without the total,
        // which the decoder would refuse.
        if (u32Flag)
            vecWant.insert(vecWant.end(), {3, 662});
        EXPECT_EQ(TypesOf(stS.pReq.get()), vecWant);
    }
}

TEST_F(VmpSmart, FailedAddIsLogged)
{
    VmpLogCapture stLog;
    // Twelve bytes hold exactly IE 5, with 4 bytes of header and 8 of body, so the following IE 8
    // is the first that does not fit and the one the log must name.
    VmpMsgPtr pRoom = Room(12);
    VmpObjPtr pObj(VMP_CreateSmartSetLinedetectInfoInnerMsg(kOwner, pRoom.get(), nullptr));
    EXPECT_EQ(VMP_Encode_Req(pObj.get()), BP_E_NOMEM);
    const VmpLogCapture::Record *pstRec = stLog.Find("Failed to add IE body[8]");
    ASSERT_NE(pstRec, nullptr);
    EXPECT_EQ(pstRec->u32Level, BP_LOG_ERROR);
}

} // namespace
