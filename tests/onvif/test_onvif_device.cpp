/*
 * The ONVIF client against the device simulator on loopback: the simulator
 * itself checked by an independent client (npm "onvif"), then the device
 * management calls, the login judgement and bad answers. Every request the
 * client sends must pass the simulator's strict reading and digest check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/oag/onvif/oag_onvif.h"
#include "tests/onvif/onvif_test_env.h"

namespace {

using OnvifDevice = OnvifSimSuite;

TEST_F(OnvifDevice, IndependentClientDrivesTheSimulator)
{
    std::string strOut = RunNpmCheck(Sim().Port(), "admin", "secret");
    const std::vector<std::string> vecWant = {"\"connect\":\"ok\"", "\"manufacturer\":\"SimCam\"", "\"profiles\":3",
                                              "\"stream\":\"" + Sim().StreamUrl("stream") + "\"", "/snap.jpg\"",
                                              "\"continuousMove\":\"ok\"", "\"absoluteMove\":\"ok\"",
                                              "\"stop\":\"ok\""};
    for (const std::string &strWant : vecWant)
        EXPECT_NE(strOut.find(strWant), std::string::npos) << strWant << " in " << strOut;
    EXPECT_NE(strOut.find("/onvif/device_service\""), std::string::npos) << strOut;
    EXPECT_TRUE(Sim().LogLines("AUTH-FAIL").empty());
    EXPECT_FALSE(Sim().LogLines("AUTH-OK ContinuousMove").empty());
    /* Its digest with a wrong password is refused. */
    Sim().ClearLog();
    strOut = RunNpmCheck(Sim().Port(), "admin", "wrong");
    EXPECT_EQ(strOut.find("\"manufacturer\":\"SimCam\""), std::string::npos) << strOut;
    EXPECT_FALSE(Sim().LogLines("AUTH-FAIL GetDeviceInformation digest mismatch").empty());
}

TEST_F(OnvifDevice, LoginJudgementFromRealFaults)
{
    struct {
        const char *pszName;
        const char *pszScenario;
        const char *pszPasswd;
        uint32_t u32Ret;
    } const kCases[] = {
        {"right", "", "secret", 0},
        {"wrong password", "", "wrong", 50801},
        {"weak password", "fault GetDeviceInformation Weak password\n", "secret", 50811},
        {"remote weak", "fault GetDeviceInformation Remote user with weak password\n", "secret", 50811},
        {"host number", "fault GetDeviceInformation Host number exceed\n", "secret", 51303},
        {"other fault", "fault GetDeviceInformation Something else\n", "secret", 50001},
        {"timeout fault", "fault GetDeviceInformation Timeout|recv failed\n", "secret", 51307},
        {"dropped", "drop GetDeviceInformation\n", "secret", 50001},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszName);
        UseScenario(c.pszScenario);
        OAG_ONVIF_DEV_INFO_S stInfo = {};
        EXPECT_EQ(OAG_Onvif_GetDeviceInfo(Sim().DeviceUrl().c_str(), "admin", c.pszPasswd, &stInfo), c.u32Ret);
        if (c.u32Ret == 0) {
            EXPECT_STREQ(stInfo.szManufacturer, "SimCam");
            EXPECT_STREQ(stInfo.szModel, "SIM-1");
            EXPECT_STREQ(stInfo.szFirmwareVersion, "1.0.0");
            EXPECT_STREQ(stInfo.szSerialNumber, "SN0001");
            EXPECT_STREQ(stInfo.szHardwareId, "HW1");
        }
    }
    /* A closed port. */
    OAG_ONVIF_DEV_INFO_S stInfo = {};
    std::string strClosed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/onvif/device_service";
    EXPECT_EQ(OAG_Onvif_GetDeviceInfo(strClosed.c_str(), "admin", "secret", &stInfo), 50001u);
    EXPECT_EQ(OAG_Onvif_GetDeviceInfo("", "admin", "secret", &stInfo), 102u);
    EXPECT_EQ(OAG_Onvif_GetDeviceInfo(Sim().DeviceUrl().c_str(), "admin", "secret", nullptr), 102u);
}

TEST_F(OnvifDevice, DigestChallengeIsAnsweredWithHttpDigestNeverBasic)
{
    UseScenario("digest-http GetDeviceInformation\n");
    OAG_ONVIF_DEV_INFO_S stInfo = {};
    EXPECT_EQ(OAG_Onvif_GetDeviceInfo(Sim().DeviceUrl().c_str(), "admin", "secret", &stInfo), 0u);
    EXPECT_STREQ(stInfo.szManufacturer, "SimCam");
    EXPECT_EQ(Sim().LogLines("CHALLENGE GetDeviceInformation").size(), 1u);
    EXPECT_EQ(Sim().LogLines("HTTP-DIGEST-OK GetDeviceInformation").size(), 1u);
    /* Wrong password: one retry only, then the challenge stands. */
    UseScenario("digest-http GetDeviceInformation\n");
    EXPECT_NE(OAG_Onvif_GetDeviceInfo(Sim().DeviceUrl().c_str(), "admin", "bad", &stInfo), 0u);
    EXPECT_EQ(Sim().LogLines("CHALLENGE GetDeviceInformation").size(), 2u);
    /* The shared kind too. */
    UseScenario("digest-http GetScopes\n");
    uint32_t u32Type = 99;
    char szScope[64] = {0};
    EXPECT_EQ(OAG_Onvif_Devicemgmt_GetScopes(Sim().DeviceUrl().c_str(), "admin", "secret", &u32Type, szScope), 0u);
    EXPECT_EQ(Sim().LogLines("HTTP-DIGEST-OK GetScopes").size(), 1u);
    EXPECT_TRUE(Sim().LogLines("BASIC").empty());
}

TEST_F(OnvifDevice, ManufacturerNoneAndMissingElements)
{
    const std::string strBody = Sim().WriteFile(
        "devinfo.xml", "<tds:GetDeviceInformationResponse><tds:Manufacturer>NONE</tds:Manufacturer>"
                       "<tds:Model>M</tds:Model><tds:FirmwareVersion>F</tds:FirmwareVersion>"
                       "</tds:GetDeviceInformationResponse>");
    UseScenario("body GetDeviceInformation " + strBody + "\n");
    OAG_ONVIF_DEV_INFO_S stInfo = {};
    strcpy(stInfo.szSerialNumber, "keep");
    EXPECT_EQ(OAG_Onvif_GetDeviceInfo(Sim().DeviceUrl().c_str(), "admin", "secret", &stInfo), 0u);
    EXPECT_STREQ(stInfo.szManufacturer, "\xe2\x80\x94");
    EXPECT_STREQ(stInfo.szSerialNumber, "keep");
}

TEST_F(OnvifDevice, CapabilitiesCapsAndAddresses)
{
    struct {
        const char *pszIO;
        uint32_t u32In, u32Relay;
        const char *pszDeviceIO; /* the device I/O section's counts */
        uint32_t u32AudioOut;
    } const kCases[] = {
        {"<tt:IO><tt:InputConnectors>16</tt:InputConnectors><tt:RelayOutputs>4</tt:RelayOutputs></tt:IO>", 8, 2,
         "<tt:VideoSources>1</tt:VideoSources><tt:VideoOutputs>0</tt:VideoOutputs><tt:AudioSources>1</tt:AudioSources>"
         "<tt:AudioOutputs>2</tt:AudioOutputs><tt:RelayOutputs>1</tt:RelayOutputs>",
         2},
        {"<tt:IO><tt:InputConnectors>3</tt:InputConnectors></tt:IO>", 3, 0, "<tt:AudioOutputs>-1</tt:AudioOutputs>", 0},
        {"", 77, 77, "", 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszIO);
        const std::string strBody = Sim().WriteFile(
            "caps.xml",
            std::string("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device><tt:XAddr>{XADDR}/onvif/device_service"
                        "</tt:XAddr>") +
                c.pszIO +
                "</tt:Device><tt:Media><tt:XAddr>{XADDR}/onvif/media_service</tt:XAddr></tt:Media>"
                "<tt:Extension><tplt:Capabilities><tplt:XAddr>{XADDR}/onvif/ext</tplt:XAddr><tplt:Enable>1"
                "</tplt:Enable><tplt:Support>1</tplt:Support></tplt:Capabilities><tt:DeviceIO><tt:XAddr>"
                "{XADDR}/onvif/deviceio</tt:XAddr>" + std::string(c.pszDeviceIO) + "</tt:DeviceIO><tt:Search><tt:XAddr>{XADDR}/onvif/search"
                "</tt:XAddr><tt:MetadataSearch>false</tt:MetadataSearch></tt:Search></tt:Extension>"
                "</tds:Capabilities></tds:GetCapabilitiesResponse>");
        UseScenario("body GetCapabilities " + strBody + "\n");
        uint32_t u32In = 77, u32Relay = 77;
        OAG_ONVIF_SERVICE_ADDR_S stAddr = {};
        OAG_PLUS_SERVICE_CAP_S stPlus = {};
        ASSERT_EQ(OAG_Onvif_GetCapabilities(Sim().DeviceUrl().c_str(), "admin", "secret", &u32In, &u32Relay, &stAddr,
                                            &stPlus),
                  0u);
        EXPECT_EQ(u32In, c.u32In);
        EXPECT_EQ(u32Relay, c.u32Relay);
        EXPECT_EQ(std::string(stAddr.stMedia.szAddr), Sim().MediaUrl());
        EXPECT_EQ(stAddr.stMedia.u32Present, 1u);
        EXPECT_EQ(std::string(stAddr.stPlus.szAddr), Sim().Url("ext"));
        EXPECT_EQ(std::string(stAddr.stDeviceIO.szAddr), Sim().Url("deviceio"));
        EXPECT_EQ(stAddr.u32AudioOutNum, c.u32AudioOut);
        EXPECT_EQ(std::string(stAddr.stSearch.szAddr), Sim().Url("search"));
        EXPECT_EQ(stAddr.stPtz.u32Present, 0u);
        EXPECT_EQ(stPlus.u32FlagA, 1u);
        EXPECT_EQ(stAddr.u32PlusFlag, 1u);
    }
    /* Without a media address the answer is refused. */
    const std::string strBody = Sim().WriteFile(
        "caps2.xml", "<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device><tt:XAddr>x</tt:XAddr></tt:Device>"
                     "</tds:Capabilities></tds:GetCapabilitiesResponse>");
    UseScenario("body GetCapabilities " + strBody + "\n");
    uint32_t u32In = 0, u32Relay = 0;
    OAG_ONVIF_SERVICE_ADDR_S stAddr = {};
    EXPECT_EQ(OAG_Onvif_GetCapabilities(Sim().DeviceUrl().c_str(), "admin", "secret", &u32In, &u32Relay, &stAddr,
                                        nullptr),
              112u);
}

TEST_F(OnvifDevice, ScopesGiveTheCameraType)
{
    struct {
        const char *pszScopes;
        uint32_t u32Ret, u32Type;
    } const kCases[] = {
        {"scope onvif://www.onvif.org/type/FishEyeIPC\n", 0, 2},
        {"scope onvif://www.onvif.org/type/IPC/Economic_FishEye\n", 0, 3},
        {"scope onvif://www.onvif.org/type/IPC_Fisheye\n", 0, 0},
        {"scope onvif://www.onvif.org/location/hall\n", 102, 99},
        {"scope onvif://www.onvif.org/type/NetworkVideoTransmitter\nscope onvif://www.onvif.org/type/IPC\n", 0, 0},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszScopes);
        UseScenario(c.pszScopes);
        uint32_t u32Type = 99;
        char szScope[64] = {0};
        EXPECT_EQ(OAG_Onvif_Devicemgmt_GetScopes(Sim().DeviceUrl().c_str(), "admin", "secret", &u32Type, szScope),
                  c.u32Ret);
        EXPECT_EQ(u32Type, c.u32Type);
    }
}

TEST_F(OnvifDevice, RelayOutputsMonostableBecomesBistable)
{
    const std::string strBody = Sim().WriteFile(
        "relays.xml",
        "<tds:GetRelayOutputsResponse>"
        "<tds:RelayOutputs token=\"r1\"><tt:Properties><tt:Mode>Monostable</tt:Mode><tt:DelayTime>PT1M30S"
        "</tt:DelayTime><tt:IdleState>closed</tt:IdleState></tt:Properties></tds:RelayOutputs>"
        "<tds:RelayOutputs token=\"r2\"><tt:Properties><tt:Mode>Bistable</tt:Mode><tt:DelayTime>PT5S"
        "</tt:DelayTime><tt:IdleState>open</tt:IdleState></tt:Properties></tds:RelayOutputs>"
        "<tds:RelayOutputs token=\"r3\"><tt:Properties><tt:Mode>Bistable</tt:Mode><tt:DelayTime>PT9S"
        "</tt:DelayTime><tt:IdleState>open</tt:IdleState></tt:Properties></tds:RelayOutputs>"
        "</tds:GetRelayOutputsResponse>");
    UseScenario("body GetRelayOutputs " + strBody + "\n");
    OAG_ONVIF_RELAY_OUTPUTS_S stOut = {};
    ASSERT_EQ(OAG_Onvif_Devicemgmt_GetRelayOutputs(Sim().DeviceUrl().c_str(), "admin", "secret", &stOut), 0u);
    EXPECT_EQ(stOut.u16Num, 2u);
    EXPECT_STREQ(stOut.astOutput[0].szToken, "r1");
    EXPECT_EQ(stOut.astOutput[0].u32DelayTime, 90u);
    EXPECT_EQ(stOut.astOutput[0].u8IdleState, 2u);
    EXPECT_STREQ(stOut.astOutput[1].szToken, "r2");
    EXPECT_EQ(stOut.astOutput[1].u8IdleState, 1u);
    auto vecSet = Sim().Requests("SetRelayOutputSettings");
    ASSERT_EQ(vecSet.size(), 1u);
    EXPECT_NE(vecSet[0].find(">r1<"), std::string::npos);
    EXPECT_NE(vecSet[0].find(">Bistable<"), std::string::npos);
    EXPECT_NE(vecSet[0].find(">PT1M30S<"), std::string::npos);

    /* A setting and a state. */
    UseScenario("");
    OAG_ONVIF_RELAY_CFG_S stCfg = {};
    strcpy(stCfg.szToken, "r2");
    stCfg.u32DelayTime = 7;
    stCfg.u8IdleState = 2;
    EXPECT_EQ(OAG_Onvif_Devicemgmt_SetRelayOutputs(Sim().DeviceUrl().c_str(), "admin", "secret", &stCfg), 0u);
    vecSet = Sim().Requests("SetRelayOutputSettings");
    ASSERT_EQ(vecSet.size(), 1u);
    EXPECT_NE(vecSet[0].find(">PT7S<"), std::string::npos);
    EXPECT_NE(vecSet[0].find(">closed<"), std::string::npos);
    stCfg.u8IdleState = 3;
    EXPECT_EQ(OAG_Onvif_Devicemgmt_SetRelayOutputs(Sim().DeviceUrl().c_str(), "admin", "secret", &stCfg), 112u);
    EXPECT_EQ(OAG_Onvif_Devicemgmt_SetRelayOutputState(Sim().DeviceUrl().c_str(), "admin", "secret", "r2", 1), 0u);
    EXPECT_NE(Sim().Requests("SetRelayOutputState")[0].find(">active<"), std::string::npos);
    EXPECT_EQ(OAG_Onvif_Devicemgmt_SetRelayOutputState(Sim().DeviceUrl().c_str(), "admin", "secret", "r2", 2), 102u);
}

TEST_F(OnvifDevice, NetworkInterfaceOfTheSecondManualAddress)
{
    const std::string strBody = Sim().WriteFile(
        "ifs.xml",
        "<tds:GetNetworkInterfacesResponse>"
        "<tds:NetworkInterfaces token=\"off\"><tt:Enabled>false</tt:Enabled><tt:IPv4><tt:Enabled>true</tt:Enabled>"
        "<tt:Config><tt:Manual><tt:Address>10.1.1.5</tt:Address><tt:PrefixLength>8</tt:PrefixLength></tt:Manual>"
        "<tt:DHCP>false</tt:DHCP></tt:Config></tt:IPv4></tds:NetworkInterfaces>"
        "<tds:NetworkInterfaces token=\"eth1\"><tt:Enabled>true</tt:Enabled><tt:Info><tt:HwAddress>"
        "aa:bb:cc:dd:ee:ff</tt:HwAddress></tt:Info><tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Config>"
        "<tt:Manual><tt:Address>192.168.9.9</tt:Address><tt:PrefixLength>16</tt:PrefixLength></tt:Manual>"
        "<tt:Manual><tt:Address>10.1.1.5:80</tt:Address><tt:PrefixLength>24</tt:PrefixLength></tt:Manual>"
        "<tt:DHCP>false</tt:DHCP></tt:Config></tt:IPv4></tds:NetworkInterfaces>"
        "</tds:GetNetworkInterfacesResponse>");
    UseScenario("body GetNetworkInterfaces " + strBody + "\n");
    OAG_ONVIF_NET_CFG_S stCfg = {};
    strcpy(stCfg.szIPv4, "10.1.1.5");
    EXPECT_EQ(OAG_Onvif_Devicemgmt_GetNetworkInterfaces(Sim().DeviceUrl().c_str(), "admin", "secret", &stCfg), 0u);
    EXPECT_EQ(stCfg.u32PrefixLen, 16u);
    EXPECT_STREQ(stCfg.szGateway, "192.0.2.1");
    char szMac[32];
    EXPECT_EQ(OAG_Onvif_GetMacInfo(Sim().DeviceUrl().c_str(), "admin", "secret", "10.1.1.5", szMac), 0u);
    EXPECT_STREQ(szMac, "aabbccddeeff");
    EXPECT_EQ(OAG_Onvif_GetMacInfo(Sim().DeviceUrl().c_str(), "admin", "secret", "10.9.9.9", szMac), 112u);

    OAG_ONVIF_NET_CFG_S stNew = {};
    strcpy(stNew.szIPv4, "10.1.1.6");
    strcpy(stNew.szGateway, "10.1.1.1");
    stNew.u32PrefixLen = 24;
    EXPECT_EQ(OAG_Onvif_Devicemgmt_SetNetworkInterfaces(Sim().DeviceUrl().c_str(), "admin", "secret", "10.1.1.5", &stNew),
              0u);
    auto vec = Sim().Requests("SetNetworkInterfaces");
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_NE(vec[0].find(">eth1<"), std::string::npos);
    EXPECT_NE(vec[0].find(">10.1.1.1<"), std::string::npos);
}

TEST_F(OnvifDevice, FactoryDefaultUploadAndServices)
{
    uint32_t u32Kind = 1;
    EXPECT_EQ(OAG_Onvif_Devicemgmt_Set_Ipc_Factory_Default(Sim().DeviceUrl().c_str(), "admin", "secret", &u32Kind), 0u);
    EXPECT_NE(Sim().Requests("SetSystemFactoryDefault")[0].find(">Hard<"), std::string::npos);
    u32Kind = 2;
    EXPECT_EQ(OAG_Onvif_Devicemgmt_Set_Ipc_Factory_Default(Sim().DeviceUrl().c_str(), "admin", "secret", &u32Kind),
              112u);
    char szUri[256];
    EXPECT_EQ(OAG_Onvif_Devicemgmt_GetUploadURI(Sim().DeviceUrl().c_str(), "admin", "secret", sizeof(szUri), szUri), 0u);
    EXPECT_EQ(std::string(szUri), Sim().Url("").substr(0, Sim().Url("").size() - 7) + "/upload");
    /* The private extension's service is not among the simulator's. */
    OAG_PLUS_SERVICE_CAP_S stCap = {};
    EXPECT_EQ(OAG_Onvif_Devicemgmt_GetServices(Sim().DeviceUrl().c_str(), "admin", "secret", 0, &stCap), 112u);
    const std::string strBody = Sim().WriteFile(
        "svc.xml", std::string("<tds:GetServicesResponse><tds:Service><tds:Namespace>") + OAG_ONVIF_PLUS_SERVICE_NS +
                       "</tds:Namespace><tds:XAddr>x</tds:XAddr><tds:Version><tt:Major>1</tt:Major><tt:Minor>-3"
                       "</tt:Minor></tds:Version></tds:Service></tds:GetServicesResponse>");
    UseScenario("body GetServices " + strBody + "\n");
    EXPECT_EQ(OAG_Onvif_Devicemgmt_GetServices(Sim().DeviceUrl().c_str(), "admin", "secret", 0, &stCap), 0u);
    EXPECT_EQ(stCap.u32VerMajor, 1u);
    EXPECT_EQ(stCap.u32VerMinor, 0u);
}

TEST_F(OnvifDevice, BadAnswersFailCleanly)
{
    std::string strDeep;
    for (int i = 0; i < 1000; i++)
        strDeep += "<tds:X>";
    const std::string strHuge(5u * 1024u * 1024u, 'x');
    struct {
        const char *pszName;
        std::string strRaw;
    } const kCases[] = {
        {"over the cap",
         "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><SOAP-ENV:Body><tds:GetDeviceInformationResponse>"
         "<tds:Manufacturer>" + strHuge + "</tds:Manufacturer></tds:GetDeviceInformationResponse></SOAP-ENV:Body>"
         "</SOAP-ENV:Envelope>"},
        {"1000 deep",
         "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><SOAP-ENV:Body><tds:GetDeviceInformationResponse>" +
             strDeep + "</SOAP-ENV:Body></SOAP-ENV:Envelope>"},
        {"malformed", "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-"
                      "envelope\"><SOAP-ENV:Body><a><b></a></SOAP-ENV:Body>"},
        {"not xml", "hello"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszName);
        UseScenario("raw GetDeviceInformation " + Sim().WriteFile("raw.xml", c.strRaw) + "\n");
        OAG_ONVIF_DEV_INFO_S stInfo = {};
        EXPECT_EQ(OAG_Onvif_GetDeviceInfo(Sim().DeviceUrl().c_str(), "admin", "secret", &stInfo), 50001u);
        EXPECT_STREQ(stInfo.szManufacturer, "");
    }
    /* An unknown enumeration word and a missing required element. */
    UseScenario("body GetRelayOutputs " +
                Sim().WriteFile("relay.xml", "<tds:GetRelayOutputsResponse><tds:RelayOutputs token=\"r\"><tt:Properties>"
                                             "<tt:Mode>Sideways</tt:Mode><tt:DelayTime>PT1S</tt:DelayTime><tt:IdleState>"
                                             "open</tt:IdleState></tt:Properties></tds:RelayOutputs>"
                                             "</tds:GetRelayOutputsResponse>") +
                "\n");
    OAG_ONVIF_RELAY_OUTPUTS_S stOut = {};
    EXPECT_EQ(OAG_Onvif_Devicemgmt_GetRelayOutputs(Sim().DeviceUrl().c_str(), "admin", "secret", &stOut), 112u);
    UseScenario("body GetCapabilities " +
                Sim().WriteFile("caps.xml", "<tds:GetCapabilitiesResponse></tds:GetCapabilitiesResponse>") + "\n");
    uint32_t u32In = 0, u32Relay = 0;
    OAG_ONVIF_SERVICE_ADDR_S stAddr = {};
    EXPECT_EQ(OAG_Onvif_GetCapabilities(Sim().DeviceUrl().c_str(), "admin", "secret", &u32In, &u32Relay, &stAddr,
                                        nullptr),
              112u);
}

} // namespace

namespace {

TEST_F(OnvifDevice, DeviceIoRelaysInputsAndDelayRange)
{
    const std::string strUrl = Sim().Url("deviceio");
    EXPECT_EQ(OAG_Onvif_DeviceIO_SetRelayOutputState(strUrl.c_str(), "admin", "secret", "relay0", 2), 102u);
    EXPECT_TRUE(Sim().Requests("IOSetRelayOutputState").empty());
    EXPECT_EQ(OAG_Onvif_DeviceIO_SetRelayOutputState(strUrl.c_str(), "admin", "secret", "relay0", 0), 0u);
    EXPECT_NE(Sim().Requests("IOSetRelayOutputState")[0].find(">inactive<"), std::string::npos);
    OAG_ONVIF_RELAY_CFG_S stCfg = {};
    strcpy(stCfg.szToken, "relay0");
    stCfg.u32DelayTime = 10;
    stCfg.u8IdleState = 3;
    EXPECT_EQ(OAG_Onvif_DeviceIO_SetRelayOutputs(strUrl.c_str(), "admin", "secret", &stCfg), 112u);
    stCfg.u8IdleState = 2;
    EXPECT_EQ(OAG_Onvif_DeviceIO_SetRelayOutputs(strUrl.c_str(), "admin", "secret", &stCfg), 0u);
    auto vec = Sim().Requests("IOSetRelayOutputSettings");
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_NE(vec[0].find(">closed<"), std::string::npos);
    EXPECT_NE(vec[0].find(">PT10S<"), std::string::npos);
    EXPECT_NE(vec[0].find("token=\"relay0\""), std::string::npos);

    std::string strIn = "<tmd:GetDigitalInputsResponse>";
    for (int i = 0; i < 10; i++)
        strIn += i == 2 ? std::string("<tmd:DigitalInputs/>")
                        : "<tmd:DigitalInputs token=\"in" + std::to_string(i) + "\"/>";
    strIn += "</tmd:GetDigitalInputsResponse>";
    std::string strList = "<tmd:GetRelayOutputOptionsResponse><tmd:RelayOutputOptions token=\"relay0\"><tmd:DelayTimes>";
    for (int i = 1; i <= 100; i++)
        strList += std::to_string(i) + " ";
    strList += "  </tmd:DelayTimes></tmd:RelayOutputOptions></tmd:GetRelayOutputOptionsResponse>";
    UseScenario("body GetDigitalInputs " + Sim().WriteFile("in.xml", strIn) + "\nbody GetRelayOutputOptions " +
                Sim().WriteFile("opts.xml", strList) + "\n");
    OAG_ONVIF_DIGITAL_INPUT_S astIn[8] = {};
    uint16_t u16Num = 0;
    EXPECT_EQ(OAG_Onvif_DeviceIO_GetDigitalInputs(strUrl.c_str(), "admin", "secret", astIn, &u16Num), 0u);
    EXPECT_EQ(u16Num, 7u);
    EXPECT_STREQ(astIn[2].szToken, "in3");
    EXPECT_EQ(astIn[6].u8Enabled, 1u);
    OAG_ONVIF_RELAY_CAP_S stCap = {};
    EXPECT_EQ(OAG_Onvif_DeviceIO_GetRelayOutputCap(strUrl.c_str(), "relay0", "admin", "secret", &stCap), 0u);
    EXPECT_EQ(stCap.u16DelayMin, 1u);
    EXPECT_EQ(stCap.u16DelayMax, 100u);
    OAG_ONVIF_RELAY_OUTPUT_S astOut[2] = {};
    EXPECT_EQ(OAG_Onvif_DeviceIO_GetRelayOutputs(strUrl.c_str(), "admin", "secret", astOut, &u16Num), 0u);
    EXPECT_EQ(u16Num, 1u);
    EXPECT_EQ(astOut[0].u32DelayTime, 5u);
}

} // namespace
