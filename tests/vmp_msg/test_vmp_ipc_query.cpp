/*
 * Camera query and channel list codecs: the six runs of the IP channel list
 * cut to the shortest, the camera-upgrade list emptied when its two runs
 * differ, lists that may or must not be empty, and IE 2 that the GB/T 28181
 * requests carry but no decoder reads.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_ipc_query.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Checks the camera query and channel list codecs, mainly how parallel runs of an answer are
// brought to one count. A builder makes the IE sequence of a 1704 answer from six run lengths, and
// a checker compares all six decoded runs with one expected count; the decode table pairs the two.
// The builder also supplies the expected output of the encoder, so both directions are held to the
// same run order. The other rows cover required and optional IEs and answers without entries.
class VmpIpcQuery : public FamilyTest {};

const VMP_MSG_DESC_S *const kQry = &VMP_CreateIpcQryMsg_stDesc;
const VMP_MSG_DESC_S *const kQryList = &VMP_CreateIpcQryListMsg_stDesc;
// Command 1714 empties both lists when its runs differ in length but still returns 0, so a caller
// learns of the mismatch only from the log and the count. The text gives the 895 count first:
// three IE 701 and two IE 895 read "[2, 3]".
const VMP_MSG_DESC_S *const kBasicList = &VMP_CreateIpcBasicQryListMsg_stDesc;
// Command 759 accepts an answer without entries, though it logs the absence as an error.
const VMP_MSG_DESC_S *const kVideoList = &VMP_CreateGetVideoChlListMsg_stDesc;
// Command 761 refuses an answer without entries with BP_E_PARAM, unlike 759.
const VMP_MSG_DESC_S *const kUnusual = &VMP_CreateGetUnusualIpcInfoListMsg_stDesc;
const VMP_MSG_DESC_S *const kDetail = &VMP_CreateGetChlDetailInfoMsg_stDesc;
// Command 10118 may lack the 5010 run but not IE 5011.
const VMP_MSG_DESC_S *const kSerial = &VMP_CreateGetIpcSerialNumMsg_stDesc;

/* The six runs of a 1704 answer, n_i entries each, in the encoder's order. */
std::vector<uint16_t> QryList(uint32_t u32Chl, uint32_t u32Detect, uint32_t u32Loss, uint32_t u32ResId,
                              uint32_t u32Audio, uint32_t u32Dev)
{
    // A length of 0 leaves that run out altogether, which is how the rows drop 796 or 850. The
    // order matters for the encode row, which compares the whole sequence.
    return Repeat(569, u32Chl) + Repeat(673, u32Detect) + Repeat(720, u32Loss) + Repeat(768, u32ResId) +
           Repeat(796, u32Audio) + Repeat(850, u32Dev);
}

/* Every run of the 1704 answer has u32Want entries and none past it. */
std::function<void(VMP_MSG_OBJ_S *)> ListCount(uint32_t u32Want)
{
    // The expected count is held by value, as the returned check outlives the call that made it.
    return [u32Want](VMP_MSG_OBJ_S *pstObj) {
        auto *pstMsg = As<VMP_IPC_QRY_LIST_MSG_S>(pstObj);
        EXPECT_EQ(pstMsg->stChlInfo.Count(), u32Want);
        EXPECT_EQ(pstMsg->stDetectState.Count(), u32Want);
        EXPECT_EQ(pstMsg->stVideoLoss.Count(), u32Want);
        EXPECT_EQ(pstMsg->stResId.Count(), u32Want);
        // The 796 run is the one that may be absent without emptying the list. With lengths 2, 2,
        // 2, 2, 0, 2 its count is still expected to be 2, so this count does not prove that an IE
        // 796 was received.
        EXPECT_EQ(pstMsg->stAudioAlarm.Count(), u32Want);
        EXPECT_EQ(pstMsg->stDevInfo.Count(), u32Want);
        // Shows that longer runs are really cut: with lengths 3, 3, 1, 3, 3, 3 the message holds
        // three IE 569, yet index 1 must already give null.
        EXPECT_EQ(pstMsg->stChlInfo.At(u32Want), nullptr);
        EXPECT_EQ(pstMsg->stDevInfo.At(u32Want), nullptr);
    };
}

TEST_F(VmpIpcQuery, DecodersFollowTheirRules)
{
    // In a 1704 answer an absent run and a short run differ. Without 850 the count becomes 0 and
    // the absence is logged; without 796 the absence is logged but the count stays. A 796 run that
    // is present but short does count: lengths 3, 3, 3, 3, 2, 3 give 2.
    const DecodeCase astCases[] = {
        {"1704 answer of a recorder with analog channels only: no IE, an empty list", kQryList, Dir::Rsp, {}, 0,
         "Failed to get IE body[569]", BP_LOG_ERROR, ListCount(0)},
        {"1704 answer with every run", kQryList, Dir::Rsp, QryList(3, 3, 3, 3, 3, 3), 0, nullptr, 0, ListCount(3)},
        {"1704 answer without the 850 run: an empty list", kQryList, Dir::Rsp, QryList(3, 3, 3, 3, 3, 0), 0,
         "Failed to get IE body[850]", BP_LOG_ERROR, ListCount(0)},
        {"1704 answer without the 796 run keeps its count", kQryList, Dir::Rsp, QryList(2, 2, 2, 2, 0, 2), 0,
         "Failed to get IE body[796]", BP_LOG_ERROR, ListCount(2)},
        {"1704 answer with a short run: the shortest wins", kQryList, Dir::Rsp, QryList(3, 3, 1, 3, 3, 3), 0,
         nullptr, 0, ListCount(1)},
        {"1704 answer with a short 796 run: it bounds the count too", kQryList, Dir::Rsp, QryList(3, 3, 3, 3, 2, 3),
         0, nullptr, 0, ListCount(2)},
        {"1714 answer with 3 IE 701 and 2 IE 895: empty, both counts logged", kBasicList, Dir::Rsp,
         Repeat(701, 3) + Repeat(895, 2), 0, "Invalid of vmp msg, Ie num not equal[2, 3]", BP_LOG_ERROR,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_IPC_BASIC_QRY_LIST_MSG_S>(pstObj);
             EXPECT_EQ(pstMsg->stBasicInfo.Count(), 0u);
             EXPECT_EQ(pstMsg->stBasicInfoEx.Count(), 0u);
             // Entry 0 was in the message, but it must not be reachable once the list has been
             // emptied.
             EXPECT_EQ(pstMsg->stBasicInfo.At(0), nullptr);
         }},
        {"1714 answer with runs of one length", kBasicList, Dir::Rsp, Repeat(701, 2) + Repeat(895, 2), 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_IPC_BASIC_QRY_LIST_MSG_S>(pstObj)->stBasicInfoEx.Count(), 2u); }},
        {"1703 answer for an ONVIF camera: no IE 768 or 769", kQry, Dir::Rsp, {1, 0, 568, 850}, 0,
         "Failed to get IE body[768]", BP_LOG_DETAIL,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_IPC_QRY_MSG_S>(pstObj);
             // IEs 768 and 769 are optional in this answer; IE 850 is required, as the next row
             // shows.
             EXPECT_EQ(pstMsg->stResId.u32Present, 0u);
             EXPECT_EQ(pstMsg->stResIdAttr.u32Present, 0u);
         }},
        {"1703 answer without IE 850 fails", kQry, Dir::Rsp, {1, 0, 568, 769, 768}, BP_E_NOTFOUND,
         "Failed to get IE body[850]", BP_LOG_ERROR, nullptr},
        {"1703 request without IE 5 fails", kQry, Dir::Req, {2}, BP_E_NOTFOUND, "Failed to get IE body[5]",
         BP_LOG_ERROR, nullptr},
        {"759 answer without entries: an empty list, logged", kVideoList, Dir::Rsp, {}, 0,
         "Failed to get IE body[723]", BP_LOG_ERROR, nullptr},
        {"759 request: IE 2 is never read", kVideoList, Dir::Req, {2}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_GET_VIDEO_CHL_LIST_MSG_S>(pstObj);
             // The message does carry IE 2, so a null pointer here shows that the decoder passed
             // over it and did not merely find it missing.
             EXPECT_EQ(pstMsg->stUserLog.pstIe, nullptr);
             EXPECT_EQ(pstMsg->stUserLog.u32Present, 0u);
         }},
        {"761 answer without entries fails", kUnusual, Dir::Rsp, {}, BP_E_PARAM, "Failed to get IE body[732]",
         BP_LOG_ERROR, nullptr},
        {"762 request without IE 5 fails (answered with 50101)", kDetail, Dir::Req, {2}, BP_E_NOTFOUND,
         "Failed to get IE body[5]", BP_LOG_ERROR, nullptr},
        {"762 request without IE 2", kDetail, Dir::Req, {5}, 0, nullptr, 0, nullptr},
        {"10118 answer without serial numbers: count 0", kSerial, Dir::Rsp, {5011}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_GET_IPC_SERIAL_NUM_MSG_S>(pstObj)->stSerialNum.Count(), 0u); }},
        {"10118 answer without IE 5011 fails", kSerial, Dir::Rsp, {5010, 5010}, BP_E_NOTFOUND,
         "Failed to get IE body[5011]", BP_LOG_ERROR, nullptr},
    };
    RunDecodeCases(astCases);
}

TEST_F(VmpIpcQuery, EncodersFollowTheirRules)
{
    // Only the first run of the 1704 answer gets a count, and 2 there yields twelve IEs, two for
    // each run. In 762 a flag of 3 sends IE 2, so any non-zero value will do. For 10118, 44 bytes
    // take the single IE 5010, and the following IE 5011 fails with BP_E_NOMEM.
    const EncodeCase astCases[] = {
        {"1704 answer for no IP channel carries no IE", kQryList, Dir::Rsp, nullptr, -1, 0, {}, nullptr},
        {"1704 answer: six runs of the first run's count", kQryList, Dir::Rsp,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_IPC_QRY_LIST_MSG_S>(pstObj)->stChlInfo.SetCount(2); }, -1, 0,
         QryList(2, 2, 2, 2, 2, 2), nullptr},
        {"762: IE 2 for any flag set", kDetail, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_GET_CHL_DETAIL_INFO_MSG_S>(pstObj)->stUserLog.u32Present = 3; }, -1, 0,
         {2, 5}, nullptr},
        {"762 from the GB/T 28181 device side: IE 5 alone", kDetail, Dir::Req, nullptr, -1, 0, {5}, nullptr},
        {"10118 answer: a failed IE 5011 is logged with its own text", kSerial, Dir::Rsp,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_GET_IPC_SERIAL_NUM_MSG_S>(pstObj)->stSerialNum.SetCount(1); }, 44,
         BP_E_NOMEM, {5010}, "Failed to encore IE body[5011]", BP_LOG_ERROR},
    };
    RunEncodeCases(astCases);
}

} // namespace
