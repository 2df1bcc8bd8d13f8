/*
 * Holiday, schedule and guard-agent codecs: the positional holiday decoders
 * that stop where an IE is out of place, the list answer whose dates follow
 * the holidays, silent and logged run counts.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_plan.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Runs tables of decode and encode cases through the holiday, schedule and guard-agent codecs. A
// decode case builds a message from a list of IEs, decodes it and compares the result code, the
// log text and, where a check is given, the decoded object. An encode case may set counts first,
// may limit the room, and then compares the code and the IEs written. Several decoders succeed
// with parts unset, so the checks look at the pointers and counts rather than at the code alone.
class VmpPlan : public FamilyTest {};

TEST_F(VmpPlan, DecodersOfTheEdgeCases)
{
    // IEs are listed as type and body length, with an optional third number as the fill byte. Pay
    // attention to the results that differ for a missing IE: a required run reports the count's
    // BP_E_PARAM, a required single IE reports BP_E_NOTFOUND, and the positional holiday decoders
    // return 0.
    const DecodeCase astCases[] = {
        {"holiday in order", &VMP_CreateAddHolidayMsg_stDesc, Dir::Req, {{2, 44}, {750, 48}, {751, 20}, {751, 20}}, 0,
         nullptr,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_ADD_HOLIDAY_MSG_S>();
             EXPECT_NE(pstMsg->stUserLog.Body(), nullptr);
             EXPECT_NE(pstMsg->stHoliday.Body(), nullptr);
             EXPECT_NE(pstMsg->stDates.At(0), nullptr);
             EXPECT_NE(pstMsg->stDates.At(1), nullptr);
         }},
        {"holiday before IE 2: success, nothing set", &VMP_CreateAddHolidayMsg_stDesc, Dir::Req,
         {{750, 48}, {2, 44}, {751, 20}, {751, 20}}, 0, nullptr,
         [](const Decoded &st) {
             // The first IE is not IE 2, so the walk ends at once although all the needed IEs are
             // present. The code is still 0, which means that a handler has to check each body for
             // null before using it.
             auto *pstMsg = st.As<VMP_ADD_HOLIDAY_MSG_S>();
             EXPECT_EQ(pstMsg->stUserLog.Body(), nullptr);
             EXPECT_EQ(pstMsg->stHoliday.Body(), nullptr);
             EXPECT_EQ(pstMsg->stDates.At(0), nullptr);
         }},
        {"one date: the end date unset", &VMP_CreateModifyHolidayMsg_stDesc, Dir::Req, {{2, 44}, {750, 48}, {751, 20}},
         0, nullptr,
         [](const Decoded &st) {
             // The first date found is the start and the second the end. With only one in the
             // message, slot 1 stays null and the decode still succeeds.
             auto *pstMsg = st.As<VMP_MODIFY_HOLIDAY_MSG_S>();
             EXPECT_NE(pstMsg->stDates.At(0), nullptr);
             EXPECT_EQ(pstMsg->stDates.At(1), nullptr);
         }},
        {"a stranger between the dates ends the walk", &VMP_CreateAddHolidayMsg_stDesc, Dir::Req,
         {{2, 44}, {750, 48}, {751, 20}, {9, 256}, {751, 20}}, 0, nullptr,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_ADD_HOLIDAY_MSG_S>()->stDates.At(1), nullptr); }},
        {"delete without 750: the count's error, silently", &VMP_CreateDelHolidayMsg_stDesc, Dir::Req, {{2, 44}},
         BP_E_PARAM, nullptr, nullptr},
        {"enable without 750", &VMP_CreateEnableHolidayMsg_stDesc, Dir::Req, {{2, 44}}, BP_E_PARAM, nullptr, nullptr},
        {"delete without IE 2: silently", &VMP_CreateDelHolidayMsg_stDesc, Dir::Req, {{750, 48}}, BP_E_NOTFOUND,
         nullptr, nullptr},
        {"list request: a first IE other than 2 leaves it unset", &VMP_CreateQryHolidayListMsg_stDesc, Dir::Req,
         {{5, 8}, {2, 44}}, 0, nullptr,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QRY_HOLIDAY_LIST_MSG_S>()->stUserLog.Body(), nullptr); }},
        {"list answer with no holiday", &VMP_CreateQryHolidayListMsg_stDesc, Dir::Rsp, {}, 0, nullptr,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QRY_HOLIDAY_LIST_MSG_S>()->stHolidays.Count(), 0u); }},
        {"list answer: two holidays, their starts, then their ends", &VMP_CreateQryHolidayListMsg_stDesc, Dir::Rsp,
         {{750, 48}, {750, 48}, {751, 20, 0x51}, {751, 20, 0x52}, {751, 20, 0xE1}, {751, 20, 0xE2}}, 0, nullptr,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_QRY_HOLIDAY_LIST_MSG_S>();
             // The holiday count is the key to the dates: starts fill slots 0 to n-1 and ends n to
             // 2n-1. With n = 2, holiday 1 starts at slot 1 and ends at slot 3.
             uint32_t n = pstMsg->stHolidays.Count();
             ASSERT_EQ(n, 2u);
             // Asserted, not just expected, because the next checks dereference slots 1 and 3.
             ASSERT_EQ(pstMsg->stDates.Count(), 4u);
             // Each body is filled with one repeated byte, so the year of the date filled with
             // 0x52 reads 0x52525252. That identifies which of the four dates a slot refers to.
             EXPECT_EQ(pstMsg->stDates.At(1)->u32Year, 0x52525252u) << "start of holiday 1";
             EXPECT_EQ(pstMsg->stDates.At(n + 1)->u32Year, 0xE2E2E2E2u) << "end of holiday 1";
         }},
        {"list answer short of end dates is never read past", &VMP_CreateQryHolidayListMsg_stDesc, Dir::Rsp,
         {{750, 48}, {750, 48}, {751, 20}, {751, 20}, {751, 20}}, 0, nullptr,
         [](const Decoded &st) {
             // Two holidays need four dates but only three came. The end of holiday 1 would be
             // slot 3, and asking for it gives null instead of memory behind the run.
             auto *pstMsg = st.As<VMP_QRY_HOLIDAY_LIST_MSG_S>();
             EXPECT_EQ(pstMsg->stDates.At(2 + 1), nullptr);
         }},
        {"holiday settings without 529: silently", &VMP_CreateHolidayCfgMsg_stDesc, Dir::Req, {{2, 44}},
         BP_E_NOTFOUND, nullptr, nullptr},
        {"schedule changes without a channel: the count's error, logged",
         &VMP_CreateQueryPlanChangeInfoInnerMsg_stDesc, Dir::Req, {}, BP_E_PARAM, "Failed to get IE body[5]", nullptr},
        {"guard agent settings without captures", &VMP_CreateSetGaInfoMsg_stDesc, Dir::Req, {{2, 44}, {788, 120}}, 0,
         nullptr, [](const Decoded &st) { EXPECT_EQ(st.As<VMP_SET_GA_INFO_MSG_S>()->stCaptures.Count(), 0u); }},
        {"guard agent settings without 788", &VMP_CreateSetGaInfoMsg_stDesc, Dir::Req, {{2, 44}, {789, 44}},
         BP_E_NOTFOUND, "Failed to get IE body[788]", nullptr},
        {"guard agent answer without 788", &VMP_CreateGetGaInfoMsg_stDesc, Dir::Rsp, {{789, 44}}, BP_E_NOTFOUND,
         "Failed to get IE body[788]", nullptr},
        {"capture notice without snapshot channels", &VMP_CreateNotifyGaGrabPicInnerMsg_stDesc, Dir::Req,
         {{5, 8}, {644, 12}}, 0, nullptr, nullptr},
    };
    RunDecodeCases(astCases);
}

// Shows what is left in the message as well as the code: IEs added before a failure stay there, so
// a failed encode leaves a partly filled message.
TEST_F(VmpPlan, EncodersOfTheEdgeCases)
{
    // The number before the expected code is the room for IEs in bytes, -1 for no limit. In the
    // holiday case 124 = 48 + 52 + 24 holds IE 2, IE 750 and one date, each with its 4-byte head,
    // so the second date fails. Likewise 48 holds IE 2 alone and IE 790 fails.
    const EncodeCase astCases[] = {
        {"holiday: 2, 750, start, end", &VMP_CreateAddHolidayMsg_stDesc, Dir::Req, nullptr, -1, 0, {2, 750, 751, 751},
         nullptr},
        {"holiday: stops at the first failed add, silently", &VMP_CreateAddHolidayMsg_stDesc, Dir::Req, nullptr, 124,
         BP_E_NOMEM, {2, 750, 751}, nullptr},
        {"list answer with no holiday has no IE", &VMP_CreateQryHolidayListMsg_stDesc, Dir::Rsp,
         [](const Sender &st) { st.As<VMP_QRY_HOLIDAY_LIST_MSG_S>()->stDates.SetCount(2); }, -1, 0, {}, nullptr},
        {"list answer: one holiday, its two dates", &VMP_CreateQryHolidayListMsg_stDesc, Dir::Rsp,
         [](const Sender &st) {
             auto *pstMsg = st.As<VMP_QRY_HOLIDAY_LIST_MSG_S>();
             // Both counts are set by the caller: one holiday goes with two dates, its start and
             // its end. In the case before, two dates without a holiday produce no IE, so the
             // holiday count decides whether dates are written.
             pstMsg->stHolidays.SetCount(1);
             pstMsg->stDates.SetCount(2);
         },
         -1, 0, {750, 751, 751}, nullptr},
        {"delete with no holiday: IE 2 only", &VMP_CreateDelHolidayMsg_stDesc, Dir::Req, nullptr, -1, 0, {2}, nullptr},
        {"schedule changes with count 0: no IE", &VMP_CreateQueryPlanChangeInfoInnerMsg_stDesc, Dir::Req, nullptr, -1,
         0, {}, nullptr},
        {"guard agent answer: the captures after 788", &VMP_CreateGetGaInfoMsg_stDesc, Dir::Rsp,
         [](const Sender &st) { st.As<VMP_GET_GA_INFO_MSG_S>()->stCaptures.SetCount(2); }, -1, 0, {788, 789, 789},
         nullptr},
        {"manual operation: a failed add is logged", &VMP_CreatePutGaManualOperationMsg_stDesc, Dir::Req, nullptr, 48,
         BP_E_NOMEM, {2}, "Failed to add IE body[790]"},
    };
    RunEncodeCases(astCases);
}

} // namespace
