/*
 * PoE, bandwidth and upgrade codecs: runs that may be absent, that are
 * required, that are refused empty or added as counted, and optional IEs.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_poe.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Runs decode and encode tables over the PoE, switch port, software upgrade and download codecs.
// The cases differ mainly in what an empty run means: accepted as count 0, refused with
// BP_E_PARAM, or simply not written. Optional single IEs carry a presence flag, which the decoder
// sets and the encoder reads. The shared fixture builds each message, runs the codec and compares
// code, IEs and log.
class VmpPoe : public FamilyTest {};

TEST_F(VmpPoe, DecodersOfTheEdgeCases)
{
    // An absent run of PoE ports is logged and yet decodes with count 0, so a log line does not
    // imply failure here. The switch port, software and camera runs return BP_E_PARAM when they
    // are absent.
    const DecodeCase astCases[] = {
        {"no PoE port: count 0, logged", &VMP_CreateQueryPoeStatusMsg_stDesc, Dir::Rsp, {}, 0,
         "Failed to get IE body[615]",
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QUERY_POE_STATUS_MSG_S>()->stPorts.Count(), 0u); }},
        {"switch ports: the run is required", &VMP_CreateQueryNetportStatusMsg_stDesc, Dir::Rsp, {{890, 4}, {891, 8}},
         BP_E_PARAM, "Failed to get IE body[892]", nullptr},
        {"switch ports", &VMP_CreateQueryNetportStatusMsg_stDesc, Dir::Rsp,
         {{890, 4}, {891, 8}, {892, 20}, {892, 20}}, 0, nullptr,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QUERY_NETPORT_STATUS_MSG_S>()->stPorts.Count(), 2u); }},
        {"newest software without a device: the count's error", &VMP_CreateSoftwareNewestQueryInnerMsg_stDesc,
         Dir::Req, {}, BP_E_PARAM, "Failed to get IE body[608]", nullptr},
        {"camera upgrade states without a camera", &VMP_CreateUpgradeIpcStatInnerMsg_stDesc, Dir::Req, {},
         BP_E_PARAM, "Failed to get IE body[5]", nullptr},
        {"camera upgrade with only IE 5", &VMP_CreateUpgradeIpcInnerMsg_stDesc, Dir::Req, {{5, 8}}, 0, nullptr,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_UPGRADE_IPC_INNER_MSG_S>();
             // Absent optional IEs leave their flags at 0 without an error, so a handler must look
             // at the flag before it uses the source or the path.
             EXPECT_EQ(pstMsg->stSource.u32Present, 0u);
             EXPECT_EQ(pstMsg->stFilePath.u32Present, 0u);
         }},
        {"camera upgrade answer without IE 5", &VMP_CreateUpgradeIpcInnerMsg_stDesc, Dir::Rsp, {}, BP_E_NOTFOUND,
         "Failed to find IE body[5]", nullptr},
    };
    RunDecodeCases(astCases);
}

TEST_F(VmpPoe, EncodersOfTheEdgeCases)
{
    // The empty software list fails before anything is written, so its expected IE list is empty
    // as well. Without a count or flag set, the other codecs write their fixed IEs and succeed.
    const EncodeCase astCases[] = {
        {"no PoE port: no IE", &VMP_CreateQueryPoeStatusMsg_stDesc, Dir::Rsp, nullptr, -1, 0, {}, nullptr},
        {"newest software: an empty list is refused with 102", &VMP_CreateSoftwareNewestQueryInnerMsg_stDesc,
         Dir::Req, nullptr, -1, BP_E_PARAM, {}, nullptr},
        {"newest software: one device", &VMP_CreateSoftwareNewestQueryInnerMsg_stDesc, Dir::Req,
         [](const Sender &st) { st.As<VMP_SOFTWARE_NEWEST_QUERY_INNER_MSG_S>()->stSoftware.SetCount(1); }, -1, 0,
         {608}, nullptr},
        {"switch ports: the run as counted, none for 0", &VMP_CreateQueryNetportStatusMsg_stDesc, Dir::Rsp, nullptr, -1,
         0, {890, 891}, nullptr},
        {"camera upgrade with neither 607 nor 552", &VMP_CreateUpgradeIpcInnerMsg_stDesc, Dir::Req, nullptr, -1, 0,
         {5}, nullptr},
        {"camera upgrade: optional IEs only for a flag of exactly 1", &VMP_CreateUpgradeIpcInnerMsg_stDesc, Dir::Req,
         [](const Sender &st) {
             auto *pstMsg = st.As<VMP_UPGRADE_IPC_INNER_MSG_S>();
             // The flag is compared with 1, not tested for non-zero: 2 leaves IE 607 out, while 1
             // on the file path adds IE 552. The result is therefore 5 and 552.
             pstMsg->stSource.u32Present = 2;
             pstMsg->stFilePath.u32Present = 1;
         },
         -1, 0, {5, 552}, nullptr},
        {"download: the camera only when flagged", &VMP_CreateSystemDownloadInnerMsg_stDesc, Dir::Req, nullptr, -1, 0,
         {552, 609}, nullptr},
    };
    RunEncodeCases(astCases);
}

} // namespace
