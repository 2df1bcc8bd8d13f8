/*
 * Alarm, arming and linkage codecs: what may be absent from an alarm report,
 * the two monitor runs of one count, the positional serial decoder, the
 * empty active-alarm list, one-byte counts and the unlogged answer IEs.
 */
#include <endian.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_alarm_link.h"
#include "tests/vmp_msg/vmp_test_util.h"

namespace {

constexpr uint32_t kOwner = 966;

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

class VmpAlarmLink : public ::testing::Test {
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

TEST_F(VmpAlarmLink, DecodersOfTheEdgeCases)
{
    const DecodeCase astCases[] = {
        {"alarm report without users and text", &VMP_CreateAlmEventMsg_stDesc, false, {{5007, 20}}, 0, nullptr,
         [](const Side &st) {
             auto *pstMsg = st.As<VMP_ALARM_REPORT_MSG_S>();
             EXPECT_EQ(pstMsg->stUsers.Count(), 0u);
             EXPECT_EQ(pstMsg->stPosData.u32Present, 0u);
         }},
        {"alarm report of a locked user", &VMP_CreateAlmEventMsg_stDesc, false, {{5007, 20}, {2, 44}}, 0, nullptr,
         [](const Side &st) { EXPECT_EQ(st.As<VMP_ALARM_REPORT_MSG_S>()->stUsers.Count(), 1u); }},
        {"alarm report without 5007", &VMP_CreateAlmEventMsg_stDesc, false, {{2, 44}}, BP_E_NOTFOUND,
         "Failed to get IE body[5007]", nullptr},
        {"abilities: a run that cannot be counted fails, logged", &VMP_CreateAlarmAbilityMsg_stDesc, false, {},
         BP_E_PARAM, "Failed to get IE body[5005]", nullptr},
        {"active alarms: none", &VMP_CreateQryDevTotalAlarmMsg_stDesc, true, {{8, 4}}, 0, nullptr,
         [](const Side &st) { EXPECT_EQ(st.As<VMP_QRY_DEV_TOTAL_ALARM_MSG_S>()->stAlarms.Count(), 0u); }},
        {"monitor: without any run the IE 8 count fails", &VMP_CreateLinkMonitorMsg_stDesc, false, {{3, 4}},
         BP_E_PARAM, "Failed to get IE body[8]", nullptr},
        {"monitor: channels without states fail", &VMP_CreateLinkMonitorMsg_stDesc, false,
         {{3, 4}, {5, 8}, {5, 8}}, BP_E_PARAM, "Failed to get IE body[8]", nullptr},
        {"monitor: states without channels count 0", &VMP_CreateLinkMonitorMsg_stDesc, false, {{3, 4}, {8, 4}}, 0,
         "Failed to get IE body[5]",
         [](const Side &st) {
             auto *pstMsg = st.As<VMP_LINK_MONITOR_MSG_S>();
             EXPECT_EQ(pstMsg->stChannels.Count(), 0u);
             EXPECT_EQ(pstMsg->stStates.Count(), 0u);
             EXPECT_EQ(pstMsg->stStates.At(0), nullptr);
         }},
        {"monitor: runs of unequal length count the shorter", &VMP_CreateLinkMonitorMsg_stDesc, false,
         {{3, 4}, {5, 8}, {5, 8}, {5, 8}, {8, 4}, {8, 4}}, 0, nullptr,
         [](const Side &st) {
             auto *pstMsg = st.As<VMP_LINK_MONITOR_MSG_S>();
             EXPECT_EQ(pstMsg->stChannels.Count(), 2u);
             EXPECT_EQ(pstMsg->stStates.Count(), 2u);
             EXPECT_EQ(pstMsg->stChannels.At(2), nullptr);
         }},
        {"serial data first", &VMP_CreateSerialRecvDataMsg_stDesc, false, {{700, 260}}, 0, nullptr, nullptr},
        {"serial data behind another IE is refused with 102", &VMP_CreateSerialRecvDataMsg_stDesc, false,
         {{2, 44}, {700, 260}}, BP_E_PARAM, nullptr, nullptr},
        {"an empty serial message is refused with 102", &VMP_CreateSerialRecvDataMsg_stDesc, false, {}, BP_E_PARAM,
         nullptr, nullptr},
        {"camera-offline answer: missing 8 and 685 are noted, not fatal", &VMP_CreateIpcofflineLinkageQryMsg_stDesc,
         true, {{6, 72}, {527, 116}}, 0, "Failed to get IE body[685]",
         [](const Side &st) {
             auto *pstMsg = st.As<VMP_IPCOFFLINE_LINKAGE_QRY_MSG_S>();
             EXPECT_EQ(pstMsg->stEnabled.u32Present, 0u);
             EXPECT_EQ(pstMsg->stActions.Count(), 1u);
         }},
        {"camera-offline answer without 6: silent", &VMP_CreateIpcofflineLinkageQryMsg_stDesc, true,
         {{8, 4}, {685, 20}}, BP_E_NOTFOUND, nullptr, nullptr},
    };
    for (const DecodeCase &stCase : astCases)
        RunDecode(stCase);
}

/* The copy-to run counts in one byte: a 256th entry is not representable. */
TEST_F(VmpAlarmLink, CopyToRunCountsInOneByte)
{
    std::vector<VmpIeSpec> vecIes = {{2, 44}, {5, 8}};
    for (int i = 0; i < 256; ++i)
        vecIes.push_back({7, 8});
    vecIes.push_back({685, 20});
    VmpMsgPtr pMsg = VmpBuildMsg(kOwner, vecIes);
    Side stRx(VMP_CreateIpcofflineLinkageCfgMsg_stDesc, false, pMsg.get());
    VmpLogCapture stQuiet(BP_LOG_SEVERE);
    ASSERT_EQ(stRx.Decode(), 0u);
    auto *pstRx = stRx.As<VMP_IPCOFFLINE_LINKAGE_CFG_MSG_S>();
    EXPECT_EQ(pstRx->stCopyTo.u8Count, 255u);
    EXPECT_NE(pstRx->stCopyTo.At(254), nullptr);
    EXPECT_EQ(pstRx->stCopyTo.At(255), nullptr);
    EXPECT_NE(pstRx->stExtra.Body(), nullptr);
}

TEST_F(VmpAlarmLink, EncodersOfTheEdgeCases)
{
    const EncodeCase astCases[] = {
        {"no active alarm: IE 8 only, noted, success", &VMP_CreateQryDevTotalAlarmMsg_stDesc, true, nullptr, -1, 0,
         {8}, "AlarmNums equal to zero"},
        {"two active alarms", &VMP_CreateQryDevTotalAlarmMsg_stDesc, true,
         [](const Side &st) { st.As<VMP_QRY_DEV_TOTAL_ALARM_MSG_S>()->stAlarms.SetCount(2); }, -1, 0, {8, 813, 813},
         nullptr},
        {"monitor with count 0: IE 3 only", &VMP_CreateLinkMonitorMsg_stDesc, false, nullptr, -1, 0, {3}, nullptr},
        {"monitor: both runs with one count", &VMP_CreateLinkMonitorMsg_stDesc, false,
         [](const Side &st) { st.As<VMP_LINK_MONITOR_MSG_S>()->stChannels.SetCount(2); }, -1, 0, {3, 5, 5, 8, 8},
         nullptr},
        {"pop-up: the header alone", &VMP_CreatePopWindowMsg_stDesc, false, nullptr, -1, 0, {}, nullptr},
        {"alarm report: text for any set flag", &VMP_CreateAlmEventMsg_stDesc, false,
         [](const Side &st) { st.As<VMP_ALARM_REPORT_MSG_S>()->stPosData.u32Present = 2; }, -1, 0, {5007, 5037},
         nullptr},
        {"alarm report: a failed add is logged", &VMP_CreateAlmEventMsg_stDesc, false, nullptr, 0, BP_E_NOMEM, {},
         "Failed to add IE body[5007]"},
        {"camera-offline settings: 8 only for a flag of exactly 1", &VMP_CreateIpcofflineLinkageCfgMsg_stDesc,
         false, [](const Side &st) { st.As<VMP_IPCOFFLINE_LINKAGE_CFG_MSG_S>()->stEnabled.u32Present = 2; }, -1, 0,
         {2, 5, 685}, nullptr},
        {"camera-offline answer: a failed 6 is not logged", &VMP_CreateIpcofflineLinkageQryMsg_stDesc, true,
         nullptr, 0, BP_E_NOMEM, {}, nullptr},
        {"camera-offline answer: a failed 527 run is logged", &VMP_CreateIpcofflineLinkageQryMsg_stDesc, true,
         [](const Side &st) { st.As<VMP_IPCOFFLINE_LINKAGE_QRY_MSG_S>()->stActions.SetCount(1); }, 76, BP_E_NOMEM,
         {6}, "Failed to add IE body[527]"},
        {"alarm counters word their failed add", &VMP_CreateGetAlarmNumTypeMsg_stDesc, true, nullptr, 0,
         BP_E_NOMEM, {}, "Failed to encore IE body[5015]"},
    };
    for (const EncodeCase &stCase : astCases)
        RunEncode(stCase);
}

} // namespace
