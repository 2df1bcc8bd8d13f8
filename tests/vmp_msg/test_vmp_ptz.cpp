/*
 * PTZ codecs: the optional preset token of the PTZ command's answer,
 * silent and logged decoders, encoders that stop at a failed add, and the
 * preset list of the camera manager that may be empty.
 */
#include <endian.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_msg.h"
#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_ptz.h"
#include "tests/vmp_msg/vmp_test_util.h"

namespace {

constexpr uint32_t kOwner = 961;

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

class VmpPtz : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u) << "a block was left"; }
};

} // namespace

namespace {

const VMP_MSG_DESC_S *const kCommand = &VMP_CreatePtzCommandMsg_stDesc;
const VMP_MSG_DESC_S *const kZoom = &VMP_CreatePtzZoomMsg_stDesc;
const VMP_MSG_DESC_S *const kDelPreset = &VMP_CreateDelPresetMsg_stDesc;
const VMP_MSG_DESC_S *const kCreatePreset = &VMP_CreateCreatePresetMsg_stDesc;
const VMP_MSG_DESC_S *const kGuardSet = &VMP_CreatePtzGuardSetMsg_stDesc;
const VMP_MSG_DESC_S *const kPresetPut = &VMP_CreatePtzPresetPutInnerMsg_stDesc;
const VMP_MSG_DESC_S *const kPresetSet = &VMP_CreatePtzPresetSetInnerMsg_stDesc;

TEST_F(VmpPtz, DecodersFollowTheirRules)
{
    const DecodeCase astCases[] = {
        {"407 answer without IE 907 decodes, the absence noted at level 1", kCommand, Dir::Rsp, {}, 0,
         "Failed to get IE body[907]", BP_LOG_DETAIL,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_PTZ_COMMAND_MSG_S>(pstObj);
             EXPECT_EQ(pstMsg->stPresetToken.u32Present, 0u);
             EXPECT_EQ(pstMsg->stPresetToken.Body(), nullptr);
         }},
        {"407 answer with IE 907 sets the flag", kCommand, Dir::Rsp, {907}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_PTZ_COMMAND_MSG_S>(pstObj)->stPresetToken.u32Present, 1u); }},
        {"407 request without IE 560: the finder's code, logged", kCommand, Dir::Req, {2, 5}, BP_E_NOTFOUND,
         "Failed to get IE body[560]", BP_LOG_ERROR, nullptr},
        {"407 request in any order", kCommand, Dir::Req, {560, 5, 2}, 0, nullptr, 0, nullptr},
        {"408 request without IE 639: logged", kZoom, Dir::Req, {2, 5}, BP_E_NOTFOUND, "Failed to get IE body[639]",
         BP_LOG_ERROR, nullptr},
        {"409 request without IE 555: the finder's code, silent", kDelPreset, Dir::Req, {2, 5}, BP_E_NOTFOUND,
         nullptr, 0, nullptr},
        {"the answer to 11066 taken in by the 409 codec: header only", kDelPreset, Dir::Rsp, {}, 0, nullptr, 0,
         nullptr},
        {"410 answer without IE 555: silent", kCreatePreset, Dir::Rsp, {}, BP_E_NOTFOUND, nullptr, 0, nullptr},
        {"413 request without IE 883: logged", kGuardSet, Dir::Req, {2, 5, 8}, BP_E_NOTFOUND,
         "Failed to get IE body[883]", BP_LOG_ERROR, nullptr},
        {"11060 with IE 5 alone: count 0", kPresetPut, Dir::Req, {5}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_PTZ_PRESET_PUT_INNER_MSG_S>(pstObj);
             EXPECT_EQ(pstMsg->stPresetToken.Count(), 0u);
             EXPECT_EQ(pstMsg->stPresetToken.At(0), nullptr);
         }},
        {"11060 with three tokens", kPresetPut, Dir::Req, {5, 907, 907, 907}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_PTZ_PRESET_PUT_INNER_MSG_S>(pstObj)->stPresetToken.Count(), 3u); }},
        {"11060 without IE 5: logged", kPresetPut, Dir::Req, {907}, BP_E_NOTFOUND, "Failed to get IE body[5]",
         BP_LOG_ERROR, nullptr},
        {"11061 answer without IE 907: logged", kPresetSet, Dir::Rsp, {}, BP_E_NOTFOUND,
         "Failed to get IE body[907]", BP_LOG_ERROR, nullptr},
    };
    RunDecodeCases(astCases, sizeof(astCases) / sizeof(astCases[0]));
}

TEST_F(VmpPtz, EncodersFollowTheirRules)
{
    const EncodeCase astCases[] = {
        {"407 answer, flag 1: IE 907", kCommand, Dir::Rsp,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_PTZ_COMMAND_MSG_S>(pstObj)->stPresetToken.u32Present = 1; }, -1, 0,
         {907}, nullptr},
        {"407 answer, flag 2: only the value 1 adds IE 907", kCommand, Dir::Rsp,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_PTZ_COMMAND_MSG_S>(pstObj)->stPresetToken.u32Present = 2; }, -1, 0, {},
         nullptr},
        {"11060, count 0: IE 5 alone", kPresetPut, Dir::Req, nullptr, -1, 0, {5}, nullptr},
        {"11060, count 2", kPresetPut, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_PTZ_PRESET_PUT_INNER_MSG_S>(pstObj)->stPresetToken.SetCount(2); }, -1, 0,
         {5, 907, 907}, nullptr},
        {"408 stops at the failed add, silently", kZoom, Dir::Req, nullptr, 48 + 12, BP_E_NOMEM, {2, 5}, nullptr},
        {"409 stops at the failed add, silently", kDelPreset, Dir::Req, nullptr, 48, BP_E_NOMEM, {2}, nullptr},
        {"413 logs its failed add", kGuardSet, Dir::Req, nullptr, 48 + 12, BP_E_NOMEM, {2, 5},
         "Failed to add IE body[8]"},
        {"407 request logs its failed add", kCommand, Dir::Req, nullptr, 0, BP_E_NOMEM, {},
         "Failed to add IE body[2]"},
    };
    RunEncodeCases(astCases, sizeof(astCases) / sizeof(astCases[0]));
}

} // namespace
