/*
 * PTZ settings, channel-list, switch and fisheye codecs: the positional
 * decoders of 708 and 709 (102 for a misplaced IE and for a message that
 * ends before its channel IE, success for one that ends after it), the
 * optional IE 2 of the channel list, the switch report without outputs and
 * the fisheye list whose two runs must be equal.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_chl_ptz.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Tests strict positional decoders, decoders with optional or paired runs, and some of the
// matching encoders. The positional test counts the IE addresses that are set by walking the
// codec's own descriptor, so one table serves requests and answers alike. A refused message keeps
// the addresses found before the bad place, hence a reader must go by the return code and not by
// the pointers.
const VMP_MSG_DESC_S *const kQueryPtz = &VMP_CreateQueryPtzMsg_stDesc;
const VMP_MSG_DESC_S *const kSetPtz = &VMP_CreateSetPtzMsg_stDesc;

class VmpChlPtz : public ::testing::Test {
protected:
    // By now the messages and objects of the test body are destroyed, those of refused decodes
    // included.
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u); }
};

TEST_F(VmpChlPtz, PositionalDecoders)
{
    struct Case {
        const char *pszName;
        const VMP_MSG_DESC_S *pstDesc;
        Dir enDir;
        std::vector<uint16_t> vecTypes;
        uint32_t u32Want;
        uint32_t u32Found; /* IEs whose addresses are set */
    };
    // The channel IE is the dividing line: {2} ends before it and is BP_E_PARAM, {2, 5} ends after
    // it and succeeds with two addresses. In the 708 answer IE 6 has that part. In {2, 5, 562} two
    // places match and the third does not, so the result is BP_E_PARAM with 2 found. An IE after
    // the last place is not looked at.
    const Case astCases[] = {
        {"709 in order", kSetPtz, Dir::Req, {2, 5, 561}, 0, 3},
        {"709 as IE 5, IE 2, IE 561", kSetPtz, Dir::Req, {5, 2, 561}, BP_E_PARAM, 0},
        {"709 ending after IE 5", kSetPtz, Dir::Req, {2, 5}, 0, 2},
        {"709 ending before IE 5", kSetPtz, Dir::Req, {2}, BP_E_PARAM, 1},
        {"709 empty", kSetPtz, Dir::Req, {}, BP_E_PARAM, 0},
        {"709 with a stranger at the third place", kSetPtz, Dir::Req, {2, 5, 562}, BP_E_PARAM, 2},
        {"709 with a stranger after the last", kSetPtz, Dir::Req, {2, 5, 561, 9}, 0, 3},
        {"708 request in order", kQueryPtz, Dir::Req, {2, 5}, 0, 2},
        {"708 request with IE 2 only", kQueryPtz, Dir::Req, {2}, BP_E_PARAM, 1},
        {"708 request with IE 5 first", kQueryPtz, Dir::Req, {5}, BP_E_PARAM, 0},
        {"708 answer in order", kQueryPtz, Dir::Rsp, {6, 561, 562}, 0, 3},
        {"708 answer ending after IE 6", kQueryPtz, Dir::Rsp, {6}, 0, 1},
        {"708 answer ending after IE 561", kQueryPtz, Dir::Rsp, {6, 561}, 0, 2},
        {"708 answer without IE 561", kQueryPtz, Dir::Rsp, {6, 562}, BP_E_PARAM, 1},
        {"708 answer without its header", kQueryPtz, Dir::Rsp, {561, 562}, BP_E_PARAM, 0},
        {"708 answer empty", kQueryPtz, Dir::Rsp, {}, BP_E_PARAM, 0},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(std::string(stCase.pstDesc->pszName) + ": " + stCase.pszName);
        // The log is not compared in this test; the return code and the number of addresses are.
        VmpLogCapture stQuiet(BP_LOG_SEVERE);
        Decoded st = DecodeTypes(stCase.pstDesc, stCase.enDir, stCase.vecTypes);
        EXPECT_EQ(st.u32Ret, stCase.u32Want);
        uint32_t u32Found = 0;
        // The descriptor of the direction under test lists the slots to look at, which spares a
        // cast to each message type.
        const VMP_DIR_DESC_S &stDir = DirOf(stCase.pstDesc, stCase.enDir);
        // The comparison adds 1 for a slot whose first entry has an address and 0 for a null one,
        // so the sum is the number found, not which ones.
        for (uint32_t i = 0; i < stDir.u8IeNum; ++i)
            u32Found += VMP_SlotIe(st.pObj.get(), &stDir.pstIe[i], 0) != nullptr;
        EXPECT_EQ(u32Found, stCase.u32Found);
    }
}

TEST_F(VmpChlPtz, DecodeTable)
{
    // The two list queries differ: 500 takes a request without IE 2 and leaves u32Present at 0,
    // while 501 refuses one with BP_E_NOTFOUND. In 10107 the outputs may be missing, but the
    // channel may not.
    const std::vector<DecodeCase> vecCases = {
        {"500 request without IE 2", &VMP_CreateQueryVideoChlListMsg_stDesc, Dir::Req, {}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QUERY_VIDEO_CHL_LIST_MSG_S>()->stUserLog.u32Present, 0u); }},
        {"500 answer without channels", &VMP_CreateQueryVideoChlListMsg_stDesc, Dir::Rsp, {}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QUERY_VIDEO_CHL_LIST_MSG_S>()->stList.Count(), 0u); }},
        {"501 request without IE 2", &VMP_CreateQueryVideoChlDetailListMsg_stDesc, Dir::Req, {}, BP_E_NOTFOUND,
         nullptr},
        {"10107 without outputs", &VMP_CreatePutIpcSwitchInfoInnerMsg_stDesc, Dir::Req, {5, 578, 578}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_PUT_IPC_SWITCH_INFO_INNER_MSG_S>();
             EXPECT_EQ(pstMsg->stSwitchIn.Count(), 2u);
             EXPECT_EQ(pstMsg->stSwitchOut.Count(), 0u);
         }},
        {"10107 without IE 5", &VMP_CreatePutIpcSwitchInfoInnerMsg_stDesc, Dir::Req, {578, 579}, BP_E_NOTFOUND,
         nullptr},
        {"758 answer with 3 codes and 2 settings: empty", &VMP_CreateQryFisheyeListMsg_stDesc, Dir::Rsp,
         {5, 5, 5, 849, 849}, 0,
         [](const Decoded &st) {
             // Three codes cannot be paired with two settings, so neither run is kept: both count
             // 0 and entry 0 is null. The decode still succeeds, so the return code does not show
             // the mismatch.
             auto *pstMsg = st.As<VMP_QRY_FISHEYE_LIST_MSG_S>();
             EXPECT_EQ(pstMsg->stResCode.Count(), 0u);
             EXPECT_EQ(pstMsg->stFisheye.Count(), 0u);
             EXPECT_EQ(pstMsg->stFisheye.At(0), nullptr);
         }},
        {"758 answer with 2 of each", &VMP_CreateQryFisheyeListMsg_stDesc, Dir::Rsp, {5, 5, 849, 849}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QRY_FISHEYE_LIST_MSG_S>()->stFisheye.Count(), 2u); }},
        {"11010 without IE 679", &VMP_CreatePutOnsPtzOptionInnerMsg_stDesc, Dir::Req, {5}, BP_E_NOTFOUND, nullptr},
    };
    RunDecodeCases(vecCases);
}

TEST_F(VmpChlPtz, EncodeTable)
{
    /* A switch report of a camera without outputs: IE 5 and the inputs. */
    {
        Sender stTx(&VMP_CreatePutIpcSwitchInfoInnerMsg_stDesc, false);
        // The output count is not set, and no IE 579 is encoded.
        stTx.As<VMP_PUT_IPC_SWITCH_INFO_INNER_MSG_S>()->stSwitchIn.SetCount(2);
        ASSERT_EQ(VMP_Encode_Req(stTx.pObj.get()), 0u);
        EXPECT_EQ(TypesOf(stTx.pReq.get()), (std::vector<uint16_t>{5, 578, 578}));
    }
    /* The channel list request: IE 2 only with its flag. */
    for (uint32_t u32Flag : {0u, 1u}) {
        // The flag doubles as the expected number of IEs: 0 gives an empty message, 1 a message of
        // one IE.
        Sender stTx(&VMP_CreateQueryVideoChlListMsg_stDesc, false);
        stTx.As<VMP_QUERY_VIDEO_CHL_LIST_MSG_S>()->stUserLog.u32Present = u32Flag;
        ASSERT_EQ(VMP_Encode_Req(stTx.pObj.get()), 0u);
        EXPECT_EQ(TypesOf(stTx.pReq.get()).size(), u32Flag);
    }
    /* The fisheye list: as many codes as settings. */
    {
        Sender stTx(&VMP_CreateQryFisheyeListMsg_stDesc, true);
        // Setting the count of the codes is enough: the settings run comes out equally long, as
        // the decoder needs it to keep the list.
        stTx.As<VMP_QRY_FISHEYE_LIST_MSG_S>()->stResCode.SetCount(2);
        ASSERT_EQ(VMP_Encode_Rsp(stTx.pObj.get()), 0u);
        EXPECT_EQ(TypesOf(stTx.pRsp.get()), (std::vector<uint16_t>{5, 5, 849, 849}));
    }
    /* 709 stops at the first IE that does not fit, logged. */
    {
        // IE 2 takes 48 bytes and IE 5 takes 12, which uses up the 60 and leaves nothing for IE
        // 561.
        VmpMsgPtr pRoom = Room(48 + 12);
        VmpObjPtr pObj(kSetPtz->pfnCreate(kOwner, pRoom.get(), nullptr));
        VmpLogCapture stLog;
        EXPECT_NE(VMP_Encode_Req(pObj.get()), 0u);
        // The two IEs that fit stay in the message after the failure.
        EXPECT_EQ(TypesOf(pRoom.get()), (std::vector<uint16_t>{2, 5}));
        EXPECT_NE(stLog.Find("Failed to add IE body[561]"), nullptr);
    }
}

} // namespace
