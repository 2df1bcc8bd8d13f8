/*
 * Channel configuration codecs: the motion area chosen by its kind (the
 * rectangles left out above four, the kind decoded from what is found), the
 * privacy-mask answer whose decoder wants what its encoder may leave out,
 * and the camera's base information whose stream runs share a count.
 */
#include <endian.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/bp/bp_log.h"
#include "platform/bp/bp_msg.h"
#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_chl_cfg.h"
#include "tests/vmp_msg/vmp_test_util.h"

namespace {

constexpr uint32_t kOwner = 968;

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

class VmpChlCfg : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u) << "a block was left"; }
};

} // namespace

namespace {

const VMP_MSG_DESC_S *const kBasicQry = &VMP_CreateChannelBasicQryReqMsg_stDesc;
const VMP_MSG_DESC_S *const kBasicCfg = &VMP_CreateChannelBasicCfgReqMsg_stDesc;
const VMP_MSG_DESC_S *const kMovQry = &VMP_CreateMovDetecQryMsg_stDesc;
const VMP_MSG_DESC_S *const kMovCfg = &VMP_CreateMovDetecCfgMsg_stDesc;
const VMP_MSG_DESC_S *const kMaskQry = &VMP_CreateAreamgrPrivacymaskQryMsg_stDesc;
const VMP_MSG_DESC_S *const kMaskSet = &VMP_CreateAreamgrPrivacymaskSetMsg_stDesc;
const VMP_MSG_DESC_S *const kBaseInfo = &VMP_CreatePutIpcBaseInfoInnerMsg_stDesc;
const VMP_MSG_DESC_S *const kNtp = &VMP_CreateNotifyNtpIsdoneInnerMsg_stDesc;

const std::vector<uint16_t> kMovHead = {2, 5, 8, 525};

std::function<void(VMP_MSG_OBJ_S *)> Area(uint16_t u16Kind, uint32_t u32Rects)
{
    return [u16Kind, u32Rects](VMP_MSG_OBJ_S *pstObj) {
        auto *pstMsg = As<VMP_MOV_DETEC_CFG_MSG_S>(pstObj);
        EXPECT_EQ(pstMsg->u16AreaKind, u16Kind);
        EXPECT_EQ(pstMsg->stArea.Count(), u32Rects);
        EXPECT_EQ(pstMsg->stArea.At(u32Rects), nullptr);
    };
}

std::function<void(VMP_MSG_OBJ_S *)> Streams(uint32_t u32Want, bool bMaskGw)
{
    return [u32Want, bMaskGw](VMP_MSG_OBJ_S *pstObj) {
        auto *pstMsg = As<VMP_PUT_IPC_BASE_INFO_INNER_MSG_S>(pstObj);
        EXPECT_EQ(pstMsg->stStreamInfo.Count(), u32Want);
        EXPECT_EQ(pstMsg->stStreamExt.Count(), u32Want);
        EXPECT_EQ(pstMsg->stStreamExt.At(u32Want), nullptr);
        EXPECT_EQ(pstMsg->stMaskGw.Body() != nullptr, bMaskGw);
    };
}

TEST_F(VmpChlCfg, DecodersFollowTheirRules)
{
    const std::vector<uint16_t> vecBase = {5, 522, 5004};
    const std::vector<uint16_t> vecTail = {670, 849, 850};
    const DecodeCase astCases[] = {
        {"701 with neither IE 518, 519 nor 520", kBasicCfg, Dir::Req, {2, 6}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_CHANNEL_BASIC_CFG_MSG_S>(pstObj);
             EXPECT_EQ(pstMsg->stTimeDateOsd.u32Present, 0u);
             EXPECT_EQ(pstMsg->stNameOsd.u32Present, 0u);
             EXPECT_EQ(pstMsg->stOsdAttr.u32Present, 0u);
             EXPECT_EQ(pstMsg->stCopyTo.Count(), 0u);
         }},
        {"700 answer without IE 520: logged", kBasicQry, Dir::Rsp, {6, 518, 519}, BP_E_NOTFOUND,
         "Failed to get IE body[520]", BP_LOG_ERROR, nullptr},
        {"713 with rectangles and IE 764: kind 2", kMovCfg, Dir::Req, kMovHead + Repeat(526, 2) + Repeat(764, 1), 0,
         nullptr, 0, Area(2, 2)},
        {"713 with rectangles: kind 0", kMovCfg, Dir::Req, kMovHead + Repeat(526, 3), 0, nullptr, 0, Area(0, 3)},
        {"713 with six rectangles: not bounded", kMovCfg, Dir::Req, kMovHead + Repeat(526, 6), 0, nullptr, 0,
         Area(0, 6)},
        {"713 with a grid: kind 1", kMovCfg, Dir::Req, kMovHead + Repeat(631, 1), 0, nullptr, 0, Area(1, 0)},
        {"713 with both grids: the larger wins", kMovCfg, Dir::Req, kMovHead + std::vector<uint16_t>{764, 631}, 0,
         nullptr, 0, Area(2, 0)},
        {"713 without an area, runs or optional IEs", kMovCfg, Dir::Req, {2, 5}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_MOV_DETEC_CFG_MSG_S>(pstObj);
             EXPECT_EQ(pstMsg->u16AreaKind, 0u);
             EXPECT_EQ(pstMsg->stEnabled.u32Present, 0u);
             EXPECT_EQ(pstMsg->stLinkage.Count(), 0u);
             EXPECT_EQ(pstMsg->stSnapChl.Count(), 0u);
         }},
        {"712 answer without IE 8: logged", kMovQry, Dir::Rsp, {6, 525, 631}, BP_E_NOTFOUND, "Failed to get IE body[8]",
         BP_LOG_ERROR, nullptr},
        {"716 answer without masks cannot be decoded", kMaskQry, Dir::Rsp, {6, 8}, BP_E_PARAM,
         "Failed to get IE body[526]", BP_LOG_ERROR, nullptr},
        {"716 answer with two masks", kMaskQry, Dir::Rsp, {6, 8, 526, 526}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) { EXPECT_EQ(As<VMP_AREAMGR_PRIVACYMASK_QRY_MSG_S>(pstObj)->stMask.Count(), 2u); }},
        {"717 without its runs", kMaskSet, Dir::Req, {2, 5, 8}, 0, nullptr, 0,
         [](VMP_MSG_OBJ_S *pstObj) {
             auto *pstMsg = As<VMP_AREAMGR_PRIVACYMASK_SET_MSG_S>(pstObj);
             EXPECT_EQ(pstMsg->stCopyTo.Count(), 0u);
             EXPECT_EQ(pstMsg->stMask.Count(), 0u);
         }},
        {"10105 with three streams and two additions: two", kBaseInfo, Dir::Req,
         vecBase + Repeat(669, 3) + vecTail + Repeat(882, 2), 0, nullptr, 0, Streams(2, true)},
        {"10105 without additions: no stream", kBaseInfo, Dir::Req, vecBase + Repeat(669, 2) + vecTail, 0, nullptr, 0,
         Streams(0, true)},
        {"10105 without IE 670", kBaseInfo, Dir::Req,
         vecBase + Repeat(669, 1) + std::vector<uint16_t>{849, 850} + Repeat(882, 1), 0, nullptr, 0,
         Streams(1, false)},
        {"10105 without streams fails", kBaseInfo, Dir::Req, vecBase + vecTail + Repeat(882, 2), BP_E_PARAM,
         "Failed to get IE body[669]", BP_LOG_ERROR, nullptr},
        {"10128 has nothing to decode", kNtp, Dir::Req, {}, 0, nullptr, 0, nullptr},
    };
    RunDecodeCases(astCases, sizeof(astCases) / sizeof(astCases[0]));
}

/* Sets the area of a motion message before encoding. */
template <class T>
std::function<void(VMP_MSG_OBJ_S *)> SetArea(uint16_t u16Kind, uint32_t u32Rects)
{
    return [u16Kind, u32Rects](VMP_MSG_OBJ_S *pstObj) {
        auto *pstMsg = As<T>(pstObj);
        pstMsg->u16AreaKind = u16Kind;
        pstMsg->stArea.SetCount(u32Rects);
    };
}

TEST_F(VmpChlCfg, EncodersFollowTheirRules)
{
    const EncodeCase astCases[] = {
        {"713 with 5 rectangles of kind 0: no IE 526", kMovCfg, Dir::Req, SetArea<VMP_MOV_DETEC_CFG_MSG_S>(0, 5), -1, 0,
         {2, 5}, nullptr},
        {"713 with 4 rectangles of kind 0", kMovCfg, Dir::Req, SetArea<VMP_MOV_DETEC_CFG_MSG_S>(0, 4), -1, 0,
         {2, 5, 526, 526, 526, 526}, nullptr},
        {"713 of kind 1: the grid, no rectangle", kMovCfg, Dir::Req, SetArea<VMP_MOV_DETEC_CFG_MSG_S>(1, 2), -1, 0,
         {2, 5, 631}, nullptr},
        {"712 answer of kind 2: the larger grid", kMovQry, Dir::Rsp, SetArea<VMP_MOV_DETEC_QRY_MSG_S>(2, 0), -1, 0,
         {6, 8, 764}, nullptr},
        {"716 answer without masks: IE 6 and IE 8 only", kMaskQry, Dir::Rsp, nullptr, -1, 0, {6, 8}, nullptr},
        {"10105: both stream runs with one count, IE 670 always", kBaseInfo, Dir::Req,
         [](VMP_MSG_OBJ_S *pstObj) { As<VMP_PUT_IPC_BASE_INFO_INNER_MSG_S>(pstObj)->stStreamInfo.SetCount(2); }, -1,
         0, {5, 5004, 669, 669, 670, 849, 850, 882, 882}, nullptr},
        {"10105 with count 0: neither stream run", kBaseInfo, Dir::Req, nullptr, -1, 0, {5, 5004, 670, 849, 850},
         nullptr},
        {"10128 has nothing to encode", kNtp, Dir::Req, nullptr, -1, 0, {}, nullptr},
    };
    RunEncodeCases(astCases, sizeof(astCases) / sizeof(astCases[0]));
}

TEST_F(VmpChlCfg, PrivacyMaskAnswerWithoutMasksCannotBeTakenBack)
{
    Sent st = Sender(kMaskQry, Dir::Rsp, -1);
    ASSERT_NE(st.pObj, nullptr);
    ASSERT_EQ(VMP_Encode_Rsp(st.pObj.get()), 0u);
    VmpMsgPtr pCopy = VmpExactCopy(kOwner, st.pRsp.get());
    VmpObjPtr pRx(kMaskQry->pfnCreate(kOwner, pCopy.get(), nullptr));
    ASSERT_EQ(VMP_CreateRspMsg(pRx.get(), pCopy.get()), 0u);
    VmpLogCapture stQuiet(BP_LOG_SEVERE);
    EXPECT_EQ(VMP_Decode_Rsp(pRx.get()), BP_E_PARAM);
}

} // namespace
