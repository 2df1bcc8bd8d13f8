/*
 * Stream and video parameter codecs: the stream list whose runs share one
 * count (the shortest run), the marked V2 and extension runs, the audio run
 * of which the set decoder keeps the first entry, the image format decoded
 * without its flag, the empty lists the encoders of 755 refuse, and the
 * inner sets whose lists their own receivers require.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_chl_stream.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Stream settings are checked for how their parallel runs are matched up. The decode table feeds
// lists of IE types and looks at the counts, element addresses and presence flags that come out.
// The encode table fills an object through a callback and compares the types added. Sender and
// receiver do not mirror each other everywhere, so the last test feeds what the inner encoders
// send without their lists straight into the matching decoders, which must refuse it.
const VMP_MSG_DESC_S *const kQryStream = &VMP_CreateQueryStreamInfoMsg_stDesc;
const VMP_MSG_DESC_S *const kSetStream = &VMP_CreateSetStreamInfoMsg_stDesc;

class VmpChlStream : public ::testing::Test {
protected:
    // This runs once the test's senders and decoded objects are destroyed, so the count must be
    // back to 0.
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u); }
};

VMP_SET_STREAM_INFO_MSG_S *SetOf(const Decoded &st)
{
    // The cast is by the caller's knowledge of the message: use it for objects decoded with
    // kSetStream.
    return st.As<VMP_SET_STREAM_INFO_MSG_S>();
}

TEST_F(VmpChlStream, DecodeTable)
{
    // A missing required run, such as 523 or 522, gives BP_E_PARAM, while a missing single
    // element, such as 521, gives BP_E_NOTFOUND. The same IE 5 can fall on either side: 706
    // reports BP_E_NOTFOUND without it and 755 BP_E_PARAM.
    const std::vector<DecodeCase> vecCases = {
        {"707 with IE 882 of another length reads without IE 882", kSetStream, Dir::Req,
         {2, 5, 523, 523, 882, 882, 882}, 0,
         [](const Decoded &st) {
             // Three 882 do not match two streams, so the set decoder drops the whole run instead
             // of cutting it to 2. The streams themselves are still accepted.
             EXPECT_EQ(SetOf(st)->stVideoInfoV1.Count(), 2u);
             EXPECT_EQ(SetOf(st)->stExtendStream.Count(), 0u);
             EXPECT_EQ(SetOf(st)->stExtendStream.pstFirst, nullptr);
         }},
        {"707 with IE 882 of the stream count keeps it", kSetStream, Dir::Req, {2, 5, 523, 523, 882, 882}, 0,
         [](const Decoded &st) { EXPECT_EQ(SetOf(st)->stExtendStream.Count(), 2u); }},
        {"707 with 2 V1 and 3 V2 entries: the shortest, both kept", kSetStream, Dir::Req,
         {2, 5, 523, 523, 669, 669, 669}, 0,
         [](const Decoded &st) {
             // V1 has 2 entries and V2 has 3, so both counts become 2. At() goes by the count, so
             // index 2 of V2 gives nullptr although the message holds a third 669.
             EXPECT_EQ(SetOf(st)->stVideoInfoV1.Count(), 2u);
             EXPECT_EQ(SetOf(st)->stVideoInfoV2.Count(), 2u);
             EXPECT_NE(SetOf(st)->stVideoInfoV1.At(1), nullptr);
             EXPECT_NE(SetOf(st)->stVideoInfoV2.At(1), nullptr);
             EXPECT_EQ(SetOf(st)->stVideoInfoV2.At(2), nullptr);
         }},
        {"707 with 3 V1 entries, V2 absent", kSetStream, Dir::Req, {2, 5, 523, 523, 523}, 0,
         [](const Decoded &st) {
             // An absent V2 run does not take part in finding the shortest. Otherwise its length
             // of 0 would wipe out the three V1 entries.
             EXPECT_EQ(SetOf(st)->stVideoInfoV1.Count(), 3u);
             EXPECT_EQ(SetOf(st)->stVideoInfoV2.Count(), 0u);
         }},
        {"707 with several IE 522 reaches the first only", kSetStream, Dir::Req, {2, 5, 522, 522, 522, 523}, 0,
         [](const Decoded &st) {
             EXPECT_EQ(SetOf(st)->stAudio.Count(), 1u);
             // The first 522 body starts at 100: 36 bytes of message head, 48 for IE 2, 12 for IE
             // 5 and 4 for the header of the 522 itself. This proves that the entry kept is the
             // first of the three.
             EXPECT_EQ(st.Off(SetOf(st)->stAudio.At(0)), 36u + 48u + 12u + 4u);
             EXPECT_EQ(SetOf(st)->stAudio.At(1), nullptr);
         }},
        {"707 image format: address without flag, 629 with flag", kSetStream, Dir::Req, {2, 5, 523, 635, 629}, 0,
         [](const Decoded &st) {
             // For the image format a handler must test Body(), because the flag stays 0 even when
             // IE 635 is there. The storage type from IE 629 does set its flag.
             EXPECT_NE(SetOf(st)->stImageFormat.Body(), nullptr);
             EXPECT_EQ(SetOf(st)->stImageFormat.u32Present, 0u);
             EXPECT_EQ(SetOf(st)->stStorType.u32Present, 1u);
         }},
        {"707 without streams", kSetStream, Dir::Req, {2, 5, 635}, BP_E_PARAM, nullptr},
        {"706 request without IE 2", kQryStream, Dir::Req, {5}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QUERY_STREAM_INFO_MSG_S>()->stUserLog.u32Present, 0u); }},
        {"706 request without IE 5", kQryStream, Dir::Req, {2}, BP_E_NOTFOUND, nullptr},
        {"706 answer: V2 and 882 longer than V1", kQryStream, Dir::Rsp, {6, 523, 669, 669, 882, 882}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_QUERY_STREAM_INFO_MSG_S>();
             // The answer decoder treats 882 differently from the set decoder: one V1 entry cuts
             // two 669 and two 882 to 1 each, and the extension run is not dropped.
             EXPECT_EQ(pstMsg->stVideoInfoV1.Count(), 1u);
             EXPECT_EQ(pstMsg->stVideoInfoV2.Count(), 1u);
             EXPECT_EQ(pstMsg->stExtendStream.Count(), 1u);
             EXPECT_EQ(pstMsg->stImageFormat.u32Present, 0u);
             EXPECT_EQ(pstMsg->stStorType.pstIe, nullptr);
         }},
        {"706 answer without V1", kQryStream, Dir::Rsp, {6, 669}, BP_E_PARAM, nullptr},
        {"703 without IE 7 applies to IE 5 only", &VMP_CreateSetVideoParameterMsg_stDesc, Dir::Req, {2, 5, 521}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_SET_VIDEO_PARAMETER_MSG_S>();
             // A count of 0 is a valid result here, so code that walks the copy targets must cope
             // with an empty run.
             EXPECT_EQ(pstMsg->stCopyTo.Count(), 0u);
             EXPECT_EQ(pstMsg->stDisplayExt.u32Present, 0u);
         }},
        {"703 with three IE 7 at 12-byte steps", &VMP_CreateSetVideoParameterMsg_stDesc, Dir::Req,
         {2, 5, 7, 7, 7, 521, 630}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_SET_VIDEO_PARAMETER_MSG_S>();
             // The count is asserted first because the offsets below use entries 1 and 2.
             ASSERT_EQ(pstMsg->stCopyTo.Count(), 3u);
             EXPECT_EQ(st.Off(pstMsg->stCopyTo.Ie(1)) - st.Off(pstMsg->stCopyTo.Ie(0)), 12u);
             EXPECT_EQ(st.Off(pstMsg->stCopyTo.Ie(2)) - st.Off(pstMsg->stCopyTo.Ie(1)), 12u);
             EXPECT_EQ(pstMsg->stDisplayExt.u32Present, 1u);
         }},
        {"703 without IE 521", &VMP_CreateSetVideoParameterMsg_stDesc, Dir::Req, {2, 5, 630}, BP_E_NOTFOUND,
         nullptr},
        {"751 answer without IE 522", &VMP_CreateQryStreamAudioInfoMsg_stDesc, Dir::Rsp, {}, BP_E_PARAM, nullptr},
        {"752 without IE 522", &VMP_CreateSetStreamAudioInfoMsg_stDesc, Dir::Req, {2, 5}, BP_E_PARAM, nullptr},
        {"755 request without IE 5", &VMP_CreateQryStreamVideoInfoListMsg_stDesc, Dir::Req, {2}, BP_E_PARAM, nullptr},
        {"10135 without IE 5", &VMP_CreateSetVideoParameterInnerMsg_stDesc, Dir::Req, {521, 630}, BP_E_PARAM,
         nullptr},
        {"11020 without IE 522", &VMP_CreateSetStreamAudioInfoInnerMsg_stDesc, Dir::Req, {5}, BP_E_PARAM, nullptr},
        {"686 with neither switch", &VMP_CreateSetAutoStreamTypeConfMsg_stDesc, Dir::Req, {2}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_SET_AUTO_STREAM_TYPE_CONF_MSG_S>();
             // Both switches are optional even together, so a request that changes nothing still
             // decodes with 0.
             EXPECT_EQ(pstMsg->stAutoStreamType.u32Present, 0u);
             EXPECT_EQ(pstMsg->stSmartEncodeType.u32Present, 0u);
         }},
        {"685 answer without IE 910", &VMP_CreateQryAutoStreamTypeConfMsg_stDesc, Dir::Rsp, {908}, BP_E_NOTFOUND,
         nullptr},
    };
    RunDecodeCases(vecCases);
}

/* What the encoders add: the marks of the stream runs, the audio run of the
 * set added whole, the lists that empty requests leave out. */
TEST_F(VmpChlStream, EncodeTable)
{
    // fnFill may be empty, which leaves the object as the Sender made it. vecTypes is compared
    // only when the encode returns 0.
    struct Case {
        const char *pszName;
        const VMP_MSG_DESC_S *pstDesc;
        Dir enDir;
        std::function<void(VMP_MSG_OBJ_S *)> fnFill;
        uint32_t u32Want;
        std::vector<uint16_t> vecTypes;
    };
    // The order within vecTypes is part of the expectation: in the 706 answer 629 comes after the
    // 523 run and before 669 and 882.
    const Case astCases[] = {
        {"706 answer, V2 and 882 not asked for", kQryStream, Dir::Rsp,
         [](VMP_MSG_OBJ_S *pstObj) { VMP_As<VMP_QUERY_STREAM_INFO_MSG_S>(pstObj)->stVideoInfoV1.SetCount(2); }, 0,
         {6, 523, 523}},
        {"706 answer, both asked for", kQryStream, Dir::Rsp,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = VMP_As<VMP_QUERY_STREAM_INFO_MSG_S>(pstObj);
             pstMsg->stVideoInfoV1.SetCount(2);
             // The counts of 1 act as marks that ask for the runs. How many entries go out follows
             // V1, so its 2 streams give two 669 and two 882. With no V1 entry the mark adds
             // nothing, as the next row shows.
             pstMsg->stVideoInfoV2.SetCount(1);
             pstMsg->stExtendStream.SetCount(1);
             pstMsg->stStorType.u32Present = 1;
         },
         0, {6, 523, 523, 629, 669, 669, 882, 882}},
        {"706 answer without streams adds no V2", kQryStream, Dir::Rsp,
         [](VMP_MSG_OBJ_S *pstObj) { VMP_As<VMP_QUERY_STREAM_INFO_MSG_S>(pstObj)->stVideoInfoV2.SetCount(1); }, 0,
         {6}},
        {"707 adds every IE 522 entry", kSetStream, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = VMP_As<VMP_SET_STREAM_INFO_MSG_S>(pstObj);
             // All three 522 are sent, although the decoder of the same message reaches just the
             // first.
             pstMsg->stAudio.SetCount(3);
             pstMsg->stVideoInfoV1.SetCount(1);
         },
         0, {2, 5, 522, 522, 522, 523}},
        {"755 answer with no entries", &VMP_CreateQryStreamVideoInfoListMsg_stDesc, Dir::Rsp, nullptr, BP_E_PARAM,
         {}},
        {"755 request with no IE 5", &VMP_CreateQryStreamVideoInfoListMsg_stDesc, Dir::Req, nullptr, BP_E_PARAM, {}},
        {"10135 with no IE 5", &VMP_CreateSetVideoParameterInnerMsg_stDesc, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) { VMP_As<VMP_SET_VIDEO_PARAMETER_INNER_MSG_S>(pstObj)->stDisplayExt.u32Present = 1; },
         0, {521, 630}},
        {"11020 with no IE 522", &VMP_CreateSetStreamAudioInfoInnerMsg_stDesc, Dir::Req, nullptr, 0, {5}},
        {"686 with the smart encoding switch only", &VMP_CreateSetAutoStreamTypeConfMsg_stDesc, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) {
             VMP_As<VMP_SET_AUTO_STREAM_TYPE_CONF_MSG_S>(pstObj)->stSmartEncodeType.u32Present = 1;
         },
         0, {2, 910}},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        Sender stTx(stCase.pstDesc, stCase.enDir == Dir::Rsp);
        // Calling an empty std::function would throw, hence the test.
        if (stCase.fnFill)
            stCase.fnFill(stTx.pObj.get());
        // The capture starts after the object has been filled, so the line looked for below comes
        // from the encode.
        VmpLogCapture stLog;
        uint32_t u32Ret = stCase.enDir == Dir::Req ? VMP_Encode_Req(stTx.pObj.get()) : VMP_Encode_Rsp(stTx.pObj.get());
        EXPECT_EQ(u32Ret, stCase.u32Want);
        // The failing rows are the two 755 lists without entries, and both must explain themselves
        // with the same log text.
        if (u32Ret == 0) {
            EXPECT_EQ(TypesOf(stCase.enDir == Dir::Req ? stTx.pReq.get() : stTx.pRsp.get()), stCase.vecTypes);
        } else {
            EXPECT_NE(stLog.Find("Invalid Parameter."), nullptr);
        }
    }
}

/* What the inner senders leave out, their receivers refuse. */
TEST_F(VmpChlStream, InnerSetsWithoutTheirListAreRefusedByTheReceiver)
{
    for (const VMP_MSG_DESC_S *pstDesc :
         {&VMP_CreateSetVideoParameterInnerMsg_stDesc, &VMP_CreateSetStreamAudioInfoInnerMsg_stDesc}) {
        SCOPED_TRACE(pstDesc->pszName);
        // No counts are set, so the lists stay empty and the encode below must still succeed.
        Sender stTx(pstDesc, false);
        ASSERT_EQ(VMP_Encode_Req(stTx.pObj.get()), 0u);
        VmpLogCapture stLog;
        // The sent message is decoded as a copy, which leaves stTx the owner of its own buffer.
        Decoded st = DecodeMsg(pstDesc, Dir::Req, VmpExactCopy(kOwner, stTx.pReq.get()));
        EXPECT_EQ(st.u32Ret, BP_E_PARAM);
        // The type number is left open because it differs: 10135 lacks IE 5 and 11020 lacks IE
        // 522.
        EXPECT_NE(stLog.Find("Failed to get IE body["), nullptr);
    }
}

} // namespace
