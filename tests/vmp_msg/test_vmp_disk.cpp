/*
 * Disk and disk-group codecs: runs that may be empty or must be there, the
 * 8-bit counts of the disk lists, the bad-sector answer whose missing IE
 * means "no check runs", the run added even when empty, and the request
 * encoders that answer 112.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_disk.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Checks the disk and disk-group codecs with tables of IE type lists, looking at return codes, run
// counts, first-entry addresses and log records. Decoding goes from a type list through a built
// message into an object whose members are then read. Encoding goes from an object into its
// message, whose types are read back. An absent run may be fine, fine but logged, or refused,
// depending on the message, so a return code of 0 does not mean that a list has entries. Handlers
// have to look at the count or the address as well.
class VmpDisk : public FamilyTest {};

TEST_F(VmpDisk, DecodeEdgeCases)
{
    const VMP_MSG_DESC_S *pstList = &VMP_CreateQueryDiskListMsg_stDesc;
    const VMP_MSG_DESC_S *pstQuotas = &VMP_CreateGetAllChlQuotaMsgMsg_stDesc;
    const VMP_MSG_DESC_S *pstSmart = &VMP_CreateQryDiskSmartInfoMsg_stDesc;
    // One entry more than an 8-bit count can hold: a clamped count reads 255, a wrapped one would
    // read 0 and look like an empty list.
    std::vector<uint16_t> vec256(256, VMP_IE_DISK_INFO);
    RunDecodeCases({
        {"disk list without network disks", pstList, Dir::Rsp, {565, 565}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_QUERY_DISK_LIST_MSG_S>();
             EXPECT_EQ(p->stDisks.Count(), 2u);
             EXPECT_EQ(p->stNasDisks.Count(), 0u);
         }},
        {"disk list with nothing", pstList, Dir::Rsp, {}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QUERY_DISK_LIST_MSG_S>()->stDisks.Count(), 0u); }},
        {"disk list of 256 local disks reads 255", pstList, Dir::Rsp, vec256, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QUERY_DISK_LIST_MSG_S>()->stDisks.Count(), 255u); }},
        {"bad-sector answer while no check runs", &VMP_CreateQryBadSectorDiskNumMsg_stDesc, Dir::Rsp, {}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QRY_BAD_SECTOR_DISK_NUM_MSG_S>()->stResCode.Body(), nullptr); }},
        {"bad-sector answer while a check runs", &VMP_CreateQryBadSectorDiskNumMsg_stDesc, Dir::Rsp, {5}, 0,
         [](const Decoded &st) { EXPECT_NE(st.As<VMP_QRY_BAD_SECTOR_DISK_NUM_MSG_S>()->stResCode.Body(), nullptr); }},
        {"format request without disks", &VMP_CreateInitDiskMsg_stDesc, Dir::Req, {2}, BP_E_PARAM, nullptr},
        {"format request of two disks", &VMP_CreateInitDiskMsg_stDesc, Dir::Req, {2, 5, 5}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_INIT_DISK_MSG_S>()->stDisks.Count(), 2u); }},
        {"quota page without quotas: count and address cleared", pstQuotas, Dir::Rsp, {662}, BP_E_PARAM,
         [](const Decoded &st) {
             auto *p = st.As<VMP_GET_ALL_CHL_QUOTA_MSG_MSG_S>();
             // Checked although the decode fails with BP_E_PARAM: the refused run must leave
             // neither a count nor an address that a caller could follow.
             EXPECT_EQ(p->stQuotas.Count(), 0u);
             EXPECT_EQ(p->stQuotas.pstFirst, nullptr);
         }},
        {"quota page of rows 20 to 24", pstQuotas, Dir::Rsp, {662, 753, 753, 753, 753, 753}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_GET_ALL_CHL_QUOTA_MSG_MSG_S>()->stQuotas.Count(), 5u); }},
        {"quota page without the total", pstQuotas, Dir::Rsp, {753}, BP_E_NOTFOUND, nullptr},
        {"S.M.A.R.T. answer of the info only", pstSmart, Dir::Rsp, {671}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_QRY_DISK_SMART_INFO_MSG_S>();
             // IE 671 alone is enough. The attribute run and the summary are both optional, and
             // each reports its absence in its own way, the run by count 0 and the summary by mark
             // 0.
             EXPECT_EQ(p->stAttrs.Count(), 0u);
             EXPECT_EQ(p->stSummary.u32Present, 0u);
         }},
        {"S.M.A.R.T. answer in full", pstSmart, Dir::Rsp, {671, 672, 672, 672, 785}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_QRY_DISK_SMART_INFO_MSG_S>();
             // The three 672 entries become one run of 3, and the single 785 after them sets the
             // summary's mark.
             EXPECT_EQ(p->stAttrs.Count(), 3u);
             EXPECT_EQ(p->stSummary.u32Present, 1u);
         }},
        {"S.M.A.R.T. answer without the info", pstSmart, Dir::Rsp, {672, 785}, BP_E_NOTFOUND, nullptr},
        {"quota set without further channels", &VMP_CreateSetChlQuotaMsgMsg_stDesc, Dir::Req, {2, 5, 753}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_SET_CHL_QUOTA_MSG_MSG_S>()->stExtraRes.Count(), 0u); }},
        {"disk groups in use: none", &VMP_CreateGetInuseDiskgroupMsg_stDesc, Dir::Rsp, {}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_GET_INUSE_DISKGROUP_MSG_S>()->stGroups.Count(), 0u); }},
        {"bad-sector set without the control", &VMP_CreateSetDiskBadSectorMsg_stDesc, Dir::Req, {2, 5, 783},
         BP_E_NOTFOUND, nullptr},
    });
}

TEST_F(VmpDisk, MissingRunsAndIdleCheckAreLogged)
{
    struct Case {
        const VMP_MSG_DESC_S *pstDesc;
        std::vector<uint16_t> vecTypes;
        const char *pszLog;
        uint32_t u32Level;
    };
    // All three decodes return 0, so the log is the one trace of what was absent. The two missing
    // runs are logged as errors, the idle check as a notice because it is a normal state.
    const Case astCases[] = {
        {&VMP_CreateQueryDiskListMsg_stDesc, {565}, "Failed to get IE body[886]", BP_LOG_ERROR},
        {&VMP_CreateGetInuseDiskgroupMsg_stDesc, {}, "Failed to get IE body[810]", BP_LOG_ERROR},
        {&VMP_CreateQryBadSectorDiskNumMsg_stDesc, {}, "No disk Bad Sector Checking.", BP_LOG_NOTICE},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pstDesc->pszName);
        // A new capture for each row, so a record from an earlier row cannot satisfy the search.
        VmpLogCapture stLog(BP_LOG_DETAIL);
        Decoded st = DecodeTypes(stCase.pstDesc, Dir::Rsp, stCase.vecTypes);
        EXPECT_EQ(st.u32Ret, 0u);
        const VmpLogCapture::Record *pstRec = stLog.Find(stCase.pszLog);
        ASSERT_NE(pstRec, nullptr);
        EXPECT_EQ(pstRec->u32Level, stCase.u32Level);
    }
}

/* A failed add: 112 from the list, format and property requests, the
 * platform's code from the others. */
TEST_F(VmpDisk, RequestEncodersOnAFailedAdd)
{
    struct Case {
        const VMP_MSG_DESC_S *pstDesc;
        uint32_t u32Want;
    };
    const Case astCases[] = {
        {&VMP_CreateQueryDiskListMsg_stDesc, BP_E_GENERAL},
        {&VMP_CreateInitDiskMsg_stDesc, BP_E_GENERAL},
        {&VMP_CreateSetDiskPropertyMsg_stDesc, BP_E_GENERAL},
        {&VMP_CreateQryDiskSmartInfoMsg_stDesc, BP_E_NOMEM},
        {&VMP_CreateSetFullStrategyMsg_stDesc, BP_E_NOMEM},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(stCase.pstDesc->pszName);
        // A message with no room makes the very first add fail, whichever IE the request starts
        // with. It is declared before the object that points to it and is therefore released after
        // it.
        VmpMsgPtr pFull = Room(0);
        VmpObjPtr pObj(stCase.pstDesc->pfnCreate(kOwner, pFull.get(), nullptr));
        // BP_E_NOMEM is the platform's own code passed through. The first three requests replace
        // it with BP_E_GENERAL, so their callers cannot tell lack of room from other failures.
        EXPECT_EQ(VMP_Encode_Req(pObj.get()), stCase.u32Want);
    }
}

/* The physical disk list adds its run even when empty: the add gives no
 * address and encoding goes on; such an answer does not decode. */
TEST_F(VmpDisk, EmptyPhysicalListIsAddedAndRefused)
{
    Sender stTx(&VMP_CreateQryPhyDiskListMsg_stDesc, true);
    // The disk count was not set and is still 0, so this encodes the empty run.
    ASSERT_EQ(VMP_Encode_Rsp(stTx.pObj.get()), 0u);
    EXPECT_TRUE(TypesOf(stTx.pRsp.get()).empty());
    // The return code is 0 without an address, so code that fills the entries after encoding must
    // check pstFirst or the count first.
    EXPECT_EQ(stTx.As<VMP_QRY_PHY_DISK_LIST_MSG_S>()->stDisks.pstFirst, nullptr);
    VmpLogCapture stQuiet(BP_LOG_SEVERE);
    Decoded st = DecodeMsg(&VMP_CreateQryPhyDiskListMsg_stDesc, Dir::Rsp, VmpExactCopy(kOwner, stTx.pRsp.get()));
    // The encoder's own output is refused by the decoder: an empty physical list cannot make the
    // round trip.
    EXPECT_EQ(st.u32Ret, BP_E_PARAM);
}

} // namespace
