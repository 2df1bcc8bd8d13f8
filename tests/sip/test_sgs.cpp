/*
 * The device side in-process: "sgs_dim" and "sgs_ctrl" on the real
 * platform with fakes of "conf" and "oag_ctrl", sipp as the upper platform
 * on loopback, all inside a network namespace this process made (so the
 * device side's ports from 7100 are free), on the virtual clock.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <sqlite3.h>

#include "platform/bp/bp_sys.h"
#include "platform/drv/drv.h"
#include "platform/drv/drv_stor.h"
#include "platform/cfg/cfg.h"
#include "src/main/core_main.h"
#include "src/frame/core_modules.h"
#include "src/frame/user_func.h"
#include "src/sip/sadpt_main.h"
#include "src/sip/sadpt_ua.h"
#include "src/sip/ptm.h"
#include "src/sip/ptm_request.h"
#include "src/sip/sgs_dim_am.h"
#include "src/sip/sgs_dim_im.h"
#include "src/sip/sgs_dim_nm.h"
#include "src/frame/core_res.h"
#include "src/conf/conf_main.h"
#include "src/vmp_msg/vmp_msg_all.h"
#include "src/sip/sgs_main.h"
#include "src/sip/sgs_sm.h"
#include "src/frame/core_sysval.h"
#include "src/vmp_msg/vmp_msg_time.h"
#include "platform/bp/bp_time.h"
#include "src/frame/core_text.h"
#include "platform/sys/sys_board.h"
#include "platform/sys/sys_clock.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/support/clock_runner.h"
#include "tests/media/media_env.h"
#include "tests/support/ps_check.h"
#include "tests/support/sip_flood.h"
#include "tests/support/sip_platform.h"
#include "tests/stor/stor_feeder.h"
#include "platform/drv/drv_vod.h"
#include "tests/support/mt_client.h"
#include "tests/support/test_process.h"
#include "tests/support/vmp_client.h"

namespace {

/* Made before any thread exists, so every thread of the test lives in it. */
const bool g_bOwnNetns = [] {
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    TestProcess st({"/usr/sbin/ip", "link", "set", "lo", "up"}, "/tmp");
    int s32Code = -1;
    return st.Wait(kTestProcessWaitMs, &s32Code) && s32Code == 0;
}();

constexpr uint32_t kPeerWaitMs = 20000;

/* What the device side's stack sent to the platform's port. */
std::mutex g_mtxSent;
std::vector<std::string> g_vecSent; /* g_mtxSent */
std::atomic<uint16_t> g_u16TapPort{0};

void OnSend(const char *pData, size_t szLen, uint32_t, uint16_t u16DstPort, uint16_t)
{
    if (u16DstPort != g_u16TapPort.load())
        return;
    std::lock_guard<std::mutex> lk(g_mtxSent);
    g_vecSent.emplace_back(pData, szLen);
}

/* Requests sent of a method, in order (retransmitted copies once). */
std::vector<std::string> SentRequests(const std::string &strMethod)
{
    std::lock_guard<std::mutex> lk(g_mtxSent);
    std::vector<std::string> vec;
    for (const std::string &str : g_vecSent)
        if (str.rfind(strMethod + " ", 0) == 0 && (vec.empty() || vec.back() != str))
            vec.push_back(str);
    return vec;
}
const char *const kServerId = "34020000002000000099";
const char *const kUser = "34020000001320000009";
const char *const kPassword = "12345678";

uint16_t FreeUdpPort()
{
    /* kept free for this process until the peer binds it */
    return VmpFreePort();
}

/* The platform as registrar: @CHALLENGE@ receives the REGISTER to answer
 * (after a 401 and the digest check, or at once), @FINAL@ and @EXTRA@ are
 * its answer. */
const char *const kRegistrar = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="platform">
  @CHALLENGE@
  <send>
    <![CDATA[
      SIP/2.0 @FINAL@
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]r[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      @EXTRA@
      Content-Length: 0

    ]]>
  </send>
</scenario>
)";

/* The challenge; the REGISTER that answers it must carry the right digest
 * (a wrong one fails the call: nothing more comes). */
const char *const kChallenge = R"(<recv request="REGISTER"/>
  <send>
    <![CDATA[
      SIP/2.0 401 Unauthorized
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]r[call_number]
      [last_Call-ID:]
      [last_CSeq:]
      WWW-Authenticate: Digest realm="3402000000", nonce="8c2f4ad95e1f0b7c", algorithm=MD5
      Content-Length: 0

    ]]>
  </send>
  <recv request="REGISTER">
    <action>
      <verifyauth assign_to="authvalid" username="34020000001320000009" password="12345678"/>
    </action>
  </recv>
  <nop hide="true" test="authvalid" next="good"/>
  <recv request="WRONGDIGEST" timeout="100"/>
  <label id="good"/>)";

/* Replaces the first @NAME@. */
void Fill(std::string *pstr, const std::string &strKey, const std::string &strValue)
{
    const size_t ulPos = pstr->find(strKey);
    ASSERT_NE(std::string::npos, ulPos) << strKey;
    pstr->replace(ulPos, strKey.size(), strValue);
}

/* Pieces of a platform scenario. */
std::string ScenarioOf(const std::string &strBody)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"platform\">\n" + strBody +
           "</scenario>\n";
}

/* The answer to the last request received; strExtra: more header lines. */
std::string Reply(const std::string &strStatus, const std::string &strExtra = "", const std::string &strVia = "")
{
    return "  <send>\n    <![CDATA[\n      SIP/2.0 " + strStatus + "\n      " +
           (strVia.empty() ? std::string("[last_Via:]") : strVia) +
           "\n      [last_From:]\n      [last_To:];tag=[pid]r[call_number]\n      [last_Call-ID:]\n"
           "      [last_CSeq:]\n" +
           (strExtra.empty() ? std::string() : "      " + strExtra + "\n") + "      Content-Length: 0\n\n    ]]>\n  </send>\n";
}

/* Receives a request; each regular expression must match (in the body,
 * or in the headers when it starts with "hdr:"), or the call fails. */
std::string Expect(const std::string &strMethod, const std::vector<std::string> &vecChecks = {},
                   bool bNoCarriageReturn = false)
{
    std::string str = "  <recv request=\"" + strMethod + "\"";
    if (vecChecks.empty() && !bNoCarriageReturn)
        return str + "/>\n";
    str += ">\n    <action>\n";
    for (const std::string &strCheck : vecChecks) {
        const bool bHdr = strCheck.rfind("hdr:", 0) == 0;
        std::string strRe = bHdr ? strCheck.substr(4) : strCheck;
        std::string strEsc;
        for (char c : strRe)
            strEsc += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : c == '&' ? "&amp;" : std::string(1, c);
        str += "      <ereg regexp=\"" + strEsc + "\" search_in=\"" + (bHdr ? "msg" : "body") +
               "\" check_it=\"true\" assign_to=\"dummy\"/>\n";
    }
    if (bNoCarriageReturn)
        str += "      <ereg regexp=\"&#13;\" search_in=\"body\" check_it_inverse=\"true\" assign_to=\"dummy\"/>\n";
    return str + "      <assignstr assign_to=\"dummy\" value=\"\"/>\n    </action>\n  </recv>\n";
}

/* Jumps to the label in the platform's n-th call and later ones. */
std::string FromCall(uint32_t u32Call, const std::string &strLabel)
{
    return "  <nop hide=\"true\">\n    <action>\n      <assignstr assign_to=\"c\" value=\"[call_number]\"/>\n"
           "      <todouble assign_to=\"n\" variable=\"c\"/>\n      <test assign_to=\"later\" variable=\"n\" "
           "compare=\"greater_than_equal\" value=\"" + std::to_string(u32Call) + "\"/>\n    </action>\n  </nop>\n"
           "  <nop hide=\"true\" test=\"later\" next=\"" + strLabel + "\"/>\n";
}

/* The branch of a request's top Via, for an answer whose Via is written out. */
const char *const kTakeBranch = "    <action>\n      <ereg regexp=\"branch=([^;[:space:]]+)\" search_in=\"hdr\" "
                                "header=\"Via:\" assign_to=\"v,br\"/>\n      <assignstr assign_to=\"v\" value=\"\"/>\n"
                                "    </action>\n";

class SgsTest : public AdapterEnv {
protected:
    void SetUp() override
    {
        if (!g_bOwnNetns)
            GTEST_SKIP() << "network namespaces are not permitted here";
        ASSERT_EQ(0u, CORE_RegCfgRecords());
        AdapterEnv::SetUp();
        m_pConf = &AddModule("conf", FakeModule::Mode::Answer);
        m_pOag = &AddModule("oag_ctrl", FakeModule::Mode::Answer);
        m_pPeer = &AddModule("gbpeer", FakeModule::Mode::Answer);
        m_pPeer->TakeEvents(EVENT_TYPE_MAJOR_GB_SERVER, 0x3);
        m_u16Platform = FreeUdpPort();
        {
            std::lock_guard<std::mutex> lk(g_mtxSent);
            g_vecSent.clear();
        }
        g_u16TapPort = m_u16Platform;
        UA_SetSendTap(OnSend);
    }
    void TearDown() override
    {
        if (!g_bOwnNetns)
            return;
        m_clock.Stop();
        UA_SetSendTap(nullptr);
        /* the modules finish what they were given, then stop, before their state goes */
        for (CORE_MOD_S *pst : {m_pstDim, m_pstCtrl}) {
            if (pst != nullptr) {
                EXPECT_TRUE(ModSettled(pst->hModHandle));
            }
        }
        if (m_pstDim != nullptr)
            (void)BP_ModDeInit(m_pstDim->hModHandle);
        if (m_pstCtrl != nullptr)
            (void)BP_ModDeInit(m_pstCtrl->hModHandle);
        SGS_CTRL_Reset();
        SGS_DIM_Reset();
        BP_MT_ResetAll();
        AdapterEnv::TearDown();
        for (CORE_MOD_S *pst : {m_pstDim, m_pstCtrl})
            if (pst != nullptr)
                BP_MEM_FreeEx(&pst, __FILE__, __LINE__);
    }

    /* Record 118 with the platform at sipp's port. */
    void WriteDomain(uint8_t u8Enable, uint8_t u8Lost = 3, uint16_t u16KeepAlive = 60)
    {
        CFG_GB_DOMAIN_S st{};
        st.u8Enable = u8Enable;
        st.u8KeepAliveLost = u8Lost;
        st.u32Expires = 3600;
        ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &st.stServerAddr));
        st.u16KeepAlive = u16KeepAlive;
        st.u16ServerPort = m_u16Platform;
        snprintf(st.szServerId, sizeof(st.szServerId), "%s", kServerId);
        snprintf(st.szUserName, sizeof(st.szUserName), "%s", kUser);
        snprintf(st.szPassword, sizeof(st.szPassword), "%s", kPassword);
        ASSERT_EQ(0u, Cfg_Set(CFG_GB_DOMAIN_CMD, &st));
    }
    void StartModules()
    {
        m_pstDim = Module_SgsDim_Create("sgs_dim");
        ASSERT_NE(nullptr, m_pstDim);
        ASSERT_EQ(0u, Module_Reg(m_pstDim));
        ASSERT_EQ(0u, Module_Start(m_pstDim));
        m_pstCtrl = Module_SgsCtrl_Create("sgs_ctrl");
        ASSERT_NE(nullptr, m_pstCtrl);
        ASSERT_EQ(0u, Module_Reg(m_pstCtrl));
        ASSERT_EQ(0u, Module_Start(m_pstCtrl));
    }
    std::unique_ptr<TestProcess> Platform(const std::string &strXml, uint32_t u32Calls = 1)
    {
        const std::string strPath = m_pRoot->Dir() + "/platform.xml";
        std::ofstream(strPath) << strXml;
        auto up = std::make_unique<TestProcess>(
            std::vector<std::string>{"sipp", "-sf", strPath, "-i", "127.0.0.1", "-p", std::to_string(m_u16Platform),
                                     "-m", std::to_string(u32Calls), "-nostdin", "-timeout", "20s", "-timeout_error"},
            m_pRoot->Dir());
        EXPECT_TRUE(up->WaitFor([this] { return VmpUdpPortBound(m_u16Platform); }, kPeerWaitMs));
        return up;
    }
    std::vector<uint32_t> ServerEvents()
    {
        std::vector<uint32_t> vec;
        for (const auto &v : m_pPeer->Events())
            vec.push_back(static_cast<uint32_t>(v.size()));
        return vec;
    }
    /* 611 through the module: the registration state. */
    VMP_GB_REG_STATUS_S RegStatus()
    {
        VmpRequest stReq(VMP_MSG_GET_GB_INFO, 1);
        stReq.UserLog(VMP_LOGIN_ID_INNER);
        VmpFrame stFrame;
        EXPECT_EQ(0u, Ask(stReq, &stFrame));
        VMP_GB_REG_STATUS_S st{};
        EXPECT_TRUE(stFrame.IeAs(VMP_IE_GB_REG_STATUS, &st));
        return st;
    }
    /* Sends a request to sgs_ctrl as "gbpeer"; the answer's status. */
    uint16_t Ask(const VmpRequest &stReq, VmpFrame *pstFrame = nullptr)
    {
        const std::vector<uint8_t> vecBytes = stReq.Bytes();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        EXPECT_EQ(0u, BP_CreateLengthMsg(m_pPeer->Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
        memcpy(pstMsg, vecBytes.data(), vecBytes.size());
        pstMsg->u32ContentLength = static_cast<uint32_t>(vecBytes.size()) - BP_MSG_HEAD_LEN;
        const size_t ulBefore = m_pPeer->Count();
        EXPECT_EQ(0u, m_pPeer->SendTo(m_pstCtrl->u32ModId, pstMsg));
        BP_FreeMsgData(pstMsg);
        if (!m_pPeer->WaitCount(ulBefore + 1))
            return 0xFFFF;
        if (pstFrame != nullptr) {
            const std::vector<uint8_t> vec = m_pPeer->Bytes(ulBefore);
            (void)VmpParseFrame(vec.data(), vec.size(), pstFrame);
        }
        return m_pPeer->Head(ulBefore).u16Status;
    }

    /* sipp as the platform on its port, waited for until it listens. */
    std::unique_ptr<TestProcess> PlatformRun(const std::string &strBody) { return Platform(ScenarioOf(strBody)); }
    void Finish(TestProcess &proc)
    {
        int s32Code = -1;
        ASSERT_TRUE(proc.Wait(kPeerWaitMs, &s32Code)) << LogText();
        EXPECT_EQ(0, s32Code) << proc.Stderr() << proc.Stdout() << LogText();
    }
    /* Waits until sgs_ctrl has passed on n answers of that kind in all and
     * sgs_dim has handled them. */
    void WaitAnswers(const char *pszKind, size_t ulNum)
    {
        const std::string strText = std::string("Succeed to proc the response msg.") + pszKind;
        ASSERT_TRUE(WaitUntil([&] { return m_pLog->Count(strText) >= ulNum; }, kPeerWaitMs))
            << strText << " " << m_pLog->Count(strText) << "/" << ulNum << "\n" << LogText();
        ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
        /* and the registration's events reached sgs_ctrl */
        ASSERT_TRUE(ModSettled(SGS_CTRL_GetModHandle()));
    }
    /* Registers through the challenge; the scenario goes on with strAfter. */
    std::unique_ptr<TestProcess> Register(const std::string &strAfter, const std::string &strOkExtra = "Expires: 3600")
    {
        auto up = PlatformRun(std::string(kChallenge) + "\n" + Reply("200 OK", strOkExtra) + strAfter);
        Advance(3000);
        WaitAnswers("Type:8.ReqType:10.", 1);
        EXPECT_TRUE(SGS_RM_IsRegistered()) << LogText();
        return up;
    }
    /* A keep-alive period. */
    void Tick(uint32_t u32Seconds = 60) { Advance(u32Seconds * 1000ull); }

    std::string LogText()
    {
        std::string str;
        for (const auto &strLine : m_pLog->Errors())
            str += strLine + "\n";
        return str;
    }

    FakeModule *m_pConf = nullptr;
    FakeModule *m_pOag = nullptr;
    FakeModule *m_pPeer = nullptr;
    CORE_MOD_S *m_pstDim = nullptr;
    CORE_MOD_S *m_pstCtrl = nullptr;
    uint16_t m_u16Platform = 0;
    ClockRunner m_clock;
};

/* The maintenance print switch of "sgs_ctrl": with bit 0 on, each PTZ and
 * zoom request the camera side encodes prints how its code was mapped. */
TEST_F(SgsTest, PrintSwitchShowsTheCommandMapping)
{
    WriteDomain(0);
    StartModules();
    const PTM_PTZ_CMD_S stPtz = {0x601, 1, 5, 0, 0, 0, 0}; /* preset 5 set */
    uint32_t u32Gb = 0;
    PTM_PTZCmdIDSwitch(0, stPtz.u32Code, &u32Gb);
    PTM_ZOOM_CMD_S stZoom{};
    stZoom.u16Code = 0x1101;
    uint32_t u32ZoomGb = 0;
    PTM_PTZCmdIDSwitch(0, stZoom.u16Code, &u32ZoomGb);
    auto Printed = [&] {
        std::string strBody;
        testing::internal::CaptureStdout();
        EXPECT_EQ(0u, PTM_PtzCmdBody(stPtz, 1, "34020000001320000001", &strBody));
        EXPECT_EQ(0u, PTM_ZoomCmdBody(stZoom, 2, "34020000001320000001", &strBody));
        return testing::internal::GetCapturedStdout();
    };
    EXPECT_EQ("", Printed());
    EXPECT_NE(std::string::npos, TestRunMt("run sgs_ctrl print-switch 1").find("print switch: 0x1"));
    EXPECT_EQ("Trans PRIVATE cmd(1537) to GB cmd(" + std::to_string(u32Gb) + ").\nTrans PRIVATE cmd(4353) to GB cmd(" +
                  std::to_string(u32ZoomGb) + ").\n",
              Printed());
    EXPECT_NE(std::string::npos, TestRunMt("run sgs_ctrl print-switch 0").find("print switch: 0x0"));
    EXPECT_EQ("", Printed());
}

/* Switched off, the side opens no port at all, and registers nothing. */
TEST_F(SgsTest, SwitchedOffSideOpensNoPort)
{
    WriteDomain(0);
    const uint32_t u32Stacks = SA_StackCount();
    const std::multiset<uint16_t> setBefore = ProcessUdpPorts("self");
    StartModules();
    EXPECT_EQ(0u, SGS_CTRL_GetSIPHandle());
    EXPECT_EQ(u32Stacks, SA_StackCount());
    EXPECT_EQ(setBefore, ProcessUdpPorts("self"));
    EXPECT_TRUE(m_pLog->Has("GB device side off: no SIP port opened."));
    /* no first-register timer, no REGISTER */
    Advance(10000);
    EXPECT_TRUE(m_pLog->Has("Sip server not enable, no need to regist."));
    EXPECT_TRUE(ServerEvents().empty());
    EXPECT_TRUE(SentRequests("REGISTER").empty());
}

/* Every start searches from 7100; a port held by anything (the stacks of
 * the tests before, a socket of this test) is walked past. */
TEST_F(SgsTest, StackListensOnTheFirstFreePortFrom7100)
{
    WriteDomain(1);
    /* the first port from 7100 this test can take, held */
    int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    uint16_t u16Held = SGS_CTRL_DEFAULT_SIP_PORT;
    for (;; u16Held++) {
        ASSERT_LT(u16Held, 7899);
        sockaddr_in st = {};
        st.sin_family = AF_INET;
        st.sin_port = htons(u16Held);
        if (bind(s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st)) == 0)
            break;
    }
    StartModules();
    close(s32Fd);
    const uint16_t u16Port = SGS_CTRL_GetSIPPort();
    EXPECT_GT(u16Port, u16Held);
    EXPECT_TRUE(m_pLog->Has("Succeed to init SA.Port:" + std::to_string(u16Port) + ".Transtype:1."));
    EXPECT_EQ(1u, ProcessUdpPorts("self").count(u16Port));
    /* every port before it was tried and found taken */
    for (uint32_t u = SGS_CTRL_DEFAULT_SIP_PORT; u < u16Port; u++)
        EXPECT_TRUE(m_pLog->Has("Failed to listen the port(" + std::to_string(u) + ").")) << u;
}

/* The registration outcomes: what the platform answers after its
 * challenge, the event sent and what 611 reports. */
TEST_F(SgsTest, RegistrationOutcomes)
{
    struct Case {
        const char *pszName;
        bool bChallenge;
        const char *pszFinal;
        const char *pszExtra;
        bool bOnline;
        uint8_t u8Error;
    };
    const Case astCases[] = {
        {"refused without a challenge", false, "403 Forbidden", "Subject: x", false, 3},
        {"second challenge", true, "401 Unauthorized",
         "WWW-Authenticate: Digest realm=\"3402000000\", nonce=\"11\", algorithm=MD5", false, 2},
        {"200 with Date and Expires", true, "200 OK", "Expires: 1800\n      Date: 2026-12-14T07:00:00.000", true, 0},
    };
    WriteDomain(1);
    StartModules();
    size_t ulRefusals = 0; /* 401 and 403 answers so far */
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        std::string strXml = kRegistrar;
        Fill(&strXml, "@CHALLENGE@", c.bChallenge ? kChallenge : "<recv request=\"REGISTER\"/>");
        Fill(&strXml, "@FINAL@", c.pszFinal);
        Fill(&strXml, "@EXTRA@", c.pszExtra);
        auto upPlatform = Platform(strXml);
        const size_t ulEvents = m_pPeer->Events().size();
        /* the first REGISTER 3 s after start; later ones 3 s after a failure */
        Advance(3000);
        int s32Code = -1;
        ASSERT_TRUE(upPlatform->Wait(kPeerWaitMs, &s32Code)) << LogText();
        EXPECT_EQ(0, s32Code) << upPlatform->Stderr() << upPlatform->Stdout();
        /* the platform's last answer handled */
        ulRefusals += c.bChallenge ? 1 : 0;
        if (c.bOnline)
            WaitAnswers("Type:8.ReqType:10.", 1);
        else
            WaitAnswers("Type:7.ReqType:10.", ++ulRefusals);
        const VMP_GB_REG_STATUS_S stState = RegStatus();
        EXPECT_EQ(c.bOnline ? 1u : 0u, stState.u8RegStatus);
        EXPECT_EQ(c.u8Error, stState.u8RegError);
        if (c.bOnline) {
            ASSERT_TRUE(WaitUntil([&] { return m_pPeer->Events().size() > ulEvents; })) << LogText();
            EXPECT_TRUE(SGS_RM_IsRegistered());
            break;
        }
    }
    EXPECT_FALSE(m_pLog->Has(kPassword));
    EXPECT_FALSE(m_pLog->Has("8c2f4ad95e1f0b7c"));
    /* the maintenance prints: the registered block, the block counts */
    const std::string strRm = TestRunMt("run sgs_dim RMCcbInfo");
    EXPECT_NE(std::string::npos, strRm.find("CcbIdx      CBState     TimeOut     KATime")) << strRm;
    EXPECT_NE(std::string::npos, strRm.find("\r\n 0           1           0           0")) << strRm;
    EXPECT_NE(std::string::npos, TestRunMt("run sgs_dim chanlist").find("TotolNum    0")) ;
    EXPECT_NE(std::string::npos, TestRunMt("run sgs_ctrl sip-stack-list").find(std::to_string(SGS_CTRL_GetSIPPort())));
}

/* Keep-alives every interval with the next SN and an LF-only body, the
 * renewal on the 59th tick (60 s, 3600 s), then two keep-alives without a
 * 2xx: the third tick declares the platform lost without sending and a
 * new registration starts. The platform answers each request as a call of
 * its own (keep-alives have Call-IDs of their own). */
TEST_F(SgsTest, KeepAliveRenewalAndLoss)
{
    WriteDomain(1, 3, 60);
    StartModules();
    auto up = Register("");
    Finish(*up);
    const std::string strAnswerAll = "  <recv request=\"REGISTER\" optional=\"true\" next=\"reg\"/>\n" +
                                     Expect("MESSAGE", {"<CmdType>Keepalive</CmdType>"}, true) +
                                     Reply("@MSG@") + "  <nop hide=\"true\" next=\"end\"/>\n  <label id=\"reg\"/>\n" +
                                     Reply("200 OK", "Expires: 3600") + "  <label id=\"end\"/>\n";
    std::string strOk = strAnswerAll;
    Fill(&strOk, "@MSG@", "200 OK");
    auto upLoop = Platform(ScenarioOf(strOk), 59);
    for (uint32_t k = 1; k <= 58; k++) {
        Tick();
        WaitAnswers("Type:8.ReqType:33.", k);
        if (HasFatalFailure())
            return;
    }
    Tick();
    WaitAnswers("Type:8.ReqType:10.", 2);
    Finish(*upLoop);
    EXPECT_EQ(0u, m_pLog->Count("Domain offline."));
    std::string strRefuse = strAnswerAll;
    Fill(&strRefuse, "@MSG@", "500 Server Internal Error");
    upLoop = Platform(ScenarioOf(strRefuse), 3);
    for (uint32_t k = 1; k <= 2; k++) {
        Tick();
        WaitAnswers("Type:7.ReqType:33.", k);
        EXPECT_TRUE(SGS_RM_IsRegistered());
    }
    Tick();
    WaitAnswers("Type:8.ReqType:10.", 3);
    Finish(*upLoop);
    EXPECT_EQ(1u, m_pLog->Count("Domain offline."));
    EXPECT_TRUE(SGS_RM_IsRegistered());
    /* what went out: SN 1..60 in order, LF-only bodies; a REGISTER after
     * SN 58; none between SN 60 and the new registration */
    const std::vector<std::string> vecMsg = SentRequests("MESSAGE");
    ASSERT_EQ(60u, vecMsg.size());
    for (uint32_t k = 1; k <= 60; k++) {
        SCOPED_TRACE(k);
        const std::string &str = vecMsg[k - 1];
        const std::string strBody = str.substr(str.find("\r\n\r\n") + 4);
        EXPECT_NE(std::string::npos, strBody.find("<SN>" + std::to_string(k) + "</SN>"));
        EXPECT_EQ(std::string::npos, strBody.find('\r'));
        /* a MESSAGE opens no dialog (no Contact) and its Expires would be the
         * content's lifetime, not the registration's (RFC 3428): neither */
        const std::string strHead = str.substr(0, str.find("\r\n\r\n"));
        EXPECT_EQ(std::string::npos, strHead.find("\r\nContact:")) << strHead;
        EXPECT_EQ(std::string::npos, strHead.find("\r\nExpires:")) << strHead;
    }
    std::vector<size_t> vecOrder; /* 1 REGISTER, 0 MESSAGE */
    {
        std::lock_guard<std::mutex> lk(g_mtxSent);
        for (const std::string &str : g_vecSent)
            if (str.rfind("REGISTER ", 0) == 0 || str.rfind("MESSAGE ", 0) == 0)
                vecOrder.push_back(str[0] == 'R' ? 1 : 0);
    }
    std::string strOrder;
    for (size_t u : vecOrder)
        strOrder += u == 1 ? 'R' : 'M';
    /* challenge, answer, 58 M, renewal, 2 M (copies of the unanswered may repeat), the new block */
    EXPECT_EQ(0u, strOrder.find("RR" + std::string(58, 'M') + "RMM")) << strOrder;
    EXPECT_EQ('R', strOrder.back()) << strOrder;
}

/* The platform's Date sets the clock (603 to "conf") when it is off by more
 * than the 2 s the answer is taken to have travelled; never with NTP on or
 * for a year outside 2020-2099. Each tick renews (Expires 120, 60 s). */
TEST_F(SgsTest, DateOfThe2xxSetsTheClock)
{
    BP_TIME_ZONE_S stZone{0, 0, 14, 0};
    BP_DST_RULE_S stDst{};
    ASSERT_EQ(0u, BP_SetTimeWithZone(0, &stZone, nullptr, &stDst));
    BP_TimeZoneReload();
    constexpr int64_t kT0 = 1797235210; /* seconds 10 */
    SYS_ClockSetRealTime(kT0);
    WriteDomain(1, 3, 60);
    StartModules();
    struct Case {
        const char *pszName;
        int64_t s64Delta; /* the Date against the recorder's clock */
        bool bYear2007;
        bool bNtp;
        bool b603;
    };
    const Case astCases[] = {
        {"one minute ahead", 60, false, false, true},
        {"2 s behind", -2, false, false, false},
        {"equal: 2 s added", 0, false, false, true},
        {"year 2007", 0, true, false, false},
        {"NTP on", 60, false, true, false},
    };
    auto DateText = [](int64_t s64, bool b2007) {
        time_t t = static_cast<time_t>(s64);
        struct tm stTm{};
        gmtime_r(&t, &stTm);
        if (b2007)
            stTm.tm_year = 107;
        char sz[64];
        strftime(sz, sizeof(sz), "%Y-%m-%dT%H:%M:%S.000", &stTm);
        return std::string(sz);
    };
    std::string strAfter;
    for (size_t i = 0; i < sizeof(astCases) / sizeof(astCases[0]); i++) {
        const int64_t s64Now = kT0 + 3 + 60 * static_cast<int64_t>(i + 1);
        strAfter += Expect("REGISTER") +
                    Reply("200 OK", "Expires: 120\n      Date: " + DateText(s64Now + astCases[i].s64Delta,
                                                                           astCases[i].bYear2007));
    }
    auto up = Register(strAfter, "Expires: 120");
    size_t ul603 = 0;
    for (size_t i = 0; i < sizeof(astCases) / sizeof(astCases[0]); i++) {
        const Case &c = astCases[i];
        SCOPED_TRACE(c.pszName);
        if (c.bNtp) {
            CORE_CFG_TIME_S stTime{};
            ASSERT_EQ(0u, Cfg_Get(CFG_TIME_CMD, &stTime));
            stTime.u32NtpEnable = 1;
            ASSERT_EQ(0u, Cfg_Set(CFG_TIME_CMD, &stTime));
        }
        Tick();
        WaitAnswers("Type:8.ReqType:10.", i + 2);
        ASSERT_TRUE(ModSettled(m_pConf->Handle()));
        if (c.b603) {
            ASSERT_TRUE(m_pConf->WaitCmd(VMP_MSG_TIME_CFG, ++ul603));
            VmpFrame stFrame;
            const std::vector<uint8_t> vec = m_pConf->Bytes(m_pConf->IndexOfCmd(VMP_MSG_TIME_CFG, ul603 - 1));
            ASSERT_TRUE(VmpParseFrame(vec.data(), vec.size(), &stFrame));
            VMP_U32_S stTime{};
            ASSERT_TRUE(stFrame.IeAs(VMP_IE_SYS_TIME, &stTime));
            EXPECT_EQ(static_cast<uint32_t>(kT0 + 3 + 60 * static_cast<int64_t>(i + 1) + c.s64Delta + 2),
                      stTime.u32Value);
            VMP_TIME_FLAGS_S stFlags{};
            ASSERT_TRUE(stFrame.IeAs(VMP_IE_TIME_FLAGS, &stFlags));
            EXPECT_EQ(0x20u, stFlags.u8Flags);
        }
        EXPECT_EQ(ul603, m_pConf->CountCmd(VMP_MSG_TIME_CFG));
    }
    Finish(*up);
}

/* No answer at all: error 1 at once, the next REGISTER 35 s later (the
 * platform's first call hears it and stays silent, the second answers). */
TEST_F(SgsTest, SilentPlatformIsAskedAgainAfter35Seconds)
{
    WriteDomain(1);
    StartModules();
    auto up = Platform(ScenarioOf(Expect("REGISTER") + FromCall(2, "answer") + "  <nop hide=\"true\" next=\"end\"/>\n"
                                  "  <label id=\"answer\"/>\n" + Reply("200 OK", "Expires: 3600") +
                                  "  <label id=\"end\"/>\n"),
                       2);
    Advance(3000);
    /* the REGISTER left: its answer wait runs once sgs_dim is settled */
    ASSERT_TRUE(WaitUntil([] { return !SentRequests("REGISTER").empty(); }));
    ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    EXPECT_EQ(1u, RegStatus().u8RegError);
    /* the stack gives the REGISTER up after 32 s (408); the next one goes
     * 3 s after that */
    Advance(32000);
    WaitAnswers("Type:7.ReqType:10.", 1);
    EXPECT_EQ(1u, RegStatus().u8RegError);
    auto CallIds = [] {
        std::set<std::string> set;
        for (const std::string &str : SentRequests("REGISTER"))
            set.insert(str.substr(str.find("Call-ID:"), str.find("\r\n", str.find("Call-ID:")) - str.find("Call-ID:")));
        return set.size();
    };
    Advance(2000);
    ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    EXPECT_EQ(1u, CallIds());
    Advance(1000);
    WaitAnswers("Type:8.ReqType:10.", 1);
    Finish(*up);
    EXPECT_EQ(2u, CallIds());
    EXPECT_TRUE(SGS_RM_IsRegistered());
    EXPECT_EQ(0u, RegStatus().u8RegError);
}

/* The platform sees the recorder behind a translated address: its 401
 * names it (received, rport); the REGISTER after the answer wait carries
 * it in its Contact. */
TEST_F(SgsTest, TranslatedAddressOfA401GoesIntoTheContact)
{
    WriteDomain(1);
    StartModules();
    const std::string strPort = std::to_string(SGS_CTRL_GetSIPPort());
    const std::string strVia = "Via: SIP/2.0/UDP 127.0.0.1:" + strPort + ";received=10.1.2.3;rport=5555;branch=[$br]";
    const std::string strChal = "WWW-Authenticate: Digest realm=\"3402000000\", nonce=\"8c2f4ad95e1f0b7c\", algorithm=MD5";
    /* the REGISTER naming the translated address goes on to the digest */
    const std::string strTake = std::string(kTakeBranch).replace(
        std::string(kTakeBranch).find("    </action>"), 0,
        "      <ereg regexp=\"10\\.1\\.2\\.3:5555\" search_in=\"hdr\" header=\"Contact:\" assign_to=\"nat\"/>\n");
    /* The branch is taken before the 401 goes out: a step that is not a
     * receive may not stand between the 401 and the REGISTER answering it
     * (sipp aborts a call that gets a message while on such a step). */
    std::string strBody = "  <recv request=\"REGISTER\">\n" + strTake + "  </recv>\n" +
                          "  <nop hide=\"true\" test=\"nat\" next=\"second\"/>\n" +
                          Reply("401 Unauthorized", strChal, strVia) + "  <nop hide=\"true\" next=\"end\"/>\n" +
                          "  <label id=\"second\"/>\n" + Reply("401 Unauthorized", strChal, strVia);
    strBody += Expect("REGISTER", {"hdr:Contact: <sip:34020000002000000001@10.1.2.3:5555>",
                                   "hdr:Authorization: Digest"}) +
               Reply("200 OK", "Expires: 3600") + "  <label id=\"end\"/>\n";
    auto up = Platform(ScenarioOf(strBody), 2);
    Advance(3000);
    ASSERT_TRUE(WaitUntil([&] { return m_pLog->Has("Update gu32ReceivedIP="); }, kPeerWaitMs)) << LogText();
    ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    Advance(35000);
    WaitAnswers("Type:8.ReqType:10.", 1);
    Finish(*up);
    EXPECT_TRUE(SGS_RM_IsRegistered());
    const std::vector<std::string> vecReg = SentRequests("REGISTER");
    ASSERT_EQ(3u, vecReg.size());
    EXPECT_NE(std::string::npos, vecReg[1].find("Contact: <sip:34020000002000000001@10.1.2.3:5555>")) << vecReg[1];
}

/* A keep-alive 200 from which the platform saw another port: unregister
 * (Expires 0) and register again; an address change of an interface the
 * registration does not use changes nothing. */
TEST_F(SgsTest, RebindingSeenInAKeepAliveRegistersAgain)
{
    WriteDomain(1);
    StartModules();
    auto up = Register("");
    Finish(*up);
    /* another interface's address moved */
    BP_ADDR_S astAddr[2]{};
    ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "10.9.9.9", &astAddr[0]));
    ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "10.9.9.8", &astAddr[1]));
    ASSERT_EQ(0u, m_pPeer->RaiseEvent(1, 0x2, astAddr, sizeof(astAddr)));
    ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    EXPECT_TRUE(SGS_RM_IsRegistered());
    EXPECT_EQ(0u, m_pLog->Count("Domain offline."));
    const std::string strPort = std::to_string(SGS_CTRL_GetSIPPort());
    std::string strBody = "  <recv request=\"REGISTER\" optional=\"true\" next=\"reg\"/>\n"
                          "  <recv request=\"MESSAGE\">\n" + std::string(kTakeBranch) + "  </recv>\n" +
                          Reply("200 OK", "", "Via: SIP/2.0/UDP 127.0.0.1:" + strPort + ";received=127.0.0.1;rport=6000;branch=[$br]") +
                          "  <nop hide=\"true\" next=\"end\"/>\n  <label id=\"reg\"/>\n" +
                          Reply("200 OK", "Expires: 3600") + "  <label id=\"end\"/>\n";
    auto upLoop = Platform(ScenarioOf(strBody), 3);
    Tick();
    WaitAnswers("Type:8.ReqType:10.", 3);
    Finish(*upLoop);
    EXPECT_EQ(1u, m_pLog->Count("Domain offline."));
    EXPECT_TRUE(SGS_RM_IsRegistered());
    const std::vector<std::string> vecReg = SentRequests("REGISTER");
    ASSERT_EQ(4u, vecReg.size());
    EXPECT_NE(std::string::npos, vecReg[2].find("Expires: 0")) << vecReg[2];
}

/* ---- Sender check and intake, with the test as the platform ------------- */

/* A UDP socket of the test on a loopback address; reads wait for a peer,
 * at most kPeerWaitMs. */
class UdpPeer {
public:
    explicit UdpPeer(const char *pszIp, uint16_t u16Port = 0) : m_strIp(pszIp)
    {
        m_s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in st = {};
        st.sin_family = AF_INET;
        st.sin_port = htons(u16Port);
        inet_pton(AF_INET, pszIp, &st.sin_addr);
        EXPECT_EQ(0, bind(m_s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st))) << pszIp;
        socklen_t ulLen = sizeof(st);
        EXPECT_EQ(0, getsockname(m_s32Fd, reinterpret_cast<sockaddr *>(&st), &ulLen));
        m_u16Port = ntohs(st.sin_port);
        timeval stTv = {static_cast<time_t>(kPeerWaitMs / 1000), 0};
        EXPECT_EQ(0, setsockopt(m_s32Fd, SOL_SOCKET, SO_RCVTIMEO, &stTv, sizeof(stTv)));
    }
    ~UdpPeer() { close(m_s32Fd); }
    UdpPeer(const UdpPeer &) = delete;
    UdpPeer &operator=(const UdpPeer &) = delete;

    void SendTo(uint16_t u16Port, const std::string &str)
    {
        sockaddr_in st = {};
        st.sin_family = AF_INET;
        st.sin_port = htons(u16Port);
        st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(static_cast<ssize_t>(str.size()),
                  sendto(m_s32Fd, str.data(), str.size(), 0, reinterpret_cast<sockaddr *>(&st), sizeof(st)));
    }
    std::string Recv()
    {
        char ac[8192];
        const ssize_t l = recv(m_s32Fd, ac, sizeof(ac), 0);
        return l > 0 ? std::string(ac, static_cast<size_t>(l)) : std::string();
    }
    /* The next datagram before the time is up ("" then). */
    std::string RecvWithin(std::chrono::steady_clock::time_point tEnd)
    {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - std::chrono::steady_clock::now()).count();
        pollfd stP = {m_s32Fd, POLLIN, 0};
        if (ms <= 0 || poll(&stP, 1, static_cast<int>(ms)) <= 0)
            return "";
        return Recv();
    }
    /* A request of this peer: method, CSeq, From user, body (MANSCDP). */
    std::string Request(const std::string &strMethod, uint32_t u32CSeq, const std::string &strUser,
                        const std::string &strBody) const
    {
        const std::string strAddr = m_strIp + ":" + std::to_string(m_u16Port);
        std::string str = strMethod + " sip:34020000002000000001@127.0.0.1:" + std::to_string(SGS_CTRL_GetSIPPort()) +
                          " SIP/2.0\r\nVia: SIP/2.0/UDP " + strAddr + ";rport;branch=z9hG4bKt" +
                          std::to_string(u32CSeq) + "x" + std::to_string(m_u16Port) + "\r\nFrom: <sip:" + strUser +
                          "@" + strAddr + ">;tag=t" + std::to_string(u32CSeq) +
                          "\r\nTo: <sip:34020000002000000001@127.0.0.1>\r\nCall-ID: c" + std::to_string(u32CSeq) +
                          "@" + m_strIp + "\r\nCSeq: " + std::to_string(u32CSeq) + " " + strMethod +
                          "\r\nMax-Forwards: 70\r\n";
        if (strMethod == "SUBSCRIBE")
            str += "Event: presence\r\nExpires: 60\r\nContact: <sip:" + strUser + "@" + strAddr + ">\r\n";
        if (!strBody.empty())
            str += "Content-Type: Application/MANSCDP+xml\r\n";
        return str + "Content-Length: " + std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
    }
    uint16_t Port() const { return m_u16Port; }

private:
    std::string m_strIp;
    int m_s32Fd = -1;
    uint16_t m_u16Port = 0;
};

/* The answer to a request, as a registrar gives it. */
std::string AnswerOf(const std::string &strReq, const std::string &strStatus)
{
    return SipAnswerOf(strReq, strStatus, "Expires: 3600\r\n");
}

/* Status and CSeq number of an answer ("" when none came). */
std::string StatusAndCSeq(const std::string &strRsp)
{
    if (strRsp.rfind("SIP/2.0 ", 0) != 0)
        return "";
    const size_t ulC = strRsp.find("CSeq: ");
    return strRsp.substr(8, 3) + " " + strRsp.substr(ulC + 6, strRsp.find(' ', ulC + 6) - ulC - 6);
}

const char *const kKeepaliveBody = "<?xml version=\"1.0\"?>\n<Notify>\n<CmdType>Keepalive</CmdType>\n<SN>9</SN>\n"
                                   "<DeviceID>34020000002000000099</DeviceID>\n<Status>OK</Status>\n</Notify>\n";

/* Requests count only from the platform's configured address or from where
 * its last 2xx came; before registration nothing counts. SUBSCRIBE gets
 * 489, a MESSAGE without a body 487. */
TEST_F(SgsTest, OnlyThePlatformIsHeard)
{
    UdpPeer stPlatform("127.0.0.1");
    m_u16Platform = stPlatform.Port();
    WriteDomain(1);
    StartModules();
    const uint16_t u16Sip = SGS_CTRL_GetSIPPort();
    Advance(3000);
    const std::string strReg = stPlatform.Recv();
    ASSERT_EQ(0u, strReg.rfind("REGISTER ", 0)) << strReg;
    /* before registration: not even the platform is heard */
    UdpPeer stA("127.0.0.1");
    stA.SendTo(u16Sip, stA.Request("MESSAGE", 1, kServerId, kKeepaliveBody));
    /* the platform answers the REGISTER from a second address */
    UdpPeer stSecond("127.0.0.4");
    stSecond.SendTo(u16Sip, AnswerOf(strReg, "200 OK"));
    WaitAnswers("Type:8.ReqType:10.", 1);
    ASSERT_TRUE(SGS_RM_IsRegistered());
    UdpPeer stStranger("127.0.0.2");
    struct Case {
        const char *pszName;
        UdpPeer *pstPeer;
        const char *pszMethod;
        const char *pszUser;
        const char *pszBody;
        const char *pszAnswer; /* status and CSeq */
    };
    const Case astCases[] = {
        {"the platform's address, another From user", &stA, "MESSAGE", "34020000001110000077", kKeepaliveBody, "200 2"},
        {"a stranger", &stStranger, "MESSAGE", kServerId, kKeepaliveBody, "403 3"},
        {"a stranger's ACK is dropped", &stStranger, "ACK", kServerId, "", nullptr},
        {"a stranger again", &stStranger, "MESSAGE", kServerId, kKeepaliveBody, "403 5"},
        {"where the REGISTER's 2xx came from", &stSecond, "MESSAGE", kServerId, kKeepaliveBody, "200 6"},
        {"a subscription", &stA, "SUBSCRIBE", kServerId, kKeepaliveBody, "489 7"},
        {"a MESSAGE without a body", &stA, "MESSAGE", kServerId, "", "487 8"},
    };
    uint32_t u32CSeq = 1;
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        c.pstPeer->SendTo(u16Sip, c.pstPeer->Request(c.pszMethod, ++u32CSeq, c.pszUser, c.pszBody));
        if (c.pszAnswer == nullptr)
            continue;
        /* the first answer this peer gets is this one: what went before it was dropped */
        EXPECT_EQ(c.pszAnswer, StatusAndCSeq(c.pstPeer->Recv())) << LogText();
    }
    EXPECT_TRUE(m_pLog->Has("from 127.0.0.2: not the platform"));
}

/* sgs_dsm notes what it does not serve, by message type and command; the
 * answers of the stops it sends come silently. */
TEST_F(SgsTest, MediaModuleNotesUnexpectedMessages)
{
    CORE_MOD_S *pstDsm = Module_SgsDsm_Create("sgs_dsm");
    ASSERT_NE(nullptr, pstDsm);
    ASSERT_EQ(0u, Module_Reg(pstDsm));
    ASSERT_EQ(0u, Module_Start(pstDsm));
    struct Case {
        uint8_t u8Type;
        uint16_t u16Command;
        const char *pszLog; /* nullptr: none */
    };
    const Case astCases[] = {
        {2, VMP_MSG_SGS_SIP_MSG_INNER, "Unexpected msg, ID is 11016."},
        {0, 603, "Unexpected msg, ID is 603."},
        {3, 102, nullptr},
        {2, 205, nullptr},
        {4, 202, "Unexpected msg, type is 4."},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.u16Command);
        const size_t ulBefore = m_pLog->Count("Unexpected msg");
        VmpRequest stReq(c.u16Command, 1);
        stReq.Type(c.u8Type);
        const std::vector<uint8_t> vecBytes = stReq.Bytes();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        ASSERT_EQ(0u, BP_CreateLengthMsg(m_pPeer->Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
        memcpy(pstMsg, vecBytes.data(), vecBytes.size());
        pstMsg->u32ContentLength = static_cast<uint32_t>(vecBytes.size()) - BP_MSG_HEAD_LEN;
        ASSERT_EQ(0u, m_pPeer->SendTo(pstDsm->u32ModId, pstMsg));
        BP_FreeMsgData(pstMsg);
        ASSERT_TRUE(ModSettled(pstDsm->hModHandle));
        if (c.pszLog != nullptr) {
            EXPECT_TRUE(m_pLog->Has(c.pszLog));
        }
        EXPECT_EQ(ulBefore + (c.pszLog != nullptr ? 1 : 0), m_pLog->Count("Unexpected msg"));
    }
    (void)BP_ModDeInit(pstDsm->hModHandle);
    BP_MEM_FreeEx(&pstDsm, __FILE__, __LINE__);
}

/* ---- Settings ---------------------------------------------------------- */

/* A 610 request: the platform settings and, when given, one camera item
 * per code (channel i + 1) and one alarm-input item per code. */
struct GbSet {
    VMP_GB_BASIC_INFO_S stBasic{};
    std::vector<std::string> vecCams;
    std::vector<std::string> vecAlarms;
    uint32_t u32Login = VMP_LOGIN_ID_INNER;
    const char *pszUser = "admin";

    VmpRequest Request() const
    {
        VmpRequest stReq(VMP_MSG_SET_GB_INFO, 7);
        stReq.UserLog(u32Login, pszUser).Ie(VMP_IE_GB_BASIC_INFO, stBasic);
        for (size_t i = 0; i < vecCams.size(); i++) {
            VMP_GB_CAMERA_CODE_S st{};
            VMP_RES_CODE_S stRes{17, 0, static_cast<uint8_t>(i + 1), 0, 1, 0, 0, static_cast<uint8_t>(i + 1)};
            memcpy(st.au8Key, &stRes, sizeof(stRes));
            snprintf(st.szGbCode, sizeof(st.szGbCode), "%s", vecCams[i].c_str());
            stReq.Ie(VMP_IE_GB_CAMERA_CODE, st);
        }
        for (size_t i = 0; i < vecAlarms.size(); i++) {
            VMP_GB_ALARM_IN_CODE_S st{};
            VMP_RES_CODE_S stRes{16, 0, static_cast<uint8_t>(i + 1), 0, 7, 0, 0, static_cast<uint8_t>(i + 1)};
            memcpy(st.au8Key, &stRes, sizeof(stRes));
            snprintf(st.szGbCode, sizeof(st.szGbCode), "%s", vecAlarms[i].c_str());
            stReq.Ie(VMP_IE_GB_ALARM_IN_CODE, st);
        }
        return stReq;
    }
};

/* The basic information as 611 would answer it for this record. */
VMP_GB_BASIC_INFO_S BasicOf(uint8_t u8Enable, const char *pszServer, const char *pszPassword, uint16_t u16Port)
{
    VMP_GB_BASIC_INFO_S st{};
    st.au8Flags[0] = u8Enable;
    st.au8Flags[1] = 3;
    st.u32Value = 3600;
    EXPECT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &st.stAddr));
    st.au16Port[0] = 60;
    st.au16Port[1] = u16Port;
    snprintf(st.szGbCode, sizeof(st.szGbCode), "%s", pszServer);
    snprintf(st.szText3, sizeof(st.szText3), "%s", kUser);
    snprintf(st.szText4, sizeof(st.szText4), "%s", pszPassword);
    return st;
}

std::vector<std::string> CamCodes(size_t ulNum, const char *pszPrefix = "340200000013200001")
{
    std::vector<std::string> vec;
    for (size_t i = 0; i < ulNum; i++) {
        char sz[32];
        snprintf(sz, sizeof(sz), "%s%02zu", pszPrefix, i + 1);
        vec.emplace_back(sz);
    }
    return vec;
}

class SgsSettings : public SgsTest {
protected:
    void SetUp() override
    {
        SgsTest::SetUp();
        if (IsSkipped())
            return;
        m_pConfEv = &AddModule("gbconfev", FakeModule::Mode::Answer);
        m_pConfEv->TakeEvents(EVENT_TYPE_MAJOR_GB_CONF, 0xFFFFFFFF);
        WriteDomain(0);
        StartModules();
    }
    CFG_GB_DOMAIN_S Domain()
    {
        CFG_GB_DOMAIN_S st{};
        EXPECT_EQ(0u, Cfg_Get(CFG_GB_DOMAIN_CMD, &st));
        return st;
    }
    /* GB configuration events seen so far (after sgs_ctrl settled). */
    std::vector<SGS_GB_CONF_NOTIFY_INFO_S> ConfEvents()
    {
        EXPECT_TRUE(ModSettled(SGS_CTRL_GetModHandle()));
        EXPECT_TRUE(ModSettled(m_pConfEv->Handle()));
        std::vector<SGS_GB_CONF_NOTIFY_INFO_S> vec;
        for (const auto &v : m_pConfEv->Events()) {
            SGS_GB_CONF_NOTIFY_INFO_S st{};
            if (v.size() >= sizeof(st))
                memcpy(&st, v.data(), sizeof(st));
            vec.push_back(st);
        }
        return vec;
    }
    FakeModule *m_pConfEv = nullptr;
};

/* Each row: a 610 on a recorder whose device side is off (16 cameras,
 * 4 + 8 x 16 alarm inputs), the status, whether anything reached the
 * store, and the events raised. */
TEST_F(SgsSettings, SetGbInfoTable)
{
    const uint16_t u16Port = m_u16Platform;
    auto Req = [&](uint8_t u8Enable, const char *pszServer, std::vector<std::string> vecCams = {},
                   std::vector<std::string> vecAlarms = {}) {
        GbSet st;
        st.stBasic = BasicOf(u8Enable, pszServer, kPassword, u16Port);
        st.vecCams = std::move(vecCams);
        st.vecAlarms = std::move(vecAlarms);
        return st;
    };
    std::vector<std::string> vecDup = CamCodes(16);
    vecDup[5] = vecDup[4];
    std::vector<std::string> vecServer = CamCodes(16);
    vecServer[3] = "34020000002000000777";
    std::vector<std::string> vecBucket = CamCodes(16, "3402000000132000X"); /* ...X01 and ...X91: one bucket */
    vecBucket[0] = "34020000001320000012";
    vecBucket[1] = "34020000001320000092";
    GbSet stNoRight = Req(1, kServerId, CamCodes(16));
    stNoRight.u32Login = 5;
    stNoRight.pszUser = "nobody";
    struct Case {
        const char *pszName;
        GbSet stSet;
        uint16_t u16Status;
        bool bWritten;
    };
    const Case astCases[] = {
        {"off while off: nothing saved", Req(0, "34020000002000000555"), 0, false},
        {"without right", stNoRight, static_cast<uint16_t>(USER_CheckAuth("nobody", 5, nullptr, 0)), false},
        {"two cameras with one code", Req(1, kServerId, vecDup), 50242, false},
        {"a camera with the platform's code", Req(1, "34020000002000000777", vecServer), 50242, false},
        {"a camera with the recorder's own code", Req(1, kServerId, {"34020000002000000001"}), 50242, false},
        {"15 cameras on 16 channels", Req(1, kServerId, CamCodes(15)), 102, false},
        {"more alarm inputs than the device has", Req(1, kServerId, CamCodes(16), CamCodes(133, "34020000001340000")),
         102, false},
        {"two codes in one bucket", Req(1, kServerId, vecBucket), 0, true},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        const CFG_GB_DOMAIN_S stBefore = Domain();
        EXPECT_EQ(c.u16Status, Ask(c.stSet.Request()));
        const CFG_GB_DOMAIN_S stAfter = Domain();
        EXPECT_EQ(c.bWritten, memcmp(&stBefore, &stAfter, sizeof(stAfter)) != 0);
    }
    /* the switch came on with the last row: one connection event */
    std::vector<SGS_GB_CONF_NOTIFY_INFO_S> vecEv = ConfEvents();
    ASSERT_FALSE(vecEv.empty());
    EXPECT_EQ(SGS_CONF_CONNECTION, vecEv.back().u32Bits & (SGS_CONF_CONNECTION | SGS_CONF_REG_PARAM));
    EXPECT_EQ(16u, vecEv.back().stResCode.u8ResType);
    /* the bytes 610 does not carry stay: the store still holds the
     * recorder's code at 148 */
    CFG_GB_DOMAIN_S stRaw{};
    ASSERT_EQ(0u, Cfg_Get(CFG_GB_DOMAIN_STORE_CMD, &stRaw));
    EXPECT_STREQ("34020000002000000001", stRaw.szDeviceId);
}

/* What a client reads back and writes again changes nothing: the password
 * is answered empty and kept for the same platform and user, but never
 * follows the credentials to another platform. Switching off stores only
 * the switch. */
TEST_F(SgsSettings, PasswordAndSwitchRules)
{
    GbSet st;
    st.stBasic = BasicOf(1, kServerId, kPassword, m_u16Platform);
    st.vecCams = CamCodes(16);
    ASSERT_EQ(0u, Ask(st.Request()));
    const size_t ulEvents = ConfEvents().size();
    /* 611 answers the password empty, and needs the right */
    VmpRequest stGet(VMP_MSG_GET_GB_INFO, 3);
    stGet.UserLog(VMP_LOGIN_ID_INNER);
    VmpFrame stFrame;
    ASSERT_EQ(0u, Ask(stGet, &stFrame));
    VMP_GB_BASIC_INFO_S stRead{};
    ASSERT_TRUE(stFrame.IeAs(VMP_IE_GB_BASIC_INFO, &stRead));
    EXPECT_STREQ("", stRead.szText4);
    EXPECT_STREQ(kServerId, stRead.szGbCode);
    VmpRequest stGetNoRight(VMP_MSG_GET_GB_INFO, 4);
    stGetNoRight.UserLog(5, "nobody");
    EXPECT_NE(0u, Ask(stGetNoRight));
    /* 624 needs no right */
    VmpRequest stSip(VMP_MSG_GET_SIP_INFO, 5);
    stSip.UserLog(5, "nobody");
    VmpFrame stSipFrame;
    ASSERT_EQ(0u, Ask(stSip, &stSipFrame));
    VMP_SIP_INFO_EX_S stSipInfo{};
    ASSERT_TRUE(stSipFrame.IeAs(VMP_IE_SIP_INFO, &stSipInfo));
    EXPECT_STREQ("34020000002000000001", stSipInfo.stInfo.szLocalId);
    /* the answer written back: nothing changes, no event */
    GbSet stBack;
    stBack.stBasic = stRead;
    ASSERT_EQ(0u, Ask(stBack.Request()));
    EXPECT_STREQ(kPassword, Domain().szPassword);
    EXPECT_EQ(ulEvents, ConfEvents().size());
    /* an empty password towards another platform is stored empty */
    GbSet stOther;
    stOther.stBasic = stRead;
    snprintf(stOther.stBasic.szGbCode, sizeof(stOther.stBasic.szGbCode), "34020000002000000555");
    ASSERT_EQ(0u, Ask(stOther.Request()));
    EXPECT_STREQ("", Domain().szPassword);
    EXPECT_EQ(ulEvents + 1, ConfEvents().size());
    /* switching off stores the switch only */
    GbSet stOff;
    stOff.stBasic = BasicOf(0, "34020000002000000666", "other", 1);
    ASSERT_EQ(0u, Ask(stOff.Request()));
    const CFG_GB_DOMAIN_S stNow = Domain();
    EXPECT_EQ(0u, stNow.u8Enable);
    EXPECT_STREQ("34020000002000000555", stNow.szServerId);
    EXPECT_EQ(m_u16Platform, stNow.u16ServerPort);
    const std::vector<SGS_GB_CONF_NOTIFY_INFO_S> vecEv = ConfEvents();
    ASSERT_EQ(ulEvents + 2, vecEv.size());
    EXPECT_EQ(SGS_CONF_CONNECTION, vecEv.back().u32Bits);
}

/* A camera-side port change waits for "oag_ctrl": its success answers the
 * client, its refusal too and puts the old port back, its silence gives
 * 114 after 20 s and keeps the new port. */
TEST_F(SgsSettings, SipPortChangeWaitsForTheCameraSide)
{
    struct Case {
        const char *pszName;
        FakeModule::Mode enMode;
        uint16_t u16Status;
        bool bNewPortKept;
    };
    const Case astCases[] = {
        {"accepted", FakeModule::Mode::Answer, 0, true},
        {"refused", FakeModule::Mode::Fail, 50101, false},
        {"silent", FakeModule::Mode::Silent, 114, true},
    };
    uint16_t u16Port = 5070;
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        m_pOag->SetMode(c.enMode);
        CFG_SIP_S stOld{};
        ASSERT_EQ(0u, Cfg_Get(CFG_SIP_CMD, &stOld));
        VMP_SIP_INFO_S stInfo{};
        memcpy(&stInfo, &stOld, sizeof(stInfo));
        stInfo.u16LocalPort = ++u16Port;
        VmpRequest stReq(VMP_MSG_SET_SIP_INFO, 9);
        stReq.UserLog(VMP_LOGIN_ID_INNER).Ie(VMP_IE_SIP_INFO, stInfo);
        const size_t ulBefore = m_pOag->CountCmd(VMP_MSG_GB_PARAM_NOTIFY);
        if (c.enMode == FakeModule::Mode::Silent) {
            const std::vector<uint8_t> vecBytes = stReq.Bytes();
            BP_MSG_HEAD_S *pstMsg = nullptr;
            ASSERT_EQ(0u, BP_CreateLengthMsg(m_pPeer->Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
            memcpy(pstMsg, vecBytes.data(), vecBytes.size());
            pstMsg->u32ContentLength = static_cast<uint32_t>(vecBytes.size()) - BP_MSG_HEAD_LEN;
            const size_t ulAnswers = m_pPeer->Count();
            ASSERT_EQ(0u, m_pPeer->SendTo(m_pstCtrl->u32ModId, pstMsg));
            BP_FreeMsgData(pstMsg);
            ASSERT_TRUE(m_pOag->WaitCmd(VMP_MSG_GB_PARAM_NOTIFY, ulBefore + 1));
            ASSERT_TRUE(ModSettled(SGS_CTRL_GetModHandle()));
            EXPECT_EQ(1u, SGS_CTRL_CBCount());
            Advance(19999);
            ASSERT_TRUE(ModSettled(SGS_CTRL_GetModHandle()));
            EXPECT_EQ(ulAnswers, m_pPeer->Count());
            Advance(1);
            ASSERT_TRUE(m_pPeer->WaitCount(ulAnswers + 1));
            EXPECT_EQ(c.u16Status, m_pPeer->Head(ulAnswers).u16Status);
        } else {
            EXPECT_EQ(c.u16Status, Ask(stReq));
        }
        EXPECT_EQ(ulBefore + 1, m_pOag->CountCmd(VMP_MSG_GB_PARAM_NOTIFY));
        const std::vector<uint8_t> vecNotify = m_pOag->Body(m_pOag->IndexOfCmd(VMP_MSG_GB_PARAM_NOTIFY, ulBefore));
        ASSERT_GE(vecNotify.size(), 6u);
        uint16_t u16Notified = 0;
        memcpy(&u16Notified, vecNotify.data() + 4, sizeof(u16Notified));
        EXPECT_EQ(u16Port, u16Notified);
        ASSERT_TRUE(ModSettled(SGS_CTRL_GetModHandle())); /* the block ends after the answer left */
        CFG_SIP_S stNow{};
        ASSERT_EQ(0u, Cfg_Get(CFG_SIP_CMD, &stNow));
        EXPECT_EQ(c.bNewPortKept ? u16Port : stOld.u16SipPort, stNow.u16SipPort);
        EXPECT_EQ(0u, SGS_CTRL_CBCount());
    }
}

/* Switching the device side off while registered: REGISTER with Expires 0,
 * the offline event, the block gone on the 200. */
/* The camera items of a 611 as resource code and code, in order. */
std::vector<std::pair<VMP_RES_CODE_S, std::string>> CameraItems(const VmpFrame &stFrame)
{
    std::vector<std::pair<VMP_RES_CODE_S, std::string>> vec;
    for (const VmpIe &stIe : stFrame.vecIes) {
        if (stIe.u16Type != VMP_IE_GB_CAMERA_CODE || stIe.vecBody.size() < sizeof(VMP_GB_CAMERA_CODE_S))
            continue;
        VMP_GB_CAMERA_CODE_S st{};
        memcpy(&st, stIe.vecBody.data(), sizeof(st));
        VMP_RES_CODE_S stRes{};
        memcpy(&stRes, st.au8Key, sizeof(stRes));
        vec.emplace_back(stRes, std::string(st.szGbCode, strnlen(st.szGbCode, sizeof(st.szGbCode))));
    }
    return vec;
}

/* 611 names each camera item by its channel's resource code, on a fresh
 * recorder and after a 610; a client that fills in the items it read and
 * writes them back finds each code where it put it, and so do the
 * recorder's readers by channel. A 610 item that names no channel, or a
 * channel another item named, is refused and nothing is written. */
TEST_F(SgsSettings, GetGbInfoNamesEachItemByItsChannel)
{
    const uint32_t u32Cams = DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM();
    auto Read = [&] {
        VmpRequest stReq(VMP_MSG_GET_GB_INFO, 1);
        stReq.UserLog(VMP_LOGIN_ID_INNER);
        VmpFrame stFrame;
        EXPECT_EQ(0u, Ask(stReq, &stFrame));
        return stFrame;
    };
    const std::vector<std::pair<VMP_RES_CODE_S, std::string>> vecFresh = CameraItems(Read());
    ASSERT_EQ(u32Cams, vecFresh.size());
    for (uint32_t c = 1; c <= u32Cams; c++) {
        SCOPED_TRACE(c);
        VMP_RES_CODE_S stWant{};
        CORE_GetChlResCode(c, &stWant);
        EXPECT_EQ(0, memcmp(&stWant, &vecFresh[c - 1].first, sizeof(stWant)));
        EXPECT_EQ("", vecFresh[c - 1].second);
    }
    /* written back as read, codes filled in (channel n, code ...13200000nn) */
    auto Write = [&](const std::vector<VMP_RES_CODE_S> &vecKeys) {
        VmpRequest stReq(VMP_MSG_SET_GB_INFO, 7);
        stReq.UserLog(VMP_LOGIN_ID_INNER, "admin").Ie(VMP_IE_GB_BASIC_INFO, BasicOf(1, kServerId, kPassword, m_u16Platform));
        for (size_t i = 0; i < vecKeys.size(); i++) {
            VMP_GB_CAMERA_CODE_S st{};
            memcpy(st.au8Key, &vecKeys[i], sizeof(vecKeys[i]));
            snprintf(st.szGbCode, sizeof(st.szGbCode), "340200000013200000%02u", vecKeys[i].u8ChlID);
            stReq.Ie(VMP_IE_GB_CAMERA_CODE, st);
        }
        return Ask(stReq);
    };
    std::vector<VMP_RES_CODE_S> vecKeys;
    for (const auto &pr : vecFresh)
        vecKeys.push_back(pr.first);
    ASSERT_EQ(0u, Write(vecKeys));
    const std::vector<std::pair<VMP_RES_CODE_S, std::string>> vecSet = CameraItems(Read());
    ASSERT_EQ(u32Cams, vecSet.size());
    for (uint32_t c = 1; c <= u32Cams; c++) {
        SCOPED_TRACE(c);
        char szWant[32];
        snprintf(szWant, sizeof(szWant), "340200000013200000%02u", c);
        EXPECT_EQ(0, memcmp(&vecKeys[c - 1], &vecSet[c - 1].first, sizeof(VMP_RES_CODE_S)));
        EXPECT_EQ(szWant, vecSet[c - 1].second);
        char szCode[GB_CODE_LEN] = {};
        ASSERT_EQ(0u, PTM_CONF_GetCamGBCodeByChnID(c, szCode));
        EXPECT_STREQ(szWant, szCode);
    }
    /* items that name no channel or one channel twice */
    struct Case {
        const char *pszName;
        size_t ulAt;
        VMP_RES_CODE_S stKey;
    };
    const Case astBad[] = {
        {"an item without a key", 3, VMP_RES_CODE_S{}},
        {"a channel beyond the recorder's", 3, VMP_RES_CODE_S{0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(u32Cams + 1)}},
        {"channel 1 twice", 5, vecKeys[0]},
    };
    for (const Case &c : astBad) {
        SCOPED_TRACE(c.pszName);
        std::vector<VMP_RES_CODE_S> vecBad = vecKeys;
        vecBad[c.ulAt] = c.stKey;
        EXPECT_EQ(102u, Write(vecBad));
        EXPECT_EQ(vecSet.size(), CameraItems(Read()).size());
        char szCode[GB_CODE_LEN] = {};
        ASSERT_EQ(0u, PTM_CONF_GetCamGBCodeByChnID(static_cast<uint32_t>(c.ulAt + 1), szCode));
        EXPECT_EQ(vecSet[c.ulAt].second, szCode);
    }
}

TEST_F(SgsSettings, SwitchingOffUnregisters)
{
    GbSet st;
    st.stBasic = BasicOf(1, kServerId, kPassword, m_u16Platform);
    st.vecCams = CamCodes(16);
    auto up = PlatformRun(std::string(kChallenge) + "\n" + Reply("200 OK", "Expires: 3600"));
    /* off since the start: no port until the side is switched on */
    EXPECT_EQ(0u, SGS_CTRL_GetSIPHandle());
    ASSERT_EQ(0u, Ask(st.Request())); /* switched on: registers at once */
    const uint16_t u16Sip = SGS_CTRL_GetSIPPort();
    EXPECT_NE(0u, SGS_CTRL_GetSIPHandle());
    EXPECT_TRUE(VmpUdpPortBound(u16Sip));
    WaitAnswers("Type:8.ReqType:10.", 1);
    Finish(*up);
    ASSERT_TRUE(SGS_RM_IsRegistered());
    up = PlatformRun(Expect("REGISTER", {"hdr:Expires: 0"}) + Reply("200 OK"));
    GbSet stOff;
    stOff.stBasic = BasicOf(0, kServerId, kPassword, m_u16Platform);
    ASSERT_EQ(0u, Ask(stOff.Request()));
    WaitAnswers("Type:8.ReqType:10.", 2);
    Finish(*up);
    EXPECT_FALSE(SGS_RM_IsRegistered());
    EXPECT_EQ(0u, RegStatus().u8RegStatus);
    EXPECT_TRUE(m_pLog->Has("Domain offline."));
    /* no retry follows; once the unregistration had its time the port
     * closes */
    const size_t ulSent = SentRequests("REGISTER").size();
    EXPECT_TRUE(VmpUdpPortBound(u16Sip));
    Advance(40000);
    ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    ASSERT_TRUE(ModSettled(SGS_CTRL_GetModHandle()));
    EXPECT_EQ(ulSent, SentRequests("REGISTER").size());
    /* the handle goes first, the port once the stack has stopped */
    const std::string strClosed = "GB device side off: SIP port " + std::to_string(u16Sip) + " closed.";
    EXPECT_TRUE(WaitUntil([&] { return m_pLog->Has(strClosed); }));
    EXPECT_EQ(0u, SGS_CTRL_GetSIPHandle());
    EXPECT_FALSE(VmpUdpPortBound(u16Sip));
    /* on again: the port opens again and the registration starts */
    ASSERT_EQ(0u, Ask(st.Request()));
    EXPECT_NE(0u, SGS_CTRL_GetSIPHandle());
    EXPECT_TRUE(VmpUdpPortBound(SGS_CTRL_GetSIPPort()));
    EXPECT_TRUE(WaitUntil([&] { return SentRequests("REGISTER").size() > ulSent; }));
}


/* ---- Queries and commands of the platform --------------------------------- */

/* The recorder's code as the local domain of record 120 (factory). */
const char *const kSelf = "34020000002000000001";

std::string CamCode(uint32_t u32Chl)
{
    char sz[32];
    snprintf(sz, sizeof(sz), "340200000013200000%02u", u32Chl);
    return sz;
}
/* Input u32In of camera channel u32Cam (0: the recorder's own input). */
std::string AlarmCode(uint32_t u32Cam, uint32_t u32In)
{
    char sz[32];
    snprintf(sz, sizeof(sz), "34020000001341%02u%04u", u32Cam, u32In);
    return sz;
}

/* The IE bytes of a message built like a request (after its header). */
std::vector<uint8_t> IesOf(const VmpRequest &stReq)
{
    const std::vector<uint8_t> vec = stReq.Bytes();
    return std::vector<uint8_t>(vec.begin() + BP_MSG_HEAD_LEN, vec.end());
}

/* A MANSCDP body of the platform. */
std::string Manscdp(const std::string &strRoot, const std::string &strCmd, uint32_t u32SN, const std::string &strId,
                    const std::string &strMore = "")
{
    return "<?xml version=\"1.0\"?>\r\n<" + strRoot + ">\r\n<CmdType>" + strCmd + "</CmdType>\r\n<SN>" +
           std::to_string(u32SN) + "</SN>\r\n<DeviceID>" + strId + "</DeviceID>\r\n" + strMore + "</" + strRoot +
           ">\r\n";
}

std::string BodyOf(const std::string &strMsg)
{
    const size_t ulPos = strMsg.find("\r\n\r\n");
    return ulPos == std::string::npos ? std::string() : strMsg.substr(ulPos + 4);
}

/* Runs a host tool; its standard output ("" when it failed). */
std::string RunTool(const std::vector<std::string> &vecArgv, const std::string &strDir)
{
    TestProcess st(vecArgv, strDir);
    int s32Code = -1;
    if (!st.Wait(kTestProcessWaitMs, &s32Code) || s32Code != 0)
        return "";
    std::string str = st.Stdout();
    while (!str.empty() && str.back() == '\n')
        str.pop_back();
    return str;
}

/* A body as sent (GB2312) turned into UTF-8 by iconv, its declaration
 * saying so, in a file for xmllint. */
std::string Utf8File(const std::string &strBody, const std::string &strDir)
{
    const std::string strIn = strDir + "/body.gbk";
    std::ofstream(strIn, std::ios::binary) << strBody;
    std::string strUtf8 = RunTool({"/usr/bin/iconv", "-f", "GB2312", "-t", "UTF-8", strIn}, strDir);
    const std::string strDecl = "encoding=\"GB2312\"";
    const size_t ulPos = strUtf8.find(strDecl);
    if (ulPos != std::string::npos)
        strUtf8.replace(ulPos, strDecl.size(), "encoding=\"UTF-8\"");
    const std::string strOut = strDir + "/body.xml";
    std::ofstream(strOut, std::ios::binary) << strUtf8;
    return strOut;
}


class SgsQueries : public SgsTest {
protected:
    void SetUp() override
    {
        SgsTest::SetUp();
        if (IsSkipped())
            return;
        m_mapFake["conf"] = m_pConf;
        m_mapFake["oag_ctrl"] = m_pOag;
        for (const char *psz : {"rm", "stor", "vod", "ptz", "mt", "smart"})
            if ((!RealMedia() || strcmp(psz, "rm") != 0) && (!RealVod() || strcmp(psz, "vod") != 0))
                m_mapFake[psz] = &AddModule(psz, FakeModule::Mode::Answer);
        WriteCodes();
        AnswerOfModules();
        CFG_CHL_NAME_S stName{};
        CORE_GetChlResCode(1, &stName.stResCode);
        snprintf(stName.szName, sizeof(stName.szName), "Gate");
        ASSERT_EQ(0u, Cfg_Set(CFG_CHL_NAME_CMD, &stName));
        CFG_DEV_BASIC_S stBasic{};
        ASSERT_EQ(0u, Cfg_Get(CFG_DEV_BASIC_CMD, &stBasic));
        snprintf(stBasic.szDevName, sizeof(stBasic.szDevName), "Recorder-1");
        ASSERT_EQ(0u, Cfg_Set(CFG_DEV_BASIC_CMD, &stBasic));
    }
    FakeModule &Fake(const char *pszName) { return *m_mapFake.at(pszName); }
    /* The real "rm" and "media" take the place of their fakes. */
    virtual bool RealMedia() const { return false; }
    /* The real "vod" takes the place of its fake. */
    virtual bool RealVod() const { return false; }

    /* Channels 1 to 3 with codes (4 without), the recorder's inputs 1 and 2,
     * inputs 1 to 8 of cameras 1 to 3. */
    void WriteCodes()
    {
        for (uint32_t c = 1; c <= 3; c++) {
            GB_CAM_CODE_S st{};
            st.stResCode.u8ChlID = static_cast<uint8_t>(c); /* the list's key */
            snprintf(st.szCode, sizeof(st.szCode), "%s", CamCode(c).c_str());
            st.dLatitude = 30.5;
            st.dLongitude = 120.25;
            ASSERT_EQ(0u, PTM_CONF_SetCamGBInfoByChnID(&st));
        }
        for (uint32_t c = 0; c <= 3; c++)
            for (uint32_t i = 1; i <= (c == 0 ? 2u : 8u); i++) {
                GB_ALARM_IN_CODE_S st{};
                st.stResCode = AlarmRes(c, i);
                st.stResCode.u8ResType = 0; /* the list's key: type, mapping, number */
                snprintf(st.szCode, sizeof(st.szCode), "%s", AlarmCode(c, i).c_str());
                ASSERT_EQ(0u, PTM_CONF_SetAlarmInGbInfoByChlId(&st));
            }
    }
    static VMP_RES_CODE_S AlarmRes(uint32_t u32Cam, uint32_t u32In)
    {
        return VMP_RES_CODE_S{static_cast<uint8_t>(u32Cam == 0 ? 16 : 17), 0,
                              static_cast<uint8_t>(u32Cam == 0 ? u32In : u32Cam), 0, 7, 0, 0,
                              static_cast<uint8_t>(u32In)};
    }

    /* What the modules answer to the device side's questions. */
    void AnswerOfModules()
    {
        VmpRequest stInputs(VMP_MSG_QUERY_BOOLEAN_LIST, 0); /* the recorder's four inputs */
        for (uint32_t i = 1; i <= 4; i++) {
            VMP_RES_NAME_S st{AlarmRes(0, i), {}};
            stInputs.Ie(VMP_IE_RES_NAME, st);
        }
        Fake("conf").SetCmdAnswer(VMP_MSG_QUERY_BOOLEAN_LIST, IesOf(stInputs));
        VmpRequest stChls(VMP_MSG_GET_VIDEO_CHL_LIST, 0);
        for (uint32_t c = 1; c <= 4; c++) {
            VMP_CHL_ENTRY_S st{};
            CORE_GetChlResCode(c, &st.stResCode);
            snprintf(st.szChlName, sizeof(st.szChlName), "%s", c == 1 ? "\xe9\x97\xa8\xe5\x8f\xa3" : "Yard");
            st.u8State = c == 2 ? 0 : 1;
            st.u8Mark = 1;
            st.u8CameraNum = 1;
            st.u8StreamNum = 2;
            EXPECT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, ("192.168.1." + std::to_string(10 + c)).c_str(), &st.stAddr));
            snprintf(st.szText1, sizeof(st.szText1), "Maker%u", c);
            snprintf(st.szText2, sizeof(st.szText2), "Cam-M%u", c);
            stChls.Ie(VMP_IE_VIDEO_CHL_INFO, st);
        }
        if (!RealMedia())
            Fake("rm").SetCmdAnswer(VMP_MSG_GET_VIDEO_CHL_LIST, IesOf(stChls));
        VmpRequest stDev(VMP_MSG_DEVMGR_QRY, 0);
        VMP_DEV_BASIC_S stBasic{};
        snprintf(stBasic.szDevName, sizeof(stBasic.szDevName), "Recorder-1");
        VMP_DEV_VERSION_S stVer{};
        snprintf(stVer.szModel, sizeof(stVer.szModel), "NR-16");
        snprintf(stVer.szSoftVersion, sizeof(stVer.szSoftVersion), "V2.1.0");
        stDev.Ie(VMP_IE_DEV_BASIC, stBasic).Ie(VMP_IE_DEV_VERSION, stVer).Ie(VMP_IE_ENABLED, VMP_U32_S{1});
        Fake("conf").SetCmdAnswer(VMP_MSG_DEVMGR_QRY, IesOf(stDev));
        VmpRequest stRec(VMP_MSG_QRY_DEV_STATUS, 0);
        stRec.Ie(VMP_IE_DEV_STATUS_RESULT, VMP_DEV_STATUS_RESULT_S{1, 1, {}});
        Fake("stor").SetCmdAnswer(VMP_MSG_QRY_DEV_STATUS, IesOf(stRec));
        /* 30 inputs of the channel: only 24 are reported */
        VmpRequest stIns(VMP_MSG_QRY_DEV_STATUS, 0);
        stIns.Ie(VMP_IE_DEV_STATUS_RESULT, VMP_DEV_STATUS_RESULT_S{});
        for (uint32_t k = 0; k < 30; k++) {
            VMP_DEV_STATUS_ENTRY_S st{};
            st.stResCode = AlarmRes(k / 8 + 1, k % 8 + 1);
            st.u8Enabled = k % 2 == 0 ? 1 : 0;
            stIns.Ie(VMP_IE_DEV_STATUS_ENTRY, st);
        }
        Fake("conf").SetCmdAnswer(VMP_MSG_QRY_DEV_STATUS, IesOf(stIns));
        VmpRequest stVod(VMP_MSG_VOD_QRY, 0);
        for (uint32_t k = 0; k < 2; k++) {
            VMP_RECORD_FILE_S st{};
            snprintf(st.szFileName, sizeof(st.szFileName), "rec%u.ts", k);
            st.u32RecordType = k == 0 ? 1 : 5;
            st.u32BeginTime = 1797235200 + 3600 * k;
            st.u32EndTime = st.u32BeginTime + 600;
            stVod.Ie(VMP_IE_RECORD_FILE, st);
        }
        if (!RealVod())
            Fake("vod").SetCmdAnswer(VMP_MSG_VOD_QRY, IesOf(stVod));
        VMP_PRESET_MAP_S stMap{};
        for (uint32_t n : {200u, 1u, 2u})
            stMap.au8Map[(n - 1) / 8] |= static_cast<uint8_t>(1u << ((n - 1) % 8));
        VmpRequest stPre(VMP_MSG_QUERY_PRESET, 0);
        stPre.Ie(VMP_IE_PRESET_MAP, stMap);
        Fake("ptz").SetCmdAnswer(VMP_MSG_QUERY_PRESET, IesOf(stPre));
    }

    /* Registered with the test's socket as the platform. */
    void RegisterAt(UdpPeer &stPlatform)
    {
        m_u16Platform = stPlatform.Port();
        g_u16TapPort = m_u16Platform;
        WriteDomain(1);
        StartModules();
        Advance(3000);
        const std::string strReg = stPlatform.Recv();
        ASSERT_EQ(0u, strReg.rfind("REGISTER ", 0)) << strReg;
        stPlatform.SendTo(SGS_CTRL_GetSIPPort(), AnswerOf(strReg, "200 OK"));
        WaitAnswers("Type:8.ReqType:10.", 1);
        ASSERT_TRUE(SGS_RM_IsRegistered());
    }
    /* The MESSAGEs the device side sent to the platform whose body holds
     * the text. */
    std::vector<std::string> Responses(const std::string &strText)
    {
        std::vector<std::string> vec;
        for (const std::string &str : SentRequests("MESSAGE"))
            if (BodyOf(str).find(strText) != std::string::npos)
                vec.push_back(str);
        return vec;
    }
    /* xmllint's value of an XPath over a message's body (iconv once per body). */
    std::string X(const std::string &strMsg, const std::string &strExpr)
    {
        const std::string strBody = BodyOf(strMsg);
        auto it = m_mapUtf8.find(strBody);
        if (it == m_mapUtf8.end()) {
            const std::string strDir = m_pRoot->Dir() + "/x" + std::to_string(m_mapUtf8.size());
            EXPECT_EQ(0, mkdir(strDir.c_str(), 0700));
            it = m_mapUtf8.emplace(strBody, Utf8File(strBody, strDir)).first;
        }
        return RunTool({"/usr/bin/xmllint", "--xpath", strExpr, it->second}, m_pRoot->Dir());
    }
    std::map<std::string, std::string> m_mapUtf8;

    std::map<std::string, FakeModule *> m_mapFake;
};

/* The platform's queries from a second sipp at its address, the answers
 * in MESSAGEs to the platform's port (a sipp answering each with 200),
 * each body checked by xmllint after iconv. */
TEST_F(SgsQueries, QueriesAreAnsweredInMessagesOfTheirOwn)
{
    WriteDomain(1);
    StartModules();
    auto up = Register("");
    Finish(*up);
    CFG_GB_DOMAIN_S stDomain{};
    ASSERT_EQ(0u, Cfg_Get(CFG_GB_DOMAIN_CMD, &stDomain));
    const std::string strOwnId = stDomain.szDeviceId;
    struct Query {
        const char *pszName;
        std::string strBody;
        uint32_t u32Answers; /* MESSAGEs to the platform */
    };
    const std::string kBasicParam = "<BasicParam>\r\n<Name>x</Name>\r\n<Expiration>30</Expiration>\r\n"
                                    "<HeartBeatInterval>5</HeartBeatInterval>\r\n<HeartBeatCount>9</HeartBeatCount>\r\n"
                                    "</BasicParam>\r\n";
    const std::vector<Query> vecQueries = {
        {"catalog", Manscdp("Query", "Catalog", 11, strOwnId), 5},
        {"device info", Manscdp("Query", "DeviceInfo", 12, kSelf), 1},
        {"device info of a camera", Manscdp("Query", "DeviceInfo", 13, CamCode(3)), 1},
        {"device status of a channel", Manscdp("Query", "DeviceStatus", 14, CamCode(1)), 1},
        {"device status of an input", Manscdp("Query", "DeviceStatus", 15, AlarmCode(0, 2)), 1},
        {"record info", Manscdp("Query", "RecordInfo", 16, CamCode(1),
                                "<StartTime>2026-12-14T00:00:00</StartTime>\r\n<EndTime>2026-12-15T00:00:00</EndTime>"
                                "\r\n<Type>all</Type>\r\n"), 2},
        {"preset query", Manscdp("Query", "PresetQuery", 17, CamCode(1)), 1},
        {"config download", Manscdp("Query", "ConfigDownload", 18, strOwnId, "<ConfigType>BasicParam</ConfigType>\r\n"), 1},
        {"device config", Manscdp("Control", "DeviceConfig", 19, strOwnId,
                                  kBasicParam), 1},
        {"device config of a camera", Manscdp("Control", "DeviceConfig", 20, CamCode(2),
                                              kBasicParam), 1},
    };
    /* the disk holds 123456 bytes of channel 1 around the first recording */
    SYS_BoardSet("disk0.size_mb", "64");
    DRV_REC_SIZE_S stProbe{(5u << 24), 0, 0, 0, 0};
    ASSERT_EQ(0u, DRV_DiskCtl(DRV_DISK_OPEN_CHECK, &stProbe, sizeof(stProbe)));
    {
        sqlite3 *pDb = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open((DRV_DiskDir(0, 0) + "/index.db").c_str(), &pDb));
        const std::string strSql = "INSERT INTO segments(res, copy, begin, end, bits, name, size) VALUES(" +
                                   std::to_string(5u << 24) + ", 0, 1797235300, 1797235400, 1, 'seg.ts', 123456)";
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(pDb, strSql.c_str(), nullptr, nullptr, nullptr)) << sqlite3_errmsg(pDb);
        sqlite3_close(pDb);
    }
    uint32_t u32Total = 0;
    std::string strUac;
    CFG_GB_DOMAIN_S stBefore{};
    ASSERT_EQ(0u, Cfg_Get(CFG_GB_DOMAIN_CMD, &stBefore));
    for (size_t i = 0; i < vecQueries.size(); i++) {
        u32Total += vecQueries[i].u32Answers;
        strUac += "  <send retrans=\"500\">\n    <![CDATA[\n      MESSAGE sip:" + std::string(kSelf) +
                  "@127.0.0.1:[remote_port] SIP/2.0\n      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                  "      From: <sip:" + kServerId + "@[local_ip]:[local_port]>;tag=[pid]q" + std::to_string(i) +
                  "\n      To: <sip:" + kSelf + "@127.0.0.1>\n      Call-ID: [call_id]\n      CSeq: " + std::to_string(i + 1) + " MESSAGE\n      Max-Forwards: 70\n"
                  "      Content-Type: Application/MANSCDP+xml\n      Content-Length: [len]\n\n" +
                  vecQueries[i].strBody + "    ]]>\n  </send>\n  <recv response=\"200\"/>\n";
    }
    auto upPlatform = Platform(ScenarioOf(Expect("MESSAGE") + Reply("200 OK")), u32Total);
    const std::string strUacPath = m_pRoot->Dir() + "/queries.xml";
    std::ofstream(strUacPath) << ScenarioOf(strUac);
    /* its own directory: the outputs are named by the program */
    const std::string strUacDir = m_pRoot->Dir() + "/uac";
    ASSERT_EQ(0, mkdir(strUacDir.c_str(), 0700));
    TestProcess stUac({"sipp", "-sf", strUacPath, "127.0.0.1:" + std::to_string(SGS_CTRL_GetSIPPort()), "-i",
                       "127.0.0.1", "-p", std::to_string(FreeUdpPort()), "-m", "1", "-nostdin", "-timeout", "20s",
                       "-timeout_error"},
                      strUacDir);
    Finish(stUac);
    Finish(*upPlatform);
    ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    auto BySN = [&](uint32_t u32SN) { return Responses("<SN>" + std::to_string(u32SN) + "</SN>"); };

    /* Catalog: channels 1 to 3 first, then the recorder's inputs 1 and 2 */
    const std::vector<std::string> vecCat = BySN(11);
    ASSERT_EQ(5u, vecCat.size());
    const std::vector<std::string> vecIds = {CamCode(1), CamCode(2), CamCode(3), AlarmCode(0, 1), AlarmCode(0, 2)};
    for (size_t i = 0; i < vecCat.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ("5", X(vecCat[i], "string(/Response/SumNum)"));
        EXPECT_EQ("1", X(vecCat[i], "string(/Response/DeviceList/@Num)"));
        EXPECT_EQ(vecIds[i], X(vecCat[i], "string(//Item/DeviceID)"));
        EXPECT_EQ(strOwnId, X(vecCat[i], "string(//Item/ParentID)"));
        EXPECT_EQ("1|0", X(vecCat[i], "concat(count(//Item/Password),'|',string-length(//Item/Password))"));
    }
    EXPECT_EQ("\xe9\x97\xa8\xe5\x8f\xa3", X(vecCat[0], "string(//Item/Name)"));
    EXPECT_EQ("OFF", X(vecCat[1], "string(//Item/Status)"));
    EXPECT_EQ("192.168.1.13", X(vecCat[2], "string(//Item/IPAddress)"));
    EXPECT_EQ("A<-2", X(vecCat[4], "string(//Item/Name)"));
    EXPECT_FALSE(m_pLog->Has(kPassword));

    const std::vector<std::string> vecInfo = BySN(12);
    ASSERT_EQ(1u, vecInfo.size());
    EXPECT_EQ("OK|Recorder-1|NR-16|V2.1.0|16",
              X(vecInfo[0], "concat(//Result,'|',//DeviceName,'|',//DeviceType,'|',//Firmware,'|',//MaxCamera)"));
    const std::vector<std::string> vecCam = BySN(13);
    ASSERT_EQ(1u, vecCam.size());
    EXPECT_EQ("OK|Yard|Cam-M3|Maker3|1",
              X(vecCam[0], "concat(//Result,'|',//DeviceName,'|',//DeviceType,'|',//Manufacturer,'|',//MaxCamera)"));

    const std::vector<std::string> vecStat = BySN(14);
    ASSERT_EQ(1u, vecStat.size());
    EXPECT_EQ("OK|ONLINE|ON|24", X(vecStat[0], "concat(//Result,'|',//Online,'|',//Record,'|',//Alarmstatus/@Num)"));
    EXPECT_EQ("24", X(vecStat[0], "count(//Alarmstatus/Item)"));
    EXPECT_EQ(AlarmCode(3, 8) + "|OFFDUTY|" + AlarmCode(1, 1) + "|ONDUTY",
              X(vecStat[0], "concat(//Alarmstatus/Item[24]/DeviceID,'|',//Alarmstatus/Item[24]/DutyStatus,'|',"
                            "//Alarmstatus/Item[1]/DeviceID,'|',//Alarmstatus/Item[1]/DutyStatus)"));
    const std::vector<std::string> vecIn = BySN(15);
    ASSERT_EQ(1u, vecIn.size());
    EXPECT_EQ("ONLINE|0|0", X(vecIn[0], "concat(//Online,'|',count(//Record),'|',count(//Alarmstatus))"));

    const std::vector<std::string> vecRec = BySN(16);
    ASSERT_EQ(2u, vecRec.size());
    for (size_t i = 0; i < vecRec.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ("2|1", X(vecRec[i], "concat(//SumNum,'|',//RecordList/@Num)"));
        EXPECT_EQ("rec" + std::to_string(i) + ".ts|Gate", X(vecRec[i], "concat(//Item/FilePath,'|',/Response/Name)"));
    }
    /* requested "all": a motion recording reports as alarm, a manual one as manual */
    EXPECT_EQ("alarm|123456", X(vecRec[0], "concat(//Item/Type,'|',//Item/FileSize)"));
    EXPECT_EQ("manual|0", X(vecRec[1], "concat(//Item/Type,'|',//Item/FileSize)"));

    const std::vector<std::string> vecPre = BySN(17);
    ASSERT_EQ(1u, vecPre.size());
    EXPECT_EQ("3|1|2|200", X(vecPre[0], "concat(//PresetList/@Num,'|',//Item[1]/PresetID,'|',//Item[2]/PresetID,'|',"
                                        "//Item[3]/PresetID)"));

    const std::vector<std::string> vecConf = BySN(18);
    ASSERT_EQ(1u, vecConf.size());
    EXPECT_EQ("OK|Recorder-1|3600|60|3",
              X(vecConf[0], "concat(//Result,'|',//BasicParam/Name,'|',//BasicParam/Expiration,'|',"
                            "//BasicParam/HeartBeatInterval,'|',//BasicParam/HeartBeatCount)"));
    EXPECT_EQ("OK", X(BySN(19).at(0), "string(//Result)"));
    EXPECT_EQ("ERROR", X(BySN(20).at(0), "string(//Result)"));
    /* DeviceConfig changes nothing */
    CFG_GB_DOMAIN_S stAfter{};
    ASSERT_EQ(0u, Cfg_Get(CFG_GB_DOMAIN_CMD, &stAfter));
    EXPECT_EQ(0, memcmp(&stBefore, &stAfter, sizeof(stAfter)));
    /* every block ended with the platform's 2xx */
    EXPECT_EQ(0u, DIM_IM_Count());
}

/* A catalog item goes out only after the platform answered the one before
 * (any answer); an empty catalog is one MESSAGE with SumNum 0. */
TEST_F(SgsQueries, CatalogItemsArePacedByThePlatform)
{
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    UdpPeer stAsk("127.0.0.1");
    CFG_GB_DOMAIN_S stDomain{};
    ASSERT_EQ(0u, Cfg_Get(CFG_GB_DOMAIN_CMD, &stDomain));
    stAsk.SendTo(SGS_CTRL_GetSIPPort(), stAsk.Request("MESSAGE", 1, kServerId, Manscdp("Query", "Catalog", 7, stDomain.szDeviceId)));
    EXPECT_EQ("200 1", StatusAndCSeq(stAsk.Recv()));
    for (uint32_t k = 1; k <= 5; k++) {
        SCOPED_TRACE(k);
        const std::string strItem = stPlatform.Recv();
        ASSERT_EQ(0u, strItem.rfind("MESSAGE ", 0)) << strItem;
        ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
        /* nothing more until the platform answers */
        EXPECT_EQ(k, Responses("<SumNum>5</SumNum>").size()) << strItem << LogText();
        stPlatform.SendTo(SGS_CTRL_GetSIPPort(), AnswerOf(strItem, k == 3 ? "500 Server Internal Error" : "200 OK"));
    }
    ASSERT_TRUE(WaitUntil([] { return DIM_IM_Count() == 0; })) << TestRunMt("run sgs_dim IMCcbInfo");
    /* no codes at all: one MESSAGE, SumNum 0, no item */
    Fake("rm").SetCmdAnswer(VMP_MSG_GET_VIDEO_CHL_LIST, {});
    Fake("conf").SetCmdAnswer(VMP_MSG_QUERY_BOOLEAN_LIST, {});
    stAsk.SendTo(SGS_CTRL_GetSIPPort(), stAsk.Request("MESSAGE", 2, kServerId, Manscdp("Query", "Catalog", 8, stDomain.szDeviceId)));
    EXPECT_EQ("200 2", StatusAndCSeq(stAsk.Recv()));
    const std::string strEmpty = stPlatform.Recv();
    EXPECT_EQ("0|0|0", X(strEmpty, "concat(//SumNum,'|',//DeviceList/@Num,'|',count(//Item))"));
    stPlatform.SendTo(SGS_CTRL_GetSIPPort(), AnswerOf(strEmpty, "200 OK"));
    ASSERT_TRUE(WaitUntil([] { return DIM_IM_Count() == 0; }));
}

/* The intake opens with the registration itself: event 7, which reaches
 * sgs_ctrl queued behind its other work (here one that comes after the
 * registration completed, out of order), neither opens nor closes it, so
 * the platform's first query is answered however late the event is. */
TEST_F(SgsQueries, IntakeFollowsTheRegistrationNotItsEvent)
{
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    ASSERT_EQ(0u, m_pPeer->RaiseEvent(EVENT_TYPE_MAJOR_GB_SERVER, SGS_SERVER_OFFLINE, nullptr, 0));
    ASSERT_TRUE(ModSettled(m_pstCtrl->hModHandle));
    UdpPeer stAsk("127.0.0.1");
    stAsk.SendTo(SGS_CTRL_GetSIPPort(), stAsk.Request("MESSAGE", 1, kServerId, Manscdp("Query", "DeviceInfo", 7, kSelf)));
    ASSERT_EQ("200 1", StatusAndCSeq(stAsk.RecvWithin(std::chrono::steady_clock::now() + std::chrono::seconds(5))));
    stPlatform.SendTo(SGS_CTRL_GetSIPPort(), AnswerOf(stPlatform.Recv(), "200 OK"));
    ASSERT_TRUE(WaitUntil([] { return DIM_IM_Count() == 0; }));
}

/* Strangers flood the device side's port from 32 addresses for 10 s (or
 * NVR_SIP_FLOOD_SECONDS), as fast as one sender at nice 10 can (MESSAGE queries in the
 * platform's name and REGISTERs): the platform's DeviceStatus query, one
 * every 250 ms and sent again after 500 ms as a platform does, is answered
 * within 1 s throughout and its Response reaches the platform; no stranger
 * takes a place in the stack's table; the memory the flood costs is
 * bounded. The clock runs at the pace of real time, the log's threshold is
 * a box's. */
TEST_F(SgsQueries, StrangersFloodingLeaveThePlatformHeard)
{
    SipYesPlatform stPlatform("<CmdType>DeviceStatus</CmdType>");
    m_u16Platform = stPlatform.Port();
    g_u16TapPort = 0;
    WriteDomain(1);
    StartModules();
    Advance(3000);
    ASSERT_TRUE(WaitUntil([] { return SGS_RM_IsRegistered(); }, kPeerWaitMs)) << LogText();
    const uint16_t u16Sip = SGS_CTRL_GetSIPPort();
    UdpPeer stAsk("127.0.0.1");
    const size_t ulHeap0 = ProcessHeapInUse(), ulRss0 = ProcessRssKiB();
    const uint32_t u32Level = BP_LOG_GetLevel();
    BP_LOG_SetLevel(BP_LOG_NOTICE);
    uint32_t u32Late = 0, u32Sent = 0, u32MostTrans = 0;
    double dWorstMs = 0;
    SA_GATE_STATS_S stStats{};
    {
        RealPaceClock stClock;
        SipFlood stFlood(u16Sip, 2, 32,
                         {{"MESSAGE", kServerId, Manscdp("Query", "DeviceStatus", 1, CamCode(1))}, {"REGISTER", kUser, ""}});
        ASSERT_EQ(32u, stFlood.Sources());
        stFlood.Start(10);
        const auto tStart = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - tStart < std::chrono::seconds(SipFloodSeconds())) {
            const auto tNext = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
            const auto t0 = std::chrono::steady_clock::now();
            u32Sent++;
            const std::string strQuery =
                stAsk.Request("MESSAGE", u32Sent, kServerId, Manscdp("Query", "DeviceStatus", 100 + u32Sent, CamCode(1)));
            stAsk.SendTo(u16Sip, strQuery);
            /* the answer, or none within the time */
            auto Answered = [&](uint32_t u32Ms) {
                const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(u32Ms);
                for (std::string str = stAsk.RecvWithin(tEnd); !str.empty(); str = stAsk.RecvWithin(tEnd))
                    if (StatusAndCSeq(str) == "200 " + std::to_string(u32Sent))
                        return true;
                return false;
            };
            bool bAnswered = Answered(500);
            if (!bAnswered) {
                stAsk.SendTo(u16Sip, strQuery);
                bAnswered = Answered(500);
            }
            u32Late += bAnswered ? 0 : 1;
            dWorstMs = std::max(
                dWorstMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            uint32_t u32Trans = 0;
            if (SA_StackInfo(SGS_CTRL_GetSIPHandle(), nullptr, &u32Trans, nullptr))
                u32MostTrans = std::max(u32MostTrans, u32Trans);
            std::this_thread::sleep_until(tNext);
        }
        stFlood.Stop();
        ASSERT_EQ(0u, SA_GateStats(SGS_CTRL_GetSIPHandle(), &stStats));
        printf("flood: %.0f requests/s from %zu sources; %u queries, %u late, worst %.1f ms, at most %u server "
               "transactions; filter put on %u times; %llu unread, %llu refused, %llu dropped; heap %zu -> %zu KiB, "
               "RSS %zu -> %zu KiB\n",
               stFlood.Rate(), stFlood.Sources(), u32Sent, u32Late, dWorstMs, u32MostTrans, stStats.u32Floods,
               static_cast<unsigned long long>(stStats.u64Unread), static_cast<unsigned long long>(stStats.u64Refused),
               static_cast<unsigned long long>(stStats.u64Silent), ulHeap0 >> 10, ProcessHeapInUse() >> 10, ulRss0,
               ProcessRssKiB());
        /* every query's Response reached the platform */
        EXPECT_TRUE(WaitUntil([&] { return stPlatform.Counted() >= u32Sent; }, kPeerWaitMs)) << stPlatform.Counted();
    }
    BP_LOG_SetLevel(u32Level);
    EXPECT_EQ(0u, u32Late);
    EXPECT_LT(dWorstMs, 1000.0);
    EXPECT_GE(u32Sent, 36u);
    EXPECT_GE(stStats.u32Floods, 1u);
    EXPECT_LE(u32MostTrans, u32Sent); /* the platform's queries, nothing of the strangers */
    EXPECT_LT(ProcessHeapInUse(), ulHeap0 + (size_t{32} << 20));
    EXPECT_LT(ProcessRssKiB(), ulRss0 + FloodRssSlackKiB());
    ASSERT_TRUE(WaitUntil([] { return DIM_IM_Count() == 0; }));
}

/* As many catalogs as there are blocks, all waiting for "conf" and "rm":
 * one more is told to come back later (503, Retry-After 5); the blocks
 * drain on the clock and queries are taken again. */
TEST_F(SgsQueries, QueriesBeyondTheBoundAreRefusedUntilBlocksDrain)
{
    Fake("conf").ClearCmdAnswer(VMP_MSG_QUERY_BOOLEAN_LIST);
    Fake("rm").ClearCmdAnswer(VMP_MSG_GET_VIDEO_CHL_LIST);
    Fake("conf").SetMode(FakeModule::Mode::Silent);
    Fake("rm").SetMode(FakeModule::Mode::Silent);
    Fake("conf").SetRecord(false);
    Fake("rm").SetRecord(false);
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    const uint32_t u32Bound = DIM_IM_Bound();
    ASSERT_EQ(64u + 2u * 16u, u32Bound);
    UdpPeer stAsk("127.0.0.1");
    std::string strLast;
    for (uint32_t k = 1; k <= u32Bound + 1; k++) {
        stAsk.SendTo(SGS_CTRL_GetSIPPort(), stAsk.Request("MESSAGE", k, kServerId, Manscdp("Query", "Catalog", k, kSelf)));
        strLast = stAsk.Recv();
        if (k <= u32Bound) {
            ASSERT_EQ("200 " + std::to_string(k), StatusAndCSeq(strLast)) << k;
        }
    }
    EXPECT_EQ("503 " + std::to_string(u32Bound + 1), StatusAndCSeq(strLast));
    EXPECT_NE(std::string::npos, strLast.find("Retry-After: 5")) << strLast;
    EXPECT_EQ(u32Bound, DIM_IM_Count());
    const std::string strInfo = TestRunMt("run sgs_dim IMCcbInfo");
    /* the first block: index 1, Catalog (0), waiting for the modules (1) */
    EXPECT_NE(std::string::npos,
              strInfo.find("\r\n 1           0           0           1           " + std::string(kSelf) + "0"))
        << strInfo;
    EXPECT_NE(std::string::npos, TestRunMt("run sgs_dim chanlist").find("IMCcbNum    96"));
    Advance(DIM_IM_STEP_MS - 1);
    ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    EXPECT_EQ(u32Bound, DIM_IM_Count());
    Advance(1);
    ASSERT_TRUE(WaitUntil([] { return DIM_IM_Count() == 0; })) << DIM_IM_Count();
    EXPECT_TRUE(Responses("Catalog").empty()); /* a timed-out query sends nothing */
    stAsk.SendTo(SGS_CTRL_GetSIPPort(), stAsk.Request("MESSAGE", 500, kServerId, Manscdp("Query", "Catalog", 1, kSelf)));
    EXPECT_EQ("200 500", StatusAndCSeq(stAsk.Recv()));
}


/* The eight PTZCmd bytes as hex, with the right checksum or one off. */
std::string PtzHex(uint8_t u8Cmd, uint8_t u8B4, uint8_t u8B5, bool bGoodSum = true)
{
    const uint8_t au8[7] = {0xA5, 0x0F, 0x01, u8Cmd, u8B4, u8B5, 0x00};
    uint32_t u32Sum = 0;
    for (uint8_t u8 : au8)
        u32Sum += u8;
    char sz[20];
    snprintf(sz, sizeof(sz), "%02X%02X%02X%02X%02X%02X%02X%02X", au8[0], au8[1], au8[2], au8[3], au8[4], au8[5], au8[6],
             (u32Sum + (bGoodSum ? 0u : 1u)) & 0xFFu);
    return sz;
}

template <class T>
std::vector<uint8_t> BytesOf(const T &st)
{
    const auto *pu8 = reinterpret_cast<const uint8_t *>(&st);
    return std::vector<uint8_t>(pu8, pu8 + sizeof(T));
}

/* DeviceControl MESSAGEs and what reaches the modules: each expected
 * request (module, command, and the leading bytes of one of its IEs), and
 * for RecordCmd and GuardCmd the Response to the platform. */
TEST_F(SgsQueries, ControlCommandsBecomeRequestsAtTheModules)
{
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    UdpPeer stAsk("127.0.0.1");
    struct Want {
        const char *pszFake;
        uint16_t u16Cmd;
        uint16_t u16Ie; /* 0: no IE checked */
        std::vector<uint8_t> vecIe;
    };
    struct Case {
        const char *pszName;
        std::string strId;
        std::string strCtrl;
        const char *pszStatus;
        std::vector<Want> vecWant;
        const char *pszResult; /* the Response's Result, nullptr: none */
    };
    VMP_PLAN_S stAllDay{};
    for (uint32_t u32Day = 0; u32Day < 8; u32Day++)
        stAllDay.au32Section[u32Day][0] = 1440u << 12;
    std::vector<uint8_t> vecPlanHead(BytesOf(stAllDay));
    const std::vector<uint8_t> vecOn = BytesOf(VMP_U32_S{1});
    const std::vector<uint8_t> vecOff = BytesOf(VMP_U32_S{0});
    const std::string strZoom = "<DragZoomOut>\r\n<Length>704</Length>\r\n<Width>576</Width>\r\n<MidPointX>10</MidPointX>\r\n"
                                "<MidPointY>20</MidPointY>\r\n<LengthX>30</LengthX>\r\n<LengthY>40</LengthY>\r\n"
                                "</DragZoomOut>\r\n";
    std::vector<uint8_t> vecZoom = BytesOf(VMP_PTZ_ZOOM_AREA_S{0x1102, {10, 20, 30, 40, 704, 576}, {}});
    vecZoom.resize(14); /* the last two bytes are not filled */
    const Case astCases[] = {
        {"pan left, speeds 255 and 27", CamCode(1), "<PTZCmd>" + PtzHex(0x02, 0xFF, 0x1B) + "</PTZCmd>", "200",
         {{"ptz", VMP_MSG_PTZ_COMMAND, VMP_IE_PTZ_CMD, {0x04, 0x05, 9, 0}}}, nullptr},
        {"a wrong checksum", CamCode(1), "<PTZCmd>" + PtzHex(0x02, 0xFF, 0x1B, false) + "</PTZCmd>", "487", {}, nullptr},
        {"call preset 5", CamCode(1), "<PTZCmd>" + PtzHex(0x82, 0, 5) + "</PTZCmd>", "200",
         {{"ptz", VMP_MSG_PTZ_COMMAND, VMP_IE_PTZ_CMD, {0x02, 0x06, 4, 0}}}, nullptr},
        {"set preset 5", CamCode(1), "<PTZCmd>" + PtzHex(0x81, 0, 5) + "</PTZCmd>", "200",
         {{"ptz", VMP_MSG_SET_PRESET, VMP_IE_PRESET_INDEX, {4, 0, 0, 0}}}, nullptr},
        {"delete preset 5", CamCode(1), "<PTZCmd>" + PtzHex(0x83, 0, 5) + "</PTZCmd>", "200",
         {{"ptz", VMP_MSG_DEL_PRESET, VMP_IE_PRESET_ID, {4, 0, 0, 0}}}, nullptr},
        {"delete preset 0", CamCode(1), "<PTZCmd>" + PtzHex(0x83, 0, 0) + "</PTZCmd>", "487", {}, nullptr},
        {"PTZ of an alarm input", AlarmCode(0, 1), "<PTZCmd>" + PtzHex(0x02, 0x10, 0x10) + "</PTZCmd>", "487", {},
         nullptr},
        {"cruise start", CamCode(1), "<PTZCmd>" + PtzHex(0x88, 1, 0) + "</PTZCmd>", "200", {}, nullptr},
        {"drag zoom out", CamCode(2), strZoom, "200",
         {{"ptz", VMP_MSG_PTZ_ZOOM, VMP_IE_PTZ_ZOOM_AREA, vecZoom}},
         nullptr},
        {"reboot the recorder", kSelf, "<TeleBoot>Boot</TeleBoot>", "200", {{"mt", VMP_MSG_MT_RESTART, 0, {}}}, nullptr},
        {"reboot an alarm input", AlarmCode(0, 1), "<TeleBoot>Boot</TeleBoot>", "200", {}, nullptr},
        {"key frame", CamCode(3), "<IFameCmd>Send</IFameCmd>", "200",
         {{"oag_ctrl", VMP_MSG_FORCE_IFRAME, VMP_IE_STREAM_INDEX, {0, 0, 0, 0}}}, nullptr},
        {"record", CamCode(1), "<RecordCmd>Record</RecordCmd>", "200",
         {{"stor", VMP_MSG_RECORD_CTRL, VMP_IE_RECORD_CTRL, {5, 0, 1, 0}}}, "OK"},
        {"arm a channel", CamCode(1), "<GuardCmd>SetGuard</GuardCmd>", "200",
         {{"conf", VMP_MSG_VIDEO_LOSS_CFG, VMP_IE_PLAN, vecPlanHead},
          {"conf", VMP_MSG_MOV_DETEC_CFG, VMP_IE_MOTION_SENSITIVE, {50, 0, 0, 0}},
          {"smart", VMP_MSG_SMART_SET_FACEDETECT_INFO, VMP_IE_FACE_FULL_CHECK, vecOn},
          {"smart", VMP_MSG_SMART_SET_INTRUSION_INFO, VMP_IE_PLAN, vecPlanHead},
          {"smart", VMP_MSG_SMART_SET_LINEDETECT_INFO, VMP_IE_ENABLED, vecOn}},
         "OK"},
        {"disarm a channel", CamCode(1), "<GuardCmd>ResetGuard</GuardCmd>", "200",
         {{"conf", VMP_MSG_VIDEO_LOSS_CFG, VMP_IE_ENABLED, vecOff},
          {"conf", VMP_MSG_MOV_DETEC_CFG, VMP_IE_ENABLED, vecOff},
          {"smart", VMP_MSG_SMART_SET_FACEDETECT_INFO, VMP_IE_ENABLED, vecOff},
          {"smart", VMP_MSG_SMART_SET_INTRUSION_INFO, VMP_IE_ENABLED, vecOff},
          {"smart", VMP_MSG_SMART_SET_LINEDETECT_INFO, VMP_IE_PLAN, {}}},
         "OK"},
        {"disarm an alarm input", AlarmCode(0, 2), "<GuardCmd>ResetGuard</GuardCmd>", "200",
         {{"conf", VMP_MSG_SET_ALARM_INPUT, VMP_IE_ENABLED, vecOff}}, "OK"},
    };
    auto Total = [&] {
        size_t ul = 0;
        for (auto &pr : m_mapFake)
            ul += pr.second->Count();
        return ul;
    };
    uint32_t u32CSeq = 0;
    uint32_t u32SN = 100;
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        const size_t ulBefore = Total();
        std::map<std::string, size_t> mapBefore;
        for (auto &pr : m_mapFake)
            mapBefore[pr.first] = pr.second->Count();
        stAsk.SendTo(SGS_CTRL_GetSIPPort(),
                     stAsk.Request("MESSAGE", ++u32CSeq, kServerId, Manscdp("Control", "DeviceControl", ++u32SN, c.strId,
                                                                           c.strCtrl + "\r\n")));
        EXPECT_EQ(std::string(c.pszStatus) + " " + std::to_string(u32CSeq), StatusAndCSeq(stAsk.Recv())) << LogText();
        if (c.pszResult != nullptr) {
            const std::string strRsp = stPlatform.Recv();
            EXPECT_EQ(std::string(c.pszResult) + "|DeviceControl|" + std::to_string(u32SN),
                      X(strRsp, "concat(//Result,'|',//CmdType,'|',//SN)"));
            stPlatform.SendTo(SGS_CTRL_GetSIPPort(), AnswerOf(strRsp, "200 OK"));
            ASSERT_TRUE(WaitUntil([] { return DIM_IM_Count() == 0; }));
        }
        ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
        for (auto &pr : m_mapFake)
            ASSERT_TRUE(ModSettled(pr.second->Handle()));
        ASSERT_EQ(ulBefore + c.vecWant.size(), Total());
        std::map<std::string, size_t> mapNext = mapBefore;
        for (const Want &w : c.vecWant) {
            FakeModule &f = Fake(w.pszFake);
            const size_t ulIdx = mapNext[w.pszFake]++;
            const BP_MSG_HEAD_S stHead = f.Head(ulIdx);
            EXPECT_EQ(w.u16Cmd, stHead.u16Command) << w.pszFake;
            if (w.u16Ie == 0)
                continue;
            VmpFrame stFrame;
            const std::vector<uint8_t> vec = f.Bytes(ulIdx);
            ASSERT_TRUE(VmpParseFrame(vec.data(), vec.size(), &stFrame));
            const VmpIe *pstIe = stFrame.FindIe(w.u16Ie);
            if (w.vecIe.empty()) {
                EXPECT_EQ(nullptr, pstIe) << w.u16Cmd << " IE " << w.u16Ie;
                continue;
            }
            ASSERT_NE(nullptr, pstIe) << w.u16Cmd << " IE " << w.u16Ie;
            ASSERT_GE(pstIe->vecBody.size(), w.vecIe.size());
            EXPECT_TRUE(std::equal(w.vecIe.begin(), w.vecIe.end(), pstIe->vecBody.begin())) << w.u16Cmd << " IE " << w.u16Ie;
        }
    }
}

/* RecordCmd: a retransmitted MESSAGE is one command; a "stor" that stays
 * silent gives the platform ERROR after 30 s and the recording is switched
 * back off. */
TEST_F(SgsQueries, RecordCmdOnceAndUndoneWhenTheModuleIsSilent)
{
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    UdpPeer stAsk("127.0.0.1");
    const std::string strReq =
        stAsk.Request("MESSAGE", 1, kServerId, Manscdp("Control", "DeviceControl", 31, CamCode(2), "<RecordCmd>Record</RecordCmd>\r\n"));
    for (int i = 0; i < 3; i++) {
        stAsk.SendTo(SGS_CTRL_GetSIPPort(), strReq);
        EXPECT_EQ("200 1", StatusAndCSeq(stAsk.Recv()));
    }
    std::string strRsp = stPlatform.Recv();
    EXPECT_EQ("OK", X(strRsp, "string(//Result)"));
    stPlatform.SendTo(SGS_CTRL_GetSIPPort(), AnswerOf(strRsp, "200 OK"));
    ASSERT_TRUE(WaitUntil([] { return DIM_IM_Count() == 0; }));
    ASSERT_TRUE(ModSettled(Fake("stor").Handle()));
    EXPECT_EQ(1u, Fake("stor").CountCmd(VMP_MSG_RECORD_CTRL));

    Fake("stor").SetCmdMode(VMP_MSG_RECORD_CTRL, FakeModule::Mode::Silent);
    stAsk.SendTo(SGS_CTRL_GetSIPPort(),
                 stAsk.Request("MESSAGE", 2, kServerId, Manscdp("Control", "DeviceControl", 32, CamCode(2), "<RecordCmd>Record</RecordCmd>\r\n")));
    EXPECT_EQ("200 2", StatusAndCSeq(stAsk.Recv()));
    ASSERT_TRUE(Fake("stor").WaitCmd(VMP_MSG_RECORD_CTRL, 2));
    ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    Advance(DIM_IM_STEP_MS);
    strRsp = stPlatform.Recv();
    EXPECT_EQ("ERROR|32", X(strRsp, "concat(//Result,'|',//SN)"));
    ASSERT_TRUE(Fake("stor").WaitCmd(VMP_MSG_RECORD_CTRL, 3));
    VmpFrame stFrame;
    const std::vector<uint8_t> vec = Fake("stor").Bytes(Fake("stor").IndexOfCmd(VMP_MSG_RECORD_CTRL, 2));
    ASSERT_TRUE(VmpParseFrame(vec.data(), vec.size(), &stFrame));
    VMP_RECORD_CTRL_S stCtrl{};
    ASSERT_TRUE(stFrame.IeAs(VMP_IE_RECORD_CTRL, &stCtrl));
    EXPECT_EQ(5u, stCtrl.u16AlarmType);
    EXPECT_EQ(0u, stCtrl.u16StorEnableFlag);
    ASSERT_TRUE(WaitUntil([] { return DIM_IM_Count() == 0; }));
    /* the late answer finds no block */
    EXPECT_EQ(0u, Fake("stor").AnswerKept(0));
    ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    EXPECT_EQ(0u, DIM_IM_Count());
}

/* ---- Alarm reports ---------------------------------------------------------- */

/* The alarm event as the alarm module broadcasts it (major 0). */
CORE_ALARM_EVENT_DATA_S AlarmEvent(const VMP_RES_CODE_S &stRes, uint16_t u16Type)
{
    CORE_ALARM_EVENT_DATA_S st{};
    st.stReport.stResCode = stRes;
    st.stReport.u16AlarmType = u16Type;
    st.u32Time = 1797235200;
    return st;
}

/* The recorder's own input 1 as the core names it (mapping 0). */
const char *const kLocalIn1 = "34020000001341000091";

/* Alarm reports against the test as platform: which alarms go up (method
 * and type mapped), which wait for the platform's reset after its 2xx,
 * which are never reported; the reset itself; everything again after the
 * platform was lost. */
TEST_F(SgsQueries, AlarmsAreReportedUntilAcknowledgedAndReset)
{
    {
        GB_ALARM_IN_CODE_S st{};
        CORE_GetAlarmInResCode(1, &st.stResCode);
        st.stResCode.u8ResType = 0;
        snprintf(st.szCode, sizeof(st.szCode), "%s", kLocalIn1);
        ASSERT_EQ(0u, PTM_CONF_SetAlarmInGbInfoByChlId(&st));
    }
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    ASSERT_EQ(DEV_GET_ALARM_IN_NUM() + 8 * DEV_GET_DCHANN_NUM() + DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM() + 1,
              DIM_AM_TableSize());
    /* the reports the platform got, each once, in order */
    std::vector<std::string> vecSeen;
    auto NextReport = [&] {
        for (;;) {
            const std::string str = stPlatform.Recv();
            if (str.empty())
                return str;
            if (str.rfind("MESSAGE ", 0) != 0 || BodyOf(str).find("<CmdType>Alarm</CmdType>") == std::string::npos)
                continue;
            const std::string strSn = X(str, "string(//SN)");
            if (std::find(vecSeen.begin(), vecSeen.end(), strSn) != vecSeen.end())
                continue; /* a retransmission */
            vecSeen.push_back(strSn);
            return str;
        }
    };
    enum class Ans { Ok, Silent, Refuse };
    struct Case {
        const char *pszName;
        uint32_t u32Minor;
        VMP_RES_CODE_S stRes;
        uint16_t u16Type;
        std::string strExpect; /* DeviceID|AlarmMethod|AlarmType; empty: not reported */
        Ans enAns;
    };
    VMP_RES_CODE_S stCh1{}, stCh2{}, stIn1{}, stIn2{}, stDisk{}, stIpcIn{}, stOut{};
    CORE_GetChlResCode(1, &stCh1);
    CORE_GetChlResCode(2, &stCh2);
    CORE_GetAlarmInResCode(1, &stIn1);
    CORE_GetAlarmInResCode(2, &stIn2);
    stDisk.u8ResType = 10;
    stDisk.u8ChlID = 1;
    CORE_GetIpcAlarmInResCode(2, 3, &stIpcIn);
    CORE_GetAlarmOutResCode(1, &stOut);
    VMP_RES_CODE_S stBeyondIpc{}, stInput9{}, stCh0{};
    CORE_GetIpcAlarmInResCode(DEV_GET_DCHANN_NUM() + 1, 1, &stBeyondIpc);
    CORE_GetIpcAlarmInResCode(1, 9, &stInput9);
    stCh0 = stCh1;
    stCh0.u8ChlID = 0;
    const std::string strSelf = kSelf;
    const Case astCases[] = {
        {"motion", 0x1, stCh1, 1, CamCode(1) + "|5|2", Ans::Ok},
        {"motion again: never restrained", 0x1, stCh1, 1, CamCode(1) + "|5|2", Ans::Ok},
        {"alarm input", 0x8, stIn1, 4, std::string(kLocalIn1) + "|2|", Ans::Ok},
        {"alarm input again after the 2xx", 0x8, stIn1, 4, "", Ans::Ok},
        {"end of an alarm", 0x8, stIn2, 1004, "", Ans::Ok},
        {"video loss, unanswered", 0x2, stCh2, 2, CamCode(2) + "|2|1", Ans::Silent},
        {"video loss again, refused", 0x2, stCh2, 2, CamCode(2) + "|2|1", Ans::Refuse},
        {"storage full", 0x4000, stDisk, 411, strSelf + "|2|3", Ans::Ok},
        {"storage full again after the 2xx", 0x4000, stDisk, 411, "", Ans::Ok},
        {"disk error: never restrained", 0x200, stDisk, 403, strSelf + "|6|1", Ans::Ok},
        {"disk error again", 0x200, stDisk, 403, strSelf + "|6|1", Ans::Ok},
        {"an IP camera's input", 0x8, stIpcIn, 4, AlarmCode(2, 3) + "|2|", Ans::Ok},
        {"input of a channel past the IP channels", 0x8, stBeyondIpc, 4, "", Ans::Ok},
        {"input 9 of a camera", 0x8, stInput9, 4, "", Ans::Ok},
        {"video channel 0", 0x2, stCh0, 2, "", Ans::Ok},
        {"an alarm output", 0x8, stOut, 4, "", Ans::Ok},
    };
    std::vector<std::string> vecUnanswered;
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        const size_t ulSeen = vecSeen.size();
        const uint32_t u32Blocks = DIM_AM_Count();
        const CORE_ALARM_EVENT_DATA_S stEv = AlarmEvent(c.stRes, c.u16Type);
        ASSERT_EQ(0u, m_pPeer->RaiseEvent(0, c.u32Minor, &stEv, sizeof(stEv)));
        ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
        if (c.strExpect.empty()) {
            EXPECT_EQ(u32Blocks, DIM_AM_Count());
            continue;
        }
        EXPECT_EQ(u32Blocks + 1, DIM_AM_Count());
        const std::string strMsg = NextReport();
        ASSERT_EQ(ulSeen + 1, vecSeen.size()) << LogText();
        EXPECT_EQ(c.strExpect, X(strMsg, "concat(//DeviceID,'|',//AlarmMethod,'|',//Info/AlarmType)"));
        EXPECT_NE(std::string::npos, strMsg.find("MESSAGE sip:" + std::string(kServerId) + "@127.0.0.1:" +
                                                 std::to_string(stPlatform.Port())));
        if (c.enAns == Ans::Silent) {
            vecUnanswered.push_back(strMsg);
            continue;
        }
        stPlatform.SendTo(SGS_CTRL_GetSIPPort(),
                          AnswerOf(strMsg, c.enAns == Ans::Ok ? "200 OK" : "486 Busy Here"));
        if (c.enAns == Ans::Ok)
            ASSERT_TRUE(WaitUntil([&] { return DIM_AM_Count() == u32Blocks; })) << LogText();
        else
            ASSERT_TRUE(WaitUntil([&] { return m_pLog->Has("Resp Msg is not 200ok."); }));
        ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    }
    /* the unanswered and the refused report end after 30 s */
    EXPECT_EQ(2u, DIM_AM_Count());
    Advance(DIM_AM_WAIT_MS - 1000);
    ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    EXPECT_EQ(2u, DIM_AM_Count());
    Advance(1000);
    ASSERT_TRUE(WaitUntil([] { return DIM_AM_Count() == 0; }));
    ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    /* ... and left their source unrestrained: the next loss goes up */
    auto Raise = [&](const VMP_RES_CODE_S &stRes, uint32_t u32Minor, uint16_t u16Type) {
        const CORE_ALARM_EVENT_DATA_S stEv = AlarmEvent(stRes, u16Type);
        EXPECT_EQ(0u, m_pPeer->RaiseEvent(0, u32Minor, &stEv, sizeof(stEv)));
        EXPECT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    };
    auto Acknowledge = [&](const std::string &strMsg) {
        stPlatform.SendTo(SGS_CTRL_GetSIPPort(), AnswerOf(strMsg, "200 OK"));
        EXPECT_TRUE(WaitUntil([] { return DIM_AM_Count() == 0; })) << LogText();
        EXPECT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    };
    Raise(stCh2, 0x2, 2);
    std::string strMsg = NextReport();
    EXPECT_EQ(CamCode(2), X(strMsg, "string(//DeviceID)"));
    Acknowledge(strMsg);
    Raise(stCh2, 0x2, 2);
    EXPECT_EQ(0u, DIM_AM_Count());
    const std::string strMt = TestRunMt("run sgs_dim AMCcbInfo");
    const uint32_t u32Ch2 = DEV_GET_ALARM_IN_NUM() + 8 * DEV_GET_DCHANN_NUM() + 1;
    char szRow[96];
    snprintf(szRow, sizeof(szRow), "\r\n %-12u%-12u%-12u%-12u%-12u", u32Ch2, 2u, 2u, 1u, 1u);
    EXPECT_NE(std::string::npos, strMt.find(szRow)) << strMt;
    EXPECT_NE(std::string::npos, strMt.find("CBIndex     ChanIdx     ChanType    AlarmState  Restrain")) << strMt;

    /* AlarmCmd: the input is reset (the platform hears OK) and reports again */
    UdpPeer stAsk("127.0.0.1");
    const std::string strReset = Manscdp("Control", "DeviceControl", 41, kLocalIn1, "<AlarmCmd>ResetAlarm</AlarmCmd>\r\n");
    stAsk.SendTo(SGS_CTRL_GetSIPPort(), stAsk.Request("MESSAGE", 1, kServerId, strReset));
    EXPECT_EQ("200 1", StatusAndCSeq(stAsk.Recv()));
    std::string strRsp;
    do
        strRsp = stPlatform.Recv();
    while (!strRsp.empty() && BodyOf(strRsp).find("<Result>") == std::string::npos);
    EXPECT_EQ("DeviceControl|41|" + std::string(kLocalIn1) + "|OK",
              X(strRsp, "concat(//CmdType,'|',//SN,'|',//DeviceID,'|',//Result)"));
    Acknowledge(strRsp);
    Raise(stIn1, 0x8, 4);
    strMsg = NextReport();
    EXPECT_EQ(kLocalIn1, X(strMsg, "string(//DeviceID)"));
    Acknowledge(strMsg);
    /* a code of nothing the recorder has: refused */
    stAsk.SendTo(SGS_CTRL_GetSIPPort(),
                 stAsk.Request("MESSAGE", 2, kServerId,
                               Manscdp("Control", "DeviceControl", 42, "34020000001349999999",
                                       "<AlarmCmd>ResetAlarm</AlarmCmd>\r\n")));
    EXPECT_EQ("487 2", StatusAndCSeq(stAsk.Recv()));

    /* the platform is lost (two keep-alives refused, the third tick) and
     * found again: the restrained sources report again */
    auto NextRequest = [&](const char *pszStart, const char *pszBody) {
        std::string str;
        do
            str = stPlatform.Recv();
        while (!str.empty() && (str.rfind(pszStart, 0) != 0 || str.find(pszBody) == std::string::npos));
        return str;
    };
    for (uint32_t k = 1; k <= 2; k++) {
        Tick();
        const std::string strKa = NextRequest("MESSAGE ", "<CmdType>Keepalive</CmdType>");
        ASSERT_FALSE(strKa.empty());
        stPlatform.SendTo(SGS_CTRL_GetSIPPort(), AnswerOf(strKa, "500 Server Internal Error"));
        WaitAnswers("Type:7.ReqType:33.", k);
    }
    Tick();
    ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    const std::string strReg = NextRequest("REGISTER ", "");
    ASSERT_FALSE(strReg.empty());
    stPlatform.SendTo(SGS_CTRL_GetSIPPort(), AnswerOf(strReg, "200 OK"));
    WaitAnswers("Type:8.ReqType:10.", 2);
    Raise(stDisk, 0x4000, 411);
    strMsg = NextReport();
    EXPECT_EQ(strSelf + "|2|3", X(strMsg, "concat(//DeviceID,'|',//AlarmMethod,'|',//Info/AlarmType)"));
    Acknowledge(strMsg);
}

/* ---- Subscriptions ---------------------------------------------------------- */

/* One SUBSCRIBE dialog of the test as platform: its first request opens
 * it, the 200's To tag keeps later ones inside it. */
struct SubDialog {
    std::string strCallId;
    std::string strToTag;
    uint32_t u32CSeq = 0;
};

/* The value of a header line of a message ("" when absent). */
std::string HeaderOf(const std::string &strMsg, const std::string &strName)
{
    std::istringstream is(strMsg.substr(0, strMsg.find("\r\n\r\n")));
    std::string strLine;
    while (std::getline(is, strLine)) {
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        if (strLine.size() > strName.size() && strncasecmp(strLine.c_str(), strName.c_str(), strName.size()) == 0 &&
            strLine[strName.size()] == ':')
            return strLine.substr(strLine.find_first_not_of(' ', strName.size() + 1));
    }
    return "";
}

std::string SubscribeOf(const UdpPeer &stPeer, SubDialog &stDlg, const std::string &strExpires, const std::string &strBody)
{
    const std::string strAddr = "127.0.0.1:" + std::to_string(stPeer.Port());
    stDlg.u32CSeq++;
    std::string str = "SUBSCRIBE sip:" + std::string(kSelf) + "@127.0.0.1:" + std::to_string(SGS_CTRL_GetSIPPort()) +
                      " SIP/2.0\r\nVia: SIP/2.0/UDP " + strAddr + ";rport;branch=z9hG4bK" + stDlg.strCallId + "n" +
                      std::to_string(stDlg.u32CSeq) + "\r\nFrom: <sip:" + kServerId + "@" + strAddr + ">;tag=f" +
                      stDlg.strCallId + "\r\nTo: <sip:" + kSelf + "@127.0.0.1>" +
                      (stDlg.strToTag.empty() ? "" : ";tag=" + stDlg.strToTag) + "\r\nCall-ID: " + stDlg.strCallId +
                      "\r\nCSeq: " + std::to_string(stDlg.u32CSeq) +
                      " SUBSCRIBE\r\nMax-Forwards: 70\r\nEvent: Catalog;id=" + stDlg.strCallId + "\r\n" +
                      (strExpires.empty() ? "" : "Expires: " + strExpires + "\r\n") + "Contact: <sip:" + kServerId +
                      "@" + strAddr + ">\r\n";
    if (!strBody.empty())
        str += "Content-Type: Application/MANSCDP+xml\r\n";
    return str + "Content-Length: " + std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
}

std::string AlarmQuery(uint32_t u32SN, const std::string &strId, uint32_t u32Method, uint32_t u32Type)
{
    std::string strMore;
    if (u32Method != 0)
        strMore += "<AlarmMethod>" + std::to_string(u32Method) + "</AlarmMethod>\r\n";
    if (u32Type != 0)
        strMore += "<AlarmType>" + std::to_string(u32Type) + "</AlarmType>\r\n";
    return Manscdp("Query", "Alarm", u32SN, strId, strMore);
}

/* Catalog and alarm subscriptions against the test as platform: every
 * SUBSCRIBE answered (200 with its Response body and the Expires asked
 * for, or a refusal), the subscriptions they leave, alarm NOTIFYs in each
 * matching dialog, expiry on the virtual clock, the bound. */
TEST_F(SgsQueries, SubscriptionsAreAnsweredKeptAndNotified)
{
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    UdpPeer stSub("127.0.0.1");
    std::map<std::string, SubDialog> mapDlg;
    std::map<std::string, uint32_t> mapDid; /* the device side's dialog of each */
    /* sends, returns the answer (NOTIFYs arriving meanwhile are kept) */
    std::vector<std::string> vecNotify;
    auto Send = [&](const std::string &strDlg, const std::string &strExpires, const std::string &strBody) {
        SubDialog &stDlg = mapDlg[strDlg];
        if (stDlg.strCallId.empty())
            stDlg.strCallId = "sub" + strDlg;
        stSub.SendTo(SGS_CTRL_GetSIPPort(), SubscribeOf(stSub, stDlg, strExpires, strBody));
        for (;;) {
            const std::string str = stSub.Recv();
            if (str.rfind("NOTIFY ", 0) == 0) {
                vecNotify.push_back(str);
                continue;
            }
            if (!str.empty() && HeaderOf(str, "Call-ID") != stDlg.strCallId)
                continue;
            if (str.rfind("SIP/2.0 200", 0) == 0 && stDlg.strToTag.empty()) {
                const std::string strTo = HeaderOf(str, "To");
                stDlg.strToTag = strTo.substr(strTo.find("tag=") + 4);
            }
            return str;
        }
    };
    const std::string strSelf = kSelf;
    struct Case {
        const char *pszName;
        const char *pszDlg;
        const char *pszExpires; /* "": no Expires line */
        std::string strBody;
        const char *pszStatus;
        uint32_t u32AlarmSubs;  /* alarm entries after it */
        int s32Catalog;         /* catalog subscription: -1 none, else the dialog's number in pszCatDlg */
        const char *pszCatDlg;
        bool bTimed;            /* the catalog subscription's expiry timer runs */
    };
    const Case astCases[] = {
        {"catalog of another code", "A", "3600", Manscdp("Query", "Catalog", 1, CamCode(1)), "404", 0, -1, "", false},
        {"catalog", "A", "3600", Manscdp("Query", "Catalog", 2, strSelf), "200", 0, 1, "A", true},
        {"refreshed in its dialog beyond the timer's reach", "A", "4294968", Manscdp("Query", "Catalog", 3, strSelf),
         "200", 0, 1, "A", false},
        {"catalog from a new dialog takes over", "B", "60", Manscdp("Query", "Catalog", 4, strSelf), "200", 0, 1, "B",
         true},
        {"cancelled from any dialog", "A", "0", Manscdp("Query", "Catalog", 5, strSelf), "200", 0, -1, "", false},
        {"a command type without subscriptions", "C", "60", Manscdp("Query", "DeviceInfo", 6, strSelf), "489", 0, -1,
         "", false},
        {"no Expires", "C", "", Manscdp("Query", "Catalog", 7, strSelf), "400", 0, -1, "", false},
        {"no body", "C", "60", "", "400", 0, -1, "", false},
        {"motion of channel 3", "D", "60", AlarmQuery(8, CamCode(3), 5, 2), "200", 1, -1, "", true},
        {"every alarm of the recorder, no timer", "E", "4294968", AlarmQuery(9, strSelf, 0, 0), "200", 2, -1, "",
         false},
        {"refreshed", "D", "60", AlarmQuery(10, CamCode(3), 5, 2), "200", 2, -1, "", true},
        {"the same filter from a new dialog replaces it", "F", "60", AlarmQuery(11, CamCode(3), 5, 2), "200", 2, -1,
         "", true},
        {"a code of nothing the recorder has", "G", "60", AlarmQuery(12, "34020000001349999999", 0, 0), "404", 2, -1,
         "", false},
        {"cancel of a replaced entry", "D", "0", AlarmQuery(13, CamCode(3), 5, 2), "481", 2, -1, "", false},
        {"an input of camera 2, the longest timer", "H", "4294967", AlarmQuery(14, AlarmCode(2, 3), 0, 0), "200", 3,
         -1, "", true},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        const std::string strRsp = Send(c.pszDlg, c.pszExpires, c.strBody);
        ASSERT_EQ(c.pszStatus, strRsp.substr(8, 3)) << strRsp << LogText();
        ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
        EXPECT_EQ(c.u32AlarmSubs, DIM_NM_AlarmSubCount());
        uint32_t u32Did = 0;
        bool bTimed = false;
        const bool bCat = DIM_NM_CatalogSubscribed(&u32Did, &bTimed);
        EXPECT_EQ(c.s32Catalog >= 0, bCat);
        if (strcmp(c.pszStatus, "200") != 0)
            continue;
        EXPECT_EQ(c.pszExpires, HeaderOf(strRsp, "Expires"));
        /* the Response: Catalog, the request's SN and DeviceID, OK */
        const std::string strSN = c.strBody.substr(c.strBody.find("<SN>") + 4,
                                                   c.strBody.find("</SN>") - c.strBody.find("<SN>") - 4);
        const std::string strId = c.strBody.substr(c.strBody.find("<DeviceID>") + 10,
                                                   c.strBody.find("</DeviceID>") - c.strBody.find("<DeviceID>") - 10);
        EXPECT_EQ("Catalog|" + strSN + "|" + strId + "|OK",
                  X(strRsp, "concat(//CmdType,'|',//SN,'|',//DeviceID,'|',//Result)"));
        if (bCat) {
            if (mapDid.count(c.pszCatDlg) == 0)
                mapDid[c.pszCatDlg] = u32Did;
            EXPECT_EQ(mapDid[c.pszCatDlg], u32Did);
            EXPECT_EQ(c.bTimed, bTimed);
        }
    }
    EXPECT_NE(mapDid["A"], mapDid["B"]);

    /* alarms: one NOTIFY per matching subscription, in its dialog */
    auto Raise = [&](const VMP_RES_CODE_S &stRes, uint32_t u32Minor, uint16_t u16Type) {
        const CORE_ALARM_EVENT_DATA_S stEv = AlarmEvent(stRes, u16Type);
        EXPECT_EQ(0u, m_pPeer->RaiseEvent(0, u32Minor, &stEv, sizeof(stEv)));
        EXPECT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    };
    /* the NOTIFYs of one alarm: Call-ID → DeviceID|method|type */
    std::set<std::string> setSN; /* NOTIFYs seen: their retransmissions are skipped */
    auto Notified = [&](size_t ulNum, bool bAnswer) {
        std::map<std::string, std::string> map;
        while (map.size() < ulNum) {
            std::string str;
            if (!vecNotify.empty()) {
                str = vecNotify.front();
                vecNotify.erase(vecNotify.begin());
            } else {
                str = stSub.Recv();
            }
            if (str.empty())
                break;
            if (str.rfind("NOTIFY ", 0) != 0)
                continue;
            const std::string strSN = X(str, "string(//SN)");
            if (!setSN.insert(strSN).second)
                continue; /* a retransmission */
            EXPECT_EQ("active", HeaderOf(str, "Subscription-State").substr(0, 6)) << str;
            map[HeaderOf(str, "Call-ID")] = X(str, "concat(//CmdType,'|',//DeviceID,'|',//AlarmMethod,'|',//AlarmType)");
            if (bAnswer)
                stSub.SendTo(SGS_CTRL_GetSIPPort(), AnswerOf(str, "200 OK"));
        }
        return map;
    };
    VMP_RES_CODE_S stCh3{}, stIn{};
    CORE_GetChlResCode(3, &stCh3);
    CORE_GetIpcAlarmInResCode(2, 3, &stIn);
    const std::map<std::string, std::string> mapMotion = {{"subF", "Alarm|" + CamCode(3) + "|5|2"},
                                                          {"subE", "Alarm|" + CamCode(3) + "|5|2"}};
    Raise(stCh3, 0x1, 1);
    EXPECT_EQ(mapMotion, Notified(2, true));
    ASSERT_TRUE(WaitUntil([] { return DIM_NM_Count() == 0; })) << LogText();
    /* video loss: only the recorder's subscription; left unanswered for 14 s */
    Raise(stCh3, 0x2, 2);
    const std::map<std::string, std::string> mapLoss = {{"subE", "Alarm|" + CamCode(3) + "|2|1"}};
    EXPECT_EQ(mapLoss, Notified(1, false));
    EXPECT_EQ(1u, DIM_NM_Count());
    const std::string strMt = TestRunMt("run sgs_dim NMCcbInfo");
    EXPECT_NE(std::string::npos, strMt.find("CcbIdx      ChanIdx     DeviceID    EvTypeMinor")) << strMt;
    EXPECT_NE(std::string::npos, strMt.find(CamCode(3) + "7")) << strMt;
    Advance(DIM_NM_WAIT_MS - 1000);
    ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    EXPECT_EQ(1u, DIM_NM_Count());
    Advance(1000);
    ASSERT_TRUE(WaitUntil([] { return DIM_NM_Count() == 0; }));
    /* the end of an alarm: nothing */
    Raise(stCh3, 0x1, 1001);
    EXPECT_EQ(0u, DIM_NM_Count());
    /* a camera's input: the recorder's and the input's own subscription */
    Raise(stIn, 0x8, 4);
    const std::map<std::string, std::string> mapIn = {{"subE", "Alarm|" + AlarmCode(2, 3) + "|2|"},
                                                      {"subH", "Alarm|" + AlarmCode(2, 3) + "|2|"}};
    EXPECT_EQ(mapIn, Notified(2, true));
    ASSERT_TRUE(WaitUntil([] { return DIM_NM_Count() == 0; }));

    /* expiry: F's 60 s have run out by now (14 s + 60 s); E (no timer: its
     * milliseconds would not fit) and H stay */
    Advance(60000);
    ASSERT_TRUE(WaitUntil([] { return DIM_NM_AlarmSubCount() == 2; })) << DIM_NM_AlarmSubCount();
    ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    Raise(stCh3, 0x1, 1);
    const std::map<std::string, std::string> mapAfter = {{"subE", "Alarm|" + CamCode(3) + "|5|2"}};
    EXPECT_EQ(mapAfter, Notified(1, true));
    ASSERT_TRUE(WaitUntil([] { return DIM_NM_Count() == 0; }));

}

/* One key for a channel's code, at the seam from 610 to what the platform
 * sees. Each row is a 610 whose camera items carry one form of key, and
 * their own codes: the Catalog then lists every coded channel by its code,
 * and a video loss of the row's channel goes up by that code as the Alarm
 * MESSAGE (priority 4, the standard's lowest, when the item gave none or
 * one outside 1 to 4) and as the NOTIFY of the recorder's alarm
 * subscription. */
TEST_F(SgsQueries, CameraCodesOfEveryKeyFormReachTheCatalogAndTheAlarms)
{
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    const uint16_t u16Sip = SGS_CTRL_GetSIPPort();
    const uint32_t u32Cams = DEV_GET_ACHANN_NUM() + DEV_GET_DCHANN_NUM();
    /* the recorder's alarms, for as long as the test runs */
    UdpPeer stSub("127.0.0.1");
    SubDialog stDlg;
    stDlg.strCallId = "keys";
    stSub.SendTo(u16Sip, SubscribeOf(stSub, stDlg, "4294968", AlarmQuery(1, kSelf, 0, 0)));
    std::string str;
    do
        str = stSub.Recv();
    while (!str.empty() && str.rfind("SIP/2.0 ", 0) != 0);
    ASSERT_EQ("200", str.substr(8, 3)) << str;
    UdpPeer stAsk("127.0.0.1");
    /* the next request of a method whose body holds the text, answered 200 */
    auto Next = [](UdpPeer &stPeer, const char *pszMethod, const std::string &strText) {
        for (;;) {
            const std::string strReq = stPeer.Recv();
            if (strReq.empty())
                return strReq;
            if (strReq.rfind(pszMethod, 0) == 0 && BodyOf(strReq).find(strText) != std::string::npos) {
                stPeer.SendTo(SGS_CTRL_GetSIPPort(), AnswerOf(strReq, "200 OK"));
                return strReq;
            }
            if (strReq.rfind("SIP/2.0 ", 0) != 0)
                stPeer.SendTo(SGS_CTRL_GetSIPPort(), AnswerOf(strReq, "200 OK"));
        }
    };
    struct Case {
        const char *pszName;
        std::function<VMP_RES_CODE_S(uint32_t)> fnKey;
        bool bReversed;       /* the items in reverse order */
        const char *pszPrefix; /* codes: prefix and the channel in two digits */
        uint8_t u8Priority;   /* of the alarmed channel's item */
        const char *pszSent;  /* AlarmPriority on the wire */
    };
    auto Full = [](uint32_t c) {
        VMP_RES_CODE_S st{};
        CORE_GetChlResCode(c, &st);
        return st;
    };
    const Case astCases[] = {
        {"the channel's full resource code", Full, false, "340200000013100001", 0, "4"},
        {"the channel alone", [](uint32_t c) { return VMP_RES_CODE_S{0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(c)}; },
         false, "340200000013100002", 2, "2"},
        {"full codes in another order", Full, true, "340200000013100003", 9, "4"},
        {"device type and mapping, no channel number",
         [&](uint32_t c) {
             VMP_RES_CODE_S st = Full(c);
             st.u8ChlID = 0;
             return st;
         },
         false, "340200000013100004", 1, "1"},
    };
    uint32_t u32SN = 10;
    for (size_t i = 0; i < std::size(astCases); i++) {
        const Case &c = astCases[i];
        SCOPED_TRACE(c.pszName);
        const uint32_t u32Alarmed = static_cast<uint32_t>(i + 1); /* a channel not alarmed before */
        auto Code = [&](uint32_t u32Chl) {
            char sz[32];
            snprintf(sz, sizeof(sz), "%s%02u", c.pszPrefix, u32Chl);
            return std::string(sz);
        };
        VmpRequest stReq(VMP_MSG_SET_GB_INFO, 7);
        stReq.UserLog(VMP_LOGIN_ID_INNER, "admin")
            .Ie(VMP_IE_GB_BASIC_INFO, BasicOf(1, kServerId, kPassword, m_u16Platform));
        for (uint32_t k = 1; k <= u32Cams; k++) {
            const uint32_t u32Chl = c.bReversed ? u32Cams + 1 - k : k;
            VMP_GB_CAMERA_CODE_S st{};
            const VMP_RES_CODE_S stKey = c.fnKey(u32Chl);
            memcpy(st.au8Key, &stKey, sizeof(stKey));
            st.au8Key[9] = u32Chl == u32Alarmed ? c.u8Priority : 0;
            snprintf(st.szGbCode, sizeof(st.szGbCode), "%s", Code(u32Chl).c_str());
            stReq.Ie(VMP_IE_GB_CAMERA_CODE, st);
        }
        ASSERT_EQ(0u, Ask(stReq)) << LogText();
        /* the Catalog: the four channels "rm" lists, then the two inputs */
        ++u32SN;
        stAsk.SendTo(u16Sip, stAsk.Request("MESSAGE", u32SN, kServerId, Manscdp("Query", "Catalog", u32SN, kSelf)));
        std::vector<std::string> vecIds;
        for (int k = 0; k < 6; k++) {
            const std::string strItem = Next(stPlatform, "MESSAGE ", "<SN>" + std::to_string(u32SN) + "</SN>");
            ASSERT_FALSE(strItem.empty()) << k << LogText();
            vecIds.push_back(X(strItem, "string(//Item/DeviceID)"));
        }
        const std::vector<std::string> vecWant = {Code(1), Code(2), Code(3), Code(4), AlarmCode(0, 1), AlarmCode(0, 2)};
        EXPECT_EQ(vecWant, vecIds);
        for (const std::string &strId : vecIds)
            EXPECT_EQ(20u, strId.size()) << strId;
        ASSERT_TRUE(WaitUntil([] { return DIM_IM_Count() == 0; }));
        /* a video loss of the row's channel */
        VMP_RES_CODE_S stCh{};
        CORE_GetChlResCode(u32Alarmed, &stCh);
        const CORE_ALARM_EVENT_DATA_S stEv = AlarmEvent(stCh, 2);
        ASSERT_EQ(0u, m_pPeer->RaiseEvent(0, 0x2, &stEv, sizeof(stEv)));
        const std::string strAlarm = Next(stPlatform, "MESSAGE ", "<CmdType>Alarm</CmdType>");
        ASSERT_FALSE(strAlarm.empty()) << LogText();
        EXPECT_EQ(Code(u32Alarmed) + "|" + c.pszSent + "|2|1",
                  X(strAlarm, "concat(//DeviceID,'|',//AlarmPriority,'|',//AlarmMethod,'|',//Info/AlarmType)"));
        const std::string strNotify = Next(stSub, "NOTIFY ", "<CmdType>Alarm</CmdType>");
        ASSERT_FALSE(strNotify.empty()) << LogText();
        EXPECT_EQ("keys", HeaderOf(strNotify, "Call-ID"));
        EXPECT_EQ(Code(u32Alarmed) + "|2|1", X(strNotify, "concat(//DeviceID,'|',//AlarmMethod,'|',//AlarmType)"));
        ASSERT_TRUE(WaitUntil([] { return DIM_AM_Count() == 0 && DIM_NM_Count() == 0; })) << LogText();
    }
}

/* Alarm subscriptions stop at 4 per alarm source (a board small enough
 * that the SIP stack's own dialog bound lies above it). */
TEST_F(SgsQueries, AlarmSubscriptionsStopAtTheirBound)
{
    SYS_BoardSet("analog_channels", "2");
    SYS_BoardSet("digital_channels", "0");
    SYS_BoardSet("alarm_in", "1");
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    ASSERT_EQ(4u, DIM_AM_TableSize());
    UdpPeer stSub("127.0.0.1");
    std::map<std::string, SubDialog> mapDlg;
    auto Send = [&](const std::string &strDlg, const std::string &strExpires, const std::string &strBody) {
        SubDialog &stDlg = mapDlg[strDlg];
        if (stDlg.strCallId.empty())
            stDlg.strCallId = "sub" + strDlg;
        stSub.SendTo(SGS_CTRL_GetSIPPort(), SubscribeOf(stSub, stDlg, strExpires, strBody));
        for (;;) {
            const std::string str = stSub.Recv();
            if (!str.empty() && HeaderOf(str, "Call-ID") != stDlg.strCallId)
                continue;
            if (str.rfind("SIP/2.0 200", 0) == 0 && stDlg.strToTag.empty()) {
                const std::string strTo = HeaderOf(str, "To");
                stDlg.strToTag = strTo.substr(strTo.find("tag=") + 4);
            }
            return str;
        }
    };
    const std::string strSelf = kSelf;
    /* the bound: 4 entries per alarm source; beyond, 503 with Retry-After;
     * refreshes and cancels still pass */
    const uint32_t u32Bound = 4 * DIM_AM_TableSize();
    for (uint32_t k = DIM_NM_AlarmSubCount(); k < u32Bound; k++) {
        const std::string strRsp =
            Send(std::string("n") + std::to_string(k), "600", AlarmQuery(100 + k, strSelf, 1 + k % 7, 1 + k / 7));
        ASSERT_EQ("200", strRsp.substr(8, 3)) << k << LogText();
    }
    ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    EXPECT_EQ(u32Bound, DIM_NM_AlarmSubCount());
    std::string strRsp = Send("over", "600", AlarmQuery(99, strSelf, 7, 999));
    EXPECT_EQ("503", strRsp.substr(8, 3)) << strRsp;
    EXPECT_EQ(std::to_string(DIM_NM_RETRY_AFTER_S), HeaderOf(strRsp, "Retry-After")) << strRsp;
    EXPECT_EQ("200", Send("n1", "600", AlarmQuery(15, strSelf, 2, 1)).substr(8, 3));
    EXPECT_EQ("200", Send("n0", "0", AlarmQuery(16, strSelf, 1, 1)).substr(8, 3));
    EXPECT_EQ(u32Bound - 1, DIM_NM_AlarmSubCount());
    EXPECT_EQ("200", Send("over", "600", AlarmQuery(17, strSelf, 7, 999)).substr(8, 3));
    ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    EXPECT_EQ(u32Bound, DIM_NM_AlarmSubCount());
}

/* A channel record as the configuration events carry it (field head first). */
std::vector<uint8_t> ChannelRecord(uint32_t u32Chl, const char *pszName)
{
    VMP_CHL_ENTRY_S st{};
    CORE_GetChlResCode(u32Chl, &st.stResCode);
    snprintf(st.szChlName, sizeof(st.szChlName), "%s", pszName);
    st.u8State = 1;
    st.u8StreamNum = 2;
    EXPECT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.168.1.21", &st.stAddr));
    snprintf(st.szText1, sizeof(st.szText1), "Maker");
    snprintf(st.szText2, sizeof(st.szText2), "Cam-M");
    std::vector<uint8_t> vec(4 + sizeof(st), 0);
    memcpy(vec.data() + 4, &st, sizeof(st));
    return vec;
}

/* Catalog changes under a catalog subscription: one NOTIFY in flight, the
 * rest queued in order (a channel's newer status replacing its queued
 * one), a changed code as DEL then ADD, the 14 s wait, a new dialog taking
 * over, and a burst that the queue's bound holds. */
TEST_F(SgsQueries, CatalogChangesAreNotifiedOneAtATime)
{
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    UdpPeer stSub("127.0.0.1");
    std::map<std::string, SubDialog> mapDlg;
    std::vector<std::string> vecNotify;
    size_t ulUnusual = 0;
    auto Subscribe = [&](const std::string &strDlg) {
        SubDialog &stDlg = mapDlg[strDlg];
        stDlg.strCallId = "cat" + strDlg;
        stSub.SendTo(SGS_CTRL_GetSIPPort(),
                     SubscribeOf(stSub, stDlg, "3600", Manscdp("Query", "Catalog", 1, kSelf)));
        for (;;) {
            const std::string str = stSub.Recv();
            if (str.rfind("NOTIFY ", 0) == 0) {
                vecNotify.push_back(str);
                continue;
            }
            EXPECT_EQ(0u, str.rfind("SIP/2.0 200", 0)) << str;
            break;
        }
        EXPECT_TRUE(ModSettled(SGS_DIM_ModHandle()));
        /* "rm" was asked for the channels in trouble */
        EXPECT_TRUE(Fake("rm").WaitCmd(VMP_MSG_GET_UNUSUAL_IPC_INFO_LIST, ++ulUnusual));
        EXPECT_TRUE(ModSettled(Fake("rm").Handle()));
        EXPECT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    };
    std::set<std::string> setSN;
    /* the next catalog NOTIFY: Call-ID|Event|DeviceID (retransmissions skipped) */
    std::string strLast;
    auto Next = [&]() {
        for (;;) {
            std::string str;
            if (!vecNotify.empty()) {
                str = vecNotify.front();
                vecNotify.erase(vecNotify.begin());
            } else {
                str = stSub.Recv();
            }
            if (str.empty())
                return std::string("none");
            if (str.rfind("NOTIFY ", 0) != 0)
                continue;
            /* the records of one list share their SN: a copy is told by its transaction */
            if (!setSN.insert(HeaderOf(str, "Call-ID") + HeaderOf(str, "CSeq")).second)
                continue;
            strLast = str;
            return HeaderOf(str, "Call-ID") + "|" + X(str, "concat(//Item/Event,'|',//Item/DeviceID)");
        }
    };
    auto Answer = [&](const char *pszStatus) {
        stSub.SendTo(SGS_CTRL_GetSIPPort(), AnswerOf(strLast, pszStatus));
    };
    auto Raise = [&](uint32_t u32Major, uint32_t u32Minor, const void *pData, uint32_t u32Len) {
        EXPECT_EQ(0u, m_pPeer->RaiseEvent(u32Major, u32Minor, pData, u32Len));
        EXPECT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    };
    VMP_RES_CODE_S stCh1{}, stCh2{}, stCh3{};
    CORE_GetChlResCode(1, &stCh1);
    CORE_GetChlResCode(2, &stCh2);
    CORE_GetChlResCode(3, &stCh3);
    /* nothing is kept without a subscription */
    Raise(1, 0x80, &stCh2, sizeof(stCh2));
    EXPECT_EQ(0u, DIM_NM_Count());
    EXPECT_EQ(0u, DIM_NM_QueueCount());

    Subscribe("A");
    Raise(1, 0x80, &stCh2, sizeof(stCh2));
    EXPECT_EQ("catA|OFF|" + CamCode(2), Next());
    /* while it waits: ON, OFF, ON of channel 2 (one slot), a name change of
     * channel 1, a new code of channel 3, channel 1 removed */
    Raise(1, 0x40, &stCh2, sizeof(stCh2));
    Raise(1, 0x80, &stCh2, sizeof(stCh2));
    Raise(1, 0x40, &stCh2, sizeof(stCh2));
    const std::vector<uint8_t> vecRec = ChannelRecord(1, "Gate-2");
    Raise(EVENT_TYPE_MAJOR_GB_CONF, 0x100, vecRec.data(), static_cast<uint32_t>(vecRec.size()));
    SGS_GB_CONF_NOTIFY_INFO_S stChange{};
    stChange.stResCode = stCh3;
    stChange.u32Bits = 0x1;
    snprintf(stChange.szOldCode, sizeof(stChange.szOldCode), "34020000001320000077");
    snprintf(stChange.szNewCode, sizeof(stChange.szNewCode), "%s", CamCode(3).c_str());
    Raise(EVENT_TYPE_MAJOR_GB_CONF, 0x1, &stChange, sizeof(stChange));
    Raise(1, 0x100, &stCh1, sizeof(stCh1));
    /* a new code of camera 2's input 3 */
    SGS_GB_CONF_NOTIFY_INFO_S stInChange{};
    CORE_GetIpcAlarmInResCode(2, 3, &stInChange.stResCode);
    stInChange.u32Bits = 0x1;
    snprintf(stInChange.szOldCode, sizeof(stInChange.szOldCode), "34020000001341029999");
    snprintf(stInChange.szNewCode, sizeof(stInChange.szNewCode), "%s", AlarmCode(2, 3).c_str());
    Raise(EVENT_TYPE_MAJOR_GB_CONF, 0x1, &stInChange, sizeof(stInChange));
    /* five changes, and DEL of the removed camera's eight inputs after its own */
    EXPECT_EQ(13u, DIM_NM_QueueCount());
    EXPECT_EQ(1u, DIM_NM_Count());
    /* "rm" describes channel 3 for the ADD */
    {
        VMP_CHL_ENTRY_S st{};
        st.stResCode = stCh3;
        snprintf(st.szChlName, sizeof(st.szChlName), "Yard-3");
        st.u8State = 1;
        st.u8StreamNum = 2;
        VmpRequest stAns(VMP_MSG_GET_CHL_DETAIL_INFO, 0);
        stAns.Ie(VMP_IE_CHL_DETAIL, st);
        Fake("rm").SetCmdAnswer(VMP_MSG_GET_CHL_DETAIL_INFO, IesOf(stAns));
        VmpRequest stIn(VMP_MSG_GET_ALARM_IN_INFO, 0);
        stIn.Ie(VMP_IE_ALARM_IN_NAME, VMP_RES_NAME_S{stInChange.stResCode, {'D', 'o', 'o', 'r'}});
        Fake("conf").SetCmdAnswer(VMP_MSG_GET_ALARM_IN_INFO, IesOf(stIn));
    }
    Answer("200 OK");
    EXPECT_EQ("catA|ON|" + CamCode(2), Next());
    Answer("200 OK");
    EXPECT_EQ("catA|UPDATE|" + CamCode(1), Next());
    EXPECT_EQ("Gate-2|192.168.1.21|", X(strLast, "concat(//Item/Name,'|',//Item/Address,'|',//Item/Password)"));
    /* unanswered: the next goes after 14 s */
    ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    Advance(DIM_NM_WAIT_MS);
    EXPECT_EQ("catA|DEL|34020000001320000077", Next());
    /* the DEL's answer, whatever it is, brings the ADD of the new code */
    Answer("481 Call/Transaction Does Not Exist");
    EXPECT_EQ("catA|ADD|" + CamCode(3), Next());
    CFG_GB_DOMAIN_S stDomain{};
    ASSERT_EQ(0u, Cfg_Get(CFG_GB_DOMAIN_CMD, &stDomain));
    EXPECT_EQ("Yard-3|" + std::string(stDomain.szDeviceId) + "|400|",
              X(strLast, "concat(//Item/Name,'|',//Item/ParentID,'|',//Item/ErrCode,'|',//Item/Password)"));
    Answer("200 OK");
    EXPECT_EQ("catA|DEL|" + CamCode(1), Next());
    Answer("200 OK");
    /* then each of the removed camera's inputs, whose codes are gone */
    for (uint32_t i = 1; i <= 8; i++) {
        EXPECT_EQ("catA|DEL|" + AlarmCode(1, i), Next());
        Answer("200 OK");
    }
    EXPECT_EQ("catA|DEL|34020000001341029999", Next());
    Answer("200 OK");
    EXPECT_EQ("catA|ADD|" + AlarmCode(2, 3), Next());
    EXPECT_EQ("D2<-3|ON", X(strLast, "concat(//Item/Name,'|',//Item/Status)"));
    Answer("200 OK");
    ASSERT_TRUE(WaitUntil([] { return DIM_NM_Count() == 0; }));
    for (uint32_t i = 1; i <= 8; i++) {
        GB_ALARM_IN_CODE_S st{};
        EXPECT_TRUE(PTM_CONF_GetAlarmInputGBInfoByChnID(i, 1, 17, &st) != 0 || st.szCode[0] == '\0') << i;
    }
    /* video loss of a channel the registry does not hold online: nothing */
    const CORE_ALARM_EVENT_DATA_S stLoss = AlarmEvent(stCh2, 2);
    Raise(0, 0x2, &stLoss, sizeof(stLoss));
    EXPECT_EQ(0u, DIM_NM_Count());
    EXPECT_TRUE(m_pLog->Has("The event does not need be send."));
    EXPECT_EQ(0u, DIM_NM_QueueCount());

    /* a SUBSCRIBE from a new dialog takes over and first hears of the
     * channels in trouble, one after each 2xx; a refusal ends the list */
    {
        VmpRequest stAns(VMP_MSG_GET_UNUSUAL_IPC_INFO_LIST, 0);
        for (uint32_t c : {1u, 3u, 2u}) {
            VMP_CHL_ENTRY_S st{};
            CORE_GetChlResCode(c, &st.stResCode);
            st.u8State = c == 3 ? 2 : 0;
            stAns.Ie(VMP_IE_UNUSUAL_CHL_INFO, st);
        }
        Fake("rm").SetCmdAnswer(VMP_MSG_GET_UNUSUAL_IPC_INFO_LIST, IesOf(stAns));
    }
    Subscribe("B");
    for (const std::string &str : {"OFF|" + CamCode(1), "VLOST|" + CamCode(3), "OFF|" + CamCode(2)}) {
        EXPECT_EQ("catB|" + str, Next());
        EXPECT_EQ("3", X(strLast, "string(//SumNum)"));
        Answer("200 OK");
    }
    ASSERT_TRUE(WaitUntil([] { return DIM_NM_Count() == 0; }));
    Subscribe("C");
    EXPECT_EQ("catC|OFF|" + CamCode(1), Next());
    Answer("486 Busy Here");
    ASSERT_TRUE(WaitUntil([] { return DIM_NM_Count() == 0; }));
    Raise(1, 0x40, &stCh2, sizeof(stCh2));
    EXPECT_EQ("catC|ON|" + CamCode(2), Next());
    /* a burst while it waits: the queue keeps its bound */
    for (uint32_t k = 0; k < 5000; k++)
        ASSERT_EQ(0u, m_pPeer->RaiseEvent(EVENT_TYPE_MAJOR_GB_CONF, 0x100, vecRec.data(),
                                          static_cast<uint32_t>(vecRec.size())));
    ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
    EXPECT_EQ(1024u, DIM_NM_QueueCount());
    EXPECT_EQ(1u, m_pLog->Count("Catalog change queue full"));
    EXPECT_EQ(1u, DIM_NM_Count());
}

} // namespace

/* ---- Media sessions ------------------------------------------------------ */

/* One call of the platform (UdpPeer) to the recorder: INVITE with an SDP
 * offer, its final answer, then ACK, INFO, BYE or CANCEL in its dialog. */
class PlatformCall {
public:
    PlatformCall(UdpPeer &stPeer, uint32_t u32Id) : m_stPeer(stPeer), m_u32Id(u32Id) {}

    static std::string Offer(const char *pszS, uint16_t u16Port, const std::string &strT = "t=0 0",
                             const std::string &strConn = "IN IP4 127.0.0.1", const std::string &strM = "RTP/AVP",
                             const std::string &strMore = "")
    {
        return std::string("v=0\r\no=") + kServerId + " 0 0 IN IP4 127.0.0.1\r\ns=" + pszS + "\r\nu=" + CamCode(1) +
               ":0\r\nc=" + strConn + "\r\n" + strT + "\r\nm=video " + std::to_string(u16Port) + " " + strM +
               " 96 98 97\r\na=recvonly\r\na=rtpmap:96 PS/90000\r\n" + strMore +
               "y=0100000001\r\nf=v/2/2/25/1/1024a///\r\n";
    }
    void Invite(const std::string &strSdp)
    {
        m_strInvite = Base("INVITE", 1, Branch(1)) + "Contact: <sip:" + std::string(kServerId) + "@127.0.0.1:" +
                      std::to_string(m_stPeer.Port()) + ">\r\nSubject: " + CamCode(1) + ":0," + kServerId +
                      ":0\r\nContent-Type: APPLICATION/SDP\r\nContent-Length: " + std::to_string(strSdp.size()) +
                      "\r\n\r\n" + strSdp;
        m_stPeer.SendTo(SGS_CTRL_GetSIPPort(), m_strInvite);
    }
    /* The next message of this call that is not a provisional answer
     * (the recorder's requests are answered 200). */
    std::string Next()
    {
        for (;;) {
            const std::string str = m_stPeer.Recv();
            if (str.empty())
                return str;
            if (str.rfind("SIP/2.0 ", 0) != 0)
                m_stPeer.SendTo(SGS_CTRL_GetSIPPort(), AnswerOf(str, "200 OK"));
            /* what is left of earlier calls (retransmissions) is not ours */
            if (str.rfind("SIP/2.0 1", 0) == 0 || !InCall(str))
                continue;
            return str;
        }
    }
    /* Whether a message belongs to this call. */
    bool InCall(const std::string &str) const
    {
        return str.find("Call-ID: call" + std::to_string(m_u32Id) + "@") != std::string::npos;
    }
    /* The recorder's next request in the call: the stack's retransmitted
     * answers (a 200 not yet ACKed) are skipped. */
    std::string NextRequest()
    {
        for (;;) {
            const std::string str = Next();
            if (str.empty() || str.rfind("SIP/2.0 ", 0) != 0)
                return str;
        }
    }
    /* The INVITE's final answer; kept for the dialog when it is a 200. */
    std::string Final()
    {
        std::string str;
        do {
            str = Next();
        } while (!str.empty() && str.find("INVITE\r") == std::string::npos);
        if (str.rfind("SIP/2.0 200", 0) == 0)
            m_strOk = str;
        return str;
    }
    void Ack() { m_stPeer.SendTo(SGS_CTRL_GetSIPPort(), InDialog("ACK", 1, "")); }
    void Bye() { m_stPeer.SendTo(SGS_CTRL_GetSIPPort(), InDialog("BYE", 2 + m_u32Extra++, "")); }
    void Info(const std::string &strBody)
    {
        m_stPeer.SendTo(SGS_CTRL_GetSIPPort(), InDialog("INFO", 2 + m_u32Extra++, strBody, "Application/MANSRTSP"));
    }
    void Cancel()
    {
        m_stPeer.SendTo(SGS_CTRL_GetSIPPort(), Base("CANCEL", 1, Branch(1)) + "Content-Length: 0\r\n\r\n");
    }
    const std::string &Ok() const { return m_strOk; }

private:
    std::string Branch(uint32_t u32N) const
    {
        return "z9hG4bKcall" + std::to_string(m_u32Id) + "n" + std::to_string(u32N);
    }
    std::string Base(const std::string &strMethod, uint32_t u32CSeq, const std::string &strBranch,
                     const std::string &strTo = "") const
    {
        const std::string strAddr = "127.0.0.1:" + std::to_string(m_stPeer.Port());
        return strMethod + " sip:" + CamCode(1) + "@127.0.0.1:" + std::to_string(SGS_CTRL_GetSIPPort()) +
               " SIP/2.0\r\nVia: SIP/2.0/UDP " + strAddr + ";rport;branch=" + strBranch + "\r\nFrom: <sip:" +
               kServerId + "@" + strAddr + ">;tag=p" + std::to_string(m_u32Id) + "\r\n" +
               (strTo.empty() ? "To: <sip:" + CamCode(1) + "@127.0.0.1>\r\n" : strTo) + "Call-ID: call" +
               std::to_string(m_u32Id) + "@127.0.0.1\r\nCSeq: " + std::to_string(u32CSeq) + " " + strMethod +
               "\r\nMax-Forwards: 70\r\n";
    }
    std::string InDialog(const std::string &strMethod, uint32_t u32CSeq, const std::string &strBody,
                         const char *pszType = nullptr)
    {
        std::string strTo;
        std::istringstream is(m_strOk);
        for (std::string strLine; std::getline(is, strLine) && strLine != "\r";)
            if (strLine.rfind("To:", 0) == 0)
                strTo = strLine + "\n";
        std::string str = Base(strMethod, u32CSeq, Branch(10 + u32CSeq + (strMethod == "ACK" ? 50 : 0)), strTo);
        if (pszType != nullptr)
            str += std::string("Content-Type: ") + pszType + "\r\n";
        return str + "Content-Length: " + std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
    }

    UdpPeer &m_stPeer;
    uint32_t m_u32Id;
    uint32_t m_u32Extra = 0;
    std::string m_strInvite, m_strOk;
};

class SgsSessions : public SgsQueries {
protected:
    void SetUp() override
    {
        SgsQueries::SetUp();
        if (IsSkipped())
            return;
        /* channel 1: main stream at resolution code 5, sub stream at 2 */
        const uint32_t au32Res[4] = {5, 2, 0, 0};
        ASSERT_EQ(0u, PTM_SetResolutionInfo(0, au32Res));
        if (!RealMedia()) {
            m_mapFake["media"] = &AddModule("media", FakeModule::Mode::Answer);
            AnswerMedia(77);
        }
        if (!RealVod())
            AnswerVod(88, 0);
    }
    void TearDown() override
    {
        if (m_pstDsm != nullptr) {
            EXPECT_TRUE(ModSettled(m_pstDsm->hModHandle));
            (void)BP_ModDeInit(m_pstDsm->hModHandle);
            SGS_DSM_Reset();
            BP_MEM_FreeEx(&m_pstDsm, __FILE__, __LINE__);
        }
        SgsQueries::TearDown();
    }
    /* The request line's rest and Via of sipp calling channel 1. */
    static std::string SippHead()
    {
        return std::string(" sip:") + CamCode(1) + "@[remote_ip]:[remote_port] SIP/2.0\n"
               "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n";
    }
    /* sipp's INVITE of channel 1 with the offer, up to its 200. */
    static std::string SippInvite(const std::string &strSdp)
    {
        return "  <send retrans=\"500\">\n    <![CDATA[\nINVITE" + SippHead() + "From: <sip:" + kServerId +
               "@[local_ip]:[local_port]>;tag=[call_number]\nTo: <sip:" + CamCode(1) +
               "@[remote_ip]:[remote_port]>\nCall-ID: [call_id]\nCSeq: 1 INVITE\nContact: <sip:" + kServerId +
               "@[local_ip]:[local_port]>\nMax-Forwards: 70\nSubject: " + CamCode(1) + ":0," + kServerId +
               ":0\nContent-Type: APPLICATION/SDP\nContent-Length: [len]\n\n" + strSdp +
               "    ]]>\n  </send>\n  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"200\"/>\n";
    }
    /* sipp as the platform's caller running the scenario once. */
    void SippCaller(const std::string &strName, const std::string &strUac, std::unique_ptr<TestProcess> *ppUac)
    {
        const std::string strPath = m_pRoot->Dir() + "/" + strName + ".xml";
        std::ofstream(strPath) << ScenarioOf(strUac);
        const std::string strDir = m_pRoot->Dir() + "/uac";
        ASSERT_EQ(0, mkdir(strDir.c_str(), 0700));
        const uint16_t u16Sipp = FreeUdpPort();
        g_u16TapPort = u16Sipp;
        *ppUac = std::make_unique<TestProcess>(
            std::vector<std::string>{"sipp", "-sf", strPath, "127.0.0.1:" + std::to_string(SGS_CTRL_GetSIPPort()),
                                     "-i", "127.0.0.1", "-p", std::to_string(u16Sipp), "-m", "1", "-nostdin",
                                     "-timeout", "20s", "-timeout_error"},
            strDir);
    }
    /* "media" answers 10013 with the task and its address, 10014 with the task. */
    void AnswerMedia(uint32_t u32Task)
    {
        VMP_MEDIA_ADDR_S stAddr{};
        stAddr.u16Port = 40000;
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr);
        VmpRequest stSetup(VMP_MSG_GB_MEDIA_SETUP, 0);
        stSetup.Ie(VMP_IE_MEDIA_ADDR, stAddr).Ie(VMP_IE_HANDLE, VMP_U32_S{u32Task});
        Fake("media").SetCmdAnswer(VMP_MSG_GB_MEDIA_SETUP, IesOf(stSetup));
        VmpRequest stStart(VMP_MSG_GB_MEDIA_START, 0);
        stStart.Ie(VMP_IE_HANDLE, VMP_U32_S{u32Task});
        Fake("media").SetCmdAnswer(VMP_MSG_GB_MEDIA_START, IesOf(stStart));
    }
    /* "vod" answers 202 with the task, its address and, when given, the
     * file size; 204 without IEs. */
    void AnswerVod(uint32_t u32Task, uint64_t u64Size)
    {
        VMP_MEDIA_ADDR_S stAddr{};
        stAddr.u16Port = 40002;
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr);
        VmpRequest stOpen(VMP_MSG_VOD_OPEN, 0);
        stOpen.Ie(VMP_IE_HANDLE, VMP_U32_S{u32Task}).Ie(VMP_IE_MEDIA_ADDR, stAddr).Ie(VMP_IE_STREAM_SESSION,
                                                                                   VMP_STREAM_SESSION_S{});
        if (u64Size != 0)
            stOpen.Ie(VMP_IE_FILE_SIZE, VMP_FILE_SIZE_S{0, u64Size});
        Fake("vod").SetCmdAnswer(VMP_MSG_VOD_OPEN, IesOf(stOpen));
        Fake("vod").SetCmdAnswer(VMP_MSG_VOD_PLAY, {});
    }
    void StartDsm()
    {
        m_pstDsm = Module_SgsDsm_Create("sgs_dsm");
        ASSERT_NE(nullptr, m_pstDsm);
        ASSERT_EQ(0u, Module_Reg(m_pstDsm));
        ASSERT_EQ(0u, Module_Start(m_pstDsm));
    }
    bool Settled() { return ModSettled(m_pstDsm->hModHandle); }
    /* The n-th request of a command a fake got, parsed. */
    VmpFrame Got(const char *pszFake, uint16_t u16Cmd, size_t n = 0)
    {
        VmpFrame st;
        EXPECT_TRUE(Fake(pszFake).WaitCmd(u16Cmd, n + 1)) << pszFake << " " << u16Cmd;
        const size_t i = Fake(pszFake).IndexOfCmd(u16Cmd, n);
        if (i == SIZE_MAX)
            return st;
        const std::vector<uint8_t> vec = Fake(pszFake).Bytes(i);
        (void)VmpParseFrame(vec.data(), vec.size(), &st);
        return st;
    }
    static uint32_t U32(const VmpFrame &st, uint16_t u16Ie)
    {
        VMP_U32_S s{0xDEADBEEFu};
        (void)st.IeAs(u16Ie, &s);
        return s.u32Value;
    }
    uint32_t State()
    {
        uint32_t u32 = 0xFF;
        EXPECT_TRUE(Settled());
        SGS_SM_ListWalk([&](SGS_SM_CCB_S &s) { u32 = s.State; });
        return u32;
    }
    /* A call the platform offers, answered 200, ACKed and running. */
    void Connect(PlatformCall &stCall, const std::string &strOffer)
    {
        stCall.Invite(strOffer);
        ASSERT_EQ("200", stCall.Final().substr(8, 3));
        stCall.Ack();
        ASSERT_TRUE(WaitUntil([&] { return State() == SGS_SM_STATE_ACTIVE; }));
    }
    /* ffprobe's codec, size and frame count of a program stream. */
    std::string Probe(const std::vector<uint8_t> &vecPs, const char *pszName)
    {
        const PsProbeRun st =
            PsProbeBytes(vecPs, m_pRoot->Dir() + "/" + pszName + ".ps", m_pRoot->Dir(), 30000);
        EXPECT_TRUE(st.bDone);
        EXPECT_EQ(0, st.s32Code) << st.strErr;
        return st.strOut;
    }
    CORE_MOD_S *m_pstDsm = nullptr;
};

/* Live over UDP: 10013 carries the offer (SSRC 737, sub stream 503, PS
 * 728 = 2, UDP 502 = 0 and 729 = 1); the 200 OK answers with the same y=,
 * sendonly and PS/90000; the ACK starts the task (10014) and BYE stops it
 * (102) and frees the session. */
TEST_F(SgsSessions, LiveCallSetsUpStartsAndStops)
{
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    StartDsm();
    PlatformCall stCall(stPlatform, 1);
    stCall.Invite(PlatformCall::Offer("Play", 30000));
    const std::string strOk = stCall.Final();
    ASSERT_EQ(0u, strOk.rfind("SIP/2.0 200", 0)) << strOk << LogText();
    const VmpFrame stSetup = Got("media", VMP_MSG_GB_MEDIA_SETUP);
    EXPECT_EQ(100000001u, U32(stSetup, 737));
    EXPECT_EQ(0u, U32(stSetup, 502));
    EXPECT_EQ(2u, U32(stSetup, 728));
    EXPECT_EQ(1u, U32(stSetup, 729));
    EXPECT_EQ(2u, U32(stSetup, 503)) << "f= names the sub stream";
    VMP_MEDIA_ADDR_S stPeer{};
    ASSERT_TRUE(stSetup.IeAs(VMP_IE_MEDIA_ADDR, &stPeer));
    EXPECT_EQ(30000u, stPeer.u16Port);
    for (const char *psz : {"y=0100000001", "a=sendonly", "a=rtpmap:96 PS/90000", "m=video 40000 RTP/AVP 96"})
        EXPECT_NE(std::string::npos, strOk.find(psz)) << psz << "\n" << strOk;
    EXPECT_EQ(SGS_SM_STATE_WAIT_ACK, State());
    stCall.Ack();
    EXPECT_EQ(77u, U32(Got("media", VMP_MSG_GB_MEDIA_START), VMP_IE_HANDLE));
    ASSERT_TRUE(WaitUntil([&] { return State() == SGS_SM_STATE_ACTIVE; }));
    /* "sm": the header, then the session: index, service, stream, state,
     * task, SSRC, range, scale, transport, channel code */
    const std::string strSm = TestRunMt("run sgs_dsm sm");
    EXPECT_NE(std::string::npos, strSm.find(" Index       SrvType     LiveStreamIdxState       TaskNo")) << strSm;
    char szRow[160];
    snprintf(szRow, sizeof(szRow), "%-12u%-12u%-12u%-12u%-12u%-12u%-12u%-12u%-12u%-24s", 1u, 0u, 2u, 4u, 77u,
             100000001u, 0u, 0u, 1u, CamCode(1).c_str());
    EXPECT_NE(std::string::npos, strSm.find(std::string("\n ") + szRow)) << strSm;
    stCall.Bye();
    EXPECT_EQ(77u, U32(Got("media", VMP_MSG_MEDIA_STOP_LIVE), VMP_IE_HANDLE));
    EXPECT_TRUE(Settled());
    EXPECT_EQ(0u, SGS_SM_ListCount());
}

/* The state table against "media" and "vod" that answer, refuse or stay
 * silent, and a platform that acks, cancels, hangs up or goes quiet: the
 * INVITE's final answer, whether the recorder hangs up (BYE), which task
 * it stops, and that no session is left. */
TEST_F(SgsSessions, StateTableRunsEveryRoadToItsEnd)
{
    using M = FakeModule::Mode;
    enum class Act { AckBye, NoAck, Cancel, AckWait, ByeBeforeAck, AckOffline };
    struct Case {
        const char *pszName;
        const char *pszSrv;
        M enSetup, enStart; /* Answer: the prepared answer */
        Act enAct;
        const char *pszFinal;   /* status of the INVITE's final answer */
        bool bRecorderBye;      /* the recorder sends BYE */
        uint32_t u32StopTask;   /* task of the stop request (102 / 205); 0xFFFF none */
    };
    const Case astCases[] = {
        {"live to its end", "Play", M::Answer, M::Answer, Act::AckBye, "200", false, 77},
        {"media refuses the setup", "Play", M::Fail, M::Answer, Act::AckBye, "487", false, 0xFFFF},
        {"vod over its ability", "Playback", M::Fail, M::Answer, Act::AckBye, "487", false, 0xFFFF},
        {"media silent on the setup for 30 s", "Play", M::Silent, M::Answer, Act::AckBye, "487", false, 0},
        {"CANCEL before the 200", "Play", M::Silent, M::Answer, Act::Cancel, "487", false, 0},
        {"CANCEL before the 200 of a playback", "Playback", M::Silent, M::Answer, Act::Cancel, "487", false, 0},
        {"no ACK within 30 s", "Play", M::Answer, M::Answer, Act::NoAck, "200", true, 77},
        {"media refuses the start", "Play", M::Answer, M::Fail, Act::AckWait, "200", true, 77},
        {"media silent on the start for 30 s", "Play", M::Answer, M::Silent, Act::AckWait, "200", true, 77},
        {"vod refuses to play", "Playback", M::Answer, M::Fail, Act::AckWait, "200", true, 88},
        {"BYE before the ACK", "Play", M::Answer, M::Answer, Act::ByeBeforeAck, "200", false, 77},
        {"playback to its end", "Playback", M::Answer, M::Answer, Act::AckBye, "200", false, 88},
        {"platform offline while active", "Playback", M::Answer, M::Answer, Act::AckOffline, "200", true, 88},
    };
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    StartDsm();
    uint32_t u32Id = 100;
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        const bool bLive = strcmp(c.pszSrv, "Play") == 0;
        const char *pszFake = bLive ? "media" : "vod";
        const uint16_t u16Setup = bLive ? VMP_MSG_GB_MEDIA_SETUP : VMP_MSG_VOD_OPEN;
        const uint16_t u16Start = bLive ? VMP_MSG_GB_MEDIA_START : VMP_MSG_VOD_PLAY;
        const uint16_t u16Stop = bLive ? VMP_MSG_MEDIA_STOP_LIVE : VMP_MSG_VOD_CLOSE;
        AnswerMedia(77);
        AnswerVod(88, 0);
        for (auto [u16Cmd, enMode] : {std::pair{u16Setup, c.enSetup}, std::pair{u16Start, c.enStart}}) {
            if (enMode != M::Answer) {
                Fake(pszFake).ClearCmdAnswer(u16Cmd);
                Fake(pszFake).SetCmdMode(u16Cmd, enMode);
            } else {
                Fake(pszFake).SetCmdMode(u16Cmd, M::Answer);
            }
        }
        const size_t ulStops = Fake(pszFake).CountCmd(u16Stop);
        const size_t ulSetups = Fake(pszFake).CountCmd(u16Setup), ulStarts = Fake(pszFake).CountCmd(u16Start);
        const size_t ulErrors = m_pLog->Errors().size();
        PlatformCall stCall(stPlatform, ++u32Id);
        stCall.Invite(PlatformCall::Offer(c.pszSrv, 30000, bLive ? "t=0 0" : "t=1797235200 1797235800"));
        if (c.enSetup == M::Silent) {
            /* the request is out and its wait armed */
            ASSERT_TRUE(Fake(pszFake).WaitCmd(u16Setup, ulSetups + 1));
            ASSERT_TRUE(Settled());
            if (c.enAct == Act::Cancel)
                stCall.Cancel();
            else
                Advance(SGS_SM_VMP_WAIT_MS);
        }
        const std::string strFinal = stCall.Final();
        EXPECT_EQ(c.pszFinal, strFinal.substr(8, 3)) << strFinal << LogText();
        std::string strBye;
        if (strFinal.rfind("SIP/2.0 200", 0) == 0) {
            switch (c.enAct) {
            case Act::AckBye:
                stCall.Ack();
                ASSERT_TRUE(WaitUntil([&] { return State() == SGS_SM_STATE_ACTIVE; })) << LogText();
                stCall.Bye();
                break;
            case Act::NoAck:
                ASSERT_TRUE(Settled());
                Advance(SGS_SM_ACK_WAIT_MS);
                strBye = stCall.NextRequest();
                break;
            case Act::AckWait:
                stCall.Ack();
                ASSERT_TRUE(Fake(pszFake).WaitCmd(u16Start, ulStarts + 1));
                ASSERT_TRUE(Settled());
                if (c.enStart == M::Silent)
                    Advance(SGS_SM_VMP_WAIT_MS);
                strBye = stCall.NextRequest();
                break;
            case Act::ByeBeforeAck:
                stCall.Bye();
                break;
            case Act::AckOffline: {
                stCall.Ack();
                ASSERT_TRUE(WaitUntil([&] { return State() == SGS_SM_STATE_ACTIVE; }));
                ASSERT_EQ(0u, Fake("conf").RaiseEvent(EVENT_TYPE_MAJOR_GB_SERVER, SGS_SERVER_OFFLINE, nullptr, 0));
                strBye = stCall.NextRequest();
                break;
            }
            case Act::Cancel:
                break;
            }
        }
        if (c.bRecorderBye) {
            EXPECT_EQ(0u, strBye.rfind("BYE ", 0)) << strBye;
        }
        if (c.u32StopTask != 0xFFFF) {
            EXPECT_EQ(c.u32StopTask, U32(Got(pszFake, u16Stop, ulStops), VMP_IE_HANDLE));
        }
        ASSERT_TRUE(Settled());
        EXPECT_EQ(ulStops + (c.u32StopTask != 0xFFFF ? 1 : 0), Fake(pszFake).CountCmd(u16Stop));
        EXPECT_EQ(0u, SGS_SM_ListCount());
        /* the SIP stack answered the CANCEL and the INVITE itself: the
         * session ends without answers of its own, so without errors */
        if (c.enAct == Act::Cancel) {
            EXPECT_EQ(ulErrors, m_pLog->Errors().size()) << LogText();
        }
        for (uint16_t u16Cmd : {u16Setup, u16Start})
            Fake(pszFake).SetCmdMode(u16Cmd, M::Answer);
    }
}

/* Playback control in the call: each INFO becomes a 204 (speed code and
 * position from the recording's start), the end of the playback a
 * MediaStatus MESSAGE in the dialog, the platform's BYE a 205; a download
 * answers with the file size "vod" gave. */
TEST_F(SgsSessions, PlaybackIsSteeredByInfoAndEndsWithMediaStatus)
{
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    StartDsm();
    const uint32_t u32Start = 1797235200, u32End = u32Start + 600;
    PlatformCall stCall(stPlatform, 200);
    stCall.Invite(PlatformCall::Offer("Playback", 30002, "t=" + std::to_string(u32Start) + " " + std::to_string(u32End),
                                      "IN IP4 127.0.0.1", "TCP/RTP/AVP", "a=setup:passive\r\na=connection:new\r\n"));
    const std::string strOk = stCall.Final();
    ASSERT_EQ(0u, strOk.rfind("SIP/2.0 200", 0)) << strOk << LogText();
    EXPECT_NE(std::string::npos, strOk.find("y=0100000001")) << strOk;
    const VmpFrame stOpen = Got("vod", VMP_MSG_VOD_OPEN);
    VMP_RECORD_FILE_S stRange{};
    ASSERT_TRUE(stOpen.IeAs(VMP_IE_RECORD_FILE, &stRange));
    EXPECT_EQ(u32Start, stRange.u32BeginTime);
    EXPECT_EQ(u32End, stRange.u32EndTime);
    EXPECT_EQ(2u, U32(stOpen, 728));
    EXPECT_EQ(1u, U32(stOpen, 502)) << "TCP";
    EXPECT_EQ(100000001u, U32(stOpen, VMP_IE_SSRC));
    EXPECT_EQ(0u, U32(stOpen, 730));
    stCall.Ack();
    VMP_PLAY_CTRL_S stPlay{};
    ASSERT_TRUE(Got("vod", VMP_MSG_VOD_PLAY).IeAs(VMP_IE_PLAY_CTRL, &stPlay));
    EXPECT_EQ(u32Start, stPlay.u32Time) << "the first play starts at the range's start";
    EXPECT_EQ(SGS_SM_SCALE_NORMAL, stPlay.u32PlayCmd);
    ASSERT_TRUE(WaitUntil([&] { return State() == SGS_SM_STATE_ACTIVE; }));
    struct Case {
        const char *pszName;
        const char *pszBody;
        uint32_t u32Time, u32Cmd;
    };
    const Case astCases[] = {
        {"scale 2.0", "PLAY RTSP/1.0\r\nCSeq: 2\r\nScale: 2.0\r\n\r\n", 0xFFFFFFFFu, 10},
        {"range from 100 s", "PLAY RTSP/1.0\r\nCSeq: 3\r\nRange: npt=100-\r\n\r\n", u32Start + 100, 10},
        {"range past the end", "PLAY RTSP/1.0\r\nCSeq: 4\r\nRange: npt=900-\r\n\r\n", u32End - 1, 10},
        {"pause", "PAUSE RTSP/1.0\r\nCSeq: 5\r\nPauseTime: now\r\n\r\n", 0xFFFFFFFFu, 100},
    };
    size_t n = 1;
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        stCall.Info(c.pszBody);
        EXPECT_EQ("200", stCall.Next().substr(8, 3));
        VMP_PLAY_CTRL_S st{};
        ASSERT_TRUE(Got("vod", VMP_MSG_VOD_PLAY, n++).IeAs(VMP_IE_PLAY_CTRL, &st));
        EXPECT_EQ(c.u32Time, st.u32Time);
        EXPECT_EQ(c.u32Cmd, st.u32PlayCmd);
        EXPECT_EQ(SGS_SM_STATE_ACTIVE, State());
    }
    /* the range ends: one MediaStatus MESSAGE, the session stays */
    const uint32_t u32Task = 88;
    ASSERT_EQ(0u, Fake("conf").RaiseEvent(3, 1, &u32Task, sizeof(u32Task)));
    const std::string strMsg = stCall.Next();
    EXPECT_EQ(0u, strMsg.rfind("MESSAGE ", 0)) << strMsg;
    EXPECT_NE(std::string::npos, strMsg.find("<NotifyType>121</NotifyType>\r\n")) << strMsg;
    EXPECT_EQ(SGS_SM_STATE_ACTIVE, State());
    stCall.Bye();
    EXPECT_EQ(88u, U32(Got("vod", VMP_MSG_VOD_CLOSE), VMP_IE_HANDLE));
    ASSERT_TRUE(Settled());
    EXPECT_EQ(0u, SGS_SM_ListCount());

    /* a download answers with the file's size */
    AnswerVod(89, 123456789012ull);
    PlatformCall stDown(stPlatform, 201);
    stDown.Invite(PlatformCall::Offer("Download", 30004, "t=" + std::to_string(u32Start) + " " + std::to_string(u32End),
                                      "IN IP4 127.0.0.1", "RTP/AVP", "a=downloadspeed:4\r\n"));
    const std::string strDown = stDown.Final();
    EXPECT_NE(std::string::npos, strDown.find("a=filesize:123456789012")) << strDown;
    EXPECT_EQ(1u, U32(Got("vod", VMP_MSG_VOD_OPEN, 1), 730));
    stDown.Ack();
    ASSERT_TRUE(WaitUntil([&] { return State() == SGS_SM_STATE_ACTIVE; }));
    stDown.Bye();
    EXPECT_EQ(89u, U32(Got("vod", VMP_MSG_VOD_CLOSE, 1), VMP_IE_HANDLE));
}

/* An INFO that comes before "vod" answered the first play (a platform
 * that sends it right behind the ACK) is answered 200 and carried out once
 * that answer is in, with its own scale; it is not dropped. */
TEST_F(SgsSessions, InfoBeforeTheFirstPlayIsAnsweredIsCarriedOutAfterIt)
{
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    StartDsm();
    PlatformCall stCall(stPlatform, 210);
    stCall.Invite(PlatformCall::Offer("Playback", 30002, "t=1797235200 1797235800"));
    const std::string strOk = stCall.Final();
    ASSERT_EQ(0u, strOk.rfind("SIP/2.0 200", 0)) << strOk << LogText();
    Fake("vod").ClearCmdAnswer(VMP_MSG_VOD_PLAY);
    Fake("vod").SetCmdMode(VMP_MSG_VOD_PLAY, FakeModule::Mode::Silent);
    const size_t ulKept = Fake("vod").KeptCount();
    stCall.Ack();
    ASSERT_TRUE(Fake("vod").WaitCmd(VMP_MSG_VOD_PLAY));
    ASSERT_TRUE(WaitUntil([&] { return Fake("vod").KeptCount() == ulKept + 1; }));
    EXPECT_EQ(SGS_SM_STATE_ACK, State());
    stCall.Info("PLAY RTSP/1.0\r\nCSeq: 2\r\nScale: 2.0\r\n\r\n");
    EXPECT_EQ("200", stCall.Next().substr(8, 3));
    EXPECT_EQ(1u, Fake("vod").CountCmd(VMP_MSG_VOD_PLAY)) << "nothing more before the first play is answered";
    Fake("vod").SetCmdMode(VMP_MSG_VOD_PLAY, FakeModule::Mode::Answer);
    ASSERT_EQ(0u, Fake("vod").AnswerKept(ulKept));
    ASSERT_TRUE(Fake("vod").WaitCmd(VMP_MSG_VOD_PLAY, 2));
    VMP_PLAY_CTRL_S st{};
    ASSERT_TRUE(Got("vod", VMP_MSG_VOD_PLAY, 1).IeAs(VMP_IE_PLAY_CTRL, &st));
    EXPECT_EQ(10u, st.u32PlayCmd) << "the INFO's scale 2.0";
    ASSERT_TRUE(WaitUntil([&] { return State() == SGS_SM_STATE_ACTIVE; }));
    stCall.Bye();
    ASSERT_TRUE(Fake("vod").WaitCmd(VMP_MSG_VOD_CLOSE));
    ASSERT_TRUE(Settled());
    EXPECT_EQ(0u, SGS_SM_ListCount());
}

/* A download runs as fast as the disk reads: its end may come before
 * "vod" answered the first play. It is told once that answer is in (one
 * MediaStatus MESSAGE, the session stays), not dropped. */
TEST_F(SgsSessions, DownloadEndBeforeTheFirstPlayIsAnsweredIsToldAfterIt)
{
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    StartDsm();
    PlatformCall stCall(stPlatform, 211);
    stCall.Invite(PlatformCall::Offer("Download", 30004, "t=1797235200 1797235800", "IN IP4 127.0.0.1", "RTP/AVP",
                                      "a=downloadspeed:4\r\n"));
    const std::string strOk = stCall.Final();
    ASSERT_EQ(0u, strOk.rfind("SIP/2.0 200", 0)) << strOk << LogText();
    Fake("vod").ClearCmdAnswer(VMP_MSG_VOD_PLAY);
    Fake("vod").SetCmdMode(VMP_MSG_VOD_PLAY, FakeModule::Mode::Silent);
    const size_t ulKept = Fake("vod").KeptCount();
    stCall.Ack();
    ASSERT_TRUE(WaitUntil([&] { return Fake("vod").KeptCount() == ulKept + 1; }));
    const uint32_t u32Task = 88;
    ASSERT_EQ(0u, Fake("conf").RaiseEvent(3, 1, &u32Task, sizeof(u32Task)));
    ASSERT_TRUE(Settled());
    EXPECT_EQ(SGS_SM_STATE_ACK, State());
    Fake("vod").SetCmdMode(VMP_MSG_VOD_PLAY, FakeModule::Mode::Answer);
    ASSERT_EQ(0u, Fake("vod").AnswerKept(ulKept));
    const std::string strMsg = stCall.NextRequest();
    EXPECT_EQ(0u, strMsg.rfind("MESSAGE ", 0)) << strMsg;
    EXPECT_NE(std::string::npos, strMsg.find("<NotifyType>121</NotifyType>\r\n")) << strMsg;
    EXPECT_EQ(SGS_SM_STATE_ACTIVE, State());
    stCall.Bye();
    ASSERT_TRUE(Fake("vod").WaitCmd(VMP_MSG_VOD_CLOSE));
    ASSERT_TRUE(Settled());
    EXPECT_EQ(0u, SGS_SM_ListCount());
}

/* What the platform gets wrong or "vod" refuses in a call: an INFO in a
 * live call is refused (487) and the call stays; a play control "vod"
 * refuses closes the call (205 and BYE); an offer without a usable IPv4
 * media address is refused with 488 and nothing is asked of "media". */
TEST_F(SgsSessions, RefusedControlsAndOffers)
{
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    StartDsm();
    PlatformCall stLive(stPlatform, 300);
    ASSERT_NO_FATAL_FAILURE(Connect(stLive, PlatformCall::Offer("Play", 30000)));
    stLive.Info("PLAY RTSP/1.0\r\nCSeq: 2\r\nScale: 2.0\r\n\r\n");
    EXPECT_EQ("487", stLive.Next().substr(8, 3));
    EXPECT_EQ(SGS_SM_STATE_ACTIVE, State());
    stLive.Bye();
    ASSERT_TRUE(Fake("media").WaitCmd(VMP_MSG_MEDIA_STOP_LIVE));
    ASSERT_TRUE(Settled());

    PlatformCall stBack(stPlatform, 301);
    ASSERT_NO_FATAL_FAILURE(Connect(stBack, PlatformCall::Offer("Playback", 30002, "t=1797235200 1797235800")));
    Fake("vod").ClearCmdAnswer(VMP_MSG_VOD_PLAY);
    Fake("vod").SetCmdMode(VMP_MSG_VOD_PLAY, FakeModule::Mode::Fail);
    stBack.Info("PLAY RTSP/1.0\r\nCSeq: 2\r\nScale: 2.0\r\n\r\n");
    EXPECT_EQ("200", stBack.Next().substr(8, 3));
    EXPECT_EQ(0u, stBack.NextRequest().rfind("BYE ", 0));
    EXPECT_EQ(88u, U32(Got("vod", VMP_MSG_VOD_CLOSE), VMP_IE_HANDLE));
    ASSERT_TRUE(Settled());
    EXPECT_EQ(0u, SGS_SM_ListCount());

    struct Case {
        const char *pszName;
        std::string strOffer;
    };
    const Case astCases[] = {
        {"IPv6 connection", PlatformCall::Offer("Play", 30000, "t=0 0", "IN IP6 ::1")},
        {"no address", PlatformCall::Offer("Play", 30000, "t=0 0", "IN IP4 0.0.0.0")},
        {"port 0", PlatformCall::Offer("Play", 0)},
    };
    const size_t ulSetups = Fake("media").CountCmd(VMP_MSG_GB_MEDIA_SETUP);
    uint32_t u32Id = 310;
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        PlatformCall stCall(stPlatform, ++u32Id);
        stCall.Invite(c.strOffer);
        EXPECT_EQ("488", stCall.Final().substr(8, 3));
    }
    ASSERT_TRUE(Settled());
    EXPECT_EQ(ulSetups, Fake("media").CountCmd(VMP_MSG_GB_MEDIA_SETUP));
    EXPECT_EQ(0u, SGS_SM_ListCount());
}

/* An address change ends the sessions (task stopped, BYE) only when it
 * names the address the registration went from; another interface's
 * change leaves them alone. */
TEST_F(SgsSessions, AddressChangeEndsOnlyItsOwnSessions)
{
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    StartDsm();
    PlatformCall stCall(stPlatform, 400);
    ASSERT_NO_FATAL_FAILURE(Connect(stCall, PlatformCall::Offer("Play", 30000)));
    const size_t ulStops = Fake("media").CountCmd(VMP_MSG_MEDIA_STOP_LIVE);
    BP_ADDR_S astAddr[2] = {};
    ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.0.2.7", &astAddr[0]));
    ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "192.0.2.8", &astAddr[1]));
    ASSERT_EQ(0u, Fake("conf").RaiseEvent(1, 2, astAddr, sizeof(astAddr)));
    ASSERT_TRUE(Settled());
    EXPECT_EQ(SGS_SM_STATE_ACTIVE, State());
    EXPECT_EQ(ulStops, Fake("media").CountCmd(VMP_MSG_MEDIA_STOP_LIVE));
    ASSERT_EQ(0u, BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &astAddr[0]));
    ASSERT_EQ(0u, Fake("conf").RaiseEvent(1, 2, astAddr, sizeof(astAddr)));
    /* The platform reads on until both have come: its call's BYE, and the
     * device side's registration again from the address it has now, sent
     * once its unregistering is answered. Every request is answered, in
     * whatever order they come, so the case ends with that registration
     * done rather than under way as the modules stop. */
    bool bBye = false;
    bool bRegistered = false;
    while (!bBye || !bRegistered) {
        const std::string str = stPlatform.Recv();
        ASSERT_FALSE(str.empty()) << "BYE seen " << bBye << ", registration again " << bRegistered;
        if (str.rfind("SIP/2.0 ", 0) == 0)
            continue;
        stPlatform.SendTo(SGS_CTRL_GetSIPPort(), AnswerOf(str, "200 OK"));
        if (str.rfind("BYE ", 0) == 0 && stCall.InCall(str))
            bBye = true;
        if (str.rfind("REGISTER ", 0) == 0 && str.find("Expires: 0\r\n") == std::string::npos)
            bRegistered = true;
    }
    EXPECT_EQ(77u, U32(Got("media", VMP_MSG_MEDIA_STOP_LIVE, ulStops), VMP_IE_HANDLE));
    ASSERT_TRUE(Settled());
    EXPECT_EQ(0u, SGS_SM_ListCount());
    WaitAnswers("Type:8.ReqType:10.", 3);
    EXPECT_TRUE(SGS_RM_IsRegistered());
}

/* sipp as the platform's caller: INVITE Play with y=0100000001 and an f=
 * of the sub stream, 200 with the answer, ACK, BYE; "media" gets 10013
 * (the SSRC, the sub stream), 10014 and 102 for its task. */
TEST_F(SgsSessions, SippCallsLiveAndHangsUp)
{
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    StartDsm();
    const std::string strSdp = PlatformCall::Offer("Play", 30000);
    const std::string strHead = SippHead();
    const std::string strUac =
        SippInvite(strSdp) +
        "  <send>\n    <![CDATA[\nACK" + strHead +
        "[last_From:]\n[last_To:]\n[last_Call-ID:]\nCSeq: 1 ACK\nMax-Forwards: 70\nContent-Length: 0\n\n"
        "    ]]>\n  </send>\n  <send retrans=\"500\">\n    <![CDATA[\nBYE" + strHead +
        "[last_From:]\n[last_To:]\n[last_Call-ID:]\nCSeq: 2 BYE\nMax-Forwards: 70\nContent-Length: 0\n\n"
        "    ]]>\n  </send>\n  <recv response=\"200\"/>\n";
    std::unique_ptr<TestProcess> pUac;
    ASSERT_NO_FATAL_FAILURE(SippCaller("live_uac", strUac, &pUac));
    TestProcess &stUac = *pUac;
    Finish(stUac);
    const VmpFrame stSetup = Got("media", VMP_MSG_GB_MEDIA_SETUP);
    EXPECT_EQ(100000001u, U32(stSetup, 737));
    EXPECT_EQ(2u, U32(stSetup, 503));
    EXPECT_EQ(77u, U32(Got("media", VMP_MSG_GB_MEDIA_START), VMP_IE_HANDLE));
    EXPECT_EQ(77u, U32(Got("media", VMP_MSG_MEDIA_STOP_LIVE), VMP_IE_HANDLE));
    std::string strOk;
    {
        std::lock_guard<std::mutex> lk(g_mtxSent);
        for (const std::string &str : g_vecSent)
            if (str.rfind("SIP/2.0 200", 0) == 0 && str.find("CSeq: 1 INVITE") != std::string::npos)
                strOk = str;
    }
    for (const char *psz : {"y=0100000001", "a=sendonly", "a=rtpmap:96 PS/90000", "m=video 40000 RTP/AVP 96"})
        EXPECT_NE(std::string::npos, strOk.find(psz)) << psz << "\n" << strOk;
    ASSERT_TRUE(Settled());
    EXPECT_EQ(0u, SGS_SM_ListCount());
}

/* The platform's calls through the real "media" and "rm": the camera is
 * ffmpeg sending RTP into the mixer of its sub stream (the main stream
 * stays silent, so a session on the wrong stream gets no frame), the
 * platform's side a UDP socket or a TCP listener, and what reaches it must
 * pass the program-stream byte check and decode in ffprobe at the sub
 * stream's size. */
/* A UDP receiver on a free loopback port with room for a burst of media. */
static int MediaReceiver(uint16_t *pu16Port)
{
    const int s32Fd = MdUdpBound(pu16Port);
    const int s32Buf = 8 << 20;
    (void)setsockopt(s32Fd, SOL_SOCKET, SO_RCVBUF, &s32Buf, sizeof(s32Buf));
    return s32Fd;
}

class SgsRealMedia : public SgsSessions {
protected:
    bool RealMedia() const override { return true; }
    void SetUp() override
    {
        SgsSessions::SetUp();
        if (IsSkipped())
            return;
        SYS_BoardSet("analog_channels", "0");
        SYS_BoardSet("digital_channels", "4");
        DRV_SDResetAll();
        m_pOag->SetCmdMode(VMP_MSG_MEDIA_SETUP_FOR_IPC, FakeModule::Mode::Silent);
        m_pOag->SetCmdMode(VMP_MSG_MEDIA_START_FOR_IPC, FakeModule::Mode::Silent);
        m_pMgr = &AddModule("oag_mgr", FakeModule::Mode::Answer);
        (void)AddModule("alarm", FakeModule::Mode::Answer);
        /* 706: one entry per stream */
        VmpRequest stInfo(VMP_MSG_QUERY_STREAM_INFO, 0);
        stInfo.Ie(VMP_IE_CHL_HEADER, VMP_CHL_HEADER_S{});
        for (int i = 0; i < 2; i++)
            stInfo.Ie(VMP_IE_VIDEO_INFO_V1, VMP_VIDEO_INFO_V1_S{});
        for (uint8_t i = 0; i < 2; i++) {
            VMP_VIDEO_INFO_V2_S st{};
            st.u8StreamSlot = i;
            st.u32BitRate = i == 0 ? 2048 : 512;
            stInfo.Ie(VMP_IE_VIDEO_INFO_V2, st);
        }
        for (int i = 0; i < 2; i++)
            stInfo.Ie(VMP_IE_VIDEO_EXTEND_STREAM, VMP_VIDEO_EXTEND_STREAM_S{});
        Fake("conf").SetCmdAnswer(VMP_MSG_QUERY_STREAM_INFO, IesOf(stInfo));
        CFG_IPC_INFO_S stCam = RmCamRecord(1, "127.0.0.1", VmpClosedPort());
        stCam.stResCode = MdCam(1);
        CFG_IPC_LIST_S stList = {1, &stCam};
        ASSERT_EQ(0u, Cfg_Set(CFG_IPC_LIST_CMD, &stList));
        for (CORE_MOD_S *pst : {Module_User_Create("user"), Module_Rm_Create("rm"), Module_Media_Create("media")}) {
            ASSERT_NE(nullptr, pst);
            m_vecMods.push_back(pst);
            ASSERT_EQ(0u, Module_Reg(pst));
            ASSERT_EQ(0u, Module_Start(pst));
        }
    }
    void TearDown() override
    {
        MD_ResetForTest();
        DRV_SDResetAll();
        NETWORKBW_OutputReset();
        RM_ResetForTest();
        SgsSessions::TearDown();
        USER_ResetForTest();
        DRV_Init();
        for (CORE_MOD_S *&pst : m_vecMods)
            BP_MEM_FreeEx(&pst, __FILE__, __LINE__);
    }
    /* The kept (unanswered) place of oag_ctrl's n-th request of a command. */
    size_t KeptOf(uint16_t u16Cmd, size_t n)
    {
        const size_t i = m_pOag->IndexOfCmd(u16Cmd, n);
        size_t k = 0;
        for (size_t j = 0; j < i; j++) {
            const BP_MSG_HEAD_S st = m_pOag->Head(j);
            if (st.u8Type == 0 &&
                (st.u16Command == VMP_MSG_MEDIA_SETUP_FOR_IPC || st.u16Command == VMP_MSG_MEDIA_START_FOR_IPC))
                k++;
        }
        return k;
    }
    /* Parameter sets of the camera's encoder (ffmpeg's SDP, base64). */
    static std::vector<uint8_t> Unbase64(const std::string &str)
    {
        std::vector<uint8_t> vec(1024);
        uint32_t u32Len = static_cast<uint32_t>(vec.size());
        EXPECT_EQ(0u, CORE_Base64Decode(str.c_str(), vec.data(), &u32Len)) << str;
        vec.resize(u32Len);
        return vec;
    }
    /* Camera 1 with a main and a sub stream, both brought in with the
     * camera's parameter sets; the sub stream's mixer port. */
    uint16_t CameraReady()
    {
        const std::string strSdp = m_pRoot->Dir() + "/cam.sdp";
        int s32Code = -1;
        {
            TestProcess st(CameraArgv("1", {"-sdp_file", strSdp, "rtp://127.0.0.1:" + std::to_string(VmpClosedPort())}),
                           m_pRoot->Dir());
            EXPECT_TRUE(st.Wait(kTestProcessWaitMs, &s32Code));
        }
        std::ifstream ifs(strSdp);
        std::stringstream ss;
        ss << ifs.rdbuf();
        const std::string strText = ss.str();
        size_t ulPos = strText.find("sprop-parameter-sets=");
        EXPECT_NE(std::string::npos, ulPos) << strText;
        if (ulPos == std::string::npos)
            return 0;
        ulPos += strlen("sprop-parameter-sets=");
        const std::string strSprop = strText.substr(ulPos, strText.find_first_of(";\r\n", ulPos) - ulPos);
        const std::vector<uint8_t> vecSps = Unbase64(strSprop.substr(0, strSprop.find(',')));
        const std::vector<uint8_t> vecPps = Unbase64(strSprop.substr(strSprop.find(',') + 1));

        VMP_IPC_BASE_INFO_S stBase{};
        BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stBase.stAddr);
        stBase.u16Port = VmpClosedPort();
        stBase.u8ProtoKind = 1;
        VmpRequest stReq(VMP_MSG_PUT_IPC_BASE_INFO_INNER, 90);
        stReq.Ie(VMP_IE_RES_CODE, MdCam(1)).Ie(VMP_IE_IPC_BASE_INFO, stBase);
        for (uint8_t i = 0; i < 2; i++) {
            VMP_VIDEO_INFO_V2_S stInfo{};
            stInfo.u8StreamSlot = i;
            stInfo.u16Width = i == 0 ? 1280 : 352; /* resolution codes 5 and 2 */
            stInfo.u16Height = i == 0 ? 720 : 288;
            stReq.Ie(VMP_IE_IPC_STREAM_INFO, stInfo);
        }
        stReq.Ie(VMP_IE_IPC_EXTRA_INFO, VMP_FISHEYE_INFO_S{}).Ie(VMP_IE_IPC_DEV_INFO, VMP_IPC_DEV_INFO_S{});
        for (int i = 0; i < 2; i++)
            stReq.Ie(VMP_IE_IPC_STREAM_EXT, VMP_VIDEO_EXTEND_STREAM_S{});
        EXPECT_EQ(0u, SendTo("rm", *m_pMgr, stReq));
        VMP_RES_CODE_S stCode = MdCam(1);
        EXPECT_EQ(0u, m_pMgr->RaiseEvent(1, 0x40, &stCode, sizeof(stCode)));
        /* the streams come in one after another: stream n's setup after
         * stream n-1 has started */
        VMP_MEDIA_ADDR_S stIn{};
        for (size_t n = 0; n < 2; n++) {
            EXPECT_TRUE(m_pOag->WaitCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, n + 1));
            const size_t i = m_pOag->IndexOfCmd(VMP_MSG_MEDIA_SETUP_FOR_IPC, n);
            if (i == SIZE_MAX)
                return 0;
            VMP_U32_S stIdx{};
            EXPECT_TRUE(MdIeOf(m_pOag->Body(i), VMP_IE_STREAM_INDEX, &stIdx));
            if (stIdx.u32Value == 2) {
                EXPECT_TRUE(MdIeOf(m_pOag->Body(i), VMP_IE_MEDIA_ADDR, &stIn));
            }
            VMP_MEDIA_ADDR_S stAddr{};
            stAddr.u8Kind = 1;
            stAddr.u16Port = 40000;
            BP_inet_pton(BP_ADDR_FAMILY_IPV4, "127.0.0.1", &stAddr.stAddr);
            VMP_MEDIA_DESC_S stDesc{};
            stDesc.u32ParamALen = static_cast<uint32_t>(vecPps.size());
            memcpy(stDesc.au8ParamA, vecPps.data(), vecPps.size());
            stDesc.u32ParamBLen = static_cast<uint32_t>(vecSps.size());
            memcpy(stDesc.au8ParamB, vecSps.data(), vecSps.size());
            stDesc.u8VideoPt = 96;
            stDesc.au8Reserved[0] = 2; /* H.264 */
            VmpRequest stBody(0, 0);
            stBody.Ie(VMP_IE_MEDIA_ADDR, stAddr).Ie(VMP_IE_MEDIA_DESC, stDesc);
            EXPECT_EQ(0u, m_pOag->AnswerKeptWith(KeptOf(VMP_MSG_MEDIA_SETUP_FOR_IPC, n), IesOf(stBody)));
            EXPECT_TRUE(m_pOag->WaitCmd(VMP_MSG_MEDIA_START_FOR_IPC, n + 1));
            EXPECT_EQ(0u, m_pOag->AnswerKept(KeptOf(VMP_MSG_MEDIA_START_FOR_IPC, n)));
        }
        return stIn.u16Port;
    }
    static std::vector<std::string> CameraArgv(const char *pszFrames, const std::vector<std::string> &vecOut)
    {
        std::vector<std::string> vec = {TestWhich("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                        "-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-c:v", "libx264", "-g",
                                        "10", "-bf", "0", "-flags", "+global_header", "-frames:v", pszFrames, "-f",
                                        "rtp"};
        vec.insert(vec.end(), vecOut.begin(), vecOut.end());
        return vec;
    }
    /* Sends a request to a real module as a fake; the answer's status. */
    uint16_t SendTo(const char *pszTo, FakeModule &stFrom, const VmpRequest &stReq)
    {
        const std::vector<uint8_t> vecBytes = stReq.Bytes();
        BP_MSG_HEAD_S *pstMsg = nullptr;
        EXPECT_EQ(0u, BP_CreateLengthMsg(stFrom.Id(), static_cast<uint32_t>(vecBytes.size()), &pstMsg));
        memcpy(pstMsg, vecBytes.data(), vecBytes.size());
        pstMsg->u32ContentLength = static_cast<uint32_t>(vecBytes.size()) - BP_MSG_HEAD_LEN;
        const size_t ulBefore = stFrom.Count();
        uint32_t u32To = 0;
        for (CORE_MOD_S *pst : m_vecMods)
            if (strcmp(pst->szLookupName, pszTo) == 0)
                u32To = pst->u32ModId;
        EXPECT_EQ(0u, stFrom.SendTo(u32To, pstMsg));
        BP_FreeMsgData(pstMsg);
        if (!stFrom.WaitCount(ulBefore + 1))
            return 0xFFFF;
        return stFrom.Head(ulBefore).u16Status;
    }
    /* What reaches the platform's side until it falls quiet for a second:
     * RTP datagrams, or RFC 4571 frames on a connection. */
    static std::vector<PsRtpPacket> Capture(int s32Fd, bool bTcp)
    {
        std::vector<PsRtpPacket> vecPkts;
        std::vector<uint8_t> vecWire;
        std::vector<uint8_t> vecBuf(65536);
        for (;;) {
            pollfd stPfd{s32Fd, POLLIN, 0};
            if (poll(&stPfd, 1, 1000) != 1)
                break;
            const ssize_t n = recv(s32Fd, vecBuf.data(), vecBuf.size(), 0);
            if (n <= 0)
                break;
            if (bTcp) {
                vecWire.insert(vecWire.end(), vecBuf.begin(), vecBuf.begin() + n);
                continue;
            }
            PsRtpPacket st;
            EXPECT_TRUE(PsRtpParse(vecBuf.data(), static_cast<size_t>(n), &st));
            vecPkts.push_back(std::move(st));
        }
        return bTcp ? PsRfc4571Split(vecWire) : vecPkts;
    }
    /* The camera sends n frames into the mixer port. */
    void Play(uint16_t u16In, const char *pszFrames)
    {
        TestProcess stCam(CameraArgv(pszFrames, {"rtp://127.0.0.1:" + std::to_string(u16In)}), m_pRoot->Dir());
        int s32Code = -1;
        EXPECT_TRUE(stCam.Wait(kTestProcessWaitMs, &s32Code));
        EXPECT_EQ(0, s32Code) << stCam.Stderr();
    }
    FakeModule *m_pMgr = nullptr;
    std::vector<CORE_MOD_S *> m_vecMods;
};

/* Live calls on the sub stream (f= names resolution 2): over UDP, and over
 * TCP where the platform offers passive and the recorder answers active
 * and connects. Every frame the camera sends reaches the platform in the
 * offer's SSRC, as a program stream that passes the byte check and that
 * ffprobe decodes at the sub stream's size; BYE stops the stream. */
TEST_F(SgsRealMedia, LiveCallsCarryTheSubStreamAsProgramStream)
{
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    StartDsm();
    const uint16_t u16In = CameraReady();
    ASSERT_NE(0u, u16In);
    struct Case {
        const char *pszName;
        bool bTcp;
        std::vector<const char *> vecAnswer;
    };
    const Case astCases[] = {
        {"udp", false, {"RTP/AVP 96\r\n"}},
        {"tcp, the platform passive", true, {"TCP/RTP/AVP 96\r\n", "a=setup:active\r\n", "a=connection:new\r\n"}},
    };
    uint32_t u32Id = 500;
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        uint16_t u16Recv = 0;
        int s32Fd = -1;
        if (c.bTcp) {
            s32Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in stA{};
            stA.sin_family = AF_INET;
            stA.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t ul = sizeof(stA);
            ASSERT_EQ(0, bind(s32Fd, reinterpret_cast<sockaddr *>(&stA), sizeof(stA)));
            ASSERT_EQ(0, listen(s32Fd, 1));
            ASSERT_EQ(0, getsockname(s32Fd, reinterpret_cast<sockaddr *>(&stA), &ul));
            u16Recv = ntohs(stA.sin_port);
        } else {
            s32Fd = MediaReceiver(&u16Recv);
        }
        PlatformCall stCall(stPlatform, ++u32Id);
        stCall.Invite(c.bTcp ? PlatformCall::Offer("Play", u16Recv, "t=0 0", "IN IP4 127.0.0.1", "TCP/RTP/AVP",
                                                   "a=setup:passive\r\na=connection:new\r\n")
                             : PlatformCall::Offer("Play", u16Recv));
        const std::string strOk = stCall.Final();
        ASSERT_EQ(0u, strOk.rfind("SIP/2.0 200", 0)) << strOk << LogText();
        for (const char *psz : {"y=0100000001", "a=sendonly", "a=rtpmap:96 PS/90000"})
            EXPECT_NE(std::string::npos, strOk.find(psz)) << psz << "\n" << strOk;
        for (const char *psz : c.vecAnswer)
            EXPECT_NE(std::string::npos, strOk.find(psz)) << psz << "\n" << strOk;
        stCall.Ack();
        ASSERT_TRUE(WaitUntil([&] { return State() == SGS_SM_STATE_ACTIVE; })) << LogText();
        if (c.bTcp) {
            pollfd stPfd{s32Fd, POLLIN, 0};
            ASSERT_EQ(1, poll(&stPfd, 1, 10000)) << "the recorder does not connect";
            const int s32Conn = accept4(s32Fd, nullptr, nullptr, SOCK_CLOEXEC);
            close(s32Fd);
            s32Fd = s32Conn;
            ASSERT_GE(s32Fd, 0);
        }
        Play(u16In, "50");
        std::vector<uint8_t> vecPs;
        ASSERT_EQ("", PsRtpCheck(Capture(s32Fd, c.bTcp), 100000001u, &vecPs));
        const PsCheckResult r = PsCheck(vecPs);
        ASSERT_EQ("", r.strError);
        EXPECT_EQ(50u, r.ulVideoFrames);
        EXPECT_EQ(5u, r.ulKeyFrames);
        EXPECT_EQ("h264,352,288,50\n", Probe(vecPs, c.bTcp ? "tcp" : "udp"));
        stCall.Bye();
        ASSERT_TRUE(WaitUntil([&] { return Settled() && SGS_SM_ListCount() == 0; })) << LogText();
        /* stopped: the camera's next frames go nowhere */
        Play(u16In, "10");
        pollfd stPfd{s32Fd, POLLIN, 0};
        if (poll(&stPfd, 1, 1000) == 1) {
            uint8_t au8[2048];
            EXPECT_EQ(0, recv(s32Fd, au8, sizeof(au8), 0)) << "a packet after the BYE";
        }
        close(s32Fd);
    }
}

/* Playback and download through the real "vod" over 20 s of channel 1
 * recorded by the store; the platform's side a UDP socket. */
class SgsRealVod : public SgsSessions {
protected:
    static constexpr uint32_t kT0 = 1797000000;
    bool RealVod() const override { return true; }
    void SetUp() override
    {
        SgsSessions::SetUp();
        if (IsSkipped())
            return;
        SYS_BoardSet("disks", "1");
        SYS_BoardSet("disk0.size_mb", "256");
        SYS_BoardSet("max_playback", "4");
        SYS_BoardSet("stor_segment_s", "300");
        DRV_SRReset();
        (void)AddModule("adapter", FakeModule::Mode::Answer); /* the end's 207 goes to the gateway */
        SYS_ClockSetRealTime(kT0);
        ASSERT_NO_FATAL_FAILURE(Record());
        for (CORE_MOD_S *pst : {Module_User_Create("user"), Module_Vod_Create("vod")}) {
            ASSERT_NE(nullptr, pst);
            m_vecMods.push_back(pst);
            ASSERT_EQ(0u, Module_Reg(pst));
            ASSERT_EQ(0u, Module_Start(pst));
        }
    }
    void TearDown() override
    {
        for (CORE_MOD_S *pst : m_vecMods)
            if (strcmp(pst->szLookupName, "vod") == 0)
                (void)Module_DeInit(pst);
        DRV_VodReset();
        DRV_SRReset();
        SgsSessions::TearDown();
        /* the store's pump thread never ends: on a virtual clock it stays asleep */
        SYS_ClockSetMode(SYS_CLOCK_VIRTUAL);
        USER_ResetForTest();
        for (CORE_MOD_S *&pst : m_vecMods)
            BP_MEM_FreeEx(&pst, __FILE__, __LINE__);
    }
    void Record()
    {
        constexpr uint64_t kMixer = 0x5300;
        DRV_SRSourceSet(1, 1, kMixer);
        const StorClip &stClip = StorClipGet(m_pRoot->Dir());
        ASSERT_FALSE(stClip.vecPkts.empty());
        StorFeeder stFeed(stClip, kMixer);
        SR_STREAM_INFO_S st{};
        snprintf(st.szResCode, sizeof(st.szResCode), "001");
        st.u8ChanType = DRV_SR_TYPE_CAM_MAIN;
        st.u64RecType = 0x80;
        st.u32Whence = 1;
        ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_SETUP_STREAM, &st, sizeof(st)));
        ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_START_STREAM, &st, sizeof(st)));
        stFeed.Play(20000);
        ASSERT_EQ(0u, DRV_SRCtl(DRV_SR_STOP_STREAM, &st, sizeof(st)));
        DRV_SRSourceSet(1, 1, 0);
    }
    /* The platform's INFO is answered at once and carried out after: the
     * control has gone to "vod", was done there and its answer came back. */
    bool ControlDone()
    {
        const auto it = std::find_if(m_vecMods.begin(), m_vecMods.end(),
                                     [](const CORE_MOD_S *pst) { return strcmp(pst->szLookupName, "vod") == 0; });
        return it != m_vecMods.end() && Settled() && ModSettled((*it)->hModHandle) && Settled();
    }
    /* The session's "vod" task. */
    uint32_t Task()
    {
        uint32_t u32 = 0;
        SGS_SM_ListWalk([&](SGS_SM_CCB_S &st) { u32 = st.TaskNo; });
        return u32;
    }
    /* The task runs u32Ms of platform time. */
    static DRV_VOD_TASK_INFO_S Run(uint32_t u32Task, uint32_t u32Ms)
    {
        DRV_VOD_TASK_INFO_S st = DRV_VodSettle(u32Task);
        for (uint32_t i = 0; i < u32Ms && !st.bEnded; i += 40) {
            SYS_ClockAdvance(40);
            st = DRV_VodSettle(u32Task);
        }
        return st;
    }
    static void Drain(int s32Fd, std::vector<PsRtpPacket> *pvec)
    {
        std::vector<uint8_t> vecBuf(65536);
        for (ssize_t n; (n = recv(s32Fd, vecBuf.data(), vecBuf.size(), MSG_DONTWAIT)) > 0;) {
            PsRtpPacket st;
            EXPECT_TRUE(PsRtpParse(vecBuf.data(), static_cast<size_t>(n), &st));
            pvec->push_back(std::move(st));
        }
    }
    std::vector<CORE_MOD_S *> m_vecMods;
};

/* A playback call steered by INFO: Scale 2.0, a Range from 5 s, PAUSE and
 * a resumed PLAY each change the task; the range's end comes as a
 * MediaStatus MESSAGE in the dialog, the BYE closes the task. What reached
 * the platform passes the program-stream byte check with the offer's SSRC
 * and ffprobe reads it at the recording's size. */
TEST_F(SgsRealVod, PlaybackIsSteeredToItsEndAndHungUp)
{
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    StartDsm();
    uint16_t u16Recv = 0;
    const int s32Fd = MediaReceiver(&u16Recv);
    const uint32_t u32Start = kT0 + 2, u32End = kT0 + 14;
    PlatformCall stCall(stPlatform, 600);
    stCall.Invite(PlatformCall::Offer("Playback", u16Recv,
                                      "t=" + std::to_string(u32Start) + " " + std::to_string(u32End)));
    const std::string strOk = stCall.Final();
    ASSERT_EQ(0u, strOk.rfind("SIP/2.0 200", 0)) << strOk << LogText();
    EXPECT_NE(std::string::npos, strOk.find("y=0100000001")) << strOk;
    stCall.Ack();
    ASSERT_TRUE(WaitUntil([&] { return State() == SGS_SM_STATE_ACTIVE; })) << LogText();
    const uint32_t u32Task = Task();
    ASSERT_NE(0u, u32Task);
    std::vector<PsRtpPacket> vecPkts;
    DRV_VOD_TASK_INFO_S st = Run(u32Task, 2000);
    EXPECT_EQ(1, st.s32Speed);
    EXPECT_LT(0u, st.u64Frames);
    Drain(s32Fd, &vecPkts);
    /* each control: the task right after it, then after a second */
    struct Case {
        const char *pszName;
        const char *pszBody;
        bool bHeld;
        uint32_t u32PosAt;     /* the second asked for (the task goes to the key
                                  frame at or before it); 0: where it was */
        uint32_t u32MinMoved;  /* seconds it moves in one second */
        uint32_t u32MaxMoved;
    };
    const Case astCases[] = {
        {"scale 2.0", "PLAY RTSP/1.0\r\nCSeq: 2\r\nScale: 2.0\r\n\r\n", false, 0, 2, 3},
        {"range from 5 s", "PLAY RTSP/1.0\r\nCSeq: 3\r\nRange: npt=5-\r\n\r\n", false, u32Start + 5, 2, 3},
        {"pause", "PAUSE RTSP/1.0\r\nCSeq: 4\r\nPauseTime: now\r\n\r\n", true, 0, 0, 0},
        {"resume", "PLAY RTSP/1.0\r\nCSeq: 5\r\nScale: 1.0\r\n\r\n", false, 0, 1, 1},
    };
    for (const Case &c : astCases) {
        SCOPED_TRACE(c.pszName);
        const uint32_t u32Was = st.u32Pos;
        stCall.Info(c.pszBody);
        EXPECT_EQ("200", stCall.Next().substr(8, 3));
        ASSERT_TRUE(ControlDone());
        st = Run(u32Task, 0);
        EXPECT_EQ(c.bHeld, st.bHeld);
        if (c.u32PosAt != 0) { /* key frames are a second apart */
            EXPECT_GE(c.u32PosAt, st.u32Pos);
            EXPECT_LE(c.u32PosAt - 1, st.u32Pos);
        } else { /* the second under way may complete */
            EXPECT_LE(u32Was, st.u32Pos);
            EXPECT_GE(u32Was + 1, st.u32Pos);
        }
        const uint32_t u32At = st.u32Pos;
        st = Run(u32Task, 1000);
        EXPECT_LE(u32At + c.u32MinMoved, st.u32Pos);
        EXPECT_GE(u32At + c.u32MaxMoved, st.u32Pos);
        Drain(s32Fd, &vecPkts);
    }
    st = Run(u32Task, 20000);
    EXPECT_TRUE(st.bEnded);
    Drain(s32Fd, &vecPkts);
    const std::string strMsg = stCall.NextRequest();
    EXPECT_EQ(0u, strMsg.rfind("MESSAGE ", 0)) << strMsg;
    EXPECT_NE(std::string::npos, strMsg.find("<NotifyType>121</NotifyType>\r\n")) << strMsg;
    stCall.Bye();
    ASSERT_TRUE(WaitUntil([&] { return Settled() && SGS_SM_ListCount() == 0; })) << LogText();
    EXPECT_TRUE(WaitUntil([&] { return !DRV_VodSettle(u32Task).bFound; })) << "the BYE closes the task" << LogText();
    close(s32Fd);
    std::vector<uint8_t> vecPs;
    ASSERT_EQ("", PsRtpCheck(vecPkts, 100000001u, &vecPs));
    const PsCheckResult r = PsCheck(vecPs);
    ASSERT_EQ("", r.strError);
    EXPECT_LT(0u, r.ulKeyFrames);
    EXPECT_EQ(r.ulVideoFrames, st.u64Frames) << "every frame the board sent arrived whole";
    EXPECT_EQ("h264,320,240," + std::to_string(r.ulVideoFrames) + "\n", Probe(vecPs, "playback"));
}

/* A download: the 200 carries the size "vod" gives for the range, the
 * board sends the whole range, its end is told in a MediaStatus MESSAGE and
 * the BYE closes the task; what arrived is the range as program stream. */
TEST_F(SgsRealVod, DownloadAnswersItsSizeAndRunsToTheEnd)
{
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    StartDsm();
    uint16_t u16Recv = 0;
    const int s32Fd = MediaReceiver(&u16Recv);
    const uint32_t u32Start = kT0 + 2, u32End = kT0 + 8;
    PlatformCall stCall(stPlatform, 700);
    stCall.Invite(PlatformCall::Offer("Download", u16Recv,
                                      "t=" + std::to_string(u32Start) + " " + std::to_string(u32End), "IN IP4 127.0.0.1",
                                      "RTP/AVP", "a=downloadspeed:4\r\n"));
    const std::string strOk = stCall.Final();
    ASSERT_EQ(0u, strOk.rfind("SIP/2.0 200", 0)) << strOk << LogText();
    const size_t ulSize = strOk.find("a=filesize:");
    ASSERT_NE(std::string::npos, ulSize) << strOk;
    const uint64_t u64Size = strtoull(strOk.c_str() + ulSize + strlen("a=filesize:"), nullptr, 10);
    stCall.Ack();
    ASSERT_TRUE(WaitUntil([&] { return State() == SGS_SM_STATE_ACTIVE; })) << LogText();
    const uint32_t u32Task = Task();
    ASSERT_NE(0u, u32Task);
    std::vector<PsRtpPacket> vecPkts;
    DRV_VOD_TASK_INFO_S st{};
    for (uint32_t i = 0; i < 20 && !st.bEnded; i++) {
        st = Run(u32Task, 1000);
        Drain(s32Fd, &vecPkts);
    }
    EXPECT_TRUE(st.bEnded);
    const std::string strMsg = stCall.NextRequest();
    EXPECT_EQ(0u, strMsg.rfind("MESSAGE ", 0)) << strMsg;
    EXPECT_NE(std::string::npos, strMsg.find("<NotifyType>121</NotifyType>\r\n")) << strMsg;
    stCall.Bye();
    ASSERT_TRUE(WaitUntil([&] { return Settled() && SGS_SM_ListCount() == 0; })) << LogText();
    EXPECT_TRUE(WaitUntil([&] { return !DRV_VodSettle(u32Task).bFound; })) << "the BYE closes the task";
    close(s32Fd);
    std::vector<uint8_t> vecPs;
    ASSERT_EQ("", PsRtpCheck(vecPkts, 100000001u, &vecPs));
    const PsCheckResult r = PsCheck(vecPs);
    ASSERT_EQ("", r.strError);
    /* the board sizes whole stored segments that touch the range: never
     * less than the video the range holds */
    EXPECT_LE(r.vecVideoEs.size(), u64Size);
    EXPECT_EQ(r.ulVideoFrames, st.u64Frames);
    EXPECT_EQ("h264,320,240," + std::to_string(r.ulVideoFrames) + "\n", Probe(vecPs, "download"));
}

/* A playback answered 200 but never ACKed: after 30 s the recorder hangs
 * up and "vod" closes the task it had opened. */
TEST_F(SgsRealVod, PlaybackNotAckedIsClosedAfter30s)
{
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    StartDsm();
    PlatformCall stCall(stPlatform, 800);
    stCall.Invite(PlatformCall::Offer("Playback", 30002,
                                      "t=" + std::to_string(kT0 + 2) + " " + std::to_string(kT0 + 8)));
    ASSERT_EQ("200", stCall.Final().substr(8, 3)) << LogText();
    ASSERT_TRUE(Settled());
    const uint32_t u32Task = Task();
    ASSERT_TRUE(DRV_VodSettle(u32Task).bFound);
    Advance(SGS_SM_ACK_WAIT_MS - 1000);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(SGS_SM_STATE_WAIT_ACK, State());
    EXPECT_TRUE(DRV_VodSettle(u32Task).bFound);
    Advance(1000);
    EXPECT_EQ(0u, stCall.NextRequest().rfind("BYE ", 0));
    ASSERT_TRUE(WaitUntil([&] { return Settled() && SGS_SM_ListCount() == 0; })) << LogText();
    EXPECT_TRUE(WaitUntil([&] { return !DRV_VodSettle(u32Task).bFound; })) << "the task is closed";
}

/* sipp as the platform's caller of a playback: INVITE, ACK, the
 * MediaStatus MESSAGE at the range's end (answered), BYE; sipp fails the
 * run when a step does not come as written. What the board sent is the
 * whole range as program stream in the offer's SSRC. */
TEST_F(SgsRealVod, SippPlaysBackToTheEndAndHangsUp)
{
    UdpPeer stPlatform("127.0.0.1");
    RegisterAt(stPlatform);
    StartDsm();
    uint16_t u16Recv = 0;
    const int s32Fd = MediaReceiver(&u16Recv);
    const std::string strSdp = PlatformCall::Offer(
        "Playback", u16Recv, "t=" + std::to_string(kT0 + 2) + " " + std::to_string(kT0 + 10));
    const std::string strHead = SippHead();
    const std::string strDialog = "From: <sip:" + std::string(kServerId) + "@[local_ip]:[local_port]>;tag=[call_number]\n"
                                  "To: <sip:" + CamCode(1) + "@[remote_ip]:[remote_port]>[peer_tag_param]\n"
                                  "Call-ID: [call_id]\nMax-Forwards: 70\n";
    const std::string strUac =
        SippInvite(strSdp) +
        "  <send>\n    <![CDATA[\nACK" + strHead + strDialog + "CSeq: 1 ACK\nContent-Length: 0\n\n    ]]>\n  </send>\n" +
        Expect("MESSAGE", {"<NotifyType>121</NotifyType>"}) +
        "  <send>\n    <![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n"
        "[last_CSeq:]\nContent-Length: 0\n\n    ]]>\n  </send>\n"
        "  <send retrans=\"500\">\n    <![CDATA[\nBYE" + strHead + strDialog +
        "CSeq: 2 BYE\nContent-Length: 0\n\n    ]]>\n  </send>\n  <recv response=\"200\"/>\n";
    std::unique_ptr<TestProcess> pUac;
    ASSERT_NO_FATAL_FAILURE(SippCaller("playback_uac", strUac, &pUac));
    TestProcess &stUac = *pUac;
    /* the ACK has started the task before the clock runs */
    ASSERT_TRUE(WaitUntil([&] { return Settled() && State() == SGS_SM_STATE_ACTIVE; }, kPeerWaitMs))
        << LogText() << stUac.Stderr();
    ASSERT_TRUE(Settled());
    ASSERT_EQ(SGS_SM_STATE_ACTIVE, State());
    const uint32_t u32Task = Task();
    std::vector<PsRtpPacket> vecPkts;
    DRV_VOD_TASK_INFO_S st{};
    for (uint32_t i = 0; i < 20 && !st.bEnded; i++) {
        st = Run(u32Task, 1000);
        Drain(s32Fd, &vecPkts);
    }
    EXPECT_TRUE(st.bEnded);
    Finish(stUac);
    ASSERT_TRUE(WaitUntil([&] { return Settled() && SGS_SM_ListCount() == 0; })) << LogText();
    EXPECT_TRUE(WaitUntil([&] { return !DRV_VodSettle(u32Task).bFound; })) << "the BYE closes the task";
    close(s32Fd);
    std::vector<uint8_t> vecPs;
    ASSERT_EQ("", PsRtpCheck(vecPkts, 100000001u, &vecPs));
    const PsCheckResult r = PsCheck(vecPs);
    ASSERT_EQ("", r.strError);
    EXPECT_EQ(r.ulVideoFrames, st.u64Frames);
    /* 8 s at 25 frames/s, from the key frame at or before the start (one a second) */
    EXPECT_LE(200u, r.ulVideoFrames);
    EXPECT_GE(225u, r.ulVideoFrames);
    EXPECT_EQ("h264,320,240," + std::to_string(r.ulVideoFrames) + "\n", Probe(vecPs, "sipp"));
}
