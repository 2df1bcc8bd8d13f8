/*
 * Hot-standby codecs: what the registry's generic checks cannot know. The
 * parallel answer runs that must be equal (112 otherwise), the runs whose
 * absence counts 0 and the one whose absence fails, and the logged texts.
 */
#include <endian.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_hot_standby.h"
#include "tests/vmp_msg/vmp_test_util.h"

namespace {

constexpr uint32_t kOwner = 961;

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

class VmpHotStandby : public ::testing::Test {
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

TEST_F(VmpHotStandby, DecodersOfTheEdgeCases)
{
    const DecodeCase astCases[] = {
        {"backup servers: three 857 and two 859 are refused with 112", &VMP_CreateGetHaBackupServInfoMsg_stDesc,
         true, {{857, 112}, {857, 112}, {857, 112}, {859, 4}, {859, 4}}, BP_E_GENERAL, "IE num(2 3) not equal.",
         nullptr},
        {"backup servers: a missing 859 run counts 0, unequal to 857", &VMP_CreateGetHaBackupServInfoMsg_stDesc,
         true, {{857, 112}}, BP_E_GENERAL, "IE num(0 1) not equal.", nullptr},
        {"backup servers: parallel runs", &VMP_CreateGetHaBackupServInfoMsg_stDesc, true,
         {{857, 112}, {857, 112}, {859, 4}, {859, 4}}, 0, nullptr,
         [](const Side &st) {
             auto *pstMsg = st.As<VMP_GET_HA_BACKUP_SERV_INFO_MSG_S>();
             EXPECT_EQ(pstMsg->stServInfo.Count(), 2u);
             EXPECT_EQ(pstMsg->stLinkStatus.Count(), 2u);
         }},
        {"hosts: no entry decodes with count 0", &VMP_CreateGetHaHostInfoMsg_stDesc, true, {}, 0, nullptr,
         [](const Side &st) {
             auto *pstMsg = st.As<VMP_GET_HA_HOST_INFO_MSG_S>();
             EXPECT_EQ(pstMsg->stHostInfo.Count(), 0u);
             EXPECT_EQ(pstMsg->stLinkStatus.At(0), nullptr);
         }},
        {"hosts: unequal runs", &VMP_CreateGetHaHostInfoMsg_stDesc, true, {{858, 28}, {859, 4}, {859, 4}},
         BP_E_GENERAL, "IE num(2 1) not equal.", nullptr},
        {"batch add without 866 adds nothing", &VMP_CreateHaChlBatchAddInnerMsg_stDesc, false,
         {{2, 44}, {860, 8}}, 0, nullptr,
         [](const Side &st) { EXPECT_EQ(st.As<VMP_HA_CHL_BATCH_ADD_INNER_MSG_S>()->stIpcInfo.Count(), 0u); }},
        {"batch add of two cameras", &VMP_CreateHaChlBatchAddInnerMsg_stDesc, false,
         {{2, 44}, {860, 8}, {866, 232}, {866, 232}}, 0, nullptr,
         [](const Side &st) { EXPECT_EQ(st.As<VMP_HA_CHL_BATCH_ADD_INNER_MSG_S>()->stIpcInfo.Count(), 2u); }},
        {"IPC list answer without 866", &VMP_CreateHaQryIpcListMsg_stDesc, true, {}, 0, nullptr, nullptr},
        {"play request without 868 fails on the count", &VMP_CreateHaVideoPlayReqMsg_stDesc, false,
         {{855, 28}, {861, 8}, {2, 44}}, BP_E_PARAM, "Failed to get IE body[868].", nullptr},
        {"link control without the host address", &VMP_CreateHaLinkCtrlMsg_stDesc, false,
         {{861, 8}, {860, 8}, {863, 4}, {0, 84}}, BP_E_NOTFOUND, "Failed to get IE body[864].", nullptr},
        {"link control: the answer's 860 is its own member", &VMP_CreateHaLinkCtrlMsg_stDesc, true,
         {{860, 8, 0x21}}, 0, nullptr,
         [](const Side &st) {
             auto *pstMsg = st.As<VMP_HA_LINK_CTRL_MSG_S>();
             ASSERT_NE(pstMsg->stRspHostId.Body(), nullptr);
             EXPECT_EQ(pstMsg->stRspHostId.Body()->u32HostId, 0x21212121u);
             EXPECT_EQ(pstMsg->stHostId.pstIe, nullptr);
         }},
        {"an IE shorter than its body is refused", &VMP_CreateHaSendStorStatusMsg_stDesc, false,
         {{861, 8}, {860, 4}, {865, 4}}, BP_E_PARAM, "Failed to get IE body[860].", nullptr},
    };
    for (const DecodeCase &stCase : astCases)
        RunDecode(stCase);
}

TEST_F(VmpHotStandby, EncodersOfTheEdgeCases)
{
    const EncodeCase astCases[] = {
        {"no backup server: no IE at all", &VMP_CreateGetHaBackupServInfoMsg_stDesc, true, nullptr, -1, 0, {},
         nullptr},
        {"two backup servers: both runs with the first run's count", &VMP_CreateGetHaBackupServInfoMsg_stDesc, true,
         [](const Side &st) { st.As<VMP_GET_HA_BACKUP_SERV_INFO_MSG_S>()->stServInfo.SetCount(2); }, -1, 0,
         {857, 857, 859, 859}, nullptr},
        {"an empty play request leaves 868 out", &VMP_CreateHaVideoPlayReqMsg_stDesc, false, nullptr, -1, 0,
         {855, 861, 2}, nullptr},
        {"no room for the third IE: its add is logged and returned", &VMP_CreateHaVideoPlayRateMsg_stDesc, false,
         nullptr, 24, BP_E_NOMEM, {861, 860}, "Failed to add IE body[867]."},
    };
    for (const EncodeCase &stCase : astCases)
        RunEncode(stCase);
}

TEST_F(VmpHotStandby, IpcInfoKeepsItsFieldsWhereTheRegistryReadsThem)
{
    Side stTx(VMP_CreateHaChlBatchAddInnerMsg_stDesc, false);
    auto *pstTx = stTx.As<VMP_HA_CHL_BATCH_ADD_INNER_MSG_S>();
    pstTx->stIpcInfo.SetCount(1);
    ASSERT_EQ(stTx.Encode(), 0u);
    VMP_HA_IPC_INFO_S *pstInfo = pstTx->stIpcInfo.At(0);
    ASSERT_NE(pstInfo, nullptr);
    pstInfo->u32ChlNum = 7;
    strcpy(pstInfo->szChlName, "gate");
    pstInfo->u16Port = 8000;
    pstInfo->u8HaFlag = 1;

    const auto *pu8Body = reinterpret_cast<const uint8_t *>(pstInfo);
    uint16_t u16Port = 0;
    memcpy(&u16Port, pu8Body + 216, 2);
    EXPECT_EQ(u16Port, 8000u);
    EXPECT_EQ(pu8Body[4], 7u) << "the channel's low byte at 4";
    EXPECT_STREQ(reinterpret_cast<const char *>(pu8Body + 36), "gate");
    EXPECT_EQ(pu8Body[219], 1u);
}

} // namespace
