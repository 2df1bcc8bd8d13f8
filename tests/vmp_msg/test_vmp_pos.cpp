/*
 * Point-of-sale codecs: runs that may be absent, required single IEs and the
 * two names of the progress codec.
 */
#include <endian.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_pos.h"
#include "tests/vmp_msg/vmp_test_util.h"

namespace {

constexpr uint32_t kOwner = 968;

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

class VmpPos : public ::testing::Test {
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

TEST_F(VmpPos, DecodersOfTheEdgeCases)
{
    const DecodeCase astCases[] = {
        {"search start without channels: count 0", &VMP_CreateQryPosRecordStartMsg_stDesc, false,
         {{2, 44}, {4, 8}, {898, 64}, {833, 8}}, 0, nullptr,
         [](const Side &st) { EXPECT_EQ(st.As<VMP_QRY_POS_RECORD_START_MSG_S>()->stChannels.Count(), 0u); }},
        {"search start over two channels", &VMP_CreateQryPosRecordStartMsg_stDesc, false,
         {{2, 44}, {5, 8}, {5, 8}, {4, 8}, {898, 64}, {833, 8}}, 0, nullptr,
         [](const Side &st) { EXPECT_EQ(st.As<VMP_QRY_POS_RECORD_START_MSG_S>()->stChannels.Count(), 2u); }},
        {"search start without a time range fails, logged", &VMP_CreateQryPosRecordStartMsg_stDesc, false,
         {{2, 44}, {5, 8}, {898, 64}, {833, 8}}, BP_E_NOTFOUND, "Failed to get IE body[4]", nullptr},
        {"search result without hits: count 0", &VMP_CreateQryPosRecordResultMsg_stDesc, true, {{834, 4}}, 0,
         nullptr,
         [](const Side &st) { EXPECT_EQ(st.As<VMP_QRY_POS_RECORD_RESULT_MSG_S>()->stRecords.Count(), 0u); }},
        {"search result without its result word", &VMP_CreateQryPosRecordResultMsg_stDesc, true, {{897, 12}},
         BP_E_NOTFOUND, "Failed to get IE body[834]", nullptr},
        {"progress of one item: the same layout under its own name", &VMP_CreateGetPosProgressItemMsg_stDesc, true,
         {{841, 8}}, 0, nullptr,
         [](const Side &st) { EXPECT_NE(st.As<VMP_GET_POS_PROGRESS_ITEM_MSG_S>()->stProgress.Body(), nullptr); }},
        {"display settings answer without 900", &VMP_CreateQryPosDisplayConfMsg_stDesc, true, {{526, 20}},
         BP_E_NOTFOUND, "Failed to get IE body[900]", nullptr},
    };
    for (const DecodeCase &stCase : astCases)
        RunDecode(stCase);
}

TEST_F(VmpPos, EncodersOfTheEdgeCases)
{
    const EncodeCase astCases[] = {
        {"search start without channels leaves IE 5 out", &VMP_CreateQryPosRecordStartMsg_stDesc, false, nullptr,
         -1, 0, {2, 4, 898, 833}, nullptr},
        {"search result without hits: 834 only", &VMP_CreateQryPosRecordResultMsg_stDesc, true, nullptr, -1, 0,
         {834}, nullptr},
        {"a failed add is logged and returned", &VMP_CreateAddPosConfigMsg_stDesc, false, nullptr, 48, BP_E_NOMEM,
         {2}, "Failed to add IE body[896]"},
    };
    for (const EncodeCase &stCase : astCases)
        RunEncode(stCase);

    /* Two names, one layout, two codecs. */
    EXPECT_NE(&VMP_CreateGetPosProgressMsg_stDesc, &VMP_CreateGetPosProgressItemMsg_stDesc);
    EXPECT_STREQ(VMP_CreateGetPosProgressItemMsg_stDesc.pszName, "get_pos_progress_item");
}

} // namespace
