/*
 * Network service codecs: the optional e-mail IEs, the silent 101 of the FTP
 * decoders, the four 4G runs of one count, empty requests and the codes and
 * texts of the VPN and cloud-unbinding codecs.
 */
#include <endian.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_net_service.h"
#include "tests/vmp_msg/vmp_test_util.h"

namespace {

constexpr uint32_t kOwner = 963;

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

class VmpNetService : public ::testing::Test {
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

TEST_F(VmpNetService, DecodersOfTheEdgeCases)
{
    const DecodeCase astCases[] = {
        {"e-mail settings with neither 627 nor 9", &VMP_CreateEmailCfgMsg_stDesc, false, {{2, 44}}, 0, nullptr,
         [](const Side &st) {
             auto *pstMsg = st.As<VMP_EMAIL_CFG_MSG_S>();
             EXPECT_EQ(pstMsg->stEmailCfg.u32Present, 0u);
             EXPECT_EQ(pstMsg->stPlan.u32Present, 0u);
         }},
        {"e-mail settings with the schedule only", &VMP_CreateEmailCfgMsg_stDesc, false, {{2, 44}, {9, 256}}, 0,
         nullptr,
         [](const Side &st) {
             auto *pstMsg = st.As<VMP_EMAIL_CFG_MSG_S>();
             EXPECT_EQ(pstMsg->stEmailCfg.u32Present, 0u);
             EXPECT_EQ(pstMsg->stPlan.u32Present, 1u);
         }},
        {"DDNS query without 677", &VMP_CreateQueryDdnsInfoMsg_stDesc, false, {{2, 44}}, 0, nullptr,
         [](const Side &st) { EXPECT_EQ(st.As<VMP_QUERY_DDNS_INFO_MSG_S>()->stDdnsType.u32Present, 0u); }},
        {"FTP settings without 740: 101, silently", &VMP_CreateFtpServerCfgMsg_stDesc, false,
         {{2, 44}, {8, 4}, {1, 24}, {738, 132}, {739, 68}}, BP_E_NULL, nullptr, nullptr},
        {"FTP answer without 738: 101", &VMP_CreateFtpServerQryMsg_stDesc, true,
         {{8, 4}, {1, 24}, {739, 68}, {740, 4}}, BP_E_NULL, nullptr, nullptr},
        {"FTP test without 738: 101", &VMP_CreateFtpServerTestMsg_stDesc, false, {{2, 44}, {1, 24}}, BP_E_NULL,
         nullptr, nullptr},
        {"4G answer: one card", &VMP_CreateQry4gInfoMsg_stDesc, true, {{5, 8}, {876, 112}, {577, 44}, {540, 40}}, 0,
         nullptr, [](const Side &st) { EXPECT_EQ(st.As<VMP_QRY_4G_INFO_MSG_S>()->stDns.Count(), 1u); }},
        {"4G answer: runs of unequal length count the shortest", &VMP_CreateQry4gInfoMsg_stDesc, true,
         {{5, 8}, {5, 8}, {5, 8}, {876, 112}, {876, 112}, {577, 44}, {577, 44}, {577, 44}, {540, 40}, {540, 40},
          {540, 40}},
         0, nullptr,
         [](const Side &st) {
             auto *pstMsg = st.As<VMP_QRY_4G_INFO_MSG_S>();
             EXPECT_EQ(pstMsg->stCards.Count(), 2u);
             EXPECT_EQ(pstMsg->stInfo.Count(), 2u);
             EXPECT_EQ(pstMsg->stDns.Count(), 2u);
             EXPECT_EQ(pstMsg->stInfo.At(2), nullptr);
         }},
        {"4G answer: a missing run is logged and makes the count 0", &VMP_CreateQry4gInfoMsg_stDesc, true,
         {{5, 8}, {876, 112}, {540, 40}}, 0, "Failed to get IE body[577]",
         [](const Side &st) { EXPECT_EQ(st.As<VMP_QRY_4G_INFO_MSG_S>()->stCards.Count(), 0u); }},
        {"extended DDNS state answer", &VMP_CreateQryDdnsExtStatMsg_stDesc, true, {{542, 4}}, 0, nullptr, nullptr},
        {"e-mail test answer without 844 never fails", &VMP_CreateEmailTestMsg_stDesc, true, {}, 0, nullptr,
         [](const Side &st) {
             auto *pstMsg = st.As<VMP_EMAIL_TEST_MSG_S>();
             EXPECT_EQ(pstMsg->stResult.u32Present, 0u);
             EXPECT_EQ(pstMsg->stResult.Body(), nullptr);
         }},
        {"cloud unbinding words its decoder log", &VMP_CreateUnboundCloudMsg_stDesc, false, {{2, 44}},
         BP_E_NOTFOUND, "Failed to decode req IE body[530]", nullptr},
        {"VPN settings log in their own words", &VMP_CreateSetVpnMsg_stDesc, false, {{2, 44}, {8, 4}},
         BP_E_NOTFOUND, "Failed to get IE [794]", nullptr},
    };
    for (const DecodeCase &stCase : astCases)
        RunDecode(stCase);
}

TEST_F(VmpNetService, EncodersOfTheEdgeCases)
{
    const EncodeCase astCases[] = {
        {"4G answer with no card has no IE", &VMP_CreateQry4gInfoMsg_stDesc, true, nullptr, -1, 0, {}, nullptr},
        {"4G answer with one card: one IE of each type", &VMP_CreateQry4gInfoMsg_stDesc, true,
         [](const Side &st) { st.As<VMP_QRY_4G_INFO_MSG_S>()->stCards.SetCount(1); }, -1, 0, {5, 876, 577, 540},
         nullptr},
        {"extended DDNS state: the request is the header alone", &VMP_CreateQryDdnsExtStatMsg_stDesc, false,
         nullptr, -1, 0, {}, nullptr},
        {"DDNS query: 677 only for a flag of exactly 1", &VMP_CreateQueryDdnsInfoMsg_stDesc, false,
         [](const Side &st) { st.As<VMP_QUERY_DDNS_INFO_MSG_S>()->stDdnsType.u32Present = 2; }, -1, 0, {2},
         nullptr},
        {"e-mail settings: any non-zero flag adds", &VMP_CreateEmailCfgMsg_stDesc, false,
         [](const Side &st) { st.As<VMP_EMAIL_CFG_MSG_S>()->stPlan.u32Present = 3; }, -1, 0, {2, 9}, nullptr},
        {"VPN answer: a failed add is 112", &VMP_CreateQueryVpnMsg_stDesc, true, nullptr, 8, BP_E_GENERAL, {8},
         "Failed to encode IE [794]"},
        {"cloud unbinding: a failed add is logged", &VMP_CreateUnboundCloudMsg_stDesc, false, nullptr, 0,
         BP_E_NOMEM, {}, "Failed to encode req IE body[2]"},
        {"FTP settings: a failed add is not logged", &VMP_CreateFtpServerCfgMsg_stDesc, false, nullptr, 0,
         BP_E_NOMEM, {}, nullptr},
    };
    for (const EncodeCase &stCase : astCases)
        RunEncode(stCase);
}

} // namespace
