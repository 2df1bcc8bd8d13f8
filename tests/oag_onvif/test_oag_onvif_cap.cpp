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
#include "src/oag/oag_onvif_kind.h"
#include "tests/oag_onvif/kind_camera.h"
#include "tests/oag_onvif/kind_scenario.h"
#include "tests/onvif/onvif_test_env.h"

namespace {

using OnvifCap = OnvifSimSuite;

/* Operations of the capability readers, by kind. */
const std::vector<std::string> kImageOps = {"GetOptions", "GetVideoSourceConfigurationOptions"};
const std::vector<std::string> kEncoderOps = {"GetVideoEncoderConfigurationOptions"};
const std::vector<std::string> kPrivEncoderOps = {"PlusGetVideoEncoderConfigurationOptions", "GetVideoSourceModes"};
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
                                          "GetAudioEncoderConfigurationOptions",
                                          "GetPresetTourOptions",
                                          "GetRecordingSummary"};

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
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam(OAG_LINEIN_ONVIF, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(astRows), 0u);
    /* the kind's motion slot asks the camera only once a detector is known */
    OAG_MOV_DETECT_S stMotion = {};
    stMotion.u32Enable = 1;
    UseScenario(AllServicesScenario(Sim()));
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
    EXPECT_EQ(st.u8PtzPresent, stCam.Kind()->stPtz.u32OptionsValid);
    EXPECT_EQ(st.u8VideoRestore, 1u);
    EXPECT_EQ(st.u32EncodeCap, 0u);

    UseScenario(AllServicesScenario(Sim()));
    EXPECT_EQ(Dev_SetMovDetect(stCam.Dev(), 0, &stMotion), 0u);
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
    UseScenario("fault GetRelayOutputOptions Refused\nfault GetPresetTourOptions Refused\n");
    ASSERT_EQ(Dev_GetIpcCap(stCam.Dev(), 0, pstCap.get()), 0u);
    const OAG_MGR_IPC_CAP_S &st = *pstCap;
    EXPECT_EQ(st.au16RelayDelay[0], 5u);
    EXPECT_EQ(st.au16RelayDelay[1], 3600u);
    EXPECT_EQ(st.u32Read & (1u << OAG_CAP_KIND_ALARM_IO), 0u);
    ASSERT_EQ(st.u8PtzPresent, 1u);
    EXPECT_EQ(st.stPtz.u16MinStay, 1u);
    EXPECT_EQ(st.stPtz.u16MaxStay, 30u);
    /* the encoder and audio kinds still read after the failures */
    EXPECT_EQ(st.u8EncoderPresent, 1u);
    EXPECT_NE(st.u32Read & (1u << OAG_CAP_KIND_AUDIO), 0u);
}

TEST_F(OnvifCap, PrivateKindReadsTheKindsOfTheMask)
{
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
        {1u << 8, {"GetAnalyticsModules"}},
        {1u << 11, {"GetAudioEncoderConfigurationOptions"}},
        {1u << 12, {"GetPresetTourOptions"}},
        {1u << 13, {"GetRecordingSummary"}},
        /* no fisheye feature: nothing asked, nothing failed */
        {1u << 14, {}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE("mask " + std::to_string(c.u32Mask));
        UseScenario(AllServicesScenario(Sim()));
        auto pstCap = std::make_unique<OAG_MGR_IPC_CAP_S>();
        pstCap->u32Mask = c.u32Mask;
        ASSERT_EQ(Dev_GetIpcCap(stCam.Dev(), 0, pstCap.get()), 0u);
        EXPECT_EQ(Asked(Sim()), c.vecOps);
        EXPECT_EQ(pstCap->u32Read & ~c.u32Mask, 0u);
    }
}

TEST_F(OnvifCap, PrivateEncoderAndRestoreValues)
{
    UseScenario(AllServicesScenario(Sim()));
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam(OAG_LINEIN_PRIVATE, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(astRows), 0u);
    const OAG_ONVIF_STREAM_INFO_S stMainBefore = stCam.Kind()->astStream[0];

    auto pstCap = std::make_unique<OAG_MGR_IPC_CAP_S>();
    pstCap->u32Mask = (1u << 3) | (1u << 5) | (1u << 13);
    UseScenario(AllServicesScenario(Sim()));
    ASSERT_EQ(Dev_GetIpcCap(stCam.Dev(), 0, pstCap.get()), 0u);
    const OAG_MGR_IPC_CAP_S &st = *pstCap;
    /* H.265 offered: the automatic switch of a new channel may use it */
    EXPECT_EQ(st.u32EncodeCap & (1u << 7), 1u << 7);
    EXPECT_EQ(st.u8StreamCapValid, 1u);
    EXPECT_EQ(st.au8SmartEncodeCap[0], 0x03u); /* normal, basic */
    EXPECT_EQ(st.au8SmartEncodeCap[1], 0x05u); /* normal, advanced */
    EXPECT_EQ(st.u8QualityLevelCap, 1u);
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
    UseScenario(AllServicesScenario(Sim(), "body GetRecordingSummary " + strNone + "\n"));
    auto pstNone = std::make_unique<OAG_MGR_IPC_CAP_S>();
    pstNone->u32Mask = 1u << 13;
    ASSERT_EQ(Dev_GetIpcCap(stCam.Dev(), 0, pstNone.get()), 0u);
    EXPECT_EQ(pstNone->u8VideoRestore, 0u);
}

} // namespace
