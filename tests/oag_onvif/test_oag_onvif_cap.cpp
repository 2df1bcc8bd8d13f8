/*
 * Capability reads of the ONVIF and private kinds (get code 35) against the
 * device simulator: which kinds reach the camera for a mask, what lands in
 * the capability block, and the defaults where the camera says nothing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/oag/oag_ipc_cap.h"
#include "src/oag/oag_mgr.h"
#include "src/oag/oag_onvif_kind.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"
#include "tests/oag_onvif/kind_camera.h"
#include "tests/oag_onvif/kind_scenario.h"
#include "tests/onvif/onvif_test_env.h"

namespace {

using OnvifCap = OnvifSimSuite;

/* Operations of the capability readers, by kind. */
const std::vector<std::string> kImageOps = {"GetOptions", "GetVideoSourceConfigurationOptions"};
const std::vector<std::string> kEncoderOps = {"GetVideoEncoderConfigurationOptions"};
const std::vector<std::string> kPrivEncoderOps = {"PlusGetVideoEncoderConfigurationOptions", "GetVideoSourceModes"};
// The order here is the order in which Asked reports, whatever order the requests came in, so
// expected lists must follow it. An operation that is not listed goes unnoticed, so a new reader
// needs its operation added here.
const std::vector<std::string> kAllOps = {"GetOptions",
                                          "GetVideoSourceConfigurationOptions",
                                          "GetSceneTypeOptions",
                                          "GetRelayOutputOptions",
                                          "GetVideoEncoderConfigurationOptions",
                                          "PlusGetVideoEncoderConfigurationOptions",
                                          "GetVideoSourceModes",
                                          "GetOSDOptions",
                                          "GetPrivacyMaskOptions",
                                          "GetAnalyticsModules",
                                          "GetSupportedAnalyticsModules",
                                          "GetSupportedRules",
                                          "GetAudioEncoderConfigurationOptions",
                                          "GetPresetTourOptions",
                                          "GetRecordingSummary"};

// Reduces the simulator's request log to the names of the operations that were asked at least
// once. The expected lists hold one read's operations only, so a test applies its scenario again
// just before the read to leave out what the open or an earlier read asked.
std::vector<std::string> Asked(OnvifSimPeer &sim)
{
    std::vector<std::string> vec;
    for (const std::string &strOp : kAllOps)
        if (!sim.Requests(strOp).empty())
            vec.push_back(strOp);
    return vec;
}

TEST_F(OnvifCap, OnvifKindReadsEveryKindItKnows)
{
    UseScenario(AllServicesScenario(Sim()));
    // Declared before the camera so that it outlives it: the open is given a pointer to this
    // table, and the camera's destructor still unsubscribes and closes the device.
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam(OAG_LINEIN_ONVIF, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(astRows), 0u);
    /* the kind's motion slot asks the camera only once a detector is known */
    OAG_MOV_DETECT_S stMotion = {};
    stMotion.u32Enable = 1;
    UseScenario(AllServicesScenario(Sim()));
    // The call reports success although nothing is sent, so the return code alone does not tell
    // whether the camera was changed; the request log does.
    EXPECT_EQ(Dev_SetMovDetect(stCam.Dev(), 0, &stMotion), 0u);
    EXPECT_TRUE(Sim().Requests("ModifyAnalyticsModules").empty());

    auto pstCap = std::make_unique<OAG_MGR_IPC_CAP_S>();
    pstCap->u32Mask = 0; /* the ONVIF kind reads every kind whatever the mask */
    UseScenario(AllServicesScenario(Sim()));
    ASSERT_EQ(Dev_GetIpcCap(stCam.Dev(), 0, pstCap.get()), 0u);
    /* no private-extension reads for the ONVIF kind */
    EXPECT_EQ(Asked(Sim()), (std::vector<std::string>{"GetOptions", "GetVideoSourceConfigurationOptions",
                                                      "GetRelayOutputOptions", "GetVideoEncoderConfigurationOptions",
                                                      "GetOSDOptions", "GetPrivacyMaskOptions",
                                                      "GetAnalyticsModules",
                                                      "GetAudioEncoderConfigurationOptions", "GetPresetTourOptions"}));
    const OAG_MGR_IPC_CAP_S &st = *pstCap;
    for (uint32_t u32Kind : {1u, 2u, 3u, 5u, 8u, 11u, 12u, 13u})
        EXPECT_NE(st.u32Read & (1u << u32Kind), 0u) << "kind " << u32Kind;
    EXPECT_EQ(st.u8AlarmInNum, 2u);
    EXPECT_EQ(st.u8RelayNum, 1u);
    // These are the camera's own limits. The default for the lower one is 5, as the test with
    // refused relay options shows, so the 1 proves that the answer was used.
    EXPECT_EQ(st.au16RelayDelay[0], 1u);
    EXPECT_EQ(st.au16RelayDelay[1], 3600u);
    EXPECT_EQ(st.u8EncoderPresent, 1u);
    EXPECT_NE(st.u16StreamNum, 0u);
    EXPECT_NE(st.astStream[0].u16ResNum, 0u);
    /* the quality range the encoder slots scale in comes with the read */
    EXPECT_EQ(stCam.Kind()->u16QualityMax, static_cast<uint16_t>(st.stQuality.s16Max));
    EXPECT_NE(st.stQuality.s16Max, 0);
    EXPECT_EQ(st.stOsdAbility.u8FontMin, 16u);
    EXPECT_EQ(st.stOsdAbility.u8FontMax, 64u);
    EXPECT_EQ(st.u8MaskPresent, 1u); /* the extension's flag offers privacy masks */
    EXPECT_EQ(st.u8MotionPresent, 1u);
    // Compared with the state the device object holds and not with a fixed number, so the block
    // and the object must agree on whether PTZ options are known.
    EXPECT_EQ(st.u8PtzPresent, stCam.Kind()->stPtz.u32OptionsValid);
    EXPECT_EQ(st.u8VideoRestore, 1u);
    // The encode capability comes from the private encoder options, which this kind does not ask
    // for, so it stays zero although the scenario has an answer ready.
    EXPECT_EQ(st.u32EncodeCap, 0u);

    UseScenario(AllServicesScenario(Sim()));
    EXPECT_EQ(Dev_SetMovDetect(stCam.Dev(), 0, &stMotion), 0u);
    // The same call as before the capability read now reaches the camera, because that read has
    // told the device object of the motion detector. Setting motion detection on this kind
    // therefore depends on an earlier capability read.
    EXPECT_FALSE(Sim().Requests("ModifyAnalyticsModules").empty());
    EXPECT_EQ(Dev_GetIpcCap(stCam.Dev(), 0, nullptr), 102u);
}

TEST_F(OnvifCap, OnvifKindFailuresAndMissingServicesKeepTheDefaults)
{
    /* the simulator's own capabilities: no device I/O relay options asked
     * when the answer fails, no imaging or analytics service */
    UseScenario("fault GetRelayOutputOptions Refused\nfault GetPresetTourOptions Refused\n");
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam(OAG_LINEIN_ONVIF, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(astRows), 0u);
    auto pstCap = std::make_unique<OAG_MGR_IPC_CAP_S>();
    // Applied a second time so that the refusals also hold for the capability read, not just for
    // the open.
    UseScenario("fault GetRelayOutputOptions Refused\nfault GetPresetTourOptions Refused\n");
    // The read as a whole succeeds even though two of its operations are refused: a failed reader
    // leaves its defaults, and the next ones still run.
    ASSERT_EQ(Dev_GetIpcCap(stCam.Dev(), 0, pstCap.get()), 0u);
    const OAG_MGR_IPC_CAP_S &st = *pstCap;
    EXPECT_EQ(st.au16RelayDelay[0], 5u);
    EXPECT_EQ(st.au16RelayDelay[1], 3600u);
    // The delays above are filled, but the kind is not marked as read. This bit is what tells
    // defaults from values the camera gave.
    EXPECT_EQ(st.u32Read & (1u << OAG_CAP_KIND_ALARM_IO), 0u);
    ASSERT_EQ(st.u8PtzPresent, 1u);
    // The refused tour options do not take PTZ away; the stay time falls back to the range 1 to
    // 30.
    EXPECT_EQ(st.stPtz.u16MinStay, 1u);
    EXPECT_EQ(st.stPtz.u16MaxStay, 30u);
    /* the encoder and audio kinds still read after the failures */
    EXPECT_EQ(st.u8EncoderPresent, 1u);
    EXPECT_NE(st.u32Read & (1u << OAG_CAP_KIND_AUDIO), 0u);
}

TEST_F(OnvifCap, PrivateKindReadsTheKindsOfTheMask)
{
    OAG_Onvif_SmartAlarm_Ctor(); /* the smart capability hook as start-up fills it */
    UseScenario(AllServicesScenario(Sim()));
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam(OAG_LINEIN_PRIVATE, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(astRows), 0u);
    struct {
        uint32_t u32Mask;
        std::vector<std::string> vecOps;
    } const kCases[] = {
        {0, {}},
        /* bits without a reader read nothing */
        {(1u << 0) | (1u << 4) | (1u << 6) | (1u << 7) | (1u << 9) | (1u << 10), {}},
        {1u << 1, {"GetOptions", "GetVideoSourceConfigurationOptions", "GetSceneTypeOptions"}},
        {1u << 2, {"GetRelayOutputOptions"}},
        {1u << 3, {"GetVideoEncoderConfigurationOptions", "PlusGetVideoEncoderConfigurationOptions",
                   "GetVideoSourceModes"}},
        {1u << 5, {"GetOSDOptions", "GetPrivacyMaskOptions"}},
        /* the private kind also asks which smart detections there are */
        {1u << 8, {"GetAnalyticsModules", "GetSupportedAnalyticsModules", "GetSupportedRules"}},
        {1u << 11, {"GetAudioEncoderConfigurationOptions"}},
        {1u << 12, {"GetPresetTourOptions"}},
        {1u << 13, {"GetRecordingSummary"}},
        /* no fisheye feature: nothing asked, nothing failed */
        {1u << 14, {}},
    };
    // One camera stays open for all the cases, so a mask must give the same requests whatever was
    // read before it.
    for (const auto &c : kCases) {
        SCOPED_TRACE("mask " + std::to_string(c.u32Mask));
        // Applied again for each case, since the comparison below is exact and requests of the
        // previous case would spoil it.
        UseScenario(AllServicesScenario(Sim()));
        auto pstCap = std::make_unique<OAG_MGR_IPC_CAP_S>();
        pstCap->u32Mask = c.u32Mask;
        ASSERT_EQ(Dev_GetIpcCap(stCam.Dev(), 0, pstCap.get()), 0u);
        EXPECT_EQ(Asked(Sim()), c.vecOps);
        // No kind outside the mask may be marked as read. With mask 8 (bit 3) any other bit fails
        // the test. The reverse is not demanded: a requested kind may stay unmarked, as it must be
        // free to do where it has no reader.
        EXPECT_EQ(pstCap->u32Read & ~c.u32Mask, 0u);
    }
}

TEST_F(OnvifCap, PrivateEncoderAndRestoreValues)
{
    UseScenario(AllServicesScenario(Sim()));
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam(OAG_LINEIN_PRIVATE, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(astRows), 0u);
    // A copy and not a reference: it is compared with the same stream after the capability read,
    // and a reference would compare the stream with itself.
    const OAG_ONVIF_STREAM_INFO_S stMainBefore = stCam.Kind()->astStream[0];

    auto pstCap = std::make_unique<OAG_MGR_IPC_CAP_S>();
    // Encoder (3), privacy masks (5) and recordings (13), which are the groups checked below.
    pstCap->u32Mask = (1u << 3) | (1u << 5) | (1u << 13);
    UseScenario(AllServicesScenario(Sim()));
    ASSERT_EQ(Dev_GetIpcCap(stCam.Dev(), 0, pstCap.get()), 0u);
    const OAG_MGR_IPC_CAP_S &st = *pstCap;
    /* H.265 offered: the automatic switch of a new channel may use it */
    EXPECT_EQ(st.u32EncodeCap & (1u << 7), 1u << 7);
    EXPECT_EQ(st.u8StreamCapValid, 1u);
    // Each mode the camera lists sets one bit: normal bit 0, basic bit 1, advanced bit 2. H.264
    // lists normal and basic, 1 + 2 = 3; H.265 lists normal and advanced, 1 + 4 = 5.
    EXPECT_EQ(st.au8SmartEncodeCap[0], 0x03u); /* normal, basic */
    EXPECT_EQ(st.au8SmartEncodeCap[1], 0x05u); /* normal, advanced */
    EXPECT_EQ(st.u8QualityLevelCap, 1u);
    // The EncodeCap number of the private encoder options, carried over unchanged.
    EXPECT_EQ(st.u32PlusCapWord, 12u);
    EXPECT_EQ(st.u32VinModeNum, 3u);
    EXPECT_EQ(st.astVinMode[2].u16Width, 1280u);
    EXPECT_EQ(st.u8MaskPresent, 1u);
    EXPECT_EQ(st.stMask.u8MaxNum, 4u);
    EXPECT_EQ(st.u8VideoRestore, 1u);
    /* the kind's own profiles keep what the open stored */
    EXPECT_EQ(stCam.Kind()->astStream[0].u32H265Offered, stMainBefore.u32H265Offered);
    EXPECT_EQ(stCam.Kind()->astStream[0].u8H264ExtModes, stMainBefore.u8H264ExtModes);

    /* a camera without recordings offers no restore */
    const std::string strNone = Sim().WriteFile(
        "nosum.xml", "<tse:GetRecordingSummaryResponse><tse:Summary><tt:DataFrom>2026-01-01T00:00:00Z</tt:DataFrom>"
                     "<tt:DataUntil>2026-01-01T00:00:00Z</tt:DataUntil><tt:NumberRecordings>0</tt:NumberRecordings>"
                     "</tse:Summary></tse:GetRecordingSummaryResponse>");
    // The open camera is kept and only the recording summary changes, so the different result
    // comes from this answer alone.
    UseScenario(AllServicesScenario(Sim(), "body GetRecordingSummary " + strNone + "\n"));
    // A new block starts zeroed. The one above already has the restore flag set, and reusing it
    // could not show what this read decides.
    auto pstNone = std::make_unique<OAG_MGR_IPC_CAP_S>();
    pstNone->u32Mask = 1u << 13;
    ASSERT_EQ(Dev_GetIpcCap(stCam.Dev(), 0, pstNone.get()), 0u);
    EXPECT_EQ(pstNone->u8VideoRestore, 0u);
}

/* Message 10115 as the camera manager builds it from a capability block:
 * every group asked for, the camera's stream count given. */
struct CapMsg {
    VMP_OBJ_PTR<VMP_UPLOAD_IPCCAP_INNER_MSG_S> pObj;
    // The steps depend on each other: the stream count settles the number of entries in the
    // variable groups, then the message is encoded at that size, and then the values are filled
    // into it. The stream count is not passed to the fill, so it has to be right at the sizing
    // step.
    CapMsg(const OAG_MGR_IPC_CAP_S &stCap, uint32_t u32Streams)
        : pObj(VMP_CreateUploadIpccapInnerMsg(0, nullptr, nullptr))
    {
        // A constructor cannot report the failure, so the object stays empty and the test must
        // check pObj before it uses the arrow operator.
        if (pObj == nullptr)
            return;
        // Bits 0 to 12 set, which asks for thirteen groups. A group without data is then still
        // present, and the test can check that it is zero.
        pObj->u32CapMask = 0x1FFF;
        OAG_Mgr_SizeIpcCapMsg(&stCap, u32Streams, pObj.get());
        // The asserting macros return from the function and do not compile in a constructor, so a
        // failure here is recorded and the test goes on.
        EXPECT_EQ(VMP_Encode_Req(pObj.get()), 0u);
        OAG_Mgr_FillIpcCapMsg(&stCap, pObj.get());
    }
    // The body of the destructor runs before the members are destroyed, so the encoded message is
    // freed while the object that points to it still exists.
    ~CapMsg()
    {
        if (pObj != nullptr)
            BP_FreeMsgData(pObj->pstReqMsg);
    }
    VMP_UPLOAD_IPCCAP_INNER_MSG_S *operator->() const { return pObj.get(); }
};

// Compares bytes, so it works on a whole structure and counts any padding as well. A length of
// zero gives true.
bool AllZero(const void *pv, size_t ulLen)
{
    const auto *pu8 = static_cast<const uint8_t *>(pv);
    for (size_t i = 0; i < ulLen; i++)
        if (pu8[i] != 0)
            return false;
    return true;
}

// The index counts 32-bit words, so index 3 reads bytes 12 to 15. Copying the bytes lets any
// structure be read this way without alignment or aliasing trouble. The caller must keep the index
// within the structure.
uint32_t Word(const void *pv, size_t ulIndex)
{
    uint32_t u32 = 0;
    memcpy(&u32, static_cast<const uint8_t *>(pv) + ulIndex * 4, 4);
    return u32;
}

// Takes the same four bytes as they are and reads them as a float; it does not convert an integer
// value. It is for structures that keep floats in words declared as integers.
float FloatWord(const void *pv, size_t ulIndex)
{
    float f = 0;
    memcpy(&f, static_cast<const uint8_t *>(pv) + ulIndex * 4, 4);
    return f;
}

/* The registry's reordering of IE 717 into the 65 words of the imaging
 * capability: record word r = IE word kFrom[r]; -1 (the floating-point
 * ranges) is not carried. */
constexpr int kImageFrom[65] = {
    0,  1,  5,  6,  2,  3,  4,  7,  8,  -1, -1, -1, -1, -1, -1, -1, -1, 20, 21, 22, 23, 24,
    12, 13, 14, 15, 16, 28, 29, 30, 31, 32, -1, -1, -1, -1, 17, 18, 19, 9,  10, 11, 25, 26,
    27, 33, -1, -1, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50,
};

TEST_F(OnvifCap, AudioAlarmImageAndSmartGroupsReachTheCapabilityMessage)
{
    // The four flags say which groups must carry data; a group whose flag is false is checked for
    // being empty instead. The smart flag alone is not enough for the rule-based detections, which
    // also need the expected line value to be nonzero.
    struct Case {
        const char *pszName;
        uint8_t u8Access;
        uint32_t u32Mask; /* private kind: the kinds asked for */
        std::string strFaults;
        uint32_t u32Streams;
        bool bImage, bAudio, bAnalytics, bSmart;
        uint32_t u32AudioEntries;
        uint32_t u32SmartAudio, u32SmartLine; /* IE 797 word 0, IE 843 word at 80 */
    };
    OAG_Onvif_SmartAlarm_Ctor(); /* the smart capability hook as start-up fills it */
    // Bits 0 to 14, so it also asks for kinds that have no reader and for the fisheye kind the
    // camera lacks; none of these may make the read fail.
    const uint32_t kAllKinds = 0x7FFF;
    // Audio entries follow the stream count but never fall below one once audio was read: 3
    // streams give 3, 0 streams give 1. Where audio was not asked for or was refused there are
    // none, even with 2 streams.
    const Case kCases[] = {
        {"ONVIF kind: image, audio and analytics, no smart detections", OAG_LINEIN_ONVIF, 0, "", 3, true, true, true,
         false, 3, 0, 0},
        {"private kind, every kind", OAG_LINEIN_PRIVATE, kAllKinds, "", 3, true, true, true, true, 3, 1, 1},
        {"private kind, a camera without streams still has one audio entry", OAG_LINEIN_PRIVATE, 1u << 11, "", 0,
         false, true, false, false, 1, 0, 0},
        {"private kind, image only", OAG_LINEIN_PRIVATE, 1u << 1, "", 2, true, false, false, false, 0, 0, 0},
        {"private kind, analytics without rules: audio detection only", OAG_LINEIN_PRIVATE, 1u << 8,
         "fault GetSupportedRules Refused\n", 2, false, false, true, true, 0, 1, 0},
        {"private kind, analytics modules refused: nothing carried", OAG_LINEIN_PRIVATE, 1u << 8,
         "fault GetAnalyticsModules Refused\nfault GetSupportedAnalyticsModules Refused\n"
         "fault GetSupportedRules Refused\n",
         2, false, false, false, true, 0, 0, 0},
        {"ONVIF kind, imaging and audio refused", OAG_LINEIN_ONVIF, 0,
         "fault GetOptions Refused\nfault GetAudioEncoderConfigurationOptions Refused\n", 2, false, false, true,
         false, 0, 0, 0},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.pszName);
        // The open runs without faults, so each case starts from a fully opened camera and the
        // refusals touch the capability read alone.
        UseScenario(AllServicesScenario(Sim()));
        OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
        KindCamera stCam(c.u8Access, Sim().DeviceUrl());
        ASSERT_EQ(stCam.Open(astRows), 0u);
        // A refused operation is still logged as a request: the cases that refuse
        // GetSupportedRules expect to find it in the log below.
        UseScenario(AllServicesScenario(Sim(), c.strFaults));
        auto pstCap = std::make_unique<OAG_MGR_IPC_CAP_S>();
        pstCap->u32Mask = c.u32Mask;
        ASSERT_EQ(Dev_GetIpcCap(stCam.Dev(), 0, pstCap.get()), 0u);
        const OAG_MGR_IPC_CAP_S &st = *pstCap;
        /* the ONVIF kind never asks for the smart detections */
        EXPECT_EQ(Sim().Requests("GetSupportedRules").empty(), c.u8Access == OAG_LINEIN_ONVIF || c.u32Mask == 1u << 1 ||
                                                                 c.u32Mask == 1u << 11);
        CapMsg stMsg(st, c.u32Streams);
        ASSERT_NE(stMsg.pObj, nullptr);

        /* IE 717: the registry rebuilds the imaging capability word for word */
        const VMP_IMAGE_CAP_S *pstImg = stMsg->stImageCap.Body();
        ASSERT_NE(pstImg, nullptr);
        if (c.bImage) {
            // Goes through the record and looks up each word's place in the message: record word 2
            // is expected at message word 5, record word 17 at message word 20. Entries of -1 are
            // skipped.
            for (int r = 0; r < 65; r++) {
                if (kImageFrom[r] >= 0) {
                    EXPECT_EQ(Word(pstImg, static_cast<size_t>(kImageFrom[r])), Word(&st.stImaging, r)) << "word " << r;
                }
            }
            EXPECT_EQ(Word(pstImg, 3), 1u); /* sharpness adjustable */
            // The mapping ends at message word 50, so words 51 to 61 have no source and must be
            // left at zero.
            EXPECT_TRUE(AllZero(&pstImg->au32Value[51], 11 * 4));
        } else {
            // The group is in the message even when imaging was not read, and then it must hold no
            // leftovers.
            EXPECT_TRUE(AllZero(pstImg, sizeof(*pstImg)));
        }

        /* IE 598: one entry per stream, entry i with bit i of the audio mask */
        ASSERT_EQ(stMsg->stAudioCap.Count(), c.u32AudioEntries);
        // Entries differ in the audio bit only; the encodings and sample rates are the camera's
        // and repeat in each. A mask of 5 would give the bits 1, 0, 1 for three streams.
        for (uint32_t i = 0; i < c.u32AudioEntries; i++) {
            const VMP_AUDIO_CAP_S &a = *stMsg->stAudioCap.At(i);
            EXPECT_EQ(a.u8AudioBit, (st.stAudio.u8AudioMask >> i) & 1u) << i;
            EXPECT_EQ(a.au8Cap1[0], st.stAudio.u8EncodingBits);
            EXPECT_NE(a.au8Cap1[0], 0u);
            EXPECT_EQ(a.au8Cap1[2], st.stAudio.u8SampleRateBits);
            EXPECT_NE(a.au8Cap1[2], 0u); /* 8 and 16 kHz */
            EXPECT_EQ(a.u8Cap7, 1u);
            EXPECT_EQ(a.u8Cap8, 1u);
        }
        if (c.u8Access == OAG_LINEIN_PRIVATE && c.u32AudioEntries > 0) {
            EXPECT_EQ(stMsg->stAudioCap.At(0)->u8AudioBit, 1u); /* profile 0 carries audio */
        }

        /* IE 596 and IE 680: the simulator's 22 x 18 cell grid and tamper
         * detector with their transformations (-1.5 and 2.7 truncated) */
        const VMP_ALARM_CAP_S *pstAlarm = stMsg->stAlarmCap.Body();
        const VMP_ALARM4ONVIF_CAP_S *pstTrans = stMsg->stAlarm4OnvifCap.Body();
        ASSERT_NE(pstAlarm, nullptr);
        ASSERT_NE(pstTrans, nullptr);
        if (c.bAnalytics) {
            // The columns and rows of the cell grid are at positions 3 and 4. Only these seven
            // bytes are compared; the rest of the group is left open.
            const uint8_t au8Want[7] = {0xFF, 1, 0, 22, 18, 1, 1};
            EXPECT_EQ(memcmp(pstAlarm->au8Cap, au8Want, sizeof(au8Want)), 0);
            // The words are unsigned, so the cast is needed to see the negative numbers. The
            // conversion cuts toward zero: -1.5 becomes -1 and not -2, and 2.7 becomes 2.
            EXPECT_EQ(static_cast<int32_t>(pstTrans->au32Value[0]), -1);
            EXPECT_EQ(static_cast<int32_t>(pstTrans->au32Value[1]), -1);
            EXPECT_EQ(static_cast<int32_t>(pstTrans->au32Value[2]), -1);
            EXPECT_EQ(static_cast<int32_t>(pstTrans->au32Value[3]), 2);
            // The first four words are whole numbers and the next four are floats, hence the other
            // reader. The value is 2 / 22: the 22 columns share a width of 2, the span from -1 to
            // 1.
            EXPECT_NEAR(FloatWord(pstTrans, 4), 0.090909f, 1e-6);
            EXPECT_NEAR(FloatWord(pstTrans, 6), 0.002f, 1e-7);
            EXPECT_NEAR(FloatWord(pstTrans, 7), 0.003f, 1e-7);
        } else {
            EXPECT_EQ(pstAlarm->au8Cap[0], 0u);
            EXPECT_EQ(pstAlarm->au8Cap[5], 0u);
            // Sixteen bytes from word 4 are the four scale floats. The first four words are not
            // checked here.
            EXPECT_TRUE(AllZero(&pstTrans->au32Value[4], 16)); /* no scale learnt */
        }

        /* IE 797 and IE 843: the smart detections the private kind read */
        const VMP_ALARM_EXTERN_CAP_S *pstExt = stMsg->stAlarmExternCap.Body();
        const VMP_SMART_ALARM_CAP_S *pstSmart = stMsg->stSmartAlarmCap.Body();
        ASSERT_NE(pstExt, nullptr);
        ASSERT_NE(pstSmart, nullptr);
        EXPECT_EQ(pstExt->u32Cap0, c.u32SmartAudio);
        // The second value comes along with audio detection: 400 where the camera offers it and
        // zero where it does not.
        EXPECT_EQ(pstExt->u16Cap6, c.u32SmartAudio != 0 ? 400u : 0u);
        // Audio detection and the rule-based detections are learnt separately. With the rules
        // refused the audio value is still 1 while this one is 0.
        EXPECT_EQ(pstSmart->u32Cap80, c.u32SmartLine);
        if (c.bSmart && c.u32SmartLine != 0) {
            EXPECT_EQ(pstSmart->u32Cap0, 1u);   /* face */
            EXPECT_EQ(pstSmart->u32Cap36, 1u);  /* intrusion */
            EXPECT_EQ(pstSmart->u16Cap40, 1u);
            EXPECT_EQ(pstSmart->u16Cap42, 10u);
            EXPECT_EQ(pstSmart->u16Cap44, 1u);
            EXPECT_EQ(pstSmart->u16Cap46, 100u);
            EXPECT_EQ(pstSmart->u32Cap116, 1u); /* people counting */
        } else {
            // Holds for the ONVIF kind, for masks without analytics and for refused rules alike:
            // without the rules none of the detections in this group may show, even if audio
            // detection was found.
            EXPECT_TRUE(AllZero(pstSmart, sizeof(*pstSmart)));
        }
    }
}

} // namespace
