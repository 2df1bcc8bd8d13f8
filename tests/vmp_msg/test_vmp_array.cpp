/*
 * Array and external-disk codecs: the manual creation whose encoder may
 * leave out an IE its decoder requires, the array list added even when
 * empty and read as empty with a level-3 log, and the 8-bit list counts.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_array.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

class VmpArray : public FamilyTest {};

TEST_F(VmpArray, DecodeEdgeCases)
{
    std::vector<uint16_t> vec256(256, VMP_IE_EXT_DISK_FOUND);
    RunDecodeCases({
        {"external disks found: none", &VMP_CreateSearchExtDiskMsg_stDesc, Dir::Rsp, {}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_SEARCH_EXT_DISK_MSG_S>()->stFound.Count(), 0u); }},
        {"external disks found: 256 read as 255", &VMP_CreateSearchExtDiskMsg_stDesc, Dir::Rsp, vec256, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_SEARCH_EXT_DISK_MSG_S>()->stFound.Count(), 255u); }},
        {"external disk delete without the disk", &VMP_CreateDelExtDiskMsg_stDesc, Dir::Req, {2}, BP_E_NOTFOUND,
         nullptr},
        {"manual creation with both blocks", &VMP_CreateManuCreateArrayMsg_stDesc, Dir::Req, {2, 775, 903}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_MANU_CREATE_ARRAY_MSG_S>()->stParamEx.u32Present, 1u); }},
    });
}

/* The encoder leaves IE 903 out unless its flag is 1; the decoder then
 * refuses the request. */
TEST_F(VmpArray, ManualCreationNeedsTheBlockItsEncoderMayOmit)
{
    struct Case {
        uint32_t u32Flag;
        std::vector<uint16_t> vecWant;
        uint32_t u32Decode;
    };
    const Case astCases[] = {{0, {2, 775}, BP_E_NOTFOUND}, {1, {2, 775, 903}, 0}};
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.u32Flag);
        Sender stTx(&VMP_CreateManuCreateArrayMsg_stDesc, false);
        stTx.As<VMP_MANU_CREATE_ARRAY_MSG_S>()->stParamEx.u32Present = stCase.u32Flag;
        ASSERT_EQ(VMP_Encode_Req(stTx.pObj.get()), 0u);
        EXPECT_EQ(TypesOf(stTx.pReq.get()), stCase.vecWant);
        VmpLogCapture stQuiet(BP_LOG_SEVERE);
        Decoded st = DecodeMsg(&VMP_CreateManuCreateArrayMsg_stDesc, Dir::Req, VmpExactCopy(kOwner, stTx.pReq.get()));
        EXPECT_EQ(st.u32Ret, stCase.u32Decode);
    }
}

/* An empty array list: the run add with count 0 gives no address and the
 * encoder goes on; the answer decodes as empty with a level-3 log. */
TEST_F(VmpArray, EmptyArrayListIsAddedAndReadAsEmpty)
{
    Sender stTx(&VMP_CreateQryArrayListMsg_stDesc, true);
    ASSERT_EQ(VMP_Encode_Rsp(stTx.pObj.get()), 0u);
    EXPECT_TRUE(TypesOf(stTx.pRsp.get()).empty());

    VmpLogCapture stLog(BP_LOG_DETAIL);
    Decoded st = DecodeMsg(&VMP_CreateQryArrayListMsg_stDesc, Dir::Rsp, VmpExactCopy(kOwner, stTx.pRsp.get()));
    ASSERT_EQ(st.u32Ret, 0u);
    EXPECT_EQ(st.As<VMP_QRY_ARRAY_LIST_MSG_S>()->stArrays.Count(), 0u);
    const VmpLogCapture::Record *pstRec = stLog.Find("Failed to get array info ie,err[");
    ASSERT_NE(pstRec, nullptr);
    EXPECT_EQ(pstRec->u32Level, 3u);
}

} // namespace
