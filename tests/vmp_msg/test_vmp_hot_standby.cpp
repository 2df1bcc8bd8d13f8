/*
 * Hot-standby codecs: what the registry's generic checks cannot know. The
 * parallel answer runs that must be equal (112 otherwise), the runs whose
 * absence counts 0 and the one whose absence fails, and the logged texts.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_hot_standby.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Drives the hot-standby codecs from two tables and then pins the byte layout of one message body.
// A decode row lists the received IEs with their body lengths, then the expected return code, log
// text and, where useful, a check on the decoded object. An encode row prepares a sender and
// states the return code and the IE numbers that must come out, in order. The layout test stands
// apart from the tables because it needs the body itself: it encodes first and fills the fields
// afterwards through the pointer it gets back.
class VmpHotStandby : public FamilyTest {};

// The texts with two counts put the 859 run first: three 857 and two 859 give "(2 3)", and one 858
// with two 859 gives "(2 1)". A required single IE that is absent returns BP_E_NOTFOUND, as 864
// does, while an absent required run (868) or a body that is too short (860 with 4 bytes, 8
// elsewhere) returns BP_E_PARAM.
TEST_F(VmpHotStandby, DecodersOfTheEdgeCases)
{
    const DecodeCase astCases[] = {
        {"backup servers: three 857 and two 859 are refused with 112", &VMP_CreateGetHaBackupServInfoMsg_stDesc,
         Dir::Rsp, {{857, 112}, {857, 112}, {857, 112}, {859, 4}, {859, 4}}, BP_E_GENERAL, "IE num(2 3) not equal.",
         nullptr},
        {"backup servers: a missing 859 run counts 0, unequal to 857", &VMP_CreateGetHaBackupServInfoMsg_stDesc,
         Dir::Rsp, {{857, 112}}, BP_E_GENERAL, "IE num(0 1) not equal.", nullptr},
        {"backup servers: parallel runs", &VMP_CreateGetHaBackupServInfoMsg_stDesc, Dir::Rsp,
         {{857, 112}, {857, 112}, {859, 4}, {859, 4}}, 0, nullptr,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_GET_HA_BACKUP_SERV_INFO_MSG_S>();
             EXPECT_EQ(pstMsg->stServInfo.Count(), 2u);
             EXPECT_EQ(pstMsg->stLinkStatus.Count(), 2u);
         }},
        {"hosts: no entry decodes with count 0", &VMP_CreateGetHaHostInfoMsg_stDesc, Dir::Rsp, {}, 0, nullptr,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_GET_HA_HOST_INFO_MSG_S>();
             EXPECT_EQ(pstMsg->stHostInfo.Count(), 0u);
             // At answers null for an index at or past the count, so an empty list has no entry 0.
             EXPECT_EQ(pstMsg->stLinkStatus.At(0), nullptr);
         }},
        {"hosts: unequal runs", &VMP_CreateGetHaHostInfoMsg_stDesc, Dir::Rsp, {{858, 28}, {859, 4}, {859, 4}},
         BP_E_GENERAL, "IE num(2 1) not equal.", nullptr},
        {"batch add without 866 adds nothing", &VMP_CreateHaChlBatchAddInnerMsg_stDesc, Dir::Req,
         {{2, 44}, {860, 8}}, 0, nullptr,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_HA_CHL_BATCH_ADD_INNER_MSG_S>()->stIpcInfo.Count(), 0u); }},
        {"batch add of two cameras", &VMP_CreateHaChlBatchAddInnerMsg_stDesc, Dir::Req,
         {{2, 44}, {860, 8}, {866, 232}, {866, 232}}, 0, nullptr,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_HA_CHL_BATCH_ADD_INNER_MSG_S>()->stIpcInfo.Count(), 2u); }},
        {"IPC list answer without 866", &VMP_CreateHaQryIpcListMsg_stDesc, Dir::Rsp, {}, 0, nullptr, nullptr},
        {"play request without 868 fails on the count", &VMP_CreateHaVideoPlayReqMsg_stDesc, Dir::Req,
         {{855, 28}, {861, 8}, {2, 44}}, BP_E_PARAM, "Failed to get IE body[868].", nullptr},
        {"link control without the host address", &VMP_CreateHaLinkCtrlMsg_stDesc, Dir::Req,
         {{861, 8}, {860, 8}, {863, 4}, {0, 84}}, BP_E_NOTFOUND, "Failed to get IE body[864].", nullptr},
        {"link control: the answer's 860 is its own member", &VMP_CreateHaLinkCtrlMsg_stDesc, Dir::Rsp,
         {{860, 8, 0x21}}, 0, nullptr,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_HA_LINK_CTRL_MSG_S>();
             ASSERT_NE(pstMsg->stRspHostId.Body(), nullptr);
             // The third number of the IE is the byte its body is filled with, so four bytes of
             // 0x21 read as 0x21212121 in either byte order.
             EXPECT_EQ(pstMsg->stRspHostId.Body()->u32HostId, 0x21212121u);
             // Request and answer both use IE 860 but keep it in different members; the answer
             // must leave the request's member unset.
             EXPECT_EQ(pstMsg->stHostId.pstIe, nullptr);
         }},
        {"an IE shorter than its body is refused", &VMP_CreateHaSendStorStatusMsg_stDesc, Dir::Req,
         {{861, 8}, {860, 4}, {865, 4}}, BP_E_PARAM, "Failed to get IE body[860].", nullptr},
    };
    RunDecodeCases(astCases);
}

TEST_F(VmpHotStandby, EncodersOfTheEdgeCases)
{
    // The number after the setup is the room in bytes, -1 where the row sets no limit. With 24
    // bytes, 861 and 860 fit and 867 does not; the two IEs already added stay in the message. For
    // the backup servers only stServInfo gets a count, and the 859 run must follow it.
    const EncodeCase astCases[] = {
        {"no backup server: no IE at all", &VMP_CreateGetHaBackupServInfoMsg_stDesc, Dir::Rsp, nullptr, -1, 0, {},
         nullptr},
        {"two backup servers: both runs with the first run's count", &VMP_CreateGetHaBackupServInfoMsg_stDesc, Dir::Rsp,
         [](const Sender &st) { st.As<VMP_GET_HA_BACKUP_SERV_INFO_MSG_S>()->stServInfo.SetCount(2); }, -1, 0,
         {857, 857, 859, 859}, nullptr},
        {"an empty play request leaves 868 out", &VMP_CreateHaVideoPlayReqMsg_stDesc, Dir::Req, nullptr, -1, 0,
         {855, 861, 2}, nullptr},
        {"no room for the third IE: its add is logged and returned", &VMP_CreateHaVideoPlayRateMsg_stDesc, Dir::Req,
         nullptr, 24, BP_E_NOMEM, {861, 860}, "Failed to add IE body[867]."},
    };
    RunEncodeCases(astCases);
}

TEST_F(VmpHotStandby, IpcInfoKeepsItsFieldsWhereTheRegistryReadsThem)
{
    Sender stTx(&VMP_CreateHaChlBatchAddInnerMsg_stDesc, Dir::Req);
    auto *pstTx = stTx.As<VMP_HA_CHL_BATCH_ADD_INNER_MSG_S>();
    pstTx->stIpcInfo.SetCount(1);
    // The count has to be set before this call, since the encoder adds as many 866 bodies as the
    // run's count says. The entry is fetched and filled only afterwards.
    ASSERT_EQ(VMP_Encode_Req(stTx.pObj.get()), 0u);
    VMP_HA_IPC_INFO_S *pstInfo = pstTx->stIpcInfo.At(0);
    // Stops the test on null, because the lines below write through the pointer.
    ASSERT_NE(pstInfo, nullptr);
    pstInfo->u32ChlNum = 7;
    strcpy(pstInfo->szChlName, "gate");
    pstInfo->u16Port = 8000;
    pstInfo->u8HaFlag = 1;

    const auto *pu8Body = reinterpret_cast<const uint8_t *>(pstInfo);
    uint16_t u16Port = 0;
    // Reads the port by its offset and not by its member, so moving the field in the struct fails
    // here. The port takes bytes 216 and 217, and the flag is expected at 219.
    memcpy(&u16Port, pu8Body + 216, 2);
    EXPECT_EQ(u16Port, 8000u);
    EXPECT_EQ(pu8Body[4], 7u) << "the channel's low byte at 4";
    EXPECT_STREQ(reinterpret_cast<const char *>(pu8Body + 36), "gate");
    EXPECT_EQ(pu8Body[219], 1u);
}

} // namespace
