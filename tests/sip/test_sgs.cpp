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
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/bp/bp_sys.h"
#include "platform/cfg/cfg.h"
#include "src/frame/core_main.h"
#include "src/frame/core_modules.h"
#include "src/sip/sadpt_main.h"
#include "src/sip/sgs_main.h"
#include "tests/frame/test_adapter_env.h"
#include "tests/support/clock_runner.h"
#include "tests/support/test_process.h"

namespace {

/* Made before any thread exists, so every thread of the test lives in it. */
const bool g_bOwnNetns = [] {
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    TestProcess st({"/usr/sbin/ip", "link", "set", "lo", "up"}, "/tmp");
    int s32Code = -1;
    return st.Wait(10000, &s32Code) && s32Code == 0;
}();

constexpr uint32_t kPeerWaitMs = 20000;
const char *const kServerId = "34020000002000000099";
const char *const kUser = "34020000001320000009";
const char *const kPassword = "12345678";

uint16_t FreeUdpPort()
{
    int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in st = {};
    st.sin_family = AF_INET;
    st.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t ulLen = sizeof(st);
    EXPECT_EQ(bind(s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st)), 0);
    EXPECT_EQ(getsockname(s32Fd, reinterpret_cast<sockaddr *>(&st), &ulLen), 0);
    close(s32Fd);
    return ntohs(st.sin_port);
}

bool UdpPortBound(uint16_t u16Port)
{
    std::ifstream is("/proc/net/udp");
    std::string strLine;
    char szPort[8];
    (void)snprintf(szPort, sizeof(szPort), ":%04X ", u16Port);
    while (std::getline(is, strLine))
        if (strLine.find(szPort) != std::string::npos && strLine.find(szPort) < 30)
            return true;
    return false;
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
    }
    void TearDown() override
    {
        if (!g_bOwnNetns)
            return;
        m_clock.Stop();
        SGS_CTRL_Reset();
        SGS_DIM_Reset();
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
    std::unique_ptr<TestProcess> Platform(const std::string &strXml)
    {
        const std::string strPath = m_pRoot->Dir() + "/platform.xml";
        std::ofstream(strPath) << strXml;
        auto up = std::make_unique<TestProcess>(
            std::vector<std::string>{"sipp", "-sf", strPath, "-i", "127.0.0.1", "-p", std::to_string(m_u16Platform),
                                     "-m", "1", "-nostdin", "-timeout", "20s", "-timeout_error"},
            m_pRoot->Dir());
        EXPECT_TRUE(up->WaitFor([this] { return UdpPortBound(m_u16Platform); }, kPeerWaitMs));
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

/* Every start searches from 7100; a port held by anything (the stacks of
 * the tests before, a socket) is walked past. */
TEST_F(SgsTest, StackListensOnTheFirstFreePortFrom7100)
{
    WriteDomain(0);
    const uint16_t u16Expected = static_cast<uint16_t>(SGS_CTRL_DEFAULT_SIP_PORT + SA_StackCount());
    int s32Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in st = {};
    st.sin_family = AF_INET;
    st.sin_port = htons(u16Expected);
    ASSERT_EQ(0, bind(s32Fd, reinterpret_cast<sockaddr *>(&st), sizeof(st)));
    StartModules();
    close(s32Fd);
    EXPECT_EQ(SGS_CTRL_GetSIPPort(), u16Expected + 1);
    EXPECT_TRUE(m_pLog->Has("Succeed to init SA.Port:" + std::to_string(u16Expected + 1) + ".Transtype:1."));
    /* switched off: no first-register timer, no REGISTER */
    Advance(10000);
    EXPECT_TRUE(m_pLog->Has("Sip server not enable, no need to regist."));
    EXPECT_TRUE(ServerEvents().empty());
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
        ASSERT_TRUE(ModSettled(SGS_DIM_ModHandle()));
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
}

} // namespace
