/*
 * Image codecs: the optional further channels of the advanced image set,
 * the six groups every set requires, one set of groups for many channels in
 * the inner set, the template report whose header carries only a code, and
 * the directions that log in their own wording or not at all.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_chl_image.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Decodes messages built from lists of IE types and compares the return code, the log and, where a
// row has a check, the decoded fields; then encodes into a message too small for the codec. The
// log is an expectation of its own, apart from the return code, since some codecs fail without a
// line. A missing group or template is BP_E_NOTFOUND, an empty channel run BP_E_PARAM.
class VmpChlImage : public ::testing::Test {
protected:
    // The message and object pointers of the test body are gone by now, so the count must be 0
    // even after rows whose decode or encode failed.
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u); }
};

TEST_F(VmpChlImage, DecodeTable)
{
    struct Case {
        const char *pszName;
        const VMP_MSG_DESC_S *pstDesc;
        Dir enDir;
        std::vector<uint16_t> vecTypes;
        uint32_t u32Want;
        const char *pszLog; /* nullptr: nothing logged */
        // Empty when the row gives nullptr; calling an empty std::function throws, hence the test
        // before the call.
        std::function<void(const Decoded &)> fnCheck;
    };
    // The 726 row without IE 713 still holds 714 to 716, so the miss is reported for the absent
    // group itself and not at the end of the message. IE 7 may be left out: its run then counts 0
    // and the decode succeeds.
    const Case astCases[] = {
        {"726 without IE 7", &VMP_CreateSetAdvancedImageParaMsg_stDesc, Dir::Req,
         {2, 5, 711, 712, 713, 714, 715, 716}, 0, nullptr,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_SET_ADVANCED_IMAGE_PARA_MSG_S>()->stCopyTo.Count(), 0u); }},
        {"726 with two IE 7", &VMP_CreateSetAdvancedImageParaMsg_stDesc, Dir::Req,
         {2, 5, 7, 7, 711, 712, 713, 714, 715, 716}, 0, nullptr,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_SET_ADVANCED_IMAGE_PARA_MSG_S>()->stCopyTo.Count(), 2u); }},
        {"726 missing IE 713", &VMP_CreateSetAdvancedImageParaMsg_stDesc, Dir::Req,
         {2, 5, 711, 712, 714, 715, 716}, BP_E_NOTFOUND, "Failed to Get IE body[713]", nullptr},
        {"725 answer missing IE 716", &VMP_CreateQryAdvancedImageParaMsg_stDesc, Dir::Rsp,
         {711, 712, 713, 714, 715}, BP_E_NOTFOUND, "Failed to Get IE body[716]", nullptr},
        {"10052 with three channels and one set of groups", &VMP_CreateSetAdvancedImageParaInnerMsg_stDesc, Dir::Req,
         {5, 5, 5, 711, 712, 713, 714, 715, 716}, 0, nullptr,
         [](const Decoded &st) {
             // Three IE 5 and one IE of each group: the channel run counts 3 while a group stays a
             // single body.
             auto *pstMsg = st.As<VMP_SET_ADVANCED_IMAGE_PARA_INNER_MSG_S>();
             EXPECT_EQ(pstMsg->stResCode.Count(), 3u);
             EXPECT_NE(pstMsg->stDefog.Body(), nullptr);
         }},
        {"10052 without channels", &VMP_CreateSetAdvancedImageParaInnerMsg_stDesc, Dir::Req,
         {711, 712, 713, 714, 715, 716}, BP_E_PARAM, "Failed to get IE body[5]", nullptr},
        {"10126 whose header carries only a code", &VMP_CreateUploadImageTemplateInnerMsg_stDesc, Dir::Req,
         {6, 623}, 0, nullptr,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_UPLOAD_IMAGE_TEMPLATE_INNER_MSG_S>();
             EXPECT_EQ(pstMsg->stChlHeader.Body()->stResCode.u8DevType, 1);
         }},
        {"10126 without its template, silently", &VMP_CreateUploadImageTemplateInnerMsg_stDesc, Dir::Req, {6},
         BP_E_NOTFOUND, nullptr, nullptr},
        {"1710 answer without its template, silently", &VMP_CreateQueryIpcImageTemplateMsg_stDesc, Dir::Rsp, {},
         BP_E_NOTFOUND, nullptr, nullptr},
        {"1711 without its template", &VMP_CreateSetIpcImageTemplateMsg_stDesc, Dir::Req, {2, 5}, BP_E_NOTFOUND,
         "Failed to get IE body[623]", nullptr},
        {"727 without IE 8", &VMP_CreateSetImageParameterDefaultMsg_stDesc, Dir::Req, {2, 5}, BP_E_NOTFOUND,
         "Failed to Get IE body[8]", nullptr},
        {"764 with its format", &VMP_CreateSetImageFormatMsg_stDesc, Dir::Req, {2, 5, 877}, 0, nullptr, nullptr},
        {"10145 without its format", &VMP_CreateSetImageFormatInnerMsg_stDesc, Dir::Req, {5}, BP_E_NOTFOUND,
         "Failed to get IE body[877]", nullptr},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(std::string(stCase.pstDesc->pszName) + ": " + stCase.pszName);
        VmpLogCapture stLog;
        Decoded st = DecodeTypes(stCase.pstDesc, stCase.enDir, stCase.vecTypes);
        EXPECT_EQ(st.u32Ret, stCase.u32Want);
        // A null text means no line at all, also for the two rows that fail with BP_E_NOTFOUND.
        if (stCase.pszLog == nullptr) {
            EXPECT_TRUE(stLog.Records().empty());
        } else {
            EXPECT_NE(stLog.Find(stCase.pszLog), nullptr);
        }
        if (stCase.fnCheck)
            stCase.fnCheck(st);
    }
}

/* A failed add: logged by most encoders, silently by the 1710 answer and
 * the 10126 request. */
TEST_F(VmpChlImage, FailedAddIsLoggedOrNotAsEachCodecSays)
{
    struct Case {
        const VMP_MSG_DESC_S *pstDesc;
        Dir enDir;
        bool bLog;
    };
    const Case astCases[] = {
        {&VMP_CreateQryAdvancedImageParaMsg_stDesc, Dir::Rsp, true},
        {&VMP_CreateQueryIpcImageTemplateMsg_stDesc, Dir::Rsp, false},
        {&VMP_CreateUploadImageTemplateInnerMsg_stDesc, Dir::Req, false},
        {&VMP_CreateSetIpcImageTemplateInnerMsg_stDesc, Dir::Req, true},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pstDesc->pszName);
        // Six bytes hold a 4-byte IE header and two bytes of body, too little for what these
        // encoders add.
        VmpMsgPtr pRoom = Room(6);
        // A request encoder writes into the message given at creation, so the small message goes
        // in here. For an answer the object is created without one and the small message is
        // attached below.
        VmpObjPtr pObj(stCase.pstDesc->pfnCreate(kOwner, stCase.enDir == Dir::Req ? pRoom.get() : nullptr, nullptr));
        // With no message passed in, the object's request is one this test has to free. For a
        // request row the pointer stays null, because pRoom already owns that message and it would
        // be freed twice.
        VmpMsgPtr pOwnReq(stCase.enDir == Dir::Rsp ? pObj->pstReqMsg : nullptr);
        if (stCase.enDir == Dir::Rsp) {
            // Attaches the small message as the answer, which has to happen before VMP_Encode_Rsp
            // writes into it.
            ASSERT_EQ(VMP_CreateRspMsg(pObj.get(), pRoom.get()), 0u);
        }
        // Started after the set-up, so that lines from creating the object do not count.
        VmpLogCapture stLog;
        uint32_t u32Ret = stCase.enDir == Dir::Req ? VMP_Encode_Req(pObj.get()) : VMP_Encode_Rsp(pObj.get());
        EXPECT_NE(u32Ret, 0u);
        // Works both ways: a silent codec fails the row if it logs, a logging one if it does not.
        // The text stops at the bracket, so the IE number does not matter.
        EXPECT_EQ(stLog.Find("Failed to add IE body[") != nullptr, stCase.bLog);
    }
}

} // namespace
