/*
 * The ONVIF camera kind against the device simulator: the open sequence
 * and what it keeps, a camera without PTZ service, mandatory and optional
 * steps failing, and the slots that answer from the kind data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "src/oag/oag_mgr_alarm.h"
#include "src/oag/oag_onvif_kind.h"
#include "platform/cfg/cfg.h"
#include "platform/drv/drv.h"
#include "src/frame/core_res.h"
#include "src/ptz/ptz_cfg.h"
#include "tests/oag_onvif/kind_camera.h"
#include "tests/oag_onvif/kind_scenario.h"
#include "tests/onvif/onvif_test_env.h"

namespace {

/* The simulator's capabilities without a PTZ service. */
const char kNoPtzCaps[] =
    "<tds:GetCapabilitiesResponse><tds:Capabilities>"
    "<tt:Device><tt:XAddr>{XADDR}/onvif/device_service</tt:XAddr><tt:IO><tt:InputConnectors>1"
    "</tt:InputConnectors><tt:RelayOutputs>1</tt:RelayOutputs></tt:IO></tt:Device>"
    "<tt:Events><tt:XAddr>{XADDR}/onvif/event_service</tt:XAddr><tt:WSSubscriptionPolicySupport>false"
    "</tt:WSSubscriptionPolicySupport><tt:WSPullPointSupport>false</tt:WSPullPointSupport>"
    "<tt:WSPausableSubscriptionManagerInterfaceSupport>false</tt:WSPausableSubscriptionManagerInterfaceSupport>"
    "</tt:Events>"
    "<tt:Media><tt:XAddr>{XADDR}/onvif/media_service</tt:XAddr><tt:StreamingCapabilities>"
    "<tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true"
    "</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>"
    "</tds:Capabilities></tds:GetCapabilitiesResponse>";

using OnvifKind = OnvifSimSuite;

/* Two rows of the same manufacturer: the COMMON row first wins. */
struct TopicTable {
    // Both rows point at this one-entry list inside the same object, so the rows are valid only
    // while the table lives. The tests declare the table before their KindCamera, which means the
    // camera is destroyed first and the rows outlast it.
    OAG_ONVIF_ALARM_PARSE_CFG_S astTopic[1] = {};
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    TopicTable()
    {
        astTopic[0].s32AlarmType = 1;
        strcpy(astTopic[0].szTopic, "tns1:VideoAnalytics/MotionDetection");
        // Row 1 names the very model and firmware the simulator reports, row 0 only the general
        // COMMON entry. Finding COMMON after an open therefore shows that list order decides, not
        // the closer match. The manufacturer is written "simcam" while the camera says "SimCam",
        // so the match must also ignore case.
        for (int i = 0; i < 2; i++) {
            strcpy(astRows[i].szManufacturer, "simcam");
            strcpy(astRows[i].szModel, i == 0 ? "COMMON" : "SIM-1");
            strcpy(astRows[i].szFirmware, i == 0 ? "any" : "1.0.0");
            astRows[i].u32TopicNum = 1;
            astRows[i].pstTopic = astTopic;
        }
    }
};

// Opens one camera against the simulator's default answers and looks at the result from two sides:
// first the kind data the open filled in, then the record the basic-information slot builds for
// callers. The values in both must agree, for example the stream address of profile 0.
TEST_F(OnvifKind, OpenSequenceKeepsAddressesStreamsAndPtz)
{
    TopicTable stTable;
    KindCamera stCam(OAG_LINEIN_ONVIF, Sim().DeviceUrl());
    ASSERT_NE(stCam.Dev(), nullptr);
    // The kind data below is filled by the open, so a failed open has to end the test here rather
    // than let every later check fail on empty fields.
    ASSERT_EQ(stCam.Open(stTable.astRows), 0u);
    OAG_ONVIF_DEV_S *pst = stCam.Kind();
    EXPECT_EQ(pst->u32Opened, 1u);
    EXPECT_EQ(stCam.ChlNum(), 1u);
    EXPECT_STREQ(pst->stDevInfo.szManufacturer, "SimCam");
    /* The COMMON row listed first is the camera's. */
    EXPECT_STREQ(pst->stAlarmCfg.szModel, "COMMON");
    // Only the path part is searched for, because the simulator puts its own host and port in
    // front of it.
    EXPECT_NE(std::string(pst->stService.stMedia.szAddr).find("media_service"), std::string::npos);
    EXPECT_EQ(pst->stService.stEvents.u32Present, 1u);
    EXPECT_EQ(std::string(pst->astStream[0].szUdpUri), Sim().StreamUrl("stream"));
    EXPECT_EQ(pst->astStream[0].u32Valid, 1u);
    EXPECT_EQ(pst->astStream[1].u32Valid, 1u);
    EXPECT_NE(pst->stPtz.u32OptionsValid, 0u);
    EXPECT_EQ(pst->stPtz.u32ChlNum, 5u);
    EXPECT_NE(std::string(pst->astStream[0].szSnapUri).find("/snap.jpg"), std::string::npos);
    /* The relay is switched inactive at open. */
    EXPECT_FALSE(Sim().Requests("SetRelayOutputState").empty());

    // The record starts zeroed, so each field checked below was put there by the slot.
    OAG_DEV_PARAM_S stInfo = {};
    ASSERT_EQ(Dev_GetDevBasicInfo(stCam.Dev(), 0, &stInfo), 0u);
    EXPECT_STREQ(stInfo.szManufacturer, "SimCam");
    EXPECT_STREQ(stInfo.szModel, "SIM-1");
    EXPECT_GE(stInfo.u32StreamNum, 2u);
    EXPECT_EQ(std::string(stInfo.astProfile[0].szUdpUrl), Sim().StreamUrl("stream"));
    EXPECT_EQ(stInfo.astProfile[1].u8StreamKind, 1u);
    EXPECT_EQ(stInfo.u32PtzFlag, 1u);
    // A missing output record is answered with 102 even though the camera is open and readable.
    EXPECT_EQ(Dev_GetDevBasicInfo(stCam.Dev(), 0, nullptr), 102u);
}

/* A new tour on the camera takes the slot after the cruises the recorder
 * keeps for the channel: defined ones among those counted. */
TEST_F(OnvifKind, OpenReadsTheRecordersCruiseCountOfTheChannel)
{
    // The order of this set-up matters: the cruise descriptors are registered, the configuration
    // is started with them, the record is written, and only then is the camera opened, because the
    // open is what reads the count.
    uint32_t u32Descs = 0;
    const CFG_DESC_S *pastDescs = PTZ_CfgDescs(&u32Descs);
    ASSERT_EQ(0u, Cfg_RegDescs(pastDescs, u32Descs));
    ASSERT_EQ(0u, Cfg_Init(CFG_INIT_NORMAL));
    CFG_CRUISE_S stRec{};
    // The record is stored under this channel's resource code. The slot expected below comes out
    // right only when the camera opens on the same channel, so this index and the one KindCamera
    // uses have to stay in step.
    CORE_GetChlResCode(DEV_GET_ACHANN_NUM() + 5, &stRec.stResCode);
    // The count of 3 covers entries 0, 1 and 2, of which 0 and 2 are enabled, so the answer is 2.
    // A reader that ignored the count would find entries 0, 2 and 3 and return 3; one that ignored
    // the enable words would also return 3. Both mistakes are caught by the same record.
    stRec.u32Num = 3;
    stRec.astCruise[0].u32Enable = 1;
    stRec.astCruise[2].u32Enable = 1;
    stRec.astCruise[3].u32Enable = 1; /* beyond the count */
    ASSERT_EQ(0u, Cfg_Set(CFG_CRUISE_QUERYCMD, &stRec));

    TopicTable stTable;
    KindCamera stCam(OAG_LINEIN_ONVIF, Sim().DeviceUrl());
    ASSERT_NE(stCam.Dev(), nullptr);
    // The result and the slot are kept in variables and judged only after Cfg_DeInit, because a
    // failing ASSERT returns from the test at once and would leave the configuration running for
    // the tests that follow.
    const uint32_t u32Open = stCam.Open(stTable.astRows);
    // When there is no kind data the slot becomes 0xFFFF, which fails the comparison with 2
    // instead of reading through a null pointer.
    const uint16_t u16Slot = stCam.Kind() != nullptr ? stCam.Kind()->stPtz.u16NextTourSlot : 0xFFFF;
    (void)Cfg_DeInit();
    ASSERT_EQ(0u, u32Open);
    EXPECT_EQ(2u, u16Slot);

    uint16_t u16Num = 9;
    // Neither name ends in a channel number: the first stops after its letters, the second has a
    // letter where the number belongs. Both are refused with 102.
    EXPECT_EQ(102u, OAG_Onvif_GetCruiseNumOnNVR("IP", &u16Num));
    EXPECT_EQ(102u, OAG_Onvif_GetCruiseNumOnNVR("IPCx", &u16Num));
}

/* The basic-information read takes what the load puts: the camera's
 * overlays, image settings, alarm input and relay, PTZ option and preset
 * tokens; a group whose camera call fails keeps its read flag 0, so the
 * record keeps what it had (an unread preset list clears no presets). */
TEST_F(OnvifKind, BasicInfoReadsOverlaysImageIoPtzAndPresets)
{
    // Three overlays in a fixed order: the clock, then two plain texts. The first plain text
    // becomes the channel name and the next one a free text, so the expected tokens are time,
    // name, text. ONVIF positions run from -1 to 1 with y pointing up, while the record counts 0
    // to 10000 from the top left: x = -1 becomes 0, and y = -1 becomes (1 + 1) / 2 * 10000 =
    // 10000.
    const std::string strOsds =
        "<trt:GetOSDsResponse><trt:OSDs token=\"osd-time\"><tt:VideoSourceConfigurationToken>vsc0"
        "</tt:VideoSourceConfigurationToken><tt:Type>Text</tt:Type><tt:Position><tt:Type>Custom</tt:Type>"
        "<tt:Pos x=\"-1\" y=\"1\"/></tt:Position><tt:TextString><tt:Type>DateAndTime</tt:Type></tt:TextString>"
        "</trt:OSDs><trt:OSDs token=\"osd-name\"><tt:VideoSourceConfigurationToken>vsc0"
        "</tt:VideoSourceConfigurationToken><tt:Type>Text</tt:Type><tt:Position><tt:Type>Custom</tt:Type>"
        "<tt:Pos x=\"0\" y=\"0\"/></tt:Position><tt:TextString><tt:Type>Plain</tt:Type><tt:PlainText>Gate 1"
        "</tt:PlainText></tt:TextString></trt:OSDs><trt:OSDs token=\"osd-dock\"><tt:VideoSourceConfigurationToken>"
        "vsc0</tt:VideoSourceConfigurationToken><tt:Type>Text</tt:Type><tt:Position><tt:Type>Custom</tt:Type>"
        "<tt:Pos x=\"0\" y=\"-1\"/></tt:Position><tt:TextString><tt:Type>Plain</tt:Type><tt:PlainText>Dock"
        "</tt:PlainText></tt:TextString></trt:OSDs></trt:GetOSDsResponse>";
    const std::string strOsdFile = Sim().WriteFile("osds.xml", strOsds);
    const std::string strCaps = "body GetCapabilities " + Sim().WriteFile("allcaps.xml", kAllCaps) + "\n";
    struct {
        const char *pszName;
        std::string strScenario;
        // These are the expected read flags, not counts: 1 means the group was read from the
        // camera, 0 that its call was refused.
        uint32_t u32Osd, u32Presets;
    } const kCases[] = {
        {"everything answers", strCaps + "body GetOSDs " + strOsdFile + "\n", 1, 1},
        {"overlays refused", strCaps + "fault GetOSDs Something else\n", 0, 1},
        {"presets refused at open", strCaps + "body GetOSDs " + strOsdFile + "\nfault GetPresets Something else\n", 1,
         0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszName);
        // The scenario is set before the camera is created and opened, since the open already asks
        // for the capabilities and the presets. A preset fault set after the open would come too
        // late to clear the flag.
        UseScenario(c.strScenario);
        TopicTable stTable;
        KindCamera stCam(OAG_LINEIN_ONVIF, Sim().DeviceUrl());
        ASSERT_EQ(stCam.Open(stTable.astRows), 0u);
        // make_unique zeroes the record, so a read flag of 0 afterwards means that the load did
        // not set it.
        auto pstInfo = std::make_unique<OAG_DEV_PARAM_S>();
        ASSERT_EQ(Dev_GetDevBasicInfo(stCam.Dev(), 0, pstInfo.get()), 0u);
        const OAG_DEV_PARAM_S &st = *pstInfo;
        /* the image settings the display slot reads too */
        EXPECT_EQ(st.u32ImageRead, 1u);
        uint8_t au8Display[12] = {};
        ASSERT_EQ(Dev_GetDisplayParam(stCam.Dev(), 0, au8Display), 0u);
        // A non-zero first byte rules out that the comparison below passes merely because both
        // buffers were left empty.
        EXPECT_NE(au8Display[0], 0u);
        EXPECT_EQ(memcmp(st.au8Display, au8Display, 4), 0);
        EXPECT_EQ(st.u32OsdRead, c.u32Osd);
        if (c.u32Osd == 1) {
            EXPECT_STREQ(st.stOsd.szName, "Gate 1");
            EXPECT_EQ(st.stOsd.u32NameEnable, 1u);
            EXPECT_EQ(st.stOsd.u32TimeEnable, 1u);
            EXPECT_EQ(st.stOsd.u32TimeX, 0u);
            ASSERT_EQ(st.stOsd.u32TextNum, 1u);
            EXPECT_STREQ(st.stOsd.astText[0].szText, "Dock");
            EXPECT_EQ(st.stOsd.astText[0].u32Y, 10000u);
            EXPECT_STREQ(st.stOsd.aszToken[0], "osd-time");
            EXPECT_STREQ(st.stOsd.aszToken[1], "osd-name");
            EXPECT_STREQ(st.stOsd.aszToken[2], "osd-dock");
        }
        EXPECT_EQ(st.u32IoRead, 1u);
        ASSERT_EQ(st.u32AlarmInNum, 1u);
        EXPECT_STREQ(st.astAlarmIn[0].szName, "in0");
        ASSERT_EQ(st.u32RelayNum, 1u);
        EXPECT_STREQ(st.astRelay[0].szName, "relay0");
        EXPECT_EQ(st.astRelay[0].u32DelaySec, 5u);
        EXPECT_EQ(st.u32PtzInfoRead, 1u);
        EXPECT_EQ(st.u16PtzTimeout, 90u);
        EXPECT_EQ(st.afPtzRange[6], 0.5f);
        EXPECT_EQ(st.afPtzRange[8], 0.75f);
        EXPECT_EQ(st.u32PresetRead, c.u32Presets);
        // Two presets are listed, so the third token must be empty. With the flag at 0 the tokens
        // are not looked at, because an unread list says nothing about which presets exist.
        if (c.u32Presets == 1) {
            EXPECT_STREQ(st.aszPresetToken[0], "p1");
            EXPECT_STREQ(st.aszPresetToken[1], "p2");
            EXPECT_STREQ(st.aszPresetToken[2], "");
        }
    }
}

// The capabilities answer has no PTZ entry, so the open must leave out the PTZ queries instead of
// sending them and failing. The missing service then shows up in two places: the PTZ flag of the
// basic information is 0, and creating a preset is refused with 100.
TEST_F(OnvifKind, CameraWithoutPtzServiceOpens)
{
    UseScenario("body GetCapabilities " + Sim().WriteFile("noptz.xml", kNoPtzCaps) + "\n");
    TopicTable stTable;
    KindCamera stCam(OAG_LINEIN_ONVIF, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(stTable.astRows), 0u);
    EXPECT_TRUE(Sim().Requests("PtzGetConfigurationOptions").empty());
    EXPECT_TRUE(Sim().Requests("PtzGetNode").empty());
    OAG_DEV_PARAM_S stInfo = {};
    ASSERT_EQ(Dev_GetDevBasicInfo(stCam.Dev(), 0, &stInfo), 0u);
    EXPECT_EQ(stInfo.u32PtzFlag, 0u);
    uint8_t u8Preset = 0;
    EXPECT_EQ(Dev_CreatePreset(stCam.Dev(), 0, &u8Preset), 100u);
}

TEST_F(OnvifKind, MandatoryStepsEndTheOpenOptionalStepsAreSkipped)
{
    struct {
        const char *pszName;
        const char *pszScenario;
        const char *pszPasswd;
        // The exact code matters only for 0, 50801 and 50001. For the rows with 112 the check
        // below accepts any failure, so the number there merely marks a step that must end the
        // open.
        uint32_t u32Ret;
    } const kCases[] = {
        {"wrong password", "", "wrong", 50801},
        {"device information fault", "fault GetDeviceInformation Something else\n", "secret", 50001},
        {"capabilities fault", "fault GetCapabilities Something else\n", "secret", 112},
        {"profiles fault", "fault GetProfiles Something else\n", "secret", 112},
        {"mac fault", "fault GetNetworkInterfaces Something else\n", "secret", 0},
        {"relay fault", "fault GetRelayOutputs Something else\n", "secret", 0},
        {"snapshot fault", "fault GetSnapshotUri Something else\n", "secret", 0},
        {"ptz options fault", "fault PtzGetConfigurationOptions Something else\n", "secret", 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszName);
        // Each row installs its own scenario before its own camera is created, so a fault from one
        // row cannot reach the next.
        UseScenario(c.pszScenario);
        TopicTable stTable;
        KindCamera stCam(OAG_LINEIN_ONVIF, Sim().DeviceUrl(), c.pszPasswd);
        uint32_t u32Ret = stCam.Open(stTable.astRows);
        if (c.u32Ret == 0 || c.u32Ret == 50801 || c.u32Ret == 50001) {
            EXPECT_EQ(u32Ret, c.u32Ret);
        } else {
            EXPECT_NE(u32Ret, 0u);
        }
        // The kind data can still be read after a failed open, and its opened flag must agree with
        // the result: 1 for the optional steps that were skipped, 0 for the mandatory ones that
        // ended the open.
        EXPECT_EQ(stCam.Kind()->u32Opened, c.u32Ret == 0 ? 1u : 0u);
    }
}

TEST_F(OnvifKind, SlotsAnsweringFromTheKindData)
{
    TopicTable stTable;
    KindCamera stCam(OAG_LINEIN_ONVIF, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(stTable.astRows), 0u);
    EXPECT_EQ(Dev_GetFirstChlNo(stCam.Dev()), 1);
    uint8_t u8State = 1;
    // ONVIF outputs count from 1 and the simulator has one relay. Number 3 lies beyond it and 0
    // lies below the first, so both are refused with 102.
    EXPECT_EQ(Dev_ActAlarmOut(stCam.Dev(), 3, &u8State), 102u);
    EXPECT_EQ(Dev_ActAlarmOut(stCam.Dev(), 0, &u8State), 102u);
    char szPath[256] = {};
    EXPECT_EQ(Dev_GetSnapshot(stCam.Dev(), "", 0, szPath), 102u);
    EXPECT_EQ(Dev_GetSnapshot(stCam.Dev(), "", 4, szPath), 102u);
    /* Alarm state: a motion alarm on channel 2 stands until cleared. */
    {
        // The inner block releases the mutex before the slots are called. A std::mutex cannot be
        // taken twice by one thread, so a slot that locks the kind data would hang if the lock
        // were still held. Index 1 stands for channel 2.
        std::lock_guard<std::mutex> lock(stCam.Kind()->mtxKind);
        stCam.Kind()->au32MotionActive[1] = 1;
    }
    // The request holds the channel and the alarm type. {2, 1} finds the motion alarm set above
    // and gives 0, {1, 1} is a channel without a standing alarm and gives 51045, and {2, 9} is a
    // type the slot does not know and gives 51036.
    OAG_ALARM_STATE_REQ_S stReq = {2, 1};
    EXPECT_EQ(Dev_GetAlarmInfo(stCam.Dev(), 0, &stReq), 0u);
    stReq = {1, 1};
    EXPECT_EQ(Dev_GetAlarmInfo(stCam.Dev(), 0, &stReq), 51045u);
    stReq = {2, 9};
    EXPECT_EQ(Dev_GetAlarmInfo(stCam.Dev(), 0, &stReq), 51036u);
    Dev_ClearAlarmControl(stCam.Dev(), 0, nullptr);
    stReq = {2, 1};
    EXPECT_EQ(Dev_GetAlarmInfo(stCam.Dev(), 0, &stReq), 51045u);
    // Slots the ONVIF kind does not offer answer 50004 even for a null argument, so this refusal
    // comes before any look at the parameters.
    for (OAG_DEV_CFG_PF pfn : {Dev_SetDevIpCfg, Dev_GetAudioDetect, Dev_SetLineCrossDetect, Dev_GetPeopleCount,
                               Dev_SetFishEyeConfig, Dev_SetPtzGuard})
        EXPECT_EQ(pfn(stCam.Dev(), 0, nullptr), 50004u);
}

// These conversions work on their arguments alone, so the test needs neither the simulator nor an
// open camera.
TEST(OnvifKindUnit, QualityLevelsAndRelayNarrowing)
{
    const uint16_t au16Range[2] = {0, 10};
    struct {
        float fQuality;
        uint32_t u32Level;
    } const kLevels[] = {{10, 0}, {5, 12}, {0, 31}, {1, 28}, {3, 20}, {7, 4}};
    // Higher quality gives a lower level. The rows fit 32 - 4 * quality, held within 0 to 31:
    // quality 5 gives 12, quality 0 would give 32 and is cut to 31, and quality 10 would give -8
    // and is raised to 0.
    for (const auto &c : kLevels) {
        // 99 is outside the range of levels, so a call that reports success without writing its
        // result is noticed.
        uint32_t u32Level = 99;
        EXPECT_EQ(OAG_Onvif_ConverVideoQuality(c.fQuality, au16Range, &u32Level), 0u);
        EXPECT_EQ(u32Level, c.u32Level) << c.fQuality;
    }
    EXPECT_EQ(OAG_Onvif_ConverVideoQuality(1, nullptr, nullptr), 102u);

    OAG_ONVIF_RELAY_OUTPUTS_S stRelay = {};
    stRelay.u16Num = 2;
    strcpy(stRelay.astOutput[0].szToken, "r0");
    strcpy(stRelay.astOutput[1].szToken, "r1");
    OAG_ONVIF_RELAY_OUTPUTS_S stCopy = stRelay;
    // The arguments are the number of channels and the zero-based index of this one. With a single
    // channel the index plays no part and both relays stay.
    OAG_Onvif_RelayOutput2MultiChl(1, 1, &stCopy);
    EXPECT_EQ(stCopy.u16Num, 2u);
    stCopy = stRelay;
    // One of four channels keeps just the relay at its own index, moved to the front: index 1
    // leaves "r1" in entry 0 and a count of 1. Index 2, tried below, has no relay in a list of
    // two, so the count becomes 0. The list is changed in place, hence a new copy for each call.
    OAG_Onvif_RelayOutput2MultiChl(4, 1, &stCopy);
    EXPECT_EQ(stCopy.u16Num, 1u);
    EXPECT_STREQ(stCopy.astOutput[0].szToken, "r1");
    stCopy = stRelay;
    OAG_Onvif_RelayOutput2MultiChl(4, 2, &stCopy);
    EXPECT_EQ(stCopy.u16Num, 0u);
}

} // namespace

namespace {

/* Capabilities with the private extension service and two alarm inputs. */
const char kPlusCaps[] =
    "<tds:GetCapabilitiesResponse><tds:Capabilities>"
    "<tt:Device><tt:XAddr>{XADDR}/onvif/device_service</tt:XAddr><tt:IO><tt:InputConnectors>2"
    "</tt:InputConnectors><tt:RelayOutputs>1</tt:RelayOutputs></tt:IO></tt:Device>"
    "<tt:Media><tt:XAddr>{XADDR}/onvif/media_service</tt:XAddr><tt:StreamingCapabilities>"
    "<tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true"
    "</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>"
    "<tt:PTZ><tt:XAddr>{XADDR}/onvif/ptz_service</tt:XAddr></tt:PTZ>"
    "<tt:Extension><tplt:Capabilities><tplt:XAddr>{XADDR}/onvif/plus_service</tplt:XAddr>"
    "<tplt:Enable>1</tplt:Enable><tplt:Support>1</tplt:Support></tplt:Capabilities></tt:Extension>"
    "</tds:Capabilities></tds:GetCapabilitiesResponse>";

// Opens the same camera twice under a single scenario, to show that the private settings are
// pushed at every open and not just at the first.
TEST_F(OnvifKind, PrivateOpenPushesPlansDisconnectStoreAndUpnpOffEveryTime)
{
    UseScenario("body GetCapabilities " + Sim().WriteFile("pluscaps.xml", kPlusCaps) + "\n");
    TopicTable stTable;
    KindCamera stCam(OAG_LINEIN_PRIVATE, Sim().DeviceUrl());
    for (int s32Open = 1; s32Open <= 2; s32Open++) {
        SCOPED_TRACE(s32Open);
        ASSERT_EQ(stCam.Open(stTable.astRows), 0u);
        /* The full plans (the client refuses the smart snapshot's), then one
         * per alarm input. */
        std::string strCommands;
        size_t ulFull = 0;
        // The request log runs on across both rounds because no new scenario is set inside the
        // loop. The totals therefore grow with the round: 10 full plans after the first open, 20
        // after the second.
        for (const auto &str : Sim().Requests("SendCommand")) {
            ulFull += str.find("_full_plan") != std::string::npos ? 1 : 0;
            strCommands += str;
        }
        EXPECT_EQ(ulFull, 10u * s32Open);
        EXPECT_NE(strCommands.find("motion_metadata"), std::string::npos);
        EXPECT_EQ(Sim().Requests("SetDisconnectStoreConfiguration").size(), static_cast<size_t>(s32Open));
        EXPECT_NE(Sim().Requests("SetDisconnectStoreConfiguration").back().find("127.0.0.1"), std::string::npos);
        EXPECT_EQ(Sim().Requests("SetUpnpMapInfo").size(), static_cast<size_t>(s32Open));
    }
    // The private kind numbers its channels from 0, where the ONVIF kind starts at 1.
    EXPECT_EQ(Dev_GetFirstChlNo(stCam.Dev()), 0);
    uint8_t u8State = 1;
    EXPECT_EQ(Dev_ActAlarmOut(stCam.Dev(), 2, &u8State), 102u);
    uint8_t u8Preset = 0;
    // The capabilities above do list a PTZ service, so 50004 here means that the private kind does
    // not offer this slot. A missing service on an ONVIF camera is answered with 100 instead.
    EXPECT_EQ(Dev_CreatePreset(stCam.Dev(), 0, &u8Preset), 50004u);
}

} // namespace
