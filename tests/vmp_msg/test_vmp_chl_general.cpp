/*
 * Device-wide setting codecs: each codec's own log wording, the custom
 * protocol list that needs an entry, the protocol query without IE 2, and
 * encoders that stop on a failed add.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_chl_general.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Runs the codecs through tables. A decode row turns a list of IE types into a message, decodes it
// in one direction and compares the return code and the captured log; an encode row gives the
// encoder a message too small for its second IE. A list without entries answers BP_E_PARAM, a
// missing single IE BP_E_NOTFOUND. The tests share nothing but the memory owner kOwner, whose
// block count must be back at 0 after each test.
class VmpChlGeneral : public ::testing::Test {
protected:
    // Runs after the test body's locals are destroyed, so a block still counted here was left
    // behind.
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u); }
};

TEST_F(VmpChlGeneral, DecodeTable)
{
    struct Case {
        const char *pszName;
        const VMP_MSG_DESC_S *pstDesc;
        Dir enDir;
        std::vector<uint16_t> vecTypes;
        uint32_t u32Want;
        const char *pszLog; /* nullptr: nothing logged */
    };
    // The two ONVIF set rows leave out one IE each, so together they show that IE 814 and IE 2 are
    // both required. For IE 814 the wording depends on the direction: "get IE body" in the answer,
    // "find IE" in the set.
    const Case astCases[] = {
        {"protocol list answer without entries", &VMP_CreateQryCprotocolListMsg_stDesc, Dir::Rsp, {}, BP_E_PARAM,
         "Failed to find IE:875"},
        {"protocol list answer of two", &VMP_CreateQryCprotocolListMsg_stDesc, Dir::Rsp, {875, 875}, 0, nullptr},
        {"protocol query carries no IE 2", &VMP_CreateQryCprotocolMsg_stDesc, Dir::Req, {874}, 0, nullptr},
        {"protocol set without its record", &VMP_CreateSetCprotocolMsg_stDesc, Dir::Req, {2}, BP_E_NOTFOUND,
         "Failed to find IE:873"},
        {"clock flag set without its flag", &VMP_CreateSetSyncIpcTimeFlagMsg_stDesc, Dir::Req, {2}, BP_E_NOTFOUND,
         "Failed to Get IE body[807]"},
        {"clock flag answer without its flag", &VMP_CreateQrySyncIpcTimeFlagMsg_stDesc, Dir::Rsp, {}, BP_E_NOTFOUND,
         "Failed to Get IE body[807]"},
        {"ONVIF flag answer without its flag", &VMP_CreateQryUponvifAuthenMsg_stDesc, Dir::Rsp, {}, BP_E_NOTFOUND,
         "Failed to get IE body[814]"},
        {"ONVIF flag set without its flag", &VMP_CreateSetUponvifAuthenMsg_stDesc, Dir::Req, {2}, BP_E_NOTFOUND,
         "Failed to find IE[814]"},
        {"ONVIF flag set without IE 2", &VMP_CreateSetUponvifAuthenMsg_stDesc, Dir::Req, {814}, BP_E_NOTFOUND,
         "Failed to find IE[2]"},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(std::string(stCase.pstDesc->pszName) + ": " + stCase.pszName);
        // Has to exist before the decode, or the decoder's lines are missed.
        VmpLogCapture stLog;
        Decoded st = DecodeTypes(stCase.pstDesc, stCase.enDir, stCase.vecTypes);
        EXPECT_EQ(st.u32Ret, stCase.u32Want);
        if (stCase.pszLog == nullptr) {
            EXPECT_TRUE(stLog.Records().empty());
            continue;
        }
        const VmpLogCapture::Record *pstRec = stLog.Find(stCase.pszLog);
        // ASSERT, because the next line reads through the pointer; it ends the whole test, so
        // later rows do not run after a miss.
        ASSERT_NE(pstRec, nullptr);
        EXPECT_EQ(pstRec->u32Level, BP_LOG_ERROR);
    }
    /* The list's count is 0 whenever it cannot be decoded. */
    Decoded st = DecodeTypes(&VMP_CreateQryCprotocolListMsg_stDesc, Dir::Rsp, {});
    EXPECT_EQ(st.As<VMP_QRY_CPROTOCOL_LIST_MSG_S>()->stList.Count(), 0u);
    EXPECT_EQ(st.As<VMP_QRY_CPROTOCOL_LIST_MSG_S>()->stList.At(0), nullptr);
}

/* An encoder whose message has room for its first IE only stops at the
 * second with the platform's code, logged in the codec's wording. */
TEST_F(VmpChlGeneral, EncoderStopsAtTheFirstFailedAdd)
{
    struct Case {
        const VMP_MSG_DESC_S *pstDesc;
        const char *pszLog;
    };
    const Case astCases[] = {
        {&VMP_CreateSetCprotocolMsg_stDesc, "Failed to add IE:873"},
        {&VMP_CreateSetSyncIpcTimeFlagMsg_stDesc, "Failed to add IE body[807]"},
        {&VMP_CreateSetUponvifAuthenMsg_stDesc, "Failed to add IE[814]"},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pstDesc->pszName);
        // Four bytes of IE header plus the body: the user log IE fits exactly and the next add
        // finds no room.
        VmpMsgPtr pMsg = Room(4 + sizeof(VMP_USER_LOG_INFO_S));
        VmpObjPtr pObj(stCase.pstDesc->pfnCreate(kOwner, pMsg.get(), nullptr));
        VmpLogCapture stLog;
        uint32_t u32Ret = VMP_Encode_Req(pObj.get());
        EXPECT_NE(u32Ret, 0u);
        EXPECT_NE(u32Ret, BP_E_GENERAL) << "the platform's code, not a codec's";
        // A failed add takes nothing back: the first IE stays in the message, so a caller must go
        // by the return code.
        EXPECT_EQ(TypesOf(pMsg.get()), std::vector<uint16_t>{VMP_IE_USER_LOG});
        EXPECT_NE(stLog.Find(stCase.pszLog), nullptr);
    }
}

} // namespace
