/*
 * Alarm, arming and linkage codecs: what may be absent from an alarm report,
 * the two monitor runs of one count, the positional serial decoder, the
 * empty active-alarm list, one-byte counts and the unlogged answer IEs.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_alarm_link.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Feeds hand-built messages to the alarm and linkage decoders and runs prepared objects through
// the encoders, comparing return codes, log texts and the IEs found or added. Both table tests
// hand their rows to a shared runner; a row names a message descriptor, a direction, the input,
// the expected result and, where needed, a callback. For decoding the callback inspects the
// finished object, for encoding it fills the object beforehand. The copy-to test stands apart
// because its message needs 256 equal IEs and is built in a loop.
class VmpAlarmLink : public FamilyTest {};

// The rows tell three outcomes apart: a missing required single IE gives BP_E_NOTFOUND, a required
// run without entries gives BP_E_PARAM, and a missing optional IE returns 0 and leaves its count
// or flag at 0.
TEST_F(VmpAlarmLink, DecodersOfTheEdgeCases)
{
    // Each input IE is a pair of type and size. The serial rows show that position counts: 700
    // alone decodes, while the same IE behind IE 2 is refused although it is present.
    const DecodeCase astCases[] = {
        {"alarm report without users and text", &VMP_CreateAlmEventMsg_stDesc, Dir::Req, {{5007, 20}}, 0, nullptr,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_ALARM_REPORT_MSG_S>();
             EXPECT_EQ(pstMsg->stUsers.Count(), 0u);
             // The flag stays 0 because IE 5037 is not in the message; the return code does not
             // report its absence.
             EXPECT_EQ(pstMsg->stPosData.u32Present, 0u);
         }},
        {"alarm report of a locked user", &VMP_CreateAlmEventMsg_stDesc, Dir::Req, {{5007, 20}, {2, 44}}, 0, nullptr,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_ALARM_REPORT_MSG_S>()->stUsers.Count(), 1u); }},
        {"alarm report without 5007", &VMP_CreateAlmEventMsg_stDesc, Dir::Req, {{2, 44}}, BP_E_NOTFOUND,
         "Failed to get IE body[5007]", nullptr},
        {"abilities: a run that cannot be counted fails, logged", &VMP_CreateAlarmAbilityMsg_stDesc, Dir::Req, {},
         BP_E_PARAM, "Failed to get IE body[5005]", nullptr},
        {"active alarms: none", &VMP_CreateQryDevTotalAlarmMsg_stDesc, Dir::Rsp, {{8, 4}}, 0, nullptr,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QRY_DEV_TOTAL_ALARM_MSG_S>()->stAlarms.Count(), 0u); }},
        {"monitor: without any run the IE 8 count fails", &VMP_CreateLinkMonitorMsg_stDesc, Dir::Req, {{3, 4}},
         BP_E_PARAM, "Failed to get IE body[8]", nullptr},
        {"monitor: channels without states fail", &VMP_CreateLinkMonitorMsg_stDesc, Dir::Req,
         {{3, 4}, {5, 8}, {5, 8}}, BP_E_PARAM, "Failed to get IE body[8]", nullptr},
        {"monitor: states without channels count 0", &VMP_CreateLinkMonitorMsg_stDesc, Dir::Req, {{3, 4}, {8, 4}}, 0,
         "Failed to get IE body[5]",
         [](const Decoded &st) {
             // The IE 5 run may be missing, which is logged and counted as 0, but the IE 8 run may
             // not. The shared count is the smaller one, min(0, 1) = 0.
             auto *pstMsg = st.As<VMP_LINK_MONITOR_MSG_S>();
             EXPECT_EQ(pstMsg->stChannels.Count(), 0u);
             EXPECT_EQ(pstMsg->stStates.Count(), 0u);
             // At() goes by the shared count, so the one IE 8 in the message cannot be reached.
             EXPECT_EQ(pstMsg->stStates.At(0), nullptr);
         }},
        {"monitor: runs of unequal length count the shorter", &VMP_CreateLinkMonitorMsg_stDesc, Dir::Req,
         {{3, 4}, {5, 8}, {5, 8}, {5, 8}, {8, 4}, {8, 4}}, 0, nullptr,
         [](const Decoded &st) {
             // Three IE 5 against two IE 8 give min(3, 2) = 2 for both runs, and the third channel
             // is dropped without an error.
             auto *pstMsg = st.As<VMP_LINK_MONITOR_MSG_S>();
             EXPECT_EQ(pstMsg->stChannels.Count(), 2u);
             EXPECT_EQ(pstMsg->stStates.Count(), 2u);
             EXPECT_EQ(pstMsg->stChannels.At(2), nullptr);
         }},
        {"serial data first", &VMP_CreateSerialRecvDataMsg_stDesc, Dir::Req, {{700, 260}}, 0, nullptr, nullptr},
        {"serial data behind another IE is refused with 102", &VMP_CreateSerialRecvDataMsg_stDesc, Dir::Req,
         {{2, 44}, {700, 260}}, BP_E_PARAM, nullptr, nullptr},
        {"an empty serial message is refused with 102", &VMP_CreateSerialRecvDataMsg_stDesc, Dir::Req, {}, BP_E_PARAM,
         nullptr, nullptr},
        {"camera-offline answer: missing 8 and 685 are noted, not fatal", &VMP_CreateIpcofflineLinkageQryMsg_stDesc,
         Dir::Rsp, {{6, 72}, {527, 116}}, 0, "Failed to get IE body[685]",
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_IPCOFFLINE_LINKAGE_QRY_MSG_S>();
             EXPECT_EQ(pstMsg->stEnabled.u32Present, 0u);
             EXPECT_EQ(pstMsg->stActions.Count(), 1u);
         }},
        {"camera-offline answer without 6: silent", &VMP_CreateIpcofflineLinkageQryMsg_stDesc, Dir::Rsp,
         {{8, 4}, {685, 20}}, BP_E_NOTFOUND, nullptr, nullptr},
    };
    RunDecodeCases(astCases);
}

/* The copy-to run counts in one byte: a 256th entry is not representable. */
TEST_F(VmpAlarmLink, CopyToRunCountsInOneByte)
{
    // IE 685 goes behind the 256 copies of IE 7, so finding it later proves that an overlong run
    // does not hide what follows.
    std::vector<VmpIeSpec> vecIes = {{2, 44}, {5, 8}};
    for (int i = 0; i < 256; ++i)
        vecIes.push_back({7, 8});
    vecIes.push_back({685, 20});
    VmpLogCapture stQuiet(BP_LOG_SEVERE);
    Decoded stRx = DecodeMsg(&VMP_CreateIpcofflineLinkageCfgMsg_stDesc, Dir::Req, VmpBuildMsg(kOwner, vecIes));
    ASSERT_EQ(stRx.u32Ret, 0u);
    auto *pstRx = stRx.As<VMP_IPCOFFLINE_LINKAGE_CFG_MSG_S>();
    // The count stops at 255. Plain byte arithmetic would turn 256 into 0 and make the run look
    // empty.
    EXPECT_EQ(pstRx->stCopyTo.u8Count, 255u);
    EXPECT_NE(pstRx->stCopyTo.At(254), nullptr);
    EXPECT_EQ(pstRx->stCopyTo.At(255), nullptr);
    EXPECT_NE(pstRx->stExtra.Body(), nullptr);
}

// Presence flags are not tested alike: a value of 2 adds IE 5037 to the alarm report, but leaves
// IE 8 out of the camera-offline settings, where just 1 counts.
TEST_F(VmpAlarmLink, EncodersOfTheEdgeCases)
{
    // The number behind the callback limits the room: -1 sets no limit, 0 makes the first add
    // fail, and 76 holds IE 6 but not the 527 behind it. IEs added before a failure stay in the
    // message, hence the expected {6}.
    const EncodeCase astCases[] = {
        {"no active alarm: IE 8 only, noted, success", &VMP_CreateQryDevTotalAlarmMsg_stDesc, Dir::Rsp, nullptr, -1, 0,
         {8}, "AlarmNums equal to zero"},
        {"two active alarms", &VMP_CreateQryDevTotalAlarmMsg_stDesc, Dir::Rsp,
         [](const Sender &st) { st.As<VMP_QRY_DEV_TOTAL_ALARM_MSG_S>()->stAlarms.SetCount(2); }, -1, 0, {8, 813, 813},
         nullptr},
        {"monitor with count 0: IE 3 only", &VMP_CreateLinkMonitorMsg_stDesc, Dir::Req, nullptr, -1, 0, {3}, nullptr},
        {"monitor: both runs with one count", &VMP_CreateLinkMonitorMsg_stDesc, Dir::Req,
         [](const Sender &st) { st.As<VMP_LINK_MONITOR_MSG_S>()->stChannels.SetCount(2); }, -1, 0, {3, 5, 5, 8, 8},
         nullptr},
        {"pop-up: the header alone", &VMP_CreatePopWindowMsg_stDesc, Dir::Req, nullptr, -1, 0, {}, nullptr},
        {"alarm report: text for any set flag", &VMP_CreateAlmEventMsg_stDesc, Dir::Req,
         [](const Sender &st) { st.As<VMP_ALARM_REPORT_MSG_S>()->stPosData.u32Present = 2; }, -1, 0, {5007, 5037},
         nullptr},
        {"alarm report: a failed add is logged", &VMP_CreateAlmEventMsg_stDesc, Dir::Req, nullptr, 0, BP_E_NOMEM, {},
         "Failed to add IE body[5007]"},
        {"camera-offline settings: 8 only for a flag of exactly 1", &VMP_CreateIpcofflineLinkageCfgMsg_stDesc,
         Dir::Req, [](const Sender &st) { st.As<VMP_IPCOFFLINE_LINKAGE_CFG_MSG_S>()->stEnabled.u32Present = 2; }, -1, 0,
         {2, 5, 685}, nullptr},
        {"camera-offline answer: a failed 6 is not logged", &VMP_CreateIpcofflineLinkageQryMsg_stDesc, Dir::Rsp,
         nullptr, 0, BP_E_NOMEM, {}, nullptr},
        {"camera-offline answer: a failed 527 run is logged", &VMP_CreateIpcofflineLinkageQryMsg_stDesc, Dir::Rsp,
         [](const Sender &st) { st.As<VMP_IPCOFFLINE_LINKAGE_QRY_MSG_S>()->stActions.SetCount(1); }, 76, BP_E_NOMEM,
         {6}, "Failed to add IE body[527]"},
        {"alarm counters word their failed add", &VMP_CreateGetAlarmNumTypeMsg_stDesc, Dir::Rsp, nullptr, 0,
         BP_E_NOMEM, {}, "Failed to encore IE body[5015]"},
    };
    RunEncodeCases(astCases);
}

} // namespace
