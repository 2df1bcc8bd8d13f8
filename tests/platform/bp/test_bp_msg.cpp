/*
 * Messages and IEs: addresses that must not move, walks that must stay inside
 * the buffer whatever the header claims, and the counting rules of a run.
 */
#include <endian.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/bp/bp_msg.h"
#include "platform/bp/bp_sys.h"

namespace {

struct MsgFree {
    void operator()(BP_MSG_HEAD_S *p) const { BP_FreeMsgData(p); }
};
using MsgPtr = std::unique_ptr<BP_MSG_HEAD_S, MsgFree>;

constexpr uint32_t kOwner = 900; /* an owner no other test of this binary uses */

MsgPtr NewMsg()
{
    BP_MSG_HEAD_S *p = nullptr;
    EXPECT_EQ(BP_AllocMsgData(kOwner, &p), 0u);
    return MsgPtr(p);
}

struct IeSpec {
    uint16_t u16Type;
    uint16_t u16Len;
};

/* A message whose buffer is exactly as long as its IEs, so that the sanitizer
 * catches any read past them. */
MsgPtr ExactMsg(const std::vector<IeSpec> &vecIes)
{
    uint32_t u32Body = 0;
    for (const auto &st : vecIes)
        u32Body += 4 + st.u16Len;
    BP_MSG_HEAD_S *p = nullptr;
    EXPECT_EQ(BP_CreateLengthMsg(kOwner, BP_MSG_HEAD_LEN + u32Body, &p), 0u);
    auto *pu8 = reinterpret_cast<uint8_t *>(p) + BP_MSG_HEAD_LEN;
    for (const auto &st : vecIes) {
        uint16_t u16T = htole16(st.u16Type), u16L = htole16(st.u16Len);
        memcpy(pu8, &u16T, 2);
        memcpy(pu8 + 2, &u16L, 2);
        memset(pu8 + 4, 0xA5, st.u16Len);
        pu8 += 4 + st.u16Len;
    }
    return MsgPtr(p);
}

uint32_t IeOffset(const BP_MSG_HEAD_S *pstMsg, const BP_MSG_IE_S *pstIe)
{
    return static_cast<uint32_t>(reinterpret_cast<const uint8_t *>(pstIe) -
                                 reinterpret_cast<const uint8_t *>(pstMsg));
}

TEST(BpMsg, EmptyMessageIsBareHeader)
{
    MsgPtr pMsg = NewMsg();
    EXPECT_EQ(pMsg->u16MessageFlag, BP_MSG_FLAG);
    EXPECT_EQ(pMsg->u8Version, BP_MSG_VERSION);
    EXPECT_EQ(BP_MsgContentLen(pMsg.get()), 0u);
    EXPECT_EQ(BP_MsgValidLen(pMsg.get()), 36u);
    BP_MSG_IE_S *pstIe = nullptr;
    EXPECT_EQ(BP_GetNextMsgIE(pMsg.get(), nullptr, &pstIe), 108u);
    EXPECT_EQ(BP_FindMsgIE(pMsg.get(), 2, &pstIe), 108u);
}

TEST(BpMsg, IeAddressAndBodySurviveLaterAdds)
{
    MsgPtr pMsg = NewMsg();
    BP_MSG_IE_S *pstFirst = nullptr;
    ASSERT_EQ(BP_AddMsgIEOne(pMsg.get(), 2, 44, &pstFirst), 0u);
    memset(BP_IeBody(pstFirst), 0x5A, 44);
    /* Enough IEs to outgrow any small initial buffer. */
    for (int i = 0; i < 2000; ++i) {
        BP_MSG_IE_S *pstIe = nullptr;
        ASSERT_EQ(BP_AddMsgIEOne(pMsg.get(), 5, 8, &pstIe), 0u);
        memset(BP_IeBody(pstIe), 0x11, 8);
    }
    BP_MSG_IE_S *pstFound = nullptr;
    ASSERT_EQ(BP_FindMsgIE(pMsg.get(), 2, &pstFound), 0u);
    EXPECT_EQ(pstFound, pstFirst);
    std::vector<uint8_t> vecWant(44, 0x5A);
    EXPECT_EQ(memcmp(BP_IeBody(pstFound), vecWant.data(), 44), 0);
    EXPECT_EQ(BP_MsgContentLen(pMsg.get()), 48u + 2000u * 12u);
}

TEST(BpMsg, ReservedBodiesAreZero)
{
    /* Dirty the allocator first so a missing memset shows. */
    for (int i = 0; i < 8; ++i) {
        MsgPtr p = NewMsg();
        BP_MSG_IE_S *pstIe = nullptr;
        ASSERT_EQ(BP_AddMsgIEOne(p.get(), 9, 4000, &pstIe), 0u);
        memset(BP_IeBody(pstIe), 0xFF, 4000);
    }
    MsgPtr pMsg = NewMsg();
    BP_MSG_IE_S *pstIe = nullptr;
    ASSERT_EQ(BP_AddMsgIEMulti(pMsg.get(), 9, 1000, 4, &pstIe), 0u);
    const auto *pu8 = reinterpret_cast<const uint8_t *>(pstIe);
    for (int i = 0; i < 4; ++i, pu8 += 1004) {
        EXPECT_EQ(pu8[0] | pu8[1] << 8, 9);
        EXPECT_EQ(pu8[2] | pu8[3] << 8, 1000);
        for (int j = 4; j < 1004; ++j)
            ASSERT_EQ(pu8[j], 0) << "IE " << i << " byte " << j;
    }
}

TEST(BpMsg, AddRefusesWhatDoesNotFit)
{
    MsgPtr pMsg = ExactMsg({{1, 4}});
    BP_MSG_IE_S *pstIe = reinterpret_cast<BP_MSG_IE_S *>(1);
    EXPECT_EQ(BP_AddMsgIEOne(pMsg.get(), 2, 0, &pstIe), 104u);
    EXPECT_EQ(pstIe, nullptr);
    EXPECT_EQ(BP_MsgContentLen(pMsg.get()), 8u);

    MsgPtr pBig = NewMsg();
    /* count * size wraps 32 bits: must be refused, not truncated. */
    EXPECT_EQ(BP_AddMsgIEMulti(pBig.get(), 3, 0xFFFF, 0x10001, &pstIe), 104u);
    EXPECT_EQ(BP_MsgContentLen(pBig.get()), 0u);
    EXPECT_EQ(BP_AddMsgIEMulti(pBig.get(), 3, 4, 0, &pstIe), 0u);
    EXPECT_EQ(pstIe, nullptr);
    EXPECT_EQ(BP_AddMsgIEOne(nullptr, 3, 4, &pstIe), 101u);
}

TEST(BpMsg, BigEndianLengthFlag)
{
    /* u8ByteOrder 1 and length bytes 00 00 00 18: 24 body bytes. */
    MsgPtr pMsg = ExactMsg({{7, 4}, {7, 4}, {7, 4}, {8, 4}});
    pMsg->u8ByteOrder = 1;
    const uint8_t au8Len[4] = {0x00, 0x00, 0x00, 0x18};
    memcpy(&pMsg->u32ContentLength, au8Len, 4);
    EXPECT_EQ(BP_MsgContentLen(pMsg.get()), 24u);
    EXPECT_EQ(BP_MsgValidLen(pMsg.get()), 60u);
    BP_MSG_IE_S *pstFirst = nullptr;
    uint16_t u16Num = 0;
    ASSERT_EQ(BP_QueryMsgIENum(pMsg.get(), 7, &pstFirst, &u16Num), 0u);
    EXPECT_EQ(u16Num, 3);
    /* The fourth IE lies beyond the announced length. */
    EXPECT_EQ(BP_FindMsgIE(pMsg.get(), 8, &pstFirst), 108u);
}

TEST(BpMsg, AddKeepsBigEndianHeaderConsistent)
{
    MsgPtr pMsg = NewMsg();
    pMsg->u8ByteOrder = 1;
    BP_MSG_IE_S *pstIe = nullptr;
    ASSERT_EQ(BP_AddMsgIEOne(pMsg.get(), 4, 20, &pstIe), 0u);
    ASSERT_EQ(BP_AddMsgIEOne(pMsg.get(), 6, 0, &pstIe), 0u);
    EXPECT_EQ(pMsg->u32ContentLength, htobe32(28u));
    EXPECT_EQ(BP_MsgContentLen(pMsg.get()), 28u);
    EXPECT_EQ(BP_FindMsgIE(pMsg.get(), 6, &pstIe), 0u);
    EXPECT_EQ(IeOffset(pMsg.get(), pstIe), 36u + 24u);
}

/* The count of a run: only back-to-back IEs of the type, from the first one,
 * and only those that lie whole inside the message. */
struct CountCase {
    const char *pszName;
    std::vector<IeSpec> vecIes;
    int64_t s64ContentLen; /* -1: leave as built */
    uint32_t u32Ret;
    uint32_t u32FirstOff;
    uint16_t u16Num;
};

TEST(BpMsg, QueryMsgIENumCountsOneRun)
{
    const CountCase astCases[] = {
        {"plain run", {{7, 4}, {7, 4}, {7, 4}}, -1, 0, 36, 3},
        {"run after other type", {{8, 2}, {7, 4}, {7, 4}}, -1, 0, 42, 2},
        {"run interrupted by other type", {{7, 4}, {7, 4}, {8, 0}, {7, 4}}, -1, 0, 36, 2},
        {"run cut by content length", {{7, 4}, {7, 4}, {7, 4}}, 20, 0, 36, 2},
        {"length inside an IE header", {{7, 4}, {7, 4}}, 10, 0, 36, 1},
        {"lying length beyond the buffer", {{7, 4}, {7, 4}, {7, 4}}, 100000, 0, 36, 3},
        {"none of the type", {{8, 4}, {9, 4}}, -1, 102, 0, 0},
        {"type only beyond the length", {{8, 4}, {7, 4}}, 8, 102, 0, 0},
        {"empty", {}, -1, 102, 0, 0},
        {"malformed before the type", {{8, 4}, {7, 4}}, 10, 102, 0, 0},
    };
    for (const auto &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        MsgPtr pMsg = ExactMsg(stCase.vecIes);
        if (stCase.s64ContentLen >= 0)
            pMsg->u32ContentLength = htole32(static_cast<uint32_t>(stCase.s64ContentLen));
        BP_MSG_IE_S *pstFirst = nullptr;
        uint16_t u16Num = 0xBEEF;
        EXPECT_EQ(BP_QueryMsgIENum(pMsg.get(), 7, &pstFirst, &u16Num), stCase.u32Ret);
        EXPECT_EQ(u16Num, stCase.u16Num);
        if (stCase.u32Ret == 0) {
            EXPECT_EQ(IeOffset(pMsg.get(), pstFirst), stCase.u32FirstOff);
        } else {
            EXPECT_EQ(pstFirst, nullptr);
        }
    }
}

TEST(BpMsg, QueryMsgIENumSaturates)
{
    /* A zeroed buffer of 70000 empty IEs of type 0. */
    BP_MSG_HEAD_S *p = nullptr;
    ASSERT_EQ(BP_CreateLengthMsg(kOwner, BP_MSG_HEAD_LEN + 4 * 70000, &p), 0u);
    MsgPtr pMsg(p);
    BP_MSG_IE_S *pstFirst = nullptr;
    uint16_t u16Num = 0;
    ASSERT_EQ(BP_QueryMsgIENum(pMsg.get(), 0, &pstFirst, &u16Num), 0u);
    EXPECT_EQ(u16Num, 65535);
}

TEST(BpMsg, GetNextWalksAndTellsEndFromError)
{
    MsgPtr pMsg = ExactMsg({{1, 3}, {2, 0}, {3, 5}});
    std::vector<uint32_t> vecOffs;
    BP_MSG_IE_S *pstCur = nullptr;
    uint32_t u32Ret;
    while ((u32Ret = BP_GetNextMsgIE(pMsg.get(), pstCur, &pstCur)) == 0)
        vecOffs.push_back(IeOffset(pMsg.get(), pstCur));
    EXPECT_EQ(u32Ret, 108u);
    EXPECT_EQ(vecOffs, (std::vector<uint32_t>{36, 43, 47}));

    BP_MSG_IE_S *pstNext = nullptr;
    auto *pu8 = reinterpret_cast<uint8_t *>(pMsg.get());
    /* Inside the body of the first IE: not an IE of this message. */
    EXPECT_EQ(BP_GetNextMsgIE(pMsg.get(), reinterpret_cast<BP_MSG_IE_S *>(pu8 + 38), &pstNext), 102u);
    EXPECT_EQ(pstNext, nullptr);
    /* The header itself and a pointer past the end. */
    EXPECT_EQ(BP_GetNextMsgIE(pMsg.get(), reinterpret_cast<BP_MSG_IE_S *>(pu8), &pstNext), 102u);
    EXPECT_EQ(BP_GetNextMsgIE(pMsg.get(), reinterpret_cast<BP_MSG_IE_S *>(pu8 + 56), &pstNext), 102u);
    /* Another message's IE. */
    MsgPtr pOther = ExactMsg({{1, 3}});
    BP_MSG_IE_S *pstOther = nullptr;
    ASSERT_EQ(BP_GetNextMsgIE(pOther.get(), nullptr, &pstOther), 0u);
    EXPECT_EQ(BP_GetNextMsgIE(pMsg.get(), pstOther, &pstNext), 102u);

    /* Inside a body whose bytes look like an IE header {9, 0}: still not an
     * IE of this message. */
    MsgPtr pFake = ExactMsg({{1, 8}, {2, 0}});
    auto *pu8Fake = reinterpret_cast<uint8_t *>(pFake.get());
    const uint8_t au8Look[4] = {9, 0, 0, 0};
    memcpy(pu8Fake + 40, au8Look, 4);
    memcpy(pu8Fake + 44, au8Look, 4);
    EXPECT_EQ(BP_GetNextMsgIE(pFake.get(), reinterpret_cast<BP_MSG_IE_S *>(pu8Fake + 40), &pstNext), 102u);
    EXPECT_EQ(pstNext, nullptr);

    /* The last IE claims more than is there: error, not end. */
    auto *pu8Len = pu8 + 47 + 2;
    pu8Len[0] = 6;
    BP_MSG_IE_S *pstSecond = reinterpret_cast<BP_MSG_IE_S *>(pu8 + 43);
    EXPECT_EQ(BP_GetNextMsgIE(pMsg.get(), pstSecond, &pstNext), 102u);
}

TEST(BpMsg, FindTellsAbsentFromMalformed)
{
    MsgPtr pMsg = ExactMsg({{1, 3}, {2, 0}});
    BP_MSG_IE_S *pstIe = nullptr;
    EXPECT_EQ(BP_FindMsgIE(pMsg.get(), 2, &pstIe), 0u);
    EXPECT_EQ(IeOffset(pMsg.get(), pstIe), 43u);
    EXPECT_EQ(BP_FindMsgIE(pMsg.get(), 9, &pstIe), 108u);
    /* First IE's length runs past the buffer. */
    reinterpret_cast<uint8_t *>(pMsg.get())[38] = 0xFF;
    EXPECT_EQ(BP_FindMsgIE(pMsg.get(), 9, &pstIe), 102u);
    EXPECT_EQ(BP_FindMsgIE(pMsg.get(), 1, &pstIe), 102u);
}

/* Every truncation of the content length and every corruption of an IE
 * length byte: each reader stays inside the buffer (the sanitizer watches an
 * exactly-sized buffer) and hands out only IEs that lie whole inside. */
TEST(BpMsg, CorruptedLengthsStayInsideBuffer)
{
    const std::vector<IeSpec> vecIes = {{2, 44}, {5, 8}, {5, 8}, {3, 4}, {5, 0}};
    const uint32_t u32Full = 44 + 8 + 8 + 4 + 0 + 5 * 4;
    auto fnCheck = [](BP_MSG_HEAD_S *pstMsg) {
        uint32_t u32Valid = BP_MsgValidLen(pstMsg);
        BP_MSG_IE_S *pstCur = nullptr;
        uint32_t u32Ret;
        while ((u32Ret = BP_GetNextMsgIE(pstMsg, pstCur, &pstCur)) == 0)
            ASSERT_LE(IeOffset(pstMsg, pstCur) + 4u + le16toh(pstCur->u16Len), u32Valid);
        EXPECT_TRUE(u32Ret == 108 || u32Ret == 102);
        for (uint16_t u16Type : {2, 3, 5, 7}) {
            BP_MSG_IE_S *pstIe = nullptr;
            uint16_t u16Num = 0;
            if (BP_QueryMsgIENum(pstMsg, u16Type, &pstIe, &u16Num) == 0) {
                uint32_t u32End = IeOffset(pstMsg, pstIe);
                for (uint16_t i = 0; i < u16Num; ++i) {
                    uint16_t u16Len;
                    memcpy(&u16Len, reinterpret_cast<uint8_t *>(pstMsg) + u32End + 2, 2);
                    u32End += 4 + le16toh(u16Len);
                }
                EXPECT_LE(u32End, u32Valid);
            }
            (void)BP_FindMsgIE(pstMsg, u16Type, &pstIe);
        }
    };
    for (uint32_t u32Len = 0; u32Len <= u32Full + 8; ++u32Len) {
        SCOPED_TRACE(testing::Message() << "content length " << u32Len);
        MsgPtr pMsg = ExactMsg(vecIes);
        pMsg->u32ContentLength = htole32(u32Len);
        fnCheck(pMsg.get());
    }
    for (uint32_t u32Byte = 0; u32Byte < u32Full; ++u32Byte) {
        for (uint8_t u8Val : {0x00, 0x01, 0x7F, 0xFF}) {
            SCOPED_TRACE(testing::Message() << "byte " << u32Byte << " = " << int(u8Val));
            MsgPtr pMsg = ExactMsg(vecIes);
            reinterpret_cast<uint8_t *>(pMsg.get())[BP_MSG_HEAD_LEN + u32Byte] = u8Val;
            fnCheck(pMsg.get());
        }
    }
}

TEST(BpMsg, CopyAndResponse)
{
    MsgPtr pReq = ExactMsg({{2, 4}, {5, 8}});
    pReq->u8Type = BP_MSG_TYPE_REQ;
    pReq->u16Command = 602;
    pReq->u32SeqNum = 0x70000001;
    pReq->u32SrcModId = 3;
    pReq->u32DstModId = 4;
    pReq->u32LoginID = 77;

    BP_MSG_HEAD_S *p = nullptr;
    ASSERT_EQ(BP_CopyVmpMsg(kOwner, pReq.get(), &p), 0u);
    MsgPtr pCopy(p);
    ASSERT_EQ(BP_MsgValidLen(pCopy.get()), BP_MsgValidLen(pReq.get()));
    EXPECT_EQ(memcmp(pCopy.get(), pReq.get(), BP_MsgValidLen(pReq.get())), 0);
    /* A copy is a message of its own: more IEs can be added. */
    BP_MSG_IE_S *pstIe = nullptr;
    EXPECT_EQ(BP_AddMsgIEOne(pCopy.get(), 9, 16, &pstIe), 0u);

    /* A copy of a message that claims more than it has is cut to what is there. */
    pReq->u32ContentLength = htole32(5000);
    ASSERT_EQ(BP_CopyVmpMsg(kOwner, pReq.get(), &p), 0u);
    MsgPtr pCut(p);
    EXPECT_EQ(BP_MsgContentLen(pCut.get()), 4u + 4u + 4u + 8u);

    ASSERT_EQ(BP_CreateRespMsg(pReq.get(), &p), 0u);
    MsgPtr pRsp(p);
    EXPECT_EQ(pRsp->u16Command, 602);
    EXPECT_EQ(pRsp->u32SeqNum, 0x70000001u);
    EXPECT_EQ(pRsp->u32SrcModId, 3u);
    EXPECT_EQ(pRsp->u32DstModId, 4u);
    EXPECT_EQ(pRsp->u32LoginID, 77u);
    EXPECT_EQ(BP_MsgContentLen(pRsp.get()), 0u);
    EXPECT_EQ(pRsp->u8ByteOrder, 0);
    EXPECT_EQ(BP_AddMsgIEOne(pRsp.get(), 2, 44, &pstIe), 0u);
}

TEST(BpMsg, MessagesAreAccountedToTheirOwner)
{
    const uint32_t u32Owner = 901;
    size_t ulBefore = BP_MEM_OwnerBytes(u32Owner);
    BP_MSG_HEAD_S *p1 = nullptr;
    BP_MSG_HEAD_S *p2 = nullptr;
    ASSERT_EQ(BP_AllocMsgData(u32Owner, &p1), 0u);
    ASSERT_EQ(BP_CreateLengthMsg(u32Owner, 100, &p2), 0u);
    EXPECT_GE(BP_MEM_OwnerBytes(u32Owner), ulBefore + BP_MSG_DEFAULT_CAP + 100);
    BP_FreeMsgData(p1);
    BP_FreeMsgData(p2);
    BP_FreeMsgData(nullptr);
    EXPECT_EQ(BP_MEM_OwnerBytes(u32Owner), ulBefore);

    BP_MSG_HEAD_S *pBad = nullptr;
    EXPECT_EQ(BP_CreateLengthMsg(u32Owner, 35, &pBad), 102u);
    EXPECT_EQ(pBad, nullptr);
}

} // namespace
