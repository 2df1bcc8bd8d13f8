/*
 * The private extension against the device simulator: plan commands and
 * their switch texts, command read-back, UPnP and the version abilities.
 */
#include <gtest/gtest.h>

#include <string>

#include "src/oag/onvif/oag_onvif.h"
#include "tests/onvif/onvif_test_env.h"

namespace {

using OnvifPlus = OnvifSimSuite;

// The command name is built from the kind, from enable or full, and for kind 3 from the input
// number. A combination without a name is turned down before anything is sent.
TEST_F(OnvifPlus, PlanCommandsAndSwitchTexts)
{
    struct {
        // Switch 1 is sent as "true"; 0 and 2 are sent as "false". The input number is appended
        // for kind 3, so input 12 with the full plan gives "input_full_plan12".
        uint32_t u32Kind, u32Input, u32Switch;
        // Selects the function as well as the name. Kind 5 has a command for enabling but none for
        // the full plan, hence its 102.
        bool bFull;
        uint32_t u32Ret;
        const char *pszCmd, *pszValue;
    } const kCases[] = {
        {1, 0, 1, false, 0, "motion_enable_plan", "true"},
        {1, 0, 2, false, 0, "motion_enable_plan", "false"},
        {1, 0, 0, true, 0, "motion_full_plan", "false"},
        {3, 4, 1, false, 0, "input_enable_plan4", "true"},
        {3, 12, 1, true, 0, "input_full_plan12", "true"},
        {7, 0, 1, true, 0, "introsion_zone_full_plan", "true"},
        {5, 0, 1, false, 0, "smartalarm_snapshot_switch", "true"},
        {5, 0, 1, true, 102, nullptr, nullptr},
        {10, 0, 1, false, 102, nullptr, nullptr},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::to_string(c.u32Kind) + (c.bFull ? " full" : " enable"));
        UseScenario("");
        // Both functions have the same signature, so one call below serves both columns.
        auto pfn = c.bFull ? OAG_Onvif_Plus_SetFullPlan : OAG_Onvif_Plus_EnablePlan;
        EXPECT_EQ(pfn(Sim().Url("ext").c_str(), "main", "admin", "secret", c.u32Kind, c.u32Input, c.u32Switch), c.u32Ret);
        auto vec = Sim().Requests("SendCommand");
        if (!c.pszCmd) {
            EXPECT_TRUE(vec.empty());
            continue;
        }
        ASSERT_EQ(vec.size(), 1u);
        // The angle brackets make the match exact: a request for "input_full_plan1" would not pass
        // for "input_full_plan12".
        EXPECT_NE(vec[0].find(std::string(">") + c.pszCmd + "<"), std::string::npos);
        EXPECT_NE(vec[0].find(std::string("<tpl:Value>") + c.pszValue + "<"), std::string::npos);
        EXPECT_NE(vec[0].find("<tpl:Token>main<"), std::string::npos);
    }
    // Clears the log, so that the two commands that follow are vec[0] and vec[1] in the order they
    // were sent.
    UseScenario("");
    EXPECT_EQ(OAG_Onvif_Plus_EnableTamperProof(Sim().Url("ext").c_str(), "main", "admin", "secret", 1), 0u);
    // A switch value of 3 counts as off, in line with 0 and 2 for the plans.
    EXPECT_EQ(OAG_Onvif_Plus_EnableMotionsMetadata(Sim().Url("ext").c_str(), "main", "admin", "secret", 3), 0u);
    auto vec = Sim().Requests("SendCommand");
    ASSERT_EQ(vec.size(), 2u);
    EXPECT_NE(vec[0].find(">tamper_enable<"), std::string::npos);
    EXPECT_NE(vec[1].find("<tpl:Value>false<"), std::string::npos);
    UseScenario("fault SendCommand Refused\n");
    EXPECT_EQ(OAG_Onvif_Plus_EnablePlan(Sim().Url("ext").c_str(), "main", "admin", "secret", 1, 0, 1), 112u);
    // The refusing rule is still in force, so 102 instead of 112 shows that the empty token is
    // caught before a request goes out.
    EXPECT_EQ(OAG_Onvif_Plus_EnablePlan(Sim().Url("ext").c_str(), "", "admin", "secret", 1, 0, 1), 102u);
}

// Covers the calls that read something back from the private service, and the version rule that
// needs no request at all.
TEST_F(OnvifPlus, CommandReadBackUpnpAndVersion)
{
    struct {
        const char *pszValue;
        // "TRUE" and "True-ish" count as on, so case and trailing characters do not matter, while
        // "1" counts as off: the text is compared as a word and not as a number.
        uint32_t u32Want;
    } const kValues[] = {{"true", 1}, {"TRUE", 1}, {"True-ish", 1}, {"false", 0}, {"1", 0}};
    for (const auto &c : kValues) {
        SCOPED_TRACE(c.pszValue);
        UseScenario("body GetCommand " +
                    Sim().WriteFile("cmd.xml", std::string("<tpl:GetCommandResponse><tpl:Value>") + c.pszValue +
                                                   "</tpl:Value></tpl:GetCommandResponse>") +
                    "\n");
        // 9 is neither answer, so the wanted 0 proves that the call wrote the result.
        uint32_t u32Enable = 9;
        EXPECT_EQ(OAG_Onvif_Plus_GetCommandEnable(Sim().Url("ext").c_str(), "main", "admin", "secret", 2, 0, &u32Enable),
                  0u);
        EXPECT_EQ(u32Enable, c.u32Want);
        // Kind 2 is read back under its enabling plan name, the same naming scheme as for setting
        // a plan.
        EXPECT_NE(Sim().Requests("GetCommand")[0].find(">tamper_enable_plan<"), std::string::npos);
    }
    UseScenario("body GetCommand " + Sim().WriteFile("cmd.xml", "<tpl:GetCommandResponse/>") + "\n");
    uint32_t u32Enable = 0;
    // A reply without a value is an error, 112, and not taken as "false".
    EXPECT_EQ(OAG_Onvif_Plus_GetCommandEnable(Sim().Url("ext").c_str(), "main", "admin", "secret", 2, 0, &u32Enable),
              112u);

    /* The camera maps UPnP: switching on sends nothing, off sends the record. */
    UseScenario("");
    // Switching on reports success although no request was made. Both calls run under one
    // scenario, so the single request counted afterwards belongs to switching off.
    EXPECT_EQ(OAG_Onvif_Plus_EnableUPNP(Sim().Url("ext").c_str(), "admin", "secret", 1), 0u);
    EXPECT_TRUE(Sim().Requests("SetUpnpMapInfo").empty());
    EXPECT_EQ(OAG_Onvif_Plus_EnableUPNP(Sim().Url("ext").c_str(), "admin", "secret", 0), 0u);
    auto vec = Sim().Requests("SetUpnpMapInfo");
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_NE(vec[0].find("<tplt:Enable>0<"), std::string::npos);
    uint32_t u32Status = 0;
    EXPECT_EQ(OAG_Onvif_Plus_GetUpdateStatus(Sim().Url("ext").c_str(), "admin", "secret", &u32Status), 0u);
    EXPECT_EQ(u32Status, 3u);

    // 1.11 is the turning point, with the major number compared first: 1.11 and 2.0 get both
    // abilities whatever the value is, while 1.10 and 0.99 do not get the image format. For those
    // older ones the value decides the other ability: 0 and 5 allow it, -1 does not.
    struct {
        int32_t s32Major, s32Minor, s32Value;
        uint8_t u8Cfg, u8Image;
    } const kVersions[] = {{1, 10, 0, 1, 0}, {1, 10, -1, 0, 0}, {1, 11, -1, 1, 1}, {2, 0, 0, 1, 1}, {0, 99, 5, 1, 0}};
    for (const auto &c : kVersions) {
        // Both fields start at 9, so a wanted 0 has to be written and cannot be left over.
        OAG_PLUS_ENC_CAP_S stCap = {9, 9};
        OAG_Onvif_Plus_GetIPCShowUpgradeCap(c.s32Major, c.s32Minor, c.s32Value, &stCap);
        EXPECT_EQ(stCap.u8CanBeCfg, c.u8Cfg);
        EXPECT_EQ(stCap.u8ImageFormatCap, c.u8Image);
    }
}

} // namespace

#include "platform/sys/sys_board.h"

namespace {

// The camera's extended modes are cut to what the recorder's "tolva_cap" setting allows. If the
// camera is running a mode that falls away, it is switched to an allowed one while its
// configuration is being read.
TEST_F(OnvifPlus, ExtendedModeFittedToTheRecorder)
{
    const std::string strOpts = Sim().WriteFile(
        "popts.xml", "<tpl:GetVideoEncoderConfigurationOptionsResponse><tpl:Options><tplt:Encoding>1</tplt:Encoding>"
                     "<tplt:Encoding>0</tplt:Encoding><tplt:QualityRange><tt:Min>1</tt:Min><tt:Max>9</tt:Max>"
                     "</tplt:QualityRange><tplt:EncodeCap>12</tplt:EncodeCap>"
                     "<tplt:H264ExtendEncodeMode>NORMAL</tplt:H264ExtendEncodeMode>"
                     "<tplt:H264ExtendEncodeMode>BASIC_TOLVA</tplt:H264ExtendEncodeMode>"
                     "<tplt:H264ExtendEncodeMode>ADVANCED_TOLVA</tplt:H264ExtendEncodeMode>"
                     "<tplt:H265ExtendEncodeMode>NORMAL</tplt:H265ExtendEncodeMode>"
                     "<tplt:H265ExtendEncodeMode>TURBO</tplt:H265ExtendEncodeMode>"
                     "</tpl:Options></tpl:GetVideoEncoderConfigurationOptionsResponse>");
    const std::string strCfg = Sim().WriteFile(
        "pcfg.xml", "<tpl:GetVideoEncoderConfigurationResponse><tpl:Configuration><tplt:token>enc_main</tplt:token>"
                    "<tplt:Encoding>0</tplt:Encoding><tplt:Quality>3.0</tplt:Quality><tplt:BitrateControl>vbr"
                    "</tplt:BitrateControl><tplt:ExtendEncodeMode>ADVANCED_TOLVA</tplt:ExtendEncodeMode>"
                    "</tpl:Configuration></tpl:GetVideoEncoderConfigurationResponse>");
    struct {
        const char *pszAbility;
        const char *pszExtra;
        // Bit n stands for mode n: NORMAL, BASIC_TOLVA and ADVANCED_TOLVA are bits 0 to 2 and give
        // 0x07, NORMAL and TURBO are bits 0 and 4 and give 0x11. Ability "1" removes bit 2,
        // leaving 0x03, and the H.265 modes stay as they are.
        uint8_t u8H264, u8H265, u8Cur;
        // The camera reports ADVANCED_TOLVA. Under ability "1" that mode is gone, so one set
        // request is made; under "2" and "3" it may stay and nothing is sent.
        size_t ulSets;
    } const kCases[] = {
        {"1", "", 0x03, 0x11, 1, 1},
        {"3", "", 0x07, 0x11, 2, 0},
        {"1", "fault PlusSetVideoEncoderConfiguration Refused\n", 0x03, 0x11, 4, 1},
        {"2", "", 0x07, 0x11, 2, 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string("ability ") + c.pszAbility + " " + c.pszExtra);
        // The setting is read from the board data during the calls, so it has to be in place
        // before them.
        SYS_BoardSet("tolva_cap", c.pszAbility);
        UseScenario("body PlusGetVideoEncoderConfigurationOptions " + strOpts +
                    "\nbody PlusGetVideoEncoderConfiguration " + strCfg + "\n" + c.pszExtra);
        OAG_ONVIF_STREAM_INFO_S astSlots[3] = {};
        astSlots[0].u32Valid = 1;
        // The configuration in the reply names this token, which ties it to slot 0.
        strcpy(astSlots[0].szVideoEncToken, "enc_main");
        strcpy(astSlots[0].szProfileToken, "main");
        // Starts at 6 so that the 7 checked later must have come from the camera's configuration.
        astSlots[0].u8VideoEnc = 6;
        // -5 is a marker; the 12 wanted below is the EncodeCap of the scripted options.
        int32_t s32Cap = -5;
        ASSERT_EQ(OAG_Onvif_Plus_GetVideoEncoderOptions(Sim().Url("ext").c_str(), "admin", "secret", astSlots, &s32Cap),
                  0u);
        EXPECT_EQ(s32Cap, 12);
        EXPECT_EQ(astSlots[0].u32H265Offered, 1u);
        // After the first call the modes are still those the camera offers, for every ability. The
        // cut to 0x03 appears only after the second call, so the options have to be read before
        // the configurations.
        EXPECT_EQ(astSlots[0].u8H264ExtModes, 0x07u);
        ASSERT_EQ(OAG_Onvif_Plus_GetVideoEncoderConfigurations(Sim().Url("ext").c_str(), "admin", "secret", astSlots),
                  0u);
        EXPECT_EQ(astSlots[0].u8H264ExtModes, c.u8H264);
        EXPECT_EQ(astSlots[0].u8H265ExtModes, c.u8H265);
        // Mode 1 after a successful switch to BASIC_TOLVA, 2 when ADVANCED_TOLVA may stay. If the
        // camera refuses the switch the reading call still succeeds, but the field ends up as 4.
        EXPECT_EQ(astSlots[0].u8CurExtMode, c.u8Cur);
        EXPECT_EQ(astSlots[0].u8VideoEnc, 7u);
        EXPECT_EQ(astSlots[0].u8QualityLevel, 3u);
        // "vbr" is kept as 2; the event stream test below shows "cbr" kept as 0.
        EXPECT_EQ(astSlots[0].s32RateControl, 2);
        auto vecSet = Sim().Requests("PlusSetVideoEncoderConfiguration");
        ASSERT_EQ(vecSet.size(), c.ulSets);
        if (c.ulSets) {
            EXPECT_NE(vecSet[0].find(">BASIC_TOLVA<"), std::string::npos);
            // The switch must carry the mode alone. An encoding member here would change the codec
            // of a running stream as a side effect.
            EXPECT_EQ(vecSet[0].find("Encoding>"), std::string::npos);
        }
    }
    // The setting outlasts the loop, whose last case left "2" behind.
    SYS_BoardSet("tolva_cap", "3");
    /* Encoding 6 with the encoding bit sends no encoding member. */
    UseScenario("");
    // The first member tells which of the others are to be sent; a zero elsewhere is therefore a
    // real value and not a gap. Here it yields "cbr" but no encoding, although the encoding's bit
    // is set, because 6 has no counterpart in the request.
    OAG_PLUS_VENC_CHANGE_S stChange = {0x04 | 0x08, 0, 6, 0, 0};
    EXPECT_EQ(OAG_Onvif_Plus_SetVideoEncoder(Sim().Url("ext").c_str(), "admin", "secret", "enc_main", &stChange), 0u);
    auto vecSet = Sim().Requests("PlusSetVideoEncoderConfiguration");
    ASSERT_EQ(vecSet.size(), 1u);
    EXPECT_EQ(vecSet[0].find("Encoding>"), std::string::npos);
    EXPECT_NE(vecSet[0].find(">cbr<"), std::string::npos);
}

} // namespace

#include "platform/bp/bp_sys.h"
#include "src/oag/oag_dev.h"

namespace {

/* A backup server's record as the camera manager fills it. */
struct HaRecord {
    OAG_HA_SERVER_S st = {};
    // The values differ from one another so that a request with two of them swapped is noticed:
    // host ID 9 against server ID 5, and two different ports.
    explicit HaRecord(const std::string &strUrl)
    {
        // snprintf keeps the URL within the field and terminated, as its length depends on the
        // port the simulator was given.
        snprintf(st.szExtServiceUrl, sizeof(st.szExtServiceUrl), "%s", strUrl.c_str());
        st.u32HAId = 5;
        strcpy(st.szUserName, "admin");
        strcpy(st.szPassword, "secret");
        st.u32HostId = 9;
        BP_inet_pton(2, "192.0.2.10", &st.stHostAddr);
        st.u32HostValue = 42;
        st.u16HostVmpPort = 6036;
        st.u16HostOnvifPort = 8080;
    }
};

// The record is both input and state: a successful connect replaces the host ID, and the change
// calls update ports and address in it. The steps therefore build on each other and cannot be
// reordered freely.
TEST_F(OnvifPlus, HotStandbyOrderPointsAndFaults)
{
    HaRecord stRec(Sim().Url("ext"));
    ASSERT_EQ(OAG_Onvif_Plus_ConnectHAServer(&stRec.st), 0u);
    EXPECT_EQ(stRec.st.u32HostId, 77u); /* the backup server's ID for the host */
    auto vec = Sim().Requests("AddHostToBackupServer");
    ASSERT_EQ(vec.size(), 1u);
    // The request carries the old host ID 9, since the 77 is known only from its answer.
    for (const char *pszWant : {"<tplt:HostId>9<", "<tplt:BackupServerId>5<", ">192.0.2.10<", "<tplt:VmpPort>6036<",
                                "<tplt:OnvifPort>8080<", "<tplt:HostValue>42<", "<tplt:Operation>Add<"})
        EXPECT_NE(vec[0].find(pszWant), std::string::npos) << pszWant;

    /* A full backup server: the fault's code. */
    struct {
        // The fault text selects the code: the two known texts have one each, and another text
        // such as "Busy" falls back to 50001.
        const char *pszReason;
        uint32_t u32Ret;
    } const kFaults[] = {{"Host number exceed", 51303}, {"Host channel number exceed", 51302}, {"Busy", 50001}};
    for (const auto &c : kFaults) {
        SCOPED_TRACE(c.pszReason);
        UseScenario(std::string("fault AddHostToBackupServer ") + c.pszReason + "\n");
        // The first connect left 77 here. Putting 9 back lets the check after the call show that a
        // refused connect does not touch the ID.
        stRec.st.u32HostId = 9;
        EXPECT_EQ(OAG_Onvif_Plus_ConnectHAServer(&stRec.st), c.u32Ret);
        EXPECT_EQ(stRec.st.u32HostId, 9u);
    }

    /* Ports are kept even when the request fails; the address only after success. */
    UseScenario("fault AddHostToBackupServer Refused\n");
    // The same kind of refusal is 112 here and not 50001; the mapping of fault texts belongs to
    // the connect call.
    EXPECT_EQ(OAG_Onvif_Plus_ModHAHostVMPPort(&stRec.st, uint16_t(7000)), 112u);
    EXPECT_EQ(stRec.st.u16HostVmpPort, 7000u);
    EXPECT_EQ(OAG_Onvif_Plus_ModHAHostONVIFPort(&stRec.st, 8090), 112u);
    EXPECT_EQ(stRec.st.u16HostOnvifPort, 8090u);
    BP_ADDR_S stNew = {};
    BP_inet_pton(2, "192.0.2.20", &stNew);
    EXPECT_EQ(OAG_Onvif_Plus_ModHAHostIP(&stRec.st, &stNew), 112u);
    char szAddr[64];
    BP_inet_ntop(&stRec.st.stHostAddr, szAddr, sizeof(szAddr));
    // The record must go on naming the address the backup server still knows, so a refused change
    // leaves the old one.
    EXPECT_STREQ(szAddr, "192.0.2.10");
    UseScenario("");
    EXPECT_EQ(OAG_Onvif_Plus_ModHAHostIP(&stRec.st, &stNew), 0u);
    BP_inet_ntop(&stRec.st.stHostAddr, szAddr, sizeof(szAddr));
    EXPECT_STREQ(szAddr, "192.0.2.20");
    vec = Sim().Requests("AddHostToBackupServer");
    // Just the repeated address change is counted, as the new scenario dropped the refused
    // requests from the log. That request names the operation and leaves out ports and host value,
    // which are not being changed.
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_NE(vec[0].find("<tplt:Operation>ModIP<"), std::string::npos);
    EXPECT_EQ(vec[0].find("VmpPort"), std::string::npos);
    EXPECT_EQ(vec[0].find("HostValue"), std::string::npos);

    /* The other requests; an unknown state sends nothing. */
    UseScenario("");
    // State 3 has no text for the storage status and state 4 none for the progress, so both calls
    // end as argument errors.
    EXPECT_EQ(OAG_Onvif_Plus_SendHostStorageStatus(&stRec.st, 9, 3), 102u);
    EXPECT_EQ(OAG_Onvif_Plus_UpdatePlayRate(&stRec.st, 9, 50, 4), 102u);
    EXPECT_TRUE(Sim().Requests("SendHostStorageStatus").empty());
    EXPECT_EQ(OAG_Onvif_Plus_SendHostStorageStatus(&stRec.st, 9, 2), 0u);
    EXPECT_NE(Sim().Requests("SendHostStorageStatus")[0].find(">abnormal<"), std::string::npos);
    // The progress goes out under a different name than the function has, so a search of the log
    // must use "UpdateMoveBackProgress".
    EXPECT_EQ(OAG_Onvif_Plus_UpdatePlayRate(&stRec.st, 9, 50, 1), 0u);
    EXPECT_NE(Sim().Requests("UpdateMoveBackProgress")[0].find(">start<"), std::string::npos);
    EXPECT_EQ(OAG_Onvif_Plus_MoveBackComplete(&stRec.st, 9, 1, 2), 0u);
    uint32_t u32ReqHostId = 11;
    EXPECT_EQ(OAG_Onvif_Plus_ChangeHostChlInfo(&stRec.st, &u32ReqHostId), 0u);
    // The ID handed in, 11, is sent and not the one in the record.
    EXPECT_NE(Sim().Requests("ChangeHostChlInfo")[0].find("<tplt:HostId>11<"), std::string::npos);
    EXPECT_EQ(OAG_Onvif_Plus_DisConnectHAServer(&stRec.st), 0u);
    // A record without a service URL counts as an argument error, the same as a null record.
    stRec.st.szExtServiceUrl[0] = '\0';
    EXPECT_EQ(OAG_Onvif_Plus_DisConnectHAServer(&stRec.st), 102u);
    EXPECT_EQ(OAG_Onvif_Plus_ConnectHAServer(nullptr), 102u);
}

} // namespace

#include "src/conf/conf_boolean.h"

namespace {

// Reading fills records that already hold the recorder's own data, and setting needs two services:
// the device I/O list to turn a number into a token, then the private request.
TEST_F(OnvifPlus, CameraInputsReadAndSet)
{
    /* The simulator lists "door" (type 0, enabled) and a nameless input (type 1, disabled). */
    struct {
        uint32_t u32Num;
        // The camera's types are renumbered: 0 becomes 2 and 1 stays 1. A 7 marks a record that
        // was not written, either because the camera lists two inputs or because the caller
        // allowed just one.
        uint8_t au8Type[3], au8Enable[3];
        // "old1" survives for the second input because a nameless input does not blank the name
        // already there.
        const char *apszName[3];
    } const kReads[] = {
        {3, {2, 1, 7}, {1, 0, 7}, {"door", "old1", "old2"}},
        {1, {2, 7, 7}, {1, 7, 7}, {"door", "old1", "old2"}},
    };
    for (const auto &c : kReads) {
        SCOPED_TRACE(c.u32Num);
        OAG_ALARM_IN_INFO_S astIn[3] = {};
        for (int i = 0; i < 3; i++) {
            astIn[i].u8Type = astIn[i].u8Enable = 7;
            snprintf(astIn[i].szName, sizeof(astIn[i].szName), "old%d", i);
            // The channel numbers belong to the recorder; the check after the call makes sure that
            // reading leaves them as they were.
            astIn[i].stResCode.u8ChlID = uint8_t(i + 1);
        }
        ASSERT_EQ(OAG_Onvif_Plus_GetDigitalInputs(Sim().Url("ext").c_str(), "admin", "secret", astIn, c.u32Num), 0u);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(astIn[i].u8Type, c.au8Type[i]) << i;
            EXPECT_EQ(astIn[i].u8Enable, c.au8Enable[i]) << i;
            EXPECT_STREQ(astIn[i].szName, c.apszName[i]) << i;
            EXPECT_EQ(astIn[i].stResCode.u8ChlID, i + 1);
        }
    }
    OAG_ALARM_IN_INFO_S stOne = {};
    for (const std::string &strRule :
         {std::string("fault PlusGetDigitalInputs Refused"),
          "body PlusGetDigitalInputs " + Sim().WriteFile("pin.xml", "<tpl:GetDigitalInputsResponse/>")}) {
        UseScenario(strRule + "\n");
        // A refusal and a reply without inputs both give 112, so an empty list is not reported as
        // success.
        EXPECT_EQ(OAG_Onvif_Plus_GetDigitalInputs(Sim().Url("ext").c_str(), "admin", "secret", &stOne, 1), 112u)
            << strRule;
    }

    /* Setting input n: the n-th token of the device I/O list, then the private request. */
    const std::string strIo = Sim().WriteFile(
        "ioin.xml", "<tmd:GetDigitalInputsResponse><tmd:DigitalInputs token=\"in_a\"/><tmd:DigitalInputs "
                    "token=\"in_b\"/></tmd:GetDigitalInputsResponse>");
    struct {
        // Inputs count from 1: 2 picks "in_b", while 0 and 3 lie outside the list of two and give
        // 112 without a set request. For the run mode, 1 is sent as "1" and 0 and 2 as "0"; the
        // enable value is treated the same way.
        uint8_t u8Input, u8RunMode;
        uint32_t u32Enable, u32Ret;
        const char *pszToken, *pszType, *pszEnable;
    } const kSets[] = {
        {2, 1, 1, 0, "in_b", "1", "1"}, {1, 2, 2, 0, "in_a", "0", "0"}, {1, 0, 0, 0, "in_a", "0", "0"},
        {3, 1, 1, 112, nullptr, nullptr, nullptr}, {0, 1, 1, 112, nullptr, nullptr, nullptr},
    };
    for (const auto &c : kSets) {
        SCOPED_TRACE(int(c.u8Input));
        // The plain name addresses the standard device I/O operation. The private one of the same
        // name is scripted with the prefix "Plus", so the two can be given different answers.
        UseScenario("body GetDigitalInputs " + strIo + "\n");
        CFG_SWITCH_IN_S stCfg = {};
        stCfg.stResCode.u8ChlID = c.u8Input;
        stCfg.stBody.RunMode = c.u8RunMode;
        stCfg.stBody.bIsEnable = c.u32Enable;
        EXPECT_EQ(OAG_Onvif_Plus_SetDigitalInput(Sim().Url("ext").c_str(), Sim().Url("deviceio_service").c_str(),
                                                 "admin", "secret", &stCfg),
                  c.u32Ret);
        // The list is fetched for input 0 and input 3 too, as the number is checked against its
        // contents.
        EXPECT_EQ(Sim().Requests("GetDigitalInputs").size(), 1u);
        auto vec = Sim().Requests("SetDigitalInputConfiguration");
        if (!c.pszToken) {
            EXPECT_TRUE(vec.empty());
            continue;
        }
        ASSERT_EQ(vec.size(), 1u);
        for (const std::string &strWant : {std::string("<tpl:InputToken>") + c.pszToken + "<",
                                          std::string("<tpl:Type>") + c.pszType + "<",
                                          std::string("<tpl:Enable>") + c.pszEnable + "<"})
            EXPECT_NE(vec[0].find(strWant), std::string::npos) << strWant << " in " << vec[0];
    }
    CFG_SWITCH_IN_S stCfg = {};
    stCfg.stResCode.u8ChlID = 1;
    // Input 1 is in the list, so the 112 comes from the refused set request and not from a failed
    // lookup.
    UseScenario("body GetDigitalInputs " + strIo + "\nfault SetDigitalInputConfiguration Refused\n");
    EXPECT_EQ(OAG_Onvif_Plus_SetDigitalInput(Sim().Url("ext").c_str(), Sim().Url("io").c_str(), "admin", "secret",
                                             &stCfg),
              112u);
    // An empty device I/O URL is an argument error, even with a valid private URL.
    EXPECT_EQ(OAG_Onvif_Plus_SetDigitalInput(Sim().Url("ext").c_str(), "", "admin", "secret", &stCfg), 102u);
}

// Most of the checks here concern the exact form of a request: the order of its members, what is
// left out, and how numbers become text.
TEST_F(OnvifPlus, DisconnectStoreServicesAndStreamMode)
{
    ASSERT_EQ(OAG_Onvif_Plus_SetDisconnectStore(Sim().Url("ext").c_str(), "admin", "secret", "vs0", "192.0.2.5",
                                                "enc_main"),
              0u);
    auto vec = Sim().Requests("SetDisconnectStoreConfiguration");
    ASSERT_EQ(vec.size(), 1u);
    const std::string &strReq = vec[0];
    size_t ulSrc = strReq.find("<tplt:VideoSourceToken>vs0<");
    size_t ulAddr = strReq.find("<tplt:ServerAddress>192.0.2.5<");
    size_t ulEnc = strReq.find("<tplt:VideoEncoderToken>enc_main<");
    // npos is the largest size_t, so the comparisons need care: a missing source is stopped here,
    // and a missing address would show up when it is compared with the encoder's position.
    ASSERT_NE(ulSrc, std::string::npos) << strReq;
    EXPECT_LT(ulSrc, ulAddr);
    EXPECT_NE(ulEnc, std::string::npos);
    EXPECT_LT(ulAddr, ulEnc);
    // Starting one past the first hit finds a second address element if there were one.
    EXPECT_EQ(strReq.find("<tplt:ServerAddress>", ulAddr + 1), std::string::npos) << "one address";
    EXPECT_EQ(strReq.find("Reserved"), std::string::npos);
    EXPECT_FALSE(Sim().LogLines("AUTH-OK SetDisconnectStoreConfiguration").empty());
    /* Without a user name: no token at all. */
    UseScenario("open SetDisconnectStoreConfiguration\n");
    // The "open" rule makes the simulator take this call without credentials. An empty user name
    // must leave out the Security header altogether and not send one with an empty name.
    ASSERT_EQ(OAG_Onvif_Plus_SetDisconnectStore(Sim().Url("ext").c_str(), "", "", "vs0", "192.0.2.5", "enc_main"), 0u);
    EXPECT_EQ(Sim().Requests("SetDisconnectStoreConfiguration")[0].find("Security"), std::string::npos);
    UseScenario("fault SetDisconnectStoreConfiguration Refused\n");
    EXPECT_EQ(OAG_Onvif_Plus_SetDisconnectStore(Sim().Url("ext").c_str(), "admin", "secret", "vs0", "192.0.2.5",
                                                "enc_main"),
              112u);
    // The refusing rule is still active, so 102 here and below shows that an empty source and a
    // null address are caught before sending.
    EXPECT_EQ(OAG_Onvif_Plus_SetDisconnectStore(Sim().Url("ext").c_str(), "admin", "secret", "", "192.0.2.5",
                                                "enc_main"),
              102u);
    EXPECT_EQ(OAG_Onvif_Plus_SetDisconnectStore(Sim().Url("ext").c_str(), "admin", "secret", "vs0", nullptr,
                                                "enc_main"),
              102u);

    /* Private services: members 3, 4, 6, 7, 8 equal to 1 set flags A-E; none is cleared. */
    struct {
        const char *pszBody; /* null: the simulator's (1, -, 1, 1, -, 0, -, 1) */
        // In the second case member 3 is 0 but the flag already set stays 1, member 6 sets its
        // flag, and member 7 with the value 2 sets nothing. The 5, 6, 7 and 8 sit in fields the
        // call does not own and must come back unchanged.
        OAG_PLUS_SERVICE_CAP_S stBefore, stWant;
        uint32_t u32Ret;
    } const kServices[] = {
        {nullptr, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 1, 0, 0}, 0},
        {"<tplt:Ability3>0</tplt:Ability3><tplt:Ability6>1</tplt:Ability6><tplt:Ability7>2</tplt:Ability7>",
         {5, 1, 0, 6, 0, 0, 0, 7, 8},
         {5, 1, 0, 6, 1, 0, 0, 7, 8},
         0},
        {"", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 101},
    };
    for (const auto &c : kServices) {
        SCOPED_TRACE(c.pszBody ? c.pszBody : "default");
        std::string strRule;
        // Three forms of reply: null uses the simulator's own, a text is wrapped in a capabilities
        // element, and an empty text gives a response without that element, which is the 101 case.
        if (c.pszBody)
            strRule = "body GetServiceCapabilities " +
                      Sim().WriteFile("svc.xml", *c.pszBody ? std::string("<tpl:GetServiceCapabilitiesResponse>"
                                                                          "<tpl:Capabilities>") +
                                                                  c.pszBody +
                                                                  "</tpl:Capabilities></tpl:GetServiceCapabilitiesResponse>"
                                                            : std::string("<tpl:GetServiceCapabilitiesResponse/>")) +
                      "\n";
        UseScenario(strRule);
        OAG_PLUS_SERVICE_CAP_S stCap = c.stBefore;
        EXPECT_EQ(OAG_Onvif_Plus_GetServices(Sim().Url("ext").c_str(), "admin", "secret", &stCap), c.u32Ret);
        // Comparing the whole record also catches a write to a neighbouring field, which a check
        // of the five flags would miss.
        EXPECT_EQ(memcmp(&stCap, &c.stWant, sizeof(stCap)), 0)
            << stCap.u32FlagA << stCap.u32FlagB << stCap.u32FlagC << stCap.u32FlagD << stCap.u32FlagE;
    }

    /* Stream mode: the flag is 1 for any non-zero value. */
    for (uint32_t u32Flag : {0u, 1u, 5u}) {
        UseScenario("");
        EXPECT_EQ(OAG_Onvif_Plus_ChangeStreamMode(Sim().Url("ext").c_str(), "sub", "admin", "secret", u32Flag), 0u);
        auto vecMode = Sim().Requests("ChangeStreamMode");
        ASSERT_EQ(vecMode.size(), 1u);
        EXPECT_NE(vecMode[0].find("<tpl:ProfileToken>sub<"), std::string::npos);
        // 5 must go out as 1; passing the number through unchanged would fail here.
        EXPECT_NE(vecMode[0].find(u32Flag ? "<tpl:Mode>1<" : "<tpl:Mode>0<"), std::string::npos) << vecMode[0];
    }
    UseScenario("fault ChangeStreamMode Refused\n");
    EXPECT_EQ(OAG_Onvif_Plus_ChangeStreamMode(Sim().Url("ext").c_str(), "sub", "admin", "secret", 1), 112u);
    EXPECT_EQ(OAG_Onvif_Plus_ChangeStreamMode(Sim().Url("ext").c_str(), nullptr, "admin", "secret", 1), 102u);
}

// The event stream's record starts as a copy of the main slot, after the private settings were
// read into it, and is then overlaid with the event encoder's standard configuration. If that
// second step yields nothing usable the copied values stay and the record is marked as not valid.
TEST_F(OnvifPlus, EventStreamEncoderOverTheMainSlot)
{
    const std::string strPlus = Sim().WriteFile(
        "pcfg_ev.xml", "<tpl:GetVideoEncoderConfigurationResponse><tpl:Configuration><tplt:token>enc_main</tplt:token>"
                       "<tplt:BitrateControl>cbr</tplt:BitrateControl><tplt:ExtendEncodeMode>BASIC_TOLVA"
                       "</tplt:ExtendEncodeMode></tpl:Configuration></tpl:GetVideoEncoderConfigurationResponse>");
    const std::string strEvent = Sim().WriteFile(
        "event.xml", "<trt:GetVideoEncoderConfigurationResponse><trt:Configuration token=\"EventVideoEncoderConfig\">"
                     "<tt:Name>ev</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding><tt:Resolution>"
                     "<tt:Width>1280</tt:Width><tt:Height>720</tt:Height></tt:Resolution><tt:Quality>4</tt:Quality>"
                     "<tt:RateControl><tt:FrameRateLimit>12</tt:FrameRateLimit><tt:EncodingInterval>1"
                     "</tt:EncodingInterval><tt:BitrateLimit>512</tt:BitrateLimit></tt:RateControl>"
                     "<tt:SessionTimeout>PT60S</tt:SessionTimeout></trt:Configuration>"
                     "</trt:GetVideoEncoderConfigurationResponse>");
    struct {
        const char *pszName;
        std::string strEventRule;
        uint32_t u32Valid;
        uint8_t u8Kind, u8Rate;
        // 12 and 512 come from the event encoder's reply. 25 and 4096 are the main slot's figures,
        // which remain when the overlay does not happen.
        uint32_t u32Bitrate;
        const char *pszEncToken;
    } const kCases[] = {
        {"event encoder", "body GetVideoEncoderConfiguration " + strEvent, 1, 2, 12, 512, "EventVideoEncoderConfig"},
        {"no rate control", "", 0, 0, 25, 4096, "enc_main"}, /* the simulator's own answer lacks it */
        {"no event encoder", "fault GetVideoEncoderConfiguration No such configuration", 0, 0, 25, 4096, "enc_main"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszName);
        // Set again because the board value carries over from other tests and affects the mode
        // read below.
        SYS_BoardSet("tolva_cap", "3");
        UseScenario("body PlusGetVideoEncoderConfiguration " + strPlus + "\n" + c.strEventRule + "\n");
        OAG_ONVIF_STREAM_INFO_S astSlots[3] = {};
        astSlots[0].u32Valid = 1;
        strcpy(astSlots[0].szProfileToken, "main");
        strcpy(astSlots[0].szVideoEncToken, "enc_main");
        astSlots[0].u8FrameRate = 25;
        astSlots[0].u32Bitrate = 4096;
        OAG_ONVIF_STREAM_INFO_S stEvent = {};
        stEvent.u32Valid = 1;
        // The call returns 0 in the two cases without a usable event encoder as well, so a caller
        // has to look at u32Valid.
        EXPECT_EQ(OAG_Onvif_Plus_GetVideoEncoder(Sim().Url("ext").c_str(), Sim().MediaUrl().c_str(), "admin", "secret",
                                                 astSlots, &stEvent),
                  0u);
        EXPECT_EQ(astSlots[0].u8CurExtMode, 1u);
        EXPECT_EQ(stEvent.u8CurExtMode, 1u); /* the main slot's private settings carried over */
        EXPECT_EQ(stEvent.s32RateControl, 0);
        EXPECT_STREQ(stEvent.szProfileToken, "main");
        // The main slot is valid, so copying it alone would leave 1 here; the 0 has to be written
        // when the overlay fails.
        EXPECT_EQ(stEvent.u32Valid, c.u32Valid);
        EXPECT_EQ(stEvent.u8StreamKind, c.u8Kind);
        EXPECT_EQ(stEvent.u8FrameRate, c.u8Rate);
        EXPECT_EQ(stEvent.u32Bitrate, c.u32Bitrate);
        EXPECT_STREQ(stEvent.szVideoEncToken, c.pszEncToken);
        auto vec = Sim().Requests("GetVideoEncoderConfiguration");
        // The private reading goes through a different operation, so this single standard request
        // is the one for the event encoder, asked for by its fixed token.
        ASSERT_EQ(vec.size(), 1u);
        EXPECT_NE(vec[0].find("<trt:ConfigurationToken>EventVideoEncoderConfig<"), std::string::npos);
    }
    OAG_ONVIF_STREAM_INFO_S stEvent = {};
    EXPECT_EQ(OAG_Onvif_Plus_GetEventStreamVideoEncoder("", "admin", "secret", &stEvent), 102u);
    UseScenario("fault GetVideoEncoderConfiguration Refused\n");
    // Called directly, the refusal comes back as 112, whereas the combined call above hides it
    // behind a 0.
    EXPECT_EQ(OAG_Onvif_Plus_GetEventStreamVideoEncoder(Sim().MediaUrl().c_str(), "admin", "secret", &stEvent), 112u);
}

} // namespace
