/*
 * The ONVIF client against the device simulator on loopback: the simulator
 * itself checked by an independent client (npm "onvif"), then the device
 * management calls, the login judgement and bad answers. Every request the
 * client sends must pass the simulator's strict reading and digest check.
 * Then the recorder's own GetCapabilities, in-process, against ONVIF's
 * schemas and read back by the recorder's own camera client.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/sys/sys_board.h"
#include "src/conf/conf_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/core_sysval.h"
#include "src/frame/user_func.h"
#include "src/net/net_cfg.h"
#include "src/oag/onvif/oag_onvif.h"
#include "src/ons/ons.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/onvif/onvif_schema_caps.h"
#include "tests/onvif/onvif_test_env.h"
#include "tests/support/test_wait.h"
#include "tests/support/webserver_sim.h"

namespace {

using OnvifDevice = OnvifSimSuite;

// Proves the simulator with a client that shares no code with the recorder, so that a mistake made
// alike in the recorder's client and the simulator cannot hide in the later tests. The script's
// findings are read back as fragments of its standard output.
TEST_F(OnvifDevice, IndependentClientDrivesTheSimulator)
{
    std::string strOut = RunNpmCheck(Sim().Port(), "admin", "secret");
    // Fragments are matched with their quotes, so "SimCam" has to be the whole value and not part
    // of a longer one. The order in which the script prints them does not matter.
    const std::vector<std::string> vecWant = {"\"connect\":\"ok\"", "\"manufacturer\":\"SimCam\"", "\"profiles\":3",
                                              "\"stream\":\"" + Sim().StreamUrl("stream") + "\"", "/snap.jpg\"",
                                              "\"continuousMove\":\"ok\"", "\"absoluteMove\":\"ok\"",
                                              "\"stop\":\"ok\""};
    for (const std::string &strWant : vecWant)
        EXPECT_NE(strOut.find(strWant), std::string::npos) << strWant << " in " << strOut;
    EXPECT_NE(strOut.find("/onvif/device_service\""), std::string::npos) << strOut;
    // Checked before the second run below, which is meant to fail its login. The AUTH-OK line for
    // ContinuousMove shows that the simulator really verified the credentials of a PTZ call and
    // did not just answer it.
    EXPECT_TRUE(Sim().LogLines("AUTH-FAIL").empty());
    EXPECT_FALSE(Sim().LogLines("AUTH-OK ContinuousMove").empty());
    /* Its digest with a wrong password is refused. */
    Sim().ClearLog();
    // RunNpmCheck expects exit code 0 here as well: the script has to report a refused login in
    // its output and still end normally. The refusal is then proved twice, by the missing
    // manufacturer and by the simulator's own log line.
    strOut = RunNpmCheck(Sim().Port(), "admin", "wrong");
    EXPECT_EQ(strOut.find("\"manufacturer\":\"SimCam\""), std::string::npos) << strOut;
    EXPECT_FALSE(Sim().LogLines("AUTH-FAIL GetDeviceInformation digest mismatch").empty());
}

// Checks how the client turns a failed GetDeviceInformation into the recorder's error codes. For a
// SOAP fault the reason text decides, so each row has the simulator send one text and expects the
// code belonging to it.
TEST_F(OnvifDevice, LoginJudgementFromRealFaults)
{
    // Both weak password texts share 50811, while the host number and timeout texts have codes of
    // their own. A text without a code of its own ends in 50001, the same result as a connection
    // dropped without an answer. The wrong password row needs no rule, since the simulator's own
    // credential check refuses it.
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
        // Replaces the rule of the previous row; without this a fault would carry over into the
        // next one.
        UseScenario(c.pszScenario);
        OAG_ONVIF_DEV_INFO_S stInfo = {};
        EXPECT_EQ(OAG_Onvif_GetDeviceInfo(Sim().DeviceUrl().c_str(), "admin", c.pszPasswd, &stInfo), c.u32Ret);
        // The output is compared only after success. The expected strings are the simulator's
        // built-in device data, as the "right" row sets no body of its own.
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
    // Nobody answers at this address, so the call fails at the connection and gives the same 50001
    // as a dropped one.
    std::string strClosed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/onvif/device_service";
    EXPECT_EQ(OAG_Onvif_GetDeviceInfo(strClosed.c_str(), "admin", "secret", &stInfo), 50001u);
    // An empty address and a null result pointer are argument errors, 102, and so can be told from
    // the network's 50001. The other arguments are valid in both calls, which leaves the one under
    // test as the cause.
    EXPECT_EQ(OAG_Onvif_GetDeviceInfo("", "admin", "secret", &stInfo), 102u);
    EXPECT_EQ(OAG_Onvif_GetDeviceInfo(Sim().DeviceUrl().c_str(), "admin", "secret", nullptr), 102u);
}

// Covers the login at HTTP level: the simulator answers the first request with a challenge and the
// client has to repeat it with a digest. Counting log lines shows the number of round trips, which
// the return code alone would not.
TEST_F(OnvifDevice, DigestChallengeIsAnsweredWithHttpDigestNeverBasic)
{
    UseScenario("digest-http GetDeviceInformation\n");
    OAG_ONVIF_DEV_INFO_S stInfo = {};
    EXPECT_EQ(OAG_Onvif_GetDeviceInfo(Sim().DeviceUrl().c_str(), "admin", "secret", &stInfo), 0u);
    EXPECT_STREQ(stInfo.szManufacturer, "SimCam");
    // One challenge and one accepted digest mean two requests in all: the first without an HTTP
    // digest, the second with it.
    EXPECT_EQ(Sim().LogLines("CHALLENGE GetDeviceInformation").size(), 1u);
    EXPECT_EQ(Sim().LogLines("HTTP-DIGEST-OK GetDeviceInformation").size(), 1u);
    /* Wrong password: one retry only, then the challenge stands. */
    UseScenario("digest-http GetDeviceInformation\n");
    // The scenario set again just above has cleared the log, so the two challenges counted next
    // belong to this call alone: one for the first request and one for the single retry. A client
    // that kept on retrying would show three or more.
    EXPECT_NE(OAG_Onvif_GetDeviceInfo(Sim().DeviceUrl().c_str(), "admin", "bad", &stInfo), 0u);
    EXPECT_EQ(Sim().LogLines("CHALLENGE GetDeviceInformation").size(), 2u);
    /* The shared kind too. */
    UseScenario("digest-http GetScopes\n");
    // GetScopes takes another path through the client than the device information call, so the
    // digest retry is proved for it separately.
    uint32_t u32Type = 99;
    char szScope[64] = {0};
    EXPECT_EQ(OAG_Onvif_Devicemgmt_GetScopes(Sim().DeviceUrl().c_str(), "admin", "secret", &u32Type, szScope), 0u);
    EXPECT_EQ(Sim().LogLines("HTTP-DIGEST-OK GetScopes").size(), 1u);
    EXPECT_TRUE(Sim().LogLines("BASIC").empty());
}

// Two rules for filling the result: the manufacturer text "NONE" is replaced for display, and an
// element absent from the answer leaves its field as the caller had it.
TEST_F(OnvifDevice, ManufacturerNoneAndMissingElements)
{
    const std::string strBody = Sim().WriteFile(
        "devinfo.xml", "<tds:GetDeviceInformationResponse><tds:Manufacturer>NONE</tds:Manufacturer>"
                       "<tds:Model>M</tds:Model><tds:FirmwareVersion>F</tds:FirmwareVersion>"
                       "</tds:GetDeviceInformationResponse>");
    UseScenario("body GetDeviceInformation " + strBody + "\n");
    OAG_ONVIF_DEV_INFO_S stInfo = {};
    // The answer has no serial number, so this mark has to survive the call. With a zeroed field
    // the test could not tell an untouched one from one cleared by the client.
    strcpy(stInfo.szSerialNumber, "keep");
    EXPECT_EQ(OAG_Onvif_GetDeviceInfo(Sim().DeviceUrl().c_str(), "admin", "secret", &stInfo), 0u);
    // The three bytes are the UTF-8 form of U+2014, the long dash shown in place of a name.
    EXPECT_STREQ(stInfo.szManufacturer, "\xe2\x80\x94");
    EXPECT_STREQ(stInfo.szSerialNumber, "keep");
}

// Checks the counts, service addresses and flags taken from GetCapabilities, with the I/O parts
// varied from row to row, and then an answer too incomplete to use.
TEST_F(OnvifDevice, CapabilitiesCapsAndAddresses)
{
    // Row one shows the upper limits: 16 inputs become 8 and 4 relays become 2. The device I/O
    // section's relay count of 1 has no influence on that. In row two 3 inputs stay 3, the absent
    // relay count gives 0 and an audio output count of -1 also becomes 0. In row three there is no
    // I/O section at all, so the caller's two values stay as they were.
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
        // The simulator puts its own address in place of {XADDR}, which is why the addresses can
        // be compared with its URLs further down. The file is rewritten for every row under the
        // same name.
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
        // 77 is a value no row delivers, so it tells "left alone" (row three) from "set to 0" (the
        // relays of row two).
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
        // The body has no PTZ section, so its slot has to stay marked as absent, in contrast to
        // the media slot above.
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
    // The call is refused with 112 although the answer is well formed and has a device section.
    // The null last argument also shows that a caller may leave out the private extension's
    // result.
    EXPECT_EQ(OAG_Onvif_GetCapabilities(Sim().DeviceUrl().c_str(), "admin", "secret", &u32In, &u32Relay, &stAddr,
                                        nullptr),
              112u);
}

// The camera type is derived from the text after "/type/" in the scopes. Each row gives the
// simulator its own scope list and states both the return code and the type.
TEST_F(OnvifDevice, ScopesGiveTheCameraType)
{
    // The match depends on the exact spelling: "FishEyeIPC" gives 2 and "Economic_FishEye" 3, but
    // "IPC_Fisheye" with a small e is type 0 like a plain IPC. With only a location scope the call
    // returns 102. In the last row the unrelated NetworkVideoTransmitter type comes first and does
    // not prevent the IPC after it from being accepted.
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
        // 99 is none of the types, so in the failing row it proves that the output is not written.
        uint32_t u32Type = 99;
        char szScope[64] = {0};
        EXPECT_EQ(OAG_Onvif_Devicemgmt_GetScopes(Sim().DeviceUrl().c_str(), "admin", "secret", &u32Type, szScope),
                  c.u32Ret);
        EXPECT_EQ(u32Type, c.u32Type);
    }
}

// Reading the relay outputs can also write to the camera: an output found in monostable mode is
// switched to bistable by a request sent from within the Get call. The test checks the list
// returned, that hidden request, and then the two setters.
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
    // Three outputs are offered and two are kept; r3 is dropped without an error.
    EXPECT_EQ(stOut.u16Num, 2u);
    EXPECT_STREQ(stOut.astOutput[0].szToken, "r1");
    // PT1M30S is 1 * 60 + 30 = 90 seconds. The idle state is 2 for "closed" and 1 for "open", the
    // same numbers the setter takes below.
    EXPECT_EQ(stOut.astOutput[0].u32DelayTime, 90u);
    EXPECT_EQ(stOut.astOutput[0].u8IdleState, 2u);
    EXPECT_STREQ(stOut.astOutput[1].szToken, "r2");
    EXPECT_EQ(stOut.astOutput[1].u8IdleState, 1u);
    // Exactly one request is expected, for r1, since r2 is bistable already. It has to repeat the
    // delay as PT1M30S, because the request replaces the output's settings and the camera's own
    // delay should survive the change of mode.
    auto vecSet = Sim().Requests("SetRelayOutputSettings");
    ASSERT_EQ(vecSet.size(), 1u);
    EXPECT_NE(vecSet[0].find(">r1<"), std::string::npos);
    EXPECT_NE(vecSet[0].find(">Bistable<"), std::string::npos);
    EXPECT_NE(vecSet[0].find(">PT1M30S<"), std::string::npos);

    /* A setting and a state. */
    UseScenario("");
    // The scenario set just above emptied the log, so the count of one further down does not
    // include the request sent by the Get call.
    OAG_ONVIF_RELAY_CFG_S stCfg = {};
    strcpy(stCfg.szToken, "r2");
    stCfg.u32DelayTime = 7;
    stCfg.u8IdleState = 2;
    EXPECT_EQ(OAG_Onvif_Devicemgmt_SetRelayOutputs(Sim().DeviceUrl().c_str(), "admin", "secret", &stCfg), 0u);
    vecSet = Sim().Requests("SetRelayOutputSettings");
    ASSERT_EQ(vecSet.size(), 1u);
    EXPECT_NE(vecSet[0].find(">PT7S<"), std::string::npos);
    EXPECT_NE(vecSet[0].find(">closed<"), std::string::npos);
    // 3 is neither open nor closed and is refused with 112, whereas a relay state outside 0 and 1
    // gives 102 below. The two setters report a bad value with different codes.
    stCfg.u8IdleState = 3;
    EXPECT_EQ(OAG_Onvif_Devicemgmt_SetRelayOutputs(Sim().DeviceUrl().c_str(), "admin", "secret", &stCfg), 112u);
    EXPECT_EQ(OAG_Onvif_Devicemgmt_SetRelayOutputState(Sim().DeviceUrl().c_str(), "admin", "secret", "r2", 1), 0u);
    EXPECT_NE(Sim().Requests("SetRelayOutputState")[0].find(">active<"), std::string::npos);
    EXPECT_EQ(OAG_Onvif_Devicemgmt_SetRelayOutputState(Sim().DeviceUrl().c_str(), "admin", "secret", "r2", 2), 102u);
}

// Looks up a network interface by one of its addresses. The answer is built so that each wrong way
// of choosing the interface or its prefix gives a different result.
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
    // The address is an input here: it selects the interface whose settings the call fills in.
    strcpy(stCfg.szIPv4, "10.1.1.5");
    EXPECT_EQ(OAG_Onvif_Devicemgmt_GetNetworkInterfaces(Sim().DeviceUrl().c_str(), "admin", "secret", &stCfg), 0u);
    // Three prefixes are possible. 8 would mean that the disabled interface "off" was taken,
    // although it carries the same address. 24 belongs to the matching entry, which is the second
    // one of eth1. The expected 16 is that of eth1's first manual entry. The match itself has to
    // ignore the ":80" after the address.
    EXPECT_EQ(stCfg.u32PrefixLen, 16u);
    // Only GetNetworkInterfaces has a replaced body, so the gateway comes from the simulator's
    // standard answer to another request.
    EXPECT_STREQ(stCfg.szGateway, "192.0.2.1");
    char szMac[32];
    // Uses the same lookup by address and returns the hardware address without its colons, twelve
    // digits for "aa:bb:cc:dd:ee:ff". The next call asks for an address no interface has and gets
    // 112.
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

// Three small calls of the device service: the factory reset with its kind, the address for a
// firmware upload, and the version of the private extension's service.
TEST_F(OnvifDevice, FactoryDefaultUploadAndServices)
{
    // Kind 1 is sent as "Hard". Kind 2 is refused with 112.
    uint32_t u32Kind = 1;
    EXPECT_EQ(OAG_Onvif_Devicemgmt_Set_Ipc_Factory_Default(Sim().DeviceUrl().c_str(), "admin", "secret", &u32Kind), 0u);
    EXPECT_NE(Sim().Requests("SetSystemFactoryDefault")[0].find(">Hard<"), std::string::npos);
    u32Kind = 2;
    EXPECT_EQ(OAG_Onvif_Devicemgmt_Set_Ipc_Factory_Default(Sim().DeviceUrl().c_str(), "admin", "secret", &u32Kind),
              112u);
    char szUri[256];
    EXPECT_EQ(OAG_Onvif_Devicemgmt_GetUploadURI(Sim().DeviceUrl().c_str(), "admin", "secret", sizeof(szUri), szUri), 0u);
    // Url("") ends in "/onvif/", which is 7 characters; cutting them off leaves scheme, host and
    // port, and the upload path follows directly after.
    EXPECT_EQ(std::string(szUri), Sim().Url("").substr(0, Sim().Url("").size() - 7) + "/upload");
    /* The private extension's service is not among the simulator's. */
    OAG_PLUS_SERVICE_CAP_S stCap = {};
    // A service list without the wanted namespace is reported as 112, so the caller can tell it
    // from a failed connection.
    EXPECT_EQ(OAG_Onvif_Devicemgmt_GetServices(Sim().DeviceUrl().c_str(), "admin", "secret", 0, &stCap), 112u);
    const std::string strBody = Sim().WriteFile(
        "svc.xml", std::string("<tds:GetServicesResponse><tds:Service><tds:Namespace>") + OAG_ONVIF_PLUS_SERVICE_NS +
                       "</tds:Namespace><tds:XAddr>x</tds:XAddr><tds:Version><tt:Major>1</tt:Major><tt:Minor>-3"
                       "</tt:Minor></tds:Version></tds:Service></tds:GetServicesResponse>");
    UseScenario("body GetServices " + strBody + "\n");
    EXPECT_EQ(OAG_Onvif_Devicemgmt_GetServices(Sim().DeviceUrl().c_str(), "admin", "secret", 0, &stCap), 0u);
    EXPECT_EQ(stCap.u32VerMajor, 1u);
    // The answer gives a minor version of -3; a negative number becomes 0 and does not wrap round
    // to a huge unsigned one. The major version is still taken from the same answer.
    EXPECT_EQ(stCap.u32VerMinor, 0u);
}

// Feeds the client answers that it must turn down without crashing or leaving half a result. The
// first group breaks the XML or its limits; the two after it are readable XML with wrong content
// and give another code, 112 in place of 50001.
TEST_F(OnvifDevice, BadAnswersFailCleanly)
{
    std::string strDeep;
    for (int i = 0; i < 1000; i++)
        strDeep += "<tds:X>";
    // 5 * 1024 * 1024 = 5242880 characters in a single element, meant to exceed the client's limit
    // on the size of an answer.
    const std::string strHuge(5u * 1024u * 1024u, 'x');
    // A "raw" rule sends the file as the entire answer, so these rows carry their own envelope.
    // The "body" rules used elsewhere hold only the content and rely on the simulator to wrap it.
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
        // The field has to be empty after the failure. This matters most for the oversized row,
        // where the manufacturer is the very element being read when the limit is hit.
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
    // "Sideways" is no relay mode. The whole list is refused; the client does not fall back to a
    // default mode.
    EXPECT_EQ(OAG_Onvif_Devicemgmt_GetRelayOutputs(Sim().DeviceUrl().c_str(), "admin", "secret", &stOut), 112u);
    UseScenario("body GetCapabilities " +
                Sim().WriteFile("caps.xml", "<tds:GetCapabilitiesResponse></tds:GetCapabilitiesResponse>") + "\n");
    uint32_t u32In = 0, u32Relay = 0;
    OAG_ONVIF_SERVICE_ADDR_S stAddr = {};
    // The response element arrives but has no Capabilities inside, so there is no structure to
    // read addresses from. Both optional results are left out or zeroed, which leaves the return
    // code as the only evidence.
    EXPECT_EQ(OAG_Onvif_GetCapabilities(Sim().DeviceUrl().c_str(), "admin", "secret", &u32In, &u32Relay, &stAddr,
                                        nullptr),
              112u);
}

} // namespace

namespace {

// The device I/O service offers relay calls like those of the device service, but with its own
// request form and its own address. The simulator logs these requests with the prefix "IO", which
// keeps the two kinds apart.
TEST_F(OnvifDevice, DeviceIoRelaysInputsAndDelayRange)
{
    const std::string strUrl = Sim().Url("deviceio");
    // State 2 has to be refused before anything is sent, which the empty request list proves. The
    // same call with 0 then sends "inactive".
    EXPECT_EQ(OAG_Onvif_DeviceIO_SetRelayOutputState(strUrl.c_str(), "admin", "secret", "relay0", 2), 102u);
    EXPECT_TRUE(Sim().Requests("IOSetRelayOutputState").empty());
    EXPECT_EQ(OAG_Onvif_DeviceIO_SetRelayOutputState(strUrl.c_str(), "admin", "secret", "relay0", 0), 0u);
    EXPECT_NE(Sim().Requests("IOSetRelayOutputState")[0].find(">inactive<"), std::string::npos);
    OAG_ONVIF_RELAY_CFG_S stCfg = {};
    strcpy(stCfg.szToken, "relay0");
    stCfg.u32DelayTime = 10;
    stCfg.u8IdleState = 3;
    // The idle state 3 is turned down here and corrected to 2 below. As just one settings request
    // is found afterwards, the refused attempt did not reach the simulator.
    EXPECT_EQ(OAG_Onvif_DeviceIO_SetRelayOutputs(strUrl.c_str(), "admin", "secret", &stCfg), 112u);
    stCfg.u8IdleState = 2;
    EXPECT_EQ(OAG_Onvif_DeviceIO_SetRelayOutputs(strUrl.c_str(), "admin", "secret", &stCfg), 0u);
    auto vec = Sim().Requests("IOSetRelayOutputSettings");
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_NE(vec[0].find(">closed<"), std::string::npos);
    EXPECT_NE(vec[0].find(">PT10S<"), std::string::npos);
    // In this service the token is an attribute of the relay element, while the device service's
    // request carries it as an element's text, as in ">r1<".
    EXPECT_NE(vec[0].find("token=\"relay0\""), std::string::npos);

    // Ten inputs named in0 to in9, except that the third has no token. Together with the eight
    // slots of the caller's array this tests both the limit and the skipping of nameless entries.
    std::string strIn = "<tmd:GetDigitalInputsResponse>";
    for (int i = 0; i < 10; i++)
        strIn += i == 2 ? std::string("<tmd:DigitalInputs/>")
                        : "<tmd:DigitalInputs token=\"in" + std::to_string(i) + "\"/>";
    strIn += "</tmd:GetDigitalInputsResponse>";
    // The delays come as one list of numbers separated by blanks, here 1 to 100 with extra blanks
    // at the end, from which the client has to find the smallest and the largest.
    std::string strList = "<tmd:GetRelayOutputOptionsResponse><tmd:RelayOutputOptions token=\"relay0\"><tmd:DelayTimes>";
    for (int i = 1; i <= 100; i++)
        strList += std::to_string(i) + " ";
    strList += "  </tmd:DelayTimes></tmd:RelayOutputOptions></tmd:GetRelayOutputOptionsResponse>";
    UseScenario("body GetDigitalInputs " + Sim().WriteFile("in.xml", strIn) + "\nbody GetRelayOutputOptions " +
                Sim().WriteFile("opts.xml", strList) + "\n");
    OAG_ONVIF_DIGITAL_INPUT_S astIn[8] = {};
    uint16_t u16Num = 0;
    EXPECT_EQ(OAG_Onvif_DeviceIO_GetDigitalInputs(strUrl.c_str(), "admin", "secret", astIn, &u16Num), 0u);
    // The first eight entries are looked at and the nameless one among them is dropped, which
    // leaves seven: in0, in1 and in3 to in7. If nameless entries did not use up the limit, in8
    // would be included and the count would be 8.
    EXPECT_EQ(u16Num, 7u);
    // The entries close up over the gap, so slot 2 holds in3 and slot 6, the last one used, holds
    // in7.
    EXPECT_STREQ(astIn[2].szToken, "in3");
    EXPECT_EQ(astIn[6].u8Enabled, 1u);
    OAG_ONVIF_RELAY_CAP_S stCap = {};
    // Here the token comes right after the address and before the user name, unlike in the calls
    // around it. All of them are strings, so the compiler would not notice a swap.
    EXPECT_EQ(OAG_Onvif_DeviceIO_GetRelayOutputCap(strUrl.c_str(), "relay0", "admin", "secret", &stCap), 0u);
    EXPECT_EQ(stCap.u16DelayMin, 1u);
    EXPECT_EQ(stCap.u16DelayMax, 100u);
    // No rule replaces this answer, so it is the simulator's own single output with a delay of 5
    // seconds. u16Num is reused and has to be overwritten, from 7 to 1.
    OAG_ONVIF_RELAY_OUTPUT_S astOut[2] = {};
    EXPECT_EQ(OAG_Onvif_DeviceIO_GetRelayOutputs(strUrl.c_str(), "admin", "secret", astOut, &u16Num), 0u);
    EXPECT_EQ(u16Num, 1u);
    EXPECT_EQ(astOut[0].u32DelayTime, 5u);
}

} // namespace

/* ---- The recorder's own GetCapabilities ------------------------------------------- */

namespace {

/* Module "ons" in-process on a board of one analog and three IP channels,
 * three alarm inputs and two outputs (every count differs), its ONVIF port
 * on a free loopback port. */
class OnvifOwnCaps : public AdapterEnv {
protected:
    // The order matters: descriptors, base fixture, board counts and address, and only then the
    // module, so that it starts with the values the tests expect. The fatal checks leave this
    // method at the first failure.
    void SetUp() override
    {
        /* the device's own address and the work mode; descriptors stay
         * registered for the process, so no more than these owners' */
        for (auto pfnDescs : {CORE_SysValCfgDescs, NET_CfgDescs}) {
            uint32_t u32Num = 0;
            const CFG_DESC_S *pastDesc = pfnDescs(&u32Num);
            ASSERT_EQ(0u, Cfg_RegDescs(pastDesc, u32Num));
        }
        AdapterEnv::SetUp();
        // One analog and three IP channels give the four channels behind the expected source,
        // receiver and profile counts.
        SYS_BoardSet("analog_channels", "1");
        SYS_BoardSet("digital_channels", "3");
        SYS_BoardSet("alarm_in", "3");
        SYS_BoardSet("alarm_out", "2");
        m_u16Onvif = CfgPorts().u16OnvifPort;
        CFG_IP_ADDR_S stIp{};
        stIp.stIp.u16Prefix = 24;
        ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.168.1.20", &stIp.stIp.stAddr));
        ASSERT_EQ(0u, Cfg_SetLen(CFG_IP_ADDR_CMD, &stIp, sizeof(stIp)));
        m_pstOns = Module_Ons_Create("ons");
        ASSERT_NE(nullptr, m_pstOns);
        ASSERT_EQ(0u, Module_Reg(m_pstOns));
        ASSERT_EQ(0u, Module_Start(m_pstOns));
        /* the server thread opens its port after the start: a client that
         * does not retry (the camera client) comes once it listens */
        close(Connect());
    }
    void TearDown() override
    {
        // The module's state is reset first and its structure is freed last. The base fixture's
        // tear-down runs in between and so still finds the registered module allocated.
        ONS_ResetForTest();
        AdapterEnv::TearDown();
        BP_MEM_FreeEx(&m_pstOns, __FILE__, __LINE__);
    }

    // The caller owns the descriptor and has to close it. A failed connection is recorded as a
    // non-fatal error, so -1 is still returned and the caller goes on with it.
    int Connect()
    {
        const int s32Fd = TestConnectLoopback(m_u16Onvif, kTestWaitMs);
        EXPECT_NE(-1, s32Fd) << "ONVIF port not listening";
        return s32Fd;
    }

    /* One SOAP 1.2 request to the device service; the whole HTTP answer. */
    std::string Post(const std::string &strBody)
    {
        // The tds prefix is declared here, so a body passed in may use it freely. The tt prefix is
        // not declared for requests.
        const std::string strEnv = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope "
                                   "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                                   "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><s:Body>" +
                                   strBody + "</s:Body></s:Envelope>";
        // Content-Length is taken from the finished envelope. "Connection: close" asks the server
        // to end the connection after its answer, and the read loop below depends on this to find
        // the end.
        const std::string strReq = "POST /onvif/device_service HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                   "application/soap+xml; charset=utf-8\r\nContent-Length: " +
                                   std::to_string(strEnv.size()) + "\r\nConnection: close\r\n\r\n" + strEnv;
        const int s32Fd = Connect();
        // MSG_NOSIGNAL turns a connection closed by the server into a failed check; without it
        // SIGPIPE would end the whole test program.
        EXPECT_EQ(static_cast<ssize_t>(strReq.size()), send(s32Fd, strReq.data(), strReq.size(), MSG_NOSIGNAL));
        std::string strRsp;
        char szBuf[4096];
        // Reads until the result is 0 or negative, so the end of the stream and a failed or
        // timed-out read both finish the loop. Whatever arrived so far is returned, and a cut-off
        // answer shows up in the caller's comparison. The limit applies to each read, not to the
        // whole answer.
        for (long n; (n = TestReadWithin(s32Fd, szBuf, sizeof(szBuf), 15000)) > 0;)
            strRsp.append(szBuf, static_cast<size_t>(n));
        close(s32Fd);
        return strRsp;
    }
    /* Where every service address of the answers points. */
    std::string Base() { return "http://127.0.0.1:" + std::to_string(CfgPorts().u16HttpPort) + "/onvif/"; }

    // Taken from the configured ports in SetUp; Connect() uses it and must not be called earlier.
    uint16_t m_u16Onvif = 0;
    CORE_MOD_S *m_pstOns = nullptr;
};

// Returns the text between the first strOpen and the next strClose: with "<a>x</a>" and the
// markers "<a>" and "</a>" the positions are 0 and 4, and 4 - 0 - 3 leaves one character, "x". If
// either marker is missing the result is a readable note, so a comparison fails with a message and
// no exception is thrown.
std::string Between(const std::string &strText, const std::string &strOpen, const std::string &strClose)
{
    const size_t ulFrom = strText.find(strOpen);
    const size_t ulTo = strText.find(strClose, ulFrom == std::string::npos ? 0 : ulFrom);
    if (ulFrom == std::string::npos || ulTo == std::string::npos)
        return "(missing " + strOpen + ")";
    return strText.substr(ulFrom + strOpen.size(), ulTo - ulFrom - strOpen.size());
}

/* The sections of the capability answer in the schema's order, each as the
 * recorder answers it on this board ({B}: the service address base). */
enum : unsigned { kAna = 1, kDev = 2, kEvt = 4, kImg = 8, kMed = 16, kPtz = 32, kExt = 64, kEvery = 127 };

// The result is compared with the answer character by character, so the order of elements, the
// prefixes and the spelling of values all count. uSection has to be a single section bit: the
// switch compares the whole value, and a mask of several bits matches no case.
std::string SectionText(unsigned uSection, const std::string &strBase)
{
    // F("Major", "2") gives "<tt:Major>2</tt:Major>". The names are used as they stand, which also
    // allows those with a dot such as "TLS1.1".
    auto F = [](const char *pszName, const char *pszValue) {
        return std::string("<tt:") + pszName + ">" + pszValue + "</tt:" + pszName + ">";
    };
    // Captures the base by reference, so every section's address starts with the same text.
    auto A = [&](const char *pszPath) { return "<tt:XAddr>" + strBase + pszPath + "</tt:XAddr>"; };
    switch (uSection) {
    case kAna:
        return "<tt:Analytics>" + A("analytics") + F("RuleSupport", "true") + F("AnalyticsModuleSupport", "true") +
               "</tt:Analytics>";
    // InputConnectors and RelayOutputs are the board's three alarm inputs and two alarm outputs
    // from SetUp. The other values do not depend on the board counts set there.
    case kDev:
        return "<tt:Device>" + A("device_service") + "<tt:Network>" + F("IPFilter", "false") +
               F("ZeroConfiguration", "false") + F("IPVersion6", "false") + F("DynDNS", "false") +
               "</tt:Network><tt:System>" + F("DiscoveryResolve", "false") + F("DiscoveryBye", "false") +
               F("RemoteDiscovery", "false") + F("SystemBackup", "false") + F("SystemLogging", "false") +
               F("FirmwareUpgrade", "false") + "<tt:SupportedVersions>" + F("Major", "2") + F("Minor", "40") +
               "</tt:SupportedVersions><tt:Extension>" + F("HttpFirmwareUpgrade", "true") +
               F("HttpSystemBackup", "false") + F("HttpSystemLogging", "false") +
               F("HttpSupportInformation", "false") + "</tt:Extension></tt:System><tt:IO>" +
               F("InputConnectors", "3") + F("RelayOutputs", "2") + "</tt:IO><tt:Security>" + F("TLS1.1", "false") +
               F("TLS1.2", "false") + F("OnboardKeyGeneration", "false") + F("AccessPolicyConfig", "false") +
               F("X.509Token", "false") + F("SAMLToken", "false") + F("KerberosToken", "false") +
               F("RELToken", "false") + "<tt:Extension>" + F("TLS1.0", "false") + "<tt:Extension>" +
               F("Dot1X", "false") + F("RemoteUserHandling", "false") +
               "</tt:Extension></tt:Extension></tt:Security></tt:Device>";
    case kEvt:
        return "<tt:Events>" + A("event") + F("WSSubscriptionPolicySupport", "true") + F("WSPullPointSupport", "true") +
               F("WSPausableSubscriptionManagerInterfaceSupport", "false") + "</tt:Events>";
    case kImg:
        return "<tt:Imaging>" + A("imaging") + "</tt:Imaging>";
    case kMed:
        /* three profiles for each of the four channels */
        return "<tt:Media>" + A("media") + "<tt:StreamingCapabilities>" + F("RTPMulticast", "false") +
               F("RTP_TCP", "false") + F("RTP_RTSP_TCP", "true") +
               "</tt:StreamingCapabilities><tt:Extension><tt:ProfileCapabilities>" +
               F("MaximumNumberOfProfiles", "12") + "</tt:ProfileCapabilities></tt:Extension></tt:Media>";
    case kPtz:
        return "<tt:PTZ>" + A("ptz") + "</tt:PTZ>";
    case kExt:
        /* the private entry in the schema's foreign slot, before the rest */
        return "<tt:Extension><tplt:Capabilities><tplt:XAddr>" + strBase +
               "plus</tplt:XAddr><tplt:Enable>1</tplt:Enable><tplt:Support>1</tplt:Support></tplt:Capabilities>"
               "<tt:DeviceIO>" + A("deviceio") + F("VideoSources", "4") + F("VideoOutputs", "0") +
               F("AudioSources", "4") + F("AudioOutputs", "0") + F("RelayOutputs", "2") + "</tt:DeviceIO>"
               "<tt:Recording>" + A("recording") + F("ReceiverSource", "false") + F("MediaProfileSource", "false") +
               F("DynamicRecordings", "false") + F("DynamicTracks", "false") + F("MaxStringLength", "0") +
               "</tt:Recording><tt:Search>" + A("search") + F("MetadataSearch", "false") + "</tt:Search>"
               "<tt:Replay>" + A("replay") + "</tt:Replay><tt:Receiver>" + A("receiver") +
               F("RTP_Multicast", "false") + F("RTP_TCP", "false") + F("RTP_RTSP_TCP", "true") +
               F("SupportedReceivers", "4") + F("MaximumRTSPURILength", "127") + "</tt:Receiver>"
               "<tt:AnalyticsDevice>" + A("analytics") + F("RuleSupport", "true") + "</tt:AnalyticsDevice>"
               "</tt:Extension>";
    default:
        return "";
    }
}

// Writes the names in the order given and keeps repeated ones, as both are part of what is tested:
// {"Media", "Media"} yields two Category elements.
std::string Categories(std::initializer_list<const char *> lstNames)
{
    std::string str = "<tds:GetCapabilities>";
    for (const char *psz : lstNames)
        str += std::string("<tds:Category>") + psz + "</tds:Category>";
    return str + "</tds:GetCapabilities>";
}

/* Every category the wire can carry, alone, repeated and mixed: exactly
 * the sections asked for, each whole, and every answer valid against
 * ONVIF's schemas. */
TEST_F(OnvifOwnCaps, EachCategoryAnswersItsSectionsWholeAndValid)
{
    // uSections is the set of sections expected, whatever the order or repetition in the request.
    // No category at all counts as "All", a repeated one is answered once, and "All" with another
    // adds nothing to it.
    const struct {
        const char *pszName;
        std::string strRequest;
        unsigned uSections;
    } kCases[] = {
        {"no category", "<tds:GetCapabilities/>", kEvery},
        {"All", Categories({"All"}), kEvery},
        {"Analytics", Categories({"Analytics"}), kAna},
        {"Device", Categories({"Device"}), kDev},
        {"Events", Categories({"Events"}), kEvt},
        {"Imaging", Categories({"Imaging"}), kImg},
        {"Media", Categories({"Media"}), kMed},
        {"PTZ", Categories({"PTZ"}), kPtz},
        {"Media twice", Categories({"Media", "Media"}), kMed},
        {"PTZ then Device", Categories({"PTZ", "Device"}), kDev | kPtz},
        {"All then Events", Categories({"All", "Events"}), kEvery},
    };
    // This base has the HTTP port, while the requests go to the ONVIF port; the addresses
    // announced are not simply those the request came in on.
    const std::string strBase = Base();
    std::vector<std::pair<std::string, std::string>> vecAnswers;
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszName);
        const std::string strRsp = Post(c.strRequest);
        ASSERT_NE(strRsp.find("200 OK"), std::string::npos) << strRsp;
        std::string strWant;
        // Goes through the bits 1, 2, 4 up to 64 and stops when the shift gives 128. For "PTZ then
        // Device" this puts Device (2) before PTZ (32), so the answer is expected in the schema's
        // order and not in the request's.
        for (unsigned uSection = kAna; uSection <= kExt; uSection <<= 1)
            if ((c.uSections & uSection) != 0)
                strWant += SectionText(uSection, strBase);
        // The closing marker includes the end of the response element, which proves that nothing
        // follows the capabilities.
        EXPECT_EQ(strWant, Between(strRsp, "<tds:Capabilities>", "</tds:Capabilities></tds:GetCapabilitiesResponse>"));
        vecAnswers.emplace_back(c.pszName, OnvifSchemaEnvelope(strRsp));
    }
    // Comes after the text comparisons on purpose: if the validation has to be skipped, those have
    // already run.
    ONVIF_SCHEMA_OR_SKIP();
    const std::string strScratch = m_pRoot->Path("/schema");
    ASSERT_EQ(0, mkdir(strScratch.c_str(), 0755));
    // The schema is built once and all the collected answers are checked in one go. An empty
    // verdict means valid; any other text is the reason for the refusal and is shown with the
    // row's name.
    const std::string strSchema = OnvifSchemaBuild(strScratch);
    ASSERT_FALSE(strSchema.empty());
    for (const auto &[strName, strVerdict] : OnvifSchemaCheck(strSchema, strScratch, vecAnswers))
        EXPECT_EQ("", strVerdict) << strName;
}

/* The validation itself: the old answer's bare analytics and event
 * sections and a private entry after the standard ones are refused. */
TEST_F(OnvifOwnCaps, SchemaCheckRefusesWhatTheSchemaRefuses)
{
    ONVIF_SCHEMA_OR_SKIP();
    const std::string strScratch = m_pRoot->Path("/schema");
    ASSERT_EQ(0, mkdir(strScratch.c_str(), 0755));
    const std::string strSchema = OnvifSchemaBuild(strScratch);
    ASSERT_FALSE(strSchema.empty());
    const std::string strBase = Base();
    const std::string strExt = SectionText(kExt, strBase);
    // Everything in the extension before this position, apart from the opening tag, is the private
    // entry.
    const size_t ulPlusEnd = strExt.find("<tt:DeviceIO>");
    // Moves the private entry to the end: 14 is the length of "<tt:Extension>" and 15 that of
    // "</tt:Extension>". The first piece runs from DeviceIO to just before the closing tag, the
    // second from after the opening tag to DeviceIO. The content is the same as before, so only
    // the order can cause a refusal.
    const std::string strPlusLast = "<tt:Extension>" + strExt.substr(ulPlusEnd, strExt.size() - ulPlusEnd - 15) +
                                    strExt.substr(14, ulPlusEnd - 14) + "</tt:Extension>";
    // The fragments use the tt and tplt prefixes without declaring them, so the envelope has to
    // declare all of them for the document to be readable at all.
    auto Envelope = [](const std::string &strCaps) {
        return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
               "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
               "xmlns:tplt=\"urn:nvrcore:onvif-ext:schema\"><s:Body><tds:GetCapabilitiesResponse><tds:Capabilities>" +
               strCaps + "</tds:Capabilities></tds:GetCapabilitiesResponse></s:Body></s:Envelope>";
    };
    const auto mapVerdict = OnvifSchemaCheck(
        strSchema, strScratch,
        {{"whole", Envelope(SectionText(kEvery & ~kExt, strBase) + strExt)},
         {"bare analytics", Envelope("<tt:Analytics><tt:XAddr>" + strBase + "analytics</tt:XAddr></tt:Analytics>")},
         {"bare events", Envelope("<tt:Events><tt:XAddr>" + strBase + "event</tt:XAddr></tt:Events>")},
         {"private entry last", Envelope(strPlusLast)}});
    // The control case: without a document that passes, the refusals below could just as well come
    // from a broken schema or envelope.
    EXPECT_EQ("", mapVerdict.at("whole"));
    // The verdict has to name the missing element, so a refusal for some other reason does not
    // count. For the misplaced private entry below any refusal is enough.
    EXPECT_NE(mapVerdict.at("bare analytics").find("RuleSupport"), std::string::npos) << mapVerdict.at("bare analytics");
    EXPECT_NE(mapVerdict.at("bare events").find("WSSubscriptionPolicySupport"), std::string::npos)
        << mapVerdict.at("bare events");
    EXPECT_NE(mapVerdict.at("private entry last"), "");
}

/* What the wire cannot carry (the parser refuses a value past PTZ and
 * always gives the array its count): called directly. */
TEST_F(OnvifOwnCaps, UnknownCategoryAnswersNothingAndAMissingArrayIsRefused)
{
    // A gSOAP context made by hand, without a connection. It is shared by all the rows and freed
    // once at the end.
    struct soap *pstSoap = soap_new();
    ASSERT_NE(nullptr, pstSoap);
    // 2 selects SOAP 1.2, whose faults have the nested Code and Subcode read further down.
    pstSoap->version = 2;
    /* the Host header of a request to the device's own address */
    snprintf(pstSoap->endpoint, sizeof(pstSoap->endpoint), "192.168.1.20");
    /* the library's C array: any int may stand in it */
    int as32Nine[] = {9};
    // An unknown value beside a known one: the unknown one must be passed over without hiding the
    // section for Imaging.
    int as32NineImaging[] = {9, tt__CapabilityCategory__Imaging};
    // An unknown category alone is no error; it gives an answer without sections. A count of two
    // with no array behind it is refused, because reading it would follow a null pointer.
    const struct {
        const char *pszName;
        int s32Size;
        int *ps32Cat;
        int s32Ret;
        bool bImaging;
    } kCases[] = {
        {"value 9", 1, as32Nine, SOAP_OK, false},
        {"value 9 and Imaging", 2, as32NineImaging, SOAP_OK, true},
        {"two without an array", 2, nullptr, SOAP_FAULT, false},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.pszName);
        struct _tds__GetCapabilities stReq = {};
        stReq.__sizeCategory = c.s32Size;
        // The enumeration's array is filled from plain integers, since 9 is not among its values
        // and could not be written as one of its names.
        stReq.Category = reinterpret_cast<enum tt__CapabilityCategory *>(c.ps32Cat);
        struct _tds__GetCapabilitiesResponse stRsp = {};
        EXPECT_EQ(c.s32Ret, __tds__GetCapabilities(pstSoap, &stReq, &stRsp));
        // After the refusal there must be no capabilities to read, so the row ends here. The
        // fault's subcode is what a client would see; the log line is the trace left on the
        // recorder's side.
        if (c.s32Ret != SOAP_OK) {
            EXPECT_EQ(nullptr, stRsp.Capabilities);
            ASSERT_NE(nullptr, pstSoap->fault);
            EXPECT_STREQ("ter:InvalidArgVal", pstSoap->fault->SOAP_ENV__Code->SOAP_ENV__Subcode->SOAP_ENV__Value);
            EXPECT_TRUE(m_pLog->Has("Invalid null input param"));
            continue;
        }
        // The structure itself has to exist even for the unknown value alone; only the section
        // pointers in it are null.
        ASSERT_NE(nullptr, stRsp.Capabilities);
        const struct tt__Capabilities &st = *stRsp.Capabilities;
        EXPECT_EQ(nullptr, st.Analytics);
        EXPECT_EQ(nullptr, st.Device);
        EXPECT_EQ(nullptr, st.Events);
        EXPECT_EQ(nullptr, st.Media);
        EXPECT_EQ(nullptr, st.PTZ);
        EXPECT_EQ(nullptr, st.Extension);
        EXPECT_EQ(c.bImaging, st.Imaging != nullptr);
    }
    // Cleared before the context is released, so that the global pointer cannot be left pointing
    // to freed memory.
    gpstOnsCurSoap = nullptr;
    // gSOAP's order for cleaning up: first the managed objects, then the data allocated in the
    // context, then the context itself. Nothing allocated in it may be used after this.
    soap_destroy(pstSoap);
    soap_end(pstSoap);
    soap_free(pstSoap);
}

/* The recorder's own camera client reads the recorder's whole answer: the
 * addresses, the alarm counts and the private extension's entry. */
TEST_F(OnvifOwnCaps, OwnCameraClientReadsTheWholeAnswer)
{
    // Goes to the ONVIF port on loopback. SetUp has already waited until the server accepts
    // connections, which this client needs because it does not retry.
    const std::string strUrl = "http://127.0.0.1:" + std::to_string(m_u16Onvif) + "/onvif/device_service";
    uint32_t u32In = 0, u32Relay = 0;
    OAG_ONVIF_SERVICE_ADDR_S stAddr = {};
    OAG_PLUS_SERVICE_CAP_S stPlus = {};
    /* the answer needs no login */
    ASSERT_EQ(0u, OAG_Onvif_GetCapabilities(strUrl.c_str(), "nobody", "x", &u32In, &u32Relay, &stAddr, &stPlus));
    // The client limits inputs to 8 and relays to 2, so the board's 3 and 2 come through
    // unchanged.
    EXPECT_EQ(3u, u32In);
    EXPECT_EQ(2u, u32Relay);
    const std::string strBase = Base();
    // The pointers lead into stAddr, which the call above has already filled. Each slot is paired
    // with the last part of its path, and each has to be marked as present as well.
    const struct {
        const OAG_ONVIF_ADDR_SLOT_S *pstAddr;
        const char *pszPath;
    } kAddrs[] = {
        {&stAddr.stDevice, "device_service"}, {&stAddr.stMedia, "media"},       {&stAddr.stPtz, "ptz"},
        {&stAddr.stAnalytics, "analytics"},   {&stAddr.stEvents, "event"},      {&stAddr.stImaging, "imaging"},
        {&stAddr.stPlus, "plus"},             {&stAddr.stDeviceIO, "deviceio"}, {&stAddr.stSearch, "search"},
        {&stAddr.stReplay, "replay"},
    };
    for (const auto &c : kAddrs) {
        SCOPED_TRACE(c.pszPath);
        // Compares the full address, so a slot filled from a neighbouring section would be noticed
        // by its path.
        EXPECT_EQ(strBase + c.pszPath, c.pstAddr->szAddr);
        EXPECT_EQ(1u, c.pstAddr->u32Present);
    }
    // Both flags come from the private entry in the extension: one tells that the entry was there,
    // the other carries a value from it.
    EXPECT_EQ(1u, stAddr.u32PlusFlag);
    EXPECT_EQ(1u, stPlus.u32FlagA);
    // The recorder announces no audio outputs in its device I/O section, though it has four audio
    // sources; a client reading the wrong count would return 4.
    EXPECT_EQ(0u, stAddr.u32AudioOutNum);
}

} // namespace
