/*
 * GB/T 28181 codecs: the silent 101 of the stream requests with the one IE that
 * logs, the lists with a count each, the two forms of IE 767, the codes of a
 * failed add, and the layout of the SIP carrier.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_gb.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

class VmpGb : public FamilyTest {};

/* The nine IEs of a stream set-up request, in order. */
const VmpIeSpec kSetupIes[] = {{2, 44}, {5, 8}, {502, 4}, {503, 4}, {501, 24}, {728, 4}, {729, 4}, {737, 4}, {5039, 4}};

// Leave-one-out check: round i builds the request from kSetupIes without entry i and expects
// BP_E_NULL, so nine rounds show that no single IE is optional. An IE added to the table gets its
// own round without further changes here.
TEST_F(VmpGb, StreamSetUpLackingAnyIeIs101)
{
    for (size_t i = 0; i < std::size(kSetupIes); ++i) {
        // Built afresh each round, with the remaining IEs kept in table order, so the missing one
        // is the only difference from a complete request.
        std::vector<VmpIeSpec> vecIes;
        for (size_t j = 0; j < std::size(kSetupIes); ++j)
            if (j != i)
                vecIes.push_back(kSetupIes[j]);
        // Selected by type, not by position, so reordering the table keeps the log expectation on
        // the right IE.
        bool bLast = kSetupIes[i].u16Type == 5039;
        /* Only the missing IE 5039 is logged. */
        RunDecodeCase({"without one IE", &VMP_CreateGBMediaSetupMsg_stDesc, Dir::Req, vecIes, BP_E_NULL,
                       bLast ? "Failed to get IE 5039." : nullptr, nullptr});
    }
    // The control case: the same table in full decodes with 0, which ties the failures above to
    // the missing IE and not to a wrong size in the table.
    RunDecodeCase({"all nine", &VMP_CreateGBMediaSetupMsg_stDesc, Dir::Req,
                   std::vector<VmpIeSpec>(std::begin(kSetupIes), std::end(kSetupIes)), 0, nullptr, nullptr});
}

TEST_F(VmpGb, DecodersOfTheEdgeCases)
{
    // IE 767 shows why type and size both matter. The set request takes it with 56 or 300 bytes,
    // but the get answer takes only 300: a 56-byte one gives BP_E_PARAM, while a missing one gives
    // BP_E_NOTFOUND, logged as 108. Keep the two codes apart when changing the lookup.
    const DecodeCase astCases[] = {
        {"platform settings without lists: counts 0, each absence noted", &VMP_CreateSetGbInfoMsg_stDesc, Dir::Req,
         {{2, 44}, {725, 300}}, 0, "Failed to get IE body[906]",
         [](const Decoded &st) {
             // The lists are optional, unlike 725: decoding still returns 0, and the counts must
             // read 0 so that a caller looping over them does nothing.
             auto *pstMsg = st.As<VMP_SET_GB_INFO_MSG_S>();
             EXPECT_EQ(pstMsg->stCameraCodes.Count(), 0u);
             EXPECT_EQ(pstMsg->stAlarmInCodes.Count(), 0u);
             EXPECT_EQ(pstMsg->stIpcCodes.Count(), 0u);
         }},
        {"platform settings: each list its own count", &VMP_CreateSetGbInfoMsg_stDesc, Dir::Req,
         {{2, 44}, {725, 300}, {724, 128}, {906, 56}, {906, 56}, {726, 156}, {726, 156}, {726, 156}}, 0, nullptr,
         [](const Decoded &st) {
             // The request carries one 724, two 906 and three 726. Because the three amounts
             // differ, a count stored with the wrong list cannot pass unnoticed.
             auto *pstMsg = st.As<VMP_SET_GB_INFO_MSG_S>();
             EXPECT_EQ(pstMsg->stAlarmInCodes.Count(), 1u);
             EXPECT_EQ(pstMsg->stIpcCodes.Count(), 2u);
             EXPECT_EQ(pstMsg->stCameraCodes.Count(), 3u);
         }},
        {"platform settings without 725 fail even with the lists", &VMP_CreateSetGbInfoMsg_stDesc, Dir::Req,
         {{2, 44}, {724, 128}, {906, 56}, {726, 156}}, BP_E_NOTFOUND, "Find basic IE failed", nullptr},
        {"get answer requires 894", &VMP_CreateGetGbInfoMsg_stDesc, Dir::Rsp, {{725, 300}}, BP_E_NOTFOUND,
         "Failed to get IE body[894]", nullptr},
        {"SIP set: the 56-byte form", &VMP_CreateSetSipInfoMsg_stDesc, Dir::Req, {{2, 44}, {767, 56}}, 0, nullptr,
         nullptr},
        {"SIP set: the 300-byte form is accepted too", &VMP_CreateSetSipInfoMsg_stDesc, Dir::Req,
         {{2, 44}, {767, 300}}, 0, nullptr, nullptr},
        {"SIP set without 767", &VMP_CreateSetSipInfoMsg_stDesc, Dir::Req, {{2, 44}}, BP_E_NOTFOUND,
         "Find SIP IE failed.Err:", nullptr},
        {"SIP get answer: the 300-byte form", &VMP_CreateGetSipInfoMsg_stDesc, Dir::Rsp, {{767, 300}}, 0, nullptr,
         nullptr},
        {"SIP get answer: a 56-byte 767 is never read past", &VMP_CreateGetSipInfoMsg_stDesc, Dir::Rsp, {{767, 56}},
         BP_E_PARAM, "Failed to find IE[767]", nullptr},
        {"SIP get answer without 767: type and code", &VMP_CreateGetSipInfoMsg_stDesc, Dir::Rsp, {},
         BP_E_NOTFOUND, "Failed to find IE[767].Err:108.", nullptr},
        {"stream start answer without 3: 101", &VMP_CreateGbMediaStartMsg_stDesc, Dir::Rsp, {}, BP_E_NULL, nullptr,
         nullptr},
        {"stream set-up answer without 501: 101", &VMP_CreateGBMediaSetupMsg_stDesc, Dir::Rsp, {{3, 4}}, BP_E_NULL,
         nullptr, nullptr},
        {"channel configuration answer", &VMP_CreateGetGbConfigMsg_stDesc, Dir::Rsp, {}, BP_E_NOTFOUND,
         "Failed to find IE[5038].", nullptr},
    };
    RunDecodeCases(astCases);
}

TEST_F(VmpGb, EncodersOfTheEdgeCases)
{
    // The limited sizes follow from each IE taking its body plus 4 bytes. IE 2 takes 44 + 4 = 48,
    // so a room of 48 leaves nothing for 725; with 725 it is 48 + 304 = 352, where the first list
    // entry fails. In the stream set-up, the eight IEs before 5039 take 96 + 8 * 4 = 128. The type
    // list in a failing case names the IEs already written before the error.
    const EncodeCase astCases[] = {
        {"platform settings with all counts 0: only 2 and 725", &VMP_CreateSetGbInfoMsg_stDesc, Dir::Req, nullptr, -1,
         0, {2, 725}, nullptr},
        {"platform settings: the lists in the order 724, 906, 726", &VMP_CreateSetGbInfoMsg_stDesc, Dir::Req,
         [](const Sender &st) {
             // The counts are set in the order camera, alarm, IPC, yet the IEs must come out as
             // 724, 906, 726: the encoder fixes the order, not the caller.
             auto *pstMsg = st.As<VMP_SET_GB_INFO_MSG_S>();
             pstMsg->stCameraCodes.SetCount(1);
             pstMsg->stAlarmInCodes.SetCount(1);
             pstMsg->stIpcCodes.SetCount(1);
         },
         -1, 0, {2, 725, 724, 906, 726}, nullptr},
        {"platform settings: 725 without room is 100", &VMP_CreateSetGbInfoMsg_stDesc, Dir::Req, nullptr, 48,
         BP_E_FAILED, {2}, nullptr},
        {"platform settings: a list without room is the platform's code", &VMP_CreateSetGbInfoMsg_stDesc, Dir::Req,
         [](const Sender &st) { st.As<VMP_SET_GB_INFO_MSG_S>()->stIpcCodes.SetCount(1); }, 352, BP_E_NOMEM,
         {2, 725}, nullptr},
        {"get answer: the lists before 725 and 894", &VMP_CreateGetGbInfoMsg_stDesc, Dir::Rsp,
         [](const Sender &st) { st.As<VMP_GET_GB_INFO_MSG_S>()->stCameraCodes.SetCount(2); }, -1, 0,
         {726, 726, 725, 894}, nullptr},
        {"get answer: 894 without room is 100", &VMP_CreateGetGbInfoMsg_stDesc, Dir::Rsp, nullptr, 304, BP_E_FAILED,
         {725}, nullptr},
        {"get request without room is 100", &VMP_CreateGetGbInfoMsg_stDesc, Dir::Req, nullptr, 0, BP_E_FAILED, {},
         nullptr},
        {"stream set-up: 5039 without room is 100, logged", &VMP_CreateGBMediaSetupMsg_stDesc, Dir::Req, nullptr,
         128, BP_E_FAILED, {2, 5, 502, 503, 501, 728, 729, 737}, "Failed to add IE 5039."},
        {"stream set-up: the other IEs pass the platform's code", &VMP_CreateGBMediaSetupMsg_stDesc, Dir::Req,
         nullptr, 50, BP_E_NOMEM, {2}, nullptr},
        {"SIP get answer: a failed add gives type and code", &VMP_CreateGetSipInfoMsg_stDesc, Dir::Rsp, nullptr, 0,
         BP_E_NOMEM, {}, "Failed to add IE[767].Err:104."},
        {"SIP notice without room is 100", &VMP_CreateGbParamNotifyMsg_stDesc, Dir::Req, nullptr, 0, BP_E_FAILED, {},
         nullptr},
    };
    RunEncodeCases(astCases);
}

/* The receivers dispatch on the SAI message type at 28; a SIP message
 * without a body leaves the body's flag and bytes zero. */
TEST_F(VmpGb, SipCarrierKeepsTheSaiLayout)
{
    // The header words are written into the encoded request, so the order matters: encode first,
    // then fill the body, then copy and decode.
    Sender stTx(&VMP_CreateSgsSipMsgInnerMsg_stDesc, Dir::Req);
    ASSERT_EQ(VMP_Encode_Req(stTx.pObj.get()), 0u);
    VMP_SAI_TRANS_S *pstTrans = stTx.As<VMP_SGS_SIP_MSG_INNER_MSG_S>()->stSaiTrans.Body();
    // A fatal check, because the next lines write through this pointer.
    ASSERT_NE(pstTrans, nullptr);
    pstTrans->stHead.u32MsgType = 0x0A0B0C0D;
    pstTrans->stFrom.u32Present = 1;

    // The copy is taken after both writes, so the decoded message must carry them.
    Decoded stRx = DecodeMsg(&VMP_CreateSgsSipMsgInnerMsg_stDesc, Dir::Req, VmpExactCopy(kOwner, stTx.pReq.get()));
    ASSERT_EQ(stRx.u32Ret, 0u);
    // Viewed as raw bytes so that the offsets are checked against fixed numbers. Reading through
    // the struct's fields would still pass if a field moved, as writer and reader would move
    // together.
    const auto *pu8Body = reinterpret_cast<const uint8_t *>(stRx.As<VMP_SGS_SIP_MSG_INNER_MSG_S>()->stSaiTrans.Body());
    uint32_t u32Word = 0;
    // memcpy reads the word without relying on the alignment of the byte pointer.
    memcpy(&u32Word, pu8Body + 28, 4);
    EXPECT_EQ(u32Word, 0x0A0B0C0Du);
    memcpy(&u32Word, pu8Body + 36, 4);
    EXPECT_EQ(u32Word, 1u) << "From's flag";
    // Covers 15684 - 7404 = 8280 bytes. The test wrote only two words, both far below this range,
    // so any other value here comes from the encoder or decoder. ASSERT stops at the first nonzero
    // byte instead of reporting thousands.
    for (uint32_t i = 7404; i < 15684; ++i)
        ASSERT_EQ(pu8Body[i], 0u) << "byte " << i;
}

} // namespace
