/*
 * Live multicast, talk and local audio codecs: the multicast answers that
 * fail with 112, the optional track run, the talk logs, and the audio
 * binding sent as one element but read as a whole run.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_chl_talk.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Return codes and log lines are checked together for the multicast, talk and audio messages. The
// decode table builds messages from IE types and also requires silence where no log is named. The
// encode tests look at the types sent and at the count left in the object, and the failure table
// limits the buffer so that a chosen add does not fit.
const VMP_MSG_DESC_S *const kQryMc = &VMP_CreateQueryMulticastInfoMsg_stDesc;
const VMP_MSG_DESC_S *const kStartMc = &VMP_CreateStartLiveMulticastMsg_stDesc;
const VMP_MSG_DESC_S *const kSetupTalk = &VMP_CreateUponvifSetupTalkMsg_stDesc;
const VMP_MSG_DESC_S *const kAudio = &VMP_CreateSetAudioChlForMmiMsg_stDesc;

class VmpChlTalk : public ::testing::Test {
protected:
    // Blocks left under kOwner at this point were not released with the test's locals.
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u); }
};

TEST_F(VmpChlTalk, DecodeTable)
{
    struct Case {
        const char *pszName;
        const VMP_MSG_DESC_S *pstDesc;
        Dir enDir;
        std::vector<uint16_t> vecTypes;
        uint32_t u32Want;
        const char *pszLog; /* nullptr: nothing logged */
        std::function<void(const Decoded &)> fnCheck;
    };
    // The reversed talk set-up shows that IEs are found by type, not by position. A missing track
    // run is logged but still returns 0. A missing audio binding returns BP_E_PARAM without a log,
    // whereas a missing 821 is logged.
    const Case astCases[] = {
        {"multicast answer without address", kQryMc, Dir::Rsp, {8}, BP_E_NOTFOUND, "Failed to get IE [1]", nullptr},
        {"multicast start answer with two tracks", kStartMc, Dir::Rsp, {3, 1, 626, 626}, 0, nullptr,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_START_LIVE_MULTICAST_MSG_S>()->stRspTrack.Count(), 2u); }},
        {"multicast start answer without tracks", kStartMc, Dir::Rsp, {3, 1}, 0, "Failed to get IE [626]",
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_START_LIVE_MULTICAST_MSG_S>()->stRspTrack.Count(), 0u); }},
        {"multicast start answer without handle", kStartMc, Dir::Rsp, {1, 626}, BP_E_NOTFOUND,
         "Failed to get IE [3]", nullptr},
        {"talk set-up without direction", kSetupTalk, Dir::Req, {2, 5, 502, 503, 501, 5016, 3}, BP_E_NOTFOUND,
         "Failed to find IE body[5036]", nullptr},
        {"talk set-up in any order", kSetupTalk, Dir::Req, {3, 5036, 5016, 501, 503, 502, 5, 2}, 0, nullptr,
         nullptr},
        {"talk play without connection", &VMP_CreateUponvifPlayTalkMsg_stDesc, Dir::Req, {2, 3}, BP_E_NOTFOUND,
         "Failed to find IE body[5016]", nullptr},
        {"audio binding read as a run", kAudio, Dir::Req, {584, 584, 584, 821}, 0, nullptr,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_SET_AUDIO_CHL_FOR_MMI_MSG_S>();
             // Three 584 are read as three, although the sender below puts in just one.
             EXPECT_EQ(pstMsg->stAudioBind.Count(), 3u) << "the handler uses the first";
         }},
        {"audio binding missing", kAudio, Dir::Req, {821}, BP_E_PARAM, nullptr, nullptr},
        {"audio output parameters missing", kAudio, Dir::Req, {584}, BP_E_NOTFOUND, "Failed to get IE body[821]",
         nullptr},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        VmpLogCapture stLog;
        Decoded st = DecodeTypes(stCase.pstDesc, stCase.enDir, stCase.vecTypes);
        EXPECT_EQ(st.u32Ret, stCase.u32Want);
        // Indexing record 0 in the message is sound because gtest evaluates the streamed part only
        // when the check fails, that is, when there is a record.
        if (stCase.pszLog == nullptr)
            EXPECT_TRUE(stLog.Records().empty()) << stLog.Records()[0].strLine;
        else
            EXPECT_NE(stLog.Find(stCase.pszLog), nullptr);
        if (stCase.fnCheck)
            stCase.fnCheck(st);
    }
}

/* The binding is sent as one element whatever count the handler sets. */
TEST_F(VmpChlTalk, AudioBindingIsSentOnce)
{
    Sender stS(kAudio, false);
    auto *pstMsg = stS.As<VMP_SET_AUDIO_CHL_FOR_MMI_MSG_S>();
    pstMsg->stAudioBind.SetCount(3);
    ASSERT_EQ(VMP_Encode_Req(stS.pObj.get()), 0u);
    EXPECT_EQ(TypesOf(stS.pReq.get()), (std::vector<uint16_t>{584, 821}));
    // The encoder writes the count back to the object: the 3 set above is 1 afterwards, so later
    // code cannot rely on its old value.
    EXPECT_EQ(pstMsg->stAudioBind.Count(), 1u);
}

TEST_F(VmpChlTalk, FailedAdds)
{
    struct Case {
        const char *pszName;
        const VMP_MSG_DESC_S *pstDesc;
        Dir enDir;
        // The room is chosen to let the earlier IEs in. For the query answer 8 bytes hold IE 8 and
        // refuse IE 1, for the talk set-up 48 hold IE 2 and refuse IE 5, and for the audio request
        // 24 hold IE 584 and refuse IE 821.
        uint32_t u32Room;
        uint32_t u32Want;
        const char *pszLog;
    };
    // The two multicast answers turn a failed add into BP_E_GENERAL, while the requests return
    // BP_E_NOMEM. The talk set-up logs "find" even when adding.
    const Case astCases[] = {
        {"multicast query request", kQryMc, Dir::Req, 0, BP_E_NOMEM, "Failed to encode IE [2]"},
        {"multicast query answer", kQryMc, Dir::Rsp, 8, BP_E_GENERAL, "Failed to encode IE [1]"},
        {"multicast start answer", kStartMc, Dir::Rsp, 0, BP_E_GENERAL, "Failed to encode IE [3]"},
        {"talk set-up", kSetupTalk, Dir::Req, 48, BP_E_NOMEM, "Failed to find IE body[5]"},
        {"talk stop", &VMP_CreateUponvifStopTalkMsg_stDesc, Dir::Req, 48, BP_E_NOMEM, "Failed to add IE body[3]"},
        {"audio output parameters", kAudio, Dir::Req, 24, BP_E_NOMEM, "Failed to add IE body[821]"},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        VmpLogCapture stLog;
        // Declared outside both branches, the buffer outlives the object or Sender that is given
        // its raw pointer.
        VmpMsgPtr pRoom = Room(stCase.u32Room);
        uint32_t u32Ret;
        if (stCase.enDir == Dir::Req) {
            VmpObjPtr pObj(stCase.pstDesc->pfnCreate(kOwner, pRoom.get(), nullptr));
            // With one binding set, 584 goes in first and 821 is the add that fails.
            if (stCase.pstDesc == kAudio)
                VMP_As<VMP_SET_AUDIO_CHL_FOR_MMI_MSG_S>(pObj.get())->stAudioBind.SetCount(1);
            u32Ret = VMP_Encode_Req(pObj.get());
        } else {
            Sender stS(stCase.pstDesc, false);
            // The limited buffer becomes the answer here, before the encode; the Sender was built
            // with false and is not asked for one of its own.
            ASSERT_EQ(VMP_CreateRspMsg(stS.pObj.get(), pRoom.get()), 0u);
            u32Ret = VMP_Encode_Rsp(stS.pObj.get());
        }
        EXPECT_EQ(u32Ret, stCase.u32Want);
        // If the expected line is missing, the first captured line is printed, and the test for an
        // empty list keeps index 0 from being read when nothing was logged.
        EXPECT_NE(stLog.Find(stCase.pszLog), nullptr) << (stLog.Records().empty() ? "" : stLog.Records()[0].strLine);
    }
}

} // namespace
