/*
 * Live view and talk codecs: the talk requests read by position (101 for
 * anything out of place), the talk answers that keep what they found, the
 * RTSP play and stop whose two runs must be equal, and the audio settings
 * whose IE 8 goes with IE 5.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_msg.h"
#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_live.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Runs the live view, talk, audio and RTSP codecs through tables of cases, using the helpers of
// the shared fixture. A decode row names a descriptor, a direction and a list of IE types; the
// decoder's return code, an expected log record and, where a check is given, fields of the decoded
// object are compared. An encode row may first set flags or counts on the object, then the code,
// the IE types written and a log text are compared. The last test works outside the tables because
// it looks at the bytes of a body, which a list of types cannot show.
class VmpLive : public FamilyTest {};

// Rows below name these descriptors by number: 100 is kStartLive, 102 kStopLive, 103 kStartTalk,
// 104 kTalk4Mmi, 105 kStopTalk, 505 kTalkList, 748 kAudioIn, 750 kAudioOut, 10007 and 10046 both
// kDescribe, 10008 kSetup, 10009 kPlay and 10010 kStop.
const VMP_MSG_DESC_S *const kStartLive = &VMP_CreateMediaStartLiveMsg_stDesc;
const VMP_MSG_DESC_S *const kStopLive = &VMP_CreateMediaStopLiveMsg_stDesc;
const VMP_MSG_DESC_S *const kStartTalk = &VMP_CreateMediaStartTalkMsg_stDesc;
const VMP_MSG_DESC_S *const kTalk4Mmi = &VMP_CreateMediaStartTalk4MMIMsg_stDesc;
const VMP_MSG_DESC_S *const kStopTalk = &VMP_CreateMediaStopTalkMsg_stDesc;
const VMP_MSG_DESC_S *const kTalkList = &VMP_CreateMediaQryTalklistMsg_stDesc;
const VMP_MSG_DESC_S *const kAudioIn = &VMP_CreateAudioInParamSetMsg_stDesc;
const VMP_MSG_DESC_S *const kAudioOut = &VMP_CreateAudioOutParamSetMsg_stDesc;
const VMP_MSG_DESC_S *const kDescribe = &VMP_CreateMediaDescribeMsg_stDesc;
const VMP_MSG_DESC_S *const kSetup = &VMP_CreateMediaSetupMsg_stDesc;
const VMP_MSG_DESC_S *const kPlay = &VMP_CreateMediaPlayMsg_stDesc;
const VMP_MSG_DESC_S *const kStop = &VMP_CreateMediaStopMsg_stDesc;

// Builds the check for a play or stop row: both runs must report the same count. The kStop row
// uses it too, so the objects of both descriptors must be readable as VMP_MEDIA_PLAY_MSG_S.
std::function<void(VMP_MSG_OBJ_S *)> PlayCount(uint32_t u32Want)
{
    // The count is captured by value because the check runs from the case table after PlayCount
    // has returned; a captured reference would dangle by then.
    return [u32Want](VMP_MSG_OBJ_S *pstObj) {
        auto *pstMsg = static_cast<VMP_MEDIA_PLAY_MSG_S *>(pstObj);
        EXPECT_EQ(pstMsg->stRtspTrack.Count(), u32Want);
        EXPECT_EQ(pstMsg->stHandle.Count(), u32Want);
        // Index u32Want is one past the last entry and must give null. For count 0 that is At(0),
        // so an empty run hands out no entry; for count 2 it is At(2).
        EXPECT_EQ(pstMsg->stHandle.At(u32Want), nullptr);
    };
}

TEST_F(VmpLive, DecodersFollowTheirRules)
{
    // Fields go by position: name, descriptor, direction, IE types in message order, wanted code,
    // wanted log text or null, its level, and a check or null. BP_E_NULL is the 101 of the names.
    // Order matters in the type lists: kStopTalk accepts 2, 3 but refuses 3, 2, although both hold
    // the same IEs. For kPlay, three IE 5017 against two IE 3 give count 0 and still return 0, so
    // unequal runs are dropped whole and not cut to the shorter one.
    const DecodeCase astCases[] = {
        {"100 answer without a track: count 0", kStartLive, Dir::Rsp, {501, 3, 573}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_MEDIA_START_LIVE_MSG_S>(pstObj)->stTrack.Count(), 0u); }},
        {"100 answer with one track", kStartLive, Dir::Rsp, {501, 3, 573, 626}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_MEDIA_START_LIVE_MSG_S>(pstObj)->stTrack.Count(), 1u); }},
        {"100 request without IE 502: 101, silent", kStartLive, Dir::Req, {2, 5, 501, 503}, BP_E_NULL, nullptr, 0,
         nullptr},
        {"102 without IE 3: 101", kStopLive, Dir::Req, {2}, BP_E_NULL, nullptr, 0, nullptr},
        {"102 without IE 2 decodes", kStopLive, Dir::Req, {3}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_MEDIA_STOP_LIVE_MSG_S>(pstObj)->stUserLog.u32Present, 0u); }},
        {"105 as 3, 2: 101", kStopTalk, Dir::Req, {3, 2}, BP_E_NULL, nullptr, 0, nullptr},
        {"105 in order", kStopTalk, Dir::Req, {2, 3}, 0, nullptr, 0, nullptr},
        {"103 in order", kStartTalk, Dir::Req, {2, 5, 5, 501, 501, 502}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_MEDIA_START_TALK_MSG_S>(pstObj);
             // Index 1 is the second of each pair, so these checks show that both IE 5 and both IE
             // 501 were taken, not just the first of each.
             EXPECT_NE(pstMsg->stResCode.At(1), nullptr);
             EXPECT_NE(pstMsg->stMediaAddr.At(1), nullptr);
         }},
        {"103 with one IE 5: 101", kStartTalk, Dir::Req, {2, 5, 501, 501, 502}, BP_E_NULL, nullptr, 0, nullptr},
        {"103 with a stranger between the IE 5: 101", kStartTalk, Dir::Req, {2, 5, 9, 5, 501, 501, 502}, BP_E_NULL,
         nullptr, 0, nullptr},
        {"103 ending early: 101", kStartTalk, Dir::Req, {2, 5, 5, 501, 501}, BP_E_NULL, nullptr, 0, nullptr},
        {"104 with four IE 5", kTalk4Mmi, Dir::Req, {2, 5, 5, 5, 5, 502}, 0, nullptr, 0, nullptr},
        {"104 with three IE 5: 101", kTalk4Mmi, Dir::Req, {2, 5, 5, 5, 502}, BP_E_NULL, nullptr, 0, nullptr},
        {"103 answer cut after the first IE 504 keeps what came before", kStartTalk, Dir::Rsp,
         {3, 501, 501, 504, 573, 573}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) {
             // Traced through the list 3, 501, 501, 504, 573, 573: the handle, both addresses and
             // the first audio setup are read in place, then 573 stands where the second 504
             // should be. Only At(1) of the audio setups stays null, and the call still returns 0.
             auto *pstMsg = As<VMP_MEDIA_START_TALK_MSG_S>(pstObj);
             EXPECT_NE(pstMsg->stHandle.Body(), nullptr);
             EXPECT_NE(pstMsg->stRspMediaAddr.At(1), nullptr);
             EXPECT_NE(pstMsg->stAudioSetup.At(0), nullptr);
             EXPECT_EQ(pstMsg->stAudioSetup.At(1), nullptr);
             // The sessions do not depend on the positional part having been complete: both IE 573
             // are counted although the second 504 is absent.
             EXPECT_EQ(pstMsg->stSession.Count(), 2u);
         }},
        {"104 answer led by a stranger: nothing kept, no failure", kTalk4Mmi, Dir::Rsp, {9, 3}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_MEDIA_START_TALK4MMI_MSG_S>(pstObj)->stHandle.Body(), nullptr); }},
        {"505 request with IE 2 not first: nothing taken, no failure", kTalkList, Dir::Req, {9, 2}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_MEDIA_QRY_TALKLIST_MSG_S>(pstObj)->stUserLog.Body(), nullptr); }},
        {"505 answer without resources: count 0", kTalkList, Dir::Rsp, {}, 0, nullptr, 0, nullptr},
        {"10009 with three IE 5017 and two IE 3: count 0", kPlay, Dir::Req, {2, 5017, 5017, 5017, 3, 3}, 0, nullptr, 0,
         PlayCount(0)},
        {"10010 with two of each", kStop, Dir::Req, {2, 5017, 5017, 3, 3}, 0, nullptr, 0, PlayCount(2)},
        {"10009 without IE 2: 101", kPlay, Dir::Req, {5017, 3}, BP_E_NULL, nullptr, 0, nullptr},
        {"748 with IE 5 but without IE 8 fails", kAudioIn, Dir::Req, {2, 5, 770}, BP_E_NOTFOUND,
         "Failed to get IE body[8]", BP_LOG_ERROR, nullptr},
        {"748 without IE 5 and IE 8: the absence of IE 5 at level 2", kAudioIn, Dir::Req, {2, 770}, 0,
         "Failed to get IE body[5]", BP_LOG_NOTICE,
         [](VMP_MSG_OBJ_S *pstObj) {
             // With IE 5 absent, the missing IE 8 is no error: the flag stays 0, the enable body
             // stays null and decoding goes on to IE 770. Compare the row with IE 5 but no IE 8,
             // which returns BP_E_NOTFOUND.
             auto *pstMsg = As<VMP_AUDIO_IN_PARAM_SET_MSG_S>(pstObj);
             EXPECT_EQ(pstMsg->stResCode.u32Present, 0u);
             EXPECT_EQ(pstMsg->stEnabled.Body(), nullptr);
         }},
        {"748 without IE 770: level 2", kAudioIn, Dir::Req, {2, 5, 8}, 0, "Failed to get IE body[770]",
         BP_LOG_NOTICE, nullptr},
        {"750 with IE 5 and 8 but without IE 10 fails", kAudioOut, Dir::Req, {2, 5, 8, 770, 821}, BP_E_NOTFOUND,
         "Failed to get IE body[10]", BP_LOG_ERROR, nullptr},
        {"750 without IE 821 fails", kAudioOut, Dir::Req, {2, 770}, BP_E_NOTFOUND, "Failed to get IE body[821]",
         BP_LOG_ERROR, nullptr},
        {"10007 answer without IE 504 (a camera without audio): level 1, the describe text", kDescribe, Dir::Rsp,
         {5008}, 0, "Failed to find IE body[504]", BP_LOG_DETAIL, nullptr},
        {"10046 answer without IE 5008 fails", kDescribe, Dir::Rsp, {504}, BP_E_NOTFOUND,
         "Failed to find IE body[5008]", BP_LOG_ERROR, nullptr},
        {"10008 without IE 5017: 101", kSetup, Dir::Req, {2, 5, 502, 503, 501, 5016}, BP_E_NULL, nullptr, 0, nullptr},
    };
    RunDecodeCases(astCases);
}

TEST_F(VmpLive, EncodersFollowTheirRules)
{
    // Fields go by position: name, descriptor, direction, a step that prepares the object or null,
    // the bytes of room for IEs or -1 for no limit, wanted code, IE types written, wanted log text
    // or null. In the kStopTalk row 48 bytes hold just IE 2, a 4-byte header and 44 bytes of body,
    // so the next add fails with BP_E_NOMEM and IE 2 stays in the message. For kPlay only the
    // track count is set, yet two IE 3 follow the two IE 5017: one count drives both runs. The
    // flag of 2 in the kDescribe row shows that IE 504 needs exactly 1, not just a non-zero value.
    const EncodeCase astCases[] = {
        {"103 in its order", kStartTalk, Dir::Req, nullptr, -1, 0, {2, 5, 5, 501, 501, 502}, nullptr},
        {"103 answer, then the sessions", kStartTalk, Dir::Rsp,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_MEDIA_START_TALK_MSG_S>(pstObj)->stSession.SetCount(1); }, -1, 0,
         {3, 501, 501, 504, 504, 573}, nullptr},
        {"104 in its order", kTalk4Mmi, Dir::Req, nullptr, -1, 0, {2, 5, 5, 5, 5, 502}, nullptr},
        {"100 answer without tracks", kStartLive, Dir::Rsp, nullptr, -1, 0, {501, 3, 573}, nullptr},
        {"10009: the two runs with one count", kPlay, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_MEDIA_PLAY_MSG_S>(pstObj)->stRtspTrack.SetCount(2); }, -1, 0,
         {2, 5017, 5017, 3, 3}, nullptr},
        {"10010 with count 0: IE 2 alone", kStop, Dir::Req, nullptr, -1, 0, {2}, nullptr},
        {"748 without IE 5: no IE 8 either", kAudioIn, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_AUDIO_IN_PARAM_SET_MSG_S>(pstObj)->stAudioParam.u32Present = 1; }, -1,
         0, {2, 770}, nullptr},
        {"750 with IE 5: IE 8 and IE 10 go with it", kAudioOut, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_AUDIO_OUT_PARAM_SET_MSG_S>(pstObj)->stResCode.u32Present = 1; }, -1, 0,
         {2, 5, 8, 10, 821}, nullptr},
        {"10007 answer: IE 504 only when flagged 1", kDescribe, Dir::Rsp,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_MEDIA_DESCRIBE_MSG_S>(pstObj)->stAudioSetup.u32Present = 2; }, -1, 0,
         {5008}, nullptr},
        {"105: a failed add returns the platform's code", kStopTalk, Dir::Req, nullptr, 48, BP_E_NOMEM, {2},
         nullptr},
    };
    RunEncodeCases(astCases);
}

// The object is encoded without any field being set, then the two media address entries are read
// back from it, so the test sees what the encoder itself leaves in them.
TEST_F(VmpLive, TalkEncoderLeavesTheMediaAddressesZeroed)
{
    Sender st(kStartTalk, Dir::Req);
    ASSERT_NE(st.pObj, nullptr);
    auto *pstMsg = As<VMP_MEDIA_START_TALK_MSG_S>(st.pObj.get());
    // Encoding has to come before the loop, and a failure ends the test here, since the entries
    // would then say nothing about a finished request.
    ASSERT_EQ(VMP_Encode_Req(st.pObj.get()), 0u);
    for (uint32_t i = 0; i < 2; ++i) {
        const VMP_MEDIA_ADDR_S *pstAddr = pstMsg->stMediaAddr.At(i);
        ASSERT_NE(pstAddr, nullptr);
        // Viewing the address as bytes covers the full sizeof(BP_ADDR_S), padding included, which
        // a comparison member by member would miss. Comparing vectors also lets gtest print the
        // bytes that differ.
        const uint8_t *pu8 = reinterpret_cast<const uint8_t *>(&pstAddr->stAddr);
        EXPECT_EQ(std::vector<uint8_t>(pu8, pu8 + sizeof(BP_ADDR_S)), std::vector<uint8_t>(sizeof(BP_ADDR_S), 0));
    }
}

} // namespace
