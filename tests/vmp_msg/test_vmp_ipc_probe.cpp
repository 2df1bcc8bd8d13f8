/*
 * Camera probing and address codecs: the two client probes read by position
 * (102), the probed-camera list led by IE 2 (100) whose two answer runs
 * share one count, and the required address IEs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_ipc_probe.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Checks the codecs that probe for cameras and change their addresses, with one table for each
// direction. The decode rows separate IEs that must stand at a fixed place from those that are
// found wherever they are, and required runs from optional ones. For the probed-camera answer, a
// shared checker compares both runs with one expected count. The encode rows limit the room to
// make an add fail, or set a count or flag and compare the IEs sent.
class VmpIpcProbe : public FamilyTest {};

// Command 1705 takes IE 2 first and IE 570 second; a swapped or incomplete pair returns BP_E_PARAM
// and not BP_E_NOTFOUND.
const VMP_MSG_DESC_S *const kFamily = &VMP_CreateProbeByFamilyMsg_stDesc;
// Command 10116 requires IE 570 but not the 880 run, so two IE 880 alone fail with BP_E_NOTFOUND.
const VMP_MSG_DESC_S *const kFamilyInner = &VMP_CreateProbeByFamilyInnerMsg_stDesc;
const VMP_MSG_DESC_S *const kByIp = &VMP_CreateProbeByIpMsg_stDesc;
// Command 10137 has no use without addresses: an absent 5024 run fails the decode.
const VMP_MSG_DESC_S *const kSpecifyIp = &VMP_CreateProbeBySpecifyIpInnerMsg_stDesc;
// Command 1707 fixes only the first place of its request: 2, 9, 871 decodes with the match flag
// set, while 871, 2 fails although both IEs are there.
const VMP_MSG_DESC_S *const kProbed = &VMP_CreateGetProbedIpcMsg_stDesc;
const VMP_MSG_DESC_S *const kProbedInner = &VMP_CreateGetProbedIpcInnerMsg_stDesc;
const VMP_MSG_DESC_S *const kAddrMod = &VMP_CreateIpcaddrModMsg_stDesc;
// Command 10121 requires IE 670, which is optional in 1709.
const VMP_MSG_DESC_S *const kUcast = &VMP_CreateIpcaddrModbyucastInnerMsg_stDesc;
const VMP_MSG_DESC_S *const kNetMod = &VMP_CreateIpcNetModMsg_stDesc;

// Builds the check for a 1707 answer, so that rows differ only in the expected number of cameras.
std::function<void(VMP_MSG_OBJ_S *)> ProbedCount(uint32_t u32Want)
{
    // The count is captured by value because the check runs after this function has returned.
    return [u32Want](VMP_MSG_OBJ_S *pstObj) {
        auto *pstMsg = As<VMP_GET_PROBED_IPC_MSG_S>(pstObj);
        EXPECT_EQ(pstMsg->stProbedIpc.Count(), u32Want);
        EXPECT_EQ(pstMsg->stAccount.Count(), u32Want);
        // The first index past the shared count must give null. With three IE 572 and two IE 0 the
        // count is 2, so the third camera, which has no login, is dropped from the list.
        EXPECT_EQ(pstMsg->stAccount.At(u32Want), nullptr);
    };
}

TEST_F(VmpIpcProbe, DecodersFollowTheirRules)
{
    // Unequal runs do not fail here, in contrast to the hot-standby answers: the shorter run sets
    // the count of both. Two IE 572 without any IE 0 therefore give an empty list and return 0.
    const DecodeCase astCases[] = {
        {"1705 in order", kFamily, Dir::Req, {2, 570}, 0, nullptr, 0, nullptr},
        {"1705 led by IE 570: 102", kFamily, Dir::Req, {570, 2}, BP_E_PARAM, nullptr, 0, nullptr},
        {"1705 without IE 570: 102", kFamily, Dir::Req, {2}, BP_E_PARAM, nullptr, 0, nullptr},
        {"1706 with a stranger in second place: 102", kByIp, Dir::Req, {2, 9, 571}, BP_E_PARAM, nullptr, 0, nullptr},
        {"1707 led by IE 2, IE 871 anywhere", kProbed, Dir::Req, {2, 9, 871}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_GET_PROBED_IPC_MSG_S>(pstObj)->stMatch.u32Present, 1u); }},
        {"1707 without IE 871", kProbed, Dir::Req, {2}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_GET_PROBED_IPC_MSG_S>(pstObj)->stMatch.u32Present, 0u); }},
        {"1707 not led by IE 2: 100", kProbed, Dir::Req, {871, 2}, BP_E_FAILED, nullptr, 0, nullptr},
        {"1707 empty: 100", kProbed, Dir::Req, {}, BP_E_FAILED, nullptr, 0, nullptr},
        {"1707 answer for an empty probe list: no IE, count 0", kProbed, Dir::Rsp, {}, 0, nullptr, 0, ProbedCount(0)},
        {"1707 answer with two cameras", kProbed, Dir::Rsp, Repeat(572, 2) + Repeat(0, 2), 0, nullptr, 0,
         ProbedCount(2)},
        {"1707 answer with a login missing: the shorter run", kProbed, Dir::Rsp, Repeat(572, 3) + Repeat(0, 2), 0,
         nullptr, 0, ProbedCount(2)},
        {"1707 answer without logins: an empty list", kProbed, Dir::Rsp, Repeat(572, 2), 0, nullptr, 0,
         ProbedCount(0)},
        {"10117 answer as 1707", kProbedInner, Dir::Rsp, Repeat(572, 1) + Repeat(0, 1), 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_GET_PROBED_IPC_INNER_MSG_S>(pstObj)->stAccount.Count(), 1u); }},
        {"10116 without the 880 run: count 0", kFamilyInner, Dir::Req, {570}, 0, nullptr, 0, nullptr},
        {"10116 without IE 570: logged", kFamilyInner, Dir::Req, {880, 880}, BP_E_NOTFOUND,
         "Failed to get IE body[570]", BP_LOG_ERROR, nullptr},
        {"10137 without addresses fails, logged", kSpecifyIp, Dir::Req, {}, BP_E_PARAM, "Failed to get IE body[5024]",
         BP_LOG_ERROR, nullptr},
        {"10137 with two addresses", kSpecifyIp, Dir::Req, {5024, 5024}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_PROBE_BY_SPECIFY_IP_INNER_MSG_S>(pstObj)->stAddr.Count(), 2u); }},
        {"746 answer without IE 756: logged", kAddrMod, Dir::Rsp, {}, BP_E_NOTFOUND, "Failed to get IE body[756]",
         BP_LOG_ERROR, nullptr},
        {"746 without IE 759: logged", kAddrMod, Dir::Req, {2, 577, 604, 605, 0, 755, 757, 8, 758, 761},
         BP_E_NOTFOUND, "Failed to get IE body[759]", BP_LOG_ERROR, nullptr},
        {"10121 without IE 670: logged", kUcast, Dir::Req, {5, 1}, BP_E_NOTFOUND, "Failed to get IE body[670]",
         BP_LOG_ERROR, nullptr},
        {"1709 without IE 670: the flag clear, silent", kNetMod, Dir::Req, {2, 5, 1}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_IPC_NET_MOD_MSG_S>(pstObj)->stMaskGw.u32Present, 0u); }},
    };
    RunDecodeCases(astCases);
}

TEST_F(VmpIpcProbe, EncodersFollowTheirRules)
{
    // An add that fails for lack of room returns BP_E_FAILED in these client probes, where 1700
    // returns BP_E_NOMEM. Room for 48 bytes takes IE 2 and fails on the next IE; room for 0 fails
    // on IE 2 itself. For the 1707 answer only the 572 run gets a count, and the IE 0 run follows
    // it. In 1709 a flag of 2 leaves IE 670 out, since only the value 1 sends it.
    const EncodeCase astCases[] = {
        {"1705: a failed add answers 100", kFamily, Dir::Req, nullptr, 48, BP_E_FAILED, {2}, nullptr},
        {"1706: a failed IE 2 answers 100", kByIp, Dir::Req, nullptr, 0, BP_E_FAILED, {}, nullptr},
        {"1707: a failed IE 2 answers 100", kProbed, Dir::Req, nullptr, 0, BP_E_FAILED, {}, nullptr},
        {"1707 answer for an empty list carries no IE", kProbed, Dir::Rsp, nullptr, -1, 0, {}, nullptr},
        {"1707 answer: both runs with one count", kProbed, Dir::Rsp,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_GET_PROBED_IPC_MSG_S>(pstObj)->stProbedIpc.SetCount(2); }, -1, 0,
         Repeat(572, 2) + Repeat(0, 2), nullptr},
        {"1709: IE 670 only when flagged 1", kNetMod, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_IPC_NET_MOD_MSG_S>(pstObj)->stMaskGw.u32Present = 2; }, -1, 0,
         {2, 5, 1}, nullptr},
    };
    RunEncodeCases(astCases);
}

} // namespace
