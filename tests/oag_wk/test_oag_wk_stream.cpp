/*
 * Stream (707), OSD (10302), privacy mask (10110), tamper (10109), image
 * template (10127) and image default (727) requests through the workers:
 * the blocks the camera side receives, what the device record keeps, the
 * per-channel answers and the refusals that reach no camera.
 */
#include <array>

#include "src/oag/oag_mgr.h"
#include "src/vmp_msg/vmp_msg_chl_cfg.h"
#include "src/vmp_msg/vmp_msg_chl_detect.h"
#include "src/vmp_msg/vmp_msg_chl_image.h"
#include "src/vmp_msg/vmp_msg_chl_osd.h"
#include "src/vmp_msg/vmp_msg_chl_stream.h"
#include "tests/oag_wk/wk_env.h"

namespace {

using namespace wktest;
using Ctor = VMP_MSG_OBJ_S *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF);

/* What the camera side of these settings receives and answers. */
struct SettingsKind {
    // The vectors keep copies in call order, so size() is the number of calls the camera side got
    // and an index picks one call. Tests clear a vector between steps to count afresh.
    std::vector<OAG_VIDEO_STREAM_CFG_S> vecStreams;
    std::vector<OAG_ONVIF_OSD_CFG_S> vecOsd;
    // The first member is the channel argument the slot was called with, kept so that a test can
    // check it next to the block itself.
    std::vector<std::pair<int32_t, OAG_PRIVACY_MASK_S>> vecMasks;
    std::vector<std::pair<int32_t, OAG_TAMPER_PROOF_S>> vecTamper;
    std::vector<std::array<uint32_t, 2>> vecTemplates;
    uint32_t u32Defaults = 0;
    // One queue serves the write slots of every setting, so results are used up in the order of
    // the camera calls. The read slots answer 0 and take nothing from it.
    std::deque<uint32_t> dqResults; /* answers of the next writes in turn (empty: 0) */
    std::array<uint8_t, 8> au8Display = {};
    // The template write and the default reset store the scene here and the template read returns
    // it, which is how a test sees what a later read-back found.
    uint32_t u32Scene = 0;
    // Counts display and template reads together. Encoder reads have their own counter below.
    uint32_t u32Reads = 0;
    std::vector<OAG_ONVIF_VIN_MODE_S> vecModes;
    uint32_t u32EncReads = 0;
    std::vector<uint32_t> vecCapMasks;

    // Takes the oldest planned answer, so {0, 100} lets the first write pass and refuses the
    // second, after which writes succeed again.
    uint32_t Next()
    {
        if (dqResults.empty())
            return 0;
        uint32_t u32Ret = dqResults.front();
        dqResults.pop_front();
        return u32Ret;
    }
};
// The slots are plain function pointers, so their lambdas can't capture the fixture and reach its
// state through this pointer. It has to be set before a slot runs and stay set as long as one may.
SettingsKind *g_pstSet = nullptr;

// Replaces only the slots these settings use; the others stay as CreateTestDev or the base init
// left them. Each write slot records its block before it asks Next(), so a refused write is
// counted as well.
void InstallSlots(OAG_DEV_S *pst, void *)
{
    pst->_SetVideoStream = [](OAG_DEV_S *, int32_t, void *pv) {
        g_pstSet->vecStreams.push_back(*static_cast<OAG_VIDEO_STREAM_CFG_S *>(pv));
        return g_pstSet->Next();
    };
    /* the camera makes the overlays it lacked and gives their tokens */
    pst->_SetOSDInfo = [](OAG_DEV_S *, int32_t, void *pv) {
        auto *pstCfg = static_cast<OAG_ONVIF_OSD_CFG_S *>(pv);
        g_pstSet->vecOsd.push_back(*pstCfg);
        // The copy was taken before this line, so vecOsd shows the tokens that came in, while the
        // caller gets new ones numbered by the write: "time-1" after the first. They are written
        // even when Next() then returns a failure, which lets a test check that the record ignores
        // them.
        snprintf(pstCfg->szTimeToken, sizeof(pstCfg->szTimeToken), "time-%zu", g_pstSet->vecOsd.size());
        snprintf(pstCfg->aszTextToken[5], sizeof(pstCfg->aszTextToken[5]), "text5-%zu", g_pstSet->vecOsd.size());
        return g_pstSet->Next();
    };
    pst->_SetPrivacyMask = [](OAG_DEV_S *, int32_t lArg, void *pv) {
        g_pstSet->vecMasks.emplace_back(lArg, *static_cast<OAG_PRIVACY_MASK_S *>(pv));
        return g_pstSet->Next();
    };
    pst->_SetTamperProof = [](OAG_DEV_S *, int32_t lArg, void *pv) {
        g_pstSet->vecTamper.emplace_back(lArg, *static_cast<OAG_TAMPER_PROOF_S *>(pv));
        return g_pstSet->Next();
    };
    pst->_SetDevImageTemplate = [](OAG_DEV_S *, int32_t, void *pv) {
        auto *pu32 = static_cast<uint32_t *>(pv);
        g_pstSet->vecTemplates.push_back({pu32[0], pu32[1]});
        // The scene changes whatever Next() returns, so a refused template is still the one read
        // back.
        g_pstSet->u32Scene = pu32[1];
        return g_pstSet->Next();
    };
    pst->_SetDefaultImage = [](OAG_DEV_S *, int32_t, void *) {
        g_pstSet->u32Defaults++;
        // The 50s and scene 4 differ from the values the template test sets up before, so a
        // read-back tells whether a reset took place.
        g_pstSet->au8Display = {50, 50, 50, 0, 0, 0, 50, 0};
        g_pstSet->u32Scene = 4;
        return g_pstSet->Next();
    };
    pst->_GetDisplayParam = [](OAG_DEV_S *, int32_t, void *pv) {
        g_pstSet->u32Reads++;
        memcpy(pv, g_pstSet->au8Display.data(), 8);
        return 0u;
    };
    pst->_SetVideoMode = [](OAG_DEV_S *, int32_t, void *pv) {
        g_pstSet->vecModes.push_back(*static_cast<OAG_ONVIF_VIN_MODE_S *>(pv));
        return g_pstSet->Next();
    };
    /* the camera's encoders as the record keeps them: a new main bit rate */
    pst->_GetVideoEncFromRemote = [](OAG_DEV_S *, int32_t, void *pv) {
        g_pstSet->u32EncReads++;
        // The block is used as device parameters and only the main profile's rate is changed; a
        // test that finds 3072 in the record knows that the read-back reached it.
        static_cast<OAG_DEV_PARAM_S *>(pv)->astProfile[0].u32BitRateLimit = 3072;
        return 0u;
    };
    pst->_GetIpcCap = [](OAG_DEV_S *, int32_t, void *pv) {
        // Only the requested mask is noted. The capability block is left unfilled although the
        // slot reports success.
        g_pstSet->vecCapMasks.push_back(static_cast<OAG_MGR_IPC_CAP_S *>(pv)->u32Mask);
        return 0u;
    };
    pst->_GetDevImageTemplate = [](OAG_DEV_S *, int32_t, void *pv) {
        g_pstSet->u32Reads++;
        // Only the second word is filled in; the first stays as the caller passed it.
        static_cast<uint32_t *>(pv)[1] = g_pstSet->u32Scene;
        return 0u;
    };
}

// Puts recording slots on the camera that the base fixture opened, so a case can send a request
// and then compare the camera's blocks, the device record and the answer.
class WkStreamTest : public WkTest {
protected:
    void SetUp() override
    {
        // The base must come first: it creates the device "IPC3" and opens it, and the slots can
        // only be replaced on a device that exists.
        WkTest::SetUp();
        g_pstSet = &m_stSet;
        ASSERT_EQ(OAG_SM_WithDev("IPC3", InstallSlots, nullptr), 0u);
    }
    void TearDown() override
    {
        // The base retires the devices and resets the modules first. Clearing the pointer before
        // that would leave a slot still running with a null state.
        WkTest::TearDown();
        g_pstSet = nullptr;
    }
    // Returns a copy taken under the settings lock, so the caller can compare at leisure. A
    // function with a return value can't use ASSERT, hence the EXPECT with a null check; without a
    // device the result is all zero.
    static OAG_DEV_PARAM_S Record()
    {
        OAG_DEV_PARAM_S st = {};
        OAG_DEV_LIST_S *pstDev = nullptr;
        EXPECT_EQ(OAG_Dev_GetDev(kMapping, &pstDev), 1u);
        if (pstDev != nullptr) {
            std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
            st = pstDev->stParam;
            // Pairs with the successful OAG_Dev_GetDev above; the copy is already made, so nothing
            // of the device is used after this.
            OAG_Dev_ReleaseDev(pstDev);
        }
        return st;
    }
    // Runs fn on the live record with the settings lock held, for fields that Record() doesn't
    // copy. The mutex isn't recursive, so fn must not call Record() or WithRecord() itself.
    template <typename Fn>
    static void WithRecord(Fn fn)
    {
        OAG_DEV_LIST_S *pstDev = nullptr;
        ASSERT_EQ(OAG_Dev_GetDev(kMapping, &pstDev), 1u);
        {
            // The inner block ends the lock before the device is released, so the mutex isn't
            // touched once the reference is given back.
            std::lock_guard<std::mutex> lk(pstDev->mtxSettings);
            fn(pstDev);
        }
        OAG_Dev_ReleaseDev(pstDev);
    }
    /* A 5009 entry's word at a byte offset. */
    static uint32_t Word(const VMP_CHL_SET_RESULT_S *pst, uint32_t u32Offset)
    {
        uint32_t u32 = 0;
        // Copying the bytes avoids reading through a cast pointer, which would need the right
        // alignment and type at that offset.
        memcpy(&u32, reinterpret_cast<const uint8_t *>(pst) + u32Offset, 4);
        return u32;
    }
    // The framework builds a new fixture for each case, so records, counters and planned results
    // start empty.
    SettingsKind m_stSet;
};

// The fixed values differ from each other, and the second size and rate are one off the first
// (1281 to 1280, 24 to 25), so a field copied from the wrong place shows up in the comparison.
VMP_VIDEO_INFO_V1_S V1(uint8_t u8Slot, uint16_t u16Rate)
{
    VMP_VIDEO_INFO_V1_S st = {};
    st.u8StreamSlot = u8Slot;
    st.u8StreamStatus = 1;
    st.u8VencFormat = 6;
    st.u8Quality = 4;
    st.u8VidMode = 2;
    st.u8Smooth = 5;
    st.u8FrameRate = 25;
    st.u16BitRate = u16Rate;
    st.u8Gop = 50;
    st.u16Height = 720;
    st.u16Width = 1280;
    st.u16Width2 = 1281;
    st.u16Height2 = 721;
    st.u8FrameRate2 = 24;
    return st;
}

TEST_F(WkStreamTest, StreamInfoFromV2OrV1AndBitRatesKept)
{
    /* IE 669 present: it alone fills the blocks; IE 882 with one entry per
     * stream gives the record stream mode */
    auto pRsp = AskWith<VMP_SET_STREAM_INFO_MSG_S>(
        reinterpret_cast<Ctor>(VMP_CreateSetStreamInfoMsg), 707,
        [](VMP_SET_STREAM_INFO_MSG_S *pst) {
            // Both forms of the stream list are present in this request, so the step shows which
            // one wins.
            pst->stVideoInfoV1.SetCount(2);
            pst->stVideoInfoV2.SetCount(2);
            pst->stExtendStream.SetCount(2);
        },
        [](VMP_SET_STREAM_INFO_MSG_S *pst) {
            *pst->stResCode.Body() = ResCode();
            // The V1 entries carry rate 999 and format 6, the V2 entries 4096 or 512 and format 7.
            // Any value taken from V1 would fail the checks below.
            for (uint8_t i = 0; i < 2; i++) {
                *pst->stVideoInfoV1.At(i) = V1(i, 999);
                VMP_VIDEO_INFO_V2_S &st = *pst->stVideoInfoV2.At(i);
                st = {};
                st.u8StreamSlot = i;
                st.u8VencFormat = 7;
                st.u8VidMode = 1;
                st.u32Quality = 8;
                st.u32Smooth = 3;
                st.u32FrameRate = 15;
                st.u32BitRate = i == 0 ? 4096 : 512;
                st.u32Gop = 30;
                st.u16Height = 1080;
                st.u16Width = 1920;
                pst->stExtendStream.At(i)->u8StreamSlot = i;
                // Gives modes 1 and 2, so the second block must show 2; taking the first entry for
                // both streams would give 1.
                pst->stExtendStream.At(i)->u8RecStreamMode = static_cast<uint8_t>(i + 1);
            }
        });
    EXPECT_EQ(Status(pRsp), 0u);
    ASSERT_EQ(m_stSet.vecStreams.size(), 2u);
    const OAG_VIDEO_STREAM_CFG_S &st = m_stSet.vecStreams[1];
    EXPECT_EQ(st.u8StreamIndex, 1u);
    EXPECT_EQ(st.u8Encoding, 7u);
    EXPECT_EQ(st.u8PrivVidMode, 1u);
    EXPECT_EQ(st.u8RecStreamMode, 2u);
    EXPECT_EQ(st.u16Height, 1080u);
    EXPECT_EQ(st.u16Width, 1920u);
    EXPECT_EQ(st.u32BitRate, 512u);
    EXPECT_EQ(st.u32Quality, 8u);
    EXPECT_EQ(st.u32FrameRate, 15u);
    EXPECT_EQ(st.u32Smooth, 3u);
    EXPECT_EQ(st.u32Gop, 30u);
    // The rates of slots 0 and 1 end up in the profiles of the same number; the step below shows
    // that this doesn't hold for the later slots.
    EXPECT_EQ(Record().astProfile[0].u32BitRateLimit, 4096u);
    EXPECT_EQ(Record().astProfile[1].u32BitRateLimit, 512u);

    /* IE 523 alone, four streams and no IE 882: the stream mode byte is 4;
     * each bit rate is kept in the profile of its stream type (the event
     * stream, type 2, in the last; the third, type 3, in its own) */
    m_stSet.vecStreams.clear();
    pRsp = AskWith<VMP_SET_STREAM_INFO_MSG_S>(
        reinterpret_cast<Ctor>(VMP_CreateSetStreamInfoMsg), 707,
        [](VMP_SET_STREAM_INFO_MSG_S *pst) { pst->stVideoInfoV1.SetCount(4); },
        [](VMP_SET_STREAM_INFO_MSG_S *pst) {
            *pst->stResCode.Body() = ResCode();
            // Slots 0 to 3 get 100, 200, 300 and 400, so a rate found in the record names the slot
            // it came from.
            for (uint8_t i = 0; i < 4; i++)
                *pst->stVideoInfoV1.At(i) = V1(i, static_cast<uint16_t>(100 * (i + 1)));
        });
    EXPECT_EQ(Status(pRsp), 0u);
    ASSERT_EQ(m_stSet.vecStreams.size(), 4u);
    const OAG_VIDEO_STREAM_CFG_S &st2 = m_stSet.vecStreams[3];
    EXPECT_EQ(st2.u8StreamIndex, 3u);
    EXPECT_EQ(st2.u8RecStreamMode, 4u);
    EXPECT_EQ(st2.u8PrivVidMode, 2u);
    EXPECT_EQ(st2.u32BitRate, 400u);
    EXPECT_EQ(st2.u32Quality, 4u);
    EXPECT_EQ(st2.u32Smooth, 5u);
    EXPECT_EQ(st2.u32Gop, 50u);
    EXPECT_EQ(st2.u16Width2, 1281u);
    EXPECT_EQ(st2.u16Height2, 721u);
    EXPECT_EQ(st2.u8FrameRate2, 24u);
    // Slot 3 sent 400 and lands in profile 2, while slot 2 sent 300 and lands in the event
    // profile. Using the slot as the profile index would put 300 here.
    EXPECT_EQ(Record().astProfile[2].u32BitRateLimit, 400u);
    EXPECT_EQ(Record().astProfile[OAG_DEV_PROFILE_EVENT].u32BitRateLimit, 300u);
    /* the client's order is not the profiles': third before sub */
    pRsp = AskWith<VMP_SET_STREAM_INFO_MSG_S>(
        reinterpret_cast<Ctor>(VMP_CreateSetStreamInfoMsg), 707,
        [](VMP_SET_STREAM_INFO_MSG_S *pst) { pst->stVideoInfoV1.SetCount(3); },
        [](VMP_SET_STREAM_INFO_MSG_S *pst) {
            *pst->stResCode.Body() = ResCode();
            // The rates become 1000, 1003 and 1001 in this order. Storing by position in the
            // request would leave 1003 in profile 1, where 1001 is expected.
            const uint8_t au8Slot[3] = {0, 3, 1};
            for (uint8_t i = 0; i < 3; i++)
                *pst->stVideoInfoV1.At(i) = V1(au8Slot[i], static_cast<uint16_t>(1000 + au8Slot[i]));
        });
    EXPECT_EQ(Status(pRsp), 0u);
    EXPECT_EQ(Record().astProfile[0].u32BitRateLimit, 1000u);
    EXPECT_EQ(Record().astProfile[1].u32BitRateLimit, 1001u);
    EXPECT_EQ(Record().astProfile[2].u32BitRateLimit, 1003u);

    /* the camera refuses the second stream: the answer names it, the first
     * stays set and nothing follows */
    m_stSet.vecStreams.clear();
    // The first write succeeds and the second gets 100. The third stream needs no entry, since the
    // worker stops before it.
    m_stSet.dqResults = {0, 100};
    pRsp = AskWith<VMP_SET_STREAM_INFO_MSG_S>(
        reinterpret_cast<Ctor>(VMP_CreateSetStreamInfoMsg), 707,
        [](VMP_SET_STREAM_INFO_MSG_S *pst) { pst->stVideoInfoV1.SetCount(3); },
        [](VMP_SET_STREAM_INFO_MSG_S *pst) {
            *pst->stResCode.Body() = ResCode();
            for (uint8_t i = 0; i < 3; i++)
                *pst->stVideoInfoV1.At(i) = V1(i, 700);
        });
    // The camera's 100 isn't passed on as it is: the client gets 51034.
    EXPECT_EQ(Status(pRsp), 51034u);
    EXPECT_EQ(m_stSet.vecStreams.size(), 2u);
    // Only the accepted write changes the record. Profile 1 still has the 1001 of the step before,
    // so the order of these steps matters.
    EXPECT_EQ(Record().astProfile[0].u32BitRateLimit, 700u);
    EXPECT_EQ(Record().astProfile[1].u32BitRateLimit, 1001u); /* kept from before */

    /* a further channel without record: the first channel is set, then 102 */
    m_stSet.vecStreams.clear();
    pRsp = AskWith<VMP_SET_STREAM_INFO_MSG_S>(
        reinterpret_cast<Ctor>(VMP_CreateSetStreamInfoMsg), 707,
        [](VMP_SET_STREAM_INFO_MSG_S *pst) {
            pst->stVideoInfoV1.SetCount(1);
            pst->stCopyTo.SetCount(1);
        },
        [](VMP_SET_STREAM_INFO_MSG_S *pst) {
            *pst->stResCode.Body() = ResCode();
            *pst->stCopyTo.At(0) = ResCode();
            // The fixture configures one camera, on mapping index 3, so index 9 has no device
            // record.
            pst->stCopyTo.At(0)->u8MappingChlIndex = 9;
            *pst->stVideoInfoV1.At(0) = V1(0, 800);
        });
    EXPECT_EQ(Status(pRsp), 102u);
    // One block shows that the first channel was written before the missing second one was
    // noticed, and that it isn't undone.
    EXPECT_EQ(m_stSet.vecStreams.size(), 1u);
}

TEST_F(WkStreamTest, OsdBlocksTokensAndBatchRule)
{
    using Msg = VMP_SET_OSD_INNER_MSG_S;
    // Builds a request for u32Chls channels with u8Texts overlays each. The counts are fixed
    // before encoding, and the entries are filled in place afterwards.
    auto Ask = [&](uint32_t u32Chls, uint8_t u8Texts) {
        return AskWith<Msg>(
            reinterpret_cast<Ctor>(VMP_CreateSetOsdInnerMsg), 10302,
            [&](Msg *pst) {
                pst->stChlHeader.SetCount(u32Chls);
                pst->stTimeOsd.SetCount(u32Chls);
                pst->stNameOsd.SetCount(u32Chls);
                pst->stOsdAttr.SetCount(u32Chls);
                pst->SetOverlaysPerChl(u8Texts);
            },
            [&](Msg *pst) {
                for (uint32_t i = 0; i < u32Chls; i++) {
                    VMP_RES_CODE_S stRes = ResCode();
                    // The global channels become 7 and 8 while the mapping index stays 3, so both
                    // writes reach the same camera but the answer's entries can be told apart.
                    stRes.u8ChlID = static_cast<uint8_t>(kGlobalChl + i);
                    VMP_FillChlHeader(pst->stChlHeader.At(i), &stRes, i == 0 ? "Gate" : "Yard");
                    *pst->stTimeOsd.At(i) = {1, 9, 100, 200, 3, 4, {}};
                    *pst->stNameOsd.At(i) = {1, 300, 400};
                    *pst->stOsdAttr.At(i) = {7, 0, 0, 0, 2, 24, {}, 255, 128, 0, 0};
                    for (uint32_t t = 0; t < u8Texts; t++) {
                        // The overlays lie in one flat list, channel after channel. With six
                        // texts, text 2 of the second channel is entry 1 * 6 + 2 = 8 and gets
                        // "text 1-2" and X 2000.
                        VMP_TEXT_OVERLAY_S &stText = *pst->stTextOverlay.At(i * u8Texts + t);
                        stText = {};
                        stText.u8Index = static_cast<uint8_t>(t);
                        stText.u8Attr = 1;
                        stText.u32Enable = 1;
                        stText.u32X = 1000 * t;
                        stText.u32Y = 500;
                        snprintf(stText.szText, sizeof(stText.szText), "text %u-%u", i, t);
                    }
                }
            });
    };
    auto pRsp = Ask(2, 6);
    ASSERT_EQ(Status(pRsp), 0u);
    ASSERT_EQ(m_stSet.vecOsd.size(), 2u);
    const OAG_ONVIF_OSD_CFG_S &st = m_stSet.vecOsd[1];
    EXPECT_STREQ(st.szChannelName, "Yard");
    // The leading 7 of the attribute entry arrives in u32Reserved, so that field does carry a
    // value from the client.
    EXPECT_EQ(st.u32Reserved, 7u);
    EXPECT_EQ(st.u8FontLevel, 2u);
    EXPECT_EQ(st.u8FontPoints, 24u);
    EXPECT_EQ(st.u8Red, 255u);
    EXPECT_EQ(st.u8Green, 128u);
    EXPECT_EQ(st.u32TimeEnable, 1u);
    EXPECT_EQ(st.stTimePos.u32X, 100u);
    EXPECT_EQ(st.stTimePos.u32Y, 200u);
    EXPECT_EQ(st.u8TimeFormat, 3u);
    EXPECT_EQ(st.u8DateFormat, 4u);
    EXPECT_EQ(st.stNamePos.u32X, 300u);
    EXPECT_EQ(st.u8TextNum, 6u);
    EXPECT_STREQ(st.astText[2].szText, "text 1-2");
    EXPECT_EQ(st.astText[2].stPos.u32X, 2000u);
    EXPECT_EQ(st.astText[2].u8Reserved, 1u);
    /* the second channel's block carries the tokens the first write left in
     * the record (both are the same camera channel here) */
    EXPECT_STREQ(m_stSet.vecOsd[0].szTimeToken, "");
    EXPECT_STREQ(st.szTimeToken, "time-1");
    EXPECT_STREQ(st.aszTextToken[5], "text5-1");
    WithRecord([](OAG_DEV_LIST_S *p) {
        // The second write's tokens have replaced those of the first. The token of text 5 sits at
        // index 7 of the record's list, not at 5.
        EXPECT_STREQ(p->aszOsdToken[0], "time-2");
        EXPECT_STREQ(p->aszOsdToken[7], "text5-2");
    });
    ReadRsp<Msg>(reinterpret_cast<Msg *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF)>(VMP_CreateSetOsdInnerMsg), pRsp,
                 [](Msg *pst) {
                     ASSERT_EQ(pst->stRspChlSetResult.Count(), 2u);
                     EXPECT_EQ(pst->stRspChlSetResult.At(1)->u8ChlID, kGlobalChl + 1);
                 });

    /* five texts a channel: no texts at all */
    m_stSet.vecOsd.clear();
    // The request isn't refused: the camera still gets its one block, only with a text count of 0.
    EXPECT_EQ(Status(Ask(1, 5)), 0u);
    ASSERT_EQ(m_stSet.vecOsd.size(), 1u);
    EXPECT_EQ(m_stSet.vecOsd[0].u8TextNum, 0u);
    EXPECT_STREQ(m_stSet.vecOsd[0].astText[0].szText, "");

    /* a camera without overlays does not stop the next channel; a failure
     * keeps the tokens the record had */
    m_stSet.vecOsd.clear();
    m_stSet.dqResults = {50004, 0};
    pRsp = Ask(2, 6);
    // One channel failed with 50004 and the other succeeded, so the message status is 3 and the
    // entries tell which is which.
    EXPECT_EQ(Status(pRsp), 3u);
    EXPECT_EQ(m_stSet.vecOsd.size(), 2u);
    ReadRsp<Msg>(reinterpret_cast<Msg *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF)>(VMP_CreateSetOsdInnerMsg), pRsp,
                 [](Msg *pst) {
                     ASSERT_EQ(pst->stRspChlSetResult.Count(), 2u);
                     EXPECT_EQ(pst->stRspChlSetResult.At(0)->u32Result, 50004u);
                     // The result is also expected at byte 12 of the entry, beside the u32Result
                     // field.
                     EXPECT_EQ(Word(pst->stRspChlSetResult.At(0), 12), 50004u);
                     EXPECT_EQ(pst->stRspChlSetResult.At(1)->u32Result, 0u);
                 });
    m_stSet.vecOsd.clear();
    m_stSet.dqResults = {100};
    // Unlike 50004, this failure ends the batch: the second channel isn't tried, so one block is
    // recorded.
    EXPECT_EQ(Status(Ask(2, 6)), 51034u);
    EXPECT_EQ(m_stSet.vecOsd.size(), 1u);
    // The refused write had put "time-1" into its block, as it was the first since vecOsd was
    // cleared. Finding "time-2" shows that tokens of a failed write are dropped.
    WithRecord([](OAG_DEV_LIST_S *p) { EXPECT_STREQ(p->aszOsdToken[0], "time-2"); });
}

TEST_F(WkStreamTest, PrivacyMaskAreasByIndexAndRefusals)
{
    using Msg = VMP_SET_IPC_PRIVACY_MASK_INNER_MSG_S;
    // vecIndex holds the area number each entry names, and its length is the number of areas sent,
    // so one helper makes both valid and refused requests.
    auto Ask = [&](uint32_t u32Chls, std::vector<uint8_t> vecIndex) {
        return AskWith<Msg>(
            reinterpret_cast<Ctor>(VMP_CreateSetIpcPrivacyMaskInnerMsg), 10110,
            [&](Msg *pst) {
                pst->stResCode.SetCount(u32Chls);
                pst->stArea.SetCount(static_cast<uint32_t>(vecIndex.size()));
            },
            [&](Msg *pst) {
                for (uint32_t i = 0; i < u32Chls; i++)
                    *pst->stResCode.At(i) = ResCode();
                pst->stEnabled.Body()->u32Value = 1;
                // Entry i gets X 10 * i and is enabled when i is odd, so the values tell the
                // entry's position apart from the area it names.
                for (uint32_t i = 0; i < vecIndex.size(); i++)
                    *pst->stArea.At(i) = {vecIndex[i], static_cast<uint8_t>(i % 2), {}, 10u * i, 20, 30, 40};
            });
    };
    EXPECT_EQ(Status(Ask(1, {3, 0, 1, 2})), 0u);
    ASSERT_EQ(m_stSet.vecMasks.size(), 1u);
    // The slot is called with the mapping index less one: 3 becomes 2.
    EXPECT_EQ(m_stSet.vecMasks[0].first, kMapping - 1);
    const OAG_PRIVACY_MASK_S &st = m_stSet.vecMasks[0].second;
    EXPECT_EQ(st.u32Enable, 1u);
    EXPECT_EQ(st.stResCode.u8MappingChlIndex, kMapping);
    /* entry 0 named area 3, entry 1 area 0 */
    EXPECT_EQ(st.astArea[3].u32TopLeftX, 0u);
    EXPECT_EQ(st.astArea[0].u32TopLeftX, 10u);
    EXPECT_EQ(st.astArea[0].u8Enable, 1u);
    // Entry 3 named area 2, so its X of 3 * 10 = 30 is expected here.
    EXPECT_EQ(st.astArea[2].u32TopLeftX, 30u);
    EXPECT_EQ(st.astArea[2].u32BottomRightY, 40u);

    /* refusals: no camera call */
    m_stSet.vecMasks.clear();
    // Area numbers run from 0 to 3, so the 4 is refused with 50203. The next request has valid
    // numbers but only three areas, and that gives 102.
    EXPECT_EQ(Status(Ask(1, {0, 1, 4, 2})), 50203u);
    EXPECT_EQ(Status(Ask(1, {0, 1, 2})), 102u);
    EXPECT_TRUE(m_stSet.vecMasks.empty());
    /* a failure stops the channels; there is no 50004 rule here */
    m_stSet.dqResults = {50004};
    // Two channels are asked for and one call is recorded: here 50004 ends the batch and becomes
    // the status, where the OSD request went on to the next channel.
    EXPECT_EQ(Status(Ask(2, {0, 1, 2, 3})), 50004u);
    EXPECT_EQ(m_stSet.vecMasks.size(), 1u);
}

TEST_F(WkStreamTest, TamperAreaZeroOnlyAndBatchRule)
{
    using Msg = VMP_SET_IPC_TAMPER_PROOF_INNER_MSG_S;
    auto Ask = [&](uint32_t u32Chls, uint8_t u8Area) {
        return AskWith<Msg>(
            reinterpret_cast<Ctor>(VMP_CreateSetIpcTamperProofInnerMsg), 10109,
            [&](Msg *pst) {
                pst->stResCode.SetCount(u32Chls);
                pst->stArea.SetCount(1);
            },
            [&](Msg *pst) {
                for (uint32_t i = 0; i < u32Chls; i++) {
                    *pst->stResCode.At(i) = ResCode();
                    // As in the OSD case, both entries lead to the same camera and differ only in
                    // the global channel, 7 and 8, which the answer must return.
                    pst->stResCode.At(i)->u8ChlID = static_cast<uint8_t>(kGlobalChl + i);
                }
                pst->stEnabled.Body()->u32Value = 1;
                pst->stSensitive.Body()->u32Sensitive = 3;
                *pst->stArea.At(0) = {u8Area, 1, {}, 100, 200, 9000, 9500};
            });
    };
    auto pRsp = Ask(2, 0);
    EXPECT_EQ(Status(pRsp), 0u);
    ASSERT_EQ(m_stSet.vecTamper.size(), 2u);
    EXPECT_EQ(m_stSet.vecTamper[0].first, kMapping - 1);
    const OAG_TAMPER_PROOF_S &st = m_stSet.vecTamper[0].second;
    EXPECT_EQ(st.u32Enable, 1u);
    EXPECT_EQ(st.u32Sensitivity, 3u);
    EXPECT_EQ(st.u8AreaEnable, 1u);
    EXPECT_EQ(st.u32Left, 100u);
    EXPECT_EQ(st.u32Top, 200u);
    EXPECT_EQ(st.u32Right, 9000u);
    EXPECT_EQ(st.u32Bottom, 9500u);

    /* the first area must be area 0 */
    m_stSet.vecTamper.clear();
    // The request has a single area, numbered 1, and is refused before the camera is called.
    EXPECT_EQ(Status(Ask(1, 1)), 50203u);
    EXPECT_TRUE(m_stSet.vecTamper.empty());

    /* every channel lacks it: 50004, each entry with its own result */
    m_stSet.dqResults = {50004, 50004};
    pRsp = Ask(2, 0);
    // With no channel succeeding the status is 50004 itself, not the 3 that a mix of success and
    // 50004 gives for OSD.
    EXPECT_EQ(Status(pRsp), 50004u);
    ReadRsp<Msg>(reinterpret_cast<Msg *(*)(uint32_t, BP_MSG_HEAD_S *, VMP_PROC_PF)>(
                     VMP_CreateSetIpcTamperProofInnerMsg),
                 pRsp, [](Msg *pst) {
                     ASSERT_EQ(pst->stResult.Count(), 2u);
                     for (uint32_t i = 0; i < 2; i++) {
                         EXPECT_EQ(pst->stResult.At(i)->u8ChlID, kGlobalChl + i);
                         EXPECT_EQ(pst->stResult.At(i)->u32Result, 50004u);
                         // This answer repeats the result at byte 8, not at byte 12 as in the OSD
                         // entry.
                         EXPECT_EQ(Word(pst->stResult.At(i), 8), 50004u);
                     }
                 });
}

TEST_F(WkStreamTest, TemplateAndDefaultReadBackAndPush)
{
    // The values differ by position, so checking indexes 1 and 6 of the record shows that the
    // bytes were read back in place.
    m_stSet.au8Display = {11, 22, 33, 44, 0, 0, 66, 0};
    auto pRsp = Ask<VMP_SET_IPC_IMAGE_TEMPLATE_INNER_MSG_S>(
        reinterpret_cast<Ctor>(VMP_CreateSetIpcImageTemplateInnerMsg), 10127,
        [](VMP_SET_IPC_IMAGE_TEMPLATE_INNER_MSG_S *pst) { *pst->stTemplate.Body() = {{1, 16}}; });
    EXPECT_EQ(Status(pRsp), 0u);
    ASSERT_EQ(m_stSet.vecTemplates.size(), 1u);
    EXPECT_EQ(m_stSet.vecTemplates[0][1], 16u);
    /* display and advanced settings read back and put to "conf" with them */
    ASSERT_NE(m_conf.Wait(VMP_MSG_PUT_IPC_IMAGE_INFO_INNER), nullptr);
    WithRecord([](OAG_DEV_LIST_S *p) {
        EXPECT_EQ(p->au8Display[1], 22u);
        EXPECT_EQ(p->au8Display[6], 66u);
    });

    /* a camera that refuses the template is still read back and answered */
    m_stSet.dqResults = {100};
    // The answer is 0 although the camera returned 100. The slot had already stored scene 8, and
    // the pass with flag 0 below relies on reading that 8 back.
    EXPECT_EQ(Status(Ask<VMP_SET_IPC_IMAGE_TEMPLATE_INNER_MSG_S>(
                  reinterpret_cast<Ctor>(VMP_CreateSetIpcImageTemplateInnerMsg), 10127,
                  [](VMP_SET_IPC_IMAGE_TEMPLATE_INNER_MSG_S *pst) { *pst->stTemplate.Body() = {{1, 8}}; })),
              0u);
    EXPECT_NE(m_conf.Wait(VMP_MSG_PUT_IPC_IMAGE_INFO_INNER), nullptr);

    /* 727: flag 0 resets nothing, flag 1 resets; both read the three
     * settings back and put the image and the template */
    for (uint32_t u32Flag : {0u, 1u}) {
        SCOPED_TRACE(u32Flag);
        // The counter runs on through the whole case, so each pass compares against its own
        // starting value.
        const uint32_t u32Reads = m_stSet.u32Reads;
        // Send doesn't wait: the worker answers 727 only after "conf" has answered the template
        // put, which this same thread does further down. Waiting here would block that.
        Send<VMP_SET_IMAGE_PARAMETER_DEFAULT_MSG_S>(
            reinterpret_cast<Ctor>(VMP_CreateSetImageParameterDefaultMsg), 727,
            [u32Flag](VMP_SET_IMAGE_PARAMETER_DEFAULT_MSG_S *pst) { pst->stEnabled.Body()->u32Value = u32Flag; });
        EXPECT_NE(m_conf.Wait(VMP_MSG_PUT_IPC_IMAGE_INFO_INNER), nullptr);
        auto pTemplate = m_conf.Wait(VMP_MSG_UPLOAD_IMAGE_TEMPLATE_INNER);
        ASSERT_NE(pTemplate, nullptr);
        // Decodes the put with its own codec to read the scene sent to "conf", then destroys the
        // object; pTemplate is still needed for the answer.
        auto *pstUp = static_cast<VMP_UPLOAD_IMAGE_TEMPLATE_INNER_MSG_S *>(
            VMP_CreateUploadImageTemplateInnerMsg(m_conf.Id(), pTemplate.get(), nullptr));
        ASSERT_EQ(VMP_Decode_Req(pstUp), 0u);
        // The reset stores scene 4. Without it the scene is still the 8 left by the refused
        // template above.
        EXPECT_EQ(pstUp->stTemplate.Body()->au32Template[1], u32Flag == 1 ? 4u : 8u);
        VMP_DestroyMsg(pstUp);
        /* the template put waits for "conf" */
        BP_MSG_HEAD_S *pstAnswer = nullptr;
        ASSERT_EQ(BP_CreateRespMsg(pTemplate.get(), &pstAnswer), 0u);
        // The answer must be marked as OK before it is sent, and it is freed here after sending.
        pstAnswer->u8Type = BP_MSG_TYPE_RSP_OK;
        EXPECT_EQ(BP_SendRespMsg(m_conf.Handle(), pstAnswer), 0u);
        BP_FreeMsgData(pstAnswer);
        EXPECT_EQ(Status(m_ptz.Wait(727)), 0u);
        // The passes run with flag 0 and then 1, so the total number of resets equals the flag
        // after each: 0, then 1.
        EXPECT_EQ(m_stSet.u32Defaults, u32Flag);
        EXPECT_EQ(m_stSet.u32Reads - u32Reads, 2u); /* display and template; the advanced read is the kind's */
    }
    WithRecord([](OAG_DEV_LIST_S *p) {
        EXPECT_EQ(p->au8Display[0], 50u);
        EXPECT_EQ(p->au32ImageTemplate[1], 4u);
    });
}

/* 10145: the mode goes to the camera as {height, width, frame rate}; once
 * the camera took it the encoders and the encoder capability are read back
 * and put; a refused mode reads nothing back. */
TEST_F(WkStreamTest, VideoModeThenEncodersReadBack)
{
    // Sent without waiting, because the client's answer comes only after this test has answered
    // the put to "conf".
    Send<VMP_SET_IMAGE_FORMAT_INNER_MSG_S>(reinterpret_cast<Ctor>(VMP_CreateSetImageFormatInnerMsg), 10145,
                                           [](VMP_SET_IMAGE_FORMAT_INNER_MSG_S *pst) {
                                               *pst->stImageFormat.Body() = {1920, 1080, 25, {}};
                                           });
    /* the encoders' put to "conf" waits for its answer */
    MsgPtr pPut = m_conf.Wait(VMP_MSG_PUT_IPC_BASE_INFO_INNER);
    ASSERT_NE(pPut, nullptr);
    BP_MSG_HEAD_S *pstAnswer = nullptr;
    ASSERT_EQ(BP_CreateRespMsg(pPut.get(), &pstAnswer), 0u);
    pstAnswer->u8Type = BP_MSG_TYPE_RSP_OK;
    EXPECT_EQ(BP_SendRespMsg(m_conf.Handle(), pstAnswer), 0u);
    BP_FreeMsgData(pstAnswer);
    EXPECT_EQ(Status(m_ptz.Wait(10145)), 0u);
    ASSERT_EQ(m_stSet.vecModes.size(), 1u);
    EXPECT_EQ(m_stSet.vecModes[0].u16Width, 1920u);
    EXPECT_EQ(m_stSet.vecModes[0].u16Height, 1080u);
    EXPECT_EQ(m_stSet.vecModes[0].u32FrameRate, 25u);
    EXPECT_EQ(m_stSet.u32EncReads, 1u);
    // The 3072 comes from the encoder read slot, not from the request, so it proves the read-back
    // was stored.
    EXPECT_EQ(Record().astProfile[0].u32BitRateLimit, 3072u);
    ASSERT_EQ(m_stSet.vecCapMasks.size(), 1u);
    EXPECT_EQ(m_stSet.vecCapMasks[0], 8u);
    // The capability slot reported success but filled in nothing, and the record is left without a
    // capability block.
    WithRecord([](OAG_DEV_LIST_S *p) { EXPECT_EQ(p->pstIpcCap, nullptr); });

    m_stSet.dqResults = {100};
    // Here Ask can wait directly: a refused mode leads to no put, so there is nothing for "conf"
    // to answer first.
    auto pRsp = Ask<VMP_SET_IMAGE_FORMAT_INNER_MSG_S>(
        reinterpret_cast<Ctor>(VMP_CreateSetImageFormatInnerMsg), 10145,
        [](VMP_SET_IMAGE_FORMAT_INNER_MSG_S *pst) { *pst->stImageFormat.Body() = {1280, 720, 30, {}}; });
    EXPECT_EQ(Status(pRsp), 51034u);
    // Both counts are still the 1 of the accepted mode, so the refusal caused neither read.
    EXPECT_EQ(m_stSet.u32EncReads, 1u);
    EXPECT_EQ(m_stSet.vecCapMasks.size(), 1u);
}

} // namespace
