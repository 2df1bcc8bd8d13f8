/*
 * Network service codecs: the optional e-mail IEs, the silent 101 of the FTP
 * decoders, the four 4G runs of one count, empty requests and the codes and
 * texts of the VPN and cloud-unbinding codecs.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_net_service.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Checks the codecs for e-mail, DDNS, FTP, 4G, VPN and cloud messages, mostly where an IE is
// missing, a run is uneven or an add fails. Decode rows list IE types with body sizes and compare
// the code, a log text and selected fields. Encode rows prepare the object, may limit the room,
// and compare the code, the types written and a log text. Both tables are run by the shared
// fixture helpers, so a new case is normally just another row.
class VmpNetService : public FamilyTest {};

TEST_F(VmpNetService, DecodersOfTheEdgeCases)
{
    // The code for a missing IE depends on the codec: the FTP rows expect BP_E_NULL, the VPN and
    // cloud rows BP_E_NOTFOUND with a text of their own. The FTP settings row lists what the
    // decoder needs except 740, so the failure can only come from that last IE.
    const DecodeCase astCases[] = {
        {"e-mail settings with neither 627 nor 9", &VMP_CreateEmailCfgMsg_stDesc, Dir::Req, {{2, 44}}, 0, nullptr,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_EMAIL_CFG_MSG_S>();
             EXPECT_EQ(pstMsg->stEmailCfg.u32Present, 0u);
             EXPECT_EQ(pstMsg->stPlan.u32Present, 0u);
         }},
        {"e-mail settings with the schedule only", &VMP_CreateEmailCfgMsg_stDesc, Dir::Req, {{2, 44}, {9, 256}}, 0,
         nullptr,
         [](const Decoded &st) {
             // The schedule is found although 627, which would fill the settings, is absent. The
             // two IEs are independent, and a missing first one must not stop the search for the
             // second.
             auto *pstMsg = st.As<VMP_EMAIL_CFG_MSG_S>();
             EXPECT_EQ(pstMsg->stEmailCfg.u32Present, 0u);
             EXPECT_EQ(pstMsg->stPlan.u32Present, 1u);
         }},
        {"DDNS query without 677", &VMP_CreateQueryDdnsInfoMsg_stDesc, Dir::Req, {{2, 44}}, 0, nullptr,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QUERY_DDNS_INFO_MSG_S>()->stDdnsType.u32Present, 0u); }},
        {"FTP settings without 740: 101, silently", &VMP_CreateFtpServerCfgMsg_stDesc, Dir::Req,
         {{2, 44}, {8, 4}, {1, 24}, {738, 132}, {739, 68}}, BP_E_NULL, nullptr, nullptr},
        {"FTP answer without 738: 101", &VMP_CreateFtpServerQryMsg_stDesc, Dir::Rsp,
         {{8, 4}, {1, 24}, {739, 68}, {740, 4}}, BP_E_NULL, nullptr, nullptr},
        {"FTP test without 738: 101", &VMP_CreateFtpServerTestMsg_stDesc, Dir::Req, {{2, 44}, {1, 24}}, BP_E_NULL,
         nullptr, nullptr},
        {"4G answer: one card", &VMP_CreateQry4gInfoMsg_stDesc, Dir::Rsp, {{5, 8}, {876, 112}, {577, 44}, {540, 40}}, 0,
         nullptr, [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QRY_4G_INFO_MSG_S>()->stDns.Count(), 1u); }},
        {"4G answer: runs of unequal length count the shortest", &VMP_CreateQry4gInfoMsg_stDesc, Dir::Rsp,
         {{5, 8}, {5, 8}, {5, 8}, {876, 112}, {876, 112}, {577, 44}, {577, 44}, {577, 44}, {540, 40}, {540, 40},
          {540, 40}},
         0, nullptr,
         [](const Decoded &st) {
             // The message holds three IE 5, two IE 876, three IE 577 and three IE 540, and the
             // smallest number, 2, becomes the count of each run checked here. An index below the
             // count is thus valid in the four runs alike.
             auto *pstMsg = st.As<VMP_QRY_4G_INFO_MSG_S>();
             EXPECT_EQ(pstMsg->stCards.Count(), 2u);
             EXPECT_EQ(pstMsg->stInfo.Count(), 2u);
             EXPECT_EQ(pstMsg->stDns.Count(), 2u);
             // A third IE 577 is in the message, but it has no matching 876, so index 2 must give
             // null and not that leftover entry.
             EXPECT_EQ(pstMsg->stInfo.At(2), nullptr);
         }},
        {"4G answer: a missing run is logged and makes the count 0", &VMP_CreateQry4gInfoMsg_stDesc, Dir::Rsp,
         {{5, 8}, {876, 112}, {540, 40}}, 0, "Failed to get IE body[577]",
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QRY_4G_INFO_MSG_S>()->stCards.Count(), 0u); }},
        {"extended DDNS state answer", &VMP_CreateQryDdnsExtStatMsg_stDesc, Dir::Rsp, {{542, 4}}, 0, nullptr, nullptr},
        {"e-mail test answer without 844 never fails", &VMP_CreateEmailTestMsg_stDesc, Dir::Rsp, {}, 0, nullptr,
         [](const Decoded &st) {
             // The call returns 0 even for an empty answer, so the code does not tell whether a
             // result came. Callers have to look at the flag or the body, which is why both are
             // checked.
             auto *pstMsg = st.As<VMP_EMAIL_TEST_MSG_S>();
             EXPECT_EQ(pstMsg->stResult.u32Present, 0u);
             EXPECT_EQ(pstMsg->stResult.Body(), nullptr);
         }},
        {"cloud unbinding words its decoder log", &VMP_CreateUnboundCloudMsg_stDesc, Dir::Req, {{2, 44}},
         BP_E_NOTFOUND, "Failed to decode req IE body[530]", nullptr},
        {"VPN settings log in their own words", &VMP_CreateSetVpnMsg_stDesc, Dir::Req, {{2, 44}, {8, 4}},
         BP_E_NOTFOUND, "Failed to get IE [794]", nullptr},
    };
    RunDecodeCases(astCases);
}

TEST_F(VmpNetService, EncodersOfTheEdgeCases)
{
    // Setting one count to 1 on the cards writes one IE of each of the four types, so the card
    // count drives the other runs; left at 0, the answer has no IE. Flags are not tested alike: 2
    // does not add IE 677 to the DDNS query, while 3 adds IE 9 to the e-mail settings. In the VPN
    // row 8 bytes hold IE 8 with its 4-byte header and 4-byte body, so 794 is the add that fails.
    // With no room at all, cloud unbinding and FTP both return BP_E_NOMEM, but only the first logs
    // it.
    const EncodeCase astCases[] = {
        {"4G answer with no card has no IE", &VMP_CreateQry4gInfoMsg_stDesc, Dir::Rsp, nullptr, -1, 0, {}, nullptr},
        {"4G answer with one card: one IE of each type", &VMP_CreateQry4gInfoMsg_stDesc, Dir::Rsp,
         [](const Sender &st) { st.As<VMP_QRY_4G_INFO_MSG_S>()->stCards.SetCount(1); }, -1, 0, {5, 876, 577, 540},
         nullptr},
        {"extended DDNS state: the request is the header alone", &VMP_CreateQryDdnsExtStatMsg_stDesc, Dir::Req,
         nullptr, -1, 0, {}, nullptr},
        {"DDNS query: 677 only for a flag of exactly 1", &VMP_CreateQueryDdnsInfoMsg_stDesc, Dir::Req,
         [](const Sender &st) { st.As<VMP_QUERY_DDNS_INFO_MSG_S>()->stDdnsType.u32Present = 2; }, -1, 0, {2},
         nullptr},
        {"e-mail settings: any non-zero flag adds", &VMP_CreateEmailCfgMsg_stDesc, Dir::Req,
         [](const Sender &st) { st.As<VMP_EMAIL_CFG_MSG_S>()->stPlan.u32Present = 3; }, -1, 0, {2, 9}, nullptr},
        {"VPN answer: a failed add is 112", &VMP_CreateQueryVpnMsg_stDesc, Dir::Rsp, nullptr, 8, BP_E_GENERAL, {8},
         "Failed to encode IE [794]"},
        {"cloud unbinding: a failed add is logged", &VMP_CreateUnboundCloudMsg_stDesc, Dir::Req, nullptr, 0,
         BP_E_NOMEM, {}, "Failed to encode req IE body[2]"},
        {"FTP settings: a failed add is not logged", &VMP_CreateFtpServerCfgMsg_stDesc, Dir::Req, nullptr, 0,
         BP_E_NOMEM, {}, nullptr},
    };
    RunEncodeCases(astCases);
}

} // namespace
