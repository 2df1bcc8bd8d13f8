/*
 * The engine's rules, each shown on a small message declared in the
 * codec form (vmp_test_msgs.h): the three decoder rules, optional IEs, runs of every count
 * width with bounds, runs sharing a count, positional IEs, alternatives,
 * variable and repeated IEs, the encoder's rules on a failed add or an add
 * without address, and the sides of one direction that disagree.
 */
#include <endian.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_def.h"
#include "tests/vmp_msg/vmp_test_msgs.h"
#include "tests/vmp_msg/vmp_test_util.h"

/* One entry whose code and absence log are its own, not its direction's. */
struct T_CODE_MSG_S : VMP_MSG_OBJ_S {
    // Has no code or log of its own, so its absence follows the request's silent rule and gives
    // BP_E_NULL.
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUser;
    // Overrides the request's rules on both sides: absence gives BP_E_FAILED with an error log, a
    // failed add gives BP_E_GENERAL with another text.
    VMP_IE_ONE<VMP_U32_S> stRole;
    // Leads group 1 in the response. If the two lengths differ, the decode fails with this entry's
    // BP_E_GENERAL instead of the usual BP_E_PARAM.
    VMP_IE_RUN<VMP_RES_CODE_S> stCodes;
    // Must be there. Its log text takes two numbers, the IE type and the code returned, as in
    // "Failed to find IE[536].Err:112.".
    VMP_IE_RUN<VMP_U32_S> stStates;
};
VMP_MSG_DECL(VMP_CreateTestCodeMsg, T_CODE_MSG_S);
// The modifiers on an entry win over the rule given first for the direction. The request rule is
// silent, so a log record from a request decode can come from stRole alone, which the test uses to
// tell the two apart.
VMP_MSG_DEF(VMP_CreateTestCodeMsg, T_CODE_MSG_S, "t_code", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_101, VMP_ENC_PASS,
                    VMP_IE(stUser, VMP_IE_USER_LOG),
                    VMP_IE(stRole, 5039).Code(BP_E_FAILED).AddCode(BP_E_GENERAL).LogAbsent(BP_LOG_ERROR).LogAdd()
                        .Text("Failed to get IE %d.").AddText("Failed to add IE %u.")),
            VMP_RSP(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stCodes, VMP_IE_RES_CODE).Group(1).GroupEqualOr102(BP_LOG_ERROR).Code(BP_E_GENERAL),
                    VMP_IE(stStates, 536).Group(1).Need().Code(BP_E_GENERAL).Text("Failed to find IE[%u].Err:%u.")))

/* An empty run refused with the entry's own code. */
struct T_EMPTY_CODE_MSG_S : VMP_MSG_OBJ_S {
    // Its count stays 0 in the test, which is the case .RefuseEmpty() turns into an error.
    VMP_IE_RUN<VMP_U32_S, uint8_t> stWindows;
};
VMP_MSG_DECL(VMP_CreateTestEmptyCodeMsg, T_EMPTY_CODE_MSG_S);
// The %u in the refusal text receives the IE type, so the logged line reads "Windows[613]
// refused".
VMP_MSG_DEF(VMP_CreateTestEmptyCodeMsg, T_EMPTY_CODE_MSG_S, "t_empty_code", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_112.Log(BP_LOG_ERROR),
                    VMP_IE(stWindows, 613).RefuseEmpty().AddCode(BP_E_GENERAL).AddText("Windows[%u] refused")),
            VMP_NO_IE)

namespace {

// The owner under which the tests allocate messages and objects. The fixture counts the blocks
// still held by it after a test.
constexpr uint32_t kOwner = 941;

// Typed owner of a message object, so that the members can be reached directly. Tables that pick
// the constructor at run time use the untyped VmpObjPtr and cast.
template <class T>
using Obj = VMP_OBJ_PTR<T>;

/* A receiver's object over a hand-built request. */
template <class T, class Ctor>
Obj<T> Recv(Ctor pfnCtor, BP_MSG_HEAD_S *pstMsg)
{
    return Obj<T>(pfnCtor(kOwner, pstMsg, nullptr));
}

/* A sender's object with its own request (freed with it). */
template <class T>
struct Sender {
    // Must stay declared before pReq: members are initialised in declaration order, and pReq is
    // read out of this object.
    Obj<T> pObj;
    VmpMsgPtr pReq;
    // Passing no request makes the constructor create one, which is then found in pstReqMsg. The
    // holder takes it over, because the fixture would otherwise report it as a block left behind.
    template <class Ctor>
    explicit Sender(Ctor pfnCtor) : pObj(pfnCtor(kOwner, nullptr, nullptr)), pReq(pObj->pstReqMsg)
    {
    }
    T *operator->() const { return pObj.get(); }
    T *get() const { return pObj.get(); }
};

// Lists the IE types in message order with repeats kept, so one comparison covers which IEs were
// added, how many and in what order.
std::vector<uint16_t> TypesOf(const BP_MSG_HEAD_S *pstMsg)
{
    std::vector<uint16_t> vec;
    for (uint32_t u32Off : VmpIeOffsets(pstMsg)) {
        uint16_t u16T = 0;
        // The type is the first two bytes of an IE, in little-endian order. IEs are packed without
        // padding and may start at odd offsets, hence the copy instead of a direct 16-bit read.
        memcpy(&u16T, reinterpret_cast<const uint8_t *>(pstMsg) + u32Off, 2);
        vec.push_back(le16toh(u16T));
    }
    return vec;
}

// Gives the distance in bytes from the start of the message head. The address must lie inside the
// same message. The first IE of a message is at 36.
uint32_t Off(const BP_MSG_HEAD_S *pstMsg, const void *pv)
{
    return static_cast<uint32_t>(static_cast<const uint8_t *>(pv) - reinterpret_cast<const uint8_t *>(pstMsg));
}

// Ends each test with a leak check. Objects and messages are locals of the test body and are gone
// by the time TearDown runs, so a block still counted was not released.
class VmpEngine : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u); }
};

/* ---- Decoder rules ------------------------------------------------------ */

TEST_F(VmpEngine, MissingRequiredIeFollowsTheDirectionsRule)
{
    struct Case {
        const char *pszName;
        // The row chooses the decoder through the constructor; the message fed to all three is the
        // same.
        VMP_CREATE_PF pfnCreate;
        uint32_t u32Want;
        bool bLog;
    };
    const Case astCases[] = {
        {"look-up with log: finder's code", VMP_CreateTestPairLogMsg_stDesc.pfnCreate, BP_E_NOTFOUND, true},
        {"silent look-up: finder's code", VMP_CreateTestPairQuietMsg_stDesc.pfnCreate, BP_E_NOTFOUND, false},
        {"silent look-up: 101", VMP_CreateTestPair101Msg_stDesc.pfnCreate, BP_E_NULL, false},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        // IE 5 is left out while its neighbours are there, so the result can come from nothing but
        // the missing required IE.
        VmpMsgPtr pMsg = VmpBuildMsg(kOwner, {{VMP_IE_USER_LOG, 44}, {VMP_IE_ENABLED, 4}});
        VmpLogCapture stLog;
        VmpObjPtr pObj(stCase.pfnCreate(kOwner, pMsg.get(), nullptr));
        EXPECT_EQ(VMP_Decode_Req(pObj.get()), stCase.u32Want);
        const VmpLogCapture::Record *pstRec = stLog.Find("Failed to get IE body[5]");
        // The silent rules must write no record at all, not merely a different text.
        if (!stCase.bLog) {
            EXPECT_TRUE(stLog.Records().empty());
            continue;
        }
        ASSERT_NE(pstRec, nullptr);
        EXPECT_EQ(pstRec->u32Level, BP_LOG_ERROR);
        // The record carries BP_E_GENERAL while the decode returns BP_E_NOTFOUND: the logged code
        // and the returned code are separate values.
        EXPECT_EQ(pstRec->u32Code, BP_E_GENERAL);
        EXPECT_NE(pstRec->strLine.find("__req_decode"), std::string::npos) << pstRec->strLine;
        // The record names the file in which the message table is declared, which leads a reader
        // of the log to the message concerned.
        EXPECT_NE(pstRec->strLine.find("vmp_test_msgs.cpp"), std::string::npos) << pstRec->strLine;
    }
}

TEST_F(VmpEngine, LookUpByTypeIgnoresOrderAndStrangers)
{
    // A spec is the type, the body length and, where given, a fill byte. The different fill bytes
    // show below which IE each member points to.
    VmpMsgPtr pMsg = VmpBuildMsg(kOwner, {{999, 3}, {VMP_IE_RES_CODE, 8, 0x11}, {VMP_IE_USER_LOG, 44, 0x22}});
    Obj<T_PAIR_LOG_MSG_S> pObj(VMP_CreateTestPairLogMsg(kOwner, pMsg.get(), nullptr));
    ASSERT_EQ(VMP_Decode_Req(pObj.get()), 0u);
    // The first IE starts at 36 and takes 4 + 3 = 7 bytes, so IE 5 starts at 43. Nothing is
    // padded, and bodies can therefore be unaligned.
    EXPECT_EQ(Off(pMsg.get(), pObj->stRes.pstIe), 36u + 7u);
    EXPECT_EQ(pObj->stRes.Body()->u8DevType, 0x11);
    EXPECT_EQ(pObj->stUser.Body()->szUserName[0], 0x22);
}

TEST_F(VmpEngine, WalkTakesEachPositionInOrder)
{
    struct Case {
        const char *pszName;
        std::vector<VmpIeSpec> vecIes;
        // One message is decoded under three rules: the first tells a wrong type from an early
        // end, the second gives BP_E_NULL for both, and the third stops quietly with 0.
        uint32_t u32Walk, u32Walk101, u32Stop; /* results of the three walk variants */
        bool bStopHasUser, bStopHasRes;
    };
    // Wrong type at a place gives BP_E_PARAM, no IE left gives BP_E_NOTFOUND. With {2, 9, 5} the
    // first place matches and the second holds 9, so stUser is found and stRes is not, although IE
    // 5 comes later: a walk does not search ahead.
    const Case astCases[] = {
        {"in order", {{2, 44}, {5, 8}}, 0, 0, 0, true, true},
        {"in order, then a stranger", {{2, 44}, {5, 8}, {9, 256}}, 0, 0, 0, true, true},
        {"swapped", {{5, 8}, {2, 44}}, BP_E_PARAM, BP_E_NULL, 0, false, false},
        {"a stranger in between", {{2, 44}, {9, 256}, {5, 8}}, BP_E_PARAM, BP_E_NULL, 0, true, false},
        {"ends early", {{2, 44}}, BP_E_NOTFOUND, BP_E_NULL, 0, true, false},
        {"empty", {}, BP_E_NOTFOUND, BP_E_NULL, 0, false, false},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        VmpMsgPtr pMsg = VmpBuildMsg(kOwner, stCase.vecIes);
        Obj<T_PAIR_WALK_MSG_S> pWalk(VMP_CreateTestPairWalkMsg(kOwner, pMsg.get(), nullptr));
        Obj<T_PAIR_WALK101_MSG_S> pWalk101(VMP_CreateTestPairWalk101Msg(kOwner, pMsg.get(), nullptr));
        Obj<T_PAIR_STOP_MSG_S> pStop(VMP_CreateTestPairStopMsg(kOwner, pMsg.get(), nullptr));
        EXPECT_EQ(VMP_Decode_Req(pWalk.get()), stCase.u32Walk);
        EXPECT_EQ(VMP_Decode_Req(pWalk101.get()), stCase.u32Walk101);
        EXPECT_EQ(VMP_Decode_Req(pStop.get()), stCase.u32Stop);
        // Since this variant returns 0 even for an empty message, the addresses are the sole sign
        // of how far it got. Its callers must check them before reading a body.
        EXPECT_EQ(pStop->stUser.pstIe != nullptr, stCase.bStopHasUser);
        EXPECT_EQ(pStop->stRes.pstIe != nullptr, stCase.bStopHasRes);
    }
}

TEST_F(VmpEngine, PositionalLeadThenLookUpAndAfterPrevious)
{
    struct Case {
        const char *pszName;
        std::vector<uint16_t> vecTypes;
        uint32_t u32Want;
        // Expected presence of IE 678, which counts only directly behind 511, and of IE 765, which
        // is looked up anywhere.
        bool bRef, bEnd;
    };
    // IEs 2, 3 and 511 must fill the first three places. In {2, 3, 511, 765, 678} the IE behind
    // 511 is 765, so 678 is treated as absent without an error, while 765 is still found.
    const Case astCases[] = {
        {"all, 678 right after 511", {2, 3, 511, 678, 765}, 0, true, true},
        {"678 not right after 511 is ignored", {2, 3, 511, 765, 678}, 0, false, true},
        {"optional IEs absent", {2, 3, 511}, 0, false, false},
        {"leading IEs out of order", {3, 2, 511}, BP_E_PARAM, false, false},
        {"a stranger first", {9, 2, 3, 511}, BP_E_PARAM, false, false},
        {"ends before 511", {2, 3}, BP_E_NOTFOUND, false, false},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        std::vector<VmpIeSpec> vecIes;
        // Types 2, 511 and 9 get bodies of 44, 8 and 8 bytes and the rest get 4, so that a row
        // fails on the order of its IEs and not on a length.
        for (uint16_t u16T : stCase.vecTypes)
            vecIes.push_back({u16T, static_cast<uint16_t>(u16T == 2 ? 44 : u16T == 511 || u16T == 9 ? 8 : 4)});
        VmpMsgPtr pMsg = VmpBuildMsg(kOwner, vecIes);
        Obj<T_SEQ_MSG_S> pObj(VMP_CreateTestSeqMsg(kOwner, pMsg.get(), nullptr));
        EXPECT_EQ(VMP_Decode_Req(pObj.get()), stCase.u32Want);
        // After a refused decode the optional members are not looked at; the table makes no
        // statement about them.
        if (stCase.u32Want != 0)
            continue;
        EXPECT_EQ(pObj->stRef.u32Present, stCase.bRef ? 1u : 0u);
        // The mark and the address have to agree, because a handler may test either one.
        EXPECT_EQ(pObj->stRef.Body() != nullptr, stCase.bRef);
        EXPECT_EQ(pObj->stEnd.u32Present, stCase.bEnd ? 1u : 0u);
    }
}

TEST_F(VmpEngine, IeShorterThanItsBodyIsRefused)
{
    // IE 5 is present, but with 4 bytes where its body needs 8. That is why the result is
    // BP_E_PARAM and not the BP_E_NOTFOUND of a missing IE.
    VmpMsgPtr pMsg = VmpBuildMsg(kOwner, {{VMP_IE_USER_LOG, 44}, {VMP_IE_RES_CODE, 4}});
    Obj<T_PAIR_QUIET_MSG_S> pObj(VMP_CreateTestPairQuietMsg(kOwner, pMsg.get(), nullptr));
    EXPECT_EQ(VMP_Decode_Req(pObj.get()), BP_E_PARAM);
    // The address stays null, so a body that would reach past the IE cannot be read through this
    // member.
    EXPECT_EQ(pObj->stRes.pstIe, nullptr);
    /* A longer one is accepted: the body the handler reads is inside it. */
    VmpMsgPtr pLong = VmpBuildMsg(kOwner, {{VMP_IE_USER_LOG, 60}, {VMP_IE_RES_CODE, 8}});
    Obj<T_PAIR_QUIET_MSG_S> pObj2(VMP_CreateTestPairQuietMsg(kOwner, pLong.get(), nullptr));
    EXPECT_EQ(VMP_Decode_Req(pObj2.get()), 0u);
}

/* ---- Optional IEs ---------------------------------------------------------- */

TEST_F(VmpEngine, OptionalIesFollowTheirPresentFlags)
{
    struct Case {
        // The present flags set by the sender for IE 5, IE 770 and IE 771.
        uint32_t u32Res, u32Any, u32Quiet;
        std::vector<uint16_t> vecWant; /* IE types in the encoded request */
    };
    // The rows separate two tests of a flag. With flags 2, 2, 0 IE 5 is left out, as it asks for
    // exactly 1, and 770 is added, as it accepts non-zero. IE 8 has no flag here and follows IE 5.
    const Case astCases[] = {
        {0, 0, 0, {2}},
        {1, 0, 0, {2, 5, 8}},        /* IE 8 goes with IE 5 */
        {2, 2, 0, {2, 770}},         /* flag 2: "exactly 1" leaves IE 5 out, "non-zero" adds 770 */
        {1, 1, 1, {2, 5, 8, 770, 771}},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(testing::PrintToString(stCase.vecWant));
        Sender<T_OPT_MSG_S> stTx(VMP_CreateTestOptMsg);
        stTx->stRes.u32Present = stCase.u32Res;
        stTx->stAny.u32Present = stCase.u32Any;
        stTx->stQuiet.u32Present = stCase.u32Quiet;
        ASSERT_EQ(VMP_Encode_Req(stTx.get()), 0u);
        EXPECT_EQ(TypesOf(stTx.pReq.get()), stCase.vecWant);
        // The encoder leaves an address in the member only for an IE it added, so a handler must
        // not fill stRes when the flag was not 1.
        EXPECT_EQ(stTx->stRes.pstIe != nullptr, stCase.u32Res == 1);

        VmpMsgPtr pCopy = VmpExactCopy(kOwner, stTx.pReq.get());
        Obj<T_OPT_MSG_S> pRx(VMP_CreateTestOptMsg(kOwner, pCopy.get(), nullptr));
        VmpLogCapture stLog;
        ASSERT_EQ(VMP_Decode_Req(pRx.get()), 0u);
        // The flag's value does not travel, only the presence of the IE. A sender's 2 in stAny
        // arrives as 1, and a 2 in stRes arrives as 0 because nothing was sent.
        EXPECT_EQ(pRx->stRes.u32Present, stCase.u32Res == 1 ? 1u : 0u);
        EXPECT_EQ(pRx->stEnabled.pstIe != nullptr, stCase.u32Res == 1);
        EXPECT_EQ(pRx->stAny.u32Present, stCase.u32Any != 0 ? 1u : 0u);
        EXPECT_EQ(pRx->stQuiet.u32Present, stCase.u32Quiet);
        /* Only the IE declared with an absence log logs, at its level. */
        const VmpLogCapture::Record *pstRec = stLog.Find("Failed to get IE body[771]");
        EXPECT_EQ(pstRec != nullptr, stCase.u32Quiet == 0);
        if (pstRec != nullptr) {
            EXPECT_EQ(pstRec->u32Level, BP_LOG_NOTICE);
        }
        // Counting all records shows that the absence of IE 5 or 770 is not logged; at most the
        // one record for 771 exists.
        EXPECT_EQ(stLog.Records().size(), stCase.u32Quiet == 0 ? 1u : 0u);
    }
}

TEST_F(VmpEngine, IeThatGoesWithAnOptionalOneIsRequiredOnlyWithIt)
{
    /* IE 5 present without IE 8: the decode fails; neither: it passes. */
    VmpMsgPtr pWithout = VmpBuildMsg(kOwner, {{2, 44}, {5, 8}});
    Obj<T_OPT_MSG_S> pA(VMP_CreateTestOptMsg(kOwner, pWithout.get(), nullptr));
    VmpLogCapture stQuiet(BP_LOG_SEVERE);
    EXPECT_EQ(VMP_Decode_Req(pA.get()), BP_E_NOTFOUND);
    // IE 8 is in the message but IE 5 is not. The decode passes and leaves IE 8 unread.
    VmpMsgPtr pNeither = VmpBuildMsg(kOwner, {{2, 44}, {8, 4}});
    Obj<T_OPT_MSG_S> pB(VMP_CreateTestOptMsg(kOwner, pNeither.get(), nullptr));
    EXPECT_EQ(VMP_Decode_Req(pB.get()), 0u);
    EXPECT_EQ(pB->stEnabled.pstIe, nullptr) << "IE 8 is read only with IE 5";
}

/* ---- Runs ---------------------------------------------------------------------- */

TEST_F(VmpEngine, RunCountsOfEveryWidthAreBoundedByWidthAndK)
{
    struct Case {
        const char *pszName;
        // How many entries of each run are put into the message; the u32Got values are the counts
        // expected after decoding.
        uint16_t u16N8, u16N16, u16N32;
        uint32_t u32Want;
        uint32_t u32Got8, u32Got16, u32Got32;
    };
    // Two limits apply, the width of the count and the run's K. 300 entries in a uint8_t count
    // stop at 255, 5 entries with K = 3 stop at 3, and 700 fit a uint32_t count untouched. The
    // third run is required, so 0 entries of it fail the decode even though the other two have one
    // each.
    const Case astCases[] = {
        {"small runs", 2, 1, 3, 0, 2, 1, 3},
        {"u8 count stops at 255", 300, 0, 1, 0, 255, 0, 1},
        {"K = 3 clamps", 0, 5, 1, 0, 0, 3, 1},
        {"a u32 count beyond 255 and 65535 would be", 0, 0, 700, 0, 0, 0, 700},
        {"required run absent", 1, 1, 0, BP_E_PARAM, 0, 0, 0},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        std::vector<VmpIeSpec> vecIes;
        vecIes.push_back({VMP_IE_USER_LOG, 44});
        for (uint16_t i = 0; i < stCase.u16N8; ++i)
            vecIes.push_back({VMP_IE_EXTRA_RES_CODE, 8});
        for (uint16_t i = 0; i < stCase.u16N16; ++i)
            vecIes.push_back({744, 4});
        for (uint16_t i = 0; i < stCase.u16N32; ++i)
            vecIes.push_back({VMP_IE_TIME_RANGE, 8});
        VmpMsgPtr pMsg = VmpBuildMsg(kOwner, vecIes);
        Obj<T_RUNS_MSG_S> pObj(VMP_CreateTestRunsMsg(kOwner, pMsg.get(), nullptr));
        VmpLogCapture stLog;
        ASSERT_EQ(VMP_Decode_Req(pObj.get()), stCase.u32Want);
        if (stCase.u32Want != 0) {
            // A missing run is logged once, with the type of the run that failed.
            EXPECT_EQ(stLog.Count("Failed to get IE body[4]"), 1u);
            continue;
        }
        EXPECT_EQ(pObj->stRun8.u8Count, stCase.u32Got8);
        EXPECT_EQ(pObj->stRun16K3.u16Count, stCase.u32Got16);
        EXPECT_EQ(pObj->stRun32.u32Count, stCase.u32Got32);
        /* The last entry a handler may read lies inside the message. */
        if (stCase.u32Got32 != 0) {
            // At() returns the address of an entry's body, so adding the 8 body bytes gives the
            // end of the last entry. It may touch the end of the valid length but not pass it.
            const uint8_t *pu8End = reinterpret_cast<uint8_t *>(pObj->stRun32.At(stCase.u32Got32 - 1)) + 8;
            EXPECT_LE(pu8End, reinterpret_cast<uint8_t *>(pMsg.get()) + BP_MsgValidLen(pMsg.get()));
            // An index equal to the count is already out of range and gives null instead of an
            // address behind the run.
            EXPECT_EQ(pObj->stRun32.At(stCase.u32Got32), nullptr);
        }
    }
}

TEST_F(VmpEngine, RunStopsAtAnEntryOfAnotherSize)
{
    // Entry i is found by a fixed step of 4 + 8 = 12 bytes. The third IE 7 has a 4-byte body, so
    // the step would be wrong from there on; the run ends at 2 and the good entry behind it is not
    // counted. The IE 4 at the end satisfies the required run.
    VmpMsgPtr pMsg = VmpBuildMsg(kOwner, {{7, 8}, {7, 8}, {7, 4}, {7, 8}, {4, 8}});
    Obj<T_RUNS_MSG_S> pObj(VMP_CreateTestRunsMsg(kOwner, pMsg.get(), nullptr));
    ASSERT_EQ(VMP_Decode_Req(pObj.get()), 0u);
    EXPECT_EQ(pObj->stRun8.u8Count, 2u) << "entry 2 would make the stride lie";
    /* A run whose first entry is malformed counts as empty, and a required
     * one then fails. */
    VmpMsgPtr pBad = VmpBuildMsg(kOwner, {{4, 6}, {4, 8}});
    Obj<T_RUNS_MSG_S> pObj2(VMP_CreateTestRunsMsg(kOwner, pBad.get(), nullptr));
    VmpLogCapture stQuiet(BP_LOG_SEVERE);
    EXPECT_EQ(VMP_Decode_Req(pObj2.get()), BP_E_PARAM);
    EXPECT_EQ(pObj2->stRun32.u32Count, 0u);
}

TEST_F(VmpEngine, EncoderClampsOrSkipsAtK)
{
    Sender<T_RUNS_MSG_S> stTx(VMP_CreateTestRunsMsg);
    stTx->stRun8.SetCount(2);
    // Two above K = 3. This run clamps, so three entries are sent and the member says 3
    // afterwards; a handler that fills entries must use the count as it is after the encode.
    stTx->stRun16K3.SetCount(5);
    stTx->stRun32.SetCount(1);
    ASSERT_EQ(VMP_Encode_Req(stTx.get()), 0u);
    EXPECT_EQ(stTx->stRun16K3.Count(), 3u) << "clamped at K and written back";
    EXPECT_EQ(TypesOf(stTx.pReq.get()), (std::vector<uint16_t>{7, 7, 744, 744, 744, 4}));
    // The first IE starts at 36 and takes 12 bytes, the second one's header takes 4 more, so its
    // body is at 52.
    EXPECT_EQ(Off(stTx.pReq.get(), stTx->stRun8.At(1)), 36u + 12u + 4u) << "entry i at first + i x (4 + body)";

    Sender<T_BOUND_MSG_S> stB(VMP_CreateTestBoundMsg);
    stB->stSkip.SetCount(3);  /* above K 2: left out */
    stB->stFree.SetCount(2);
    stB->stEach.SetCount(2);  /* one by one, same layout */
    ASSERT_EQ(VMP_Encode_Req(stB.get()), 0u);
    EXPECT_EQ(TypesOf(stB.pReq.get()), (std::vector<uint16_t>{5, 5, 4, 4}));
    EXPECT_EQ(stB->stSkip.pstFirst, nullptr);
    // Leaving the run out also sets its count to 0, so count and address tell the handler the same
    // thing.
    EXPECT_EQ(stB->stSkip.Count(), 0u);
    // Entries added singly still follow each other without a gap, 4 + 8 = 12 bytes apart, so At()
    // works for them as for a run added in one go.
    EXPECT_EQ(Off(stB.pReq.get(), stB->stEach.At(1)), Off(stB.pReq.get(), stB->stEach.At(0)) + 12u);
}

TEST_F(VmpEngine, DecoderBoundAndEmptyRefusal)
{
    // Three entries each of IE 526 and IE 5. The first run is cut to its K of 2, the second keeps
    // 3, which shows that the bound can be switched off for one entry.
    VmpMsgPtr pMsg = VmpBuildMsg(kOwner, {{526, 4}, {526, 4}, {526, 4}, {5, 8}, {5, 8}, {5, 8}, {4, 8}});
    Obj<T_BOUND_MSG_S> pObj(VMP_CreateTestBoundMsg(kOwner, pMsg.get(), nullptr));
    ASSERT_EQ(VMP_Decode_Req(pObj.get()), 0u);
    EXPECT_EQ(pObj->stSkip.u16Count, 2u) << "clamped at K";
    EXPECT_EQ(pObj->stFree.u16Count, 3u) << "declared not to clamp";

    Sender<T_BOUND_MSG_S> stTx(VMP_CreateTestBoundMsg);
    // The other two runs stay at 0. An empty stSkip did not stop the encode in the test above, so
    // it is one of the other two that is refused.
    stTx->stSkip.SetCount(1);
    EXPECT_EQ(VMP_Encode_Req(stTx.get()), BP_E_PARAM) << "an empty run the encoder refuses";

    // Opened after the refused encode above, so the single record expected below can only come
    // from the next one.
    VmpLogCapture stLog;
    Sender<T_EMPTY_CODE_MSG_S> stCode(VMP_CreateTestEmptyCodeMsg);
    EXPECT_EQ(VMP_Encode_Req(stCode.get()), BP_E_GENERAL) << "refused with the entry's .AddCode";
    // A refusal leaves the request without any content.
    EXPECT_EQ(BP_MsgContentLen(stCode.pReq.get()), 0u);
    ASSERT_EQ(stLog.Records().size(), 1u);
    EXPECT_NE(stLog.Records()[0].strLine.find("Windows[613] refused"), std::string::npos);
}

/* ---- Runs that share a count ------------------------------------------------- */

TEST_F(VmpEngine, SharedCountRulesNeverCountPastTheShortestRun)
{
    struct Case {
        const char *pszName;
        VMP_CREATE_PF pfnCreate;
        // Lengths of the three runs in the message: IE 5, IE 536 and IE 4.
        uint16_t u16Codes, u16States, u16Spans;
        uint32_t u32Want, u32Count;
        const char *pszLog;
    };
    // With lengths 3, 2, 3 the four rules differ: the shortest gives 2, the strict one fails with
    // BP_E_PARAM, and the zero rule returns 0 with count 0 and logs "[2, 3]". A loose run that is
    // absent is ignored, so 3, 2, 0 gives 2, but once present it limits the others, so 3, 3, 1
    // gives 1.
    const Case astCases[] = {
        {"equal", VMP_CreateTestGrpMinMsg_stDesc.pfnCreate, 2, 2, 2, 0, 2, nullptr},
        {"shortest wins", VMP_CreateTestGrpMinMsg_stDesc.pfnCreate, 3, 2, 3, 0, 2, nullptr},
        {"one absent gives 0", VMP_CreateTestGrpMinMsg_stDesc.pfnCreate, 3, 0, 3, 0, 0, nullptr},
        {"unequal fails with 102", VMP_CreateTestGrp102Msg_stDesc.pfnCreate, 3, 2, 3, BP_E_PARAM, 0, nullptr},
        {"equal passes the 102 rule", VMP_CreateTestGrp102Msg_stDesc.pfnCreate, 2, 2, 2, 0, 2, nullptr},
        {"unequal gives 0 and a log", VMP_CreateTestGrpZeroMsg_stDesc.pfnCreate, 3, 2, 3, 0, 0,
         "Invalid of vmp msg, Ie num not equal[2, 3]"},
        {"a loose run's absence counts for nothing", VMP_CreateTestGrpLooseMsg_stDesc.pfnCreate, 3, 2, 0, 0, 2,
         nullptr},
        {"a loose run present still bounds", VMP_CreateTestGrpLooseMsg_stDesc.pfnCreate, 3, 3, 1, 0, 1, nullptr},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        std::vector<VmpIeSpec> vecIes;
        for (uint16_t i = 0; i < stCase.u16Codes; ++i)
            vecIes.push_back({5, 8});
        for (uint16_t i = 0; i < stCase.u16States; ++i)
            vecIes.push_back({536, 4});
        for (uint16_t i = 0; i < stCase.u16Spans; ++i)
            vecIes.push_back({4, 8});
        VmpMsgPtr pMsg = VmpBuildMsg(kOwner, vecIes);
        VmpObjPtr pObj(stCase.pfnCreate(kOwner, pMsg.get(), nullptr));
        // The variants differ in their tables but share this member layout, so one cast serves
        // every row.
        auto *pstGrp = static_cast<T_GRP_MSG_S *>(pObj.get());
        VmpLogCapture stLog;
        ASSERT_EQ(VMP_Decode_Req(pObj.get()), stCase.u32Want);
        if (stCase.pszLog != nullptr) {
            const VmpLogCapture::Record *pstRec = stLog.Find(stCase.pszLog);
            ASSERT_NE(pstRec, nullptr);
            EXPECT_EQ(pstRec->u32Code, BP_E_PARAM);
        }
        if (stCase.u32Want != 0)
            continue;
        EXPECT_EQ(pstGrp->stCodes.u16Count, stCase.u32Count);
        EXPECT_EQ(pstGrp->stStates.u16Count, stCase.u32Count);
        // In the loose row without IE 4 the group's count is 2 while this run has no entries, so
        // its own count is not compared there.
        if (stCase.u16Spans != 0) {
            EXPECT_EQ(pstGrp->stSpans.u16Count, stCase.u32Count);
        }
        // The promise behind a shared count: an index below it is valid in the other runs too, so
        // a handler can read them side by side.
        for (uint32_t i = 0; i < stCase.u32Count; ++i)
            EXPECT_NE(pstGrp->stStates.At(i), nullptr);
    }
}

TEST_F(VmpEngine, SharedCountEncodesEveryRunWithTheFirstRunsCount)
{
    Sender<T_GRP_MIN_MSG_S> stTx(VMP_CreateTestGrpMinMsg);
    // Only the leader's count matters. stSpans is not set at all and still goes out with 2
    // entries, and the 7 given to stStates is overwritten with 2.
    stTx->stCodes.SetCount(2);
    stTx->stStates.SetCount(7); /* not the group's count */
    ASSERT_EQ(VMP_Encode_Req(stTx.get()), 0u);
    EXPECT_EQ(TypesOf(stTx.pReq.get()), (std::vector<uint16_t>{5, 5, 536, 536, 4, 4}));
    EXPECT_EQ(stTx->stStates.Count(), 2u);
    Sender<T_GRP_MIN_MSG_S> stEmpty(VMP_CreateTestGrpMinMsg);
    // A count on a run that does not lead cannot start the group: with the leader at 0, the 3 set
    // here sends nothing.
    stEmpty->stStates.SetCount(3);
    ASSERT_EQ(VMP_Encode_Req(stEmpty.get()), 0u);
    EXPECT_TRUE(TypesOf(stEmpty.pReq.get()).empty()) << "a group count of 0 adds nothing";
}

/* ---- Encoder rules --------------------------------------------------------------- */

TEST_F(VmpEngine, EncoderRulesOnNoAddressAndFailedAdd)
{
    struct Case {
        const char *pszName;
        VMP_CREATE_PF pfnCreate;
        // Two different events are tested for each rule: an add that succeeds but yields no
        // address, because the run is empty, and an add that fails for lack of room.
        uint32_t u32NoAddr;  /* result when the empty run yields no address */
        bool bUserAdded;     /* IE 2 encoded after it */
        uint32_t u32Full;    /* result when the message has no room */
        bool bLogs;
    };
    // The first, second and last rules return 0 for the missing address, yet the second stops
    // there and IE 2 is not sent. The fifth rule returns BP_E_FAILED for the missing address but
    // passes BP_E_NOMEM through for a failed add, where the third gives BP_E_FAILED for both.
    const Case astCases[] = {
        {"platform's code, go on", VMP_CreateTestEncPassMsg_stDesc.pfnCreate, 0, true, BP_E_NOMEM, false},
        {"stop with 0", VMP_CreateTestEncStopMsg_stDesc.pfnCreate, 0, false, BP_E_NOMEM, false},
        {"100", VMP_CreateTestEnc100Msg_stDesc.pfnCreate, BP_E_FAILED, false, BP_E_FAILED, false},
        {"112", VMP_CreateTestEnc112Msg_stDesc.pfnCreate, BP_E_GENERAL, false, BP_E_GENERAL, false},
        {"platform's code, 100 without address", VMP_CreateTestEncNull100Msg_stDesc.pfnCreate, BP_E_FAILED, false,
         BP_E_NOMEM, false},
        {"logging every failed add", VMP_CreateTestEncLogMsg_stDesc.pfnCreate, 0, true, BP_E_NOMEM, true},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        VmpObjPtr pObj(stCase.pfnCreate(kOwner, nullptr, nullptr));
        VmpMsgPtr pReq(pObj->pstReqMsg);
        auto *pstEnc = static_cast<T_ENC_MSG_S *>(pObj.get());
        // The run's count was not touched and is 0. The run is added nevertheless, which is what
        // produces the add without an address.
        EXPECT_EQ(VMP_Encode_Req(pObj.get()), stCase.u32NoAddr);
        EXPECT_EQ(pstEnc->stUser.pstIe != nullptr, stCase.bUserAdded);
        EXPECT_EQ(TypesOf(pReq.get()).size(), stCase.bUserAdded ? 1u : 0u);

        /* A message with no room at all: the first add fails. */
        VmpMsgPtr pFull = VmpBuildMsg(kOwner, {});
        VmpObjPtr pObj2(stCase.pfnCreate(kOwner, pFull.get(), nullptr));
        // One entry is needed here. It makes the add ask for space, which this message does not
        // have.
        static_cast<T_ENC_MSG_S *>(pObj2.get())->stAlways.SetCount(1);
        VmpLogCapture stLog;
        EXPECT_EQ(VMP_Encode_Req(pObj2.get()), stCase.u32Full);
        // Type 900 is the run added first, so a failed add must be reported for it and not for the
        // IE 2 behind it.
        const VmpLogCapture::Record *pstRec = stLog.Find("Failed to add IE body[900].");
        EXPECT_EQ(pstRec != nullptr, stCase.bLogs);
        if (pstRec != nullptr) {
            EXPECT_EQ(pstRec->u32Level, BP_LOG_ERROR);
            EXPECT_NE(pstRec->strLine.find("__req_encode"), std::string::npos);
        }
    }
}

/* ---- An entry's own code and absence log ------------------------------------ */

TEST_F(VmpEngine, EntryCodeAndAbsenceLogOverrideTheDirections)
{
    struct Case {
        const char *pszName;
        // Chooses the direction: the request table holds the two single IEs, the response table
        // the group of two runs.
        bool bRsp;
        std::vector<VmpIeSpec> vecIes;
        uint32_t u32Want;
        const char *pszLog; /* nullptr: nothing logged */
    };
    // The request rows show that the override stays with its entry: without IE 5039 the decode
    // gives BP_E_FAILED and a log, without IE 2 it gives BP_E_NULL in silence. In the response,
    // two IE 5 against one IE 536 are logged as "[1, 2]", and a missing IE 536 is reported as a
    // missing run, not as unequal lengths.
    const Case astCases[] = {
        {"silent rule, the entry logs and has its code", false, {{2, 44}}, BP_E_FAILED, "Failed to get IE 5039."},
        {"the other entry keeps the silent rule", false, {{5039, 4}}, BP_E_NULL, nullptr},
        {"both there", false, {{2, 44}, {5039, 4}}, 0, nullptr},
        {"unequal group fails with the leader's code", true, {{5, 8}, {5, 8}, {536, 4}}, BP_E_GENERAL,
         "Invalid of vmp msg, Ie num not equal[1, 2]"},
        {"required run absent: its code, logged with type and code", true, {{5, 8}}, BP_E_GENERAL,
         "Failed to find IE[536].Err:112."},
        {"equal runs", true, {{5, 8}, {536, 4}}, 0, nullptr},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        VmpMsgPtr pMsg = VmpBuildMsg(kOwner, stCase.vecIes);
        Obj<T_CODE_MSG_S> pObj(VMP_CreateTestCodeMsg(kOwner, stCase.bRsp ? nullptr : pMsg.get(), nullptr));
        // For a response row the constructor made its own request, which has to be released here.
        // For a request row pMsg already owns the message, so this must stay null or it would be
        // released twice.
        VmpMsgPtr pOwnReq(stCase.bRsp ? pObj->pstReqMsg : nullptr);
        if (stCase.bRsp) {
            // Hands the built message to the object as its response, which the response decode
            // then reads.
            ASSERT_EQ(VMP_CreateRspMsg(pObj.get(), pMsg.get()), 0u);
        }
        VmpLogCapture stLog;
        EXPECT_EQ(stCase.bRsp ? VMP_Decode_Rsp(pObj.get()) : VMP_Decode_Req(pObj.get()), stCase.u32Want);
        if (stCase.pszLog == nullptr) {
            EXPECT_TRUE(stLog.Records().empty());
            continue;
        }
        // Exactly one record: a failed group or a missing run is not reported a second time by the
        // direction's own log.
        ASSERT_EQ(stLog.Records().size(), 1u);
        EXPECT_NE(stLog.Records()[0].strLine.find(stCase.pszLog), std::string::npos) << stLog.Records()[0].strLine;
        EXPECT_EQ(stLog.Records()[0].u32Level, BP_LOG_ERROR);
    }

    /* Room for IE 2 only: the add of the entry with its own code fails with
     * that code and logs, where the rule would pass the platform's code. */
    VmpMsgPtr pRoom = VmpBuildMsg(kOwner, {{999, 44}});
    // The message was built with one IE of 4 + 44 = 48 bytes. Setting the content length to 0
    // empties it but keeps that room, which IE 2 then uses up completely.
    pRoom->u32ContentLength = 0;
    Obj<T_CODE_MSG_S> pTx(VMP_CreateTestCodeMsg(kOwner, pRoom.get(), nullptr));
    VmpLogCapture stLog;
    EXPECT_EQ(VMP_Encode_Req(pTx.get()), BP_E_GENERAL);
    // The first add went through, so the code above stems from the second entry.
    EXPECT_NE(pTx->stUser.pstIe, nullptr);
    EXPECT_EQ(stLog.Count("Failed to add IE 5039."), 1u);
}

/* ---- Alternatives, variable IEs, repeats ------------------------------------------ */

TEST_F(VmpEngine, ChoiceWordSelectsTheAlternative)
{
    struct Case {
        // The kind word and the number of IE 526 entries offered; the latter matters only when the
        // kind is 0.
        uint16_t u16Kind, u16Rects;
        std::vector<uint16_t> vecWant;
    };
    // Kinds 0, 1 and 2 select IE 526, 631 and 764. With kind 1 the two rectangles set are not
    // sent. With kind 0 and 5 entries the run is over its bound and is left out, not cut. Kind 3
    // matches no alternative, so the message stays empty and the encode still returns 0.
    const Case astCases[] = {
        {0, 2, {526, 526}}, {0, 5, {}}, {1, 2, {631}}, {2, 0, {764}}, {3, 1, {}},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(testing::PrintToString(stCase.vecWant));
        Sender<T_CHOICE_MSG_S> stTx(VMP_CreateTestChoiceMsg);
        stTx->u16AreaKind = stCase.u16Kind;
        stTx->stRects.SetCount(stCase.u16Rects);
        ASSERT_EQ(VMP_Encode_Req(stTx.get()), 0u);
        EXPECT_EQ(TypesOf(stTx.pReq.get()), stCase.vecWant);
    }
    /* The decoder takes the kind from the last alternative it finds. */
    VmpMsgPtr pMsg = VmpBuildMsg(kOwner, {{526, 20}, {526, 20}, {764, 1036}});
    Obj<T_CHOICE_MSG_S> pRx(VMP_CreateTestChoiceMsg(kOwner, pMsg.get(), nullptr));
    ASSERT_EQ(VMP_Decode_Req(pRx.get()), 0u);
    EXPECT_EQ(pRx->u16AreaKind, 2u);
    // The run found earlier keeps its entries although the kind now names another alternative, so
    // a handler must go by the kind and not by which members are filled.
    EXPECT_EQ(pRx->stRects.u16Count, 2u);
    EXPECT_EQ(pRx->stGrid.pstIe, nullptr);
    EXPECT_NE(pRx->stBig.Body(), nullptr);
}

TEST_F(VmpEngine, VariableIeCarriesTheLengthTheHandlerSets)
{
    Sender<T_VAR_MSG_S> stTx(VMP_CreateTestVarMsg);
    // The length has to be set before the encode, which reserves that many bytes. The body can be
    // written only afterwards, when its address in the message exists, as the copy below does.
    stTx->stText.u16Len = 7;
    ASSERT_EQ(VMP_Encode_Req(stTx.get()), 0u);
    EXPECT_EQ(TypesOf(stTx.pReq.get()), (std::vector<uint16_t>{900}));
    memcpy(stTx->stText.Body(), "abcdefg", 7);

    Sender<T_VAR_MSG_S> stBig(VMP_CreateTestVarMsg);
    stBig->stText.u16Len = 200;
    stBig->stExtra.u32Present = 1;
    stBig->stExtra.u16Len = 3;
    ASSERT_EQ(VMP_Encode_Req(stBig.get()), 0u);
    // The 200 asked for is cut to 100 and written back, so the handler has to take the length
    // again after the encode before it fills the body.
    EXPECT_EQ(stBig->stText.Len(), 100u) << "clamped at the declared maximum";

    // Copied after the text was written, so the receiver sees the final bytes.
    VmpMsgPtr pCopy = VmpExactCopy(kOwner, stTx.pReq.get());
    Obj<T_VAR_MSG_S> pRx(VMP_CreateTestVarMsg(kOwner, pCopy.get(), nullptr));
    ASSERT_EQ(VMP_Decode_Req(pRx.get()), 0u);
    EXPECT_EQ(pRx->stText.Len(), 7u);
    EXPECT_EQ(memcmp(pRx->stText.Body(), "abcdefg", 7), 0);
    EXPECT_EQ(pRx->stExtra.u32Present, 0u);
    // An absent optional IE reads as length 0, so the length can be used without looking at the
    // mark first.
    EXPECT_EQ(pRx->stExtra.Len(), 0u);

    /* A received one longer than the maximum reads as the maximum. */
    VmpMsgPtr pLong = VmpBuildMsg(kOwner, {{900, 150}});
    Obj<T_VAR_MSG_S> pRx2(VMP_CreateTestVarMsg(kOwner, pLong.get(), nullptr));
    ASSERT_EQ(VMP_Decode_Req(pRx2.get()), 0u);
    // The IE has 150 bytes, but a reader is told of 100 and can copy into a buffer of the declared
    // maximum.
    EXPECT_EQ(pRx2->stText.Len(), 100u);
}

TEST_F(VmpEngine, FixedRepeatIsFoundThenFollowed)
{
    struct Case {
        const char *pszName;
        std::vector<uint16_t> vecTypes;
        uint32_t u32Find, u32Walk;
    };
    // Finding skips what comes before the first IE 5, but the second must follow it directly. So
    // {9, 2, 5, 5, ...} passes the look-up and fails the walk, which wants IE 2 in first place,
    // while {2, 5, 501, 5, ...} fails both.
    const Case astCases[] = {
        {"in order", {2, 5, 5, 501, 501, 502}, 0, 0},
        {"a stranger before", {9, 2, 5, 5, 501, 501, 502}, 0, BP_E_NULL},
        {"second IE 5 missing", {2, 5, 501, 501, 502}, BP_E_NOTFOUND, BP_E_NULL},
        {"the two 5 apart", {2, 5, 501, 5, 501, 502}, BP_E_NOTFOUND, BP_E_NULL},
        {"ends early", {2, 5, 5, 501}, BP_E_NOTFOUND, BP_E_NULL},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        std::vector<VmpIeSpec> vecIes;
        // Bodies of 44, 8 and 24 bytes for types 2, 5 and 501 and 4 for the rest, so that the
        // order alone decides the result.
        for (uint16_t u16T : stCase.vecTypes)
            vecIes.push_back({u16T, static_cast<uint16_t>(u16T == 2 ? 44 : u16T == 5 ? 8 : u16T == 501 ? 24 : 4)});
        VmpMsgPtr pMsg = VmpBuildMsg(kOwner, vecIes);
        VmpLogCapture stQuiet(BP_LOG_SEVERE);
        Obj<T_REP_FIND_MSG_S> pFind(VMP_CreateTestRepFindMsg(kOwner, pMsg.get(), nullptr));
        Obj<T_REP_WALK_MSG_S> pWalk(VMP_CreateTestRepWalkMsg(kOwner, pMsg.get(), nullptr));
        EXPECT_EQ(VMP_Decode_Req(pFind.get()), stCase.u32Find);
        EXPECT_EQ(VMP_Decode_Req(pWalk.get()), stCase.u32Walk);
        if (stCase.u32Find == 0) {
            // The two bodies are 4 + 8 = 12 bytes apart, which is what lets At() compute the
            // second from the first.
            EXPECT_EQ(Off(pMsg.get(), pFind->stRes.At(1)), Off(pMsg.get(), pFind->stRes.At(0)) + 12u);
            EXPECT_NE(pFind->stTrans.pstIe, nullptr);
        }
    }
    /* The encoder adds the repeats one after the other. */
    Sender<T_REP_FIND_MSG_S> stTx(VMP_CreateTestRepFindMsg);
    // No count was set: the number of repeats belongs to the declaration, so two of each go out.
    ASSERT_EQ(VMP_Encode_Req(stTx.get()), 0u);
    EXPECT_EQ(TypesOf(stTx.pReq.get()), (std::vector<uint16_t>{2, 5, 5, 501, 501, 502}));
}

/* ---- Sides that disagree ------------------------------------------------------------ */

TEST_F(VmpEngine, EncoderAndDecoderMayDisagreeAsDeclared)
{
    Sender<T_ASYM_MSG_S> stTx(VMP_CreateTestAsymMsg);
    // The one flag set. IEs 2 and 670 go out without being asked for, the run of IE 531 is empty,
    // and IE 696 is not flagged.
    stTx->stRedun.u32Present = 1;
    ASSERT_EQ(VMP_Encode_Req(stTx.get()), 0u);
    EXPECT_EQ(TypesOf(stTx.pReq.get()), (std::vector<uint16_t>{2, 670, 812})) << "empty run and unflagged IE left out";

    VmpMsgPtr pCopy = VmpExactCopy(kOwner, stTx.pReq.get());
    Obj<T_ASYM_MSG_S> pRx(VMP_CreateTestAsymMsg(kOwner, pCopy.get(), nullptr));
    VmpLogCapture stQuiet(BP_LOG_SEVERE);
    EXPECT_EQ(VMP_Decode_Req(pRx.get()), BP_E_PARAM) << "the decoder requires the run its encoder left out";

    // IE 670 is missing and IE 2 is present, the reverse of what the decoder would need if it
    // followed the encoder's table. It needs the run of IE 531 and IE 696 and nothing else.
    VmpMsgPtr pMsg = VmpBuildMsg(kOwner, {{2, 44}, {812, 4}, {531, 4}, {696, 224}});
    Obj<T_ASYM_MSG_S> pRx2(VMP_CreateTestAsymMsg(kOwner, pMsg.get(), nullptr));
    ASSERT_EQ(VMP_Decode_Req(pRx2.get()), 0u);
    EXPECT_EQ(pRx2->stUser.pstIe, nullptr) << "not read by the decoder";
    EXPECT_EQ(pRx2->stMask.pstIe, nullptr) << "optional for the decoder";
    EXPECT_NE(pRx2->stRedun.pstIe, nullptr);
    // For this IE a receiver must test the address; the flag is the sender's and is not set by
    // decoding.
    EXPECT_EQ(pRx2->stRedun.u32Present, 0u) << "address kept, flag left 0";
    EXPECT_EQ(pRx2->stCipher.u32Present, 1u);

    // The run is there, so the BP_E_NOTFOUND comes from IE 696. The encoder leaves that IE out
    // when its flag is 0, the decoder insists on it.
    VmpMsgPtr pNoCipher = VmpBuildMsg(kOwner, {{531, 4}});
    Obj<T_ASYM_MSG_S> pRx3(VMP_CreateTestAsymMsg(kOwner, pNoCipher.get(), nullptr));
    EXPECT_EQ(VMP_Decode_Req(pRx3.get()), BP_E_NOTFOUND);
}

TEST_F(VmpEngine, DecodingTwiceStartsFromEmptyMembers)
{
    VmpMsgPtr pFull = VmpBuildMsg(kOwner, {{2, 44}, {5, 8}, {8, 4}, {770, 4}, {771, 4}});
    VmpMsgPtr pBare = VmpBuildMsg(kOwner, {{2, 44}});
    Obj<T_OPT_MSG_S> pObj(VMP_CreateTestOptMsg(kOwner, pFull.get(), nullptr));
    ASSERT_EQ(VMP_Decode_Req(pObj.get()), 0u);
    EXPECT_EQ(pObj->stAny.u32Present, 1u);
    // The same object gets another request. Its members still point into the first message, so a
    // decode that did not clear them would report IEs the new message does not have.
    pObj->pstReqMsg = pBare.get();
    VmpLogCapture stQuiet(BP_LOG_SEVERE);
    ASSERT_EQ(VMP_Decode_Req(pObj.get()), 0u);
    EXPECT_EQ(pObj->stAny.u32Present, 0u);
    // IE 5 and its companion IE 8 are both gone, so clearing also covers members that the second
    // decode had no reason to read.
    EXPECT_EQ(pObj->stRes.pstIe, nullptr);
    EXPECT_EQ(pObj->stEnabled.pstIe, nullptr);
}

} // namespace

/* ---- Walk ending early, closed type sets, K on one side, an uncompared run ----
 * Small messages of their own, declared here. */

struct T_WALK_END_MSG_S : T_PAIR_MSG_S {};
// Adds no members: it gives the pair a type of its own, so that a second table with other rules
// can be declared for the same layout.
struct T_CLOSED_MSG_S : T_PAIR_MSG_S {};
struct T_K_ENC_MSG_S : VMP_MSG_OBJ_S {
    // K is 1 with a uint8_t count. The encoder is told to ignore K, so the bound works when
    // receiving only.
    VMP_IE_RUN<VMP_U32_S, uint8_t, 1> stFirst;
};
struct T_GRP_UNCMP_MSG_S : T_GRP_MSG_S {};
VMP_MSG_DECL(VMP_CreateTestWalkEndMsg, T_WALK_END_MSG_S);
VMP_MSG_DECL(VMP_CreateTestClosedMsg, T_CLOSED_MSG_S);
VMP_MSG_DECL(VMP_CreateTestKEncMsg, T_K_ENC_MSG_S);
VMP_MSG_DECL(VMP_CreateTestGrpUncmpMsg, T_GRP_UNCMP_MSG_S);

// Both entries are required by the table, yet with .EndOk() the message may stop before either of
// them.
VMP_MSG_DEF(VMP_CreateTestWalkEndMsg, T_WALK_END_MSG_S, "t_walk_end", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_WALK.EndOk(), VMP_ENC_PASS,
                    VMP_IE(stUser, VMP_IE_USER_LOG),
                    VMP_IE(stRes, VMP_IE_RES_CODE)),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestClosedMsg, T_CLOSED_MSG_S, "t_closed", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_QUIET.Closed(), VMP_ENC_PASS,
                    VMP_IE(stUser, VMP_IE_USER_LOG).DecOpt(),
                    VMP_IE(stRes, VMP_IE_RES_CODE).DecOpt()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestKEncMsg, T_K_ENC_MSG_S, "t_k_enc", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stFirst, VMP_IE_ENABLED).EncNoClampK()),
            VMP_NO_IE)

VMP_MSG_DEF(VMP_CreateTestGrpUncmpMsg, T_GRP_UNCMP_MSG_S, "t_grp_uncmp", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stCodes, VMP_IE_RES_CODE).Group(1).GroupEqualOrZero().Uncompared(),
                    VMP_IE(stStates, 536).Group(1),
                    VMP_IE(stSpans, VMP_IE_TIME_RANGE).Group(1)),
            VMP_NO_IE)

namespace {

// Body length for an IE type in the rows below. Types 2 and 5 must get the full size of their
// bodies, or a decode would fail on the length and hide the rule about order that is being tested.
uint16_t BodyOf(uint16_t u16Type)
{
    switch (u16Type) {
    case VMP_IE_USER_LOG: return 44;
    case VMP_IE_RES_CODE: return 8;
    case VMP_IE_TIME_RANGE: return 8;
    case VMP_IE_PLAN: return 256;
    default: return 4;
    }
}

TEST_F(VmpEngine, WalkEndingEarlyIsFineButAWrongTypeIsNot)
{
    struct Case {
        std::vector<uint16_t> vecTypes;
        // The walk cares about places, the closed decoder about the set of types; the rows are
        // chosen so that the two disagree.
        uint32_t u32WalkEnd, u32Closed; /* results of the two decoders */
        bool bUser, bRes;               /* what the walk found */
    };
    // {5} fails the walk because its first place wants IE 2, but the closed decoder takes 2 and 5
    // in either order and accepts it. {2, 5, 9} is the other way round: the walk is finished
    // before it reaches 9, while the closed decoder refuses the unknown type. {2, 9} fails both.
    const Case astCases[] = {
        {{}, 0, 0, false, false},
        {{2}, 0, 0, true, false},
        {{2, 5}, 0, 0, true, true},
        {{2, 5, 9}, 0, BP_E_PARAM, true, true}, /* the walk reads two positions only */
        {{5}, BP_E_PARAM, 0, false, false},
        {{2, 9}, BP_E_PARAM, BP_E_PARAM, true, false},
        {{5, 2}, BP_E_PARAM, 0, false, false},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(testing::PrintToString(stCase.vecTypes));
        std::vector<VmpIeSpec> vecIes;
        for (uint16_t u16T : stCase.vecTypes)
            vecIes.push_back({u16T, BodyOf(u16T)});
        VmpMsgPtr pMsg = VmpBuildMsg(kOwner, vecIes);
        Obj<T_WALK_END_MSG_S> pWalk(VMP_CreateTestWalkEndMsg(kOwner, pMsg.get(), nullptr));
        EXPECT_EQ(VMP_Decode_Req(pWalk.get()), stCase.u32WalkEnd);
        // Checked for failed rows too. In {2, 9} the walk keeps the IE 2 it had taken before it
        // met the wrong type.
        EXPECT_EQ(pWalk->stUser.pstIe != nullptr, stCase.bUser);
        EXPECT_EQ(pWalk->stRes.pstIe != nullptr, stCase.bRes);

        Obj<T_CLOSED_MSG_S> pClosed(VMP_CreateTestClosedMsg(kOwner, pMsg.get(), nullptr));
        EXPECT_EQ(VMP_Decode_Req(pClosed.get()), stCase.u32Closed);
        if (stCase.u32Closed != 0) {
            EXPECT_EQ(pClosed->stUser.pstIe, nullptr) << "refused before any entry is read";
            continue;
        }
        // The closed decoder has no columns of its own for what it finds. Since it ignores order,
        // the expectation follows from whether the type occurs in the row.
        bool bHas2 = std::find(stCase.vecTypes.begin(), stCase.vecTypes.end(), 2) != stCase.vecTypes.end();
        bool bHas5 = std::find(stCase.vecTypes.begin(), stCase.vecTypes.end(), 5) != stCase.vecTypes.end();
        EXPECT_EQ(pClosed->stUser.pstIe != nullptr, bHas2) << "any order";
        EXPECT_EQ(pClosed->stRes.pstIe != nullptr, bHas5);
    }
}

TEST_F(VmpEngine, BoundOnTheDecoderOnly)
{
    Sender<T_K_ENC_MSG_S> stTx(VMP_CreateTestKEncMsg);
    // Three entries against a K of 1: the encoder must send them all and leave the count as it
    // was.
    stTx->stFirst.SetCount(3);
    ASSERT_EQ(VMP_Encode_Req(stTx.get()), 0u);
    EXPECT_EQ(TypesOf(stTx.pReq.get()), (std::vector<uint16_t>{8, 8, 8})) << "the encoder adds its own count";
    EXPECT_EQ(stTx->stFirst.Count(), 3u);

    VmpMsgPtr pCopy = VmpExactCopy(kOwner, stTx.pReq.get());
    Obj<T_K_ENC_MSG_S> pRx(VMP_CreateTestKEncMsg(kOwner, pCopy.get(), nullptr));
    ASSERT_EQ(VMP_Decode_Req(pRx.get()), 0u);
    EXPECT_EQ(pRx->stFirst.Count(), 1u) << "the decoder takes the first one only";
    EXPECT_EQ(Off(pCopy.get(), pRx->stFirst.pstFirst), 36u);
    // The message does hold a second entry. At() goes by the clamped count and not by what the
    // message contains.
    EXPECT_EQ(pRx->stFirst.At(1), nullptr);
}

TEST_F(VmpEngine, UncomparedRunBoundsTheCountButIsNotCompared)
{
    struct Case {
        // The run of u32Codes is the uncompared one; the other two are compared with each other.
        uint32_t u32Codes, u32States, u32Spans;
        uint32_t u32Want;
    };
    // Two steps decide the count: the compared runs must be equal or it is 0, then the shortest of
    // the three wins. With 1, 2, 2 the comparison passes and the count is 1. With 2, 3, 2 it is 0,
    // although the shortest run has 2 entries.
    const Case astCases[] = {
        {3, 2, 2, 2}, /* the uncompared run longer: no refusal */
        {1, 2, 2, 1}, /* shorter: it still bounds the count */
        {0, 2, 2, 0},
        {2, 3, 2, 0}, /* the compared runs differ: empty */
        {2, 2, 3, 0},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<uint32_t>{stCase.u32Codes, stCase.u32States,
                                                                  stCase.u32Spans}));
        std::vector<VmpIeSpec> vecIes;
        for (uint32_t i = 0; i < stCase.u32Codes; ++i)
            vecIes.push_back({VMP_IE_RES_CODE, 8});
        for (uint32_t i = 0; i < stCase.u32States; ++i)
            vecIes.push_back({536, 4});
        for (uint32_t i = 0; i < stCase.u32Spans; ++i)
            vecIes.push_back({VMP_IE_TIME_RANGE, 8});
        VmpMsgPtr pMsg = VmpBuildMsg(kOwner, vecIes);
        Obj<T_GRP_UNCMP_MSG_S> pRx(VMP_CreateTestGrpUncmpMsg(kOwner, pMsg.get(), nullptr));
        ASSERT_EQ(VMP_Decode_Req(pRx.get()), 0u);
        EXPECT_EQ(pRx->stCodes.Count(), stCase.u32Want);
        EXPECT_EQ(pRx->stStates.Count(), stCase.u32Want);
        EXPECT_EQ(pRx->stSpans.Count(), stCase.u32Want);
    }
}

} // namespace

/* ---- A run whose length wraps in its count ------------------------------------ */

struct T_WRAP_MSG_S : VMP_MSG_OBJ_S {
    // Its count is the number of entries cut to 8 bits, even though K is 255.
    VMP_IE_RUN<VMP_RES_CODE_S, uint8_t, 255> stWrap;
    // The same count width without the wrap: further entries are ignored once the count is full.
    VMP_IE_RUN<VMP_U32_S, uint8_t> stClamp;
};
VMP_MSG_DECL(VMP_CreateTestWrapMsg, T_WRAP_MSG_S);

VMP_MSG_DEF(VMP_CreateTestWrapMsg, T_WRAP_MSG_S, "t_wrap", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stWrap, VMP_IE_EXTRA_RES_CODE).WrapCount(),
                    VMP_IE(stClamp, VMP_IE_ENABLED)),
            VMP_NO_IE)

namespace {

TEST_F(VmpEngine, WrappedCountKeepsTheLowBitsClampedCountStops)
{
    struct Case {
        uint32_t u32Entries;
        uint32_t u32Wrapped, u32Clamped;
    };
    // Both runs get the same number of entries. For 300 the wrapped count is 300 - 256 = 44 and
    // the clamped one 255. For 256 they are furthest apart, 0 against 255.
    const Case astCases[] = {
        {3, 3, 3}, {255, 255, 255}, {256, 0, 255}, {300, 44, 255},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.u32Entries);
        std::vector<VmpIeSpec> vecIes;
        for (uint32_t i = 0; i < stCase.u32Entries; ++i)
            vecIes.push_back({VMP_IE_EXTRA_RES_CODE, 8});
        for (uint32_t i = 0; i < stCase.u32Entries; ++i)
            vecIes.push_back({VMP_IE_ENABLED, 4});
        VmpMsgPtr pMsg = VmpBuildMsg(kOwner, vecIes);
        Obj<T_WRAP_MSG_S> pRx(VMP_CreateTestWrapMsg(kOwner, pMsg.get(), nullptr));
        ASSERT_EQ(VMP_Decode_Req(pRx.get()), 0u);
        EXPECT_EQ(pRx->stWrap.Count(), stCase.u32Wrapped);
        EXPECT_EQ(pRx->stClamp.Count(), stCase.u32Clamped);
        // A count that wrapped to 0 also clears the address, so the run looks absent even though
        // the message holds 256 entries of it.
        EXPECT_EQ(pRx->stWrap.pstFirst != nullptr, stCase.u32Wrapped != 0);
        EXPECT_EQ(pRx->stWrap.At(stCase.u32Wrapped), nullptr);
    }
}

} // namespace

/* Groups of IEs chosen by the bits of a mask word. */
struct T_MASK_MSG_S : VMP_MSG_OBJ_S {
    // Belongs to no bit, so it is sent whatever the mask says and is required when decoding.
    VMP_IE_ONE<VMP_RES_CODE_S> stRes;
    // An input when encoding and a result when decoding: the encoder reads it to choose the
    // groups, the decoder rebuilds it from the IEs it finds.
    uint32_t u32Mask;
    // Shares bit 0x1 with the run below: setting the bit sends both, and finding either one sets
    // it.
    VMP_IE_ONE<VMP_U32_S> stOne;
    VMP_IE_RUN<VMP_U32_S> stRun;
    // The single member of bit 0x4. No entry uses bit 0x2.
    VMP_IE_ONE<VMP_TIME_RANGE_S> stTwo;
};
VMP_MSG_DECL(VMP_CreateTestMaskMsg, T_MASK_MSG_S);
VMP_MSG_DEF(VMP_CreateTestMaskMsg, T_MASK_MSG_S, "t_mask", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_QUIET, VMP_ENC_PASS,
                    VMP_IE(stRes, VMP_IE_RES_CODE),
                    VMP_MASK_WORD(u32Mask),
                    VMP_IE(stOne, VMP_IE_ENABLED).Bit(0x1).DecOpt(),
                    VMP_IE(stRun, 536).Bit(0x1),
                    VMP_IE(stTwo, VMP_IE_TIME_RANGE).Bit(0x4).DecOpt()),
            VMP_NO_IE)

/* A shared count with marked runs: IE 7 leads, IE 536 is asked for by its
 * own count, IE 12 also counts only with exactly the others' length. */
struct T_MARK_MSG_S : VMP_MSG_OBJ_S {
    // Required, and the source of the group's length on the encoding side.
    VMP_IE_RUN<VMP_RES_CODE_S> stLead;
    // When encoding, its count is a yes or no: any non-zero number asks for the run, whose length
    // is then the leader's.
    VMP_IE_RUN<VMP_U32_S> stMarked;
    // When decoding, a length different from the others makes it read as absent; it does not
    // shorten them as stMarked does.
    VMP_IE_RUN<VMP_RES_CODE_S> stExact;
};
VMP_MSG_DECL(VMP_CreateTestMarkMsg, T_MARK_MSG_S);
VMP_MSG_DEF(VMP_CreateTestMarkMsg, T_MARK_MSG_S, "t_mark", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_LOG, VMP_ENC_PASS,
                    VMP_IE(stLead, VMP_IE_EXTRA_RES_CODE).Need().Group(1),
                    VMP_IE(stMarked, 536).Group(1).Marked(),
                    VMP_IE(stExact, 12).Group(1).MarkedExact()),
            VMP_NO_IE)

/* A walk whose message may end after its second IE, not before it. */
struct T_END_CODE_MSG_S : VMP_MSG_OBJ_S {
    // Its own code makes the place compulsory again: a message that ends before it is refused in
    // spite of .EndOk().
    VMP_IE_ONE<VMP_USER_LOG_INFO_S> stUser;
    VMP_IE_ONE<VMP_RES_CODE_S> stRes;
    // Has no code of its own, so the message may end before it.
    VMP_IE_ONE<VMP_U32_S> stTail;
};
VMP_MSG_DECL(VMP_CreateTestEndCodeMsg, T_END_CODE_MSG_S);
VMP_MSG_DEF(VMP_CreateTestEndCodeMsg, T_END_CODE_MSG_S, "t_end_code", VMP_CMD_NONE,
            VMP_REQ(VMP_DEC_WALK.EndOk(), VMP_ENC_PASS,
                    VMP_IE(stUser, VMP_IE_USER_LOG).Code(BP_E_PARAM),
                    VMP_IE(stRes, VMP_IE_RES_CODE).Code(BP_E_PARAM),
                    VMP_IE(stTail, VMP_IE_ENABLED)),
            VMP_NO_IE)

namespace {

TEST_F(VmpEngine, MaskWordAddsItsGroupsAndDecodesTheBitsFound)
{
    struct Case {
        uint32_t u32Mask;
        uint32_t u32RunCount;
        std::vector<uint16_t> vecTypes; /* what the encoder adds */
        uint32_t u32Decoded;            /* the mask the decoder finds */
    };
    // With 0x5 and no run entries the bit is set but only IE 8 of its group goes out. With
    // 0xFFFFFFFF the bits no entry uses have no effect, and the receiver gets 0x5: the mask that
    // arrives describes the IEs sent, not the sender's word.
    const Case astCases[] = {
        {0x0, 2, {5}, 0x0},
        {0x1, 2, {5, 8, 536, 536}, 0x1},
        {0x4, 2, {5, 4}, 0x4},
        {0x5, 0, {5, 8, 4}, 0x5},
        {0xFFFFFFFF, 1, {5, 8, 536, 4}, 0x5},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.u32Mask);
        Sender<T_MASK_MSG_S> stTx(VMP_CreateTestMaskMsg);
        stTx->u32Mask = stCase.u32Mask;
        stTx->stRun.SetCount(stCase.u32RunCount);
        ASSERT_EQ(VMP_Encode_Req(stTx.get()), 0u);
        EXPECT_EQ(TypesOf(stTx.pReq.get()), stCase.vecTypes);
        EXPECT_EQ(stTx->u32Mask, stCase.u32Mask) << "the encoder leaves the word alone";

        VmpMsgPtr pCopy = VmpExactCopy(kOwner, stTx.pReq.get());
        Obj<T_MASK_MSG_S> pRx(VMP_CreateTestMaskMsg(kOwner, pCopy.get(), nullptr));
        pRx->u32Mask = 0x80; /* a decode starts the word from 0 */
        ASSERT_EQ(VMP_Decode_Req(pRx.get()), 0u);
        EXPECT_EQ(pRx->u32Mask, stCase.u32Decoded);
        EXPECT_EQ(pRx->stOne.pstIe != nullptr, (stCase.u32Decoded & 0x1) != 0);
    }
    /* A group IE found without the others still sets its bit; an IE of no
     * group sets none. */
    VmpMsgPtr pMsg = VmpBuildMsg(kOwner, {{VMP_IE_RES_CODE, 8}, {536, 4}, {536, 4}});
    Obj<T_MASK_MSG_S> pRx(VMP_CreateTestMaskMsg(kOwner, pMsg.get(), nullptr));
    ASSERT_EQ(VMP_Decode_Req(pRx.get()), 0u);
    EXPECT_EQ(pRx->u32Mask, 0x1u);
    EXPECT_EQ(pRx->stRun.Count(), 2u);
    EXPECT_EQ(pRx->stOne.pstIe, nullptr);
}

TEST_F(VmpEngine, MarkedRunsAreAskedForByTheirCountAndReadAsAbsent)
{
    /* Encoding: the marks choose the runs, the leader gives their length. */
    struct EncCase {
        uint32_t u32Lead, u32Marked, u32Exact;
        std::vector<uint16_t> vecTypes;
    };
    // In {1, 5, 9} the 5 and 9 count as "wanted", and each of these runs gets the leader's one
    // entry. In {0, 1, 1} both are wanted, but a leader of 0 leaves nothing to send.
    const EncCase astEnc[] = {
        {2, 0, 0, {7, 7}},
        {2, 1, 0, {7, 7, 536, 536}},
        {1, 5, 9, {7, 536, 12}},
        {0, 1, 1, {}},
    };
    for (const EncCase &stCase : astEnc) {
        SCOPED_TRACE(::testing::Message() << stCase.u32Lead << "/" << stCase.u32Marked << "/" << stCase.u32Exact);
        Sender<T_MARK_MSG_S> stTx(VMP_CreateTestMarkMsg);
        stTx->stLead.SetCount(stCase.u32Lead);
        stTx->stMarked.SetCount(stCase.u32Marked);
        stTx->stExact.SetCount(stCase.u32Exact);
        ASSERT_EQ(VMP_Encode_Req(stTx.get()), 0u);
        EXPECT_EQ(TypesOf(stTx.pReq.get()), stCase.vecTypes);
    }
    /* Decoding: absent marked runs stay 0 and leave the count alone; the
     * exact one counts only with the others' length. */
    struct DecCase {
        const char *pszName;
        uint32_t u32Lead, u32Marked, u32Exact;
        uint32_t u32WantLead, u32WantMarked, u32WantExact;
    };
    // The leader and a present marked run settle the count first, at the shorter of the two. Only
    // then is the exact run compared: with 3, 2, 2 the count is 2 and it is kept, with 3, 0, 2 the
    // count is 3 and it is dropped.
    const DecCase astDec[] = {
        {"all three equal", 3, 3, 3, 3, 3, 3},
        {"marked shorter: the shortest", 3, 2, 0, 2, 2, 0},
        {"marked longer: the shortest", 2, 3, 0, 2, 2, 0},
        {"marked absent", 3, 0, 0, 3, 0, 0},
        {"exact of another length reads absent", 3, 0, 2, 3, 0, 0},
        {"exact longer reads absent", 2, 2, 3, 2, 2, 0},
        {"exact matching the shortened count", 3, 2, 2, 2, 2, 2},
    };
    for (const DecCase &stCase : astDec) {
        SCOPED_TRACE(stCase.pszName);
        std::vector<VmpIeSpec> vecIes;
        for (uint32_t i = 0; i < stCase.u32Lead; ++i)
            vecIes.push_back({VMP_IE_EXTRA_RES_CODE, 8});
        for (uint32_t i = 0; i < stCase.u32Marked; ++i)
            vecIes.push_back({536, 4});
        for (uint32_t i = 0; i < stCase.u32Exact; ++i)
            vecIes.push_back({12, 8});
        VmpMsgPtr pMsg = VmpBuildMsg(kOwner, vecIes);
        Obj<T_MARK_MSG_S> pRx(VMP_CreateTestMarkMsg(kOwner, pMsg.get(), nullptr));
        ASSERT_EQ(VMP_Decode_Req(pRx.get()), 0u);
        EXPECT_EQ(pRx->stLead.Count(), stCase.u32WantLead);
        EXPECT_EQ(pRx->stMarked.Count(), stCase.u32WantMarked);
        EXPECT_EQ(pRx->stExact.Count(), stCase.u32WantExact);
        // The address follows the count: a run that reads as absent has a null address even if its
        // entries are in the message, as with the exact run that was dropped.
        EXPECT_EQ(pRx->stMarked.pstFirst != nullptr, stCase.u32WantMarked != 0);
        EXPECT_EQ(pRx->stExact.pstFirst != nullptr, stCase.u32WantExact != 0);
    }
}

TEST_F(VmpEngine, EndOkWalkStillRefusesAnEndBeforeAnEntryWithItsOwnCode)
{
    struct Case {
        const char *pszName;
        std::vector<VmpIeSpec> vecIes;
        uint32_t u32Want;
        bool bTail;
    };
    // An early end is excused only at the third place: {2, 5} passes, {2} does not. A different IE
    // is refused there all the same, so {2, 5, 9} fails although stopping before the 9 would have
    // been fine.
    const Case astCases[] = {
        {"whole", {{2, 44}, {5, 8}, {8, 4}}, 0, true},
        {"ends after the coded entries", {{2, 44}, {5, 8}}, 0, false},
        {"ends before the second", {{2, 44}}, BP_E_PARAM, false},
        {"empty", {}, BP_E_PARAM, false},
        {"swapped", {{5, 8}, {2, 44}, {8, 4}}, BP_E_PARAM, false},
        {"a stranger at the free place", {{2, 44}, {5, 8}, {9, 256}}, BP_E_PARAM, false},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        VmpMsgPtr pMsg = VmpBuildMsg(kOwner, stCase.vecIes);
        Obj<T_END_CODE_MSG_S> pRx(VMP_CreateTestEndCodeMsg(kOwner, pMsg.get(), nullptr));
        EXPECT_EQ(VMP_Decode_Req(pRx.get()), stCase.u32Want);
        // After a return of 0 the tail can still be missing, so a handler must check its address
        // before reading it.
        EXPECT_EQ(pRx->stTail.pstIe != nullptr, stCase.bTail);
    }
}

} // namespace
