/*
 * Local preview codecs: the 8-bit window count (an encoder refuses 0
 * windows with 112, a decoder keeps at most 255), the optional user of the
 * layout set, and 112 for every failure of the layout encoders and for the
 * decoders' misses.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_chl_preview.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Feeds lists of IE types to the preview decoders and window counts to their encoders, checking
// return code, log and result. The layout set encodes user, output and windows in that order, so
// the size of the room decides which add fails. The set turns its failures into BP_E_GENERAL,
// while the query's request passes on BP_E_NOTFOUND or BP_E_NOMEM. A log line is no proof of
// failure, since a set without a user logs an error and succeeds.
const VMP_MSG_DESC_S *const kSet = &VMP_CreateSetMmiPreviewMsg_stDesc;
const VMP_MSG_DESC_S *const kQry = &VMP_CreateQryMmiPreviewMsg_stDesc;

class VmpChlPreview : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u); }
};

TEST_F(VmpChlPreview, DecodeTable)
{
    struct Case {
        const char *pszName;
        const VMP_MSG_DESC_S *pstDesc;
        Dir enDir;
        std::vector<uint16_t> vecTypes;
        uint32_t u32Want;
        const char *pszLog;
        // Compared for the layout set rows that succeed; in the other rows it is not read.
        uint32_t u32Windows;
    };
    std::vector<uint16_t> vec300{2, 5};
    vec300.insert(vec300.end(), 300, 613);
    // The 300 windows are cut to 255, where plain 8-bit truncation would give 300 - 256 = 44.
    const Case astCases[] = {
        {"set: user, output and windows", kSet, Dir::Req, {2, 5, 613, 613}, 0, nullptr, 2},
        {"set: no user (inside the process)", kSet, Dir::Req, {5, 613}, 0, "Failed to get IE body[2]", 1},
        {"set: no output", kSet, Dir::Req, {2, 613}, BP_E_GENERAL, "Failed to BP_FindMsgIE,err[", 0},
        {"set: no window", kSet, Dir::Req, {2, 5}, BP_E_GENERAL, "Failed to BP_QueryMsgIENum,err[", 0},
        {"set: 300 windows kept as 255", kSet, Dir::Req, vec300, 0, nullptr, 255},
        {"query: no user needed", kQry, Dir::Req, {5}, 0, nullptr, 0},
        {"query: no output", kQry, Dir::Req, {}, BP_E_NOTFOUND, "Failed to BP_FindMsgIE,err[", 0},
        {"query answer: no window", kQry, Dir::Rsp, {}, BP_E_GENERAL, "Failed to BP_QueryMsgIENum,err[", 0},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        VmpLogCapture stLog;
        Decoded st = DecodeTypes(stCase.pstDesc, stCase.enDir, stCase.vecTypes);
        EXPECT_EQ(st.u32Ret, stCase.u32Want);
        if (stCase.pszLog == nullptr) {
            // The streamed text is evaluated when the check fails, so Records()[0] is not reached
            // for an empty log.
            EXPECT_TRUE(stLog.Records().empty()) << stLog.Records()[0].strLine;
        } else {
            // ASSERT, because entry 0 is read below; it also rules out a second line for the same
            // miss.
            ASSERT_EQ(stLog.Records().size(), 1u);
            EXPECT_NE(stLog.Find(stCase.pszLog), nullptr) << stLog.Records()[0].strLine;
            EXPECT_EQ(stLog.Records()[0].u32Level, BP_LOG_ERROR);
        }
        if (stCase.u32Want != 0)
            continue;
        if (stCase.pstDesc == kSet) {
            auto *pstMsg = st.As<VMP_SET_MMI_PREVIEW_MSG_S>();
            EXPECT_EQ(pstMsg->stSetPreview.u8Count, stCase.u32Windows);
            // Set rows that get here start with type 2 if they carry a user, so the first type
            // tells which flag to expect.
            EXPECT_EQ(pstMsg->stUserLog.u32Present, stCase.vecTypes[0] == 2 ? 1u : 0u);
        }
    }
}

TEST_F(VmpChlPreview, EncodersRefuseNoWindowAndFailWith112)
{
    /* No window: 112 and one log line, nothing added after the refusal. */
    {
        VmpLogCapture stLog;
        Sender stS(kSet, false);
        stS.As<VMP_SET_MMI_PREVIEW_MSG_S>()->stUserLog.u32Present = 1;
        EXPECT_EQ(VMP_Encode_Req(stS.pObj.get()), BP_E_GENERAL);
        EXPECT_EQ(stLog.Records().size(), 1u);
        // User and output are already in the message when the missing windows are noticed, and
        // they stay there; a caller must not send the message after a failure.
        EXPECT_EQ(TypesOf(stS.pReq.get()), (std::vector<uint16_t>{2, 5}));
    }
    {
        VmpLogCapture stLog;
        Sender stS(kQry, true);
        EXPECT_EQ(VMP_Encode_Rsp(stS.pObj.get()), BP_E_GENERAL);
        EXPECT_EQ(stLog.Records().size(), 1u);
    }
    /* 255 windows is the most an 8-bit count holds. */
    {
        Sender stS(kSet, false);
        stS.As<VMP_SET_MMI_PREVIEW_MSG_S>()->stSetPreview.SetCount(255);
        ASSERT_EQ(VMP_Encode_Req(stS.pObj.get()), 0u);
        EXPECT_EQ(TypesOf(stS.pReq.get()).size(), 256u) << "IE 5 and 255 windows, IE 2 left out";
    }
    /* A failed add is 112 too (the layout set), the platform's code for the
     * query's request. */
    struct Case {
        const char *pszName;
        const VMP_MSG_DESC_S *pstDesc;
        uint32_t u32Room;
        uint32_t u32Want;
        const char *pszLog;
    };
    // Room 48 holds IE 2 alone, 48 + 12 also IE 5, and 0 nothing. So the set fails first at the
    // output and then at the windows, and the query at its output.
    const Case astCases[] = {
        {"set: output", kSet, 48, BP_E_GENERAL, "pstSetMMIPreview->pstIEVOIndex"},
        {"set: windows", kSet, 48 + 12, BP_E_GENERAL, "pstSetMMIPreview->pstIESetPreview"},
        {"query: output", kQry, 0, BP_E_NOMEM, "pstSetMMIPreview->pstIEVOIndex"},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        VmpLogCapture stLog;
        VmpMsgPtr pRoom = Room(stCase.u32Room);
        VmpObjPtr pObj(stCase.pstDesc->pfnCreate(kOwner, pRoom.get(), nullptr));
        // The cast below fits the set's object; the query's object has another type.
        if (stCase.pstDesc == kSet) {
            auto *pstMsg = VMP_As<VMP_SET_MMI_PREVIEW_MSG_S>(pObj.get());
            // Without the flag IE 2 is left out, IE 5 would fit into the 48 bytes, and the first
            // row would not fail at the output.
            pstMsg->stUserLog.u32Present = 1;
            // A count of 0 would be refused before a window is added, which would hide the failed
            // add.
            pstMsg->stSetPreview.SetCount(2);
        }
        EXPECT_EQ(VMP_Encode_Req(pObj.get()), stCase.u32Want);
        EXPECT_NE(stLog.Find(stCase.pszLog), nullptr);
    }
}

} // namespace
