/*
 * The cloud client against the scripted HTTP service of tests/support: the
 * requests of each cycle, the answers' effect on the state, the LED and the
 * cycle timer on the virtual clock, the three client commands, and the
 * dynamic passwords checked against Python's hashlib and hmac.
 */
#include <regex>

#include "src/frame/port_cfg.h"
#include "tests/cloud/cloud_env.h"

namespace {

/* Python's own answer to a one-line program. */
std::string Py(const std::string &strProgram, const std::string &strDir)
{
    TestProcess stPy({"python3", "-c", strProgram}, strDir);
    int s32Code = -1;
    EXPECT_TRUE(stPy.Wait(kTestProcessWaitMs, &s32Code));
    EXPECT_EQ(0, s32Code) << stPy.Stderr();
    std::string str = stPy.Stdout();
    while (!str.empty() && (str.back() == '\n' || str.back() == '\r'))
        str.pop_back();
    return str;
}

/* Start-up registers: the request's elements in order, the answer taken
 * over; the keep-alive follows after "kt" seconds with the post time, and
 * the random number rotates. */
TEST_F(CloudEnv, RegistrationThenKeepAliveRequestsAndState)
{
    std::vector<std::string> vec = Posts();
    ASSERT_EQ(1u, vec.size());
    const std::string &strReg = vec[0];
    EXPECT_EQ("t sn v li ni pl lp np du ka si pmt sm", Names(strReg));
    const CLOUD_STATE_S st = CLOUD_GetState();
    EXPECT_EQ("Online", El(strReg, "t"));
    EXPECT_EQ(st.szDeviceSerialNumber, El(strReg, "sn"));
    EXPECT_EQ(CLOUD_AddrNumber(st.szLocalIP), El(strReg, "li"));
    EXPECT_EQ("http;https;sdk;rtsp;live;replay;service;stun;stun_tunnel;onvif", El(strReg, "pl"));
    EXPECT_EQ("admin;default", El(strReg, "du")); /* the store holds "RUVevo" too */
    EXPECT_EQ("StunTypeUnknown;;", El(strReg, "si"));
    EXPECT_EQ("0", El(strReg, "pmt"));
    EXPECT_EQ("", El(strReg, "sm"));
    EXPECT_EQ(st.szCurRandNum, El(strReg, "ka"));
    EXPECT_TRUE(std::regex_match(El(strReg, "ka"), std::regex("[0-9]{2,10}")));
    EXPECT_TRUE(std::string(st.szDeviceSerialNumber).ends_with(st.szMacStr));

    EXPECT_EQ(CLOUD_DEV_ONLINE, st.DevState);
    EXPECT_EQ(1u, st.bServerAnswered);
    EXPECT_EQ(CLOUD_RES_OK, st.u32LastResult);
    EXPECT_STREQ("acc1", st.CloudUserName);
    EXPECT_STREQ("Front door", st.DevName);
    EXPECT_EQ(30u, st.KeepLiveInterval);
    EXPECT_STREQ("127.0.0.1", st.StunServerIP);
    EXPECT_EQ(1u, st.bIsStartStun);
    EXPECT_EQ(1u, DRV_LedGetState(kCloudLed));

    Advance(29000);
    EXPECT_EQ(1u, CLOUD_CycleCount());
    Advance(1000);
    ASSERT_TRUE(WaitCycles(2));
    vec = Posts();
    ASSERT_EQ(2u, vec.size());
    EXPECT_EQ("t sn v li ni pl lp np du ka si an at dt pmt sm", Names(vec[1]));
    EXPECT_EQ("7", El(vec[1], "sm"));
    const CLOUD_STATE_S st2 = CLOUD_GetState();
    EXPECT_STREQ(st.szCurRandNum, st2.szPreRandNum);
    EXPECT_EQ(st2.szCurRandNum, El(vec[1], "ka"));
}

/* The texts operators grep for on the main path of a registration, byte
 * for byte with the ports of the store. */
TEST_F(CloudEnv, RegistrationLogsItsMainPathTexts)
{
    ASSERT_EQ(1u, Posts().size());
    CFG_PORT_S stPort{};
    ASSERT_EQ(0u, Cfg_GetLen(CFG_PORT_CMD, &stPort, sizeof(stPort)));
    char szPorts[256];
    snprintf(szPorts, sizeof(szPorts),
             "Create Server Ports: u16HttpPort %u, u16HttpsMapPort %u, u16SdkMapPort %u, u16RTSPPort %u, "
             "u16MediaPort %u.",
             stPort.u16HttpPort, stPort.u16HttpsPort, stPort.u16HttpPort, stPort.u16RtspPort, stPort.u16HttpPort);
    EXPECT_TRUE(m_pLog->Has(szPorts)) << szPorts;
    EXPECT_TRUE(m_pLog->Has("Libcloud_DeviceStartCloud"));
    EXPECT_FALSE(m_pLog->Has("Fail to Start")) << "the device library started";
}

/* A query or set that does not decode is logged with its code. */
TEST_F(CloudEnv, UndecodableQueryAndSetLogTheirCode)
{
    for (const uint16_t u16Cmd : {VMP_MSG_QUERY_CLOUD, VMP_MSG_SET_CLOUD}) {
        SCOPED_TRACE(u16Cmd);
        const VmpFrame stRsp = Call(VmpRequest(u16Cmd, m_stClient.NextSeq()));
        ASSERT_NE(0, stRsp.stHead.u16Status);
        EXPECT_TRUE(m_pLog->Has("Failed to decode_req. err is " + std::to_string(stRsp.stHead.u16Status)));
    }
}

/* The cameras go out when the channel registry marks its list: channel
 * names and serial numbers in the same order, the registry's empty
 * entries left out; an unmarked list sends neither element. A registry
 * that fails lets a registration go out without them but fails a
 * keep-alive. */
TEST_F(CloudEnv, CameraListFromTheChannelRegistry)
{
    EXPECT_GE(m_pRm->Requests(), 1u);
    CFG_CHL_NAME_S stName{};
    stName.stResCode = Camera(1, "").stResCode;
    snprintf(stName.szName, sizeof(stName.szName), "Gate");
    ASSERT_EQ(0u, Cfg_Set(CFG_CHL_NAME_CMD, &stName));
    m_pRm->Set({Camera(1, "SN-A-0001"), VMP_IPC_SERIAL_NUM_S{}, Camera(2, "SN-B-0002"), VMP_IPC_SERIAL_NUM_S{}}, 1);
    CycleNow();
    std::string strPost = Posts().back();
    EXPECT_EQ("t sn v li ni pl lp np c csn du ka si pmt sm", Names(strPost));
    EXPECT_EQ("Gate;", El(strPost, "c")); /* the second camera has no name */
    EXPECT_EQ("SN-A-0001;SN-B-0002", El(strPost, "csn"));

    m_pRm->Set({Camera(1, "SN-A-0001")}, 0);
    CycleNow();
    EXPECT_EQ("<none>", El(Posts().back(), "csn"));

    m_pRm->Set({}, 0, true);
    CycleNow();
    EXPECT_EQ("<none>", El(Posts().back(), "c"));
    EXPECT_EQ(CLOUD_DEV_ONLINE, CLOUD_GetState().DevState); /* the answer was "Ok" */
    const size_t ulPosts = Posts().size();
    const uint32_t u32Asked = m_pRm->Requests();
    Advance(30000);
    ASSERT_TRUE(WaitUntil([&] { return m_pRm->Requests() > u32Asked && CLOUD_CycleIdle(); }, kWaitMs));
    EXPECT_EQ(ulPosts, Posts().size());
    EXPECT_EQ(CLOUD_DEV_OFFLINE, CLOUD_GetState().DevState);
    EXPECT_EQ(0u, CLOUD_ServerAnswered());
}

/* Each keep-alive that asks the alarm module carries the alarms since the
 * previous summary and the types seen since then, once each; a
 * registration carries neither. With "ap" 2 every second keep-alive asks. */
TEST_F(CloudEnv, KeepAliveCarriesTheAlarmSummary)
{
    EXPECT_EQ("<none>", El(Posts().back(), "an"));
    EXPECT_EQ(0u, m_pFakeAlarm->Requests());
    auto KeepAlive = [this] {
        const size_t ulPosts = Posts().size();
        Advance(30000);
        EXPECT_TRUE(WaitUntil([&] { return Posts().size() == ulPosts + 1 && CLOUD_CycleIdle(); }, kWaitMs));
        return Posts().back();
    };
    m_pFakeAlarm->Raise({3, 5, 3, 12});
    std::string strPost = KeepAlive();
    EXPECT_EQ("4", El(strPost, "an"));
    EXPECT_EQ("3;5;12", El(strPost, "at"));
    m_pFakeAlarm->Raise({7});
    strPost = KeepAlive();
    EXPECT_EQ("1", El(strPost, "an")); /* the difference, not the running count */
    EXPECT_EQ("7", El(strPost, "at"));
    strPost = KeepAlive();
    EXPECT_EQ("0", El(strPost, "an"));
    EXPECT_EQ("", El(strPost, "at")); /* the types went out with the previous one */
    EXPECT_EQ(3u, m_pFakeAlarm->Requests());

    std::string strAnswer = OkAnswer();
    strAnswer.replace(strAnswer.find("<ap>0</ap>"), 10, "<ap>2</ap>");
    Answer(strAnswer);
    EXPECT_EQ("0", El(KeepAlive(), "an")); /* the answer takes effect after this one */
    m_pFakeAlarm->Raise({9, 9});
    EXPECT_EQ("<none>", El(KeepAlive(), "an"));
    strPost = KeepAlive();
    EXPECT_EQ("2", El(strPost, "an"));
    EXPECT_EQ("9", El(strPost, "at"));
    EXPECT_EQ("<none>", El(KeepAlive(), "an"));
    EXPECT_EQ(5u, m_pFakeAlarm->Requests());
    EXPECT_EQ(CLOUD_DEV_ONLINE, CLOUD_GetState().DevState);
}

/* An alarm module that fails the question, or is not there, fails the
 * keep-alive before anything is posted: the device goes off-line and
 * registers again after 60 s, which needs no summary. */
TEST_F(CloudEnv, AlarmSummaryFailureFailsTheKeepAlive)
{
    for (const bool bGone : {false, true}) {
        SCOPED_TRACE(bGone ? "module gone" : "failed answer");
        if (bGone)
            m_pFakeAlarm.reset();
        else
            m_pFakeAlarm->Fail(true);
        const size_t ulPosts = Posts().size();
        const uint32_t u32Cycles = CLOUD_CycleCount();
        Advance(30000);
        ASSERT_TRUE(WaitCycles(u32Cycles + 1));
        if (!bGone) {
            EXPECT_EQ(1u, m_pFakeAlarm->Requests());
        }
        EXPECT_EQ(ulPosts, Posts().size());
        EXPECT_EQ(CLOUD_DEV_OFFLINE, CLOUD_GetState().DevState);
        EXPECT_EQ(0u, CLOUD_ServerAnswered());
        EXPECT_EQ(0u, DRV_LedGetState(kCloudLed));
        Advance(60000);
        ASSERT_TRUE(WaitCycles(u32Cycles + 2));
        EXPECT_EQ(ulPosts + 1, Posts().size());
        EXPECT_EQ("<none>", El(Posts().back(), "dt")); /* a registration */
        EXPECT_EQ(CLOUD_DEV_ONLINE, CLOUD_GetState().DevState);
    }
}

/* Every answer kind sets state, result, answered flag and LED; a failed
 * keep-alive re-registers after 60 s. */
TEST_F(CloudEnv, AnswersMapToStateAndTheLed)
{
    const struct {
        std::string strBody;
        int s32Status;
        uint8_t u8State;
        uint32_t u32Result;
        uint32_t bAnswered;
    } astCase[] = {
        {"<root><t>Online</t><r>Not Register</r></root>", 200, CLOUD_DEV_OFFLINE, CLOUD_RES_NOT_REGISTER, 1},
        {"<root><t>Online</t><r>Illegal</r></root>", 200, CLOUD_DEV_OFFLINE, CLOUD_RES_ILLEGAL, 0},
        {"<root><t>Online</t><r>Busy</r></root>", 200, CLOUD_DEV_OFFLINE, CLOUD_RES_OTHER, 0},
        {"this is no xml", 500, CLOUD_DEV_OFFLINE, CLOUD_RES_OTHER, 0}, /* result unchanged */
        {OkAnswer(), 200, CLOUD_DEV_ONLINE, CLOUD_RES_OK, 1},
    };
    for (const auto &stCase : astCase) {
        Answer(stCase.strBody, stCase.s32Status);
        CycleNow();
        const CLOUD_STATE_S st = CLOUD_GetState();
        EXPECT_EQ(stCase.u8State, st.DevState) << stCase.strBody;
        EXPECT_EQ(stCase.u32Result, st.u32LastResult) << stCase.strBody;
        EXPECT_EQ(stCase.bAnswered, st.bServerAnswered) << stCase.strBody;
        EXPECT_EQ(stCase.u8State == CLOUD_DEV_ONLINE ? 1u : 0u, DRV_LedGetState(kCloudLed)) << stCase.strBody;
        if (stCase.u8State != CLOUD_DEV_ONLINE) {
            EXPECT_STREQ("", st.CloudUserName);
        }
    }
    /* Online again: a keep-alive that finds no service fails the cycle. */
    m_stFake.SetAnswers({});
    const size_t ulPosts = Posts().size();
    Advance(30000);
    ASSERT_TRUE(WaitUntil([&] { return Posts().size() == ulPosts + 1 && CLOUD_CycleIdle(); }, kWaitMs));
    ASSERT_TRUE(WaitUntil([] { return CLOUD_GetState().DevState == CLOUD_DEV_OFFLINE; }, kWaitMs));
    EXPECT_EQ(0u, CLOUD_ServerAnswered());
    EXPECT_EQ(0u, DRV_LedGetState(kCloudLed));
    Answer(OkAnswer());
    Advance(59000);
    EXPECT_EQ(ulPosts + 1, Posts().size());
    Advance(1000);
    ASSERT_TRUE(WaitUntil([&] { return Posts().size() == ulPosts + 2; }, kWaitMs));
    EXPECT_EQ("<none>", El(Posts().back(), "dt")); /* a registration */
    ASSERT_TRUE(WaitUntil([] { return CLOUD_GetState().DevState == CLOUD_DEV_ONLINE && CLOUD_CycleIdle(); },
                          kWaitMs));
}

/* A service that does not answer at all: post failure, detail 2 in the
 * query; "Not Register": detail 1; online with unknown NAT and mapping
 * off: state 2 detail 6. */
TEST_F(CloudEnv, QueryReportsStateAndDetail)
{
    VMP_CLOUD_INFO_S stInfo{};
    VMP_CLOUD_ENABLE_S stEn{};
    VMP_SERVICE_STATUS_S st = QueryStatus(&stInfo, &stEn);
    EXPECT_EQ(2u, st.u8State);
    EXPECT_EQ(6u, st.u16Detail);
    EXPECT_STREQ("Front door", stInfo.szDevName);
    EXPECT_STREQ("acc1", stInfo.szBindAccount);
    EXPECT_EQ(1u, stEn.u32Enable);

    Answer("<root><t>Online</t><r>Not Register</r></root>");
    CycleNow();
    st = QueryStatus();
    EXPECT_EQ(0u, st.u8State);
    EXPECT_EQ(1u, st.u16Detail);

    CFG_CLOUD_S stCfg{};
    ASSERT_EQ(0u, Cfg_GetLen(CFG_CLOUD_CMD, &stCfg, sizeof(stCfg)));
    snprintf(stCfg.szServerAddr, sizeof(stCfg.szServerAddr), "127.0.0.1:1"); /* nobody listens */
    ASSERT_EQ(0u, Cfg_SetLen(CFG_CLOUD_CMD, &stCfg, sizeof(stCfg)));
    CycleNow();
    EXPECT_EQ(CLOUD_RES_POST_FAILED, CLOUD_GetState().u32LastResult);
    st = QueryStatus();
    EXPECT_EQ(0u, st.u8State);
    EXPECT_EQ(2u, st.u16Detail);

    uint8_t u8State = 0;
    uint16_t u16Detail = 0;
    CLOUD_ReportedState(CLOUD_DEV_ONLINE, CLOUD_RES_OK, 3, 1, 1, 0, &u8State, &u16Detail);
    EXPECT_EQ(2u, u8State);
    EXPECT_EQ(3u, u16Detail);
    CLOUD_ReportedState(CLOUD_DEV_ONLINE, CLOUD_RES_OK, 3, 1, 2, 0, &u8State, &u16Detail);
    EXPECT_EQ(5u, u8State);
    EXPECT_EQ(0u, u16Detail);
    CLOUD_ReportedState(CLOUD_DEV_ONLINE, CLOUD_RES_OK, 6, 0, 0, 1, &u8State, &u16Detail);
    EXPECT_EQ(1u, u8State);
}

/* Set: a repeated flag changes nothing; off stops and darkens the LED;
 * on stores the new server first and registers there. */
TEST_F(CloudEnv, SetSwitchesTheClientAndStoresFirst)
{
    EXPECT_EQ(0u, SetCloud(1, "elsewhere.invalid"));
    CFG_CLOUD_S stCfg{};
    ASSERT_EQ(0u, Cfg_GetLen(CFG_CLOUD_CMD, &stCfg, sizeof(stCfg)));
    EXPECT_EQ(std::to_string(m_stFake.Port()), std::string(stCfg.szServerAddr).substr(10));

    const std::string strServer = "127.0.0.1:" + std::to_string(m_stFake.Port());
    EXPECT_EQ(0u, SetCloud(0, strServer.c_str()));
    CLOUD_STATE_S st = CLOUD_GetState();
    EXPECT_EQ(0u, st.bCloudEnable);
    EXPECT_EQ(CLOUD_DEV_OFFLINE, st.DevState);
    EXPECT_EQ(0u, DRV_LedGetState(kCloudLed));
    EXPECT_STREQ("", st.szCurRandNum);
    const size_t ulPosts = Posts().size();
    Advance(120000);
    EXPECT_EQ(ulPosts, Posts().size());
    Relogin();

    EXPECT_EQ(0u, SetCloud(1, strServer.c_str()));
    ASSERT_EQ(0u, Cfg_GetLen(CFG_CLOUD_CMD, &stCfg, sizeof(stCfg)));
    EXPECT_EQ(1u, stCfg.u32Enable);
    EXPECT_EQ(9u, stCfg.u8ClientFlag);
    ASSERT_TRUE(WaitUntil([&] { return Posts().size() == ulPosts + 1 && CLOUD_CycleIdle(); }, kWaitMs));
    EXPECT_EQ(CLOUD_DEV_ONLINE, CLOUD_GetState().DevState);
}

/* Unbind is answered at once; the unbind post carries the account and an
 * "Ok" takes the recorder out of the account. */
TEST_F(CloudEnv, UnbindAnsweredAtOnceThenPosted)
{
    VMP_USER_NAME_S stName{};
    snprintf(stName.szUserName, sizeof(stName.szUserName), "acc1");
    const size_t ulPosts = Posts().size();
    EXPECT_EQ(0u, Status(Req(VMP_MSG_UNBOUND_CLOUD).Ie(VMP_IE_USER_NAME, stName)));
    ASSERT_TRUE(WaitUntil([&] { return Posts().size() == ulPosts + 1; }, kWaitMs));
    const std::string strPost = Posts().back();
    EXPECT_EQ("t sn n cf u", Names(strPost));
    EXPECT_EQ("Register", El(strPost, "t"));
    EXPECT_EQ("false", El(strPost, "cf"));
    EXPECT_EQ("acc1", El(strPost, "u"));
    ASSERT_TRUE(WaitUntil([] { return CLOUD_GetState().DevState == CLOUD_DEV_OFFLINE; }, kWaitMs));
    EXPECT_EQ(CLOUD_RES_NOT_REGISTER, CLOUD_GetState().u32LastResult);
    EXPECT_STREQ("", CLOUD_GetState().CloudUserName);
}

/* The SDK password of the current window is Python's MD5 of
 * "start:ek:device id"; it logs the administrator in through the gateway;
 * it moves with the uptime; and nothing is made while the cloud is off. */
TEST_F(CloudEnv, DynamicSdkPasswordsMatchPythonAndLogIn)
{
    const CLOUD_STATE_S st = CLOUD_GetState();
    char aszPwd[3][64] = {};
    CLOUD_GetDynamicSDKPwd(aszPwd[0], aszPwd[1], aszPwd[2]);
    const uint64_t u64W = kServerTime / 30;
    for (int i = 0; i < 3; i++) {
        const std::string strExpect =
            Py("import hashlib;print(hashlib.md5(b'" + std::to_string((u64W - 1 + i) * 30) + ":" + kEk + ":" +
                   st.szDeviceSerialNumber + "').hexdigest())",
               m_strDir);
        EXPECT_EQ(strExpect, aszPwd[i]) << i;
    }
    EXPECT_NE(0u, Login(aszPwd[1]));
    EXPECT_EQ(0u, CLOUD_CheckDynamicPwd(aszPwd[2], "admin"));
    Advance(60000); /* two windows on: the old "next" is now the previous */
    EXPECT_EQ(0u, CLOUD_CheckDynamicPwd(aszPwd[2], "admin"));
    EXPECT_EQ(BP_E_NOAUTH, CLOUD_CheckDynamicPwd(aszPwd[0], "admin"));
    EXPECT_EQ(BP_E_NOAUTH, CLOUD_CheckDynamicPwd("", "admin"));

    EXPECT_EQ(0u, SetCloud(0, "x"));
    char szCur[64] = "unchanged";
    CLOUD_GetDynamicSDKPwd(aszPwd[0], szCur, aszPwd[2]);
    EXPECT_STREQ("", szCur);
    EXPECT_EQ(0u, Login(aszPwd[1]));
}

/* The one-time password: HMAC-SHA1 over the little-endian counter keyed by
 * MAC text and random number, 7 digits and a Luhn digit, as Python makes
 * it; accepted for counters up to the elapsed steps and at most 255. */
TEST_F(CloudEnv, OneTimePasswordsMatchPythonWithinTheStepLimits)
{
    const CLOUD_STATE_S st = CLOUD_GetState();
    char szKey[21];
    snprintf(szKey, sizeof(szKey), "%-10.10s%-10.10s", st.szMacStr, st.szCurRandNum);
    const std::string strPy =
        "import hmac,hashlib,struct,sys\n"
        "def otp(k,c):\n"
        "  d=hmac.new(k.encode(),struct.pack('<Q',c),hashlib.sha1).digest()\n"
        "  o=d[19]&15\n"
        "  p=((d[o]&127)<<24)|(d[o+1]<<16)|(d[o+2]<<8)|d[o+3]\n"
        "  s=0\n"
        "  for i in range(7):\n"
        "    x=(p//10**i)%10\n"
        "    s+= (x*2//10+x*2%10) if i%2==0 else x\n"
        "  return '%08d'%((p%10000000)*10+(10-s%10)%10)\n"
        "def pwd(c):\n"
        "  t=otp(sys.argv[1],c)\n"
        "  return t+hashlib.md5(('admin'+sys.argv[2]+t).encode()).hexdigest()\n"
        "print(otp(sys.argv[1],1), pwd(1), pwd(3), pwd(256))\n";
    TestProcess stPy({"python3", "-c", strPy, szKey, st.szCurRandNum}, m_strDir);
    int s32Code = -1;
    ASSERT_TRUE(stPy.Wait(kTestProcessWaitMs, &s32Code));
    ASSERT_EQ(0, s32Code) << stPy.Stderr();
    std::istringstream is(stPy.Stdout());
    std::string strOtp1, strPwd1, strPwd3, strPwd256;
    is >> strOtp1 >> strPwd1 >> strPwd3 >> strPwd256;
    char szOtp[10] = {};
    ASSERT_EQ(0u, CLOUD_GenerateOTP(szKey, 1, szOtp));
    EXPECT_EQ(strOtp1, szOtp);
    EXPECT_EQ(BP_E_GENERAL, CLOUD_GenerateOTP("short", 1, szOtp));

    EXPECT_EQ(0u, CLOUD_CheckDynamicPwd(strPwd1.c_str(), "admin"));
    EXPECT_EQ(BP_E_NOAUTH, CLOUD_CheckDynamicPwd(strPwd3.c_str(), "admin")); /* counter 3 not yet reached */
    EXPECT_EQ(BP_E_NOAUTH, CLOUD_CheckDynamicPwd(strPwd1.c_str(), "other")); /* check text of another name */
    SYS_ClockSetRealTime(SYS_ClockRealTimeSec() + 25);
    EXPECT_EQ(0u, CLOUD_CheckDynamicPwd(strPwd3.c_str(), "admin"));
    SYS_ClockSetRealTime(SYS_ClockRealTimeSec() + 5000);
    EXPECT_EQ(BP_E_NOAUTH, CLOUD_CheckDynamicPwd(strPwd256.c_str(), "admin")); /* above 255 */
    EXPECT_EQ(0u, CLOUD_CheckDynamicPwd(strPwd3.c_str(), "admin"));

    EXPECT_EQ(0u, SetCloud(0, "x"));
    EXPECT_EQ(BP_E_NOAUTH, CLOUD_CheckDynamicPwd(strPwd1.c_str(), "admin"));
}

class CloudTlsEnv : public CloudEnv {
protected:
    bool Tls() const override { return true; }
};

/* A server written "https://host" is verified: nothing goes to a peer the
 * trusted CAs do not vouch for; with the test CA configured it registers. */
TEST_F(CloudTlsEnv, HttpsServerIsVerified)
{
    EXPECT_TRUE(Posts().empty());
    CLOUD_STATE_S st = CLOUD_GetState();
    EXPECT_EQ(CLOUD_DEV_OFFLINE, st.DevState);
    EXPECT_EQ(CLOUD_RES_POST_FAILED, st.u32LastResult);

    CFG_TLS_CA_S stCa{};
    snprintf(stCa.szCaFile, sizeof(stCa.szCaFile), "/var/cloud/ca.pem");
    ASSERT_EQ(0u, Cfg_SetLen(CFG_TLS_CA_CMD, &stCa, sizeof(stCa)));
    CycleNow();
    EXPECT_EQ(1u, Posts().size());
    EXPECT_EQ(CLOUD_DEV_ONLINE, CLOUD_GetState().DevState);
}

TEST(CloudMsg, AnswerTextsAndAddressNumbers)
{
    EXPECT_EQ("16885952", CLOUD_AddrNumber("192.168.1.1"));
    EXPECT_EQ("0", CLOUD_AddrNumber("fe80::1"));
    EXPECT_EQ("http://cloud.example.net/p", CLOUD_ServiceUrl("cloud.example.net"));
    EXPECT_EQ("https://cloud.example.net/p", CLOUD_ServiceUrl("https://cloud.example.net"));
    EXPECT_EQ("", CLOUD_ServiceUrl("evil.example/x?y"));
    EXPECT_EQ(101u, __CLOUD_XmlParseRespMsg("not xml"));
    /* A text libmxml half-builds: nothing of it may leak (LeakSanitizer). */
    EXPECT_EQ(101u, __CLOUD_XmlParseRespMsg("<>n</\xf2s<>e"));
    EXPECT_EQ(112u, __CLOUD_XmlParseRespMsg("<root><t>Register</t></root>"));
    std::string strResult;
    EXPECT_EQ(112u, __CLOUD_XmlParseUnboundRspMsg("<root><r>Ok</r><t>Register</t></root>", &strResult));
    EXPECT_EQ(112u, __CLOUD_XmlParseUnboundRspMsg("<>n</\xf2s<>e", &strResult));
    EXPECT_EQ(0u, __CLOUD_XmlParseUnboundRspMsg("<root><t>Register</t><r>Ok</r></root>", &strResult));
    EXPECT_EQ("Ok", strResult);
    CLOUD_STUN_INFO_S stStun{};
    stStun.u32NatType = 6;
    snprintf(stStun.szMappedAddr1, sizeof(stStun.szMappedAddr1), "203.0.113.5");
    EXPECT_EQ("StunTypePortRestrictedNat;203.0.113.5;", __CLOUD_CreateStunInfoStr(stStun));
    stStun.u32NatType = 42;
    EXPECT_EQ("StunTypeOther;203.0.113.5;", __CLOUD_CreateStunInfoStr(stStun));
    EXPECT_EQ(0u, CLOUD_CalcChecksum(0));
    EXPECT_EQ(8u, CLOUD_CalcChecksum(7992739));
    EXPECT_EQ(CLOUD_CalcChecksum(7992739), CLOUD_CalcChecksum(917992739)); /* digits above the seventh ignored */
}

} // namespace
