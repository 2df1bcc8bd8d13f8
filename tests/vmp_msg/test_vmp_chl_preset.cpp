/*
 * PTZ preset, cruise and track codecs: the silent positional decoders (an
 * early end leaves the rest absent, a misplaced IE is 102), the cruise
 * answer's states that follow the cruises' count, and the logging look-up
 * codecs.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_chl_preset.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Covers two kinds of decoder. The preset and cruise request decoders compare the type at each
// place in turn, so the end of the message stops them with success and a wrong type with
// BP_E_PARAM. The track decoders look for the IEs they need and report a miss as BP_E_NOTFOUND
// with a log line. Success from the first kind therefore does not mean that the IEs are there: a
// reader has to test pstIe. The cruise answer adds a count that cruises and states share.
const VMP_MSG_DESC_S *const kSetPreset = &VMP_CreateSetPresetMsg_stDesc;
const VMP_MSG_DESC_S *const kQryPreset = &VMP_CreateQueryPresetMsg_stDesc;
const VMP_MSG_DESC_S *const kQryCruise = &VMP_CreateQueryCruiseMsg_stDesc;
const VMP_MSG_DESC_S *const kSetCruise = &VMP_CreateSetCruiseMsg_stDesc;

class VmpChlPreset : public ::testing::Test {
protected:
    // A refused decode must release its blocks as well; the objects of the test body are destroyed
    // before this runs.
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u); }
};

TEST_F(VmpChlPreset, PositionalDecoders)
{
    using SP = VMP_SET_PRESET_MSG_S;
    using SC = VMP_SET_CRUISE_MSG_S;
    // Builds a check of which IE addresses the decoder has set; the flags are captured by value
    // because the check outlives this call.
    auto SpKept = [](bool a, bool b, bool c) {
        return [=](const Decoded &st) {
            auto *pstMsg = st.As<SP>();
            EXPECT_EQ(pstMsg->stUserLog.pstIe != nullptr, a);
            EXPECT_EQ(pstMsg->stResCode.pstIe != nullptr, b);
            EXPECT_EQ(pstMsg->stPresetIndex.pstIe != nullptr, c);
        };
    };
    // With {2, 555} the second place holds 555 where 5 is expected, so the message is refused
    // although both types belong to it. With {2, 5, 555, 999} the walk ends at the third place and
    // the stranger is not looked at.
    const std::vector<DecodeCase> vecCases = {
        {"no IE at all", kSetPreset, Dir::Req, {}, 0, SpKept(false, false, false)},
        {"only the user", kSetPreset, Dir::Req, {2}, 0, SpKept(true, false, false)},
        {"user and channel", kSetPreset, Dir::Req, {2, 5}, 0, SpKept(true, true, false)},
        {"all three", kSetPreset, Dir::Req, {2, 5, 555}, 0, SpKept(true, true, true)},
        {"a stranger after all three", kSetPreset, Dir::Req, {2, 5, 555, 999}, 0, SpKept(true, true, true)},
        {"channel first", kSetPreset, Dir::Req, {5}, BP_E_PARAM, nullptr},
        {"preset before the channel", kSetPreset, Dir::Req, {2, 555}, BP_E_PARAM, nullptr},
        {"a cruise in the preset's place", kSetPreset, Dir::Req, {2, 5, 559}, BP_E_PARAM, nullptr},
        {"cruise: 2, 559, 5", kSetCruise, Dir::Req, {2, 559, 5}, BP_E_PARAM, nullptr},
        {"cruise: 2, 5, 559", kSetCruise, Dir::Req, {2, 5, 559}, 0,
         [](const Decoded &st) { EXPECT_NE(st.As<SC>()->stCruise.Body(), nullptr); }},
        {"preset query: channel missing", kQryPreset, Dir::Req, {2}, 0, nullptr},
        {"preset query answer empty", kQryPreset, Dir::Rsp, {}, 0, nullptr},
        {"preset query answer of another IE", kQryPreset, Dir::Rsp, {5, 556}, BP_E_PARAM, nullptr},
        {"cruise query: user after channel", kQryCruise, Dir::Req, {5, 2}, BP_E_PARAM, nullptr},
    };
    RunDecodeCases(vecCases);

    /* Neither a refusal nor an early end is logged. */
    for (const std::vector<uint16_t> &vecTypes : {std::vector<uint16_t>{2, 559, 5}, std::vector<uint16_t>{2}}) {
        // A new capture for each list keeps the lines of the two outcomes apart.
        VmpLogCapture stLog;
        Decoded st = DecodeTypes(kSetCruise, Dir::Req, vecTypes);
        // The list of one is the early end, a success; the list of three has the cruise in the
        // channel's place.
        EXPECT_EQ(st.u32Ret, vecTypes.size() == 1 ? 0u : BP_E_PARAM);
        EXPECT_TRUE(stLog.Records().empty());
    }
}

TEST_F(VmpChlPreset, CruiseAnswerCountsTheCruises)
{
    // Where there are states, the cruise count can shrink to theirs: four cruises with two states
    // count 2. With no state at all it stays 4, so a reader must test the state entry for null
    // before using it.
    const std::vector<DecodeCase> vecCases = {
        {"four and four", kQryCruise, Dir::Rsp, {559, 559, 559, 559, 707, 707, 707, 707}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_QUERY_CRUISE_MSG_S>();
             EXPECT_EQ(pstMsg->stRspCruise.Count(), 4u);
             EXPECT_NE(pstMsg->stRspCruiseState.At(3), nullptr);
         }},
        {"no states", kQryCruise, Dir::Rsp, {559, 559, 559, 559}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_QUERY_CRUISE_MSG_S>();
             EXPECT_EQ(pstMsg->stRspCruise.Count(), 4u);
             EXPECT_EQ(pstMsg->stRspCruiseState.At(0), nullptr);
         }},
        {"fewer states than cruises", kQryCruise, Dir::Rsp, {559, 559, 559, 559, 707, 707}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QUERY_CRUISE_MSG_S>()->stRspCruise.Count(), 2u); }},
        {"nothing", kQryCruise, Dir::Rsp, {}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QUERY_CRUISE_MSG_S>()->stRspCruise.Count(), 0u); }},
    };
    RunDecodeCases(vecCases);

    // The count set on the cruises settles both runs: 4 gives four IE 559 and then four IE 707,
    // while 0 gives an empty message with success, which the decoder accepts too.
    for (uint32_t u32Count : {4u, 0u}) {
        SCOPED_TRACE(u32Count);
        Sender stS(kQryCruise, true);
        stS.As<VMP_QUERY_CRUISE_MSG_S>()->stRspCruise.SetCount(u32Count);
        ASSERT_EQ(VMP_Encode_Rsp(stS.pObj.get()), 0u);
        std::vector<uint16_t> vecWant(u32Count, 559);
        vecWant.insert(vecWant.end(), u32Count, 707);
        EXPECT_EQ(TypesOf(stS.pRsp.get()), vecWant);
    }
}

TEST_F(VmpChlPreset, LookUpCodecsLogTheirMisses)
{
    struct Case {
        const char *pszName;
        const VMP_MSG_DESC_S *pstDesc;
        Dir enDir;
        std::vector<uint16_t> vecTypes;
        const char *pszLog;
    };
    // The log names the absent IE wherever the present ones stand: {5, 2} misses 557 and {557, 5}
    // misses 2. A positional decoder would refuse both lists with BP_E_PARAM and no line.
    const Case astCases[] = {
        {"track query without channel", &VMP_CreateQueryTrackMsg_stDesc, Dir::Req, {2}, "Failed to get IE body[5]"},
        {"track query answer empty", &VMP_CreateQueryTrackMsg_stDesc, Dir::Rsp, {}, "Failed to get IE body[558]"},
        {"track start without track", &VMP_CreateStartRecordTrackMsg_stDesc, Dir::Req, {5, 2},
         "Failed to get IE body[557]"},
        {"track stop without user", &VMP_CreateStopRecordTrackMsg_stDesc, Dir::Req, {557, 5},
         "Failed to get IE body[2]"},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        VmpLogCapture stLog;
        Decoded st = DecodeTypes(stCase.pstDesc, stCase.enDir, stCase.vecTypes);
        EXPECT_EQ(st.u32Ret, BP_E_NOTFOUND);
        EXPECT_NE(stLog.Find(stCase.pszLog), nullptr);
    }
}

TEST_F(VmpChlPreset, FailedAdds)
{
    struct Case {
        const char *pszName;
        const VMP_MSG_DESC_S *pstDesc;
        const char *pszLog; /* nullptr: nothing logged */
    };
    const Case astCases[] = {
        {"track start logs", &VMP_CreateStartRecordTrackMsg_stDesc, "Failed to add IE body[5]"},
        {"set preset is silent", kSetPreset, nullptr},
        {"set cruise is silent", kSetCruise, nullptr},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // Opened before the set-up, so in the silent rows creating the object must not log either.
        VmpLogCapture stLog;
        // IE 2 with its header takes 48 bytes, so the track start gets that far and has no room
        // for the 12 bytes of IE 5.
        VmpMsgPtr pRoom = Room(48);
        VmpObjPtr pObj(stCase.pstDesc->pfnCreate(kOwner, pRoom.get(), nullptr));
        // Whether the codec logs or not, the caller gets the platform's code unchanged.
        EXPECT_EQ(VMP_Encode_Req(pObj.get()), BP_E_NOMEM);
        if (stCase.pszLog == nullptr)
            EXPECT_TRUE(stLog.Records().empty());
        else
            EXPECT_NE(stLog.Find(stCase.pszLog), nullptr);
    }
}

} // namespace
