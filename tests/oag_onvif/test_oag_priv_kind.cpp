/*
 * Slots of the ONVIF and private kinds against the device simulator: the
 * relay settings with their device I/O fallback, the private alarm input
 * with its plan switch, and the firmware upgrade status poll on the
 * virtual clock, mapping the camera's status into the maintenance
 * module's task until a final state ends it; the analytics slots (the
 * smart-alarm hooks and the detection's own plan) and the firmware
 * upgrade start.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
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

// Builds the camera's answer to the upgrade status query around one status number, so that each
// step of the poll test can choose what the camera reports.
std::string Status(uint32_t u32Status)
{
    return "<tpl:GetHttpUpdateStatusResponse><tpl:Status>" + std::to_string(u32Status) +
           "</tpl:Status></tpl:GetHttpUpdateStatusResponse>";
}

// Builds an output record for the given number. The two settings have to be found again in the
// request: 30 seconds is sent as "PT30S", and default status 2 as "closed".
CFG_SWITCH_OUT_S Output(uint8_t u8Num)
{
    CFG_SWITCH_OUT_S st = {};
    st.stResCode.u8ChlID = u8Num;
    st.stBody.DurationSec = 30;
    st.stBody.DefaultStatus = 2;
    return st;
}

// The slot first tries the normal relay request and turns to the device I/O service only when that
// one fails. The scenarios go through the three outcomes in turn: the first request works, only
// the second works, and neither does.
TEST_F(PrivKind, RelaySettingsFallBackToDeviceIo)
{
    // No alarm rows are filled in, so these opens also show that a camera without a matching alarm
    // configuration still opens.
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam(OAG_LINEIN_ONVIF, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(astRows), 0u);
    /* ONVIF outputs count from 1 */
    CFG_SWITCH_OUT_S stOut = Output(1);
    // A new scenario also starts an empty request log. Setting one after the open keeps the
    // requests made by the open out of the counts below.
    UseScenario("");
    EXPECT_EQ(Dev_SetAlarmOutput(stCam.Dev(), 0, &stOut), 0u);
    ASSERT_EQ(Sim().Requests("SetRelayOutputSettings").size(), 1u);
    const std::string strReq = Sim().Requests("SetRelayOutputSettings")[0];
    EXPECT_NE(strReq.find("relay0"), std::string::npos) << strReq;
    EXPECT_NE(strReq.find("PT30S"), std::string::npos) << strReq;
    EXPECT_NE(strReq.find("closed"), std::string::npos) << strReq;
    // When the first request succeeds, the fallback must stay unused, otherwise the camera would
    // be configured twice.
    EXPECT_TRUE(Sim().Requests("IOSetRelayOutputSettings").empty());

    // With the normal request refused, the device I/O request is sent once and its success becomes
    // the answer of the slot.
    UseScenario("fault SetRelayOutputSettings Something else\n");
    EXPECT_EQ(Dev_SetAlarmOutput(stCam.Dev(), 0, &stOut), 0u);
    EXPECT_EQ(Sim().Requests("IOSetRelayOutputSettings").size(), 1u);
    UseScenario("fault SetRelayOutputSettings Something else\nfault IOSetRelayOutputSettings Something else\n");
    // When both ways are refused, the caller gets 50202, the code for a failed write, and not the
    // camera's own error.
    EXPECT_EQ(Dev_SetAlarmOutput(stCam.Dev(), 0, &stOut), 50202u);
    UseScenario("");
    /* an output the camera does not have, or none at all */
    CFG_SWITCH_OUT_S stSecond = Output(2);
    // The camera has one relay, so output 2 is refused with 102, while a missing record gives 101.
    // Both are decided before anything is sent, as the empty log below confirms.
    EXPECT_EQ(Dev_SetAlarmOutput(stCam.Dev(), 0, &stSecond), 102u);
    EXPECT_EQ(Dev_SetAlarmOutput(stCam.Dev(), 0, nullptr), 101u);
    EXPECT_TRUE(Sim().Requests("SetRelayOutputSettings").empty());
}

// Disabling an alarm input takes three effects that are checked in turn: the input's configuration
// is written, its plan command is sent, and an alarm that was standing on the input is cleared.
TEST_F(PrivKind, AlarmInputSwitchesItsPlanAndADisableEndsTheAlarm)
{
    UseScenario("body GetCapabilities " + Sim().WriteFile("pluscaps_io.xml", kPlusCaps) + "\n");
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam(OAG_LINEIN_PRIVATE, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(astRows), 0u);
    // The same capabilities are installed again just to empty the log, because the private open
    // sends plan commands of its own that would otherwise be taken for the ones from the slot.
    UseScenario("body GetCapabilities " + Sim().WriteFile("pluscaps_io.xml", kPlusCaps) + "\n");
    // The alarm is set by hand so that the disable has something to clear. Index 0 belongs to
    // input 1 in the request below: inputs count from 1 here, although the private kind's outputs
    // count from 0.
    stCam.Kind()->au32AlarmInActive[0] = 1;
    CFG_SWITCH_IN_S stIn = {};
    stIn.stResCode.u8ChlID = 1;
    stIn.stBody.bIsEnable = 0;
    stIn.stBody.RunMode = 1;
    EXPECT_EQ(Dev_SetAlarmInput(stCam.Dev(), 0, &stIn), 0u);
    EXPECT_EQ(Sim().Requests("SetDigitalInputConfiguration").size(), 1u);
    // The commands are joined because the plan may be in any of them; the test does not depend on
    // how many are sent.
    std::string strPlans;
    for (const auto &str : Sim().Requests("SendCommand"))
        strPlans += str;
    EXPECT_NE(strPlans.find("input_enable_plan1"), std::string::npos) << strPlans;
    // Without this clearing, an alarm raised before the disable would stay active on an input that
    // is switched off.
    EXPECT_EQ(stCam.Kind()->au32AlarmInActive[0], 0u);
    EXPECT_EQ(Dev_SetAlarmInput(stCam.Dev(), 0, nullptr), 101u);
    /* private outputs count from 0 */
    CFG_SWITCH_OUT_S stOut = Output(0);
    EXPECT_EQ(Dev_SetAlarmOutput(stCam.Dev(), 0, &stOut), 0u);
    EXPECT_EQ(Sim().Requests("SetRelayOutputSettings").size(), 1u);
}

// Follows one upgrade poll through its life on the virtual clock. The camera's status number is
// written into the task of the channel, and the task's state decides whether the poll goes on.
// Status 1050 is progress and keeps it running, status 4 leads to state 8 and ends it, and the
// table after that tries the other numbers with a fresh poll each.
TEST_F(PrivKind, UpgradeStatusPollMapsTheCameraStatusUntilAFinalState)
{
    UseScenario("body GetCapabilities " + Sim().WriteFile("pluscaps_io.xml", kPlusCaps) + "\n");
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam(OAG_LINEIN_PRIVATE, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(astRows), 0u);
    oagtest::Collector stCtrl;
    stCtrl.Start("oag_ctrl_poll");
    // The poll runs in the module registered here, so this has to come before it is started. The
    // clock is later advanced with the same handle, which lets the module finish its work before
    // the results are read.
    OAG_SetCtrlModule(stCtrl.Handle(), stCtrl.Id());
    constexpr uint8_t kChl = 5;
    VMP_IPC_SOFTWARE_S stTask = {};
    stTask.stResCode.u8MappingChlIndex = kChl;
    // The task must exist before the poll starts, since the mapped state is written into it and
    // read back from it.
    ASSERT_EQ(MT_Upgrade_AddDataProc(&stTask), 0u);
    MT_UPGRADE_STAT_S stStat = {3, 0};
    ASSERT_EQ(MT_Upgrade_ModifyDataProc(MT_FIELD_STAT, kChl, &stStat), 0u);
    // Reads the task's state and progress as a pair, so that one comparison covers both. The index
    // is passed by pointer, hence a local copy for each call.
    auto Stat = [&] {
        uint32_t u32Idx = kChl;
        MT_UPGRADE_STAT_S st = {};
        EXPECT_EQ(MT_Upgrade_QueryDataProc(MT_FIELD_STAT, &u32Idx, &st), 0u);
        return std::make_pair(uint16_t{st.u16State}, uint16_t{st.u16Progress});
    };
    // Sets the status the camera reports next. This also starts a new request log, so the counts
    // after it begin at zero.
    auto Answer = [&](uint32_t u32Status) {
        UseScenario("body GetHttpUpdateStatus " +
                    Sim().WriteFile("status" + std::to_string(u32Status) + ".xml", Status(u32Status)) + "\n");
    };
    Answer(1050);
    // The clock is switched before the poll is started, so that its delays are measured in virtual
    // time and the test does not wait for them.
    SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
    uint8_t u8Chl = kChl;
    ASSERT_EQ(Dev_UpgradeIpcStat(stCam.Dev(), 0, &u8Chl), 0u);
    /* nothing for the first 25 s, then every 3 s */
    oagtest::AdvanceSettled(stCtrl.Handle(), 24000);
    EXPECT_TRUE(Sim().Requests("GetHttpUpdateStatus").empty());
    oagtest::AdvanceSettled(stCtrl.Handle(), 1000);
    oagtest::AdvanceSettled(stCtrl.Handle(), 3000);
    EXPECT_EQ(Sim().Requests("GetHttpUpdateStatus").size(), 1u);
    // Statuses from 1000 to 1100 carry the progress in percent: 1050 - 1000 = 50, with the state
    // still at 3.
    EXPECT_EQ(Stat(), std::make_pair(uint16_t{3}, uint16_t{50}));
    Answer(4);
    oagtest::AdvanceSettled(stCtrl.Handle(), 3000);
    EXPECT_EQ(Stat(), std::make_pair(uint16_t{8}, uint16_t{0}));
    /* state 8 ends the poll at the next tick without asking the camera */
    UseScenario("");
    // Two further ticks pass with no request and no change to the task, so the poll has really
    // stopped and is not just waiting for its next turn.
    oagtest::AdvanceSettled(stCtrl.Handle(), 3000);
    oagtest::AdvanceSettled(stCtrl.Handle(), 3000);
    EXPECT_TRUE(Sim().Requests("GetHttpUpdateStatus").empty());
    EXPECT_EQ(Stat(), std::make_pair(uint16_t{8}, uint16_t{0}));

    /* the mapping of the other statuses, one tick each */
    const struct {
        // States 3, 4 and 5 stand for different outcomes in the task. Status 0 and status 1100
        // both give state 3 with 100 percent, while 1101 lies past the progress range and gives
        // state 5 like status 7.
        uint32_t u32Status;
        uint16_t u16State, u16Progress;
    } kMap[] = {{0, 3, 100}, {1, 3, 0}, {1100, 3, 100}, {2, 4, 0}, {1101, 5, 0}, {7, 5, 0}};
    for (const auto &c : kMap) {
        SCOPED_TRACE(c.u32Status);
        // The task is put back to state 3 first. The poll looks at this state before it asks the
        // camera, so a final state left by the previous round would end the new poll before its
        // first request.
        stStat = {3, 0};
        ASSERT_EQ(MT_Upgrade_ModifyDataProc(MT_FIELD_STAT, kChl, &stStat), 0u);
        Answer(c.u32Status);
        ASSERT_EQ(Dev_UpgradeIpcStat(stCam.Dev(), 0, &u8Chl), 0u);
        // Every start has its own 25 s delay, so each round needs the full 25 s and then one tick
        // of 3 s.
        oagtest::AdvanceSettled(stCtrl.Handle(), 25000);
        oagtest::AdvanceSettled(stCtrl.Handle(), 3000);
        EXPECT_EQ(Stat(), std::make_pair(c.u16State, c.u16Progress));
        /* end this poll: a final state */
        stStat = {9, 0};
        // Rows that end in state 3 would keep their poll running into the next round. Writing
        // state 9 and letting one more tick pass ends it, so there is one poll at a time.
        ASSERT_EQ(MT_Upgrade_ModifyDataProc(MT_FIELD_STAT, kChl, &stStat), 0u);
        oagtest::AdvanceSettled(stCtrl.Handle(), 3000);
    }
    // The clock and the control module are shared by the whole process. Both are put back before
    // the collector goes out of scope, so later tests run on real time and nothing refers to a
    // module that is gone.
    SYS_ClockSetMode(SYS_CLOCK_REAL);
    EXPECT_EQ(MT_Upgrade_DelDataProc(kChl), 0u);
    OAG_SetCtrlModule(0, 0);
}

// Before moving a camera the slot checks whether the new address is already in use. The first part
// uses an address that cannot answer, so the change is sent; the second uses one that does answer,
// so the change must be refused.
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
    // The mask is held as the number 24 in the record and must appear as a prefix length in the
    // request, not as a dotted mask.
    const std::string strReq = Sim().Requests("SetNetworkInterfaces")[0];
    EXPECT_NE(strReq.find("255.255.255.255"), std::string::npos) << strReq;
    EXPECT_NE(strReq.find(">24<"), std::string::npos) << strReq;
    /* an address that answers is in use (where this host may send echoes) */
    uint32_t u32Reached = 0;
    // Not every host may send echoes. Where the probe itself does not work, the slot could not
    // notice the address either, so this part is left out rather than reported as a failure.
    if (BP_IsNetDevConnected("127.0.0.1", 2, 1, 500, &u32Reached) == 0 && u32Reached == 1) {
        OAG_DEV_NET_ADDR_S stTaken = {"127.0.0.1", 80, "127.0.0.1", 8};
        EXPECT_EQ(Dev_SetDevIpCfg(stCam.Dev(), 0, &stTaken), 50700u);
        // The count is still 1, which is the request from the first move; the refused one added
        // nothing.
        EXPECT_EQ(Sim().Requests("SetNetworkInterfaces").size(), 1u);
    }
    EXPECT_EQ(Dev_SetDevIpCfg(stCam.Dev(), 0, nullptr), 101u);

    // The smart switch is a single word, passed by address like the argument of every slot.
    uint32_t u32On = 1;
    EXPECT_EQ(Dev_SetSmartBasicInfo(stCam.Dev(), 0, &u32On), 0u);
    std::string strCommands;
    for (const auto &str : Sim().Requests("SendCommand"))
        strCommands += str;
    EXPECT_NE(strCommands.find("smartalarm_snapshot_switch"), std::string::npos) << strCommands;
}

// Puts each entry on a line of its own. The line break keeps the end of one request and the start
// of the next from forming a match that neither contains.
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
    // The detector settings are addressed to this analytics token. Without it the slots would have
    // nothing to write to, so the test stops here.
    ASSERT_STREQ(stCam.Kind()->astStream[0].szAnalyticsToken, "va0");
    // Motion is requested as disabled and tamper as enabled, so the two plans must carry different
    // words: "false" for motion and "true" for tamper. A slot that sent a fixed value would fail
    // one of them.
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
        // A lower bound, not an exact count: the check below accepts more requests than this.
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
        // Both slots run through the same checks. Motion writes its detector settings and then
        // switches the plan; tamper has a switch command of its own between those two steps.
        const uint32_t u32Ret = c.bTamper ? Dev_SetTamperProof(stCam.Dev(), 0, &stTamper)
                                          : Dev_SetMovDetect(stCam.Dev(), 0, &stMotion);
        EXPECT_EQ(u32Ret, c.u32Ret);
        EXPECT_GE(Sim().Requests("ModifyAnalyticsModules").size(), c.ulModules);
        const std::vector<std::string> vecSent = Sim().Requests("SendCommand");
        const std::string strSent = Joined(vecSent);
        // Each search starts where the previous match was found, so the parts must come in the
        // listed order. Once a part is missing the position is npos and the later searches fail as
        // well.
        size_t ulAt = 0;
        for (const std::string &strPart : c.vecCommands) {
            ulAt = strSent.find(strPart, ulAt);
            EXPECT_NE(ulAt, std::string::npos) << strPart << " in\n" << strSent;
        }
        // The loop above checks nothing when the list is empty, so the case where the detector
        // write is refused needs its own check that no command followed.
        if (c.vecCommands.empty()) {
            EXPECT_TRUE(vecSent.empty()) << strSent;
        }
        /* a refused switch sends no plan after it */
        if (c.u32Ret != 0 && c.bTamper) {
            EXPECT_EQ(strSent.find("tamper_enable_plan"), std::string::npos) << strSent;
        }
    }
    UseScenario(AllServicesScenario(Sim()));
    // Missing settings give 102 for both slots, and no command leaves for the camera.
    EXPECT_EQ(Dev_SetMovDetect(stCam.Dev(), 0, nullptr), 102u);
    EXPECT_EQ(Dev_SetTamperProof(stCam.Dev(), 0, nullptr), 102u);
    EXPECT_TRUE(Sim().Requests("SendCommand").empty());
    /* reads answer 50201 when the camera refuses */
    OAG_MOV_DETECT_S stRead = {};
    // The motion read first succeeds against the full scenario, so the 50201 that follows comes
    // from the refused request and not from the test's set-up.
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
    // This answer replaces the simulator's own service capabilities, so that the opened camera has
    // the guard flag which the last part of the test needs.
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

    // The event stream is marked valid by hand. The slot looks at this flag first and sends
    // nothing while it is 0, as the check after the table shows.
    pst->stEventStream.u32Valid = 1;
    struct {
        // The first word selects the stream and the second the mode. Streams 1, 2 and 3 become
        // "main", "sub" and "third", and 0 is treated as "main". Only mode 2 is sent as "1"; the
        // rows with 1 and 0 are both sent as "0".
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
        // The slot takes a plain pointer while the table is constant, hence the cast.
        EXPECT_EQ(Dev_SetStreamMode(stCam.Dev(), 0, const_cast<uint32_t *>(c.au32Arg)), 0u);
        ASSERT_EQ(Sim().Requests("ChangeStreamMode").size(), 1u);
        const std::string strReq = Sim().Requests("ChangeStreamMode")[0];
        // The brackets around the token make it match a whole element, so a longer name that
        // merely contains "main" would not pass.
        EXPECT_NE(strReq.find(std::string(">") + c.pszToken + "<"), std::string::npos) << strReq;
        EXPECT_NE(strReq.find(std::string("<tpl:Mode>") + c.pszFlag + "<"), std::string::npos) << strReq;
    }
    uint32_t au32Mode[2] = {1, 2};
    UseScenario("fault ChangeStreamMode Refused\n");
    // A refused mode change has its own code, 51034, unlike the general 50202 of the other writes
    // in these tests.
    EXPECT_EQ(Dev_SetStreamMode(stCam.Dev(), 0, au32Mode), 51034u);
    // Without an event stream there is nothing to change. The slot answers 0 and sends no request,
    // so callers need not check for the stream themselves.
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
    // With the guard flag cleared the same request is answered with 0 and not sent. A camera
    // without a guard position is no error for the caller.
    pst->stPlusCap.u32FlagC = 0;
    UseScenario("");
    EXPECT_EQ(Dev_SetPtzGuard(stCam.Dev(), 0, &stGuard), 0u);
    EXPECT_TRUE(Sim().Requests("SetPTZGuardInfo").empty());

    // The private kind does have this slot and refuses it with 113, whereas the ONVIF kind answers
    // 50004 because it has none.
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
    // The count comes from the input connectors in the capabilities, known since the open. The
    // tokens and flags of the inputs are read later, by the basic-information slot.
    ASSERT_EQ(pst->u32AlarmInNum, 2u);
    auto pstParam = std::make_unique<OAG_DEV_PARAM_S>();
    UseScenario("body GetCapabilities " + strCaps + "\n");
    ASSERT_EQ(Dev_GetDevBasicInfo(stCam.Dev(), 0, pstParam.get()), 0u);
    // Cameras with the extension must be asked through it. The second check shows that the device
    // I/O request is not sent in addition.
    EXPECT_EQ(Sim().Requests("PlusGetDigitalInputs").size(), 1u);
    EXPECT_TRUE(Sim().Requests("GetDigitalInputs").empty());
    EXPECT_STREQ(pst->astAlarmIn[0].szToken, "door");
    EXPECT_EQ(pst->astAlarmIn[0].u8Flag1, 2u);
    EXPECT_EQ(pst->astAlarmIn[0].u8Flag2, 1u);
    // An input for which the camera gives no token is still counted and keeps its place, so the
    // index of an input stays tied to its number.
    EXPECT_STREQ(pst->astAlarmIn[1].szToken, "");
    EXPECT_EQ(pst->astAlarmIn[1].u8Flag1, 1u);
    EXPECT_EQ(pst->astAlarmIn[1].u8Flag2, 0u);
    EXPECT_EQ(pstParam->u32StreamNum, 3u);
    EXPECT_EQ(pstParam->u32PtzFlag, 0u); /* no PTZ service */
    OAG_ONVIF_VIN_MODE_S stMode = {};
    // The mode is held as plain bytes in the record. Copying it into a real structure avoids
    // reading those bytes through a pointer of another type, which C++ does not allow and which
    // could be misaligned.
    memcpy(&stMode, pstParam->astProfile[0].au8VideoInputMode, sizeof(stMode));
    EXPECT_EQ(stMode.u16Width, 1920u);
    EXPECT_EQ(stMode.u16Height, 1080u);

    /* the second channel of a four-channel encoder keeps the second input;
     * a channel without an input of its own keeps none */
    struct {
        // The index is zero-based. Index 1 picks the second of two inputs, which has an empty
        // token, and index 3 lies beyond them and leaves a count of 0.
        uint8_t u8Index;
        uint32_t u32Inputs;
        const char *pszFirst;
    } const kChannels[] = {{1, 1, ""}, {3, 0, nullptr}};
    for (const auto &c : kChannels) {
        SCOPED_TRACE(int(c.u8Index));
        pst->u8IpcChlNum = 4;
        pst->u8IpcChlIndex = c.u8Index;
        // The read narrows the list in the kind data itself, so the count has to be put back to 2
        // before each round, or the second round would start from the single input left by the
        // first.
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
    // The rounds above have overwritten the list. A successful read as a single-channel camera
    // fills it again with "door" in front, and only then are the requests refused, so the value
    // checked after that must come from the earlier read.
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

/* The basic information carries the camera's own netmask and gateway for
 * the registry and its current image template; a refused read leaves its
 * part empty (not read) and the read answers 0. */
TEST_F(PrivKind, BasicInfoCarriesTheCamerasNetworkAndTemplate)
{
    UseScenario(AllServicesScenario(Sim()));
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam(OAG_LINEIN_PRIVATE, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(astRows), 0u);
    struct {
        const char *pszFaults;
        const char *pszMask;
        const char *pszGateway;
        // The read flag tells whether the scene value means anything; with the flag at 0 the value
        // is not compared.
        uint32_t u32SceneRead, u32Scene;
    } const kCases[] = {
        /* the simulator's scene "Common" */
        {"", "255.255.255.0", "192.0.2.1", 1, OAG_IMAGE_SCENE_COMMON},
        {"fault GetNetworkInterfaces Refused\n", "", "", 1, OAG_IMAGE_SCENE_COMMON},
        {"fault GetCurrentSceneType Refused\n", "255.255.255.0", "192.0.2.1", 0, 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszFaults);
        UseScenario(c.pszFaults);
        auto pstParam = std::make_unique<OAG_DEV_PARAM_S>();
        // Starting from 1 shows that a refused read takes the flag back to 0. With a zeroed record
        // the test could not tell a cleared flag from one that was never touched.
        pstParam->u32SceneRead = 1; /* a copy of the record from an earlier read */
        ASSERT_EQ(Dev_GetDevBasicInfo(stCam.Dev(), 0, pstParam.get()), 0u);
        // Both requests are logged once in every row, the refused ones included, so a refusal is
        // neither repeated nor does it stop the other read.
        EXPECT_EQ(Sim().Requests("GetNetworkInterfaces").size(), 1u);
        EXPECT_EQ(Sim().Requests("GetCurrentSceneType").size(), 1u);
        EXPECT_STREQ(pstParam->szNetmask, c.pszMask);
        EXPECT_STREQ(pstParam->szGateway, c.pszGateway);
        EXPECT_EQ(pstParam->u32SceneRead, c.u32SceneRead);
        if (c.u32SceneRead == 1) {
            EXPECT_EQ(pstParam->u32Scene, c.u32Scene);
        }
    }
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
    // The guard is read only from a camera with this flag. Checking it here separates a problem
    // with the capabilities from one with the guard read itself.
    ASSERT_EQ(stCam.Kind()->stPlusCap.u32FlagC, 1u);
    auto pstParam = std::make_unique<OAG_DEV_PARAM_S>();
    UseScenario("");
    ASSERT_EQ(Dev_GetDevBasicInfo(stCam.Dev(), 0, pstParam.get()), 0u);
    EXPECT_EQ(Sim().Requests("GetPTZGuardInfo").size(), 1u);
    EXPECT_EQ(pstParam->u32PtzFlag, 1u);
    EXPECT_EQ(pstParam->au32PtzGuard[0], 1u);
    EXPECT_EQ(pstParam->au32PtzGuard[1], 90u); /* PT1M30S */
    EXPECT_EQ(pstParam->au32PtzGuard[2], 0u);  /* preset */
    /* a refused read leaves no guard */
    auto pstNone = std::make_unique<OAG_DEV_PARAM_S>();
    // The second record is a new, zeroed one, so the guard found by the first read cannot be taken
    // for a result of this one. The slot still answers 0, because the guard is an optional part.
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
    // The slot finds the task by its channel number and writes its results into it, so the task
    // has to be there before the upgrade is started.
    ASSERT_EQ(MT_Upgrade_AddDataProc(&stTask), 0u);
    // Reads the whole task back, since both the upload address and the state are needed. Each call
    // returns a copy, so the record kept as stAfter does not change with the later steps.
    auto Task = [&] {
        uint32_t u32Idx = kChl;
        MT_UPGRADE_INFO_S st = {};
        EXPECT_EQ(MT_Upgrade_QueryDataProc(MT_FIELD_ALL, &u32Idx, &st), 0u);
        return st;
    };
    uint8_t u8Chl = kChl;
    UseScenario("");
    (void)Dev_UpgradeIpc(stCam.Dev(), 0, &u8Chl);
    // The slot's result is not judged here; the single request, the stored address and the state
    // of the task show what it did.
    EXPECT_EQ(Sim().Requests("StartFirmwareUpgrade").size(), 1u);
    const MT_UPGRADE_INFO_S stAfter = Task();
    EXPECT_NE(std::string(stAfter.szIpcUrl).find("/upload"), std::string::npos) << stAfter.szIpcUrl;
    EXPECT_EQ(stAfter.stStat.u16State, 3u); /* upgrading: the firmware goes to the camera */

    MT_UPGRADE_STAT_S stStat = {3, 0};
    // State 3 is set explicitly before the refused start, so the 5 found afterwards can only come
    // from the failure.
    ASSERT_EQ(MT_Upgrade_ModifyDataProc(MT_FIELD_STAT, kChl, &stStat), 0u);
    UseScenario("fault StartFirmwareUpgrade Refused\n");
    EXPECT_NE(Dev_UpgradeIpc(stCam.Dev(), 0, &u8Chl), 0u);
    EXPECT_EQ(Task().stStat.u16State, 5u); /* failed */
    EXPECT_EQ(Dev_UpgradeIpc(stCam.Dev(), 0, nullptr), 101u);
    (void)MT_Upgrade_DelDataProc(kChl);
}


/* Every request the analytics slots may send. */
size_t AnalyticsCalls(const OnvifSimPeer &stSim)
{
    // A total of 0 means that none of the listed requests was sent. A slot that starts to use
    // another request needs its name added here, or the checks for silence would miss it.
    size_t ulNum = 0;
    for (const char *psz : {"GetAnalyticsModules", "GetRules", "ModifyAnalyticsModules", "ModifyRules", "SendCommand"})
        ulNum += stSim.Requests(psz).size();
    return ulNum;
}

// Each detection goes through the same two steps: its hook writes the values into the camera's
// module or rule list, then one command switches the plan that belongs to it. The table checks
// both steps, and that a refused write leaves the plan alone. After that come the reads, and a
// detection whose hook is absent.
TEST_F(PrivKind, AnalyticsSlotsWriteThroughTheSmartHooksThenSwitchTheirPlan)
{
    /* the hooks as start-up fills them */
    for (auto pfn : {OAG_Onvif_SmartAlarm_Ctor, OAG_Onvif_SmartAudio_Ctor, OAG_Onvif_SmartLine_Ctor,
                     OAG_Onvif_SmartFace_Ctor, OAG_Onvif_SmartField_Ctor, OAG_Onvif_SmartPeopleCnt_Ctor})
        pfn();
    const std::string strScenario = PlusAnalyticsScenario(Sim());
    UseScenario(strScenario);
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam(OAG_LINEIN_PRIVATE, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(astRows), 0u);
    // The writes are addressed to this token, which the open takes from the simulator's profile,
    // so the scenario has to be in place before the camera opens.
    ASSERT_STREQ(stCam.Kind()->astStream[0].szAnalyticsToken, "vac0");

    // The numbers in these settings differ from those the simulator reports, for example 45 and
    // 300 against 30 and 200 for audio. A value found in a request can thus be traced to the
    // caller and not to an earlier read.
    OAG_SMART_AUDIO_DETECT_S stAudio = {1, 45, 300, OAG_AUDIO_DETECT_LIMIT};
    OAG_SMART_LINE_DETECT_S stLine = {};
    stLine.u32Enable = 1;
    stLine.u32RuleNum = 1;
    stLine.astRule[0] = {1, 66, 2, {0.25f, 0.5f}, {0.75f, 0.5f}};
    OAG_SMART_FIELD_DETECT_S stField = {};
    stField.u32Enable = 1;
    stField.u32RuleNum = 1;
    stField.astRule[0] = {1, 55, 90, 35, {3, {{0.1f, 0.1f}, {0.5f, 0.9f}, {0.9f, 0.1f}}}};
    OAG_SMART_FACE_DETECT_S stFace = {};
    // The face detection is written as disabled, yet its sensitivity and areas are still expected
    // in the request. The enable word does not decide whether the other values are sent.
    stFace.u32Enable = 0;
    stFace.u32Sensitivity = 4;
    stFace.stDetectArea = {3, {{0.1f, 0.1f}, {0.2f, 0.9f}, {0.9f, 0.3f}}};
    stFace.stMarkArea = {4, {{0.3f, 0.6f}, {0.3f, 0.4f}, {0.6f, 0.4f}, {0.6f, 0.6f}}};
    OAG_SMART_PEOPLE_COUNT_S stPeople = {};
    stPeople.u32Enable = 1;
    stPeople.u32Sensitivity = 8;
    stPeople.u32ReportInterval = 120;
    stPeople.u32ResetInterval = 7200;
    stPeople.stDetectStart = {0.0f, 0.75f};
    stPeople.stDetectEnd = {1.0f, 0.75f};
    struct Case {
        const char *pszName;
        // The call is held as a function because every case makes it twice, once accepted and once
        // refused. The lambdas refer to the settings above by reference, so those have to live as
        // long as the table.
        std::function<uint32_t()> fnSet;
        const char *pszOp;               /* the list the detection's values go into */
        std::vector<std::string> vecSent; /* items of that list */
        const char *pszPlan;             /* the plan command switched after it */
    };
    const Case astCases[] = {
        {"audio", [&] { return Dev_SetAudioDetect(stCam.Dev(), 0, &stAudio); }, "ModifyAnalyticsModules",
         {"Audio|tt:Audio|S|DetectMode=Limit", "Audio|tt:Audio|S|DiffValue=45", "Audio|tt:Audio|S|Threshold=300"},
         "sound_enable_plan"},
        {"line", [&] { return Dev_SetLineCrossDetect(stCam.Dev(), 0, &stLine); }, "ModifyRules",
         {"LineDetect1|tt:LineDetect|S|Sensitivity=66", "LineDetect1|tt:LineDetect|S|TriggerDirec=2",
          "x=\"0.250000\" y=\"0.500000\"", "x=\"0.750000\" y=\"0.500000\""},
         "cross_line_enable_plan"},
        {"field", [&] { return Dev_SetFieldDetect(stCam.Dev(), 0, &stField); }, "ModifyRules",
         {"FieldDetect1|tt:FieldDetect|S|Sensitivity=55", "FieldDetect1|tt:FieldDetect|S|Percent=35",
          "x=\"0.500000\" y=\"0.900000\""},
         "introsion_zone_enable_plan"},
        {"face", [&] { return Dev_SetFaceDetect(stCam.Dev(), 0, &stFace); }, "ModifyRules",
         {"FaceDetect1|tt:FaceDetect|S|Sensitivity=4", "x=\"0.900000\" y=\"0.300000\"",
          "x=\"0.600000\" y=\"0.400000\""},
         "face_detect_enable_plan"},
        {"people", [&] { return Dev_SetPeopleCount(stCam.Dev(), 0, &stPeople); }, "ModifyRules",
         {"CountAggregation1|tt:CountAggregation|S|Sensitivity=8", "x=\"0.000000\" y=\"0.750000\""},
         "people_count_enable_plan"},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        UseScenario(strScenario);
        ASSERT_EQ(c.fnSet(), 0u);
        // The space after the name ends the prefix there, so lines of another request whose name
        // merely starts the same way are not collected.
        const std::string strList = Joined(Sim().LogLines(std::string("LIST ") + c.pszOp + " "));
        for (const std::string &str : c.vecSent)
            EXPECT_NE(strList.find(str), std::string::npos) << str << "\n" << strList;
        // Exactly one command may follow the write. The search below then has just this one to
        // look at, and a second plan switched by mistake would be noticed.
        ASSERT_EQ(Sim().Requests("SendCommand").size(), 1u);
        EXPECT_NE(Sim().Requests("SendCommand")[0].find(c.pszPlan), std::string::npos)
            << Sim().Requests("SendCommand")[0];

        /* the camera refuses the write: its code, no plan switched */
        UseScenario(strScenario + "fault " + c.pszOp + " Refused\n");
        // The fault is added to the same scenario, so the write is the only thing that differs
        // from the accepted round.
        EXPECT_NE(c.fnSet(), 0u);
        EXPECT_TRUE(Sim().Requests("SendCommand").empty());
    }

    /* the reads: the camera's own values */
    UseScenario(strScenario);
    // The values read back are the simulator's own: the mode is the mutation one although the
    // limit mode was written above. The new scenario has put the camera's answers back, so the
    // earlier writes do not show.
    OAG_SMART_AUDIO_DETECT_S stAudioBack = {};
    ASSERT_EQ(Dev_GetAudioDetect(stCam.Dev(), 0, &stAudioBack), 0u);
    EXPECT_EQ(stAudioBack.u32Enable, 1u);
    EXPECT_EQ(stAudioBack.u8DetectMode, OAG_AUDIO_DETECT_MUTATION);
    EXPECT_EQ(stAudioBack.u32DiffValue, 30u);
    EXPECT_EQ(stAudioBack.u32Threshold, 200u);
    OAG_SMART_LINE_DETECT_S stLineBack = {};
    ASSERT_EQ(Dev_GetLineCrossDetect(stCam.Dev(), 0, &stLineBack), 0u);
    ASSERT_EQ(stLineBack.u32RuleNum, 2u);
    EXPECT_EQ(stLineBack.astRule[1].u32Sensitivity, 70u);
    // A negative coordinate comes through with its sign, so the reads do not force points into the
    // range from 0 to 1.
    EXPECT_FLOAT_EQ(stLineBack.astRule[1].stStart.fX, -0.5f);
    OAG_SMART_FIELD_DETECT_S stFieldBack = {};
    ASSERT_EQ(Dev_GetFieldDetect(stCam.Dev(), 0, &stFieldBack), 0u);
    ASSERT_EQ(stFieldBack.u32RuleNum, 1u);
    EXPECT_EQ(stFieldBack.astRule[0].u32TimeThreshold, 65u);
    OAG_SMART_PEOPLE_COUNT_S stPeopleBack = {};
    ASSERT_EQ(Dev_GetPeopleCount(stCam.Dev(), 0, &stPeopleBack), 0u);
    EXPECT_EQ(stPeopleBack.u32ReportInterval, 3600u);
    EXPECT_EQ(stPeopleBack.u32ResetInterval, 86400u);

    /* a detection without its hook: 102, nothing sent */
    UseScenario(strScenario);
    // The hook table is global and shared with other tests, so the face hook is kept and put back.
    // The check between uses EXPECT, which does not leave the test on failure, so the hook is
    // restored in either case.
    auto pfnSaved = gstOagOnvifSmartFunc.pfnSetFace;
    gstOagOnvifSmartFunc.pfnSetFace = nullptr;
    EXPECT_EQ(Dev_SetFaceDetect(stCam.Dev(), 0, &stFace), 102u);
    gstOagOnvifSmartFunc.pfnSetFace = pfnSaved;
    EXPECT_EQ(AnalyticsCalls(Sim()), 0u);
}

// The camera here has analytics settings, but it is opened as an ONVIF camera. The smart slots
// must then be refused because of the kind alone, before any request is sent.
TEST_F(PrivKind, OnvifKindDoesNotOfferTheAnalyticsSlots)
{
    UseScenario("analytics vac0\n");
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam(OAG_LINEIN_ONVIF, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(astRows), 0u);
    // The scenario is set a second time to start an empty log, so that analytics requests made
    // during the open do not count against the slots.
    UseScenario("analytics vac0\n");
    OAG_SMART_FACE_DETECT_S stFace = {};
    OAG_SMART_LINE_DETECT_S stLine = {};
    OAG_SMART_FIELD_DETECT_S stField = {};
    OAG_SMART_PEOPLE_COUNT_S stPeople = {};
    OAG_SMART_AUDIO_DETECT_S stAudio = {};
    uint32_t u32Basic = 1;
    OAG_DEV_S *pst = stCam.Dev();
    // All twelve slots are called while this table is being built; the loop below only compares
    // the stored results. The arguments are valid records, so a 50004 cannot be due to a missing
    // parameter.
    const std::pair<const char *, uint32_t> astSlots[] = {
        {"get basic", Dev_GetSmartBasicInfo(pst, 0, &u32Basic)},
        {"set basic", Dev_SetSmartBasicInfo(pst, 0, &u32Basic)},
        {"get audio", Dev_GetAudioDetect(pst, 0, &stAudio)},     {"set audio", Dev_SetAudioDetect(pst, 0, &stAudio)},
        {"get line", Dev_GetLineCrossDetect(pst, 0, &stLine)},   {"set line", Dev_SetLineCrossDetect(pst, 0, &stLine)},
        {"get field", Dev_GetFieldDetect(pst, 0, &stField)},     {"set field", Dev_SetFieldDetect(pst, 0, &stField)},
        {"get face", Dev_GetFaceDetect(pst, 0, &stFace)},        {"set face", Dev_SetFaceDetect(pst, 0, &stFace)},
        {"get people", Dev_GetPeopleCount(pst, 0, &stPeople)},   {"set people", Dev_SetPeopleCount(pst, 0, &stPeople)},
    };
    for (const auto &[pszName, u32Ret] : astSlots)
        EXPECT_EQ(u32Ret, 50004u) << pszName;
    EXPECT_EQ(AnalyticsCalls(Sim()), 0u);
}

/* ONVIF capabilities with an analytics service. */
const char kOnvifAnalyticsCaps[] =
    "<tds:GetCapabilitiesResponse><tds:Capabilities>"
    "<tt:Analytics><tt:XAddr>{XADDR}/onvif/analytics_service</tt:XAddr><tt:RuleSupport>true</tt:RuleSupport>"
    "<tt:AnalyticsModuleSupport>true</tt:AnalyticsModuleSupport></tt:Analytics>"
    "<tt:Device><tt:XAddr>{XADDR}/onvif/device_service</tt:XAddr></tt:Device>"
    "<tt:Media><tt:XAddr>{XADDR}/onvif/media_service</tt:XAddr><tt:StreamingCapabilities>"
    "<tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true"
    "</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>"
    "</tds:Capabilities></tds:GetCapabilitiesResponse>";

// For an ONVIF camera, motion and tamper are the two detections handled by the standard analytics
// service. The test reads the camera's settings, changes the sensitivity and looks for the new
// number in the module list that is sent.
TEST_F(PrivKind, OnvifKindMotionAndTamperGoToTheAnalyticsService)
{
    const std::string strScenario =
        "analytics vac0\nbody GetCapabilities " + Sim().WriteFile("onvifcaps_va.xml", kOnvifAnalyticsCaps) + "\n";
    UseScenario(strScenario);
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    KindCamera stCam(OAG_LINEIN_ONVIF, Sim().DeviceUrl());
    ASSERT_EQ(stCam.Open(astRows), 0u);
    OAG_DEV_S *pst = stCam.Dev();
    /* the camera's own settings read back */
    UseScenario(strScenario);
    OAG_MOV_DETECT_S stMotion = {};
    // The records filled by these reads are used again for the writes below, so the fields other
    // than the sensitivity go back as the camera gave them.
    ASSERT_EQ(Dev_GetMovDetectInfo(pst, 0, &stMotion), 0u);
    EXPECT_EQ(stMotion.u32Sensitivity, 60u);
    OAG_TAMPER_PROOF_S stTamper = {};
    ASSERT_EQ(Dev_GetTamperProofInfo(pst, 0, &stTamper), 0u);
    EXPECT_EQ(stTamper.u32Sensitivity, 50u);
    /* motion is written only to a camera known to detect it */
    UseScenario(strScenario);
    // The flag is set by hand to try both sides. With 0 the slot answers success without sending
    // anything, so a result of 0 does not by itself mean that the camera was changed.
    stCam.Kind()->u32MotionSupported = 0;
    stMotion.u32Sensitivity = 80;
    EXPECT_EQ(Dev_SetMovDetect(pst, 0, &stMotion), 0u);
    EXPECT_EQ(AnalyticsCalls(Sim()), 0u);
    stCam.Kind()->u32MotionSupported = 1;
    EXPECT_EQ(Dev_SetMovDetect(pst, 0, &stMotion), 0u);
    std::string strModules = Joined(Sim().LogLines("LIST ModifyAnalyticsModules "));
    EXPECT_NE(strModules.find("token=vac0"), std::string::npos) << strModules;
    // 80 differs from the 60 read before, so finding it shows that the caller's value was sent and
    // not the camera's old one.
    EXPECT_NE(strModules.find("MyCellMotionEngine|tt:CellMotionEngine|S|Sensitivity=80"), std::string::npos)
        << strModules;
    /* tamper: its own engine; a refused rule write is the camera's code */
    UseScenario(strScenario);
    stTamper.u32Sensitivity = 7;
    EXPECT_EQ(Dev_SetTamperProof(pst, 0, &stTamper), 0u);
    strModules = Joined(Sim().LogLines("LIST ModifyAnalyticsModules "));
    EXPECT_NE(strModules.find("MyTamperEngine|tt:TamperEngine|S|Sensitivity=7"), std::string::npos) << strModules;
    UseScenario(strScenario + "fault ModifyRules Refused\n");
    // The sensitivity goes back to 50, the value the camera reported, while the rule write is
    // refused. The call must fail with the camera's code, and the check after it confirms that the
    // rule request really was sent.
    stTamper.u32Sensitivity = 50;
    EXPECT_NE(Dev_SetTamperProof(pst, 0, &stTamper), 0u);
    EXPECT_FALSE(Sim().Requests("ModifyRules").empty());
}

} // namespace
