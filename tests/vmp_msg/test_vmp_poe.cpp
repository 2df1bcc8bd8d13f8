/*
 * PoE, bandwidth and upgrade codecs: runs that may be absent, that are
 * required, that are refused empty or added as counted, and optional IEs.
 */
#include <endian.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_poe.h"
#include "tests/vmp_msg/vmp_test_util.h"

namespace {

constexpr uint32_t kOwner = 964;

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

class VmpPoe : public ::testing::Test {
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

TEST_F(VmpPoe, DecodersOfTheEdgeCases)
{
    const DecodeCase astCases[] = {
        {"no PoE port: count 0, logged", &VMP_CreateQueryPoeStatusMsg_stDesc, true, {}, 0,
         "Failed to get IE body[615]",
         [](const Side &st) { EXPECT_EQ(st.As<VMP_QUERY_POE_STATUS_MSG_S>()->stPorts.Count(), 0u); }},
        {"switch ports: the run is required", &VMP_CreateQueryNetportStatusMsg_stDesc, true, {{890, 4}, {891, 8}},
         BP_E_PARAM, "Failed to get IE body[892]", nullptr},
        {"switch ports", &VMP_CreateQueryNetportStatusMsg_stDesc, true,
         {{890, 4}, {891, 8}, {892, 20}, {892, 20}}, 0, nullptr,
         [](const Side &st) { EXPECT_EQ(st.As<VMP_QUERY_NETPORT_STATUS_MSG_S>()->stPorts.Count(), 2u); }},
        {"newest software without a device: the count's error", &VMP_CreateSoftwareNewestQueryInnerMsg_stDesc,
         false, {}, BP_E_PARAM, "Failed to get IE body[608]", nullptr},
        {"camera upgrade states without a camera", &VMP_CreateUpgradeIpcStatInnerMsg_stDesc, false, {},
         BP_E_PARAM, "Failed to get IE body[5]", nullptr},
        {"camera upgrade with only IE 5", &VMP_CreateUpgradeIpcInnerMsg_stDesc, false, {{5, 8}}, 0, nullptr,
         [](const Side &st) {
             auto *pstMsg = st.As<VMP_UPGRADE_IPC_INNER_MSG_S>();
             EXPECT_EQ(pstMsg->stSource.u32Present, 0u);
             EXPECT_EQ(pstMsg->stFilePath.u32Present, 0u);
         }},
        {"camera upgrade answer without IE 5", &VMP_CreateUpgradeIpcInnerMsg_stDesc, true, {}, BP_E_NOTFOUND,
         "Failed to find IE body[5]", nullptr},
    };
    for (const DecodeCase &stCase : astCases)
        RunDecode(stCase);
}

TEST_F(VmpPoe, EncodersOfTheEdgeCases)
{
    const EncodeCase astCases[] = {
        {"no PoE port: no IE", &VMP_CreateQueryPoeStatusMsg_stDesc, true, nullptr, -1, 0, {}, nullptr},
        {"newest software: an empty list is refused with 102", &VMP_CreateSoftwareNewestQueryInnerMsg_stDesc,
         false, nullptr, -1, BP_E_PARAM, {}, nullptr},
        {"newest software: one device", &VMP_CreateSoftwareNewestQueryInnerMsg_stDesc, false,
         [](const Side &st) { st.As<VMP_SOFTWARE_NEWEST_QUERY_INNER_MSG_S>()->stSoftware.SetCount(1); }, -1, 0,
         {608}, nullptr},
        {"switch ports: the run as counted, none for 0", &VMP_CreateQueryNetportStatusMsg_stDesc, true, nullptr, -1,
         0, {890, 891}, nullptr},
        {"camera upgrade with neither 607 nor 552", &VMP_CreateUpgradeIpcInnerMsg_stDesc, false, nullptr, -1, 0,
         {5}, nullptr},
        {"camera upgrade: optional IEs only for a flag of exactly 1", &VMP_CreateUpgradeIpcInnerMsg_stDesc, false,
         [](const Side &st) {
             auto *pstMsg = st.As<VMP_UPGRADE_IPC_INNER_MSG_S>();
             pstMsg->stSource.u32Present = 2;
             pstMsg->stFilePath.u32Present = 1;
         },
         -1, 0, {5, 552}, nullptr},
        {"download: the camera only when flagged", &VMP_CreateSystemDownloadInnerMsg_stDesc, false, nullptr, -1, 0,
         {552, 609}, nullptr},
    };
    for (const EncodeCase &stCase : astCases)
        RunEncode(stCase);
}

} // namespace
