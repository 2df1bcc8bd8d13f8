/*
 * PTZ codecs: the optional preset token of the PTZ command's answer,
 * silent and logged decoders, encoders that stop at a failed add, and the
 * preset list of the camera manager that may be empty.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_ptz.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Runs decode and encode tables over the PTZ command, zoom, preset and guard codecs. Decode cases
// list only IE numbers and compare the result code, the log text with its level, and the decoded
// object where a check is given. Encode cases set a flag or count, may limit the room, and compare
// the IEs that got in. Whether a codec logs its failures varies from one to the next, so the
// tables pin that down for each codec they cover.
class VmpPtz : public FamilyTest {};

// Short names for the descriptors, to keep the tables readable. Each descriptor stands for one
// codec and serves both its request and its answer; the direction is chosen in the case.
const VMP_MSG_DESC_S *const kCommand = &VMP_CreatePtzCommandMsg_stDesc;
const VMP_MSG_DESC_S *const kZoom = &VMP_CreatePtzZoomMsg_stDesc;
const VMP_MSG_DESC_S *const kDelPreset = &VMP_CreateDelPresetMsg_stDesc;
const VMP_MSG_DESC_S *const kCreatePreset = &VMP_CreateCreatePresetMsg_stDesc;
const VMP_MSG_DESC_S *const kGuardSet = &VMP_CreatePtzGuardSetMsg_stDesc;
const VMP_MSG_DESC_S *const kPresetPut = &VMP_CreatePtzPresetPutInnerMsg_stDesc;
const VMP_MSG_DESC_S *const kPresetSet = &VMP_CreatePtzPresetSetInnerMsg_stDesc;

TEST_F(VmpPtz, DecodersFollowTheirRules)
{
    // The level tells two kinds of absence apart: the optional token of the 407 answer is noted at
    // BP_LOG_DETAIL and decodes with 0, while a required IE is logged at BP_LOG_ERROR and returns
    // BP_E_NOTFOUND. The 409 and 410 codecs return the same code without a log line, so their
    // callers have only the result to go by.
    const DecodeCase astCases[] = {
        {"407 answer without IE 907 decodes, the absence noted at level 1", kCommand, Dir::Rsp, {}, 0,
         "Failed to get IE body[907]", BP_LOG_DETAIL,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_PTZ_COMMAND_MSG_S>(pstObj);
             // Flag and pointer have to agree: with the token absent the flag is 0 and the body
             // null.
             EXPECT_EQ(pstMsg->stPresetToken.u32Present, 0u);
             EXPECT_EQ(pstMsg->stPresetToken.Body(), nullptr);
         }},
        {"407 answer with IE 907 sets the flag", kCommand, Dir::Rsp, {907}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_PTZ_COMMAND_MSG_S>(pstObj)->stPresetToken.u32Present, 1u); }},
        {"407 request without IE 560: the finder's code, logged", kCommand, Dir::Req, {2, 5}, BP_E_NOTFOUND,
         "Failed to get IE body[560]", BP_LOG_ERROR, nullptr},
        {"407 request in any order", kCommand, Dir::Req, {560, 5, 2}, 0, nullptr, 0, nullptr},
        {"408 request without IE 639: logged", kZoom, Dir::Req, {2, 5}, BP_E_NOTFOUND, "Failed to get IE body[639]",
         BP_LOG_ERROR, nullptr},
        {"409 request without IE 555: the finder's code, silent", kDelPreset, Dir::Req, {2, 5}, BP_E_NOTFOUND,
         nullptr, 0, nullptr},
        {"the answer to 11066 taken in by the 409 codec: header only", kDelPreset, Dir::Rsp, {}, 0, nullptr, 0,
         nullptr},
        {"410 answer without IE 555: silent", kCreatePreset, Dir::Rsp, {}, BP_E_NOTFOUND, nullptr, 0, nullptr},
        {"413 request without IE 883: logged", kGuardSet, Dir::Req, {2, 5, 8}, BP_E_NOTFOUND,
         "Failed to get IE body[883]", BP_LOG_ERROR, nullptr},
        {"11060 with IE 5 alone: count 0", kPresetPut, Dir::Req, {5}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_PTZ_PRESET_PUT_INNER_MSG_S>(pstObj);
             // An empty token list is valid. The count is 0 and even slot 0 gives null, so a loop
             // bounded by the count never touches a body.
             EXPECT_EQ(pstMsg->stPresetToken.Count(), 0u);
             EXPECT_EQ(pstMsg->stPresetToken.At(0), nullptr);
         }},
        {"11060 with three tokens", kPresetPut, Dir::Req, {5, 907, 907, 907}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_PTZ_PRESET_PUT_INNER_MSG_S>(pstObj)->stPresetToken.Count(), 3u); }},
        {"11060 without IE 5: logged", kPresetPut, Dir::Req, {907}, BP_E_NOTFOUND, "Failed to get IE body[5]",
         BP_LOG_ERROR, nullptr},
        {"11061 answer without IE 907: logged", kPresetSet, Dir::Rsp, {}, BP_E_NOTFOUND,
         "Failed to get IE body[907]", BP_LOG_ERROR, nullptr},
    };
    RunDecodeCases(astCases);
}

TEST_F(VmpPtz, EncodersFollowTheirRules)
{
    // Room is counted in bytes: IE 2 takes 48 and IE 5 takes 12, heads included, so 48 + 12 lets
    // both in and the third add fails. With room 0 the very first add fails and the message stays
    // empty. For the optional token, flag 2 is treated like 0, and only 1 writes IE 907.
    const EncodeCase astCases[] = {
        {"407 answer, flag 1: IE 907", kCommand, Dir::Rsp,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_PTZ_COMMAND_MSG_S>(pstObj)->stPresetToken.u32Present = 1; }, -1, 0,
         {907}, nullptr},
        {"407 answer, flag 2: only the value 1 adds IE 907", kCommand, Dir::Rsp,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_PTZ_COMMAND_MSG_S>(pstObj)->stPresetToken.u32Present = 2; }, -1, 0, {},
         nullptr},
        {"11060, count 0: IE 5 alone", kPresetPut, Dir::Req, nullptr, -1, 0, {5}, nullptr},
        {"11060, count 2", kPresetPut, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_PTZ_PRESET_PUT_INNER_MSG_S>(pstObj)->stPresetToken.SetCount(2); }, -1, 0,
         {5, 907, 907}, nullptr},
        {"408 stops at the failed add, silently", kZoom, Dir::Req, nullptr, 48 + 12, BP_E_NOMEM, {2, 5}, nullptr},
        {"409 stops at the failed add, silently", kDelPreset, Dir::Req, nullptr, 48, BP_E_NOMEM, {2}, nullptr},
        {"413 logs its failed add", kGuardSet, Dir::Req, nullptr, 48 + 12, BP_E_NOMEM, {2, 5},
         "Failed to add IE body[8]", BP_LOG_ERROR},
        {"407 request logs its failed add", kCommand, Dir::Req, nullptr, 0, BP_E_NOMEM, {},
         "Failed to add IE body[2]", BP_LOG_ERROR},
    };
    RunEncodeCases(astCases);
}

} // namespace
