/*
 * Maintenance codecs: optional IEs and runs that may be empty, the request
 * IE that the auto-maintenance query adds but never reads, the optional
 * IE of type 0 in the telnet set, and the panel lock's own log texts.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_maint.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Checks the maintenance codecs for upgrade, version, telnet, recovery, language and panel
// messages, mostly by decoding short lists of IE types. The table separates IEs whose absence only
// leaves a flag or count at 0 from those whose absence makes decoding fail. Two further tests need
// more than a table row: one feeds an encoder's output back into its decoder, the other captures
// the log around each call and then encodes into a buffer that is too small.
class VmpMaint : public FamilyTest {};

TEST_F(VmpMaint, DecodeEdgeCases)
{
    // These four descriptors serve several rows each and get short names; those used once are
    // named in their row.
    const VMP_MSG_DESC_S *pstUpSys = &VMP_CreateMtUpgradeSystemMsg_stDesc;
    const VMP_MSG_DESC_S *pstUpIpc = &VMP_CreateMtUpgradeIpcMsg_stDesc;
    const VMP_MSG_DESC_S *pstTelnet = &VMP_CreateSetTelnetMsg_stDesc;
    const VMP_MSG_DESC_S *pstVer = &VMP_CreateQrySoftwareVersionResultMsg_stDesc;
    RunDecodeCases({
        {"system upgrade without a command line", pstUpSys, Dir::Req, {2, 552}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_MT_UPGRADE_SYSTEM_MSG_S>()->stCmd.u32Present, 0u); }},
        {"system upgrade with a command line", pstUpSys, Dir::Req, {2, 552, 610}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_MT_UPGRADE_SYSTEM_MSG_S>()->stCmd.u32Present, 1u); }},
        {"system upgrade without the image", pstUpSys, Dir::Req, {2, 610}, BP_E_NOTFOUND, nullptr},
        {"camera upgrade without cameras", pstUpIpc, Dir::Req, {2, 683}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_MT_UPGRADE_IPC_MSG_S>();
             EXPECT_EQ(p->stCameras.Count(), 0u);
             // Both flags are unsigned, so one sum of 0 shows that neither the path nor the
             // command was marked present.
             EXPECT_EQ(p->stPath.u32Present + p->stCmd.u32Present, 0u);
         }},
        {"camera upgrade of two cameras", pstUpIpc, Dir::Req, {2, 5, 5, 683, 552}, 0,
         [](const Decoded &st) {
             // The two IE 5 become the two cameras, and IE 552 sets the path flag. The same IE is
             // required in the system upgrade but optional here, as the row with only 2 and 683
             // shows.
             auto *p = st.As<VMP_MT_UPGRADE_IPC_MSG_S>();
             EXPECT_EQ(p->stCameras.Count(), 2u);
             EXPECT_EQ(p->stPath.u32Present, 1u);
         }},
        {"camera upgrade without mode", pstUpIpc, Dir::Req, {2, 5}, BP_E_NOTFOUND, nullptr},
        {"camera upgrade answer without session", pstUpIpc, Dir::Rsp, {}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_MT_UPGRADE_IPC_MSG_S>()->stSession.u32Present, 0u); }},
        {"upgrade tasks: none", &VMP_CreateMtUpgradeIpcStatMsg_stDesc, Dir::Rsp, {}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_MT_UPGRADE_IPC_STAT_MSG_S>()->stTasks.Count(), 0u); }},
        {"version list empty but with its state", pstVer, Dir::Rsp, {612}, 0,
         [](const Decoded &st) {
             // IE 612 alone is enough, and the list is then empty. The next row is the reverse:
             // two IE 606 without 612 fail, so entries do not make up for the missing state.
             EXPECT_EQ(st.As<VMP_QRY_SOFTWARE_VERSION_RESULT_MSG_S>()->stVersions.Count(), 0u);
         }},
        {"version list without its state", pstVer, Dir::Rsp, {606, 606}, BP_E_NOTFOUND, nullptr},
        {"telnet set with an account block of type 0", pstTelnet, Dir::Req, {2, 694, 0}, 0,
         [](const Decoded &st) {
             auto *p = st.As<VMP_SET_TELNET_MSG_S>();
             // Type 0 has to be looked up like any other type. Code that took 0 to mean "no IE"
             // would leave this flag at 0 although the block is in the message.
             EXPECT_EQ(p->stAccount.u32Present, 1u);
             EXPECT_EQ(p->stExtra.u32Present, 0u);
         }},
        {"telnet set without the switch", pstTelnet, Dir::Req, {2, 0, 695}, BP_E_NOTFOUND, nullptr},
        {"simple recovery without a selector", &VMP_CreateMtSimplerecovercfgMsg_stDesc, Dir::Req, {2}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_MT_SIMPLERECOVERCFG_MSG_S>()->stSelector.u32Present, 0u); }},
        {"language import without IE 8", &VMP_CreateMtCustomLangImportMsg_stDesc, Dir::Req, {2, 552}, BP_E_NOTFOUND,
         nullptr},
        {"newest-software query without mode", &VMP_CreateSoftwareNewestQueryMsg_stDesc, Dir::Req, {2}, 0,
         [](const Decoded &st) {
             EXPECT_EQ(st.As<VMP_SOFTWARE_NEWEST_QUERY_MSG_S>()->stQueryMode.u32Present, 0u);
         }},
    });
}

/* The auto-maintenance query carries IE 582 in its request, but decoding
 * that request leaves it unread. */
TEST_F(VmpMaint, AutoMaintainQueryAddsAnIeItNeverReads)
{
    Sender stTx(&VMP_CreateQryAutoMaintainMsg_stDesc, false);
    ASSERT_EQ(VMP_Encode_Req(stTx.pObj.get()), 0u);
    // Confirms that 582 really is in the request, so the null body checked at the end cannot come
    // from the IE being absent.
    EXPECT_EQ(TypesOf(stTx.pReq.get()), (std::vector<uint16_t>{2, 582}));
    // Decodes a copy of what the encoder just wrote, not a message built by hand, so both
    // directions of the codec are tied together.
    Decoded st = DecodeMsg(&VMP_CreateQryAutoMaintainMsg_stDesc, Dir::Req, VmpExactCopy(kOwner, stTx.pReq.get()));
    ASSERT_EQ(st.u32Ret, 0u);
    auto *p = st.As<VMP_QRY_AUTO_MAINTAIN_MSG_S>();
    EXPECT_NE(p->stUserLog.Body(), nullptr);
    EXPECT_EQ(p->stAskAutoMaintain.Body(), nullptr);
}

/* The panel lock logs each missing IE and a failed add in its own words. */
TEST_F(VmpMaint, PanelLockLogTexts)
{
    struct Case {
        std::vector<uint16_t> vecTypes;
        uint32_t u32Want;
        const char *pszLog; /* nullptr: nothing logged */
    };
    // Each failing row leaves out one IE only, so its text can be pinned to that IE: without 2 the
    // user log text is expected, without 815 the basic one.
    const Case astCases[] = {
        {{815, 2}, 0, nullptr},
        {{815}, BP_E_NOTFOUND, "Find user log info IE failed."},
        {{2}, BP_E_NOTFOUND, "Find basic IE failed."},
    };
    for (const Case &stCase : astCases) {
        SCOPED_TRACE(testing::PrintToString(stCase.vecTypes));
        // Must exist before the decode call to catch its records. A new capture for each row keeps
        // the records of an earlier row out of the check for an empty log.
        VmpLogCapture stLog(BP_LOG_DETAIL);
        Decoded st = DecodeTypes(&VMP_CreateSetPanelStatusMsg_stDesc, Dir::Req, stCase.vecTypes);
        EXPECT_EQ(st.u32Ret, stCase.u32Want);
        if (stCase.pszLog == nullptr) {
            EXPECT_TRUE(stLog.Records().empty());
            continue;
        }
        const VmpLogCapture::Record *pstRec = stLog.Find(stCase.pszLog);
        // Stops the test when the text was not logged; the next line would otherwise dereference
        // null.
        ASSERT_NE(pstRec, nullptr);
        EXPECT_EQ(pstRec->u32Level, BP_LOG_ERROR);
    }

    // Room for one IE 2 only, 4 bytes of header and 44 of body. The encoder adds 2 first and fills
    // it, so 815 is the add that fails. The buffer is declared before the object and is therefore
    // destroyed after the object that writes into it.
    VmpMsgPtr pRoom = Room(4 + 44);
    VmpObjPtr pObj(VMP_CreateSetPanelStatusMsg_stDesc.pfnCreate(kOwner, pRoom.get(), nullptr));
    VmpLogCapture stLog(BP_LOG_DETAIL);
    EXPECT_EQ(VMP_Encode_Req(pObj.get()), BP_E_NOMEM);
    // A failed add does not undo the earlier one: IE 2 remains in the buffer although the call
    // returned BP_E_NOMEM.
    EXPECT_EQ(TypesOf(pRoom.get()), (std::vector<uint16_t>{2}));
    EXPECT_NE(stLog.Find("Failed to add IE(815)."), nullptr);
}

} // namespace
