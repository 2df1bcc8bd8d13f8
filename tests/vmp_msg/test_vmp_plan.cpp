/*
 * Holiday, schedule and guard-agent codecs: the positional holiday decoders
 * that stop where an IE is out of place, the list answer whose dates follow
 * the holidays, silent and logged run counts.
 */
#include <endian.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_plan.h"
#include "tests/vmp_msg/vmp_test_util.h"

namespace {

constexpr uint32_t kOwner = 967;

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

class VmpPlan : public ::testing::Test {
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

TEST_F(VmpPlan, DecodersOfTheEdgeCases)
{
    const DecodeCase astCases[] = {
        {"holiday in order", &VMP_CreateAddHolidayMsg_stDesc, false, {{2, 44}, {750, 48}, {751, 20}, {751, 20}}, 0,
         nullptr,
         [](const Side &st) {
             auto *pstMsg = st.As<VMP_ADD_HOLIDAY_MSG_S>();
             EXPECT_NE(pstMsg->stUserLog.Body(), nullptr);
             EXPECT_NE(pstMsg->stHoliday.Body(), nullptr);
             EXPECT_NE(pstMsg->stDates.At(0), nullptr);
             EXPECT_NE(pstMsg->stDates.At(1), nullptr);
         }},
        {"holiday before IE 2: success, nothing set", &VMP_CreateAddHolidayMsg_stDesc, false,
         {{750, 48}, {2, 44}, {751, 20}, {751, 20}}, 0, nullptr,
         [](const Side &st) {
             auto *pstMsg = st.As<VMP_ADD_HOLIDAY_MSG_S>();
             EXPECT_EQ(pstMsg->stUserLog.Body(), nullptr);
             EXPECT_EQ(pstMsg->stHoliday.Body(), nullptr);
             EXPECT_EQ(pstMsg->stDates.At(0), nullptr);
         }},
        {"one date: the end date unset", &VMP_CreateModifyHolidayMsg_stDesc, false, {{2, 44}, {750, 48}, {751, 20}},
         0, nullptr,
         [](const Side &st) {
             auto *pstMsg = st.As<VMP_MODIFY_HOLIDAY_MSG_S>();
             EXPECT_NE(pstMsg->stDates.At(0), nullptr);
             EXPECT_EQ(pstMsg->stDates.At(1), nullptr);
         }},
        {"a stranger between the dates ends the walk", &VMP_CreateAddHolidayMsg_stDesc, false,
         {{2, 44}, {750, 48}, {751, 20}, {9, 256}, {751, 20}}, 0, nullptr,
         [](const Side &st) { EXPECT_EQ(st.As<VMP_ADD_HOLIDAY_MSG_S>()->stDates.At(1), nullptr); }},
        {"delete without 750: the count's error, silently", &VMP_CreateDelHolidayMsg_stDesc, false, {{2, 44}},
         BP_E_PARAM, nullptr, nullptr},
        {"enable without 750", &VMP_CreateEnableHolidayMsg_stDesc, false, {{2, 44}}, BP_E_PARAM, nullptr, nullptr},
        {"delete without IE 2: silently", &VMP_CreateDelHolidayMsg_stDesc, false, {{750, 48}}, BP_E_NOTFOUND,
         nullptr, nullptr},
        {"list request: a first IE other than 2 leaves it unset", &VMP_CreateQryHolidayListMsg_stDesc, false,
         {{5, 8}, {2, 44}}, 0, nullptr,
         [](const Side &st) { EXPECT_EQ(st.As<VMP_QRY_HOLIDAY_LIST_MSG_S>()->stUserLog.Body(), nullptr); }},
        {"list answer with no holiday", &VMP_CreateQryHolidayListMsg_stDesc, true, {}, 0, nullptr,
         [](const Side &st) { EXPECT_EQ(st.As<VMP_QRY_HOLIDAY_LIST_MSG_S>()->stHolidays.Count(), 0u); }},
        {"list answer: two holidays, their starts, then their ends", &VMP_CreateQryHolidayListMsg_stDesc, true,
         {{750, 48}, {750, 48}, {751, 20, 0x51}, {751, 20, 0x52}, {751, 20, 0xE1}, {751, 20, 0xE2}}, 0, nullptr,
         [](const Side &st) {
             auto *pstMsg = st.As<VMP_QRY_HOLIDAY_LIST_MSG_S>();
             uint32_t n = pstMsg->stHolidays.Count();
             ASSERT_EQ(n, 2u);
             ASSERT_EQ(pstMsg->stDates.Count(), 4u);
             EXPECT_EQ(pstMsg->stDates.At(1)->u32Year, 0x52525252u) << "start of holiday 1";
             EXPECT_EQ(pstMsg->stDates.At(n + 1)->u32Year, 0xE2E2E2E2u) << "end of holiday 1";
         }},
        {"list answer short of end dates is never read past", &VMP_CreateQryHolidayListMsg_stDesc, true,
         {{750, 48}, {750, 48}, {751, 20}, {751, 20}, {751, 20}}, 0, nullptr,
         [](const Side &st) {
             auto *pstMsg = st.As<VMP_QRY_HOLIDAY_LIST_MSG_S>();
             EXPECT_EQ(pstMsg->stDates.At(2 + 1), nullptr);
         }},
        {"holiday settings without 529: silently", &VMP_CreateHolidayCfgMsg_stDesc, false, {{2, 44}},
         BP_E_NOTFOUND, nullptr, nullptr},
        {"schedule changes without a channel: the count's error, logged",
         &VMP_CreateQueryPlanChangeInfoInnerMsg_stDesc, false, {}, BP_E_PARAM, "Failed to get IE body[5]", nullptr},
        {"guard agent settings without captures", &VMP_CreateSetGaInfoMsg_stDesc, false, {{2, 44}, {788, 120}}, 0,
         nullptr, [](const Side &st) { EXPECT_EQ(st.As<VMP_SET_GA_INFO_MSG_S>()->stCaptures.Count(), 0u); }},
        {"guard agent settings without 788", &VMP_CreateSetGaInfoMsg_stDesc, false, {{2, 44}, {789, 44}},
         BP_E_NOTFOUND, "Failed to get IE body[788]", nullptr},
        {"guard agent answer without 788", &VMP_CreateGetGaInfoMsg_stDesc, true, {{789, 44}}, BP_E_NOTFOUND,
         "Failed to get IE body[788]", nullptr},
        {"capture notice without snapshot channels", &VMP_CreateNotifyGaGrabPicInnerMsg_stDesc, false,
         {{5, 8}, {644, 12}}, 0, nullptr, nullptr},
    };
    for (const DecodeCase &stCase : astCases)
        RunDecode(stCase);
}

TEST_F(VmpPlan, EncodersOfTheEdgeCases)
{
    const EncodeCase astCases[] = {
        {"holiday: 2, 750, start, end", &VMP_CreateAddHolidayMsg_stDesc, false, nullptr, -1, 0, {2, 750, 751, 751},
         nullptr},
        {"holiday: stops at the first failed add, silently", &VMP_CreateAddHolidayMsg_stDesc, false, nullptr, 124,
         BP_E_NOMEM, {2, 750, 751}, nullptr},
        {"list answer with no holiday has no IE", &VMP_CreateQryHolidayListMsg_stDesc, true,
         [](const Side &st) { st.As<VMP_QRY_HOLIDAY_LIST_MSG_S>()->stDates.SetCount(2); }, -1, 0, {}, nullptr},
        {"list answer: one holiday, its two dates", &VMP_CreateQryHolidayListMsg_stDesc, true,
         [](const Side &st) {
             auto *pstMsg = st.As<VMP_QRY_HOLIDAY_LIST_MSG_S>();
             pstMsg->stHolidays.SetCount(1);
             pstMsg->stDates.SetCount(2);
         },
         -1, 0, {750, 751, 751}, nullptr},
        {"delete with no holiday: IE 2 only", &VMP_CreateDelHolidayMsg_stDesc, false, nullptr, -1, 0, {2}, nullptr},
        {"schedule changes with count 0: no IE", &VMP_CreateQueryPlanChangeInfoInnerMsg_stDesc, false, nullptr, -1,
         0, {}, nullptr},
        {"guard agent answer: the captures after 788", &VMP_CreateGetGaInfoMsg_stDesc, true,
         [](const Side &st) { st.As<VMP_GET_GA_INFO_MSG_S>()->stCaptures.SetCount(2); }, -1, 0, {788, 789, 789},
         nullptr},
        {"manual operation: a failed add is logged", &VMP_CreatePutGaManualOperationMsg_stDesc, false, nullptr, 48,
         BP_E_NOMEM, {2}, "Failed to add IE body[790]"},
    };
    for (const EncodeCase &stCase : astCases)
        RunEncode(stCase);
}

} // namespace
