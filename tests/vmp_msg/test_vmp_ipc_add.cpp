/*
 * Camera add, modify and delete codecs: the absence logs of the optional
 * IEs, the add answers that must or may be empty, the inner add that
 * refuses an empty channel list, and the factory reset read by position.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_ipc_add.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Checks the camera add, modify and delete codecs against tables of received and sent IE numbers,
// and checks which commands two of the descriptors serve. The decode rows cover what happens when
// an IE or a whole run is absent: a plain success, a success with a low-level log, or a failure
// with an error log. The encode rows set presence flags and run counts on the message object and
// compare the IE sequence that results. Both tables work through the descriptor pointers below.
class VmpIpcAdd : public FamilyTest {};

// Command 1700. Its answer is not symmetric: with no channel added the encoder succeeds and sends
// no IE, while the decoder refuses an answer without IE 5 with BP_E_PARAM.
const VMP_MSG_DESC_S *const kAdd = &VMP_CreateIpcAddMsg_stDesc;
// Command 1708, whose answer may lack IE 5 and then decodes with count 0, unlike that of 1700.
const VMP_MSG_DESC_S *const kAddQuick = &VMP_CreateIpcAddQuickMsg_stDesc;
// Command 10100. Both directions insist on at least one IE 5020: the decoder fails without the
// run, and the encoder returns BP_E_PARAM before it adds anything.
const VMP_MSG_DESC_S *const kAddInner = &VMP_CreateIpcAddInnerMsg_stDesc;
const VMP_MSG_DESC_S *const kMod = &VMP_CreateIpcModMsg_stDesc;
const VMP_MSG_DESC_S *const kDel = &VMP_CreateIpcDelMsg_stDesc;
// Command 648 needs a run of IE 5 and returns BP_E_PARAM without it; 1702 needs a single IE 5 and
// returns BP_E_NOTFOUND.
const VMP_MSG_DESC_S *const kBatchDel = &VMP_CreateIpcBatchDelMsg_stDesc;
// Command 753 reads IEs 2, 5 and 780 strictly in that order. The log names the IE that was
// expected at the failing place, not the one found there: 5, 2, 780 reports 2, and 2, 9, 5, 780
// reports 5.
const VMP_MSG_DESC_S *const kRecovery = &VMP_CreateIpcRecoveryMsg_stDesc;
// Command 10143 accepts a message without its 704 run, where 10100 refuses one without its 5020
// run.
const VMP_MSG_DESC_S *const kMultiAdd = &VMP_CreateMultichlIpcAddInnerMsg_stDesc;

// Uses TEST with a suite name of its own because no fixture is needed, and googletest does not
// allow TEST and TEST_F to share one suite name.
TEST(VmpIpcAddCodecs, OneCodecServesTheClientsRequestAndTheRegistrysNotice)
{
    // The number of commands is checked along with the entries, so adding a third command to the
    // descriptor fails here as well.
    EXPECT_EQ(kMod->stCmd.u8Num, 2u);
    EXPECT_EQ(kMod->stCmd.au16Cmd[0], VMP_MSG_IPC_MOD);
    EXPECT_EQ(kMod->stCmd.au16Cmd[1], VMP_MSG_IPC_MOD_FOR_OAG);
    EXPECT_EQ(kDel->stCmd.u8Num, 2u);
    EXPECT_EQ(kDel->stCmd.au16Cmd[0], VMP_MSG_IPC_DEL);
    EXPECT_EQ(kDel->stCmd.au16Cmd[1], VMP_MSG_IPC_DEL_FOR_OAG);
}

TEST_F(VmpIpcAdd, DecodersFollowTheirRules)
{
    // The IEs are given by number alone here, and the text is followed by the log level it must
    // appear at, 0 where no text is given. Absent optional IEs of 1700 are logged at
    // BP_LOG_DETAIL, an absent IE 604 of 1701 at BP_LOG_NOTICE, and absences that fail the decode
    // at BP_LOG_ERROR.
    const DecodeCase astCases[] = {
        {"1700 without the IE 705 run: count 0 (camera channel 1 only)", kAdd, Dir::Req, {2, 1, 0, 568, 645}, 0,
         "Failed to get IE body[768].", BP_LOG_DETAIL,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_IPC_ADD_MSG_S>(pstObj);
             EXPECT_EQ(pstMsg->stChlMap.Count(), 0u);
             // IE 703 is not in the message, so its flag stays 0, while IE 645 is and sets the
             // flag on the next line.
             EXPECT_EQ(pstMsg->stChlSpecified.u32Present, 0u);
             EXPECT_EQ(pstMsg->stDisplaySeq.u32Present, 1u);
         }},
        {"1700 without IE 645 (optional, a client's usual add): level 1", kAdd, Dir::Req,
         {2, 1, 0, 568, 705, 705, 705, 769, 768}, 0, "Failed to get IE body[645]", BP_LOG_DETAIL,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_IPC_ADD_MSG_S>(pstObj)->stChlMap.Count(), 3u); }},
        {"1700 without IE 769: level 1", kAdd, Dir::Req, {2, 1, 0, 568, 645, 768}, 0, "Failed to get IE body[769].",
         BP_LOG_DETAIL, nullptr},
        {"1700 without IE 0: logged and returned", kAdd, Dir::Req, {2, 1, 568}, BP_E_NOTFOUND,
         "Failed to get IE body[0]", BP_LOG_ERROR, nullptr},
        {"1700 answer without IE 5 fails", kAdd, Dir::Rsp, {}, BP_E_PARAM, "Failed to get IE body[5]", BP_LOG_ERROR,
         nullptr},
        {"1700 answer: one IE 5 per channel added", kAdd, Dir::Rsp, {5, 5}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_IPC_ADD_MSG_S>(pstObj)->stAddedRes.Count(), 2u); }},
        {"1708 answer without IE 5: count 0", kAddQuick, Dir::Rsp, {}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_IPC_ADD_QUICK_MSG_S>(pstObj)->stAddedRes.Count(), 0u); }},
        {"10100 without the 5020 run fails, logged", kAddInner, Dir::Req, {1, 0, 568}, BP_E_PARAM,
         "Failed to get IE body[5020]", BP_LOG_ERROR, nullptr},
        {"10143 without the 704 run: count 0", kMultiAdd, Dir::Req, {1, 0, 568, 604}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_MULTICHL_IPC_ADD_INNER_MSG_S>(pstObj)->stChlNo.Count(), 0u); }},
        {"1701 without IE 604: level 2", kMod, Dir::Req, {2, 5, 1, 0, 568, 769, 768}, 0,
         "Failed to get IE body[604]", BP_LOG_NOTICE, nullptr},
        {"10101 (no IE 2) decodes with the flag 0", kMod, Dir::Req, {5, 1, 0, 568, 769, 768, 604}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_IPC_MOD_MSG_S>(pstObj)->stUserLog.u32Present, 0u); }},
        {"1702 without IE 2 decodes", kDel, Dir::Req, {5}, 0, nullptr, 0, nullptr},
        {"1702 without IE 5 fails", kDel, Dir::Req, {2}, BP_E_NOTFOUND, "Failed to get IE body[5]", BP_LOG_ERROR,
         nullptr},
        {"648 without the IE 5 run fails, logged", kBatchDel, Dir::Req, {2}, BP_E_PARAM, "Failed to get IE body[5]",
         BP_LOG_ERROR, nullptr},
        {"753 in order", kRecovery, Dir::Req, {2, 5, 780}, 0, nullptr, 0, nullptr},
        {"753 as 5, 2, 780 fails with 101", kRecovery, Dir::Req, {5, 2, 780}, BP_E_NULL, "Failed to get IE body[2]",
         BP_LOG_ERROR, nullptr},
        {"753 with a stranger between: 101", kRecovery, Dir::Req, {2, 9, 5, 780}, BP_E_NULL,
         "Failed to get IE body[5]", BP_LOG_ERROR, nullptr},
        {"753 ending early: 101", kRecovery, Dir::Req, {2, 5}, BP_E_NULL, "Failed to get IE body[780]", BP_LOG_ERROR,
         nullptr},
    };
    RunDecodeCases(astCases);
}

TEST_F(VmpIpcAdd, EncodersFollowTheirRules)
{
    const EncodeCase astCases[] = {
        {"1700: optional IEs for any flag set, the 705 run by its count", kAdd, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_IPC_ADD_MSG_S>(pstObj);
             // A flag of 2 still sends IE 645, so the encoder must test for non-zero and not for
             // 1. IE 769 is missing from the expected list because its flag is left at 0.
             pstMsg->stDisplaySeq.u32Present = 2;
             pstMsg->stChlSpecified.u32Present = 1;
             pstMsg->stChlMap.SetCount(2);
             pstMsg->stResId.u32Present = 1;
         },
         -1, 0, {2, 1, 0, 568, 645, 703, 705, 705, 768}, nullptr},
        {"1700 answer: no channel added, no IE", kAdd, Dir::Rsp, nullptr, -1, 0, {}, nullptr},
        {"1700 answer: the channels in the order added", kAdd, Dir::Rsp,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_IPC_ADD_MSG_S>(pstObj)->stAddedRes.SetCount(2); }, -1, 0, {5, 5},
         nullptr},
        {"1700: a failed add is logged", kAdd, Dir::Req, nullptr, 48, BP_E_NOMEM, {2}, "Failed to add IE body[1]",
         BP_LOG_ERROR},
        {"10100 for zero channels: 102, nothing sent", kAddInner, Dir::Req, nullptr, -1, BP_E_PARAM, {},
         "Failed to add IE body[5020], Num is 0.", BP_LOG_ERROR},
        {"10100 for two channels", kAddInner, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_IPC_ADD_INNER_MSG_S>(pstObj)->stAddChl.SetCount(2); }, -1, 0,
         {5020, 5020, 1, 0, 568}, nullptr},
        {"10101: IE 2 left out by the registry", kMod, Dir::Req, nullptr, -1, 0, {5, 1, 0, 568}, nullptr},
        {"753 in its order", kRecovery, Dir::Req, nullptr, -1, 0, {2, 5, 780}, nullptr},
    };
    // In the row limited to 48 bytes, IE 2 fits and IE 1 does not, so {2} is what remains when
    // BP_E_NOMEM is returned.
    RunEncodeCases(astCases);
}

} // namespace
