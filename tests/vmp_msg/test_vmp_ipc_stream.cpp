/*
 * Camera stream and back-fill codecs: the silent stream requests that
 * answer 101 (a missing audio flag of 10001 logged first), the talk setup's
 * pairs whose second member must follow the first, and the kick-off whose
 * encoder answers 112.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Checks the codecs that set up, start and release camera streams, set up talk, and query or fetch
// recordings for back-fill. The decode table records which absences return BP_E_NULL, which return
// BP_E_NOTFOUND with a log, and which are accepted with a count or flag of 0. The encode table
// sets counts and flags, or limits the room, and compares the IEs sent. The talk setup uses one
// shared IE sequence in both tables, as decoder input and as expected encoder output.
class VmpIpcStream : public FamilyTest {};

// Command 10001 returns BP_E_NULL for each required IE the rows leave out (5001, 502 and 8), but
// only the missing IE 8 has a log text. The 501 run and IE 861 may be absent.
const VMP_MSG_DESC_S *const kSetup = &VMP_CreateMediaSetupForIpcMsg_stDesc;
// Command 10002 treats IE 4 as optional and reports it through the flag of stTimeRange; 11024
// requires the same IE and fails without it.
const VMP_MSG_DESC_S *const kStart = &VMP_CreateMediaStartForIpcMsg_stDesc;
const VMP_MSG_DESC_S *const kRelease = &VMP_CreateMediaReleaseForIpcMsg_stDesc;
// Command 10004 carries some IEs twice, and the second of a pair must come directly after the
// first. With 5001, 502, 5001 the decoder finds 502 where it needs the second 5001 and returns
// BP_E_NOTFOUND. The answer keeps the same rule for its two IE 504.
const VMP_MSG_DESC_S *const kSetupTalk = &VMP_CreateMediaSetupTalkForIpcMsg_stDesc;
const VMP_MSG_DESC_S *const kBackchl = &VMP_CreateMediaSetupBackchlForIpcMsg_stDesc;
// Command 10103 does not pass an add failure on as BP_E_NOMEM: its encoder returns BP_E_GENERAL
// whichever of the two IEs fails, and its decoder returns BP_E_NULL when IE 5003 is absent.
const VMP_MSG_DESC_S *const kKickoff = &VMP_CreateMediaKickoffForIpcMsg_stDesc;
const VMP_MSG_DESC_S *const kAnrMedia = &VMP_CreateAnrMediaCtrlInnerMsg_stDesc;
// Command 11025 allows an answer without recordings in both directions: the encoder sends no IE,
// and the decoder reads that as count 0.
const VMP_MSG_DESC_S *const kAnrQuery = &VMP_CreateAnrQueryRecInnerMsg_stDesc;
const VMP_MSG_DESC_S *const kSpeed = &VMP_CreatePlaySpeedFwdInnMsg_stDesc;

// The pairs are 5, 5001 and 501; IEs 502 and 3 come once. A change here alters both what the
// decoder is fed and what the encoder must produce.
const std::vector<uint16_t> kSetupTalkIes = {5, 5, 5001, 5001, 502, 501, 501, 3};

TEST_F(VmpIpcStream, DecodersFollowTheirRules)
{
    const DecodeCase astCases[] = {
        {"10001 full", kSetup, Dir::Req, {5, 503, 5001, 502, 3, 501, 8, 861}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_MEDIA_SETUP_FOR_IPC_MSG_S>(pstObj);
             EXPECT_EQ(pstMsg->stMediaAddr.Count(), 1u);
             // IE 861 closes the message and sets this flag; the row without it expects 0 and
             // still succeeds.
             EXPECT_EQ(pstMsg->stServId.u32Present, 1u);
         }},
        {"10001 without IE 5001: 101, silent", kSetup, Dir::Req, {5, 503, 502, 3, 501, 8}, BP_E_NULL, nullptr, 0,
         nullptr},
        {"10001 without IE 502: 101, silent", kSetup, Dir::Req, {5, 503, 5001, 3, 501, 8}, BP_E_NULL, nullptr, 0,
         nullptr},
        {"10001 without the 501 run: count 0", kSetup, Dir::Req, {5, 503, 5001, 502, 3, 8}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_MEDIA_SETUP_FOR_IPC_MSG_S>(pstObj);
             // No IE 501 was sent, and a missing run of delivery addresses is no error for this
             // request.
             EXPECT_EQ(pstMsg->stMediaAddr.Count(), 0u);
             EXPECT_EQ(pstMsg->stServId.u32Present, 0u);
         }},
        {"10001 without IE 8: 101, the miss logged", kSetup, Dir::Req, {5, 503, 5001, 502, 3, 501}, BP_E_NULL,
         "Failed to get IE body[8]", BP_LOG_ERROR, nullptr},
        {"10001 answer without IE 5008: 101", kSetup, Dir::Rsp, {501}, BP_E_NULL, nullptr, 0, nullptr},
        {"10002 for stream 4 carries IE 4", kStart, Dir::Req, {5, 3, 4}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_MEDIA_START_FOR_IPC_MSG_S>(pstObj)->stTimeRange.u32Present, 1u); }},
        {"10002 for stream 1 does not", kStart, Dir::Req, {5, 3}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_MEDIA_START_FOR_IPC_MSG_S>(pstObj)->stTimeRange.u32Present, 0u); }},
        {"10003 without IE 3: 101", kRelease, Dir::Req, {5, 861}, BP_E_NULL, nullptr, 0, nullptr},
        {"10004 with each pair together", kSetupTalk, Dir::Req, kSetupTalkIes, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_MEDIA_SETUP_TALK_FOR_IPC_MSG_S>(pstObj);
             // Index 1 is the second member of a pair. A decoder that kept only the first would
             // still return 0, so the pointers are checked as well.
             EXPECT_NE(pstMsg->stStreamNode.At(1), nullptr);
             EXPECT_NE(pstMsg->stMediaAddr.At(1), nullptr);
         }},
        {"10004 with another IE between the two IE 5001 fails", kSetupTalk, Dir::Req,
         {5, 5, 5001, 502, 5001, 501, 501, 3}, BP_E_NOTFOUND, "Failed to get IE body[5001]", BP_LOG_ERROR, nullptr},
        {"10004 with one IE 5 fails", kSetupTalk, Dir::Req, {5, 5001, 5001, 502, 501, 501, 3}, BP_E_NOTFOUND,
         "Failed to get IE body[5]", BP_LOG_ERROR, nullptr},
        {"10004 answer with the two IE 504 apart fails", kSetupTalk, Dir::Rsp, {501, 501, 504, 9, 504},
         BP_E_NOTFOUND, "Failed to get IE body[504]", BP_LOG_ERROR, nullptr},
        {"10051 answer without IE 504: logged", kBackchl, Dir::Rsp, {501}, BP_E_NOTFOUND, "Failed to get IE body[504]",
         BP_LOG_ERROR, nullptr},
        {"10103 without IE 5003: 101", kKickoff, Dir::Req, {5, 861}, BP_E_NULL, nullptr, 0, nullptr},
        {"11024 without IE 861: silent", kAnrMedia, Dir::Req, {5, 5027, 4}, 0, nullptr, 0, nullptr},
        {"11024 without IE 4: logged", kAnrMedia, Dir::Req, {5, 5027}, BP_E_NOTFOUND, "Failed to get IE body[4]",
         BP_LOG_ERROR, nullptr},
        {"11025 answer without recordings: count 0", kAnrQuery, Dir::Rsp, {}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_ANR_QUERY_REC_INNER_MSG_S>(pstObj)->stRecord.Count(), 0u); }},
        {"11043 without IE 5035: logged", kSpeed, Dir::Req, {5, 3}, BP_E_NOTFOUND, "Failed to get IE body[5035]",
         BP_LOG_ERROR, nullptr},
    };
    RunDecodeCases(astCases);
}

TEST_F(VmpIpcStream, EncodersFollowTheirRules)
{
    // With 12 bytes of room IE 5 fits and IE 5003 fails, which has its own log text; with 0 bytes
    // IE 5 fails and no text is expected.
    const EncodeCase astCases[] = {
        {"10001: one delivery address, IE 861 for any flag set", kSetup, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_MEDIA_SETUP_FOR_IPC_MSG_S>(pstObj);
             // This count alone decides how many IE 501 are sent, here one between IE 3 and IE 8.
             pstMsg->stMediaAddr.SetCount(1);
             // A flag of 5 shows that any non-zero value sends IE 861.
             pstMsg->stServId.u32Present = 5;
         },
         -1, 0, {5, 503, 5001, 502, 3, 501, 8, 861}, nullptr},
        {"10002 for stream 1: no IE 4", kStart, Dir::Req, nullptr, -1, 0, {5, 3}, nullptr},
        {"10004: each pair together", kSetupTalk, Dir::Req, nullptr, -1, 0, kSetupTalkIes, nullptr},
        {"10103: a failed IE 5003 answers 112 with its own text", kKickoff, Dir::Req, nullptr, 12, BP_E_GENERAL, {5},
         "Failed to encode IE pstIEChlStatus[5003]", BP_LOG_ERROR},
        {"10103: a failed IE 5 answers 112 silently", kKickoff, Dir::Req, nullptr, 0, BP_E_GENERAL, {}, nullptr},
        {"11025 answer without recordings carries no IE", kAnrQuery, Dir::Rsp, nullptr, -1, 0, {}, nullptr},
        {"11025 in hot-standby mode: IE 861 and IE 860", kAnrQuery, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_ANR_QUERY_REC_INNER_MSG_S>(pstObj);
             // Both flags are needed for the two hot-standby IEs, and IE 861 must come out before
             // IE 860.
             pstMsg->stServId.u32Present = 1;
             pstMsg->stHostId.u32Present = 1;
         },
         -1, 0, {5, 4, 861, 860}, nullptr},
    };
    RunEncodeCases(astCases);
}

} // namespace
