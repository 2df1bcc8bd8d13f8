/*
 * OSD, text overlay and channel name codecs: the OSD push of n channels
 * (per-channel runs of one count refused with 102 when they differ, m
 * overlays per channel derived from the overlay run), the overlay answer
 * that always carries six, and the optional and required name runs.
 */
#include <gtest/gtest.h>

#include "platform/bp/bp_sys.h"
#include "src/vmp_msg/vmp_msg_chl_osd.h"
#include "tests/vmp_msg/vmp_family_test.h"

namespace {

using namespace vmp_family_test;

// Checks how runs of IEs depend on one another. In the push, the channel header run sets n, the
// name, time and attribute runs must be equally long, and the overlays per channel are the overlay
// run divided by n. Decode tables feed lists of IE types to the decoders; the encode tests compare
// the types left in the message, and the push is also decoded again from a copy.
const VMP_MSG_DESC_S *const kSetOsd = &VMP_CreateSetOsdInnerMsg_stDesc;
const VMP_MSG_DESC_S *const kOverlayQry = &VMP_CreateTextOverlayQryMsg_stDesc;

class VmpChlOsd : public ::testing::Test {
protected:
    // Counted after the test body's objects are gone; a block left under kOwner would also spoil
    // later tests that count it.
    void TearDown() override { EXPECT_EQ(BP_MEM_OwnerBlocks(kOwner), 0u); }
};

/* Types of a push: the per-channel runs with these lengths, then u32Overlays IE 528. */
std::vector<uint16_t> Push(uint32_t u32Hdr, uint32_t u32Name, uint32_t u32Time, uint32_t u32Attr, uint32_t u32Overlays)
{
    // Each insert takes a count and then the type, so a count of 0 adds nothing. IE 519 goes
    // before IE 518 because the encode test compares this same list with the encoder's order.
    std::vector<uint16_t> vec;
    vec.insert(vec.end(), u32Hdr, 6);
    vec.insert(vec.end(), u32Name, 519);
    vec.insert(vec.end(), u32Time, 518);
    vec.insert(vec.end(), u32Attr, 520);
    vec.insert(vec.end(), u32Overlays, 528);
    return vec;
}

TEST_F(VmpChlOsd, PushDecodeTable)
{
    auto Counts = [](uint32_t u32N, uint32_t u32PerChl) {
        // Captures by value: the check runs after Counts has returned, when references to its
        // parameters would dangle.
        return [=](const Decoded &st) {
            auto *pstMsg = st.As<VMP_SET_OSD_INNER_MSG_S>();
            EXPECT_EQ(pstMsg->stChlHeader.Count(), u32N);
            EXPECT_EQ(pstMsg->stTimeOsd.Count(), u32N);
            EXPECT_EQ(pstMsg->stOsdAttr.Count(), u32N);
            EXPECT_EQ(pstMsg->OverlaysPerChl(), u32PerChl);
        };
    };
    // A run may be neither shorter nor longer than the channel headers: two times for three
    // channels and three names for two are refused alike. The overlay run needs no exact multiple:
    // 7 over 3 channels gives 2 each, with one left over. Without a channel there is nothing to
    // divide by, and the push is refused although it holds six overlays.
    const std::vector<DecodeCase> vecCases = {
        {"3 channels, 6 overlays each", kSetOsd, Dir::Req, Push(3, 3, 3, 3, 18), 0, Counts(3, 6)},
        {"3 channels, no overlay", kSetOsd, Dir::Req, Push(3, 3, 3, 3, 0), 0, Counts(3, 0)},
        {"7 overlays over 3 channels: m is the quotient", kSetOsd, Dir::Req, Push(3, 3, 3, 3, 7), 0, Counts(3, 2)},
        {"one time OSD short", kSetOsd, Dir::Req, Push(3, 3, 2, 3, 18), BP_E_PARAM, nullptr},
        {"one name OSD more", kSetOsd, Dir::Req, Push(2, 3, 2, 2, 12), BP_E_PARAM, nullptr},
        {"attributes short", kSetOsd, Dir::Req, Push(3, 3, 3, 1, 0), BP_E_PARAM, nullptr},
        {"no attributes", kSetOsd, Dir::Req, Push(3, 3, 3, 0, 0), BP_E_PARAM, nullptr},
        {"no channel", kSetOsd, Dir::Req, Push(0, 0, 0, 0, 6), BP_E_PARAM, nullptr},
        {"answer: one result per channel", kSetOsd, Dir::Rsp, {5009, 5009, 5009}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_SET_OSD_INNER_MSG_S>()->stRspChlSetResult.Count(), 3u); }},
        {"answer without results", kSetOsd, Dir::Rsp, {}, BP_E_PARAM, nullptr},
    };
    RunDecodeCases(vecCases);
}

TEST_F(VmpChlOsd, PushEncodesChannelsThenOverlays)
{
    // Zero channels encode to an empty message with success, though the decoder refuses such a
    // push; a sender has to check the count itself.
    for (uint32_t u32N : {2u, 0u}) {
        SCOPED_TRACE(u32N);
        Sender stS(kSetOsd, false);
        auto *pstMsg = stS.As<VMP_SET_OSD_INNER_MSG_S>();
        // Sets the header count alone; the name, time and attribute runs come out equally long.
        pstMsg->stChlHeader.SetCount(u32N);
        pstMsg->SetOverlaysPerChl(6);
        ASSERT_EQ(VMP_Encode_Req(stS.pObj.get()), 0u);
        EXPECT_EQ(TypesOf(stS.pReq.get()), Push(u32N, u32N, u32N, u32N, 6 * u32N)) << "name OSD before time OSD";
        if (u32N == 0)
            continue;
        /* Channel 1's overlays are entries 6..11. */
        pstMsg->stTextOverlay.At(6)->u8Index = 0;
        // Entry 1 * 6 + 5 = 11. The fields are written after the encode, so the values reach the
        // decoder only because these accessors point into the message itself.
        pstMsg->stTextOverlay.At(11)->u8Index = 5;
        pstMsg->stChlHeader.At(1)->stResCode.u8ChlID = 9;

        Decoded st = DecodeMsg(kSetOsd, Dir::Req, VmpExactCopy(kOwner, stS.pReq.get()));
        ASSERT_EQ(st.u32Ret, 0u);
        auto *pstGot = st.As<VMP_SET_OSD_INNER_MSG_S>();
        EXPECT_EQ(pstGot->OverlaysPerChl(), 6u);
        EXPECT_EQ(pstGot->stChlHeader.At(1)->stResCode.u8ChlID, 9u);
        EXPECT_EQ(pstGot->stTextOverlay.At(11)->u8Index, 5u);
    }
}

TEST_F(VmpChlOsd, OverlayAnswerAlwaysCarriesSix)
{
    // No count is set here, yet six overlays are encoded.
    Sender stS(kOverlayQry, true);
    ASSERT_EQ(VMP_Encode_Rsp(stS.pObj.get()), 0u);
    EXPECT_EQ(TypesOf(stS.pRsp.get()), (std::vector<uint16_t>{6, 528, 528, 528, 528, 528, 528}));

    // The decoder is less strict than the encoder: three overlays or none will do, and an entry
    // past the last one found is null. A reader must test the pointer and not rely on six.
    const std::vector<DecodeCase> vecCases = {
        {"three overlays found", kOverlayQry, Dir::Rsp, {6, 528, 528, 528}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_TEXT_OVERLAY_QRY_MSG_S>();
             EXPECT_NE(pstMsg->stRspTextOverlay.At(2), nullptr);
             EXPECT_EQ(pstMsg->stRspTextOverlay.At(3), nullptr);
         }},
        {"no overlay", kOverlayQry, Dir::Rsp, {6}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_TEXT_OVERLAY_QRY_MSG_S>()->stRspTextOverlay.At(0), nullptr); }},
        {"no channel header", kOverlayQry, Dir::Rsp, {528}, BP_E_NOTFOUND, nullptr},
    };
    RunDecodeCases(vecCases);
}

TEST_F(VmpChlOsd, NameAndOverlayDecodeTable)
{
    // Whether an empty run is an error depends on the codec: a name query answer without names
    // succeeds, a name set without names is BP_E_PARAM.
    const std::vector<DecodeCase> vecCases = {
        {"channel names: none registered", &VMP_CreateQueryChannelNameMsg_stDesc, Dir::Rsp, {}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_QUERY_CHANNEL_NAME_MSG_S>()->stRspChlHeader.Count(), 0u); }},
        {"channel names: sixteen", &VMP_CreateQueryChannelNameMsg_stDesc, Dir::Rsp,
         std::vector<uint16_t>(16, 6), 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_QUERY_CHANNEL_NAME_MSG_S>();
             EXPECT_EQ(pstMsg->stRspChlHeader.Count(), 16u);
             // The first IE lies at offset 36, and one takes 4 bytes of header, 8 of code and 64
             // of name, 76 in all; the sixteenth is at 36 + 1140 = 1176.
             EXPECT_EQ(st.Off(pstMsg->stRspChlHeader.Ie(15)), 36u + 15 * 76) << "76-byte steps";
         }},
        {"name set without names", &VMP_CreateSetChannelNameMsg_stDesc, Dir::Req, {2}, BP_E_PARAM, nullptr},
        {"overlay set without overlays", &VMP_CreateTextOverlayCfgMsg_stDesc, Dir::Req, {2, 5, 7}, 0,
         [](const Decoded &st) {
             auto *pstMsg = st.As<VMP_TEXT_OVERLAY_CFG_MSG_S>();
             EXPECT_EQ(pstMsg->stTextOverlay.Count(), 0u);
             EXPECT_EQ(pstMsg->stCopyToChl.Count(), 1u);
         }},
        {"camera OSD without attributes", &VMP_CreatePutIpcOsdInnerMsg_stDesc, Dir::Req, {6, 518, 519, 528},
         BP_E_NOTFOUND, nullptr},
        {"camera OSD without overlays", &VMP_CreatePutIpcOsdInnerMsg_stDesc, Dir::Req, {6, 518, 519, 520}, 0,
         [](const Decoded &st) { EXPECT_EQ(st.As<VMP_PUT_IPC_OSD_INNER_MSG_S>()->stTextOverlay.Count(), 0u); }},
    };
    RunDecodeCases(vecCases);

    /* The name codecs log their misses; the overlay codecs do not. */
    VmpLogCapture stLog;
    EXPECT_EQ(DecodeTypes(&VMP_CreateSetChannelNameMsg_stDesc, Dir::Req, {6}).u32Ret, BP_E_NOTFOUND);
    EXPECT_NE(stLog.Find("Failed to get IE body[2]"), nullptr);
    // The capture already holds the first miss, so silence shows as an unchanged number of lines.
    size_t ulBefore = stLog.Records().size();
    EXPECT_EQ(DecodeTypes(&VMP_CreateTextOverlayCfgMsg_stDesc, Dir::Req, {2}).u32Ret, BP_E_NOTFOUND);
    EXPECT_EQ(stLog.Records().size(), ulBefore);
}

} // namespace
