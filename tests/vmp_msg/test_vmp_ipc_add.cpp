/*
 * Camera add, modify and delete codecs: the absence logs of the optional
 * IEs, the add answers that must or may be empty, the inner add that
 * refuses an empty channel list, and the factory reset read by position.
 */
#include <endian.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_msg.h"
#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_ipc_add.h"
#include "tests/vmp_msg/vmp_test_util.h"

namespace {

constexpr uint32_t kOwner = 963;

enum class Dir { Req, Rsp };

[[maybe_unused]] std::vector<uint16_t> Repeat(uint16_t u16Type, uint32_t u32Num)
{
    return std::vector<uint16_t>(u32Num, u16Type);
}

[[maybe_unused]] std::vector<uint16_t> operator+(std::vector<uint16_t> vecA, const std::vector<uint16_t> &vecB)
{
    vecA.insert(vecA.end(), vecB.begin(), vecB.end());
    return vecA;
}

/* The body size the codec declares for that type in that direction; 4 for
 * a type it does not know (a stranger in the message). */
uint16_t BodyOf(const VMP_MSG_DESC_S *pstDesc, Dir enDir, uint16_t u16Type)
{
    const VMP_DIR_DESC_S &stDir = enDir == Dir::Req ? pstDesc->stReq : pstDesc->stRsp;
    for (uint32_t i = 0; i < stDir.u8IeNum; ++i)
        if (stDir.pstIe[i].u8Kind != VMP_KIND_CHOICE && stDir.pstIe[i].u16Type == u16Type)
            return stDir.pstIe[i].u16Body;
    return 4;
}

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

/* An empty message with room for exactly u32Room bytes of IEs. */
VmpMsgPtr Room(uint32_t u32Room)
{
    BP_MSG_HEAD_S *pstMsg = nullptr;
    EXPECT_EQ(BP_CreateLengthMsg(kOwner, BP_MSG_HEAD_LEN + u32Room, &pstMsg), 0u);
    if (pstMsg != nullptr)
        pstMsg->u32ContentLength = 0;
    return VmpMsgPtr(pstMsg);
}

/* A received message of exactly these IEs (each of its declared size)
 * taken in by a fresh object, and the decoder's result. */
struct Received {
    VmpMsgPtr pMsg;
    VmpObjPtr pObj;
    uint32_t u32Ret = 0;
};

Received Receive(const VMP_MSG_DESC_S *pstDesc, Dir enDir, const std::vector<uint16_t> &vecTypes)
{
    Received st;
    std::vector<VmpIeSpec> vecIes;
    for (uint16_t u16T : vecTypes)
        vecIes.push_back({u16T, BodyOf(pstDesc, enDir, u16T)});
    st.pMsg = VmpBuildMsg(kOwner, vecIes);
    st.pObj.reset(pstDesc->pfnCreate(kOwner, st.pMsg.get(), nullptr));
    if (st.pObj == nullptr) {
        ADD_FAILURE() << "no object";
        return st;
    }
    if (enDir == Dir::Rsp) {
        EXPECT_EQ(VMP_CreateRspMsg(st.pObj.get(), st.pMsg.get()), 0u);
    }
    st.u32Ret = enDir == Dir::Req ? VMP_Decode_Req(st.pObj.get()) : VMP_Decode_Rsp(st.pObj.get());
    return st;
}

/* A sender's object and the message it encodes into: a fresh one, or one
 * with room for s32Room bytes of IEs only (s32Room >= 0). */
struct Sent {
    VmpObjPtr pObj;
    VmpMsgPtr pReq;
    VmpMsgPtr pRsp;
    BP_MSG_HEAD_S *Msg(Dir enDir) const { return enDir == Dir::Req ? pReq.get() : pRsp.get(); }
};

Sent Sender(const VMP_MSG_DESC_S *pstDesc, Dir enDir, int32_t s32Room)
{
    Sent st;
    if (enDir == Dir::Req && s32Room >= 0)
        st.pReq = Room(static_cast<uint32_t>(s32Room));
    st.pObj.reset(pstDesc->pfnCreate(kOwner, st.pReq.get(), nullptr));
    if (st.pObj == nullptr) {
        ADD_FAILURE() << "no object";
        return st;
    }
    if (st.pReq == nullptr)
        st.pReq.reset(st.pObj->pstReqMsg);
    if (enDir == Dir::Rsp) {
        if (s32Room >= 0)
            st.pRsp = Room(static_cast<uint32_t>(s32Room));
        EXPECT_EQ(VMP_CreateRspMsg(st.pObj.get(), st.pRsp.get()), 0u);
        if (st.pRsp == nullptr)
            st.pRsp.reset(st.pObj->pstRspMsg);
    }
    return st;
}

template <class T>
T *As(VMP_MSG_OBJ_S *pstObj)
{
    T *pstT = VMP_As<T>(pstObj);
    EXPECT_NE(pstT, nullptr) << "another message's object";
    return pstT;
}

/* A decoder's case: the IE types of a received message, the result, the
 * one log line expected (nullptr: none at all) and a check of the members. */
struct DecodeCase {
    const char *pszName;
    const VMP_MSG_DESC_S *pstDesc;
    Dir enDir;
    std::vector<uint16_t> vecTypes;
    uint32_t u32Want;
    const char *pszLog;
    uint32_t u32Level;
    std::function<void(VMP_MSG_OBJ_S *)> fnCheck;
};

void RunDecodeCases(const DecodeCase *pstCases, size_t uNum)
{
    for (size_t i = 0; i < uNum; ++i) {
        const DecodeCase &stCase = pstCases[i];
        SCOPED_TRACE(stCase.pszName);
        VmpLogCapture stLog;
        Received st = Receive(stCase.pstDesc, stCase.enDir, stCase.vecTypes);
        if (st.pObj == nullptr)
            continue;
        EXPECT_EQ(st.u32Ret, stCase.u32Want);
        if (stCase.pszLog == nullptr) {
            EXPECT_TRUE(stLog.Records().empty()) << stLog.Records().front().strLine;
        } else {
            const VmpLogCapture::Record *pstRec = stLog.Find(stCase.pszLog);
            ASSERT_NE(pstRec, nullptr) << "no log \"" << stCase.pszLog << "\"";
            EXPECT_EQ(pstRec->u32Level, stCase.u32Level);
        }
        if (stCase.fnCheck)
            stCase.fnCheck(st.pObj.get());
    }
}

/* An encoder's case: the members set before encoding, the room of the
 * message (-1: plenty), the result, the IE types the message then holds
 * and the one log line expected (nullptr: none). */
struct EncodeCase {
    const char *pszName;
    const VMP_MSG_DESC_S *pstDesc;
    Dir enDir;
    std::function<void(VMP_MSG_OBJ_S *)> fnFill;
    int32_t s32Room;
    uint32_t u32Want;
    std::vector<uint16_t> vecTypes;
    const char *pszLog;
};

void RunEncodeCases(const EncodeCase *pstCases, size_t uNum)
{
    for (size_t i = 0; i < uNum; ++i) {
        const EncodeCase &stCase = pstCases[i];
        SCOPED_TRACE(stCase.pszName);
        Sent st = Sender(stCase.pstDesc, stCase.enDir, stCase.s32Room);
        if (st.pObj == nullptr)
            continue;
        if (stCase.fnFill)
            stCase.fnFill(st.pObj.get());
        VmpLogCapture stLog;
        uint32_t u32Ret = stCase.enDir == Dir::Req ? VMP_Encode_Req(st.pObj.get()) : VMP_Encode_Rsp(st.pObj.get());
        EXPECT_EQ(u32Ret, stCase.u32Want);
        EXPECT_EQ(TypesOf(st.Msg(stCase.enDir)), stCase.vecTypes);
        if (stCase.pszLog == nullptr) {
            EXPECT_TRUE(stLog.Records().empty()) << stLog.Records().front().strLine;
        } else {
            const VmpLogCapture::Record *pstRec = stLog.Find(stCase.pszLog);
            ASSERT_NE(pstRec, nullptr) << "no log \"" << stCase.pszLog << "\"";
            EXPECT_EQ(pstRec->u32Level, BP_LOG_ERROR);
        }
    }
}

class VmpIpcAdd : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u) << "a block was left"; }
};

} // namespace

namespace {

const VMP_MSG_DESC_S *const kAdd = &VMP_CreateIpcAddMsg_stDesc;
const VMP_MSG_DESC_S *const kAddQuick = &VMP_CreateIpcAddQuickMsg_stDesc;
const VMP_MSG_DESC_S *const kAddInner = &VMP_CreateIpcAddInnerMsg_stDesc;
const VMP_MSG_DESC_S *const kMod = &VMP_CreateIpcModMsg_stDesc;
const VMP_MSG_DESC_S *const kDel = &VMP_CreateIpcDelMsg_stDesc;
const VMP_MSG_DESC_S *const kBatchDel = &VMP_CreateIpcBatchDelMsg_stDesc;
const VMP_MSG_DESC_S *const kRecovery = &VMP_CreateIpcRecoveryMsg_stDesc;
const VMP_MSG_DESC_S *const kMultiAdd = &VMP_CreateMultichlIpcAddInnerMsg_stDesc;

TEST(VmpIpcAddCodecs, OneCodecServesTheClientsRequestAndTheRegistrysNotice)
{
    EXPECT_EQ(kMod->stCmd.u8Num, 2u);
    EXPECT_EQ(kMod->stCmd.au16Cmd[0], VMP_MSG_IPC_MOD);
    EXPECT_EQ(kMod->stCmd.au16Cmd[1], VMP_MSG_IPC_MOD_FOR_OAG);
    EXPECT_EQ(kDel->stCmd.u8Num, 2u);
    EXPECT_EQ(kDel->stCmd.au16Cmd[0], VMP_MSG_IPC_DEL);
    EXPECT_EQ(kDel->stCmd.au16Cmd[1], VMP_MSG_IPC_DEL_FOR_OAG);
}

TEST_F(VmpIpcAdd, DecodersFollowTheirRules)
{
    const DecodeCase astCases[] = {
        {"1700 without the IE 705 run: count 0 (camera channel 1 only)", kAdd, Dir::Req, {2, 1, 0, 568, 645}, 0,
         "Failed to get IE body[768].", BP_LOG_DETAIL,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_IPC_ADD_MSG_S>(pstObj);
             EXPECT_EQ(pstMsg->stChlMap.Count(), 0u);
             EXPECT_EQ(pstMsg->stChlSpecified.u32Present, 0u);
             EXPECT_EQ(pstMsg->stDisplaySeq.u32Present, 1u);
         }},
        {"1700 without IE 645: logged at level 4", kAdd, Dir::Req, {2, 1, 0, 568, 705, 705, 705, 769, 768}, 0,
         "Failed to get IE body[645]", BP_LOG_ERROR,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_IPC_ADD_MSG_S>(pstObj)->stChlMap.Count(), 3u); }},
        {"1700 without IE 769: level 1", kAdd, Dir::Req, {2, 1, 0, 568, 645, 768}, 0, "Failed to get IE body[769].",
         BP_LOG_DETAIL, nullptr},
        {"1700 without IE 0: logged and returned", kAdd, Dir::Req, {2, 1, 568}, BP_E_NOTFOUND,
         "Failed to get IE body[0]", BP_LOG_ERROR, nullptr},
        {"1700 answer without IE 5 fails", kAdd, Dir::Rsp, {}, BP_E_PARAM, "Failed to get IE body[5]", BP_LOG_ERROR,
         nullptr},
        {"1700 answer: one IE 5 per channel added", kAdd, Dir::Rsp, {5, 5}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_IPC_ADD_MSG_S>(pstObj)->stAddedRes.Count(), 2u); }},
        {"1708 answer without IE 5: count 0", kAddQuick, Dir::Rsp, {}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_IPC_ADD_QUICK_MSG_S>(pstObj)->stAddedRes.Count(), 0u); }},
        {"10100 without the 5020 run fails, logged", kAddInner, Dir::Req, {1, 0, 568}, BP_E_PARAM,
         "Failed to get IE body[5020]", BP_LOG_ERROR, nullptr},
        {"10143 without the 704 run: count 0", kMultiAdd, Dir::Req, {1, 0, 568, 604}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_MULTICHL_IPC_ADD_INNER_MSG_S>(pstObj)->stChlNo.Count(), 0u); }},
        {"1701 without IE 604: level 2", kMod, Dir::Req, {2, 5, 1, 0, 568, 769, 768}, 0,
         "Failed to get IE body[604]", BP_LOG_NOTICE, nullptr},
        {"10101 (no IE 2) decodes with the flag 0", kMod, Dir::Req, {5, 1, 0, 568, 769, 768, 604}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_IPC_MOD_MSG_S>(pstObj)->stUserLog.u32Present, 0u); }},
        {"1702 without IE 2 decodes", kDel, Dir::Req, {5}, 0, nullptr, 0, nullptr},
        {"1702 without IE 5 fails", kDel, Dir::Req, {2}, BP_E_NOTFOUND, "Failed to get IE body[5]", BP_LOG_ERROR,
         nullptr},
        {"648 without the IE 5 run fails, logged", kBatchDel, Dir::Req, {2}, BP_E_PARAM, "Failed to get IE body[5]",
         BP_LOG_ERROR, nullptr},
        {"753 in order", kRecovery, Dir::Req, {2, 5, 780}, 0, nullptr, 0, nullptr},
        {"753 as 5, 2, 780 fails with 101", kRecovery, Dir::Req, {5, 2, 780}, BP_E_NULL, "Failed to get IE body[2]",
         BP_LOG_ERROR, nullptr},
        {"753 with a stranger between: 101", kRecovery, Dir::Req, {2, 9, 5, 780}, BP_E_NULL,
         "Failed to get IE body[5]", BP_LOG_ERROR, nullptr},
        {"753 ending early: 101", kRecovery, Dir::Req, {2, 5}, BP_E_NULL, "Failed to get IE body[780]", BP_LOG_ERROR,
         nullptr},
    };
    RunDecodeCases(astCases, sizeof(astCases) / sizeof(astCases[0]));
}

TEST_F(VmpIpcAdd, EncodersFollowTheirRules)
{
    const EncodeCase astCases[] = {
        {"1700: optional IEs for any flag set, the 705 run by its count", kAdd, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_IPC_ADD_MSG_S>(pstObj);
             pstMsg->stDisplaySeq.u32Present = 2;
             pstMsg->stChlSpecified.u32Present = 1;
             pstMsg->stChlMap.SetCount(2);
             pstMsg->stResId.u32Present = 1;
         },
         -1, 0, {2, 1, 0, 568, 645, 703, 705, 705, 768}, nullptr},
        {"1700 answer: no channel added, no IE", kAdd, Dir::Rsp, nullptr, -1, 0, {}, nullptr},
        {"1700 answer: the channels in the order added", kAdd, Dir::Rsp,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_IPC_ADD_MSG_S>(pstObj)->stAddedRes.SetCount(2); }, -1, 0, {5, 5},
         nullptr},
        {"1700: a failed add is logged", kAdd, Dir::Req, nullptr, 48, BP_E_NOMEM, {2}, "Failed to add IE body[1]"},
        {"10100 for zero channels: 102, nothing sent", kAddInner, Dir::Req, nullptr, -1, BP_E_PARAM, {},
         "Failed to add IE body[5020], Num is 0."},
        {"10100 for two channels", kAddInner, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_IPC_ADD_INNER_MSG_S>(pstObj)->stAddChl.SetCount(2); }, -1, 0,
         {5020, 5020, 1, 0, 568}, nullptr},
        {"10101: IE 2 left out by the registry", kMod, Dir::Req, nullptr, -1, 0, {5, 1, 0, 568}, nullptr},
        {"753 in its order", kRecovery, Dir::Req, nullptr, -1, 0, {2, 5, 780}, nullptr},
    };
    RunEncodeCases(astCases, sizeof(astCases) / sizeof(astCases[0]));
}

} // namespace
