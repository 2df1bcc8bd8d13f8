/*
 * Point-of-sale codecs: runs that may be absent, required single IEs and the
 * two names of the progress codec.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_pos.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Runs decode and encode tables over the point-of-sale codecs for record search, progress, display
// settings and configuration. Runs of channels or hits may be empty and then decode as count 0,
// while a missing single IE fails with BP_E_NOTFOUND and a log line naming it. The encode cases
// mirror this: an empty run is left out and the IEs after it still follow.
class VmpPos : public FamilyTest {};

TEST_F(VmpPos, DecodersOfTheEdgeCases)
{
    // The search start cases change one thing at a time: without IE 5 the decode succeeds with no
    // channel, with two it counts 2, and without IE 4 it fails although the channel is there. For
    // a search result, the hits alone are not enough, as the result word 834 is required.
    const DecodeCase astCases[] = {
        {"search start without channels: count 0", &VMP_CreateQryPosRecordStartMsg_stDesc, Dir::Req,
         {{2, 44}, {4, 8}, {898, 64}, {833, 8}}, 0, nullptr,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QRY_POS_RECORD_START_MSG_S>()->stChannels.Count(), 0u); }},
        {"search start over two channels", &VMP_CreateQryPosRecordStartMsg_stDesc, Dir::Req,
         {{2, 44}, {5, 8}, {5, 8}, {4, 8}, {898, 64}, {833, 8}}, 0, nullptr,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QRY_POS_RECORD_START_MSG_S>()->stChannels.Count(), 2u); }},
        {"search start without a time range fails, logged", &VMP_CreateQryPosRecordStartMsg_stDesc, Dir::Req,
         {{2, 44}, {5, 8}, {898, 64}, {833, 8}}, BP_E_NOTFOUND, "Failed to get IE body[4]", nullptr},
        {"search result without hits: count 0", &VMP_CreateQryPosRecordResultMsg_stDesc, Dir::Rsp, {{834, 4}}, 0,
         nullptr,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QRY_POS_RECORD_RESULT_MSG_S>()->stRecords.Count(), 0u); }},
        {"search result without its result word", &VMP_CreateQryPosRecordResultMsg_stDesc, Dir::Rsp, {{897, 12}},
         BP_E_NOTFOUND, "Failed to get IE body[834]", nullptr},
        {"progress of one item: the same layout under its own name", &VMP_CreateGetPosProgressItemMsg_stDesc, Dir::Rsp,
         {{841, 8}}, 0, nullptr,
         [](const Decoded &st) { EXPECT_NE(st.As<VMP_GET_POS_PROGRESS_ITEM_MSG_S>()->stProgress.Body(), nullptr); }},
        {"display settings answer without 900", &VMP_CreateQryPosDisplayConfMsg_stDesc, Dir::Rsp, {{526, 20}},
         BP_E_NOTFOUND, "Failed to get IE body[900]", nullptr},
    };
    RunDecodeCases(astCases);
}

TEST_F(VmpPos, EncodersOfTheEdgeCases)
{
    // In the failing case the room is 48 bytes, exactly IE 2 with its 4-byte head and 44-byte
    // body. The next add, IE 896, finds no room, so the message keeps IE 2 and the error is both
    // logged and returned.
    const EncodeCase astCases[] = {
        {"search start without channels leaves IE 5 out", &VMP_CreateQryPosRecordStartMsg_stDesc, Dir::Req, nullptr,
         -1, 0, {2, 4, 898, 833}, nullptr},
        {"search result without hits: 834 only", &VMP_CreateQryPosRecordResultMsg_stDesc, Dir::Rsp, nullptr, -1, 0,
         {834}, nullptr},
        {"a failed add is logged and returned", &VMP_CreateAddPosConfigMsg_stDesc, Dir::Req, nullptr, 48, BP_E_NOMEM,
         {2}, "Failed to add IE body[896]"},
    };
    RunEncodeCases(astCases);

    /* Two names, one layout, two codecs. */
    EXPECT_NE(&VMP_CreateGetPosProgressMsg_stDesc, &VMP_CreateGetPosProgressItemMsg_stDesc);
    // Compares the text, so the item codec must keep a name of its own and not take over that of
    // the codec whose layout it shares.
    EXPECT_STREQ(VMP_CreateGetPosProgressItemMsg_stDesc.pszName, "get_pos_progress_item");
}

} // namespace
