/*
 * Device information and settings codecs: what the generic registry checks
 * cannot know (required and optional IEs per message, runs that may be
 * empty or not, the 8-bit count of the output list, the logged failed adds
 * of the before-login answer).
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_device.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Builds messages from lists of IE types, runs the device-information decoders and encoders on
// them, and checks the return code, the members and the log. The decode rows go through a shared
// table runner. The other tests encode from an object or decode a hand-made list and read the
// resulting IE types back. A missing required single IE is expected to give BP_E_NOTFOUND, a
// missing required run BP_E_PARAM. The encoder tests depend on order: the object comes first, then
// its response message, then counts or marks, and the encode last.
class VmpDevice : public FamilyTest {};

TEST_F(VmpDevice, DecodeEdgeCases)
{
    const VMP_MSG_DESC_S *pstBefore = &VMP_CreateQueryDevBeforeloginInfoMsg_stDesc;
    const VMP_MSG_DESC_S *pstDevmgr = &VMP_CreateDevmgrQryMsg_stDesc;
    const VMP_MSG_DESC_S *pstVoList = &VMP_CreateVoQryListMsg_stDesc;
    const VMP_MSG_DESC_S *pstStatus = &VMP_CreateQryDevStatusMsg_stDesc;
    // A row holds a name, the descriptor, the direction, the IE types in message order, the
    // expected return code and the checks on the decoded object. A null check means that the
    // return code alone matters.
    RunDecodeCases({
        {"only the five required IEs: every count and mark 0", pstBefore, Dir::Rsp, {617, 619, 621, 622, 620}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_QUERY_DEV_BEFORELOGIN_INFO_MSG_S>();
             // Counts are unsigned, so a sum of 0 proves that all three lists are empty. A failure
             // here does not tell which list was filled.
             EXPECT_EQ(p->stSoftAbility.Count() + p->stSoftAbility2.Count() + p->stSoftAbility3.Count(), 0u);
             EXPECT_EQ(p->stCustomText.u32Present + p->stEnabled.u32Present + p->stSoftVersion.u32Present +
                           p->stAbilitySet.u32Present + p->stNetWorkMode.u32Present + p->stHaWorkMode.u32Present +
                           p->stRaidSupport.u32Present + p->stStreamTypeCfg.u32Present +
                           p->stSmartEncodeCfg.u32Present,
                       0u);
             EXPECT_NE(p->stManuInfo3.Body(), nullptr);
         }},
        {"the third manufacture text missing", pstBefore, Dir::Rsp, {617, 619, 621, 622}, BP_E_NOTFOUND, nullptr},
        {"word lists of their own lengths, some facts", pstBefore, Dir::Rsp,
         {617, 619, 621, 622, 620, 618, 618, 690, 856, 911}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_QUERY_DEV_BEFORELOGIN_INFO_MSG_S>();
             // The repeated 618 must give 2 here while the second list stays at 0 and the third
             // has 1, so no list takes over another's length.
             EXPECT_EQ(p->stSoftAbility.Count(), 2u);
             EXPECT_EQ(p->stSoftAbility2.Count(), 0u);
             EXPECT_EQ(p->stSoftAbility3.Count(), 1u);
             EXPECT_EQ(p->stHaWorkMode.u32Present, 1u);
             EXPECT_EQ(p->stSmartEncodeCfg.u32Present, 1u);
             EXPECT_EQ(p->stStreamTypeCfg.u32Present, 0u);
         }},
        {"devmgr answer without IE 901: mark 0", pstDevmgr, Dir::Rsp, {512, 513, 8}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_DEVMGR_QRY_MSG_S>();
             EXPECT_EQ(p->stReleaseDate.u32Present, 0u);
             EXPECT_EQ(p->stReleaseDate.Body(), nullptr);
         }},
        {"devmgr answer without IE 8", pstDevmgr, Dir::Rsp, {512, 513, 901}, BP_E_NOTFOUND, nullptr},
        {"output list without any output", pstVoList, Dir::Rsp, {}, BP_E_PARAM, nullptr},
        {"status answer without entries", pstStatus, Dir::Rsp, {735}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_QRY_DEV_STATUS_MSG_S>();
             EXPECT_EQ(p->stEntries.Count(), 0u);
             // The result IE is required and the entries are not, so the result must be readable
             // even when the count is 0.
             EXPECT_NE(p->stResult.Body(), nullptr);
         }},
        {"status answer without IE 735", pstStatus, Dir::Rsp, {578}, BP_E_NOTFOUND, nullptr},
        {"transaction list without entries is empty", &VMP_CreateQryTransactionConfigMsg_stDesc, Dir::Rsp, {}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QRY_TRANSACTION_CONFIG_MSG_S>()->stTransactions.Count(), 0u); }},
        {"decoder card list without entries does not decode", &VMP_CreateQryDecardListMsg_stDesc, Dir::Rsp, {},
         BP_E_PARAM, nullptr},
        {"video output set without IE 5", &VMP_CreateVoSetMsg_stDesc, Dir::Req, {2, 802}, BP_E_NOTFOUND, nullptr},
    });
}

TEST_F(VmpDevice, AbsentStatusEntriesAreLoggedAtDetailLevel)
{
    // Opened before the decode and at the detail level, because the record looked for below has
    // that level.
    VmpLogCapture stLog(BP_LOG_DETAIL);
    Decoded st = DecodeTypes(&VMP_CreateQryDevStatusMsg_stDesc, Dir::Rsp, {735});
    ASSERT_EQ(st.u32Ret, 0u);
    const VmpLogCapture::Record *pstRec = stLog.Find("Failed to get IE body[578]");
    // Stops the test here, since the next line dereferences the record.
    ASSERT_NE(pstRec, nullptr);
    EXPECT_EQ(pstRec->u32Level, BP_LOG_DETAIL);
}

/* The output list's count is one byte: 255 outputs travel, a 256th cannot
 * be represented (the count wraps to 0 and nothing is added), and a
 * received list of 256 is read as 255. */
TEST_F(VmpDevice, OutputListCountIsOneByte)
{
    struct Case {
        uint32_t u32Set;
        uint32_t u32Count; /* what the object holds */
        size_t nIes;       /* IEs encoded */
    };
    // The object keeps the low 8 bits of what is set: 255 stays 255, while 256 is 0x100 and leaves
    // 0.
    const Case astCases[] = {{1, 1, 1}, {255, 255, 255}, {256, 0, 0}};
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.u32Set);
        Sender stTx(&VMP_CreateVoQryListMsg_stDesc, true);
        auto *p = stTx.As<VMP_VO_QRY_LIST_MSG_S>();
        p->stVoList.SetCount(stCase.u32Set);
        // The encode succeeds even with the count at 0, although the decoder answers an empty
        // output list with BP_E_PARAM.
        ASSERT_EQ(VMP_Encode_Rsp(stTx.pObj.get()), 0u);
        EXPECT_EQ(p->stVoList.Count(), stCase.u32Count);
        EXPECT_EQ(TypesOf(stTx.pRsp.get()).size(), stCase.nIes);
    }
    std::vector<uint16_t> vec256(256, VMP_IE_VO_INFO);
    Decoded st = DecodeTypes(&VMP_CreateVoQryListMsg_stDesc, Dir::Rsp, vec256);
    ASSERT_EQ(st.u32Ret, 0u);
    // Receiving clamps where setting wraps. A wrap to 0 here would turn a full list into an empty
    // one, which the decoder refuses.
    EXPECT_EQ(st.As<VMP_VO_QRY_LIST_MSG_S>()->stVoList.Count(), 255u);
}

/* The before-login answer logs a failed add of IE 856, 909 or 911 only,
 * and returns the platform's code at the first failed add. */
TEST_F(VmpDevice, BeforeLoginAnswerLogsThreeFailedAdds)
{
    struct Case {
        uint16_t u16Type;
        bool bLogged;
    };
    const Case astCases[] = {{691, false}, {823, false}, {856, true}, {902, false}, {909, true}, {911, true}};
    const VMP_MSG_DESC_S *pstDesc = &VMP_CreateQueryDevBeforeloginInfoMsg_stDesc;
    // An IE takes a 4-byte header plus its body, so this is 8 + 4 x 36 = 152 bytes. The required
    // IEs fill the message exactly, and the first optional add is the one that fails.
    const uint32_t u32Required = (4 + 4) + 4 * (4 + 32); /* 617, then the four texts */
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.u16Type);
        VmpObjPtr pObj(pstDesc->pfnCreate(kOwner, nullptr, nullptr));
        // The create call got no request and made one itself; this pointer takes it over so that
        // it is released.
        VmpMsgPtr pReq(pObj->pstReqMsg);
        VmpMsgPtr pRsp = Room(u32Required);
        ASSERT_EQ(VMP_CreateRspMsg(pObj.get(), pRsp.get()), 0u);
        // Asks for one optional IE through its table entry, so the loop needs no member names.
        // This must come before the encode, which reads the number.
        VMP_SlotSetNum(pObj.get(), EntryOf(pstDesc->stRsp, stCase.u16Type), 1);
        VmpLogCapture stLog(BP_LOG_DETAIL);
        EXPECT_EQ(VMP_Encode_Rsp(pObj.get()), BP_E_NOMEM);
        // The IEs added before the failure stay in the message, in table order.
        EXPECT_EQ(TypesOf(pRsp.get()), (std::vector<uint16_t>{617, 619, 621, 622, 620}));
        const std::string strText = "Failed to add IE body[" + std::to_string(stCase.u16Type) + "]";
        const VmpLogCapture::Record *pstRec = stLog.Find(strText);
        EXPECT_EQ(pstRec != nullptr, stCase.bLogged);
        if (pstRec != nullptr) {
            EXPECT_EQ(pstRec->u32Level, BP_LOG_ERROR);
            EXPECT_NE(pstRec->strLine.find("__rsp_encode"), std::string::npos) << pstRec->strLine;
        }
    }
}

} // namespace
