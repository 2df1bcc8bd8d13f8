/*
 * Slots of the ONVIF and private kinds against the device simulator: the
 * relay settings with their device I/O fallback, the private alarm input
 * with its plan switch, and the firmware upgrade status poll on the
 * virtual clock, mapping the camera's status into the maintenance
 * module's task until a final state ends it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/conf/conf_boolean.h"
#include "src/mt/mt.h"
#include "platform/bp/bp_reach.h"
#include "src/oag/oag_dev_cfg.h"
#include "src/oag/oag_onvif_kind.h"
#include "src/oag/oag_pub.h"
#include "src/vmp_msg/vmp_msg_chl_status.h"
#include "tests/oag/oag_test_env.h"
#include "tests/oag_onvif/kind_camera.h"
#include "tests/oag_onvif/kind_scenario.h"
#include "tests/onvif/onvif_test_env.h"

namespace {

using PrivKind = OnvifSimSuite;

/* The simulator's capabilities with the private extension. */
const char kPlusCaps[] =
    "<tds:GetCapabilitiesResponse><tds:Capabilities>"
    "<tt:Device><tt:XAddr>{XADDR}/onvif/device_service</tt:XAddr><tt:IO><tt:InputConnectors>2"
    "</tt:InputConnectors><tt:RelayOutputs>1</tt:RelayOutputs></tt:IO></tt:Device>"
    "<tt:Media><tt:XAddr>{XADDR}/onvif/media_service</tt:XAddr><tt:StreamingCapabilities>"
    "<tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true"
    "</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>"
    "<tt:Extension><tplt:Capabilities><tplt:XAddr>{XADDR}/onvif/plus_service</tplt:XAddr>"
    "<tplt:Enable>1</tplt:Enable><tplt:Support>1</tplt:Support></tplt:Capabilities>"
    "<tt:DeviceIO><tt:XAddr>{XADDR}/onvif/deviceio_service</tt:XAddr><tt:VideoSources>1</tt:VideoSources>"
    "<tt:VideoOutputs>0</tt:VideoOutputs><tt:AudioSources>1</tt:AudioSources><tt:AudioOutputs>0"
    "</tt:AudioOutputs><tt:RelayOutputs>1</tt:RelayOutputs></tt:DeviceIO></tt:Extension>"
    "</tds:Capabilities></tds:GetCapabilitiesResponse>";

std::string Status(uint32_t u32Status)
{
    return "<tpl:GetHttpUpdateStatusResponse><tpl:Status>" + std::to_string(u32Status) +
           "</tpl:Status></tpl:GetHttpUpdateStatusResponse>";
}

CFG_SWITCH_OUT_S Output(uint8_t u8Num)
{
    CFG_SWITCH_OUT_S st = {};
    st.stResCode.u8ChlID = u8Num;
    st.stBody.DurationSec = 30;
    st.stBody.DefaultStatus = 2;
    return st;
}

TEST_F(PrivKind, RelaySettingsFallBackToDeviceIo)
{
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam(OAG_LINEIN_ONVIF, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(astRows), 0u);
    /* ONVIF outputs count from 1 */
    CFG_SWITCH_OUT_S stOut = Output(1);
    UseScenario("");
    EXPECT_EQ(Dev_SetAlarmOutput(stCam.Dev(), 0, &stOut), 0u);
    ASSERT_EQ(Sim().Requests("SetRelayOutputSettings").size(), 1u);
    const std::string strReq = Sim().Requests("SetRelayOutputSettings")[0];
    EXPECT_NE(strReq.find("relay0"), std::string::npos) << strReq;
    EXPECT_NE(strReq.find("PT30S"), std::string::npos) << strReq;
    EXPECT_NE(strReq.find("closed"), std::string::npos) << strReq;
    EXPECT_TRUE(Sim().Requests("IOSetRelayOutputSettings").empty());

    UseScenario("fault SetRelayOutputSettings Something else\n");
    EXPECT_EQ(Dev_SetAlarmOutput(stCam.Dev(), 0, &stOut), 0u);
    EXPECT_EQ(Sim().Requests("IOSetRelayOutputSettings").size(), 1u);
    UseScenario("fault SetRelayOutputSettings Something else\nfault IOSetRelayOutputSettings Something else\n");
    EXPECT_EQ(Dev_SetAlarmOutput(stCam.Dev(), 0, &stOut), 50202u);
    UseScenario("");
    /* an output the camera does not have, or none at all */
    CFG_SWITCH_OUT_S stSecond = Output(2);
    EXPECT_EQ(Dev_SetAlarmOutput(stCam.Dev(), 0, &stSecond), 102u);
    EXPECT_EQ(Dev_SetAlarmOutput(stCam.Dev(), 0, nullptr), 101u);
    EXPECT_TRUE(Sim().Requests("SetRelayOutputSettings").empty());
}

TEST_F(PrivKind, AlarmInputSwitchesItsPlanAndADisableEndsTheAlarm)
{
    UseScenario("body GetCapabilities " + Sim().WriteFile("pluscaps_io.xml", kPlusCaps) + "\n");
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam(OAG_LINEIN_PRIVATE, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(astRows), 0u);
    UseScenario("body GetCapabilities " + Sim().WriteFile("pluscaps_io.xml", kPlusCaps) + "\n");
    stCam.Kind()->au32AlarmInActive[0] = 1;
    CFG_SWITCH_IN_S stIn = {};
    stIn.stResCode.u8ChlID = 1;
    stIn.stBody.bIsEnable = 0;
    stIn.stBody.RunMode = 1;
    EXPECT_EQ(Dev_SetAlarmInput(stCam.Dev(), 0, &stIn), 0u);
    EXPECT_EQ(Sim().Requests("SetDigitalInputConfiguration").size(), 1u);
    std::string strPlans;
    for (const auto &str : Sim().Requests("SendCommand"))
        strPlans += str;
    EXPECT_NE(strPlans.find("input_enable_plan1"), std::string::npos) << strPlans;
    EXPECT_EQ(stCam.Kind()->au32AlarmInActive[0], 0u);
    EXPECT_EQ(Dev_SetAlarmInput(stCam.Dev(), 0, nullptr), 101u);
    /* private outputs count from 0 */
    CFG_SWITCH_OUT_S stOut = Output(0);
    EXPECT_EQ(Dev_SetAlarmOutput(stCam.Dev(), 0, &stOut), 0u);
    EXPECT_EQ(Sim().Requests("SetRelayOutputSettings").size(), 1u);
}

TEST_F(PrivKind, UpgradeStatusPollMapsTheCameraStatusUntilAFinalState)
{
    UseScenario("body GetCapabilities " + Sim().WriteFile("pluscaps_io.xml", kPlusCaps) + "\n");
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam(OAG_LINEIN_PRIVATE, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(astRows), 0u);
    oagtest::Collector stCtrl;
    stCtrl.Start("oag_ctrl_poll");
    OAG_SetCtrlModule(stCtrl.Handle(), stCtrl.Id());
    constexpr uint8_t kChl = 5;
    VMP_IPC_SOFTWARE_S stTask = {};
    stTask.stResCode.u8MappingChlIndex = kChl;
    ASSERT_EQ(MT_Upgrade_AddDataProc(&stTask), 0u);
    MT_UPGRADE_STAT_S stStat = {3, 0};
    ASSERT_EQ(MT_Upgrade_ModifyDataProc(MT_FIELD_STAT, kChl, &stStat), 0u);
    auto Stat = [&] {
        uint32_t u32Idx = kChl;
        MT_UPGRADE_STAT_S st = {};
        EXPECT_EQ(MT_Upgrade_QueryDataProc(MT_FIELD_STAT, &u32Idx, &st), 0u);
        return std::make_pair(uint16_t{st.u16State}, uint16_t{st.u16Progress});
    };
    auto Answer = [&](uint32_t u32Status) {
        UseScenario("body GetHttpUpdateStatus " +
                    Sim().WriteFile("status" + std::to_string(u32Status) + ".xml", Status(u32Status)) + "\n");
    };
    Answer(1050);
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    uint8_t u8Chl = kChl;
    ASSERT_EQ(Dev_UpgradeIpcStat(stCam.Dev(), 0, &u8Chl), 0u);
    /* nothing for the first 25 s, then every 3 s */
    oagtest::AdvanceSettled(stCtrl.Handle(), 24000);
    EXPECT_TRUE(Sim().Requests("GetHttpUpdateStatus").empty());
    oagtest::AdvanceSettled(stCtrl.Handle(), 1000);
    oagtest::AdvanceSettled(stCtrl.Handle(), 3000);
    EXPECT_EQ(Sim().Requests("GetHttpUpdateStatus").size(), 1u);
    EXPECT_EQ(Stat(), std::make_pair(uint16_t{3}, uint16_t{50}));
    Answer(4);
    oagtest::AdvanceSettled(stCtrl.Handle(), 3000);
    EXPECT_EQ(Stat(), std::make_pair(uint16_t{8}, uint16_t{0}));
    /* state 8 ends the poll at the next tick without asking the camera */
    UseScenario("");
    oagtest::AdvanceSettled(stCtrl.Handle(), 3000);
    oagtest::AdvanceSettled(stCtrl.Handle(), 3000);
    EXPECT_TRUE(Sim().Requests("GetHttpUpdateStatus").empty());
    EXPECT_EQ(Stat(), std::make_pair(uint16_t{8}, uint16_t{0}));

    /* the mapping of the other statuses, one tick each */
    const struct {
        uint32_t u32Status;
        uint16_t u16State, u16Progress;
    } kMap[] = {{0, 3, 100}, {1, 3, 0}, {1100, 3, 100}, {2, 4, 0}, {1101, 5, 0}, {7, 5, 0}};
    for (const auto &c : kMap) {
        SCOPED_TRACE(c.u32Status);
        stStat = {3, 0};
        ASSERT_EQ(MT_Upgrade_ModifyDataProc(MT_FIELD_STAT, kChl, &stStat), 0u);
        Answer(c.u32Status);
        ASSERT_EQ(Dev_UpgradeIpcStat(stCam.Dev(), 0, &u8Chl), 0u);
        oagtest::AdvanceSettled(stCtrl.Handle(), 25000);
        oagtest::AdvanceSettled(stCtrl.Handle(), 3000);
        EXPECT_EQ(Stat(), std::make_pair(c.u16State, c.u16Progress));
        /* end this poll: a final state */
        stStat = {9, 0};
        ASSERT_EQ(MT_Upgrade_ModifyDataProc(MT_FIELD_STAT, kChl, &stStat), 0u);
        oagtest::AdvanceSettled(stCtrl.Handle(), 3000);
    }
    SYS_ClockSetMode(SYS_CLOCK_REAL);
    EXPECT_EQ(MT_Upgrade_DelDataProc(kChl), 0u);
    OAG_SetCtrlModule(0, 0);
}

TEST_F(PrivKind, AddressChangeAndSmartSnapshotSwitch)
{
    UseScenario("body GetCapabilities " + Sim().WriteFile("pluscaps_io.xml", kPlusCaps) + "\n");
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam(OAG_LINEIN_PRIVATE, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(astRows), 0u);
    UseScenario("");
    /* an address nobody answers on: the camera moves, the mask as a prefix
     * (the broadcast address: the echo is refused locally, so nothing leaves
     * this host, and no network can answer it) */
    OAG_DEV_NET_ADDR_S stNew = {"255.255.255.255", 80, "192.0.2.1", 24};
    EXPECT_EQ(Dev_SetDevIpCfg(stCam.Dev(), 0, &stNew), 0u);
    ASSERT_EQ(Sim().Requests("SetNetworkInterfaces").size(), 1u);
    const std::string strReq = Sim().Requests("SetNetworkInterfaces")[0];
    EXPECT_NE(strReq.find("255.255.255.255"), std::string::npos) << strReq;
    EXPECT_NE(strReq.find(">24<"), std::string::npos) << strReq;
    /* an address that answers is in use (where this host may send echoes) */
    uint32_t u32Reached = 0;
    if (BP_IsNetDevConnected("127.0.0.1", 2, 1, 500, &u32Reached) == 0 && u32Reached == 1) {
        OAG_DEV_NET_ADDR_S stTaken = {"127.0.0.1", 80, "127.0.0.1", 8};
        EXPECT_EQ(Dev_SetDevIpCfg(stCam.Dev(), 0, &stTaken), 50700u);
        EXPECT_EQ(Sim().Requests("SetNetworkInterfaces").size(), 1u);
    }
    EXPECT_EQ(Dev_SetDevIpCfg(stCam.Dev(), 0, nullptr), 101u);

    uint32_t u32On = 1;
    EXPECT_EQ(Dev_SetSmartBasicInfo(stCam.Dev(), 0, &u32On), 0u);
    std::string strCommands;
    for (const auto &str : Sim().Requests("SendCommand"))
        strCommands += str;
    EXPECT_NE(strCommands.find("smartalarm_snapshot_switch"), std::string::npos) << strCommands;
}

std::string Joined(const std::vector<std::string> &vec)
{
    std::string str;
    for (const auto &s : vec)
        str += s + "\n";
    return str;
}

/* Motion and tamper: the detector settings, then the camera's own switch
 * and plan with the request's enable word; a refusal at any step is 50202
 * and stops the steps after it. */
TEST_F(PrivKind, MotionAndTamperSwitchTheCamerasPlans)
{
    UseScenario(AllServicesScenario(Sim()));
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam(OAG_LINEIN_PRIVATE, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(astRows), 0u);
    ASSERT_STREQ(stCam.Kind()->astStream[0].szAnalyticsToken, "va0");
    OAG_MOV_DETECT_S stMotion = {};
    stMotion.u32Enable = 0;
    stMotion.u32Sensitivity = 3;
    stMotion.u8AreaType = 2;
    OAG_TAMPER_PROOF_S stTamper = {};
    stTamper.u32Enable = 1;
    stTamper.u32Sensitivity = 2;
    struct {
        const char *pszName;
        bool bTamper;
        std::string strFaults;
        uint32_t u32Ret;
        std::vector<std::string> vecCommands; /* in the order sent */
        size_t ulModules;                      /* ModifyAnalyticsModules requests */
    } const kCases[] = {
        {"motion", false, "", 0, {"motion_enable_plan", "false"}, 1},
        {"motion refused", false, "fault ModifyAnalyticsModules Refused\n", 50202, {}, 1},
        {"motion plan refused", false, "fault SendCommand Refused\n", 50202, {"motion_enable_plan"}, 1},
        {"tamper", true, "", 0, {"tamper_enable", "true", "tamper_enable_plan", "true"}, 1},
        {"tamper switch refused", true, "fault SendCommand Refused\n", 50202, {"tamper_enable"}, 1},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszName);
        UseScenario(AllServicesScenario(Sim(), c.strFaults));
        const uint32_t u32Ret = c.bTamper ? Dev_SetTamperProof(stCam.Dev(), 0, &stTamper)
                                          : Dev_SetMovDetect(stCam.Dev(), 0, &stMotion);
        EXPECT_EQ(u32Ret, c.u32Ret);
        EXPECT_GE(Sim().Requests("ModifyAnalyticsModules").size(), c.ulModules);
        const std::vector<std::string> vecSent = Sim().Requests("SendCommand");
        const std::string strSent = Joined(vecSent);
        size_t ulAt = 0;
        for (const std::string &strPart : c.vecCommands) {
            ulAt = strSent.find(strPart, ulAt);
            EXPECT_NE(ulAt, std::string::npos) << strPart << " in\n" << strSent;
        }
        if (c.vecCommands.empty()) {
            EXPECT_TRUE(vecSent.empty()) << strSent;
        }
        /* a refused switch sends no plan after it */
        if (c.u32Ret != 0 && c.bTamper) {
            EXPECT_EQ(strSent.find("tamper_enable_plan"), std::string::npos) << strSent;
        }
    }
    UseScenario(AllServicesScenario(Sim()));
    EXPECT_EQ(Dev_SetMovDetect(stCam.Dev(), 0, nullptr), 102u);
    EXPECT_EQ(Dev_SetTamperProof(stCam.Dev(), 0, nullptr), 102u);
    EXPECT_TRUE(Sim().Requests("SendCommand").empty());
    /* reads answer 50201 when the camera refuses */
    OAG_MOV_DETECT_S stRead = {};
    EXPECT_EQ(Dev_GetMovDetectInfo(stCam.Dev(), 0, &stRead), 0u);
    UseScenario(AllServicesScenario(Sim(), "fault GetAnalyticsModules Refused\n"));
    EXPECT_EQ(Dev_GetMovDetectInfo(stCam.Dev(), 0, &stRead), 50201u);
    OAG_TAMPER_PROOF_S stTamperRead = {};
    EXPECT_EQ(Dev_GetTamperProofInfo(stCam.Dev(), 0, &stTamperRead), 50201u);
}

/* Stream mode only with an event stream, by the request's stream; the
 * guard position only where the camera
 * has one; fisheye never. */
TEST_F(PrivKind, StreamModeClockGuardAndFishEye)
{
    const std::string strGuardCaps = Sim().WriteFile(
        "guardcaps.xml",
        "<tpl:GetServiceCapabilitiesResponse><tpl:Capabilities><tplt:Ability1>1</tplt:Ability1>"
        "<tplt:Ability3>1</tplt:Ability3><tplt:Ability4>1</tplt:Ability4><tplt:Ability6>1</tplt:Ability6>"
        "<tplt:Ability8>1</tplt:Ability8></tpl:Capabilities></tpl:GetServiceCapabilitiesResponse>");
    UseScenario(AllServicesScenario(Sim(), "body GetServiceCapabilities " + strGuardCaps + "\n"));
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam(OAG_LINEIN_PRIVATE, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(astRows), 0u);
    OAG_ONVIF_DEV_S *pst = stCam.Kind();

    pst->stEventStream.u32Valid = 1;
    struct {
        uint32_t au32Arg[2];
        const char *pszToken;
        const char *pszFlag;
    } const kModes[] = {
        {{1, 2}, "main", "1"},
        {{2, 2}, "sub", "1"},
        {{3, 1}, "third", "0"},
        {{0, 0}, "main", "0"},
    };
    for (const auto &c : kModes) {
        SCOPED_TRACE(std::to_string(c.au32Arg[0]) + "/" + std::to_string(c.au32Arg[1]));
        UseScenario("");
        EXPECT_EQ(Dev_SetStreamMode(stCam.Dev(), 0, const_cast<uint32_t *>(c.au32Arg)), 0u);
        ASSERT_EQ(Sim().Requests("ChangeStreamMode").size(), 1u);
        const std::string strReq = Sim().Requests("ChangeStreamMode")[0];
        EXPECT_NE(strReq.find(std::string(">") + c.pszToken + "<"), std::string::npos) << strReq;
        EXPECT_NE(strReq.find(std::string("<tpl:Mode>") + c.pszFlag + "<"), std::string::npos) << strReq;
    }
    uint32_t au32Mode[2] = {1, 2};
    UseScenario("fault ChangeStreamMode Refused\n");
    EXPECT_EQ(Dev_SetStreamMode(stCam.Dev(), 0, au32Mode), 51034u);
    pst->stEventStream.u32Valid = 0;
    UseScenario("");
    EXPECT_EQ(Dev_SetStreamMode(stCam.Dev(), 0, au32Mode), 0u);
    EXPECT_TRUE(Sim().Requests("ChangeStreamMode").empty());

    /* the clock: nothing without a push, and nothing sent when the
     * recorder's daylight-saving record cannot be read (none in this root) */
    uint32_t au32Push[2] = {0, 1};
    UseScenario("");
    EXPECT_EQ(Dev_SetDateAndTime(stCam.Dev(), 0, &au32Push[0]), 0u);
    EXPECT_EQ(Dev_SetDst(stCam.Dev(), 0, &au32Push[1]), 50201u);
    EXPECT_TRUE(Sim().Requests("SetSystemDateAndTime").empty());

    OAG_ONVIF_PTZ_GUARD_S stGuard = {1, 30, 0, 2};
    UseScenario("");
    EXPECT_EQ(Dev_SetPtzGuard(stCam.Dev(), 0, &stGuard), 0u);
    EXPECT_EQ(Sim().Requests("SetPTZGuardInfo").size(), 1u);
    EXPECT_EQ(Dev_SetPtzGuard(stCam.Dev(), 0, nullptr), 102u);
    pst->stPlusCap.u32FlagC = 0;
    UseScenario("");
    EXPECT_EQ(Dev_SetPtzGuard(stCam.Dev(), 0, &stGuard), 0u);
    EXPECT_TRUE(Sim().Requests("SetPTZGuardInfo").empty());

    EXPECT_EQ(Dev_SetFishEyeConfig(stCam.Dev(), 0, &stGuard), 113u);
}

/* Basic information: the alarm inputs as the extension names them (not
 * through device I/O), the main stream's video-input mode, and a
 * multi-channel camera keeping only its channel's input. */
TEST_F(PrivKind, BasicInfoNamesInputsThroughTheExtension)
{
    const std::string strCaps = Sim().WriteFile("pluscaps_io.xml", kPlusCaps);
    UseScenario("body GetCapabilities " + strCaps + "\n");
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam(OAG_LINEIN_PRIVATE, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(astRows), 0u);
    OAG_ONVIF_DEV_S *pst = stCam.Kind();
    ASSERT_EQ(pst->u32AlarmInNum, 2u);
    auto pstParam = std::make_unique<OAG_DEV_PARAM_S>();
    UseScenario("body GetCapabilities " + strCaps + "\n");
    ASSERT_EQ(Dev_GetDevBasicInfo(stCam.Dev(), 0, pstParam.get()), 0u);
    EXPECT_EQ(Sim().Requests("PlusGetDigitalInputs").size(), 1u);
    EXPECT_TRUE(Sim().Requests("GetDigitalInputs").empty());
    EXPECT_STREQ(pst->astAlarmIn[0].szToken, "door");
    EXPECT_EQ(pst->astAlarmIn[0].u8Flag1, 2u);
    EXPECT_EQ(pst->astAlarmIn[0].u8Flag2, 1u);
    EXPECT_STREQ(pst->astAlarmIn[1].szToken, "");
    EXPECT_EQ(pst->astAlarmIn[1].u8Flag1, 1u);
    EXPECT_EQ(pst->astAlarmIn[1].u8Flag2, 0u);
    EXPECT_EQ(pstParam->u32StreamNum, 3u);
    EXPECT_EQ(pstParam->u32PtzFlag, 1u);
    OAG_ONVIF_VIN_MODE_S stMode = {};
    memcpy(&stMode, pstParam->astProfile[0].au8VideoInputMode, sizeof(stMode));
    EXPECT_EQ(stMode.u16Width, 1920u);
    EXPECT_EQ(stMode.u16Height, 1080u);

    /* the second channel of a four-channel encoder keeps the second input;
     * a channel without an input of its own keeps none */
    struct {
        uint8_t u8Index;
        uint32_t u32Inputs;
        const char *pszFirst;
    } const kChannels[] = {{1, 1, ""}, {3, 0, nullptr}};
    for (const auto &c : kChannels) {
        SCOPED_TRACE(int(c.u8Index));
        pst->u8IpcChlNum = 4;
        pst->u8IpcChlIndex = c.u8Index;
        pst->u32AlarmInNum = 2;
        UseScenario("");
        ASSERT_EQ(Dev_GetDevBasicInfo(stCam.Dev(), 0, pstParam.get()), 0u);
        EXPECT_EQ(pst->u32AlarmInNum, c.u32Inputs);
        if (c.pszFirst != nullptr) {
            EXPECT_STREQ(pst->astAlarmIn[0].szToken, c.pszFirst);
            EXPECT_EQ(pst->astAlarmIn[0].u8Flag2, 0u);
        }
    }
    /* a refused read keeps what the last one found; the read still answers 0 */
    pst->u8IpcChlNum = 1;
    pst->u32AlarmInNum = 2;
    UseScenario("");
    ASSERT_EQ(Dev_GetDevBasicInfo(stCam.Dev(), 0, pstParam.get()), 0u);
    UseScenario("fault PlusGetDigitalInputs Refused\nfault GetVideoSources Refused\n");
    ASSERT_EQ(Dev_GetDevBasicInfo(stCam.Dev(), 0, pstParam.get()), 0u);
    EXPECT_STREQ(pst->astAlarmIn[0].szToken, "door");
    EXPECT_EQ(Dev_GetDevBasicInfo(stCam.Dev(), 0, nullptr), 102u);
    /* no guard read without the extension's guard flag */
    EXPECT_TRUE(Sim().Requests("GetPTZGuardInfo").empty());
}

/* A camera with a guard position reports it with its basic information. */
TEST_F(PrivKind, BasicInfoCarriesTheGuardPosition)
{
    const std::string strGuardCaps = Sim().WriteFile(
        "guardcaps2.xml",
        "<tpl:GetServiceCapabilitiesResponse><tpl:Capabilities><tplt:Ability1>1</tplt:Ability1>"
        "<tplt:Ability3>1</tplt:Ability3><tplt:Ability6>1</tplt:Ability6></tpl:Capabilities>"
        "</tpl:GetServiceCapabilitiesResponse>");
    UseScenario(AllServicesScenario(Sim(), "body GetServiceCapabilities " + strGuardCaps + "\n"));
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam(OAG_LINEIN_PRIVATE, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(astRows), 0u);
    ASSERT_EQ(stCam.Kind()->stPlusCap.u32FlagC, 1u);
    auto pstParam = std::make_unique<OAG_DEV_PARAM_S>();
    UseScenario("");
    ASSERT_EQ(Dev_GetDevBasicInfo(stCam.Dev(), 0, pstParam.get()), 0u);
    EXPECT_EQ(Sim().Requests("GetPTZGuardInfo").size(), 1u);
    EXPECT_EQ(pstParam->au32PtzGuard[0], 1u);
    EXPECT_EQ(pstParam->au32PtzGuard[1], 90u); /* PT1M30S */
    EXPECT_EQ(pstParam->au32PtzGuard[2], 0u);  /* preset */
    /* a refused read leaves no guard */
    auto pstNone = std::make_unique<OAG_DEV_PARAM_S>();
    UseScenario("fault GetPTZGuardInfo Refused\n");
    ASSERT_EQ(Dev_GetDevBasicInfo(stCam.Dev(), 0, pstNone.get()), 0u);
    EXPECT_EQ(pstNone->au32PtzGuard[0], 0u);
}

/* Upgrade start: the camera's upload address goes into the channel's
 * upgrade task and the task moves on to posting the firmware; without an
 * address the task fails and the camera's code is the answer. */
TEST_F(PrivKind, UpgradeStartStoresTheUploadAddressOrFailsTheTask)
{
    UseScenario("body GetCapabilities " + Sim().WriteFile("pluscaps_io.xml", kPlusCaps) + "\n");
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam(OAG_LINEIN_PRIVATE, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(astRows), 0u);
    constexpr uint8_t kChl = 6;
    VMP_IPC_SOFTWARE_S stTask = {};
    stTask.stResCode.u8MappingChlIndex = kChl;
    ASSERT_EQ(MT_Upgrade_AddDataProc(&stTask), 0u);
    auto Task = [&] {
        uint32_t u32Idx = kChl;
        MT_UPGRADE_INFO_S st = {};
        EXPECT_EQ(MT_Upgrade_QueryDataProc(MT_FIELD_ALL, &u32Idx, &st), 0u);
        return st;
    };
    uint8_t u8Chl = kChl;
    UseScenario("");
    (void)Dev_UpgradeIpc(stCam.Dev(), 0, &u8Chl);
    EXPECT_EQ(Sim().Requests("StartFirmwareUpgrade").size(), 1u);
    const MT_UPGRADE_INFO_S stAfter = Task();
    EXPECT_NE(std::string(stAfter.szIpcUrl).find("/upload"), std::string::npos) << stAfter.szIpcUrl;
    EXPECT_EQ(stAfter.stStat.u16State, 3u); /* upgrading: the firmware goes to the camera */

    MT_UPGRADE_STAT_S stStat = {3, 0};
    ASSERT_EQ(MT_Upgrade_ModifyDataProc(MT_FIELD_STAT, kChl, &stStat), 0u);
    UseScenario("fault StartFirmwareUpgrade Refused\n");
    EXPECT_NE(Dev_UpgradeIpc(stCam.Dev(), 0, &u8Chl), 0u);
    EXPECT_EQ(Task().stStat.u16State, 5u); /* failed */
    EXPECT_EQ(Dev_UpgradeIpc(stCam.Dev(), 0, nullptr), 101u);
    (void)MT_Upgrade_DelDataProc(kChl);
}

} // namespace
