/*
 * GB/T 28181 codecs: the silent 101 of the stream requests with the one IE that
 * logs, the lists with a count each, the two forms of IE 767, the codes of a
 * failed add, and the layout of the SIP carrier.
 */
#include <endian.h>
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_gb.h"
#include "tests/vmp_msg/vmp_test_util.h"

namespace {

constexpr uint32_t kOwner = 965;

std::vector<uint16_t> TypesOf(const BP_MSG_HEAD_S *pstMsg)
{
    std::vector<uint16_t> vec;
    for (uint32_t u32Off : VmpIeOffsets(pstMsg)) {
        uint16_t u16T = 0;
        memcpy(&u16T, reinterpret_cast<const uint8_t *>(pstMsg) + u32Off, 2);
        vec.push_back(le16toh(u16T));
    }
    return vec;
}

/* A message with no IE and room for u32Room bytes of IEs. */
VmpMsgPtr Room(uint32_t u32Room)
{
    std::vector<VmpIeSpec> vec;
    if (u32Room >= 4)
        vec.push_back({999, static_cast<uint16_t>(u32Room - 4)});
    VmpMsgPtr pMsg = VmpBuildMsg(kOwner, vec);
    pMsg->u32ContentLength = 0;
    return pMsg;
}

/* A codec object working on one direction: over a received message, over a
 * message to encode into, or (pstMsg nullptr) on messages of its own. */
struct Side {
    Side(const VMP_MSG_DESC_S &stDesc, bool bRspDir, BP_MSG_HEAD_S *pstMsg = nullptr)
        : bRsp(bRspDir), pObj(stDesc.pfnCreate(kOwner, bRspDir ? nullptr : pstMsg, nullptr))
    {
        if (bRsp || pstMsg == nullptr)
            pOwnReq.reset(pObj->pstReqMsg);
        if (bRsp) {
            EXPECT_EQ(VMP_CreateRspMsg(pObj.get(), pstMsg), 0u);
            if (pstMsg == nullptr)
                pOwnRsp.reset(pObj->pstRspMsg);
        }
    }
    template <class T>
    T *As() const
    {
        T *pstMsg = VMP_As<T>(pObj.get());
        EXPECT_NE(pstMsg, nullptr);
        return pstMsg;
    }
    uint32_t Decode() const { return bRsp ? VMP_Decode_Rsp(pObj.get()) : VMP_Decode_Req(pObj.get()); }
    uint32_t Encode() const { return bRsp ? VMP_Encode_Rsp(pObj.get()) : VMP_Encode_Req(pObj.get()); }
    BP_MSG_HEAD_S *Msg() const { return bRsp ? pObj->pstRspMsg : pObj->pstReqMsg; }

    bool bRsp;
    VmpObjPtr pObj;
    VmpMsgPtr pOwnReq, pOwnRsp;
};

/* A received message, its expected decode result, log and members. */
struct DecodeCase {
    const char *pszName;
    const VMP_MSG_DESC_S *pstDesc;
    bool bRsp;
    std::vector<VmpIeSpec> vecIes;
    uint32_t u32Want;
    const char *pszLog;             /* a line holding this text; nullptr: nothing logged */
    void (*pfnCheck)(const Side &); /* further checks, or nullptr */
};

/* What a sender sets, the message it gets and the encoder's result. */
struct EncodeCase {
    const char *pszName;
    const VMP_MSG_DESC_S *pstDesc;
    bool bRsp;
    void (*pfnFill)(const Side &); /* counts and flags, or nullptr */
    int32_t s32Room;               /* room of the message, -1: the default message */
    uint32_t u32Want;
    std::vector<uint16_t> vecTypes; /* IEs in the message afterwards */
    const char *pszLog;             /* a line holding this text; nullptr: nothing logged */
};

class VmpGb : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u); }

    static void RunDecode(const DecodeCase &stCase)
    {
        SCOPED_TRACE(stCase.pszName);
        VmpMsgPtr pMsg = VmpBuildMsg(kOwner, stCase.vecIes);
        Side stRx(*stCase.pstDesc, stCase.bRsp, pMsg.get());
        VmpLogCapture stLog;
        EXPECT_EQ(stRx.Decode(), stCase.u32Want);
        if (stCase.pszLog == nullptr) {
            EXPECT_TRUE(stLog.Records().empty()) << stLog.Records()[0].strLine;
        } else {
            EXPECT_NE(stLog.Find(stCase.pszLog), nullptr) << "no log holding " << stCase.pszLog;
        }
        if (stCase.pfnCheck != nullptr)
            stCase.pfnCheck(stRx);
    }

    static void RunEncode(const EncodeCase &stCase)
    {
        SCOPED_TRACE(stCase.pszName);
        VmpMsgPtr pInto = stCase.s32Room < 0 ? nullptr : Room(static_cast<uint32_t>(stCase.s32Room));
        Side stTx(*stCase.pstDesc, stCase.bRsp, pInto.get());
        if (stCase.pfnFill != nullptr)
            stCase.pfnFill(stTx);
        VmpLogCapture stLog;
        EXPECT_EQ(stTx.Encode(), stCase.u32Want);
        EXPECT_EQ(TypesOf(stTx.Msg()), stCase.vecTypes);
        if (stCase.pszLog == nullptr) {
            EXPECT_TRUE(stLog.Records().empty()) << stLog.Records()[0].strLine;
        } else {
            EXPECT_NE(stLog.Find(stCase.pszLog), nullptr) << "no log holding " << stCase.pszLog;
        }
    }
};

/* The nine IEs of a stream set-up request, in order. */
const VmpIeSpec kSetupIes[] = {{2, 44}, {5, 8}, {502, 4}, {503, 4}, {501, 24}, {728, 4}, {729, 4}, {737, 4}, {5039, 4}};

TEST_F(VmpGb, StreamSetUpLackingAnyIeIs101)
{
    for (size_t i = 0; i < std::size(kSetupIes); ++i) {
        std::vector<VmpIeSpec> vecIes;
        for (size_t j = 0; j < std::size(kSetupIes); ++j)
            if (j != i)
                vecIes.push_back(kSetupIes[j]);
        bool bLast = kSetupIes[i].u16Type == 5039;
        /* Only the missing IE 5039 is logged. */
        RunDecode({"without one IE", &VMP_CreateGBMediaSetupMsg_stDesc, false, vecIes, BP_E_NULL,
                   bLast ? "Failed to get IE 5039." : nullptr, nullptr});
    }
    RunDecode({"all nine", &VMP_CreateGBMediaSetupMsg_stDesc, false,
               std::vector<VmpIeSpec>(std::begin(kSetupIes), std::end(kSetupIes)), 0, nullptr, nullptr});
}

TEST_F(VmpGb, DecodersOfTheEdgeCases)
{
    const DecodeCase astCases[] = {
        {"platform settings without lists: counts 0, each absence noted", &VMP_CreateSetGbInfoMsg_stDesc, false,
         {{2, 44}, {725, 300}}, 0, "Failed to get IE body[906]",
         [](const Side &st) {
             auto *pstMsg = st.As<VMP_SET_GB_INFO_MSG_S>();
             EXPECT_EQ(pstMsg->stCameraCodes.Count(), 0u);
             EXPECT_EQ(pstMsg->stAlarmInCodes.Count(), 0u);
             EXPECT_EQ(pstMsg->stIpcCodes.Count(), 0u);
         }},
        {"platform settings: each list its own count", &VMP_CreateSetGbInfoMsg_stDesc, false,
         {{2, 44}, {725, 300}, {724, 128}, {906, 56}, {906, 56}, {726, 156}, {726, 156}, {726, 156}}, 0, nullptr,
         [](const Side &st) {
             auto *pstMsg = st.As<VMP_SET_GB_INFO_MSG_S>();
             EXPECT_EQ(pstMsg->stAlarmInCodes.Count(), 1u);
             EXPECT_EQ(pstMsg->stIpcCodes.Count(), 2u);
             EXPECT_EQ(pstMsg->stCameraCodes.Count(), 3u);
         }},
        {"platform settings without 725 fail even with the lists", &VMP_CreateSetGbInfoMsg_stDesc, false,
         {{2, 44}, {724, 128}, {906, 56}, {726, 156}}, BP_E_NOTFOUND, "Find basic IE failed", nullptr},
        {"get answer requires 894", &VMP_CreateGetGbInfoMsg_stDesc, true, {{725, 300}}, BP_E_NOTFOUND,
         "Failed to get IE body[894]", nullptr},
        {"SIP set: the 56-byte form", &VMP_CreateSetSipInfoMsg_stDesc, false, {{2, 44}, {767, 56}}, 0, nullptr,
         nullptr},
        {"SIP set: the 300-byte form is accepted too", &VMP_CreateSetSipInfoMsg_stDesc, false,
         {{2, 44}, {767, 300}}, 0, nullptr, nullptr},
        {"SIP set without 767", &VMP_CreateSetSipInfoMsg_stDesc, false, {{2, 44}}, BP_E_NOTFOUND,
         "Find SIP IE failed.Err:", nullptr},
        {"SIP get answer: the 300-byte form", &VMP_CreateGetSipInfoMsg_stDesc, true, {{767, 300}}, 0, nullptr,
         nullptr},
        {"SIP get answer: a 56-byte 767 is never read past", &VMP_CreateGetSipInfoMsg_stDesc, true, {{767, 56}},
         BP_E_PARAM, "Failed to find IE[767]", nullptr},
        {"SIP get answer without 767: type and code", &VMP_CreateGetSipInfoMsg_stDesc, true, {},
         BP_E_NOTFOUND, "Failed to find IE[767].Err:108.", nullptr},
        {"stream start answer without 3: 101", &VMP_CreateGbMediaStartMsg_stDesc, true, {}, BP_E_NULL, nullptr,
         nullptr},
        {"stream set-up answer without 501: 101", &VMP_CreateGBMediaSetupMsg_stDesc, true, {{3, 4}}, BP_E_NULL,
         nullptr, nullptr},
        {"channel configuration answer", &VMP_CreateGetGbConfigMsg_stDesc, true, {}, BP_E_NOTFOUND,
         "Failed to find IE[5038].", nullptr},
    };
    for (const DecodeCase &stCase : astCases)
        RunDecode(stCase);
}

TEST_F(VmpGb, EncodersOfTheEdgeCases)
{
    const EncodeCase astCases[] = {
        {"platform settings with all counts 0: only 2 and 725", &VMP_CreateSetGbInfoMsg_stDesc, false, nullptr, -1,
         0, {2, 725}, nullptr},
        {"platform settings: the lists in the order 724, 906, 726", &VMP_CreateSetGbInfoMsg_stDesc, false,
         [](const Side &st) {
             auto *pstMsg = st.As<VMP_SET_GB_INFO_MSG_S>();
             pstMsg->stCameraCodes.SetCount(1);
             pstMsg->stAlarmInCodes.SetCount(1);
             pstMsg->stIpcCodes.SetCount(1);
         },
         -1, 0, {2, 725, 724, 906, 726}, nullptr},
        {"platform settings: 725 without room is 100", &VMP_CreateSetGbInfoMsg_stDesc, false, nullptr, 48,
         BP_E_FAILED, {2}, nullptr},
        {"platform settings: a list without room is the platform's code", &VMP_CreateSetGbInfoMsg_stDesc, false,
         [](const Side &st) { st.As<VMP_SET_GB_INFO_MSG_S>()->stIpcCodes.SetCount(1); }, 352, BP_E_NOMEM,
         {2, 725}, nullptr},
        {"get answer: the lists before 725 and 894", &VMP_CreateGetGbInfoMsg_stDesc, true,
         [](const Side &st) { st.As<VMP_GET_GB_INFO_MSG_S>()->stCameraCodes.SetCount(2); }, -1, 0,
         {726, 726, 725, 894}, nullptr},
        {"get answer: 894 without room is 100", &VMP_CreateGetGbInfoMsg_stDesc, true, nullptr, 304, BP_E_FAILED,
         {725}, nullptr},
        {"get request without room is 100", &VMP_CreateGetGbInfoMsg_stDesc, false, nullptr, 0, BP_E_FAILED, {},
         nullptr},
        {"stream set-up: 5039 without room is 100, logged", &VMP_CreateGBMediaSetupMsg_stDesc, false, nullptr,
         128, BP_E_FAILED, {2, 5, 502, 503, 501, 728, 729, 737}, "Failed to add IE 5039."},
        {"stream set-up: the other IEs pass the platform's code", &VMP_CreateGBMediaSetupMsg_stDesc, false,
         nullptr, 50, BP_E_NOMEM, {2}, nullptr},
        {"SIP get answer: a failed add gives type and code", &VMP_CreateGetSipInfoMsg_stDesc, true, nullptr, 0,
         BP_E_NOMEM, {}, "Failed to add IE[767].Err:104."},
        {"SIP notice without room is 100", &VMP_CreateGbParamNotifyMsg_stDesc, false, nullptr, 0, BP_E_FAILED, {},
         nullptr},
    };
    for (const EncodeCase &stCase : astCases)
        RunEncode(stCase);
}

/* The receivers dispatch on the SAI message type at 28; a SIP message
 * without a body leaves the body's flag and bytes zero. */
TEST_F(VmpGb, SipCarrierKeepsTheSaiLayout)
{
    Side stTx(VMP_CreateSgsSipMsgInnerMsg_stDesc, false);
    ASSERT_EQ(stTx.Encode(), 0u);
    VMP_SAI_TRANS_S *pstTrans = stTx.As<VMP_SGS_SIP_MSG_INNER_MSG_S>()->stSaiTrans.Body();
    ASSERT_NE(pstTrans, nullptr);
    pstTrans->stHead.u32MsgType = 0x0A0B0C0D;
    pstTrans->stFrom.u32Present = 1;

    VmpMsgPtr pCopy = VmpExactCopy(kOwner, stTx.Msg());
    Side stRx(VMP_CreateSgsSipMsgInnerMsg_stDesc, false, pCopy.get());
    ASSERT_EQ(stRx.Decode(), 0u);
    const auto *pu8Body = reinterpret_cast<const uint8_t *>(stRx.As<VMP_SGS_SIP_MSG_INNER_MSG_S>()->stSaiTrans.Body());
    uint32_t u32Word = 0;
    memcpy(&u32Word, pu8Body + 28, 4);
    EXPECT_EQ(u32Word, 0x0A0B0C0Du);
    memcpy(&u32Word, pu8Body + 36, 4);
    EXPECT_EQ(u32Word, 1u) << "From's flag";
    for (uint32_t i = 7404; i < 15684; ++i)
        ASSERT_EQ(pu8Body[i], 0u) << "byte " << i;
}

} // namespace
