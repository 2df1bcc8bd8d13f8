/*
 * Time, serial port, log and stream-mode codecs: optional time IEs, the
 * logged time-domain IE, the serial decoders that take IEs by position or
 * refuse unknown types with 102, the paged log answer whose runs decode to
 * an empty page when the text and extra runs differ, and encoders that stop
 * at a failed add.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_time.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

class VmpTime : public FamilyTest {};

TEST_F(VmpTime, TimeAndLogDecodeEdgeCases)
{
    const VMP_MSG_DESC_S *pstQry = &VMP_CreateTimeQueryMsg_stDesc;
    const VMP_MSG_DESC_S *pstCfg = &VMP_CreateTimeCfgMsg_stDesc;
    const VMP_MSG_DESC_S *pstPage = &VMP_CreateLogQueryByPageMsg_stDesc;
    auto PageCounts = [](uint32_t u32Want) {
        return [u32Want](const Decoded &st) {
            auto *p = st.As<VMP_LOG_QUERY_BY_PAGE_MSG_S>();
            EXPECT_EQ(p->stEntries.Count(), u32Want);
            EXPECT_EQ(p->stTexts.Count(), u32Want);
            EXPECT_EQ(p->stExtras.Count(), u32Want);
            EXPECT_NE(p->stTotal.Body(), nullptr) << "the total is read all the same";
        };
    };
    RunDecodeCases({
        {"time answer without IE 709: mark 0", pstQry, Dir::Rsp, {514, 515, 516, 517, 625, 801}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_TIME_QUERY_MSG_S>();
             EXPECT_EQ(p->stDateFormat.u32Present, 0u);
             EXPECT_EQ(p->stDst.u32Present, 1u);
         }},
        {"time answer without IE 801", pstQry, Dir::Rsp, {514, 515, 516, 517, 625, 709}, BP_E_NOTFOUND, nullptr},
        {"time set of the display format only, no DST", pstCfg, Dir::Req, {2, 514, 515, 516, 517, 709}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_TIME_CFG_MSG_S>();
             EXPECT_EQ(p->stDst.u32Present, 0u);
             EXPECT_EQ(p->stDateFormat.u32Present, 1u);
             EXPECT_EQ(p->stDomain.u32Present, 0u);
         }},
        {"time set without the time", pstCfg, Dir::Req, {2, 514, 515, 516, 625}, BP_E_NOTFOUND, nullptr},
        {"clock change notice without the time after", &VMP_CreateTimeChangeInnerMsg_stDesc, Dir::Req, {5030},
         BP_E_NOTFOUND, nullptr},
        {"log answer without entries", &VMP_CreateLogQueryMsg_stDesc, Dir::Rsp, {}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_LOG_QUERY_MSG_S>()->stEntries.Count(), 0u); }},
        {"page of 3 texts and 2 extras is empty", pstPage, Dir::Rsp, {554, 554, 554, 893, 893, 893, 748, 748, 637},
         0, PageCounts(0)},
        {"page of 2 texts and 3 extras is empty", pstPage, Dir::Rsp, {554, 554, 893, 893, 748, 748, 748, 637}, 0,
         PageCounts(0)},
        {"page of 2 of each", pstPage, Dir::Rsp, {554, 554, 893, 893, 748, 748, 637}, 0, PageCounts(2)},
        {"more entries than texts and extras: not compared", pstPage, Dir::Rsp,
         {554, 554, 554, 893, 893, 748, 748, 637}, 0, PageCounts(2)},
        {"fewer entries: never counted past them", pstPage, Dir::Rsp, {554, 893, 893, 748, 748, 637}, 0,
         PageCounts(1)},
        {"page without the total", pstPage, Dir::Rsp, {554, 893, 748}, BP_E_NOTFOUND, nullptr},
        {"page request of the guard agent, no user, no extra", pstPage, Dir::Req, {553, 4, 636}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_LOG_QUERY_BY_PAGE_MSG_S>();
             EXPECT_EQ(p->stUserLog.u32Present, 0u);
             EXPECT_EQ(p->stUserLog.Body(), nullptr);
             EXPECT_EQ(p->stPageExtra.u32Present, 0u);
         }},
        {"page request without the page", pstPage, Dir::Req, {2, 553, 4, 638}, BP_E_NOTFOUND, nullptr},
        {"stream mode notice without the mode", &VMP_CreateMainstreamChangeInnerMsg_stDesc, Dir::Req, {5},
         BP_E_NOTFOUND, nullptr},
    });
}

/* The serial decoders: the list and port queries take IE 2 (then IE 5) by
 * position and accept a message that ends early; the port answer and the
 * port set take their IEs in any order and refuse any other type. */
TEST_F(VmpTime, SerialDecodersByPositionOrByClosedSet)
{
    struct Case {
        const char *pszName;
        const VMP_MSG_DESC_S *pstDesc;
        Dir enDir;
        std::vector<uint16_t> vecTypes;
        uint32_t u32Want;
        std::vector<uint16_t> vecFound; /* types whose address is set after decoding */
    };
    const VMP_MSG_DESC_S *pstList = &VMP_CreateQuerySerialListMsg_stDesc;
    const VMP_MSG_DESC_S *pstQry = &VMP_CreateQuerySerialMsg_stDesc;
    const VMP_MSG_DESC_S *pstSet = &VMP_CreateSetSerialMsg_stDesc;
    const Case astCases[] = {
        {"list request without IEs", pstList, Dir::Req, {}, 0, {}},
        {"list request with IE 2", pstList, Dir::Req, {2}, 0, {2}},
        {"list request led by IE 5", pstList, Dir::Req, {5, 2}, BP_E_PARAM, {}},
        {"list answer without ports", pstList, Dir::Rsp, {}, BP_E_PARAM, {}},
        {"port request without IEs", pstQry, Dir::Req, {}, 0, {}},
        {"port request with IE 2 only", pstQry, Dir::Req, {2}, 0, {2}},
        {"port request in order", pstQry, Dir::Req, {2, 5}, 0, {2, 5}},
        {"port request led by IE 5", pstQry, Dir::Req, {5}, BP_E_PARAM, {}},
        {"port request with a stranger second", pstQry, Dir::Req, {2, 9}, BP_E_PARAM, {2}},
        {"port answer in reverse order", pstQry, Dir::Rsp, {699, 562}, 0, {562, 699}},
        {"port answer with a stranger", pstQry, Dir::Rsp, {562, 5, 699}, BP_E_PARAM, {}},
        {"port set in the order 699, 562, 2", pstSet, Dir::Req, {699, 562, 2}, 0, {2, 562, 699}},
        {"port set without mode", pstSet, Dir::Req, {2, 562}, 0, {2, 562}},
        {"port set with a stranger at the end", pstSet, Dir::Req, {2, 562, 699, 8}, BP_E_PARAM, {}},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pszName);
        Decoded st = DecodeTypes(stCase.pstDesc, stCase.enDir, stCase.vecTypes);
        EXPECT_EQ(st.u32Ret, stCase.u32Want);
        const VMP_DIR_DESC_S &stDir = DirOf(stCase.pstDesc, stCase.enDir);
        for (uint32_t i = 0; i < stDir.u8IeNum; ++i) {
            const VMP_IE_DESC_S &stE = stDir.pstIe[i];
            bool bWant = std::find(stCase.vecFound.begin(), stCase.vecFound.end(), stE.u16Type) !=
                         stCase.vecFound.end();
            EXPECT_EQ(VMP_SlotIe(st.pObj.get(), &stE, 0) != nullptr, bWant) << "IE " << stE.u16Type;
        }
    }
}

TEST_F(VmpTime, MissingTimeDomainIsLoggedWithItsOwnText)
{
    VmpLogCapture stLog(BP_LOG_DETAIL);
    Decoded st = DecodeTypes(&VMP_CreateTimeQueryMsg_stDesc, Dir::Rsp, {514, 515, 516, 517});
    EXPECT_EQ(st.u32Ret, BP_E_NOTFOUND);
    const VmpLogCapture::Record *pstRec = stLog.Find("Failed to find time domain IE.");
    ASSERT_NE(pstRec, nullptr);
    EXPECT_EQ(pstRec->u32Level, BP_LOG_ERROR);
    EXPECT_NE(pstRec->strLine.find("__rsp_decode"), std::string::npos) << pstRec->strLine;
}

/* A time set that cannot add IE 801 logs it in its own words and returns
 * the platform's code; the IEs before it are there. */
TEST_F(VmpTime, FailedAddOfTimeDomainIsLogged)
{
    const uint32_t u32Before = (4 + 44) + (4 + 8) + (4 + 4) + (4 + 24) + (4 + 4);
    VmpMsgPtr pRoom = Room(u32Before);
    VmpObjPtr pObj(VMP_CreateTimeCfgMsg_stDesc.pfnCreate(kOwner, pRoom.get(), nullptr));
    auto *p = VMP_As<VMP_TIME_CFG_MSG_S>(pObj.get());
    p->stDomain.u32Present = 1;
    VmpLogCapture stLog(BP_LOG_DETAIL);
    EXPECT_EQ(VMP_Encode_Req(pObj.get()), BP_E_NOMEM);
    EXPECT_EQ(TypesOf(pRoom.get()), (std::vector<uint16_t>{2, 514, 515, 516, 517}));
    const VmpLogCapture::Record *pstRec = stLog.Find("Failed to add time domain IE.");
    ASSERT_NE(pstRec, nullptr);
    EXPECT_EQ(pstRec->u32Level, BP_LOG_ERROR);

    /* Without IE 801 the same room is enough. */
    VmpMsgPtr pRoom2 = Room(u32Before);
    VmpObjPtr pObj2(VMP_CreateTimeCfgMsg_stDesc.pfnCreate(kOwner, pRoom2.get(), nullptr));
    EXPECT_EQ(VMP_Encode_Req(pObj2.get()), 0u);
}

/* The paged answer adds entries and texts with one count, the extras with
 * the same, the total always; a list of no RS-485 port adds nothing and so
 * does not decode. */
TEST_F(VmpTime, EncodersOfLists)
{
    struct Case {
        uint32_t u32Count;
        std::vector<uint16_t> vecWant;
    };
    const Case astCases[] = {{0, {637}}, {2, {554, 554, 893, 893, 748, 748, 637}}};
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.u32Count);
        Sender stTx(&VMP_CreateLogQueryByPageMsg_stDesc, true);
        stTx.As<VMP_LOG_QUERY_BY_PAGE_MSG_S>()->stEntries.SetCount(stCase.u32Count);
        ASSERT_EQ(VMP_Encode_Rsp(stTx.pObj.get()), 0u);
        EXPECT_EQ(TypesOf(stTx.pRsp.get()), stCase.vecWant);
    }

    Sender stList(&VMP_CreateQuerySerialListMsg_stDesc, true);
    ASSERT_EQ(VMP_Encode_Rsp(stList.pObj.get()), 0u);
    EXPECT_TRUE(TypesOf(stList.pRsp.get()).empty());
    VmpLogCapture stQuiet(BP_LOG_SEVERE);
    Decoded st = DecodeMsg(&VMP_CreateQuerySerialListMsg_stDesc, Dir::Rsp, VmpExactCopy(kOwner, stList.pRsp.get()));
    EXPECT_EQ(st.u32Ret, BP_E_PARAM);
}

} // namespace
