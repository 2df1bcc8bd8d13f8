/*
 * Camera probing and address codecs: the two client probes read by position
 * (102), the probed-camera list led by IE 2 (100) whose two answer runs
 * share one count, and the required address IEs.
 */
#include <endian.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_msg.h"
#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_ipc_probe.h"
#include "tests/vmp_msg/vmp_test_util.h"

namespace {

constexpr uint32_t kOwner = 967;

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

class VmpIpcProbe : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u) << "a block was left"; }
};

} // namespace

namespace {

const VMP_MSG_DESC_S *const kFamily = &VMP_CreateProbeByFamilyMsg_stDesc;
const VMP_MSG_DESC_S *const kFamilyInner = &VMP_CreateProbeByFamilyInnerMsg_stDesc;
const VMP_MSG_DESC_S *const kByIp = &VMP_CreateProbeByIpMsg_stDesc;
const VMP_MSG_DESC_S *const kSpecifyIp = &VMP_CreateProbeBySpecifyIpInnerMsg_stDesc;
const VMP_MSG_DESC_S *const kProbed = &VMP_CreateGetProbedIpcMsg_stDesc;
const VMP_MSG_DESC_S *const kProbedInner = &VMP_CreateGetProbedIpcInnerMsg_stDesc;
const VMP_MSG_DESC_S *const kAddrMod = &VMP_CreateIpcaddrModMsg_stDesc;
const VMP_MSG_DESC_S *const kUcast = &VMP_CreateIpcaddrModbyucastInnerMsg_stDesc;
const VMP_MSG_DESC_S *const kNetMod = &VMP_CreateIpcNetModMsg_stDesc;

std::function<void(VMP_MSG_OBJ_S *)> ProbedCount(uint32_t u32Want)
{
    return [u32Want](VMP_MSG_OBJ_S *pstObj) {
        auto *pstMsg = As<VMP_GET_PROBED_IPC_MSG_S>(pstObj);
        EXPECT_EQ(pstMsg->stProbedIpc.Count(), u32Want);
        EXPECT_EQ(pstMsg->stAccount.Count(), u32Want);
        EXPECT_EQ(pstMsg->stAccount.At(u32Want), nullptr);
    };
}

TEST_F(VmpIpcProbe, DecodersFollowTheirRules)
{
    const DecodeCase astCases[] = {
        {"1705 in order", kFamily, Dir::Req, {2, 570}, 0, nullptr, 0, nullptr},
        {"1705 led by IE 570: 102", kFamily, Dir::Req, {570, 2}, BP_E_PARAM, nullptr, 0, nullptr},
        {"1705 without IE 570: 102", kFamily, Dir::Req, {2}, BP_E_PARAM, nullptr, 0, nullptr},
        {"1706 with a stranger in second place: 102", kByIp, Dir::Req, {2, 9, 571}, BP_E_PARAM, nullptr, 0, nullptr},
        {"1707 led by IE 2, IE 871 anywhere", kProbed, Dir::Req, {2, 9, 871}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_GET_PROBED_IPC_MSG_S>(pstObj)->stMatch.u32Present, 1u); }},
        {"1707 without IE 871", kProbed, Dir::Req, {2}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_GET_PROBED_IPC_MSG_S>(pstObj)->stMatch.u32Present, 0u); }},
        {"1707 not led by IE 2: 100", kProbed, Dir::Req, {871, 2}, BP_E_FAILED, nullptr, 0, nullptr},
        {"1707 empty: 100", kProbed, Dir::Req, {}, BP_E_FAILED, nullptr, 0, nullptr},
        {"1707 answer for an empty probe list: no IE, count 0", kProbed, Dir::Rsp, {}, 0, nullptr, 0, ProbedCount(0)},
        {"1707 answer with two cameras", kProbed, Dir::Rsp, Repeat(572, 2) + Repeat(0, 2), 0, nullptr, 0,
         ProbedCount(2)},
        {"1707 answer with a login missing: the shorter run", kProbed, Dir::Rsp, Repeat(572, 3) + Repeat(0, 2), 0,
         nullptr, 0, ProbedCount(2)},
        {"1707 answer without logins: an empty list", kProbed, Dir::Rsp, Repeat(572, 2), 0, nullptr, 0,
         ProbedCount(0)},
        {"10117 answer as 1707", kProbedInner, Dir::Rsp, Repeat(572, 1) + Repeat(0, 1), 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_GET_PROBED_IPC_INNER_MSG_S>(pstObj)->stAccount.Count(), 1u); }},
        {"10116 without the 880 run: count 0", kFamilyInner, Dir::Req, {570}, 0, nullptr, 0, nullptr},
        {"10116 without IE 570: logged", kFamilyInner, Dir::Req, {880, 880}, BP_E_NOTFOUND,
         "Failed to get IE body[570]", BP_LOG_ERROR, nullptr},
        {"10137 without addresses fails, logged", kSpecifyIp, Dir::Req, {}, BP_E_PARAM, "Failed to get IE body[5024]",
         BP_LOG_ERROR, nullptr},
        {"10137 with two addresses", kSpecifyIp, Dir::Req, {5024, 5024}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_PROBE_BY_SPECIFY_IP_INNER_MSG_S>(pstObj)->stAddr.Count(), 2u); }},
        {"746 answer without IE 756: logged", kAddrMod, Dir::Rsp, {}, BP_E_NOTFOUND, "Failed to get IE body[756]",
         BP_LOG_ERROR, nullptr},
        {"746 without IE 759: logged", kAddrMod, Dir::Req, {2, 577, 604, 605, 0, 755, 757, 8, 758, 761},
         BP_E_NOTFOUND, "Failed to get IE body[759]", BP_LOG_ERROR, nullptr},
        {"10121 without IE 670: logged", kUcast, Dir::Req, {5, 1}, BP_E_NOTFOUND, "Failed to get IE body[670]",
         BP_LOG_ERROR, nullptr},
        {"1709 without IE 670: the flag clear, silent", kNetMod, Dir::Req, {2, 5, 1}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_IPC_NET_MOD_MSG_S>(pstObj)->stMaskGw.u32Present, 0u); }},
    };
    RunDecodeCases(astCases, sizeof(astCases) / sizeof(astCases[0]));
}

TEST_F(VmpIpcProbe, EncodersFollowTheirRules)
{
    const EncodeCase astCases[] = {
        {"1705: a failed add answers 100", kFamily, Dir::Req, nullptr, 48, BP_E_FAILED, {2}, nullptr},
        {"1706: a failed IE 2 answers 100", kByIp, Dir::Req, nullptr, 0, BP_E_FAILED, {}, nullptr},
        {"1707: a failed IE 2 answers 100", kProbed, Dir::Req, nullptr, 0, BP_E_FAILED, {}, nullptr},
        {"1707 answer for an empty list carries no IE", kProbed, Dir::Rsp, nullptr, -1, 0, {}, nullptr},
        {"1707 answer: both runs with one count", kProbed, Dir::Rsp,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_GET_PROBED_IPC_MSG_S>(pstObj)->stProbedIpc.SetCount(2); }, -1, 0,
         Repeat(572, 2) + Repeat(0, 2), nullptr},
        {"1709: IE 670 only when flagged 1", kNetMod, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_IPC_NET_MOD_MSG_S>(pstObj)->stMaskGw.u32Present = 2; }, -1, 0,
         {2, 5, 1}, nullptr},
    };
    RunEncodeCases(astCases, sizeof(astCases) / sizeof(astCases[0]));
}

} // namespace
