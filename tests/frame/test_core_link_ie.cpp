/*
 * A linkage rule through real IE 527/744 runs and back: block i of the
 * channel words, the camera outputs indexed by IP channel, the local output
 * byte that only some blocks carry, the snapshot elements that may be fewer
 * than N, and a short IE 527 run refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "src/frame/core_link_ie.h"
#include "src/vmp_msg/vmp_msg_chl_detect.h"
#include "src/vmp_msg/vmp_sched.h"

namespace {

constexpr uint32_t kOwner = 971;

/* A rule with its own arrays for N blocks and A local output bytes. */
struct TestRule {
    std::vector<uint32_t> vecRec, vecMon, vecPtz, vecSnap;
    std::vector<uint8_t> vecPtzType, vecPtzNo, vecIpcOut, vecOut;
    LINK_RULE_S st{};
    TestRule(uint32_t u32N, uint32_t u32A)
        : vecRec(u32N), vecMon(u32N), vecPtz(u32N), vecSnap(u32N), vecPtzType(32 * u32N), vecPtzNo(32 * u32N),
          vecIpcOut(32 * u32N), vecOut(u32A)
    {
        st.u32ChlWords = u32N;
        st.u32AlarmOutBytes = u32A;
        st.pu32RecChlMap = vecRec.data();
        st.pu32MonitorChlMap = vecMon.data();
        st.pu32PtzChlMap = vecPtz.data();
        st.pu32SnapChlMap = vecSnap.data();
        st.pu8PtzActType = vecPtzType.data();
        st.pu8PtzActNo = vecPtzNo.data();
        st.pu8IpcAlarmOutMap = vecIpcOut.data();
        st.pu8AlarmOutMap = vecOut.data();
    }
};

struct MsgFree {
    void operator()(BP_MSG_HEAD_S *p) const { BP_FreeMsgData(p); }
};
using MsgPtr = std::unique_ptr<BP_MSG_HEAD_S, MsgFree>;
using ObjPtr = VMP_OBJ_PTR<VMP_VIDEO_LOSS_QRY_MSG_S>;

/* A video-loss answer carrying the rule in u32Act IE 527 and u32Snap IE 744
 * elements, as the handler writes it. */
struct Answer {
    ObjPtr pObj;
    MsgPtr pReq, pRsp;
    uint32_t u32Ret = 0;
};

Answer Write(const LINK_RULE_S &stRule, uint32_t u32LocalOut, uint32_t u32Act, uint32_t u32Snap)
{
    Answer st;
    st.pObj.reset(VMP_CreateVideoLossQryMsg(kOwner, nullptr, nullptr));
    st.pReq.reset(st.pObj->pstReqMsg);
    EXPECT_EQ(VMP_CreateRspMsg(st.pObj.get(), nullptr), 0u);
    st.pRsp.reset(st.pObj->pstRspMsg);
    st.pObj->stLinkAction.SetCount(u32Act);
    st.pObj->stLinkSnap.SetCount(u32Snap);
    EXPECT_EQ(VMP_Encode_Rsp(st.pObj.get()), 0u);
    memset(st.pObj->stLinkAction.At(0), 0xAB, sizeof(VMP_LINKAGE_ACTION_S)); /* leftovers to overwrite */
    st.u32Ret = CORE_LinkRuleToIe(&stRule, u32LocalOut, st.pObj->stLinkAction.pstFirst, u32Act,
                                  st.pObj->stLinkSnap.pstFirst, u32Snap);
    return st;
}

class CoreLinkIe : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u); }
};

/* 4 analog and 16 IP channels: one block; channel 5, the first IP channel,
 * is bit 4 of the words and byte 0 of the camera outputs. */
TEST_F(CoreLinkIe, OneBlockForTwentyChannels)
{
    const uint32_t u32N = VMP_LinkBlockNum(4 + 16);
    ASSERT_EQ(u32N, 1u);
    TestRule stRule(u32N, 1);
    stRule.st.u16AlarmType = 2;
    stRule.st.u16ActFlag = 0x08 | 0x20 | 0x40;
    stRule.vecRec[VMP_LinkChlBlock(5)] |= 1u << VMP_LinkChlBit(5);
    stRule.vecIpcOut[0] = 0x03; /* outputs 1 and 2 of the first IP channel */
    stRule.vecOut[0] = 0x05;
    stRule.vecSnap[0] = 0x10;
    Answer st = Write(stRule.st, 4, u32N, u32N);
    ASSERT_EQ(st.u32Ret, 0u);
    const VMP_LINKAGE_ACTION_S *pstAct = st.pObj->stLinkAction.At(0);
    EXPECT_EQ(pstAct->u16AlarmType, 2);
    EXPECT_EQ(pstAct->u16LinkAction, 0x68);
    EXPECT_EQ(pstAct->u32RecordChl, 0x10u);
    EXPECT_EQ(pstAct->u32MonitorChl, 0u);
    EXPECT_EQ(pstAct->au8IpcAlarmOut[0], 0x03);
    EXPECT_EQ(pstAct->u8LocalAlarmOut, 0x05);
    EXPECT_EQ(pstAct->au8Reserved[0], 0) << "the element is written whole";
    EXPECT_EQ(st.pObj->stLinkSnap.At(0)->u32SnapChl, 0x10u);

    TestRule stBack(u32N, 1);
    ASSERT_EQ(CORE_LinkIeToRule(st.pObj->stLinkAction.pstFirst, 1, st.pObj->stLinkSnap.pstFirst, 1, 4, &stBack.st),
              0u);
    EXPECT_EQ(stBack.st.u16AlarmType, 2);
    EXPECT_EQ(stBack.st.u16ActFlag, 0x68);
    EXPECT_EQ(stBack.vecRec, stRule.vecRec);
    EXPECT_EQ(stBack.vecIpcOut, stRule.vecIpcOut);
    EXPECT_EQ(stBack.vecOut, stRule.vecOut);
    EXPECT_EQ(stBack.vecSnap, stRule.vecSnap);
}

/* 33 channels: two blocks; channel 33 is bit 0 of element 1. Element 1
 * carries no local output byte with 4 local outputs, and every element
 * repeats the type and action bits. */
TEST_F(CoreLinkIe, ChannelThirtyThreeIsInTheSecondBlock)
{
    const uint32_t u32N = VMP_LinkBlockNum(33);
    ASSERT_EQ(u32N, 2u);
    TestRule stRule(u32N, 2);
    stRule.st.u16AlarmType = 1;
    stRule.st.u16ActFlag = 0x10;
    stRule.vecPtz[VMP_LinkChlBlock(33)] |= 1u << VMP_LinkChlBit(33);
    stRule.vecPtzType[32] = LINK_PTZ_PRESET;
    stRule.vecPtzNo[32] = 7;
    stRule.vecOut = {0x0F, 0xFF};
    Answer st = Write(stRule.st, 4, u32N, u32N);
    ASSERT_EQ(st.u32Ret, 0u);
    const VMP_LINKAGE_ACTION_S *pstSecond = st.pObj->stLinkAction.At(1);
    EXPECT_EQ(pstSecond->u32PtzChl, 0x1u);
    EXPECT_EQ(pstSecond->au8PtzAction[0], LINK_PTZ_PRESET);
    EXPECT_EQ(pstSecond->au8PtzNo[0], 7);
    EXPECT_EQ(pstSecond->u16AlarmType, 1);
    EXPECT_EQ(pstSecond->u16LinkAction, 0x10);
    EXPECT_EQ(st.pObj->stLinkAction.At(0)->u8LocalAlarmOut, 0x0F);
    EXPECT_EQ(pstSecond->u8LocalAlarmOut, 0) << "outputs 9 to 16 do not exist";

    /* Reading: the byte of block 1 is ignored, the rule's stays. */
    TestRule stBack(u32N, 2);
    stBack.vecOut[1] = 0x5A;
    const_cast<VMP_LINKAGE_ACTION_S *>(pstSecond)->u8LocalAlarmOut = 0x33;
    ASSERT_EQ(CORE_LinkIeToRule(st.pObj->stLinkAction.pstFirst, 2, st.pObj->stLinkSnap.pstFirst, 2, 4, &stBack.st),
              0u);
    EXPECT_EQ(stBack.vecOut[0], 0x0F);
    EXPECT_EQ(stBack.vecOut[1], 0x5A);
    EXPECT_EQ(stBack.vecPtz, stRule.vecPtz);
    EXPECT_EQ(stBack.vecPtzType, stRule.vecPtzType);
    EXPECT_EQ(stBack.vecPtzNo, stRule.vecPtzNo);
}

/* Snapshot elements: fewer than N leave the other blocks empty, more are
 * ignored, none gives an empty rule; a short IE 527 run is refused. */
TEST_F(CoreLinkIe, SnapshotCountsAndShortRuns)
{
    const uint32_t u32N = 2;
    TestRule stRule(u32N, 1);
    stRule.vecSnap = {0x11, 0x22};
    struct Case {
        uint32_t u32Act, u32Snap;
        uint32_t u32Ret;
        std::vector<uint32_t> vecSnap; /* what reading it back gives */
    };
    const Case astCases[] = {
        {2, 2, 0, {0x11, 0x22}},
        {2, 1, 0, {0x11, 0}},
        {2, 0, 0, {0, 0}},
        {2, 3, 0, {0x11, 0x22}},
        {1, 2, BP_E_PARAM, {0x99, 0x99}},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(::testing::Message() << stCase.u32Act << " x 527, " << stCase.u32Snap << " x 744");
        Answer st = Write(stRule.st, 1, stCase.u32Act, stCase.u32Snap);
        EXPECT_EQ(st.u32Ret, stCase.u32Ret);
        TestRule stBack(u32N, 1);
        stBack.vecSnap = {0x99, 0x99};
        EXPECT_EQ(CORE_LinkIeToRule(st.pObj->stLinkAction.pstFirst, stCase.u32Act, st.pObj->stLinkSnap.pstFirst,
                                    stCase.u32Snap, 1, &stBack.st),
                  stCase.u32Ret);
        EXPECT_EQ(stBack.vecSnap, stCase.vecSnap);
    }
    EXPECT_EQ(CORE_LinkIeToRule(nullptr, 0, nullptr, 0, 0, nullptr), BP_E_NULL);
    EXPECT_EQ(CORE_LinkRuleToIe(nullptr, 0, nullptr, 0, nullptr, 0), BP_E_NULL);
    TestRule stBroken(1, 1);
    stBroken.st.pu32SnapChlMap = nullptr;
    Answer st = Write(stBroken.st, 1, 1, 1);
    EXPECT_EQ(st.u32Ret, BP_E_PARAM);
}

} // namespace
