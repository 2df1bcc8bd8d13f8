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

TEST_F(OnvifPlus, PlanCommandsAndSwitchTexts)
{
    struct {
        uint32_t u32Kind, u32Input, u32Switch;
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
        auto pfn = c.bFull ? OAG_Onvif_Plus_SetFullPlan : OAG_Onvif_Plus_EnablePlan;
        EXPECT_EQ(pfn(Sim().Url("ext").c_str(), "main", "admin", "secret", c.u32Kind, c.u32Input, c.u32Switch), c.u32Ret);
        auto vec = Sim().Requests("SendCommand");
        if (!c.pszCmd) {
            EXPECT_TRUE(vec.empty());
            continue;
        }
        ASSERT_EQ(vec.size(), 1u);
        EXPECT_NE(vec[0].find(std::string(">") + c.pszCmd + "<"), std::string::npos);
        EXPECT_NE(vec[0].find(std::string("<tpl:Value>") + c.pszValue + "<"), std::string::npos);
        EXPECT_NE(vec[0].find("<tpl:Token>main<"), std::string::npos);
    }
    UseScenario("");
    EXPECT_EQ(OAG_Onvif_Plus_EnableTamperProof(Sim().Url("ext").c_str(), "main", "admin", "secret", 1), 0u);
    EXPECT_EQ(OAG_Onvif_Plus_EnableMotionsMetadata(Sim().Url("ext").c_str(), "main", "admin", "secret", 3), 0u);
    auto vec = Sim().Requests("SendCommand");
    ASSERT_EQ(vec.size(), 2u);
    EXPECT_NE(vec[0].find(">tamper_enable<"), std::string::npos);
    EXPECT_NE(vec[1].find("<tpl:Value>false<"), std::string::npos);
    UseScenario("fault SendCommand Refused\n");
    EXPECT_EQ(OAG_Onvif_Plus_EnablePlan(Sim().Url("ext").c_str(), "main", "admin", "secret", 1, 0, 1), 112u);
    EXPECT_EQ(OAG_Onvif_Plus_EnablePlan(Sim().Url("ext").c_str(), "", "admin", "secret", 1, 0, 1), 102u);
}

TEST_F(OnvifPlus, CommandReadBackUpnpAndVersion)
{
    struct {
        const char *pszValue;
        uint32_t u32Want;
    } const kValues[] = {{"true", 1}, {"TRUE", 1}, {"True-ish", 1}, {"false", 0}, {"1", 0}};
    for (const auto &c : kValues) {
        SCOPED_TRACE(c.pszValue);
        UseScenario("body GetCommand " +
                    Sim().WriteFile("cmd.xml", std::string("<tpl:GetCommandResponse><tpl:Value>") + c.pszValue +
                                                   "</tpl:Value></tpl:GetCommandResponse>") +
                    "\n");
        uint32_t u32Enable = 9;
        EXPECT_EQ(OAG_Onvif_Plus_GetCommandEnable(Sim().Url("ext").c_str(), "main", "admin", "secret", 2, 0, &u32Enable),
                  0u);
        EXPECT_EQ(u32Enable, c.u32Want);
        EXPECT_NE(Sim().Requests("GetCommand")[0].find(">tamper_enable_plan<"), std::string::npos);
    }
    UseScenario("body GetCommand " + Sim().WriteFile("cmd.xml", "<tpl:GetCommandResponse/>") + "\n");
    uint32_t u32Enable = 0;
    EXPECT_EQ(OAG_Onvif_Plus_GetCommandEnable(Sim().Url("ext").c_str(), "main", "admin", "secret", 2, 0, &u32Enable),
              112u);

    /* The camera maps UPnP: switching on sends nothing, off sends the record. */
    UseScenario("");
    EXPECT_EQ(OAG_Onvif_Plus_EnableUPNP(Sim().Url("ext").c_str(), "admin", "secret", 1), 0u);
    EXPECT_TRUE(Sim().Requests("SetUpnpMapInfo").empty());
    EXPECT_EQ(OAG_Onvif_Plus_EnableUPNP(Sim().Url("ext").c_str(), "admin", "secret", 0), 0u);
    auto vec = Sim().Requests("SetUpnpMapInfo");
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_NE(vec[0].find("<tplt:Enable>0<"), std::string::npos);
    uint32_t u32Status = 0;
    EXPECT_EQ(OAG_Onvif_Plus_GetUpdateStatus(Sim().Url("ext").c_str(), "admin", "secret", &u32Status), 0u);
    EXPECT_EQ(u32Status, 3u);

    struct {
        int32_t s32Major, s32Minor, s32Value;
        uint8_t u8Cfg, u8Image;
    } const kVersions[] = {{1, 10, 0, 1, 0}, {1, 10, -1, 0, 0}, {1, 11, -1, 1, 1}, {2, 0, 0, 1, 1}, {0, 99, 5, 1, 0}};
    for (const auto &c : kVersions) {
        OAG_PLUS_ENC_CAP_S stCap = {9, 9};
        OAG_Onvif_Plus_GetIPCShowUpgradeCap(c.s32Major, c.s32Minor, c.s32Value, &stCap);
        EXPECT_EQ(stCap.u8CanBeCfg, c.u8Cfg);
        EXPECT_EQ(stCap.u8ImageFormatCap, c.u8Image);
    }
}

} // namespace

#include "platform/sys/sys_board.h"

namespace {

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
        uint8_t u8H264, u8H265, u8Cur;
        size_t ulSets;
    } const kCases[] = {
        {"1", "", 0x03, 0x11, 1, 1},
        {"3", "", 0x07, 0x11, 2, 0},
        {"1", "fault PlusSetVideoEncoderConfiguration Refused\n", 0x03, 0x11, 4, 1},
        {"2", "", 0x07, 0x11, 2, 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string("ability ") + c.pszAbility + " " + c.pszExtra);
        SYS_BoardSet("tolva_cap", c.pszAbility);
        UseScenario("body PlusGetVideoEncoderConfigurationOptions " + strOpts +
                    "\nbody PlusGetVideoEncoderConfiguration " + strCfg + "\n" + c.pszExtra);
        OAG_ONVIF_STREAM_INFO_S astSlots[3] = {};
        astSlots[0].u32Valid = 1;
        strcpy(astSlots[0].szVideoEncToken, "enc_main");
        strcpy(astSlots[0].szProfileToken, "main");
        astSlots[0].u8VideoEnc = 6;
        int32_t s32Cap = -5;
        ASSERT_EQ(OAG_Onvif_Plus_GetVideoEncoderOptions(Sim().Url("ext").c_str(), "admin", "secret", astSlots, &s32Cap),
                  0u);
        EXPECT_EQ(s32Cap, 12);
        EXPECT_EQ(astSlots[0].u32H265Offered, 1u);
        EXPECT_EQ(astSlots[0].u8H264ExtModes, 0x07u);
        ASSERT_EQ(OAG_Onvif_Plus_GetVideoEncoderConfigurations(Sim().Url("ext").c_str(), "admin", "secret", astSlots),
                  0u);
        EXPECT_EQ(astSlots[0].u8H264ExtModes, c.u8H264);
        EXPECT_EQ(astSlots[0].u8H265ExtModes, c.u8H265);
        EXPECT_EQ(astSlots[0].u8CurExtMode, c.u8Cur);
        EXPECT_EQ(astSlots[0].u8VideoEnc, 7u);
        EXPECT_EQ(astSlots[0].u8QualityLevel, 3u);
        EXPECT_EQ(astSlots[0].s32RateControl, 2);
        auto vecSet = Sim().Requests("PlusSetVideoEncoderConfiguration");
        ASSERT_EQ(vecSet.size(), c.ulSets);
        if (c.ulSets) {
            EXPECT_NE(vecSet[0].find(">BASIC_TOLVA<"), std::string::npos);
            EXPECT_EQ(vecSet[0].find("Encoding>"), std::string::npos);
        }
    }
    SYS_BoardSet("tolva_cap", "3");
    /* Encoding 6 with the encoding bit sends no encoding member. */
    UseScenario("");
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
    explicit HaRecord(const std::string &strUrl)
    {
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

TEST_F(OnvifPlus, HotStandbyOrderPointsAndFaults)
{
    HaRecord stRec(Sim().Url("ext"));
    ASSERT_EQ(OAG_Onvif_Plus_ConnectHAServer(&stRec.st), 0u);
    EXPECT_EQ(stRec.st.u32HostId, 77u); /* the backup server's ID for the host */
    auto vec = Sim().Requests("AddHostToBackupServer");
    ASSERT_EQ(vec.size(), 1u);
    for (const char *pszWant : {"<tplt:HostId>9<", "<tplt:BackupServerId>5<", ">192.0.2.10<", "<tplt:VmpPort>6036<",
                                "<tplt:OnvifPort>8080<", "<tplt:HostValue>42<", "<tplt:Operation>Add<"})
        EXPECT_NE(vec[0].find(pszWant), std::string::npos) << pszWant;

    /* A full backup server: the fault's code. */
    struct {
        const char *pszReason;
        uint32_t u32Ret;
    } const kFaults[] = {{"Host number exceed", 51303}, {"Host channel number exceed", 51302}, {"Busy", 50001}};
    for (const auto &c : kFaults) {
        SCOPED_TRACE(c.pszReason);
        UseScenario(std::string("fault AddHostToBackupServer ") + c.pszReason + "\n");
        stRec.st.u32HostId = 9;
        EXPECT_EQ(OAG_Onvif_Plus_ConnectHAServer(&stRec.st), c.u32Ret);
        EXPECT_EQ(stRec.st.u32HostId, 9u);
    }

    /* Ports are kept even when the request fails; the address only after success. */
    UseScenario("fault AddHostToBackupServer Refused\n");
    EXPECT_EQ(OAG_Onvif_Plus_ModHAHostVMPPort(&stRec.st, uint16_t(7000)), 112u);
    EXPECT_EQ(stRec.st.u16HostVmpPort, 7000u);
    EXPECT_EQ(OAG_Onvif_Plus_ModHAHostONVIFPort(&stRec.st, 8090), 112u);
    EXPECT_EQ(stRec.st.u16HostOnvifPort, 8090u);
    BP_ADDR_S stNew = {};
    BP_inet_pton(2, "192.0.2.20", &stNew);
    EXPECT_EQ(OAG_Onvif_Plus_ModHAHostIP(&stRec.st, &stNew), 112u);
    char szAddr[64];
    BP_inet_ntop(&stRec.st.stHostAddr, szAddr, sizeof(szAddr));
    EXPECT_STREQ(szAddr, "192.0.2.10");
    UseScenario("");
    EXPECT_EQ(OAG_Onvif_Plus_ModHAHostIP(&stRec.st, &stNew), 0u);
    BP_inet_ntop(&stRec.st.stHostAddr, szAddr, sizeof(szAddr));
    EXPECT_STREQ(szAddr, "192.0.2.20");
    vec = Sim().Requests("AddHostToBackupServer");
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_NE(vec[0].find("<tplt:Operation>ModIP<"), std::string::npos);
    EXPECT_EQ(vec[0].find("VmpPort"), std::string::npos);
    EXPECT_EQ(vec[0].find("HostValue"), std::string::npos);

    /* The other requests; an unknown state sends nothing. */
    UseScenario("");
    EXPECT_EQ(OAG_Onvif_Plus_SendHostStorageStatus(&stRec.st, 9, 3), 102u);
    EXPECT_EQ(OAG_Onvif_Plus_UpdatePlayRate(&stRec.st, 9, 50, 4), 102u);
    EXPECT_TRUE(Sim().Requests("SendHostStorageStatus").empty());
    EXPECT_EQ(OAG_Onvif_Plus_SendHostStorageStatus(&stRec.st, 9, 2), 0u);
    EXPECT_NE(Sim().Requests("SendHostStorageStatus")[0].find(">abnormal<"), std::string::npos);
    EXPECT_EQ(OAG_Onvif_Plus_UpdatePlayRate(&stRec.st, 9, 50, 1), 0u);
    EXPECT_NE(Sim().Requests("UpdateMoveBackProgress")[0].find(">start<"), std::string::npos);
    EXPECT_EQ(OAG_Onvif_Plus_MoveBackComplete(&stRec.st, 9, 1, 2), 0u);
    uint32_t u32ReqHostId = 11;
    EXPECT_EQ(OAG_Onvif_Plus_ChangeHostChlInfo(&stRec.st, &u32ReqHostId), 0u);
    EXPECT_NE(Sim().Requests("ChangeHostChlInfo")[0].find("<tplt:HostId>11<"), std::string::npos);
    EXPECT_EQ(OAG_Onvif_Plus_DisConnectHAServer(&stRec.st), 0u);
    stRec.st.szExtServiceUrl[0] = '\0';
    EXPECT_EQ(OAG_Onvif_Plus_DisConnectHAServer(&stRec.st), 102u);
    EXPECT_EQ(OAG_Onvif_Plus_ConnectHAServer(nullptr), 102u);
}

} // namespace
