/*
 * Playback session codecs: the leading IEs taken by position (a misplaced
 * one is 102, an early end the platform's code), the play reference that
 * counts only right after the play command, the local GUI's 102 and the
 * RTSP server's 101 for a missing IE, and the logged failed adds.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_vod_session.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// The open and play requests are named here because several tests use them; the other descriptors
// appear directly in their rows.
const VMP_MSG_DESC_S *const kOpen = &VMP_CreateVodOpenMsg_stDesc;
const VMP_MSG_DESC_S *const kPlay = &VMP_CreateVodPlayMsg_stDesc;

// The blocks are counted once the test body has ended and its scoped messages and objects are
// gone, so a decode or encode that fails halfway must also have released what it allocated under
// kOwner.
class VmpVodSession : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u); }
};

// For the positional messages two failures have to be kept apart: another IE standing in the
// expected place gives BP_E_PARAM, while a message that simply stops gives BP_E_NOTFOUND. Thus {2,
// 5, 510, 501} and {2, 5, 501} fail differently. Optional IEs are searched for once the lead is
// complete.
TEST_F(VmpVodSession, DecodeTable)
{
    const std::vector<DecodeCase> vecCases = {
        /* Leading positional IEs. */
        {"the four leading IEs in order", kOpen, Dir::Req, {2, 5, 501, 510}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_VOD_OPEN_MSG_S>();
             // The IE sizes make the position checkable: 36 bytes come before the first IE, then
             // IE 2 takes 48, IE 5 takes 12 and IE 501 takes 28, so 510 starts at byte 124.
             EXPECT_EQ(st.Off(pstMsg->stRecordFile.pstIe), 36u + 48 + 12 + 28);
             /* No optional IE: the handler applies TCP, 3, 2 and 0. */
             EXPECT_EQ(pstMsg->stTransport.u32Present, 0u);
             EXPECT_EQ(pstMsg->stEncType.u32Present, 0u);
             EXPECT_EQ(pstMsg->stStreamPrefix.u32Present, 0u);
             EXPECT_EQ(pstMsg->stLinkMode.u32Present, 0u);
         }},
        {"all present but 5 first", kOpen, Dir::Req, {5, 2, 501, 510}, BP_E_PARAM, nullptr},
        {"501 and 510 swapped", kOpen, Dir::Req, {2, 5, 510, 501}, BP_E_PARAM, nullptr},
        {"a stranger before the lead", kOpen, Dir::Req, {999, 2, 5, 501, 510}, BP_E_PARAM, nullptr},
        {"ends before 510", kOpen, Dir::Req, {2, 5, 501}, BP_E_NOTFOUND, nullptr},
        {"optional IEs anywhere after the lead", kOpen, Dir::Req, {2, 5, 501, 510, 999, 5039, 730, 502}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_VOD_OPEN_MSG_S>();
             // The options come in an order of their own and behind an unknown 999, yet each is
             // found, so neither the order nor a stranger matters after the lead. The protocol IE
             // is not in the list and its flag stays 0.
             EXPECT_EQ(pstMsg->stLinkMode.u32Present, 1u);
             EXPECT_EQ(pstMsg->stDownload.u32Present, 1u);
             EXPECT_EQ(pstMsg->stTransport.u32Present, 1u);
             EXPECT_EQ(pstMsg->stProtocol.u32Present, 0u);
         }},
        {"answer without file size", kOpen, Dir::Rsp, {3, 501, 573}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_VOD_OPEN_MSG_S>()->stRspFileSize.u32Present, 0u); }},
        {"download answer with file size", kOpen, Dir::Rsp, {3, 501, 573, 731}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_VOD_OPEN_MSG_S>()->stRspFileSize.u32Present, 1u); }},
        {"answer lead out of order", kOpen, Dir::Rsp, {501, 3, 573}, BP_E_PARAM, nullptr},

        /* The play reference counts only as the IE right after 511. */
        {"678 right after 511", kPlay, Dir::Req, {2, 3, 511, 678, 765}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_VOD_PLAY_MSG_S>();
             EXPECT_EQ(pstMsg->stPlayRef.u32Present, 1u);
             // IE 2, IE 3 and IE 511 take 48, 8 and 12 bytes after the first 36, which puts the
             // reference at byte 104, directly behind the play command.
             EXPECT_EQ(st.Off(pstMsg->stPlayRef.pstIe), 36u + 48 + 8 + 12);
             EXPECT_EQ(pstMsg->stPlayEnd.u32Present, 1u);
         }},
        {"678 after 765 is ignored", kPlay, Dir::Req, {2, 3, 511, 765, 678}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_VOD_PLAY_MSG_S>();
             // The 678 is in the message but not in its place, so it counts as absent: the flag is
             // 0 and the IE pointer stays null. Its wrong position is no error, and 765 is still
             // found because that one is looked up wherever it stands.
             EXPECT_EQ(pstMsg->stPlayRef.u32Present, 0u);
             EXPECT_EQ(pstMsg->stPlayRef.pstIe, nullptr);
             EXPECT_EQ(pstMsg->stPlayEnd.u32Present, 1u);
         }},
        {"678 after a stranger is ignored", kPlay, Dir::Req, {2, 3, 511, 999, 678, 899}, 0,
         [](const Decoded &st) {
             // A single unknown IE between 511 and 678 is enough to lose the reference. The search
             // for 899 is not affected by either of them.
             EXPECT_EQ(st.As<VMP_VOD_PLAY_MSG_S>()->stPlayRef.u32Present, 0u);
             EXPECT_EQ(st.As<VMP_VOD_PLAY_MSG_S>()->stPosDisplay.u32Present, 1u);
         }},
        {"678 in 511's place", kPlay, Dir::Req, {2, 3, 678, 511}, BP_E_PARAM, nullptr},
        {"play answer without the session", kPlay, Dir::Rsp, {}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_VOD_PLAY_MSG_S>()->stRspHandle.u32Present, 0u); }},

        /* Other positional messages. */
        {"close: 3 before 2", &VMP_CreateVodCloseMsg_stDesc, Dir::Req, {3, 2}, BP_E_PARAM, nullptr},
        {"close: ends after 2", &VMP_CreateVodCloseMsg_stDesc, Dir::Req, {2}, BP_E_NOTFOUND, nullptr},
        {"play status answer out of order", &VMP_CreateVodGetPlaystatusMsg_stDesc, Dir::Rsp, {511, 3}, BP_E_PARAM,
         nullptr},
        {"leave: group session before the channel", &VMP_CreateVodLeaveMsg_stDesc, Dir::Req, {2, 3, 5},
         BP_E_PARAM, nullptr},
        {"join: optional IEs after the lead", &VMP_CreateVodJoinMsg_stDesc, Dir::Req, {2, 5, 501, 3, 728}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_VOD_JOIN_MSG_S>()->stEncType.u32Present, 1u); }},
        {"notification IEs in any order", &VMP_CreateVodNotifyMsg_stDesc, Dir::Req, {505, 5, 3}, 0, nullptr},

        /* Local GUI: a missing IE is 102; IE 2 may be left out. */
        {"open mmi without 762", &VMP_CreateVodOpenMmiMsg_stDesc, Dir::Req, {2, 5, 10, 510}, BP_E_PARAM, nullptr},
        {"open mmi without user", &VMP_CreateVodOpenMmiMsg_stDesc, Dir::Req, {5, 10, 510, 762}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_VOD_OPEN_MMI_MSG_S>()->stUserLog.u32Present, 0u); }},
        {"join mmi without decode point", &VMP_CreateVodJoinMmiMsg_stDesc, Dir::Req, {2, 5, 3}, BP_E_PARAM,
         nullptr},
        {"external file without path", &VMP_CreateVodOpenExFileMmiMsg_stDesc, Dir::Req, {2, 10}, BP_E_PARAM,
         nullptr},

        /* RTSP server: a missing IE is 101. */
        {"describe without 5018", &VMP_CreateVodDescribeMsg_stDesc, Dir::Req, {2, 5, 4}, BP_E_NULL, nullptr},
        {"describe answer without 5008", &VMP_CreateVodDescribeMsg_stDesc, Dir::Rsp, {}, BP_E_NULL, nullptr},
        {"setup without the client connection", &VMP_CreateVodSetupMsg_stDesc, Dir::Req,
         {2, 5, 502, 501, 510, 5017}, BP_E_NULL, nullptr},
        {"setup answer without 573", &VMP_CreateVodSetupMsg_stDesc, Dir::Rsp, {3, 501}, BP_E_NULL, nullptr},

        /* Smart playback: the look-up's own code. */
        {"open by rule without decode point", &VMP_CreateVodOpenMmiByIntgMsg_stDesc, Dir::Req, {2, 5, 4},
         BP_E_NOTFOUND, nullptr},
    };
    // The object checks run inside this call, so a row's lambda may only use what it gets from its
    // Decoded argument.
    RunDecodeCases(vecCases);
}

TEST_F(VmpVodSession, SmartPlaybackLogsItsMiss)
{
    VmpLogCapture stLog;
    // The request stops after three IEs, and this decoder reports the miss with the code of the
    // look-up itself, not with the 102 of the positional messages.
    Decoded st = DecodeTypes(&VMP_CreateVodOpenNetByIntgMsg_stDesc, Dir::Req, {2, 5, 501});
    EXPECT_EQ(st.u32Ret, BP_E_NOTFOUND);
    const VmpLogCapture::Record *pstRec = stLog.Find("Failed to call BP_FindMsgIE.");
    ASSERT_NE(pstRec, nullptr);
    EXPECT_EQ(pstRec->u32Level, BP_LOG_ERROR);
    // Exactly one record means the decoder stops at the first missing IE. Going on to look for
    // further ones would add more lines for the same broken message.
    EXPECT_EQ(stLog.Records().size(), 1u);
}

TEST_F(VmpVodSession, PlayEncodesInOrderAndDecodesItsReference)
{
    Sender stS(kPlay, false);
    auto *pstMsg = stS.As<VMP_VOD_PLAY_MSG_S>();
    // The flags have to be set before encoding because the encoder adds an optional IE only when
    // its flag is set. Setting them later would leave the message with just 2, 3 and 511.
    pstMsg->stPlayRef.u32Present = 1;
    pstMsg->stPlayEnd.u32Present = 1;
    pstMsg->stPosDisplay.u32Present = 1;
    ASSERT_EQ(VMP_Encode_Req(stS.pObj.get()), 0u);
    // The order is more than a convention here: the decoder accepts 678 only directly after 511,
    // so an encoder that wrote 765 first would lose the reference at the receiver without any
    // error.
    EXPECT_EQ(TypesOf(stS.pReq.get()), (std::vector<uint16_t>{2, 3, 511, 678, 765, 899}));
    // The IEs exist after the encode and their bodies lie in the message, so values written now
    // are part of the copy that is decoded below. Copying first would compare against unfilled
    // bodies.
    pstMsg->stPlayCtrl.Body()->u32Time = VMP_VOD_TIME_NONE;
    pstMsg->stPlayCtrl.Body()->u32PlayCmd = 9;
    pstMsg->stPlayRef.Body()->u32Value = 77;

    Decoded st = DecodeMsg(kPlay, Dir::Req, VmpExactCopy(kOwner, stS.pReq.get()));
    ASSERT_EQ(st.u32Ret, 0u);
    auto *pstGot = st.As<VMP_VOD_PLAY_MSG_S>();
    EXPECT_EQ(pstGot->stPlayCtrl.Body()->u32Time, VMP_VOD_TIME_NONE);
    EXPECT_EQ(pstGot->stPlayRef.Body()->u32Value, 77u);
}

/* A request encoded into a message with room for u32Room bytes of IEs. */
uint32_t EncodeInto(const VMP_MSG_DESC_S *pstDesc, uint32_t u32Room, void (*pfnFill)(VMP_MSG_OBJ_S *))
{
    // The message is declared before the object and so outlives it. Both are released on return,
    // after the code has been computed, so callers get a plain number and nothing to free.
    VmpMsgPtr pMsg = Room(u32Room);
    VmpObjPtr pObj(pstDesc->pfnCreate(kOwner, pMsg.get(), nullptr));
    // The fill function runs before the encode because it sets the flags of the optional IEs. A
    // nullptr leaves them all off, and then only the mandatory IEs are added.
    if (pfnFill != nullptr)
        pfnFill(pObj.get());
    return VMP_Encode_Req(pObj.get());
}

TEST_F(VmpVodSession, FailedAddsGiveThePlatformsCodeAndTheirLog)
{
    struct Case {
        const char *pszName;
        const VMP_MSG_DESC_S *pstDesc;
        uint32_t u32Room; /* bytes before the add that fails */
        void (*pfnFill)(VMP_MSG_OBJ_S *);
        const char *pszLog; /* nullptr: nothing logged */
    };
    // Each sum adds up the IEs that still fit, and the next add fails. For the play end these are
    // IE 2 with 48, IE 3 with 8, IE 511 with 12 and the reference with 8, 76 bytes in all, so 765
    // finds no room. The POS display row leaves the reference out and needs only 68. The terms
    // must follow the encoder's order and the sizes of the bodies.
    const Case astCases[] = {
        {"play end", kPlay, 48 + 8 + 12 + 8,
         [](VMP_MSG_OBJ_S *p) {
             // The reference is switched on only to take up its 8 bytes before the play end.
             // Without it 765 would be added into that space and the row would test another limit.
             auto *pstMsg = static_cast<VMP_VOD_PLAY_MSG_S *>(p);
             pstMsg->stPlayRef.u32Present = 1;
             pstMsg->stPlayEnd.u32Present = 1;
         },
         "Failed to add IE body[765], err=104"},
        {"POS display", kPlay, 48 + 8 + 12,
         [](VMP_MSG_OBJ_S *p) { static_cast<VMP_VOD_PLAY_MSG_S *>(p)->stPosDisplay.u32Present = 1; },
         "Failed to add IE body[899]"},
        {"link mode", kOpen, 48 + 12 + 28 + 80,
         [](VMP_MSG_OBJ_S *p) { static_cast<VMP_VOD_OPEN_MSG_S *>(p)->stLinkMode.u32Present = 1; },
         "Failed to add IE 5039."},
        {"client connection", &VMP_CreateVodOpenNetByIntgMsg_stDesc, 48 + 12 + 12 + 28,
         [](VMP_MSG_OBJ_S *p) { static_cast<VMP_VOD_OPEN_NET_BY_INTG_MSG_S *>(p)->stFd.u32Present = 1; },
         "Failed to call BP_FindMsgIE IE_FD."},
        {"hot-standby host", &VMP_CreateVodSetupMsg_stDesc, 48 + 12 + 8 + 28 + 80 + 8 + 8,
         [](VMP_MSG_OBJ_S *p) { static_cast<VMP_VOD_SETUP_MSG_S *>(p)->stHaHost.u32Present = 1; },
         "Failed to add IE body[860]."},
        {"close: silent", &VMP_CreateVodCloseMsg_stDesc, 48, nullptr, nullptr},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        VmpLogCapture stLog;
        // The same code is expected from every row, the silent one included: close does not log,
        // but it still passes on the platform's code. The capture above must already be active
        // when this call is made.
        EXPECT_EQ(EncodeInto(stCase.pstDesc, stCase.u32Room, stCase.pfnFill), BP_E_NOMEM);
        if (stCase.pszLog == nullptr) {
            EXPECT_TRUE(stLog.Records().empty());
            continue;
        }
        // The text identifies the add that failed. The return code alone could not, as running out
        // of room one IE earlier gives the same BP_E_NOMEM.
        const VmpLogCapture::Record *pstRec = stLog.Find(stCase.pszLog);
        ASSERT_NE(pstRec, nullptr) << (stLog.Records().empty() ? "" : stLog.Records()[0].strLine);
        EXPECT_EQ(pstRec->u32Level, BP_LOG_ERROR);
    }
}

} // namespace
