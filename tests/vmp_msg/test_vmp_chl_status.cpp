/*
 * Camera status and capability codecs: the capability groups chosen by the
 * mask word in each message's own order, the bits a decoder sets for the
 * groups it finds, the empty RARP report and the access list whose absence
 * is an empty list.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Capability objects make a round trip here: a mask and run counts go in, the encoder turns them
// into IEs, and a decoder rebuilds the mask from the IEs it finds. The rebuilt mask can be smaller
// than the one sent, because a group that added no IE leaves no trace in the message. Hand-made
// type lists then cover messages that the encoders would not produce, and the last test compares
// which decoders log a missing IE and which stay silent.
const VMP_MSG_DESC_S *const kQryCap = &VMP_CreateQryChlCapMsg_stDesc;
const VMP_MSG_DESC_S *const kUploadCap = &VMP_CreateUploadIpccapInnerMsg_stDesc;

class VmpChlStatus : public ::testing::Test {
protected:
    // Senders, decoded objects and message copies must all be gone by the end of the test body, or
    // their blocks are counted here.
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u); }
};

/* Sets the mask and every run of a capability object to n entries. */
template <class T>
void FillCaps(T *pstMsg, uint32_t u32Mask, uint32_t u32Runs)
{
    // A template serves both message types because they use the same member names.
    // stStreamArrayExtCap is not set here, yet the rows with every group still expect one 879
    // beside the 633.
    pstMsg->u32CapMask = u32Mask;
    pstMsg->stImageFormat.SetCount(u32Runs);
    pstMsg->stStreamArrayCap.SetCount(u32Runs);
    pstMsg->stAudioCap.SetCount(u32Runs);
    pstMsg->stFisheyeSetupCap.SetCount(u32Runs);
    pstMsg->stFisheyeStreamCap.SetCount(u32Runs);
}

TEST_F(VmpChlStatus, CapabilityGroupsFollowTheMaskInEachMessagesOrder)
{
    // u32Mask is what the sender asks for and u32Decoded what the receiver should conclude. They
    // differ when a group consists of runs alone and the runs are empty.
    struct Case {
        const char *pszName;
        bool bAnswer; /* 506 answer, else 10115 request */
        uint32_t u32Mask;
        uint32_t u32Runs;
        std::vector<uint16_t> vecTypes;
        uint32_t u32Decoded;
    };
    // With STREAM and AUDIO but no entries, the 506 answer still carries 593, so STREAM comes
    // back, while audio adds nothing and its bit is lost. IE 632 is in each 506 row, even for mask
    // 0, and IE 6 leads each 10115 row. The orders differ: 506 puts 633 and 879 before 635 and 851
    // before 852, and 10115 does the reverse. With two entries a run is added whole before the
    // next, hence 852, 852, 851, 851.
    const Case astCases[] = {
        {"506 answer, image only", true, VMP_CAP_IMAGE, 1, {717, 632}, VMP_CAP_IMAGE},
        {"506 answer, nothing", true, 0, 1, {632}, 0},
        {"506 answer, every group", true, 0x1FFF, 1,
         {593, 633, 879, 635, 594, 595, 596, 597, 598, 599, 600, 680, 717, 632, 797, 843, 851, 852}, 0x1FFF},
        {"506 answer, streams and audio without entries", true, VMP_CAP_STREAM | VMP_CAP_AUDIO, 0, {593, 632},
         VMP_CAP_STREAM},
        {"10115, every group", false, 0x1FFF, 1,
         {6, 593, 635, 633, 879, 594, 595, 596, 680, 597, 598, 599, 600, 717, 797, 843, 852, 851}, 0x1FFF},
        {"10115, a camera without streams", false, VMP_CAP_STREAM, 0, {6, 593}, VMP_CAP_STREAM},
        {"10115, fisheye without entries", false, VMP_CAP_FISHEYE, 0, {6}, 0},
        {"10115, fisheye and PTZ", false, VMP_CAP_FISHEYE | VMP_CAP_PTZ, 2, {6, 600, 852, 852, 851, 851},
         VMP_CAP_FISHEYE | VMP_CAP_PTZ},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        const VMP_MSG_DESC_S *pstDesc = stCase.bAnswer ? kQryCap : kUploadCap;
        Sender stTx(pstDesc, stCase.bAnswer);
        if (stCase.bAnswer)
            FillCaps(stTx.As<VMP_QRY_CHL_CAP_MSG_S>(), stCase.u32Mask, stCase.u32Runs);
        else
            FillCaps(stTx.As<VMP_UPLOAD_IPCCAP_INNER_MSG_S>(), stCase.u32Mask, stCase.u32Runs);
        // The 506 capabilities travel in the answer and the 10115 ones in the request, so the
        // direction picks both the encoder and the buffer read below.
        uint32_t u32Ret = stCase.bAnswer ? VMP_Encode_Rsp(stTx.pObj.get()) : VMP_Encode_Req(stTx.pObj.get());
        ASSERT_EQ(u32Ret, 0u);
        BP_MSG_HEAD_S *pstSent = stCase.bAnswer ? stTx.pRsp.get() : stTx.pReq.get();
        std::vector<uint16_t> vecTypes = TypesOf(pstSent);
        // The vectors are compared element by element, so a change in the order of the adds fails
        // as surely as a missing IE.
        EXPECT_EQ(vecTypes, stCase.vecTypes);

        // The decoder gets a copy, since pstSent is merely borrowed from stTx, which keeps owning
        // it.
        Decoded st = DecodeMsg(pstDesc, stCase.bAnswer ? Dir::Rsp : Dir::Req, VmpExactCopy(kOwner, pstSent));
        ASSERT_EQ(st.u32Ret, 0u);
        uint32_t u32Mask = stCase.bAnswer ? st.As<VMP_QRY_CHL_CAP_MSG_S>()->u32CapMask
                                          : st.As<VMP_UPLOAD_IPCCAP_INNER_MSG_S>()->u32CapMask;
        EXPECT_EQ(u32Mask, stCase.u32Decoded);
    }
}

TEST_F(VmpChlStatus, DecodeTable)
{
    const std::vector<DecodeCase> vecCases = {
        {"506 answer with IE 632 only sets no bit", kQryCap, Dir::Rsp, {632}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QRY_CHL_CAP_MSG_S>()->u32CapMask, 0u); }},
        {"506 answer with PTZ and audio", kQryCap, Dir::Rsp, {600, 598, 598, 632}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_QRY_CHL_CAP_MSG_S>();
             // One 600 sets the PTZ bit, and two 598 set the audio bit once and give a count of 2.
             EXPECT_EQ(pstMsg->u32CapMask, static_cast<uint32_t>(VMP_CAP_PTZ | VMP_CAP_AUDIO));
             EXPECT_EQ(pstMsg->stAudioCap.Count(), 2u);
         }},
        {"506 answer: stream arrays of unequal length, the shortest", kQryCap, Dir::Rsp, {633, 633, 879}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_QRY_CHL_CAP_MSG_S>();
             // Two 633 against one 879 leave one usable pair, so both counts are 1.
             EXPECT_EQ(pstMsg->stStreamArrayCap.Count(), 1u);
             EXPECT_EQ(pstMsg->stStreamArrayExtCap.Count(), 1u);
             EXPECT_EQ(pstMsg->u32CapMask, static_cast<uint32_t>(VMP_CAP_STREAM));
         }},
        {"506 request without the mask", kQryCap, Dir::Req, {2, 6}, BP_E_NOTFOUND, nullptr},
        {"10115 without IE 6", kUploadCap, Dir::Req, {593}, BP_E_NOTFOUND, nullptr},
        {"10136 without entries", &VMP_CreatePutIpcSendrarpInfoInnerMsg_stDesc, Dir::Req, {}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_PUT_IPC_SENDRARP_INFO_INNER_MSG_S>()->stRarp.Count(), 0u); }},
        {"11011 without IE 5019", &VMP_CreatePutIpcSoftwareInnerMsg_stDesc, Dir::Req, {}, BP_E_NOTFOUND, nullptr},
        {"10132 without IE 2", &VMP_CreateRebootIpcInnerMsg_stDesc, Dir::Req, {5}, BP_E_NOTFOUND, nullptr},
    };
    RunDecodeCases(vecCases);
}

TEST_F(VmpChlStatus, AbsentListsAndSilentDirections)
{
    /* 1713 answer without IE 646: an empty list, logged. */
    {
        VmpLogCapture stLog;
        Decoded st = DecodeTypes(&VMP_CreateQryIpcAccesslistMsg_stDesc, Dir::Rsp, {});
        EXPECT_EQ(st.u32Ret, 0u);
        EXPECT_EQ(st.As<VMP_QRY_IPC_ACCESSLIST_MSG_S>()->stAccess.Count(), 0u);
        const VmpLogCapture::Record *pstRec = stLog.Find("Failed to get IE body[646]");
        // The record is dereferenced next, so a missing log line has to end the test here.
        ASSERT_NE(pstRec, nullptr);
        EXPECT_EQ(pstRec->u32Level, BP_LOG_ERROR);
    }
    /* 10136 without cameras adds nothing. */
    {
        Sender stTx(&VMP_CreatePutIpcSendrarpInfoInnerMsg_stDesc, false);
        // Success with an empty message is the sender's side of the rule; the decode table accepts
        // the same empty request as a count of 0.
        EXPECT_EQ(VMP_Encode_Req(stTx.pObj.get()), 0u);
        EXPECT_TRUE(TypesOf(stTx.pReq.get()).empty());
    }
    /* The capability decoders return the look-up's code without a log. */
    for (const VMP_MSG_DESC_S *pstDesc : {kQryCap, kUploadCap}) {
        SCOPED_TRACE(pstDesc->pszName);
        VmpLogCapture stLog;
        Decoded st = DecodeTypes(pstDesc, Dir::Req, {});
        EXPECT_EQ(st.u32Ret, BP_E_NOTFOUND);
        EXPECT_TRUE(stLog.Records().empty());
    }
    /* ...while the others log a missing IE. */
    {
        VmpLogCapture stLog;
        // IE 5 alone leaves out 5003, the type that the log line must name.
        Decoded st = DecodeTypes(&VMP_CreatePutIpcStatusInnerMsg_stDesc, Dir::Req, {5});
        EXPECT_EQ(st.u32Ret, BP_E_NOTFOUND);
        EXPECT_NE(stLog.Find("Failed to get IE body[5003]"), nullptr);
    }
}

} // namespace
