/*
 * Camera stream and back-fill codecs: the silent stream requests that
 * answer 101 (a missing audio flag of 10001 logged first), the talk setup's
 * pairs whose second member must follow the first, and the kick-off whose
 * encoder answers 112.
 */
#include <endian.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_msg.h"
#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_ipc_stream.h"
#include "tests/vmp_msg/vmp_test_util.h"

namespace {

constexpr uint32_t kOwner = 966;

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

class VmpIpcStream : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u) << "a block was left"; }
};

} // namespace

namespace {

const VMP_MSG_DESC_S *const kSetup = &VMP_CreateMediaSetupForIpcMsg_stDesc;
const VMP_MSG_DESC_S *const kStart = &VMP_CreateMediaStartForIpcMsg_stDesc;
const VMP_MSG_DESC_S *const kRelease = &VMP_CreateMediaReleaseForIpcMsg_stDesc;
const VMP_MSG_DESC_S *const kSetupTalk = &VMP_CreateMediaSetupTalkForIpcMsg_stDesc;
const VMP_MSG_DESC_S *const kBackchl = &VMP_CreateMediaSetupBackchlForIpcMsg_stDesc;
const VMP_MSG_DESC_S *const kKickoff = &VMP_CreateMediaKickoffForIpcMsg_stDesc;
const VMP_MSG_DESC_S *const kAnrMedia = &VMP_CreateAnrMediaCtrlInnerMsg_stDesc;
const VMP_MSG_DESC_S *const kAnrQuery = &VMP_CreateAnrQueryRecInnerMsg_stDesc;
const VMP_MSG_DESC_S *const kSpeed = &VMP_CreatePlaySpeedFwdInnMsg_stDesc;

const std::vector<uint16_t> kSetupTalkIes = {5, 5, 5001, 5001, 502, 501, 501, 3};

TEST_F(VmpIpcStream, DecodersFollowTheirRules)
{
    const DecodeCase astCases[] = {
        {"10001 full", kSetup, Dir::Req, {5, 503, 5001, 502, 3, 501, 8, 861}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_MEDIA_SETUP_FOR_IPC_MSG_S>(pstObj);
             EXPECT_EQ(pstMsg->stMediaAddr.Count(), 1u);
             EXPECT_EQ(pstMsg->stServId.u32Present, 1u);
         }},
        {"10001 without IE 5001: 101, silent", kSetup, Dir::Req, {5, 503, 502, 3, 501, 8}, BP_E_NULL, nullptr, 0,
         nullptr},
        {"10001 without IE 502: 101, silent", kSetup, Dir::Req, {5, 503, 5001, 3, 501, 8}, BP_E_NULL, nullptr, 0,
         nullptr},
        {"10001 without the 501 run: count 0", kSetup, Dir::Req, {5, 503, 5001, 502, 3, 8}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_MEDIA_SETUP_FOR_IPC_MSG_S>(pstObj);
             EXPECT_EQ(pstMsg->stMediaAddr.Count(), 0u);
             EXPECT_EQ(pstMsg->stServId.u32Present, 0u);
         }},
        {"10001 without IE 8: 101, the miss logged", kSetup, Dir::Req, {5, 503, 5001, 502, 3, 501}, BP_E_NULL,
         "Failed to get IE body[8]", BP_LOG_ERROR, nullptr},
        {"10001 answer without IE 5008: 101", kSetup, Dir::Rsp, {501}, BP_E_NULL, nullptr, 0, nullptr},
        {"10002 for stream 4 carries IE 4", kStart, Dir::Req, {5, 3, 4}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_MEDIA_START_FOR_IPC_MSG_S>(pstObj)->stTimeRange.u32Present, 1u); }},
        {"10002 for stream 1 does not", kStart, Dir::Req, {5, 3}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_MEDIA_START_FOR_IPC_MSG_S>(pstObj)->stTimeRange.u32Present, 0u); }},
        {"10003 without IE 3: 101", kRelease, Dir::Req, {5, 861}, BP_E_NULL, nullptr, 0, nullptr},
        {"10004 with each pair together", kSetupTalk, Dir::Req, kSetupTalkIes, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_MEDIA_SETUP_TALK_FOR_IPC_MSG_S>(pstObj);
             EXPECT_NE(pstMsg->stStreamNode.At(1), nullptr);
             EXPECT_NE(pstMsg->stMediaAddr.At(1), nullptr);
         }},
        {"10004 with another IE between the two IE 5001 fails", kSetupTalk, Dir::Req,
         {5, 5, 5001, 502, 5001, 501, 501, 3}, BP_E_NOTFOUND, "Failed to get IE body[5001]", BP_LOG_ERROR, nullptr},
        {"10004 with one IE 5 fails", kSetupTalk, Dir::Req, {5, 5001, 5001, 502, 501, 501, 3}, BP_E_NOTFOUND,
         "Failed to get IE body[5]", BP_LOG_ERROR, nullptr},
        {"10004 answer with the two IE 504 apart fails", kSetupTalk, Dir::Rsp, {501, 501, 504, 9, 504},
         BP_E_NOTFOUND, "Failed to get IE body[504]", BP_LOG_ERROR, nullptr},
        {"10051 answer without IE 504: logged", kBackchl, Dir::Rsp, {501}, BP_E_NOTFOUND, "Failed to get IE body[504]",
         BP_LOG_ERROR, nullptr},
        {"10103 without IE 5003: 101", kKickoff, Dir::Req, {5, 861}, BP_E_NULL, nullptr, 0, nullptr},
        {"11024 without IE 861: silent", kAnrMedia, Dir::Req, {5, 5027, 4}, 0, nullptr, 0, nullptr},
        {"11024 without IE 4: logged", kAnrMedia, Dir::Req, {5, 5027}, BP_E_NOTFOUND, "Failed to get IE body[4]",
         BP_LOG_ERROR, nullptr},
        {"11025 answer without recordings: count 0", kAnrQuery, Dir::Rsp, {}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_ANR_QUERY_REC_INNER_MSG_S>(pstObj)->stRecord.Count(), 0u); }},
        {"11043 without IE 5035: logged", kSpeed, Dir::Req, {5, 3}, BP_E_NOTFOUND, "Failed to get IE body[5035]",
         BP_LOG_ERROR, nullptr},
    };
    RunDecodeCases(astCases, sizeof(astCases) / sizeof(astCases[0]));
}

TEST_F(VmpIpcStream, EncodersFollowTheirRules)
{
    const EncodeCase astCases[] = {
        {"10001: one delivery address, IE 861 for any flag set", kSetup, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_MEDIA_SETUP_FOR_IPC_MSG_S>(pstObj);
             pstMsg->stMediaAddr.SetCount(1);
             pstMsg->stServId.u32Present = 5;
         },
         -1, 0, {5, 503, 5001, 502, 3, 501, 8, 861}, nullptr},
        {"10002 for stream 1: no IE 4", kStart, Dir::Req, nullptr, -1, 0, {5, 3}, nullptr},
        {"10004: each pair together", kSetupTalk, Dir::Req, nullptr, -1, 0, kSetupTalkIes, nullptr},
        {"10103: a failed IE 5003 answers 112 with its own text", kKickoff, Dir::Req, nullptr, 12, BP_E_GENERAL, {5},
         "Failed to encode IE pstIEChlStatus[5003]"},
        {"10103: a failed IE 5 answers 112 silently", kKickoff, Dir::Req, nullptr, 0, BP_E_GENERAL, {}, nullptr},
        {"11025 answer without recordings carries no IE", kAnrQuery, Dir::Rsp, nullptr, -1, 0, {}, nullptr},
        {"11025 in hot-standby mode: IE 861 and IE 860", kAnrQuery, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_ANR_QUERY_REC_INNER_MSG_S>(pstObj);
             pstMsg->stServId.u32Present = 1;
             pstMsg->stHostId.u32Present = 1;
         },
         -1, 0, {5, 4, 861, 860}, nullptr},
    };
    RunEncodeCases(astCases, sizeof(astCases) / sizeof(astCases[0]));
}

} // namespace
