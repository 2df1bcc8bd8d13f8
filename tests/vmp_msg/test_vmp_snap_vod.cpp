/*
 * Snapshot, picture and playback codecs: the grab control's optional IE 2,
 * the grab schedule's one-byte count of further channels (low 8 bits of a
 * longer run), decoders that log, stay silent or answer 101, and encoders
 * that log their own texts or answer 100.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_snap_vod.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Runs the snapshot, picture and playback codecs through two tables, one for decoding and one for
// encoding, and compares return codes, log lines and the resulting objects or IE lists. Each row
// names a descriptor and a direction; the shared runners do the work, so a new case is normally
// just a new row. The rows matter most where messages disagree: the same kind of miss may be
// logged, stay silent or return another code, depending on the message.
class VmpSnapVod : public FamilyTest {};

// The number that starts a case name goes with one descriptor: 739 with this one, 11018 with
// kGrabReport, 735 with kGrabPlanCfg, 736 with kGrabPlanQry, and so on.
const VMP_MSG_DESC_S *const kGrabCtrl = &VMP_CreatePicGrabCtrlMsg_stDesc;
const VMP_MSG_DESC_S *const kGrabReport = &VMP_CreatePicGrabReportInnerMsg_stDesc;
const VMP_MSG_DESC_S *const kGrabPlanCfg = &VMP_CreatePicGrabPlanCfgMsg_stDesc;
const VMP_MSG_DESC_S *const kGrabPlanQry = &VMP_CreatePicGrabPlanQryMsg_stDesc;
// Both upload plan messages answer a missing IE 741 with BP_E_NULL, where the other decoders here
// return BP_E_NOTFOUND for a missing mandatory IE.
const VMP_MSG_DESC_S *const kUploadSet = &VMP_CreatePicUploadPlanSetMsg_stDesc;
const VMP_MSG_DESC_S *const kUploadQry = &VMP_CreatePicUploadPlanQryMsg_stDesc;
const VMP_MSG_DESC_S *const kPicData = &VMP_CreateGetPicDataMsg_stDesc;
const VMP_MSG_DESC_S *const kAlarmPic = &VMP_CreateGetAlarmPicMsg_stDesc;
const VMP_MSG_DESC_S *const kSnapshot = &VMP_CreateGetSnapshotMsg_stDesc;
// The two backup messages return BP_E_FAILED when an IE does not fit. The snapshot request, short
// of room at the same 48 bytes, returns BP_E_NOMEM.
const VMP_MSG_DESC_S *const kBackupCancel = &VMP_CreateBackupCancelMsg_stDesc;
const VMP_MSG_DESC_S *const kBackupProgress = &VMP_CreateGetBackupProgressMsg_stDesc;
// Its log texts end in a full stop after the bracket, unlike the common ones, so the expected
// strings below must keep it.
const VMP_MSG_DESC_S *const kAbility = &VMP_CreateGetPlaybackAbilityInnerMsg_stDesc;

// Builds the check for the 735 rows. The wanted count is the run length modulo 256: 255 stays 255,
// 256 becomes 0 and 300 becomes 300 - 256 = 44.
std::function<void(VMP_MSG_OBJ_S *)> ExtraResCount(uint32_t u32Want, bool bPlan)
{
    // Captures by value, because the check runs long after the parameters of this function are
    // gone.
    return [u32Want, bPlan](VMP_MSG_OBJ_S *pstObj) {
        auto *pstMsg = As<VMP_PIC_GRAB_PLAN_CFG_MSG_S>(pstObj);
        EXPECT_EQ(pstMsg->stExtraRes.Count(), u32Want);
        // The address of the run and its count must agree. With 256 IEs 7 the count wraps to 0,
        // and the address has to be null too although the message is full of them.
        EXPECT_EQ(pstMsg->stExtraRes.pstFirst != nullptr, u32Want != 0);
        // Follows IE 9 alone, so a row can show that it is found behind an empty IE 7 run.
        EXPECT_EQ(pstMsg->stPlan.u32Present, bPlan ? 1u : 0u);
    };
}

TEST_F(VmpSnapVod, DecodersFollowTheirRules)
{
    // The fields after the direction are the IE types, the return code, the log text with its
    // level, and the check. A row can expect 0 and a log line together: the 742 and 1817 answers
    // without pictures succeed and still log an error.
    const DecodeCase astCases[] = {
        {"739 without IE 2 decodes with the flag 0", kGrabCtrl, Dir::Req, {5, 743}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_PIC_GRAB_CTRL_MSG_S>(pstObj)->stUserLog.u32Present, 0u); }},
        {"739 with IE 2 sets the flag", kGrabCtrl, Dir::Req, {2, 5, 743}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_PIC_GRAB_CTRL_MSG_S>(pstObj)->stUserLog.u32Present, 1u); }},
        {"11018 without IE 743: logged", kGrabReport, Dir::Req, {5}, BP_E_NOTFOUND, "Failed to get IE body[743]",
         BP_LOG_ERROR, nullptr},
        {"735 full", kGrabPlanCfg, Dir::Req, {2, 5, 8, 812, 7, 7, 7, 9}, 0, nullptr, 0, ExtraResCount(3, true)},
        {"735 without the IE 7 run still finds IE 9", kGrabPlanCfg, Dir::Req, {2, 5, 8, 9}, 0, nullptr, 0,
         ExtraResCount(0, true)},
        {"735 with 255 IE 7", kGrabPlanCfg, Dir::Req, std::vector<uint16_t>{2, 5, 8} + Repeat(7, 255), 0, nullptr, 0, ExtraResCount(255, false)},
        {"735 with 256 IE 7 keeps the low 8 bits: 0", kGrabPlanCfg, Dir::Req, std::vector<uint16_t>{2, 5, 8} + Repeat(7, 256), 0, nullptr, 0,
         ExtraResCount(0, false)},
        {"735 with 300 IE 7 keeps the low 8 bits: 44", kGrabPlanCfg, Dir::Req, std::vector<uint16_t>{2, 5, 8} + Repeat(7, 300), 0, nullptr,
         0, ExtraResCount(44, false)},
        {"735 without IE 8: silent", kGrabPlanCfg, Dir::Req, {2, 5}, BP_E_NOTFOUND, nullptr, 0, nullptr},
        {"736 request without IE 5: silent", kGrabPlanQry, Dir::Req, {}, BP_E_NOTFOUND, nullptr, 0, nullptr},
        {"736 answer without IE 6: silent", kGrabPlanQry, Dir::Rsp, {8, 812}, BP_E_NOTFOUND, nullptr, 0, nullptr},
        {"736 answer without IE 812: logged", kGrabPlanQry, Dir::Rsp, {6, 8}, BP_E_NOTFOUND,
         "Failed to get IE body[812]", BP_LOG_ERROR, nullptr},
        {"736 answer without IE 9", kGrabPlanQry, Dir::Rsp, {6, 8, 812}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_PIC_GRAB_PLAN_QRY_MSG_S>(pstObj)->stPlan.u32Present, 0u); }},
        {"737 without IE 741 fails with 101 though 2, 5 and the IE 7 run are there", kUploadSet, Dir::Req,
         {2, 5, 7, 7}, BP_E_NULL, nullptr, 0, nullptr},
        {"737 without the IE 7 run", kUploadSet, Dir::Req, {2, 5, 741}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_PIC_UPLOAD_PLAN_SET_MSG_S>(pstObj)->stExtraRes.Count(), 0u); }},
        {"738 answer without IE 741: 101", kUploadQry, Dir::Rsp, {}, BP_E_NULL, nullptr, 0, nullptr},
        {"742 answer without pictures: count 0, logged", kPicData, Dir::Rsp, {}, 0, "Failed to get IE body[649]",
         BP_LOG_ERROR,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_GET_PIC_DATA_MSG_S>(pstObj)->stPicInfo.Count(), 0u); }},
        {"742 request without IE 651: logged", kPicData, Dir::Req, {2, 5, 4}, BP_E_NOTFOUND,
         "Failed to get IE body[651]", BP_LOG_ERROR, nullptr},
        {"1817 answer without pictures: count 0, logged", kAlarmPic, Dir::Rsp, {1}, 0, "Failed to get IE body[847]",
         BP_LOG_ERROR,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_GET_ALARM_PIC_MSG_S>(pstObj);
             EXPECT_EQ(pstMsg->stAlarmPic.Count(), 0u);
             // The empty picture run must not stop the decoder before IE 1. That IE is mandatory:
             // two pictures without it end in BP_E_NOTFOUND.
             EXPECT_NE(pstMsg->stServerAddr.Body(), nullptr);
         }},
        {"1817 answer without IE 1: logged", kAlarmPic, Dir::Rsp, {847, 847}, BP_E_NOTFOUND, "Failed to get IE body[1]",
         BP_LOG_ERROR, nullptr},
        {"754 request without the token: logged", kSnapshot, Dir::Req, {2, 5, 503}, BP_E_NOTFOUND,
         "Failed to get IE body[798]", BP_LOG_ERROR, nullptr},
        {"217 answer without IE 602: logged", kBackupProgress, Dir::Rsp, {}, BP_E_NOTFOUND,
         "Failed to get IE body[602]", BP_LOG_ERROR, nullptr},
        {"11041 answer without IE 5033: its own text", kAbility, Dir::Rsp, {}, BP_E_NOTFOUND,
         "Failed to get IE body[5033].", BP_LOG_ERROR, nullptr},
    };
    RunDecodeCases(astCases);
}

TEST_F(VmpSnapVod, EncodersFollowTheirRules)
{
    // The fields after the direction are a function that fills the object, the room in bytes, the
    // return code, the types written, and the log text with its level. Room -1 is used where
    // everything fits. Otherwise it is the sum of the IEs that still fit, headers included: 48 +
    // 12 + 8 holds IEs 2, 5 and 8, so 812 is the first to fail. IEs added before the failure stay
    // in the message.
    const EncodeCase astCases[] = {
        {"739: IE 2 for any flag set", kGrabCtrl, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_PIC_GRAB_CTRL_MSG_S>(pstObj)->stUserLog.u32Present = 2; }, -1, 0,
         {2, 5, 743}, nullptr},
        {"739 from a module: no IE 2", kGrabCtrl, Dir::Req, nullptr, -1, 0, {5, 743}, nullptr},
        {"735: 812 and 9 only when flagged 1", kGrabPlanCfg, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_PIC_GRAB_PLAN_CFG_MSG_S>(pstObj);
             // A flag of 2 leaves IE 812 out, since this encoder wants exactly 1. The 739 encoder
             // above takes the same 2 as set and writes its IE 2.
             pstMsg->stRedundancy.u32Present = 2;
             pstMsg->stPlan.u32Present = 1;
             // Gives the two IEs 7 in the expected list; they stand after IE 8 and before IE 9.
             pstMsg->stExtraRes.SetCount(2);
         },
         -1, 0, {2, 5, 8, 7, 7, 9}, nullptr},
        {"735: a failed IE 812 is logged with its own text", kGrabPlanCfg, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_PIC_GRAB_PLAN_CFG_MSG_S>(pstObj)->stRedundancy.u32Present = 1; },
         48 + 12 + 8, BP_E_NOMEM, {2, 5, 8}, "Failed to encode IE body[812]", BP_LOG_ERROR},
        {"735: a failed leading IE is not logged", kGrabPlanCfg, Dir::Req, nullptr, 48, BP_E_NOMEM, {2}, nullptr},
        {"736 answer: a failed IE 812 is logged", kGrabPlanQry, Dir::Rsp, nullptr, 76 + 8, BP_E_NOMEM, {6, 8},
         "Failed to add IE body[812]", BP_LOG_ERROR},
        {"742 answer without a picture carries no IE", kPicData, Dir::Rsp, nullptr, -1, 0, {}, nullptr},
        {"1817 answer: the pictures, then IE 1", kAlarmPic, Dir::Rsp,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_GET_ALARM_PIC_MSG_S>(pstObj)->stAlarmPic.SetCount(2); }, -1, 0,
         {847, 847, 1}, nullptr},
        {"216: 100 for a failed add, nothing logged", kBackupCancel, Dir::Req, nullptr, 48, BP_E_FAILED, {2}, nullptr},
        {"217 answer: 100 for a failed add", kBackupProgress, Dir::Rsp, nullptr, 0, BP_E_FAILED, {}, nullptr},
        {"754: a failed add is logged", kSnapshot, Dir::Req, nullptr, 48, BP_E_NOMEM, {2},
         "Failed to add IE body[798]", BP_LOG_ERROR},
        {"11041 answer: its own text", kAbility, Dir::Rsp, nullptr, 0, BP_E_NOMEM, {},
         "Failed to add IE body[5033].", BP_LOG_ERROR},
    };
    RunEncodeCases(astCases);
}

} // namespace
