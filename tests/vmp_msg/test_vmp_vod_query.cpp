/*
 * Playback query, lock, tag and backup codecs: required runs, the search
 * answer's two runs of one count, the parallel lists of the lock by file
 * name (request: the shortest; answer: equal or nothing), the lock-by-time
 * answer that never fails, and the codecs' own codes and logs.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_vod_query.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// The tests reach the codecs only through such descriptors: table rows hand one to the decode
// helpers, and the encoding tests call its pfnCreate to build the message object.
const VMP_MSG_DESC_S *const kMonth = &VMP_CreateVodQryMonthMsg_stDesc;
const VMP_MSG_DESC_S *const kQry = &VMP_CreateVodQryMsg_stDesc;
const VMP_MSG_DESC_S *const kLockName = &VMP_CreateVodLockByFileNameMsg_stDesc;

// Google Test calls TearDown after the test body has returned, so locals such as Decoded, Sender,
// VmpMsgPtr and VmpObjPtr are already destroyed when the blocks are counted. A block still held
// under kOwner at that point fails the test, so messages and objects must stay in scoped holders
// and never in statics.
class VmpVodQuery : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u); }
};

/* vecHead, then u32N IEs of type u16Type, then vecTail. */
std::vector<uint16_t> With(std::vector<uint16_t> vecHead, uint16_t u16Type, uint32_t u32N,
                           const std::vector<uint16_t> &vecTail = {})
{
    // vecHead is taken by value, so the caller's list stays as it was. With({2, 5, 5}, 4, 50,
    // {629}) yields 3 + 50 + 1 = 54 types; a u32N of 0 would leave just the head and the tail.
    vecHead.insert(vecHead.end(), u32N, u16Type);
    vecHead.insert(vecHead.end(), vecTail.begin(), vecTail.end());
    return vecHead;
}

// The IE types of a row are listed in message order, so position and repetition are part of each
// case. The number after them is the expected return code. The lambda looks at the decoded object;
// rows that expect a failure have nullptr there, since nothing in the object is relied on after an
// error.
TEST_F(VmpVodQuery, DecodeTable)
{
    const std::vector<DecodeCase> vecCases = {
        /* Month query: IE 2 first, both runs required. */
        {"month: 2 first", kMonth, Dir::Req, With({2, 5, 5}, 4, 50, {629}), 0,
         [](const Decoded &st) {
             // The list holds IE 5 twice and IE 4 fifty times, and each repetition is one entry of
             // its run. The single 629 behind the spans is an optional IE and shows up as a
             // present flag, not as a count.
             auto *pstMsg = st.As<VMP_VOD_QRY_MONTH_MSG_S>();
             EXPECT_EQ(pstMsg->stResCode.Count(), 2u);
             EXPECT_EQ(pstMsg->stTimeRange.Count(), 50u) << "the codec keeps every span; the handler uses 48";
             EXPECT_EQ(pstMsg->stStorType.u32Present, 1u);
         }},
        {"month: 5 before 2", kMonth, Dir::Req, {5, 2, 4}, BP_E_PARAM, nullptr},
        {"month: no channel", kMonth, Dir::Req, {2, 4}, BP_E_PARAM, nullptr},
        {"month: no span", kMonth, Dir::Req, {2, 5}, BP_E_PARAM, nullptr},
        {"month answer", kMonth, Dir::Rsp, {506}, 0, nullptr},

        /* Record search. */
        {"search: 130 channels are all kept", kQry, Dir::Req, With({2}, 5, 130, {4}), 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_VOD_QRY_MSG_S>();
             // The codec sets no upper limit here, so a handler with fixed arrays has to apply its
             // own. The request also carries no filter IEs: the decode still returns 0 and leaves
             // an empty run and a zero flag, which is how an omitted filter is told from a given
             // one.
             EXPECT_EQ(pstMsg->stResCode.Count(), 130u);
             EXPECT_EQ(pstMsg->stRecordType.Count(), 0u);
             EXPECT_EQ(pstMsg->stTypeRelation.u32Present, 0u);
         }},
        {"search: no channel", kQry, Dir::Req, {2, 507, 4}, BP_E_PARAM, nullptr},
        {"search: no window", kQry, Dir::Req, {2, 5}, BP_E_NOTFOUND, nullptr},
        {"answer: segments and masks of one count", kQry, Dir::Rsp, {510, 510, 510, 885, 885, 885}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_VOD_QRY_MSG_S>();
             // Segment i belongs to mask i, so both counts have to agree before anyone walks the
             // two runs with one index.
             EXPECT_EQ(pstMsg->stRspRecordFile.Count(), 3u);
             EXPECT_EQ(pstMsg->stRspTypeMask.Count(), 3u);
         }},
        {"answer: fewer masks than segments", kQry, Dir::Rsp, {510, 510, 510, 885, 885}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_VOD_QRY_MSG_S>();
             // Three segments and two masks are cut to two pairs. Index 2 then lies past the run,
             // and At answers nullptr instead of reaching into whatever follows the last mask.
             EXPECT_EQ(pstMsg->stRspRecordFile.Count(), 2u) << "never past the shortest run";
             EXPECT_EQ(pstMsg->stRspTypeMask.At(2), nullptr);
         }},
        {"answer: no masks at all", kQry, Dir::Rsp, {510, 510, 510}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_VOD_QRY_MSG_S>();
             // An entirely missing mask run is not treated as a run of length 0 that would cut the
             // segments to nothing: all 3 segments stay. Code that walks them must therefore test
             // the mask pointer, because At(0) is already nullptr.
             EXPECT_EQ(pstMsg->stRspRecordFile.Count(), 3u);
             EXPECT_EQ(pstMsg->stRspTypeMask.At(0), nullptr);
         }},
        {"answer: masks without segments", kQry, Dir::Rsp, {885, 885}, 0,
         [](const Decoded &st) {
             // The segments lead. With none of them the two masks have nothing to describe, so
             // both counts end at 0 while the decode still returns 0.
             EXPECT_EQ(st.As<VMP_VOD_QRY_MSG_S>()->stRspRecordFile.Count(), 0u);
             EXPECT_EQ(st.As<VMP_VOD_QRY_MSG_S>()->stRspTypeMask.Count(), 0u);
         }},

        /* Locks and files. */
        {"locked files answer without total", &VMP_CreateVodQryLockFileMsg_stDesc, Dir::Rsp, {590, 590},
         BP_E_PARAM, nullptr},
        {"locked files answer with total only", &VMP_CreateVodQryLockFileMsg_stDesc, Dir::Rsp, {589}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_VOD_QRY_LOCK_FILE_MSG_S>()->stRspLockFile.Count(), 0u); }},
        {"set lock: name before flag", &VMP_CreateVodSetLockFileMsg_stDesc, Dir::Req, {2, 5, 585, 587},
         BP_E_PARAM, nullptr},
        {"file info answer without segments", &VMP_CreateVodQryFileInfoMsg_stDesc, Dir::Rsp, {}, 0, nullptr},
        {"time range: no channel", &VMP_CreateVodQryTimeRangeMsg_stDesc, Dir::Req, {2}, BP_E_PARAM, nullptr},
        {"backup: channels and files may be absent", &VMP_CreateVodBackupMsg_stDesc, Dir::Req, {2, 4, 587, 603},
         0, nullptr},

        /* Tags. */
        {"tag query without channel", &VMP_CreateVodTagQryMsg_stDesc, Dir::Req, {2, 4, 659, 661}, BP_E_PARAM,
         nullptr},
        {"tag add without tag", &VMP_CreateVodTagAddMsg_stDesc, Dir::Req, {2}, BP_E_PARAM, nullptr},
        {"tag delete without keys", &VMP_CreateVodTagDelMsg_stDesc, Dir::Req, {2, 5}, BP_E_PARAM, nullptr},
        {"event query without record type", &VMP_CreateVodEventRecordQryMsg_stDesc, Dir::Req, {2, 5, 4, 661},
         BP_E_NOTFOUND, nullptr},

        /* Lock by file name: request lists of one count, the shortest wins. */
        {"lock by name: a shorter name list", kLockName, Dir::Req, {2, 5, 5, 5, 587, 587, 587, 585, 585}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_VOD_LOCK_BY_FILE_NAME_MSG_S>();
             // Three channels, three flags and two names give two usable entries. All the lists
             // are cut, not just the long ones' readers warned, so an index valid for one list is
             // valid for the others.
             EXPECT_EQ(pstMsg->stFileName.Count(), 2u);
             EXPECT_EQ(pstMsg->stResCode.Count(), 2u);
             EXPECT_EQ(pstMsg->stLockFlag.Count(), 2u);
         }},
        {"lock by name: no names", kLockName, Dir::Req, {2, 5, 587}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_VOD_LOCK_BY_FILE_NAME_MSG_S>()->stResCode.Count(), 0u); }},
        {"lock by name answer: three of each", kLockName, Dir::Rsp, {585, 585, 585, 5, 5, 5, 667, 667, 667}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_VOD_LOCK_BY_FILE_NAME_MSG_S>()->stRspFileName.Count(), 3u); }},
        {"lock by name answer: 3 names, 3 channels, 2 states", kLockName, Dir::Rsp,
         {585, 585, 585, 5, 5, 5, 667, 667}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_VOD_LOCK_BY_FILE_NAME_MSG_S>();
             // The answer follows a stricter rule than the request: 3, 3 and 2 entries are not cut
             // to 2 but dropped altogether. The return code is still 0, so a caller sees the
             // mismatch only in the zero counts and the null entries.
             EXPECT_EQ(pstMsg->stRspFileName.Count(), 0u);
             EXPECT_EQ(pstMsg->stRspResCode.Count(), 0u);
             EXPECT_EQ(pstMsg->stRspLockStatus.At(0), nullptr);
         }},

        /* Lock by time: the answer decodes whatever is missing. */
        {"lock by time answer without result", &VMP_CreateVodLockByTimeMsg_stDesc, Dir::Rsp, {5, 585, 4}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_VOD_LOCK_BY_TIME_MSG_S>();
             // What was found stays usable although the result is missing. As the code is 0 either
             // way, each Body of this answer has to be checked for nullptr before it is read.
             EXPECT_NE(pstMsg->stRspFileName.Body(), nullptr);
             EXPECT_EQ(pstMsg->stRspLockResult.Body(), nullptr);
         }},
        {"lock by time answer empty", &VMP_CreateVodLockByTimeMsg_stDesc, Dir::Rsp, {}, 0, nullptr},
        {"lock by time request without window", &VMP_CreateVodLockByTimeMsg_stDesc, Dir::Req, {2, 5, 587},
         BP_E_NOTFOUND, nullptr},

        /* Smart search. */
        {"smart search without rule", &VMP_CreateVodQryMmiByIntgMsg_stDesc, Dir::Req, {2, 5, 4}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_VOD_QRY_MMI_BY_INTG_MSG_S>()->stIntgFilter.u32Present, 0u); }},
        {"smart search answer without spans", &VMP_CreateVodQryMmiByIntgMsg_stDesc, Dir::Rsp, {}, 0, nullptr},

        /* Replay URL and the inner alarm query. */
        {"replay URL with its options", &VMP_CreateVodGetReplayUrlMsg_stDesc, Dir::Req, {2, 1, 5, 885}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_VOD_GET_REPLAY_URL_MSG_S>();
             // Of the options only 885 is in the message, and each one is recorded by itself: the
             // time range and the relation keep the flag 0 and do not make the decode fail.
             EXPECT_EQ(pstMsg->stTypeMask.u32Present, 1u);
             EXPECT_EQ(pstMsg->stTimeRange.u32Present, 0u);
             EXPECT_EQ(pstMsg->stTypeRelation.u32Present, 0u);
         }},
        {"alarm begin time answer missing", &VMP_CreateQryAlarmBeginTimeInnerMsg_stDesc, Dir::Rsp, {},
         BP_E_NOTFOUND, nullptr},
    };
    RunDecodeCases(vecCases);
}

/* The logs the decoders write for what they miss. */
TEST_F(VmpVodQuery, DecoderLogs)
{
    // Return code and log are separate expectations because they do not go together: three of the
    // rows return 0 and still have to write an error line.
    struct Case {
        const char *pszName;
        const VMP_MSG_DESC_S *pstDesc;
        Dir enDir;
        std::vector<uint16_t> vecTypes;
        uint32_t u32Want;
        const char *pszLog;
        uint32_t u32Level;
    };
    const Case astCases[] = {
        {"locked files without channel", &VMP_CreateVodQryLockFileMsg_stDesc, Dir::Req, {2, 4, 587, 588},
         BP_E_PARAM, "Failed to get IE body[5]", BP_LOG_ERROR},
        {"replay URL without address", &VMP_CreateVodGetReplayUrlMsg_stDesc, Dir::Req, {2, 5}, BP_E_NOTFOUND,
         "Failed to get IE body[1]", BP_LOG_ERROR},
        {"replay URL without channel", &VMP_CreateVodGetReplayUrlMsg_stDesc, Dir::Req, {2, 1}, BP_E_NOTFOUND,
         "Failed to find IE body[5].", BP_LOG_ERROR},
        {"lock by time answer without result", &VMP_CreateVodLockByTimeMsg_stDesc, Dir::Rsp, {5, 585, 4}, 0,
         "Failed to call BP_FindMsgIE.", BP_LOG_ERROR},
        {"lock by name answer with a list missing", kLockName, Dir::Rsp, {585, 585, 5, 5}, 0,
         "Failed to call BP_QueryMsgIENum.", BP_LOG_ERROR},
        {"lock by name answer of unequal lists", kLockName, Dir::Rsp, {585, 585, 585, 5, 5, 5, 667, 667}, 0,
         "u16OtherCount=2, u16FileCount=3.", BP_LOG_ERROR},
        {"alarm begin time without channel", &VMP_CreateQryAlarmBeginTimeInnerMsg_stDesc, Dir::Req, {},
         BP_E_NOTFOUND, "Failed to get IE body[5].", BP_LOG_ERROR},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // The capture must exist before the decode starts, or the line would be missed. A new one
        // for each row also keeps a message logged by an earlier row from satisfying the search of
        // a later one.
        VmpLogCapture stLog;
        Decoded st = DecodeTypes(stCase.pstDesc, stCase.enDir, stCase.vecTypes);
        EXPECT_EQ(st.u32Ret, stCase.u32Want);
        const VmpLogCapture::Record *pstRec = stLog.Find(stCase.pszLog);
        // This has to be an ASSERT because the record is dereferenced next. It ends the whole
        // test, so rows after a missing log are not run; the text shows the first captured line to
        // tell a changed wording from silence.
        ASSERT_NE(pstRec, nullptr) << (stLog.Records().empty() ? "no log" : stLog.Records()[0].strLine);
        EXPECT_EQ(pstRec->u32Level, stCase.u32Level);
    }
}

/* Encoders that log return the platform's code; the silent ones 100. */
TEST_F(VmpVodQuery, FailedAdds)
{
    // u32Room decides which add fails. IE 2 takes 48 bytes and IE 1 takes 28, so a room of 0 fails
    // at IE 2, 48 lets IE 2 in and fails at the next one, and 48 + 28 = 76 gets the replay URL as
    // far as IE 5. If the size of an IE body changes, these sums have to change with it.
    struct Case {
        const char *pszName;
        const VMP_MSG_DESC_S *pstDesc;
        uint32_t u32Room;
        uint32_t u32Want;
        const char *pszLog; /* nullptr: nothing logged */
    };
    const Case astCases[] = {
        {"month query", kMonth, 0, BP_E_NOMEM, "Failed to add IE body[2]"},
        {"search", kQry, 0, BP_E_NOMEM, "Failed to add IE body[2]."},
        {"replay URL address", &VMP_CreateVodGetReplayUrlMsg_stDesc, 48, BP_E_NOMEM, "Failed to add IE body[1]"},
        {"replay URL channel", &VMP_CreateVodGetReplayUrlMsg_stDesc, 48 + 28, BP_E_NOMEM,
         "Failed to add IE body[5] to message."},
        {"lock by time", &VMP_CreateVodLockByTimeMsg_stDesc, 48, BP_E_NOMEM, "Failed to call BP_FindMsgIE."},
        {"alarm begin time", &VMP_CreateQryAlarmBeginTimeInnerMsg_stDesc, 0, BP_E_NOMEM,
         "Failed to add IE body[5]."},
        {"set lock: silent 100", &VMP_CreateVodSetLockFileMsg_stDesc, 48, BP_E_FAILED, nullptr},
        {"tag configuration: silent 100", &VMP_CreateVodTagCfgMsg_stDesc, 48, BP_E_FAILED, nullptr},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        VmpLogCapture stLog;
        VmpMsgPtr pMsg = Room(stCase.u32Room);
        // The object is built on the request message and gets no answer message, which is enough
        // for encoding a request. It is declared after pMsg, so it is destroyed first and does not
        // outlive the message it was given.
        VmpObjPtr pObj(stCase.pstDesc->pfnCreate(kOwner, pMsg.get(), nullptr));
        EXPECT_EQ(VMP_Encode_Req(pObj.get()), stCase.u32Want);
        // A silent encoder must leave the capture completely empty. The continue is needed because
        // there is no text to search for in these rows.
        if (stCase.pszLog == nullptr) {
            EXPECT_TRUE(stLog.Records().empty());
            continue;
        }
        EXPECT_NE(stLog.Find(stCase.pszLog), nullptr) << (stLog.Records().empty() ? "" : stLog.Records()[0].strLine);
    }
}

/* The search answer: the handler sets one count, both runs follow it. */
TEST_F(VmpVodQuery, SearchAnswerAddsBothRunsWithOneCount)
{
    Sender stS(kQry, true);
    auto *pstMsg = stS.As<VMP_VOD_QRY_MSG_S>();
    // The count is set before encoding since it tells the encoder how many IEs to add. Only the
    // segment run gets one; the encoder carries it over to the masks, as the count of 2 checked
    // below shows.
    pstMsg->stRspRecordFile.SetCount(2);
    ASSERT_EQ(VMP_Encode_Rsp(stS.pObj.get()), 0u);
    // The runs are written one after the other, all segments and then all masks, not in
    // alternating pairs. The decoder pairs them by index.
    EXPECT_EQ(TypesOf(stS.pRsp.get()), (std::vector<uint16_t>{510, 510, 885, 885}));
    EXPECT_EQ(pstMsg->stRspTypeMask.Count(), 2u);
    // Bodies are filled after the encode, when the IEs exist. The value goes straight into the
    // message, so the copy decoded below, which is taken after this line, contains it.
    pstMsg->stRspTypeMask.At(1)->u64Mask = 0x0C;

    Decoded st = DecodeMsg(kQry, Dir::Rsp, VmpExactCopy(kOwner, stS.pRsp.get()));
    ASSERT_EQ(st.u32Ret, 0u);
    // Reading index 1 and not 0 shows that the position within the run survives the round trip.
    EXPECT_EQ(st.As<VMP_VOD_QRY_MSG_S>()->stRspTypeMask.At(1)->u64Mask, 0x0Cu);
}

} // namespace
