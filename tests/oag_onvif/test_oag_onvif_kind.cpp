/*
 * The ONVIF camera kind against the device simulator: the open sequence
 * and what it keeps, a camera without PTZ service, mandatory and optional
 * steps failing, and the slots that answer from the kind data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "src/oag/oag_mgr_alarm.h"
#include "src/oag/oag_onvif_kind.h"
#include "tests/onvif/onvif_test_env.h"

namespace {

/* A camera object of a kind, opened against the simulator. */
class KindCamera {
public:
    explicit KindCamera(uint32_t u32Type, const std::string &strUrl, const char *pszPasswd = "secret")
        : m_u32Type(u32Type), m_pstDev(OAG_DEV_Transmigration_SpawnByType(u32Type))
    {
        if (m_pstDev == nullptr)
            return;
        Dev_SetDevCode(m_pstDev, "IPC5");
        Dev_SetServiceUrl(m_pstDev, strUrl.c_str());
        Dev_SetUserPwd(m_pstDev, "admin", pszPasswd);
        Dev_SetAddr(m_pstDev, "127.0.0.1", 80);
        m_pstDev->u8AccessType = static_cast<uint8_t>(u32Type);
    }
    ~KindCamera()
    {
        if (m_pstDev != nullptr) {
            (void)Dev_SetAlarm(m_pstDev, 0, nullptr);
            (void)Dev_CloseDev(m_pstDev);
            OAG_DEV_Transmigration_KillByType(m_u32Type, m_pstDev);
        }
    }
    uint32_t Open(OAG_ONVIF_ALARM_CFG_S *pstTable)
    {
        OAG_DEV_OPEN_PARAM_S stOpen = {&m_stParam, pstTable, 0, 5};
        uint32_t u32Ret = Dev_OpenDev(m_pstDev, &stOpen);
        m_u8ChlNum = stOpen.u8ChlNum;
        return u32Ret;
    }
    OAG_ONVIF_DEV_S *Kind() const { return static_cast<OAG_ONVIF_DEV_S *>(m_pstDev); }
    OAG_DEV_S *Dev() const { return m_pstDev; }
    uint8_t ChlNum() const { return m_u8ChlNum; }

private:
    uint32_t m_u32Type;
    OAG_DEV_S *m_pstDev;
    OAG_DEV_PARAM_S m_stParam = {};
    uint8_t m_u8ChlNum = 0;
};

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
    OAG_ONVIF_ALARM_PARSE_CFG_S astTopic[1] = {};
    OAG_ONVIF_ALARM_CFG_S astRows[OAG_ALARM_CFG_ROWS] = {};
    TopicTable()
    {
        astTopic[0].s32AlarmType = 1;
        strcpy(astTopic[0].szTopic, "tns1:VideoAnalytics/MotionDetection");
        for (int i = 0; i < 2; i++) {
            strcpy(astRows[i].szManufacturer, "simcam");
            strcpy(astRows[i].szModel, i == 0 ? "COMMON" : "SIM-1");
            strcpy(astRows[i].szFirmware, i == 0 ? "any" : "1.0.0");
            astRows[i].u32TopicNum = 1;
            astRows[i].pstTopic = astTopic;
        }
    }
};

TEST_F(OnvifKind, OpenSequenceKeepsAddressesStreamsAndPtz)
{
    TopicTable stTable;
    KindCamera stCam(OAG_LINEIN_ONVIF, Sim().DeviceUrl());
    ASSERT_NE(stCam.Dev(), nullptr);
    ASSERT_EQ(stCam.Open(stTable.astRows), 0u);
    OAG_ONVIF_DEV_S *pst = stCam.Kind();
    EXPECT_EQ(pst->u32Opened, 1u);
    EXPECT_EQ(stCam.ChlNum(), 1u);
    EXPECT_STREQ(pst->stDevInfo.szManufacturer, "SimCam");
    /* The COMMON row listed first is the camera's. */
    EXPECT_STREQ(pst->stAlarmCfg.szModel, "COMMON");
    EXPECT_NE(std::string(pst->stService.stMedia.szAddr).find("media_service"), std::string::npos);
    EXPECT_EQ(pst->stService.stEvents.u32Present, 1u);
    EXPECT_EQ(std::string(pst->astStream[0].szUdpUri), "rtsp://127.0.0.1:554/stream");
    EXPECT_EQ(pst->astStream[0].u32Valid, 1u);
    EXPECT_EQ(pst->astStream[1].u32Valid, 1u);
    EXPECT_NE(pst->stPtz.u32OptionsValid, 0u);
    EXPECT_EQ(pst->stPtz.u32ChlNum, 5u);
    EXPECT_NE(std::string(pst->astStream[0].szSnapUri).find("/snap.jpg"), std::string::npos);
    /* The relay is switched inactive at open. */
    EXPECT_FALSE(Sim().Requests("SetRelayOutputState").empty());

    OAG_DEV_PARAM_S stInfo = {};
    ASSERT_EQ(Dev_GetDevBasicInfo(stCam.Dev(), 0, &stInfo), 0u);
    EXPECT_STREQ(stInfo.szManufacturer, "SimCam");
    EXPECT_STREQ(stInfo.szModel, "SIM-1");
    EXPECT_GE(stInfo.u32StreamNum, 2u);
    EXPECT_EQ(std::string(stInfo.astProfile[0].szUdpUrl), "rtsp://127.0.0.1:554/stream");
    EXPECT_EQ(stInfo.astProfile[1].u8StreamKind, 1u);
    EXPECT_EQ(stInfo.u32PtzFlag, 1u);
    EXPECT_EQ(Dev_GetDevBasicInfo(stCam.Dev(), 0, nullptr), 102u);
}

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
        UseScenario(c.pszScenario);
        TopicTable stTable;
        KindCamera stCam(OAG_LINEIN_ONVIF, Sim().DeviceUrl(), c.pszPasswd);
        uint32_t u32Ret = stCam.Open(stTable.astRows);
        if (c.u32Ret == 0 || c.u32Ret == 50801 || c.u32Ret == 50001) {
            EXPECT_EQ(u32Ret, c.u32Ret);
        } else {
            EXPECT_NE(u32Ret, 0u);
        }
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
    EXPECT_EQ(Dev_ActAlarmOut(stCam.Dev(), 3, &u8State), 102u);
    EXPECT_EQ(Dev_ActAlarmOut(stCam.Dev(), 0, &u8State), 102u);
    char szPath[256] = {};
    EXPECT_EQ(Dev_GetSnapshot(stCam.Dev(), "", 0, szPath), 102u);
    EXPECT_EQ(Dev_GetSnapshot(stCam.Dev(), "", 4, szPath), 102u);
    /* Alarm state: a motion alarm on channel 2 stands until cleared. */
    {
        std::lock_guard<std::mutex> lock(stCam.Kind()->mtxKind);
        stCam.Kind()->au32MotionActive[1] = 1;
    }
    OAG_ALARM_STATE_REQ_S stReq = {2, 1};
    EXPECT_EQ(Dev_GetAlarmInfo(stCam.Dev(), 0, &stReq), 0u);
    stReq = {1, 1};
    EXPECT_EQ(Dev_GetAlarmInfo(stCam.Dev(), 0, &stReq), 51045u);
    stReq = {2, 9};
    EXPECT_EQ(Dev_GetAlarmInfo(stCam.Dev(), 0, &stReq), 51036u);
    Dev_ClearAlarmControl(stCam.Dev(), 0, nullptr);
    stReq = {2, 1};
    EXPECT_EQ(Dev_GetAlarmInfo(stCam.Dev(), 0, &stReq), 51045u);
    for (OAG_DEV_CFG_PF pfn : {Dev_SetDevIpCfg, Dev_GetAudioDetect, Dev_SetLineCrossDetect, Dev_GetPeopleCount,
                               Dev_SetFishEyeConfig, Dev_SetPtzGuard})
        EXPECT_EQ(pfn(stCam.Dev(), 0, nullptr), 50004u);
}

TEST(OnvifKindUnit, QualityLevelsAndRelayNarrowing)
{
    const uint16_t au16Range[2] = {0, 10};
    struct {
        float fQuality;
        uint32_t u32Level;
    } const kLevels[] = {{10, 0}, {5, 12}, {0, 31}, {1, 28}, {3, 20}, {7, 4}};
    for (const auto &c : kLevels) {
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
    OAG_Onvif_RelayOutput2MultiChl(1, 1, &stCopy);
    EXPECT_EQ(stCopy.u16Num, 2u);
    stCopy = stRelay;
    OAG_Onvif_RelayOutput2MultiChl(4, 1, &stCopy);
    EXPECT_EQ(stCopy.u16Num, 1u);
    EXPECT_STREQ(stCopy.astOutput[0].szToken, "r1");
    stCopy = stRelay;
    OAG_Onvif_RelayOutput2MultiChl(4, 2, &stCopy);
    EXPECT_EQ(stCopy.u16Num, 0u);
}

} // namespace
